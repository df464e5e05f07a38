// Contracts of the business form through the router: saving with its
// rules, the contract document, and instalment bookings on the real ledger.
#include <gtest/gtest.h>

#include <filesystem>

#include "uploadpath/uploadpath.h"

#include <functional>

#include <chrono>
#include <filesystem>

#include "betriebe/stamm/betrieb.h"
#include "betriebe/vertraege/fahrzeuge.h"
#include "betriebe/vertraege/vertraege.h"
#include "finance/kontenrahmen.h"
#include "web/betriebe/reiterdaten.h"
#include "web/betriebe/seiten_testbasis.h"
#include "common/uhr.h"

namespace kh::web {
namespace {

using namespace betriebetest;

// Drives the contract pages through the router: a test posts a form, then checks the status or
// redirect, the stored row and the text of the next page. VertragStand adds to Stand what
// instalments need: two businesses, a chart of accounts, a bank account and the fiscal years 2025
// to 2027. The contracts tab answers a save or booking with a redirect, so its messages are read
// from seite() fetched after the POST. Refusals are also checked by counting rows before and
// after. Each test builds its own state, but the steps within a test build on one another.
struct VertragStand : Stand {
  int64_t b = betrieb("Kanzlei Nord"), fremd = betrieb("Kanzlei Süd");
  int64_t bank = 0;
  VertragStand() {
    // The member initialisers have already created both businesses, before any chart was there.
    // Their accounts are therefore added here, after the import.
    finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
    // The accounts a business gets when it is created with a chart: its
    // input-VAT account per rate among them, which instalments post to.
    betriebe::Repository(db).KontenNachprovisionieren("skr03", {19, 7});
    // The id is kept because the booking forms name their payment account by it.
    bank = db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) "
                   "VALUES ('1200', 'Bank', 'asset', 'bank')")
               .lastInsertId;
    // Whole calendar years under known names replace whatever was there, so a test can close 2025
    // by its name while 2026 stays open.
    db.exec("DELETE FROM `fiscal_years`");
    for (int y : {2025, 2026, 2027})
      db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES (?, ?, ?)",
              {std::to_string(y), std::to_string(y) + "-01-01", std::to_string(y) + "-12-31"});
  }
  // Appends the business to the fields, so callers list only what belongs to the contract.
  // Requests by another user go through senden with that user's browser instead.
  Antwort speichern(std::vector<Teil> t, int64_t betrieb) {
    t.push_back({"betrieb_id", std::to_string(betrieb), ""});
    return senden("/betriebe/contracts/save", std::move(t));
  }
  // Tests read the columns by position: 0 id, 1 rate key, 2 rate, 3 interval, 4 IBAN, 5 document
  // path, 6 document name. COALESCE lets a missing text read as "". The lookup is by title, so a
  // test gives each contract a title of its own.
  db::Row vertrag(const std::string& title) {
    return db.queryRow(
        "SELECT `id`, `vat_rate_key`, `vat_rate`, `interval_months`, COALESCE(`partner_iban`, ''), "
        "COALESCE(`document_path`, ''), COALESCE(`document_name`, '') FROM `betrieb_contracts` WHERE `title` = ?",
        {title});
  }
  // Also the way to read the message left by the last save or booking, so it has to be fetched
  // after that request and before the next one.
  std::string seite() { return admin.get("/betriebe/" + std::to_string(b) + "/edit?tab=tab-vertraege").body; }
  int64_t buchungen(const std::string& where = "1=1") {
    return db.queryRow("SELECT COUNT(*) FROM `bookings` WHERE " + where).get<int64_t>(0);
  }
};

