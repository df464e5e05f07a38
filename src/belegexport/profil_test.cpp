#include "belegexport/profil.h"

#include <gtest/gtest.h>

#include "belegexport/auswahl.h"
#include "belegexport/belege_testbasis.h"
#include "belegexport/muster.h"
#include "betriebe/stamm/betriebe_testbasis.h"
#include "geheim/geheim.h"
#include "testutil/testutil.h"

namespace kh::belegexport {
namespace {

const std::string kSchluessel(64, 'a');

Profil gueltig(int64_t betrieb = 1) {
  Profil p;
  p.BetriebID = betrieb;
  p.Name = "Steuerbüro";
  p.Zielart = "folder";
  p.Pfad = "/srv/belege";
  return p;
}

TEST(Profil, PruefungMeldetDenErstenFehler) {
  struct Fall {
    std::function<void(Profil&)> aendern;
    std::string fehler;
  };
  std::vector<Fall> faelle = {
      {[](Profil& p) { p.Name = "   "; }, "bitte einen Namen angeben"},
      {[](Profil& p) { p.BetriebID = 0; }, "bitte einen Betrieb wählen"},
      {[](Profil& p) { p.Ausgang = p.Eingang = false; }, "bitte Ausgangs- und/oder Eingangsrechnungen wählen"},
      {[](Profil& p) { p.PDF = p.XML = false; }, "bitte PDF und/oder E-Rechnungs-XML wählen"},
      {[](Profil& p) { p.DateiMuster = "{jahr}"; }, "unbekannter Platzhalter {jahr} im Dateinamen"},
      {[](Profil& p) { p.OrdnerMuster = "../{jahr}"; },
       "das Ordnermuster darf weder „..“ noch „\\“ enthalten und nicht mit „/“ beginnen"},
      {[](Profil& p) { p.Zielart = "smb", p.Host = "nas", p.Sofort = true; },
       "die Sofortübergabe nach dem Finalisieren bzw. Buchen gibt es nur für das Ziel E-Mail (DATEV Upload Mail)"},
      {[](Profil& p) { p.Zielart = "smb", p.Host = "nas"; }, "bitte Server und Freigabe angeben"},
      {[](Profil& p) { p.Zielart = "sftp"; }, "bitte den Server angeben"},
      {[](Profil& p) { p.Pfad = "belege/2026"; }, "bitte einen absoluten Ordnerpfad auf dem Server angeben"},
      {[](Profil& p) { p.Zielart = "webdav", p.URL = "ftp://dav.example/x"; },
       "bitte eine WebDAV-Adresse mit http(s):// angeben"},
      {[](Profil& p) { p.Zielart = "webdav", p.URL = "https://"; }, "bitte eine WebDAV-Adresse mit http(s):// angeben"},
      {[](Profil& p) { p.Zielart = "webdav", p.URL = "https://anna:geheim@dav.example/x"; },
       "bitte Benutzer und Kennwort nicht in die Adresse schreiben"},
      {[](Profil& p) { p.Zielart = "email", p.MailAusgang = "kein-at", p.MailEingang = "e@b.de"; },
       "ungültige E-Mail-Adresse „kein-at“"},
      {[](Profil& p) { p.Zielart = "email", p.MailEingang = "e@b.de"; },
       "bitte je Belegart eine Empfängeradresse angeben (DATEV vergibt je Belegtyp eine eigene Upload-Adresse)"},
      {[](Profil& p) { p.Zielart = "nfs"; }, "bitte eine Zielart wählen"},
      {[](Profil& p) { p.Port = 65536; }, "ungültiger Port"},
      {[](Profil& p) { p.Port = -1; }, "ungültiger Port"},
  };
  for (size_t i = 0; i < faelle.size(); ++i) {
    Profil p = gueltig();
    faelle[i].aendern(p);
    try {
      p.Pruefen();
      ADD_FAILURE() << "Fall " << i << " ohne Fehler";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), faelle[i].fehler) << "Fall " << i;
    }
  }

  Profil p = gueltig();
  p.Name = "  Büro  ";
  p.Tag = 29;
  p.Rueckblick = 12;
  p.Wochentag = 8;
  p.Uhrzeit = "24:00";
  p.Grundlage = "x";
  p.Port = 65535;
  p.OrdnerMuster = " ";
  p.Pruefen();
  EXPECT_EQ(p.Name, "Büro");
  EXPECT_EQ(p.Tag, 5);
  EXPECT_EQ(p.Rueckblick, 2);
  EXPECT_EQ(p.Wochentag, 1);
  EXPECT_EQ(p.Uhrzeit, "06:30");
  EXPECT_EQ(p.Grundlage, "auto");
  EXPECT_EQ(p.OrdnerMuster, "{jahr}/{monat}/{art}");
  p.Uhrzeit = "6:30";
  p.Pruefen();
  EXPECT_EQ(p.Uhrzeit, "6:30");

