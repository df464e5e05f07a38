// A down payment credited or cancelled, in every order of its money, its
// credit note, the refund and the final invoice: after every step each
// month's return (target and actual taxation) equals what the ledger moved
// that month, the receivables account holds no more than the documents'
// kept figures, and every order ends with the same ledger, the same tax and
// the same amount paid for the same contract. On both engines, one
// installation per table.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/forderungen_testbasis.h"
#include "betriebe/eingang/eingang.h"
#include "betriebe/eingang/eingang_anzahlungen.h"
#include "betriebe/lager/lager.h"
#include "finance/eingang_offen.h"
#include "finance/sepa/sepa_queue.h"
#include "common/uhr.h"
#include "finance/ausgang_offen.h"
#include "testutil/datenbank.h"
#include "vat/anzahlung_folgen_testbasis.h"
#include "vat/vat.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

using vat::testbasis::AgFolge;
using vat::testbasis::agFolgen;
using vat::testbasis::agMonat;
using vat::testbasis::agMonatsende;
using vat::testbasis::AgSchritt;

struct AgLauf {
  Bestand& k;
  std::set<int64_t> belege;  // the documents of the running order

  // With an article variant its one line is ten pieces of it.
  int64_t rechnung(const std::string& datum, double netto, bool anzahlung, int64_t variante = 0) {
    DocumentInput in;
    in.CustomerID = k.kunde;
    in.DocumentDate = in.DueDate = datum;
    in.TaxRate = 19;
    DocumentItemInput p;
    p.Name = anzahlung ? "Abschlag 20 %" : "Festpreis";
    p.Quantity = variante > 0 ? 10 : 1;
    p.UnitPriceNet = netto / p.Quantity;
    p.VariantID = variante;
    p.TaxRate = 19;
    in.Items.push_back(p);
    const int64_t id = k.repo.createTyped(k.betrieb, "invoice", in);
    if (anzahlung) RechnungsartSetzen(k.repo, id, "down_payment");
    belege.insert(id);
    return id;
  }
  int64_t anzahlung(const std::string& datum) {
    const int64_t id = rechnung(datum, 5000, true);
    k.repo.Finalize(id, 1);
    return id;
  }
  int64_t gutschrift(int64_t dp, const std::string& datum, double brutto) {
    const int64_t g = k.repo.CreateCreditNote(dp, k.betrieb, {}, "Nachlass auf den Abschlag", brutto, 19, datum, 1);
    belege.insert(g);
    return g;
  }
  void zahlen(int64_t id, const std::string& datum, double betrag) const {
    k.repo.RecordPayment(id, datum, betrag, k.bank, 1);
  }
  void erstatten(int64_t g, const std::string& datum) const {
    const double faellig = k.repo.OpenRefundAmount(g);
    ASSERT_GE(faellig, 0.01);
    k.repo.RecordPayment(g, datum, faellig, k.bank, 1);
  }
  int64_t schluss(const std::string& datum, int64_t dp) {
    const int64_t s = rechnung(datum, 25000, false);
    // A down payment credited in full is no longer offered.
    if (dp > 0) EXPECT_EQ(DeductDownPayments(k.repo, s, {dp}), 1);
    k.repo.Finalize(s, 1);
    return s;
  }
  double offen(int64_t id) const { return finance::AusgangOffen(k.db, id); }

  // Credit less debit of the accounts over the days.
  std::map<std::string, int64_t> bewegung(const std::string& von, const std::string& bis) const {
    std::map<std::string, int64_t> m;
    for (const auto& r : k.db.query(
             "SELECT a.`account_number`, SUM(CASE WHEN b.`credit_account_id` = a.`id` THEN b.`amount` ELSE "
             "-b.`amount` END) FROM `bookings` b JOIN `chart_of_accounts` a ON a.`id` IN (b.`debit_account_id`, "
             "b.`credit_account_id`) WHERE b.`betrieb_id` = ? AND COALESCE(b.`is_cancelled`, 0) = 0 AND "
             "b.`booking_date` BETWEEN ? AND ? GROUP BY a.`account_number`",
             {k.betrieb, von, bis}))
      m[r.get<std::string>(0)] = fzCent(r.get<double>(1));
    return m;
  }

