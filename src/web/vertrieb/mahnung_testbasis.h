#pragma once
// Tests of the dunning pages: a business with dunning settings, a customer,
// overdue final invoices made by the document repository, a signed-in user
// of that business, and readers for flash messages and PDFs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "betriebe/basiszins.h"
#include "betriebe/belege.h"
#include "betriebe/dunning.h"
#include "betriebe/kunden.h"
#include "flash/flash.h"
#include "web/betrieb_zugriff.h"
#include "web/web_testbasis.h"

namespace kh::web::mahntest {

using testbasis::Antwort;
using testbasis::Browser;

// Today plus n days, "YYYY-MM-DD".
inline std::string tag(int n) { return betriebe::datumText(betriebe::heuteLokal() + std::chrono::days{n}); }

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

struct Mahnstand : testbasis::Umgebung {
  int64_t a = 0, fremd = 0, kunde = 0, chefID = 0;
  Browser chef{*this};
  betriebe::DunningRepository repo{db};

  Mahnstand() {
    a = betrieb("Tischlerei Holzwurm");
    fremd = betrieb("Andere GmbH");
    db.exec("UPDATE `betriebe` SET `address_line1` = 'Werkstattweg 3', `postal_code` = '10115', `city` = 'Berlin', "
            "`country` = 'DE', `email` = 'rechnung@holzwurm.example', `dunning_days_level1` = 7, "
            "`dunning_days_level2` = 14, `dunning_days_level3` = 21, `dunning_fee_level1` = 0, "
            "`dunning_fee_level2` = 5, `dunning_fee_level3` = 10, `dunning_interest_pct` = 5, "
            "`dunning_interest_pct_b2b` = 9, `dunning_interest_statutory` = 0, `dunning_number_prefix` = 'M'");
    kunde = neuerKunde("Müller & Söhne KG", "buchhaltung@mueller.example");
    chefID = benutzer("chef", R"({"*":true})");
    betriebe::SetUserBetriebIDs(db, chefID, {a});
    EXPECT_EQ(chef.anmelden("chef").status, 303);
    chef.cookies[kBetriebCookie] = std::to_string(a);
  }
  int64_t neuerKunde(const std::string& firma, const std::string& email) {
    betriebe::CustomerInput in;
    in.Type = "company";
    in.AddrCountry = "DE";
    in.CompanyName = firma;
    in.Email = email;
    in.Street = "Hauptstraße";
    in.HouseNumber = "12a";
    in.ZipCode = "80331";
    in.City = "München";
    in.IsActive = true;
    return srv->Customers->Create(a, "K", 5, in);
  }
  // A final open invoice of 119.00 gross, due `tage` days ago.
  int64_t rechnung(const std::string& nummer, int tage, int64_t betrieb = 0, int64_t fuer = 0) {
    betriebe::DocumentInput in;
    in.CustomerID = fuer ? fuer : kunde;
    in.DocumentDate = tag(-tage - 14);
    in.TaxRate = 19;
    betriebe::DocumentItemInput p;
    p.Name = "Tisch aus Eiche";
    p.Quantity = 1;
    p.UnitPriceNet = 100;
    p.TaxRate = 19;
    in.Items.push_back(p);
    auto r = betriebe::NeuesDocumentRepository(db, dir.file("uploads"));
    int64_t id = r.createTyped(betrieb ? betrieb : a, "invoice", in);
    db.exec("UPDATE `documents` SET `document_number` = ?, `status` = 'open', `is_locked` = 1, `due_date` = ? "
            "WHERE `id` = ?",
            {nummer, tag(-tage), id});
    return id;
  }
  // A dunning as the repository makes it.
  int64_t mahnung(int64_t rechnungID, int64_t stufe, double gebuehr = 0) {
    return repo.Create(rechnungID, stufe, tag(7), "", gebuehr, 0);
  }
  std::string wert(const std::string& sql, const db::Params& p = {}) {
    auto row = db.queryRow(sql, p);
    return row.at(0).isNull() ? "NULL" : row.at(0).asString();
  }
  // The flash messages of the browser ("type: text", joined by " | "), taken.
  std::string meldung(Browser& b) {
    auto req = httpd::newRequest("GET", "/");
    std::string c;
    for (auto& [k, v] : b.cookies) c += (c.empty() ? "" : "; ") + k + "=" + v;
    req->header.set("Cookie", c);
    std::string out;
    for (const auto& m : flash::peek(*req)) out += (out.empty() ? "" : " | ") + m.Type + ": " + m.Message;
    b.cookies.erase("kh_flash");
    return out;
  }
  std::string pdfText(const std::string& pdf, const std::string& name = "m.pdf") {
    const std::string p = dir.file(name);
    std::ofstream(p, std::ios::binary) << pdf;
    return ausfuehren("pdftotext -layout " + p + " -");
  }
  int64_t seiten(const std::string& pdf) {
    const std::string p = dir.file("seiten.pdf");
    std::ofstream(p, std::ios::binary) << pdf;
    return std::stoll(ausfuehren("qpdf --show-npages " + p));
  }
};

}  // namespace kh::web::mahntest
