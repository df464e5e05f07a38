// The anchor of bench/zahlungen.sh: the statements of one view of the SEPA
// administration (the queue synchronised with its sources, the six request
// lists, one page of exports, the bank accounts) or of the open items
// (count and total, the bounded rows), through the same repositories,
// without HTTP, session, template or markup, in a loop on one thread.
//   zahlungen_anker sqlite DBFILE | mariadb HOST:PORT:USER:PASSWORD:NAME
//                   SECONDS sepa | offene QUERY
// Prints "<views per second> <rows of the view>"; for the open items
// also the count and total.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "anker_db.h"
#include "finance/bankimport/bankkonten.h"
#include "finance/bankimport/offene_posten_seite.h"
#include "finance/sepa/sepa_queue.h"
#include "fmtde/fmtde.h"
#include "httpd/http.h"
#include "anker_messung.h"

using namespace kh;

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s sqlite FILE|mariadb SPEC SECONDS sepa|offene [QUERY]\n", argv[0]);
    return 2;
  }
  const std::string art = argv[1], spec = argv[2], seite = argv[4];
  db::DB db = ankerDatenbank(art, spec);
  const double sekunden = std::atof(argv[3]);
  auto req = httpd::newRequest("GET", std::string("/x?") + (argc > 5 ? argv[5] : ""), "");
  const httpd::Values& q = req->query();
  auto wert = [&](const char* k) {
    auto it = q.find(k);
    return it == q.end() || it->second.empty() ? std::string() : it->second.front();
  };
  finance::SepaExportRepository sepa(db, "/tmp");
  finance::BankAccountRepository banken(db);
  finance::OffenePostenAbfrage a;
  a.Q = wert("q");
  a.AmountMin = fmtde::ParseFormDecimalOK(wert("amount_min"));
  long zeilen = 0, anzahl = 0;
  double summe = 0;
  auto einmal = [&] {
    zeilen = 0;
    if (seite == "sepa") {
      sepa.SyncSepaRequests();
      for (const char* typ : {"direct_debit", "credit_transfer"})
        for (const char* st : {"open", "exported"}) zeilen += long(sepa.QueueRequestsFiltered(typ, st, -1).size());
      for (const char* typ : {"direct_debit", "credit_transfer"})
        zeilen += long(sepa.QueueRequestsFiltered(typ, "returned", 0).size());
      zeilen += long(sepa.ListPage(1, 50).first.size());
      zeilen += long(banken.List().size());
    } else {
      auto s = finance::OffeneForderungenSeite(db, a);
      zeilen = long(s.Rows.size());
      anzahl = long(s.Count);
      summe = s.Total;
    }
  };
  einmal();
  const double rate = rundenJeSekunde(sekunden, einmal);
  if (seite == "sepa")
    std::printf("%.1f %ld\n", rate, zeilen);
  else
    std::printf("%.1f %ld %ld %.2f\n", rate, zeilen, anzahl, summe);
  return 0;
}
