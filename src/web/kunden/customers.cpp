// The customer list, the master form (new, create, update) and the edit
// page with its tabs.
#include "web/kunden/customers.h"

#include <ctime>
#include <map>
#include <set>

#include "auth/service.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/artikel/kundensaetze.h"
#include "betriebe/kunden/kunden_belege.h"
#include "betriebe/belege/kundenbelege.h"
#include "betriebe/mahnwesen/kundenmahnungen.h"
#include "betriebe/sepa/sepa_mandates.h"
#include "betriebe/artikel/preise.h"
#include "betriebe/artikel/rabatte.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/datenstand.h"
#include "flash/flash.h"
#include "projects/kundenprojekte.h"
#include "projects/projects.h"
#include "shop/verbindungsnamen.h"
#include "shipping/shipments.h"
#include "subscriptions/subscriptions.h"
#include "httpd/helpers.h"
#include "tmpl/describe.h"
#include "schema/spalten.h"
#include "schema/regel.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/kunden/customers_sepa.h"
#include "web/pagination.h"
#include "web/render.h"
#include "miete/miete.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/uhr.h"
#include "common/error.h"

namespace kh::web {

namespace {

std::string kundenSeiteHeute() {
  return uhr::heuteISO();
}

// A whole number as typed, not trimmed; 0 for anything else.
int64_t kundenListeGanzzahl(const std::string& s) {
  // Comparing with the trimmed text rejects surrounding blanks: "12" gives 12, " 12" gives 0.
  // handleCustomersList uses this for the group and page parameters.
  if (s.empty() || trim(s) != s) return 0;
  return atoiOrZero(s);
}

// Turns the delivery formats of one document type into the Wert/Name pairs the form's select boxes
// read.
tmpl::List versandformatListe(const std::string& art) {
  tmpl::List l;
  for (const auto& f : betriebe::VersandformateFuer(art)) l.push_back(tmpl::Map{{"Wert", f.Wert}, {"Name", f.Name}});
  return l;
}

// The empty value comes first and stands for regular taxation, so a customer without a special
// regime matches that entry.
tmpl::Value steuerregimeListe() {
  tmpl::List l;
  const std::pair<const char*, const char*> wahl[] = {
      {"", "Regelbesteuerung (Inland)"},
      {"reverse_charge", "§ 13b UStG im Inland (z. B. Bauleistungen an Bauunternehmer)"},
      {"intra_eu", "Unternehmer in einem anderen EU-Staat (USt-IdNr. erforderlich)"},
      {"export", "Drittland (außerhalb der EU)"}};
  for (auto [wert, name] : wahl) l.push_back(tmpl::Map{{"Wert", wert}, {"Name", name}});
  return l;
}

// For pickers and filters: without the customer count of each group.
// Kept per server while nothing was committed: every list page shows them.
std::vector<betriebe::CustomerGroup> kundenGruppen(Server& s) {
  // Being static, the store is shared by all requests of the process. s.Kennung is the key that
  // keeps the groups of different servers apart.
  static Kept<int64_t, std::vector<betriebe::CustomerGroup>> gemerkt;
  // A failed read is a failure of the page, not a list without groups.
  try {
    // The list is read again once the data state for kStammdaten has moved on; until then the kept
    // copy is returned. The false leaves out the customer counts.
    return gemerkt.get(s.datenstand(daten::kStammdaten), s.Kennung, [&] { return s.CustomerGroups->List(false); });
  } catch (const std::exception&) {
    // Adds the context to the current exception and throws it on, which is why no value is
    // returned on this path.
    rethrowWrapped("Kundengruppen laden");
  }
}

// The keys every view of the master form carries.
PageData formularGrunddaten(Server& s, httpd::Request& r, const customerFormValues& werte) {
  // Sets neutral values for the mandates and the active tabs so that the template finds these keys
  // in every view. Callers overwrite them afterwards, so this has to run before they set their
  // own.
  PageData d;
  d["Values"] = tmpl::toValue(werte);
  d["CustomerGroups"] = tmpl::toValue(kundenGruppen(s));
  d["PriceLists"] = tmpl::toValue(priceListOptions(s));
  d["Versandformate"] = tmpl::Map{{"Invoice", versandformatListe("invoice")},
                                  {"Offer", versandformatListe("offer")},
                                  {"DeliveryNote", versandformatListe("delivery_note")}};
  d["KundenSteuerregime"] = steuerregimeListe();
  // Unlike the customer groups, unreadable businesses don't stop the page: the error is logged and
  // the form appears with an empty choice.
  std::vector<betriebe::Betrieb> b;
  try {
    b = betriebeListe(s, r, false);
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Betriebe für die Kundenliste lesen: ") + ex.what());
  }
  d["Betriebe"] = tmpl::toValue(std::move(b));
  d["Today"] = kundenSeiteHeute();
  d["SepaMandates"] = tmpl::List{};
  d["ActiveTab"] = "master";
  d["PriceTab"] = "articles";
  return d;
}

// Lets a request value through just when it is on the given list. A tab "foo" becomes "master", so
// what is used later for comparing, displaying and redirecting is a known word.
std::string erlaubterWert(const std::string& v, std::initializer_list<const char*> erlaubt, const char* standard) {
  // v is a std::string, so this compares the text and not the pointers.
  for (const char* e : erlaubt)
    if (v == e) return v;
  return standard;
}

// Runs after the customer has been stored, by create and by update, and collects what the user has
// to know into one set of messages.
void gespeichertMelden(Server& s, httpd::Response& w, httpd::Request& r, int64_t id, const customerFormValues& v,
                       bool epcQrAus) {
  std::vector<flash::Message> meldungen;
  // The secondary steps need the id of the stored customer. What goes wrong in them comes back as
  // text and is shown as a warning beside the success message, because the customer itself is
  // saved.
  for (auto& warnung : kundenNebenschritte(s, id, r, epcQrAus)) meldungen.push_back({"warning", std::move(warnung)});
  // The address check gives a text and a flag. An empty text leaves the plain success message;
  // otherwise the flag decides whether the combined message appears as a warning or as a success.
  auto [meldung, pruefen] = kundenAnschriftMeldung(toCustomerInput(v));
  if (meldung.empty())
    meldungen.push_back({"success", "Kunde gespeichert."});
  else
    meldungen.push_back({pruefen ? "warning" : "success", "Kunde gespeichert. " + meldung});
  // All messages are handed over in one call, with the warnings of the secondary steps ahead of
  // the message about the save.
  flash::SetAlle(w, r, meldungen);
}

// --- lists of the edit page ------------------------------------------------------

tmpl::List kundenBelege(Server& s, int64_t kunde, const std::string& art, const betriebe::BetriebFreigabe& f) {
  // Serves invoices, offers and delivery notes alike, chosen by art and limited to the businesses
  // in f. A failure is logged and leaves that part of the page empty.
  tmpl::List l;
  try {
    for (const auto& b : betriebe::BelegeDesKunden(s.DB, kunde, art, f))
      l.push_back(tmpl::Map{{"ID", b.ID},
                            {"Number", b.Nummer},
                            {"Date", b.Datum},
                            {"Status", b.Status},
                            {"Gross", b.Brutto},
                            {"Paid", b.Bezahlt},
                            {"DueDate", b.Faelligkeit},
                            {"Betrieb", b.Betrieb}});
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Belege des Kunden: ") + e.what());
    // Drops rows already added, so the page shows no partial list that could pass for a complete
    // one.
    l.clear();
  }
  return l;
}

// Works like kundenBelege, for dunning notices: the same limit by business, and an empty list
// after a logged failure.
tmpl::List kundenMahnungen(Server& s, int64_t kunde, const betriebe::BetriebFreigabe& f) {
  tmpl::List l;
  try {
    for (const auto& m : betriebe::MahnungenDesKunden(s.DB, kunde, f))
      l.push_back(tmpl::Map{{"ID", m.ID},
                            {"Number", m.Nummer},
                            {"Level", m.Stufe},
                            {"Date", m.Datum},
                            {"DueDate", m.Faelligkeit},
                            {"Fee", m.Gebuehr},
                            {"DocumentNumber", m.Belegnummer},
                            {"DocumentID", m.BelegID},
                            {"Sent", m.Versandt}});
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Mahnungen des Kunden: ") + e.what());
    l.clear();
  }
  return l;
}

// Returns all mandates the user may see and reports the active one through aktiv. The caller
// passes an empty value, since an already filled one would not be replaced.
tmpl::List kundenMandate(Server& s, int64_t kunde, const betriebe::BetriebFreigabe& f, tmpl::Value& aktiv) {
  tmpl::List l;
  try {
    for (const auto& x : betriebe::SepaMandateRepository(s.DB).ListByCustomer(kunde, f)) {
      tmpl::Map m{{"ID", x.ID},
                  {"BetriebID", x.BetriebID},
                  {"BetriebName", x.BetriebName.value_or("")},
                  {"MandateReference", x.MandateReference},
                  {"IBAN", x.IBAN},
                  {"BIC", x.BIC.value_or("")},
                  {"AccountHolder", x.AccountHolder},
                  {"SignDate", x.SignDate},
                  {"Status", x.Status},
                  {"SequenceType", x.SequenceType}};
      // The first active mandate wins, later ones stay in the list alone. The copy has to be taken
      // before m is moved into the list on the next line.
      if (aktiv.isNil() && x.Status == "active") aktiv = m;
      l.push_back(std::move(m));
    }
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Mandate des Kunden: ") + e.what());
    l.clear();
    // List and active mandate are reset together, so the form can't show an active mandate that is
    // absent from its list.
    aktiv = tmpl::Value();
  }
  return l;
}

// Counts projects per status for the tab labels. The five keys exist from the start, so a status
// without projects shows 0.
std::map<std::string, int64_t> projectStatusCountsFuer(Server& s, int64_t kunde, const betriebe::BetriebFreigabe& f) {
  std::map<std::string, int64_t> n{{"active", 0}, {"paused", 0}, {"completed", 0}, {"archived", 0}, {"all", 0}};
  try {
    for (const auto& [st, c] : projects::ProjekteDesKundenJeStatus(s.DB, kunde, f)) {
      // A status without a tab of its own counts towards the total alone: 3 active, 2 completed
      // and 1 of an unknown status give active 3, completed 2 and all 6. The test for "all" keeps
      // a status of that name from overwriting the running total.
      if (n.count(st) && st != "all") n[st] = c;
      n["all"] += c;
    }
  } catch (const std::exception& e) {
    // The tabs show no counts; the project list below reads on its own.
    log::line(log::kHinweis, "Projekte des Kunden " + std::to_string(kunde) + " zählen: " + e.what());
    // Resets what was added before the failure, because counts from half a result would look like
    // real ones.
    for (auto& [k, v] : n) v = 0;
  }
  return n;
}

// No value means no limit by business. A restricted user with an empty id list gets an empty
// selection, which is not the same thing and must not be turned into nullopt.
projects::Betriebsauswahl projektAuswahl(const betriebe::BetriebFreigabe& f) {
  if (!f.Restricted) return std::nullopt;
  return f.IDs;
}

// The customer's projects of the status tab, newest first, each with its key
// figures; a project whose figures cannot be read shows dashes.
void kundenProjekte(Server& s, int64_t kunde, const std::string& status, const betriebe::BetriebFreigabe& f,
                    tmpl::Map& d) {
  tmpl::List l;
  tmpl::Map summen;
  projects::Repository repo(s.DB);
  std::vector<projects::Project> liste;
  try {
    // If this read fails, liste stays empty and both keys are still set at the end, so the tab
    // shows no projects.
    liste = repo.ListByCustomer(kunde, projektAuswahl(f));
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Projekte des Kunden: ") + e.what());
  }
  for (const auto& p : liste) {
    // The repository returns the projects of every status. Filtering before the figures are read
    // saves the summary query for projects the tab doesn't show.
    if (status != "all" && p.Status != status) continue;
    tmpl::Map m{{"ID", p.ID},
                {"Number", p.ProjectNumber},
                {"Name", p.Name},
                {"Status", p.Status},
                {"StartDate", p.StartDate.value_or("")},
                {"EndDate", p.EndDate.value_or("")}};
    // The try block covers one project: if its figures fail, its row is still added without
    // "Summary" and the loop goes on with the next one.
    try {
      const auto sm = repo.Summary(p.ID);
      tmpl::Map z{{"TotalHours", sm.TotalHours},   {"TimeNet", sm.TimeNet},     {"MaterialNet", sm.MaterialNet},
                  {"BillableOpenNet", sm.BillableOpenNet}, {"BilledNet", sm.BilledNet}};
      // The figures are stored twice, in the row and under the project's id. The copy for the row
      // comes first, because the next line moves z away.
      m["Summary"] = z;
      summen[std::to_string(p.ID)] = std::move(z);
    } catch (const std::exception& e) {
      log::line(log::kHinweis, "Kennzahlen für Projekt " + std::to_string(p.ID) + ": " + e.what());
    }
    l.push_back(std::move(m));
  }
  d["CustomerProjects"] = std::move(l);
  d["ProjectSummaries"] = std::move(summen);
}

// The query is evaluated before the loop begins, so a failing read leaves the list empty.
tmpl::List kundenAbos(Server& s, int64_t kunde, const betriebe::BetriebFreigabe& f) {
  tmpl::List l;
  try {
    for (const auto& a : subscriptions::Repository(s.DB).ListByCustomer(kunde, f))
      l.push_back(tmpl::Map{{"ID", a.ID},
                            {"Number", a.SubscriptionNumber},
                            {"Product", a.ProductName.value_or("")},
                            {"StartDate", a.StartDate},
                            {"EndDate", a.EndDate},
                            {"Status", a.Status}});
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Abonnements des Kunden: ") + e.what());
  }
  return l;
}

// The master form's fields too long for their column, as the page declares
// each field's column (the customer's own and those of its address and its
// direct-debit mandate, which live in their own tables): name -> text, and
// the labels for the message.
struct KundenLaengen {
  // Both maps are keyed by the form field's name. text also feeds the marks at the single fields
  // ("Feldfehler"), while meldung joins text and labels into one message.
  std::map<std::string, std::string> text, label;
  bool empty() const { return text.empty(); }
  std::string meldung() const { return laengenMeldung(text, label); }
};
KundenLaengen kundenLaengen(const httpd::Request& r) {
  KundenLaengen out;
  // The pair for each field holds the label first and the error text second.
  for (auto& [feld, fehler] : laengenFehlerJeFeld(r.form, "betriebe_customer_form")) {
    out.label[feld] = fehler.first;
    out.text[feld] = fehler.second;
  }
  return out;
}

// The mandate as typed, for a form that comes back: none when the
// direct-debit switch is off.
tmpl::Value eingegebenesMandat(const httpd::Request& r) {
  // An empty value means no mandate at all to the form. That differs from a mandate with empty
  // fields, which a switched-on but unfilled section produces.
  if (ersterWert(r.form, "sepa_enabled").empty()) return {};
  // The fields go back as typed, so the user can correct them; the business id alone is converted
  // to a number, as the stored mandates carry one.
  return tmpl::Map{{"BetriebID", formGanzzahl(ersterWert(r.form, "sepa_betrieb_id"))},
                   {"MandateReference", ersterWert(r.form, "sepa_mandate_reference")},
                   {"IBAN", ersterWert(r.form, "sepa_iban")},
                   {"BIC", ersterWert(r.form, "sepa_bic")},
                   {"AccountHolder", ersterWert(r.form, "sepa_account_holder")},
                   {"SignDate", ersterWert(r.form, "sepa_sign_date")}};
}

// Runs a read whose failure shouldn't cost the whole page. The return type is that of the
// callable, and after a failure its empty value is returned: an empty list, false or 0. The reason
// appears in the log.
template <class F>
auto oderLeer(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Angabe der Kundenseite nicht lesbar: ") + e.what());
    return {};
  }
}

}  // namespace

