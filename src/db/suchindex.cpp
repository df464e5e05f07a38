/*
 * Builds the text and the SQL with which a list asks its search index, as plain strings and
 * without a database call. The text from suchindexAnfrage fills the one placeholder in the
 * condition, so both have to be made with the same `maria`; without a text there is nothing to
 * bind.
 */
#include "db/suchindex.h"

#include <cctype>

namespace kh::db {

namespace {

// Characters, not bytes: both indexes count what they keep in characters, and
// an umlaut is two bytes of UTF-8.
size_t zeichen(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::optional<std::string> suchindexAnfrage(bool maria, const std::string& s) {
  if (!maria) {
    // A trigram phrase: the searched text as one string; quotes doubled.
    if (zeichen(s) < 3) return std::nullopt;
    std::string phrase = "\"";
    for (char c : s) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
    phrase += "\"";
    return phrase;
  }
  std::string begriffe, wort;
  bool kurz = false;
  auto ende = [&] {
    if (wort.empty()) return;
    // One short word gives up the whole search, not only itself: "Öl Heizung" yields nullopt
    // because of "Öl".
    if (zeichen(wort) < 3) kurz = true;
    begriffe += (begriffe.empty() ? "+" : " +") + wort + "*";
    wort.clear();
  };
  for (unsigned char c : s) {
    // Bytes from 0x80 on are parts of a multi-byte character and stay in the word; signs such as
    // "+" or "*" separate words, so typed ones never act as boolean operators.
    if (std::isalnum(c) || c >= 0x80) wort += char(c);
    else ende();
  }
  // The last word has no separator behind it to close it.
  ende();
  if (begriffe.empty() || kurz) return std::nullopt;
  return begriffe;
}

std::string suchindexZeilen(bool maria, const std::string& fts, const std::string& tabelle, const std::string& spalten,
                            const std::string& schluessel) {
  if (!maria) return "SELECT `rowid` FROM `" + fts + "` WHERE `" + fts + "` MATCH ?";
  return "SELECT " + schluessel + " FROM `" + tabelle + "` WHERE MATCH (" + spalten + ") AGAINST (? IN BOOLEAN MODE)";
}

std::string suchindexIn(bool maria, const std::string& id, const std::string& fts, const std::string& tabelle,
                        const std::string& spalten, const std::string& schluessel) {
  if (maria && tabelle.empty()) return "MATCH (" + spalten + ") AGAINST (? IN BOOLEAN MODE)";
  return id + " IN (" + suchindexZeilen(maria, fts, tabelle, spalten, schluessel) + ")";
}

}  // namespace kh::db
