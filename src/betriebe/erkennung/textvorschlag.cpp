// Capture proposals from invoice text.
#include "betriebe/erkennung/textvorschlag.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "betriebe/stamm/kennungen.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::betriebe {

namespace {

// The patterns are deliberately loose and find candidates only. Helpers such as nrPlausibel,
// isoDatum and IsValidIBAN decide afterwards, so a pattern change has to be checked against its
// helper.
struct VorschlagMuster {
  RE2 datum{R"(\b(\d{1,2})\.\s?(\d{1,2})\.\s?(\d{4}|\d{2})\b|\b(\d{4})-(\d{2})-(\d{2})\b)"};
  RE2 iban{R"(\b([A-Z]{2}\d{2}(?:\s?[A-Z0-9]{4}){2,7}(?:\s?[A-Z0-9]{1,4})?)\b)"};
  RE2 bic{R"((?i)\b(?:BIC|SWIFT)(?:[-/\s]?Code)?\s*[:.]?\s*([A-Z]{4}[A-Z]{2}[A-Z0-9]{2}(?:[A-Z0-9]{3})?)\b)"};
  // A VAT id as the document writes it: any case, with blanks, a German id
  // with a digit too many or too few, a Swiss UID with its dots. It is
  // proposed as read (blanks removed, capitals), as the invoice keeps it,
  // flagged where its form or check digit fails.
  RE2 ustid{
      R"(\b((?i:DE)\s?\d{3}\s?\d{3}\s?\d{2,5}|ATU\d{8}|(?i:CHE)[-\s]?\d{3}\.?\d{3}\.?\d{3}|(?:BE|CZ|DK|ES|FI|FR|IT|LU|NL|PL|SE)[0-9A-Z]{8,12})\b)"};
  RE2 nr{
      R"((?i)(?:rechnungs?[-\s]?(?:nummer|nr\.?)|rechnung\s+nr\.?|rechnung\s+(?:no\.?|#)|invoice\s+(?:no\.?|number|#)|beleg[-\s]?nr\.?|rg\.?[-\s]?nr\.?)\s*[:.#]?\s*([A-Z0-9][A-Z0-9/_.\-]{1,34}))"};
  // Fallback for a line that consists of nothing but "Rechnung 2024-001", where no "Nr."
  // introduces the number.
  RE2 nrZeile{R"((?i)^\s*rechnung\s+([A-Z0-9][A-Z0-9/_.\-]{2,34})\s*$)"};
  // Four wordings with eight groups in total, and the order of percentage and days changes between
  // them. Adding or removing a group requires changing the selection in VorschlagAusText, too.
  RE2 skonto{
      R"((?i)(\d{1,2}(?:,\d{1,2})?)\s?%\s*skonto[^\n]{0,60}?(\d{1,3})\s*tage|(\d{1,3})\s*tage[^\n]{0,60}?(\d{1,2}(?:,\d{1,2})?)\s?%\s*skonto|skonto[^\n]{0,40}?(\d{1,2}(?:,\d{1,2})?)\s?%[^\n]{0,40}?(\d{1,3})\s*tage|innerhalb\s+(?:von\s+)?(\d{1,3})\s*tage[^\n]{0,60}?(\d{1,2}(?:,\d{1,2})?)\s?%\s*skonto)"};
  // The blank after the punctuation is required, so "2,5 %" and "01.03.2024" are not cut apart.
  RE2 satzTrenner{R"([.;,]\s+)"};
  RE2 zahlungsziel{R"((?i)(?:zahlbar|zahlungsziel|zahlung)\s+(?:innerhalb\s+(?:von\s+)?|in\s+)?(\d{1,3})\s*tage)"};
  // Accepts German and English notation, with dot, apostrophe or non-breaking blanks as grouping
  // in the German form. betragParsen has to understand whatever this lets through.
  RE2 betrag{
      R"((-?\d{1,3}(?:[.'\x{00a0}\x{202f}]\d{3})*,\d{2}\b|-?\d+,\d{2}\b|-?\d{1,3}(?:,\d{3})*\.\d{2}\b|-?\d+\.\d{2}\b))"};
  RE2 rechtsform{R"((?i)\b(GmbH|AG|KG|OHG|GbR|UG|e\.\s?K\.|e\.\s?V\.|mbH|Ltd\.?|S\.A\.|B\.V\.|Inh\.)\b)"};
  RE2 satz19{R"(\b19\s?%)"};
  RE2 satz7{R"(\b7\s?%)"};
  RE2 satz197{R"(\b(19|7)\s?%)"};
  RE2 rechnungsdatum{R"((?i)(rechnungsdatum|datum\s+der\s+rechnung|invoice\s+date|belegdatum|^\s*datum\b|ausstellungsdatum))"};
  RE2 faellig{R"((?i)(fällig|faellig|zahlbar\s+bis|zahlungstermin|due\s+date|zahlungsziel))"};
  RE2 leistung{R"((?i)(leistungsdatum|lieferdatum|leistungszeitraum|liefertermin))"};
  RE2 brutto{
      R"((?i)(gesamt\s*brutto|bruttobetrag|brutto\s*gesamt|rechnungsbetrag|gesamtbetrag|endbetrag|zu\s+zahlen|zahlbetrag|summe\s+brutto|gesamtsumme|total|^\s*gesamt\b|^\s*summe\b|brutto))"};
  RE2 netto{R"((?i)(netto|zwischensumme|nettobetrag|summe\s+netto))"};
  RE2 ust{R"((?i)(ust|mwst|umsatzsteuer|mehrwertsteuer|vat))"};
};

const VorschlagMuster& vorschlagMuster() {
  static const VorschlagMuster m;
  return m;
}

std::string lower(const std::string& s) {
  // Lower case for the keyword tests ("skonto", "brutto", "ust-id"): ASCII suffices.
  return toLower(s);
}

bool ok(const std::string& s) { return !s.empty(); }

// Returns an empty string for an impossible date such as 31.02., which callers treat as "not
// found".
std::string isoDatum(int y, int m, int d) {
  using namespace std::chrono;
  year_month_day ymd{year(y), month(unsigned(m)), day(unsigned(d))};
  if (m < 1 || m > 12 || d < 1 || d > 31 || !ymd.ok()) return "";
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, d);
  return b;
}

