// Article texts on document lines (HTML turned into plain lines), the
// article number shown and stored for a line, and the document language.
#include <re2/re2.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <map>

#include "betriebe/belege/belege.h"
#include "common/strings.h"
#include "common/utf8.h"

namespace kh::betriebe {

namespace {


// One pass of decoding character references: numeric ones and the named
// ones that occur in article texts (ASCII, German letters, typography).
std::string zeichenreferenzenLoesen(const std::string& s) {
  // Names are looked up with their case, so "Auml" and "auml" give different letters; the
  // upper-case AMP, LT, GT and QUOT are entries of their own. A name not listed here stays in the
  // text as written.
  static const std::map<std::string, uint32_t> named = {
      {"amp", '&'},      {"lt", '<'},        {"gt", '>'},        {"quot", '"'},      {"apos", '\''},
      {"nbsp", 0xA0},    {"auml", 0xE4},     {"ouml", 0xF6},     {"uuml", 0xFC},     {"Auml", 0xC4},
      {"Ouml", 0xD6},    {"Uuml", 0xDC},     {"szlig", 0xDF},    {"euro", 0x20AC},   {"ndash", 0x2013},
      {"mdash", 0x2014}, {"bdquo", 0x201E},  {"ldquo", 0x201C},  {"rdquo", 0x201D},  {"lsquo", 0x2018},
      {"rsquo", 0x2019}, {"sbquo", 0x201A},  {"hellip", 0x2026}, {"copy", 0xA9},     {"reg", 0xAE},
      {"trade", 0x2122}, {"sect", 0xA7},     {"deg", 0xB0},      {"middot", 0xB7},   {"times", 0xD7},
      {"laquo", 0xAB},   {"raquo", 0xBB},    {"bull", 0x2022},   {"eacute", 0xE9},   {"egrave", 0xE8},
      {"agrave", 0xE0},  {"aacute", 0xE1},   {"ccedil", 0xE7},   {"micro", 0xB5},    {"sup2", 0xB2},
      {"sup3", 0xB3},    {"frac12", 0xBD},   {"plusmn", 0xB1},   {"shy", 0xAD},      {"AMP", '&'},
      {"LT", '<'},       {"GT", '>'},        {"QUOT", '"'}};
  std::string o;
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      o += s[i++];
      continue;
    }
    const size_t semi = s.find(';', i);
    // An ampersand counts as the start of a reference only if a semicolon follows within 12
    // characters; otherwise, as in "Meyer & Sohn", it is copied as plain text.
    if (semi == std::string::npos || semi - i > 12) {
      o += s[i++];
      continue;
    }
    const std::string name = s.substr(i + 1, semi - i - 1);
    if (!name.empty() && name[0] == '#') {
      uint32_t cp = 0;
      bool ok = name.size() > 1;
      const bool hex = ok && (name[1] == 'x' || name[1] == 'X');
      for (size_t k = hex ? 2 : 1; ok && k < name.size(); ++k) {
        const char c = name[k];
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0 || cp > 0x10FFFF) ok = false;
        else cp = cp * (hex ? 16 : 10) + uint32_t(d);
      }
      // "&#x;" passes the loop without a digit and would still be ok, so the length test keeps it
      // as text. Accepted digits add up from the left: "&#228;" goes 2, 22, 228 and becomes "ä".
      if (ok && name.size() > (hex ? 2u : 1u)) {
        // A reference to code point 0 becomes the replacement character, which keeps a NUL out of
        // the text.
        appendUTF8(o, cp == 0 ? char32_t(0xFFFD) : char32_t(cp));
        i = semi + 1;
        continue;
      }
    } else if (auto it = named.find(name); it != named.end()) {
      appendUTF8(o, it->second);
      i = semi + 1;
      continue;
    }
    // Only the ampersand is copied, and scanning goes on right behind it. In "&foo&amp;" the first
    // one stays as text and the second is still found and decoded.
    o += s[i++];
  }
  return o;
}

}  // namespace