// Runs through accepted forms, then refused ones, then a contract of another business. The later
// parts use what the first has stored.
TEST(Vertraege, SpeichernNachDenRegelnDesFormulars) {
  VertragStand s;
  struct Fall {
    std::string titel, typ, schluessel, satz, intervall, iban;
    std::string erwSchluessel;
    double erwSatz;
    int64_t erwIntervall;
    std::string erwIban;
  };
  // The insurance is sent with "standard" and 19 but must be stored as "free" and 0. "5,5" is read
  // with a decimal comma, and the IBAN loses its blanks and gains capitals. Three blanks count as
  // no IBAN. The interval of 24 stays, while the empty one becomes 1. The empty rate with the key
  // "standard" is resolved to 19 for the start date.
  for (const auto& f : std::vector<Fall>{
           {"Kfz-Versicherung", "vehicle_insurance", "standard", "19", "12", "", "free", 0, 12, ""},
           {"Sondersatz", "other", "custom", "5,5", "1", "de89 3704 0044 0532 0130 00", "custom", 5.5, 1,
            "DE89370400440532013000"},
           {"Zwei Jahre", "other", "free", "0", "24", "   ", "free", 0, 24, ""},
           {"Ohne Intervall", "rent", "standard", "", "", "", "standard", 19, 1, ""},
       }) {
    auto a = s.speichern({{"title", f.titel, ""},
                          {"contract_type", f.typ, ""},
                          {"vat_rate_key", f.schluessel, ""},
                          {"vat_rate", f.satz, ""},
                          {"interval_months", f.intervall, ""},
                          {"partner_iban", f.iban, ""},
                          {"start_date", "2026-01-01", ""},
                          {"amount_net", "100", ""},
                          {"is_active", "1", ""}},
                         s.b);
    // Stops the test here, as the row looked up next exists only after a successful save.
    ASSERT_EQ(a.status, 303) << f.titel;
    EXPECT_EQ(a.location(), "/betriebe/" + std::to_string(s.b) + "/edit?tab=tab-vertraege");
    auto v = s.vertrag(f.titel);
    EXPECT_EQ(v.get<std::string>(1), f.erwSchluessel) << f.titel;
    EXPECT_DOUBLE_EQ(v.get<double>(2), f.erwSatz) << f.titel;
    EXPECT_EQ(v.get<int64_t>(3), f.erwIntervall) << f.titel;
    EXPECT_EQ(v.get<std::string>(4), f.erwIban) << f.titel;
  }
  EXPECT_TRUE(enthaelt(s.seite(), "Vertrag gespeichert."));

  // A missing title is reported and stores nothing.
  int64_t vorher = s.db.queryRow("SELECT COUNT(*) FROM `betrieb_contracts`").get<int64_t>(0);
  s.speichern({{"title", "", ""}, {"contract_type", "other", ""}}, s.b);
  EXPECT_TRUE(enthaelt(s.seite(), "Bitte einen Titel für den Vertrag angeben"));
  EXPECT_EQ(s.db.queryRow("SELECT COUNT(*) FROM `betrieb_contracts`").get<int64_t>(0), vorher);

  // Dates that do not exist, numbers that are none, a VAT rate beyond 100 %
  // and an IBAN with a wrong check sum are refused the same way.
  struct Falsch {
    std::string feld, wert, meldung;
  };
  // Each case puts one bad value into an otherwise valid form, so the expected message can come
  // only from that field. The messages name the field by its label on the page, not by its form
  // name.
  for (const auto& f : std::vector<Falsch>{
           {"start_date", "31.02.2025", "„Beginn“: «31.02.2025» ist kein gültiges Datum"},
           {"end_date", "2026-13-01", "„Ende“: «2026-13-01» ist kein gültiges Datum"},
           {"amount_net", "1,2,3", "„Rate netto“: «1,2,3» ist keine gültige Zahl."},
           {"vat_rate", "150", "„Satz %“: «150» muss zwischen 0 und 100 liegen."},
           {"partner_iban", "DE00123", "„IBAN“: «DE00123» ist keine gültige IBAN"},
           // an own rate left empty is none, not 0 %; a negative rate is none
           {"vat_rate", "", "„Satz %“: Bitte den eigenen Steuersatz angeben (0 für steuerfrei)."},
           {"amount_net", "-100", "„Rate netto“: «-100» darf nicht negativ sein."},
       }) {
    // The key is "custom" because only then is an empty rate refused; with "standard" it would be
    // looked up.
    std::vector<Teil> t = {{"title", "Falsch", ""},        {"contract_type", "other", ""},
                           {"vat_rate_key", "custom", ""}, {"vat_rate", "19", ""},
                           {"start_date", "2026-01-01", ""}, {"amount_net", "100", ""}};
    for (auto& x : t)
      if (x.name == f.feld) x.wert = f.wert;
    // These two fields are not in the base form, so the loop above finds nothing to replace and
    // they are appended instead.
    if (f.feld == "end_date" || f.feld == "partner_iban") t.push_back({f.feld, f.wert, ""});
    s.speichern(t, s.b);
    EXPECT_TRUE(enthaelt(s.seite(), f.meldung)) << f.feld;
    // The count taken before the empty title still holds: none of the refused forms left a row.
    EXPECT_EQ(s.db.queryRow("SELECT COUNT(*) FROM `betrieb_contracts`").get<int64_t>(0), vorher) << f.feld;
  }

  // A contract of another business is refused by its id, whichever
  // business the form names.
  int64_t id = s.vertrag("Zwei Jahre").get<int64_t>(0);
  // Moved by SQL, as the form itself moves no contract to another business.
  s.db.exec("UPDATE `betrieb_contracts` SET `betrieb_id` = ? WHERE `id` = ?", {s.fremd, id});
  int64_t eng = s.benutzer("eng", R"({"betriebe.settings":true,"betriebe.view":true})");
  // This user may edit settings, but only in business b. Naming b in the form passes the access
  // check, so the 403 below has to come from comparing the contract's owner with the form's
  // business.
  betriebe::SetUserBetriebIDs(s.db, eng, {s.b});
  Browser e(s);
  e.anmelden("eng");
  auto a = s.senden(e, "/betriebe/contracts/save",
                    {{"id", std::to_string(id), ""}, {"betrieb_id", std::to_string(s.b), ""},
                     {"title", "Übernommen", ""}, {"contract_type", "other", ""}});
  EXPECT_EQ(a.status, 403);
  // The row is still found under its old title, so the title "Übernommen" was not stored.
  EXPECT_EQ(s.vertrag("Zwei Jahre").get<int64_t>(0), id);
  // The delete form names no business; the refusal rests on the one stored with the contract.
  EXPECT_EQ(s.senden(e, "/betriebe/contracts/" + std::to_string(id) + "/delete", {}).status, 403);
}

