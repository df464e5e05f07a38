// JSON form of a Schema. Writing is done by hand so that the member order
// is fixed (tables by name, fields in model order) and the committed
// reference file stays stable; reading goes through Boost.JSON.
#include <boost/json.hpp>

#include "common/error.h"
#include "dbschema/dbschema.h"

namespace kh::dbschema {

namespace json = boost::json;

namespace {

// --- writing ----------------------------------------------------------------

class Writer {
 public:
  // The text built so far. writeEnum appends to it directly, and ToJSON moves it out at the end.
  std::string out;

  // The library adds the quotes and escapes special characters; member names pass through here as
  // well.
  void str(std::string_view s) { out += json::serialize(json::string_view(s.data(), s.size())); }
  void num(int64_t v) { out += std::to_string(v); }
  void boolean(bool b) { out += b ? "true" : "false"; }
  // Writes the list on one line, and an empty one as null. Reading null leaves the vector empty,
  // so nothing is lost for a plain vector; for an optional list see writeEnum.
  void strings(const std::vector<std::string>& v) {
    if (v.empty()) {
      out += "null";
      return;
    }
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      str(v[i]);
    }
    out += ']';
  }

  // Objects and arrays with one member or element per line.
  void open(char c) {
    // From here until the first valueDone, first_ means that this container has no content yet.
    out += c;
    ++depth_;
    first_ = true;
  }
  void close(char c) {
    // The depth drops before the line break so that the bracket lines up with the line that opened
    // it. An empty container gets no break and comes out as {}. Clearing first_ afterwards makes
    // the container count as a written value of its parent.
    --depth_;
    if (!first_) newline();
    out += c;
    first_ = false;
  }
  void key(std::string_view k) {
    element();
    str(k);
    out += ": ";
  }
  // Starts a member or element: a comma if one came before, then a new indented line. The value
  // must be followed by valueDone, or the next call would leave out the comma.
  void element() {
    if (!first_) out += ',';
    newline();
    first_ = true;
  }
  void valueDone() { first_ = false; }

  // The callback writes exactly one value per element; commas, line breaks and valueDone are
  // handled here. An empty list becomes null, as in strings.
  template <class T, class F>
  void list(const std::vector<T>& v, F each) {
    if (v.empty()) {
      out += "null";
      return;
    }
    open('[');
    for (const T& x : v) {
      element();
      each(x);
      valueDone();
    }
    close(']');
  }

