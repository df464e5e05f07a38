/*
 * Builds the data of the bank import page and the test that keeps rule bookings off lines
 * belonging to an open document. A page request first gets its navigation, then the user's bank
 * account release, which limits both the import runs and the bank lines read after it. Filter, tab
 * and page number choose the lines, which become rows in one pass and are completed as a group.
 * The links are all made from the same navigation and filter, so moving between tabs and pages
 * keeps both. Most failed reads are logged and leave their part of the page empty or on a
 * fallback, while missing bank accounts end the request.
 */
#include "web/bank/ansicht.h"
#include "web/bank/bestaetigen.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>

#include "auth/service.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/kontenwahl.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/accounts.h"
#include "finance/bankimport/abgleich.h"
#include "finance/bankimport/bankkonten.h"
#include "finance/bankimport/zeilen_abgleich.h"
#include "finance/ledger.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "money/money.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/auswahl.h"
#include "web/bank/freigabe.h"
#include "web/bank/dienste.h"
#include "web/bank/upload.h"
#include "web/bank/zeilen.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// Page count, read offset and the shown "from/to" numbers are all worked out from this one value,
// so they stay in step when it changes.
constexpr int64_t kZeilenJeSeite = 25;
constexpr int64_t kLaeufeJeSeite = 10;

// A stored local date-time ("YYYY-MM-DD HH:MM:SS", also with "T", or a day)
// as seconds since 1970 in the business zone; nullopt when unreadable.
std::optional<int64_t> lokaleSekunden(std::string text) {
  text = trim(text);
  // Both separators end up as a blank because the pattern below expects one. The cut to 19
  // characters then drops whatever follows the seconds, such as a fraction.
  if (auto t = text.find('T'); t != std::string::npos) text[t] = ' ';
  text = text.substr(0, 19);
  std::tm tm{};
  // Three fields read are enough: "2024-03-05" fills the date and leaves the zeroed time fields
  // alone, so a bare day counts as its midnight.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec) < 3)
    return std::nullopt;
  if (tm.tm_year < 1900 || tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31) return std::nullopt;
  // The range check above lets 31 for any month pass; the calendar type also knows the month
  // lengths and leap years, so 2023-02-29 is refused here.
  const auto tag = std::chrono::year_month_day(std::chrono::year(tm.tm_year), std::chrono::month(unsigned(tm.tm_mon)),
                                               std::chrono::day(unsigned(tm.tm_mday)));
  if (!tag.ok()) return std::nullopt;
  // std::tm counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2. This has to
  // come after the calendar check, which needs the plain numbers.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // The stored wall-clock time of the business zone, made an instant.
  return std::chrono::duration_cast<std::chrono::seconds>(uhr::ausLokal(tm).time_since_epoch()).count();
}

// Rearranges by position without checking digits: "2024-03-05 14:30:00" gives "05.03.2024 14:30",
// and a "T" at position 10 is skipped just like a blank. Text under 10 characters comes back
// trimmed but otherwise unchanged; from 10 to 15 characters only the day is shown.
std::string deutschZeit(const std::string& text) {
  const std::string t = trim(text);
  if (t.size() < 10) return t;
  std::string out = t.substr(8, 2) + "." + t.substr(5, 2) + "." + t.substr(0, 4);
  if (t.size() >= 16) out += " " + t.substr(11, 5);
  return out;
}

// The filter of the list as the request gives it, and as the repository
// reads it.
struct ZeilenFilter {
  // What the repository is asked for. The strings below keep what the user typed, so that the form
  // and the links can repeat it even where it was not usable as a filter.
  finance::BankzeilenFilter lesen;
  bool aktiv = false;
  std::string q, von, bis, min, max;
  std::string fehler;  // a typed amount that is none, told on the page
};

ZeilenFilter filterLesen(httpd::Request& r, const BiNav& nav) {
  ZeilenFilter f;
  f.q = trim(ersterWert(r, "q"));
  f.von = trim(ersterWert(r, "date_from"));
  f.bis = trim(ersterWert(r, "date_to"));
  f.min = trim(ersterWert(r, "amount_min"));
  f.max = trim(ersterWert(r, "amount_max"));
  f.lesen.Suche = f.q;
  f.lesen.BankKonto = nav.Konto > 0 ? nav.Konto : 0;
  // A date that is not exactly 10 characters long is not passed to the query, but stays in the
  // form field and in the links.
  if (f.von.size() == 10) f.lesen.Von = f.von;
  if (f.bis.size() == 10) f.lesen.Bis = f.bis;
  f.lesen.MinBetrag = filterBetrag(f.min, "Betrag ab", f.fehler);
  f.lesen.MaxBetrag = filterBetrag(f.max, "Betrag bis", f.fehler);
  // Judged by the typed text, not by what reached the query. An account chosen by the user counts
  // as a filter; one fixed by the page does not, since the user cannot reset it.
  f.aktiv = !f.q.empty() || !f.von.empty() || !f.bis.empty() || !f.min.empty() || !f.max.empty() ||
            (nav.Konto > 0 && !nav.KontoFest);
  return f;
}

