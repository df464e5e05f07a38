// Both sides of one document group: a supplier's installation issues a down
// payment, its credit note, the final invoice and their money in the orders
// its own tests walk; the e-invoices it writes (UBL and CII in turn) are
// fed to its customer's installation in the supplier's order and in every
// order of arrival the customer can meet (a document arrives after it is
// issued, possibly after later ones, but before the money that needs it).
// Wherever the customer has taken in what the supplier did, its ledger is
// the supplier's mirrored month by month (expense for revenue, input for
// output tax, the supplier's account for the customer's, money out for
// money in), its return's input tax (Soll and Ist) is the supplier's output
// tax, and what its pages say is owed or due back is what the supplier
// says; at the end DATEV, reading the customer's export by its own rules,
// moves every account of every month as the customer's ledger does. Both
// engines, SKR03 and SKR04, one pair of installations per table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/forderungen_testbasis.h"
#include "betriebe/eingang/eingang.h"
#include "common/uhr.h"
#include "erechnung/erechnung.h"
#include "erechnung/erechnung_testbasis.h"
#include "finance/ausgang_offen.h"
#include "finance/eingang_offen.h"
#include "finance/kontenrahmen.h"
#include "steuerberater/datev_leser_testbasis.h"
#include "testutil/datenbank.h"
#include "testutil/konten.h"
#include "testutil/testutil.h"
#include "vat/anzahlung_folgen_testbasis.h"
#include "vat/vat.h"

namespace kh::steuerberater {
namespace {

namespace fs = std::filesystem;
using vat::testbasis::AgFolge;
using vat::testbasis::agFolgen;
using vat::testbasis::agMonat;
using vat::testbasis::agMonatsende;

int64_t spCent(double x) { return std::llround(x * 100); }

using SpInstallation = betriebe::testbasis::FrischAufEinerDatenbank;

// The figures one side shows for a month, in cents, each from its own
// point of view: the supplier's revenue, output tax, receivable and money
// in; the customer's expense, input tax, payable and money out.
struct SpMonat {
  int64_t erfolg = 0, steuer = 0, personen = 0, geld = 0, kzSoll = 0, kzIst = 0;
  bool operator==(const SpMonat&) const = default;
};
std::ostream& operator<<(std::ostream& o, const SpMonat& m) {
  return o << "Erfolg " << m.erfolg << ", Steuer " << m.steuer << ", Personenkonto " << m.personen << ", Geld "
           << m.geld << ", Kz soll " << m.kzSoll << ", Kz ist " << m.kzIst;
}

// Debit less credit of the accounts of the numbers, or of the ids, in the
// business over the days.
const auto spSaldo = testutil::kontenSaldoCent;
std::string spKonten(const std::string& nummern) {
  return "SELECT `id` FROM `chart_of_accounts` WHERE `account_number` IN (" + nummern + ")";
}

// The supplier: the sales side as its own tests drive it.
struct SpLieferant {
  betriebe::testbasis::Bestand& k;
  bool skr04;
  int cii = 0;  // the files go out in UBL and CII in turn

