/*
 * Stores SEPA mandates and decides which one a document, a form or an export uses. Save is the
 * checked way in: it normalises IBAN, BIC, reference and date, then inserts for id 0 or updates,
 * and for a mandate already used it keeps the former reference and IBAN as amendment data.
 * SaveFromCustomerForm finds the mandate to replace and hands over to Save, while
 * SaveCustomerPageMandate writes in its own transaction. Reads that return a whole mandate share
 * one column list and scanMandate, which must stay in step. A business id of 0 means that the
 * mandate holds for every business.
 */
#include "betriebe/sepa/sepa_mandates.h"

#include <sys/random.h>

#include <algorithm>
#include <cctype>

#include "betriebe/stamm/basiszins.h"
#include "betriebe/stamm/kennungen.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"

namespace kh::betriebe {

namespace {

// Takes one random byte per digit and uses its low four bits as an index, so ziffern must hold 16
// characters: 0x3A gives index 10, an "A" in the upper-case set. More than 16 digits, or fewer
// random bytes than asked for, throws instead of giving a weaker reference.
std::string mandatZufallHex(size_t n, const char* ziffern) {
  std::string out;
  unsigned char b[16];
  if (n > sizeof b || getrandom(b, n, 0) != ssize_t(n)) throw Error("Zufallsquelle nicht verfügbar");
  for (size_t i = 0; i < n; ++i) out += ziffern[b[i] & 0x0F];
  return out;
}

std::string mandatHeuteKompakt() {
  std::string d = heuteText();
  d.erase(std::remove(d.begin(), d.end(), '-'), d.end());
  return d;
}

// Removes blanks inside the text too: "de12 3456" becomes "DE123456". Stored IBANs and BICs thus
// have one form and can be compared.
std::string mandatOhneLeer(const std::string& s) {
  std::string out;
  for (char c : s)
    if (!std::isspace(static_cast<unsigned char>(c))) out += char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// scanMandate reads these columns by position, so a new one belongs at the end or moves its
// indexes. The LEFT JOIN keeps mandates whose business id is 0 and matches no business. Callers
// append their WHERE directly, hence the blank at the end.
const std::string& mandatSpalten() {
  static const std::string s =
      "SELECT m.`id`, m.`customer_id`, m.`betrieb_id`, b.`name`, m.`mandate_reference`, m.`iban`, m.`bic`, "
      "m.`account_holder`, m.`sign_date`, m.`status`, m.`sequence_type`, m.`last_used` "
      "FROM `customer_sepa_mandates` m LEFT JOIN `betriebe` b ON b.`id` = m.`betrieb_id` ";
  return s;
}

}  // namespace

// Length is counted in bytes, which equals characters here because only ASCII passes; an umlaut is
// refused. A single slash inside is fine, so "A/B" passes, but "/AB", "AB/" and "A//B" do not.
bool SepaMandatsreferenzGueltig(const std::string& ref) {
  if (ref.empty() || ref.size() > 35) return false;
  static const std::string erlaubt = " +?/-:().,'";
  for (char c : ref) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              erlaubt.find(c) != std::string::npos;
    if (!ok) return false;
  }
  return ref.front() != '/' && ref.back() != '/' && ref.find("//") == std::string::npos;
}

// Gives for example "M-20240305-1A2B3C": 17 characters, well within the 35 that a reference may
// have.
std::string generateMandateReference() {
  return "M-" + mandatHeuteKompakt() + "-" + mandatZufallHex(6, "0123456789ABCDEF");
}

// Gives for example "KD-42-20240305-1a2b": 17 characters plus the digits of the customer id. The
// random part keeps two mandates of one customer on the same day apart.
std::string customerMandateReference(int64_t customerID) {
  return "KD-" + std::to_string(customerID) + "-" + mandatHeuteKompakt() + "-" + mandatZufallHex(4, "0123456789abcdef");
}

// Expects a row selected with mandatSpalten. Business name, BIC and last use may be NULL and are
// tested first; the other columns are read directly and so have to hold a value.
SepaMandate scanMandate(const db::Row& r) {
  SepaMandate m;
  m.ID = r.get<int64_t>(0);
  m.CustomerID = r.get<int64_t>(1);
  m.BetriebID = r.get<int64_t>(2);
  if (!r.at(3).isNull()) m.BetriebName = r.get<std::string>(3);
  m.MandateReference = r.get<std::string>(4);
  m.IBAN = r.get<std::string>(5);
  if (!r.at(6).isNull()) m.BIC = r.get<std::string>(6);
  m.AccountHolder = r.get<std::string>(7);
  m.SignDate = r.get<std::string>(8).substr(0, 10);
  m.Status = r.get<std::string>(9);
  m.SequenceType = r.get<std::string>(10);
  if (!r.at(11).isNull()) {
    // An empty text counts as not used, so LastUsed is set only when there is a date.
    std::string l = r.get<std::string>(11).substr(0, 10);
    if (!l.empty()) m.LastUsed = l;
  }
  return m;
}

namespace {
// Shared by both resolvers, so they see the same candidates: active mandates of the customer for
// this business or for every business.
const char* kMandateFuerBeleg =
    "SELECT `id` FROM `customer_sepa_mandates` WHERE `customer_id` = ? AND `status` = 'active' "
    "AND (`betrieb_id` = 0 OR `betrieb_id` = ?) ORDER BY `sign_date` DESC, `id` DESC";

// Picks only when the choice is clear. From the ids 7 and 4, a preferred 4 gives 4, but a
// preferred 9 gives none, because two remain and neither is favoured. If 7 is the only one, it is
// taken even when 9 was preferred.
std::optional<int64_t> mandatWaehlen(const db::Rows& rows, int64_t preferredID) {
  std::vector<int64_t> ids;
  for (const auto& r : rows) ids.push_back(r.get<int64_t>(0));
  if (ids.empty()) return std::nullopt;
  if (preferredID > 0 && std::find(ids.begin(), ids.end(), preferredID) != ids.end()) return preferredID;
  if (ids.size() == 1) return ids.front();
  return std::nullopt;
}
}  // namespace

// A failed read is logged and counts as no mandate, so the caller can go on without one.
// ResolveMandateIDTx lets the same error through, which suits work inside a transaction that must
// not continue on a failed query.
std::optional<int64_t> SepaMandateRepository::ResolveMandateID(int64_t customerID, int64_t betriebID,
                                                               int64_t preferredID) const {
  if (customerID <= 0) return std::nullopt;
  db::Rows rows;
  try {
    rows = DB.query(kMandateFuerBeleg, {customerID, betriebID});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "SEPA-Mandate des Kunden " + std::to_string(customerID) + " nicht lesbar: " + e.what());
    return std::nullopt;
  }
  return mandatWaehlen(rows, preferredID);
}

