#pragma once
// DATEV's booking of exported batches, read back by an independent reader,
// and the ledger it is compared with: for the tests of the export and of
// the documents that end in it.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "betriebe/stamm/betriebe_testbasis.h"
#include "common/uhr.h"
#include "db/db.h"
#include "finance/kontenrahmen.h"
#include "steuerberater/steuerberater.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

namespace kh::steuerberater::testbasis {

// Runs a shell command; returns exit code and output (stdout and stderr).
inline std::pair<int, std::string> ausfuehren(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return {-1, ""};
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int rc = pclose(p);
  return {WEXITSTATUS(rc), out};
}

// DATEV's booking of the exported batches, read back by Python's csv
// module with the rules of the chart given in a JSON file (automatic
// accounts with rate and tax account; keys with rate, tax account and, for a
// self-assessment, the output-tax account; the revenue and expense
// accounts): an automatic account forms its tax out of the gross amount and
// takes no key but 40, which lifts it; a key tells the tax; a
// self-assessment adds both taxes to the net amount. Prints the balance per
// account, the refused keys and, with a third argument, the keys per
// document.
inline const std::string kDatevLeser = R"(
import csv, glob, json, sys
from decimal import Decimal as D, ROUND_HALF_UP
regeln = json.load(open(sys.argv[2]))
automatik, schluessel, erfolg = regeln['automatik'], regeln['schluessel'], set(regeln['erfolg'])
saldo, fehler, keys = {}, [], {}
def plus(k, b):
    saldo[k] = saldo.get(k, D(0)) + b
def cent(x):
    return x.quantize(D('0.01'), rounding=ROUND_HALF_UP)
for name in sorted(glob.glob(sys.argv[1] + '/EXTF_Buchungsstapel_*.csv')):
    for z in list(csv.reader(open(name, encoding='cp1252', newline=''), delimiter=';'))[2:]:
        betrag = D(z[0].replace(',', '.'))
        soll, haben = (z[6], z[7]) if z[1] == 'S' else (z[7], z[6])
        if z[117] == '1':
            soll, haben = haben, soll
        if soll in erfolg or haben in erfolg:
            keys.setdefault(z[10], []).append(z[8])
        # A key's tax is split off the contra account, beside a personal
        # account off the ledger account; an automatic account forms its
        # own on either side.
        personen = lambda k: len(k) > 4
        gegen = z[6] if personen(z[7]) else z[7]
        autos = [k for k in (z[7], z[6]) if automatik.get(k) and automatik[k][0] > 0]
        if z[8] not in ('', '40'):
            seite = gegen
            for k in autos:
                fehler.append('Schlüssel %s neben dem Automatikkonto %s' % (z[8], k))
            if seite not in erfolg:
                fehler.append('Schlüssel %s auf dem Konto %s, das keine Steuer trägt (%s/%s)' % (z[8], seite, soll, haben))
        else:
            seite = autos[0] if autos else None
            if z[8] == '40' and not autos:
                fehler.append('BU 40 ohne Automatikkonto (%s/%s)' % (soll, haben))
        auto = automatik.get(seite) if seite else None
        st = schluessel.get(z[8]) if z[8] else (auto if auto and auto[0] > 0 else None)
        if seite is None or st is None:
            plus(soll, betrag); plus(haben, -betrag)
            continue
        vz = 1 if seite == soll else -1
        andere = haben if seite == soll else soll
        plus(andere, -vz * betrag)
        satz, konto, ustKonto = st
        if ustKonto:  # self-assessment: the amount is net, both taxes on top
            steuer = cent(betrag * D(satz) / 100)
            plus(seite, vz * betrag); plus(konto, vz * steuer); plus(ustKonto, -vz * steuer)
        else:
            netto = cent(betrag / (1 + D(satz) / 100))
            plus(seite, vz * netto); plus(konto, vz * (betrag - netto))
for f in fehler:
    print('FEHLER', f)
for k in sorted(saldo):
    if saldo[k] != 0:
        print(k, saldo[k])
if len(sys.argv) > 3:
    for b in sorted(keys):
        print('BU', b, ','.join(keys[b]))
)";

