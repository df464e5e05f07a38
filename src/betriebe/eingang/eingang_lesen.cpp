// Record rules, readers, capture and deletion of incoming invoices.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "schema/regel.h"
#include "schema/spalten.h"
#include "betriebe/belege/zahlung_zuruecknehmen.h"
#include "betriebe/eingang/eingang.h"
#include "betriebe/eingang/eingang_anzahlungen.h"
#include "betriebe/eingang/eingang_intern.h"
#include "betriebe/lager/lager.h"
#include "finance/eingangspositionen.h"
#include "finance/kontenfindung.h"
#include "projects/positionen_schreiben.h"
#include "common/error.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::betriebe::eingang {

using money::RoundN;

namespace {

// Used for figures where 0 means "not stated", such as the exchange rate: the column then holds
// NULL and not a rate of 0.
db::Value zahlOrNull(double x) { return x == 0 ? db::Value() : db::Value(x); }

// Keeps at most n characters; a multi-byte character counts as one.
std::string ersteN(const std::string& s, size_t n) {
  // Bytes of the form 10xxxxxx continue a character, so only the others are counted. The limit is
  // tested at the start of a character, so i ends on a boundary and the last kept character stays
  // whole: "Über" with n = 1 gives the two bytes of "Ü".
  size_t zeichen = 0, i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (zeichen == n) break;
      ++zeichen;
    }
  }
  return s.substr(0, i);
}

}  // namespace

// ---- value rules -----------------------------------------------------------

bool IsForeignCurrency(const IncomingInvoice& inv) {
  // An empty currency counts as euro, in line with insertRawTx, which stores EUR for it. Case and
  // outer spaces do not matter, so " eur " is no foreign currency.
  std::string c = toUpper(trim(inv.Currency));
  return !c.empty() && c != "EUR";
}

// A final invoice whose down payments exceed it stays a final invoice: it
// is below zero because the supplier owes a refund, and corrects no
// invoice.
bool IsCreditNote(const IncomingInvoice& inv) { return inv.TotalGross < 0 && inv.InvoiceKind != "final"; }

// There is something to show when the invoice has an XML file of its own, or when it is a ZUGFeRD
// document with a PDF, since that format embeds the XML in the PDF.
bool eAnsichtVerfuegbar(const IncomingInvoice& inv) {
  if (!trim(inv.XMLPath).empty()) return true;
  return inv.SourceFormat == "zugferd" && inv.PdfPath && !trim(*inv.PdfPath).empty();
}

// The rate is units of the foreign currency per euro, hence the division: 110.00 at 1.10 gives
// 100.00 EUR. A euro amount comes back as it is, unrounded. Without a rate above 0 the result is
// empty, which callers must tell apart from an amount of 0.
std::optional<double> InEuro(const IncomingInvoice& inv, double amount) {
  if (!IsForeignCurrency(inv)) return amount;
  if (!inv.ExchangeRate || !(*inv.ExchangeRate > 0)) return std::nullopt;
  return RoundN(amount / *inv.ExchangeRate, 2);
}

// Tries each candidate rate on the net and takes the one whose rounded tax comes closest to the
// stated tax. Net 100.00 with tax 19.02 gives 19, as 0.02 lies within the tolerance of 0.05; net
// 200.00 with tax 26.00 (half at 19 %, half at 7 %) fits no single rate and gives none.
std::optional<double> SteuersatzAusBetraegen(const std::vector<double>& rates, double net, double tax) {
  // The order decides ties, because a later rate must be strictly closer to win. Net 0.10 with tax
  // 0.02 fits 19 % and 16 % equally after rounding, and 19 is returned.
  static const std::vector<double> standard{19, 7, 16, 5};
  const auto& kandidaten = rates.empty() ? standard : rates;
  // Signs are dropped so that a credit note finds the same rate as the invoice it mirrors.
  net = std::fabs(net);
  tax = std::fabs(tax);
  if (net < 0.005 || tax < 0.005) return std::nullopt;
  // Suppliers round per line or per total, so a small deviation must pass: a good cent for small
  // amounts, 0.05 % of the net once that is more (from a net of 22.00). For net 1,000.00 the tax
  // may be off by 0.50.
  const double toleranz = std::max(0.011, net * 0.0005);
  std::optional<double> best;
  double bestAbstand = 0;
  for (double r : kandidaten) {
    if (!(r > 0)) continue;
    double abstand = std::fabs(RoundN(net * r / 100, 2) - tax);
    if (abstand > toleranz) continue;
    if (!best || abstand < bestAbstand) {
      best = r;
      bestAbstand = abstand;
    }
  }
  return best;
}

// Where no usual rate fits, the effective rate stands in: net 200.00 with tax 26.00 gives 13. A
// net of practically 0 gives 0, which also keeps the division from running on it.
double incomingSteuersatz(double net, double tax) {
  if (auto r = SteuersatzAusBetraegen({}, net, tax)) return *r;
  if (std::fabs(net) < 0.005) return 0;
  return RoundN(std::fabs(tax / net * 100), 2);
}

