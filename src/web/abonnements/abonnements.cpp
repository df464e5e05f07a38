// The subscription pages of the current business. Every billing ends in
// billPeriod, which serialises the periods of one subscription; the pages
// keep nothing between requests.
#include "betriebe/sepa/sepa_mandates.h"
#include "web/abonnements/abonnements.h"

#include <boost/json.hpp>
#include <algorithm>
#include <exception>
#include <set>

#include "anschrift/zeichen.h"
#include "auth/service.h"
#include "betriebe/belege/belege.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/payment_methods.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "subscriptions/subscriptions.h"
#include "web/abonnements/automatik.h"
#include "schema/spalten.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/pagination.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {
namespace {

namespace sub = subscriptions;

// Gives 0 when the request carries no signed-in user. The value goes along as the acting user into
// the history, the billing calls and AutomatikVon.
int64_t aboNutzer(httpd::Request& r) {
  const auth::User* u = userFromContext(r);
  return u ? u->ID : 0;
}

// The path carries no query string; callers append "?betrieb=" to it themselves.
std::string aboSeite(int64_t id) { return "/subscriptions/" + std::to_string(id) + "/edit"; }

// Ends a POST: the message is kept for the next page, and status 303 makes the browser fetch that
// page with GET, so a reload there does not send the form again.
void aboMeldung(httpd::Response& w, httpd::Request& r, const char* typ, const std::string& text,
                const std::string& ziel) {
  flash::Set(w, r, typ, text);
  httpd::redirect(w, r, ziel, 303);
}

// The billing adapters over the server's documents and mandates.
struct Abrechnung {
  // Members are initialised in the order of their declaration, and dc is built from docs. With
  // docs moved below dc, the adapter would be given a repository that does not exist yet.
  betriebe::DocumentRepository docs;
  sub::DocumentCreatorAdapter dc;
  sub::MandateResolverAdapter mr;
  explicit Abrechnung(Server& s) : docs(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir)), dc(docs), mr(s.DB) {}
};

// The template values of one subscription, used by the list for each row and by the edit page.
// Absent optional values become "" or 0, so an id of 0 means that there is no last invoice.
// HatEigenenPreis says whether a price is stored with the subscription itself, which
// EffectivePrice alone does not show. The tax is taken as gross minus net, so that the three
// figures add up on the page: 119.00 gross and 100.00 net show 19.00.
tmpl::Map aboWerte(const sub::Subscription& a) {
  return tmpl::Map{{"ID", a.ID},
                   {"BetriebID", a.BetriebID},
                   {"SubscriptionNumber", a.SubscriptionNumber},
                   {"CustomerID", a.CustomerID},
                   {"CustomerDisplay", a.CustomerDisplay.value_or("")},
                   {"ProductID", a.ProductID},
                   {"ProductName", a.ProductName.value_or("")},
                   {"StartDate", a.StartDate},
                   {"EndDate", a.EndDate},
                   {"TermEnd", a.TermEnd.value_or("")},
                   {"Status", a.Status},
                   {"PaymentMethod", a.PaymentMethod},
                   {"AutoRenew", a.AutoRenew},
                   {"HatEigenenPreis", a.PriceNet.has_value()},
                   {"RhythmusLabel", a.RhythmusLabel()},
                   {"EffectivePrice", a.EffectivePrice()},
                   {"Menge", a.Menge()},
                   {"ZeitraumNetto", a.ZeitraumNetto()},
                   {"ZeitraumBrutto", a.ZeitraumBrutto()},
                   {"ZeitraumSteuer", a.ZeitraumBrutto() - a.ZeitraumNetto()},
                   {"Monatswert", a.Monatswert()},
                   {"Jahreswert", a.Jahreswert()},
                   {"ProductTaxRate", a.ProductTaxRate},
                   {"NonRenewable", a.NonRenewable},
                   {"AbgerechnetBis", a.AbgerechnetBis},
                   {"NaechsteAbrechnungAb", a.NaechsteAbrechnungAb()},
                   {"LastInvoiceID", a.LastInvoiceID.value_or(0)},
                   {"LastInvoiceNumber", a.LastInvoiceNumber.value_or("")},
                   {"LastInvoiceDate", a.LastInvoiceDate.value_or("")},
                   {"LastInvoiceStatus", a.LastInvoiceStatus.value_or("")},
                   {"LastInvoiceOpen", a.LastInvoiceOpen()}};
}

// Turns the form's values back into template values. Create and update pass in what the user just
// sent, so a refused form comes back with those entries; the empty new form and the edit page pass
// in presets or the stored record.
tmpl::Map eingabeWerte(const sub::SubscriptionInput& in) {
  return tmpl::Map{{"CustomerID", in.CustomerID},       {"ProductID", in.ProductID},
                   {"OrderDate", in.OrderDate},         {"StartDate", in.StartDate},
                   {"Quantity", in.Quantity},           {"PriceNet", in.PriceNet},
                   {"UseCustomPrice", in.UseCustomPrice}, {"AutoRenew", in.AutoRenew},
                   {"PaymentMethod", in.PaymentMethod}, {"ActivationTrigger", in.ActivationTrigger},
                   {"Status", in.Status},               {"Notes", in.Notes},
                   {"TermEnd", in.TermEnd},             {"BillingLead", in.BillingLead},
                   {"AutoBilling", in.AutoBilling},     {"AutoSend", in.AutoSend},
                   {"BillingPeriod", in.BillingPeriod}};
}

// The numbers are held to their columns; the first refusal goes to
// `zahlFehler` (and the form comes back with it).
sub::SubscriptionInput subscriptionValuesFromRequest(httpd::Request& r, std::string* zahlFehler = nullptr) {
  const auto& f = r.form;
  sub::SubscriptionInput in;
  in.CustomerID = formGanzzahl(ersterWert(f, "customer_id"));
  in.ProductID = formGanzzahl(ersterWert(f, "product_id"));
  const std::string preis = trim(ersterWert(f, "price_net"));
  // Quantity and price share one try, so a refused quantity also leaves the price unread and
  // PriceNet at its default. Only the first message is kept, and reading goes on, because the form
  // has to come back with all its other fields filled. Without a zahlFehler pointer the refusal is
  // dropped without a trace, which is why both callers that save pass one.
  try {
    in.Quantity = schema::FormMenge(ersterWert(f, "quantity"), "subscriptions", "quantity", "Menge");
    in.PriceNet = spaltenZahl(preis, "subscriptions", "price_net", "Individueller Preis netto").value_or(0);
  } catch (const Invalid& e) {
    if (zahlFehler && zahlFehler->empty()) *zahlFehler = e.what();
  }
  // All values sent under this name are searched, so a "1" counts even when another value stands
  // before it.
  bool eigen = false;
  if (auto it = f.find("use_custom_price"); it != f.end())
    eigen = std::find(it->second.begin(), it->second.end(), "1") != it->second.end();
  // An empty price becomes 0 above, so the number alone cannot tell "no price" from "free of
  // charge". With the box ticked, "0" gives a custom price of zero, while a blank field gives no
  // custom price at all.
  in.UseCustomPrice = eigen && !preis.empty();
  in.BillingLead = trim(ersterWert(f, "billing_lead"));
  in.OrderDate = ersterWert(f, "order_date");
  in.StartDate = ersterWert(f, "start_date");
  in.EndDate = ersterWert(f, "end_date");
  // A browser sends nothing for a checkbox that is not ticked, so any non-empty value means yes.
  // The same holds for auto_send and auto_billing.
  in.AutoRenew = !ersterWert(f, "auto_renew").empty();
  in.PaymentMethod = ersterWert(f, "payment_method");
  in.ActivationTrigger = ersterWert(f, "activation_trigger");
  in.Status = ersterWert(f, "status");
  in.Notes = ersterWert(f, "notes");
  in.TermEnd = ersterWert(f, "term_end");
  in.BillingPeriod = trim(ersterWert(f, "billing_period"));
  in.AutoSend = !ersterWert(f, "auto_send").empty();
  // Automatic sending switches automatic billing on as well, whatever the second box says: there
  // is nothing to send without an invoice. AutoSend has to be read first for this.
  in.AutoBilling = in.AutoSend || !ersterWert(f, "auto_billing").empty();
  return in;
}

