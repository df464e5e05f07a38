/*
 * Tests copying lines, the lookup of sources and the lookup of hourly rates by requests from a
 * logged-in browser. Each test builds its own fixture with two businesses and a customer, creates
 * documents through the repository, and bends them by SQL into the state a case needs. The answers
 * are then compared as JSON and, where lines were copied, with the rows in the database.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "betriebe/belege/belege.h"
#include "betriebe/kunden/kunden.h"
#include "web/betrieb_zugriff.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::Browser;
using testbasis::Umgebung;

// Documents of two businesses with lines, for copying and the lookups.
struct Kopieren : Umgebung {
  // The browser works in business a, which also owns the customer; b supplies the documents that
  // must stay out of reach.
  int64_t a = 0, b = 0, kunde = 0;
  Browser chef{*this};

  // The user must exist before the login, and the cookie then selects business a for the requests
  // that follow. The login is checked with EXPECT, because a fatal ASSERT cannot be used in a
  // constructor.
  Kopieren() {
    a = betrieb("Tischlerei Holzwurm");
    b = betrieb("Andere GmbH");
    betriebe::CustomerInput in;
    in.Type = "company";
    in.CompanyName = "Müller KG";
    in.AddrCountry = "DE";
    in.IsActive = true;
    kunde = srv->Customers->Create(a, "K", 5, in);
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
    chef.cookies[kBetriebCookie] = std::to_string(a);
  }
  // Creates a document with one line per name, in business a when the business is 0. The lines' 7
  // % differs from the document's 19 %, so a test can tell which rate a copy took.
  int64_t beleg(const std::string& typ, const std::string& nummer, std::vector<std::string> zeilen, int64_t betrieb = 0,
                const std::string& datum = "2026-03-02") {
    betriebe::DocumentInput in;
    in.CustomerID = kunde;
    in.DocumentDate = datum;
    in.TaxRate = 19;
    for (const auto& n : zeilen) {
      betriebe::DocumentItemInput p;
      p.Name = n;
      p.Quantity = 2;
      p.UnitPriceNet = 12.5;
      p.TaxRate = 7;
      in.Items.push_back(p);
    }
    int64_t id = betriebe::NeuesDocumentRepository(db).createTyped(betrieb ? betrieb : a, typ, in);
    // The number is set directly, so a test can give a document any number, or an empty one,
    // without finalising it.
    db.exec("UPDATE `documents` SET `document_number` = ? WHERE `id` = ?", {nummer, id});
    return id;
  }
  // Ordered by position, so neighbours in the vector are neighbours in the document.
  std::vector<int64_t> zeilen(int64_t id) {
    std::vector<int64_t> out;
    for (const auto& r : db.query("SELECT `id` FROM `document_items` WHERE `document_id` = ? ORDER BY `position`", {id}))
      out.push_back(r.get<int64_t>(0));
    return out;
  }
  boost::json::object json(const Antwort& x) { return boost::json::parse(x.body).as_object(); }
};

// Of the documents created here only the offer and the delivery note may be listed. The target
// itself, the credit note, the invoice of business b and the one holding just a discount must be
// missing, even when the search is empty.
TEST(PositionenKopieren, Quellen) {
  Kopieren k;
  int64_t ziel = k.beleg("invoice", "", {"Eins"});
  int64_t an = k.beleg("offer", "AN-2026-7", {"Tisch", "Stuhl"}, 0, "2026-04-01");
  k.beleg("delivery_note", "ls-2026-3", {"Bank"});
  k.beleg("credit_note", "GS-AN-1", {"Storno"});
  k.beleg("invoice", "AN-FREMD", {"Fremd"}, k.b);
  int64_t rabatt = k.beleg("invoice", "AN-RABATT", {"Nachlass"});
  k.db.exec("UPDATE `document_items` SET `item_type` = 'discount' WHERE `document_id` = ?", {rabatt});
  const std::string pfad = "/betriebe/invoices/" + std::to_string(ziel) + "/positionsquellen";
  struct Fall {
    std::string q;
    std::vector<std::string> nummern;
  };
  // Upper and lower case do not matter in either direction, a customer's name is searched too, and
  // "%" finds nothing because it is not taken as a wildcard. With both hits, the offer of 1 April
  // comes before the delivery note of 2 March.
  for (const auto& f : std::vector<Fall>{{"an-2026", {"AN-2026-7"}}, {"LS-2026", {"ls-2026-3"}}, {"", {"AN-2026-7", "ls-2026-3"}},
                                          {"müller", {"AN-2026-7", "ls-2026-3"}}, {"%", {}}}) {
    auto x = k.chef.get(pfad + "?q=" + httpd::queryEscape(f.q));
    ASSERT_EQ(x.status, 200) << x.body;
    std::vector<std::string> nummern;
    // The parsed object needs a name: the loop below refers into it, and a temporary would be gone
    // before the first step.
    const auto o = k.json(x);
    for (const auto& v : o.at("belege").as_array()) nummern.push_back(std::string(v.at("nummer").as_string()));
    EXPECT_EQ(nummern, f.nummern) << f.q;
  }
  const auto liste = k.json(k.chef.get(pfad));
  const auto& alle = liste.at("belege").as_array();
  ASSERT_EQ(alle.size(), 2u);
  EXPECT_EQ(alle[0].at("art").as_string(), "Angebot");
  EXPECT_EQ(alle[0].at("datum").as_string(), "01.04.2026");
  EXPECT_EQ(alle[0].at("kunde").as_string(), "Müller KG");
  EXPECT_EQ(alle[0].at("anzahl").as_int64(), 2);

  const auto quelle = k.json(k.chef.get(pfad + "/" + std::to_string(an)));
  const auto& pos = quelle.at("positionen").as_array();
  ASSERT_EQ(pos.size(), 2u);
  EXPECT_EQ(pos[1].at("name").as_string(), "Stuhl");
  EXPECT_EQ(pos[1].at("menge").as_string(), "2,00");
  EXPECT_EQ(pos[1].at("preis").as_string(), "12,50");
  // The document exists, but in business b, so its lines are answered with 404.
  int64_t fremd = k.beleg("offer", "X", {"Y"}, k.b);
  EXPECT_EQ(k.chef.get(pfad + "/" + std::to_string(fremd)).status, 404);
}

TEST(PositionenKopieren, UebernehmenUndVerdoppeln) {
  Kopieren k;
  int64_t ziel = k.beleg("invoice", "", {"Eins", "Zwei"});
  int64_t an = k.beleg("offer", "AN-1", {"Tisch", "Stuhl"});
  // Source and target now differ in both tax scheme and rate, so the 7 % expected after the copy
  // cannot have come from the source.
  k.db.exec("UPDATE `documents` SET `tax_scheme` = 'reverse_charge' WHERE `id` = ?", {an});
  k.db.exec("UPDATE `document_items` SET `tax_rate` = 19 WHERE `document_id` = ?", {an});
  const std::string pfad = "/betriebe/invoices/" + std::to_string(ziel);
  auto q = k.zeilen(an);
  // None of the three values is a usable id, so nothing is left to copy.
  auto leer = k.chef.postForm(pfad + "/items/copy", "source_id=" + std::to_string(an) +
                                                        "&item_ids[]=0&item_ids[]=-3&item_ids[]=x");
  EXPECT_EQ(leer.status, 400);
  EXPECT_EQ(k.json(leer).at("error").as_string(), "Bitte mindestens eine Position auswählen.");
  // The unreadable value beside a good id is skipped and does not fail the request: one line,
  // "Stuhl", is copied.
  auto x = k.chef.postForm(pfad + "/items/copy", "source_id=" + std::to_string(an) + "&item_ids[]=" +
                                                     std::to_string(q[1]) + "&item_ids[]=abc");
  ASSERT_EQ(x.status, 200) << x.body;
  ASSERT_EQ(k.json(x).at("neu").as_array().size(), 1u);
  // another scheme: the target's rate (7 %) instead of the source's 19 %
  auto neu = k.db.queryRow("SELECT `name`, `tax_rate` FROM `document_items` WHERE `id` = ?",
                           {k.json(x).at("neu").as_array()[0].as_int64()});
  EXPECT_EQ(neu.get<std::string>(0), "Stuhl");
  EXPECT_DOUBLE_EQ(neu.get<double>(1), 7);
  // An unknown source is a 404, whatever lines are asked for; a wrong token is refused with 403
  // although the post names no source at all.
  EXPECT_EQ(k.chef.postForm(pfad + "/items/copy", "source_id=999999&item_ids[]=1").status, 404);
  EXPECT_EQ(k.chef.post(pfad + "/items/copy", "csrf_token=falsch").status, 403);

  // a duplicate lies directly below its line
  auto z = k.zeilen(ziel);
  auto d = k.chef.postForm(pfad + "/items/" + std::to_string(z[0]) + "/duplicate", "");
  ASSERT_EQ(d.status, 200) << d.body;
  auto nachher = k.zeilen(ziel);
  // Two original lines, the copied "Stuhl" and the duplicate make four. Had the duplicate been
  // appended at the end, the second place would still hold "Zwei".
  ASSERT_EQ(nachher.size(), 4u);
  EXPECT_EQ(nachher[0], z[0]);
  EXPECT_EQ(nachher[1], k.json(d).at("neu").as_array()[0].as_int64());
  // a finalised document: 409 with the refusal
  k.db.exec("UPDATE `documents` SET `is_locked` = 1 WHERE `id` = ?", {ziel});
  auto fest = k.chef.postForm(pfad + "/items/" + std::to_string(z[0]) + "/duplicate", "");
  EXPECT_EQ(fest.status, 409);
  EXPECT_EQ(k.json(fest).at("error").as_string(), betriebe::kNichtBearbeitbar);
}

// A customer's rate replaces the business's rate of the same name from its first valid day on;
// business rates without such a counterpart stay.
TEST(PositionenKopieren, Stundensaetze) {
  Kopieren k;
  int64_t re = k.beleg("invoice", "", {"Eins"});
  k.db.exec("INSERT INTO `betrieb_hourly_rates` (`betrieb_id`, `name`, `hourly_rate`, `is_default`) VALUES (?, "
            "'Meister', 70, 1), (?, 'Geselle', 50, 0)",
            {k.a, k.a});
  // The name differs from 'Meister' in case and blanks, yet has to match it. The rate starts one
  // day before the document's date of 2 March, so without a date in the query 65 applies instead
  // of 70.
  k.db.exec("INSERT INTO `customer_hourly_rates` (`customer_id`, `name`, `hourly_rate`, `valid_from`) VALUES (?, "
            "' meister ', 65, '2026-03-01')",
            {k.kunde});
  const std::string pfad = "/betriebe/invoices/" + std::to_string(re) + "/stundensaetze";
  struct Fall {
    std::string query;
    std::vector<std::string> erwartet;
  };
  // On 28 February the customer's rate is not yet valid, so the last case gets the business's 70.
  // The same day in German notation is not read as a date and gives 65, as 2 March does.
  for (const auto& f : std::vector<Fall>{
           {"", {"Kunde 65", "Betriebsvorgabe 50"}},
           // a German date falls back to the document date, a valid one counts
           {"?date=28.02.2026", {"Kunde 65", "Betriebsvorgabe 50"}},
           {"?date=2026-02-28", {"Betriebsvorgabe 70", "Betriebsvorgabe 50"}}}) {
    auto x = k.chef.get(pfad + f.query);
    ASSERT_EQ(x.status, 200) << x.body;
    std::vector<std::string> saetze;
    const auto o = k.json(x);
    for (const auto& v : o.at("saetze").as_array()) {
      EXPECT_EQ(v.at("unit_code").as_string(), "HUR");
      // Source and whole-number price are joined into one text, so a single comparison checks
      // origin, price and order.
      saetze.push_back(std::string(v.at("quelle").as_string()) + " " +
                       std::to_string(int(v.at("price_net").to_number<double>())));
    }
    EXPECT_EQ(saetze, f.erwartet) << f.query;
  }
  EXPECT_EQ(k.chef.get("/betriebe/invoices/999999/stundensaetze").status, 404);
}

}  // namespace
}  // namespace kh::web
