// The clients of bench/last.sh: writers that create, finalise and pay
// invoices in two businesses over HTTP (each step followed by the view of
// the invoice, as a browser follows the redirect), and readers on the
// invoice list, the customer list and the dashboard, spread over one or
// more app servers. Every answer is checked (status and target); after the
// run it checks the database: every final number of the run once, no gap
// in a business's range, the ledger equal to the documents, and the kept
// counts and totals equal to what the documents and postings give.
//   last_treiber SEKUNDEN SCHREIBER LESER BETRIEB1,BETRIEB2 KUNDE_VON KUNDE_BIS ZIEL... -- DATENBANK
// ZIEL: host:port of an app server (the clients are dealt out in turn);
// DATENBANK: "sqlite PFAD" or "mariadb HOST:PORT:USER:PASSWORT:NAME".
// Prints one line per figure ("name wert").
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "betriebe/belege/belegzahlen.h"
#include "common/uhr.h"
#include "db/db.h"
#include "finance/buchungssummen.h"

using namespace kh;
using Uhr = std::chrono::steady_clock;

namespace {

struct Antwort {
  long status = 0;
  std::string ort;  // Location
  size_t bytes = 0;
  double ms = 0;
};

size_t schlucken(char* p, size_t s, size_t n, void* ziel) {
  static_cast<std::string*>(ziel)->append(p, s * n);
  return s * n;
}

// One client: a keep-alive connection with its cookies.
class Client {
 public:
  explicit Client(std::string basis) : basis_(std::move(basis)), h_(curl_easy_init()) {
    curl_easy_setopt(h_, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, schlucken);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &body_);
    curl_easy_setopt(h_, CURLOPT_USERAGENT, "");
    curl_easy_setopt(h_, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(h_, CURLOPT_TCP_NODELAY, 1L);
  }
  ~Client() { curl_easy_cleanup(h_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Antwort get(const std::string& pfad) { return senden(pfad, nullptr); }
  Antwort post(const std::string& pfad, const std::string& form) {
    const std::string b = "csrf_token=" + cookie("kh_csrf") + (form.empty() ? "" : "&" + form);
    return senden(pfad, &b);
  }
  std::string cookie(const std::string& name) {
    curl_slist* l = nullptr;
    curl_easy_getinfo(h_, CURLINFO_COOKIELIST, &l);
    std::string wert;
    for (curl_slist* i = l; i; i = i->next) {
      std::string z = i->data;
      // domain, flag, path, secure, expiry, name, value (tab separated)
      size_t pos = 0;
      for (int f = 0; f < 5 && pos != std::string::npos; ++f) pos = z.find('\t', pos) + 1;
      if (pos == 0) continue;
      size_t t = z.find('\t', pos);
      if (t != std::string::npos && z.substr(pos, t - pos) == name) wert = z.substr(t + 1);
    }
    curl_slist_free_all(l);
    return wert;
  }
  void cookieSetzen(const std::string& zeile) { curl_easy_setopt(h_, CURLOPT_COOKIELIST, zeile.c_str()); }
  const std::string& body() const { return body_; }

 private:
  Antwort senden(const std::string& pfad, const std::string* form) {
    body_.clear();
    const std::string url = basis_ + pfad;
    curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
    if (form) {
      curl_easy_setopt(h_, CURLOPT_POST, 1L);
      curl_easy_setopt(h_, CURLOPT_POSTFIELDS, form->c_str());
      curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE, long(form->size()));
    } else {
      curl_easy_setopt(h_, CURLOPT_HTTPGET, 1L);
    }
    Antwort a;
    const auto t0 = Uhr::now();
    const CURLcode rc = curl_easy_perform(h_);
    a.ms = std::chrono::duration<double, std::milli>(Uhr::now() - t0).count();
    if (rc != CURLE_OK) return a;
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &a.status);
    char* ort = nullptr;
    curl_easy_getinfo(h_, CURLINFO_REDIRECT_URL, &ort);
    if (ort) {
      a.ort = ort;
      if (a.ort.rfind(basis_, 0) == 0) a.ort = a.ort.substr(basis_.size());
    }
    a.bytes = body_.size();
    return a;
  }
  std::string basis_;
  CURL* h_;
  std::string body_;
};

// The figures of one kind of request.
struct Art {
  std::mutex mu;
  std::vector<double> ms;
  void dazu(double x) {
    std::lock_guard g(mu);
    ms.push_back(x);
  }
};

std::atomic<bool> laeuft{true};
std::atomic<int64_t> fehler{0};
std::mutex fehlerMu;
std::vector<std::string> fehlerTexte;

void fehlerMelden(const std::string& was, const Antwort& a, const std::string& body) {
  ++fehler;
  std::lock_guard g(fehlerMu);
  if (fehlerTexte.size() < 8)
    fehlerTexte.push_back(was + ": Status " + std::to_string(a.status) + " " + a.ort + " " +
                          body.substr(0, std::min<size_t>(body.size(), 300)));
}

// All clients sign in as one user at once: the sign-ins wait on that user's
// row, and one that waited too long is answered "Datenbank belegt" (503),
// to be sent again in a few seconds, as a browser's user would.
bool anmelden(Client& c) {
  Antwort a;
  for (int versuch = 0; versuch < 5; ++versuch) {
    c.get("/login");
    a = c.post("/login", "username=bench&password=Benchmark-Passwort-1");
    if (a.status == 303) return true;
    if (a.status != 503) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  fehlerMelden("Anmeldung", a, c.body());
  return false;
}

double quantil(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 10) {
    std::fprintf(stderr, "usage: %s SEKUNDEN SCHREIBER LESER B1,B2 KUNDE_VON KUNDE_BIS ZIEL... -- sqlite PFAD|mariadb DSN\n",
                 argv[0]);
    return 2;
  }
  const int sekunden = std::atoi(argv[1]), schreiber = std::atoi(argv[2]), leser = std::atoi(argv[3]);
  const std::string b = argv[4];
  const std::string betriebe[2] = {b.substr(0, b.find(',')), b.substr(b.find(',') + 1)};
  const int64_t kundeVon = std::atoll(argv[5]), kundeBis = std::atoll(argv[6]);
  std::vector<std::string> ziele;
  int i = 7;
  for (; i < argc && std::string(argv[i]) != "--"; ++i) ziele.push_back(std::string("http://") + argv[i]);
  if (i + 2 >= argc || ziele.empty()) {
    std::fprintf(stderr, "Ziel oder Datenbank fehlt\n");
    return 2;
  }
  const std::string motor = argv[i + 1], dsn = argv[i + 2];
  curl_global_init(CURL_GLOBAL_DEFAULT);

  Art anlegen, finalisieren, zahlen, ansicht, liste, kunden, dashboard, dashboardRuhe;
  std::atomic<int64_t> runden{0}, anfragen{0};
  const std::string heute = uhr::heuteISO();
  // The start page at rest, before the load: each view the first after a
  // write (a new draft), as every view is under the load, one at a time.
  {
    Client c(ziele.front());
    if (anmelden(c)) {
      c.cookieSetzen("Set-Cookie: current_betrieb_id=" + betriebe[0] + "; Path=/");
      for (int n = 0; n < 40; ++n) {
        const Antwort e = c.post("/betriebe/invoices/new", "customer_id=" + std::to_string(kundeVon) +
                                                            "&document_date=" + heute + "&due_date=" + heute +
                                                            "&tax_rate=19&item_name%5B%5D=Ruhe&item_qty%5B%5D=1&"
                                                            "item_price_net%5B%5D=1%2C00");
        const Antwort a = c.get("/dashboard");
        if (e.status != 303 || a.status != 200) {
          fehlerMelden("Startseite in Ruhe", a.status != 200 ? a : e, c.body());
          break;
        }
        dashboardRuhe.dazu(a.ms);
      }
    }
  }
  std::vector<std::thread> threads;
  for (int n = 0; n < schreiber; ++n)
    threads.emplace_back([&, n] {
      Client c(ziele[size_t(n) % ziele.size()]);
      if (!anmelden(c)) return;
      const std::string betrieb = betriebe[n % 2];
      c.cookieSetzen("Set-Cookie: current_betrieb_id=" + betrieb + "; Path=/");
      int64_t k = kundeVon + n;
      auto schritt = [&](Art& art, Antwort a, long erwartet, const char* was) {
        ++anfragen;
        if (a.status != erwartet) {
          fehlerMelden(was, a, c.body());
          return false;
        }
        // A redirect that carries an error or a warning did not do the step.
        if (a.status == 303) {
          const std::string flash = c.cookie("kh_flash");
          if (flash.find("%22error%22") != std::string::npos || flash.find("%22warning%22") != std::string::npos) {
            fehlerMelden(was, a, flash);
            return false;
          }
        }
        art.dazu(a.ms);
        return true;
      };
      while (laeuft.load()) {
        k = k >= kundeBis ? kundeVon : k + 1;
        Antwort a = c.post("/betriebe/invoices/new", "customer_id=" + std::to_string(k) + "&document_date=" + heute +
                                                         "&due_date=" + heute +
                                                         "&tax_rate=19&item_name%5B%5D=Montage&item_qty%5B%5D=2&"
                                                         "item_price_net%5B%5D=60%2C00");
        if (!schritt(anlegen, a, 303, "Anlegen") || a.ort.rfind("/betriebe/invoices/", 0) != 0) continue;
        const std::string seite = a.ort;
        if (!schritt(ansicht, c.get(seite), 200, "Ansicht")) continue;
        if (!schritt(finalisieren, c.post(seite + "/finalize", ""), 303, "Finalisieren")) continue;
        if (!schritt(ansicht, c.get(seite), 200, "Ansicht")) continue;
        if (!schritt(zahlen, c.post(seite + "/payment", "amount=142%2C80&payment_date=" + heute + "&method=bank_transfer"),
                     303, "Zahlung"))
          continue;
        if (!schritt(ansicht, c.get(seite), 200, "Ansicht")) continue;
        ++runden;
      }
    });
  for (int n = 0; n < leser; ++n)
    threads.emplace_back([&, n] {
      Client c(ziele[size_t(n) % ziele.size()]);
      if (!anmelden(c)) return;
      c.cookieSetzen("Set-Cookie: current_betrieb_id=" + betriebe[n % 2] + "; Path=/");
      const std::pair<const char*, Art*> seiten[] = {
          {"/betriebe/invoices", &liste}, {"/dashboard", &dashboard}, {"/betriebe/customers", &kunden}};
      for (int s = n; laeuft.load(); ++s) {
        const auto& [pfad, art] = seiten[size_t(s) % 3];
        Antwort a = c.get(pfad);
        ++anfragen;
        if (a.status != 200) fehlerMelden(pfad, a, c.body());
        else art->dazu(a.ms);
      }
    });
  const auto t0 = Uhr::now();
  std::this_thread::sleep_for(std::chrono::seconds(sekunden));
  laeuft = false;
  for (auto& t : threads) t.join();
  const double dauer = std::chrono::duration<double>(Uhr::now() - t0).count();

  std::printf("dauer %.1f\n", dauer);
  std::printf("anfragen %lld\n", static_cast<long long>(anfragen.load()));
  std::printf("anfragen_je_s %.1f\n", double(anfragen.load()) / dauer);
  std::printf("runden_je_s %.2f\n", double(runden.load()) / dauer);
  std::printf("fehler %lld\n", static_cast<long long>(fehler.load()));
  for (const auto& t : fehlerTexte) std::printf("fehlertext %s\n", t.c_str());
  const std::pair<const char*, Art*> arten[] = {{"anlegen", &anlegen},   {"finalisieren", &finalisieren},
                                                {"zahlung", &zahlen},    {"rechnung", &ansicht},
                                                {"rechnungsliste", &liste}, {"kundenliste", &kunden},
                                                {"dashboard", &dashboard}, {"dashboard_ruhe", &dashboardRuhe}};
  for (const auto& [name, art] : arten)
    std::printf("%s n=%zu p50=%.1f p95=%.1f\n", name, art->ms.size(), quantil(art->ms, 0.5), quantil(art->ms, 0.95));

  // The database after the run.
  db::DB db;
  if (motor == "sqlite") {
    db = db::openSQLite(dsn);
  } else {
    auto teil = [&](int n) {
      size_t a = 0;
      for (int k = 0; k < n; ++k) a = dsn.find(':', a) + 1;
      return dsn.substr(a, dsn.find(':', a) - a);
    };
    db = db::openMariaDB(teil(0), std::stoi(teil(1)), teil(4), teil(2), teil(3), "");
  }
  int64_t luecken = 0, doppelt = 0, nummern = 0;
  for (const auto& betrieb : betriebe) {
    std::vector<int64_t> n;
    for (const auto& r : db.query("SELECT `document_number` FROM `documents` WHERE `betrieb_id` = ? AND "
                                  "`document_type` = 'invoice' AND `is_locked` = 1 AND `document_number` NOT LIKE 'BL-%'",
                                  {std::stoll(betrieb)})) {
      const std::string s = r.get<std::string>(0);
      n.push_back(std::stoll(s.substr(s.rfind('-') + 1)));
    }
    std::sort(n.begin(), n.end());
    nummern += int64_t(n.size());
    for (size_t k = 1; k < n.size(); ++k) {
      if (n[k] == n[k - 1]) ++doppelt;
      else if (n[k] != n[k - 1] + 1) luecken += n[k] - n[k - 1] - 1;
    }
    if (!n.empty() && n.front() != 1) luecken += n.front() - 1;
  }
  std::printf("nummern %lld luecken %lld doppelt %lld\n", static_cast<long long>(nummern),
              static_cast<long long>(luecken), static_cast<long long>(doppelt));
  // Every final invoice: its receivable and output VAT postings give its
  // gross; its payments' postings give what the payments paid; what the
  // document calls paid is what its payments paid.
  const auto r = db.queryRow(
      "SELECT COUNT(*), COALESCE(SUM(CASE WHEN ABS(d.`total_gross` - COALESCE(f.`summe`, 0)) > 0.005 THEN 1 ELSE 0 END), 0), "
      "COALESCE(SUM(CASE WHEN ABS(COALESCE(p.`summe`, 0) - COALESCE(z.`summe`, 0)) > 0.005 OR ABS(d.`paid_amount` - "
      "COALESCE(p.`summe`, 0)) > 0.005 THEN 1 ELSE 0 END), 0) FROM `documents` d "
      "LEFT JOIN (SELECT `source_id` AS `id`, SUM(`amount`) AS `summe` FROM `bookings` WHERE `source_type` IN "
      "('invoice_receivable', 'invoice_output_vat') GROUP BY `source_id`) f ON f.`id` = d.`id` "
      "LEFT JOIN (SELECT `document_id` AS `id`, SUM(`amount`) AS `summe` FROM `payments` GROUP BY `document_id`) p ON "
      "p.`id` = d.`id` "
      "LEFT JOIN (SELECT y.`document_id` AS `id`, SUM(b.`amount`) AS `summe` FROM `payments` y JOIN `bookings` b ON "
      "b.`source_type` = 'invoice_payment' AND b.`source_id` = y.`id` GROUP BY y.`document_id`) z ON z.`id` = d.`id` "
      "WHERE d.`document_type` = 'invoice' AND d.`is_locked` = 1");
  std::printf("belege %lld buch_abweichend %lld zahlung_abweichend %lld\n", static_cast<long long>(r.get<int64_t>(0)),
              static_cast<long long>(r.get<int64_t>(1)), static_cast<long long>(r.get<int64_t>(2)));
  // The kept counts of the documents and the kept totals of the postings,
  // which triggers moved under the whole load, against what the documents
  // and postings give.
  // An earlier version's schema (a run beside it) may lack some of them.
  const auto abweichend = [](auto&& f) {
    try {
      return std::to_string(f());
    } catch (const std::exception& e) {
      return std::string("nicht geprüft (") + e.what() + ")";
    }
  };
  std::printf("summen belegzahlen_abweichend %s buchungssummen_abweichend %s\n",
              abweichend([&] { return betriebe::BelegzahlenAbweichungen(db); }).c_str(),
              abweichend([&] { return finance::BuchungssummenAbweichungen(db); }).c_str());
  curl_global_cleanup();
  return fehler.load() == 0 ? 0 : 1;
}
