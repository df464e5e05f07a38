// Every spreadsheet, CSV and PDF file the program answers with, opened as
// a tax adviser opens it. The files are collected from the route table:
// each GET route that answers with a file, at the addresses the pages offer
// for it (their links and the GET forms as the page filled them) or, where
// no page links it, with its defaults. Independent readers read them back:
// LibreOffice (one start for every spreadsheet) saves each as a flat ODS,
// pdftotext reads the PDFs. What must hold: every date of a spreadsheet is a
// date cell and every amount or percentage a number, no month carries its
// English name, the amounts the offering page shows stand in its file, and
// no address a page offers carries the session's token.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "common/strings.h"
#include "common/uhr.h"
#include "finance/ledger.h"
#include "i18n/tables.h"
#include "testutil/testutil.h"
#include "web/alle/rundgang_testbasis.h"
#include "web/belege/beleg_testbasis.h"

namespace kh::web {
namespace {

namespace fs = std::filesystem;
using testbasis::Antwort;

// A year of small bookkeeping: an invoice of November at two rates paid in
// December, an open invoice of March, an office purchase of May with its
// input tax, a machine and a supplier's invoice.
struct Bestand : testbasis::BelegBasis {
  explicit Bestand(const testutil::MariaDBServer* maria) : BelegBasis(maria) {
    buchhaltung();
    db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES "
            "('1200', 'Bank', 'asset', 'bank')");
    auto konto = [&](const char* nr) {
      return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
    };
    db.exec("UPDATE `betriebe` SET `main_db_bank_chart_account_id` = ? WHERE `id` = ?", {konto("1200"), a});
    betriebe::DocumentInput in;
    in.DocumentDate = "2026-11-18";
    const int64_t re = entwurf(
        "invoice", {{"Tisch aus Eiche", 1, 1200, "C62", "", 19}, {"Fachbuch Holz", 2, 24.5, "C62", "", 7}}, 0, 0, in);
    EXPECT_TRUE(repo().Finalize(re, chefID).Posted);
    repo().RecordPayment(re, "2026-12-04", laden(re).TotalGross, konto("1200"), chefID);
    in.DocumentDate = "2026-03-10";
    EXPECT_TRUE(repo().Finalize(entwurf("invoice", {{"Regal", 1, 300, "C62", "", 19}}, 0, 0, in), chefID).Posted);
    finance::CreateInput b;
    b.BookingDate = "2026-05-20";
    b.Description = "Büromaterial";
    b.DebitAccountID = konto("4930");
    b.CreditAccountID = konto("1200");
    b.Amount = 119;
    b.EnableVat = true;
    b.VatRate = 19;
    b.BetriebID = a;
    finance::BookingRepository(db).Create(b);
    // A machine bought in February and a supplier's invoice of August.
    db.exec("INSERT INTO `assets` (`inventory_number`, `name`, `acquisition_date`, `acquisition_cost`, "
            "`useful_life_years`, `depreciation_method`, `current_book_value`, `betrieb_id`, `status`, `report_key`) "
            "VALUES ('INV-1', 'Hobelmaschine', '2026-02-16', 2400, 8, 'linear', 2400, ?, 'active', 'fixed_equipment')",
            {a});
    db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
            "`total_net`, `total_tax`, `total_gross`, `status`, `source_format`) VALUES (?, 'Holzhandel Nord', "
            "'ER-77', '2026-08-12', 500, 95, 595, 'booked', 'manual')",
            {a});
  }
};

// The files that carry the stored codes by design, with the reason.
const std::map<std::string, std::string> kMitCodes = {
    {"/exports/download", "der Datenexport zum Wiedereinlesen: seine Spalten tragen die gespeicherten Schlüssel"},
};

// The files that show less than their page by design, with the reason.
const std::map<std::string, std::string> kWenigerAlsDieSeite = {
    {"/reports/vermoegen/pdf", "die Vermögensübersicht als PDF ohne Vergleichsspalte und ohne Überleitung"},
};