// The counterpart of subscriptionValuesFromRequest for a stored record: it fills the edit form
// when the page is opened with GET. The presence of a stored price becomes the checkbox value.
// BillingPeriod is taken from EigenerRhythmus, not from the record's own BillingPeriod.
// AutomatikVon stays unset, as these values are only shown and not saved from here.
sub::SubscriptionInput werteAusAbo(const sub::Subscription& a) {
  sub::SubscriptionInput in;
  in.CustomerID = a.CustomerID;
  in.ProductID = a.ProductID;
  in.OrderDate = a.OrderDate.value_or("");
  in.StartDate = a.StartDate;
  in.EndDate = a.EndDate;
  in.Quantity = a.Quantity;
  in.PriceNet = a.PriceNet.value_or(0);
  in.UseCustomPrice = a.PriceNet.has_value();
  in.AutoRenew = a.AutoRenew;
  in.PaymentMethod = a.PaymentMethod;
  in.ActivationTrigger = a.ActivationTrigger;
  in.Status = a.Status;
  in.Notes = a.Notes.value_or("");
  in.TermEnd = a.TermEnd.value_or("");
  in.BillingLead = a.BillingLead;
  in.AutoBilling = a.AutoBilling;
  in.AutoSend = a.AutoSend;
  in.BillingPeriod = a.EigenerRhythmus;
  return in;
}

// The company name comes first, then "last, first", then whichever of the two names exists.
// Customer 1001 without a company, with the last name Muster and the first name Eva, reads "1001 –
// Muster, Eva". Without any name the number fills both places.
std::string kundenLabel(const betriebe::Customer& k) {
  std::string name = trim(k.CompanyName.value_or(""));
  if (name.empty()) {
    const std::string nach = trim(k.LastName.value_or("")), vor = trim(k.FirstName.value_or(""));
    name = nach.empty() ? vor : (vor.empty() ? nach : nach + ", " + vor);
  }
  if (name.empty()) name = k.CustomerNumber;
  return trim(k.CustomerNumber + " – " + name);
}

// The lookup is limited to the given business. An empty result means that there is no label,
// whatever the reason, and the page is still shown; only errors other than a record not found are
// logged. handleSubscriptionNewForm relies on this and takes over a customer id from the URL only
// when a label came back.
std::string kundenLabelZu(Server& s, int64_t kunde, int64_t betrieb) {
  if (kunde <= 0) return "";
  try {
    return kundenLabel(s.Customers->GetOhneZaehler(kunde, betriebe::BetriebFreigabe::Nur({betrieb})));
  } catch (const std::exception& e) {
    if (errorKind(e) != ErrorKind::NotFound) log::line(log::kWarnung, std::string("Abo-Kunde laden: ") + e.what());
    return "";
  }
}

std::string produktLabel(const sub::Product& p) {
  return p.ArticleNumber + " – " + p.Name + " (" + fmtde::Money(p.PriceNet) + " netto / " +
         betriebe::PeriodSpecFor(p.BillingPeriod).Label + ")";
}

tmpl::Map produktWerte(const sub::Product& p) {
  return tmpl::Map{{"ID", p.ID},
                   {"ArticleNumber", p.ArticleNumber},
                   {"Name", p.Name},
                   {"PriceNet", p.PriceNet},
                   {"TaxRate", p.TaxRate},
                   {"BillingPeriod", p.BillingPeriod},
                   {"NonRenewable", p.NonRenewable}};
}

// Without a chosen customer the answer is no, and the database is not asked. Errors pass through
// to the caller, and the two callers treat them differently: the form context logs them and shows
// no mandate, while the payment check refuses to save.
bool kundeHatMandat(Server& s, int64_t kunde, int64_t betrieb) {
  if (kunde <= 0) return false;
  return betriebe::SepaMandateRepository(s.DB).HasActiveFor(kunde, betrieb);
}

// The keys every form shows: products, payment methods, the SEPA state of
// the chosen customer and the billing periods; keys of `d` win.
PageData subscriptionFormContext(Server& s, int64_t betrieb, const sub::SubscriptionInput& in, PageData d) {
  PageData k;
  tmpl::List produkte, zahlarten, rhythmen;
  if (betrieb > 0) {
    // Each list is read in its own try, so a failure empties that list and leaves a log line while
    // the rest of the form still appears. Without a business (betrieb 0) both lists stay empty on
    // purpose.
    try {
      for (const auto& p : sub::ProductRepository(s.DB).List(betrieb)) produkte.push_back(produktWerte(p));
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Abo-Produkte laden: ") + e.what());
    }
    try {
      const auto alle = betriebe::PaymentMethodRepository(s.DB).List(betrieb);
      // True from the start when no method is chosen, because then nothing has to be searched for.
      // Suppose "direct_debit" is stored but has been switched off: the first loop does not meet
      // it among the active methods, so the second adds it from the full list. Without that the
      // form would show another method, and the next save would change it unnoticed. A key that
      // the business does not have at all is not added.
      bool gewaehlt = trim(in.PaymentMethod).empty();
      for (const auto& m : alle)
        if (m.IsActive) {
          zahlarten.push_back(tmpl::Map{{"Key", m.MethodKey}, {"Label", m.Label}});
          if (m.MethodKey == in.PaymentMethod) gewaehlt = true;
        }
      // a stored choice that was switched off later stays selectable
      if (!gewaehlt)
        for (const auto& m : alle)
          if (m.MethodKey == in.PaymentMethod) {
            zahlarten.push_back(tmpl::Map{{"Key", m.MethodKey}, {"Label", m.Label}});
            break;
          }
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Zahlungsarten laden: ") + e.what());
    }
  }
  for (const auto& o : betriebe::PeriodSpecs()) rhythmen.push_back(tmpl::Map{{"Key", o.Key}, {"Label", o.Label}});
  bool sepa = false;
  try {
    sepa = kundeHatMandat(s, in.CustomerID, betrieb);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("SEPA-Mandate lesen: ") + e.what());
  }
  k["Products"] = std::move(produkte);
  k["PaymentMethods"] = std::move(zahlarten);
  k["BetriebID"] = betrieb;
  k["SelectedCustomerHasSepa"] = sepa;
  k["Rhythmen"] = std::move(rhythmen);
  for (auto& [key, v] : d) k[key] = std::move(v);
  return k;
}

