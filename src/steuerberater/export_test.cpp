#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/belege.h"
#include "betriebe/belege/steuerschema.h"
#include "betriebe/eingang/eingang.h"
#include "betriebe/eingang/eingang_anzahlungen.h"
#include "betriebe/stamm/betriebe_testbasis.h"
#include "betriebe/zahlungen/abschreibung.h"
#include "common/uhr.h"
#include "common/strings.h"
#include "finance/accounts.h"
#include "finance/eingang_offen.h"
#include "finance/anlagen/dauerbuchungen.h"
#include "finance/kontenrahmen.h"
#include "finance/ledger.h"
#include "steuerberater/intern.h"
#include "steuerberater/datev_leser_testbasis.h"
#include "steuerberater/steuerberater.h"
#include "testutil/testutil.h"
#include "testutil/datenbank.h"
#include "testutil/ods_blaetter.h"
#include "vat/vat.h"

namespace kh::steuerberater {
namespace {

using testbasis::ausfuehren;
using testbasis::datevRegeln;
using testbasis::erfolgskonten;
using testbasis::hauptbuchSalden;
using testbasis::jedenMonatWieDasHauptbuch;
using testbasis::RahmenBestand;
using testbasis::kDatevLeser;

TEST(DatevFormat, Feldformate) {
  struct Fall {
    std::string ist, soll;
  };
  std::vector<Fall> faelle = {
      {betrag(0.125), "0,13"},
      {betrag(-12.5), "12,50"},
      {betrag(2.675), "2,68"},
      {betrag(-0.004), "0,00"},
      {betragSigniert(-0.004), "0,00"},
      {betragSigniert(-12.5), "-12,50"},
      {prozent(19), "19,00"},
      {datumTTMM("2025-03-07 12:00:00"), "0703"},
      {datumTTMM("2025-02-30"), ""},
      {datumTTMMJJJJ("2025-03-07"), "07032025"},
      {datumDE("kein Datum"), "kein Datum"},
      {datumDE("2025-03-07 08:15:00"), "07.03.2025"},
      {belegfeld("RE 2025/001", 36), "RE-2025/001"},
      {belegfeld("a.b_c", 36), "a-b-c"},
      {belegfeld("Müße", 36), "Muesse"},
      {kuerzen(std::string(29, 'x') + " yyyyyyyyyy", 30), std::string(29, 'x')},
      {einzeilig("  a \t b\r\n c  "), "a b c"},
      {einzeilig("Zahlung RE-1"), "Zahlung RE-1"},
      {einzeilig("a  b"), "a b"},
      {einzeilig("a b "), "a b"},
      {einzeilig("a\vb"), "a b"},
      {einzeilig("M\xC3\xBC\xC3\x9F" "e\xC2\xA0x"), "M\xC3\xBC\xC3\x9F" "e x"},
      {kontoNr("840", 4), "0840"},
      {kontoNr("840", 5), "00840"},
      {kontoNr("12000", 4), "12000"},
      {kontoNr("", 4), ""},
      {ansi("€ł\xC3\xA4\xFF"), std::string("\x80?\xE4?")},
      {datevZeile({{"Bau \"Nord\"", true}, {"", true}, {"7", false}}), "\"Bau \"\"Nord\"\"\";;7\r\n"},
      {xe("a&\"<'\x01\xFF"), "a&amp;&#34;&lt;&#39;\xEF\xBF\xBD\xEF\xBF\xBD"},
      {xmlZahl(2, -0.001), "0.00"},
      {xmlZahl(3, 2.5), "2.500"},
      {prozentKurz(19.001), "19"},
      {prozentKurz(10.7), "10.70"},
      {round2(-2.675) == -2.68 ? "ok" : "falsch", "ok"},
      {round2(0.004) == 0 ? "ok" : "falsch", "ok"},
  };
  for (size_t i = 0; i < faelle.size(); ++i) EXPECT_EQ(faelle[i].ist, faelle[i].soll) << "Fall " << i;
}

TEST(DatevFormat, KopfDerKategorien) {
  datevKopf k;
  k.Kategorie = 16;
  k.Formatname = "Debitoren/Kreditoren";
  k.Formatversion = 5;
  k.ErzeugtAm = std::chrono::system_clock::now();
  k.WJBeginn = "2025-01-01";
  k.DatumVon = "2025-01-01";
  k.DatumBis = "2025-03-31";
  k.Kontenrahmen = "03";
  auto f = k.zeile();
  ASSERT_EQ(f.size(), 31u);
  for (int pos : {15, 16, 19, 21, 22}) EXPECT_EQ(f[pos - 1].Wert, "") << pos;
  EXPECT_EQ(f[12].Wert, "20250101");
  EXPECT_EQ(f[10].Wert, "");  // no consultant number
  k.Kategorie = 21;
  f = k.zeile();
  EXPECT_EQ(f[14].Wert, "20250101");
  EXPECT_EQ(f[20].Wert, "0");
  EXPECT_EQ(f[21].Wert, "EUR");
  EXPECT_EQ(f[26].Wert, "03");
  EXPECT_EQ(f[5].Wert.size(), 17u);
}

TEST(Steuerschluessel, FaelleUndHinweise) {
  konto erloes{1, "8300", "Erlöse", "revenue"};
  konto fest{2, "8338", "Erlöse EU", "revenue", false, "94"};
  konto autom{3, "8400", "Erlöse 19 % USt", "revenue", true, "", 19};
  konto autoOhne{4, "8401", "Erlöse", "revenue", true, "", 0};
  struct Fall {
    const konto* k;
    int fall;
    bool vorsteuer;
    double satz;
    std::string bu;
    std::string hinweisTeil;
  };
  std::vector<Fall> faelle = {
      {&erloes, steuerfallNormal, false, 19, "3", ""},   {&erloes, steuerfallNormal, false, 7, "2", ""},
      {&erloes, steuerfallNormal, false, 16, "5", ""},   {&erloes, steuerfallNormal, false, 5, "4", ""},
      {&erloes, steuerfallNormal, true, 19, "9", ""},    {&erloes, steuerfallNormal, true, 7, "8", ""},
      {&erloes, steuerfallNormal, true, 16, "7", ""},    {&erloes, steuerfallNormal, true, 5, "6", ""},
      {&erloes, steuerfallIGErwerb, true, 19, "19", ""}, {&erloes, steuerfallIGErwerb, true, 7, "18", ""},
      {&erloes, steuerfallIGLieferung, false, 0, "11", ""},
      {&fest, steuerfallIGErwerb, true, 5, "94", ""},
      // Where DATEV's automatic would form another tax than the ledger's, the
      // automatic is lifted (the row net, the tax on its own).
      {&autom, steuerfallNormal, false, 7, "40", "Steuersatz 7 % auf dem Automatikkonto 8400 (19 %) – mit BU 40"},
      {&autom, steuerfallNormal, false, 0, "40", "damit DATEV keine Steuer herausrechnet"},
      {&autom, steuerfallSteuerfrei, false, 0, "40", "steuerfreier Umsatz auf dem Automatikkonto 8400"},
      {&autom, steuerfallIGLieferung, false, 0, "40", "innergemeinschaftliche Lieferung auf dem Automatikkonto 8400"},
      {&autom, steuerfallIGErwerb, true, 19, "40", "innergemeinschaftlicher Erwerb auf dem Automatikkonto 8400"},
      {&autom, steuerfallNormal, false, 19, "", ""},
      {&autoOhne, steuerfall13b, false, 19, "", ""},
      {&erloes, steuerfallNormal, false, 10.7, "", "Steuersatz 10.70 % ohne DATEV-Standardschlüssel"},
      {&erloes, steuerfall13b, false, 19, "", "§ 13b UStG auf dem Konto 8300"},
      {&erloes, steuerfall13b, true, 19, "46", ""},
      {&erloes, steuerfall13bInland, true, 19, "94", ""},
      {&erloes, steuerfall13bInland, true, 7, "91", ""},
      {&erloes, steuerfall13b, true, 7, "", "§ 13b UStG auf dem Konto 8300"},
      {&autom, steuerfall13bInland, true, 19, "40", "§ 13b Abs. 2 UStG auf dem Automatikkonto 8400 (19 %)"},
      {nullptr, steuerfallNormal, false, 19, "", "RE-1: Erlös-/Aufwandskonto unbekannt"},
      {&erloes, steuerfallSteuerfrei, false, 19, "", ""},
  };
  for (size_t i = 0; i < faelle.size(); ++i) {
    const auto& f = faelle[i];
    auto r = steuerschluessel(f.k, f.fall, f.vorsteuer, "RE-1", f.satz);
    EXPECT_EQ(r.Schluessel, f.bu) << "Fall " << i;
    if (f.hinweisTeil.empty()) EXPECT_EQ(r.Hinweis, "") << "Fall " << i;
    else EXPECT_NE(r.Hinweis.find(f.hinweisTeil), std::string::npos) << "Fall " << i << ": " << r.Hinweis;
  }
}

TEST(Auswahl, PruefungUndDateinamen) {
  struct Fall {
    std::string von, bis;
    bool irgendwas;
    std::string fehler;
  };
  for (const auto& f : std::vector<Fall>{{"2025-02-30", "2025-03-31", true, "ungültiger Zeitraum."},
                                         {"2025-04-01", "2025-03-31", true, "das Startdatum liegt nach dem Enddatum."},
                                         {"2025-01-01", "2025-03-31", false, "nichts zum Exportieren ausgewählt."},
                                         {"2025-01-01", "2025-03-31", true, ""}}) {
    Auswahl a;
    a.BetriebID = 1;
    a.Von = f.von;
    a.Bis = f.bis;
    a.Festschreiben = a.JournalOhneRechnungen = true;
    a.GoBD = f.irgendwas;
    a.Kontenlaenge = 9;
    if (f.fehler.empty()) {
      EXPECT_NO_THROW(a.pruefen());
      EXPECT_EQ(a.Kontenlaenge, 4);
    } else {
      try {
        a.pruefen();
        ADD_FAILURE() << f.von;
      } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), f.fehler);
      }
    }
  }
  EXPECT_EQ(dateiSicher(" Müller & Söhne/Bau.GmbH "), "Mueller--Soehne-Bau-GmbH");
  EXPECT_EQ(dateiSicher("&&"), "");
  Auswahl q;
  q.Von = "2025-01-01";
  q.Bis = "2025-03-31";
  EXPECT_EQ(zeitraumKurz(q), "01.01.25-31.03.25");
}

// A small set of books: chart, one business, customers, suppliers, sales
// documents with postings, incoming invoices and journal postings.
struct Buecher {
  std::optional<betriebe::testbasis::Frisch> f;
  std::optional<betriebe::testbasis::MariaFrisch> m;
  db::DB db;
  int64_t betrieb = 0;
  int64_t jahr = 0;
  std::map<std::string, int64_t> k;
  testutil::TempDir uploads;

  int64_t konto(const std::string& nr, const std::string& name, const std::string& typ, int automatik = 0,
                const char* rahmen = "skr03") {
    // An automatic account carries its rate as the charts give it.
    db::Value satz;
    if (automatik && name.find("19 %") != std::string::npos) satz = db::Value(19.0);
    else if (automatik && name.find("7 %") != std::string::npos) satz = db::Value(7.0);
    return k[nr] = db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, "
                           "`datev_automatic`, `chart_frame`, `vat_rate`) VALUES (?, ?, ?, ?, ?, ?)",
                           {nr, name, typ, automatik, rahmen ? db::Value(rahmen) : db::Value(), satz})
                       .lastInsertId;
  }
  int64_t buchung(const std::string& datum, const std::string& soll, const std::string& haben, double betrag,
                  const std::string& text, double netto = 0, double ust = 0, double satz = 0,
                  const std::string& quelle = "manual", int64_t quelleID = 0, int64_t parent = 0, int vat = 0,
                  int storno = 0) {
    static int nr = 0;
    return db
        .exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
              "`credit_account_id`, `amount`, `net_amount`, `vat_amount`, `vat_rate`, `source_type`, `source_id`, "
              "`parent_booking_id`, `is_vat_booking`, `is_storno`, `betrieb_id`, `fiscal_year_id`) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {"B-" + std::to_string(++nr), datum, text, k.at(soll), k.at(haben), betrag, netto, ust,
               satz > 0 ? db::Value(satz) : db::Value(), quelle, quelleID > 0 ? db::Value(quelleID) : db::Value(),
               parent > 0 ? db::Value(parent) : db::Value(), vat, storno, betrieb, jahr})
        .lastInsertId;
  }
  int64_t beleg(const std::string& typ, const std::string& nummer, const std::string& datum, int64_t kunde,
                const std::vector<std::array<double, 3>>& positionen) {
    double netto = 0, steuer = 0;
    for (auto& p : positionen) netto += p[0], steuer += p[0] * p[1] / 100;
    int64_t id = db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
                         "`customer_id`, `is_locked`, `subtotal_net`, `tax_total`, `total_gross`, `status`, "
                         "`due_date`) VALUES (?, ?, ?, ?, ?, 1, ?, ?, ?, 'open', ?)",
                         {betrieb, typ, nummer, datum, kunde, netto, steuer, netto + steuer, datum})
                     .lastInsertId;
    int pos = 0;
    for (auto& p : positionen)
      db.exec("INSERT INTO `document_items` (`document_id`, `position`, `name`, `quantity`, `unit_price_net`, "
              "`tax_rate`, `line_net`, `line_tax`, `line_gross`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {id, ++pos, "Leistung & \"Material\"", p[2], p[0] / p[2], p[1], p[0], round2(p[0] * p[1] / 100),
               round2(p[0] + p[0] * p[1] / 100)});
    return id;
  }

  // The business's June 2025, the month of the export tests.
  Auswahl juni() const {
    Auswahl a;
    a.BetriebID = betrieb;
    a.Von = "2025-06-01";
    a.Bis = "2025-06-30";
    return a;
  }

  Buecher() : f(std::in_place) {
    db = f->db;
    anlegen();
  }
  explicit Buecher(const testutil::MariaDBServer& s) : m(std::in_place, s) {
    db = m->db;
    anlegen();
  }
  void anlegen() {
    betrieb = betriebe::testbasis::neuerBetrieb(db, "Tischlerei Nord");
    jahr = db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES ('2025', '2025-01-01', "
                   "'2025-12-31')")
               .lastInsertId;
    konto("1400", "Forderungen", "asset");
    konto("8400", "Erlöse 19 % USt", "revenue", 1);
    konto("8300", "Erlöse 7 % USt", "revenue");
    konto("1776", "Umsatzsteuer 19 %", "liability");
    konto("1771", "Umsatzsteuer 7 %", "liability");
    konto("1576", "Vorsteuer 19 %", "asset");
    konto("1571", "Vorsteuer 7 %", "asset");
    konto("3400", "Wareneingang", "expense");
    konto("4900", "Sonstige Kosten", "expense");
    konto("1200", "Bank", "asset");
    konto("1600", "Verbindlichkeiten", "liability");
    konto("4711", "Eigenes Konto", "expense", 0, nullptr);
    konto("12345", "Kunde Personenkonto", "asset", 0, nullptr);
    db.exec("UPDATE `betriebe` SET `slug` = 'tischlerei-nord', `datev_consultant_number` = '1234567', "
            "`datev_client_number` = '0', `main_db_receivable_account_id` = ?, `main_db_payable_account_id` = ? "
            "WHERE `id` = ?",
            {k["1400"], k["1600"], betrieb});
  }
};

TEST(Export, KontenlaengeAusDemBetriebUndHinweisOhneNummern) {
  Buecher b;
  Exporter ex{b.db, b.uploads.path().string()};
  for (auto [laenge, soll] : std::vector<std::pair<int, int>>{{3, 4}, {6, 6}}) {
    b.db.exec("UPDATE `betriebe` SET `datev_account_length` = ?, `datev_consultant_number` = NULL WHERE `id` = ?",
              {laenge, b.betrieb});
    Auswahl a;
    a.BetriebID = b.betrieb;
    a.Von = "2025-01-01";
    a.Bis = "2025-12-31";
    a.Journal = true;
    auto e = ex.Erzeugen(a);
    const std::string& prot = e.Dateien.back().Inhalt;
    EXPECT_NE(prot.find("Sachkontenlänge " + std::to_string(soll) + ", WJ-Beginn 01.01.2025 (Berater-/Mandantennummer "
                        "nicht hinterlegt)"),
              std::string::npos)
        << prot;
    ASSERT_FALSE(e.Hinweise.empty());
    EXPECT_EQ(e.Hinweise[0].rfind("DATEV-Beraternummer und/oder Mandantennummer fehlen", 0), 0u);
    EXPECT_NE(prot.find("  Journal:                     0\n"), std::string::npos) << prot;
    // A batch without rows is no file; the protocol names it.
    ASSERT_EQ(e.Dateien.size(), 1u);
    EXPECT_EQ(e.Dateien[0].Name, "Protokoll_tischlerei-nord_20250101_20251231.txt");
    EXPECT_NE(prot.find("  - Kein Buchungsstapel Journal für 01.01.2025–31.12.2025: im Zeitraum gibt es keine "
                        "Buchungen.\n"),
              std::string::npos)
        << prot;
  }
}

