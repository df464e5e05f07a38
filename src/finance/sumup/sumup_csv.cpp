// The SumUp dashboard export: one transaction per code with one line per
// row, totals per VAT rate, fee and the earliest date.
#include <cmath>
#include <map>

#include "common/strings.h"
#include "finance/provider/provider_csv.h"
#include "finance/sumup/sumup.h"
#include "money/money.h"

namespace kh::finance {

using money::RoundN;

// Reads German and English notation alike: "1.234,56" and "1,234.56" both give 1234.56. With three
// digits after the last separator, as in "1.234", it separates thousands and gives 1234.
double parseAmount(const std::string& in) {
  std::string s = trim(in);
  if (s.empty()) return 0;
  // The decimal separator: the last "." or "," followed by one or two
  // digits up to the end. Every other point or comma separates thousands.
  size_t dez = std::string::npos;
  size_t p = s.find_last_of(".,");
  if (p != std::string::npos) {
    size_t nach = s.size() - p - 1;
    // One or two digits mark a decimal part. The loop below stops at the first character that is
    // no digit.
    bool ziffern = nach >= 1 && nach <= 2;
    for (size_t i = p + 1; i < s.size() && ziffern; ++i) ziffern = std::isdigit(static_cast<unsigned char>(s[i]));
    if (ziffern) dez = p;
  }
  std::string t;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.' || s[i] == ',') {
      if (i == dez) t += '.';
      continue;
    }
    t += s[i];
  }
  try {
    size_t n = 0;
    double v = std::stod(t, &n);
    return n == t.size() && std::isfinite(v) ? v : 0;
  } catch (const std::exception&) {
    // a cell that is no number is read as 0, as the export leaves empty amounts
    return 0;
  }
}

// Blanks and percent signs are dropped wherever they stand, so "19,0 %" gives 19. Unlike the API
// reader it takes 0 as a rate and doesn't scale fractions: "0.19" stays 0.19.
std::optional<double> parseRate(const std::string& in) {
  std::string s;
  for (size_t i = 0; i < in.size(); ++i) {
    // The no-break space is two bytes in UTF-8, so both are skipped together; the plain blank
    // below is a single byte.
    if (in.compare(i, 2, "\xC2\xA0") == 0) {
      ++i;
      continue;
    }
    if (in[i] == ' ' || in[i] == '\t' || in[i] == '%') continue;
    s += in[i];
  }
  s = trim(s);
  if (s.empty()) return std::nullopt;
  std::replace(s.begin(), s.end(), ',', '.');
  try {
    size_t n = 0;
    double v = std::stod(s, &n);
    if (n != s.size() || v < 0 || v > 100) return std::nullopt;
    return RoundN(v, 2);
  } catch (const std::exception&) {
    // a text that is no number is no amount
    return std::nullopt;
  }
}

