// The incoming-invoice repository's recognition and receipt operations.
#include "betriebe/eingang/eingang.h"
#include "betriebe/eingang/eingang_intern.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

#include "betriebe/erkennung/ocr.h"
#include "betriebe/erkennung/pdftext.h"
#include "betriebe/erkennung/zugferd_extract.h"
#include "betriebe/stamm/payment_methods.h"
#include "common/strings.h"
#include "contacts/ustid.h"
#include "money/money.h"
#include "uploadpath/uploadpath.h"
#include "common/uhr.h"
#include "common/log.h"
#include "common/error.h"
#include "common/utf8.h"
#include "contacts/text.h"
#include "schema/spalten.h"

namespace kh::betriebe::eingang {

namespace {

using money::RoundN;

std::string heuteText() {
  std::time_t t = uhr::jetztSekunden();
  std::tm tm = uhr::lokal(t);
  char b[16];
  std::strftime(b, sizeof b, "%Y-%m-%d", &tm);
  return b;
}

std::string jetztNummer() {
  std::time_t t = uhr::jetztSekunden();
  std::tm tm = uhr::lokal(t);
  char b[32];
  std::strftime(b, sizeof b, "%Y%m%d-%H%M%S", &tm);
  return b;
}


// The shape is checked before the conversion, because std::stoi would accept a sign or leading
// blanks and would throw on other text. ok() then settles the calendar: 2026-02-30 is refused,
// 2024-02-29 passes.
bool gueltigesDatum(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[size_t(i)] < '0' || s[size_t(i)] > '9') return false;
  using namespace std::chrono;
  year_month_day ymd{year(std::stoi(s.substr(0, 4))), month(unsigned(std::stoi(s.substr(5, 2)))),
                     day(unsigned(std::stoi(s.substr(8, 2))))};
  return ymd.ok();
}

// "19", "7", "0", "7.5": the shortest form with a decimal point.
std::string satzText(double s) {
  char b[32];
  std::snprintf(b, sizeof b, "%.10g", s);
  return std::string(b) + " %";
}

// Two decimals without grouping, with the given decimal sign: 12.5 and ',' give "12,50". The sign
// matters to whoever reads the text back: the tip line goes through std::stod and needs the point,
// the litres go through betragParsen and are written with a comma.
std::string zweiStellen(double v, char komma) {
  char b[64];
  std::snprintf(b, sizeof b, "%.2f", v);
  std::string s = b;
  if (komma != '.') std::replace(s.begin(), s.end(), '.', komma);
  return s;
}

// These texts are a storage format: QuittungSpeichern writes them before the values in the notes
// column, QuittungEingabeLaden finds the values by them. A changed prefix would turn the lines of
// stored receipts into plain note text.
const char* const PrefixFahrzeug = "Fahrzeug: ";
const char* const PrefixAnlass = "Bewirtung – Anlass: ";
const char* const PrefixPersonen = "Bewirtete Personen: ";
const char* const PrefixTrinkgeld = "Trinkgeld: ";
const char* const PrefixMenge = "Menge: ";

}  // namespace

// ---- tables ----

// ---- supplier matching ----

std::string normalizeSupplierKey(const std::string& s) {
  // "de 123 456" becomes "DE123456". This must stay in step with the SQL expression `norm` below,
  // which treats the column the same way; a character dropped on one side alone would make equal
  // numbers differ.
  std::string o;
  for (char c : trim(s))
    if (c != ' ') o.push_back(c);
  return toUpper(o);
}

// Key for comparing names: ASCII letters, digits, '&' and non-ASCII bytes stay, anything else
// separates words, so "Müller-Bau" and "MÜLLER BAU" meet. Legal forms are kept: "Muster" and
// "Muster GmbH" are two keys.
std::string lieferantNameSchluessel(const std::string& s) {
  // Unicode lower case, so that "MÜLLER" and "Müller" give one key.
  std::string l = contacts::text::lower(s);
  std::string o;
  // unsigned char is needed: with a signed char the bytes of UTF-8 letters would be negative and
  // fail the test for 0x80, and "ü" would turn into blanks.
  for (unsigned char c : l) {
    bool behalten = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '&' || c >= 0x80;
    o.push_back(behalten ? char(c) : ' ');
  }
  return collapseSpace(o);
}