// Builds the tax rows of an invoice that states none. The positions grouped by rate are used only
// if their sums agree with the invoice's totals; otherwise one row at the rate the totals imply;
// if no usual rate fits either, no row at all.
std::vector<SteuerZeile> manuelleSteueraufschluesselung(const std::vector<IncomingInvoiceItem>& items,
                                                          double totalNet, double totalTax) {
  std::vector<SteuerZeile> out;
  if (std::fabs(totalTax) < 0.005) return out;
  bool gruppieren = !items.empty();
  std::map<double, std::pair<double, double>> gruppen;
  for (const auto& p : items) {
    // Tax on a position without a rate belongs to no group, so the grouping as a whole is given up
    // and the totals decide.
    if (p.TaxRate <= 0 && std::fabs(p.LineTax) >= 0.005) {
      gruppieren = false;
      break;
    }
    gruppen[p.TaxRate].first += p.LineNet;
    gruppen[p.TaxRate].second += p.LineTax;
  }
  if (gruppieren) {
    double sn = 0, st = 0;
    for (const auto& [r, g] : gruppen) {
      sn += g.first;
      st += g.second;
    }
    // Amounts are compared without sign, because a credit note may list positive positions under
    // negative totals. The rows then take their sign from the totals, not from the positions.
    if (std::fabs(std::fabs(sn) - std::fabs(totalNet)) < 0.005 &&
        std::fabs(std::fabs(st) - std::fabs(totalTax)) < 0.005) {
      const double vz = (totalNet < 0 || totalTax < 0) ? -1 : 1;
      // The map sorts by rate ascending, so walking it backwards puts the highest rate first. Net
      // at 0 % has counted in the comparison above but gets no row here.
      for (auto it = gruppen.rbegin(); it != gruppen.rend(); ++it) {
        if (it->first <= 0) continue;
        out.push_back({it->first, vz * RoundN(std::fabs(it->second.first), 2),
                       vz * RoundN(std::fabs(it->second.second), 2)});
      }
      if (!out.empty()) return out;
    }
  }
  if (auto r = SteuersatzAusBetraegen({}, totalNet, totalTax))
    out.push_back({*r, RoundN(totalNet, 2), RoundN(totalTax, 2)});
  return out;
}

// Works back from the tax entered per rate to the net it stands for, then reconciles the nets with
// the net total. Tax of 19.00 at 19 % and 7.00 at 7 % give nets of 100.00 each; with a net total
// of 250.00 the remaining 50.00 becomes a row at 0 %.
std::vector<SteuerZeile> steuerZeilenAusFeldern(const std::map<double, double>& steuer, double totalNet) {
  std::vector<SteuerZeile> rows;
  for (const auto& [satz, betrag] : steuer)
    if (std::fabs(betrag) >= 0.005 && satz > 0) rows.push_back({satz, RoundN(100 * betrag / satz, 2), RoundN(betrag, 2)});
  // The highest rate must be in front, since the correction below works on rows.front().
  std::sort(rows.begin(), rows.end(), [](const SteuerZeile& a, const SteuerZeile& b) { return a.satz > b.satz; });
  // Without any tax there is nothing to split, so not even a row at 0 % is made for the net total.
  if (rows.empty()) return rows;
  double summe = 0;
  for (const auto& r : rows) summe += r.netto;
  const double rest = RoundN(totalNet - summe, 2);
  // From 5 cents up, a rest in the direction of the total is taken as untaxed net. With a total of
  // 80.00 and tax of 19.00 at 19 % the rest is -20.00, runs against the total and goes to the
  // other branch.
  if (std::fabs(rest) >= 0.05 && (rest > 0) == (totalNet > 0)) {
    rows.push_back({0, rest, 0});
  } else if (std::fabs(rest) >= 0.005) {
    // A rounding rest (or one against the sign of the total) belongs to the
    // highest rate, so that the rows add up to the net total, as long as
    // that rate keeps at least half of the net its tax stands for. More VAT
    // than the net carries (19 % and 5 % VAT on one net): each rate's row
    // as the invoice states its tax, the net total as stated; the rows do
    // not add up to it, which the booking preview names
    // (steuerzeilenPassen). Made to agree, a rate would stand with a net
    // that is nobody's.
    const double neu = RoundN(rows.front().netto + rest, 2);
    // A rest below kSteuerzeilenRest is taken over in any case; a larger one must leave the sign
    // and at least half of the net. From 100.00 a rest of -20.00 gives 80.00 and is accepted,
    // while a large rest of -60.00 would leave 40.00, so the row keeps its 100.00.
    if (std::fabs(rest) < kSteuerzeilenRest ||
        ((neu > 0) == (rows.front().netto > 0) && std::fabs(neu) >= std::fabs(rows.front().netto) / 2))
      rows.front().netto = neu;
  }
  return rows;
}

// An empty text means that there is nothing to report. The threshold is the one
// steuerZeilenAusFeldern uses, so a difference which that function evened out is not reported
// here, and one it left standing is.
std::string steuerzeilenPassen(const std::vector<IncomingInvoiceTax>& zeilen, double totalNet) {
  // An invoice without tax rows has no breakdown to contradict its total.
  if (zeilen.empty()) return "";
  double summe = 0;
  for (const auto& z : zeilen) summe += z.NetAmount;
  if (std::fabs(RoundN(summe - totalNet, 2)) < kSteuerzeilenRest) return "";
  return "Die Umsatzsteuer je Steuersatz passt nicht zum Nettobetrag der Rechnung: die Sätze ergeben netto " +
         fmtde::Money(RoundN(summe, 2)) + ", die Rechnung nennt " + fmtde::Money(RoundN(totalNet, 2)) +
         " – erfasst wie angegeben, bitte prüfen.";
}

