#include "web/start/dashboard.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "fmtde/fmtde.h"
#include "sysinfo/sysinfo.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "auth/service.h"
#include "auth/session.h"
#include "betriebe/belege/belege.h"
#include "betriebe/belege/beleg_listen.h"
#include "betriebe/eingang/eingang.h"
#include "betriebe/lager/lager.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/zugriff.h"
#include "calendar/calendar.h"
#include "betriebe/mahnwesen/dunning.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/behalten.h"
#include "finance/bankimport/bankimport.h"
#include "finance/geschaeftsjahre.h"
#include "finance/kostenstellen.h"
#include "finance/ledger.h"
#include "finance/sepa/sepa_queue.h"
#include "geheim/geheim.h"
#include "httpd/helpers.h"
#include "projects/projects.h"
#include "settings/settings.h"
#include "subscriptions/subscriptions.h"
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

// The mark of the database's committed state that the kept cards carry.
using Stand = decltype(std::declval<Server&>().DB.version())::value_type;
template <class Key, class Value>
using Gemerkt = Behalten<Stand, Key, Value>;

// What every card of one dashboard view reads alike, read once when the
// view begins: the database's mark, the businesses the user may see and
// the local time; the businesses when the first card asks (a failure to
// read them is that card's to report). A card called outside a view reads
// them itself.
struct Ansicht {
  const Server* server = nullptr;
  const httpd::Request* anfrage = nullptr;
  std::optional<Stand> stand;
  std::optional<betriebe::BetriebFreigabe> freigabe;
  std::tm zeit{};
};
thread_local Ansicht* laufendeAnsicht = nullptr;

// The mark a view's cards are read at: the database's own, or while
// commits come faster than views the mark an earlier view read them at, by
// the rule of the menu counters (gelesenesDientNoch), so that under steady
// writes a server reads the cards once per that time, not once per view.
// A view that reads afresh makes its mark the one the next views use.
std::optional<Stand> ansichtsStand(Server& s) {
  // Taken before any card reads: a commit during the view makes the values
  // read for this mark stale at the next view, never wrong.
  const std::optional<Stand> jetzt = s.DB.version();
  if (!jetzt) return jetzt;
  // One entry per open database.
  static Gelesenes<int64_t, Stand, Stand> zuletzt(256);
  if (auto da = zuletzt.dient(s.Kennung, jetzt)) return da;
  zuletzt.merken(s.Kennung, jetzt, std::chrono::steady_clock::now(), *jetzt);
  return jetzt;
}

// Holds the view's common values while the handler of the view runs on
// this thread.
class AnsichtRahmen {
 public:
  AnsichtRahmen(Server& s, const httpd::Request& r) {
    a_.server = &s;
    a_.anfrage = &r;
    a_.stand = ansichtsStand(s);
    a_.zeit = uhr::lokal(uhr::jetzt());
    laufendeAnsicht = &a_;
  }
  ~AnsichtRahmen() { laufendeAnsicht = nullptr; }
  AnsichtRahmen(const AnsichtRahmen&) = delete;
  AnsichtRahmen& operator=(const AnsichtRahmen&) = delete;

 private:
  Ansicht a_;
};

Ansicht* ansichtVon(const Server& s) {
  return laufendeAnsicht && laufendeAnsicht->server == &s ? laufendeAnsicht : nullptr;
}

std::optional<Stand> stand(Server& s) {
  if (const Ansicht* a = ansichtVon(s)) return a->stand;
  return s.DB.version();
}

betriebe::BetriebFreigabe freigabeDerAnsicht(Server& s, const httpd::Request& r) {
  Ansicht* a = ansichtVon(s);
  if (!a || a->anfrage != &r) return allowedBetriebIDsForRequest(s, r);
  if (!a->freigabe) a->freigabe = allowedBetriebIDsForRequest(s, r);
  return *a->freigabe;
}

std::tm lokaleZeit() {
  if (laufendeAnsicht) return laufendeAnsicht->zeit;
  return uhr::lokal(uhr::jetzt());
}

std::string formatiert(const char* fmt) {
  std::tm tm = lokaleZeit();
  char buf[32];
  std::strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}

std::string heute() { return formatiert("%Y-%m-%d"); }

