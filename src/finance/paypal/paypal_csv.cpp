// The PayPal activity export: German or English headers, either delimiter,
// a byte-order mark, German and English amounts and a time-zone column.
#include <date/tz.h>

#include <ctime>
#include <map>

#include "common/strings.h"
#include "finance/paypal/paypal.h"
#include "finance/provider/provider_csv.h"
#include "money/money.h"
#include "common/uhr.h"

namespace kh::finance {

namespace {

// Whole hours ahead of UTC. The keys must be in upper case, because the lookup converts its
// argument with toUpper. An abbreviation with several meanings has one fixed here, such as CST
// with -6.
const std::map<std::string, int>& zonen() {
  static const std::map<std::string, int> z = {
      {"UTC", 0},  {"GMT", 0},  {"Z", 0},    {"WET", 0},   {"WEZ", 0},  {"CET", 1},  {"MEZ", 1},  {"WEST", 1},
      {"BST", 1},  {"CEST", 2}, {"MESZ", 2}, {"EET", 2},   {"OEZ", 2},  {"EEST", 3}, {"OESZ", 3}, {"PST", -8},
      {"PDT", -7}, {"MST", -7}, {"MDT", -6}, {"CST", -6},  {"CDT", -5}, {"EST", -5}, {"EDT", -4}};
  return z;
}

std::string ohneBOM(std::string s) {
  if (s.rfind("\xEF\xBB\xBF", 0) == 0) s = s.substr(3);
  // These six bytes are the byte-order mark after it was read as Latin-1 and encoded as UTF-8 a
  // second time.
  if (s.rfind("\xC3\xAF\xC2\xBB\xC2\xBF", 0) == 0) s = s.substr(6);
  return s;
}

// The length test comes first, so callers may ask for positions beyond the end and get false.
bool ziffern(std::string_view s, size_t von, size_t n) {
  if (von + n > s.size()) return false;
  for (size_t i = von; i < von + n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Does no checks of its own: ziffern() must have accepted the same range before. The callers pass
// at most four digits, so v cannot overflow.
int zahl(std::string_view s, size_t von, size_t n) {
  int v = 0;
  for (size_t i = von; i < von + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// The nine forms: day.month.year, year-month-day or month/day/year, each
// alone or with hours:minutes[:seconds] (hour with one or two digits).
std::string versuche(std::string_view t) {
  // The date part has ten characters in each form, so the fixed positions below lie within the
  // text. An empty result means that no form fits.
  if (t.size() < 10) return "";
  int Y = 0, M = 0, D = 0;
  if (ziffern(t, 0, 2) && t[2] == '.' && ziffern(t, 3, 2) && t[5] == '.' && ziffern(t, 6, 4)) {
    D = zahl(t, 0, 2), M = zahl(t, 3, 2), Y = zahl(t, 6, 4);
  } else if (ziffern(t, 0, 4) && t[4] == '-' && ziffern(t, 5, 2) && t[7] == '-' && ziffern(t, 8, 2)) {
    Y = zahl(t, 0, 4), M = zahl(t, 5, 2), D = zahl(t, 8, 2);
  } else if (ziffern(t, 0, 2) && t[2] == '/' && ziffern(t, 3, 2) && t[5] == '/' && ziffern(t, 6, 4)) {
    M = zahl(t, 0, 2), D = zahl(t, 3, 2), Y = zahl(t, 6, 4);
  } else {
    return "";
  }
  int h = 0, mi = 0, sek = 0;
  std::string_view z = t.substr(10);
  if (!z.empty()) {
    if (z[0] != ' ') return "";
    z.remove_prefix(1);
    // The second character tells the length of the hour: in "9:05" it is the colon, so one digit
    // is read; in "10:11" it is a digit, so two are.
    size_t hl = (z.size() > 1 && std::isdigit(static_cast<unsigned char>(z[1]))) ? 2 : 1;
    if (!ziffern(z, 0, hl) || z.size() < hl + 3 || z[hl] != ':' || !ziffern(z, hl + 1, 2)) return "";
    h = zahl(z, 0, hl), mi = zahl(z, hl + 1, 2);
    size_t ende = hl + 3;
    if (z.size() > ende) {
      // After the minutes there may be nothing or exactly a colon and two digits. Other trailing
      // text rejects the whole value.
      if (z.size() != ende + 3 || z[ende] != ':' || !ziffern(z, ende + 1, 2)) return "";
      sek = zahl(z, ende + 1, 2);
    }
  }
  std::chrono::year_month_day ymd{std::chrono::year{Y}, std::chrono::month(unsigned(M)), std::chrono::day(unsigned(D))};
  // ok() knows the length of the months, so 31.02.2025 is rejected and not moved into March.
  if (!ymd.ok() || h > 23 || mi > 59 || sek > 59) return "";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", Y, M, D, h, mi, sek);
  return buf;
}

}  // namespace

// Guesses the number format from the separators. If both occur, the last one marks the decimals;
// if one kind occurs alone, it groups thousands when it repeats or when exactly three digits
// follow.
double paypalCSVBetrag(const std::string& in) {
  std::string s;
  // Drops currency signs, blanks and a leading plus, so "+3,00" goes on as "3,00".
  for (char c : in)
    if (std::isdigit(static_cast<unsigned char>(c)) || c == ',' || c == '.' || c == '-') s += c;
  size_t punkt = s.rfind('.'), komma = s.rfind(',');
  auto entferne = [&](char c) { s.erase(std::remove(s.begin(), s.end(), c), s.end()); };
  if (komma != std::string::npos && punkt == std::string::npos) {
    // "12,50" has two digits after its comma and gives 12.5; "1,234" has three and gives 1234.
    if (std::count(s.begin(), s.end(), ',') == 1 && s.size() - komma - 1 != 3) s[komma] = '.';
    else entferne(',');
  } else if (komma != std::string::npos && punkt != std::string::npos) {
    if (komma > punkt) {
      entferne('.');
      // Removing the dots has shifted the positions, so the comma is searched again. "1.234,56"
      // becomes "1234,56" and then "1234.56".
      s[s.find(',')] = '.';
      entferne(',');
    } else {
      entferne(',');
    }
  } else if (punkt != std::string::npos) {
    if (std::count(s.begin(), s.end(), '.') > 1 || s.size() - punkt - 1 == 3) entferne('.');
  }
  try {
    size_t n = 0;
    double v = std::stod(s, &n);
    // stod stops at the first character it cannot use, so "5-3" would pass as 5 without the length
    // comparison; here it gives 0.
    return n == s.size() && std::isfinite(v) ? v : 0;
  } catch (const std::exception&) {
    // a cell that is no number is read as 0, as the export leaves empty amounts
    return 0;
  }
}

// If date and time together cannot be read, the date alone is tried. An odd time such as "abc"
// thus gives midnight and does not lose the payment.
std::string paypalParseGermanOrISODate(const std::string& datum, const std::string& zeit) {
  std::string r = versuche(trim(datum + " " + zeit));
  if (r.empty()) r = versuche(trim(datum));
  return r;
}

// Converts to the local time of uhr::lokal. A blank or unknown zone and a text that is no full
// timestamp return the input unchanged.
std::string paypalInOrtszeit(const std::string& dt, const std::string& zoneIn) {
  std::string zone = trim(zoneIn);
  if (zone.empty() || dt.size() < 19) return dt;
  // The struct merely holds six numbers here: tm_year is the full year and tm_mon runs from 1,
  // without the usual offsets. It must not be passed to mktime or strftime.
  std::tm tm{};
  if (std::sscanf(dt.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec) != 6)
    return dt;
  using namespace std::chrono;
  auto lokalZeit = date::local_days{date::year{tm.tm_year} / tm.tm_mon / tm.tm_mday} + hours{tm.tm_hour} +
                   minutes{tm.tm_min} + seconds{tm.tm_sec};
  sys_seconds instant;
  const date::time_zone* tz = nullptr;
  if (zone != "Local" && zone.find('/') != std::string::npos && zone.find("..") == std::string::npos) {
    try {
      tz = date::locate_zone(zone);
    } catch (const std::exception&) {
      tz = nullptr;  // no such zone name: the abbreviation table decides
    }
  }
  if (tz) {
    // When clocks go back, one hour occurs twice. The earlier instant is taken; without this
    // choice the library throws for such a time.
    instant = tz->to_sys(lokalZeit, date::choose::earliest);
  } else {
    auto it = zonen().find(toUpper(zone));
    if (it == zonen().end()) return dt;
    // Local time is UTC plus the offset, so the offset is subtracted: 09:05 PDT minus -7 hours is
    // 16:05 UTC.
    instant = sys_seconds{lokalZeit.time_since_epoch()} - hours{it->second};
  }
  std::time_t tt = system_clock::to_time_t(instant);
  std::tm lt = uhr::lokal(tt);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &lt);
  return buf;
}

PaypalCSVErgebnis ParsePaypalCSV(std::string_view bytes) {
  PaypalCSVErgebnis erg;
  std::string text(bytes);
  size_t lf = text.find('\n');
  // The mark must go before the delimiter is detected and the header is read, or it would stick to
  // the first column name.
  std::string erste = ohneBOM(text.substr(0, lf == std::string::npos ? text.size() : lf + 1));
  std::string rest = lf == std::string::npos ? "" : text.substr(lf + 1);
  if (erste.empty() && rest.empty()) return erg;
  char trenner = csvTrenner(erste);
  std::string ganz = erste + rest;
  CsvLeser leser(ganz, trenner);
  std::vector<std::string> kopf;
  if (!leser.naechster(kopf)) return erg;
  std::map<std::string, size_t> spalten;
  // Columns are found by name and not by position, so their order in the export is free. If a
  // header occurs twice, the later column is used.
  for (size_t i = 0; i < kopf.size(); ++i) spalten[toLower(trim(ohneBOM(kopf[i])))] = i;
  auto aliase = [](std::initializer_list<const char*> l) { return std::vector<std::string>(l.begin(), l.end()); };
  // The aliases must be in lower case, like the keys of spalten.
  const auto aDatum = aliase({"datum", "date"}), aCode = aliase({"transaktionscode", "transaction id", "transaction id number"}),
             aZeit = aliase({"uhrzeit", "time"}), aZone = aliase({"zeitzone", "time zone", "timezone"}),
             aBrutto = aliase({"brutto", "gross"}), aGebuehr = aliase({"gebühr", "fee"}), aNetto = aliase({"netto", "net"}),
             aBetreff = aliase({"betreff", "subject"}), aArtikel = aliase({"artikelbezeichnung", "item title"}),
             aHinweis = aliase({"hinweis", "note"}), aRechnung = aliase({"rechnungsnummer", "invoice number"}),
             aNummer = aliase({"benutzerdefinierte nummer", "custom number"}), aWaehrung = aliase({"währung", "currency"}),
             aTyp = aliase({"typ", "type"}), aStatus = aliase({"status"}), aName = aliase({"name", "name der gegenpartei"}),
             aVon = aliase({"von e-mail-adresse", "absender e-mail-adresse", "from email address"}),
             aAn = aliase({"an e-mail-adresse", "empfänger e-mail-adresse", "to email address"}),
             aRef = aliase({"referenz-transaktionscode", "zugehöriger transaktionscode", "reference txn id"}),
             aWirkung = aliase({"auswirkung auf guthaben", "balance impact"}), aGuthaben = aliase({"guthaben", "balance"});
  std::vector<std::string> f;
  while (leser.naechster(f)) {
    bool leer = true;
    for (const auto& x : f)
      if (!trim(x).empty()) leer = false;
    if (f.empty() || leer) continue;
    // The first alias whose column exists in this row decides, even if its cell is blank. A row
    // too short for the column is treated as if the column were absent.
    auto zelle = [&](const std::vector<std::string>& al) -> std::string {
      for (const auto& a : al) {
        auto it = spalten.find(a);
        if (it != spalten.end() && it->second < f.size()) return trim(f[it->second]);
      }
      return "";
    };
    std::string code = zelle(aCode), datum = zelle(aDatum);
    // Rows without a code or a date are passed over and not counted in DatumUnlesbar.
    if (code.empty() || datum.empty()) continue;
    std::string zeitpunkt = paypalParseGermanOrISODate(datum, zelle(aZeit));
    if (zeitpunkt.empty()) {
      // An unreadable date would put the payment on another day: skipped and counted.
      ++erg.DatumUnlesbar;
      continue;
    }
    PaypalTransaction t;
    t.PaypalTransactionID = code;
    t.EventCode = zelle(aTyp);
    t.Status = zelle(aStatus);
    t.TransactionDate = paypalInOrtszeit(zeitpunkt, zelle(aZone));
    double brutto = paypalCSVBetrag(zelle(aBrutto)), gebuehr = paypalCSVBetrag(zelle(aGebuehr));
    t.GrossAmount = money::Round2(brutto);
    t.FeeAmount = money::Round2(gebuehr);
    std::string netto = zelle(aNetto);
    // The fee carries its own sign, so it is added: 1234.56 and -2.49 give 1232.07. A net cell
    // that is filled takes precedence over this sum.
    t.Amount = !netto.empty() ? money::Round2(paypalCSVBetrag(netto)) : money::Round2(brutto + gebuehr);
    t.Currency = toUpper(zelle(aWaehrung));
    if (t.Currency.empty()) t.Currency = "EUR";
    t.CounterpartyName = zelle(aName);
    std::string von = zelle(aVon), an = zelle(aAn);
    // For money paid out the other side is the recipient, otherwise the sender. If that address is
    // blank, the other one is used.
    t.CounterpartyEmail = brutto < 0 ? (!an.empty() ? an : von) : (!von.empty() ? von : an);
    std::vector<std::string> teile;
    for (const auto* al : {&aBetreff, &aArtikel, &aHinweis, &aRechnung, &aNummer})
      if (auto v = zelle(*al); !v.empty()) teile.push_back(v);
    t.Reference = uniqueJoin(teile, " · ");
    t.InvoiceNumber = zelle(aRechnung);
    t.PaypalReferenceID = zelle(aRef);
    t.BalanceImpact = zelle(aWirkung);
    std::string guthaben = zelle(aGuthaben);
    // A blank cell leaves the balance unset; read as an amount it would become a balance of 0.
    if (!guthaben.empty() && toUpper(t.Currency) == "EUR") t.Guthaben = money::Round2(paypalCSVBetrag(guthaben));
    erg.Transaktionen.push_back(std::move(t));
  }
  return erg;
}

}  // namespace kh::finance
