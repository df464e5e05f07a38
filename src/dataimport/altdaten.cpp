// The CSV exports of two older programs, read leniently and translated into
// the own import layout of customers, articles and categories.
#include <iconv.h>
#include <re2/re2.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "dataimport/dataimport.h"

#include "anschrift/anschrift.h"

namespace kh::dataimport {

namespace {

std::string feld(const Zeile& z, const std::string& k) {
  auto it = z.find(k);
  return it == z.end() ? std::string() : trim(it->second);
}

bool gueltigesUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    if (c < 0x80) n = 0;
    else if (c >= 0xC2 && c <= 0xDF) n = 1;
    else if (c >= 0xE0 && c <= 0xEF) n = 2;
    else if (c >= 0xF0 && c <= 0xF4) n = 3;
    else return false;
    if (i + n >= s.size() && n > 0) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

std::string heuteText() { return uhr::heuteISO(); }

}  // namespace

std::string convertLegacyEncoding(const std::string& bytes, const std::string& charset) {
  const std::string n = toLower(trim(charset));
  const char* von = (n == "cp1252" || n == "windows-1252") ? "WINDOWS-1252" : "ISO-8859-1";
  iconv_t cd = ::iconv_open("UTF-8", von);
  if (cd == reinterpret_cast<iconv_t>(-1)) return bytes;
  std::string out(bytes.size() * 3 + 16, '\0');
  char* ein = const_cast<char*>(bytes.data());
  size_t einRest = bytes.size();
  char* aus = out.data();
  size_t ausRest = out.size();
  const size_t r = ::iconv(cd, &ein, &einRest, &aus, &ausRest);
  ::iconv_close(cd);
  // The five byte values Windows-1252 leaves undefined fail here: the file
  // is then taken as it is.
  if (r == static_cast<size_t>(-1)) return bytes;
  out.resize(out.size() - ausRest);
  return out;
}

std::pair<std::vector<std::string>, std::vector<Zeile>> ReadLegacyCSV(const std::string& bytes, char sep,
                                                                      const std::string& charset) {
  std::string text = bytes;
  if (startsWith(text, "\xEF\xBB\xBF")) text.erase(0, 3);
  if (!gueltigesUtf8(text)) text = convertLegacyEncoding(text, charset);
  // Records: quoted fields may hold the separator, quotes (doubled) and line
  // breaks; a quote inside an unquoted field is a plain character.
  std::vector<std::vector<std::string>> saetze;
  std::vector<std::string> satz;
  std::string f;
  bool inQuotes = false, quotiert = false, feldBegonnen = false;
  auto feldEnde = [&] {
    satz.push_back(f);
    f.clear();
    quotiert = false;
    feldBegonnen = false;
  };
  // Counted while reading, before any row is kept in another form: a file
  // of more data rows is refused (the header is the first record).
  int64_t belegteSaetze = 0;
  auto satzEnde = [&] {
    feldEnde();
    bool belegt = false;
    for (const auto& t : satz) belegt = belegt || !trim(t).empty();
    if (belegt && ++belegteSaetze > kMaxImportZeilen + 1) throw legacyImportError(zuVieleZeilenText());
    saetze.push_back(std::move(satz));
    satz.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inQuotes) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          f += '"';
          ++i;
        } else if (i + 1 >= text.size() || text[i + 1] == sep || text[i + 1] == '\n' || text[i + 1] == '\r') {
          inQuotes = false;
        } else {
          f += '"';  // a single quote inside a quoted field stays
        }
      } else {
        f += c;
      }
      continue;
    }
    if (c == '"' && !feldBegonnen) {
      inQuotes = quotiert = feldBegonnen = true;
    } else if (c == sep) {
      feldEnde();
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      satzEnde();
    } else {
      f += c;
      feldBegonnen = true;
    }
  }
  if (feldBegonnen || !f.empty() || !satz.empty()) satzEnde();
  (void)quotiert;
  if (saetze.empty()) throw legacyImportError("Die Datei enthält keine lesbare Kopfzeile.");
  std::vector<std::string> kopf;
  for (const auto& h : saetze.front()) kopf.push_back(trim(h));
  std::vector<Zeile> zeilen;
  for (size_t i = 1; i < saetze.size(); ++i) {
    Zeile z;
    bool belegt = false;
    for (size_t c = 0; c < kopf.size() && c < saetze[i].size(); ++c) {
      if (kopf[c].empty()) continue;
      std::string v = trim(saetze[i][c]);
      if (!v.empty()) belegt = true;
      z[kopf[c]] = std::move(v);
    }
    if (belegt) zeilen.push_back(std::move(z));
  }
  return {std::move(kopf), std::move(zeilen)};
}