// The businesses of the request as a key part: "*" for all, else the ids.
std::string freigabeSchluessel(const betriebe::BetriebFreigabe& f) {
  if (!f.Restricted) return "*";
  std::string k;
  for (int64_t id : f.IDs) k += std::to_string(id) + ",";
  return k;
}

// The value of one card, kept per server and key until something is
// committed (the data-state counter moves): a view while nothing changed
// reads nothing for it. The key holds everything the reading depends on
// besides the database (businesses, day, rights). Each call site has a
// store of its own (the reading's type is part of the template).
template <class F>
auto behalten(Server& s, std::string schluessel, F&& lesen) {
  using T = std::decay_t<decltype(lesen())>;
  static Gemerkt<std::pair<int64_t, std::string>, T> gemerkt(256);
  return gemerkt.get(stand(s), {s.Kennung, std::move(schluessel)}, lesen);
}

// A figure or list that cannot be read shows as empty; the log says why.
void dashFehler(const std::exception& e) { log::line(log::kFehler, std::string("Startseite: ") + e.what()); }

std::optional<std::vector<int64_t>> alsAuswahl(const betriebe::BetriebFreigabe& f) {
  if (!f.Restricted) return std::nullopt;
  return f.IDs;
}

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
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Tabelle " + std::string(tabelle) + " für die Startseite nicht prüfbar: " + e.what());
    return false;
  }
  std::lock_guard<std::mutex> l(mu);
  bekannt[key] = da;
  return da;
}

// What a user's last view of the dashboard asked of the database, and the
// mark it was asked at (MariaDB): the next view after a change asks it in
// one statement before the cards read (db::DB::vorabLesen), so that the
// cards that remain to be read find their rows without a round trip each.
struct VorabPlan {
  std::optional<Stand> stand;
  std::shared_ptr<const std::vector<db::Vorabfrage>> fragen;
};
std::mutex vorabMu;
std::map<std::pair<int64_t, int64_t>, VorabPlan>& vorabPlaene() {
  static std::map<std::pair<int64_t, int64_t>, VorabPlan> m;
  return m;
}
constexpr size_t kVorabPlaene = 512;

// The queries to ask ahead for this view: none while nothing changed since
// the plan was written down (the cards are kept then and ask nothing).
std::shared_ptr<const std::vector<db::Vorabfrage>> vorabFragen(Server& s, int64_t user, const std::optional<Stand>& jetzt) {
  std::lock_guard g(vorabMu);
  auto it = vorabPlaene().find({s.Kennung, user});
  if (it == vorabPlaene().end() || (jetzt && it->second.stand == jetzt)) return nullptr;
  return it->second.fragen;
}

void vorabMerken(Server& s, int64_t user, const std::optional<Stand>& stand, std::vector<db::Vorabfrage> fragen) {
  // A view that asked nothing leaves the plan of the last one that did.
  if (fragen.empty()) return;
  auto p = std::make_shared<const std::vector<db::Vorabfrage>>(std::move(fragen));
  std::lock_guard g(vorabMu);
  auto& plaene = vorabPlaene();
  if (plaene.size() >= kVorabPlaene && !plaene.count({s.Kennung, user})) plaene.clear();
  plaene[{s.Kennung, user}] = VorabPlan{stand, std::move(p)};
}

}  // namespace

std::string landingPage(const auth::User& u) {
  for (const auto& l : kLandung)
    if (u.Can(l.recht)) return l.adresse;
  return "/profile";
}

int64_t DashProject::BudgetPct() const {
  if (!Budget || *Budget <= 0) return -1;
  int64_t p = int64_t(TotalAmount / *Budget * 100 + 0.5);
  return std::min<int64_t>(p, 100);
}

DashIncoming dashIncoming(Server& s, const httpd::Request& r) {
  try {
    const auto f = freigabeDerAnsicht(s, r);
    const auto o = behalten(s, freigabeSchluessel(f), [&] {
      return betriebe::eingang::IncomingInvoiceRepository(s.DB, s.UploadsDir).OffeneEingangsrechnungenFuerStartseite(f);
    });
    return {o.Anzahl, o.Betrag, o.OhneKurs};
  } catch (const std::exception& e) {
    dashFehler(e);
    return {};
  }
}