namespace {

// The search on a database handle or a transaction. With `streng` a failed
// query is thrown instead of counting as no hit.
template <class Q>
std::pair<int64_t, std::string> lieferantSuchen(Q& q, const ParsedIncomingInvoice& p, bool streng) {
  // The steps go from strong to weak evidence: VAT ids, tax number, electronic address, party
  // identifier, IBAN, name. The first hit ends the search, so a weaker trait cannot overrule a
  // stronger one. Only active contacts count, the lowest id wins a tie, and {0, ""} means that no
  // supplier was found. The second value is the creditor number.
  auto treffer = [&](const std::string& sql, const db::Params& params) -> std::optional<std::pair<int64_t, std::string>> {
    try {
      std::optional<db::Row> r = q.queryOpt(sql, params);
      if (r) return std::make_pair(r->get<int64_t>(0), trim(r->get<std::string>(1)));
    } catch (const std::exception& ex) {
      // Inside a transaction a swallowed error would look like an unknown supplier and the caller
      // would carry on with it; outside, the next step may still succeed.
      if (streng) throw;
      log::line(log::kFehler, std::string("Erkennung: Lieferant suchen: ") + ex.what());
    }
    return std::nullopt;
  };
  // COALESCE turns a missing value into '', so the comparison has a definite result. The column
  // name is pasted into the SQL and must be a literal from this function, not input.
  auto norm = [](const char* c) {
    return std::string("UPPER(REPLACE(COALESCE(`") + c + "`,''),' ',''))";
  };
  std::vector<std::string> ids{p.VendorVatID};
  ids.insert(ids.end(), p.VendorWeitereUStIDs.begin(), p.VendorWeitereUStIDs.end());
  for (const auto& id : ids) {
    std::string key = normalizeSupplierKey(id);
    // An empty key would match each contact that lacks the value.
    if (key.empty()) continue;
    // A contact whose own vat_id matches sorts before one found through tax_id or the additional
    // ids; the last parameter serves that ORDER BY. The additional ids are compared in the form
    // NormalizeUStID gives.
    auto r = treffer("SELECT `id`, COALESCE(`creditor_number`,'') FROM `contacts` c WHERE `is_active` = 1 AND (" +
                         norm("vat_id") + " = ? OR " + norm("tax_id") +
                         " = ? OR EXISTS (SELECT 1 FROM `contact_vat_ids` v WHERE v.`contact_id` = c.`id` AND v.`vat_id` = ?)) "
                         "ORDER BY CASE WHEN " + norm("vat_id") + " = ? THEN 0 ELSE 1 END, `id` LIMIT 1",
                     {key, key, contacts::NormalizeUStID(id), key});
    if (r) return *r;
  }
  auto schritt = [&](const std::string& wert, const char* col, size_t minLen) -> std::optional<std::pair<int64_t, std::string>> {
    std::string key = normalizeSupplierKey(wert);
    if (key.size() < minLen) return std::nullopt;
    return treffer("SELECT `id`, COALESCE(`creditor_number`,'') FROM `contacts` WHERE `is_active` = 1 AND " + norm(col) +
                       " = ? ORDER BY `id` LIMIT 1",
                   {key});
  };
  if (auto r = schritt(p.VendorTaxNumber, "tax_id", 6)) return *r;
  {
    std::string key = toLower(trim(p.VendorElectronicAddress));
    if (!key.empty()) {
      auto r = treffer("SELECT `id`, COALESCE(`creditor_number`,'') FROM `contacts` WHERE `is_active` = 1 AND "
                       "LOWER(TRIM(COALESCE(`electronic_address`,''))) = ? ORDER BY `id` LIMIT 1",
                       {key});
      if (r) return *r;
    }
  }
  if (auto r = schritt(p.VendorPartyIdentifier, "party_identifier", 6)) return *r;
  {
    // One IBAN may serve several suppliers (a payment provider collects
    // for many): a contact whose VAT id differs from the invoice's is not
    // the supplier, whatever account it shares.
    const std::string iban = normalizeSupplierKey(p.VendorIBAN), ust = normalizeSupplierKey(p.VendorVatID);
    if (!iban.empty()) {
      // The two ust parameters mean: an invoice without a VAT id is matched by the account alone,
      // and so is a contact without one. If both have one, they must be equal.
      auto r = treffer("SELECT `id`, COALESCE(`creditor_number`,'') FROM `contacts` WHERE `is_active` = 1 AND " +
                           norm("iban") + " = ? AND (? = '' OR " + norm("vat_id") + " = '' OR " + norm("vat_id") +
                           " = ?) ORDER BY `id` LIMIT 1",
                       {iban, ust, ust});
      if (r) return *r;
    }
  }
  // Name and trade name of the invoice are both tried. The active contacts are read in full and
  // compared here, because their keys come from lieferantNameSchluessel and not from SQL.
  std::set<std::string> namen;
  for (const auto& n : {p.VendorName, p.VendorTradeName}) {
    std::string k = lieferantNameSchluessel(n);
    if (!k.empty()) namen.insert(k);
  }
  if (namen.empty()) return {0, ""};
  try {
    db::Rows rows = q.query(
        "SELECT `id`, COALESCE(`company`,''), COALESCE(`trade_name`,''), COALESCE(`first_name`,''), "
        "COALESCE(`last_name`,''), COALESCE(`creditor_number`,'') FROM `contacts` WHERE `is_active` = 1 ORDER BY `id`");
    for (const db::Row& r : rows) {
      std::string vn = r.get<std::string>(3), nn = r.get<std::string>(4);
      for (const std::string& t : {r.get<std::string>(1), r.get<std::string>(2), trim(vn + " " + nn), trim(nn + " " + vn)}) {
        std::string k = lieferantNameSchluessel(t);
        if (!k.empty() && namen.count(k)) return {r.get<int64_t>(0), trim(r.get<std::string>(5))};
      }
    }
  } catch (const std::exception&) {
    if (streng) throw;
    return {0, ""};  // the step yields nothing when the rows cannot be read
  }
  return {0, ""};
}

}  // namespace

std::pair<int64_t, std::string> findeLieferantKontakt(const db::DB& db, const ParsedIncomingInvoice& p) {
  return lieferantSuchen(db, p, false);
}

// Strict search for use inside a transaction: a failed query is thrown, so that the transaction
// can be rolled back or repeated.
std::pair<int64_t, std::string> findeLieferantKontaktTx(db::Session& s, const ParsedIncomingInvoice& p) {
  return lieferantSuchen(s, p, true);
}

// ---- the repository ----

const char* incomingSpalten() {
  // scanIncoming reads these columns by position, so a new column must be added in both places at
  // the same point. The VAT id, the exchange rate and the PDF path are left without COALESCE
  // because the record keeps apart a missing value and an empty one.
  return "`id`, `betrieb_id`, COALESCE(`vendor_name`,''), COALESCE(`vendor_iban`,''), COALESCE(`vendor_bic`,''), "
      "`vendor_vat_id`, `invoice_number`, `invoice_date`, `due_date`, `total_net`, `total_tax`, `total_gross`, "
      "`paid_amount`, `currency`, `exchange_rate`, COALESCE(`reference`,''), COALESCE(`notes`,''), `status`, "
      "`payment_date`, `main_db_payment_account_id`, `main_db_expense_account_id`, `main_db_cost_center_id`, "
      "`main_db_booking_id`, `booked_at`, `contact_id`, `skonto_pct`, `skonto_days`, `skonto_date`, `pdf_path`, "
      "COALESCE(`file_hash`,''), COALESCE(`reverse_charge_mode`,''), COALESCE(`reverse_charge_rate`,0), "
      "`cancels_invoice_id`, `service_date`, `delivery_date`, `service_period_start`, `service_period_end`, "
      "`project_id`, `project_entry_id`, `source_format`, COALESCE(`payment_method`,''), `split_booking`, "
      "COALESCE(`xml_path`,''), `credit_note_settled`, `is_receipt`, `imported_at`, `invoice_kind`, "
      "COALESCE(`prepaid_amount`,0), COALESCE(`cancels_invoice_number`,'') ";
}

