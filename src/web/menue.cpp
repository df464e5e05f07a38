/*
 * Builds the business menu and works out which entries of the surrounding page frame are
 * highlighted for a request path. One fixed table describes the menu entries, and visibility,
 * highlighting and counters all refer to its rows by position. A request's page data is reduced to
 * a few inputs, from which come both the menu and the key that identifies a rendered copy of it.
 * The order saved for a business is kept until its data changes, whereas the user's rights and the
 * current path are applied afresh on each build. Helpers for business symbols, the setup notice
 * and the menu settings page share the same table and caches.
 */
#include "web/menue.h"

#include <utf8proc.h>

#include <array>
#include <map>
#include <memory>

#include "auth/service.h"
#include "betriebe/stamm/anzeige.h"
#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "common/log.h"
#include "common/datenstand.h"
#include "common/strings.h"
#include "settings/settings.h"
#include "tmpl/describe.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"

namespace kh::web {
namespace {

// One row of the menu table, filled by position, so the order of the fields matters; a row that
// leaves out the last field gets no extra search words.
struct menueDefinition {
  const char* Key;
  const char* Label;
  const char* Icon;
  const char* Href;
  // A fixed entry stays in the menu even if the saved settings mark it hidden; both betriebMenue
  // and menueEinstellungDaten check this.
  bool Fest;
  // Further words the menu filter finds the entry by.
  const char* Suchworte = "";
};

// The order of the rows is the standard menu order and also the meaning of the Punkt values. A new
// row needs a Punkt value at the same position, its line in the static_assert, and a case in both
// sichtbar and aktiv, where the default would otherwise leave it invisible and unmarked.
constexpr std::array<menueDefinition, 17> kDefinitionen{{
    {"overview", "Übersicht", "bi-shop", "/betriebe", false, "Betriebe & Rechnungen"},
    {"customers", "Kunden", "bi-people", "/betriebe/customers", false},
    {"newsletter", "Newsletter", "bi-envelope-paper", "/betriebe/newsletter", false},
    {"products", "Artikel & Lager", "bi-box-seam", "/betriebe/products", false, "Artikel Lager Lagerorte Wareneingang Bestand"},
    {"offers", "Angebote", "bi-file-earmark-text", "/betriebe/offers", false},
    {"gaeb", "GAEB-LV", "bi-diagram-3", "/betriebe/gaeb", false},
    {"delivery_notes", "Lieferscheine", "bi-truck", "/betriebe/delivery-notes", false},
    {"shipping", "Versand", "bi-box-seam-fill", "/betriebe/shipping", false},
    {"invoices", "Rechnungen", "bi-receipt", "/betriebe/invoices", false, "Rechnung Gutschrift Mahnung Mahnwesen"},
    {"self_billing", "Abrechnungsgutschriften", "bi-arrow-left-right", "/betriebe/self-billing", false},
    {"subscriptions", "Abonnements", "bi-arrow-repeat", "/subscriptions", false},
    {"rentals", "Vermietung", "bi-key", "/betriebe/vermietung", false},
    {"projects", "Projekte", "bi-kanban", "/projects", false},
    {"calendar", "Kalender", "bi-calendar-week", "/calendar", false},
    {"incoming", "Eingangsrechnungen", "bi-file-earmark-arrow-down", "/betriebe/incoming", false, "Lieferantenrechnung Kreditor Quittung Beleg"},
    {"statistics", "Statistik & Auswertung", "bi-graph-up", "/betriebe/statistics", false, "Umsatz Auswertung"},
    {"settings", "Betriebs-Einstellungen", "bi-sliders", "/betriebe/settings", true, "Betrieb bearbeiten Briefpapier Briefkopf Nummernkreise Einheiten Steuersätze Betriebsdaten"},
}};

// Pages that lie under /projects and /calendar but belong to the time area; aktiv and
// rahmenLageFuer take them out of the project and calendar entries.
constexpr std::array<const char*, 6> kZeitPraefixe{"/projects/zeit",      "/projects/mitarbeiter",
                                                   "/calendar/plantafel", "/projects/auswertung",
                                                   "/projects/vorlagen",  "/projects/lohn"};

bool beginntMitEinem(std::string_view p, std::initializer_list<const char*> prefixe) {
  for (const char* x : prefixe)
    if (startsWith(p, x)) return true;
  return false;
}

bool zeitBereich(std::string_view p) {
  for (const char* x : kZeitPraefixe)
    if (startsWith(p, x)) return true;
  return false;
}

// Without a user there is no right, so callers may pass a null pointer.
bool kann(const auth::User* u, const char* k) { return u && u->Can(k); }

}  // namespace

// Takes the first letter or digit of each of the first two words that have one, in upper case.
// Only whitespace separates words: "(alt) müller GmbH" gives "AM", "Müller-Bau" gives "M", and a
// name without letters or digits gives "?".
std::string initialen(std::string_view name) {
  std::string out;
  int n = 0;
  // imWort says the last character was not whitespace, genommen that this word has already given
  // its character. Leading punctuation leaves genommen false, so the "(" of "(alt)" does not use
  // up the word.
  bool imWort = false, genommen = false;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
  utf8proc_ssize_t rest = utf8proc_ssize_t(name.size());
  while (rest > 0 && n < 2) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t len = utf8proc_iterate(p, rest, &cp);
    // A byte that is not valid UTF-8 is stepped over singly. The error code is negative, so using
    // it as a length would move the pointer backwards. With cp at -1 the byte counts as part of a
    // word but not as a letter.
    if (len <= 0) {
      len = 1;
      cp = -1;
    }
    auto cat = cp >= 0 ? utf8proc_category(cp) : UTF8PROC_CATEGORY_CN;
    // The category ZS holds the space separators only; tab, line breaks and U+0085 are control
    // characters in Unicode and must be listed by hand.
    bool leer = cp >= 0 && (utf8proc_category(cp) == UTF8PROC_CATEGORY_ZS || cp == '\t' || cp == '\n' ||
                            cp == '\r' || cp == '\v' || cp == '\f' || cp == 0x85);
    if (leer) {
      imWort = false;
      genommen = false;
    } else {
      if (!imWort) {
        imWort = true;
        genommen = false;
      }
      bool buchstabeOderZiffer = cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL ||
                                 cat == UTF8PROC_CATEGORY_LT || cat == UTF8PROC_CATEGORY_LM ||
                                 cat == UTF8PROC_CATEGORY_LO || cat == UTF8PROC_CATEGORY_ND;
      if (!genommen && buchstabeOderZiffer) {
        // Four bytes are the longest UTF-8 encoding of a code point; k is the number actually
        // written.
        utf8proc_uint8_t buf[4];
        auto k = utf8proc_encode_char(utf8proc_toupper(cp), buf);
        out.append(reinterpret_cast<char*>(buf), size_t(k));
        genommen = true;
        ++n;
      }
    }
    p += len;
    rest -= len;
  }
  return out.empty() ? "?" : out;
}

