#pragma once
// Engine connections (internal to the db package).
#include <atomic>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>

#include "db/db.h"

namespace kh::db {

// What an SQLite connection is for.
enum class SQLiteRole {
  Scratch,  // a throw-away file: created when missing; else as Writer
  Writer,   // the one connection that writes: WAL, synchronous=FULL
  Reader,   // reads outside transactions: refuses to write (query_only)
  // Asked for PRAGMA data_version alone: never reads the schema, so it does
  // not hold a parsed copy of it (about 2 MB each, one per thread that asks)
  Watch,
};

// When a connection last waited for the file another process holds (its
// busy handler at work), shared by the connections of one pool: nanoseconds
// of the steady clock, 0 never.
struct Dateiwarte {
  std::atomic<int64_t> zuletzt{0};
  // Whether a connection waits for the file at this moment.
  bool jetzt() const;
};

// Opens one SQLite connection with foreign keys on.
// busyTimeoutMs < 0: no busy timeout. warte: where its waits for the file
// are noted (for the pool that hands it out).
std::unique_ptr<Conn> sqliteConnect(const std::string& path, SQLiteRole role, int busyTimeoutMs,
                                    std::shared_ptr<Dateiwarte> warte = nullptr);

// The bytes the parsed schema of an SQLite connection holds (0: none read).
int64_t sqliteSchemaBytes(Conn& c);

// How many statements SQLite connections of this process have prepared: a
// kept statement is not prepared again.
uint64_t sqliteVorbereitungen();

// Copies a database through SQLite's online backup API into a new file, so
// that pages still in the write-ahead log are part of the copy.
void sqliteBackup(const std::string& from, const std::string& to, int busyTimeoutMs);

// Whether the text is one statement that only reads: it starts with SELECT
// or WITH (after blanks and comments). Cheap, and checked again by the engine.
bool looksReadOnly(std::string_view sql);
// Whether the first word after blanks and comments is one of the words
// (given in upper case; compared ignoring case).
bool startsWithKeyword(std::string_view sql, std::initializer_list<std::string_view> words);

std::unique_ptr<Conn> mariadbConnect(const MariaDBSettings& s);

// The kinds of kept data a statement may change (see db.cpp); schema is
// set for a change of the schema.
daten::Arten schreibArten(std::string_view sql, bool* schema = nullptr);

// Counts one statement sent to an engine (see anweisungenDesThreads).
void anweisungGezaehlt() noexcept;

// Whether the statement ends a transaction or gives a connection back
// (ROLLBACK, COMMIT, PRAGMA): these still run after the request's stop, so
// that a stopped request leaves no transaction open behind it.
bool beendet(std::string_view sql);

// Runs the statement of connection c under the stop of the request in
// scope (common/abbruch.h): refused when the stop is set already,
// interrupted through c when it is set while the statement runs; the
// engine's error is then given as abbruch::Abgebrochen.
template <class F>
auto unterStopp(Conn& c, std::string_view sql, F&& f) {
  if (!abbruch::aktuell() || beendet(sql)) return f();
  abbruch::Wache w(c);
  try {
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      // A statement the server stops may still end without an error
      // (MariaDB's SLEEP answers 1): its result is no longer wanted.
      w.fehlgeschlagen("");
    } else {
      auto r = f();
      w.fehlgeschlagen("");
      return r;
    }
  } catch (const abbruch::Abgebrochen&) {
    throw;
  } catch (const std::exception& e) {
    w.fehlgeschlagen(e.what());
    throw;
  }
}

}  // namespace kh::db
