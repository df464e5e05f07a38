#include "finance/geldtuer.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "common/error.h"
#include "db/inliste.h"
#include "finance/ausgang_offen.h"
#include "finance/eingang_offen.h"
#include "finance/erstattung.h"
#include "money/money.h"

namespace kh::finance {

namespace {

double gtR2(double v) { return money::RoundN(v, 2); }

// What the comparison of the locked rows with the rows as read covers:
// everything a money write of the group changes on its documents.
constexpr const char* kBelegSpalten =
    "`id`, `document_type`, COALESCE(`invoice_kind`, ''), COALESCE(`status`, ''), COALESCE(`document_number`, ''), "
    "COALESCE(`is_locked`, 0), `written_off_at`, `cancelled_by_document_id`, COALESCE(`total_gross`, 0), "
    "COALESCE(`paid_amount`, 0), COALESCE(`prepaid_amount`, 0), `open_amount`, COALESCE(`parent_document_id`, 0)";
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
// mean that the snapshot predates a commit the lock waited for.
void gleichGelesen(db::Session& tx, const std::string& sql, const db::Params& p) {
  const auto gesperrt = zeilenTexte(tx.query(sql + " FOR UPDATE", p));
  const auto gelesen = zeilenTexte(tx.query(sql, p));
  if (gesperrt != gelesen) throw db::Ueberholt();
}

struct Ausgangsgruppe {
  std::vector<int64_t> rechnungen;  // the invoices (credit notes' parents, linked down payments and finals)
  std::vector<int64_t> alle;        // every document locked, ascending
};

// Finds and locks the group with locking reads only, so that no snapshot
// begins before the lock; the rows are compared afterwards (see above).
Ausgangsgruppe ausgangsgruppeSperren(db::Session& tx, int64_t id) {
  Ausgangsgruppe g;
  std::set<int64_t> rechnungen, alle{id};
  auto r = tx.queryOpt("SELECT `document_type`, COALESCE(`parent_document_id`, 0) FROM `documents` WHERE `id` = ? "
                       "FOR UPDATE",
                       {id});
  if (!r) throw NotFound("Beleg nicht gefunden");
  const int64_t eltern = r->get<int64_t>(1);
  rechnungen.insert(r->get<std::string>(0) == "credit_note" && eltern > 0 ? eltern : id);
  // Down payments and final invoices that deduct them belong together:
  // the final invoice's cancellation gives its down payments back.
  for (std::set<int64_t> neu = rechnungen; !neu.empty();) {
    std::set<int64_t> weiter;
    for (int64_t x : neu)
      for (const char* spalte : {"final_document_id", "down_payment_document_id"})
        for (const auto& z : tx.query(std::string("SELECT `final_document_id`, `down_payment_document_id` FROM "
                                                  "`document_down_payments` WHERE `") +
                                          spalte + "` = ? FOR UPDATE",
                                      {x}))
          for (int64_t y : {z.get<int64_t>(0), z.get<int64_t>(1)})
            if (rechnungen.insert(y).second) weiter.insert(y);
    neu = std::move(weiter);
  }
  g.rechnungen.assign(rechnungen.begin(), rechnungen.end());
  alle.insert(rechnungen.begin(), rechnungen.end());
  db::Params p;
  const std::string liste = db::inListe(g.rechnungen, p);
  // The range of the credit notes by their invoice: a credit note made
  // meanwhile waits for this transaction.
  for (const auto& z : tx.query("SELECT `id` FROM `documents` WHERE `parent_document_id` IN (" + liste +
                                    ") AND `document_type` = 'credit_note' FOR UPDATE",
                                p))
    alle.insert(z.get<int64_t>(0));
  g.alle.assign(alle.begin(), alle.end());
  db::Params q;
  const std::string ids = db::inListe(g.alle, q);
  gleichGelesen(tx, std::string("SELECT ") + kBelegSpalten + " FROM `documents` WHERE `id` IN (" + ids + ")", q);
  gleichGelesen(tx, std::string("SELECT ") + kBelegSpalten + " FROM `documents` WHERE `parent_document_id` IN (" +
                        liste + ") AND `document_type` = 'credit_note'",
                p);
  for (const char* spalte : {"final_document_id", "down_payment_document_id"})
    gleichGelesen(tx, std::string("SELECT `final_document_id`, `down_payment_document_id` FROM "
                                  "`document_down_payments` WHERE `") +
                          spalte + "` IN (" + liste + ")",
                  p);
  // What the group's refund doors queued counts for each of them.
  gleichGelesen(tx, "SELECT `source_id`, `status`, `amount` FROM `sepa_requests` WHERE `source_type` = "
                    "'betrieb_refund' AND `source_id` IN (" + ids + ")",
                q);
  return g;
}

Belegstand belegstandLesen(db::Session& tx, int64_t id) {
  auto r = tx.queryOpt(std::string("SELECT ") + kBelegSpalten + ", " + AusgangBuchungssaldoSQL("d") +
                           " IS NOT NULL FROM `documents` d WHERE d.`id` = ?",
                       {id});
  if (!r) throw NotFound("Beleg nicht gefunden");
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
  s.MitForderung = r->get<int64_t>(13) != 0;
  s.Offen = AusgangOffenTx(tx, id);
  return s;
}

}  // namespace

Belegstand AusgangSperren(db::Session& tx, int64_t id) {
  std::vector<int64_t> gruppe{id};
  if (tx.dialect() == db::kMariaDB) gruppe = ausgangsgruppeSperren(tx, id).alle;
  Belegstand s = belegstandLesen(tx, id);
  s.Gruppe = std::move(gruppe);
  return s;
}

void AusgangGruppenSperren(db::Session& tx, const std::vector<int64_t>& ids) {
  if (tx.dialect() != db::kMariaDB) return;
  // In ascending order, as every door takes them: two lines paying the
  // same invoices wait for each other instead of locking crosswise.
  std::vector<int64_t> sortiert(ids);
  std::sort(sortiert.begin(), sortiert.end());
  sortiert.erase(std::unique(sortiert.begin(), sortiert.end()), sortiert.end());
  for (int64_t id : sortiert) ausgangsgruppeSperren(tx, id);
}

Belegstand AusgangStand(db::Session& tx, int64_t id) { return belegstandLesen(tx, id); }

void ZahlungZulassen(const Belegstand& s) {
  const std::string nr = s.Nummer.empty() ? "#" + std::to_string(s.ID) : s.Nummer;
  if (s.Ausgebucht)
    throw Conflict("die Rechnung " + nr +
                   " ist als uneinbringlich ausgebucht – eine Zahlung darauf wird erst erfasst, wenn die Ausbuchung "
                   "storniert ist; die Zahlung wurde nicht erfasst");
  if (s.Storniert && s.Typ == "invoice")
    throw Conflict("die Rechnung " + nr +
                   " ist storniert – eine Zahlung darauf wird nicht erfasst; zu erstatten ist über ihre "
                   "Stornogutschrift; die Zahlung wurde nicht erfasst");
}

void BelegKorrekturZulassen(const Belegstand& s, const std::string& was) {
  const std::string nr = s.Nummer.empty() ? "#" + std::to_string(s.ID) : s.Nummer;
  if (s.Ausgebucht)
    throw Conflict("die Rechnung " + nr + " ist als uneinbringlich ausgebucht – " + was +
                   " ist erst möglich, wenn die Ausbuchung storniert ist");
  if (s.Storniert) throw Conflict("die Rechnung " + nr + " ist storniert – " + was + " ist nicht mehr möglich");
}

double Erstattungsstand::VonHand() const { return std::max(0.0, gtR2(Moeglich - Unterwegs)); }

namespace {

template <class Q>
Erstattungsstand erstattungLesen(Q& q, int64_t id, bool ohneExportierte) {
  Erstattungsstand e;
  const std::string rechnung = "COALESCE(CASE WHEN d.`document_type` = 'credit_note' THEN d.`parent_document_id` END, "
                               "d.`id`)";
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
  // money is one: what its other documents queued is gone from it.
  double gruppe = -1;
  const int64_t rechnungID = typ == "credit_note" ? eltern : id;
  if (rechnungID > 0) {
    auto g = q.queryOpt("SELECT " + AusgangKontoSQL("d.`id`") + " IS NOT NULL, " + RechnungZuErstattenSQL("d") +
                            " FROM `documents` d WHERE d.`id` = ? AND d.`document_type` = 'invoice'",
                        {rechnungID});
    if (g && g->template get<int64_t>(0) != 0) gruppe = std::max(0.0, gtR2(g->template get<double>(1)));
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
  return erstattungLesen(s, id, ohneExportierte);
}
Erstattungsstand ErstattungLesen(const db::DB& db, int64_t id, bool ohneExportierte) {
  return erstattungLesen(db, id, ohneExportierte);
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
    for (std::set<int64_t> neu = rechnungen; !neu.empty();) {
      std::set<int64_t> weiter;
      for (int64_t x : neu)
        for (const char* spalte : {"final_invoice_id", "down_payment_invoice_id"})
          for (const auto& z : tx.query(std::string("SELECT `final_invoice_id`, COALESCE(`down_payment_invoice_id`, "
                                                    "0) FROM `incoming_down_payment_links` WHERE `") +
                                            spalte + "` = ? FOR UPDATE",
                                        {x}))
            for (int64_t y : {z.get<int64_t>(0), z.get<int64_t>(1)})
              if (y > 0 && rechnungen.insert(y).second) weiter.insert(y);
      neu = std::move(weiter);
    }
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
    const std::string von = std::string("SELECT ") + kEingangSpalten + " FROM `incoming_invoices` WHERE ";
    gleichGelesen(tx, von + "`id` IN (" + ids + ")", q);
    gleichGelesen(tx, von + "`cancels_invoice_id` IN (" + liste + ")", p);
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

}  // namespace kh::finance
