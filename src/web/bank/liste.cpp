#include "web/bank/liste.h"

#include <algorithm>
#include <cmath>

#include "auth/service.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/bankimport/bankimport.h"
#include "finance/bankimport/bankkonten.h"
#include "finance/bankimport/buchung.h"
#include "finance/accounts.h"
#include "finance/ledger.h"
#include "web/betrieb_zugriff.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/bank/upload.h"
#include "web/bank/vorschlaege.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

constexpr int64_t kZeilenJeSeite = 25;
constexpr int64_t kLaeufeJeSeite = 10;

// A stored local date-time ("YYYY-MM-DD HH:MM:SS", also with "T", or a day)
// as seconds since 1970 in the business zone; nullopt when unreadable.
std::optional<int64_t> lokaleSekunden(std::string text) {
  text = trim(text);
  if (auto t = text.find('T'); t != std::string::npos) text[t] = ' ';
  text = text.substr(0, 19);
  std::tm tm{};
  int n = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &n) < 3)
    return std::nullopt;
  if (tm.tm_year < 1900 || tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31) return std::nullopt;
  const auto tag = std::chrono::year_month_day(std::chrono::year(tm.tm_year), std::chrono::month(unsigned(tm.tm_mon)),
                                               std::chrono::day(unsigned(tm.tm_mday)));
  if (!tag.ok()) return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // The stored wall-clock time of the business zone, made an instant.
  return std::chrono::duration_cast<std::chrono::seconds>(uhr::ausLokal(tm).time_since_epoch()).count();
}

std::string deutschZeit(const std::string& text) {
  const std::string t = trim(text);
  if (t.size() < 10) return t;
  std::string out = t.substr(8, 2) + "." + t.substr(5, 2) + "." + t.substr(0, 4);
  if (t.size() >= 16) out += " " + t.substr(11, 5);
  return out;
}

std::string betragText(double a) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", std::fabs(a));
  return b;
}

// The return target of a form: the local "return_to", else the default.
std::string rueckweg(httpd::Request& r, const std::string& standard) {
  const std::string z = trim(r.formValue("return_to"));
  return httpd::istLokalesZiel(z) ? z : standard;
}

void weiter(httpd::Response& w, httpd::Request& r, const std::string& ziel, const char* art, const std::string& text) {
  httpd::redirect(w, r, appendQuery(ziel, art, text), 303);
}

std::string zeilenPartei(const db::Row& z, double betrag) {
  auto text = [&](int i) { return trim(z.opt<std::string>(i).value_or("")); };
  std::string p = betrag >= 0 ? text(5) : text(7);
  if (p.empty()) p = betrag >= 0 ? text(7) : text(5);
  return p;
}

// The columns of a line as the list and the run page read them.
constexpr const char* kZeilenSpalten =
    "bit.`id`, bit.`import_id`, bit.`transaction_date`, bit.`value_date`, bit.`amount`, bit.`debtor_name`, "
    "bit.`debtor_iban`, bit.`creditor_name`, bit.`creditor_iban`, bit.`reference`, bit.`end_to_end_id`, bit.`status`, "
    "COALESCE(bit.`booking_id`, 0), bit.`match_type`, COALESCE(bit.`is_return`, 0), ba.`name`, bi.`file_name`, "
    "b.`booking_number`";