// Every save of master data that money depends on leaves an audit entry:
// vehicles, premises, contracts, contract instalments, the EÜR mapping and
// text blocks, each under its action and entity.
TEST(Vertraege, SpeichernSchreibtProtokoll) {
  VertragStand s;
  const std::string b = std::to_string(s.b);
  // Entries with a missing, empty or "0" entity id are not counted. A save that logged a new
  // record before its id was known would therefore fail the test.
  auto eintraege = [&](const std::string& aktion, const std::string& art) {
    return s.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `action` = ? AND `entity_type` = ? AND "
                         "`entity_id` IS NOT NULL AND `entity_id` <> '' AND `entity_id` <> '0'",
                         {aktion, art})
        .get<int64_t>(0);
  };
  struct Fall {
    std::string name;
    // A function rather than finished form fields, because the later cases look up the id of
    // "Büromiete", which exists only once the earlier case has run.
    std::function<Antwort()> senden;
    std::string aktion, art;
  };
  // The order matters: "contract" creates the row that "contract again" changes and "instalment"
  // books on.
  std::vector<Fall> faelle = {
      {"vehicle",
       [&] {
         return s.senden("/betriebe/vehicles/save",
                         {{"betrieb_id", b, ""}, {"id", "0", ""}, {"name", "Transporter", ""},
                          {"acquisition_type", "purchase", ""}, {"private_use_method", "none", ""},
                          {"private_use_vat_rate_key", "standard", ""}, {"drive_type", "combustion", ""},
                          {"is_active", "1", ""}});
       },
       "create", "vehicle"},
      {"premise",
       [&] {
         return s.senden("/betriebe/premises/save",
                         {{"betrieb_id", b, ""}, {"id", "0", ""}, {"name", "Büro", ""}, {"premise_type", "office", ""},
                          {"ownership", "rented", ""}, {"deduction_method", "full", ""}, {"is_active", "1", ""}});
       },
       "create", "premise"},
      {"contract",
       [&] {
         return s.speichern({{"title", "Büromiete", ""}, {"contract_type", "rent", ""}, {"vat_rate_key", "standard", ""},
                             {"amount_net", "100", ""}, {"interval_months", "1", ""}, {"start_date", "2026-01-01", ""},
                             {"is_active", "1", ""}},
                            s.b);
       },
       "create", "contract"},
      {"contract again",
       [&] {
         // With the id in the form, the same route has to log "update" instead of "create".
         return s.speichern({{"id", std::to_string(s.vertrag("Büromiete").get<int64_t>(0)), ""},
                             {"title", "Büromiete", ""}, {"contract_type", "rent", ""}, {"vat_rate_key", "standard", ""},
                             {"amount_net", "120", ""}, {"interval_months", "1", ""}, {"start_date", "2026-01-01", ""},
                             {"is_active", "1", ""}},
                            s.b);
       },
       "update", "contract"},
      {"instalment",
       [&] {
         // The date lies in 2026, a year the fixture has set up and left open.
         return s.senden("/betriebe/contracts/book",
                         {{"id", std::to_string(s.vertrag("Büromiete").get<int64_t>(0)), ""},
                          {"payment_account_id", std::to_string(s.bank), ""}, {"booking_date", "2026-01-15", ""}});
       },
       "book_instalment", "contract"},
      {"euer mapping",
       [&] {
         // %5B and %5D are the encoded brackets of acc_cat[id], which assigns a category to one
         // account. The entry is logged under the business, not under the account.
         return s.admin.postForm("/betriebe/euer-mapping/save-all",
                                 "betrieb_id=" + b + "&acc_cat%5B" + std::to_string(s.bank) + "%5D=raumkosten");
       },
       "update_euer_mapping", "betrieb"},
      {"text block",
       [&] { return s.admin.postForm("/betriebe/textbausteine/save", "title=Gruss&body=Hallo&sort_order=1&is_active=1"); },
       "create", "text_block"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    // Counted anew for each case and compared with exactly one more, so a save that logs twice
    // fails as well as one that logs nothing.
    const int64_t vorher = eintraege(f.aktion, f.art);
    auto a = f.senden();
    EXPECT_EQ(a.status, 303) << a.body;
    EXPECT_EQ(eintraege(f.aktion, f.art), vorher + 1);
  }
}