  // After a step of the months [erster, letzter]: each month's returns
  // against the ledger's month, and the receivables account against the
  // kept figures of the documents.
  // `arten`: the taxations whose month is the ledger's month (actual
  // taxation only where every invoice is paid in its month).
  void pruefen(const std::string& schritt, const std::string& erster, const std::string& letzter,
               const std::vector<const char*>& arten = {"soll", "ist"}) const {
    vat::Repository repo(k.db);
    for (std::string ym = erster; ym <= letzter; ym = agMonat(ym, 1)) {
      SCOPED_TRACE(schritt + ", " + ym);
      const std::string von = ym + "-01", bis = agMonatsende(ym);
      auto m = bewegung(von, bis);
      for (const char* art : arten) {
        SCOPED_TRACE(art);
        const auto r = repo.Calculate(k.betrieb, von, bis, art);
        EXPECT_EQ(fzCent(r.TaxStandard), m["1776"]) << "KZ 81 Steuer";
        // The final invoice is paid in the month it is issued: actual
        // taxation then takes its base in that month too.
        EXPECT_EQ(fzCent(r.NetStandard), m["8400"] + m["1718"]) << "KZ 81 Bemessungsgrundlage";
      }
    }
    // A down payment keeps no receivable: its figure (what its credit notes
    // owe back beyond what it still asks) stands on the down-payment
    // account, and is compared with its postings below.
    const double kept = k.db.queryRow("SELECT COALESCE(SUM(`open_amount`), 0) FROM `documents` WHERE `betrieb_id` = ? "
                                      "AND COALESCE(`invoice_kind`, '') <> 'down_payment'",
                                      {k.betrieb})
                            .get<double>(0);
    EXPECT_EQ(fzCent(k.saldo("1400")), fzCent(kept)) << schritt << ": Forderungskonto gegen die Belege";
    // The kept figures are those the postings give.
    for (int64_t id : belege)
      EXPECT_EQ(fzCent(offen(id)), fzCent(finance::AusgangOffenLautBuchungen(k.db, id))) << schritt << ", Beleg " << id;
  }

  // What the order ends with: the accounts over its months, the tax of its
  // months summed under both taxations, what stays open.
  std::map<std::string, int64_t> ende(const std::string& erster, const std::string& letzter) const {
    auto m = bewegung(erster + "-01", agMonatsende(letzter));
    std::map<std::string, int64_t> out;
    for (const char* konto : {"1200", "1400", "1718", "1776", "8400"}) out[konto] = m[konto];
    vat::Repository repo(k.db);
    for (std::string ym = erster; ym <= letzter; ym = agMonat(ym, 1))
      for (const char* art : {"soll", "ist"})
        out[std::string("KZ 81 ") + art] +=
            fzCent(repo.Calculate(k.betrieb, ym + "-01", agMonatsende(ym), art).TaxStandard);
    int64_t offenSumme = 0;
    for (int64_t id : belege) offenSumme += fzCent(offen(id));
    out["offen"] = offenSumme;
    return out;
  }
};

void agReihenfolgen(Bestand& k) {
  AgLauf l{k, {}};
  std::map<std::string, int64_t> erstes;
  std::string start = "2025-01";
  for (const auto& f : agFolgen()) {
    SCOPED_TRACE(f.name);
    l.belege.clear();
    const std::string letzter = agMonat(start, 2);
    const int64_t dp = l.anzahlung(start + "-02");
    int64_t g = 0;
    int tag = 3;
    for (const auto& x : f.schritte) {
      const std::string datum = agMonat(start, x.monat) + "-" + std::to_string(10 + tag++);
      if (x.art == 'z') l.zahlen(dp, datum, x.betrag);
      if (x.art == 'g') {
        g = l.gutschrift(dp, datum, x.betrag);
        EXPECT_EQ(fzCent(k.repo.OpenRefundAmount(g)), x.erwartet);
      }
      if (x.art == 'e') l.erstatten(g, datum);
      if (x.art == 's') {
        const bool frei = !AvailableDownPayments(k.repo, k.betrieb, k.kunde, 0).empty();
        const int64_t s = l.schluss(datum, frei ? dp : 0);
        EXPECT_EQ(fzCent(l.offen(s)), x.erwartet);
        l.zahlen(s, agMonat(start, x.monat) + "-28", l.offen(s));
      }
      l.pruefen(std::string(1, x.art) + " im Monat " + std::to_string(x.monat), start, letzter);
    }
    const auto e = l.ende(start, letzter);
    // The contract is paid once, in full, and taxed once.
    EXPECT_EQ(e.at("1200"), -2975000) << "gezahlt";
    EXPECT_EQ(e.at("8400"), 2500000);
    EXPECT_EQ(e.at("1776"), 475000);
    EXPECT_EQ(e.at("KZ 81 soll"), 475000);
    EXPECT_EQ(e.at("KZ 81 ist"), 475000);
    if (erstes.empty()) erstes = e;
    EXPECT_EQ(e, erstes);
    start = agMonat(start, 3);
  }
}

