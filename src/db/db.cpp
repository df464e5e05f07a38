#include "db/db.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <random>
#include <unordered_map>
#include <thread>

#include "common/log.h"
#include "common/strings.h"
#include "config/config.h"
#include "db/engines.h"
#include "db/kept.h"
#include "db/nach_commit.h"
#include "db/pool.h"
#include "db/stand.h"
#include "common/uhr.h"

namespace kh::db {

bool isTransient(const std::exception& e) {
  std::string_view m = e.what();
  return m.find("Fehler 1213 (") != std::string_view::npos || m.find("Fehler 1205 (") != std::string_view::npos ||
         m.find(Ueberholt::kText) != std::string_view::npos;
}

namespace {
thread_local uint64_t anweisungenThread = 0;
std::atomic<uint64_t> anweisungenProzess{0};
}  // namespace

void anweisungGezaehlt() noexcept {
  ++anweisungenThread;
  anweisungenProzess.fetch_add(1, std::memory_order_relaxed);
}
uint64_t anweisungenDesThreads() noexcept { return anweisungenThread; }

bool beendet(std::string_view sql) { return startsWithKeyword(sql, {"ROLLBACK", "COMMIT", "PRAGMA"}); }

namespace {
thread_local AnweisungenBeobachten::Zeuge* beobachter = nullptr;
inline void gesehen(std::string_view sql, const Params& p) {
  if (beobachter) (*beobachter)(sql, p);
}
}  // namespace

AnweisungenBeobachten::AnweisungenBeobachten(Zeuge z) : zeuge_(std::move(z)), vorher_(beobachter) {
  beobachter = &zeuge_;
}
AnweisungenBeobachten::~AnweisungenBeobachten() { beobachter = vorher_; }
uint64_t anweisungenGesamt() noexcept { return anweisungenProzess.load(std::memory_order_relaxed); }

void transientPause(int attempt) {
  // A few milliseconds, growing and spread, so that two victims do not meet
  // again at once.
  thread_local std::minstd_rand zufall(std::random_device{}());
  int ms = 2 * attempt + int(zufall() % 5);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

namespace {

// --- what a statement changes -----------------------------------------------

bool beginntMit(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(0, p.size()) == p; }

// The kind of kept data a table holds.
daten::Arten datenartDerTabelle(std::string_view t) {
  using namespace daten;
  if (t == "datenstand") return 0;  // the marks themselves
  if (t == "settings" || t == "encrypted_credentials") return kEinstellungen;
  if (t == "betriebe") return kBetriebe;
  if (beginntMit(t, "betrieb_")) {
    if (t == "betrieb_chart_accounts" || t == "betrieb_vat_accounts" || t == "betrieb_euer_accounts" || t == "betrieb_euer_accounts_jahre" ||
        t == "betrieb_blocked_accounts")
      return kBetriebe | kKonten;
    return kBetriebe;
  }
  if (t == "users" || t == "roles" || t == "user_betrieb_access") return kZugriff;
  if (t == "user_sessions") return kSitzungen;
  if (t == "chart_of_accounts" || t == "fiscal_years" || t == "cost_centers" || t == "bank_accounts" ||
      t == "vat_returns" || t == "vat_return_history")
    return kKonten;
  if (t == "units" || t == "tax_rates" || t == "customer_groups" || t == "customers" || t == "customer_addresses" ||
      t == "customer_travel_costs" || t == "customer_group_travel_costs" || t == "shipping_carriers" ||
      t == "paypal_accounts" || t == "sumup_config")
    return kStammdaten;
  return kSonstige;
}

// Reads the statement text word by word: names (quoted or not, lower-cased,
// without a schema in front), skipping blanks, comments and quoted texts.
struct Woerter {
  std::string_view sql;
  size_t i = 0;
  // The next word or name, "" at the end; punctuation comes as one character.
  std::string naechstes() {
    for (;;) {
      while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
      if (sql.compare(i, 2, "--") == 0 || (i < sql.size() && sql[i] == '#')) {
        size_t e = sql.find('\n', i);
        i = e == std::string_view::npos ? sql.size() : e + 1;
      } else if (sql.compare(i, 2, "/*") == 0) {
        size_t e = sql.find("*/", i + 2);
        i = e == std::string_view::npos ? sql.size() : e + 2;
      } else {
        break;
      }
    }
    if (i >= sql.size()) return "";
    const char c = sql[i];
    std::string w;
    if (c == '`' || c == '"') {
      size_t e = sql.find(c, i + 1);
      if (e == std::string_view::npos) e = sql.size();
      w.assign(sql.substr(i + 1, e - i - 1));
      i = std::min(sql.size(), e + 1);
    } else if (c == '\'') {
      size_t e = i + 1;
      while (e < sql.size() && sql[e] != '\'') e += sql[e] == '\\' ? 2 : 1;
      i = std::min(sql.size(), e + 1);
      return "'";
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      size_t e = i;
      while (e < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[e])) || sql[e] == '_' || sql[e] == '$')) ++e;
      w.assign(sql.substr(i, e - i));
      i = e;
    } else {
      ++i;
      return std::string(1, c);
    }
    // `schema`.`table`: the table.
    if (i < sql.size() && sql[i] == '.') {
      ++i;
      return naechstes();
    }
    return toLower(w);
  }
};

// What a write statement changes, by kinds of kept data: the tables it
// names as its target (INSERT, REPLACE, UPDATE, DELETE; every table before
// SET or WHERE, so that an UPDATE or DELETE over joined tables counts them
// all). A DELETE on a kept table may cascade into others: it counts as all
// kept kinds. A change of the schema, and any statement not understood (one
// that begins with WITH may write), counts as all kinds. Reads, session settings and transaction control
// change nothing.
}  // namespace

daten::Arten schreibArten(std::string_view sql, bool* schema) {
  using namespace daten;
  Woerter w{sql};
  // A text of several statements (a script) may change anything.
  if (size_t semi = sql.find(';'); semi != std::string_view::npos &&
                                   sql.find_first_not_of(" \t\r\n;", semi) != std::string_view::npos) {
    Woerter alle{sql};
    bool getrennt = false;
    for (std::string t = alle.naechstes(); !t.empty(); t = alle.naechstes()) {
      if (t == ";") {
        getrennt = true;
      } else if (getrennt) {
        if (schema) *schema = true;
        return kAlle;
      }
    }
  }
  const std::string erstes = w.naechstes();
  static const std::set<std::string, std::less<>> nichts = {
      "select", "set", "pragma", "begin", "start", "commit", "rollback", "savepoint", "release", "show",
      "explain", "analyze", "optimize", "lock", "unlock", "do", "", "flush", "check", "checksum", "describe", "use"};
  static const std::set<std::string, std::less<>> aufbau = {"create", "alter", "drop", "rename", "truncate"};
  if (aufbau.count(erstes)) {
    if (schema) *schema = true;
    return kAlle;
  }
  if (nichts.count(erstes)) return 0;
  static const std::set<std::string, std::less<>> beiwoerter = {
      "low_priority", "delayed", "high_priority", "ignore", "into", "quick", "or", "replace", "abort", "fail",
      "rollback"};
  Arten a = 0;
  if (erstes == "insert" || erstes == "replace") {
    std::string t = w.naechstes();
    while (beiwoerter.count(t)) t = w.naechstes();
    return t.empty() ? kAlle : datenartDerTabelle(t);
  }
  if (erstes == "update" || erstes == "delete") {
    // Tables follow UPDATE, FROM, JOIN and commas; a name after a table is
    // its alias, the names of a join condition are columns.
    const bool loeschen = erstes == "delete";
    bool erwartet = !loeschen, gefunden = false;
    std::string t = w.naechstes();
    while (!t.empty() && t != "set" && t != "where" && t != "order" && t != "limit" && t != "returning") {
      if (t == "on") {
        do t = w.naechstes();
        while (!t.empty() && t != "join" && t != "set" && t != "where" && t != "," && t != "straight_join");
        continue;
      }
      if (t == "from" || t == "join" || t == "," || t == "straight_join") {
        erwartet = true;
      } else if (erwartet && !beiwoerter.count(t) && t != "inner" && t != "left" && t != "right" && t != "outer" &&
                 t != "cross" && t != "natural" && (std::isalnum(static_cast<unsigned char>(t[0])) || t[0] == '_')) {
        const Arten k = datenartDerTabelle(t);
        gefunden = true;
        a |= loeschen && (k & kBehalten) ? kBehalten | kSonstige : k;
        erwartet = false;
      }
      t = w.naechstes();
    }
    return gefunden ? a : kAlle;
  }
  return kAlle;
}

