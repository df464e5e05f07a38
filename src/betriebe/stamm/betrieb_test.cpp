#include "betriebe/stamm/betrieb.h"

#include <gtest/gtest.h>

#include <tuple>

#include "finance/kontenfindung.h"

#include "schema/regel.h"

#include "betriebe/stamm/betriebe_testbasis.h"
#include "betriebe/stamm/zugriff.h"
#include "common/uhr.h"
#include "settings/settings.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

std::string fehler(const std::function<void()>& f) {
  try {
    f();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Creating, reading and changing; run on both engines.
void stammdaten(const db::DB& db) {
  Repository repo(db);
  EXPECT_THROW(repo.FirstActive(), db::NoRows);
  BetriebInput in;
  in.Name = "Brötchen & Söhne GmbH";
  in.InvoiceDigits = 1;
  in.TaxScheme = "intra_eu";
  in.DunningFeeLevel1 = 0;
  in.BankIBAN = "DE89 3704 0044 0532 0130 00";
  in.ElectronicAddress = " 4007630000017 ";
  in.ElectronicAddressScheme = " 0088";
  in.HasAnzeige = true;
  in.DisplayCode = " bs ";
  in.DisplayColor = "#2D6FF2";
  in.IsActive = true;
  const int64_t a = repo.Create(in);
  Betrieb b = repo.Get(a);
  EXPECT_EQ(b.Slug, "broetchen-soehne-gmbh");
  EXPECT_EQ(b.InvoiceDigits, 3);
  EXPECT_EQ(b.TaxScheme, "standard");
  EXPECT_EQ(b.TaxSchemeLabel(), "Regelbesteuerung");
  EXPECT_EQ(b.Country, "DE");
  EXPECT_EQ(b.InvoicePrefix, "R");
  EXPECT_EQ(b.CustomerPrefix, "K");
  EXPECT_EQ(b.DunningFeeLevel1, 0);
  EXPECT_EQ(b.DunningFeeLevel2, 5);
  EXPECT_DOUBLE_EQ(b.DunningInterestPct, 8.12);
  EXPECT_EQ(b.TermsOfPayment, "Zahlbar innerhalb von 14 Tagen netto.");
  EXPECT_EQ(b.ElectronicAddress.value_or(""), "4007630000017");
  EXPECT_EQ(b.ElectronicAddressScheme.value_or(""), "0088");
  EXPECT_EQ(b.DisplayCode.value_or(""), "bs");
  EXPECT_EQ(b.DisplayColor.value_or(""), "#2d6ff2");
  EXPECT_FALSE(b.LegalName.has_value());  // null columns read as absent
  EXPECT_FALSE(b.MainDBRevenueAccountID.has_value());
  EXPECT_EQ(b.GaebVersion, "3.3");
  EXPECT_EQ(b.LogoWidthMM, 28.0);
  EXPECT_TRUE(b.PdfDuplexPrint);
  EXPECT_TRUE(b.DunningInterestStatutory == false);  // written from the input

  // slugs of further businesses with the same name, typed slugs
  EXPECT_EQ(repo.Get(repo.Create(in)).Slug, "broetchen-soehne-gmbh-2");
  EXPECT_EQ(repo.Get(repo.Create(in)).Slug, "broetchen-soehne-gmbh-3");
  BetriebInput t = in;
  t.Slug = "Brötchen & Söhne";
  const int64_t typed = repo.Create(t);
  EXPECT_EQ(repo.Get(typed).Slug, "broetchen---soehne");
  EXPECT_EQ(fehler([&] { repo.Create(t); }),
            "die Kurzkennung „broetchen---soehne“ ist bereits vergeben - bitte eine andere wählen oder das Feld leer lassen");
  t.Slug = std::string(39, 'a') + "-bcdef";
  t.Name = "%%%";
  EXPECT_EQ(repo.Get(repo.Create(t)).Slug, std::string(39, 'a'));
  t.Slug = "";
  EXPECT_EQ(repo.Get(repo.Create(t)).Slug, "betrieb");
  t.Name = std::string(45, 'x');
  EXPECT_EQ(repo.Get(repo.Create(t)).Slug, std::string(40, 'x'));
  EXPECT_EQ(repo.Get(repo.Create(t)).Slug, std::string(38, 'x') + "-2");

  // update: empty slug keeps it, own slug is fine, digits capped
  BetriebInput u = in;
  u.Name = "Neuer Name";
  u.InvoiceDigits = 12;
  u.LegalName = "Neu GmbH";
  u.IsActive = false;
  repo.Update(a, u);
  b = repo.Get(a);
  EXPECT_EQ(b.Slug, "broetchen-soehne-gmbh");
  EXPECT_EQ(b.InvoiceDigits, 8);
  EXPECT_EQ(b.LegalName.value_or(""), "Neu GmbH");
  EXPECT_FALSE(b.IsActive);
  u.Slug = "broetchen-soehne-gmbh";
  EXPECT_NO_THROW(repo.Update(a, u));
  u.Slug = "broetchen---soehne";
  EXPECT_THROW(repo.Update(a, u), Error);
  EXPECT_NO_THROW(repo.Update(999999, in));  // no such row: nothing happens

  // reading: only active ones, sorted by name; first active by id
  auto active = repo.List(true);
  for (const auto& x : active) EXPECT_TRUE(x.IsActive);
  EXPECT_EQ(repo.List(false).size(), active.size() + 1);
  EXPECT_TRUE(std::is_sorted(active.begin(), active.end(),
                             [](const Betrieb& l, const Betrieb& r) { return l.Name < r.Name; }));
  EXPECT_EQ(repo.FirstActive().ID, a + 1);
  EXPECT_THROW(repo.Get(999999), db::NoRows);
  BetriebFreigabe nur{{a, typed}, true};
  auto erlaubt = repo.List(false, nur);
  ASSERT_EQ(erlaubt.size(), 2u);
  EXPECT_TRUE(repo.List(false, BetriebFreigabe{{}, true}).empty());

  // Get inside the caller's transaction sees what it inserted
  {
    db::Tx tx = db.begin();
    tx.exec("INSERT INTO `betriebe` (`slug`, `name`) VALUES ('im-tx', 'Im Tx')");
    const int64_t id = tx.queryRow("SELECT `id` FROM `betriebe` WHERE `slug` = 'im-tx'").get<int64_t>(0);
    EXPECT_EQ(Repository(db, &tx).Get(id).Name, "Im Tx");
    tx.rollback();
  }

  // Create writes in the caller's transaction: its slug check sees the
  // transaction's own rows, and a rollback removes the business.
  {
    db::Tx tx = db.begin();
    Repository imTx(db, &tx);
    BetriebInput neu;
    neu.Name = "Nur im Tx";
    neu.HasAnzeige = true;
    neu.DisplayCode = "TX";
    neu.DisplayColor = "#2d6ff2";
    const int64_t erster = imTx.Create(neu);
    const int64_t zweiter = imTx.Create(neu);
    EXPECT_EQ(imTx.Get(erster).Slug, "nur-im-tx");
    EXPECT_EQ(imTx.Get(zweiter).Slug, "nur-im-tx-2");
    EXPECT_EQ(tx.queryRow("SELECT `display_code` FROM `betriebe` WHERE `id` = ?", {erster}).get<std::string>(0), "TX");
    tx.rollback();
    EXPECT_THROW(repo.Get(erster), db::NoRows);
    EXPECT_THROW(repo.Get(zweiter), db::NoRows);
  }

  // setters
  repo.UpdateDatevSettings(a, 1234567, -5, 3);
  b = repo.Get(a);
  EXPECT_EQ(b.DatevConsultantNumber, 1234567);
  EXPECT_EQ(b.DatevClientNumber, 0);
  EXPECT_EQ(b.DatevAccountLength, 0);
  repo.UpdateDatevSettings(a, 1, 2, 9);
  EXPECT_EQ(repo.Get(a).DatevAccountLength, 9);
  // a version the writer does not produce is refused, nothing changes
  EXPECT_THROW(repo.GaebEinstellen(a, true, "3.1"), schema::WertFehler);
  EXPECT_FALSE(repo.Get(a).GaebEnabled);
  repo.GaebEinstellen(a, true, "");
  repo.PaypalLinkEinstellen(a, true);
  b = repo.Get(a);
  EXPECT_TRUE(b.GaebEnabled);
  EXPECT_EQ(b.GaebVersion, "3.3");
  EXPECT_TRUE(b.PaypalLinkEnabled);
  repo.GaebEinstellen(a, false, "3.2");
  EXPECT_EQ(repo.Get(a).GaebVersion, "3.2");
  db.exec("UPDATE `betriebe` SET `datev_client_number` = 'abc' WHERE `id` = ?", {a});
  EXPECT_THROW(repo.Get(a), std::exception);  // not a whole number
  repo.Deactivate(typed);
  EXPECT_FALSE(repo.Get(typed).IsActive);

  // delete: refused while documents exist
  neuerBeleg(db, typed, "invoice", "ENTWURF-1");
  EXPECT_EQ(fehler([&] { repo.Delete(typed); }),
            "Betrieb hat 1 Belege und kann nicht gelöscht werden. Deaktivieren statt löschen.");
  const int64_t leer = neuerBetrieb(db, "Leer");
  repo.Delete(leer);
  EXPECT_THROW(repo.Get(leer), db::NoRows);
}

void briefpapier(const db::DB& db) {
  Repository repo(db);
  const int64_t id = neuerBetrieb(db, "Layout GmbH");
  PdfLayoutTextInput in;
  in.HeaderLeft = "   ";
  in.HeaderText = "  Zeile 1\nZeile 2  ";
  in.HeaderTextSize = 72;
  in.HeaderLeftSize = 73;
  in.HeaderRightSize = -5;
  in.FooterSize = 1;
  in.ShowRecipientAddress = false;
  repo.UpdatePdfLayoutTexts(id, in);
  Betrieb b = repo.Get(id);
  EXPECT_FALSE(b.PdfHeaderLeft.has_value());
  EXPECT_EQ(b.PdfHeaderText.value_or(""), "Zeile 1\nZeile 2");
  EXPECT_EQ(b.PdfHeaderTextSize, 72);
  EXPECT_EQ(b.PdfHeaderLeftSize, 0);
  EXPECT_EQ(b.PdfHeaderRightSize, 0);
  EXPECT_EQ(b.PdfFooterSize, 1);
  EXPECT_FALSE(b.PdfShowRecipientAddress);

  // the preview changes the record only
  PdfLayoutTextInput vorschau = in;
  vorschau.FooterLeft = "Nur Vorschau";
  b.AnwendenPdfLayoutTexte(vorschau);
  EXPECT_EQ(b.PdfFooterLeft.value_or(""), "Nur Vorschau");
  EXPECT_FALSE(repo.Get(id).PdfFooterLeft.has_value());

  // installation-wide header texts fill only the gaps
  settings::Set(db, "pdf_header_left", "  Globaler Titel ");
  settings::Set(db, "pdf_header_text", "Globaler Text");
  settings::Set(db, "pdf_header_right", "   ");
  b = repo.Get(id);
  ApplyGlobalPdfLayout(db, &b);
  EXPECT_EQ(b.PdfHeaderLeft.value_or(""), "  Globaler Titel ");
  EXPECT_EQ(b.PdfHeaderText.value_or(""), "Zeile 1\nZeile 2");
  EXPECT_FALSE(b.PdfHeaderRight.has_value());
  ApplyGlobalPdfLayout(db, nullptr);

  repo.UpdateLogo(id, "logos/a.png", -3, 0);
  b = repo.Get(id);
  EXPECT_EQ(b.LogoPath.value_or(""), "logos/a.png");
  EXPECT_EQ(b.LogoWidthMM, 28.0);
  repo.UpdateLogo(id, "", 45.5, 0);
  b = repo.Get(id);
  EXPECT_FALSE(b.LogoPath.has_value());
  EXPECT_EQ(b.LogoWidthMM, 45.5);
  repo.UpdatePdfOutputOptions(id, false, true);
  b = repo.Get(id);
  EXPECT_FALSE(b.PdfDuplexPrint);
  EXPECT_TRUE(b.PdfHeaderFirstPageOnly);
  for (const auto& [mode, want] : std::vector<std::pair<std::string, std::string>>{
           {"background_only", "background_only"}, {"Background_Only", "letterhead"}, {"", "letterhead"},
           {" letterhead", "letterhead"}}) {
    repo.UpdateLetterheadPdf(id, "briefpapier.pdf", mode);
    EXPECT_EQ(repo.Get(id).PdfLayoutMode, want) << mode;
  }
}

// A switch of the tax scheme, once something is posted, holds from the
// program's day: at 0:30 in Berlin on 15 April (22:30 UTC the day before)
// the form's switch is dated the 15th, whatever day the database server's
// clock and zone give; a switch back on the same day replaces it.
void wechselAmProgrammtag(const db::DB& db) {
  Repository repo(db);
  BetriebInput in;
  in.Name = "Wechsel & Co";
  in.TaxScheme = "standard";
  in.IsActive = true;
  const int64_t id = repo.Create(in);
  geschaeftsjahrAnlegen(db, 2027);
  for (const char* nr : {"9901", "9902"})
    db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES (?, 'Konto', 'asset')",
            {std::string(nr)});
  db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
          "`credit_account_id`, `amount`, `betrieb_id`, `fiscal_year_id`) SELECT 'W-1', '2027-02-01', 'Miete', "
          "(SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '9901'), (SELECT `id` FROM "
          "`chart_of_accounts` WHERE `account_number` = '9902'), 10, ?, `id` FROM `fiscal_years` WHERE "
          "`start_date` = '2027-01-01'",
          {id});
  auto verlauf = [&] {
    std::string out;
    for (const auto& r : db.query("SELECT `valid_from`, `tax_scheme` FROM `betrieb_tax_schemes` WHERE `betrieb_id` = ? "
                                  "ORDER BY `valid_from`",
                                  {id}))
      out += r.at(0).asString().substr(0, 10) + " " + r.get<std::string>(1) + "\n";
    return out;
  };
  uhr::FesteZeit nacht("2027-04-14 22:30:00");
  in.TaxScheme = "small_business";
  repo.Update(id, in);
  EXPECT_EQ(verlauf(), "0001-01-01 standard\n2027-04-15 small_business\n");
  // The same day, through a statement of its own.
  db.exec("UPDATE `betriebe` SET `tax_scheme` = 'standard' WHERE `id` = ?", {id});
  EXPECT_EQ(verlauf(), "0001-01-01 standard\n2027-04-15 standard\n");
  // A day later the next switch holds from that day.
  nacht.setzen(uhr::jetzt() + std::chrono::hours(24));
  in.TaxScheme = "small_business";
  repo.Update(id, in);
  EXPECT_EQ(verlauf(), "0001-01-01 standard\n2027-04-15 standard\n2027-04-16 small_business\n");
}

