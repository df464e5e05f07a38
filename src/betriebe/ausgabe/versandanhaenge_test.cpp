/*
 * Runs the repository of attachment rules against a database and an upload directory, once on
 * SQLite and once on MariaDB. One scenario stores a set of rules and checks which of them come
 * back, and in which order, for a document, a customer and a day. The other walks a single rule
 * through refused saves, cleaned values, a replaced file, the log and deletion. Both compare exact
 * lists or counts, so each run starts with its own database and directory.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "betriebe/belege/beleg.h"
#include "betriebe/stamm/betriebe_testbasis.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/ausgabe/versandanhaenge.h"
#include "common/error.h"
#include "common/strings.h"

namespace kh::betriebe {
namespace {

// The leading %PDF marker matters: the text "kein pdf" under the same file name is refused below.
const std::string kPDF = "%PDF-1.4\n1 0 obj<<>>endobj\n%%EOF\n";

size_t dateienUnter(const std::filesystem::path& dir) {
  size_t n = 0;
  // The iterator throws on a missing directory, and the upload directory need not exist while
  // nothing has been stored.
  if (!std::filesystem::exists(dir)) return 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

// Business 0 means a rule for all of them: "Flyer" is saved with 0 and comes back for both a and
// b.
VersandAnhangEingabe eingabe(const std::string& name, std::vector<std::string> arten, int64_t betrieb = 0) {
  VersandAnhangEingabe in;
  in.Name = name;
  in.Belegarten = std::move(arten);
  in.BetriebID = betrieb;
  in.Aktiv = true;
  return in;
}

// Id 0 creates a rule; an existing id changes that rule, as the replacement of the file below
// does.
int64_t regel(const VersandAnhangRepository& r, const VersandAnhangEingabe& in, const std::string& datei = "flyer.pdf") {
  std::istringstream s(kPDF);
  return r.Speichern(0, datei, &s, 1, in);
}

// Keeps the order of the list, so comparing names also checks the sorting.
std::vector<std::string> namen(const std::vector<VersandAnhangRegel>& l) {
  std::vector<std::string> n;
  for (const auto& r : l) n.push_back(r.Name);
  return n;
}

// Which rules go along, for documents and customers of every kind.
void passend(const db::DB& db, const std::filesystem::path& uploads) {
  VersandAnhangRepository r{db, uploads.string()};
  const int64_t a = testbasis::neuerBetrieb(db, "A");
  const int64_t b = testbasis::neuerBetrieb(db, "B");
  const int64_t gruppe = db.exec("INSERT INTO `customer_groups` (`name`) VALUES ('Stammkunden')").lastInsertId;
  // A fixed day instead of the clock: the rules below end on the 9th, end on the 10th or begin on
  // the 11th, one on each side of both limits.
  const std::string heute = "2026-03-10";

  auto mit = [&](const std::string& name, std::vector<std::string> arten, int64_t betrieb, auto anpassen) {
    auto in = eingabe(name, std::move(arten), betrieb);
    anpassen(in);
    return regel(r, in);
  };
  auto ohne = [](VersandAnhangEingabe&) {};
  // Sortierung goes before the name: rules without one come first in order of name, then A-Aktion
  // with 5, then Flyer with 10.
  mit("Flyer", {"invoice"}, 0, [](auto& in) { in.Sortierung = 10; });
  mit("A-Aktion", {"invoice", "offer"}, a, [](auto& in) { in.Sortierung = 5; });
  mit("B-Aktion", {"invoice"}, b, ohne);
  mit("Vorbei", {"invoice"}, 0, [](auto& in) { in.GueltigBis = "09.03.2026"; });
  mit("Endet heute", {"invoice"}, 0, [](auto& in) { in.GueltigBis = "2026-03-10"; });
  mit("Geplant", {"invoice"}, 0, [](auto& in) { in.GueltigAb = "2026-03-11"; });
  mit("Firmen", {"invoice"}, 0, [](auto& in) { in.Kundenart = "company"; });
  mit("Privat", {"invoice"}, 0, [](auto& in) { in.Kundenart = "person"; });
  mit("Gruppe", {"invoice"}, 0, [&](auto& in) { in.KundengruppeID = gruppe; });
  mit("Englisch", {"invoice"}, 0, [](auto& in) { in.Sprache = "EN"; });
  const int64_t einmal = mit("Einmal", {"invoice"}, 0, [](auto& in) { in.EinmalJeKunde = true; });
  mit("Aus", {"invoice"}, 0, [](auto& in) { in.Aktiv = false; });
  mit("Lieferschein", {"delivery_note", "credit_note"}, 0, ohne);

  Customer firma;
  firma.ID = 11;
  firma.Type = "company";
  firma.CustomerGroupID = gruppe;
  // Has to match the rule saved with "EN": neither case nor surrounding blanks count.
  firma.Language = " en ";
  Customer privat;
  privat.ID = 12;
  privat.Type = "person";
  Customer ungeladen;  // a customer that could not be loaded: no id

  // the once-per-customer rule has gone to the company already
  Document d;
  // The cases below use document 2, so "Einmal" is held back from the company because of the
  // customer, not because of the document.
  d.ID = 1;
  d.BetriebID = a;
  d.DocumentType = "invoice";
  r.Protokollieren({r.Regel(einmal)}, d, firma.ID, "a@example.org");

  struct Fall {
    std::string art;
    int64_t betrieb;
    const Customer* kunde;
    std::vector<std::string> erwartet;
  };
  using V = std::vector<std::string>;
  // Without a customer, or with one lacking an id, each rule that asks something of the customer
  // drops out, "Einmal" included. In the first case the company misses only "Privat" and the
  // already sent "Einmal" among the customer rules. No rule names self_billing, so its list is
  // empty.
  const std::vector<Fall> faelle{
      {"invoice", a, &firma, V{"Endet heute", "Englisch", "Firmen", "Gruppe", "A-Aktion", "Flyer"}},
      {"invoice", a, &privat, V{"Einmal", "Endet heute", "Privat", "A-Aktion", "Flyer"}},
      {"invoice", a, nullptr, V{"Endet heute", "A-Aktion", "Flyer"}},
      {"invoice", a, &ungeladen, V{"Endet heute", "A-Aktion", "Flyer"}},
      {"offer", a, &firma, V{"A-Aktion"}},
      {"invoice", b, nullptr, V{"B-Aktion", "Endet heute", "Flyer"}},
      {"self_billing", a, &firma, V{}},
      {"credit_note", a, nullptr, V{"Lieferschein"}},
  };
  for (size_t i = 0; i < faelle.size(); ++i) {
    Document doc;
    doc.ID = 2;
    doc.DocumentType = faelle[i].art;
    doc.BetriebID = faelle[i].betrieb;
    EXPECT_EQ(namen(r.Passend(doc, faelle[i].kunde, heute)), faelle[i].erwartet) << "Fall " << i;
  }
}

// Saving checks everything first: a refused save stores neither row nor file.
void speichernUndPflegen(const db::DB& db, const std::filesystem::path& uploads) {
  VersandAnhangRepository r{db, uploads.string()};
  struct Fall {
    std::string meldung;
    std::string datei, inhalt;
    bool mitDatei;
    // A plain function pointer is enough, as the lambdas below capture nothing.
    void (*anpassen)(VersandAnhangEingabe&);
  };
  // One byte above the limit. It is sent as a.txt, so that its size is at fault and not a missing
  // PDF marker.
  const std::string zuGross(size_t(kVersandAnhangMaxBytes + 1), 'x');
  // Each case spoils one thing in an otherwise valid save, so the message tells which check
  // refused it. Document types that are not accepted are dropped: "self_billing" and a blank leave
  // none, which gives the message for an empty choice.
  const std::vector<Fall> faelle{
      {"bitte einen Namen angeben", "a.pdf", kPDF, true, [](auto& in) { in.Name = "  "; }},
      {"bitte mindestens eine Belegart wählen", "a.pdf", kPDF, true,
       [](auto& in) { in.Belegarten = {"self_billing", " "}; }},
      {"ungültiges Datum (TT.MM.JJJJ oder JJJJ-MM-TT)", "a.pdf", kPDF, true, [](auto& in) { in.GueltigAb = "31.02.2026"; }},
      {"das Ende der Kampagne liegt vor ihrem Beginn", "a.pdf", kPDF, true,
       [](auto& in) {
         in.GueltigAb = "2026-03-10";
         in.GueltigBis = "09.03.2026";
       }},
      {"ungültige Kundenart", "a.pdf", kPDF, true, [](auto& in) { in.Kundenart = "verein"; }},
      {"bitte eine Datei hochladen", "", "", false, [](auto&) {}},
      {"die Datei ist leer", "a.pdf", "", true, [](auto&) {}},
      {"die Datei ist größer als 5 MB", "a.txt", zuGross, true, [](auto&) {}},
      {"der Inhalt der Datei passt nicht zur Dateiendung", "a.pdf", "kein pdf", true, [](auto&) {}},
      {"dieser Dateityp ist als Anhang nicht zugelassen (erlaubt: PDF, Bilder, CSV, TXT, XML, Excel, Word, "
       "OpenDocument, ZIP)",
       "a.exe", "MZ", true, [](auto&) {}},
  };
  for (const auto& f : faelle) {
    auto in = eingabe("Flyer", {"invoice"});
    f.anpassen(in);
    std::istringstream s(f.inhalt);
    try {
      // A null stream means no file was sent, an empty stream that the file has no content; the
      // two have different messages.
      r.Speichern(0, f.datei, f.mitDatei ? &s : nullptr, 1, in);
      // Records the failure and goes on, so the counts below are still checked for this case.
      ADD_FAILURE() << "kein Fehler: " << f.meldung;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), f.meldung);
    }
    EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `mail_auto_attachments`").get<int64_t>(0), 0) << f.meldung;
    EXPECT_EQ(dateienUnter(uploads), 0u) << f.meldung;
  }
  EXPECT_THROW(r.Speichern(999, "", nullptr, 1, eingabe("X", {"invoice"})), Error);

  // Stored with cleaned values; the name is cut to 120 characters.
  auto in = eingabe(std::string(130, 'N'), {" invoice", "offer", "invoice", "nonsense"});
  in.GueltigAb = "01.03.2026";
  in.Sprache = "DE";
  // CR LF becomes one LF, and the blanks at both ends go together with the last CR.
  in.Mailtext = "  Hallo\r\nWelt\r  ";
  const int64_t id = regel(r, in, "../Früh jahr.pdf");
  auto g = r.Regel(id);
  EXPECT_EQ(g.Name, std::string(120, 'N'));
  // " invoice" is trimmed, its repetition dropped and "nonsense" left out.
  EXPECT_EQ(g.Belegarten, (std::vector<std::string>{"invoice", "offer"}));
  EXPECT_EQ(g.GueltigAb, "2026-03-01");
  EXPECT_EQ(g.Sprache, "de");
  EXPECT_EQ(g.Mailtext, "Hallo\nWelt");
  EXPECT_EQ(g.MimeType, "application/pdf");
  EXPECT_EQ(r.Daten(g), kPDF);
  EXPECT_EQ(g.SHA256, sha256Hex(kPDF));
  EXPECT_EQ(g.ZeitraumText(), "ab 01.03.2026");
  EXPECT_EQ(g.BelegartenText(), "Angebot, Rechnung");
  EXPECT_TRUE(g.Laeuft("2026-03-01"));
  EXPECT_FALSE(g.Laeuft("2026-02-28"));
  // Taken now, because g is read again after the replacement and then leads to the new file.
  const auto altPfad = r.Pfad(g);

  // A new file replaces the old one, which is removed.
  std::istringstream neu("Datum;Betrag\n");
  r.Speichern(id, "liste.csv", &neu, 1, in);
  g = r.Regel(id);
  EXPECT_EQ(g.FileName, "liste.csv");
  EXPECT_FALSE(std::filesystem::exists(altPfad));
  EXPECT_EQ(dateienUnter(uploads), 1u);

  r.AktivSetzen(id, false);
  EXPECT_FALSE(r.Regel(id).Aktiv);
  EXPECT_THROW(r.AktivSetzen(999, true), Error);

  // The log keeps its rows when the rule goes.
  const int64_t betrieb = testbasis::neuerBetrieb(db, "A");
  const int64_t kunde = testbasis::neuerKunde(db, "K1", "Müller KG");
  Document d;
  d.ID = testbasis::neuerBeleg(db, betrieb, "invoice", "RE-1");
  d.DocumentType = "invoice";
  r.Protokollieren({g}, d, kunde, "m@example.org");
  auto p = r.Protokoll(id, 500);
  // Ends the scenario on a wrong size, since p[0] is read next.
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].DocumentNumber, "RE-1");
  EXPECT_EQ(p[0].Kunde, "Müller KG");
  EXPECT_EQ(p[0].Pfad, "/betriebe/invoices/" + std::to_string(d.ID));
  EXPECT_EQ(r.Liste(betrieb).at(0).Versendet, 1);
  r.Loeschen(id);
  EXPECT_THROW(r.Regel(id), Error);
  EXPECT_THROW(r.Loeschen(id), Error);
  EXPECT_EQ(dateienUnter(uploads), 0u);
  // The entry outlives its rule with an empty reference.
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `mail_auto_attachment_log` WHERE `rule_id` IS NULL").get<int64_t>(0), 1);
}

TEST(VersandAnhaenge, SQLite) {
  for (auto* szenario : {&passend, &speichernUndPflegen}) {
    // Built anew in each round: the first scenario leaves 13 rules behind, and the second expects
    // to count 0.
    testbasis::Frisch f;
    szenario(f.db, f.dir.path() / "uploads");
  }
}

TEST(VersandAnhaenge, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  for (auto* szenario : {&passend, &speichernUndPflegen}) {
    testbasis::MariaFrisch m(srv);
    // The upload directory is separate here, as only the database is taken from m.
    testutil::TempDir dir;
    szenario(m.db, dir.path() / "uploads");
  }
}

}  // namespace
}  // namespace kh::betriebe
