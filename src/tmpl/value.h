#pragma once
// The dynamic value the template engine works with. Records, lists and maps
// of the program reach templates through a Value that refers to them (see
// describe.h for the conversion of described structs); texts of the program
// are referred to without copying where their owner outlives the call.
#include <cstdint>
#include <functional>
#include <iterator>
#include <compare>
#include <map>
#include <initializer_list>
#include <tuple>
#include <utility>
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
class Map;
using List = std::vector<Value>;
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

// Texts to values, in ascending order of the text (bytes unsigned, a prefix
// first), found by any text without building a key: the page data of every
// view. A page fills a few dozen entries, reads them once or twice and
// drops them, so the entries live in a few blocks instead of a tree node
// each, and a sorted table of their places finds them. An entry stays
// where it is until it is erased or the map is destroyed, also when later
// entries are added or the map is moved: the frame keeps pointers to
// entries while it adds its own. Iterators are positions in the table and,
// unlike the entries, do not outlive an insertion or erasure.
class Map {
 public:
  using key_type = std::string;
  using mapped_type = Value;
  using value_type = std::pair<const std::string, Value>;
  using size_type = size_t;
  using difference_type = std::ptrdiff_t;
  using reference = value_type&;
  using const_reference = const value_type&;
  using key_compare = std::less<>;

  template <bool Const>
  class Iter {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Map::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;
    Iter() = default;
    explicit Iter(value_type* const* p) : p_(p) {}
    template <bool C = Const>
      requires C
    Iter(const Iter<false>& o) : p_(o.p_) {}
    reference operator*() const { return **p_; }
    pointer operator->() const { return *p_; }
    reference operator[](difference_type n) const { return *p_[n]; }
    Iter& operator++() { ++p_; return *this; }
    Iter operator++(int) { Iter t = *this; ++p_; return t; }
    Iter& operator--() { --p_; return *this; }
    Iter operator--(int) { Iter t = *this; --p_; return t; }
    Iter& operator+=(difference_type n) { p_ += n; return *this; }
    Iter& operator-=(difference_type n) { p_ -= n; return *this; }
    friend Iter operator+(Iter a, difference_type n) { return a += n; }
    friend Iter operator+(difference_type n, Iter a) { return a += n; }
    friend Iter operator-(Iter a, difference_type n) { return a -= n; }
    friend difference_type operator-(const Iter& a, const Iter& b) { return a.p_ - b.p_; }
    friend bool operator==(const Iter& a, const Iter& b) { return a.p_ == b.p_; }
    friend auto operator<=>(const Iter& a, const Iter& b) { return a.p_ <=> b.p_; }

   private:
    friend class Map;
    friend class Iter<!Const>;
    value_type* const* p_ = nullptr;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  Map() noexcept = default;
  Map(std::initializer_list<value_type> init);
  template <class It>
  Map(It first, It last) {
    try {
      insert(first, last);
    } catch (...) {
      release();
      throw;
    }
  }
  Map(const Map& o);
  Map(Map&& o) noexcept { steal(o); }
  Map& operator=(const Map& o);
  Map& operator=(Map&& o) noexcept;
  Map& operator=(std::initializer_list<value_type> init);
  ~Map() { release(); }

  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  void clear() noexcept { release(); }
  void swap(Map& o) noexcept;
  friend void swap(Map& a, Map& b) noexcept { a.swap(b); }

