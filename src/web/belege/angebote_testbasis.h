#pragma once
// The document base with a second customer and invoice numbers "RE…", for
// the tests of the offer, follow-up, delivery-note and preview pages.
#include <string>
#include <vector>

#include "web/belege/beleg_testbasis.h"

namespace kh::web::angebotetest {

using testbasis::Antwort;
using testbasis::Browser;
using testbasis::Zeile;

struct AngebotUmgebung : testbasis::BelegBasis {
  int64_t kunde2 = 0;

  AngebotUmgebung() {
    db.exec("UPDATE `betriebe` SET `invoice_prefix` = 'RE'");
    kunde2 = neuerKunde({.firma = "Schulze OHG"});
  }

  // A draft of the kind with the lines (dated 2026-03-02, valid 14 days).
  int64_t beleg(const std::string& typ, const std::vector<Zeile>& zeilen, int64_t k = 0, int64_t betrieb = 0) {
    betriebe::DocumentInput in;
    in.DueDate = "2026-03-16";
    in.DeliveryDate = "2026-03-02";
    return entwurf(typ, zeilen, betrieb, k, in);
  }
};

}  // namespace kh::web::angebotetest

namespace kh::web {

inline std::string belegPfad(const std::string& art, int64_t id, const std::string& aktion = "") {
  return "/betriebe/" + art + "/" + std::to_string(id) + (aktion.empty() ? "" : "/" + aktion);
}

}  // namespace kh::web
