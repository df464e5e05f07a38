#pragma once
// Conversion between C++ data and template values, driven by the types
// alone: described structs (BOOST_DESCRIBE_STRUCT) become records whose
// fields and const member functions templates reach by name; containers,
// maps, std::optional, numbers, texts, times and durations map onto the
// value kinds. No per-type code is written by hand.
//
//   toValue(x)   copies (or moves) x into a value that owns it;
//   refValue(x)  refers to x without copying; x must outlive every use;
//   fromValue<T> converts an argument back (for function parameters);
//   fn(callable) wraps a typed callable as a template function;
//   as<T>(v)     the record of type T a value refers to, or nullptr.
//
// A std::optional is a nullable value: when present it behaves as its
// value, when absent as nil (false, printed as nothing). Templates may also
// ask it as SQL's nullable kinds are asked: .Valid, and .String, .Int64,
// .Float64, .Bool, .Time (the value, or the zero value when absent).
#include <boost/core/demangle.hpp>
#include <boost/describe.hpp>
#include <boost/mp11.hpp>
#include <array>
#include <chrono>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "common/error.h"
#include "tmpl/value.h"

namespace kh::tmpl {

template <class T>
Value toValue(T&& x);
template <class T>
T fromValue(const Value& v);

namespace detail {

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsSmartPtr : std::false_type {};
template <class T> struct IsSmartPtr<std::shared_ptr<T>> : std::true_type {};
template <class T, class D> struct IsSmartPtr<std::unique_ptr<T, D>> : std::true_type {};
template <class T> struct IsSysTime : std::false_type {};
template <class D> struct IsSysTime<std::chrono::time_point<std::chrono::system_clock, D>> : std::true_type {};
template <class T> struct IsDuration : std::false_type {};
template <class R, class P> struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};

template <class T>
concept MapLike = requires(const T& m) {
  typename T::key_type;
  typename T::mapped_type;
  m.begin();
  m.end();
  m.size();
};
template <class T>
concept ListLike = !MapLike<T> && requires(const T& c) {
  c.begin();
  c.end();
  c.size();
};
template <class T>
concept Described = boost::describe::has_describe_members<T>::value;
template <class T>
concept Trusted = std::is_same_v<T, HTML> || std::is_same_v<T, HTMLAttr> || std::is_same_v<T, URL> ||
                  std::is_same_v<T, JS> || std::is_same_v<T, JSStr> || std::is_same_v<T, CSS> ||
                  std::is_same_v<T, Srcset>;

template <class T>
constexpr Content contentOf() {
  if constexpr (std::is_same_v<T, HTML>) return Content::HTML;
  else if constexpr (std::is_same_v<T, HTMLAttr>) return Content::HTMLAttr;
  else if constexpr (std::is_same_v<T, URL>) return Content::URL;
  else if constexpr (std::is_same_v<T, JS>) return Content::JS;
  else if constexpr (std::is_same_v<T, JSStr>) return Content::JSStr;
  else if constexpr (std::is_same_v<T, CSS>) return Content::CSS;
  else return Content::Srcset;
}

template <class T>
constexpr Kind kindOf() {
  if constexpr (std::is_same_v<T, bool>) return Kind::Bool;
  else if constexpr (std::is_enum_v<T>) return Kind::Int;
  else if constexpr (std::is_integral_v<T>) return std::is_signed_v<T> ? Kind::Int : Kind::Uint;
  else if constexpr (std::is_floating_point_v<T>) return Kind::Float;
  else if constexpr (std::is_convertible_v<T, std::string_view> || Trusted<T>) return Kind::String;
  else if constexpr (IsSysTime<T>::value) return Kind::Time;
  else if constexpr (IsDuration<T>::value) return Kind::Duration;
  else if constexpr (MapLike<T>) return Kind::Map;
  else if constexpr (ListLike<T>) return Kind::List;
  else return Kind::Object;
}

template <class T>
const char* typeNameOf() {
  static const std::string name = boost::core::demangle(typeid(T).name());
  return name.c_str();
}

template <class T>
std::string expectedName() {
  switch (kindOf<T>()) {
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Uint: return "uint";
    case Kind::Float: return "float64";
    case Kind::String: return "string";
    case Kind::Time: return "time.Time";
    case Kind::Duration: return "time.Duration";
    default: return typeNameOf<T>();
  }
}

[[noreturn]] inline void wrongType(const std::string& expected, const Value& got) {
  throw kh::Error("falscher Argumenttyp: erwartet " + expected + ", erhalten " + typeName(got));
}

template <class T>
Value refValue(const T& x, const Owner& own);

template <class C>
struct ListOps {
  static size_t len(const void* p) { return static_cast<const C*>(p)->size(); }
  static Value at(const void* p, size_t i, const Owner& own) {
    const C& c = *static_cast<const C*>(p);
    if constexpr (std::random_access_iterator<typename C::const_iterator>) {
      using E = std::remove_cvref_t<decltype(*c.begin())>;
      if constexpr (std::is_same_v<E, bool>) {
        return Value(static_cast<bool>(c.begin()[static_cast<std::ptrdiff_t>(i)]));
      } else {
        return refValue(c.begin()[static_cast<std::ptrdiff_t>(i)], own);
      }
    } else {
      auto it = c.begin();
      std::advance(it, static_cast<std::ptrdiff_t>(i));
      return refValue(*it, own);
    }
  }
  static const TypeOps* get() {
    static const TypeOps ops = [] {
      TypeOps o;
      o.name = typeNameOf<C>();
      o.type = &typeid(C);
      o.kind = Kind::List;
      o.len = &len;
      o.at = &at;
      return o;
    }();
    return &ops;
  }
};

template <class M, class Cmp>
concept SortedBy = requires { typename M::key_compare; } && std::is_same_v<typename M::key_compare, Cmp>;

template <class M>
struct MapOps {
  using K = typename M::key_type;
  using V = typename M::mapped_type;
  static size_t len(const void* p) { return static_cast<const M*>(p)->size(); }
  static bool get(const void* p, const Value& key, Value& out, const Owner& own) {
    const M& m = *static_cast<const M*>(p);
    auto it = m.find(fromValue<K>(key));
    if (it == m.end()) return false;
    out = refValue(it->second, own);
    return true;
  }
  static void each(const void* p, const Owner& own,
                   const std::function<bool(const Value&, const Value&)>& fn) {
    const M& m = *static_cast<const M*>(p);
    using Cmp = std::less<K>;
    if constexpr (SortedBy<M, Cmp> || SortedBy<M, std::less<>>) {
      for (const auto& [k, v] : m) {
        if (!fn(refValue(k, own), refValue(v, own))) return;
      }
    } else {
      std::vector<const typename M::value_type*> entries;
      entries.reserve(m.size());
      for (const auto& e : m) entries.push_back(&e);
      std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return Cmp()(a->first, b->first); });
      for (auto* e : entries) {
        if (!fn(refValue(e->first, own), refValue(e->second, own))) return;
      }
    }
  }
  static Value zero() {
    if constexpr (std::is_default_constructible_v<V>) {
      return toValue(V{});
    } else {
      return Value();
    }
  }
  static const TypeOps* get() {
    static const TypeOps ops = [] {
      TypeOps o;
      o.name = typeNameOf<M>();
      o.type = &typeid(M);
      o.kind = Kind::Map;
      o.len = &len;
      o.get = &MapOps::get;
      o.each = &each;
      o.zero = &zero;
      return o;
    }();
    return &ops;
  }
};