// Debit minus credit per account of the business's ledger, one line
// "account balance" per account that is not zero, by account number.
inline std::string hauptbuchSalden(const db::DB& db, int64_t betrieb, const std::string& von = "0000-00-00",
                            const std::string& bis = "9999-12-31") {
  std::map<std::string, double> hauptbuch;
  for (const auto& r : db.query("SELECT s.`account_number`, h.`account_number`, b.`amount` FROM `bookings` b JOIN "
                                "`chart_of_accounts` s ON s.`id` = b.`debit_account_id` JOIN `chart_of_accounts` h "
                                "ON h.`id` = b.`credit_account_id` WHERE b.`betrieb_id` = ? AND "
                                "COALESCE(b.`is_cancelled`, 0) = 0 AND b.`booking_date` BETWEEN ? AND ?",
                                {betrieb, von, bis})) {
    hauptbuch[r.get<std::string>(0)] += r.get<double>(2);
    hauptbuch[r.get<std::string>(1)] -= r.get<double>(2);
  }
  std::string out;
  for (const auto& [konto, wert] : hauptbuch)
    if (round2(wert) != 0) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.2f", round2(wert));
      out += konto + " " + buf + "\n";
    }
  return out;
}

// The numbers of the accounts on which DATEV forms the tax of a row: the
// revenue and expense accounts, and the accounts of received down
// payments, which carry their output tax as well.
inline std::vector<std::string> erfolgskonten(const db::DB& db) {
  std::vector<std::string> out;
  for (const auto& r : db.query("SELECT `account_number` FROM `chart_of_accounts` WHERE `account_type` IN ('revenue', "
                                "'expense') OR `report_key` = 'down_payments'"))
    out.push_back(r.get<std::string>(0));
  return out;
}

// DATEV's own rules of a chart, as the reader takes them: automatic
// accounts with rate and tax account, keys with rate, tax account and, for
// a self-assessment, the output-tax account.
inline std::string datevRegeln(bool skr04) {
  return skr04 ? R"({"automatik": {"4400": [19, "3806", null], "4300": [7, "3801", null], "5400": [19, "1406", null],
                  "5300": [7, "1401", null], "4125": [0, "", null], "4120": [0, "", null], "4736": [19, "3806", null],
                  "4731": [7, "3801", null], "5736": [19, "1406", null], "5731": [7, "1401", null]},
                  "schluessel": {"3": [19, "3806", null], "2": [7, "3801", null], "9": [19, "1406", null],
                  "8": [7, "1401", null], "19": [19, "1404", "3804"], "18": [7, "1402", "3802"],
                  "46": [19, "1407", "3837"], "94": [19, "1407", "3837"], "11": [0, "", null],
                  "40": [0, "", null]},)"
               : R"({"automatik": {"8400": [19, "1776", null], "8300": [7, "1771", null], "3400": [19, "1576", null],
                  "3300": [7, "1571", null], "8125": [0, "", null], "8120": [0, "", null], "8736": [19, "1776", null],
                  "8731": [7, "1771", null], "3736": [19, "1576", null], "3731": [7, "1571", null]},
                  "schluessel": {"3": [19, "1776", null], "2": [7, "1771", null], "9": [19, "1576", null],
                  "8": [7, "1571", null], "19": [19, "1574", "1774"], "18": [7, "1572", "1772"],
                  "46": [19, "1577", "1787"], "94": [19, "1577", "1787"], "11": [0, "", null],
                  "40": [0, "", null]},)";
}