  std::string datei(int64_t id) {
    betriebe::Document d = k.repo.Get(id);
    if (d.DocumentType == "invoice") d.Anzahlungen = betriebe::AnzahlungenZurSchlussrechnung(k.repo, id);
    const auto v = erechnung::testbasis::verkaeufer();
    const auto kunde = erechnung::testbasis::kaeufer();
    return cii++ % 2 ? erechnung::GenerateXRechnungCII(d, v, kunde, "") : erechnung::GenerateXRechnungUBL(d, v, kunde, "");
  }
  int64_t rechnung(const std::string& datum, double netto, bool anzahlung) {
    betriebe::DocumentInput in;
    in.CustomerID = k.kunde;
    in.DocumentDate = in.DueDate = datum;
    in.TaxRate = 19;
    betriebe::DocumentItemInput p;
    p.Name = anzahlung ? "Abschlag 20 %" : "Festpreis";
    p.Quantity = 1;
    p.UnitPriceNet = netto;
    p.TaxRate = 19;
    in.Items.push_back(p);
    const int64_t id = k.repo.createTyped(k.betrieb, "invoice", in);
    if (anzahlung) betriebe::RechnungsartSetzen(k.repo, id, "down_payment");
    k.repo.Finalize(id, 1);
    return id;
  }
  SpMonat monat(const std::string& ym) const {
    const std::string von = ym + "-01", bis = agMonatsende(ym);
    SpMonat m;
    // A down payment's revenue waits on the account of received down
    // payments until the final invoice takes it; the customer books the
    // expense with the money.
    m.erfolg = -spSaldo(k.db, k.betrieb, von, bis, spKonten(skr04 ? "'4400', '3272'" : "'8400', '1718'"));
    m.steuer = -spSaldo(k.db, k.betrieb, von, bis, spKonten(skr04 ? "'3806'" : "'1776'"));
    m.personen = spSaldo(k.db, k.betrieb, von, bis, spKonten(skr04 ? "'1200'" : "'1400'"));
    m.geld = spSaldo(k.db, k.betrieb, von, bis, spKonten(skr04 ? "'1800'" : "'1200'"));
    const vat::Repository vat(k.db);
    // The customer's input tax follows the invoice under either taxation,
    // the supplier's output tax under target taxation (the down payment's
    // with its money under both).
    m.kzSoll = m.kzIst = spCent(vat.Calculate(k.betrieb, von, bis, "soll").TaxStandard);
    return m;
  }
};

// One event of the group as the customer meets it: 'A' the down payment's
// file arrives, 'G' the credit note's arrives and is booked, 'z' a payment
// of the down payment, 'e' the refund on the credit note, 'S' the final
// invoice's file arrives and is booked, 'f' it is paid.
struct SpEreignis {
  char art;
  std::string datum;
  double betrag = 0;  // the money of z, e and f
};

// What the supplier's side stood at after each of its events: its months,
// and what it says is due on each of its documents (the down payment's
// open amount, the refund due on the credit note, the final's open amount).
struct SpStand {
  std::map<std::string, SpMonat> monate;
  std::map<char, int64_t> offen;  // by the event that brought the document: 'A', 'G', 'S'
};

struct SpFolge {
  std::string name, erster, letzter;
  std::vector<SpEreignis> ereignisse;
  std::map<char, std::string> dateien;
  std::vector<SpStand> staende;  // after each event
};

// The supplier's order, run on its side, with the files it sends.
SpFolge spSenden(SpLieferant& l, const AgFolge& f, const std::string& start) {
  SpFolge out;
  out.name = f.name;
  out.erster = start;
  out.letzter = agMonat(start, 2);
  std::map<char, int64_t> beleg;
  auto stand = [&] {
    SpStand s;
    for (std::string ym = out.erster; ym <= out.letzter; ym = agMonat(ym, 1)) s.monate[ym] = l.monat(ym);
    // What the down payment still asks; what it holds below zero is the
    // refund its credit notes owe back, which the customer's side names on
    // the credit note (G).
    if (beleg.count('A')) s.offen['A'] = std::max<int64_t>(0, spCent(finance::AusgangOffen(l.k.db, beleg['A'])));
    if (beleg.count('G')) s.offen['G'] = spCent(l.k.repo.OpenRefundAmount(beleg['G']));
    if (beleg.count('S')) s.offen['S'] = spCent(finance::AusgangOffen(l.k.db, beleg['S']));
    out.staende.push_back(s);
  };
  const std::string azTag = start + "-02";
  beleg['A'] = l.rechnung(azTag, 5000, true);
  out.dateien['A'] = l.datei(beleg['A']);
  out.ereignisse.push_back({'A', azTag});
  stand();
  int tag = 3;
  for (const auto& x : f.schritte) {
    const std::string datum = agMonat(start, x.monat) + "-" + std::to_string(10 + tag++);
    if (x.art == 'z') {
      l.k.repo.RecordPayment(beleg['A'], datum, x.betrag, l.k.bank, 1);
      out.ereignisse.push_back({'z', datum, x.betrag});
    }
    if (x.art == 'g') {
      beleg['G'] =
          l.k.repo.CreateCreditNote(beleg['A'], l.k.betrieb, {}, "Nachlass auf den Abschlag", x.betrag, 19, datum, 1);
      out.dateien['G'] = l.datei(beleg['G']);
      out.ereignisse.push_back({'G', datum});
    }
    if (x.art == 'c') {
      // The supplier cancels the down payment: his cancellation, dated on
      // its day, is a credit note on it.
      uhr::FesteZeit tag(datum + " 10:00:00");
      beleg['G'] = l.k.repo.Cancel(beleg['A'], 1);
      out.dateien['G'] = l.datei(beleg['G']);
      out.ereignisse.push_back({'G', datum});
    }
    if (x.art == 'e') {
      const double faellig = l.k.repo.OpenRefundAmount(beleg['G']);
      l.k.repo.RecordPayment(beleg['G'], datum, faellig, l.k.bank, 1);
      out.ereignisse.push_back({'e', datum, faellig});
    }
    if (x.art == 's') {
      beleg['S'] = [&] {
        betriebe::DocumentInput in;
        in.CustomerID = l.k.kunde;
        in.DocumentDate = in.DueDate = datum;
        in.TaxRate = 19;
        betriebe::DocumentItemInput p;
        p.Name = "Festpreis";
        p.Quantity = 1;
        p.UnitPriceNet = 25000;
        p.TaxRate = 19;
        in.Items.push_back(p);
        const int64_t s = l.k.repo.createTyped(l.k.betrieb, "invoice", in);
        if (!betriebe::AvailableDownPayments(l.k.repo, l.k.betrieb, l.k.kunde, 0).empty())
          EXPECT_EQ(betriebe::DeductDownPayments(l.k.repo, s, {beleg['A']}), 1);
        l.k.repo.Finalize(s, 1);
        return s;
      }();
      EXPECT_EQ(spCent(finance::AusgangOffen(l.k.db, beleg['S'])), x.erwartet) << f.name;
      out.dateien['S'] = l.datei(beleg['S']);
      out.ereignisse.push_back({'S', datum});
      stand();
      const std::string zahltag = agMonat(start, x.monat) + "-28";
      const double faellig = finance::AusgangOffen(l.k.db, beleg['S']);
      l.k.repo.RecordPayment(beleg['S'], zahltag, faellig, l.k.bank, 1);
      out.ereignisse.push_back({'f', zahltag, faellig});
    }
    stand();
  }
  return out;
}

// The orders in which the customer can meet the supplier's events: the
// money keeps its order, a document arrives no earlier than the supplier
// issued it but may come later, before the money that needs it (the down
// payment before its payments and the final invoice, the credit note
// before its refund) and before the final invoice, whose file states what
// the supplier counts as paid after the credit note. Each order as indices
// into the supplier's events.
std::vector<std::vector<size_t>> spReihenfolgen(const std::vector<SpEreignis>& e) {
  std::vector<size_t> rest;  // everything but the down payment and the credit note
  size_t g = e.size();
  size_t gNach = 0;  // events of the rest before the credit note was issued
  for (size_t i = 0; i < e.size(); ++i) {
    if (e[i].art == 'A') continue;
    if (e[i].art == 'G') {
      g = i;
      gNach = rest.size();
      continue;
    }
    rest.push_back(i);
  }
  size_t aBis = rest.size(), gBis = rest.size();
  for (size_t j = 0; j < rest.size(); ++j) {
    if ((e[rest[j]].art == 'z' || e[rest[j]].art == 'S') && aBis == rest.size()) aBis = j;
    // The final invoice's file counts the credit note already: it comes first.
    if ((e[rest[j]].art == 'e' || e[rest[j]].art == 'S') && gBis == rest.size()) gBis = j;
  }
  std::set<std::vector<size_t>> out;
  for (size_t a = 0; a <= aBis; ++a) {
    if (g == e.size()) {
      std::vector<size_t> r = rest;
      r.insert(r.begin() + static_cast<long>(a), 0);
      out.insert(r);
      continue;
    }
    for (size_t gp = gNach; gp <= gBis; ++gp)
      for (bool gVor : {true, false}) {
        std::vector<size_t> r = rest;
        // Inserted at the higher place first, so that the lower stays valid.
        const bool gZuerst = gp > a || (gp == a && !gVor);
        if (gZuerst) {
          r.insert(r.begin() + static_cast<long>(gp), g);
          r.insert(r.begin() + static_cast<long>(a), 0);
        } else {
          r.insert(r.begin() + static_cast<long>(a), 0);
          r.insert(r.begin() + static_cast<long>(gp), g);
        }
        out.insert(r);
      }
  }
  return {out.begin(), out.end()};
}

// The customer's installation.
struct SpKunde {
  const db::DB& db;
  bool skr04;
  int64_t bank = 0, aufwand = 0, payable = 0;
  testutil::TempDir dir;

