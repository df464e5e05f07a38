// SumUp payments stored once per business, and invoices made of them: each
// invoice is one database transaction that claims its payments, creates
// and finalises the draft, records the payment and books the fee, so that
// no invoice stays without its payment, its payments or its lines.
#include <boost/json.hpp>

#include <cmath>
#include <map>

#include "betriebe/belege/belege.h"
#include "betriebe/belege/zahlungen.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "db/inliste.h"
#include "finance/ledger.h"
#include "finance/sumup/sumup.h"
#include "money/money.h"
#include "schema/regel.h"
#include "settings/vat.h"
#include "shop/import.h"

namespace kh::finance {

namespace json = boost::json;
using money::RoundN;

namespace {

const char* const kPunkt = " \xC2\xB7 ";

// A missing rate is stored as null, not 0, so that optNum reads it back as absent. A stored 0 is a
// real zero rate and would be billed without the 19 % fallback.
json::value rateJSON(const std::optional<double>& r) { return r ? json::value(*r) : json::value(nullptr); }

// The keys written here and in breakdownJSON are the ones loadUnbilledRows looks up. A key renamed
// on one side only raises no error: amounts read as 0 and rates as absent.
std::string itemsJSON(const std::vector<Item>& items) {
  json::array a;
  for (const auto& i : items)
    a.push_back(json::object{{"description", i.Description}, {"qty", i.Qty}, {"gross", i.Gross}, {"net", i.Net},
                             {"tax", i.Tax}, {"rate", rateJSON(i.Rate)}});
  return json::serialize(a);
}

std::string breakdownJSON(const std::vector<TaxBreakdownEntry>& b) {
  json::array a;
  for (const auto& e : b)
    a.push_back(json::object{{"rate", rateJSON(e.Rate)}, {"gross", e.Gross}, {"net", e.Net}, {"tax", e.Tax}});
  return json::serialize(a);
}

// A missing key or a value that is no number gives 0 instead of an exception. Whole numbers count
// as well, since JSON text may hold 10 where a double was meant.
double num(const json::object& o, std::string_view k) {
  auto it = o.find(k);
  if (it == o.end() || !it->value().is_number()) return 0;
  return it->value().to_number<double>();
}
// Like num, but keeps "no value" apart from 0, which matters for tax rates.
std::optional<double> optNum(const json::object& o, std::string_view k) {
  auto it = o.find(k);
  if (it == o.end() || !it->value().is_number()) return std::nullopt;
  return it->value().to_number<double>();
}

using shop::OrderItem;

// Builds the invoice lines and, beside them, the IDs of the payments that gave at least one line.
// With proSatz a payment yields one line per tax rate, otherwise one per item sold. The caller
// claims exactly the returned IDs, so a payment that added nothing to the invoice is not marked as
// billed.
std::pair<std::vector<OrderItem>, std::vector<int64_t>> buildInvoiceItems(const std::vector<Transaction>& txs,
                                                                           bool proSatz) {
  std::vector<OrderItem> zeilen;
  std::vector<int64_t> ids;
  for (const auto& t : txs) {
    // The line count before this payment tells afterwards whether it added anything.
    size_t vorher = zeilen.size();
    // Works back from the gross amount, which is what the customer paid. Example: 12.50 at 19 %
    // gives net 10.5042 with four decimals and tax 2.00, the rounded difference of the two.
    auto zeile = [&](double brutto, std::optional<double> satz, const std::string& name, const std::string& text) {
      double g = RoundN(brutto, 2);
      // Amounts that round to zero, and negative ones, give no line.
      if (g <= 0) return;
      // Only an absent rate becomes 19; an explicit 0 stays 0.
      double r = satz.value_or(19);
      double net = RoundN(g / (1 + r / 100), 4);
      OrderItem z;
      z.Name = name;
      z.Description = text;
      // The gross is taken as the amount of the whole line, so the quantity stays 1 and no unit
      // price has to be divided and rounded. The quantity sold appears in the text only.
      z.Qty = 1;
      z.UnitCode = "C62";
      z.UnitPriceNet = z.LineNet = net;
      z.UnitPriceGross = z.LineGross = g;
      z.TaxRate = r;
      z.LineTax = RoundN(g - net, 2);
      zeilen.push_back(std::move(z));
    };
    std::string code = trim(t.TransactionCode);
    if (proSatz) {
      std::vector<TaxBreakdownEntry> eintraege = t.TaxBreakdown;
      // Without a breakdown the whole payment becomes one entry at its own rate. Net and tax can
      // be 0 here because zeile reads only gross and rate.
      if (eintraege.empty()) eintraege.push_back({t.TaxRate, t.AmountGross, 0, 0});
      for (const auto& e : eintraege) {
        // Sixteen characters keep the minutes and drop the seconds: "2026-03-01 10:00:00" becomes
        // "2026-03-01 10:00".
        std::vector<std::string> teile = {"Datum/Zeit " + t.TxDate.substr(0, 16)};
        if (!trim(t.ProductSummary).empty()) teile.push_back(trim(t.ProductSummary));
        // The rate is named only when the payment is split over several rates, where the lines
        // would otherwise carry the same text.
        if (t.TaxBreakdown.size() >= 2) teile.push_back("Steuersatz " + formatQtyDe(e.Rate.value_or(19)) + " %");
        zeile(e.Gross, e.Rate, code.empty() ? "SumUp" : code, join(teile, kPunkt));
      }
    } else {
      std::vector<Item> items = t.Items;
      // A payment without items becomes one position over its full gross, named after its product
      // summary.
      if (items.empty()) items.push_back({t.ProductSummary, 1, t.AmountGross, 0, 0, t.TaxRate});
      for (const auto& i : items) {
        std::string name = trim(i.Description);
        // The name falls back from the description to the transaction code and then to a fixed
        // word, so no line goes out nameless.
        if (name.empty()) name = code;
        if (name.empty()) name = "SumUp-Position";
        std::vector<std::string> teile;
        // A quantity of zero or less counts as 1, and 1 is not printed. A quantity of 5.5 appears
        // as "5,5×".
        double q = i.Qty > 0 ? i.Qty : 1;
        if (q > 1) teile.push_back(formatQtyDe(q) + "\xC3\x97");
        if (!code.empty()) teile.push_back("Tx " + code);
        zeile(i.Gross, i.Rate, ersteZeichen(name, 200), join(teile, kPunkt));
      }
    }
    // Payments without a database ID cannot be claimed later, so they are not reported. If this
    // leaves no ID at all, the caller makes no invoice.
    if (zeilen.size() > vorher && t.ID > 0) ids.push_back(t.ID);
  }
  return {zeilen, ids};
}

// Returns 0 when there is no bank account, no such row or no account set on it. The callers test
// for values above 0 and need no separate error path.
int64_t bankAccountChartID(db::Session& s, int64_t bankID) {
  if (bankID <= 0) return 0;
  auto r = s.queryOpt("SELECT `chart_account_id` FROM `bank_accounts` WHERE `id` = ?", {bankID});
  return r ? r->opt<int64_t>(0).value_or(0) : 0;
}

// The account set directly on the payment method wins; failing that, the one behind its bank
// account is used. 0 means that neither is set.
int64_t resolvePaymentMethodAccount(db::Session& s, int64_t betriebID, const std::string& key) {
  auto r = s.queryOpt("SELECT `main_db_chart_account_id`, `main_db_bank_account_id` FROM `betrieb_payment_methods` "
                      "WHERE `betrieb_id` = ? AND `method_key` = ?",
                      {betriebID, key});
  if (!r) return 0;
  if (int64_t k = r->opt<int64_t>(0).value_or(0); k > 0) return k;
  if (int64_t b = r->opt<int64_t>(1).value_or(0); b > 0) return bankAccountChartID(s, b);
  return 0;
}

// Adds the accounts of the business as a fallback, in the same order. It serves the incoming
// payment only: bookFeesTx asks resolvePaymentMethodAccount directly, so with nothing but an
// account on the business the payment still gets one while the fee is skipped with a warning.
int64_t resolvePaymentLiquidityAccount(db::Session& s, int64_t betriebID, const std::string& key) {
  if (int64_t k = resolvePaymentMethodAccount(s, betriebID, key); k > 0) return k;
  auto r = s.queryOpt("SELECT `main_db_bank_chart_account_id`, `main_db_bank_account_id` FROM `betriebe` WHERE `id` = ?",
                      {betriebID});
  if (!r) return 0;
  if (int64_t k = r->opt<int64_t>(0).value_or(0); k > 0) return k;
  if (int64_t b = r->opt<int64_t>(1).value_or(0); b > 0) return bankAccountChartID(s, b);
  return 0;
}

// Books the fees of all payments on the invoice as one entry, expense against the account of the
// payment method: two payments with a fee of 0.20 each give one booking of 0.40. A missing account
// is only logged and the invoice stands. A booking that is refused throws and takes the whole
// invoice transaction with it.
void bookFeesTx(db::Tx& tx, const SumupRechnungslauf& l, int64_t dokument, const std::string& datum,
                const std::vector<int64_t>& ids, const std::string& zahlart, int64_t userID) {
  // An empty ID list would leave the IN clause below without content; without a booking repository
  // no fee is booked.
  if (ids.empty() || !l.Buchungen) return;
  db::Params p;
  const std::string in = db::inListe(ids, p);
  // The absolute value is taken of the sum, so fees stored as negative amounts give the same
  // booking as positive ones.
  double gebuehr = RoundN(std::fabs(tx.queryRow("SELECT COALESCE(SUM(`fee`), 0) FROM `sumup_transactions` WHERE `id` IN "
                                                "(" + in + ")",
                                                p)
                                        .get<double>(0)),
                          2);
  // After rounding to cents, anything under half a cent is zero, and a booking over nothing is
  // avoided.
  if (gebuehr < 0.005) return;
  int64_t haben = resolvePaymentMethodAccount(tx, l.BetriebID, zahlart);
  if (haben < 1) {
    log::line(log::kWarnung, "SumUp: Gebühr nicht gebucht: kein Konto für die Zahlungsart hinterlegt.");
    return;
  }
  // Sorting by length first puts the account numbers in numeric order: 4970 comes before 10000,
  // which plain text order would reverse. The lowest matching number is used.
  auto soll = tx.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `report_key` = 'geldverkehr' AND `is_active` = 1 "
                          "AND `account_type` = 'expense' ORDER BY LENGTH(`account_number`), `account_number` LIMIT 1");
  if (!soll) {
    log::line(log::kWarnung, "SumUp: Gebühr nicht gebucht: Konto „Nebenkosten des Geldverkehrs“ fehlt im Kontenplan.");
    return;
  }
  std::string nummer = tx.queryRow("SELECT `document_number` FROM `documents` WHERE `id` = ?", {dokument}).get<std::string>(0);
  if (nummer.empty()) nummer = "#" + std::to_string(dokument);
  CreateInput c;
  c.BookingDate = c.ValueDate = datum;
  c.Description = "SumUp-Transaktionsgebühr zu Rechnung " + nummer;
  c.DebitAccountID = soll->get<int64_t>(0);
  c.CreditAccountID = haben;
  c.Amount = gebuehr;
  c.CreatedBy = userID;
  c.BetriebID = l.BetriebID;
  // Type and ID tie the booking to its invoice; the ID is that of the document, not of a payment.
  c.SourceType = "sumup_fee";
  c.SourceID = dokument;
  try {
    l.Buchungen->CreateTx(tx, c);
  } catch (...) {
    rethrowWrapped("SumUp-Gebühr konnte nicht gebucht werden");
  }
}

}  // namespace

