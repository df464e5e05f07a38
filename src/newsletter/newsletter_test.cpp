/*
 * Tests the newsletter module in three groups: the pure text and filter functions, the campaign
 * repository, and the sending account together with a real SMTP exchange. The repository tests run
 * once on SQLite and once on MariaDB, each on a scratch database that SetUp fills with the schema
 * and one business. The account tests use SQLite only and need mail::Einrichten before a password
 * is stored. Many tests are tables of cases, while the life cycle and account tests are sequences
 * in which each step relies on the state left by the one before.
 */
#include "newsletter/newsletter.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/error.h"
#include "db/db.h"
#include "geheim/geheim.h"
#include "mail/testserver.h"
#include "pruefung/pruefung.h"
#include "settings/settings.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

namespace kh::newsletter {
namespace {

const std::string kAppKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Gives the text of the thrown exception, or "" when nothing is thrown, so one EXPECT_EQ can check
// both success and a certain error.
std::string fehlerVon(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(NewsletterTexte, Briefanrede) {
  struct Fall {
    std::string anrede, titel, vorname, nachname, sprache, erwartet;
  };
  // The salutation is matched without regard to case or outer blanks, and an empty language means
  // German. A blank last name gives the general form even when a first name is there; an unknown
  // salutation gives the neutral form with the full name.
  std::vector<Fall> faelle = {
      {"Frau", "Dr.", "Eva", "Müller", "", "Sehr geehrte Frau Dr. Müller"},
      {" herr ", "", "Max", "Meier", "de", "Sehr geehrter Herr Meier"},
      {"Herrn", "", "Max", "Meier", "de", "Sehr geehrter Herr Meier"},
      {"Mr.", "", "John", "Smith", "en", "Dear Mr Smith"},
      {"mrs", "Prof.", "Jane", "Doe", "en", "Dear Ms Prof. Doe"},
      {"", "", "Kim", "Lee", "", "Guten Tag Kim Lee"},
      {"Divers", "", "Kim", "Lee", "en", "Dear Kim Lee"},
      {"Frau", "", "Eva", "  ", "", "Sehr geehrte Damen und Herren"},
      {"Mr", "", "John", "", "en", "Dear Sir or Madam"},
      // "mrx" is no salutation of a man: the neutral form.
      {"mrx", "", "A", "B", "en", "Dear A B"},
  };
  for (const auto& f : faelle) {
    Kunde k;
    k.Anrede = f.anrede;
    k.Titel = f.titel;
    k.Vorname = f.vorname;
    k.Nachname = f.nachname;
    k.Sprache = f.sprache;
    EXPECT_EQ(Briefanrede(k), f.erwartet) << f.anrede << "/" << f.nachname;
  }
}

TEST(NewsletterTexte, ErsetzenInEinemDurchgang) {
  Kunde k;
  k.Anrede = "Frau";
  k.Vorname = "{Nachname}";  // a value is never searched again
  k.Nachname = " Müller ";
  k.Nummer = "K-1";
  k.Email = " eva@example.test ";
  // {Nachname} is trimmed by itself, but {Name} joins the raw parts and trims only the ends:
  // "{Nachname}" + " " + " Müller " keeps two blanks in the middle. The empty company leaves
  // nothing between its slashes, and an unknown placeholder and a lone brace stay as they are.
  EXPECT_EQ(Ersetzen("{Anrede}, {Vorname}/{Nachname}/{Firma}/{Name}/{Kundennummer}/{EMail}/{Betrieb}/{Unbekannt}{",
                     " Holzwurm ", k),
            "Sehr geehrte Frau Müller, {Nachname}/Müller//{Nachname}  Müller/K-1/eva@example.test/Holzwurm/"
            "{Unbekannt}{");
  k.Firma = " ACME ";
  EXPECT_EQ(k.Anzeigename(), "ACME");
}

TEST(NewsletterTexte, BildverweiseUndFilter) {
  // Only 7 and 3 count: the second 7 is a duplicate, 0 is not positive, the alt text of 5 holds a
  // line break, "x" is no number and the reference to 9 is never closed.
  EXPECT_EQ(BildIDs("a ![x](bild:7) ![y](bild:3)\n![z](bild:7) ![](bild:0) ![a\nb](bild:5) ![q](bild:x) ![r](bild:9"),
            (std::vector<int64_t>{7, 3}));
  Datei d;
  d.ID = 12;
  d.Name = "Logo [neu] (2)\nx.png";
  // Each of the five special characters becomes one blank and none are merged, hence the runs of
  // blanks. The next check shows why this matters: the reference must be found again by BildIDs.
  EXPECT_EQ(BildVerweis(d), "![Logo  neu   2  x.png](bild:12)");
  EXPECT_EQ(BildIDs(BildVerweis(d)), (std::vector<int64_t>{12}));

  EXPECT_EQ(FilterJSON({}), "{}");
  Filter f;
  f.Art = "company";
  f.GruppeID = 3;
  f.PLZ = "80";
  f.MitGesperrten = true;
  f.KundenIDs = {4, 5};
  std::string j = FilterJSON(f);
  // The expected string fixes the key names and their order, which stored filters depend on.
  // Fields at their default do not appear.
  EXPECT_EQ(j, R"({"art":"company","gruppe":3,"plz":"80","gesperrte":true,"kunden":[4,5]})");
  Filter g = FilterAusJSON(j);
  EXPECT_EQ(FilterJSON(g), j);
  EXPECT_EQ(FilterJSON(FilterAusJSON("kein json")), "{}");
}

// The repository on both engines.
class NewsletterRepo : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "mariadb") {
      KH_REQUIRE_MARIADB(srv);
      maria_ = std::make_unique<testutil::MariaScratch>(srv, "kh_newsletter", testutil::kUtf8mb4Unicode);
      db = maria_->db;
    } else {
      db = db::OpenSQLiteScratch(dir.file("nl.db"));
      db.exec("PRAGMA synchronous = OFF");
    }
    // The scratch database starts without tables, so the schema has to be installed before the
    // business is inserted.
    pruefung::Install(db);
    betrieb = db.exec("INSERT INTO `betriebe` (`slug`, `name`) VALUES ('b1', 'Holzwurm')").lastInsertId;
    repo = std::make_unique<Repository>(db);
  }