tmpl::Map zeilenWert(const db::Row& z, VorschlagsKontext* k) {
  auto text = [&](int i) { return z.opt<std::string>(i).value_or(""); };
  const double betrag = z.get<double>(4);
  const std::string iban = betrag >= 0 ? text(6) : text(8);
  tmpl::Map m{{"ID", z.get<int64_t>(0)},
                   {"ImportID", z.get<int64_t>(1)},
                   {"TransactionDate", text(2).substr(0, 10)},
                   {"ValueDate", text(3).substr(0, std::min<size_t>(10, text(3).size()))},
                   {"Amount", betrag},
                   {"AbsAmount", betragText(betrag)},
                   {"Party", zeilenPartei(z, betrag)},
                   {"IBAN", iban},
                   {"Reference", text(9)},
                   {"EndToEndID", text(10)},
                   {"Status", text(11)},
                   {"BookingID", z.get<int64_t>(12)},
                   {"MatchType", text(13)},
                   {"IsReturn", z.get<int64_t>(14) != 0},
                   {"BankName", text(15)},
                   {"FileName", text(16)},
                   {"BookingNumber", text(17)},
                   {"IsIgnored", text(11) == "ignored"},
                   {"IsBooked", text(11) == "booked"}};
  if (k && (text(11) == "new" || text(11) == "matched") && z.get<int64_t>(12) == 0) {
    if (auto v = vorschlagFuer(*k, text(9), zeilenPartei(z, betrag), iban, betrag)) m["Proposal"] = vorschlagWert(*v);
  }
  return m;
}

// The filter conditions of the list over bit (lines) and bi (runs).
struct ZeilenFilter {
  std::string sql;
  db::Params p;
  bool aktiv = false;
  std::string q, von, bis, min, max;
  int64_t konto = 0;
  const BiNav* nav = nullptr;
};

ZeilenFilter filterLesen(httpd::Request& r, const BiNav& nav) {
  ZeilenFilter f;
  f.nav = &nav;
  f.q = trim(ersterWert(r, "q"));
  f.von = trim(ersterWert(r, "date_from"));
  f.bis = trim(ersterWert(r, "date_to"));
  f.min = trim(ersterWert(r, "amount_min"));
  f.max = trim(ersterWert(r, "amount_max"));
  f.konto = std::max<int64_t>(0, nav.Konto);
  if (!f.q.empty()) {
    const std::string like = "%" + f.q + "%";
    std::string iban;
    for (char c : toUpper(f.q))
      if (c != ' ') iban += c;
    iban = "%" + iban + "%";
    f.sql += " AND (bit.`reference` LIKE ? OR bit.`debtor_name` LIKE ? OR bit.`creditor_name` LIKE ? OR "
             "REPLACE(bit.`debtor_iban`, ' ', '') LIKE ? OR REPLACE(bit.`creditor_iban`, ' ', '') LIKE ? OR "
             "bit.`end_to_end_id` LIKE ?)";
    for (const auto& v : {like, like, like, iban, iban, like}) f.p.push_back(v);
  }
  if (f.konto > 0) {
    f.sql += " AND bi.`bank_account_id` = ?";
    f.p.push_back(f.konto);
  }
  if (f.von.size() == 10) {
    f.sql += " AND bit.`transaction_date` >= ?";
    f.p.push_back(f.von);
  }
  if (f.bis.size() == 10) {
    f.sql += " AND bit.`transaction_date` <= ?";
    f.p.push_back(f.bis);
  }
  if (auto v = fmtde::ParseFormDecimalOK(f.min)) {
    f.sql += " AND ABS(bit.`amount`) >= ?";
    f.p.push_back(*v);
  }
  if (auto v = fmtde::ParseFormDecimalOK(f.max)) {
    f.sql += " AND ABS(bit.`amount`) <= ?";
    f.p.push_back(*v);
  }
  f.aktiv = !f.q.empty() || !f.von.empty() || !f.bis.empty() || !f.min.empty() || !f.max.empty() ||
            (f.konto > 0 && !nav.KontoFest);
  return f;
}

// The tab of a line, as SQL over bit.
const char* tabBedingung(const std::string& tab) {
  if (tab == "ignored") return "bit.`status` = 'ignored'";
  if (tab == "booked") return "bit.`status` = 'booked'";
  if (tab == "outgoing") return "bit.`status` IN ('new', 'matched') AND bit.`amount` < 0";
  return "bit.`status` IN ('new', 'matched') AND bit.`amount` >= 0";
}