// Creates the import row first, because the payment rows refer to its ID, then stores the payments
// one by one and finally writes the count and period back. The loop opens no transaction around
// the rows: a bad row costs only itself, and importing the same list again adds just what is still
// missing.
StoreErgebnis StoreTransactions(const db::DB& db, int64_t betriebID, const std::vector<Transaction>& txs,
                                const std::string& source, const std::string& fileName, const std::string& periodFrom,
                                const std::string& periodTo, int64_t userID) {
  StoreErgebnis e;
  try {
    e.ImportID = db.exec("INSERT INTO `sumup_imports` (`betrieb_id`, `source`, `period_from`, `period_to`, "
                         "`file_name`, `row_count`, `imported_by`) VALUES (?, ?, ?, ?, ?, 0, ?)",
                         {betriebID, source, periodFrom.empty() ? db::Value() : db::Value(periodFrom),
                          periodTo.empty() ? db::Value() : db::Value(periodTo),
                          fileName.empty() ? db::Value() : db::Value(fileName),
                          userID > 0 ? db::Value(userID) : db::Value()})
                     .lastInsertId;
  } catch (...) {
    rethrowWrapped("Import konnte nicht angelegt werden");
  }
  std::string minD, maxD;
  size_t nr = 0;
  for (const auto& gelesen : txs) {
    // Counted before any check, so a hint names the position in the list, starting at 1, even
    // after rows that were left out.
    ++nr;
    // Every text through the check of form text: a row with bytes that are
    // no UTF-8 is left out and named, nothing of it is stored.
    Transaction t = gelesen;
    try {
      // The pointers lead into the copy, because the check may also clean a text in place, for
      // example by removing control characters. The cleaned text is what gets compared and stored,
      // while the caller's list stays as it was.
      const std::pair<const char*, std::string*> felder[] = {
          {"Transaktionscode", &t.TransactionCode}, {"Datum", &t.TxDate},      {"Währung", &t.Currency},
          {"Zahlungsart", &t.PaymentType},         {"Produkte", &t.ProductSummary}};
      for (const auto& [feld, text] : felder) importTextPruefen(*text, importOrt(nr, feld));
      for (auto& it : t.Items) importTextPruefen(it.Description, importOrt(nr, "Artikel"));
      // and every value by the rule of its column, alike on both engines
      try {
        const std::tuple<const char*, const char*, const std::string*> texte[] = {
            {"transaction_code", "Transaktionscode", &t.TransactionCode}, {"tx_date", "Datum", &t.TxDate},
            {"currency", "Währung", &t.Currency}, {"payment_type", "Zahlungsart", &t.PaymentType},
            {"product_summary", "Produkte", &t.ProductSummary}};
        for (const auto& [spalte, label, text] : texte)
          schema::WertPruefen("sumup_transactions", spalte, *text, fmtde::Zahlquelle::Austausch, label);
        const std::tuple<const char*, const char*, double> zahlen[] = {
            {"amount_gross", "Betrag brutto", t.AmountGross}, {"fee", "Gebühr", t.Fee},
            {"amount_net", "Betrag netto", t.AmountNet}};
        for (const auto& [spalte, label, wert] : zahlen) schema::ZahlPruefen("sumup_transactions", spalte, wert, label);
        if (t.TaxRate) schema::ZahlPruefen("sumup_transactions", "tax_rate", *t.TaxRate, "Steuersatz");
      } catch (const schema::WertFehler& f) {
        // Turned into Invalid so that the handler below treats a bad value like a bad text: one
        // hint, and on to the next row.
        throw Invalid("Zeile " + std::to_string(nr) + ": " + f.what());
      }
    } catch (const Invalid& ex) {
      e.Hinweise.push_back(std::string(ex.what()) + " Die Zeile wurde nicht übernommen.");
      continue;
    }
    // A code counts as known within one business only. Codes repeated inside the same list are
    // caught too, since the earlier row is already in the table. The lookup comes after the text
    // check, so it uses the code in the form in which it is stored.
    if (db.queryOpt("SELECT 1 FROM `sumup_transactions` WHERE `betrieb_id` = ? AND `transaction_code` = ?",
                    {betriebID, t.TransactionCode})) {
      ++e.Uebersprungen;
      continue;
    }
    // A refused insert becomes a hint, and the remaining payments are still tried.
    try {
      db.exec("INSERT INTO `sumup_transactions` (`import_id`, `betrieb_id`, `transaction_code`, `tx_date`, "
              "`amount_gross`, `fee`, `amount_net`, `currency`, `payment_type`, `product_summary`, `status`, "
              "`tax_rate`, `tax_breakdown`, `items`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'successful', ?, ?, ?)",
              {e.ImportID, betriebID, t.TransactionCode, t.TxDate, t.AmountGross, t.Fee, t.AmountNet, t.Currency,
               t.PaymentType.empty() ? db::Value() : db::Value(t.PaymentType),
               t.ProductSummary.empty() ? db::Value() : db::Value(t.ProductSummary), db::Value(t.TaxRate),
               breakdownJSON(t.TaxBreakdown), itemsJSON(t.Items)});
    } catch (const std::exception& ex) {
      e.Hinweise.push_back("Transaktion " + t.TransactionCode + " konnte nicht gespeichert werden: " + anzeigeText(ex));
      continue;
    }
    ++e.Gespeichert;
    // Dates are compared as text, which matches their order in time as long as they are written
    // year first with fixed width.
    if (minD.empty() || t.TxDate < minD) minD = t.TxDate;
    if (maxD.empty() || t.TxDate > maxD) maxD = t.TxDate;
  }
  // A period given by the caller wins. Otherwise it comes from the rows stored in this run: an
  // earliest "2026-03-01 10:00:00" gives "2026-03-01". If nothing new was stored, a missing end
  // stays NULL.
  std::string von = periodFrom.empty() && !minD.empty() ? minD.substr(0, 10) : periodFrom;
  std::string bis = periodTo.empty() && !maxD.empty() ? maxD.substr(0, 10) : periodTo;
  // A failure here is only logged: the payments are already in the table, and an exception would
  // report the import as failed.
  try {
    db.exec("UPDATE `sumup_imports` SET `row_count` = ?, `period_from` = ?, `period_to` = ? WHERE `id` = ?",
            {e.Gespeichert, von.empty() ? db::Value() : db::Value(von), bis.empty() ? db::Value() : db::Value(bis),
             e.ImportID});
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("SumUp: Importlauf nicht fortgeschrieben: ") + ex.what());
  }
  return e;
}

