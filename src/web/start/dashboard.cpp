#include "web/start/dashboard.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <tuple>

#include "auth/service.h"
#include "auth/session.h"
#include "betriebe/belege/belege.h"
#include "betriebe/belege/beleg_listen.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/mahnwesen/dunning.h"
#include "common/log.h"
#include "common/strings.h"
#include "db/kept.h"
#include "finance/kostenstellen.h"
#include "finance/ledger.h"
#include "httpd/helpers.h"
#include "settings/settings.h"
#include "tasks/tasks.h"
#include "tmpl/describe.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "backup/profil.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/uhr.h"

namespace kh::web {
namespace {

struct Landung {
  const char* recht;
  const char* adresse;
};
constexpr Landung kLandung[] = {
    {"dashboard", "/dashboard"},
    {"betriebe.customers", "/betriebe/customers"},
    {"betriebe.products", "/betriebe/products"},
    {"betriebe.offers", "/betriebe/offers"},
    {"betriebe.delivery_notes", "/betriebe/delivery-notes"},
    {"betriebe.invoices", "/betriebe/invoices"},
    {"betriebe.shipping", "/betriebe/shipping"},
    {"betriebe.incoming", "/betriebe/incoming"},
    {"betriebe.subscriptions", "/subscriptions"},
    {"betriebe.rentals", "/betriebe/vermietung"},
    {"projects.view", "/projects"},
    {"betriebe_statistics", "/betriebe/statistics"},
    {"betriebe.view", "/betriebe"},
    {"finance.view", "/finance"},
    {"costcenters", "/costcenters"},
    {"contacts.view", "/contacts"},
    {"documents.view", "/documents"},
    {"tasks", "/tasks"},
    {"reports.finance", "/reports"},
    {"backup", "/backup"},
    {"gdpr", "/gdpr"},
    {"users", "/users"},
    {"settings.view", "/settings"},
};

std::tm lokaleZeit() {
  std::tm tm = uhr::lokal(uhr::jetzt());
  return tm;
}

std::string formatiert(const char* fmt) {
  std::tm tm = lokaleZeit();
  char buf[32];
  std::strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}

std::string heute() { return formatiert("%Y-%m-%d"); }

// The statement with the business filter of the request where the SQL has
// the marker "{F}", and its parameters in order.
std::pair<std::string, db::Params> mitFilter(Server& s, const httpd::Request& r, std::string sql,
                                             std::string_view spalte, db::Params args) {
  auto pos = sql.find("{F}");
  if (pos == std::string::npos) return {std::move(sql), std::move(args)};
  auto [frag, fargs] = betriebSQLFilter(s, r, spalte);
  // Parameters of the filter stand where the marker stands: every "?"
  // before it belongs to args' front part.
  size_t vorher = std::min(size_t(std::count(sql.begin(), sql.begin() + long(pos), '?')), args.size());
  sql.replace(pos, 3, frag);
  db::Params alle(args.begin(), args.begin() + long(vorher));
  alle.insert(alle.end(), fargs.begin(), fargs.end());
  alle.insert(alle.end(), args.begin() + long(vorher), args.end());
  return {std::move(sql), std::move(alle)};
}

// The rows of one of the page's statements, kept while the database has not
// changed. Statement and parameters together are the key, so two requests
// share a result only where they would read the same; the page hands dates
// to its statements as parameters and never asks SQL for the time.
db::Rows gelesen(Server& s, const std::string& sql, const db::Params& args) {
  auto v = s.DB.version();
  if (!v) return s.DB.query(sql, args);
  std::string key = sql;
  for (const auto& a : args) {
    const auto& st = a.storage();
    key += '\x1f';
    if (const auto* i = std::get_if<int64_t>(&st)) {
      key += 'i' + std::to_string(*i);
    } else if (const auto* d = std::get_if<double>(&st)) {
      char b[sizeof(double)];
      std::memcpy(b, d, sizeof b);
      key += 'd';
      key.append(b, sizeof b);
    } else if (const auto* t = std::get_if<std::string>(&st)) {
      key += 's' + std::to_string(t->size()) + ':' + *t;
    } else if (const auto* bl = std::get_if<db::Blob>(&st)) {
      key += 'b' + std::to_string(bl->size()) + ':';
      key.append(bl->begin(), bl->end());
    } else {
      key += 'n';
    }
  }
  static db::Kept<std::pair<int64_t, std::string>, db::Rows> gemerkt(512);
  return gemerkt.get(v, {s.Kennung, std::move(key)}, [&] { return s.DB.query(sql, args); });
}

db::Rows abfrage(Server& s, const httpd::Request& r, std::string sql, std::string_view spalte, db::Params args) {
  auto [q, a] = mitFilter(s, r, std::move(sql), spalte, std::move(args));
  return gelesen(s, q, a);
}

// A figure or list that cannot be read shows as empty; the log says why.
void dashFehler(const std::exception& e) { log::line(log::kFehler, std::string("Startseite: ") + e.what()); }

int64_t zahl(Server& s, const httpd::Request& r, const std::string& sql, std::string_view spalte,
             db::Params args = {}) {
  try {
    auto rows = abfrage(s, r, sql, spalte, std::move(args));
    return rows.empty() ? 0 : rows[0].get<int64_t>(0);
  } catch (const std::exception& e) {
    dashFehler(e);
    return 0;
  }
}

std::string textOder(const db::Row& row, size_t i) { return row.opt<std::string>(i).value_or(""); }

// Whether the store behind a figure is installed. Several figures read
// tables that an installation may not have; the server read the list of
// tables when it started. Should that have failed, the answer is asked once
// and kept per server (the schema does not change while the server runs).
bool tabelleDa(Server& s, const char* tabelle) {
  if (s.Tabellen) return s.Tabellen->count(std::string_view(tabelle)) > 0;
  static std::mutex mu;
  static std::map<std::pair<int64_t, std::string>, bool> bekannt;
  auto key = std::make_pair(s.Kennung, std::string(tabelle));
  {
    std::lock_guard<std::mutex> l(mu);
    auto it = bekannt.find(key);
    if (it != bekannt.end()) return it->second;
  }
  bool da = false;
  try {
    da = s.DB.tableExists(tabelle);
  } catch (const std::exception&) {
    return false;
  }
  std::lock_guard<std::mutex> l(mu);
  bekannt[key] = da;
  return da;
}

}  // namespace

std::string landingPage(const auth::User& u) {
  for (const auto& l : kLandung)
    if (u.Can(l.recht)) return l.adresse;
  return "/profile";
}

std::string accountingBasis(const db::DB& db) {
  // Both settings in one statement; an unreadable table counts as unset.
  std::string basis, versteuerung;
  try {
    for (const auto& row : db.query("SELECT `key`, `value` FROM `settings` WHERE `key` IN ('finance_overview_basis', "
                                    "'vat_taxation_type')"))
      (row.get<std::string>(0) == "finance_overview_basis" ? basis : versteuerung) =
          trim(row.opt<std::string>(1).value_or(""));
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Übersicht: Einstellungen der Auswertung lesen: ") + ex.what());
  }
  if (basis == "ist" || basis == "soll") return basis;
  return versteuerung == "ist" ? "ist" : "soll";
}

std::string normalizeAnyDate(const db::Value& v) {
  if (const auto* s = std::get_if<std::string>(&v.storage())) return s->substr(0, 10);
  if (const auto* b = std::get_if<db::Blob>(&v.storage()))
    return std::string(b->begin(), b->begin() + long(std::min<size_t>(10, b->size())));
  return "";
}

std::string normalizeAnyDateTime(const db::Value& v) {
  if (const auto* s = std::get_if<std::string>(&v.storage())) return s->substr(0, 16);
  if (const auto* b = std::get_if<db::Blob>(&v.storage()))
    return std::string(b->begin(), b->begin() + long(std::min<size_t>(16, b->size())));
  return "";
}

int64_t DashProject::BudgetPct() const {
  if (!Budget || *Budget <= 0) return -1;
  int64_t p = int64_t(TotalAmount / *Budget * 100 + 0.5);
  return std::min<int64_t>(p, 100);
}

DashIncoming dashIncoming(Server& s, const httpd::Request& r) {
  // Counted and summed in SQL over the open-invoice index: a business with
  // many thousand open invoices hands back one row, not all of them.
  // An invoice in a foreign currency without a rate has no open amount
  // (NULL): it counts, and counts as missing its rate.
  DashIncoming d;
  try {
    auto rows = abfrage(s, r,
                        "SELECT COUNT(*), COALESCE(SUM(offen), 0), COUNT(*) - COUNT(offen) FROM ("
                        "SELECT CASE WHEN currency IS NULL OR currency = '' OR currency = 'EUR' "
                        "THEN total_gross - COALESCE(paid_amount, 0) "
                        "WHEN exchange_rate > 0 THEN total_gross / exchange_rate - COALESCE(paid_amount, 0) "
                        "END AS offen FROM incoming_invoices "
                        "WHERE status IN ('new', 'checked', 'booked') AND total_gross > 0{F}) t "
                        "WHERE offen IS NULL OR offen > 0.004",
                        "betrieb_id", {});
    if (!rows.empty()) {
      d.Count = rows[0].get<int64_t>(0);
      d.Amount = rows[0].get<double>(1);
      d.MissingRate = rows[0].get<int64_t>(2);
    }
  } catch (const std::exception& e) {
    dashFehler(e);
    return {};
  }
  return d;
}

// The cost centres of the current year at or above their warning share,
// counted from the bookings the user may see; at most five.
tmpl::List dashBudgetWarnings(Server& s, const httpd::Request& r) {
  tmpl::List out;
  try {
    const std::string jahr = std::to_string(lokaleZeit().tm_year + 1900);
    const auto freigabe = allowedBetriebIDsForRequest(s, r);
    const finance::Betriebsbereich bereich{freigabe.Restricted, freigabe.IDs};
    // Kept like the page's other figures until something is committed: the
    // year's bookings are summed once, not on every view.
    using Schluessel = std::tuple<int64_t, std::string, bool, std::vector<int64_t>>;
    static db::Kept<Schluessel, std::vector<finance::CostCenter>> gemerkt(256);
    const auto warnungen =
        gemerkt.get(s.DB.version(), Schluessel{s.Kennung, jahr, freigabe.Restricted, freigabe.IDs}, [&] {
          return finance::CostCenterRepository(s.DB).BudgetWarnings(jahr + "-01-01", jahr + "-12-31", 5, bereich);
        });
    for (const auto& c : warnungen)
      out.push_back(tmpl::Map{{"Number", c.Number},
                              {"Name", c.Name},
                              {"Spent", c.Spent},
                              {"AnnualBudget", c.BudgetAnnual.value_or(0)},
                              {"UsedPct", c.PctUsed()},
                              {"ProgressBarClass", c.ProgressBarClass()},
                              {"ProgressBarWidth", c.ProgressBarWidth()}});
  } catch (const std::exception& e) {
    dashFehler(e);
    return {};
  }
  return out;
}

// The open tasks due within the next seven days, overdue ones included;
// only for users who hold "tasks", and of the businesses they may see.
tmpl::Value dashDueTasks(Server& s, const httpd::Request& r, const auth::User& u) {
  if (!u.Can("tasks")) return tmpl::List{};
  try {
    // The same list for every user who sees the same businesses; kept
    // until something is committed or the day moves on.
    const auto f = allowedBetriebIDsForRequest(s, r);
    tasks::Repository::Betriebe erlaubt;
    std::string erlaubtSchluessel = "alle";
    if (f.Restricted) {
      erlaubt = f.IDs;
      erlaubtSchluessel.clear();
      for (int64_t id : f.IDs) erlaubtSchluessel += std::to_string(id) + ",";
    }
    static db::Kept<std::tuple<int64_t, std::string, std::string>, std::vector<tasks::Task>> gemerkt(64);
    const std::string bis = uhr::heuteISO(7);
    return tmpl::toValue(gemerkt.get(s.DB.version(), {s.Kennung, bis, erlaubtSchluessel},
                                     [&] { return tasks::Repository(s.DB).DueSoon(bis, 10, erlaubt); }));
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Dashboard: fällige Aufgaben nicht lesbar: ") + e.what());
    return tmpl::List{};
  }
}

// The open invoices and the latest final documents of the businesses the
// user may see, kept until something is committed. A failed read says so on
// the card: an empty list would claim that there are no documents.
void dashBelege(Server& s, const httpd::Request& r, dashStats& stats) {
  const auto freigabe = allowedBetriebIDsForRequest(s, r);
  const std::string h = heute();
  using Schluessel = std::tuple<int64_t, std::string, bool, std::vector<int64_t>>;
  static db::Kept<Schluessel, betriebe::DashboardStats> gemerkt(256);
  betriebe::DashboardStats d;
  try {
    d = gemerkt.get(s.DB.version(), Schluessel{s.Kennung, h, freigabe.Restricted, freigabe.IDs}, [&] {
      std::vector<int64_t> erlaubt = freigabe.IDs;
      if (!freigabe.Restricted) {
        erlaubt.clear();
        for (const auto& row : s.DB.query("SELECT `id` FROM `betriebe`")) erlaubt.push_back(row.get<int64_t>(0));
      }
      return betriebe::NeuesDocumentRepository(s.DB).DashboardStats(h, 0, erlaubt);
    });
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Startseite: Rechnungskennzahlen und neueste Belege nicht lesbar: ") + e.what());
    stats.BelegeFehler = "Die letzten Belege konnten nicht geladen werden.";
    return;
  }
  stats.OpenInvoices = d.OpenInvoices;
  stats.OpenInvoicesAmount = d.OpenInvoicesAmount;
  stats.OverdueInvoices = d.OverdueInvoices;
  for (const auto& b : d.RecentDocuments)
    stats.RecentDocuments.push_back(tmpl::Map{{"ID", b.ID},
                                              {"DocumentNumber", b.DocumentNumber},
                                              {"DocumentType", b.DocumentType},
                                              {"CustomerName", b.CustomerName},
                                              {"DocumentDate", b.DocumentDate},
                                              {"TotalGross", b.TotalGross},
                                              {"Status", b.Status}});
}

std::vector<DashAppointment> dashAppointments(Server& s, const httpd::Request& r) {
  std::vector<DashAppointment> out;
  if (!tabelleDa(s, "erp_appointments")) return out;
  db::Rows rows;
  try {
    rows = abfrage(s, r,
                   "SELECT a.id, a.title, a.location, a.start_at, a.all_day, a.project_id, p.project_number, p.name "
                   "FROM erp_appointments a JOIN erp_projects p ON p.id = a.project_id "
                   "WHERE a.start_at >= ? AND a.status <> 'cancelled'{F} ORDER BY a.start_at ASC LIMIT 6",
                   "a.betrieb_id", {formatiert("%Y-%m-%d %H:%M:%S")});
  } catch (const std::exception& e) {
    dashFehler(e);
    return out;
  }
  for (const auto& row : rows) {
    DashAppointment a;
    a.ID = row.get<int64_t>(0);
    a.Title = textOder(row, 1);
    a.Location = row.opt<std::string>(2);
    a.StartAt = normalizeAnyDateTime(row.at(3));
    a.AllDay = row.opt<int64_t>(4).value_or(0) != 0;
    a.ProjectID = row.opt<int64_t>(5).value_or(0);
    a.ProjectNumber = row.opt<std::string>(6);
    a.ProjectName = row.opt<std::string>(7);
    out.push_back(std::move(a));
  }
  return out;
}

std::pair<std::vector<DashSubscription>, int64_t> dashSubscriptions(Server& s, const httpd::Request& r) {
  const std::string bedingung =
      "s.auto_renew = 1 AND sp.non_renewable = 0 AND s.status IN ('aktiv', 'offen') AND s.end_date <= ? "
      "AND NOT EXISTS (SELECT 1 FROM subscription_invoice_items i WHERE i.subscription_id = s.id "
      "AND i.period_start > s.end_date){F}";
  std::vector<DashSubscription> liste;
  if (!tabelleDa(s, "subscription_products") || !tabelleDa(s, "subscription_invoice_items")) return {{}, 0};
  std::string h = heute();
  try {
    auto rows = abfrage(s, r,
                        "SELECT s.id, s.subscription_number, s.end_date, s.betrieb_id, sp.name, c.company_name, "
                        "c.first_name, c.last_name FROM subscriptions s "
                        "JOIN subscription_products sp ON sp.id = s.product_id "
                        "LEFT JOIN customers c ON c.id = s.customer_id WHERE " +
                            bedingung + " ORDER BY s.end_date ASC LIMIT 6",
                        "s.betrieb_id", {h});
    for (const auto& row : rows) {
      DashSubscription d;
      d.ID = row.get<int64_t>(0);
      d.SubscriptionNumber = textOder(row, 1);
      std::string end = normalizeAnyDate(row.at(2));
      if (!end.empty()) d.EndDate = end;
      d.BetriebID = row.opt<int64_t>(3).value_or(0);
      d.ProductName = row.opt<std::string>(4);
      std::string kunde = customerDisplayName(row.opt<std::string>(5), row.opt<std::string>(6), row.opt<std::string>(7));
      if (!kunde.empty()) d.CustomerDisplay = kunde;
      liste.push_back(std::move(d));
    }
  } catch (const std::exception& e) {
    dashFehler(e);
    return {{}, 0};
  }
  int64_t anzahl = zahl(s, r,
                        "SELECT COUNT(*) FROM subscriptions s JOIN subscription_products sp ON sp.id = s.product_id "
                        "WHERE " + bedingung,
                        "s.betrieb_id", {h});
  return {liste, anzahl};
}

std::vector<DashProject> dashProjects(Server& s, const httpd::Request& r) {
  struct Zeile {
    DashProject p;
    std::string geaendert;
  };
  std::vector<Zeile> zeilen;
  db::Rows rows;
  try {
    rows = abfrage(s, r,
                   "SELECT p.id, p.project_number, p.name, p.status, p.budget, c.company_name, c.first_name, "
                   "c.last_name, p.updated_at, "
                   "COALESCE(SUM(CASE WHEN e.entry_type = 'time' AND COALESCE(e.is_travel, 0) = 0 THEN e.quantity "
                   "ELSE 0 END), 0), "
                   "COALESCE(SUM(CASE WHEN COALESCE(e.billed, 0) = 0 THEN e.amount ELSE 0 END), 0), "
                   "COALESCE(SUM(e.amount), 0), MAX(e.updated_at) "
                   "FROM erp_projects p LEFT JOIN customers c ON c.id = p.customer_id "
                   "LEFT JOIN erp_project_entries e ON e.project_id = p.id "
                   "WHERE p.status IN ('active', 'paused'){F} "
                   "GROUP BY p.id, p.project_number, p.name, p.status, p.budget, c.company_name, c.first_name, "
                   "c.last_name, p.updated_at",
                   "p.betrieb_id", {});
  } catch (const std::exception& e) {
    dashFehler(e);
    return {};
  }
  for (const auto& row : rows) {
    Zeile z;
    z.p.ID = row.get<int64_t>(0);
    z.p.ProjectNumber = textOder(row, 1);
    z.p.Name = textOder(row, 2);
    z.p.Status = textOder(row, 3);
    z.p.Budget = row.opt<double>(4);
    std::string kunde = customerDisplayName(row.opt<std::string>(5), row.opt<std::string>(6), row.opt<std::string>(7));
    if (!kunde.empty()) z.p.CustomerName = kunde;
    z.p.Hours = row.get<double>(9);
    z.p.OpenAmount = row.get<double>(10);
    z.p.TotalAmount = row.get<double>(11);
    z.geaendert = normalizeAnyDateTime(row.at(8));
    std::string eintrag = normalizeAnyDateTime(row.at(12));
    if (!eintrag.empty() && eintrag > z.geaendert) z.geaendert = eintrag;
    zeilen.push_back(std::move(z));
  }
  std::stable_sort(zeilen.begin(), zeilen.end(), [](const Zeile& a, const Zeile& b) {
    if (a.geaendert != b.geaendert) return a.geaendert > b.geaendert;
    std::string na = toLower(a.p.Name), nb = toLower(b.p.Name);
    if (na != nb) return na < nb;
    return a.p.ProjectNumber < b.p.ProjectNumber;
  });
  std::vector<DashProject> out;
  for (size_t i = 0; i < zeilen.size() && i < 6; ++i) out.push_back(std::move(zeilen[i].p));
  return out;
}

namespace {

// Counts of the dashboard asked in one statement: each is a scalar
// sub-query with the business filter of the request where it has the
// marker "{F}". When the one statement fails (a table missing), each count
// is asked on its own, so that one broken figure shows as 0 and the others
// stay right.
class Zaehlungen {
 public:
  Zaehlungen(Server& s, const httpd::Request& r) : s_(s), r_(r) {}

