// The vehicle pages through the router: a 1 % car booked month by month
// and for all due months, the reconciliation page's year, the stand-alone
// form keeping the stored expense account, the month's rate, and records
// of other businesses refused.
#include <gtest/gtest.h>

#include "betriebe/stamm/zugriff.h"
#include "common/uhr.h"
#include "finance/ledger_testbasis.h"
#include "settings/vat.h"
#include "testutil/datenbank.h"
#include "web/belege/beleg_testbasis.h"
#include "web/betriebe/seiten_testbasis.h"

namespace kh::web {
namespace {

using namespace betriebetest;
using testbasis::einFlash;
using testbasis::formular;

// Runs the vehicle pages as a browser would and checks the result by status, redirect, flash
// message and database rows. KfzStand builds the shared ground: businesses a and b with an output
// account for 19 % VAT, and an admin who has switched to a. The tests create a car through the
// form with einProzentWagen, or insert one by SQL where it must belong to b, and then post to the
// page under test. Where due months or the default year matter, the clock is pinned first, since
// both follow from today's date.
struct KfzStand : Stand {
  int64_t a = 0, b = 0;
  explicit KfzStand(const testutil::MariaDBServer* mariadb = nullptr) : Stand(mariadb) {
    finance::testbasis::prepare(db);
    a = db.queryRow("SELECT `id` FROM `betriebe` WHERE `slug` = 'a'").get<int64_t>(0);
    b = db.queryRow("SELECT `id` FROM `betriebe` WHERE `slug` = 'b'").get<int64_t>(0);
    // Both businesses can book 19 % output VAT from the start; a test that needs another rate has
    // to add the account for it itself.
    for (int64_t x : {a, b})
      db.exec("INSERT INTO `betrieb_vat_accounts` (`betrieb_id`, `vat_rate`, `output_account_id`) VALUES (?, 19, ?)",
              {x, konto("1776")});
    // The stand-alone form posts no betrieb_id, so the business switched to here decides where a
    // new car lands; einProzentWagen relies on it being a.
    admin.postForm("/betriebe/switch", "betrieb_id=" + std::to_string(a));
  }
  int64_t konto(const std::string& nr) {
    return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
  }
  // Takes the browser explicitly, so that a test can send the same kind of form as a user other
  // than the admin.
  Antwort post(Browser& br, const std::string& pfad, std::vector<std::pair<std::string, std::string>> felder) {
    return br.postForm(pfad, formular(felder));
  }
  Antwort post(const std::string& pfad, std::vector<std::pair<std::string, std::string>> felder) {
    return post(admin, pfad, std::move(felder));
  }
  // The address a save or a booking redirects to, used as the expected value of location().
  std::string tab(int64_t betrieb) { return "/betriebe/" + std::to_string(betrieb) + "/edit?tab=tab-fahrzeuge"; }
  // A 1 % car of the current business, created through the stand-alone form.
  int64_t einProzentWagen(const std::string& erst = "2026-01-01") {
    // The list price is sent in German notation: 45.678,90 means 45678.90, which the bookings
    // round down to 45,600.00 before taking 1 %.
    auto r = post("/betriebe/vehicles/new", {{"name", "Kombi"},
                                            {"acquisition_type", "purchase"},
                                            {"first_use_date", erst},
                                            {"private_use_method", "one_percent"},
                                            {"gross_list_price", "45.678,90"},
                                            {"private_use_vat", "1"},
                                            {"private_use_vat_rate_key", "standard"},
                                            {"drive_type", "combustion"},
                                            {"is_active", "1"}});
    // EXPECT and not ASSERT, because a fatal assertion may only stand in a function returning
    // void; the body is printed when the form was refused.
    EXPECT_EQ(r.status, 303) << r.body;
    EXPECT_EQ(r.location(), tab(a));
    // The highest id is the new car as long as the create succeeded; after a refused create it
    // would be an older one, which the checks above report.
    return testutil::zahl(db, "SELECT MAX(`id`) FROM `betrieb_vehicles`");
  }
};

// The bool parameter selects the database, so each test below runs once per database on its own
// KfzStand.
class Fahrzeugseiten : public AufBeidenDatenbanken<KfzStand> {};

TEST_P(Fahrzeugseiten, EinMonatAlleFaelligenUndDerJahresabgleich) {
  // With today at 15 March 2026, January and February are complete and March is still running,
  // which fixes how many months are due further down.
  uhr::FesteZeit zeit("2026-03-15 10:00:00");
  KfzStand& s = stand();
  const int64_t v = s.einProzentWagen();
  const std::string id = std::to_string(v);
  auto r = s.post("/betriebe/vehicles/book-private-use", {{"id", id}, {"month", "2026-01"}});
  EXPECT_EQ(r.location(), s.tab(s.a));
  // 1 % of 45,600.00; VAT on the 80 % that carried input VAT.
  EXPECT_EQ(einFlash(s.admin), "success: Private Kfz-Nutzung gebucht: 525,31 € (netto 456,00 €, USt 69,31 €).");
  // Repeating the same month must be refused rather than booked twice; the month count further
  // down would not notice a double booking within January.
  s.post("/betriebe/vehicles/book-private-use", {{"id", id}, {"month", "2026-01"}});
  EXPECT_TRUE(enthaelt(einFlash(s.admin), "error: ")) << "der Monat ist schon gebucht";

  // February's last day has passed, March's has not.
  s.post("/betriebe/vehicles/book-private-use-due", {{"id", id}});
  // January was booked by hand and March has not ended, so February alone is left, at the same
  // gross amount as January.
  EXPECT_EQ(einFlash(s.admin), "success: 1 Monat(e) private Kfz-Nutzung über brutto 525,31 € nachgebucht.");
  // Counts distinct year-month prefixes of the booking date, so several rows of one month count
  // once. January and February give 2.
  EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(DISTINCT SUBSTR(`booking_date`, 1, 7)) FROM `bookings` WHERE "
                                 "`reference` = 'KFZ-" + id + "'"),
            2);
  s.post("/betriebe/vehicles/book-private-use-due", {{"id", id}});
  EXPECT_TRUE(enthaelt(einFlash(s.admin), "error: ")) << "nichts mehr offen";