// Shortens a bracketed suffix by the parts the text already contains, ignoring case. " (RE-1 ·
// Miete · Mai)" after the text "Miete Büro" becomes " (RE-1 · Mai)". A suffix that is not in
// brackets is returned unchanged.
std::string zusatzOhneDoppelung(const std::string& suffix, const std::string& text) {
  std::string s = trim(suffix);
  if (s.size() < 2 || s.front() != '(' || s.back() != ')') return suffix;
  s = s.substr(1, s.size() - 2);
  const std::string lowText = toLower(text);
  std::vector<std::string> behalten;
  size_t pos = 0;
  // The middle dot in UTF-8 with a space on either side; a dot without the spaces does not
  // separate parts.
  const std::string trenner = " \xC2\xB7 ";
  while (true) {
    size_t n = s.find(trenner, pos);
    std::string teil = trim(s.substr(pos, n == std::string::npos ? std::string::npos : n - pos));
    // The first part that is not empty stays even if the text contains it, so a suffix with
    // content never vanishes completely. Only the parts after it are checked for repetition.
    if (!teil.empty() && (behalten.empty() || lowText.find(toLower(teil)) == std::string::npos))
      behalten.push_back(teil);
    if (n == std::string::npos) break;
    pos = n + trenner.size();
  }
  if (behalten.empty()) return "";
  return " (" + join(behalten, trenner) + ")";
}

// ---- readers ---------------------------------------------------------------

IncomingInvoice IncomingInvoiceRepository::GetTx(db::Session& s, int64_t id, bool sperren) const {
  // The column list and scanIncoming belong together: the reader depends on the order in which the
  // columns are selected.
  std::string sql = std::string("SELECT ") + incomingSpalten() + " FROM `incoming_invoices` WHERE `id` = ?";
  // The row lock lasts as long as the transaction, so sperren is of use only with a session that
  // is in one. SQLite knows no FOR UPDATE and would reject the statement, hence the test of the
  // dialect.
  if (sperren && s.dialect() == db::kMariaDB) sql += " FOR UPDATE";
  auto r = s.queryOpt(sql, {id});
  if (!r) throw Error("Eingangsrechnung nicht gefunden: " + std::to_string(id));
  return scanIncoming(*r);
}

namespace {
// scanItem reads these columns by index, so a column added or moved here has to be changed there
// too. The id settles the order of positions that share a number.
const char* kItemSql =
    "SELECT `id`, `position`, `description`, `quantity`, `unit_price_net`, `tax_rate`, `line_net`, `line_tax`, "
    "`expense_account_id`, `asset_group`, `created_asset_id` FROM `incoming_invoice_items` "
    "WHERE `incoming_invoice_id` = ? ORDER BY `position`, `id`";
// Rows whose net and tax are both within half a cent of 0 are left out, so callers can take an
// empty result as "no breakdown". scanTax relies on the order of the columns.
const char* kTaxSql =
    "SELECT `tax_rate`, `net_amount`, `tax_amount`, COALESCE(`tax_category`,'') FROM `incoming_invoice_taxes` "
    "WHERE `incoming_invoice_id` = ? AND (ABS(`net_amount`) > 0.005 OR ABS(`tax_amount`) > 0.005) "
    "ORDER BY `tax_rate` DESC, `id`";

IncomingInvoiceItem scanItem(const db::Row& r) {
  IncomingInvoiceItem p;
  p.ID = r.get<int64_t>(0);
  p.Position = r.get<int64_t>(1);
  p.Description = r.get<std::string>(2);
  p.Quantity = r.get<double>(3);
  p.UnitPriceNet = r.get<double>(4);
  p.TaxRate = r.get<double>(5);
  p.LineNet = r.get<double>(6);
  p.LineTax = r.get<double>(7);
  // The account, the asset group and the created asset may be NULL and are read as optionals; an
  // absent account later means that the invoice's own account applies.
  p.ExpenseAccountID = r.opt<int64_t>(8);
  p.AssetGroup = r.opt<std::string>(9);
  p.CreatedAssetID = r.opt<int64_t>(10);
  return p;
}
IncomingInvoiceTax scanTax(const db::Row& r) {
  return {r.get<double>(0), r.get<double>(1), r.get<double>(2), r.get<std::string>(3)};
}
}  // namespace

std::vector<IncomingInvoiceItem> IncomingInvoiceRepository::Items(int64_t id) const {
  std::vector<IncomingInvoiceItem> out;
  for (const auto& r : DB.query(kItemSql, {id})) out.push_back(scanItem(r));
  return out;
}
// The same rows as Items, but read through the caller's session, so that code within a transaction
// sees the positions it has just written itself.
std::vector<IncomingInvoiceItem> IncomingInvoiceRepository::ItemsTx(db::Session& s, int64_t id) const {
  std::vector<IncomingInvoiceItem> out;
  for (const auto& r : s.query(kItemSql, {id})) out.push_back(scanItem(r));
  return out;
}
std::optional<double> IncomingInvoiceRepository::LautRechnungOffen(int64_t id) const {
  // This first query only asks whether the document states an amount due. If it states none, or
  // the invoice does not exist, the result is empty, which differs from 0.00 still open.
  auto r = DB.queryOpt("SELECT 1 FROM `incoming_invoices` WHERE `id` = ? AND `stated_amount_due` IS NOT NULL", {id});
  if (!r) return std::nullopt;
  // The amount due as the file states it, less the supplier's credit notes
  // as theirs state them, less our payments and discounts: the group's
  // reckoning of the files.
  return RoundN(Faelligkeit(Get(id)).LautBeleg, 2);
}

std::vector<IncomingInvoiceTax> IncomingInvoiceRepository::Taxes(int64_t id) const {
  std::vector<IncomingInvoiceTax> out;
  for (const auto& r : DB.query(kTaxSql, {id})) out.push_back(scanTax(r));
  return out;
}
std::vector<IncomingInvoiceTax> IncomingInvoiceRepository::TaxesTx(db::Session& s, int64_t id) const {
  std::vector<IncomingInvoiceTax> out;
  for (const auto& r : s.query(kTaxSql, {id})) out.push_back(scanTax(r));
  return out;
}

