/*
 * Builds the list pages for invoices, delivery notes, offers and self-billing credit notes with
 * one shared routine, belegListe, driven by a constant description per list. It checks the user's
 * rights, turns the query into a DocumentListFilter, lets the repository load one page, and then
 * gathers rows, tabs, links and filter choices for the template. The filter carries both the
 * current business, or 0 when none is chosen, and the businesses the user may see. If the list or
 * its counts cannot be loaded, the request ends with an error; missing payment methods, shipping
 * data or follow-up counts are logged and the page still renders.
 */
#include "web/belege/listen.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <map>
#include <optional>

#include "auth/service.h"
#include "betriebe/belege/belege.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/payment_methods.h"
#include "betriebe/stamm/zugriff.h"
#include "common/log.h"
#include "common/strings.h"
#include "httpd/helpers.h"
#include "i18n/i18n.h"
#include "tmpl/describe.h"
#include "tmpl/value.h"
#include "users/users.h"
#include "web/anfrage.h"
#include "web/belege/beleg_gemeinsam.h"
#include "web/belege/versandbox.h"
#include "web/betrieb_zugriff.h"
#include "web/pagination.h"
#include "web/render.h"
#include "web/server.h"
#include "web/tabs.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// The permitted sort keys, used both to check the query and to build one link per column. A key
// added here is therefore accepted and offered at once, so the repository has to know it too.
const std::vector<std::string>& belegSortSchluessel() {
  static const std::vector<std::string> v = {"number", "date",     "customer", "gross",  "net",
                                             "status", "due",      "delivery", "payment"};
  return v;
}

// A missing parameter yields a reference to a shared empty vector, so callers need no check of
// their own. The reference otherwise points into q and must not outlive it.
const std::vector<std::string>& belegAlleWerte(const httpd::Values& q, const std::string& name) {
  static const std::vector<std::string> leer;
  auto it = q.find(name);
  return it == q.end() ? leer : it->second;
}

// How the four lists differ.
struct belegListenArt {
  const char* docType;
  const char* pfad;
  const char* vorlage;
  // The query parameter the status tabs are built with. It has to match what belegListe reads into
  // f.Status: "status" for offers, "pay[]" for the other lists.
  const char* reiterParameter;
  const char* fehlerText;
  std::vector<const char*> rechte;  // one of them is needed besides the route's
};

// Holding either right is enough, so a user with only betriebe.dunning can open the invoice list
// as well.
const belegListenArt kRechnungen{"invoice", "/betriebe/invoices", "betriebe_invoices_list", "pay[]",
                                 "Rechnungen laden", {"betriebe.invoices", "betriebe.dunning"}};
const belegListenArt kLieferscheine{"delivery_note", "/betriebe/delivery-notes", "betriebe_delivery_notes_list",
                                    "pay[]", "Lieferscheine laden", {"betriebe.delivery_notes"}};
const belegListenArt kAngebote{"offer", "/betriebe/offers", "betriebe_offers_list", "status",
                               "Angebote laden", {"betriebe.offers"}};
const belegListenArt kGutschriften{"self_billing", "/betriebe/self-billing", "betriebe_self_billing_list", "pay[]",
                                   "Abrechnungsgutschriften laden", {"betriebe.invoices"}};

// The template data has no notion of a missing value here: an absent one becomes an empty string.
std::string belegOpt(const std::optional<std::string>& v) { return v ? *v : std::string(); }

// The label and icon of a row's payment method, from the methods of its
// business, read once per business and page view.
struct belegZahlartAnzeige {
  std::string Label, IconClass, IconColor;
};
class belegZahlarten {
 public:
  explicit belegZahlarten(Server& s) : s_(s) {}
  // An empty key gives an empty display. A key that the business does not have still gets a label
  // and icon, derived from the key itself, so that a document with a removed method stays
  // readable.
  belegZahlartAnzeige fuer(int64_t betriebID, const std::string& key) {
    belegZahlartAnzeige a;
    if (key.empty()) return a;
    auto it = je_.find(betriebID);
    // The map is stored even if reading failed. It is then empty, so the query and the warning are
    // not repeated for further rows of the same business.
    if (it == je_.end()) {
      std::map<std::string, betriebe::PaymentMethod> m;
      try {
        // The key is read before the move takes effect, because the assignment runs only after the
        // index expression. With duplicate keys the last method wins.
        for (auto& pm : betriebe::PaymentMethodRepository(s_.DB).List(betriebID)) m[pm.MethodKey] = std::move(pm);
      } catch (const std::exception& e) {
        // the list shows the derived label and icon instead
        log::line(log::kWarnung, std::string("Zahlungsarten für die Belegliste lesen: ") + e.what());
      }
      it = je_.emplace(betriebID, std::move(m)).first;
    }
    betriebe::PaymentMethod pm;
    if (auto f = it->second.find(key); f != it->second.end()) {
      pm = f->second;
    } else {
      pm.MethodKey = key;
      pm.Label = betriebe::NormalizePaymentMethodLabel(key);
    }
    // A stored method may have an empty label; the raw key is shown then.
    a.Label = pm.Label.empty() ? key : pm.Label;
    const auto icon = pm.ResolvedIcon();
    a.IconClass = icon.Class;
    a.IconColor = icon.Color;
    return a;
  }

