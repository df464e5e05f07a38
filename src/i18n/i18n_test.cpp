/*
 * Checks the public lookup and audit functions against the real vocabulary tables, not against
 * test data. A changed label, entry order or table size therefore has to be carried over here. The
 * fallbacks for unknown keys and sets are pinned along with the known texts.
 */
#include "i18n/i18n.h"

#include "i18n/tables.h"

#include <gtest/gtest.h>

#include <set>

namespace kh::i18n {
namespace {

TEST(Labels, LabelAndBadge) {
  EXPECT_EQ(Label("document.status", "written_off"), "Forderungsausfall");
  EXPECT_EQ(Label("document.status", "on_hold"), "On hold");
  EXPECT_EQ(Label("no.such.set", "x_y"), "X y");
  EXPECT_EQ(Label("asset.depreciation_method", "degressive"), "Degressiv (§ 7 Abs. 2 EStG)");
  EXPECT_EQ(Badge("document.status", "draft"), "light text-dark border");
  EXPECT_EQ(Badge("document.status", "unknown"), "secondary");
  // "draft" has a badge in document.status, but a key counts only within its own set.
  EXPECT_EQ(Badge("no.such.set", "draft"), "secondary");
  // An empty badge is a valid entry: "create" is found, so "secondary" does not apply.
  EXPECT_EQ(Badge("audit.action", "create"), "");
  EXPECT_EQ(Badge("sepa.status", "pending"), "warning text-dark");
}

TEST(Labels, OptionsInSetOrder) {
  std::vector<KV> want = {{"low", "Niedrig"}, {"medium", "Mittel"}, {"high", "Hoch"}, {"urgent", "Dringend"}};
  EXPECT_EQ(Options("task.priority"), want);
  EXPECT_TRUE(Options("no.such.set").empty());
  EXPECT_EQ(Options("document.status").size(), 11u);
  EXPECT_EQ(Options("document.type").front(), (KV{"invoice", "Rechnung"}));
}

TEST(Labels, ExtendedAuditSets) {
  auto actions = Options("audit.action");
  // 72 declared entries plus the 119 of the action dictionary. The sum holds only while no key
  // stands in both, since sortedEntries drops keys already declared.
  ASSERT_EQ(actions.size(), 72u + 119u);
  EXPECT_EQ(actions[0].Key, "create");
  EXPECT_EQ(actions[71].Key, "webauthn_clone_warning");
  EXPECT_EQ(actions[72].Key, "amazon_invoice_upload");
  EXPECT_EQ(actions.back().Key, "year_true_up");
  // Starts at 73 because the sorted part begins at index 72; the declared entries before it keep
  // their own order.
  for (size_t i = 73; i < actions.size(); ++i) EXPECT_LT(actions[i - 1].Key, actions[i].Key);
  std::set<std::string> unique;
  for (const auto& a : actions) unique.insert(a.Key);
  EXPECT_EQ(unique.size(), actions.size());

  auto entities = Options("audit.entity");
  // This set comes from the object dictionary alone, so its size equals kObjekteCount as long as
  // no key repeats.
  ASSERT_EQ(entities.size(), 97u);
  EXPECT_EQ(entities.front().Key, "account");
  EXPECT_EQ(entities.back().Key, "warehouse_bin");
  for (size_t i = 1; i < entities.size(); ++i) EXPECT_LT(entities[i - 1].Key, entities[i].Key);
}

// These are the raw table counts. A new action or object type changes the totals in
// ExtendedAuditSets as well.
TEST(Labels, TableSizes) {
  EXPECT_EQ(tables::kSetCount, 26u);
  EXPECT_EQ(tables::kAktionenCount, 119u);
  EXPECT_EQ(tables::kObjekteCount, 97u);
  EXPECT_EQ(tables::kFelderCount, 87u);
  EXPECT_EQ(tables::kWerteCount, 90u);
}

TEST(Labels, SepaAuftragsstand) {
  // The SEPA box names a transfer's state in German.
  EXPECT_EQ(Label("sepa_request.status", "open"), "offen");
  EXPECT_EQ(Label("sepa_request.status", "exported"), "exportiert");
  EXPECT_EQ(Label("sepa_request.status", "returned"), "zurückgegeben");
}

TEST(Labels, Terms) {
  EXPECT_EQ(T("reminded_2"), "1. Mahnung");
  EXPECT_EQ(T("paid"), "Bezahlt");
  EXPECT_EQ(T("some_term"), "Some term");
}

TEST(Labels, UcfirstSpaced) {
  EXPECT_EQ(ucfirstSpaced("payment_method"), "Payment method");
  EXPECT_EQ(ucfirstSpaced("übersicht"), "Übersicht");
  EXPECT_EQ(ucfirstSpaced(""), "");
  // The underscore becomes a blank first, and the blank is then the first character, so "x" stays
  // small.
  EXPECT_EQ(ucfirstSpaced("_x"), " x");
  // The literals are split because "a" and "b" are hex digits and would otherwise join the escape.
  // The invalid byte comes out as U+FFFD, three bytes long.
  EXPECT_EQ(ucfirstSpaced("\xff" "ab"), "\xEF\xBF\xBD" "ab");
}

TEST(Audit, Actions) {
  EXPECT_EQ(AuditAktion("create"), "Angelegt");
  EXPECT_EQ(AuditAktion("email_sent"), "E-Mail versendet");
  EXPECT_EQ(AuditAktion("rental_create"), "Mietvorgang angelegt");
  EXPECT_EQ(AuditAktion("shop_sync_push_stock"), "Shop-Abgleich: Bestände übertragen");
  EXPECT_EQ(AuditAktion("shop_sync_pull_orders"), "Shop-Abgleich: Bestellungen abgerufen");
  // An unknown sync action keeps the prefix and does not fall back on ucfirstSpaced.
  EXPECT_EQ(AuditAktion("shop_sync_other"), "Shop-Abgleich: ");
  EXPECT_EQ(AuditAktion("gaeb_export_x84"), "GAEB-Export X84");
  EXPECT_EQ(AuditAktion("some_new_action"), "Some new action");
}

TEST(Audit, ObjectsAndFields) {
  EXPECT_EQ(AuditObjekt("pop3_account"), "E-Mail-Postfach");
  EXPECT_EQ(AuditObjekt("customer_addresses_check"), "Anschriftenprüfung");
  EXPECT_EQ(AuditObjekt("new_thing"), "New thing");
  EXPECT_EQ(AuditFeld("total_tax_19"), "USt 19 %");
  EXPECT_EQ(AuditFeld("foo_bar"), "Foo bar");
}

// Fields appear in the order of their stored keys, not of their German labels: "amount" comes
// before "status".
TEST(Audit, Details) {
  // "{broken" starts like an object but does not parse, so it vanishes beside a valid new value.
  // Of two equal keys in one object the last counts, hence "Nr.: 8".
  struct Case {
    const char* alt;
    const char* neu;
    const char* want;
  } cases[] = {
      {R"({"status":"open","amount":100})", R"({"status":"paid","amount":100.5})",
       "Betrag: 100 → 100,50 · Status: Offen → Bezahlt"},
      {R"({"a":true})", "", "A: ja (vorher)"},
      {"x", "  ", "x"},
      {"abc", R"({"name":""})", "Name: –"},
      {"", "neu", "neu"},
      {"{}", "{}", ""},
      {R"({"name":"A"})", R"({"name":"A"})", "Name: A"},
      {"", R"({"gross":1234.5,"x":null,"ids":[1,2.5,"open"],"ok":false})",
       "Brutto: 1234,50 · Ids: 1, 2,50, Offen · Ok: nein · X: –"},
      {"", R"({"obj":{"z":1,"a":"<b>","n":1e-7,"big":1e21}})",
       R"(Obj: {"a":"\u003cb\u003e","big":1e+21,"n":1e-7,"z":1})"},
      {"", R"({"count":12})", "Anzahl: 12"},
      {"{broken", R"({"id":7})", "Nr.: 7"},
      {"", R"( {"id":7} )", "Nr.: 7"},
      {"", R"({"id":7,"id":8})", "Nr.: 8"},
  };
  for (const auto& c : cases) EXPECT_EQ(AuditDetails(c.alt, c.neu), c.want) << c.alt << " / " << c.neu;
}

TEST(Audit, SearchKeys) {
  auto r = AuditSchluesselZu("  PASSKEY ");
  // The keys come in set order, and the comparison depends on it.
  std::vector<std::string> want = {"login_passkey", "webauthn_register", "webauthn_delete", "webauthn_clone_warning"};
  EXPECT_EQ(r.Aktionen, want);
  EXPECT_TRUE(r.Objekte.empty());

  auto u = AuditSchluesselZu("ÜBERNOMMEN");  // upper case beyond ASCII
  // Looks for one key only, so other labels containing the word do not matter.
  EXPECT_NE(std::find(u.Aktionen.begin(), u.Aktionen.end(), "adopt"), u.Aktionen.end());

  auto o = AuditSchluesselZu("anschriftenprüfung");
  // Both keys match and come in byte order: after "customer_address", "_" (0x5F) sorts before "e"
  // (0x65).
  EXPECT_EQ(o.Objekte, (std::vector<std::string>{"customer_address_check", "customer_addresses_check"}));

  auto e = AuditSchluesselZu("   ");
  EXPECT_TRUE(e.Aktionen.empty());
  EXPECT_TRUE(e.Objekte.empty());
}

}  // namespace
}  // namespace kh::i18n
