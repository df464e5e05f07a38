#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "testutil/testutil.h"
#include "web/kunden/contacts.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Browser;
using testbasis::Umgebung;

struct KontaktStand : Umgebung {
  Browser b{*this};
  KontaktStand() {
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(b.anmelden("chef").status, 303);
  }
  void kontakt(const std::string& nr, const std::string& vor, const std::string& nach, const std::string& firma,
               const std::string& typ, bool aktiv = true, const std::string& praeferenz = "email") {
    db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`, `company`, `contact_type`, "
            "`is_active`, `contact_preference`, `email`, `city`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'Köln')",
            {nr, vor, nach, firma.empty() ? db::Value() : db::Value(firma), typ, int64_t(aktiv ? 1 : 0), praeferenz,
             nr + "@example.test"});
  }
};

TEST(KontaktListe, SucheTypUndSeiten) {
  KontaktStand u;
  for (int i = 0; i < 30; ++i) u.kontakt("KT-" + std::to_string(100 + i), "Vor", "Nach" + std::to_string(i), "", "person");
  u.kontakt("KT-900", "", "", "<b>Nur Firma</b>", "supplier");
  u.kontakt("KT-901", "Alt", "Weg", "", "supplier", false);
  struct Fall {
    std::string ziel, erwartet;
    bool da = true;
  } faelle[] = {
      {"/contacts?page=0", "Seite 1 von 2 (31 Einträge)"},
      {"/contacts?page=-3", "Seite 1 von 2 (31 Einträge)"},
      {"/contacts?page=abc", "Seite 1 von 2 (31 Einträge)"},
      {"/contacts?page=9", "Seite 2 von 2 (31 Einträge)"},
      {"/contacts?search=KT-90", "<strong>&lt;b&gt;Nur Firma&lt;/b&gt;</strong>"},
      {"/contacts?search=Weg", "Keine Kontakte."},
      {"/contacts?type=supplier", "KT-900"},
      {"/contacts?type=supplier", "KT-101", false},
      {"/contacts?search=KT-101", "<strong>Nach1</strong>, Vor"},
  };
  for (const auto& f : faelle) {
    auto a = u.b.get(f.ziel);
    ASSERT_EQ(a.status, 200) << f.ziel;
    EXPECT_EQ(enthaelt(a.body, f.erwartet), f.da) << f.ziel << " " << f.erwartet;
  }
}

std::string kontaktLesen(const std::string& pfad) {
  std::ifstream in(pfad, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The export of the real route, opened by LibreOffice and saved as CSV.
TEST(KontaktExport, LibreOfficeLiestDieTabelle) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice fehlt";
  KontaktStand u;
  u.kontakt("KT-1", "Jörg", "Özdemir", "Bäckerei Süß", "supplier");
  u.kontakt("KT-2", "Anna", "Adler", "", "Partner", true, "postal");
  u.kontakt("KT-3", "Alt", "Deaktiviert", "", "person", false);
  auto a = u.b.get("/contacts/export");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.header.get("Content-Type"), "application/vnd.oasis.opendocument.spreadsheet");
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char tag[11];
  std::strftime(tag, sizeof tag, "%Y-%m-%d", &tm);
  EXPECT_EQ(a.header.get("Content-Disposition"), std::string("attachment; filename=\"kontakte_") + tag + ".ods\"");

  testutil::TempDir dir;
  {
    std::ofstream out(dir.file("kontakte.ods"), std::ios::binary);
    out << a.body;
  }
  std::string cmd = "cd '" + dir.file("") + "' && timeout 180 soffice -env:UserInstallation=file://" +
                    dir.file("profil") +
                    " --headless --norestore --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' --outdir '" +
                    dir.file("csv") + "' kontakte.ods >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string csv = kontaktLesen(dir.file("csv/kontakte.csv"));
  std::istringstream zeilen(csv);
  std::string kopf, z1, z2, rest;
  std::getline(zeilen, kopf);
  std::getline(zeilen, z1);
  std::getline(zeilen, z2);
  EXPECT_FALSE(std::getline(zeilen, rest) && !rest.empty()) << rest;
  EXPECT_EQ(kopf,
            "Nr.,Anrede,Titel,Vorname,Nachname,Firma,Position,E-Mail,Telefon,Mobil,Straße,Hausnr.,PLZ,Ort,Typ,"
            "Kontaktpräferenz,Notizen");
  // ordered by last name: Adler before Özdemir
  EXPECT_EQ(z1, "KT-2,,,Anna,Adler,,,KT-2@example.test,,,,,,Köln,Partner,Briefpost,");
  EXPECT_EQ(z2, "KT-1,,,Jörg,Özdemir,Bäckerei Süß,,KT-1@example.test,,,,,,Köln,Lieferant,E-Mail,");
  EXPECT_EQ(csv.find("Deaktiviert"), std::string::npos);
}

}  // namespace
}  // namespace kh::web
