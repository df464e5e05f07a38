// The anchor of bench/buchhaltung.sh: the statements one ledger page runs,
// through the same client library and repositories, without HTTP, session,
// template or markup, in a loop on one thread for the given seconds.
//   buchhaltung_anker sqlite DBFILE | mariadb HOST:PORT:USER:PASSWORD:NAME
//                     SECONDS SEITE QUERY
// SEITE is "journal" (/finance with QUERY), "konten" (/finance/accounts)
// or "kontenblatt" (/finance/account-journal with QUERY). Prints
// "<pages per second> <rows of one page>".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "anker_aufruf.h"
#include "common/uhr.h"
#include "finance/accounts.h"
#include "finance/bankimport/bankkonten.h"
#include "finance/ledger.h"
#include "httpd/http.h"
#include "korrektur/korrektur.h"

using namespace kh;

int main(int argc, char** argv) {
  auto aufruf = ankerAufruf(argc, argv, "/finance");
  if (!aufruf) return 2;
  db::DB& db = aufruf->db;
  const double sekunden = aufruf->sekunden;
  const std::string& seite = aufruf->seite;
  auto wert = [&](const char* k) { return aufruf->wert(k); };
  finance::ListFilter f;
  f.DateFrom = wert("date_from").empty() ? "2026-01-01" : wert("date_from");
  f.DateTo = wert("date_to").empty() ? "2026-12-31" : wert("date_to");
  f.AccountID = std::atoll(wert("account_id").c_str());
  f.Search = wert("search");
  f.Sort = "booking_date";
  f.Dir = "desc";
  f.Page = 1;
  finance::BookingRepository repo(db);
  auto einmal = [&]() -> size_t {
    if (seite == "konten") {
      // Balances and each account's row counts, over all years and in the
      // current one, as the page reads them.
      const std::string jahr = uhr::heuteISO().substr(0, 4);
      auto k = finance::AccountRepository(db).ListWithBalances(jahr + "-01-01", jahr + "-12-31");
      return k.size();
    }
    if (seite == "kontenblatt") {
      finance::CashbookRepository c(db);
      const auto ab = c.AnfangsbestandFuer(f.AccountID);
      // The page's own statements: counts and sums, and the newest rows.
      const auto seite = c.Seite(f.AccountID, ab, {}, 1000, f.Search);
      return seite.Eintraege.size() + seite.Vorher.size();
    }
    auto res = repo.List(f);
    repo.JournalKPIsFor(f);
    std::vector<int64_t> ids;
    for (const auto& b : res.Bookings) ids.push_back(b.ID);
    korrektur::Korrigiert(db, ids);
    finance::AccountRepository(db).List(true);
    finance::BankAccountRepository(db).List();
    return res.Bookings.size();
  };
  ankerMessen(sekunden, einmal);
  return 0;
}
