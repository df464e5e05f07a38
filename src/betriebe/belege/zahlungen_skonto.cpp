// Cash discount on incoming payments. A remainder within the discount
// terms is settled by a "skonto" payment and posted as a reduction of
// revenue with its output-VAT correction, split by the invoice's rates.
// The "skonto" row, the new status and the postings share one savepoint of
// the payment's transaction: a failed posting leaves no discount at all and
// the invoice "partially_paid", never a discount without its postings.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "betriebe/belege/belege.h"
#include "betriebe/stamm/betrieb.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/gemeldet.h"
#include "finance/kontenfindung.h"
#include "finance/korrekturkonten.h"
#include "finance/skonto.h"
#include "betriebe/belege/anzahlungen.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::betriebe {

namespace {

struct skontoZeile {
  std::string number, description;
  int64_t debit = 0, credit = 0;
  double amount = 0, gross = 0, net = 0, vat = 0;
  std::optional<double> vatRate;
  // The tax correction of the row before it: posted as that row's VAT
  // child, so that the ledger (and a DATEV batch) sees one gross discount.
  bool vatChild = false;
};

std::string skontoSatzText(double rate) {
  char b[32];
  std::snprintf(b, sizeof b, "%.0f", rate);
  return b;
}

std::string skontoEinstellung(const DocumentRepository& r, const std::string& key) {
  auto row = r.paymentQueryRow("SELECT `value` FROM `settings` WHERE `key` = ?", {key});
  return row && !row->at(0).isNull() ? trim(row->get<std::string>(0)) : "";
}

int64_t skontoKontoNummer(const DocumentRepository& r, const std::string& nr) {
  auto row = r.paymentQueryRow(
      "SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ? AND `is_active` = 1 ORDER BY `id` LIMIT 1",
      {nr});
  return row ? row->get<int64_t>(0) : 0;
}

// Anything but "skr04" counts as SKR03 here, as the business page saves it.
std::string skontoRahmen(const DocumentRepository& r) {
  return skontoEinstellung(r, "chart_frame") == "skr04" ? "skr04" : "skr03";
}

bool skontoNahe(double a, double b) { return std::abs(a - b) <= 0.01; }

}  // namespace

int64_t BelegZahlungen::skontoRabattkonto(double rate) const {
  // The discount account of the rate by its report key and stored rate: a
  // renamed account keeps both.
  auto konten = q("SELECT `id`, `vat_rate` FROM `chart_of_accounts` WHERE `is_active` = 1 AND `account_type` = 'revenue' "
                  "AND `report_key` = 'skonto_gewaehrt' ORDER BY `account_number`");
  // Only an account of the rate: a discount at a rate the chart has no
  // discount account of (a rate of the user's, a tax-free sale) reduces the
  // revenue the invoice posted it to, never the discount of another rate
  // (whose automatic would form that rate's tax). An account without a
  // stored rate stands for any.
  for (const auto& k : konten)
    if (auto satz = k.opt<double>(1); satz && skontoNahe(*satz, rate)) return k.get<int64_t>(0);
  for (const auto& k : konten)
    if (!k.opt<double>(1)) return k.get<int64_t>(0);
  return 0;
}

int64_t BelegZahlungen::skontoRevenueAccountID(int64_t betriebID, int64_t def, double rate) const {
  if (int64_t k = skontoRabattkonto(rate); k > 0) return k;
  auto v = q1("SELECT `revenue_account_id` FROM `betrieb_vat_accounts` WHERE `betrieb_id` = ? AND ABS(`vat_rate` - ?) "
              "< 0.005 LIMIT 1",
              {betriebID, money::RoundN(rate, 2)});
  if (v && !v->at(0).isNull() && v->get<int64_t>(0) > 0) return v->get<int64_t>(0);
  const std::string nr(finance::standardKontoNummer(skontoRahmen(ganz()), finance::Kontorolle::Erloes, rate));
  if (!nr.empty())
    if (int64_t id = skontoKontoNummer(ganz(), nr); id > 0) return id;
  auto s = q1("SELECT `id` FROM `chart_of_accounts` WHERE `report_key` = 'sales' AND `is_active` = 1 ORDER BY "
              "`account_number` LIMIT 1");
  if (s) return s->get<int64_t>(0);
  return def;
}

