/*
 * Requests the document preview over its routes and checks the returned HTML and status codes. The
 * first case runs four kinds of document through page and fragment and then compares the two
 * forms; the second covers escaping, an unsupported type, a malformed id and access by business.
 * Each case builds its own fixture, so documents and users of one do not reach the other.
 */
#include <gtest/gtest.h>

#include "web/belege/beleg_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::BelegBasis;

// A table gives, for each document, the pieces the HTML must contain and those it must not. Drafts
// show the "Entwurf" badge, and the draft delivery note has neither a mail link nor an amount in
// euros.
TEST(BelegVorschau, KopfNachArtUndStand) {
  BelegBasis u;
  const int64_t angebot = u.beleg("offer", "E-2026-0001", false);
  const int64_t rechnung = u.beleg("invoice", "RE-2026-7", true);
  const int64_t lieferschein = u.beleg("delivery_note", "", false);
  const int64_t gutschrift = u.beleg("self_billing", "AG-3", true);
  auto id = [](int64_t i) { return std::to_string(i); };
  struct Fall {
    int64_t beleg;
    std::vector<std::string> drin, nicht;
  } faelle[] = {
      {angebot,
       {"bi-file-earmark-text", ">Entwurf</span>", "href=\"/betriebe/documents/" + id(angebot) + "/email\"",
        "href=\"/betriebe/offers/" + id(angebot) + "\"", "/betriebe/offers/" + id(angebot) + "/pdf-preview#toolbar=0",
        "name=\"list_action\" value=\"offers\"", "data-fsdownload=\"angebote\""},
       {"E-2026-0001</span>"}},
      {rechnung,
       {"bi-receipt", "RE-2026-7", "href=\"/betriebe/invoices/" + id(rechnung) + "/pdf?zugferd=1\"",
        "href=\"/betriebe/documents/" + id(rechnung) + "/email\"", "data-fsdownload=\"rechnungen\"",
        "name=\"document_ids\" value=\"" + id(rechnung) + "\""},
       {">Entwurf</span>", "name=\"list_action\""}},
      {lieferschein,
       {"bi-truck", ">Entwurf</span>", "value=\"delivery_notes\"", "data-fsdownload=\"lieferscheine\""},
       {"/email", "€"}},
      {gutschrift, {"bi-receipt-cutoff", "data-fsdownload=\"gutschriften\"", "/betriebe/invoices/" + id(gutschrift) + "/pdf?zugferd=1"}, {}},
  };
  for (const auto& f : faelle) {
    // Both routes must satisfy the same expectations, since they are filled by the same loader; a
    // difference between them shows up with the route in the message.
    for (const std::string art : {"/vorschau", "/vorschau/kopf"}) {
      Antwort a = u.chef.get("/betriebe/documents/" + id(f.beleg) + art);
      // ASSERT rather than EXPECT: on an error page the text checks below would only add
      // misleading failures.
      ASSERT_EQ(a.status, 200) << art << a.body;
      for (const auto& t : f.drin) EXPECT_TRUE(enthaelt(a.body, t)) << f.beleg << art << " ohne " << t;
      for (const auto& t : f.nicht) EXPECT_FALSE(enthaelt(a.body, t)) << f.beleg << art << " mit " << t;
    }
  }
  // The fragment stands alone, closes the modal and is never cached.
  Antwort kopf = u.chef.get("/betriebe/documents/" + id(rechnung) + "/vorschau/kopf");
  EXPECT_EQ(kopf.header.get("Cache-Control"), "no-store");
  EXPECT_EQ(kopf.header.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_FALSE(enthaelt(kopf.body, "<html"));
  EXPECT_TRUE(enthaelt(kopf.body, "data-bs-dismiss=\"modal\""));
  Antwort seite = u.chef.get("/betriebe/documents/" + id(rechnung) + "/vorschau");
  EXPECT_TRUE(enthaelt(seite.body, "<html"));
  EXPECT_FALSE(enthaelt(seite.body, "data-bs-dismiss=\"modal\""));
}

// Markup in the document number and in the company name must come out escaped in both forms; the
// script text has to be present as entities, so dropping it would fail as well.
TEST(BelegVorschau, FremdesUndFeindlichesUndFalscheArt) {
  BelegBasis u;
  const int64_t rechnung = u.beleg("invoice", "RE-<b>1</b>", true);
  u.db.exec("UPDATE `customers` SET `company_name` = '<script>alert(1)</script>' WHERE `id` = ?", {u.kunde});
  for (const std::string art : {"/vorschau", "/vorschau/kopf"}) {
    Antwort a = u.chef.get("/betriebe/documents/" + std::to_string(rechnung) + art);
    ASSERT_EQ(a.status, 200);
    EXPECT_FALSE(enthaelt(a.body, "<script>alert(1)")) << art;
    EXPECT_TRUE(enthaelt(a.body, "&lt;script&gt;alert(1)&lt;/script&gt;")) << art;
    EXPECT_FALSE(enthaelt(a.body, "<b>1</b>")) << art;
  }

  // Locked like a normal document, so that the 404 below comes from its type and not from its
  // state.
  const int64_t auftrag = u.beleg("order_confirmation", "AB-1", true);
  const int64_t fremd = u.beleg("invoice", "RE-F", true, u.fremd);
  // The user may view invoices but holds the unit right for one business only. That is why the
  // same route gives 403 for the other business's invoice and 200 for the invoice above.
  u.benutzer("buero", R"({"betriebe.view":true,"betriebe.invoices":true,"betriebe.unit.)" + std::to_string(u.a) +
                          R"(":true})");
  testbasis::Browser buero{u};
  // A successful login answers with a redirect. Without it the statuses below would say nothing
  // about the rights.
  ASSERT_EQ(buero.anmelden("buero").status, 303);
  struct Fall {
    testbasis::Browser* b;
    std::string pfad;
    int status;
  } faelle[] = {{&u.chef, "/betriebe/documents/" + std::to_string(auftrag) + "/vorschau", 404},
                {&u.chef, "/betriebe/documents/abc/vorschau/kopf", 404},
                {&buero, "/betriebe/documents/" + std::to_string(fremd) + "/vorschau/kopf", 403},
                {&buero, "/betriebe/documents/" + std::to_string(rechnung) + "/vorschau/kopf", 200}};
  for (const auto& f : faelle) EXPECT_EQ(f.b->get(f.pfad).status, f.status) << f.pfad;
}

}  // namespace
}  // namespace kh::web
