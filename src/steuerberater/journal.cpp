// The journal batch: the ledger postings of the period as DATEV rows. The
// ledger keeps VAT as a child posting; DATEV wants one gross posting with a
// tax key. So each VAT row is paired with its posting, which is handed over
// gross with its key; what cannot be paired goes over unchanged.
#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>
#include <unordered_map>

#include "common/error.h"
#include "common/strings.h"
#include "steuerberater/intern.h"
#include "steuerberater/steuerberater.h"

namespace kh::steuerberater {

namespace {

struct journalZeile {
  int64_t ID = 0;
  std::string Nummer, Datum, Text;
  int64_t Soll = 0, Haben = 0;
  double Betrag = 0, Netto = 0, Steuer = 0, Satz = 0;
  int64_t Kost = 0;
  std::string Referenz, Quelle;
  int64_t QuelleID = 0, ParentID = 0;
  // The document the posting belongs to: its source id, for a reversal the
  // source id of the posting it reverses.
  int64_t BelegID = 0;
  bool Steuerzeile = false, Storno = false;
  bool verbraucht = false, bruttoInline = false, hatAufgenommen = false, ohneSteuerzeile = false;
  double brutto = 0;
  std::string bu, hinweis;
  // The account the key's tax belongs to (DATEV splits it off there).
  int64_t seite = 0;
};

const std::set<std::string>& rechnungsQuellen() {
  static const std::set<std::string> k = {"invoice_receivable",
                                          "invoice_receivable_reverse",
                                          "invoice_output_vat",
                                          "invoice_output_vat_reverse",
                                          "invoice_margin_vat",
                                          "invoice_margin_vat_reverse",
                                          "document",
                                          "incoming_invoice",
                                          "incoming_invoice_expense",
                                          "incoming_invoice_input_vat",
                                          "incoming_invoice_reverse_charge",
                                          "self_billing_expense",
                                          "self_billing_input_vat",
                                          "self_billing_reverse_charge",
                                          "self_billing_eu_acquisition"};
  return k;
}

std::string ohneStorno(const std::string& q) { return startsWith(q, "storno:") ? q.substr(7) : q; }

// The self-assessment of a receipt (input against output tax): DATEV forms
// both from the expense row's key, never as ordinary input tax.
bool selbstveranlagungsQuelle(const std::string& q) {
  const std::string t = ohneStorno(q);
  return t == "incoming_invoice_reverse_charge" || t == "self_billing_reverse_charge" ||
         t == "self_billing_eu_acquisition";
}

// The tax case of each self-assessment row (by booking id) of the window:
// the case the posting carries; for one written before postings carried
// it, the mode of its incoming invoice, or the partner country of its
// self-billing credit note. Reversals are left out: they are handed over
// as they stand.
std::unordered_map<int64_t, int> selbstveranlagungsFaelle(const db::DB& db, const std::vector<journalZeile>& zeilen) {
  std::vector<int64_t> eingang, abrechnung;
  for (const auto& z : zeilen) {
    if (z.Storno || z.QuelleID <= 0 || !selbstveranlagungsQuelle(z.Quelle)) continue;
    (z.Quelle == "incoming_invoice_reverse_charge" ? eingang : abrechnung).push_back(z.QuelleID);
  }
  std::unordered_map<int64_t, int> fallEingang, fallAbrechnung;
  auto lesen = [&](std::vector<int64_t>& ids, const std::string& sql, std::unordered_map<int64_t, int>& ziel,
                   const std::function<int(const db::Row&)>& fall) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (size_t von = 0; von < ids.size(); von += kInListe) {
      db::Params p;
      for (const auto& r : db.query(sql + inListe(ids, von, std::min(ids.size(), von + kInListe), p) + ")", p))
        ziel[r.get<int64_t>(0)] = fall(r);
    }
  };
  lesen(eingang, "SELECT `id`, COALESCE(`reverse_charge_mode`, '') FROM `incoming_invoices` WHERE `id` IN (",
        fallEingang, [](const db::Row& r) {
          const std::string m = r.get<std::string>(1);
          return m == "eu_acquisition" ? steuerfallIGErwerb : m == "rc13b_inland" ? steuerfall13bInland : steuerfall13b;
        });
  lesen(abrechnung,
        "SELECT d.`id`, CASE WHEN UPPER(TRIM(COALESCE(ct.`country`, ''))) IN ('', 'DE') THEN 1 ELSE 0 END FROM "
        "`documents` d LEFT JOIN `contacts` ct ON ct.`id` = d.`contact_id` WHERE d.`id` IN (",
        fallAbrechnung, [](const db::Row& r) { return r.get<int64_t>(1) != 0 ? steuerfall13bInland : steuerfall13b; });
  // The case the posting carries comes first: what its invoice or its
  // partner says now may differ from what was posted.
  std::vector<int64_t> buchungen;
  for (const auto& z : zeilen)
    if (!z.Storno && z.QuelleID > 0 && selbstveranlagungsQuelle(z.Quelle)) buchungen.push_back(z.ID);
  std::unordered_map<int64_t, int> eigener;
  lesen(buchungen, "SELECT `id`, COALESCE(`reverse_charge_mode`, '') FROM `bookings` WHERE `reverse_charge_mode` IS NOT "
        "NULL AND `id` IN (",
        eigener, [](const db::Row& r) {
          const std::string m = r.get<std::string>(1);
          return m == "eu_acquisition" ? steuerfallIGErwerb : m == "rc13b_inland" ? steuerfall13bInland : steuerfall13b;
        });
  std::unordered_map<int64_t, int> out;
  for (const auto& z : zeilen) {
    if (z.Storno || z.QuelleID <= 0 || !selbstveranlagungsQuelle(z.Quelle)) continue;
    if (auto it = eigener.find(z.ID); it != eigener.end()) {
      out[z.ID] = it->second;
      continue;
    }
    if (z.Quelle == "self_billing_eu_acquisition") {
      out[z.ID] = steuerfallIGErwerb;
      continue;
    }
    const auto& quelle = z.Quelle == "incoming_invoice_reverse_charge" ? fallEingang : fallAbrechnung;
    if (auto it = quelle.find(z.QuelleID); it != quelle.end()) out[z.ID] = it->second;
  }
  return out;
}

// The receipts among those of the rows that the incoming batch does not
// carry, whose postings stay here: the supplier down payments and their
// credit notes, and the cancelled invoices (their postings and reversals,
// each on its own day).
std::set<int64_t> eingangsAnzahlungen(const db::DB& db, const std::vector<journalZeile>& zeilen) {
  std::vector<int64_t> ids;
  for (const auto& z : zeilen)
    if (z.BelegID > 0 && quellFamilie(z.Quelle) == "incoming") ids.push_back(z.BelegID);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::set<int64_t> out;
  for (size_t von = 0; von < ids.size(); von += kInListe) {
    db::Params p;
    for (const auto& r : db.query("SELECT i.`id` FROM `incoming_invoices` i WHERE (i.`status` = 'cancelled' OR " +
                                      anzahlungsgruppeSQL("i") + ")" +
                                      " AND i.`id` IN (" + inListe(ids, von, std::min(ids.size(), von + kInListe), p) +
                                      ")",
                                  p))
      out.insert(r.get<int64_t>(0));
  }
  return out;
}

bool zahlungsQuelle(std::string typ) {
  typ = ohneStorno(typ);
  if (endsWith(typ, "_reverse")) typ = typ.substr(0, typ.size() - 8);
  return typ == "invoice_payment" || typ == "self_billing_payment" || typ == "incoming_invoice_payment";
}

bool istSteuerzeile(const journalZeile& z) {
  if (z.Steuerzeile) return true;
  std::string q = ohneStorno(z.Quelle);
  return endsWith(q, "_vat") || q.find("_input_vat") != std::string::npos ||
         q.find("_output_vat") != std::string::npos;
}

double satzVon(const journalZeile& z) {
  if (z.Satz > 0) return z.Satz;
  static const RE2 muster(R"((\d{1,2}(?:[.,]\d{1,2})?)\s*%)");
  std::string t;
  if (!RE2::PartialMatch(z.Text, muster, &t)) return 0;
  auto k = t.find(',');
  if (k != std::string::npos) t[k] = '.';
  return std::stod(t);
}

// Input or output tax, as the ledger posted it: the tax row's own account
// (the one the row it belongs to does not touch) is an input-tax account, a
// claim on the tax office and so an asset, or an output-tax account, a
// liability. A down payment received, its set-off, a refund or a write-off
// sits on balance-sheet accounts on both sides: only the tax row tells
// which tax the key must name. Without a tax account to tell, a revenue
// account means output tax, any other input tax.
bool vorsteuerNachSteuerzeile(const journalZeile& t, const journalZeile& e, const kontenIndex& k,
                              const konto* seite) {
  const bool sollEigen = t.Soll != e.Soll && t.Soll != e.Haben;
  const bool habenEigen = t.Haben != e.Soll && t.Haben != e.Haben;
  if (sollEigen != habenEigen) {
    auto sk = k.get(sollEigen ? t.Soll : t.Haben);
    if (sk && sk->Typ == "asset") return true;
    if (sk && sk->Typ == "liability") return false;
  }
  return seite && seite->Typ != "revenue";
}

std::string gruppenSchluessel(const journalZeile& z) {
  std::string key = quellFamilie(ohneStorno(z.Quelle)) + "#" + std::to_string(z.QuelleID);
  return startsWith(z.Quelle, "storno:") ? "storno:" + key : key;
}

// Days after which the journal may not be cut because a pair of postings
// lies on both sides: postings of one source id (whatever their kind, more
// than the pairing needs) or a posting and its parent on different days.
struct tagesGrenzen {
  std::vector<std::pair<std::string, std::string>> spannen;  // [first, last) days, sorted, disjoint