TEST(Vertraege, DokumentNachInhalt) {
  VertragStand s;
  // Just enough of a PDF to be recognised by its content.
  std::string pdf = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";
  s.speichern({{"title", "Leasing", ""}, {"contract_type", "vehicle_leasing", ""}, {"vat_rate_key", "standard", ""}, {"document", pdf, "Vertrag.PDF"}},
              s.b);
  auto v = s.vertrag("Leasing");
  // The uploaded name is kept for display with its capitals, while the path carries the program's
  // own name and the extension found from the content.
  EXPECT_EQ(v.get<std::string>(6), "Vertrag.PDF");
  std::string pfad = v.get<std::string>(5);
  EXPECT_TRUE(pfad.ends_with(".pdf")) << pfad;
  EXPECT_NE(pfad.find("betriebe/contracts/contract"), std::string::npos) << pfad;
  EXPECT_EQ(s.dateien(), 1u);

  // Text under a PDF name: the contract is saved, the document is not, and
  // the page warns.
  s.speichern({{"title", "Miete", ""}, {"contract_type", "rent", ""}, {"vat_rate_key", "standard", ""}, {"document", "kein pdf", "Miete.pdf"}}, s.b);
  EXPECT_EQ(s.vertrag("Miete").get<std::string>(5), "");
  // Still the one file of "Leasing": the refused text was not written to disk.
  EXPECT_EQ(s.dateien(), 1u);
  auto html = s.seite();
  EXPECT_TRUE(enthaelt(html, "Vertrag gespeichert, Dokument nicht gespeichert")) << html.substr(0, 200);

  // A replaced document and the document of a deleted contract leave the disk.
  const int64_t id = v.get<int64_t>(0);
  // Program names carry the second of the upload. Replacing the document within the same second
  // could give the same path, and nothing would show that the old file was removed. File and row
  // are therefore moved together to a name ending in _1 before the new upload.
  const auto alt = uploadpath::Resolve(s.dir.file("uploads"), pfad);
  const std::string frueher = "uploads/betriebe/contracts/contract" + std::to_string(id) + "_1.pdf";
  std::filesystem::rename(alt, uploadpath::Resolve(s.dir.file("uploads"), frueher));
  s.db.exec("UPDATE `betrieb_contracts` SET `document_path` = ? WHERE `id` = ?", {frueher, id});
  s.speichern({{"id", std::to_string(id), ""}, {"title", "Leasing", ""}, {"contract_type", "vehicle_leasing", ""},
               {"vat_rate_key", "standard", ""}, {"document", pdf, "Neu.pdf"}},
              s.b);
  EXPECT_EQ(s.vertrag("Leasing").get<std::string>(6), "Neu.pdf");
  // One file again, and the next check shows that it is not the old one.
  EXPECT_EQ(s.dateien(), 1u);
  EXPECT_FALSE(std::filesystem::exists(uploadpath::Resolve(s.dir.file("uploads"), frueher)));
  // Deleting the contract takes its document along, so the upload directory ends up empty.
  EXPECT_EQ(s.senden("/betriebe/contracts/" + std::to_string(id) + "/delete", {}).status, 303);
  EXPECT_EQ(s.dateien(), 0u);
}