std::optional<int64_t> ResolveMandateIDTx(db::Session& tx, int64_t customerID, int64_t betriebID,
                                          int64_t preferredID) {
  if (customerID <= 0) return std::nullopt;
  return mandatWaehlen(tx.query(kMandateFuerBeleg, {customerID, betriebID}), preferredID);
}

// Lists mandates of every status, newest id first. Those for every business appear whatever the
// allowed businesses are.
std::vector<SepaMandate> SepaMandateRepository::ListByCustomer(int64_t customerID,
                                                               const BetriebFreigabe& allowed) const {
  db::Rows rows;
  try {
    rows = DB.query(mandatSpalten() + "WHERE m.`customer_id` = ? AND (m.`betrieb_id` = 0 OR " +
                        allowed.sql("m.`betrieb_id`") + ") ORDER BY m.`id` DESC",
                    {customerID});
  } catch (const std::exception& e) {
    throw Error(std::string("SEPA-Mandate konnten nicht geladen werden: ") + e.what(), std::current_exception());
  }
  std::vector<SepaMandate> out;
  for (const auto& r : rows) out.push_back(scanMandate(r));
  return out;
}

SepaMandate SepaMandateRepository::Get(int64_t id) const {
  return scanMandate(DB.queryRow(mandatSpalten() + "WHERE m.`id` = ?", {id}));
}

// Goes by the highest id and ignores the business, whereas NeuestesAktivesMandat goes by signature
// date within one business.
std::optional<SepaMandate> SepaMandateRepository::NewestActive(int64_t customerID) const {
  auto row = DB.queryOpt(mandatSpalten() + "WHERE m.`customer_id` = ? AND m.`status` = 'active' ORDER BY m.`id` DESC LIMIT 1",
                         {customerID});
  if (!row) return std::nullopt;
  return scanMandate(*row);
}

