// Sales documents: the repository's plumbing and the loader.
#include "betriebe/belege/zahlung_zuruecknehmen.h"
#include "betriebe/belege/belege.h"
#include "betriebe/belege/beleg_intern.h"
#include "betriebe/belege/belegwerkzeuge.h"

#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "finance/ledger.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "common/uhr.h"
#include "finance/ausgang_offen.h"
#include "finance/kontenfindung.h"

namespace kh::betriebe {

namespace {

// The counter sits inside a function, so it is set up on first use, whatever the order in which
// other static objects start. It is atomic because documents may be loaded on several threads.
std::atomic<uint64_t>& belegLadeZaehler() {
  static std::atomic<uint64_t> n{0};
  return n;
}

// The three helpers keep NULL apart from a stored value: an empty text or a 0 in the column
// arrives as a value, NULL as nullopt.
std::optional<std::string> belegOptText(const db::Row& r, size_t i) {
  const auto& v = r.at(i);
  if (v.isNull()) return std::nullopt;
  return v.asString();
}
std::optional<int64_t> belegOptInt(const db::Row& r, size_t i) {
  const auto& v = r.at(i);
  if (v.isNull()) return std::nullopt;
  return v.asInt();
}
// Dates are stricter than the other optional columns: an empty text counts as no date too, and so
// does a value that is not text. mitZeit keeps the time of day; otherwise the text is cut to the
// date.
std::optional<std::string> belegOptDatum(const db::Row& r, size_t i, bool mitZeit) {
  std::string s = mitZeit ? normalizeDateTime(r.at(i)) : normalizeDate(r.at(i));
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

std::string belegJetzt(const char* fmt) {
  return uhr::zeitText(uhr::jetzt(), fmt);
}

// Must be called from within a catch block, since a bare throw without a current exception ends
// the program. Transient database errors leave unchanged, so that a repeat such as the one in inTx
// can still recognise them; other standard exceptions get the prefix. An exception not derived
// from std::exception leaves unchanged as well, because the handler here does not match it.
[[noreturn]] void belegFehlerWeiter(const std::string& prefix) {
  try {
    throw;
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
  }
  rethrowWrapped(prefix);
}

// --- small helpers -------------------------------------------------------------------

bool IsDraftDocumentNumber(const std::string& number) {
  // A missing number counts as a draft, and case and outer blanks do not matter: " e-0310 " is one
  // too. The text alone decides, so a final number must not begin with "E-" or "ENTWURF-".
  const std::string s = toUpper(trim(number));
  return s.empty() || startsWith(s, "E-") || startsWith(s, "ENTWURF-");
}

std::string BelegName(int64_t id, const std::string& number) {
  // The drafts' generated numbers mean nothing to a reader, so document 17 is called "Entwurf 17"
  // until it has a final number.
  return IsDraftDocumentNumber(number) ? "Entwurf " + std::to_string(id) : trim(number);
}

std::string normalizeDate(const db::Value& v) {
  if (v.isNull()) return "";
  const auto& st = v.storage();
  // Dates are expected as text or as bytes. A number in the column gives an empty string instead
  // of its digits, which later code would take for a date.
  if (!std::holds_alternative<std::string>(st) && !std::holds_alternative<db::Blob>(st)) return "";
  std::string s = v.asString();
  // 2026-03-10 08:00:00 becomes 2026-03-10; a shorter text is passed on as it is, without a check
  // that it is a date.
  return s.size() > 10 ? s.substr(0, 10) : s;
}

std::string normalizeDateTime(const db::Value& v) {
  if (v.isNull()) return "";
  const auto& st = v.storage();
  if (!std::holds_alternative<std::string>(st) && !std::holds_alternative<db::Blob>(st)) return "";
  return v.asString();
}

// Takes the year from the first four characters if all are digits, so 2026-03-10 gives 2026. An
// empty or differently written date falls back to the current year and raises no error.
int64_t timeYear(const std::string& date) {
  if (date.size() >= 4) {
    bool ok = true;
    for (int i = 0; i < 4; ++i) ok = ok && date[size_t(i)] >= '0' && date[size_t(i)] <= '9';
    if (ok) return std::stoll(date.substr(0, 4));
  }
  return std::stoll(belegJetzt("%Y"));
}

std::string draftDocumentNumber() {
  unsigned char b[4];
  // If OpenSSL delivers no random bytes, the low 32 bits of the clock in nanoseconds take their
  // place, so a draft still gets a number.
  if (RAND_bytes(b, 4) != 1) {
    const auto ns = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 uhr::jetzt().time_since_epoch())
                                 .count());
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(ns >> (8 * i));
  }
  // Four bytes give eight hex digits, and the ninth place is for the closing zero.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", b[0], b[1], b[2], b[3]);
  // On 10 March at 09:15 this gives E-03100915 followed by the eight hex digits. The "E-" is what
  // IsDraftDocumentNumber looks for, so the two must change together.
  return "E-" + belegJetzt("%m%d%H%M") + hex;
}

std::string DocumentItem::UnitDisplayEN() const {
  if (!UnitCode) return "";
  const std::string c = trim(*UnitCode);
  // The list's English names are the code list's ("one" for C62); the
  // common units get the words an invoice uses.
  static const std::map<std::string, std::string> t{
      {"LS", "lump sum"},   {"KMT", "km"},          {"HUR", "hr(s)"},          {"DAY", "day(s)"},
      {"C62", "pc(s)"},     {"H87", "piece(s)"},    {"WEE", "week(s)"},        {"MON", "month(s)"},
      {"QAN", "quarter(s)"}, {"SAN", "half-year(s)"}, {"ANN", "year(s)"},       {"MIN", "min"},
      {"SET", "set(s)"},    {"PR", "pair(s)"},      {"PA", "pack(s)"},         {"KGM", "kg"},
      {"MTR", "m"},         {"MTK", "m²"},          {"MTQ", "m³"},             {"LTR", "l"}};
  auto it = t.find(c);
  // The fixed words go before the label of the unit list, the reverse of UnitDisplay, where the
  // stored label goes first. A code found in neither place is shown as it is.
  if (it != t.end()) return it->second;
  if (UnitLabelEN && !trim(*UnitLabelEN).empty()) return trim(*UnitLabelEN);
  return c;
}

std::string DocumentItem::UnitDisplay() const {
  // A stored label goes first, even for a code that the table below knows. Blanks alone do not
  // count as a label.
  if (UnitLabel && !trim(*UnitLabel).empty()) return trim(*UnitLabel);
  if (!UnitCode) return "";
  static const std::map<std::string, std::string> t{
      {"LS", "pauschal"}, {"KMT", "km"},        {"HUR", "Std."},       {"DAY", "Tag(e)"},       {"C62", "Stück"},
      {"WEE", "Woche(n)"}, {"MON", "Monat(e)"}, {"QAN", "Quartal(e)"}, {"SAN", "Halbjahr(e)"}, {"ANN", "Jahr(e)"}};
  const std::string c = trim(*UnitCode);
  auto it = t.find(c);
  return it == t.end() ? c : it->second;
}

double DocumentItem::LagerentnahmeSumme() const {
  double s = 0;
  for (const auto& e : Lagerentnahme) s += e.Menge;
  // Quantities are added as doubles; rounding to four places removes remainders, so 0.1 + 0.2
  // gives 0.3.
  return money::RoundN(s, 4);
}

// --- the repository ------------------------------------------------------------------

DocumentRepository BelegSpeicher::mitTx(db::Tx& tx) const {
  // Gives a copy of the repository whose statements run in tx. The copy borrows the transaction by
  // pointer and must not be used after tx has ended.
  DocumentRepository r = ganz();
  r.Tx = &tx;
  return r;
}

// The dialect comes from the numbering, and a repository without one is taken for MariaDB. On
// SQLite the numbering must therefore be set before a document is loaded, as the column texts
// differ between the two.
db::Dialect BelegSpeicher::dialect() const {
  if (Numbering && !Numbering->Dialect.empty()) return Numbering->Dialect;
  return db::kMariaDB;
}

// This and the next two methods choose between the transaction and the plain connection.
// Statements that belong to a running transaction must go through them, otherwise they would not
// see its uncommitted changes.
db::Rows BelegSpeicher::q(const std::string& sql, const db::Params& p) const {
  return Tx ? Tx->query(sql, p) : DB.query(sql, p);
}
std::optional<db::Row> BelegSpeicher::q1(const std::string& sql, const db::Params& p) const {
  return Tx ? Tx->queryOpt(sql, p) : DB.queryOpt(sql, p);
}
db::ExecResult BelegSpeicher::x(const std::string& sql, const db::Params& p) const {
  return Tx ? Tx->exec(sql, p) : DB.exec(sql, p);
}

std::string BelegSpeicher::betriebSteuerartAm(int64_t betriebID, const std::string& datum) const {
  // A date shorter than ten characters, an empty one included, is replaced by today; a longer one
  // loses its time of day.
  const std::string tag = datum.size() >= 10 ? datum.substr(0, 10) : uhr::heuteISO();
  return Tx ? finance::SteuerartAm(*Tx, betriebID, tag) : finance::SteuerartAm(DB, betriebID, tag);
}

// Within a transaction the document is handed over to be noted on that transaction; without one, a
// transaction of its own is opened for it. Callers need not know which case applies.
void BelegSpeicher::offenVormerken(int64_t id) const {
  if (Tx) {
    finance::AusgangOffenVormerken(*Tx, id);
    return;
  }
  DB.transaction([&](db::Tx& t) { finance::AusgangOffenNeu(t, id); });
}

db::Rows BelegSpeicher::paymentQuery(const std::string& sql, const db::Params& p) const { return q(sql, p); }
std::optional<db::Row> BelegSpeicher::paymentQueryRow(const std::string& sql, const db::Params& p) const {
  return q1(sql, p);
}

// Runs op in one transaction. Inside a running one it joins in and does not commit, so the outer
// owner decides about everything together. Otherwise it opens a transaction and commits after op;
// if op throws, the commit is not reached.
void BelegSpeicher::inTx(const std::function<void(const DocumentRepository&)>& op) const {
  if (Tx) {
    op(ganz());
    return;
  }
  // A repeat runs op again from the beginning in a new transaction. op must therefore work through
  // the repository it is given and must not leave effects outside the database that a second run
  // would double.
  db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    op(mitTx(tx));
    tx.commit();
  });
}