  // The year still has open months: the page says so and booking refuses.
  auto seite = s.admin.get("/betriebe/vehicles/" + id + "/jahresabgleich");
  EXPECT_EQ(seite.status, 200);
  // The request named no year, so this is the page's own default; the next test covers the switch
  // from the previous year to the current one.
  EXPECT_TRUE(enthaelt(seite.body, "value=\"2026\"")) << "im März gilt das laufende Jahr";
  // Ten months of 2026, March to December, are unbooked. The refusal leads back to the page with
  // the year kept in the address.
  r = s.post("/betriebe/vehicles/" + id + "/jahresabgleich", {{"year", "2026"}});
  EXPECT_EQ(r.location(), "/betriebe/vehicles/" + id + "/jahresabgleich?year=2026");
  EXPECT_TRUE(enthaelt(einFlash(s.admin), "error: Für 2026 sind noch Monate offen"));
}

// Checks both sides of the turn of the default year: on 10 February 2026 the page offers 2025, on
// 1 March it offers 2026.
TEST_P(Fahrzeugseiten, AbgleichsjahrImFebruarIstDasVorjahr) {
  KfzStand& s = stand();
  int64_t v = 0;
  {
    // The inner block ends this pinned time before the next one is set, so the two never overlap.
    uhr::FesteZeit zeit("2026-02-10 10:00:00");
    // First use lies in January 2025, so the car was already in use during the year the page is
    // expected to offer.
    v = s.einProzentWagen("2025-01-01");
    auto seite = s.admin.get("/betriebe/vehicles/" + std::to_string(v) + "/jahresabgleich");
    EXPECT_TRUE(enthaelt(seite.body, "value=\"2025\"")) << seite.body.substr(0, 200);
  }
  uhr::FesteZeit zeit("2026-03-01 10:00:00");
  // The clock has jumped 19 days since the last request, so the test logs in again instead of
  // relying on the earlier session.
  ASSERT_EQ(s.admin.anmelden("chef").status, 303);
  EXPECT_TRUE(enthaelt(s.admin.get("/betriebe/vehicles/" + std::to_string(v) + "/jahresabgleich").body,
                       "value=\"2026\""));
}

