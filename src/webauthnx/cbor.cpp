/*
 * Decodes CBOR by recursive descent: Decode calls DecodePrefix, which checks the input size and
 * starts a Reader, whose item() splits a head byte into major type and additional info and calls
 * itself for the children of arrays and maps. Position and item count belong to the Reader, so
 * they run on through the whole recursion. Malformed input ends in a CBORError and no partial tree
 * is returned. asInt and get then read the finished Item.
 */
#include "webauthnx/cbor.h"

#include <cmath>
#include <cstring>

namespace kh::webauthnx::cbor {
namespace {

// Holds a view and a reference, so input and limits must outlive it. pos must not pass in.size(),
// or the unsigned subtraction in left() would wrap to a huge number and defeat the length checks.
struct Reader {
  std::string_view in;
  size_t pos = 0;
  const Limits& lim;
  size_t items = 0;

  size_t left() const { return in.size() - pos; }
  uint8_t byte() {
    if (pos >= in.size()) throw CBORError("CBOR: unerwartetes Ende der Daten");
    return uint8_t(in[pos++]);
  }
  // Reads n bytes, most significant first: 03 e8 gives 3 * 256 + 232 = 1000. n may be at most 8.
  uint64_t be(int n) {
    if (left() < size_t(n)) throw CBORError("CBOR: unerwartetes Ende der Daten");
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | uint8_t(in[pos++]);
    return v;
  }
  // Yields the number in the head: below 24 it is ai itself, for 24 to 27 it follows in 1, 2, 4 or
  // 8 bytes. Longer forms than needed are accepted, so 05 and 18 05 both give 5.
  uint64_t argument(uint8_t ai) {
    if (ai < 24) return ai;
    switch (ai) {
      case 24: return be(1);
      case 25: return be(2);
      case 26: return be(4);
      case 27: return be(8);
      case 31: throw CBORError("CBOR: unbestimmte Längen werden nicht unterstützt");
      default: throw CBORError("CBOR: ungültiger Zusatzwert");
    }
  }