  // Adds a customer and returns its id; the type follows from whether a company name is given. The
  // extra text is pasted into the UPDATE as its SET list, so callers write column names and quoted
  // values themselves.
  int64_t kunde(const std::string& nr, const std::string& firma, const std::string& vor, const std::string& nach,
                const std::string& email, const std::string& extra = "") {
    int64_t id = db.exec("INSERT INTO `customers` (`customer_number`, `type`, `company_name`, `first_name`, "
                         "`last_name`, `email`) VALUES (?, ?, ?, ?, ?, ?)",
                         {nr, firma.empty() ? "person" : "company", firma, vor, nach, email})
                     .lastInsertId;
    if (!extra.empty()) db.exec("UPDATE `customers` SET " + extra + " WHERE `id` = ?", {id});
    return id;
  }

  // Keeps the order of the result, so the filter cases check the sorting as well as the selection.
  std::vector<std::string> nummern(const Filter& f) {
    std::vector<std::string> out;
    for (const auto& k : repo->Empfaengerliste(betrieb, f)) out.push_back(k.Nummer);
    return out;
  }

  // Members are destroyed in reverse order: the repository and the database handle go before the
  // MariaDB scratch object and the directory that holds the SQLite file.
  testutil::TempDir dir;
  std::unique_ptr<testutil::MariaScratch> maria_;
  db::DB db;
  int64_t betrieb = 0;
  std::unique_ptr<Repository> repo;
};

