#pragma once
// The base of the document-page tests: two businesses with complete seller
// data, a customer with an address, a signed-in user of every right,
// documents made by the document repository, the ledger accounts needed to
// finalise them, and readers for flash messages, columns and command output.
// The fixtures of the single features build on it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "betriebe/belege/belege.h"
#include "betriebe/kunden/kunden.h"
#include "finance/kontenrahmen.h"
#include "flash/flash.h"
#include "httpd/http.h"
#include "web/betrieb_zugriff.h"
#include "testutil/konten.h"
#include "web/server.h"
#include "web/web_testbasis.h"

namespace kh::web::testbasis {

// The one flash message the browser carries; more or fewer fail the test.
inline std::string einFlash(Browser& b) {
  auto f = flashes(b);
  EXPECT_EQ(f.size(), 1u) << flashText(b);
  return f.empty() ? "" : f.front();
}

// Standard output of a command; "[exit-fehler]" appended when it failed.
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

// A column of a document as text ("" for NULL).
inline std::string belegFeld(const db::DB& db, int64_t id, const std::string& spalte) {
  return db.queryRow("SELECT COALESCE(CAST(`" + spalte + "` AS CHAR), '') FROM `documents` WHERE `id` = ?", {id})
      .get<std::string>(0);
}

// A line of a document input (no unit unless named).
inline betriebe::DocumentItemInput belegPosten(const std::string& name, double menge, double preis, double satz,
                                               const std::string& einheit = "") {
  betriebe::DocumentItemInput p;
  p.Name = name;
  p.Quantity = menge;
  p.UnitPriceNet = preis;
  p.TaxRate = satz;
  p.UnitCode = einheit;
  return p;
}

// One line of a test document (unit "C62" unless named, 19 %).
struct Zeile {
  std::string name;
  double menge = 1;
  double preis = 10;
  std::string einheit = "C62";
  std::string art;  // item_type, e.g. "discount"
  double satz = 19;
};

// A customer of the test business, company with a full address.
struct KundeDaten {
  std::string firma = "Müller & Söhne KG";
  std::string email = "buchhaltung@mueller.example";
  std::string rechnungsEmail;
  int64_t betrieb = 0;  // 0: the business `a`
};

struct BelegBasis : Umgebung {
  int64_t a = 0, fremd = 0, kunde = 0, chefID = 0;
  Browser chef{*this};

  // "Tischlerei Holzwurm" (current) and "Andere GmbH", both with seller
  // data, the customer "Müller & Söhne KG" of the first, and "chef" signed in.
  BelegBasis() : BelegBasis(nullptr) {}
  // On the MariaDB test server when one is given, else on SQLite.
  explicit BelegBasis(const testutil::MariaDBServer* maria) {
    if (maria) aufMariaDB(*maria, "kh_beleg");
    a = betrieb("Tischlerei Holzwurm");
    fremd = betrieb("Andere GmbH");
    verkaeufer(a);
    verkaeufer(fremd);
    kunde = neuerKunde();
    anmelden(a);
  }

 protected:
  // For fixtures that bring their own business: nothing made yet.
  struct Leer {};
  explicit BelegBasis(Leer) {}

 public:
  // Signs in "chef" (every right) with the business current.
  void anmelden(int64_t betriebID) {
    chefID = benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
    chef.cookies[kBetriebCookie] = std::to_string(betriebID);
  }
  // The seller data that documents, e-invoices and letters need.
  void verkaeufer(int64_t betriebID, const std::string& firma = "Tischlerei Holzwurm GmbH",
                  const std::string& email = "rechnung@holzwurm.example") {
    db.exec("UPDATE `betriebe` SET `legal_name` = ?, `address_line1` = 'Werkstattweg 3', `postal_code` = '10115', "
            "`city` = 'Berlin', `country` = 'DE', `email` = ?, `phone` = '+49 30 1234567', "
            "`contact_name` = 'Erika Span', `tax_number` = '27/123/45678', `vat_id` = 'DE136695976', "
            "`bank_iban` = 'DE02120300000000202051', `bank_bic` = 'BYLADEM1001', `bank_account_holder` = ? "
            "WHERE `id` = ?",
            {firma, email, firma, betriebID});
  }
  int64_t neuerKunde(const KundeDaten& k = {}) {
    betriebe::CustomerInput in;
    in.Type = "company";
    in.AddrCountry = "DE";
    in.CompanyName = k.firma;
    in.Email = k.email;
    in.BillingEmail = k.rechnungsEmail;
    in.Street = "Hauptstraße";
    in.HouseNumber = "12a";
    in.ZipCode = "80331";
    in.City = "München";
    in.IsActive = true;
    return srv->Customers->Create(k.betrieb ? k.betrieb : a, "K", 5, in);
  }
  // A chart of accounts, fiscal years 2025 to 2027 and the business's
  // accounts, so that documents can be finalised with their postings.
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

  betriebe::DocumentRepository repo() { return betriebe::NeuesDocumentRepository(db, srv->UploadsDir); }
  betriebe::Document laden(int64_t id) { return repo().Get(id); }