// A link of the list: the filters of the request and the link's own values
// (an empty value drops the parameter).
std::string listenLink(const ZeilenFilter& f, std::initializer_list<std::pair<const char*, std::string>> eigene) {
  std::map<std::string, std::string> q;
  for (const auto& [k, v] : f.nav->Params) q[k] = v;
  if (f.konto > 0 && !f.nav->KontoFest) q["konto"] = std::to_string(f.konto);
  for (const auto& [k, v] : {std::pair<const char*, const std::string*>{"q", &f.q}, {"date_from", &f.von},
                             {"date_to", &f.bis}, {"amount_min", &f.min}, {"amount_max", &f.max}})
    if (!v->empty()) q[k] = *v;
  for (const auto& [k, v] : eigene) {
    if (v.empty())
      q.erase(k);
    else
      q[k] = v;
  }
  std::string out = f.nav->Action;
  char sep = '?';
  for (const auto& [k, v] : q) {
    out += sep + httpd::queryEscape(k) + "=" + httpd::queryEscape(v);
    sep = '&';
  }
  return out;
}

struct Lauf {
  int64_t id = 0, gesamt = 0, offen = 0, ignoriert = 0;
  bool archiviert = false, auto_ = false;
  std::string datei, importiert, bank, letzteBuchung;
};

std::vector<Lauf> laeufeLaden(Server& s) {
  std::vector<Lauf> out;
  auto rows = s.DB.query(
      "SELECT bi.`id`, COALESCE(bi.`file_name`, ''), COALESCE(bi.`imported_at`, ''), COALESCE(ba.`name`, ''), "
      "COUNT(bit.`id`), SUM(CASE WHEN bit.`status` IN ('new', 'matched') THEN 1 ELSE 0 END), "
      "SUM(CASE WHEN bit.`status` = 'ignored' THEN 1 ELSE 0 END), COALESCE(bi.`is_archived`, 0), "
      "COALESCE(MAX(b.`created_at`), '') FROM `bank_imports` bi JOIN `bank_accounts` ba ON ba.`id` = bi.`bank_account_id` "
      "LEFT JOIN `bank_import_transactions` bit ON bit.`import_id` = bi.`id` LEFT JOIN `bookings` b ON b.`id` = "
      "bit.`booking_id` GROUP BY bi.`id`, bi.`file_name`, bi.`imported_at`, ba.`name`, bi.`is_archived` "
      "ORDER BY bi.`imported_at` DESC, bi.`id` DESC");
  for (const auto& z : rows) {
    Lauf l;
    l.id = z.get<int64_t>(0);
    l.datei = z.get<std::string>(1);
    l.importiert = z.get<std::string>(2);
    l.bank = z.get<std::string>(3);
    l.gesamt = z.get<int64_t>(4);
    l.offen = z.opt<int64_t>(5).value_or(0);
    l.ignoriert = z.opt<int64_t>(6).value_or(0);
    l.archiviert = z.get<int64_t>(7) != 0;
    l.letzteBuchung = z.get<std::string>(8);
    l.auto_ = importlaufAutoAusgeblendet(l.archiviert, l.offen, l.importiert, l.letzteBuchung);
    out.push_back(std::move(l));
  }
  return out;
}

void laeufeAnsicht(httpd::Request& r, const std::vector<Lauf>& alle, PageData& d) {
  const bool archivAnzeigen = ersterWert(r, "show_archived") == "1";
  std::vector<const Lauf*> gezeigt;
  int64_t ausgeblendet = 0;
  for (const auto& l : alle) {
    if (l.archiviert || l.auto_) ++ausgeblendet;
    if (archivAnzeigen || !(l.archiviert || l.auto_)) gezeigt.push_back(&l);
  }
  httpd::Values q = r.query();
  q.erase("ipage");
  q.erase("show_archived");
  auto kodieren = [](const httpd::Values& v) {
    std::string out;
    for (const auto& [k, werte] : v)
      for (const auto& x : werte) out += (out.empty() ? "" : "&") + httpd::queryEscape(k) + "=" + httpd::queryEscape(x);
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
    const int64_t seiten = std::max<int64_t>(1, (n + kLaeufeJeSeite - 1) / kLaeufeJeSeite);
    const int64_t seite = std::clamp<int64_t>(formGanzzahl(ersterWert(r, "ipage")), 1, seiten);
    std::vector<const Lauf*> teil;
    for (int64_t i = (seite - 1) * kLaeufeJeSeite; i < std::min(n, seite * kLaeufeJeSeite); ++i) teil.push_back(gezeigt[size_t(i)]);
    gezeigt = std::move(teil);
    const std::string link = pfad + "?" + kodieren(mit) + "&ipage=";
    d["ImportlaeufePagination"] = tmpl::Map{{"Page", seite},
                                            {"TotalPages", seiten},
                                            {"PrevURL", seite > 1 ? link + std::to_string(seite - 1) : ""},
                                            {"NextURL", seite < seiten ? link + std::to_string(seite + 1) : ""}};
  }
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

}  // namespace