 private:
  Server& s_;
  std::map<int64_t, std::map<std::string, betriebe::PaymentMethod>> je_;
};

tmpl::Value belegZeile(const betriebe::Document& d, belegZahlarten& zahlarten) {
  // Looked up under the row's own business, not the current one, since without a current business
  // the list can mix several.
  const auto zahlart = zahlarten.fuer(d.BetriebID, belegOpt(d.PaymentMethod));
  // CanEmail needs a locked document that is not cancelled; it says nothing about the user's
  // rights, which belegListe passes separately as DarfMailen.
  return tmpl::Map{{"ID", d.ID},
                   {"PaymentMethodLabel", zahlart.Label},
                   {"PaymentIconClass", zahlart.IconClass},
                   {"PaymentIconColor", zahlart.IconColor},
                   {"CanEmail", d.IsLocked && d.Status != "cancelled"},
                   {"DocumentType", d.DocumentType},
                   {"DocumentNumber", d.DocumentNumber},
                   {"DocumentDate", d.DocumentDate},
                   {"CustomerID", d.CustomerID},
                   {"CustomerName", d.CustomerName},
                   {"CustomerNumber", d.CustomerNumber},
                   {"Status", d.Status},
                   {"DueDate", belegOpt(d.DueDate)},
                   {"DeliveryDate", belegOpt(d.DeliveryDate)},
                   {"PaymentMethod", belegOpt(d.PaymentMethod)},
                   {"SubtotalNet", d.SubtotalNet},
                   {"TaxTotal", d.TaxTotal},
                   {"TotalGross", d.TotalGross},
                   {"Lieferwert", d.Lieferwert},
                   {"IsLocked", d.IsLocked},
                   {"EmailSentAt", belegOpt(d.EmailSentAt)},
                   {"EmailSentTo", belegOpt(d.EmailSentTo)},
                   {"EmailSentCount", d.EmailSentCount},
                   {"DownloadedAt", belegOpt(d.DownloadedAt)},
                   {"PrintedAt", belegOpt(d.PrintedAt)},
                   {"ShippingExcluded", d.ShippingExcluded},
                   {"HasShipment", d.HasShipment},
                   {"ShipmentCarrier", d.ShipmentCarrier},
                   {"ShipmentNumber", d.ShipmentNumber},
                   {"ShipmentURL", d.ShipmentURL},
                   {"ShipmentSource", d.ShipmentSource},
                   {"ShipmentCount", d.ShipmentCount}};
}

// The choices of the status filter with the selected ones marked.
tmpl::List belegStatusAuswahl(const std::vector<std::pair<std::string, std::string>>& wahl,
                              const std::vector<std::string>& gewaehlt) {
  tmpl::List out;
  // The order of the choices is kept, and a selected key that is not among them simply marks
  // nothing.
  for (const auto& [k, l] : wahl)
    out.push_back(tmpl::Map{{"Key", k},
                            {"Label", l},
                            {"Checked", std::find(gewaehlt.begin(), gewaehlt.end(), k) != gewaehlt.end()}});
  return out;
}

std::vector<std::pair<std::string, std::string>> belegStatusKatalog() {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& kv : i18n::Options("document.status")) out.emplace_back(kv.Key, kv.Value);
  return out;
}