// Reads the flag and throws for a missing or locked document. It takes no lock of its own, so it
// should run in the same transaction as the change it guards.
void BelegSpeicher::sperrePruefen(int64_t id) const {
  auto r = q1("SELECT `is_locked` FROM `documents` WHERE `id` = ?", {id});
  if (!r) throw NotFound("Beleg nicht gefunden: " + std::string(db::NoRows().what()));
  if (r->get<int64_t>(0) != 0) throw ErrBelegGesperrt();
}

std::vector<DocumentPayment> BelegSpeicher::documentPayments(int64_t id) const {
  std::vector<DocumentPayment> out;
  if (!DB || id <= 0) return out;
  // Payments are an addition to the document here: a failed read is logged and gives an empty
  // list, so the document can still be loaded. The caller cannot tell this from a document without
  // payments.
  try {
    for (const auto& r : q("SELECT `payment_date`, `amount`, `method` FROM `payments` WHERE `document_id` = ? ORDER BY "
                           "`payment_date`, `id`",
                           {id}))
      out.push_back({normalizeDate(r.at(0)), r.get<double>(1), r.get<std::string>(2)});
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, "Zahlungen des Belegs " + std::to_string(id) + " nicht lesbar: " + ex.what());
    return {};
  }
  return out;
}

// The columns of one document row, in the order the scanner reads them.
std::string belegSpalten(const db::Dialect& d) {
  // "Last, First"; the comma only between two names, so that a draft
  // without a customer (or a customer without names) has no name at all.
  const std::string komma =
      "CASE WHEN COALESCE(c.`last_name`, '') <> '' AND COALESCE(c.`first_name`, '') <> '' THEN ', ' ELSE '' END";
  // The two forms differ in how texts are joined: SQLite uses ||, which MariaDB reads as a logical
  // OR by default, so that one needs CONCAT.
  const std::string name =
      d == db::kSQLite
          ? "CASE WHEN c.`id` IS NULL THEN '' WHEN c.`company_name` IS NOT NULL THEN c.`company_name` ELSE "
            "TRIM(COALESCE(c.`last_name`, '') || " + komma + " || COALESCE(c.`first_name`, '')) END"
          : "CASE WHEN c.`id` IS NULL THEN '' WHEN c.`company_name` IS NOT NULL THEN c.`company_name` ELSE "
            "TRIM(CONCAT(COALESCE(c.`last_name`, ''), " + komma + ", COALESCE(c.`first_name`, ''))) END";
  // The order is a contract with scanDocument, which reads by position. A new column must be added
  // at the same place in both, or the fields after it receive their neighbour's value. The aliases
  // c, pd, pr and sm have to be supplied by the joins of the query.
  return "d.`id`, d.`betrieb_id`, d.`document_type`, d.`document_number`, COALESCE(d.`customer_id`, 0), " + name +
         ", COALESCE(c.`customer_number`, ''), d.`billing_address_id`, d.`customer_snapshot`, d.`billing_snapshot`, "
         "d.`shipping_snapshot`, c.`company_name`, c.`salutation`, c.`last_name`, d.`order_number`, "
         "d.`contract_number`, pd.`document_number` AS `parent_document_number`, pd.`document_date` AS "
         "`parent_document_date`, pd.`cancelled_by_document_id` AS `parent_cancelled_by_document_id`, d.`status`, "
         "d.`document_date`, d.`due_date`, d.`currency`, "
         "CASE WHEN d.`subtotal_net` > 0 THEN ROUND(d.`tax_total` * 100.0 / d.`subtotal_net`, 2) ELSE 0 END, "
         "d.`tax_scheme`, d.`subtotal_net`, d.`tax_total`, d.`total_gross`, d.`paid_amount`, d.`skonto_pct`, "
         "d.`skonto_days`, d.`invoice_kind`, d.`prepaid_amount`, d.`global_discount_type`, "
         "d.`global_discount_value`, d.`discount_total`, d.`is_locked`, d.`main_db_booking_ids`, "
         "d.`parent_document_id`, d.`cancelled_by_document_id`, d.`epc_qr_enabled`, d.`written_off_at`, "
         "d.`write_off_reason`, COALESCE(d.`project_id`, 0), pr.`project_number`, pr.`name`, d.`leitweg_id`, "
         "d.`email_sent_at`, d.`email_sent_to`, d.`email_sent_count`, d.`subscription_id`, d.`downloaded_at`, "
         "d.`printed_at`, d.`reference`, d.`notes_customer`, d.`notes_customer_enabled`, d.`notes_internal`, "
         "d.`additional_text`, d.`additional_text_enabled`, d.`payment_terms`, d.`service_date_from`, "
         "d.`service_date_to`, d.`delivery_date`, d.`payment_method`, d.`sepa_mandate_id`, sm.`mandate_reference`, "
         "sm.`iban`, d.`delivery_address_override`, d.`vat_exempt_reason`, d.`main_db_expense_account_id`, "
         "d.`main_db_payable_account_id`, d.`contact_id`, COALESCE(d.`shipping_excluded`, 0), d.`split_group_id`, "
         "d.`split_share`";
}