// The cost centres of the current year at or above their warning share,
// counted from the bookings the user may see; at most five.
tmpl::List dashBudgetWarnings(Server& s, const httpd::Request& r) {
  tmpl::List out;
  try {
    const std::string jahr = std::to_string(lokaleZeit().tm_year + 1900);
    const auto freigabe = freigabeDerAnsicht(s, r);
    const finance::Betriebsbereich bereich{freigabe.Restricted, freigabe.IDs};
    // Kept like the page's other figures until something is committed: the
    // year's bookings are summed once, not on every view.
    using Schluessel = std::tuple<int64_t, std::string, bool, std::vector<int64_t>>;
    static Gemerkt<Schluessel, std::vector<finance::CostCenter>> gemerkt(256);
    const auto warnungen =
        gemerkt.get(stand(s), Schluessel{s.Kennung, jahr, freigabe.Restricted, freigabe.IDs}, [&] {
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
    const auto f = freigabeDerAnsicht(s, r);
    tasks::Repository::Betriebe erlaubt;
    std::string erlaubtSchluessel = "alle";
    if (f.Restricted) {
      erlaubt = f.IDs;
      erlaubtSchluessel.clear();
      for (int64_t id : f.IDs) erlaubtSchluessel += std::to_string(id) + ",";
    }
    static Gemerkt<std::tuple<int64_t, std::string, std::string>, std::vector<tasks::Task>> gemerkt(64);
    const std::string bis = uhr::heuteISO(7);
    return tmpl::toValue(gemerkt.get(stand(s), {s.Kennung, bis, erlaubtSchluessel},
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
  const auto freigabe = freigabeDerAnsicht(s, r);
  const std::string h = heute();
  using Schluessel = std::tuple<int64_t, std::string, bool, std::vector<int64_t>>;
  static Gemerkt<Schluessel, betriebe::DashboardStats> gemerkt(256);
  betriebe::DashboardStats d;
  try {
    d = gemerkt.get(stand(s), Schluessel{s.Kennung, h, freigabe.Restricted, freigabe.IDs}, [&] {
      return betriebe::NeuesDocumentRepository(s.DB).DashboardStats(h, 0, betriebe::ErlaubteBetriebIDs(s.DB, freigabe));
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

// The next six appointments from the start of the current minute: with
// the minute in the key the list is read once a minute while nothing is
// committed, not on every view.
std::vector<DashAppointment> dashAppointments(Server& s, const httpd::Request& r) {
  std::vector<DashAppointment> out;
  if (!tabelleDa(s, "erp_appointments")) return out;
  std::vector<calendar::Repository::Naechster> termine;
  try {
    const auto f = freigabeDerAnsicht(s, r);
    const std::string ab = formatiert("%Y-%m-%d %H:%M:00");
    termine = behalten(s, ab + "|" + freigabeSchluessel(f), [&] {
      return calendar::Repository(s.DB).NaechsteTermineFuerStartseite(ab, 6, alsAuswahl(f));
    });
  } catch (const std::exception& e) {
    dashFehler(e);
    return out;
  }
  for (auto& t : termine)
    out.push_back({t.ID, std::move(t.Titel), std::move(t.Ort), std::move(t.Beginn), t.GanzerTag, t.ProjektID,
                   std::move(t.ProjektNummer), std::move(t.ProjektName)});
  return out;
}

std::pair<std::vector<DashSubscription>, int64_t> dashSubscriptions(Server& s, const httpd::Request& r) {
  if (!tabelleDa(s, "subscription_products") || !tabelleDa(s, "subscription_invoice_items")) return {{}, 0};
  const std::string h = heute();
  std::pair<std::vector<subscriptions::Repository::FaelligeVerlaengerung>, int64_t> faellig;
  try {
    const auto f = freigabeDerAnsicht(s, r);
    faellig = behalten(s, h + "|" + freigabeSchluessel(f), [&] {
      return subscriptions::Repository(s.DB).FaelligeVerlaengerungenFuerStartseite(h, 6, f);
    });
  } catch (const std::exception& e) {
    dashFehler(e);
    return {{}, 0};
  }
  std::vector<DashSubscription> liste;
  for (auto& a : faellig.first) {
    DashSubscription d;
    d.ID = a.ID;
    d.SubscriptionNumber = std::move(a.Nummer);
    if (!a.Ende.empty()) d.EndDate = std::move(a.Ende);
    d.BetriebID = a.BetriebID;
    d.ProductName = std::move(a.Produkt);
    std::string kunde = customerDisplayName(a.Firma, a.Vorname, a.Nachname);
    if (!kunde.empty()) d.CustomerDisplay = kunde;
    liste.push_back(std::move(d));
  }
  return {std::move(liste), faellig.second};
}

std::vector<DashProject> dashProjects(Server& s, const httpd::Request& r) {
  std::vector<projects::Repository::Stand> staende;
  try {
    const auto f = freigabeDerAnsicht(s, r);
    staende = behalten(s, freigabeSchluessel(f), [&] {
      return projects::Repository(s.DB).ZuletztBearbeiteteFuerStartseite(6, alsAuswahl(f));
    });
  } catch (const std::exception& e) {
    dashFehler(e);
    return {};
  }
  std::vector<DashProject> out;
  for (auto& st : staende) {
    DashProject p;
    p.ID = st.ID;
    p.ProjectNumber = std::move(st.Nummer);
    p.Name = std::move(st.Name);
    p.Status = std::move(st.Status);
    p.Budget = st.Budget;
    std::string kunde = customerDisplayName(st.Firma, st.Vorname, st.Nachname);
    if (!kunde.empty()) p.CustomerName = kunde;
    p.Hours = st.Stunden;
    p.OpenAmount = st.Offen;
    p.TotalAmount = st.Gesamt;
    out.push_back(std::move(p));
  }
  return out;
}

namespace {

// The counts behind the cards "Zu erledigen", each read by the repository
// of its concept; a count that cannot be read shows as 0 and is logged.
struct Offenes {
  int64_t NeueEingaenge = 0, Ueberfaellig = 0, Entwuerfe = 0, UnterBestand = 0, Kontobewegungen = 0;
  finance::SepaExportRepository::Offene Sepa;
  betriebe::Mahnkennzahlen Mahnungen;
  int64_t UnlesbareProfile = 0;
};

}  // namespace

std::vector<DashAufgabe> dashZuErledigen(Server& s, const httpd::Request& r, const auth::User& u) {
  std::vector<DashAufgabe> out;
  auto karte = [&](int64_t n, const char* text, const char* hinweis, const char* link, const char* symbol,
                   const char* farbe) {
    if (n > 0) out.push_back({n, text, hinweis, link, symbol, farbe});
  };
  const std::string h = heute();
  const bool eingang = u.Can("betriebe.incoming");
  const bool rechnungen = u.Can("betriebe.invoices");
  const bool mahnwesen = u.Can("betriebe.dunning");
  const bool lager = u.Can("betriebe.stock") || u.Can("betriebe.products");
  const auto freigabe = freigabeDerAnsicht(s, r);
  // Backups span every business: their card only for users who see them all.
  const bool sicherung = u.Can("backup") && !freigabe.Restricted;
  // Bank statements and SEPA requests belong to no business: only for users
  // who see them all.
  const bool finanzen = u.Can("finance") && !freigabe.Restricted;
  const bool kontobewegungen = finanzen && tabelleDa(s, "bank_import_transactions");
  int64_t betrieb = 0;
  if (mahnwesen) {
    try {
      betrieb = currentBetrieb(s, r).ID;
    } catch (const KeinAktuellerBetrieb&) {
      betrieb = 0;  // no current business: no dunning cards
    }
  }
  // Everything the counts depend on besides the database: the rights that
  // choose them, the businesses, the current business, the day and the id
  // of the loaded key file (the backup profiles are decrypted with it).
  std::string schluessel = h + "|" + freigabeSchluessel(freigabe) + "|" + std::to_string(betrieb) + "|";
  for (bool b : {eingang, rechnungen, mahnwesen, lager, sicherung, finanzen, kontobewegungen}) schluessel += b ? '1' : '0';
  Offenes z = behalten(s, std::move(schluessel), [&] {
    Offenes o;
    // The cards' counters are asked in one statement; should that fail,
    // each on its own, so that one unreadable figure leaves the others.
    std::vector<db::Einzeilig> fragen;
    std::vector<std::function<void(const db::Row&, size_t)>> nehmen;
    auto dazu = [&](db::Einzeilig f, std::function<void(const db::Row&, size_t)> n) {
      fragen.push_back(std::move(f));
      nehmen.push_back(std::move(n));
    };
    auto zahl = [](int64_t& ziel) { return [&ziel](const db::Row& row, size_t ab) { ziel = row.get<int64_t>(ab); }; };
    if (eingang)
      dazu(betriebe::eingang::IncomingInvoiceRepository::NeueEingangsrechnungenFrage(freigabe), zahl(o.NeueEingaenge));
    if (rechnungen || mahnwesen) {
      std::vector<int64_t> erlaubt;
      try {
        erlaubt = betriebe::ErlaubteBetriebIDs(s.DB, freigabe);
      } catch (const std::exception& e) {
        dashFehler(e);  // counted for no business
      }
      dazu(betriebe::BelegListen::UeberfaelligeRechnungenFrage(h, erlaubt), zahl(o.Ueberfaellig));
      if (rechnungen) dazu(betriebe::BelegListen::RechnungsentwuerfeFrage(erlaubt), zahl(o.Entwuerfe));
    }
    if (lager) dazu(betriebe::StockRepository::ArtikelUnterMindestbestandFrage(), zahl(o.UnterBestand));
    if (kontobewegungen)
      dazu(finance::BankImportRepository::ZuzuordnendeKontobewegungenFrage(), zahl(o.Kontobewegungen));
    if (finanzen)
      dazu(finance::SepaExportRepository::OffeneAuftraegeFrage(), [&o](const db::Row& row, size_t ab) {
        o.Sepa = finance::SepaExportRepository::OffeneAuftraegeAus(row, ab);
      });
    if (!fragen.empty()) {
      try {
        const db::Row row = db::EineZeileAus(s.DB, fragen);
        for (size_t i = 0, ab = 0; i < fragen.size(); ab += fragen[i].spalten, ++i) nehmen[i](row, ab);
      } catch (const std::exception& e) {
        dashFehler(e);
        for (size_t i = 0; i < fragen.size(); ++i) {
          try {
            nehmen[i](s.DB.queryRow(fragen[i].sql, fragen[i].params), 0);
          } catch (const std::exception& einzeln) {
            dashFehler(einzeln);
          }
        }
      }
    }
    // Only when some invoice is overdue can a dunning be due or unsent.
    if (mahnwesen && betrieb > 0 && o.Ueberfaellig > 0) {
      try {
        o.Mahnungen = betriebe::DunningRepository(s.DB).KennzahlenDesBetriebs(betrieb);
      } catch (const std::exception& e) {
        log::line(log::kFehler, std::string("Mahnkennzahlen der Startseite: ") + e.what());
      }
    }
    return o;
  });
  // A restore without the key file leaves every profile unreadable: its
  // backups fail each run, which nobody sees who does not open the page.
  // The profiles are settings: kept while none changed and the same key
  // file is loaded.
  if (sicherung) {
    static Gemerkt<std::pair<int64_t, std::string>, int64_t> profile(16);
    z.UnlesbareProfile = profile.get(s.DB.version(daten::kEinstellungen), {s.Kennung, geheim::AktuellerZusatz().second},
                                     [&] {
                                       int64_t n = 0;
                                       for (const auto& p : backup::LoadProfiles(s.DB, s.EncryptionKey))
                                         if (p.Unlesbar) ++n;
                                       return n;
                                     });
  }

  if (eingang)
    karte(z.NeueEingaenge, "Eingangsrechnungen prüfen und buchen", "Status „neu“", "/betriebe/incoming?status=new",
          "bi-file-earmark-arrow-down", "primary");
  if (rechnungen) {
    karte(z.Ueberfaellig, "Rechnungen überfällig", "Zahlung anmahnen", "/betriebe/invoices?pay[]=overdue",
          "bi-exclamation-octagon", "danger");
    karte(z.Entwuerfe, "Rechnungsentwürfe", "noch nicht festgeschrieben", "/betriebe/invoices?pay[]=draft",
          "bi-pencil-square", "secondary");
  }
  if (mahnwesen && betrieb > 0 && z.Ueberfaellig > 0) {
    karte(z.Mahnungen.Faellig, "Mahnungen fällig", "laut Mahnstufen – im Stapel erstellen", "/betriebe/dunnings",
          "bi-envelope-exclamation", "danger");
    karte(z.Mahnungen.Unversendet, "Mahnungen noch nicht versendet", "drucken oder per E-Mail senden",
          "/betriebe/dunnings?tab=history&versand=offen", "bi-send", "warning");
  }
  if (sicherung)
    karte(z.UnlesbareProfile, "Sicherungsprofile: Zugangsdaten nicht lesbar – Schlüsseldatei fehlt",
          "ihre Sicherungen schlagen fehl", "/backup", "bi-shield-exclamation", "danger");
  if (lager)
    karte(z.UnterBestand, "Artikel unter Mindestbestand", "nachbestellen", "/betriebe/products?unter=1", "bi-box-seam",
          "warning");
  if (kontobewegungen)
    karte(z.Kontobewegungen, "Kontobewegungen zuordnen", "aus importierten Auszügen", "/finance/bank-import", "bi-bank",
          "primary");
  if (finanzen) {
    karte(z.Sepa.Ruecklaeufer, "SEPA-Rückläufer klären", "Rücklastschriften und zurückgekommene Überweisungen",
          "/finance/sepa-export#tab-ret", "bi-arrow-return-left", "danger");
    karte(z.Sepa.Lastschriften, "SEPA-Lastschriften einziehen", "bereit zum Export", "/finance/sepa-export#tab-dd",
          "bi-box-arrow-in-down", "success");
    karte(z.Sepa.Ueberweisungen, "SEPA-Überweisungen ausführen", "bereit zum Export", "/finance/sepa-export#tab-ct",
          "bi-box-arrow-up-right", "success");
  }
  return out;
}

tmpl::List dashPlatzKnapp(Server& s) {
  // The temporary folder holds request bodies and the files of downloads
  // on their way: when it runs full, uploads and downloads fail while the
  // database may have room.
  std::error_code tmpFehler;
  const std::string tmp = std::filesystem::temp_directory_path(tmpFehler).string();
  const std::pair<std::string, std::string> ordner[] = {{"Datenbank", s.DatenbankDatei},
                                                        {"Dokumente (Uploads)", s.UploadsDir},
                                                        {"Sicherungen", s.BackupDir},
                                                        {"temporäre Dateien (" + tmp + ")", tmpFehler ? "" : tmp}};
  // one entry per disk, naming all that lie on it; each disk's room is
  // asked once (the folders mostly share one, and asking a file system for
  // its room is the dearest part of a start page's view)
  struct Knapp {
    std::string was;
    sysinfo::Platz platz;
  };
  std::vector<Knapp> knapp;
  std::vector<std::pair<dev_t, std::optional<sysinfo::Platz>>> platten;
  for (const auto& [was, pfad] : ordner) {
    if (trim(pfad).empty()) continue;
    // a folder not made yet lies on its parent's disk
    std::filesystem::path p = pfad;
    struct stat st {};
    while (!p.empty() && ::stat(p.c_str(), &st) != 0) p = p.parent_path();
    if (p.empty()) continue;
    try {
      auto platte = std::find_if(platten.begin(), platten.end(), [&](const auto& d) { return d.first == st.st_dev; });
      if (platte == platten.end()) {
        const sysinfo::Platz platz = sysinfo::PlatzVon(p.string());
        platten.emplace_back(st.st_dev, sysinfo::PlatzKnapp(platz) ? std::optional(platz) : std::nullopt);
        platte = std::prev(platten.end());
      }
      if (!platte->second) continue;
      const sysinfo::Platz platz = *platte->second;
      auto it = std::find_if(knapp.begin(), knapp.end(), [&](const Knapp& k) {
        return k.platz.Frei == platz.Frei && k.platz.Gesamt == platz.Gesamt;
      });
      if (it != knapp.end()) it->was += ", " + was;
      else knapp.push_back({was, platz});
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Dashboard: ") + e.what());
    }
  }
  tmpl::List out;
  for (const auto& k : knapp)
    out.push_back(tmpl::Map{{"Was", k.was},
                            {"Frei", fmtde::Num(double(k.platz.Frei) / (1 << 20), 0) + " MB"},
                            {"Prozent", fmtde::Num(100.0 * double(k.platz.Frei) / double(k.platz.Gesamt), 1)}});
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
  const AnsichtRahmen ansicht(s, r);
  // MariaDB: after a change, what the last view asked comes in one
  // statement; what this view asks is written down for the next one.
  std::optional<db::VorabMitschrift> mitschrift;
  if (s.DB.isMariaDB()) {
    const std::optional<Stand> jetzt = stand(s);
    if (auto fragen = vorabFragen(s, u->ID, jetzt)) s.DB.vorabLesen(*fragen);
    mitschrift.emplace();
  }
  dashStats stats;
  // The basis and the year's sums are kept per server while nothing was
  // committed, like the figures below.
  static Gemerkt<std::pair<int64_t, std::string>, std::pair<std::string, std::string>> basisGemerkt;
  static Gemerkt<std::tuple<int64_t, std::string, std::string>, std::pair<double, double>> jahrGemerkt;
  const std::string start = std::to_string(lokaleZeit().tm_year + 1900) + "-01-01";
  // The basis the setting fixes ("" each business by its type) and the one
  // the year's figures stand on, as the tile names it.
  const auto [basis, basisDesJahres] = basisGemerkt.get(stand(s), {s.Kennung, start}, [&] {
    return std::pair{finance::AccountingBasis(s.DB),
                     finance::UebersichtsbasisImZeitraum(s.DB, start, "", finance::Betriebsbereich{})};
  });
  stats.FinanceBasis = basisDesJahres;
  // Revenue and expenses of the year come from the ledger, summed over all
  // businesses: only a user who sees every business gets them.
  if (u->Can("finance.view") && !freigabeDerAnsicht(s, r).Restricted) {
    try {
      std::tie(stats.RevenueYear, stats.ExpensesYear) =
          jahrGemerkt.get(stand(s), {s.Kennung, start, basis}, [&] {
            return finance::BookingRepository(s.DB).YearRevenueExpense(start, basis);
          });
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Dashboard: Erlöse und Aufwand nicht lesbar: ") + e.what());
    }
  }
  stats.ResultYear = stats.RevenueYear - stats.ExpensesYear;
  if (u->Can("betriebe.invoices")) dashBelege(s, r, stats);

  auto [abos, aboAnzahl] = dashSubscriptions(s, r);
  PageData data;
  if (u->Can("settings")) data["PlatzKnapp"] = dashPlatzKnapp(s);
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
  // Fiscal years are the installation's: whoever keeps them is told of a
  // missing one and, once, of one that a first posting created.
  if (u->Can("finance")) {
    try {
      const auto lage = finance::GeschaeftsjahrLageAm(s.DB, heute(), true);
      if (lage.Fehlt)
        data["GeschaeftsjahrFehlt"] = tmpl::Map{{"Name", lage.Fehlt->Name},
                                                {"StartDate", lage.Fehlt->StartDate},
                                                {"EndDate", lage.Fehlt->EndDate}};
      data["GeschaeftsjahrAngelegt"] = lage.Angelegt;
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Dashboard: Geschäftsjahre nicht lesbar: ") + e.what());
    }
  }
  // In January a booking-number prefix that still names the old year is
  // pointed out to whoever may change it.
  if (u->Can("settings") && heute().substr(5, 2) == "01") {
    try {
      const std::string hinweis = finance::BuchungsnummernPraefixHinweis(
          settings::Get(s.DB, "booking_number_prefix", std::string("BU-") + finance::kJahrPlatzhalter + "-"), heute());
      if (!hinweis.empty()) data["BuchungsPraefixHinweis"] = hinweis;
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Dashboard: Präfix der Buchungsnummern nicht lesbar: ") + e.what());
    }
  }
  render(s, w, r, "dashboard", std::move(data));
  if (mitschrift) vorabMerken(s, u->ID, stand(s), mitschrift->nehmen());
}

}  // namespace kh::web