// --- list ----------------------------------------------------------------------------

void handleCustomersList(Server& s, httpd::Request& r, httpd::Response& w) {
  // Takes the filters from the address, reads one page of customers in the businesses the user may
  // see, and gives the same filters back to the template so the form keeps its state.
  betriebe::CustomerFilter f;
  f.Search = ersterWert(r, "q");
  f.Type = ersterWert(r, "type");
  // The text is kept beside the number. For "group=abc" the filter gets 0 while the page links
  // still carry "abc".
  std::string gruppeRoh = ersterWert(r, "group");
  f.GroupID = kundenListeGanzzahl(gruppeRoh);
  f.Shop = ersterWert(r, "shop");
  f.Sepa = ersterWert(r, "sepa");
  f.Page = kundenListeGanzzahl(ersterWert(r, "page"));
  f.Sort = ersterWert(r, "sort");
  f.Dir = ersterWert(r, "dir");
  f.ErlaubteBetriebe = allowedBetriebIDsForRequest(s, r);
  betriebe::CustomerListResult res;
  try {
    res = s.Customers->List(f);
  } catch (const std::exception&) {
    // The customers are the purpose of the page, so a failure here ends the request, unlike the
    // shop names further down.
    return fehlerAntwort(s, w, r, "Kunden laden");
  }
  // Each filter value is escaped, so a search such as "Meier & Sohn" doesn't split into two
  // parameters. The closing "&" lets the pagination append its own parameter.
  std::string basis = "/betriebe/customers?q=" + httpd::queryEscape(f.Search) + "&type=" + httpd::queryEscape(f.Type) +
                      "&group=" + httpd::queryEscape(gruppeRoh) + "&shop=" + httpd::queryEscape(f.Shop) +
                      "&sepa=" + httpd::queryEscape(f.Sepa) + "&";
  tmpl::List shops;
  betriebe::Betrieb aktuell = aktuellerBetriebOderLeer(s, r);
  // The shop filter belongs to the current business. Without one there are no names to read and
  // the choice stays empty.
  if (aktuell.ID > 0) {
    // The business's shops, kept while nothing was committed.
    static Kept<std::pair<int64_t, int64_t>, std::vector<shop::VerbindungsName>> shopsGemerkt;
    try {
      // The key holds the server and the business, so switching the business doesn't show another
      // one's shops. The query runs just when the data state has changed or the key is new.
      const auto namen = shopsGemerkt.get(s.datenstand(), {s.Kennung, aktuell.ID},
                                          [&] { return shop::VerbindungsnamenDesBetriebs(s.DB, aktuell.ID); });
      for (const auto& v : namen) shops.push_back(tmpl::Map{{"ID", v.ID}, {"Name", v.Name}});
    } catch (const std::exception& e) {
      // The list still shows its customers, only without the shop filter.
      log::line(log::kFehler, "Kundenliste: Shops des Betriebs " + std::to_string(aktuell.ID) + ": " + e.what());
      shops.clear();
    }
  }
  PageData d;
  // Has to come before the next line, which moves res away.
  d["Pagination"] = paginationVM(res.Page, res.TotalPages, res.Total, basis);
  d["Result"] = tmpl::toValue(std::move(res));
  d["Search"] = f.Search;
  d["FType"] = f.Type;
  d["FGroup"] = f.GroupID;
  d["FShop"] = f.Shop;
  d["FSepa"] = f.Sepa;
  d["ShopConnections"] = std::move(shops);
  // A failed read of the groups is thrown on from here, so the list isn't shown without its group
  // filter.
  d["Groups"] = tmpl::toValue(kundenGruppen(s));
  render(s, w, r, "betriebe_customers_list", std::move(d));
}