TEST_P(NewsletterRepo, Empfaengerliste) {
  // Without a filter only K-1, K-2 and K-8 qualify. The others drop out for one reason each:
  // duplicate address, opt-out, inactive, blocked, blank address, and an address without an at
  // sign.
  int64_t a = kunde("K-1", "Zeta GmbH", "", "", "info@zeta.test");
  kunde("K-2", "", "Eva", "Adler", " Eva@Example.test ", "`language` = 'en'");
  kunde("K-3", "", "Max", "Adler", "eva@example.test");  // same address as K-2: left out
  kunde("K-4", "", "Otto", "Berg", "otto@example.test", "`newsletter_optout` = 1");
  kunde("K-5", "", "Ina", "Aktiv", "ina@example.test", "`is_active` = 0");
  kunde("K-6", "", "Gesperrt", "Cäsar", "g@example.test", "`is_blocked` = 1");
  kunde("K-7", "", "Ohne", "Adresse", "   ");
  kunde("K-8", "100% Bio", "", "", "bio@example.test");
  kunde("K-9", "", "Kein", "At", "kein-at.example.test");
  db.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `is_default`, `zip_code`, `country`) "
          "VALUES (?, 'billing', 1, '80331', 'at')",
          {a});
  db.exec("INSERT INTO `documents` (`betrieb_id`, `customer_id`, `document_type`, `document_number`, "
          "`document_date`) VALUES (?, ?, 'invoice', 'RE-1', '2026-03-01')",
          {betrieb, a});

  using L = std::vector<std::string>;
  struct Fall {
    std::string name;
    Filter f;
    L erwartet;
  };
  // Some values are meant to have no effect: language "fr" and the impossible date 2026-02-30 set
  // no condition and give the full list. A postcode that matches nobody is different and gives an
  // empty list.
  Filter inaktive, gesperrte, person, en, de, land, plz, plzFalsch, suche, prozent, nur, seit, spaeter, ids,
      sprFr, datumFalsch;
  inaktive.MitInaktiven = true;
  gesperrte.MitGesperrten = true;
  person.Art = "person";
  en.Sprache = "en";
  de.Sprache = "de";
  sprFr.Sprache = "fr";
  land.Land = " at ";
  plz.PLZ = "803";
  plzFalsch.PLZ = "9";
  suche.Suche = "adler";
  prozent.Suche = "0%";
  nur.NurBetrieb = true;
  seit.BelegeSeitDatum = "2026-03-01";
  spaeter.BelegeSeitDatum = "2026-03-02";
  datumFalsch.BelegeSeitDatum = "2026-02-30";
  ids.KundenIDs = {a};
  // The order follows the company name, else the last name: "100% Bio", Adler, Zeta. In the "de"
  // case K-3 appears because K-2 is already filtered out as English, so duplicates are removed
  // only among the customers the filter selects. The document date is inclusive: 2026-03-01 finds
  // the invoice of that day, 2026-03-02 does not.
  std::vector<Fall> faelle = {
      {"alle", {}, L{"K-8", "K-2", "K-1"}},
      {"inaktive", inaktive, L{"K-8", "K-2", "K-5", "K-1"}},
      {"gesperrte", gesperrte, L{"K-8", "K-2", "K-6", "K-1"}},
      {"person", person, L{"K-2"}},
      {"en", en, L{"K-2"}},
      {"de", de, L{"K-8", "K-3", "K-1"}},
      {"fr: keine Bedingung", sprFr, L{"K-8", "K-2", "K-1"}},
      {"land", land, L{"K-1"}},
      {"plz", plz, L{"K-1"}},
      {"plz falsch", plzFalsch, L{}},
      {"suche", suche, L{"K-2"}},
      {"suche mit %", prozent, L{"K-8"}},
      {"nur betrieb", nur, L{"K-1"}},
      {"belege seit", seit, L{"K-1"}},
      {"belege später", spaeter, L{}},
      {"kein datum", datumFalsch, L{"K-8", "K-2", "K-1"}},
      {"ids", ids, L{"K-1"}},
  };
  for (const auto& f : faelle) EXPECT_EQ(nummern(f.f), f.erwartet) << f.name;
}