// ---- capture ---------------------------------------------------------------

int64_t IncomingInvoiceRepository::insertRaw(int64_t betriebID, const IncomingInvoiceInput& in) const {
  // The transaction begins inside the lambda, so a repeated attempt starts with a new one and
  // repeats the duplicate checks too. The id is handed out after the commit.
  return db::mitWiederholung([&] {
    auto tx = DB.begin();
    int64_t id = insertRawTx(tx, betriebID, in);
    tx.commit();
    return id;
  });
}

// Writes the invoice, its positions and its tax rows in the caller's transaction and does not
// commit. A failure at any step throws, so the caller must not commit after an exception, or an
// invoice without all its rows would remain.
int64_t IncomingInvoiceRepository::insertRawTx(db::Tx& tx, int64_t betriebID, const IncomingInvoiceInput& in) const {
  // Intakes of one business queue on its row, so that two of them cannot
  // both pass the duplicate checks below (SQLite's writer lock does the
  // same for the whole file).
  if (tx.dialect() == db::kMariaDB) {
    // The lock is held until the caller's transaction ends, so long work after an intake makes
    // other intakes of the same business wait.
    if (!tx.queryOpt("SELECT `id` FROM `betriebe` WHERE `id` = ? FOR UPDATE", {betriebID}))
      throw Error("Betrieb nicht gefunden: " + std::to_string(betriebID));
  }
  // This check has no condition on the status: the file of a cancelled invoice still counts as
  // captured, unlike the number check below. DateiGeteilt switches it off for a file that several
  // invoices may share.
  if (!in.FileHash.empty() && !in.DateiGeteilt) {
    auto r = tx.queryOpt(
        "SELECT `id`, `invoice_number` FROM `incoming_invoices` WHERE `betrieb_id` = ? AND `file_hash` = ? "
        "ORDER BY `id` LIMIT 1",
        {betriebID, in.FileHash});
    if (r)
      throw Error("Diese Datei wurde bereits als Eingangsrechnung " + r->get<std::string>(1) + " (ID " +
                  std::to_string(r->get<int64_t>(0)) + ") erfasst.");
  }
  // The supplier's VAT id as the invoice states it, whatever the door (the
  // e-invoice intake, the bank dialog, an upload): marked where its check
  // fails, refused only where the column cannot hold it.
  const std::string ust =
      schema::BelegwertPruefen("incoming_invoices", "vendor_vat_id", in.VendorVatID, "USt-IdNr. des Lieferanten").wert;
  // Same number from the same supplier: VAT ids count only when both sides
  // carry one, so an empty id never matches another supplier's invoice.
  const std::string nummer = trim(in.InvoiceNumber);
  // Numbers that are empty or begin with "NEU-" are not compared, so any number of invoices may
  // carry them. A cancelled invoice does not block its number either and can be captured again.
  if (!nummer.empty() && !startsWith(nummer, "NEU-")) {
    auto r = tx.query(
        "SELECT `id`, COALESCE(`vendor_vat_id`,''), COALESCE(`vendor_name`,''), `contact_id` FROM "
        "`incoming_invoices` WHERE `betrieb_id` = ? AND `invoice_number` = ? AND `status` <> 'cancelled'",
        {betriebID, nummer});
    const std::string name = toLower(trim(in.VendorName));
    for (const auto& row : r) {
      // Stored ids may contain spaces or lower-case letters, so they are brought to one form
      // before the comparison.
      std::string andereUst = toUpper(trim(row.get<std::string>(1)));
      std::erase(andereUst, ' ');
      bool gleich = false;
      // The strongest evidence both sides have decides alone. Two differing VAT ids mean two
      // suppliers even if contact and name agree; contacts are compared only when a VAT id is
      // missing on one side, and names only when a contact is missing as well. An empty name
      // matches nobody.
      if (!ust.empty() && !andereUst.empty()) gleich = ust == andereUst;
      else if (in.ContactID > 0 && row.opt<int64_t>(3)) gleich = *row.opt<int64_t>(3) == in.ContactID;
      else gleich = !name.empty() && toLower(trim(row.get<std::string>(2))) == name;
      if (gleich)
        throw Error("Die Rechnung " + nummer + " dieses Lieferanten ist bereits erfasst (ID " +
                    std::to_string(row.get<int64_t>(0)) + ").");
    }
  }
  // A long payment method is cut to 30 characters, not refused, since it would be a poor reason to
  // turn an invoice away.
  std::string pm = trim(in.PaymentMethod);
  pm = ersteN(pm, 30);
  int64_t id = 0;
  try {
    // The status is the literal 'new' in the middle of the value list and has no parameter: the
    // value after the notes is already the source format. A new column has to be added at the same
    // place in the column list, the placeholders and the values.
    id = tx.exec(
               "INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `vendor_iban`, `vendor_bic`, "
               "`vendor_vat_id`, `invoice_number`, `invoice_date`, `due_date`, `total_net`, `total_tax`, "
               "`total_gross`, `currency`, `exchange_rate`, `exchange_rate_source`, `exchange_rate_date`, "
               "`reference`, `notes`, `status`, `source_format`, `main_db_payment_account_id`, `payment_date`, "
               "`main_db_expense_account_id`, `main_db_cost_center_id`, `contact_id`, `skonto_pct`, `skonto_days`, "
               "`skonto_date`, `pdf_path`, `file_hash`, `reverse_charge_mode`, `reverse_charge_rate`, "
               "`service_date`, `delivery_date`, `service_period_start`, `service_period_end`, `xml_path`, "
               "`discount_total`, `project_id`, `uploaded_by`, `payment_method`) VALUES "
               "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,'new',?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
               {betriebID, in.VendorName, textOrNull(in.VendorIBAN), textOrNull(in.VendorBIC),
                textOrNull(ust), in.InvoiceNumber, textOrNull(trim(in.InvoiceDate)), textOrNull(in.DueDate), in.TotalNet,
                in.TotalTax, in.TotalGross, in.Currency.empty() ? std::string("EUR") : in.Currency,
                zahlOrNull(in.ExchangeRate), textOrNull(in.ExchangeRateSource), textOrNull(in.ExchangeRateDate),
                textOrNull(in.Reference), textOrNull(in.Notes),
                in.SourceFormat.empty() ? std::string("manual") : in.SourceFormat, idOrNull(in.PaymentAccountID),
                textOrNull(in.PaymentDate), idOrNull(in.ExpenseAccountID), idOrNull(in.CostCenterID),
                idOrNull(in.ContactID), in.SkontoPct, in.SkontoDays, textOrNull(in.SkontoDate),
                textOrNull(in.PdfPath), textOrNull(in.FileHash), textOrNull(in.ReverseChargeMode),
                zahlOrNull(in.ReverseChargeRate), textOrNull(in.ServiceDate), textOrNull(in.DeliveryDate),
                textOrNull(in.ServicePeriodStart), textOrNull(in.ServicePeriodEnd), textOrNull(in.XMLPath),
                in.DiscountTotal, idOrNull(in.ProjectID), idOrNull(in.UploadedBy), textOrNull(pm)})
             .lastInsertId;
  } catch (const std::exception&) {
    // weiter rethrows the exception in flight, so it may be called only inside a catch block. It
    // does not return, so the code below runs only with a valid id.
    weiter("Eingangsrechnung konnte nicht angelegt werden: ");
  }
  std::vector<IncomingInvoiceItem> positionen;
  int64_t nr = 0;
  // Positions are numbered from 1 in the order of the input, and their amounts are computed here:
  // 3 × 9.99 gives 29.97 net and at 19 % a tax of 5.69. The tax is taken from the rounded net, so
  // both stored figures agree.
  for (const auto& p : in.Items) {
    IncomingInvoiceItem it;
    it.Position = ++nr;
    it.TaxRate = p.TaxRate;
    it.LineNet = RoundN(p.Quantity * p.UnitPriceNet, 2);
    it.LineTax = RoundN(it.LineNet * p.TaxRate / 100, 2);
    // typed or read, the line and what is made of it fit their columns
    const std::string pos = "Position " + std::to_string(it.Position) + ", ";
    schema::MengePruefen("incoming_invoice_items", "quantity", p.Quantity, pos + "Menge");
    schema::BetragPruefen("incoming_invoice_items", "unit_price_net", p.UnitPriceNet, pos + "Einzelpreis netto");
    schema::BetragPruefen("incoming_invoice_items", "line_net", it.LineNet, pos + "Betrag netto");
    try {
      tx.exec(
          "INSERT INTO `incoming_invoice_items` (`incoming_invoice_id`, `position`, `description`, `quantity`, "
          "`unit_price_net`, `tax_rate`, `line_net`, `line_tax`, `expense_account_id`, `asset_group`) VALUES "
          "(?,?,?,?,?,?,?,?,?,?)",
          {id, it.Position, p.Description, p.Quantity, p.UnitPriceNet, p.TaxRate, it.LineNet, it.LineTax,
           idOrNull(p.ExpenseAccountID), textOrNull(p.AssetGroup)});
    } catch (const std::exception&) {
      weiter("Position konnte nicht gespeichert werden: ");
    }
    // Only number, rate, net and tax are filled in this copy, which is enough for the breakdown
    // below; the other fields went straight into the table.
    positionen.push_back(it);
  }
  std::vector<SteuerZeile> rows;
  // Stated tax rows are stored as stated, even if they contradict the totals. Rows are derived
  // only for an invoice entered by hand without an XML file; any other without tax rows stays
  // without them, and vorsteuerAus then works from the totals.
  if (!in.Taxes.empty()) {
    for (const auto& t : in.Taxes) rows.push_back({t.Rate, t.Net, t.Tax});
  } else if ((in.SourceFormat.empty() || in.SourceFormat == "manual") && in.XMLPath.empty()) {
    rows = manuelleSteueraufschluesselung(positionen, in.TotalNet, in.TotalTax);
  }
  try {
    for (size_t i = 0; i < rows.size(); ++i) {
      // The index is valid for both lists, because rows was filled one for one from in.Taxes
      // whenever that is not empty. Without a stated category, a rate above 0 becomes S and the
      // rest E.
      std::string kat = !in.Taxes.empty() && !in.Taxes[i].Category.empty() ? in.Taxes[i].Category
                                                                          : (rows[i].satz > 0 ? "S" : "E");
      tx.exec(
          "INSERT INTO `incoming_invoice_taxes` (`incoming_invoice_id`, `tax_rate`, `net_amount`, `tax_amount`, "
          "`tax_category`) VALUES (?,?,?,?,?)",
          {id, rows[i].satz, RoundN(rows[i].netto, 2), RoundN(rows[i].steuer, 2), kat});
    }
  } catch (const std::exception&) {
    weiter("Steueraufschlüsselung konnte nicht gespeichert werden: ");
  }
  return id;
}

