#include "web/anfrage.h"

#include <gtest/gtest.h>

#include "common/abbruch.h"
#include "db/db.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

struct Ergebnis {
  int status;
  std::string ort, body, log;
};

Ergebnis antwort(testbasis::Umgebung& u, std::exception_ptr err, std::string_view zurueck, bool skript = false) {
  testutil::LogMitschnitt mitschnitt;
  auto req = httpd::newRequest("POST", "/betriebe/units/save", "");
  if (skript) req->header.set("X-Requested-With", "XMLHttpRequest");
  httpd::ResponseRecorder rec;
  fehlerAntwort(*u.srv, rec, *req, "Einheit speichern", zurueck, err);
  rec.finish();
  return {rec.code(), rec.sentHeader().get("Location"), rec.body(), mitschnitt.alles()};
}

template <class E>
std::exception_ptr als(E e) {
  return std::make_exception_ptr(std::move(e));
}

// The kind decides the answer, not the handler.
TEST(Fehlerantwort, DieArtEntscheidet) {
  testbasis::Umgebung u;
  struct Fall {
    const char* name;
    std::exception_ptr err;
    std::string_view zurueck;
    bool skript;
    int status;
    const char* ort;
    const char* text;  // in the body
    bool geloggt;      // as a failure
    bool gewarnt = false;
  } faelle[] = {
      {"nicht gefunden", als(db::NoRows()), "/betriebe/units", false, 404, "", "404 page not found", false},
      {"verweigert", als(Refused("nicht für diesen Betrieb")), "/betriebe/units", false, 403, "",
       "Nicht für diesen Betrieb.", false},
      {"ungültig mit Formular", als(Invalid("bitte einen Code angeben")), "/betriebe/units", false, 303,
       "/betriebe/units", "", false},
      {"ungültig aus einem Skript", als(Invalid("bitte einen Code angeben")), "/betriebe/units", true, 400, "",
       "Bitte einen Code angeben.", false},
      {"Konflikt ohne Formular", als(Conflict("gesperrt")), "", false, 409, "", "Gesperrt.", false},
      {"eigener Text ohne Art", als(Error("Code ist vergeben")), "/betriebe/units", false, 303, "/betriebe/units", "",
       false},
      {"Datenbank", als(db::DBError("UNIQUE constraint failed: units.code")), "/betriebe/units", false, 500, "",
       "Interner Fehler bei „Einheit speichern“", true},
      {"Bibliothek", als(std::out_of_range("vector::_M_range_check")), "", true, 500, "",
       "Interner Fehler bei „Einheit speichern“", true},
      // A busy database is no fault: a warning, and the answer to try again.
      {"Datenbank belegt", als(db::Belegt("Fehler 1205 (HY000): Lock wait timeout exceeded")), "/betriebe/units",
       false, 503, "", kDatenbankBelegtText, false, true},
      {"Datenbank belegt, Skript", als(db::Belegt("database is locked")), "", true, 503, "", kDatenbankBelegtText,
       false, true},
  };
  for (const auto& f : faelle) {
    auto e = antwort(u, f.err, f.zurueck, f.skript);
    EXPECT_EQ(e.status, f.status) << f.name;
    EXPECT_EQ(e.ort, f.ort) << f.name;
    EXPECT_NE(e.body.find(f.text), std::string::npos) << f.name << ": " << e.body;
    EXPECT_EQ(e.log.find("[FEHLER] Einheit speichern: ") != std::string::npos, f.geloggt) << f.name << ": " << e.log;
    EXPECT_EQ(e.log.find("[WARNUNG] Einheit speichern: ") != std::string::npos, f.gewarnt) << f.name << ": " << e.log;
    EXPECT_EQ(e.body.find("constraint"), std::string::npos) << f.name;
    EXPECT_EQ(e.body.find("_M_range_check"), std::string::npos) << f.name;
  }
}

// A request cut by its stop (the server stops, the browser has gone):
// whatever failed for it is answered with 503 and the reason, and logged as
// a warning, never as a failure.
TEST(Fehlerantwort, AbgebrocheneAnfrage) {
  testbasis::Umgebung u;
  for (bool skript : {false, true}) {
    for (const auto& err : {als(abbruch::Abgebrochen("Anfrage abgebrochen (der Server wird beendet)")),
                            als(db::DBError("Fehler 1317 (70100): Query execution was interrupted"))}) {
      // each answer a request of its own, with its own stop
      auto anlass = std::make_shared<abbruch::Anlass>();
      anlass->ausloesen("der Server wird beendet");
      abbruch::Bereich bereich(anlass);
      const auto e = antwort(u, err, "/betriebe/units", skript);
      EXPECT_EQ(e.status, 503) << e.body;
      EXPECT_NE(e.body.find("Die Anfrage wurde abgebrochen (der Server wird beendet) – nichts wurde gespeichert."),
                std::string::npos)
          << e.body;
      EXPECT_NE(e.log.find("[WARNUNG] Einheit speichern: abgebrochen, der Server wird beendet"), std::string::npos)
          << e.log;
      EXPECT_EQ(e.log.find("[FEHLER]"), std::string::npos) << e.log;
    }
  }
}

}  // namespace
}  // namespace kh::web

namespace kh::web {
namespace {

// A list filter's amount read as typed, with its unit or thousands marks;
// one that is none filters nothing and is said.
TEST(FilterBetrag, WieGetipptOderGenannt) {
  std::string fehler;
  EXPECT_EQ(filterBetrag("700,5 €", "Betrag ab", fehler), std::optional<double>(700.5));
  EXPECT_EQ(filterBetrag("1.500", "Betrag ab", fehler), std::optional<double>(1500));
  EXPECT_EQ(filterBetrag("  ", "Betrag ab", fehler), std::nullopt);
  EXPECT_TRUE(fehler.empty()) << fehler;
  EXPECT_EQ(filterBetrag("abc", "Betrag bis", fehler), std::nullopt);
  EXPECT_EQ(fehler, "„Betrag bis“: «abc» ist keine gültige Zahl.");
}

}  // namespace
}  // namespace kh::web