// The fixed parameters by name (a name given twice keeps both values).
httpd::Values navWerte(const BiNav& nav) {
  httpd::Values q;
  for (const auto& [k, v] : nav.Params) q[k].push_back(v);
  return q;
}

// The path with the values as query, keys in ascending order.
std::string mitAbfrage(const std::string& pfad, const httpd::Values& q) {
  std::string out = pfad;
  char sep = '?';
  for (const auto& [k, werte] : q)
    for (const auto& v : werte) {
      // The first pair is joined with '?', later ones with '&'. With no values at all the path is
      // returned without a question mark.
      out += sep + httpd::queryEscape(k) + "=" + httpd::queryEscape(v);
      sep = '&';
    }
  return out;
}

// A link of the list: the fixed parameters, the account filter the page
// does not fix, the filters of the request and the link's own values (an
// empty value drops the parameter).
std::string listenLink(const BiNav& nav, const ZeilenFilter& f,
                       std::initializer_list<std::pair<const char*, std::string>> eigene) {
  // The order decides who wins: fixed parameters first, then the filters, then the link's own
  // values. A later step replaces a key as a whole, including one that held several values.
  httpd::Values q = navWerte(nav);
  if (nav.Konto > 0 && !nav.KontoFest) q["konto"] = {std::to_string(nav.Konto)};
  for (const auto& [k, v] : {std::pair<const char*, const std::string*>{"q", &f.q}, {"date_from", &f.von},
                             {"date_to", &f.bis}, {"amount_min", &f.min}, {"amount_max", &f.max}})
    if (!v->empty()) q[k] = {*v};
  // With {"tab", "booked"} and {"page", ""} the link goes to the booked tab and carries no page
  // number, even if the fixed parameters had one.
  for (const auto& [k, v] : eigene) {
    if (v.empty())
      q.erase(k);
    else
      q[k] = {v};
  }
  return mitAbfrage(nav.Action, q);
}

struct Lauf {
  int64_t id = 0, gesamt = 0, offen = 0, ignoriert = 0;
  bool archiviert = false, auto_ = false;
  std::string datei, importiert, bank, letzteBuchung;
};

// Hands the user's release to the finance layer in its own type. The runs and the bank lines are
// both read through it, so the restriction is applied in the query rather than on the finished
// list.
finance::ErreichbareBankkonten erreichbar(const BankFreigabe& freigabe) {
  return {freigabe.Beschraenkt, freigabe.Konten};
}

std::vector<Lauf> laeufeLaden(Server& s, const BankFreigabe& freigabe) {
  std::vector<Lauf> out;
  for (auto& z : finance::ImportlaeufeMitZaehlern(s.DB, erreichbar(freigabe))) {
    Lauf l;
    l.id = z.ID;
    l.datei = std::move(z.Datei);
    l.importiert = std::move(z.Importiert);
    l.bank = std::move(z.Bank);
    l.gesamt = z.Gesamt;
    l.offen = z.Offen;
    l.ignoriert = z.Ignoriert;
    l.archiviert = z.Archiviert;
    l.letzteBuchung = std::move(z.LetzteBuchung);
    // Worked out from the fields of l, not of z: the strings of z were moved out above and no
    // longer hold their text.
    l.auto_ = importlaufAutoAusgeblendet(l.archiviert, l.offen, l.importiert, l.letzteBuchung);
    out.push_back(std::move(l));
  }
  return out;
}