// --- master form -------------------------------------------------------------------

namespace {

// The choices, figures and references of the master form by the rules of
// their columns before anything is stored (a type, group or price list
// that is none of the list is named, not stored as the default), the
// mandate's business and day as well when they are given (the mandate's
// fields stand in the form whether it is switched on or not).
void kundenFormularPruefen(Server& s, httpd::Request& r) {
  // Reports a violation by throwing, as do the other checks in this function. Create and update
  // call it inside their try blocks, before the repository is reached, so a refused value leaves
  // the customer unchanged.
  regelnPruefen(r, "customers", "betriebe_customer_form", {}, &s);
  const auto labels = seitenLabels("betriebe_customer_form", r.path);
  // Finds the label the page shows for a field, so that a message uses the user's wording. For a
  // field without a label the result is empty.
  auto label = [&](const char* feld) {
    const auto l = labels.find(feld);
    return l == labels.end() ? std::string() : l->second;
  };
  // An empty date is skipped, because the mandate's fields are sent with the form even when there
  // is no mandate.
  if (const std::string tag = trim(ersterWert(r.form, "sepa_sign_date")); !tag.empty())
    schema::WertPruefen("customer_sepa_mandates", "sign_date", tag, fmtde::Zahlquelle::Formular,
                        label("sepa_sign_date"));
  if (const std::string b = trim(ersterWert(r.form, "sepa_betrieb_id")); !b.empty()) {
    // The checked value is used from here on for looking up the business, while the message below
    // quotes what was typed.
    const std::string id =
        schema::WertPruefen("customer_sepa_mandates", "betrieb_id", b, fmtde::Zahlquelle::Formular, label("sepa_betrieb_id"));
    // An id can be well formed and still name no business: for "7" without such a row the user
    // reads that «7» doesn't exist. An empty id and "0" mean no business was chosen and pass.
    if (!id.empty() && id != "0" && !schema::FehlendeZeilen(s.DB, "betriebe", {id}).empty())
      throw Invalid("„" + label("sepa_betrieb_id") + "“: «" + b + "» gibt es nicht.");
  }
}

}  // namespace