// The refusal of the payment method for the business and customer, or "".
std::string validateSubscriptionPayment(Server& s, int64_t betrieb, int64_t kunde, const std::string& gewaehlt) {
  // An empty choice is judged as a bank transfer, the same method the new form presets.
  const std::string art = trim(gewaehlt).empty() ? "bank_transfer" : gewaehlt;
  std::vector<betriebe::PaymentMethod> alle;
  try {
    // If the methods cannot be read, the function returns a refusal instead of letting the choice
    // pass unchecked.
    alle = betriebe::PaymentMethodRepository(s.DB).List(betrieb);
  } catch (const std::exception& e) {
    return std::string("Zahlungsarten konnten nicht geprüft werden: ") + anzeigeText(e);
  }
  // Two flags, because a business without a single active method accepts any choice: aktiv then
  // stays false and the test below does not refuse. As soon as one method is active, the chosen
  // one must be among the active ones.
  bool aktiv = false, passt = false;
  for (const auto& m : alle)
    if (m.IsActive) {
      aktiv = true;
      if (m.MethodKey == art) passt = true;
    }
  // named by the form's label, so that the field is marked
  if (aktiv && !passt) return "„Zahlungsart“: «" + art + "» ist für diesen Betrieb nicht aktiviert.";
  // Reached also when the business has no active method, so a direct debit needs a mandate in
  // every case. A lookup that fails counts as a refusal here.
  if (art == "direct_debit") {
    bool mandat = false;
    try {
      mandat = kundeHatMandat(s, kunde, betrieb);
    } catch (const std::exception& e) {
      return std::string("SEPA-Mandat konnte nicht geprüft werden: ") + anzeigeText(e);
    }
    if (!mandat)
      return "Zahlart „Lastschrift“ nicht möglich: Der Kunde hat kein aktives SEPA-Lastschriftmandat hinterlegt";
  }
  return "";
}

// Serves the opened edit page and the refused update. `a` is the stored record and feeds the
// headings, history and billing sections; `in` feeds the input fields and may hold unsaved
// entries. Both are the same only when the page is opened with GET. `fehler` is empty in that
// case, and the Error key is then not set.
PageData subscriptionEditContext(Server& s, const sub::Subscription& a, const std::string& fehler,
                           const sub::SubscriptionInput& in) {
  const sub::Repository repo(s.DB);
  PageData d;
  d["Subscription"] = aboWerte(a);
  d["Values"] = eingabeWerte(in);
  d["KuendigungsgrundZeichen"] = sub::Repository::kKuendigungsgrundZeichen;
  tmpl::List verlauf, rechnungen, offen, termine;
  // From here to the product, every section is read in a try of its own. A query that fails leaves
  // its section empty and writes a log line with the subscription number, so that the remaining
  // sections and the form can still be used.
  try {
    for (const auto& h : repo.History(a.ID))
      verlauf.push_back(tmpl::Map{{"Action", h.Action},
                                  {"Details", h.Details.value_or("")},
                                  {"CreatedAt", h.CreatedAt},
                                  {"DocumentID", h.DocumentID.value_or(0)},
                                  {"DocumentNumber", h.DocumentNumber.value_or("")},
                                  {"IsDraftDocument", h.IsDraftDocument()}});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Abo " + a.SubscriptionNumber + ": Verlauf: " + e.what());
  }
  try {
    for (const auto& i : repo.Invoices(a.ID))
      rechnungen.push_back(tmpl::Map{{"DocumentID", i.DocumentID},
                                     {"PeriodStart", i.PeriodStart},
                                     {"PeriodEnd", i.PeriodEnd},
                                     {"DocumentNumber", i.DocumentNumber.value_or("")},
                                     {"HatBetrag", i.TotalGross.has_value()},
                                     {"TotalGross", i.TotalGross.value_or(0)}});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Abo " + a.SubscriptionNumber + ": Rechnungen: " + e.what());
  }
  try {
    for (const auto& p : sub::OpenPeriods(s.DB, a.ID)) offen.push_back(tmpl::Map{{"Start", p.Start}, {"End", p.End}});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Abo " + a.SubscriptionNumber + ": offene Zeiträume: " + e.what());
  }
  tmpl::Map kuendigung;
  try {
    const auto k = repo.KuendigungsInfo(a.ID);
    for (const auto& t : k.Termine) termine.push_back(t);
    kuendigung = tmpl::Map{{"Heute", k.Heute},
                           {"Rhythmus", k.Rhythmus},
                           {"Frist", k.Frist},
                           {"Mindestlaufzeit", k.Mindestlaufzeit},
                           {"MindestlaufzeitBis", k.MindestlaufzeitBis},
                           {"FruehestesEnde", k.FruehestesEnde},
                           {"AbgerechnetBis", k.AbgerechnetBis},
                           {"VereinbartesEnde", k.VereinbartesEnde},
                           {"Vorschlag", k.Vorschlag},
                           {"Termine", std::move(termine)}};
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Abo " + a.SubscriptionNumber + ": Kündigungsdaten: " + e.what());
  }
  std::string produktText;
  try {
    const sub::Product p = sub::ProductRepository(s.DB).Get(a.ProductID);
    d["SubProduct"] = produktWerte(p);
    produktText = produktLabel(p);
  } catch (const std::exception& e) {
    // A product that no longer exists is an expected state and is not logged; SubProduct is then
    // not set and the product label stays empty.
    if (errorKind(e) != ErrorKind::NotFound) log::line(log::kWarnung, std::string("Abo-Produkt laden: ") + e.what());
  }
  const AboAutomatikAnsicht au = aboAutomatikAnsicht(s, a);
  d["Automatik"] = tmpl::Map{{"Aktiv", au.Aktiv},
                             {"Versand", au.Versand},
                             {"Seit", au.Seit},
                             {"NaechsterStart", au.NaechsterStart},
                             {"NaechsterEnde", au.NaechsterEnde},
                             {"NaechsteFaelligkeit", au.NaechsteFaelligkeit},
                             {"Rueckstand", au.Rueckstand},
                             {"KundeEmail", au.KundeEmail},
                             {"Lastschrift", au.Lastschrift},
                             {"MandatOK", au.MandatOK},
                             {"Zeitplaner", au.Zeitplaner},
                             {"Uhrzeit", au.Uhrzeit},
                             {"AutomatikVon", au.AutomatikVon},
                             {"NaechsterLaufAm", au.NaechsterLaufAm}};
  // The name stored with the record is the fallback. After a refused update `in` may name a newly
  // chosen customer, and the label has to match that choice, so the lookup goes by in.CustomerID.
  std::string kunde = trim(a.CustomerDisplay.value_or(""));
  if (const std::string l = kundenLabelZu(s, in.CustomerID, a.BetriebID); !l.empty()) kunde = l;
  const auto n = a.NaechsterZeitraum();
  // Has to be worked out before the list is moved into the page data below, since a moved-from
  // list no longer says whether there were invoices. The page uses it for display; the binding
  // answer comes from Delete, whose refusal handleSubscriptionDelete reports.
  const bool loeschbar = rechnungen.empty();
  d["History"] = std::move(verlauf);
  d["Invoices"] = std::move(rechnungen);
  d["OpenPeriods"] = std::move(offen);
  d["SelectedCustomerLabel"] = kunde;
  d["SelectedProductLabel"] = produktText;
  d["Kuendigung"] = std::move(kuendigung);
  d["NaechsterZeitraum"] = tmpl::Map{{"Start", n.Zeitraum.Start}, {"End", n.Zeitraum.End}};
  // ISO days sort as text in the order of the calendar, which the std::max below depends on. With
  // Ab at 2025-03-01 and today at 2025-03-10 it picks today; with Ab at 2025-04-01 it picks that
  // later day.
  d["AbrechenbarAb"] = n.Ab;
  d["HatNaechsten"] = n.Vorhanden;
  // Billed ahead (the billing lead bills a period before it begins): the
  // invoice's date, not its service, decides the VAT return it counts in.
  // A period already due is billed today, and dated so.
  if (n.Vorhanden) d["VorausHinweis"] = sub::VorausabrechnungHinweis(std::max(n.Ab, uhr::heuteISO()), n.Zeitraum.Start);
  d["Loeschbar"] = loeschbar;
  if (!fehler.empty()) d["Error"] = fehler;
  return subscriptionFormContext(s, a.BetriebID, in, std::move(d));
}