  bool gesperrt(const std::string& tag) const {
    auto it = std::upper_bound(spannen.begin(), spannen.end(), tag,
                               [](const std::string& t, const auto& sp) { return t < sp.first; });
    if (it == spannen.begin()) return false;
    return tag < std::prev(it)->second;
  }
};

tagesGrenzen gesperrteTage(const db::DB& db, const Auswahl& a) {
  const std::string filter =
      "b.`booking_date` BETWEEN ? AND ? AND COALESCE(b.`is_cancelled`, 0) = 0 AND (b.`betrieb_id` = ? OR "
      "b.`betrieb_id` IS NULL)";
  const db::Params p = {a.Von, a.Bis, a.BetriebID};
  // One pass over the period for both kinds of pair: the rows of a source
  // id form one group, a row without one is a group of its own; each group
  // spans its rows' days and the days of their parents. The span of a
  // group is the union of the spans of its pairs, since each row's own day
  // lies within it.
  const std::string von = "CASE WHEN z.`pd` < z.`d` THEN z.`pd` ELSE z.`d` END";
  const std::string bis = "CASE WHEN z.`pd` > z.`d` THEN z.`pd` ELSE z.`d` END";
  std::vector<std::pair<std::string, std::string>> roh;
  for (const auto& r : db.query("SELECT MIN(" + von + "), MAX(" + bis +
                                    ") FROM (SELECT CASE WHEN b.`source_id` > 0 THEN b.`source_id` ELSE 0 END AS "
                                    "`quelle`, CASE WHEN b.`source_id` > 0 THEN 0 ELSE b.`id` END AS `zeile`, "
                                    "SUBSTR(b.`booking_date`, 1, 10) AS `d`, SUBSTR(p.`booking_date`, 1, 10) AS `pd` "
                                    "FROM `bookings` b LEFT JOIN `bookings` p ON p.`id` = b.`parent_booking_id` "
                                    "WHERE " +
                                    filter +
                                    " AND (b.`source_id` > 0 OR p.`id` IS NOT NULL)) z GROUP BY z.`quelle`, "
                                    "z.`zeile` HAVING MIN(" +
                                    von + ") < MAX(" + bis + ")",
                                p))
    roh.emplace_back(r.get<std::string>(0), r.get<std::string>(1));
  std::sort(roh.begin(), roh.end());
  tagesGrenzen g;
  for (auto& sp : roh) {
    if (!g.spannen.empty() && sp.first <= g.spannen.back().second)
      g.spannen.back().second = std::max(g.spannen.back().second, sp.second);
    else
      g.spannen.push_back(std::move(sp));
  }
  return g;
}

// The DATEV booking type of a posting of a sales document, or "".
std::string buchungstyp(const std::string& quelle) {
  std::string fam = quellFamilie(quelle);
  return fam == "invoice"                        ? "SR"
         : fam == "invoice_down_payment"         ? "AG"
         : fam == "invoice_down_payment_release" ? "SU"
                                                 : "";
}

// What the journal takes from a sales document.
struct dokumentKurz {
  std::string art, nummer, auftrag;
};

std::unordered_map<int64_t, dokumentKurz> dokumenteKurz(const db::DB& db, const std::vector<int64_t>& ids) {
  std::unordered_map<int64_t, dokumentKurz> out;
  for (size_t von = 0; von < ids.size(); von += kInListe) {
    db::Params p;
    for (const auto& r :
         db.query("SELECT d.`id`, COALESCE(d.`invoice_kind`, ''), COALESCE(d.`document_number`, ''), "
                  "d.`order_number`, pr.`project_number` FROM `documents` d LEFT JOIN `erp_projects` pr ON pr.`id` = "
                  "d.`project_id` WHERE d.`id` IN (" +
                      inListe(ids, von, std::min(ids.size(), von + kInListe), p) + ")",
                  p)) {
      betriebe::Document d;
      d.OrderNumber = r.opt<std::string>(3);
      d.ProjectNumber = r.opt<std::string>(4);
      out[r.get<int64_t>(0)] = {r.get<std::string>(1), r.get<std::string>(2), auftragsnummer(d)};
    }
  }
  return out;
}

}  // namespace