// Reads the columns of belegSpalten one after the other, beginning at ab, so a query may place
// columns of its own in front. Each line moves i on by one; leaving a line out shifts all that
// follow.
Document scanDocument(const db::Row& r, size_t ab) {
  Document d;
  size_t i = ab;
  d.ID = r.get<int64_t>(i++);
  d.BetriebID = r.get<int64_t>(i++);
  d.DocumentType = r.get<std::string>(i++);
  d.DocumentNumber = r.get<std::string>(i++);
  d.CustomerID = r.get<int64_t>(i++);
  d.CustomerName = r.get<std::string>(i++);
  d.CustomerNumber = r.get<std::string>(i++);
  d.BillingAddressID = belegOptInt(r, i++);
  d.CustomerSnapshot = belegOptText(r, i++);
  d.BillingSnapshot = belegOptText(r, i++);
  d.ShippingSnapshot = belegOptText(r, i++);
  d.CustomerCompany = belegOptText(r, i++);
  d.CustomerSalutation = belegOptText(r, i++);
  d.CustomerLastName = belegOptText(r, i++);
  d.OrderNumber = belegOptText(r, i++);
  d.ContractNumber = belegOptText(r, i++);
  d.ParentDocumentNumber = belegOptText(r, i++);
  d.ParentDocumentDate = belegOptText(r, i++);
  d.ParentCancelledByDocumentID = belegOptInt(r, i++);
  d.Status = r.get<std::string>(i++);
  d.DocumentDate = normalizeDate(r.at(i++));
  d.DueDate = belegOptDatum(r, i++, false);
  d.Currency = r.get<std::string>(i++);
  // This rate is calculated from the totals, not stored. With 100.00 at 19 % and 100.00 at 7 % it
  // is 26 / 200 = 13.00, a rate no line has; a net total of 0 or less gives 0. Calculations per
  // rate need the lines.
  d.TaxRate = r.get<double>(i++);
  d.TaxScheme = r.get<std::string>(i++);
  d.SubtotalNet = r.get<double>(i++);
  d.TaxTotal = r.get<double>(i++);
  d.TotalGross = r.get<double>(i++);
  d.PaidAmount = r.get<double>(i++);
  d.SkontoPct = r.get<double>(i++);
  d.SkontoDays = r.get<int64_t>(i++);
  d.InvoiceKind = r.get<std::string>(i++);
  d.PrepaidAmount = r.get<double>(i++);
  d.GlobalDiscountType = belegOptText(r, i++);
  d.GlobalDiscountValue = r.get<double>(i++);
  d.DiscountTotal = r.get<double>(i++);
  d.IsLocked = r.get<int64_t>(i++) != 0;
  d.MainDBBookingIDs = belegOptText(r, i++);
  d.ParentDocumentID = belegOptInt(r, i++);
  d.CancelledByDocumentID = belegOptInt(r, i++);
  d.EpcQrEnabled = belegOptInt(r, i++);
  d.WrittenOffAt = belegOptDatum(r, i++, false);
  d.WriteOffReason = belegOptText(r, i++);
  d.ProjectID = r.get<int64_t>(i++);
  d.ProjectNumber = belegOptText(r, i++);
  d.ProjectName = belegOptText(r, i++);
  d.LeitwegID = belegOptText(r, i++);
  d.EmailSentAt = belegOptDatum(r, i++, true);
  d.EmailSentTo = belegOptText(r, i++);
  d.EmailSentCount = r.get<int64_t>(i++);
  d.SubscriptionID = belegOptInt(r, i++);
  d.DownloadedAt = belegOptDatum(r, i++, true);
  d.PrintedAt = belegOptDatum(r, i++, true);
  d.Reference = belegOptText(r, i++);
  d.NotesCustomer = belegOptText(r, i++);
  d.NotesCustomerEnabled = r.get<int64_t>(i++) != 0;
  d.NotesInternal = belegOptText(r, i++);
  d.AdditionalText = belegOptText(r, i++);
  d.AdditionalTextEnabled = r.get<int64_t>(i++) != 0;
  d.PaymentTerms = belegOptText(r, i++);
  d.ServiceDateFrom = belegOptDatum(r, i++, false);
  d.ServiceDateTo = belegOptDatum(r, i++, false);
  d.DeliveryDate = belegOptDatum(r, i++, false);
  d.PaymentMethod = belegOptText(r, i++);
  d.SepaMandateID = belegOptInt(r, i++);
  d.SepaMandateReference = belegOptText(r, i++);
  d.SepaMandateIBAN = belegOptText(r, i++);
  d.DeliveryAddressOverride = belegOptText(r, i++);
  d.VatExemptReason = belegOptText(r, i++);
  d.MainDBExpenseAccountID = belegOptInt(r, i++);
  d.MainDBPayableAccountID = belegOptInt(r, i++);
  d.ContactID = belegOptInt(r, i++);
  d.ShippingExcluded = r.get<int64_t>(i++) != 0;
  d.SplitGroupID = belegOptInt(r, i++);
  // NULL leaves the share at its default instead of setting 0. The index moves on separately, so
  // that it does so in both cases.
  if (!r.at(i).isNull()) d.SplitShare = r.get<double>(i);
  ++i;
  return d;
}

