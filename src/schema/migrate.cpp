#include "schema/migrate.h"

#include <re2/re2.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <memory>

#include "common/strings.h"
#include "common/utf8.h"

namespace kh::schema {

namespace {

const char* const kLedgerTable = "schema_migrations";

// The patterns of the script syntax, compiled once.
struct Patterns {
  RE2 stepMarker{R"((?m)^--\s*schritt:\s*(\S+)\s*$)"};
  RE2 guardLine{R"((?im)^--\s*guard:\s*(.+)$)"};
  RE2 tempName{R"((?i)(__?neu|_new|_tmp|_alt|_old)$)"};
  RE2 alterAdd{R"((?is)ALTER\s+TABLE\s+`?([A-Za-z0-9_]+)`?\s+ADD\s+(?:COLUMN\s+)?(?:IF\s+NOT\s+EXISTS\s+)?`?([A-Za-z0-9_]+)`?)"};
  RE2 createTable{R"((?is)CREATE\s+TABLE\s+(?:IF\s+NOT\s+EXISTS\s+)?`?([A-Za-z0-9_]+)`?)"};
  RE2 alterTableRest{R"((?is)^\s*ALTER\s+TABLE\s+`?([A-Za-z0-9_]+)`?\s+(.*)$)"};
  RE2 addClause{R"((?is)(?:^|,)\s*ADD\s+(?:COLUMN\s+)?(?:IF\s+NOT\s+EXISTS\s+)?`?([A-Za-z0-9_]+)`?)"};
  RE2 ifExists{R"((?i)\s+IF\s+(NOT\s+)?EXISTS\b)"};
  RE2 addColumn{R"((?i)\bADD\s+COLUMN\s+)"};
  RE2 addUniqueIndex{R"((?i)\bADD\s+UNIQUE\s+(?:KEY|INDEX)\s+)"};
  RE2 addIndex{R"((?i)\bADD\s+(?:KEY|INDEX)\s+)"};
  RE2 createTableWord{R"((?i)\bCREATE\s+TABLE\s+)"};
  RE2 createIndex{R"((?i)\bCREATE\s+(UNIQUE\s+)?INDEX\s+)"};
  RE2 createTrigger{R"((?i)\bCREATE\s+TRIGGER\s+)"};
  RE2 dropColumn{R"((?i)\bDROP\s+COLUMN\s+)"};
  RE2 dropIndex{R"((?i)\bDROP\s+(?:INDEX|KEY)\s+)"};
  RE2 foreignKey{R"((?i)\bFOREIGN\s+KEY\s+\()"};
};

const Patterns& pat() {
  static const Patterns p;
  return p;
}

struct Match {
  size_t begin = 0, end = 0;
  std::vector<std::string> groups;  // group 1..n
};

// All non-overlapping matches, leftmost first; anchors see the whole text.
std::vector<Match> findAll(const RE2& re, std::string_view text) {
  std::vector<Match> out;
  const int n = re.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> sub(n + 1);
  re2::StringPiece whole(text.data(), text.size());
  size_t pos = 0;
  while (pos <= text.size()) {
    if (!re.Match(whole, pos, text.size(), RE2::UNANCHORED, sub.data(), n + 1)) break;
    Match m;
    m.begin = size_t(sub[0].data() - text.data());
    m.end = m.begin + sub[0].size();
    for (int g = 1; g <= n; ++g) m.groups.emplace_back(sub[g].data() ? std::string(sub[g]) : std::string());
    out.push_back(std::move(m));
    pos = out.back().end > out.back().begin ? out.back().end : out.back().end + 1;
  }
  return out;
}

std::optional<Match> findFirst(const RE2& re, std::string_view text) {
  const int n = re.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> sub(n + 1);
  re2::StringPiece whole(text.data(), text.size());
  if (!re.Match(whole, 0, text.size(), RE2::UNANCHORED, sub.data(), n + 1)) return std::nullopt;
  Match m;
  m.begin = size_t(sub[0].data() - text.data());
  m.end = m.begin + sub[0].size();
  for (int g = 1; g <= n; ++g) m.groups.emplace_back(sub[g].data() ? std::string(sub[g]) : std::string());
  return m;
}

bool isTempName(const std::string& name) { return RE2::PartialMatch(name, pat().tempName); }

// --- UTF-8 ------------------------------------------------------------------

// Decodes UTF-8; every byte of an invalid sequence becomes U+FFFD.
std::u32string decodeUTF8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    int len = 0;
    char32_t cp = 0, min = 0;
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
    bool ok = len > 0 && i + len <= n;
    for (int k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}


bool isWordChar(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool isAsciiLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char32_t upper(char32_t c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

// The keyword (upper case) stands at i as a whole word.
bool keywordAt(const std::u32string& t, size_t i, std::string_view kw) {
  if (i + kw.size() > t.size()) return false;
  if (i > 0 && isWordChar(t[i - 1])) return false;
  for (size_t k = 0; k < kw.size(); ++k)
    if (upper(t[i + k]) != char32_t(kw[k])) return false;
  size_t after = i + kw.size();
  return after >= t.size() || !isWordChar(t[after]);
}

bool isCommentLine(std::string_view line) { return startsWith(trim(line), "--"); }

// Statements of a text without comment lines, each trimmed.
std::string ohneKommentarzeilen(std::string_view stmt) {
  std::string out;
  for (const auto& line : split(stmt, '\n')) {
    if (isCommentLine(line)) continue;
    out += line;
    out += '\n';
  }
  return trim(out);
}

bool guardQuery(db::DB& db, const std::string& query) {
  try {
    db::Row row = db.queryRow(query);
    if (row.size() == 0) throw db::DBError("die Abfrage liefert keine Spalte");
    const db::Value& v = row.at(0);
    if (v.isNull()) throw db::DBError("der Wert ist NULL");
    if (auto d = std::get_if<double>(&v.storage())) {
      if (*d != std::floor(*d)) throw db::DBError("der Wert ist keine ganze Zahl");
      return *d > 0;
    }
    return v.asInt() > 0;
  } catch (...) {
    rethrowWrapped("Wächterabfrage (-- guard:) schlug fehl");
  }
}

bool derivedGuardSatisfied(db::DB& db, const DerivedGuard& g) {
  if (!db.tableExists(g.table)) return false;
  if (g.column.empty()) return true;
  return db.columnExists(g.table, g.column);
}

// Rules 2 to 4 of the guard check: the text's guard line, else its derived
// guard, else fulfilled.
bool ownGuardSatisfied(db::DB& db, const Migration& m) {
  if (auto q = guardLine(m.SQL)) return guardQuery(db, *q);
  if (auto g = guardFor(m.SQL)) return derivedGuardSatisfied(db, *g);
  return true;
}

std::string shortStepName(const Migration& step) {
  auto pos = step.Name.find('#');
  return pos == std::string::npos ? step.Name : step.Name.substr(pos + 1);
}

[[noreturn]] void throwStatementError(const std::string& file, const std::string& stmt) {
  auto cur = std::current_exception();
  throw Error(file + ": " + errorText(cur) + "\nAnweisung: " + kuerzen(stmt), cur);
}

// Executes a text without steps.
void runStatements(db::DB& db, const Migration& m) {
  std::vector<std::string> stmts;
  for (const auto& s : SplitStatements(m.SQL)) {
    std::string t = trim(s);
    if (t.empty() || isCommentOnly(t)) continue;
    stmts.push_back(std::move(t));
  }
  bool direct = false;
  for (const auto& s : stmts) {
    std::string w = ersterBefehl(s);
    if (w == "BEGIN" || w == "START" || w == "COMMIT" || w == "ROLLBACK" || w == "END" || w == "PRAGMA") {
      direct = true;
      break;
    }
  }

  if (direct) {
    // The script manages its own transactions and connection settings, so
    // every statement must reach the same connection: on MariaDB's pool the
    // statements are pinned to one connection for the whole script.
    db::Session s = db.conn();
    for (const auto& stmt : stmts) {
      try {
        s.exec(stmt);
      } catch (...) {
        // Do not hand the connection back with the script's own transaction
        // still open; this is what ending the connection would do anyway.
        auto cur = std::current_exception();
        try {
          s.exec("ROLLBACK");
        } catch (...) {
          // the script's own error below is the one to report
        }
        try {
          std::rethrow_exception(cur);
        } catch (...) {
          throwStatementError(m.File, stmt);
        }
      }
    }
    return;
  }

  std::optional<db::Tx> tx;
  try {
    tx.emplace(db.begin());
  } catch (...) {
    rethrowWrapped(m.Name + ": Transaktion konnte nicht geöffnet werden");
  }
  for (const auto& stmt : stmts) {
    try {
      tx->exec(stmt);
    } catch (...) {
      auto cur = std::current_exception();
      try {
        tx->rollback();
      } catch (...) {
        // the statement's error below is the one to report
      }
      try {
        std::rethrow_exception(cur);
      } catch (...) {
        throwStatementError(m.File, stmt);
      }
    }
  }
  try {
    tx->commit();
  } catch (...) {
    rethrowWrapped(m.Name + ": Änderungen konnten nicht festgeschrieben werden");
  }
}

void markNachgeholt(db::DB& db, const Migration& m) {
  db.exec("UPDATE `schema_migrations` SET `applied_by` = ? WHERE `version` = ?", {"nachgeholt", m.Name});
}

std::string applyRewrites(std::string line, bool isAlter) {
  const Patterns& p = pat();
  RE2::GlobalReplace(&line, p.ifExists, "");
  RE2::GlobalReplace(&line, p.addColumn, "ADD COLUMN IF NOT EXISTS ");
  RE2::GlobalReplace(&line, p.addUniqueIndex, "ADD UNIQUE INDEX IF NOT EXISTS ");
  RE2::GlobalReplace(&line, p.addIndex, "ADD INDEX IF NOT EXISTS ");
  RE2::GlobalReplace(&line, p.createTableWord, "CREATE TABLE IF NOT EXISTS ");
  RE2::GlobalReplace(&line, p.createIndex, "CREATE \\1INDEX IF NOT EXISTS ");
  RE2::GlobalReplace(&line, p.createTrigger, "CREATE TRIGGER IF NOT EXISTS ");
  RE2::GlobalReplace(&line, p.dropColumn, "DROP COLUMN IF EXISTS ");
  RE2::GlobalReplace(&line, p.dropIndex, "DROP INDEX IF EXISTS ");
  if (isAlter) RE2::GlobalReplace(&line, p.foreignKey, "FOREIGN KEY IF NOT EXISTS (");
  return line;
}

}  // namespace

// --- statement splitter -----------------------------------------------------

bool isTransactionBegin(std::u32string_view t, size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\r' || t[i] == '\n')) ++i;
  if (i >= t.size() || t[i] == ';') return true;
  std::string word;
  while (i < t.size() && isAsciiLetter(t[i])) word.push_back(char(upper(t[i++])));
  return word == "WORK" || word == "DEFERRED" || word == "IMMEDIATE" || word == "EXCLUSIVE" ||
         word == "TRANSACTION";
}

std::vector<std::string> SplitStatements(std::string_view text) {
  const std::u32string t = decodeUTF8(text);
  const size_t n = t.size();
  std::vector<std::string> out;
  std::string buf;
  enum class In { Code, Single, Back, Double } in = In::Code;
  int block = 0, caseDepth = 0;
  // The statement end as the MariaDB client knows it: "DELIMITER //" on a
  // line of its own sets another one, so that the body of a trigger or
  // procedure may hold ";" (and the script runs in that client unchanged).
  std::u32string delim = U";";
  auto codeInBuf = [&] { return !ohneKommentarzeilen(buf).empty(); };

  for (size_t i = 0; i < n; ++i) {
    const char32_t c = t[i];
    switch (in) {
      case In::Single:
        appendUTF8(buf, c);
        if (c == '\'') {
          if (i + 1 < n && t[i + 1] == '\'') {
            appendUTF8(buf, '\'');
            ++i;
          } else {
            in = In::Code;
          }
        }
        continue;
      case In::Back:
        appendUTF8(buf, c);
        if (c == '`') in = In::Code;
        continue;
      case In::Double:
        appendUTF8(buf, c);
        if (c == '"') in = In::Code;
        continue;
      case In::Code:
        break;
    }
    if (c == '"') {
      appendUTF8(buf, c);
      in = In::Double;
      continue;
    }
    if (c == '/' && i + 1 < n && t[i + 1] == '*') {
      size_t j = i + 2;
      while (j + 1 < n && !(t[j] == '*' && t[j + 1] == '/')) ++j;
      size_t end = (j + 1 < n) ? j + 2 : n;  // unclosed: to the end of the text
      for (size_t k = i; k < end; ++k) appendUTF8(buf, t[k]);
      i = end - 1;
      continue;
    }
    if (c == '\'') {
      appendUTF8(buf, c);
      in = In::Single;
      continue;
    }
    if (c == '`') {
      appendUTF8(buf, c);
      in = In::Back;
      continue;
    }
    if (c == '-' && i + 1 < n && t[i + 1] == '-') {
      size_t k = i;
      while (k < n) {
        appendUTF8(buf, t[k]);
        if (t[k] == '\n') break;
        ++k;
      }
      i = k < n ? k : n - 1;
      continue;
    }

    if (keywordAt(t, i, "DELIMITER") && !codeInBuf()) {
      size_t k = i + 9;
      std::string rest;
      while (k < n && t[k] != '\n') appendUTF8(rest, t[k++]);
      rest = trim(rest);
      if (!rest.empty() && rest.find_first_of(" \t") == std::string::npos) {
        delim = decodeUTF8(rest);
        i = k < n ? k : n - 1;
        continue;
      }
    }
    if (delim != U";") {
      if (t.compare(i, delim.size(), delim) == 0) {
        std::string s = trim(buf);
        if (!s.empty()) out.push_back(std::move(s));
        buf.clear();
        i += delim.size() - 1;
        continue;
      }
      appendUTF8(buf, c);
      continue;
    }

    if (keywordAt(t, i, "BEGIN")) {
      if (!isTransactionBegin(t, i + 5)) ++block;
    } else if (block > 0 && keywordAt(t, i, "CASE")) {
      ++caseDepth;
    } else if (keywordAt(t, i, "END")) {
      if (caseDepth > 0) --caseDepth;
      else if (block > 0) --block;
    }

    if (c == ';' && block == 0) {
      buf.push_back(';');
      std::string s = trim(buf);
      if (!s.empty() && s != ";") out.push_back(std::move(s));
      buf.clear();
      continue;
    }
    appendUTF8(buf, c);
  }
  std::string rest = trim(buf);
  if (!rest.empty()) out.push_back(std::move(rest));
  return out;
}

// --- text operations --------------------------------------------------------

std::string ersterBefehl(std::string_view stmt) {
  for (const auto& raw : split(stmt, '\n')) {
    std::string line = trim(raw);
    if (line.empty() || startsWith(line, "--")) continue;
    std::string word;
    for (char ch : line) {
      if (!isAsciiLetter(static_cast<unsigned char>(ch))) break;
      word.push_back(ch);
    }
    return toUpper(word);
  }
  return {};
}

bool isCommentOnly(std::string_view stmt) {
  for (const auto& raw : split(stmt, '\n')) {
    std::string line = trim(raw);
    if (!line.empty() && !startsWith(line, "--")) return false;
  }
  return true;
}

std::string kuerzen(std::string_view stmt) {
  std::string out;
  size_t i = 0;
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < stmt.size()) {
    while (i < stmt.size() && ws(stmt[i])) ++i;
    size_t b = i;
    while (i < stmt.size() && !ws(stmt[i])) ++i;
    if (i > b) {
      if (!out.empty()) out.push_back(' ');
      out.append(stmt.substr(b, i - b));
    }
  }
  const size_t limit = 160;
  if (out.size() <= limit) return out;
  // Cut at a character boundary so that the message stays valid UTF-8.
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  return out.substr(0, cut) + " \u2026";
}

std::string wiederholbar(std::string_view sql) {
  std::vector<std::string> parts;
  for (const auto& stmt : SplitStatements(sql)) {
    const bool isAlter = ersterBefehl(stmt) == "ALTER";
    std::vector<std::string> lines = split(stmt, '\n');
    for (auto& line : lines) {
      if (isCommentLine(line)) continue;
      line = applyRewrites(std::move(line), isAlter);
    }
    // A statement with ";" inside (a trigger body) keeps an end mark of its
    // own, so that the rewritten script splits as the original did; its
    // leading comment lines (step markers, guards) stay in front.
    std::string code = ohneKommentarzeilen(join(lines, "\n"));
    const bool mitEnde = !code.empty() && code.back() == ';';
    if (mitEnde) code.pop_back();
    if (!mitEnde && !code.empty() && code.find(';') == std::string::npos) {
      // a statement that ended at another mark ends at ";" here
      for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (!isCommentLine(*it) && !trim(*it).empty()) {
          *it = trim(*it) + ";";
          break;
        }
    } else if (code.find(';') != std::string::npos) {
      size_t erste = 0;
      while (erste < lines.size() && (isCommentLine(lines[erste]) || trim(lines[erste]).empty())) ++erste;
      std::vector<std::string> vorn(lines.begin(), lines.begin() + long(erste));
      vorn.push_back("DELIMITER $$");
      vorn.push_back(code + "$$");
      vorn.push_back("DELIMITER ;");
      lines = std::move(vorn);
    }
    parts.push_back(join(lines, "\n"));
  }
  std::string out = join(parts, "\n");
  out += '\n';
  return out;
}

std::string formatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  bool neg = ns < 0;
  uint64_t a = neg ? uint64_t(-(ns + 1)) + 1 : uint64_t(ns);
  uint64_t ms = (a + 500000) / 1000000;  // halves round away from zero
  if (ms == 0) return "0s";
  std::string out = neg ? "-" : "";
  if (ms < 1000) return out + std::to_string(ms) + "ms";
  uint64_t h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, frac = ms % 1000;
  if (h > 0) out += std::to_string(h) + "h";
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  out += std::to_string(s);
  if (frac) {
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%03u", unsigned(frac));
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out + "s";
}

std::string Format(const MigrationResult& r) {
  std::string out;
  for (const auto& h : r.Hinweise) out += "Hinweis: " + h + "\n";
  if (!r.Nachgeholt.empty()) {
    out += std::to_string(r.Nachgeholt.size()) +
           " Skripte waren als angewandt verbucht, ihre Struktur fehlte - nachgeholt:\n";
    for (const auto& n : r.Nachgeholt) out += "  ! " + n + "\n";
  }
  if (!r.Applied.empty() || !r.Adopted.empty()) {
    if (!r.Adopted.empty()) {
      out += std::to_string(r.Adopted.size()) + " Skripte waren bereits im Bestand enthalten und wurden nur vermerkt:\n";
      for (const auto& n : r.Adopted) out += "  - " + n + "\n";
    }
    if (!r.Applied.empty()) {
      out += std::to_string(r.Applied.size()) + " Skripte wurden angewendet:\n";
      for (const auto& n : r.Applied) out += "  + " + n + "\n";
    }
    out += "Dauer: " + formatDuration(r.Duration) + "\n";
  } else if (r.Nachgeholt.empty()) {
    out += "Datenbank ist aktuell - keine Schema-Aktualisierung nötig.\n";
  }
  return out;
}

// --- steps and guards -------------------------------------------------------

std::vector<Migration> Schritte(const Migration& m) {
  std::vector<Migration> steps;
  auto markers = findAll(pat().stepMarker, m.SQL);
  for (size_t i = 0; i < markers.size(); ++i) {
    size_t from = markers[i].end;
    size_t to = i + 1 < markers.size() ? markers[i + 1].begin : m.SQL.size();
    steps.push_back(Migration{m.Name + "#" + markers[i].groups[0], m.File, m.SQL.substr(from, to - from)});
  }
  return steps;
}

std::optional<std::string> guardLine(std::string_view sql) {
  auto mm = findFirst(pat().guardLine, sql);
  if (!mm) return std::nullopt;
  return trim(mm->groups[0]);
}

std::optional<DerivedGuard> guardFor(std::string_view sql) {
  if (auto a = findFirst(pat().alterAdd, sql); a && !isTempName(a->groups[0]))
    return DerivedGuard{a->groups[0], a->groups[1]};
  for (const auto& c : findAll(pat().createTable, sql))
    if (!isTempName(c.groups[0])) return DerivedGuard{c.groups[0], ""};
  return std::nullopt;
}

bool mitWaechter(const Migration& m) {
  return !Schritte(m).empty() || guardLine(m.SQL).has_value() || guardFor(m.SQL).has_value();
}

bool guardSatisfied(db::DB& db, const Migration& m) {
  auto steps = Schritte(m);
  if (steps.empty()) return ownGuardSatisfied(db, m);
  for (const auto& step : steps) {
    auto q = guardLine(step.SQL);
    if (!q) throw Error(step.Name + ": Schritt ohne Wächter (-- guard:)");
    if (!guardQuery(db, *q)) return false;
    if (!strukturVorhanden(db, step.SQL)) return false;
  }
  return true;
}

StrukturObjekte strukturObjekte(std::string_view sql) {
  StrukturObjekte out;
  const Patterns& p = pat();
  for (const auto& raw : SplitStatements(sql)) {
    std::string stmt = ohneKommentarzeilen(raw);
    if (startsWith(toUpper(stmt), "CREATE")) {
      if (auto c = findFirst(p.createTable, stmt)) {
        if (!isTempName(c->groups[0])) out.tables.push_back(c->groups[0]);
        continue;
      }
    }
    std::string table, rest;
    if (!RE2::FullMatch(stmt, p.alterTableRest, &table, &rest)) continue;
    if (isTempName(table)) continue;
    for (const auto& a : findAll(p.addClause, rest)) {
      std::string w = toUpper(a.groups[0]);
      if (w == "CONSTRAINT" || w == "INDEX" || w == "KEY" || w == "UNIQUE" || w == "PRIMARY" || w == "FOREIGN" ||
          w == "FULLTEXT" || w == "SPATIAL" || w == "CHECK")
        continue;
      out.columns.emplace_back(table, a.groups[0]);
    }
  }
  return out;
}

bool strukturVorhanden(db::DB& db, std::string_view sql) {
  StrukturObjekte o = strukturObjekte(sql);
  for (const auto& t : o.tables)
    if (!db.tableExists(t)) return false;
  for (const auto& [t, c] : o.columns)
    if (!db.tableExists(t) || !db.columnExists(t, c)) return false;
  return true;
}

Nachholbedarf nachzuholen(db::DB& db, const Migration& m) {
  if (!mitWaechter(m)) return {};
  try {
    if (!guardSatisfied(db, m)) return {true, nullptr};
  } catch (...) {
    return {true, std::current_exception()};
  }
  if (!guardLine(m.SQL)) {
    try {
      return {!strukturVorhanden(db, m.SQL), nullptr};
    } catch (...) {
      return {false, std::current_exception()};
    }
  }
  return {};
}

void runMigration(db::DB& db, const Migration& m) {
  auto steps = Schritte(m);
  if (steps.empty()) {
    runStatements(db, m);
    return;
  }
  for (const auto& step : steps) {
    bool done;
    try {
      done = ownGuardSatisfied(db, step);
    } catch (...) {
      rethrowWrapped(step.Name);
    }
    if (done) continue;
    try {
      runStatements(db, step);
    } catch (...) {
      rethrowWrapped("Schritt " + shortStepName(step));
    }
    bool nowDone = true;
    try {
      nowDone = ownGuardSatisfied(db, step);
    } catch (...) {
      // A check that fails after the step ran counts the step as done.
    }
    if (!nowDone) throw Error("Schritt " + shortStepName(step) + ": nach dem Ausführen ist sein Wächter nicht erfüllt");
  }
}

// --- ledger -----------------------------------------------------------------

bool ledgerVorhanden(db::DB& db) {
  if (!db.tableExists(kLedgerTable)) return false;
  return db.queryRow("SELECT COUNT(*) FROM `schema_migrations`").get<int64_t>(0) > 0;
}

std::set<std::string> appliedMigrations(db::DB& db) {
  std::set<std::string> out;
  if (!db.tableExists(kLedgerTable)) return out;
  for (const auto& row : db.query("SELECT `version` FROM `schema_migrations`")) out.insert(row.get<std::string>(0));
  return out;
}

void recordMigration(db::DB& db, const Migration& m, const std::string& by) {
  db.exec("INSERT INTO `schema_migrations` (`version`, `filename`, `checksum`, `applied_by`) VALUES (?, ?, ?, ?)",
          {m.Name, m.File, sha256Hex(m.SQL), by});
}

// --- the run and its status -------------------------------------------------

MigrationResult Migrate(db::DB& db, const MigrationSource& source) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<Migration> scripts = source.Scripts(db.dialect());
  MigrationResult r;
  r.Ledger = ledgerVorhanden(db);
  if (!db.tableExists(kLedgerTable))
    throw Error(std::string("Tabelle ") + kLedgerTable +
                " fehlt - die Datenbank ist nicht mit einem Installationsschema des KontorBuchhaus angelegt worden");
  const std::set<std::string> applied = appliedMigrations(db);