// Returns "YYYY-MM-DD hh:mm:ss", or "" when no known form fits or the day doesn't exist, such as
// 31.02. The separate time is appended as given, and a missing one becomes midnight.
std::string parseSumupDate(const std::string& datumIn, const std::string& zeitIn) {
  std::string d = trim(datumIn), z = trim(zeitIn);
  if (d.empty()) return "";
  // True if `n` digits stand at `i`; this keeps stoi from meeting text it would throw on.
  auto dig = [&](size_t i, size_t n) {
    if (i + n > d.size()) return false;
    for (size_t k = i; k < i + n; ++k)
      if (!std::isdigit(static_cast<unsigned char>(d[k]))) return false;
    return true;
  };
  auto ausgabe = [&](int y, int m, int t) -> std::string {
    std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month(unsigned(m)), std::chrono::day(unsigned(t))};
    if (!ymd.ok()) return "";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, t);
    return std::string(buf) + " " + (z.empty() ? "00:00:00" : z);
  };
  if (d.size() == 10) {
    if (dig(0, 4) && d[4] == '-' && dig(5, 2) && d[7] == '-' && dig(8, 2))
      if (auto r = ausgabe(std::stoi(d.substr(0, 4)), std::stoi(d.substr(5, 2)), std::stoi(d.substr(8, 2))); !r.empty())
        return r;
    if (dig(0, 2) && d[2] == '.' && dig(3, 2) && d[5] == '.' && dig(6, 4))
      if (auto r = ausgabe(std::stoi(d.substr(6, 4)), std::stoi(d.substr(3, 2)), std::stoi(d.substr(0, 2))); !r.empty())
        return r;
    // With slashes the day is tried first and the month first only if that is no valid date:
    // "03/04/2024" is 3 April, while "04/25/2024" is 25 April because there is no month 25.
    if (dig(0, 2) && d[2] == '/' && dig(3, 2) && d[5] == '/' && dig(6, 4)) {
      if (auto r = ausgabe(std::stoi(d.substr(6, 4)), std::stoi(d.substr(3, 2)), std::stoi(d.substr(0, 2))); !r.empty())
        return r;
      if (auto r = ausgabe(std::stoi(d.substr(6, 4)), std::stoi(d.substr(0, 2)), std::stoi(d.substr(3, 2))); !r.empty())
        return r;
    }
  }
  // A full date and time is checked for a valid day and returned unchanged; the separate time is
  // then not used.
  if (d.size() == 19 && dig(0, 4) && d[4] == '-' && dig(5, 2) && d[7] == '-' && dig(8, 2) && d[10] == ' ' &&
      dig(11, 2) && d[13] == ':' && dig(14, 2) && d[16] == ':' && dig(17, 2)) {
    std::chrono::year_month_day ymd{std::chrono::year{std::stoi(d.substr(0, 4))},
                                    std::chrono::month(unsigned(std::stoi(d.substr(5, 2)))),
                                    std::chrono::day(unsigned(std::stoi(d.substr(8, 2))))};
    if (ymd.ok()) return d;
  }
  return "";
}

