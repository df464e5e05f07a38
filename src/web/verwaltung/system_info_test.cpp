/*
 * Checks the info page over requests from logged-in users and the text helpers by direct calls.
 * The page test creates one user per set of rights in a shared environment and compares what each
 * of them gets to see. The text test runs a table of dialects and reported versions, then single
 * values for the build version and the commit day.
 */
#include <gtest/gtest.h>

#include "web/verwaltung/system_info.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Browser;
using testbasis::Umgebung;

TEST(SystemInfo, DetailsNurMitRecht) {
  Umgebung u;
  struct Fall {
    const char* name;
    const char* rechte;
    bool details;
  } faelle[] = {
      {"nutzer", R"({"dashboard":true})", false},
      {"verwalter", R"({"users":true})", true},
      {"leser", R"({"settings.view":true})", true},
      {"einsteller", R"({"settings":true})", true},
  };
  for (const auto& f : faelle) {
    u.benutzer(f.name, f.rechte);
    Browser b(u);
    b.anmelden(f.name);
    auto a = b.get("/system/info");
    ASSERT_EQ(a.status, 200) << f.name;
    for (const char* immer : {"KontorBuchhaus", "Betriebsverwaltung, Faktura, Buchhaltung und E-Rechnung",
                              "Programmstand", ">System<", ">Architektur<"})
      EXPECT_NE(a.body.find(immer), std::string::npos) << f.name << " " << immer;
    // Comparing the find result with f.details tests both directions: "nutzer" must see none of
    // these texts, the other three users must see them all.
    for (const char* detail : {"Prozessorkerne", "Zeitzone", "Datenbank", "SQLite 3.", "id=\"info-cpu\"",
                               "id=\"info-ram\"", "Prozess-ID", "Programm läuft seit"})
      EXPECT_EQ(a.body.find(detail) != std::string::npos, f.details) << f.name << " " << detail;
  }
}

TEST(SystemInfo, Texte) {
  struct Fall {
    const char* dialect;
    const char* gemeldet;
    const char* text;
  } faelle[] = {
      {"sqlite", "3.40.1", "SQLite 3.40.1"},
      {"sqlite", "", "SQLite "},
      {"mariadb", "10.6.16-MariaDB-0ubuntu0.22.04.1", "MariaDB 10.6.16"},
      {"mariadb", "10.11.6-MariaDB-log", "MariaDB 10.11.6"},
      {"mariadb", "8.0.36", "MySQL 8.0.36"},
      {"mariadb", "", ""},
  };
  // "8.0.36" under the dialect "mariadb" yields "MySQL 8.0.36", because outside SQLite the product
  // name comes from the reported text and not from the dialect.
  for (const auto& f : faelle) EXPECT_EQ(dbVersionText(f.dialect, f.gemeldet), f.text) << f.gemeldet;
  EXPECT_EQ(versionAnzeige("dev"), "");
  EXPECT_EQ(versionAnzeige("   "), "");
  EXPECT_EQ(versionAnzeige(" 2026.11.24 "), "2026.11.24");
  EXPECT_EQ(programmstandAus("2026-11-23T10:00:00Z"), "23.11.2026");
  EXPECT_EQ(programmstandAus(""), "");
}

}  // namespace
}  // namespace kh::web