std::optional<double> parseLegacyNumber(const std::string& s) {
  // The one reader of imported cells (it passes over the blanks, also
  // non-breaking ones, and the currency sign the older programs write): a
  // cell with any other character, an exponent or a dot that may group
  // thousands or mark decimals («1.234») reads as no number, never as its
  // digits alone; the row importer then refuses it with its column.
  return zahlLesen(s);
}

bool parseFakturaXpBool(const std::string& s) {
  const std::string t = toLower(trim(s));
  return t == "-1" || t == "1" || t == "true";
}

bool parseLexwareBool(const std::string& s) { return toLower(trim(s)) == "j"; }

std::string legacyCountryCode(const std::string& iso, const std::string& name) {
  static const RE2 zwei("^[A-Z]{2}$");
  const std::string code = toUpper(trim(iso));
  if (RE2::FullMatch(code, zwei)) return code;
  // The names the older programs write, in German or English, by the one
  // table of country names; an empty one is the home country, a name not
  // known is kept as given, for the country's rule to name it rather than
  // to stand as Germany.
  if (trim(name).empty()) return "DE";
  if (auto [land, ok] = anschrift::Land(trim(name)); ok) return land;
  return trim(name);
}

std::tuple<std::string, std::string, std::string> fakturaXpSplitName(const std::string& n1r, const std::string& n2r,
                                                                    const std::string& n3r) {
  static const RE2 rechtsform(R"((?i)\b(GmbH|UG|AG|KG|OHG|GbR|e\.\s?K\.?|e\.\s?G\.?|mbH|&\s?Co|Inh\.?)\b)");
  const std::string n1 = trim(n1r), n2 = trim(n2r), n3 = trim(n3r);
  auto woerter = [](const std::string& s) {
    std::vector<std::string> out;
    std::string w;
    for (char c : s) {
      if (std::isspace(static_cast<unsigned char>(c))) {
        if (!w.empty()) out.push_back(std::move(w));
        w.clear();
      } else {
        w += c;
      }
    }
    if (!w.empty()) out.push_back(std::move(w));
    return out;
  };
  if (n1.empty()) return {"", n2, n3};
  const auto w1 = woerter(n1);
  if (!RE2::PartialMatch(n1, rechtsform) && w1.size() == 2 && n2.empty() && n3.empty()) return {"", w1[1], w1[0]};
  if (n2.empty()) return {n1, "", ""};
  if (!n3.empty()) return {n1, n2, n3};
  const auto w2 = woerter(n2);
  if (w2.size() <= 1) return {n1, n2, ""};
  std::vector<std::string> vorne(w2.begin(), w2.end() - 1);
  return {n1, w2.back(), join(vorne, " ")};
}

std::tuple<std::string, std::string, std::string> parseLegacyPaymentTerms(const std::string& terms,
                                                                         const std::string& target) {
  static const RE2 skonto(R"((?is)(\d+)\s*Tage.*?(\d+(?:,\d+)?)\s*%\s*Skonto)");
  static const RE2 netto(R"((?i)(\d+)\s*Tage\s*netto)");
  static const RE2 tage(R"((?i)(\d+)\s*Tage)");
  // The rate as written ("2,5"): the one reader of numbers reads the
  // German comma; a dot put in its place would be read as a grouping
  // («1.005»), a text the file does not have.
  std::string tageS, skTage, skProz;
  if (!RE2::PartialMatch(terms, skonto, &skTage, &skProz)) skTage.clear(), skProz.clear();
  // "14 Tage 2,5 % Skonto, 30 Tage netto": the days net are those before
  // "netto", and with a discount the first days are the discount's.
  if (RE2::PartialMatch(terms, netto, &tageS)) return {tageS, skTage, skProz};
  if (!skTage.empty()) {
    re2::StringPiece rest(terms);
    std::string erste;
    if (RE2::FindAndConsume(&rest, tage, &erste) && RE2::FindAndConsume(&rest, tage, &tageS))
      return {tageS, skTage, skProz};
    tageS.clear();
  }
  if (!RE2::PartialMatch(terms, tage, &tageS)) {
    const std::string t = trim(target);
    tageS = (t.empty() || t == "0") ? "" : t;
  }
  return {tageS, skTage, skProz};
}