// A business with a display code shows it in its own colour; one without, or with a code of blanks
// only, gets its initials on grey. Eigenes is set here only for the first kind.
betriebSymbol symbolFuer(int64_t aktuelleID, const betriebe::Betrieb& b) {
  betriebSymbol s;
  s.ID = b.ID;
  s.Name = b.Name;
  s.Aktiv = b.ID == aktuelleID;
  std::string code = trim(b.DisplayCode.value_or(""));
  if (!code.empty()) {
    s.Kuerzel = code;
    s.Eigenes = true;
    s.Farbe = b.AnzeigeFarbe();
  } else {
    s.Kuerzel = initialen(b.Name);
    s.Farbe = "#6c757d";
  }
  // The text colour follows from the background, so it has to come after both branches.
  s.Schrift = betriebe::AnzeigeTextfarbe(s.Farbe);
  return s;
}

// There is something to show only if a business is selected, at least two are listed and at least
// one has a code. Once that holds, the list contains all of them, the current one included, and
// those without a code appear with their initials.
std::optional<betriebAnzeige> betriebAnzeigeFuer(const std::vector<betriebe::Betrieb>& liste,
                                                 const betriebe::Betrieb* aktuell) {
  if (liste.size() < 2 || !aktuell) return std::nullopt;
  bool einerMitCode = false;
  for (const auto& b : liste)
    if (!trim(b.DisplayCode.value_or("")).empty()) einerMitCode = true;
  if (!einerMitCode) return std::nullopt;
  betriebAnzeige a;
  a.Aktuell = symbolFuer(aktuell->ID, *aktuell);
  for (const auto& b : liste) a.Liste.push_back(symbolFuer(aktuell->ID, b));
  return a;
}