int64_t BelegZahlungen::skontoOutputVatAccountID(int64_t betriebID, int64_t def, bool defSet, double rate) const {
  if (rate <= 0) return 0;
  auto v = q1("SELECT `output_account_id` FROM `betrieb_vat_accounts` WHERE `betrieb_id` = ? AND ABS(`vat_rate` - ?) "
              "< 0.005 LIMIT 1",
              {betriebID, money::RoundN(rate, 2)});
  if (v && !v->at(0).isNull() && v->get<int64_t>(0) > 0) return v->get<int64_t>(0);
  const std::string nr(finance::standardKontoNummer(skontoRahmen(ganz()), finance::Kontorolle::Umsatzsteuer, rate));
  if (skontoNahe(rate, 19) || skontoNahe(rate, 7)) {
    if (int64_t id = skontoKontoNummer(ganz(), nr); id > 0) return id;
    // Not the tax of an acquisition or of § 13b, whose accounts say so by their kind.
    const std::string basis =
        "SELECT `id` FROM `chart_of_accounts` WHERE `report_key` = 'vat' AND `is_active` = 1 AND `account_kind` IS NULL";
    if (auto r = q1(basis + " AND `is_system` = 1 AND `vat_rate` = ? ORDER BY LENGTH(`account_number`), `account_number` LIMIT 1", {skontoNahe(rate, 19) ? 19.0 : 7.0}))
      return r->get<int64_t>(0);
    if (auto r = q1(basis + " AND `is_system` = 1 ORDER BY LENGTH(`account_number`), `account_number` LIMIT 1")) return r->get<int64_t>(0);
    if (auto r = q1(basis + " ORDER BY LENGTH(`account_number`), `account_number` LIMIT 1")) return r->get<int64_t>(0);
  }
  return defSet && def > 0 ? def : 0;
}