template <class F> struct MemFn { static constexpr bool callable = false; };
template <class R, class C, class... A>
struct MemFn<R (C::*)(A...) const> {
  static constexpr bool callable = true;
  static constexpr size_t arity = sizeof...(A);
  using Ret = R;
  using Params = std::tuple<A...>;
};
template <class R, class C, class... A>
struct MemFn<R (C::*)(A...) const noexcept> : MemFn<R (C::*)(A...) const> {};

template <class Params, class Call, size_t... I>
Value invokeWith(Args args, Call&& call, std::index_sequence<I...>) {
  using R = decltype(call(fromValue<std::remove_cvref_t<std::tuple_element_t<I, Params>>>(args[I])...));
  if constexpr (std::is_void_v<R>) {
    call(fromValue<std::remove_cvref_t<std::tuple_element_t<I, Params>>>(args[I])...);
    return Value();
  } else {
    return toValue(call(fromValue<std::remove_cvref_t<std::tuple_element_t<I, Params>>>(args[I])...));
  }
}

inline void checkArity(size_t want, size_t got) {
  if (want != got) {
    throw kh::Error("falsche Anzahl Argumente: erwartet " + std::to_string(want) + ", erhalten " +
                    std::to_string(got));
  }
}

template <class T>
struct ObjectOps {
  using Fields = boost::describe::describe_members<T, boost::describe::mod_public | boost::describe::mod_inherited>;
  using Methods = boost::describe::describe_members<T, boost::describe::mod_public | boost::describe::mod_inherited |
                                                           boost::describe::mod_function>;

