/*
 * Compares two database structures and lists what differs, in a fixed order. Compare first reports
 * tables that exist on one side only, then hands each shared table to a TableCompare, which
 * appends to the same result list. Columns are matched by name ignoring case; indexes, foreign
 * keys, triggers and checks are reduced to text keys and compared as sets. Each table's entries
 * are sorted before the next table is taken, so equal inputs give equal output.
 */
#include <algorithm>
#include <cstdlib>
#include <unordered_set>

#include "common/strings.h"
#include "dbschema/dbschema.h"
#include "dbschema/normalize.h"
#include "common/utf8.h"

namespace kh::dbschema {

namespace {


std::string lowerJoin(const std::vector<std::string>& v) { return toLower(join(v, ",")); }

// Two indexes count as the same when uniqueness and column order agree. The name and the Fulltext
// flag are left out, so a renamed index makes no difference, and a fulltext index on name has the
// key INDEX(name) like a plain one.
std::string indexKey(const Index& ix) {
  return std::string(ix.Unique ? "UNIQUE" : "INDEX") + "(" + lowerJoin(ix.Columns) + ")";
}

// Actions are part of the key, so a changed ON DELETE shows as one key missing on each side.
// Column names are lowered, but the referenced table keeps its case, as table names do in Compare.
std::string fkKey(const ForeignKey& fk) {
  return "(" + lowerJoin(fk.Columns) + ")->" + fk.RefTable + "(" + lowerJoin(fk.RefColumns) + ") DEL " +
         fk.OnDelete + " UPD " + fk.OnUpdate;
}

// The keys in first-seen order, each once.
template <class T, class F>
std::vector<std::string> keysOf(const std::vector<T>& items, F key) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const T& it : items) {
    std::string k = key(it);
    // The set takes a copy of k, so k can still be moved into the result afterwards.
    if (seen.insert(k).second) out.push_back(std::move(k));
  }
  return out;
}

// Items of from that are missing in other, in from's order.
std::vector<std::string> missing(const std::vector<std::string>& from, const std::vector<std::string>& other) {
  std::unordered_set<std::string> have(other.begin(), other.end());
  std::vector<std::string> out;
  for (const std::string& s : from)
    if (!have.count(s)) out.push_back(s);
  return out;
}

// An absent list and an empty one both print as [].
std::string listText(const std::optional<std::vector<std::string>>& v) {
  return "[" + (v ? join(*v, " ") : std::string()) + "]";
}

// Equal text settles it; otherwise both must be numbers of equal value, so 5 equals +5. The
// isNumber test has to come first, because strtod returns 0 for text that is no number and any two
// such texts would look equal.
bool defaultsEqual(const Column& a, const Column& b) {
  if (a.HasDflt != b.HasDflt) return false;
  if (!a.HasDflt) return true;
  if (a.Default == b.Default) return true;
  if (!isNumber(a.Default) || !isNumber(b.Default)) return false;
  return std::strtod(a.Default.c_str(), nullptr) == std::strtod(b.Default.c_str(), nullptr);
}

bool classCompatible(const Column& a, const Column& b) { return a.Class == b.Class; }

// Holds references only, so the names and the result list must outlive it. Compare builds one per
// shared table as a temporary.
struct TableCompare {
  const std::string& table;
  const std::string& nameA;
  const std::string& nameB;
  std::vector<Diff>& out;

  void add(const std::string& column, const char* kind, std::string detail) {
    out.push_back(Diff{table, column, kind, std::move(detail)});
  }
  std::string both(const std::string& a, const std::string& b) const {
    return nameA + ": " + a + "  <>  " + nameB + ": " + b;
  }