// Adds the rules for a complete invoice that insertRaw itself does not enforce. The gross is
// tested without its sign, so a credit note with a negative amount passes.
int64_t IncomingInvoiceRepository::Create(int64_t betriebID, const IncomingInvoiceInput& in) const {
  if (in.VendorName.empty()) throw Error("bitte einen Lieferanten angeben");
  if (in.InvoiceNumber.empty()) throw Error("bitte eine Rechnungsnummer angeben");
  if (std::fabs(in.TotalGross) < 0.005) throw Error("der Bruttobetrag darf nicht 0 sein");
  return insertRaw(betriebID, in);
}

void IncomingInvoiceRepository::steuerZeilenSpeichernTx(db::Tx& tx, int64_t id,
                                                        const std::vector<SteuerZeile>& rows) const {
  // The rows of a save are updated in place: a rate kept keeps its row (and
  // its id), a changed figure changes it, a rate gone goes and a new one is
  // added; a save that changes nothing writes nothing.
  struct Alt {
    int64_t id;
    double satz, netto, steuer;
    std::string art;
  };
  // The rows as they were before the save. Rows inserted below are not in this list, so the
  // deletion at the end cannot touch them.
  std::vector<Alt> alt;
  for (const auto& z : tx.query("SELECT `id`, `tax_rate`, `net_amount`, `tax_amount`, `tax_category` FROM "
                                "`incoming_invoice_taxes` WHERE `incoming_invoice_id` = ? ORDER BY `id`",
                                {id}))
    alt.push_back({z.get<int64_t>(0), z.get<double>(1), z.get<double>(2), z.get<double>(3), z.get<std::string>(4)});
  // Figures are compared as whole hundredths, since doubles from the database and from the input
  // may differ in their last digits without any change of the amount. It serves for rates as well:
  // 5.5 becomes 550.
  auto cent = [](double v) { return std::llround(RoundN(v, 2) * 100); };
  std::vector<bool> behalten(alt.size(), false);
  for (const auto& r : rows) {
    const double netto = RoundN(r.netto, 2), steuer = RoundN(r.steuer, 2);
    const std::string art = r.satz > 0 ? "S" : "E";
    // Finds the first stored row of the same rate that no earlier row has claimed, so two rows of
    // one rate pair up in the order of their ids. If 19 % and 7 % are stored and only 19 % is
    // saved, the first is updated and the second deleted.
    size_t i = 0;
    while (i < alt.size() && (behalten[i] || cent(alt[i].satz) != cent(r.satz))) ++i;
    if (i == alt.size()) {
      tx.exec(
          "INSERT INTO `incoming_invoice_taxes` (`incoming_invoice_id`, `tax_rate`, `net_amount`, `tax_amount`, "
          "`tax_category`) VALUES (?,?,?,?,?)",
          {id, r.satz, netto, steuer, art});
      continue;
    }
    behalten[i] = true;
    if (cent(alt[i].netto) != cent(netto) || cent(alt[i].steuer) != cent(steuer) || alt[i].art != art)
      tx.exec("UPDATE `incoming_invoice_taxes` SET `net_amount` = ?, `tax_amount` = ?, `tax_category` = ? WHERE `id` = ?",
              {netto, steuer, art, alt[i].id});
  }
  for (size_t i = 0; i < alt.size(); ++i)
    if (!behalten[i]) tx.exec("DELETE FROM `incoming_invoice_taxes` WHERE `id` = ?", {alt[i].id});
}