Zeile TranslateLexwareCustomerRow(const Zeile& r) {
  Zeile z;
  z["Kundennr."] = feld(r, "Kundennummer");
  z["Firma"] = feld(r, "Firma");
  z["Nachname"] = "";
  z["Vorname"] = "";
  z["E-Mail"] = feld(r, "EMAIL");
  z["Telefon"] = feld(r, "Telefon");
  z["Mobil"] = feld(r, "Anschrift Mobil Tel.");
  z["Straße"] = trim(feld(r, "Straße") + " " + feld(r, "HausNr"));
  z["PLZ"] = feld(r, "Postleitzahl");
  z["Ort"] = feld(r, "Ort");
  z["Land"] = legacyCountryCode("", feld(r, "Land"));
  z["USt-IdNr."] = feld(r, "EG ID");
  z["Leitweg-ID"] = feld(r, "Leitweg-ID");
  z["Aktiv"] = parseLexwareBool(feld(r, "Inaktiv")) ? "Nein" : "Ja";
  z["§13b Bauleistungen"] = parseLexwareBool(feld(r, "§13b")) ? "Ja" : "Nein";
  z["Debitorennr."] = feld(r, "Debitorenkonto");
  std::string bed = feld(r, "Zahlbed.Text");
  if (bed.empty()) bed = feld(r, "Zahlungsbedingung");
  auto [tage, skTage, skProz] = parseLegacyPaymentTerms(bed, feld(r, "Zahlungsziel"));
  z["Zahlungsziel (Tage)"] = tage;
  z["Skonto-Tage"] = skTage;
  z["Skonto %"] = skProz;
  // Number cells go on as the file has them: the row importer reads them
  // with the one reader of imported cells and, refusing one, names it as it
  // stands in the file («1,005», not a plain form the file never had).
  z["Kreditlimit"] = feld(r, "Kreditbetrag");
  z["Gesperrt"] = parseLexwareBool(feld(r, "Lieferstopp")) ? "Ja" : "Nein";
  z["Notizen"] = feld(r, "Bemerkung");
  const std::string iban = feld(r, "IBAN");
  z["IBAN"] = iban;
  z["BIC"] = feld(r, "BIC");
  z["Kontoinhaber"] = iban.empty() ? "" : feld(r, "Firma");
  z["Mandatsdatum"] = iban.empty() ? "" : heuteText();
  return z;
}

Zeile TranslateLexwareProductRow(const Zeile& r) {
  static const RE2 prozent(R"((\d+(?:,\d+)?)\s*%)");
  Zeile z;
  z["SKU"] = feld(r, "Artikelnummer");
  z["Artikel"] = feld(r, "Bezeichnung");
  z["Variante"] = "";
  z["Kategorie"] = "";
  z["EK netto"] = feld(r, "EK Preis Lf.1");
  z["VK netto"] = feld(r, "Preis 1");
  std::string satz;
  // as written, in German notation, for the one reader of numbers
  RE2::PartialMatch(feld(r, "Warengruppe"), prozent, &satz);
  z["USt-Satz"] = satz;
  z["Einheit"] = feld(r, "Einheit");
  z["Aktiv"] = parseLexwareBool(feld(r, "Gesperrt")) ? "Nein" : "Ja";
  return z;
}

