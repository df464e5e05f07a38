/*
 * Drives the contact and delivery-address actions of a customer by posted forms and checks status,
 * flash message and stored rows. The fixture holds two customers, so that an id of one can be sent
 * under the other. The first test saves, refuses and deletes entries and moves the default
 * address; the second takes a stored address into an invoice and a delivery note. Steps within a
 * test build on one another: rows saved early are read back by id later, and flashes must be
 * collected between requests because the comparisons expect exactly one.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "betriebe/belege/belege.h"
#include "betriebe/kunden/kunden.h"
#include "web/belege/beleg_testbasis.h"
#include "web/belege/kunde_kontakte.h"
#include "web/betrieb_zugriff.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::KopfBasis;

// andere is a second customer beside the base's kunde; its address and its path serve as the
// foreign ones that must be refused.
struct Kontakte : KopfBasis {
  int64_t andere = 0;

  Kontakte() : KopfBasis(true) { andere = neuerKunde("Andere AG"); }
  // rest brings its own leading slash: pfad(7, "/kontakte") gives
  // "/betriebe/customers/7/kontakte".
  std::string pfad(int64_t k, const std::string& rest) { return "/betriebe/customers/" + std::to_string(k) + rest; }
};

TEST(KundeKontakte, KontaktpersonenUndLieferanschriften) {
  Kontakte k;
  // Saved or refused, a form returns to this tab, so one expected location serves the whole table.
  const std::string stamm = k.pfad(k.kunde, "/edit?tab=master");
  struct Fall {
    std::string ziel, body, flash;
  };
  // The order counts, because the successes leave one contact and two addresses for the steps
  // below. In a form body "+" is a blank, so "name=+" sends a name of one space, which has to
  // count as missing.
  for (const auto& f : std::vector<Fall>{
           {"/kontakte", "name=+&email=a@b", "error: Kontakt ungültig: bitte den Namen angeben."},
           {"/kontakte", "name=Eva&email=eva.example", "error: Kontakt ungültig: die E-Mail-Adresse ist ungültig."},
           {"/kontakte", "name=Eva&email=", "success: Kontakt gespeichert."},
           {"/lieferanschriften", "street=Weg+1&city=Köln&country=AUT",
            "error: Lieferanschrift ungültig: bitte das Land als zweistelligen Code angeben (z. B. DE)"},
           {"/lieferanschriften", "street=Weg+1&country=DE",
            "error: Lieferanschrift ungültig: Straße und Ort sind Pflichtangaben."},
           {"/lieferanschriften", "label=Lager&street=Weg+1&city=Wien&country=at", "success: Lieferanschrift gespeichert."},
           {"/lieferanschriften", "label=Baustelle&street=Gasse+2&city=Graz&country=AT",
            "success: Lieferanschrift gespeichert."}}) {
    auto x = k.chef.postForm(k.pfad(k.kunde, f.ziel), f.body);
    EXPECT_EQ(x.status, 303) << f.body;
    EXPECT_EQ(x.location(), stamm);
    // Comparing the whole list also catches a second message or one left over from the case
    // before.
    EXPECT_EQ(k.flashes(), std::vector<std::string>{f.flash}) << f.body;
  }
  auto adressen = lieferadressenJSON(*k.srv, k.kunde);
  ASSERT_TRUE(adressen);
  // Four address forms were posted and two of them refused, so two rows show that a refusal stores
  // nothing.
  ASSERT_EQ(adressen->size(), 2u);
  // the first is the default although none is marked
  EXPECT_EQ((*adressen)[0].at("label").as_string(), "Lager");
  EXPECT_EQ((*adressen)[0].at("standard"), true);
  // The country of this address was posted as "at"; the text has to carry it in capitals.
  EXPECT_NE(std::string((*adressen)[0].at("text").as_string()).find("AT"), std::string::npos);
  const int64_t zweite = (*adressen)[1].at("id").as_int64();
  k.chef.postForm(k.pfad(k.kunde, "/lieferanschriften/" + std::to_string(zweite) + "/standard"), "");
  EXPECT_EQ(k.flashes(), std::vector<std::string>{"success: Standard-Lieferanschrift geändert."});
  // Changing the default also changes the order: the address that stood at index 1 must now come
  // first.
  EXPECT_EQ(lieferadressenJSON(*k.srv, k.kunde)->at(0).at("id").as_int64(), zweite);
  EXPECT_FALSE(lieferadressenJSON(*k.srv, 0));

  // a contact of another customer is not found
  const int64_t kontakt = k.db.queryRow("SELECT `id` FROM `customers_contacts` WHERE `customer_id` = ?", {k.kunde})
                              .get<int64_t>(0);
  // The refused delete has to come first: it must leave the row in place for the delete under the
  // right customer on the next line.
  EXPECT_EQ(k.chef.postForm(k.pfad(k.andere, "/kontakte/" + std::to_string(kontakt) + "/delete"), "").status, 404);
  EXPECT_EQ(k.chef.postForm(k.pfad(k.kunde, "/kontakte/" + std::to_string(kontakt) + "/delete"), "").status, 303);
  EXPECT_EQ(k.flashes(), std::vector<std::string>{"success: Kontakt gelöscht."});
  // The audit entry names customer and contact together, for example "7/3" for contact 3 of
  // customer 7.
  EXPECT_EQ(k.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'contact_deleted' AND `entity_id` = ?",
                          {std::to_string(k.kunde) + "/" + std::to_string(kontakt)})
                .get<int64_t>(0),
            1);
  EXPECT_EQ(k.chef.postForm("/betriebe/customers/999999/kontakte", "name=X").status, 404);
}

TEST(KundeKontakte, LieferanschriftDesBelegs) {
  Kontakte k;
  k.chef.postForm(k.pfad(k.kunde, "/lieferanschriften"), "street=Weg+1&city=Wien&country=AT");
  k.chef.postForm(k.pfad(k.andere, "/lieferanschriften"), "street=Gasse+9&city=Linz&country=AT");
  k.flashes();
  auto eigene = lieferadressenJSON(*k.srv, k.kunde)->at(0).at("id").as_int64();
  auto fremde = lieferadressenJSON(*k.srv, k.andere)->at(0).at("id").as_int64();
  betriebe::DocumentInput in;
  in.CustomerID = k.kunde;
  in.DocumentDate = "2026-03-02";
  in.TaxRate = 19;
  betriebe::DocumentItemInput p;
  p.Name = "Tisch";
  p.Quantity = 1;
  p.UnitPriceNet = 100;
  p.TaxRate = 19;
  in.Items.push_back(p);
  int64_t re = betriebe::NeuesDocumentRepository(k.db).createTyped(k.a, "invoice", in);
  const std::string ziel = "/betriebe/invoices/" + std::to_string(re) + "/lieferanschrift";
  // Sends the request as a page script does. The X-Requested-With header gets a JSON body and a
  // telling status instead of a redirect, and the CSRF token is put into the body by hand from the
  // cookie.
  auto skript = [&](int64_t adresse) {
    return k.chef.anfrage("POST", ziel,
                          "csrf_token=" + k.chef.cookies[auth::kCSRFCookie] + "&adresse_id=" + std::to_string(adresse),
                          {{"X-Requested-With", "XMLHttpRequest"}});
  };
  auto fremd = skript(fremde);
  EXPECT_EQ(fremd.status, 404);
  EXPECT_EQ(boost::json::parse(fremd.body).at("error").as_string(), "Lieferanschrift nicht gefunden.");
  auto gut = skript(eigene);
  EXPECT_EQ(gut.status, 200) << gut.body;
  EXPECT_EQ(k.db.queryRow("SELECT `shipping_address_id` FROM `documents` WHERE `id` = ?", {re}).get<int64_t>(0), eigene);
  // the plain form answers with a redirect
  auto form = k.chef.postForm(ziel, "adresse_id=0");
  EXPECT_EQ(form.status, 303);
  EXPECT_EQ(k.flashes(), std::vector<std::string>{"success: Lieferanschrift übernommen."});
  // a delivery note prints the chosen address, with the customer's name when
  // the address has none; the billing address drops the text again
  int64_t ls = betriebe::NeuesDocumentRepository(k.db).createTyped(k.a, "delivery_note", in);
  const std::string lsZiel = "/betriebe/invoices/" + std::to_string(ls) + "/lieferanschrift";
  // COALESCE turns NULL into "(keine)", so a dropped text can be told from an empty one.
  const auto text = [&] {
    return k.db.queryRow("SELECT COALESCE(`delivery_address_override`, '(keine)') FROM `documents` WHERE `id` = ?", {ls})
        .get<std::string>(0);
  };
  EXPECT_EQ(k.chef.postForm(lsZiel, "adresse_id=" + std::to_string(eigene)).status, 303);
  const auto kunde = k.db.queryRow("SELECT COALESCE(`company_name`, ''), COALESCE(`first_name`, ''), "
                                   "COALESCE(`last_name`, '') FROM `customers` WHERE `id` = ?", {k.kunde});
  std::string name = kunde.get<std::string>(0);
  if (name.empty()) name = kunde.get<std::string>(1) + " " + kunde.get<std::string>(2);
  // The address was posted without name and postcode: the customer's name fills the first line and
  // the city stands alone on the third.
  EXPECT_EQ(text(), name + "\nWeg 1\nWien\nAT");
  EXPECT_EQ(k.chef.postForm(lsZiel, "adresse_id=0").status, 303);
  EXPECT_EQ(text(), "(keine)");
  k.flashes();

  // Sets the lock flag directly. The same address was accepted above, so the 409 can come only
  // from the lock.
  k.db.exec("UPDATE `documents` SET `is_locked` = 1 WHERE `id` = ?", {re});
  auto fest = skript(eigene);
  EXPECT_EQ(fest.status, 409);
  EXPECT_EQ(boost::json::parse(fest.body).at("error").as_string(),
            "Die Lieferanschrift kann an diesem Beleg nicht geändert werden.");
}

}  // namespace
}  // namespace kh::web
