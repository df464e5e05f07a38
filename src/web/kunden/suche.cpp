/*
 * Answers the live searches of the pickers with JSON. handleApiSearch reads the type and the text,
 * sends three lookup types straight to their own functions, tests the rest against a permission
 * table, splits the text into words and calls the search for that type. Many searches hand a
 * repository query and an item builder to suchZeilen, which turns hits into JSON objects and a
 * failing read into an empty list. The product search joins articles, subscription products and
 * service rates, and handleArtikelliste reuses its article part with a far higher limit. Nothing
 * is kept between requests except the constant permission table.
 */
#include "web/kunden/suche.h"

#include <boost/json.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <map>
#include <set>

#include "auth/service.h"
#include "betriebe/stamm/abo_perioden.h"
#include "betriebe/belege/artikel_texte.h"
#include "betriebe/artikel/standardsaetze.h"
#include "betriebe/artikel/rabatte.h"
#include "betriebe/artikel/preise.h"
#include "betriebe/stamm/euer_zeilen.h"
#include "common/log.h"
#include "contacts/contact.h"
#include "contacts/repository.h"
#include "contacts/suchtreffer.h"
#include "betriebe/artikel/suchtreffer.h"
#include "betriebe/belege/suchtreffer.h"
#include "betriebe/eingang/suchtreffer.h"
#include "betriebe/kunden/suchtreffer.h"
#include "betriebe/sepa/sepa_mandates.h"
#include "betriebe/stamm/kontenbetrieb.h"
#include "finance/anlagen/suchtreffer.h"
#include "finance/suchtreffer.h"
#include "projects/suchtreffer.h"
#include "subscriptions/subscriptions.h"
#include "users/suchtreffer.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "money/money.h"
#include "shipping/empfaenger.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/funcs_intern.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

namespace json = boost::json;

// Maps a search type to the rights of which one is enough. The keys must match the type names
// compared in handleApiSearch. A type without an entry is open, as "euer_lines" is, so a new
// search over protected data needs a line here. The table is built on first use and then only
// read.
const std::map<std::string, std::vector<std::string>>& suchBerechtigungen() {
  static const std::map<std::string, std::vector<std::string>> t = {
      {"contacts", {"contacts"}},
      {"lieferanten", {"contacts", "betriebe.incoming", "finance"}},
      {"betriebe_customers",
       {"betriebe.customers", "betriebe.invoices", "betriebe.offers", "betriebe.delivery_notes",
        "betriebe.subscriptions", "projects"}},
      {"incoming_invoices", {"betriebe.incoming"}},
      {"open_incoming_invoices", {"betriebe.incoming"}},
      {"open_outgoing_invoices", {"betriebe.invoices"}},
      {"projects", {"projects", "projects.view"}},
      {"accounts", {"finance"}},
      {"transfer_recipients", {"finance"}},
      {"shipping_recipients", {"betriebe.shipping"}},
      {"assets", {"finance", "finance.view"}},
      {"open_self_billing", {"betriebe.self_billing", "betriebe.invoices", "finance"}},
      {"products",
       {"betriebe.view", "betriebe.products", "betriebe.invoices", "betriebe.offers", "betriebe.delivery_notes",
        "projects"}},
      {"subscription_products", {"betriebe.view", "betriebe.subscriptions", "betriebe.invoices"}},
      {"product_categories", {"betriebe.view", "betriebe.products", "betriebe.invoices", "betriebe.offers"}},
      // The user names and e-mail addresses of the installation are not
      // open to every signed-in user.
      {"users", {"projects", "projects.view", "users"}},
  };
  return t;
}

// A name of first and last name, trimmed.
std::string suchPerson(const std::string& first, const std::string& last) {
  return trim(trim(first) + " " + trim(last));
}

// Reads the hits through the repository and builds one item per hit; a
// failing read is logged and gives no hits.
template <class L, class F>
json::array suchZeilen(const std::string& name, L&& lesen, F&& item) {
  json::array out;
  // The query runs inside the try as well, because lesen is called here and not by the caller.
  try {
    for (const auto& t : lesen()) out.push_back(item(t));
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Live-Suche " + name + ": " + e.what());
    // Drops the items built before the failure, so that a broken search shows nothing instead of
    // an arbitrary part.
    out.clear();
  }
  return out;
}

}  // namespace

// Splits the text into at most four different words for the repositories. "Max  Berlin Max" gives
// "Max" and "Berlin": the double space yields an empty word, which is skipped, and the repeat is
// dropped. The comparison minds upper and lower case, so "Max" and "max" are two words.
std::vector<std::string> apiSearchLikeParts(std::string_view q) {
  std::vector<std::string> out;
  std::string t = trim(std::string(q));
  std::string wort;
  auto nehmen = [&] {
    std::string w = trim(wort);
    wort.clear();
    // A fifth word is ignored silently and does not make the search fail.
    if (w.empty() || out.size() >= 4) return;
    for (const auto& x : out)
      if (x == w) return;
    out.push_back(std::move(w));
  };
  for (char c : t) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f')
      nehmen();
    else
      wort += c;
  }
  // The last word has no space after it and must be taken here.
  nehmen();
  return out;
}

// Tells whether the user may run this search. The table is asked first, so a type without an entry
// is allowed even when there is no user; for a listed type a missing user is refused and one
// matching right is enough.
bool darfSuchen(const auth::User* u, const std::string& typ) {
  const auto& t = suchBerechtigungen();
  auto it = t.find(typ);
  if (it == t.end()) return true;
  if (!u) return false;
  for (const auto& k : it->second)
    if (u->Can(k)) return true;
  return false;
}

// Gives the company, or "last, first" when the company is blank. A company is returned as it was
// passed, without trimming.
std::string nameOrCompany(const std::string& company, const std::string& last, const std::string& first) {
  if (!trim(company).empty()) return company;
  std::string s = trim(last) + ", " + trim(first);
  // Strips the comma that a missing part leaves behind: "Meier" without a first name is "Meier, "
  // here and ends as "Meier". With both parts missing nothing but ", " is left and the result is
  // "".
  size_t a = s.find_first_not_of(", ");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(", ");
  return s.substr(a, b - a + 1);
}