// The delivery-state choice; the self-billing list offers no shipping states.
tmpl::List belegZustellAuswahl(bool mitVersand, const std::string& gewaehlt) {
  std::vector<std::pair<std::string, std::string>> wahl = {
      {"email_sent", "per E-Mail versendet"}, {"email_open", "noch nicht per E-Mail versendet"},
      {"downloaded", "heruntergeladen"},      {"download_pending", "noch nicht heruntergeladen"},
      {"printed", "gedruckt"},                {"print_pending", "noch nicht gedruckt"}};
  if (mitVersand) {
    wahl.emplace_back("shipped", "versendet (Sendung)");
    wahl.emplace_back("unshipped", "ohne Sendung");
    wahl.emplace_back("shipping_excluded", "vom Versand ausgenommen");
  }
  // The single selection is wrapped in a list to reuse the marking; an empty one marks nothing,
  // because no choice has an empty key.
  return belegStatusAuswahl(wahl, {gewaehlt});
}

bool belegListeErlaubt(const httpd::Request& r, const belegListenArt& art) {
  const auth::User* u = userFromContext(r);
  // Without a logged-in user the answer is no, before any right is looked at.
  if (!u) return false;
  for (const char* k : art.rechte)
    if (u->Can(k)) return true;
  return false;
}

// The ids of the businesses the user may see, every business for a user
// without restriction.
std::vector<int64_t> belegListenBetriebe(Server& s, const httpd::Request& r) {
  auto f = allowedBetriebIDsForRequest(s, r);
  // A restricted user's list is returned even when empty; it must not turn into the list of every
  // business.
  if (f.Restricted) return f.IDs;
  return betriebe::AlleBetriebIDs(s.DB);
}

// A row's place as the paging links carry it: "value.id" (the value may
// hold points, the id follows the last).
std::string belegListenStelleText(const betriebe::DocumentListFilter::Stelle& st) {
  return st.Wert + "." + std::to_string(st.ID);
}

std::optional<betriebe::DocumentListFilter::Stelle> belegListenStelle(const std::string& text) {
  // Splitting at the last point keeps amounts whole: "119.50.17" becomes the value "119.50" and
  // the id 17. Text without a point or with an id of 0 or less gives no place at all.
  const size_t punkt = text.rfind('.');
  if (punkt == std::string::npos) return std::nullopt;
  betriebe::DocumentListFilter::Stelle st{text.substr(0, punkt), formGanzzahl(text.substr(punkt + 1))};
  if (st.ID <= 0) return std::nullopt;
  return st;
}