void buchungenSeitenweise(const db::DB& db, const std::string& abfrage, const db::Params& params,
                          const std::string& von, const std::string& bis, size_t datumSpalte,
                          const std::function<void(const db::Row&)>& zeile, size_t seite) {
  std::string letztesDatum;
  int64_t letzteID = 0;
  for (bool erste = true;; erste = false) {
    db::Params p = params;
    // Each page names one lower bound only, the day it starts on: given the
    // period's start as well, SQLite seeks to the earlier of the two and
    // walks every row already read once more for each page.
    std::string sql = abfrage + " AND b.`booking_date` BETWEEN ? AND ?";
    p.insert(p.end(), {erste ? von : letztesDatum, bis});
    if (!erste) {
      // Rows of the last day already read are skipped by their id.
      sql += " AND (b.`booking_date` > ? OR b.`id` > ?)";
      p.insert(p.end(), {letztesDatum, letzteID});
    }
    sql += " ORDER BY b.`booking_date`, b.`id` LIMIT " + std::to_string(seite);
    db::Rows rows = db.query(sql, p);
    for (const auto& r : rows) zeile(r);
    if (rows.size() < seite) return;
    letztesDatum = rows.back().get<std::string>(datumSpalte);
    letzteID = rows.back().get<int64_t>(0);
  }
}