namespace {

// The ids of the rows of `datenstand` that stand for the kinds: 2 + bit,
// and for the documents, postings and the rest the spread row of the
// connection's number (see ChangeWatch).
std::string markenAnweisung(daten::Arten arten, uint64_t nummer) {
  std::string ids;
  for (unsigned k = 0; k < daten::kAnzahl; ++k)
    if ((arten & daten::kBehalten) & (1u << k)) ids += (ids.empty() ? "" : ", ") + std::to_string(k + 2);
  if (arten & daten::kSonstige)
    ids += (ids.empty() ? "" : ", ") + std::to_string(kVerteiltAb + int64_t(nummer % kVerteilt));
  return "UPDATE `datenstand` SET `stand` = `stand` + 1 WHERE `id` IN (" + ids + ")";
}

// MariaDB: raises the marks of the kinds of data a write changed, on the
// connection that wrote (inside its transaction, just before its commit,
// so that the marks commit with the rows and their row locks are held for
// the commit alone). A database without the counter rows (not yet
// updated, or a handle without a database) keeps nothing between requests
// anyway: its watch answers nullopt, so the missing table is no failure of
// the write.
void markenErhoehen(Conn& c, daten::Arten arten) {
  if (!(arten & daten::kAlle)) return;
  try {
    c.exec(markenAnweisung(arten, c.nummer()), {});
  } catch (const DBError& e) {
    std::string_view m = e.what();
    if (m.find("Fehler 1146 (") == std::string_view::npos && m.find("Fehler 1046 (") == std::string_view::npos) throw;
  }
}

// --- what the schema holds ----------------------------------------------------

// The answers of the catalogue questions, per open database, asked once per
// process: the install and update scripts fix what exists, and only a
// change of the schema through this process (which empties it) changes
// the answers.
std::mutex katalogMu;
std::map<std::tuple<uint64_t, std::string, std::string>, bool>& katalogAntworten() {
  static std::map<std::tuple<uint64_t, std::string, std::string>, bool> m;
  return m;
}
std::atomic<uint64_t> katalogStand{0};
void katalogVergessen() {
  std::lock_guard g(katalogMu);
  katalogAntworten().clear();
  katalogStand.fetch_add(1, std::memory_order_acq_rel);
}
// What a statement that is no query changed, by kinds; a change of the
// schema forgets the catalogue's answers.
daten::Arten geschrieben(std::string_view sql) {
  bool schema = false;
  const daten::Arten a = schreibArten(sql, &schema);
  if (schema) katalogVergessen();
  return a;
}

// The data versions read within the current scope of this thread, per watch.
struct ScopeVersions {
  int depth = 0;
  // Held, so that no other watch takes the address while the scope lasts.
  std::vector<std::pair<std::shared_ptr<ChangeWatch>, ChangeWatch::Staende>> read;
};
thread_local ScopeVersions scopeVersions;

// Within a scope (one web request) a thread keeps the reader it first
// used, and its statements share one read transaction: a page's dozen
// statements then take the file's shared-memory locks once instead of a
// dozen times, and the pool is asked once. The transaction ends (and the
// next statement sees everything committed since) after any use of this
// process's writer, when version() asks the other processes afresh, and
// after kReadSpan, so that a long request never holds back the
// write-ahead log's checkpoints. Another process's commit thus shows
// within kReadSpan, or with the next request.
struct PinnedReader {
  std::shared_ptr<Pool> pool;  // the reader pool it belongs to
  std::unique_ptr<Conn> conn;
  bool open = false;  // a read transaction runs
  uint64_t own = 0;   // the writer's count when it began
  std::chrono::steady_clock::time_point since;
};
thread_local PinnedReader pinned;
constexpr auto kReadSpan = std::chrono::milliseconds(200);

// Ends the read transaction; the connection stays with the thread.
void endRead() noexcept {
  if (!pinned.conn || !pinned.open) return;
  pinned.open = false;
  try {
    pinned.conn->exec("COMMIT", {});
  } catch (...) {
    // A failed statement may have ended the transaction already; a
    // connection that cannot go on is dropped.
    if (!pinned.conn->reusable()) {
      pinned.pool->release(std::move(pinned.conn), true);
      pinned.pool.reset();
    }
  }
}

// Gives the kept reader back to its pool.
void unpin() noexcept {
  endRead();
  if (pinned.conn) pinned.pool->release(std::move(pinned.conn));
  pinned.pool.reset();
}

// Within a scope (one web request) the same query of the same database
// gives the rows it gave before: a page's panels ask for the same document,
// customer and business again and again (a finalisation with its PDF and
// e-invoice a quarter of its statements). The rows are given again for as
// long as this process wrote nothing, version() did not ask the other
// processes afresh and at most kReadSpan, so that a request sees what an
// SQLite request sees through its snapshot, on either engine. Small results
// only; none inside a transaction (a session reads on its own).
struct Gedaechtnis {
  uint64_t pool = 0;   // which database
  uint64_t stand = 0;  // this process's writes when it was filled
  std::chrono::steady_clock::time_point seit;
  struct Antwort {
    Rows zeilen;
    std::shared_ptr<const std::vector<std::string>> spalten;  // null where the engine did not tell them
  };
  std::unordered_map<std::string, Antwort> zeilen;
  // What a page asked ahead (DB::vorabLesen), read at the mark its view
  // began with: its cards' values are kept under that mark, so the rows
  // stand for the whole view, however many other requests of the process
  // write meanwhile (under load every view would else ask ahead and then
  // ask every card again). Gone with the scope, a mark asked afresh, or a
  // write of this thread (the request sees its own writes).
  std::unordered_map<std::string, Antwort> vorab;
  uint64_t vorabPool = 0, vorabEigene = 0;
  void leeren() {
    zeilen.clear();
    pool = 0;
  }
  void allesLeeren() {
    leeren();
    vorab.clear();
    vorabPool = 0;
  }
  const Antwort* imVoraus(uint64_t p, const std::string& schluessel) {
    if (vorab.empty()) return nullptr;
    if (vorabPool != p || vorabEigene != Pool::eigene()) {
      vorab.clear();
      return nullptr;
    }
    auto it = vorab.find(schluessel);
    return it == vorab.end() ? nullptr : &it->second;
  }
};
thread_local Gedaechtnis gedaechtnis;
constexpr size_t kGedaechtnisZeilen = 64, kGedaechtnisEintraege = 256;
thread_local VorabMitschrift* mitschrift = nullptr;

std::string gedaechtnisSchluessel(std::string_view sql, const Params& params) {
  std::string k(sql);
  // Each value with its kind and length, so that no two lists of values
  // give one key.
  for (const auto& w : params) {
    const std::string v = w.isNull() ? std::string() : w.asString();
    k += '\x1f';
    k += char('0' + w.storage().index());
    k += std::to_string(v.size());
    k += ':';
    k += v;
  }
  return k;
}
}  // namespace

// --- work after a commit ------------------------------------------------------

namespace {
// Kept beside the sessions rather than in them, keyed by the session's
// address (moved with it), so that the handle's layout stays as it is.
std::mutex& nachCommitMu() {
  static std::mutex m;
  return m;
}
std::unordered_map<const Session*, std::vector<std::function<void()>>>& nachCommitArbeit() {
  static std::unordered_map<const Session*, std::vector<std::function<void()>>> m;
  return m;
}
std::atomic<size_t> nachCommitAnzahl{0};

std::vector<std::function<void()>> nachCommitNehmen(const Session* s) {
  if (nachCommitAnzahl.load(std::memory_order_acquire) == 0) return {};
  std::lock_guard<std::mutex> g(nachCommitMu());
  auto it = nachCommitArbeit().find(s);
  if (it == nachCommitArbeit().end()) return {};
  auto out = std::move(it->second);
  nachCommitArbeit().erase(it);
  nachCommitAnzahl.fetch_sub(1, std::memory_order_release);
  return out;
}
struct VorCommitArbeit {
  std::vector<std::pair<std::string, std::function<void(Session&)>>> liste;
};
std::unordered_map<const Session*, VorCommitArbeit>& vorCommitArbeit() {
  static std::unordered_map<const Session*, VorCommitArbeit> m;
  return m;
}
std::atomic<size_t> vorCommitAnzahl{0};

VorCommitArbeit vorCommitNehmen(const Session* s) {
  if (vorCommitAnzahl.load(std::memory_order_acquire) == 0) return {};
  std::lock_guard<std::mutex> g(nachCommitMu());
  auto it = vorCommitArbeit().find(s);
  if (it == vorCommitArbeit().end()) return {};
  auto out = std::move(it->second);
  vorCommitArbeit().erase(it);
  vorCommitAnzahl.fetch_sub(1, std::memory_order_release);
  return out;
}
}  // namespace

void vorCommit(Session& tx, const std::string& key, std::function<void(Session&)> f) {
  if (!f) return;
  if (!tx.offeneTransaktion()) {
    f(tx);
    return;
  }
  std::lock_guard<std::mutex> g(nachCommitMu());
  auto& arbeit = vorCommitArbeit()[&tx];
  if (arbeit.liste.empty()) vorCommitAnzahl.fetch_add(1, std::memory_order_release);
  for (const auto& [k, _] : arbeit.liste)
    if (k == key) return;
  arbeit.liste.emplace_back(key, std::move(f));
}