// The subscription of the URL for a POST: form, token, record and access;
// none when answered.
std::optional<sub::Subscription> aboAusPfad(Server& s, httpd::Request& r, httpd::Response& w, bool fehltUmleiten) {
  const auto id = r.pathInt("id");
  if (!id) {
    nichtGefunden(w);
    return std::nullopt;
  }
  // When this returns false the response has already been written. It stands before the record is
  // read, so a request without a valid token costs no query and learns nothing about the id.
  if (!formularPruefen(s, w, r)) return std::nullopt;
  sub::Subscription a;
  try {
    a = sub::Repository(s.DB).Get(*id);
  } catch (const std::exception& e) {
    if (errorKind(e) != ErrorKind::NotFound) {
      fehlerAntwort(s, w, r, "Abonnement laden");
      return std::nullopt;
    }
    // The billing buttons ask for the redirect and land on the list with a message; saving,
    // deleting, cancelling and renewing get the plain not-found answer.
    if (fehltUmleiten) aboMeldung(w, r, "error", "Abo nicht gefunden.", "/subscriptions");
    else nichtGefunden(w);
    return std::nullopt;
  }
  // Access is judged by the business the record belongs to, not by the one currently chosen.
  // Callers can rely on it: a value returned from here has passed the token, the lookup and this
  // check.
  if (!requireBetriebAccess(s, r, a.BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für dieses Abonnement.", 403);
    return std::nullopt;
  }
  return a;
}

// The current business, or the 400 answer.
std::optional<betriebe::Betrieb> aboBetrieb(Server& s, httpd::Request& r, httpd::Response& w) {
  // Having no business yet is something the user can put right, so it gets a 400 with an
  // instruction; anything else is reported as a failure to load. In both cases the caller only has
  // to return.
  try {
    return currentBetrieb(s, r);
  } catch (const KeinAktuellerBetrieb&) {
    httpd::httpError(w, "Bitte zuerst einen Betrieb anlegen und aktivieren.", 400);
  } catch (const std::exception&) {
    fehlerAntwort(s, w, r, "Betrieb laden");
  }
  return std::nullopt;
}

// Runs after create or update has stored the subscription. Nothing here takes the save back, so
// each failure message first says that the record is stored, and the redirect leads to the
// subscription's page instead of the refused form.
void billSubscriptionAfterSave(Server& s, httpd::Request& r, httpd::Response& w, int64_t id) {
  const std::string seite = aboSeite(id);
  sub::Subscription a;
  try {
    // Read again, since billing has to work on what Save stored and not on the values of the form.
    a = sub::Repository(s.DB).Get(id);
  } catch (const std::exception&) {
    return aboMeldung(w, r, "error",
                      "Abo gespeichert, Abrechnung aber fehlgeschlagen: Abo konnte nicht erneut geladen werden.", seite);
  }
  sub::Product p;
  try {
    p = sub::ProductRepository(s.DB).Get(a.ProductID);
  } catch (const std::exception&) {
    return aboMeldung(w, r, "error", "Abo gespeichert, Abrechnung aber fehlgeschlagen: Abo-Produkt nicht gefunden.",
                      seite);
  }
  // The period key is settled from the subscription's own billing period, the product's period and
  // the product's duration; CurrentPeriod then uses it with the start date and the lead.
  // handleSubscriptionBill takes the same two steps, and both should stay alike, or the two
  // buttons would bill different periods for one subscription.
  const std::string key = betriebe::PeriodKeyFor(a.BillingPeriod.value_or(""), p.BillingPeriod, p.DurationMonths);
  const betriebe::Period z = betriebe::CurrentPeriod(a.StartDate, key, a.BillingLead);
  Abrechnung ab(s);
  std::optional<sub::BillResult> b;
  try {
    b = sub::BillPeriod(s.DB, ab.dc, ab.mr, id, z.Start, z.End, aboNutzer(r));
  } catch (const std::exception& e) {
    // std::current_exception only yields the error while its handler runs, so this test has to
    // stay inside the catch. Raw errors are written to the log in full, while the user gets the
    // text from anzeigeText; other errors are already worded for the user and are not logged.
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, "Abo " + a.SubscriptionNumber + ": " + e.what());
    return aboMeldung(w, r, "error", "Abo gespeichert, Abrechnung aber fehlgeschlagen: " + anzeigeText(e), seite);
  }
  // An empty result is no failure: the period already has an invoice, so a second click on the
  // button creates no second draft. Hence a warning and not an error.
  if (!b)
    return aboMeldung(w, r, "warning", "Abo gespeichert, aber für diesen Zeitraum existiert bereits eine Rechnung.",
                      seite);
  aboMeldung(w, r, "success", "Abo gespeichert und Rechnungsentwurf erstellt. Bitte prüfen und finalisieren.",
             "/betriebe/invoices/" + std::to_string(b->DocumentID));
}

}  // namespace