void journalFaelle(Buecher& b) {
  // 100.00 net revenue on a non-automatic account with its VAT row: one gross row with BU 3.
  int64_t p1 = b.buchung("2025-03-01", "1200", "8300", 100, "Verkauf bar");
  b.buchung("2025-03-01", "1200", "1776", 19, "USt 19 %", 0, 0, 19, "manual_vat", 0, p1, 1);
  // 100.00 expense with 7.00 VAT row: 107.00 with BU 8.
  int64_t p2 = b.buchung("2025-03-02", "4900", "1200", 100, "Material");
  b.buchung("2025-03-02", "1571", "1200", 7, "VSt 7 %", 0, 0, 7, "manual_vat", 0, p2, 1);
  // A VAT row of 26.60 for a group of 100.00 and 40.00 at 19 %: 19.00 and 7.60.
  b.buchung("2025-03-03", "1200", "8300", 100, "Teil 1", 0, 0, 0, "kasse", 77);
  b.buchung("2025-03-03", "1200", "8300", 40, "Teil 2", 0, 0, 0, "kasse", 77);
  b.buchung("2025-03-03", "1200", "1776", 26.6, "USt 19 %", 0, 0, 19, "kasse_vat", 77, 0, 1);
  // A posting on an automatic account without VAT row: BU 40 and a hint.
  b.buchung("2025-03-04", "1200", "8400", 50, "Ohne Steuerzeile");
  // A reversal of the first posting: its accounts, general reversal.
  b.buchung("2025-03-05", "8300", "1200", 100, "Storno Verkauf", 0, 0, 0, "manual", p1, 0, 0, 1);

  Exporter ex{b.db, b.uploads.path().string()};
  Auswahl a;
  a.BetriebID = b.betrieb;
  a.Von = "2025-03-01";
  a.Bis = "2025-03-31";
  Ergebnis e;
  kontenIndex idx = ladeKonten(b.db, 4);
  a.Kontenlaenge = 4;
  auto zeilen = ex.journal(e.Betrieb, idx, e, a);
  ASSERT_EQ(zeilen.size(), 6u);
  auto pruefe = [](const stapelZeile& z, double umsatz, const std::string& bu, const std::string& konto,
                   const std::string& gegen) {
    EXPECT_DOUBLE_EQ(z.Umsatz, umsatz) << z.Buchungstext;
    EXPECT_EQ(z.BU, bu) << z.Buchungstext;
    EXPECT_EQ(z.Konto, konto) << z.Buchungstext;
    EXPECT_EQ(z.Gegenkonto, gegen) << z.Buchungstext;
  };
  pruefe(zeilen[0], 119, "3", "1200", "8300");
  // The key stands by the expense, the contra account DATEV splits from.
  pruefe(zeilen[1], 107, "8", "1200", "4900");
  EXPECT_EQ(zeilen[1].SollHaben, "H");
  pruefe(zeilen[2], 119, "3", "1200", "8300");
  pruefe(zeilen[3], 47.6, "3", "1200", "8300");
  pruefe(zeilen[4], 50, "40", "1200", "8400");
  pruefe(zeilen[5], 100, "", "1200", "8300");
  EXPECT_TRUE(zeilen[5].Generalumkehr);
  bool bu40 = false;
  for (const auto& h : e.Hinweise) bu40 |= h.find("Automatikkonto 8400 ohne zugehörige Steuerzeile") != std::string::npos;
  EXPECT_TRUE(bu40);
}

TEST(Export, JournalPaartSteuerzeilen) {
  Buecher b;
  journalFaelle(b);
}

// Over the fixture's year the journal batch moves every account as the
// ledger does: per account, debit minus credit of the rows (gross split into
// net and tax by the row's key or the automatic account, sides swapped by a
// general reversal) equals the bookings' debit minus credit.
TEST(Export, JournalBewegtJedesKontoWieDasHauptbuch) {
  Buecher b;
  journalFaelle(b);
  // More of the year: purchases with input tax, a sale on the automatic account with its VAT row.
  int64_t e1 = b.buchung("2025-06-10", "3400", "1600", 250, "Holz");
  b.buchung("2025-06-10", "1576", "1600", 47.5, "VSt 19 %", 0, 0, 19, "manual_vat", 0, e1, 1);
  int64_t v1 = b.buchung("2025-11-20", "1400", "8400", 300, "Verkauf Automatik");
  b.buchung("2025-11-20", "1400", "1776", 57, "USt 19 %", 0, 0, 19, "manual_vat", 0, v1, 1);
  b.buchung("2025-12-01", "1200", "1400", 357, "Zahlung");
  // Gross postings whose VAT share has no VAT row in the ledger: the
  // ledger holds the whole amount on the expense and the revenue account.
  b.buchung("2025-12-05", "4900", "1200", 119, "Bar ohne Steuerzeile", 100, 19, 19);
  b.buchung("2025-12-06", "1200", "8400", 238, "Automatik ohne Steuerzeile", 200, 38, 19);

  struct steuer {
    std::string konto;
    double satz;
  };
  const std::map<std::string, steuer> schluessel = {
      {"3", {"1776", 19}}, {"2", {"1771", 7}}, {"9", {"1576", 19}}, {"8", {"1571", 7}}};
  const std::map<std::string, steuer> automatik = {{"8400", {"1776", 19}}};
  const std::set<std::string> steuerseite = {"8300", "8400", "3400", "4900"};

  Exporter ex{b.db, b.uploads.path().string()};
  Auswahl a;
  a.BetriebID = b.betrieb;
  a.Von = "2025-01-01";
  a.Bis = "2025-12-31";
  a.Kontenlaenge = 4;
  Ergebnis e;
  auto zeilen = ex.journal(e.Betrieb, ladeKonten(b.db, 4), e, a);
  ASSERT_FALSE(zeilen.empty());
  std::map<std::string, double> stapel;
  for (const auto& z : zeilen) {
    std::string soll = z.Konto, haben = z.Gegenkonto;
    if (z.SollHaben == "H") std::swap(soll, haben);
    if (z.Generalumkehr) std::swap(soll, haben);
    // The gross amount splits on the revenue or expense side.
    std::optional<steuer> st;
    const std::string& seite = steuerseite.count(soll) ? soll : haben;
    if (auto it = schluessel.find(z.BU); it != schluessel.end()) st = it->second;
    else if (auto au = automatik.find(seite); au != automatik.end() && z.BU.empty()) st = au->second;
    double netto = st ? round2(z.Umsatz / (1 + st->satz / 100)) : z.Umsatz;
    double sign = seite == soll ? 1 : -1;
    stapel[soll == seite ? haben : soll] += (soll == seite ? -1 : 1) * z.Umsatz;
    stapel[seite] += sign * netto;
    if (st) stapel[st->konto] += sign * (z.Umsatz - netto);
  }
  std::map<std::string, double> hauptbuch;
  for (const auto& r : b.db.query("SELECT s.`account_number`, h.`account_number`, b.`amount` FROM `bookings` b JOIN "
                                  "`chart_of_accounts` s ON s.`id` = b.`debit_account_id` JOIN `chart_of_accounts` h "
                                  "ON h.`id` = b.`credit_account_id` WHERE b.`betrieb_id` = ?",
                                  {b.betrieb})) {
    hauptbuch[r.get<std::string>(0)] += r.get<double>(2);
    hauptbuch[r.get<std::string>(1)] -= r.get<double>(2);
  }
  for (auto& [konto, wert] : stapel) wert = round2(wert);
  for (auto& [konto, wert] : hauptbuch) wert = round2(wert);
  std::erase_if(stapel, [](const auto& kv) { return kv.second == 0; });
  std::erase_if(hauptbuch, [](const auto& kv) { return kv.second == 0; });
  EXPECT_EQ(stapel, hauptbuch);
}

// A quarter of ordinary business: sales at 19 % and 7 % paid less a cash
// discount, a credit note, a purchase with input tax and two § 13b services
// from another EU state, at 19 % (keyed) and at 7 % (no DATEV key: its
// self-assessment goes over as its own pair).
void quartal(Buecher& b) {
  b.konto("8736", "Gewährte Skonti 19 % USt", "revenue");
  b.konto("8731", "Gewährte Skonti 7 % USt", "revenue", 1);
  b.konto("3100", "Fremdleistungen", "expense");
  b.konto("1577", "Abziehbare Vorsteuer nach § 13b UStG 19 %", "asset");
  b.konto("1787", "Umsatzsteuer nach § 13b UStG 19 %", "liability");
  b.konto("1578", "Abziehbare Vorsteuer nach § 13b UStG 7 %", "asset");
  b.konto("1786", "Umsatzsteuer nach § 13b UStG 7 %", "liability");
  int64_t kunde = betriebe::testbasis::neuerKunde(b.db, "K-1", "Bau & Söhne");
  // RE-10: 1,000.00 at 19 % on the automatic account, 200.00 at 7 %.
  int64_t re = b.beleg("invoice", "RE-10", "2025-04-03", kunde, {{1000, 19, 1}, {200, 7, 1}});
  b.buchung("2025-04-03", "1400", "8400", 1000, "Ausgangsrechnung RE-10 (Erlös 19%)", 1000, 0, 19,
            "invoice_receivable", re);
  b.buchung("2025-04-03", "1400", "8300", 200, "Ausgangsrechnung RE-10 (Erlös 7%)", 200, 0, 7, "invoice_receivable",
            re);
  b.buchung("2025-04-03", "1400", "1776", 190, "Ausgangsrechnung RE-10 (USt 19%)", 0, 190, 0, "invoice_output_vat", re);
  b.buchung("2025-04-03", "1400", "1771", 14, "Ausgangsrechnung RE-10 (USt 7%)", 0, 14, 0, "invoice_output_vat", re);
  // Paid less 2 %: 23.80 at 19 % and 4.28 at 7 % (automatic account), each with its VAT child.
  int64_t zahlung = b.db.exec("INSERT INTO `payments` (`document_id`, `payment_date`, `amount`, `method`) VALUES (?, "
                              "'2025-04-10', 1375.92, 'bank')",
                              {re})
                        .lastInsertId;
  b.buchung("2025-04-10", "1200", "1400", 1375.92, "Zahlung RE-10", 0, 0, 0, "invoice_payment", zahlung);
  int64_t sk19 = b.buchung("2025-04-10", "8736", "1400", 20, "Skonto Rechnung RE-10 (19 %)", 20, 0, 19,
                           "invoice_skonto", zahlung);
  b.buchung("2025-04-10", "1776", "1400", 3.8, "Skonto Rechnung RE-10 – USt-Korrektur (19 %)", 0, 3.8, 19,
            "invoice_skonto", zahlung, sk19, 1);
  int64_t sk7 = b.buchung("2025-04-10", "8731", "1400", 4, "Skonto Rechnung RE-10 (7 %)", 4, 0, 7, "invoice_skonto",
                          zahlung);
  b.buchung("2025-04-10", "1771", "1400", 0.28, "Skonto Rechnung RE-10 – USt-Korrektur (7 %)", 0, 0.28, 7,
            "invoice_skonto", zahlung, sk7, 1);
  // GS-1: a credit note of 100.00 at 19 %.
  int64_t gs = b.beleg("credit_note", "GS-1", "2025-05-10", kunde, {{100, 19, 1}});
  b.buchung("2025-05-10", "8400", "1400", 100, "Storno Ausgangsrechnung GS-1 (Erlös 19%)", 100, 0, 19,
            "invoice_receivable_reverse", gs);
  b.buchung("2025-05-10", "1776", "1400", 19, "Storno Ausgangsrechnung GS-1 (USt 19%)", 0, 19, 0,
            "invoice_output_vat_reverse", gs);
  // Purchases as the ledger holds them: expense against the payable, input
  // tax, or the self-assessment of a § 13b service.
  auto eingang = [&](const std::string& nr, const std::string& datum, double netto, double steuer,
                     const std::string& konto, double rcSatz) {
    int64_t id = b.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `vendor_vat_id`, "
                           "`invoice_number`, `invoice_date`, `total_net`, `total_tax`, `total_gross`, "
                           "`source_format`, `status`, `main_db_expense_account_id`, `reverse_charge_mode`, "
                           "`reverse_charge_rate`) VALUES (?, 'Studio Nord ApS', 'DK12345678', ?, ?, ?, ?, ?, "
                           "'manual', 'booked', ?, ?, ?)",
                           {b.betrieb, nr, datum, netto, steuer, netto + steuer, b.k.at(konto),
                            rcSatz > 0 ? db::Value("reverse_charge_13b") : db::Value(),
                            rcSatz > 0 ? db::Value(rcSatz) : db::Value()})
                     .lastInsertId;
    b.db.exec("INSERT INTO `incoming_invoice_items` (`incoming_invoice_id`, `description`, `tax_rate`, `line_net`, "
              "`line_tax`) VALUES (?, 'Leistung', ?, ?, ?)",
              {id, steuer > 0 ? 19.0 : 0.0, netto, steuer});
    b.buchung(datum, konto, "1600", netto, "Eingangsrechnung " + nr + " (Aufwand netto)", netto, 0, 0,
              "incoming_invoice_expense", id);
    if (steuer > 0)
      b.buchung(datum, "1576", "1600", steuer, "Eingangsrechnung " + nr + " (Vorsteuer 19%)", 0, steuer, 19,
                "incoming_invoice_input_vat", id, 0, 1);
    if (rcSatz > 0) {
      const bool sieben = rcSatz < 10;
      const double rc = round2(netto * rcSatz / 100);
      b.buchung(datum, sieben ? "1578" : "1577", sieben ? "1786" : "1787", rc,
                "Steuerschuldumkehr (Reverse Charge § 13b UStG) zu " + nr, netto, rc, rcSatz,
                "incoming_invoice_reverse_charge", id, 0, 1);
    }
    return id;
  };
  eingang("ER-20", "2025-05-15", 1000, 0, "3100", 19);
  eingang("ER-21", "2025-05-16", 100, 0, "3100", 7);
  int64_t er22 = eingang("ER-22", "2025-06-02", 500, 95, "3400", 0);
  b.buchung("2025-06-20", "1600", "1200", 595, "Zahlung ER-22", 0, 0, 0, "incoming_invoice_payment", er22);
}

// The batches of the quarter, read back by Python's csv module, which
// applies the DATEV keys and the automatic accounts itself: per account they
// move the books as the ledger does, both as invoice batches with the
// journal without invoices and as the full journal alone.
void quartalPruefen(Buecher& b) {
  quartal(b);
  const std::string regeln = R"({"automatik": {"8400": [19, "1776", null], "8731": [7, "1771", null]},
      "schluessel": {"3": [19, "1776", null], "2": [7, "1771", null], "9": [19, "1576", null], "8": [7, "1571", null],
      "46": [19, "1577", "1787"], "94": [19, "1577", "1787"], "91": [7, "1578", "1786"], "40": [0, "", null]},)";
  const std::string erwartet = hauptbuchSalden(b.db, b.betrieb);
  std::string erfolg;
  for (const auto& k : erfolgskonten(b.db)) erfolg += std::string(erfolg.empty() ? "" : ", ") + "\"" + k + "\"";

  Exporter ex{b.db, b.uploads.path().string()};
  for (bool ohneRechnungen : {true, false}) {
    SCOPED_TRACE(ohneRechnungen ? "Rechnungsstapel und Journal o. Re." : "Journal allein");
    Auswahl a;
    a.BetriebID = b.betrieb;
    a.Von = "2025-04-01";
    a.Bis = "2025-06-30";
    a.Journal = true;
    a.Rechnungsausgang = a.Rechnungseingang = a.JournalOhneRechnungen = ohneRechnungen;
    auto e = ex.Erzeugen(a);
    testutil::TempDir aus;
    testutil::writeFile(aus.path() / "export.zip", e.ZIP());
    testutil::writeFile(aus.path() / "leser.py", kDatevLeser);
    testutil::writeFile(aus.path() / "regeln.json", regeln + " \"erfolg\": [" + erfolg + "]}");
    auto [rc, summen] =
        ausfuehren("cd " + aus.path().string() + " && unzip -q export.zip && python3 leser.py . regeln.json");
    ASSERT_EQ(rc, 0) << summen;
    EXPECT_EQ(summen, erwartet);
    // The protocol names the service no key fits; the keyed one needs no word.
    std::string hinweise;
    for (const auto& h : e.Hinweise) hinweise += h + "\n";
    if (ohneRechnungen)
      EXPECT_NE(hinweise.find("ER-21: Steuer der Selbstveranlagung 7,00 € als eigene Buchung 1578 an 1786 ohne "
                              "Steuerschlüssel übergeben."),
                std::string::npos)
          << hinweise;
    else
      EXPECT_NE(hinweise.find("Steuer nach § 13b/innergemeinschaftlichem Erwerb ohne passenden Steuerschlüssel"),
                std::string::npos)
          << hinweise;
    EXPECT_EQ(hinweise.find("ER-20:"), std::string::npos) << hinweise;
  }
  // The keyed rows: the § 13b service with key 46 at its net amount, the
  // cash discounts as one gross row each (key 3, and none on the automatic account).
  Auswahl a;
  a.BetriebID = b.betrieb;
  a.Von = "2025-04-01";
  a.Bis = "2025-06-30";
  a.Kontenlaenge = 4;
  Ergebnis e;
  const auto idx = ladeKonten(b.db, 4);
  std::vector<std::string> gesehen;
  for (const auto& z : ex.journal(e.Betrieb, idx, e, a))
    for (const char* nr : {"3100", "8736", "8731", "1771", "1578"})
      if (z.Konto == nr || z.Gegenkonto == nr) {
        gesehen.push_back(z.SollHaben + " " + z.Konto + "/" + z.Gegenkonto + " " + betrag(z.Umsatz) + " BU " + z.BU);
        break;
      }
  // Keyed rows carry the account DATEV splits the tax from as their contra account.
  EXPECT_EQ(gesehen, (std::vector<std::string>{"H 1400/8736 23,80 BU 3", "S 8731/1400 4,28 BU ",
                                                "H 1600/3100 1000,00 BU 46", "S 3100/1600 100,00 BU ",
                                                "S 1578/1786 7,00 BU "}));
}

TEST(Export, QuartalsstapelWieDieBuecher) {
  Buecher b;
  quartalPruefen(b);
}

TEST(Export, QuartalsstapelWieDieBuecherAufMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  Buecher b(srv);
  quartalPruefen(b);
}

