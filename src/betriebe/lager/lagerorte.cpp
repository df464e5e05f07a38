/*
 * Reads and writes warehouses, their bins and the places assigned to products. Two shared SELECT
 * texts feed the list and single-row reads, and a scan function for each turns a row into its
 * struct by column position. Saving checks the input, then inserts for an id of 0 or less and
 * updates otherwise. Deleting falls back to deactivating when the tables it checks still refer to
 * the row. Product assignments are replaced as a whole set in one transaction: check, drop
 * duplicates, settle one default per variant group, delete, insert.
 */
#include "betriebe/lager/lagerorte.h"

#include <map>
#include <set>
#include <tuple>

#include "common/log.h"
#include "common/error.h"
#include "common/strings.h"

namespace kh::betriebe {
namespace {

// The column order is a contract with scanWarehouse, which reads by index. The Betrieb is
// left-joined so that a warehouse without one still shows up, and COALESCE turns the NULL sum of a
// warehouse without stock rows into 0, as TotalQty is read as a plain number.
const char* const kLagerortSpalten =
    "SELECT w.`id`, w.`betrieb_id`, b.`name`, w.`code`, w.`name`, w.`address`, w.`is_active`, "
    "(SELECT COUNT(*) FROM `stock_levels` sl WHERE sl.`warehouse_id` = w.`id`), "
    "COALESCE((SELECT SUM(sl.`quantity`) FROM `stock_levels` sl WHERE sl.`warehouse_id` = w.`id`), 0), "
    "(SELECT COUNT(*) FROM `warehouse_bins` wb WHERE wb.`warehouse_id` = w.`id` AND wb.`is_active` = 1) "
    "FROM `warehouses` w LEFT JOIN `betriebe` b ON b.`id` = w.`betrieb_id`";

Warehouse scanWarehouse(const db::Row& r) {
  Warehouse w;
  w.ID = r.get<int64_t>(0);
  w.BetriebID = r.opt<int64_t>(1);
  w.BetriebName = r.opt<std::string>(2);
  w.Code = r.get<std::string>(3);
  w.Name = r.get<std::string>(4);
  w.Address = r.opt<std::string>(5);
  w.IsActive = r.get<int64_t>(6) != 0;
  w.VariantCount = r.get<int64_t>(7);
  w.TotalQty = r.get<double>(8);
  w.BinCount = r.get<int64_t>(9);
  return w;
}

std::vector<Warehouse> lagerorteLesen(const db::DB& db, const std::string& rest, const db::Params& args) {
  db::Rows rows;
  try {
    rows = db.query(std::string(kLagerortSpalten) + rest, args);
  } catch (const std::exception&) {
    rethrowWrapped("Lagerorte konnten nicht geladen werden");
  }
  std::vector<Warehouse> out;
  for (const auto& r : rows) out.push_back(scanWarehouse(r));
  return out;
}

// Subqueries keep one row per bin; joining stock and assignments directly would multiply the rows
// and inflate the sum. Negative quantities count as occupied too, because the test is <> 0, and a
// product assigned to the bin through three variants counts once.
const char* const kLagerplatzSpalten =
    "SELECT p.`id`, p.`warehouse_id`, w.`code`, w.`name`, p.`code`, p.`name`, p.`sort_order`, p.`is_active`, "
    "COALESCE((SELECT SUM(s.`quantity`) FROM `stock_bin_levels` s WHERE s.`bin_id` = p.`id`), 0), "
    "(SELECT COUNT(*) FROM `stock_bin_levels` s WHERE s.`bin_id` = p.`id` AND s.`quantity` <> 0), "
    "(SELECT COUNT(DISTINCT z.`product_id`) FROM `product_storage_locations` z WHERE z.`bin_id` = p.`id`) "
    "FROM `warehouse_bins` p JOIN `warehouses` w ON w.`id` = p.`warehouse_id`";

Lagerplatz scanLagerplatz(const db::Row& r) {
  Lagerplatz p;
  p.ID = r.get<int64_t>(0);
  p.WarehouseID = r.get<int64_t>(1);
  p.WarehouseCode = r.get<std::string>(2);
  p.WarehouseName = r.get<std::string>(3);
  p.Code = r.get<std::string>(4);
  p.Name = r.opt<std::string>(5);
  p.SortOrder = r.get<int64_t>(6);
  p.IsActive = r.get<int64_t>(7) != 0;
  p.Bestand = r.get<double>(8);
  p.Varianten = r.get<int64_t>(9);
  p.Artikel = r.get<int64_t>(10);
  return p;
}

// The condition goes into the SQL as it stands and must not be empty, since WHERE is put in front
// of it regardless; its values belong in args.
std::vector<Lagerplatz> lagerplaetzeLesen(const db::DB& db, const std::string& bedingung, const db::Params& args) {
  db::Rows rows;
  try {
    rows = db.query(std::string(kLagerplatzSpalten) + " WHERE " + bedingung +
                        " ORDER BY w.`name`, p.`sort_order`, p.`code`",
                    args);
  } catch (const std::exception&) {
    rethrowWrapped("Lagerplätze konnten nicht geladen werden");
  }
  std::vector<Lagerplatz> out;
  for (const auto& r : rows) out.push_back(scanLagerplatz(r));
  return out;
}

// Counts code points by skipping UTF-8 continuation bytes, those of the form 10xxxxxx. "Ä1" is the
// three bytes C3 84 31; 84 is skipped, which gives 2. Counting bytes would make the limits in
// Speichern hit texts with umlauts too early.
size_t utf8Zeichen(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

// The trim decides only whether there is a bin code; the code itself is shown as passed. "Halle 1"
// with "A-03" gives "Halle 1 · A-03", with a blank code just "Halle 1".
std::string lagerstelleText(const std::string& warehouseName, const std::string& binCode) {
  if (!trim(binCode).empty()) return warehouseName + " · " + binCode;
  return warehouseName;
}

std::string Lagerplatz::Bezeichnung() const {
  if (Name && !trim(*Name).empty()) return Code + " (" + trim(*Name) + ")";
  return Code;
}

std::string Lagerzuordnung::Ort() const { return lagerstelleText(WarehouseName, BinCode.value_or("")); }

std::vector<Warehouse> WarehouseRepository::ListActive() const {
  return lagerorteLesen(DB, " WHERE w.`is_active` = 1 ORDER BY w.`name`", {});
}

std::vector<Warehouse> WarehouseRepository::ListAll() const {
  return lagerorteLesen(DB, " ORDER BY w.`is_active` DESC, w.`name`", {});
}

Warehouse WarehouseRepository::Get(int64_t id) const {
  return scanWarehouse(DB.queryRow(std::string(kLagerortSpalten) + " WHERE w.`id` = ?", {id}));
}

bool WarehouseRepository::Exists(int64_t id) const {
  return DB.queryOpt("SELECT 1 FROM `warehouses` WHERE `id` = ?", {id}).has_value();
}

// 0 stands for no Betrieb, the counterpart of Save, which stores NULL for a betriebID of 0 or
// less.
std::vector<WarehouseRepository::Zuordnung> WarehouseRepository::Betriebszuordnungen() const {
  std::vector<Zuordnung> out;
  for (const auto& row : DB.query("SELECT `id`, COALESCE(`betrieb_id`, 0) FROM `warehouses` ORDER BY `id`"))
    out.push_back({row.get<int64_t>(0), row.get<int64_t>(1)});
  return out;
}

int64_t WarehouseRepository::Save(int64_t id, int64_t betriebID, const std::string& code, const std::string& name,
                                  const std::string& address, bool active) const {
  std::string c = toUpper(trim(code));
  if (c.empty() || name.empty()) throw Error("Code und Name sind Pflichtfelder");
  db::Value betrieb = betriebID <= 0 ? db::Value() : db::Value(betriebID);
  db::Value adresse = address.empty() ? db::Value() : db::Value(address);
  if (id <= 0) {
    try {
      return DB
          .exec("INSERT INTO `warehouses` (`betrieb_id`, `code`, `name`, `address`, `is_active`) VALUES (?, ?, ?, ?, ?)",
                {betrieb, c, name, adresse, active})
          .lastInsertId;
    } catch (const std::exception&) {
      rethrowWrapped("Lagerort konnte nicht angelegt werden");
    }
  }
  try {
    DB.exec("UPDATE `warehouses` SET `betrieb_id` = ?, `code` = ?, `name` = ?, `address` = ?, `is_active` = ? "
            "WHERE `id` = ?",
            {betrieb, c, name, adresse, active, id});
  } catch (const std::exception&) {
    rethrowWrapped("Lagerort konnte nicht aktualisiert werden");
  }
  return id;
}

// Movements refer to the warehouse by id, so one with history is kept and set inactive, which
// takes it out of ListActive but leaves it in ListAll.
void WarehouseRepository::Delete(int64_t id) const {
  int64_t n = 0;
  try {
    n = DB.queryRow("SELECT COUNT(*) FROM `stock_movements` WHERE `warehouse_id` = ?", {id}).get<int64_t>(0);
  } catch (const std::exception&) {
    rethrowWrapped("Prüfung auf Lagerbewegungen fehlgeschlagen");
  }
  if (n == 0) {
    try {
      DB.exec("DELETE FROM `warehouses` WHERE `id` = ?", {id});
    } catch (const std::exception&) {
      rethrowWrapped("Lagerort konnte nicht gelöscht werden");
    }
    return;
  }
  try {
    DB.exec("UPDATE `warehouses` SET `is_active` = 0 WHERE `id` = ?", {id});
  } catch (const std::exception&) {
    rethrowWrapped("Lagerort konnte nicht deaktiviert werden");
  }
}

// An active bin in a deactivated warehouse is left out, so deactivating a warehouse hides its bins
// without touching their rows.
std::vector<Lagerplatz> LagerplatzRepository::Aktive() const {
  return lagerplaetzeLesen(DB, "p.`is_active` = 1 AND w.`is_active` = 1", {});
}

std::vector<Lagerplatz> LagerplatzRepository::ZuLager(int64_t warehouseID) const {
  return lagerplaetzeLesen(DB, "p.`warehouse_id` = ?", {warehouseID});
}

Lagerplatz LagerplatzRepository::Get(int64_t id) const {
  return scanLagerplatz(DB.queryRow(std::string(kLagerplatzSpalten) + " WHERE p.`id` = ?", {id}));
}

int64_t LagerplatzRepository::Speichern(int64_t id, int64_t warehouseID, const std::string& code,
                                        const std::string& beschreibung, int64_t sortOrder, bool active) const {
  std::string c = toUpper(trim(code));
  std::string b = trim(beschreibung);
  if (c.empty()) throw Error("bitte eine Platzkennung angeben");
  if (utf8Zeichen(c) > 40) throw Error("die Platzkennung darf höchstens 40 Zeichen lang sein");
  if (utf8Zeichen(b) > 150) throw Error("die Beschreibung darf höchstens 150 Zeichen lang sein");
  // The id condition leaves out the bin being edited, so saving it with an unchanged code passes.
  // UPPER also catches codes stored in lower case, and inactive bins count too: a deactivated A-03
  // still blocks a new a-03 in the same warehouse.
  if (DB.queryRow("SELECT COUNT(*) FROM `warehouse_bins` WHERE `warehouse_id` = ? AND UPPER(`code`) = ? AND `id` <> ?",
                  {warehouseID, c, id})
          .get<int64_t>(0) > 0)
    throw Error("den Lagerplatz " + c + " gibt es in diesem Lagerort bereits");
  db::Value name = b.empty() ? db::Value() : db::Value(b);
  if (id <= 0) {
    int64_t lager = 0;
    try {
      lager = DB.queryRow("SELECT COUNT(*) FROM `warehouses` WHERE `id` = ?", {warehouseID}).get<int64_t>(0);
    } catch (const db::DBError& ex) {
      log::line(log::kWarnung, "Lagerort " + std::to_string(warehouseID) + " nicht lesbar: " + ex.what());
      lager = 0;
    }
    if (lager == 0) throw NotFound("Lagerort nicht gefunden");
    try {
      return DB
          .exec("INSERT INTO `warehouse_bins` (`warehouse_id`, `code`, `name`, `sort_order`, `is_active`) "
                "VALUES (?, ?, ?, ?, ?)",
                {warehouseID, c, name, sortOrder, active})
          .lastInsertId;
    } catch (const std::exception&) {
      rethrowWrapped("Lagerplatz konnte nicht angelegt werden");
    }
  }
  auto r = DB.queryOpt("SELECT `warehouse_id` FROM `warehouse_bins` WHERE `id` = ?", {id});
  if (!r) throw NotFound("Lagerplatz nicht gefunden");
  // Assignments store warehouse and bin side by side, so moving a bin to another warehouse would
  // leave those rows contradicting it.
  if (r->get<int64_t>(0) != warehouseID) throw Error("der Lagerort eines Lagerplatzes lässt sich nicht ändern");
  try {
    DB.exec("UPDATE `warehouse_bins` SET `code` = ?, `name` = ?, `sort_order` = ?, `is_active` = ? WHERE `id` = ?",
            {c, name, sortOrder, active, id});
  } catch (const std::exception&) {
    rethrowWrapped("Lagerplatz konnte nicht gespeichert werden");
  }
  return id;
}

// Returns true if the bin was only deactivated, false if it was deleted. One movement is enough to
// keep the row, even with stock back at zero, and so is a nonzero quantity, including a negative
// one.
bool LagerplatzRepository::Loeschen(int64_t id) const {
  int64_t bew = DB.queryRow("SELECT COUNT(*) FROM `stock_movements` WHERE `bin_id` = ?", {id}).get<int64_t>(0);
  int64_t best =
      DB.queryRow("SELECT COUNT(*) FROM `stock_bin_levels` WHERE `bin_id` = ? AND `quantity` <> 0", {id}).get<int64_t>(0);
  if (bew > 0 || best > 0) {
    try {
      DB.exec("UPDATE `warehouse_bins` SET `is_active` = 0 WHERE `id` = ?", {id});
    } catch (const std::exception&) {
      rethrowWrapped("Lagerplatz konnte nicht deaktiviert werden");
    }
    return true;
  }
  try {
    DB.exec("DELETE FROM `warehouse_bins` WHERE `id` = ?", {id});
  } catch (const std::exception&) {
    rethrowWrapped("Lagerplatz konnte nicht gelöscht werden");
  }
  return false;
}

// Bin and variant are left-joined because both are optional: an assignment may name just a
// warehouse, or apply to the product as a whole, and the matching fields then stay unset.
std::vector<Lagerzuordnung> LagerplatzRepository::Zuordnungen(int64_t productID) const {
  db::Rows rows;
  try {
    rows = DB.query(
        "SELECT z.`id`, z.`product_id`, z.`variant_id`, v.`sku`, z.`warehouse_id`, w.`code`, w.`name`, z.`bin_id`, "
        "b.`code`, b.`name`, z.`is_default`, z.`sort_order` FROM `product_storage_locations` z "
        "JOIN `warehouses` w ON w.`id` = z.`warehouse_id` LEFT JOIN `warehouse_bins` b ON b.`id` = z.`bin_id` "
        "LEFT JOIN `product_variants` v ON v.`id` = z.`variant_id` WHERE z.`product_id` = ? "
        "ORDER BY z.`sort_order`, z.`id`",
        {productID});
  } catch (const std::exception&) {
    rethrowWrapped("Lagerzuordnung konnte nicht geladen werden");
  }
  std::vector<Lagerzuordnung> out;
  for (const auto& r : rows) {
    Lagerzuordnung z;
    z.ID = r.get<int64_t>(0);
    z.ProductID = r.get<int64_t>(1);
    z.VariantID = r.opt<int64_t>(2);
    z.VariantSKU = r.opt<std::string>(3);
    z.WarehouseID = r.get<int64_t>(4);
    z.WarehouseCode = r.get<std::string>(5);
    z.WarehouseName = r.get<std::string>(6);
    z.BinID = r.opt<int64_t>(7);
    z.BinCode = r.opt<std::string>(8);
    z.BinName = r.opt<std::string>(9);
    z.IsDefault = r.get<int64_t>(10) != 0;
    z.SortOrder = r.get<int64_t>(11);
    out.push_back(std::move(z));
  }
  return out;
}

void LagerplatzRepository::ZuordnungenSpeichern(int64_t productID, const std::vector<LagerzuordnungEingabe>& in) const {
  DB.transaction([&](db::Tx& tx) { zuordnungenSpeichernTx(tx, productID, in); });
}

// The checks run before anything is deleted, so a throw from them leaves the existing assignments
// in place. An empty list, or one whose entries all lack a warehouse, clears the product's
// assignments.
void zuordnungenSpeichernTx(db::Tx& tx, int64_t productID, const std::vector<LagerzuordnungEingabe>& in) {
  std::vector<LagerzuordnungEingabe> kept;
  std::set<std::tuple<int64_t, int64_t, int64_t>> seen;
  for (const auto& e : in) {
    if (e.WarehouseID <= 0) continue;
    if (e.BinID <= 0) {
      if (tx.queryRow("SELECT COUNT(*) FROM `warehouses` WHERE `id` = ?", {e.WarehouseID}).get<int64_t>(0) == 0)
        throw NotFound("Lagerort " + std::to_string(e.WarehouseID) + " nicht gefunden");
    } else {
      auto b = tx.queryOpt("SELECT `warehouse_id` FROM `warehouse_bins` WHERE `id` = ?", {e.BinID});
      if (!b) throw NotFound("Lagerplatz " + std::to_string(e.BinID) + " nicht gefunden");
      if (b->get<int64_t>(0) != e.WarehouseID)
        throw Error("der gewählte Lagerplatz gehört nicht zum gewählten Lagerort");
    }
    if (e.VariantID > 0 &&
        tx.queryRow("SELECT COUNT(*) FROM `product_variants` WHERE `id` = ? AND `product_id` = ?",
                    {e.VariantID, productID})
                .get<int64_t>(0) == 0)
      throw Error("die gewählte Variante gehört nicht zu diesem Artikel");
    // Ids of 0 or less mean none and are folded to 0 before comparing: variants -1 and 0 with the
    // same warehouse and bin are one entry, and the first stays.
    auto key = std::make_tuple(std::max<int64_t>(e.VariantID, 0), e.WarehouseID, std::max<int64_t>(e.BinID, 0));
    if (!seen.insert(key).second) continue;
    kept.push_back(e);
  }
  // Maps a variant id, or 0 for the whole product, to whether that group has a default yet;
  // operator[] starts a new group at false. This pass keeps the first marked entry of a group and
  // unmarks later ones.
  std::map<int64_t, bool> hatStandard;
  for (auto& e : kept) {
    int64_t g = std::max<int64_t>(e.VariantID, 0);
    if (e.IsDefault) {
      if (hatStandard[g]) e.IsDefault = false;
      else hatStandard[g] = true;
    }
  }
  // Needs the finished first pass, or an unmarked entry could become default before a marked one
  // further down was seen. With A (variant 0), B (variant 0, marked) and C (variant 7), B stays
  // default, A stays unmarked and C becomes the default of its own group.
  for (auto& e : kept) {
    int64_t g = std::max<int64_t>(e.VariantID, 0);
    if (!hatStandard[g]) {
      e.IsDefault = true;
      hatStandard[g] = true;
    }
  }
  try {
    // Rows are replaced, not updated, so an assignment's id doesn't outlast a save, and sort_order
    // is renumbered 1, 2, 3 in the order of kept. The delete has to come first, or it would take
    // the new rows with it.
    tx.exec("DELETE FROM `product_storage_locations` WHERE `product_id` = ?", {productID});
    int64_t sort = 0;
    for (const auto& e : kept) {
      tx.exec("INSERT INTO `product_storage_locations` (`product_id`, `variant_id`, `warehouse_id`, `bin_id`, "
              "`is_default`, `sort_order`) VALUES (?, ?, ?, ?, ?, ?)",
              {productID, e.VariantID > 0 ? db::Value(e.VariantID) : db::Value(), e.WarehouseID,
               e.BinID > 0 ? db::Value(e.BinID) : db::Value(), e.IsDefault, ++sort});
    }
  } catch (const std::exception&) {
    rethrowWrapped("Lagerzuordnung konnte nicht gespeichert werden");
  }
}

}  // namespace kh::betriebe
