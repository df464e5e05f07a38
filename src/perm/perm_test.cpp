/*
 * Feeds JSON texts through Parse and checks the answers of Can, so both are tested together. A
 * table covers the precedence of the rules, and separate tests cover unusable input and a
 * realistic role.
 */
#include "perm/perm.h"

#include <gtest/gtest.h>

namespace kh::perm {
namespace {

struct Fall {
  const char* json;
  const char* key;
  bool want;
};

TEST(Permissions, CanRules) {
  // Each row stands alone. For "finance.view.extra" the area is "finance", which has no entry, so
  // the granted "finance.view" does not help. "betriebe.unit.17" has no entry either, but its area
  // "betriebe" is granted.
  const Fall faelle[] = {
      {R"({"*":true,"users":false})", "users", true},  // "*" beats an explicit false
      {R"({"*":false,"users":true})", "users", true},
      {R"({"*":false})", "users", false},
      {R"({"betriebe":true,"betriebe.invoices":false})", "betriebe.invoices", false},
      {R"({"betriebe":true,"betriebe.invoices":false})", "betriebe.offers", true},
      {R"({"settings.view":true})", "settings", false},
      {R"({"settings.view":true})", "settings.view", true},
      {R"({"betriebe.unit.3":true})", "betriebe.view", true},
      {R"({"betriebe.unit.3":true})", "betriebe", false},
      {R"({"betriebe.unit.3":true})", "betriebe.invoices", false},
      {R"({"betriebe.unit.3":true})", "betriebe.unit.4", false},
      {R"({"betriebe.unit.3":true})", "betriebe.unit.3", true},
      {R"({"betriebe.unit.3":false})", "betriebe.view", false},
      {R"({"betriebe.unit.3":true,"betriebe.view":false})", "betriebe.view", false},
      {R"({"finance.view":true})", "finance.view.extra", false},
      {R"({"betriebe":true})", "betriebe.unit.17", true},
      {R"({"":true})", ".x", false},  // a key beginning with "." is never granted by its area
      {R"({"dashboard":true})", "Dashboard", false},  // keys are case-sensitive
      {R"({"tasks":"yes","reports":1})", "tasks", false},  // non-boolean values grant nothing
      {R"({"tasks":"yes","reports":1})", "reports", false},
      {R"({"tasks":null,"dashboard":true})", "dashboard", true},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(Parse(f.json).Can(f.key), f.want) << f.json << " / " << f.key;
  }
}

TEST(Permissions, UnusableTextGivesEmptySet) {
  // The texts fail at different points: the empty one before parsing, "{" and the misspelt true in
  // the parser, the others as valid JSON that is not an object. A bare "*" string must therefore
  // not grant everything.
  for (const char* text : {"", "null", "[]", "[true]", "{", "\"*\"", "true", "{\"*\":tru}"}) {
    Permissions p = Parse(text);
    EXPECT_TRUE(p.empty()) << text;
    EXPECT_FALSE(p.Can("*")) << text;
    EXPECT_FALSE(p.Can("dashboard")) << text;
  }
  EXPECT_FALSE(Permissions().Can("*"));
}

TEST(Permissions, InstallRolesParse) {
  Permissions lager = Parse(R"({"dashboard":true,"betriebe.view":true,"betriebe.stock":true,"tasks":true})");
  EXPECT_EQ(lager.entries().size(), 4u);
  EXPECT_TRUE(lager.Can("betriebe.stock"));
  // Granted siblings such as "betriebe.stock" do not spread; only an entry for "betriebe" itself
  // would grant this.
  EXPECT_FALSE(lager.Can("betriebe.invoices"));
  EXPECT_FALSE(lager.Can("finance"));
  EXPECT_TRUE(Parse(R"({"*":true})").Can("users.manage"));
}

}  // namespace
}  // namespace kh::perm
