// The anchor of bench/rechnungsliste.sh: the statements the invoice list
// runs for one page (the business list of the filter, the count with the
// sums or the groups of the business they follow from, the 50 rows of the
// page, the counts of the status tabs), through
// the same client library and repository, without HTTP, session, template
// or markup, in a loop on one thread for the given seconds.
//   rechnungsliste_anker sqlite DBFILE | mariadb HOST:PORT:USER:PASSWORD:NAME
//                        SECONDS BETRIEB QUERY
// QUERY is the list's query string ("" for the first page). Prints
// "<pages per second> <documents found> <rows of the page> <tabs>".
// With SECONDS 0 it prints instead the query plans of the statements
// (SQLite's EXPLAIN QUERY PLAN, MariaDB's EXPLAIN); with a sixth argument
// "menue" it times the page frame's menu counters alone and prints
// "<rate> <open invoices> <overdue> <invoices due for dunning>".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "anker_db.h"
#include "betriebe/belege/belege.h"
#include "betriebe/mahnwesen/dunning.h"
#include "httpd/http.h"
#include "web/tabs.h"
#include "anker_messung.h"

using namespace kh;

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s sqlite FILE|mariadb HOST:PORT:USER:PASSWORD:NAME SECONDS BETRIEB QUERY\n", argv[0]);
    return 2;
  }
  const std::string art = argv[1], spec = argv[2];
  db::DB db = ankerDatenbank(art, spec);
  const double sekunden = std::atof(argv[3]);
  const int64_t betrieb = std::atoll(argv[4]);
  auto req = httpd::newRequest("GET", std::string("/betriebe/invoices?") + argv[5], "");
  const httpd::Values& q = req->query();
  auto wert = [&](const char* k) {
    auto it = q.find(k);
    return it == q.end() || it->second.empty() ? std::string() : it->second.front();
  };
  betriebe::DocumentListFilter f;
  f.DocType = "invoice";
  f.BetriebID = betrieb;
  f.PerPage = 50;
  f.Page = 1;
  f.Sort = "date";
  f.Dir = "desc";
  f.Q = wert("q");
  if (auto it = q.find("pay[]"); it != q.end()) f.Status = it->second;
  const auto repo = betriebe::NeuesDocumentRepository(db);
  if (sekunden <= 0) {
    for (const auto& row : db.query("SELECT `id` FROM `betriebe`")) f.ErlaubteBetriebe.push_back(row.get<int64_t>(0));
    auto anweisungen = repo.ListenAnweisungen(f);
    // The status tabs count by themselves when the list's totals do not
    // come from the groups.
    if (anweisungen.front().first.find("GROUP BY") == std::string::npos)
      anweisungen.emplace_back("SELECT status, COUNT(*) FROM documents WHERE document_type = ? AND betrieb_id = ? "
                               "GROUP BY status",
                               db::Params{std::string("invoice"), betrieb});
    for (const auto& [sql, p] : anweisungen) {
      std::printf("  %s\n", sql.substr(0, 160).c_str());
      for (const auto& r : db.query((art == "mariadb" ? "EXPLAIN " : "EXPLAIN QUERY PLAN ") + sql, p)) {
        std::string zeile;
        if (art == "mariadb") {
          // table, type, key, rows, Extra
          for (size_t i : {2, 3, 5, 8, 9})
            zeile += std::string(zeile.empty() ? "" : " | ") + (r.at(i).isNull() ? "-" : r.at(i).asString());
        } else {
          zeile = r.at(3).asString();
        }
        std::printf("    %s\n", zeile.c_str());
      }
    }
    return 0;
  }
  if (argc > 6 && std::string(argv[6]) == "menue") {
    // The menu counters of the page frame, as web/render.cpp reads them:
    // SQLite keeps them until the next write, MariaDB (no mark of the
    // committed state) reads them for every page. Measured alone here to
    // show their share of a MariaDB page.
    int64_t offen = 0, ueberfaellig = 0;
    size_t mahnbar = 0;
    const std::string status = "is_locked = 1 AND status IN ('open', 'sent', 'partially_paid', 'overdue')";
    const double rate = rundenJeSekunde(sekunden, [&] {
      offen = db.queryRow("SELECT COUNT(*) FROM documents WHERE document_type = 'invoice' AND " + status +
                              " AND betrieb_id = ?",
                          {betrieb})
                  .get<int64_t>(0);
      db.queryRow("SELECT COUNT(*) FROM documents WHERE document_type = 'offer' AND " + status + " AND betrieb_id = ?",
                  {betrieb});
      ueberfaellig = db.queryRow("SELECT COUNT(*) FROM documents WHERE document_type = 'invoice' AND is_locked = 1 AND "
                                 "status = 'overdue' AND betrieb_id = ?",
                                 {betrieb})
                         .get<int64_t>(0);
      mahnbar = betriebe::DunningRepository(db).Candidates(betrieb).size();
    });
    std::printf("%.1f %lld %lld %zu\n", rate, static_cast<long long>(offen),
                static_cast<long long>(ueberfaellig), mahnbar);
    return 0;
  }
  int64_t gefunden = 0;
  size_t zeilen = 0, reiterZahl = 0;
  const double rate = rundenJeSekunde(sekunden, [&] {
    f.ErlaubteBetriebe.clear();
    for (const auto& row : db.query("SELECT `id` FROM `betriebe`")) f.ErlaubteBetriebe.push_back(row.get<int64_t>(0));
    auto res = repo.ListFiltered(f);
    auto reiter = res.Gruppen ? web::belegStatusReiter(*res.Gruppen, *req, "invoice", "/betriebe/invoices", "pay[]")
                              : web::belegStatusReiter(db, *req, "invoice", betrieb, "/betriebe/invoices", "pay[]");
    gefunden = res.Total;
    zeilen = res.Documents.size();
    reiterZahl = reiter.size();
  });
  std::printf("%.1f %lld %zu %zu\n", rate, static_cast<long long>(gefunden), zeilen, reiterZahl);
  return 0;
}