namespace {

// The position of a key in kDefinitionen; kDefinitionen.size() for none.
size_t definitionVon(std::string_view key) {
  for (size_t i = 0; i < kDefinitionen.size(); ++i)
    if (key == kDefinitionen[i].Key) return i;
  // One past the last position matches no case in sichtbar or aktiv, so an unknown key is neither
  // visible nor highlighted and needs no check of its own.
  return kDefinitionen.size();
}

// Visibility and highlighting by position, so that building the menu
// compares no keys.
enum Punkt : size_t {
  // Values count up from 0 in the order of the table rows; inserting one in the middle shifts all
  // that follow.
  kOverview, kCustomers, kNewsletter, kProducts, kOffers, kGaeb, kDeliveryNotes, kShipping, kInvoices, kSelfBilling,
  kSubscriptions, kRentals, kProjects, kCalendar, kIncoming, kStatistics, kSettings
};

// A string comparison usable at compile time. The loop stops at the first difference or at the end
// of a; the strings are equal only if both stand at their terminator then, so "offer" and "offers"
// differ.
constexpr bool gleich(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}
// Moving, adding or removing a row without the matching change to Punkt stops the build here,
// instead of tying a right or a path to the wrong entry.
static_assert(kDefinitionen.size() == kSettings + 1 && gleich(kDefinitionen[kOverview].Key, "overview") &&
                  gleich(kDefinitionen[kCustomers].Key, "customers") &&
                  gleich(kDefinitionen[kNewsletter].Key, "newsletter") &&
                  gleich(kDefinitionen[kProducts].Key, "products") && gleich(kDefinitionen[kOffers].Key, "offers") &&
                  gleich(kDefinitionen[kGaeb].Key, "gaeb") &&
                  gleich(kDefinitionen[kDeliveryNotes].Key, "delivery_notes") &&
                  gleich(kDefinitionen[kShipping].Key, "shipping") &&
                  gleich(kDefinitionen[kInvoices].Key, "invoices") &&
                  gleich(kDefinitionen[kSelfBilling].Key, "self_billing") &&
                  gleich(kDefinitionen[kSubscriptions].Key, "subscriptions") &&
                  gleich(kDefinitionen[kRentals].Key, "rentals") &&
                  gleich(kDefinitionen[kProjects].Key, "projects") &&
                  gleich(kDefinitionen[kCalendar].Key, "calendar") &&
                  gleich(kDefinitionen[kIncoming].Key, "incoming") &&
                  gleich(kDefinitionen[kStatistics].Key, "statistics") &&
                  gleich(kDefinitionen[kSettings].Key, "settings"),
              "the positions name the entries of kDefinitionen");

// Decides by the user's rights alone; entries hidden in the business's settings are taken out
// elsewhere. For GAEB the answer comes ready made from the caller, because it also depends on the
// business.
bool sichtbar(size_t i, const auth::User* u, bool gaeb) {
  if (!u) return false;
  switch (i) {
    case kOverview: return true;
    case kCustomers:
    case kNewsletter: return kann(u, "betriebe.customers");
    case kProducts: return kann(u, "betriebe.products");
    case kOffers: return kann(u, "betriebe.offers");
    case kGaeb: return gaeb;
    case kDeliveryNotes: return kann(u, "betriebe.delivery_notes");
    case kShipping: return kann(u, "betriebe.shipping");
    // The entry also leads to dunning, so either right is enough.
    case kInvoices: return kann(u, "betriebe.invoices") || kann(u, "betriebe.dunning");
    case kSelfBilling: return kann(u, "betriebe.invoices");
    case kSubscriptions: return kann(u, "betriebe.subscriptions");
    case kRentals: return kann(u, "betriebe.rentals");
    case kProjects:
    case kCalendar: return kann(u, "projects") || kann(u, "projects.view");
    case kIncoming: return kann(u, "betriebe.incoming");
    case kStatistics: return kann(u, "betriebe_statistics");
    case kSettings: return kann(u, "betriebe.settings");
    default: return false;
  }
}

bool aktiv(size_t i, std::string_view p);

}  // namespace

bool menuePunktSichtbar(std::string_view key, const auth::User* u, bool gaeb) {
  return sichtbar(definitionVon(key), u, gaeb);
}