// Follows one rent contract of five monthly periods, 11/2025 to 03/2026, through single booking,
// refusals and booking what is due. The counts build on the steps before them.
TEST(Vertraege, RatenBuchen) {
  VertragStand s;
  // A rented office used to 25 %: a quarter of the rent is business cost.
  int64_t raum = s.db.exec("INSERT INTO `betrieb_premises` (`betrieb_id`, `name`, `deduction_method`, `total_sqm`, "
                           "`business_sqm`) VALUES (?, 'Büro', 'area_share', 100, 25)",
                           {s.b})
                     .lastInsertId;
  // Net 1000 a month with 25 of 100 square metres used for business, so a quarter of the rent is
  // cost.
  s.speichern({{"title", "Büromiete", ""}, {"contract_type", "rent", ""}, {"premise_id", std::to_string(raum), ""},
               {"vat_rate_key", "standard", ""}, {"amount_net", "1000", ""}, {"interval_months", "1", ""},
               {"start_date", "2025-11-01", ""}, {"end_date", "2026-03-31", ""}, {"is_active", "1", ""}},
              s.b);
  std::string id = std::to_string(s.vertrag("Büromiete").get<int64_t>(0));
  auto buchen = [&](const std::string& datum) {
    return s.senden("/betriebe/contracts/book", {{"id", id, ""}, {"payment_account_id", std::to_string(s.bank), ""},
                                                  {"booking_date", datum, ""}});
  };
  EXPECT_EQ(buchen("2026-01-15").status, 303);
  // A quarter of 1000 is 250, and 19 % of that is 47,50. The whole payment is 1190; less the
  // business part of 297,50, 892,50 remains as private withdrawal.
  EXPECT_TRUE(enthaelt(s.seite(), "Vertragsrate gebucht: netto 250,00 €, Vorsteuer 47,50 € (betrieblicher Anteil "
                                  "25,0 %); privater Anteil 892,50 € als Privatentnahme."));
  EXPECT_EQ(s.buchungen("`reference` = 'VTR-" + id + "' AND `is_vat_booking` = 0"), 2);  // cost and private part
  // Input VAT is posted on the business part alone, as one booking beside the two above.
  EXPECT_EQ(s.buchungen("`reference` = 'VTR-" + id + "' AND `is_vat_booking` = 1"), 1);

  // A double click books the month once.
  int64_t vorher = s.buchungen();
  // Another day of the same month: the refusal goes by the period, not by the exact date.
  buchen("2026-01-20");
  EXPECT_EQ(s.buchungen(), vorher);
  EXPECT_TRUE(enthaelt(s.seite(), "Die Rate 01/2026 ist bereits gebucht."));

  // No payment account chosen.
  s.senden("/betriebe/contracts/book", {{"id", id, ""}});
  // The form without payment_account_id comes back to the tab with this message and does not reach
  // the booking.
  EXPECT_TRUE(enthaelt(s.seite(), "Bitte ein Zahlungskonto auswählen."));

  // A closed year refuses; booking all due instalments skips its two
  // months and books the three others.
  s.db.exec("UPDATE `fiscal_years` SET `is_closed` = 1 WHERE `name` = '2025'");
  // December has not been booked yet, so the refusal comes from the closed year and not from the
  // check for a double booking.
  buchen("2025-12-01");
  EXPECT_TRUE(enthaelt(s.seite(), "Das Geschäftsjahr für 2025-12-01 ist bereits abgeschlossen."));
  EXPECT_EQ(s.buchungen(), vorher);
  s.senden("/betriebe/contracts/book-due",
           {{"id", id, ""}, {"payment_account_id", std::to_string(s.bank), ""}, {"until", "2026-03-31", ""}});
  auto html = s.seite();
  // Of the five periods, 11/2025 and 12/2025 lie in the closed year and count as skipped, with the
  // first one's reason shown. January is already booked and appears in neither count. February and
  // March are booked at 250 each, which makes 500.
  EXPECT_TRUE(enthaelt(html, "2 Rate(n) über netto 500,00 € nachgebucht. 2 Periode(n) übersprungen – erste Ursache: "
                             "11/2025: Das Geschäftsjahr für 2025-11-01 ist bereits abgeschlossen."))
      << html.substr(0, 300);
  // Three booked months, January to March, with a cost part and a private part each.
  EXPECT_EQ(s.buchungen("`reference` = 'VTR-" + id + "' AND `is_vat_booking` = 0"), 6);

  // The premise tab shows what was booked on the contract in the current
  // year: the cost parts on the expense account (not the private part, not
  // the VAT, not a cancelled one).
  s.db.exec("UPDATE `bookings` SET `is_cancelled` = 1 WHERE `reference` = ? AND `booking_date` = '2026-03-01' AND "
            "`debit_account_id` IN (SELECT `id` FROM `chart_of_accounts` WHERE `account_type` = 'expense')",
            {"VTR-" + id});
  // Fixes the clock in 2026, as the tab adds up the current year and the bookings are dated 2026.
  uhr::FesteZeit zeit("2026-06-15 10:00:00");
  auto gebucht = [&] {
    const auto raeume = fahrzeugRaumVertragDaten(*s.srv, s.b, 0)["Raeume"];
    // Gives nil unless there is exactly one room with exactly one contract, so the assertion below
    // fails cleanly instead of an index reading past the end.
    return raeume.size() == 1 && raeume[0]["Vertraege"].size() == 1 ? raeume[0]["Vertraege"][0] : tmpl::Value();
  };
  auto v = gebucht();
  ASSERT_FALSE(v.isNil());
  // The cost parts of January and February, 250 each. March drops out because its expense booking
  // was cancelled above.
  EXPECT_DOUBLE_EQ(v["Gebucht"].floating(), 500);
  EXPECT_EQ(v["Anzahl"].integer(), 2);
}