// A paid down payment cancelled (in full, or paid in part) and paid back
// a month later: its VAT is corrected with the money, in the month of the
// refund, by the ledger and both returns alike.
void agStorno(Bestand& k) {
  AgLauf l{k, {}};
  const std::string heute = uhr::heuteISO(), monat = heute.substr(0, 7);
  const std::string vorher = agMonat(monat, -1), danach = agMonat(monat, 1);
  struct Fall {
    double gezahlt;
    int64_t ustErstattet;  // cents of VAT the refund corrects
  };
  for (const auto& c : std::vector<Fall>{{1190, 19000}, {500, 7983}}) {
    SCOPED_TRACE(c.gezahlt);
    const int64_t dp = l.rechnung(vorher + "-05", 1000, true);
    k.repo.Finalize(dp, 1);
    l.zahlen(dp, vorher + "-06", c.gezahlt);
    l.pruefen("bezahlt", vorher, danach);
    const auto imMonat = l.bewegung(monat + "-01", agMonatsende(monat));
    const int64_t g = k.repo.Cancel(dp, 1);
    l.belege.insert(g);
    EXPECT_EQ(l.bewegung(monat + "-01", agMonatsende(monat)), imMonat) << "storniert, noch nicht erstattet";
    EXPECT_EQ(fzCent(k.repo.OpenRefundAmount(g)), fzCent(c.gezahlt));
    l.pruefen("storniert", vorher, danach);
    auto vorErstattung = l.bewegung(danach + "-01", agMonatsende(danach));
    l.erstatten(g, danach + "-10");
    l.pruefen("erstattet", vorher, danach);
    auto m = l.bewegung(danach + "-01", agMonatsende(danach));
    EXPECT_EQ(m["1776"] - vorErstattung["1776"], -c.ustErstattet);
    EXPECT_EQ(m["1200"] - vorErstattung["1200"], fzCent(c.gezahlt));
    EXPECT_EQ(fzCent(k.repo.OpenRefundAmount(g)), 0);
  }
  // Each down payment is paid back whole: nothing stays on any account.
  auto gesamt = l.bewegung(vorher + "-01", agMonatsende(danach));
  for (const char* konto : {"1200", "1400", "1718", "1776"}) EXPECT_EQ(gesamt[konto], 0) << konto;
}

