// The anchor of bench/mahnvorschlag.sh: the statements the dunning
// overview runs for its proposal tab (the business, the figures counted in
// SQL, the first 200 due invoices with their dunnings and blocks, the
// proposals of the shown rows, the history's first page and count, the mail
// settings), through the same
// client library and repositories, without HTTP, session, template or
// markup, in a loop on one thread for the given seconds.
//   mahnvorschlag_anker sqlite DBFILE | mariadb HOST:PORT:USER:PASSWORD:NAME
//                       SECONDS BETRIEB [paket|einzeln]
// "einzeln" reads each row's proposal by itself, as the tab did before.
// Prints "<pages per second> <due invoices> <rows of the proposal> <rows with
// figures> <history rows> <mail state>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "betriebe/stamm/betrieb.h"
#include "betriebe/mahnwesen/dunning.h"
#include "db/db.h"
#include "mail/mail.h"
#include "web/vertrieb/mahnung.h"

using namespace kh;

namespace {

std::string mahnAnkerTeil(const std::string& spec, int n) {
  size_t a = 0;
  for (int i = 0; i < n; ++i) a = spec.find(':', a) + 1;
  return spec.substr(a, spec.find(':', a) - a);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s sqlite FILE|mariadb HOST:PORT:USER:PASSWORD:NAME SECONDS BETRIEB [paket|einzeln]\n",
                 argv[0]);
    return 2;
  }
  const std::string art = argv[1], spec = argv[2];
  db::DB db = art == "mariadb"
                  ? db::openMariaDB(mahnAnkerTeil(spec, 0), std::stoi(mahnAnkerTeil(spec, 1)), mahnAnkerTeil(spec, 4),
                                    mahnAnkerTeil(spec, 2), mahnAnkerTeil(spec, 3), "")
                  : db::openSQLite(spec);
  const double sekunden = std::atof(argv[3]);
  const int64_t betrieb = std::atoll(argv[4]);
  const bool einzeln = argc > 5 && std::string(argv[5]) == "einzeln";
  betriebe::DunningRepository repo(db);
  const auto start = std::chrono::steady_clock::now();
  long n = 0;
  size_t faellig = 0, zeilen = 0, mitZahlen = 0, verlaufZeilen = 0;
  bool mailAn = false;
  double vergangen = 0;
  do {
    const auto b = betriebe::Repository(db).Get(betrieb);
    const auto k = repo.KennzahlenDesBetriebs(b.ID);
    std::vector<int64_t> ids;
    for (const auto& c : repo.Uebersicht(b.ID, "faellig", 200)) ids.push_back(c.DocumentID);
    std::map<int64_t, betriebe::DunningPreview> vorschlaege;
    if (einzeln) {
      for (int64_t id : ids) {
        try {
          vorschlaege.emplace(id, repo.Preview(id));
        } catch (const std::exception&) {
        }
      }
    } else {
      vorschlaege = repo.Previews(ids);
    }
    const auto verlauf = web::mahnVerlaufLaden(db, b.ID, {}, 0, "", "");
    mailAn = mail::LoadConfig(db).Enabled;
    faellig = size_t(k.Faellig);
    zeilen = ids.size();
    mitZahlen = vorschlaege.size();
    verlaufZeilen = verlauf.zeilen.size();
    ++n;
    vergangen = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (vergangen < sekunden);
  std::printf("%.1f %zu %zu %zu %zu %s\n", n / vergangen, faellig, zeilen, mitZahlen, verlaufZeilen,
              mailAn ? "mail" : "ohne-mail");
  return 0;
}