  // The index of the count, for wert(). sql is a literal of the page.
  size_t dazu(std::string_view sql, std::string_view spalte = {}, db::Params args = {}) {
    teile_.push_back({sql, spalte, std::move(args)});
    return teile_.size() - 1;
  }

  void lesen() {
    werte_.assign(teile_.size(), 0);
    if (teile_.empty()) return;
    std::string sql = "SELECT ";
    size_t laenge = sql.size();
    for (const Teil& t : teile_) laenge += t.sql.size() + 64;
    sql.reserve(laenge);
    db::Params args;
    for (size_t i = 0; i < teile_.size(); ++i) {
      sql += i ? ", (" : "(";
      anhaengen(sql, args, teile_[i]);
      sql += ')';
    }
    try {
      auto rows = gelesen(s_, sql, args);
      if (rows.empty()) throw db::NoRows();
      for (size_t i = 0; i < teile_.size(); ++i) werte_[i] = rows[0].opt<int64_t>(i).value_or(0);
      return;
    } catch (const std::exception&) {
      // one by one below
    }
    for (size_t i = 0; i < teile_.size(); ++i) {
      try {
        std::string einzeln;
        db::Params a;
        anhaengen(einzeln, a, teile_[i]);
        werte_[i] = s_.DB.queryRow(einzeln, a).opt<int64_t>(0).value_or(0);
      } catch (const std::exception& e) {
        dashFehler(e);
      }
    }
  }