bool importlaufAutoAusgeblendet(bool archiviert, int64_t offen, const std::string& importiert,
                                const std::string& letzteBuchung) {
  if (archiviert || offen > 0) return false;
  auto a = lokaleSekunden(importiert), b = lokaleSekunden(letzteBuchung);
  if (!a && !b) return false;
  const int64_t letzte = std::max(a.value_or(INT64_MIN), b.value_or(INT64_MIN));
  return uhr::jetztSekunden() - letzte > 72 * 3600;
}

BiNav bankImportNavStandard(httpd::Request& r) {
  BiNav n;
  if (r.path.find("/betriebe/payments") != std::string::npos || ersterWert(r, "ptab") == "bank_import") {
    n.Action = "/betriebe/payments";
    n.Params.push_back({"ptab", "bank_import"});
    if (const std::string b = ersterWert(r, "betrieb"); !b.empty()) n.Params.push_back({"betrieb", b});
  }
  n.Konto = std::max<int64_t>(0, formGanzzahl(ersterWert(r, "konto")));
  return n;
}

PageData bankImportCloneViewData(Server& s, httpd::Request& r) {
  return bankImportViewDataMit(s, r, bankImportNavStandard(r));
}

void handleBankImportList(Server& s, httpd::Request& r, httpd::Response& w) {
  PageData d;
  try {
    d = bankImportCloneViewData(s, r);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Bankkonten laden");
  }
  render(s, w, r, "finance_bank_import_list", std::move(d));
}

