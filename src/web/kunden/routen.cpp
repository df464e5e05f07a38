/*
 * Binds the paths of customers, prices, customer groups, searches and the address book to their
 * handlers. Each entry joins a path, an access rule and a handler; the rule starts from a right, a
 * list of rights or the mere sign-in and may be narrowed by chained calls, for example to the
 * record named in the path. The lambdas and the constant in between hold rules that several routes
 * share. A handler relies on its rule being declared here, so a new route needs a fitting one.
 */
#include "web/kunden/routen.h"

#include "web/kunden/contacts.h"
#include "web/kunden/customers.h"
#include "web/kunden/suche.h"

namespace kh::web {

void kundenRouten(Routen& r) {
  // Customer list, master form, edit page. The handlers check the CSRF
  // token of their posts themselves.
  r.get("/betriebe/customers", Zugang::recht("betriebe.view"), handleCustomersList);
  r.get("/betriebe/customers/new", Zugang::recht("betriebe.customers"), handleCustomerNewForm);
  r.post("/betriebe/customers/new", Zugang::recht("betriebe.customers"), handleCustomerCreate);
  // Takes a list of rights where the create form takes one, so that someone who writes offers, for
  // instance, can add a customer without holding the customer right.
  r.post("/betriebe/customers/quick-create",
         Zugang::einesDer({"betriebe.customers", "betriebe.invoices", "betriebe.offers", "betriebe.delivery_notes",
                           "betriebe.subscriptions", "betriebe.rentals", "projects"}),
         handleCustomerQuickCreateJSON);
  // Customers and their prices, rates and costs are shared master data.
  const auto kunde = [](const char* art = "customer") {
    // "id" names the placeholder in the path and must match the {id} of the route. The kind says
    // which record that number belongs to; without an argument it is the customer.
    return Zugang::recht("betriebe.customers").datensatzVon(art, "id");
  };
  r.get("/betriebe/customers/{id}/edit", kunde(), handleCustomerEditForm);
  r.post("/betriebe/customers/{id}/edit", kunde(), handleCustomerUpdate);
  // Deactivating and deleting use entferntStamm where the edit routes use datensatzVon. Keep that
  // difference when adding a route that takes a customer away.
  r.post("/betriebe/customers/{id}/deactivate", Zugang::recht("betriebe.customers").entferntStamm("customer", "id"),
         handleCustomerDeactivate);
  r.post("/betriebe/customers/{id}/delete", Zugang::recht("betriebe.customers").entferntStamm("customer", "id"),
         handleCustomerDelete);
  r.post("/betriebe/customers/{id}/assign-debitor", kunde(),
         handleCustomerAssignDebitor);
  // Written out instead of using kunde(), because reading the history asks for the view right and
  // not for the right to edit customers.
  r.get("/betriebe/customers/{id}/article-history/{productId}", Zugang::recht("betriebe.view").datensatzVon("customer", "id"),
        handleCustomerArticleHistory);

  // The customer's own prices and discounts.
  r.post("/betriebe/customer-prices/save", Zugang::recht("betriebe.customers"), handleCustomerPriceSave);
  // Here {id} is the price row and not the customer, hence the other record kind.
  r.post("/betriebe/customer-prices/{id}/delete", kunde("customer_product_price"), handleCustomerPriceDelete);
  r.post("/betriebe/customer-discounts/pauschal", Zugang::recht("betriebe.customers"), handleCustomerDiscountPauschal);
  r.post("/betriebe/customer-discounts/save", Zugang::recht("betriebe.customers"), handleCustomerDiscountSave);
  r.post("/betriebe/customer-discounts/{id}/delete", kunde("customer_discount").fehlendMitMeldung(),
         handleCustomerDiscountDelete);
  // Shared by the routes below that name no record. The delete route of the group prices copies it
  // before adding its record rule, so this one stays unchanged.
  const auto kr = Zugang::recht("betriebe.customers");
  r.post("/betriebe/customer-hourly-rates/save", kr, handleCustomerHourlyRateSave);
  r.post("/betriebe/customer-hourly-rates/insert-defaults", kr, handleCustomerHourlyRateDefaultsInsert);
  // Here the token check is part of the access rule through mitCSRF. The save and update routes of
  // the hourly rates are declared without it.
  r.post("/betriebe/customer-hourly-rates/{id}/default", kunde("customer_hourly_rate").mitCSRF().fehlendMitMeldung(),
         handleCustomerHourlyRateDefault);
  r.post("/betriebe/customer-hourly-rates/{id}/update", kunde("customer_hourly_rate").fehlendMitMeldung(),
         handleCustomerHourlyRateUpdate);
  r.post("/betriebe/customer-hourly-rates/{id}/delete",
         Zugang::recht("betriebe.customers").entferntStamm("customer_hourly_rate", "id").mitCSRF().fehlendMitMeldung(),
         handleCustomerHourlyRateDelete);
  r.post("/betriebe/customer-travel-costs/save", kr, handleCustomerTravelCostSave);
  r.post("/betriebe/customer-travel-costs/{id}/update", kunde("customer_travel_cost").fehlendMitMeldung(),
         handleCustomerTravelCostUpdate);
  r.post("/betriebe/customer-travel-costs/{id}/delete", kunde("customer_travel_cost").mitCSRF(),
         handleCustomerTravelCostDelete);
  r.get("/betriebe/group-prices", kr, handleGroupPricesList);
  r.post("/betriebe/group-prices/save", kr, handleGroupPriceSave);
  // the prices of a customer group serve every business
  r.post("/betriebe/group-prices/{id}/delete", Zugang(kr).datensatzVon("customer_group_price", "id"), handleGroupPriceDelete);

  // The live search of every picker.
  r.get("/api/search", Zugang::angemeldet(), handleApiSearch);
  // Outside the general search path, this list has its right in the route and not in the
  // permission table of the search.
  r.get("/betriebe/products/artikelliste", Zugang::recht("betriebe.view"), handleArtikelliste);

  // Address book.
  r.get("/contacts", Zugang::recht("contacts.view"), handleContactsList);
  // "export" and "new" have the same shape as /contacts/{id} and are registered before it. Keep
  // them ahead of that route.
  r.get("/contacts/export", Zugang::recht("contacts.view"), handleContactExport);
  r.get("/contacts/new", Zugang::recht("contacts"), handleContactNewForm);
  r.post("/contacts/new", Zugang::recht("contacts"), handleContactCreate);
  // Viewing asks for "contacts.view", changing for "contacts"; both are tied to the contact in the
  // path.
  r.get("/contacts/{id}", Zugang::recht("contacts.view").datensatzVon("contact", "id"), handleContactView);
  r.get("/contacts/{id}/edit", Zugang::recht("contacts").datensatzVon("contact", "id"), handleContactEditForm);
  r.post("/contacts/{id}/edit", Zugang::recht("contacts").datensatzVon("contact", "id"), handleContactUpdate);
  r.post("/contacts/{id}/assign-creditor",
         Zugang::recht("contacts").datensatzVon("contact", "id").mitCSRF().fehlendMitMeldung(),
         handleContactAssignCreditor);
  r.post("/contacts/{id}/deactivate", Zugang::recht("contacts").entferntStamm("contact", "id"), handleContactDeactivate);
  // Brings a contact back and removes nothing, so it carries the plain record rule, unlike
  // deactivating and deleting.
  r.post("/contacts/{id}/reactivate", Zugang::recht("contacts").datensatzVon("contact", "id"), handleContactReactivate);
  r.post("/contacts/{id}/delete", Zugang::recht("contacts").entferntStamm("contact", "id").fehlendMitMeldung(),
         handleContactHardDelete);

  // Customer groups with their standard rates.
  r.get("/betriebe/customer-groups", Zugang::recht("betriebe.customers"), handleCustomerGroupsList);
  // Changing a group carries a further condition that the list above does not have. The lambda
  // builds a fresh rule for each route.
  const auto gruppen = [] { return Zugang::recht("betriebe.customers").nurUnbeschraenkt(kKundengruppenNurUnbeschraenkt); };
  r.post("/betriebe/customer-groups/save", gruppen(), handleCustomerGroupSave);
  r.post("/betriebe/customer-groups/{id}/delete", gruppen(), handleCustomerGroupDelete);
}

}  // namespace kh::web
