// Every correction takes back what its original posted, from the
// original's accounts: a write-off, a partial write-off, a write-off taken
// back (the bad debt recovered), a cash discount, a credit note and a
// cancellation of invoices, and a down payment released in its final
// invoice or refunded on its credit note, at 19 %, at 7 %, at a rate of the
// user's (5,5 %, with the accounts made for it) and at two rates, each
// after the business was given accounts of its own for the rates and the
// customer a receivable account of their own (so that a rate or the
// customer would give other accounts today than the original used). After
// each correction the original's tax and revenue accounts hold the
// invoice's postings less what was corrected, the accounts of today hold
// nothing (a final invoice's own postings aside), the payments settle the
// receivable the invoice stands on, the month's return gives the same, and
// DATEV, reading the export by its own rules, moves every account of every
// month as the ledger does. Both charts, both engines, one installation
// per table.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <optional>

#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/forderungen_testbasis.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/zahlungen/abschreibung.h"
#include "betriebe/zahlungen/rueckbuchung.h"
#include "common/uhr.h"
#include "finance/ledger.h"
#include "steuerberater/datev_leser_testbasis.h"
#include "vat/vat.h"

namespace kh::steuerberater {
namespace {

using betriebe::testbasis::Bestand;

int64_t koCent(double x) { return std::llround(x * 100); }

std::string koMonatsende(const std::string& ym) {
  using namespace std::chrono;
  const year_month_day_last l{year(std::stoi(ym.substr(0, 4))) / month(unsigned(std::stoi(ym.substr(5, 2)))) / last};
  return ym + "-" + std::to_string(unsigned(l.day()));
}

enum class KoArt {
  Ausbuchung,
  Teilausbuchung,
  AusbuchungStorniert,
  Skonto,
  Gutschrift,
  Storno,
  Schlussrechnung,
  AnzahlungErstattet,
  AnzahlungZurueckgebucht
};

struct KoKorrektur {
  const char* name;
  KoArt art;
  double anteil;  // what of each rate's net and tax it takes back
};
const std::vector<KoKorrektur>& koKorrekturen() {
  static const std::vector<KoKorrektur> k = {{"Ausbuchung", KoArt::Ausbuchung, 1},
                                             {"Teilausbuchung", KoArt::Teilausbuchung, 0.5},
                                             {"Ausbuchung storniert", KoArt::AusbuchungStorniert, 0},
                                             {"Skonto", KoArt::Skonto, 0.02},
                                             {"Gutschrift", KoArt::Gutschrift, 0.5},
                                             {"Storno", KoArt::Storno, 1},
                                             {"Schlussrechnung", KoArt::Schlussrechnung, 0},
                                             {"Anzahlung erstattet", KoArt::AnzahlungErstattet, 1},
                                             {"Anzahlung zurückgebucht", KoArt::AnzahlungZurueckgebucht, 1}};
  return k;
}

// The net of an invoice's line at each rate: every tax a whole number of
// cents, and so is every share taken back.
double koNetto(double satz) { return satz > 18 ? 1000 : satz > 6 ? 300 : 200; }

// The accounts of one rate: the chart's (the invoice posts to them), the
// discount account the chart has for it, and the business's own of today.
struct KoSatzKonten {
  int64_t erloes = 0, ust = 0, skonto = 0, erloesHeute = 0, ustHeute = 0;
};

struct KoLauf {
  Bestand& k;
  bool skr04;
  std::map<long long, KoSatzKonten> konten;
  // the customer's receivable account of their own, given after the invoice
  int64_t debitorHeute = 0;
  std::vector<std::string> monate;