PageData bankImportViewDataMit(Server& s, httpd::Request& r, const BiNav& nav) {
  PageData d{{"Success", ersterWert(r, "success")},
             {"Error", ersterWert(r, "error")},
             {"Warning", ersterWert(r, "warning")},
             {"Info", ersterWert(r, "info")},
             {"Today", uhr::heuteISO()}};
  const auth::User* u = userFromContext(r);

  tmpl::List konten;
  try {
    for (const auto& a : s.BankAccounts->List())
      konten.push_back(tmpl::Map{{"ID", a.ID},
                                 {"Name", a.Name},
                                 {"IBAN", a.IBAN},
                                 {"AccountType", a.AccountType},
                                 {"DefaultImportFormat", a.DefaultImportFormat.value_or("")}});
  } catch (...) {
    rethrowWrapped("Bankkonten laden");
  }
  d["BankAccounts"] = std::move(konten);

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
    laeufeAnsicht(r, laeufeLaden(s), d);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Importläufe laden: ") + e.what());
    d["LaeufeFehler"] = "Die Importläufe konnten nicht geladen werden.";
  }

  const ZeilenFilter f = filterLesen(r, nav);
  std::string tab = ersterWert(r, "tab");
  if (tab != "incoming" && tab != "outgoing" && tab != "booked" && tab != "ignored") tab = "incoming";
  const std::string basis =
      " FROM `bank_import_transactions` bit JOIN `bank_imports` bi ON bi.`id` = bit.`import_id` JOIN `bank_accounts` ba "
      "ON ba.`id` = bi.`bank_account_id` LEFT JOIN `bookings` b ON b.`id` = bit.`booking_id` WHERE ";
  tmpl::Map zaehler{{"incoming", int64_t(0)}, {"outgoing", int64_t(0)}, {"booked", int64_t(0)}, {"ignored", int64_t(0)}};
  tmpl::List zeilen;
  int64_t gesamt = 0, seite = 1, seiten = 1;
  try {
    // One count per tab in one statement, then one page of the tab.
    auto c = s.DB.queryRow(
        "SELECT SUM(CASE WHEN bit.`status` IN ('new', 'matched') AND bit.`amount` >= 0 THEN 1 ELSE 0 END), "
        "SUM(CASE WHEN bit.`status` IN ('new', 'matched') AND bit.`amount` < 0 THEN 1 ELSE 0 END), "
        "SUM(CASE WHEN bit.`status` = 'booked' THEN 1 ELSE 0 END), SUM(CASE WHEN bit.`status` = 'ignored' THEN 1 "
        "ELSE 0 END)" + basis + "1 = 1" + f.sql,
        f.p);
    int i = 0;
    for (const char* k : {"incoming", "outgoing", "booked", "ignored"}) {
      const int64_t n = c.opt<int64_t>(size_t(i)).value_or(0);
      zaehler[k] = n;
      if (k == tab) gesamt = n;
      ++i;
    }
    seiten = std::max<int64_t>(1, (gesamt + kZeilenJeSeite - 1) / kZeilenJeSeite);
    seite = std::clamp<int64_t>(formGanzzahl(ersterWert(r, "page")), 1, seiten);
    db::Params p = f.p;
    p.push_back(kZeilenJeSeite);
    p.push_back((seite - 1) * kZeilenJeSeite);
    const auto rows = s.DB.query(std::string("SELECT ") + kZeilenSpalten + basis + tabBedingung(tab) + f.sql +
                                     " ORDER BY bit.`transaction_date` DESC, bit.`id` DESC LIMIT ? OFFSET ?",
                                 p);
    // Proposals only for the lines of the page, over items loaded once.
    std::optional<VorschlagsKontext> k;
    if (tab == "incoming" || tab == "outgoing") k = vorschlagsKontextLaden(s, r);
    for (const auto& z : rows) zeilen.push_back(zeilenWert(z, k ? &*k : nullptr));
  } catch (const std::exception& e) {
    // Shown on the page: an empty list would claim there is nothing to do.
    log::line(log::kFehler, std::string("Bankimport: Zeilen laden: ") + e.what());
    d["LinesError"] = "Die Bankpositionen konnten nicht geladen werden. Bitte später erneut versuchen.";
  }
  tmpl::Map tabLinks;
  for (const char* k : {"incoming", "outgoing", "booked", "ignored"}) tabLinks[k] = listenLink(f, {{"tab", k}, {"page", ""}});
  tmpl::List seitenLinks;
  for (int64_t n = std::max<int64_t>(1, seite - 3); n <= std::min(seiten, seite + 3); ++n)
    seitenLinks.push_back(tmpl::Map{{"Page", n}, {"URL", listenLink(f, {{"tab", tab}, {"page", std::to_string(n)}})},
                                    {"Active", n == seite}});
  d["BankTab"] = tab;
  d["BankCounts"] = std::move(zaehler);
  d["BankRows"] = std::move(zeilen);
  d["BankPage"] = seite;
  d["BankTotalPages"] = seiten;
  d["BankTotalRows"] = gesamt;
  d["BankShowFrom"] = seite * kZeilenJeSeite - (kZeilenJeSeite - 1);
  d["BankShowTo"] = std::min(seite * kZeilenJeSeite, gesamt);
  d["PrevPageURL"] = listenLink(f, {{"tab", tab}, {"page", std::to_string(std::max<int64_t>(1, seite - 1))}});
  d["NextPageURL"] = listenLink(f, {{"tab", tab}, {"page", std::to_string(std::min(seiten, seite + 1))}});
  d["LastPageURL"] = listenLink(f, {{"tab", tab}, {"page", std::to_string(seiten)}});
  d["PageLinks"] = std::move(seitenLinks);
  d["TabURLs"] = std::move(tabLinks);
  d["BankReturnURL"] = listenLink(f, {{"tab", tab}, {"page", seite > 1 ? std::to_string(seite) : ""}});
  d["FilterResetURL"] = listenLink(ZeilenFilter{"", {}, false, "", "", "", "", "", f.konto, &nav}, {{"tab", tab}});
  d["FilterQ"] = f.q;
  d["FilterDateFrom"] = f.von;
  d["FilterDateTo"] = f.bis;
  d["FilterAmountMin"] = f.min;
  d["FilterAmountMax"] = f.max;
  d["FilterActive"] = f.aktiv;
  d["BankKontoFilter"] = f.konto;
  d["BankKontoFest"] = nav.KontoFest;
  d["BankNavAction"] = nav.Action;
  tmpl::List versteckt;
  for (const auto& [k, v] : nav.Params) versteckt.push_back(tmpl::Map{{"Name", k}, {"Value", v}});
  d["BankNavHidden"] = std::move(versteckt);
  d["BiEmbedBetrieb"] = ersterWert(r, "betrieb");
  return d;
}

