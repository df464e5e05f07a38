#include <gtest/gtest.h>

#include "common/uhr.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "betriebe/eingang/eingang_anzahlungen.h"
#include "betriebe/eingang/eingang_testbasis.h"
#include "finance/ledger.h"
#include "erechnung/erechnung.h"
#include "erechnung/erechnung_testbasis.h"
#include "finance/bankimport/offene_posten.h"
#include "finance/eingang_offen.h"
#include "testutil/datenbank.h"
#include "common/strings.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

namespace ein_anz {

namespace fs = std::filesystem;
namespace et = erechnung::testbasis;

// Our own e-invoices of one job, as the customer receives them: the down
// payment AZ-1 (10.000,00 + 1.900,00, paid), the down payment AZ-2
// (8.000,00 + 1.520,00, never paid) and the final invoice SR-1 (40.000,00 +
// 7.600,00) that deducts the 11.900,00 received and carries the 9.520,00 of
// AZ-2 in its amount due of 35.700,00.
struct Job {
  std::string a, b, f;
};

Job ourFiles(bool finalCII, const std::string& finalNr = "SR-1") {
  const auto v = et::verkaeufer();
  const auto k = et::kaeufer();
  auto anzahlung = [&](const std::string& nr, const std::string& datum, double netto, bool cii) {
    betriebe::Document d = et::rechnung();
    d.DocumentNumber = nr;
    d.DocumentDate = datum;
    d.InvoiceKind = "down_payment";
    d.Items = {et::zeile("Abschlag Dachsanierung", 1, netto, 19)};
    return cii ? erechnung::GenerateXRechnungCII(d, v, k, "") : erechnung::GenerateXRechnungUBL(d, v, k, "");
  };
  betriebe::Document f = et::rechnung();
  f.DocumentNumber = finalNr;
  f.DocumentDate = "2026-03-20";
  f.InvoiceKind = "final";
  f.Items = {et::zeile("Dachsanierung", 1, 40000, 19)};
  f.PrepaidAmount = 11900;
  f.Anzahlungen = {{0, "AZ-1", "2026-02-01", 10000, 1900, 19, {{19, 10000, 1900}}, 11900},
                   {0, "AZ-2", "2026-02-15", 0, 0, 19, {}, 9520}};
  return {anzahlung("AZ-1", "2026-02-01", 10000, false), anzahlung("AZ-2", "2026-02-15", 8000, true),
          finalCII ? erechnung::GenerateXRechnungCII(f, v, k, "") : erechnung::GenerateXRechnungUBL(f, v, k, "")};
}

// A job of our own as its customer receives it: two down payments a and
// b, the final invoice f that deducts what they received (BT-113) and
// carries the rest, and the credit note g that cancels f, mirroring it. The
// figures the books must show are worked out by hand, in cents.
struct Auftrag {
  std::string name;
  struct Anzahlung {
    std::string nr, datum;
    std::vector<std::pair<double, double>> zeilen;  // net, rate
    bool bezahlt = true;
    // Paid in part: the gross paid (one rate only), 0 for all or nothing.
    double gezahlt = 0;
    // In how many equal payments it was paid.
    int zahlungen = 1;
  } a, b;
  std::vector<std::pair<double, double>> schluss;  // net, rate
  int64_t faellig = 0;                             // BT-115 of f
  // 1576 (19 %), 1571 (7 %) and the expense once everything is booked,
  // and once the credit note is booked.
  std::map<std::string, int64_t> gebucht, nachGutschrift;
  // Reverse charge (§ 13b UStG): every line without VAT, the recipient
  // owes it.
  bool umkehr = false;
};

// What a paid down payment carries, in cents per account: the share of
// what it was paid, as a hand calculation gives it (1.000,00 of 3.000,00 +
// 19 % is 840,34 + 159,66); with reverse charge the self-assessed VAT on
// both sides.
std::map<std::string, int64_t> anteil(const Auftrag& j, const Auftrag::Anzahlung& x) {
  std::map<std::string, int64_t> m;
  for (const auto& [netto, satz] : x.zeilen) {
    const int64_t n = cent(netto), st = j.umkehr ? 0 : cent(netto * satz / 100);
    int64_t nAnteil = n, stAnteil = st;
    if (x.gezahlt > 0) {
      stAnteil = std::llround(double(st) * cent(x.gezahlt) / double(n + st));
      nAnteil = cent(x.gezahlt) - stAnteil;
    }
    m["3100"] += nAnteil;
    if (j.umkehr) {
      // Self-assessed on what was paid, payment by payment.
      const int64_t je = std::llround(double(nAnteil) / x.zahlungen * 0.19) * x.zahlungen;
      m["1577"] += je;
      m["1787"] -= je;
    } else {
      m[satz > 10 ? "1576" : "1571"] += stAnteil;
    }
  }
  return m;
}

struct Dateien {
  std::string a, b, f, g;
};

// The cancellation as the seller issues it: every line of the invoice
// negated, the invoice named as the one it corrects.
betriebe::Document gutschriftZu(const betriebe::Document& rechnung, const std::string& nr, const std::string& datum) {
  betriebe::Document g = rechnung;
  g.DocumentType = "credit_note";
  g.InvoiceKind = "standard";
  g.DocumentNumber = nr;
  g.DocumentDate = datum;
  g.ParentDocumentNumber = rechnung.DocumentNumber;
  g.ParentDocumentDate = rechnung.DocumentDate;
  for (auto& it : g.Items) it = et::zeile(it.Name, -it.Quantity, it.UnitPriceNet, it.TaxRate, it.TaxCategory);
  return g;
}

Dateien auftragsDateien(const Auftrag& j, bool finalCII) {
  const auto v = et::verkaeufer();
  const auto k = et::kaeufer();
  std::vector<betriebe::AnzahlungsAbzug> abzuege;
  double vorab = 0;
  auto k13b = k;
  if (j.umkehr) k13b.VatID = "DE811569869";
  auto zeile = [&](const std::string& name, double menge, double netto, double satz) {
    return j.umkehr ? et::zeile(name, menge, netto, 0, "AE") : et::zeile(name, menge, netto, satz);
  };
  auto beleg = [&] {
    betriebe::Document d = et::rechnung();
    if (j.umkehr) d.TaxScheme = "reverse_charge";
    return d;
  };
  auto anzahlung = [&](const Auftrag::Anzahlung& x, bool cii) {
    betriebe::Document d = beleg();
    d.DocumentNumber = x.nr;
    d.DocumentDate = x.datum;
    d.InvoiceKind = "down_payment";
    d.Items.clear();
    betriebe::AnzahlungsAbzug abzug{0, x.nr, x.datum, 0, 0, 0, {}, 0};
    for (const auto& [netto, satz0] : x.zeilen) {
      const double satz = j.umkehr ? 0 : satz0;
      d.Items.push_back(zeile("Abschlag Dachsanierung", 1, netto, satz));
      const double ust = money::RoundN(netto * satz / 100, 2);
      abzug.Rechnungsbetrag += netto + ust;
      if (!x.bezahlt) continue;
      // What the seller received of it, rate by rate.
      const double st = x.gezahlt > 0 ? money::RoundN(x.gezahlt * ust / (netto + ust), 2) : ust;
      const double n = x.gezahlt > 0 ? money::RoundN(x.gezahlt - st, 2) : netto;
      abzug.Teile.push_back({satz, n, st});
      abzug.Netto += n;
      abzug.USt += st;
    }
    abzug.Satz = x.zeilen.size() == 1 ? x.zeilen.front().second : 0;
    vorab += abzug.Netto + abzug.USt;
    abzuege.push_back(abzug);
    return cii ? erechnung::GenerateXRechnungCII(d, v, k13b, "") : erechnung::GenerateXRechnungUBL(d, v, k13b, "");
  };
  Dateien out{anzahlung(j.a, false), anzahlung(j.b, true), "", ""};
  betriebe::Document f = beleg();
  f.DocumentNumber = "SR-1";
  f.DocumentDate = "2026-03-20";
  f.InvoiceKind = "final";
  f.Items.clear();
  for (const auto& [netto, satz] : j.schluss) f.Items.push_back(zeile("Dachsanierung", 1, netto, satz));
  f.PrepaidAmount = money::RoundN(vorab, 2);
  f.Anzahlungen = abzuege;
  out.f = finalCII ? erechnung::GenerateXRechnungCII(f, v, k13b, "") : erechnung::GenerateXRechnungUBL(f, v, k13b, "");
  // The deduction negated with the lines.
  betriebe::Document g = gutschriftZu(f, "GS-1", "2026-04-02");
  g.PrepaidAmount = -f.PrepaidAmount;
  g.Anzahlungen.clear();
  out.g = finalCII ? erechnung::GenerateXRechnungUBL(g, v, k13b, "") : erechnung::GenerateXRechnungCII(g, v, k13b, "");
  return out;
}

const Auftrag& einSatz() {
  static const Auftrag j{"ein Satz",
                         {"AZ-1", "2026-02-01", {{10000, 19}}, true},
                         {"AZ-2", "2026-02-15", {{8000, 19}}, false},
                         {{40000, 19}},
                         3570000,
                         {{"1576", 760000}, {"1571", 0}, {"3100", 4000000}},
                         {{"1576", 190000}, {"1571", 0}, {"3100", 1000000}}};
  return j;
}
// A fixed price at 19 %, the down payments at 19 % and 7 %: the 7 % the
// down payments claimed is corrected to nothing by the final invoice.
const Auftrag& saetzeOhneSchluss() {
  static const Auftrag j{"Sätze, die die Schlussrechnung nicht trägt",
                         {"AZ-1", "2026-02-01", {{1000, 19}, {500, 7}}, true},
                         {"AZ-3", "2026-02-15", {{2000, 19}, {1000, 7}}, true},
                         {{10000, 19}},
                         672500,
                         {{"1576", 190000}, {"1571", 0}, {"3100", 1000000}},
                         {{"1576", 57000}, {"1571", 10500}, {"3100", 450000}}};
  return j;
}
const Auftrag& zweiSaetze() {
  static const Auftrag j{"zwei Sätze",
                         {"AZ-1", "2026-02-01", {{1000, 19}, {500, 7}}, true},
                         {"AZ-2", "2026-02-15", {{2000, 19}, {1000, 7}}, false},
                         {{6000, 19}, {2000, 7}},
                         755500,
                         {{"1576", 114000}, {"1571", 14000}, {"3100", 800000}},
                         {{"1576", 19000}, {"1571", 3500}, {"3100", 150000}}};
  return j;
}

// The second down payment of 3.570,00 paid only 1.000,00: the final
// invoice deducts 2.380,00 + 1.000,00 (BT-113 3.380,00) and asks 8.520,00.
const Auftrag& teilweise() {
  static const Auftrag j{"in Teilen gezahlt",
                         {"AZ-1", "2026-02-01", {{2000, 19}}, true},
                         {"AZ-4", "2026-02-15", {{3000, 19}}, true, 1000},
                         {{10000, 19}},
                         852000,
                         {{"1576", 190000}, {"1571", 0}, {"3100", 1000000}},
                         {{"1576", 38000 + 15966}, {"1571", 0}, {"3100", 200000 + 84034}}};
  return j;
}
// The same 1.000,00 paid in two payments of 500,00: the shares of both
// add up to the share of their sum.
const Auftrag& teilweiseZweimal() {
  static const Auftrag j = [] {
    Auftrag x = teilweise();
    x.name = "in zwei Teilen gezahlt";
    x.b.zahlungen = 2;
    return x;
  }();
  return j;
}
// Construction work under § 13b: a down payment of 2.000,00 paid, the
// final invoice of 10.000,00 asks 8.000,00; the recipient owes the VAT of
// the work once, 1.900,00.
const Auftrag& umkehr() {
  static const Auftrag j{"Steuerschuldumkehr",
                         {"AZ-5", "2026-02-01", {{2000, 19}}, true},
                         {"AZ-6", "2026-02-15", {{1000, 19}}, false},
                         {{10000, 19}},
                         800000,
                         {{"1577", 190000}, {"1787", -190000}, {"3100", 1000000}},
                         {{"1577", 38000}, {"1787", -38000}, {"3100", 200000}},
                         true};
  return j;
}

// § 13b with the second down payment of 1.000,00 paid 600,00 in two
// payments: each payment self-assesses its own 57,00; the final invoice
// deducts 2.600,00 and asks 7.400,00.
const Auftrag& umkehrInTeilen() {
  static const Auftrag j = [] {
    Auftrag x = umkehr();
    x.name = "Steuerschuldumkehr, in Teilen gezahlt";
    x.b = {"AZ-7", "2026-02-15", {{1000, 19}}, true, 600, 2};
    x.faellig = 740000;
    x.nachGutschrift = {{"1577", 49400}, {"1787", -49400}, {"3100", 260000}};
    return x;
  }();
  return j;
}

struct Fall {
  const Auftrag* auftrag;
  std::string reihenfolge;  // the order of upload: a, b, f
  bool schlussGleichGebucht = false;
  bool finalCII = false;
  bool schlussBezahlt = false;
  // The paid down payments are booked with their payment only once all
  // three are held.
  bool spaetBezahlt = false;
  // The final invoice grants 2 % cash discount and is paid with it as soon
  // as it is booked.
  bool skonto = false;
  // The final invoice is booked and paid in one step from the bank line
  // of its amount due (less the discount when it grants one).
  bool bankzeile = false;
  // The final invoice is entered as paid on a day from the bank and
  // booked: the same as from its bank line, without an amount of its own.
  bool zahltag = false;
  // With its discount, paid only once its down payments have come, by the
  // amount less the discount (the payment's own reading of it).
  bool skontoAmEnde = false;
};

// Debit minus credit of an account in the business, stornos included: what
// the ledger says now.
int64_t stand(Eingang& e, const std::string& konto) {
  const int64_t k = e.konto(konto);
  return cent(e.db.queryRow("SELECT COALESCE(SUM(CASE WHEN `debit_account_id` = ? THEN `amount` ELSE 0 END), 0) - "
                            "COALESCE(SUM(CASE WHEN `credit_account_id` = ? THEN `amount` ELSE 0 END), 0) FROM "
                            "`bookings` WHERE `betrieb_id` = ?",
                            {k, k, e.betrieb})
                  .get<double>(0));
}

// What the supplier's accounts hold, from the bookings alone: for every
// document of the business, credit less debit of the postings whose source
// it is on the payable accounts its header bookings stand on, the postings
// of a credit note counted with the invoice it is linked to, those of a
// down payment with the final invoice that carries it. A positive balance
// is owed to the supplier, a negative one is a refund due (beside the
// ledger only the refund due on a down payment's credit note, below).
std::map<int64_t, int64_t> imBuch(Eingang& e) {
  std::map<int64_t, int64_t> zu;  // document -> the document it counts with
  for (const auto& r : e.db.query("SELECT `id`, COALESCE(`cancels_invoice_id`, 0), `total_gross` FROM "
                                  "`incoming_invoices` WHERE `betrieb_id` = ?",
                                  {e.betrieb}))
    zu[r.get<int64_t>(0)] = r.get<double>(2) < 0 && r.get<int64_t>(1) > 0 ? r.get<int64_t>(1) : r.get<int64_t>(0);
  for (const auto& r : e.db.query("SELECT l.`down_payment_invoice_id`, l.`final_invoice_id` FROM "
                                  "`incoming_down_payment_links` l JOIN `incoming_invoices` f ON f.`id` = "
                                  "l.`final_invoice_id` WHERE f.`betrieb_id` = ? AND l.`state` = 'carried'",
                                  {e.betrieb}))
    zu[r.get<int64_t>(0)] = r.get<int64_t>(1);
  std::set<int64_t> konten;
  for (const char* seite : {"credit_account_id", "debit_account_id"})
    for (const auto& r : e.db.query(std::string("SELECT DISTINCT c.`id` FROM `bookings` b JOIN `chart_of_accounts` c "
                                                "ON c.`id` = b.`") + seite +
                                        "` WHERE b.`betrieb_id` = ? AND b.`source_type` IN ('incoming_invoice', "
                                        "'incoming_invoice_expense') AND c.`account_type` = 'liability' AND "
                                        "c.`account_number` <> '1787'",
                                    {e.betrieb}))
      konten.insert(r.get<int64_t>(0));
  std::map<int64_t, int64_t> saldo;
  // A reversal counts with the document of the posting it reverses.
  for (const auto& r : e.db.query("SELECT `source_id`, `debit_account_id`, `credit_account_id`, `amount` FROM "
                                  "`bookings` WHERE `betrieb_id` = ? AND `source_type` LIKE 'incoming_invoice%' "
                                  "UNION ALL SELECT o.`source_id`, s.`debit_account_id`, s.`credit_account_id`, "
                                  "s.`amount` FROM `bookings` s JOIN `bookings` o ON o.`id` = s.`source_id` WHERE "
                                  "s.`betrieb_id` = ? AND s.`source_type` = 'booking_storno' AND o.`source_type` "
                                  "LIKE 'incoming_invoice%'",
                                  {e.betrieb, e.betrieb})) {
    const int64_t d = zu.count(r.get<int64_t>(0)) ? zu[r.get<int64_t>(0)] : r.get<int64_t>(0);
    if (konten.count(r.get<int64_t>(2))) saldo[d] += cent(r.get<double>(3));
    if (konten.count(r.get<int64_t>(1))) saldo[d] -= cent(r.get<double>(3));
  }
  // A credit note on a down payment booked by its money is due back what
  // its down payment's unpaid rest did not take, less what came back: that
  // stands on no account (its expense and input tax go back with the
  // refund), as it stands on none of the supplier's.
  for (const auto& r : e.db.query("SELECT g.`cancels_invoice_id`, -g.`total_gross` - g.`paid_amount` FROM "
                                  "`incoming_invoices` g JOIN `incoming_invoices` a ON a.`id` = g.`cancels_invoice_id` "
                                  "WHERE g.`betrieb_id` = ? AND g.`total_gross` < 0 AND g.`status` IN ('booked', "
                                  "'paid') AND g.`credit_note_settled` = 1 AND a.`invoice_kind` = 'down_payment' AND "
                                  "NOT EXISTS (SELECT 1 FROM `bookings` b JOIN `chart_of_accounts` c ON c.`id` IN "
                                  "(b.`debit_account_id`, b.`credit_account_id`) WHERE b.`source_id` IN (a.`id`, "
                                  "g.`id`) AND c.`account_type` = 'liability')",
                                  {e.betrieb}))
    saldo[r.get<int64_t>(0)] -= cent(r.get<double>(1));
  for (auto it = saldo.begin(); it != saldo.end();) it = it->second == 0 ? saldo.erase(it) : std::next(it);
  return saldo;
}

// Every list of open items shows what the ledger holds: the liabilities of
// the open-items page and of the bank proposals, and the supplier credit
// notes to be refunded, each document at its balance.
void offenWieImBuch(Eingang& e) {
  finance::OpenItemsRepository op(e.db);
  const auto soll = imBuch(e);
  std::map<int64_t, int64_t> liste, vorschlag;
  for (const auto& l : op.Liabilities(e.betrieb, {}).first) liste[l.InvoiceID] += cent(l.OpenAmount);
  for (const auto& l : op.OffeneEingangsrechnungen(e.betrieb)) vorschlag[l.InvoiceID] += cent(l.OpenAmount);
  for (const auto& g : op.SupplierCredits(e.betrieb)) {
    // A credit note's refund stands with the invoice it is linked to.
    const int64_t ziel = e.db.queryRow("SELECT COALESCE(`cancels_invoice_id`, 0) FROM `incoming_invoices` WHERE "
                                       "`id` = ?",
                                       {g.InvoiceID})
                             .get<int64_t>(0);
    const int64_t d = ziel > 0 ? ziel : g.InvoiceID;
    liste[d] -= cent(g.OpenAmount);
    vorschlag[d] -= cent(g.OpenAmount);
  }
  for (auto* m : {&liste, &vorschlag})
    for (auto it = m->begin(); it != m->end();) it = it->second == 0 ? m->erase(it) : std::next(it);
  // A down payment booked by its money (or a share of it against the
  // supplier) that no final invoice deducts still asks its unpaid rest
  // beside the ledger: a bank line that pays it is proposed for it, and the
  // open items list it where a posting against the supplier stands for it
  // (what its credit notes take off its rest first).
  std::map<int64_t, int64_t> mitAnzahlungen = soll, mitGebuchten = soll;
  for (const auto& r : e.db.query(
           "SELECT a.`id`, a.`total_gross` - a.`paid_amount` - (SELECT COALESCE(SUM(-g.`total_gross`), 0) FROM "
           "`incoming_invoices` g WHERE g.`cancels_invoice_id` = a.`id` AND g.`status` IN ('booked', 'paid')), (SELECT "
           "COALESCE(SUM(b.`amount`), 0) FROM `bookings` b JOIN `chart_of_accounts` c ON c.`id` = b.`credit_account_id` "
           "WHERE b.`source_id` = a.`id` AND b.`source_type` IN ('incoming_invoice', 'incoming_invoice_expense', "
           "'incoming_invoice_input_vat') AND c.`account_type` = 'liability' AND b.`cancel_booking_id` IS NULL AND "
           "COALESCE(b.`is_storno`, 0) = 0) FROM `incoming_invoices` a WHERE a.`betrieb_id` = ? AND a.`invoice_kind` = "
           "'down_payment' AND a.`status` = 'booked' AND NOT EXISTS (SELECT 1 FROM `incoming_down_payment_links` l JOIN "
           "`incoming_invoices` f ON f.`id` = l.`final_invoice_id` WHERE l.`down_payment_invoice_id` = a.`id` AND "
           "l.`state` IN ('set_off', 'carried', 'included') AND f.`status` <> 'cancelled' AND f.`total_gross` > (SELECT "
           "COALESCE(SUM(-c.`total_gross`), 0) FROM `incoming_invoices` c WHERE c.`cancels_invoice_id` = f.`id` AND "
           "c.`status` IN ('booked', 'paid')) + 0.005)",
           {e.betrieb})) {
    const int64_t rest = cent(r.get<double>(1)), gegenLieferant = cent(r.get<double>(2));
    const int64_t a = r.get<int64_t>(0);
    if (rest <= 0 || gegenLieferant >= cent(e.spalte(a, "total_gross"))) continue;
    mitAnzahlungen[a] = rest;
    if (gegenLieferant > 0) mitGebuchten[a] = rest;
  }
  EXPECT_EQ(liste, mitGebuchten) << "Offene Posten";
  EXPECT_EQ(vorschlag, mitAnzahlungen) << "Bankvorschläge";
  // The figure each document keeps is what its bookings say, for every
  // document the ledger or a list names.
  std::set<int64_t> ids;
  for (const auto& [d, _] : soll) ids.insert(d);
  for (const auto& [d, _] : liste) ids.insert(d);
  for (const auto& [d, _] : vorschlag) ids.insert(d);
  for (const auto& r : e.db.query("SELECT `id` FROM `incoming_invoices` WHERE `betrieb_id` = ?", {e.betrieb}))
    ids.insert(r.get<int64_t>(0));
  for (int64_t d : ids) {
    const auto gehalten = finance::EingangOffen(e.db, d), gebucht = finance::EingangOffenLautBuchungen(e.db, d);
    EXPECT_EQ(cent(gehalten.Offen) - cent(gehalten.Zurueck), cent(gebucht.Offen) - cent(gebucht.Zurueck))
        << "gehaltener offener Betrag der Eingangsrechnung " << d;
  }
}

// The three files uploaded in the order of the case; a paid down payment
// is booked with its payment as soon as it is held, the final invoice at
// once or at the end, then paid or not, then cancelled by the credit note.
// Input VAT per rate, expense, the supplier's account and the open amounts
// are those of the hand calculation at every step, whatever the order.
void empfangen(Eingang& e, const Fall& fall) {
  const Auftrag& j = *fall.auftrag;
  SCOPED_TRACE(j.name + ": " + fall.reihenfolge + (fall.schlussGleichGebucht ? " (gleich gebucht)" : "") +
               (fall.schlussBezahlt ? " (bezahlt)" : "") + (fall.spaetBezahlt ? " (Anzahlungen spät bezahlt)" : "") +
               (fall.bankzeile ? " (von der Bankzeile)" : "") + (fall.zahltag ? " (mit Zahlungsdatum)" : ""));
  const bool gleichBezahlt = fall.bankzeile || fall.zahltag;
  testutil::TempDir dir;
  auto repo = NeuesIncomingInvoiceRepository(e.db, dir.path().string());
  const Dateien job = auftragsDateien(j, fall.finalCII);
  std::map<char, int64_t> id;
  std::map<char, std::string> texte;
  auto buchen = [&](char c, bool mitZahlung) {
    if (mitZahlung)
      e.db.exec("UPDATE `incoming_invoices` SET `payment_date` = '2026-02-05', `main_db_payment_account_id` = ? WHERE "
                "`id` = ?",
                {e.bank, id[c]});
    return meldung([&] { repo.Book(id[c], 1); });
  };
  auto einlesen = [&](char c, const std::string& xml) {
    const std::string rel = std::string(1, c) + ".xml";
    std::ofstream(dir.path() / rel, std::ios::binary) << xml;
    const auto r = repo.IngestFile(e.betrieb, (dir.path() / rel).string(), rel, rel, false, 1);
    EXPECT_TRUE(r.OK) << r.Message;
    id[c] = r.ID;
    texte[c] = r.Message;
    e.db.exec("UPDATE `incoming_invoices` SET `main_db_expense_account_id` = ? WHERE `id` = ?",
              {e.konto("3100"), r.ID});
  };
  auto konten = [&](const std::map<std::string, int64_t>& soll) {
    for (const auto& [konto, betrag] : soll) EXPECT_EQ(stand(e, konto), betrag) << konto;
  };
  // 2 % of the amount due, its VAT share at 19 %: the hand figures of the
  // discount (714,00 with 114,00 VAT on 35.700,00).
  const int64_t skontoBrutto = std::llround(j.faellig * 0.02);
  const int64_t skontoUSt = std::llround(skontoBrutto * 19.0 / 119.0);
  bool skontoGezahlt = false;
  auto mitSkontoZahlen = [&] {
    // What the page shows is what the payment takes: the discount on the
    // amount due, not on the gross.
    const SkontoResult angezeigt = repo.Skonto(repo.Get(id['f']), "2026-03-30");
    EXPECT_EQ(cent(angezeigt.Gross), skontoBrutto);
    EXPECT_EQ(cent(angezeigt.Payable), j.faellig - skontoBrutto);
    EXPECT_EQ(meldung([&] { repo.RecordPayment(id['f'], "2026-03-30", e.bank, true, std::nullopt); }), "");
    skontoGezahlt = true;
  };
  // Paid as its file asks: settled in the books once the paid down
  // payments it counts as paid before it are held, until then the ledger
  // still owes what they carry.
  auto wieBezahlt = [&] {
    bool gehalten = true;
    for (char c : {'a', 'b'})
      if ((c == 'a' ? j.a : j.b).bezahlt)
        gehalten = gehalten && id.count(c) && (e.status(id[c]) == "booked" || e.status(id[c]) == "paid");
    return std::string(gehalten ? "paid" : "booked");
  };
  auto vonDerBank = [&] {
    if (fall.zahltag) {
      e.db.exec("UPDATE `incoming_invoices` SET `payment_date` = '2026-03-30', `main_db_payment_account_id` = ? WHERE "
                "`id` = ?",
                {e.bank, id['f']});
      EXPECT_EQ(meldung([&] { repo.Book(id['f'], 1); }), "");
      EXPECT_EQ(e.status(id['f']), wieBezahlt());
      skontoGezahlt = fall.skonto;
      return;
    }
    IncomingPaymentMeta m;
    m.UserID = 1;
    m.PartialAmount = double(fall.skonto ? j.faellig - skontoBrutto : j.faellig) / 100;
    EXPECT_EQ(meldung([&] {
                e.db.transaction([&](db::Tx& tx) { repo.BookAndPayBankImportTx(tx, id['f'], "2026-03-30", e.bank, m); });
              }),
              "");
    EXPECT_EQ(e.status(id['f']), wieBezahlt());
    skontoGezahlt = fall.skonto;
  };
  // At every step the work's input VAT and expense stand once: as the
  // booked final invoice has them, else as the booked down payments were
  // paid.
  auto zwischenstand = [&](const std::string& schritt) {
    SCOPED_TRACE(schritt);
    const bool fGebucht = id.count('f') && (e.status(id['f']) == "booked" || e.status(id['f']) == "paid");
    std::map<std::string, int64_t> soll;
    for (const auto& [konto, betrag] : j.gebucht) soll[konto] = fGebucht ? betrag : 0;
    // Received before it, the credit note is booked with it.
    if (fGebucht && id.count('g') && e.status(id['g']) != "new")
      for (const auto& [konto, betrag] : j.nachGutschrift) soll[konto] = betrag;
    if (!fGebucht)
      for (char c : {'a', 'b'})
        if (id.count(c) && (e.status(id[c]) == "booked" || e.status(id[c]) == "paid"))
          for (const auto& [konto, betrag] : anteil(j, c == 'a' ? j.a : j.b)) soll[konto] += betrag;
    if (skontoGezahlt) {
      soll["1576"] -= skontoUSt;
      soll["3730"] = -(skontoBrutto - skontoUSt);
    }
    konten(soll);
    offenWieImBuch(e);
  };
  // A paid down payment is booked with what was paid: in full with its
  // payment date, in part by its payment.
  auto bezahlen = [&](char c) {
    const auto& x = c == 'a' ? j.a : j.b;
    if (x.gezahlt > 0) {
      for (int k = 0; k < x.zahlungen; ++k)
        EXPECT_EQ(meldung([&] { repo.RecordPayment(id[c], "2026-02-05", e.bank, false, x.gezahlt / x.zahlungen); }),
                  "")
            << c << " Zahlung " << k + 1;
    } else {
      EXPECT_EQ(buchen(c, true), "") << c;
    }
    zwischenstand(std::string("bezahlt ") + c);
  };
  for (char c : fall.reihenfolge) {
    if (c == 'g') {
      // The credit note before its final invoice: held as stated, it waits
      // for the final invoice it names.
      einlesen('g', job.g);
      zwischenstand("erhalten g");
      if (!id.count('f'))
        EXPECT_NE(texte['g'].find("Die berichtigte Rechnung SR-1 ist noch nicht erfasst."), std::string::npos)
            << texte['g'];
      continue;
    }
    einlesen(c, c == 'a' ? job.a : c == 'b' ? job.b : job.f);
    if (c == 'f' && id.count('g'))
      EXPECT_NE(texte['f'].find("Die Gutschrift GS-1 bezieht sich auf diese Rechnung und ist mit ihr verknüpft."),
                std::string::npos)
          << texte['f'];
    if (c == 'f' && fall.skonto)
      e.db.exec("UPDATE `incoming_invoices` SET `skonto_pct` = 2, `skonto_date` = '2026-12-31' WHERE `id` = ?",
                {id['f']});
    zwischenstand(std::string("erhalten ") + c);
    if (c != 'f') {
      const bool bezahlt = (c == 'a' ? j.a : j.b).bezahlt;
      // Named a down payment: its input VAT waits for the payment.
      EXPECT_NE(texte[c].find(kAnzahlungErstMitZahlung), std::string::npos) << texte[c];
      if (e.status(id[c]) != "cancelled") {
        if (!bezahlt) EXPECT_EQ(buchen(c, false), kAnzahlungErstMitZahlung);
        if (bezahlt && !fall.spaetBezahlt) bezahlen(c);
      }
    }
    if (c == 'f' && fall.schlussGleichGebucht && gleichBezahlt) vonDerBank();
    if (c == 'f' && fall.schlussGleichGebucht && !gleichBezahlt) {
      EXPECT_EQ(buchen('f', false), "");
      if (fall.skonto && !fall.skontoAmEnde) mitSkontoZahlen();
    }
    zwischenstand(std::string("gebucht ") + c);
  }
  if (fall.spaetBezahlt)
    for (char c : {'a', 'b'})
      if ((c == 'a' ? j.a : j.b).bezahlt && e.status(id[c]) != "cancelled") bezahlen(c);
  if (&j == &einSatz() && fall.reihenfolge.back() == 'f' && !fall.spaetBezahlt) {
    // The final invoice last: it says what it set off and what it closed.
    EXPECT_NE(texte['f'].find("die Anzahlungsrechnung(en) AZ-1 sind bereits erfasst und mit netto 10.000,00 € und USt "
                              "1.900,00 € verrechnet; vorgeschlagen wird nur der Rest: netto 30.000,00 € mit USt "
                              "5.700,00 € (19 %)."),
              std::string::npos)
        << texte['f'];
    EXPECT_NE(texte['f'].find("Die Anzahlungsrechnung(en) AZ-2 sind in dieser Schlussrechnung enthalten"),
              std::string::npos)
        << texte['f'];
  }
  if (e.status(id['f']) == "new" && gleichBezahlt) vonDerBank();
  if (e.status(id['f']) == "new") EXPECT_EQ(buchen('f', false), "") << texte['f'];
  const std::string notiz =
      e.db.queryRow("SELECT COALESCE(`notes`, '') FROM `incoming_invoices` WHERE `id` = ?", {id['f']}).get<std::string>(0);
  EXPECT_EQ(notiz.find("Achtung"), std::string::npos) << notiz;
  EXPECT_EQ(notiz.find("nicht verrechnen"), std::string::npos) << notiz;

  auto offen = [&](char c) { return cent(std::fabs(e.spalte(id[c], "total_gross")) - e.spalte(id[c], "paid_amount")); };
  // Its expense stands against the supplier, whether paid at once or not.
  const auto gegenKreditor = e.db.queryOpt("SELECT `credit_account_id` FROM `bookings` WHERE `source_id` = ? AND "
                                           "`source_type` = 'incoming_invoice_expense' ORDER BY `id` LIMIT 1",
                                           {id['f']});
  EXPECT_TRUE(gegenKreditor) << "die Schlussrechnung ist nicht gegen den Lieferanten gebucht";
  const int64_t kreditor = gegenKreditor ? gegenKreditor->get<int64_t>(0) : e.payable;
  auto lieferant = [&] {
    return cent(e.db.queryRow("SELECT COALESCE(SUM(CASE WHEN `debit_account_id` = ? THEN `amount` ELSE 0 END), 0) - "
                              "COALESCE(SUM(CASE WHEN `credit_account_id` = ? THEN `amount` ELSE 0 END), 0) FROM "
                              "`bookings` WHERE `betrieb_id` = ?",
                              {kreditor, kreditor, e.betrieb})
                    .get<double>(0));
  };
  // What left the bank is what was paid: the paid down payments with their
  // booking, then our payments and the supplier's refunds, each one
  // posting; no posting moves money that never moved.
  int64_t anzahlungenBezahlt = 0;
  for (const auto* x : {&j.a, &j.b})
    if (x->gezahlt > 0)
      anzahlungenBezahlt += cent(x->gezahlt);
    else if (x->bezahlt)
      for (const auto& [netto, satz] : x->zeilen)
        anzahlungenBezahlt += cent(netto) + (j.umkehr ? 0 : cent(netto * satz / 100));
  auto bank = [&](int64_t raus, int64_t rein) {
    const auto r = e.db.queryRow("SELECT COALESCE(SUM(CASE WHEN `credit_account_id` = ? THEN `amount` ELSE 0 END), 0), "
                                 "COALESCE(SUM(CASE WHEN `debit_account_id` = ? THEN `amount` ELSE 0 END), 0) FROM "
                                 "`bookings` WHERE `betrieb_id` = ?",
                                 {e.bank, e.bank, e.betrieb});
    EXPECT_EQ(cent(r.get<double>(0)), anzahlungenBezahlt + raus) << "von der Bank gezahlt";
    EXPECT_EQ(cent(r.get<double>(1)), rein) << "auf der Bank eingegangen";
  };
  if (fall.skonto) {
    // Paid with its discount before or after its down payments came: the
    // discount on the amount due, the supplier's account at 0, the down
    // payment's payment against it.
    if (!skontoGezahlt) {
      // The SEPA queue takes the same discount within the term, whichever
      // came first, the final invoice or its down payments.
      const uhr::FesteZeit zeit("2026-03-30 08:00:00");
      IncomingSepaTransferResult q;
      EXPECT_EQ(meldung([&] { q = repo.CreateSepaTransfer(id['f']); }), "");
      EXPECT_EQ(cent(q.Amount), j.faellig - skontoBrutto) << "SEPA-Überweisung vormerken";
      EXPECT_EQ(cent(q.SkontoAbzug), skontoBrutto);
      EXPECT_GE(q.SkontoFrist, "2026-03-30");
      EXPECT_EQ(e.db.queryRow("SELECT `requested_date` FROM `sepa_requests` WHERE `source_type` = 'incoming_invoice' "
                              "AND `source_id` = ?",
                              {id['f']})
                    .at(0)
                    .asString()
                    .substr(0, 10),
                q.SkontoFrist);
    }
    if (!skontoGezahlt && fall.skontoAmEnde) {
      // As the invoice page reads it.
      const SkontoResult angezeigt = repo.Skonto(repo.Get(id['f']), "2026-03-30");
      EXPECT_EQ(cent(angezeigt.Payable), j.faellig - skontoBrutto);
      EXPECT_EQ(meldung([&] {
                  repo.RecordPayment(id['f'], "2026-03-30", e.bank, false, double(j.faellig - skontoBrutto) / 100);
                }),
                "");
      skontoGezahlt = true;
    }
    if (!skontoGezahlt) mitSkontoZahlen();
    zwischenstand("mit Skonto bezahlt");
    EXPECT_EQ(e.status(id['f']), "paid");
    EXPECT_EQ(cent(e.spalte(id['f'], "skonto_amount")), skontoBrutto);
    for (char c : {'a', 'b'}) EXPECT_EQ(e.status(id[c]), (c == 'a' ? j.a : j.b).bezahlt ? "paid" : "cancelled") << c;
    EXPECT_EQ(lieferant(), 0);
    bank(j.faellig - skontoBrutto, 0);
    // The payment's posting reversed on the ledger page: its discount goes
    // with it, and the final invoice asks what is due again, as the ledger
    // does, whatever its down payments set off.
    const auto zahlung = e.db.queryRow(
        "SELECT MAX(`id`) FROM `bookings` WHERE `source_id` = ? AND `source_type` = 'incoming_invoice_payment' AND "
        "`cancel_booking_id` IS NULL AND COALESCE(`is_storno`, 0) = 0",
        {id['f']});
    if (zahlung.opt<int64_t>(0)) {
      const double vorher = e.spalte(id['f'], "paid_amount");
      const double betrag = e.db.queryRow("SELECT `amount` FROM `bookings` WHERE `id` = ?", {*zahlung.opt<int64_t>(0)})
                                .get<double>(0);
      EXPECT_EQ(meldung([&] { finance::BookingRepository(e.db).CancelMitErgebnis(*zahlung.opt<int64_t>(0), "zurück", 1); }),
                "");
      EXPECT_EQ(e.status(id['f']), "booked");
      EXPECT_EQ(cent(e.spalte(id['f'], "skonto_amount")), 0);
      EXPECT_EQ(cent(e.spalte(id['f'], "paid_amount")), cent(vorher) - cent(betrag));
      EXPECT_EQ(offen('f'), j.faellig);
      EXPECT_EQ(lieferant(), -j.faellig);
      skontoGezahlt = false;
      zwischenstand("Zahlung storniert");
      bank(j.faellig - skontoBrutto, j.faellig - skontoBrutto);
    }
    return;
  }
  // A credit note received before its final invoice was booked with it,
  // as soon as what the final invoice set off was decided: the final
  // invoice is settled by it without money, nothing is left to pay.
  const bool gMitGebucht = id.count('g') && e.status(id['g']) != "new";
  if (id.count('g')) EXPECT_TRUE(gMitGebucht) << "die Gutschrift wartet noch auf ihre Buchung";
  if (gMitGebucht) {
    EXPECT_EQ(e.status(id['f']), "paid");
    EXPECT_EQ(offen('f'), 0);
    EXPECT_EQ(meldung([&] { repo.RecordPayment(id['f'], "2026-03-30", e.bank, false, std::nullopt); }),
              "Eingangsrechnung ist bereits vollständig bezahlt");
    EXPECT_EQ(buchen('g', false), "diese Eingangsrechnung ist bereits gebucht");
  }
  const bool schlussBezahlt = fall.schlussBezahlt && !gMitGebucht;
  // The work's input VAT once, per rate; the supplier is owed what the
  // final invoice asks.
  if (!gMitGebucht) konten(j.gebucht);
  if (!gMitGebucht) {
  EXPECT_EQ(offen('f'), gleichBezahlt ? 0 : j.faellig) << "BT-115 der Schlussrechnung";
  EXPECT_EQ(lieferant(), gleichBezahlt ? 0 : -j.faellig);
  for (char c : {'a', 'b'}) {
    const bool bezahlt = (c == 'a' ? j.a : j.b).bezahlt;
    // A paid down payment carries its own amounts; an unpaid one is in the
    // final invoice and closed.
    EXPECT_EQ(e.status(id[c]), bezahlt ? "paid" : "cancelled") << c;
    if (bezahlt) EXPECT_EQ(offen(c), cent((c == 'a' ? j.a : j.b).gezahlt > 0 ? e.spalte(id[c], "total_gross") - (c == 'a' ? j.a : j.b).gezahlt : 0)) << c;
    if (!bezahlt) EXPECT_NE(buchen(c, true), "") << "in der Schlussrechnung enthalten";
  }
  if (schlussBezahlt) {
    if (!gleichBezahlt)
      EXPECT_EQ(meldung([&] { repo.RecordPayment(id['f'], "2026-03-30", e.bank, false, std::nullopt); }), "");
    EXPECT_EQ(e.status(id['f']), "paid");
    EXPECT_EQ(offen('f'), 0);
    EXPECT_EQ(lieferant(), 0);
    offenWieImBuch(e);
  }
  }

  // The credit note takes back what the final invoice booked, no more: the
  // set-off down payments keep their own amounts, an included one is open
  // again. Received before the final invoice, it is linked to it all the
  // same.
  if (!id.count('g')) einlesen('g', job.g);
  EXPECT_EQ(e.db.queryRow("SELECT COALESCE(`cancels_invoice_id`, 0) FROM `incoming_invoices` WHERE `id` = ?", {id['g']})
                .get<int64_t>(0),
            id['f']);
  if (!gMitGebucht) {
    EXPECT_EQ(offen('g'), j.faellig) << texte['g'];
    EXPECT_EQ(buchen('g', false), "");
  }
  konten(j.nachGutschrift);
  EXPECT_EQ(lieferant(), schlussBezahlt ? j.faellig : 0) << "die Erstattung steht aus";
  // An unpaid final invoice is settled by its credit note without money;
  // a paid one leaves the credit note due as a refund.
  EXPECT_EQ(offen('f'), 0);
  EXPECT_EQ(e.status(id['f']), "paid");
  EXPECT_EQ(offen('g'), schlussBezahlt ? j.faellig : 0);
  EXPECT_EQ(e.status(id['g']), schlussBezahlt ? "booked" : "paid");
  EXPECT_EQ(e.spalte(id['g'], "credit_note_settled"), schlussBezahlt ? 0 : 1);
  bank(schlussBezahlt ? j.faellig : 0, 0);
  offenWieImBuch(e);
  for (char c : {'a', 'b'}) {
    const auto& x = c == 'a' ? j.a : j.b;
    // The rest of a down payment paid in part is owed on it again.
    EXPECT_EQ(e.status(id[c]), x.gezahlt > 0 ? "booked" : x.bezahlt ? "paid" : "new") << c;
    if (!x.bezahlt) EXPECT_EQ(offen(c), cent(e.spalte(id[c], "total_gross"))) << c;
  }
  if (schlussBezahlt) {
    EXPECT_EQ(meldung([&] { repo.ApplySupplierCreditRefund(id['g'], "2026-04-10", e.bank, 0, 1, j.faellig / 100.0); }),
              "");
    EXPECT_EQ(lieferant(), 0);
    EXPECT_EQ(offen('g'), 0);
    bank(j.faellig, j.faellig);
    offenWieImBuch(e);
  }
}

void tabelle(Eingang& e) {
  const Auftrag *A = &einSatz(), *B = &saetzeOhneSchluss(), *C = &zweiSaetze();
  std::vector<Fall> faelle = {
      {A, "afb"},        {A, "abf", false, false, true}, {A, "baf", false, true}, {A, "bfa", false, false, true},
      {A, "fab", false, true}, {A, "fba"}, {A, "fab", true, false, true}, {A, "afb", true},
      {B, "abf", false, false, true}, {B, "afb"}, {B, "baf", true, true, true}, {B, "bfa", false, true},
      {B, "fab", true}, {B, "fba", false, false, true}, {B, "fab", false, false, true},
      {C, "abf"}, {C, "fba", true, true, true}, {C, "bfa", false, false, true},
  };
  // Each of these in every order of receipt, the final invoice booked at
  // once or at the end, the down payments paid as they come or at the end.
  for (const Auftrag* x : {&teilweise(), &teilweiseZweimal(), &umkehr(), &umkehrInTeilen()})
    for (const std::string r : {"abf", "afb", "baf", "bfa", "fab", "fba"})
      for (int variante = 0; variante < 3; ++variante)
        faelle.push_back({x, r, variante > 0, variante == 2, variante != 1, variante == 2});
  for (const std::string r : {"fab", "fba", "afb"}) faelle.push_back({A, r, true, false, true, true});
  // The credit note received before its final invoice, before or after
  // its down payments.
  for (const Auftrag* x : {A, &teilweise()})
    for (const std::string r : {"gabf", "abgf", "gfab", "bgfa"})
      for (int variante = 0; variante < 3; ++variante)
        faelle.push_back({x, r, variante > 0, variante == 2, variante != 1, variante == 2});
  for (const std::string r : {"abf", "afb", "baf", "bfa", "fab", "fba"})
    faelle.push_back({A, r, true, false, false, false, true});
  // Booked and paid from its bank line in one step, before its down
  // payments come or after.
  for (const Auftrag* x : {A, B, &teilweise(), &umkehr()}) {
    for (const std::string r : {"abf", "fab", "bfa"}) faelle.push_back({x, r, true, false, true, false, false, true});
    faelle.push_back({x, "fba", false, false, true, false, false, true});
  }
  for (const std::string r : {"abf", "fab"}) faelle.push_back({A, r, true, false, false, false, true, true});
  // Entered as paid on a day and booked, at once or at the end: the
  // payment is what the final invoice asks, with its discount while the
  // term runs.
  for (const Auftrag* x : {A, B, C, &teilweise(), &umkehr()}) {
    for (const std::string r : {"abf", "fab"})
      faelle.push_back({x, r, true, false, true, false, false, false, true});
    faelle.push_back({x, "bfa", false, false, true, false, false, false, true});
  }
  faelle.push_back({A, "fab", true, false, false, false, true, false, true});
  // Booked at once, its down payments set off after it, then paid by the
  // amount due less the discount.
  for (const Auftrag* x : {A, &teilweise()})
    for (const std::string r : {"fab", "fba", "afb", "abf"})
      faelle.push_back({x, r, true, false, false, false, true, false, false, true});
  for (const auto& fall : faelle) {
    // Each case in a business of its own.
    e.betrieb = betriebe::testbasis::neuerBetrieb(
        e.db, "Empfang " + std::to_string(&fall - faelle.data()) + " " + fall.reihenfolge);
    e.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ? WHERE `id` = ?", {e.payable, e.betrieb});
    empfangen(e, fall);
  }
}

// Books an invoice; with its payment for a down payment, whose input VAT
// waits for it.
std::string buchen(Eingang& e, const IncomingInvoiceRepository& repo, int64_t id, bool mitZahlung) {
  if (mitZahlung)
    e.db.exec("UPDATE `incoming_invoices` SET `payment_date` = '2026-02-05', `main_db_payment_account_id` = ? WHERE "
              "`id` = ?",
              {e.bank, id});
  return meldung([&] { repo.Book(id, 1); });
}

int64_t einlesen(Eingang& e, const IncomingInvoiceRepository& repo, const testutil::TempDir& dir,
                 const std::string& name, const std::string& xml, std::string* text = nullptr) {
  std::ofstream(dir.path() / name, std::ios::binary) << xml;
  const auto r = repo.IngestFile(e.betrieb, (dir.path() / name).string(), name, name, false, 1);
  EXPECT_TRUE(r.OK) << r.Message;
  e.db.exec("UPDATE `incoming_invoices` SET `main_db_expense_account_id` = ? WHERE `id` = ?", {e.konto("3400"), r.ID});
  if (text) *text = r.Message;
  return r.ID;
}

// A plain invoice RE-9 (8.000,00 + 19 %) and the supplier's credit note
// GS-9 that cancels it, in every order of their events: x receive the
// invoice, X book it, P pay it, g receive the credit note, G book it. The
// orders are all those the events allow, made here, not listed. Whichever
// comes first, the credit note is linked to the invoice (booked before the
// invoice is held, it waits for it and is booked with it); once both are
// booked an unpaid invoice is settled by it without money, a paid one
// leaves the credit note due as the supplier's refund; no bank posting
// without a payment.
void gutschriftVorRechnung(Eingang& e) {
  const auto v = et::verkaeufer();
  const auto k = et::kaeufer();
  betriebe::Document x = et::rechnung();
  x.DocumentNumber = "RE-9";
  x.DocumentDate = "2026-03-12";
  x.Items = {et::zeile("Fenstereinbau", 1, 8000, 19)};
  const betriebe::Document g = gutschriftZu(x, "GS-9", "2026-03-20");
  const std::string xmlX = erechnung::GenerateXRechnungUBL(x, v, k, ""), xmlG = erechnung::GenerateXRechnungCII(g, v, k, "");
  std::vector<std::string> reihenfolgen;
  for (std::string r : {std::string("GPXgx"), std::string("GXgx")}) {
    std::sort(r.begin(), r.end());
    do {
      auto vor = [&](char a, char b) { return r.find(a) == std::string::npos || r.find(a) < r.find(b); };
      if (vor('x', 'X') && vor('X', 'P') && vor('g', 'G')) reihenfolgen.push_back(r);
    } while (std::next_permutation(r.begin(), r.end()));
  }
  ASSERT_EQ(reihenfolgen.size(), 16u);
  for (const auto& r : reihenfolgen) {
    SCOPED_TRACE(r);
    e.betrieb = betriebe::testbasis::neuerBetrieb(e.db, "Gutschrift zuerst " + r);
    e.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ? WHERE `id` = ?", {e.payable, e.betrieb});
    testutil::TempDir dir;
    auto repo = NeuesIncomingInvoiceRepository(e.db, dir.path().string());
    std::map<char, int64_t> id;
    std::map<char, std::string> text;
    // Received but not booked before its invoice was booked, the credit
    // note is booked with it; received after, by hand. Booked before its
    // invoice is held, it waits for it (nothing posted, nothing due).
    const bool wartet = r.find('G') < r.find('x');
    const bool mitGebucht = wartet || (r.find('g') < r.find('X') && r.find('X') < r.find('G'));
    const size_t gebuchtG = mitGebucht ? r.find('X') : r.find('G');
    // Paid only while it is open: settled first, the payment is refused.
    const bool bezahlt = r.find('P') != std::string::npos && r.find('P') < gebuchtG;
    for (char c : r) {
      if (c == 'x' || c == 'g')
        id[c] = einlesen(e, repo, dir, std::string(1, c) + ".xml", c == 'x' ? xmlX : xmlG, &text[c]);
      if (c == 'X') EXPECT_EQ(buchen(e, repo, id['x'], false), "");
      if (c == 'G') {
        EXPECT_EQ(buchen(e, repo, id['g'], false), wartet       ? GutschriftWartetAuf("RE-9")
                                                   : mitGebucht ? "diese Eingangsrechnung ist bereits gebucht"
                                                                : "");
        if (wartet) {
          EXPECT_EQ(e.status(id['g']), "new");
          EXPECT_EQ(cent(finance::EingangOffen(e.db, id['g']).Zurueck), 0);
          EXPECT_EQ(e.db.queryRow("SELECT COUNT(*) FROM `bookings` WHERE `betrieb_id` = ?", {e.betrieb}).get<int64_t>(0),
                    0);
        }
      }
      if (c == 'P') {
        const std::string m = meldung([&] { repo.RecordPayment(id['x'], "2026-03-25", e.bank, false, std::nullopt); });
        EXPECT_EQ(m, bezahlt ? "" : "Eingangsrechnung ist bereits vollständig bezahlt");
      }
    }
    if (r.find('g') < r.find('x'))
      EXPECT_NE(text['g'].find("Die berichtigte Rechnung RE-9 ist noch nicht erfasst."), std::string::npos) << text['g'];
    EXPECT_EQ(cent(e.spalte(id['g'], "cancels_invoice_id")), cent(double(id['x'])));
    auto offen = [&](char c) { return cent(std::fabs(e.spalte(id[c], "total_gross")) - e.spalte(id[c], "paid_amount")); };
    EXPECT_EQ(stand(e, "3400"), 0);
    EXPECT_EQ(stand(e, "1576"), 0);
    const int64_t kreditor = e.db.queryRow("SELECT c.`creditor_account_id` FROM `contacts` c JOIN `incoming_invoices` i "
                                           "ON i.`contact_id` = c.`id` WHERE i.`id` = ?",
                                           {id['x']})
                                 .get<int64_t>(0);
    const int64_t lieferant = cent(e.db.queryRow("SELECT COALESCE(SUM(CASE WHEN `debit_account_id` = ? THEN `amount` "
                                                 "ELSE 0 END), 0) - COALESCE(SUM(CASE WHEN `credit_account_id` = ? THEN "
                                                 "`amount` ELSE 0 END), 0) FROM `bookings` WHERE `betrieb_id` = ?",
                                                 {kreditor, kreditor, e.betrieb})
                                       .get<double>(0));
    EXPECT_EQ(lieferant, bezahlt ? 952000 : 0) << "der Lieferant schuldet die Erstattung";
    EXPECT_EQ(stand(e, "1200"), bezahlt ? -952000 : 0) << "nur die Zahlung bewegt die Bank";
    EXPECT_EQ(e.status(id['x']), "paid");
    EXPECT_EQ(offen('x'), 0);
    EXPECT_EQ(e.status(id['g']), bezahlt ? "booked" : "paid");
    EXPECT_EQ(offen('g'), bezahlt ? 952000 : 0);
    EXPECT_EQ(e.spalte(id['g'], "credit_note_settled"), bezahlt ? 0 : 1);
  }
  // A link the user took away is not made again by the stated number.
  e.betrieb = betriebe::testbasis::neuerBetrieb(e.db, "Gutschrift gelöst");
  e.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ? WHERE `id` = ?", {e.payable, e.betrieb});
  testutil::TempDir dir;
  auto repo = NeuesIncomingInvoiceRepository(e.db, dir.path().string());
  const int64_t gs = einlesen(e, repo, dir, "g.xml", xmlG), re = einlesen(e, repo, dir, "x.xml", xmlX);
  EXPECT_EQ(cent(e.spalte(gs, "cancels_invoice_id")), cent(double(re)));
  EXPECT_EQ(meldung([&] { repo.SetCancelTarget(gs, 0); }), "");
  EXPECT_EQ(buchen(e, repo, re, false), "");
  EXPECT_EQ(buchen(e, repo, gs, false), "");
  EXPECT_EQ(e.db.queryRow("SELECT COALESCE(`cancels_invoice_id`, 0) FROM `incoming_invoices` WHERE `id` = ?", {gs})
                .get<int64_t>(0),
            0);
  EXPECT_EQ(e.status(re), "booked");
}

// The final invoice SR-1 (35.700,00 due after the paid down payment AZ-1)
// and the supplier's credit note GS-2 that lowers it by 2.000,00 + 19 %,
// the credit note received before the final invoice or after it was
// booked, the rest paid through each door: the payment form, the bank
// line (booking the final invoice with it when it is not booked yet), the
// SEPA queue. Both orders end in the same ledger, the same open items and
// the same amount queued: 33.320,00.
void teilgutschriftJedeTuer(Eingang& e) {
  const auto v = et::verkaeufer();
  const auto k = et::kaeufer();
  const Job job = ourFiles(false);
  betriebe::Document g = et::rechnung();
  g.DocumentType = "credit_note";
  g.DocumentNumber = "GS-2";
  g.DocumentDate = "2026-03-25";
  g.ParentDocumentNumber = "SR-1";
  g.ParentDocumentDate = "2026-03-20";
  g.Items = {et::zeile("Minderung Dachsanierung", -1, 2000, 19)};
  const std::string xmlG = erechnung::GenerateXRechnungCII(g, v, k, "");
  const int64_t rest = 3570000 - 238000;
  using Abdruck = std::multiset<std::tuple<std::string, std::string, std::string, char, int64_t>>;
  for (const std::string tuer : {"Formular", "Bankzeile", "SEPA"}) {
    std::map<bool, Abdruck> buch;
    for (const bool zuerst : {true, false}) {
      SCOPED_TRACE(tuer + (zuerst ? ": Gutschrift vor der Schlussrechnung" : ": Gutschrift nach der Buchung"));
      e.betrieb = betriebe::testbasis::neuerBetrieb(e.db, "Teilgutschrift " + tuer + (zuerst ? " zuerst" : " danach"));
      e.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ? WHERE `id` = ?", {e.payable, e.betrieb});
      testutil::TempDir dir;
      auto repo = NeuesIncomingInvoiceRepository(e.db, dir.path().string());
      std::map<char, int64_t> id;
      std::string text;
      id['a'] = einlesen(e, repo, dir, "a.xml", job.a);
      EXPECT_EQ(buchen(e, repo, id['a'], true), "");
      if (zuerst) id['g'] = einlesen(e, repo, dir, "g.xml", xmlG);
      id['f'] = einlesen(e, repo, dir, "f.xml", job.f, &text);
      const bool bankzeile = tuer == "Bankzeile";
      IncomingPaymentMeta m;
      m.UserID = 1;
      m.PartialAmount = double(rest) / 100;
      auto vonDerBank = [&](bool buchenMit) {
        return meldung([&] {
          e.db.transaction([&](db::Tx& tx) {
            if (buchenMit) repo.BookAndPayBankImportTx(tx, id['f'], "2026-03-30", e.bank, m);
            else repo.RecordPaymentBankImportTx(tx, id['f'], "2026-03-30", e.bank, m.PartialAmount, m);
          });
        });
      };
      if (zuerst) {
        EXPECT_NE(text.find("Die Gutschrift GS-2 bezieht sich auf diese Rechnung und ist mit ihr verknüpft."),
                  std::string::npos)
            << text;
        // Booked with the final invoice, by whichever door books it.
        EXPECT_EQ(bankzeile ? vonDerBank(true) : buchen(e, repo, id['f'], false), "");
        EXPECT_EQ(buchen(e, repo, id['g'], false), "diese Eingangsrechnung ist bereits gebucht");
      } else {
        EXPECT_EQ(buchen(e, repo, id['f'], false), "");
        id['g'] = einlesen(e, repo, dir, "g.xml", xmlG);
        // Linked as it arrives, booked by hand.
        EXPECT_EQ(e.status(id['g']), "new");
        EXPECT_EQ(buchen(e, repo, id['g'], false), "");
        if (bankzeile) EXPECT_EQ(vonDerBank(false), "");
      }
      EXPECT_EQ(cent(e.spalte(id['g'], "cancels_invoice_id")), cent(double(id['f'])));
      EXPECT_EQ(e.status(id['g']), "paid");
      EXPECT_EQ(e.spalte(id['g'], "credit_note_settled"), 1);
      offenWieImBuch(e);
      if (!bankzeile) EXPECT_EQ(cent(finance::EingangOffen(e.db, id['f']).Offen), rest);
      if (tuer == "Formular")
        EXPECT_EQ(meldung([&] { repo.RecordPayment(id['f'], "2026-03-30", e.bank, false, std::nullopt); }), "");
      if (tuer == "SEPA") {
        IncomingSepaTransferResult q;
        EXPECT_EQ(meldung([&] { q = repo.CreateSepaTransfer(id['f']); }), "");
        EXPECT_EQ(cent(q.Amount), rest) << "SEPA-Überweisung vormerken";
      } else {
        EXPECT_EQ(e.status(id['f']), "paid");
        EXPECT_EQ(cent(finance::EingangOffen(e.db, id['f']).Offen), 0);
        EXPECT_EQ(stand(e, "1200"), -1190000 - rest) << "die Bank zahlt AZ-1 und den Rest";
      }
      offenWieImBuch(e);
      // The work less the credit note, its input VAT once.
      EXPECT_EQ(stand(e, "1576"), 760000 - 38000);
      EXPECT_EQ(stand(e, "3400"), 4000000 - 200000);
      // The ledger by document, without ids, numbers or texts.
      std::map<int64_t, char> beleg;
      for (const auto& [c, i] : id) beleg[i] = c;
      auto nummer = [&](int64_t konto) {
        return e.db.queryRow("SELECT `account_number` FROM `chart_of_accounts` WHERE `id` = ?", {konto})
            .get<std::string>(0);
      };
      for (const auto& r : e.db.query("SELECT `debit_account_id`, `credit_account_id`, `source_type`, `source_id`, "
                                      "`amount` FROM `bookings` WHERE `betrieb_id` = ?",
                                      {e.betrieb}))
        buch[zuerst].insert({nummer(r.get<int64_t>(0)), nummer(r.get<int64_t>(1)), r.get<std::string>(2),
                             beleg[r.get<int64_t>(3)], cent(r.get<double>(4))});
    }
    EXPECT_EQ(buch[true], buch[false]) << tuer;
  }
}

// The down payment AZ-9 (5.000,00 + 19 %) and the supplier's credit note
// GS-8 that lowers it by 1.000,00 + 19 %, through each door that pays the
// down payment: with its payment date, on the payment form, from the bank
// line. Received before the down payment is paid, the credit note lowers
// what it asks (4.760,00 are paid, nothing comes back), whichever of the
// two files came first; received after it was paid in full, it is due back
// and its expense and input tax are taken back with the refund, on its day.
// Every order ends in the same balances and nothing open.
void anzahlungMitGutschrift(Eingang& e) {
  const auto v = et::verkaeufer();
  const auto k = et::kaeufer();
  betriebe::Document a = et::rechnung();
  a.DocumentNumber = "AZ-9";
  a.DocumentDate = "2026-02-01";
  a.InvoiceKind = "down_payment";
  a.Items = {et::zeile("Abschlag Fassade", 1, 5000, 19)};
  const std::string xmlA = erechnung::GenerateXRechnungUBL(a, v, k, "");
  betriebe::Document g = et::rechnung();
  g.DocumentType = "credit_note";
  g.DocumentNumber = "GS-8";
  g.DocumentDate = "2026-02-03";
  g.ParentDocumentNumber = "AZ-9";
  g.ParentDocumentDate = "2026-02-01";
  g.Items = {et::zeile("Minderung Abschlag Fassade", -1, 1000, 19)};
  const std::string xmlG = erechnung::GenerateXRechnungCII(g, v, k, "");
  // 'g' the credit note's file first (booking it waits for the down
  // payment), 'a' the down payment's first, 'n' the credit note after the
  // payment.
  for (const std::string tuer : {"Buchung", "Formular", "Bankzeile"}) {
    for (const char fall : {'g', 'a', 'n'}) {
      SCOPED_TRACE(tuer + " " + fall);
      e.betrieb = betriebe::testbasis::neuerBetrieb(e.db, "Anzahlung mit Gutschrift " + tuer + " " + fall);
      e.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ? WHERE `id` = ?", {e.payable, e.betrieb});
      testutil::TempDir dir;
      auto repo = NeuesIncomingInvoiceRepository(e.db, dir.path().string());
      std::map<char, int64_t> id;
      if (fall == 'g') {
        id['g'] = einlesen(e, repo, dir, "g.xml", xmlG);
        EXPECT_EQ(buchen(e, repo, id['g'], false), GutschriftWartetAuf("AZ-9"));
      }
      id['a'] = einlesen(e, repo, dir, "a.xml", xmlA);
      if (fall == 'a') {
        id['g'] = einlesen(e, repo, dir, "g.xml", xmlG);
        EXPECT_EQ(buchen(e, repo, id['g'], false), "");
      }
      // Taken off the down payment at once, without postings.
      if (fall != 'n') {
        EXPECT_EQ(e.status(id['g']), "paid");
        EXPECT_EQ(stand(e, "1576"), 0);
      }
      const double betrag = fall == 'n' ? 5950 : 4760;
      auto zahlen = [&] {
        if (tuer == "Buchung") return buchen(e, repo, id['a'], true);
        if (tuer == "Formular")
          return meldung([&] { repo.RecordPayment(id['a'], "2026-02-05", e.bank, false, std::nullopt); });
        IncomingPaymentMeta m;
        m.UserID = 1;
        m.PartialAmount = betrag;
        return meldung([&] {
          e.db.transaction([&](db::Tx& tx) { repo.BookAndPayBankImportTx(tx, id['a'], "2026-02-05", e.bank, m); });
        });
      };
      EXPECT_EQ(zahlen(), "");
      EXPECT_EQ(stand(e, "1200"), -cent(betrag));
      if (fall == 'n') {
        id['g'] = einlesen(e, repo, dir, "g.xml", xmlG);
        EXPECT_EQ(buchen(e, repo, id['g'], false), "");
        // Due back; the input tax stays until the money comes back.
        EXPECT_EQ(e.status(id['g']), "booked");
        EXPECT_EQ(cent(finance::EingangOffen(e.db, id['g']).Zurueck), 119000);
        EXPECT_EQ(stand(e, "1576"), 95000);
        offenWieImBuch(e);
        EXPECT_EQ(meldung([&] { repo.ApplySupplierCreditRefund(id['g'], "2026-03-10", e.bank, 0, 1, 1190); }), "");
        EXPECT_EQ(e.db.queryRow("SELECT COUNT(*) FROM `bookings` WHERE `source_id` = ? AND `booking_date` = "
                                "'2026-03-10' AND `source_type` IN ('incoming_invoice', 'incoming_invoice_input_vat')",
                                {id['g']})
                      .get<int64_t>(0),
                  2)
            << "Aufwand und Vorsteuer mit der Erstattung zurückgenommen";
      }
      EXPECT_EQ(cent(e.spalte(id['g'], "cancels_invoice_id")), cent(double(id['a'])));
      EXPECT_EQ(e.status(id['a']), "paid");
      EXPECT_EQ(e.status(id['g']), "paid");
      EXPECT_EQ(cent(finance::EingangOffen(e.db, id['a']).Offen), 0);
      EXPECT_EQ(cent(finance::EingangNochZuZahlen(e.db, id['a'])), 0);
      EXPECT_EQ(cent(finance::EingangOffen(e.db, id['g']).Zurueck), 0);
      EXPECT_EQ(stand(e, "1200"), -476000);
      EXPECT_EQ(stand(e, "1576"), 95000 - 19000);
      EXPECT_EQ(stand(e, "3400"), 500000 - 100000);
      EXPECT_EQ(stand(e, "1600"), 0);
      offenWieImBuch(e);
    }
  }
}

struct Aufhebung {
  std::string reihenfolge;  // the order of upload: a, b, f
  bool schlussGleichGebucht = false;
  std::string tuer;  // "stornieren", "loeschen", "stapel"
};

// The final invoice undone by one of its doors after the three arrived in
// the order of the case: the down payments are open again with their own
// amounts (the paid one booked with its input VAT, the unpaid one waiting
// for its payment), the final invoice's links are gone and its input VAT
// is out of the ledger; a new final invoice sets them off again, so that
// the work's input VAT stands once and the new final asks its amount due.
void aufheben(Eingang& e, const Aufhebung& fall) {
  SCOPED_TRACE(fall.reihenfolge + " " + fall.tuer + (fall.schlussGleichGebucht ? " (gleich gebucht)" : ""));
  testutil::TempDir dir;
  auto repo = NeuesIncomingInvoiceRepository(e.db, dir.path().string());
  const Job job = ourFiles(false);
  std::map<char, int64_t> id;
  for (char c : fall.reihenfolge) {
    id[c] = einlesen(e, repo, dir, std::string(1, c) + ".xml", c == 'a' ? job.a : c == 'b' ? job.b : job.f);
    if (c == 'a' && e.status(id[c]) != "cancelled") EXPECT_EQ(buchen(e, repo, id[c], true), "");
    if (c == 'f' && fall.schlussGleichGebucht) EXPECT_EQ(buchen(e, repo, id[c], false), "");
  }
  const bool storno = fall.tuer == "stornieren";
  if (storno && e.status(id['f']) == "new") EXPECT_EQ(buchen(e, repo, id['f'], false), "");
  const int64_t f = id['f'];
  if (storno) {
    EXPECT_EQ(meldung([&] { repo.Cancel(f, 1, "falsche Schlussrechnung"); }), "");
    EXPECT_EQ(e.status(f), "cancelled");
  } else if (fall.tuer == "loeschen") {
    EXPECT_EQ(meldung([&] { repo.Delete(f); }), "");
  } else {
    const auto r = repo.BatchDelete(e.betrieb, {f});
    EXPECT_EQ(r.Done, 1) << kh::join(r.Fehler, "; ");
  }
  EXPECT_EQ(e.db.queryRow("SELECT COUNT(*) FROM `incoming_down_payment_links` WHERE `final_invoice_id` = ?", {f})
                .get<int64_t>(0),
            0);
  // Both down payments open again with their own amounts.
  auto offen = [&](int64_t x) { return cent(e.spalte(x, "total_gross") - e.spalte(x, "paid_amount")); };
  EXPECT_EQ(e.status(id['b']), "new");
  EXPECT_EQ(offen(id['b']), 952000);
  EXPECT_EQ(cent(e.spalte(id['a'], "total_gross")), 1190000);
  if (e.status(id['a']) == "new") EXPECT_EQ(buchen(e, repo, id['a'], true), "") << "wieder offen, mit Zahlung gebucht";
  EXPECT_EQ(e.status(id['a']), "paid");
  // The ledger holds the paid down payment alone.
  EXPECT_EQ(stand(e, "1576"), 190000);
  EXPECT_EQ(stand(e, "3400"), 1000000);

  // The supplier's new final invoice sets them off again.
  std::string text;
  const int64_t neu = einlesen(e, repo, dir, "f2.xml", ourFiles(false, "SR-2").f, &text);
  EXPECT_NE(text.find("die Anzahlungsrechnung(en) AZ-1 sind bereits erfasst und mit netto 10.000,00 € und USt "
                      "1.900,00 € verrechnet"),
            std::string::npos)
      << text;
  EXPECT_EQ(e.status(id['b']), "cancelled") << "wieder in der Schlussrechnung enthalten";
  EXPECT_EQ(buchen(e, repo, neu, false), "");
  EXPECT_EQ(offen(neu), 3570000);
  EXPECT_EQ(stand(e, "1576"), 760000) << "Vorsteuer der Arbeit, einmal";
  EXPECT_EQ(stand(e, "3400"), 4000000);
}

void aufhebungen(Eingang& e) {
  const std::vector<Aufhebung> faelle = {
      {"afb", false, "stornieren"}, {"fab", false, "stornieren"}, {"bfa", false, "stornieren"},
      {"fab", true, "stornieren"},  {"abf", false, "loeschen"},   {"fba", false, "loeschen"},
      {"baf", false, "stapel"},
  };
  for (const auto& fall : faelle) {
    e.betrieb = betriebe::testbasis::neuerBetrieb(e.db, "Aufhebung " + fall.reihenfolge + fall.tuer +
                                                            std::to_string(fall.schlussGleichGebucht));
    e.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ? WHERE `id` = ?", {e.payable, e.betrieb});
    aufheben(e, fall);
  }
}

// A down payment that the final invoice says it received, held but not
// booked: the final invoice keeps its amounts until the down payment is
// booked with its payment, so deleting the down payment changes nothing
// of it, booked or not; the final invoice waits for it again.
void anzahlungAufheben(Eingang& e) {
  testutil::TempDir dir;
  auto repo = NeuesIncomingInvoiceRepository(e.db, dir.path().string());
  const Job job = ourFiles(false);
  for (bool schlussGebucht : {false, true}) {
    SCOPED_TRACE(schlussGebucht ? "Schlussrechnung gebucht" : "Schlussrechnung offen");
    e.betrieb = betriebe::testbasis::neuerBetrieb(e.db, std::string("Anzahlung weg ") + (schlussGebucht ? "1" : "0"));
    e.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ? WHERE `id` = ?", {e.payable, e.betrieb});
    const int64_t a = einlesen(e, repo, dir, "a.xml", job.a), b = einlesen(e, repo, dir, "b.xml", job.b),
                  f = einlesen(e, repo, dir, "f.xml", job.f);
    ASSERT_EQ(cent(e.spalte(f, "total_gross")), 4760000) << "AZ-1 wartet auf seine Buchung";
    EXPECT_EQ(e.status(b), "cancelled") << "AZ-2 in der Schlussrechnung enthalten";
    if (schlussGebucht) {
      EXPECT_EQ(buchen(e, repo, f, false), "");
      EXPECT_EQ(stand(e, "1576"), 760000);
      const std::string vorher = e.db.queryRow("SELECT COUNT(*) FROM `bookings`").get<std::string>(0);
      EXPECT_EQ(meldung([&] { repo.Delete(a); }), "");
      EXPECT_EQ(e.db.queryRow("SELECT COUNT(*) FROM `bookings`").get<std::string>(0), vorher);
      EXPECT_EQ(stand(e, "1576"), 760000);
      EXPECT_EQ(cent(e.spalte(f, "total_gross") - e.spalte(f, "paid_amount")), 3570000) << "BT-115 bleibt";
      continue;
    }
    EXPECT_EQ(meldung([&] { repo.Delete(a); }), "");
    EXPECT_EQ(cent(e.spalte(f, "total_gross")), 4760000);
    EXPECT_EQ(cent(e.spalte(f, "total_gross") - e.spalte(f, "paid_amount")), 3570000) << "BT-115 bleibt";
    EXPECT_EQ(cent(e.db.queryRow("SELECT SUM(`tax_amount`) FROM `incoming_invoice_taxes` WHERE `incoming_invoice_id` = ?",
                                 {f})
                       .get<double>(0)),
              760000);
    EXPECT_EQ(e.db.queryRow("SELECT `state` FROM `incoming_down_payment_links` WHERE `final_invoice_id` = ? AND "
                            "`down_payment_number` = 'AZ-1'",
                            {f})
                  .get<std::string>(0),
              "open");
    EXPECT_EQ(buchen(e, repo, f, false), "");
    EXPECT_EQ(stand(e, "1576"), 760000);
    EXPECT_EQ(e.status(b), "cancelled");
  }
}

// A final invoice at two rates booked by its positions on three accounts
// after a down payment at both rates was set off: each rate's positions
// carry that rate's rest in proportion, in the preview as in the ledger,
// and the ledger equals the invoice's totals.
void geteiltGebucht(Eingang& e) {
  testutil::TempDir dir;
  auto repo = NeuesIncomingInvoiceRepository(e.db, dir.path().string());
  const auto v = et::verkaeufer();
  const auto k = et::kaeufer();
  betriebe::Document az = et::rechnung();
  az.DocumentNumber = "AZ-M";
  az.DocumentDate = "2026-02-01";
  az.InvoiceKind = "down_payment";
  az.Items = {et::zeile("Abschlag Dach", 1, 10000, 19), et::zeile("Abschlag Dämmstoff", 1, 1000, 7)};
  betriebe::Document sr = et::rechnung();
  sr.DocumentNumber = "SR-M";
  sr.DocumentDate = "2026-03-20";
  sr.InvoiceKind = "final";
  sr.Items = {et::zeile("Dachsanierung", 1, 30000, 19), et::zeile("Gerüst", 1, 10000, 19),
              et::zeile("Dämmstoff", 1, 5000, 7)};
  sr.PrepaidAmount = 12970;
  sr.Anzahlungen = {{0, "AZ-M", "2026-02-01", 11000, 1970, 0, {{19, 10000, 1900}, {7, 1000, 70}}, 12970}};
  const int64_t a = einlesen(e, repo, dir, "az.xml", erechnung::GenerateXRechnungUBL(az, v, k, ""));
  EXPECT_EQ(buchen(e, repo, a, true), "");
  const int64_t f = einlesen(e, repo, dir, "sr.xml", erechnung::GenerateXRechnungUBL(sr, v, k, ""));
  std::map<int64_t, int64_t> konten;
  for (const auto& p : repo.Items(f))
    konten[p.ID] = e.konto(p.Description == "Gerüst" ? "4980" : p.TaxRate < 10 ? "3300" : "3400");
  repo.SaveSplitBooking(f, true, konten, {});
  const IncomingInvoice inv = repo.Get(f);
  std::vector<std::pair<std::string, int64_t>> vorschau;
  for (const auto& z : repo.Buchungsvorschau(&inv).Zeilen)
    if (z.Text == "Aufwand netto") vorschau.push_back({z.Soll.substr(0, 4), cent(z.Betrag)});
  const std::vector<std::pair<std::string, int64_t>> erwartet = {
      {"3400", 2250000}, {"4980", 750000}, {"3300", 400000}};
  EXPECT_EQ(vorschau, erwartet);
  ASSERT_EQ(buchen(e, repo, f, false), "");
  std::vector<std::pair<std::string, int64_t>> gebucht;
  for (const auto& r : e.db.query("SELECT c.`account_number`, b.`amount` FROM `bookings` b JOIN `chart_of_accounts` c "
                                  "ON c.`id` = b.`debit_account_id` WHERE b.`source_id` = ? AND b.`source_type` = "
                                  "'incoming_invoice_expense' ORDER BY b.`id`",
                                  {f}))
    gebucht.push_back({r.get<std::string>(0), cent(r.get<double>(1))});
  EXPECT_EQ(gebucht, erwartet);
  EXPECT_EQ(cent(inv.TotalNet), 3400000);
  EXPECT_EQ(stand(e, "1576"), 190000 + 570000);
  EXPECT_EQ(stand(e, "1571"), 7000 + 28000);
  const std::string kreditor =
      e.db.queryRow("SELECT c.`account_number` FROM `bookings` b JOIN `chart_of_accounts` c ON c.`id` = "
                    "b.`credit_account_id` WHERE b.`source_id` = ? AND b.`source_type` = 'incoming_invoice_expense'",
                    {f})
          .get<std::string>(0);
  EXPECT_EQ(stand(e, kreditor), -cent(inv.TotalGross)) << "die Verbindlichkeit ist der Rest der Schlussrechnung";
  EXPECT_EQ(cent(inv.TotalGross), 3400000 + 570000 + 28000);
}

// Two final invoices of the same supplier name the same down payments:
// the first sets them off, the second names them as set off elsewhere and
// carries its own amounts, so the down payment's VAT is taken off once.
void zweiSchlussrechnungen(Eingang& e) {
  testutil::TempDir dir;
  auto repo = NeuesIncomingInvoiceRepository(e.db, dir.path().string());
  const Job job = ourFiles(false);
  const int64_t a = einlesen(e, repo, dir, "a.xml", job.a);
  EXPECT_EQ(buchen(e, repo, a, true), "");
  const int64_t b = einlesen(e, repo, dir, "b.xml", job.b);
  const int64_t f1 = einlesen(e, repo, dir, "f1.xml", job.f);
  std::string text;
  const int64_t f2 = einlesen(e, repo, dir, "f2.xml", ourFiles(false, "SR-2").f, &text);
  EXPECT_NE(text.find("Die Anzahlungsrechnung(en) AZ-2 (in SR-1), AZ-1 (in SR-1) sind bereits in einer anderen "
                      "Schlussrechnung verrechnet und hier nicht noch einmal abgezogen"),
            std::string::npos)
      << text;
  EXPECT_EQ(e.status(b), "cancelled");
  EXPECT_EQ(buchen(e, repo, f1, false), "");
  EXPECT_EQ(buchen(e, repo, f2, false), "");
  EXPECT_EQ(cent(e.spalte(f1, "total_gross")), 3570000);
  EXPECT_EQ(cent(e.spalte(f2, "total_gross")), 4760000);
  EXPECT_EQ(stand(e, "1576"), 190000 + 570000 + 760000) << "die Anzahlung einmal abgezogen";
}

// The supplier takes its final invoice SR-1 back with the credit note GS-1
// and sends the new final invoice SR-2, deducting the same down payment
// AZ-1 (AZ-2 again carried in the amount due). The credited final invoice
// gives its down payments back, whichever comes first, the new final
// invoice or the credit note's booking: SR-2 sets off AZ-1, asks 35.700,00
// and, paid, the work's input VAT and expense stand once and the supplier
// is owed nothing.
void neueSchlussNachGutschrift(Eingang& e) {
  const Job job = ourFiles(false);
  betriebe::Document sr1 = et::rechnung();
  sr1.DocumentNumber = "SR-1";
  sr1.DocumentDate = "2026-03-20";
  sr1.InvoiceKind = "final";
  sr1.Items = {et::zeile("Dachsanierung", 1, 40000, 19)};
  betriebe::Document gs = gutschriftZu(sr1, "GS-1", "2026-04-02");
  gs.PrepaidAmount = -11900;
  const std::string xmlG = erechnung::GenerateXRechnungCII(gs, et::verkaeufer(), et::kaeufer(), "");
  const std::string xmlF2 = ourFiles(false, "SR-2").f;
  // g: the credit note received and booked; n: SR-2 received; N: SR-2 booked.
  for (const std::string reihenfolge : {"gnN", "ngN", "nNg"}) {
    SCOPED_TRACE(reihenfolge);
    e.betrieb = betriebe::testbasis::neuerBetrieb(e.db, "Neue Schlussrechnung " + reihenfolge);
    e.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ? WHERE `id` = ?", {e.payable, e.betrieb});
    testutil::TempDir dir;
    auto repo = NeuesIncomingInvoiceRepository(e.db, dir.path().string());
    const int64_t a = einlesen(e, repo, dir, "a.xml", job.a);
    ASSERT_EQ(buchen(e, repo, a, true), "");
    const int64_t b = einlesen(e, repo, dir, "b.xml", job.b);
    const int64_t f1 = einlesen(e, repo, dir, "f1.xml", job.f);
    ASSERT_EQ(buchen(e, repo, f1, false), "");
    int64_t f2 = 0;
    for (char c : reihenfolge) {
      if (c == 'g') {
        const int64_t g = einlesen(e, repo, dir, "g.xml", xmlG);
        EXPECT_EQ(cent(e.spalte(g, "cancels_invoice_id")), cent(double(f1)));
        ASSERT_EQ(buchen(e, repo, g, false), "");
        EXPECT_EQ(e.status(f1), "paid") << "mit der Gutschrift verrechnet";
      }
      if (c == 'n') f2 = einlesen(e, repo, dir, "f2.xml", xmlF2);
      if (c == 'N') ASSERT_EQ(buchen(e, repo, f2, false), "");
    }
    const auto kreditor = e.db.queryRow("SELECT `credit_account_id` FROM `bookings` WHERE `source_id` = ? AND "
                                        "`source_type` = 'incoming_invoice_expense' ORDER BY `id` LIMIT 1",
                                        {f2})
                              .get<int64_t>(0);
    auto lieferant = [&] {
      return cent(e.db.queryRow("SELECT COALESCE(SUM(CASE WHEN `debit_account_id` = ? THEN `amount` ELSE 0 END), 0) - "
                                "COALESCE(SUM(CASE WHEN `credit_account_id` = ? THEN `amount` ELSE 0 END), 0) FROM "
                                "`bookings` WHERE `betrieb_id` = ?",
                                {kreditor, kreditor, e.betrieb})
                      .get<double>(0));
    };
    EXPECT_EQ(cent(e.spalte(f2, "total_gross") - e.spalte(f2, "paid_amount")), 3570000) << "BT-115 von SR-2";
    EXPECT_EQ(lieferant(), -3570000);
    EXPECT_EQ(e.status(b), "cancelled") << "AZ-2 in SR-2 enthalten";
    EXPECT_EQ(meldung([&] { repo.RecordPayment(f2, "2026-04-20", e.bank, false, std::nullopt); }), "");
    EXPECT_EQ(e.status(f2), "paid");
    EXPECT_EQ(lieferant(), 0);
    EXPECT_EQ(stand(e, "1576"), 760000) << "Vorsteuer der Arbeit, einmal";
    EXPECT_EQ(stand(e, "3400"), 4000000);
    EXPECT_EQ(e.status(a), "paid");
  }
}

std::string festStand(Eingang& e);

// A final invoice of 690,20 after a paid down payment of 1.190,00: the
// supplier refunds 499,80. Whichever arrives first, and whether the final
// invoice is booked before the down payment comes, once both are booked
// the final invoice stands as the refund due (not paid), its supplier owes
// 499,80 on the account, and every list shows that refund.
void schlussKleinerAlsAnzahlung(Eingang& e) {
  const auto v = et::verkaeufer();
  const auto k = et::kaeufer();
  betriebe::Document az = et::rechnung();
  az.DocumentNumber = "AZ-E";
  az.DocumentDate = "2026-02-01";
  az.InvoiceKind = "down_payment";
  az.Items = {et::zeile("Abschlag Fenster", 1, 1000, 19)};
  betriebe::Document sr = et::rechnung();
  sr.DocumentNumber = "SR-E";
  sr.DocumentDate = "2026-03-20";
  sr.InvoiceKind = "final";
  sr.Items = {et::zeile("Fenster", 1, 580, 19)};
  sr.PrepaidAmount = 1190;
  sr.Anzahlungen = {{0, "AZ-E", "2026-02-01", 1000, 190, 19, {{19, 1000, 190}}, 1190}};
  const std::string xmlA = erechnung::GenerateXRechnungUBL(az, v, k, ""), xmlF = erechnung::GenerateXRechnungUBL(sr, v, k, "");
  // a: the down payment received and booked with its payment; f: the final
  // invoice received; F: booked.
  for (const std::string reihenfolge : {"afF", "faF", "fFa"}) {
    SCOPED_TRACE(reihenfolge);
    e.betrieb = betriebe::testbasis::neuerBetrieb(e.db, "Erstattung " + reihenfolge);
    e.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ? WHERE `id` = ?", {e.payable, e.betrieb});
    testutil::TempDir dir;
    auto repo = NeuesIncomingInvoiceRepository(e.db, dir.path().string());
    int64_t a = 0, f = 0;
    for (char c : reihenfolge) {
      if (c == 'a') {
        a = einlesen(e, repo, dir, "a.xml", xmlA);
        ASSERT_EQ(buchen(e, repo, a, true), "");
      } else if (c == 'f') {
        f = einlesen(e, repo, dir, "f.xml", xmlF);
      } else {
        ASSERT_EQ(buchen(e, repo, f, false), "");
      }
      offenWieImBuch(e);
    }
    const int64_t kreditor = e.db.queryRow("SELECT c.`creditor_account_id` FROM `contacts` c JOIN `incoming_invoices` i "
                                           "ON i.`contact_id` = c.`id` WHERE i.`id` = ?",
                                           {f})
                                 .get<int64_t>(0);
    auto lieferant = [&] {
      return cent(e.db.queryRow("SELECT COALESCE(SUM(CASE WHEN `debit_account_id` = ? THEN `amount` ELSE 0 END), 0) - "
                                "COALESCE(SUM(CASE WHEN `credit_account_id` = ? THEN `amount` ELSE 0 END), 0) FROM "
                                "`bookings` WHERE `betrieb_id` = ?",
                                {kreditor, kreditor, e.betrieb})
                      .get<double>(0));
    };
    EXPECT_EQ(lieferant(), 49980) << "der Lieferant schuldet die Erstattung";
    EXPECT_EQ(stand(e, "1576"), 11020) << "die Vorsteuer der Arbeit";
    EXPECT_EQ(stand(e, "3400"), 58000);
    EXPECT_EQ(e.status(a), "paid");
    EXPECT_EQ(e.status(f), "booked") << "die Erstattung steht aus";
    const auto offen = finance::EingangOffen(e.db, f);
    EXPECT_EQ(cent(offen.Offen), 0);
    EXPECT_EQ(cent(offen.Zurueck), 49980);

    // The supplier's refund is taken as the ledger holds it due, in every
    // order, and never beyond: what is refunded settles the final invoice.
    auto erstatten = [&](double betrag) {
      return meldung([&] { repo.ApplySupplierCreditRefund(f, "2026-04-02", e.bank, 0, 1, betrag); });
    };
    // Received after its down payment the final invoice states the refund
    // as its negative total; received before, its total stays positive.
    const bool positiv = e.spalte(f, "total_gross") > 0;
    std::string vorher = festStand(e);
    EXPECT_EQ(erstatten(499.81), positiv ? "Erstattungsbetrag übersteigt die fällige Erstattung der Schlussrechnung"
                                         : "Erstattungsbetrag übersteigt den offenen Betrag der Gutschrift");
    EXPECT_EQ(festStand(e), vorher) << "die Weigerung bucht nichts";
    EXPECT_EQ(erstatten(200), "");
    EXPECT_EQ(cent(finance::EingangOffen(e.db, f).Zurueck), 29980);
    EXPECT_EQ(e.status(f), "booked") << "ein Rest steht aus";
    offenWieImBuch(e);
    // The payment form takes the same refund in every order, as it is due.
    EXPECT_EQ(meldung([&] { repo.RecordPayment(f, "2026-04-02", e.bank, false, 100); }), "");
    EXPECT_EQ(cent(finance::EingangOffen(e.db, f).Zurueck), 19980);
    EXPECT_EQ(lieferant(), 19980);
    offenWieImBuch(e);
    EXPECT_EQ(erstatten(199.80), "");
    EXPECT_EQ(lieferant(), 0) << "das Lieferantenkonto ist ausgeglichen";
    EXPECT_EQ(cent(finance::EingangOffen(e.db, f).Zurueck), 0);
    EXPECT_EQ(e.status(f), "paid");
    offenWieImBuch(e);
    vorher = festStand(e);
    EXPECT_NE(erstatten(0.01), "") << "nichts mehr fällig";
    EXPECT_EQ(festStand(e), vorher);
  }
}

// What a refusal must leave as it was: every posting and, of every
// invoice, status, amounts, link and settlement.
std::string festStand(Eingang& e) {
  std::string s = e.stand() + "|";
  for (const auto& r : e.db.query("SELECT `id`, `total_gross`, `paid_amount`, COALESCE(`prepaid_amount`, 0), "
                                  "COALESCE(`cancels_invoice_id`, 0), `credit_note_settled`, "
                                  "COALESCE(`main_db_booking_ids`, '') FROM `incoming_invoices` ORDER BY `id`"))
    s += std::to_string(r.get<int64_t>(0)) + ":" + std::to_string(cent(r.get<double>(1))) + ":" +
         std::to_string(cent(r.get<double>(2))) + ":" + std::to_string(cent(r.get<double>(3))) + ":" +
         std::to_string(r.get<int64_t>(4)) + ":" + std::to_string(r.get<int64_t>(5)) + ":" + r.get<std::string>(6) + " ";
  for (const auto& r : e.db.query("SELECT `final_invoice_id`, `down_payment_number`, `state` FROM "
                                  "`incoming_down_payment_links` ORDER BY `id`"))
    s += std::to_string(r.get<int64_t>(0)) + r.get<std::string>(1) + r.get<std::string>(2) + " ";
  return s;
}

// Every refusal of booking, payment, set-off and credit note, each after
// the job has come to the state it refuses in, leaves the ledger and the
// invoice rows as they were.
void verweigerungen(Eingang& e) {
  testutil::TempDir dir;
  auto repo = NeuesIncomingInvoiceRepository(e.db, dir.path().string());
  const Dateien job = auftragsDateien(teilweise(), false);
  const int64_t a = einlesen(e, repo, dir, "a.xml", job.a), b = einlesen(e, repo, dir, "b.xml", job.b);
  EXPECT_EQ(buchen(e, repo, a, true), "");
  const int64_t f = einlesen(e, repo, dir, "f.xml", job.f);
  const int64_t g0 = e.erfasst("RE-9", 100, 19);
  const int64_t g1 = e.erfasst("GS-9", -100, -19);
  ASSERT_EQ(meldung([&] { repo.SetCancelTarget(g1, g0); }), "");
  // A credit note waiting for its invoice without an expense account: the
  // invoice's booking asks for it, by every door that books it.
  const int64_t g2 = e.erfasst("RE-10", 100, 19), g3 = e.erfasst("GS-10", -100, -19);
  ASSERT_EQ(meldung([&] { repo.SetCancelTarget(g3, g2); }), "");
  e.db.exec("UPDATE `incoming_invoices` SET `main_db_expense_account_id` = NULL WHERE `id` = ?", {g3});
  const std::string ohneKonto =
      "die Gutschrift GS-10 bezieht sich auf die Rechnung RE-10 und wird mit ihr gebucht – bitte zuerst ihr "
      "Aufwandskonto wählen";
  IncomingPaymentMeta zeile;
  zeile.UserID = 1;
  zeile.PartialAmount = 119;
  struct Fall {
    std::string name, meldung;
    std::function<void()> tun;
  };
  const std::vector<Fall> faelle = {
      {"Anzahlung ohne Zahlung buchen", kAnzahlungErstMitZahlung, [&] { repo.Book(b, 1); }},
      {"Rechnung, deren Gutschrift kein Aufwandskonto hat", ohneKonto, [&] { repo.Book(g2, 1); }},
      {"dieselbe von der Bankzeile", ohneKonto,
       [&] {
         e.db.transaction([&](db::Tx& tx) { repo.BookAndPayBankImportTx(tx, g2, "2026-03-30", e.bank, zeile); });
       }},
      {"Anzahlung über den offenen Betrag",
       "auf die Anzahlungsrechnung sind nur noch 3.570,00 € offen – ein höherer Betrag wird ihr nicht zugeordnet",
       [&] { repo.RecordPayment(b, "2026-02-05", e.bank, false, 4000.0); }},
      {"Anzahlung ohne Zahlungskonto", "bitte ein Zahlungskonto (Bank/Kasse/PayPal) wählen",
       [&] { repo.RecordPayment(b, "2026-02-05", 0, false, 1000.0); }},
      {"Zahlbetrag null", "der Zahlbetrag muss größer als 0 sein",
       [&] { repo.RecordPayment(b, "2026-02-05", e.bank, false, 0.0); }},
      {"Zahlung vor dem Buchen",
       "die Eingangsrechnung muss zuerst gebucht werden, bevor eine Zahlung erfasst werden kann",
       [&] { repo.RecordPayment(f, "2026-03-30", e.bank, false, std::nullopt); }},
      {"Skonto auf der Anzahlung",
       "die Eingangsrechnung muss zuerst gebucht werden, bevor eine Zahlung erfasst werden kann",
       [&] { repo.RecordPayment(b, "2026-02-05", e.bank, true, std::nullopt); }},
  };
  auto pruefen = [&](const std::vector<Fall>& liste) {
    for (const auto& fall : liste) {
      const std::string vorher = festStand(e);
      EXPECT_EQ(meldung(fall.tun), fall.meldung) << fall.name;
      EXPECT_EQ(festStand(e), vorher) << fall.name;
    }
  };
  pruefen(faelle);
  // Paid in part and set off; the final invoice and the credit note booked,
  // the credit note settling its invoice.
  EXPECT_EQ(meldung([&] { repo.RecordPayment(b, "2026-02-05", e.bank, false, 1000.0); }), "");
  EXPECT_EQ(buchen(e, repo, f, false), "");
  // Linked and waiting, the credit note is booked with its invoice.
  EXPECT_EQ(buchen(e, repo, g0, false), "");
  EXPECT_EQ(buchen(e, repo, g1, false), "diese Eingangsrechnung ist bereits gebucht");
  ASSERT_EQ(e.status(g0), "paid");
  ASSERT_EQ(e.status(g1), "paid");
  pruefen({
      {"bezahlte Anzahlung stornieren",
       "bereits bezahlte Rechnungen können nicht storniert werden - bitte zuerst die Zahlung rückgängig machen",
       [&] { repo.Cancel(b, 1, "falsch"); }},
      {"verrechnete Gutschrift stornieren",
       "diese Gutschrift ist mit ihrer Rechnung verrechnet und kann nicht storniert werden",
       [&] { repo.Cancel(g1, 1, "falsch"); }},
      {"Gutschrift umhängen", "die Gutschrift ist mit ihrer Rechnung bereits verrechnet – die Verknüpfung bleibt",
       [&] { repo.SetCancelTarget(g1, 0); }},
      {"Erstattung einer verrechneten Gutschrift", "Erstattungsbetrag übersteigt den offenen Betrag der Gutschrift",
       [&] { repo.ApplySupplierCreditRefund(g1, "2026-04-10", e.bank, 0, 1, 10.0); }},
      {"Zahlung der verrechneten Rechnung", "Eingangsrechnung ist bereits vollständig bezahlt",
       [&] { repo.RecordPayment(g0, "2026-04-10", e.bank, false, std::nullopt); }},
      {"Schlussrechnung erneut buchen", "diese Eingangsrechnung ist bereits gebucht", [&] { repo.Book(f, 1); }},
      {"weitere Zahlung der Anzahlung, deren Rest die Schlussrechnung trägt",
       "Eingangsrechnung ist bereits vollständig bezahlt",
       [&] { repo.RecordPayment(b, "2026-02-20", e.bank, false, 1000.0); }},
  });
  // The credit note of a final invoice received first: what it takes back
  // follows from that final invoice's set-off, so it is not booked before
  // the final invoice is held and has decided its down payments.
  e.betrieb = betriebe::testbasis::neuerBetrieb(e.db, "Gutschrift vorab");
  e.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ? WHERE `id` = ?", {e.payable, e.betrieb});
  const Dateien zweiter = auftragsDateien(einSatz(), false);
  const int64_t g = einlesen(e, repo, dir, "g2.xml", zweiter.g);
  pruefen({{"Gutschrift vor ihrer Schlussrechnung buchen",
            "Die Gutschrift nennt 11.900,00 € als vorab verrechnet (BT-113): was sie zurücknimmt, folgt aus der "
            "Verrechnung der Rechnung SR-1, die noch nicht erfasst ist – bitte zuerst diese Rechnung erfassen.",
            [&] { repo.Book(g, 1); }}});
  for (const auto& [name, xml] : {std::pair{"a2.xml", zweiter.a}, {"b2.xml", zweiter.b}, {"f2.xml", zweiter.f}})
    einlesen(e, repo, dir, name, xml);
  pruefen({{"Gutschrift vor der Verrechnung ihrer Schlussrechnung buchen",
            "Die Gutschrift nennt 11.900,00 € als vorab verrechnet (BT-113): was sie zurücknimmt, folgt aus der "
            "Verrechnung der Schlussrechnung SR-1, deren Anzahlungsrechnungen noch nicht alle verrechnet sind – bitte "
            "zuerst diese erfassen und mit ihrer Zahlung buchen.",
            [&] { repo.Book(g, 1); }}});
}

// The final invoice SR-1 (47.600,00, 11.900,00 prepaid, 35.700,00 due) held
// before its down payments, booked and paid from a bank line of another
// amount: a line below what is due is a part payment, one above it is
// taken only once confirmed; without any payable account it is refused,
// for its whole gross would leave the bank. A refusal leaves everything as
// it was. The
// supplier's account owes the gross less the line until the down payments
// are booked with their payment. Entered as paid on a day instead, it is
// paid what is due; without a payable account it is refused all the same,
// its payment date kept.
void bankzeileNebenDemFaelligen(Eingang& e) {
  struct Fall {
    double zeile;
    bool bestaetigt;
    std::string fehler, status;
    int64_t offen, lieferant;
    bool ohneVerbindlichkeit = false;
    // Entered as paid on 30.03. and booked, instead of the bank line.
    bool zahltag = false;
  };
  const std::vector<Fall> faelle = {
      {30000, false, "", "booked", 570000, -1760000},
      {36000, false,
       "Überzahlung: der Betrag von 36.000,00 € übersteigt den offenen Betrag von 35.700,00 € um 300,00 € – eine "
       "Zahlung über den offenen Betrag wird nur nach Bestätigung erfasst; die Zahlung wurde nicht erfasst",
       "new", 0, 0},
      // What the file asks is paid, and more: the ledger still owes what
      // the file counts as paid before it (the down payment not held), so
      // the invoice stays open there until that down payment comes.
      {36000, true, "", "booked", -30000, -1160000},
      {35700, false,
       "eine Schlussrechnung, die noch Anzahlungen als gezahlt abzieht, braucht ein Verbindlichkeitskonto im Betrieb – "
       "sonst ginge ihr ganzer Betrag als bezahlt vom Geldkonto ab",
       "new", 0, 0, true},
      {35700, false, "", "booked", 0, -1190000, false, true},
      {35700, false,
       "eine Schlussrechnung, die noch Anzahlungen als gezahlt abzieht, braucht ein Verbindlichkeitskonto im Betrieb – "
       "sonst ginge ihr ganzer Betrag als bezahlt vom Geldkonto ab",
       "new", 0, 0, true, true},
  };
  testutil::TempDir dir;
  auto repo = NeuesIncomingInvoiceRepository(e.db, dir.path().string());
  const Dateien job = auftragsDateien(einSatz(), false);
  for (const auto& fall : faelle) {
    SCOPED_TRACE(std::to_string(fall.zeile) + (fall.bestaetigt ? " bestätigt" : "") +
                 (fall.zahltag ? " mit Zahlungsdatum" : ""));
    e.betrieb = betriebe::testbasis::neuerBetrieb(e.db, "Bankzeile " + std::to_string(&fall - faelle.data()));
    e.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ? WHERE `id` = ?", {e.payable, e.betrieb});
    const int64_t f = einlesen(e, repo, dir, "f" + std::to_string(&fall - faelle.data()) + ".xml", job.f);
    if (fall.ohneVerbindlichkeit) {
      e.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = NULL WHERE `id` = ?", {e.betrieb});
      e.db.exec("UPDATE `contacts` SET `creditor_account_id` = NULL WHERE `id` = ?", {e.spalte(f, "contact_id")});
    }
    IncomingPaymentMeta m;
    m.UserID = 1;
    m.PartialAmount = fall.zeile;
    m.UeberzahlungBestaetigt = fall.bestaetigt;
    if (fall.zahltag) {
      e.db.exec("UPDATE `incoming_invoices` SET `payment_date` = '2026-03-30', `main_db_payment_account_id` = ? WHERE "
                "`id` = ?",
                {e.bank, f});
      EXPECT_EQ(meldung([&] { repo.Book(f, 1); }), fall.fehler);
    } else {
      EXPECT_EQ(meldung([&] {
                  e.db.transaction([&](db::Tx& tx) { repo.BookAndPayBankImportTx(tx, f, "2026-03-30", e.bank, m); });
                }),
                fall.fehler);
    }
    EXPECT_EQ(e.status(f), fall.status);
    auto summe = [&](const char* spalte, int64_t konto) {
      return cent(e.db.queryRow(std::string("SELECT COALESCE(SUM(`amount`), 0) FROM `bookings` WHERE `betrieb_id` = ? "
                                            "AND `") + spalte + "` = ?",
                                {e.betrieb, konto})
                      .get<double>(0));
    };
    const auto aufwand = e.db.queryOpt("SELECT `credit_account_id` FROM `bookings` WHERE `source_id` = ? AND "
                                       "`source_type` = 'incoming_invoice_expense' ORDER BY `id` LIMIT 1",
                                       {f});
    const int64_t kreditor = aufwand ? aufwand->get<int64_t>(0) : e.payable;
    if (fall.fehler.empty()) {
      EXPECT_EQ(cent(e.spalte(f, "total_gross") - e.spalte(f, "paid_amount")), fall.offen);
      EXPECT_EQ(summe("debit_account_id", kreditor) - summe("credit_account_id", kreditor), fall.lieferant);
      EXPECT_EQ(summe("credit_account_id", e.bank), cent(fall.zeile)) << "von der Bank gezahlt";
      EXPECT_EQ(summe("debit_account_id", e.konto("1576")), 760000);
    } else {
      EXPECT_EQ(e.db.queryRow("SELECT COUNT(*) FROM `bookings` WHERE `betrieb_id` = ?", {e.betrieb}).get<int64_t>(0), 0);
      EXPECT_EQ(cent(e.spalte(f, "paid_amount")), 1190000) << "der vorab gezahlte Betrag bleibt";
      if (fall.zahltag)
        EXPECT_EQ(e.db.queryRow("SELECT COALESCE(`payment_date`, '') FROM `incoming_invoices` WHERE `id` = ?", {f})
                      .get<std::string>(0),
                  "2026-03-30")
            << "das Zahlungsdatum bleibt hinterlegt";
    }
  }
}

}  // namespace ein_anz