// Fills the run list and its links. By default the archived and the self-hidden runs are left out
// and the rest is listed without pages; with "show_archived" = "1" all runs are listed, page by
// page.
void laeufeAnsicht(httpd::Request& r, const std::vector<Lauf>& alle, PageData& d) {
  const bool archivAnzeigen = ersterWert(r, "show_archived") == "1";
  // Points into alle, so that vector must stay unchanged until the list at the end is built.
  std::vector<const Lauf*> gezeigt;
  int64_t ausgeblendet = 0;
  for (const auto& l : alle) {
    // Counted whether or not the archive is open, so the page can tell how many runs the default
    // view leaves out.
    if (l.archiviert || l.auto_) ++ausgeblendet;
    if (archivAnzeigen || !(l.archiviert || l.auto_)) gezeigt.push_back(&l);
  }
  httpd::Values q = r.query();
  // Both switch links start from the current query without these two, so the filters of the line
  // list survive the switch while the run page starts over. The show flag is added back for the
  // one link that needs it.
  q.erase("ipage");
  q.erase("show_archived");
  auto kodieren = [](const httpd::Values& v) {
    std::string out;
    for (const auto& [k, werte] : v)
      for (const auto& x : werte) {
        if (!out.empty()) out += '&';
        out += httpd::queryEscape(k);
        out += '=';
        out += httpd::queryEscape(x);
      }
    return out;
  };
  const std::string pfad = r.path;
  const std::string ohne = kodieren(q);
  httpd::Values mit = q;
  mit["show_archived"] = {"1"};
  d["ImportlaeufeZeigenURL"] = pfad + "?" + kodieren(mit);
  d["ImportlaeufeVerbergenURL"] = ohne.empty() ? pfad : pfad + "?" + ohne;
  d["ImportlaeufeAusgeblendet"] = ausgeblendet;
  d["ShowArchivedImports"] = archivAnzeigen;
  if (archivAnzeigen) {
    const int64_t n = int64_t(gezeigt.size());
    // Rounds up and gives at least one page: 0 runs make 1 page, 10 make 1, 11 make 2. The lower
    // bound of 1 also keeps the clamp below valid, which needs its limits in order.
    const int64_t seiten = std::max<int64_t>(1, (n + kLaeufeJeSeite - 1) / kLaeufeJeSeite);
    const int64_t seite = std::clamp<int64_t>(formGanzzahl(ersterWert(r, "ipage")), 1, seiten);
    std::vector<const Lauf*> teil;
    // Page 2 of 11 runs covers index 10 up to min(11, 20), so a single run. The smaller bound
    // keeps the last page from reading past the end.
    for (int64_t i = (seite - 1) * kLaeufeJeSeite; i < std::min(n, seite * kLaeufeJeSeite); ++i) teil.push_back(gezeigt[size_t(i)]);
    gezeigt = std::move(teil);
    const std::string link = pfad + "?" + kodieren(mit) + "&ipage=";
    d["ImportlaeufePagination"] = tmpl::Map{{"Page", seite},
                                            {"TotalPages", seiten},
                                            {"PageParam", "ipage"},
                                            {"PrevURL", seite > 1 ? link + std::to_string(seite - 1) : ""},
                                            {"NextURL", seite < seiten ? link + std::to_string(seite + 1) : ""}};
  }
  // The state of a run follows from its counts: no lines at all is "leer", at least one open line
  // is "offen", and anything else is "verbucht", also when some of those lines were ignored.
  tmpl::List liste;
  for (const Lauf* l : gezeigt)
    liste.push_back(tmpl::Map{{"ID", l->id},
                              {"FileName", l->datei},
                              {"ImportedFmt", deutschZeit(l->importiert)},
                              {"BankName", l->bank},
                              {"OpenCount", l->offen},
                              {"TotalCount", l->gesamt},
                              {"IgnoredCount", l->ignoriert},
                              {"Archived", l->archiviert},
                              {"AutoAusgeblendet", l->auto_},
                              {"Zustand", l->gesamt == 0 ? "leer" : l->offen > 0 ? "offen" : "verbucht"}});
  d["PendingImports"] = std::move(liste);
}

