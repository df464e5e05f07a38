#include "finance/eingang_offen.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "db/nach_commit.h"
#include "finance/anzahlung_gutschrift.h"
#include "finance/buchungen_nach_quelle.h"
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

std::string EingangEigenerPostenSQL(const std::string& id) {
  return "NOT EXISTS (SELECT 1 FROM `incoming_invoices` gy JOIN `incoming_invoices` zy ON zy.`id` = "
         "gy.`cancels_invoice_id` WHERE gy.`id` = " + id + " AND gy.`total_gross` < 0 AND zy.`total_gross` > 0) AND "
         "NOT EXISTS (SELECT 1 FROM `incoming_down_payment_links` ly WHERE ly.`down_payment_invoice_id` = " + id +
         " AND ly.`state` = 'carried')";
}

namespace {

// The refund due on the document under the alias g whose id and target
// invoice (its `cancels_invoice_id`) the SQL expressions id and ziel give:
// the row's columns, the group's postings found by them.
std::string erstattungSQL(const std::string& g, const std::string& id, const std::string& ziel) {
  const std::string eigen = EingangEigenerPostenSQL(id);
  const std::string gruppe = EingangOffenSQL(id, EingangKontoSQL(id));
  // Not booked yet: a credit note that names the invoice it corrects
  // settles that invoice first and is due back only as far as the ledger
  // says once booked, a final invoice below its down payments once it is
  // booked; one that names none is refunded against its expense.
  const std::string ungebucht = "CASE WHEN COALESCE(" + g + ".`cancels_invoice_id`, 0) > 0 OR TRIM(COALESCE(" + g +
                                ".`cancels_invoice_number`, '')) <> '' OR COALESCE(" + g +
                                ".`invoice_kind`, '') = 'final' THEN 0 ELSE -" + g + ".`total_gross` - COALESCE(" + g +
                                ".`paid_amount`, 0) END";
  // A credit note of a down payment booked by its payments: its own
  // columns, nothing stands on the supplier's account for it.
  const std::string vonAnzahlung = "COALESCE(" + g + ".`credit_note_settled`, 0) = 1 AND " + EingangKontoSQL(ziel) +
                                   " IS NULL AND EXISTS (SELECT 1 FROM `incoming_invoices` a2 WHERE a2.`id` = " + ziel +
                                   " AND a2.`invoice_kind` = 'down_payment')";
  const std::string gutschrift =
      "CASE WHEN " + g + ".`status` NOT IN ('booked', 'paid') THEN " + ungebucht + " WHEN " + eigen + " THEN -" +
      gruppe + " WHEN " + vonAnzahlung + " THEN -" + g + ".`total_gross` - COALESCE(" + g + ".`paid_amount`, 0) WHEN " +
      id + " = (SELECT MIN(g2.`id`) FROM `incoming_invoices` g2 WHERE g2.`cancels_invoice_id` = " +
      ziel + " AND g2.`total_gross` < 0 AND g2.`status` IN ('booked', 'paid')) THEN -" +
      EingangOffenSQL(ziel, EingangKontoSQL(ziel)) + " ELSE 0 END";
  // An invoice that received more than it asks (its down payments set off
  // after it was booked): the refund stands with it, unless a credit note
  // of it carries the group's refund.
  const std::string rechnung = "CASE WHEN " + g + ".`status` IN ('booked', 'paid') AND " + eigen +
                               " AND NOT EXISTS (SELECT 1 FROM `incoming_invoices` g3 WHERE g3.`cancels_invoice_id` = " +
                               id + " AND g3.`total_gross` < 0 AND g3.`status` IN ('booked', 'paid')) THEN -" +
                               gruppe + " ELSE 0 END";
  return "(CASE WHEN " + g + ".`total_gross` < 0 THEN " + gutschrift + " ELSE " + rechnung + " END)";
}

}  // namespace

std::string EingangErstattungSQL(const std::string& g) { return erstattungSQL(g, g + ".`id`", g + ".`cancels_invoice_id`"); }

