/*
 * Stores, lists and deletes contacts and hands out their numbers. Inserts and updates share one
 * column list and one parameter builder, whose orders have to match. A contact without a given
 * number takes the path from FreieKontaktnummer, which draws from a counter in the settings, to
 * createWithNumber, and starts over when the number was taken meanwhile. The Tx variants send the
 * same statements through the caller's transaction and leave the commit to it. Where a step is
 * wrapped, a database error goes on with a German message saying which step failed.
 */
#include "contacts/repository.h"

#include <algorithm>

#include "common/strings.h"
#include "contacts/db_werte.h"
#include "contacts/text.h"
#include "db/inliste.h"
#include "settings/settings.h"

namespace kh::contacts {
namespace {

constexpr int64_t kPerPage = 25;
// Bounds the drawing loop of FreieKontaktnummer as well as the insert loop of CreateForImport, so
// that a long run of taken numbers ends in an error and not in an endless loop.
constexpr int kMaxNumberAttempts = 1000;

// The columns written for a contact, after `contact_number`, in the order of
// writeParams.
const char* const kWriteColumns[] = {
    "salutation",
    "title",
    "first_name",
    "last_name",
    "company",
    "position",
    "email",
    "phone",
    "mobile",
    "street",
    "house_number",
    "zip_code",
    "city",
    "country",
    "tax_id",
    "vat_id",
    "trade_name",
    "party_identifier",
    "register_number",
    "electronic_address",
    "electronic_address_scheme",
    "region",
    "contact_preference",
    "contact_type",
    "bank_name",
    "account_holder",
    "iban",
    "bic",
    "notes",
    "reverse_charge_13b",
};

// Returns one value for each entry of kWriteColumns, in that order; two swapped text values would
// be stored in the wrong columns without an error. Optional texts become NULL when empty, while
// first name, last name and country are stored as given. The country is a parameter because
// creating replaces an empty one by "DE" and updating does not.
db::Params writeParams(const Input& in, const std::string& country) {
  // Applies to updates too: clearing the preference sets it back to "email".
  std::string pref = in.ContactPreference.empty() ? std::string("email") : in.ContactPreference;
  return {nullIfEmpty(in.Salutation),
          nullIfEmpty(in.Title),
          in.FirstName,
          in.LastName,
          nullIfEmpty(in.Company),
          nullIfEmpty(in.Position),
          nullIfEmpty(in.Email),
          nullIfEmpty(in.Phone),
          nullIfEmpty(in.Mobile),
          nullIfEmpty(in.Street),
          nullIfEmpty(in.HouseNumber),
          nullIfEmpty(in.ZipCode),
          nullIfEmpty(in.City),
          country,
          nullIfEmpty(in.TaxID),
          nullIfEmpty(in.VatID),
          nullIfEmpty(in.TradeName),
          nullIfEmpty(in.PartyIdentifier),
          nullIfEmpty(in.RegisterNumber),
          nullIfEmpty(in.ElectronicAddress),
          nullIfEmpty(in.ElectronicAddressScheme),
          nullIfEmpty(in.Region),
          pref,
          nullIfEmpty(in.ContactType),
          nullIfEmpty(in.BankName),
          nullIfEmpty(in.AccountHolder),
          nullIfEmpty(in.IBAN),
          nullIfEmpty(in.BIC),
          nullIfEmpty(in.Notes),
          int64_t(in.ReverseCharge13b ? 1 : 0)};
}

// Built on the first call and then shared; the initialization of a local static is thread-safe.
// The contact number comes first, which gives 1 + 30 placeholders, so callers have to put it in
// front of the values of writeParams.
const std::string& insertSQL() {
  static const std::string sql = [] {
    std::string cols = "`contact_number`";
    for (const char* c : kWriteColumns) cols += std::string(", `") + c + "`";
    return "INSERT INTO `contacts` (" + cols + ") VALUES (" + db::platzhalter(1 + std::size(kWriteColumns)) + ")";
  }();
  return sql;
}

// Sets the columns of kWriteColumns only, which is why number, active flag and creditor data
// survive an update. The id is the last placeholder and has to be appended after the values of
// writeParams.
const std::string& updateSQL() {
  static const std::string sql = [] {
    std::string set;
    for (const char* c : kWriteColumns) {
      if (!set.empty()) set += ", ";
      set += std::string("`") + c + "` = ?";
    }
    return "UPDATE `contacts` SET " + set + " WHERE `id` = ?";
  }();
  return sql;
}

int64_t countOf(const db::DB& db, const std::string& sql, const db::Params& params) {
  return db.queryRow(sql, params).get<int64_t>(0);
}

}  // namespace

// Counts first, because the page can only be limited once the total is known, and then loads the
// rows with the same condition and parameters.
ListResult Repository::List(const std::string& search, const std::string& contactType, int64_t page) const {
  ListResult res;
  if (page < 1) page = 1;
  std::string where = "`is_active` = 1";
  db::Params params;
  if (!search.empty()) {
    // The search text is used as typed: "%" and "_" in it act as wildcards.
    std::string pattern = "%" + search + "%";
    where +=
        " AND (`first_name` LIKE ? OR `last_name` LIKE ? OR `company` LIKE ? OR `email` LIKE ? OR "
        "`contact_number` LIKE ?)";
    // One copy for each of the five LIKE placeholders. Parameters are bound by position, so they
    // have to be added in the order in which the condition grows.
    for (int i = 0; i < 5; ++i) params.emplace_back(pattern);
  }
  if (!contactType.empty()) {
    where += " AND `contact_type` = ?";
    params.emplace_back(contactType);
  }
  try {
    res.Total = countOf(DB, "SELECT COUNT(*) FROM `contacts` WHERE " + where, params);
  } catch (const std::exception&) {
    rethrowWrapped("Kontakte zählen fehlgeschlagen");
  }
  // Rounds up: 32 contacts give (32 + 24) / 25 = 2 pages. No contacts give 0, raised to 1 so that
  // the limit below leaves a valid page.
  res.TotalPages = std::max<int64_t>(1, (res.Total + kPerPage - 1) / kPerPage);
  // Also keeps the offset within the result: page 9 of 2 becomes page 2, with offset 25.
  if (page > res.TotalPages) page = res.TotalPages;
  res.Page = page;
  res.PerPage = kPerPage;

  db::Rows rows;
  try {
    db::Params p = params;
    p.emplace_back(kPerPage);
    p.emplace_back((page - 1) * kPerPage);
    // Contacts without a last name are sorted by company among the last names of the others. The
    // id at the end makes the order unique; without it, contacts with equal names could change
    // places between two pages.
    rows = DB.query(std::string("SELECT ") + kContactColumns + " FROM `contacts` WHERE " + where +
                        " ORDER BY CASE WHEN TRIM(`last_name`) = '' THEN COALESCE(`company`, '') ELSE `last_name` "
                        "END, `first_name`, `id` LIMIT ? OFFSET ?",
                    p);
  } catch (const std::exception&) {
    rethrowWrapped("Kontakte laden fehlgeschlagen");
  }
  res.Contacts.reserve(rows.size());
  for (const auto& r : rows) res.Contacts.push_back(scanContact(r));
  return res;
}

std::vector<std::string> Repository::DistinctTypes() const {
  std::vector<std::string> out;
  for (const auto& r : DB.query(
           "SELECT DISTINCT `contact_type` FROM `contacts` WHERE `contact_type` IS NOT NULL AND `contact_type` <> '' "
           "ORDER BY `contact_type`"))
    out.push_back(r.get<std::string>(0));
  return out;
}

// Does not look at the active flag, so soft-deleted contacts are found as well; an unknown id
// gives an empty optional.
std::optional<Contact> Repository::Get(int64_t id) const {
  auto row = DB.queryOpt(std::string("SELECT ") + kContactColumns + " FROM `contacts` WHERE `id` = ?", {id});
  if (!row) return std::nullopt;
  return scanContact(*row);
}

int64_t Repository::createWithNumber(const std::string& number, const Input& in) const {
  db::Params p = writeParams(in, in.Country.empty() ? std::string("DE") : in.Country);
  // insertSQL names the contact number before the other columns.
  p.insert(p.begin(), db::Value(number));
  try {
    return DB.exec(insertSQL(), p).lastInsertId;
  } catch (const std::exception&) {
    rethrowWrapped("Kontakt konnte nicht angelegt werden");
  }
}

// A given number is tried once, and if it is taken the insert error goes to the caller. Only drawn
// numbers are replaced by the next one.
int64_t Repository::CreateForImport(const std::string& number, const Input& in) const {
  // A number of nothing but blanks counts as not given.
  std::string given = text::trim(number);
  if (!given.empty()) return createWithNumber(given, in);

  const std::string taken = "SELECT COUNT(*) FROM `contacts` WHERE `contact_number` = ?";
  for (int attempt = 0; attempt < kMaxNumberAttempts; ++attempt) {
    // Stands outside the try block, so a failure to draw a number ends the creation and is not
    // taken for a collision.
    const std::string candidate = FreieKontaktnummer();
    try {
      return createWithNumber(candidate, in);
    } catch (const std::exception&) {
      // A direct import may take the number between the check and the
      // insert; the unique key stops it, and the next number is drawn.
      bool collision = false;
      // The insert can fail for other reasons, such as a refused value, and repeating it would
      // only use up numbers. The number being present now is what marks a collision.
      try {
        collision = countOf(DB, taken, {candidate}) > 0;
      } catch (const std::exception&) {
        // not known to be a collision: the insert's own error is rethrown
      }
      // The inner handler is finished here, so this rethrows the error of the insert and not that
      // of the check.
      if (!collision) throw;
    }
  }
  throw Error("Konnte keine freie Kontaktnummer ermitteln.");
}

// Draws numbers until one is free: numbers given by an import or by the
// invoice intake are skipped.
std::string Repository::FreieKontaktnummer() const {
  // Read anew on each call, so a changed prefix or width applies from the next number on.
  const std::string prefix = settings::Get(DB, "contact_number_prefix", "KT-");
  const int digits = int(settings::GetInt(DB, "contact_number_digits", 5));
  const std::string taken = "SELECT COUNT(*) FROM `contacts` WHERE `contact_number` = ?";
  for (int attempt = 0; attempt < kMaxNumberAttempts; ++attempt) {
    std::string candidate;
    try {
      // Each draw moves the counter on, so the loop meets a new candidate every time: with
      // KT-00002 taken, the draw after KT-00001 is dropped and KT-00003 is returned.
      candidate = settings::GenerateNumber(DB, prefix, "contact_number_next", digits);
    } catch (const std::exception&) {
      rethrowWrapped("Kontaktnummer konnte nicht vergeben werden");
    }
    // Only a look and no reservation; another connection can still take the number before the
    // caller inserts it.
    if (countOf(DB, taken, {candidate}) == 0) return candidate;
  }
  throw Error("Konnte keine freie Kontaktnummer ermitteln.");
}

// Expects a number, normally one drawn before with FreieKontaktnummer, and does not repeat a
// failed insert: the caller's transaction decides what happens then.
int64_t Repository::CreateForImportTx(db::Tx& tx, const std::string& number, const Input& in) const {
  const std::string given = text::trim(number);
  if (given.empty()) throw Error("Kontakt konnte nicht angelegt werden: keine Kontaktnummer");
  db::Params p = writeParams(in, in.Country.empty() ? std::string("DE") : in.Country);
  p.insert(p.begin(), db::Value(given));
  try {
    return tx.exec(insertSQL(), p).lastInsertId;
  } catch (const std::exception&) {
    rethrowWrapped("Kontakt konnte nicht angelegt werden");
  }
}

void Repository::UpdateTx(db::Tx& tx, int64_t id, const Input& in) const {
  // The country goes in unchanged, so an update can empty it.
  db::Params p = writeParams(in, in.Country);
  p.emplace_back(id);
  try {
    tx.exec(updateSQL(), p);
  } catch (const std::exception&) {
    rethrowWrapped("Kontakt konnte nicht aktualisiert werden");
  }
}

// The same statement as UpdateTx, but on the repository's own handle and outside a transaction of
// the caller.
void Repository::Update(int64_t id, const Input& in) const {
  db::Params p = writeParams(in, in.Country);
  p.emplace_back(id);
  try {
    DB.exec(updateSQL(), p);
  } catch (const std::exception&) {
    rethrowWrapped("Kontakt konnte nicht aktualisiert werden");
  }
}

// The row and everything that refers to it stay; the contact only drops out of List until
// Reactivate sets the flag again.
void Repository::SoftDelete(int64_t id) const { DB.exec("UPDATE `contacts` SET `is_active` = 0 WHERE `id` = ?", {id}); }

void Repository::Reactivate(int64_t id) const { DB.exec("UPDATE `contacts` SET `is_active` = 1 WHERE `id` = ?", {id}); }

// Each entry pairs a counter in the result with its query. Delete relies on these counts, so a new
// table that should block deletion needs an entry here. `vendor_mappings` is left out, since
// Delete detaches those rows itself.
Verwendung Repository::Verwendungen(int64_t id) const {
  Verwendung v;
  struct {
    int64_t* target;
    const char* sql;
  } counts[] = {
      {&v.Eingangsrechnungen, "SELECT COUNT(*) FROM `incoming_invoices` WHERE `contact_id` = ?"},
      {&v.Anlagegueter, "SELECT COUNT(*) FROM `assets` WHERE `supplier_contact_id` = ?"},
      {&v.Lieferantenartikel, "SELECT COUNT(*) FROM `product_suppliers` WHERE `supplier_contact_id` = ?"},
      {&v.Wareneingaenge, "SELECT COUNT(*) FROM `goods_receipts` WHERE `supplier_contact_id` = ?"},
      {&v.Sendungen, "SELECT COUNT(*) FROM `shipping_shipments` WHERE `contact_id` = ?"},
  };
  for (const auto& c : counts) {
    try {
      *c.target = countOf(DB, c.sql, {id});
    } catch (const std::exception&) {
      rethrowWrapped("Verwendung des Kontakts konnte nicht ermittelt werden");
    }
  }
  return v;
}

// An unknown id has no usage, passes the check and is reported as NotFound from within the
// transaction.
void Repository::Delete(int64_t id) const {
  Verwendung v = Verwendungen(id);
  if (v.Gesamt() > 0)
    throw Error("der Kontakt kann nicht gelöscht werden, es hängen noch " + v.Beschreibung() + " daran");

  // Mandates, further identifiers and the contact go together or not at all,
  // so that a failed delete leaves the contact whole.
  DB.transaction([&](db::Tx& tx) {
    try {
      tx.exec("DELETE FROM `contact_sepa_mandates` WHERE `contact_id` = ?", {id});
    } catch (const std::exception&) {
      rethrowWrapped("Lastschriftmandate konnten nicht gelöscht werden");
    }
    try {
      tx.exec("DELETE FROM `contact_vat_ids` WHERE `contact_id` = ?", {id});
    } catch (const std::exception&) {
      rethrowWrapped("weitere USt-IdNrn. konnten nicht gelöscht werden");
    }
    db::ExecResult r;
    try {
      r = tx.exec("DELETE FROM `contacts` WHERE `id` = ?", {id});
    } catch (const std::exception&) {
      rethrowWrapped("Kontakt konnte nicht gelöscht werden");
    }
    // Thrown inside the callback so that the deletions before it are undone as well.
    if (r.rowsAffected == 0) throw NotFound("Kontakt " + std::to_string(id) + " wurde nicht gefunden");
  });
  // Runs after the transaction. If it fails, the contact is already gone, which the message tells
  // the caller. The mappings themselves are kept and only lose their contact.
  try {
    DB.exec("UPDATE `vendor_mappings` SET `contact_id` = NULL WHERE `contact_id` = ?", {id});
  } catch (const std::exception&) {
    rethrowWrapped("Kontakt gelöscht, Buchungs-Vorschläge konnten nicht angepasst werden");
  }
}

}  // namespace kh::contacts