Document BelegSpeicher::Get(int64_t id) const { return laden(id, true); }

// The header without lines, payments, delivery notes or partial invoices; their lists stay empty
// even where the database has entries.
Document BelegSpeicher::GetKopf(int64_t id) const { return laden(id, false); }

// Leaves the list of payments empty; HatZahlungen still tells whether there are some.
Document BelegSpeicher::GetOhneZahlungen(int64_t id) const { return laden(id, true, false); }

std::string belegKopfSpalten(const db::Dialect& dialect) {
  // What the page and the writers take from its customer and payment
  // method: the QR choice and note of the method (a customer who declined
  // the QR code overrides it), the customer's language, the chosen delivery
  // address and the kept PDF; what its locked credit notes took off it.
  return belegSpalten(dialect) + ", d.`seller_snapshot`, COALESCE(c.`epc_qr_disabled`, 0), "
         "pm.`epc_qr_enabled`, pm.`payment_note`, c.`language`, COALESCE(d.`shipping_address_id`, 0), "
         "COALESCE(d.`pdf_path`, ''), c.`id`, c.`leitweg_id`, "
         "EXISTS (SELECT 1 FROM `payments` z WHERE z.`document_id` = d.`id`), COALESCE(d.`cii_sha256`, ''), "
         "(SELECT COALESCE(SUM(ABS(g.`total_gross`) - ABS(COALESCE(g.`prepaid_amount`, 0))), 0) FROM `documents` g" +
         std::string(dialect == db::kMariaDB ? "" : " INDEXED BY `idx_documents_parent`") +
         " WHERE g.`parent_document_id` = d.`id` AND g.`document_type` = 'credit_note' AND g.`is_locked` = 1)";
}

