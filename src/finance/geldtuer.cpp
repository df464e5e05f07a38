#include "finance/geldtuer.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <type_traits>

#include "common/error.h"
#include "db/inliste.h"
#include "finance/ausgang_offen.h"
#include "finance/eingang_offen.h"
#include "finance/erstattung.h"
#include "finance/sepa_abgleich.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::finance {

namespace {

double gtR2(double v) { return money::RoundN(v, 2); }

// What the comparison of the locked rows with the rows as read covers:
// everything a money write of the group changes on its documents; each
// column named after `a` (the table's alias and a dot, or nothing).
std::string belegSpaltenVon(const std::string& a) {
  return a + "`id`, " + a + "`document_type`, COALESCE(" + a + "`invoice_kind`, ''), COALESCE(" + a +
         "`status`, ''), COALESCE(" + a + "`document_number`, ''), COALESCE(" + a + "`is_locked`, 0), " + a +
         "`written_off_at`, " + a + "`cancelled_by_document_id`, COALESCE(" + a + "`total_gross`, 0), COALESCE(" + a +
         "`paid_amount`, 0), COALESCE(" + a + "`prepaid_amount`, 0), " + a + "`open_amount`, COALESCE(" + a +
         "`parent_document_id`, 0)";
}
const std::string kBelegSpalten = belegSpaltenVon("");
constexpr const char* kEingangSpalten =
    "`id`, COALESCE(`status`, ''), COALESCE(`invoice_number`, ''), COALESCE(`total_gross`, 0), "
    "COALESCE(`paid_amount`, 0), `open_amount`, COALESCE(`cancels_invoice_id`, 0), COALESCE(`credit_note_settled`, 0)";

// The rows as one text each (NULL told apart from the empty text), so
// that the rows as locked and as read compare whole.
std::vector<std::string> zeilenTexte(const db::Rows& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    std::string t;
    for (size_t i = 0; i < r.size(); ++i) t += (r.at(i).isNull() ? std::string("\x01") : r.at(i).asString()) + '\x1f';
    out.push_back(std::move(t));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The same statement as a locking read and as a plain one: differing rows
// mean that the snapshot predates a commit the lock waited for. A
// transaction that has sent nothing but locking reads has no snapshot yet:
// its first plain read begins one after the locks, so it needs no
// comparison.
void gleichGelesen(db::Session& tx, const std::string& sql, const db::Params& p) {
  const auto gesperrt = zeilenTexte(tx.query(sql + " FOR UPDATE", p));
  if (tx.nurGesperrtGelesen()) return;
  const auto gelesen = zeilenTexte(tx.query(sql, p));
  if (gesperrt != gelesen) throw db::Ueberholt();
}

// The documents a down payment links with (final invoices and the down
// payments they deduct or carry, in the table of such pairs), from
// `start` on as far as the links reach, each pair read by a locking read by
// its index: `neu` gets each document reached, `zeile` each pair read.
void anzahlungenSperren(db::Session& tx, const std::string& tabelle, const char* schluss, const char* anzahlung,
                        std::set<int64_t> start, const std::function<void(int64_t)>& neu,
                        const std::function<void(const db::Row&)>& zeile) {
  std::set<int64_t> gesehen = start;
  for (std::set<int64_t> runde = std::move(start); !runde.empty();) {
    std::set<int64_t> weiter;
    for (int64_t x : runde)
      for (const char* spalte : {schluss, anzahlung})
        for (const auto& z : tx.query(std::string("SELECT `") + schluss + "`, COALESCE(`" + anzahlung + "`, 0) FROM " +
                                          tabelle + " WHERE `" + spalte + "` = ? FOR UPDATE",
                                      {x})) {
          zeile(z);
          for (int64_t y : {z.get<int64_t>(0), z.get<int64_t>(1)})
            if (y > 0 && gesehen.insert(y).second) {
              neu(y);
              weiter.insert(y);
            }
        }
    runde = std::move(weiter);
  }
}


// The columns of kBelegSpalten as read: document type, invoice kind and
// parent.
constexpr size_t kTyp = 1, kArt = 2, kEltern = 12;

struct Ausgangsgruppe {
  std::vector<int64_t> alle;  // every document locked, ascending
};

// Finds and locks the group with locking reads only, so that no snapshot
// begins before the lock, each by its index (a locking read that scanned
// would lock the table). Where the transaction read plainly before, the
// locked rows are then compared with the same rows read plainly (see
// above), in one statement.
Ausgangsgruppe ausgangsgruppeSperren(db::Session& tx, int64_t id) {
  const std::string spalten = std::string("SELECT ") + kBelegSpalten + " FROM `documents` WHERE ";
  std::vector<std::string> gesperrt;
  std::set<int64_t> rechnungen, alle;
  std::set<int64_t> mitAnzahlung;  // final invoices and down payments: their links count too
  auto zeile = [&](const db::Row& z) {
    gesperrt.push_back(zeilenTexte({z}).front());
    alle.insert(z.get<int64_t>(0));
    const std::string art = z.get<std::string>(kArt);
    if (z.get<std::string>(kTyp) == "invoice" && (art == "final" || art == "down_payment"))
      mitAnzahlung.insert(z.get<int64_t>(0));
  };
  auto beleg = [&](int64_t x) {
    if (alle.count(x)) return;
    auto r = tx.queryOpt(spalten + "`id` = ? FOR UPDATE", {x});
    if (!r) throw NotFound("Beleg nicht gefunden");
    zeile(*r);
    const int64_t eltern = r->get<int64_t>(kEltern);
    rechnungen.insert(r->get<std::string>(kTyp) == "credit_note" && eltern > 0 ? eltern : x);
  };
  beleg(id);
  beleg(*rechnungen.begin());
  // Down payments and final invoices that deduct them belong together:
  // the final invoice's cancellation gives its down payments back.
  std::vector<std::string> verknuepft;
  anzahlungenSperren(tx, "`document_down_payments`", "final_document_id", "down_payment_document_id", mitAnzahlung,
                     [&](int64_t y) {
                       if (!alle.count(y)) beleg(y);
                     },
                     [&](const db::Row& z) { verknuepft.push_back(zeilenTexte({z}).front()); });
  const std::vector<int64_t> rv(rechnungen.begin(), rechnungen.end());
  db::Params p;
  const std::string liste = db::inListe(rv, p);
  // The range of the credit notes by their invoice, on the index of kind,
  // parent and newest first (980_offene_summen_je_betrieb.sql): a credit
  // note made meanwhile waits for this transaction, a new draft or invoice
  // does not (on the parent's index alone the gap after its last entry held
  // every new document without a parent).
  const std::string gutschriften =
      std::string("SELECT ") + kBelegSpalten + " FROM `documents`" +
      (tx.dialect() == db::kMariaDB ? " FORCE INDEX (`idx_documents_gutschrift_zu`)" : "") +
      " WHERE `document_type` = 'credit_note' AND `parent_document_id` IN (" + liste + ")";
  for (const auto& z : tx.query(gutschriften + " FOR UPDATE", p))
    if (!alle.count(z.get<int64_t>(0))) zeile(z);
  Ausgangsgruppe g;
  g.alle.assign(alle.begin(), alle.end());
  db::Params q;
  const std::string ids = db::inListe(g.alle, q);
  q.insert(q.end(), p.begin(), p.end());
  // A transaction whose statements so far were these locking reads has no
  // snapshot that could predate them.
  if (tx.nurGesperrtGelesen()) return g;
  std::sort(gesperrt.begin(), gesperrt.end());
  const std::string gelesen = spalten + "`id` IN (" + ids + ") UNION " + gutschriften;
  if (gesperrt != zeilenTexte(tx.query(gelesen, q))) throw db::Ueberholt();
  if (!mitAnzahlung.empty()) {
    db::Params a;
    const std::vector<int64_t> av(mitAnzahlung.begin(), mitAnzahlung.end());
    const std::string al = db::inListe(av, a);
    db::Params a2 = a;
    a.insert(a.end(), a2.begin(), a2.end());
    std::sort(verknuepft.begin(), verknuepft.end());
    verknuepft.erase(std::unique(verknuepft.begin(), verknuepft.end()), verknuepft.end());
    if (verknuepft != zeilenTexte(tx.query("SELECT `final_document_id`, `down_payment_document_id` FROM "
                                           "`document_down_payments` WHERE `final_document_id` IN (" + al +
                                           ") UNION SELECT `final_document_id`, `down_payment_document_id` FROM "
                                           "`document_down_payments` WHERE `down_payment_document_id` IN (" + al + ")",
                                           a)))
      throw db::Ueberholt();
  }
  return g;
}

Belegstand belegstandLesen(db::Session& tx, int64_t id, const Mitlesen* mit = nullptr) {
  // One statement: the columns, whether the ledger holds the receivable,
  // and its figure from the bookings (the kept one follows them at the
  // commit), as AusgangOffenTx reads it; and what the door reads of the
  // row besides (Mitlesen), last. The direct debit on its way: on
  // SQLite in the same statement (the write transaction holds the
  // database); on MariaDB too where this is the transaction's first plain
  // read, whose snapshot then begins after the group's lock (an export that
  // moved the order to exported locked the invoice first, so it committed
  // before or waits for this transaction); else by a locking read of its
  // order, which sees the last commit whatever the snapshot.
  const bool auftragSperren = tx.dialect() == db::kMariaDB && !tx.nurGesperrtGelesen();
  const bool sepa = mit && mit->sepaAuftrag;
  const std::string lastschrift =
      std::string("u.`source_type` = 'betrieb_invoice' AND u.`status` = 'exported' AND u.`source_id` IN (") +
      (auftragSperren ? "?, ?" : "d.`id`, " + RechnungDesBelegsSQL("d")) + ")";
  auto r = tx.queryOpt("SELECT " + belegSpaltenVon("d.") + ", " + AusgangKontoSQL("d.`id`") +
                           ", (SELECT COALESCE(SUM(p.`amount`), 0) FROM `payments` p WHERE p.`document_id` = d.`id`) + "
                           "ABS(COALESCE(d.`prepaid_amount`, 0))" +
                           (auftragSperren ? std::string(", 0, NULL")
                                  : ", (SELECT COALESCE(SUM(u.`amount`), 0) FROM `sepa_requests` u WHERE " +
                                        lastschrift + "), (SELECT MAX(u.`requested_date`) FROM `sepa_requests` u WHERE " +
                                        lastschrift + ")") +
                           (sepa ? ", " + SepaGruppeFrageSQL("d") : std::string()) +
                           (mit ? ", " + mit->spalten : std::string()) + " FROM `documents` d" +
                           (mit ? mit->joins : std::string()) + " WHERE d.`id` = ?",
                       {id});
  if (!r) throw NotFound("Beleg nicht gefunden");
  // Whether the group has SEPA orders, as the commit's check of them asks
  // it in the same transaction (on MariaDB from the same snapshot, on
  // SQLite in the write transaction that holds the database): its answer
  // there is this one unless the transaction writes orders meanwhile.
  const bool sepaAuftrag = !sepa || r->get<int64_t>(17) != 0 || r->get<int64_t>(18) != 0;
  if (mit && mit->lesen) mit->lesen(*r, sepa ? 19 : 17);
  Belegstand s;
  s.ID = id;
  s.Typ = r->get<std::string>(1);
  s.Art = r->get<std::string>(2);
  s.Status = r->get<std::string>(3);
  s.Nummer = r->get<std::string>(4);
  s.Finalisiert = r->get<int64_t>(5) != 0;
  s.Ausgebucht = s.Status == "written_off" || (!r->at(6).isNull() && !r->get<std::string>(6).empty());
  s.Storniert = s.Status == "cancelled" || (!r->at(7).isNull() && r->get<int64_t>(7) > 0);
  s.Brutto = r->get<double>(8);
  s.Bezahlt = r->get<double>(9);
  const int64_t eltern = r->get<int64_t>(12);
  s.Rechnung = s.Typ == "credit_note" && eltern > 0 ? eltern : id;
  s.Forderungskonto = r->opt<int64_t>(13).value_or(0);
  s.MitForderung = s.Forderungskonto > 0;
  s.Gezahlt = gtR2(r->get<double>(14));
  if (auftragSperren) {
    double summe = 0;
    std::optional<db::Value> tag;
    for (const auto& u : tx.query("SELECT u.`amount`, u.`requested_date` FROM `sepa_requests` u WHERE " + lastschrift +
                                      " FOR UPDATE",
                                  {id, s.Rechnung})) {
      summe += u.get<double>(0);
      if (!u.at(1).isNull() && (!tag || normalizeDate(u.at(1)) > normalizeDate(*tag))) tag = u.at(1);
    }
    s.LastschriftUnterwegs = gtR2(summe);
    s.LastschriftTag = tag ? normalizeDate(*tag).substr(0, 10) : "";
  } else {
    s.LastschriftUnterwegs = gtR2(r->get<double>(15));
    s.LastschriftTag = r->at(16).isNull() ? "" : normalizeDate(r->at(16)).substr(0, 10);
  }
  s.SepaAuftrag = sepaAuftrag;
  s.Offen = AusgangOffenTx(tx, id);
  return s;
}


}  // namespace

std::string RechnungDesBelegsSQL(const std::string& d) {
  return "COALESCE(CASE WHEN " + d + ".`document_type` = 'credit_note' THEN " + d + ".`parent_document_id` END, " + d +
         ".`id`)";
}

Belegstand AusgangSperren(db::Session& tx, int64_t id, const Mitlesen* mit) {
  std::vector<int64_t> gruppe{id};
  if (tx.dialect() == db::kMariaDB) gruppe = ausgangsgruppeSperren(tx, id).alle;
  Belegstand s = belegstandLesen(tx, id, mit);
  s.Gruppe = std::move(gruppe);
  // Whatever the door writes, the group's SEPA orders follow it before the
  // commit: a direct debit collects what is still owed, a refund what may
  // still be paid out.
  SepaGruppeVormerken(tx, id);
  if (s.Rechnung != id) SepaGruppeVormerken(tx, s.Rechnung);
  return s;
}

void AusgangGruppenSperren(db::Session& tx, const std::vector<int64_t>& ids) {
  // In ascending order, as every door takes them: two lines paying the
  // same invoices wait for each other instead of locking crosswise.
  std::vector<int64_t> sortiert(ids);
  std::sort(sortiert.begin(), sortiert.end());
  sortiert.erase(std::unique(sortiert.begin(), sortiert.end()), sortiert.end());
  for (int64_t id : sortiert) {
    if (tx.dialect() == db::kMariaDB) ausgangsgruppeSperren(tx, id);
    SepaGruppeVormerken(tx, id);
  }
}

void AusgangRechnungenSperren(db::Session& tx, const std::vector<int64_t>& ids) {
  if (tx.dialect() != db::kMariaDB || ids.empty()) return;
  std::vector<int64_t> sortiert(ids);
  std::sort(sortiert.begin(), sortiert.end());
  sortiert.erase(std::unique(sortiert.begin(), sortiert.end()), sortiert.end());
  // In blocks, ascending, by the primary key.
  constexpr size_t kBlock = 500;
  for (size_t von = 0; von < sortiert.size(); von += kBlock) {
    const std::vector<int64_t> teil(sortiert.begin() + von,
                                    sortiert.begin() + std::min(sortiert.size(), von + kBlock));
    db::Params p;
    const std::string liste = db::inListe(teil, p);
    gleichGelesen(tx, std::string("SELECT ") + kBelegSpalten + " FROM `documents` WHERE `id` IN (" + liste + ")", p);
  }
}

Belegstand AusgangStand(db::Session& tx, int64_t id) { return belegstandLesen(tx, id); }

double Belegstand::OffenHoechstens() const {
  const double spalten = gtR2(std::fabs(Brutto) - Bezahlt);
  return std::max(0.0, MitForderung ? std::min(gtR2(Offen), spalten) : spalten);
}

namespace {

std::string gtNummer(const Belegstand& s) { return s.Nummer.empty() ? "#" + std::to_string(s.ID) : s.Nummer; }

// What a document is called in a refusal.
std::string gtBelegName(const Belegstand& s) {
  if (s.Typ == "invoice" || s.Typ == "dunning") return "die Rechnung " + gtNummer(s);
  if (s.Typ == "credit_note") return "die Gutschrift " + gtNummer(s);
  if (s.Typ == "self_billing") return "die Abrechnungsgutschrift " + gtNummer(s);
  return "der Beleg " + gtNummer(s);
}

}  // namespace

void LastschriftDanebenZulassen(const Belegstand& s, double betrag, const std::string& was) {
  if (s.LastschriftUnterwegs < 0.005 || betrag < 0.005) return;
  // What the debit will collect stays owed: only what is open beyond it
  // may be paid or taken off beside it.
  const double daneben = gtR2(s.OffenHoechstens() - s.LastschriftUnterwegs);
  if (betrag <= daneben + 0.005) return;
  throw Conflict("auf die Rechnung " + gtNummer(s) + " ist eine SEPA-Lastschrift über " +
                 fmtde::Money(s.LastschriftUnterwegs) + " exportiert" +
                 (s.LastschriftTag.empty() ? std::string() : " (Einzug am " + fmtde::Date(s.LastschriftTag) + ")") +
                 " – " + was + " ist erst möglich, wenn die Lastschrift eingegangen, zurückgegeben oder ihr Export "
                 "zurückgenommen ist");
}

void ZahlungZulassen(const Belegstand& s, double betrag, bool lastschriftEingang) {
  const std::string nr = gtNummer(s);
  if (s.Ausgebucht)
    throw Conflict("die Rechnung " + nr +
                   " ist als uneinbringlich ausgebucht – eine Zahlung darauf wird erst erfasst, wenn die Ausbuchung "
                   "storniert ist; die Zahlung wurde nicht erfasst");
  if (s.Storniert && s.Typ == "invoice")
    throw Conflict("die Rechnung " + nr +
                   " ist storniert – eine Zahlung darauf wird nicht erfasst; zu erstatten ist über ihre "
                   "Stornogutschrift; die Zahlung wurde nicht erfasst");
  // Every other cancelled document (a self-billing credit note, a
  // dunning) takes no money either.
  if (s.Storniert)
    throw Conflict(gtBelegName(s) + " ist storniert – eine Zahlung darauf wird nicht erfasst; die Zahlung wurde nicht "
                   "erfasst");
  if (!lastschriftEingang) LastschriftDanebenZulassen(s, betrag, "eine Zahlung daneben (sie würde doppelt eingezogen)");
}

void BelegKorrekturZulassen(const Belegstand& s, const std::string& was, double betrag) {
  const std::string nr = gtNummer(s);
  if (s.Ausgebucht)
    throw Conflict("die Rechnung " + nr + " ist als uneinbringlich ausgebucht – " + was +
                   " ist erst möglich, wenn die Ausbuchung storniert ist");
  if (s.Storniert) throw Conflict("die Rechnung " + nr + " ist storniert – " + was + " ist nicht mehr möglich");
  LastschriftDanebenZulassen(s, betrag, was);
}

double Erstattungsstand::VonHand() const { return std::max(0.0, gtR2(Moeglich - Unterwegs)); }

namespace {

// imTx: inside the transaction that acts on it, the group's figure is read
// from its bookings (the kept one follows them at the commit).
template <class Q>
Erstattungsstand erstattungLesen(Q& q, int64_t id, bool ohneExportierte, bool imTx) {
  Erstattungsstand e;
  const std::string rechnung = RechnungDesBelegsSQL("d");
  // The other documents of the group: the invoice and its credit notes.
  const std::string andere =
      "(SELECT COALESCE(SUM(u.`amount`), 0) FROM `sepa_requests` u WHERE u.`source_type` = 'betrieb_refund' AND "
      "u.`status` IN ('open', 'exported') AND u.`source_id` <> d.`id` AND u.`source_id` IN (SELECT " + rechnung +
      " UNION ALL SELECT g.`id` FROM `documents` g WHERE g.`parent_document_id` = " + rechnung +
      " AND g.`document_type` = 'credit_note'))";
  auto r = q.queryOpt("SELECT d.`document_type`, " + ErstattungFaelligSQL("d") + ", " +
                          ErstattungUnterwegsSQL("d", ohneExportierte) + ", " + andere +
                          ", COALESCE(d.`parent_document_id`, 0) FROM `documents` d WHERE d.`id` = ?",
                      {id});
  if (!r) throw NotFound("Beleg nicht gefunden");
  const std::string typ = r->template get<std::string>(0);
  e.Faellig = std::max(0.0, gtR2(r->template get<double>(1)));
  e.Unterwegs = gtR2(r->template get<double>(2));
  e.AndereUnterwegs = gtR2(r->template get<double>(3));
  const int64_t eltern = r->template get<int64_t>(4);
  // Where the invoice's receivable holds its credit notes, the group's
  // money is one: what its other documents queued is gone from it. The
  // group's figure is the ledger's whatever the invoice's state (a
  // cancelled invoice's refund is due through its cancellation).
  double gruppe = -1;
  const int64_t rechnungID = typ == "credit_note" ? eltern : id;
  if (rechnungID > 0) {
    // The group's figure is kept with a receivable, and without one where
    // credit notes take back what the invoice received (a down payment).
    auto g = q.queryOpt("SELECT " + AusgangKontoSQL("d.`id`") + " IS NOT NULL OR d.`open_amount` IS NOT NULL, -" +
                            AusgangOffenSQL("d") + " FROM `documents` d WHERE d.`id` = ? AND d.`document_type` = "
                            "'invoice'",
                        {rechnungID});
    if (g && g->template get<int64_t>(0) != 0) {
      double offen = -g->template get<double>(1);
      if constexpr (std::is_same_v<Q, db::Session>)
        if (imTx) offen = AusgangOffenTx(q, rechnungID);
      gruppe = std::max(0.0, gtR2(-offen));
    }
  }
  if (gruppe < 0)
    e.Moeglich = e.Faellig;
  else if (typ == "invoice")
    e.Moeglich = std::max(0.0, gtR2(e.Faellig - e.AndereUnterwegs));
  else
    e.Moeglich = std::max(0.0, gtR2(std::min(e.Faellig, gruppe - e.AndereUnterwegs)));
  return e;
}

}  // namespace

Erstattungsstand ErstattungLesen(db::Session& s, int64_t id, bool ohneExportierte) {
  if (s.dialect() == db::kMariaDB) {
    // What the group's refund doors queued, as the lock leaves it: a SEPA
    // request written since the snapshot began repeats the transaction.
    std::vector<int64_t> gruppe;
    for (const auto& z : s.query("SELECT g.`id` FROM `documents` d JOIN `documents` g ON g.`id` = COALESCE(CASE WHEN "
                                 "d.`document_type` = 'credit_note' THEN d.`parent_document_id` END, d.`id`) WHERE "
                                 "d.`id` = ? UNION SELECT g.`id` FROM `documents` d JOIN `documents` g ON "
                                 "g.`parent_document_id` = COALESCE(CASE WHEN d.`document_type` = 'credit_note' THEN "
                                 "d.`parent_document_id` END, d.`id`) AND g.`document_type` = 'credit_note' WHERE "
                                 "d.`id` = ?",
                                 {id, id}))
      gruppe.push_back(z.get<int64_t>(0));
    gruppe.push_back(id);
    db::Params p;
    const std::string liste = db::inListe(gruppe, p);
    gleichGelesen(s, "SELECT `source_id`, `status`, `amount` FROM `sepa_requests` WHERE `source_type` = "
                     "'betrieb_refund' AND `source_id` IN (" + liste + ")",
                  p);
  }
  return erstattungLesen(s, id, ohneExportierte, true);
}
Erstattungsstand ErstattungLesen(const db::DB& db, int64_t id, bool ohneExportierte) {
  return erstattungLesen(db, id, ohneExportierte, false);
}

void ErstattungenGedecktPruefen(db::Session& tx, int64_t id, const std::string& was) {
  const std::string rechnung = RechnungDesBelegsSQL("d");
  for (const auto& z : tx.query("SELECT u.`source_id`, u.`amount`, COALESCE(g.`document_number`, '') FROM "
                                "`documents` d JOIN `sepa_requests` u ON u.`source_type` = 'betrieb_refund' AND "
                                "u.`status` = 'exported' JOIN `documents` g ON g.`id` = u.`source_id` WHERE d.`id` = ? "
                                "AND (u.`source_id` = " + rechnung + " OR (g.`parent_document_id` = " + rechnung +
                                    " AND g.`document_type` = 'credit_note'))",
                                {id})) {
    const double exportiert = gtR2(z.get<double>(1));
    const Erstattungsstand e = ErstattungLesen(tx, z.get<int64_t>(0));
    if (exportiert > e.Moeglich + 0.005)
      throw Conflict("für " + z.get<std::string>(2) + " ist eine SEPA-Erstattung über " + fmtde::Money(exportiert) +
                     " an den Kunden exportiert – " + was + " ist erst möglich, wenn sie zurückgegeben oder ihr Export "
                     "zurückgenommen ist");
  }
}

Eingangsstand EingangSperren(db::Session& tx, int64_t id) {
  Eingangsstand s;
  s.ID = id;
  std::set<int64_t> alle{id};
  if (tx.dialect() == db::kMariaDB) {
    auto r = tx.queryOpt("SELECT COALESCE(`cancels_invoice_id`, 0), COALESCE(`total_gross`, 0) FROM "
                         "`incoming_invoices` WHERE `id` = ? FOR UPDATE",
                         {id});
    if (!r) throw NotFound("Eingangsrechnung nicht gefunden");
    std::set<int64_t> rechnungen{r->get<double>(1) < 0 && r->get<int64_t>(0) > 0 ? r->get<int64_t>(0) : id};
    anzahlungenSperren(tx, "`incoming_down_payment_links`", "final_invoice_id", "down_payment_invoice_id", rechnungen,
                       [&](int64_t y) { rechnungen.insert(y); }, [](const db::Row&) {});
    alle.insert(rechnungen.begin(), rechnungen.end());
    const std::vector<int64_t> rv(rechnungen.begin(), rechnungen.end());
    db::Params p;
    const std::string liste = db::inListe(rv, p);
    for (const auto& z : tx.query("SELECT `id` FROM `incoming_invoices` WHERE `cancels_invoice_id` IN (" + liste +
                                      ") FOR UPDATE",
                                  p))
      alle.insert(z.get<int64_t>(0));
    s.Gruppe.assign(alle.begin(), alle.end());
    db::Params q;
    const std::string ids = db::inListe(s.Gruppe, q);
    // The rows are locked by now; where the transaction read plainly
    // before, they are compared with its snapshot.
    if (!tx.nurGesperrtGelesen()) {
      const std::string von = std::string("SELECT ") + kEingangSpalten + " FROM `incoming_invoices` WHERE ";
      gleichGelesen(tx, von + "`id` IN (" + ids + ")", q);
      gleichGelesen(tx, von + "`cancels_invoice_id` IN (" + liste + ")", p);
    }
  } else {
    s.Gruppe.assign(alle.begin(), alle.end());
  }
  auto r = tx.queryOpt("SELECT COALESCE(`status`, ''), COALESCE(`invoice_number`, ''), COALESCE(`total_gross`, 0), "
                       "COALESCE(`paid_amount`, 0) FROM `incoming_invoices` WHERE `id` = ?",
                       {id});
  if (!r) throw NotFound("Eingangsrechnung nicht gefunden");
  s.Status = r->get<std::string>(0);
  s.Nummer = r->get<std::string>(1);
  s.Brutto = r->get<double>(2);
  s.Bezahlt = r->get<double>(3);
  const EingangOffenerBetrag o = EingangOffenTx(tx, id);
  s.Offen = o.Offen;
  s.Zurueck = o.Zurueck;
  return s;
}

void UeberweisungDanebenZulassen(db::Session& tx, const Eingangsstand& stand, double betrag, const std::string& was) {
  const int64_t rechnungID = stand.ID;
  if (rechnungID <= 0 || betrag < 0.005) return;
  const auto u = tx.queryOpt("SELECT u.`amount`, COALESCE(e.`invoice_number`, '') FROM `sepa_requests` u JOIN "
                             "`incoming_invoices` e ON e.`id` = u.`source_id` WHERE u.`source_type` = "
                             "'incoming_invoice' AND u.`source_id` = ? AND u.`status` = 'exported'",
                             {rechnungID});
  if (!u) return;
  const double unterwegs = gtR2(u->get<double>(0));
  // What the transfer pays stays owed until its line arrives: only what
  // is owed beyond it may be paid or taken off beside it.
  const double daneben = gtR2(stand.Offen - unterwegs);
  if (betrag <= daneben + 0.005) return;
  const std::string nr = u->get<std::string>(1);
  throw Conflict("auf die Eingangsrechnung " + (nr.empty() ? "#" + std::to_string(rechnungID) : nr) +
                 " ist eine SEPA-Überweisung über " + fmtde::Money(unterwegs) + " exportiert – " + was +
                 " ist erst möglich, wenn die Überweisung zurückgekommen oder ihr Export zurückgenommen ist");
}

}  // namespace kh::finance
