#include "db/textteile.h"

#include "common/utf8.h"
#include "db/inliste.h"
#include "db/suchindex.h"

namespace kh::db {

namespace {

// The first n characters of s.
std::string ersteZeichen(const std::string& s, size_t n) {
  size_t i = 0, gezaehlt = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && gezaehlt++ == n) break;
  }
  return s.substr(0, i);
}

std::string q(const std::string& name) { return "`" + name + "`"; }

// The parts as the texts of the rows give them (`sid`, `pos`, `part`), for
// the rows `bedingung` on s names (empty: all): per column its suffixes of
// three characters or more, each cut to the longest part kept. The
// positions as a range of their key from each text's length, the texts
// read first: the texts of the supplier invoices need 200 positions, of
// which a number of fourteen characters reads twelve (the positions joined
// first to every text compared each text with all 200: 103 against 45 ms
// for the 10,000 documents' numbers).
std::string ausTexten(const Textteile& t, const std::string& bedingung = "") {
  std::string sql;
  for (size_t i = 0; i < t.Spalten.size(); ++i) {
    const std::string spalte = "s." + q(t.Spalten[i]);
    sql += (i ? " UNION ALL " : "") + std::string("SELECT LEFT(SUBSTRING(") + spalte + ", p.`pos`), " +
           std::to_string(kTextteilLaenge) + ") AS `part`, s.`id` AS `sid`, " +
           (i ? "p.`pos` + " + std::to_string(256 * i) : std::string("p.`pos`")) + " AS `pos` FROM " + q(t.Tabelle) +
           " s STRAIGHT_JOIN `number_part_positions` p ON p.`pos` <= CHAR_LENGTH(" + spalte + ") - 2" +
           (bedingung.empty() ? "" : " WHERE " + bedingung);
  }
  return sql;
}

// Beyond this many rows to mend, the parts are set anew as a whole (a
// delete by row without an index of the rows reads every part: a few rows
// are mended in one such delete, many by the fill).
constexpr size_t kEinzelnHoechstens = 1000;

}  // namespace

std::optional<std::vector<int64_t>> TextteilTreffer(const DB& db, const Textteile& t, const std::string& wort,
                                                     int grenze) {
  std::vector<int64_t> out;
  const std::string limit = " LIMIT " + std::to_string(grenze + 1);
  if (runeCount(wort) < 3 || wort.find('%') != std::string::npos) return std::nullopt;
  if (db.isMariaDB()) {
    // A part anywhere in a text begins one of its suffixes: a range of the
    // key as long as the word's beginning before a "_"; the rest of the
    // pattern keeps its LIKE meaning as in the text's own LIKE. A longer
    // word than the parts asks by its beginning (an escape left at the cut
    // would take the "%" as itself).
    if (wort[0] == '_') return std::nullopt;
    std::string anfang = ersteZeichen(wort, kTextteilLaenge);
    if (anfang.size() < wort.size()) {
      size_t schraeg = 0;
      while (schraeg < anfang.size() && anfang[anfang.size() - 1 - schraeg] == '\\') ++schraeg;
      if (schraeg % 2) anfang.pop_back();
    }
    for (const auto& r : db.query("SELECT DISTINCT t." + q(t.Schluessel) + " FROM " + q(t.Teile) +
                                      " t WHERE t.`part` LIKE ?" + limit,
                                  {anfang + "%"}))
      out.push_back(r.get<int64_t>(0));
    return out;
  }
  // The trigram index takes "_" as itself, where LIKE takes it as a
  // wildcard: such a word is left to the texts' LIKE.
  if (wort.find('_') != std::string::npos) return std::nullopt;
  const auto phrase = suchindexAnfrage(false, wort);
  if (!phrase) return std::nullopt;
  std::string spalten;
  for (const auto& s : t.Spalten) spalten += (spalten.empty() ? "" : " ") + s;
  for (const auto& r : db.query("SELECT `rowid` FROM " + q(t.Trigramme) + " WHERE " + q(t.Trigramme) + " MATCH ?" + limit,
                                {"{" + spalten + "} : " + *phrase}))
    out.push_back(r.get<int64_t>(0));
  return out;
}