// The businesses of the installation with their accounts and VAT rates, for
// the scripts of the booking forms.
tmpl::List betriebeDaten(Server& s, const httpd::Request& r, boost::json::array& json) {
  // The same businesses go out twice in the same order: as a list for the template and as JSON for
  // the scripts. They differ where a rate has no VAT account: the JSON then carries null, the list
  // the number as resolved.
  tmpl::List out;
  const std::string heute = uhr::heuteISO();
  finance::BookingRepository buchungen(s.DB);
  std::vector<std::pair<int64_t, std::string>> betriebe;
  try {
    betriebe = betriebe::AktiveBetriebeNachID(s.DB);
    // the businesses the user may book for
    const auto freigabe = allowedBetriebIDsForRequest(s, r);
    // The release is applied before any figures are read, so neither output mentions a business
    // the user may not book for. If this block fails, both outputs stay empty and the page is
    // still built.
    std::erase_if(betriebe, [&](const auto& b) { return !freigabe.erlaubt(b.first); });
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Betriebe der Formulare: ") + e.what());
    return out;
  }
  for (const auto& [id, name] : betriebe) {
    boost::json::array konten, saetze;
    tmpl::List kontenT, saetzeT;
    double standard = 0;
    try {
      for (int64_t konto : betriebe::ZugeordneteKontenDesBetriebs(s.DB, id)) {
        konten.push_back(konto);
        kontenT.push_back(konto);
      }
      std::set<int64_t> gesehen;
      for (double gelesen : betriebe::PositiveSteuersaetzeDesBetriebsAm(s.DB, id, heute)) {
        const double satz = money::RoundN(gelesen, 2);
        // Rates are compared as whole hundredths, so 19 and 19.001 both become 1900 and are listed
        // once. A set of doubles could keep two values that look the same on the page.
        if (!gesehen.insert(int64_t(std::llround(satz * 100))).second) continue;
        const int64_t aus = buchungen.ResolveVatAccountForBetrieb(id, "output", satz);
        const int64_t ein = buchungen.ResolveVatAccountForBetrieb(id, "input", satz);
        boost::json::object o{{"rate", satz}};
        o["output"] = aus > 0 ? boost::json::value(aus) : boost::json::value(nullptr);
        o["input"] = ein > 0 ? boost::json::value(ein) : boost::json::value(nullptr);
        saetze.push_back(std::move(o));
        saetzeT.push_back(tmpl::Map{{"rate", satz}, {"output", aus}, {"input", ein}});
      }
      // Comes last in the block, so a failure while reading accounts or rates also skips it. The
      // business is then still listed, with what was read so far and the default chosen below.
      if (auto d = betriebe::StandardsatzDesBetriebsAm(s.DB, id, heute)) standard = *d;
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Bankimport: Steuersätze von Betrieb " + std::to_string(id) + ": " + e.what());
    }
    // Without a positive standard rate the first listed rate is used, and 19 if there is none.
    // With the rates 7 and 19 in that order the default would be 7.
    if (!(standard > 0)) standard = saetze.empty() ? 19 : saetze.front().as_object().at("rate").to_number<double>();
    standard = money::RoundN(standard, 2);
    json.push_back(boost::json::object{
        {"id", id}, {"name", name}, {"account_ids", konten}, {"vat_rates", saetze}, {"default_rate", standard}});
    out.push_back(tmpl::Map{{"id", id},
                            {"name", name},
                            {"account_ids", std::move(kontenT)},
                            {"vat_rates", std::move(saetzeT)},
                            {"default_rate", standard}});
  }
  return out;
}

tmpl::List steuersatzTexte(Server& s) {
  tmpl::List out;
  std::set<std::string> gesehen;
  const std::string heute = uhr::heuteISO();
  try {
    // Duplicates are dropped by the formatted text, since that is what the user sees: two rates
    // that print alike give one entry.
    for (double satz : betriebe::PositiveSteuersaetzeAm(s.DB, heute))
      if (std::string t = biSatzForm(satz); gesehen.insert(t).second) out.push_back(t);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Steuersätze: ") + e.what());
    // A list cut short by the failure is thrown away, so the fallback of 19 and 7 below takes its
    // place instead of a partial choice.
    out.clear();
  }
  if (out.empty()) out = {std::string("19"), std::string("7")};
  return out;
}

}  // namespace

bool importlaufAutoAusgeblendet(bool archiviert, int64_t offen, const std::string& importiert,
                                const std::string& letzteBuchung) {
  // An archived run is hidden by its own flag, which the caller checks beside this result, so the
  // two reasons stay apart on the page.
  if (archiviert || offen > 0) return false;
  auto a = lokaleSekunden(importiert), b = lokaleSekunden(letzteBuchung);
  // With no readable time the age is unknown and the run stays visible. If just one is readable,
  // the other becomes the smallest possible number below and cannot win the maximum.
  if (!a && !b) return false;
  const int64_t letzte = std::max(a.value_or(INT64_MIN), b.value_or(INT64_MIN));
  // Strictly more than 259200 seconds: a run last touched on Monday at 08:00 is still listed on
  // Thursday at 08:00 and hidden a second later, unless a clock change lies between.
  return uhr::jetztSekunden() - letzte > 72 * 3600;
}

BiNav bankImportNavStandard(httpd::Request& r) {
  BiNav nav;
  // Either sign is enough, so a request sent to another path still returns to the payments page
  // when it carries the tab parameter. The account filter below is read in both cases and is never
  // negative.
  if (r.path.find("/betriebe/payments") != std::string::npos || ersterWert(r, "ptab") == "bank_import") {
    nav.Action = "/betriebe/payments";
    nav.Params.push_back({"ptab", "bank_import"});
    if (const std::string b = ersterWert(r, "betrieb"); !b.empty()) nav.Params.push_back({"betrieb", b});
  }
  nav.Konto = std::max<int64_t>(0, formGanzzahl(ersterWert(r, "konto")));
  return nav;
}

PageData bankImportCloneViewData(Server& s, httpd::Request& r) {
  return bankImportViewDataMit(s, r, bankImportNavStandard(r));
}

