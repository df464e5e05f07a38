// The strict readers of form fields: a value the user typed is either taken
// as meant or refused with a message naming the field, never read as 0.
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "common/error.h"
#include "fmtde/fmtde.h"
#include "fmtde/text.h"

namespace kh::fmtde {

namespace {

// Turns the label Preis into „Preis“; each refusal here opens with this form, and the tests search
// for it.
std::string feldText(std::string_view feld) { return "„" + std::string(feld) + "“"; }

// The number of a field, or Invalid when it is none: read by the one
// reader of numbers, a unit only where it is the field's own.
std::optional<double> zahlDesFelds(std::string_view text, std::string_view feld, Zahleinheit erlaubt) {
  std::optional<GeleseneZahl> z;
  try {
    // ZahlLesen does not know the field, so its Invalid is rethrown with the label in front. The
    // first exception is passed along and has to be fetched inside the handler, where it is still
    // current.
    z = ZahlLesen(text, Zahlquelle::Formular);
  } catch (const Invalid& e) {
    throw Invalid(feldText(feld) + ": " + e.what(), std::current_exception());
  }
  // Here nullopt stands for empty text alone, since unreadable text has already thrown. The
  // callers rely on that when they return `leer`.
  if (!z) return std::nullopt;
  // A number without a unit suits any field. "5 kg" in a money field is refused, as Kilogramm is
  // neither Keine nor Euro.
  if (z->einheit != Zahleinheit::Keine && z->einheit != erlaubt)
    throw Invalid(feldText(feld) + ": «" + trimSpace(text) + "» ist keine gültige Zahl.");
  return z->wert;
}

// The digits are checked first because from_chars would accept a leading minus. A number too large
// for int also gives false.
bool leseZiffern(std::string_view s, int& out) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool tagGueltig(int j, int m, int t) {
  // The year bound guarantees four digits. Month and day come from leseZiffern and so are not
  // negative, which keeps the casts to unsigned exact; ok() then refuses month 0 or 31 February.
  if (j < 1000 || j > 9999) return false;
  return std::chrono::year_month_day(std::chrono::year(j), std::chrono::month(unsigned(m)), std::chrono::day(unsigned(t)))
      .ok();
}

}  // namespace

void betragPruefen(double v, std::string_view feld) {
  // isfinite has to be asked separately: NaN compares false with everything and would pass the
  // bound. The bound itself is excluded, so 100000000000 is refused.
  if (!std::isfinite(v) || std::fabs(v) >= kBetragGrenze)
    throw Invalid(feldText(feld) + ": Der Betrag ist zu groß (höchstens 99.999.999.999,99 €).");
}

void mengePruefen(double v, std::string_view feld) {
  if (!std::isfinite(v) || std::fabs(v) >= kMengeGrenze)
    throw Invalid(feldText(feld) + ": Die Menge ist zu groß (höchstens 999.999.999).");
}

double formBetrag(std::string_view text, std::string_view feld, double leer) {
  auto v = zahlDesFelds(text, feld, Zahleinheit::Euro);
  if (!v) return leer;
  betragPruefen(*v, feld);
  return *v;
}

double formMenge(std::string_view text, std::string_view feld, double leer) {
  auto v = zahlDesFelds(text, feld, Zahleinheit::Kilogramm);
  if (!v) return leer;
  mengePruefen(*v, feld);
  return *v;
}

double formProzent(std::string_view text, std::string_view feld, double leer) {
  auto v = zahlDesFelds(text, feld, Zahleinheit::Prozent);
  // Past this point the text is not empty, so the second ZahlLesen below returns a number. It is
  // needed because zahlDesFelds hands back the value without nachkomma.
  if (!v) return leer;
  if (*v < 0 || *v > 100) throw Invalid(feldText(feld) + ": Der Prozentsatz muss zwischen 0 und 100 liegen.");
  // the percentages are kept in hundredths: "1,005" is not rounded away
  if (ZahlLesen(text, Zahlquelle::Formular)->nachkomma > 2)
    throw Invalid(feldText(feld) + ": «" + trimSpace(text) + "» hat zu viele Nachkommastellen (höchstens 2).");
  return *v;
}

int64_t formGanzzahlImBereich(std::string_view text, std::string_view feld, int64_t min, int64_t max, int64_t leer) {
  auto v = zahlDesFelds(text, feld, Zahleinheit::Tage);
  if (!v) return leer;
  if (*v != std::trunc(*v)) throw Invalid(feldText(feld) + ": Bitte eine ganze Zahl eingeben.");
  // The range is tested on the double before the cast, since converting a double that int64_t
  // cannot hold is undefined.
  if (*v < double(min) || *v > double(max))
    throw Invalid(feldText(feld) + ": Der Wert muss zwischen " + std::to_string(min) + " und " + std::to_string(max) +
                  " liegen.");
  return int64_t(*v);
}

bool isoDatumGueltig(std::string_view s) {
  int j = 0, m = 0, t = 0;
  // The length test must stay first: it keeps s[4], s[7] and the substr calls inside the text.
  // "2026-1-01" has nine characters and stops there.
  return s.size() == 10 && s[4] == '-' && s[7] == '-' && leseZiffern(s.substr(0, 4), j) &&
         leseZiffern(s.substr(5, 2), m) && leseZiffern(s.substr(8, 2), t) && tagGueltig(j, m, t);
}

std::string formDatum(std::string_view text, std::string_view feld) {
  const std::string s = trimSpace(text);
  if (s.empty()) return "";
  if (isoDatumGueltig(s)) return s;
  // German notation: T.M.JJJJ with one or two digits for day and month
  int j = 0, m = 0, t = 0;
  const size_t p1 = s.find('.'), p2 = p1 == std::string::npos ? p1 : s.find('.', p1 + 1);
  // For "5.3.2026", p1 is 1 and p2 is 3, so the month has 3 - 1 - 1 = 1 digit and the year 8 - 3 -
  // 1 = 4; the result is "2026-03-05". "1.1.26" leaves two digits for the year and falls through
  // to the refusal.
  if (p2 != std::string::npos && p1 >= 1 && p1 <= 2 && p2 - p1 - 1 >= 1 && p2 - p1 - 1 <= 2 &&
      s.size() - p2 - 1 == 4 && leseZiffern(s.substr(0, p1), t) && leseZiffern(s.substr(p1 + 1, p2 - p1 - 1), m) &&
      leseZiffern(s.substr(p2 + 1), j) && tagGueltig(j, m, t)) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", j, m, t);
    return buf;
  }
  throw Invalid(feldText(feld) + ": «" + s + "» ist kein gültiges Datum (TT.MM.JJJJ).");
}