Zeile TranslateFakturaXpCustomerRow(const Zeile& r) {
  Zeile z;
  z["Kundennr."] = feld(r, "Kunden-ID");
  auto [firma, nach, vor] = fakturaXpSplitName(feld(r, "Name1"), feld(r, "Name2"), feld(r, "Name3"));
  z["Firma"] = firma;
  z["Nachname"] = nach;
  z["Vorname"] = vor;
  z["E-Mail"] = feld(r, "email");
  z["Rechnungs-E-Mail"] = feld(r, "EmailRG");
  z["Telefon"] = feld(r, "Telefonnummer");
  z["Mobil"] = feld(r, "Mobilfunk");
  z["Straße"] = feld(r, "Strasse");
  z["PLZ"] = feld(r, "Postleitzahl");
  z["Ort"] = feld(r, "Ort");
  z["Land"] = legacyCountryCode(feld(r, "ISO3166-2"), feld(r, "Land"));
  z["USt-IdNr."] = feld(r, "customers_vat_id");
  z["Steuernummer"] = feld(r, "Steuernummer");
  z["Leitweg-ID"] = feld(r, "LeitwegID");
  z["Aktiv"] = parseFakturaXpBool(feld(r, "KundeAktiv")) ? "Ja" : "Nein";
  z["Zahlungsziel (Tage)"] = feld(r, "Zahlungsziel");
  const std::string iban = feld(r, "IBAN");
  z["IBAN"] = iban;
  z["BIC"] = feld(r, "BankBIC");
  std::string inhaber;
  if (!iban.empty()) {
    inhaber = feld(r, "Kontoinhaber");
    if (inhaber.empty()) inhaber = firma;
    if (inhaber.empty()) inhaber = trim(vor + " " + nach);
  }
  z["Kontoinhaber"] = inhaber;
  z["Mandatsdatum"] = iban.empty() ? "" : heuteText();
  z["Mandatsreferenz"] = feld(r, "MandatsreferenzID");
  return z;
}

Zeile TranslateFakturaXpProductRow(const Zeile& r) {
  Zeile z;
  z["SKU"] = feld(r, "Artikel-ID");
  z["Artikel"] = feld(r, "Artikelbeschreibung");
  z["Variante"] = "";
  const std::string ek = feld(r, "EK");
  z["EK netto"] = ek;
  z["VK netto"] = feld(r, "VK1");
  z["USt-Satz"] = feld(r, "MWSTProzent");
  z["Einheit"] = feld(r, "Einheit");
  z["Aktiv"] = parseFakturaXpBool(feld(r, "Aktiv")) ? "Ja" : "Nein";
  z["Kategorie"] = feld(r, "Kategorie_Bezeichnung");
  return z;
}

std::vector<Zeile> TranslateFakturaXpProductCategoryRows(const std::vector<Zeile>& rows) {
  std::map<std::string, std::string> namen;
  for (const auto& r : rows) {
    const std::string nr = feld(r, "KategorieNr");
    if (nr.empty()) continue;
    const std::string b = feld(r, "Bezeichnung");
    namen[nr] = b.empty() ? "Kategorie " + nr : b;
  }
  std::vector<Zeile> out;
  for (const auto& r : rows) {
    Zeile z;
    const std::string nr = feld(r, "KategorieNr"), b = feld(r, "Bezeichnung"), eltern = feld(r, "parent_id");
    z["Kategorie"] = !b.empty() ? b : (nr.empty() ? "" : "Kategorie " + nr);
    std::string e;
    if (!eltern.empty() && eltern != "0")
      if (auto it = namen.find(eltern); it != namen.end()) e = it->second;
    z["Übergeordnete Kategorie"] = e;
    z["Sortierung"] = "";
    out.push_back(std::move(z));
  }
  return out;
}

const std::string kLexwareLabel = "Lexware (.csv)";
const std::string kFakturaXpLabel = "Faktura XP (.csv)";