TEST_P(NewsletterRepo, LebenslaufEinerKampagne) {
  int64_t id = repo->Anlegen(betrieb, 0, "", "Text");
  Kampagne k = repo->Get(id);
  EXPECT_EQ(k.Status, "draft");
  EXPECT_EQ(FilterJSON(k.Filter), "{}");
  // "yyyy-mm-dd hh:mm:ss" has 19 characters.
  EXPECT_EQ(k.ErstelltAm.size(), 19u);

  Filter f;
  f.Suche = "x";
  struct Fall {
    std::string betreff, text, fehler;
  };
  // 255 umlauts take 510 bytes in UTF-8 and are still accepted, so the subject limit counts
  // characters and not bytes.
  std::string ae255;
  for (int i = 0; i < 255; ++i) ae255 += "ä";
  std::vector<Fall> faelle = {
      {ae255, "t", ""},
      {ae255 + "x", "t", "der Betreff ist zu lang (höchstens 255 Zeichen)"},
      {"b", std::string(200000, 'a'), ""},
      {"b", std::string(200001, 'a'), "der Text ist zu lang"},
  };
  for (const auto& c : faelle) {
    EXPECT_EQ(fehlerVon([&] { repo->Speichern(id, c.betreff, c.text, f); }), c.fehler) << c.betreff.size();
  }
  // Unchanged values: MariaDB reports no changed row, still no error.
  repo->Speichern(id, " Betreff ", "Text", f);
  repo->Speichern(id, "Betreff", "Text", f);
  k = repo->Get(id);
  EXPECT_EQ(k.Betreff, "Betreff");
  EXPECT_EQ(k.Filter.Suche, "x");

  // The refused start leaves the campaign a draft; otherwise the real start below would fail.
  EXPECT_EQ(fehlerVon([&] { repo->VersandStarten(id, 0, "Postausgang", {}); }), kKeinEmpfaenger);
  // The copies are made before a gets its id, so b and c keep ID 0 and stand for recipients
  // without a customer record.
  Kunde a{0, "K-1", "person", "", "", "Eva", "Adler", "", "eva@example.test", ""};
  Kunde b = a, c = a;
  b.Email = "b@example.test";
  c.Email = "c@example.test";
  a.ID = kunde("K-1", "", "Eva", "Adler", a.Email);
  repo->VersandStarten(id, 0, "Postausgang", {a, b, c});
  // Once sending has begun, starting again, saving and deleting are all refused with the same
  // message.
  EXPECT_EQ(fehlerVon([&] { repo->VersandStarten(id, 0, "Postausgang", {a}); }), kBereitsVersendet);
  EXPECT_EQ(fehlerVon([&] { repo->Speichern(id, "neu", "neu", f); }), kBereitsVersendet);
  EXPECT_EQ(fehlerVon([&] { repo->Loeschen(id); }), kBereitsVersendet);
  auto [offen, kunden] = repo->Offene(id);
  ASSERT_EQ(offen.size(), 3u);
  EXPECT_EQ(kunden[0].Vorname, "Eva");
  EXPECT_EQ(kunden[1].Firma, "Eva Adler");  // no customer: the stored name
  EXPECT_EQ(kunden[1].Email, "b@example.test");

  repo->Ergebnis(id, offen[0].ID, "");
  repo->Ergebnis(id, offen[1].ID, std::string(600, 'e'));
  repo->Ergebnis(id, offen[1].ID, "");  // no longer pending: nothing counted
  // One recipient is still pending here, so closing changes nothing and throws nothing; it takes
  // effect only after the last result.
  repo->Abschliessen(id);
  EXPECT_EQ(repo->Get(id).Status, "sending");
  repo->Ergebnis(id, offen[2].ID, "");
  repo->Abschliessen(id);
  k = repo->Get(id);
  EXPECT_EQ(k.Status, "sent");
  // Three recipients, two sent and one failed: 3 - 2 - 1 leaves none open.
  EXPECT_EQ(k.Gesendet, 2);
  EXPECT_EQ(k.Fehler, 1);
  EXPECT_EQ(k.Offen(), 0);
  EXPECT_EQ(k.FertigAm.size(), 19u);
  auto e = repo->Empfaenger(id);
  EXPECT_EQ(e[1].Status, "failed");
  // The reason was 600 bytes long and is cut to 500 when stored.
  EXPECT_EQ(e[1].Fehler.size(), 500u);

  // The retry takes back all that the finished run had set: the error count, the finish time and
  // the status. A second call finds no failed recipient, returns 0 and leaves the pending one
  // alone.
  EXPECT_EQ(repo->FehlgeschlageneErneut(id), 1);
  k = repo->Get(id);
  EXPECT_EQ(k.Status, "sending");
  EXPECT_EQ(k.Fehler, 0);
  EXPECT_EQ(k.FertigAm, "");
  EXPECT_EQ(repo->Offene(id).first.size(), 1u);
  EXPECT_EQ(repo->FehlgeschlageneErneut(id), 0);
}

