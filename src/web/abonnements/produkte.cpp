// Subscription products and categories. Each action is one repository call;
// the lists refresh the statuses of the business they show.
#include "web/abonnements/produkte.h"

#include <boost/json.hpp>
#include <cmath>
#include <exception>

#include "audit/audit.h"
#include "auth/service.h"
#include "betriebe/stamm/abo_perioden.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/steuersaetze.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/accounts.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "subscriptions/subscriptions.h"
#include "web/anfrage.h"
#include "web/auswahl.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "schema/regel.h"
#include "schema/spalten.h"
#include "web/zugriff.h"

namespace kh::web {
namespace {

namespace sub = subscriptions;

// Serves the pages that list, create, edit, copy and delete subscription products and their
// categories. A posted product form is read into a ProductInput while refusals gather in a map by
// field; if there are any, formZeigen shows the form again, otherwise the repository saves and
// this function redirects with a flash message. Handlers that name a product in the URL get it
// through produktAusPfad, which also checks access. Helpers that return nothing or false have
// already answered, so their callers must stop there. Pages that can do without a selection list
// log its failure and leave it empty.
void meldung(httpd::Response& w, httpd::Request& r, const char* typ, const std::string& text, const std::string& ziel) {
  flash::Set(w, r, typ, text);
  httpd::redirect(w, r, ziel, 303);
}

// Only the case of no chosen business becomes nullopt. Other exceptions, such as a failing
// database, pass through, so they aren't mistaken for a missing choice.
std::optional<betriebe::Betrieb> aktueller(Server& s, httpd::Request& r) {
  try {
    return currentBetrieb(s, r);
  } catch (const KeinAktuellerBetrieb&) {
    // no business chosen
    return std::nullopt;
  }
}

int64_t ganz(const std::string& t) { return formGanzzahl(t); }

// A category id that stays only when the category belongs to the business.
int64_t normalizeSubscriptionProductCategory(Server& s, int64_t kat, int64_t betrieb) {
  // 0 stands for no category throughout these forms, so there is nothing to look up.
  if (kat <= 0) return 0;
  try {
    if (sub::ProductCategoryRepository(s.DB).BelongsTo(kat, betrieb)) return kat;
  } catch (const std::exception& e) {
    // If the check itself fails, the id isn't kept: the product goes on without a category and the
    // log tells why.
    log::line(log::kWarnung, std::string("Abo-Kategorie prüfen: ") + e.what());
  }
  return 0;
}

// The numbers of the form, each held to its column; a refusal goes beside
// its field (fehler: field → message) and the form comes back with the text
// as typed.
sub::ProductInput subscriptionProductValuesFromRequest(Server& s, httpd::Request& r, int64_t betrieb,
                                                       std::map<std::string, std::string>* fehler = nullptr) {
  // Fields are read in separate try blocks so that one post can report several refusals. A refused
  // field leaves a default or an unaccepted value in the result, so callers may save it only when
  // the map is empty. Without a map the refusals are lost.
  const auto& f = r.form;
  sub::ProductInput in;
  in.ArticleNumber = trim(ersterWert(f, "article_number"));
  in.Name = trim(ersterWert(f, "name"));
  in.ShortDescription = trim(ersterWert(f, "short_description"));
  in.Description = trim(ersterWert(f, "description"));
  try {
    const double preis = schema::FormBetrag(ersterWert(f, "price_net"), "subscription_products", "price_net", "Preis netto");
    // Rounds to four decimal places: 12.34567 becomes 123456.7, then 123457, then 12.3457.
    in.PriceNet = std::round(preis * 10000) / 10000;
  } catch (const Invalid& e) {
    if (fehler) (*fehler)["price_net"] = e.what();
  }
  const std::string satz = trim(ersterWert(f, "tax_rate"));
  try {
    // An empty field means 19 percent, and the check below gets "19" as its text to match. The
    // rate is set before it is checked, so a refused one stays in the result and only the entry in
    // the map keeps it from being saved.
    in.TaxRate = satz.empty() ? 19 : fmtde::formProzent(satz, "Satz %");
    // one of the business's rates, read once for the post (the repository
    // holds every other caller to the same rule)
    schema::SteuersatzPruefen("subscription_products", "tax_rate", in.TaxRate, schema::Steuersaetze::Laden(s.DB),
                              betrieb, satz.empty() ? "19" : satz, "Satz %");
  } catch (const Invalid& e) {
    if (fehler) (*fehler)["tax_rate"] = e.what();
  }
  // the period, the start rule, the days and terms, the account and the
  // category by their columns' rules under the page's labels: a value that
  // is none of the choices, no number or no row is named, not read as the
  // default, 0 or none
  std::map<std::string, std::string> werte;
  // The rules are checked in one call, so their refusal has the single key "regeln" and not the
  // name of a field. After a refusal werte is still empty, and the lines below fall back to 0,
  // empty text or "month".
  try {
    // the price and the rate are read above, the price rounded to its
    // column's places
    werte = regelnPruefen(r, "subscription_products", "subscription_product_form", {{"tax_rate", ""}, {"price_net", ""}},
                          &s, betrieb);
  } catch (const Invalid& e) {
    if (fehler) (*fehler)["regeln"] = e.what();
  }
  // Reading a missing key through operator[] adds it as empty text, so a field that wasn't posted
  // counts as 0 just like a blank one.
  auto zahl = [&](const char* feld) { return werte[feld].empty() ? int64_t(0) : ganz(werte[feld]); };
  in.BillingPeriod = werte["billing_period"].empty() ? "month" : werte["billing_period"];
  in.StartDateRule = werte["start_date_rule"];
  in.StartDay = zahl("start_day");
  in.MinTermPeriods = zahl("min_term_periods");
  in.NoticePeriodDays = zahl("notice_period_days");
  in.RevenueAccountID = zahl("revenue_account_id");
  // An unticked checkbox isn't sent at all, so any text counts as ticked and a missing field as
  // false.
  in.NonRenewable = !ersterWert(f, "non_renewable").empty();
  in.IsActive = !ersterWert(f, "is_active").empty();
  // This form has no input for the duration in months, so each create and update from it passes 0.
  in.DurationMonths = 0;
  // The rules check above is followed by this test of ownership, which turns a category of another
  // business into 0.
  in.CategoryID = normalizeSubscriptionProductCategory(s, zahl("category_id"), betrieb);
  return in;
}

// Flattens a product for the templates. Optional values become 0 or empty text, so a template can
// test for a category with CategoryID alone and never meets a null.
tmpl::Map produktMap(const sub::Product& p) {
  return tmpl::Map{{"ID", p.ID},
                   {"ArticleNumber", p.ArticleNumber},
                   {"Name", p.Name},
                   {"PriceNet", p.PriceNet},
                   {"TaxRate", p.TaxRate},
                   {"BillingPeriod", p.BillingPeriod},
                   {"PeriodLabel", betriebe::PeriodSpecFor(p.BillingPeriod).Label},
                   {"PeriodMonths", betriebe::PeriodSpecFor(p.BillingPeriod).Months},
                   {"PerYear", betriebe::PeriodSpecFor(p.BillingPeriod).PerYear},
                   {"MinTermPeriods", p.MinTermPeriods},
                   {"NoticePeriodDays", p.NoticePeriodDays},
                   {"NonRenewable", p.NonRenewable},
                   {"IsActive", p.IsActive},
                   {"CategoryID", p.CategoryID.value_or(0)},
                   {"CategoryName", p.CategoryName.value_or("")},
                   {"Description", p.Description.value_or("")},
                   {"ShortDescription", p.ShortDescription.value_or("")},
                   {"SubCount", p.SubCount}};
}

// The form reads its fields from this one map, whether the input is a set of defaults, a stored
// product or a refused post. A new field of the form must be added here as well as in the reader
// and the edit handler.
tmpl::Map eingabeMap(const sub::ProductInput& in) {
  return tmpl::Map{{"ArticleNumber", in.ArticleNumber},
                   {"Name", in.Name},
                   {"ShortDescription", in.ShortDescription},
                   {"Description", in.Description},
                   {"PriceNet", in.PriceNet},
                   {"TaxRate", in.TaxRate},
                   {"BillingPeriod", in.BillingPeriod},
                   {"StartDateRule", in.StartDateRule},
                   {"StartDay", in.StartDay},
                   {"MinTermPeriods", in.MinTermPeriods},
                   {"NoticePeriodDays", in.NoticePeriodDays},
                   {"CategoryID", in.CategoryID},
                   {"RevenueAccountID", in.RevenueAccountID},
                   {"NonRenewable", in.NonRenewable},
                   {"IsActive", in.IsActive}};
}

// The active revenue accounts by number.
tmpl::List subscriptionRevenueAccounts(Server& s, const httpd::Request& r) {
  tmpl::List konten;
  // A failure leaves the list empty or short and the form still opens. The list of accounts holds
  // other types too, so revenue accounts are picked out here.
  try {
    for (const auto& k : sachkontenZurWahl(s, r, true))
      if (k.AccountType == "revenue")
        konten.push_back(tmpl::Map{{"ID", k.ID}, {"AccountNumber", k.AccountNumber}, {"Name", k.Name}});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Erlöskonten laden: ") + e.what());
  }
  return konten;
}

tmpl::List kategorien(Server& s, int64_t betrieb) {
  tmpl::List out;
  // The form for a new product can open with no business chosen and passes 0 then; no query is
  // made for it.
  if (betrieb <= 0) return out;
  try {
    for (const auto& k : sub::ProductCategoryRepository(s.DB).List(betrieb))
      out.push_back(tmpl::Map{{"ID", k.ID}, {"Name", k.Name}, {"Sort", k.Sort}, {"ProductCount", k.ProductCount}});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Abo-Kategorien laden: ") + e.what());
  }
  return out;
}

// Shows the form for a new product (p is null) or an existing one. zuLang holds refusals for
// length, zahlen those for values and for a failed save; both map a field to its message. p must
// stay alive until this returns.
void formZeigen(Server& s, httpd::Request& r, httpd::Response& w, int64_t betrieb, const sub::ProductInput& in,
                const sub::Product* p, const std::map<std::string, std::string>& zuLang = {},
                const std::map<std::string, std::string>& zahlen = {}) {
  PageData d;
  if (!zuLang.empty()) {
    static const std::map<std::string, std::string> namen = {
        {"article_number", "Artikelnummer"}, {"name", "Name"}, {"short_description", "Kurzbeschreibung"}};
    d["Error"] = laengenMeldung(zuLang, namen);
    d["Feldfehler"] = feldfehlerWert(zuLang);
  }
  tmpl::Map werte = eingabeMap(in);
  // With entries in both maps the headline is taken from zahlen, while the marks beside the fields
  // come from both. insert doesn't overwrite, so a field found in both keeps its message about
  // length.
  if (!zahlen.empty()) {
    std::string text;
    // The messages are joined by spaces in the order of the keys, so that of price_net stands
    // before that of tax_rate.
    for (const auto& [feld, m] : zahlen) text += (text.empty() ? "" : " ") + m;
    d["Error"] = text;
    auto alle = zuLang;
    alle.insert(zahlen.begin(), zahlen.end());
    d["Feldfehler"] = feldfehlerWert(alle);
    // the numbers as typed
    werte["PreisText"] = ersterWert(r.form, "price_net");
    werte["SatzText"] = ersterWert(r.form, "tax_rate");
  }
  d["Values"] = std::move(werte);
  tmpl::List regeln, konten, saetze, kunden, perioden;
  for (const auto& o : betriebe::StartRules()) regeln.push_back(tmpl::Map{{"Key", o.Key}, {"Label", o.Label}});
  for (const auto& o : betriebe::PeriodSpecs()) perioden.push_back(tmpl::Map{{"Key", o.Key}, {"Label", o.Label}});
  konten = subscriptionRevenueAccounts(s, r);
  // A rate with no business, or with 0, is shared by all. If the rates can't be read, the page
  // still opens without choices.
  try {
    // the rates the save takes: active, of the business or of all
    for (const auto& t : betriebe::TaxRateRepository(s.DB).List())
      if (t.IsActive && (t.BetriebID.value_or(0) == 0 || t.BetriebID.value_or(0) == betrieb))
        saetze.push_back(tmpl::Map{{"Name", t.Name}, {"Rate", t.Rate}});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Steuersätze laden: ") + e.what());
  }
  // Only a stored product can have customers, so the key ProductCustomers is absent on the form
  // for a new one.
  if (p) {
    d["Product"] = produktMap(*p);
    // The list of customers is an extra on this page: if it fails, the product can still be
    // edited.
    try {
      for (const auto& c : sub::Repository(s.DB).ListCustomersOfProduct(p->ID))
        kunden.push_back(tmpl::Map{{"SubscriptionID", c.SubscriptionID},
                                   {"SubscriptionNumber", c.SubscriptionNumber},
                                   {"Status", c.Status},
                                   {"StartDate", c.StartDate},
                                   {"EndDate", c.EndDate},
                                   {"AutoRenew", c.AutoRenew},
                                   {"CustomerID", c.CustomerID},
                                   {"CustomerNumber", c.CustomerNumber},
                                   {"CustomerDisplay", c.CustomerDisplay}});
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Kunden von Abo-Produkt " + std::to_string(p->ID) + " laden: " + e.what());
    }
    d["ProductCustomers"] = std::move(kunden);
  }
  d["StartRules"] = std::move(regeln);
  d["Perioden"] = std::move(perioden);
  d["Categories"] = kategorien(s, betrieb);
  d["RevenueAccounts"] = std::move(konten);
  d["TaxRates"] = std::move(saetze);
  render(s, w, r, "subscription_product_form", std::move(d));
}

// The product of the URL that the user may reach; none when answered.
std::optional<sub::Product> produktAusPfad(Server& s, httpd::Request& r, httpd::Response& w, bool nurAktueller) {
  // An id in the path that isn't a number is answered as not found, without a query.
  const auto id = r.pathInt("id");
  if (!id) {
    nichtGefunden(w);
    return std::nullopt;
  }
  // Declared outside the try because the access check needs the product's business, which is known
  // only after loading.
  sub::Product p;
  try {
    p = sub::ProductRepository(s.DB).Get(*id);
  } catch (...) {
    // A missing record is a 404; a failing database is no missing record.
    fehlerAntwort(s, w, r, "Abo-Produkt laden");
    return std::nullopt;
  }
  const auto b = aktueller(s, r);
  // The user needs access to the product's business in every case. With nurAktueller it must also
  // be the business now chosen, as editing demands; copying and deleting accept a product from
  // another business that the user can reach.
  if (!requireBetriebAccess(s, r, p.BetriebID) || (nurAktueller && (!b || b->ID != p.BetriebID))) {
    httpd::httpError(w, "Keine Berechtigung für dieses Abo-Produkt.", 403);
    return std::nullopt;
  }
  return p;
}

}  // namespace

void handleSubscriptionProductsList(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto b = aktueller(s, r);
  if (!b) return httpd::httpError(w, "Bitte zuerst einen Betrieb anlegen und aktivieren.", 400);
  // Must come before the products are read, so that the page rests on current statuses.
  sub::RefreshStatuses(s.DB, b->ID);
  tmpl::List produkte;
  try {
    for (const auto& p : sub::ProductRepository(s.DB).List(b->ID)) produkte.push_back(produktMap(p));
  } catch (const std::exception& e) {
    // The products are the page itself, so a failure ends in a 500 here; an empty table would look
    // as if there were none. The user gets a general text and the log the details.
    log::line(log::kFehler, std::string("Abo-Produkte laden: ") + e.what());
    return httpd::httpError(w, "interner Fehler", 500);
  }
  PageData d;
  d["Products"] = std::move(produkte);
  d["Categories"] = kategorien(s, b->ID);
  d["Betrieb"] = tmpl::Map{{"ID", b->ID}, {"Name", b->Name}};
  render(s, w, r, "subscription_products_list", std::move(d));
}

// Opens even when no business is chosen: the form then has no suggested number and no categories.
// Saving needs a business and is refused without one.
void handleSubscriptionProductNewForm(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto b = aktueller(s, r);
  sub::ProductInput in;
  // These values are starting points for the page only. The create handler reads everything anew
  // from the post.
  in.Type = "service";
  in.PriceNet = 0;
  in.TaxRate = 19;
  in.BillingPeriod = "month";
  in.StartDateRule = "order_date";
  in.IsActive = true;
  if (b) {
    try {
      // The number is a suggestion that the user can overwrite. If it can't be worked out, the
      // field stays blank and the form opens all the same.
      in.ArticleNumber = sub::ProductRepository(s.DB).NextArticleNumber(b->ID);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Nächste Abo-Artikelnummer: ") + e.what());
    }
  }
  formZeigen(s, r, w, b ? b->ID : 0, in, nullptr);
}

void handleSubscriptionProductCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  // On false the answer has been given, and nothing of the post may be used.
  if (!formularPruefen(s, w, r)) return;
  const auto b = aktueller(s, r);
  if (!b) return httpd::httpError(w, "Bitte zuerst einen Betrieb anlegen und aktivieren.", 400);
  std::map<std::string, std::string> zahlen;
  sub::ProductInput in = subscriptionProductValuesFromRequest(s, r, b->ID, &zahlen);
  // Lengths and values are both checked before the form goes back, so the user sees the refusals
  // of both kinds at once.
  if (const auto zuLang = zuLangeFelder(r.form, "subscription_products"); !zuLang.empty() || !zahlen.empty())
    return formZeigen(s, r, w, b->ID, in, nullptr, zuLang, zahlen);
  // Both fields were trimmed when read, so spaces alone count as empty. The message travels by
  // redirect, and the form opens afresh.
  if (in.ArticleNumber.empty() || in.Name.empty())
    return meldung(w, r, "error", "Bitte Artikelnummer und Name angeben.", "/subscriptions/products/new");
  try {
    sub::ProductRepository(s.DB).Create(b->ID, in);
  } catch (const std::exception& e) {
    // Only raw errors go to the log; a refusal meant for the user is shown without a log line. The
    // call needs the exception in flight and can't move out of the catch block.
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("Abo-Produkt anlegen: ") + e.what());
    // the form again with what was typed (a number taken already is named)
    return formZeigen(s, r, w, b->ID, in, nullptr, {}, {{"speichern", "Speichern fehlgeschlagen: " + anzeigeText(e)}});
  }
  // The redirect with 303 makes the browser fetch the list with GET, so reloading the page doesn't
  // send the form again.
  meldung(w, r, "success", "Abo-Produkt angelegt.", "/subscriptions/products");
}