TEST_P(Fahrzeugseiten, EigenesFormularBehaeltDasAufwandskonto) {
  KfzStand& s = stand();
  const int64_t v = s.einProzentWagen();
  const int64_t eigenes = s.konto("4570");
  // Set directly in the database, because the form posted next does not carry the account and must
  // leave it alone.
  s.db.exec("UPDATE `betrieb_vehicles` SET `expense_account_id` = ? WHERE `id` = ?", {eigenes, v});
  auto r = s.post("/betriebe/vehicles/" + std::to_string(v) + "/edit",
                  {{"name", "Kombi lang"}, {"acquisition_type", "purchase"}, {"private_use_method", "none"},
                   {"drive_type", "combustion"}, {"is_active", "1"}});
  ASSERT_EQ(r.status, 303) << r.body;
  // The changed name proves that the save went through; without it, an unchanged account could
  // just mean that nothing was written.
  auto row = s.db.queryRow("SELECT `name`, `expense_account_id` FROM `betrieb_vehicles` WHERE `id` = ?", {v});
  EXPECT_EQ(row.get<std::string>(0), "Kombi lang");
  EXPECT_EQ(row.get<int64_t>(1), eigenes);
  // A refusal shows the form again with the text.
  r = s.post("/betriebe/vehicles/" + std::to_string(v) + "/edit",
             {{"name", ""}, {"license_plate", "HH-KB 12"}, {"acquisition_type", "purchase"},
              {"private_use_method", "none"}, {"drive_type", "combustion"}});
  // A refused form answers 200 with the page itself, whereas a successful save redirects with 303.
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(enthaelt(r.body, "bitte eine Bezeichnung für das Fahrzeug angeben"));
  // The licence plate was never stored, so it can only come from the submitted values being put
  // back into the form.
  EXPECT_TRUE(enthaelt(r.body, "HH-KB 12"));
}

// Each rule of the vehicle's form with its text, the form shown again (a
// field's own rule first, then the vehicle's); an empty drive is stored as
// the usual one.
TEST_P(Fahrzeugseiten, RegelnDesFormulars) {
  KfzStand& s = stand();
  const int64_t v = s.einProzentWagen();
  const std::string pfad = "/betriebe/vehicles/" + std::to_string(v) + "/edit";
  using Felder = std::vector<std::pair<std::string, std::string>>;
  // Builds a form that is valid as it stands and changes just the given fields, so a refusal can
  // be traced to the case under test.
  auto mit = [](Felder extra) {
    Felder f = {{"name", "Kombi"},        {"acquisition_type", "purchase"}, {"private_use_method", "none"},
                {"drive_type", "hybrid"}, {"commute_days", "220"},         {"is_active", "1"}};
    for (auto& [k, w] : extra) {
      // An existing field is overwritten and an unknown one appended. Sending both values would
      // hide the new one from code that reads the first value of a field.
      bool ersetzt = false;
      for (auto& [fk, fw] : f)
        if (fk == k) fw = w, ersetzt = true;
      if (!ersetzt) f.push_back({k, w});
    }
    return f;
  };
  const std::vector<std::pair<Felder, std::string>> faelle = {
      {{{"acquisition_type", "geschenkt"}}, "«geschenkt» ist keiner der möglichen Werte"},
      {{{"private_use_method", "pauschal"}}, "«pauschal» ist keiner der möglichen Werte"},
      {{{"private_use_method", "one_percent"}}, "für die 1-%-Regelung wird der Bruttolistenpreis benötigt"},
      {{{"private_use_method", "logbook"}},
       "für die Fahrtenbuch-Methode wird der private Nutzungsanteil in Prozent benötigt"},
      {{{"logbook_private_share_pct", "101"}}, "«101» muss zwischen 0 und 100 liegen"},
      {{{"drive_type", "wasserstoff"}}, "«wasserstoff» ist keiner der möglichen Werte"},
      {{{"commute_days", "367"}}, "«367» muss zwischen 0 und 366 liegen"},
      {{{"commute_days", "-1"}}, "«-1» darf nicht negativ sein"},
      {{{"first_use_date", "2026-03-01"}, {"use_end_date", "2026-02-28"}},
       "das Ende der Nutzung liegt vor der Erstnutzung"},
  };
  for (const auto& [extra, text] : faelle) {
    // All cases share the assertions below; the trace tells which rule failed.
    SCOPED_TRACE(text);
    auto r = s.post(pfad, mit(extra));
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(enthaelt(r.body, text)) << r.body.substr(0, 300);
  }
  EXPECT_EQ(s.db.queryRow("SELECT `name` FROM `betrieb_vehicles` WHERE `id` = ?", {v}).get<std::string>(0), "Kombi");
  // Start and end on the same day are accepted: the rule refuses an end before the start, so
  // 2026-03-01 to 2026-03-01 is a valid one-day use.
  auto r = s.post(pfad, mit({{"name", "Kombi neu"},
                             {"drive_type", ""},
                             {"first_use_date", "2026-03-01"},
                             {"use_end_date", "2026-03-01"}}));
  ASSERT_EQ(r.status, 303) << r.body.substr(0, 300);
  // The form sent an empty drive type and no rate key, yet both columns hold their defaults, while
  // the 220 commute days come from the base form.
  auto row = s.db.queryRow("SELECT `name`, `drive_type`, `private_use_vat_rate_key`, `commute_days` FROM "
                           "`betrieb_vehicles` WHERE `id` = ?",
                           {v});
  EXPECT_EQ(row.get<std::string>(0), "Kombi neu");
  EXPECT_EQ(row.get<std::string>(1), "combustion");
  EXPECT_EQ(row.get<std::string>(2), "standard");
  EXPECT_EQ(row.get<int64_t>(3), 220);
}

