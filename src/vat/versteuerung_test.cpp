// A year of a business that switches from taxation on agreed remuneration
// (Soll) to received remuneration (Ist) and back, with a small-business
// period and write-offs before and after the switches, run through the real
// document flow: each month's return equals what the ledger gives under
// that month's rules, a filed month stays as filed through every later
// switch, and every invoice is taxed once (or, written off, corrected
// once). Both charts, both engines.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "betriebe/belege/forderungen_testbasis.h"
#include "betriebe/eingang/eingang.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/zahlungen/abschreibung.h"
#include "common/uhr.h"
#include "finance/kontenfindung.h"
#include "finance/ledger.h"
#include "vat/vat.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

std::string vsMonatsende(const std::string& ym) {
  using namespace std::chrono;
  const year_month_day_last l{year(std::stoi(ym.substr(0, 4))) / month(unsigned(std::stoi(ym.substr(5, 2)))) / last};
  return ym + "-" + (unsigned(l.day()) < 10 ? "0" : "") + std::to_string(unsigned(l.day()));
}

struct vsJahr {
  Bestand& k;
  bool skr04;

  int64_t rechnung(const std::string& datum, double netto, double satz = 19) const {
    DocumentInput in;
    in.CustomerID = k.kunde;
    in.DocumentDate = datum;
    in.DueDate = datum;
    in.TaxRate = satz;
    DocumentItemInput p;
    p.Name = "Leistung";
    p.Quantity = 1;
    p.UnitPriceNet = netto;
    p.TaxRate = satz;
    if (satz == 0) p.TaxCategory = "E";
    in.Items.push_back(p);
    const int64_t id = k.repo.createTyped(k.betrieb, "invoice", in);
    k.repo.Finalize(id, 1);
    return id;
  }
  void zahlen(int64_t id, const std::string& datum, double betrag) const {
    k.repo.RecordPayment(id, datum, betrag, k.bank, 1);
  }
  void abschreiben(int64_t id, const std::string& datum) const { WriteOff(k.repo, id, datum, "", 1); }
  // A supplier's invoice of `netto` at `satz`, booked.
  void eingang(const std::string& datum, double netto, double satz) const {
    k.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ? WHERE `id` = ?",
              {k.konto(skr04 ? "3300" : "1600"), k.betrieb});
    eingang::IncomingInvoiceInput in;
    in.VendorName = "Lieferant KG";
    in.InvoiceNumber = "ER-" + datum;
    in.InvoiceDate = datum;
    in.TotalNet = netto;
    in.TotalTax = money::Round2(netto * satz / 100);
    in.TotalGross = in.TotalNet + in.TotalTax;
    in.ExpenseAccountID = k.konto(skr04 ? "5900" : "3100");
    in.Taxes = {{satz, netto, in.TotalTax}};
    auto repo = eingang::NeuesIncomingInvoiceRepository(k.db, "");
    repo.Book(repo.insertRaw(k.betrieb, in), 1);
  }
  // The input VAT the ledger posted in the period, in cents.
  int64_t vorsteuerLaut(const std::string& von, const std::string& bis) const {
    return fzCent(k.db.queryRow("SELECT COALESCE(SUM(CASE WHEN d.`report_key` = 'input_vat' THEN b.`amount` ELSE "
                                "-b.`amount` END), 0) FROM `bookings` b JOIN `chart_of_accounts` d ON d.`id` = "
                                "b.`debit_account_id` JOIN `chart_of_accounts` c ON c.`id` = b.`credit_account_id` "
                                "WHERE b.`betrieb_id` = ? AND b.`booking_date` BETWEEN ? AND ? AND "
                                "COALESCE(b.`is_cancelled`, 0) = 0 AND 'input_vat' IN (d.`report_key`, c.`report_key`)",
                                {k.betrieb, von, bis})
                      .get<double>(0));
  }
  // A change on the business's form, holding from `ab`: the column the
  // form writes (the history's triggers record it with today's row) and the
  // move of that row to the day it holds from, in one transaction.
  void wechsel(const char* spalte, const std::string& wert, const std::string& ab) const {
    db::Tx tx = k.db.begin();
    tx.exec(std::string("UPDATE `betriebe` SET `") + spalte + "` = ? WHERE `id` = ?", {wert, k.betrieb});
    Repository(k.db, &tx).besteuerungDatieren(k.betrieb, ab, std::string(spalte) == "tax_scheme",
                                              std::string(spalte) == "taxation_type");
    tx.commit();
  }
  void melden(const std::string& ym) const {
    vat::Repository repo(k.db);
    const auto r = repo.Calculate(k.betrieb, ym + "-01", vsMonatsende(ym));
    repo.SaveReturn(k.betrieb, std::stoll(ym.substr(0, 4)), std::stoll(ym.substr(5, 2)), 0, r.TaxationType,
                    "submitted", r, 1);
  }

  // The month read from the ledger under each invoice's rule, for the
  // invoices of one rate: an invoice issued under Soll by its postings of
  // output VAT on the VAT accounts of the rate (and a write-off's
  // correction), one issued under Ist by its payments, the tax the share of
  // the invoice's; the base likewise. In cents.
  std::pair<int64_t, int64_t> buchLaut(const std::string& von, const std::string& bis, double satz = 19) const {
    const auto verlauf = finance::Versteuerungsverlauf(k.db, k.betrieb);
    double basis = 0, steuer = 0;
    // the output VAT and its corrections: on the invoice (source)
    for (const auto& r :
         k.db.query("SELECT b.`amount`, d.`document_date`, d.`subtotal_net`, d.`tax_total`, CASE WHEN c.`report_key` = "
                    "'vat' THEN 1 ELSE -1 END FROM `bookings` b JOIN `documents` d ON d.`id` = b.`source_id` LEFT "
                    "JOIN `chart_of_accounts` c ON c.`id` = b.`credit_account_id` JOIN `chart_of_accounts` u ON "
                    "u.`id` = CASE WHEN c.`report_key` = 'vat' THEN b.`credit_account_id` ELSE b.`debit_account_id` "
                    "END WHERE b.`betrieb_id` = ? AND b.`booking_date` BETWEEN ? AND ? AND "
                    "COALESCE(b.`is_cancelled`, 0) = 0 AND d.`tax_total` > 0 AND b.`source_type` IN "
                    "('invoice_output_vat', 'invoice_write_off_vat') AND u.`vat_rate` = ?",
                    {k.betrieb, von, bis, satz})) {
      if (!vat::unterSoll(verlauf, r.get<std::string>(1).substr(0, 10))) continue;
      const double s = r.get<double>(0) * double(r.get<int64_t>(4));
      steuer += s;
      basis += s * r.get<double>(2) / r.get<double>(3);
    }
    // the money received: on the payment, of its invoice
    for (const auto& r :
         k.db.query("SELECT b.`amount`, d.`document_date`, d.`subtotal_net`, d.`tax_total`, d.`total_gross` FROM "
                    "`bookings` b JOIN `payments` p ON p.`id` = b.`source_id` JOIN `documents` d ON d.`id` = "
                    "p.`document_id` WHERE b.`betrieb_id` = ? AND b.`booking_date` BETWEEN ? AND ? AND "
                    "COALESCE(b.`is_cancelled`, 0) = 0 AND d.`tax_total` > 0 AND b.`source_type` = 'invoice_payment' "
                    "AND d.`id` IN (SELECT `document_id` FROM `document_items` WHERE `tax_rate` = ?)",
                    {k.betrieb, von, bis, satz})) {
      if (vat::unterSoll(verlauf, r.get<std::string>(1).substr(0, 10))) continue;
      steuer += r.get<double>(0) * r.get<double>(3) / r.get<double>(4);
      basis += r.get<double>(0) * r.get<double>(2) / r.get<double>(4);
    }
    return {fzCent(basis), fzCent(steuer)};
  }
};