void handleBankImportView(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  finance::BankImport lauf;
  try {
    lauf = s.BankImports->GetImport(*id);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Importlauf laden");
  }
  PageData d{{"Success", ersterWert(r, "success")}, {"Error", ersterWert(r, "error")}, {"Warning", ersterWert(r, "warning")}};
  const std::string q = trim(ersterWert(r, "q")), von = ersterWert(r, "date_from"), bis = ersterWert(r, "date_to");
  const auto min = fmtde::ParseFormDecimalOK(ersterWert(r, "amount_min"));
  const auto max = fmtde::ParseFormDecimalOK(ersterWert(r, "amount_max"));
  const bool aktiv = !q.empty() || !von.empty() || !bis.empty() || min || max;
  std::string sql = std::string("SELECT ") + kZeilenSpalten +
                    " FROM `bank_import_transactions` bit JOIN `bank_imports` bi ON bi.`id` = bit.`import_id` JOIN "
                    "`bank_accounts` ba ON ba.`id` = bi.`bank_account_id` LEFT JOIN `bookings` b ON b.`id` = "
                    "bit.`booking_id` WHERE bit.`import_id` = ?";
  db::Params p{*id};
  if (!q.empty()) {
    sql += " AND (LOWER(bit.`debtor_name`) LIKE ? OR LOWER(bit.`creditor_name`) LIKE ? OR LOWER(bit.`reference`) "
           "LIKE ?)";
    for (int i = 0; i < 3; ++i) p.push_back("%" + toLower(q) + "%");
  }
  if (!von.empty()) {
    sql += " AND bit.`transaction_date` >= ?";
    p.push_back(von);
  }
  if (!bis.empty()) {
    sql += " AND bit.`transaction_date` <= ?";
    p.push_back(bis);
  }
  if (min) {
    sql += " AND ABS(bit.`amount`) >= ?";
    p.push_back(*min);
  }
  if (max) {
    sql += " AND ABS(bit.`amount`) <= ?";
    p.push_back(*max);
  }
  sql += " ORDER BY bit.`transaction_date` DESC, bit.`id` DESC";
  tmpl::List zeilen;
  try {
    const auto rows = s.DB.query(sql, p);
    VorschlagsKontext k = vorschlagsKontextLaden(s, r);
    for (const auto& z : rows) zeilen.push_back(zeilenWert(z, &k));
    tmpl::List offene;
    for (const auto& f : k.Forderungen)
      offene.push_back(tmpl::Map{{"ID", f.DocumentID}, {"Number", f.DocumentNumber}, {"Party", f.CustomerName},
                                 {"OpenAmount", f.OpenAmount}});
    d["OpenInvoices"] = std::move(offene);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Bankimport-Transaktionen laden");
  }
  d["Import"] = tmpl::Map{{"ID", lauf.ID},
                          {"FileName", lauf.FileName},
                          {"BankAccountName", lauf.BankAccountName},
                          {"ImportType", lauf.ImportType},
                          {"ImportedAt", deutschZeit(lauf.ImportedAtFull.empty() ? lauf.ImportedAt : lauf.ImportedAtFull)}};
  d["Transactions"] = std::move(zeilen);
  tmpl::List andere;
  try {
    for (const auto& a : s.BankAccounts->List())
      if (a.ID != lauf.BankAccountID && a.ChartAccountID)
        andere.push_back(tmpl::Map{{"ID", a.ID}, {"Name", a.Name}, {"ChartAccountNumber", a.ChartAccountNumber.value_or("")}});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Gegenkonten laden: ") + e.what());
  }
  d["OtherAccounts"] = std::move(andere);
  tmpl::List stapel;
  try {
    for (const auto& a : s.Accounts->List(true))
      if (a.AccountType == "expense" || a.AccountType == "revenue")
        stapel.push_back(tmpl::Map{{"ID", a.ID}, {"Number", a.AccountNumber}, {"Name", a.Name}});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Stapelkonten laden: ") + e.what());
  }
  d["BulkAccounts"] = std::move(stapel);
  d["FilterQ"] = q;
  d["FilterDateFrom"] = von;
  d["FilterDateTo"] = bis;
  d["FilterAmountMin"] = ersterWert(r, "amount_min");
  d["FilterAmountMax"] = ersterWert(r, "amount_max");
  d["FilterActive"] = aktiv;
  render(s, w, r, "finance_bank_import_view", std::move(d));
}