  int64_t wert(size_t i) const { return werte_.at(i); }

 private:
  struct Teil {
    std::string_view sql;
    std::string_view spalte;
    db::Params args;
  };

  // The business filter of the request for a column, asked once.
  const std::pair<std::string, db::Params>& filter(std::string_view spalte) {
    for (const auto& [k, f] : filter_)
      if (k == spalte) return f;
    filter_.emplace_back(spalte, betriebSQLFilter(s_, r_, spalte));
    return filter_.back().second;
  }

  // The part's statement with the filter where it has the marker "{F}",
  // its parameters in order (as mitFilter builds them).
  void anhaengen(std::string& sql, db::Params& args, const Teil& t) {
    const size_t pos = t.sql.find("{F}");
    if (pos == std::string_view::npos) {
      sql += t.sql;
      args.insert(args.end(), t.args.begin(), t.args.end());
      return;
    }
    const auto& [frag, fargs] = filter(t.spalte);
    const size_t vorher = std::min(size_t(std::count(t.sql.begin(), t.sql.begin() + long(pos), '?')), t.args.size());
    sql.append(t.sql.substr(0, pos));
    sql += frag;
    sql.append(t.sql.substr(pos + 3));
    args.insert(args.end(), t.args.begin(), t.args.begin() + long(vorher));
    args.insert(args.end(), fargs.begin(), fargs.end());
    args.insert(args.end(), t.args.begin() + long(vorher), t.args.end());
  }

