/*
 * Compares encoded text byte for byte and checks what callers get when encoding fails, with a
 * recorder in place of a connection.
 */
#include "httpd/json.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>

namespace kh::httpd {
namespace {

TEST(JSON, SortedKeysEscapesAndNull) {
  boost::json::object o;
  o["z"] = 1;
  // The two three-byte sequences are U+2028 and U+2029 in UTF-8.
  o["a"] = "<b>&\xe2\x80\xa8\xe2\x80\xa9\"\\\n\x01";
  o["m"] = nullptr;  // an absent list
  // 1e21 and 1e-7 need the exponent form, 0.1 does not.
  o["l"] = boost::json::array{1.5, 0.1, 1e21, 1e-7, -3, true};
  boost::json::object inner;
  inner["y"] = 2;
  inner["b"] = boost::json::array{};
  o["k"] = inner;
  EXPECT_EQ(encodeJSON(o),
            "{\"a\":\"\\u003cb\\u003e\\u0026\\u2028\\u2029\\\"\\\\\\n\\u0001\",\"k\":{\"b\":[],\"y\":2},"
            "\"l\":[1.5,0.1,1e+21,1e-7,-3,true],\"m\":null,\"z\":1}");
}

TEST(JSON, FailuresAndTheirAnswers) {
  // A stray byte, an encoded surrogate, an overlong "/" and NaN must all be refused.
  for (boost::json::value bad : {boost::json::value("a\xff"), boost::json::value("\xed\xa0\x80"),
                                 boost::json::value("\xc0\xaf"), boost::json::value(std::nan(""))})
    EXPECT_THROW(encodeJSON(bad), std::exception);

  boost::json::value bad = "ok \xc3";
  EXPECT_EQ(jsonForScript(bad), "null");
  ResponseRecorder w;
  writeJSON(w, 200, bad);
  w.finish();
  // The 200 asked for must not go out once encoding has failed.
  EXPECT_EQ(w.code(), 500);
  EXPECT_EQ(w.body(), "Interner Fehler\n");

  ResponseRecorder ok;
  writeJSON(ok, 201, boost::json::object{{"ok", true}, {"bytes", 5}});
  ok.finish();
  EXPECT_EQ(ok.code(), 201);
  EXPECT_EQ(ok.sentHeader().get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(ok.body(), "{\"bytes\":5,\"ok\":true}");
}

}  // namespace
}  // namespace kh::httpd
