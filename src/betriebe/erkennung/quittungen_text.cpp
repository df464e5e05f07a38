// Receipt proposals from recognised text and from embedded e-invoices.
#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>

#include "betriebe/erkennung/quittungen.h"
#include "betriebe/erkennung/textvorschlag.h"
#include "betriebe/erkennung/xrechnung_reader.h"
#include "common/strings.h"
#include "money/money.h"
#include "common/uhr.h"

namespace kh::betriebe {

namespace {

using money::RoundN;

// RE2 objects can be neither copied nor moved, so QMuster keeps these rows behind unique_ptr. Only
// the pointers of name and kategorie are stored, so they must refer to storage that outlives the
// table, such as string literals. An empty name means the row settles the category but not the
// merchant.
struct HaendlerZeile {
  HaendlerZeile(const char* m, const char* n, const char* k) : muster(m), name(n), kategorie(k) {}
  RE2 muster;
  const char* name;
  const char* kategorie;
};

// Row order in both tables is part of the logic, because QuittungAusText stops at the first hit. A
// receipt reading "Aral" and "Bistro" becomes kraftstoff since the Aral row stands before the
// restaurant row.
struct QMuster {
  std::vector<std::unique_ptr<HaendlerZeile>> haendler;
  std::vector<std::pair<const char*, std::unique_ptr<RE2>>> stichworte;
  // Groups 1 to 3 hold day, month, year and groups 4 to 6 hold the ISO form. datumAusGruppen
  // relies on exactly this numbering.
  RE2 datum{R"(\b(\d{1,2})[./](\d{1,2})[./](\d{4}|\d{2})\b|\b(\d{4})-(\d{2})-(\d{2})\b)"};
  RE2 zeit{R"(\b([01]?\d|2[0-3]):([0-5]\d)(?::[0-5]\d)?\b)"};
  RE2 belegnr{
      R"((?i)\b(?:bon|beleg|quittung|rechnung|trans(?:aktion)?|ta|vorgang|kassenbon)[-\s]?(?:nr|nummer|no)\.?\s*[:#]?\s*([A-Z0-9][A-Z0-9/\-]{1,24}))"};
  RE2 ustid{R"(\b(DE\s?\d{3}\s?\d{3}\s?\d{3}|ATU\d{8}|(?:BE|CZ|DK|ES|FI|FR|IT|LU|NL|PL|SE)[0-9A-Z]{8,12})\b)"};
  RE2 betrag{R"((-?\d{1,3}(?:\.\d{3})*,\d{2}\b|-?\d+,\d{2}\b|-?\d+\.\d{2}\b))"};
  RE2 summe{
      R"((?i)\b(summe|gesamt(?:betrag|summe)?|total|zu\s*zahlen|zahlbetrag|endbetrag|endsumme|rechnungsbetrag|bruttobetrag|betrag|brutto|bezahlt|zahlung)\b)"};
  // Vetoes lines that summe would otherwise accept: "Summe netto 100,00" contains a total word but
  // is not the amount paid.
  RE2 keineSumme{R"((?i)(zwischen|netto|mwst|ust\b|steuer|rabatt|gegeben|r[üu]ckgeld|zur[üu]ck|wechselgeld|pfand|punkte|payback|ersparnis|gespart))"};
  RE2 prozent{R"((\d{1,2})(?:[,.](\d{1,2}))?\s?%)"};
  RE2 ust{R"((?i)(ust|mwst|umsatzsteuer|mehrwertsteuer|vat))"};
  RE2 liter{R"((?i)(\d{1,3}[,.]\d{2,3})\s*(?:l|ltr|liter)\b|(\d{1,3}[,.]\d{2,3})\s*[l1I|]\s*[x*]\s*\d)"};
  RE2 bar{R"((?i)\b(bar(?:geld|zahlung)?|gegeben|r[üu]ckgeld|wechselgeld)\b)"};
  RE2 karte{
      R"((?i)\b(ec(?:[-\s]?(?:karte|cash|lastschrift))?|girocard|maestro|v\s?pay|visa|master\s?card|kreditkarte|kartenzahlung|karte|kontaktlos|debit|amex|american\s+express|apple\s+pay|google\s+pay|terminal[-\s]?id|tid)\b)"};
  QMuster() {
    const std::tuple<const char*, const char*, const char*> h[] = {
        {R"((?i)\baral\b)", "Aral", "kraftstoff"},
        {R"((?i)\bshell\b)", "Shell", "kraftstoff"},
        {R"((?i)\besso\b)", "Esso", "kraftstoff"},
        {R"((?i)\bjet\b)", "JET", "kraftstoff"},
        {R"((?i)\btotal\s?energies\b)", "TotalEnergies", "kraftstoff"},
        {R"((?i)\bavia\b)", "AVIA", "kraftstoff"},
        {R"((?i)\b(agip|eni)\b)", "ENI", "kraftstoff"},
        {R"((?i)\bomv\b)", "OMV", "kraftstoff"},
        {R"((?i)\b(star\s+tankstelle|orlen)\b)", "star", "kraftstoff"},
        {R"((?i)\bhem\b)", "HEM", "kraftstoff"},
        {R"((?i)\braiffeisen\b.*tank|\btank.*raiffeisen\b)", "Raiffeisen Tankstelle", "kraftstoff"},
        {R"((?i)\bobi\b)", "OBI", "material"},
        {R"((?i)\bhornbach\b)", "Hornbach", "material"},
        {R"((?i)\bbauhaus\b)", "Bauhaus", "material"},
        {R"((?i)\btoom\b)", "toom", "material"},
        {R"((?i)\bhagebau)", "hagebau", "material"},
        {R"((?i)\bhellweg\b)", "Hellweg", "material"},
        {R"((?i)\bglobus\s+baumarkt\b)", "Globus Baumarkt", "material"},
        {R"((?i)\bbaywa\b)", "BayWa", "material"},
        {R"((?i)\bw[üu]rth\b)", "Würth", "material"},
        {R"((?i)\bstaples\b)", "Staples", "buero"},
        {R"((?i)\bmc\s?paper\b)", "McPaper", "buero"},
        {R"((?i)\b(deutsche\s+post|dhl)\b)", "Deutsche Post", "porto"},
        {R"((?i)\b(apcoa|contipark|q-park|park\s?&\s?ride)\b)", "", "kfz"},
        {R"((?i)\b(deutsche\s+bahn|db\s+fernverkehr|db\s+vertrieb)\b)", "Deutsche Bahn", "reise"},
        {R"((?i)\b(mcdonald|burger\s+king|restaurant|gastst[äa]tte|ristorante|pizzeria|trattoria|bistro|caf[ée]\b|brauhaus|gasthof|gasthaus)\b)",
         "", "bewirtung"},
        {R"((?i)\b(hotel|pension|motel)\b)", "", "reise"},
    };
    for (const auto& [m, n, k] : h) haendler.push_back(std::make_unique<HaendlerZeile>(m, n, k));
    const std::pair<const char*, const char*> s[] = {
        {"kraftstoff", R"((?i)\b(super\s?(e10|e5|plus|95|98)?|diesel|e10|e5|kraftstoff|benzin|adblue|zapfs[äa]ule|s[äa]ule\s?\d|ladestrom|kwh)\b)"},
        {"kfz", R"((?i)\b(parken|parkhaus|parkschein|parkgeb[üu]hr|waschanlage|autow[äa]sche|wasch(?:programm|straße)|scheibenreiniger|motor[öo]l)\b)"},
        {"bewirtung", R"((?i)\b(bewirtung|speisen|getr[äa]nke|tisch\s?\d|kellner|bedienung|trinkgeld|men[üu])\b)"},
        {"porto", R"((?i)\b(porto|briefmarke|paket|p[äa]ckchen|einschreiben)\b)"},
        {"reise", R"((?i)\b(fahrkarte|fahrschein|ticket|bahncard|taxi|[üu]bernachtung|zimmer)\b)"},
        {"buero", R"((?i)\b(kopierpapier|druckerpapier|toner|tinte|ordner|kugelschreiber|b[üu]robedarf|briefumschl[äa]g)\b)"},
        {"werkzeug", R"((?i)\b(bohrer|s[äa]ge|akku-?schrauber|werkzeug|schraubendreher|zange|hammer|bit-?set)\b)"},
        {"material", R"((?i)\b(schrauben|d[üu]bel|silikon|kabel|rohr|fliesen|farbe|lack|zement|m[öo]rtel|holz|platte|kleber|baumarkt)\b)"},
    };
    for (const auto& [k, m] : s) stichworte.emplace_back(k, std::make_unique<RE2>(m));
  }
};
// The patterns are compiled once, on first use. Initialisation of a local static is thread-safe,
// and the table is const afterwards, so concurrent recognitions can share it.
const QMuster& qm() {
  static const QMuster m;
  return m;
}

// Joins the whole and decimal digits of a percentage and snaps the value to a usual rate within
// 0.1, so "19" and "19,05" both give exactly 19. The exact comparisons and map keys further down
// depend on that snapping. g1 must hold digits, otherwise std::stod throws.
double satzWert(const std::string& g1, const std::string& g2) {
  double v = std::stod(g1 + "." + g2 + "0");
  for (double s : {19.0, 7.0, 16.0, 5.0, 0.0})
    if (std::fabs(v - s) <= 0.1) return s;
  return v;
}
// 0 % is left out on purpose: quittungErsterSatz uses 0 for "nothing found", and the tax table
// admits the zero rate by a separate test.
bool bekannterSatz(double s) { return s == 19 || s == 7 || s == 16 || s == 5; }

// The last amount counts because line totals stand on the right: "2 x 3,50 7,00" gives 7. A line
// without an amount gives 0, which callers cannot tell from a printed 0,00.
double quittungLetzterBetrag(const std::string& z) {
  re2::StringPiece rest(z);
  std::string b, letzter;
  while (RE2::FindAndConsume(&rest, qm().betrag, &b)) letzter = b;
  return letzter.empty() ? 0 : betragParsen(letzter);
}

// Collects the known rates without duplicates in order of appearance. QuittungAusText takes the
// first one that has no tax row yet when part of the total is still unassigned.
std::vector<double> quittungSaetzeImText(const std::vector<std::string>& zeilen) {
  std::vector<double> out;
  for (const auto& z : zeilen) {
    re2::StringPiece rest(z);
    std::string a, b;
    while (RE2::FindAndConsume(&rest, qm().prozent, &a, &b)) {
      double s = satzWert(a, b);
      if (bekannterSatz(s) && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
    }
  }
  return out;
}

double quittungErsterSatz(const std::vector<std::string>& zeilen) {
  for (const auto& z : zeilen) {
    re2::StringPiece rest(z);
    std::string a, b;
    while (RE2::FindAndConsume(&rest, qm().prozent, &a, &b)) {
      double s = satzWert(a, b);
      if (bekannterSatz(s)) return s;
    }
  }
  return 0;
}

bool nahe(double a, double b, double tol) { return std::fabs(a - b) <= tol; }

// Reads at most one row per tax rate and accepts two or three amounts only when they agree
// arithmetically with the rate. A total of 0 means it is unknown and switches off the checks
// against it.
std::vector<QuittungsSatz> quittungSteuertabelle(const std::vector<std::string>& zeilen, double total) {
  double grenze = total + 0.02;
  std::map<double, QuittungsSatz> rows;
  for (const auto& z : zeilen) {
    re2::StringPiece zp(z), t[3];
    if (!qm().prozent.Match(zp, 0, zp.size(), RE2::UNANCHORED, t, 3)) continue;
    // A group that took no part in the match has a null data pointer, which must not reach the
    // std::string constructor; "19 %" has no decimal group.
    double satz = satzWert(std::string(t[1].data(), t[1].size()), t[2].data() ? std::string(t[2].data(), t[2].size()) : "");
    if (!(bekannterSatz(satz) || satz == 0)) continue;
    std::string l = toLower(z);
    if (l.find("rabatt") != std::string::npos || l.find("skonto") != std::string::npos) continue;
    std::vector<double> b;
    // The search for amounts starts behind the percent sign. Otherwise the "19,00" of "19,00 %
    // 100,00 19,00" would itself be taken for an amount.
    re2::StringPiece rest(t[0].data() + t[0].size(), size_t(z.data() + z.size() - (t[0].data() + t[0].size())));
    std::string x;
    while (RE2::FindAndConsume(&rest, qm().betrag, &x)) {
      double v = betragParsen(x);
      if (v > 0) b.push_back(v);
    }
    QuittungsSatz r;
    r.Satz = satz;
    // Tests one assignment of net, tax and gross. The sum may be off by a cent, the tax by 2 cents
    // plus 0.05 % of the net, so a net of 100,00 allows 7 cents. The wider margin absorbs tax that
    // was rounded per item.
    auto passt = [&](double n, double s, double g) {
      return nahe(RoundN(n + s, 2), g, 0.011) && nahe(RoundN(n * satz / 100, 2), s, 0.02 + 0.0005 * n);
    };
    if (b.size() >= 3) {
      // Further amounts to the left are ignored; the last three are taken as the table columns.
      double a = b[b.size() - 3], bb = b[b.size() - 2], c = b[b.size() - 1];
      // The column order differs between receipts, so all six assignments are tried in turn. For
      // "19 % 119,00 100,00 19,00" the second one fits: net 100, tax 19, gross 119.
      const double v[6][3] = {{a, bb, c}, {bb, c, a}, {c, a, bb}, {bb, a, c}, {a, c, bb}, {c, bb, a}};
      bool gefunden = false;
      for (const auto& p : v)
        if (passt(p[0], p[1], p[2])) {
          r.Netto = p[0];
          r.Steuer = p[1];
          r.Brutto = p[2];
          gefunden = true;
          break;
        }
      if (!gefunden) continue;
    } else if (b.size() == 2) {
      bool gefunden = false;
      // With two amounts one is the tax and the other is net or gross. "100,00 19,00" fits as net
      // and tax at 19 %. "119,00 19,00" fails that test, since 19 % of 119 is 22,61, but fits as
      // gross because 119 - 19 = 100.
      for (auto [f, s] : {std::pair{b[0], b[1]}, std::pair{b[1], b[0]}}) {
        if (nahe(RoundN(f * satz / 100, 2), s, 0.02 + 0.0005 * f)) {
          r.Netto = f;
          r.Steuer = s;
          r.Brutto = RoundN(f + s, 2);
          gefunden = true;
          break;
        }
        double d = RoundN(f - s, 2);
        if (nahe(RoundN(d * satz / 100, 2), s, 0.02 + 0.0005 * d) && f > s) {
          r.Netto = d;
          r.Steuer = s;
          r.Brutto = f;
          gefunden = true;
          break;
        }
      }
      if (!gefunden) continue;
    } else if (b.size() == 1) {
      // A lone amount is accepted only as tax, so the line must carry a tax word. The rate must be
      // positive because the next step divides by it.
      if (!RE2::PartialMatch(z, qm().ust) || satz <= 0) continue;
      r.Steuer = b[0];
      r.Netto = RoundN(b[0] * 100 / satz, 2);
      // Rejects a lone amount that cannot be the tax. With a total of 20,00, "MwSt 19 % 20,00"
      // would imply a net of 105,26.
      if (!(total == 0 || r.Netto + r.Steuer <= grenze)) continue;
      r.Brutto = RoundN(r.Netto + r.Steuer, 2);
    } else {
      continue;
    }
    // The first consistent line for a rate stays, so a table printed twice is not counted twice.
    if (r.Brutto > 0 && !rows.count(satz)) rows[satz] = r;
  }
  std::vector<QuittungsSatz> out;
  // Walking the map backwards puts the highest rate first. QuittungAusText later books cent
  // differences on that front row.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) out.push_back(it->second);
  double s = 0;
  for (const auto& r : out) s += r.Brutto;
  // Rows that add up to more than the total cannot all be right, so the whole table is dropped and
  // the caller estimates instead.
  if (total > 0 && s > grenze) return {};
  return out;
}

// Counts letters rather than bytes: ASCII letters, plus German umlauts and sharp s, which UTF-8
// stores as 0xC3 and a second byte. Other accented letters do not count.
int buchstaben(const std::string& z) {
  int n = 0;
  for (size_t i = 0; i < z.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(z[i]);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ++n;
    if (c == 0xC3 && i + 1 < z.size()) {
      unsigned char d = static_cast<unsigned char>(z[i + 1]);
      if (d == 0x84 || d == 0x96 || d == 0x9C || d == 0xA4 || d == 0xB6 || d == 0xBC || d == 0x9F) ++n;
    }
  }
  return n;
}

}  // namespace

// The tax is the difference between gross and rounded net, not a separately rounded product, so
// the three values add up. 10,00 at 19 % gives 8,40 and 1,60. A rate of 0 leaves the whole amount
// as net.
QuittungsSatz QuittungsSatzAusBrutto(double satz, double brutto) {
  QuittungsSatz s;
  s.Satz = satz;
  s.Netto = RoundN(brutto / (1 + satz / 100), 2);
  s.Steuer = RoundN(brutto - s.Netto, 2);
  s.Brutto = RoundN(brutto, 2);
  return s;
}

// The order of the steps matters: the total is sought before the tax table because it limits the
// table, and the category before the litres because it decides whether litres are read. Text made
// of blank lines returns the proposal untouched, without Erkannt.
Quittungsvorschlag QuittungAusText(const std::string& text) {
  const QMuster& m = qm();
  Quittungsvorschlag v;
  std::vector<std::string> zeilen;
  for (auto& z : split(text, '\n')) {
    std::string k = leerraumZusammenfassen(z);
    if (!k.empty()) zeilen.push_back(k);
  }
  if (zeilen.empty()) return v;
  v.Erkannt = true;
  std::string alles = join(zeilen, "\n");

  // Date and time.
  using namespace std::chrono;
  auto jetzt = uhr::jetzt();
  std::time_t tt = system_clock::to_time_t(jetzt);
  std::tm lt = uhr::lokal(tt);
  // Today's local calendar date is stored as plain days, so the comparison below works on whole
  // days and ignores the time of day.
  sys_days heute = sys_days(year(lt.tm_year + 1900) / month(unsigned(lt.tm_mon + 1)) / day(unsigned(lt.tm_mday)));
  for (const auto& z : zeilen) {
    // The time is sought only from the line with the accepted date onwards. Without a valid date
    // the time stays empty, too.
    if (v.Datum.empty()) {
      re2::StringPiece rest(z);
      std::string g[6];
      while (RE2::FindAndConsume(&rest, m.datum, &g[0], &g[1], &g[2], &g[3], &g[4], &g[5])) {
        const auto [y, mo, d] = datumAusGruppen(g);
        year_month_day ymd{year(y), month(unsigned(mo)), day(unsigned(d))};
        if (mo < 1 || mo > 12 || d < 1 || d > 31 || !ymd.ok()) continue;
        sys_days t(ymd);
        // One day ahead is tolerated, more than ten years back is not. A rejected date does not
        // end the search; the next one on the same line is tried.
        if (t > heute + days(1) || t < sys_days(year_month_day(heute) - years(10))) continue;
        char b[16];
        std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, mo, d);
        v.Datum = b;
        break;
      }
      if (v.Datum.empty()) continue;
    }
    if (!v.Uhrzeit.empty()) break;
    std::string h, mi;
    if (RE2::PartialMatch(z, m.zeit, &h, &mi)) {
      char b[16];
      std::snprintf(b, sizeof b, "%02d:%s", std::stoi(h), mi.c_str());
      v.Uhrzeit = b;
    }
  }