  static bool validUTF8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
      uint8_t c = uint8_t(s[i]);
      size_t n;
      uint32_t cp;
      if (c < 0x80) { ++i; continue; }
      if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
      else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
      else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
      else return false;
      for (size_t k = 1; k <= n; ++k) {
        if (i + k >= s.size()) return false;
        uint8_t cc = uint8_t(s[i + k]);
        if ((cc & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (cc & 0x3F);
      }
      // Refuses code points written longer than needed, surrogates and values past the Unicode
      // range. c0 af decodes to 0x2f, which is below 0x80 and so belongs in one byte; ed a0 80
      // decodes to the surrogate 0xd800.
      if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
          (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
      i += n + 1;
    }
    return true;
  }

  // The type is compared first because 1 and -2 both store 1 in uint. Comparing values rather than
  // bytes also catches a key repeated in a longer encoding.
  static bool sameKey(const Item& a, const Item& b) {
    if (a.type != b.type) return false;
    if (a.isInt()) return a.uint == b.uint;
    return a.str == b.str;
  }

  Item item(size_t depth) {
    // Keys and values count too: a map with one pair uses up three items.
    if (++items > lim.maxItems) throw CBORError("CBOR: zu viele Elemente");
    uint8_t ib = byte();
    uint8_t major = ib >> 5, ai = ib & 31;
    Item it;
    switch (major) {
      case 0:
        it.type = Type::Unsigned;
        it.uint = argument(ai);
        return it;
      case 1:
        it.type = Type::Negative;
        it.uint = argument(ai);
        return it;
      case 2:
      case 3: {
        uint64_t n = argument(ai);
        // Compared as uint64_t before the cast and the copy, so a claimed length of 2^64-1 neither
        // wraps nor allocates.
        if (n > left()) throw CBORError("CBOR: unerwartetes Ende der Daten");
        it.type = major == 2 ? Type::Bytes : Type::Text;
        it.str.assign(in.substr(pos, size_t(n)));
        pos += size_t(n);
        if (it.type == Type::Text && !validUTF8(it.str)) throw CBORError("CBOR: ungültiger Text (kein UTF-8)");
        return it;
      }
      case 4: {
        uint64_t n = argument(ai);
        // The outermost item has depth 0, so with maxDepth 16 sixteen nested arrays are read and
        // the seventeenth is refused, even when empty. This bounds the recursion and with it the
        // stack.
        if (depth + 1 > lim.maxDepth) throw CBORError("CBOR: zu tief verschachtelt");
        // Every element takes at least one byte.
        if (n > left()) throw CBORError("CBOR: unerwartetes Ende der Daten");
        it.type = Type::Array;
        it.array.reserve(size_t(n));
        for (uint64_t i = 0; i < n; ++i) it.array.push_back(item(depth + 1));
        return it;
      }
      case 5: {
        uint64_t n = argument(ai);
        if (depth + 1 > lim.maxDepth) throw CBORError("CBOR: zu tief verschachtelt");
        // An entry takes at least two bytes. Halving left() avoids the overflow that doubling n
        // could cause.
        if (n > left() / 2) throw CBORError("CBOR: unerwartetes Ende der Daten");
        it.type = Type::Map;
        it.map.reserve(size_t(n));
        for (uint64_t i = 0; i < n; ++i) {
          Item k = item(depth + 1);
          if (!k.isInt() && k.type != Type::Text && k.type != Type::Bytes)
            throw CBORError("CBOR: ungültiger Map-Schlüssel");
          // Checked before the value is read. The linear search keeps the entries in the order
          // sent, and maxItems bounds its cost.
          for (const auto& [old, _] : it.map)
            if (sameKey(old, k)) throw CBORError("CBOR: doppelter Map-Schlüssel");
          Item v = item(depth + 1);
          it.map.push_back(MapEntry{std::move(k), std::move(v)});
        }
        return it;
      }
      case 6:
        throw CBORError("CBOR: Tags werden nicht unterstützt");
      default:  // 7
        switch (ai) {
          case 20: it.type = Type::Bool; it.boolean = false; return it;
          case 21: it.type = Type::Bool; it.boolean = true; return it;
          case 22: it.type = Type::Null; return it;
          case 23: it.type = Type::Undefined; return it;
          case 25: {
            // Half precision: 5 exponent bits with bias 15, 10 mantissa bits. 3c00 has exponent 15
            // and mantissa 0, so 1024 * 2^(15-25) = 1. Exponent 0 means subnormal, 31 infinity or
            // NaN.
            uint16_t h = uint16_t(be(2));
            int exp = (h >> 10) & 0x1f, mant = h & 0x3ff;
            double v;
            if (exp == 0) v = std::ldexp(mant, -24);
            else if (exp != 31) v = std::ldexp(mant + 1024, exp - 25);
            else v = mant == 0 ? INFINITY : NAN;
            it.type = Type::Float;
            it.real = (h & 0x8000) ? -v : v;
            return it;
          }
          case 26: {
            uint32_t u = uint32_t(be(4));
            float f;
            std::memcpy(&f, &u, 4);
            it.type = Type::Float;
            it.real = f;
            return it;
          }
          case 27: {
            uint64_t u = be(8);
            double d;
            std::memcpy(&d, &u, 8);
            it.type = Type::Float;
            it.real = d;
            return it;
          }
          case 31: throw CBORError("CBOR: unbestimmte Längen werden nicht unterstützt");
          default: throw CBORError("CBOR: ungültiger einfacher Wert");
        }
    }
  }
};

}  // namespace

std::optional<int64_t> Item::asInt() const {
  if (type == Type::Unsigned && uint <= uint64_t(INT64_MAX)) return int64_t(uint);
  // Computing -1 - n stays in range at the limit: n = INT64_MAX gives INT64_MIN.
  if (type == Type::Negative && uint <= uint64_t(INT64_MAX)) return -1 - int64_t(uint);
  return std::nullopt;
}

// Integer keys outside int64_t yield nullopt from asInt and so match no key. The pointer leads
// into this item's map and is valid as long as that map is unchanged.
const Item* Item::get(int64_t key) const {
  if (type != Type::Map) return nullptr;
  for (const auto& [k, v] : map)
    if (k.isInt() && k.asInt() == key) return &v;
  return nullptr;
}

const Item* Item::get(std::string_view key) const {
  if (type != Type::Map) return nullptr;
  for (const auto& [k, v] : map)
    if (k.type == Type::Text && k.str == key) return &v;
  return nullptr;
}

// used is written after success, so it keeps its old value when decoding throws. Bytes behind the
// item are left to the caller.
Item DecodePrefix(std::string_view data, size_t& used, const Limits& limits) {
  if (data.size() > limits.maxInput) throw CBORError("CBOR: Daten zu groß");
  Reader r{data, 0, limits};
  Item it = r.item(0);
  used = r.pos;
  return it;
}

Item Decode(std::string_view data, const Limits& limits) {
  size_t used = 0;
  Item it = DecodePrefix(data, used, limits);
  if (used != data.size()) throw CBORError("CBOR: überzählige Bytes nach dem Element");
  return it;
}

}  // namespace kh::webauthnx::cbor