TEST_P(NewsletterRepo, DateienKopierenLoeschen) {
  int64_t id = repo->Anlegen(betrieb, 0, "Betreff", "");
  int64_t bild = repo->DateiHinzufuegen(id, "image", "logo.png", "1_a.png", "image/png", 10);
  int64_t anh = repo->DateiHinzufuegen(id, "attachment", "preise.pdf", "1_b.pdf", "", 20);
  Filter f;
  f.PLZ = "1";
  // The reference to 999 belongs to no file of the campaign; it is there to show that copying
  // leaves such references alone.
  repo->Speichern(id, "Betreff", "![Logo](bild:" + std::to_string(bild) + ") ![x](bild:999)", f);
  auto liste = repo->Dateien(id);
  ASSERT_EQ(liste.size(), 2u);
  EXPECT_EQ(liste[0].ID, anh);  // by kind, then id
  EXPECT_EQ(repo->Datei(id, bild).Typ, "image/png");
  // An existing file id is not enough: asking through another campaign must fail as if the file
  // did not exist.
  int64_t andere = repo->Anlegen(betrieb, 0, "", "");
  EXPECT_THROW(repo->Datei(andere, bild), db::NoRows);

  // The map leads from each old file id to its new record, and the copied text must point to the
  // new ids. The stored name is taken over unchanged, so both records name the same stored file.
  auto [neu, abb] = repo->Kopieren(id, 0);
  Kampagne k = repo->Get(neu);
  EXPECT_EQ(k.Status, "draft");
  EXPECT_EQ(k.Filter.PLZ, "1");
  ASSERT_EQ(abb.size(), 2u);
  EXPECT_EQ(k.Text, "![Logo](bild:" + std::to_string(abb[bild].ID) + ") ![x](bild:999)");
  EXPECT_EQ(abb[anh].Gespeichert, "1_b.pdf");

  EXPECT_EQ(repo->DateiLoeschen(id, anh).Name, "preise.pdf");
  EXPECT_THROW(repo->DateiLoeschen(id, anh), db::NoRows);
  // Only the image is left to report, as the attachment was removed just before. The copy has
  // records of its own and keeps both.
  auto weg = repo->Loeschen(id);
  ASSERT_EQ(weg.size(), 1u);
  EXPECT_THROW(repo->Get(id), db::NoRows);
  EXPECT_EQ(repo->Dateien(id).size(), 0u);
  EXPECT_EQ(repo->Dateien(neu).size(), 2u);
}

// The value picks the engine in SetUp and also becomes part of the test name, where gtest allows
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Dialekte, NewsletterRepo, ::testing::Values("sqlite", "mariadb"),
                         [](const auto& i) { return i.param; });

class NewsletterKontoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = db::OpenSQLiteScratch(dir.file("k.db"));
    db.exec("PRAGMA synchronous = OFF");
    pruefung::Install(db);
    mail::Einrichten(kAppKey);
  }
  testutil::TempDir dir;
  db::DB db;
};