// Month → the return's KZ 81 base and tax, the small-business sales and
// KZ 35/36 (the sales at 5,5 %), in euros, as the rules give them (see the
// sequence below).
struct vsErwartet {
  double net, tax, zero, netAndere = 0, taxAndere = 0;
};
const std::map<std::string, vsErwartet>& vsErwartung() {
  static const std::map<std::string, vsErwartet> m = {
      {"2026-01", {1500, 285, 0}}, {"2026-02", {2000, 380, 0, 300, 16.5}}, {"2026-03", {0, 0, 0}},
      {"2026-04", {0, 0, 0}},      {"2026-05", {400, 76, 0}},              {"2026-06", {0, 0, 0, 200, 11}},
      {"2026-07", {400, 76, 600}}, {"2026-08", {0, 0, 0}},                 {"2026-09", {0, 0, 0}},
      {"2026-10", {700, 133, 0}},  {"2026-11", {1200, 228, 0}},            {"2026-12", {-700, -133, 0}},
  };
  return m;
}

void vsJahrlauf(Bestand& k, bool skr04) {
  vsJahr j{k, skr04};
  vat::Repository repo(k.db);
  std::map<std::string, vat::SavedFigures> gemeldet;
  auto pruefen = [&](const std::string& schritt) {
    for (const auto& [ym, e] : vsErwartung()) {
      SCOPED_TRACE(schritt + ", " + ym);
      const std::string von = ym + "-01", bis = vsMonatsende(ym);
      const auto r = repo.Calculate(k.betrieb, von, bis);
      const auto [basis, steuer] = j.buchLaut(von, bis);
      EXPECT_EQ(fzCent(r.NetStandard), basis);
      EXPECT_EQ(fzCent(r.TaxStandard), steuer);
      const auto [basisAndere, steuerAndere] = j.buchLaut(von, bis, 5.5);
      EXPECT_EQ(fzCent(r.NetOther), basisAndere);
      EXPECT_EQ(fzCent(r.TaxOther), steuerAndere);
      EXPECT_EQ(fzCent(r.OutputTaxTotal), fzCent(r.TaxStandard + r.TaxReduced + r.TaxOther));
      // the detail rows add up to the fields
      int64_t zeilen = 0, zeilenAndere = 0;
      for (const auto& z : repo.OutgoingRows(k.betrieb, von, bis, finance::Versteuerungsverlauf(k.db, k.betrieb))) {
        if (z.Bucket == "std") zeilen += fzCent(z.Tax);
        if (z.Bucket == "oth") zeilenAndere += fzCent(z.Tax);
      }
      EXPECT_EQ(zeilen, fzCent(r.TaxStandard));
      EXPECT_EQ(zeilenAndere, fzCent(r.TaxOther));
      if (auto it = gemeldet.find(ym); it != gemeldet.end())
        for (const auto& d : vat::CompareWithFiled(it->second.Figures, r)) EXPECT_FALSE(d.Differs) << d.Label;
    }
  };
  auto melden = [&](const std::string& ym) {
    j.melden(ym);
    gemeldet[ym] = *repo.FiledReturn(k.betrieb, std::stoll(ym.substr(0, 4)), std::stoll(ym.substr(5, 2)), 0);
  };

  // Soll: one invoice unpaid, one paid in its month; January filed.
  const int64_t re1 = j.rechnung("2026-01-15", 1000);
  const int64_t re2 = j.rechnung("2026-01-18", 500);
  j.zahlen(re2, "2026-01-20", 595);
  melden("2026-01");
  const int64_t re3 = j.rechnung("2026-02-10", 2000);
  // a flat rate of 5,5 % with its own accounts: KZ 35/36, not KZ 86
  k.db.exec("INSERT INTO `tax_rates` (`betrieb_id`, `code`, `name`, `rate`) VALUES (0, 'USt55', 'Pauschal 5,5 %', 5.5)");
  Repository(k.db).KontenFuerSteuersatz(skr04 ? "skr04" : "skr03", 5.5, 0);
  j.rechnung("2026-02-12", 300, 5.5);
  // its input tax is deducted in KZ 66 as any other
  j.eingang("2026-02-14", 100, 5.5);
  melden("2026-02");
  // written off before the switch: corrected in its month
  const int64_t re4 = j.rechnung("2026-03-05", 300);
  j.abschreiben(re4, "2026-03-20");
  pruefen("Soll bis März");
  const auto februar = repo.Calculate(k.betrieb, "2026-02-01", "2026-02-28");
  EXPECT_EQ(fzCent(februar.InputTaxInvoices), 550);
  EXPECT_EQ(fzCent(februar.InputTaxInvoices), j.vorsteuerLaut("2026-02-01", "2026-02-28"));

  // Ist from April: what was taxed on issue is not taxed again when paid.
  j.wechsel("taxation_type", "ist", "2026-04-01");
  pruefen("nach dem Wechsel zur Ist-Versteuerung");
  j.zahlen(re1, "2026-04-10", 1190);
  j.zahlen(re3, "2026-05-05", 2380);
  const int64_t re5 = j.rechnung("2026-04-15", 800);
  const int64_t re6 = j.rechnung("2026-04-20", 400);
  melden("2026-04");
  j.zahlen(re5, "2026-05-20", 476);
  // under Ist, taxed when paid
  const int64_t re55 = j.rechnung("2026-05-25", 200, 5.5);
  j.zahlen(re55, "2026-06-20", 211);
  // written off under Ist: never taxed, nothing to correct
  j.abschreiben(re6, "2026-06-25");

  // A small-business period in July and August.
  j.wechsel("tax_scheme", "small_business", "2026-07-01");
  const int64_t re7 = j.rechnung("2026-07-10", 600, 0);
  j.zahlen(re7, "2026-07-20", 600);
  j.zahlen(re5, "2026-07-15", 476);
  j.wechsel("tax_scheme", "standard", "2026-09-01");
  const int64_t re8 = j.rechnung("2026-09-20", 1200);
  pruefen("nach der Kleinunternehmerzeit");

  // Soll again from October: an invoice of the Ist period is taxed when
  // paid, one of the Soll period on issue and corrected when written off.
  j.wechsel("taxation_type", "soll", "2026-10-01");
  const int64_t re9 = j.rechnung("2026-10-15", 700);
  melden("2026-10");
  j.zahlen(re8, "2026-11-10", 1428);
  j.abschreiben(re9, "2026-12-20");
  pruefen("nach der Rückkehr zur Soll-Versteuerung");

  // the figures as the rules give them, and the year: every invoice taxed
  // once, less what a write-off corrected and what never came in
  double steuerJahr = 0;
  for (const auto& [ym, e] : vsErwartung()) {
    SCOPED_TRACE(ym);
    const auto r = repo.Calculate(k.betrieb, ym + "-01", vsMonatsende(ym));
    EXPECT_EQ(fzCent(r.NetStandard), fzCent(e.net));
    EXPECT_EQ(fzCent(r.TaxStandard), fzCent(e.tax));
    EXPECT_EQ(fzCent(r.NetZero), fzCent(e.zero));
    EXPECT_EQ(fzCent(r.NetOther), fzCent(e.netAndere));
    EXPECT_EQ(fzCent(r.TaxOther), fzCent(e.taxAndere));
    EXPECT_EQ(fzCent(r.NetReduced) + fzCent(r.TaxReduced), 0) << "no 5,5 % in KZ 86";
    steuerJahr += r.TaxStandard;
  }
  EXPECT_EQ(fzCent(steuerJahr), 104500);
  const auto jahr = repo.Calculate(k.betrieb, "2026-01-01", "2026-12-31");
  EXPECT_EQ(fzCent(jahr.TaxStandard), 104500);
  EXPECT_EQ(fzCent(jahr.TaxOther), 2750);
  ASSERT_EQ(jahr.TaxationChanges.size(), 2u);
  EXPECT_EQ(jahr.TaxationChanges[0].Ab + jahr.TaxationChanges[0].Art, "2026-04-01ist");
  EXPECT_EQ(jahr.TaxationChanges[1].Ab + jahr.TaxationChanges[1].Art, "2026-10-01soll");
  EXPECT_EQ(repo.Calculate(k.betrieb, "2026-05-01", "2026-05-31").TaxationType, "ist");
  (void)re9;
}