void belegListe(Server& s, httpd::Request& r, httpd::Response& w, const belegListenArt& art) {
  // Checked first, so a refused request runs none of the list queries.
  if (!belegListeErlaubt(r, art)) return keineBerechtigung(w);
  const httpd::Values& q = r.query();
  // Copied into a std::string so that the comparisons below compare the text; on the const char*
  // itself == would compare addresses.
  const std::string typ = art.docType;

  int64_t betriebID = 0;
  try {
    betriebID = currentBetrieb(s, r).ID;
  } catch (const KeinAktuellerBetrieb&) {
    // no business chosen yet: the list is not narrowed to one
    betriebID = 0;
  }

  betriebe::DocumentListFilter f;
  f.DocType = typ;
  f.BetriebID = betriebID;
  // Taken as parsed. The paging links further down use res.Page, the page the repository reports,
  // and not this number.
  f.Page = formGanzzahl(ersterWert(q, "page"));
  // A paging link names the page it was shown on and the places of that
  // page's first and last row: a page near it goes on from there.
  f.VonSeite = formGanzzahl(ersterWert(q, "von"));
  f.Nach = belegListenStelle(ersterWert(q, "letzt"));
  f.Vor = belegListenStelle(ersterWert(q, "erst"));
  int64_t proSeite = formGanzzahl(ersterWert(q, "per_page"));
  // Only the four offered sizes pass; 30, for example, becomes 50. This also bounds how many rows
  // one request can load.
  if (proSeite != 10 && proSeite != 25 && proSeite != 50 && proSeite != 100) proSeite = 50;
  f.PerPage = proSeite;
  std::tie(f.Sort, f.Dir) = documentListSortParams(q);
  f.Q = ersterWert(q, "q");
  f.DateFrom = ersterWert(q, "date_from");
  f.DateTo = ersterWert(q, "date_to");
  f.InvState = ersterWert(q, "invstate");
  // Offers filter by one status at most, the other lists by any number of pay[] values. In both
  // cases blank input leaves f.Status empty.
  if (typ == "offer") {
    if (std::string st = ersterWert(q, "status"); !st.empty()) f.Status = {st};
  } else {
    f.Status = nonEmptyQueryValues(belegAlleWerte(q, "pay[]"));
  }
  if (typ == "invoice") f.SubType = ersterWert(q, "type");
  if (typ == "self_billing") {
    // States this list does not offer are dropped, so "invstate=shipped" shows the list without a
    // delivery filter instead of applying a filter that the form cannot display.
    static const std::vector<std::string> erlaubt = {"printed",      "downloaded",    "email_open",
                                                     "email_sent",   "print_pending", "download_pending"};
    if (std::find(erlaubt.begin(), erlaubt.end(), f.InvState) == erlaubt.end()) f.InvState.clear();
  }

  betriebe::DocumentListResult res;
  try {
    // Inside the try as well, so a failure to read the businesses ends in the same error page as a
    // failure of the list query.
    f.ErlaubteBetriebe = belegListenBetriebe(s, r);
    res = betriebe::NeuesDocumentRepository(s.DB).ListFiltered(f);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, art.fehlerText);
  }

  // A user limited to certain businesses without a current one sees
  // nothing, the tab counts included.
  const auto freigabe = allowedBetriebIDsForRequest(s, r);
  // The tabs count what the list's rows are: its kinds (an invoice list also
  // its credit notes), never provisional drafts.
  if (!res.Gruppen && betriebID > 0) {
    try {
      res.Gruppen = betriebe::NeuesDocumentRepository(s.DB).Belegzahlen(betriebID);
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, art.fehlerText);
    }
  }
  std::vector<statusReiter> reiter;
  if (res.Gruppen) {
    std::vector<betriebe::BelegGruppe> inListe;
    // Each group is a copy because its type is overwritten. The membership test must come first,
    // as it needs the original type; afterwards every kept group carries the list's type, and the
    // tabs can add up invoices and credit notes together.
    for (auto g : *res.Gruppen)
      if (betriebe::BelegGruppeInListe(f, g)) {
        g.Typ = typ;
        inListe.push_back(std::move(g));
      }
    reiter = belegStatusReiter(inListe, r, typ, art.pfad, art.reiterParameter);
  } else {
    // Without groups the other overload gets the server and the business id and has to find the
    // counts itself.
    reiter = belegStatusReiter(s, r, typ, betriebID, art.pfad, art.reiterParameter);
  }
  // Both the number and the warning mark are reset, while the tabs themselves stay in place and
  // can still be clicked.
  if (betriebID == 0 && freigabe.Restricted)
    for (auto& t : reiter) {
      t.Anzahl = 0;
      t.Warn = false;
    }

  tmpl::List zeilen;
  // One object for all rows, since its cache of payment methods lives only as long as it does.
  belegZahlarten zahlarten(s);
  // The shipping symbol of invoices and delivery notes: one query for the page.
  if (typ == "invoice" || typ == "delivery_note") {
    try {
      versandAngaben(s.DB, res.Documents);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Belegliste: Paketscheine: ") + e.what());
    }
  }
  for (const auto& d : res.Documents) zeilen.push_back(belegZeile(d, zahlarten));
  tmpl::Map sortLinks;
  // Built from the checked f.Sort and f.Dir, not from the raw query, so an unknown sort key is
  // treated like the date order that is really shown.
  for (auto& [k, v] : documentListSortURLs(art.pfad, q, f.Sort, f.Dir)) sortLinks[k] = v;

  tmpl::Map filter{{"Q", f.Q}, {"DateFrom", f.DateFrom}, {"DateTo", f.DateTo}, {"InvState", f.InvState}};
  // The offer list passes its single status as Status at the top level of the page data instead.
  if (typ != "offer") {
    tmpl::List st;
    for (const auto& v : f.Status) st.push_back(v);
    filter["Status"] = std::move(st);
  }
  if (typ == "invoice") filter["Type"] = ersterWert(q, "type");

  PageData d;
  d["Pfad"] = std::string(art.pfad);
  {
    // What the user may do with the rows: bulk actions, copies, mail, deletion.
    const auth::User* u = userFromContext(r);
    const bool rechnungen = Can(u, "betriebe.invoices");
    const bool gutschriften = typ == "self_billing";
    // The bulk actions of self-billing credit notes hang on their own right; the other three lists
    // use the invoice right.
    const bool sammeln = gutschriften ? Can(u, "betriebe.self_billing") : rechnungen;
    d["DarfKopieren"] = rechnungen;
    d["DarfMailen"] = rechnungen;
    d["DarfLoeschen"] = rechnungen;
    // The bulk forms of invoices, offers and delivery notes share one address, and ListAction
    // tells it which list sent the request; it is empty for invoices. Paying, finalising and
    // mailing are offered for invoices and self-billing credit notes only, collective invoices
    // only for delivery notes.
    tmpl::Map sammel{{"Aktion", std::string(gutschriften ? "/betriebe/self-billing/bulk" : "/betriebe/invoices/bulk")},
                     {"ListAction", std::string(typ == "offer"           ? "offers"
                                                : typ == "delivery_note" ? "delivery_notes"
                                                : gutschriften           ? "self_billing"
                                                                         : "")},
                     {"Zurueck", r.target},
                     {"Bezahlt", sammeln && (typ == "invoice" || gutschriften)},
                     {"Finalisieren", sammeln && (typ == "invoice" || gutschriften)},
                     {"Mailen", sammeln && (typ == "invoice" || gutschriften)},
                     {"Loeschen", sammeln},
                     {"Zip", typ == "invoice" || gutschriften},
                     {"Sammelrechnung", typ == "delivery_note" && rechnungen},
                     // The confirmation of the label button; none: no button.
                     {"Paketscheine",
                      std::string(!Can(u, "betriebe.shipping") ? ""
                                  : typ == "invoice"
                                      ? "Für die ausgewählten Rechnungen Paketscheine über den Standard-Paketdienst "
                                        "erzeugen? Die Lieferanschrift wird der Rechnung bzw. dem Kundendatensatz "
                                        "entnommen."
                                  : typ == "delivery_note"
                                      ? "Für die ausgewählten Lieferscheine Paketscheine über den "
                                        "Standard-Paketdienst erzeugen? Die Lieferanschrift wird dem Lieferschein "
                                        "bzw. dem Kundendatensatz entnommen."
                                      : "")}};
    d["Sammel"] = std::move(sammel);
    d["Zurueck"] = r.target;
  }
  // Self-billing credit notes have their PDF under the invoice addresses.
  d["PdfPfad"] = std::string(typ == "self_billing" ? "/betriebe/invoices" : art.pfad);
  d["StatusReiter"] = tmpl::toValue(reiter);
  d["Documents"] = std::move(zeilen);
  d["Filter"] = std::move(filter);
  d["PerPage"] = proSeite;
  d["Sort"] = f.Sort;
  d["Dir"] = f.Dir;
  d["SortURLs"] = std::move(sortLinks);
  // Ends in "&" so that further parameters can be appended directly.
  std::string basis = std::string(art.pfad) + "?" + buildFilterQuery(q) + "&";
  // An empty page has no first and last row, so its links carry only the page number. Otherwise
  // page 3 with a first row of value "119.50" and id 17 adds "von=3&erst=119.50.17", which
  // belegListenStelle takes apart on the next request.
  if (res.Erste && res.Letzte)
    basis += "von=" + std::to_string(res.Page) + "&erst=" + httpd::queryEscape(belegListenStelleText(*res.Erste)) +
             "&letzt=" + httpd::queryEscape(belegListenStelleText(*res.Letzte)) + "&";
  d["Pagination"] = paginationVM(res.Page, res.TotalPages, res.Total, basis);
  d["Total"] = res.Total;
  // The shipping states are a matter of the delivery notes.
  d["ZustellAuswahl"] = belegZustellAuswahl(typ == "delivery_note", f.InvState);

  if (typ == "invoice") {
    auto wahl = belegStatusKatalog();
    // The shipping states join the document states in one choice, so f.Status can hold keys of
    // both kinds.
    for (const auto& v : betriebe::VersandStatusOptionen()) wahl.emplace_back(v.Key, v.Label);
    d["StatusAuswahl"] = belegStatusAuswahl(wahl, f.Status);
  } else if (typ == "self_billing") {
    d["StatusAuswahl"] = belegStatusAuswahl(belegStatusKatalog(), f.Status);
    const auth::User* u = userFromContext(r);
    d["HinweisAus"] = u ? users::HinweisAusgeblendet(&s.DB, u->ID, "self_billing_info") : false;
    d["HinweisKey"] = std::string("self_billing_info");
  } else if (typ == "delivery_note") {
    d["StatusAuswahl"] = belegStatusAuswahl({{"draft", "Entwurf"}, {"sent", "Versendet"}, {"billed", "Abgerechnet"}},
                                            f.Status);
    // Sums of the net amounts for the whole result and for the page shown, passed for delivery
    // notes only.
    d["Summen"] = tmpl::Map{{"Total", res.Total},
                            {"TotalPages", res.TotalPages},
                            {"SummeNetto", res.SummeNetto},
                            {"SeiteNetto", res.SeiteNetto}};
  } else {
    const std::string st = ersterWert(q, "status");
    std::vector<std::pair<std::string, std::string>> wahl;
    // A fixed selection in this order, not the whole catalogue; only the labels come from the
    // translations.
    for (const char* k : {"draft", "sent", "open", "accepted", "billed", "cancelled"})
      wahl.emplace_back(k, i18n::Label("document.status", k));
    d["StatusAuswahl"] = belegStatusAuswahl(wahl, {st});
    d["Search"] = f.Q;
    d["Status"] = st;
    int64_t faellig = 0;
    try {
      // Counts across all businesses the user may see, even when a current one narrows the list.
      // On failure faellig stays 0 and the offers are still shown.
      faellig = betriebe::NeuesDocumentRepository(s.DB).FaelligeWiedervorlagen(f.ErlaubteBetriebe, belegHeute());
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Wiedervorlagen zählen: ") + e.what());
    }
    d["FaelligeWiedervorlagen"] = faellig;
  }
  if (typ == "invoice" || typ == "self_billing") {
    d["SummeBrutto"] = res.SummeBrutto;
  }
  render(s, w, r, art.vorlage, std::move(d));
}

}  // namespace