// Works in a fixed order: unify line ends, strip markup, decode references, tidy blanks.
// "<p>Rot</p><ul><li>A</li><li>B</li></ul>" becomes the three lines "Rot", "- A" and "- B". Tags
// go before the decoding, so an escaped "&lt;b&gt;" survives as the visible text "<b>".
std::string ArtikelTextFuerBeleg(const std::string& text) {
  // Only these known tags make a text HTML. A plain text with "< 5 mm" therefore keeps its line
  // breaks and its angle brackets.
  static const RE2 istHtml(
      R"((?i)<\s*/?\s*(p|br|div|span|li|ul|ol|strong|b|i|em|u|h[1-6]|table|tr|td|a|font)\b[^>]*>)");
  static const RE2 skript(R"((?is)<\s*(script|style)\b.*?<\s*/\s*(script|style)\s*>)");
  static const RE2 listenpunkt(R"((?i)<\s*li\b[^>]*>)");
  static const RE2 zeilenende(R"((?i)<\s*(br\s*/?|/p|/div|/h[1-6]|/tr|/ul|/ol|/table)\s*>)");
  static const RE2 tag(R"((?s)<\s*/?\s*[a-zA-Z][^>]*>|<!--.*?-->)");
  // Holds the no-break space too, so a decoded "&nbsp;" ends as an ordinary blank. The newline is
  // left out, as the lines must survive.
  static const RE2 leer("[ \t\u00a0]+");
  static const RE2 dreiZeilen("\n{3,}");
  static const RE2 vorPunkt("\n{2,}- ");
  std::string s;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      s += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      s += text[i];
    }
  }
  const bool html = RE2::PartialMatch(s, istHtml);
  if (html) {
    // Line breaks in HTML source are mere white space. They must go before the replacements below
    // put in the breaks that count.
    for (char& c : s)
      if (c == '\n') c = ' ';
    // Has to run before the general tag pattern, which would take only the tags away and leave the
    // script or style content standing as text.
    RE2::GlobalReplace(&s, skript, "");
    RE2::GlobalReplace(&s, listenpunkt, "\n- ");
    RE2::GlobalReplace(&s, zeilenende, "\n");
    RE2::GlobalReplace(&s, tag, "");
  }
  if (s.find('&') != std::string::npos) {
    // Texts may be escaped more than once: "&amp;amp;uuml;" needs all three passes, by way of
    // "&amp;uuml;" and "&uuml;", to become "ü". The loop ends early once a pass changes nothing.
    for (int pass = 0; pass < 3; ++pass) {
      std::string n = zeichenreferenzenLoesen(s);
      if (n == s) break;
      s = std::move(n);
    }
  }
  std::vector<std::string> zeilen;
  for (auto& z : split(s, '\n')) {
    RE2::GlobalReplace(&z, leer, " ");
    // Trimming each line turns lines of blanks into empty ones; only then can the pattern for
    // three or more newlines see them as a run.
    zeilen.push_back(trim(z));
  }
  s = join(zeilen, "\n");
  RE2::GlobalReplace(&s, dreiZeilen, "\n\n");
  // Closes the gap that a paragraph end and a list item leave together. Plain text is exempt and
  // keeps a blank line its writer put before a "- ".
  if (html) RE2::GlobalReplace(&s, vorPunkt, "\n- ");
  return trim(s);
}

// Builds on the long form, so markup and references are already gone, and then folds its lines
// into one: "Rot", "- A" becomes "Rot - A".
std::string ArtikelKurztextFuerBeleg(const std::string& text) {
  static const RE2 ws(R"(\s+)");
  std::string s = ArtikelTextFuerBeleg(text);
  RE2::GlobalReplace(&s, ws, " ");
  return trim(s);
}

// Both texts come from the product, not from the variant. Gefunden tells a product with empty
// texts (true) from an id of zero or less or a missing row (false).
ArtikelBelegText ArtikelBelegTexte(const db::DB& db, int64_t variantID) {
  ArtikelBelegText t;
  if (variantID <= 0) return t;
  auto r = db.queryOpt("SELECT p.`short_description`, p.`description` FROM `product_variants` v JOIN `products` p ON "
                       "p.`id` = v.`product_id` WHERE v.`id` = ?",
                       {variantID});
  if (!r) return t;
  t.Kurz = ArtikelKurztextFuerBeleg(r->get<std::string>(0));
  t.Lang = ArtikelTextFuerBeleg(r->get<std::string>(1));
  t.Gefunden = true;
  return t;
}