// --- line and run actions -------------------------------------------------------

void handleBankImportIgnore(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("txId");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  const int64_t lauf = formGanzzahl(r.formValue("import_id"));
  const std::string ziel = rueckweg(r, lauf > 0 ? "/finance/bank-import/" + std::to_string(lauf) : "/finance/bank-import");
  try {
    s.BankImports->MarkTransactionIgnored(*id);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Position ignorieren");
    return weiter(w, r, ziel, "error", anzeigeText(e));
  }
  if (skriptAnfrage(r)) {
    w.header().set("Content-Type", "application/json");
    w.write(R"({"ok":true,"ignored":true,"message":"Transaktion ignoriert."})");
    return;
  }
  httpd::redirect(w, r, ziel, 303);
}

void handleBankImportUnignore(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("txId");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  try {
    s.BankImports->MarkTransactionNew(*id);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Ignorierung aufheben");
  }
  httpd::redirect(w, r, rueckweg(r, "/finance/bank-import?tab=ignored"), 303);
}

void handleBankImportDeleteIgnored(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("txId");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  const int64_t lauf = formGanzzahl(r.formValue("import_id"));
  const std::string ziel = rueckweg(r, lauf > 0 ? "/finance/bank-import/" + std::to_string(lauf) : "/finance/bank-import?tab=ignored");
  const auth::User* u = userFromContext(r);
  try {
    s.BankImports->DeleteIgnored(*id, u ? u->ID : 0);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Position löschen");
    return weiter(w, r, ziel, "error", anzeigeText(e));
  }
  protokollieren(s, r, "delete", "bank_import_transaction", std::to_string(*id));
  weiter(w, r, ziel, "success", "Position gelöscht. Sie wird bei künftigen Importen automatisch übersprungen.");
}

void handleBankImportDeletePending(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const int64_t lauf = formGanzzahl(r.formValue("import_id"));
  const std::string ziel = rueckweg(r, "/finance/bank-import");
  int64_t n = 0;
  try {
    n = s.BankImports->DeletePending(lauf);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Importlauf bereinigen");
    return weiter(w, r, ziel, "error", anzeigeText(e));
  }
  if (n == 0)
    return weiter(w, r, ziel, "warning",
                  "Zu diesem Importlauf gibt es keine offenen Datensätze mehr. Mit \"Aus der Liste nehmen\" "
                  "verschwindet er aus der Übersicht, bleibt aber für die Dublettenerkennung erhalten.");
  protokollieren(s, r, "delete_pending", "bank_import", std::to_string(lauf));
  weiter(w, r, ziel, "success", "Importlauf wurde um " + std::to_string(n) + " offene Datensätze bereinigt.");
}