// The period cut at the fiscal-year boundaries.
TEST(Export, Wirtschaftsjahresabschnitte) {
  Buecher b;
  // Only the years of the test: the installation brings the year it was installed in.
  b.db.exec("DELETE FROM `fiscal_years` WHERE `id` <> ?", {b.jahr});
  b.db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES ('2026/2027', '2026-04-01', "
            "'2027-03-31')");
  Exporter ex{b.db, b.uploads.path().string()};
  struct Fall {
    const char *von, *bis, *teile;
  } faelle[] = {
      {"2025-03-01", "2025-03-31", "2025-03-01..2025-03-31@2025-01-01"},
      {"2025-12-15", "2026-01-15", "2025-12-15..2025-12-31@2025-01-01 2026-01-01..2026-01-15@2026-01-01"},
      // 2026 up to March has no year: its calendar year, until the shifted year begins.
      {"2025-12-01", "2026-05-31",
       "2025-12-01..2025-12-31@2025-01-01 2026-01-01..2026-03-31@2026-01-01 2026-04-01..2026-05-31@2026-04-01"},
      {"2027-03-01", "2027-04-30", "2027-03-01..2027-03-31@2026-04-01 2027-04-01..2027-04-30@2027-01-01"},
  };
  for (const auto& f : faelle) {
    std::string text;
    for (const auto& t : ex.wirtschaftsjahresabschnitte(f.von, f.bis))
      text += (text.empty() ? "" : " ") + t.Von + ".." + t.Bis + "@" + t.WJBeginn;
    EXPECT_EQ(text, f.teile) << f.von << " " << f.bis;
  }
}

// An export over the turn of the year: every booking batch lies in one
// fiscal year (header WJ-Beginn, period and every row's date), one batch
// per year, each named by its part of the period; a part without rows gets
// no batch, the protocol names it, and a batch keeps one file at least.
void jahreswechsel(Buecher& b) {
  b.db.exec("DELETE FROM `fiscal_years` WHERE `id` <> ?", {b.jahr});
  const int64_t jahr2026 = b.db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES ('2026', "
                                     "'2026-01-01', '2026-12-31')")
                               .lastInsertId;
  int64_t kunde = betriebe::testbasis::neuerKunde(b.db, "K-1", "Bau & Söhne");
  for (const auto& [nr, datum] : {std::pair{"RE-1", "2025-12-20"}, {"RE-2", "2026-01-05"}}) {
    b.jahr = std::string(datum) < "2026" ? b.jahr : jahr2026;
    const int64_t re = b.beleg("invoice", nr, datum, kunde, {{100, 19, 1}});
    b.buchung(datum, "1400", "8400", 100, std::string("Ausgangsrechnung ") + nr, 100, 0, 19, "invoice_receivable", re);
    b.buchung(datum, "1400", "1776", 19, std::string("Ausgangsrechnung ") + nr + " (USt)", 0, 19, 0,
              "invoice_output_vat", re);
    // Incoming invoices in December only.
    if (std::string(datum) < "2026")
      b.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
                "`total_net`, `total_tax`, `total_gross`, `source_format`, `status`, `main_db_expense_account_id`) "
                "VALUES (?, 'Holz GmbH', ?, ?, 10, 1.9, 11.9, 'manual', 'booked', ?)",
                {b.betrieb, std::string("ER-") + nr, datum, b.k["3400"]});
    b.buchung(datum, "4900", "1200", 7, "Porto");
  }
  Exporter ex{b.db, b.uploads.path().string()};
  Auswahl a;
  a.BetriebID = b.betrieb;
  a.Von = "2025-12-15";
  a.Bis = "2026-01-15";
  a.Rechnungsausgang = a.Rechnungseingang = a.Journal = true;
  auto e = ex.Erzeugen(a);
  std::vector<std::string> namen;
  for (const auto& d : e.Dateien) namen.push_back(d.Name);
  EXPECT_EQ(namen, (std::vector<std::string>{
                       "EXTF_Buchungsstapel_Rechnungsausgang_tischlerei-nord_20251215_20251231.csv",
                       "EXTF_Buchungsstapel_Rechnungsausgang_tischlerei-nord_20260101_20260115.csv",
                       "EXTF_Buchungsstapel_Rechnungseingang_tischlerei-nord_20251215_20251231.csv",
                       "EXTF_Buchungsstapel_Journal_tischlerei-nord_20251215_20251231.csv",
                       "EXTF_Buchungsstapel_Journal_tischlerei-nord_20260101_20260115.csv",
                       "Protokoll_tischlerei-nord_20251215_20260115.txt"}));
  int64_t zeilen = 0;
  for (size_t i = 0; i + 1 < e.Dateien.size(); ++i) {
    SCOPED_TRACE(e.Dateien[i].Name);
    const bool dezember = e.Dateien[i].Name.find("_20251215_") != std::string::npos;
    auto teile = split(e.Dateien[i].bytes(), '\n');
    ASSERT_GE(teile.size(), 3u);
    auto kopf = split(teile[0], ';');
    ASSERT_GT(kopf.size(), 16u);
    EXPECT_EQ(kopf[12], dezember ? "20250101" : "20260101");  // WJ-Beginn
    EXPECT_EQ(kopf[14], dezember ? "20251215" : "20260101");  // Datum vom
    EXPECT_EQ(kopf[15], dezember ? "20251231" : "20260115");  // Datum bis
    EXPECT_EQ(kopf[16], dezember ? "\"" + kopf[16].substr(1, kopf[16].find(' ') - 1) + " 15.12.25-31.12.25\""
                                 : "\"" + kopf[16].substr(1, kopf[16].find(' ') - 1) + " 01.01.26-15.01.26\"");
    auto spalten = split(teile[1], ';');
    const size_t belegdatum = size_t(std::find(spalten.begin(), spalten.end(), "Belegdatum") - spalten.begin());
    ASSERT_LT(belegdatum, spalten.size());
    size_t hier = 0;
    for (size_t z = 2; z < teile.size(); ++z) {
      if (trim(teile[z]).empty()) continue;
      auto felder = split(teile[z], ';');
      ASSERT_GT(felder.size(), belegdatum);
      EXPECT_EQ(felder[belegdatum].substr(2, 2), dezember ? "12" : "01") << teile[z];
      ++hier;
    }
    EXPECT_GE(hier, 1u);
    zeilen += int64_t(hier);
  }
  EXPECT_EQ(e.Zaehler["Rechnungsausgang"] + e.Zaehler["Rechnungseingang"] + e.Zaehler["Journal"], zeilen);
  const std::string& prot = e.Dateien.back().Inhalt;
  EXPECT_NE(prot.find("WJ-Beginn 01.01.2025, 01.01.2026"), std::string::npos) << prot;
  EXPECT_NE(join(e.Hinweise, "\n").find("Der Zeitraum umfasst 2 Geschäftsjahre"), std::string::npos);
  const std::string leer =
      "Kein Buchungsstapel Rechnungseingang für 01.01.2026–15.01.2026: in diesem Teil des Zeitraums "
      "(Geschäftsjahr ab 01.01.2026) gibt es keine Buchungen.";
  EXPECT_NE(prot.find("  - " + leer + "\n"), std::string::npos) << prot;
  EXPECT_EQ(prot.find("Rechnungseingang_tischlerei-nord_20260101"), std::string::npos) << prot;

  // No part with rows: no batch file at all, each part named.
  a.Von = "2025-12-21";
  a.Rechnungsausgang = a.Journal = false;
  namen.clear();
  e = ex.Erzeugen(a);
  for (const auto& d : e.Dateien) namen.push_back(d.Name);
  EXPECT_EQ(namen, (std::vector<std::string>{"Protokoll_tischlerei-nord_20251221_20260115.txt"}));
  EXPECT_EQ(e.Zaehler["Rechnungseingang"], 0);
  EXPECT_NE(join(e.Hinweise, "\n").find(leer), std::string::npos);
  EXPECT_NE(join(e.Hinweise, "\n").find("Kein Buchungsstapel Rechnungseingang für 21.12.2025–31.12.2025: in diesem "
                                        "Teil des Zeitraums (Geschäftsjahr ab 01.01.2025) gibt es keine Buchungen."),
            std::string::npos)
      << join(e.Hinweise, "\n");
}

TEST(Export, JahreswechselJeGeschaeftsjahrEinStapel) {
  Buecher b;
  jahreswechsel(b);
}

TEST(Export, JahreswechselJeGeschaeftsjahrEinStapelAufMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  Buecher b(srv);
  jahreswechsel(b);
}

TEST(Export, JournalUndGoBDAufMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  Buecher b(srv);
  journalFaelle(b);
  Exporter ex{b.db, b.uploads.path().string()};
  Auswahl a;
  a.BetriebID = b.betrieb;
  a.Von = "2025-03-01";
  a.Bis = "2025-03-31";
  a.Journal = a.Stammdaten = a.GoBD = a.Rechnungsausgang = a.Rechnungseingang = true;
  auto e = ex.Erzeugen(a);
  EXPECT_EQ(e.Zaehler["Journal"], 6);
  EXPECT_EQ(e.Zaehler["GoBD Buchungen"], 9);
  EXPECT_EQ(e.Zaehler["Kontenbeschriftungen"], 1);
}

// Postings are read page by page; a page may end inside a day, and rows of
// that day must follow exactly once, in (date, id) order, on both engines.
void seitenweiseFaelle(Buecher& b) {
  // Entered out of date order, so that the ids alone do not give the order.
  std::vector<std::pair<std::string, int64_t>> folge;
  for (const char* datum : {"2025-02-01", "2025-01-05", "2025-01-02", "2025-02-01", "2025-01-02", "2025-01-05",
                            "2025-01-02"})
    folge.emplace_back(datum, b.buchung(datum, "1200", "1400", 10, "Zahlung"));
  std::sort(folge.begin(), folge.end());
  std::vector<int64_t> erwartet;
  for (const auto& [datum, id] : folge) erwartet.push_back(id);
  b.buchung("2026-01-01", "1200", "1400", 10, "außerhalb des Zeitraums");
  for (size_t seite : {1u, 2u, 3u, 7u, 100u}) {
    std::vector<int64_t> gelesen;
    buchungenSeitenweise(b.db,
                         "SELECT b.`id`, b.`booking_date` FROM `bookings` b WHERE b.`betrieb_id` = ?", {b.betrieb},
                         "2025-01-01", "2025-12-31", 1,
                         [&](const db::Row& r) { gelesen.push_back(r.get<int64_t>(0)); }, seite);
    EXPECT_EQ(gelesen, erwartet) << "Seite " << seite;
  }
}

TEST(Export, BuchungenSeitenweiseLueckenlos) {
  Buecher b;
  seitenweiseFaelle(b);
}

TEST(Export, BuchungenSeitenweiseAufMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  Buecher b(srv);
  seitenweiseFaelle(b);
}

// Read in small steps (pages of one posting, a journal window per day) the
// export gives the same bytes as with the default steps and as in one piece;
// pairs of postings across days stay pairs.
void stueckweiseFaelle(Buecher& b) {
  journalFaelle(b);
  int64_t p3 = b.buchung("2025-03-10", "4900", "1200", 200, "Werkzeug");
  b.buchung("2025-03-12", "1576", "1200", 38, "VSt 19 %", 0, 0, 19, "manual_vat", 0, p3, 1);
  b.buchung("2025-03-15", "1200", "8300", 100, "Kasse Teil", 0, 0, 0, "kasse", 88);
  b.buchung("2025-03-16", "1200", "1776", 19, "USt 19 %", 0, 0, 19, "kasse_vat", 88, 0, 1);
  for (int i = 0; i < 5; ++i) b.buchung("2025-03-2" + std::to_string(i), "1200", "1400", 10 + i, "Zahlung");
  int64_t kunde = betriebe::testbasis::neuerKunde(b.db, "K-1", "Bau & Söhne");
  b.db.exec("UPDATE `customers` SET `debitor_number` = '10000' WHERE `id` = ?", {kunde});
  for (int i = 0; i < 4; ++i)
    b.beleg(i == 3 ? "credit_note" : "invoice", "RE-" + std::to_string(i), i % 2 ? "2025-03-03" : "2025-03-02",
            kunde, {{100, 19, 1}, {50, 7, 1}});
  // Self-billing credit notes between and on the days of incoming invoices.
  for (const char* datum : {"2025-03-02", "2025-03-03"}) b.beleg("self_billing", "GA-" + std::string(datum), datum, kunde, {{40, 19, 1}});
  for (const char* datum : {"2025-03-04", "2025-03-02"})
    b.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
              "`total_net`, `total_tax`, `total_gross`, `source_format`, `status`, `main_db_expense_account_id`) "
              "VALUES (?, 'Holz GmbH', ?, ?, 10, 1.9, 11.9, 'manual', 'booked', ?)",
              {b.betrieb, std::string("ER-") + datum, datum, b.k["3400"]});

  Exporter ex{b.db, b.uploads.path().string()};
  ex.ExportiertVon = "Test";
  ex.Zeitpunkt = std::chrono::system_clock::from_time_t(1750000000);
  Auswahl a;
  a.BetriebID = b.betrieb;
  a.Von = "2025-03-01";
  a.Bis = "2025-03-31";
  a.Rechnungsausgang = a.Rechnungseingang = a.Journal = a.Stammdaten = a.Belege = a.GoBD = true;
  std::vector<std::pair<std::string, std::string>> erster;
  for (size_t seite : {size_t{0}, size_t{1}, size_t{2}, size_t{1} << 30}) {
    ex.Seite = seite;
    auto e = ex.Erzeugen(a);
    std::vector<std::pair<std::string, std::string>> lauf;
    for (const auto& d : e.Dateien) lauf.emplace_back(d.Name, d.bytes());
    lauf.emplace_back("Hinweise", join(e.Hinweise, "\n"));
    if (erster.empty()) {
      erster = lauf;
      ASSERT_EQ(lauf.front().first.rfind("EXTF_Buchungsstapel_Rechnungsausgang", 0), 0u);
      ASSERT_EQ(lauf[2].first.rfind("EXTF_Buchungsstapel_Journal", 0), 0u);
      // The tax row two days after its posting is taken into it: 238,00.
      EXPECT_NE(lauf[2].second.find("238,00;\"H\";\"EUR\";;;;1200;4900;\"9\""), std::string::npos) << lauf[2].second;
      EXPECT_NE(lauf[2].second.find("119,00;\"S\";\"EUR\";;;;1200;8300;\"3\";1503"), std::string::npos);
      EXPECT_EQ(e.Zaehler["Rechnungsausgang"], 8);
      // The invoice batches as a sort of all their rows would give them.
      auto betrieb = betriebe::Repository(b.db).Get(b.betrieb);
      Auswahl voll = a;
      voll.Kontenlaenge = 4;
      Ergebnis leer;
      Exporter ref{b.db, b.uploads.path().string()};
      for (auto [i, zeilen] : {std::pair{0, ref.rechnungsausgang(betrieb, ladeKonten(b.db, 4), leer, voll)},
                               std::pair{1, ref.rechnungseingang(betrieb, ladeKonten(b.db, 4), leer, voll)}}) {
        sortiereZeilen(zeilen);
        std::string daten;
        for (const auto& z : zeilen) daten += ansi(datevZeile(z.felder()));
        const std::string& datei = lauf[static_cast<size_t>(i)].second;
        size_t zweite = datei.find("\r\n", datei.find("\r\n") + 2) + 2;
        EXPECT_EQ(datei.substr(zweite), daten) << lauf[static_cast<size_t>(i)].first;
      }
      EXPECT_EQ(e.Zaehler["Rechnungseingang"], 4);
      continue;
    }
    ASSERT_EQ(lauf.size(), erster.size()) << "Seite " << seite;
    for (size_t i = 0; i < lauf.size(); ++i) {
      EXPECT_EQ(lauf[i].first, erster[i].first) << "Seite " << seite;
      EXPECT_TRUE(lauf[i].second == erster[i].second) << "Seite " << seite << ": " << lauf[i].first;
    }
  }
}

TEST(Export, StueckweiseGleicheBytes) {
  Buecher b;
  stueckweiseFaelle(b);
}

TEST(Export, StueckweiseGleicheBytesAufMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  Buecher b(srv);
  stueckweiseFaelle(b);
}

// The journal batch and the GoBD postings table come from one pass over
// the period; each must hold the bytes it has when written on its own. The
// passes differ in what they keep: the journal leaves cancelled postings out
// and counts those of no business, the table keeps cancelled ones and takes
// those of no business only when asked.
TEST(Export, JournalUndGoBDAusEinemDurchgang) {
  Buecher b;
  journalFaelle(b);
  int64_t weg = b.buchung("2025-03-06", "1200", "8300", 30, "storniert");
  b.db.exec("UPDATE `bookings` SET `is_cancelled` = 1 WHERE `id` = ?", {weg});
  int64_t frei = b.buchung("2025-03-07", "1200", "1400", 20, "ohne Betrieb");
  testutil::ohneKorrekturschutz(b.db, [&] { b.db.exec("UPDATE `bookings` SET `betrieb_id` = NULL WHERE `id` = ?", {frei}); });
  Exporter ex{b.db, b.uploads.path().string()};
  ex.ExportiertVon = "Test";
  ex.Zeitpunkt = std::chrono::system_clock::from_time_t(1750000000);
  auto lauf = [&](bool journal, bool gobd, bool ohneBetrieb) {
    Auswahl a;
    a.BetriebID = b.betrieb;
    a.Von = "2025-03-01";
    a.Bis = "2025-03-31";
    a.Journal = journal;
    a.GoBD = gobd;
    a.JournalOhneBetrieb = ohneBetrieb;
    auto e = ex.Erzeugen(a);
    std::map<std::string, std::string> dateien;
    for (const auto& d : e.Dateien)
      if (d.Name.rfind("Protokoll_", 0) != 0) dateien[d.Name] = d.bytes();
    return std::pair{dateien, e};
  };
  for (bool ohneBetrieb : {false, true}) {
    auto [beide, e] = lauf(true, true, ohneBetrieb);
    auto [nurJournal, ej] = lauf(true, false, ohneBetrieb);
    auto [nurGoBD, eg] = lauf(false, true, ohneBetrieb);
    ASSERT_EQ(nurJournal.size(), 1u);
    ASSERT_EQ(nurGoBD.size(), 1u);
    std::map<std::string, std::string> getrennt = nurJournal;
    getrennt.insert(nurGoBD.begin(), nurGoBD.end());
    EXPECT_TRUE(beide == getrennt) << "ohne Betrieb " << ohneBetrieb;
    EXPECT_EQ(e.Hinweise, ej.Hinweise);
    // Nine postings of the business, the cancelled one in the table only,
    // the one of no business where asked for.
    EXPECT_EQ(e.Zaehler["Journal"], ohneBetrieb ? 7 : 6);
    EXPECT_EQ(e.Zaehler["GoBD Buchungen"], ohneBetrieb ? 11 : 10);
    EXPECT_EQ(e.Zaehler["GoBD Buchungen"], eg.Zaehler["GoBD Buchungen"]);
  }
}

