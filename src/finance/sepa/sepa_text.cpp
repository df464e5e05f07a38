/*
 * Holds the text, address and date rules for SEPA files. sepaText, the IBAN, BIC, date and
 * sequence functions work on their arguments alone, while sepaAnschriftZu reads the database. For
 * a counterparty's address, sepaAnschriftFuer first asks SepaAnschriftNoetig about the IBAN's
 * country, then fetches the address and throws when it is incomplete. sepaPstlAdrAus turns that
 * result into the cleaned, length-limited fields of the file.
 */
#include "finance/sepa/sepa_text.h"

#include <utf8proc.h>

#include <array>
#include <unordered_map>
#include <unordered_set>

#include "betriebe/sepa/refund_sepa.h"
#include "common/strings.h"

namespace kh::finance {

namespace {

// Looked up before the decomposition in sepaText, so an entry here wins over it: ä gives "ae",
// where its decomposed form would give only "a". Letters such as ø, ł or đ need an entry because
// they have no canonical decomposition and would otherwise be dropped.
const std::unordered_map<char32_t, std::string_view>& transliteration() {
  static const std::unordered_map<char32_t, std::string_view> t = {
      {U'ä', "ae"}, {U'ö', "oe"}, {U'ü', "ue"}, {U'Ä', "Ae"}, {U'Ö', "Oe"}, {U'Ü', "Ue"}, {U'ß', "ss"},
      {U'à', "a"},  {U'á', "a"},  {U'â', "a"},  {U'ã', "a"},  {U'å', "a"},  {U'è', "e"},  {U'é', "e"},
      {U'ê', "e"},  {U'ë', "e"},  {U'ì', "i"},  {U'í', "i"},  {U'î', "i"},  {U'ï', "i"},  {U'ò', "o"},
      {U'ó', "o"},  {U'ô', "o"},  {U'õ', "o"},  {U'ø', "o"},  {U'ù', "u"},  {U'ú', "u"},  {U'û', "u"},
      {U'ç', "c"},  {U'ñ', "n"},  {U'æ', "ae"}, {U'œ', "oe"}, {U'\u2019', "'"}, {U'\u201A', "'"},
      {U'\u2013', "-"}, {U'\u2014', "-"}, {U'À', "A"}, {U'Á', "A"}, {U'Â', "A"}, {U'È', "E"},
      {U'É', "E"},  {U'Ê', "E"},  {U'Ç', "C"},  {U'Ñ', "N"},  {U'Ø', "O"},  {U'Ł', "L"},  {U'ł', "l"},
      {U'Đ', "D"},  {U'đ', "d"},  {U'Æ', "AE"}, {U'Œ', "OE"}, {U'Þ', "Th"}, {U'þ', "th"}, {U'ı', "i"},
  };
  return t;
}

// Compared with the first two letters of an IBAN in SepaAnschriftNoetig. A country missing here
// makes the address compulsory for its accounts, so a wrong entry either blocks payments or lets
// them go out without an address.
const std::unordered_set<std::string>& ewr() {
  static const std::unordered_set<std::string> s = {
      "AT", "BE", "BG", "CY", "CZ", "DE", "DK", "EE", "ES", "FI", "FR", "GR", "HR", "HU",
      "IE", "IT", "LT", "LU", "LV", "MT", "NL", "PL", "PT", "RO", "SE", "SI", "SK", "IS",
      "LI", "NO", "GF", "GP", "MQ", "RE", "YT", "PM", "BL", "MF", "GI", "AX"};
  return s;
}

bool sepaZeichen(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case ' ': case '/': case '-': case '?': case ':': case '(': case ')': case '.': case ',': case '\'': case '+':
      return true;
    default:
      return false;
  }
}

bool leer(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// Street, house number and postcode may be missing. The country is only measured, not looked up:
// any two bytes left after trimming pass.
bool SepaAnschrift::Vollstaendig() const {
  return !trim(Ort).empty() && trim(Land).size() == 2;
}

// Works in two passes: the first brings the text down to ASCII, the second replaces what SEPA does
// not allow. "Müller & Söhne" becomes "Mueller & Soehne", then "Mueller Soehne", since the
// ampersand and the blanks around it collapse into one blank.
std::string sepaText(std::string_view s, size_t limit) {
  // 1. transliterate, else keep ASCII, else the ASCII parts of the NFD form
  std::string a;
  a.reserve(s.size());
  const auto& tab = transliteration();
  size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i), utf8proc_ssize_t(s.size() - i),
                              &cp);
    // Invalid UTF-8 advances by a single byte, so the loop ends on any input. The replacement
    // character has no ASCII part and leaves nothing in the text.
    if (n <= 0) {
      cp = 0xFFFD;
      n = 1;
    }
    i += size_t(n);
    if (auto it = tab.find(char32_t(cp)); it != tab.end()) {
      a += it->second;
      continue;
    }
    if (cp < 0x80) {
      a += char(cp);
      continue;
    }
    std::array<utf8proc_int32_t, 16> buf{};
    int last = 0;
    // The return value is the length needed, which can exceed the buffer, or negative on an error;
    // the loop condition covers both. For ž the parts are z and a combining caron, and only the z
    // is kept.
    auto k = utf8proc_decompose_char(cp, buf.data(), utf8proc_ssize_t(buf.size()), UTF8PROC_DECOMPOSE, &last);
    for (utf8proc_ssize_t j = 0; j < k && j < utf8proc_ssize_t(buf.size()); ++j)
      if (buf[size_t(j)] < 0x80) a += char(buf[size_t(j)]);
  }
  // 2. outside the SEPA set: a blank; 3. collapse white space, trim
  std::string b;
  b.reserve(a.size());
  bool blank = false;
  for (unsigned char c : a) {
    bool ws = leer(c) || !sepaZeichen(c);
    if (ws) {
      blank = true;
      continue;
    }
    // The blank is written only when another permitted character follows, which keeps leading and
    // trailing blanks out without a separate trim.
    if (blank && !b.empty()) b += ' ';
    blank = false;
    b += char(c);
  }
  // 4. cut (ASCII only now, so characters are bytes)
  if (b.size() > limit) b.resize(limit);
  return b;
}

