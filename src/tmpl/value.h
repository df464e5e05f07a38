#pragma once
// The dynamic value the template engine works with. Records, lists and maps
// of the program reach templates through a Value that refers to them (see
// describe.h for the conversion of described structs); texts of the program
// are referred to without copying where their owner outlives the call.
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace kh::tmpl {

enum class Kind : uint8_t { Nil, Bool, Int, Uint, Float, String, Time, Duration, List, Map, Object };

// What a text is known to be. Plain text is escaped for the context it is
// written into; the other kinds are trusted content that passes unchanged
// where it fits (HTML in element text, a URL in a URL attribute, ...).
enum class Content : uint8_t { Plain, HTML, HTMLAttr, URL, JS, JSStr, CSS, Srcset };

class Value;
using List = std::vector<Value>;
// Ordered by text; found by any text without building a key.
using Map = std::map<std::string, Value, std::less<>>;
// Keeps the referred-to data alive; empty when the data is borrowed.
using Owner = std::shared_ptr<const void>;

// How a record member was found.
enum class Member { None, Field, Method };

class Args;

// Type-erased access to the list, map or record a Value refers to. One
// static table per C++ type.
struct TypeOps {
  const char* name = "";
  const std::type_info* type = nullptr;
  Kind kind = Kind::Object;
  // Lists and maps.
  size_t (*len)(const void* p) = nullptr;
  // Lists: element i (i < len).
  Value (*at)(const void* p, size_t i, const Owner& own) = nullptr;
  // Maps: the entry for key; false when there is none. Throws kh::Error
  // when the key cannot be a key of this map.
  bool (*get)(const void* p, const Value& key, Value& out, const Owner& own) = nullptr;
  // Maps: every entry in ascending key order.
  void (*each)(const void* p, const Owner& own,
               const std::function<bool(const Value& key, const Value& val)>& fn) = nullptr;
  // Maps: the zero value of the element type.
  Value (*zero)() = nullptr;
  // Records: the field or described member function called name; a method
  // is called with args.
  Member (*member)(const void* p, std::string_view name, Args args, Value& out, const Owner& own) = nullptr;
  // Records: every described field in declaration order.
  void (*fields)(const void* p, const Owner& own,
                 const std::function<void(std::string_view name, const Value& val)>& fn) = nullptr;
  // Equality of two objects of this type; null when not comparable.
  bool (*equal)(const void* a, const void* b) = nullptr;
  // Records: the place of the described field called name (-1 when there
  // is none), and the field at such a place. A template resolves the
  // place of a name once per type and then reads every record of the type
  // by place. Null when the type has no fields.
  int (*fieldIndex)(std::string_view name) = nullptr;
  Value (*fieldAt)(const void* p, int index, const Owner& own) = nullptr;
  // Distinct for every table that has fieldIndex (0 for the others).
  uint32_t id = 0;
};

// A fresh id for a TypeOps table; ids start at 1.
uint32_t newTypeOpsID();

class Value {
 public:
  Value() noexcept {}
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : kind_(Kind::Bool) { u_.b = b; }
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  Value(T v) noexcept {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::Int;
      u_.i = static_cast<int64_t>(v);
    } else {
      kind_ = Kind::Uint;
      u_.u = static_cast<uint64_t>(v);
    }
  }
  Value(double f) noexcept : kind_(Kind::Float) { u_.f = f; }
  Value(float f) noexcept : kind_(Kind::Float) { u_.f = f; }
  Value(const char* s) : Value(std::string(s)) {}
  Value(std::string s);
  Value(std::string_view s) : Value(std::string(s)) {}
  Value(List l);
  Value(Map m);

  // A text referred to without copying; own keeps its storage alive (empty
  // when the caller guarantees it outlives every use).
  static Value borrowed(std::string_view s, Owner own = {}, Content c = Content::Plain);
  // Trusted content of the given kind.
  static Value content(Content c, std::string s);
  // A point in time as nanoseconds since 1970-01-01 UTC.
  static Value time(int64_t unixNanos);
  // A duration in nanoseconds.
  static Value duration(int64_t nanos);
  // A list, map or record behind ops.
  static Value object(const TypeOps* ops, const void* p, Owner own);
  // An absent nullable value whose present form would be of kind inner.
  static Value absent(Kind inner);
  // This value marked as the present form of a nullable value.
  Value asNullable() const;

  Kind kind() const { return absent_ ? Kind::Nil : kind_; }
  bool isNil() const { return kind() == Kind::Nil; }
  bool isNullable() const { return nullable_; }
  // The kind of the present form of a nullable value (also when absent).
  Kind innerKind() const { return kind_; }
  Content contentKind() const { return kind() == Kind::String ? content_ : Content::Plain; }

  bool boolean() const { return u_.b; }
  int64_t integer() const { return u_.i; }  // Int, Time, Duration
  uint64_t uinteger() const { return u_.u; }
  double floating() const { return u_.f; }
  std::string_view str() const { return kind() == Kind::String ? std::string_view(u_.s, n_) : std::string_view(); }
  const TypeOps* ops() const { return kind() >= Kind::List ? ops_ : nullptr; }
  const void* ptr() const { return u_.p; }
  const Owner& owner() const { return own_; }

  // Length of a list or map (0 for others).
  size_t size() const;
  // Element of a list, entry of a map with text keys, field of a record;
  // nil when absent. Convenience for callers and tests.
  Value operator[](size_t i) const;
  Value operator[](std::string_view key) const;

 private:
  Kind kind_ = Kind::Nil;
  Content content_ = Content::Plain;
  bool nullable_ = false;
  bool absent_ = false;
  union U {
    bool b;
    int64_t i;
    uint64_t u;
    double f;
    const char* s;
    const void* p;
  } u_{};
  union {
    size_t n_ = 0;
    const TypeOps* ops_;
  };
  Owner own_;
};