  // Each described name is a constant: its length is compared first, its
  // bytes with a comparison the compiler writes out in place.
  template <class D>
  static bool named(std::string_view name) {
    constexpr std::string_view nm = D::name;
    return name.size() == nm.size() && std::memcmp(name.data(), nm.data(), nm.size()) == 0;
  }

  static Member member(const void* p, std::string_view name, Args args, Value& out, const Owner& own) {
    const T& obj = *static_cast<const T*>(p);
    Member found = Member::None;
    boost::mp11::mp_for_each<Fields>([&](auto d) {
      using D = decltype(d);
      if (found == Member::None && named<D>(name)) {
        out = refValue(obj.*D::pointer, own);
        found = Member::Field;
      }
    });
    if (found != Member::None) return found;
    bool byName = false;
    boost::mp11::mp_for_each<Methods>([&](auto d) {
      using D = decltype(d);
      using M = MemFn<std::remove_cvref_t<decltype(D::pointer)>>;
      if constexpr (M::callable) {
        if (found == Member::None && named<D>(name)) {
          byName = true;
          if (args.size() == M::arity) {
            out = invokeWith<typename M::Params>(
                args, [&](auto&&... a) -> decltype(auto) { return (obj.*D::pointer)(std::forward<decltype(a)>(a)...); },
                std::make_index_sequence<M::arity>{});
            found = Member::Method;
          }
        }
      }
    });
    if (byName && found == Member::None) {
      throw kh::Error("falsche Anzahl Argumente für " + std::string(name) + ": " + std::to_string(args.size()));
    }
    return found;
  }
  static int fieldIndex(std::string_view name) {
    int found = -1, k = 0;
    boost::mp11::mp_for_each<Fields>([&](auto d) {
      if (found < 0 && named<decltype(d)>(name)) found = k;
      ++k;
    });
    return found;
  }
  static Value fieldAt(const void* p, int index, const Owner& own) {
    const T& obj = *static_cast<const T*>(p);
    return boost::mp11::mp_with_index<boost::mp11::mp_size<Fields>::value>(
        static_cast<size_t>(index), [&](auto I) {
          using D = boost::mp11::mp_at_c<Fields, decltype(I)::value>;
          return refValue(obj.*D::pointer, own);
        });
  }
  static void fields(const void* p, const Owner& own,
                     const std::function<void(std::string_view, const Value&)>& fn) {
    const T& obj = *static_cast<const T*>(p);
    boost::mp11::mp_for_each<Fields>([&](auto d) { fn(d.name, refValue(obj.*d.pointer, own)); });
  }
  static bool equal(const void* a, const void* b) {
    if constexpr (std::equality_comparable<T>) {
      return *static_cast<const T*>(a) == *static_cast<const T*>(b);
    } else {
      return false;
    }
  }
  static const TypeOps* get() {
    static const TypeOps ops = [] {
      TypeOps o;
      o.name = typeNameOf<T>();
      o.type = &typeid(T);
      o.kind = Kind::Object;
      o.member = &member;
      o.fields = &fields;
      if constexpr (std::equality_comparable<T>) o.equal = &equal;
      if constexpr (boost::mp11::mp_size<Fields>::value > 0) {
        o.fieldIndex = &fieldIndex;
        o.fieldAt = &fieldAt;
        o.id = newTypeOpsID();
      }
      return o;
    }();
    return &ops;
  }
};