IncomingInvoice scanIncoming(const db::Row& r) {
  IncomingInvoice i;
  // k moves on by one with each read, so the order of the assignments is the order of the columns.
  // A line moved or left out shifts the values of the fields after it. Two reads must not stand
  // among the arguments of one function call, whose order of evaluation C++ leaves open.
  size_t k = 0;
  auto s = [&] { return r.get<std::string>(k++); };
  auto d = [&] { return datumText(r.at(k++)); };
  auto f = [&] { return r.get<double>(k++); };
  auto oi = [&] { return r.opt<int64_t>(k++); };
  i.ID = r.get<int64_t>(k++);
  i.BetriebID = r.get<int64_t>(k++);
  i.VendorName = s();
  i.VendorIBAN = s();
  i.VendorBIC = s();
  i.VendorVatID = r.opt<std::string>(k++);
  i.InvoiceNumber = s();
  i.InvoiceDate = d();
  i.DueDate = d();
  i.TotalNet = f();
  i.TotalTax = f();
  i.TotalGross = f();
  i.PaidAmount = f();
  i.Currency = s();
  i.ExchangeRate = r.opt<double>(k++);
  i.Reference = s();
  i.Notes = s();
  i.Status = s();
  i.PaymentDate = d();
  i.PaymentAccountID = oi();
  i.ExpenseAccountID = oi();
  i.CostCenterID = oi();
  i.MainDBBookingID = oi();
  i.BookedAt = r.at(k++).asString();
  i.ContactID = oi();
  i.SkontoPct = f();
  i.SkontoDays = r.get<int64_t>(k++);
  i.SkontoDate = d();
  i.PdfPath = r.opt<std::string>(k++);
  i.FileHash = s();
  i.ReverseChargeMode = s();
  i.ReverseChargeRate = f();
  i.CancelsInvoiceID = oi();
  i.ServiceDate = d();
  i.DeliveryDate = d();
  i.ServicePeriodStart = d();
  i.ServicePeriodEnd = d();
  i.ProjectID = oi();
  i.ProjectEntryID = oi();
  i.SourceFormat = s();
  i.PaymentMethod = s();
  i.SplitBooking = r.get<bool>(k++);
  i.XMLPath = s();
  i.CreditNoteSettled = r.get<bool>(k++);
  i.IsReceipt = r.get<bool>(k++);
  i.ImportedAt = r.at(k++).asString();
  i.InvoiceKind = s();
  i.PrepaidAmount = f();
  i.CancelsInvoiceNumber = s();
  return i;
}

IncomingInvoice IncomingInvoiceRepository::Get(int64_t id) const {
  auto r = DB.queryOpt(std::string("SELECT ") + incomingSpalten() + " FROM `incoming_invoices` WHERE `id` = ?", {id});
  if (!r) throw NotFound("Eingangsrechnung nicht gefunden: " + std::to_string(id));
  return scanIncoming(*r);
}

// Collects names, VAT ids and IBANs of all own businesses, so that recognition can tell the
// recipient printed on a document from its supplier. The two reads fail separately: an error is
// logged and the lists stay as far as they were filled.
Eigene IncomingInvoiceRepository::eigeneAngaben() const {
  Eigene e;
  try {
    for (const auto& r : DB.query("SELECT COALESCE(`name`,''), COALESCE(`legal_name`,''), COALESCE(`vat_id`,''), "
                                  "COALESCE(`bank_iban`,'') FROM `betriebe`")) {
      e.Namen.push_back(r.get<std::string>(0));
      e.Namen.push_back(r.get<std::string>(1));
      e.UStIDs.push_back(r.get<std::string>(2));
      e.IBANs.push_back(r.get<std::string>(3));
    }
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Erkennung: eigene Daten des Betriebs lesen: ") + ex.what());
  }
  try {
    for (const auto& r : DB.query("SELECT `iban` FROM `bank_accounts` WHERE `iban` IS NOT NULL"))
      e.IBANs.push_back(r.get<std::string>(0));
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Erkennung: eigene Bankverbindungen lesen: ") + ex.what());
  }
  return e;
}

void IncomingInvoiceRepository::lieferantZuordnen(Rechnungsvorschlag& v) const {
  if (v.UStID.empty() && v.IBAN.empty() && v.Lieferant.empty()) return;
  ParsedIncomingInvoice p;
  p.VendorName = v.Lieferant;
  p.VendorVatID = v.UStID;
  p.VendorIBAN = v.IBAN;
  auto [id, kreditor] = findeLieferantKontakt(DB, p);
  // No hit leaves the proposal as read from the text. On a hit the contact's name replaces the
  // recognised one; if that name is empty or cannot be read, the recognised name stays beside the
  // contact id.
  if (id < 1) return;
  v.KontaktID = id;
  try {
    auto r = DB.queryOpt("SELECT COALESCE(`company`,''), COALESCE(`first_name`,''), COALESCE(`last_name`,'') FROM "
                         "`contacts` WHERE `id` = ?",
                         {id});
    if (!r) return;
    std::string name = trim(r->get<std::string>(0));
    if (name.empty()) name = trim(r->get<std::string>(1) + " " + r->get<std::string>(2));
    if (!name.empty()) v.Lieferant = name;
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Erkennung: Lieferantenname lesen: ") + ex.what());
  }
}