// Slashes at both ends are ignored: "/betriebe/12/edit/" is looked at as "betriebe/12/edit", whose
// middle part "12" has digits only.
bool betriebEigeneBearbeitung(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // "betriebe/<id>/edit", looked at in place: the menu asks on every page.
  constexpr std::string_view vorn = "betriebe/", hinten = "/edit";
  // Prefix and suffix take 9 + 5 = 14 characters, so a path must be longer than that. This rules
  // out an empty id, and it keeps the length computed for substr below from wrapping around.
  if (path.size() <= vorn.size() + hinten.size() || !startsWith(path, vorn) || !endsWith(path, hinten)) return false;
  for (char c : path.substr(vorn.size(), path.size() - vorn.size() - hinten.size()))
    if (c < '0' || c > '9') return false;
  return true;
}

namespace {

// Tells whether the page at path p belongs to entry i. Mostly a prefix comparison, so subpages
// mark their entry as well.
bool aktiv(size_t i, std::string_view p) {
  switch (i) {
    // Compared whole, since most other business pages start with the same path and would mark the
    // overview too.
    case kOverview: return p == "/betriebe";
    case kCustomers: return startsWith(p, "/betriebe/customers");
    case kNewsletter: return startsWith(p, "/betriebe/newsletter");
    case kProducts:
      return beginntMitEinem(p, {"/betriebe/products", "/betriebe/warehouses", "/betriebe/goods-receipts", "/stock/"});
    case kOffers: return startsWith(p, "/betriebe/offers");
    case kGaeb: return startsWith(p, "/betriebe/gaeb");
    case kDeliveryNotes: return startsWith(p, "/betriebe/delivery-notes");
    case kShipping: return startsWith(p, "/betriebe/shipping");
    case kInvoices:
      return beginntMitEinem(p, {"/betriebe/invoices", "/betriebe/dunnings", "/betriebe/versand-anhaenge"});
    case kSelfBilling: return startsWith(p, "/betriebe/self-billing");
    case kSubscriptions: return startsWith(p, "/subscriptions");
    case kRentals: return startsWith(p, "/betriebe/vermietung");
    // "/projects/zeit" starts with "/projects" but belongs to the time area, so it marks no entry
    // of this menu.
    case kProjects: return startsWith(p, "/projects") && !zeitBereich(p);
    case kCalendar: return startsWith(p, "/calendar") && !zeitBereich(p);
    case kIncoming: return beginntMitEinem(p, {"/betriebe/incoming", "/betriebe/quittungen"});
    case kStatistics:
      // the tax returns and reports have their entries under "Steuern & Berichte"
      return startsWith(p, "/betriebe/statistics");
    case kSettings:
      return p == "/betriebe/settings" || p == "/betriebe/new" || p == "/betriebe/list" || betriebEigeneBearbeitung(p);
    default: return false;
  }
}

}  // namespace

bool menuePunktAktiv(std::string_view key, std::string_view p) { return aktiv(definitionVon(key), p); }

namespace {

// What the business menu is built from, as the frame put it into the page
// data.
struct menueEingaben {
  // Points into the page data and is not owned, so it may be used only while that map lives.
  const auth::User* u = nullptr;
  bool gaeb = false;
  menuZahlen z;
  int64_t betriebID = 0;
};

// Missing or differently typed values leave the defaults: no user, no GAEB, no business. Both the
// menu and its key read the data through here, so they cannot disagree about the inputs.
menueEingaben menueEingabenAus(const tmpl::Map& data) {
  menueEingaben e;
  if (auto it = data.find("User"); it != data.end()) e.u = tmpl::as<auth::User>(it->second);
  // The kind is checked first so that boolean() is asked only of a real truth value.
  if (auto g = data.find("GaebAktiv"); g != data.end() && g->second.kind() == tmpl::Kind::Bool)
    e.gaeb = g->second.boolean();
  if (auto m = data.find("MenuZahlen"); m != data.end())
    if (auto* p = tmpl::as<menuZahlen>(m->second)) e.z = *p;
  if (auto c = data.find("CurrentBetrieb"); c != data.end())
    if (auto* b = tmpl::as<betriebe::Betrieb>(c->second)) e.betriebID = b->ID;
  return e;
}

}  // namespace