// The edit form takes the asset its own list offers (an asset of the
// vehicle's business), and names one of another business as none.
TEST_P(Fahrzeugseiten, AnlagegutDerEigenenListe) {
  KfzStand& s = stand();
  const int64_t v = s.einProzentWagen();
  // Inserts the asset by SQL and returns its id, so the owning business can be chosen freely.
  auto anlage = [&](int64_t betrieb, const std::string& nr) {
    return s.db
        .exec("INSERT INTO `assets` (`inventory_number`, `name`, `acquisition_date`, `acquisition_cost`, "
              "`current_book_value`, `betrieb_id`) VALUES (?, 'Kombi', '2026-01-01', 30000, 30000, ?)",
              {nr, betrieb})
        .lastInsertId;
  };
  const int64_t eigene = anlage(s.a, "INV-2027-0001"), fremde = anlage(s.b, "INV-2027-0002");
  const std::string pfad = "/betriebe/vehicles/" + std::to_string(v) + "/edit";
  const auto seite = s.admin.get(pfad);
  ASSERT_TRUE(enthaelt(seite.body, "<option value=\"" + std::to_string(eigene) + "\">INV-2027-0001")) << seite.body;
  const std::vector<std::pair<std::string, std::string>> felder = {
      {"name", "Kombi"}, {"acquisition_type", "purchase"}, {"private_use_method", "none"},
      {"drive_type", "combustion"}, {"is_active", "1"}};
  // Sends the same valid form with nothing but the asset differing, so acceptance and refusal
  // depend on the asset's business.
  auto mit = [&](int64_t asset) {
    auto f = felder;
    f.emplace_back("asset_id", std::to_string(asset));
    return s.post(pfad, f);
  };
  auto r = mit(eigene);
  ASSERT_EQ(r.status, 303) << r.body.substr(0, 600);
  EXPECT_EQ(testutil::zahl(s.db, "SELECT `asset_id` FROM `betrieb_vehicles` WHERE `id` = " + std::to_string(v)), eigene);
  r = mit(fremde);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(enthaelt(r.body, "«" + std::to_string(fremde) + "» gibt es nicht")) << r.body.substr(0, 600);
  // The refused save must not clear the link either: the asset stored by the accepted save is
  // still there.
  EXPECT_EQ(testutil::zahl(s.db, "SELECT `asset_id` FROM `betrieb_vehicles` WHERE `id` = " + std::to_string(v)), eigene);
}

