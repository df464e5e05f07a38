/*
 * Stores which EÜR key a business uses for an account and works out what a change means for closed
 * fiscal years. A stored row wins over the account's report key, and deleting the row brings the
 * report key back into force. To learn which closed years a change touches, a caller reads
 * Zuordnungen first, makes the change, then passes the old map to GeschlosseneJahreBetroffen,
 * which reads the new state itself. GeltungDerAenderung collects the year names that
 * GeltungsHinweis turns into a sentence.
 */
#include "betriebe/stamm/euer.h"

#include <set>

#include "schema/datenarten.h"
#include "betriebe/stamm/euer_zeilen.h"
#include "common/error.h"
#include "common/strings.h"
#include "db/inliste.h"

namespace kh::betriebe {

namespace {

// A missing key and a key that has left the catalogue both give "", so List still returns such an
// account, just without a label.
std::string label(const std::optional<std::string>& key) {
  if (!key) return "";
  auto it = EuerZeilen().find(*key);
  if (it == EuerZeilen().end()) return "";
  return "Zeile " + std::to_string(it->second.Line) + " – " + it->second.Label;
}

bool isExpenseKey(const std::string& key) {
  static const std::set<std::string> keys = [] {
    std::set<std::string> s;
    for (const auto& e : ExpenseLineKeys()) s.insert(e.Key);
    return s;
  }();
  return keys.count(key) > 0;
}

struct Konto {
  int64_t id;
  std::string key;
};

// Rows must carry the account id in column 0 and a non-null report key in column 1; both callers
// filter NULL and empty keys in their SQL. Accounts whose report key is no expense line are
// dropped here, so the result can be shorter than the rows read.
std::vector<Konto> expenseKeys(const db::Rows& rows) {
  std::vector<Konto> out;
  for (const auto& r : rows) {
    Konto k{r.get<int64_t>(0), r.get<std::string>(1)};
    if (isExpenseKey(k.key)) out.push_back(k);
  }
  return out;
}

// Parameters go in the order business, key, account. SetOverride appends a conflict clause to this
// text; the two Apply methods use it bare and therefore have to make sure beforehand that the
// account has no row.
const char* const kInsert = "INSERT INTO `betrieb_euer_accounts` (`betrieb_id`, `euer_key`, `chart_account_id`) VALUES (?, ?, ?)";

}  // namespace

// The business id sits in the join condition, not in WHERE, so an account without a row of this
// business stays in the list with a NULL override instead of vanishing.
std::vector<EuerAccountMapping> EuerMappingRepository::List(int64_t betriebID) const {
  db::Rows rows;
  try {
    // the accounts kept for other businesses are not this one's to map
    // (one it maps already stays in the list)
    rows = DB.query(
        "SELECT c.`id`, c.`account_number`, c.`name`, c.`report_key`, m.`euer_key` FROM `chart_of_accounts` c "
        "LEFT JOIN `betrieb_euer_accounts` m ON m.`chart_account_id` = c.`id` AND m.`betrieb_id` = ? "
        "WHERE c.`account_type` = 'expense' AND c.`is_active` = 1 AND (m.`euer_key` IS NOT NULL OR COALESCE(" +
            schema::AuswahlBedingung("chart_of_accounts", "c", true, {betriebID}) +
            ", 0)) ORDER BY c.`account_number`",
        {betriebID});
  } catch (const std::exception&) {
    rethrowWrapped("EÜR-Zuordnung laden fehlgeschlagen");
  }
  std::vector<EuerAccountMapping> out;
  for (const auto& r : rows) {
    EuerAccountMapping m;
    m.ChartAccountID = r.get<int64_t>(0);
    m.AccountNumber = r.get<std::string>(1);
    m.AccountName = r.get<std::string>(2);
    m.DefaultKey = r.opt<std::string>(3);
    m.OverrideKey = r.opt<std::string>(4);
    m.DefaultLabel = label(m.DefaultKey);
    m.OverrideLabel = label(m.OverrideKey);
    out.push_back(std::move(m));
  }
  return out;
}

void EuerMappingRepository::SetOverride(int64_t betriebID, int64_t chartAccountID, const std::string& key) const {
  // Handled before the catalogue check, which would refuse the empty key. Deleting a row that does
  // not exist is no error.
  if (key.empty()) {
    try {
      DB.exec("DELETE FROM `betrieb_euer_accounts` WHERE `betrieb_id` = ? AND `chart_account_id` = ?",
              {betriebID, chartAccountID});
    } catch (const std::exception&) {
      rethrowWrapped("Zuordnung konnte nicht entfernt werden");
    }
    return;
  }
  // Any catalogue key passes, income lines included, unlike in the Apply methods, which keep to
  // expense lines. The comparison is exact, upper and lower case included.
  if (!EuerZeilen().count(key)) throw Error(quote(key) + " ist keine bekannte EÜR-Zeile");
  const db::Params p{betriebID, key, chartAccountID};
  // The upsert form of the dialect (SQLite first, then MariaDB).
  const std::string sqlite = std::string(kInsert) +
                             " ON CONFLICT(`betrieb_id`, `chart_account_id`) DO UPDATE SET `euer_key` = excluded.`euer_key`";
  // Both forms take the new key from the row that was to be inserted, so they need no fourth
  // placeholder and share the same parameters.
  const std::string maria = std::string(kInsert) + " ON DUPLICATE KEY UPDATE `euer_key` = VALUES(`euer_key`)";
  try {
    DB.exec(DB.isMariaDB() ? maria : sqlite, p);
  } catch (const std::exception&) {
    rethrowWrapped("Zuordnung konnte nicht gespeichert werden");
  }
}

// Drops every row of the business, including overrides set by hand and rows on accounts that are
// not expense accounts, and returns the number of rows written afterwards.
int64_t EuerMappingRepository::ApplyDefault(int64_t betriebID) const {
  db::Rows rows;
  try {
    rows = DB.query(
        "SELECT `id`, `report_key` FROM `chart_of_accounts` WHERE `account_type` = 'expense' AND `is_active` = 1 "
        "AND `report_key` IS NOT NULL AND `report_key` != ''");
  } catch (const std::exception&) {
    rethrowWrapped("Kontenrahmen konnte nicht gelesen werden");
  }
  const auto konten = expenseKeys(rows);
  // Leaves before the DELETE: with no chart imported, or no usable report key in it, the existing
  // mapping stays as it is.
  if (konten.empty()) return 0;
  db::Tx tx = DB.begin();
  try {
    // Has to run before the inserts, which have no conflict clause and would collide with the rows
    // still there. Sharing the transaction with them means a failed insert brings the old mapping
    // back.
    tx.exec("DELETE FROM `betrieb_euer_accounts` WHERE `betrieb_id` = ?", {betriebID});
  } catch (const std::exception&) {
    tx.rollback();
    rethrowWrapped("bestehende Zuordnung konnte nicht entfernt werden");
  }
  try {
    for (const auto& k : konten) tx.exec(kInsert, {betriebID, k.key, k.id});
  } catch (const std::exception&) {
    tx.rollback();
    rethrowWrapped("Zuordnung konnte nicht gespeichert werden");
  }
  tx.commit();
  return static_cast<int64_t>(konten.size());
}

// The join keeps only accounts for which no row of this business was found, so existing overrides
// are not touched. The inserts run without a common transaction: each added row stands by itself.
int64_t EuerMappingRepository::ApplyNewOnly(int64_t betriebID) const {
  db::Rows rows;
  try {
    rows = DB.query(
        "SELECT c.`id`, c.`report_key` FROM `chart_of_accounts` c "
        "LEFT JOIN `betrieb_euer_accounts` m ON m.`chart_account_id` = c.`id` AND m.`betrieb_id` = ? "
        "WHERE c.`account_type` = 'expense' AND c.`is_active` = 1 AND c.`report_key` IS NOT NULL "
        "AND c.`report_key` != '' AND m.`chart_account_id` IS NULL",
        {betriebID});
  } catch (const std::exception&) {
    rethrowWrapped("Kontenrahmen konnte nicht gelesen werden");
  }
  int64_t added = 0;
  for (const auto& k : expenseKeys(rows)) {
    try {
      DB.exec(kInsert, {betriebID, k.key, k.id});
      ++added;
    } catch (const std::exception&) {
      // written in the meantime: not counted
    }
  }
  return added;
}

std::vector<EuerMappingRepository::WeiteresKonto> EuerMappingRepository::WeitereAbbildbareKonten(
    int64_t betriebID) const {
  // Asked per account through its debit-and-date index, stopping at the
  // first hand booking, instead of collecting the debit accounts of all the
  // business's bookings: each booking is looked at once at most. A scalar
  // subquery with LIMIT, since MariaDB turns EXISTS into one scan of all
  // bookings.
  std::vector<WeiteresKonto> out;
  // An account qualifies by a stored row or by one matching debit booking, hence the business id
  // is bound twice. COALESCE lets a NULL flag count as 0, so a booking whose flags were not filled
  // in still qualifies.
  for (const auto& row : DB.query(
           "SELECT c.`id`, c.`account_number`, c.`name`, c.`account_type` FROM `chart_of_accounts` c WHERE "
           "c.`is_active` = 1 AND c.`account_type` <> 'expense' AND (c.`id` IN (SELECT `chart_account_id` FROM "
           "`betrieb_euer_accounts` WHERE `betrieb_id` = ?) OR (SELECT 1 FROM `bookings` b WHERE "
           "b.`debit_account_id` = c.`id` AND b.`betrieb_id` = ? AND b.`source_type` IN ('manual', 'bank_import', "
           "'paypal_import', 'paypal_fee') AND COALESCE(b.`is_cancelled`, 0) = 0 AND COALESCE(b.`is_storno`, 0) = 0 "
           "AND COALESCE(b.`cancel_booking_id`, 0) = 0 AND COALESCE(b.`is_vat_booking`, 0) = 0 LIMIT 1) IS NOT NULL)",
           {betriebID, betriebID}))
    out.push_back({row.get<int64_t>(0), row.get<std::string>(1), row.get<std::string>(2), row.get<std::string>(3)});
  return out;
}

std::map<int64_t, std::string> EuerMappingRepository::Zuordnungen(int64_t betriebID) const {
  std::map<int64_t, std::string> out;
  for (const auto& row :
       DB.query("SELECT `chart_account_id`, `euer_key` FROM `betrieb_euer_accounts` WHERE `betrieb_id` = ?", {betriebID}))
    out.emplace(row.get<int64_t>(0), row.opt<std::string>(1).value_or(""));
  return out;
}

// Must be called after the change is stored, since the new state is read from the table. Accounts
// of both maps are merged so that added and removed rows are noticed as well as altered ones.
std::vector<std::string> EuerMappingRepository::GeschlosseneJahreBetroffen(
    int64_t betriebID, const std::map<int64_t, std::string>& vorher) const {
  const std::map<int64_t, std::string> jetzt = Zuordnungen(betriebID);
  std::set<int64_t> konten;
  for (const auto* m : {&vorher, &jetzt})
    for (const auto& [k, v] : *m) konten.insert(k);
  if (konten.empty()) return {};
  const std::vector<int64_t> kontoIDs(konten.begin(), konten.end());
  db::Params p;
  const std::string liste = db::inListe(kontoIDs, p);
  // The line an account is summed on: its row's key, else its report key.
  std::map<int64_t, std::string> standard;
  for (const auto& row :
       DB.query("SELECT `id`, COALESCE(`report_key`, '') FROM `chart_of_accounts` WHERE `id` IN (" + liste + ")", p))
    standard.emplace(row.get<int64_t>(0), row.get<std::string>(1));
  // Comparing effective keys rather than rows avoids false hits: adding a row "wareneingang" to an
  // account whose report key is already "wareneingang" changes no line and is not reported.
  auto wirksam = [&](const std::map<int64_t, std::string>& m, int64_t k) {
    const auto it = m.find(k);
    if (it != m.end() && !it->second.empty()) return it->second;
    const auto s = standard.find(k);
    return s == standard.end() ? std::string() : s->second;
  };
  // The order of the values must follow the placeholders: business, debit list, credit list. With
  // two changed accounts q ends up with 1 + 2 + 2 = 5 values.
  db::Params q{betriebID};
  std::vector<int64_t> ids;
  for (int64_t k : konten)
    if (wirksam(vorher, k) != wirksam(jetzt, k)) ids.push_back(k);
  if (ids.empty()) return {};
  const std::string geaendert = db::inListe(ids, q);
  db::inListe(ids, q);  // the same list again, for the credit side
  std::vector<std::string> out;
  // EXISTS yields a year once, however many bookings match, and bookings on its first and last day
  // count.
  for (const auto& row : DB.query(
           "SELECT f.`name` FROM `fiscal_years` f WHERE f.`is_closed` = 1 AND EXISTS (SELECT 1 FROM `bookings` b WHERE "
           "b.`betrieb_id` = ? AND b.`booking_date` >= f.`start_date` AND b.`booking_date` <= f.`end_date` AND "
           "(b.`debit_account_id` IN (" + geaendert + ") OR b.`credit_account_id` IN (" + geaendert + "))) "
           "ORDER BY f.`start_date`",
           q))
    out.push_back(row.opt<std::string>(0).value_or(""));
  return out;
}

EuerMappingRepository::Jahresstand EuerMappingRepository::GeltungDerAenderung() const {
  Jahresstand j;
  std::string letztesEnde;
  for (const auto& row : DB.query("SELECT `name`, `end_date`, `is_closed` FROM `fiscal_years` ORDER BY `start_date`")) {
    // Cut to the date part so that a time suffix cannot affect the text comparison below; ISO
    // dates sort correctly as strings.
    const std::string ende = row.opt<std::string>(1).value_or("").substr(0, 10);
    if (row.get<int64_t>(2) != 0) {
      j.Geschlossen.push_back(row.opt<std::string>(0).value_or(""));
      letztesEnde = ende;
      // A later closed year cancels the open year found before it. With 2022 closed, 2023 open,
      // 2024 closed and 2025 open, "2023" is set, cleared at 2024, and "2025" remains.
      j.AbJahr.clear();
    } else if (!letztesEnde.empty() && j.AbJahr.empty() && ende > letztesEnde) {
      j.AbJahr = row.opt<std::string>(0).value_or("");
    }
  }
  return j;
}

// Closed years 2023 and 2024 with AbJahr "2025" give the plural wording with "2023, 2024" and end
// in "ab dem Geschäftsjahr 2025."; with an empty AbJahr the end reads "ab dem nächsten
// Geschäftsjahr."
std::string EuerMappingRepository::GeltungsHinweis(const Jahresstand& j) {
  if (j.Geschlossen.empty()) return "";
  const bool eins = j.Geschlossen.size() == 1;
  std::string jahre;
  for (const auto& n : j.Geschlossen) jahre += (jahre.empty() ? "" : ", ") + n;
  return std::string(eins ? "Das abgeschlossene Geschäftsjahr " : "Die abgeschlossenen Geschäftsjahre ") + jahre +
         (eins ? " behält die EÜR-Zuordnung, mit der es abgeschlossen wurde" :
                 " behalten die EÜR-Zuordnung, mit der sie abgeschlossen wurden") +
         "; eine Änderung gilt ab dem " +
         (j.AbJahr.empty() ? std::string("nächsten Geschäftsjahr") : "Geschäftsjahr " + j.AbJahr) + ".";
}

}  // namespace kh::betriebe