void handleSubscriptionsList(Server& s, httpd::Request& r, httpd::Response& w) {
  auto b = aboBetrieb(s, r, w);
  if (!b) return;
  // The refresh on view keeps to the business shown.
  sub::RefreshStatuses(s.DB, b->ID);
  const std::string view = ersterWert(r, "view"), status = ersterWert(r, "status"), q = ersterWert(r, "q");
  // Only this exact word selects the archive; any other value of view shows the running
  // subscriptions.
  const bool archiv = view == "archiv";
  // Page numbers start at 1; "page=0" or a negative number leads to the first page.
  const int64_t seite = std::max<int64_t>(1, formGanzzahl(ersterWert(r, "page")));
  sub::Repository::ListenSeite liste;
  // The list is the page's purpose, so a failure here ends in a 500. The due marks, the count of
  // unbilled subscriptions and the payment labels further down are extras: when one of them cannot
  // be read, it is logged and the page appears without it.
  try {
    // 50 a page; filters and counters in SQL
    liste = sub::Repository(s.DB).ListPage(b->ID, archiv, status, anschrift::klein(trim(q)), seite, 50);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Abonnements laden: ") + e.what());
    return httpd::httpError(w, "interner Fehler", 500);
  }
  std::set<int64_t> faellig;
  try {
    for (int64_t id : sub::DueSubscriptionIds(s.DB, b->ID, uhr::heuteISO())) faellig.insert(id);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Fällige Abos lesen: ") + e.what());
  }
  int64_t nieAbgerechnet = 0;
  try {
    nieAbgerechnet = int64_t(sub::UnbilledSubscriptionIds(s.DB, b->ID).size());
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Unabgerechnete Abos lesen: ") + e.what());
  }
  tmpl::List zeilen;
  tmpl::Map dueSet;
  for (const auto& a : liste.Zeilen) {
    tmpl::Map z = aboWerte(a);
    // A set lookup for each row; the ids in faellig cover the whole business, while the rows are
    // those of one page.
    z["Due"] = faellig.count(a.ID) > 0;
    zeilen.push_back(std::move(z));
  }
  const int64_t aktiv = liste.Laufend, imArchiv = liste.Archiv;
  // Carries the current filters into the page links. It ends in "?" or "&" in every case, so the
  // next parameter can be appended directly, and the values are escaped because the search text
  // may itself contain "&" or "=".
  std::string basis = "/subscriptions?";
  if (!view.empty()) basis += "view=" + httpd::queryEscape(view) + "&";
  if (!status.empty()) basis += "status=" + httpd::queryEscape(status) + "&";
  if (!q.empty()) basis += "q=" + httpd::queryEscape(q) + "&";
  // Rounds up to whole pages: 100 hits give 149 / 50 = 2 pages, 101 give 150 / 50 = 3, and none
  // give 0. The 49 and the 50 belong to the page size passed to ListPage and have to change
  // together with it.
  const int64_t seiten = (liste.Treffer + 49) / 50;
  for (int64_t id : faellig) dueSet[std::to_string(id)] = true;
  tmpl::Map labels;
  // Inactive methods are kept here, unlike in the form, because a listed subscription may still
  // use one that was switched off and needs its label.
  try {
    for (const auto& m : betriebe::PaymentMethodRepository(s.DB).List(b->ID))
      if (!trim(m.MethodKey).empty()) labels[m.MethodKey] = m.Label;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Zahlungsarten laden: ") + e.what());
  }
  PageData d;
  d["Subscriptions"] = std::move(zeilen);
  d["Status"] = status;
  d["View"] = view;
  d["Q"] = q;
  d["CountActive"] = aktiv;
  d["CountArchiv"] = imArchiv;
  // Counts all due subscriptions of the business, including those on other pages or hidden by the
  // filter.
  d["DueCount"] = int64_t(faellig.size());
  d["UnbilledCount"] = nieAbgerechnet;
  d["DueSet"] = std::move(dueSet);
  d["BetriebID"] = b->ID;
  d["CurrentBetriebName"] = b->Name;
  d["PaymentMethodLabels"] = std::move(labels);
  d["Pagination"] = paginationVM(seite, seiten, liste.Treffer, basis);
  render(s, w, r, "subscriptions_list", std::move(d));
}

void handleSubscriptionNewForm(Server& s, httpd::Request& r, httpd::Response& w) {
  int64_t betrieb = 0;
  try {
    // Only the absence of a business is tolerated here; any other error leaves the handler.
    // betrieb then stays 0, which skips the status refresh and leaves the product and payment
    // lists empty.
    betrieb = currentBetrieb(s, r).ID;
  } catch (const KeinAktuellerBetrieb&) {
    // without a business the form shows empty lists
  }
  if (betrieb > 0) sub::RefreshStatuses(s.DB, betrieb);
  sub::SubscriptionInput in;
  // The presets of an empty form. They are display values only: whatever the user sends is read
  // afresh by handleSubscriptionCreate.
  in.Quantity = 1;
  in.AutoRenew = true;
  in.PaymentMethod = "bank_transfer";
  in.ActivationTrigger = "payment";
  in.Status = "offen";
  in.BillingLead = "0";
  in.OrderDate = uhr::heuteISO();
  // The first day of the current month: for 2025-03-17 the first 8 characters are "2025-03-", and
  // "01" completes the date.
  in.StartDate = uhr::heuteISO().substr(0, 8) + "01";
  std::string kunde;
  // A link from elsewhere can preselect a customer. The id is adopted only when the lookup within
  // this business found a label; otherwise the form opens without a customer.
  if (const int64_t k = formGanzzahl(ersterWert(r, "customer_id")); k > 0) {
    kunde = kundenLabelZu(s, k, betrieb);
    if (!kunde.empty()) in.CustomerID = k;
  }
  PageData d;
  d["Subscription"] = tmpl::Map{};
  d["Values"] = eingabeWerte(in);
  d["SelectedCustomerLabel"] = kunde;
  d["SelectedProductLabel"] = "";
  render(s, w, r, "subscription_form", subscriptionFormContext(s, betrieb, in, std::move(d)));
}

// Calculates what the form would lead to and stores nothing. Every answer has status 200, and the
// field ok tells whether there is a result, so the page's script has a single case to distinguish.
// A plain no stands for no business or no usable product; a refused number also brings its
// message.
void handleSubscriptionVorschau(Server& s, httpd::Request& r, httpd::Response& w) {
  const boost::json::object nein{{"ok", false}};
  int64_t betrieb = 0;
  try {
    betrieb = currentBetrieb(s, r).ID;
  } catch (const std::exception&) {
    // no business chosen: the answer says no
    return httpd::writeJSON(w, 200, nein);
  }
  sub::Product p;
  try {
    p = sub::ProductRepository(s.DB).Get(formGanzzahl(ersterWert(r, "product_id")));
  } catch (const std::exception& e) {
    if (errorKind(e) != ErrorKind::NotFound) log::line(log::kWarnung, std::string("Abo-Vorschau: ") + e.what());
    return httpd::writeJSON(w, 200, nein);
  }
  // A product of another business gets the same answer as one that does not exist, so the reply
  // does not give away that the id is taken.
  if (p.BetriebID != betrieb) return httpd::writeJSON(w, 200, nein);
  const std::string preisText = trim(ersterWert(r, "price_net"));
  const bool eigen = ersterWert(r, "use_custom_price") == "1" && !preisText.empty();
  // A preview of what the form would store: a number it refuses shows none.
  double preis = 0, menge = 0;
  try {
    // The price text is read only when the custom price applies. Otherwise 0 is passed on together
    // with eigen = false, which tells the calculation that this is not a price of zero.
    preis = eigen ? spaltenZahl(preisText, "subscriptions", "price_net", "Individueller Preis netto").value_or(0) : 0;
    menge = schema::FormMenge(ersterWert(r, "quantity"), "subscriptions", "quantity", "Menge");
  } catch (const Invalid& e) {
    return httpd::writeJSON(w, 200, boost::json::object{{"ok", false}, {"fehler", e.what()}});
  }
  const sub::AboVorschau v = sub::BerechneVorschau(p, trim(ersterWert(r, "start_date")),
                                                   trim(ersterWert(r, "billing_period")), eigen, menge, preis);
  // The calculation may leave a day empty; it then stays empty in the answer instead of going
  // through the date format.
  auto datum = [](const std::string& d) { return d.empty() ? std::string() : fmtde::Date(d); };
  // Amounts are sent as finished text, so that the script need not know the German number format.
  // The tax rate goes out twice: formatted in steuersatz and as a number in steuersatz_wert.
  httpd::writeJSON(w, 200,
                   boost::json::object{{"ok", true},
                                       {"produkt", p.ArticleNumber + " – " + p.Name},
                                       {"rhythmus", v.Rhythmus},
                                       {"rhythmus_key", v.RhythmusKey},
                                       {"produkt_rhythmus", v.ProduktRhythmus},
                                       {"umgerechnet", v.Umgerechnet},
                                       {"produkt_preis", fmtde::Money(p.PriceNet)},
                                       {"erster_von", datum(v.ErsterVon)},
                                       {"erster_bis", datum(v.ErsterBis)},
                                       {"einzelpreis", fmtde::Money(v.Einzelpreis)},
                                       {"menge", fmtde::Qty(v.Menge)},
                                       {"netto", fmtde::Money(v.Netto)},
                                       {"steuer", fmtde::Money(v.Steuer)},
                                       {"brutto", fmtde::Money(v.Brutto)},
                                       {"steuersatz", fmtde::Qty(v.Steuersatz)},
                                       {"steuersatz_wert", v.Steuersatz},
                                       {"monatswert", fmtde::Money(v.Monatswert)},
                                       {"jahreswert", fmtde::Money(v.Jahreswert)},
                                       {"frist", v.Frist},
                                       {"mindestlaufzeit", v.Mindestlaufzeit},
                                       {"mindestlaufzeit_bis", datum(v.MindestlaufzeitBis)},
                                       {"nicht_verlaengerbar", v.NichtVerlaengerbar}});
}