TEST_F(NewsletterKontoTest, SpeichernLadenUndVersandkonto) {
  NewsletterKonto leer = LadeNewsletterKonto(db);
  EXPECT_EQ(leer.Encryption, "tls");
  EXPECT_EQ(leer.Port, "587");
  EXPECT_FALSE(leer.PasswortGespeichert);
  VersandKonto v = NewsletterVersandKonto(db);
  EXPECT_EQ(v.Name, "Postausgang");
  EXPECT_EQ(v.Fehler,
            "Der Postausgang ist ausgeschaltet (Einstellungen → E-Mail) und kein eigenes Newsletter-Konto "
            "eingerichtet.");

  // The port stays empty on purpose: it is stored empty and comes back as 465, derived from "ssl"
  // on loading.
  NewsletterKonto k;
  k.Eigenes = true;
  k.Host = " smtp.example.test ";
  k.Encryption = "ssl";
  k.Username = "nl";
  k.FromEmail = "news@example.test";
  k.ReplyTo = "abmelden@example.test";
  SpeichereNewsletterKonto(db, "geheim", false, k);
  NewsletterKonto g = LadeNewsletterKonto(db);
  EXPECT_EQ(g.Host, "smtp.example.test");
  EXPECT_EQ(g.Port, "465");
  EXPECT_EQ(g.Password, "geheim");
  EXPECT_TRUE(g.PasswortGespeichert);
  // The password must not show up among the settings, so the lookup has to return its fallback.
  EXPECT_EQ(settings::Get(db, "newsletter_smtp_password", "nichts"), "nichts");
  v = NewsletterVersandKonto(db);
  EXPECT_EQ(v.Name, "Newsletter-Konto");
  EXPECT_EQ(v.Fehler, "");
  EXPECT_EQ(v.Konto.Password, "geheim");

  // The stored password never follows a new host or user.
  NewsletterKonto h = k;
  h.Host = "boese.example.test";
  // No new password is given, so the changed host is refused. The old host read back next proves
  // that nothing was written before the error.
  EXPECT_EQ(fehlerVon([&] { SpeichereNewsletterKonto(db, "", false, h); }), mail::kZugangGeaendert);
  EXPECT_EQ(LadeNewsletterKonto(db).Host, "smtp.example.test");
  SpeichereNewsletterKonto(db, "neu", false, h);
  EXPECT_EQ(LadeNewsletterKonto(db).Password, "neu");
  // Deleting wins over a new password.
  SpeichereNewsletterKonto(db, "noch eins", true, h);
  EXPECT_FALSE(LadeNewsletterKonto(db).PasswortGespeichert);
  v = NewsletterVersandKonto(db);
  // A user name without a stored password does not make the account unusable; only an error on
  // reading the password would.
  EXPECT_EQ(v.Fehler, "");

  // With no password stored, host and user may change freely. Saving does not validate the values;
  // the problems come up only when the account is to be used, joined by a blank, and Konto then
  // stays empty.
  h.Host = "";
  h.FromEmail = "kein";
  SpeichereNewsletterKonto(db, "", false, h);
  v = NewsletterVersandKonto(db);
  EXPECT_EQ(v.Fehler, "Kein SMTP-Server eingetragen. Keine gültige Absenderadresse eingetragen.");
  EXPECT_EQ(v.Konto.Host, "");

  // Through the outgoing account: its copy address is not used.
  h.Eigenes = false;
  SpeichereNewsletterKonto(db, "", false, h);
  mail::Config c;
  c.Enabled = true;
  c.Host = "mail.example.test";
  c.FromEmail = "info@example.test";
  c.BccCopy = "kopie@example.test";
  mail::Speichern(db, std::nullopt, false, c);
  // The faulty own values are still stored but do no harm, since the outgoing account replaces the
  // whole mail configuration.
  v = NewsletterVersandKonto(db);
  EXPECT_EQ(v.Name, "Postausgang");
  EXPECT_EQ(v.Fehler, "");
  EXPECT_EQ(v.Konto.Host, "mail.example.test");
  EXPECT_EQ(v.Konto.BccCopy, "");
}