// Turns one row of belegKopfSpalten into a document. It runs no query itself, so a list can build
// many headers from a single result.
Document BelegSpeicher::kopfAus(const db::Row& zeile, size_t ab) const {
  belegLadeZaehler().fetch_add(1, std::memory_order_relaxed);
  Document d = scanDocument(zeile, ab);
  // The additional columns are counted from the end of the row: belegKopfSpalten appends exactly
  // 12. A further one there means raising this number and reading it below; columns placed after
  // them by a query would break the count.
  size_t zusatz = zeile.size() - 12;
  d.SellerSnapshot = belegOptText(zeile, zusatz++);
  // A customer who declined the QR code gets 0 whatever the payment method says. The method's
  // column is then passed over without being read, so that the note is still read from its own
  // place.
  if (zeile.get<int64_t>(zusatz++) == 1) {
    d.PaymentMethodEpcQREnabled = 0;
    ++zusatz;
  } else {
    d.PaymentMethodEpcQREnabled = belegOptInt(zeile, zusatz++);
  }
  d.PaymentMethodNote = belegOptText(zeile, zusatz++);
  // a document without customer (or one without language) prints German
  const std::string kundensprache = belegOptText(zeile, zusatz++).value_or("de");
  d.ShippingAddressID = zeile.get<int64_t>(zusatz++);
  d.PdfPath = zeile.get<std::string>(zusatz++);
  // The column tested is the customer's id. With a customer the field holds the routing id or an
  // empty text; without one it stays unset, so the two cases can be told apart. The increment in
  // the condition happens either way, and the next line passes the routing id.
  if (!zeile.at(zusatz++).isNull()) d.KundeLeitwegID = belegOptText(zeile, zusatz).value_or("");
  ++zusatz;
  // Most documents have no payment yet: their payments are not asked.
  d.HatZahlungen = zeile.get<int64_t>(zusatz++) != 0;
  d.CiiSha256 = zeile.get<std::string>(zusatz++);
  // Locked credit notes count by amount whatever their sign, less what was prepaid: one of -119.00
  // with nothing prepaid adds 119.00. Rounding removes the remainders of the sum in SQL.
  d.Gutgeschrieben = money::RoundN(zeile.get<double>(zusatz++), 2);
  // Chosen last, because the choice is given the document as filled so far besides the customer's
  // language.
  d.Belegsprache = belegspracheAus(d, kundensprache);
  return d;
}