PageData bankImportViewDataMit(Server& s, httpd::Request& r, const BiNav& nav) {
  PageData d{{"Today", uhr::heuteISO()}};
  const auth::User* u = userFromContext(r);

  tmpl::List konten;
  // Set inside the block below and used after it for the runs and the lines. This relies on the
  // catch there not returning: past that block the pointer must be valid.
  const BankFreigabe* freigabe = nullptr;
  // The bank account a statement is read into is preselected.
  int64_t vorwahl = 0;
  try {
    freigabe = &bankFreigabe(s, r);
    // The accounts to choose from, without their figures (the bank accounts
    // page shows those).
    const std::vector<finance::BankAccount> alle = s.BankAccounts->Stammdaten();
    // PayPal accounts are left out for the preselection alone; the list handed to the page still
    // contains them.
    std::vector<finance::BankAccount> lesbar;
    for (const auto& a : alle)
      if (freigabe->erlaubt(a.ID) && a.AccountType != "paypal") lesbar.push_back(a);
    vorwahl = vorgewaehltesBankkonto(s, r, lesbar);
    for (const auto& a : alle)
      if (freigabe->erlaubt(a.ID)) konten.push_back(tmpl::Map{{"ID", a.ID},
                                 {"Name", a.Name},
                                 {"IBAN", a.IBAN},
                                 {"AccountType", a.AccountType},
                                 {"ChartAccountID", a.ChartAccountID.value_or(0)},
                                 {"DefaultImportFormat", a.DefaultImportFormat.value_or("")}});
  } catch (...) {
    // Without its accounts the page cannot be used at all: an error page.
    rethrowWrapped("Bankkonten laden");
  }
  d["BankAccounts"] = std::move(konten);
  d["VorwahlBankkontoID"] = vorwahl;

  // Read only for a signed-in user and with that user's ID, so the token by itself is not enough
  // to show a parked import.
  if (const std::string token = trim(ersterWert(r, "pending")); !token.empty() && u) {
    try {
      const auto p = bankImportParkplatz(s).Lesen(token, u->ID);
      d["PendingBankImport"] = tmpl::Map{{"Token", p.Token},
                                         {"FileName", p.FileName},
                                         {"ImportedIBAN", p.ImportedIBAN},
                                         {"SelectedIBAN", p.SelectedIBAN},
                                         {"BankName", p.BankName},
                                         {"PassendesKontoID", p.PassendesKontoID},
                                         {"PassendesKontoName", p.PassendesKontoName}};
    } catch (const std::exception& e) {
      // An expired, foreign or used park shows nothing.
      log::line(log::kWarnung, std::string("Bankimport: Zwischenspeicher lesen: ") + e.what());
    }
  }

  try {
    laeufeAnsicht(r, laeufeLaden(s, *freigabe), d);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Importläufe laden: ") + e.what());
    d["LaeufeFehler"] = "Die Importläufe konnten nicht geladen werden.";
  }

  ZeilenFilter f = filterLesen(r, nav);
  if (!f.fehler.empty()) d["Warning"] = f.fehler;
  f.lesen.Erreichbar = erreichbar(*freigabe);
  std::string tab = ersterWert(r, "tab");
  // An unknown or missing tab falls back to "incoming". Later code can therefore count on one of
  // the four names, both for the counts and for the query.
  if (tab != "incoming" && tab != "outgoing" && tab != "booked" && tab != "ignored") tab = "incoming";
  // Preset with zeros so that the page finds all four keys even when counting fails.
  tmpl::Map zaehler{{"incoming", int64_t(0)}, {"outgoing", int64_t(0)}, {"booked", int64_t(0)}, {"ignored", int64_t(0)}};
  tmpl::List zeilen;
  int64_t gesamt = 0, seite = 1, seiten = 1;
  try {
    // One count per tab in one statement, then one page of the tab; rows
    // are built for the lines of that page only.
    const auto c = finance::BankzeilenZaehlen(s.DB, f.lesen);
    for (const auto& [k, n] : {std::pair<std::string, int64_t>{"incoming", c.Incoming}, {"outgoing", c.Outgoing},
                               {"booked", c.Booked}, {"ignored", c.Ignored}}) {
      zaehler[k] = n;
      if (k == tab) gesamt = n;
    }
    // With 26 lines this is (26 + 24) / 25 = 2 pages, and an empty tab still has one. A request
    // for page 9 is pulled back to page 2, which is read from offset 25, so an old link shows the
    // last page rather than nothing.
    seiten = std::max<int64_t>(1, (gesamt + kZeilenJeSeite - 1) / kZeilenJeSeite);
    seite = std::clamp<int64_t>(formGanzzahl(ersterWert(r, "page")), 1, seiten);
    const std::vector<finance::BankImportTransaction> linien =
        finance::BankzeilenSeite(s.DB, f.lesen, tab, kZeilenJeSeite, (seite - 1) * kZeilenJeSeite);
    // Loaded once for all lines of the page, before the rows are built from it.
    const biRowContext k = biRowContextLaden(s, r, linien);
    std::vector<biRow> rows;
    rows.reserve(linien.size());
    for (const auto& t : linien) {
      rows.push_back(biBuildRow(s, k, t));
      rows.back().ShowBookedSummary = (rows.back().IsBooked || tab == "booked") && !rows.back().PossibleDuplicate;
    }
    // These two steps need the complete set of rows, with rows[i] belonging to linien[i], so
    // nothing may be reordered or dropped between the loop and here. The rows are moved into the
    // template list only afterwards.
    bankImportSammelzahlungenSetzen(s, k, rows, linien);
    bankImportVorschauenSetzen(s, rows, linien);
    for (auto& row : rows) zeilen.push_back(tmpl::toValue(std::move(row)));
  } catch (const std::exception& e) {
    // Shown on the page: an empty list would claim there is nothing to do.
    log::line(log::kFehler, std::string("Bankimport: aktive Zeilen laden: ") + e.what());
    d["LinesError"] = "Die Bankpositionen konnten nicht geladen werden. Bitte später erneut versuchen.";
  }

  // The data of the booking forms.
  tmpl::List konten2;
  boost::json::array optionen;
  try {
    // Read ahead in one go and looked up per account below; an account missing from the map gets
    // an empty report key.
    std::map<int64_t, std::string> schluessel = betriebe::BerichtsschluesselAktiverKonten(s.DB);
    // a statement's lines are booked for the business each chooses
    for (const auto& a : sachkontenSeinerBetriebeZurWahl(s, r, true)) {
      konten2.push_back(tmpl::Map{{"ID", a.ID}, {"AccountNumber", a.AccountNumber}, {"Name", a.Name},
                                  {"AccountType", a.AccountType}});
      const std::string rk = schluessel.count(a.ID) ? schluessel[a.ID] : "";
      // The tax the manual booking proposes for the account: its own key.
      const auto steuer = finance::SteuerDesKontos(a);
      // Without a tax key the rate is null rather than 0, so the scripts can tell "no proposal"
      // from a rate of zero. Several values are given under two names each.
      optionen.push_back(boost::json::object{{"id", a.ID},
                                             {"satz", steuer ? boost::json::value(steuer->Satz) : boost::json::value(nullptr)},
                                             {"steuerart", steuer ? steuer->Art : std::string()},
                                             {"number", a.AccountNumber},
                                             {"name", a.Name},
                                             {"label", trim(a.AccountNumber + " " + a.Name)},
                                             {"type", a.AccountType},
                                             {"accountType", a.AccountType},
                                             {"tax_relevant", a.TaxRelevant ? 1 : 0},
                                             {"taxRelevant", a.TaxRelevant},
                                             {"report_key", rk},
                                             {"reportKey", rk}});
    }
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Sachkonten der Formulare: ") + e.what());
  }
  d["Accounts"] = std::move(konten2);
  d["AccountOptionsJSON"] = skriptJSON(optionen);
  boost::json::array betriebeJSON;
  tmpl::List betriebe = betriebeDaten(s, r, betriebeJSON);
  d["BiSingleBetrieb"] = betriebe.size() == 1;
  // The first business in the list is the default, 0 when there is none. It is read from the JSON,
  // whose entries have the same order as the template list.
  d["BiDefaultBetriebID"] = betriebeJSON.empty() ? int64_t(0) : betriebeJSON.front().as_object().at("id").as_int64();
  d["BiBetriebe"] = std::move(betriebe);
  d["BetriebeJSON"] = skriptJSON(betriebeJSON);
  d["VatRateLabels"] = steuersatzTexte(s);
  d["DefaultVatAccountID"] = bankImportDefaultVatAccountID(s);

  tmpl::Map tabLinks;
  // The empty page value drops the parameter, so a change of tab starts at its first page while
  // the filters stay.
  for (const char* k : {"incoming", "outgoing", "booked", "ignored"})
    tabLinks[k] = listenLink(nav, f, {{"tab", k}, {"page", ""}});
  tmpl::List seitenLinks, seitenNummern;
  // Up to three pages on either side of the current one, cut at the ends: page 10 of 12 gives 7 to
  // 12, page 1 of 12 gives 1 to 4.
  for (int64_t n = std::max<int64_t>(1, seite - 3); n <= std::min(seiten, seite + 3); ++n) {
    seitenLinks.push_back(tmpl::Map{{"Page", n}, {"URL", listenLink(nav, f, {{"tab", tab}, {"page", std::to_string(n)}})},
                                    {"Active", n == seite}});
    seitenNummern.push_back(n);
  }
  // Held within the existing pages, so on the first page "previous" leads to page 1 again and on
  // the last page "next" leads to that same page.
  const int64_t zurueck = std::max<int64_t>(1, seite - 1), vor = std::min(seiten, seite + 1);
  d["BankTab"] = tab;
  d["BankCounts"] = std::move(zaehler);
  d["BankRows"] = std::move(zeilen);
  d["BankPage"] = seite;
  d["BankTotalPages"] = seiten;
  d["BankTotalRows"] = gesamt;
  d["BankPageNumbers"] = std::move(seitenNummern);
  // Page 2 starts at 2 * 25 - 24 = 26. With 30 lines in the tab the end below is min(50, 30) = 30,
  // so the page says 26 to 30.
  d["BankShowFrom"] = seite * kZeilenJeSeite - (kZeilenJeSeite - 1);
  d["BankShowTo"] = std::min(seite * kZeilenJeSeite, gesamt);
  d["BankPrevPage"] = zurueck;
  d["BankNextPage"] = vor;
  d["PrevPageURL"] = listenLink(nav, f, {{"tab", tab}, {"page", std::to_string(zurueck)}});
  d["NextPageURL"] = listenLink(nav, f, {{"tab", tab}, {"page", std::to_string(vor)}});
  d["LastPageURL"] = listenLink(nav, f, {{"tab", tab}, {"page", std::to_string(seiten)}});
  d["FirstPageURL"] = listenLink(nav, f, {{"page", "1"}, {"tab", tab}});
  d["PageLinks"] = std::move(seitenLinks);
  d["TabURLs"] = std::move(tabLinks);
  d["BankReturnURL"] = listenLink(nav, f, {{"tab", tab}, {"page", seite > 1 ? std::to_string(seite) : ""}});
  {
    // Made without listenLink on purpose of the reset: the fixed parameters and the tab remain,
    // while the filters and an account chosen by the user are gone.
    httpd::Values q = navWerte(nav);
    q["tab"] = {tab};
    d["FilterResetURL"] = mitAbfrage(nav.Action, q);
  }
  tmpl::List versteckt;
  // The fixed parameters as hidden form fields, so that sending the filter form keeps the
  // embedding. A name with two values gives two fields.
  for (const auto& [k, werte] : navWerte(nav))
    for (const auto& v : werte) versteckt.push_back(tmpl::Map{{"Name", k}, {"Value", v}});
  d["BankNavAction"] = nav.Action;
  // An upload from inside another page returns there.
  if (nav.Action != "/finance/bank-import") d["BankUploadReturn"] = mitAbfrage(nav.Action, navWerte(nav));
  d["BankNavHidden"] = std::move(versteckt);
  d["BankKontoFilter"] = nav.Konto;
  d["BankKontoFest"] = nav.KontoFest;
  d["BiEmbedBetrieb"] = ersterWert(r, "betrieb");
  d["FilterQ"] = f.q;
  d["FilterDateFrom"] = f.von;
  d["FilterDateTo"] = f.bis;
  d["FilterAmountMin"] = f.min;
  d["FilterAmountMax"] = f.max;
  d["FilterActive"] = f.aktiv;
  return d;
}