  int64_t kontoID(const std::string& bedingung, const db::Params& p) const {
    return k.db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE " + bedingung + " ORDER BY `id` LIMIT 1", p)
        .get<int64_t>(0);
  }
  int64_t neuesKonto(const std::string& nr, const std::string& typ, const std::string& schluessel, double satz) const {
    return k.db
        .exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`, `vat_rate`) "
              "VALUES (?, ?, ?, ?, ?)",
              {nr, "Eigenes Konto " + nr, typ, schluessel, satz})
        .lastInsertId;
  }

  void einrichten() {
    k.db.exec("INSERT INTO `tax_rates` (`betrieb_id`, `code`, `name`, `rate`) VALUES (0, 'USt55', 'Pauschal 5,5 %', 5.5)");
    ASSERT_EQ(betriebe::Repository(k.db).KontenFuerSteuersatz(skr04 ? "skr04" : "skr03", 5.5, 0), 3);
    int n = 0;
    for (double satz : {19.0, 7.0, 5.5}) {
      KoSatzKonten& s = konten[std::llround(satz * 100)];
      if (satz == 19) {
        s.erloes = k.konto(skr04 ? "4400" : "8400");
        s.ust = k.konto(skr04 ? "3806" : "1776");
        s.skonto = k.konto(skr04 ? "4736" : "8736");
      } else if (satz == 7) {
        s.erloes = k.konto(skr04 ? "4300" : "8300");
        s.ust = k.konto(skr04 ? "3801" : "1771");
        s.skonto = k.konto(skr04 ? "4731" : "8731");
      } else {
        s.erloes = kontoID("`report_key` = 'sales' AND `vat_rate` = ?", {satz});
        s.ust = kontoID("`report_key` = 'vat' AND `account_type` = 'liability' AND `vat_rate` = ?", {satz});
        // no discount account of the rate: the one of no rate
        s.skonto = k.konto(skr04 ? "4730" : "8730");
      }
      ++n;
      s.erloesHeute = neuesKonto("980" + std::to_string(n), "revenue", "sales", satz);
      s.ustHeute = neuesKonto("990" + std::to_string(n), "liability", "vat", satz);
    }
    debitorHeute = neuesKonto("10099", "asset", "receivables", 0);
  }
  // Credit less debit of the down-payment accounts in the month.
  int64_t anzahlungskonten(const std::string& von, const std::string& bis) const {
    int64_t summe = 0;
    for (const auto& r : k.db.query("SELECT `id` FROM `chart_of_accounts` WHERE `report_key` = 'down_payments'"))
      summe += haben(r.get<int64_t>(0), von, bis);
    return summe;
  }

  // Credit less debit of the account in the month.
  int64_t haben(int64_t konto, const std::string& von, const std::string& bis) const {
    const auto r = k.db.queryRow("SELECT COALESCE(SUM(CASE WHEN `credit_account_id` = ? THEN `amount` ELSE 0 END), 0) - "
                                 "COALESCE(SUM(CASE WHEN `debit_account_id` = ? THEN `amount` ELSE 0 END), 0) FROM "
                                 "`bookings` WHERE `betrieb_id` = ? AND COALESCE(`is_cancelled`, 0) = 0 AND "
                                 "`booking_date` BETWEEN ? AND ?",
                                 {konto, konto, k.betrieb, von, bis});
    return koCent(r.get<double>(0));
  }

  void fall(const KoKorrektur& korrektur, const std::vector<double>& saetze, int monat) {
    char ym[8];
    std::snprintf(ym, sizeof ym, "%04d-%02d", 2026 + (monat - 1) / 12, (monat - 1) % 12 + 1);
    const std::string m = ym, von = m + "-01", bis = koMonatsende(m);
    // a cancelled invoice, a down payment refunded leave their month's
    // ledger empty: no batch to read
    if (korrektur.art != KoArt::Storno && korrektur.art != KoArt::AnzahlungErstattet) monate.push_back(m);
    uhr::FesteZeit uhr(m + "-20 10:00:00");
    const bool anzahlung = korrektur.art == KoArt::Schlussrechnung || korrektur.art == KoArt::AnzahlungErstattet ||
                           korrektur.art == KoArt::AnzahlungZurueckgebucht;
    // The original posts to the chart's accounts of its rates and to the
    // business's receivable.
    k.db.exec("DELETE FROM `betrieb_vat_accounts` WHERE `betrieb_id` = ?", {k.betrieb});
    k.db.exec("UPDATE `customers` SET `debitor_account_id` = NULL WHERE `id` = ?", {k.kunde});
    // menge: of the two pieces of each line (a down payment asks for one of
    // a final invoice's two)
    auto beleg = [&](double menge, bool abschlag) {
      betriebe::DocumentInput in;
      in.CustomerID = k.kunde;
      in.DocumentDate = m + "-03";
      in.DueDate = m + "-17";
      in.TaxRate = saetze.front();
      if (korrektur.art == KoArt::Skonto) {
        in.SkontoPct = 2;
        in.SkontoDays = 14;
      }
      for (double satz : saetze) {
        betriebe::DocumentItemInput p;
        p.Name = abschlag ? "Abschlag" : "Leistung";
        p.Quantity = menge;
        p.UnitPriceNet = koNetto(satz) / 2;
        p.TaxRate = satz;
        in.Items.push_back(p);
      }
      const int64_t id = k.repo.createTyped(k.betrieb, "invoice", in);
      if (abschlag) betriebe::RechnungsartSetzen(k.repo, id, "down_payment");
      return id;
    };
    double brutto = 0;
    for (double satz : saetze) brutto += koNetto(satz) * (1 + satz / 100);
    brutto = money::Round2(brutto);
    // a final invoice's down payment of half, an invoice (or a down payment
    // refunded) of the whole
    const int64_t id = beleg(korrektur.art == KoArt::Schlussrechnung ? 1 : 2, anzahlung);
    k.repo.Finalize(id, 1);
    const double anzahlungBrutto = korrektur.art == KoArt::Schlussrechnung ? money::Round2(brutto / 2) : brutto;
    if (anzahlung) k.repo.RecordPayment(id, m + "-05", anzahlungBrutto, k.bank, 1);
    // Since then the business has accounts of its own for the rates, and
    // the customer a receivable account.
    for (double satz : {19.0, 7.0, 5.5}) {
      const KoSatzKonten& s = konten.at(std::llround(satz * 100));
      k.db.exec("INSERT INTO `betrieb_vat_accounts` (`betrieb_id`, `vat_rate`, `output_account_id`, "
                "`revenue_account_id`) VALUES (?, ?, ?, ?)",
                {k.betrieb, satz, s.ustHeute, s.erloesHeute});
    }
    k.db.exec("UPDATE `customers` SET `debitor_account_id` = ? WHERE `id` = ?", {debitorHeute, k.kunde});
    double offen = brutto;
    switch (korrektur.art) {
      case KoArt::Ausbuchung:
        betriebe::WriteOff(k.repo, id, m + "-20", "Insolvenz", 1);
        offen = 0;
        break;
      case KoArt::Teilausbuchung:
        k.repo.RecordPayment(id, m + "-10", money::Round2(brutto / 2), k.bank, 1);
        betriebe::WriteOff(k.repo, id, m + "-20", "Insolvenz", 1);
        offen = 0;
        break;
      case KoArt::AusbuchungStorniert: {
        // written off on the 10th; on the 20th the customer turns out to
        // pay after all: the write-off's tax row reversed on the booking
        // page takes back the whole write-off
        betriebe::WriteOff(k.repo, id, m + "-10", "Insolvenz", 1);
        const int64_t ust = k.db.queryRow("SELECT MIN(`id`) FROM `bookings` WHERE `source_type` = "
                                          "'invoice_write_off_vat' AND `source_id` = ?",
                                          {id})
                                .get<int64_t>(0);
        const finance::StornoErgebnis e = finance::BookingRepository(k.db).CancelMitErgebnis(ust, "Zahlung angekündigt", 1);
        EXPECT_EQ(e.Datum, m + "-20");
        ASSERT_TRUE(e.Ausbuchung.has_value());
        EXPECT_EQ(koCent(e.Ausbuchung->Offen), koCent(brutto));
        EXPECT_EQ(k.status(id), "overdue");
        EXPECT_TRUE(k.db.queryRow("SELECT `written_off_at` FROM `documents` WHERE `id` = ?", {id}).at(0).isNull());
        // nothing of the write-off is left live
        EXPECT_EQ(k.db.queryRow("SELECT COUNT(*) FROM `bookings` WHERE `source_type` IN ('invoice_write_off', "
                                "'invoice_write_off_vat') AND `source_id` = ? AND `cancel_booking_id` IS NULL",
                                {id})
                      .get<int64_t>(0),
                  0);
        break;
      }
      case KoArt::Skonto:
        k.repo.RecordPayment(id, m + "-15", money::Round2(brutto * 0.98), k.bank, 1);
        ASSERT_EQ(k.status(id), "paid");
        offen = 0;
        break;
      case KoArt::Gutschrift: {
        std::map<int64_t, double> mengen;
        for (const auto& it : k.repo.Get(id).Items) mengen[it.ID] = 1;
        k.repo.CreateCreditNote(id, k.betrieb, mengen, "", 0, 0, m + "-20", 1);
        offen = money::Round2(brutto / 2);
        break;
      }
      case KoArt::Storno:
        k.repo.Cancel(id, 1, "Falsch berechnet");
        offen = 0;
        break;
      case KoArt::Schlussrechnung: {
        // the final invoice of the whole work deducts the down payment
        const int64_t schluss = beleg(2, false);
        EXPECT_EQ(betriebe::DeductDownPayments(k.repo, schluss, {id}), 1);
        k.repo.Finalize(schluss, 1);
        offen = money::Round2(brutto - anzahlungBrutto);
        break;
      }
      case KoArt::AnzahlungZurueckgebucht: {
        // the direct debit of the down payment comes back, with a fee
        betriebe::RueckbuchungMeta rm;
        rm.UserID = 1;
        rm.Bezeichnung = "Rücklastschrift";
        rm.Grund = "MD06";
        k.db.transaction([&](db::Tx& tx) {
          betriebe::ZahlungsrueckbuchungTx(k.repo, tx, id, m + "-20", k.bank, -anzahlungBrutto, 3, rm);
        });
        EXPECT_EQ(koCent(k.repo.Get(id).PaidAmount), 0);
        offen = 0;
        break;
      }
      case KoArt::AnzahlungErstattet: {
        std::map<int64_t, double> mengen;
        for (const auto& it : k.repo.Get(id).Items) mengen[it.ID] = 2;
        const int64_t g = k.repo.CreateCreditNote(id, k.betrieb, mengen, "Auftrag entfallen", 0, 0, m + "-20", 1);
        const double faellig = k.repo.OpenRefundAmount(g);
        EXPECT_EQ(koCent(faellig), koCent(brutto));
        k.repo.RecordPayment(g, m + "-20", faellig, k.bank, 1);
        offen = 0;
        break;
      }
    }
    // The month's return, under Soll.
    const vat::Result r = vat::Repository(k.db).Calculate(k.betrieb, von, bis);
    const bool abschreibung = korrektur.art == KoArt::Ausbuchung || korrektur.art == KoArt::Teilausbuchung;
    // A final invoice posts on the accounts of today: the down payment's
    // tax goes back to the account its receipt put it on.
    const bool schluss = korrektur.art == KoArt::Schlussrechnung;
    int64_t verlust = 0;
    for (double satz : {19.0, 7.0, 5.5}) {
      SCOPED_TRACE(std::to_string(satz) + " %");
      const KoSatzKonten& s = konten.at(std::llround(satz * 100));
      const bool da = std::find(saetze.begin(), saetze.end(), satz) != saetze.end();
      const double netto = da ? koNetto(satz) : 0, steuer = money::Round2(netto * satz / 100);
      const int64_t nettoBleibt = koCent(netto * (1 - korrektur.anteil)), steuerBleibt = koCent(steuer * (1 - korrektur.anteil));
      if (abschreibung) verlust += koCent(netto * korrektur.anteil);
      // the tax back from the account the invoice put it on
      EXPECT_EQ(haben(s.ust, von, bis), schluss ? 0 : steuerBleibt);
      // the revenue with the discount of the rate; a write-off leaves it,
      // a down payment never posted any
      EXPECT_EQ(haben(s.erloes, von, bis) + haben(s.skonto, von, bis),
                schluss || korrektur.art == KoArt::AnzahlungErstattet || korrektur.art == KoArt::AnzahlungZurueckgebucht ? 0
                : abschreibung                                       ? koCent(netto)
                                                                     : nettoBleibt);
      // nothing on the accounts the rate gives today
      EXPECT_EQ(haben(s.ustHeute, von, bis), schluss ? koCent(steuer) : 0);
      EXPECT_EQ(haben(s.erloesHeute, von, bis), schluss ? koCent(netto) : 0);
      const double vat::Result::*basis = satz == 19 ? &vat::Result::NetStandard
                                         : satz == 7 ? &vat::Result::NetReduced
                                                     : &vat::Result::NetOther;
      const double vat::Result::*ust = satz == 19 ? &vat::Result::TaxStandard
                                       : satz == 7 ? &vat::Result::TaxReduced
                                                   : &vat::Result::TaxOther;
      EXPECT_EQ(koCent(r.*basis), nettoBleibt);
      EXPECT_EQ(koCent(r.*ust), steuerBleibt);
    }
    EXPECT_EQ(-haben(k.konto(skr04 ? "6930" : "2400"), von, bis), verlust);
    // what is open stands on the receivable the invoice was posted to (a
    // final invoice's, posted now, on the customer's)
    EXPECT_EQ(-haben(k.konto(skr04 ? "1200" : "1400"), von, bis), schluss ? 0 : koCent(offen));
    EXPECT_EQ(-haben(debitorHeute, von, bis), schluss ? koCent(offen) : 0);
    // a down payment leaves its account as it came
    EXPECT_EQ(anzahlungskonten(von, bis), 0);
  }
};

void koAlle(Bestand& k, bool skr04) {
  KoLauf l{k, skr04, {}, {}};
  l.einrichten();
  int monat = 0;
  for (const auto& saetze : std::vector<std::vector<double>>{{19}, {7}, {5.5}, {19, 7}})
    for (const auto& korrektur : koKorrekturen()) {
      SCOPED_TRACE(std::string(korrektur.name) + " bei " + std::to_string(saetze.size()) + " Satz/Sätzen ab " +
                   std::to_string(saetze.front()) + " %");
      l.fall(korrektur, saetze, ++monat);
    }
  testbasis::jedenMonatWieDasHauptbuch(k.db, k.betrieb, skr04, l.monate);
}

}  // namespace

TEST(Korrekturkonten, SQLite) {
  for (const std::string rahmen : {"skr03", "skr04"}) {
    SCOPED_TRACE(rahmen);
    betriebe::testbasis::Frisch f;
    Bestand k(f.db, rahmen);
    koAlle(k, rahmen == "skr04");
  }
}

TEST(Korrekturkonten, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  for (const std::string rahmen : {"skr03", "skr04"}) {
    SCOPED_TRACE(rahmen);
    betriebe::testbasis::MariaFrisch f(srv);
    Bestand k(f.db, rahmen);
    koAlle(k, rahmen == "skr04");
  }
}

}  // namespace kh::steuerberater