// Loads in stages: the header in one query, then the lines, then what depends on the kind of
// document. vollstaendig ends it after the header, zahlungen leaves out the payments alone.
Document BelegSpeicher::laden(int64_t id, bool vollstaendig, bool zahlungen) const {
  // One read of the document's row with what is taken from its customer
  // and payment method.
  auto row = q1("SELECT " + belegKopfSpalten(dialect()) + " FROM `documents` d" + kBelegKopfJoins + " WHERE d.`id` = ?",
                {id});
  // A missing document is raised as NoRows and is not wrapped, so callers can tell it from a
  // failed read.
  if (!row) throw db::NoRows();
  Document d = kopfAus(*row, 0);
  if (!vollstaendig) return d;

  db::Rows zeilen;
  try {
    // The product comes from the line's variant. A line without a variant is matched by its SKU;
    // several products may share one, and MIN then picks the lowest id, so the subquery gives a
    // single value. The last column tells whether sources are recorded beside the line.
    zeilen = q("SELECT di.`id`, di.`position`, di.`sku`, di.`name`, di.`short_description`, di.`description`, "
               "di.`unit_code`, u.`name`, di.`quantity`, di.`unit_price_net`, di.`unit_price_gross`, "
               "di.`discount_pct`, di.`discount_amount`, di.`tax_rate`, di.`tax_category`, di.`purchase_price_net`, "
               "di.`line_net`, di.`line_tax`, di.`line_gross`, di.`item_type`, di.`variant_id`, "
               "di.`source_document_id`, di.`subscription_plan`, u.`name_en`, "
               "COALESCE(v.`product_id`, (SELECT MIN(p.`id`) FROM `products` p WHERE di.`variant_id` IS NULL AND "
               "di.`sku` IS NOT NULL AND di.`sku` <> '' AND p.`sku` = di.`sku`)), "
               "CASE WHEN EXISTS (SELECT 1 FROM `document_items_sources` s WHERE s.`document_item_id` = di.`id`) "
               "THEN 1 ELSE 0 END "
               "FROM `document_items` di LEFT JOIN `units` u ON u.`code` = di.`unit_code` "
               "LEFT JOIN `product_variants` v ON v.`id` = di.`variant_id` WHERE di.`document_id` = ? "
               "ORDER BY di.`position`, di.`id`",
               {id});
  } catch (const std::exception&) {
    rethrowWrapped("Positionen laden fehlgeschlagen");
  }
  // Whether a line names a source document, in the line or beside it: an
  // invoice without one (and without a parent) bills no delivery note.
  bool mitQuelle = false;
  // The fields are read in the order of the SELECT above, so both must be changed together.
  for (const auto& r : zeilen) {
    DocumentItem it;
    size_t i = 0;
    it.ID = r.get<int64_t>(i++);
    it.Position = r.get<int64_t>(i++);
    it.SKU = belegOptText(r, i++);
    it.Name = r.get<std::string>(i++);
    it.ShortDescription = belegOptText(r, i++);
    it.Description = belegOptText(r, i++);
    it.UnitCode = belegOptText(r, i++);
    it.UnitLabel = belegOptText(r, i++);
    it.Quantity = r.get<double>(i++);
    it.UnitPriceNet = r.get<double>(i++);
    it.UnitPriceGross = r.get<double>(i++);
    it.DiscountPct = r.get<double>(i++);
    it.DiscountAmount = r.get<double>(i++);
    it.TaxRate = r.get<double>(i++);
    it.TaxCategory = r.get<std::string>(i++);
    it.PurchasePriceNet = r.get<double>(i++);
    it.LineNet = r.get<double>(i++);
    it.LineTax = r.get<double>(i++);
    it.LineGross = r.get<double>(i++);
    it.ItemType = belegOptText(r, i++);
    it.VariantID = belegOptInt(r, i++);
    it.SourceDocumentID = belegOptInt(r, i++);
    it.SubscriptionPlan = belegOptText(r, i++);
    it.UnitLabelEN = belegOptText(r, i++);
    it.ProductID = belegOptInt(r, i++);
    if (r.get<int64_t>(i++) == 1 || (it.SourceDocumentID && *it.SourceDocumentID > 0)) mitQuelle = true;
    d.Items.push_back(std::move(it));
  }
  zeilenbetraegeSetzen(d.Items);

  if (d.DocumentType == "delivery_note") {
    // The withdrawals come for the whole delivery note at once, keyed by line id. Ids are unique,
    // so each list can be moved out of the map.
    auto m = ganz().EntnahmenZumBeleg(id);
    for (auto& it : d.Items) {
      if (auto f = m.find(it.ID); f != m.end()) it.Lagerentnahme = std::move(f->second);
    }
    for (auto& it : d.Items) {
      // A line without a variant is not asked about and keeps the default of LagerGefuehrt. A
      // variant whose product is gone counts as not tracked.
      if (!it.VariantID || *it.VariantID <= 0) continue;
      auto r = q1("SELECT p.`track_stock` FROM `product_variants` v JOIN `products` p ON p.`id` = "
                           "v.`product_id` WHERE v.`id` = ?",
                           {*it.VariantID});
      it.LagerGefuehrt = r && r->get<int64_t>(0) == 1;
    }
  }
  // HatZahlungen was read with the header, so a document without payments costs no further query.
  if (zahlungen && d.HatZahlungen) d.Payments = documentPayments(id);
  if (d.DocumentType == "invoice") {
    if (mitQuelle || (d.ParentDocumentID && *d.ParentDocumentID > 0))
      d.Lieferscheine = LieferscheineZurRechnung(ganz(), id);
    teilrechnungenLaden(ganz(), d);
  }
  return d;
}

