#pragma once
// The fixture of the document output tests: a business with complete seller
// data, a second business, a customer with an address, a signed-in user with
// every right, and documents made by the document repository.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <tuple>

#include "betriebe/belege.h"
#include "betriebe/kunden.h"
#include "finance/kontenrahmen.h"
#include "flash/flash.h"
#include "web/betrieb_zugriff.h"
#include "web/web_testbasis.h"

namespace kh::web::testbasis {

// A business with complete seller data, a customer with an address and
// documents made by the document repository.
struct BelegUmgebung : Umgebung {
  int64_t a = 0, fremd = 0, kunde = 0;
  Browser chef{*this};

  BelegUmgebung() {
    a = betrieb("Tischlerei Holzwurm");
    fremd = betrieb("Andere GmbH");
    db.exec("UPDATE `betriebe` SET `legal_name` = 'Tischlerei Holzwurm GmbH', `address_line1` = 'Werkstattweg 3', "
            "`postal_code` = '10115', `city` = 'Berlin', `country` = 'DE', `email` = 'rechnung@holzwurm.example', "
            "`phone` = '+49 30 1234567', `contact_name` = 'Erika Span', `tax_number` = '27/123/45678', "
            "`vat_id` = 'DE136695976', `bank_iban` = 'DE02120300000000202051', `bank_bic` = 'BYLADEM1001', "
            "`bank_account_holder` = 'Tischlerei Holzwurm GmbH'");
    betriebe::CustomerInput in;
    in.Type = "company";
    in.AddrCountry = "DE";
    in.CompanyName = "Müller & Söhne KG";
    in.Email = "buchhaltung@mueller.example";
    in.Street = "Hauptstraße";
    in.HouseNumber = "12a";
    in.ZipCode = "80331";
    in.City = "München";
    in.IsActive = true;
    kunde = srv->Customers->Create(a, "K", 5, in);
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
    chef.cookies[kBetriebCookie] = std::to_string(a);
  }
  // A document with lines at 19 % and 7 %; final ones get a number and the lock.
  int64_t beleg(const std::string& typ, const std::string& nummer, bool final, int64_t betrieb = 0) {
    betriebe::DocumentInput in;
    in.CustomerID = kunde;
    in.DocumentDate = "2026-03-02";
    in.TaxRate = 19;
    for (auto [name, menge, preis, satz] : {std::tuple{"Tisch aus Eiche", 1.0, 1200.0, 19.0},
                                            std::tuple{"Fachbuch Holz", 2.0, 24.5, 7.0}}) {
      betriebe::DocumentItemInput p;
      p.Name = name;
      p.Quantity = menge;
      p.UnitPriceNet = preis;
      p.TaxRate = satz;
      in.Items.push_back(p);
    }
    auto repo = betriebe::NeuesDocumentRepository(db, dir.file("uploads"));
    int64_t id = repo.createTyped(betrieb ? betrieb : a, typ, in);
    db.exec("UPDATE `documents` SET `document_number` = ?, `status` = ?, `is_locked` = ?, `due_date` = '2026-03-16' "
            "WHERE `id` = ?",
            {nummer, final ? "open" : "draft", final ? 1 : 0, id});
    return id;
  }
  // A chart of accounts, fiscal years and the business's accounts, so that
  // documents can be finalised with their postings.
  void buchhaltung() {
    finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
    db.exec("DELETE FROM `fiscal_years`");
    for (int y : {2025, 2026, 2027})
      db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES (?, ?, ?)",
              {std::to_string(y), std::to_string(y) + "-01-01", std::to_string(y) + "-12-31"});
    auto konto = [&](const char* nr) {
      return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
    };
    db.exec("UPDATE `betriebe` SET `main_db_receivable_account_id` = ?, `main_db_revenue_account_id` = ?, "
            "`main_db_output_vat_account_id` = ?, `main_db_expense_account_id` = ?, `main_db_payable_account_id` = ?, "
            "`main_db_input_vat_account_id` = ?",
            {konto("1400"), konto("8400"), konto("1776"), konto("3400"), konto("1600"), konto("1576")});
  }
  std::string feld(int64_t id, const std::string& spalte) {
    auto row = db.queryRow("SELECT COALESCE(CAST(`" + spalte + "` AS TEXT), '') FROM `documents` WHERE `id` = ?", {id});
    return row.get<std::string>(0);
  }
  std::string datei(const std::string& name, const std::string& inhalt) {
    std::string p = dir.file(name);
    std::ofstream(p, std::ios::binary) << inhalt;
    return p;
  }
};

// The flash messages the browser carries for its next page, "type: text"
// joined by " | ", and forgets them.
inline std::string flashLesen(Browser& b) {
  auto req = httpd::newRequest("GET", "/", "");
  std::string c;
  for (auto& [k, v] : b.cookies) c += (c.empty() ? "" : "; ") + k + "=" + v;
  req->header.set("Cookie", c);
  std::string out;
  for (const auto& m : flash::peek(*req)) out += (out.empty() ? "" : " | ") + m.Type + ": " + m.Message;
  b.cookies.erase("kh_flash");
  return out;
}

inline std::string ausfuehren(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    if (pclose(f) != 0) out += "\n[exit-fehler]";
  }
  return out;
}

}  // namespace kh::web::testbasis