// At most two decimals, without trailing zeros and with a decimal comma: 1.5 gives "1,5" and 2
// gives "2".
std::string formatQtyDe(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  // The zeros are taken off first and stop at the point, so 10 goes from "10.00" over "10." to
  // "10" and keeps its own zero.
  if (!s.empty() && s.back() == '.') s.pop_back();
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

// Runs in two passes: the rows are first gathered per transaction code, then each code becomes one
// Transaction. Refused rows are counted or noted and don't end the import, but a header without
// code, amount or date does, with a note and no transactions.
SumupCSVErgebnis ParseCSV(std::string_view bytes, const std::set<std::string>& knownCodes) {
  SumupCSVErgebnis erg;
  std::string text(bytes);
  // The UTF-8 byte order mark would otherwise stick to the first column name and keep it from
  // being recognised.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text = text.substr(3);
  text = trim(text);
  if (text.empty()) return erg;
  size_t lf = text.find('\n');
  // The separator is worked out from the header line alone, before any field is read.
  CsvLeser leser(text, csvTrenner(text.substr(0, lf)));
  std::vector<std::vector<std::string>> zeilen;
  std::vector<std::string> f;
  while (leser.naechster(f)) {
    if (f.size() == 1 && trim(f[0]).empty()) continue;
    zeilen.push_back(f);
  }
  if (zeilen.size() < 2) {
    erg.Hinweise.push_back("Leere Datei oder kein CSV-Header.");
    return erg;
  }
  // The names of each column in order of preference, in lower case because the header is lowered
  // before the comparison. If a file has both "preis (brutto)" and "betrag", the first is used.
  static const std::vector<std::pair<std::string, std::vector<std::string>>> schluessel = {
      {"transaction_code", {"transaktionsnummer", "transaktionscode", "transaction code", "transaction id", "trans. code", "txn code"}},
      {"date", {"datum", "date", "zeitpunkt", "datum/uhrzeit"}},
      {"time", {"uhrzeit", "time"}},
      {"amount", {"preis (brutto)", "preis brutto", "betrag (brutto)", "betrag", "amount", "total", "brutto"}},
      {"fee", {"gebühr", "fee", "gebühr (inkl. ust)"}},
      {"net", {"preis (netto)", "preis netto", "netto", "net", "nettobetrag"}},
      {"vat_amount", {"steuer", "mwst-betrag", "mwst. betrag", "mwst betrag", "steuerbetrag", "vat amount", "tax amount"}},
      {"tax_rate", {"steuersatz", "mwst-satz", "mwst.-satz", "mwst", "mwst.", "ust", "ust.", "vat", "vat rate", "vat %", "tax rate", "tax"}},
      {"status", {"status"}},
      {"type", {"typ", "type", "art"}},
      {"quantity", {"menge", "anzahl", "quantity", "qty"}},
      {"payment_type", {"zahlungsmethode", "zahlungsart", "payment type", "payment method"}},
      {"description", {"beschreibung", "description", "product summary", "artikelübersicht", "artikel"}},
  };
  std::vector<std::string> kopf;
  for (const auto& k : zeilen[0]) kopf.push_back(toLower(trim(k)));
  std::map<std::string, size_t> spalte;
  for (const auto& [key, aliase] : schluessel) {
    for (const auto& a : aliase) {
      auto it = std::find(kopf.begin(), kopf.end(), a);
      if (it != kopf.end()) {
        spalte[key] = size_t(it - kopf.begin());
        break;
      }
    }
  }
  if (!spalte.count("transaction_code") || !spalte.count("amount") || !spalte.count("date")) {
    erg.Hinweise.push_back(
        "Spaltenstruktur nicht erkannt. Erwartete Spalten u. a.: Transaktionsnummer, Preis (brutto), Datum.");
    return erg;
  }
  struct Agg {
    std::string datum, zahlart;
    double brutto = 0, netto = 0, gebuehr = 0;
    std::vector<std::string> reihenfolge;
    std::map<std::string, TaxBreakdownEntry> gruppen;
    std::vector<Item> items;
    std::vector<std::string> texte;
  };
  // The map sorts by code, so this list keeps the order in which the codes first appear;
  // `reihenfolge` does the same for the rates within a code.
  std::vector<std::string> codes;
  std::map<std::string, Agg> aggs;
  for (size_t i = 1; i < zeilen.size(); ++i) {
    const auto& z = zeilen[i];
    if (z.size() < 3) continue;
    // A column the file lacks and a row too short for it both read as "", so optional columns need
    // no check of their own.
    auto wert = [&](const std::string& k) -> std::string {
      auto it = spalte.find(k);
      return it != spalte.end() && it->second < z.size() ? trim(z[it->second]) : "";
    };
    std::string code = wert("transaction_code");
    std::string typ = toLower(wert("type")), status = toLower(wert("status"));
    double betrag = parseAmount(wert("amount"));
    // An empty type or status passes, since the export may lack these columns. Refunds and other
    // rows without a positive amount are counted as skipped.
    if (code.empty() || !(typ.empty() || typ == "verkauf" || typ == "sale" || typ == "zahlung" || typ == "payment") ||
        !(status.empty() || status == "successful" || status == "erfolgreich" || status == "paid" || status == "bezahlt") ||
        betrag <= 0) {
      ++erg.Uebersprungen;
      continue;
    }
    double netto = parseAmount(wert("net")), mwst = parseAmount(wert("vat_amount"));
    // Without a net amount it is gross less tax, or gross itself when no tax is given: 11.90 with
    // 1.90 tax gives 10.00.
    if (netto <= 0) netto = mwst > 0 ? RoundN(betrag - mwst, 2) : betrag;
    double gebuehr = parseAmount(wert("fee"));
    std::optional<double> satz;
    if (!wert("tax_rate").empty()) satz = parseRate(wert("tax_rate"));
    // Without a readable rate it follows from tax and net: 1.90 of 10.00 gives 19.
    if (!satz && mwst > 0 && netto > 0) satz = RoundN(mwst / netto * 100, 2);
    std::string datum = wert("date"), zeit = wert("time");
    // Some date cells hold the time too: "12.03.2024, 14:05" is split at the comma, but only if
    // there is no time of its own.
    if (zeit.empty() && datum.find(',') != std::string::npos) {
      size_t k = datum.find(',');
      zeit = trim(datum.substr(k + 1));
      datum = trim(datum.substr(0, k));
    }
    // A time such as "14:05" or "9:05" has its colon third from the end and gets the missing
    // seconds.
    if (zeit.size() >= 4 && zeit.size() <= 5 && zeit[zeit.size() - 3] == ':') zeit += ":00";
    std::string zeitpunkt = parseSumupDate(datum, zeit);
    if (zeitpunkt.empty()) {
      erg.Hinweise.push_back("Datum nicht parsbar: " + datum);
      ++erg.Uebersprungen;
      continue;
    }
    // Payments already known are left out without a note and don't count as skipped.
    if (knownCodes.count(code)) continue;
    auto [it, neu] = aggs.try_emplace(code);
    // Several rows may share a code, so amounts and fees add up here unrounded and are rounded
    // once in the second pass. The fee is taken as positive whatever its sign; the payment type
    // comes from the first row.
    Agg& a = it->second;
    if (neu) {
      codes.push_back(code);
      a.datum = zeitpunkt;
      a.zahlart = wert("payment_type");
    }
    a.brutto += betrag;
    a.netto += netto;
    a.gebuehr += std::fabs(gebuehr);
    if (zeitpunkt < a.datum) a.datum = zeitpunkt;
    char buf[32];
    if (satz) std::snprintf(buf, sizeof buf, "%.2f", *satz);
    // Rows without a rate form a group of their own, apart from those at 0 %, whose key is "0.00".
    std::string key = satz ? buf : "null";
    auto [g, gneu] = a.gruppen.try_emplace(key, TaxBreakdownEntry{satz, 0, 0, 0});
    if (gneu) a.reihenfolge.push_back(key);
    double steuer = mwst > 0 ? mwst : betrag - netto;
    g->second.Gross += betrag;
    g->second.Net += netto;
    g->second.Tax += steuer;
    double menge = parseAmount(wert("quantity"));
    std::string text = wert("description");
    a.items.push_back({text, menge > 0 ? menge : 1, RoundN(betrag, 2), RoundN(netto, 2), RoundN(steuer, 2), satz});
    if (!text.empty() && std::find(a.texte.begin(), a.texte.end(), text) == a.texte.end()) a.texte.push_back(text);
  }
  for (const auto& code : codes) {
    Agg& a = aggs[code];
    Transaction t;
    t.TransactionCode = code;
    t.TxDate = a.datum;
    t.AmountGross = RoundN(a.brutto, 2);
    t.AmountNet = RoundN(a.netto, 2);
    t.Fee = RoundN(a.gebuehr, 2);
    t.PaymentType = a.zahlart;
    std::string summary = join(a.texte, ", ");
    // The limit is in bytes: the cut goes back to the start of a UTF-8 character rather than
    // through it.
    if (summary.size() > 255) {
      size_t n = 255;
      while (n > 0 && (static_cast<unsigned char>(summary[n]) & 0xC0) == 0x80) --n;
      summary = summary.substr(0, n);
    }
    t.ProductSummary = summary;
    for (const auto& k : a.reihenfolge) {
      auto e = a.gruppen[k];
      e.Gross = RoundN(e.Gross, 2), e.Net = RoundN(e.Net, 2), e.Tax = RoundN(e.Tax, 2);
      t.TaxBreakdown.push_back(e);
    }
    // One rate for the whole payment exists only with a single group; otherwise TaxRate stays
    // empty.
    if (t.TaxBreakdown.size() == 1) t.TaxRate = t.TaxBreakdown[0].Rate;
    t.Items = a.items;
    erg.Transaktionen.push_back(std::move(t));
  }
  return erg;
}

}  // namespace kh::finance