// Loads the payments with a positive amount that no invoice has claimed yet, oldest first. The
// text in extra goes into the SQL as it is, so it must be a constant with placeholders and never
// input; args holds the values for them in the same order, after the business ID.
std::vector<Transaction> loadUnbilledRows(const db::DB& db, int64_t betriebID, const std::string& extra,
                                          const db::Params& args) {
  db::Params p{betriebID};
  p.insert(p.end(), args.begin(), args.end());
  db::Rows rows;
  try {
    rows = db.query("SELECT `id`, COALESCE(`transaction_code`, ''), `tx_date`, `amount_gross`, `fee`, `amount_net`, "
                    "`currency`, COALESCE(`payment_type`, ''), COALESCE(`product_summary`, ''), `tax_rate`, "
                    "`tax_breakdown`, `items` FROM `sumup_transactions` WHERE `betrieb_id` = ? AND `document_id` IS "
                    "NULL AND `amount_gross` > 0" +
                        extra + " ORDER BY `tx_date`, `id`",
                    p);
  } catch (...) {
    rethrowWrapped("Transaktionen konnten nicht geladen werden");
  }
  std::vector<Transaction> out;
  for (const auto& r : rows) {
    Transaction t;
    t.ID = r.get<int64_t>(0);
    t.TransactionCode = r.get<std::string>(1);
    // Keeps "YYYY-MM-DD HH:MM:SS" and cuts off whatever follows the seconds.
    t.TxDate = r.get<std::string>(2).substr(0, 19);
    t.AmountGross = r.get<double>(3);
    t.Fee = r.get<double>(4);
    t.AmountNet = r.get<double>(5);
    t.Currency = r.get<std::string>(6);
    t.PaymentType = r.get<std::string>(7);
    t.ProductSummary = r.get<std::string>(8);
    t.TaxRate = r.opt<double>(9);
    boost::system::error_code ec;
    // NULL or unreadable JSON leaves the list empty without an exception. buildInvoiceItems then
    // bills the payment by its total, so a damaged detail column does not block it.
    if (auto v = json::parse(r.at(10).isNull() ? "" : r.get<std::string>(10), ec); !ec && v.is_array())
      for (const auto& e : v.as_array())
        if (e.is_object())
          t.TaxBreakdown.push_back({optNum(e.as_object(), "rate"), num(e.as_object(), "gross"),
                                    num(e.as_object(), "net"), num(e.as_object(), "tax")});
    if (auto v = json::parse(r.at(11).isNull() ? "" : r.get<std::string>(11), ec); !ec && v.is_array())
      for (const auto& e : v.as_array())
        if (e.is_object()) {
          const auto& o = e.as_object();
          // The type is tested first because as_string throws on a value that is no string.
          std::string d = o.contains("description") && o.at("description").is_string()
                              ? std::string(o.at("description").as_string())
                              : "";
          t.Items.push_back({d, num(o, "qty"), num(o, "gross"), num(o, "net"), num(o, "tax"), optNum(o, "rate")});
        }
    out.push_back(std::move(t));
  }
  return out;
}

