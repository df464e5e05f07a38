#pragma once
// A business with seller data, two customers, a signed-in administrator and
// documents made by the document repository, for the tests of the offer,
// follow-up, delivery-note and preview pages.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "betriebe/belege.h"
#include "betriebe/kunden.h"
#include "flash/flash.h"
#include "web/betrieb_zugriff.h"
#include "web/web_testbasis.h"

namespace kh::web::angebotetest {

using testbasis::Antwort;
using testbasis::Browser;

// One line of a test document.
struct Zeile {
  std::string name;
  double menge = 1;
  double preis = 10;
  std::string einheit = "C62";
  std::string art;  // item_type, e.g. "discount"
};

struct AngebotUmgebung : testbasis::Umgebung {
  int64_t a = 0, fremd = 0, kunde = 0, kunde2 = 0;
  Browser chef{*this};

  AngebotUmgebung() {
    a = betrieb("Tischlerei Holzwurm");
    fremd = betrieb("Andere GmbH");
    db.exec("UPDATE `betriebe` SET `legal_name` = 'Tischlerei Holzwurm GmbH', `address_line1` = 'Werkstattweg 3', "
            "`postal_code` = '10115', `city` = 'Berlin', `country` = 'DE', `email` = 'rechnung@holzwurm.example', "
            "`tax_number` = '27/123/45678', `vat_id` = 'DE136695976', `bank_iban` = 'DE02120300000000202051', "
            "`bank_bic` = 'BYLADEM1001', `bank_account_holder` = 'Tischlerei Holzwurm GmbH', `invoice_prefix` = 'RE'");
    kunde = neuerKunde("Müller & Söhne KG");
    kunde2 = neuerKunde("Schulze OHG");
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
    chef.cookies[kBetriebCookie] = std::to_string(a);
  }

  int64_t neuerKunde(const std::string& firma) {
    betriebe::CustomerInput in;
    in.Type = "company";
    in.AddrCountry = "DE";
    in.CompanyName = firma;
    in.Email = "einkauf@kunde.example";
    in.Street = "Hauptstraße";
    in.HouseNumber = "12a";
    in.ZipCode = "80331";
    in.City = "München";
    in.IsActive = true;
    return srv->Customers->Create(a, "K", 5, in);
  }

  betriebe::DocumentRepository repo() { return betriebe::NeuesDocumentRepository(db, dir.file("uploads")); }

  // A draft of the kind with the lines (dated 2026-03-02, valid 14 days).
  int64_t beleg(const std::string& typ, const std::vector<Zeile>& zeilen, int64_t k = 0, int64_t betrieb = 0) {
    betriebe::DocumentInput in;
    in.CustomerID = k ? k : kunde;
    in.DocumentDate = "2026-03-02";
    in.DueDate = "2026-03-16";
    in.DeliveryDate = "2026-03-02";
    in.TaxRate = 19;
    for (const auto& z : zeilen) {
      betriebe::DocumentItemInput p;
      p.Name = z.name;
      p.Quantity = z.menge;
      p.UnitPriceNet = z.preis;
      p.TaxRate = 19;
      p.UnitCode = z.einheit;
      in.Items.push_back(p);
    }
    const int64_t id = repo().createTyped(betrieb ? betrieb : a, typ, in);
    for (const auto& z : zeilen)
      if (!z.art.empty())
        db.exec("UPDATE `document_items` SET `item_type` = ? WHERE `document_id` = ? AND `name` = ?",
                {z.art, id, z.name});
    return id;
  }

  std::string feld(int64_t id, const std::string& spalte) {
    return db.queryRow("SELECT COALESCE(CAST(`" + spalte + "` AS TEXT), '') FROM `documents` WHERE `id` = ?", {id})
        .get<std::string>(0);
  }
  int64_t zahl(const std::string& sql, const db::Params& p = {}) { return db.queryRow(sql, p).get<int64_t>(0); }

  // The flash messages the browser carries now, as "type: text".
  std::vector<std::string> flash() {
    auto req = httpd::newRequest("GET", "/", "");
    std::string c;
    for (auto& [k, v] : chef.cookies) c += (c.empty() ? "" : "; ") + k + "=" + v;
    req->header.set("Cookie", c);
    std::vector<std::string> out;
    for (const auto& m : flash::peek(*req)) out.push_back(m.Type + ": " + m.Message);
    chef.cookies.erase("kh_flash");
    return out;
  }
  std::string einFlash() {
    auto f = flash();
    EXPECT_EQ(f.size(), 1u);
    return f.empty() ? "" : f.front();
  }
};

}  // namespace kh::web::angebotetest

namespace kh::web {

inline std::string belegPfad(const std::string& art, int64_t id, const std::string& aktion = "") {
  return "/betriebe/" + art + "/" + std::to_string(id) + (aktion.empty() ? "" : "/" + aktion);
}

}  // namespace kh::web