  auto fail = [&](std::string msg, std::exception_ptr cause) -> MigrationError {
    r.Duration = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    return MigrationError(std::move(msg), std::move(cause), r);
  };

  for (const auto& m : scripts) {
    if (applied.count(m.Name)) {
      Nachholbedarf n = nachzuholen(db, m);
      if (n.error) {
        r.Hinweise.push_back(m.Name + ": Wächter nicht prüfbar (" + errorText(n.error) + ")");
        continue;
      }
      if (!n.needed) continue;
      Migration copy = m;
      if (db.isMariaDB()) copy.SQL = wiederholbar(m.SQL);
      try {
        runMigration(db, copy);
      } catch (...) {
        auto cur = std::current_exception();
        throw fail(errorText(cur) +
                       "\n(Das Skript war als angewandt verbucht, seine Struktur fehlt aber. Teilweise vorhandene "
                       "Änderungen bitte mit dem Reparaturskript aus dem Ordner „Datenbanken“ abgleichen.)",
                   cur);
      }
      try {
        markNachgeholt(db, m);
      } catch (...) {
        auto cur = std::current_exception();
        throw fail(errorText(cur), cur);
      }
      r.Nachgeholt.push_back(m.Name);
      bool ok = true;
      try {
        ok = guardSatisfied(db, m);
      } catch (...) {
        // A check that fails after the step ran counts the step as done.
      }
      if (!ok)
        r.Hinweise.push_back(m.Name +
                             ": nach dem Nachholen ist der Wächter weiterhin nicht erfüllt – das Skript würde bei "
                             "jedem Start erneut eingespielt (bitte dem Hersteller melden)");
      continue;
    }

    bool present = false;
    if (mitWaechter(m)) {
      try {
        present = guardSatisfied(db, m);
      } catch (...) {
        // a guard that cannot be evaluated counts as unmet: the migration runs and reports its own failure
        present = false;
      }
    }
    try {
      if (present) {
        recordMigration(db, m, "uebernommen");
        r.Adopted.push_back(m.Name);
      } else {
        runMigration(db, m);
        recordMigration(db, m, "migrate");
        r.Applied.push_back(m.Name);
      }
    } catch (...) {
      auto cur = std::current_exception();
      throw fail(errorText(cur), cur);
    }
  }
  r.Duration = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  return r;
}

MigrationResult MigrationStatus(db::DB& db, const MigrationSource& source) {
  std::vector<Migration> scripts = source.Scripts(db.dialect());
  MigrationResult r;
  r.Ledger = ledgerVorhanden(db);
  const std::set<std::string> applied = appliedMigrations(db);
  // A guard the server cannot answer for want of disk space (its temporary
  // tables) tells nothing about the update: it is neither open nor done.
  auto unlesbar = [&](const Migration& m, const std::exception_ptr& err) {
    if (!speicherVoll(err)) return false;
    r.Unlesbar.push_back(m.Name);
    if (r.UnlesbarGrund.empty()) r.UnlesbarGrund = errorText(err);
    return true;
  };
  for (const auto& m : scripts) {
    if (applied.count(m.Name)) {
      const Nachholbedarf n = nachzuholen(db, m);
      if (n.error && unlesbar(m, n.error)) continue;
      if (n.needed) r.Nachgeholt.push_back(m.Name);
      continue;
    }
    bool present = false;
    if (mitWaechter(m)) {
      try {
        present = guardSatisfied(db, m);
      } catch (...) {
        if (unlesbar(m, std::current_exception())) continue;
        // a guard that cannot be evaluated counts as unmet: the migration runs and reports its own failure
        present = false;
      }
    }
    (present ? r.Adopted : r.Pending).push_back(m.Name);
  }
  return r;
}

}  // namespace kh::schema