// Two decimals with a comma and no thousands separator: 1234.5 gives "1234,50".
std::string formatDeNumber(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s = buf;
  // A tiny negative such as -0.001 prints as "-0.00"; the sign is removed here. The test looks for
  // a point, so it must come before the replacement.
  if (s == "-0.00") s = "0.00";
  for (char& c : s)
    if (c == '.') c = ',';
  return s;
}

// Serves two search types. Both get the same labels; the supplier search adds the bank and tax
// fields that a payment or invoice form fills in.
json::array searchKontakte(Server& s, const std::vector<std::string>& woerter, bool lieferanten) {
  return suchZeilen(
      "Kontakte", [&] { return contacts::KontakteZuWoertern(s.DB, woerter); },
      [&](const contacts::KontaktTreffer& t) {
        std::string label = nameOrCompany(t.Firma, t.Nachname, t.Vorname);
        // The empty company forces the person's name, which is shown beside the company if there
        // are both.
        std::string person = nameOrCompany("", t.Nachname, t.Vorname);
        if (!trim(t.Firma).empty() && !person.empty()) label = t.Firma + " – " + person;
        // The trade name is added only if it differs from the company by more than upper and lower
        // case.
        if (!trim(t.Handelsname).empty() && toLower(trim(t.Handelsname)) != toLower(t.Firma))
          label += " („" + trim(t.Handelsname) + "“)";
        if (!t.Nummer.empty()) label += " (" + t.Nummer + ")";
        // A full label reads "Muster GmbH – Meier, Anna („Muster Shop“) (K12) – Berlin"; parts
        // that are empty are left out with their brackets and dashes.
        if (!t.Ort.empty()) label += " – " + t.Ort;
        json::object o{{"id", t.ID}, {"label", label}};
        if (lieferanten) {
          // The plain name puts a person's first name first, unlike the label, which sorts by last
          // name.
          o["name"] = !trim(t.Firma).empty() ? trim(t.Firma) : suchPerson(t.Vorname, t.Nachname);
          o["vat_id"] = t.UstID;
          o["iban"] = t.IBAN;
          o["bic"] = t.BIC;
          o["creditor_number"] = t.Kreditorennummer;
        }
        return o;
      });
}

// Finds customers for the document forms. This is the one search that handleApiSearch also calls
// without words, so the repository must cope with an empty list.
json::array searchBetriebeCustomers(Server& s, const std::vector<std::string>& woerter) {
  return suchZeilen(
      "Kunden", [&] { return betriebe::KundenZuWoertern(s.DB, woerter); },
      [&](const betriebe::KundenTreffer& t) {
        std::string anzeige = trim(t.Firma);
        // Falls back from the company to the person and then to the number, for example "#17", so
        // the display name is never empty.
        if (anzeige.empty()) anzeige = suchPerson(t.Vorname, t.Nachname);
        if (anzeige.empty()) anzeige = "#" + std::to_string(t.ID);
        std::string adresse;
        // Without a delivery address the text stays empty, but its key is still sent.
        if (const auto& a = t.Lieferanschrift) {
          std::vector<std::string> z;
          std::string name = trim(a->Firma);
          if (name.empty()) name = suchPerson(a->Vorname, a->Nachname);
          std::string strasse = trim(a->Strasse + " " + a->Hausnummer);
          std::string ort = trim(a->PLZ + " " + a->Ort);
          std::string land = trim(a->Land);
          // Joins the filled parts with line breaks, so a missing street leaves no blank line.
          for (const auto& x : {name, strasse, ort})
            if (!x.empty()) z.push_back(x);
          // The country is named only for addresses abroad. The comparison is exact: just the code
          // "DE" counts as domestic.
          if (!land.empty() && land != "DE") z.push_back(land);
          adresse = join(z, "\n");
        }
        return json::object{{"id", t.ID},
                            {"label", t.Nummer + " – " + anzeige},
                            {"customer_number", t.Nummer},
                            {"display", anzeige},
                            {"email", t.Email},
                            {"delivery_address", adresse},
                            {"reverse_charge_13b", t.ReverseCharge13b},
                            {"has_sepa_mandate", t.AktiveMandate}};
      });
}

// The permitted businesses of the request go into the query itself, and so does the customer,
// which is 0 when the request names none.
json::array searchProjects(Server& s, httpd::Request& r, const std::vector<std::string>& woerter, int64_t kunde) {
  return suchZeilen(
      "Projekte",
      [&] { return projects::ProjekteZuWoertern(s.DB, woerter, kunde, allowedBetriebIDsForRequest(s, r)); },
      [&](const projects::ProjektTreffer& t) {
        std::string kundeName = trim(t.KundeFirma);
        if (kundeName.empty()) kundeName = suchPerson(t.KundeVorname, t.KundeNachname);
        std::string label = t.Nummer.empty() ? t.Name : t.Nummer + " – " + t.Name;
        if (!kundeName.empty()) label += " · " + kundeName;
        std::vector<std::string> ort;
        for (const auto& x : {trim(t.Strasse + " " + t.Hausnummer), trim(t.PLZ + " " + t.Ort)})
          if (!x.empty()) ort.push_back(x);
        // The project's own address comes first; if it has none, the postcode and town of the
        // customer stand in.
        std::string lage = ort.empty() ? trim(t.KundePLZ + " " + t.KundeOrt) : join(ort, ", ");
        return json::object{{"id", t.ID},
                            {"label", label},
                            {"location", lage},
                            {"customer_id", t.KundeID},
                            {"customer_name", kundeName}};
      });
}