// Appends to k the inputs that decide what betriebMenue returns: visible entries, highlighted
// entries, business and counters. With only the overview visible, on "/betriebe", for business 3
// and with all counters at 0, this adds "1;1;3;0;0;0;0;0;0;". The saved order is represented only
// by the business id, so a change to it does not alter the key. An input newly used by the menu
// must be added here as well.
void betriebMenueKennungAnhaengen(std::string& k, const httpd::Request& r, const tmpl::Map& data) {
  const menueEingaben e = menueEingabenAus(data);
  if (!e.u) {
    // Stands for the empty menu without a user; the other form starts with a digit, so the two
    // cannot be confused.
    k += '-';
    return;
  }
  static_assert(kDefinitionen.size() <= 32, "one bit per entry");
  uint32_t sichtbarBits = 0, aktivBits = 0;
  for (size_t i = 0; i < kDefinitionen.size(); ++i) {
    if (sichtbar(i, e.u, e.gaeb)) sichtbarBits |= uint32_t(1) << i;
    if (aktiv(i, r.path)) aktivBits |= uint32_t(1) << i;
  }
  for (int64_t v : {int64_t(sichtbarBits), int64_t(aktivBits), e.betriebID, e.z.Angebote, e.z.Rechnungen,
                    e.z.Ueberfaellig, e.z.Eingang, e.z.Abos, e.z.Mahnungen}) {
    k += std::to_string(v);
    // The separator keeps neighbouring numbers apart: 1 and 23 would otherwise read like 12 and 3.
    k += ';';
  }
}

// Works in two stages. First it fetches the business's row of positions, from the cache where
// possible; then it goes through the row, drops what this user may not see, and adds highlighting
// and counters. Without a user the menu is empty.
std::vector<menuEintrag> betriebMenue(Server& s, const httpd::Request& r, const tmpl::Map& data) {
  std::vector<menuEintrag> out;
  const menueEingaben e = menueEingabenAus(data);
  const auth::User* u = e.u;
  if (!u) return out;
  const bool gaeb = e.gaeb;
  const menuZahlen& z = e.z;
  const int64_t betriebID = e.betriebID;

  // The business's order with its hidden entries taken out, as positions
  // in kDefinitionen; kept per server and business while nothing was
  // committed.
  struct Reihe {
    std::vector<uint8_t> punkte;
    // Kept together with the row so that a failed load is still known when the row comes from the
    // cache.
    std::string fehler;
  };
  // Turns the ordered keys into table positions. A key that is not in the table matches no row and
  // drops out.
  auto ordnen = [](const betriebe::MenueEinstellungen& einst) {
    Reihe r;
    for (const auto& key : betriebe::MenueOrdnen(menueStandardKeys(), &einst)) {
      for (size_t i = 0; i < kDefinitionen.size(); ++i) {
        const auto& d = kDefinitionen[i];
        if (key != d.Key) continue;
        auto e = einst.find(key);
        // An entry without a saved setting is shown; a hidden one is left out unless it is fixed.
        if (e == einst.end() || !e->second.Ausgeblendet || d.Fest) r.punkte.push_back(uint8_t(i));
        break;
      }
    }
    return r;
  };
  // Shared, not copied, by every page that shows the menu.
  std::shared_ptr<const Reihe> reihe;
  if (betriebID > 0) {
    // Static and thus common to all servers in the process, which is why the key holds the
    // server's Kennung beside the business id.
    static Kept<std::pair<int64_t, int64_t>, std::shared_ptr<const Reihe>> gemerkt;
    reihe = gemerkt.get(s.datenstand(daten::kBetriebe), {s.Kennung, betriebID}, [&] {
      std::string f;
      auto m = betriebe::MenueLaden(s.DB, betriebID, &f);
      Reihe r = ordnen(m);
      r.fehler = std::move(f);
      return std::make_shared<const Reihe>(std::move(r));
    });
    // Runs on every call, not just on the one that loaded the row, so the message is repeated as
    // long as the failed row is kept.
    if (!reihe->fehler.empty()) log::line(log::kFehler, "Betriebsmenü laden: " + reihe->fehler);
  } else {
    // Without a business the standard order applies. It depends on the table and empty settings
    // only, so it is worked out once for the life of the process.
    static const auto standard = std::make_shared<const Reihe>(ordnen({}));
    reihe = standard;
  }
  out.reserve(reihe->punkte.size());
  for (uint8_t i : reihe->punkte) {
    const menueDefinition* def = &kDefinitionen[i];
    // Rights differ between users who share the same row, so they must be tested here and not when
    // the row is built.
    if (!sichtbar(i, u, gaeb)) continue;
    menuEintrag& m = out.emplace_back(
        menuEintrag{def->Key, def->Href, def->Icon, def->Label, aktiv(i, r.path), 0, "", false, def->Suchworte});
    if (i == kOffers) {
      m.Zahl = z.Angebote;
      m.ZahlTitel = "offene Angebote";
    } else if (i == kInvoices) {
      m.Zahl = z.Rechnungen;
      m.ZahlTitel = "offene Rechnungen";
      // Overdue invoices change the title and the warning flag, not the number: with Rechnungen at
      // 5 and Ueberfaellig at 2 the entry shows 5 and "offene Rechnungen, davon 2 überfällig".
      if (z.Ueberfaellig > 0) {
        m.ZahlTitel += ", davon " + std::to_string(z.Ueberfaellig) + " überfällig";
        m.ZahlWarn = true;
      }
    } else if (i == kSubscriptions) {
      m.Zahl = z.Abos;
      m.ZahlTitel = "zur Abrechnung fällige Abos";
    } else if (i == kIncoming) {
      m.Zahl = z.Eingang;
      m.ZahlTitel = "unbezahlte Eingangsrechnungen";
    }
  }
  return out;
}