  Server& s_;
  const httpd::Request& r_;
  std::vector<Teil> teile_;
  std::vector<int64_t> werte_;
  std::vector<std::pair<std::string_view, std::pair<std::string, db::Params>>> filter_;
};

}  // namespace

std::vector<DashAufgabe> dashZuErledigen(Server& s, const httpd::Request& r, const auth::User& u) {
  std::vector<DashAufgabe> out;
  auto karte = [&](int64_t n, const char* text, const char* hinweis, const char* link, const char* symbol,
                   const char* farbe) {
    if (n > 0) out.push_back({n, text, hinweis, link, symbol, farbe});
  };
  const std::string h = heute();
  constexpr size_t kKeine = size_t(-1);
  Zaehlungen z(s, r);
  const bool eingang = u.Can("betriebe.incoming");
  const bool rechnungen = u.Can("betriebe.invoices");
  const bool mahnwesen = u.Can("betriebe.dunning");
  const bool lager = u.Can("betriebe.stock") || u.Can("betriebe.products");
  // Bank statements and SEPA requests belong to no business: only for users
  // who see them all.
  const bool finanzen = u.Can("finance") && !allowedBetriebIDsForRequest(s, r).Restricted;
  size_t neueEingaenge = kKeine, ueberfaellig = kKeine, entwuerfe = kKeine, unterBestand = kKeine,
         kontobewegungen = kKeine, sepaRueck = kKeine, sepaLast = kKeine, sepaUeber = kKeine;
  if (eingang) neueEingaenge = z.dazu("SELECT COUNT(*) FROM incoming_invoices WHERE status = 'new'{F}", "betrieb_id");
  if (rechnungen || mahnwesen)
    ueberfaellig = z.dazu(
        "SELECT COUNT(*) FROM documents WHERE document_type = 'invoice' AND is_locked = 1 AND "
        "(status = 'overdue' OR (status IN ('open', 'sent', 'partially_paid') AND due_date IS NOT NULL AND "
        "due_date < ?)){F}",
        "betrieb_id", {h});
  if (rechnungen)
    entwuerfe = z.dazu(
        "SELECT COUNT(*) FROM documents WHERE document_type = 'invoice' AND is_locked = 0 AND status = 'draft'{F}",
        "betrieb_id");
  if (lager)
    unterBestand = z.dazu(
        "SELECT COUNT(*) FROM products p WHERE p.is_active = 1 AND p.track_stock = 1 AND p.min_stock > 0 AND "
        "COALESCE((SELECT SUM(l.quantity) FROM product_variants v JOIN stock_levels l ON l.variant_id = v.id "
        "WHERE v.product_id = p.id), 0) < p.min_stock");
  if (finanzen && tabelleDa(s, "bank_import_transactions"))
    kontobewegungen = z.dazu("SELECT COUNT(*) FROM bank_import_transactions t JOIN bank_imports i ON i.id = t.import_id WHERE t.status = "
        "'new' AND i.lauf_id IS NULL");
  if (finanzen) {
    sepaRueck = z.dazu("SELECT COUNT(*) FROM sepa_requests WHERE status = 'returned'");
    sepaLast = z.dazu("SELECT COUNT(*) FROM sepa_requests WHERE status = 'open' AND request_type = 'direct_debit'");
    sepaUeber =
        z.dazu("SELECT COUNT(*) FROM sepa_requests WHERE status = 'open' AND request_type = 'credit_transfer'");
  }
  z.lesen();
  auto wert = [&](size_t i) { return i == kKeine ? 0 : z.wert(i); };

  if (eingang)
    karte(wert(neueEingaenge), "Eingangsrechnungen prüfen und buchen", "Status „neu“",
          "/betriebe/incoming?status=new", "bi-file-earmark-arrow-down", "primary");
  if (rechnungen) {
    karte(wert(ueberfaellig), "Rechnungen überfällig", "Zahlung anmahnen", "/betriebe/invoices?pay[]=overdue",
          "bi-exclamation-octagon", "danger");
    karte(wert(entwuerfe), "Rechnungsentwürfe", "noch nicht festgeschrieben", "/betriebe/invoices?pay[]=draft",
          "bi-pencil-square", "secondary");
  }
  if (mahnwesen) {
    int64_t betrieb = 0;
    try {
      betrieb = currentBetrieb(s, r).ID;
    } catch (const KeinAktuellerBetrieb&) {
      betrieb = 0;  // no current business: no dunning cards
    }
    // Only when some invoice is overdue can a dunning be due or unsent.
    if (betrieb > 0 && wert(ueberfaellig) > 0) {
      betriebe::Mahnkennzahlen k;
      try {
        betriebe::DunningRepository mahnungen(s.DB);
        k = mahnungen.KennzahlenDesBetriebs(betrieb);
      } catch (const std::exception& e) {
        log::line(log::kFehler, std::string("Mahnkennzahlen der Startseite: ") + e.what());
      }
      karte(k.Faellig, "Mahnungen fällig", "laut Mahnstufen – im Stapel erstellen", "/betriebe/dunnings",
            "bi-envelope-exclamation", "danger");
      karte(k.Unversendet, "Mahnungen noch nicht versendet", "drucken oder per E-Mail senden",
            "/betriebe/dunnings?tab=history&versand=offen", "bi-send", "warning");
    }
  }
  if (u.Can("backup")) {
    // A restore without the key file leaves every profile unreadable: its
    // backups fail each run, which nobody sees who does not open the page.
    int64_t unlesbar = 0;
    for (const auto& p : backup::LoadProfiles(s.DB, s.EncryptionKey))
      if (p.Unlesbar) ++unlesbar;
    karte(unlesbar, "Sicherungsprofile: Zugangsdaten nicht lesbar – Schlüsseldatei fehlt",
          "ihre Sicherungen schlagen fehl", "/backup", "bi-shield-exclamation", "danger");
  }
  if (lager)
    karte(wert(unterBestand), "Artikel unter Mindestbestand", "nachbestellen", "/betriebe/products?unter=1",
          "bi-box-seam", "warning");
  if (kontobewegungen != kKeine)
    karte(wert(kontobewegungen), "Kontobewegungen zuordnen", "aus importierten Auszügen", "/finance/bank-import",
          "bi-bank", "primary");
  if (finanzen) {
    karte(wert(sepaRueck), "SEPA-Rückläufer klären", "Rücklastschriften und zurückgekommene Überweisungen",
          "/finance/sepa-export#tab-ret", "bi-arrow-return-left", "danger");
    karte(wert(sepaLast), "SEPA-Lastschriften einziehen", "bereit zum Export", "/finance/sepa-export#tab-dd",
          "bi-box-arrow-in-down", "success");
    karte(wert(sepaUeber), "SEPA-Überweisungen ausführen", "bereit zum Export", "/finance/sepa-export#tab-ct",
          "bi-box-arrow-up-right", "success");
  }
  return out;
}

void handleStartseite(Server&, httpd::Request& r, httpd::Response& w) {
  const auth::User* u = userFromContext(r);
  if (!u) {
    httpd::redirect(w, r, "/login", 303);
    return;
  }
  httpd::redirect(w, r, landingPage(*u), 303);
}

void handleDashboard(Server& s, httpd::Request& r, httpd::Response& w) {
  const auth::User* u = userFromContext(r);
  if (!u) {
    httpd::redirect(w, r, "/login", 303);
    return;
  }
  dashStats stats;
  // The basis and the year's sums are kept per server while nothing was
  // committed, like the figures below.
  static db::Kept<int64_t, std::string> basisGemerkt;
  static db::Kept<std::tuple<int64_t, std::string, std::string>, std::pair<double, double>> jahrGemerkt;
  stats.FinanceBasis = basisGemerkt.get(s.DB.version(), s.Kennung, [&] { return accountingBasis(s.DB); });
  // Revenue and expenses of the year come from the ledger, summed over all
  // businesses: only a user who sees every business gets them.
  if (u->Can("finance.view") && !allowedBetriebIDsForRequest(s, r).Restricted) {
    try {
      std::string start = std::to_string(lokaleZeit().tm_year + 1900) + "-01-01";
      std::tie(stats.RevenueYear, stats.ExpensesYear) =
          jahrGemerkt.get(s.DB.version(), {s.Kennung, start, stats.FinanceBasis}, [&] {
            return finance::BookingRepository(s.DB).YearRevenueExpense(start, stats.FinanceBasis);
          });
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Dashboard: Erlöse und Aufwand nicht lesbar: ") + e.what());
    }
  }
  stats.ResultYear = stats.RevenueYear - stats.ExpensesYear;
  if (u->Can("betriebe.invoices")) dashBelege(s, r, stats);

  auto [abos, aboAnzahl] = dashSubscriptions(s, r);
  PageData data;
  data["CurrentYear"] = int64_t(lokaleZeit().tm_year + 1900);
  data["Stats"] = tmpl::toValue(std::move(stats));
  data["DueTasks"] = dashDueTasks(s, r, *u);
  data["BudgetWarnings"] = dashBudgetWarnings(s, r);
  data["Incoming"] = tmpl::toValue(dashIncoming(s, r));
  data["ZuErledigen"] = tmpl::toValue(dashZuErledigen(s, r, *u));
  data["UpcomingAppointments"] = tmpl::toValue(dashAppointments(s, r));
  data["DueSubscriptions"] = tmpl::toValue(std::move(abos));
  data["DueSubscriptionCount"] = aboAnzahl;
  data["RecentProjects"] = tmpl::toValue(dashProjects(s, r));
  render(s, w, r, "dashboard", std::move(data));
}

}  // namespace kh::web