 private:
  void newline() {
    out += '\n';
    // Two spaces per level: a member of a table object stands at depth 2 and is indented by four.
    out.append(size_t(depth_) * 2, ' ');
  }
  int depth_ = 0;
  // One flag serves all levels, since open sets it for the inner container and close clears it for
  // the outer one.
  bool first_ = true;
};

// One object member: key, value, and mark the member written.
#define KH_MEMBER(w, name, expr) \
  do {                           \
    (w).key(name);               \
    expr;                        \
    (w).valueDone();             \
  } while (0)

// An absent list is null; a present but empty one stays [] so that the
// distinction (which the comparison observes) survives the round trip.
void writeEnum(Writer& w, const std::optional<std::vector<std::string>>& e) {
  // Three cases: no list gives null, an empty list gives [], and other lists go to strings. The
  // middle case cannot go there too, because strings would turn it into null.
  if (!e)
    w.out += "null";
  else if (e->empty())
    w.out += "[]";
  else
    w.strings(*e);
}

// The sequence of these lines is the member order in the file, so moving one changes the output
// for every column. A new field needs a line here and one in readColumn, or the round trip drops
// it.
void writeColumn(Writer& w, const Column& c) {
  w.open('{');
  KH_MEMBER(w, "Name", w.str(c.Name));
  KH_MEMBER(w, "RawType", w.str(c.RawType));
  KH_MEMBER(w, "Class", w.str(c.Class));
  KH_MEMBER(w, "Length", w.num(c.Length));
  KH_MEMBER(w, "Prec", w.num(c.Prec));
  KH_MEMBER(w, "Scale", w.num(c.Scale));
  KH_MEMBER(w, "NotNull", w.boolean(c.NotNull));
  KH_MEMBER(w, "Default", w.str(c.Default));
  KH_MEMBER(w, "HasDflt", w.boolean(c.HasDflt));
  KH_MEMBER(w, "PK", w.boolean(c.PK));
  KH_MEMBER(w, "Unsigned", w.boolean(c.Unsigned));
  KH_MEMBER(w, "Enum", writeEnum(w, c.Enum));
  w.close('}');
}

void writeIndex(Writer& w, const Index& ix) {
  w.open('{');
  KH_MEMBER(w, "Name", w.str(ix.Name));
  KH_MEMBER(w, "Unique", w.boolean(ix.Unique));
  KH_MEMBER(w, "Fulltext", w.boolean(ix.Fulltext));
  KH_MEMBER(w, "Columns", w.strings(ix.Columns));
  w.close('}');
}

void writeFK(Writer& w, const ForeignKey& fk) {
  w.open('{');
  KH_MEMBER(w, "Columns", w.strings(fk.Columns));
  KH_MEMBER(w, "RefTable", w.str(fk.RefTable));
  // A reference without column list holds one empty string and is written as [""], not as null, so
  // its length is kept.
  KH_MEMBER(w, "RefColumns", w.strings(fk.RefColumns));
  KH_MEMBER(w, "OnDelete", w.str(fk.OnDelete));
  KH_MEMBER(w, "OnUpdate", w.str(fk.OnUpdate));
  w.close('}');
}

void writeTable(Writer& w, const Table& t) {
  w.open('{');
  KH_MEMBER(w, "Name", w.str(t.Name));
  KH_MEMBER(w, "Columns", w.list(t.Columns, [&](const Column& c) { writeColumn(w, c); }));
  KH_MEMBER(w, "Indexes", w.list(t.Indexes, [&](const Index& i) { writeIndex(w, i); }));
  KH_MEMBER(w, "FKs", w.list(t.FKs, [&](const ForeignKey& f) { writeFK(w, f); }));
  KH_MEMBER(w, "Triggers", w.strings(t.Triggers));
  KH_MEMBER(w, "Checks", w.strings(t.Checks));
  w.close('}');
}

#undef KH_MEMBER

// --- reading ----------------------------------------------------------------

[[noreturn]] void bad(const std::string& where, const std::string& what) {
  // The text reads, for example, "Tabelle kunden: Length ist keine ganze Zahl".
  throw Error(where + ": " + what);
}

// A missing member gives nullptr, whereas a JSON null gives a pointer to a null value; callers
// test for both. The pointer is valid only while the parsed document lives.
const json::value* member(const json::object& o, std::string_view name) {
  auto it = o.find(json::string_view(name.data(), name.size()));
  return it == o.end() ? nullptr : &it->value();
}

void readString(const json::object& o, std::string_view name, std::string& dst, const std::string& where) {
  const json::value* v = member(o, name);
  // Missing and null both leave dst at the value the model gave it, so a file without a member can
  // still be read. A value of another kind is an error.
  if (!v || v->is_null()) return;
  if (!v->is_string()) bad(where, std::string(name) + " ist kein Text");
  dst = std::string(v->get_string());
}

void readInt(const json::object& o, std::string_view name, int64_t& dst, const std::string& where) {
  const json::value* v = member(o, name);
  if (!v || v->is_null()) return;
  json::error_code ec;
  // Accepts any number that fits int64_t exactly: 20 and 20.0 pass, while 20.5, the text "20" and
  // values out of range set ec.
  int64_t n = v->to_number<int64_t>(ec);
  if (ec) bad(where, std::string(name) + " ist keine ganze Zahl");
  dst = n;
}

void readBool(const json::object& o, std::string_view name, bool& dst, const std::string& where) {
  const json::value* v = member(o, name);
  if (!v || v->is_null()) return;
  if (!v->is_bool()) bad(where, std::string(name) + " ist kein Wahrheitswert");
  dst = v->get_bool();
}

// null and a missing member give nothing; otherwise the array.
const json::array* readArray(const json::object& o, std::string_view name, const std::string& where) {
  const json::value* v = member(o, name);
  if (!v || v->is_null()) return nullptr;
  if (!v->is_array()) bad(where, std::string(name) + " ist keine Liste");
  return &v->get_array();
}

std::vector<std::string> stringList(const json::array& a, std::string_view name, const std::string& where) {
  std::vector<std::string> out;
  for (const json::value& e : a) {
    // A single entry that is no text, null included, rejects the whole list.
    if (!e.is_string()) bad(where, std::string(name) + " enthält einen Nicht-Text");
    out.emplace_back(e.get_string());
  }
  return out;
}

void readStrings(const json::object& o, std::string_view name, std::vector<std::string>& dst,
                 const std::string& where) {
  if (const json::array* a = readArray(o, name, where)) dst = stringList(*a, name, where);
}

const json::object& asObject(const json::value& v, const std::string& where) {
  if (!v.is_object()) bad(where, "kein Objekt");
  return v.get_object();
}

// Reads by member name, so the order in the file does not matter and unknown members are ignored.
// The location is passed on unchanged, so an error names the table and the member but not the
// column.
Column readColumn(const json::value& v, const std::string& where) {
  const json::object& o = asObject(v, where);
  Column c;
  readString(o, "Name", c.Name, where);
  readString(o, "RawType", c.RawType, where);
  readString(o, "Class", c.Class, where);
  readInt(o, "Length", c.Length, where);
  readInt(o, "Prec", c.Prec, where);
  readInt(o, "Scale", c.Scale, where);
  readBool(o, "NotNull", c.NotNull, where);
  readString(o, "Default", c.Default, where);
  readBool(o, "HasDflt", c.HasDflt, where);
  readBool(o, "PK", c.PK, where);
  readBool(o, "Unsigned", c.Unsigned, where);
  // Counterpart of writeEnum: [] sets an empty list, while null or a missing member leaves Enum
  // unset.
  if (const json::array* a = readArray(o, "Enum", where)) c.Enum = stringList(*a, "Enum", where);
  return c;
}

Index readIndex(const json::value& v, const std::string& where) {
  const json::object& o = asObject(v, where);
  Index ix;
  readString(o, "Name", ix.Name, where);
  readBool(o, "Unique", ix.Unique, where);
  readBool(o, "Fulltext", ix.Fulltext, where);
  readStrings(o, "Columns", ix.Columns, where);
  return ix;
}

ForeignKey readFK(const json::value& v, const std::string& where) {
  const json::object& o = asObject(v, where);
  ForeignKey fk;
  readStrings(o, "Columns", fk.Columns, where);
  readString(o, "RefTable", fk.RefTable, where);
  readStrings(o, "RefColumns", fk.RefColumns, where);
  readString(o, "OnDelete", fk.OnDelete, where);
  readString(o, "OnUpdate", fk.OnUpdate, where);
  return fk;
}

// Name is read from its own member and not filled from the key under which FromJSON stores the
// table. Columns, indexes and keys are appended in file order.
Table readTable(const json::value& v, const std::string& where) {
  const json::object& o = asObject(v, where);
  Table t;
  readString(o, "Name", t.Name, where);
  if (const json::array* a = readArray(o, "Columns", where))
    for (const json::value& e : *a) t.Columns.push_back(readColumn(e, where));
  if (const json::array* a = readArray(o, "Indexes", where))
    for (const json::value& e : *a) t.Indexes.push_back(readIndex(e, where));
  if (const json::array* a = readArray(o, "FKs", where))
    for (const json::value& e : *a) t.FKs.push_back(readFK(e, where));
  readStrings(o, "Triggers", t.Triggers, where);
  readStrings(o, "Checks", t.Checks, where);
  return t;
}

}  // namespace

std::string ToJSON(const Schema& s) {
  Writer w;
  w.open('{');
  // Schema iterates by table name, so the output does not depend on the order in which tables were
  // added. Without tables the result is {} and a line break.
  for (const auto& [name, t] : s) {
    w.key(name);
    writeTable(w, t);
    w.valueDone();
  }
  w.close('}');
  w.out += '\n';
  // Without the move the text would be copied, since out is a member and not a local variable.
  return std::move(w.out);
}

Schema FromJSON(std::string_view text) {
  json::error_code ec;
  // With an error code the parser reports broken text through ec, which becomes an Error like the
  // other failures here.
  json::value root = json::parse(json::string_view(text.data(), text.size()), ec);
  if (ec) throw Error("ungültiges JSON: " + ec.message());
  // A bare null stands for a schema without tables; any other value that is not an object is
  // rejected.
  if (root.is_null()) return {};
  if (!root.is_object()) throw Error("Struktur ist kein JSON-Objekt");
  Schema s;
  for (const auto& kv : root.get_object()) {
    std::string name(kv.key());
    s[name] = readTable(kv.value(), "Tabelle " + name);
  }
  return s;
}

}  // namespace kh::dbschema