// The journal takes booking type, order number and, for a released down
// payment, the document number from the posting's sales document, also when
// every day is a window of its own.
TEST(Export, JournalBuchungstypAusDemBeleg) {
  Buecher b;
  int64_t kunde = betriebe::testbasis::neuerKunde(b.db, "K-1", "Bau & Söhne");
  int64_t projekt = b.db.exec("INSERT INTO `erp_projects` (`project_number`, `name`) VALUES ('P-9', 'Dach')")
                        .lastInsertId;
  auto dokument = [&](const std::string& nummer, const std::string& art, db::Value auftrag) {
    int64_t id = b.beleg("invoice", nummer, "2025-03-01", kunde, {{100, 19, 1}});
    b.db.exec("UPDATE `documents` SET `invoice_kind` = ?, `order_number` = ?, `project_id` = ? WHERE `id` = ?",
              {art, auftrag, projekt, id});
    return id;
  };
  int64_t schluss = dokument("RE-1", "final", "A-77");
  int64_t normal = dokument("RE-2", "standard", "A-78");
  int64_t anzahlung = dokument("AZ-1", "down_payment", db::Value());
  int64_t aufloesung = dokument("RE-3", "final", "A-79");
  struct fall {
    std::string quelle;
    int64_t beleg;
    std::string typ, auftrag, belegfeld;
  };
  const std::vector<fall> faelle = {
      {"invoice_receivable", schluss, "SR", "A-77", "B-"},
      {"invoice_receivable", normal, "", "", "B-"},
      {"invoice_down_payment", anzahlung, "AG", "P-9", "B-"},
      {"invoice_down_payment_release", aufloesung, "SU", "A-79", "RE-3"},
      {"invoice_receivable", 999999, "", "", "B-"},
      {"invoice_payment", schluss, "", "", "B-"},
  };
  for (size_t i = 0; i < faelle.size(); ++i)
    b.buchung("2025-03-0" + std::to_string(i + 1), "1400", "1200", 10, faelle[i].quelle, 0, 0, 0, faelle[i].quelle,
              faelle[i].beleg);
  for (size_t seite : {size_t{0}, size_t{1}}) {
    Exporter ex{b.db, b.uploads.path().string()};
    ex.Seite = seite;
    Auswahl a;
    a.BetriebID = b.betrieb;
    a.Von = "2025-03-01";
    a.Bis = "2025-03-31";
    a.Kontenlaenge = 4;
    Ergebnis e;
    auto zeilen = ex.journal(e.Betrieb, ladeKonten(b.db, 4), e, a);
    ASSERT_EQ(zeilen.size(), faelle.size());
    for (size_t i = 0; i < faelle.size(); ++i) {
      EXPECT_EQ(zeilen[i].Buchungstyp, faelle[i].typ) << i << " Seite " << seite;
      EXPECT_EQ(zeilen[i].Auftragsnr, faelle[i].auftrag) << i << " Seite " << seite;
      EXPECT_EQ(zeilen[i].Belegfeld1.rfind(faelle[i].belegfeld, 0), 0u) << zeilen[i].Belegfeld1;
    }
  }
}

TEST(Export, EingangsrechnungCentausgleichUndFremdwaehrung) {
  Buecher b;
  auto rechnung = [&](const std::string& nr, double gross, const std::string& waehrung, double kurs,
                      const std::vector<std::array<double, 3>>& pos) {
    int64_t id = b.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, "
                           "`invoice_date`, `total_net`, `total_tax`, `total_gross`, `currency`, `exchange_rate`, "
                           "`source_format`, `status`, `main_db_expense_account_id`) VALUES (?, 'Holz GmbH', ?, "
                           "'2025-05-02', 0, 0, ?, ?, ?, 'manual', 'booked', ?)",
                           {b.betrieb, nr, gross, waehrung, kurs > 0 ? db::Value(kurs) : db::Value(), b.k["3400"]})
                     .lastInsertId;
    for (auto& p : pos)
      b.db.exec("INSERT INTO `incoming_invoice_items` (`incoming_invoice_id`, `description`, `tax_rate`, "
                "`line_net`, `line_tax`) VALUES (?, 'Bretter', ?, ?, ?)",
                {id, p[1], p[0], p[2]});
    return id;
  };
  rechnung("ER-1", 100.00, "EUR", 0, {{50.42, 19, 9.58}, {33.61, 19, 6.38}});  // items give 99.99
  rechnung("ER-2", 130.90, "USD", 1.1, {{110, 19, 20.9}});
  rechnung("ER-3", 101.00, "EUR", 0, {{84.03, 19, 15.97}});  // one euro off: left alone
  Exporter ex{b.db, b.uploads.path().string()};
  Auswahl a;
  a.BetriebID = b.betrieb;
  a.Von = "2025-05-01";
  a.Bis = "2025-05-31";
  a.Kontenlaenge = 4;
  Ergebnis e;
  auto zeilen = ex.rechnungseingang(betriebe::Repository(b.db).Get(b.betrieb), ladeKonten(b.db, 4), e, a);
  ASSERT_EQ(ex.eingangsBelege.size(), 3u);
  EXPECT_DOUBLE_EQ(ex.eingangsBelege[0].Zeilen[0].Netto, 84.04);
  EXPECT_DOUBLE_EQ(ex.eingangsBelege[0].Zeilen[0].Brutto, 100.00);
  EXPECT_DOUBLE_EQ(ex.eingangsBelege[1].Zeilen[0].Netto, 100.00);
  EXPECT_DOUBLE_EQ(ex.eingangsBelege[1].Zeilen[0].Steuer, 19.00);
  EXPECT_DOUBLE_EQ(ex.eingangsBelege[2].Zeilen[0].Brutto, 100.00);
  ASSERT_EQ(zeilen.size(), 3u);
  // Beside the payable ledger account the keyed expense is the contra account.
  EXPECT_EQ(zeilen[0].Konto, "1600");
  EXPECT_EQ(zeilen[0].Gegenkonto, "3400");
  EXPECT_EQ(zeilen[0].SollHaben, "H");
  EXPECT_EQ(zeilen[0].BU, "9");
  bool kurs = false;
  for (const auto& h : e.Hinweise) kurs |= h == "ER-2: Fremdwährung USD, mit Kurs 1.100000 in EUR umgerechnet.";
  EXPECT_TRUE(kurs);
}

// A final invoice whose down payment (booked on its own) was set off: its
// positions stay in full, its breakdown carries the rest; the batch hands
// on the rest per rate and expense account, not the positions.
TEST(Export, SchlussrechnungNachVerrechneterAnzahlung) {
  Buecher b;
  const int64_t id = b.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, "
                               "`invoice_date`, `total_net`, `total_tax`, `total_gross`, `currency`, `source_format`, "
                               "`status`, `main_db_expense_account_id`, `invoice_kind`) VALUES (?, 'Dach GmbH', "
                               "'SR-1', '2025-05-02', 34000, 5980, 39980, 'EUR', 'xrechnung_ubl', 'booked', ?, 'final')",
                               {b.betrieb, b.k["3400"]})
                           .lastInsertId;
  for (auto [satz, netto, steuer, konto] : std::vector<std::tuple<double, double, double, std::string>>{
           {19, 30000, 5700, "3400"}, {19, 10000, 1900, "4900"}, {7, 5000, 350, "3400"}})
    b.db.exec("INSERT INTO `incoming_invoice_items` (`incoming_invoice_id`, `description`, `tax_rate`, `line_net`, "
              "`line_tax`, `expense_account_id`) VALUES (?, 'Dach', ?, ?, ?, ?)",
              {id, satz, netto, steuer, b.k[konto]});
  for (auto [satz, netto, steuer] : std::vector<std::tuple<double, double, double>>{{19, 30000, 5700}, {7, 4000, 280}})
    b.db.exec("INSERT INTO `incoming_invoice_taxes` (`incoming_invoice_id`, `tax_rate`, `net_amount`, `tax_amount`) "
              "VALUES (?, ?, ?, ?)",
              {id, satz, netto, steuer});
  Exporter ex{b.db, b.uploads.path().string()};
  Auswahl a;
  a.BetriebID = b.betrieb;
  a.Von = "2025-05-01";
  a.Bis = "2025-05-31";
  a.Kontenlaenge = 4;
  Ergebnis e;
  ex.rechnungseingang(betriebe::Repository(b.db).Get(b.betrieb), ladeKonten(b.db, 4), e, a);
  ASSERT_EQ(ex.eingangsBelege.size(), 1u);
  std::vector<std::tuple<std::string, double, double, double>> zeilen;
  double brutto = 0;
  for (const auto& z : ex.eingangsBelege[0].Zeilen) {
    zeilen.push_back({z.Aufwand ? z.Aufwand->Nummer : "", z.Satz, z.Netto, z.Steuer});
    brutto += z.Brutto;
  }
  const std::vector<std::tuple<std::string, double, double, double>> erwartet = {
      {"3400", 19, 22500, 4275}, {"4900", 19, 7500, 1425}, {"3400", 7, 4000, 280}};
  EXPECT_EQ(zeilen, erwartet);
  EXPECT_DOUBLE_EQ(round2(brutto), 39980);
}