// An invoice of two rates written off: each rate's base and tax are
// corrected by its share, in the month of the write-off; a second look at
// the month of the invoice still shows it as issued.
// A write-off of an invoice of 19 % and 7 %, made by this version (a loss
// and a tax row per rate) or by the previous one (one loss row, one tax
// row at the invoice's mean rate on the 19 % account): April corrects
// each rate. In June the write-off is taken back (the customer pays after
// all): each row goes back on its own accounts, April stays as filed, June
// corrects back, the tax accounts hold again what the invoice posted, and
// the invoice is open again and takes its payment.
void vsGemischterAusfall(Bestand& k, bool vorigeFassung) {
  DocumentInput in;
  in.CustomerID = k.kunde;
  in.DocumentDate = "2026-03-05";
  in.DueDate = "2026-03-05";
  in.TaxRate = 19;
  for (auto [netto, satz] : {std::pair{1000.0, 19.0}, std::pair{500.0, 7.0}}) {
    DocumentItemInput p;
    p.Name = "Leistung";
    p.Quantity = 1;
    p.UnitPriceNet = netto;
    p.TaxRate = satz;
    in.Items.push_back(p);
  }
  const int64_t id = k.repo.createTyped(k.betrieb, "invoice", in);
  k.repo.Finalize(id, 1);
  const auto saldi = [&] {
    return std::to_string(fzCent(k.saldo("1400"))) + " " + std::to_string(fzCent(k.saldo("1776"))) + " " +
           std::to_string(fzCent(k.saldo("1771"))) + " " + std::to_string(fzCent(k.saldo("2400")));
  };
  const std::string wieGebucht = saldi();
  EXPECT_EQ(wieGebucht, "172500 -19000 -3500 0");
  if (!vorigeFassung) {
    WriteOff(k.repo, id, "2026-04-10", "Insolvenz", 1);
  } else {
    const int64_t jahr =
        k.db.queryRow("SELECT `id` FROM `fiscal_years` WHERE `start_date` <= '2026-04-10' AND `end_date` >= "
                      "'2026-04-10'")
            .get<int64_t>(0);
    const auto zeile = [&](const char* nr, const char* soll, double betrag, db::Value satz, const char* art) {
      k.db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `value_date`, `description`, "
                "`debit_account_id`, `credit_account_id`, `amount`, `gross_amount`, `vat_amount`, `vat_rate`, "
                "`is_vat_booking`, `fiscal_year_id`, `source_type`, `source_id`, `betrieb_id`, `created_by`) VALUES "
                "(?, '2026-04-10', '2026-04-10', 'Forderungsausfall', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)",
                {std::string(nr), k.konto(soll), k.konto("1400"), betrag, betrag,
                 std::string(art) == "invoice_write_off_vat" ? betrag : 0.0, satz,
                 std::string(art) == "invoice_write_off_vat" ? 1 : 0, jahr, std::string(art), id, k.betrieb});
    };
    zeile("ALT-1", "2400", 1500, db::Value(), "invoice_write_off");
    zeile("ALT-2", "1776", 225, db::Value(15), "invoice_write_off_vat");
    k.db.exec("UPDATE `documents` SET `status` = 'written_off', `written_off_at` = '2026-04-10 09:00:00' WHERE `id` = ?",
              {id});
  }
  vat::Repository repo(k.db);
  const auto maerz = repo.Calculate(k.betrieb, "2026-03-01", "2026-03-31");
  EXPECT_EQ(fzCent(maerz.TaxStandard) * 1000 + fzCent(maerz.TaxReduced), 19000 * 1000 + 3500);
  const auto april = repo.Calculate(k.betrieb, "2026-04-01", "2026-04-30");
  EXPECT_EQ(fzCent(april.NetStandard), -100000);
  EXPECT_EQ(fzCent(april.TaxStandard), -19000);
  EXPECT_EQ(fzCent(april.NetReduced), -50000);
  EXPECT_EQ(fzCent(april.TaxReduced), -3500);
  // the detail rows name the write-off
  int64_t zeilen = 0;
  for (const auto& z : repo.OutgoingRows(k.betrieb, "2026-04-01", "2026-04-30", "soll"))
    if (z.Basis == "Forderungsausfall (§ 17 UStG)") zeilen += fzCent(z.Tax);
  EXPECT_EQ(zeilen, -22500);
  repo.SaveReturn(k.betrieb, 2026, 4, 0, "soll", "submitted", april, 1);

  // June: the write-off taken back from its loss row on the booking page.
  uhr::FesteZeit juni("2026-06-15 10:00:00");
  const int64_t verlust =
      k.db.queryRow("SELECT MIN(`id`) FROM `bookings` WHERE `source_type` = 'invoice_write_off' AND `source_id` = ?",
                    {id})
          .get<int64_t>(0);
  const finance::StornoErgebnis e = finance::BookingRepository(k.db).CancelMitErgebnis(verlust, "Zahlung eingegangen", 1);
  EXPECT_EQ(e.Datum, "2026-06-15");
  EXPECT_EQ(e.Hinweis, "");
  ASSERT_TRUE(e.Ausbuchung.has_value());
  EXPECT_EQ(e.Ausbuchung->Status, "overdue");
  EXPECT_EQ(fzCent(e.Ausbuchung->Offen), 172500);
  EXPECT_EQ(saldi(), wieGebucht);
  EXPECT_EQ(k.status(id), "overdue");
  EXPECT_FALSE(k.repo.Get(id).WrittenOffAt.has_value());
  // April as filed
  const auto aprilDanach = repo.Calculate(k.betrieb, "2026-04-01", "2026-04-30");
  for (const auto& d : vat::CompareWithFiled(april, aprilDanach)) EXPECT_FALSE(d.Differs) << d.Kennzahl << " " << d.Label;
  const auto juniR = repo.Calculate(k.betrieb, "2026-06-01", "2026-06-30");
  EXPECT_EQ(fzCent(juniR.NetStandard), 100000);
  EXPECT_EQ(fzCent(juniR.TaxStandard), 19000);
  EXPECT_EQ(fzCent(juniR.NetReduced), 50000);
  EXPECT_EQ(fzCent(juniR.TaxReduced), 3500);
  zeilen = 0;
  for (const auto& z : repo.OutgoingRows(k.betrieb, "2026-06-01", "2026-06-30", "soll"))
    if (z.Basis == "Storno des Forderungsausfalls (§ 17 Abs. 2 Nr. 1 Satz 2 UStG)") zeilen += fzCent(z.Tax);
  EXPECT_EQ(zeilen, 22500);
  // the quarter adds its months up
  const auto q2 = repo.Calculate(k.betrieb, "2026-04-01", "2026-06-30");
  EXPECT_EQ(fzCent(q2.TaxStandard), 0);
  EXPECT_EQ(fzCent(q2.TaxReduced), 0);
  // the customer's money is taken now
  k.repo.RecordPayment(id, "2026-06-15", 1725, k.bank, 1);
  EXPECT_EQ(k.status(id), "paid");
  EXPECT_EQ(fzCent(k.saldo("1400")), 0);
}

