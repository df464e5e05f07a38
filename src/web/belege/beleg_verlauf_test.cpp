/*
 * Checks the audit page for users with different rights: who sees the postings, where the way back
 * leads, and which status refused or unknown documents get. A table of cases runs through one
 * loop, each with its own browser and document.
 */
#include <gtest/gtest.h>

#include "web/belege/beleg_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::BelegBasis;
using testbasis::Browser;

TEST(BelegVerlauf, BuchungenNurMitFinanzrechtUndWegZurueck) {
  BelegBasis u;
  // The number contains HTML tags on purpose; the loop checks that they never reach the page
  // unescaped.
  const int64_t rechnung = u.beleg("invoice", "RE-<i>5</i>", true);
  const int64_t gutschrift = u.beleg("self_billing", "AG-5", true);
  const int64_t angebot = u.beleg("offer", "AN-5", false);
  const int64_t fremd = u.beleg("invoice", "RE-F", true, u.fremd);
  // Begins with a comma and ends with the closing brace, so it completes the JSON objects opened
  // in the two calls below. It grants the first business alone, which is why `fremd` gives 403.
  const std::string einheit = R"(,"betriebe.unit.)" + std::to_string(u.a) + R"(":true})";
  u.benutzer("buero", R"({"betriebe.view":true,"betriebe.invoices":true)" + einheit);
  u.benutzer("finanz", R"({"betriebe.view":true,"betriebe.invoices":true,"finance.view":true)" + einheit);
  Browser buero{u}, finanz{u};
  ASSERT_EQ(buero.anmelden("buero").status, 303);
  ASSERT_EQ(finanz.anmelden("finanz").status, 303);
  auto pfad = [](int64_t id) { return "/betriebe/invoices/" + std::to_string(id) + "/audit"; };
  struct Fall {
    Browser* b;
    int64_t beleg;
    int status;
    bool buchungen;
    std::string zurueck;
  } faelle[] = {
      {&buero, rechnung, 200, false, "/betriebe/invoices/" + std::to_string(rechnung)},
      {&finanz, rechnung, 200, true, "/betriebe/invoices/" + std::to_string(rechnung)},
      {&u.chef, gutschrift, 200, true, "/betriebe/invoices/" + std::to_string(gutschrift)},
      {&u.chef, angebot, 200, true, "/betriebe/offers/" + std::to_string(angebot)},
      {&buero, fremd, 403, false, ""},
      {&u.chef, 999999, 404, false, ""},
  };
  for (const auto& f : faelle) {
    Antwort a = f.b->get(pfad(f.beleg));
    ASSERT_EQ(a.status, f.status) << f.beleg << a.body;
    // Refused and unknown documents have no audit page to look into.
    if (f.status != 200) continue;
    EXPECT_TRUE(enthaelt(a.body, "Verlauf und Buchungen"));
    EXPECT_TRUE(enthaelt(a.body, "href=\"" + f.zurueck + "\"")) << f.beleg;
    EXPECT_EQ(enthaelt(a.body, "id=\"buchungen\""), f.buchungen) << f.beleg;
    EXPECT_FALSE(enthaelt(a.body, "<i>5</i>"));
  }
}

}  // namespace
}  // namespace kh::web