// An invoice credited in part and then cancelled, in every order of its
// money, the credit note and the cancellation, for a standard invoice of
// 1.000,00 + 19 % and a down payment of the same: the cancellation takes
// back only what the credit note left, so that the documents never credit
// more than was invoiced; after every step the returns equal the ledger and
// the kept figures the bookings; once every refund due is paid, nothing
// stands on any account, whatever the order. The standard invoice bills ten
// pieces of a stocked article: whether a credit note took one of them back
// into stock or not, the cancellation brings the stock back to where it
// stood before the invoice, never above.
void agStornoNachGutschrift(Bestand& k) {
  AgLauf l{k, {}};
  const int64_t produkt =
      k.db.exec("INSERT INTO `products` (`name`, `sku`, `track_stock`) VALUES ('Ware', 'W1', 1)").lastInsertId;
  const int64_t variante =
      k.db.exec("INSERT INTO `product_variants` (`product_id`, `sku`) VALUES (?, 'W1')", {produkt}).lastInsertId;
  const int64_t lagerort = k.db.exec("INSERT INTO `warehouses` (`code`, `name`) VALUES ('HL', 'Hauptlager')").lastInsertId;
  const StockRepository lager(k.db);
  lager.Move(variante, lagerort, "in", 50, "", 0, "Anfang", 0);
  auto bestand = [&] {
    return k.db.queryRow("SELECT `quantity` FROM `stock_levels` WHERE `variant_id` = ?", {variante}).get<double>(0);
  };
  const std::string heute = uhr::heuteISO(), monat = heute.substr(0, 7);
  const std::string vorher = agMonat(monat, -1), danach = agMonat(monat, 1);
  struct Fall {
    std::string name;
    bool anzahlung;
    // 'z' pays the invoice the gross given, 'g' credits it 119,00, 'r'
    // credits one piece (119,00) and takes it back into stock, 'c' cancels
    // it.
    std::vector<std::pair<char, double>> schritte;
    int64_t zurueck;  // cents due back to the customer once cancelled
  };
  const std::vector<Fall> faelle = {
      {"Gutschrift, Storno", false, {{'g', 0}, {'c', 0}}, 0},
      {"bezahlt, Gutschrift, Storno", false, {{'z', 1190}, {'g', 0}, {'c', 0}}, 119000},
      {"Gutschrift, Rest bezahlt, Storno", false, {{'g', 0}, {'z', 1071}, {'c', 0}}, 107100},
      {"zum Teil bezahlt, Gutschrift, Storno", false, {{'z', 500}, {'g', 0}, {'c', 0}}, 50000},
      {"Rücknahme, Storno", false, {{'r', 0}, {'c', 0}}, 0},
      {"bezahlt, Rücknahme, Storno", false, {{'z', 1190}, {'r', 0}, {'c', 0}}, 119000},
      {"Rücknahme, Rest bezahlt, Storno", false, {{'r', 0}, {'z', 1071}, {'c', 0}}, 107100},
      {"Anzahlung: Gutschrift, Storno", true, {{'g', 0}, {'c', 0}}, 0},
      {"Anzahlung: zum Teil bezahlt, Gutschrift, Storno", true, {{'z', 500}, {'g', 0}, {'c', 0}}, 50000},
      {"Anzahlung: Gutschrift, Rest bezahlt, Storno", true, {{'g', 0}, {'z', 1071}, {'c', 0}}, 107100},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const double bestandVorher = bestand();
    const int64_t id = l.rechnung(vorher + "-05", 1000, f.anzahlung, f.anzahlung ? 0 : variante);
    k.repo.Finalize(id, 1);
    // A down payment moves no stock.
    double erwartet = f.anzahlung ? bestandVorher : bestandVorher - 10;
    EXPECT_DOUBLE_EQ(bestand(), erwartet);
    int tag = 10;
    for (const auto& [art, betrag] : f.schritte) {
      const std::string datum = vorher + "-" + std::to_string(tag++);
      if (art == 'z') l.zahlen(id, datum, betrag);
      if (art == 'g') l.gutschrift(id, datum, 119);
      if (art == 'r') {
        const int64_t zeile =
            k.db.queryRow("SELECT `id` FROM `document_items` WHERE `document_id` = ?", {id}).get<int64_t>(0);
        const int64_t g = k.repo.CreateCreditNote(id, k.betrieb, {{zeile, 1}}, "", 0, 19, datum, 1);
        l.belege.insert(g);
        lager.Move(variante, lagerort, "return", 1, "credit_note", g, "Rücknahme zur Gutschrift", 1);
        erwartet += 1;
      }
      if (art == 'c') {
        const int64_t c = k.repo.Cancel(id, 1);
        l.belege.insert(c);
        // Credited in all: the invoice's gross, never more.
        EXPECT_EQ(fzCent(k.db.queryRow("SELECT COALESCE(SUM(-`total_gross`), 0) FROM `documents` WHERE "
                                       "`parent_document_id` = ? AND `document_type` = 'credit_note'",
                                       {id})
                             .get<double>(0)),
                  119000);
        // What the cancellation shows: its lines add up to its totals, the
        // rest of the invoice.
        const auto s = k.db.queryRow(
            "SELECT d.`subtotal_net`, d.`tax_total`, d.`total_gross`, SUM(i.`line_net`), SUM(i.`line_tax`), "
            "SUM(i.`line_gross`) FROM `documents` d JOIN `document_items` i ON i.`document_id` = d.`id` WHERE "
            "d.`id` = ? GROUP BY d.`id`, d.`subtotal_net`, d.`tax_total`, d.`total_gross`",
            {c});
        EXPECT_EQ(fzCent(s.get<double>(2)), -107100) << "Storno brutto";
        for (int i = 0; i < 3; ++i) EXPECT_EQ(fzCent(s.get<double>(i)), fzCent(s.get<double>(i + 3))) << i;
        erwartet = bestandVorher;
      }
      EXPECT_DOUBLE_EQ(bestand(), erwartet) << "Bestand";
      l.pruefen(std::string(1, art), vorher, danach, {"soll"});
    }
    // What the customer is owed back is what he paid, on the documents and
    // in the ledger alike.
    int64_t faellig = 0;
    for (int64_t b : l.belege)
      if (b != id) faellig += fzCent(k.repo.OpenRefundAmount(b));
    EXPECT_EQ(faellig, f.zurueck) << "fällige Erstattung";
    if (!f.anzahlung) EXPECT_EQ(-fzCent(l.offen(id)), f.zurueck) << "Forderungskonto";
    for (int64_t b : l.belege)
      if (b != id && k.repo.OpenRefundAmount(b) > 0.004) l.erstatten(b, danach + "-10");
    l.pruefen("erstattet", vorher, danach, {"soll"});
    const auto e = l.ende(vorher, danach);
    for (const char* konto : {"1200", "1400", "1718", "1776", "8400", "KZ 81 soll", "KZ 81 ist", "offen"})
      EXPECT_EQ(e.at(konto), 0) << konto;
    l.belege.clear();
  }
}