// Every order of two part payments, a write-off, its taking back and a
// credit note on an invoice of 1.000,00 + 19 %, each step in a month of its
// own (January to May): a step the invoice's state refuses is refused by
// name and books nothing; after every step the invoice is written off
// exactly while a write-off of it stands, and what is open on the
// invoices is what the receivable holds; after each order every month's
// output tax in the return is what the ledger's output tax account moved.
void vsAusfallFolgen(Bestand& k) {
  std::string folge = "AGRZZ";
  std::sort(folge.begin(), folge.end());
  vat::Repository vat(k.db);
  const std::vector<std::string> erlaubt = {
      "ist als uneinbringlich ausgebucht",  // money or a credit note beside a write-off
      "bereits als uneinbringlich ausgebucht", "bereits vollständig bezahlt"};
  std::vector<int64_t> rechnungen;
  int folgen = 0;
  do {
    SCOPED_TRACE(folge);
    ++folgen;
    const int64_t id = [&] {
      uhr::FesteZeit tag("2026-01-05 09:00:00");
      DocumentInput in;
      in.CustomerID = k.kunde;
      in.DocumentDate = in.DueDate = "2026-01-05";
      in.TaxRate = 19;
      DocumentItemInput p;
      p.Name = "Leistung";
      p.Quantity = 1;
      p.UnitPriceNet = 1000;
      p.TaxRate = 19;
      in.Items.push_back(p);
      const int64_t neu = k.repo.createTyped(k.betrieb, "invoice", in);
      k.repo.Finalize(neu, 1);
      return neu;
    }();
    rechnungen.push_back(id);
    for (size_t i = 0; i < folge.size(); ++i) {
      const std::string datum = "2026-0" + std::to_string(i + 1) + "-20";
      SCOPED_TRACE(std::string(1, folge[i]) + " am " + datum);
      uhr::FesteZeit tag(datum + " 10:00:00");
      const int64_t vorher = k.db.queryRow("SELECT COUNT(*) FROM `bookings`").get<int64_t>(0);
      const std::string meldung = fzMeldung([&] {
        switch (folge[i]) {
          case 'Z':
            k.repo.RecordPayment(id, datum, 100, k.bank, 1);
            break;
          case 'A':
            WriteOff(k.repo, id, datum, "Insolvenz", 1);
            break;
          case 'G':
            k.repo.CreateCreditNote(id, k.betrieb, {}, "Nachlass", 119, 19, datum, 1);
            break;
          case 'R': {
            // taken back where a write-off stands
            const auto zeile = k.db.queryOpt("SELECT `id` FROM `bookings` WHERE `source_type` = 'invoice_write_off' "
                                             "AND `source_id` = ? AND `cancel_booking_id` IS NULL",
                                             {id});
            if (zeile) finance::BookingRepository(k.db).CancelMitErgebnis(zeile->get<int64_t>(0), "", 1);
            break;
          }
        }
      });
      if (!meldung.empty()) {
        EXPECT_TRUE(std::any_of(erlaubt.begin(), erlaubt.end(),
                                [&](const std::string& t) { return meldung.find(t) != std::string::npos; }))
            << meldung;
        EXPECT_EQ(k.db.queryRow("SELECT COUNT(*) FROM `bookings`").get<int64_t>(0), vorher);
      }
      const bool ausgebucht = k.db.queryRow("SELECT COUNT(*) FROM `bookings` WHERE `source_type` LIKE "
                                            "'invoice_write_off%' AND `source_id` = ? AND `cancel_booking_id` IS NULL",
                                            {id})
                                  .get<int64_t>(0) > 0;
      // taken back, nothing of the write-off stands
      if (folge[i] == 'R') EXPECT_FALSE(ausgebucht);
      EXPECT_EQ(k.status(id) == "written_off", ausgebucht);
      EXPECT_EQ(k.repo.Get(id).WrittenOffAt.has_value(), ausgebucht);
      double offen = 0;
      for (int64_t r : rechnungen) offen += finance::AusgangOffen(k.db, r);
      EXPECT_EQ(fzCent(offen), fzCent(k.saldo("1400")));
    }
    for (int m = 1; m <= static_cast<int>(folge.size()); ++m) {
      const std::string von = "2026-0" + std::to_string(m) + "-01", bis = vsMonatsende("2026-0" + std::to_string(m));
      const int64_t ust = fzCent(-k.db.queryRow("SELECT COALESCE(SUM(CASE WHEN `debit_account_id` = ? THEN `amount` "
                                                "ELSE -`amount` END), 0) FROM `bookings` WHERE ? IN "
                                                "(`debit_account_id`, `credit_account_id`) AND `booking_date` BETWEEN ? "
                                                "AND ? AND COALESCE(`is_cancelled`, 0) = 0",
                                                {k.konto("1776"), k.konto("1776"), von, bis})
                                      .get<double>(0));
      EXPECT_EQ(fzCent(vat.Calculate(k.betrieb, von, bis).TaxStandard), ust) << von;
    }
  } while (std::next_permutation(folge.begin(), folge.end()));
  EXPECT_EQ(folgen, 60);
}

}  // namespace