bool SepaMandateRepository::HasActiveFor(int64_t customerID, int64_t betriebID) const {
  return DB.queryRow("SELECT COUNT(*) FROM `customer_sepa_mandates` WHERE `customer_id` = ? AND `status` = 'active' "
                     "AND (`betrieb_id` = 0 OR `betrieb_id` = ?)",
                     {customerID, betriebID})
             .get<int64_t>(0) > 0;
}

// Checks everything before the first write, so a refused input leaves the table as it was. An id
// of 0 or less creates a mandate; otherwise the row is updated together with its amendment data.
void SepaMandateRepository::Save(int64_t id, SepaMandateInput in) const {
  if (in.CustomerID <= 0) throw Error("bitte einen Kunden auswählen");
  std::string iban = mandatOhneLeer(in.IBAN);
  if (iban.empty() || !IsValidIBAN(iban)) throw Error("bitte eine gültige IBAN angeben");
  if (in.AccountHolder.empty()) throw Error("bitte einen Kontoinhaber angeben");
  std::string ref = trim(in.MandateReference);
  if (ref.empty()) ref = generateMandateReference();
  // Checked after the fallback, so a generated reference passes through the same rule as a typed
  // one.
  if (!SepaMandatsreferenzGueltig(ref))
    throw Error("die Mandatsreferenz " + quote(ref) +
                " ist nicht SEPA-tauglich: höchstens 35 Zeichen aus A–Z, a–z, 0–9 und + ? / - : ( ) . , ' sowie "
                "Leerzeichen; kein „/“ am Anfang oder Ende, kein „//“");
  std::string bic = mandatOhneLeer(in.BIC);
  std::string datum = trim(in.SignDate);
  // Cuts off a time part, so "2024-03-05 00:00:00" is accepted as "2024-03-05".
  if (datum.size() > 10) datum.resize(10);
  if (datum.empty()) throw Error("bitte das Datum angeben, an dem das Mandat unterschrieben wurde");
  // Year-month-day texts sort like the dates they name, so a plain text comparison finds a date in
  // the future; today itself is allowed.
  if (datum.size() != 10 || !datumLesen(datum) || datum > heuteText())
    throw Error("das Unterschriftsdatum " + quote(datum) + " ist ungültig oder liegt in der Zukunft");
  std::string status = in.Status;
  // Any other status, an empty one included, becomes active; SaveFromCustomerForm relies on this
  // and sets none.
  if (status != "active" && status != "revoked" && status != "expired") status = "active";
  db::Value bicWert = bic.empty() ? db::Value() : db::Value(bic);

  if (id <= 0) {
    try {
      // A new mandate starts with the sequence type FRST; the update further down leaves the
      // sequence type alone.
      DB.exec("INSERT INTO `customer_sepa_mandates` (`customer_id`, `betrieb_id`, `mandate_reference`, `iban`, `bic`, "
              "`account_holder`, `sign_date`, `status`, `sequence_type`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'FRST')",
              {in.CustomerID, in.BetriebID, ref, iban, bicWert, in.AccountHolder, datum, status});
    } catch (const std::exception& e) {
      throw Error(std::string("SEPA-Mandat konnte nicht angelegt werden: ") + e.what(), std::current_exception());
    }
    return;
  }

  std::string altRef, altIBAN;
  std::optional<std::string> amendRef, amendIBAN;
  bool benutzt = false;
  try {
    // A mandate counts as used when it has a last use or when a direct debit with its reference
    // was exported or paid. The old values are read before the update overwrites them.
    auto r = DB.queryOpt(
        "SELECT m.`mandate_reference`, m.`iban`, m.`amend_orig_reference`, m.`amend_orig_iban`, "
        "CASE WHEN (m.`last_used` IS NOT NULL) OR EXISTS (SELECT 1 FROM `sepa_requests` q "
        "WHERE q.`mandate_reference` = m.`mandate_reference` AND q.`request_type` = 'direct_debit' "
        "AND q.`status` IN ('exported', 'paid')) THEN 1 ELSE 0 END "
        "FROM `customer_sepa_mandates` m WHERE m.`id` = ?",
        {id});
    if (r) {
      altRef = r->get<std::string>(0);
      altIBAN = r->get<std::string>(1);
      if (!r->at(2).isNull()) amendRef = r->get<std::string>(2);
      if (!r->at(3).isNull()) amendIBAN = r->get<std::string>(3);
      benutzt = r->get<int64_t>(4) == 1;
    }
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("bisheriges SEPA-Mandat nicht lesbar: ") + ex.what());
    altRef.clear();
    altIBAN.clear();
    amendRef.reset();
    amendIBAN.reset();
    benutzt = false;
  }
  // The amendment fields hold the values used before the first change, not the latest ones. If a
  // used mandate goes from reference A to B, A is kept; from B to C, A stays because the field is
  // already filled; back to A, the field is cleared, as nothing differs any more. The IBAN follows
  // the same steps, compared in upper case. An unused mandate keeps whatever the fields already
  // held.
  if (benutzt) {
    auto leer = [](const std::optional<std::string>& s) { return !s || s->empty(); };
    if (ref != altRef && leer(amendRef)) amendRef = altRef;
    if (toUpper(iban) != toUpper(altIBAN) && leer(amendIBAN)) amendIBAN = toUpper(altIBAN);
    if (amendRef && *amendRef == ref) amendRef.reset();
    if (amendIBAN && toUpper(*amendIBAN) == toUpper(iban)) amendIBAN.reset();
  }
  try {
    DB.exec("UPDATE `customer_sepa_mandates` SET `customer_id` = ?, `betrieb_id` = ?, `mandate_reference` = ?, "
            "`iban` = ?, `bic` = ?, `account_holder` = ?, `sign_date` = ?, `status` = ?, `amend_orig_reference` = ?, "
            "`amend_orig_iban` = ? WHERE `id` = ?",
            {in.CustomerID, in.BetriebID, ref, iban, bicWert, in.AccountHolder, datum, status, db::Value(amendRef),
             db::Value(amendIBAN), id});
  } catch (const std::exception& e) {
    throw Error(std::string("SEPA-Mandat konnte nicht aktualisiert werden: ") + e.what(), std::current_exception());
  }
}