  SpKunde(const db::DB& d, bool s) : db(d), skr04(s) {
    finance::ImportChartOfAccounts(db, db.dialect(), skr04 ? "skr04" : "skr03");
    db.exec("UPDATE `settings` SET `value` = ? WHERE `key` = 'chart_frame'", {std::string(skr04 ? "skr04" : "skr03")});
    db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES (?, "
            "'Bank', 'asset', 'bank')",
            {std::string(skr04 ? "1800" : "1200")});
    db.exec("DELETE FROM `fiscal_years`");
    const int heuer = static_cast<int>(uhr::heute().year());
    for (int y : std::set<int>{2025, 2026, 2027, heuer}) testutil::geschaeftsjahrAnlegen(db, y);
    bank = konto(skr04 ? "1800" : "1200");
    aufwand = konto(skr04 ? "5900" : "3100");
    payable = konto(skr04 ? "3300" : "1600");
  }
  int64_t konto(const std::string& nr) const {
    return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
  }
  int64_t betriebAnlegen(const std::string& name) const {
    const int64_t b = betriebe::testbasis::neuerBetrieb(db, name);
    db.exec("UPDATE `betriebe` SET `slug` = ?, `datev_consultant_number` = '1234567', `datev_client_number` = '1', "
            "`main_db_payable_account_id` = ? WHERE `id` = ?",
            {"kunde-" + std::to_string(b), payable, b});
    return b;
  }
  SpMonat monat(int64_t betrieb, const std::string& ym) const {
    const std::string von = ym + "-01", bis = agMonatsende(ym);
    SpMonat m;
    m.erfolg = spSaldo(db, betrieb, von, bis, std::to_string(aufwand));
    m.steuer = spSaldo(db, betrieb, von, bis, spKonten(skr04 ? "'1406'" : "'1576'"));
    m.personen = -spSaldo(db, betrieb, von, bis,
                          "SELECT `creditor_account_id` FROM `contacts` WHERE `creditor_account_id` IS NOT NULL UNION "
                          "SELECT " + std::to_string(payable));
    m.geld = -spSaldo(db, betrieb, von, bis, std::to_string(bank));
    const vat::Repository vat(db);
    m.kzSoll = spCent(vat.Calculate(betrieb, von, bis, "soll").InputTax);
    m.kzIst = spCent(vat.Calculate(betrieb, von, bis, "ist").InputTax);
    return m;
  }
};

// One event on the customer's side.
template <class Einlesen, class Buchen>
void spTun(const SpKunde& c, const betriebe::eingang::IncomingInvoiceRepository& repo, const SpFolge& f,
           const SpEreignis& ev, std::map<char, int64_t>& beleg, Einlesen& einlesen, Buchen& buchen) {
  (void)f;
  if (ev.art == 'A') einlesen('A');
  if (ev.art == 'G') {
    // A credit note on a document not held yet waits for it; booked with
    // it once it is.
    const std::string m = buchen(einlesen('G'));
    if (beleg.count('A')) EXPECT_EQ(m, "");
  }
  if (ev.art == 'z') repo.RecordPayment(beleg.at('A'), ev.datum, c.bank, false, ev.betrag);
  if (ev.art == 'e') {
    EXPECT_EQ(spCent(finance::EingangOffen(c.db, beleg.at('G')).Zurueck), spCent(ev.betrag)) << "fällige Erstattung";
    repo.ApplySupplierCreditRefund(beleg.at('G'), ev.datum, c.bank, 0, 1, ev.betrag);
  }
  if (ev.art == 'S') EXPECT_EQ(buchen(einlesen('S')), "");
  if (ev.art == 'f') {
    EXPECT_EQ(spCent(finance::EingangOffen(c.db, beleg.at('S')).Offen), spCent(ev.betrag)) << "was der Lieferant fordert";
    EXPECT_EQ(spCent(repo.LautRechnungOffen(beleg.at('S')).value_or(-1)), spCent(ev.betrag)) << "laut Rechnung";
    repo.RecordPayment(beleg.at('S'), ev.datum, c.bank, false, ev.betrag);
    EXPECT_EQ(spCent(repo.LautRechnungOffen(beleg.at('S')).value_or(-1)), 0) << "laut Rechnung bezahlt";
  }
}

// The supplier's order replayed on the customer's side in one order of
// arrival, in a business of its own; returns the business.
int64_t spEmpfangen(SpKunde& c, const SpFolge& f, const std::vector<size_t>& reihe, const std::string& name) {
  const int64_t betrieb = c.betriebAnlegen(name);
  auto repo = betriebe::eingang::NeuesIncomingInvoiceRepository(c.db, c.dir.path().string());
  std::map<char, int64_t> beleg;
  auto einlesen = [&](char art) {
    const std::string datei = std::to_string(betrieb) + "-" + std::string(1, art) + ".xml";
    std::ofstream(c.dir.path() / datei, std::ios::binary) << f.dateien.at(art);
    const auto r = repo.IngestFile(betrieb, (c.dir.path() / datei).string(), datei, datei, false, 1);
    EXPECT_TRUE(r.OK) << r.Message;
    c.db.exec("UPDATE `incoming_invoices` SET `main_db_expense_account_id` = ? WHERE `id` = ?", {c.aufwand, r.ID});
    beleg[art] = r.ID;
    return r.ID;
  };
  auto buchen = [&](int64_t id) {
    try {
      repo.Book(id, 1);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  std::set<size_t> getan;
  for (size_t schritt = 0; schritt < reihe.size(); ++schritt) {
    const size_t i = reihe[schritt];
    const SpEreignis& ev = f.ereignisse[i];
    SCOPED_TRACE(std::string("Ereignis ") + ev.art + " am " + ev.datum);
    try {
      spTun(c, repo, f, ev, beleg, einlesen, buchen);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    getan.insert(i);
    // Where the customer has met what the supplier did up to one of its
    // events, both sides show the same.
    const size_t n = getan.size();
    if (*getan.rbegin() + 1 != n) continue;
    const SpStand& soll = f.staende[n - 1];
    for (const auto& [ym, m] : soll.monate) EXPECT_EQ(c.monat(betrieb, ym), m) << "nach " << n << " Ereignissen, " << ym;
    for (const auto& [art, offen] : soll.offen) {
      // A document not booked yet owes nothing in the ledger.
      if (!beleg.count(art)) continue;
      const int64_t id = beleg[art];
      const std::string status =
          c.db.queryRow("SELECT `status` FROM `incoming_invoices` WHERE `id` = ?", {id}).get<std::string>(0);
      if (status != "booked" && status != "paid") continue;
      const int64_t hier = art == 'A'   ? spCent(finance::EingangNochZuZahlen(c.db, id))
                           : art == 'G' ? spCent(finance::EingangOffen(c.db, id).Zurueck)
                                        : spCent(finance::EingangOffen(c.db, id).Offen);
      EXPECT_EQ(hier, offen) << "offen auf " << art << " nach " << n << " Ereignissen";
    }
  }
  return betrieb;
}

// The final invoice received before the credit note on its paid down
// payment: the supplier's file counts the credit note, the customer's
// ledger does not know it yet. What the file asks and what the ledger asks
// are both there to be named.
void spSchlussVorGutschrift(SpKunde& c, const SpFolge& f) {
  const int64_t betrieb = c.betriebAnlegen("Schlussrechnung vor der Gutschrift");
  auto repo = betriebe::eingang::NeuesIncomingInvoiceRepository(c.db, c.dir.path().string());
  std::map<char, int64_t> beleg;
  for (const auto& ev : f.ereignisse) {
    if (ev.art == 'G') continue;
    if (ev.art == 'A' || ev.art == 'S') {
      const std::string datei = std::to_string(betrieb) + "-" + std::string(1, ev.art) + ".xml";
      std::ofstream(c.dir.path() / datei, std::ios::binary) << f.dateien.at(ev.art);
      beleg[ev.art] = repo.IngestFile(betrieb, (c.dir.path() / datei).string(), datei, datei, false, 1).ID;
      c.db.exec("UPDATE `incoming_invoices` SET `main_db_expense_account_id` = ? WHERE `id` = ?",
                {c.aufwand, beleg[ev.art]});
      if (ev.art == 'S') repo.Book(beleg['S'], 1);
    }
    if (ev.art == 'z') repo.RecordPayment(beleg.at('A'), ev.datum, c.bank, false, ev.betrag);
    if (ev.art == 'f') {
      EXPECT_EQ(spCent(repo.LautRechnungOffen(beleg.at('S')).value_or(-1)), spCent(ev.betrag)) << "laut Rechnung";
      EXPECT_EQ(spCent(finance::EingangOffen(c.db, beleg.at('S')).Offen), spCent(ev.betrag) - 119000)
          << "laut Buchhaltung, ohne die Gutschrift";
      break;
    }
  }
}

// The supplier's down payment paid (in full, or in part) and cancelled by
// him a month later, the money paid back the month after: its tax is
// corrected with the money, in the month of the refund, on both sides.
const std::vector<AgFolge>& spStornoFolgen() {
  static const std::vector<AgFolge> f = {
      {"Anzahlung bezahlt und storniert", {{'z', 0, 5950}, {'c', 1}, {'e', 2}}},
      {"Anzahlung zum Teil bezahlt und storniert", {{'z', 0, 2380}, {'c', 1}, {'e', 2}}},
  };
  return f;
}

void spiegeln(const testutil::MariaDBServer* srv, const std::string& rahmen) {
  SCOPED_TRACE(rahmen);
  const bool skr04 = rahmen == "skr04";
  SpInstallation sender(srv), empfaenger(srv);
  betriebe::testbasis::Bestand k(sender.db, rahmen);
  SpLieferant lieferant{k, skr04};
  SpKunde kunde(empfaenger.db, skr04);
  std::vector<std::pair<int64_t, std::vector<std::string>>> geprueft;  // business, months
  std::string start = "2025-01";
  std::vector<AgFolge> folgen = agFolgen();
  folgen.insert(folgen.end(), spStornoFolgen().begin(), spStornoFolgen().end());
  for (const auto& af : folgen) {
    SCOPED_TRACE(af.name);
    const SpFolge f = spSenden(lieferant, af, start);
    if (af.name == "Gutschrift nach dem Geld, Schlussrechnung vor der Erstattung") spSchlussVorGutschrift(kunde, f);
    const auto reihen = spReihenfolgen(f.ereignisse);
    for (const auto& r : reihen) {
      std::string text;
      for (size_t i : r) text += f.ereignisse[i].art;
      SCOPED_TRACE("Eingang " + text);
      const int64_t b = spEmpfangen(kunde, f, r, af.name + " " + text);
      geprueft.push_back({b, {f.erster, agMonat(f.erster, 1), f.letzter}});
    }
    start = agMonat(start, 3);
  }
  testbasis::monateWieDasHauptbuch(empfaenger.db, skr04, geprueft);
}

TEST(Spiegel, AnzahlungGutschriftSchlussrechnungSQLite) {
  for (const char* rahmen : {"skr03", "skr04"}) spiegeln(nullptr, rahmen);
}

TEST(Spiegel, AnzahlungGutschriftSchlussrechnungMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  for (const char* rahmen : {"skr03", "skr04"}) spiegeln(&srv, rahmen);
}

}  // namespace
}  // namespace kh::steuerberater
