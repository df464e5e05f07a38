/*
 * Serves the page on which a business keeps its booking suggestions for suppliers, with handlers
 * to show, save and delete them and a helper that builds a link to a prefilled new one. Each
 * handler first resolves the current business and passes its id to the repository along with the
 * suggestion's id. Showing the page and a failed save meet in renderBuchungsVorschlaege, which
 * loads the lists and pickers and fills the form from the suggestion it is given. A successful
 * save or delete sets a flash message and redirects to the page instead.
 */
#include <algorithm>
#include <boost/describe/class.hpp>

#include "betriebe/eingang/vorschlaege.h"
#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/accounts.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/betriebe/konten_auswahl.h"
#include "web/eingang/incoming.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

// A suggestion of the page with its display label.
struct vorschlagZeile {
  // Lieferant() is a method of the suggestion, so its result is stored beside it as a field that
  // the template can read.
  betriebe::eingang::BuchungsVorschlag V;
  std::string Lieferant;
};
BOOST_DESCRIBE_STRUCT(vorschlagZeile, (), (V, Lieferant))
struct gelerntZeile {
  // Same pairing as vorschlagZeile, for the second list that Uebersicht returns.
  betriebe::eingang::GelernterVorschlag V;
  std::string Lieferant;
};
BOOST_DESCRIBE_STRUCT(gelerntZeile, (), (V, Lieferant))