json::array searchUsers(Server& s, const std::vector<std::string>& woerter) {
  return suchZeilen(
      "Benutzer", [&] { return users::BenutzerZuWoertern(s.DB, woerter); },
      [&](const users::BenutzerTreffer& t) {
        std::string name = trim(t.Anzeigename);
        // Without a display name the login name takes its place, and the next test then keeps it
        // from appearing twice.
        if (name.empty()) name = t.Benutzername;
        std::string label = name;
        if (!t.Benutzername.empty() && t.Benutzername != name) label += " (" + t.Benutzername + ")";
        return json::object{{"id", t.ID}, {"label", label}};
      });
}

// Reads a tax rate from an account name: a number of one or two digits, optional white space and a
// percent sign. "Wareneingang 19 % Vorsteuer" gives 19; "Erlöse 8400" has no percent sign and
// gives no value.
std::optional<int> steuersatzAusKontoname(std::string_view name) {
  auto ziffer = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t i = 0; i < name.size(); ++i) {
    if (!ziffer(name[i])) continue;
    // The leftmost match of one or two digits: a digit right after another
    // one starts no match of its own, except as the second of three.
    for (size_t n : {size_t(2), size_t(1)}) {
      // Two digits are tried before one. Near the end of the name just the shorter form fits, and
      // this keeps the reads below inside the text.
      if (i + n > name.size()) continue;
      bool ok = true;
      for (size_t k = 0; k < n; ++k) ok = ok && ziffer(name[i + k]);
      if (!ok) continue;
      // Skips the white space between number and sign, so "7%" and "7 %" are read alike.
      size_t j = i + n;
      while (j < name.size() && (name[j] == ' ' || name[j] == '\t' || name[j] == '\n' || name[j] == '\r' ||
                                 name[j] == '\f' || name[j] == '\v'))
        ++j;
      if (j < name.size() && name[j] == '%') return std::stoi(std::string(name.substr(i, n)));
    }
  }
  return std::nullopt;
}

// Offers the invoices of one business that can be cancelled. A business in the request goes first;
// 0 or a missing value means the current one.
json::array searchIncomingInvoices(Server& s, httpd::Request& r, const std::vector<std::string>& woerter) {
  int64_t betrieb = httpd::atoiOder(ersterWert(r, "betrieb"), 0);
  if (betrieb == 0) {
    try {
      betrieb = currentBetrieb(s, r).ID;
    } catch (const KeinAktuellerBetrieb&) {
      betrieb = 0;  // no current business: nothing is found
    }
  }
  // ID of an invoice to leave out of the hits, 0 if the request names none.
  int64_t ohne = httpd::atoiOder(ersterWert(r, "exclude"), 0);
  return suchZeilen(
      "Eingangsrechnungen",
      [&] { return betriebe::StornierbareEingangsrechnungenZuWoertern(s.DB, betrieb, ohne, woerter); },
      [&](const betriebe::EingangsrechnungTreffer& t) {
        // An invoice without a number is labelled by its ID, such as "#17", and an empty currency
        // is shown as EUR. Cutting the date to ten characters keeps the day and drops a time; a
        // shorter text is left whole.
        std::string label = (t.Nummer.empty() ? "#" + std::to_string(t.ID) : t.Nummer) + " · " +
                            formatDeNumber(t.Brutto) + " " + (t.Waehrung.empty() ? "EUR" : t.Waehrung) + " · " +
                            t.Datum.substr(0, 10);
        if (!t.Lieferant.empty()) label += " · " + t.Lieferant;
        return json::object{{"id", t.ID}, {"label", label}};
      });
}

// Offers open supplier invoices within the permitted businesses. The label states what is still to
// be paid, worked out here in euros.
json::array searchOpenIncomingInvoices(Server& s, httpd::Request& r, const std::vector<std::string>& woerter) {
  return suchZeilen(
      "offene Eingangsrechnungen",
      [&] { return betriebe::OffeneEingangsrechnungenZuWoertern(s.DB, woerter, allowedBetriebIDsForRequest(s, r)); },
      [&](const betriebe::EingangsrechnungTreffer& t) {
        std::string code = toUpper(trim(t.Waehrung));
        if (code.empty()) code = "EUR";
        bool fremd = code != "EUR";
        // The exchange rate counts foreign units per euro, hence the division: 110.00 at a rate of
        // 1.1 is 100.00 EUR. With 40.00 paid, 60.00 remain open.
        double inEuro = fremd ? money::RoundN(t.Brutto / t.Wechselkurs, 2) : t.Brutto;
        // Rounded again because the difference of two rounded doubles can carry a tiny remainder.
        double offen = money::RoundN(inEuro - t.Bezahlt, 2);
        std::string label = t.Nummer.empty() ? "#" + std::to_string(t.ID) : t.Nummer;
        if (!t.Datum.empty()) label += " vom " + fmtde::Date(t.Datum);
        label += " · " + t.Lieferant + " · offen " + fmtde::Money(offen);
        // The amount in the invoice's own currency is added, since the open amount before it is in
        // euros.
        if (fremd) label += " (" + fmtde::Num(t.Brutto, 2) + " " + code + ")";
        if (t.Status != "booked") label += " (nicht gebucht)";
        return json::object{{"id", t.ID}, {"label", label}};
      });
}

json::array searchAccounts(Server& s, httpd::Request& r, const std::vector<std::string>& woerter) {
  // The value "aufwand" narrows the search; anything else, or no value, leaves it wide.
  const bool aufwand = ersterWert(r, "konten") == "aufwand";
  return suchZeilen(
      "Konten", [&] { return finance::KontenZuWoertern(s.DB, woerter, aufwand); },
      [&](const finance::KontoTreffer& t) {
        // Null means that the name states no rate, which is not the same as a rate of 0.
        json::value satz = nullptr;
        if (auto v = steuersatzAusKontoname(t.Name)) satz = *v;
        return json::object{
            {"id", t.ID}, {"label", t.Nummer + " " + t.Name}, {"account_type", t.Typ}, {"tax_rate", satz}};
      });
}