// Returns no value when there is nothing to bill and throws when a step fails, in which case
// nothing of the invoice remains. The date given serves as order date, payment date and booking
// date of the fee alike.
std::optional<CreateInvoiceResult> CreateInvoiceForTransactions(const SumupRechnungslauf& l, const std::string& datum,
                                                                const std::vector<Transaction>& txs, bool proSatz,
                                                                const std::string& titelIn) {
  if (txs.empty()) return std::nullopt;
  int64_t userID = 0;
  try {
    userID = std::stoll(l.UserID);
  } catch (const std::exception&) {
    userID = 0;  // no user given
  }
  // Built once, outside the transaction: the lines depend only on the payments passed in and stay
  // the same for a repeated attempt.
  auto [zeilen, ids] = buildInvoiceItems(txs, proSatz);
  if (zeilen.empty() || ids.empty()) return std::nullopt;
  // Unreadable settings do not stop the billing; the run goes on with card and leaves a warning.
  std::string zahlart = "card";
  try {
    std::string k = trim(SumupConfigRepository(*l.DB, l.EncryptionKey).Get(l.BetriebID).PaymentMethodKey);
    if (!k.empty()) zahlart = k;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("SumUp: Einstellungen nicht lesbar, Zahlungsart card: ") + e.what());
  }
  std::string titel = trim(titelIn);
  // Without a title from the caller, the invoice is named after the day or, for a single payment,
  // after its code. The title becomes the external number of the order below.
  if (titel.empty())
    titel = proSatz ? "SumUp Tagesabschluss " + datum
                    : "SumUp " + (trim(txs[0].TransactionCode).empty() ? datum : trim(txs[0].TransactionCode));
  CreateInvoiceResult erg;
  betriebe::PaymentResult zahlung;
  double summe = 0;
  // The block may run more than once, so each attempt has to set the outer variables anew. That is
  // why the payment result is cleared first and the invoice result is assigned only after the
  // commit.
  db::mitWiederholung([&] {
    zahlung = {};
    db::Tx tx = l.DB->begin();
    // A repository bound to this transaction, so that draft and finalisation are undone together
    // with the claim.
    betriebe::DocumentRepository repo = l.Belege->mitTx(tx);
    // The draft of a shop order, with only what card payments bring: no
    // connection, no order total to align to.
    shop::ImportKontext k;
    k.DB = *l.DB;
    k.Betrieb.ID = l.BetriebID;
    k.Invoices = &repo;
    shop::Order o;
    o.ExternalNumber = titel;
    o.OrderDate = datum;
    o.Currency = "EUR";
    o.Items = zeilen;
    shop::EntwurfErgebnis entwurf;
    int64_t dok = shop::createInvoiceDraft(tx, l.KundeID, zahlart, 0, k, o, entwurf);
    if (dok <= 0) throw Error("Kunde konnte nicht geladen werden: " + std::string(db::NoRows().what()));
    // Claim the payments: another run that took them first leaves none here.
    db::Params p{dok};
    // The document ID is already in the parameters, since its placeholder stands before the ID
    // list in the statement.
    const std::string in = db::inListe(ids, p);
    auto u = tx.exec("UPDATE `sumup_transactions` SET `document_id` = ? WHERE `document_id` IS NULL AND `id` IN (" + in +
                         ")",
                     p);
    // All payments or none: if one of three has been billed meanwhile, only two rows change, and
    // the exception drops the draft and those two claims. The check stands before finalisation, so
    // a run that came too late never makes its invoice final.
    if (u.rowsAffected != int64_t(ids.size()))
      throw Error("die SumUp-Zahlungen sind inzwischen schon abgerechnet");
    try {
      repo.Finalize(dok, userID);
    } catch (...) {
      rethrowWrapped("Rechnung konnte nicht finalisiert werden");
    }
    // The amount is read back from the finished document instead of being added up from the
    // payments, so the recorded payment settles exactly what the invoice states.
    summe = tx.queryRow("SELECT COALESCE(`total_gross`, 0) FROM `documents` WHERE `id` = ?", {dok}).get<double>(0);
    if (summe > 0) {
      betriebe::PaymentMeta meta;
      meta.Method = zahlart;
      meta.Reference = "SumUp";
      meta.Notes = "SumUp-Import";
      meta.BookingBestEffort = true;
      // RecordPaymentTx reports through this pointer; the callback after the commit needs the
      // result.
      meta.Result = &zahlung;
      try {
        l.Belege->RecordPaymentTx(tx, dok, datum, summe, resolvePaymentLiquidityAccount(tx, l.BetriebID, zahlart),
                                  userID, meta);
      } catch (...) {
        rethrowWrapped("Zahlung konnte nicht erfasst werden");
      }
    }
    bookFeesTx(tx, l, dok, datum, ids, zahlart, userID);
    tx.commit();
    erg = {dok, ids};
  });
  // Called outside the repeated block and after the commit, so the receiver hears of an invoice
  // once at most and never of one that was rolled back. Without a recorded payment there is no
  // call.
  if (l.Zahlung && zahlung.PaymentID > 0) l.Zahlung(erg.DocumentID, zahlart, summe, zahlung);
  return erg;
}