std::vector<Document> BelegSpeicher::GetManyOrderedByNumber(const std::vector<int64_t>& ids,
                                                                 int64_t betriebID) const {
  std::vector<Document> out;
  // Without ids there is nothing to ask; an empty IN list would be an SQL error on MariaDB.
  if (ids.empty()) return out;
  db::Params p;
  // inListe puts the ids into p and returns their placeholders. The business has to follow
  // afterwards, since its placeholder stands last in the statement.
  const std::string ph = db::inListe(ids, p);
  p.push_back(betriebID);
  db::Rows rows;
  try {
    // The condition on the business drops ids of other businesses without an error, and an id
    // given twice yields one document. Numbers sort as text, so RE-10 comes before RE-9.
    rows = DB.query("SELECT `id` FROM `documents` WHERE `id` IN (" + ph +
                        ") AND `betrieb_id` = ? ORDER BY `document_number` ASC, `id` ASC",
                    p);
  } catch (const std::exception&) {
    rethrowWrapped("Belege für Sammeldruck konnten nicht geladen werden");
  }
  for (const auto& r : rows) {
    const int64_t id = r.get<int64_t>(0);
    try {
      // One document that fails to load ends the whole run with its id in the message, so a
      // collective print is not missing a document unnoticed.
      out.push_back(Get(id));
    } catch (const std::exception&) {
      rethrowWrapped("Beleg " + std::to_string(id) + " konnte nicht geladen werden");
    }
  }
  return out;
}

// --- document lock and events -----------------------------------------------------------

namespace {

// One entry per document that is locked or waited for. mu is the document's lock; zahl counts
// holders and waiters and is guarded by the mutex of the table, not by mu.
struct belegSperreEintrag {
  std::mutex mu;
  int64_t zahl = 0;
};
std::mutex& belegSperrTabelleMu() {
  static std::mutex m;
  return m;
}
std::unordered_map<int64_t, std::shared_ptr<belegSperreEintrag>>& belegSperrTabelle() {
  static std::unordered_map<int64_t, std::shared_ptr<belegSperreEintrag>> t;
  return t;
}
// Shared for reading, as reports come from many places at once while receivers are added rarely;
// just the registration needs it exclusively.
std::shared_mutex& belegEmpfaengerMu() {
  static std::shared_mutex m;
  return m;
}
std::vector<BelegEreignisEmpfaenger>& belegEmpfaenger() {
  static std::vector<BelegEreignisEmpfaenger> v;
  return v;
}

}  // namespace