// The tabs show what the ledger will make of a contract and a vehicle: the
// expense account with its EÜR line and the warnings on it, the share of a
// home office, the private use of the month and the months not yet booked.
TEST(Vertraege, PruefungenUndPrivatnutzungImFormular) {
  // The records are stored through the repositories, so the rules of the web form play no part;
  // the test looks at what the page says about them. Several are chosen to set off a hint.
  VertragStand s;
  betriebe::PremiseInput raum;
  raum.Name = "Arbeitszimmer";
  raum.PremiseType = "home_office";
  raum.DeductionMethod = "area_share";
  // 20 of 100 square metres give the share of 20,00 % expected on the page.
  raum.TotalSqm = 100;
  raum.BusinessSqm = 20;
  raum.ActivityCenter = true;
  const int64_t r = betriebe::PremiseRepository(s.db).Create(s.b, raum);
  betriebe::ContractInput miete;
  miete.ContractType = "rent";
  miete.Title = "Wohnungsmiete";
  miete.AmountNet = 1000;
  // A rate of 19 % on the rent of a home is what brings up the hint that such rent is free of VAT.
  miete.VatRate = 19;
  miete.VatRateKey = "standard";
  miete.PremiseID = r;
  miete.ExpenseAccountID =
      s.db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `report_key` = 'raumkosten' ORDER BY "
                    "`account_number` LIMIT 1").get<int64_t>(0);
  betriebe::ContractRepository(s.db).Create(s.b, miete);
  betriebe::ContractInput kasko;
  kasko.ContractType = "vehicle_insurance";
  kasko.Title = "Kasko";
  kasko.AmountNet = 50;
  kasko.VatRateKey = "free";
  betriebe::ContractRepository(s.db).Create(s.b, kasko);
  betriebe::VehicleInput wagen;
  wagen.Name = "Kombi";
  wagen.PrivateUseMethod = "one_percent";
  // The expected 525,31 € follows from this price: cut to full hundreds it is 45600, and 1 % of
  // that is 456,00. VAT of 19 % falls on 80 % of it, 364,80, which adds 69,31.
  wagen.GrossListPrice = 45678.90;
  // The list of months not yet booked starts with the month of first use, 11/2025, although the
  // vehicle was used for only part of it.
  wagen.FirstUseDate = "2025-11-15";
  wagen.PrivateUseVat = true;
  wagen.PrivateUseVatRateKey = "custom";
  wagen.PrivateUseVatRate = 19;
  betriebe::VehicleRepository(s.db).Create(s.b, wagen);

  // An owned office with its depreciation recorded for last year, and rent
  // recorded both as a cost position and as a contract.
  betriebe::PremiseInput buero;
  buero.Name = "Werkhalle";
  buero.Ownership = "owned";
  buero.DeductionMethod = "full";
  // 3 % of 200000 gives the 6.000,00 € of yearly depreciation expected on the page.
  buero.BuildingCost = 200000;
  buero.AfaRatePct = 3;
  const int64_t halle = betriebe::PremiseRepository(s.db).Create(s.b, buero);
  const std::string vorjahr = std::to_string(
      int(uhr::heute().year()) -
      1);
  // Two cost positions without a booking, which the page counts as such. The depreciation matches
  // the computed 6000 and is ticked as recorded.
  s.db.exec("INSERT INTO `betrieb_premise_costs` (`betrieb_id`, `premise_id`, `cost_type`, `due_date`, `amount_net`) "
            "VALUES (?, ?, 'building_afa', ?, 6000), (?, ?, 'rent', ?, 900)",
            {s.b, halle, vorjahr + "-12-31", s.b, halle, vorjahr + "-01-01"});
  // A copy of the other rent contract with a new title and room. Together with the cost position
  // of type "rent" it records the same kind of cost twice, which the page has to point out.
  betriebe::ContractInput hallenmiete = miete;
  hallenmiete.Title = "Hallenmiete";
  hallenmiete.PremiseID = halle;
  betriebe::ContractRepository(s.db).Create(s.b, hallenmiete);

  // One fetch serves both lists of texts. The tick stands for a cost type that was recorded, the
  // open circle for one still without an entry, here the Grundsteuer.
  const std::string seite = s.seite();
  for (const char* text : {"Gebäude-AfA: 6.000,00 € im Jahr", "Anlage EÜR", "✔ Gebäude-AfA ", "○ Grundsteuer (Zeile 40)",
                           "Die Miete steht als Kostenposition und als Mietvertrag", "2 Kostenposition(en) ohne Buchung"})
    EXPECT_TRUE(enthaelt(seite, text)) << text;
  for (const char* text :
       {"Für „häusliches Arbeitszimmer“ ist EÜR-Zeile 66", "Wohnraummiete ist umsatzsteuerfrei (§ 4 Nr. 12 UStG)",
        "Gebucht wird der betriebliche Anteil (20,00 %)", "Versicherungsbeiträge ohne Umsatzsteuer (§ 4 Nr. 10 UStG)",
        "aktueller Monat: 525,31 € brutto", "noch nicht gebucht: 11/2025, 12/2025, 01/2026",
        "Voraussetzung der 1-%-Regelung"})
    EXPECT_TRUE(enthaelt(seite, text)) << text;
}

}  // namespace
}  // namespace kh::web