// The empty form uses the same template as the edit page. No "Customer" is set here, since there
// is no stored record yet.
void handleCustomerNewForm(Server& s, httpd::Request& r, httpd::Response& w) {
  render(s, w, r, "betriebe_customer_form", formularGrunddaten(s, r, neueKundenWerte()));
}

// Creates a customer in the current business. A refused input is answered with the form itself and
// the typed values, a successful one with a redirect to the new customer's page.
void handleCustomerCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  customerFormValues v = customerValuesFromRequest(r);
  const auto zuLang = kundenLaengen(r);
  // Shows the form again without a redirect, so that everything typed survives. The typed mandate
  // is put in as the active one for the same reason.
  auto nochmal = [&](const std::string& fehler) {
    PageData d = formularGrunddaten(s, r, v);
    d["Error"] = fehler;
    d["Feldfehler"] = feldfehlerWert(zuLang.text);
    d["ActiveSepa"] = eingegebenesMandat(r);
    render(s, w, r, "betriebe_customer_form", std::move(d));
  };
  // Lengths are settled before the database is involved, and the fields concerned are marked
  // through zuLang, which the lambda captures by reference.
  if (!zuLang.empty()) return nochmal(zuLang.meldung());
  betriebe::Betrieb b = aktuellerBetriebOderLeer(s, r);
  // A new customer is stored under a business and gets its number prefix from it, so without a
  // current business nothing can be created.
  if (b.ID <= 0) return nochmal("Bitte zuerst einen Betrieb anlegen und aktivieren.");
  int64_t id = 0;
  try {
    // The conversion stands inside the try block so that an unusable entry leads back to the form
    // in the same way as a violated column rule.
    betriebe::CustomerInput in = toCustomerInput(v);
    kundenFormularPruefen(s, r);
    id = s.Customers->Create(b.ID, b.CustomerPrefix, 5, std::move(in));
  } catch (const std::exception&) {
    // Has to stand before the form is rendered again: raw errors are no mistake in the input and
    // are passed on to the caller.
    if (errorIsRaw(std::current_exception())) throw;
    return nochmal(feldMeldung("betriebe_customer_form", r));
  }
  // Needs the id that Create has just returned, so it can't run earlier. It writes the messages
  // before the redirect is sent.
  gespeichertMelden(s, w, r, id, v, v.EpcQrAus);
  protokollieren(s, r, "create", "customer", std::to_string(id));
  httpd::redirect(w, r, "/betriebe/customers/" + std::to_string(id) + "/edit?tab=master", 303);
}

