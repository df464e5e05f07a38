#pragma once
// Stock between this program and the shops. When a shop keeps the stock,
// this program's own movements are collected per connection and variant in
// shop_stock_pending and reported to the shop as deltas; the level the shop
// answers is taken over. The catalogue import reads the pending deltas so
// that a level pulled from the shop does not lose them.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::shop {

class Adapter;
struct Connection;

struct BestandsErgebnis {
  int64_t Gemeldet = 0;
  int64_t NichtGemeldet = 0;
  std::vector<std::string> Fehler;
  bool NichtUnterstuetzt = false;

  // The German summary; empty when there is nothing to say.
  std::string Text() const;
};

// Collects the movements since the connection's bookmark into the pending
// deltas, in one transaction. Throws kh::Error.
void BestandsbewegungenErfassen(const db::DB& db, const Connection& c);
// Collects and reports the pending deltas of one connection whose shop
// keeps the stock; all reports of the process run one after the other.
BestandsErgebnis BestandsbewegungenMelden(const db::DB& db, Adapter& a, const Connection& c);
// Variant id to pending delta of the connection.
std::map<int64_t, double> AusstehendeBestandsdeltas(const db::DB& db, int64_t connectionID);
// The warehouse that takes the shop's levels: the connection's default, else
// the business's first; 0 when there is none.
int64_t bestandsLager(const db::DB& db, const Connection& c);
// Sets the variant's stock over all warehouses to the target by booking the
// difference into the warehouse ("shop_sync"). Throws kh::Error.
void SetzeGesamtbestand(const db::DB& db, int64_t variantID, int64_t warehouseID, const std::string& note,
                        double target);
// The same inside the caller's transaction.
void SetzeGesamtbestandTx(db::Tx& tx, const db::DB& db, int64_t variantID, int64_t warehouseID,
                          const std::string& note, double target);

// The run of the debounced stock report: for every active connection whose
// shop keeps the stock and that has a client, the summary line
// "<name>: <summary>" when there is one.
std::vector<std::string> shopBestandLauf(const db::DB& db, const std::string& encryptionKey);

// Quantities of the stock report: to 4 decimals, half away from zero.
double menge4(double x);

}  // namespace kh::shop