SkontoErgebnis BelegZahlungen::maybeApplySkonto(const Document& d, const Betrieb& b, int64_t receivableID,
                                                    const std::string& date, int64_t userID) const {
  SkontoErgebnis out;
  if (d.DocumentType != "invoice" || !d.IsLocked || d.Status == "cancelled" || d.Status == "refunded") return out;
  const DocumentSkontoInfo info = d.SkontoInfo();
  if (!info.Applicable || date > info.Deadline) return out;
  double bezahlt = 0;
  try {
    auto n = q1("SELECT COUNT(*) FROM `payments` WHERE `document_id` = ? AND `method` = 'skonto'", {d.ID});
    if (!n || n->get<int64_t>(0) > 0) return out;
    bezahlt = paidSum(d.ID);
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    return out;
  }
  // paidSum counts the deducted down payments: the rest is that of the
  // amount due, the discount's base.
  const double rest = money::RoundN(d.TotalGross - bezahlt, 2);
  if (!finance::SkontoDecktRest(info.Pct, info.Faellig, money::RoundN(info.Faellig - rest, 2))) return out;

  const std::string referenz = "Skonto " + fmtde::Num(info.Pct, 2) + " %";
  const std::string notiz = "Skontoabzug: " + fmtde::Money(info.Faellig) + " × " + fmtde::Num(info.Pct, 2) +
                            " % = " + fmtde::Money(info.SkontoAmount) + " (Frist bis " +
                            formatDateDESkonto(info.Deadline) + ")";
  const std::string sp = "kh_skonto_" + std::to_string(d.ID);
  x("SAVEPOINT " + sp);
  int64_t zahlungID = 0;
  std::vector<int64_t> ids;
  std::string schritt = "angelegt";
  try {
    zahlungID = x("INSERT INTO `payments` (`document_id`, `payment_date`, `amount`, `method`, `reference`, `notes`, "
                  "`created_by`) VALUES (?, ?, ?, 'skonto', ?, ?, ?)",
                  {d.ID, date, rest, referenz, notiz, userID > 0 ? db::Value(userID) : db::Value()})
                    .lastInsertId;
    const double neu = paidSum(d.ID);
    x("UPDATE `documents` SET `paid_amount` = ?, `status` = ? WHERE `id` = ?",
      {neu, neu >= d.TotalGross - 0.005 ? "paid" : "partially_paid", d.ID});
    schritt = "gebucht";
    // The discount lowers the return of the day it is posted on: after a
    // filed period, on its first open day (the payment keeps its own).
    const std::string buchungstag =
        Tx ? finance::OffenerBuchungstag(*Tx, d.BetriebID, date, "der Skontoabzug", out.Hinweis) : date;
    ids = bookSkonto(d, b, receivableID, buchungstag, zahlungID, userID, rest);
    if (!ids.empty())
      x("UPDATE `payments` SET `main_db_source_type` = 'bookings', `main_db_source_id` = ? WHERE `id` = ?",
        {ids.front(), zahlungID});
    offenVormerken(d.ID);
    x("RELEASE SAVEPOINT " + sp);
  } catch (const std::exception& e) {
    // A deadlock has ended the whole transaction; it is repeated as a whole.
    if (db::isTransient(e)) throw;
    out.Hinweis.clear();
    if (schritt == "angelegt")
      log::line(log::kFehler, "Skonto-Zahlung für Beleg " + std::to_string(d.ID) + " konnte nicht angelegt werden: " + e.what());
    else
      log::line(log::kFehler, "Skonto-Buchung für Beleg " + std::to_string(d.ID) + " fehlgeschlagen: " + e.what());
    try {
      x("ROLLBACK TO SAVEPOINT " + sp);
      x("RELEASE SAVEPOINT " + sp);
    } catch (const std::exception& e2) {
      if (db::isTransient(e2)) throw;
      // Without the way back the transaction must not commit half a discount.
      throw Error(std::string("Skonto konnte nicht zurückgenommen werden: ") + e2.what(), std::current_exception());
    }
    return out;
  }
  out.Applied = true;
  out.Amount = rest;
  out.PaymentID = zahlungID;
  out.BookingIDs = ids;
  out.Pct = info.Pct;
  out.Deadline = info.Deadline;
  return out;
}