TEST(EingangAnzahlungen, BankzeileNebenDemFaelligenSQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_anz::bankzeileNebenDemFaelligen(e);
}
TEST(EingangAnzahlungen, BankzeileNebenDemFaelligenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_anz::bankzeileNebenDemFaelligen(e);
}

TEST(EingangAnzahlungen, SchlussrechnungAufgehobenSQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_anz::aufhebungen(e);
}
TEST(EingangAnzahlungen, SchlussrechnungAufgehobenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_anz::aufhebungen(e);
}
TEST(EingangAnzahlungen, AnzahlungAufgehobenSQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_anz::anzahlungAufheben(e);
}
TEST(EingangAnzahlungen, AnzahlungAufgehobenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_anz::anzahlungAufheben(e);
}
TEST(EingangAnzahlungen, SchlussrechnungGeteiltGebuchtSQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_anz::geteiltGebucht(e);
}
TEST(EingangAnzahlungen, SchlussrechnungGeteiltGebuchtMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_anz::geteiltGebucht(e);
}

TEST(EingangAnzahlungen, JedeReihenfolgeSQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_anz::tabelle(e);
}
TEST(EingangAnzahlungen, JedeReihenfolgeMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_anz::tabelle(e);
}

TEST(EingangAnzahlungen, GutschriftVorRechnungSQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_anz::gutschriftVorRechnung(e);
  ein_anz::teilgutschriftJedeTuer(e);
  ein_anz::anzahlungMitGutschrift(e);
}
TEST(EingangAnzahlungen, GutschriftVorRechnungMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_anz::gutschriftVorRechnung(e);
  ein_anz::teilgutschriftJedeTuer(e);
  ein_anz::anzahlungMitGutschrift(e);
}

TEST(EingangAnzahlungen, ZweiSchlussrechnungenSQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_anz::zweiSchlussrechnungen(e);
}
TEST(EingangAnzahlungen, ZweiSchlussrechnungenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_anz::zweiSchlussrechnungen(e);
}
TEST(EingangAnzahlungen, NeueSchlussrechnungNachGutschriftSQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_anz::neueSchlussNachGutschrift(e);
}
TEST(EingangAnzahlungen, NeueSchlussrechnungNachGutschriftMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_anz::neueSchlussNachGutschrift(e);
}
TEST(EingangAnzahlungen, SchlussKleinerAlsAnzahlungSQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_anz::schlussKleinerAlsAnzahlung(e);
}
TEST(EingangAnzahlungen, SchlussKleinerAlsAnzahlungMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_anz::schlussKleinerAlsAnzahlung(e);
}
TEST(EingangAnzahlungen, VerweigerungenAendernNichtsSQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_anz::verweigerungen(e);
}
TEST(EingangAnzahlungen, VerweigerungenAendernNichtsMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_anz::verweigerungen(e);
}