finance::AutoBookExclusion bankImportBelegAusschluss(Server& s, httpd::Request& r) {
  // Asked only for the lines a released rule would book: each reads the
  // open invoices its own amount and purpose can point to, by index, so
  // that a run whose rules match nothing reads none of them. What every
  // line compares besides (credit notes of either side, captured supplier
  // invoices: the few still open) is read at the first line asked.
  struct Daten {
    std::vector<betriebe::Betrieb> betriebe;
    bool geladen = false;
    finance::MatchKontext kontext;
    std::vector<finance::OpenUnbookedIncoming> ungebucht;
    std::map<int64_t, std::string> kanaele;
  };
  // Shared, because the returned function outlives this call and its copies must work on the same
  // loaded data. The request is used up here; the server is kept by pointer and has to outlive the
  // function.
  auto d = std::make_shared<Daten>();
  try {
    d->betriebe = betriebeListe(s, r, true);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Bankimport: Betriebe laden: ") + e.what());
  }
  Server* sp = &s;
  return [d, sp](const finance::BankImportTransaction& t) -> std::string {
    Server& s = *sp;
    if (!d->geladen) {
      // Set before the reads, so the businesses are gone through once for the whole run and not
      // again for each line.
      d->geladen = true;
      for (const auto& b : d->betriebe) {
        try {
          auto g = s.OpenItems->OutgoingCredits(b.ID);
          d->kontext.OutgoingCredits.insert(d->kontext.OutgoingCredits.end(), g.begin(), g.end());
          auto sc = s.OpenItems->SupplierCredits(b.ID);
          d->kontext.SupplierCredits.insert(d->kontext.SupplierCredits.end(), sc.begin(), sc.end());
          auto u = s.OpenItems->UnbookedIncoming(b.ID);
          d->ungebucht.insert(d->ungebucht.end(), u.begin(), u.end());
        } catch (const std::exception& e) {
          log::line(log::kWarnung, "Bankimport: offene Posten von Betrieb " + std::to_string(b.ID) + ": " + e.what());
        }
      }
    }
    // The same open items as the list's row of this line sees them: the
    // amounts that fit it and the sets of invoices that make it up.
    biRowContext zeilen;
    const std::string zweck = t.Reference.value_or("");
    const std::vector<double> betrag{t.Amount};
    // The sign picks the side: money received is compared with receivables, money paid with
    // liabilities, and an amount of 0 loads neither. Amount and purpose go into the query, so just
    // the candidates for this line are read.
    for (const auto& b : d->betriebe) {
      zeilen.Betriebe.insert(b.ID);
      try {
        if (t.Amount > 0) {
          auto f = s.OpenItems->ReceivableCandidates(b.ID, betrag, {zweck});
          zeilen.Receivables.insert(zeilen.Receivables.end(), std::make_move_iterator(f.begin()),
                                    std::make_move_iterator(f.end()));
        } else if (t.Amount < 0) {
          auto l = s.OpenItems->VerbindlichkeitKandidaten(b.ID, betrag, {zweck});
          zeilen.Liabilities.insert(zeilen.Liabilities.end(), std::make_move_iterator(l.begin()),
                                    std::make_move_iterator(l.end()));
        }
      } catch (const std::exception& e) {
        log::line(log::kWarnung, "Bankimport: offene Posten von Betrieb " + std::to_string(b.ID) + ": " + e.what());
      }
    }
    for (size_t i = 0; i < zeilen.Receivables.size(); ++i) {
      const auto& f = zeilen.Receivables[i];
      // Keyed by whole cents, so 119.00 is found under 11900 without comparing doubles. The value
      // is a position in Receivables, which must therefore not change after this loop.
      zeilen.ReceivablesNachCent.emplace(std::llround(money::RoundN(f.OpenAmount, 2) * 100), i);
      if (f.SkontoPct > 0 && f.SkontoDays > 0) zeilen.ReceivablesMitSkonto.push_back(i);
    }
    // A copy for each line: its liabilities and counterparty are filled in next and must not carry
    // over to the following line. The liabilities are copied, not moved, because the combination
    // check at the end still reads them from zeilen.
    finance::MatchKontext k = d->kontext;
    k.Liabilities = zeilen.Liabilities;
    k.Gegenseite.IBAN = t.CounterpartyIban().value_or("");
    k.Gegenseite.Kanal = bankImportKanal(s, t.ImportID, d->kanaele);
    // A line naming several documents is their collective payment, never a
    // rule's booking.
    std::vector<std::string> genannt;
    if (t.Amount > 0)
      for (const auto* f : finance::GenannteForderungen(zweck, zeilen.Receivables)) genannt.push_back(f->DocumentNumber);
    else
      for (const auto* l : finance::GenannteVerbindlichkeiten(zweck, k.Liabilities)) genannt.push_back(l->InvoiceNumber);
    // A single named document is not decided here but goes on to the matching below. Two, say RE-1
    // and RE-2, give "Sammelzahlung für RE-1, RE-2" and end the test.
    if (genannt.size() >= 2) return "Sammelzahlung für " + join(genannt, ", ");
    // The open items come first; the supplier invoices not yet booked are asked only when these
    // give no proposal, so the reason names the former if both would fit.
    auto v = finance::SuggestMatchKontext(zweck, t.CounterpartyName(), zeilen.Receivables, t.Amount, k);
    if (!v)
      v = finance::SuggestUnbookedIncomingMatchKontext(zweck, t.CounterpartyName(), k.Gegenseite.IBAN, d->ungebucht,
                                                       t.Amount, bankImportZahltag(t));
    // Money that names or matches an open document is that document's:
    // the list offers it, a rule never books it as revenue or expense.
    // Whatever the proposal's stage, and whether the amount fits it as it
    // stands, after its cash discount, or with other open invoices.
    if (v) return "passt zu " + finance::VorschlagBezeichnung(*v) + " " + v->Number;
    if (const auto o = bankImportReceivableOptions(s, zeilen, t); !o.empty()) return "passt zu " + o.front().Label;
    if (const auto m = bankImportInvoiceCombination(s, zeilen, t)) return "Sammelzahlung erkannt: " + m->Label;
    return "";
  };
}

}  // namespace kh::web