void buchungenDesZeitraums(const db::DB& db, const Auswahl& a, size_t seite,
                           const std::function<void(const db::Row&)>& zeile) {
  buchungenSeitenweise(
      db,
      "SELECT b.`id`, b.`booking_number`, b.`booking_date`, b.`value_date`, b.`description`, "
      "b.`debit_account_id`, b.`credit_account_id`, b.`amount`, COALESCE(b.`vat_rate`, 0), "
      "COALESCE(b.`vat_amount`, 0), COALESCE(b.`is_vat_booking`, 0), COALESCE(cc.`number`, ''), "
      "COALESCE(b.`reference`, ''), COALESCE(b.`source_type`, ''), COALESCE(b.`source_id`, 0), "
      "COALESCE(b.`parent_booking_id`, 0), COALESCE(b.`is_storno`, 0), COALESCE(b.`cancel_booking_id`, 0), "
      "COALESCE(b.`is_cancelled`, 0), b.`created_at`, COALESCE(u.`username`, ''), COALESCE(b.`net_amount`, 0), "
      "COALESCE(b.`cost_center_id`, 0), CASE WHEN b.`betrieb_id` IS NULL THEN 1 ELSE 0 END FROM `bookings` b "
      "LEFT JOIN `cost_centers` cc ON cc.`id` = b.`cost_center_id` "
      "LEFT JOIN `users` u ON u.`id` = b.`created_by` WHERE (b.`betrieb_id` = ? OR b.`betrieb_id` IS NULL)",
      {a.BetriebID}, a.Von, a.Bis, bsp::Datum, zeile, seite);
}

std::string quellFamilie(const std::string& typIn) {
  std::string typ = ohneStorno(typIn);
  if (typ == "incoming_invoice" || typ == "incoming_invoice_expense" || typ == "incoming_invoice_input_vat" ||
      typ == "incoming_invoice_reverse_charge")
    return "incoming";
  if (typ == "invoice_receivable" || typ == "invoice_output_vat" || typ == "invoice_margin_vat") return "invoice";
  if (typ == "invoice_receivable_reverse" || typ == "invoice_output_vat_reverse" || typ == "invoice_margin_vat_reverse")
    return "invoice_reverse";
  if (typ == "self_billing_expense" || typ == "self_billing_input_vat" || typ == "self_billing_reverse_charge" ||
      typ == "self_billing_eu_acquisition")
    return "self_billing";
  for (const char* suffix : {"_vat", "_input_vat", "_output_vat"})
    if (endsWith(typ, suffix)) typ = typ.substr(0, typ.size() - std::string_view(suffix).size());
  return typ;
}

std::vector<stapelZeile> Exporter::journal(const betriebe::Betrieb& b, const kontenIndex& k, Ergebnis& e,
                                           const Auswahl& a) {
  std::vector<stapelZeile> out;
  journalSchreiben(b, k, e, a, [&](stapelZeile&& z) { out.push_back(std::move(z)); });
  return out;
}