std::string legacySpaltenname(const std::string& profileLabel, const std::string& entity, const std::string& spalte) {
  // The columns a translation takes one to one from a column of the file.
  static const std::map<std::string, std::map<std::string, std::string>> namen = {
      {"customers:" + kLexwareLabel,
       {{"Kundennr.", "Kundennummer"}, {"Kreditlimit", "Kreditbetrag"}, {"Zahlungsziel (Tage)", "Zahlungsziel"},
        {"E-Mail", "EMAIL"}, {"PLZ", "Postleitzahl"}, {"USt-IdNr.", "EG ID"}, {"Debitorennr.", "Debitorenkonto"},
        {"Notizen", "Bemerkung"}, {"Mobil", "Anschrift Mobil Tel."}}},
      {"customers:" + kFakturaXpLabel,
       {{"Kundennr.", "Kunden-ID"}, {"Zahlungsziel (Tage)", "Zahlungsziel"}, {"E-Mail", "email"},
        {"Rechnungs-E-Mail", "EmailRG"}, {"Telefon", "Telefonnummer"}, {"Mobil", "Mobilfunk"}, {"Straße", "Strasse"},
        {"PLZ", "Postleitzahl"}, {"USt-IdNr.", "customers_vat_id"}, {"Leitweg-ID", "LeitwegID"}, {"BIC", "BankBIC"},
        {"Mandatsreferenz", "MandatsreferenzID"}}},
      {"products:" + kLexwareLabel,
       {{"SKU", "Artikelnummer"}, {"Artikel", "Bezeichnung"}, {"EK netto", "EK Preis Lf.1"}, {"VK netto", "Preis 1"},
        {"USt-Satz", "Warengruppe"}}},
      {"products:" + kFakturaXpLabel,
       {{"SKU", "Artikel-ID"}, {"Artikel", "Artikelbeschreibung"}, {"EK netto", "EK"}, {"VK netto", "VK1"},
        {"USt-Satz", "MWSTProzent"}, {"Kategorie", "Kategorie_Bezeichnung"}}},
      {"product_categories:" + kFakturaXpLabel, {{"Kategorie", "Bezeichnung"}}},
  };
  auto p = namen.find(entity + ":" + profileLabel);
  if (p == namen.end()) return spalte;
  auto it = p->second.find(spalte);
  return it == p->second.end() ? spalte : it->second;
}

std::string legacyMeldung(const std::string& profileLabel, const std::string& entity, std::string meldung) {
  if (profileLabel != kLexwareLabel && profileLabel != kFakturaXpLabel) return meldung;
  static const std::string auf = "Spalte „", zu = "“";
  for (size_t p = meldung.find(auf); p != std::string::npos; p = meldung.find(auf, p)) {
    const size_t a = p + auf.size(), e = meldung.find(zu, a);
    if (e == std::string::npos) break;
    const std::string neu = legacySpaltenname(profileLabel, entity, meldung.substr(a, e - a));
    meldung.replace(a, e - a, neu);
    p = a + neu.size();
  }
  return meldung;
}

std::pair<std::vector<std::string>, std::vector<Zeile>> ParseLegacyProfile(const std::string& profile,
                                                                           const std::string& entity,
                                                                           const std::string& bytes) {
  if (profile != "lexware" && profile != "faktura_xp") throw legacyImportError("unbekanntes Import-Profil");
  auto [kopf, zeilen] = ReadLegacyCSV(bytes, ';', profile == "lexware" ? "cp1252" : "iso-8859-1");
  const std::string art = entity + ":" + profile;
  std::vector<Zeile> out;
  if (art == "product_categories:faktura_xp") {
    out = TranslateFakturaXpProductCategoryRows(zeilen);
  } else {
    Zeile (*f)(const Zeile&) = nullptr;
    if (art == "customers:lexware") f = TranslateLexwareCustomerRow;
    else if (art == "products:lexware") f = TranslateLexwareProductRow;
    else if (art == "customers:faktura_xp") f = TranslateFakturaXpCustomerRow;
    else if (art == "products:faktura_xp") f = TranslateFakturaXpProductRow;
    if (!f) throw legacyImportError("für diese Kombination aus Entität und Profil gibt es keine Übersetzung");
    for (const auto& z : zeilen) out.push_back(f(z));
  }
  return {std::move(kopf), std::move(out)};
}

}  // namespace kh::dataimport