namespace kh::web {
namespace {

using namespace betriebetest;

// Covers the separate pages for a new and an existing contract, which answer differently from the
// save on the contracts tab.
TEST(VertragSeiten, NeuBearbeitenUndFremdeVertraege) {
  VertragStand s;
  auto neu = s.admin.get("/betriebe/contracts/new");
  ASSERT_EQ(neu.status, 200);
  EXPECT_TRUE(enthaelt(neu.body, "Neuer Vertrag"));
  EXPECT_TRUE(enthaelt(neu.body, "href=\"/betriebe/" + std::to_string(s.b) + "/edit?tab=tab-vertraege\""));

  // Stored as entered: no rate lookup, a two-year interval stays.
  auto a = s.senden("/betriebe/contracts/new", {{"title", "Wartung", ""},
                                                {"contract_type", "other", ""},
                                                {"vat_rate_key", "custom", ""},
                                                {"vat_rate", "7", ""},
                                                {"interval_months", "24", ""},
                                                {"amount_net", "1.234,50", ""},
                                                {"is_active", "1", ""}});
  ASSERT_EQ(a.status, 303);
  // The form names no business, so the contract goes to the current one, and the redirect leads to
  // that business's tab.
  EXPECT_EQ(a.location(), "/betriebe/" + std::to_string(s.b) + "/edit?tab=tab-vertraege");
  auto v = s.vertrag("Wartung");
  EXPECT_DOUBLE_EQ(v.get<double>(2), 7);
  EXPECT_EQ(v.get<int64_t>(3), 24);

  // A failed save shows the form again with the error and the values.
  auto f = s.senden("/betriebe/contracts/new", {{"title", "", ""}, {"contract_type", "rent", ""},
                                                {"partner_name", "Hausverwaltung Kern", ""},
                                                {"interval_months", "1", ""}, {"vat_rate_key", "free", ""}});
  // This page answers with the form itself and status 422, where the tab would redirect with a
  // message. The partner's name typed before is therefore still in its field.
  EXPECT_EQ(f.status, 422);
  EXPECT_TRUE(enthaelt(f.body, "bitte einen Titel für den Vertrag angeben"));
  EXPECT_TRUE(enthaelt(f.body, "value=\"Hausverwaltung Kern\""));

  // The edit page keeps the stored expense account it has no field for.
  std::string id = std::to_string(v.get<int64_t>(0));
  int64_t konto = s.db.queryRow("SELECT MIN(`id`) FROM `chart_of_accounts` WHERE `account_type` = 'expense'")
                      .get<int64_t>(0);
  // Set by SQL, as the form posted below carries no expense account. Its absence must not be taken
  // for a wish to clear the account.
  s.db.exec("UPDATE `betrieb_contracts` SET `expense_account_id` = ? WHERE `id` = ?", {konto, id});
  auto seite = s.admin.get("/betriebe/contracts/" + id + "/edit");
  ASSERT_EQ(seite.status, 200);
  EXPECT_TRUE(enthaelt(seite.body, "Vertrag bearbeiten"));
  EXPECT_TRUE(enthaelt(seite.body, "value=\"Wartung\""));
  auto u = s.senden("/betriebe/contracts/" + id + "/edit", {{"title", "Wartung neu", ""},
                                                            {"contract_type", "other", ""},
                                                            {"vat_rate_key", "custom", ""},
                                                            {"vat_rate", "7", ""},
                                                            {"interval_months", "24", ""},
                                                            {"is_active", "1", ""}});
  EXPECT_EQ(u.status, 303);
  EXPECT_EQ(s.db.queryRow("SELECT `title`, `expense_account_id` FROM `betrieb_contracts` WHERE `id` = ?", {id})
                .get<int64_t>(1),
            konto);
  // The same id under the new title: the row was changed, not added a second time.
  EXPECT_EQ(s.vertrag("Wartung neu").get<int64_t>(0), v.get<int64_t>(0));
  // The contracts tab lists it with its edit object and booking buttons.
  auto tab = s.seite();
  // The edit object is JSON inside an HTML attribute, so its quotation marks appear as &#34; in
  // the page source.
  EXPECT_TRUE(enthaelt(tab, "&#34;title&#34;:&#34;Wartung neu&#34;"));
  EXPECT_TRUE(enthaelt(tab, "form=\"vertrag-buchen\" name=\"id\" value=\"" + id + "\""));

  // Another business's contract and unknown ids.
  int64_t west = s.benutzer("west", R"({"betriebe":true,"betriebe.settings":true,"betriebe.view":true})");
  // This user sees only the other business. Both opening and posting the edit form have to be
  // refused, not just the save.
  betriebe::SetUserBetriebIDs(s.db, west, {s.fremd});
  Browser e(s);
  e.anmelden("west");
  EXPECT_EQ(e.get("/betriebe/contracts/" + id + "/edit").status, 403);
  EXPECT_EQ(s.senden(e, "/betriebe/contracts/" + id + "/edit", {{"title", "Gekapert", ""}}).status, 403);
  // An id that is no number and a number without a contract both give 404.
  EXPECT_EQ(s.admin.get("/betriebe/contracts/abc/edit").status, 404);
  EXPECT_EQ(s.admin.get("/betriebe/contracts/99999/edit").status, 404);
}

TEST(VertragSeiten, OhneBetriebKeinVertrag) {
  // The plain Stand creates no business. The empty form still opens, but saving is answered with
  // 400, as there is no business to attach the contract to.
  Stand s;
  EXPECT_EQ(s.admin.get("/betriebe/contracts/new").status, 200);
  auto a = s.senden("/betriebe/contracts/new", {{"title", "Miete", ""}, {"contract_type", "rent", ""}});
  EXPECT_EQ(a.status, 400);
  EXPECT_TRUE(enthaelt(a.body, "Bitte zuerst einen Betrieb anlegen und aktivieren."));
  // Without a business there is no contracts tab to return to, so the link leads to the overview
  // of businesses.
  EXPECT_TRUE(enthaelt(s.admin.get("/betriebe/contracts/new").body, "href=\"/betriebe\""));
}

}  // namespace
}  // namespace kh::web
