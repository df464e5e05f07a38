/*
 * Pulls facts out of the free text and raw content of bank statements: whether a line is a
 * returned payment and why, which mandate and creditor identifier its purpose names, and which
 * IBAN a statement belongs to. The purpose functions search by expression, with a cheap scan in
 * front of the SEPA ones and a validity check behind them for creditor identifiers. The
 * expressions and the reason table are function-local statics, built on first use and shared by
 * later calls. Where nothing is found, the result is an empty string or an untouched field, not an
 * error.
 */
#include <re2/re2.h>

#include <charconv>
#include <cmath>
#include <map>
#include <string>

#include "common/error.h"
#include "common/strings.h"
#include "contacts/sepa.h"
#include "finance/bankimport/leser.h"
#include "finance/bankimport/leser_intern.h"

namespace kh::finance {

namespace {

const std::map<std::string, std::string>& gruende() {
  static const std::map<std::string, std::string> t = {
      {"AC01", "IBAN fehlerhaft"},
      {"AC04", "Konto erloschen"},
      {"AC06", "Konto gesperrt"},
      {"AC13", "Kontoart des Zahlungspflichtigen unzulässig (Verbraucher bei Firmenlastschrift)"},
      {"AG01", "Lastschrift auf diesem Konto nicht zulässig"},
      {"AG02", "Ungültiger Buchungsschlüssel/Dateiformat"},
      {"AM04", "Deckung unzureichend"},
      {"AM05", "Doppelte Einreichung"},
      {"BE05", "Gläubiger-ID unbekannt"},
      {"CNOR", "Bank des Gläubigers nicht erreichbar"},
      {"DNOR", "Bank des Zahlungspflichtigen nicht erreichbar"},
      {"FF01", "Formatfehler"},
      {"MD01", "Kein gültiges Mandat"},
      {"MD02", "Mandatsdaten fehlen oder sind fehlerhaft"},
      {"MD06", "Widerspruch des Zahlungspflichtigen (Erstattung)"},
      {"MD07", "Zahlungspflichtiger verstorben"},
      {"MS02", "Vom Zahlungspflichtigen zurückgewiesen"},
      {"MS03", "Grund nicht angegeben"},
      {"RC01", "BIC fehlerhaft"},
      {"RR01", "Angaben zum Zahlungspflichtigen fehlen (Regulierung)"},
      {"RR02", "Name/Anschrift des Zahlungspflichtigen fehlen (Regulierung)"},
      {"RR03", "Name/Anschrift des Gläubigers fehlen (Regulierung)"},
      {"RR04", "Regulatorische Gründe"},
      {"SL01", "Sonderdienst der Bank des Zahlungspflichtigen"},
      {"TM01", "Einlieferungsfrist überschritten"},
      {"DUPL", "Doppelte Zahlung"},
      {"FOCR", "Rückruf auf Wunsch des Auftraggebers"},
      {"CUST", "Auf Wunsch des Auftraggebers"}};
  return t;
}

const RE2& rueckWort() {
  static const RE2 re(
      "(?i)(R[ÜU]E?CKLASTSCHRIFT|R[ÜU]E?CK[ÜU]E?BERWEISUNG|SEPA[- ]?RETOURE|[ÜU]BERWEISUNG\\s+RETOURE|"
      "R[ÜU]E?CKBUCHUNG\\s+LASTSCHRIFT|LASTSCHRIFTR[ÜU]E?CKGABE|RETURN(ED)?\\s+DIRECT\\s+DEBIT)");
  return re;
}

// Holds capitals only, so the text has to be upper-cased before the search. The word boundaries
// keep a code from being found inside a longer reference: "AC0410" holds none.
const RE2& grundCode() {
  static const RE2 re(
      "\\b(AC0[146]|AC13|AG0[12]|AM0[45]|BE05|CNOR|DNOR|FF01|MD0[1267]|MS0[23]|RC01|RR0[1-4]|SL01|TM01|DUPL|FOCR)\\b");
  return re;
}

// Which of the SEPA expressions below can match at all, found in one pass:
// every match of `mandat` holds "MREF+" or "MANDAT", every one of
// `glaeubiger` "CRED+", "UBIGER" or "CI" and a colon, every one of `roh` (on
// the text in upper case) "ZZZ". Most purposes hold none of them, and the
// pass costs far less than the expressions. Their letters are compared
// without regard to case, as the expressions do: outside ASCII only the
// long s and the Kelvin sign fold to ASCII letters, and none of these words
// holds an S or a K.
struct SepaSpuren {
  bool mandat = false, glaeubiger = false, roh = false;
};

// `wort` (in upper case) at position i of s, whatever the case of s.
bool wortBei(std::string_view s, size_t i, std::string_view wort) {
  if (s.size() - i < wort.size()) return false;
  // Starts at the second letter because the switch in sepaSpuren has already matched the first;
  // another caller would have to do the same.
  for (size_t k = 1; k < wort.size(); ++k) {
    unsigned char a = static_cast<unsigned char>(s[i + k]);
    if (a >= 'a' && a <= 'z') a -= 32;
    if (a != static_cast<unsigned char>(wort[k])) return false;
  }
  return true;
}

SepaSpuren sepaSpuren(std::string_view s) {
  SepaSpuren r;
  bool ci = false, doppelpunkt = false;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'a' && c <= 'z') c -= 32;
    switch (c) {
      case 'M':
        if (wortBei(s, i, "MREF+") || wortBei(s, i, "MANDAT")) r.mandat = true;
        break;
      case 'C':
        if (wortBei(s, i, "CRED+")) r.glaeubiger = true;
        else if (wortBei(s, i, "CI")) ci = true;
        break;
      case 'U':
        // The tail shared by the spellings with ä, ae and a, so the scan need not care about the
        // vowel.
        if (wortBei(s, i, "UBIGER")) r.glaeubiger = true;
        break;
      case 'Z':
        if (wortBei(s, i, "ZZZ")) r.roh = true;
        break;
      case ':':
        doppelpunkt = true;
        break;
      default:
        break;
    }
  }
  // CI and the colon may stand anywhere and in either order. A needless hit costs one run of the
  // expression, a missed one would lose the identifier.
  if (ci && doppelpunkt) r.glaeubiger = true;
  return r;
}

}  // namespace