// Saves the master form of an existing customer. The order matters: first the row must be one the
// user may see, then the form is checked, then the values are validated and stored.
void handleCustomerUpdate(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  auto erlaubt = allowedBetriebIDsForRequest(s, r);
  betriebe::Customer kunde;
  try {
    // Reading with the allowed businesses makes a customer of another business a 404 before
    // anything is changed. The record is also needed if the form has to be shown again.
    kunde = s.Customers->Get(*id, erlaubt);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  }
  if (!formularPruefen(s, w, r)) return;
  customerFormValues v = customerValuesFromRequest(r);
  // "master" isn't listed because it is the fallback: sent by name or missing altogether, it gives
  // the same result.
  std::string tab = erlaubterWert(ersterWert(r.form, "tab"),
                                  {"other", "stats", "prices", "history", "rentals", "projects", "subscriptions"},
                                  "master");
  const auto zuLang = kundenLaengen(r);
  try {
    // Thrown instead of answered directly, so that overlong fields share the one path in the catch
    // that renders the form again.
    if (!zuLang.empty()) throw Invalid(zuLang.meldung());
    betriebe::CustomerInput in = toCustomerInput(v);
    kundenFormularPruefen(s, r);
    s.Customers->Update(*id, std::move(in));
  } catch (const std::exception&) {
    if (errorIsRaw(std::current_exception())) throw;
    PageData d = formularGrunddaten(s, r, v);
    // "Customer" holds the record as stored, while "Values" from formularGrunddaten holds what was
    // typed. The heading below is built from the typed name.
    d["Customer"] = tmpl::toValue(kunde);
    d["Error"] = feldMeldung("betriebe_customer_form", r);
    d["Feldfehler"] = feldfehlerWert(zuLang.text);
    d["ActiveSepa"] = eingegebenesMandat(r);
    d["ActiveTab"] = tab;
    d["CustomerDisplayName"] = kundenAnzeigename(v.CompanyName, v.FirstName, v.LastName);
    render(s, w, r, "betriebe_customer_form", std::move(d));
    return;
  }
  gespeichertMelden(s, w, r, *id, v, v.EpcQrAus);
  protokollieren(s, r, "update", "customer", std::to_string(*id));
  // Leads back to the tab the form was sent from, which the whitelist above has limited to known
  // names.
  httpd::redirect(w, r, "/betriebe/customers/" + std::to_string(*id) + "/edit?tab=" + httpd::queryEscape(tab), 303);
}

