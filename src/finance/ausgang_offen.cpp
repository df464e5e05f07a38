#include "finance/ausgang_offen.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "db/inliste.h"
#include "db/nach_commit.h"
#include "finance/buchungen_nach_quelle.h"
#include "finance/eingang_offen.h"
#include "finance/sepa_abgleich.h"
#include "money/money.h"

namespace kh::finance {

namespace {

std::string ausgangLebt(const std::string& x) {
  return x + ".`is_cancelled` = 0 AND COALESCE(" + x + ".`is_storno`, 0) = 0 AND COALESCE(" + x +
         ".`cancel_booking_id`, 0) = 0";
}

// The postings whose source is the document itself.
const std::vector<const char*> kBelegArten = {"invoice_receivable",
                                              "invoice_receivable_reverse",
                                              "invoice_output_vat",
                                              "invoice_output_vat_reverse",
                                              "invoice_margin_vat",
                                              "invoice_write_off",
                                              "invoice_write_off_vat",
                                              "invoice_down_payment_release",
                                              "invoice_down_payment_release_vat",
                                              "invoice_down_payment_release_reverse",
                                              "invoice_down_payment_release_vat_reverse"};
// The postings whose source is one of the document's payments.
const std::vector<const char*> kZahlungsArten = {"invoice_payment", "invoice_skonto", "invoice_skonto_vat"};

// The kinds as an SQL list: ('a', 'b').
std::string artenListe(const std::vector<const char*>& arten) {
  std::string out;
  for (const char* a : arten) out += std::string(out.empty() ? "('" : ", '") + a + "'";
  return out + ")";
}

}  // namespace

std::string AusgangKontoSQL(const std::string& id) {
  return "(SELECT h.`debit_account_id` FROM `bookings` h WHERE h.`source_type` = 'invoice_receivable' AND "
         "h.`source_id` = " + id + " AND " + ausgangLebt("h") + " ORDER BY h.`id` LIMIT 1)";
}

namespace {

// Without a receivable in the ledger only a document still open by its
// state stands at what it states (a down payment set off in its final
// invoice, a cancelled one, is no open item). Read from the row itself, so
// that no write of the state can leave it behind.
std::string ohneForderungSQL(const std::string& d) {
  return "CASE WHEN " + d + ".`status` IN ('open', 'sent', 'partially_paid', 'overdue') THEN COALESCE(" + d +
         ".`total_gross`, 0) - COALESCE(" + d + ".`paid_amount`, 0) ELSE 0 END";
}

bool istArt(const std::vector<const char*>& arten, const std::string& art) {
  for (const char* a : arten)
    if (art == a) return true;
  return false;
}

// Numbers written out for an IN list: they come from the database, never
// from a request, and a list of numbers is what both engines find by
// index, where a correlated list had them read every posting of a kind.
std::string zahlen(const std::vector<int64_t>& ids) {
  std::string out;
  for (int64_t id : ids) out += (out.empty() ? "" : ", ") + std::to_string(id);
  return out;
}

// What the reading gives of each document asked: its kept figure, its kind
// and the invoice it corrects, what it stands open for without a
// receivable, and what its group holds in the ledger.
struct AusgangGelesen {
  std::optional<double> gehalten, ohneForderung;
  std::string art;
  int64_t eltern = 0;
  AusgangSaldo saldo;
};

// The reading of a set of documents from their own postings, in two
// statements whatever the set: first the documents, their locked credit
// notes (by parent) and the payments of both (by document); then the
// postings of all of them, each part by kind and source or by id (and,
// for an invoice without a receivable that has credit notes, those credit
// notes by id).
template <class Q>
std::map<int64_t, AusgangGelesen> ausgangLesen(Q& q, const std::vector<int64_t>& belege) {
  std::map<int64_t, AusgangGelesen> out;
  if (belege.empty()) return out;
  const std::string liste = zahlen(belege);
  const std::string gutschriften = "`parent_document_id` IN (" + liste +
                                   ") AND `document_type` = 'credit_note' AND `is_locked` = 1";
  // Who counts with whom: every document with itself, a locked credit note
  // also with the invoice it corrects (its postings stand on that
  // invoice's account).
  std::map<int64_t, std::vector<int64_t>> zaehltFuer;
  for (int64_t id : belege) zaehltFuer[id].push_back(id);
  // The credit notes of each document asked.
  std::map<int64_t, std::vector<int64_t>> gutschriftenVon;
  std::map<int64_t, int64_t> zahlungBeleg;
  std::vector<std::pair<int64_t, int64_t>> genannt;  // posting, document
  for (const auto& r : q.query(
           "SELECT 'd', `id`, COALESCE(`parent_document_id`, 0), COALESCE(`document_type`, ''), 0, `open_amount`, " +
           ohneForderungSQL("documents") + " FROM `documents` WHERE `id` IN (" + liste +
           ") UNION ALL SELECT 'g', `id`, `parent_document_id`, '', 0, NULL, NULL FROM `documents` WHERE " +
           gutschriften +
           " UNION ALL SELECT 'p', `id`, `document_id`, COALESCE(`main_db_source_type`, ''), "
           "COALESCE(`main_db_source_id`, 0), NULL, NULL FROM `payments` WHERE `document_id` IN (" + liste + ")")) {
    const std::string k = r.template get<std::string>(0);
    const int64_t id = r.template get<int64_t>(1), bezug = r.template get<int64_t>(2);
    if (k == "d") {
      AusgangGelesen& g = out[id];
      g.eltern = bezug;
      g.art = r.template get<std::string>(3);
      g.gehalten = r.template opt<double>(5);
      g.ohneForderung = r.template opt<double>(6).value_or(0);
    } else if (k == "g") {
      zaehltFuer[id].push_back(bezug);
      gutschriftenVon[bezug].push_back(id);
    } else {
      zahlungBeleg[id] = bezug;
      if (r.template get<std::string>(3) == "bookings" && r.template get<int64_t>(4) > 0)
        genannt.emplace_back(r.template get<int64_t>(4), bezug);
    }
  }
  // The payments of those credit notes by their ids, once there are any: as
  // a part of the statement above, asked through the credit notes of the
  // documents, MariaDB read every credit note of the database for each
  // chunk of the check (4,000 at 100,000 documents, 12 of its 20 ms).
  std::vector<int64_t> gutschriftIDs;
  for (const auto& [_, ids] : gutschriftenVon) gutschriftIDs.insert(gutschriftIDs.end(), ids.begin(), ids.end());
  if (!gutschriftIDs.empty())
    for (const auto& r : q.query("SELECT `id`, `document_id`, COALESCE(`main_db_source_type`, ''), "
                                 "COALESCE(`main_db_source_id`, 0) FROM `payments` WHERE `document_id` IN (" +
                                 zahlen(gutschriftIDs) + ")")) {
      const int64_t bezug = r.template get<int64_t>(1);
      zahlungBeleg[r.template get<int64_t>(0)] = bezug;
      if (r.template get<std::string>(2) == "bookings" && r.template get<int64_t>(3) > 0)
        genannt.emplace_back(r.template get<int64_t>(3), bezug);
    }
  std::vector<int64_t> mitglieder, zahlungen, genannteIDs;
  for (const auto& [id, _] : zaehltFuer) mitglieder.push_back(id);
  for (const auto& [id, _] : zahlungBeleg) zahlungen.push_back(id);
  for (const auto& [b, _] : genannt) genannteIDs.push_back(b);
  std::sort(genannteIDs.begin(), genannteIDs.end());
  genannteIDs.erase(std::unique(genannteIDs.begin(), genannteIDs.end()), genannteIDs.end());
  struct Zeile {
    int64_t id, soll, haben;
    double betrag;
  };
  // The postings of each document, by their kind and source or by their id:
  // its own, its payments', and those its payments name (a bank line's)
  // that no other part reads.
  const auto spalten = [](const char* teil) {
    return std::string("'") + teil + "', x.`id`, COALESCE(x.`source_type`, ''), COALESCE(x.`source_id`, 0), "
           "COALESCE(x.`debit_account_id`, 0), COALESCE(x.`credit_account_id`, 0), x.`amount`";
  };
  std::string sql = BuchungenNachQuelleSQL(spalten("b"), "x", kBelegArten, mitglieder, ausgangLebt("x"));
  if (!zahlungen.empty())
    sql += " UNION ALL " + BuchungenNachQuelleSQL(spalten("z"), "x", kZahlungsArten, zahlungen, ausgangLebt("x"));
  if (!genannteIDs.empty())
    sql += " UNION ALL SELECT " + spalten("n") + " FROM `bookings` x WHERE " + ausgangLebt("x") + " AND x.`id` IN (" +
           zahlen(genannteIDs) + ") AND x.`source_type` NOT IN " + artenListe(kBelegArten) +
           " AND x.`source_type` NOT IN " + artenListe(kZahlungsArten);
  std::map<int64_t, std::vector<Zeile>> jeBeleg;
  std::map<int64_t, Zeile> genannteZeilen;
  std::map<int64_t, std::pair<int64_t, int64_t>> forderung;  // document: first receivable (id, debit account)
  // A range of ids brings the postings of others in it: only those of the
  // set count.
  const std::set<int64_t> mitgliedMenge(mitglieder.begin(), mitglieder.end());
  for (const auto& r : q.query(sql)) {
    const std::string teil = r.template get<std::string>(0);
    const Zeile z{r.template get<int64_t>(1), r.template get<int64_t>(4), r.template get<int64_t>(5),
                  r.template opt<double>(6).value_or(0)};
    const int64_t quelle = r.template get<int64_t>(3);
    if (teil == "b") {
      if (!mitgliedMenge.count(quelle)) continue;
      jeBeleg[quelle].push_back(z);
      if (r.template get<std::string>(2) == "invoice_receivable") {
        auto it = forderung.find(quelle);
        if (it == forderung.end() || z.id < it->second.first) forderung[quelle] = {z.id, z.soll};
      }
    } else if (teil == "z") {
      if (const auto it = zahlungBeleg.find(quelle); it != zahlungBeleg.end()) jeBeleg[it->second].push_back(z);
    } else {
      genannteZeilen[z.id] = z;
    }
  }
  // Each payment that names a posting brings it once.
  for (const auto& [b, beleg] : genannt)
    if (auto it = genannteZeilen.find(b); it != genannteZeilen.end()) jeBeleg[beleg].push_back(it->second);
  // What the credit notes of an invoice without a receivable still owe
  // back by their own columns (their total, negative, less what they
  // settled): read by their ids, and only for such invoices, so that the
  // reading of the credit notes above stays within its index.
  std::map<int64_t, double> gutschriftStand;
  {
    std::vector<int64_t> ohne;
    for (const auto& [rechnung, gs] : gutschriftenVon)
      if (!forderung.count(rechnung) && out[rechnung].art == "invoice") ohne.insert(ohne.end(), gs.begin(), gs.end());
    if (!ohne.empty())
      for (const auto& r : q.query("SELECT `id`, COALESCE(`total_gross`, 0) + COALESCE(`paid_amount`, 0) FROM "
                                   "`documents` WHERE `id` IN (" + zahlen(ohne) + ")"))
        gutschriftStand[r.template get<int64_t>(0)] = r.template get<double>(1);
  }
  for (int64_t id : belege) {
    AusgangGelesen& g = out[id];
    AusgangSaldo& s = g.saldo;
    const auto f = forderung.find(id);
    if (f == forderung.end()) {
      // Without a receivable (a down payment, an invoice of a business that
      // keeps no books) the group is its stated figures: what the invoice
      // still asks by its state, less what its credit notes still owe back
      // (a paid down payment credited owes the customer its money). Kept as
      // the ledger's figure is, so that every list reads it by index; an
      // invoice without credit notes stands at its state alone.
      if (const auto c = gutschriftenVon.find(id); g.art == "invoice" && c != gutschriftenVon.end()) {
        double stand = g.ohneForderung.value_or(0);
        for (int64_t gid : c->second) stand += gutschriftStand[gid];
        s.Saldo = stand;
      }
      continue;
    }
    s.Konto = f->second.second;
    double saldo = 0;
    for (const auto& [mitglied, fuer] : zaehltFuer) {
      if (std::find(fuer.begin(), fuer.end(), id) == fuer.end()) continue;
      if (auto it = jeBeleg.find(mitglied); it != jeBeleg.end())
        for (const Zeile& z : it->second) saldo += (z.soll == s.Konto ? z.betrag : 0) - (z.haben == s.Konto ? z.betrag : 0);
    }
    s.Saldo = saldo;
  }
  return out;
}

template <class Q>
std::map<int64_t, AusgangSaldo> ausgangSalden(Q& q, const std::vector<int64_t>& belege) {
  std::map<int64_t, AusgangSaldo> out;
  for (const auto& [id, g] : ausgangLesen(q, belege)) out[id] = g.saldo;
  return out;
}

// The figure of one document from its bookings, unrounded: the group's
// balance, or without a receivable what the document states.
template <class Q>
std::optional<double> ausgangLautBuchungen(Q& q, int64_t id) {
  const auto g = ausgangLesen(q, {id});
  const auto it = g.find(id);
  if (it == g.end() || it->second.art.empty()) return std::nullopt;
  return it->second.saldo.Saldo ? *it->second.saldo.Saldo : it->second.ohneForderung.value_or(0);
}

}  // namespace

namespace {

// The facts of a sales group, in three statements: the head and its credit
// notes (by parent), their payments (by document), and the write-offs and
// the deduction of the head (by kind and source, by down payment).
template <class Q>
Ausgangsgruppe ausgangsgruppeRechnen(Q& q, int64_t id, const std::string& bis) {
  Ausgangsgruppe out;
  out.Fakten.Seite = Richtung::Verkauf;
  auto k = q.queryOpt("SELECT CASE WHEN `document_type` = 'credit_note' AND COALESCE(`parent_document_id`, 0) > 0 THEN "
                      "`parent_document_id` ELSE `id` END FROM `documents` WHERE `id` = ?",
                      {id});
  if (!k) return out;
  out.Kopf = k->template get<int64_t>(0);
  std::vector<int64_t> ids;
  for (const auto& r : q.query(
           "SELECT `id`, COALESCE(`document_type`, ''), COALESCE(`invoice_kind`, ''), COALESCE(`status`, ''), "
           "COALESCE(`is_locked`, 0), ABS(COALESCE(`total_gross`, 0)) - ABS(COALESCE(`prepaid_amount`, 0)), "
           "`document_date`, COALESCE(`parent_document_id`, 0) FROM `documents` WHERE `id` = ? UNION ALL SELECT `id`, "
           "COALESCE(`document_type`, ''), COALESCE(`invoice_kind`, ''), COALESCE(`status`, ''), COALESCE(`is_locked`, "
           "0), ABS(COALESCE(`total_gross`, 0)) - ABS(COALESCE(`prepaid_amount`, 0)), `document_date`, "
           "`parent_document_id` FROM `documents` WHERE `parent_document_id` = ? AND `document_type` = 'credit_note'",
           {out.Kopf, out.Kopf})) {
    Gruppenbeleg b;
    b.ID = r.template get<int64_t>(0);
    const std::string typ = r.template get<std::string>(1), art = r.template get<std::string>(2);
    if (typ == "credit_note") {
      b.Art = Gruppenart::Gutschrift;
      b.Bezug = b.ID == out.Kopf ? 0 : out.Kopf;
    } else {
      b.Art = art == "down_payment" ? Gruppenart::Anzahlung : art == "final" ? Gruppenart::Schluss : Gruppenart::Rechnung;
    }
    // Finalised it counts, a cancelled invoice too: its cancellation
    // credit note takes it back.
    b.Zaehlt = r.template get<int64_t>(4) != 0 && r.template get<std::string>(3) != "draft" &&
               (typ == "invoice" || typ == "credit_note");
    b.Betrag = r.template get<double>(5);
    b.Tag = r.at(6).isNull() ? "" : normalizeDate(r.at(6)).substr(0, 10);
    out.Fakten.Belege.push_back(b);
    ids.push_back(b.ID);
  }
  if (ids.empty()) return out;
  const std::string liste = zahlen(ids);
  // A credit note's set-off against its invoice is no money: the reckoning
  // gives it.
  for (const auto& r : q.query("SELECT `document_id`, `payment_date`, `amount`, `method` FROM `payments` WHERE "
                               "`document_id` IN (" + liste + ") AND `method` <> 'credit'")) {
    Gruppengeld m;
    m.Beleg = r.template get<int64_t>(0);
    m.Tag = r.at(1).isNull() ? "" : normalizeDate(r.at(1)).substr(0, 10);
    (r.template get<std::string>(3) == "skonto" ? m.Skonto : m.Betrag) = r.template opt<double>(2).value_or(0);
    out.Fakten.Geld.push_back(m);
  }
  std::map<int64_t, double> ausgebucht;
  for (const auto& r : q.query(BuchungenNachQuelleSQL("x.`source_id`, x.`amount`", "x",
                                                      {"invoice_write_off", "invoice_write_off_vat"}, ids,
                                                      ausgangLebt("x"))))
    ausgebucht[r.template get<int64_t>(0)] += r.template opt<double>(1).value_or(0);
  for (auto& b : out.Fakten.Belege)
    if (auto it = ausgebucht.find(b.ID); it != ausgebucht.end()) b.Ausgebucht = it->second;
  // A down payment a final invoice (not cancelled) deducts.
  if (auto a = q.queryOpt("SELECT x.`final_document_id` FROM `document_down_payments` x JOIN `documents` f ON f.`id` = "
                          "x.`final_document_id` WHERE x.`down_payment_document_id` = ? AND f.`status` <> 'cancelled'",
                          {out.Kopf}))
    out.Fakten.Abzuege[out.Kopf] = a->template get<int64_t>(0);
  out.Stand = GruppeRechnen(out.Fakten, bis);
  return out;
}

}  // namespace

Ausgangsgruppe AusgangsgruppeRechnen(db::Session& s, int64_t id, const std::string& bis) {
  return ausgangsgruppeRechnen(s, id, bis);
}
Ausgangsgruppe AusgangsgruppeRechnen(const db::DB& db, int64_t id, const std::string& bis) {
  return ausgangsgruppeRechnen(db, id, bis);
}

std::map<int64_t, AusgangSaldo> AusgangSaldenLautBuchungen(const db::DB& db, const std::vector<int64_t>& ids) {
  return ausgangSalden(db, ids);
}

std::map<int64_t, AusgangSaldo> AusgangSaldenLautBuchungen(db::Session& s, const std::vector<int64_t>& ids) {
  return ausgangSalden(s, ids);
}

std::string AusgangOffenSQL(const std::string& d) {
  return "(CASE WHEN " + d + ".`open_amount` IS NOT NULL THEN " + d + ".`open_amount` ELSE " + ohneForderungSQL(d) +
         " END)";
}

std::string AusgangOffenBedingungSQL(const std::string& d, bool nurForderung) {
  const std::string ohne = "(" + ohneForderungSQL(d) + ")";
  if (nurForderung)
    return "(" + d + ".`open_amount` > 0.005 OR (" + d + ".`open_amount` IS NULL AND " + ohne + " > 0.005))";
  return "(" + d + ".`open_amount` > 0.005 OR " + d + ".`open_amount` < -0.005 OR (" + d +
         ".`open_amount` IS NULL AND ABS(" + ohne + ") > 0.005))";
}

OffeneRechnungenSumme OffeneRechnungenGezaehlt(const db::DB& db, const std::vector<std::string>& status,
                                               const std::optional<std::vector<int64_t>>& betriebe) {
  OffeneRechnungenSumme out;
  if (betriebe && betriebe->empty()) return out;
  db::Params p;
  std::string sql = "SELECT COALESCE(SUM(`documents`), 0), COALESCE(SUM(`open_documents`), 0), "
                    "COALESCE(SUM(`open_cents`), 0) FROM `document_totals` WHERE `document_type` = 'invoice' AND "
                    "`is_locked` = 1";
  if (!status.empty()) {
    sql += " AND `status` IN (";
    for (size_t i = 0; i < status.size(); ++i) {
      sql += i ? ", ?" : "?";
      p.push_back(status[i]);
    }
    sql += ")";
  } else {
    sql += " AND `status` <> 'draft'";
  }
  if (betriebe) {
    sql += " AND `betrieb_id` IN (";
    for (size_t i = 0; i < betriebe->size(); ++i) {
      sql += i ? ", ?" : "?";
      p.push_back((*betriebe)[i]);
    }
    sql += ")";
  }
  const auto r = db.queryRow(sql, p);
  out.Rechnungen = std::llround(r.get<double>(0));
  out.Offen = std::llround(r.get<double>(1));
  out.Betrag = money::RoundN(r.get<double>(2) / 100.0, 2);
  return out;
}

KeptSumSQL FaelligVorSQL(const std::string& spalte, const std::vector<int64_t>& betriebe, const std::string& tag) {
  KeptSumSQL out;
  if (betriebe.empty()) {
    out.sql = "0";
    return out;
  }
  const std::string liste = db::platzhalter(betriebe.size());
  out.sql = "((SELECT COALESCE(SUM(s.`" + spalte + "`), 0) FROM `open_due_sums` s WHERE s.`betrieb_id` IN (" + liste +
            ")) - (SELECT COALESCE(SUM(t.`" + spalte + "`), 0) FROM `open_due_totals` t WHERE t.`betrieb_id` IN (" +
            liste + ") AND t.`due_date` >= ?))";
  for (int round = 0; round < 2; ++round)
    for (int64_t b : betriebe) out.params.emplace_back(b);
  out.params.emplace_back(tag);
  return out;
}

double AusgangOffen(const db::DB& db, int64_t id) {
  auto r = db.queryOpt("SELECT " + AusgangOffenSQL("d") + " FROM `documents` d WHERE d.`id` = ?", {id});
  if (!r) return 0;
  return money::RoundN(r->opt<double>(0).value_or(0), 2);
}

double AusgangOffenTx(db::Session& s, int64_t id) {
  // Within the transaction the kept figure is written only at its commit:
  // what the bookings say now is what it will hold.
  return money::RoundN(ausgangLautBuchungen(s, id).value_or(0), 2);
}

double AusgangOffenLautBuchungen(const db::DB& db, int64_t id) {
  return money::RoundN(ausgangLautBuchungen(db, id).value_or(0), 2);
}

namespace {

// Writes the figures of the documents that differ from what their bookings
// say; the invoices the credit notes among them correct, which move with
// them.
std::vector<int64_t> ausgangOffenSchreiben(db::Session& s, const std::vector<int64_t>& ids, size_t* geaendert = nullptr) {
  std::vector<int64_t> rechnungen;
  std::vector<db::Params> zeilen;
  for (const auto& [id, g] : ausgangLesen(s, ids)) {
    if (g.art.empty()) continue;
    std::optional<double> neu;
    if (g.saldo.Saldo) neu = money::RoundN(*g.saldo.Saldo, 2);
    // A change to or from NULL is a change.
    if (g.gehalten.has_value() != neu.has_value() || (neu && std::fabs(money::RoundN(*g.gehalten, 2) - *neu) > 0.004))
      zeilen.push_back({neu ? db::Value(*neu) : db::Value(), id});
    if (g.art == "credit_note" && g.eltern > 0) rechnungen.push_back(g.eltern);
  }
  if (!zeilen.empty()) s.execRows("UPDATE `documents` SET `open_amount` = ? WHERE `id` = ?", zeilen);
  if (geaendert) *geaendert = zeilen.size();
  return rechnungen;
}

}  // namespace

size_t AusgangOffenNachtragen(db::Session& s, const std::vector<int64_t>& ids) {
  size_t geaendert = 0;
  ausgangOffenSchreiben(s, ids, &geaendert);
  return geaendert;
}

void AusgangOffenNeu(db::Session& s, int64_t id) { ausgangOffenSchreiben(s, {id}); }

namespace {
// The figures set by their writer's own write (AusgangOffenGesetzt), per
// thread (a transaction runs on one): the transaction, the document and
// the transaction's count of writes just after it. A few are enough: the
// commit follows the write.
struct Gesetzt {
  uint64_t tx = 0;
  int64_t id = 0;
  uint64_t schreiben = 0;
  bool ohneSepa = false;
};
thread_local std::vector<Gesetzt> gesetzt;
constexpr size_t kGesetztHoechstens = 16;

// The word its writer gave for the document, while it stands: no write of
// the transaction came after it.
const Gesetzt* gesetztGilt(const db::Session& s, int64_t id) {
  for (auto it = gesetzt.rbegin(); it != gesetzt.rend(); ++it)
    if (it->tx == s.kennung() && it->id == id) return it->schreiben == s.schreibanweisungen() ? &*it : nullptr;
  return nullptr;
}
}  // namespace

void AusgangOffenGesetzt(db::Session& s, int64_t id, bool ohneSepaAuftrag) {
  if (!s.offeneTransaktion() || id <= 0) return;
  if (gesetzt.size() >= kGesetztHoechstens) gesetzt.erase(gesetzt.begin());
  gesetzt.push_back({s.kennung(), id, s.schreibanweisungen(), ohneSepaAuftrag});
}

bool AusgangOhneSepaAuftragGesetzt(const db::Session& s, int64_t id) {
  const Gesetzt* g = gesetztGilt(s, id);
  return g && g->ohneSepa;
}

void AusgangOffenVorziehen(db::Session& s, int64_t id) {
  if (!s.offeneTransaktion() || id <= 0 || gesetztGilt(s, id)) return;
  ausgangOffenSchreiben(s, {id});
  AusgangOffenGesetzt(s, id);
}

void AusgangOffenVormerken(db::Session& s, int64_t id) {
  if (id <= 0) return;
  db::vorCommit(s, "offen:beleg:" + std::to_string(id), [id](db::Session& t) {
    // A credit note's postings stand on its invoice's account: the invoice
    // it corrects moves with it. A figure its writer set, with nothing
    // written after it, is what the postings say (an invoice's: no
    // invoice moves with it).
    if (!gesetztGilt(t, id))
      for (const int64_t rechnung : ausgangOffenSchreiben(t, {id})) AusgangOffenVormerken(t, rechnung);
    // What the group owes moved: its SEPA orders follow in the same
    // transaction, after the figures are written.
    SepaGruppeVormerken(t, id);
  });
}

namespace {
// The commit's work for the document of a payment, once per payment.
std::string zahlungSchluessel(int64_t zahlungID) { return "offen:zahlung:" + std::to_string(zahlungID); }
}  // namespace

void BuchungOffenVormerken(db::Session& s, int64_t bookingID, const std::string& art, int64_t quelle) {
  // A new posting of a document's own kind names its document; no payment
  // names it yet (the one that will marks its document itself).
  if (quelle > 0) {
    for (const char* a : kBelegArten)
      if (art == a) return AusgangOffenVormerken(s, quelle);
    if (EingangsQuelle(art)) return EingangOffenVormerken(s, quelle);
    for (const char* a : kZahlungsArten)
      if (art == a)
        return db::vorCommit(s, zahlungSchluessel(quelle), [quelle](db::Session& t) {
          if (auto z = t.queryOpt("SELECT `document_id` FROM `payments` WHERE `id` = ?", {quelle}))
            AusgangOffenVormerken(t, z->get<int64_t>(0));
        });
  }
  BuchungOffenVormerken(s, bookingID);
}

void ZahlungOffenVormerken(db::Session& s, int64_t zahlungID, int64_t belegID) {
  if (zahlungID <= 0 || belegID <= 0) return;
  // The first asking of a key stands: the postings' own asking after it
  // finds it taken.
  db::vorCommit(s, zahlungSchluessel(zahlungID), [belegID](db::Session& t) { AusgangOffenVormerken(t, belegID); });
}

void BuchungOffenVormerken(db::Session& s, int64_t bookingID) {
  if (bookingID <= 0) return;
  // Resolved at the commit: the payment that names a posting may be written
  // after it, in the same transaction.
  db::vorCommit(s, "offen:buchung:" + std::to_string(bookingID), [bookingID](db::Session& t) {
    int64_t id = bookingID;
    for (int tiefe = 0; tiefe < 2; ++tiefe) {
      auto b = t.queryOpt("SELECT `source_type`, COALESCE(`source_id`, 0) FROM `bookings` WHERE `id` = ?", {id});
      if (!b) return;
      const std::string art = b->opt<std::string>(0).value_or("");
      const int64_t quelle = b->get<int64_t>(1);
      for (const auto& z : t.query("SELECT `document_id` FROM `payments` WHERE `main_db_source_id` = ? AND "
                                   "`main_db_source_type` = 'bookings'",
                                   {id}))
        AusgangOffenVormerken(t, z.get<int64_t>(0));
      // A reversal moves what the posting it reverses moved.
      if (art == "booking_storno") {
        id = quelle;
        continue;
      }
      if (quelle <= 0) return;
      for (const char* a : kBelegArten)
        if (art == a) AusgangOffenVormerken(t, quelle);
      for (const char* a : kZahlungsArten)
        if (art == a)
          if (auto z = t.queryOpt("SELECT `document_id` FROM `payments` WHERE `id` = ?", {quelle}))
            AusgangOffenVormerken(t, z->get<int64_t>(0));
      if (EingangsQuelle(art)) EingangOffenVormerken(t, quelle);
      return;
    }
  });
}

}  // namespace kh::finance