// Returns without saving or an error when customer, IBAN, holder or date is missing, so a customer
// form with the mandate left blank can still be saved.
void SepaMandateRepository::SaveFromCustomerForm(int64_t customerID, int64_t betriebID, const std::string& iban,
                                                 const std::string& holder, const std::string& signDate,
                                                 const std::string& reference, const std::string& bic) const {
  std::string i = mandatOhneLeer(iban);
  std::string h = trim(holder), d = trim(signDate);
  if (customerID <= 0 || i.empty() || h.empty() || d.empty()) return;
  int64_t gefunden = 0;
  std::string gefundenRef;
  try {
    // Looks for exactly this business: a mandate for every business is not overwritten by one for
    // a single business.
    auto r = DB.queryOpt("SELECT `id`, `mandate_reference` FROM `customer_sepa_mandates` WHERE `customer_id` = ? "
                         "AND `betrieb_id` = ? AND `status` = 'active' ORDER BY `id` DESC LIMIT 1",
                         {customerID, betriebID});
    if (r) {
      gefunden = r->get<int64_t>(0);
      gefundenRef = r->get<std::string>(1);
    }
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, "aktives SEPA-Mandat des Kunden " + std::to_string(customerID) + " nicht lesbar: " + ex.what());
    gefunden = 0;
    gefundenRef.clear();
  }
  // The typed reference comes first, then that of the mandate found, so an edit with an empty
  // field keeps the reference; only then is a new one made.
  std::string ref = trim(reference);
  if (ref.empty()) ref = gefundenRef;
  if (ref.empty()) ref = customerMandateReference(customerID);
  SepaMandateInput in;
  in.CustomerID = customerID;
  in.BetriebID = betriebID;
  in.MandateReference = ref;
  in.IBAN = i;
  in.BIC = trim(bic);
  in.AccountHolder = h;
  in.SignDate = d;
  // The id found makes this an update; 0 makes it a new mandate.
  Save(gefunden, in);
}