json::array searchAssets(Server& s, httpd::Request& r, const std::vector<std::string>& woerter) {
  return suchZeilen(
      "Anlagegüter",
      [&] {
        // No value means no filter. A restricted user with an empty list still passes a list, so
        // the two cases stay apart.
        auto f = allowedBetriebIDsForRequest(s, r);
        return finance::AktiveAnlagenZuWoertern(s.DB, woerter,
                                                f.Restricted ? std::optional(f.IDs) : std::nullopt);
      },
      [&](const finance::AnlageTreffer& t) {
        return json::object{{"id", t.ID},
                            {"label", t.Inventarnummer + " – " + t.Name},
                            {"inventory_number", t.Inventarnummer},
                            {"name", t.Name},
                            {"current_book_value", t.Buchwert}};
      });
}

// Searches a fixed table in memory, so no read can fail here. The text is taken as one piece and
// not word by word: "büro miete" matches only where exactly that stands.
json::array searchEuerLines(const std::string& text) {
  std::string q = funcs::lowerU(text);
  const auto& zeilen = betriebe::EuerZeilen();
  json::array out;
  for (const auto& k : betriebe::euerCategories()) {
    auto it = zeilen.find(k.Key);
    // A category without an entry in the line table is still searched, just without its code.
    std::string kennzahl = it == zeilen.end() ? "" : it->second.Kennzahl;
    // The line number and the code are part of the searched text, so a user can type either of
    // them instead of the label.
    std::string such = funcs::lowerU(k.Label + " " + std::to_string(k.Line) + " " + kennzahl);
    if (q.empty() || such.find(q) != std::string::npos)
      out.push_back(json::object{{"id", k.Key}, {"label", k.Label}, {"line", k.Line}});
  }
  return out;
}

// Joins contacts and customers that can receive a transfer. Each source has its own try instead of
// suchZeilen, so a failure in one leaves the hits of the other, and those already built, in the
// list.
json::array searchTransferRecipients(Server& s, const std::vector<std::string>& woerter) {
  json::array out;
  try {
    for (const auto& t : contacts::UeberweisungsempfaengerZuWoertern(s.DB, woerter)) {
      std::string label = nameOrCompany(t.Firma, t.Nachname, t.Vorname);
      if (!t.Nummer.empty()) label += " (" + t.Nummer + ")";
      // Contacts and customers are numbered apart, so the prefix keeps "contact:7" and
      // "customer:7" distinct. apiSearchMandateLookup takes this form apart again.
      out.push_back(json::object{{"id", "contact:" + std::to_string(t.ID)},
                                 {"label", label + " · Kontakt"},
                                 {"account_holder", t.Kontoinhaber},
                                 {"iban", t.IBAN},
                                 {"bic", t.BIC},
                                 {"bank_name", t.Bank}});
    }
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Live-Suche: Kontakte: ") + ex.what());
  }
  try {
    // These hits carry the same keys as the contacts. The bank name is sent empty, so the page can
    // treat both kinds alike.
    for (const auto& k : betriebe::UeberweisungsempfaengerKundenZuWoertern(s.DB, woerter)) {
      std::string label = nameOrCompany(k.Firma, k.Nachname, k.Vorname);
      if (!k.Nummer.empty()) label += " (" + k.Nummer + ")";
      out.push_back(json::object{{"id", "customer:" + std::to_string(k.ID)},
                                 {"label", label + " · Kunde"},
                                 {"account_holder", k.Kontoinhaber},
                                 {"iban", k.IBAN},
                                 {"bic", k.BIC},
                                 {"bank_name", ""}});
    }
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Live-Suche: Kunden: ") + ex.what());
  }
  return out;
}

// Finds the newest active SEPA mandate for a recipient chosen in the transfer search. It is called
// before the permission table is consulted and therefore checks the rights itself.
void apiSearchMandateLookup(Server& s, httpd::Response& w, httpd::Request& r, const auth::User* u) {
  if (!u || !(u->Can("finance") || u->Can("betriebe.customers"))) {
    httpd::writeJSON(w, 403, json::object{{"mandate", nullptr}, {"error", "Keine Berechtigung."}});
    return;
  }
  std::string ref = ersterWert(r, "ref");
  auto doppelpunkt = ref.find(':');
  // "customer:42" gives 42; without a colon the ID is 0 and nothing is looked up.
  int64_t id = doppelpunkt == std::string::npos ? 0 : httpd::atoiOder(ref.substr(doppelpunkt + 1), 0);
  json::value mandat = nullptr;
  // A positive ID implies that a colon was found, so the part before it is really the prefix. A
  // "contact:" reference ends with a null mandate and no query.
  if (id > 0 && ref.substr(0, doppelpunkt) == "customer") {
    try {
      if (auto m = betriebe::SepaMandateRepository(s.DB).NewestActive(id))
        mandat = json::object{{"account_holder", m->AccountHolder},
                              {"iban", m->IBAN},
                              {"bic", m->BIC.value_or("")},
                              {"mandate_reference", m->MandateReference}};
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Mandat nachschlagen: ") + e.what());
    }
  }
  // No mandate and a failed read look the same to the page: status 200 with null. The log tells
  // them apart.
  httpd::writeJSON(w, 200, json::object{{"mandate", mandat}});
}

json::array searchOpenSelfBilling(Server& s, httpd::Request& r, const std::vector<std::string>& woerter) {
  return suchZeilen(
      "offene Abrechnungsgutschriften",
      [&] { return betriebe::OffeneGutschriftenZuWoertern(s.DB, woerter, allowedBetriebIDsForRequest(s, r)); },
      [&](const betriebe::OffenerBelegTreffer& t) {
        // Uses the size of the amount without its sign: a credit note of -119.00 with 19.00 paid
        // has 100.00 open.
        double offen = money::RoundN(std::abs(t.Brutto) - t.Bezahlt, 2);
        std::string label = t.Nummer;
        std::string datum = t.Datum.substr(0, 10);
        // Without a date the word "vom" is left out as well.
        if (!datum.empty()) label += " vom " + fmtde::Date(datum);
        label += " · " + t.Kontakt + " · offen " + fmtde::Money(offen);
        return json::object{{"id", t.ID}, {"label", label}};
      });
}

