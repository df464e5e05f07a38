#pragma once
// A business with a real ledger (SKR03 accounts, fiscal years, receivable,
// revenue and VAT accounts), a customer with a full address, a signed-in
// user of every right and helpers to read flashes, audit entries and
// postings: the fixture of the tests of finalising, paying, cancelling and
// crediting documents through the real router.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "betriebe/belege.h"
#include "betriebe/forderungen_testbasis.h"
#include "flash/flash.h"
#include "web/betrieb_zugriff.h"
#include "web/web_testbasis.h"

namespace kh::web::testbasis {

struct BelegBuchung : Umgebung {
  betriebe::testbasis::Bestand k{db};
  Browser chef{*this};

  BelegBuchung() {
    db.exec("UPDATE `betriebe` SET `legal_name` = 'Laden GmbH', `address_line1` = 'Werkstattweg 3', "
            "`postal_code` = '10115', `city` = 'Berlin', `country` = 'DE', `tax_number` = '27/123/45678', "
            "`vat_id` = 'DE136695976', `email` = 'info@laden.example', `phone` = '+49 30 1234567', `contact_name` = 'Erika Span', `bank_iban` = 'DE02120300000000202051' "
            "WHERE `id` = ?",
            {k.betrieb});
    adresse(k.kunde);
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
    chef.cookies[kBetriebCookie] = std::to_string(k.betrieb);
  }
  void adresse(int64_t kunde) {
    db.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `is_default`, `street`, "
            "`house_number`, `zip_code`, `city`, `country`) VALUES (?, 'both', 1, 'Hauptstraße', '1', '80331', "
            "'München', 'DE')",
            {kunde});
    db.exec("UPDATE `customers` SET `email` = 'buchhaltung@kunde.example' WHERE `id` = ?", {kunde});
  }
  int64_t kunde(const std::string& nummer, const std::string& name) {
    const int64_t id = betriebe::testbasis::neuerKunde(db, nummer, name);
    adresse(id);
    return id;
  }
  // The flash messages the last answer set, as "type: text" (and gone).
  std::vector<std::string> meldungen() {
    std::vector<std::string> out;
    auto it = chef.cookies.find("kh_flash");
    if (it == chef.cookies.end()) return out;
    auto req = httpd::newRequest("GET", "/");
    req->header.set("Cookie", "kh_flash=" + it->second);
    for (const auto& m : flash::peek(*req)) out.push_back(m.Type + ": " + m.Message);
    chef.cookies.erase(it);
    return out;
  }
  std::string meldung() {
    auto m = meldungen();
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
  std::string feld(int64_t id, const std::string& spalte) {
    auto row = db.queryRow("SELECT COALESCE(CAST(`" + spalte + "` AS TEXT), '') FROM `documents` WHERE `id` = ?", {id});
    return row.get<std::string>(0);
  }
  int64_t zahl(const std::string& sql, const db::Params& p = {}) { return db.queryRow(sql, p).get<int64_t>(0); }
};

}  // namespace kh::web::testbasis
