// The contact page: master data and what the contact supplied to the
// user's businesses.
#include <string>
#include <vector>

#include "common/error.h"
#include "common/log.h"
#include "contacts/repository.h"
#include "contacts/suchtreffer.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/kunden/contacts.h"
#include "web/render.h"
#include "web/server.h"

namespace kh::web {

namespace kontakte {

// Turns the repository's rows into the page's own type. The values are given by position, so their
// order has to match the fields of Gutschrift. The loop takes a non-const reference because the
// strings are moved out of the rows, which are not used again.
std::vector<Gutschrift> selfBillingsForContact(const db::DB& db, int64_t contactID,
                                               const betriebe::BetriebFreigabe& betriebe) {
  std::vector<Gutschrift> liste;
  for (auto& g : contacts::GutschriftenDesKontakts(db, contactID, betriebe))
    liste.push_back({g.ID, std::move(g.DocumentNumber), std::move(g.DocumentDate), std::move(g.DueDate),
                     std::move(g.Status), g.SubtotalNet, g.TaxTotal, g.TotalGross});
  return liste;
}

}  // namespace kontakte

// Settles whether the contact exists before reading anything else, then collects the lists and
// renders them. Failures while reading usage, SEPA mandates or further VAT ids are logged and the
// page still appears; exceptions from the other reads leave the handler.
void handleContactView(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  std::optional<contacts::Contact> k;
  try {
    k = s.Contacts->Get(*id);
  } catch (const NotFound&) {
    // no such contact: answered with 404 below
  }
  if (!k) return nichtGefunden(w);
  // Each list has its own page parameter, so paging one leaves the others alone. A number below 1
  // becomes 1.
  auto seite = [&](std::string_view name) {
    int64_t p = formGanzzahl(ersterWert(r, name));
    return p < 1 ? int64_t(1) : p;
  };
  // What a business owns is shown only for the businesses the user may see.
  auto erlaubt = allowedBetriebIDsForRequest(s, r);
  auto [rechnungen, rechnungSeiten] = s.Contacts->ContactIncomingInvoices(*id, seite("inv_page"), 20, erlaubt);
  auto [artikel, artikelSeiten] = s.Contacts->ContactSuppliedArticles(*id, seite("art_page"), 20, erlaubt);
  auto [links, linkSeiten] = s.Contacts->ContactSupplierLinks(*id, seite("link_page"), 20);
  auto statistik = s.Contacts->ContactPurchaseStatistics(*id, erlaubt);
  contacts::Verwendung verwendung;
  // If the usage cannot be read, one incoming invoice is entered in its place. The contact then
  // counts as referred to, rather than as unused and free to delete.
  try {
    verwendung = s.Contacts->Verwendungen(*id);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, "Verwendung von Kontakt " + std::to_string(*id) + ": " + e.what());
    verwendung = contacts::Verwendung{};
    verwendung.Eingangsrechnungen = 1;
  }
  std::vector<contacts::SepaMandat> mandate;
  std::vector<contacts::WeitereUStID> ustids;
  // The two reads are caught separately, so a failure in one leaves only its own list empty.
  try {
    mandate = s.Contacts->SepaMandate(*id);
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("SEPA-Mandate des Kontakts lesen: ") + ex.what());
  }
  try {
    ustids = s.Contacts->WeitereUStIDs(*id);
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("weitere USt-IdNr. des Kontakts lesen: ") + ex.what());
  }
  auto gutschriften = kontakte::selfBillingsForContact(s.DB, *id, erlaubt);
  kontakte::Gutschrift summe;
  // Added up before the list is moved into the page data below. As the list holds only permitted
  // businesses, so does the sum: two documents of 119 gross give 238, a user limited to one of the
  // businesses gets 119.
  for (const auto& g : gutschriften) {
    summe.SubtotalNet += g.SubtotalNet;
    summe.TaxTotal += g.TaxTotal;
    summe.TotalGross += g.TotalGross;
  }
  PageData d;
  d["Contact"] = tmpl::toValue(*k);
  d["SepaMandate"] = tmpl::toValue(std::move(mandate));
  d["WeitereUStIDs"] = tmpl::toValue(std::move(ustids));
  d["IncomingInvoices"] = tmpl::toValue(std::move(rechnungen));
  d["InvPaginator"] = tmpl::toValue(rechnungSeiten);
  d["SelfBillings"] = tmpl::toValue(std::move(gutschriften));
  d["SelfBillingSum"] = tmpl::toValue(summe);
  d["PurchaseStats"] = tmpl::toValue(std::move(statistik));
  d["SuppliedArticles"] = tmpl::toValue(std::move(artikel));
  d["ArtPaginator"] = tmpl::toValue(artikelSeiten);
  d["SupplierLinks"] = tmpl::toValue(std::move(links));
  d["LinkPaginator"] = tmpl::toValue(linkSeiten);
  d["Verwendung"] = tmpl::toValue(verwendung);
  render(s, w, r, "contacts_view", std::move(d));
}

}  // namespace kh::web