namespace {

bool gebucht(const std::string& status) { return status == "booked" || status == "paid"; }

std::string zahlenListe(const std::vector<int64_t>& ids) {
  std::string out;
  for (int64_t id : ids) out += (out.empty() ? "" : ", ") + std::to_string(id);
  return out;
}

// The reading from the bookings of supplier documents, set by set, in three
// statements whatever the set (four when a credit note among them names an
// invoice not among them): the rows of the documents and of the invoices
// their credit notes correct; the groups of both (credit notes by
// the invoice they name, carried down payments by their final invoice);
// and the postings of every member by kind and source, with their
// accounts. What the SQL readers above say of one document, this says of
// many at the cost of their own postings.
struct EingangGelesen {
  std::string status, stornoNummer, art;
  double brutto = 0, bezahlt = 0;
  // the gross in euros (the paid amount is kept in euros); none without a rate
  std::optional<double> bruttoEUR;
  bool bruttoLeer = false, verrechnet = false;
  int64_t ziel = 0;
  std::optional<double> gehalten;
  // the kept posting it is listed by and its day (0 and "": none)
  int64_t gehalteneBuchung = 0;
  std::string gehaltenerTag;
};

template <class Q>
std::map<int64_t, EingangSaldo> eingangSalden(Q& q, const std::vector<int64_t>& belege,
                                              std::map<int64_t, EingangGelesen>* gelesen = nullptr) {
  std::map<int64_t, EingangSaldo> out;
  if (belege.empty()) return out;
  const std::string spalten = "`id`, COALESCE(`status`, ''), `total_gross`, COALESCE(`paid_amount`, 0), "
                              "COALESCE(`cancels_invoice_id`, 0), TRIM(COALESCE(`cancels_invoice_number`, '')), "
                              "COALESCE(`invoice_kind`, ''), `open_amount`, COALESCE(`payable_booking_id`, 0), "
                              "`payable_date`, COALESCE(`credit_note_settled`, 0), CASE WHEN UPPER(TRIM(COALESCE("
                              "`currency`, ''))) IN ('', 'EUR') THEN `total_gross` WHEN `exchange_rate` > 0 THEN "
                              "ROUND(`total_gross` / `exchange_rate`, 2) END";
  std::map<int64_t, EingangGelesen> zeilen;
  const auto lesen = [&](const std::vector<int64_t>& ids) {
    for (const auto& r : q.query("SELECT " + spalten + " FROM `incoming_invoices` WHERE `id` IN (" + zahlenListe(ids) +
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
      zeilen[r.template get<int64_t>(0)] = b;
    }
  };
  lesen(belege);
  // The invoices the credit notes among them correct, those not read yet.
  std::vector<int64_t> fehlend;
  for (int64_t id : belege)
    if (auto it = zeilen.find(id); it != zeilen.end() && it->second.ziel > 0 && !zeilen.count(it->second.ziel))
      fehlend.push_back(it->second.ziel);
  std::sort(fehlend.begin(), fehlend.end());
  fehlend.erase(std::unique(fehlend.begin(), fehlend.end()), fehlend.end());
  if (!fehlend.empty()) lesen(fehlend);
  std::vector<int64_t> koepfe = belege;
  for (int64_t id : belege)
    if (auto it = zeilen.find(id); it != zeilen.end() && it->second.ziel > 0) koepfe.push_back(it->second.ziel);
  std::sort(koepfe.begin(), koepfe.end());
  koepfe.erase(std::unique(koepfe.begin(), koepfe.end()), koepfe.end());
  // The group of each: itself, its credit notes below zero, its carried down
  // payments; and the credit notes with their state.
  struct Gutschrift {
    int64_t id;
    std::string status;
  };
  std::map<int64_t, std::vector<int64_t>> gruppe;
  std::map<int64_t, std::vector<Gutschrift>> gutschriften;
  std::set<int64_t> getragen;
  const std::string kliste = zahlenListe(koepfe);
  for (const auto& r : q.query(
           "SELECT 'g', `id`, `cancels_invoice_id`, COALESCE(`status`, '') FROM `incoming_invoices` WHERE "
           "`cancels_invoice_id` IN (" + kliste + ") AND `total_gross` < 0 UNION ALL SELECT 'a', "
           "`down_payment_invoice_id`, `final_invoice_id`, '' FROM `incoming_down_payment_links` WHERE "
           "`final_invoice_id` IN (" + kliste + ") AND `state` = 'carried' AND `down_payment_invoice_id` IS NOT NULL "
           "UNION ALL SELECT 't', `down_payment_invoice_id`, 0, '' FROM `incoming_down_payment_links` WHERE "
           "`down_payment_invoice_id` IN (" + kliste + ") AND `state` = 'carried'")) {
    const std::string k = r.template get<std::string>(0);
    const int64_t id = r.template get<int64_t>(1), bezug = r.template get<int64_t>(2);
    if (k == "g") {
      gruppe[bezug].push_back(id);
      gutschriften[bezug].push_back({id, r.template get<std::string>(3)});
    } else if (k == "a") {
      gruppe[bezug].push_back(id);
    } else {
      getragen.insert(id);
    }
  }
  // A head that is a down payment carried by a final invoice is no member
  // of its own group: its postings count with that final invoice.
  for (int64_t k : koepfe)
    if (!getragen.count(k)) gruppe[k].insert(gruppe[k].begin(), k);
  std::vector<int64_t> mitglieder;
  for (const auto& [_, m] : gruppe) mitglieder.insert(mitglieder.end(), m.begin(), m.end());
  std::sort(mitglieder.begin(), mitglieder.end());
  mitglieder.erase(std::unique(mitglieder.begin(), mitglieder.end()), mitglieder.end());
  struct Zeile {
    int64_t id, soll, haben;
    double betrag;
    // a header posting whose both accounts exist, and which of them is a liability
    bool kopf, sollVerb, habenVerb;
    // a header posting that credits a liability account, and its day
    bool kopfHaben;
    std::string tag;
  };
  std::map<int64_t, std::vector<Zeile>> jeBeleg;
  const std::set<int64_t> mitgliedMenge(mitglieder.begin(), mitglieder.end());
  for (const auto& r : q.query(BuchungenNachQuelleSQL(
           "b.`id`, b.`source_type`, b.`source_id`, COALESCE(b.`debit_account_id`, 0), COALESCE(b.`credit_account_id`, "
           "0), b.`amount`, hd.`id`, hk.`id`, COALESCE(hd.`account_type`, ''), COALESCE(hk.`account_type`, ''), "
           "b.`booking_date`",
           "b", kVerbindlichkeitsArten, mitglieder, lebt("b"),
           "LEFT JOIN `chart_of_accounts` hd ON hd.`id` = b.`debit_account_id` LEFT JOIN `chart_of_accounts` hk ON "
           "hk.`id` = b.`credit_account_id`"))) {
    // A range of ids brings the postings of others in it.
    if (!mitgliedMenge.count(r.template get<int64_t>(2))) continue;
    const std::string art = r.template opt<std::string>(1).value_or("");
    const bool kopfArt = art == "incoming_invoice" || art == "incoming_invoice_expense";
    const bool habenVerb = r.template get<std::string>(9) == "liability";
    Zeile z{r.template get<int64_t>(0),
            r.template get<int64_t>(3),
            r.template get<int64_t>(4),
            r.template opt<double>(5).value_or(0),
            kopfArt && !r.at(6).isNull() && !r.at(7).isNull(),
            r.template get<std::string>(8) == "liability",
            habenVerb,
            kopfArt && habenVerb,
            normalizeDate(r.at(10))};
    jeBeleg[r.template get<int64_t>(2)].push_back(z);
  }
  // The payable of a group: the liability account of its first live header
  // posting, and what the group holds on it.
  struct Stand {
    int64_t konto = 0;
    double saldo = 0;
  };
  std::map<int64_t, Stand> staende;
  for (int64_t k : koepfe) {
    Stand st;
    int64_t erste = 0;
    for (int64_t m : gruppe[k])
      for (const Zeile& z : jeBeleg[m]) {
        if (!z.kopf || (!z.habenVerb && !z.sollVerb)) continue;
        if (erste == 0 || z.id < erste) {
          erste = z.id;
          st.konto = z.habenVerb ? z.haben : z.soll;
        }
      }
    if (st.konto != 0)
      for (int64_t m : gruppe[k])
        for (const Zeile& z : jeBeleg[m]) st.saldo += (z.haben == st.konto ? z.betrag : 0) - (z.soll == st.konto ? z.betrag : 0);
    staende[k] = st;
  }
  const auto eigen = [&](int64_t id) {
    const EingangGelesen& b = zeilen[id];
    if (!b.bruttoLeer && b.brutto < 0 && b.ziel > 0)
      if (auto z = zeilen.find(b.ziel); z != zeilen.end() && !z->second.bruttoLeer && z->second.brutto > 0) return false;
    return !getragen.count(id);
  };
  for (int64_t id : belege) {
    const auto it = zeilen.find(id);
    if (it == zeilen.end()) continue;
    const EingangGelesen& b = it->second;
    EingangSaldo e;
    double offen = 0, zurueck = 0;
    int64_t konto = staende[id].konto;
    if (gebucht(b.status) && !b.bruttoLeer && b.brutto > 0 && eigen(id)) offen = staende[id].saldo;
    if (!b.bruttoLeer && b.brutto < 0) {
      if (!gebucht(b.status)) {
        if (!(b.ziel > 0 || !b.stornoNummer.empty() || b.art == "final")) zurueck = -b.brutto - b.bezahlt;
      } else if (eigen(id)) {
        zurueck = -staende[id].saldo;
      } else if (b.ziel > 0 && staende[b.ziel].konto == 0 && b.verrechnet && zeilen[b.ziel].art == "down_payment") {
        // A credit note of a down payment booked by its payments: nothing
        // stands on the supplier's account for it; what it is due back is
        // what its down payment's unpaid rest did not take, less what came
        // back, its expense and input tax going back with the money.
        zurueck = b.bruttoEUR ? -*b.bruttoEUR - b.bezahlt : 0;
      } else if (b.ziel > 0) {
        // The refund of the group stands on its first booked credit note.
        int64_t erste = 0;
        for (const auto& g : gutschriften[b.ziel])
          if (gebucht(g.status) && (erste == 0 || g.id < erste)) erste = g.id;
        if (erste == id) {
          zurueck = -staende[b.ziel].saldo;
          konto = staende[b.ziel].konto;
        }
      }
    } else if (gebucht(b.status) && eigen(id)) {
      bool gutschriftGebucht = false;
      for (const auto& g : gutschriften[id]) gutschriftGebucht |= gebucht(g.status);
      if (!gutschriftGebucht) zurueck = -staende[id].saldo;
    }
    e.Betrag.Offen = std::max(0.0, money::RoundN(offen, 2));
    e.Betrag.Zurueck = std::max(0.0, money::RoundN(zurueck, 2));
    e.Konto = konto;
    e.Gebucht = gebucht(b.status);
    // The row it is listed by: its own first live posting of the expense
    // on a liability account.
    for (const Zeile& z : jeBeleg[id])
      if (z.kopfHaben && (e.Verbindlichkeit == 0 || z.id < e.Verbindlichkeit)) {
        e.Verbindlichkeit = z.id;
        e.VerbindlichkeitTag = z.tag;
      }
    out[id] = e;
  }
  if (gelesen) *gelesen = std::move(zeilen);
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
  // states less what was refunded; nothing else stands open.
  const std::string ungebucht = "CASE WHEN COALESCE(" + i + ".`cancels_invoice_id`, 0) > 0 OR TRIM(COALESCE(" + i +
                                ".`cancels_invoice_number`, '')) <> '' OR COALESCE(" + i +
                                ".`invoice_kind`, '') = 'final' THEN 0 ELSE -" + i + ".`total_gross` - COALESCE(" + i +
                                ".`paid_amount`, 0) END";
  return "(CASE WHEN " + i + ".`status` IN ('booked', 'paid') THEN COALESCE(" + i + ".`open_amount`, 0) WHEN " + i +
         ".`total_gross` < 0 AND " + ungebucht + " > 0 THEN -(" + ungebucht + ") ELSE 0 END)";
}

EingangOffenerBetrag EingangOffen(const db::DB& db, int64_t id) { return gehalten(db.queryOpt(gehaltenAbfrage(), {id})); }

double EingangNochZuZahlen(const db::DB& db, int64_t id) {
  const double gehalten = EingangOffen(db, id).Offen;
  if (gehalten > 0.004) return gehalten;
  // Without a payable in the ledger (a down payment booked by its
  // payments) the document's own figures say what it still asks.
  auto r = db.queryOpt("SELECT CASE WHEN UPPER(TRIM(COALESCE(i.`currency`, ''))) IN ('', 'EUR') THEN i.`total_gross` "
                       "WHEN i.`exchange_rate` > 0 THEN i.`total_gross` / i.`exchange_rate` END, COALESCE("
                       "i.`paid_amount`, 0), " + AnzahlungGutgeschriebenSQL("i.`id`") + " FROM `incoming_invoices` i "
                       "WHERE i.`id` = ? AND i.`status` = 'booked' AND i.`invoice_kind` = 'down_payment' AND "
                       "i.`total_gross` > 0 AND " + EingangKontoSQL("i.`id`") + " IS NULL AND " +
                           EingangEigenerPostenSQL("i.`id`"),
                       {id});
  if (!r || r->at(0).isNull()) return gehalten;
  return std::max(0.0, money::RoundN(money::RoundN(r->get<double>(0), 2) - r->get<double>(1) - r->get<double>(2), 2));
}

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
    const double neu = money::RoundN(e.Betrag.Offen - e.Betrag.Zurueck, 2);
    const EingangGelesen& g = gelesen[id];
    // A change from NULL is a change.
    if (!g.gehalten || std::fabs(money::RoundN(*g.gehalten, 2) - neu) > 0.004 ||
        g.gehalteneBuchung != e.Verbindlichkeit || g.gehaltenerTag != e.VerbindlichkeitTag)
      zeilen.push_back({neu, e.Verbindlichkeit > 0 ? db::Value(e.Verbindlichkeit) : db::Value(),
                        e.Verbindlichkeit > 0 ? db::Value(e.VerbindlichkeitTag) : db::Value(), id});
  }
  if (!zeilen.empty())
    s.execRows("UPDATE `incoming_invoices` SET `open_amount` = ?, `payable_booking_id` = ?, `payable_date` = ? WHERE "
               "`id` = ?",
               zeilen);
  return zeilen.size();
}