// One business's export of each month, read back by DATEV's rules (as the
// invoice batches with the journal without invoices, and as the full
// journal alone), against the ledger's balance per account of that month.
inline void jedenMonatWieDasHauptbuch(const db::DB& db, int64_t betrieb, bool skr04, const std::vector<std::string>& monate) {
  std::string erfolg;
  for (const auto& k : erfolgskonten(db)) erfolg += std::string(erfolg.empty() ? "" : ", ") + "\"" + k + "\"";
  testutil::TempDir uploads;
  Exporter ex{db, uploads.path().string()};
  for (const std::string& monat : monate)
    for (bool ohneRechnungen : {true, false}) {
      // "YYYY-MM": its first and last day.
      const int jahr = std::stoi(monat.substr(0, 4)), m = std::stoi(monat.substr(5, 2));
      const bool schalt = (jahr % 4 == 0 && jahr % 100 != 0) || jahr % 400 == 0;
      const int ende[] = {31, schalt ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      char von[16], bis[16];
      std::snprintf(von, sizeof von, "%04d-%02d-01", jahr, m);
      std::snprintf(bis, sizeof bis, "%04d-%02d-%02d", jahr, m, ende[m - 1]);
      SCOPED_TRACE(std::string(von) + (ohneRechnungen ? " Rechnungsstapel und Journal o. Re." : " Journal allein"));
      Auswahl a;
      a.BetriebID = betrieb;
      a.Von = von;
      a.Bis = bis;
      a.Journal = true;
      a.Rechnungsausgang = a.Rechnungseingang = a.JournalOhneRechnungen = ohneRechnungen;
      auto e = ex.Erzeugen(a);
      testutil::TempDir aus;
      testutil::writeFile(aus.path() / "export.zip", e.ZIP());
      testutil::writeFile(aus.path() / "leser.py", kDatevLeser);
      testutil::writeFile(aus.path() / "regeln.json", datevRegeln(skr04) + " \"erfolg\": [" + erfolg + "]}");
      auto [rc, summen] = ausfuehren("cd " + aus.path().string() +
                                     " && (unzip -q export.zip || true) && python3 leser.py . regeln.json");
      ASSERT_EQ(rc, 0) << summen;
      const std::string erwartet = hauptbuchSalden(db, betrieb, von, bis);
      ASSERT_FALSE(erwartet.empty());
      EXPECT_EQ(summen, erwartet);
    }
}

// DATEV's booking of many exports of one installation, taken as they stand
// when they are taken (a business's months at one step of its documents)
// and read back at the end by one run of the reader: each as the invoice
// batches with the journal without invoices and as the full journal alone,
// against the ledger's balances of the same moment.
struct DatevSammlung {
  testutil::TempDir uploads, aus;
  std::map<std::string, std::string> erwartet;  // directory -> the ledger's balances
  int n = 0;

  // The months ("YYYY-MM") of the business as they stand now; `wo` names
  // the moment in a finding.
  void aufnehmen(const db::DB& db, int64_t betrieb, const std::vector<std::string>& monate,
                 const std::string& wo = "") {
    Exporter ex{db, uploads.path().string()};
    for (const std::string& monat : monate)
      for (bool ohneRechnungen : {true, false}) {
        using namespace std::chrono;
        const year_month_day_last letzter{year(std::stoi(monat.substr(0, 4))) /
                                          month(unsigned(std::stoi(monat.substr(5, 2)))) / last};
        Auswahl a;
        a.BetriebID = betrieb;
        a.Von = monat + "-01";
        a.Bis = monat + "-" + (unsigned(letzter.day()) < 10 ? "0" : "") + std::to_string(unsigned(letzter.day()));
        a.Journal = true;
        a.Rechnungsausgang = a.Rechnungseingang = a.JournalOhneRechnungen = ohneRechnungen;
        char nr[16];
        std::snprintf(nr, sizeof nr, "%06d", ++n);
        std::string name = std::string(nr) + "_" + std::to_string(betrieb) + "_" + monat +
                           (ohneRechnungen ? "_stapel" : "_journal");
        for (char c : wo) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        auto e = ex.Erzeugen(a);
        std::filesystem::create_directories(aus.path() / name);
        testutil::writeFile(aus.path() / name / "export.zip", e.ZIP());
        erwartet[name] = hauptbuchSalden(db, betrieb, a.Von, a.Bis);
      }
  }

  // Everything taken, read back by DATEV's rules of the chart.
  void pruefen(const db::DB& db, bool skr04) {
    if (erwartet.empty()) return;
    std::string erfolg;
    for (const auto& k : erfolgskonten(db)) erfolg += std::string(erfolg.empty() ? "" : ", ") + "\"" + k + "\"";
    testutil::writeFile(aus.path() / "leser.py", kDatevLeser);
    testutil::writeFile(aus.path() / "regeln.json", datevRegeln(skr04) + " \"erfolg\": [" + erfolg + "]}");
    testutil::writeFile(aus.path() / "alle.py", R"(
import contextlib, io, os, runpy, sys, zipfile
wurzel = sys.argv[1]
for d in sorted(os.listdir(wurzel)):
    p = os.path.join(wurzel, d)
    if not os.path.isdir(p):
        continue
    zipfile.ZipFile(os.path.join(p, 'export.zip')).extractall(p)
    sys.argv = ['leser.py', p, os.path.join(wurzel, 'regeln.json')]
    puffer = io.StringIO()
    with contextlib.redirect_stdout(puffer):
        runpy.run_path(os.path.join(wurzel, 'leser.py'))
    print('=== ' + d)
    print(puffer.getvalue(), end='')
)");
    auto [rc, text] = ausfuehren("python3 " + (aus.path() / "alle.py").string() + " " + aus.path().string());
    ASSERT_EQ(rc, 0) << text;
    std::map<std::string, std::string> gelesen;
    std::string* ziel = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t ende = text.find('\n', pos);
      if (ende == std::string::npos) ende = text.size();
      const std::string zeile = text.substr(pos, ende - pos);
      pos = ende + 1;
      if (zeile.rfind("=== ", 0) == 0) ziel = &gelesen[zeile.substr(4)];
      else if (ziel) *ziel += zeile + "\n";
    }
    for (const auto& [name, salden] : erwartet) {
      SCOPED_TRACE(name);
      EXPECT_EQ(gelesen[name], salden);
    }
    erwartet.clear();
  }
};