// Makes a proposal from text that already exists: the PDF's text layer, else the stored OCR text.
// It does not start a recognition itself. No invoice, no PDF or no text gives an empty proposal
// instead of an error.
Rechnungsvorschlag IncomingInvoiceRepository::Erfassungsvorschlag(const IncomingInvoice* inv) const {
  if (!inv || !inv->PdfPath || trim(*inv->PdfPath).empty()) return {};
  if (toLower(filepathExt(*inv->PdfPath)) != ".pdf") return {};
  std::string text, quelle;
  try {
    std::string pfad = uploadpath::Resolve(UploadsDir, *inv->PdfPath).string();
    std::string t = PDFText(pfad);
    // More than 20 bytes are required, because a scan can carry a text layer with little more than
    // a page number; such a file falls through to the OCR text.
    if (trim(t).size() > 20) {
      text = t;
      quelle = "pdf";
    }
  } catch (const std::exception&) {
    // No text layer: the stored OCR text may serve.
  }
  if (quelle.empty()) {
    try {
      auto r = DB.queryOpt("SELECT COALESCE(`ocr_text`,'') FROM `incoming_invoices` WHERE `id` = ?", {inv->ID});
      if (r && !trim(r->get<std::string>(0)).empty()) {
        text = r->get<std::string>(0);
        quelle = "ocr";
      }
    } catch (const std::exception& ex) {
      log::line(log::kWarnung, "gespeicherter OCR-Text der Eingangsrechnung " + std::to_string(inv->ID) + " nicht lesbar: " + ex.what());
      return {};
    }
  }
  if (quelle.empty()) return {};
  Rechnungsvorschlag v = VorschlagAusText(text, eigeneAngaben());
  lieferantZuordnen(v);
  v.Quelle = quelle;
  return v;
}

// Tries the cheapest source first: text layer, stored OCR text, then a new recognition if
// ocrErlaubt is set. Unlike Erfassungsvorschlag it throws if there is no PDF. Two empty strings
// mean that no text was found and recognition was not allowed.
std::pair<std::string, std::string> IncomingInvoiceRepository::EingangPDFText(const IncomingInvoice* inv,
                                                                             bool ocrErlaubt) const {
  if (!inv || !inv->PdfPath || trim(*inv->PdfPath).empty()) throw Error("zu dieser Rechnung gibt es keine PDF");
  const std::string pfad = uploadpath::Resolve(UploadsDir, trim(*inv->PdfPath)).string();
  if (toLower(filepathExt(pfad)) != ".pdf") throw Error("keine PDF-Datei");
  try {
    std::string t = PDFText(pfad);
    if (trim(t).size() > 20) return {t, "pdf"};
  } catch (const std::exception& e) {
    log::line(log::kHinweis, "Textebene der Eingangsrechnung " + std::to_string(inv->ID) + ": " + e.what());
  }
  auto r = DB.queryOpt("SELECT COALESCE(`ocr_text`,'') FROM `incoming_invoices` WHERE `id` = ?", {inv->ID});
  if (r && !trim(r->get<std::string>(0)).empty()) return {r->get<std::string>(0), "ocr"};
  if (!ocrErlaubt) return {"", ""};
  TextErgebnis t = RechnungTextErkennen(pfad);
  // Only a complete text is kept: a stored text is never recognised again,
  // so a partial one would stand for the file for good.
  if (t.quelle == "ocr" && t.vollstaendig && !trim(t.text).empty()) {
    try {
      // A failure to store is logged and not passed on: the text is at hand and the caller still
      // gets it, but a later call has to recognise the file again.
      QuittungTextSpeichern(inv->ID, t.text);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Erkannter Text der Eingangsrechnung " + std::to_string(inv->ID) +
                                   " nicht gespeichert: " + e.what());
    }
  }
  return {t.text, t.quelle};
}

Rechnungsvorschlag IncomingInvoiceRepository::VorschlagAusRechnungstext(const std::string& text) const {
  Rechnungsvorschlag v = VorschlagAusText(text, eigeneAngaben());
  lieferantZuordnen(v);
  return v;
}

// ---- receipts ----

std::vector<QuittungsZeile> IncomingInvoiceRepository::Quittungen(int64_t betriebID, const std::string& filter,
                                                                  int limit) const {
  std::string sql =
      "SELECT `id`, `invoice_date`, COALESCE(`vendor_name`,''), `invoice_number`, `total_gross`, "
      "COALESCE(`paid_amount`,0), `status`, COALESCE(`payment_method`,''), COALESCE(`pdf_path`,''), "
      "COALESCE(`notes`,''), `imported_at` FROM `incoming_invoices` WHERE `betrieb_id` = ? AND `is_receipt` = 1";
  // The filter picks one of three fixed clauses and does not enter the SQL itself; another value
  // lists the receipts of every status. A limit of 0 or less means no limit.
  if (filter == "offen") sql += " AND `status` IN ('new','checked')";
  if (filter == "bezahlt") sql += " AND `status` = 'paid'";
  if (filter == "gebucht") sql += " AND `status` = 'booked'";
  sql += " ORDER BY `invoice_date` DESC, `id` DESC";
  if (limit > 0) sql += " LIMIT " + std::to_string(limit);
  std::vector<QuittungsZeile> out;
  for (const auto& r : DB.query(sql, {betriebID})) {
    QuittungsZeile z;
    z.ID = r.get<int64_t>(0);
    z.Datum = datumText(r.at(1));
    z.Haendler = r.get<std::string>(2);
    z.Nummer = r.get<std::string>(3);
    z.Brutto = r.get<double>(4);
    z.Bezahlt = r.get<double>(5);
    z.Status = r.get<std::string>(6);
    z.Zahlart = r.get<std::string>(7);
    z.Datei = r.get<std::string>(8);
    z.Bild = quittungBildEndung(dateiEndung(z.Datei));
    z.Kategorie = quittungKategorieAusNotiz(r.get<std::string>(9));
    z.OhneBetrag = std::fabs(z.Brutto) < 0.005;
    // 250.00 still counts as a small amount, 250.01 does not, nor does a zero or negative gross.
    z.Kleinbetrag = z.Brutto > 0 && z.Brutto <= 250;
    z.ErstelltAm = datumText(r.at(10));
    // The 0.004 lets a rest of one cent count while ignoring floating-point residue: 20.00 - 19.99
    // is open, 20.00 - 20.00 is not. QuittungenKennzahlen counts by the same condition in SQL, so
    // the two must change together.
    z.BankOffen = z.Status == "booked" && z.Zahlart == "card" && z.Brutto - z.Bezahlt > 0.004;
    z.ZahlartLabel = QuittungZahlartLabel(z.Zahlart);
    if (const auto* k = QuittungsKategorieZu(z.Kategorie)) z.KategorieText = k->Label;
    out.push_back(std::move(z));
  }
  return out;
}