// Search and write share one transaction. Of several active mandates it changes the one with the
// lowest id, while SaveFromCustomerForm takes the highest. IBAN, reference and date are written as
// passed, without the steps of Save.
void SepaMandateRepository::SaveCustomerPageMandate(int64_t customerID, int64_t betriebID, const std::string& reference,
                                                    const std::string& iban, const std::string& bic,
                                                    const std::string& holder, const std::string& signDate) const {
  DB.transaction([&](db::Tx& tx) {
    auto gefunden = tx.queryOpt("SELECT `id`, `mandate_reference` FROM `customer_sepa_mandates` WHERE `customer_id` = ? "
                                "AND `betrieb_id` = ? AND `status` = 'active' ORDER BY `id` ASC LIMIT 1",
                                {customerID, betriebID});
    std::string ref = reference;
    if (ref.empty() && gefunden) ref = gefunden->get<std::string>(1);
    if (ref.empty()) ref = customerMandateReference(customerID);
    db::Value bicWert = bic.empty() ? db::Value() : db::Value(bic);
    if (!gefunden)
      tx.exec("INSERT INTO `customer_sepa_mandates` (`customer_id`, `betrieb_id`, `mandate_reference`, `iban`, `bic`, "
              "`account_holder`, `sign_date`, `status`) VALUES (?, ?, ?, ?, ?, ?, ?, 'active')",
              {customerID, betriebID, ref, iban, bicWert, holder, signDate});
    else
      tx.exec("UPDATE `customer_sepa_mandates` SET `mandate_reference` = ?, `iban` = ?, `bic` = ?, `account_holder` = ?, "
              "`sign_date` = ? WHERE `id` = ?",
              {ref, iban, bicWert, holder, signDate, gefunden->get<int64_t>(0)});
  });
}

void SepaMandateRepository::Revoke(int64_t id) const {
  db::ExecResult res;
  try {
    res = DB.exec("UPDATE `customer_sepa_mandates` SET `status` = 'revoked' WHERE `id` = ?", {id});
  } catch (const std::exception& e) {
    throw Error(std::string("SEPA-Mandat konnte nicht widerrufen werden: ") + e.what(), std::current_exception());
  }
  if (res.rowsAffected == 0) throw NotFound("Mandat nicht gefunden");
}

// An id without a row is no error here, unlike in Revoke, which reports it as not found.
void SepaMandateRepository::Delete(int64_t id) const {
  try {
    DB.exec("DELETE FROM `customer_sepa_mandates` WHERE `id` = ?", {id});
  } catch (const std::exception& e) {
    throw Error(std::string("SEPA-Mandat konnte nicht gelöscht werden: ") + e.what(), std::current_exception());
  }
}

// The latest signature wins, and the higher id decides between equal dates. A mandate for every
// business competes on equal terms with one for this business.
std::optional<MandatAngaben> NeuestesAktivesMandat(const db::DB& db, int64_t customerID, int64_t betriebID) {
  auto row = db.queryOpt(
      "SELECT `mandate_reference`, `iban` FROM `customer_sepa_mandates` WHERE `customer_id` = ? AND "
      "(`betrieb_id` = ? OR `betrieb_id` = 0) AND `status` = 'active' ORDER BY `sign_date` DESC, `id` DESC LIMIT 1",
      {customerID, betriebID});
  if (!row) return std::nullopt;
  return MandatAngaben{row->get<std::string>(0), row->get<std::string>(1)};
}

// Only accounts with a creditor id take part, ranked by main account, then matching IBAN, then any
// other. If the main account 3 has no creditor id and account 5 carries the IBAN, the one of 5 is
// returned. A missing main account or IBAN is passed as NULL, which matches nothing, so its rank
// simply drops out. Blanks and tabs are removed from the column only, so the IBAN has to come
// without them.
std::optional<std::string> GlaeubigerIDFuerBetrieb(const db::DB& db, std::optional<int64_t> hauptkonto,
                                                   const std::string& iban) {
  auto row = db.queryOpt(
      "SELECT TRIM(`sepa_creditor_id`) FROM `bank_accounts` WHERE TRIM(COALESCE(`sepa_creditor_id`, '')) <> '' "
      "ORDER BY CASE WHEN `id` = ? THEN 0 WHEN REPLACE(REPLACE(`iban`, ' ', ''), '\t', '') = ? THEN 1 ELSE 2 END, "
      "`is_default` DESC, `id` LIMIT 1",
      {hauptkonto ? db::Value(*hauptkonto) : db::Value(), iban.empty() ? db::Value() : db::Value(iban)});
  if (!row) return std::nullopt;
  return row->get<std::string>(0);
}

}  // namespace kh::betriebe