json::array searchProductCategories(Server& s, const std::vector<std::string>& woerter) {
  return suchZeilen(
      "Artikel-Kategorien", [&] { return betriebe::KategorienZuWoertern(s.DB, woerter); },
      [&](const betriebe::KategorieSuchtreffer& t) {
        // The label puts the parent category in front, as in "Büro › Papier", while "name" stays
        // the bare category.
        return json::object{{"id", t.ID},
                            {"label", t.Oberkategorie.empty() ? t.Name : t.Oberkategorie + " › " + t.Name},
                            {"name", t.Name}};
      });
}

// Offers unpaid invoices within the permitted businesses. The open amount comes ready from the
// query, unlike in the two searches that subtract the payments themselves.
json::array searchOpenOutgoingInvoices(Server& s, httpd::Request& r, const std::vector<std::string>& woerter) {
  return suchZeilen(
      "offene Ausgangsrechnungen",
      [&] { return betriebe::OffeneRechnungenZuWoertern(s.DB, woerter, allowedBetriebIDsForRequest(s, r)); },
      [&](const betriebe::OffenerBelegTreffer& t) {
        // The customer's name is the last choice, for an invoice whose address holds neither
        // company nor person.
        std::string kunde = trim(t.KundeFirma);
        if (kunde.empty()) kunde = suchPerson(t.KundeVorname, t.KundeNachname);
        std::string firma = trim(t.AnschriftFirma);
        std::string person = suchPerson(t.AnschriftVorname, t.AnschriftNachname);
        // The name in the invoice address wins: company with person gives "Muster GmbH (Anna
        // Meier)", otherwise whichever of the two is there, otherwise the customer.
        std::string empfaenger = !firma.empty() ? (person.empty() ? firma : firma + " (" + person + ")")
                                                : (!person.empty() ? person : kunde);
        // The order date appears only together with an order number.
        if (!t.Bestellnummer.empty()) {
          empfaenger += " · Bestellnr. " + t.Bestellnummer;
          std::string am = t.Bestelldatum.substr(0, 10);
          if (!am.empty()) empfaenger += " vom " + fmtde::Date(am);
        }
        const double offen = t.Offen;
        std::string label = t.Nummer;
        std::string datum = t.Datum.substr(0, 10);
        if (!datum.empty()) label += " vom " + fmtde::Date(datum);
        // An amount in another currency is shown with its code, because the euro format would
        // misstate it.
        label += " · " + empfaenger + " · offen " +
                 (t.Waehrung.empty() || t.Waehrung == "EUR" ? fmtde::Money(offen)
                                                            : fmtde::Num(offen, 2) + " " + t.Waehrung);
        return json::object{{"id", t.ID}, {"label", label}};
      });
}

// Offers the active subscription products of one business. Unlike article hits they depend on the
// business, so the request must name one or there must be a current one.
json::array searchSubscriptionProducts(Server& s, httpd::Request& r, const std::vector<std::string>& woerter) {
  int64_t betrieb = httpd::atoiOder(ersterWert(r, "betrieb_id"), 0);
  if (betrieb <= 0) {
    try {
      betrieb = currentBetrieb(s, r).ID;
    } catch (const KeinAktuellerBetrieb&) {
      betrieb = 0;  // no current business: nothing to offer
    }
  }
  // Ends before the query when no business is known.
  if (betrieb <= 0) return {};
  return suchZeilen(
      "Abo-Produkte",
      [&] { return subscriptions::ProductRepository(s.DB).ActiveByWords(betrieb, woerter); },
      [&](const subscriptions::Product& a) {
        const std::string& periode = a.BillingPeriod;
        // The rate is a percentage: 100.00 net at 19 gives a gross price of 119.00, rounded to
        // cents below.
        double netto = a.PriceNet, satz = a.TaxRate;
        // Uses the keys of the article hits where they apply, since searchProducts puts both into
        // one list; "is_subscription" tells them apart.
        return json::object{{"id", a.ID},
                            {"subscription_product_id", a.ID},
                            {"label", a.ArticleNumber + " – " + a.Name + " (" + fmtde::Money(netto) + " netto / " +
                                          betriebe::PeriodSpecFor(periode).Label + ")"},
                            {"article_number", a.ArticleNumber},
                            {"sku", a.ArticleNumber},
                            {"name", a.Name},
                            {"price_net", netto},
                            {"list_price_net", netto},
                            {"tax_rate", satz},
                            {"billing_period", periode},
                            {"is_subscription", true},
                            {"price_gross", std::round((1 + satz / 100) * netto * 100) / 100},
                            {"unit_code", "C62"}};
      });
}

// Reads the query string and not the form. 0 stands for no customer, and the callers then leave
// out customer prices and discounts.
int64_t customerIDAusAnfrage(httpd::Request& r) { return httpd::atoiOder(ersterWert(r.query(), "customer_id"), 0); }

namespace {

// Names the origin of a discount for the user. An unknown source gives an empty text.
std::string rabattLabel(const betriebe::PositionsRabatt& d) {
  if (d.Quelle == "artikel") return "Artikelrabatt des Kunden";
  if (d.Quelle == "kategorie")
    return d.Kategorie.empty() ? "Kategorierabatt des Kunden" : "Kategorierabatt des Kunden (" + d.Kategorie + ")";
  if (d.Quelle == "gruppe") return d.Gruppe.empty() ? "Rabatt der Kundengruppe" : "Rabatt der Kundengruppe " + d.Gruppe;
  return "";
}

// "project_id" of the request (query or form) names a project the user may not see.
bool fremdesProjekt(Server& s, httpd::Request& r) {
  // Looks in the query first and then in the form. No project, or one that is not a number, counts
  // as permitted.
  std::string p = ersterWert(r, "project_id");
  if (p.empty()) p = ersterWert(r.form, "project_id");
  return httpd::atoiOder(p, 0) > 0 && !datensatzBetriebErlaubt(s, r, "project", p);
}

}  // namespace