// Every file of a full export, read back by independent readers: Python's
// csv module (cp1252, ";"), xmllint (well-formed, the GDPdU DTD), unzip.
// Outside text that begins a formula (a customer's name from a shop order,
// a supplier's from a received e-invoice, a booking text, an invoice
// number, the exporting user's name) reaches no file of the export as one:
// every CSV of it, the EXTF files and the GoBD tables, opened by
// LibreOffice holds no formula cell, and the header keeps field 9 to its
// 25 characters.
TEST(Export, KeineFormelZelleInLibreOffice) {
  ASSERT_TRUE(testutil::csvAlsOdsInhalt("a;b")) << "LibreOffice (soffice) fehlt";
  Buecher b;
  const std::string formel = "=HYPERLINK(\"http://127.0.0.1:1/x\",\"x\")";
  const int64_t kunde = betriebe::testbasis::neuerKunde(b.db, "K-1", formel);
  b.db.exec("UPDATE `customers` SET `debitor_number` = '10000', `phone` = '+49 30 1234' WHERE `id` = ?", {kunde});
  const int64_t lieferant =
      b.db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`, `company`, `creditor_number`, `city`) VALUES ('L-1', '-', '+1', ?, '70000', '@SUMME(1;2)')",
                {formel})
          .lastInsertId;
  b.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `contact_id`, `vendor_name`, `invoice_number`, "
            "`invoice_date`, `total_net`, `total_tax`, `total_gross`, `source_format`, `status`, "
            "`main_db_expense_account_id`) VALUES (?, ?, ?, '+ER-1', '2025-06-07', 10, 1.9, 11.9, 'xrechnung_ubl', "
            "'paid', ?)",
            {b.betrieb, lieferant, formel, b.k["3400"]});
  const int64_t re = b.beleg("invoice", "-RE-1", "2025-06-03", kunde, {{100, 19, 1}});
  b.buchung("2025-06-03", "1400", "8400", 100, formel, 0, 0, 19, "invoice_receivable", re);
  b.buchung("2025-06-10", "1200", "1400", 119, "-Zahlung " + formel, 0, 0, 0, "invoice_payment", re);
  Exporter ex{b.db, b.uploads.path().string()};
  ex.ExportiertVon = "=1+2 Prüferin mit langem Namen";
  Auswahl a = b.juni();
  a.Rechnungsausgang = a.Rechnungseingang = a.Journal = a.Stammdaten = a.GoBD = true;
  const Ergebnis e = ex.Erzeugen(a);
  testutil::TempDir aus;
  testutil::writeFile(aus.path() / "export.zip", e.ZIP());
  auto [rc, text] = ausfuehren("cd " + aus.path().string() + " && unzip -q export.zip && mkdir g && cd g && unzip -q "
                               "../GoBD_*.zip");
  ASSERT_EQ(rc, 0) << text;
  int dateien = 0;
  for (const auto& d : std::filesystem::recursive_directory_iterator(aus.path())) {
    if (d.path().extension() != ".csv") continue;
    ++dateien;
    const std::string csv = testutil::readFile(d.path());
    const auto inhalt = testutil::csvAlsOdsInhalt(csv, ';');
    ASSERT_TRUE(inhalt && !inhalt->empty()) << d.path();
    EXPECT_EQ(inhalt->find("table:formula"), std::string::npos) << d.path() << "\n" << csv.substr(0, 3000);
  }
  EXPECT_GE(dateien, 14);
  const std::string dk = testutil::readFile(aus.path() / "EXTF_DebitorenKreditoren_tischlerei-nord.csv");
  EXPECT_NE(dk.find(";\"'=HYPERLINK(\"\"http://127.0.0.1:1/x\"\",\"\"x\"\")\";"), std::string::npos) << dk;
  EXPECT_NE(dk.find(";\"'+49 30 1234\";"), std::string::npos) << dk;
  // field 9: the user's name, neutralised and then cut to its 25 characters
  EXPECT_NE(dk.find(";;;\"'=1+2 Pr\xFC" "ferin mit langem\";"), std::string::npos) << dk.substr(0, 200);
  // the open-item key of invoice and payment: the same, without the sign
  const std::string ar =
      testutil::readFile(aus.path() / "EXTF_Buchungsstapel_Rechnungsausgang_tischlerei-nord_20250601_20250630.csv");
  EXPECT_NE(ar.find(";\"RE-1\";"), std::string::npos) << ar;
}

TEST(Export, AlleDateienVonFremdenLesernGelesen) {
  Buecher b;
  int64_t kunde = betriebe::testbasis::neuerKunde(b.db, "K-1", "Bau & Söhne");
  b.db.exec("UPDATE `customers` SET `debitor_number` = '10000', `vat_id` = 'gr 123 456 789' WHERE `id` = ?", {kunde});
  b.db.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `is_default`, `street`, `zip_code`, "
            "`city`, `country`) VALUES (?, 'billing', 1, 'Hauptstr. 1', '20095', 'Hamburg', 'de')",
            {kunde});
  int64_t r1 = b.beleg("invoice", "RE-1", "2025-06-03", kunde, {{100, 19, 2}, {50, 7, 1}});
  b.beleg("invoice", "RE-1_2", "2025-06-05", kunde, {{20, 19, 1}});
  b.beleg("credit_note", "GS 1/€", "2025-06-06", kunde, {{10, 19, 1}});
  // An incoming invoice with the number of the first sales invoice.
  b.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
            "`total_net`, `total_tax`, `total_gross`, `source_format`, `status`, `main_db_expense_account_id`) "
            "VALUES (?, 'Holz GmbH', 'RE-1', '2025-06-07', 10, 1.9, 11.9, 'manual', 'paid', ?)",
            {b.betrieb, b.k["3400"]});
  b.buchung("2025-06-03", "1400", "8400", 100, "RE-1", 0, 0, 19, "invoice_receivable", r1);
  b.buchung("2025-06-03", "1400", "8300", 50, "RE-1", 0, 0, 7, "invoice_receivable", r1);
  b.buchung("2025-06-10", "1200", "1400", 188.5, "Zahlung RE-1\n\"bar\"", 0, 0, 0, "invoice_payment", r1);
  testutil::writeFile(b.uploads.path() / "re1.pdf", "%PDF-1.4 fake");
  b.db.exec("UPDATE `documents` SET `pdf_path` = 'uploads/../re1.pdf' WHERE `id` = ?", {r1});

  Exporter ex{b.db, b.uploads.path().string()};
  ex.ExportiertVon = "Prüferin";
  Auswahl a = b.juni();
  a.Rechnungsausgang = a.Rechnungseingang = a.Journal = a.Stammdaten = a.Belege = a.GoBD = true;
  a.JournalOhneRechnungen = true;
  auto e = ex.Erzeugen(a);
  testutil::TempDir aus;
  auto zipPfad = aus.path() / "export.zip";
  testutil::writeFile(zipPfad, e.ZIP());
  auto [rc, text] = ausfuehren("cd " + aus.path().string() + " && unzip -q export.zip && unzip -t export.zip");
  ASSERT_EQ(rc, 0) << text;

  // EXTF files: 31 header fields, column line and every data line as wide as the category says.
  std::string py = R"(
import csv, sys, glob
breite = {'21': 125, '16': 254, '20': 3}
for name in sorted(glob.glob(sys.argv[1] + '/EXTF_*.csv')):
    roh = open(name, 'rb').read()
    assert roh.endswith(b'\r\n') and b'\n' not in roh.replace(b'\r\n', b''), name
    zeilen = list(csv.reader(open(name, encoding='cp1252', newline=''), delimiter=';'))
    kopf = zeilen[0]
    assert len(kopf) == 31 and kopf[0] == 'EXTF' and kopf[1] == '700', (name, kopf)
    w = breite[kopf[2]]
    for z in zeilen[1:]:
        assert len(z) == w, (name, len(z))
    print(name.split('/')[-1], kopf[2], kopf[3], kopf[4], len(zeilen) - 2)
)";
  testutil::writeFile(aus.path() / "extf.py", py);
  std::tie(rc, text) = ausfuehren("python3 " + (aus.path() / "extf.py").string() + " " + aus.path().string());
  ASSERT_EQ(rc, 0) << text;
  EXPECT_NE(text.find("EXTF_Buchungsstapel_Rechnungsausgang_tischlerei-nord_20250601_20250630.csv 21 "
                      "Buchungsstapel 13 4"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("EXTF_DebitorenKreditoren_tischlerei-nord.csv 16 Debitoren/Kreditoren 5 1"), std::string::npos)
      << text;
  EXPECT_NE(text.find("EXTF_Kontenbeschriftungen_tischlerei-nord.csv 20 Kontenbeschriftungen 2 1"), std::string::npos)
      << text;
  // The euro sign of the credit note's number stands as 0x80 in its booking text.
  std::string ar = testutil::readFile(aus.path() / "EXTF_Buchungsstapel_Rechnungsausgang_tischlerei-nord_20250601_"
                                                   "20250630.csv");
  EXPECT_NE(ar.find("Gutschrift GS 1/\x80"), std::string::npos);

  // The XML receipt archive: unique names (the fault: RE-1, RE-1, RE-1_2 gave RE-1_2 twice).
  std::string xmlZip = "Belege_DATEV-XML_tischlerei-nord_20250601_20250630.zip";
  std::tie(rc, text) = ausfuehren("cd " + aus.path().string() + " && mkdir x && cd x && unzip -q ../" + xmlZip +
                                  " && unzip -Z1 ../" + xmlZip + " && for f in *.xml; do xmllint --noout \"$f\" || "
                                  "exit 1; done");
  ASSERT_EQ(rc, 0) << text;
  EXPECT_EQ(text, "document.xml\nRE-1.xml\nRE-1.pdf\nRE-1_2.xml\nGS-1--.xml\nRE-1_3.xml\n");
  std::string doc = testutil::readFile(aus.path() / "x" / "document.xml");
  EXPECT_NE(doc.find("    <consultantNumber>1234567</consultantNumber>\n    <clientName>Tischlerei Nord</clientName>\n"),
            std::string::npos)
      << doc;
  EXPECT_NE(doc.find("      <extension xsi:type=\"File\" name=\"RE-1.pdf\"/>\n"), std::string::npos);
  std::string gs = testutil::readFile(aus.path() / "x" / "GS-1--.xml");
  EXPECT_NE(gs.find("  <invoice_info invoice_date=\"2025-06-06\" invoice_type=\"Gutschrift/Rechnungskorrektur\" "
                    "delivery_date=\"2025-06-06\" invoice_id=\"GS-1/-\"/>\n"),
            std::string::npos)
      << gs;
  EXPECT_NE(gs.find("  <invoice_party vat_id=\"GR123456789\">\n    <address name=\"Bau &amp; Söhne\" "
                    "street=\"Hauptstr. 1\" zip=\"20095\" city=\"Hamburg\" country=\"DE\" party_id=\"K-1\"/>\n    "
                    "<booking_info_bp bp_account_no=\"10000\"/>\n  </invoice_party>\n"),
            std::string::npos)
      << gs;
  EXPECT_NE(gs.find("    <price_line_amount tax=\"19.00\" currency=\"EUR\" net_price_line_amount=\"-10.00\" "
                    "gross_price_line_amount=\"-11.90\" tax_amount=\"-1.90\"/>\n"),
            std::string::npos)
      << gs;

  // GoBD: index valid against the DTD, ten tables with the index's column counts.
  std::string gobdZip = "GoBD_Datentraegerueberlassung_tischlerei-nord_20250601_20250630.zip";
  std::tie(rc, text) = ausfuehren("cd " + aus.path().string() + " && mkdir g && cd g && unzip -q ../" + gobdZip +
                                  " && xmllint --noout --dtdvalid gdpdu-01-09-2004.dtd index.xml");
  ASSERT_EQ(rc, 0) << text;
  std::string pyGobd = R"(
import csv, sys, xml.etree.ElementTree as ET
d = sys.argv[1]
idx = ET.parse(d + '/index.xml').getroot()
n = 0
for t in idx.iter('Table'):
    url = t.find('URL').text
    spalten = len(t.findall('VariableLength/VariablePrimaryKey')) + len(t.findall('VariableLength/VariableColumn'))
    zeilen = list(csv.reader(open(d + '/' + url, encoding='utf-8', newline=''), delimiter=';', quotechar='"'))
    for z in zeilen:
        assert len(z) == spalten, (url, z)
    n += 1
    print(url, len(zeilen) - 1)
assert n == 10
)";
  testutil::writeFile(aus.path() / "gobd.py", pyGobd);
  std::tie(rc, text) = ausfuehren("python3 " + (aus.path() / "gobd.py").string() + " " + (aus.path() / "g").string());
  ASSERT_EQ(rc, 0) << text;
  EXPECT_NE(text.find("ausgangsrechnungen.csv 3"), std::string::npos) << text;
  std::string buchungen = testutil::readFile(aus.path() / "g" / "buchungen.csv");
  EXPECT_NE(buchungen.find(";\"Zahlung RE-1 \"\"bar\"\"\";"), std::string::npos) << buchungen;

  // The protocol lists the files and counts, and the hints at the end.
  const std::string& prot = e.Dateien.back().Inhalt;
  EXPECT_NE(prot.find("DATEV:        Berater 1234567, Mandant 0, Sachkontenlänge 4"), std::string::npos) << prot;
  EXPECT_NE(prot.find("  Belege (DATEV XML):          4\n"), std::string::npos) << prot;
  EXPECT_NE(prot.find("3 Beleg(e) im DATEV-XML-Archiv ohne PDF-Belegbild"), std::string::npos) << prot;
}

// Every tax case the books hold, on the standard charts SKR03 and SKR04 as
// installed: DATEV books each exported row by the rules of its standard
// chart (an automatic account forms its own tax out of the gross amount,
// refuses any key but 40, which lifts it; a key on another account tells
// the tax), and every account then moves as in the ledger. The reader
// knows DATEV's automatic accounts and keys itself, not from the export.
struct Steuerfall {
  const char* was;
  bool ausgang;
  const char* schema;  // tax scheme of the document, reverse-charge mode of the incoming invoice
  double satz;         // rate of the line (the rate of the self-assessment for one)
  const char* konto03;
  const char* konto04;
  double netto;
  double steuer;  // VAT of the line (output or input tax, or the self-assessed tax)
  const char* bu;
};

const std::vector<Steuerfall>& steuerfaelle() {
  static const std::vector<Steuerfall> f = {
      {"Inland 19 %", true, "standard", 19, "8400", "4400", 1000, 190, ""},
      {"Inland 7 %", true, "standard", 7, "8300", "4300", 200, 14, ""},
      {"Inland 7 % auf dem 19-%-Automatikkonto", true, "standard", 7, "8400", "4400", 300, 21, "40"},
      {"innergemeinschaftliche Lieferung", true, "intra_eu", 0, "8125", "4125", 500, 0, ""},
      {"innergemeinschaftliche Lieferung auf dem Inlandskonto", true, "intra_eu", 0, "8400", "4400", 400, 0, "40"},
      {"Ausfuhr", true, "export", 0, "8120", "4120", 600, 0, ""},
      {"Kleinunternehmer", true, "small_business", 0, "8195", "4200", 250, 0, ""},
      {"Eingang 19 %", false, "", 19, "3400", "5400", 500, 95, ""},
      {"Eingang 7 %", false, "", 7, "3300", "5300", 100, 7, ""},
      {"Eingang 7 % auf dem 19-%-Automatikkonto", false, "", 7, "3400", "5400", 300, 21, "40"},
      {"§ 13b Abs. 1", false, "reverse_charge_13b", 19, "3100", "5900", 1000, 190, "46"},
      {"§ 13b Abs. 2", false, "rc13b_inland", 19, "3100", "5900", 800, 152, "94"},
      {"innergemeinschaftlicher Erwerb", false, "eu_acquisition", 19, "3200", "5100", 200, 38, "19"},
      {"innergemeinschaftlicher Erwerb auf dem Automatikkonto", false, "eu_acquisition", 19, "3400", "5400", 500, 95,
       "40"},
  };
  return f;
}

void steuerfaelleBuchen(const testutil::MariaDBServer* srv, const std::string& rahmen) {
  SCOPED_TRACE(rahmen);
  const betriebe::testbasis::FrischAufEinerDatenbank inst(srv);
  db::DB db = inst.db;
  finance::ImportChartOfAccounts(db, db.dialect(), rahmen);
  db.exec("UPDATE `settings` SET `value` = ? WHERE `key` = 'chart_frame'", {rahmen});
  const bool skr04 = rahmen == "skr04";
  auto konto = [&](const std::string& nr) {
    return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
  };
  const std::string forderung = skr04 ? "1200" : "1400", verbindlichkeit = skr04 ? "3300" : "1600";
  const int64_t betrieb = betriebe::testbasis::neuerBetrieb(db, "Werkstatt Süd");
  db.exec("UPDATE `betriebe` SET `slug` = 'werkstatt-sued', `datev_consultant_number` = '1234567', "
          "`datev_client_number` = '1', `main_db_receivable_account_id` = ?, `main_db_payable_account_id` = ? WHERE "
          "`id` = ?",
          {konto(forderung), konto(verbindlichkeit), betrieb});
  const int64_t jahr = db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES ('2026', "
                               "'2026-01-01', '2026-12-31')")
                           .lastInsertId;
  const int64_t kunde = betriebe::testbasis::neuerKunde(db, "K-1", "Kunde & Co");
  int nr = 0;
  auto buchung = [&](const std::string& datum, const std::string& soll, const std::string& haben, double betrag,
                     double satz, const std::string& quelle, int64_t quelleID, int vat) {
    db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
            "`credit_account_id`, `amount`, `net_amount`, `vat_amount`, `vat_rate`, `source_type`, `source_id`, "
            "`is_vat_booking`, `betrieb_id`, `fiscal_year_id`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {"ST-" + std::to_string(++nr), datum, quelle, konto(soll), konto(haben), betrag, vat ? 0.0 : betrag,
             vat ? betrag : 0.0, satz > 0 ? db::Value(satz) : db::Value(), quelle, quelleID, vat, betrieb, jahr});
  };
  // The tax accounts the ledger posts to (those of DATEV's keys as well).
  auto vst = [&](double satz) { return std::string(skr04 ? (satz > 10 ? "1406" : "1401") : (satz > 10 ? "1576" : "1571")); };
  auto ust = [&](double satz) { return std::string(skr04 ? (satz > 10 ? "3806" : "3801") : (satz > 10 ? "1776" : "1771")); };
  int tag = 0;
  for (const auto& c : steuerfaelle()) {
    char datum[16];
    std::snprintf(datum, sizeof datum, "2026-08-%02d", ++tag);
    const std::string erfolg = skr04 ? c.konto04 : c.konto03, beleg = "SF-" + std::to_string(tag);
    if (c.ausgang) {
      const int64_t id =
          db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
                  "`customer_id`, `is_locked`, `subtotal_net`, `tax_total`, `total_gross`, `status`, `tax_scheme`) "
                  "VALUES (?, 'invoice', ?, ?, ?, 1, ?, ?, ?, 'open', ?)",
                  {betrieb, beleg, datum, kunde, c.netto, c.steuer, c.netto + c.steuer, c.schema})
              .lastInsertId;
      db.exec("INSERT INTO `document_items` (`document_id`, `position`, `name`, `quantity`, `unit_price_net`, "
              "`tax_rate`, `line_net`, `line_tax`, `line_gross`) VALUES (?, 1, 'Leistung', 1, ?, ?, ?, ?, ?)",
              {id, c.netto, c.satz, c.netto, c.steuer, c.netto + c.steuer});
      buchung(datum, forderung, erfolg, c.netto, c.satz, "invoice_receivable", id, 0);
      if (c.steuer > 0) buchung(datum, forderung, ust(c.satz), c.steuer, c.satz, "invoice_output_vat", id, 1);
      continue;
    }
    const bool selbst = *c.schema != 0;
    const int64_t id =
        db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `vendor_vat_id`, `invoice_number`, "
                "`invoice_date`, `total_net`, `total_tax`, `total_gross`, `source_format`, `status`, "
                "`main_db_expense_account_id`, `reverse_charge_mode`, `reverse_charge_rate`) VALUES (?, 'Lieferant "
                "GmbH', 'ATU12345678', ?, ?, ?, ?, ?, 'manual', 'booked', ?, ?, ?)",
                {betrieb, beleg, datum, c.netto, selbst ? 0.0 : c.steuer, c.netto + (selbst ? 0.0 : c.steuer),
                 konto(erfolg), selbst ? db::Value(c.schema) : db::Value(), selbst ? db::Value(c.satz) : db::Value()})
            .lastInsertId;
    db.exec("INSERT INTO `incoming_invoice_items` (`incoming_invoice_id`, `description`, `tax_rate`, `line_net`, "
            "`line_tax`) VALUES (?, 'Ware', ?, ?, ?)",
            {id, selbst ? 0.0 : c.satz, c.netto, selbst ? 0.0 : c.steuer});
    buchung(datum, erfolg, verbindlichkeit, c.netto, 0, "incoming_invoice_expense", id, 0);
    if (!selbst) {
      buchung(datum, vst(c.satz), verbindlichkeit, c.steuer, c.satz, "incoming_invoice_input_vat", id, 1);
      continue;
    }
    const bool erwerb = std::string(c.schema) == "eu_acquisition";
    const std::string vstRC = skr04 ? (erwerb ? "1404" : "1407") : (erwerb ? "1574" : "1577");
    const std::string ustRC = skr04 ? (erwerb ? "3804" : "3837") : (erwerb ? "1774" : "1787");
    buchung(datum, vstRC, ustRC, c.steuer, c.satz, "incoming_invoice_reverse_charge", id, 1);
  }

  const std::string regeln = datevRegeln(skr04);
  std::string erfolgListe;
  for (const auto& k : erfolgskonten(db)) erfolgListe += std::string(erfolgListe.empty() ? "" : ", ") + "\"" + k + "\"";
  std::string erwartet = hauptbuchSalden(db, betrieb);
  // Each case's rows carry its key (document field 1 is the invoice number).
  std::map<std::string, std::string> schluesselJeBeleg;
  tag = 0;
  for (const auto& c : steuerfaelle()) schluesselJeBeleg["SF-" + std::to_string(++tag)] = c.bu;
  for (const auto& [beleg, bu] : schluesselJeBeleg) erwartet += "BU " + beleg + " " + bu + "\n";

  testutil::TempDir uploads;
  Exporter ex{db, uploads.path().string()};
  Auswahl a;
  a.BetriebID = betrieb;
  a.Von = "2026-07-01";
  a.Bis = "2026-09-30";
  a.Rechnungsausgang = a.Rechnungseingang = true;
  auto e = ex.Erzeugen(a);
  testutil::TempDir aus;
  testutil::writeFile(aus.path() / "export.zip", e.ZIP());
  testutil::writeFile(aus.path() / "leser.py", kDatevLeser);
  testutil::writeFile(aus.path() / "regeln.json", regeln + " \"erfolg\": [" + erfolgListe + "]}");
  auto [rc, summen] =
      ausfuehren("cd " + aus.path().string() + " && unzip -q export.zip && python3 leser.py . regeln.json BU");
  ASSERT_EQ(rc, 0) << summen;
  EXPECT_EQ(summen, erwartet);
  // The protocol says per case what was done where the automatic is lifted.
  std::string hinweise;
  for (const auto& h : e.Hinweise) hinweise += h + "\n";
  tag = 0;
  for (const auto& c : steuerfaelle()) {
    const std::string beleg = "SF-" + std::to_string(++tag);
    const bool genannt = hinweise.find(beleg + ": ") != std::string::npos;
    EXPECT_EQ(genannt, std::string(c.bu) == "40") << c.was << "\n" << hinweise;
  }
  EXPECT_NE(hinweise.find("SF-14: innergemeinschaftlicher Erwerb auf dem Automatikkonto " +
                          std::string(skr04 ? "5400" : "3400") + " (19 %) – mit BU 40"),
            std::string::npos)
      << hinweise;
}

TEST(Export, JederSteuerfallWieDasHauptbuchInDatev) {
  for (const char* rahmen : {"skr03", "skr04"}) steuerfaelleBuchen(nullptr, rahmen);
}

TEST(Export, JederSteuerfallWieDasHauptbuchInDatevAufMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  for (const char* rahmen : {"skr03", "skr04"}) steuerfaelleBuchen(&srv, rahmen);
}

// A supplier's e-invoice as its intake takes it: net with its VAT at 19 %
// (none under a self-assessment's mode, which names its rate).
betriebe::eingang::IncomingInvoiceInput eingangsrechnung(const std::string& nr, const std::string& datum, double netto,
                                                         double steuer, int64_t aufwand, const std::string& modus = "",
                                                         double rcSatz = 0) {
  betriebe::eingang::IncomingInvoiceInput in;
  in.VendorName = "Lieferant GmbH";
  in.InvoiceNumber = nr;
  in.InvoiceDate = datum;
  in.TotalNet = netto;
  in.TotalTax = steuer;
  in.TotalGross = round2(netto + steuer);
  in.ExpenseAccountID = aufwand;
  in.SourceFormat = "xrechnung_ubl";
  if (steuer > 0) in.Taxes = {{19, netto, steuer}};
  in.ReverseChargeMode = modus;
  in.ReverseChargeRate = rcSatz;
  if (!modus.empty()) in.VendorVatID = "ATU13585627";
  return in;
}

// A sales invoice of one line at 19 %, dated and due on the day, with a cash
// discount for 14 days when one is given.
betriebe::DocumentInput rechnungseingabe(int64_t kunde, const std::string& datum, double netto, double skonto = 0) {
  betriebe::DocumentInput in;
  in.CustomerID = kunde;
  in.DocumentDate = datum;
  in.DueDate = datum;
  in.TaxRate = 19;
  in.SkontoPct = skonto;
  in.SkontoDays = skonto > 0 ? 14 : 0;
  betriebe::DocumentItemInput p;
  p.Name = "Leistung";
  p.Quantity = 1;
  p.UnitPriceNet = netto;
  p.TaxRate = 19;
  in.Items.push_back(p);
  return in;
}

// Down payments through the booking code, month by month: received and set
// off by the final invoice, which is then paid (the case of a fixed price
// of 2.000,00 with 25 % down); a final smaller than its down payment with
// the refund; a final whose rest is written off; a final paid less a cash
// discount; a final cancelled by its credit note and made anew; a down
// payment cancelled before any final took it.
void anzahlungsfolgen(const testutil::MariaDBServer* srv, const std::string& rahmen) {
  SCOPED_TRACE(rahmen);
  const RahmenBestand r(srv, rahmen);
  db::DB db = r.db;
  const bool skr04 = r.skr04;
  auto konto = [&](const std::string& nr) { return r.konto(nr); };
  const int64_t betrieb = betriebe::testbasis::neuerBetrieb(db, "Zimmerei Ost");
  db.exec("UPDATE `betriebe` SET `slug` = 'zimmerei-ost', `datev_consultant_number` = '1234567', "
          "`datev_client_number` = '1', `invoice_prefix` = 'RE', `invoice_digits` = 5, "
          "`main_db_receivable_account_id` = ?, `main_db_payable_account_id` = ?, `main_db_revenue_account_id` = ?, "
          "`main_db_output_vat_account_id` = ? WHERE `id` = ?",
          {konto(skr04 ? "1200" : "1400"), konto(skr04 ? "3300" : "1600"), konto(skr04 ? "4400" : "8400"),
           konto(skr04 ? "3806" : "1776"), betrieb});
  const int64_t kunde = betriebe::testbasis::neuerKunde(db, "K-1", "Bauherr & Co");
  const int64_t bank = konto(skr04 ? "1800" : "1200");
  betriebe::DocumentRepository repo = betriebe::NeuesDocumentRepository(db);
  auto entwurf = [&](const std::string& datum, double netto, double skonto = 0) {
    return repo.createTyped(betrieb, "invoice", rechnungseingabe(kunde, datum, netto, skonto));
  };
  auto anzahlung = [&](const std::string& datum, double netto, const std::string& bezahlt) {
    const int64_t id = entwurf(datum, netto);
    betriebe::RechnungsartSetzen(repo, id, "down_payment");
    repo.Finalize(id, 1);
    repo.RecordPayment(id, bezahlt, round2(netto * 1.19), bank, 1);
    return id;
  };
  auto schluss = [&](const std::string& datum, double netto, int64_t az, double skonto = 0) {
    const int64_t id = entwurf(datum, netto, skonto);
    EXPECT_EQ(betriebe::DeductDownPayments(repo, id, {az}), 1);
    repo.Finalize(id, 1);
    return id;
  };
  // January: 25 % of 2.000,00 down, paid; February: the final invoice sets
  // it off and is paid with 1.785,00.
  const int64_t a1 = anzahlung("2026-01-10", 500, "2026-01-20");
  repo.RecordPayment(schluss("2026-02-05", 2000, a1), "2026-02-25", 1785, bank, 1);
  // March: 1.000,00 down, the work came to 580,00; 499,80 go back.
  const int64_t a2 = anzahlung("2026-03-02", 1000, "2026-03-06");
  betriebe::PaymentMeta erstattung;
  erstattung.Erstattung = true;
  repo.RecordPayment(schluss("2026-03-20", 580, a2), "2026-03-28", 499.8, bank, 1, erstattung);
  // April: 400,00 down, the rest of 1.000,00 is written off.
  const int64_t a3 = anzahlung("2026-04-01", 400, "2026-04-03");
  const int64_t s3 = schluss("2026-04-10", 1000, a3);
  EXPECT_GT(betriebe::WriteOff(repo, s3, "2026-04-28", "uneinbringlich", 1).VAT, 0);
  // May: 1.000,00 down, the final of 3.000,00 paid less 2 % within the days.
  const int64_t a4 = anzahlung("2026-05-02", 1000, "2026-05-04");
  const int64_t s4 = schluss("2026-05-10", 3000, a4, 2);
  betriebe::PaymentResult skonto;
  betriebe::PaymentMeta mitSkonto;
  mitSkonto.Result = &skonto;
  repo.RecordPayment(s4, "2026-05-15", round2(2380 * 0.98), bank, 1, mitSkonto);
  EXPECT_TRUE(skonto.SkontoApplied);

  // June: a final of 2.000,00 after 1.000,00 down, cancelled (its credit
  // note is dated today) and made anew today; a down payment of 300,00
  // paid, cancelled today and paid back today, which takes its VAT back.
  const int64_t a5 = anzahlung("2026-06-02", 1000, "2026-06-04");
  const int64_t s5 = schluss("2026-06-10", 2000, a5);
  const int64_t a6 = anzahlung("2026-06-03", 300, "2026-06-05");
  repo.Cancel(s5, 1);
  schluss(uhr::heuteISO(), 2000, a5);
  const int64_t g6 = repo.Cancel(a6, 1);
  repo.RecordPayment(g6, uhr::heuteISO(), repo.OpenRefundAmount(g6), bank, 1);
  jedenMonatWieDasHauptbuch(db, betrieb, skr04,
                            {"2026-01", "2026-02", "2026-03", "2026-04", "2026-05", "2026-06",
                             uhr::heuteISO().substr(0, 7)});
  // The down payment and its set-off carry the output tax's key.
  Exporter ex{db, ""};
  Auswahl a;
  a.BetriebID = betrieb;
  a.Von = "2026-01-01";
  a.Bis = "2026-02-28";
  a.Kontenlaenge = 4;
  a.JournalOhneRechnungen = true;
  Ergebnis e;
  std::vector<std::string> gesehen;
  for (const auto& z : ex.journal(e.Betrieb, ladeKonten(db, 4), e, a))
    gesehen.push_back(z.SollHaben + " " + z.Konto + "/" + z.Gegenkonto + " " + betrag(z.Umsatz) + " BU " + z.BU);
  // The set-off's key stands by the down-payment account, its contra account.
  const std::vector<std::string> erwartet =
      skr04 ? std::vector<std::string>{"S 1800/3272 595,00 BU 3", "H 1200/3272 595,00 BU 3", "S 1800/1200 1785,00 BU "}
            : std::vector<std::string>{"S 1200/1718 595,00 BU 3", "H 1400/1718 595,00 BU 3", "S 1200/1400 1785,00 BU "};
  EXPECT_EQ(gesehen, erwartet);
}

TEST(Export, AnzahlungenJedenMonatWieDasHauptbuchInDatev) {
  for (const char* rahmen : {"skr03", "skr04"}) anzahlungsfolgen(nullptr, rahmen);
}

TEST(Export, AnzahlungenJedenMonatWieDasHauptbuchInDatevAufMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  for (const char* rahmen : {"skr03", "skr04"}) anzahlungsfolgen(&srv, rahmen);
}

// Debit minus credit on the input-VAT accounts of the business in a period,
// and credit minus debit on its output-VAT accounts (the § 13b and
// acquisition taxes included).
std::pair<double, double> steuerImHauptbuch(const db::DB& db, int64_t betrieb, const std::string& von,
                                            const std::string& bis) {
  const db::Row r = db.queryRow(
      "SELECT COALESCE(SUM(CASE WHEN d.`report_key` = 'input_vat' THEN b.`amount` ELSE 0 END), 0) - "
      "COALESCE(SUM(CASE WHEN c.`report_key` = 'input_vat' THEN b.`amount` ELSE 0 END), 0), "
      "COALESCE(SUM(CASE WHEN c.`report_key` = 'vat' THEN b.`amount` ELSE 0 END), 0) - "
      "COALESCE(SUM(CASE WHEN d.`report_key` = 'vat' THEN b.`amount` ELSE 0 END), 0) FROM `bookings` b JOIN "
      "`chart_of_accounts` d ON d.`id` = b.`debit_account_id` JOIN `chart_of_accounts` c ON c.`id` = "
      "b.`credit_account_id` WHERE b.`betrieb_id` = ? AND COALESCE(b.`is_cancelled`, 0) = 0 AND b.`booking_date` "
      "BETWEEN ? AND ?",
      {betrieb, von, bis});
  return {round2(r.get<double>(0)), round2(r.get<double>(1))};
}

// Five months of a joinery's purchases and sales through the booking
// code: supplier down payments booked before their payment (refused, then
// booked by it), with it and by a bank line in two parts; ordinary invoices
// paid later and booked with a later payment date; a switch to § 19 UStG on
// 15 April and back on 1 May, each made at 0:30 at night, with invoices
// dated on both sides of each switch made after it. Read back by DATEV's
// rules every month moves every account as the ledger does, and the return
// (Soll and Ist) takes the input and output tax the ledger holds per month.
void lieferantenfolgen(const testutil::MariaDBServer* srv, const std::string& rahmen) {
  SCOPED_TRACE(rahmen);
  const RahmenBestand r(srv, rahmen);
  db::DB db = r.db;
  const bool skr04 = r.skr04;
  auto konto = [&](const std::string& nr) { return r.konto(nr); };
  const int64_t betrieb = betriebe::testbasis::neuerBetrieb(db, "Tischlerei Nord");
  db.exec("UPDATE `betriebe` SET `slug` = 'tischlerei-nord', `datev_consultant_number` = '1234567', "
          "`datev_client_number` = '1', `invoice_prefix` = 'RE', `invoice_digits` = 5, "
          "`main_db_receivable_account_id` = ?, `main_db_payable_account_id` = ?, `main_db_revenue_account_id` = ?, "
          "`main_db_output_vat_account_id` = ? WHERE `id` = ?",
          {konto(skr04 ? "1200" : "1400"), konto(skr04 ? "3300" : "1600"), konto(skr04 ? "4400" : "8400"),
           konto(skr04 ? "3806" : "1776"), betrieb});
  const int64_t bank = konto(skr04 ? "1800" : "1200");
  const int64_t fremd = konto(skr04 ? "5900" : "3100"), buero = konto(skr04 ? "6815" : "4930");
  auto eingang = betriebe::eingang::NeuesIncomingInvoiceRepository(db, "");
  auto einkauf = [&](const std::string& nr, const std::string& datum, double netto, int64_t aufwand,
                     const std::string& art = "", const std::string& zahltag = "") {
    auto in = eingangsrechnung(nr, datum, netto, round2(netto * 0.19), aufwand);
    if (!zahltag.empty()) {
      in.PaymentDate = zahltag;
      in.PaymentAccountID = bank;
    }
    const int64_t id = eingang.insertRaw(betrieb, in);
    if (!art.empty()) db.exec("UPDATE `incoming_invoices` SET `invoice_kind` = ? WHERE `id` = ?", {art, id});
    return id;
  };
  // February: an invoice booked and paid later; a down payment whose
  // booking waits for its payment, which comes in March.
  const int64_t er1 = einkauf("ER-1", "2026-02-05", 500, fremd);
  eingang.Book(er1, 1);
  eingang.RecordPayment(er1, "2026-02-20", bank, false, std::nullopt);
  const int64_t az4 = einkauf("RE2027-00004", "2026-02-10", 2000, fremd, "down_payment");
  std::string refusal;
  try {
    eingang.Book(az4, 1);
  } catch (const std::exception& e) {
    refusal = e.what();
  }
  EXPECT_EQ(refusal, betriebe::eingang::kAnzahlungErstMitZahlung);
  eingang.RecordPayment(az4, "2026-03-12", bank, false, std::nullopt);
  // March: a down payment booked with its payment in May; one paid from a
  // bank line in two halves, in March and in April.
  eingang.Book(einkauf("RE2027-00006", "2026-03-01", 1000, fremd, "down_payment", "2026-05-10"), 1);
  const int64_t az7 = einkauf("RE2027-00007", "2026-03-20", 600, fremd, "down_payment");
  betriebe::eingang::IncomingPaymentMeta haelfte;
  haelfte.PartialAmount = 357;
  db.transaction([&](db::Tx& tx) { eingang.BookAndPayBankImportTx(tx, az7, "2026-03-25", bank, haelfte); });
  eingang.RecordPayment(az7, "2026-04-08", bank, false, 357);

  betriebe::DocumentRepository belege = betriebe::NeuesDocumentRepository(db);
  auto verkauf = [&](const std::string& datum, double netto, const std::string& bezahlt) {
    const int64_t id = belege.createTyped(
        betrieb, "invoice",
        rechnungseingabe(betriebe::testbasis::neuerKunde(db, "K-" + datum, "Bauherr " + datum), datum, netto));
    EXPECT_TRUE(belege.Finalize(id, 1).Posted) << datum;
    const auto d = belege.Get(id);
    belege.RecordPayment(id, bezahlt, d.TotalGross, bank, 1);
    return d.TaxScheme + " " + betrag(d.TaxTotal);
  };
  // To § 19 at 0:30 on 15 April (22:30 UTC the day before), back at 0:30
  // on 1 May; the invoices are made after each switch.
  std::vector<std::string> schemen;
  {
    uhr::FesteZeit nacht("2026-04-14 22:30:00");
    db.exec("UPDATE `betriebe` SET `tax_scheme` = 'small_business' WHERE `id` = ?", {betrieb});
    // An invoice of 28 April booked with its payment date of 3 May.
    eingang.Book(einkauf("ER-8", "2026-04-28", 100, buero, "", "2026-05-03"), 1);
    schemen.push_back(verkauf("2026-03-25", 800, "2026-04-10"));
    schemen.push_back(verkauf("2026-04-20", 500, "2026-04-25"));
    nacht.setzen(uhr::jetzt() + std::chrono::hours(24 * 16));
    db.exec("UPDATE `betriebe` SET `tax_scheme` = 'standard' WHERE `id` = ?", {betrieb});
    schemen.push_back(verkauf("2026-04-28", 300, "2026-05-06"));
    schemen.push_back(verkauf("2026-05-05", 300, "2026-05-06"));
  }
  EXPECT_EQ(schemen, (std::vector<std::string>{"standard 152,00", "small_business 0,00", "small_business 0,00",
                                               "standard 57,00"}));
  std::string verlauf;
  for (const auto& z : db.query("SELECT `valid_from`, `tax_scheme` FROM `betrieb_tax_schemes` WHERE `betrieb_id` = ? "
                                "ORDER BY `valid_from`",
                                {betrieb}))
    verlauf += finance::normalizeDate(z.at(0)) + " " + z.get<std::string>(1) + "\n";
  EXPECT_EQ(verlauf, "0001-01-01 standard\n2026-04-15 small_business\n2026-05-01 standard\n");

  // The ledger: each down payment's input tax on its payment's day; ER-8
  // on 28 April (under § 19, gross on the expense), its payment on 3 May.
  EXPECT_EQ(steuerImHauptbuch(db, betrieb, "2026-02-01", "2026-02-28").first, 95);
  EXPECT_EQ(steuerImHauptbuch(db, betrieb, "2026-03-01", "2026-03-31"), (std::pair<double, double>{437, 152}));
  EXPECT_EQ(steuerImHauptbuch(db, betrieb, "2026-04-01", "2026-04-30").first, 57);
  EXPECT_EQ(steuerImHauptbuch(db, betrieb, "2026-05-01", "2026-05-31"), (std::pair<double, double>{190, 57}));
  const std::string bk = skr04 ? "1800" : "1200";
  EXPECT_NE(hauptbuchSalden(db, betrieb, "2026-04-01", "2026-04-30").find((skr04 ? "6815" : "4930") + std::string(" 119.00\n")),
            std::string::npos)
      << hauptbuchSalden(db, betrieb, "2026-04-01", "2026-04-30");

  jedenMonatWieDasHauptbuch(db, betrieb, skr04, {"2026-02", "2026-03", "2026-04", "2026-05"});
  const vat::Repository steuer(db);
  for (const char* monat : {"2026-02", "2026-03", "2026-04", "2026-05"}) {
    const std::string von = std::string(monat) + "-01", bis = std::string(monat) + "-31";
    const auto [vorsteuer, umsatzsteuer] = steuerImHauptbuch(db, betrieb, von, bis);
    for (const char* art : {"soll", "ist"}) {
      SCOPED_TRACE(std::string(monat) + " " + art);
      const auto erg = steuer.Calculate(betrieb, von, bis, art);
      EXPECT_NEAR(erg.InputTax, vorsteuer, 0.001);
      if (std::string(art) == "soll") EXPECT_NEAR(erg.OutputTaxTotal, umsatzsteuer, 0.001);
    }
  }
  // By payment the March invoice's 152,00 fall into April, when it was paid.
  EXPECT_NEAR(steuer.Calculate(betrieb, "2026-04-01", "2026-04-30", "ist").OutputTaxTotal, 152, 0.001);
  EXPECT_NEAR(steuer.Calculate(betrieb, "2026-03-01", "2026-03-31", "soll").TaxStandard, 152, 0.001);
}

TEST(Export, LieferantenAnzahlungenUndSteuerartwechselWieDasHauptbuch) {
  for (const char* rahmen : {"skr03", "skr04"}) lieferantenfolgen(nullptr, rahmen);
}

TEST(Export, LieferantenAnzahlungenUndSteuerartwechselWieDasHauptbuchAufMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  for (const char* rahmen : {"skr03", "skr04"}) lieferantenfolgen(&srv, rahmen);
}

// A supplier's credit notes and a cancellation through the booking code,
// month by month: on an invoice not paid yet (settled without money), on a
// paid one (due back, refunded the month after), on an invoice of March
// after the business became a small one on 20 April (it takes back the
// input tax that invoice deducted), and an invoice of April cancelled in
// June (the reversal on its day, April's input tax left as declared). Read back by DATEV's rules every month
// moves every account as the ledger does; each credit note goes as a row
// of its expense account in credit against the supplier's account, keyed
// by the tax it takes back.
void lieferantengutschriften(const testutil::MariaDBServer* srv, const std::string& rahmen) {
  SCOPED_TRACE(rahmen);
  const RahmenBestand r(srv, rahmen);
  db::DB db = r.db;
  const bool skr04 = r.skr04;
  auto konto = [&](const std::string& nr) { return r.konto(nr); };
  const int64_t betrieb = betriebe::testbasis::neuerBetrieb(db, "Schreinerei West");
  db.exec("UPDATE `betriebe` SET `slug` = 'schreinerei-west', `datev_consultant_number` = '1234567', "
          "`datev_client_number` = '1', `main_db_payable_account_id` = ? WHERE `id` = ?",
          {konto(skr04 ? "3300" : "1600"), betrieb});
  const int64_t bank = konto(skr04 ? "1800" : "1200");
  const int64_t fremd = konto(skr04 ? "5900" : "3100"), buero = konto(skr04 ? "6815" : "4930");
  auto eingang = betriebe::eingang::NeuesIncomingInvoiceRepository(db, "");
  auto einkauf = [&](const std::string& nr, const std::string& datum, double netto, int64_t aufwand) {
    const int64_t id = eingang.insertRaw(betrieb, eingangsrechnung(nr, datum, netto, round2(netto * 0.19), aufwand));
    eingang.Book(id, 1);
    return id;
  };
  auto gutschrift = [&](const std::string& nr, const std::string& datum, double netto, int64_t aufwand, int64_t ziel) {
    auto in = eingangsrechnung(nr, datum, -netto, -round2(netto * 0.19), aufwand);
    in.Taxes = {{19, -netto, -round2(netto * 0.19)}};
    const int64_t id = eingang.insertRaw(betrieb, in);
    eingang.SetCancelTarget(id, ziel);
    eingang.Book(id, 1);
    return id;
  };
  // February: an open invoice, lowered by its credit note without money.
  const int64_t er1 = einkauf("ER-1", "2026-02-05", 500, buero);
  const int64_t gs1 = gutschrift("GS-1", "2026-02-20", 200, buero, er1);
  EXPECT_EQ(finance::EingangOffen(db, er1).Offen, 357);
  // March: a paid invoice, its credit note refunded in April.
  const int64_t er2 = einkauf("ER-2", "2026-03-02", 1000, fremd);
  eingang.RecordPayment(er2, "2026-03-15", bank, false, std::nullopt);
  const int64_t gs2 = gutschrift("GS-2", "2026-03-20", 200, fremd, er2);
  eingang.ApplySupplierCreditRefund(gs2, "2026-04-05", bank, 0, 1, finance::EingangOffen(db, gs2).Zurueck);
  // An invoice of March; § 19 from 20 April; its credit note of 25 April.
  const int64_t er3 = einkauf("ER-3", "2026-03-10", 1000, buero);
  int64_t gs3 = 0;
  {
    uhr::FesteZeit nacht("2026-04-19 22:30:00");
    db.exec("UPDATE `betriebe` SET `tax_scheme` = 'small_business' WHERE `id` = ?", {betrieb});
    gs3 = gutschrift("GS-3", "2026-04-25", 500, buero, er3);
  }
  // An invoice of 10 April (before the switch), cancelled on 3 June.
  const int64_t er4 = einkauf("ER-4", "2026-04-10", 300, fremd);
  {
    uhr::FesteZeit juni("2026-06-03 10:00:00");
    eingang.Cancel(er4, 1, "vom Lieferanten zurückgezogen");
  }
  // The ledger: each credit note takes back expense and input tax.
  EXPECT_EQ(steuerImHauptbuch(db, betrieb, "2026-02-01", "2026-02-28").first, 95 - 38);
  EXPECT_EQ(steuerImHauptbuch(db, betrieb, "2026-03-01", "2026-03-31").first, 190 - 38 + 190);
  EXPECT_EQ(steuerImHauptbuch(db, betrieb, "2026-04-01", "2026-04-30").first, -95 + 57);
  EXPECT_EQ(steuerImHauptbuch(db, betrieb, "2026-06-01", "2026-06-30").first, -57);
  jedenMonatWieDasHauptbuch(db, betrieb, skr04, {"2026-02", "2026-03", "2026-04", "2026-06"});
  // Each credit note's row: its expense in credit, against the supplier.
  Exporter ex{db, ""};
  Auswahl a;
  a.BetriebID = betrieb;
  a.Von = "2026-02-01";
  a.Bis = "2026-04-30";
  a.Kontenlaenge = 4;
  Ergebnis e;
  std::map<std::string, std::string> zeile;
  for (const auto& z : ex.rechnungseingang(betriebe::Repository(db).Get(betrieb), ladeKonten(db, 4, betrieb), e, a))
    zeile[z.Belegfeld1] += z.SollHaben + " " + z.Konto + "/" + z.Gegenkonto + " " + betrag(z.Umsatz) + " BU " + z.BU + ";";
  const std::string b = skr04 ? "6815" : "4930", f = skr04 ? "5900" : "3100";
  for (const auto& [nr, konto, summe] : {std::tuple{"GS-1", b, "238,00"}, std::tuple{"GS-2", f, "238,00"},
                                        std::tuple{"GS-3", b, "595,00"}}) {
    SCOPED_TRACE(nr);
    ASSERT_TRUE(zeile.count(nr)) << nr;
    const std::string& z = zeile[nr];
    EXPECT_EQ(z.substr(0, 7), "H " + konto + "/") << z;
    EXPECT_EQ(z.find("/" + konto + " "), std::string::npos) << z;
    EXPECT_NE(z.find(std::string(" ") + summe + " BU 9;"), std::string::npos) << z;
  }
  EXPECT_EQ(db.queryRow("SELECT `status` FROM `incoming_invoices` WHERE `id` = ?", {gs1}).get<std::string>(0), "paid");
  EXPECT_EQ(db.queryRow("SELECT `status` FROM `incoming_invoices` WHERE `id` = ?", {gs3}).get<std::string>(0), "paid");
}

TEST(Export, LieferantengutschriftenUndStornoWieDasHauptbuch) {
  for (const char* rahmen : {"skr03", "skr04"}) lieferantengutschriften(nullptr, rahmen);
}

TEST(Export, LieferantengutschriftenUndStornoWieDasHauptbuchAufMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  for (const char* rahmen : {"skr03", "skr04"}) lieferantengutschriften(&srv, rahmen);
}

// Every account of the chart renamed to its bare number, and two
// businesses as the business form provisions them: B with its own revenue,
// VAT, input-tax and EU input-tax accounts. Each buys at 19 % and sells
// with a cash discount; A also acquires goods from another EU state, takes
// § 13b services at 19 % and 7 % and writes off a receivable. The postings
// stand on the accounts of their kind and rate, and each business's DATEV,
// read back by DATEV's rules, moves its accounts as its own ledger does
// (B's taxes on its own accounts go as rows of their own).
void umbenanntUndEigeneSteuerkonten(const testutil::MariaDBServer* srv, const std::string& rahmen) {
  SCOPED_TRACE(rahmen);
  const RahmenBestand r(srv, rahmen);
  db::DB db = r.db;
  const bool skr04 = r.skr04;
  auto konto = [&](const std::string& nr) { return r.konto(nr); };
  for (const auto& k : db.query("SELECT `id`, `account_number` FROM `chart_of_accounts`"))
    db.exec("UPDATE `chart_of_accounts` SET `name` = ? WHERE `id` = ?", {"Konto " + k.get<std::string>(1), k.at(0)});
  const betriebe::Repository betriebe(db);
  const int64_t bank = konto(skr04 ? "1800" : "1200");
  std::map<std::string, int64_t> betrieb;
  for (const char* name : {"A", "B"}) {
    const int64_t id = betriebe::testbasis::neuerBetrieb(db, std::string("Betrieb ") + name);
    db.exec("UPDATE `betriebe` SET `slug` = ?, `datev_consultant_number` = '1234567', `datev_client_number` = '1', "
            "`vat_id` = 'DE811569869', `invoice_prefix` = ? WHERE `id` = ?",
            {std::string("betrieb-") + name, std::string("R") + name, id});
    betriebe.ProvisionAccounts(id, rahmen, {19, 7});
    betrieb[name] = id;
  }
  auto eingang = betriebe::eingang::NeuesIncomingInvoiceRepository(db, "");
  auto einkauf = [&](int64_t b, const std::string& nr, double netto, double steuer, const std::string& modus,
                     double satz) {
    eingang.Book(eingang.insertRaw(b, eingangsrechnung(nr, "2026-07-06", netto, steuer,
                                                      konto(skr04 ? "5900" : "3100"), modus, satz)),
                 1);
  };
  betriebe::DocumentRepository belege = betriebe::NeuesDocumentRepository(db);
  auto verkauf = [&](int64_t b, double netto, double skonto) {
    const int64_t id = belege.createTyped(
        b, "invoice",
        rechnungseingabe(betriebe::testbasis::neuerKunde(db, "K-" + std::to_string(b) + "-" + betrag(netto), "Kunde"),
                         "2026-07-08", netto, skonto));
    EXPECT_TRUE(belege.Finalize(id, 1).Posted);
    return id;
  };
  for (const auto& [name, b] : betrieb) {
    SCOPED_TRACE(name);
    einkauf(b, "ER-" + name, 500, 95, "", 0);
    const int64_t re = verkauf(b, 2000, 2);
    betriebe::PaymentResult skonto;
    betriebe::PaymentMeta mitSkonto;
    mitSkonto.Result = &skonto;
    belege.RecordPayment(re, "2026-07-15", round2(2380 * 0.98), bank, 1, mitSkonto);
    EXPECT_TRUE(skonto.SkontoApplied);
  }
  const int64_t a = betrieb["A"];
  einkauf(a, "IG-1", 300, 0, "eu_acquisition", 19);
  einkauf(a, "RC-19", 400, 0, "reverse_charge_13b", 19);
  einkauf(a, "RC-7", 100, 0, "reverse_charge_13b", 7);
  EXPECT_GT(betriebe::WriteOff(belege, verkauf(a, 100, 0), "2026-07-20", "Insolvenz", 1).VAT, 0);
  // A's postings on the accounts of their kind and rate, whatever their names.
  const std::string salden = "\n" + hauptbuchSalden(db, a);
  for (const char* erwartet : skr04 ? std::vector<const char*>{"\n1404 57.00\n", "\n3804 -57.00\n", "\n1407 76.00\n",
                                                              "\n3837 -76.00\n", "\n1408 7.00\n", "\n3835 -7.00\n",
                                                              "\n4736 40.00\n", "\n6930 100.00\n"}
                                    : std::vector<const char*>{"\n1574 57.00\n", "\n1774 -57.00\n", "\n1577 76.00\n",
                                                              "\n1787 -76.00\n", "\n1578 7.00\n", "\n1785 -7.00\n",
                                                              "\n8736 40.00\n", "\n2400 100.00\n"})
    EXPECT_NE(salden.find(erwartet), std::string::npos) << erwartet << salden;
  // B's output and input tax on accounts of its own.
  const db::Row eigene = db.queryRow(
      "SELECT o.`account_number`, i.`account_number` FROM `betrieb_vat_accounts` v JOIN `chart_of_accounts` o ON "
      "o.`id` = v.`output_account_id` JOIN `chart_of_accounts` i ON i.`id` = v.`input_account_id` WHERE "
      "v.`betrieb_id` = ? AND v.`vat_rate` = 19",
      {betrieb["B"]});
  EXPECT_NE(eigene.get<std::string>(0), skr04 ? "3806" : "1776");
  EXPECT_NE(hauptbuchSalden(db, betrieb["B"]).find("\n" + eigene.get<std::string>(0) + " -"), std::string::npos);
  for (const auto& [name, b] : betrieb) {
    SCOPED_TRACE(name);
    jedenMonatWieDasHauptbuch(db, b, skr04, {"2026-07"});
  }
}

// A rate of its own (5,5 %) with the accounts made with it: a sale, one
// paid less a cash discount and a purchase at that rate reach DATEV as the
// ledger posted them, the tax on the rate's own accounts.
void eigenerSatzWieDasHauptbuch(const testutil::MariaDBServer* srv, const std::string& rahmen) {
  SCOPED_TRACE(rahmen);
  const RahmenBestand r(srv, rahmen);
  db::DB db = r.db;
  const bool skr04 = r.skr04;
  const int64_t b = betriebe::testbasis::neuerBetrieb(db, "Betrieb Satz");
  db.exec("UPDATE `betriebe` SET `datev_consultant_number` = '1234567', `datev_client_number` = '1' WHERE `id` = ?", {b});
  const betriebe::Repository betriebe(db);
  betriebe.ProvisionAccounts(b, rahmen, {19, 7});
  db.exec("INSERT INTO `tax_rates` (`betrieb_id`, `code`, `name`, `rate`) VALUES (0, 'USt55', 'Pauschal 5,5 %', 5.5)");
  ASSERT_EQ(betriebe.KontenFuerSteuersatz(rahmen, 5.5, b), 3);
  auto eingang = betriebe::eingang::NeuesIncomingInvoiceRepository(db, "");
  auto in = eingangsrechnung("ER-55", "2026-09-03", 200, 11, r.konto(skr04 ? "5900" : "3100"));
  in.Taxes = {{5.5, 200, 11}};
  eingang.Book(eingang.insertRaw(b, in), 1);
  betriebe::DocumentRepository belege = betriebe::NeuesDocumentRepository(db);
  for (const double skonto : {0.0, 2.0}) {
    auto ein = rechnungseingabe(betriebe::testbasis::neuerKunde(db, "K-55-" + betrag(skonto), "Kunde"), "2026-09-08",
                                1000, skonto);
    ein.TaxRate = ein.Items.front().TaxRate = 5.5;
    const int64_t id = belege.createTyped(b, "invoice", ein);
    ASSERT_TRUE(belege.Finalize(id, 1).Posted);
    if (skonto > 0) belege.RecordPayment(id, "2026-09-15", round2(1055 * 0.98), r.konto(skr04 ? "1800" : "1200"), 1);
  }
  // the tax stands on the rate's accounts, none on those of 7 %
  const db::Row konten = db.queryRow(
      "SELECT o.`account_number`, i.`account_number` FROM `betrieb_vat_accounts` v JOIN `chart_of_accounts` o ON "
      "o.`id` = v.`output_account_id` JOIN `chart_of_accounts` i ON i.`id` = v.`input_account_id` WHERE "
      "v.`betrieb_id` = ? AND v.`vat_rate` = 5.5",
      {b});
  const std::string salden = "\n" + hauptbuchSalden(db, b);
  EXPECT_NE(salden.find("\n" + konten.get<std::string>(0) + " -"), std::string::npos) << salden;
  EXPECT_NE(salden.find("\n" + konten.get<std::string>(1) + " 11.00\n"), std::string::npos) << salden;
  EXPECT_EQ(salden.find(skr04 ? "\n3801 " : "\n1771 "), std::string::npos) << salden;
  jedenMonatWieDasHauptbuch(db, b, skr04, {"2026-09"});
}

TEST(Export, EigenerSteuersatzWieDasHauptbuch) {
  for (const char* rahmen : {"skr03", "skr04"}) eigenerSatzWieDasHauptbuch(nullptr, rahmen);
}

TEST(Export, EigenerSteuersatzWieDasHauptbuchAufMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  for (const char* rahmen : {"skr03", "skr04"}) eigenerSatzWieDasHauptbuch(&srv, rahmen);
}

TEST(Export, UmbenannteKontenUndEigeneSteuerkontenWieDasHauptbuch) {
  for (const char* rahmen : {"skr03", "skr04"}) umbenanntUndEigeneSteuerkonten(nullptr, rahmen);
}

TEST(Export, UmbenannteKontenUndEigeneSteuerkontenWieDasHauptbuchAufMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  for (const char* rahmen : {"skr03", "skr04"}) umbenanntUndEigeneSteuerkonten(&srv, rahmen);
}

// A small business (§ 19 UStG) deducts no input tax: a supplier's invoice
// of 100,00 + 19 % booked and paid, one paid at once, a § 13b service and a
// manual posting with VAT. Its export names no input tax: read back by
// DATEV's rules every account moves as in the ledger, and no row carries a
// key that forms input tax.
void kleinunternehmerBuchen(const testutil::MariaDBServer* srv, const std::string& rahmen) {
  SCOPED_TRACE(rahmen);
  const RahmenBestand r(srv, rahmen);
  db::DB db = r.db;
  const bool skr04 = r.skr04;
  auto konto = [&](const std::string& nr) { return r.konto(nr); };
  const int64_t betrieb = betriebe::testbasis::neuerBetrieb(db, "Kleine Werkstatt", "small_business");
  db.exec("UPDATE `betriebe` SET `slug` = 'kleine-werkstatt', `datev_consultant_number` = '1234567', "
          "`datev_client_number` = '1', `vat_id` = 'DE123456789', `main_db_payable_account_id` = ? WHERE `id` = ?",
          {konto(skr04 ? "3300" : "1600"), betrieb});
  const int64_t bank = konto(skr04 ? "1800" : "1200");
  const int64_t buero = konto(skr04 ? "6815" : "4930");
  auto repo = betriebe::eingang::NeuesIncomingInvoiceRepository(db, "");
  auto rechnung = [&](const std::string& nr, double netto, double steuer, const std::string& modus,
                      const std::string& bezahlt = "", const std::string& datum = "2026-06-10", int64_t aufwand = 0) {
    auto in = eingangsrechnung(nr, datum, netto, steuer, aufwand > 0 ? aufwand : buero, modus, modus.empty() ? 0 : 19);
    if (!bezahlt.empty()) {
      in.PaymentDate = bezahlt;
      in.PaymentAccountID = bank;
    }
    return repo.insertRaw(betrieb, in);
  };
  const int64_t er1 = rechnung("ER-1", 100, 19, "");
  repo.Book(er1, 1);
  repo.RecordPayment(er1, "2026-06-20", bank, false, std::nullopt);
  repo.Book(rechnung("ER-2", 200, 38, "", "2026-06-11"), 1);
  repo.Book(rechnung("ER-3", 1000, 0, "reverse_charge_13b"), 1);
  finance::CreateInput in;
  in.BookingDate = "2026-06-15";
  in.Description = "Druckerpatronen";
  in.DebitAccountID = buero;
  in.CreditAccountID = bank;
  in.Amount = 59.5;
  in.BetriebID = betrieb;
  in.EnableVat = true;
  in.VatRate = 19;
  finance::BookingRepository(db).Create(in);
  // July: an intra-EU acquisition of 500,00 on the automatic purchase
  // account; the tax of 95,00 it owes stands on the expense.
  const std::string wareneingang = skr04 ? "5400" : "3400";
  repo.Book(rechnung("ER-4", 500, 0, "eu_acquisition", "", "2026-07-02", konto(wareneingang)), 1);
  EXPECT_NE(hauptbuchSalden(db, betrieb).find(wareneingang + " 595.00\n"), std::string::npos)
      << hauptbuchSalden(db, betrieb);
  // The ledger holds no input tax and the whole cost on the expense.
  EXPECT_EQ(hauptbuchSalden(db, betrieb).find(skr04 ? "\n1406 " : "\n1576 "), std::string::npos);
  EXPECT_NE(hauptbuchSalden(db, betrieb).find(std::string(skr04 ? "6815" : "4930") + " 1606.50\n"), std::string::npos)
      << hauptbuchSalden(db, betrieb);

  jedenMonatWieDasHauptbuch(db, betrieb, skr04, {"2026-06", "2026-07"});
  // The return deducts what the ledger deducts: nothing; the § 13b tax is owed.
  for (const char* art : {"soll", "ist"}) {
    SCOPED_TRACE(art);
    const vat::Repository steuer(db);
    const auto erg = steuer.Calculate(betrieb, "2026-06-01", "2026-06-30", art);
    EXPECT_NEAR(erg.InputTax, 0, 0.001);
    EXPECT_NEAR(erg.InputTaxInvoices, 0, 0.001);
    EXPECT_NEAR(erg.InputTax13b, 0, 0.001);
    EXPECT_NEAR(erg.ReverseCharge13bTax, 190, 0.001);
    EXPECT_NEAR(erg.OutputTaxTotal, 190, 0.001);
    EXPECT_NEAR(erg.Payable, 190, 0.001);
    EXPECT_TRUE(steuer.IncomingRowsForTaxation(betrieb, "2026-06-01", "2026-06-30", art).empty());
  }
  Exporter ex{db, ""};
  Auswahl a;
  a.BetriebID = betrieb;
  a.Von = "2026-06-01";
  a.Bis = "2026-07-31";
  a.Kontenlaenge = 4;
  Ergebnis e;
  const auto idx = ladeKonten(db, 4);
  const auto b = betriebe::Repository(db).Get(betrieb);
  std::vector<stapelZeile> zeilen = ex.journal(e.Betrieb, idx, e, a);
  for (auto& z : ex.rechnungseingang(b, idx, e, a)) zeilen.push_back(std::move(z));
  for (const auto& z : zeilen)
    EXPECT_TRUE(z.BU.empty() || z.BU == "40") << z.Konto << "/" << z.Gegenkonto << " " << betrag(z.Umsatz) << " BU "
                                              << z.BU;
}

// Postings with input tax between two ledger accounts (manual, recurring,
// an incoming invoice booked and paid at once) and a margin-scheme sale of
// 1.000,00 bought for 800,00: read back by DATEV's rules every account
// moves as in the ledger, the key standing by the expense, the tax on the
// margin sent as the ledger posted it.
void vorsteuerUndDifferenzBuchen(const testutil::MariaDBServer* srv, const std::string& rahmen) {
  SCOPED_TRACE(rahmen);
  const RahmenBestand r(srv, rahmen);
  db::DB db = r.db;
  const bool skr04 = r.skr04;
  auto konto = [&](const std::string& nr) { return r.konto(nr); };
  const int64_t betrieb = betriebe::testbasis::neuerBetrieb(db, "Antik & Werkstatt");
  db.exec("UPDATE `betriebe` SET `slug` = 'antik', `datev_consultant_number` = '1234567', `datev_client_number` = "
          "'1', `invoice_prefix` = 'RE', `main_db_receivable_account_id` = ?, `main_db_payable_account_id` = ?, "
          "`main_db_revenue_account_id` = ?, `main_db_output_vat_account_id` = ? WHERE `id` = ?",
          {konto(skr04 ? "1200" : "1400"), konto(skr04 ? "3300" : "1600"), konto(skr04 ? "4400" : "8400"),
           konto(skr04 ? "3806" : "1776"), betrieb});
  const int64_t bank = konto(skr04 ? "1800" : "1200");
  const int64_t buero = konto(skr04 ? "6815" : "4930");
  const int64_t fremd = konto(skr04 ? "5900" : "3100");
  // A manual posting of 59,50 with 19 % input tax.
  finance::CreateInput in;
  in.BookingDate = "2026-07-03";
  in.Description = "Druckerpatronen";
  in.DebitAccountID = buero;
  in.CreditAccountID = bank;
  in.Amount = 59.5;
  in.BetriebID = betrieb;
  in.EnableVat = true;
  in.VatRate = 19;
  finance::BookingRepository(db).Create(in);
  // A recurring charge of 119,00 with input tax.
  finance::Dauerbuchung d;
  d.BetriebID = betrieb;
  d.Title = "Wartung";
  d.DebitAccountID = buero;
  d.CreditAccountID = bank;
  d.Amount = 119;
  d.VatRate = 19;
  d.VatMode = "input";
  d.StartDate = "2026-07-05";
  const finance::DauerbuchungRepository dauer(db);
  EXPECT_EQ(dauer.BucheFaellige(dauer.Save(d, 1), "2026-07-31", 1).Gebucht, 1);
  // A supplier's invoice of 1.000,00 + 19 % booked and paid at once.
  auto eingang = betriebe::eingang::NeuesIncomingInvoiceRepository(db, "");
  betriebe::eingang::IncomingInvoiceInput er;
  er.VendorName = "Montage GmbH";
  er.InvoiceNumber = "ER-7";
  er.InvoiceDate = "2026-07-08";
  er.TotalNet = 1000;
  er.TotalTax = 190;
  er.TotalGross = 1190;
  er.ExpenseAccountID = fremd;
  er.SourceFormat = "xrechnung_ubl";
  er.Taxes = {{19, 1000, 190}};
  er.PaymentDate = "2026-07-08";
  er.PaymentAccountID = bank;
  eingang.Book(eingang.insertRaw(betrieb, er), 1);
  // The margin-scheme sale.
  betriebe::DocumentRepository repo = betriebe::NeuesDocumentRepository(db);
  betriebe::DocumentInput doc;
  doc.CustomerID = betriebe::testbasis::neuerKunde(db, "K-1", "Sammler");
  doc.DocumentDate = doc.DueDate = "2026-07-10";
  doc.TaxRate = 19;
  betriebe::DocumentItemInput uhr;
  uhr.Name = "Standuhr";
  uhr.Quantity = 1;
  uhr.UnitPriceNet = 1000;
  uhr.TaxRate = 19;
  uhr.PurchasePriceNet = 800;
  doc.Items = {uhr};
  const int64_t marge = repo.createTyped(betrieb, "invoice", doc);
  betriebe::SetMarginScheme(repo, marge, true, 19);
  db.exec("UPDATE `document_items` SET `purchase_price_net` = 800 WHERE `document_id` = ?", {marge});
  ASSERT_TRUE(repo.Finalize(marge, 1).Posted);

  const std::string diff = skr04 ? "4138" : "8193", ust = skr04 ? "3806" : "1776", vst = skr04 ? "1406" : "1576";
  const std::string salden = hauptbuchSalden(db, betrieb);
  EXPECT_NE(salden.find("\n" + diff + " -968.07\n"), std::string::npos) << salden;
  EXPECT_NE(salden.find("\n" + ust + " -31.93\n"), std::string::npos) << salden;
  EXPECT_NE(salden.find("\n" + vst + " 218.50\n"), std::string::npos) << salden;
  jedenMonatWieDasHauptbuch(db, betrieb, skr04, {"2026-07"});
  // The return files the margin as the ledger taxed it (KZ 81 with its
  // tax base, never KZ 48), and deducts the input tax the ledger holds.
  {
    const auto erg = vat::Repository(db).Calculate(betrieb, "2026-07-01", "2026-07-31", "soll");
    EXPECT_NEAR(erg.NetStandard, 168.07, 0.001);
    EXPECT_NEAR(erg.TaxStandard, 31.93, 0.001);
    EXPECT_NEAR(erg.ExemptNet, 0, 0.001);
    EXPECT_NEAR(erg.OutputTaxTotal, 31.93, 0.001);
    EXPECT_NEAR(erg.InputTax, 218.5, 0.001);
  }

  // The rows as DATEV gets them: the keyed expense as contra account, the
  // margin sale gross and its tax as the ledger's own row.
  Exporter ex{db, ""};
  Auswahl a;
  a.BetriebID = betrieb;
  a.Von = "2026-07-01";
  a.Bis = "2026-07-31";
  a.Kontenlaenge = 4;
  Ergebnis e;
  const auto idx = ladeKonten(db, 4, betrieb);
  const auto b = betriebe::Repository(db).Get(betrieb);
  auto text = [](const stapelZeile& z) {
    return z.SollHaben + " " + z.Konto + "/" + z.Gegenkonto + " " + betrag(z.Umsatz) + " BU " + z.BU;
  };
  std::vector<std::string> journal, ausgang;
  for (const auto& z : ex.journal(e.Betrieb, idx, e, a)) journal.push_back(text(z));
  for (const auto& z : ex.rechnungsausgang(b, idx, e, a)) ausgang.push_back(text(z));
  const std::string bk = skr04 ? "1800" : "1200", bu = skr04 ? "6815" : "4930", fr = skr04 ? "5900" : "3100",
                    fo = skr04 ? "1200" : "1400";
  const std::vector<std::string> margenZeilen = {"S " + fo + "/" + diff + " 1000,00 BU ",
                                                 "S " + diff + "/" + ust + " 31,93 BU "};
  std::vector<std::string> erwartet = {"H " + bk + "/" + bu + " 59,50 BU 9", "H " + bk + "/" + bu + " 119,00 BU 9",
                                       "H " + bk + "/" + fr + " 1190,00 BU 9"};
  erwartet.insert(erwartet.end(), margenZeilen.begin(), margenZeilen.end());
  EXPECT_EQ(journal, erwartet);
  EXPECT_EQ(ausgang, margenZeilen);
}

TEST(Export, VorsteuerUndDifferenzbesteuerungWieDasHauptbuchInDatev) {
  for (const char* rahmen : {"skr03", "skr04"}) vorsteuerUndDifferenzBuchen(nullptr, rahmen);
}

TEST(Export, VorsteuerUndDifferenzbesteuerungWieDasHauptbuchInDatevAufMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  for (const char* rahmen : {"skr03", "skr04"}) vorsteuerUndDifferenzBuchen(&srv, rahmen);
}

// Two businesses each keep an account 4999, B its bank account 1210 as
// well: each one's account labels, debtor/creditor file and GoBD chart hold
// only its own and the shared accounts under its names. A chart import then
// adds no standard account beside one a business keeps of its number.
void zweiBetriebeEigeneKonten(const testutil::MariaDBServer* srv) {
  const RahmenBestand r(srv, "skr03");
  db::DB db = r.db;
  const int64_t a = betriebe::testbasis::neuerBetrieb(db, "Betrieb A"), b = betriebe::testbasis::neuerBetrieb(db, "Betrieb B");
  for (auto [id, slug] : {std::pair{a, "betrieb-a"}, std::pair{b, "betrieb-b"}})
    db.exec("UPDATE `betriebe` SET `slug` = ?, `datev_consultant_number` = '1234567', `datev_client_number` = '1', "
            "`main_db_receivable_account_id` = ? WHERE `id` = ?",
            {std::string(slug), r.konto("1400"), id});
  const finance::AccountRepository konten(db);
  auto konto = [&](const std::string& nr, const std::string& name, const std::string& typ, int64_t betrieb) {
    finance::AccountInput in;
    in.AccountNumber = nr;
    in.Name = name;
    in.AccountType = typ;
    return konten.Create(in, {betrieb});
  };
  const std::map<int64_t, int64_t> eigen = {{a, konto("4999", "Eigen A", "expense", a)},
                                            {b, konto("4999", "Eigen B", "expense", b)}};
  konto("1210", "Bank B", "asset", b);
  int nr = 0;
  for (int64_t betrieb : {a, b}) {
    const std::string n = std::to_string(betrieb == a ? 1 : 2);
    const int64_t kunde = betriebe::testbasis::neuerKunde(db, "K-" + n, "Kunde " + n);
    db.exec("UPDATE `customers` SET `debitor_number` = ? WHERE `id` = ?", {"1000" + n, kunde});
    db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
            "`customer_id`, `is_locked`, `subtotal_net`, `tax_total`, `total_gross`, `status`) VALUES (?, 'invoice', "
            "?, '2026-05-04', ?, 0, 0, 0, 0, 'draft')",
            {betrieb, "RE-" + n, kunde});
    const int64_t kontakt = db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`, `company`, "
                                    "`creditor_number`) VALUES (?, 'Lea', 'Lang', ?, ?)",
                                    {"L-" + n, "Lieferant " + n, "7000" + n})
                                .lastInsertId;
    db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `contact_id`, `vendor_name`, `invoice_number`, "
            "`invoice_date`, `total_net`, `total_tax`, `total_gross`, `source_format`, `status`) VALUES (?, ?, ?, ?, "
            "'2026-05-05', 10, 0, 10, 'manual', 'new')",
            {betrieb, kontakt, "Lieferant " + n, "ER-" + n});
    db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
            "`credit_account_id`, `amount`, `betrieb_id`, `fiscal_year_id`) SELECT ?, '2026-05-06', 'Eigenes Konto', "
            "?, ?, 10, ?, `id` FROM `fiscal_years` WHERE `start_date` = '2026-01-01'",
            {"EK-" + std::to_string(++nr), eigen.at(betrieb), r.konto("1200"), betrieb});
  }
  testutil::TempDir uploads;
  Exporter ex{db, uploads.path().string()};
  for (int64_t betrieb : {a, b}) {
    const bool istA = betrieb == a;
    SCOPED_TRACE(istA ? "A" : "B");
    Auswahl aw;
    aw.BetriebID = betrieb;
    aw.Von = "2026-05-01";
    aw.Bis = "2026-05-31";
    aw.Stammdaten = aw.Journal = aw.GoBD = true;
    auto e = ex.Erzeugen(aw);
    const std::string slug = istA ? "betrieb-a" : "betrieb-b";
    std::map<std::string, std::string> dateien;
    for (const auto& d : e.Dateien) dateien[d.Name] = d.bytes();
    const std::string labels = dateien["EXTF_Kontenbeschriftungen_" + slug + ".csv"];
    const std::string dk = dateien["EXTF_DebitorenKreditoren_" + slug + ".csv"];
    EXPECT_NE(labels.find(istA ? "4999;\"Eigen A\"" : "4999;\"Eigen B\""), std::string::npos) << labels;
    EXPECT_EQ(labels.find(istA ? "Eigen B" : "Eigen A"), std::string::npos) << labels;
    EXPECT_EQ(labels.find("1210;\"Bank B\"") != std::string::npos, !istA) << labels;
    EXPECT_NE(dk.find(istA ? "\r\n10001;" : "\r\n10002;"), std::string::npos) << dk;
    EXPECT_EQ(dk.find(istA ? "10002" : "10001"), std::string::npos) << dk;
    EXPECT_NE(dk.find(istA ? "\r\n70001;" : "\r\n70002;"), std::string::npos) << dk;
    EXPECT_EQ(dk.find(istA ? "70002" : "70001"), std::string::npos) << dk;
    // The GoBD chart, unpacked from its archive.
    testutil::TempDir aus;
    testutil::writeFile(aus.path() / "export.zip", e.ZIP());
    auto [rc, text] = ausfuehren("cd " + aus.path().string() + " && unzip -q export.zip && unzip -p GoBD_*.zip konten.csv");
    ASSERT_EQ(rc, 0) << text;
    EXPECT_NE(text.find(istA ? "\"Eigen A\"" : "\"Eigen B\""), std::string::npos) << text;
    EXPECT_EQ(text.find(istA ? "Eigen B" : "Eigen A"), std::string::npos) << text;
    EXPECT_EQ(text.find("Bank B") != std::string::npos, !istA) << text;
    EXPECT_NE(text.find("\"Bürobedarf\""), std::string::npos) << text;
  }

  // B keeps an account of a number SKR04 has: importing SKR04 adds no
  // shared one beside it, and no shared number stands twice or beside a
  // business's own.
  konto("4400", "Erlöse B", "revenue", b);
  finance::ImportChartOfAccounts(db, db.dialect(), "skr04");
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `chart_of_accounts` WHERE `account_number` = '4400'").get<int64_t>(0), 1);
  EXPECT_EQ(db.queryRow("SELECT `name` FROM `chart_of_accounts` WHERE `account_number` = '4400'").get<std::string>(0),
            "Erlöse B");
  const std::string geteilt = "NOT EXISTS (SELECT 1 FROM `betrieb_chart_accounts` x WHERE x.`chart_account_id` = c.`id`)";
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `chart_of_accounts` c JOIN `chart_of_accounts` o ON o.`account_number` "
                        "= c.`account_number` AND o.`id` <> c.`id` WHERE " +
                        geteilt)
                .get<int64_t>(0),
            0);
  // The rest of SKR04 came in.
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `chart_of_accounts` WHERE `account_number` = '4138'").get<int64_t>(0), 1);
}

TEST(Export, ZweiBetriebeMitKontenEinerNummer) { zweiBetriebeEigeneKonten(nullptr); }

TEST(Export, ZweiBetriebeMitKontenEinerNummerAufMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  zweiBetriebeEigeneKonten(&srv);
}

TEST(Export, KleinunternehmerOhneVorsteuerInDatev) {
  for (const char* rahmen : {"skr03", "skr04"}) kleinunternehmerBuchen(nullptr, rahmen);
}

TEST(Export, KleinunternehmerOhneVorsteuerInDatevAufMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  for (const char* rahmen : {"skr03", "skr04"}) kleinunternehmerBuchen(&srv, rahmen);
}

}  // namespace
}  // namespace kh::steuerberater