TEST(Versteuerungswechsel, AusfallFolgen) {
  Frisch f;
  Bestand k(f.db);
  vsAusfallFolgen(k);
}

TEST(Versteuerungswechsel, AusfallFolgenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Bestand k(f.db);
  vsAusfallFolgen(k);
}

TEST(Versteuerungswechsel, GemischterAusfall) {
  for (bool vorige : {false, true}) {
    SCOPED_TRACE(vorige ? "Ausbuchung der vorigen Fassung" : "Ausbuchung je Satz");
    Frisch f;
    Bestand k(f.db);
    vsGemischterAusfall(k, vorige);
  }
}

TEST(Versteuerungswechsel, GemischterAusfallMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  for (bool vorige : {false, true}) {
    SCOPED_TRACE(vorige ? "Ausbuchung der vorigen Fassung" : "Ausbuchung je Satz");
    MariaFrisch f(srv);
    Bestand k(f.db);
    vsGemischterAusfall(k, vorige);
  }
}

TEST(Versteuerungswechsel, SQLite) {
  for (const std::string rahmen : {"skr03", "skr04"}) {
    SCOPED_TRACE(rahmen);
    Frisch f;
    Bestand k(f.db, rahmen);
    vsJahrlauf(k, rahmen == "skr04");
  }
}

TEST(Versteuerungswechsel, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  for (const std::string rahmen : {"skr03", "skr04"}) {
    SCOPED_TRACE(rahmen);
    MariaFrisch f(srv);
    Bestand k(f.db, rahmen);
    vsJahrlauf(k, rahmen == "skr04");
  }
}