namespace {

namespace ein = betriebe::eingang;

constexpr const char* kVorschlagSeite = "/betriebe/incoming/buchungsvorschlaege";

// The current business, or the redirect of the pages without one.
std::optional<betriebe::Betrieb> vorschlagBetrieb(Server& s, httpd::Request& r, httpd::Response& w) {
  // Only the missing business is handled here; other exceptions pass on to the caller. On an empty
  // result the response is already written, so the caller must return at once.
  try {
    return currentBetrieb(s, r);
  } catch (const KeinAktuellerBetrieb&) {
    weiterMitMeldung(w, r, "/betriebe/incoming", "error", "Bitte zuerst einen Betrieb anlegen und aktivieren.");
    return std::nullopt;
  }
}

// The account with this id whatever its type or state, for a stored choice
// that the lists no longer hold.
// The active accounts of the type by number, as picker entries.
std::vector<accOption> aktiveKontenDerArt(Server& s, const std::string& art) {
  std::vector<accOption> out;
  for (const auto& k : finance::AccountRepository(s.DB).ActiveOfType(art))
    out.push_back({k.ID, k.AccountNumber, k.Name, k.AccountNumber + " " + k.Name});
  return out;
}

// Puts a chosen account at the head of a picker that lacks it, so that the form can show it as
// selected. An id of zero or less, an account already listed and an unknown account leave the list
// as it was.
void vorschlagKontoVorne(Server& s, std::vector<accOption>& liste, int64_t id) {
  if (id <= 0) return;
  if (std::any_of(liste.begin(), liste.end(), [&](const accOption& o) { return o.ID == id; })) return;
  if (const auto k = finance::KontoNummerUndName(s.DB, id))
    liste.insert(liste.begin(), accOption{id, k->first, k->second, k->first + " " + k->second});
}

// Draws lists and form together. A non-empty fehler opens the form even when formOffen is false,
// and form supplies both the field values and the accounts that must be selectable.
void renderBuchungsVorschlaege(Server& s, httpd::Request& r, httpd::Response& w, const betriebe::Betrieb& b,
                               bool formOffen, const std::string& fehler, const ein::BuchungsVorschlag& form) {
  std::pair<std::vector<ein::BuchungsVorschlag>, std::vector<ein::GelernterVorschlag>> ueb;
  // Without the suggestions the page has no content, so this failure ends in a 500, unlike that of
  // the contacts further down.
  try {
    ueb = ein::BuchungsVorschlagRepository(s.DB).Uebersicht(b.ID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Buchungs-Vorschläge laden: ") + e.what());
    httpd::httpError(w, "Die Buchungs-Vorschläge konnten nicht geladen werden.", 500);
    return;
  }
  auto aufwand = filterAccountsForBetrieb(
      s.DB,
      aktiveKontenDerArt(s, "expense"),
      b.ID);
  auto bestand = filterAccountsForBetrieb(
      s.DB,
      aktiveKontenDerArt(s, "asset"),
      b.ID);
  auto zahlung = incomingPaymentAccounts(s.DB, b.ID);
  vorschlagKontoVorne(s, zahlung, form.PaymentAccountID);
  // The form's expense account may come from the expense or the asset list. It is added to the
  // expense list only when the asset list lacks it, otherwise it could be offered in both.
  if (!std::any_of(bestand.begin(), bestand.end(), [&](const accOption& o) { return o.ID == form.ExpenseAccountID; }))
    vorschlagKontoVorne(s, aufwand, form.ExpenseAccountID);
  auto kst = kontoOptionen(finance::KostenstellenZurAuswahl(s.DB, form.CostCenterID));
  std::vector<vorschlagKontakt> kontakte;
  // The contacts only feed one picker. If they cannot be loaded, the page appears with that picker
  // empty and the error goes to the log.
  try {
    for (const auto& k : ein::KreditorenZurAuswahl(s.DB, b.ID, form.ContactID))
      kontakte.push_back({k.ID, vorschlagKontaktLabel(k.Firma, k.Nachname, k.Vorname, k.Kreditorennummer)});
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Buchungs-Vorschläge: Kontakte: ") + e.what());
  }
  sortVorschlagKontakte(kontakte);
  std::vector<vorschlagZeile> gespeichert;
  // The label is computed for each suggestion while copying, since the repository returns the
  // plain records.
  for (auto& v : ueb.first) gespeichert.push_back({v, v.Lieferant()});
  std::vector<gelerntZeile> gelernt;
  for (auto& v : ueb.second) gelernt.push_back({v, v.Lieferant()});
  render(s, w, r, "betriebe_incoming_vorschlaege",
         PageData{{"BetriebName", b.Name},
                  {"Gespeichert", tmpl::toValue(std::move(gespeichert))},
                  {"Gelernt", tmpl::toValue(std::move(gelernt))},
                  {"Form", tmpl::toValue(form)},
                  {"FormOffen", formOffen || !fehler.empty()},
                  {"FormFehler", fehler},
                  {"Aufwandskonten", tmpl::toValue(std::move(aufwand))},
                  {"Bestandskonten", tmpl::toValue(std::move(bestand))},
                  {"Zahlungskonten", tmpl::toValue(std::move(zahlung))},
                  {"Kostenstellen", tmpl::toValue(std::move(kst))},
                  {"Kontakte", tmpl::toValue(std::move(kontakte))}});
}

// Reads an id from a request. Missing or unreadable text gives 0, and a negative number such as -5
// is raised to 0, which stands for no choice here.
int64_t vorschlagZahl(std::string_view t) { return std::max<int64_t>(0, httpd::atoiOder(t, 0)); }

}  // namespace

// The company name wins; only without one are surname and first name joined. The joined text is
// then stripped of stray commas and spaces at both ends: surname "Muster" without a first name
// gives "Muster, " and then "Muster". With creditor number 70001 the label reads "Muster (Kreditor
// 70001)".
std::string vorschlagKontaktLabel(const std::string& firma, const std::string& nachname, const std::string& vorname,
                                  const std::string& kreditor) {
  std::string l = trim(firma);
  if (l.empty()) {
    l = trim(nachname) + ", " + trim(vorname);
    const size_t a = l.find_first_not_of(", ");
    const size_t e = l.find_last_not_of(", ");
    l = a == std::string::npos ? "" : l.substr(a, e - a + 1);
  }
  if (!trim(kreditor).empty()) l += " (Kreditor " + trim(kreditor) + ")";
  return l;
}

// Sorts without regard to case. The sort is stable, so entries with equal labels keep the order in
// which they were loaded.
void sortVorschlagKontakte(std::vector<vorschlagKontakt>& k) {
  std::stable_sort(k.begin(), k.end(),
                   [](const vorschlagKontakt& a, const vorschlagKontakt& b) { return toLower(a.Label) < toLower(b.Label); });
}

// The counterpart of the "neu" branch in handleBuchungsVorschlaege: the keys written here are
// those read there, so a renamed key must change in both places. Values that are empty or not
// positive are left out, which the reader takes as no choice.
std::string buchungsVorschlagNeuURL(const betriebe::eingang::IncomingInvoice& inv, int64_t aufwand, int64_t zahlung) {
  // Keys in alphabetical order.
  std::vector<std::pair<std::string, std::string>> q;
  if (inv.ContactID && *inv.ContactID > 0) q.emplace_back("contact_id", std::to_string(*inv.ContactID));
  if (aufwand > 0) q.emplace_back("expense_account_id", std::to_string(aufwand));
  q.emplace_back("neu", "1");
  if (zahlung > 0) q.emplace_back("payment_account_id", std::to_string(zahlung));
  if (!trim(inv.VendorName).empty()) q.emplace_back("vendor_name", trim(inv.VendorName));
  if (inv.VendorVatID && !trim(*inv.VendorVatID).empty()) q.emplace_back("vendor_vat_id", trim(*inv.VendorVatID));
  std::string out = std::string(kVorschlagSeite) + "?";
  // Keys and values are escaped one by one, so that an ampersand in a supplier name does not start
  // a new parameter. The first pair gets no separator.
  for (size_t i = 0; i < q.size(); ++i)
    out += (i ? "&" : "") + httpd::queryEscape(q[i].first) + "=" + httpd::queryEscape(q[i].second);
  return out;
}

// A positive "edit" opens a stored suggestion and takes precedence over "neu", which opens an
// empty or prefilled form. With neither, the form stays closed.
void handleBuchungsVorschlaege(Server& s, httpd::Request& r, httpd::Response& w) {
  auto b = vorschlagBetrieb(s, r, w);
  if (!b) return;
  ein::BuchungsVorschlag form;
  bool offen = false;
  if (const int64_t edit = vorschlagZahl(ersterWert(r, "edit")); edit > 0) {
    // The lookup takes the business as well as the id. Raw errors get the general error answer,
    // all others count as a suggestion that no longer exists and lead back to the list.
    try {
      form = ein::BuchungsVorschlagRepository(s.DB).Get(b->ID, edit);
      offen = true;
    } catch (const std::exception&) {
      if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Buchungs-Vorschlag laden");
      flash::Set(w, r, "error", "Der Buchungs-Vorschlag existiert nicht (mehr).");
      httpd::redirect(w, r, kVorschlagSeite, 303);
      return;
    }
  } else if (!ersterWert(r, "neu").empty()) {
    offen = true;
    form.ContactID = vorschlagZahl(ersterWert(r, "contact_id"));
    form.VendorName = ersterWert(r, "vendor_name");
    form.VendorVatID = ersterWert(r, "vendor_vat_id");
    form.ExpenseAccountID = vorschlagZahl(ersterWert(r, "expense_account_id"));
    form.PaymentAccountID = vorschlagZahl(ersterWert(r, "payment_account_id"));
  }
  renderBuchungsVorschlaege(s, r, w, *b, offen, "", form);
}

void handleBuchungsVorschlagSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!eingangFormularPruefen(s, w, r)) return;
  auto b = vorschlagBetrieb(s, r, w);
  if (!b) return;
  ein::BuchungsVorschlag v;
  // On an empty result the handler returns without writing anything, so it relies on the helper
  // having answered already.
  const auto gewaehlt = formularDatensatz(s, w, r, "vendor_mapping");
  if (!gewaehlt) return;
  const int64_t id = *gewaehlt;
  v.BetriebID = b->ID;
  v.ContactID = vorschlagZahl(ersterWert(r.form, "contact_id"));
  v.VendorName = ersterWert(r.form, "vendor_name");
  v.VendorVatID = ersterWert(r.form, "vendor_vat_id");
  v.ExpenseAccountID = vorschlagZahl(ersterWert(r.form, "expense_account_id"));
  v.PaymentAccountID = vorschlagZahl(ersterWert(r.form, "payment_account_id"));
  v.CostCenterID = vorschlagZahl(ersterWert(r.form, "cost_center_id"));
  v.Notes = ersterWert(r.form, "notes");
  // A refused save draws the page again with the entered values instead of redirecting, so that no
  // input is lost.
  int64_t gespeichert = 0;
  try {
    gespeichert = ein::BuchungsVorschlagRepository(s.DB).Save(id, v);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Buchungs-Vorschlag speichern");
    // A duplicate is an ordinary input error and reaches the user only; other refusals are also
    // noted in the log.
    if (!dynamic_cast<const ein::VorschlagDoppelt*>(&e))
      log::line(log::kHinweis, std::string("Buchungs-Vorschlag speichern: ") + e.what());
    std::string text = anzeigeText(e);
    // Turns the error text into a sentence: "name fehlt" becomes "Name fehlt" and gets its full
    // stop below. Only a to z are raised, so a text that starts with an umlaut stays unchanged.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
    // Without the id the redrawn form would no longer belong to the stored suggestion, and the
    // next save would lose the link to it.
    v.ID = id;
    return renderBuchungsVorschlaege(s, r, w, *b, true, text + ".", v);
  }
  protokollieren(s, r, "save", "vendor_mapping", std::to_string(gespeichert));
  // The suggestion is saved by now. Reloading it only serves the message, so a failure leaves this
  // general wording and a warning in the log.
  std::string name = "den Lieferanten";
  try {
    name = ein::BuchungsVorschlagRepository(s.DB).Get(b->ID, gespeichert).Lieferant();
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Buchungs-Vorschlag nachladen: ") + e.what());
  }
  flash::Set(w, r, "success", "Buchungs-Vorschlag für " + name + " gespeichert.");
  httpd::redirect(w, r, kVorschlagSeite, 303);
}

void handleBuchungsVorschlagDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!eingangFormularPruefen(s, w, r)) return;
  auto b = vorschlagBetrieb(s, r, w);
  if (!b) return;
  const int64_t vid = vorschlagZahl(r.pathValue("vid"));
  ein::BuchungsVorschlagRepository repo(s.DB);
  // The name has to be read before the deletion, because afterwards there is no record left to
  // take it from. If it cannot be read, the general wording stays and the deletion is still tried.
  std::string name = "den Lieferanten";
  try {
    name = repo.Get(b->ID, vid).Lieferant();
  } catch (const std::exception& ex) {
    if (errorKind(ex) != ErrorKind::NotFound)
      log::line(log::kWarnung, std::string("Buchungsvorschlag ") + std::to_string(vid) + " laden: " + ex.what());
    name = "den Lieferanten";
  }
  // The log entry and the success message follow the deletion inside the same block, so neither is
  // written when Delete throws.
  try {
    repo.Delete(b->ID, vid);
    protokollieren(s, r, "delete", "vendor_mapping", std::to_string(vid));
    flash::Set(w, r, "success", "Buchungs-Vorschlag für " + name + " gelöscht.");
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Buchungs-Vorschlag löschen");
    flash::Set(w, r, "error", "Löschen nicht möglich: " + anzeigeText(e) + ".");
  }
  httpd::redirect(w, r, kVorschlagSeite, 303);
}

}  // namespace kh::web
