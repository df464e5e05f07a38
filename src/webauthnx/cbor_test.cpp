/*
 * Checks the decoder with hex-encoded items: one test compares decoded values, the other expects a
 * CBORError and a fragment of its message. Inputs are mostly built by hex(), the two bulky ones in
 * code.
 */
#include "webauthnx/cbor.h"

#include <gtest/gtest.h>

#include <cmath>

#include "webauthnx/testauth.h"

namespace kh::webauthnx::cbor {
namespace {

// Turns two digits at a time into one byte. Zero bytes survive because the result is a std::string
// with its own length.
std::string hex(const char* h) {
  std::string out;
  for (size_t i = 0; h[i] && h[i + 1]; i += 2) out += char(std::stoi(std::string(h + i, 2), nullptr, 16));
  return out;
}

// Examples of RFC 8949 appendix A.
TEST(CBOR, RFCExamples) {
  EXPECT_EQ(Decode(hex("1903e8")).asInt(), 1000);
  EXPECT_EQ(Decode(hex("3903e7")).asInt(), -1000);
  // The largest argument, 2^64-1, stays readable in uint although asInt has no value for it.
  EXPECT_EQ(Decode(hex("1bffffffffffffffff")).uint, UINT64_MAX);
  EXPECT_EQ(Decode(hex("1bffffffffffffffff")).asInt(), std::nullopt);
  EXPECT_EQ(Decode(hex("3b7fffffffffffffff")).asInt(), INT64_MIN);
  EXPECT_EQ(Decode(hex("f93c00")).real, 1.0);
  EXPECT_EQ(Decode(hex("f9c400")).real, -4.0);
  EXPECT_EQ(Decode(hex("fa47c35000")).real, 100000.0);
  EXPECT_TRUE(std::isnan(Decode(hex("f97e00")).real));
  EXPECT_EQ(Decode(hex("f5")).boolean, true);
  EXPECT_EQ(Decode(hex("f6")).type, Type::Null);
  EXPECT_EQ(Decode(hex("6449455446")).str, "IETF");
  EXPECT_EQ(Decode(hex("62c3bc")).str, "\xc3\xbc");
  EXPECT_EQ(Decode(hex("4401020304")).str, hex("01020304"));
  // a2 announces two pairs: 1 maps to 2 and 3 to 4. The item is kept in a variable because get
  // returns pointers into it.
  Item m = Decode(hex("a201020304"));
  EXPECT_EQ(m.get(1)->asInt(), 2);
  EXPECT_EQ(m.get(3)->asInt(), 4);
  EXPECT_EQ(m.get(5), nullptr);
  // Reads as [1, [2, 3], [4, 5]], so the last index pair reaches the 5.
  Item a = Decode(hex("8301820203820405"));
  ASSERT_EQ(a.array.size(), 3u);
  EXPECT_EQ(a.array[2].array[1].asInt(), 5);
  EXPECT_EQ(Decode(hex("a26161016162820203")).get("b")->array.size(), 2u);
  size_t used = 0;
  EXPECT_EQ(DecodePrefix(hex("0102"), used).asInt(), 1);
  EXPECT_EQ(used, 1u);
}

TEST(CBOR, MalformedInputIsRefused) {
  // A thousand arrays of one element each around a single 0, well past the default depth of 16.
  std::string deep(1000, char(0x81));
  deep += '\0';
  // The 5000 elements are really there, so the length check passes and the limit of 4096 items has
  // to stop it. The array counts as well, so its 4096th element is one too many.
  std::string manyItems = testauth::head(4, 5000) + std::string(5000, '\0');
  // The huge cases claim lengths from 2^40 to 2^64-1 with no data behind them and must fail at the
  // length check, before memory is reserved.
  struct {
    const char* name;
    std::string in;
    const char* reason;
  } cases[] = {
      {"empty", "", "unerwartetes Ende"},
      {"truncated uint", hex("19 03"), "unerwartetes Ende"},
      {"truncated bytes", hex("4401"), "unerwartetes Ende"},
      {"huge byte string", hex("5bffffffffffffffff"), "unerwartetes Ende"},
      {"huge text", hex("7b0000010000000000"), "unerwartetes Ende"},
      {"huge array", hex("9bffffffffffffffff"), "unerwartetes Ende"},
      {"huge map", hex("bbffffffffffffffff"), "unerwartetes Ende"},
      {"deep nesting", deep, "zu tief"},
      {"too many items", manyItems, "zu viele Elemente"},
      {"indefinite bytes", hex("5f4101ff"), "unbestimmte"},
      {"indefinite array", hex("9f01ff"), "unbestimmte"},
      {"break alone", hex("ff"), "unbestimmte"},
      {"tag", hex("c074323031332d30332d32315432303a30343a30305a"), "Tags"},
      {"reserved additional info", hex("1c"), "Zusatzwert"},
      {"simple value", hex("f820"), "einfacher Wert"},
      {"duplicate key", hex("a201000100"), "doppelter"},
      {"array as key", hex("a1800100"), "Map-Schlüssel"},
      {"trailing bytes", hex("0000"), "überzählige Bytes"},
      {"invalid UTF-8", hex("61ff"), "UTF-8"},
      {"overlong UTF-8", hex("62c0af"), "UTF-8"},
      {"surrogate in UTF-8", hex("63eda080"), "UTF-8"},
      {"truncated UTF-8", hex("61c3"), "UTF-8"},
  };
  for (const auto& c : cases) {
    try {
      Decode(c.in);
      ADD_FAILURE() << c.name << " angenommen";
    } catch (const CBORError& e) {
      // Matching the message makes sure that a case fails for its own reason and not for some
      // other defect in the bytes.
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
    }
  }
  // The same five bytes decode under the default limits above, so the refusal is due to maxInput.
  Limits small;
  small.maxInput = 4;
  EXPECT_THROW(Decode(hex("4401020304"), small), CBORError);
}

}  // namespace
}  // namespace kh::webauthnx::cbor