// Undoes what depends on an invoice before it goes. The refusal comes first, ahead of any change.
// It must run in the transaction that removes the invoice, so that both take effect together. wie
// is the participle put into the messages, such as "gelöscht".
void IncomingInvoiceRepository::FolgenAufhebenTx(db::Tx& tx, int64_t id, const std::string& wie,
                                                 int64_t userID) const {
  // An asset bought with it posted its acquisition against its payable
  // before it was booked: gone, the invoice would leave that liability
  // without its document.
  if (auto a = tx.queryOpt("SELECT a.`inventory_number` FROM `assets` a JOIN `bookings` b ON b.`id` = "
                           "a.`acquisition_booking_id` WHERE a.`linked_incoming_invoice_id` = ? AND b.`source_type` = "
                           "'asset_acquisition' AND b.`source_id` = a.`id` AND COALESCE(b.`is_cancelled`, 0) = 0 AND "
                           "COALESCE(b.`is_storno`, 0) = 0 AND b.`cancel_booking_id` IS NULL LIMIT 1",
                           {id}))
    throw Conflict("Die Anlage " + a->get<std::string>(0) +
                   " ist mit dieser Eingangsrechnung angeschafft und gegen ihre Verbindlichkeit gebucht – die Rechnung "
                   "kann nicht " + wie + " werden; bitte sie buchen, dann übernimmt ihre Buchung die Anschaffung.");
  const auto eintrag = tx.queryOpt("SELECT COALESCE(`project_entry_id`, 0) FROM `incoming_invoices` WHERE `id` = ?", {id});
  if (eintrag && eintrag->get<int64_t>(0) > 0) {
    projects::KostenAusEingangsrechnungAufhebenTx(DB, tx, StockRepository(DB), UploadsDir, eintrag->get<int64_t>(0),
                                                  userID);
    // Once the link is cleared, a further run finds 0 and does not take the same project costs
    // back a second time.
    tx.exec("UPDATE `incoming_invoices` SET `project_entry_id` = NULL WHERE `id` = ?", {id});
  }
  VerrechnungAufheben(tx, {*this, userID}, id, wie);
}

