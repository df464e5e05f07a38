#include "finance/ausgang_offen.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

#include "db/nach_commit.h"
#include "finance/eingang_offen.h"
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

// Lists are asked in parts of this many numbers.
constexpr size_t kListenTeil = 500;

template <class F>
void inTeilen(const std::vector<int64_t>& ids, F&& f) {
  for (size_t a = 0; a < ids.size(); a += kListenTeil)
    f(std::vector<int64_t>(ids.begin() + a, ids.begin() + std::min(ids.size(), a + kListenTeil)));
}

template <class Q>
std::map<int64_t, AusgangSaldo> ausgangSalden(Q& q, const std::vector<int64_t>& belege) {
  // Who counts with whom: every document with itself, a locked credit note
  // also with the invoice it corrects (its postings stand on that
  // invoice's account).
  std::map<int64_t, std::vector<int64_t>> zaehltFuer;
  for (int64_t id : belege) zaehltFuer[id].push_back(id);
  inTeilen(belege, [&](const std::vector<int64_t>& teil) {
    for (const auto& r : q.query("SELECT `id`, `parent_document_id` FROM `documents` WHERE `parent_document_id` IN (" +
                                 zahlen(teil) + ") AND `document_type` = 'credit_note' AND `is_locked` = 1"))
      zaehltFuer[r.template get<int64_t>(0)].push_back(r.template get<int64_t>(1));
  });
  std::vector<int64_t> mitglieder;
  for (const auto& [id, _] : zaehltFuer) mitglieder.push_back(id);
  // Their payments, and the postings those name (a bank line's).
  std::map<int64_t, int64_t> zahlungBeleg;
  std::vector<std::pair<int64_t, int64_t>> genannt;  // posting, document
  inTeilen(mitglieder, [&](const std::vector<int64_t>& teil) {
    for (const auto& r : q.query("SELECT `id`, `document_id`, COALESCE(`main_db_source_type`, ''), "
                                 "COALESCE(`main_db_source_id`, 0) FROM `payments` WHERE `document_id` IN (" +
                                 zahlen(teil) + ")")) {
      zahlungBeleg[r.template get<int64_t>(0)] = r.template get<int64_t>(1);
      if (r.template get<std::string>(2) == "bookings" && r.template get<int64_t>(3) > 0)
        genannt.emplace_back(r.template get<int64_t>(3), r.template get<int64_t>(1));
    }
  });
  struct Zeile {
    int64_t id, soll, haben;
    double betrag;
  };
  // The postings of each document, by their kind and source or by their id.
  std::map<int64_t, std::vector<Zeile>> jeBeleg;
  std::map<int64_t, Zeile> genannteZeilen;
  std::map<int64_t, std::pair<int64_t, int64_t>> forderung;  // document: first receivable (id, debit account)
  const std::string spalten = "SELECT `id`, `source_type`, COALESCE(`source_id`, 0), COALESCE(`debit_account_id`, 0), "
                              "COALESCE(`credit_account_id`, 0), `amount` FROM `bookings` WHERE ";
  const auto zeile = [](const db::Row& r) {
    return Zeile{r.template get<int64_t>(0), r.template get<int64_t>(3), r.template get<int64_t>(4),
                 r.template opt<double>(5).value_or(0)};
  };
  inTeilen(mitglieder, [&](const std::vector<int64_t>& teil) {
    for (const auto& r : q.query(spalten + "`source_type` IN " + artenListe(kBelegArten) + " AND `source_id` IN (" +
                                 zahlen(teil) + ") AND " + ausgangLebt("bookings"))) {
      const int64_t beleg = r.template get<int64_t>(2);
      const Zeile z = zeile(r);
      jeBeleg[beleg].push_back(z);
      if (r.template opt<std::string>(1).value_or("") == "invoice_receivable") {
        auto it = forderung.find(beleg);
        if (it == forderung.end() || z.id < it->second.first) forderung[beleg] = {z.id, z.soll};
      }
    }
  });
  std::vector<int64_t> zahlungen;
  for (const auto& [id, _] : zahlungBeleg) zahlungen.push_back(id);
  inTeilen(zahlungen, [&](const std::vector<int64_t>& teil) {
    for (const auto& r : q.query(spalten + "`source_type` IN " + artenListe(kZahlungsArten) + " AND `source_id` IN (" +
                                 zahlen(teil) + ") AND " + ausgangLebt("bookings")))
      jeBeleg[zahlungBeleg[r.template get<int64_t>(2)]].push_back(zeile(r));
  });
  std::vector<int64_t> genannteIDs;
  for (const auto& [b, _] : genannt) genannteIDs.push_back(b);
  std::sort(genannteIDs.begin(), genannteIDs.end());
  genannteIDs.erase(std::unique(genannteIDs.begin(), genannteIDs.end()), genannteIDs.end());
  inTeilen(genannteIDs, [&](const std::vector<int64_t>& teil) {
    // Only what no part above reads already.
    for (const auto& r : q.query(spalten + "`id` IN (" + zahlen(teil) + ") AND `source_type` NOT IN " +
                                 artenListe(kBelegArten) + " AND `source_type` NOT IN " + artenListe(kZahlungsArten) +
                                 " AND " + ausgangLebt("bookings")))
      genannteZeilen[r.template get<int64_t>(0)] = zeile(r);
  });
  // Each payment that names a posting brings it once.
  for (const auto& [b, beleg] : genannt)
    if (auto it = genannteZeilen.find(b); it != genannteZeilen.end()) jeBeleg[beleg].push_back(it->second);
  std::map<int64_t, AusgangSaldo> out;
  for (int64_t id : belege) {
    AusgangSaldo s;
    if (auto f = forderung.find(id); f != forderung.end()) {
      s.Konto = f->second.second;
      double saldo = 0;
      for (const auto& [mitglied, fuer] : zaehltFuer) {
        if (std::find(fuer.begin(), fuer.end(), id) == fuer.end()) continue;
        if (auto it = jeBeleg.find(mitglied); it != jeBeleg.end())
          for (const Zeile& z : it->second) saldo += (z.soll == s.Konto ? z.betrag : 0) - (z.haben == s.Konto ? z.betrag : 0);
      }
      s.Saldo = saldo;
    }
    out[id] = s;
  }
  return out;
}