template <class T>
Value refValue(const T& x, const Owner& own) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, Value>) {
    return x;
  } else if constexpr (std::is_same_v<U, bool>) {
    return Value(x);
  } else if constexpr (std::is_enum_v<U>) {
    return Value(static_cast<int64_t>(x));
  } else if constexpr (std::is_integral_v<U>) {
    return Value(x);
  } else if constexpr (std::is_floating_point_v<U>) {
    return Value(static_cast<double>(x));
  } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
    return Value::borrowed(std::string_view(x), own);
  } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
    return x ? Value::borrowed(std::string_view(x), own) : Value();
  } else if constexpr (Trusted<U>) {
    return Value::borrowed(x.text, own, contentOf<U>());
  } else if constexpr (IsOptional<U>::value) {
    using I = typename U::value_type;
    if (!x) return Value::absent(kindOf<I>());
    return refValue(*x, own).asNullable();
  } else if constexpr (IsSysTime<U>::value) {
    return Value::time(std::chrono::duration_cast<std::chrono::nanoseconds>(x.time_since_epoch()).count());
  } else if constexpr (IsDuration<U>::value) {
    return Value::duration(std::chrono::duration_cast<std::chrono::nanoseconds>(x).count());
  } else if constexpr (IsSmartPtr<U>::value) {
    if (!x) return Value();
    if constexpr (std::is_same_v<U, std::shared_ptr<typename U::element_type>>) {
      return refValue(*x, Owner(x));
    } else {
      return refValue(*x, own);
    }
  } else if constexpr (std::is_pointer_v<U>) {
    return x ? refValue(*x, own) : Value();
  } else if constexpr (MapLike<U>) {
    return Value::object(MapOps<U>::get(), &x, own);
  } else if constexpr (ListLike<U>) {
    return Value::object(ListOps<U>::get(), &x, own);
  } else if constexpr (Described<U>) {
    return Value::object(ObjectOps<U>::get(), &x, own);
  } else {
    static_assert(sizeof(U) == 0, "type cannot reach templates: describe it with BOOST_DESCRIBE_STRUCT");
  }
}

template <class F> struct Sig : Sig<decltype(&F::operator())> {};
template <class R, class... A> struct Sig<R (*)(A...)> { using Params = std::tuple<A...>; };
template <class R, class... A> struct Sig<R (*)(A...) noexcept> { using Params = std::tuple<A...>; };
template <class R, class C, class... A> struct Sig<R (C::*)(A...) const> { using Params = std::tuple<A...>; };
template <class R, class C, class... A> struct Sig<R (C::*)(A...) const noexcept> { using Params = std::tuple<A...>; };
template <class R, class C, class... A> struct Sig<R (C::*)(A...)> { using Params = std::tuple<A...>; };

}  // namespace detail

template <class T>
Value refValue(const T& x) {
  return detail::refValue(x, Owner());
}

template <class T>
Value toValue(T&& x) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, Value>) {
    return x;
  } else if constexpr (std::is_same_v<U, std::string>) {
    return Value(std::string(std::forward<T>(x)));
  } else if constexpr (std::is_same_v<U, std::string_view> || std::is_same_v<U, const char*> ||
                       std::is_same_v<U, char*>) {
    return Value(std::string(x));
  } else if constexpr (std::is_array_v<std::remove_reference_t<T>> &&
                       std::is_same_v<std::remove_extent_t<std::remove_reference_t<T>>, const char>) {
    return Value(std::string(x));
  } else if constexpr (detail::Trusted<U>) {
    return Value::content(detail::contentOf<U>(), x.text);
  } else if constexpr (detail::IsOptional<U>::value) {
    using I = typename U::value_type;
    if (!x) return Value::absent(detail::kindOf<I>());
    return toValue(*std::forward<T>(x)).asNullable();
  } else if constexpr (std::is_arithmetic_v<U> || std::is_enum_v<U> || detail::IsSysTime<U>::value ||
                       detail::IsDuration<U>::value) {
    return detail::refValue(x, Owner());
  } else if constexpr (std::is_pointer_v<U>) {
    return detail::refValue(x, Owner());
  } else if constexpr (detail::IsSmartPtr<U>::value) {
    if constexpr (std::is_same_v<U, std::shared_ptr<typename U::element_type>>) {
      return detail::refValue(x, Owner());
    } else {
      if (!x) return Value();
      return toValue(*x);
    }
  } else {
    auto sp = std::make_shared<const U>(std::forward<T>(x));
    const U& ref = *sp;
    return detail::refValue(ref, Owner(std::move(sp)));
  }
}

