// The premise pages through the router: a home office booked from its tab
// (rent with input VAT and private part, building depreciation, flat rates
// under the yearly maximum), the form's number rules, documents kept by
// content under unique names, and records of other businesses refused.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "betriebe/stamm/zugriff.h"
#include "betriebe/vertraege/fahrzeuge.h"
#include "finance/ledger_testbasis.h"
#include "schema/spalten.h"
#include "testutil/datenbank.h"
#include "web/belege/beleg_testbasis.h"
#include "web/betriebe/seiten_testbasis.h"

namespace kh::web {
namespace {

using namespace betriebetest;
using testbasis::einFlash;
using testbasis::formular;

struct RaumStand : Stand {
  int64_t a = 0, b = 0, bank = 0;
  explicit RaumStand(const testutil::MariaDBServer* mariadb = nullptr) : Stand(mariadb) {
    finance::testbasis::prepare(db);
    a = db.queryRow("SELECT `id` FROM `betriebe` WHERE `slug` = 'a'").get<int64_t>(0);
    b = db.queryRow("SELECT `id` FROM `betriebe` WHERE `slug` = 'b'").get<int64_t>(0);
    bank = konto("1200");
    // Gives business a an input tax account for 19 %, which the rent test needs for its separate
    // line of input VAT. Business b gets none here.
    db.exec("INSERT INTO `betrieb_vat_accounts` (`betrieb_id`, `vat_rate`, `input_account_id`) VALUES (?, 19, ?)",
            {a, konto("1576")});
    // Makes a the current business of the admin's session; a new premise posted without a business
    // is stored there, which FormularZahlenregeln checks.
    admin.postForm("/betriebe/switch", "betrieb_id=" + std::to_string(a));
  }
  // Account ids differ between databases, so tests name accounts by number.
  int64_t konto(const std::string& nr) {
    return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
  }
  // A home office of 20 of 80 m², the centre of the activity.
  int64_t homeOffice(int64_t betrieb, const std::string& name = "Arbeitszimmer",
                     std::vector<std::pair<std::string, std::string>> extra = {}) {
    // Writes through the repository and so skips the form's own rules. With 20 of 80 m² the
    // business share is 0.25, and the amounts expected in the rent test rest on it.
    betriebe::PremiseInput in;
    in.Name = name;
    in.PremiseType = "home_office_owned";
    in.DeductionMethod = "area_share";
    in.TotalSqm = 80;
    in.BusinessSqm = 20;
    in.ActivityCenter = true;
    for (const auto& [k, v] : extra) {
      // The only key read is "day": it switches the premise to the daily flat rate with that many
      // days. Other keys are ignored without notice.
      if (k == "day") {
        in.DeductionMethod = "day_flat_rate";
        in.DayFlatRateDays = std::stoi(v);
      }
    }
    return betriebe::PremiseRepository(db).Create(betrieb, in);
  }
  // Takes the browser as an argument so that a test can act as a user other than the admin.
  Antwort post(Browser& br, const std::string& pfad, std::vector<std::pair<std::string, std::string>> felder) {
    return br.postForm(pfad, formular(felder));
  }
  Antwort post(const std::string& pfad, std::vector<std::pair<std::string, std::string>> felder) {
    return post(admin, pfad, std::move(felder));
  }
  // Spelled out here instead of using the handler's own function, so a change of the redirect
  // target makes the tests fail.
  std::string tab(int64_t betrieb) { return "/betriebe/" + std::to_string(betrieb) + "/edit?tab=tab-raeume"; }
  // The highest id is the position saved last; 0 if there is none.
  int64_t letzteKosten() { return testutil::zahl(db, "SELECT COALESCE(MAX(`id`), 0) FROM `betrieb_premise_costs`"); }
};

class Raumseiten : public AufBeidenDatenbanken<RaumStand> {};

// A cost's label one character over its column stores nothing; one at the
// limit is kept whole; the page carries the limit.
TEST_P(Raumseiten, BezeichnungInDerLaengeIhrerSpalte) {
  RaumStand& s = stand();
  const int64_t raum = s.homeOffice(s.a);
  // The limit is read from the schema, so the test keeps its meaning if the column grows or
  // shrinks.
  const int64_t n = schema::Spaltenlaenge("betrieb_premise_costs", "label");
  ASSERT_GT(n, 0);
  EXPECT_TRUE(enthaelt(s.admin.get(s.tab(s.a)).body,
                       "name=\"label\" maxlength=\"" + std::to_string(n) + "\""));
  // The overlong label goes first: if it were stored after all, the count at the end would be 2
  // and not 1.
  for (const int64_t laenge : {n + 1, n}) {
    auto r = s.post("/betriebe/premise-costs/save", {{"premise_id", std::to_string(raum)},
                                                      {"id", "0"},
                                                      {"cost_type", "rent"},
                                                      {"label", std::string(size_t(laenge), 'm')},
                                                      {"amount_net", "100"},
                                                      {"vat_rate_key", "standard"}});
    ASSERT_EQ(r.status, 303) << r.body;
    EXPECT_EQ(einFlash(s.admin), laenge > n ? "error: Bezeichnung: höchstens " + std::to_string(n) + " Zeichen"
                                            : "success: Position angelegt.");
  }
  EXPECT_EQ(testutil::zeilen(s.db, "betrieb_premise_costs"), 1);
  // Compares the whole text, so a label that was cut while saving would not pass.
  EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(*) FROM `betrieb_premise_costs` WHERE `label` = ?",
                           {std::string(size_t(n), 'm')}),
            1);
}