// An unknown or missing key discards the direction too: "sort=foo&dir=asc" gives date, desc. With
// a known key anything but "desc" means ascending, so " Gross " without a direction gives gross,
// asc.
std::pair<std::string, std::string> documentListSortParams(const httpd::Values& query) {
  std::string sort = toLower(trim(ersterWert(query, "sort")));
  std::string dir = toLower(trim(ersterWert(query, "dir")));
  const auto& keys = belegSortSchluessel();
  if (std::find(keys.begin(), keys.end(), sort) == keys.end()) return {"date", "desc"};
  return {sort, dir == "desc" ? "desc" : "asc"};
}

std::map<std::string, std::string> documentListSortURLs(const std::string& path, const httpd::Values& query,
                                                        const std::string& sort, const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& key : belegSortSchluessel()) {
    // Only the column now sorted ascending gets a descending link. Sorted by gross asc, the gross
    // link says desc and the others asc; after gross desc every link says asc.
    const std::string richtung = (key == sort && dir == "asc") ? "desc" : "asc";
    // Form-encoded with the keys in byte order, like the paging links.
    httpd::Values alle;
    for (const auto& [k, vs] : query)
      if (k != "page" && k != "sort" && k != "dir") alle[k] = vs;
    alle["sort"] = {key};
    alle["dir"] = {richtung};
    std::string qs;
    // A parameter with several values, such as pay[], becomes one pair per value, so a multiple
    // status choice survives a change of order.
    for (const auto& [k, vs] : alle)
      for (const auto& v : vs) qs += (qs.empty() ? "" : "&") + httpd::queryEscape(k) + "=" + httpd::queryEscape(v);
    out[key] = path + "?" + qs;
  }
  return out;
}

// Keeps order and duplicates. Input of nothing but blanks gives an empty list, which leaves the
// status filter unset.
std::vector<std::string> nonEmptyQueryValues(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const auto& v : values)
    if (std::string t = trim(v); !t.empty()) out.push_back(std::move(t));
  return out;
}

// The handlers differ only in the description they pass; a difference between the lists belongs
// there or in a branch on typ in belegListe.
void handleInvoicesList(Server& s, httpd::Request& r, httpd::Response& w) { belegListe(s, r, w, kRechnungen); }
void handleDeliveryNotesList(Server& s, httpd::Request& r, httpd::Response& w) { belegListe(s, r, w, kLieferscheine); }
void handleOffersList(Server& s, httpd::Request& r, httpd::Response& w) { belegListe(s, r, w, kAngebote); }
void handleSelfBillingList(Server& s, httpd::Request& r, httpd::Response& w) { belegListe(s, r, w, kGutschriften); }

}  // namespace kh::web