// Expects a valid YYYY-MM-DD string, as isoDatum produces. Adding on the day count carries over
// month ends: 2024-01-31 plus 30 days is 2024-03-01.
std::string plusTage(const std::string& iso, int n) {
  using namespace std::chrono;
  int y = std::stoi(iso.substr(0, 4)), m = std::stoi(iso.substr(5, 2)), d = std::stoi(iso.substr(8, 2));
  year_month_day ymd{sys_days(year(y) / month(unsigned(m)) / day(unsigned(d))) + days(n)};
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  return b;
}

std::string ersteDatumImText(const std::string& text) {
  const VorschlagMuster& m = vorschlagMuster();
  re2::StringPiece rest(text);
  std::string g[6];
  while (RE2::FindAndConsume(&rest, m.datum, &g[0], &g[1], &g[2], &g[3], &g[4], &g[5])) {
    const auto [y, mo, d] = datumAusGruppen(g);
    // An implausible year does not end the search; the next date in the text is tried.
    if (y < 2000 || y > 2100) continue;
    std::string iso = isoDatum(y, mo, d);
    if (!iso.empty()) return iso;
  }
  return "";
}

// Strips trailing punctuation, so "2024-17." becomes "2024-17". The number must keep two
// characters and a digit and must not contain a date. bereinigt is written even on failure, so it
// counts only when the result is true.
bool nrPlausibel(std::string k, std::string& bereinigt) {
  while (!k.empty() && (k.back() == '.' || k.back() == '-' || k.back() == '/')) k.pop_back();
  bereinigt = k;
  if (k.size() < 2) return false;
  if (std::none_of(k.begin(), k.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return !RE2::PartialMatch(k, vorschlagMuster().datum);
}

std::string datumNach(const std::vector<std::string>& zeilen, const RE2& kw) {
  for (size_t i = 0; i < zeilen.size(); ++i) {
    re2::StringPiece z(zeilen[i]), treffer;
    if (!kw.Match(z, 0, z.size(), RE2::UNANCHORED, &treffer, 1)) continue;
    size_t ende = size_t(treffer.data() + treffer.size() - zeilen[i].data());
    // Only the text behind the keyword is searched. In "Lieferdatum 01.03.2024 Rechnungsdatum
    // 05.03.2024" the invoice date is therefore 05.03.
    std::string d = ersteDatumImText(zeilen[i].substr(ende));
    // A label may stand above its value. The next line is consulted only if it is under 40 bytes,
    // since a longer one is more likely running text with an unrelated date.
    if (d.empty() && i + 1 < zeilen.size() && zeilen[i + 1].size() < 40) d = ersteDatumImText(zeilen[i + 1]);
    if (!d.empty()) return d;
  }
  return "";
}

double letzterBetrag(const std::string& zeile) {
  re2::StringPiece rest(zeile);
  std::string b, letzter;
  while (RE2::FindAndConsume(&rest, vorschlagMuster().betrag, &b)) letzter = b;
  return letzter.empty() ? 0 : betragParsen(letzter);
}

// Recognises lines such as "zzgl. 19 % USt 19,00", whose amount is tax. A line with "brutto" is
// exempt because it can state the total and merely mention the rate.
bool istUStZeile(const std::string& z) {
  const VorschlagMuster& m = vorschlagMuster();
  return RE2::PartialMatch(z, m.ust) && RE2::PartialMatch(z, m.satz197) && lower(z).find("brutto") == std::string::npos;
}

// With letzte the last suitable line wins, otherwise the first. Discount and tax lines are
// skipped, and so are lines without an amount, so a heading with a keyword does not end the
// search.
double betragNach(const std::vector<std::string>& zeilen, const RE2& kw, bool letzte) {
  double ergebnis = 0;
  for (const auto& z : zeilen) {
    if (!RE2::PartialMatch(z, kw)) continue;
    std::string l = lower(z);
    if (l.find("skonto") != std::string::npos) continue;
    if (l.find("ust auf") != std::string::npos && l.find("brutto") == std::string::npos) continue;
    if (istUStZeile(z)) continue;
    double b = letzterBetrag(z);
    if (b == 0) continue;
    if (!letzte) return b;
    ergebnis = b;
  }
  return ergebnis;
}

// std::from_chars ignores the locale, hence the change to a dot. Unreadable input leaves 0, which
// the range check on the discount rejects.
double kommaZahl(std::string s) {
  std::replace(s.begin(), s.end(), ',', '.');
  double d = 0;
  std::from_chars(s.data(), s.data() + s.size(), d);
  return d;
}

std::string normalisiert(const std::string& s) { return toLower(leerraumZusammenfassen(s)); }

}  // namespace

// A filled fourth group signals the ISO form; otherwise the order is day, month, year. "5", "3",
// "24" gives 2024, 3, 5. Ranges are not checked here, so callers must validate before using the
// parts as a date.
DatumsTeile datumAusGruppen(const std::string (&g)[6]) {
  if (!g[3].empty()) return {std::stoi(g[3]), std::stoi(g[4]), std::stoi(g[5])};
  const int y = std::stoi(g[2]);
  return {y < 100 ? y + 2000 : y, std::stoi(g[1]), std::stoi(g[0])};
}

// A blank is written only when another character follows and something precedes it, which trims
// both ends as well as collapsing runs.
std::string leerraumZusammenfassen(const std::string& z) {
  std::string o;
  bool weiss = false;
  for (unsigned char c : z) {
    if (std::isspace(c)) {
      weiss = true;
      continue;
    }
    if (weiss && !o.empty()) o.push_back(' ');
    weiss = false;
    o.push_back(char(c));
  }
  return o;
}

// Returns the amount rounded to cents, or 0 if any part of the text is not a number. Callers
// therefore treat 0 as "no amount".
double betragParsen(const std::string& s) {
  // Swiss receipts group with an apostrophe.
  std::string t = fmtde::OhneZwischenraum(s);
  t.erase(std::remove(t.begin(), t.end(), '\''), t.end());
  size_t komma = t.rfind(','), punkt = t.rfind('.');
  if (komma != std::string::npos) {
    // The rightmost separator is the decimal one: "1,234.56" loses its comma, "1.234,56" loses its
    // dot, and both give 1234.56. Without a comma a dot counts as decimal, so "1.234" is read as
    // 1.23.
    if (punkt != std::string::npos && punkt > komma) {
      t.erase(std::remove(t.begin(), t.end(), ','), t.end());
    } else {
      t.erase(std::remove(t.begin(), t.end(), '.'), t.end());
      std::replace(t.begin(), t.end(), ',', '.');
    }
  }
  std::string_view v = t;
  // std::from_chars does not accept a leading plus sign.
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  double d = 0;
  auto r = std::from_chars(v.data(), v.data() + v.size(), d);
  if (r.ec != std::errc() || r.ptr != v.data() + v.size() || !std::isfinite(d)) return 0;
  return money::RoundN(d, 2);
}

// Counts the recognised fields. Discount days, contact and source are not counted, so a discount
// adds one, not two.
int Rechnungsvorschlag::Anzahl() const {
  int n = 0;
  for (const std::string* s : {&Rechnungsnr, &Rechnungsdatum, &Faellig, &Leistungsdatum, &IBAN, &BIC, &UStID, &Lieferant})
    if (!s->empty()) ++n;
  for (double d : {Netto, Steuer19, Steuer7, Brutto, SkontoPct})
    if (d != 0) ++n;
  return n;
}

// Empty texts and zero values are omitted, so a missing key means "not recognised". Only textebene
// is written in every case.
boost::json::object Rechnungsvorschlag::json() const {
  boost::json::object o;
  o["textebene"] = Textebene;
  auto t = [&](const char* k, const std::string& v) {
    if (!v.empty()) o[k] = v;
  };
  auto z = [&](const char* k, double v) {
    if (v != 0) o[k] = v;
  };
  t("invoice_number", Rechnungsnr);
  t("invoice_date", Rechnungsdatum);
  t("due_date", Faellig);
  t("service_date", Leistungsdatum);
  z("total_net", Netto);
  z("tax_19", Steuer19);
  z("tax_7", Steuer7);
  z("total_gross", Brutto);
  t("vendor_iban", IBAN);
  t("vendor_bic", BIC);
  t("vendor_vat_id", UStID);
  z("skonto_pct", SkontoPct);
  if (SkontoTage != 0) o["skonto_days"] = SkontoTage;
  t("vendor_name", Lieferant);
  if (KontaktID != 0) o["contact_id"] = KontaktID;
  t("quelle", Quelle);
  return o;
}

// Matches in both directions, so a short form and a longer form of the same name find each other.
// Case and runs of whitespace do not matter.
bool Eigene::name(const std::string& text) const {
  std::string t = normalisiert(text);
  for (const auto& n : Namen) {
    std::string e = normalisiert(n);
    // A blank entry would be contained in every text and make each supplier look like the own
    // company.
    if (e.empty()) continue;
    if (t.find(e) != std::string::npos || e.find(t) != std::string::npos) return true;
  }
  return false;
}

// Compares without blanks and case, so "DE12 3456" equals "de123456". Other separators still make
// a difference.
bool Eigene::enthaelt(const std::vector<std::string>& liste, const std::string& wert) {
  auto norm = [](const std::string& s) {
    std::string o;
    for (char c : s)
      if (c != ' ') o.push_back(c);
    return toUpper(o);
  };
  std::string w = norm(wert);
  return std::any_of(liste.begin(), liste.end(), [&](const std::string& e) { return norm(e) == w; });
}

Rechnungsvorschlag VorschlagAusText(const std::string& text, const std::vector<std::string>& namen,
                                    const std::vector<std::string>& ustIDs, const std::vector<std::string>& ibans) {
  return VorschlagAusText(text, Eigene{namen, ustIDs, ibans});
}

// The invoice date comes before the due date, which may be calculated from it. Amounts are read
// first and cross-checked afterwards. Text containing only whitespace returns before Textebene is
// set.
Rechnungsvorschlag VorschlagAusText(const std::string& text, const Eigene& eigene) {
  const VorschlagMuster& m = vorschlagMuster();
  Rechnungsvorschlag v;
  if (trim(text).empty()) return v;
  v.Textebene = true;
  std::vector<std::string> zeilen = split(text, '\n');

  // Invoice number.
  for (const auto& z : zeilen) {
    std::string kand, rein;
    if (RE2::PartialMatch(z, m.nr, &kand) && nrPlausibel(kand, rein)) {
      v.Rechnungsnr = rein;
      break;
    }
  }
  if (v.Rechnungsnr.empty()) {
    for (const auto& z : zeilen) {
      std::string kand, rein;
      if (RE2::PartialMatch(z, m.nrZeile, &kand) && nrPlausibel(kand, rein)) {
        v.Rechnungsnr = rein;
        break;
      }
    }
  }

  // Dates.
  v.Rechnungsdatum = datumNach(zeilen, m.rechnungsdatum);
  v.Faellig = datumNach(zeilen, m.faellig);
  v.Leistungsdatum = datumNach(zeilen, m.leistung);
  if (v.Rechnungsdatum.empty()) {
    // An unlabelled date is trusted only near the top: with 30 lines the first 14 are searched,
    // which leaves out dates further down.
    size_t bis = zeilen.size() / 3 + 3;
    for (size_t i = 0; i < zeilen.size() && i <= bis; ++i) {
      std::string d = ersteDatumImText(zeilen[i]);
      if (!d.empty()) {
        v.Rechnungsdatum = d;
        break;
      }
    }
  }
  if (v.Faellig.empty() && !v.Rechnungsdatum.empty()) {
    bool fertig = false;
    for (const auto& z : zeilen) {
      if (fertig) break;
      std::vector<std::string> saetze;
      re2::StringPiece rest(z), t;
      size_t start = 0;
      // The line is cut into clauses so that a discount period does not hide the net period. In
      // "Zahlung innerhalb 10 Tage 2 % Skonto, zahlbar innerhalb 30 Tage" the first clause is
      // skipped and 30 is used.
      while (m.satzTrenner.Match(rest, start, rest.size(), RE2::UNANCHORED, &t, 1)) {
        size_t a = size_t(t.data() - z.data());
        saetze.push_back(z.substr(start, a - start));
        start = a + t.size();
        if (t.empty()) ++start;
      }
      saetze.push_back(z.substr(std::min(start, z.size())));
      for (const auto& s : saetze) {
        std::string tage;
        if (!RE2::PartialMatch(s, m.zahlungsziel, &tage) || lower(s).find("skonto") != std::string::npos) continue;
        int n = std::stoi(tage);
        if (n >= 1 && n <= 180) v.Faellig = plusTage(v.Rechnungsdatum, n);
        // The first payment term ends the search even if its day count is outside 1 to 180; the
        // due date then stays empty.
        fertig = true;
        break;
      }
    }
  }

  // Amounts.
  v.Brutto = betragNach(zeilen, m.brutto, true);
  v.Netto = betragNach(zeilen, m.netto, false);
  for (const auto& z : zeilen) {
    // VAT id lines also contain "USt" and must not be taken for tax amounts.
    if (!RE2::PartialMatch(z, m.ust) || lower(z).find("ust-id") != std::string::npos || RE2::PartialMatch(z, m.ustid))
      continue;
    double* ziel = RE2::PartialMatch(z, m.satz19) ? &v.Steuer19 : RE2::PartialMatch(z, m.satz7) ? &v.Steuer7 : nullptr;
    if (!ziel) continue;
    double b = letzterBetrag(z);
    // The first non-zero amount per rate stays, so a later repetition does not overwrite it.
    if (b != 0 && *ziel == 0) *ziel = b;
  }
  auto summe = [&] { return money::RoundN(v.Netto + v.Steuer19 + v.Steuer7, 2); };
  if (v.Brutto != 0 && v.Netto != 0 && std::fabs(summe() - v.Brutto) > 0.011) {
    // If no tax was read, the difference may reveal the rate: net 100,00 and gross 119,00 fit 19
    // %, so 19,00 is entered as tax.
    if (v.Steuer19 == 0 && v.Steuer7 == 0 && v.Brutto > v.Netto) {
      for (double satz : {19.0, 7.0}) {
        if (std::fabs(money::RoundN(v.Netto * (1 + satz / 100), 2) - v.Brutto) <= 0.011) {
          (satz == 19 ? v.Steuer19 : v.Steuer7) = money::RoundN(v.Brutto - v.Netto, 2);
          break;
        }
      }
    }
    // If the parts still miss the gross by more than a cent, only the gross is kept rather than
    // proposing figures that contradict each other.
    if (std::fabs(summe() - v.Brutto) > 0.011) v.Netto = v.Steuer19 = v.Steuer7 = 0;
  }
  // Without a gross amount the other figures cannot be checked and are discarded.
  if (v.Brutto == 0) v.Netto = v.Steuer19 = v.Steuer7 = 0;

  // Bank data and VAT number.
  {
    re2::StringPiece rest(text);
    std::string kand;
    while (RE2::FindAndConsume(&rest, m.iban, &kand)) {
      std::string ib;
      for (char c : kand)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') ib.push_back(c);
      ib = toUpper(ib);
      // The pattern checks the shape only, so validity is tested here. The own account is passed
      // over because the proposal is meant to name the vendor's.
      if (IsValidIBAN(ib) && !Eigene::enthaelt(eigene.IBANs, ib)) {
        v.IBAN = ib;
        break;
      }
    }
  }
  {
    std::string bic;
    if (RE2::PartialMatch(text, m.bic, &bic)) v.BIC = toUpper(bic);
  }
  {
    re2::StringPiece rest(text);
    std::string kand;
    while (RE2::FindAndConsume(&rest, m.ustid, &kand)) {
      std::string id;
      for (char c : kand)
        if (!std::isspace(static_cast<unsigned char>(c)))
          id.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
      // The own VAT id can appear on an invoice as well, so the search goes on to the next one.
      if (!Eigene::enthaelt(eigene.UStIDs, id)) {
        v.UStID = id;
        break;
      }
    }
  }

  // Cash discount.
  for (const auto& z : zeilen) {
    std::string g[8];
    if (!RE2::PartialMatch(z, m.skonto, &g[0], &g[1], &g[2], &g[3], &g[4], &g[5], &g[6], &g[7])) continue;
    std::string pct, tage;
    // Exactly one wording has matched, so its non-empty percentage group tells which pair to read.
    // "14 Tage 2 % Skonto" fills g[2] with 14 and g[3] with 2.
    if (!g[0].empty()) {
      pct = g[0];
      tage = g[1];
    } else if (!g[3].empty()) {
      pct = g[3];
      tage = g[2];
    } else if (!g[4].empty()) {
      pct = g[4];
      tage = g[5];
    } else {
      pct = g[7];
      tage = g[6];
    }
    double p = kommaZahl(pct);
    int t = tage.empty() ? 0 : std::stoi(tage);
    // Percentage and days are set together or not at all. The first matching line ends the search
    // even when its values are out of range.
    if (p > 0 && p <= 10 && t >= 1 && t <= 90) {
      v.SkontoPct = p;
      v.SkontoTage = t;
    }
    break;
  }

  // Supplier.
  for (size_t i = 0; i < zeilen.size() && i <= 25; ++i) {
    const std::string& z = zeilen[i];
    // A line is too long if cutting at 81 characters yields more than cutting at 80. Such a line
    // is more likely running text than a letterhead.
    if (!RE2::PartialMatch(z, m.rechtsform) || ersteZeichen(z, 81).size() > ersteZeichen(z, 80).size()) continue;
    std::string teil = z;
    // Three blanks usually separate columns and a middle dot separates name and address, so only
    // the part before them is kept.
    if (size_t p = teil.find("   "); p != std::string::npos) teil = teil.substr(0, p);
    teil = trim(teil);
    if (size_t p = teil.find(" \u00b7 "); p != std::string::npos) teil = teil.substr(0, p);
    teil = trim(teil);
    // The legal form is tested again because it may have been in the part cut off. The own company
    // is skipped, since it can appear as the recipient.
    if (RE2::PartialMatch(teil, m.rechtsform) && !eigene.name(teil)) {
      v.Lieferant = teil;
      break;
    }
  }
  return v;
}

}  // namespace kh::betriebe
