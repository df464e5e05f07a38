// Returned payments of sales documents and of transfers to suppliers.
#include "betriebe/zahlungen/rueckbuchung.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/beleg_intern.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/belege/forderungen_intern.h"
#include "common/strings.h"
#include "finance/geldtuer.h"
#include "finance/korrekturkonten.h"
#include "money/money.h"
#include "common/uhr.h"
#include "finance/ausgang_offen.h"

namespace kh::betriebe {

namespace {

double rbR2(double v) { return money::RoundN(v, 2); }

// Builds the posting number from zero-padded ids: business 1, year "2026", document 42, part "P"
// and payment 7 give "RB-1-2026-000042-P0007". The widths are minimums, so a longer id is written
// in full. The callers append "-G" for the fee posting.
std::string rbNummer(int64_t betrieb, const std::string& jahr, int64_t id, const char* teil, int64_t n) {
  char b[96];
  std::snprintf(b, sizeof b, "RB-%lld-%s-%06lld-%s%04lld", (long long)betrieb, jahr.c_str(), (long long)id, teil,
                (long long)n);
  return b;
}

db::Value rbTextOderNull(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }

// A returned payment's posting with its statement-line link; the caller
// adds business, accounts, number and source.
ExactBookingInput rbBuchung(const RueckbuchungMeta& m, const std::string& date, const std::string& text, double betrag) {
  ExactBookingInput in;
  in.BookingDate = in.ValueDate = date;
  in.Description = text;
  in.Amount = betrag;
  in.CreatedBy = m.UserID;
  in.BankAccountID = m.BankAccountID;
  in.ImportFileName = m.ImportFileName;
  in.ImportedAt = m.ImportedAt;
  in.BankImportMatchKey = m.BankImportMatchKey;
  return in;
}

}  // namespace

// Sorting by length before text gives numeric order for account numbers stored as strings: "4970"
// comes before "10007", which plain text order would reverse.
int64_t geldverkehrKonto(db::Session& s) {
  try {
    auto r = s.queryOpt(
        "SELECT `id` FROM `chart_of_accounts` WHERE `is_active` = 1 AND `report_key` = 'geldverkehr' AND "
        "`account_type` = 'expense' ORDER BY LENGTH(`account_number`), `account_number` LIMIT 1");
    return r ? r->get<int64_t>(0) : 0;
  } catch (const std::exception& e) {
    // A transient database error has to reach the caller; as 0 it would be reported as an account
    // missing from the chart. Other errors do count as "no account".
    if (db::isTransient(e)) throw;
    return 0;
  }
}

// ZahlungsrueckbuchungTx does not raise this event itself, because it ends before the caller's
// transaction is committed.
void BelegZahlungEntferntMelden(const DocumentRepository& repo, int64_t documentID) {
  repo.meldeBelegEreignis(documentID, "zahlung_entfernt");
}

// Works in a fixed order: lock, check, insert the payment, post, link both, then recompute paid
// amount and status. Some errors are thrown after rows were written, for instance a missing fee
// account, so the caller must let the exception roll the transaction back.
int64_t ZahlungsrueckbuchungTx(const DocumentRepository& repo, db::Tx& tx, int64_t documentID,
                               const std::string& rawDate, int64_t moneyAccountID, double amount, double fee,
                               const RueckbuchungMeta& m) {
  // Reads through r run in the caller's transaction, so paidSum at the end sees the payment
  // inserted here before it is committed.
  const DocumentRepository r = repo.mitTx(tx);
  const std::string date = Zahlungsdatum(rawDate);
  // The signs of amount and fee are dropped: -119 and 119 mean the same return. The direction
  // follows from the document and m.Erstattung alone.
  const double betrag = rbR2(std::abs(amount)), gebuehr = rbR2(std::abs(fee));
  if (betrag < 0.005) throw Error("Betrag fehlt");
  // The one door for money: the group's lock keeps a payment, refund or
  // credit note of the same moment from being lost.
  finance::Belegstand stand;
  try {
    stand = finance::AusgangSperren(tx, documentID);
  } catch (...) {
    belegFehlerWeiter("Beleg nicht gefunden");
  }
  Document d;
  // Read after the lock, because total, status and due date of this copy decide the posting and
  // the new status below.
  try {
    d = r.Get(documentID);
  } catch (...) {
    belegFehlerWeiter("Beleg nicht gefunden");
  }
  r.geschaeftsjahrOffenPruefen(date);
  // Rows of method 'credit' do not count: 50 by bank and 69 as credit allow a return of 50, not of
  // 60. The IS NULL test is needed because `<>` yields NULL for a payment without a method and
  // would drop it. Earlier returns of a direct debit are in the sum as negative amounts, so 119
  // paid and 119 returned leave nothing to return again.
  auto summe = tx.queryRow(
      "SELECT COALESCE(SUM(`amount`), 0) FROM `payments` WHERE `document_id` = ? AND (`method` IS NULL OR `method` <> "
      "'credit')",
      {documentID});
  // An invoice's refund is a negative payment: what came back of it must
  // have been paid out.
  const bool rueckErstattung = m.Erstattung && d.DocumentType == "invoice";
  if ((rueckErstattung ? -summe.get<double>(0) : summe.get<double>(0)) < betrag - 0.005)
    throw Error("zu " + d.DocumentNumber + " ist keine Zahlung über " + fzBetragKomma(betrag) +
                " € erfasst – zuerst die ursprüngliche Zahlung (Einzug bzw. Überweisung) zuordnen");
  Betrieb b;
  try {
    b = Repository(r.DB, &tx).Get(d.BetriebID);
  } catch (...) {
    belegFehlerWeiter("Betrieb nicht gefunden");
  }
  const bool gutschriftAbrechnung = d.DocumentType == "self_billing";
  // True when the money had left the bank and now comes back in. This decides the sides of the
  // posting and which account carries the fee.
  const bool ausgehend = d.TotalGross < 0 || gutschriftAbrechnung || rueckErstattung;
  int64_t gegen = 0;
  if (gutschriftAbrechnung) {
    // The payee's creditor account: the document's, the contact's, the business's.
    if (d.MainDBPayableAccountID && *d.MainDBPayableAccountID > 0) gegen = *d.MainDBPayableAccountID;
    // Each source is asked when the one before gave no account. A contact without a creditor
    // account reads as 0 and falls through to the business's.
    if (gegen <= 0 && d.ContactID && *d.ContactID > 0)
      if (auto c = tx.queryOpt("SELECT COALESCE(`creditor_account_id`, 0) FROM `contacts` WHERE `id` = ?",
                               {*d.ContactID}))
        gegen = c->get<int64_t>(0);
    if (gegen <= 0 && b.MainDBPayableAccountID) gegen = *b.MainDBPayableAccountID;
  } else {
    // The money returned is owed again on the receivable the group's
    // invoice was posted to, whatever the customer's account is today.
    const finance::Ursprungsbuchungen u = finance::UrsprungsBuchungen(
        tx, finance::Richtung::Verkauf, stand.Rechnung > 0 ? stand.Rechnung : documentID);
    // Without an original posting the customer's present receivable account is used; 0 then leads
    // to the "bitte manuell buchen" error below.
    gegen = u.Gebucht() ? u.Gegenkonto : r.resolveReceivableAccount(d.CustomerID, b).value_or(0);
  }
  // A down payment's receipt stands on its down-payment account, not on a
  // receivable: what came back is taken back from there.
  const bool anzahlung = d.DocumentType == "invoice" && d.InvoiceKind == "down_payment" && !ausgehend;
  // A down payment may pass without a counter account, since neither its posting nor its fee uses
  // gegen. The money account is required in every case.
  if ((!anzahlung && gegen < 1) || moneyAccountID < 1)
    throw Error("kein Debitoren- bzw. Kreditorenkonto ermittelbar – bitte manuell buchen");
  if (!r.Bookings) throw Error("Buchungsintegration nicht verfügbar");
  std::string text = m.Bezeichnung + " " + d.DocumentNumber;
  if (!m.Grund.empty()) text += " – " + m.Grund;
  int64_t zahlungID = 0;
  try {
    // The payment is inserted before the posting because its id becomes part of the booking number
    // and the posting's source id. The posting's id is written back into the payment further down.
    zahlungID = tx.exec("INSERT INTO `payments` (`document_id`, `payment_date`, `amount`, `method`, `reference`, "
                        "`notes`, `created_by`) VALUES (?, ?, ?, 'sepa_return', ?, ?, ?)",
                        {documentID, date, rueckErstattung ? betrag : -betrag, rbTextOderNull(m.Grund), text,
                         m.UserID > 0 ? db::Value(m.UserID) : db::Value()})
                    .lastInsertId;
  } catch (...) {
    belegFehlerWeiter("Rückbuchung am Beleg");
  }
  const std::string nummer = rbNummer(d.BetriebID, date.substr(0, 4), documentID, "P", zahlungID);
  const std::string quelle = gutschriftAbrechnung ? "self_billing_payment" : "invoice_payment";
  const int64_t kst = b.MainDBCostCenterID.value_or(0);
  // Return and fee share this helper, so both carry the payment's id as source, the document
  // number as reference and the business's cost centre.
  auto buchen = [&](const std::string& nr, int64_t soll, int64_t haben, double betr, const std::string& t) {
    ExactBookingInput in = rbBuchung(m, date, t, betr);
    in.BetriebID = d.BetriebID;
    in.DebitAccountID = soll;
    in.CreditAccountID = haben;
    in.CostCenterID = kst;
    in.BookingNumber = nr;
    in.Reference = d.DocumentNumber;
    in.SourceType = quelle;
    in.SourceID = zahlungID;
    return r.Bookings->CreateExactBookingTx(tx, in);
  };
  int64_t rueck = 0;
  // Splits the amount over the down-payment account and output VAT: of 119 at 19 %, 100 and 19 are
  // taken back and the bank gives 119. A fee is still posted by the common code below.
  if (anzahlung) {
    // its errors name themselves
    rueck = anzahlungRueckbuchungBuchen(r, d, b, betrag, moneyAccountID, date, m.UserID, nummer, text,
                                        rbBuchung(m, date, text, betrag));
  } else {
    try {
      // For incoming money the bank loses the full amount and the fee separately: 119 and 3 lower
      // it by 122. For outgoing money the bank receives the amount less the fee: 119 with a fee of
      // 2.50 debits it with 116.50, and the fee posting credits the other 2.50 to the same counter
      // account, which ends up with the full 119.
      rueck = ausgehend ? buchen(nummer, moneyAccountID, gegen, rbR2(betrag - gebuehr), text)
                        : buchen(nummer, gegen, moneyAccountID, betrag, text);
    } catch (...) {
      belegFehlerWeiter("Rückbuchung");
    }
  }
  BuchungsnotizErgaenzen(tx, rueck, m.Notes);
  // The fee account is looked up only when there is a fee, so a chart without it does not block a
  // return free of charge.
  if (gebuehr >= 0.005) {
    const int64_t konto = geldverkehrKonto(tx);
    if (konto < 1)
      throw Error("Konto „Nebenkosten des Geldverkehrs“ für die Rücklastschriftgebühr fehlt im Kontenplan");
    try {
      buchen(nummer + "-G", konto, ausgehend ? gegen : moneyAccountID, gebuehr, "Gebühr " + text);
    } catch (...) {
      belegFehlerWeiter("Rücklastschriftgebühr");
    }
  }
  tx.exec("UPDATE `payments` SET `main_db_source_type` = 'bookings', `main_db_source_id` = ? WHERE `id` = ?",
          {rueck, zahlungID});
  finance::AusgangOffenVormerken(tx, documentID);
  const double bezahlt = r.paidSum(documentID);
  std::string status = d.Status;
  // A cancelled document keeps its status. Otherwise the remaining payments decide: of 119, a
  // return of 50 leaves 69 and "partially_paid"; a full return gives "overdue" or "open". A fully
  // paid document with a negative total is "refunded" and never becomes "overdue".
  if (status != "cancelled") {
    const std::string heute = belegJetzt("%Y-%m-%d");
    if (bezahlt >= std::abs(d.TotalGross) - 0.005)
      status = d.TotalGross < 0 ? "refunded" : "paid";
    else if (bezahlt > 0.004)
      status = "partially_paid";
    else if (d.DueDate && d.DueDate->size() >= 10 && d.DueDate->substr(0, 10) < heute && d.TotalGross > 0)
      status = "overdue";
    else
      status = "open";
  }
  tx.exec("UPDATE `documents` SET `paid_amount` = ?, `status` = ? WHERE `id` = ?", {bezahlt, status, documentID});
  return rueck;
}

// Supplier invoices get no row in `payments` here: the check and the reduction work on the
// invoice's own `paid_amount`, and the new postings hang below the original payment posting.
int64_t RueckueberweisungTx(const DocumentRepository& repo, db::Tx& tx, int64_t invoiceID, const std::string& rawDate,
                            int64_t moneyAccountID, double amount, double fee, const RueckbuchungMeta& m) {
  const std::string date = Zahlungsdatum(rawDate);
  const double betrag = rbR2(std::abs(amount)), gebuehr = rbR2(std::abs(fee));
  // Holds the invoice row before `paid_amount` is read, so two returns at once cannot both
  // subtract from the same old value. SQLite has no FOR UPDATE, hence the dialect test.
  if (tx.dialect() == db::kMariaDB)
    tx.queryOpt("SELECT `id` FROM `incoming_invoices` WHERE `id` = ? FOR UPDATE", {invoiceID});
  auto e = tx.queryOpt(
      "SELECT `betrieb_id`, `invoice_number`, COALESCE(`paid_amount`, 0), `contact_id`, `main_db_cost_center_id`, "
      "COALESCE(`vendor_name`, '') FROM `incoming_invoices` WHERE `id` = ?",
      {invoiceID});
  if (!e) throw NotFound("Eingangsrechnung nicht gefunden: " + std::string(db::NoRows().what()));
  const int64_t betriebID = e->get<int64_t>(0);
  const std::string nummer = e->get<std::string>(1);
  const double bezahlt = e->get<double>(2);
  if (bezahlt < betrag - 0.005)
    throw Error("zu " + nummer + " ist keine Zahlung über " + fzBetragKomma(betrag) +
                " € erfasst – zuerst die Überweisung zuordnen");
  Betrieb b;
  try {
    b = Repository(repo.DB, &tx).Get(betriebID);
  } catch (...) {
    belegFehlerWeiter("Betrieb nicht gefunden");
  }
  // The supplier's creditor account when set and active, else the business's.
  int64_t kreditor = 0;
  if (!e->at(3).isNull())
    if (auto c = tx.queryOpt("SELECT c.`creditor_account_id` FROM `contacts` c JOIN `chart_of_accounts` a ON a.`id` = "
                             "c.`creditor_account_id` WHERE c.`id` = ? AND a.`is_active` = 1",
                             {e->get<int64_t>(3)}))
      kreditor = c->get<int64_t>(0);
  if (kreditor <= 0 && b.MainDBPayableAccountID) kreditor = *b.MainDBPayableAccountID;
  if (kreditor <= 0 || moneyAccountID <= 0)
    throw Error("die Rechnung wurde ohne Verbindlichkeitskonto direkt bezahlt gebucht – den Rückläufer bitte manuell "
                "buchen");
  // Finds the latest payment posting of the invoice itself. Returns and fees posted here have a
  // parent and are therefore skipped, so a second partial return hangs below the payment and not
  // below the first return.
  auto eigene = tx.queryOpt(
      "SELECT `id` FROM `bookings` WHERE `source_type` = 'incoming_invoice_payment' AND `source_id` = ? AND "
      "COALESCE(`parent_booking_id`, 0) = 0 AND COALESCE(`is_storno`, 0) = 0 AND COALESCE(`is_cancelled`, 0) = 0 "
      "ORDER BY `booking_date` DESC, `id` DESC LIMIT 1",
      {invoiceID});
  if (!eigene)
    throw Error("keine eigene Zahlungsbuchung zu " + nummer +
                " gefunden (bei der Buchung sofort bezahlt) – den Rückläufer bitte manuell buchen");
  const int64_t eltern = eigene->get<int64_t>(0);
  int64_t kst = e->at(4).isNull() ? 0 : e->get<int64_t>(4);
  if (kst <= 0) kst = b.MainDBCostCenterID.value_or(0);
  std::string text = m.Bezeichnung + " " + nummer;
  if (!m.Grund.empty()) text += " – " + m.Grund;
  text += " – " + e->get<std::string>(5);
  // There is no payment row whose id could end the number, so the last part is the clock's
  // nanosecond count modulo 10000: a count ending in 67890 gives 7890.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      uhr::jetzt().time_since_epoch())
                      .count();
  const std::string nr = rbNummer(b.ID, date.substr(0, 4), invoiceID, "", ns % 10000);
  if (!repo.Bookings) throw Error("Buchungsintegration nicht verfügbar");
  // Return and fee are both credited to the creditor account, so the supplier is owed the full
  // amount again: 100 with a fee of 2 is 98 from the bank and 2 from the fee account.
  auto buchen = [&](const std::string& n, int64_t soll, double betr, const std::string& t) {
    ExactBookingInput in = rbBuchung(m, date, t, betr);
    in.BetriebID = betriebID;
    in.DebitAccountID = soll;
    in.CreditAccountID = kreditor;
    in.CostCenterID = kst;
    in.BookingNumber = n;
    in.Reference = nummer;
    in.SourceType = "incoming_invoice_payment";
    in.SourceID = invoiceID;
    const int64_t id = repo.Bookings->CreateExactBookingTx(tx, in);
    tx.exec("UPDATE `bookings` SET `parent_booking_id` = ? WHERE `id` = ?", {eltern, id});
    return id;
  };
  int64_t rueck = 0;
  try {
    rueck = buchen(nr, moneyAccountID, rbR2(betrag - gebuehr), text);
  } catch (...) {
    belegFehlerWeiter("Rückbuchung");
  }
  BuchungsnotizErgaenzen(tx, rueck, m.Notes);
  if (gebuehr >= 0.005) {
    const int64_t konto = geldverkehrKonto(tx);
    if (konto < 1)
      throw Error("Konto „Nebenkosten des Geldverkehrs“ für die einbehaltene Gebühr fehlt im Kontenplan");
    try {
      buchen(nr + "-G", konto, gebuehr, "Gebühr " + text);
    } catch (...) {
      belegFehlerWeiter("einbehaltene Gebühr");
    }
  }
  double neu = rbR2(bezahlt - betrag);
  // The check above lets the return exceed the paid amount by up to half a cent; a rest below zero
  // or half a cent becomes exactly 0, which the update relies on to clear the date.
  if (neu < 0.005) neu = 0;
  // A partial return already turns "paid" into "booked"; other statuses stay. The payment date is
  // kept while something remains paid: 119 less 100 leaves 19 and the date, a further 19 leaves 0
  // and NULL.
  tx.exec("UPDATE `incoming_invoices` SET `status` = CASE WHEN `status` = 'paid' THEN 'booked' ELSE `status` END, "
          "`paid_amount` = ?, `payment_date` = CASE WHEN ? = 0 THEN NULL ELSE `payment_date` END WHERE `id` = ?",
          {neu, neu == 0 ? 0 : 1, invoiceID});
  return rueck;
}

}  // namespace kh::betriebe