// The same down payment on the recipient's side: the supplier's down
// payment of 5.000,00 + 19 %, booked with its payments, and his credit note
// of 1.000,00 + 19 % on it, in every order of payments, credit note and its
// upload. After every step each month's input tax equals what the ledger
// moved on the input-VAT account, and every order ends with the expense,
// input tax and money of a down payment of 4.000,00 + 19 %.
struct AgEinkauf {
  Bestand& k;
  eingang::IncomingInvoiceRepository repo() const { return eingang::NeuesIncomingInvoiceRepository(k.db, ""); }
  int64_t beleg(const std::string& nr, const std::string& datum, double netto, int64_t ziel = 0) const {
    eingang::IncomingInvoiceInput in;
    in.VendorName = "Dachdecker KG";
    in.InvoiceNumber = nr;
    in.InvoiceDate = datum;
    in.TotalNet = netto;
    in.TotalTax = money::Round2(netto * 0.19);
    in.TotalGross = in.TotalNet + in.TotalTax;
    in.ExpenseAccountID = k.konto("3100");
    in.Taxes = {{19, netto, in.TotalTax}};
    const int64_t id = repo().insertRaw(k.betrieb, in);
    // 0: a down payment; a document's id: the credit note on it; below 0:
    // an invoice.
    if (ziel == 0) k.db.exec("UPDATE `incoming_invoices` SET `invoice_kind` = 'down_payment' WHERE `id` = ?", {id});
    else if (ziel > 0) repo().SetCancelTarget(id, ziel);
    return id;
  }
  void zahlen(int64_t id, const std::string& datum, double betrag) const {
    repo().RecordPayment(id, datum, k.bank, false, betrag);
  }
  void pruefen(const std::string& schritt, const std::string& erster, const std::string& letzter) const {
    vat::Repository vat(k.db);
    for (std::string ym = erster; ym <= letzter; ym = agMonat(ym, 1)) {
      SCOPED_TRACE(schritt + ", " + ym);
      const std::string von = ym + "-01", bis = agMonatsende(ym);
      auto m = AgLauf{k, {}}.bewegung(von, bis);
      for (const char* art : {"soll", "ist"})
        EXPECT_EQ(fzCent(vat.Calculate(k.betrieb, von, bis, art).InputTax), -m["1576"]) << art << ": KZ 66";
    }
    // The supplier's account holds what the documents' kept figures say;
    // a down payment booked by its payments asks its unpaid rest and the
    // refund due on a credit note of it stands beside the ledger (as the
    // supplier's receivable holds none for it): the credit note's kept
    // figure is what it states less what its down payment's unpaid rest
    // took and what came back.
    const std::string ohneVerbindlichkeit =
        "NOT EXISTS (SELECT 1 FROM `bookings` b JOIN `chart_of_accounts` c ON c.`id` IN (b.`debit_account_id`, "
        "b.`credit_account_id`) WHERE b.`source_id` = a.`id` AND c.`account_type` = 'liability')";
    const auto r = k.db.queryRow(
        "SELECT COALESCE(SUM(CASE WHEN (i.`total_gross` < 0 AND i.`credit_note_settled` = 1 AND a.`id` IS NOT NULL) "
        "OR d.`id` IS NOT NULL THEN 0 ELSE i.`open_amount` END), 0), COALESCE(SUM(CASE WHEN i.`total_gross` < 0 AND "
        "i.`credit_note_settled` = 1 AND a.`id` IS NOT NULL THEN i.`open_amount` - (i.`total_gross` + "
        "i.`paid_amount`) ELSE 0 END), 0) FROM `incoming_invoices` i LEFT JOIN `incoming_invoices` a ON a.`id` = "
        "i.`cancels_invoice_id` AND a.`invoice_kind` = 'down_payment' AND " + ohneVerbindlichkeit +
            " LEFT JOIN `incoming_invoices` d ON d.`id` = i.`id` AND d.`invoice_kind` = 'down_payment' AND NOT EXISTS "
            "(SELECT 1 FROM `bookings` b JOIN `chart_of_accounts` c ON c.`id` IN (b.`debit_account_id`, "
            "b.`credit_account_id`) WHERE b.`source_id` = d.`id` AND c.`account_type` = 'liability') WHERE "
            "i.`betrieb_id` = ? AND i.`status` IN ('booked', 'paid')",
        {k.betrieb});
    EXPECT_EQ(-fzCent(k.saldo("1600")), fzCent(r.get<double>(0))) << schritt << ": Lieferantenkonto gegen die Belege";
    EXPECT_EQ(fzCent(r.get<double>(1)), 0) << schritt << ": fällige Erstattung laut Gutschrift";
  }
};