  // A draft of the kind with the lines, made by the repository; the input
  // gives dates and the like (dated 2026-03-02 when it names no date).
  int64_t entwurf(const std::string& typ, const std::vector<Zeile>& zeilen, int64_t betriebID = 0,
                  int64_t kundeID = 0, betriebe::DocumentInput in = {}) {
    in.CustomerID = kundeID ? kundeID : kunde;
    if (in.DocumentDate.empty()) in.DocumentDate = "2026-03-02";
    in.TaxRate = 19;
    for (const auto& z : zeilen) in.Items.push_back(belegPosten(z.name, z.menge, z.preis, z.satz, z.einheit));
    const int64_t id = repo().createTyped(betriebID ? betriebID : a, typ, in);
    for (const auto& z : zeilen)
      if (!z.art.empty())
        db.exec("UPDATE `document_items` SET `item_type` = ? WHERE `document_id` = ? AND `name` = ?",
                {z.art, id, z.name});
    return id;
  }
  // Number, due date and, for a final one, status "open" and the lock,
  // written as they stand (no posting).
  void nummerieren(int64_t id, const std::string& nummer, bool final, const std::string& faellig) {
    db.exec("UPDATE `documents` SET `document_number` = ?, `status` = ?, `is_locked` = ?, `due_date` = ? "
            "WHERE `id` = ?",
            {nummer, final ? "open" : "draft", final ? 1 : 0, faellig, id});
  }
  // A document with lines at 19 % and 7 %; final ones get the number and the lock.
  int64_t beleg(const std::string& typ, const std::string& nummer, bool final, int64_t betriebID = 0,
                int64_t kundeID = 0) {
    const int64_t id = entwurf(typ, {{"Tisch aus Eiche", 1, 1200, "", "", 19}, {"Fachbuch Holz", 2, 24.5, "", "", 7}},
                               betriebID, kundeID);
    nummerieren(id, nummer, final, "2026-03-16");
    return id;
  }

  // A column of a document as text ("" for NULL).
  std::string feld(int64_t id, const std::string& spalte) { return belegFeld(db, id, spalte); }
  int64_t zahl(const std::string& sql, const db::Params& p = {}) { return db.queryRow(sql, p).get<int64_t>(0); }
  // Debit minus credit of a ledger account over every row not cancelled.
  double saldo(int64_t konto) { return testutil::kontoSaldo(db, konto); }
  // The first value of the first row as text, "NULL" for NULL.
  std::string wert(const std::string& sql, const db::Params& p = {}) {
    auto row = db.queryRow(sql, p);
    return row.at(0).isNull() ? "NULL" : row.at(0).asString();
  }
  void setzen(const std::string& key, const std::string& value) {
    db.exec("DELETE FROM `settings` WHERE `key` = ?", {key});
    db.exec("INSERT INTO `settings` (`key`, `value`) VALUES (?, ?)", {key, value});
  }
  // A file in the test folder with the content; its path.
  std::string datei(const std::string& name, const std::string& inhalt) {
    std::string p = dir.file(name);
    std::ofstream(p, std::ios::binary) << inhalt;
    return p;
  }
  // An attachment stored on a document.
  int64_t anhang(int64_t id, const std::string& name, const std::string& inhalt) {
    std::istringstream q(inhalt);
    auto d = laden(id);
    return repo().AnhangHinzufuegenAusQuelle(&d, name, q, "", 0, 0).ID;
  }
};


// The plain base of the header, item and customer tests: "Tischlerei
// Holzwurm" (current) with the customer "Müller KG" and "chef" signed in.
// Customers get a street and city only when anschrift is asked for.
struct KopfBasis : Umgebung {
  int64_t a = 0, kunde = 0;
  const bool anschrift;
  Browser chef{*this};

  explicit KopfBasis(bool mitAnschrift = false) : anschrift(mitAnschrift) {
    a = betrieb("Tischlerei Holzwurm");
    kunde = neuerKunde("Müller KG");
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
    chef.cookies[kBetriebCookie] = std::to_string(a);
  }
  int64_t neuerKunde(const std::string& name) {
    betriebe::CustomerInput in;
    in.Type = "company";
    in.CompanyName = name;
    if (anschrift) {
      in.Street = "Hauptstraße";
      in.City = "Berlin";
    }
    in.AddrCountry = "DE";
    in.IsActive = true;
    return srv->Customers->Create(a, "K", 5, in);
  }
  struct Posten {
    std::string name;
    double menge, preis;
  };
  // A draft of the kind dated 2026-03-02 with the lines at 19 % (one table
  // at 100 net unless named).
  int64_t beleg(const std::string& typ, const std::vector<Posten>& zeilen = {{"Tisch", 1, 100}}) {
    betriebe::DocumentInput in;
    in.CustomerID = kunde;
    in.DocumentDate = "2026-03-02";
    in.TaxRate = 19;
    for (const auto& z : zeilen) in.Items.push_back(belegPosten(z.name, z.menge, z.preis, 19));
    return betriebe::NeuesDocumentRepository(db, dir.file("uploads")).createTyped(a, typ, in);
  }
  // A column of a document as text ("" for NULL).
  std::string feld(int64_t id, const std::string& spalte) { return belegFeld(db, id, spalte); }
  // The flash messages "chef" carries, taken.
  std::vector<std::string> flashes() { return testbasis::flashes(chef); }
};

}  // namespace kh::web::testbasis