// Derives from path p and query q which area of the frame is open and which entries are marked.
// Several flags are computed from others, so Bericht, Zahlungen and Verfahrensdoku must be set
// before the lines that read them.
rahmenLage rahmenLageFuer(std::string_view p, std::string_view q) {
  auto mit = [&](std::initializer_list<const char*> prefixe) { return beginntMitEinem(p, prefixe); };
  auto frage = [&](const char* teil) { return q.find(teil) != std::string_view::npos; };
  rahmenLage l;
  // These reports live under /finance but count as part of the invoicing area. For "/finance/zm"
  // Bereich becomes "faktura", while Offen becomes "finanz" because Bericht is set.
  const bool bericht =
      mit({"/finance/datev-export", "/finance/belegexport", "/finance/zm", "/finance/vat-return", "/finance/euer"});
  const bool finanz = (startsWith(p, "/finance") || startsWith(p, "/costcenters") || p == "/betriebe/payments" ||
                       mit({"/betriebe/sumup", "/betriebe/sepa-mandates"})) &&
                      !bericht;
  const bool zeit = zeitBereich(p);
  // Several finance and time pages lie under /betriebe, /projects or /calendar, so the more
  // specific areas have to be excluded before the broad prefixes are tried; "/betriebe/payments"
  // is finance, not invoicing.
  const bool faktura =
      !finanz && !zeit && (mit({"/betriebe", "/projects", "/calendar", "/subscriptions"}) || bericht);
  const bool verwaltung = mit({"/contacts", "/documents", "/tasks", "/reports", "/exports"});
  const bool system = mit({"/backup", "/gdpr", "/users", "/settings", "/profile", "/system"});
  l.Bereich = faktura      ? "faktura"
              : zeit       ? "zeit"
              : finanz     ? "finanz"
              : verwaltung ? "verwaltung"
              : system     ? "system"
                           : "";
  l.Start = p == "/" || p == "/dashboard";
  // None of these paths is a prefix of another, so at most one matches and the order of the list
  // does not matter.
  for (const char* b : {"/finance/vat-return", "/finance/zm", "/finance/euer", "/finance/reports/balances",
                        "/reports/annual", "/finance/asset-register", "/finance/datev-export", "/finance/belegexport",
                        "/reports/audit-export"})
    if (startsWith(p, b)) l.Bericht = b;
  // a report opens the accounting group, where its entry stands
  l.Offen = l.Start ? "faktura" : !l.Bericht.empty() ? "finanz" : l.Bereich;
  l.Einrichtung = startsWith(p, "/einrichtung");
  // Compared whole because the timesheet under "/projects/zeit/woche" has its own flag.
  l.Stempeluhr = p == "/projects/zeit";
  l.Stundenzettel = startsWith(p, "/projects/zeit/woche");
  l.Lohnexport = startsWith(p, "/projects/lohn");
  l.Plantafel = startsWith(p, "/calendar/plantafel");
  l.Mitarbeiter = startsWith(p, "/projects/mitarbeiter");
  l.Nachkalkulation = startsWith(p, "/projects/auswertung");
  l.Projektvorlagen = startsWith(p, "/projects/vorlagen");
  l.Zahlungen = p == "/betriebe/payments";
  // The accounting entry marks every page under /finance that has no entry of its own.
  l.Buchhaltung =
      startsWith(p, "/finance") && l.Bericht.empty() &&
      !mit({"/finance/fiscal-years", "/finance/sepa-export", "/finance/cashbook", "/finance/account-journal",
            "/finance/bank-import", "/finance/open-items", "/finance/provisions", "/finance/dauerbuchungen",
            "/finance/liquiditaet", "/finance/assets", "/finance/afa", "/finance/vat-return", "/finance/euer",
            "/finance/datev-export", "/finance/belegexport", "/finance/zm", "/finance/paypal",
            "/finance/gesamt-statistik"});
  // The payments page serves several entries, told apart by its ptab parameter: "ptab=sumup" marks
  // the bank import, "ptab=paypal" PayPal and "ptab=sepa" SEPA.
  l.BankImport = mit({"/finance/bank-import", "/betriebe/sumup"}) ||
                 (l.Zahlungen && (frage("ptab=bank_import") || frage("ptab=sumup")));
  l.PayPal = startsWith(p, "/finance/paypal") || (l.Zahlungen && frage("ptab=paypal"));
  l.Kassenbuch = startsWith(p, "/finance/cashbook");
  l.OffenePosten = startsWith(p, "/finance/open-items");
  l.Sepa = mit({"/finance/sepa-export", "/betriebe/sepa-mandates"}) || (l.Zahlungen && frage("ptab=sepa"));
  l.Anlagen = startsWith(p, "/finance/assets");
  l.Afa = startsWith(p, "/finance/afa");
  l.Rueckstellungen = startsWith(p, "/finance/provisions");
  l.Dauerbuchungen = startsWith(p, "/finance/dauerbuchungen");
  l.Liquiditaet = startsWith(p, "/finance/liquiditaet");
  l.GesamtStatistik = startsWith(p, "/finance/gesamt-statistik");
  l.Kostenstellen = startsWith(p, "/costcenters");
  l.Geschaeftsjahre = startsWith(p, "/finance/fiscal-years");
  l.Kontakte = startsWith(p, "/contacts");
  l.Dokumente = startsWith(p, "/documents");
  l.Aufgaben = startsWith(p, "/tasks");
  l.Berichte = startsWith(p, "/reports") && l.Bericht.empty();
  l.Exporte = startsWith(p, "/exports");
  l.Backup = startsWith(p, "/backup");
  l.Datenschutz = startsWith(p, "/gdpr");
  l.Benutzer = startsWith(p, "/users");
  l.Verfahrensdoku = startsWith(p, "/settings/verfahrensdokumentation");
  // Two-factor settings are marked under the profile and the procedure documentation under its own
  // entry, so both are taken out here to avoid two marks at once.
  l.Einstellungen = startsWith(p, "/settings") && !startsWith(p, "/settings/2fa") && !l.Verfahrensdoku;
  l.Profil = startsWith(p, "/profile") || startsWith(p, "/settings/2fa");
  l.Zeitplan = startsWith(p, "/system/zeitplan");
  l.Info = startsWith(p, "/system/info");
  return l;
}