struct AgEinkaufFolge {
  std::string name;
  // Steps: 'z' pays the gross given, 'g' records and books the credit note,
  // 'h' records it only (it is booked with the down payment), 'e' takes the
  // refund due on it.
  std::vector<std::pair<char, double>> schritte;
};

void agEinkaeufe(Bestand& k) {
  k.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ? WHERE `id` = ?", {k.konto("1600"), k.betrieb});
  AgEinkauf e{k};
  const std::vector<AgEinkaufFolge> folgen = {
      {"zum Teil bezahlt, Gutschrift, Rest", {{'z', 2380}, {'g', 0}, {'z', 2380}}},
      {"zum Teil bezahlt, Gutschrift erfasst, Rest", {{'z', 2380}, {'h', 0}, {'z', 2380}}},
      {"Gutschrift vor der Zahlung", {{'g', 0}, {'z', 4760}}},
      {"Gutschrift vor der Anzahlung erfasst", {{'h', 0}, {'z', 4760}}},
      {"voll bezahlt, Gutschrift, Erstattung", {{'z', 5950}, {'g', 0}, {'e', 0}}},
      // The credit note larger than the unpaid rest of 950,00: that rest
      // takes it first, the 240,00 beyond it are taken back and due back.
      {"fast bezahlt, größere Gutschrift, Erstattung", {{'z', 5000}, {'g', 0}, {'e', 0}}},
      {"fast bezahlt, größere Gutschrift erfasst, Rest, Erstattung", {{'z', 5000}, {'h', 0}, {'z', 950}, {'e', 0}}},
  };
  std::string start = "2025-01";
  int n = 0;
  for (const auto& f : folgen) {
    SCOPED_TRACE(f.name);
    ++n;
    const std::string letzter = agMonat(start, f.schritte.size() - 1);
    const int64_t dp = e.beleg("AZ-" + std::to_string(n), start + "-02", 5000);
    int64_t g = 0;
    int monat = 0;
    for (const auto& [art, betrag] : f.schritte) {
      const std::string tag = agMonat(start, monat++) + "-10";
      if (art == 'z') e.zahlen(dp, tag, betrag);
      if (art == 'g' || art == 'h') {
        g = e.beleg("GS-" + std::to_string(n), tag, -1000, dp);
        if (art == 'g') e.repo().Book(g, 1);
      }
      if (art == 'e') e.repo().ApplySupplierCreditRefund(g, tag, k.bank, 0, 1, finance::EingangOffen(k.db, g).Zurueck);
      // What a transfer would still pay is what the down payment asks less
      // its money and its booked credit note (one only recorded waits for
      // the down payment's next booking).
      const auto zb = finance::SepaExportRepository(k.db, "").QuelleZahlbarAm("incoming_invoice", dp, tag);
      const double gezahlt = k.db.queryRow("SELECT COALESCE(SUM(-`amount`), 0) FROM `bookings` WHERE "
                                           "`credit_account_id` = ? AND `source_id` = ?",
                                           {k.bank, dp})
                                 .get<double>(0);
      const bool gebucht = g && k.db.queryRow("SELECT `status` FROM `incoming_invoices` WHERE `id` = ?", {g})
                                        .get<std::string>(0) != "new";
      if (zb.Zustand == "zahlbar") EXPECT_EQ(fzCent(zb.Betrag), 595000 + fzCent(gezahlt) - (gebucht ? 119000 : 0)) << art;
      // The down payment's page and its payment form name what the
      // transfer would pay; not booked yet, what it asks less its booked
      // credit note (it is booked with its payment).
      const bool dpNeu = k.db.queryRow("SELECT `status` FROM `incoming_invoices` WHERE `id` = ?", {dp})
                             .get<std::string>(0) == "new";
      EXPECT_EQ(fzCent(finance::EingangNochZuZahlen(k.db, dp)),
                zb.Zustand == "zahlbar" ? fzCent(zb.Betrag) : dpNeu ? 595000 - (gebucht ? 119000 : 0) : 0)
          << art;
      e.pruefen(std::string(1, art), start, letzter);
    }
    auto m = AgLauf{k, {}}.bewegung(start + "-01", agMonatsende(letzter));
    EXPECT_EQ(-m["3100"], 400000);
    EXPECT_EQ(-m["1576"], 76000);
    EXPECT_EQ(m["1600"], 0);
    EXPECT_EQ(m["1200"], 476000) << "gezahlt";
    EXPECT_EQ(fzCent(finance::EingangOffen(k.db, dp).Offen), 0);
    EXPECT_EQ(fzCent(finance::EingangOffen(k.db, g).Zurueck), 0);
    start = agMonat(start, 6);
  }
}

