#include "betriebe/belege/nummernteile.h"

#include "common/error.h"
#include "db/inliste.h"
#include "db/suchindex.h"

namespace kh::betriebe {

namespace {

// Per document the number of its kept parts and a checksum of them with
// their positions (of the bytes: a part in another case is another part);
// the same from the numbers of the documents.
constexpr const char* kGehalten =
    "SELECT t.`document_id`, COUNT(*) AS `teile`, BIT_XOR(CRC32(CONCAT(t.`pos`, ':', t.`part`))) AS `summe` FROM "
    "`document_number_parts` t GROUP BY t.`document_id`";
constexpr const char* kAusNummern =
    "SELECT d.`id` AS `document_id`, d.`document_number`, COUNT(*) AS `teile`, BIT_XOR(CRC32(CONCAT(p.`pos`, ':', "
    "SUBSTRING(d.`document_number`, p.`pos`)))) AS `summe` FROM `documents` d JOIN `number_part_positions` p ON "
    "p.`pos` + 2 <= CHAR_LENGTH(d.`document_number`) GROUP BY d.`id`";

// The parts of a document's number, for the documents the condition on d
// names.
constexpr const char* kTeileEinfuegen =
    "INSERT IGNORE INTO `document_number_parts` (`part`, `document_id`, `pos`) SELECT SUBSTRING(d.`document_number`, "
    "p.`pos`), d.`id`, p.`pos` FROM `documents` d JOIN `number_part_positions` p ON p.`pos` + 2 <= "
    "CHAR_LENGTH(d.`document_number`)";

// Beyond this many documents to mend, the parts are set anew as a whole
// (a delete by document reads every part: a few documents are mended in one
// such delete, many by the fill).
constexpr size_t kEinzelnHoechstens = 1000;

struct Abweichung {
  int64_t id = 0;
  std::optional<std::string> nummer;  // none: the document is gone
};

// The documents whose parts disagree with their number (missing, wrong or
// extra ones), and the ids of parts whose document is gone. Both sides are
// read once each (comparing part by part joined every part to its
// document: 12 s at 120,000 documents).
std::vector<Abweichung> abweichende(const db::DB& db) {
  std::vector<Abweichung> out;
  // First the whole of both sides, each a count and a checksum of every
  // part with its document and position, in one statement that groups
  // nothing: where they agree no document differs (0.26 s at 100,000
  // documents and 590,000 parts, where the comparison by document below
  // takes 0.73 s), and only a difference has each document compared.
  const db::Row ganz = db.queryRow(
      "SELECT (SELECT COUNT(*) FROM `document_number_parts`), (SELECT BIT_XOR(CRC32(CONCAT(t.`document_id`, ':', "
      "t.`pos`, ':', t.`part`))) FROM `document_number_parts` t), (SELECT COUNT(*) FROM `documents` d JOIN "
      "`number_part_positions` p ON p.`pos` + 2 <= CHAR_LENGTH(d.`document_number`)), (SELECT "
      "BIT_XOR(CRC32(CONCAT(d.`id`, ':', p.`pos`, ':', SUBSTRING(d.`document_number`, p.`pos`)))) FROM `documents` d "
      "JOIN `number_part_positions` p ON p.`pos` + 2 <= CHAR_LENGTH(d.`document_number`))");
  if (ganz.get<int64_t>(0) == ganz.get<int64_t>(2) && ganz.get<int64_t>(1) == ganz.get<int64_t>(3)) return out;
  for (const auto& r : db.query(
           std::string("WITH a AS (") + kGehalten + ") SELECT b.`document_id`, b.`document_number` FROM (" + kAusNummern +
           ") b LEFT JOIN a ON a.`document_id` = b.`document_id` WHERE a.`document_id` IS NULL OR a.`teile` <> "
           "b.`teile` OR a.`summe` <> b.`summe` UNION ALL SELECT a.`document_id`, d.`document_number` FROM a LEFT "
           "JOIN `documents` d ON d.`id` = a.`document_id` WHERE d.`id` IS NULL OR CHAR_LENGTH(d.`document_number`) < "
           "3"))
    out.push_back({r.get<int64_t>(0), r.opt<std::string>(1)});
  return out;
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
    for (const auto& r :
         db.query("SELECT DISTINCT t.`document_id` FROM `document_number_parts` t WHERE t.`part` LIKE ?" + limit,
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
    for (const auto& a : abweichende(db)) {
      ++out.Anzahl;
      if (out.Belege.size() >= 20) continue;
      const std::string id = std::to_string(a.id);
      out.Belege.push_back(a.nummer ? *a.nummer + " (" + id + ")" : "(" + id + ")");
    }
  } catch (...) {
    rethrowWrapped("Teile der Belegnummern prüfen fehlgeschlagen");
  }
  return out;
}

void NummernteileReparieren(const db::DB& db) {
  if (!db.isMariaDB()) return;
  try {
    const auto falsch = abweichende(db);
    if (falsch.empty()) return;
    db.transaction([&](db::Tx& tx) {
      if (falsch.size() > kEinzelnHoechstens) {
        tx.exec("DELETE FROM `document_number_parts`");
        tx.exec(kTeileEinfuegen);
        return;
      }
      std::vector<int64_t> ids;
      for (const auto& a : falsch) ids.push_back(a.id);
      db::Params p;
      const std::string liste = db::inListe(ids, p);
      tx.exec("DELETE FROM `document_number_parts` WHERE `document_id` IN (" + liste + ")", p);
      tx.exec(std::string(kTeileEinfuegen) + " WHERE d.`id` IN (" + liste + ")", p);
    });
  } catch (...) {
    rethrowWrapped("Teile der Belegnummern neu setzen fehlgeschlagen");
  }
}

}  // namespace kh::betriebe
