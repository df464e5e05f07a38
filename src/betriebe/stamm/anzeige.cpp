/*
 * Checks and normalises the badge code and colour of a business, picks a text colour for a
 * background, and keeps the side menu in the database. The colour functions share one strict check
 * for lower-case hex, so text from outside is trimmed and lower-cased before it. For the menu,
 * MenueSpeichern writes one row per standard key, MenueLaden reads the rows into a map by key, and
 * MenueOrdnen merges that map with the current standard keys. Rows may therefore be older than the
 * key list: unknown keys drop out and new ones find a place.
 */
#include "betriebe/stamm/anzeige.h"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>

#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "common/strings.h"

namespace kh::betriebe {

namespace {

// Upper-case digits fail here, so "#2D6FF2" passes only after toLower.
bool isHexColour(const std::string& s) {
  if (s.size() != 7 || s[0] != '#') return false;
  for (size_t i = 1; i < 7; ++i) {
    char c = s[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Letters or decimal digits only, at most three characters (not bytes).
bool codeOK(const std::string& code) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(code.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(code.size());
  int count = 0;
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // Malformed UTF-8 gives a negative length; stopping here also guarantees that the loop
    // advances on each pass.
    if (n <= 0) return false;
    // Counts code points: "Äö1" has five bytes but passes as three characters.
    if (++count > 3) return false;
    switch (utf8proc_category(cp)) {
      case UTF8PROC_CATEGORY_LU:
      case UTF8PROC_CATEGORY_LL:
      case UTF8PROC_CATEGORY_LT:
      case UTF8PROC_CATEGORY_LM:
      case UTF8PROC_CATEGORY_LO:
      case UTF8PROC_CATEGORY_ND:
        break;
      default:
        return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

}  // namespace

std::pair<std::string, std::string> AnzeigeNormalisieren(const std::string& codeIn, const std::string& colourIn) {
  const std::string code = trim(codeIn);
  const std::string colour = toLower(trim(colourIn));
  if (code.empty()) return {"", ""};
  if (!codeOK(code)) throw Error("Anzeige-Kürzel: höchstens 3 Buchstaben oder Ziffern");
  // A code may stand without a colour; AnzeigeFarbe has a default for that.
  if (!colour.empty() && !isHexColour(colour))
    throw Error("Anzeige-Farbe: bitte eine Farbe im Format #rrggbb wählen");
  return {code, colour};
}

// Normalises the stored value again, so " #AABBCC" still works, while an unset or malformed one
// gives the default colour.
std::string Betrieb::AnzeigeFarbe() const {
  const std::string c = toLower(trim(DisplayColor.value_or("")));
  return isHexColour(c) ? c : "#2d6ff2";
}

// Does not trim or lower-case: a background such as "#FFFFFF" counts as invalid and gets the white
// fallback.
std::string AnzeigeTextfarbe(const std::string& bg) {
  if (!isHexColour(bg)) return "#ffffff";
  auto channel = [&](size_t pos) {
    double c = std::stoi(bg.substr(pos, 2), nullptr, 16) / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  // The weights add up to 1, so a grey has the luminance of its single channel: "#aaaaaa" gives
  // about 0.402 and dark text, "#a9a9a9" about 0.397 and white.
  const double lum = 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
  return lum > 0.4 ? "#111827" : "#ffffff";
}

MenueEinstellungen MenueLaden(const db::DB& db, int64_t betriebID, std::string* fehler) {
  MenueEinstellungen out;
  if (betriebID <= 0) return out;
  try {
    for (const auto& row : db.query(
             "SELECT `item_key`, `sort_order`, `is_hidden` FROM `betrieb_menu_items` WHERE `betrieb_id` = ?",
             {betriebID})) {
      MenueEinstellung e;
      e.Key = row.get<std::string>(0);
      e.Position = row.get<int64_t>(1);
      e.Ausgeblendet = row.get<int64_t>(2) != 0;
      out[e.Key] = e;
    }
  } catch (const std::exception& e) {
    // The failure is not thrown on, and *fehler is written only here, so a caller has to pass it
    // in empty to tell the cases apart.
    if (fehler) *fehler = e.what();
  }
  return out;
}

void MenueSpeichern(const db::DB& db, int64_t betriebID, const std::vector<std::string>& order,
                    const std::set<std::string>& hidden, const std::vector<std::string>& standardKeys,
                    const std::set<std::string>& fixed) {
  if (betriebID <= 0) throw Error("kein Betrieb");
  const std::set<std::string> standard(standardKeys.begin(), standardKeys.end());
  std::vector<std::string> list;
  std::set<std::string> seen;
  // The order of the two tests matters little, but the insert drops repeats: {k3, x, k3, k1} with
  // the standard keys k1, k2, k3 leaves k3, k1, and the next loop appends k2.
  for (const auto& k : order)
    if (standard.count(k) && seen.insert(k).second) list.push_back(k);
  for (const auto& k : standardKeys)
    if (seen.insert(k).second) list.push_back(k);
  db::Tx tx = db.begin();
  try {
    // Old rows go first because the new list replaces them completely; inside the transaction a
    // failing insert brings them back.
    tx.exec("DELETE FROM `betrieb_menu_items` WHERE `betrieb_id` = ?", {betriebID});
    int64_t pos = 0;
    for (const auto& k : list) {
      const bool hide = hidden.count(k) && !fixed.count(k);
      tx.exec("INSERT INTO `betrieb_menu_items` (`betrieb_id`, `item_key`, `sort_order`, `is_hidden`) "
              "VALUES (?, ?, ?, ?)",
              {betriebID, k, ++pos, hide ? 1 : 0});
    }
  } catch (const std::exception&) {
    tx.rollback();
    rethrowWrapped("Menü konnte nicht gespeichert werden");
  }
  tx.commit();
}

void MenueZuruecksetzen(const db::DB& db, int64_t betriebID) {
  db.exec("DELETE FROM `betrieb_menu_items` WHERE `betrieb_id` = ?", {betriebID});
}

std::vector<std::string> MenueOrdnen(const std::vector<std::string>& standardKeys, const MenueEinstellungen* s) {
  if (!s || s->empty()) return standardKeys;
  const std::set<std::string> standard(standardKeys.begin(), standardKeys.end());
  std::vector<const MenueEinstellung*> stored;
  for (const auto& [k, e] : *s)
    if (standard.count(k)) stored.push_back(&e);
  // Equal positions are decided by key, since std::sort promises no order for equal elements.
  std::sort(stored.begin(), stored.end(), [](const MenueEinstellung* a, const MenueEinstellung* b) {
    if (a->Position != b->Position) return a->Position < b->Position;
    return a->Key < b->Key;
  });
  std::vector<std::string> result;
  for (const auto* e : stored) result.push_back(e->Key);
  // Standard keys without a row are placed in ascending order, so several new neighbours keep
  // their sequence. With k2, k3, k1 stored in that order, k4 goes behind k3: k2, k3, k4, k1.
  // Hidden entries stay in the result.
  for (size_t i = 0; i < standardKeys.size(); ++i) {
    const std::string& key = standardKeys[i];
    if (s->count(key)) continue;
    // after the nearest earlier standard key already placed, else in front
    auto insertAt = result.begin();
    for (size_t j = i; j-- > 0;) {
      auto it = std::find(result.begin(), result.end(), standardKeys[j]);
      if (it != result.end()) {
        insertAt = it + 1;
        break;
      }
    }
    result.insert(insertAt, key);
  }
  return result;
}

}  // namespace kh::betriebe
