#pragma once
// Test data of the VAT package: small writers for the tables the
// computations read, and the fixture year 2026 of two businesses whose
// figures the tests state by hand.
#include <optional>
#include <string>

#include "db/db.h"

namespace kh::vat::testbasis {

struct Beleg {
  int64_t id = 0, betrieb = 1;
  std::string typ = "invoice", nummer, datum, scheme = "standard";
  std::optional<int64_t> kunde;
  double subtotal = 0, tax = 0, total = 0, paid = 0;
  int locked = 1;
  std::string status = "open";
  std::optional<std::string> rabattTyp;
  double rabatt = 0;
  std::optional<int64_t> kontakt;
  std::optional<std::string> snapshot, faellig;
};
struct Position {
  int64_t doc = 0;
  double rate = 19;
  std::optional<std::string> kat;
  double net = 0, tax = 0, gross = 0;
  std::optional<double> einkauf;
  double menge = 1;
};
struct Buchung {
  int64_t id = 0;
  std::optional<int64_t> betrieb = 1;
  std::string datum;
  int64_t soll = 0, haben = 0;
  double amount = 0;
  std::optional<double> net, vat, rate;
  std::string quelle = "manual";
  std::optional<int64_t> quelleID, parent;
  int vatZeile = 0, cancelled = 0, storno = 0;
  std::optional<int64_t> cancelID;
  std::string referenz;
  // The case of a self-assessment the posting carries.
  std::optional<std::string> fall;
};
struct Eingang {
  int64_t id = 0, betrieb = 1;
  std::string nummer, datum, status = "booked";
  double net = 0, tax = 0, gross = 0;
  std::string waehrung = "EUR";
  std::optional<double> kurs;
  std::optional<std::string> zahlDatum, rcMode, faellig;
  double paid = 0;
  std::optional<int64_t> aufwandKonto;
};

void beleg(const db::DB& db, const Beleg& b);
void position(const db::DB& db, const Position& p);
void zahlung(const db::DB& db, int64_t id, int64_t doc, const std::string& datum, double betrag,
             const std::string& methode = "bank_transfer");
void buchung(const db::DB& db, const Buchung& b);
void eingang(const db::DB& db, const Eingang& e);
void steuerzeile(const db::DB& db, int64_t eingang, double rate, double net, double tax);
void konto(const db::DB& db, int64_t id, const std::string& nummer, const std::string& name, const std::string& typ,
           const std::optional<std::string>& key);
void setting(const db::DB& db, const std::string& key, const std::string& value);

// Businesses, accounts, customers, contacts and a fiscal year.
void stammdaten(const db::DB& db);
// The fixture year 2026 of businesses 1 and 2.
void fixtureJahr(const db::DB& db);

}  // namespace kh::vat::testbasis