// Builds article hits with price, discount and stock data, one per variant. The caller sets the
// limit and must have checked access to the project, because its prices flow into the result.
json::array artikelTreffer(Server& s, httpd::Request& r, const std::vector<std::string>& woerter, int limit) {
  int64_t kunde = customerIDAusAnfrage(r);
  int64_t projekt = httpd::atoiOder(ersterWert(r.query(), "project_id"), 0);
  std::vector<betriebe::ArtikelTreffer> treffer;
  try {
    treffer = betriebe::ArtikelZuWoertern(s.DB, woerter, limit);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Live-Suche Artikel: ") + e.what());
    return {};
  }
  // Categories and prices of all hits at once, not per hit.
  std::vector<int64_t> varianten;
  // Several variants can belong to one article. The set keeps each article once: variants of
  // articles 5, 5 and 7 lead to a lookup for 5 and 7.
  std::set<int64_t> artikelMenge;
  for (const auto& t : treffer) {
    varianten.push_back(t.VarianteID);
    artikelMenge.insert(t.ArtikelID);
  }
  const std::vector<int64_t> artikel(artikelMenge.begin(), artikelMenge.end());
  std::map<int64_t, std::set<std::string>> kategorien;
  try {
    kategorien = betriebe::KategorienDerArtikel(s.DB, artikel);
  } catch (const std::exception& e) {
    // The categories only label the hits: the hits are still offered, with none.
    log::line(log::kFehler, std::string("Live-Suche Artikel: Kategorien lesen: ") + e.what());
    kategorien.clear();
  }
  // Unlike the categories, a failing read here is not caught, so no hit goes out with a price of 0
  // that nobody set.
  auto preise = betriebe::ArtikelNettopreise(s.DB, varianten, kunde, projekt);
  std::map<int64_t, betriebe::PositionsRabatt> rabatte;
  // Without a customer the map stays empty and no hit gets a discount.
  if (kunde > 0) rabatte = betriebe::ResolveCustomerItemDiscounts(s.DB, kunde, artikel);
  json::array out;
  for (const auto& t : treffer) {
    int64_t v = t.VarianteID, a = t.ArtikelID;
    std::string name = t.Name;
    std::string zusatz = trim(t.Namenszusatz);
    if (!zusatz.empty()) name += " – " + zusatz;
    double satz = t.Steuersatz.value_or(0);
    auto pr = preise.find(v);
    // A variant without a price entry is offered at 0 with an empty source.
    double netto = pr == preise.end() ? 0 : pr->second.Preis;
    std::string quelle = pr == preise.end() ? "" : pr->second.Quelle;
    // A project price comes before a customer price, so at most one of the two flags is true.
    bool projektpreis = projekt > 0 && quelle == "projekt";
    bool kundenpreis = !projektpreis && kunde >= 1 && (quelle == "kunde" || quelle == "gruppe");
    double rabatt = 0;
    std::string rabattText;
    // A price agreed for the project, customer or group gets no further discount. Otherwise the
    // percentage is sent beside the price and not taken off: 100.00 with 10 percent goes out as
    // price 100.00 and discount 10.
    if (kunde > 0 && !projektpreis && !kundenpreis) {
      auto d = rabatte.find(a);
      if (d != rabatte.end() && d->second.Prozent > 0) {
        rabatt = d->second.Prozent;
        rabattText = rabattLabel(d->second);
      }
    }
    // The index access creates an empty set for an article without categories, so the joined text
    // is simply empty. The set also puts the names in a fixed order.
    std::vector<std::string> kat(kategorien[a].begin(), kategorien[a].end());
    // "id" is the variant and not the article, which is sent as "product_id".
    out.push_back(json::object{{"id", v},
                               {"variant_id", v},
                               {"product_id", a},
                               {"label", name},
                               {"name", name},
                               {"sku", betriebe::Artikelnummer(t.VarianteSku, t.ArtikelSku)},
                               {"categories", join(kat, " | ")},
                               {"tax_rate", satz},
                               {"price_net", netto},
                               {"price_gross", netto * (1 + satz / 100)},
                               {"unit_code", t.Einheitcode},
                               {"unit_name", t.Einheitname},
                               {"short_description", betriebe::ArtikelKurztextFuerBeleg(t.Kurztext)},
                               {"description", betriebe::ArtikelTextFuerBeleg(t.Beschreibung)},
                               {"list_price_net", t.Listenpreis.value_or(0.0)},
                               {"cost_price", t.Einkaufspreis.value_or(0.0)},
                               {"is_project_price", projektpreis},
                               {"is_customer_price", kundenpreis},
                               {"customer_discount_pct", rabatt},
                               {"customer_discount_label", rabattText},
                               {"stock", t.Bestand},
                               {"track_stock", t.Lagerfuehrung},
                               {"track_batches", t.Chargen},
                               {"track_expiry", t.Verfallsdatum},
                               {"track_serial", t.Seriennummern}});
  }
  return out;
}