  iterator begin() { return iterator(order_); }
  iterator end() { return iterator(order_ + n_); }
  const_iterator begin() const { return const_iterator(order_); }
  const_iterator end() const { return const_iterator(order_ + n_); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

  iterator find(std::string_view k) {
    size_t i = lowerBound(k);
    return i < n_ && order_[i]->first == k ? iterator(order_ + i) : end();
  }
  const_iterator find(std::string_view k) const {
    size_t i = lowerBound(k);
    return i < n_ && order_[i]->first == k ? const_iterator(order_ + i) : end();
  }
  // k where a map of the same keys had it (a place remembered from an
  // earlier page of the same kind), else found by search.
  const_iterator find(std::string_view k, size_t place) const {
    if (place < n_ && order_[place]->first == k) return const_iterator(order_ + place);
    return find(k);
  }
  iterator lower_bound(std::string_view k) { return iterator(order_ + lowerBound(k)); }
  const_iterator lower_bound(std::string_view k) const { return const_iterator(order_ + lowerBound(k)); }
  iterator upper_bound(std::string_view k) {
    size_t i = lowerBound(k);
    return iterator(order_ + (i < n_ && order_[i]->first == k ? i + 1 : i));
  }
  const_iterator upper_bound(std::string_view k) const {
    size_t i = lowerBound(k);
    return const_iterator(order_ + (i < n_ && order_[i]->first == k ? i + 1 : i));
  }
  size_t count(std::string_view k) const { return find(k) != end() ? 1 : 0; }
  bool contains(std::string_view k) const { return find(k) != end(); }
  Value& at(std::string_view k);
  const Value& at(std::string_view k) const;

  Value& operator[](std::string_view k);

  template <class... A>
  std::pair<iterator, bool> try_emplace(std::string_view k, A&&... a) {
    size_t i = lowerBound(k);
    if (i < n_ && order_[i]->first == k) return {iterator(order_ + i), false};
    value_type* e = new (slot()) value_type(std::piecewise_construct, std::forward_as_tuple(k),
                                             std::forward_as_tuple(std::forward<A>(a)...));
    return {place(i, e), true};
  }
  template <class K, class... A>
    requires std::is_constructible_v<std::string_view, K&&>
  std::pair<iterator, bool> emplace(K&& k, A&&... a) {
    return try_emplace(std::string_view(k), std::forward<A>(a)...);
  }
  template <class P>
    requires(!std::is_constructible_v<std::string_view, P &&>)
  std::pair<iterator, bool> emplace(P&& p) {
    return insert(std::forward<P>(p));
  }
  std::pair<iterator, bool> insert(const value_type& v) { return try_emplace(v.first, v.second); }
  std::pair<iterator, bool> insert(value_type&& v) { return try_emplace(v.first, std::move(v.second)); }
  template <class P>
    requires(!std::is_same_v<std::decay_t<P>, value_type> && std::is_constructible_v<value_type, P &&>)
  std::pair<iterator, bool> insert(P&& p) {
    return insert(value_type(std::forward<P>(p)));
  }
  iterator insert(const_iterator, const value_type& v) { return insert(v).first; }
  iterator insert(const_iterator, value_type&& v) { return insert(std::move(v)).first; }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }
  void insert(std::initializer_list<value_type> init) { insert(init.begin(), init.end()); }
  template <class V>
  std::pair<iterator, bool> insert_or_assign(std::string_view k, V&& v) {
    auto r = try_emplace(k, std::forward<V>(v));
    if (!r.second) r.first->second = std::forward<V>(v);
    return r;
  }
  template <class... A>
  iterator emplace_hint(const_iterator, A&&... a) {
    return emplace(std::forward<A>(a)...).first;
  }

  size_t erase(std::string_view k);
  iterator erase(const_iterator pos);
  iterator erase(iterator pos) { return erase(const_iterator(pos)); }
  iterator erase(const_iterator first, const_iterator last);

 private:
  // The place in the table of the first key not less than k.
  size_t lowerBound(std::string_view k) const {
    size_t lo = 0, len = n_;
    while (len > 0) {
      size_t half = len / 2;
      if (less(order_[lo + half]->first, k)) {
        lo += half + 1;
        len -= half + 1;
      } else {
        len = half;
      }
    }
    return lo;
  }
  // The order of std::less on texts, compared in place: the keys are short
  // and mostly part at their first bytes, where the library's comparison
  // is a call for every step of the search.
  static bool less(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
      const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
  // Room for one more entry (constructed there by the caller).
  void* slot();
  // Enters the entry e, just constructed in the last slot, at place i.
  iterator place(size_t i, value_type* e);
  void steal(Map& o) noexcept;
  void release() noexcept;

  struct Block;
  value_type** order_ = nullptr;  // the entries by key
  size_t n_ = 0;                  // entries in order_
  size_t capOrder_ = 0;
  Block* blocks_ = nullptr;       // newest first
  value_type* free_ = nullptr;    // next unused slot of the newest block
  value_type* freeEnd_ = nullptr;
  std::vector<value_type*> erased_;  // slots of erased entries, used again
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
