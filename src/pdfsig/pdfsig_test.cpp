/*
 * Tests LoadConfig and GetStatusReport against a SQLite database. Each test gets its own copy of a
 * template through the fixture Frisch, writes settings or key material into it and compares what
 * the two functions make of them. The steps within a test build on each other, since settings
 * written earlier stay in the database.
 */
#include "pdfsig/pdfsig.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "geheim/geheim.h"
#include "pruefung/vorlage.h"
#include "settings/settings.h"
#include "testutil/testutil.h"
#include "zertifikat/testmaterial.h"

namespace kh::pdfsig {
namespace {

const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

struct Frisch : ::testing::Test {
  testutil::TempDir dir;
  db::DB db;
  // The template is copied first and only the copy is opened, so the tests' writes don't reach the
  // template. dir is declared before db, so db is destroyed first.
  Frisch() {
    db::DB::backupSQLite(pruefung::installierteVorlage().string(), dir.file("p.db"));
    db = db::OpenSQLiteScratch(dir.file("p.db"));
  }
  // An empty schluessel stores the key that belongs to the certificate; another key makes a pair
  // that doesn't match.
  void material(const zertifikat::test::Ausweis& a, const std::string& schluessel = "") {
    geheim::Schreiben(db, kKey, "pdf_signature",
                      {{"cert_pem", a.CertPEM},
                       {"key_pem", schluessel.empty() ? a.KeyPEM : schluessel},
                       {"chain_pem", ""},
                       {"passphrase", ""}});
  }
};

TEST_F(Frisch, ConfigVorgabenUndZahlen) {
  Config c = LoadConfig(db, kKey);
  EXPECT_FALSE(c.Enabled);
  EXPECT_EQ(c.Reason, "Elektronisch erstellt und signiert");
  EXPECT_EQ(c.VisiblePage, 1);
  EXPECT_EQ(c.LowerLeftX, 335);
  EXPECT_EQ(c.UpperRightY, 130);
  EXPECT_EQ(c.MaterialFehler, "");

  settings::Set(db, "pdf_signature_enabled", "1");
  settings::Set(db, "pdf_signature_visible", "1");
  settings::Set(db, "pdf_signature_reason", "Geprüft");
  settings::Set(db, "pdf_signature_page", " 3 ");
  settings::Set(db, "pdf_signature_x1", "12.5");
  settings::Set(db, "pdf_signature_y1", "12,5");  // no decimal point: default
  settings::Set(db, "pdf_signature_x2", "abc");
  settings::Set(db, "pdf_signature_y2", " 200 ");
  c = LoadConfig(db, kKey);
  EXPECT_TRUE(c.Enabled);
  EXPECT_TRUE(c.Visible);
  EXPECT_EQ(c.Reason, "Geprüft");
  EXPECT_EQ(c.VisiblePage, 3);
  EXPECT_EQ(c.LowerLeftX, 12.5);
  EXPECT_EQ(c.LowerLeftY, 70);
  EXPECT_EQ(c.UpperRightX, 535);
  EXPECT_EQ(c.UpperRightY, 200);
  // The first two are whole numbers below 1, the other two aren't whole numbers; all four end at
  // page 1.
  for (std::string seite : {"0", "-2", "x", "1.5"}) {
    settings::Set(db, "pdf_signature_page", seite);
    EXPECT_EQ(LoadConfig(db, kKey).VisiblePage, 1) << seite;
  }
  // Spellings that from_chars reads but that are no position: defaults.
  settings::Set(db, "pdf_signature_x1", "nan");
  settings::Set(db, "pdf_signature_y1", "inf");
  // This one reads as a finite number, so it is the check of the characters that turns it away, at
  // the "e".
  settings::Set(db, "pdf_signature_x2", "1e9");
  c = LoadConfig(db, kKey);
  EXPECT_EQ(c.LowerLeftX, 335);
  EXPECT_EQ(c.LowerLeftY, 70);
  EXPECT_EQ(c.UpperRightX, 535);
}

TEST_F(Frisch, StatusMeldungen) {
  settings::Set(db, "pdf_signature_last_status", "error");
  settings::Set(db, "pdf_signature_last_message", "kaputt");
  StatusReport r = GetStatusReport(db, kKey);
  EXPECT_FALSE(r.Enabled || r.CanSign || r.HasMaterial);
  EXPECT_EQ(r.Message, "Automatische PDF-Signatur ist derzeit deaktiviert.");
  // The stored outcome must show even while signing is off.
  EXPECT_EQ(r.LastStatus, "error");
  EXPECT_EQ(r.LastMessage, "kaputt");

  settings::Set(db, "pdf_signature_enabled", "1");
  EXPECT_EQ(GetStatusReport(db, kKey).Message, "Es sind noch kein Zertifikat und privater Schlüssel hinterlegt.");

  auto gut = zertifikat::test::erzeugen({.CN = "Signierer"});
  material(gut);
  r = GetStatusReport(db, kKey);
  EXPECT_TRUE(r.HasMaterial && r.CanSign);
  EXPECT_EQ(r.Message, "Signaturmaterial ist kryptographisch plausibel.");

  // Valid from 25 hours ago until one hour ago, so the certificate parses and only its dates stand
  // in the way.
  material(zertifikat::test::erzeugen({.VonSekunden = -90000, .BisSekunden = -3600}));
  r = GetStatusReport(db, kKey);
  EXPECT_TRUE(r.HasMaterial);
  EXPECT_FALSE(r.CanSign);
  EXPECT_EQ(r.Message, "Das Zertifikat ist abgelaufen.");
  material(zertifikat::test::erzeugen({.VonSekunden = 3600}));
  EXPECT_EQ(GetStatusReport(db, kKey).Message, "Das Zertifikat ist noch nicht gültig.");
  // The certificate of the first pair with the key of a fresh one: each is readable alone, only
  // the combination is wrong.
  material(gut, zertifikat::test::erzeugen({}).KeyPEM);
  EXPECT_EQ(GetStatusReport(db, kKey).Message, "Zertifikat und privater Schlüssel passen nicht zusammen.");

  // Material under another application key cannot be read: the store's
  // message is the status.
  material(gut);
  const std::string andererKey(64, 'a');
  Config c = LoadConfig(db, andererKey);
  EXPECT_FALSE(c.MaterialFehler.empty());
  r = GetStatusReport(db, andererKey);
  EXPECT_FALSE(r.HasMaterial || r.CanSign);
  EXPECT_EQ(r.Message, c.MaterialFehler);
}

}  // namespace
}  // namespace kh::pdfsig
