#pragma once
// Helpers shared by the parts of the bill-of-quantities store.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "anschrift/zeichen.h"
#include "betriebe/gaeb/gaeb_lv.h"
#include "db/db.h"
#include "schema/regel.h"
#include "schema/spalten.h"

namespace kh::betriebe {

// Trimmed and cut to n characters (code points).
inline std::string gaebSchnitt(const std::string& s, size_t n) {
  return anschrift::zeichenAnfang(anschrift::trimLeer(s), n);
}
// The same, NULL when empty.
inline db::Value gaebTextOderNull(const std::string& s, size_t n) {
  std::string t = gaebSchnitt(s, n);
  if (t.empty()) return db::Null{};
  return t;
}
// The same cut to the length of the column the text is stored in.
inline std::string gaebSchnitt(const std::string& s, std::string_view table, std::string_view column) {
  const int64_t n = schema::Spaltenlaenge(table, column);
  return n > 0 ? gaebSchnitt(s, size_t(n)) : anschrift::trimLeer(s);
}
inline db::Value gaebTextOderNull(const std::string& s, std::string_view table, std::string_view column) {
  std::string t = gaebSchnitt(s, table, column);
  if (t.empty()) return db::Null{};
  return t;
}
// A text read from a file, trimmed and held to its column: one longer than
// the column is refused naming the field and the value as given (WertFehler),
// never cut. NULL when empty.
inline db::Value gaebText(const std::string& s, std::string_view table, std::string_view column,
                          std::string_view label) {
  const std::string t = anschrift::trimLeer(s);
  if (t.empty()) return db::Null{};
  return schema::WertPruefen(table, column, t, fmtde::Zahlquelle::Austausch, label);
}
inline db::Value gaebIDOderNull(int64_t id) {
  if (id <= 0) return db::Null{};
  return id;
}

// The bidder entries as stored: an array of {"m", "id", "t", "f"}, NULL
// when there are none; read back leniently.
db::Value bieterJSON(const std::vector<gaeb::Bieterangabe>& b);
// The positions of a bill with their price state only (no texts, no
// product): what a price save reads.
extern const char* const kGaebPreisstandSQL;
// Read row by row in the session (a save's transaction).
std::vector<GaebPosition> gaebPreisstandLesen(db::Session& s, int64_t lvID);
std::vector<gaeb::Bieterangabe> bieterAusJSON(const std::string& s);
// The sub-descriptions as stored: an array of {"n", "k", "l", "x", "o",
// "q", "u"}, NULL when there are none; read back leniently.
db::Value unterJSON(const std::vector<gaeb::Unterbeschreibung>& u);
std::vector<gaeb::Unterbeschreibung> unterAusJSON(const std::string& s);
// Prices the bill's markup items by their rates (a rate given by
// `neueRate` for a markup item, handed with its id, ordinal number and
// stored rate, replaces the stored one) on the stored totals of the
// positions before them and stores what changed, inside the caller's
// transaction.
void gaebZuschlaegeSpeichern(db::Tx& tx, int64_t lvID,
                             const std::function<std::optional<double>(const GaebPosition&)>& neueRate);

// The select of the bill's items with their article, in tree order; the
// same text on the handle and inside a transaction.
extern const char* const kGaebPositionenSQL;
void gaebPositionenLesen(const db::DB& db, int64_t lvID, const std::function<void(GaebPosition&)>& fn);

}  // namespace kh::betriebe