// The down payment carried by a booked final invoice of the supplier that
// can no longer be lowered by it (its year is closed when the money
// comes): its payments are booked against the supplier, the final invoice
// holds its expense and input tax. The final invoice goes (cancelled, or
// taken back by the supplier's credit note): the down payment books its
// own again, on the day it goes, and only what its own credit note left of
// it. The postings of each step are dated on its day, each month's input
// tax is the ledger's, and every order ends with the expense, input tax and
// money of the down payment less its credit note.
struct AgGetragenFolge {
  std::string name;
  // 'z' pays the gross given, 'g' books the supplier's credit note of
  // 1.000,00 + 19 % on the down payment, 'e' takes the refund due on it,
  // 'S' books the credit note taking the final invoice back, 'C' cancels
  // the final invoice (its year open again for it).
  std::vector<std::pair<char, double>> schritte;
  int64_t aufwand, gezahlt;  // 3100 and the money at the end, in cents
};

void agEinkaufGetragen(Bestand& k) {
  k.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ? WHERE `id` = ?", {k.konto("1600"), k.betrieb});
  AgEinkauf e{k};
  const std::vector<AgGetragenFolge> folgen = {
      {"bezahlt, Schlussrechnung storniert", {{'z', 5950}, {'C', 0}}, 500000, 595000},
      {"bezahlt, Schlussrechnung gutgeschrieben", {{'z', 5950}, {'S', 0}}, 500000, 595000},
      {"Gutschrift, bezahlt, Schlussrechnung storniert", {{'g', 0}, {'z', 4760}, {'C', 0}}, 400000, 476000},
      {"bezahlt, Gutschrift, Schlussrechnung gutgeschrieben, Erstattung",
       {{'z', 5950}, {'g', 0}, {'S', 0}, {'e', 0}},
       400000,
       476000},
      {"bezahlt, Gutschrift, Schlussrechnung storniert, Erstattung",
       {{'z', 5950}, {'g', 0}, {'C', 0}, {'e', 0}},
       400000,
       476000},
      {"zum Teil bezahlt, Gutschrift, Rest, Schlussrechnung storniert",
       {{'z', 2380}, {'g', 0}, {'z', 2380}, {'C', 0}},
       400000,
       476000},
  };
  // Each order in its own year, the final invoice's year closed after it
  // was booked; the steps in the months of the next year.
  int jahr = 2026;
  int n = 0;
  for (const auto& f : folgen) {
    SCOPED_TRACE(f.name);
    ++n;
    const std::string vorjahr = std::to_string(jahr - 1), erster = std::to_string(jahr) + "-01";
    k.db.exec("DELETE FROM `fiscal_years` WHERE `start_date` >= ?", {vorjahr + "-01-01"});
    for (int y = jahr - 1; y <= jahr + 1; ++y) geschaeftsjahrAnlegen(k.db, y);
    const std::string nr = "AZ-G" + std::to_string(n);
    const int64_t dp = e.beleg(nr, vorjahr + "-11-02", 5000);
    const int64_t sr = e.beleg("SR-G" + std::to_string(n), vorjahr + "-11-20", 25000, -1);
    // The final invoice as received: the down payment named as paid before
    // it, the supplier known by his VAT id.
    k.db.exec("UPDATE `incoming_invoices` SET `paid_amount` = 5950, `prepaid_amount` = 5950 WHERE `id` = ?", {sr});
    k.db.exec("UPDATE `incoming_invoices` SET `vendor_vat_id` = 'DE811569869' WHERE `id` IN (?, ?)", {dp, sr});
    {
      auto tx = k.db.begin();
      const auto repo = e.repo();
      eingang::SchlussrechnungVerknuepfen(tx, {repo, 1}, sr, {nr});
      tx.commit();
    }
    e.repo().Book(sr, 1);
    k.db.exec("UPDATE `fiscal_years` SET `is_closed` = 1 WHERE `start_date` = ?", {vorjahr + "-01-01"});
    const std::string letzter = agMonat(erster, f.schritte.size() - 1);
    int monat = 0;
    int64_t g = 0;
    for (const auto& [art, betrag] : f.schritte) {
      const std::string ym = agMonat(erster, monat++), tag = ym + "-10";
      SCOPED_TRACE(std::string(1, art) + " " + tag);
      uhr::FesteZeit heute(tag + " 10:00:00");
      const int64_t bisher = k.db.queryRow("SELECT COALESCE(MAX(`id`), 0) FROM `bookings`").get<int64_t>(0);
      if (art == 'z') e.zahlen(dp, tag, betrag);
      if (art == 'g') {
        g = e.beleg("GS-G" + std::to_string(n), tag, -1000, dp);
        k.db.exec("UPDATE `incoming_invoices` SET `vendor_vat_id` = 'DE811569869' WHERE `id` = ?", {g});
        e.repo().Book(g, 1);
      }
      if (art == 'e') e.repo().ApplySupplierCreditRefund(g, tag, k.bank, 0, 1, finance::EingangOffen(k.db, g).Zurueck);
      if (art == 'S') {
        const int64_t gs = e.beleg("GS-SR-G" + std::to_string(n), tag, -25000, -1);
        k.db.exec("UPDATE `incoming_invoices` SET `paid_amount` = 5950, `prepaid_amount` = -5950, `vendor_vat_id` = "
                  "'DE811569869' WHERE `id` = ?",
                  {gs});
        e.repo().SetCancelTarget(gs, sr);
        e.repo().Book(gs, 1);
      }
      if (art == 'C') {
        k.db.exec("UPDATE `fiscal_years` SET `is_closed` = 0 WHERE `start_date` = ?", {vorjahr + "-01-01"});
        e.repo().Cancel(sr, 1, "Schlussrechnung zurückgezogen");
      }
      // The down payment's postings and its credit note's are dated on the
      // day of the step that made them.
      for (const auto& r : k.db.query("SELECT `booking_date`, `description` FROM `bookings` WHERE `id` > ? AND "
                                      "`source_id` IN (?, ?) AND `source_type` LIKE 'incoming_invoice%'",
                                      {bisher, dp, g}))
        EXPECT_EQ(r.get<std::string>(0).substr(0, 10), tag) << r.get<std::string>(1);
      e.pruefen(std::string(1, art), erster, letzter);
    }
    auto m = AgLauf{k, {}}.bewegung(vorjahr + "-01-01", agMonatsende(letzter));
    EXPECT_EQ(-m["3100"], f.aufwand);
    EXPECT_EQ(-m["1576"], f.aufwand * 19 / 100);
    EXPECT_EQ(m["1600"], 0);
    EXPECT_EQ(m["1200"], f.gezahlt) << "gezahlt";
    EXPECT_EQ(fzCent(finance::EingangOffen(k.db, dp).Offen), 0);
    if (g) EXPECT_EQ(fzCent(finance::EingangOffen(k.db, g).Zurueck), 0);
    jahr += 3;
  }
}

}  // namespace