  void columns(const Table& ta, const Table& tb) {
    for (const Column& ca : ta.Columns) {
      const Column* cb = tb.Col(ca.Name);
      if (!cb) {
        add(ca.Name, "column", "fehlt in " + nameB);
        continue;
      }
      // Looks at the lists even if just one side has one. Enum is kept sorted, so a mere change of
      // order is not reported here but by the type comparison below.
      if (ca.Enum || cb->Enum) {
        std::string ja = ca.Enum ? join(*ca.Enum, "|") : "";
        std::string jb = cb->Enum ? join(*cb->Enum, "|") : "";
        if (ja != jb) add(ca.Name, "enum", both(listText(ca.Enum), listText(cb->Enum)));
      }
      // For two enumerations the declared text decides, which also catches another order of the
      // same values. At most one of "type" and "length" is reported per column; int(10) against
      // int(11) matches neither branch.
      if (ca.Class == "enum" && cb->Class == "enum" && !equalFold(ca.RawType, cb->RawType)) {
        add(ca.Name, "type", both(ca.RawType, cb->RawType));
      } else if (!classCompatible(ca, *cb)) {
        add(ca.Name, "type", both(ca.RawType, cb->RawType));
      } else if ((ca.Class == "varchar" && cb->Class == "varchar" && ca.Length != cb->Length) ||
                 (ca.Class == "decimal" && cb->Class == "decimal" && (ca.Prec != cb->Prec || ca.Scale != cb->Scale))) {
        add(ca.Name, "length", both(ca.RawType, cb->RawType));
      }
      // A difference is ignored when the column is in the primary key on both sides.
      if (ca.NotNull != cb->NotNull && !(ca.PK && cb->PK))
        add(ca.Name, "null", both(ca.NotNull ? "NOT NULL" : "NULL", cb->NotNull ? "NOT NULL" : "NULL"));
      if (!defaultsEqual(ca, *cb))
        add(ca.Name, "default", both(ca.HasDflt ? ca.Default : "(kein)", cb->HasDflt ? cb->Default : "(kein)"));
    }
    for (const Column& cb : tb.Columns)
      if (!ta.Col(cb.Name)) add(cb.Name, "column", "fehlt in " + nameA);
  }

  // Keys of a that b lacks, then keys of b that a lacks. Checks name the side
  // that has the object ("nur in"); the other kinds the side that lacks it.
  void sets(const char* kind, const std::vector<std::string>& a, const std::vector<std::string>& b, bool nameHolder) {
    const char* verb = nameHolder ? " nur in " : " fehlt in ";
    for (const std::string& k : missing(a, b)) add("", kind, k + verb + (nameHolder ? nameA : nameB));
    for (const std::string& k : missing(b, a)) add("", kind, k + verb + (nameHolder ? nameB : nameA));
  }

  void run(const Table& ta, const Table& tb) {
    // Earlier tables' entries stand before this position and must not be sorted into this table's.
    size_t start = out.size();
    columns(ta, tb);
    sets("index", keysOf(ta.Indexes, indexKey), keysOf(tb.Indexes, indexKey), false);
    sets("trigger", ta.Triggers, tb.Triggers, false);
    sets("check", ta.Checks, tb.Checks, true);
    sets("fk", keysOf(ta.FKs, fkKey), keysOf(tb.FKs, fkKey), false);
    // Table-wide entries have an empty column and come first. The sort is stable so that, within
    // one kind, keys missing in b stay ahead of those missing in a.
    std::stable_sort(out.begin() + long(start), out.end(), [](const Diff& x, const Diff& y) {
      if (x.Column != y.Column) return x.Column < y.Column;
      return x.Kind < y.Kind;
    });
  }
};


// Width counts code points, not bytes, so umlauts do not shift the columns. Longer text is left
// whole.
void padded(std::string& out, std::string_view s, size_t width) {
  out.append(s);
  for (size_t n = runeCount(s); n < width; ++n) out.push_back(' ');
}

}  // namespace

const Column* Table::Col(std::string_view name) const {
  for (const Column& c : Columns)
    if (equalFold(c.Name, name)) return &c;
  return nullptr;
}

Column* Table::Col(std::string_view name) {
  return const_cast<Column*>(static_cast<const Table*>(this)->Col(name));
}

std::vector<Diff> Compare(const Schema& a, const Schema& b, std::string_view nameA, std::string_view nameB) {
  // Owned copies, because TableCompare refers to these strings.
  const std::string na = nameA.empty() ? "A" : std::string(nameA);
  const std::string nb = nameB.empty() ? "B" : std::string(nameB);
  std::vector<Diff> out;
  // Schema is ordered by name, so every loop runs in ascending byte order.
  for (const auto& [name, t] : a)
    if (!b.count(name)) out.push_back(Diff{name, "", "table", "fehlt in " + nb});
  for (const auto& [name, t] : b)
    if (!a.count(name)) out.push_back(Diff{name, "", "table", "fehlt in " + na});
  for (const auto& [name, ta] : a) {
    auto it = b.find(name);
    // Already reported above as missing.
    if (it == b.end()) continue;
    TableCompare{name, na, nb, out}.run(ta, it->second);
  }
  return out;
}

std::string Diff::String() const {
  std::string out;
  padded(out, Kind, 8);
  out.push_back(' ');
  padded(out, Column.empty() ? Table : Table + "." + Column, 55);
  out.push_back(' ');
  out.append(Detail);
  return out;
}

}  // namespace kh::dbschema