// Offers hourly rates and the travel charge as if they were articles. They are resolved for
// customer, business and date, and the words are matched here in memory.
json::array sucheLeistungssaetze(Server& s, httpd::Request& r, const std::vector<std::string>& woerter,
                                 int64_t kunde) {
  std::string beleg = ersterWert(r, "document_id");
  if (beleg.empty()) beleg = ersterWert(r.form, "document_id");
  // A document that the user may not see ends the search before its business is read from it.
  if (httpd::atoiOder(beleg, 0) > 0 && !datensatzBetriebErlaubt(s, r, "document", beleg)) return {};
  int64_t betrieb = httpd::atoiOder(ersterWert(r.query(), "betrieb_id"), 0);
  int64_t belegID = httpd::atoiOder(ersterWert(r.query(), "document_id"), 0);
  // The business of the document is used only if the request names none. If that read fails, the
  // search goes on with business 0.
  if (betrieb == 0 && belegID > 0) {
    try {
      if (auto b = betriebe::BetriebDesBelegs(s.DB, belegID)) betrieb = *b;
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Betrieb des Belegs lesen: ") + e.what());
    }
  }
  std::string datum = trim(ersterWert(r.query(), "date"));
  // Rates are resolved for a given day; without a date today applies.
  if (datum.empty()) datum = betriebe::todayStr();
  std::vector<std::string> klein;
  for (const auto& w : woerter) klein.push_back(funcs::lowerU(w));
  // Each word must occur somewhere in the text, ignoring case. An empty word list matches
  // everything.
  auto passt = [&](const std::string& text) {
    std::string t = funcs::lowerU(text);
    for (const auto& w : klein)
      if (t.find(w) == std::string::npos) return false;
    return true;
  };
  auto objekt = [](const std::string& id, const std::string& name, double preis, const char* einheit,
                   const std::string& kurz, const std::string& quelle, const char* art) {
    // The zeros for variant and product mark a line without an article behind it. The IDs are
    // texts such as "rate-3" or "travel", so they cannot be mistaken for variant numbers, and the
    // tax rate is left open with null.
    return json::object{{"id", id},
                        {"variant_id", 0},
                        {"product_id", 0},
                        {"label", name},
                        {"name", name},
                        {"sku", ""},
                        {"tax_rate", nullptr},
                        {"price_net", preis},
                        {"list_price_net", preis},
                        {"unit_code", einheit},
                        {"short_description", kurz},
                        {"is_customer_price", quelle == "Kunde"},
                        {"quelle", quelle},
                        {"kind", art}};
  };
  betriebe::BetriebDefaultPriceRepository saetze(s.DB);
  json::array out;
  for (const auto& satz : saetze.ResolveHourlyRates(kunde, betrieb, datum))
    if (passt(satz.Name))
      out.push_back(objekt("rate-" + std::to_string(satz.ID), satz.Name, satz.HourlyRate, "HUR",
                           "Stundensatz (" + satz.Quelle + ")", satz.Quelle, "hourly_rate"));
  auto [quelle, gefunden, betrag] = saetze.ResolveTravelCost(kunde, betrieb, datum);
  // The travel charge has no name of its own and is found through the word "Anfahrt", or a part of
  // it.
  if (gefunden && passt("Anfahrt"))
    out.push_back(objekt("travel", "Anfahrt", betrag, "LS", "Anfahrtspauschale (" + quelle + ")", quelle,
                         "travel_cost"));
  return out;
}

// Joins the three kinds of lines a document can take, articles first. The limit of 12 applies to
// the articles alone. The project is checked before anything is read, since artikelTreffer does
// not do it.
json::array searchProducts(Server& s, httpd::Request& r, const std::vector<std::string>& woerter) {
  if (fremdesProjekt(s, r)) return {};
  json::array out = artikelTreffer(s, r, woerter, 12);
  for (auto& v : searchSubscriptionProducts(s, r, woerter)) out.push_back(std::move(v));
  for (auto& v : sucheLeistungssaetze(s, r, woerter, customerIDAusAnfrage(r))) out.push_back(std::move(v));
  return out;
}

// Returns the article list for browsing, without subscriptions and rates. An empty text is allowed
// here and passes no words, with up to 5000 variants in the answer.
void handleArtikelliste(Server& s, httpd::Request& r, httpd::Response& w) {
  // A project that is not permitted gives an ordinary empty list, as in the live search, and no
  // error status.
  if (fremdesProjekt(s, r)) return httpd::writeJSON(w, 200, json::object{{"results", json::array{}}});
  auto woerter = apiSearchLikeParts(trim(ersterWert(r.query(), "q")));
  httpd::writeJSON(w, 200, json::object{{"results", artikelTreffer(s, r, woerter, 5000)}});
}

int64_t resolveBetriebForAccounts(Server& s, const std::vector<int64_t>& konten) {
  return betriebe::BetriebDerKonten(s.DB, konten);
}

void apiSearchBetriebForAccounts(Server& s, httpd::Response& w, httpd::Request& r) {
  std::vector<int64_t> konten;
  // Missing, unreadable and zero accounts are skipped, so one to three accounts are the usual case
  // and an empty list is possible.
  for (const char* n : {"debit", "credit", "vat"}) {
    int64_t v = httpd::atoiOder(ersterWert(r, n), 0);
    if (v > 0) konten.push_back(v);
  }
  int64_t b = resolveBetriebForAccounts(s, konten);
  json::value id = nullptr, name = nullptr;
  // The ID stays null when no business is found. If just the name cannot be read, the ID is still
  // sent and the name is null.
  if (b > 0) {
    id = b;
    try {
      if (auto n = betriebe::BetriebsnameZu(s.DB, b)) name = *n;
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Betriebsname lesen: ") + e.what());
    }
  }
  httpd::writeJSON(w, 200, json::object{{"betrieb_id", id}, {"name", name}});
}