// Locks one document within this process and returns the function that releases it. That function
// must be called exactly once and on the same thread, as std::mutex demands. A thread that already
// holds the document must not ask for it again, because the mutex is not recursive.
std::function<void()> belegSperren(int64_t id) {
  std::shared_ptr<belegSperreEintrag> e;
  {
    std::lock_guard<std::mutex> g(belegSperrTabelleMu());
    auto& slot = belegSperrTabelle()[id];
    if (!slot) slot = std::make_shared<belegSperreEintrag>();
    e = slot;
    // Counted before waiting, so the entry cannot be erased while someone waits for it. With one
    // holder and one waiter zahl is 2; the first release leaves 1 and the entry stays, the second
    // erases it.
    ++e->zahl;
  }
  // The mutex of the table has been released by now. Waiting here while holding it would stop the
  // locking of all other documents, and the holder could not finish its own release.
  e->mu.lock();
  return [e, id] {
    e->mu.unlock();
    // The document is freed first, then the table is updated. Erasing at zero keeps the table from
    // growing with every document ever locked; the captured pointer keeps the entry alive until
    // this function object is gone.
    std::lock_guard<std::mutex> g(belegSperrTabelleMu());
    if (--e->zahl == 0) belegSperrTabelle().erase(id);
  };
}

// Counts document headers built since the start, full loads included, so comparing two readings
// shows how many loads an operation needed.
uint64_t belegLadungen() { return belegLadeZaehler().load(std::memory_order_relaxed); }

// Documents held or waited for at this moment. It is back at 0 once every lock has been released,
// so a forgotten release shows up here.
size_t belegSperrenAnzahl() {
  std::lock_guard<std::mutex> g(belegSperrTabelleMu());
  return belegSperrTabelle().size();
}

void RegistriereBelegEreignis(BelegEreignisEmpfaenger f) {
  // An empty function is ignored here, since calling it later would throw on each event. There is
  // no removal, and registering the same receiver twice means it is called twice.
  if (!f) return;
  std::unique_lock<std::shared_mutex> g(belegEmpfaengerMu());
  belegEmpfaenger().push_back(std::move(f));
}

void BelegSpeicher::meldeBelegEreignis(int64_t id, const std::string& event) const {
  // Nothing is reported from within a transaction: receivers get the plain connection and would
  // not see changes that are not committed, or would act on ones later rolled back. A caller that
  // works in a transaction has to report after the commit.
  if (!DB || Tx || id <= 0) return;
  std::vector<BelegEreignisEmpfaenger> kopie;
  {
    std::shared_lock<std::shared_mutex> g(belegEmpfaengerMu());
    // The receivers are called from a copy, after the lock is released. One of them may therefore
    // take long or register another without blocking; a receiver added meanwhile hears of the next
    // event.
    kopie = belegEmpfaenger();
  }
  for (const auto& f : kopie) {
    // Each receiver is guarded separately: a failure is logged, the others still run, and the
    // operation that reported the event does not fail afterwards.
    try {
      f(DB, id, event);
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Beleg-Ereignis " + quote(event) + " zu Beleg " + std::to_string(id) + ": " + e.what());
    } catch (...) {
      log::line(log::kFehler, "Beleg-Ereignis " + quote(event) + " zu Beleg " + std::to_string(id) + ": unbekannter Fehler");
    }
  }
}

// --- the factory ----------------------------------------------------------------------

std::function<void(const db::DB&, const std::vector<int64_t>&)> AboZeitraeumeFreigeben;

DocumentRepository NeuesDocumentRepository(db::DB db, const std::string& uploadsDir) {
  // Reversals of its postings release statement lines as the program does.
  StornoFolgenEinrichten();
  // The repository, its numbering and its bookings are all built on the same database. The
  // numbering also supplies the dialect, so it belongs to every repository made here.
  DocumentRepository r;
  r.DB = db;
  r.Numbering = std::make_shared<kh::betriebe::Numbering>(db);
  r.Bookings = std::make_shared<finance::BookingRepository>(db);
  r.UploadsDir = uploadsDir;
  // The hook is copied when the repository is made: one set later does not reach repositories that
  // already exist. Without a hook ReleaseBilledPeriods is not set here.
  if (AboZeitraeumeFreigeben)
    r.ReleaseBilledPeriods = [db, f = AboZeitraeumeFreigeben](const std::vector<int64_t>& ids) { f(db, ids); };
  return r;
}

}  // namespace kh::betriebe
