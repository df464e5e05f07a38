#include "finance/ausgang_offen.h"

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

// The parts of the group's postings under the alias x, as the tables they
// are reached through and the conditions on them: the documents' own, their
// payments', and those the payments name (a bank line's posting); of the
// invoice and of its credit notes. Each part is reached from the document
// by an index and no posting is in two of them.
struct Teil {
  std::string von, wo;
};

// The kinds of a list as a table of their own (column `art`): joined on
// it, MariaDB finds each posting through the index on kind and source,
// where an IN list on the index's first column had it read the ledger
// whole.
std::string artenTabelle(const std::vector<const char*>& arten) {
  std::string out;
  for (const char* a : arten) out += std::string(out.empty() ? "(SELECT '" : " UNION ALL SELECT '") + a + "' AS `art`";
  return out + ")";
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

std::vector<Teil> gruppenTeile(const std::string& id) {
  const std::string gutschriften = "`documents` gx JOIN ";
  const std::string istGutschrift = "gx.`parent_document_id` = " + id +
                                    " AND gx.`document_type` = 'credit_note' AND gx.`is_locked` = 1";
  const std::string eigene = artenTabelle(kBelegArten) + " k JOIN `bookings` x ON x.`source_type` = k.`art` AND ";
  const std::string zahlungen = artenTabelle(kZahlungsArten) + " k JOIN `bookings` x ON x.`source_type` = k.`art` AND ";
  const std::string genannt = std::string("py.`main_db_source_type` = 'bookings' AND x.`source_type` NOT IN ") +
                              artenListe(kBelegArten) + " AND x.`source_type` NOT IN " + artenListe(kZahlungsArten);
  return {
      {eigene + "x.`source_id` = " + id, "1 = 1"},
      {gutschriften + eigene + "x.`source_id` = gx.`id`", istGutschrift},
      {"`payments` px JOIN " + zahlungen + "x.`source_id` = px.`id`", "px.`document_id` = " + id},
      {gutschriften + "`payments` px ON px.`document_id` = gx.`id` JOIN " + zahlungen + "x.`source_id` = px.`id`",
       istGutschrift},
      {"`payments` py JOIN `bookings` x ON x.`id` = py.`main_db_source_id`",
       "py.`document_id` = " + id + " AND " + genannt},
      {gutschriften + "`payments` py ON py.`document_id` = gx.`id` JOIN `bookings` x ON x.`id` = "
                      "py.`main_db_source_id`",
       istGutschrift + " AND " + genannt},
  };
}

}  // namespace

std::string AusgangKontoSQL(const std::string& id) {
  return "(SELECT h.`debit_account_id` FROM `bookings` h WHERE h.`source_type` = 'invoice_receivable' AND "
         "h.`source_id` = " + id + " AND " + ausgangLebt("h") + " ORDER BY h.`id` LIMIT 1)";
}

std::string AusgangBuchungssaldoSQL(const std::string& d) {
  const std::string konto = AusgangKontoSQL(d + ".`id`");
  std::string saldo;
  for (const auto& t : gruppenTeile(d + ".`id`"))
    saldo += std::string(saldo.empty() ? "(" : " + ") + "(SELECT COALESCE(SUM(CASE WHEN x.`debit_account_id` = " +
             konto + " THEN x.`amount` ELSE 0 END), 0) - COALESCE(SUM(CASE WHEN x.`credit_account_id` = " + konto +
             " THEN x.`amount` ELSE 0 END), 0) FROM " + t.von + " WHERE " + t.wo + " AND " + ausgangLebt("x") + ")";
  saldo += ")";
  return "(CASE WHEN " + konto + " IS NOT NULL THEN " + saldo + " END)";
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

}  // namespace

std::string AusgangOffenBuchungenSQL(const std::string& d) {
  return "(COALESCE(" + AusgangBuchungssaldoSQL(d) + ", " + ohneForderungSQL(d) + "))";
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
  auto r = s.queryOpt("SELECT " + AusgangOffenBuchungenSQL("d") + " FROM `documents` d WHERE d.`id` = ?", {id});
  if (!r) return 0;
  return money::RoundN(r->opt<double>(0).value_or(0), 2);
}

double AusgangOffenLautBuchungen(const db::DB& db, int64_t id) {
  auto r = db.queryOpt("SELECT " + AusgangOffenBuchungenSQL("d") + " FROM `documents` d WHERE d.`id` = ?", {id});
  if (!r) return 0;
  return money::RoundN(r->opt<double>(0).value_or(0), 2);
}

namespace {

// Writes the figure; the invoice a credit note corrects (0 for any other
// document).
int64_t ausgangOffenSchreiben(db::Session& s, int64_t id) {
  // Read first, then written: MariaDB refuses an update of `documents` whose
  // value reads `documents` (the credit notes of the group).
  auto r = s.queryOpt("SELECT " + AusgangBuchungssaldoSQL("d") + ", d.`document_type`, COALESCE(d.`parent_document_id`, 0) "
                      "FROM `documents` d WHERE d.`id` = ?",
                      {id});
  if (!r) return 0;
  db::Value wert;
  if (!r->at(0).isNull()) wert = money::RoundN(r->get<double>(0), 2);
  s.exec("UPDATE `documents` SET `open_amount` = ? WHERE `id` = ?", {wert, id});
  return r->opt<std::string>(1).value_or("") == "credit_note" ? r->get<int64_t>(2) : 0;
}

}  // namespace

void AusgangOffenNeu(db::Session& s, int64_t id) { ausgangOffenSchreiben(s, id); }

void AusgangOffenVormerken(db::Session& s, int64_t id) {
  if (id <= 0) return;
  db::vorCommit(s, "offen:beleg:" + std::to_string(id), [id](db::Session& t) {
    // A credit note's postings stand on its invoice's account: the invoice
    // it corrects moves with it.
    if (const int64_t rechnung = ausgangOffenSchreiben(t, id); rechnung > 0) AusgangOffenVormerken(t, rechnung);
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