void handleSubscriptionProductEditForm(Server& s, httpd::Request& r, httpd::Response& w) {
  auto p = produktAusPfad(s, r, w, true);
  if (!p) return;
  // The stored product is copied into the input type so that the same form serves new and existing
  // products. Missing optional values become 0 or empty text, which the form shows as no choice.
  sub::ProductInput in;
  in.ArticleNumber = p->ArticleNumber;
  in.Name = p->Name;
  in.Type = p->Type;
  in.PriceNet = p->PriceNet;
  in.TaxRate = p->TaxRate;
  in.BillingPeriod = p->BillingPeriod;
  in.IsActive = p->IsActive;
  in.StartDateRule = p->StartDateRule;
  in.StartDay = p->StartDay;
  in.NonRenewable = p->NonRenewable;
  in.ShortDescription = p->ShortDescription.value_or("");
  in.Description = p->Description.value_or("");
  in.MinTermPeriods = p->MinTermPeriods;
  in.NoticePeriodDays = p->NoticePeriodDays;
  in.CategoryID = p->CategoryID.value_or(0);
  in.RevenueAccountID = p->RevenueAccountID.value_or(0);
  formZeigen(s, r, w, p->BetriebID, in, &*p);
}

void handleSubscriptionProductUpdate(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  // Loading comes before reading the fields, because tax rate and category are checked against the
  // product's own business and not against one named in the post.
  auto p = produktAusPfad(s, r, w, true);
  if (!p) return;
  const std::string seite = "/subscriptions/products/" + std::to_string(p->ID) + "/edit";
  std::map<std::string, std::string> zahlen;
  sub::ProductInput in = subscriptionProductValuesFromRequest(s, r, p->BetriebID, &zahlen);
  // The stored product goes along with the refused input: the form shows the typed values and
  // still knows which product it edits and who its customers are.
  if (const auto zuLang = zuLangeFelder(r.form, "subscription_products"); !zuLang.empty() || !zahlen.empty())
    return formZeigen(s, r, w, p->BetriebID, in, &*p, zuLang, zahlen);
  if (in.ArticleNumber.empty() || in.Name.empty())
    return meldung(w, r, "error", "Bitte Artikelnummer und Name angeben.", seite);
  try {
    sub::ProductRepository(s.DB).Update(p->ID, in);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("Abo-Produkt speichern: ") + e.what());
    // The key "speichern" is no field of the form; it serves to bring the message into the
    // headline and to have the typed price and rate shown again.
    return formZeigen(s, r, w, p->BetriebID, in, &*p, {}, {{"speichern", "Speichern fehlgeschlagen: " + anzeigeText(e)}});
  }
  meldung(w, r, "success", "Abo-Produkt aktualisiert.", "/subscriptions/products");
}