void handleBankImportArchive(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const int64_t lauf = formGanzzahl(r.formValue("import_id"));
  const bool zurueckholen = r.formValue("restore") == "1";
  const std::string ziel = rueckweg(r, "/finance/bank-import");
  try {
    s.BankImports->SetImportArchived(lauf, !zurueckholen);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Importlauf ausblenden");
    return weiter(w, r, ziel, "error", anzeigeText(e));
  }
  weiter(w, r, ziel, "success",
         zurueckholen ? "Importlauf wieder eingeblendet."
                      : "Importlauf ausgeblendet. Er bleibt für die Dublettenerkennung erhalten und lässt sich "
                        "jederzeit wieder einblenden.");
}

void handleBankImportBulkBook(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const int64_t lauf = formGanzzahl(r.formValue("import_id"));
  std::string ziel = trim(r.formValue("return_to"));
  if (!httpd::istLokalesZiel(ziel)) {
    ziel = lauf >= 1 ? "/finance/bank-import/" + std::to_string(lauf) : "/finance/bank-import";
    if (const std::string tab = r.formValue("back_tab"); !tab.empty()) ziel += "?tab=" + httpd::queryEscape(tab);
  }
  std::vector<int64_t> ids;
  if (auto it = r.postForm.find("tx_ids[]"); it != r.postForm.end())
    for (const auto& v : it->second)
      if (const int64_t id = formGanzzahl(v); id >= 1 && std::find(ids.begin(), ids.end(), id) == ids.end())
        ids.push_back(id);
  if (ids.empty()) return weiter(w, r, ziel, "warning", "Bitte mindestens eine Position auswählen.");
  const int64_t betrieb = formGanzzahl(r.formValue("betrieb_id"));
  if (betrieb >= 1 && !requireBetriebAccess(s, r, betrieb))
    return weiter(w, r, ziel, "error", "Für den gewählten Betrieb fehlt die Berechtigung.");
  const auth::User* u = userFromContext(r);
  finance::BulkBookInput in;
  in.DebitAccountID = std::max<int64_t>(0, formGanzzahl(r.formValue("debit_account_id")));
  in.CreditAccountID = std::max<int64_t>(0, formGanzzahl(r.formValue("credit_account_id")));
  in.OtherAccountID = std::max<int64_t>(0, formGanzzahl(r.formValue("other_account_id")));
  in.BetriebID = std::max<int64_t>(0, betrieb);
  const std::string beschreibung = r.formValue("description");
  in.DescriptionTemplate = trim(beschreibung).empty() ? r.formValue("description_template") : beschreibung;
  in.Reference = r.formValue("reference");
  in.EnableVat = !r.formValue("enable_vat").empty();
  in.VatRate = fmtde::ParseFormDecimalOK(r.formValue("vat_rate")).value_or(0);
  in.VatAccountID = std::max<int64_t>(0, formGanzzahl(r.formValue("vat_account_id")));
  in.VatBookingMode = r.formValue("vat_booking_mode");
  in.CreatedBy = u ? u->ID : 0;
  finance::BulkBookResult erg;
  try {
    erg = finance::BulkBook(*s.BankImports, ids, finance::BookingRepository(s.DB), in);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Stapelbuchung");
    return weiter(w, r, ziel, "error", anzeigeText(e));
  }
  std::string text = std::to_string(erg.Booked) + " Position(en) im Stapel verbucht.";
  if (erg.Linked >= 1)
    text += " " + std::to_string(erg.Linked) +
            " Position(en) waren bereits gebucht und wurden mit der vorhandenen Buchung verknüpft.";
  if (erg.Skipped > 0) text += " " + std::to_string(erg.Skipped) + " wurden übersprungen.";
  if (erg.Booked != 0 || erg.Linked != 0) return weiter(w, r, ziel, "success", text);
  weiter(w, r, ziel, "error", erg.Errors.empty() ? text : erg.Errors.front());
}

}  // namespace kh::web