void fremdBetragPruefen(double v, std::string_view feld) {
  betragPruefen(v, feld);
  // Halves round away from zero: below half a cent the amount books as 0,00.
  if (v != 0 && std::fabs(v) < 0.005)
    throw Invalid(feldText(feld) + ": Der Betrag muss größer als 0 sein (er rundet auf 0,00 €).");
}

double fremdBetrag(std::string_view text, std::string_view feld, double leer) {
  const std::string t = trimSpace(text);
  if (t.empty()) return leer;
  std::string zahl;
  zahl.reserve(t.size());
  size_t i = 0, ziffern = 0;
  bool marke = false;
  if (t[0] == '+' || t[0] == '-') {
    // The minus is copied but a plus is dropped, because from_chars does not accept a leading
    // plus.
    if (t[0] == '-') zahl += '-';
    i = 1;
  }
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') {
      zahl += c;
      ++ziffern;
    } else if ((c == '.' || c == ',') && !marke && ziffern > 0) {
      // Both marks become the dot, the one from_chars reads. A second mark, or one before the
      // first digit as in ".5", goes to the branch below.
      zahl += '.';
      marke = true;
    } else {
      // Zeroing the count makes the check after the loop refuse the text. Otherwise "1e3" would
      // leave "1" in `zahl` and be read as 1.
      ziffern = 0;
      break;
    }
  }
  double v = 0;
  const char* ende = zahl.data() + zahl.size();
  auto [p, ec] = std::from_chars(zahl.data(), ende, v);
  if (ziffern == 0 || ec != std::errc() || p != ende || !std::isfinite(v))
    throw Invalid(feldText(feld) + ": «" + t + "» ist kein gültiger Betrag.");
  fremdBetragPruefen(v, feld);
  return v == 0 ? 0.0 : v;  // no -0
}

std::string fremdDatum(std::string_view text, std::string_view feld) {
  const std::string s = trimSpace(text);
  if (s.empty()) return "";
  // Unlike formDatum, this takes no German notation: "11.12.2026" is refused.
  if (!isoDatumGueltig(s)) throw Invalid(feldText(feld) + ": «" + s + "» ist kein gültiges Datum (JJJJ-MM-TT).");
  return s;
}

}  // namespace kh::fmtde