namespace leser {

void ruecklaeuferAusText(BankImportTx& t, std::string_view extra) {
  std::string text = t.Reference + " " + std::string(extra);
  if (RE2::PartialMatch(text, rueckWort())) t.IsReturn = true;
  // A reason set beforehand wins over one found in the text. Codes are looked up for returns only,
  // since the same four characters may be part of an ordinary reference. "Rücklastschrift AC04"
  // first sets the mark and then the reason AC04.
  if (t.IsReturn && t.ReturnReason.empty()) {
    std::string code;
    if (RE2::PartialMatch(toUpper(text), grundCode(), &code)) t.ReturnReason = code;
  }
}

bool glaeubigerGueltig(const std::string& id) {
  try {
    contacts::GlaeubigerIDPruefen(id);
    return true;
  } catch (const Error&) {
    // The check's reason matters to a form, not here: an identifier that
    // fails is simply none.
    return false;
  }
}

bool zahlLesen(std::string_view s, double& v) {
  // from_chars takes a leading minus but no plus.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be a number: "12,5" stops at the comma and fails, and "inf" parses but is
  // not finite. v may have been written even then, so the result has to be looked at first.
  return ec == std::errc() && p == s.data() + s.size() && std::isfinite(v);
}

}  // namespace leser

// An unknown code comes back trimmed and in upper case without a text: " ac04 " gives "AC04 –
// Konto erloschen", "XX99" stays "XX99".
std::string SepaRueckgabegrundText(std::string_view code) {
  std::string c = toUpper(trim(code));
  if (c.empty()) return "";
  auto it = gruende().find(c);
  return it == gruende().end() ? c : c + " – " + it->second;
}

