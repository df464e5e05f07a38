#include "common/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "common/abbruch.h"
#include "common/log.h"
#include "testutil/testutil.h"

namespace kh {
namespace {

class Roh : public RawError {
 public:
  Roh() : RawError("FOREIGN KEY constraint failed") {}
};

using Protokoll = testutil::LogMitschnitt;

template <class F>
std::exception_ptr gefangen(F&& f) {
  try {
    f();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(Fehlerarten, DieArtBleibtBeimEinwickeln) {
  auto innen = [] { throw NotFound("Beleg nicht gefunden"); };
  auto err = gefangen([&] {
    try {
      innen();
    } catch (...) {
      rethrowWrapped("Mahnung anlegen");
    }
  });
  EXPECT_EQ(errorKind(err), ErrorKind::NotFound);
  EXPECT_EQ(errorText(err), "Mahnung anlegen: Beleg nicht gefunden");
  EXPECT_TRUE(errorIs<NotFound>(err));
  EXPECT_EQ(errorKind(gefangen([] { throw Error("kaputt"); })), ErrorKind::Internal);
  EXPECT_EQ(errorKind(gefangen([] { throw std::runtime_error("x"); })), ErrorKind::Internal);
  EXPECT_EQ(errorKind(gefangen([] { throw Conflict("gesperrt"); })), ErrorKind::Conflict);
  EXPECT_EQ(errorKind(std::exception_ptr()), ErrorKind::Internal);
}

TEST(Fehlerarten, AnzeigetextZeigtEigeneWorteUndProtokolliertRohe) {
  Protokoll p;
  // our own message: shown whole, nothing logged
  auto eigen = gefangen([] { throw Invalid("bitte eine Menge angeben"); });
  EXPECT_EQ(anzeigeText(eigen), "bitte eine Menge angeben");
  EXPECT_EQ(p.alles(), "");
  // a database's words behind our own: only ours are shown
  auto gewickelt = gefangen([] {
    try {
      throw Roh();
    } catch (...) {
      rethrowWrapped("Lagerzeile konnte nicht angelegt werden");
    }
  });
  EXPECT_TRUE(errorIsRaw(gewickelt));
  EXPECT_EQ(anzeigeText(gewickelt), "Lagerzeile konnte nicht angelegt werden: interner Fehler (Einzelheiten im Protokoll)");
  EXPECT_NE(p.alles().find("[FEHLER] Lagerzeile konnte nicht angelegt werden: FOREIGN KEY constraint failed"), std::string::npos);
  // raw alone, and a library's exception: no words of theirs at all
  EXPECT_EQ(anzeigeText(gefangen([] { throw Roh(); })), "interner Fehler (Einzelheiten im Protokoll)");
  try {
    throw std::out_of_range("basic_string::at: __n (which is 7) >= this->size()");
  } catch (const std::exception& e) {
    EXPECT_EQ(anzeigeText(e), "interner Fehler (Einzelheiten im Protokoll)");
  }
}

// A full disk, in the words of each writer that meets it, is told as one
// message, and goes the way of the raw failures (to the one answer that
// keeps the input).
TEST(Fehlerarten, VollePlatteIstEineMeldung) {
  Protokoll p;
  struct Fall {
    std::exception_ptr err;
    bool voll;
  } faelle[] = {
      {gefangen([] { throw SpeicherVoll("SQLite: database or disk is full"); }), true},
      {gefangen([] { throw Roh(); }), false},
      {gefangen([] { throw Error("Datei x.pdf nicht geschrieben: " + std::string(std::strerror(ENOSPC))); }), true},
      {gefangen([] { throw Error("Datei x.pdf nicht geschrieben: " + std::string(std::strerror(EDQUOT))); }), true},
      {gefangen([] { throw std::runtime_error("Fehler 1021 (HY000): Disk full (/var/tmp/#sql_1.MAI)"); }), true},
      {gefangen([] { throw std::runtime_error("Fehler 1114 (HY000): The table 'bookings' is full"); }), true},
      {gefangen([] { throw Error("Invalid data: Errcode: 28 \"No space\""); }), true},
      {gefangen([] { throw Invalid("Die Platte ist nicht das Thema"); }), false},
  };
  for (const auto& f : faelle) {
    const std::exception_ptr gewickelt = gefangen([&] {
      try {
        std::rethrow_exception(f.err);
      } catch (...) {
        rethrowWrapped("Rechnung konnte nicht gesperrt werden");
      }
    });
    EXPECT_EQ(speicherVoll(f.err), f.voll) << errorText(f.err);
    EXPECT_EQ(speicherVoll(gewickelt), f.voll) << errorText(f.err);
    if (!f.voll) continue;
    EXPECT_TRUE(errorIsRaw(gewickelt));
    EXPECT_EQ(anzeigeText(gewickelt), kSpeicherVollText);
  }
  // the engine's words reach the log
  EXPECT_NE(p.alles().find("(SQLite: database or disk is full)"), std::string::npos) << p.alles();
}

TEST(Protokoll, ZeileTraegtIhreStufe) {
  Protokoll p;
  log::line(log::kWarnung, "Platte fast voll");
  log::line(log::kZeitplan, "Lauf beendet\n");
  ASSERT_EQ(p.alles().size() > 40, true);
  // "2026/11/16 09:30:05 [WARNUNG] Platte fast voll\n"
  EXPECT_EQ(p.alles().substr(19, 28), " [WARNUNG] Platte fast voll\n");
  EXPECT_NE(p.alles().find(" [ZEITPLAN] Lauf beendet\n"), std::string::npos);
  EXPECT_EQ(p.alles().find("\n\n"), std::string::npos);
}

// What a request reports after its browser left (an interrupted statement
// of a card, a counter) failed for that: no error, but counted into the
// one warning of the request. An error of a request that runs on, and one
// after a commit lifted the browser's stop, stay errors.
TEST(Protokoll, FehlerNachDemAbbruchIstWarnung) {
  Protokoll p;
  auto anlass = std::make_shared<abbruch::Anlass>();
  {
    abbruch::Bereich bereich(anlass);
    log::line(log::kFehler, "vorher");
    anlass->kundeWeg("der Browser hat die Verbindung getrennt");
    log::line(log::kFehler, "Startseite: Anfrage abgebrochen (der Browser hat die Verbindung getrennt): Fehler 1317");
    anlass->festgeschrieben();
    log::line(log::kFehler, "nach dem Commit");
  }
  anlass->ausloesen("der Server wird beendet");
  log::line(log::kFehler, "ausserhalb");
  EXPECT_NE(p.alles().find("[FEHLER] vorher\n"), std::string::npos) << p.alles();
  EXPECT_EQ(p.alles().find("weitere Meldung"), std::string::npos) << p.alles();
  EXPECT_EQ(p.alles().find("Startseite: "), std::string::npos) << p.alles();
  EXPECT_NE(p.alles().find("[WARNUNG] Anfrage abgebrochen (der Browser hat die Verbindung getrennt): 1 Meldung(en) "
                           "danach entfallen"),
            std::string::npos)
      << p.alles();
  EXPECT_NE(p.alles().find("[FEHLER] nach dem Commit\n"), std::string::npos) << p.alles();
  EXPECT_NE(p.alles().find("[FEHLER] ausserhalb\n"), std::string::npos) << p.alles();
}

// A request whose browser left fails statement after statement (every
// card, counter and list of the page): one line says so, the request's own
// (with how many lines it left out), or at the end of its scope one that
// counts them; an info line stays.
TEST(Protokoll, AbgebrocheneAnfrageMeldetEinmal) {
  for (bool eigeneZeile : {true, false}) {
    SCOPED_TRACE(eigeneZeile);
    Protokoll p;
    auto anlass = std::make_shared<abbruch::Anlass>();
    {
      abbruch::Bereich bereich(anlass);
      anlass->kundeWeg("der Browser hat die Verbindung getrennt");
      for (int i = 0; i < 122; ++i)
        log::line(i % 2 ? log::kWarnung : log::kFehler, "Bankliste: Schritt " + std::to_string(i) + " fehlgeschlagen");
      log::line(log::kInfo, "Bankliste gelesen");
      if (eigeneZeile) log::abbruchZeile("GET /finance/bank: abgebrochen, der Browser hat die Verbindung getrennt");
    }
    const std::string alles = p.alles();
    EXPECT_EQ(alles.find("Schritt "), std::string::npos) << alles;
    EXPECT_NE(alles.find("[INFO] Bankliste gelesen\n"), std::string::npos) << alles;
    EXPECT_NE(alles.find(eigeneZeile ? "[WARNUNG] GET /finance/bank: abgebrochen, der Browser hat die Verbindung "
                                       "getrennt – 122 weitere Meldung(en) der Anfrage danach entfallen\n"
                                     : "[WARNUNG] Anfrage abgebrochen (der Browser hat die Verbindung getrennt): 122 "
                                       "Meldung(en) danach entfallen, ihre Schritte schlugen mit ihr fehl\n"),
              std::string::npos)
        << alles;
    size_t zeilen = 0;
    for (char c : alles) zeilen += c == '\n';
    EXPECT_EQ(zeilen, 2u) << alles;
  }
}

}  // namespace
}  // namespace kh

TEST(Fehlerarten, FehlgeschlagenStehtEinmal) {
  const std::pair<const char*, const char*> faelle[] = {
      {"Buchung fehlgeschlagen: Die Buchung würde den Bestand …", "Buchen fehlgeschlagen: Die Buchung würde den Bestand …"},
      {"Buchung fehlgeschlagen: Vorsteuerbuchung fehlgeschlagen: kein Konto", "Buchen fehlgeschlagen: kein Konto"},
      {"bitte ein Aufwandskonto wählen", "Buchen fehlgeschlagen: bitte ein Aufwandskonto wählen"},
      // a failure named further in, after a reason of its own, stays
      {"Konto 1000: Buchung fehlgeschlagen: x", "Buchen fehlgeschlagen: Konto 1000: Buchung fehlgeschlagen: x"},
  };
  for (const auto& [grund, text] : faelle) EXPECT_EQ(kh::fehlgeschlagenMit("Buchen fehlgeschlagen: ", grund), text) << grund;
}
