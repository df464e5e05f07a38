// One document group on both sides, in every order of arrival. Our own
// installation issues a contract's documents and takes their money: down
// payments, a credit note on a down payment and its refund, the final
// invoice that deducts them, the customer's credit note on the final
// invoice and its payment with cash discount, an invoice cancelled and one
// paid in part and written off. Its customer's installation receives the
// files (UBL and CII in turn) and records the money on its own day, in
// every order the documents allow (a payment needs its document, a refund
// its credit note and the payment it gives back, the payment with discount
// the credit note the discount is reckoned after): all of them where the
// group is small, else a fixed set and orders drawn at random, the seed
// printed. After every step the consistency check finds nothing, and each
// month's input tax in the return is what the postings on the input-tax
// accounts say; wherever the customer has met exactly the supplier's first
// k events, its expense, tax, supplier account, bank and return are the
// mirror of the supplier's after its k-th event, each document names what
// the supplier's names (owed, due back), and DATEV, reading the customer's
// export by its own rules, moves every account as the customer's ledger.
// Both engines, SKR03 and SKR04, target and actual taxation, UBL and CII,
// § 13b and intra-Community acquisition; one pair of installations per
// table of cases, each order of the customer on a copy of a prepared
// database (SQLite) or in a business of its own (MariaDB).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>

#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/forderungen_testbasis.h"
#include "betriebe/belege/steuerschema.h"
#include "betriebe/eingang/eingang.h"
#include "betriebe/zahlungen/abschreibung.h"
#include "common/uhr.h"
#include "erechnung/erechnung.h"
#include "erechnung/erechnung_testbasis.h"
#include "finance/ausgang_offen.h"
#include "finance/eingang_offen.h"
#include "finance/kontenrahmen.h"
#include "finance/offene_betraege.h"
#include "settings/settings.h"
#include "steuerberater/datev_leser_testbasis.h"
#include "testutil/datenbank.h"
#include "testutil/konten.h"
#include "testutil/testutil.h"
#include "vat/anzahlung_folgen_testbasis.h"
#include "vat/vat.h"