std::string sepaIbanNorm(std::string_view iban) {
  std::string out;
  for (unsigned char c : iban)
    if (!leer(c)) out += char(std::toupper(c));
  return out;
}

// An IBAN with fewer than two characters counts as needing no address, so an empty one raises no
// address error here. "ch93 …" yields CH, which is not in the set, and the answer is true.
bool SepaAnschriftNoetig(std::string_view iban) {
  std::string t;
  for (char c : trim(iban))
    if (c != ' ') t += char(std::toupper(static_cast<unsigned char>(c)));
  if (t.size() < 2) return false;
  return !ewr().count(t.substr(0, 2));
}

SepaAnschrift sepaAnschriftZu(const db::DB& db, const std::string& sourceType, int64_t sourceID) {
  SepaAnschrift a;
  std::optional<db::Row> r;
  try {
    static const char* const kSpalten = "`street`, `house_number`, `zip_code`, `city`, `country`";
    if (sourceType == "betrieb_invoice" || sourceType == "betrieb_refund" || sourceType == "self_billing") {
      r = db.queryOpt(std::string("SELECT ") + kSpalten +
                          " FROM `customer_addresses` WHERE `id` = (SELECT `billing_address_id` FROM `documents` WHERE "
                          "`id` = ?)",
                      {sourceID});
      // The customer's own addresses are tried only when the document names no billing address:
      // with one set, the inner SELECT finds no row. The default address comes first, then the
      // lowest id.
      if (!r)
        r = db.queryOpt(std::string("SELECT ") + kSpalten +
                            " FROM `customer_addresses` WHERE `customer_id` = (SELECT `customer_id` FROM `documents` "
                            "WHERE `id` = ? AND `billing_address_id` IS NULL) ORDER BY `is_default` DESC, `id` ASC "
                            "LIMIT 1",
                        {sourceID});
    } else if (sourceType == "incoming_invoice") {
      r = db.queryOpt(std::string("SELECT ") + kSpalten +
                          " FROM `contacts` WHERE `id` = (SELECT `contact_id` FROM `incoming_invoices` WHERE `id` = ?)",
                      {sourceID});
    }
  } catch (const std::exception&) {
    // A failed lookup leaves the address empty; the completeness rule decides.
    r.reset();
  }
  if (!r) return a;
  // The positions 0 to 4 follow the column order of kSpalten, so both must change together.
  a.Strasse = trim(r->get<std::string>(0));
  a.Hausnummer = trim(r->get<std::string>(1));
  a.PLZ = trim(r->get<std::string>(2));
  a.Ort = trim(r->get<std::string>(3));
  a.Land = toUpper(trim(r->get<std::string>(4)));
  return a;
}

