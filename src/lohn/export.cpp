// The payroll files: the values a month hands over and the five formats the
// payroll programs import, each semicolon-separated with CR LF line ends.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/error.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "lohn/lohn.h"

namespace kh::lohn {

namespace {

// Quoted text: the quote, separator and line breaks of the data cannot end
// the field or the line.
std::string text(std::string_view s) {
  // Replacement goes byte by byte and one for one. The characters replaced are ASCII, which never
  // occur inside a UTF-8 multibyte sequence, so umlauts pass through intact. Zora "Z"; Nord comes
  // out as "Zora 'Z', Nord" within its outer quotes.
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '\'';
    else if (c == ';') out += ',';
    else if (c == '\r' || c == '\n') out += ' ';
    else out += c;
  }
  return out + "\"";
}

// An unquoted field (cost centre, numbers, keys) with the same
// replacements: older data saved before the form refused such characters
// must not shift the columns of the office's import.
std::string feld(std::string_view s) {
  // The result of text() has at least its two outer quotes, so size() - 2 cannot wrap around, and
  // an empty value gives an empty field.
  const std::string t = text(s);
  return t.substr(1, t.size() - 2);
}

// The last line gets its CR LF as well, and an empty list gives an empty string, not a blank line.
std::string zeilen(const std::vector<std::string>& l) {
  std::string out;
  for (const auto& z : l) out += z + "\r\n";
  return out;
}

// Sort key of a payroll number. At most 18 digits are accepted because they always fit into
// int64_t, so stoll cannot throw. Empty, longer or non-numeric numbers get 0 and come first.
int64_t nummerZumSortieren(const std::string& p) {
  if (p.empty() || p.size() > 18 || !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  return std::stoll(p);
}

// Rank of a category by its index in Kategorien(). An unknown key shares rank 0 with the first
// category.
size_t platz(const std::string& kategorie) {
  const auto& k = Kategorien();
  for (size_t i = 0; i < k.size(); ++i)
    if (k[i].Key == kategorie) return i;
  return 0;
}

// Works on its own copy, so the caller's order stays as it was. Numbers are compared after pnr(),
// which makes "00815" and "815" equal, and then the category decides. The stable sort keeps the
// given order where both are equal.
std::vector<Position> sortiert(std::vector<Position> p) {
  std::stable_sort(p.begin(), p.end(), [](const Position& a, const Position& b) {
    const int64_t x = nummerZumSortieren(pnr(a.Personalnr)), y = nummerZumSortieren(pnr(b.Personalnr));
    if (x != y) return x < y;
    return platz(a.Kategorie) < platz(b.Kategorie);
  });
  return p;
}

// For the "*" comment lines, which carry no quotes: a line break in the business name would end
// the comment and put the rest on a line of its own.
std::string ohneZeilenumbruch(std::string s) {
  std::replace(s.begin(), s.end(), '\r', ' ');
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

// 01.03.2026 of the period 2026-03.
std::string ersterTag(const Monat& mo) { return "01." + mo.Periode.substr(5, 2) + "." + mo.Periode.substr(0, 4); }

// Assembles the comment lines, the settings, the record descriptions and then the movement
// records. The fields of a record must follow the order given in the description of its type, so a
// change to one needs the same change to the other.
std::string lodas(const Monat& mo, const std::vector<Position>& pos, const std::string& art) {
  std::vector<std::string> l = {"* KontorBuchhaus – Bewegungsdaten für DATEV LODAS",
                                "* Betrieb: " + ohneZeilenumbruch(mo.BetriebName) + ", Abrechnungsmonat " +
                                    MonatLabel(mo.Periode)};
  // The remaining kind, the month close, gets no such line.
  if (art == "probe") l.push_back("* PROBEDATEI – Monat nicht abgeschlossen; nur zur Kontrolle, nicht importieren");
  else if (art == "correction") l.push_back("* KORREKTUR – enthält nur die Differenz zur bisherigen Übergabe dieses Monats");
  for (const std::string& z : {std::string(), std::string("[Allgemein]"), std::string("Ziel=LODAS"),
                               std::string("Version_SST=1.0"), "BeraterNr=" + feld(mo.Einstellungen.Beraternummer),
                               "MandantenNr=" + feld(mo.Einstellungen.Mandantennummer),
                               std::string("Datumsformat=TT.MM.JJJJ"), std::string("Feldtrennzeichen=;"),
                               std::string("Zahlenkomma=,"), std::string("Stringbegrenzer=\""), std::string(),
                               std::string("[Satzbeschreibung]"),
                               std::string("1;u_lod_bwd_buchung_standard;abrechnung_zeitraum#bwd;bs_wert_butab#bwd;"
                                           "bs_nr#bwd;la_eigene#bwd;pnr#bwd;")})
    l.push_back(z);
  // The same test on Kostenstelle picks the record type below, so a type 2 record never appears
  // without its description.
  const bool mitKst = std::any_of(pos.begin(), pos.end(), [](const Position& p) { return !p.Kostenstelle.empty(); });
  if (mitKst)
    l.push_back("2;u_lod_bwd_buchung_stunden;abrechnung_zeitraum#bwd;pnr#bwd;la_eigene#bwd;stunden#bwd;"
                "kostenstelle#bwd;");
  l.push_back("");
  l.push_back("[Bewegungsdaten]");
  const std::string tag = ersterTag(mo);
  for (const auto& p : sortiert(pos)) {
    // Both record types write the hours, also for a wage type in days: 1.5 days of leave with 12
    // hours go out as 12,00. Type 1 puts the value before wage type and number, type 2 puts the
    // number first.
    if (p.Kostenstelle.empty())
      l.push_back("1;" + tag + ";" + zahl(p.Stunden) + ";01;" + feld(p.Lohnart) + ";" + feld(pnr(p.Personalnr)) + ";");
    else
      l.push_back("2;" + tag + ";" + feld(pnr(p.Personalnr)) + ";" + feld(p.Lohnart) + ";" + zahl(p.Stunden) + ";" +
                  text(p.Kostenstelle) + ";");
  }
  return zeilen(l);
}

// No header line, so no positions give an empty file. Both kinds of line below have ten columns;
// the empty ones must stay to keep the others in place.
std::string lug(const std::vector<Position>& pos, const std::string& art) {
  std::vector<std::string> l;
  for (const auto& p : sortiert(pos)) {
    const std::string nr = feld(pnr(p.Personalnr)), kst = feld(p.Kostenstelle);
    // Absences in days with an absence key are listed day by day. A correction instead carries one
    // difference for the month and takes the summary line.
    if (p.Einheit == "days" && !p.Ausfall.empty() && art != "correction") {
      // The day of the month is cut from YYYY-MM-DD and loses its leading zero: 2026-03-09 gives
      // 9. A date of another length gives 0.
      for (const auto& f : p.Fehltage)
        l.push_back(std::to_string(f.Datum.size() == 10 ? std::stoi(f.Datum.substr(8, 2)) : 0) + ";" + nr + ";" +
                    feld(p.Ausfall) + ";" + feld(p.Lohnart) + ";" + zahl(f.Stunden) + ";;" + zahl(f.Anteil) + ";" +
                    kst + ";;");
      // A summary line on top would hand over the same absence twice.
      continue;
    }
    l.push_back(";" + nr + ";;" + feld(p.Lohnart) + ";;" + zahl(p.Wert()) + ";;" + kst + ";;");
  }
  return zeilen(l);
}

// The rate is per hour, so it stays blank beside a value in days, and also when no rate is known.
std::string satz(const Position& p) {
  return p.Stundensatz > 0 && p.Einheit != "days" ? zahl(p.Stundensatz) : "";
}

// A key field of a file named .csv (the spreadsheets open those too): no
// text begins a formula there.
std::string csvSchluessel(std::string_view s) { return feld(ohneFormel(s)); }

std::string lexware(const Monat& mo, const std::vector<Position>& pos) {
  std::vector<std::string> l = {"Jahr;Monat;Personalnummer;Lohnartennummer;Wert;Stundensatz"};
  // The detour through int drops leading zeros: 2026-03 gives 2026 and 3.
  const std::string jahr = std::to_string(std::stoi(mo.Periode.substr(0, 4)));
  const std::string monat = std::to_string(std::stoi(mo.Periode.substr(5, 2)));
  for (const auto& p : sortiert(pos))
    l.push_back(jahr + ";" + monat + ";" + csvSchluessel(pnr(p.Personalnr)) + ";" + csvSchluessel(p.Lohnart) + ";" +
                zahl(p.Wert()) + ";" + satz(p));
  return zeilen(l);
}

std::string agenda(const std::vector<Position>& pos) {
  std::vector<std::string> l = {"PersonalNr.;Wert;Lohnsatz;Lohnart"};
  for (const auto& p : sortiert(pos))
    l.push_back(csvSchluessel(pnr(p.Personalnr)) + ";" + zahl(p.Wert()) + ";" + satz(p) + ";" + csvSchluessel(p.Lohnart));
  return zeilen(l);
}

// The neutral file is opened in spreadsheets: no text cell may start a
// formula there (the LODAS and LuG files go to programs with their own rules).
std::string neutral(const Monat& mo, const std::vector<Position>& pos) {
  std::vector<std::string> l = {
      "Abrechnungsmonat;Personalnummer;Name;Kategorie;Lohnart;Ausfallschlüssel;Stunden;Tage;Kostenstelle"};
  // ohneFormel must run on the raw text: after quoting, the first character would be the quote.
  // The numbers from zahl() skip both steps, so -2,50 stays a number.
  auto t = [](std::string_view s) { return text(ohneFormel(s)); };
  auto f = [](std::string_view s) { return csvSchluessel(s); };
  for (const auto& p : sortiert(pos))
    l.push_back(f(mo.Periode) + ";" + f(pnr(p.Personalnr)) + ";" + t(p.Name) + ";" + t(p.KategorieLabel()) + ";" +
                f(p.Lohnart) + ";" + f(p.Ausfall) + ";" + zahl(p.Stunden) + ";" + zahl(p.Tage) + ";" +
                f(p.Kostenstelle));
  return zeilen(l);
}

}  // namespace

std::string Position::KategorieLabel() const { return KategorieZu(Kategorie).Label; }

// Goes through the employees and, for each, the categories in their fixed order. A position
// results where hours or days are not zero and Uebertragen() agrees.
std::vector<Position> Monat::Positionen() const {
  std::vector<Position> out;
  for (const auto& m : Mitarbeiter)
    for (const auto& k : Kategorien()) {
      const auto w = m.Wert(k.Key);
      if ((w.Stunden == 0 && w.Tage == 0) || !Uebertragen(m, k.Key)) continue;
      const auto& e = m.Mitarbeiter;
      Position p;
      p.EmployeeID = e.ID;
      p.Name = e.Name;
      p.Personalnr = e.PayrollNumber;
      p.Kategorie = k.Key;
      // Without a mapping, wage type, absence key and unit stay empty, and Position::Wert() then
      // returns the hours.
      if (auto it = Lohnarten.find(k.Key); it != Lohnarten.end()) {
        p.Lohnart = it->second.Nummer;
        p.Ausfall = it->second.Ausfall;
        p.Einheit = it->second.Einheit;
      }
      p.Stunden = w.Stunden;
      p.Tage = w.Tage;
      if (Einstellungen.KostenstelleUeberg) p.Kostenstelle = e.CostCenter;
      // For the pay type "gehalt" the rate stays 0, which satz() writes as an empty field.
      if (e.HourlyWage && e.PayType != "gehalt") p.Stundensatz = *e.HourlyWage;
      // Carries along the absence days of this category alone; lug() turns them into its day
      // lines.
      for (const auto& f : m.Fehltage)
        if (f.Kategorie == k.Key) p.Fehltage.push_back(f);
      out.push_back(std::move(p));
    }
  return out;
}

std::string zahl(double v) {
  // Rounds half away from zero before printing. 2.675 is stored slightly below its value, but
  // times 100 gives 267.5 and so 2,68; printing it directly would give 2,67.
  double r = std::round(v * 100) / 100;
  if (r == 0) r = 0;  // no "-0,00"
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", r);
  std::string s = buf;
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

std::string pnr(std::string_view s) {
  const std::string t = trim(s);
  const size_t p = t.find_first_not_of('0');
  // Blank text and pure zeros such as "000" both end here as an empty number.
  return p == std::string::npos ? "" : t.substr(p);
}

// Expects a period in the form YYYY-MM; the substr calls throw on a text shorter than five
// characters. `nummer` enters the file name of a correction and is ignored for the other kinds.
Exportdatei Datei(const Monat& mo, const std::string& format, const std::vector<Position>& positionen,
                  const std::string& art, int nummer) {
  const std::string ziffern = mo.Periode.substr(0, 4) + mo.Periode.substr(5, 2);
  const std::string suffix =
      art == "probe" ? "_PROBE" : art == "correction" ? "_Korrektur" + std::to_string(nummer) : "";
  const auto& b = mo.Einstellungen.Beraternummer;
  const auto& m = mo.Einstellungen.Mandantennummer;
  if (format == "datev_lodas") return {"LODAS_" + b + "_" + m + "_" + ziffern + suffix + ".txt", lodas(mo, positionen, art)};
  if (format == "datev_lug") return {"LuG_" + b + "_" + m + "_" + ziffern + suffix + ".txt", lug(positionen, art)};
  if (format == "lexware") return {"Lexware_Lohndaten_" + ziffern + suffix + ".csv", lexware(mo, positionen)};
  if (format == "agenda") return {"Agenda_Bewegungsdaten_" + ziffern + suffix + ".csv", agenda(positionen)};
  if (format == "csv") return {"Lohndaten_" + ziffern + suffix + ".csv", neutral(mo, positionen)};
  throw Invalid("unbekanntes Format " + quote(format));
}

// Up to this point the content is UTF-8, so the conversion belongs at the very end, on the
// finished file.
std::string Bytes(const std::string& format, const std::string& inhalt) {
  if (format == "csv") return "\xEF\xBB\xBF" + inhalt;
  return nachCP1252(inhalt, '?');
}

}  // namespace kh::lohn
