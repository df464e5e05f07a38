#include "settings/settings.h"

#include <charconv>
#include <chrono>
#include <thread>

#include "common/log.h"
#include "common/strings.h"
#include "common/error.h"
#include "schema/spalten.h"
#include "settings/kategorien.h"
#include "db/kept.h"

#include <map>
#include <memory>

namespace kh::settings {
namespace {

// Both engines are handled by their own statement form; the handle knows
// which one it talks to.
// What a row whose key is taken does: its value is set.
std::string upsertKonflikt(const db::Dialect& d) {
  return d == db::kMariaDB ? " ON DUPLICATE KEY UPDATE `value` = VALUES(`value`)"
                           : " ON CONFLICT(`key`) DO UPDATE SET `value` = excluded.`value`";
}

std::string upsertSQL(const db::Dialect& d, bool withCategory) {
  return (withCategory ? "INSERT INTO `settings` (`key`, `value`, `category`) VALUES (?, ?, ?)"
                       : "INSERT INTO `settings` (`key`, `value`) VALUES (?, ?)") +
         upsertKonflikt(d);
}

std::string drawNumber(const db::DB& db, const std::string& prefix, const std::string& counterKey, int digits);

}  // namespace

std::optional<int64_t> parseInt(const std::string& s) {
  std::string_view v = s;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || v.front() == '+') return std::nullopt;
  int64_t out = 0;
  auto r = std::from_chars(v.data(), v.data() + v.size(), out);
  if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return std::nullopt;
  return out;
}

std::string padLeft(const std::string& s, int n) {
  if (n <= 0 || int(s.size()) >= n) return s;
  return std::string(size_t(n) - s.size(), '0') + s;
}

bool IstLaufwert(std::string_view key) {
  auto endet = [&](std::string_view e) { return key.size() >= e.size() && key.substr(key.size() - e.size()) == e; };
  return key.find("_next") != std::string_view::npos || key.find("_last_") != std::string_view::npos ||
         endet("_lock") || endet("_sperre") || endet("_kette");
}

namespace {
// Every setting but the counters, by key (NULL values as nullopt).
using Alle = std::shared_ptr<const std::map<std::string, std::optional<std::string>, std::less<>>>;

Alle alleLesen(const db::DB& db) {
  auto m = std::make_shared<std::map<std::string, std::optional<std::string>, std::less<>>>();
  db.each("SELECT `key`, `value` FROM `settings`", {}, [&](const db::Row& r) {
    std::string k = r.get<std::string>(0);
    if (!IstLaufwert(k)) m->emplace(std::move(k), r.opt<std::string>(1));
  });
  return m;
}
}  // namespace

std::string Get(const db::DB& db, const std::string& key, const std::string& def) {
  try {
    // Taken before the read: a change meanwhile makes the kept map stale,
    // never wrong. Without a mark (or for a counter) the one row is read.
    const auto v = IstLaufwert(key) ? std::nullopt : db.version(daten::kEinstellungen);
    if (v) {
      static db::Kept<uint64_t, Alle> gemerkt(8);
      const Alle alle = gemerkt.get(v, v->source, [&] { return alleLesen(db); });
      auto it = alle->find(key);
      if (it == alle->end() || !it->second) return def;
      return *it->second;
    }
    auto row = db.queryOpt("SELECT `value` FROM `settings` WHERE `key` = ?", {key});
    if (!row) return def;
    auto v2 = row->opt<std::string>(0);
    return v2 ? *v2 : def;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Einstellung " + key + " nicht lesbar, Vorgabe gilt: " + e.what());
    return def;
  }
}

int64_t GetInt(const db::DB& db, const std::string& key, int64_t def) {
  std::string v = Get(db, key, "");
  if (v.empty()) return def;
  return parseInt(v).value_or(def);
}

bool AusgehendInnenErlaubt(const db::DB& db) { return GetInt(db, "outbound_internal_hosts", 0) == 1; }

namespace {

// A value longer than the column holds is refused on both engines alike
// (SQLite would take it, MariaDB refuse it with its own words).
void laengePruefen(const std::string& key, const std::string& value) {
  if (std::string m = schema::ZuLang("settings", "value", value); !m.empty())
    throw Invalid("Einstellung „" + key + "“: " + m);
}

}  // namespace

void Set(const db::DB& db, const std::string& key, const std::string& value) {
  laengePruefen(key, value);
  if (IstLaufwert(key)) db.execOhneMarke(upsertSQL(db.dialect(), false), {key, value});
  else db.exec(upsertSQL(db.dialect(), false), {key, value});
}

void SetInt(const db::DB& db, const std::string& key, int64_t value) { Set(db, key, std::to_string(value)); }

void SetMehrere(const db::DB& db, const std::vector<std::pair<std::string, std::string>>& werte) {
  if (werte.empty()) return;
  bool laufwerte = true;
  db::Params p;
  std::string zeilen;
  for (const auto& [key, value] : werte) {
    laengePruefen(key, value);
    laufwerte = laufwerte && IstLaufwert(key);
    zeilen += zeilen.empty() ? "(?, ?)" : ", (?, ?)";
    p.push_back(key);
    p.push_back(value);
  }
  const std::string sql = "INSERT INTO `settings` (`key`, `value`) VALUES " + zeilen + upsertKonflikt(db.dialect());
  // Rows nothing keeps raise no mark (see IstLaufwert).
  if (laufwerte) db.execOhneMarke(sql, p);
  else db.exec(sql, p);
}

