/*
 * Implements the engine's dynamic values: the sorted Map that holds page data, the Value that owns
 * or borrows its payload, and the writers that turn a Value into text or JSON. Map keeps its
 * entries in blocks that never move and sorts only a table of pointers to them: slot supplies raw
 * room, the caller constructs the entry there, and place enters it in the table. Lists, maps and
 * records are reached through a TypeOps table, so the recursive writers need not know the C++ type
 * behind a Value.
 */
#include "tmpl/value.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include "common/error.h"
#include "tmpl/format.h"
#include "tmpl/node.h"

namespace kh::tmpl {

// A block of entry slots; the slots follow the header.
struct Map::Block {
  Block* next;
  size_t cap;
  value_type* slots() { return reinterpret_cast<value_type*>(this + 1); }
};
static_assert(sizeof(Map::value_type) % alignof(Map::value_type) == 0);

// A constructor that throws gets no destructor call, so the entries made so far are released by
// hand. Of duplicate keys the first one stays, since insert does not overwrite.
Map::Map(std::initializer_list<value_type> init) {
  try {
    insert(init);
  } catch (...) {
    release();
    throw;
  }
}

Map::Map(const Map& o) {
  try {
    // The source is walked in key order, so each copy belongs at the end: no search, and no
    // pointers to shift.
    for (const auto& e : o) place(n_, new (slot()) value_type(e));
  } catch (...) {
    release();
    throw;
  }
}

Map& Map::operator=(const Map& o) {
  if (this != &o) {
    // The copy is finished before anything here changes, so a throw leaves this map as it was.
    Map t(o);
    swap(t);
  }
  return *this;
}

Map& Map::operator=(Map&& o) noexcept {
  if (this != &o) {
    // steal overwrites the pointers without freeing what they refer to, so the old contents must
    // go first.
    release();
    steal(o);
  }
  return *this;
}

Map& Map::operator=(std::initializer_list<value_type> init) {
  Map t(init);
  swap(t);
  return *this;
}

void Map::swap(Map& o) noexcept {
  std::swap(order_, o.order_);
  std::swap(n_, o.n_);
  std::swap(capOrder_, o.capOrder_);
  std::swap(blocks_, o.blocks_);
  std::swap(free_, o.free_);
  std::swap(freeEnd_, o.freeEnd_);
  erased_.swap(o.erased_);
}

// Hands over the blocks, not the entries, so pointers to entries stay valid and now belong to this
// map.
void Map::steal(Map& o) noexcept {
  order_ = std::exchange(o.order_, nullptr);
  n_ = std::exchange(o.n_, 0);
  capOrder_ = std::exchange(o.capOrder_, 0);
  blocks_ = std::exchange(o.blocks_, nullptr);
  free_ = std::exchange(o.free_, nullptr);
  freeEnd_ = std::exchange(o.freeEnd_, nullptr);
  erased_ = std::move(o.erased_);
  // A moved-from vector has no guaranteed content; a slot left in it would let o build entries in
  // memory it no longer owns.
  o.erased_.clear();
}

// Destroys only what order_ lists: erased entries are destroyed already, and unused slots never
// held one. The map is left empty and usable, which clear relies on.
void Map::release() noexcept {
  for (size_t i = 0; i < n_; ++i) order_[i]->~value_type();
  ::operator delete(order_);
  for (Block* b = blocks_; b;) {
    Block* next = b->next;
    ::operator delete(b);
    b = next;
  }
  order_ = nullptr;
  n_ = capOrder_ = 0;
  blocks_ = nullptr;
  free_ = freeEnd_ = nullptr;
  erased_.clear();
}

// Slots of erased entries are used up before fresh ones. Blocks hold 4, 8, 16 and so on, so the
// 5th entry opens the second block and the 13th the third.
void* Map::slot() {
  if (!erased_.empty()) {
    value_type* e = erased_.back();
    erased_.pop_back();
    return e;
  }
  if (free_ == freeEnd_) {
    // Each block as large as all before it: a map of n entries has
    // about log2(n) blocks.
    size_t cap = blocks_ ? blocks_->cap * 2 : 4;
    auto* b = static_cast<Block*>(::operator new(sizeof(Block) + cap * sizeof(value_type)));
    b->next = blocks_;
    b->cap = cap;
    blocks_ = b;
    free_ = b->slots();
    freeEnd_ = free_ + cap;
  }
  return free_++;
}

// Expects i between 0 and n_, and e constructed but not yet listed. Entering "b" between "a" and
// "c" (i = 1) moves the pointer to "c" from place 1 to 2; the entries themselves stay put.
Map::iterator Map::place(size_t i, value_type* e) {
  if (n_ == capOrder_) {
    size_t cap = capOrder_ ? capOrder_ * 2 : 4;
    value_type** o;
    try {
      o = static_cast<value_type**>(::operator new(cap * sizeof(value_type*)));
    } catch (...) {
      // The entry was built in a slot that stays unused.
      e->~value_type();
      erased_.push_back(e);
      throw;
    }
    if (n_) std::memcpy(o, order_, n_ * sizeof(value_type*));
    ::operator delete(order_);
    order_ = o;
    capOrder_ = cap;
  }
  if (i < n_) std::memmove(order_ + i + 1, order_ + i, (n_ - i) * sizeof(value_type*));
  order_[i] = e;
  ++n_;
  return iterator(order_ + i);
}

// A missing key is entered with a nil Value. The reference outlives later insertions, because
// entries do not move.
Value& Map::operator[](std::string_view k) { return try_emplace(k).first->second; }

Value& Map::at(std::string_view k) {
  auto it = find(k);
  if (it == end()) throw std::out_of_range("Map::at: kein Eintrag " + std::string(k));
  return it->second;
}

const Value& Map::at(std::string_view k) const {
  auto it = find(k);
  if (it == end()) throw std::out_of_range("Map::at: kein Eintrag " + std::string(k));
  return it->second;
}

size_t Map::erase(std::string_view k) {
  auto it = find(k);
  if (it == end()) return 0;
  erase(const_iterator(it));
  return 1;
}

Map::iterator Map::erase(const_iterator pos) { return erase(pos, pos + 1); }

// Erasing places 1 and 2 of five moves the last two pointers down to 1 and 2 and returns place 1,
// the entry after the gap. An empty range changes nothing.
Map::iterator Map::erase(const_iterator first, const_iterator last) {
  size_t a = size_t(first.p_ - order_), b = size_t(last.p_ - order_);
  // Reserved up front so that push_back cannot throw in the loop, where order_ would still list an
  // entry already destroyed.
  erased_.reserve(erased_.size() + (b - a));
  for (size_t i = a; i < b; ++i) {
    order_[i]->~value_type();
    erased_.push_back(order_[i]);
  }
  if (b < n_) std::memmove(order_ + a, order_ + b, (n_ - b) * sizeof(value_type*));
  n_ -= b - a;
  return iterator(order_ + a);
}

namespace {

size_t listLen(const void* p) { return static_cast<const List*>(p)->size(); }
// The copied element carries its own owner, so the list's owner is not needed. The caller keeps i
// below the length.
Value listAt(const void* p, size_t i, const Owner&) { return (*static_cast<const List*>(p))[i]; }

size_t mapLen(const void* p) { return static_cast<const Map*>(p)->size(); }
bool mapGet(const void* p, const Value& key, Value& out, const Owner&) {
  // A key of another kind, nil included, is an error and not a missing entry; only an absent text
  // key gives false, with out untouched.
  if (key.kind() != Kind::String) {
    throw kh::Error("Schlüssel vom Typ " + typeName(key) + " passt nicht zu einer Map mit Text-Schlüsseln");
  }
  const Map& m = *static_cast<const Map*>(p);
  auto it = m.find(key.str());
  if (it == m.end()) return false;
  out = it->second;
  return true;
}
void mapEach(const void* p, const Owner&, const std::function<bool(const Value&, const Value&)>& fn) {
  for (const auto& [k, v] : *static_cast<const Map*>(p)) {
    // The key is passed without an owner: it refers to the map's own storage and is valid only as
    // long as that entry. A false from fn ends the walk.
    if (!fn(Value::borrowed(k), v)) return;
  }
}
Value mapZero() { return Value(); }

const TypeOps kListOps = [] {
  TypeOps o;
  o.name = "[]any";
  o.type = &typeid(List);
  o.kind = Kind::List;
  o.len = listLen;
  o.at = listAt;
  return o;
}();

const TypeOps kMapOps = [] {
  TypeOps o;
  o.name = "map[string]any";
  o.type = &typeid(Map);
  o.kind = Kind::Map;
  o.len = mapLen;
  o.get = mapGet;
  o.each = mapEach;
  o.zero = mapZero;
  return o;
}();

// Go's %v of a value nested in a list, map or record.
void appendNested(std::string& out, const Value& v) {
  // Nil is spelled out only inside a container: a list holding one nil gives [<nil>], while
  // appendText on a bare nil writes nothing.
  if (v.isNil()) {
    out += "<nil>";
  } else {
    appendText(out, v);
  }
}

void appendJSONString(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': case '>': case '&':
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t r = detail::decodeRune(s, i, len);
    // A replacement rune of length 1 marks a byte that is not valid UTF-8. A real U+FFFD takes
    // three bytes and is copied through below.
    if (r == 0xFFFD && len == 1) {
      out += "\\ufffd";
    } else if (r == 0x2028 || r == 0x2029) {
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

// The outermost value has depth 0, so depth 200 still passes and 201 throws, which bounds the
// recursion. Text written before a throw stays in out.
void appendJSONDepth(std::string& out, const Value& v, int depth) {
  if (depth > 200) throw kh::Error("JSON: Daten zu tief verschachtelt");
  switch (v.kind()) {
    case Kind::Nil: out += "null"; return;
    case Kind::Bool: out += v.boolean() ? "true" : "false"; return;
    case Kind::Int:
    case Kind::Duration: out += std::to_string(v.integer()); return;
    case Kind::Uint: out += std::to_string(v.uinteger()); return;
    case Kind::Float: {
      double f = v.floating();
      if (!std::isfinite(f)) throw kh::Error("JSON: Zahl " + toText(v) + " nicht darstellbar");
      double a = std::fabs(f);
      // Plain notation covers 0 and magnitudes from 1e-6 up to, but not including, 1e21; 0.0000005
      // is written with an exponent.
      char fmt = (a != 0 && (a < 1e-6 || a >= 1e21)) ? 'e' : 'f';
      size_t start = out.size();
      detail::appendFloatShortest(out, f, fmt);
      if (fmt == 'e') {
        // e-07 becomes e-7, as JSON encoders write it
        size_t n = out.size();
        // Only a two-digit negative exponent with a leading zero matches: 5e-07 loses its 0, while
        // 5e-10 stays as it is.
        if (n - start >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0') {
          out.erase(n - 2, 1);
        }
      }
      return;
    }
    case Kind::String: appendJSONString(out, v.str()); return;
    case Kind::Time: {
      std::string t;
      detail::appendTimeRFC3339(t, v.integer());
      appendJSONString(out, t);
      return;
    }
    case Kind::List: {
      out += '[';
      size_t n = v.ops()->len(v.ptr());
      for (size_t i = 0; i < n; ++i) {
        if (i) out += ',';
        appendJSONDepth(out, v.ops()->at(v.ptr(), i, v.owner()), depth + 1);
      }
      out += ']';
      return;
    }
    case Kind::Map: {
      out += '{';
      bool first = true;
      v.ops()->each(v.ptr(), v.owner(), [&](const Value& k, const Value& val) {
        if (!first) out += ',';
        first = false;
        if (k.kind() == Kind::String) {
          appendJSONString(out, k.str());
        } else {
          // JSON names must be strings, so a key of another kind is written as its quoted text,
          // the integer 7 as "7".
          appendJSONString(out, toText(k));
        }
        out += ':';
        appendJSONDepth(out, val, depth + 1);
        return true;
      });
      out += '}';
      return;
    }
    case Kind::Object: {
      out += '{';
      bool first = true;
      v.ops()->fields(v.ptr(), v.owner(), [&](std::string_view name, const Value& val) {
        if (!first) out += ',';
        first = false;
        appendJSONString(out, name);
        out += ':';
        appendJSONDepth(out, val, depth + 1);
      });
      out += '}';
      return;
    }
  }
}

}  // namespace

namespace detail {
// The address of the table that Value(Map) sets, so comparing it with ops() tells such a value
// from one behind another table.
const TypeOps* plainMapOps() { return &kMapOps; }
}  // namespace detail

uint32_t newTypeOpsID() {
  static std::atomic<uint32_t> next{1};
  // Only uniqueness matters, not the order of other memory accesses, so relaxed is enough.
  // fetch_add returns the old value, which leaves 0 for tables without fieldIndex.
  return next.fetch_add(1, std::memory_order_relaxed);
}

Value::Value(std::string s) : kind_(Kind::String) {
  auto sp = std::make_shared<const std::string>(std::move(s));
  // Taken from the shared string after the move, since a short text lies inside the string object
  // itself and changes its address when moved.
  u_.s = sp->data();
  n_ = sp->size();
  own_ = std::move(sp);
}

Value::Value(List l) : kind_(Kind::List) {
  auto sp = std::make_shared<const List>(std::move(l));
  u_.p = sp.get();
  // ops_ shares its storage with n_, so a list or map has no length in the Value; size asks the
  // table instead.
  ops_ = &kListOps;
  own_ = std::move(sp);
}

Value::Value(Map m) : kind_(Kind::Map) {
  auto sp = std::make_shared<const Map>(std::move(m));
  u_.p = sp.get();
  ops_ = &kMapOps;
  own_ = std::move(sp);
}

// With an empty own, nothing keeps s alive but the caller, and copies of the Value refer to the
// same bytes.
Value Value::borrowed(std::string_view s, Owner own, Content c) {
  Value v;
  v.kind_ = Kind::String;
  v.content_ = c;
  v.u_.s = s.data();
  v.n_ = s.size();
  v.own_ = std::move(own);
  return v;
}

Value Value::content(Content c, std::string s) {
  Value v(std::move(s));
  v.content_ = c;
  return v;
}

Value Value::time(int64_t unixNanos) {
  Value v;
  v.kind_ = Kind::Time;
  v.u_.i = unixNanos;
  return v;
}

Value Value::duration(int64_t nanos) {
  Value v;
  v.kind_ = Kind::Duration;
  v.u_.i = nanos;
  return v;
}

// ops must not be null: the kind is read from the table, and later access to p goes through it.
Value Value::object(const TypeOps* ops, const void* p, Owner own) {
  Value v;
  v.kind_ = ops->kind;
  v.u_.p = p;
  v.ops_ = ops;
  v.own_ = std::move(own);
  return v;
}

// kind_ keeps the inner kind while kind() reports Nil: absent(Kind::Int) has innerKind() Int.
// ops() is then null even for an inner list or map, so the unset payload is not followed.
Value Value::absent(Kind inner) {
  Value v;
  v.kind_ = inner;
  v.nullable_ = true;
  v.absent_ = true;
  return v;
}

Value Value::asNullable() const {
  Value v = *this;
  v.nullable_ = true;
  return v;
}

size_t Value::size() const {
  auto* o = ops();
  return o && o->len ? o->len(ptr()) : 0;
}

Value Value::operator[](size_t i) const {
  auto* o = ops();
  // An index past the end gives nil, as does a value that is not a list.
  if (o && o->kind == Kind::List && i < o->len(ptr())) return o->at(ptr(), i, owner());
  return Value();
}

Value Value::operator[](std::string_view key) const {
  auto* o = ops();
  Value out;
  if (!o) return out;
  if (o->kind == Kind::Map) {
    if (o->get(ptr(), Value::borrowed(key), out, owner())) return out;
  } else if (o->kind == Kind::Object) {
    // The empty argument list means that a member function found under key is called without
    // arguments.
    if (o->member(ptr(), key, {}, out, owner()) != Member::None) return out;
  }
  return Value();
}

// A time is true even at 0 nanoseconds, but a duration of 0 is false. Absent values report Nil and
// so are false whatever their inner kind.
bool truth(const Value& v) {
  switch (v.kind()) {
    case Kind::Nil: return false;
    case Kind::Bool: return v.boolean();
    case Kind::Int:
    case Kind::Duration: return v.integer() != 0;
    case Kind::Uint: return v.uinteger() != 0;
    case Kind::Float: return v.floating() != 0;
    case Kind::String: return !v.str().empty();
    case Kind::List:
    case Kind::Map: return v.size() != 0;
    case Kind::Time:
    case Kind::Object: return true;
  }
  return false;
}

// Texts are written without quotes, so a list of "a b" and "c" reads [a b c]. Nested values go
// through appendNested, which calls back here.
void appendText(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Nil: return;
    case Kind::Bool: out += v.boolean() ? "true" : "false"; return;
    case Kind::Int: out += std::to_string(v.integer()); return;
    case Kind::Uint: out += std::to_string(v.uinteger()); return;
    case Kind::Float: detail::appendFloatG(out, v.floating()); return;
    case Kind::String: out.append(v.str()); return;
    case Kind::Time: detail::appendTime(out, v.integer()); return;
    case Kind::Duration: detail::appendDuration(out, v.integer()); return;
    case Kind::List: {
      out += '[';
      size_t n = v.size();
      for (size_t i = 0; i < n; ++i) {
        if (i) out += ' ';
        appendNested(out, v.ops()->at(v.ptr(), i, v.owner()));
      }
      out += ']';
      return;
    }
    case Kind::Map: {
      out += "map[";
      bool first = true;
      v.ops()->each(v.ptr(), v.owner(), [&](const Value& k, const Value& val) {
        if (!first) out += ' ';
        first = false;
        appendNested(out, k);
        out += ':';
        appendNested(out, val);
        return true;
      });
      out += ']';
      return;
    }
    case Kind::Object: {
      out += '{';
      bool first = true;
      // Field names are dropped: a record with the fields 1 and "x" reads {1 x}, whereas JSON
      // keeps the names.
      v.ops()->fields(v.ptr(), v.owner(), [&](std::string_view, const Value& val) {
        if (!first) out += ' ';
        first = false;
        appendNested(out, val);
      });
      out += '}';
      return;
    }
  }
}

std::string toText(const Value& v) {
  std::string s;
  appendText(s, v);
  return s;
}

void appendJSON(std::string& out, const Value& v) { appendJSONDepth(out, v, 0); }

std::string typeName(const Value& v) {
  switch (v.kind()) {
    case Kind::Nil: return "nil";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Uint: return "uint";
    case Kind::Float: return "float64";
    case Kind::String:
      // Trusted text is named by its content kind, so a message can tell HTML from a plain string.
      switch (v.contentKind()) {
        case Content::Plain: return "string";
        case Content::HTML: return "HTML";
        case Content::HTMLAttr: return "HTMLAttr";
        case Content::URL: return "URL";
        case Content::JS: return "JS";
        case Content::JSStr: return "JSStr";
        case Content::CSS: return "CSS";
        case Content::Srcset: return "Srcset";
      }
      return "string";
    case Kind::Time: return "time.Time";
    case Kind::Duration: return "time.Duration";
    case Kind::List:
    case Kind::Map:
    case Kind::Object: return v.ops()->name;
  }
  return "?";
}

}  // namespace kh::tmpl