std::vector<TextteilAbweichung> TextteilAbweichungen(const DB& db, const Textteile& t) {
  std::vector<TextteilAbweichung> out;
  if (!db.isMariaDB()) return out;
  // First the whole of both sides, each a count and a checksum of every
  // part with its row and position, each side read once: where they agree
  // no row differs, and only a difference has each row compared (joining
  // every part to its row took 12 s at 120,000 documents).
  const std::string k = "t." + q(t.Schluessel);
  const Row gehalten = db.queryRow("SELECT COUNT(*), COALESCE(BIT_XOR(CRC32(CONCAT(" + k +
                                   ", ':', t.`pos`, ':', t.`part`))), 0) FROM " + q(t.Teile) + " t");
  const Row gegeben = db.queryRow(
      "SELECT COUNT(*), COALESCE(BIT_XOR(CRC32(CONCAT(x.`sid`, ':', x.`pos`, ':', x.`part`))), 0) FROM (" +
      ausTexten(t) + ") x");
  if (gehalten.get<int64_t>(0) == gegeben.get<int64_t>(0) && gehalten.get<int64_t>(1) == gegeben.get<int64_t>(1))
    return out;
  // Per row the number of its parts and a checksum of them with their
  // positions (of the bytes: a part in another case is another part), kept
  // and as the texts give them; rows with parts only on one side too.
  const std::string a = "SELECT " + k + " AS `sid`, COUNT(*) AS `teile`, BIT_XOR(CRC32(CONCAT(t.`pos`, ':', "
                        "t.`part`))) AS `summe` FROM " + q(t.Teile) + " t GROUP BY " + k;
  const std::string b = "SELECT x.`sid`, COUNT(*) AS `teile`, BIT_XOR(CRC32(CONCAT(x.`pos`, ':', x.`part`))) AS "
                        "`summe` FROM (" + ausTexten(t) + ") x GROUP BY x.`sid`";
  const std::string text = "s." + q(t.Spalten.front());
  for (const auto& r : db.query("WITH a AS (" + a + "), b AS (" + b + ") SELECT b.`sid`, " + text +
                                ", 0 FROM b JOIN " + q(t.Tabelle) + " s ON s.`id` = b.`sid` LEFT JOIN a ON a.`sid` = "
                                "b.`sid` WHERE a.`sid` IS NULL OR a.`teile` <> b.`teile` OR a.`summe` <> b.`summe` "
                                "UNION ALL SELECT a.`sid`, " + text + ", s.`id` IS NULL FROM a LEFT JOIN b ON b.`sid` "
                                "= a.`sid` LEFT JOIN " + q(t.Tabelle) + " s ON s.`id` = a.`sid` WHERE b.`sid` IS NULL"))
    out.push_back({r.get<int64_t>(0),
                   r.get<int64_t>(2) ? std::nullopt : std::optional<std::string>(r.opt<std::string>(1).value_or(""))});
  return out;
}

void TextteileReparieren(const DB& db, const Textteile& t) {
  if (!db.isMariaDB()) return;
  const auto falsch = TextteilAbweichungen(db, t);
  if (falsch.empty()) return;
  const std::string einfuegen = "INSERT IGNORE INTO " + q(t.Teile) + " (`part`, " + q(t.Schluessel) + ", `pos`) ";
  db.transaction([&](Tx& tx) {
    if (falsch.size() > kEinzelnHoechstens) {
      tx.exec("DELETE FROM " + q(t.Teile));
      tx.exec(einfuegen + "SELECT x.`part`, x.`sid`, x.`pos` FROM (" + ausTexten(t) + ") x");
      return;
    }
    std::vector<int64_t> ids;
    for (const auto& a : falsch) ids.push_back(a.ID);
    Params p;
    const std::string liste = inListe(ids, p);
    tx.exec("DELETE FROM " + q(t.Teile) + " WHERE " + q(t.Schluessel) + " IN (" + liste + ")", p);
    Params p2;
    const std::string bedingung = "s.`id` IN (" + inListe(ids, p2) + ")";
    Params alle;
    for (size_t i = 0; i < t.Spalten.size(); ++i) alle.insert(alle.end(), p2.begin(), p2.end());
    tx.exec(einfuegen + "SELECT x.`part`, x.`sid`, x.`pos` FROM (" + ausTexten(t, bedingung) + ") x", alle);
  });
}

}  // namespace kh::db