// The same for many businesses and months of one installation at once,
// read back by one run of the reader: for each business the months named
// ("YYYY-MM"), each as the invoice batches with the journal without
// invoices and as the full journal alone.
inline void monateWieDasHauptbuch(const db::DB& db, bool skr04,
                                  const std::vector<std::pair<int64_t, std::vector<std::string>>>& betriebe) {
  DatevSammlung s;
  for (const auto& [betrieb, monate] : betriebe) s.aufnehmen(db, betrieb, monate);
  s.pruefen(db, skr04);
}

// A fresh installation on one chart, with its bank account and the fiscal
// years the sequences book in, on SQLite or the MariaDB server.
struct RahmenBestand {
  betriebe::testbasis::FrischAufEinerDatenbank inst;
  db::DB db;
  bool skr04;
  RahmenBestand(const testutil::MariaDBServer* srv, const std::string& rahmen)
      : inst(srv), db(inst.db), skr04(rahmen == "skr04") {
    finance::ImportChartOfAccounts(db, db.dialect(), rahmen);
    db.exec("UPDATE `settings` SET `value` = ? WHERE `key` = 'chart_frame'", {rahmen});
    db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES (?, "
            "'Bank', 'asset', 'bank')",
            {std::string(skr04 ? "1800" : "1200")});
    db.exec("DELETE FROM `fiscal_years`");
    for (int y : std::set<int>{2026, static_cast<int>(uhr::heute().year())}) testutil::geschaeftsjahrAnlegen(db, y);
  }
  int64_t konto(const std::string& nr) const {
    return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
  }
};

}  // namespace kh::steuerberater::testbasis
