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
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "betriebe/stamm/betrieb.h"
#include "betriebe/mahnwesen/dunning.h"
#include "db/db.h"
#include "mail/mail.h"
#include "web/vertrieb/mahnung.h"
#include "anker_messung.h"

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
  size_t faellig = 0, zeilen = 0, mitZahlen = 0, verlaufZeilen = 0;
  bool mailAn = false;
  std::string ohneVorschlag;  // why the last round left an invoice out, as the page leaves it out
  const double rate = rundenJeSekunde(sekunden, [&] {
    const auto b = betriebe::Repository(db).Get(betrieb);
    const auto k = repo.KennzahlenDesBetriebs(b.ID);
    std::vector<int64_t> ids;
    for (const auto& c : repo.Uebersicht(b.ID, "faellig", 200)) ids.push_back(c.DocumentID);
    std::map<int64_t, betriebe::DunningPreview> vorschlaege;
    if (einzeln) {
      for (int64_t id : ids) {
        try {
          vorschlaege.emplace(id, repo.Preview(id));
        } catch (const std::exception& e) {
          ohneVorschlag = std::to_string(id) + ": " + e.what();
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
  });
  if (!ohneVorschlag.empty()) std::fprintf(stderr, "ohne Vorschlag, zuletzt %s\n", ohneVorschlag.c_str());
  std::printf("%.1f %zu %zu %zu %zu %s\n", rate, faellig, zeilen, mitZahlen, verlaufZeilen,
              mailAn ? "mail" : "ohne-mail");
  return 0;
}
