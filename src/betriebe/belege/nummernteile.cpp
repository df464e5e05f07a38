#include "betriebe/belege/nummernteile.h"

#include "common/error.h"
#include "db/suchindex.h"

namespace kh::betriebe {

namespace {

// A kept part that is not the suffix of its document's number at its
// position (compared byte for byte: the key's collation would take "re-1"
// for "RE-1"), or whose document is gone.
constexpr const char* kFalscherTeil =
    "d.`id` IS NULL OR t.`pos` + 2 > CHAR_LENGTH(d.`document_number`) OR BINARY t.`part` <> BINARY "
    "SUBSTRING(d.`document_number`, t.`pos`)";

// Per document the kept parts and how many of them are wrong.
constexpr const char* kTeileJeBeleg =
    "SELECT t.`document_id`, COUNT(*) AS `teile`, SUM(CASE WHEN d.`id` IS NULL OR t.`pos` + 2 > "
    "CHAR_LENGTH(d.`document_number`) OR BINARY t.`part` <> BINARY SUBSTRING(d.`document_number`, t.`pos`) THEN 1 "
    "ELSE 0 END) AS `falsch`, MAX(CASE WHEN d.`id` IS NULL THEN 1 ELSE 0 END) AS `weg` FROM `document_number_parts` t "
    "LEFT JOIN `documents` d ON d.`id` = t.`document_id` GROUP BY t.`document_id`";

// The documents whose parts disagree: a wrong part, or not one part per
// character of the number but its last two; then the ids of parts whose
// document is gone.
std::string abweichendeBelege() {
  return std::string("SELECT d.`id`, d.`document_number` FROM `documents` d LEFT JOIN (") + kTeileJeBeleg +
         ") g ON g.`document_id` = d.`id` WHERE GREATEST(CAST(CHAR_LENGTH(d.`document_number`) AS SIGNED) - 2, 0) "
         "<> COALESCE(g.`teile`, 0) OR g.`falsch` > 0 UNION ALL SELECT g.`document_id`, NULL FROM (" + kTeileJeBeleg + ") g WHERE g.`weg` = 1";
}

// Characters, not bytes.
size_t zeichen(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Whether the kept parts (three characters or more) hold every match of
// the word: it matches three characters at least (no "%" that may stand
// for none) and it begins with a character the key can seek.
bool teileHelfen(const std::string& wort) {
  return zeichen(wort) >= 3 && wort.find('%') == std::string::npos && wort[0] != '_';
}

}  // namespace

std::optional<std::vector<int64_t>> BelegeMitNummernteil(const db::DB& db, const std::string& wort, int grenze) {
  std::vector<int64_t> out;
  const std::string limit = " LIMIT " + std::to_string(grenze + 1);
  if (db.isMariaDB()) {
    // A part anywhere in the number begins one of its suffixes: a range of
    // the key as long as the word's beginning before a "_"; the rest of the
    // pattern keeps its LIKE meaning as in the number's own LIKE.
    if (!teileHelfen(wort)) return std::nullopt;
    for (const auto& r : db.query("SELECT DISTINCT t.`document_id` FROM `document_number_parts` t WHERE t.`part` LIKE ?" +
                                      limit,
                                  {wort + "%"}))
      out.push_back(r.get<int64_t>(0));
    return out;
  }
  // The trigram index takes "%" and "_" as themselves, where LIKE takes them
  // as wildcards: such a word is left to the numbers' LIKE.
  if (wort.find_first_of("%_") != std::string::npos) return std::nullopt;
  const auto phrase = db::suchindexAnfrage(false, wort);
  if (!phrase) return std::nullopt;
  for (const auto& r : db.query("SELECT `rowid` FROM `documents_suche` WHERE `documents_suche` MATCH ?" + limit,
                                {"document_number : " + *phrase}))
    out.push_back(r.get<int64_t>(0));
  return out;
}

NummernteileBefund NummernteileAbweichungen(const db::DB& db) {
  NummernteileBefund out;
  if (!db.isMariaDB()) return out;
  try {
    for (const auto& r : db.query(abweichendeBelege())) {
      ++out.Anzahl;
      if (out.Belege.size() >= 20) continue;
      const std::string id = std::to_string(r.get<int64_t>(0));
      const auto nummer = r.opt<std::string>(1);
      out.Belege.push_back(nummer ? *nummer + " (" + id + ")" : "(" + id + ")");
    }
  } catch (...) {
    rethrowWrapped("Teile der Belegnummern prüfen fehlgeschlagen");
  }
  return out;
}

void NummernteileReparieren(const db::DB& db) {
  if (!db.isMariaDB()) return;
  try {
    db.transaction([&](db::Tx& tx) {
      tx.exec(std::string("DELETE t FROM `document_number_parts` t LEFT JOIN `documents` d ON d.`id` = t.`document_id` "
                          "WHERE ") +
              kFalscherTeil);
      // Only the documents that still lack a part: the others' parts all
      // stand, and probing each of them would take as long as the fill.
      tx.exec(std::string("INSERT IGNORE INTO `document_number_parts` (`part`, `document_id`, `pos`) SELECT "
                          "SUBSTRING(d.`document_number`, p.`pos`), d.`id`, p.`pos` FROM `documents` d JOIN "
                          "`number_part_positions` p ON p.`pos` + 2 <= CHAR_LENGTH(d.`document_number`) LEFT JOIN (") +
              kTeileJeBeleg +
              ") g ON g.`document_id` = d.`id` WHERE GREATEST(CAST(CHAR_LENGTH(d.`document_number`) AS SIGNED) - "
              "2, 0) <> COALESCE(g.`teile`, 0)");
    });
  } catch (...) {
    rethrowWrapped("Teile der Belegnummern neu setzen fehlgeschlagen");
  }
}

}  // namespace kh::betriebe