  // Merchant.
  for (const auto& h : m.haendler) {
    // The search covers the whole text, not just the header. The dot in the patterns does not
    // cross line breaks, so "raiffeisen" and "tank" have to share a line.
    if (!RE2::PartialMatch(alles, h->muster)) continue;
    v.Kategorie = h->kategorie;
    if (*h->name) {
      v.Haendler = h->name;
      // A known merchant is protected: quittungMitRechnungserkennung does not replace it with the
      // supplier name.
      v.HaendlerBekannt = true;
    }
    break;
  }
  if (v.Haendler.empty()) {
    // Without a table name, the first plausible line among the top seven serves as merchant.
    // Amounts, dates, greetings, phone numbers and web addresses are passed over.
    for (size_t i = 0; i < zeilen.size() && i < 7; ++i) {
      const std::string& z = zeilen[i];
      std::string l = toLower(z);
      if (buchstaben(z) < 3) continue;
      if (RE2::PartialMatch(z, m.betrag) || RE2::PartialMatch(z, m.datum)) continue;
      if (l.find("willkommen") != std::string::npos || l.find("kassenbon") != std::string::npos ||
          l.find("quittung") != std::string::npos)
        continue;
      // "tel" alone is not enough, since "Hotel Adler" contains it as well. Only together with a
      // digit is the line taken for a phone number.
      if (l.find("tel") != std::string::npos && std::any_of(l.begin(), l.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      if (startsWith(l, "www")) continue;
      std::string n = ersteZeichen(z, 40);
      auto rand = [](char c) { return c == ' ' || c == '*' || c == '-' || c == '=' || c == '.' || c == ':'; };
      while (!n.empty() && rand(n.front())) n.erase(0, 1);
      while (!n.empty() && rand(n.back())) n.pop_back();
      v.Haendler = n;
      break;
    }
  }

  for (const auto& z : zeilen) {
    std::string nr;
    // The digit is required because a label may be followed by an ordinary word, as in "Beleg-Nr.
    // Datum", which the pattern would capture.
    if (RE2::PartialMatch(z, m.belegnr, &nr) && std::any_of(nr.begin(), nr.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      v.Belegnummer = nr;
      break;
    }
  }
  {
    std::string id;
    if (RE2::PartialMatch(alles, m.ustid, &id)) {
      id.erase(std::remove_if(id.begin(), id.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }), id.end());
      v.UStID = id;
    }
  }

  // Total.
  for (const auto& z : zeilen) {
    if (!RE2::PartialMatch(z, m.summe) || RE2::PartialMatch(z, m.keineSumme) || RE2::PartialMatch(z, m.prozent)) continue;
    double b = quittungLetzterBetrag(z);
    // The largest candidate wins, so a smaller partial payment does not displace the total,
    // wherever it stands.
    if (b > v.Brutto) v.Brutto = b;
  }
  v.Saetze = quittungSteuertabelle(zeilen, v.Brutto);
  if (v.Brutto == 0 && !v.Saetze.empty())
    for (const auto& s : v.Saetze) v.Brutto = RoundN(v.Brutto + s.Brutto, 2);
  if (v.Brutto == 0) {
    // Last resort: an amount printed at least twice, often once as total and once as payment, with
    // the largest such amount winning. Doubles work as keys because betragParsen rounds to cents,
    // so "1.234,50" and "1234,50" share one entry.
    std::map<double, int> zaehler;
    for (const auto& z : zeilen) {
      if (RE2::PartialMatch(z, m.keineSumme)) continue;
      re2::StringPiece rest(z);
      std::string x;
      while (RE2::FindAndConsume(&rest, m.betrag, &x)) {
        double b = betragParsen(x);
        if (b > 0) ++zaehler[b];
      }
    }
    for (const auto& [b, n] : zaehler)
      if (n >= 2 && b > v.Brutto) v.Brutto = b;
  }
  if (v.Brutto > 0) {
    double s = 0;
    for (const auto& r : v.Saetze) s += r.Brutto;
    double diff = RoundN(v.Brutto - s, 2);
    // Deriving net from a rounded tax loses cents. Tax 3,19 at 19 % yields gross 19,98; with a
    // total of 20,00 the row becomes gross 20,00 and net 16,81, while the printed tax stays.
    if (!v.Saetze.empty() && diff != 0 && std::fabs(diff) <= 0.05) {
      auto& r = v.Saetze.front();
      r.Brutto = RoundN(r.Brutto + diff, 2);
      r.Netto = RoundN(r.Brutto - r.Steuer, 2);
      s = v.Brutto;
    }
    bool ergaenzen = v.Saetze.empty() || std::fabs(RoundN(s, 2) - v.Brutto) > 0.02;
    if (ergaenzen) {
      if (!v.Saetze.empty()) {
        double rest = RoundN(v.Brutto - s, 2);
        // An uncovered remainder goes to a rate that the text names but no row has. With a total
        // of 226,00 and a 19 % row of 119,00, the remaining 107,00 becomes a 7 % row of 100,00 and
        // 7,00.
        if (rest > 0) {
          double neu = -1;
          for (double x : quittungSaetzeImText(zeilen))
            if (std::none_of(v.Saetze.begin(), v.Saetze.end(), [&](const QuittungsSatz& r) { return r.Satz == x; })) {
              neu = x;
              break;
            }
          if (neu >= 0) {
            v.Saetze.push_back(QuittungsSatzAusBrutto(neu, rest));
          } else {
            // With no other rate in the text, the front row takes the remainder and is
            // recalculated from its new gross, which replaces the tax read from the receipt.
            v.Saetze.front() = QuittungsSatzAusBrutto(v.Saetze.front().Satz, RoundN(v.Saetze.front().Brutto + rest, 2));
          }
        }
      } else {
        double satz = quittungErsterSatz(zeilen);
        v.Saetze.push_back(QuittungsSatzAusBrutto(satz > 0 ? satz : 19, v.Brutto));
      }
      // Marks the split as derived rather than read, which lets quittungMitRechnungserkennung
      // replace these rows.
      v.Geschaetzt = true;
    }
  }
  // Card is tested before cash because a card receipt may also contain words such as "gegeben".
  if (RE2::PartialMatch(alles, m.karte))
    v.Zahlart = "karte";
  else if (RE2::PartialMatch(alles, m.bar))
    v.Zahlart = "bar";
  if (v.Kategorie.empty()) {
    for (const auto& [k, re] : m.stichworte)
      if (RE2::PartialMatch(alles, *re)) {
        v.Kategorie = k;
        break;
      }
  }
  // Litres are read only for fuel or when no category is known, so a one-litre tin from a building
  // supplier is not taken for fuel.
  if (v.Kategorie.empty() || v.Kategorie == "kraftstoff") {
    std::string g1, g2;
    if (RE2::PartialMatch(alles, m.liter, &g1, &g2)) {
      std::string l = g1.empty() ? g2 : g1;
      if (size_t p = l.find('.'); p != std::string::npos) l[p] = ',';
      // betragParsen rounds to two decimals, so "45,678" is stored as 45.68 litres.
      v.Liter = betragParsen(l);
      if (v.Kategorie.empty()) v.Kategorie = "kraftstoff";
    }
  }
  return v;
}

namespace {
std::string ohnePunkt(std::string e) {
  if (!e.empty() && e[0] == '.') e.erase(0, 1);
  return toLower(e);
}
}  // namespace

bool quittungBildEndung(std::string e) {
  e = ohnePunkt(e);
  for (const char* x : {"png", "pnm", "tif", "bmp", "gif", "jpg", "jpeg", "tiff", "webp"})
    if (e == x) return true;
  return false;
}

// Accepts more than quittungBildEndung: PDF and HEIC/HEIF are permitted here, yet that function
// answers false for them.
bool QuittungErlaubteEndung(std::string e) {
  std::string k = ohnePunkt(e);
  return k == "pdf" || k == "heic" || k == "heif" || quittungBildEndung(k);
}

// The structured invoice data has priority. Text recognition contributes the category, the litres
// and, where the invoice gives no usable payment method, the payment type.
Quittungsvorschlag quittungAusERechnung(const ParsedIncomingInvoice& p, const std::string& textebene) {
  Quittungsvorschlag q;
  q.Quelle = "e-rechnung";
  q.Erkannt = true;
  q.Datum = p.InvoiceDate;
  q.Haendler = trim(p.VendorName);
  q.HaendlerBekannt = !q.Haendler.empty();
  q.Belegnummer = p.InvoiceNumber;
  q.UStID = p.VendorVatID;
  q.Brutto = RoundN(p.TotalGross, 2);
  for (const auto& t : p.Taxes) {
    QuittungsSatz s;
    s.Satz = t.Rate;
    s.Netto = RoundN(t.Net, 2);
    s.Steuer = RoundN(t.Tax, 2);
    // Gross is summed from the rounded parts so that each row is consistent in itself; it is not
    // reconciled with the invoice total.
    s.Brutto = RoundN(s.Netto + s.Steuer, 2);
    q.Saetze.push_back(s);
  }
  if (q.Saetze.empty()) q.Saetze.push_back(QuittungsSatzAusBrutto(19, p.TotalGross));
  const std::string& pm = p.PaymentMethod;
  if (pm == "card" || pm == "sumup" || pm == "debit_card" || pm == "credit_card")
    q.Zahlart = "karte";
  else if (pm == "cash")
    q.Zahlart = "bar";
  // Vendor name, item descriptions and text layer stand on separate lines, so the merchant and
  // keyword patterns can search all three.
  std::string t = p.VendorName + "\n";
  std::vector<std::string> beschr;
  for (const auto& i : p.Items) beschr.push_back(i.Description);
  t += join(beschr, "\n") + "\n" + textebene;
  Quittungsvorschlag aus = QuittungAusText(t);
  q.Kategorie = aus.Kategorie;
  q.Liter = aus.Liter;
  if (q.Zahlart.empty()) q.Zahlart = aus.Zahlart;
  return q;
}

// Fills gaps in a receipt from the invoice recognition. Existing number, date and VAT id stay, and
// the tax rows are rebuilt only while they are marked as estimated.
void quittungMitRechnungserkennung(Quittungsvorschlag& q, const Rechnungsvorschlag& r) {
  if (q.Belegnummer.empty()) q.Belegnummer = r.Rechnungsnr;
  if (q.Datum.empty()) q.Datum = r.Rechnungsdatum;
  if (q.UStID.empty()) q.UStID = r.UStID;
  if (!r.Lieferant.empty() && !q.HaendlerBekannt) q.Haendler = r.Lieferant;
  if (r.Brutto <= 0) return;
  if (q.Brutto == 0) {
    q.Brutto = r.Brutto;
    q.Geschaetzt = true;
  }
  // The foreign tax amounts are used only if both recognitions agree on the gross within a cent;
  // otherwise they may belong to a different total.
  if (q.Geschaetzt && std::fabs(q.Brutto - r.Brutto) <= 0.01 && (r.Steuer19 != 0 || r.Steuer7 != 0)) {
    std::vector<QuittungsSatz> neu;
    double rest = q.Brutto;
    for (auto [satz, steuer] : {std::pair{19.0, r.Steuer19}, std::pair{7.0, r.Steuer7}}) {
      if (steuer <= 0) continue;
      QuittungsSatz s;
      s.Satz = satz;
      s.Netto = RoundN(100 * steuer / satz, 2);
      s.Steuer = steuer;
      s.Brutto = RoundN(s.Netto + s.Steuer, 2);
      rest = RoundN(rest - s.Netto - s.Steuer, 2);
      neu.push_back(s);
    }
    bool rateNull = false;
    // Up to 5 cents are rounding and go to the first row. A larger remainder becomes a 0 % row and
    // keeps the estimate flag: gross 129,00 with tax 19,00 gives 100,00 plus 19,00 and 10,00 at 0
    // %.
    if (std::fabs(rest) <= 0.05 && !neu.empty()) {
      neu.front().Brutto = RoundN(neu.front().Brutto + rest, 2);
      neu.front().Netto = RoundN(neu.front().Brutto - neu.front().Steuer, 2);
    } else if (rest > 0.05) {
      neu.push_back({0, rest, 0, rest});
      rateNull = true;
    } else {
      // The taxes imply more than the gross, so the previous rows are kept.
      return;
    }
    q.Saetze = neu;
    q.Geschaetzt = rateNull;
    return;
  }
  if (q.Saetze.empty()) q.Saetze.push_back(QuittungsSatzAusBrutto(19, q.Brutto));
}

}  // namespace kh::betriebe