  Profil m = gueltig();
  m.Zielart = "email";
  m.Ausgang = false;
  m.MailEingang = "Belege Upload <belege@upload.example>";
  m.AlsZIP = true;
  m.Pruefen();
  EXPECT_FALSE(m.AlsZIP);
}

TEST(Profil, SpeichernLadenKennwortUndListen) {
  betriebe::testbasis::Frisch f;
  testbasis::freigeben(f.db, "/srv");
  int64_t b1 = betriebe::testbasis::neuerBetrieb(f.db, "Nord");
  int64_t b2 = betriebe::testbasis::neuerBetrieb(f.db, "Süd");
  Profil p = gueltig(b1);
  p.Zielart = "sftp";
  p.Host = "backup.example";
  p.Pfad = "/belege";
  p.Intervall = "woche";
  p.Wochentag = 3;
  ProfilSpeichern(f.db, kSchluessel, p, std::string("s3cret"), false);
  ASSERT_GT(p.ID, 0);
  // The password lives in the credential store only.
  auto row = f.db.queryRow("SELECT COUNT(*) FROM `tax_advisor_transfers` WHERE `target_username` LIKE '%s3cret%' OR "
                           "`target_path` LIKE '%s3cret%' OR `last_result` LIKE '%s3cret%'");
  EXPECT_EQ(row.get<int64_t>(0), 0);
  EXPECT_EQ(f.db.queryRow("SELECT `auto_interval` FROM `tax_advisor_transfers` WHERE `id` = ?", {p.ID})
                .get<std::string>(0),
            "week");
  Profil geladen = ProfilLaden(f.db, p.ID);
  EXPECT_TRUE(geladen.HatKennwort);
  EXPECT_EQ(geladen.Intervall, "woche");
  EXPECT_EQ(geladen.WochentagText(), "mittwochs");
  auto [ziel, fehler] = geladen.AblageZielLesen(f.db, kSchluessel);
  EXPECT_EQ(fehler, "");
  EXPECT_EQ(ziel.Kennwort, "s3cret");
  EXPECT_EQ(ziel.Host, "backup.example");
  EXPECT_EQ(geladen.ZielText(), "sftp://backup.example/belege");

  Profil zweites = gueltig(b2);
  ProfilSpeichern(f.db, kSchluessel, zweites, std::nullopt, false);
  EXPECT_EQ(ProfileListe(f.db, {}).size(), 0u);  // a user allowed no business sees no profile
  EXPECT_EQ(ProfileListe(f.db, {b2}).size(), 1u);
  EXPECT_EQ(AlleProfile(f.db).size(), 2u);

  // A save without password keeps it; with the remove flag it goes.
  ProfilSpeichern(f.db, kSchluessel, geladen, std::nullopt, false);
  EXPECT_TRUE(ProfilLaden(f.db, p.ID).HatKennwort);
  ProfilSpeichern(f.db, kSchluessel, geladen, std::string("neu"), true);
  EXPECT_FALSE(ProfilLaden(f.db, p.ID).HatKennwort);

  // Bad input stores nothing.
  Profil schlecht = gueltig(b1);
  schlecht.Port = 65536;
  EXPECT_THROW(ProfilSpeichern(f.db, kSchluessel, schlecht, std::string("x"), false), Error);
  EXPECT_EQ(schlecht.ID, 0);
  EXPECT_EQ(AlleProfile(f.db).size(), 2u);

  ErgebnisVermerken(f.db, p.ID, std::string(1001, 'x'), "2026-03");
  Profil v = ProfilLaden(f.db, p.ID);
  EXPECT_EQ(v.LetztesErgebnis, std::string(997, 'x') + "...");
  EXPECT_EQ(v.LetzterAutoMonat, "2026-03");
  ErgebnisVermerken(f.db, p.ID, std::string(1000, 'y'), "2026-W05");
  v = ProfilLaden(f.db, p.ID);
  EXPECT_EQ(v.LetztesErgebnis, std::string(1000, 'y'));
  EXPECT_EQ(v.LetzteAutoWoche, "2026-W05");
  EXPECT_EQ(v.LetzterLauf.size(), 19u);

  ProfilLoeschen(f.db, p.ID);
  EXPECT_FALSE(geheim::Vorhanden(f.db, "belegexport_" + std::to_string(p.ID)));
  EXPECT_EQ(AlleProfile(f.db).size(), 1u);
}

TEST(Profil, ZielTexte) {
  Profil p;
  p.Zielart = "smb";
  p.Host = "nas";
  p.Freigabe = "Belege";
  p.Pfad = "/Steuer/2026/";
  EXPECT_EQ(p.ZielText(), "\\\\nas\\Belege\\Steuer\\2026");
  p.Pfad = "";
  EXPECT_EQ(p.ZielText(), "\\\\nas\\Belege");
  p.Zielart = "email";
  p.MailAusgang = "a@x.de";
  EXPECT_EQ(p.ZielText(), "Ausgang → a@x.de");
}

}  // namespace
}  // namespace kh::belegexport