// A switch of the scheme or the taxation type holds from the day the form
// gives ("gültig ab", today when empty): the history keeps the days before
// as they were, a later change of the other value keeps the first; a day
// inside a filed period, one after today or no day at all is refused and
// changes nothing.
void wechselGueltigAb(const db::DB& db) {
  Repository repo(db);
  BetriebInput in;
  in.Name = "Gültig & Co";
  in.TaxScheme = "standard";
  in.TaxationType = "soll";
  in.IsActive = true;
  const int64_t id = repo.Create(in);
  geschaeftsjahrAnlegen(db, 2027);
  for (const char* nr : {"9911", "9912"})
    db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES (?, 'Konto', 'asset')",
            {std::string(nr)});
  db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
          "`credit_account_id`, `amount`, `betrieb_id`, `fiscal_year_id`) SELECT 'G-1', '2027-01-10', 'Miete', "
          "(SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '9911'), (SELECT `id` FROM "
          "`chart_of_accounts` WHERE `account_number` = '9912'), 10, ?, `id` FROM `fiscal_years` WHERE "
          "`start_date` = '2027-01-01'",
          {id});
  // January and the first quarter filed
  for (const auto& [art, monat, quartal] : {std::tuple{"monthly", 1, 0}, std::tuple{"quarterly", 0, 1}})
    db.exec("INSERT INTO `vat_return_history` (`vat_return_id`, `betrieb_id`, `return_type`, `period_year`, "
            "`period_month`, `period_quarter`, `taxation_type`, `status`, `created_at`) VALUES (1, ?, ?, 2027, ?, ?, "
            "'soll', 'submitted', '2027-04-10 09:00:00')",
            {id, std::string(art), monat ? db::Value(int64_t(monat)) : db::Value(),
             quartal ? db::Value(int64_t(quartal)) : db::Value()});
  EXPECT_EQ(repo.LetzterGemeldeterTag(id), "2027-03-31");
  auto verlauf = [&] {
    std::string out;
    for (const auto& z : repo.Besteuerungsverlauf(id)) out += z.Ab + " " + z.Steuerart + " " + z.Versteuerung + "\n";
    return out;
  };
  uhr::FesteZeit tag("2027-04-20 10:00:00");
  const std::string vorher = verlauf();
  EXPECT_EQ(vorher, "0001-01-01 standard soll\n");
  struct Fall {
    std::string ab, fehler;
  } faelle[] = {
      {"2027-03-31", "„gültig ab“: Die Voranmeldungen bis 31.03.2027 sind abgeschlossen oder übermittelt – ein Wechsel "
                     "gilt frühestens ab dem Tag danach."},
      {"2027-04-21", "„gültig ab“: Ein Wechsel lässt sich nicht für einen künftigen Tag eintragen."},
      {"2027-02-30", "„gültig ab“: «2027-02-30» ist kein gültiges Datum."},
  };
  in.TaxationType = "ist";
  for (const auto& f : faelle) {
    in.TaxValidFrom = f.ab;
    std::string meldung;
    try {
      repo.Update(id, in);
    } catch (const Invalid& e) {
      meldung = e.what();
    }
    EXPECT_EQ(meldung, f.fehler) << f.ab;
    EXPECT_EQ(verlauf(), vorher) << f.ab;
    EXPECT_EQ(db.queryRow("SELECT `taxation_type` FROM `betriebe` WHERE `id` = ?", {id}).get<std::string>(0), "soll");
  }
  // Ist from the first day after the filed quarter
  in.TaxValidFrom = "2027-04-01";
  repo.Update(id, in);
  EXPECT_EQ(verlauf(), "0001-01-01 standard soll\n2027-04-01 standard ist\n");
  EXPECT_EQ(finance::VersteuerungAm(db, id, "2027-03-31"), "soll");
  EXPECT_EQ(finance::VersteuerungAm(db, id, "2027-04-01"), "ist");
  // a small business from the 10th: the type stays Ist
  in.TaxScheme = "small_business";
  in.TaxValidFrom = "2027-04-10";
  repo.Update(id, in);
  EXPECT_EQ(verlauf(), "0001-01-01 standard soll\n2027-04-01 standard ist\n2027-04-10 small_business ist\n");
  // back to Soll from the 5th: the scheme of each day stays
  in.TaxationType = "soll";
  in.TaxValidFrom = "2027-04-05";
  repo.Update(id, in);
  EXPECT_EQ(verlauf(), "0001-01-01 standard soll\n2027-04-01 standard ist\n2027-04-05 standard soll\n2027-04-10 "
                       "small_business soll\n");
  // no day given: today
  in.TaxScheme = "standard";
  in.TaxValidFrom = "";
  repo.Update(id, in);
  EXPECT_EQ(verlauf(), "0001-01-01 standard soll\n2027-04-01 standard ist\n2027-04-05 standard soll\n2027-04-10 "
                       "small_business soll\n2027-04-20 standard soll\n");
  // a save that changes neither asks no day
  in.TaxValidFrom = "2026-01-01";
  repo.Update(id, in);
  EXPECT_EQ(finance::SteuerartAm(db, id, "2027-04-20"), "standard");
}

}  // namespace

TEST(Betrieb, SlugNormalisieren) {
  EXPECT_EQ(NormalizeSlug("  Brötchen & Söhne "), "broetchen---soehne");
  EXPECT_EQ(NormalizeSlug("ÄRGER_über-Maß"), "aerger_ueber-mass");
  EXPECT_EQ(NormalizeSlug(" -x- "), "x");
  EXPECT_EQ(NormalizeSlug("   "), "");
}

TEST(Betrieb, SQLite) {
  Frisch f;
  stammdaten(f.db);
  briefpapier(f.db);
  wechselAmProgrammtag(f.db);
  wechselGueltigAb(f.db);
}

TEST(Betrieb, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  stammdaten(f.db);
  briefpapier(f.db);
  wechselAmProgrammtag(f.db);
  wechselGueltigAb(f.db);
}