void Exporter::journalSchreiben(const betriebe::Betrieb&, const kontenIndex& k, Ergebnis& e, const Auswahl& a,
                                const std::function<void(stapelZeile&&)>& ziel) {
  std::vector<journalZeile> zeilen;
  // Hints of the rows, raised after the one about postings of no business.
  std::vector<std::string> hinweise;
  // Postings are paired (tax rows with their gross row) only within one
  // receipt's group or with their parent. The period is worked through in
  // windows of whole days that no such pair spans, so that a year of
  // postings is never held at once; a window closes after `seitenGroesse`
  // rows at the first day boundary no pair crosses.
  tagesGrenzen grenzen;
  try {
    grenzen = gesperrteTage(DB, a);
  } catch (const std::exception&) {
    rethrowWrapped("Buchungen laden");
  }
  auto verarbeiten = [&] {
    // Reversal rows take source, rate and VAT flag of the posting they reverse
    // (read in one query) and its accounts.
    std::vector<int64_t> stornoQuellen;
    for (const auto& z : zeilen)
      if (z.Storno && z.QuelleID > 0) stornoQuellen.push_back(z.QuelleID);
    std::unordered_map<int64_t, std::tuple<std::string, double, bool, int64_t>> umgekehrt;
    for (size_t von = 0; von < stornoQuellen.size(); von += kInListe) {
      db::Params p;
      for (const auto& r :
           DB.query("SELECT `id`, COALESCE(`source_type`, ''), COALESCE(`vat_rate`, 0), "
                    "COALESCE(`is_vat_booking`, 0), COALESCE(`source_id`, 0) FROM `bookings` WHERE `id` IN (" +
                        inListe(stornoQuellen, von, std::min(stornoQuellen.size(), von + kInListe), p) + ")",
                    p))
        umgekehrt[r.get<int64_t>(0)] = {r.get<std::string>(1), r.get<double>(2), r.get<int64_t>(3) != 0,
                                        r.get<int64_t>(4)};
    }
    for (auto& z : zeilen) {
      z.BelegID = z.QuelleID;
      if (!(z.Storno && z.QuelleID > 0)) continue;
      auto it = umgekehrt.find(z.QuelleID);
      z.BelegID = 0;
      if (it != umgekehrt.end()) {
        z.Quelle = "storno:" + std::get<0>(it->second);
        z.Satz = std::get<1>(it->second);
        z.Steuerzeile = std::get<2>(it->second);
        z.BelegID = std::get<3>(it->second);
      }
      std::swap(z.Soll, z.Haben);
    }

    for (auto& z : zeilen)
      if (!z.Steuerzeile && zahlungsQuelle(z.Quelle)) {
        z.Netto = z.Betrag;
        z.Steuer = 0;
        z.Satz = 0;
      }

    if (a.JournalOhneRechnungen) {
      // A supplier's down payment is booked by its payments and has no row
      // in the incoming batch, nor has a cancelled invoice: their postings
      // stay here.
      const auto anzahlungen = eingangsAnzahlungen(DB, zeilen);
      std::vector<journalZeile> rest;
      for (auto& z : zeilen)
        if (!rechnungsQuellen().count(ohneStorno(z.Quelle)) ||
            (quellFamilie(z.Quelle) == "incoming" && anzahlungen.count(z.BelegID)))
          rest.push_back(std::move(z));
      zeilen = std::move(rest);
    }

    std::unordered_map<int64_t, journalZeile*> index;
    std::unordered_map<std::string, std::vector<journalZeile*>> gruppen;
    for (auto& z : zeilen) {
      index[z.ID] = &z;
      if (z.QuelleID > 0 && !z.Quelle.empty()) gruppen[gruppenSchluessel(z)].push_back(&z);
    }

    auto steuerkonto = [&](int64_t id) { return k.get(id); };
    // Whether a VAT row beside the row it belongs to stands on an account
    // other than the one DATEV books a key's tax of the rate on (a business
    // with tax accounts of its own): then no key may carry it.
    auto eigenesSteuerkonto = [&](const journalZeile& t, const journalZeile& e, bool vorsteuer, double satz) {
      const std::string datev = datevSteuerkonto(a.Kontenrahmen, vorsteuer, satz, k.laenge);
      if (datev.empty()) return false;
      const bool sollEigen = t.Soll != e.Soll && t.Soll != e.Haben;
      const bool habenEigen = t.Haben != e.Soll && t.Haben != e.Haben;
      if (sollEigen == habenEigen) return false;
      return k.nummer(sollEigen ? t.Soll : t.Haben) != datev;
    };
    // The account of a gross posting on which DATEV forms the tax: an
    // expense or revenue in debit, else the credit side, unless only the
    // credit side is an asset (a down payment paid back leaves the
    // down-payment account in debit, against the bank).
    auto grossSeite = [&](const journalZeile& z) {
      auto ks = steuerkonto(z.Soll), kh = steuerkonto(z.Haben);
      auto erfolg = [](const std::shared_ptr<const konto>& x) {
        return x && (x->Typ == "expense" || x->Typ == "revenue");
      };
      if (erfolg(ks)) return z.Soll;
      if (erfolg(kh)) return z.Haben;
      return ks && kh && ks->Typ != "asset" && kh->Typ == "asset" ? z.Soll : z.Haben;
    };
    for (auto& z : zeilen) {
      if (istSteuerzeile(z) || !(z.Steuer > 0.005) || !(z.Satz > 0) || std::fabs(z.Netto + z.Steuer - z.Betrag) > 0.011)
        continue;
      auto kk = steuerkonto(grossSeite(z));
      auto bu = steuerschluessel(kk.get(), steuerfallNormal, kk && kk->Typ != "revenue", "Buchung " + z.Nummer, z.Satz);
      z.bu = bu.Schluessel;
      z.hinweis = bu.Hinweis;
      z.seite = grossSeite(z);
      // Lifted automatic: the row goes as posted, its VAT row on its own.
      if (bu.Schluessel == kAufhebungAutomatik) continue;
      z.brutto = round2(z.Betrag);
      z.bruttoInline = true;
    }

    // The self-assessment rows first: the expense rows of their receipt take
    // the key of the case and stay net (DATEV books both taxes from it).
    // What no key fits is handed over as its own pair, named in a hint.
    const auto faelle = selbstveranlagungsFaelle(DB, zeilen);
    for (auto& t : zeilen) {
      if (!selbstveranlagungsQuelle(t.Quelle)) continue;
      bool gekeyt = false;
      auto fall = faelle.find(t.ID);
      auto git = t.QuelleID > 0 ? gruppen.find(gruppenSchluessel(t)) : gruppen.end();
      const double v = satzVon(t);
      // A small business owes the tax without deducting it: its
      // self-assessment posts the tax to the expense, which no key of
      // DATEV books (each forms the deduction too).
      bool ohneAbzug = false;
      for (int64_t id : {t.Soll, t.Haben})
        if (auto kk = k.get(id); kk && kk->Typ == "expense") ohneAbzug = true;
      if (fall != faelle.end() && git != gruppen.end() && v > 0 && !ohneAbzug) {
        struct wahl {
          journalZeile* z;
          buErgebnis bu;
        };
        std::vector<wahl> gewaehlt;
        double summe = 0;
        bool alle = true;
        for (journalZeile* m : git->second) {
          if (m == &t || m->verbraucht || m->bruttoInline || istSteuerzeile(*m)) continue;
          auto soll = k.get(m->Soll);
          auto kk = soll && soll->Typ == "expense" ? soll : k.get(m->Haben);
          if (!kk || kk->Typ != "expense") continue;
          auto bu = steuerschluessel(kk.get(), fall->second, true, "Buchung " + m->Nummer, v);
          // A lifted automatic books no tax: the pair goes on its own.
          alle &= bu.Schluessel != kAufhebungAutomatik &&
                  (!bu.Schluessel.empty() || (kk->Automatik && bu.Hinweis.empty()));
          // DATEV books the key's taxes on its own accounts: the ledger's
          // self-assessment must stand there.
          if (const auto [vst, ust] = datevSelbstveranlagungskonten(a.Kontenrahmen, bu.Schluessel, k.laenge);
              !vst.empty()) {
            const std::string s = k.nummer(t.Soll), h = k.nummer(t.Haben);
            alle &= (s == vst && h == ust) || (s == ust && h == vst);
          }
          summe += m->Betrag;
          gewaehlt.push_back({m, std::move(bu)});
        }
        if (alle && !gewaehlt.empty() && std::fabs(round2(summe * v / 100) - t.Betrag) <= 0.02) {
          for (auto& [m, bu] : gewaehlt) {
            m->bu = bu.Schluessel;
            m->hinweis = bu.Hinweis;
            m->seite = k.get(m->Soll) && k.get(m->Soll)->Typ == "expense" ? m->Soll : m->Haben;
            m->brutto = round2(m->Betrag);
          }
          t.verbraucht = gekeyt = true;
        }
      }
      if (!gekeyt && !t.Storno)
        hinweise.push_back("Buchung " + t.Nummer +
                           ": Steuer nach § 13b/innergemeinschaftlichem Erwerb ohne passenden Steuerschlüssel – als "
                           "eigene Buchung übergeben.");
    }

    for (auto& t : zeilen) {
      if (!istSteuerzeile(t) || selbstveranlagungsQuelle(t.Quelle)) continue;
      std::vector<journalZeile*> kandidaten;
      journalZeile* parent = nullptr;
      if (auto it = index.find(t.ParentID); t.ParentID > 0 && it != index.end()) {
        parent = it->second;
        kandidaten.push_back(parent);
      }
      std::vector<journalZeile*>* gruppe = nullptr;
      if (t.QuelleID > 0 && !t.Quelle.empty()) {
        auto git = gruppen.find(gruppenSchluessel(t));
        if (git != gruppen.end()) {
          gruppe = &git->second;
          kandidaten.insert(kandidaten.end(), gruppe->begin(), gruppe->end());
        }
      }
      bool aufgenommen = false;
      for (journalZeile* kz : kandidaten) {
        if (kz == &t || !kz->bruttoInline || kz->hatAufgenommen) continue;
        if (std::fabs(kz->Steuer - t.Betrag) > 0.02) continue;
        if (kz->Soll != t.Soll && kz->Soll != t.Haben && kz->Haben != t.Soll && kz->Haben != t.Haben) continue;
        // The key names the tax the absorbed row posted.
        auto kk = steuerkonto(grossSeite(*kz));
        const bool vst = vorsteuerNachSteuerzeile(t, *kz, k, kk.get());
        // On a tax account of the business's own the VAT row stays a row
        // of its own; the gross row goes as it stands.
        if (eigenesSteuerkonto(t, *kz, vst, kz->Satz)) continue;
        auto bu = steuerschluessel(kk.get(), steuerfallNormal, vst, "Buchung " + kz->Nummer, kz->Satz);
        // A rate no key of DATEV forms (5,5 %): taken in, the tax would be
        // lost; the gross row goes as posted and the VAT row as its own.
        if (!datevBildetSteuer(bu.Schluessel, kk.get())) continue;
        kz->hatAufgenommen = true;
        t.verbraucht = true;
        kz->bu = bu.Schluessel;
        kz->hinweis = bu.Hinweis;
        kz->seite = grossSeite(*kz);
        aufgenommen = true;
        break;
      }
      if (aufgenommen) continue;
      double v = satzVon(t);
      auto verfuegbar = [&](const journalZeile* ez) {
        return !ez->verbraucht && !ez->bruttoInline && ez != &t && !istSteuerzeile(*ez);
      };
      auto satzPasst = [&](const journalZeile* ez) { return ez->Satz <= 0 || std::fabs(ez->Satz - v) <= 0.01; };
      auto passt = [&](const journalZeile* ez) {
        return verfuegbar(ez) && v > 0 && satzPasst(ez) && std::fabs(round2(v * ez->Betrag / 100) - t.Betrag) <= 0.02;
      };
      std::vector<journalZeile*> gewaehlt;
      if (parent) {
        if (v == 0) v = satzVon(*parent);
        if (passt(parent)) gewaehlt.push_back(parent);
      }
      if (gewaehlt.empty() && t.QuelleID > 0 && gruppe)
        for (journalZeile* m : *gruppe)
          if (passt(m)) gewaehlt.push_back(m);
      std::vector<std::pair<journalZeile*, double>> anteile;
      if (gewaehlt.size() == 1) {
        anteile.push_back({gewaehlt[0], t.Betrag});
      } else if (gewaehlt.empty() && t.QuelleID > 0 && v > 0 && gruppe) {
        std::vector<journalZeile*> mitglieder;
        double summe = 0;
        for (journalZeile* m : *gruppe)
          if (verfuegbar(m) && satzPasst(m)) {
            mitglieder.push_back(m);
            summe += m->Betrag;
          }
        if (mitglieder.size() >= 2 && std::fabs(round2(summe * v / 100) - t.Betrag) <= 0.02) {
          double bisher = 0;
          for (size_t i = 0; i < mitglieder.size(); ++i) {
            double anteil =
                i + 1 < mitglieder.size() ? round2(mitglieder[i]->Betrag * v / 100) : round2(t.Betrag - bisher);
            bisher += anteil;
            anteile.push_back({mitglieder[i], anteil});
          }
        }
      }
      std::vector<buErgebnis> schluessel;
      std::vector<int64_t> seiten;
      bool aufheben = false;
      for (auto& [ez, anteil] : anteile) {
        int64_t seite = ez->Haben;
        if (seite == t.Soll || seite == t.Haben) seite = ez->Soll;
        seiten.push_back(seite);
        auto kk = steuerkonto(seite);
        const bool vst = vorsteuerNachSteuerzeile(t, *ez, k, kk.get());
        schluessel.push_back(steuerschluessel(kk.get(), steuerfallNormal, vst, "Buchung " + ez->Nummer, v));
        // Merged without a key DATEV forms the tax from (5,5 %), the tax
        // would be lost: the rows go as posted.
        aufheben |= schluessel.back().Schluessel == kAufhebungAutomatik ||
                    !datevBildetSteuer(schluessel.back().Schluessel, kk.get());
        // The VAT row on a tax account of the business's own: the rows stay
        // net, an automatic account lifted, and the VAT row goes as it stands.
        if (eigenesSteuerkonto(t, *ez, vst, v)) {
          aufheben = true;
          if (kk && kk->Automatik && kk->Satz > 0)
            schluessel.back() = {kAufhebungAutomatik, "Buchung " + ez->Nummer + ": Steuer auf einem eigenen Konto des "
                                                      "Betriebs – mit BU 40 netto übergeben, die Steuer als eigene "
                                                      "Buchung."};
        }
      }
      for (size_t i = 0; i < anteile.size(); ++i) {
        journalZeile* ez = anteile[i].first;
        if (aufheben) {
          // DATEV's automatic would form another tax: the rows stay net
          // (lifted where automatic) and the VAT row goes on its own.
          const bool auf = schluessel[i].Schluessel == kAufhebungAutomatik;
          ez->bu = auf ? schluessel[i].Schluessel : "";
          ez->hinweis = auf ? schluessel[i].Hinweis : "";
          continue;
        }
        ez->bu = schluessel[i].Schluessel;
        ez->hinweis = schluessel[i].Hinweis;
        ez->seite = seiten[i];
        ez->brutto = round2(anteile[i].second + ez->Betrag);
      }
      if (!anteile.empty() && !aufheben) t.verbraucht = true;
    }

    // A gross posting that absorbed no VAT row carries a tax the ledger did
    // not post on its own: keyed, DATEV would book it (and the VAT row, when
    // there is one that fitted nowhere, a second time). It goes over as the
    // ledger holds it, its automatic lifted.
    for (auto& z : zeilen)
      if (z.bruttoInline && !z.hatAufgenommen) {
        z.bruttoInline = false;
        z.brutto = 0;
        z.bu.clear();
        z.hinweis.clear();
        z.ohneSteuerzeile = true;
      }

    // The documents that give rows their booking type, read for the window
    // at once: no pair of postings crosses a window, so none is needed twice.
    std::unordered_map<int64_t, dokumentKurz> dokumente;
    {
      std::vector<int64_t> ids;
      for (const auto& z : zeilen)
        if (!z.verbraucht && z.QuelleID > 0 && !buchungstyp(z.Quelle).empty()) ids.push_back(z.QuelleID);
      std::sort(ids.begin(), ids.end());
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      dokumente = dokumenteKurz(DB, ids);
    }
    for (auto& z : zeilen) {
      if (z.verbraucht) continue;
      stapelZeile s;
      double betragWert = z.brutto != 0 ? z.brutto : z.Betrag;
      s.SollHaben = betragWert < 0 ? "H" : "S";
      s.Umsatz = std::fabs(betragWert);
      std::string key = z.bu;
      // A row of the ledger's own tax is all tax: DATEV must split nothing
      // off it either, as the self-assessment of a small business, whose
      // tax it owes stands on the expense.
      if (z.brutto == 0 && (istSteuerzeile(z) || z.Steuer <= 0.005 || z.ohneSteuerzeile) &&
          key != kAufhebungAutomatik) {
        for (int64_t id : {z.Soll, z.Haben}) {
          auto kk = k.get(id);
          if (kk && kk->Automatik && kk->Satz > 0) {
            hinweise.push_back("Buchung " + z.Nummer + ": Automatikkonto " + kk->Nummer +
                               (istSteuerzeile(z) ? " in einer Steuerbuchung" : " ohne zugehörige Steuerzeile") +
                               " – mit BU 40 (Aufhebung der Automatik) übergeben; bitte prüfen.");
            key = "40";
          }
        }
      }
      if (!z.hinweis.empty()) hinweise.push_back(z.hinweis);
      s.Konto = k.nummer(z.Soll);
      s.Gegenkonto = k.nummer(z.Haben);
      s.BU = key;
      s.Belegdatum = z.Datum;
      s.Belegfeld1 = z.Referenz.empty() ? z.Nummer : z.Referenz;
      s.Buchungstext = z.Text;
      s.Kost1 = kostenstelle(z.Kost);
      s.Generalumkehr = z.Storno;
      s.Festschreiben = a.Festschreiben;
      s.sortDatum = z.Datum;
      s.sortID = z.ID;
      schluesselAufsGegenkonto(s, z.seite != 0 && z.seite == z.Soll && z.Soll != z.Haben, k.laenge);
      if (z.QuelleID > 0) {
        std::string typ = buchungstyp(z.Quelle);
        if (!typ.empty()) {
          auto it = dokumente.find(z.QuelleID);
          if (it != dokumente.end() && (typ != "SR" || it->second.art == "final")) {
            s.Buchungstyp = typ;
            s.Auftragsnr = it->second.auftrag;
            if (typ == "SU" && !it->second.nummer.empty()) s.Belegfeld1 = it->second.nummer;
          }
        }
      }
      ziel(std::move(s));
    }
    zeilen.clear();
  };
  // Postings of no business are read in the same pass: they are counted for
  // the hint when left out, so the period is not scanned a second time.
  int64_t ohneBetrieb = 0;
  try {
    buchungenDesZeitraums(DB, a, seitenGroesse(), [&](const db::Row& r) {
      bool keinBetrieb = r.get<int64_t>(bsp::OhneBetrieb) != 0;
      if (gobdJournal && (!keinBetrieb || a.JournalOhneBetrieb)) gobdBuchung(*gobdJournal, k, r);
      if (r.get<int64_t>(bsp::Geloescht) != 0) return;
      if (keinBetrieb && !a.JournalOhneBetrieb) {
        ++ohneBetrieb;
        return;
      }
      std::string tag = ersteZeichen(r.get<std::string>(bsp::Datum), 10);
      if (zeilen.size() >= seitenGroesse() && tag != zeilen.back().Datum && !grenzen.gesperrt(zeilen.back().Datum))
        verarbeiten();
      journalZeile& z = zeilen.emplace_back();
      z.ID = r.get<int64_t>(bsp::ID);
      z.Nummer = r.get<std::string>(bsp::Nummer);
      z.Datum = std::move(tag);
      z.Text = r.get<std::string>(bsp::Text);
      z.Soll = r.opt<int64_t>(bsp::Soll).value_or(0);
      z.Haben = r.opt<int64_t>(bsp::Haben).value_or(0);
      z.Betrag = r.get<double>(bsp::Betrag);
      z.Netto = r.get<double>(bsp::Netto);
      z.Steuer = r.get<double>(bsp::Steuer);
      z.Satz = r.get<double>(bsp::Satz);
      z.Kost = r.get<int64_t>(bsp::KostenstelleID);
      z.Referenz = r.get<std::string>(bsp::Referenz);
      z.Quelle = r.get<std::string>(bsp::Quelle);
      z.QuelleID = r.get<int64_t>(bsp::QuelleID);
      z.ParentID = r.get<int64_t>(bsp::Parent);
      z.Steuerzeile = r.get<int64_t>(bsp::Steuerzeile) != 0;
      z.Storno = r.get<int64_t>(bsp::Storno) != 0;
    });
    verarbeiten();
  } catch (const std::exception&) {
    rethrowWrapped("Buchungen laden");
  }
  if (ohneBetrieb > 0)
    e.hinweis(std::to_string(ohneBetrieb) +
              " Buchung(en) im Zeitraum sind keinem Betrieb zugeordnet und daher nicht im Journal enthalten "
              "(Option „ohne Betriebszuordnung einbeziehen“).");
  for (auto& h : hinweise) e.hinweis(std::move(h));

}

}  // namespace kh::steuerberater
