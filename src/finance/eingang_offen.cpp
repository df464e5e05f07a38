#include "finance/eingang_offen.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "db/inliste.h"
#include "db/nach_commit.h"
#include "finance/buchungen_nach_quelle.h"
#include "finance/gruppenrechnung.h"
#include "finance/kontenlisten.h"
#include "finance/ledger.h"
#include "finance/sepa_abgleich.h"
#include "money/money.h"

namespace kh::finance {

const char* const kVerbindlichkeitsQuellenSQL =
    "('incoming_invoice', 'incoming_invoice_expense', 'incoming_invoice_input_vat', 'incoming_invoice_payment', "
    "'incoming_invoice_skonto', 'incoming_invoice_skonto_vat')";
const char* const kVerbindlichkeitsKopfSQL = "('incoming_invoice', 'incoming_invoice_expense')";

namespace {

// The kinds of kVerbindlichkeitsQuellenSQL one by one.
const std::vector<const char*> kVerbindlichkeitsArten = {
    "incoming_invoice",        "incoming_invoice_expense", "incoming_invoice_input_vat",
    "incoming_invoice_payment", "incoming_invoice_skonto", "incoming_invoice_skonto_vat"};

}  // namespace

namespace {

std::string lebt(const std::string& x) {
  return x + ".`is_cancelled` = 0 AND COALESCE(" + x + ".`is_storno`, 0) = 0 AND COALESCE(" + x +
         ".`cancel_booking_id`, 0) = 0";
}

}  // namespace

std::string EingangGruppeSQL(const std::string& id, const std::string& x) {
  // One list of ids, so that the posting is found by the index on kind and
  // source (an OR of the three had the engines read every posting of the
  // kinds).
  // A down payment carried by a final invoice keeps its own postings there:
  // the group of its credit notes holds only theirs.
  return "(" + x + ".`source_id` IN (SELECT sx.`id` FROM `incoming_invoices` sx WHERE sx.`id` = " + id +
         " AND NOT EXISTS (SELECT 1 FROM `incoming_down_payment_links` lz WHERE lz.`down_payment_invoice_id` = sx.`id` "
         "AND lz.`state` = 'carried') UNION ALL SELECT gx.`id` FROM `incoming_invoices` gx WHERE "
         "gx.`cancels_invoice_id` = " + id + " AND gx.`total_gross` < 0 UNION ALL SELECT lx.`down_payment_invoice_id` "
         "FROM `incoming_down_payment_links` lx WHERE lx.`final_invoice_id` = " + id + " AND lx.`state` = 'carried'))";
}

std::string EingangOffenSQL(const std::string& id, const std::string& konto) {
  return "(SELECT COALESCE(SUM(CASE WHEN x.`credit_account_id` = " + konto +
         " THEN x.`amount` ELSE 0 END), 0) - COALESCE(SUM(CASE WHEN x.`debit_account_id` = " + konto +
         " THEN x.`amount` ELSE 0 END), 0) FROM `bookings` x WHERE x.`source_type` IN " + kVerbindlichkeitsQuellenSQL +
         " AND " + lebt("x") + " AND " + EingangGruppeSQL(id, "x") + ")";
}

std::string EingangKontoSQL(const std::string& id) {
  return "(SELECT CASE WHEN hk.`account_type` = 'liability' THEN h.`credit_account_id` ELSE h.`debit_account_id` END "
         "FROM `bookings` h JOIN `chart_of_accounts` hk ON hk.`id` = h.`credit_account_id` JOIN `chart_of_accounts` hd "
         "ON hd.`id` = h.`debit_account_id` WHERE h.`source_type` IN " + std::string(kVerbindlichkeitsKopfSQL) +
         " AND " + lebt("h") + " AND (hk.`account_type` = 'liability' OR hd.`account_type` = 'liability') AND " +
         EingangGruppeSQL(id, "h") + " ORDER BY h.`id` LIMIT 1)";
}

std::string EingangSchlussHaeltSQL(const std::string& f) {
  return f + ".`status` <> 'cancelled' AND NOT EXISTS (SELECT 1 FROM `incoming_invoices` g WHERE "
             "g.`cancels_invoice_id` = " + f + ".`id` AND g.`total_gross` < 0 AND g.`status` IN ('booked', 'paid') "
             "GROUP BY g.`cancels_invoice_id` HAVING SUM(-g.`total_gross`) >= " + f + ".`total_gross` - 0.005)";
}

std::string EingangEigenerPostenSQL(const std::string& id) {
  return "NOT EXISTS (SELECT 1 FROM `incoming_invoices` gy JOIN `incoming_invoices` zy ON zy.`id` = "
         "gy.`cancels_invoice_id` WHERE gy.`id` = " + id + " AND gy.`total_gross` < 0 AND zy.`total_gross` > 0) AND "
         "NOT EXISTS (SELECT 1 FROM `incoming_down_payment_links` ly WHERE ly.`down_payment_invoice_id` = " + id +
         " AND ly.`state` = 'carried')";
}


namespace {

bool gebucht(const std::string& status) { return status == "booked" || status == "paid"; }

// The postings that carry an incoming document's figures: its expense and
// input tax (against the payable, or against the money that paid it),
// payments and refunds, cash discounts.
const std::vector<const char*> kGruppenArten = {
    "incoming_invoice",        "incoming_invoice_expense", "incoming_invoice_input_vat",
    "incoming_invoice_payment", "incoming_invoice_skonto", "incoming_invoice_skonto_vat"};


// The reading from the bookings of supplier documents, set by set, in a
// few statements whatever the set: the rows of the documents, of the
// invoices their credit notes correct and of those invoices' credit notes
// and carried down payments; the postings of all of them by kind and
// source, with their accounts; the money accounts. Each group's facts go
// to the one reckoning of a group (finance/gruppenrechnung.h) as the
// sales side's do: what each asks, what was paid, what its credit notes
// take off and leave due back.
struct EingangGelesen {
  std::string status, stornoNummer, art, tag;
  double brutto = 0, bezahlt = 0;
  // the gross in euros (the paid amount is kept in euros); none without a rate
  std::optional<double> bruttoEUR;
  // what its file states it asks (its amount due), in euros
  std::optional<double> angegeben;
  bool bruttoLeer = false, verrechnet = false;
  int64_t ziel = 0;
  std::optional<double> gehalten;
  // the kept posting it is listed by and its day (0 and "": none)
  int64_t gehalteneBuchung = 0;
  std::string gehaltenerTag;
  bool gutschrift() const { return !bruttoLeer && brutto < 0; }
};

// One posting of a member as the reading needs it.
struct EingangZeile {
  int64_t id, soll, haben;
  double betrag;
  std::string art, tag;
  bool sollVerb, habenVerb, sollGeld, habenGeld;
  bool kopf() const { return art == "incoming_invoice" || art == "incoming_invoice_expense" || art == "incoming_invoice_input_vat"; }
};

struct EingangGruppenGelesen {
  std::map<int64_t, EingangGelesen> zeilen;
  // The document whose group holds the figure of each document asked: its
  // own, or the invoice a linked credit note corrects.
  std::map<int64_t, int64_t> kopf;
  // Each head's group: its credit notes and the down payments it carries.
  std::map<int64_t, std::vector<int64_t>> gutschriften, getragene;
  std::set<int64_t> getragen;
  // A down payment set off in a live final invoice, and that final invoice.
  std::map<int64_t, int64_t> abgezogen;
  std::map<int64_t, std::vector<EingangZeile>> buchungen;
};

template <class Q>
EingangGruppenGelesen eingangGruppenLesen(Q& q, const std::vector<int64_t>& belege) {
  EingangGruppenGelesen out;
  if (belege.empty()) return out;
  const std::string spalten = "`id`, COALESCE(`status`, ''), `total_gross`, COALESCE(`paid_amount`, 0), "
                              "COALESCE(`cancels_invoice_id`, 0), TRIM(COALESCE(`cancels_invoice_number`, '')), "
                              "COALESCE(`invoice_kind`, ''), `open_amount`, COALESCE(`payable_booking_id`, 0), "
                              "`payable_date`, COALESCE(`credit_note_settled`, 0), CASE WHEN UPPER(TRIM(COALESCE("
                              "`currency`, ''))) IN ('', 'EUR') THEN `total_gross` WHEN `exchange_rate` > 0 THEN "
                              "ROUND(`total_gross` / `exchange_rate`, 2) END, `invoice_date`, CASE WHEN UPPER(TRIM("
                              "COALESCE(`currency`, ''))) IN ('', 'EUR') THEN `stated_amount_due` WHEN `exchange_rate` "
                              "> 0 THEN ROUND(`stated_amount_due` / `exchange_rate`, 2) END, CASE WHEN UPPER(TRIM("
                              "COALESCE(`currency`, ''))) IN ('', 'EUR') THEN `prepaid_amount` WHEN `exchange_rate` > 0 "
                              "THEN ROUND(`prepaid_amount` / `exchange_rate`, 2) END";
  auto& zeilen = out.zeilen;
  const auto lesen = [&](const std::vector<int64_t>& ids) {
    std::vector<int64_t> neu;
    for (int64_t id : ids)
      if (!zeilen.count(id)) neu.push_back(id);
    std::sort(neu.begin(), neu.end());
    neu.erase(std::unique(neu.begin(), neu.end()), neu.end());
    if (neu.empty()) return;
    for (const auto& r : q.query("SELECT " + spalten + " FROM `incoming_invoices` WHERE `id` IN (" + db::zahlenText(neu) +
                                 ")")) {
      EingangGelesen b;
      b.status = r.template get<std::string>(1);
      b.bruttoLeer = r.at(2).isNull();
      b.brutto = r.template opt<double>(2).value_or(0);
      b.bezahlt = r.template get<double>(3);
      b.ziel = r.template get<int64_t>(4);
      b.stornoNummer = r.template get<std::string>(5);
      b.art = r.template get<std::string>(6);
      b.gehalten = r.template opt<double>(7);
      b.gehalteneBuchung = r.template get<int64_t>(8);
      b.gehaltenerTag = r.at(9).isNull() ? "" : normalizeDate(r.at(9));
      b.verrechnet = r.template get<int64_t>(10) != 0;
      b.bruttoEUR = r.template opt<double>(11);
      b.tag = r.at(12).isNull() ? "" : normalizeDate(r.at(12)).substr(0, 10);
      b.angegeben = r.template opt<double>(13);
      // Without the amount due as read, what it states as settled before it
      // (BT-113) gives it.
      if (!b.angegeben && b.bruttoEUR && r.template opt<double>(14).value_or(0) > 0.004 && *b.bruttoEUR > 0)
        b.angegeben = money::RoundN(*b.bruttoEUR - *r.template opt<double>(14), 2);
      zeilen[r.template get<int64_t>(0)] = b;
    }
  };
  lesen(belege);
  // The invoices the credit notes among them correct.
  std::vector<int64_t> ziele;
  for (int64_t id : belege)
    if (auto it = zeilen.find(id); it != zeilen.end() && it->second.ziel > 0) ziele.push_back(it->second.ziel);
  lesen(ziele);
  // Whose group holds each figure: a credit note linked to an invoice its
  // invoice's, every other document its own.
  std::vector<int64_t> koepfe;
  for (int64_t id : belege) {
    const auto it = zeilen.find(id);
    if (it == zeilen.end()) continue;
    int64_t k = id;
    if (it->second.gutschrift() && it->second.ziel > 0)
      if (auto z = zeilen.find(it->second.ziel); z != zeilen.end() && !z->second.bruttoLeer && z->second.brutto > 0)
        k = it->second.ziel;
    out.kopf[id] = k;
    koepfe.push_back(k);
  }
  std::sort(koepfe.begin(), koepfe.end());
  koepfe.erase(std::unique(koepfe.begin(), koepfe.end()), koepfe.end());
  if (koepfe.empty()) return out;
  // The group of each head: its credit notes below zero, the down payments
  // it carries; and the heads that are carried themselves.
  std::vector<int64_t> mitglieder = koepfe;
  const std::string kliste = db::zahlenText(koepfe);
  for (const auto& r : q.query(
           "SELECT 'g', `id`, `cancels_invoice_id` FROM `incoming_invoices` WHERE `cancels_invoice_id` IN (" + kliste +
           ") AND `total_gross` < 0 UNION ALL SELECT 'a', `down_payment_invoice_id`, `final_invoice_id` FROM "
           "`incoming_down_payment_links` WHERE `final_invoice_id` IN (" + kliste + ") AND `state` = 'carried' AND "
           "`down_payment_invoice_id` IS NOT NULL UNION ALL SELECT CASE WHEN l.`state` = 'carried' THEN 't' ELSE 's' "
           "END, l.`down_payment_invoice_id`, l.`final_invoice_id` FROM `incoming_down_payment_links` l JOIN "
           "`incoming_invoices` f ON f.`id` = l.`final_invoice_id` WHERE l.`down_payment_invoice_id` IN (" + kliste +
           ") AND (l.`state` = 'carried' OR (l.`state` = 'set_off' AND " + EingangSchlussHaeltSQL("f") + "))")) {
    const std::string k = r.template get<std::string>(0);
    const int64_t id = r.template get<int64_t>(1), bezug = r.template get<int64_t>(2);
    if (k == "g") {
      out.gutschriften[bezug].push_back(id);
      mitglieder.push_back(id);
    } else if (k == "a") {
      out.getragene[bezug].push_back(id);
      mitglieder.push_back(id);
    } else if (k == "s") {
      out.abgezogen[id] = bezug;
    } else {
      // Carried: its money stood against the final invoice's payable, which
      // counts it; the down payment is settled by it all the same.
      out.getragen.insert(id);
      out.abgezogen[id] = bezug;
    }
  }
  lesen(mitglieder);
  std::sort(mitglieder.begin(), mitglieder.end());
  mitglieder.erase(std::unique(mitglieder.begin(), mitglieder.end()), mitglieder.end());
  std::set<int64_t> geld;
  for (const auto& r : q.query(kGeldkontenIDsSQL)) geld.insert(r.template get<int64_t>(0));
  const std::set<int64_t> mitgliedMenge(mitglieder.begin(), mitglieder.end());
  for (const auto& r : q.query(BuchungenNachQuelleSQL(
           "b.`id`, b.`source_type`, b.`source_id`, COALESCE(b.`debit_account_id`, 0), COALESCE(b.`credit_account_id`, "
           "0), b.`amount`, COALESCE(hd.`account_type`, ''), COALESCE(hk.`account_type`, ''), b.`booking_date`",
           "b", kGruppenArten, mitglieder, lebt("b"),
           "LEFT JOIN `chart_of_accounts` hd ON hd.`id` = b.`debit_account_id` LEFT JOIN `chart_of_accounts` hk ON "
           "hk.`id` = b.`credit_account_id`"))) {
    // A range of ids brings the postings of others in it.
    if (!mitgliedMenge.count(r.template get<int64_t>(2))) continue;
    const int64_t soll = r.template get<int64_t>(3), haben = r.template get<int64_t>(4);
    EingangZeile z{r.template get<int64_t>(0),
                   soll,
                   haben,
                   r.template opt<double>(5).value_or(0),
                   r.template opt<std::string>(1).value_or(""),
                   normalizeDate(r.at(8)),
                   r.template get<std::string>(6) == "liability",
                   r.template get<std::string>(7) == "liability",
                   geld.count(soll) > 0,
                   geld.count(haben) > 0};
    out.buchungen[r.template get<int64_t>(2)].push_back(z);
  }
  return out;
}

// A document's own figures as its postings hold them: what its header
// postings owe on a liability account (none when it has none there), its
// money and its cash discount, each as the reckoning takes them (a credit
// note's refund settles it).
struct EingangBeleggeld {
  std::optional<double> kopf;
  std::vector<Gruppengeld> geld;
};

EingangBeleggeld eingangBeleggeld(const std::vector<EingangZeile>& zeilen, int64_t beleg, bool gutschrift,
                                  int64_t zugunsten) {
  EingangBeleggeld out;
  const double richtung = gutschrift ? -1 : 1;
  for (const EingangZeile& z : zeilen) {
    if (z.kopf() && (z.sollVerb || z.habenVerb)) {
      out.kopf = out.kopf.value_or(0) + (z.habenVerb ? z.betrag : -z.betrag);
      continue;
    }
    if (z.art == "incoming_invoice_skonto" || z.art == "incoming_invoice_skonto_vat") {
      out.geld.push_back({zugunsten, z.tag.substr(0, 10), 0, richtung * (z.sollVerb ? z.betrag : -z.betrag)});
      continue;
    }
    // Money that left for it (paid) or came back (refunded).
    double raus = 0;
    if (z.art == "incoming_invoice_payment") {
      if (z.sollVerb && !z.habenVerb) raus = z.betrag;
      else if (z.habenVerb && !z.sollVerb) raus = -z.betrag;
    } else if (z.kopf()) {
      if (z.habenGeld && !z.sollGeld) raus = z.betrag;
      else if (z.sollGeld && !z.habenGeld) raus = -z.betrag;
    }
    if (raus != 0) out.geld.push_back({zugunsten, z.tag.substr(0, 10), richtung * raus, 0});
  }
  (void)beleg;
  return out;
}

Gruppenart eingangArt(const EingangGelesen& b) {
  if (b.gutschrift()) return Gruppenart::Gutschrift;
  if (b.art == "down_payment") return Gruppenart::Anzahlung;
  if (b.art == "final") return Gruppenart::Schluss;
  return Gruppenart::Rechnung;
}

// The group of a head as the reckoning takes it: the head, its credit
// notes, the money of both and of the down payments it carries.
Gruppe eingangGruppe(const EingangGruppenGelesen& g, int64_t kopf) {
  Gruppe out;
  out.Seite = Richtung::Einkauf;
  const auto beleg = [&](int64_t id, int64_t bezug) {
    const auto it = g.zeilen.find(id);
    if (it == g.zeilen.end()) return;
    const EingangGelesen& b = it->second;
    static const std::vector<EingangZeile> keine;
    const auto bu = g.buchungen.find(id);
    const EingangBeleggeld e = eingangBeleggeld(bu == g.buchungen.end() ? keine : bu->second, id, b.gutschrift(), id);
    Gruppenbeleg x;
    x.ID = id;
    x.Art = eingangArt(b);
    x.Bezug = bezug;
    x.Tag = b.tag;
    if (!b.gutschrift()) x.Angegeben = b.angegeben;
    // Booked, it counts; a down payment also before it is booked with its
    // payment (its credit notes lower what it asks); a credit note that
    // names no invoice is refunded against its expense as it stands.
    const bool eigenstaendig =
        b.gutschrift() && b.ziel <= 0 && b.stornoNummer.empty() && b.art != "final" && !gebucht(b.status);
    const bool anzahlung = !b.gutschrift() && b.art == "down_payment" && b.status != "cancelled" &&
                           b.status != "rejected";
    x.Zaehlt = !b.bruttoLeer && (gebucht(b.status) || eigenstaendig || anzahlung);
    // A down payment asks what it states, whatever share of it was booked
    // as expense (booked by its payments, a share at a time).
    if (anzahlung && b.bruttoEUR) {
      x.Betrag = std::fabs(*b.bruttoEUR);
    } else if (e.kopf) {
      x.Betrag = b.gutschrift() ? -*e.kopf : *e.kopf;
    } else if (b.bruttoEUR) {
      x.Betrag = std::fabs(*b.bruttoEUR);
    } else {
      x.Zaehlt = false;
    }
    out.Belege.push_back(x);
    out.Geld.insert(out.Geld.end(), e.geld.begin(), e.geld.end());
  };
  beleg(kopf, 0);
  if (auto it = g.abgezogen.find(kopf); it != g.abgezogen.end()) out.Abzuege[kopf] = it->second;
  if (auto it = g.gutschriften.find(kopf); it != g.gutschriften.end())
    for (int64_t id : it->second) beleg(id, kopf);
  if (auto it = g.getragene.find(kopf); it != g.getragene.end())
    for (int64_t id : it->second)
      if (auto bu = g.buchungen.find(id); bu != g.buchungen.end()) {
        EingangBeleggeld e = eingangBeleggeld(bu->second, id, false, kopf);
        for (auto& m : e.geld) m.Vorab = true;
        out.Geld.insert(out.Geld.end(), e.geld.begin(), e.geld.end());
      }
  return out;
}

template <class Q>
std::map<int64_t, EingangSaldo> eingangSalden(Q& q, const std::vector<int64_t>& belege,
                                              std::map<int64_t, EingangGelesen>* gelesen = nullptr) {
  std::map<int64_t, EingangSaldo> out;
  if (belege.empty()) return out;
  const EingangGruppenGelesen g = eingangGruppenLesen(q, belege);
  std::map<int64_t, Gruppenstand> staende;
  // The payable of a group: the liability account of its first live header
  // posting.
  std::map<int64_t, int64_t> konten;
  const auto konto = [&](int64_t kopf) {
    if (auto it = konten.find(kopf); it != konten.end()) return it->second;
    std::vector<int64_t> m{kopf};
    if (auto it = g.gutschriften.find(kopf); it != g.gutschriften.end()) m.insert(m.end(), it->second.begin(), it->second.end());
    if (auto it = g.getragene.find(kopf); it != g.getragene.end()) m.insert(m.end(), it->second.begin(), it->second.end());
    int64_t erste = 0, k = 0;
    // A down payment whose payable holds less than it asks (a share booked
    // against the supplier) stands for no figure on the payable.
    if (auto z = g.zeilen.find(kopf); z != g.zeilen.end() && z->second.art == "down_payment" && !z->second.gutschrift()) {
      static const std::vector<EingangZeile> keine;
      const auto bu = g.buchungen.find(kopf);
      const EingangBeleggeld e = eingangBeleggeld(bu == g.buchungen.end() ? keine : bu->second, kopf, false, kopf);
      if (!e.kopf || !z->second.bruttoEUR || std::fabs(*e.kopf - std::fabs(*z->second.bruttoEUR)) >= 0.005)
        return konten[kopf] = 0;
    }
    for (int64_t x : m)
      if (auto bu = g.buchungen.find(x); bu != g.buchungen.end())
        for (const EingangZeile& z : bu->second)
          if ((z.art == "incoming_invoice" || z.art == "incoming_invoice_expense") && (z.sollVerb || z.habenVerb) &&
              z.soll > 0 && z.haben > 0 && (erste == 0 || z.id < erste)) {
            erste = z.id;
            k = z.habenVerb ? z.haben : z.soll;
          }
    return konten[kopf] = k;
  };
  for (int64_t id : belege) {
    const auto it = g.zeilen.find(id);
    if (it == g.zeilen.end()) continue;
    const EingangGelesen& b = it->second;
    EingangSaldo e;
    e.Gebucht = gebucht(b.status);
    const int64_t kopf = g.kopf.count(id) ? g.kopf.at(id) : 0;
    if (kopf > 0) {
      auto st = staende.find(kopf);
      if (st == staende.end()) st = staende.emplace(kopf, GruppeRechnen(eingangGruppe(g, kopf))).first;
      const Gruppenzahlen& z = st->second.von(id);
      e.Betrag.Offen = z.ImSchluss ? 0 : z.Offen;
      e.Betrag.Zurueck = z.Zurueck;
      e.Konto = konto(kopf);
      e.Gerechnet = st->second.Belege.count(id) > 0;
      e.ImSchluss = z.ImSchluss;
    }
    // The row it is listed by: its own first live posting of the expense
    // on a liability account.
    if (auto bu = g.buchungen.find(id); bu != g.buchungen.end())
      for (const EingangZeile& z : bu->second)
        if ((z.art == "incoming_invoice" || z.art == "incoming_invoice_expense") && z.habenVerb && z.soll > 0 &&
            (e.Verbindlichkeit == 0 || z.id < e.Verbindlichkeit)) {
          e.Verbindlichkeit = z.id;
          e.VerbindlichkeitTag = z.tag;
        }
    out[id] = e;
  }
  if (gelesen) *gelesen = g.zeilen;
  return out;
}

template <class Q>
Eingangsgruppe eingangsgruppeRechnen(Q& q, int64_t id, const std::string& bis) {
  Eingangsgruppe out;
  const EingangGruppenGelesen g = eingangGruppenLesen(q, {id});
  const auto k = g.kopf.find(id);
  if (k == g.kopf.end() || k->second <= 0) return out;
  out.Kopf = k->second;
  out.Fakten = eingangGruppe(g, out.Kopf);
  out.Stand = GruppeRechnen(out.Fakten, bis);
  return out;
}

template <class Q>
EingangOffenerBetrag eingangLautBuchungen(Q& q, int64_t id) {
  const auto s = eingangSalden(q, {id});
  const auto it = s.find(id);
  return it == s.end() ? EingangOffenerBetrag{} : it->second.Betrag;
}

EingangOffenerBetrag gehalten(const std::optional<db::Row>& r) {
  EingangOffenerBetrag out;
  if (!r) return out;
  const double v = money::RoundN(r->opt<double>(0).value_or(0), 2);
  out.Offen = std::max(0.0, v);
  out.Zurueck = std::max(0.0, -v);
  return out;
}

std::string gehaltenAbfrage() { return "SELECT " + EingangOffenBetragSQL("i") + " FROM `incoming_invoices` i WHERE i.`id` = ?"; }

}  // namespace

bool EingangsQuelle(const std::string& art) {
  for (const char* a : kVerbindlichkeitsArten)
    if (art == a) return true;
  return false;
}

std::string EingangOffenBetragSQL(const std::string& i) {
  // Not booked yet: a credit note that names no invoice is due back what it
  // states less what was refunded; a down payment asks what it states until
  // its figure is kept (its credit notes lower it); nothing else stands
  // open.
  const std::string ungebucht = "CASE WHEN COALESCE(" + i + ".`cancels_invoice_id`, 0) > 0 OR TRIM(COALESCE(" + i +
                                ".`cancels_invoice_number`, '')) <> '' OR COALESCE(" + i +
                                ".`invoice_kind`, '') = 'final' THEN 0 ELSE -" + i + ".`total_gross` - COALESCE(" + i +
                                ".`paid_amount`, 0) END";
  const std::string anzahlung = "COALESCE(" + i + ".`invoice_kind`, '') = 'down_payment' AND " + i +
                                ".`total_gross` > 0 AND " + i + ".`status` IN ('new', 'checked')";
  const std::string angegeben = "CASE WHEN UPPER(TRIM(COALESCE(" + i + ".`currency`, ''))) IN ('', 'EUR') THEN " + i +
                                ".`total_gross` WHEN " + i + ".`exchange_rate` > 0 THEN ROUND(" + i +
                                ".`total_gross` / " + i + ".`exchange_rate`, 2) ELSE 0 END";
  return "(CASE WHEN " + i + ".`status` IN ('booked', 'paid') THEN COALESCE(" + i + ".`open_amount`, 0) WHEN " +
         anzahlung + " THEN COALESCE(" + i + ".`open_amount`, " + angegeben + ") WHEN " + i +
         ".`total_gross` < 0 AND " + ungebucht + " > 0 THEN -(" + ungebucht + ") ELSE 0 END)";
}

Eingangsgruppe EingangsgruppeRechnen(db::Session& s, int64_t id, const std::string& bis) {
  return eingangsgruppeRechnen(s, id, bis);
}
Eingangsgruppe EingangsgruppeRechnen(const db::DB& db, int64_t id, const std::string& bis) {
  return eingangsgruppeRechnen(db, id, bis);
}

EingangOffenerBetrag EingangOffen(const db::DB& db, int64_t id) { return gehalten(db.queryOpt(gehaltenAbfrage(), {id})); }

double EingangNochZuZahlen(const db::DB& db, int64_t id) { return EingangOffen(db, id).Offen; }

// Within the transaction the kept figure is written only at its commit:
// what the bookings say now is what it will hold.
EingangOffenerBetrag EingangOffenTx(db::Tx& tx, int64_t id) { return eingangLautBuchungen(tx, id); }

EingangOffenerBetrag EingangOffenLautBuchungen(const db::DB& db, int64_t id) { return eingangLautBuchungen(db, id); }

std::map<int64_t, EingangSaldo> EingangSaldenLautBuchungen(const db::DB& db, const std::vector<int64_t>& ids) {
  return eingangSalden(db, ids);
}

size_t EingangOffenNachtragen(db::Session& s, const std::vector<int64_t>& ids) {
  std::map<int64_t, EingangGelesen> gelesen;
  const auto salden = eingangSalden(s, ids, &gelesen);
  std::vector<db::Params> zeilen;
  for (const auto& [id, e] : salden) {
    // A document the reckoning does not count keeps no figure: the lists
    // read it by its state (a down payment as it states it).
    std::optional<double> neu;
    if (e.Gebucht || e.Gerechnet) neu = money::RoundN(e.Betrag.Offen - e.Betrag.Zurueck, 2);
    const EingangGelesen& g = gelesen[id];
    // A change to or from NULL is a change.
    if (g.gehalten.has_value() != neu.has_value() ||
        (neu && std::fabs(money::RoundN(*g.gehalten, 2) - *neu) > 0.004) ||
        g.gehalteneBuchung != e.Verbindlichkeit || g.gehaltenerTag != e.VerbindlichkeitTag)
      zeilen.push_back({neu ? db::Value(*neu) : db::Value(), e.Verbindlichkeit > 0 ? db::Value(e.Verbindlichkeit) : db::Value(),
                        e.Verbindlichkeit > 0 ? db::Value(e.VerbindlichkeitTag) : db::Value(), id});
  }
  if (!zeilen.empty())
    s.execRows("UPDATE `incoming_invoices` SET `open_amount` = ?, `payable_booking_id` = ?, `payable_date` = ? WHERE "
               "`id` = ?",
               zeilen);
  // A booked document is paid exactly when its group's reckoning leaves
  // nothing owed on it and nothing due back: its state follows its figure
  // in the same transaction, whichever write moved it (a payment, its
  // reversal, a set-off, a credit note).
  std::vector<db::Params> stand;
  for (const auto& [id, e] : salden) {
    const EingangGelesen& g = gelesen[id];
    if (!gebucht(g.status) || !e.Gerechnet) continue;
    // An invoice booked against the money account alone (a business that
    // keeps no payables) stays as it was booked.
    if (e.Konto == 0 && g.art != "down_payment" && !g.gutschrift()) continue;
    // A down payment a final invoice sets off is open for its own payments
    // as long as that final invoice counts them as paid before it: its
    // state is the set-off's.
    if (e.ImSchluss) continue;
    // A credit note is settled once nothing is due back on it; an invoice
    // settled with something due back (paid beyond it, or set off beyond
    // it) is left as its writer put it.
    std::string soll;
    if (g.gutschrift())
      soll = e.Betrag.Zurueck < 0.005 ? "paid" : "booked";
    else if (e.Betrag.Offen < 0.005 && e.Betrag.Zurueck >= 0.005)
      continue;
    else
      soll = e.Betrag.Offen < 0.005 ? "paid" : "booked";
    if (soll != g.status) stand.push_back({soll, id, g.status});
  }
  if (!stand.empty())
    s.execRows("UPDATE `incoming_invoices` SET `status` = ? WHERE `id` = ? AND `status` = ?", stand);
  return zeilen.size();
}

void EingangOffenNeu(db::Session& s, int64_t id) { EingangOffenNachtragen(s, {id}); }

namespace {

// The documents whose figure reads this one's postings or state: itself,
// the invoice a credit note corrects and that invoice's other credit notes
// (each takes what the older left), the final invoice that carries a down
// payment, the down payments a final invoice (or the final invoice a
// credit note corrects) sets off or carries.
std::vector<int64_t> eingangsgruppe(db::Session& t, int64_t id) {
  std::vector<int64_t> ids{id};
  auto ziel = t.queryOpt("SELECT COALESCE(`cancels_invoice_id`, 0) FROM `incoming_invoices` WHERE `id` = ?", {id});
  const int64_t z = ziel ? ziel->get<int64_t>(0) : 0;
  if (z > 0) ids.push_back(z);
  for (const auto& r : t.query("SELECT `id` FROM `incoming_invoices` WHERE `cancels_invoice_id` IN (?, ?) UNION "
                               "SELECT `final_invoice_id` FROM `incoming_down_payment_links` WHERE "
                               "`down_payment_invoice_id` = ? UNION SELECT `down_payment_invoice_id` FROM "
                               "`incoming_down_payment_links` WHERE `final_invoice_id` IN (?, ?) AND "
                               "`down_payment_invoice_id` IS NOT NULL",
                               {id, z > 0 ? z : id, id, id, z > 0 ? z : id}))
    ids.push_back(r.get<int64_t>(0));
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace

void EingangOffenVormerken(db::Session& s, int64_t id) {
  if (id <= 0) return;
  // The group as it stands now (a link about to be undone still names its
  // documents) and as it stands at the commit.
  for (int64_t x : eingangsgruppe(s, id))
    db::vorCommit(s, "offen:eingang:" + std::to_string(x), [x](db::Session& t) { EingangOffenNeu(t, x); });
  db::vorCommit(s, "offen:eingangsgruppe:" + std::to_string(id), [id](db::Session& t) {
    for (int64_t x : eingangsgruppe(t, id)) {
      db::vorCommit(t, "offen:eingang:" + std::to_string(x), [x](db::Session& u) { EingangOffenNeu(u, x); });
      // What the group owes moved: its SEPA transfers follow in the same
      // transaction, after the figures are written, as the sales writers'
      // orders do (sepa_abgleich.h).
      db::vorCommit(t, "sepa:eingang:" + std::to_string(x), [x](db::Session& u) { EingangSepaAbgleichen(u, x); });
    }
  });
}

}  // namespace kh::finance