void SetWithCategory(const db::DB& db, const std::string& key, const std::string& value, const std::string& category) {
  laengePruefen(key, value);
  const db::Params p{key, value, category.empty() ? std::string("general") : category};
  if (IstLaufwert(key)) db.execOhneMarke(upsertSQL(db.dialect(), true), p);
  else db.exec(upsertSQL(db.dialect(), true), p);
}

namespace {
// Such a row is written without a mark: nothing keeps it (see IstLaufwert).
void schreibenTx(db::Tx& tx, const std::string& key, const std::string& sql, const db::Params& p) {
  if (IstLaufwert(key)) tx.execOhneMarke(sql, p);
  else tx.exec(sql, p);
}
}  // namespace

void SetTx(db::Tx& tx, const std::string& key, const std::string& value) {
  laengePruefen(key, value);
  schreibenTx(tx, key, upsertSQL(tx.dialect(), false), {key, value});
}

void SetIntTx(db::Tx& tx, const std::string& key, int64_t value) { SetTx(tx, key, std::to_string(value)); }

void SetWithCategoryTx(db::Tx& tx, const std::string& key, const std::string& value, const std::string& category) {
  laengePruefen(key, value);
  schreibenTx(tx, key, upsertSQL(tx.dialect(), true), {key, value, category.empty() ? std::string("general") : category});
}

std::optional<std::string> ZaehlerSperren(db::Tx& tx, const std::string& key) {
  if (tx.dialect() == db::kMariaDB) {
    // Lock first and create only when missing: an INSERT IGNORE on an
    // existing row takes a shared lock that concurrent drawers would then
    // all try to upgrade, which InnoDB breaks up as deadlock every time.
    const char* sel = "SELECT COALESCE(`value`,'') FROM `settings` WHERE `key` = ? FOR UPDATE";
    auto row = tx.queryOpt(sel, {key});
    if (!row) {
      schreibenTx(tx, key, "INSERT IGNORE INTO `settings` (`key`, `value`) VALUES (?, NULL)", {key});
      row = tx.queryOpt(sel, {key});
    }
    if (!row) return std::nullopt;
    return row->get<std::string>(0);
  }
  schreibenTx(tx, key, "INSERT INTO `settings` (`key`, `value`) VALUES (?, NULL) ON CONFLICT(`key`) DO NOTHING", {key});
  auto row = tx.queryOpt("SELECT COALESCE(`value`,'') FROM `settings` WHERE `key` = ?", {key});
  if (!row) return std::nullopt;
  return row->get<std::string>(0);
}

std::string GenerateNumber(const db::DB& db, const std::string& prefix, const std::string& counterKey, int digits) {
  // On MariaDB a missing counter row is created first, outside the drawing
  // transaction: drawers that create the same new row inside their
  // transactions deadlock each other. A NULL counter reads as number 1, as a
  // missing one does, so nothing changes for the numbers.
  if (db.isMariaDB()) {
    try {
      db.exec("INSERT IGNORE INTO `settings` (`key`, `value`) VALUES (?, NULL)", {counterKey});
    } catch (const std::exception&) {
      // The draw below reports the failure.
    }
  }
  // InnoDB may still pick a concurrent drawer as deadlock victim; the whole
  // draw is then repeated after a short, growing pause.
  for (int attempt = 1;; ++attempt) {
    try {
      return drawNumber(db, prefix, counterKey, digits);
    } catch (const std::exception& e) {
      if (attempt >= 10 || !db::isTransient(e)) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(attempt * 2));
    }
  }
}

namespace {
std::string drawNumber(const db::DB& db, const std::string& prefix, const std::string& counterKey, int digits) {
  return db.transaction([&](db::Tx& tx) {
    int64_t number = 1;
    std::optional<std::string> current;
    try {
      current = ZaehlerSperren(tx, counterKey);
    } catch (const std::exception&) {
      rethrowWrapped("Nummernkreis " + quote(counterKey) + " konnte nicht gelesen werden");
    }
    if (current) number = parseInt(trim(*current)).value_or(1);
    std::string result = prefix + padLeft(std::to_string(number), digits);
    SetIntTx(tx, counterKey, number + 1);
    return result;
  });
}

}  // namespace

std::map<std::string, std::string> WerteDerKategorien(const db::DB& db, const std::vector<std::string>& kategorien) {
  std::map<std::string, std::string> m;
  if (kategorien.empty()) return m;
  std::string sql = "SELECT `key`, `value` FROM `settings` WHERE `category` IN (?";
  for (size_t i = 1; i < kategorien.size(); ++i) sql += ", ?";
  sql += ")";
  const db::Params p(kategorien.begin(), kategorien.end());
  for (const auto& row : db.query(sql, p)) m[row.get<std::string>(0)] = row.opt<std::string>(1).value_or("");
  return m;
}

void AendernWennVorhanden(const db::DB& db, const std::string& key, const std::string& value) {
  db.exec("UPDATE `settings` SET `value` = ? WHERE `key` = ?", {value, key});
}

}  // namespace kh::settings
