#pragma once
// Tests only: a business with complete seller data, a customer with an
// address and documents made by the document repository, for the tests of
// send formats, attachments and document mails.
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "betriebe/belege.h"
#include "betriebe/kunden.h"
#include "flash/flash.h"
#include "httpd/http.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "web/web_testbasis.h"

namespace kh::web::belegmailtest {

using testbasis::Antwort;
using testbasis::Browser;

struct Umgebung : testbasis::Umgebung {
  int64_t a = 0, fremd = 0, kunde = 0;
  Browser chef{*this};

  Umgebung() {
    a = betrieb("Tischlerei Holzwurm");
    fremd = betrieb("Andere GmbH");
    db.exec("UPDATE `betriebe` SET `legal_name` = 'Tischlerei Holzwurm GmbH', `address_line1` = 'Werkstattweg 3', "
            "`postal_code` = '10115', `city` = 'Berlin', `country` = 'DE', `email` = 'rechnung@holzwurm.example', "
            "`phone` = '+49 30 1234567', `contact_name` = 'Erika Span', `tax_number` = '27/123/45678', "
            "`vat_id` = 'DE136695976', `bank_iban` = 'DE02120300000000202051', `bank_bic` = 'BYLADEM1001', "
            "`bank_account_holder` = 'Tischlerei Holzwurm GmbH' WHERE `id` = ?",
            {a});
    kunde = neuerKunde("buchhaltung@mueller.example", "");
    benutzer("chef", R"({"*":true})");
    chef.anmelden("chef");
    chef.cookies[kBetriebCookie] = std::to_string(a);
  }
  int64_t neuerKunde(const std::string& email, const std::string& rechnungsEmail, int64_t betriebID = 0) {
    betriebe::CustomerInput in;
    in.Type = "company";
    in.AddrCountry = "DE";
    in.CompanyName = "Müller & Söhne KG";
    in.Email = email;
    in.BillingEmail = rechnungsEmail;
    in.Street = "Hauptstraße";
    in.HouseNumber = "12a";
    in.ZipCode = "80331";
    in.City = "München";
    in.IsActive = true;
    return srv->Customers->Create(betriebID ? betriebID : a, "K", 5, in);
  }
  betriebe::DocumentRepository repo() { return betriebe::NeuesDocumentRepository(db, srv->UploadsDir); }
  // A document with lines at 19 % and 7 %; final ones get a number and the lock.
  int64_t beleg(const std::string& typ, const std::string& nummer, bool final, int64_t betriebID = 0,
                int64_t kundeID = 0) {
    betriebe::DocumentInput in;
    in.CustomerID = kundeID ? kundeID : kunde;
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
    int64_t id = repo().createTyped(betriebID ? betriebID : a, typ, in);
    db.exec("UPDATE `documents` SET `document_number` = ?, `status` = ?, `is_locked` = ?, `due_date` = '2026-03-16' "
            "WHERE `id` = ?",
            {nummer, final ? "open" : "draft", final ? 1 : 0, id});
    return id;
  }
  betriebe::Document laden(int64_t id) { return repo().Get(id); }
  std::string feld(int64_t id, const std::string& spalte) {
    auto row = db.queryRow("SELECT COALESCE(CAST(`" + spalte + "` AS TEXT), '') FROM `documents` WHERE `id` = ?", {id});
    return row.get<std::string>(0);
  }
  std::string datei(const std::string& name, const std::string& inhalt) {
    std::string p = dir.file(name);
    std::ofstream(p, std::ios::binary) << inhalt;
    return p;
  }
  void setzen(const std::string& key, const std::string& wert) {
    db.exec("DELETE FROM `settings` WHERE `key` = ?", {key});
    db.exec("INSERT INTO `settings` (`key`, `value`) VALUES (?, ?)", {key, wert});
  }
  // An attachment stored on a document.
  int64_t anhang(int64_t id, const std::string& name, const std::string& inhalt) {
    std::istringstream q(inhalt);
    auto d = laden(id);
    return repo().AnhangHinzufuegenAusQuelle(&d, name, q, "", 0, 0).ID;
  }
};

// Standard output of a command; "[exit-fehler]" appended when it failed.
inline std::string ausfuehrenBM(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    if (pclose(f) != 0) out += "\n[exit-fehler]";
  }
  return out;
}

// A multipart body of fields and files and its Content-Type.
struct Multipart {
  std::string grenze = "----khGrenze7MA4YWxkTrZu0gW";
  std::string body;
  Multipart& feld(const std::string& name, const std::string& wert) {
    body += "--" + grenze + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + wert + "\r\n";
    return *this;
  }
  Multipart& datei(const std::string& name, const std::string& dateiname, const std::string& inhalt) {
    body += "--" + grenze + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + dateiname +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + inhalt + "\r\n";
    return *this;
  }
  std::string ende() const { return body + "--" + grenze + "--\r\n"; }
  std::map<std::string, std::string> kopf() const {
    return {{"Content-Type", "multipart/form-data; boundary=" + grenze}};
  }
};

// The one flash message of the browser as "type: text", then cleared.
inline std::string meldung(Browser& b) {
  auto req = httpd::newRequest("GET", "/");
  std::string c;
  for (auto& [k, v] : b.cookies) c += (c.empty() ? "" : "; ") + k + "=" + v;
  req->header.set("Cookie", c);
  auto m = flash::peek(*req);
  b.cookies.erase("kh_flash");
  if (m.size() != 1) return "<" + std::to_string(m.size()) + " Meldungen>";
  return m[0].Type + ": " + m[0].Message;
}

inline Antwort multipartSenden(Browser& b, const std::string& ziel, Multipart m) {
  if (!b.cookies.count(auth::kCSRFCookie)) b.get("/login");
  m.feld("csrf_token", b.cookies[auth::kCSRFCookie]);
  return b.anfrage("POST", ziel, m.ende(), m.kopf());
}

}  // namespace kh::web::belegmailtest