TEST_P(Raumseiten, MieteBuchenMitAnteilVorsteuerUndPrivatteil) {
  RaumStand& s = stand();
  const int64_t raum = s.homeOffice(s.a);
  // The label carries an umlaut and the amount uses German notation, so both have to get through
  // the form correctly.
  auto r = s.post("/betriebe/premise-costs/save", {{"premise_id", std::to_string(raum)},
                                                    {"id", "0"},
                                                    {"cost_type", "rent"},
                                                    {"label", "Miete März"},
                                                    {"amount_net", "1.000,00"},
                                                    {"vat_rate_key", "standard"},
                                                    {"due_date", "2026-03-01"}});
  ASSERT_EQ(r.status, 303) << r.body;
  EXPECT_EQ(r.location(), s.tab(s.a) + "&open_premise=" + std::to_string(raum));
  EXPECT_EQ(einFlash(s.admin), "success: Position angelegt.");
  const int64_t pos = s.letzteKosten();
  // The form sent only the key "standard"; the 19 stored here was resolved by the server from the
  // business's rates.
  EXPECT_DOUBLE_EQ(testutil::zahl(s.db, "SELECT `vat_rate` FROM `betrieb_premise_costs` WHERE `id` = " +
                                            std::to_string(pos)),
                   19);

  // Without a payment account nothing is booked.
  r = s.post("/betriebe/premise-costs/book", {{"cost_id", std::to_string(pos)}, {"payment_account_id", "0"}});
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(einFlash(s.admin), "error: Bitte ein Zahlungskonto auswählen.");
  EXPECT_EQ(testutil::zeilen(s.db, "bookings"), 0);

  // No booking date is sent, so the handler has to fall back to the position's due date, which is
  // checked further down.
  r = s.post("/betriebe/premise-costs/book", {{"cost_id", std::to_string(pos)},
                                               {"payment_account_id", std::to_string(s.bank)}});
  EXPECT_EQ(r.location(), s.tab(s.a));
  EXPECT_EQ(einFlash(s.admin),
            "success: Raumkosten gebucht: netto 250,00 €, Vorsteuer 47,50 € (betrieblicher Anteil 25,0 %).");
  // 1,000 net at a share of 0.25 gives 250 and input VAT of 47.50. The full rent with VAT is
  // 1,190, so 1,190 - 297.50 = 892.50 remains as the private part. The query sorts by amount,
  // which fixes the order of the expected list.
  std::vector<double> betraege;
  for (const auto& row : s.db.query("SELECT `amount` FROM `bookings` WHERE `reference` = ? ORDER BY `amount`",
                                    {"RAUM-" + std::to_string(pos)}))
    betraege.push_back(row.get<double>(0));
  EXPECT_EQ(betraege, (std::vector<double>{47.5, 250, 892.5}));
  EXPECT_EQ(s.db.queryRow("SELECT `booking_date` FROM `bookings` WHERE `reference` = ? LIMIT 1",
                          {"RAUM-" + std::to_string(pos)})
                .get<std::string>(0)
                .substr(0, 10),
            "2026-03-01");

  // Booked once: the second attempt is refused, and a booked position
  // cannot be changed or deleted.
  s.post("/betriebe/premise-costs/book", {{"id", std::to_string(pos)}, {"payment_account_id", std::to_string(s.bank)}});
  EXPECT_EQ(einFlash(s.admin), "error: Diese Position ist bereits gebucht.");
  // Still the three rows of the first booking; the refused attempt added none.
  EXPECT_EQ(testutil::zeilen(s.db, "bookings"), 3);
  s.post("/betriebe/premise-costs/delete", {{"id", std::to_string(pos)}});
  EXPECT_EQ(einFlash(s.admin),
            "error: Bereits gebuchte Positionen können nicht gelöscht werden – bitte die Buchung stornieren.");
}