namespace {

// One hit of the recipient search; the address without its empty optional keys.
json::object recipientResult(const std::string& kind, int64_t id, const std::string& label, const std::string& number,
                             const shipping::Address& a) {
  // These five keys are sent even when empty, so the page can rely on them.
  json::object adr{{"name1", a.Name1}, {"street", a.Street}, {"zip", a.Zip}, {"city", a.City}, {"country", a.Country}};
  for (const auto& [k, v] : {std::pair<const char*, const std::string*>{"name2", &a.Name2}, {"addition", &a.Addition},
                             {"house_no", &a.HouseNo}, {"email", &a.Email}, {"phone", &a.Phone}})
    if (!v->empty()) adr[k] = *v;
  return json::object{{"kind", kind},
                      {"id", id},
                      {"label", label},
                      {"number", number},
                      {"sub", trim(a.Street + " " + a.HouseNo + ", " + a.Zip + " " + a.City)},
                      {"address", std::move(adr)}};
}

// Reads the IDs of one source. A failure is logged and gives an empty list, so the search carries
// on with the other source.
template <class L>
std::vector<int64_t> versandIDs(const std::string& name, L&& lesen) {
  std::vector<int64_t> ids;
  try {
    ids = lesen();
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Live-Suche Versand " + name + ": " + e.what());
    ids.clear();
  }
  return ids;
}

}  // namespace

// Finds parcel recipients among customers and contacts, customers first. The queries deliver IDs
// only; each record is then loaded in full, because the address is built from the whole customer
// or contact.
json::array searchShippingRecipients(Server& s, const std::vector<std::string>& woerter) {
  json::array out;
  if (woerter.empty()) return out;
  {
    for (int64_t id :
         versandIDs("Kunden", [&] { return betriebe::VersandempfaengerKundenZuWoertern(s.DB, woerter); })) {
      betriebe::Customer c;
      try {
        c = s.Customers->GetOhneZaehler(id, betriebe::BetriebFreigabe::Alle());
      } catch (const std::exception& e) {
        // One record that cannot be loaded is skipped and does not cost the user the other hits.
        log::line(log::kFehler, "Live-Suche Versand Kunde " + std::to_string(id) + ": " + e.what());
        continue;
      }
      // Null when the customer has no separate delivery address. The pointer refers into c and is
      // valid just within this pass of the loop.
      const betriebe::CustomerAddress* liefer = c.ShippingAddress ? &*c.ShippingAddress : nullptr;
      out.push_back(recipientResult("customer", c.ID, c.DisplayName(), c.CustomerNumber,
                                    shipping::RecipientFromCustomerAddress(&c, liefer)));
    }
  }
  for (int64_t id : versandIDs("Kontakte", [&] { return contacts::VersandempfaengerZuWoertern(s.DB, woerter); })) {
    std::optional<contacts::Contact> c;
    try {
      c = s.Contacts->Get(id);
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Live-Suche Versand Kontakt " + std::to_string(id) + ": " + e.what());
      continue;
    }
    // The contact may be gone by the time it is loaded after the ID query.
    if (!c) continue;
    const std::string typ = toLower(trim(c->ContactType.value_or("")));
    // The type is compared in lower case and accepts the English and the German word; anything
    // else, or no type, counts as an ordinary contact.
    out.push_back(recipientResult(typ == "supplier" || typ == "lieferant" ? "supplier" : "contact", c->ID,
                                  nameOrCompany(c->Company.value_or(""), c->LastName, c->FirstName),
                                  c->ContactNumber, shipping::RecipientFromContact(&*c)));
  }
  return out;
}

// Entry point of the live search. The order matters: lookups with their own answer form first,
// then the permission, then the words, then the one matching search.
void handleApiSearch(Server& s, httpd::Request& r, httpd::Response& w) {
  const auth::User* u = userFromContext(r);
  std::string typ = ersterWert(r, "type");
  std::string q = trim(ersterWert(r, "q"));
  // These answer for themselves, before the permission table and the words.
  if (typ == "betrieb_for_accounts") return apiSearchBetriebForAccounts(s, w, r);
  if (typ == "mandate_lookup") return apiSearchMandateLookup(s, w, r, u);
  if (typ == "reverse_geocode") return apiSearchReverseGeocode(s, w, r);
  // A refusal still carries an empty "results" list beside the error, so its form matches a normal
  // answer.
  if (!darfSuchen(u, typ)) {
    httpd::writeJSON(w, 403, json::object{{"results", json::array{}}, {"error", "Keine Berechtigung für diese Suche."}});
    return;
  }
  auto woerter = apiSearchLikeParts(q);
  json::array items;
  // An empty text finds nothing and spares the database, except for customers, whose picker also
  // gets hits before anything is typed.
  if (!woerter.empty() || typ == "betriebe_customers") {
    if (typ == "contacts" || typ == "lieferanten")
      items = searchKontakte(s, woerter, typ == "lieferanten");
    else if (typ == "betriebe_customers")
      items = searchBetriebeCustomers(s, woerter);
    else if (typ == "projects")
      items = searchProjects(s, r, woerter, httpd::atoiOder(ersterWert(r, "customer_id"), 0));
    else if (typ == "users")
      items = searchUsers(s, woerter);
    else if (typ == "incoming_invoices")
      items = searchIncomingInvoices(s, r, woerter);
    else if (typ == "open_incoming_invoices")
      items = searchOpenIncomingInvoices(s, r, woerter);
    else if (typ == "accounts")
      items = searchAccounts(s, r, woerter);
    else if (typ == "assets")
      items = searchAssets(s, r, woerter);
    else if (typ == "euer_lines")
      items = searchEuerLines(q);
    else if (typ == "transfer_recipients")
      items = searchTransferRecipients(s, woerter);
    else if (typ == "open_self_billing")
      items = searchOpenSelfBilling(s, r, woerter);
    else if (typ == "product_categories")
      items = searchProductCategories(s, woerter);
    else if (typ == "open_outgoing_invoices")
      items = searchOpenOutgoingInvoices(s, r, woerter);
    else if (typ == "subscription_products")
      items = searchSubscriptionProducts(s, r, woerter);
    else if (typ == "products")
      items = searchProducts(s, r, woerter);
    else if (typ == "shipping_recipients")
      items = searchShippingRecipients(s, woerter);
  }
  // An unknown type matches no branch and ends here too, with status 200 and an empty list.
  httpd::writeJSON(w, 200, json::object{{"results", std::move(items)}});
}

}  // namespace kh::web