// The record of type T a value refers to, or nullptr.
template <class T>
const T* as(const Value& v) {
  auto* o = v.ops();
  if (!o || !o->type || *o->type != typeid(T)) return nullptr;
  return static_cast<const T*>(v.ptr());
}

template <class T>
T fromValue(const Value& v) {
  using namespace detail;
  if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.kind() != Kind::Bool) wrongType("bool", v);
    return v.boolean();
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<T>(fromValue<std::underlying_type_t<T>>(v));
  } else if constexpr (std::is_integral_v<T>) {
    using L = std::numeric_limits<T>;
    switch (v.kind()) {
      case Kind::Int:
      case Kind::Duration: {
        int64_t i = v.integer();
        if constexpr (std::is_signed_v<T>) {
          if (i < static_cast<int64_t>(L::min()) || i > static_cast<int64_t>(L::max())) break;
        } else {
          if (i < 0 || static_cast<uint64_t>(i) > static_cast<uint64_t>(L::max())) break;
        }
        return static_cast<T>(i);
      }
      case Kind::Uint:
        if (v.uinteger() > static_cast<uint64_t>(L::max())) break;
        return static_cast<T>(v.uinteger());
      default:
        wrongType(expectedName<T>(), v);
    }
    throw kh::Error("Zahl " + toText(v) + " passt nicht in " + expectedName<T>());
  } else if constexpr (std::is_floating_point_v<T>) {
    switch (v.kind()) {
      case Kind::Float: return static_cast<T>(v.floating());
      case Kind::Int: return static_cast<T>(v.integer());
      case Kind::Uint: return static_cast<T>(v.uinteger());
      default: wrongType("float64", v);
    }
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    if (v.kind() != Kind::String) wrongType("string", v);
    return T(v.str());
  } else if constexpr (Trusted<T>) {
    if (v.kind() != Kind::String) wrongType("string", v);
    return T{std::string(v.str())};
  } else if constexpr (IsOptional<T>::value) {
    if (v.isNil()) return std::nullopt;
    return fromValue<typename T::value_type>(v);
  } else if constexpr (IsSysTime<T>::value) {
    if (v.kind() != Kind::Time) wrongType("time.Time", v);
    return T(std::chrono::duration_cast<typename T::duration>(std::chrono::nanoseconds(v.integer())));
  } else if constexpr (IsDuration<T>::value) {
    if (v.kind() != Kind::Duration && v.kind() != Kind::Int) wrongType("time.Duration", v);
    return std::chrono::duration_cast<T>(std::chrono::nanoseconds(v.integer()));
  } else if constexpr (MapLike<T>) {
    if (const T* same = as<T>(v)) return *same;
    if (v.kind() != Kind::Map) wrongType(expectedName<T>(), v);
    T out;
    v.ops()->each(v.ptr(), v.owner(), [&](const Value& k, const Value& val) {
      out.emplace(fromValue<typename T::key_type>(k), fromValue<typename T::mapped_type>(val));
      return true;
    });
    return out;
  } else if constexpr (ListLike<T>) {
    if (const T* same = as<T>(v)) return *same;
    if (v.kind() != Kind::List) wrongType(expectedName<T>(), v);
    T out;
    size_t n = v.size();
    for (size_t i = 0; i < n; ++i) {
      out.insert(out.end(), fromValue<typename T::value_type>(v.ops()->at(v.ptr(), i, v.owner())));
    }
    return out;
  } else if constexpr (Described<T>) {
    if (const T* same = as<T>(v)) return *same;
    wrongType(expectedName<T>(), v);
  } else {
    static_assert(sizeof(T) == 0, "type cannot be a template function parameter");
  }
}

// A typed callable as a template function: each argument is converted with
// fromValue, the result with toValue; a wrong number or kind of arguments
// fails the call.
template <class F>
Func fn(F f) {
  if constexpr (std::is_invocable_r_v<Value, F, Args>) {
    return Func(std::move(f));
  } else {
    using Params = typename detail::Sig<std::decay_t<F>>::Params;
    constexpr size_t n = std::tuple_size_v<Params>;
    return [f = std::move(f)](Args args) -> Value {
      detail::checkArity(n, args.size());
      return detail::invokeWith<Params>(args, f, std::make_index_sequence<n>{});
    };
  }
}

}  // namespace kh::tmpl