TEST_P(Raumseiten, LiteraleWegeSchlagenDieBetriebsloeschung) {
  RaumStand& s = stand();
  const int64_t raum = s.homeOffice(s.a);
  // Sends only the premise and an amount: the remaining fields may be missing and the position is
  // still created.
  s.post("/betriebe/premise-costs/save", {{"premise_id", std::to_string(raum)}, {"amount_net", "100"}});
  const int64_t pos = s.letzteKosten();
  auto r = s.post("/betriebe/premise-costs/delete", {{"id", std::to_string(pos)}});
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), s.tab(s.a));
  EXPECT_EQ(testutil::zeilen(s.db, "betrieb_premise_costs"), 0);
  // An id that does not exist must reach the document handler and give its 404.
  r = s.post("/betriebe/premise-documents/delete", {{"id", "999"}});
  EXPECT_EQ(r.status, 404);
  // Both businesses are still there, so neither of the two delete paths was taken for the deletion
  // of a business.
  EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(*) FROM `betriebe`"), 2);
}

TEST_P(Raumseiten, BetragNullUndFremderRaumSpeichernNichts) {
  RaumStand& s = stand();
  const int64_t raum = s.homeOffice(s.a), fremd = s.homeOffice(s.b, "Fremd");
  // The post is well formed apart from the amount, so the message shows that 0 itself is refused.
  s.post("/betriebe/premise-costs/save", {{"premise_id", std::to_string(raum)}, {"amount_net", "0"}});
  EXPECT_EQ(einFlash(s.admin), "error: Bitte einen Betrag größer 0 angeben.");

  // A user of business a: the premise, position, document and business of
  // b are refused, and nothing changes.
  const int64_t eigen = s.benutzer("eigen", R"({"*":true})");
  betriebe::SetUserBetriebIDs(s.db, eigen, {s.a});
  // A second browser with its own session; the admin stays signed in and creates the records of b.
  Browser e(s);
  ASSERT_EQ(e.anmelden("eigen").status, 303);
  // The admin may work in b, so this save succeeds and supplies the foreign position for the cases
  // below.
  s.post("/betriebe/premise-costs/save", {{"premise_id", std::to_string(fremd)}, {"amount_net", "10"}});
  const int64_t fremdePos = s.letzteKosten();
  // Inserted directly, with an empty file path, since the access checks need only the row.
  const int64_t fremdesDok =
      s.db.exec("INSERT INTO `betrieb_premise_documents` (`betrieb_id`, `premise_id`, `doc_type`, `title`, "
                "`file_path`, `file_name`, `file_size`) VALUES (?, ?, 'other', 'Vertrag', '', 'v.pdf', 1)",
                {s.b, fremd})
          .lastInsertId;
  // Counted after the preparation, so only rows added or removed by the refused posts would show.
  const int64_t kostenVorher = testutil::zeilen(s.db, "betrieb_premise_costs");
  struct Fall {
    std::string pfad;
    std::vector<std::pair<std::string, std::string>> felder;
    int status;
  };
  // Besides plain access to records of b, two cases start from the user's own premise: linking a
  // document of b to a cost, and moving the premise into b. The unknown ids at the end must give
  // 404, which tells a missing record from a forbidden one.
  const std::vector<Fall> faelle = {
      {"/betriebe/premise-costs/save", {{"premise_id", std::to_string(fremd)}, {"amount_net", "5"}}, 403},
      {"/betriebe/premise-costs/save",
       {{"premise_id", std::to_string(raum)}, {"amount_net", "5"}, {"document_id", std::to_string(fremdesDok)}},
       403},
      {"/betriebe/premise-costs/book", {{"cost_id", std::to_string(fremdePos)}, {"payment_account_id", "1"}}, 403},
      {"/betriebe/premise-costs/delete", {{"id", std::to_string(fremdePos)}}, 403},
      {"/betriebe/premises/book-due", {{"id", std::to_string(fremd)}, {"payment_account_id", "1"}}, 403},
      {"/betriebe/premises/book-flat-rate", {{"id", std::to_string(fremd)}, {"year", "2025"}}, 403},
      {"/betriebe/premise-documents/delete", {{"id", std::to_string(fremdesDok)}}, 403},
      {"/betriebe/premises/" + std::to_string(fremd) + "/delete", {}, 403},
      {"/betriebe/premises/" + std::to_string(raum) + "/edit", {{"name", "X"}, {"betrieb_id", std::to_string(s.b)}},
       403},
      {"/betriebe/premises/99999/edit", {{"name", "X"}}, 404},
      {"/betriebe/premises/99999/delete", {}, 404},
  };
  for (const auto& f : faelle) {
    auto r = s.post(e, f.pfad, f.felder);
    EXPECT_EQ(r.status, f.status) << f.pfad << " " << r.body;
  }
  EXPECT_EQ(testutil::zeilen(s.db, "betrieb_premise_costs"), kostenVorher);
  // One document, two premises and no booking: exactly what the preparation created.
  EXPECT_EQ(testutil::zeilen(s.db, "betrieb_premise_documents"), 1);
  EXPECT_EQ(testutil::zeilen(s.db, "betrieb_premises"), 2);
  EXPECT_EQ(testutil::zeilen(s.db, "bookings"), 0);
  // The row has no file, which would be a 404 for its owner; the 403 shows that access is tested
  // first.
  EXPECT_EQ(e.get("/betriebe/premise-documents/" + std::to_string(fremdesDok) + "/download").status, 403);
}