void handleSubscriptionProductDuplicate(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  auto p = produktAusPfad(s, r, w, false);
  if (!p) return;
  // Both are declared outside the try because the audit entry and the redirect to the copy use
  // them later.
  int64_t kopie = 0;
  std::string nummer;
  try {
    const sub::ProductRepository repo(s.DB);
    kopie = repo.Duplicate(p->ID);
    // Duplicate returns only the id, so the copy is read back to learn its article number for the
    // audit entry.
    nummer = repo.Get(kopie).ArticleNumber;
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("Abo-Produkt kopieren: ") + e.what());
    return meldung(w, r, "error", "Duplizieren fehlgeschlagen: " + anzeigeText(e), "/subscriptions/products");
  }
  // The entry is written even without a user in the request, then with id 0 and an empty name. It
  // is filed under the copy's id and names the original as source_id.
  const auth::User* u = userFromContext(r);
  const boost::json::value neu = boost::json::object{{"source_id", p->ID}, {"article_number", nummer}};
  audit::LogValues(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "duplicate", "subscription_product",
                   std::to_string(kopie), &r, nullptr, &neu);
  meldung(w, r, "success", "Abo-Produkt dupliziert. Die Kopie ist aktiv und kann direkt weiterbearbeitet werden.",
          "/subscriptions/products/" + std::to_string(kopie) + "/edit");
}

void handleSubscriptionProductDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  auto p = produktAusPfad(s, r, w, false);
  if (!p) return;
  // The product was read with the number of subscriptions that use it.
  const int64_t n = p->SubCount;
  // Refused before the repository is asked, so that the message can give the number and point to
  // switching the product off: with 3 subscriptions it reads "Produkt wird von 3 Abo(s) genutzt".
  if (n > 0)
    return meldung(w, r, "error",
                   "Produkt wird von " + std::to_string(n) +
                       " Abo(s) genutzt und kann nicht gelöscht werden. Stattdessen deaktivieren.",
                   "/subscriptions/products");
  try {
    sub::ProductRepository(s.DB).Delete(p->ID);
  } catch (const std::exception& e) {
    // Every failure is logged here, raw or not, together with the product's id.
    log::line(log::kFehler, "Abo-Produkt " + std::to_string(p->ID) + " löschen: " + e.what());
    return meldung(w, r, "error", "Löschen fehlgeschlagen: " + anzeigeText(e), "/subscriptions/products");
  }
  meldung(w, r, "success", "Abo-Produkt gelöscht.", "/subscriptions/products");
}

void handleSubscriptionCategoriesList(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto b = aktueller(s, r);
  if (!b) return httpd::httpError(w, "Bitte zuerst einen Betrieb anlegen und aktivieren.", 400);
  sub::RefreshStatuses(s.DB, b->ID);
  tmpl::List liste;
  try {
    // Reads the repository directly and not through kategorien, which would turn a failure into an
    // empty list; here it has to become a 500.
    for (const auto& k : sub::ProductCategoryRepository(s.DB).List(b->ID))
      liste.push_back(tmpl::Map{{"ID", k.ID}, {"Name", k.Name}, {"Sort", k.Sort}, {"ProductCount", k.ProductCount}});
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Abo-Kategorien laden: ") + e.what());
    return httpd::httpError(w, "interner Fehler", 500);
  }
  PageData d;
  d["Betrieb"] = tmpl::Map{{"ID", b->ID}, {"Name", b->Name}};
  d["Categories"] = std::move(liste);
  // The list page doubles as the edit form: "?edit=7" loads category 7 into it, and without a
  // number above 0 it stays a form for a new one.
  if (const int64_t e = formGanzzahl(ersterWert(r, "edit")); e > 0) {
    try {
      // The lookup is tied to the current business, so the id alone isn't enough to open a
      // category.
      const auto k = sub::ProductCategoryRepository(s.DB).Get(e, b->ID);
      d["EditCategory"] = tmpl::Map{{"ID", k.ID}, {"Name", k.Name}, {"Sort", k.Sort}};
    } catch (const std::exception& ex) {
      // An id that finds nothing, such as that of a category deleted meanwhile, is no event for
      // the log. In either case the page appears with the list and no category to edit.
      if (errorKind(ex) != ErrorKind::NotFound) log::line(log::kWarnung, std::string("Abo-Kategorie: ") + ex.what());
    }
  }
  render(s, w, r, "subscription_product_categories_list", std::move(d));
}