namespace kh::steuerberater {
namespace {

namespace fs = std::filesystem;
using testbasis::DatevSammlung;

int64_t gsCent(double x) { return std::llround(x * 100); }

// The tax scheme of the group's documents.
enum class GsSchema { Regel, Umkehr, Erwerb };

// One event of the group, in the supplier's order. Capitals bring a
// document (its file): 'A' and 'B' down payments, 'G' a credit note on A,
// 'S' the final invoice deducting A and B, 'H' a credit note on S, 'R' an
// invoice, 'C' its cancellation, 'W' an invoice. Small letters move money:
// 'z' pays A, 'y' pays B, 'e' refunds G, 'f' pays S with cash discount, 'p'
// pays R or S in full, 'w' pays W in part. 'X' writes W off: the supplier's
// alone, the customer never learns of it (it comes last).
struct GsEreignis {
  char art;
  std::string tag;
  double netto = 0;  // a document's net amount
  double betrag = 0;  // money: what moves (a refund's and a discounted payment's as the supplier finds them)
};

// The document an event's money moves on, and the documents a document
// corrects or deducts.
char gsBeleg(char art) {
  switch (art) {
    case 'z': return 'A';
    case 'y': return 'B';
    case 'e': return 'G';
    case 'f': return 'S';
    case 'w': case 'X': return 'W';
    default: return art;
  }
}

struct GsGruppe {
  std::string name;
  GsSchema schema = GsSchema::Regel;
  std::vector<GsEreignis> ereignisse;
  // The document 'p' pays in full.
  char voll = 'S';
};

const GsGruppe& gsAuftrag() {
  static const GsGruppe g{"Auftrag",
                          GsSchema::Regel,
                          {{'A', "2025-01-02", 5000},
                           {'z', "2025-02-10", 0, 5000},
                           {'B', "2025-03-01", 2500},
                           {'G', "2025-03-05", 1000},
                           {'y', "2025-03-25", 0, 2975},
                           {'e', "2025-03-31"},
                           {'S', "2025-04-02", 25000},
                           {'H', "2025-04-10", 500},
                           {'f', "2025-04-12"},
                           {'R', "2025-04-15", 1000},
                           {'W', "2025-04-16", 500},
                           {'C', "2025-04-20"},
                           {'w', "2025-04-25", 0, 300},
                           {'X', "2025-04-30"}}};
  return g;
}

// The down payment, its credit note above the unpaid rest and its refund,
// the final invoice deducting it and paid in full.
const GsGruppe& gsAnzahlung() {
  static const GsGruppe g{"Anzahlung",
                          GsSchema::Regel,
                          {{'A', "2025-01-02", 5000},
                           {'z', "2025-02-10", 0, 5000},
                           {'G', "2025-03-05", 1000},
                           {'e', "2025-03-31"},
                           {'S', "2025-04-02", 25000},
                           {'p', "2025-04-20"}}};
  return g;
}

// An invoice under § 13b or as an intra-Community supply, a credit note on
// it and its payment; a second invoice cancelled.
GsGruppe gsUmkehr(GsSchema s) {
  GsGruppe g{s == GsSchema::Umkehr ? "Paragraph 13b" : "Erwerb",
             s,
             {{'R', "2025-05-05", 10000},
              {'H', "2025-05-20", 1000},
              {'W', "2025-06-02", 2000},
              {'p', "2025-06-10"},
              {'C', "2025-06-15"}},
             'R'};
  // The credit note corrects R, the cancellation W.
  return g;
}

using GsInstallation = betriebe::testbasis::FrischAufEinerDatenbank;

// Debit less credit of the accounts the SQL gives, in the business over
// the days, in cents.
const auto gsSaldo = testutil::kontenSaldoCent;
const auto gsMonatsende = vat::testbasis::agMonatsende;

// A month from one side's point of view, in cents: the supplier's revenue
// (and received down payments), tax owed, customer's account and money in;
// the customer's expense, tax deducted less tax owed, supplier's account
// and money out; the return's figures of the exchange.
struct GsMonat {
  int64_t erfolg = 0, steuer = 0, person = 0, geld = 0;
  int64_t kzNetto = 0, kzSteuer = 0;
  bool operator==(const GsMonat&) const = default;
};
std::ostream& operator<<(std::ostream& o, const GsMonat& m) {
  return o << "Erfolg " << m.erfolg << ", Steuer " << m.steuer << ", Personenkonto " << m.person << ", Geld " << m.geld
           << ", Kz netto " << m.kzNetto << ", Kz Steuer " << m.kzSteuer;
}

// What a document names on each side: still owed on it, and due back on it.
struct GsBeleg {
  int64_t offen = 0, zurueck = 0;
  bool operator==(const GsBeleg&) const = default;
};
std::ostream& operator<<(std::ostream& o, const GsBeleg& b) {
  return o << "offen " << b.offen << ", zu erstatten " << b.zurueck;
}

struct GsStand {
  std::map<std::string, GsMonat> monate;
  std::map<char, GsBeleg> belege;
};

// The supplier: our own sales side, driven as its own tests drive it.
struct GsLieferant {
  betriebe::testbasis::Bestand& k;
  bool skr04;
  GsSchema schema;
  int cii = 0;
  std::map<char, int64_t> beleg;
  std::map<char, std::string> dateien;
  std::vector<std::string> monate;