// Status "abgeschlossen" means no, "laufend" means yes even if a business already exists; any
// other status, including none, means yes only while there is no business.
bool einrichtungOffen(Server& s, const httpd::Request& r) {
  static Kept<int64_t, std::string> gemerkt;
  const std::string st =
      gemerkt.get(s.datenstand(daten::kEinstellungen), s.Kennung, [&] { return settings::Get(s.DB, "einrichtung_status", ""); });
  if (st == "abgeschlossen") return false;
  bool offen = st == "laufend";
  if (!offen) {
    // If the businesses cannot be read, the notice is left out and the page goes on; the error
    // goes to the log.
    try {
      offen = !betriebeVorhanden(s, r);
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Betriebe für den Einrichtungshinweis: ") + e.what());
      return false;
    }
  }
  // The wizard writes the company data and the first business: not offered
  // to a user restricted to single businesses, whom its routes refuse.
  return offen && !allowedBetriebIDsForRequest(s, r).Restricted;
}

namespace {

// Every right the kept menu groups of layout.html ask about.
constexpr std::array<std::string_view, 30> kMenueGruppenRechte{
    "betriebe.settings", "betriebe.customers", "betriebe.products", "betriebe.invoices", "betriebe.offers",
    "betriebe.delivery_notes", "betriebe.shipping", "betriebe.incoming", "betriebe.dunning", "betriebe.subscriptions",
    "betriebe.view", "projects", "projects.view", "projects.zeit", "payroll.view", "finance", "finance.view",
    "costcenters", "betriebe_statistics", "contacts", "contacts.view", "documents", "documents.view", "tasks",
    "reports.finance", "backup", "gdpr", "users", "settings", "settings.view"};
static_assert(kMenueGruppenRechte.size() <= 32, "one bit per right");

}  // namespace