std::vector<int64_t> BelegZahlungen::bookSkonto(const Document& d, const Betrieb& b, int64_t receivableID,
                                                    const std::string& date, int64_t skontoPaymentID, int64_t userID,
                                                    double amount) const {
  std::vector<int64_t> ids;
  if (receivableID <= 0) return ids;
  auto fy = q1("SELECT `id` FROM `fiscal_years` WHERE `start_date` <= ? AND `end_date` >= ? ORDER BY `id` LIMIT 1",
               {date, date});
  if (!fy) return ids;
  const int64_t fyID = fy->get<int64_t>(0);
  static const char* ohneUSt[] = {"export", "intra_eu", "margin_scheme", "reverse_charge", "small_business"};
  bool mitUSt = std::none_of(std::begin(ohneUSt), std::end(ohneUSt), [&](const char* s) { return d.TaxScheme == s; });

  // The discount is split by the rates of the amount due: the lines' gross
  // per rate less what the deducted down payments took at that rate.
  std::vector<std::pair<double, double>> faellig;
  for (const auto& r : q("SELECT `tax_rate`, `line_gross` FROM `document_items` WHERE `document_id` = ?", {d.ID}))
    faellig.emplace_back(r.get<double>(0), r.get<double>(1));
  if (d.InvoiceKind == "final")
    for (const auto& a : AnzahlungenZurSchlussrechnung(ganz(), d.ID)) {
      if (a.Teile.empty()) faellig.emplace_back(a.Satz, -(a.Netto + a.USt));
      for (const auto& t : a.Teile) faellig.emplace_back(t.Satz, -(t.Netto + t.USt));
    }
  char basis[96];
  std::snprintf(basis, sizeof basis, "SK-%lld-%s-%06lld-P%04lld", static_cast<long long>(d.BetriebID),
                paymentBookingYear(date).c_str(), static_cast<long long>(d.ID),
                static_cast<long long>(skontoPaymentID));
  int lfd = 0;
  auto nummer = [&] {
    char n[128];
    std::snprintf(n, sizeof n, "%s-%02d", basis, ++lfd);
    return std::string(n);
  };
  const int64_t defErloes = b.MainDBRevenueAccountID.value_or(0);
  const bool ustGesetzt = b.MainDBOutputVatAccountID.has_value();
  const int64_t defUSt = b.MainDBOutputVatAccountID.value_or(0);
  // The discount takes each rate's tax back from the account the invoice
  // posted it to, and its base from the chart's granted-discount account
  // of the rate, else from the revenue the invoice posted the rate to; the
  // receivable is the one the invoice stands on.
  const finance::Ursprungsbuchungen ursprung =
      Tx ? finance::UrsprungsBuchungen(*Tx, finance::Richtung::Verkauf, d.ID) : finance::Ursprungsbuchungen{};
  if (ursprung.Gebucht()) receivableID = ursprung.Gegenkonto;
  std::vector<skontoZeile> zeilen;
  for (const auto& a : finance::SkontoAufteilen(amount, faellig, mitUSt)) {
    const double satz = a.Satz, netto = a.Netto, ust = a.USt;
    int64_t erloes = skontoRabattkonto(satz);
    if (erloes <= 0 && Tx) erloes = ursprung.SachkontoFuer(*Tx, satz, 0);
    if (erloes <= 0) erloes = skontoRevenueAccountID(d.BetriebID, defErloes, satz);
    if (erloes <= 0) continue;
    const std::string satzText = satz > 0 ? " (" + skontoSatzText(satz) + " %)" : "";
    skontoZeile z;
    z.number = nummer();
    z.description = "Skonto Rechnung " + d.DocumentNumber + satzText;
    z.debit = erloes;
    z.credit = receivableID;
    z.amount = z.gross = z.net = netto;
    if (satz > 0) z.vatRate = satz;
    zeilen.push_back(z);
    if (ust > 0.004) {
      int64_t konto = ursprung.SteuerkontoFuer(satz);
      if (konto <= 0) konto = skontoOutputVatAccountID(d.BetriebID, defUSt, ustGesetzt, satz);
      if (konto > 0) {
        skontoZeile v;
        v.number = nummer();
        v.description = "Skonto Rechnung " + d.DocumentNumber + " – USt-Korrektur" + satzText;
        v.debit = konto;
        v.credit = receivableID;
        v.amount = v.gross = v.vat = ust;
        v.vatRate = satz;
        v.vatChild = true;
        zeilen.push_back(v);
      }
    }
  }
  // The caller's savepoint makes these rows and the "skonto" payment one unit.
  const db::Value kst = b.MainDBCostCenterID && *b.MainDBCostCenterID > 0 ? db::Value(*b.MainDBCostCenterID)
                                                                          : db::Value();
  for (const auto& z : zeilen) {
    const db::Value parent = z.vatChild && !ids.empty() ? db::Value(ids.back()) : db::Value();
    ids.push_back(x("INSERT INTO `bookings` (`booking_number`, `booking_date`, `value_date`, `description`, "
                    "`debit_account_id`, `credit_account_id`, `amount`, `gross_amount`, `net_amount`, `vat_amount`, "
                    "`vat_rate`, `fiscal_year_id`, `cost_center_id`, `reference`, `is_auto_generated`, `betrieb_id`, "
                    "`source_type`, `source_id`, `created_by`, `parent_booking_id`, `is_vat_booking`) VALUES (?, ?, "
                    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, 'invoice_skonto', ?, ?, ?, ?)",
                    {z.number, date, date, z.description, z.debit, z.credit, z.amount, z.gross, z.net, z.vat,
                     z.vatRate ? db::Value(*z.vatRate) : db::Value(), fyID, kst,
                     d.DocumentNumber.empty() ? db::Value() : db::Value(d.DocumentNumber), d.BetriebID,
                     skontoPaymentID, userID > 0 ? db::Value(userID) : db::Value(), parent, z.vatChild ? 1 : 0})
                      .lastInsertId);
  }
  return ids;
}

}  // namespace kh::betriebe