TEST(AnzahlungGutschrift, ReihenfolgenSQLite) {
  Frisch f;
  Bestand k(f.db);
  agReihenfolgen(k);
}
TEST(AnzahlungGutschrift, ReihenfolgenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Bestand k(f.db);
  agReihenfolgen(k);
}

TEST(AnzahlungGutschrift, StornoMitErstattungSQLite) {
  Frisch f;
  Bestand k(f.db);
  agStorno(k);
}
TEST(AnzahlungGutschrift, StornoMitErstattungMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Bestand k(f.db);
  agStorno(k);
}

TEST(AnzahlungGutschrift, StornoNachGutschriftSQLite) {
  Frisch f;
  Bestand k(f.db);
  agStornoNachGutschrift(k);
}
TEST(AnzahlungGutschrift, StornoNachGutschriftMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Bestand k(f.db);
  agStornoNachGutschrift(k);
}

TEST(AnzahlungGutschrift, LieferantSQLite) {
  Frisch f;
  Bestand k(f.db);
  agEinkaeufe(k);
}
TEST(AnzahlungGutschrift, LieferantMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Bestand k(f.db);
  agEinkaeufe(k);
}

TEST(AnzahlungGutschrift, LieferantGetragenSQLite) {
  Frisch f;
  Bestand k(f.db);
  agEinkaufGetragen(k);
}
TEST(AnzahlungGutschrift, LieferantGetragenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Bestand k(f.db);
  agEinkaufGetragen(k);
}