// Condenses the user's answers to the listed rights into one number, bit i for entry i. A user
// with only "betriebe.settings" and "betriebe.products", positions 0 and 2, gets 1 + 4 = 5.
menueRechte menueRechte::von(const auth::User& u) {
  menueRechte r;
  for (size_t i = 0; i < kMenueGruppenRechte.size(); ++i)
    if (u.Can(kMenueGruppenRechte[i])) r.Bits |= uint32_t(1) << i;
  return r;
}

// Reads the bit that von set, so both must use the same list in the same order. A right outside
// the list raises an error rather than answering false, since two users who differ in it would
// have the same bits.
bool menueRechte::Can(std::string_view key) const {
  for (size_t i = 0; i < kMenueGruppenRechte.size(); ++i)
    if (kMenueGruppenRechte[i] == key) return (Bits >> i) & 1;
  throw Error("Menügruppen: das Recht " + quote(key) + " fehlt in der Liste, nach der sie gemerkt werden");
}

std::vector<std::string> menueStandardKeys() {
  std::vector<std::string> out;
  for (const auto& d : kDefinitionen) out.push_back(d.Key);
  return out;
}

std::set<std::string> menueFesteKeys() {
  std::set<std::string> out;
  for (const auto& d : kDefinitionen)
    if (d.Fest) out.insert(d.Key);
  return out;
}

// Gives the settings page a line for every entry, also for those hidden or not visible to this
// user, which are only flagged. The settings are loaded directly, not through the cache of
// betriebMenue.
std::vector<menueZeile> menueEinstellungDaten(Server& s, const httpd::Request& /*r*/, int64_t betriebID,
                                              const auth::User* u) {
  static const std::map<std::string, std::string, std::less<>> hinweise{
      {"products", "auch Lagerorte und Wareneingang"},
      {"gaeb", "nur, wenn GAEB für den Betrieb eingeschaltet ist"},
      {"invoices", "auch Mahnwesen"},
      {"statistics", "auch USt-VA, EÜR und DATEV-Export"},
  };
  auto einst = betriebe::MenueLaden(s.DB, betriebID);
  // Stays false if the business cannot be read, so the page still appears, with GAEB shown as not
  // visible.
  bool gaeb = false;
  try {
    gaeb = gaebAktiv(u, s.Betriebe->Get(betriebID));
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Menü: GAEB-Freischaltung des Betriebs lesen: ") + ex.what());
  }
  std::vector<menueZeile> out;
  for (const auto& key : betriebe::MenueOrdnen(menueStandardKeys(), &einst)) {
    for (const auto& d : kDefinitionen) {
      if (key != d.Key) continue;
      menueZeile z{d.Key, d.Label, d.Icon, d.Href, d.Fest, "", false, menuePunktSichtbar(key, u, gaeb)};
      if (auto h = hinweise.find(key); h != hinweise.end()) z.Hinweis = h->second;
      auto e = einst.find(key);
      // A saved hidden mark on a fixed entry is reported as not hidden, in line with what the menu
      // does.
      z.Ausgeblendet = e != einst.end() && e->second.Ausgeblendet && !d.Fest;
      out.push_back(std::move(z));
    }
  }
  return out;
}

// Needs both the switch of the business and the right of the user; a null user gives false.
bool gaebAktiv(const auth::User* u, const betriebe::Betrieb& b) { return b.GaebEnabled && kann(u, "betriebe.gaeb"); }

}  // namespace kh::web