// Returns the invoice as it was read before the deletion, because afterwards there is no row left
// to ask for its details.
IncomingInvoice IncomingInvoiceRepository::Delete(int64_t id) const {
  return db::mitWiederholung([&] {
    auto tx = DB.begin();
    IncomingInvoice inv = GetTx(tx, id, true);
    // Tested before the consequences are undone, so that a booked invoice is refused with its own
    // message and without work on its set-off or project costs.
    if (inv.Status == "booked" || inv.Status == "paid")
      throw Error("Gebuchte Rechnungen können nicht gelöscht werden – nur stornieren");
    FolgenAufhebenTx(tx, id, "gelöscht", 0);
    // The statement names the statuses it may delete, so a booking that
    // commits in between is never lost.
    auto r = tx.exec("DELETE FROM `incoming_invoices` WHERE `id` = ? AND `status` NOT IN ('booked','paid')", {id});
    // Throwing here skips the commit, so the consequences undone above are not committed without
    // the deletion.
    if (r.rowsAffected != 1) throw Error("Gebuchte Rechnungen können nicht gelöscht werden – nur stornieren");
    tx.commit();
    return inv;
  });
}

// One invoice that fails does not stop the others. With 4 new, 5 booked and 6 refused by
// FolgenAufhebenTx, the result is one done, one skipped and one failed, the last with its text
// under "#6".
IncomingInvoiceRepository::BatchErgebnis IncomingInvoiceRepository::BatchDelete(int64_t betriebID,
                                                                                const std::vector<int64_t>& ids) const {
  BatchErgebnis e;
  for (int64_t id : ids) {
    try {
      // Each invoice in a transaction of its own, its set-off undone with it.
      const bool geloescht = db::mitWiederholung([&] {
        auto tx = DB.begin();
        auto z = tx.queryOpt(std::string("SELECT `status` FROM `incoming_invoices` WHERE `id` = ? AND `betrieb_id` = ?") +
                                 (tx.dialect() == db::kMariaDB ? " FOR UPDATE" : ""),
                             {id, betriebID});
        // An unknown id, one of another business and a booked or paid invoice are all skipped
        // quietly and not counted as failures.
        if (!z || z->get<std::string>(0) == "booked" || z->get<std::string>(0) == "paid") return false;
        FolgenAufhebenTx(tx, id, "gelöscht", 0);
        auto r = tx.exec(
            "DELETE FROM `incoming_invoices` WHERE `id` = ? AND `betrieb_id` = ? AND `status` NOT IN ('booked','paid')",
            {id, betriebID});
        // Leaves without a commit, so the invoice counts as skipped and its undone consequences
        // are not committed.
        if (r.rowsAffected != 1) return false;
        tx.commit();
        return true;
      });
      if (geloescht) ++e.Done;
      else ++e.Skipped;
    } catch (const std::exception& ex) {
      ++e.Failed;
      e.Fehler.push_back("#" + std::to_string(id) + ": " + anzeigeText(ex));
    }
  }
  return e;
}

// ---- preview rules ---------------------------------------------------------

bool vorsteuerAbzugWieBezug(db::Session& s, const IncomingInvoice& inv, const std::string& datum) {
  // Only a negative document with a link follows another one. Example: an invoice booked in
  // December without input tax, a credit note in January under the standard scheme: the answer
  // stays false, as there is no deduction to take back.
  const int64_t bezug = inv.TotalGross < 0 ? inv.CancelsInvoiceID.value_or(0) : 0;
  if (bezug <= 0) return finance::VorsteuerAbzugsberechtigt(s, inv.BetriebID, datum);
  // The input tax it deducted: an input-VAT posting, or a self-assessment
  // whose tax stands on no expense (a small business's does).
  auto z = s.queryOpt("SELECT i.`betrieb_id`, COALESCE(i.`invoice_kind`, ''), COALESCE(i.`invoice_date`, ''), "
                      "COALESCE(i.`payment_date`, ''), EXISTS (SELECT 1 FROM `bookings` b WHERE b.`source_id` = i.`id` "
                      "AND b.`source_type` IN ('incoming_invoice_input_vat', 'incoming_invoice_reverse_charge') AND "
                      "COALESCE(b.`is_cancelled`, 0) = 0 AND COALESCE(b.`is_storno`, 0) = 0 AND "
                      "COALESCE(b.`cancel_booking_id`, 0) = 0 AND NOT EXISTS (SELECT 1 FROM `chart_of_accounts` c "
                      "WHERE c.`id` IN (b.`debit_account_id`, b.`credit_account_id`) AND c.`account_type` = "
                      "'expense')), EXISTS (SELECT 1 "
                      "FROM `bookings` b WHERE b.`source_id` = i.`id` AND b.`source_type` IN ('incoming_invoice', "
                      "'incoming_invoice_expense') AND COALESCE(b.`is_cancelled`, 0) = 0 AND COALESCE(b.`is_storno`, "
                      "0) = 0 AND COALESCE(b.`cancel_booking_id`, 0) = 0) FROM `incoming_invoices` i WHERE i.`id` = ?",
                      {bezug});
  // A link to a document that does not exist or belongs to another business says nothing about
  // this one, so its own day decides.
  if (!z || z->get<int64_t>(0) != inv.BetriebID) return finance::VorsteuerAbzugsberechtigt(s, inv.BetriebID, datum);
  // Posted with input tax: it deducted. Posted without: it did not (a small
  // business's, or one without tax).
  if (z->get<int64_t>(4) != 0) return true;
  // The order of the two tests matters: an invoice booked with input tax normally has an expense
  // posting too, so asking for that first would answer false for it.
  if (z->get<int64_t>(5) != 0) return false;
  // Not posted yet: the scheme of the day it is deducted on, a down
  // payment's by its payment.
  const std::string zahltag = trim(z->get<std::string>(3)).substr(0, 10);
  // Stored values may carry a time, so they are cut to year-month-day. A down payment without a
  // payment date falls back to its invoice date, and if that is empty too, the given day applies.
  const std::string tag = z->get<std::string>(1) == "down_payment" && !zahltag.empty()
                              ? zahltag
                              : trim(z->get<std::string>(2)).substr(0, 10);
  return finance::VorsteuerAbzugsberechtigt(s, inv.BetriebID, tag.empty() ? datum : tag);
}

