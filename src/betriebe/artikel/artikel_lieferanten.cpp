/*
 * Keeps two tables through plain SQL: the suppliers of an article and the text blocks for document
 * positions. Both repositories hold only the database handle, so each call stands for itself. Rows
 * are read by column position, which ties the order of each SELECT to the code that reads it.
 * Failed supplier statements get a German message around them, while the text block methods let
 * the database error through as it is.
 */
#include "betriebe/artikel/artikel_lieferanten.h"

#include "common/error.h"
#include "common/strings.h"

namespace kh::betriebe {
namespace {

// An empty string is stored as NULL, so List gives it back as an empty optional and not as "".
db::Value nzPS(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }

// Counts UTF-8 characters, not bytes: bytes of the form 10xxxxxx only continue a character and are
// skipped. "ä" is two bytes and counts as 1.
size_t baussteinZeichen(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The positions 0 to 5 follow kTextbausteinSpalten; a column added there in the middle shifts them
// all.
Textbaustein scanTextbaustein(const db::Row& r) {
  return {r.get<int64_t>(0), r.opt<int64_t>(1), r.get<std::string>(2), r.get<std::string>(3), r.get<int64_t>(4),
          r.get<int64_t>(5) == 1};
}

// Ends before the WHERE, so that Liste and Get can each append their own condition.
const char* const kTextbausteinSpalten =
    "SELECT `id`, `betrieb_id`, `title`, `body`, `sort_order`, `is_active` FROM `position_text_blocks`";

}  // namespace

std::vector<ProductSupplier> ProductSupplierRepository::List(int64_t productID) const {
  db::Rows rows;
  try {
    // The LEFT JOIN keeps suppliers that belong to the article as a whole: their variant_id is
    // NULL and so is the number. Preferred rows come first, then the names in order.
    rows = DB.query("SELECT s.`id`, s.`product_id`, s.`variant_id`, v.`sku`, s.`supplier_contact_id`, "
                    "s.`supplier_name`, s.`supplier_sku`, s.`purchase_price_net`, s.`lead_time_days`, s.`is_preferred`, "
                    "s.`notes`, s.`created_at` FROM `product_suppliers` s LEFT JOIN `product_variants` v ON v.`id` = "
                    "s.`variant_id` WHERE s.`product_id` = ? ORDER BY s.`is_preferred` DESC, s.`supplier_name`",
                    {productID});
  } catch (const std::exception&) {
    rethrowWrapped("Lieferanten konnten nicht geladen werden");
  }
  std::vector<ProductSupplier> out;
  for (const auto& r : rows)
    out.push_back({r.get<int64_t>(0), r.get<int64_t>(1), r.opt<int64_t>(2), r.opt<std::string>(3), r.get<int64_t>(4),
                   r.get<std::string>(5), r.opt<std::string>(6), r.get<double>(7), r.opt<int64_t>(8),
                   r.get<int64_t>(9) != 0, r.opt<std::string>(10), r.get<std::string>(11)});
  return out;
}

// Stores the supplier's name as a copy in the row, and List shows this copy instead of asking the
// contact again. Returns the id of the new row.
int64_t ProductSupplierRepository::Add(int64_t productID, int64_t variantID, int64_t contactID, double priceNet,
                                       const std::string& supplierSKU, int64_t leadTimeDays, bool preferred,
                                       const std::string& notes) const {
  if (productID <= 0 || contactID <= 0) throw Error("Bitte einen Lieferanten auswählen.");
  std::string name;
  try {
    auto r = DB.queryOpt("SELECT `company`, `first_name`, `last_name` FROM `contacts` WHERE `id` = ?", {contactID});
    if (r) {
      name = r->get<std::string>(0);
      // Without a company the person's name is used; the trim removes the blank that stays when
      // one half is missing, as " Muster" becomes "Muster".
      if (name.empty()) name = trim(r->get<std::string>(1) + " " + r->get<std::string>(2));
    }
  } catch (const std::exception&) {
    rethrowWrapped("Kontakt konnte nicht geladen werden");
  }
  // Reached for an unknown contact as well as for one without a name: contact 99999 is stored as
  // "#99999".
  if (name.empty()) name = "#" + std::to_string(contactID);
  // Clearing the other preferred rows and adding this one go together: a
  // failed insert must not leave the article without its preferred supplier.
  return DB.transaction([&](db::Tx& tx) {
    // The preference counts per article, across its variants. This has to run before the insert,
    // or it would clear the flag of the new row too.
    if (preferred) tx.exec("UPDATE `product_suppliers` SET `is_preferred` = 0 WHERE `product_id` = ?", {productID});
    try {
      // A variant or lead time of 0 or less means "not given" and is stored as NULL.
      return tx
          .exec("INSERT INTO `product_suppliers` (`product_id`, `variant_id`, `supplier_contact_id`, `supplier_name`, "
                "`supplier_sku`, `purchase_price_net`, `lead_time_days`, `is_preferred`, `notes`) VALUES (?, ?, ?, ?, "
                "?, ?, ?, ?, ?)",
                {productID, variantID > 0 ? db::Value(variantID) : db::Value(), contactID, name, nzPS(supplierSKU),
                 priceNet, leadTimeDays > 0 ? db::Value(leadTimeDays) : db::Value(), preferred, nzPS(notes)})
          .lastInsertId;
    } catch (const std::exception&) {
      rethrowWrapped("Lieferant konnte nicht hinterlegt werden");
    }
  });
}

int64_t ProductSupplierRepository::Delete(int64_t id, int64_t productID) const {
  if (id <= 0) return productID;
  try {
    // The article must be read before the DELETE, since afterwards the row can no longer name it.
    auto r = DB.queryOpt("SELECT `product_id` FROM `product_suppliers` WHERE `id` = ?", {id});
    if (r) productID = r->get<int64_t>(0);
  } catch (const std::exception&) {
    rethrowWrapped("Zuordnung konnte nicht geladen werden");
  }
  try {
    DB.exec("DELETE FROM `product_suppliers` WHERE `id` = ?", {id});
  } catch (const std::exception&) {
    rethrowWrapped("Lieferant konnte nicht entfernt werden");
  }
  return productID;
}

// A business id above 0 gives the blocks of that business and the shared ones (NULL); 0 or less
// gives the blocks of every business.
std::vector<Textbaustein> TextbausteinRepository::Liste(int64_t betriebID, bool nurAktive) const {
  // The condition that is always true lets each filter below be appended with AND.
  std::string where = " WHERE 1=1";
  db::Params args;
  if (betriebID > 0) {
    where += " AND (`betrieb_id` IS NULL OR `betrieb_id` = ?)";
    args.push_back(betriebID);
  }
  if (nurAktive) where += " AND `is_active` = 1";
  std::vector<Textbaustein> out;
  for (const auto& r : DB.query(std::string(kTextbausteinSpalten) + where + " ORDER BY `sort_order`, `title`, `id`",
                                args))
    out.push_back(scanTextbaustein(r));
  return out;
}

Textbaustein TextbausteinRepository::Get(int64_t id) const {
  return scanTextbaustein(DB.queryRow(std::string(kTextbausteinSpalten) + " WHERE `id` = ?", {id}));
}

int64_t TextbausteinRepository::Speichern(const Textbaustein& t) const {
  std::string titel = trim(t.Titel);
  std::string text;
  // Turns "\r\n" into "\n" before trimming and counting, so a line break counts as one character.
  for (size_t i = 0; i < t.Text.size(); ++i) {
    if (t.Text[i] == '\r' && i + 1 < t.Text.size() && t.Text[i + 1] == '\n') continue;
    text += t.Text[i];
  }
  text = trim(text);
  if (titel.empty()) throw Error("Bitte einen Titel eingeben.");
  if (baussteinZeichen(titel) > 120) throw Error("Der Titel darf höchstens 120 Zeichen lang sein.");
  if (text.empty()) throw Error("Bitte einen Text eingeben.");
  if (baussteinZeichen(text) > 5000)
    throw Error("Der Text darf höchstens 5.000 Zeichen lang sein (Grenze der ausführlichen Beschreibung).");
  // No business, or an id of 0 or less, is stored as NULL, which Liste treats as shared by all.
  db::Value betrieb = t.BetriebID && *t.BetriebID > 0 ? db::Value(*t.BetriebID) : db::Value();
  // An id of 0 or less means a new block, and its new id is the answer.
  if (t.ID <= 0)
    return DB
        .exec("INSERT INTO `position_text_blocks` (`betrieb_id`, `title`, `body`, `sort_order`, `is_active`) VALUES "
              "(?, ?, ?, ?, ?)",
              {betrieb, titel, text, t.Sortierung, t.Aktiv})
        .lastInsertId;
  DB.exec("UPDATE `position_text_blocks` SET `betrieb_id` = ?, `title` = ?, `body` = ?, `sort_order` = ?, "
          "`is_active` = ?, `updated_at` = CURRENT_TIMESTAMP WHERE `id` = ?",
          {betrieb, titel, text, t.Sortierung, t.Aktiv, t.ID});
  return t.ID;
}

void TextbausteinRepository::Loeschen(int64_t id) const {
  DB.exec("DELETE FROM `position_text_blocks` WHERE `id` = ?", {id});
}

}  // namespace kh::betriebe