TEST_F(NewsletterKontoTest, NachrichtAmSmtpServer) {
  testutil::TempDir sd;
  mail::test::ServerZertifikat z(sd.path());
  mail::test::SmtpServer s("starttls", z);
  // Has to be set before the first connection, so that the certificate made for this test is
  // accepted.
  setenv("KH_MAIL_CA_FILE", z.cert.c_str(), 1);
  NewsletterKonto k;
  k.Eigenes = true;
  k.Host = "localhost";
  k.Port = s.portText();
  k.Encryption = "tls";
  k.Username = mail::test::kBenutzer;
  k.Password = mail::test::kKennwort;
  k.FromEmail = "news@example.test";
  k.FromName = "Holzwurm";
  k.ReplyTo = "abmelden@example.test";
  k.InnenErlaubt = true;  // the test server listens on loopback
  Nachricht n;
  n.An = "kunde@example.test";
  // Tries to smuggle in a second header. The carriage return and the line feed each become a
  // blank, so the text stays inside the subject, as checked below.
  n.Betreff = "Neuheiten\r\nBcc: opfer@example.test";
  n.HTML = "<p>Hallo <img src=\"cid:nl1-2@kontorbuchhaus\"></p>";
  n.Text = "Hallo";
  n.Bilder = {{"nl1-2@kontorbuchhaus", "logo.png", "image/png", "\x89PNG\r\n\x1a\n"}};
  // The attachment has only a name and data, so the application/pdf in the expected structure is
  // derived from these.
  n.Anhaenge = {{"Preisliste Übersicht.pdf", "%PDF-1.7"}};
  SendeNewsletter(k, n);
  ASSERT_EQ(s.anzahl(), 1);
  // All three layers appear because the message has both an image and an attachment. The lengths
  // are of the decoded content: the image data is 8 bytes, as is "%PDF-1.7".
  EXPECT_EQ(mail::test::struktur(s.mail(1)),
            "multipart/mixed\n"
            "  multipart/related\n"
            "    multipart/alternative\n"
            "      text/plain len=5\n"
            "      text/html len=49\n"
            "    image/png name=logo.png cid=<nl1-2@kontorbuchhaus> disp=inline len=8\n"
            "  application/pdf name=Preisliste Übersicht.pdf disp=attachment len=8\n");
  // Cuts off the body, so that the searches below can match only header lines.
  std::string kopf = mail::test::lesen(s.mail(1));
  kopf = kopf.substr(0, kopf.find("\n--\n"));
  EXPECT_NE(kopf.find("List-Unsubscribe: <mailto:abmelden@example.test?subject=Abmelden>\n"), std::string::npos)
      << kopf;
  EXPECT_NE(kopf.find("Precedence: bulk\n"), std::string::npos);
  EXPECT_NE(kopf.find("Reply-To: abmelden@example.test\n"), std::string::npos);
  EXPECT_NE(kopf.find("Subject: Neuheiten  Bcc: opfer@example.test\n"), std::string::npos) << kopf;
  // The leading line break limits the search to a header of that name; the same word inside the
  // subject does not count.
  EXPECT_EQ(kopf.find("\nBcc"), std::string::npos);
  EXPECT_EQ(s.umschlag(1), "MAIL FROM news@example.test\nRCPT TO kunde@example.test\n");

  // Only one plain address is a recipient.
  for (std::string an : {"a@example.test, b@example.test", "a@example.test\r\nRCPT TO:<b@example.test>", "@", ""}) {
    n.An = an;
    EXPECT_EQ(fehlerVon([&] { SendeNewsletter(k, n); }), kUngueltigeAdresse) << an;
  }
  EXPECT_EQ(s.anzahl(), 1);
  // The variable holds for the whole process and would otherwise reach later tests, after the
  // certificate's directory is gone.
  unsetenv("KH_MAIL_CA_FILE");
}

}  // namespace
}  // namespace kh::newsletter