namespace {

// What the form cannot take, before anything is written: the widths of the
// page, then every figure, day, choice and reference by its column's rule
// under the page's label (so that the field is marked), then what the
// form's own reader refused.
// The days are taken in the form the rule gives them (ISO).
std::string aboEingabeFehler(Server& s, const httpd::Request& r, const std::string& zahlFehler,
                             sub::SubscriptionInput& in) {
  // Returns the first refusal, or an empty text when everything holds. The widths come first, so
  // an overlong text is reported before any rule looks at its content.
  if (std::string m = laengenFehler(r.form, "subscription_form"); !m.empty()) return m;
  // a customer or product not chosen is the form's own "bitte Kunde,
  // Abo-Produkt und Startdatum angeben"; one chosen must be there
  std::map<std::string, std::string> spalten;
  for (const char* feld : {"customer_id", "product_id"})
    if (trim(ersterWert(r.form, feld)).empty()) spalten[feld] = "";
  try {
    const auto werte = regelnPruefen(r, "subscriptions", "subscription_form", spalten, &s);
    // Runs only when no rule has refused: the exception leaves before it, so a refused form comes
    // back with the days as they were typed. Just these two days are replaced by the checked form;
    // the other fields of `in` keep what the form's reader took.
    for (auto [feld, ziel] : {std::pair{"order_date", &in.OrderDate}, std::pair{"term_end", &in.TermEnd}})
      if (const auto it = werte.find(feld); it != werte.end()) *ziel = it->second;
  } catch (const Invalid& e) {
    return e.what();
  }
  // The quantity and price were already converted when the form was read, so their refusal can
  // only be handed on. It comes last and is empty when both were accepted.
  return zahlFehler;
}

}  // namespace

void handleSubscriptionCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  auto b = aboBetrieb(s, r, w);
  if (!b) return;
  std::string zahlFehler;
  sub::SubscriptionInput in = subscriptionValuesFromRequest(r, &zahlFehler);
  in.AutomatikVon = aboNutzer(r);
  // Declared before repo, which receives its address: locals are destroyed in reverse order, so
  // the product repository outlives the one that points to it. handleSubscriptionUpdate keeps the
  // same order.
  const sub::ProductRepository produkte(s.DB);
  const sub::Repository repo(s.DB, &produkte);
  std::string fehler = aboEingabeFehler(s, r, zahlFehler, in);
  // Each check runs only while no earlier one has refused, since the form shows a single message;
  // Save is reached only when all have passed.
  if (fehler.empty()) fehler = validateSubscriptionPayment(s, b->ID, in.CustomerID, in.PaymentMethod);
  int64_t id = 0;
  if (fehler.empty()) {
    try {
      // The 0 in place of an id asks for a new record; handleSubscriptionUpdate passes the
      // existing id here.
      id = repo.Save(b->ID, 0, in);
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("Abo anlegen: ") + e.what());
      fehler = anzeigeText(e);
    }
  }
  // Nothing has been stored at this point, so the form comes back with the typed values and the
  // reason. The empty Subscription map is the same one the new form hands over, so the template
  // again shows a form for a new record.
  if (!fehler.empty() && id <= 0) {
    PageData d;
    d["Subscription"] = tmpl::Map{};
    d["Values"] = eingabeWerte(in);
    d["SelectedCustomerLabel"] = kundenLabelZu(s, in.CustomerID, b->ID);
    d["SelectedProductLabel"] = "";
    d["Error"] = fehler;
    return render(s, w, r, "subscription_form", subscriptionFormContext(s, b->ID, in, std::move(d)));
  }
  // The subscription exists from here on. If its number cannot be read back, that is only logged
  // and the texts do without it; reporting an error now would invite the user to create the
  // subscription a second time.
  std::string nummer;
  try {
    nummer = trim(repo.Get(id).SubscriptionNumber);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Neues Abo lesen: ") + e.what());
  }
  repo.Log(id, "angelegt", nummer.empty() ? "Abo angelegt" : "Abo " + nummer, 0, aboNutzer(r));
  if (ersterWert(r.form, "save_action") == "save_bill") return billSubscriptionAfterSave(s, r, w, id);
  aboMeldung(w, r, "success", nummer.empty() ? "Abo angelegt." : "Abo " + nummer + " angelegt.",
             aboSeite(id) + "?betrieb=" + std::to_string(b->ID));
}

void handleSubscriptionEditForm(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  sub::Subscription a;
  try {
    // Read once to learn the business, which both the access check and the refresh need.
    a = sub::Repository(s.DB).Get(*id);
  } catch (...) {
    // A missing record is a 404; a failing database is no missing record.
    return fehlerAntwort(s, w, r, "Abonnement laden");
  }
  if (!requireBetriebAccess(s, r, a.BetriebID))
    return httpd::httpError(w, "Keine Berechtigung für dieses Abonnement.", 403);
  // Stands after the access check, so that someone without access to the business cannot set off
  // changes in it. The refresh may change the status of this very subscription, so the record is
  // read again afterwards; without that the page could show the old status.
  sub::RefreshStatuses(s.DB, a.BetriebID);
  try {
    a = sub::Repository(s.DB).Get(*id);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Abonnement laden");
  }
  render(s, w, r, "subscription_form", subscriptionEditContext(s, a, "", werteAusAbo(a)));
}

void handleSubscriptionUpdate(Server& s, httpd::Request& r, httpd::Response& w) {
  // Handles the URL id, the form token, the record and the access; without a value the answer is
  // already written.
  auto a = aboAusPfad(s, r, w, false);
  if (!a) return;
  std::string zahlFehler;
  sub::SubscriptionInput in = subscriptionValuesFromRequest(r, &zahlFehler);
  in.AutomatikVon = aboNutzer(r);
  const sub::ProductRepository produkte(s.DB);
  const sub::Repository repo(s.DB, &produkte);
  std::string fehler = aboEingabeFehler(s, r, zahlFehler, in);
  // The business comes from the stored record, here and in Save, and not from the form or the
  // current choice. Editing therefore cannot move a subscription to another business.
  if (fehler.empty()) fehler = validateSubscriptionPayment(s, a->BetriebID, in.CustomerID, in.PaymentMethod);
  if (fehler.empty()) {
    try {
      repo.Save(a->BetriebID, a->ID, in);
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("Abo speichern: ") + e.what());
      fehler = anzeigeText(e);
    }
  }
  // The stored record goes in next to the typed values: the sections around the form show what is
  // still valid, and the fields show what was refused.
  if (!fehler.empty()) return render(s, w, r, "subscription_form", subscriptionEditContext(s, *a, fehler, in));
  if (ersterWert(r.form, "save_action") == "save_bill") return billSubscriptionAfterSave(s, r, w, a->ID);
  aboMeldung(w, r, "success", "Abo aktualisiert.", aboSeite(a->ID) + "?betrieb=" + std::to_string(a->BetriebID));
}

void handleSubscriptionDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto a = aboAusPfad(s, r, w, false);
  if (!a) return;
  try {
    sub::Repository(s.DB).Delete(a->ID);
  } catch (const std::exception& e) {
    // Refused is the answer for a subscription that already has invoices. That is a rule and not a
    // fault, so it is not logged, and the message points to cancelling instead.
    if (errorKind(e) == ErrorKind::Refused)
      return aboMeldung(w, r, "error", "Für dieses Abo existieren bereits Rechnungen. Bitte stattdessen kündigen.",
                        aboSeite(a->ID));
    log::line(log::kFehler, "Abonnement " + std::to_string(a->ID) + " löschen: " + e.what());
    return aboMeldung(w, r, "error", "Löschen fehlgeschlagen: " + anzeigeText(e), aboSeite(a->ID));
  }
  // The subscription's own page no longer exists, so this redirect leads to the list.
  aboMeldung(w, r, "success", "Abo gelöscht.", "/subscriptions?betrieb=" + std::to_string(a->BetriebID));
}

void handleSubscriptionCancel(Server& s, httpd::Request& r, httpd::Response& w) {
  auto a = aboAusPfad(s, r, w, false);
  if (!a) return;
  const auto& f = r.form;
  // Filled by Kuendigen: first is the day the subscription ends, second a remark that may be
  // empty.
  std::pair<std::string, std::string> e;
  try {
    // the two days as a day is read, named by the form's labels so that
    // the dialog comes back with the field marked
    const auto labels = seitenLabels("subscription_form", r.path);
    // Reads one day and names the field by its label on the page. If the page has no label for it,
    // the raw field name goes into the message instead.
    auto tag = [&](const char* feld) {
      const auto l = labels.find(feld);
      return fmtde::formDatum(ersterWert(f, feld), l == labels.end() ? feld : l->second);
    };
    // Both days are converted before Kuendigen is called, so an unreadable date ends in the catch
    // with nothing written.
    const std::string eingang = tag("eingang"), zum = tag("kuendigung_zum");
    // The end day comes before the day of receipt in this call, the reverse of the order in which
    // they were read. Both are strings, so the compiler would not notice if they were swapped.
    e = sub::Repository(s.DB).Kuendigen(a->ID, aboNutzer(r), zum, !ersterWert(f, "ausserordentlich").empty(),
                                        trim(ersterWert(f, "grund")), eingang);
  } catch (const std::exception& ex) {
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("Abo kündigen: ") + ex.what());
    return aboMeldung(w, r, "error", "Kündigung nicht gespeichert: " + anzeigeText(ex), aboSeite(a->ID));
  }
  const std::string text = "Abo gekündigt. Es läuft zum " + fmtde::Date(e.first) + " aus.";
  // With a remark the message becomes a warning, although the cancellation has been stored in this
  // case too.
  if (e.second.empty()) aboMeldung(w, r, "success", text, aboSeite(a->ID));
  else aboMeldung(w, r, "warning", text + " " + e.second, aboSeite(a->ID));
}

void handleSubscriptionRenew(Server& s, httpd::Request& r, httpd::Response& w) {
  auto a = aboAusPfad(s, r, w, false);
  if (!a) return;
  Abrechnung ab(s);
  sub::RenewResult e;
  try {
    // Renewing has two ways to fail: an exception, handled below, and a result without OK, whose
    // Reason is already a text for the user and is shown as it is.
    e = sub::Renew(s.DB, ab.dc, ab.mr, a->ID, aboNutzer(r));
  } catch (const std::exception& ex) {
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("Abo verlängern: ") + ex.what());
    return aboMeldung(w, r, "error", "Verlängerung fehlgeschlagen: " + anzeigeText(ex), aboSeite(a->ID));
  }
  if (!e.OK) return aboMeldung(w, r, "error", e.Reason, aboSeite(a->ID));
  aboMeldung(w, r, "success",
             "Abo verlängert bis " + fmtde::Date(e.Zeitraum.End) +
                 ". Rechnungsentwurf erstellt – Aktivierung erfolgt gemäß Aktivierungs-Trigger bei "
                 "Rechnungslegung/Bezahlung.",
             e.DocumentID > 0 ? "/betriebe/invoices/" + std::to_string(e.DocumentID) : aboSeite(a->ID));
}

namespace {
// Does the work of both batch buttons. nurNie selects the subscriptions that have never been
// billed, otherwise the due ones are taken; the flag also picks the wording, so one that found
// nothing says which kind it looked for.
void sammelAbrechnen(Server& s, httpd::Request& r, httpd::Response& w, bool nurNie) {
  if (!formularPruefen(s, w, r)) return;
  int64_t betrieb = 0;
  try {
    betrieb = currentBetrieb(s, r).ID;
  } catch (const KeinAktuellerBetrieb&) {
    // Without a business there is nothing to bill. The list page gives the explanation itself,
    // through aboBetrieb, so no message is set here.
    return httpd::redirect(w, r, "/subscriptions", 303);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Betrieb laden");
  }
  Abrechnung ab(s);
  sub::BatchBillResult e;
  try {
    e = nurNie ? sub::RunBatchBillingUnbilled(s.DB, ab.dc, ab.mr, betrieb, aboNutzer(r))
               : sub::RunBatchBilling(s.DB, ab.dc, ab.mr, betrieb, "", aboNutzer(r));
  } catch (const std::exception& ex) {
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("Sammelabrechnung: ") + ex.what());
    return aboMeldung(w, r, "error", "Sammelabrechnung fehlgeschlagen: " + anzeigeText(ex), "/subscriptions");
  }
  if (e.Count == 0)
    return aboMeldung(w, r, "info",
                      nurNie ? "Keine unabgerechneten Abos gefunden." : "Keine fälligen Abos zur Abrechnung gefunden.",
                      "/subscriptions");
  // Two separate numbers: Count is about subscriptions, Documents about the drafts created for
  // them. Both appear in the text, so the user knows how many drafts to look through.
  aboMeldung(w, r, "success",
             std::to_string(e.Count) +
                 (nurNie ? " noch nie abgerechnete(s) Abo(s) abgerechnet – " : " fällige(s) Abo(s) abgerechnet – ") +
                 std::to_string(e.Documents.size()) +
                 " Rechnungsentwurf/-entwürfe erstellt. Bitte in der Rechnungsverwaltung prüfen und finalisieren.",
             "/subscriptions");
}
}  // namespace

void handleSubscriptionBatchBill(Server& s, httpd::Request& r, httpd::Response& w) { sammelAbrechnen(s, r, w, false); }
void handleSubscriptionBatchBillUnbilled(Server& s, httpd::Request& r, httpd::Response& w) {
  sammelAbrechnen(s, r, w, true);
}

