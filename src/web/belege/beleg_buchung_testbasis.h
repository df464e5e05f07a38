#pragma once
// The document base around a business with a real ledger (SKR03 accounts,
// fiscal years, receivable, revenue and VAT accounts) and a customer with a
// full address, and readers of audit entries: the fixture of the tests of
// finalising, paying, cancelling and crediting documents through the real
// router.
#include <string>
#include <vector>

#include "betriebe/belege/forderungen_testbasis.h"
#include "web/belege/beleg_testbasis.h"

namespace kh::web::testbasis {

// The engine is chosen before the ledger below is made in it.
struct BelegBuchungMotor : BelegBasis {
  explicit BelegBuchungMotor(const testutil::MariaDBServer* maria) : BelegBasis(Leer{}) {
    if (maria) aufMariaDB(*maria, "kh_buchung");
  }
};

struct BelegBuchung : BelegBuchungMotor {
  betriebe::testbasis::Bestand k{db};

  // On the MariaDB test server when one is given, else on SQLite.
  explicit BelegBuchung(const testutil::MariaDBServer* maria = nullptr) : BelegBuchungMotor(maria) {
    a = k.betrieb;
    kunde = k.kunde;
    verkaeufer(k.betrieb, "Laden GmbH", "info@laden.example");
    adresse(k.kunde);
    anmelden(k.betrieb);
  }
  void adresse(int64_t kundeID) {
    db.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `is_default`, `street`, "
            "`house_number`, `zip_code`, `city`, `country`) VALUES (?, 'both', 1, 'Hauptstraße', '1', '80331', "
            "'München', 'DE')",
            {kundeID});
    db.exec("UPDATE `customers` SET `email` = 'buchhaltung@kunde.example' WHERE `id` = ?", {kundeID});
  }
  // A further customer of the business with the same address.
  int64_t kundeMitAdresse(const std::string& nummer, const std::string& name) {
    const int64_t id = betriebe::testbasis::neuerKunde(db, nummer, name);
    adresse(id);
    return id;
  }
  // The first flash message chef carries ("" when none), and gone.
  std::string meldung() {
    auto m = flashes(chef);
    return m.empty() ? "" : m.front();
  }
  std::string pfad(int64_t id, const std::string& aktion) {
    return "/betriebe/invoices/" + std::to_string(id) + (aktion.empty() ? "" : "/" + aktion);
  }
  // The audit entries of an entity, "action|new values" in order.
  std::vector<std::string> audit(int64_t id, const std::string& art = "document") {
    std::vector<std::string> out;
    for (const auto& r : db.query("SELECT `action`, COALESCE(`new_values`, '') FROM `audit_log` WHERE `entity_type` = ? "
                                  "AND `entity_id` = ? ORDER BY `id`",
                                  {art, std::to_string(id)}))
      out.push_back(r.get<std::string>(0) + "|" + r.get<std::string>(1));
    return out;
  }
};

}  // namespace kh::web::testbasis