std::optional<SepaAnschrift> sepaAnschriftFuer(const db::DB& db, const std::string& iban,
                                               const std::string& sourceType, int64_t sourceID,
                                               const std::string& holder, const std::string& label) {
  // Inside the country set the database is not touched at all, and nullopt tells the caller to
  // write no address.
  if (!SepaAnschriftNoetig(iban)) return std::nullopt;
  SepaAnschrift a = sepaAnschriftZu(db, sourceType, sourceID);
  if (a.Vollstaendig()) return a;
  std::string land = toUpper(ersteZeichen(iban, 2));
  throw Error((label.empty() ? holder : label) + ": Das Konto von " + holder + " liegt außerhalb des EWR (" + land +
              "…) – dort ist die Anschrift der Gegenseite Pflicht. Bitte mindestens Ort und Land beim Kunden bzw. "
              "Lieferanten hinterlegen");
}

std::optional<sepaPstlAdr> sepaPstlAdrAus(const std::optional<SepaAnschrift>& a) {
  // Checked again because the argument may come from somewhere other than sepaAnschriftFuer. The
  // numbers below are the longest permitted field lengths, applied after transliteration, so an ü
  // counts as two characters.
  if (!a || !a->Vollstaendig()) return std::nullopt;
  return sepaPstlAdr{sepaText(a->Strasse, 70), sepaText(a->Hausnummer, 16), sepaText(a->PLZ, 16),
                     sepaText(a->Ort, 35), toUpper(trim(a->Land))};
}

std::string nextBusinessDay(std::chrono::sys_days day, int n) {
  namespace chr = std::chrono;
  // Each pass steps to the following day and lets the calendar function move on to a business day
  // from there. With n = 1 a Friday hands in Saturday and gets Monday, if that is no holiday. With
  // n = 0 even a Sunday is returned unchanged.
  for (int i = 0; i < n; ++i) day = betriebe::SepaNaechsterGeschaeftstag(day + chr::days{1}, 0);
  chr::year_month_day ymd{day};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  return buf;
}

std::string normalizeSepaSequence(std::string_view s) {
  std::string t = toUpper(trim(s));
  if (t == "FRST" || t == "RCUR" || t == "OOFF" || t == "FNAL") return t;
  return "RCUR";
}

bool sepaBICGueltig(std::string_view bic) {
  if (bic.size() != 8 && bic.size() != 11) return false;
  for (size_t i = 0; i < bic.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bic[i]);
    bool gross = c >= 'A' && c <= 'Z';
    bool ziffer = c >= '0' && c <= '9';
    // The first six places take capitals only, the remaining ones capitals or digits. Nothing is
    // trimmed or upper-cased here, so "abcdde2x" fails while "ABCDDE2X" passes.
    if (i < 6 ? !gross : !(gross || ziffer)) return false;
  }
  return true;
}

bool sepaDatumGueltig(std::string_view d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  // With every place known to be a digit, the std::stoi calls below cannot throw.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!std::isdigit(static_cast<unsigned char>(d[i]))) return false;
  std::chrono::year_month_day ymd{std::chrono::year{std::stoi(std::string(d.substr(0, 4)))},
                                  std::chrono::month{unsigned(std::stoi(std::string(d.substr(5, 2))))},
                                  std::chrono::day{unsigned(std::stoi(std::string(d.substr(8, 2))))}};
  // Rejects days the calendar does not have, such as 2023-02-29 or a month 13.
  return ymd.ok();
}

}  // namespace kh::finance