// The scheme is decided by the invoice's own date. An empty result means that no input tax is
// posted, so callers must then treat the gross as the cost.
std::vector<VorsteuerTeil> IncomingInvoiceRepository::vorsteuerZeilen(db::Session& s, const IncomingInvoice& inv,
                                                                      double netEUR, double grossEUR) const {
  // A small business deducts none: the whole gross is the expense.
  if (!vorsteuerAbzugWieBezug(s, inv, inv.InvoiceDate)) return {};
  return vorsteuerAus(inv, TaxesTx(s, inv.ID), netEUR, grossEUR);
}

// Takes the rows as a parameter and reads nothing from the database, so the result depends on its
// arguments alone. netEUR and grossEUR are already in euros, while the rows are still in the
// invoice's currency.
std::vector<VorsteuerTeil> IncomingInvoiceRepository::vorsteuerAus(const IncomingInvoice& inv,
                                                                   const std::vector<IncomingInvoiceTax>& zeilen,
                                                                   double netEUR, double grossEUR) {
  std::vector<VorsteuerTeil> out;
  for (const auto& t : zeilen) {
    // Each row is converted and rounded by itself. Rows that cannot be converted for want of a
    // rate are passed over, and if none is left the euro totals below take their place.
    auto tax = InEuro(inv, t.TaxAmount);
    if (!tax || std::fabs(*tax) < 0.005) continue;
    out.push_back({t.TaxRate, RoundN(*tax, 2)});
  }
  if (out.empty()) {
    // Without usable rows the whole tax becomes one part: net 100.00 and gross 119.00 give 19.00
    // at 19 %. The rate comes from the invoice's own totals, whose ratio does not depend on the
    // currency.
    double tax = RoundN(grossEUR - netEUR, 2);
    if (std::fabs(tax) >= 0.005) out.push_back({incomingSteuersatz(inv.TotalNet, inv.TotalTax), tax});
  }
  return out;
}

// Sums the positions per expense account. The flag tells whether the booking is to be split; if it
// is false the list is empty and the invoice is booked as one amount.
std::pair<std::vector<ExpenseGroup>, bool> IncomingInvoiceRepository::expenseGroups(db::Session& s,
                                                                                   const IncomingInvoice& inv) const {
  std::vector<ExpenseGroup> groups;
  if (!inv.SplitBooking) return {groups, false};
  const int64_t kopf = inv.ExpenseAccountID.value_or(0);
  const auto posten = ItemsTx(s, inv.ID);
  // A final invoice's positions as its breakdown carries them.
  std::vector<finance::PositionsBetrag> betraege;
  // Runs parallel to posten: the loop below pairs both by index, so neither the order nor the
  // number of entries may change in between.
  for (const auto& p : posten) betraege.push_back({p.TaxRate, p.LineNet, p.LineTax});
  if (inv.InvoiceKind == "final") {
    std::vector<finance::PositionsBetrag> zeilen;
    for (const auto& t : TaxesTx(s, inv.ID)) zeilen.push_back({t.TaxRate, t.NetAmount, t.TaxAmount});
    finance::PositionenAufAufschluesselung(inv.InvoiceKind, betraege, zeilen);
  }
  for (size_t i = 0; i < posten.size(); ++i) {
    const auto& p = posten[i];
    // A position without an account of its own falls to the invoice's account. With 10 on the
    // invoice and positions of 50.00 without account, 30.00 on 10 and 20.00 on 20, the groups are
    // 80.00 on 10 and 20.00 on 20. If the invoice has none either, the group stands under account
    // 0.
    int64_t konto = p.ExpenseAccountID && *p.ExpenseAccountID > 0 ? *p.ExpenseAccountID : kopf;
    // A linear search keeps the groups in the order in which their accounts first appear, so the
    // same invoice gives the same order each time.
    auto it = std::find_if(groups.begin(), groups.end(), [&](const ExpenseGroup& g) { return g.AccountID == konto; });
    if (it == groups.end()) groups.push_back({konto, betraege[i].Netto, betraege[i].Steuer});
    else {
      it->Net += betraege[i].Netto;
      it->Tax += betraege[i].Steuer;
    }
  }
  // Rounded after adding up, which removes the small errors that sums of doubles collect.
  for (auto& g : groups) {
    g.Net = RoundN(g.Net, 2);
    g.Tax = RoundN(g.Tax, 2);
  }
  // A single account is no split, even if the invoice asks for one.
  if (groups.size() < 2) return {{}, false};
  return {groups, true};
}

std::optional<int64_t> IncomingInvoiceRepository::resolvePayableAccountOnTx(db::Session& s,
                                                                            const IncomingInvoice& inv) const {
  // A missing contact is passed as 0, and a result of 0 or less becomes an empty optional, so
  // callers need not know that convention.
  if (const int64_t k = finance::VerbindlichkeitskontoFuer(s, inv.ContactID.value_or(0), inv.BetriebID); k > 0) return k;
  return std::nullopt;
}

// Repositories are to be obtained here and not by the constructor, because the handling of
// reversals is set up first; without it, reversing a posting would leave its payments and
// statement lines as they were.
IncomingInvoiceRepository NeuesIncomingInvoiceRepository(db::DB db, const std::string& uploadsDir) {
  // Reversals of its postings take back payments and release statement lines.
  StornoFolgenEinrichten();
  return IncomingInvoiceRepository(std::move(db), uploadsDir);
}

}  // namespace kh::betriebe::eingang