void nachCommit(Session& tx, std::function<void()> f) {
  if (!f) return;
  std::lock_guard<std::mutex> g(nachCommitMu());
  auto& liste = nachCommitArbeit()[&tx];
  if (liste.empty()) nachCommitAnzahl.fetch_add(1, std::memory_order_release);
  liste.push_back(std::move(f));
}

// --- Session ------------------------------------------------------------------

Session::Session(std::shared_ptr<Pool> pool, std::unique_ptr<Conn> conn, Dialect dialect, bool tx, bool readOnly)
    : pool_(std::move(pool)), conn_(std::move(conn)), dialect_(std::move(dialect)), tx_(tx), readOnly_(readOnly) {
  static std::atomic<uint64_t> zaehler{0};
  kennung_ = zaehler.fetch_add(1, std::memory_order_relaxed) + 1;
}

Session::Session(Session&& o) noexcept
    : pool_(std::move(o.pool_)),
      conn_(std::move(o.conn_)),
      dialect_(std::move(o.dialect_)),
      tx_(o.tx_),
      done_(o.done_),
      geaendert_(o.geaendert_),
      readOnly_(o.readOnly_),
      schnappschuss_(o.schnappschuss_),
      schreibanweisungen_(o.schreibanweisungen_),
      nurLesenAus_(o.nurLesenAus_),
      kennung_(o.kennung_),
      watch_(std::move(o.watch_)),
      markeVorBeginn_(o.markeVorBeginn_) {
  o.done_ = true;
  auto vorher = vorCommitNehmen(&o);
  if (!vorher.liste.empty()) {
    std::lock_guard<std::mutex> g(nachCommitMu());
    vorCommitArbeit()[this] = std::move(vorher);
    vorCommitAnzahl.fetch_add(1, std::memory_order_release);
  }
  auto arbeit = nachCommitNehmen(&o);
  try {
    for (auto& f : arbeit) nachCommit(*this, std::move(f));
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Arbeit nach dem Commit verloren: ") + e.what());
  }
}

Session::~Session() {
  // what a commit has not run is dropped with the transaction
  vorCommitNehmen(this);
  nachCommitNehmen(this);
  if (!conn_) return;
  bool broken = false;
  if (tx_ && !done_) {
    try {
      conn_->exec("ROLLBACK", {});
    } catch (...) {
      // a connection that cannot roll back is dropped below
      broken = true;
    }
  } else if (!tx_) {
    // A dedicated connection's writes (an install script, a migration)
    // raise the mark once, when it is given back.
    try {
      markieren();
    } catch (const std::exception& e) {
      broken = !conn_->reusable();
      log::line(log::kWarnung, std::string("Datenstand nicht erhöht: ") + e.what());
    }
  }
  release(broken);
}

namespace {
const char* const kNurLesen = "SQL: eine lesende Transaktion schreibt nicht";
}

ExecResult Session::exec(std::string_view sql, const Params& params) {
  if (!conn_ || (tx_ && done_)) throw DBError("SQL: die Transaktion ist bereits abgeschlossen");
  if (readOnly_) throw DBError(kNurLesen);
  gesehen(sql, params);
  vermerken(sql);
  bool schema = false;
  const daten::Arten arten = schreibArten(sql, &schema);
  if (arten & daten::kBetriebe) conn_->programmtagSetzen();
  ExecResult r = conn_->exec(sql, params);
  if (schema) katalogVergessen();
  // A statement that changed no row changes no kept value.
  if (r.rowsAffected > 0 || schema) geaendert_ |= arten;
  return r;
}

ExecResult Session::execOhneMarke(std::string_view sql, const Params& params) {
  if (!conn_ || (tx_ && done_)) throw DBError("SQL: die Transaktion ist bereits abgeschlossen");
  if (readOnly_) throw DBError(kNurLesen);
  gesehen(sql, params);
  vermerken(sql);
  ExecResult r = conn_->exec(sql, params);
  // No mark of a kept kind; yet this process's reads of the request must
  // not be given again from before the write (see DB::query).
  if (r.rowsAffected > 0) geaendert_ |= daten::kSonstige;
  return r;
}

ExecResult Session::execRows(std::string_view sql, const std::vector<Params>& rows) {
  if (!conn_ || (tx_ && done_)) throw DBError("SQL: die Transaktion ist bereits abgeschlossen");
  if (readOnly_) throw DBError(kNurLesen);
  if (rows.empty()) return {};
  gesehen(sql, rows.front());
  vermerken(sql);
  const daten::Arten arten = schreibArten(sql);
  if (arten & daten::kBetriebe) conn_->programmtagSetzen();
  ExecResult r = conn_->execRows(sql, rows);
  if (r.rowsAffected > 0) geaendert_ |= arten;
  return r;
}

Rows Session::query(std::string_view sql, const Params& params) {
  Rows rows;
  lesen(sql, params, nullptr, &rows);
  return rows;
}

void Session::each(std::string_view sql, const Params& params, const RowFn& fn) { lesen(sql, params, &fn, nullptr); }

void Session::lesen(std::string_view sql, const Params& params, const RowFn* fn, Rows* rows) {
  if (!conn_ || (tx_ && done_)) throw DBError("SQL: die Transaktion ist bereits abgeschlossen");
  // The engine refuses writes in it too (query_only, READ ONLY); this
  // tells them apart before they reach it.
  if (readOnly_ && !looksReadOnly(sql)) throw DBError(kNurLesen);
  gesehen(sql, params);
  vermerken(sql);
  if (fn) conn_->each(sql, params, *fn);
  else *rows = conn_->query(sql, params);
  // Not a query: what it changed is not told, so it counts as changed.
  if (!looksReadOnly(sql)) geaendert_ |= geschrieben(sql);
}

namespace {
// A single SELECT whose last words are FOR UPDATE: a locking read, which
// takes no snapshot. Anything else (a sub-query or a union, which may read
// plainly; a write, whose triggers may) is taken as one that may.
bool sperrendeLesung(std::string_view sql) {
  if (!looksReadOnly(sql)) return false;
  std::string t = toLower(trimView(sql));
  while (!t.empty() && t.back() == ';') t.pop_back();
  constexpr std::string_view kSchluss = "for update";
  return t.size() > kSchluss.size() && t.compare(t.size() - kSchluss.size(), kSchluss.size(), kSchluss) == 0 &&
         t.find("select", 6) == std::string::npos && t.find("union") == std::string::npos;
}
}  // namespace

void Session::vermerken(std::string_view sql) {
  if (tx_ && !schnappschuss_ && !sperrendeLesung(sql)) schnappschuss_ = true;
  if (!looksReadOnly(sql)) ++schreibanweisungen_;
}

uint64_t Session::katalog() const { return pool_ ? pool_->kennung() : 0; }

uint64_t DB::kennung() const { return pool_ ? pool_->kennung() : 0; }

void Session::markieren() {
  if (!geaendert_ || readOnly_) return;
  if (dialect_ == kMariaDB) markenErhoehen(*conn_, geaendert_);
  if (!tx_) pool_->wrote(geaendert_);
  if (!tx_) geaendert_ = 0;
}

Row Session::queryRow(std::string_view sql, const Params& params) {
  auto r = queryOpt(sql, params);
  if (!r) throw NoRows();
  return std::move(*r);
}