// The figure of one document from its bookings, unrounded, and what the
// row needs to stand without a receivable.
template <class Q>
std::optional<double> ausgangLautBuchungen(Q& q, int64_t id) {
  const auto r = q.queryOpt("SELECT " + ohneForderungSQL("d") + " FROM `documents` d WHERE d.`id` = ?", {id});
  if (!r) return std::nullopt;
  const AusgangSaldo s = ausgangSalden(q, {id})[id];
  return s.Saldo ? *s.Saldo : r->template opt<double>(0).value_or(0);
}

}  // namespace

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
// say; the invoices the credit notes among them correct (0 for any other
// document), which move with them.
std::vector<int64_t> ausgangOffenSchreiben(db::Session& s, const std::vector<int64_t>& ids) {
  std::vector<int64_t> rechnungen;
  if (ids.empty()) return rechnungen;
  const auto salden = ausgangSalden(s, ids);
  std::vector<db::Params> zeilen;
  inTeilen(ids, [&](const std::vector<int64_t>& teil) {
    for (const auto& r : s.query("SELECT `id`, `open_amount`, `document_type`, COALESCE(`parent_document_id`, 0) FROM "
                                 "`documents` WHERE `id` IN (" + zahlen(teil) + ")")) {
      const int64_t id = r.get<int64_t>(0);
      const auto it = salden.find(id);
      std::optional<double> neu;
      if (it != salden.end() && it->second.Saldo) neu = money::RoundN(*it->second.Saldo, 2);
      const auto alt = r.opt<double>(1);
      // A change to or from NULL is a change.
      if (alt.has_value() != neu.has_value() || (alt && std::fabs(money::RoundN(*alt, 2) - *neu) > 0.004))
        zeilen.push_back({neu ? db::Value(*neu) : db::Value(), id});
      if (r.opt<std::string>(2).value_or("") == "credit_note" && r.get<int64_t>(3) > 0)
        rechnungen.push_back(r.get<int64_t>(3));
    }
  });
  if (!zeilen.empty()) s.execRows("UPDATE `documents` SET `open_amount` = ? WHERE `id` = ?", zeilen);
  return rechnungen;
}

}  // namespace

void AusgangOffenNachtragen(db::Session& s, const std::vector<int64_t>& ids) { ausgangOffenSchreiben(s, ids); }

void AusgangOffenNeu(db::Session& s, int64_t id) { ausgangOffenSchreiben(s, {id}); }

void AusgangOffenVormerken(db::Session& s, int64_t id) {
  if (id <= 0) return;
  db::vorCommit(s, "offen:beleg:" + std::to_string(id), [id](db::Session& t) {
    // A credit note's postings stand on its invoice's account: the invoice
    // it corrects moves with it.
    for (const int64_t rechnung : ausgangOffenSchreiben(t, {id})) AusgangOffenVormerken(t, rechnung);
  });
}

void BuchungOffenVormerken(db::Session& s, int64_t bookingID, const std::string& art, int64_t quelle) {
  // A new posting of a document's own kind names its document; no payment
  // names it yet (the one that will marks its document itself).
  if (quelle > 0) {
    for (const char* a : kBelegArten)
      if (art == a) return AusgangOffenVormerken(s, quelle);
    if (EingangsQuelle(art)) return EingangOffenVormerken(s, quelle);
    for (const char* a : kZahlungsArten)
      if (art == a)
        return db::vorCommit(s, "offen:zahlung:" + std::to_string(quelle), [quelle](db::Session& t) {
          if (auto z = t.queryOpt("SELECT `document_id` FROM `payments` WHERE `id` = ?", {quelle}))
            AusgangOffenVormerken(t, z->get<int64_t>(0));
        });
  }
  BuchungOffenVormerken(s, bookingID);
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