// The arguments of one call: references to values that stay alive for the
// call (the engine points into its variables and constants instead of
// copying them), or a contiguous list of values.
class Args {
 public:
  Args() noexcept {}
  Args(const Value* const* refs, size_t n) noexcept : refs_(refs), n_(n) {}
  Args(std::span<const Value> values) noexcept : values_(values.data()), n_(values.size()) {}
  Args(const std::vector<Value>& values) noexcept : values_(values.data()), n_(values.size()) {}

  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const Value& operator[](size_t i) const { return refs_ ? *refs_[i] : values_[i]; }
  const Value& front() const { return (*this)[0]; }
  const Value& back() const { return (*this)[n_ - 1]; }
  // The arguments from offset on.
  Args subspan(size_t offset) const {
    Args a = *this;
    if (offset > n_) offset = n_;
    if (refs_) a.refs_ += offset;
    else a.values_ += offset;
    a.n_ -= offset;
    return a;
  }

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = const Value*;
    using reference = const Value&;
    iterator() = default;
    iterator(const Args* a, size_t i) : a_(a), i_(i) {}
    const Value& operator*() const { return (*a_)[i_]; }
    const Value* operator->() const { return &(*a_)[i_]; }
    iterator& operator++() { ++i_; return *this; }
    iterator operator++(int) { iterator t = *this; ++i_; return t; }
    bool operator==(const iterator& o) const { return i_ == o.i_; }

   private:
    const Args* a_ = nullptr;
    size_t i_ = 0;
  };
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, n_); }

 private:
  const Value* const* refs_ = nullptr;
  const Value* values_ = nullptr;
  size_t n_ = 0;
};

// A template function: called with the evaluated arguments (the piped value
// last); throws kh::Error to fail the execution. See fn() in describe.h for
// typed C++ callables.
using Func = std::function<Value(Args args)>;

// Trusted texts as record fields or function results.
struct HTML { std::string text; };
struct HTMLAttr { std::string text; };
struct URL { std::string text; };
struct JS { std::string text; };
struct JSStr { std::string text; };
struct CSS { std::string text; };
struct Srcset { std::string text; };

// Go's truth: false, 0, nil, empty text, list or map are false; everything
// else, records included, is true. An absent nullable is false.
bool truth(const Value& v);
// The value as Go's fmt.Sprint writes it (nil as "").
void appendText(std::string& out, const Value& v);
std::string toText(const Value& v);
// The value as JSON, with "<", ">", "&", U+2028 and U+2029 escaped so that
// it can stand in a script. Throws kh::Error for values JSON cannot hold.
void appendJSON(std::string& out, const Value& v);
// Short type name for messages ("int", "string", the record's name, ...).
std::string typeName(const Value& v);
// Appends text escaped as a template escapes it in HTML text, for the few
// pages that write a long run of markup in C++ instead of a template loop.
void htmlTextAnhaengen(std::string& out, std::string_view text);

}  // namespace kh::tmpl