  std::string konten(const std::string& wo) const {
    return "SELECT `id` FROM `chart_of_accounts` WHERE " + wo;
  }
  GsMonat monat(const std::string& ym) const {
    const std::string von = ym + "-01", bis = gsMonatsende(ym);
    GsMonat m;
    // A down payment's revenue waits on the account of received down
    // payments until the final invoice takes it; the write-off's expense
    // is the supplier's alone.
    m.erfolg = -gsSaldo(k.db, k.betrieb, von, bis, konten("`account_type` = 'revenue' OR `report_key` = 'down_payments'"));
    m.steuer = -gsSaldo(k.db, k.betrieb, von, bis, konten("`report_key` = 'vat'"));
    m.person = gsSaldo(k.db, k.betrieb, von, bis, konten("`report_key` = 'trade_receivables'"));
    m.geld = gsSaldo(k.db, k.betrieb, von, bis, std::to_string(k.bank));
    const vat::Result r = vat::Repository(k.db).Calculate(k.betrieb, von, bis, "soll");
    // What the customer deducts or self-assesses: the tax the supplier
    // owes, or under § 13b and for an intra-Community supply the net the
    // customer owes the tax of.
    if (schema == GsSchema::Regel) {
      m.kzSteuer = gsCent(r.TaxStandard + r.TaxReduced);
    } else {
      m.kzNetto = m.erfolg;
      m.kzSteuer = std::llround(double(m.erfolg) * 0.19);
    }
    return m;
  }
  GsBeleg belegstand(char art) const {
    const int64_t id = beleg.at(art);
    const auto z = finance::AusgangsgruppeRechnen(k.db, id).von(id);
    GsBeleg b;
    const bool gutschrift = art == 'G' || art == 'H' || art == 'C';
    // What the ledger keeps for the invoice (nothing while a final invoice
    // deducts a down payment, whose rest that final invoice asks).
    if (!gutschrift && !z.ImSchluss) b.offen = std::max<int64_t>(0, gsCent(finance::AusgangOffen(k.db, id)));
    b.zurueck = gsCent(z.Zurueck);
    return b;
  }
  GsStand stand() const {
    GsStand s;
    for (const auto& ym : monate) s.monate[ym] = monat(ym);
    for (const auto& [art, id] : beleg)
      if (art != 'X') s.belege[art] = belegstand(art);
    return s;
  }
  std::string datei(int64_t id) {
    betriebe::Document d = k.repo.Get(id);
    if (d.DocumentType == "invoice") d.Anzahlungen = betriebe::AnzahlungenZurSchlussrechnung(k.repo, id);
    auto v = erechnung::testbasis::verkaeufer();
    // An intra-Community supply comes from another member state.
    if (schema == GsSchema::Erwerb) {
      v.VatID = "ATU13585627";
      v.Country = "AT";
    }
    auto kunde = erechnung::testbasis::kaeufer();
    // Who owes the tax names their VAT id.
    if (schema != GsSchema::Regel) kunde.VatID = "DE811569869";
    return cii++ % 2 ? erechnung::GenerateXRechnungCII(d, v, kunde, "") : erechnung::GenerateXRechnungUBL(d, v, kunde, "");
  }
  int64_t rechnung(const std::string& datum, double netto, const std::string& art, double skonto = 0) {
    betriebe::DocumentInput in;
    in.CustomerID = k.kunde;
    in.DocumentDate = in.DueDate = datum;
    in.TaxRate = schema == GsSchema::Regel ? 19 : 0;
    if (skonto > 0) {
      in.SkontoPct = skonto;
      in.SkontoDays = 14;
    }
    betriebe::DocumentItemInput p;
    p.Name = art == "down_payment" ? "Abschlag" : "Festpreis";
    p.Quantity = 1;
    p.UnitPriceNet = netto;
    p.TaxRate = schema == GsSchema::Regel ? 19 : 0;
    in.Items.push_back(p);
    const int64_t id = k.repo.createTyped(k.betrieb, "invoice", in);
    if (schema == GsSchema::Umkehr) {
      k.db.exec("UPDATE `customers` SET `vat_id` = 'DE811569869' WHERE `id` = ?", {k.kunde});
      betriebe::SetTaxScheme(k.repo, id, "reverse_charge");
    }
    if (schema == GsSchema::Erwerb) {
      // The sending installation stands in for a supplier of another
      // member state; its ledger takes the customer as foreign, the file
      // names the customer's German VAT id.
      k.db.exec("UPDATE `customers` SET `vat_id` = 'ATU13585627' WHERE `id` = ?", {k.kunde});
      k.db.exec("UPDATE `betriebe` SET `vat_id` = 'ATU46483405' WHERE `id` = ?", {k.betrieb});
      betriebe::SetTaxScheme(k.repo, id, "intra_eu");
    }
    if (art == "down_payment") betriebe::RechnungsartSetzen(k.repo, id, "down_payment");
    return id;
  }
  // One event; returns what the money moved (a refund, a payment).
  double tun(GsEreignis& ev, char voll) {
    const uhr::FesteZeit zeit(ev.tag + " 10:00:00");
    const int64_t nutzer = 1;
    switch (ev.art) {
      case 'A':
      case 'B':
      case 'R':
      case 'W': {
        const int64_t id = rechnung(ev.tag, ev.netto, ev.art == 'A' || ev.art == 'B' ? "down_payment" : "standard");
        k.repo.Finalize(id, nutzer);
        beleg[ev.art] = id;
        dateien[ev.art] = datei(id);
        return 0;
      }
      case 'S': {
        const int64_t id = rechnung(ev.tag, ev.netto, "standard", 2);
        std::vector<int64_t> abzug;
        for (char c : {'A', 'B'})
          if (beleg.count(c)) abzug.push_back(beleg[c]);
        if (!abzug.empty()) EXPECT_EQ(betriebe::DeductDownPayments(k.repo, id, abzug), int64_t(abzug.size()));
        k.repo.Finalize(id, nutzer);
        beleg['S'] = id;
        dateien['S'] = datei(id);
        // Each down payment is paid or credited in full before it (the
        // credit note took the unpaid rest): the file names no unpaid rest.
        EXPECT_EQ(dateien['S'].find("nicht gezahlter Rest"), std::string::npos);
        return 0;
      }
      case 'G':
      case 'H': {
        const char ziel = ev.art == 'G' ? 'A' : beleg.count('S') ? 'S' : 'R';
        const double satz = schema == GsSchema::Regel ? 19 : 0;
        const int64_t id = k.repo.CreateCreditNote(beleg.at(ziel), k.betrieb, {}, "Nachlass",
                                                    money::RoundN(ev.netto * (1 + satz / 100), 2), satz, ev.tag, nutzer);
        beleg[ev.art] = id;
        dateien[ev.art] = datei(id);
        return 0;
      }
      case 'C': {
        const int64_t id = k.repo.Cancel(beleg.at(schema == GsSchema::Regel ? 'R' : 'W'), nutzer);
        beleg['C'] = id;
        dateien['C'] = datei(id);
        return 0;
      }
      case 'e':
        ev.betrag = k.repo.OpenRefundAmount(beleg.at('G'));
        k.repo.RecordPayment(beleg.at('G'), ev.tag, ev.betrag, k.bank, nutzer);
        return ev.betrag;
      case 'f': {
        const betriebe::Document d = k.repo.Get(beleg.at('S'));
        ev.betrag = betriebe::ZahlbetragAm(d, ev.tag);
        k.repo.RecordPayment(d.ID, ev.tag, ev.betrag, k.bank, nutzer);
        return ev.betrag;
      }
      case 'p':
        ev.betrag = finance::AusgangOffen(k.db, beleg.at(voll));
        k.repo.RecordPayment(beleg.at(voll), ev.tag, ev.betrag, k.bank, nutzer);
        return ev.betrag;
      case 'z':
      case 'y':
      case 'w':
        k.repo.RecordPayment(beleg.at(gsBeleg(ev.art)), ev.tag, ev.betrag, k.bank, nutzer);
        return ev.betrag;
      case 'X':
        betriebe::WriteOff(k.repo, beleg.at('W'), ev.tag, "uneinbringlich", nutzer);
        return 0;
    }
    return 0;
  }
};

// The supplier's order played on its side: the events with their money and
// the files, and its state after each of them.
struct GsSendung {
  GsGruppe gruppe;
  std::map<char, std::string> dateien;
  std::vector<GsStand> staende;
  std::vector<std::string> monate;
};

GsSendung gsSenden(GsLieferant& l, const GsGruppe& g) {
  GsSendung out;
  out.gruppe = g;
  l.beleg.clear();
  l.dateien.clear();
  std::set<std::string> monate;
  for (const auto& ev : g.ereignisse) monate.insert(ev.tag.substr(0, 7));
  out.monate.assign(monate.begin(), monate.end());
  l.monate = out.monate;
  for (auto& ev : out.gruppe.ereignisse) {
    SCOPED_TRACE(std::string("Lieferant ") + ev.art + " am " + ev.tag);
    l.tun(ev, g.voll);
    out.staende.push_back(l.stand());
  }
  out.dateien = l.dateien;
  return out;
}

// What must precede an event on the customer's side: a payment its
// document, a refund its credit note and the payment it gives back, the
// payment with discount the credit note the supplier reckoned it after.
std::vector<char> gsVorher(char art, char voll) {
  switch (art) {
    case 'p': return {voll};
    case 'z': return {'A'};
    case 'y': return {'B'};
    case 'e': return {'G', 'z'};
    case 'f': return {'S', 'H'};
    case 'w': return {'W'};
    default: return {};
  }
}

// The orders of arrival of the customer's events (indices into the
// supplier's, the write-off left out): all of them when there are at most
// `alle`, else the supplier's own, the files before the money, the money as
// early as it may come, and `zufall` orders drawn with the seed.
std::vector<std::vector<size_t>> gsReihenfolgen(const GsSendung& s, size_t alle, int zufall, uint32_t saat) {
  const auto& e = s.gruppe.ereignisse;
  std::vector<size_t> ids;
  for (size_t i = 0; i < e.size(); ++i)
    if (e[i].art != 'X') ids.push_back(i);
  auto moeglich = [&](const std::set<char>& getan, size_t i) {
    for (char v : gsVorher(e[i].art, s.gruppe.voll)) {
      bool da = false;
      for (size_t j : ids) da = da || e[j].art == v;
      if (da && !getan.count(v)) return false;
    }
    return true;
  };
  // Every order, depth first, up to the limit.
  std::vector<std::vector<size_t>> out;
  std::vector<size_t> reihe;
  std::set<char> getan;
  bool zuViele = false;
  std::function<void()> tiefe = [&] {
    if (zuViele) return;
    if (reihe.size() == ids.size()) {
      out.push_back(reihe);
      if (out.size() > alle) zuViele = true;
      return;
    }
    for (size_t i : ids) {
      if (getan.count(e[i].art) || !moeglich(getan, i)) continue;
      reihe.push_back(i);
      getan.insert(e[i].art);
      tiefe();
      getan.erase(e[i].art);
      reihe.pop_back();
    }
  };
  tiefe();
  if (!zuViele) return out;
  out.clear();
  // Greedy orders by a preference: each step the first event allowed.
  auto gierig = [&](const std::vector<size_t>& vorzug) {
    std::vector<size_t> r;
    std::set<char> g;
    while (r.size() < ids.size())
      for (size_t i : vorzug)
        if (!g.count(e[i].art) && moeglich(g, i)) {
          r.push_back(i);
          g.insert(e[i].art);
          break;
        }
    return r;
  };
  out.push_back(ids);
  std::vector<size_t> dateienZuerst, geldZuerst, rueckwaerts(ids.rbegin(), ids.rend());
  for (size_t i : ids) (std::isupper(static_cast<unsigned char>(e[i].art)) ? dateienZuerst : geldZuerst).push_back(i);
  std::vector<size_t> d2 = dateienZuerst;
  d2.insert(d2.end(), geldZuerst.begin(), geldZuerst.end());
  geldZuerst.insert(geldZuerst.end(), dateienZuerst.begin(), dateienZuerst.end());
  out.push_back(gierig(d2));
  out.push_back(gierig(geldZuerst));
  out.push_back(gierig(rueckwaerts));
  std::mt19937 rng(saat);
  for (int n = 0; n < zufall; ++n) {
    std::vector<size_t> r;
    std::set<char> g;
    while (r.size() < ids.size()) {
      std::vector<size_t> frei;
      for (size_t i : ids)
        if (!g.count(e[i].art) && moeglich(g, i)) frei.push_back(i);
      const size_t i = frei[std::uniform_int_distribution<size_t>(0, frei.size() - 1)(rng)];
      r.push_back(i);
      g.insert(e[i].art);
    }
    out.push_back(r);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The customer's side of one case: the installation prepared once (a
// database that each order copies on SQLite, one business per order on
// MariaDB).
struct GsKunde {
  bool skr04;
  std::string besteuerung;  // "soll" or "ist"
  GsSchema schema;
  const testutil::MariaDBServer* srv;
  GsInstallation vorlage;
  testutil::TempDir dir;
  int64_t bank = 0, aufwand = 0, payable = 0;
  int n = 0;

  GsKunde(bool s, const std::string& art, GsSchema sch, const testutil::MariaDBServer* m)
      : skr04(s), besteuerung(art), schema(sch), srv(m), vorlage(m) {
    const db::DB& db = vorlage.db;
    finance::ImportChartOfAccounts(db, db.dialect(), skr04 ? "skr04" : "skr03");
    db.exec("UPDATE `settings` SET `value` = ? WHERE `key` = 'chart_frame'", {std::string(skr04 ? "skr04" : "skr03")});
    settings::Set(db, "vat_taxation_type", besteuerung);
    db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES (?, "
            "'Bank', 'asset', 'bank')",
            {std::string(skr04 ? "1800" : "1200")});
    db.exec("DELETE FROM `fiscal_years`");
    const int heuer = static_cast<int>(uhr::heute().year());
    for (int y : std::set<int>{2025, 2026, heuer}) testutil::geschaeftsjahrAnlegen(db, y);
    bank = konto(skr04 ? "1800" : "1200");
    aufwand = konto(skr04 ? "5900" : "3100");
    payable = konto(skr04 ? "3300" : "1600");
  }
  int64_t konto(const std::string& nr) const {
    return vorlage.db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
  }
};

// One order of the customer: its database and business.
struct GsLauf {
  std::unique_ptr<testutil::TempDir> kopie;
  db::DB db;
  int64_t betrieb = 0;
};

GsLauf gsLaufAnlegen(GsKunde& c) {
  GsLauf l;
  if (c.srv) {
    l.db = c.vorlage.db;
  } else {
    l.kopie = std::make_unique<testutil::TempDir>();
    db::DB::backupSQLite(c.vorlage.f->dir.file("b.db"), l.kopie->file("b.db"));
    l.db = db::OpenSQLiteScratch(l.kopie->file("b.db"));
  }
  l.betrieb = betriebe::testbasis::neuerBetrieb(l.db, "Kunde " + std::to_string(++c.n));
  l.db.exec("UPDATE `betriebe` SET `slug` = ?, `datev_consultant_number` = '1234567', `datev_client_number` = '1', "
            "`main_db_payable_account_id` = ?, `vat_id` = 'DE811569869' WHERE `id` = ?",
            {"kunde-" + std::to_string(c.n), c.payable, l.betrieb});
  return l;
}

GsMonat gsKundenmonat(const GsKunde& c, const GsLauf& l, const std::string& ym) {
  const std::string von = ym + "-01", bis = gsMonatsende(ym);
  auto konten = [](const std::string& wo) { return "SELECT `id` FROM `chart_of_accounts` WHERE " + wo; };
  GsMonat m;
  m.erfolg = gsSaldo(l.db, l.betrieb, von, bis, konten("`account_type` = 'expense'"));
  // Tax deducted less tax self-assessed: what the supplier's side owes.
  m.steuer = gsSaldo(l.db, l.betrieb, von, bis, konten("`report_key` IN ('input_vat', 'vat')"));
  m.person = -gsSaldo(l.db, l.betrieb, von, bis,
                      "SELECT `creditor_account_id` FROM `contacts` WHERE `creditor_account_id` IS NOT NULL UNION "
                      "SELECT " + std::to_string(c.payable));
  m.geld = -gsSaldo(l.db, l.betrieb, von, bis, std::to_string(c.bank));
  const vat::Result r = vat::Repository(l.db).Calculate(l.betrieb, von, bis, c.besteuerung);
  if (c.schema == GsSchema::Regel) {
    m.kzSteuer = gsCent(r.InputTaxInvoices);
  } else if (c.schema == GsSchema::Umkehr) {
    m.kzNetto = gsCent(r.ReverseCharge13bInlandNet);
    m.kzSteuer = gsCent(r.ReverseCharge13bInlandTax);
  } else {
    m.kzNetto = gsCent(r.IntraEuAcquisitionNet);
    m.kzSteuer = gsCent(r.IntraEuAcquisitionTax);
  }
  return m;
}

// The invariants of every step: the consistency check finds nothing, and
// each month's input tax in the return is what the ledger moved on the
// input-tax accounts (and, under § 13b and for an acquisition, the tax
// deducted is the tax self-assessed).
void gsInvarianten(const GsKunde& c, const GsLauf& l, const std::vector<std::string>& monate) {
  for (const auto& a : finance::OffeneBetraegePruefen(l.db).Abweichungen) ADD_FAILURE() << "Prüfung: " << a.Text();
  for (const auto& ym : monate) {
    const std::string von = ym + "-01", bis = gsMonatsende(ym);
    const int64_t vorsteuer =
        gsSaldo(l.db, l.betrieb, von, bis, "SELECT `id` FROM `chart_of_accounts` WHERE `report_key` = 'input_vat'");
    const vat::Result r = vat::Repository(l.db).Calculate(l.betrieb, von, bis, c.besteuerung);
    EXPECT_EQ(gsCent(r.InputTax), vorsteuer) << ym << ": Vorsteuer der Voranmeldung gegen die Vorsteuerkonten";
    if (c.schema == GsSchema::Umkehr)
      EXPECT_EQ(gsCent(r.InputTax13b), gsCent(r.ReverseCharge13bInlandTax)) << ym << ": Kz 67 gegen Kz 85";
    if (c.schema == GsSchema::Erwerb)
      EXPECT_EQ(gsCent(r.InputTaxIntraEu), gsCent(r.IntraEuAcquisitionTax)) << ym << ": Kz 61 gegen Kz 89";
    // Self-assessed: every document of the group, its credit notes too,
    // deducts 19 % of its net on the scheme's one input-tax account and
    // owes the same on the scheme's one output-tax account.
    if (c.schema != GsSchema::Regel) {
      const int64_t aufwand =
          gsSaldo(l.db, l.betrieb, von, bis, "SELECT `id` FROM `chart_of_accounts` WHERE `account_type` = 'expense'");
      EXPECT_EQ(vorsteuer, std::llround(double(aufwand) * 0.19)) << ym << ": Vorsteuer gegen den Aufwand";
    }
  }
  if (c.schema != GsSchema::Regel)
    for (const char* art : {"input_vat", "vat"}) {
      const auto n = l.db.queryRow(
          "SELECT COUNT(DISTINCT a.`account_number`) FROM `bookings` b JOIN `chart_of_accounts` a ON a.`id` IN "
          "(b.`debit_account_id`, b.`credit_account_id`) WHERE b.`betrieb_id` = ? AND a.`report_key` = ?",
          {l.betrieb, std::string(art)});
      EXPECT_LE(n.get<int64_t>(0), 1) << art << ": die Gruppe bucht auf mehr als ein Steuerkonto";
    }
}

// What the customer's side names of a document: still to be paid on it
// and due back from the supplier.
GsBeleg gsKundenbeleg(const db::DB& db, int64_t id) {
  GsBeleg b;
  b.offen = gsCent(finance::EingangNochZuZahlen(db, id));
  b.zurueck = gsCent(finance::EingangOffen(db, id).Zurueck);
  return b;
}

// The refund through each door in turn: the payment form of the credit
// note, the refund of the supplier's credit note.
int gsTuer = 0;

// One order on the customer's side.
void gsEmpfangen(GsKunde& c, const GsSendung& s, const std::vector<size_t>& reihe, DatevSammlung& datev,
                 const std::string& name) {
  GsLauf l = gsLaufAnlegen(c);
  auto repo = betriebe::eingang::NeuesIncomingInvoiceRepository(l.db, c.dir.path().string());
  std::map<char, int64_t> beleg;
  const auto& e = s.gruppe.ereignisse;
  auto einlesen = [&](char art) {
    const std::string datei = std::to_string(l.betrieb) + "-" + std::string(1, art) + ".xml";
    std::ofstream(c.dir.path() / datei, std::ios::binary) << s.dateien.at(art);
    const auto r = repo.IngestFile(l.betrieb, (c.dir.path() / datei).string(), datei, datei, false, 1);
    EXPECT_TRUE(r.OK) << r.Message;
    l.db.exec("UPDATE `incoming_invoices` SET `main_db_expense_account_id` = ? WHERE `id` = ?", {c.aufwand, r.ID});
    // An acquisition is the customer's to declare: never read from a file.
    if (c.schema == GsSchema::Erwerb && art != 'G' && art != 'H' && art != 'C')
      repo.UpdateReverseCharge(r.ID, "eu_acquisition", 19);
    beleg[art] = r.ID;
    return r.ID;
  };
  auto meldung = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& ex) {
      return std::string(ex.what());
    }
    return std::string();
  };
  std::set<size_t> getan;
  for (size_t schritt = 0; schritt < reihe.size(); ++schritt) {
    const GsEreignis& ev = e[reihe[schritt]];
    SCOPED_TRACE(std::string("Kunde ") + ev.art + " am " + ev.tag);
    const std::string m = meldung([&] {
      switch (ev.art) {
        case 'A':
        case 'B':
          // A down payment is booked with its payment.
          einlesen(ev.art);
          break;
        case 'z':
        case 'y':
        case 'w':
          repo.RecordPayment(beleg.at(gsBeleg(ev.art)), ev.tag, c.bank, false, ev.betrag);
          break;
        case 'e':
          // What the customer's side has due back is what the supplier
          // refunds; paid back through its doors in turn.
          EXPECT_EQ(gsCent(finance::EingangOffen(l.db, beleg.at('G')).Zurueck), gsCent(ev.betrag)) << "fällige Erstattung";
          if (gsTuer++ % 2)
            repo.ApplySupplierCreditRefund(beleg.at('G'), ev.tag, c.bank, 0, 1, ev.betrag);
          else
            repo.RecordPayment(beleg.at('G'), ev.tag, c.bank, false, ev.betrag);
          break;
        case 'f': {
          // The payment with discount: what the customer's side reckons is
          // what the supplier took.
          const auto inv = repo.Get(beleg.at('S'));
          const auto st = repo.Skonto(inv, ev.tag);
          EXPECT_TRUE(st.Applies) << st.Reason;
          EXPECT_EQ(gsCent(st.Payable), gsCent(ev.betrag)) << "Zahlbetrag mit Skonto";
          repo.RecordPayment(inv.ID, ev.tag, c.bank, true, ev.betrag);
          break;
        }
        case 'p':
          repo.RecordPayment(beleg.at(s.gruppe.voll), ev.tag, c.bank, false, ev.betrag);
          break;
        default:
          // A document: read, and booked (a credit note of a document not
          // held yet waits for it; a down payment waits for its payment).
          if (repo.Get(einlesen(ev.art)).Status == "new") repo.Book(beleg.at(ev.art), 1);
      }
    });
    // A credit note on a document not held yet waits for it.
    const bool wartet = m.find("wartet auf") != std::string::npos || m.find("folgt aus der") != std::string::npos;
    if (!wartet) EXPECT_EQ(m, "") << name;
    getan.insert(reihe[schritt]);
    gsInvarianten(c, l, s.monate);
    // Where the customer has met exactly the supplier's first n events, both
    // sides show the same.
    const size_t n = getan.size();
    if (*getan.rbegin() + 1 != n) continue;
    const GsStand& soll = s.staende[n - 1];
    for (const auto& [ym, mo] : soll.monate)
      EXPECT_EQ(gsKundenmonat(c, l, ym), mo) << name << ": nach " << n << " Ereignissen, " << ym;
    for (const auto& [art, b] : soll.belege) {
      if (!beleg.count(art)) continue;
      EXPECT_EQ(gsKundenbeleg(l.db, beleg[art]), b) << name << ": " << art << " nach " << n;
      // What the supplier's file asks, less what was paid and credited
      // since, is what the supplier's side still asks: the page names no
      // difference.
      if (const auto laut = repo.LautRechnungOffen(beleg[art]))
        EXPECT_EQ(std::max<int64_t>(0, gsCent(*laut)), b.offen) << name << ": " << art << " laut Rechnung nach " << n;
    }
    datev.aufnehmen(l.db, l.betrieb, s.monate, name + "_" + std::to_string(n));
  }
}

struct GsFall {
  std::string name;
  bool skr04;
  std::string besteuerung;
  GsSchema schema;
  std::vector<GsGruppe> gruppen;
  size_t alle;   // every order up to this many
  int zufall;    // else these many random ones besides the fixed set
};

void gsFall(const GsFall& f, uint32_t saat, const testutil::MariaDBServer* srv = nullptr) {
  SCOPED_TRACE(f.name);
  GsInstallation sender(srv);
  betriebe::testbasis::Bestand k(sender.db, f.skr04 ? "skr04" : "skr03");
  GsLieferant lieferant{k, f.skr04, f.schema};
  GsKunde kunde(f.skr04, f.besteuerung, f.schema, srv);
  DatevSammlung datev;
  for (const auto& g : f.gruppen) {
    SCOPED_TRACE(g.name);
    const GsSendung s = gsSenden(lieferant, g);
    const auto reihen = gsReihenfolgen(s, f.alle, f.zufall, saat);
    // KH_SPIEGEL_REIHE runs one order alone (a finding's "Eingang …").
    const char* nur = std::getenv("KH_SPIEGEL_REIHE");
    for (const auto& r : reihen) {
      std::string text;
      for (size_t i : r) text += s.gruppe.ereignisse[i].art;
      if (nur && text != nur) continue;
      SCOPED_TRACE("Eingang " + text);
      gsEmpfangen(kunde, s, r, datev, g.name + "_" + text);
    }
    // Each group of the supplier in a business of its own.
    k.betrieb = betriebe::testbasis::neuerBetrieb(k.db, "Laden " + g.name);
    k.db.exec("UPDATE `betriebe` SET `invoice_prefix` = ?, `invoice_digits` = 5, `main_db_receivable_account_id` = ?, "
              "`main_db_revenue_account_id` = ?, `main_db_output_vat_account_id` = ? WHERE `id` = ?",
              {"R" + std::to_string(k.betrieb), k.konto(f.skr04 ? "1200" : "1400"), k.konto(f.skr04 ? "4400" : "8400"),
               k.konto(f.skr04 ? "3806" : "1776"), k.betrieb});
  }
  datev.pruefen(kunde.vorlage.db, f.skr04);
}

uint32_t gsSaat() {
  static const uint32_t saat = [] {
    const char* fest = std::getenv("KH_SPIEGEL_SAAT");
    const uint32_t s = fest ? uint32_t(std::strtoul(fest, nullptr, 10))
                            : uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
    std::cout << "Zufällige Reihenfolgen mit Saat " << s << " (KH_SPIEGEL_SAAT=" << s << " wiederholt sie)" << std::endl;
    return s;
  }();
  return saat;
}

TEST(Gruppenspiegel, SQLite) {
  const uint32_t saat = gsSaat();
  RecordProperty("saat", std::to_string(saat));
  gsFall({"SKR03, Soll", false, "soll", GsSchema::Regel, {gsAnzahlung(), gsAuftrag()}, 40, 8}, saat);
  gsFall({"SKR04, Ist", true, "ist", GsSchema::Regel, {gsAuftrag()}, 0, 4}, saat);
  gsFall({"§ 13b, SKR03, Ist", false, "ist", GsSchema::Umkehr, {gsUmkehr(GsSchema::Umkehr)}, 200, 0}, saat);
  gsFall({"Erwerb, SKR04, Soll", true, "soll", GsSchema::Erwerb, {gsUmkehr(GsSchema::Erwerb)}, 200, 0}, saat);
}

TEST(Gruppenspiegel, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  const uint32_t saat = gsSaat();
  RecordProperty("saat", std::to_string(saat));
  gsFall({"SKR04, Soll", true, "soll", GsSchema::Regel, {gsAnzahlung(), gsAuftrag()}, 0, 2}, saat, &srv);
  gsFall({"§ 13b, SKR04, Soll", true, "soll", GsSchema::Umkehr, {gsUmkehr(GsSchema::Umkehr)}, 0, 2}, saat, &srv);
  gsFall({"Erwerb, SKR03, Ist", false, "ist", GsSchema::Erwerb, {gsUmkehr(GsSchema::Erwerb)}, 0, 2}, saat, &srv);
}

}  // namespace
}  // namespace kh::steuerberater