// Makes one invoice per payment, dated on its day, each in its own transaction. A failure is noted
// with the transaction code and the loop goes on; that payment stays unclaimed and is picked up by
// the next run.
SumupLaufErgebnis CreateDetailInvoices(const SumupRechnungslauf& l) {
  SumupLaufErgebnis e;
  for (const auto& t : loadUnbilledRows(*l.DB, l.BetriebID, "", {})) {
    try {
      if (CreateInvoiceForTransactions(l, t.TxDate.substr(0, 10), {t}, false, "")) ++e.Rechnungen;
    } catch (const std::exception& ex) {
      e.Fehler.push_back("SumUp " + t.TransactionCode + ": " + anzeigeText(ex));
    }
  }
  return e;
}

// Makes one invoice per calendar day with one line per payment and tax rate. A day succeeds or
// fails as a whole, without touching the other days.
SumupLaufErgebnis CreateDailyInvoices(const SumupRechnungslauf& l) {
  SumupLaufErgebnis e;
  std::vector<std::string> tage;
  std::map<std::string, std::vector<Transaction>> nachTag;
  for (auto& t : loadUnbilledRows(*l.DB, l.BetriebID, "", {})) {
    std::string tag = t.TxDate.substr(0, 10);
    // This test must come before the next line, because the access there creates the entry. The
    // list keeps the days in the order in which the payments were loaded.
    if (!nachTag.count(tag)) tage.push_back(tag);
    nachTag[tag].push_back(std::move(t));
  }
  for (const auto& tag : tage) {
    try {
      if (CreateInvoiceForTransactions(l, tag, nachTag[tag], true, "")) ++e.Rechnungen;
    } catch (const std::exception& ex) {
      e.Fehler.push_back("SumUp Tagesabschluss " + tag + ": " + anzeigeText(ex));
    }
  }
  return e;
}