// monat must start with YYYY-MM; text without digits there makes std::stoi throw. "2026-12" gives
// the range from 2026-12-01 up to but not including 2027-01-01, so the length of the month does
// not matter.
IncomingInvoiceRepository::QuittungsKennzahlen IncomingInvoiceRepository::QuittungenKennzahlen(
    int64_t betriebID, const std::string& monat) const {
  // The month as a range of dates, so that the receipt index serves it.
  const int jahr = std::stoi(monat.substr(0, 4)), m = std::stoi(monat.substr(5, 2));
  char bis[16];
  std::snprintf(bis, sizeof bis, "%04d-%02d-01", m == 12 ? jahr + 1 : jahr, m == 12 ? 1 : m + 1);
  // SUM over no rows is NULL, hence the COALESCE around the sums. The month's parameters come
  // before the business because their marks stand in the SELECT list. Cancelled receipts stay out
  // of the month's total.
  const auto r = DB.queryRow(
      "SELECT COALESCE(SUM(CASE WHEN `status` IN ('new','checked') THEN 1 ELSE 0 END),0), "
      "COALESCE(SUM(CASE WHEN `status` IN ('new','checked') THEN `total_gross` ELSE 0 END),0), "
      "COALESCE(SUM(CASE WHEN `status` = 'booked' AND `payment_method` = 'card' AND `total_gross` - "
      "COALESCE(`paid_amount`,0) > 0.004 THEN 1 ELSE 0 END),0), "
      "COALESCE(SUM(CASE WHEN `invoice_date` >= ? AND `invoice_date` < ? AND `status` <> 'cancelled' THEN "
      "`total_gross` ELSE 0 END),0) FROM `incoming_invoices` WHERE `betrieb_id` = ? AND `is_receipt` = 1",
      {monat.substr(0, 7) + "-01", std::string(bis), betriebID});
  // Counts first, then sums, so the columns are taken as 0, 2, 1, 3: number open, number awaiting
  // the bank, gross open, gross of the month.
  return {r.get<int64_t>(0), r.get<int64_t>(2), r.get<double>(1), r.get<double>(3)};
}

std::pair<bool, std::optional<std::string>> IncomingInvoiceRepository::IstQuittung(int64_t id) const {
  try {
    auto r = DB.queryOpt("SELECT `is_receipt`, `ocr_text` FROM `incoming_invoices` WHERE `id` = ?", {id});
    if (!r) return {false, std::nullopt};
    return {r->get<int64_t>(0) == 1, r->opt<std::string>(1)};
  } catch (const std::exception&) {
    return {false, std::nullopt};  // unknown counts as no receipt
  }
}

// Returns {new id, 0}, or {0, existing id} if the business already has a row with this file hash.
// That row may also be a plain invoice, since the check does not look at is_receipt. An empty hash
// skips the check.
std::pair<int64_t, int64_t> IncomingInvoiceRepository::QuittungAnlegen(int64_t betriebID, const std::string& path,
                                                                       const std::string& hash, int64_t userID) const {
  // The hash check and the insert run in one transaction, and the row is a
  // receipt from its first moment: no window for a twin, no plain invoice
  // left behind by a failure between two statements.
  return db::mitWiederholung([&] {
    // This block may run more than once, so it must not change anything outside the transaction.
    return DB.transaction([&](db::Tx& tx) -> std::pair<int64_t, int64_t> {
      if (!hash.empty()) {
        std::string sql = "SELECT MIN(`id`) FROM `incoming_invoices` WHERE `betrieb_id` = ? AND `file_hash` = ?";
        // MIN() returns one row even without a hit, with NULL in it, hence the isNull test below.
        // MariaDB gets a plain row query instead, so that FOR UPDATE locks what it reads against a
        // parallel upload of the same file.
        if (tx.dialect() == db::kMariaDB)
          sql = "SELECT `id` FROM `incoming_invoices` WHERE `betrieb_id` = ? AND `file_hash` = ? ORDER BY `id` LIMIT 1 FOR UPDATE";
        auto r = tx.queryOpt(sql, {betriebID, hash});
        if (r && !r->at(0).isNull()) return {0, r->get<int64_t>(0)};
      }
      // Number and date are provisional until QuittungSpeichern writes the entered ones; the
      // amounts are not set yet.
      auto res = tx.exec(
          "INSERT INTO `incoming_invoices` (`betrieb_id`, `invoice_number`, `invoice_date`, `pdf_path`, `file_hash`, "
          "`source_format`, `uploaded_by`, `status`, `currency`, `is_receipt`) VALUES (?, ?, ?, ?, ?, ?, ?, 'new', 'EUR', 1)",
          {betriebID, "Q-" + jetztNummer(), heuteText(), path, textOrNull(hash),
           dateiEndung(path) == "pdf" ? "pdf" : "manual", idOrNull(userID)});
      return {res.lastInsertId, 0};
    });
  });
}