// Bills one period only, the one CurrentPeriod yields for the start date, key and lead. Earlier
// periods that are still open are left to handleSubscriptionBillAllOpen.
void handleSubscriptionBill(Server& s, httpd::Request& r, httpd::Response& w) {
  auto a = aboAusPfad(s, r, w, true);
  if (!a) return;
  const std::string seite = aboSeite(a->ID);
  sub::Product p;
  try {
    // Needed before billing, because a subscription without a period of its own takes the
    // product's, and the key cannot be settled without it.
    p = sub::ProductRepository(s.DB).Get(a->ProductID);
  } catch (const std::exception&) {
    return aboMeldung(w, r, "error", "Abo-Produkt nicht gefunden.", seite);
  }
  const std::string key = betriebe::PeriodKeyFor(a->BillingPeriod.value_or(""), p.BillingPeriod, p.DurationMonths);
  const betriebe::Period z = betriebe::CurrentPeriod(a->StartDate, key, a->BillingLead);
  Abrechnung ab(s);
  std::optional<sub::BillResult> b;
  try {
    b = sub::BillPeriod(s.DB, ab.dc, ab.mr, a->ID, z.Start, z.End, aboNutzer(r));
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("Abo abrechnen: ") + e.what());
    return aboMeldung(w, r, "error", "Abrechnung fehlgeschlagen: " + anzeigeText(e), seite);
  }
  // BillPeriod returned nothing because the period has already been billed; a repeated click ends
  // here.
  if (!b) return aboMeldung(w, r, "warning", "Für diesen Zeitraum existiert bereits eine Rechnung.", seite);
  aboMeldung(w, r, "success", "Rechnungsentwurf erstellt. Bitte prüfen und finalisieren.",
             "/betriebe/invoices/" + std::to_string(b->DocumentID));
}

// Bills all open periods of one subscription in a single draft, with one item for each period, and
// leads the user to that draft.
void handleSubscriptionBillAllOpen(Server& s, httpd::Request& r, httpd::Response& w) {
  auto a = aboAusPfad(s, r, w, true);
  if (!a) return;
  const std::string seite = aboSeite(a->ID);
  Abrechnung ab(s);
  sub::BillAllOpenResult e;
  try {
    e = sub::BillAllOpen(s.DB, ab.dc, ab.mr, a->ID, aboNutzer(r));
  } catch (const std::exception& ex) {
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("Abo abrechnen: ") + ex.what());
    return aboMeldung(w, r, "error", "Sammelabrechnung fehlgeschlagen: " + anzeigeText(ex), seite);
  }
  // No document means that no draft was made, for one of two reasons. With Skipped at 0 nothing
  // was open in the first place; with Skipped above 0 there were periods, but each proved to be
  // billed already.
  if (e.DocumentID == 0) {
    if (e.Skipped <= 0)
      return aboMeldung(w, r, "info",
                        "Es sind keine offenen Abrechnungszeiträume vorhanden – alles bereits abgerechnet.", seite);
    return aboMeldung(w, r, "warning", "Alle Zeiträume waren bereits abgerechnet – es wurde kein Entwurf erstellt.",
                      seite);
  }
  // With Billed = 3 and Skipped = 1 the text names a draft with 3 periods and adds that 1 was
  // skipped; with Billed = 1 the singular wording is used. The request to check and finalise
  // closes it in either case.
  std::string text = e.Billed == 1 ? "Rechnungsentwurf mit 1 Abrechnungszeitraum erstellt."
                                   : "Rechnungsentwurf mit " + std::to_string(e.Billed) +
                                         " Abrechnungszeiträumen als Einzelpositionen erstellt.";
  if (e.Skipped > 0)
    text += " " + std::to_string(e.Skipped) + " Zeitraum/Zeiträume waren bereits abgerechnet und wurden übersprungen.";
  text += " Bitte prüfen und finalisieren.";
  aboMeldung(w, r, "success", text, "/betriebe/invoices/" + std::to_string(e.DocumentID));
}

// Stores the subscription details of one invoice line as JSON with that line. No subscription is
// created or changed here; as the closing message says, it comes into being when the invoice is
// finalised.
void handleInvoiceItemSubscriptionPlan(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id"), zeile = r.pathInt("itemId");
  if (!id || !zeile) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  betriebe::Document d;
  try {
    d = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Get(*id);
  } catch (const std::exception& e) {
    if (errorKind(e) != ErrorKind::NotFound) return fehlerAntwort(s, w, r, "Beleg laden");
    return nichtGefunden(w);
  }
  // Checked before the lock, so a user without access to the business does not learn whether the
  // document is finalised.
  if (!requireBetriebAccess(s, r, d.BetriebID)) return httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
  const std::string seite = "/betriebe/invoices/" + std::to_string(d.ID);
  // On a finalised invoice these details can no longer take effect, so the change is turned away
  // and the user is sent to the subscription pages.
  if (d.IsLocked)
    return aboMeldung(w, r, "error",
                      "Der Beleg ist finalisiert; das Abonnement lässt sich nur noch in der Abo-Verwaltung ändern.",
                      seite);
  const auto& f = r.form;
  sub::Plan p;
  p.StartDate = trim(ersterWert(f, "sub_start_date"));
  p.EndDate = trim(ersterWert(f, "sub_end_date"));
  p.BillingPeriod = trim(ersterWert(f, "sub_billing_period"));
  p.PaymentMethod = trim(ersterWert(f, "sub_payment_method"));
  p.ActivationTrigger = trim(ersterWert(f, "sub_activation_trigger"));
  // Set only when the form sent a value: "1" means yes and any other text no. A blank or absent
  // field leaves AutoRenew at its default, so "not stated" is not mistaken for "no".
  if (const std::string v = trim(ersterWert(f, "sub_auto_renew")); !v.empty()) p.AutoRenew = v == "1";
  try {
    p.PriceNet = schema::FormBetrag(ersterWert(f, "sub_price_net"), "subscriptions", "price_net", "Abo-Preis netto");
  } catch (const Invalid& e) {
    // A refused price ends the request before anything is stored. The form's other entries are not
    // kept, since the answer is a redirect to the invoice.
    return aboMeldung(w, r, "error", e.what(), seite);
  }
  p.Notes = trim(ersterWert(f, "sub_notes"));
  std::string json;
  try {
    json = sub::PlanAlsJSON(p);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Abo-Angaben als JSON: ") + e.what());
    return aboMeldung(w, r, "error", "Die Abo-Angaben konnten nicht gespeichert werden.", seite);
  }
  try {
    // Both ids go along, because the access check above covered the document and not the line
    // taken from the URL.
    sub::Repository(s.DB).AboAngabenDerZeileSpeichern(d.ID, *zeile, json);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Abo-Angaben speichern: ") + e.what());
    return aboMeldung(w, r, "error", "Die Abo-Angaben konnten nicht gespeichert werden: " + anzeigeText(e), seite);
  }
  // Recorded only after the details were stored; the refusals above leave no entry through this
  // call.
  protokollieren(s, r, "update", "document_item_subscription", std::to_string(*zeile));
  aboMeldung(w, r, "success", "Abo-Angaben gespeichert. Das Abonnement entsteht mit dem Finalisieren der Rechnung.",
             seite);
}

}  // namespace kh::web