// --- edit page -----------------------------------------------------------------------

void handleCustomerEditForm(Server& s, httpd::Request& r, httpd::Response& w) {
  // The edit page collects the master data, mandates, contacts and delivery addresses for every
  // tab and the rest just for the tab shown. The customer must be readable; most of the side data
  // is replaced by empty values when its read fails.
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  auto erlaubt = allowedBetriebIDsForRequest(s, r);
  betriebe::Customer kunde;
  try {
    // The limit by business is applied in the read itself, so a customer outside the user's
    // businesses is treated like one that doesn't exist.
    kunde = s.Customers->Get(*id, erlaubt);
  } catch (const std::exception&) {
    // a missing customer (or one of another business) is 404, a failing
    // database 500
    return fehlerAntwort(s, w, r, "Kunde " + std::to_string(*id) + " laden");
  }
  // The four selectors in the address are reduced to known words. The comparisons below decide
  // from them which data is read, so a new tab needs its name in this list as well.
  std::string tab = erlaubterWert(ersterWert(r, "tab"),
                                  {"master", "prices", "history", "stats", "projects", "subscriptions", "rentals",
                                   "other"},
                                  "master");
  std::string ptab = erlaubterWert(ersterWert(r, "ptab"), {"articles", "discounts", "rates", "travel"}, "articles");
  std::string htab = erlaubterWert(ersterWert(r, "htab"),
                                   {"invoices", "offers", "deliveries", "articles", "dunnings", "shipments"},
                                   "invoices");
  std::string pstatus =
      erlaubterWert(ersterWert(r, "pstatus"), {"active", "paused", "completed", "archived", "all"}, "active");
  // The search text of the history. It is shown again in the form and also narrows the billed
  // articles further down.
  std::string hq = ersterWert(r, "hq");
  bool nl = oderLeer([&] { return s.Customers->NewsletterWiderspruch(*id); });
  customerFormValues v = customerValuesFromCustomer(kunde, nl);

  // Has to come before the assignments below, which replace the neutral tab values it sets with
  // those from the address.
  PageData d = formularGrunddaten(s, r, v);
  d["Customer"] = tmpl::toValue(kunde);
  d["ActiveTab"] = tab;
  d["PriceTab"] = ptab;
  d["HistTab"] = htab;
  d["ProjStatus"] = pstatus;
  d["HistQuery"] = hq;
  d["ProjQuery"] = ersterWert(r, "pq");
  seitenMeldungen(w, r, d, {{"sepa_error", "SepaError"}, {"price_error", "PriceError"}});
  d["CustomerDisplayName"] = kundenAnzeigename(v.CompanyName, v.FirstName, v.LastName);
  // shop links only of shop connections of the user's businesses
  // Each tab's data is read for that tab only: a page shows one of them,
  // and the history and the statistics read over the customer's documents.
  const bool preiseTab = tab == "prices", historie = tab == "history";
  std::vector<betriebe::ShopCustomerMapping> shopLinks;
  if (tab == "other") {
    try {
      // A customer can be linked to shops of several businesses. The set holds the connections of
      // those the user may see, and mappings outside it are left out.
      const std::set<int64_t> shops = shop::VerbindungenDerBetriebe(s.DB, erlaubt);
      for (auto& m : s.ShopCustomerMappings->ListForCustomer(*id))
        if (shops.count(m.ShopConnectionID)) shopLinks.push_back(std::move(m));
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Shop-Zuordnungen des Kunden " + std::to_string(*id) + " nicht lesbar: " + e.what());
      shopLinks.clear();
    }
  }
  d["ShopMappings"] = tmpl::toValue(std::move(shopLinks));
  // Filled by the call on the next line, so it may be handed to the page just after that.
  tmpl::Value aktiv;
  d["SepaMandates"] = kundenMandate(s, *id, erlaubt, aktiv);
  d["ActiveSepa"] = aktiv;

  // Declared outside the test for the tab, so the key is set on each tab and is merely empty where
  // the prices aren't shown. The travel costs and hourly rates below do the same.
  tmpl::List preise;
  if (preiseTab)
    for (const auto& p : oderLeer([&] { return betriebe::CustomerPriceRepository(s.DB).List(*id); }))
      preise.push_back(tmpl::Map{{"ID", p.ID},
                                 {"ProductID", p.ProductID},
                                 {"ProductSKU", p.ProductSKU},
                                 {"ProductName", p.ProductName},
                                 {"ListPriceNet", p.ListPriceNet},
                                 {"PriceNet", p.PriceNet},
                                 {"Note", p.Note ? *p.Note : std::string()}});
  d["CustomerPrices"] = std::move(preise);
  d["Kontakte"] = tmpl::toValue(oderLeer([&] { return s.Customers->Kontakte(*id); }));
  tmpl::List lieferadressen;
  // Turns a missing column value into an empty text, because the form fields expect a string.
  const auto opt = [](const std::optional<std::string>& v) { return v ? *v : std::string(); };
  for (const auto& a : oderLeer([&] { return s.Customers->Lieferadressen(*id); }))
    lieferadressen.push_back(tmpl::Map{{"ID", a.ID},
                                       {"Bezeichnung", a.Bezeichnung},
                                       {"Standard", a.Standard},
                                       {"Text", a.Text()},
                                       {"Company", opt(a.Company)},
                                       {"FirstName", opt(a.FirstName)},
                                       {"LastName", opt(a.LastName)},
                                       {"Street", opt(a.Street)},
                                       {"HouseNumber", opt(a.HouseNumber)},
                                       {"ZipCode", opt(a.ZipCode)},
                                       {"City", opt(a.City)},
                                       {"Country", a.Country},
                                       {"Addition", opt(a.Addition)}});
  d["Lieferadressen"] = std::move(lieferadressen);
  // The article and category discounts with the category choice of their form.
  if (preiseTab) {
    d["PauschalRabatt"] = oderLeer([&] { return betriebe::CustomerPauschalRabatt(s.DB, *id); });
    betriebe::CustomerDiscountRepository rabatte(s.DB);
    // If the read fails, the overview keeps its default state, and the tab still appears with
    // empty discount lists and its entry form.
    betriebe::KundenRabattUebersicht u;
    try {
      u = rabatte.Uebersicht(*id);
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Kundenrabatte " + std::to_string(*id) + ": " + e.what());
    }
    // One row format for both kinds of discount, so article and category rows carry the same keys
    // and the fields that don't apply keep what the record holds. Inside the lambda r is the
    // discount, not the request.
    const auto zeile = [](const betriebe::CustomerDiscount& r) {
      return tmpl::Value(tmpl::Map{{"ID", r.ID},
                                   {"ProductSKU", r.ProductSKU},
                                   {"ProductName", r.ProductName},
                                   {"ListPriceNet", r.ListPriceNet},
                                   {"CategoryName", r.CategoryName},
                                   {"CategoryPath", r.CategoryPath},
                                   {"DiscountPct", r.DiscountPct},
                                   {"Note", r.Note},
                                   {"FesterPreis", r.FesterPreis},
                                   {"PreisNachRabatt", r.PreisNachRabatt()}});
    };
    tmpl::List artikel, kategorien, wahl;
    for (const auto& r : u.Artikel) artikel.push_back(zeile(r));
    for (const auto& r : u.Kategorien) kategorien.push_back(zeile(r));
    // The categories for the form's choice are read separately from the overview, so either can
    // fail without emptying the other.
    for (const auto& k : oderLeer([&] { return rabatte.KategorienAuswahl(); }))
      wahl.push_back(tmpl::Map{{"ID", k.ID}, {"Name", k.Name}, {"Pfad", k.Pfad}, {"Einzug", k.Einzug()}});
    d["KundenRabatte"] = tmpl::Map{{"PauschalPct", u.PauschalPct},
                                   {"GruppeName", u.GruppeName},
                                   {"GruppePct", u.GruppePct},
                                   {"Artikel", std::move(artikel)},
                                   {"Kategorien", std::move(kategorien)}};
    d["RabattKategorien"] = std::move(wahl);
  }

  tmpl::List anfahrt;
  tmpl::Value aktuelleAnfahrt;
  if (preiseTab)
    for (const auto& t : oderLeer([&] { return betriebe::CustomerTravelCostRepository(s.DB).List(*id); })) {
      tmpl::Map m{{"ID", t.ID},
                  {"CostNet", t.CostNet},
                  {"ValidFrom", t.ValidFrom},
                  {"ValidTo", t.ValidTo ? *t.ValidTo : std::string()},
                  {"Note", t.Note ? *t.Note : std::string()},
                  {"IsCurrent", t.IsCurrent}};
      // The first period in force today is shown as the current one. The copy is taken before m is
      // moved into the list.
      if (aktuelleAnfahrt.isNil() && t.IsCurrent) aktuelleAnfahrt = m;
      anfahrt.push_back(std::move(m));
    }
  d["TravelCosts"] = std::move(anfahrt);
  d["CurrentTravelCost"] = aktuelleAnfahrt;
  tmpl::List saetze;
  if (preiseTab)
    for (const auto& h : oderLeer([&] { return betriebe::CustomerHourlyRateRepository(s.DB).List(*id); }))
      saetze.push_back(tmpl::Map{{"ID", h.ID},
                                 {"Name", h.Name},
                                 {"HourlyRate", h.HourlyRate},
                                 {"IsDefault", h.IsDefault},
                                 {"ValidFrom", h.ValidFrom},
                                 {"ValidTo", h.ValidTo ? *h.ValidTo : std::string()},
                                 {"Note", h.Note ? *h.Note : std::string()},
                                 {"IsCurrent", h.IsCurrent}});
  d["HourlyRates"] = std::move(saetze);

  if (historie) {
    // The three lists differ just in the document type, and each handles its own failure, so
    // unreadable offers don't hide the invoices.
    d["HistInvoices"] = kundenBelege(s, *id, "invoice", erlaubt);
    d["HistOffers"] = kundenBelege(s, *id, "offer", erlaubt);
    d["HistDeliveries"] = kundenBelege(s, *id, "delivery_note", erlaubt);
    d["HistDunnings"] = kundenMahnungen(s, *id, erlaubt);
    std::vector<betriebe::CustomerBilledArticle> artikel;
    try {
      artikel = betriebe::ListBilledArticles(s.DB, *id, hq, erlaubt);
    } catch (const std::exception& e) {
      log::line(log::kFehler, "abgerechnete Artikel für Kunde " + std::to_string(*id) + ": " + e.what());
    }
    // The count has to be taken before the next line moves the vector away; afterwards its size
    // would no longer be reliable.
    d["HistArticleCount"] = int64_t(artikel.size());
    d["HistArticles"] = tmpl::toValue(std::move(artikel));
  }
  if (tab == "stats") {
    try {
      // If the figures can't be read, the key "Stats" stays unset and the rest of the page is
      // still shown.
      d["Stats"] = tmpl::toValue(s.Customers->Kennzahlen(*id, erlaubt));
    } catch (const std::exception& e) {
      log::line(log::kHinweis, "Kennzahlen des Kunden " + std::to_string(*id) + ": " + e.what());
    }
  }
  if (tab == "projects") {
    // Writes the project list and the figures straight into d, limited to the chosen status.
    kundenProjekte(s, *id, pstatus, erlaubt, d);
    tmpl::Map zaehler;
    // The counts cover every status whatever tab is chosen, because the labels of all the status
    // tabs show them at once.
    for (auto& [k, n] : projectStatusCountsFuer(s, *id, erlaubt)) zaehler[k] = n;
    d["ProjectStatusCounts"] = std::move(zaehler);
  }
  if (tab == "subscriptions") d["CustomerSubscriptions"] = kundenAbos(s, *id, erlaubt);
  // Can be null, so each permission test below checks the pointer first.
  const auth::User* u = userFromContext(r);
  // The customer's rental contracts and what the customer has out or reserved,
  // in the businesses the user may see.
  tmpl::List mieten, hat;
  // s.Miete may be absent too, in which case both lists stay empty. Either of the two permissions
  // is enough, and the same pair decides "RentalsVisible" below.
  if (s.Miete && u && (u->Can("betriebe.rentals") || u->Can("betriebe.view"))) {
    try {
      // The customer can have rentals in several businesses; those outside the user's permission
      // are skipped before any contract is read.
      for (int64_t b : s.Miete->KundenBetriebe(*id)) {
        if (!erlaubt.erlaubt(b)) continue;
        miete::VertragFilter f;
        // Asks for contracts of every status, since the tab also shows ended ones. A contract
        // without an actual end shows its planned end in that column.
        f.Status = "alle";
        f.KundeID = *id;
        // The contracts are the rentals tab's; what the customer has out
        // is the count every tab's menu shows.
        if (tab == "rentals")
          for (const auto& v : s.Miete->Vertraege(b, f))
            mieten.push_back(tmpl::Map{{"ID", v.ID},
                                       {"Nummer", v.Nummer},
                                       {"Beginn", v.Beginn},
                                       {"Ende", v.Ende.empty() ? v.GeplantesEnde : v.Ende},
                                       {"StatusText", v.StatusText()},
                                       {"ArtikelText", v.ArtikelText()},
                                       {"OffenNetto", v.OffenNetto}});
        // Read on every tab, because the menu shows how much the customer has out. Reserved items
        // are part of the result and are marked by their status.
        for (const auto& o : s.Miete->Unterwegs(b, *id, true))
          hat.push_back(tmpl::Map{{"VertragNummer", o.VertragNummer},
                                  {"ArtikelName", o.ArtikelName},
                                  {"Inventarnummer", o.Inventarnummer},
                                  {"Menge", miete::mengeText(o.Menge)},
                                  {"Seit", o.Seit},
                                  {"Bis", o.Bis},
                                  {"Reserviert", o.Status == "reserved"},
                                  {"Ueberfaellig", o.Ueberfaellig}});
      }
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Mietvorgänge des Kunden " + std::to_string(*id) + ": " + e.what());
    }
  }
  d["KundenMieten"] = std::move(mieten);
  d["KundeHat"] = std::move(hat);
  // Tells the template whether to offer the shipments; without a user it is false. The count below
  // is read under the same permission.
  d["HistShipmentsVisible"] = u && u->Can("betriebe.shipping");
  d["RentalsVisible"] = u && (u->Can("betriebe.rentals") || u->Can("betriebe.view"));
  // A count of 0 is set first so that the key exists on the other tabs and for users without the
  // shipping permission.
  d["ShipmentsTotal"] = int64_t(0);
  if (historie && u && u->Can("betriebe.shipping")) {
    shipping::ShipmentFilter f;
    f.CustomerID = *id;
    // The flag and the ids belong together: the flag says that the limit applies, so a restricted
    // user with an empty list isn't mistaken for an unrestricted one.
    f.NurBetriebe = erlaubt.Restricted;
    f.BetriebIDs = erlaubt.IDs;
    // The tab shows the count; one row is enough to learn it.
    f.Limit = 1;
    // The total is taken, not the number of rows returned, which the limit holds at one. There is
    // no try block around this read, so a failure ends the request instead of showing 0.
    d["ShipmentsTotal"] = shipping::ListShipments(s.DB, f).Total;
  }
  render(s, w, r, "betriebe_customer_form", std::move(d));
}

}  // namespace kh::web