void handleSubscriptionCategorySave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const auto gewaehlt = formularDatensatz(s, w, r, "subscription_category");
  if (!gewaehlt) return;
  // 0 means a new category and a number above 0 an existing one; the messages and the way back
  // below depend on it.
  const int64_t id = *gewaehlt;
  // The business comes from a field of the post, so it is checked before its value is used for
  // saving.
  if (!formularBetriebErlaubt(s, w, r, "betrieb_id")) return;
  const int64_t betrieb = formGanzzahl(ersterWert(r.form, "betrieb_id"));
  const std::string name = trim(ersterWert(r.form, "name"));
  if (betrieb <= 0 || name.empty())
    return meldung(w, r, "error", "Bitte einen Namen für die Kategorie angeben.", "/subscriptions/categories");
  // the widths of the page, then the order by its column's rule (1e6 is
  // named, not read as 0)
  std::string m = laengenFehler(r.form, "subscription_product_categories_list");
  int64_t sort = 0;
  // The rules are asked only if the lengths pass, so m holds one message at most and the first
  // refusal stands.
  if (m.empty()) try {
      const auto werte = regelnPruefen(r, "subscription_product_categories", "subscription_product_categories_list", {}, &s);
      // A missing or blank order keeps the 0 set above. stoll relies on the rule having accepted
      // the text, since the catch below takes only Invalid.
      if (auto it = werte.find("sort"); it != werte.end() && !it->second.empty()) sort = std::stoll(it->second);
    } catch (const Invalid& e) {
      m = e.what();
    }
  // A refused change leads back to the same category's edit form, a refused new one to the plain
  // list.
  if (!m.empty())
    return meldung(w, r, "error", m,
                   id > 0 ? "/subscriptions/categories?edit=" + std::to_string(id) : "/subscriptions/categories");
  try {
    sub::ProductCategoryRepository(s.DB).Save(id, betrieb, name, sort);
  } catch (const std::exception& e) {
    const std::string t = anzeigeText(e);
    // The repository's text may already open with the same words, and the prefix is added only
    // when it doesn't, so the user doesn't read it twice.
    return meldung(w, r, "error", startsWith(t, "Speichern fehlgeschlagen") ? t : "Speichern fehlgeschlagen: " + t,
                   "/subscriptions/categories");
  }
  meldung(w, r, "success", id == 0 ? "Kategorie angelegt." : "Kategorie aktualisiert.", "/subscriptions/categories");
}

void handleSubscriptionCategoryDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  // The id is checked before the form, so a malformed path is a 404 whatever was posted.
  if (!id) return nichtGefunden(w);
  if (!formularOderToken(s, w, r)) return;
  try {
    // The category is named by its id together with the posted business. A refusal comes back as
    // an exception and is shown on the list.
    sub::ProductCategoryRepository(s.DB).Delete(*id, formGanzzahl(ersterWert(r.form, "betrieb_id")));
  } catch (const std::exception& e) {
    return meldung(w, r, "error", "Löschen fehlgeschlagen: " + anzeigeText(e), "/subscriptions/categories");
  }
  meldung(w, r, "success", "Kategorie gelöscht.", "/subscriptions/categories");
}

}  // namespace kh::web