// The rate changes in the middle of April. March ends under 19 % and April under 16 %, so the
// whole of April is booked at 16 %, including the days before the 15th.
TEST_P(Fahrzeugseiten, SatzDesMonatsGiltAmMonatsletzten) {
  // On 20 May both March and April have ended and can be booked.
  uhr::FesteZeit zeit("2026-05-20 10:00:00");
  KfzStand& s = stand();
  settings::VatRate satz;
  satz.Code = "S16";
  satz.Name = "Standard 16";
  satz.Rate = 16;
  satz.RateKey = "standard";
  satz.Country = "DE";
  satz.IsActive = true;
  satz.ValidFrom = "2026-04-15";
  settings::VatRateRepository(s.db).Save(0, satz);
  // The same object is reused for the older rate. The two periods meet without gap or overlap: 19
  // % ends on 14 April, 16 % begins on the 15th.
  satz.Code = "S19";
  satz.Rate = 19;
  satz.ValidFrom = "2020-01-01";
  satz.ValidTo = "2026-04-14";
  settings::VatRateRepository(s.db).Save(0, satz);
  // The setup maps an output account for 19 % only, so April's booking needs this one for 16 %.
  s.db.exec("INSERT INTO `betrieb_vat_accounts` (`betrieb_id`, `vat_rate`, `output_account_id`) VALUES (?, 16, ?)",
            {s.a, s.konto("1776")});
  const int64_t v = s.einProzentWagen("2026-03-01");
  s.post("/betriebe/vehicles/book-private-use", {{"id", std::to_string(v)}, {"month", "2026-03"}});
  // 80 % of 456.00 is 364.80, and 19 % of that is 69.31; with the net amount this makes 525.31.
  EXPECT_EQ(einFlash(s.admin), "success: Private Kfz-Nutzung gebucht: 525,31 € (netto 456,00 €, USt 69,31 €).");
  s.post("/betriebe/vehicles/book-private-use", {{"id", std::to_string(v)}, {"month", "2026-04"}});
  // The net amount and the 364.80 stay the same; 16 % gives 58.368, rounded to 58.37, and 514.37
  // in total.
  EXPECT_EQ(einFlash(s.admin), "success: Private Kfz-Nutzung gebucht: 514,37 € (netto 456,00 €, USt 58,37 €).");
}

TEST_P(Fahrzeugseiten, FremdeUndFehlendeFahrzeuge) {
  KfzStand& s = stand();
  // Inserted by SQL because the form would create the car in the current business, a.
  const int64_t fremd =
      s.db.exec("INSERT INTO `betrieb_vehicles` (`betrieb_id`, `name`, `private_use_method`, `gross_list_price`, "
                "`first_use_date`) VALUES (?, 'Fremd', 'one_percent', 30000, '2025-01-01')",
                {s.b})
          .lastInsertId;
  // The user holds broad rights but is assigned to business a alone, so a 403 below comes from the
  // business and not from a missing right.
  const int64_t eigen = s.benutzer("eigen", R"({"*":true})");
  betriebe::SetUserBetriebIDs(s.db, eigen, {s.a});
  Browser e(s);
  ASSERT_EQ(e.anmelden("eigen").status, 303);
  const std::string f = std::to_string(fremd);
  struct Fall {
    std::string pfad;
    std::vector<std::pair<std::string, std::string>> felder;
    int status;
  };
  // The first four cases name the existing car of business b and expect 403; the last three name
  // an id that does not exist and expect 404.
  for (const Fall& c : std::vector<Fall>{
           {"/betriebe/vehicles/book-private-use", {{"id", f}, {"month", "2025-01"}}, 403},
           {"/betriebe/vehicles/book-private-use-due", {{"id", f}}, 403},
           {"/betriebe/vehicles/" + f + "/jahresabgleich", {{"year", "2025"}}, 403},
           {"/betriebe/vehicles/" + f + "/delete", {}, 403},
           {"/betriebe/vehicles/99999/edit", {{"name", "X"}}, 404},
           {"/betriebe/vehicles/99999/delete", {}, 404},
           {"/betriebe/vehicles/book-private-use", {{"id", "99999"}}, 404},
       }) {
    EXPECT_EQ(s.post(e, c.pfad, c.felder).status, c.status) << c.pfad;
  }
  // A status alone would not show that a handler stopped before writing, so the tables are counted
  // too: no booking was made, and the foreign car survived the delete.
  EXPECT_EQ(testutil::zeilen(s.db, "bookings"), 0);
  EXPECT_EQ(testutil::zeilen(s.db, "betrieb_vehicles"), 1);
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, Fahrzeugseiten, ::testing::Values(false, true), datenbankName);

}  // namespace
}  // namespace kh::web
