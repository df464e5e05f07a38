#pragma once
// Tests of the dunning pages: the document base with dunning settings,
// overdue final invoices, the chef limited to the business, and readers for
// PDFs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "betriebe/stamm/basiszins.h"
#include "betriebe/mahnwesen/dunning.h"
#include "web/belege/beleg_testbasis.h"

namespace kh::web::mahntest {

using testbasis::Antwort;
using testbasis::Browser;

// Today plus n days, "YYYY-MM-DD".
inline std::string tag(int n) { return betriebe::datumText(betriebe::heuteLokal() + std::chrono::days{n}); }

// Percent-encoding of a form value.
inline std::string kodiert(const std::string& v) {
  std::string out;
  for (unsigned char c : v) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += char(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

struct Mahnstand : testbasis::BelegBasis {
  // The dunnings (hides the base's document repository: here every
  // document is made through rechnung()).
  betriebe::DunningRepository repo{db};

  Mahnstand() : Mahnstand(nullptr) {}
  // On the MariaDB test server when one is given.
  explicit Mahnstand(const testutil::MariaDBServer* maria) : BelegBasis(maria) {
    db.exec("UPDATE `betriebe` SET `dunning_days_level1` = 7, `dunning_days_level2` = 14, `dunning_days_level3` = 21, "
            "`dunning_fee_level1` = 0, `dunning_fee_level2` = 5, `dunning_fee_level3` = 10, "
            "`dunning_interest_pct` = 5, `dunning_interest_pct_b2b` = 9, `dunning_interest_statutory` = 0, "
            "`dunning_number_prefix` = 'M'");
    betriebe::SetUserBetriebIDs(db, chefID, {a});
  }
  // A final open invoice of 119.00 gross, due `tage` days ago.
  int64_t rechnung(const std::string& nummer, int tage, int64_t betrieb = 0, int64_t fuer = 0) {
    betriebe::DocumentInput in;
    in.DocumentDate = tag(-tage - 14);
    const int64_t id = entwurf("invoice", {{"Tisch aus Eiche", 1, 100, ""}}, betrieb, fuer, in);
    nummerieren(id, nummer, true, tag(-tage));
    return id;
  }
  // A dunning as the repository makes it.
  int64_t mahnung(int64_t rechnungID, int64_t stufe, double gebuehr = 0) {
    return repo.Create(rechnungID, stufe, tag(7), "", gebuehr, 0);
  }
  std::string pdfText(const std::string& pdf, const std::string& name = "m.pdf") {
    return testbasis::ausfuehren("pdftotext -layout " + datei(name, pdf) + " -");
  }
  int64_t seiten(const std::string& pdf) {
    return std::stoll(testbasis::ausfuehren("qpdf --show-npages " + datei("seiten.pdf", pdf)));
  }
};

}  // namespace kh::web::mahntest