SepaKennungen SepaKennungenAusText(std::string_view text) {
  static const RE2 mandat(
      "(?i)(?:\\bMREF\\+|\\bMandats?-?ref(?:erenz)?\\.?\\s*:?\\s*|\\bMandat(?:s-?Nr\\.?|-?Nr\\.?)?\\s*:\\s*)"
      "([A-Za-z0-9+?/\\-:().,']{1,35})");
  // Blanks are allowed in the capture because the identifier may be printed in groups, so words
  // that follow it are captured too and have to be cut off below.
  static const RE2 glaeubiger(
      "(?i)(?:\\bCRED\\+|\\bGl(?:ä|ae|a)ubiger-?\\s?(?:ID|Id\\.?-?Nr\\.?|Identifikationsnummer)\\.?\\s*:?\\s*|"
      "\\bCI\\s*:\\s*)([A-Z0-9][A-Z0-9 ]{5,50})");
  static const RE2 roh("\\b([A-Z]{2}[0-9]{2}ZZZ[A-Z0-9]{5,28})\\b");
  SepaKennungen k;
  const SepaSpuren spuren = sepaSpuren(text);
  if (!spuren.mandat && !spuren.glaeubiger && !spuren.roh) return k;
  std::string m;
  if (spuren.mandat && RE2::PartialMatch(text, mandat, &m)) {
    while (!m.empty() && (m.back() == '.' || m.back() == ',')) m.pop_back();
    k.Mandat = m;
  }
  re2::StringPiece rest(text.data(), text.size());
  std::string treffer;
  // A mention whose text yields no valid identifier does not end the search; rest has moved past
  // it and the next one is tried.
  while (spuren.glaeubiger && k.Glaeubiger.empty() && RE2::FindAndConsume(&rest, glaeubiger, &treffer)) {
    std::vector<std::string> woerter;
    for (auto& w : split(treffer, ' '))
      if (!w.empty()) woerter.push_back(w);
    // Tries the longest run of words first and drops one from the end each time. If five groups of
    // an identifier are followed by "Strom", six words fail the check and the first five are then
    // tested.
    for (size_t n = woerter.size(); n >= 1 && k.Glaeubiger.empty(); --n) {
      std::string kandidat = contacts::NormalizeGlaeubigerID(join(std::vector<std::string>(woerter.begin(), woerter.begin() + n), ""));
      if (leser::glaeubigerGueltig(kandidat)) k.Glaeubiger = kandidat;
    }
  }
  // Last resort without a label: a bare identifier with ZZZ in it. It must pass the same check, as
  // a long reference can have this shape by chance.
  if (k.Glaeubiger.empty() && spuren.roh) {
    std::string gross = toUpper(text);
    re2::StringPiece r2(gross);
    while (RE2::FindAndConsume(&r2, roh, &treffer)) {
      if (leser::glaeubigerGueltig(treffer)) {
        k.Glaeubiger = treffer;
        break;
      }
    }
  }
  return k;
}

std::string NormalizeIBAN(std::string_view iban) {
  std::string o;
  for (char c : iban)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') o += char(std::toupper(static_cast<unsigned char>(c)));
  return trim(o);
}

std::string ExtractImportedOwnIBAN(std::string_view content, std::string_view format) {
  if (content.size() >= 3 && content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  re2::StringPiece text(content.data(), content.size());
  std::string iban;
  if (format == "camt053" || format == "camt052") {
    // Latin1 makes each byte a character, so content that is not valid UTF-8 can still be
    // searched. The boundary after Acct keeps AcctSvcrRef out, and CdtrAcct fails because the name
    // must start right after the bracket or prefix.
    static const RE2 imKonto(
        "(?is)<(?:[A-Za-z0-9_]+:)?Acct\\b[^>]*>.*?<(?:[A-Za-z0-9_]+:)?IBAN\\b[^>]*>\\s*([^<\\s]+)\\s*</"
        "(?:[A-Za-z0-9_]+:)?IBAN>.*?</(?:[A-Za-z0-9_]+:)?Acct>",
        RE2::Latin1);
    static const RE2 irgendwo("(?is)<(?:[A-Za-z0-9_]+:)?IBAN\\b[^>]*>\\s*([^<\\s]+)\\s*</(?:[A-Za-z0-9_]+:)?IBAN>",
                              RE2::Latin1);
    if (!RE2::PartialMatch(text, imKonto, &iban)) RE2::PartialMatch(text, irgendwo, &iban);
  } else if (format == "mt940") {
    static const RE2 feld25("(?mi)^:25:(.+)$", RE2::Latin1);
    static const RE2 form("(?i)([A-Z]{2}[0-9A-Z]{13,32})");
    std::string inhalt;
    if (RE2::PartialMatch(text, feld25, &inhalt)) RE2::PartialMatch(trim(inhalt), form, &iban);
  }
  return NormalizeIBAN(iban);
}

std::string MT940KontoIBAN(std::string_view content) {
  std::string ohneCr;
  for (char c : content)
    if (c != '\r') ohneCr += c;
  // The first :25: line decides; later ones are not looked at.
  for (const auto& zeile : split(ohneCr, '\n')) {
    std::string z = trim(zeile);
    if (!startsWith(z, ":25:")) continue;
    std::string inhalt;
    for (char c : trim(z.substr(4)))
      if (c != ' ') inhalt += c;
    // Before a slash only a value starting with DE counts as an IBAN: "DE89370400440532013000/EUR"
    // gives the part in front, "37040044/0532013000" gives an empty string, being bank code and
    // account number.
    size_t s = inhalt.find('/');
    if (s != std::string::npos && s + 1 < inhalt.size()) {
      if (toUpper(inhalt.substr(0, 2)) == "DE") return toUpper(inhalt.substr(0, s));
      return "";
    }
    return toUpper(inhalt);
  }
  return "";
}

}  // namespace kh::finance