TEST_P(Raumseiten, FormularZahlenregeln) {
  RaumStand& s = stand();
  struct Fall {
    std::string monate, tagessatz;
    int64_t wantMonate;
    double wantSatz;
  };
  // An empty field takes the default, a typed 0 stays 0: empty months become 12 and an empty daily
  // amount 6, while "0" is stored as 0 in either field. "7,5" checks the decimal comma.
  for (const Fall& f : std::vector<Fall>{{"", "", 12, 6}, {"12", "0", 12, 0}, {"0", "7,5", 0, 7.5}}) {
    auto r = s.post("/betriebe/premises/new", {{"name", "Raum " + f.monate},
                                               {"premise_type", "office"},
                                               {"ownership", "rented"},
                                               {"deduction_method", "full"},
                                               {"flat_rate_months", f.monate},
                                               {"day_flat_rate_amount", f.tagessatz},
                                               {"is_active", "1"}});
    ASSERT_EQ(r.status, 303) << r.body;
    EXPECT_EQ(r.location(), s.tab(s.a));
    // The premise is found by the name built from the months text, so the rows of this table need
    // different months.
    auto row = s.db.queryRow("SELECT `flat_rate_months`, `day_flat_rate_amount`, `betrieb_id` FROM "
                             "`betrieb_premises` WHERE `name` = ?",
                             {"Raum " + f.monate});
    EXPECT_EQ(row.get<int64_t>(0), f.wantMonate) << f.monate;
    EXPECT_DOUBLE_EQ(row.get<double>(1), f.wantSatz) << f.tagessatz;
    // No business was posted, so it comes from the admin's current one.
    EXPECT_EQ(row.get<int64_t>(2), s.a);
  }
  // Months past a year, negative ones or a word are refused with the form
  // again, the field marked, nothing stored.
  const int64_t vorher = testutil::zeilen(s.db, "betrieb_premises");
  for (const std::string monate : {"15", "-3", "abc"}) {
    auto r = s.post("/betriebe/premises/new", {{"name", "Raum " + monate}, {"flat_rate_months", monate}});
    // 200 means that the form was drawn again; an accepted premise would answer with the redirect
    // 303.
    EXPECT_EQ(r.status, 200) << monate;
    EXPECT_TRUE(enthaelt(r.body, "„Monate“: «" + monate + "»")) << monate;
    EXPECT_TRUE(enthaelt(r.body, "aria-invalid")) << monate;
  }
  EXPECT_EQ(testutil::zeilen(s.db, "betrieb_premises"), vorher);
  // A refusal of the repository shows the form again with the values.
  auto r = s.post("/betriebe/premises/new", {{"name", ""}, {"address", "Hinterhof 3"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(enthaelt(r.body, "bitte eine Bezeichnung für den Geschäftsraum angeben"));
  EXPECT_TRUE(enthaelt(r.body, "Hinterhof 3"));
}

TEST_P(Raumseiten, GebaeudeAfaUndPauschalenUnterDemHoechstbetrag) {
  RaumStand& s = stand();
  // Bought on 15 July 2025: half a year of 2 % on 300,000, a quarter of it
  // for the business.
  betriebe::PremiseInput in;
  in.Name = "Eigentum";
  in.PremiseType = "office";
  in.Ownership = "owned";
  in.DeductionMethod = "area_share";
  in.TotalSqm = 80;
  in.BusinessSqm = 20;
  in.AcquisitionDate = "2025-07-15";
  in.BuildingCost = 300000;
  in.AfaRatePct = 2;
  const int64_t eigentum = betriebe::PremiseRepository(s.db).Create(s.a, in);
  // 2 % of 300,000 is 6,000 a year; July to December are 6 of 12 months, which gives 3,000, and a
  // quarter of that is 750. No payment account is sent, as depreciation works without one.
  s.post("/betriebe/premises/book-afa", {{"id", std::to_string(eigentum)}, {"year", "2025"}});
  EXPECT_EQ(einFlash(s.admin), "success: Gebäude-AfA 2025 gebucht: 750,00 € – als eigene Kostenposition erfasst "
                               "(getrennte Aufzeichnung nach § 4 Abs. 7 EStG).");
  // The same premise and year again: depreciation is recorded once a year for each premise, so
  // this is refused.
  s.post("/betriebe/premises/book-afa", {{"id", std::to_string(eigentum)}, {"year", "2025"}});
  EXPECT_EQ(einFlash(s.admin), "error: Für 2025 ist die Gebäude-AfA dieses Objekts bereits erfasst.");

  // At 6 € a day, 210 days make 1,260, exactly the yearly maximum, while the 30 days of the second
  // room would add 180.
  const int64_t eins = s.homeOffice(s.a, "Zimmer 1", {{"day", "210"}});
  const int64_t zwei = s.homeOffice(s.a, "Zimmer 2", {{"day", "30"}});
  // A year that is none is refused by its field, nothing is booked.
  for (const auto& [pfad, jahr, meldung] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"/betriebe/premises/book-flat-rate", "2,125", "error: „Jahr“: Bitte eine ganze Zahl eingeben."},
           {"/betriebe/premises/book-flat-rate", "2022", "error: „Jahr“: Der Wert muss zwischen 2023 und 2100 liegen."},
           {"/betriebe/premises/book-afa", "2,125", "error: „Jahr“: Bitte eine ganze Zahl eingeben."}}) {
    SCOPED_TRACE(pfad + " " + jahr);
    const auto vorher = testutil::zahl(s.db, "SELECT COUNT(*) FROM `bookings`");
    // Picks the premise that suits the action by the end of the path, so that the year is the only
    // thing wrong in each post.
    s.post(pfad, {{"id", std::to_string(pfad.ends_with("afa") ? eigentum : eins)}, {"year", jahr}});
    EXPECT_EQ(einFlash(s.admin), meldung);
    EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(*) FROM `bookings`"), vorher);
  }
  auto r = s.post("/betriebe/premises/book-flat-rate", {{"id", std::to_string(eins)}, {"year", "2025"}});
  EXPECT_EQ(r.location(), s.tab(s.a) + "&open_premise=" + std::to_string(eins));
  // The amount equals the maximum without passing it, so the message must not carry the note about
  // a reduced amount.
  EXPECT_EQ(einFlash(s.admin), "success: Pauschale 2025 gebucht: 1.260,00 €.");
  // The first room has used up the maximum for 2025. Nothing is left to book, so this is an error
  // and not a reduced booking.
  s.post("/betriebe/premises/book-flat-rate", {{"id", std::to_string(zwei)}, {"year", "2025"}});
  const std::string f = einFlash(s.admin);
  EXPECT_TRUE(enthaelt(f, "error: Der Höchstbetrag von 1.260,00 € für 2025")) << f;
  // Only the successful booking is logged. The refused one and the bad years ended before the
  // audit entry is written.
  EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'book_flat_rate'"), 1);
}

// A minimal PDF head and an HTML page that calls itself a PDF.
const std::string kRaumPdf = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";

TEST_P(Raumseiten, DokumenteNachInhaltEindeutigUndAlsAnhang) {
  RaumStand& s = stand();
  const int64_t raum = s.homeOffice(s.a);
  const std::string id = std::to_string(raum);
  // Builds a multipart post; the third value of a part is its file name, and an empty one marks an
  // ordinary field.
  auto hoch = [&](const std::string& name, const std::string& inhalt) {
    return s.senden("/betriebe/premise-documents/upload",
                    {{"premise_id", id, ""}, {"doc_type", "rental_contract", ""}, {"document", inhalt, name}});
  };
  // The name claims a PDF but the content is HTML, so only the check of the content can stop it.
  auto r = hoch("Mietvertrag.pdf", "<html><script>alert(1)</script></html>");
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), s.tab(s.a));
  EXPECT_TRUE(enthaelt(einFlash(s.admin), "error: Dieser Dateiinhalt (HTML, Skript oder SVG)"));
  // The reverse case: harmless content under a blocked ending. The capitals show that the ending
  // is compared in lower case.
  hoch("Vertrag.EXE", kRaumPdf);
  EXPECT_EQ(einFlash(s.admin),
            "error: Dieser Dateityp (.exe) darf aus Sicherheitsgründen nicht hochgeladen werden.");
  // Sends no document part at all.
  s.senden("/betriebe/premise-documents/upload", {{"premise_id", id, ""}});
  EXPECT_EQ(einFlash(s.admin), "error: Bitte eine Datei auswählen.");
  const int64_t titel = schema::Spaltenlaenge("betrieb_premise_documents", "title");
  ASSERT_GT(titel, 0);
  s.senden("/betriebe/premise-documents/upload", {{"premise_id", id, ""},
                                                   {"title", std::string(size_t(titel + 1), 't'), ""},
                                                   {"document", kRaumPdf, "Lang.pdf"}});
  EXPECT_EQ(einFlash(s.admin), "error: Titel: höchstens " + std::to_string(titel) + " Zeichen");
  // Checked after all four refusals, so none of them left a file or a row behind.
  EXPECT_EQ(s.dateien(), 0u);
  EXPECT_EQ(testutil::zeilen(s.db, "betrieb_premise_documents"), 0);

  // Two uploads of one name in the same second keep both files.
  hoch("Miet vertrag (2).pdf", kRaumPdf);
  EXPECT_EQ(einFlash(s.admin), "success: Dokument hinterlegt.");
  // The second file has other content, so it can be recognised later in the download and by its
  // size.
  hoch("Miet vertrag (2).pdf", kRaumPdf + "zweite");
  EXPECT_EQ(einFlash(s.admin), "success: Dokument hinterlegt.");
  auto rows = s.db.query("SELECT `id`, `file_path`, `file_name`, `title`, `file_size` FROM "
                         "`betrieb_premise_documents` ORDER BY `id`");
  ASSERT_EQ(rows.size(), 2u);
  const std::string p1 = rows[0].get<std::string>(1), p2 = rows[1].get<std::string>(1);
  EXPECT_NE(p1, p2);
  EXPECT_TRUE(p1.starts_with("uploads/betriebe/premises/")) << p1;
  // The name on disk has blanks and brackets replaced by underscores; the row keeps the original
  // name, which also serves as the title because none was typed.
  EXPECT_TRUE(enthaelt(p1, "_Miet_vertrag__2_.pdf")) << p1;
  EXPECT_EQ(rows[0].get<std::string>(2), "Miet vertrag (2).pdf");
  EXPECT_EQ(rows[0].get<std::string>(3), "Miet vertrag (2).pdf");
  // The appended word "zweite" has 6 bytes, so the stored size must be that much larger than the
  // plain PDF.
  EXPECT_EQ(rows[1].get<int64_t>(4), int64_t(kRaumPdf.size() + 6));
  // A name longer than the title's column gives a title cut to it.
  const std::string langerName = std::string(size_t(titel + 20), 'n') + ".pdf";
  hoch(langerName, kRaumPdf);
  EXPECT_EQ(einFlash(s.admin), "success: Dokument hinterlegt.");
  EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(*) FROM `betrieb_premise_documents` WHERE `title` = ? AND `file_name` = ?",
                           {langerName.substr(0, size_t(titel)), langerName}),
            1);
  struct stat st {};
  ASSERT_EQ(::stat(s.dir.file(p1).c_str(), &st), 0);
  // Exactly 0640, whatever umask the test runs under.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Delivered as an attachment that a browser does not sniff; not through
  // the general file route.
  auto d = s.admin.get("/betriebe/premise-documents/" + std::to_string(rows[1].get<int64_t>(0)) + "/download");
  EXPECT_EQ(d.status, 200);
  EXPECT_EQ(d.body, kRaumPdf + "zweite");
  EXPECT_TRUE(d.header.get("Content-Disposition").starts_with("attachment")) << d.header.get("Content-Disposition");
  EXPECT_EQ(d.header.get("X-Content-Type-Options"), "nosniff");
  // Even the admin is refused on the general route, so these files are reached through the checked
  // download.
  EXPECT_EQ(s.admin.get("/files/get?path=" + p1).status, 403);

  s.post("/betriebe/premise-documents/delete", {{"id", std::to_string(rows[0].get<int64_t>(0))}});
  EXPECT_EQ(einFlash(s.admin), "success: Dokument gelöscht.");
  EXPECT_FALSE(std::filesystem::exists(s.dir.file(p1)));
  // Deleting the first document must leave the second file alone, although both were uploaded
  // under the same name.
  EXPECT_TRUE(std::filesystem::exists(s.dir.file(p2)));
}

// The two values choose the database setting of the fixture; datenbankName turns them into
// readable test names.
INSTANTIATE_TEST_SUITE_P(Datenbanken, Raumseiten, ::testing::Values(false, true), datenbankName);

}  // namespace
}  // namespace kh::web