std::optional<Row> Session::queryOpt(std::string_view sql, const Params& params) {
  Rows rows = query(sql, params);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

void Session::commit() {
  if (!tx_ || done_ || !conn_) throw DBError("SQL: die Transaktion ist bereits abgeschlossen");
  // Work before the commit may register more; it runs until none is left.
  // Its failure leaves the transaction open for the caller's rollback.
  // What it registers again meanwhile reads nothing that changed since it
  // ran: each key runs once.
  std::set<std::string> erledigt;
  for (auto arbeit = vorCommitNehmen(this); !arbeit.liste.empty(); arbeit = vorCommitNehmen(this))
    for (auto& [k, f] : arbeit.liste)
      if (erledigt.insert(k).second) f(*this);
  done_ = true;
  try {
    // The marks rise in the same transaction as the rows they stand for;
    // this process counts the kinds once the commit stands.
    const daten::Arten geschrieben = readOnly_ ? 0 : geaendert_;
    markieren();
    conn_->exec("COMMIT", {});
    if (geschrieben) pool_->wrote(geschrieben);
    // What the request wrote stands: what follows it is not cut by a client
    // that stops waiting (a sign-in session's touch alone is no such write).
    if (geschrieben & ~daten::kSitzungen)
      if (abbruch::Anlass* a = abbruch::aktuell()) a->festgeschrieben();
    // The connection goes back at once: other writers need not wait for
    // the end of the caller's scope.
    release();
  } catch (...) {
    nachCommitNehmen(this);
    // A failed COMMIT leaves the transaction open on the connection: end it.
    try {
      conn_->exec("ROLLBACK", {});
    } catch (...) {
      // the COMMIT's error is rethrown below
    }
    throw;
  }
  for (auto& f : nachCommitNehmen(this)) {
    try {
      f();
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Arbeit nach dem Commit: ") + e.what());
    }
  }
}

void Session::rollback() {
  nachCommitNehmen(this);
  if (!tx_ || done_ || !conn_) return;
  done_ = true;
  conn_->exec("ROLLBACK", {});
  release();
}

void Session::release(bool broken) {
  if (!conn_) return;
  if (nurLesenAus_ && !broken) {
    try {
      conn_->exec("PRAGMA query_only = OFF", {});
    } catch (const std::exception& e) {
      // A writer that might stay read-only is not handed out again.
      log::line(log::kFehler, std::string("SQL: Schreibsperre nicht aufgehoben: ") + e.what());
      broken = true;
    }
  }
  pool_->release(std::move(conn_), broken, tx_ && !readOnly_);
}

// --- DB -----------------------------------------------------------------------

namespace {
// Runs fn on a connection of pool and gives it back; one that failed and
// cannot go on is dropped.
template <class F>
auto onConn(const std::shared_ptr<Pool>& pool, F&& fn) {
  auto c = pool->acquire();
  try {
    auto r = fn(*c);
    pool->release(std::move(c));
    return r;
  } catch (...) {
    bool broken = !c->reusable();
    pool->release(std::move(c), broken);
    throw;
  }
}

template <class F>
auto withConn(const std::shared_ptr<Pool>& pool, F&& fn) {
  if (!pool) throw DBError("SQL: die Datenbank ist geschlossen");
  // Never wait for the writer while holding a reader; and what this thread
  // writes, its next read must see.
  unpin();
  return onConn(pool, std::forward<F>(fn));
}
}  // namespace

ExecResult DB::exec(std::string_view sql, const Params& params) const {
  gesehen(sql, params);
  bool schema = false;
  const daten::Arten arten = schreibArten(sql, &schema);
  ExecResult r = withConn(pool_, [&](Conn& c) {
    if (arten & daten::kBetriebe) c.programmtagSetzen();
    ExecResult r = c.exec(sql, params);
    // A statement that changed no row raises no mark.
    if (isMariaDB() && (r.rowsAffected > 0 || schema)) markenErhoehen(c, arten);
    return r;
  });
  if (schema) katalogVergessen();
  if (r.rowsAffected > 0 || schema) pool_->wrote(arten);
  return r;
}

ExecResult DB::execOhneMarke(std::string_view sql, const Params& params) const {
  gesehen(sql, params);
  ExecResult r = withConn(pool_, [&](Conn& c) { return c.exec(sql, params); });
  if (r.rowsAffected > 0) pool_->wrote(daten::kSonstige);
  return r;
}

void DB::lesen(std::string_view sql, const std::function<void(Conn&)>& run) const {
  if (readers_ && looksReadOnly(sql)) {
    if (scopeVersions.depth > 0 && (!pinned.conn || pinned.pool == readers_)) {
      if (!pinned.conn) {
        pinned.conn = readers_->acquire();
        pinned.pool = readers_;
      }
      auto now = std::chrono::steady_clock::now();
      // Any commit of this process since the snapshot began (this thread's
      // own, too) must show in the next statement, as it would without.
      if (pinned.open && (now - pinned.since > kReadSpan || pool_->releases() != pinned.own)) endRead();
      try {
        if (pinned.conn && pinned.conn->onlyReads(sql)) {
          if (!pinned.open) {
            // Counted before the snapshot begins: it holds at least this.
            pinned.own = pool_->releases();
            pinned.conn->exec("BEGIN", {});
            pinned.open = true;
            pinned.since = now;
          }
          run(*pinned.conn);
          return;
        }
      } catch (...) {
        endRead();
        throw;
      }
    } else {
      const bool gelesen = onConn(readers_, [&](Conn& c) {
        if (!c.onlyReads(sql)) return false;
        run(c);
        return true;
      });
      if (gelesen) return;
    }
  }
  if (!looksReadOnly(sql)) {
    // Not a query: what it changed is not told, so it counts as changed.
    const daten::Arten arten = geschrieben(sql);
    withConn(pool_, [&](Conn& c) {
      run(c);
      if (isMariaDB()) markenErhoehen(c, arten);
      return true;
    });
    pool_->wrote(arten);
    return;
  }
  withConn(pool_, [&](Conn& c) {
    run(c);
    return true;
  });
}

namespace {
// The request's memory of this database, emptied first when it no longer
// holds (another database, a write of this process, kReadSpan past, full).
Gedaechtnis& gedaechtnisVon(const std::shared_ptr<Pool>& pool, bool maria) {
  Gedaechtnis& g = gedaechtnis;
  // SQLite: every use of the writer; MariaDB: every write that ended.
  const uint64_t stand = maria ? pool->writes() : pool->releases();
  const auto jetzt = std::chrono::steady_clock::now();
  if (g.pool != pool->kennung() || g.stand != stand || jetzt - g.seit > kReadSpan ||
      g.zeilen.size() >= kGedaechtnisEintraege) {
    g.leeren();
    g.pool = pool->kennung();
    g.stand = stand;
    g.seit = jetzt;
  }
  return g;
}
}  // namespace

Rows DB::query(std::string_view sql, const Params& params) const {
  gesehen(sql, params);
  const bool merken = scopeVersions.depth > 0 && pool_ && looksReadOnly(sql);
  std::string schluessel;
  if (merken) {
    Gedaechtnis& g = gedaechtnisVon(pool_, isMariaDB());
    schluessel = gedaechtnisSchluessel(sql, params);
    if (auto it = g.zeilen.find(schluessel); it != g.zeilen.end()) {
      if (mitschrift) mitschrift->notieren(sql, params, it->second.spalten);
      return it->second.zeilen;
    }
    if (const auto* a = g.imVoraus(pool_->kennung(), schluessel)) {
      if (mitschrift) mitschrift->notieren(sql, params, a->spalten);
      return a->zeilen;
    }
  }
  Rows rows;
  std::shared_ptr<const std::vector<std::string>> spalten;
  lesen(sql, [&](Conn& c) {
    rows = c.query(sql, params);
    if (merken) spalten = c.spalten();
  });
  if (merken && mitschrift) {
    // An engine that does not tell the columns: those of the first row.
    if (!spalten && !rows.empty()) spalten = std::make_shared<const std::vector<std::string>>(rows.front().columns());
    mitschrift->notieren(sql, params, spalten);
  }
  if (merken && rows.size() <= kGedaechtnisZeilen && gedaechtnis.pool == pool_->kennung())
    gedaechtnis.zeilen.emplace(std::move(schluessel), Gedaechtnis::Antwort{rows, spalten});
  return rows;
}

// --- queries asked ahead ------------------------------------------------------

VorabMitschrift::VorabMitschrift() : vorher_(mitschrift) { mitschrift = this; }
VorabMitschrift::~VorabMitschrift() { mitschrift = vorher_; }

void VorabMitschrift::notieren(std::string_view sql, const Params& params,
                               std::shared_ptr<const std::vector<std::string>> spalten) {
  // An enclosing record (a benchmark's around a page's own) gets it too.
  if (vorher_) vorher_->notieren(sql, params, spalten);
  if (!gesehen_.insert(gedaechtnisSchluessel(sql, params)).second) return;
  fragen_.push_back({std::string(sql), params, std::move(spalten)});
}

namespace {
// Whether the text ends in a LIMIT of its own: LIMIT n, LIMIT n, m or
// LIMIT n OFFSET m, each a number or a placeholder. One of a sub-query is
// followed by its closing parenthesis.
bool mitGrenze(std::string_view sql) {
  std::string t = toLower(trimView(sql));
  const size_t p = t.rfind("limit");
  if (p == std::string::npos || (p > 0 && (std::isalnum(static_cast<unsigned char>(t[p - 1])) || t[p - 1] == '_')))
    return false;
  size_t i = p + 5;
  auto leer = [&] {
    const size_t vor = i;
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    return i > vor;
  };
  auto wert = [&] {
    if (i < t.size() && t[i] == '?') return ++i, true;
    const size_t vor = i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    return i > vor;
  };
  if (!leer() || !wert()) return false;
  leer();
  if (i == t.size()) return true;
  if (t[i] == ',') ++i;
  else if (t.compare(i, 6, "offset") == 0) i += 6;
  else return false;
  leer();
  if (!wert()) return false;
  leer();
  return i == t.size();
}
}  // namespace

Vorabanweisung VorabAnweisung(const std::vector<Vorabfrage>& fragen, bool mariadb) {
  std::vector<size_t> genommen;
  size_t breite = 0;
  for (size_t i = 0; i < fragen.size(); ++i) {
    const Vorabfrage& f = fragen[i];
    const std::string_view t = trimView(f.sql);
    // A single SELECT of known columns; a script's text is no such query,
    // and one whose columns share a name cannot stand as a derived table.
    if (!f.spalten || f.spalten->empty() || t.size() < 7 || toLower(t.substr(0, 7)) != "select " ||
        t.find(';') != std::string_view::npos)
      continue;
    std::set<std::string> namen;
    bool doppelt = false;
    for (const auto& n : *f.spalten) doppelt = doppelt || !namen.insert(toLower(n)).second;
    if (doppelt) continue;
    genommen.push_back(i);
    breite += f.spalten->size();
  }
  Vorabanweisung a;
  if (genommen.size() < 2) return a;
  size_t vor = 0;
  for (size_t k = 0; k < genommen.size(); ++k) {
    const Vorabfrage& f = fragen[genommen[k]];
    const size_t n = f.spalten->size();
    std::string teil = "SELECT " + std::to_string(k) + " AS kh_frage";
    for (size_t j = 0; j < vor; ++j) teil += ", NULL";
    teil += ", kh_q.*";
    for (size_t j = vor + n; j < breite; ++j) teil += ", NULL";
    // A derived table with a limit is made in its own order and read in
    // it; one without may be merged into the outer select, its order lost.
    teil += " FROM (" + f.sql + (mitGrenze(f.sql) ? "" : mariadb ? " LIMIT 18446744073709551615" : " LIMIT -1") + ") kh_q";
    a.sql += (a.sql.empty() ? "" : " UNION ALL ") + teil;
    a.params.insert(a.params.end(), f.params.begin(), f.params.end());
    a.fragen.push_back(genommen[k]);
    vor += n;
  }
  return a;
}

void DB::vorabLesen(const std::vector<Vorabfrage>& fragen) const {
  if (!isMariaDB() || !pool_ || scopeVersions.depth == 0) return;
  const Vorabanweisung a = VorabAnweisung(fragen);
  if (a.fragen.empty()) return;
  // Each query's columns from where the ones before it end.
  std::vector<size_t> ab(a.fragen.size() + 1, 1);
  for (size_t k = 0; k < a.fragen.size(); ++k) ab[k + 1] = ab[k] + fragen[a.fragen[k]].spalten->size();
  std::vector<Rows> je(a.fragen.size());
  try {
    gesehen(a.sql, a.params);
    Rows rows;
    lesen(a.sql, [&](Conn& c) { rows = c.query(a.sql, a.params); });
    for (const Row& r : rows) {
      const int64_t k = r.get<int64_t>(0);
      if (k < 0 || size_t(k) >= je.size() || r.size() != ab.back())
        throw DBError("eine Zeile ohne ihre Frage (" + std::to_string(k) + ", " + std::to_string(r.size()) +
                      " Spalten)");
      std::vector<Value> werte;
      werte.reserve(ab[k + 1] - ab[k]);
      for (size_t j = ab[k]; j < ab[k + 1]; ++j) werte.push_back(r.at(j));
      je[k].emplace_back(fragen[a.fragen[k]].spalten, std::move(werte));
    }
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Fragen im Voraus nicht gestellt, sie kommen einzeln: ") + e.what());
    return;
  }
  Gedaechtnis& g = gedaechtnisVon(pool_, true);
  g.vorab.clear();
  g.vorabPool = pool_->kennung();
  g.vorabEigene = Pool::eigene();
  for (size_t k = 0; k < a.fragen.size(); ++k) {
    if (je[k].size() > kGedaechtnisZeilen) continue;
    const Vorabfrage& f = fragen[a.fragen[k]];
    g.vorab[gedaechtnisSchluessel(f.sql, f.params)] = Gedaechtnis::Antwort{std::move(je[k]), f.spalten};
  }
}

void DB::each(std::string_view sql, const Params& params, const RowFn& fn) const {
  gesehen(sql, params);
  lesen(sql, [&](Conn& c) { c.each(sql, params, fn); });
}

Row DB::queryRow(std::string_view sql, const Params& params) const {
  auto r = queryOpt(sql, params);
  if (!r) throw NoRows();
  return std::move(*r);
}

Row EineZeileAus(const DB& db, const std::vector<Einzeilig>& fragen) {
  if (fragen.empty()) return Row();
  if (fragen.size() == 1) return db.queryRow(fragen.front().sql, fragen.front().params);
  // MariaDB makes a temporary table of each derived table and plans it on
  // its own: a question of one column stands there as a sub-query in the
  // select list (a second row of it is an error of the server, as is a
  // second row of the joined tables here). SQLite joins them all.
  const bool maria = db.isMariaDB();
  std::string auswahl, von;
  Params vorn, hinten;
  size_t spalten = 0;
  for (size_t i = 0; i < fragen.size(); ++i) {
    const Einzeilig& f = fragen[i];
    if (!auswahl.empty()) auswahl += ", ";
    const std::string name = "k" + std::to_string(i);
    if (maria && f.spalten == 1) {
      auswahl += "(" + f.sql + ") AS " + name;
      vorn.insert(vorn.end(), f.params.begin(), f.params.end());
    } else {
      auswahl += name + ".*";
      von += (von.empty() ? " FROM " : " CROSS JOIN ") + ("(" + f.sql + ") " + name);
      hinten.insert(hinten.end(), f.params.begin(), f.params.end());
    }
    spalten += f.spalten;
  }
  vorn.insert(vorn.end(), hinten.begin(), hinten.end());
  Rows rows = db.query("SELECT " + auswahl + von, vorn);
  if (rows.size() != 1)
    throw DBError("Fragen einer Zeile: " + std::to_string(rows.size()) + " Zeilen statt einer");
  if (rows.front().size() != spalten)
    throw DBError("Fragen einer Zeile: " + std::to_string(rows.front().size()) + " Spalten statt " +
                  std::to_string(spalten));
  return std::move(rows.front());
}

std::optional<Row> DB::queryOpt(std::string_view sql, const Params& params) const {
  Rows rows = query(sql, params);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

Tx DB::begin() const {
  if (!pool_) throw DBError("SQL: die Datenbank ist geschlossen");
  unpin();
  auto c = pool_->acquire(true);
  try {
    // IMMEDIATE takes the file's write lock at once (waiting through the
    // busy timeout for another process): a deferred transaction that first
    // read and then wrote could fail at once on another process's commit.
    c->exec(isMariaDB() ? "START TRANSACTION" : "BEGIN IMMEDIATE", {});
  } catch (...) {
    pool_->release(std::move(c), true, true);
    throw;
  }
  Session s(pool_, std::move(c), dialect_, true);
  // SQLite: the write lock is held from BEGIN IMMEDIATE on, so the
  // transaction reads the latest commit. MariaDB: only when the request
  // took its mark before, its snapshot cannot predate that mark.
  bool marke = isSQLite();
  if (!marke && watch_)
    for (const auto& [w, dv] : scopeVersions.read)
      if (w == watch_) marke = scopeVersions.depth > 0;
  s.markeVorBeginn_ = marke;
  s.watch_ = watch_;
  return s;
}

Session DB::beginRead() const {
  if (!pool_) throw DBError("SQL: die Datenbank ist geschlossen");
  unpin();
  // Without readers the writer serves (a scratch database, one connection);
  // the transaction still only reads there: "BEGIN" defers its locks.
  // It is made read-only for the time (query_only), so that the engine,
  // too, refuses what it might write.
  const bool leihe = isSQLite() && !readers_;
  const std::shared_ptr<Pool>& pool = readers_ ? readers_ : pool_;
  auto c = pool->acquire();
  try {
    if (leihe) c->exec("PRAGMA query_only = ON", {});
    c->exec(isMariaDB() ? "START TRANSACTION READ ONLY" : "BEGIN", {});
  } catch (...) {
    // A lent writer may be left read-only: it is closed, not handed out.
    pool->release(std::move(c), true);
    throw;
  }
  Session s(pool, std::move(c), dialect_, true, true);
  s.nurLesenAus_ = leihe;
  return s;
}

Session DB::conn() const {
  if (!pool_) throw DBError("SQL: die Datenbank ist geschlossen");
  unpin();
  return Session(pool_, pool_->acquire(), dialect_, false);
}

Session DB::eigeneVerbindung() const {
  if (!pool_) throw DBError("SQL: die Datenbank ist geschlossen");
  // A pool of one of its own, which goes with the session that holds the
  // last reference to it.
  auto eigen = std::make_shared<Pool>(pool_->factory(), 1);
  auto c = eigen->acquire();
  return Session(std::move(eigen), std::move(c), dialect_, false);
}

void DB::ping() const {
  withConn(pool_, [](Conn& c) {
    c.ping();
    return 0;
  });
}

void DB::close() {
  if (readers_ && pinned.pool == readers_) unpin();
  if (pool_) pool_->close();
  if (readers_) readers_->close();
  if (watch_) watch_->close();
}

uint64_t eigeneSchreibvorgaenge() noexcept { return Pool::eigene(); }

VersionScope::VersionScope() { ++scopeVersions.depth; }

VersionScope::~VersionScope() {
  if (--scopeVersions.depth == 0) {
    scopeVersions.read.clear();
    gedaechtnis.allesLeeren();
    unpin();
  }
}

// The mark of the kinds of data of a database (see DB::version); also asked
// by a transaction for the rows it keeps.
std::optional<Version> markeVon(const std::shared_ptr<Pool>& pool, const std::shared_ptr<Pool>& readers,
                                const std::shared_ptr<ChangeWatch>& watch, bool maria, daten::Arten arten);

std::optional<Version> DB::version(daten::Arten arten) const {
  return markeVon(pool_, readers_, watch_, isMariaDB(), arten);
}

std::optional<Version> markeVon(const std::shared_ptr<Pool>& pool, const std::shared_ptr<Pool>& readers,
                                const std::shared_ptr<ChangeWatch>& watch, bool maria, daten::Arten arten) {
  if (!watch || !pool) return std::nullopt;
  // The writer's count first: a use that ends after this point moves it,
  // whether or not the watch already saw its commit. MariaDB counts the
  // writes of the kinds asked; SQLite every use of the writer.
  Version v;
  v.arten = arten;
  v.own = maria ? pool->writes(arten) : pool->releases();
  v.source = watch->id();
  ScopeVersions& sv = scopeVersions;
  bool fresh = true;
  ChangeWatch::Staende st{};
  if (sv.depth > 0)
    for (const auto& [w, dv] : sv.read)
      if (w == watch) {
        st = dv;
        fresh = false;
        break;
      }
  if (fresh) {
    // What the request read before may predate the mark given now.
    gedaechtnis.allesLeeren();
    auto dv = watch->staende();
    if (!dv) return std::nullopt;
    st = *dv;
    if (sv.depth > 0) sv.read.emplace_back(watch, *dv);
  }
  if (maria) {
    // A kind without a row (a database not yet updated) has no mark: its
    // values are read afresh.
    v.other = 0;
    for (unsigned k = 0; k < daten::kAnzahl; ++k)
      if (arten & (1u << k)) {
        if (st[k] < 0) return std::nullopt;
        v.other += st[k];
      }
  } else {
    v.other = st[daten::kAnzahl];
  }
  // A value read for this mark must not come from an older snapshot: a
  // read transaction begun before the other processes were asked ends
  // here. (One that predates a commit of this process ends at its next
  // statement anyway.)
  if (fresh && pinned.open && pinned.pool == readers) endRead();
  return v;
}

void DB::optimize(const std::vector<std::string>& importedTables) const {
  if (!isSQLite()) return;
  Session s = conn();
  // ANALYZE looks at about this many rows per index: statistics good enough
  // for the planner in milliseconds, however large the tables are.
  s.exec("PRAGMA analysis_limit = 400");
  bool ohne = !tableExistsOn(s, "sqlite_stat1") || s.queryRow("SELECT COUNT(*) FROM sqlite_stat1").get<int64_t>(0) == 0;
  if (ohne || importedTables.empty()) {
    s.exec("ANALYZE");
  } else {
    for (const auto& t : importedTables) s.exec("ANALYZE `" + t + "`");
  }
  s.exec("PRAGMA optimize");
  // Open readers keep the statistics they were opened with.
  if (readers_) readers_->erneuern();
}

void DB::backupSQLite(const std::string& from, const std::string& to) { sqliteBackup(from, to, 5000); }

// --- catalogue ------------------------------------------------------------------

namespace {

template <class Q>
bool tableExistsWith(const Dialect& d, std::string_view table, Q&& query) {
  if (d == kSQLite) return !query("SELECT name FROM sqlite_master WHERE type='table' AND name = ?", Params{table}).empty();
  if (d == kMariaDB)
    return !query("SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = ?",
                  Params{table})
                .empty();
  throw Error("unbekannter Dialekt " + quote(d));
}

// Unicode simple case folding is approximated by ASCII folding: the program's
// identifiers are ASCII letters, digits and underscores.
template <class Q>
bool columnExistsWith(const Dialect& d, std::string_view table, std::string_view column, Q&& query) {
  if (d == kSQLite) {
    // table_xinfo: table_info leaves out the generated columns.
    Rows rows = query("PRAGMA table_xinfo(`" + std::string(table) + "`)", Params{});
    std::string want = toLower(column);
    for (const auto& r : rows)
      if (toLower(r.at("name").asString()) == want) return true;
    return false;
  }
  if (d == kMariaDB) {
    Rows rows = query(
        "SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = ? AND column_name = ?",
        Params{table, column});
    return !rows.empty() && rows.front().get<int64_t>(0) > 0;
  }
  throw Error("unbekannter Dialekt " + quote(d));
}

}  // namespace

// The kept answer to a catalogue question of the database behind pool, or
// the answer of ask, kept.
template <class F>
bool katalogFrage(uint64_t pool, std::string_view table, std::string_view column, F&& ask) {
  auto key = std::make_tuple(pool, std::string(table), std::string(column));
  uint64_t stand;
  {
    std::lock_guard g(katalogMu);
    if (auto it = katalogAntworten().find(key); it != katalogAntworten().end()) return it->second;
    stand = katalogStand.load(std::memory_order_acquire);
  }
  const bool antwort = ask();
  std::lock_guard g(katalogMu);
  // A change of the schema while asking: the answer is not kept.
  if (stand == katalogStand.load(std::memory_order_acquire)) katalogAntworten()[key] = antwort;
  return antwort;
}

bool DB::tableExists(std::string_view table) const {
  return katalogFrage(pool_ ? pool_->kennung() : 0, table, "", [&] {
    return tableExistsWith(dialect_, table, [&](std::string_view sql, const Params& p) { return query(sql, p); });
  });
}

std::vector<std::string> DB::tables() const {
  Rows rows = isMariaDB() ? query("SELECT `table_name` FROM `information_schema`.`tables` WHERE `table_schema` = DATABASE()")
                          : query("SELECT `name` FROM `sqlite_master` WHERE `type` = 'table'");
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(r.get<std::string>(0));
  return out;
}

bool DB::columnExists(std::string_view table, std::string_view column) const {
  return katalogFrage(pool_ ? pool_->kennung() : 0, table, column.empty() ? std::string_view("\x01") : column, [&] {
    return columnExistsWith(dialect_, table, column,
                            [&](std::string_view sql, const Params& p) { return query(sql, p); });
  });
}

bool tableExistsOn(Session& s, std::string_view table) {
  return katalogFrage(s.katalog(), table, "", [&] {
    return tableExistsWith(s.dialect(), table, [&](std::string_view sql, const Params& p) { return s.query(sql, p); });
  });
}

bool columnExistsOn(Session& s, std::string_view table, std::string_view column) {
  return katalogFrage(s.katalog(), table, column.empty() ? std::string_view("\x01") : column, [&] {
    return columnExistsWith(s.dialect(), table, column,
                            [&](std::string_view sql, const Params& p) { return s.query(sql, p); });
  });
}

// --- opening --------------------------------------------------------------------

namespace {
// How a new installation gets its database, for the messages of a missing
// one: the empty database is made by the build, not shipped.
std::string neueDatenbankHinweis(const std::string& ziel) {
  return "kopieren Sie deploy/sqlite/kontorbuchhaus-empty.db (die leere Datenbank, die „make empty-db“ im "
         "Quellordner erstellt) " + ziel + " (das Programm legt weder die Datenbankdatei noch das Schema selbst an)";
}
}  // namespace

DB Open(const config::Config& cfg) {
  const auto& d = cfg.DB;
  if (d.Driver == "sqlite") {
    // A relative path found neither beside the configuration nor where an
    // earlier version counted from: the message names the places looked
    // at, so that an operator finds the installation's database rather
    // than copying an empty one over its place.
    struct stat st {};
    if (!d.SQLite.Gesucht.empty() && ::stat(d.SQLite.Path.c_str(), &st) != 0 && errno == ENOENT)
      throw Error("SQLite-Datenbank " + quote(d.SQLite.Path) + " fehlt (gesucht: " + join(d.SQLite.Gesucht, ", ") + ")" +
                  (d.SQLite.EigeneKonfiguration.empty()
                       ? std::string()
                       : "; der Ordner des Programms zählt nicht, er gehört mit " + d.SQLite.EigeneKonfiguration +
                             " zu einer eigenen Installation") +
                  ". Liegt die Datenbank einer bestehenden Installation anderswo, tragen Sie ihren Pfad absolut "
                  "ein oder geben Sie den Ordner der Installation mit -workdir an; nur für eine Neuinstallation " +
                  neueDatenbankHinweis("nach " + quote(d.SQLite.Path)));
    return openSQLite(d.SQLite.Path);
  }
  if (d.Driver == "mariadb")
    return openMariaDB(d.MariaDB.Host, int(d.MariaDB.Port), d.MariaDB.Name, d.MariaDB.User, d.MariaDB.Password,
                       d.MariaDB.Charset);
  throw Error("unbekannter db.driver " + quote(d.Driver) + " (erlaubt: sqlite, mariadb)");
}

// How long a statement waits for another connection's write lock, or for a
// checkpoint that holds the log, before it reports the file as locked.
constexpr int kBusyMs = 5000;

DB openSQLite(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    int err = errno;
    if (err == ENOENT)
      throw Error("SQLite-Datenbank " + quote(path) + " fehlt; für eine Neuinstallation " +
                  neueDatenbankHinweis("an diesen Pfad"));
    throw Error("SQLite-Datenbank " + quote(path) + " konnte nicht geprüft werden: stat " + path + ": " +
                std::strerror(err));
  }
  if (S_ISDIR(st.st_mode)) throw Error("SQLite-Pfad " + quote(path) + " ist ein Verzeichnis, keine Datenbankdatei");
  // A write that queues for the one writer while the write before it waits
  // for the file another process holds fails after the busy time of its
  // own, not after the waits of all before it.
  auto warte = std::make_shared<Dateiwarte>();
  auto writer =
      std::make_shared<Pool>([path, warte] { return sqliteConnect(path, SQLiteRole::Writer, kBusyMs, warte); }, 1);
  writer->dateiwarteSetzen(warte, std::chrono::milliseconds(kBusyMs));
  // About one reader per core: more could not run at once anyway. A
  // request keeps its reader to its end; should every reader stay taken
  // for seconds (held by handlers that wait on something else), one more
  // opens for the time. Not sooner: under load, long pages queue for a
  // reader, and fresh connections (cold caches) would only slow them.
  int n = std::clamp(int(std::thread::hardware_concurrency()), 2, 16);
  auto readers = std::make_shared<Pool>([path] { return sqliteConnect(path, SQLiteRole::Reader, kBusyMs); }, n,
                                        std::chrono::seconds(5));
  auto watch = std::make_shared<ChangeWatch>([path] { return sqliteConnect(path, SQLiteRole::Watch, kBusyMs); });
  DB db(writer, readers, watch);
  try {
    db.ping();
  } catch (...) {
    rethrowWrapped("SQLite-Datenbank " + quote(path) + " nicht erreichbar");
  }
  return db;
}

// A scratch file may still be shared: a test's second process works on the
// same file. Without a busy timeout the first write that met the other's
// lock failed at once.
DB OpenSQLiteScratch(const std::string& path) {
  auto pool = std::make_shared<Pool>([path] { return sqliteConnect(path, SQLiteRole::Scratch, kBusyMs); }, 1);
  auto watch = std::make_shared<ChangeWatch>([path] { return sqliteConnect(path, SQLiteRole::Watch, kBusyMs); });
  return DB(pool, nullptr, watch);
}

MariaDBSettings MariaDBDSN(const std::string& host, int port, const std::string& name, const std::string& user,
                           const std::string& password, const std::string& charset) {
  MariaDBSettings s;
  s.host = host.empty() ? "127.0.0.1" : host;
  s.port = port == 0 ? 3306 : port;
  s.address = (s.host.find(':') != std::string::npos ? "[" + s.host + "]" : s.host) + ":" + std::to_string(s.port);
  s.user = user;
  s.password = password;
  s.database = name;
  s.charset = charset.empty() ? "utf8mb4" : charset;
  return s;
}

// Connections of a MariaDB watch: each serves the requests of its threads,
// those behind one reading share the next; more would only hold idle
// connections on the server.
constexpr unsigned kMariaDBWaechter = 4;
// The pool's connections, and how many of them transactions may hold at
// once: the others serve a page's statements, which hold one only while
// it runs, never while a writer waits for a row's lock.
constexpr int kMariaDBVerbindungen = 10;
constexpr int kMariaDBTransaktionen = 8;

DB openMariaDB(const std::string& host, int port, const std::string& name, const std::string& user,
               const std::string& password, const std::string& charset) {
  MariaDBSettings s = MariaDBDSN(host, port, name, user, password, charset);
  auto pool = std::make_shared<Pool>([s] { return mariadbConnect(s); }, kMariaDBVerbindungen);
  pool->transaktionenBegrenzen(kMariaDBTransaktionen);
  // The mark of the committed state: the counter row, one short read per
  // request (see VersionScope) on one of a few connections of the watch.
  // Without the row (a database not yet updated) or without an answer
  // nothing is kept, every use reads afresh.
  auto watch = std::make_shared<ChangeWatch>([s] { return mariadbConnect(s); },
                                             "SELECT `id`, `stand` FROM `datenstand`", kMariaDBWaechter);
  DB db(pool, watch, kMariaDB);
  const std::string wo = "MariaDB unter " + s.address;
  try {
    db.ping();
  } catch (const Unerreichbar& e) {
    // The engine's words first, then what a newcomer checks.
    throw Unerreichbar(wo + " nicht erreichbar: " + e.what() +
                       " – läuft der MariaDB-Server? Prüfen mit \"sudo mariadb-admin ping\", starten mit \"sudo "
                       "systemctl start mariadb\" (host und port unter [db.mariadb] der Konfiguration nennen den "
                       "Server)");
  } catch (const DBError& e) {
    const std::string_view text = e.what();
    if (text.starts_with("Fehler 1045 ") || text.starts_with("Fehler 1698 "))
      throw DBError(wo + ": Anmeldung als " + quote(s.user) + " abgelehnt: " + std::string(text) +
                    " – Benutzer und Passwort stehen unter [db.mariadb] (user, password) der Konfiguration");
    if (text.starts_with("Fehler 1044 ") || text.starts_with("Fehler 1049 "))
      throw DBError(wo + ": Datenbank " + quote(s.database) + " nicht zugänglich: " + std::string(text) +
                    " – gibt es sie (CREATE DATABASE), und darf " + quote(s.user) +
                    " sie benutzen (GRANT)? Ihr Name steht unter [db.mariadb] (name) der Konfiguration");
    rethrowWrapped(wo + " nicht erreichbar");
  } catch (...) {
    rethrowWrapped(wo + " nicht erreichbar");
  }
  return db;
}

// --- kept rows ------------------------------------------------------------------

namespace {
using BehalteneZeilen = Kept<std::pair<uint64_t, std::string>, std::shared_ptr<const Rows>>;

// One store per set of kinds: a store keeps the values of one mark only.
BehalteneZeilen& zeilenSpeicher(daten::Arten arten) {
  static std::mutex mu;
  static std::map<daten::Arten, std::unique_ptr<BehalteneZeilen>> speicher;
  std::lock_guard g(mu);
  auto& p = speicher[arten];
  if (!p) p = std::make_unique<BehalteneZeilen>(512);
  return *p;
}

std::string zeilenSchluessel(const std::string& sql, const Params& params) {
  std::string schluessel = sql;
  for (const auto& w : params) {
    schluessel += '\x1f';
    schluessel += std::to_string(w.storage().index());
    schluessel += w.isNull() ? std::string() : w.asString();
  }
  return schluessel;
}
}  // namespace

Rows behalteneZeilen(Session& s, daten::Arten arten, const std::string& sql, const Params& params) {
  if (!s.tx_ || (s.geaendert_ & arten)) return s.query(sql, params);
  const auto v = markeVon(s.pool_, nullptr, s.watch_, s.dialect_ == kMariaDB, arten);
  if (!v) return s.query(sql, params);
  BehalteneZeilen& k = zeilenSpeicher(arten);
  const auto schluessel = std::make_pair(v->source, zeilenSchluessel(sql, params));
  if (!s.markeVorBeginn_) {
    if (auto da = k.find(v, schluessel)) return **da;
    return s.query(sql, params);
  }
  return *k.get(v, schluessel, [&] { return std::make_shared<const Rows>(s.query(sql, params)); });
}

Rows behalteneZeilen(const DB& db, daten::Arten arten, const std::string& sql, const Params& params) {
  const auto v = db.version(arten);
  if (!v) return db.query(sql, params);
  return *zeilenSpeicher(arten).get(v, {v->source, zeilenSchluessel(sql, params)},
                                    [&] { return std::make_shared<const Rows>(db.query(sql, params)); });
}

// --- time zone ------------------------------------------------------------------

std::string zoneOffsetText(long seconds) {
  const char* sign = seconds < 0 ? "-" : "+";
  long a = seconds < 0 ? -seconds : seconds;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%02ld:%02ld", sign, a / 3600, (a % 3600) / 60);
  return buf;
}

std::string SitzungsZeitzone(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm = uhr::lokal(tt);
  return zoneOffsetText(tm.tm_gmtoff);
}

namespace {

std::atomic<DoppeltBenenner> doppeltNamen{nullptr};

std::string doppeltText(std::string_view tabelle, std::string_view schluessel) {
  const DoppeltBenenner f = doppeltNamen.load();
  const std::string namen = f ? f(tabelle, schluessel) : std::string();
  return (namen.empty() ? std::string() : namen + ": ") + "Dieser Wert ist bereits vergeben – bitte einen anderen angeben.";
}

// The table a statement writes: INSERT [IGNORE] INTO `t`, REPLACE INTO `t`, UPDATE `t`.
std::string tabelleDes(std::string_view sql) {
  std::string s;
  for (char c : sql.substr(0, 200)) s += (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  for (std::string_view w : {"INTO ", "UPDATE "}) {
    const size_t p = s.find(w);
    if (p == std::string::npos) continue;
    size_t i = p + w.size();
    while (i < sql.size() && (sql[i] == ' ' || sql[i] == '`')) ++i;
    size_t e = i;
    while (e < sql.size() && sql[e] != '`' && sql[e] != ' ' && sql[e] != '(') ++e;
    return std::string(sql.substr(i, e - i));
  }
  return "";
}

std::atomic<SpaltenBenenner> spaltenNamen{nullptr};

// The text between `von` and the next `bis` after it, from the last `von`
// when `letztes`; nullopt when `von` is not there.
std::optional<std::string> zwischen(std::string_view t, std::string_view von, char bis, bool letztes = false) {
  const size_t p = letztes ? t.rfind(von) : t.find(von);
  if (p == std::string_view::npos) return std::nullopt;
  const size_t a = p + von.size();
  const size_t e = t.find(bis, a);
  return std::string(t.substr(a, e == std::string_view::npos ? std::string_view::npos : e - a));
}

// `db`.`t`.`c` (or `t`.`c`, or `c`): table and column.
std::pair<std::string, std::string> tabelleUndSpalte(std::string_view genannt) {
  std::vector<std::string> teile;
  for (const auto& t : split(genannt, '.')) {
    std::string w = trim(t);
    if (w.size() >= 2 && w.front() == '`' && w.back() == '`') w = w.substr(1, w.size() - 2);
    teile.push_back(w);
  }
  if (teile.empty()) return {};
  if (teile.size() == 1) return {"", teile[0]};
  return {teile[teile.size() - 2], teile.back()};
}

std::string abgewiesenText(std::string_view tabelle, std::string_view spalte, Abgewiesen::Grund g) {
  const SpaltenBenenner f = spaltenNamen.load();
  const std::string label = f && !spalte.empty() ? f(tabelle, spalte) : std::string();
  const std::string feld = label.empty() ? std::string() : "„" + label + "“";
  using G = Abgewiesen::Grund;
  std::string text;
  switch (g) {
    case G::ZuLang:
      text = feld.empty() ? "Ein Text ist zu lang für sein Feld" : feld + ": Der Text ist zu lang für dieses Feld";
      break;
    case G::Bereich:
      text = feld.empty() ? "Eine Zahl ist zu groß oder zu klein für ihr Feld"
                          : feld + ": Die Zahl ist zu groß oder zu klein für dieses Feld";
      break;
    case G::Ungueltig:
      text = feld.empty() ? "Ein Wert hat nicht die Form, die sein Feld verlangt"
                          : feld + ": Der Wert hat nicht die Form, die dieses Feld verlangt";
      break;
    case G::Leer:
      text = feld.empty() ? "Ein Pflichtfeld ist leer" : feld + " darf nicht leer sein";
      break;
    case G::Bedingung:
      text = feld.empty() ? "Ein Wert ist für sein Feld nicht zulässig"
                          : feld + ": Der Wert ist für dieses Feld nicht zulässig";
      break;
  }
  return text + " – nichts wurde gespeichert.";
}

}  // namespace

Doppelt::Doppelt(std::string tabelle, std::string schluessel, std::string detail)
    : DBError(ErrorKind::Conflict, doppeltText(tabelle, schluessel)),
      tabelle_(std::move(tabelle)),
      schluessel_(std::move(schluessel)),
      detail_(std::move(detail)) {}

void doppeltBenennen(DoppeltBenenner f) { doppeltNamen.store(f); }

Abgewiesen::Abgewiesen(std::string tabelle, std::string spalte, Grund grund, std::string detail)
    : DBError(ErrorKind::Invalid, abgewiesenText(tabelle, spalte, grund)),
      tabelle_(std::move(tabelle)),
      spalte_(std::move(spalte)),
      grund_(grund),
      detail_(std::move(detail)) {
  // the column's name and the engine's words are for the developer
  log::line(log::kWarnung, "Datenbank wies einen Wert ab (" + tabelle_ + "." + spalte_ + "): " + detail_);
}

void spalteBenennen(SpaltenBenenner f) { spaltenNamen.store(f); }

std::optional<Abgewiesen> abgewiesenAus(std::string_view text, std::string_view sql) {
  using G = Abgewiesen::Grund;
  const std::string tabelle = tabelleDes(sql);
  auto mit = [&](G g, std::pair<std::string, std::string> tc) {
    return Abgewiesen(tc.first.empty() ? tabelle : tc.first, tc.second, g, std::string(text));
  };
  // SQLite: "CHECK constraint failed: c" (a column's constraint is named
  // after it; older versions give the expression), "NOT NULL constraint
  // failed: t.c"
  if (auto c = zwischen(text, "CHECK constraint failed: ", '\n')) {
    std::string name = trim(*c);
    const size_t e = name.find_first_of(" (");
    if (e != std::string::npos) name = name.substr(0, e);
    return mit(G::Bedingung, tabelleUndSpalte(name));
  }
  if (auto c = zwischen(text, "NOT NULL constraint failed: ", '\n')) return mit(G::Leer, tabelleUndSpalte(trim(*c)));
  // MariaDB: "Fehler N (SQLSTATE): …"
  const auto nummer = zwischen(text, "Fehler ", ' ');
  if (!nummer) return std::nullopt;
  const std::string& n = *nummer;
  if (n == "1406" || n == "1264" || n == "1265") {
    auto c = zwischen(text, "for column '", '\'');
    const G g = n == "1406" ? G::ZuLang : n == "1264" ? G::Bereich : G::Ungueltig;
    return mit(g, {"", c.value_or("")});
  }
  if (n == "1366" || n == "1292") {
    // "Incorrect decimal value: 'abc' for column `db`.`t`.`c` at row 1"
    auto c = zwischen(text, " for column ", ' ', true);
    return mit(G::Ungueltig, tabelleUndSpalte(c.value_or("")));
  }
  if (n == "1048") return mit(G::Leer, {"", zwischen(text, "Column '", '\'').value_or("")});
  if (n == "4025") {
    // "CONSTRAINT `t.c` failed for `db`.`t`": a column's constraint is
    // named after it
    auto name = zwischen(text, "CONSTRAINT `", '`').value_or("");
    auto fuer = tabelleUndSpalte(zwischen(text, " failed for ", ' ').value_or(""));
    const size_t punkt = name.rfind('.');
    return mit(G::Bedingung, {fuer.second, punkt == std::string::npos ? name : name.substr(punkt + 1)});
  }
  if (n == "3819") return mit(G::Bedingung, {"", ""});
  return std::nullopt;
}

std::optional<Doppelt> doppeltAus(std::string_view text, std::string_view sql) {
  // SQLite: "UNIQUE constraint failed: t.a, t.b"
  if (const size_t p = text.find("UNIQUE constraint failed: "); p != std::string_view::npos) {
    std::string tabelle, spalten;
    for (const auto& teil : split(text.substr(p + 26), ',')) {
      const std::string t = trim(teil);
      const size_t punkt = t.find('.');
      if (punkt == std::string::npos) continue;
      tabelle = t.substr(0, punkt);
      spalten += (spalten.empty() ? "" : ",") + t.substr(punkt + 1);
    }
    return Doppelt(tabelle, spalten, std::string(text));
  }
  // MariaDB: "Fehler 1062 (23000): Duplicate entry 'x' for key 'k'" ('t.k' in newer versions)
  if (text.find("Fehler 1062 ") != std::string_view::npos || text.find("Duplicate entry") != std::string_view::npos) {
    std::string schluessel;
    if (const size_t k = text.rfind("for key '"); k != std::string_view::npos) {
      const size_t e = text.find('\'', k + 9);
      schluessel = std::string(text.substr(k + 9, e == std::string_view::npos ? std::string_view::npos : e - k - 9));
    }
    std::string tabelle = tabelleDes(sql);
    if (const size_t punkt = schluessel.find('.'); punkt != std::string::npos) {
      tabelle = schluessel.substr(0, punkt);
      schluessel = schluessel.substr(punkt + 1);
    }
    return Doppelt(tabelle, schluessel, std::string(text));
  }
  return std::nullopt;
}

}  // namespace kh::db