enum class Art { Keine, ODS, PDF, CSV };

Art artVon(const std::string& typ) {
  if (typ.find("opendocument.spreadsheet") != std::string::npos) return Art::ODS;
  if (typ.find("application/pdf") != std::string::npos) return Art::PDF;
  if (typ.find("text/csv") != std::string::npos) return Art::CSV;
  return Art::Keine;
}

struct Datei {
  std::string route, adresse, seite;  // the page that offers it; empty: none
  std::string seitenInhalt;           // that page as it stood when the file was read
  Art art = Art::Keine;
  std::string inhalt;
};

// The GET addresses a page offers: its links, and each of its GET forms
// sent as the page filled it, to its action and to each button's own.
std::vector<std::string> adressen(const std::string& html, const std::string& seite) {
  std::vector<std::string> out;
  static const std::regex href(R"re(href="(/[^"#]*)")re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), href); it != std::sregex_iterator(); ++it)
    out.push_back(rundgang::entschluesselt((*it)[1].str()));
  static const std::regex knopf(R"re(formaction="(/[^"#]*)")re");
  for (size_t i = 0; (i = html.find("<form", i)) != std::string::npos;) {
    const size_t e = html.find("</form>", i);
    if (e == std::string::npos) break;
    const std::string stueck = html.substr(i, e + 7 - i);
    i = e;
    const auto fs = rundgang::formulare(stueck, seite, true);
    if (fs.empty() || fs.front().methode != "get") continue;
    std::vector<std::pair<std::string, std::string>> werte;
    for (const auto& f : fs.front().felder) werte.emplace_back(f.name, f.wert);
    const std::string query = testbasis::formular(werte);
    std::vector<std::string> ziele{rundgang::entschluesselt(fs.front().action)};
    for (auto it = std::sregex_iterator(stueck.begin(), stueck.end(), knopf); it != std::sregex_iterator(); ++it)
      ziele.push_back(rundgang::entschluesselt((*it)[1].str()));
    for (const auto& z : ziele)
      if (z.starts_with("/"))
        out.push_back(z + (query.empty() ? "" : (z.find('?') == std::string::npos ? "?" : "&") + query));
  }
  return out;
}

// The route of an address: the pattern whose segments match its path.
const RouteInfo* routeVon(const std::vector<RouteInfo>& routen, const std::string& adresse) {
  const std::string pfad = adresse.substr(0, adresse.find('?'));
  auto teile = [](const std::string& s) { return split(s.substr(1), '/'); };
  const auto p = teile(pfad);
  for (const auto& r : routen) {
    if (r.method != "GET") continue;
    const auto m = teile(r.pattern);
    if (m.size() != p.size()) continue;
    bool gleich = true;
    for (size_t i = 0; i < m.size() && gleich; ++i)
      gleich = m[i] == p[i] || (m[i].starts_with("{") && m[i].ends_with("}") && !p[i].empty());
    if (gleich) return &r;
  }
  return nullptr;
}

// The amounts of a text, in cents, without their sign: "1.234,56" (German,
// with or without the currency) and, in a file's raw numbers, "1234.56".
std::multiset<long long> betraege(const std::string& text, bool auchPunkt) {
  std::multiset<long long> out;
  static const std::regex deutsch(R"((\d{1,3}(?:\.\d{3})*|\d+),(\d{2})(?!\d))");
  static const std::regex punkt(R"((?:^|[^\d.,])(\d+)\.(\d{1,2})(?![\d.]))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), deutsch); it != std::sregex_iterator(); ++it)
    out.insert(std::stoll(replaceAll((*it)[1].str(), ".", "")) * 100 + std::stoll((*it)[2].str()));
  if (auchPunkt)
    for (auto it = std::sregex_iterator(text.begin(), text.end(), punkt); it != std::sregex_iterator(); ++it) {
      std::string d = (*it)[2].str();
      if (d.size() == 1) d += "0";
      out.insert(std::stoll((*it)[1].str()) * 100 + std::stoll(d));
    }
  return out;
}

// The money amounts of a page's tables ("1.234,56 €"), in cents without
// sign, zero left out; the amounts of its explaining texts are no figures.
std::set<long long> seitenBetraege(const std::string& html) {
  std::set<long long> out;
  static const std::regex geld(R"((\d{1,3}(?:\.\d{3})*),(\d{2}) €)");
  for (size_t a = 0; (a = html.find("<table", a)) != std::string::npos;) {
    const size_t e = html.find("</table>", a);
    const std::string tabelle = html.substr(a, e - a);
    a = e;
    for (auto it = std::sregex_iterator(tabelle.begin(), tabelle.end(), geld); it != std::sregex_iterator(); ++it) {
      const long long c = std::stoll(replaceAll((*it)[1].str(), ".", "")) * 100 + std::stoll((*it)[2].str());
      if (c != 0) out.insert(c);
    }
  }
  return out;
}

// A text a spreadsheet should hold as a date, a number or a percentage.
std::string typisierbar(const std::string& t) {
  static const std::regex datum(R"(\d{2}\.\d{2}\.\d{4}( \d{2}:\d{2}(:\d{2})?)?|\d{4}-\d{2}-\d{2}([ T]\d{2}:\d{2}(:\d{2})?)?)");
  static const std::regex betrag(R"(-?(\d{1,3}(\.\d{3})+|\d+),\d+( ?(€|EUR))?|-?\d+(\.\d+)? ?(€|EUR))");
  static const std::regex prozent(R"(-?\d+(,\d+)? ?%)");
  if (std::regex_match(t, datum)) return "Datum";
  if (std::regex_match(t, betrag)) return "Betrag";
  if (std::regex_match(t, prozent)) return "Prozent";
  return "";
}

// A date written as stored (2026-10-01) instead of as the pages write it.
bool isoDatum(const std::string& t) {
  static const std::regex muster(R"((^|[^\d-])\d{4}-\d{2}-\d{2}($|[^\d-]))");
  return std::regex_search(t, muster);
}

// The stored English codes of the data (sources, statuses, tax schemes,
// methods) and of every German label set: a file shows the label instead.
std::set<std::string> englischeCodes(const db::DB& db) {
  std::set<std::string> out;
  static const std::regex code(R"([a-z][a-z_]{2,})");
  auto rein = [&](const std::string& c) {
    if (std::regex_match(c, code)) out.insert(c);
  };
  for (const char* q : {"SELECT DISTINCT `source_type` FROM `bookings`", "SELECT DISTINCT `status` FROM `incoming_invoices`",
                        "SELECT DISTINCT `status` FROM `documents`", "SELECT DISTINCT `tax_scheme` FROM `documents`",
                        "SELECT DISTINCT `status` FROM `assets`", "SELECT DISTINCT `depreciation_method` FROM `assets`"})
    for (const auto& r : db.query(q)) rein(r.opt<std::string>(0).value_or(""));
  for (size_t i = 0; i < i18n::tables::kSetCount; ++i)
    for (size_t j = 0; j < i18n::tables::kSets[i].count; ++j) rein(i18n::tables::kSets[i].entries[j].key);
  return out;
}

// English month names where the German differ ("Mar 26", "Oct 26").
bool englischerMonat(const std::string& t) {
  static const std::regex muster(R"(\b(Mar|May|Oct|Dec) \d{2}\b)");
  return std::regex_search(t, muster);
}

struct Zelle {
  std::string blatt, typ, text, wert;
};

// The cells of a flat ODS (content.xml as LibreOffice saves it): value type,
// the text shown and the value.
std::vector<Zelle> zellen(const std::string& xml) {
  std::vector<Zelle> out;
  std::string blatt;
  auto attribut = [](const std::string& tag, const std::string& name) {
    const size_t a = tag.find(" " + name + "=\"");
    if (a == std::string::npos) return std::string();
    const size_t b = a + name.size() + 3;
    return rundgang::entschluesselt(tag.substr(b, tag.find('"', b) - b));
  };
  for (size_t i = 0; (i = xml.find('<', i)) != std::string::npos;) {
    const size_t e = xml.find('>', i);
    const std::string tag = xml.substr(i, e + 1 - i);
    i = e;
    if (tag.starts_with("<table:table ")) blatt = attribut(tag, "table:name");
    if (!tag.starts_with("<table:table-cell") || tag.ends_with("/>")) continue;
    const size_t ende = xml.find("</table:table-cell>", e);
    // The paragraphs' text; what stands between them is the file's layout.
    const std::string inhalt = xml.substr(e + 1, ende - e - 1);
    std::string text;
    for (size_t p = 0; (p = inhalt.find("<text:p", p)) != std::string::npos;) {
      const size_t pe = inhalt.find("</text:p>", p);
      const std::string absatz = inhalt.substr(inhalt.find('>', p) + 1, pe - inhalt.find('>', p) - 1);
      if (!text.empty()) text += "\n";
      for (size_t k = 0; k < absatz.size(); ++k) {
        if (absatz[k] == '<') {
          k = absatz.find('>', k);
          continue;
        }
        text += absatz[k];
      }
      p = pe;
    }
    out.push_back({blatt, attribut(tag, "office:value-type"), rundgang::entschluesselt(text),
                   attribut(tag, "office:value") + attribut(tag, "office:date-value")});
    i = ende;
  }
  return out;
}

void dateienLesen(const testutil::MariaDBServer* maria) {
  // 31 December: the year's reports run through December.
  uhr::FesteZeit zeit("2026-12-31 11:00:00");
  Bestand u(maria);
  std::map<std::string, Datei> dateien;  // by address
  std::set<std::string> angeboten;       // routes a page offers
  std::set<std::string> besucht, keineDatei;
  // The page a file belongs to: the one whose address the file's extends
  // by its last part ("/finance/reports/balances" for ".../balances/pdf",
  // "/finance/zm" for "/finance/zm?export=csv"); a list that links the
  // files of its records, or a dashboard, shows other figures.
  auto eigeneSeite = [](const std::string& seite, const std::string& adresse) {
    const std::string s = seite.substr(0, seite.find('?')), a = adresse.substr(0, adresse.find('?'));
    return s == a || s == a.substr(0, a.rfind('/'));
  };
  // A file with the page that offers it, read right after that page.
  auto holen = [&](const RouteInfo& r, const std::string& adresse, const std::string& seite,
                   const std::string& seitenInhalt) {
    if (auto it = dateien.find(adresse);
        it != dateien.end() && (seite.empty() || !eigeneSeite(seite, adresse) || eigeneSeite(it->second.seite, adresse)))
      return;
    if (keineDatei.count(adresse)) return;
    Antwort a = u.chef.get(adresse);
    const Art art = artVon(a.header.get("Content-Type"));
    if (a.status != 200 || art == Art::Keine) {
      keineDatei.insert(adresse);
      return;
    }
    dateien[adresse] = {r.pattern, adresse, seite, seitenInhalt, art, std::move(a.body)};
    if (!seite.empty()) angeboten.insert(r.pattern);
  };
  std::vector<std::pair<const RouteInfo*, std::string>> ohneSeite;
  // The routes of a record come last: the records made for them change
  // the books the reports read.
  std::vector<const RouteInfo*> routen;
  for (const auto& r : u.srv->RoutenInfo)
    if (r.method == "GET" && r.zugang.art != Zugang::Offen) routen.push_back(&r);
  std::stable_partition(routen.begin(), routen.end(), [](const RouteInfo* r) { return r->zugang.datensatz.empty(); });
  for (const RouteInfo* route : routen) {
    const RouteInfo& r = *route;
    std::map<std::string, std::string> werte;
    if (!r.zugang.datensatz.empty())
      werte[r.zugang.datensatzParam] = std::to_string(rundgang::datensatzAnlegen(u, r.zugang.datensatz, u.a));
    const std::string pfad = rundgang::pfadMit(r.pattern, werte, "1");
    Antwort a = u.chef.get(pfad);
    if (a.status == 200 && artVon(a.header.get("Content-Type")) != Art::Keine) {
      ohneSeite.emplace_back(&r, pfad);
      continue;
    }
    if (a.status != 200 || a.header.get("Content-Type").find("text/html") == std::string::npos) continue;
    // The page and its tabs, each with the files it offers.
    std::vector<std::string> seiten{pfad};
    for (const auto& z : adressen(a.body, pfad))
      if (z.substr(0, z.find('?')) == pfad && z.find("tab=") != std::string::npos) seiten.push_back(z);
    for (const auto& seite : seiten) {
      if (!besucht.insert("seite " + seite).second) continue;
      const Antwort s = seite == pfad ? a : u.chef.get(seite);
      if (s.status != 200) continue;
      for (const auto& z : adressen(s.body, seite)) {
        // A GET form or a link never puts the session's token into an
        // address, where the history and the logs keep it.
        EXPECT_EQ(z.find("csrf_token"), std::string::npos) << seite << ": " << z;
        if (const RouteInfo* ziel = routeVon(u.srv->RoutenInfo, z); ziel && !z.starts_with("/static/"))
          holen(*ziel, z, seite, s.body);
      }
    }
  }
  // A file no page links is read with its defaults.
  for (const auto& [r, pfad] : ohneSeite)
    if (!angeboten.count(r->pattern)) holen(*r, pfad, "", "");
  ASSERT_GE(dateien.size(), 40u);

  // Every spreadsheet through LibreOffice at once.
  const fs::path ordner = u.dir.path() / "dateien";
  fs::create_directories(ordner / "flach");
  std::map<std::string, std::string> odsName;  // address -> file name without extension
  int n = 0;
  for (const auto& [adresse, d] : dateien) {
    const std::string name = "d" + std::to_string(++n);
    const char* endung = d.art == Art::ODS ? ".ods" : d.art == Art::PDF ? ".pdf" : ".csv";
    testutil::writeFile(ordner / (name + endung), d.inhalt);
    odsName[adresse] = name;
  }
  const std::string profil = "file://" + (u.dir.path() / "lo-profil").string();
  const std::string lo = testbasis::ausfuehren(
      "cd " + ordner.string() + " && timeout 300 soffice -env:UserInstallation=" + profil +
      " --headless --norestore --convert-to fods --outdir flach *.ods 2>&1");
  ASSERT_EQ(lo.find("[exit-fehler]"), std::string::npos) << lo;

  const std::set<std::string> codes = englischeCodes(u.db);
  ASSERT_TRUE(codes.count("manual") && codes.count("booked")) << "the codes of the data";
  size_t ods = 0, pdf = 0, verglichen = 0;
  for (const auto& [adresse, d] : dateien) {
    SCOPED_TRACE(d.route + " (" + adresse + (d.seite.empty() ? "" : ", angeboten auf " + d.seite) + ")");
    const fs::path basis = ordner / odsName[adresse];
    std::string text;               // what a reader of the file sees
    std::multiset<long long> werte;  // the amounts it holds
    if (d.art == Art::ODS) {
      ++ods;
      const fs::path flach = ordner / "flach" / (odsName[adresse] + ".fods");
      ASSERT_TRUE(fs::exists(flach)) << lo;
      if (std::getenv("KH_DATEIEN_AUFHEBEN")) fs::copy_file(flach, fs::path(std::getenv("KH_DATEIEN_AUFHEBEN")) / (odsName[adresse] + ".fods"), fs::copy_options::overwrite_existing);
      for (const Zelle& z : zellen(testutil::readFile(flach))) {
        text += z.text + "\n";
        if (z.typ == "string" || z.typ.empty()) {
          const std::string art = typisierbar(z.text);
          EXPECT_EQ(art, "") << "Blatt " << quote(z.blatt) << ": " << quote(z.text) << " ist Text";
          // Dates and words as the pages write them.
          EXPECT_FALSE(isoDatum(z.text)) << "Blatt " << quote(z.blatt) << ": " << quote(z.text);
          EXPECT_FALSE(!kMitCodes.count(d.route) && codes.count(trim(z.text)))
              << "Blatt " << quote(z.blatt) << ": " << quote(z.text) << " ist ein Code";
        }
        if (z.typ == "float" || z.typ == "currency") {
          const double v = std::fabs(std::stod(z.wert));
          werte.insert(std::llround(v * 100));
        }
      }
    } else if (d.art == Art::PDF) {
      ++pdf;
      text = testbasis::ausfuehren("pdftotext -layout " + basis.string() + ".pdf -");
      ASSERT_EQ(text.find("[exit-fehler]"), std::string::npos);
      werte = betraege(text, false);
    } else {
      text = d.inhalt;
      werte = betraege(text, true);
    }
    EXPECT_FALSE(englischerMonat(text)) << text.substr(0, 3000);
    if (d.art != Art::ODS)
      for (const auto& zeile : split(text, '\n')) {
        EXPECT_FALSE(isoDatum(zeile)) << quote(trim(zeile));
        for (const auto& wort : split(zeile, ' '))
          EXPECT_FALSE(d.art == Art::PDF && codes.count(trim(wort)) && wort.find('_') != std::string::npos)
              << quote(trim(zeile)) << " nennt einen Code";
      }
    if (d.seite.empty() || !eigeneSeite(d.seite, adresse)) continue;
    EXPECT_FALSE(englischerMonat(d.seitenInhalt)) << d.seite;
    const auto seitenWerte = seitenBetraege(d.seitenInhalt);
    auto alsText = [](long long c) {
      return " " + std::to_string(c / 100) + "," + (c % 100 < 10 ? "0" : "") + std::to_string(c % 100);
    };
    std::string fehlt;
    if (const auto weniger = kWenigerAlsDieSeite.find(d.route); weniger != kWenigerAlsDieSeite.end()) {
      // A file that shows less than its page: what it shows, the page shows.
      for (long long c : werte)
        if (c != 0 && !seitenWerte.count(c)) fehlt += alsText(c);
      EXPECT_EQ(fehlt, "") << "Beträge der Datei fehlen auf der Seite (" << weniger->second << ")";
    } else {
      for (long long c : seitenWerte)
        if (!werte.count(c)) fehlt += alsText(c);
      EXPECT_EQ(fehlt, "") << "Beträge der Seite fehlen in der Datei";
    }
    if (!seitenWerte.empty()) ++verglichen;
    if (!fehlt.empty() && std::getenv("KH_DATEIEN_AUFHEBEN")) {
      testutil::writeFile(fs::path(std::getenv("KH_DATEIEN_AUFHEBEN")) / (odsName[adresse] + ".seite.html"), d.seitenInhalt);
      testutil::writeFile(fs::path(std::getenv("KH_DATEIEN_AUFHEBEN")) / (odsName[adresse] + ".txt"), text);
    }
  }
  EXPECT_GE(ods, 20u);
  EXPECT_GE(pdf, 10u);
  EXPECT_GE(verglichen, 8u);
}

TEST(Dateirundgang, JedeDateiWieSieDieSeiteZeigtSQLite) { dateienLesen(nullptr); }

TEST(Dateirundgang, JedeDateiWieSieDieSeiteZeigtMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  dateienLesen(&srv);
}

}  // namespace
}  // namespace kh::web