// With product number "A", "A-DEF" becomes "A", while "A-ROT" stays. An empty product number must
// return early, or a line number of just "-DEF" would become empty.
std::string Artikelnummer(const std::string& lineSKU, const std::string& productSKU) {
  const std::string l = trim(lineSKU), p = trim(productSKU);
  if (p.empty()) return l;
  if (l == p + "-DEF") return p;
  return l;
}

std::string belegArtikelnummer(db::Session* tx, const db::DB& db, const std::string& sku, int64_t variantID) {
  if (variantID <= 0) return sku;
  const std::string t = trim(sku);
  // Spares the query for numbers that Artikelnummer would not shorten anyway.
  if (t.size() < 4 || !endsWith(t, "-DEF")) return sku;
  try {
    const std::string sql = "SELECT COALESCE(p.`sku`, '') FROM `product_variants` v JOIN `products` p ON p.`id` = "
                            "v.`product_id` WHERE v.`id` = ?";
    auto r = tx ? tx->queryOpt(sql, {variantID}) : db.queryOpt(sql, {variantID});
    if (!r) return sku;
    return Artikelnummer(sku, r->get<std::string>(0));
  } catch (const std::exception& e) {
    // A transient error goes to the caller; swallowing it would store the "-DEF" key only because
    // the database was briefly unavailable. Other errors fall back to the number as given.
    if (db::isTransient(e)) throw;
    return sku;
  }
}

void artikelnummernBereinigenTx(db::Tx& tx, int64_t id) {
  // SQLite of this platform has no CONCAT_WS: the dialect's own concatenation
  const std::string mitDef = tx.dialect() == db::kSQLite ? "p.`sku` || '-DEF'" : "CONCAT(p.`sku`, '-DEF')";
  try {
    // The comparison with the product number plus "-DEF" decides; a number that merely ends that
    // way stays. If the product has no number (NULL), the comparison is not true, so no NULL is
    // written.
    tx.exec("UPDATE `document_items` SET `sku` = (SELECT p.`sku` FROM `product_variants` v JOIN `products` p ON p.`id` "
            "= v.`product_id` WHERE v.`id` = `document_items`.`variant_id`) WHERE `document_id` = ? AND `variant_id` "
            "IS NOT NULL AND `sku` LIKE '%-DEF' AND `sku` = (SELECT " + mitDef + " FROM "
            "`product_variants` v JOIN `products` p ON p.`id` = v.`product_id` WHERE v.`id` = "
            "`document_items`.`variant_id`)",
            {id});
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    rethrowWrapped("Artikelnummern der Positionen");
  }
}

// " DE " gives "de"; "fr" or "de-DE" gives "", which tells the caller that no supported language
// was named.
std::string NormBelegsprache(const std::string& code) {
  const std::string c = toLower(trim(code));
  return (c == "de" || c == "en") ? c : "";
}

std::string BelegSpeicher::belegspracheAus(const Document& d, const std::string& kundensprache) const {
  // A locked document takes its language from the customer data frozen with it, so a later change
  // at the customer does not switch it. A readable snapshot without a usable language means "de",
  // not kundensprache; only a snapshot that is missing, blank or no JSON object falls through to
  // kundensprache.
  if (d.IsLocked && d.CustomerSnapshot && !trim(*d.CustomerSnapshot).empty()) {
    boost::system::error_code ec;
    auto v = boost::json::parse(*d.CustomerSnapshot, ec);
    if (!ec && v.is_object()) {
      const auto& o = v.as_object();
      std::string lang;
      if (auto it = o.find("language"); it != o.end() && it->value().is_string())
        lang = std::string(it->value().as_string());
      const std::string n = NormBelegsprache(lang);
      return n.empty() ? "de" : n;
    }
  }
  const std::string n = NormBelegsprache(kundensprache);
  return n.empty() ? "de" : n;
}

}  // namespace kh::betriebe
