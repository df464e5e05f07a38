#pragma once
// Goods returns against finalised delivery notes: per line the delivered,
// returned and open quantity, the recorded returns, and the stock receipt
// that puts the goods back where they left. A return of several lines is
// stored with its stock receipts in one transaction under the note's lock,
// so two returns at once never take back more than was delivered.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "db/db.h"

namespace kh::betriebe {

struct ItemReturnState {
  int64_t ItemID = 0;
  double Delivered = 0;
  double Returned = 0;
  double Open = 0;  // never below 0
};

// One requested return of the form.
struct ReturnLine {
  int64_t ItemID = 0;
  double Quantity = 0;
  std::string Reason;
};

struct ReturnResult {
  int64_t Lines = 0;
  double TotalQuantity = 0;
  int64_t StockMoves = 0;
};

struct ReturnHistory {
  int64_t ID = 0;
  int64_t ItemID = 0;
  std::string ItemName;
  std::string ReturnDate;
  double Quantity = 0;
  std::optional<std::string> Reason;
  bool HasStock = false;
};

// A quantity as German text with up to four decimals: 2.5 → "2,5", 3 → "3".
std::string trimZeros(double q);

// The id and number of the rental contract whose delivery note the document
// is; 0 and an empty number when none (a read failure counts as none and is
// logged).
std::pair<int64_t, std::string> VertragZumLieferschein(const db::DB& db, int64_t documentID);

}  // namespace kh::betriebe