void IncomingInvoiceRepository::QuittungTextSpeichern(int64_t id, const std::string& roh) const {
  // The recognised text as form text: no UTF-8 is refused, noncharacters
  // and control characters (page breaks too) go.
  const auto geprueft = eingabeText(roh);
  if (!geprueft) throw Invalid("Der erkannte Text enthält Zeichen, die kein gültiges UTF-8 sind.");
  const std::string& text = *geprueft;
  // At most 60000 bytes, cut before a character, not inside one.
  size_t n = std::min<size_t>(text.size(), 60000);
  while (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  // Example: if a two-byte "ü" fills the bytes 59999 and 60000, a cut at 60000 would split it. The
  // loop sees a continuation byte there and steps back to 59999, so the whole letter is left out.
  std::string t = text.substr(0, n);
  DB.exec("UPDATE `incoming_invoices` SET `ocr_text` = ? WHERE `id` = ?", {textOrNull(t), id});
}

namespace {
struct SatzZeile {
  double satz, netto, steuer, brutto;
};
const char* const GebuchtText = "die Quittung ist bereits gebucht und kann nicht mehr geändert werden";
}  // namespace

// First the input is checked and the amounts are computed, then one transaction writes the header
// and replaces VAT rows and positions. Refused input thus throws before the first write. Receipts
// that are neither new nor checked are refused.
void IncomingInvoiceRepository::QuittungSpeichern(int64_t id, const QuittungEingabe& e) const {
  IncomingInvoice inv;
  try {
    inv = Get(id);
  } catch (const std::exception&) {
    rethrowWrapped("Quittung nicht gefunden");
  }
  if (inv.Status != "new" && inv.Status != "checked") throw Error(GebuchtText);
  if (!IstQuittung(id).first) throw Error("dieser Beleg ist keine Quittung");
  std::string datum = trim(e.Datum);
  if (!gueltigesDatum(datum)) throw Error("bitte ein gültiges Belegdatum angeben");
  if (e.Trinkgeld < 0) throw Error("das Trinkgeld darf nicht negativ sein");
  const QuittungsKategorie* kat = QuittungsKategorieZu(e.Kategorie);
  std::vector<SatzZeile> zeilen;
  for (const auto& [satz, brutto] : e.Betraege) {
    // Amounts below half a cent are left out before the rate is checked, so an empty amount with
    // an odd rate is not refused.
    if (std::fabs(brutto) < 0.005) continue;
    if (satz < 0 || satz > 30) {
      char b[64];
      std::snprintf(b, sizeof b, "ungültiger Steuersatz %.1f %%", satz);
      throw Error(b);
    }
    QuittungsSatz s = QuittungsSatzAusBrutto(satz, brutto);
    zeilen.push_back({s.Satz, s.Netto, s.Steuer, s.Brutto});
  }
  std::stable_sort(zeilen.begin(), zeilen.end(), [](const SatzZeile& a, const SatzZeile& b) { return a.satz > b.satz; });
  // A tip carries no VAT and joins the 0 % row. Example: 119.00 at 19 % and a tip of 5.00 give the
  // rows 100.00 + 19.00 and 5.00 + 0.00, so the gross is 124.00. An existing 0 % row of 12.00
  // becomes 17.00 instead.
  if (e.Trinkgeld > 0.004) {
    bool null = false;
    for (auto& z : zeilen)
      if (z.satz == 0) {
        z.netto = RoundN(z.netto + e.Trinkgeld, 2);
        z.brutto = RoundN(z.brutto + e.Trinkgeld, 2);
        null = true;
      }
    if (!null) zeilen.push_back({0, RoundN(e.Trinkgeld, 2), 0, RoundN(e.Trinkgeld, 2)});
  }
  double netto = 0, steuer = 0, brutto = 0;
  for (const auto& z : zeilen) {
    netto += z.netto;
    steuer += z.steuer;
    brutto += z.brutto;
  }
  netto = RoundN(netto, 2);
  steuer = RoundN(steuer, 2);
  brutto = RoundN(brutto, 2);
  int64_t aufwand = e.AufwandKontoID >= 1 ? e.AufwandKontoID : (kat ? QuittungKategorieKonto(DB, kat->Key) : 0);
  int64_t nichtAbziehbar = 0;
  if (kat && kat->Bewirtung) {
    // The account for the non-deductible share must exist even for a draft, because the positions
    // below use it. Occasion and guests are demanded for booking alone; a draft may be saved
    // without them.
    nichtAbziehbar = betriebe::kontoNachSchluessel(DB, "bewirtung_nichtabziehbar");
    if (nichtAbziehbar == 0) throw Error("im Kontenplan fehlt das Konto „Nicht abziehbare Bewirtungskosten“");
    if (e.Buchen && (trim(e.Anlass).empty() || trim(e.Teilnehmer).empty()))
      throw Error("für den Betriebsausgabenabzug einer Bewirtung bitte Anlass und Teilnehmer angeben (§ 4 Abs. 5 Nr. 2 EStG)");
  }
  std::vector<std::string> notiz;
  if (kat) notiz.push_back(PrefixKategorie + kat->Label);
  if (kat && kat->Kfz && !trim(e.Kennzeichen).empty()) notiz.push_back(PrefixFahrzeug + trim(e.Kennzeichen));
  if (kat && kat->Bewirtung && (!trim(e.Anlass).empty() || !trim(e.Teilnehmer).empty())) {
    // Both lines are written as soon as one of the fields is filled; the other line then has
    // nothing after its prefix and loads back as empty.
    notiz.push_back(PrefixAnlass + trim(e.Anlass));
    notiz.push_back(PrefixPersonen + trim(e.Teilnehmer));
  }
  if (kat && kat->Bewirtung && e.Trinkgeld > 0.004)
    notiz.push_back(PrefixTrinkgeld + zweiStellen(e.Trinkgeld, '.') + " EUR (nicht auf dem Beleg, bitte bestätigen lassen)");
  if (e.Liter > 0) notiz.push_back(PrefixMenge + zweiStellen(e.Liter, ',') + " l");
  if (!trim(e.Notiz).empty()) notiz.push_back(trim(e.Notiz));
  // The note and the lines made of the other fields share one column.
  if (std::string m = schema::ZuLang("incoming_invoices", "notes", join(notiz, "\n")); !m.empty())
    throw Invalid("Notiz: " + m);
  // Cash and private payments count as paid on the day of the receipt and need their account; for
  // a card or an empty method both values stay NULL.
  db::Value zahlDatum, zahlKonto;
  if (e.Zahlart == "cash" || e.Zahlart == "private") {
    if (e.ZahlungskontoID <= 0)
      throw Error(e.Zahlart == "cash" ? "für die Barzahlung ist kein Kassenkonto eingerichtet"
                                      : "im Kontenplan fehlt das Konto „Privateinlagen“");
    zahlDatum = datum;
    zahlKonto = e.ZahlungskontoID;
  } else if (!e.Zahlart.empty() && e.Zahlart != "card") {
    throw Error("unbekannte Zahlart");
  }
  std::string nummer = trim(e.Belegnummer).empty() ? inv.InvoiceNumber : trim(e.Belegnummer);
  std::string suffix;
  if (e.Liter > 0) suffix += " (" + zweiStellen(e.Liter, ',') + " l)";
  if (kat && kat->Kfz && !trim(e.Kennzeichen).empty()) suffix += " – " + trim(e.Kennzeichen);

  // The computed values are just read in here and the parameters are built anew inside, so a
  // repeated run starts from the same state.
  db::mitWiederholung([&] {
    DB.transaction([&](db::Tx& tx) {
      // The status is checked again under the transaction's lock and named
      // in the update: a receipt booked in the meantime is never rewritten.
      std::string sql = "SELECT `status` FROM `incoming_invoices` WHERE `id` = ? AND `is_receipt` = 1";
      if (tx.dialect() == db::kMariaDB) sql += " FOR UPDATE";
      auto st = tx.queryOpt(sql, {id});
      if (!st || (st->get<std::string>(0) != "new" && st->get<std::string>(0) != "checked")) throw Error(GebuchtText);
      db::Params p{nummer,
                   datum,
                   datum,
                   textOrNull(trim(e.Haendler)),
                   netto,
                   steuer,
                   brutto,
                   textOrNull(e.Zahlart),
                   zahlDatum,
                   zahlKonto,
                   idOrNull(aufwand),
                   textOrNull(join(notiz, "\n")),
                   idOrNull(e.ProjektID),
                   // A hospitality receipt is booked by its positions: the
                   // non-deductible share goes to its own account.
                   int64_t(kat && kat->Bewirtung ? 1 : 0)};
      std::string kontakt;
      // Contact 0 leaves the stored contact as it is. The extra mark stands between the fixed
      // columns and the WHERE clause, so its value must be pushed before the id.
      if (e.KontaktID != 0) {
        kontakt = ", `contact_id` = ?";
        p.push_back(e.KontaktID);
      }
      p.push_back(id);
      // The parameters follow the order of the marks; datum stands twice, for invoice and delivery
      // date. The status goes back to 'new', so saving a checked receipt takes the check away.
      auto res = tx.exec(
          "UPDATE `incoming_invoices` SET `invoice_number` = ?, `invoice_date` = ?, `delivery_date` = ?, "
          "`vendor_name` = ?, `total_net` = ?, `total_tax` = ?, `total_gross` = ?, `currency` = 'EUR', "
          "`payment_method` = ?, `payment_date` = ?, `main_db_payment_account_id` = ?, "
          "`main_db_expense_account_id` = ?, `notes` = ?, `project_id` = ?, `split_booking` = ?" +
              kontakt + ", `status` = 'new' WHERE `id` = ? AND `status` IN ('new','checked') AND `is_receipt` = 1",
          p);
      if (res.rowsAffected == 0) throw Error(GebuchtText);
      // Rows of an earlier save are removed first; otherwise a rate that is no longer on the
      // receipt would remain. As this is the same transaction, a later failure brings them back.
      tx.exec("DELETE FROM `incoming_invoice_taxes` WHERE `incoming_invoice_id` = ?", {id});
      tx.exec("DELETE FROM `incoming_invoice_items` WHERE `incoming_invoice_id` = ?", {id});
      int pos = 1;
      // The quantity is 1, so the unit price equals the line's net. Numbering starts at 1 and
      // follows the order of the rates, highest first, with an added tip row last.
      auto position = [&](const std::string& text, double net, double satz, double tax, db::Value konto) {
        tx.exec("INSERT INTO `incoming_invoice_items` (`incoming_invoice_id`, `position`, `description`, `quantity`, "
                "`unit_price_net`, `tax_rate`, `line_net`, `line_tax`, `expense_account_id`) VALUES (?, ?, ?, 1, ?, ?, ?, ?, ?)",
                {id, pos++, text, net, satz, net, tax, konto});
      };
      for (const auto& z : zeilen) {
        tx.exec("INSERT INTO `incoming_invoice_taxes` (`incoming_invoice_id`, `tax_rate`, `net_amount`, `tax_amount`, "
                "`tax_category`) VALUES (?, ?, ?, ?, ?)",
                {id, z.satz, z.netto, z.steuer, z.satz == 0 ? "Z" : "S"});
        if (kat && kat->Bewirtung) {
          // The second share is the remainder, not 30 % rounded by itself, so the two add up to
          // the net: 33.33 gives 23.33 and 10.00. The whole tax goes to the first line and the
          // second carries 0, so the tax is not counted twice.
          double erst = RoundN(z.netto * 0.7, 2);
          position("Bewirtung " + satzText(z.satz) + " – abziehbarer Anteil 70 %", erst, z.satz, z.steuer, idOrNull(aufwand));
          position("Bewirtung " + satzText(z.satz) + " – nicht abziehbarer Anteil 30 %", RoundN(z.netto - erst, 2), z.satz,
                   0, nichtAbziehbar);
        } else {
          position((kat ? kat->Label : std::string("Einkauf")) + " " + satzText(z.satz) + suffix, z.netto, z.satz, z.steuer,
                   db::Value());
        }
      }
    });
  });
}

// The inverse of QuittungSpeichern: header fields are copied, the notes are taken apart by their
// prefixes and the gross amounts are rebuilt from the VAT rows. Lines without a known prefix make
// up the free note again.
QuittungEingabe IncomingInvoiceRepository::QuittungEingabeLaden(const IncomingInvoice& inv) const {
  QuittungEingabe e;
  e.Datum = inv.InvoiceDate;
  e.Haendler = inv.VendorName;
  e.Belegnummer = inv.InvoiceNumber;
  e.Zahlart = inv.PaymentMethod;
  e.AufwandKontoID = inv.ExpenseAccountID.value_or(0);
  e.ZahlungskontoID = inv.PaymentAccountID.value_or(0);
  e.ProjektID = inv.ProjectID.value_or(0);
  std::vector<std::string> notiz;
  for (const auto& z : split(inv.Notes, '\n')) {
    auto nach = [&](const char* p) { return trim(z.substr(std::strlen(p))); };
    if (startsWith(z, PrefixKategorie)) {
      std::string k = quittungKategorieAusNotiz(z);
      if (!k.empty()) e.Kategorie = k;
    } else if (startsWith(z, PrefixFahrzeug)) {
      e.Kennzeichen = nach(PrefixFahrzeug);
    } else if (startsWith(z, PrefixAnlass)) {
      e.Anlass = nach(PrefixAnlass);
    } else if (startsWith(z, PrefixPersonen)) {
      e.Teilnehmer = nach(PrefixPersonen);
    } else if (startsWith(z, PrefixTrinkgeld)) {
      // The line reads "5.00 EUR (...)"; the text up to the first blank is the number.
      std::string w = split(nach(PrefixTrinkgeld), ' ').front();
      try {
        e.Trinkgeld = std::stod(w);
      } catch (const std::exception&) {
        e.Trinkgeld = 0;  // an unreadable tip line counts as no tip
      }
    } else if (startsWith(z, PrefixMenge)) {
      std::string w = nach(PrefixMenge);
      if (endsWith(w, " l")) w = w.substr(0, w.size() - 2);
      e.Liter = betragParsen(w);
    } else if (!trim(z).empty()) {
      notiz.push_back(z);
    }
  }
  e.Notiz = join(notiz, "\n");
  try {
    for (const auto& r : DB.query("SELECT `tax_rate`, `net_amount`, `tax_amount` FROM `incoming_invoice_taxes` WHERE "
                                  "`incoming_invoice_id` = ?",
                                  {inv.ID})) {
      double satz = r.get<double>(0);
      // operator[] starts a new rate at 0, so several rows of one rate add up: 100.00 net and
      // 19.00 tax load as 119.00.
      e.Betraege[satz] = RoundN(e.Betraege[satz] + r.get<double>(1) + r.get<double>(2), 2);
    }
  } catch (const std::exception&) {
    e.Betraege.clear();  // no amounts rather than half of them
  }
  // Saving added the tip to the 0 % row, so it is taken out here; otherwise each load and save
  // would add it once more. A row of 17.00 with a tip of 5.00 loads as 12.00. If the row held just
  // the tip, 0.00 remains, which QuittungSpeichern leaves out.
  if (e.Trinkgeld > 0) e.Betraege[0] = RoundN(e.Betraege[0] - e.Trinkgeld, 2);
  if (e.Betraege.empty() && std::fabs(inv.TotalGross) > 0.004) e.Betraege[19] = inv.TotalGross;
  return e;
}

// Returns a proposal and the text it came with; nothing is stored here. An embedded e-invoice goes
// first because its values are stated, not inferred from running text.
std::pair<Quittungsvorschlag, std::string> IncomingInvoiceRepository::QuittungAuslesen(const std::string& path) const {
  if (toLower(filepathExt(path)) == ".pdf") {
    try {
      auto z = ExtractZugferd(path);
      if (z) {
        ParsedIncomingInvoice p = ParseXRechnungXML(z->XML);
        std::string cur = toUpper(trim(p.Currency));
        // An e-invoice is used only with a positive total in euros, an empty currency counting as
        // euro, since receipts are saved in EUR. One in USD goes on to the text recognition below.
        if (p.TotalGross > 0 && (cur.empty() || cur == "EUR")) {
          std::string t;
          try {
            t = PDFText(path);
          } catch (const std::exception&) {
            t.clear();  // the e-invoice alone makes the proposal
          }
          return {quittungAusERechnung(p, t), trim(t)};
        }
      }
    } catch (const std::exception&) {
      // An unreadable e-invoice: the text of the file is read instead.
    }
  }
  auto [text, quelle] = QuittungTextErkennen(path);
  Quittungsvorschlag q = QuittungAusText(text);
  q.Quelle = quelle;
  Eigene eigene = eigeneAngaben();
  // A receipt made out to the business shows the business's own name, which must not be proposed
  // as the merchant. A known merchant is left alone.
  if (!q.HaendlerBekannt && !q.Haendler.empty() && eigene.name(q.Haendler)) q.Haendler.clear();
  // The invoice recognition is added for a PDF text layer alone; text from another source is
  // judged by QuittungAusText.
  if (quelle == "pdf") quittungMitRechnungserkennung(q, VorschlagAusText(text, eigene));
  return {q, text};
}

}  // namespace kh::betriebe::eingang