// Bills the open payments of a month on one invoice dated on its last day. The counts are filled
// even when no invoice results, so the caller can tell an empty month from one already billed.
// Unlike in the daily and detail runs, a failed invoice is thrown to the caller.
SumupMonat CreateMonthlyInvoice(const SumupRechnungslauf& l, const std::string& monat) {
  int y = 0;
  unsigned m = 0;
  // Length and dash are tested besides the numbers, since sscanf alone would accept "2025-3". A
  // month such as "2025-13" fails the range test.
  if (monat.size() != 7 || monat[4] != '-' || std::sscanf(monat.c_str(), "%4d-%2u", &y, &m) != 2 || m < 1 || m > 12)
    throw Error("ungültiger Monat");
  using namespace std::chrono;
  char erst[16], letzt[16], naechst[16];
  year_month_day_last ende{year{y} / month{m} / last};
  // Adding a month carries into the next year: 2025-12 leads to 2026-01-01.
  year_month_day folge = year_month_day{year{y} / month{m} / 1} + months{1};
  std::snprintf(erst, sizeof erst, "%04d-%02u-01", y, m);
  std::snprintf(letzt, sizeof letzt, "%04d-%02u-%02u", y, m, unsigned(ende.day()));
  // The first day of the next month is an excluded upper bound, so a payment at 23:59:59 on the
  // last day still belongs to the month.
  std::snprintf(naechst, sizeof naechst, "%04d-%02u-01", int(folge.year()), unsigned(folge.month()));
  SumupMonat r;
  try {
    // Uses the same limit on the amount as loadUnbilledRows, so both look at the same set of
    // payments. The counts are information only, and a failed query does not stop the invoice.
    auto z = l.DB->queryRow("SELECT COUNT(*), COALESCE(SUM(CASE WHEN `document_id` IS NOT NULL THEN 1 ELSE 0 END), 0) "
                            "FROM `sumup_transactions` WHERE `betrieb_id` = ? AND `amount_gross` > 0 AND `tx_date` >= ? "
                            "AND `tx_date` < ?",
                            {l.BetriebID, erst, naechst});
    r.ImMonat = int(z.get<int64_t>(0));
    r.SchonAbgerechnet = int(z.get<int64_t>(1));
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("SumUp: Monatszählung: ") + e.what());
  }
  auto txs = loadUnbilledRows(*l.DB, l.BetriebID, " AND `tx_date` >= ? AND `tx_date` < ?", {erst, naechst});
  if (txs.empty()) return r;
  auto e = CreateInvoiceForTransactions(l, letzt, txs, true, "SumUp Monatsabschluss " + monat);
  if (!e) return r;
  r.Erstellt = 1;
  r.Neu = int(txs.size());
  r.DocumentID = e->DocumentID;
  return r;
}

}  // namespace kh::finance