void EingangOffenNeu(db::Session& s, int64_t id) { EingangOffenNachtragen(s, {id}); }

namespace {

// The documents whose figure reads this one's postings or state: itself,
// the invoice a credit note corrects and that invoice's other credit notes
// (the refund stands on the first booked one), the final invoice that
// carries a down payment, the down payments a final invoice carries.
std::vector<int64_t> eingangsgruppe(db::Session& t, int64_t id) {
  std::vector<int64_t> ids{id};
  auto ziel = t.queryOpt("SELECT COALESCE(`cancels_invoice_id`, 0) FROM `incoming_invoices` WHERE `id` = ?", {id});
  const int64_t z = ziel ? ziel->get<int64_t>(0) : 0;
  if (z > 0) ids.push_back(z);
  for (const auto& r : t.query("SELECT `id` FROM `incoming_invoices` WHERE `cancels_invoice_id` IN (?, ?) UNION "
                               "SELECT `final_invoice_id` FROM `incoming_down_payment_links` WHERE "
                               "`down_payment_invoice_id` = ? UNION SELECT `down_payment_invoice_id` FROM "
                               "`incoming_down_payment_links` WHERE `final_invoice_id` = ? AND "
                               "`down_payment_invoice_id` IS NOT NULL",
                               {id, z > 0 ? z : id, id, id}))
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
