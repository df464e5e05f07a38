// Recording payments of sales documents. A payment, its posting, the new
// paid amount and status and a cash discount are written in one
// transaction, also in best-effort mode and for refunds: nothing half is
// ever left behind. The document row is locked first, so that payments
// running at the same time add up and settle at most one cash discount.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>

#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/beleg_intern.h"
#include "betriebe/belege/belege.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/payment_methods.h"
#include "common/log.h"
#include "common/strings.h"
#include "db/kept.h"
#include "finance/ausgang_offen.h"
#include "finance/erstattung.h"
#include "finance/geldtuer.h"
#include "finance/korrekturkonten.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::betriebe {

double OhneBestaetigungZahlbar(const Document& d) {
  return std::max(0.0, std::round((std::fabs(d.TotalGross) - d.PaidAmount) * 100) / 100);
}

double ZahlbetragAm(const Document& d, const std::string& datum) {
  const double offen = OhneBestaetigungZahlbar(d);
  if (d.TotalGross < 0 || offen <= 0.004) return offen;
  for (const auto& p : d.Payments)
    if (p.Method == "skonto") return offen;
  const DocumentSkontoInfo info = d.SkontoInfo();
  if (!info.Applicable || datum.substr(0, std::min<size_t>(10, datum.size())) > info.Deadline) return offen;
  const double mit = money::RoundN(offen - info.SkontoAmount, 2);
  return mit > 0.004 ? mit : offen;
}

UeberzahlungUnbestaetigt::UeberzahlungUnbestaetigt(double betrag, double offen)
    : Conflict("Überzahlung: der Betrag von " + fmtde::Money(betrag) + " übersteigt den offenen Betrag von " +
               fmtde::Money(offen) + " um " + fmtde::Money(money::RoundN(betrag - offen, 2)) +
               " – eine Zahlung über den offenen Betrag wird nur nach Bestätigung erfasst; die Zahlung wurde nicht "
               "erfasst"),
      Betrag(betrag),
      Offen(offen) {}


namespace {

bool zahlGueltigesDatum(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  int y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8, 2));
  if (m < 1 || m > 12 || d < 1) return false;
  static const int tage[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int max = tage[m - 1] + (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 1 : 0);
  return d <= max;
}

// Adds context but lets a deadlock through unchanged, so that the whole
// transaction is repeated.
std::string zahlNummer(const char* fmt, int64_t betrieb, const std::string& jahr, int64_t beleg, int64_t zahlung) {
  char b[96];
  std::snprintf(b, sizeof b, fmt, static_cast<long long>(betrieb), jahr.c_str(), static_cast<long long>(beleg),
                static_cast<long long>(zahlung));
  return b;
}

db::Value zahlTextOderNull(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }
db::Value zahlIdOderNull(int64_t v) { return v > 0 ? db::Value(v) : db::Value(); }

}  // namespace

std::string paymentBookingYear(const std::string& date) {
  if (date.size() >= 10 && zahlGueltigesDatum(date.substr(0, 10))) return date.substr(0, 4);
  if (date.size() >= 4) return date.substr(0, 4);
  return belegJetzt("%Y");
}

std::string Zahlungsdatum(const std::string& date) {
  const std::string t = trim(date);
  bool ok = t.size() >= 10 && (t.size() == 10 || t[10] == 'T' || t[10] == ' ') && zahlGueltigesDatum(t.substr(0, 10));
  if (!ok) throw Error("ungültiges Zahlungsdatum \"" + t + "\" (erwartet JJJJ-MM-TT)");
  return t.substr(0, 10);
}

std::string formatDateDESkonto(const std::string& date) {
  if (!zahlGueltigesDatum(date)) return date;
  return date.substr(8, 2) + "." + date.substr(5, 2) + "." + date.substr(0, 4);
}

double BelegZahlungen::paidSum(int64_t id) const {
  // What was settled before any payment counts as paid: a final invoice's
  // deducted down payments, and on the cancellation of one the same
  // deduction mirrored (kept with the sign of its total, as every reader of
  // the amount asked takes it).
  auto r = q1("SELECT COALESCE((SELECT SUM(`amount`) FROM `payments` WHERE `document_id` = ?), 0) + "
              "ABS(COALESCE(`prepaid_amount`, 0)) FROM `documents` WHERE `id` = ?",
              {id, id});
  if (!r) throw db::NoRows();
  return money::RoundN(r->get<double>(0), 2);
}

void BelegSpeicher::belegZeileSperren(int64_t id) const {
  // SQLite's write transaction holds the whole database already.
  if (dialect() == db::kMariaDB || (Tx && Tx->dialect() == db::kMariaDB))
    q1("SELECT `id` FROM `documents` WHERE `id` = ? FOR UPDATE", {id});
}

std::string BelegZahlungen::paymentMethodLabel(int64_t betriebID, const std::string& key) const {
  const std::string k = trim(key);
  if (k.empty()) return "";
  // kept with the business: asked for every payment
  const std::string sql =
      "SELECT `label` FROM `betrieb_payment_methods` WHERE `betrieb_id` = ? AND `method_key` = ? ORDER BY `id` LIMIT 1";
  const db::Rows z = db::behalteneZeilen(DB, Tx, daten::kBetriebe, sql, {betriebID, k});
  const db::Row* r = z.empty() ? nullptr : &z.front();
  if (r && !r->at(0).isNull() && !trim(r->get<std::string>(0)).empty()) return trim(r->get<std::string>(0));
  return NormalizePaymentMethodLabel(k);
}

int64_t BelegZahlungen::createPaymentBooking(int64_t betriebID, int64_t debitID, int64_t creditID,
                                                 int64_t costCenterID, const std::string& number,
                                                 const std::string& date, double amount,
                                                 const std::string& description, const std::string& reference,
                                                 const std::string& sourceType, int64_t sourceID, int64_t createdBy,
                                                 const PaymentMeta& m) const {
  ExactBookingInput in;
  in.BetriebID = betriebID;
  in.DebitAccountID = debitID;
  in.CreditAccountID = creditID;
  in.CostCenterID = costCenterID;
  in.BookingNumber = number;
  in.BookingDate = in.ValueDate = date;
  in.Description = description;
  in.Reference = reference;
  in.Amount = amount;
  in.SourceType = sourceType;
  in.SourceID = sourceID;
  in.CreatedBy = createdBy;
  in.BankAccountID = m.BankAccountID;
  in.ImportFileName = m.ImportFileName;
  in.ImportedAt = m.ImportedAt;
  in.BankImportMatchKey = m.BankImportMatchKey;
  if (Tx) return Bookings->CreateExactBookingTx(*Tx, in);
  return DB.transaction([&](db::Tx& tx) { return Bookings->CreateExactBookingTx(tx, in); });
}

void BelegZahlungen::RecordPayment(int64_t id, const std::string& date, double amount, int64_t moneyAccountID,
                                       int64_t userID, const PaymentMeta& meta) const {
  recordPaymentKern(id, date, amount, moneyAccountID, userID, meta);
  meldeBelegEreignis(id, "zahlung");
}

void BelegZahlungen::RecordPaymentTx(db::Tx& tx, int64_t id, const std::string& date, double amount,
                                         int64_t moneyAccountID, int64_t userID, const PaymentMeta& meta) const {
  mitTx(tx).RecordPayment(id, date, amount, moneyAccountID, userID, meta);
}

void BelegZahlungen::recordPaymentKern(int64_t id, const std::string& rawDate, double amount,
                                           int64_t moneyAccountID, int64_t userID, const PaymentMeta& m) const {
  // whatever the source (form, bank import), a payment beyond what any
  // document can carry is refused before anything is written
  fmtde::betragPruefen(amount, "Betrag");
  const std::string date = Zahlungsdatum(rawDate);
  if (!Tx) {
    // Every mode runs in one transaction: a payment without its status, or a
    // status without its payment, would be a lost or invented amount.
    db::mitWiederholung([&] {
      std::optional<db::Tx> tx;
      try {
        tx.emplace(DB.begin());
      } catch (...) {
        belegFehlerWeiter("Zahlung konnte nicht erfasst werden");
      }
      PaymentResult zwischen;
      PaymentMeta mm = m;
      mm.Result = &zwischen;
      mitTx(*tx).recordPaymentKern(id, date, amount, moneyAccountID, userID, mm);
      try {
        tx->commit();
      } catch (...) {
        belegFehlerWeiter("Zahlung konnte nicht gespeichert werden");
      }
      if (m.Result) *m.Result = zwischen;
    });
    return;
  }

  // The one door for money: the document's group is locked before anything
  // of it is read, and what the payment may take is read under that lock.
  // The payment takes the head's amounts, status and terms, never its
  // lines, read with the state in the same statement.
  finance::Belegstand stand;
  Document d;
  try {
    const finance::Mitlesen kopf{.spalten = belegKopfSpalten(Tx->dialect()),
                                 .joins = kBelegKopfJoins,
                                 .lesen = [&](const db::Row& z, size_t ab) { d = kopfAus(z, ab); },
                                 .sepaAuftrag = true};
    stand = finance::AusgangSperren(*Tx, id, &kopf);
  } catch (...) {
    belegFehlerWeiter("Rechnung nicht gefunden");
  }
  if (!d.IsLocked)
    throw Error("die Rechnung muss zuerst finalisiert werden, bevor eine Zahlung erfasst werden kann");
  if (!(amount > 0)) throw Error("der Zahlbetrag muss größer als 0 sein");
  const bool anzahlung = d.InvoiceKind == "down_payment";
  if (anzahlung && d.Status == "billed") {
    // The unpaid rest of a set-off down payment is owed through its final
    // invoice: the money settles that invoice, never a second receivable.
    const int64_t schluss = SchlussrechnungDerAnzahlung(ganz(), id);
    if (schluss <= 0 || schluss == id)
      throw Error("die Anzahlungsrechnung " + d.DocumentNumber +
                  " ist in einer Schlussrechnung verrechnet – bitte die Zahlung der Schlussrechnung zuordnen");
    PaymentMeta weiter = m;
    const std::string vermerk = "Zahlung auf Anzahlungsrechnung " + d.DocumentNumber + ", verrechnet mit der Schlussrechnung";
    weiter.Notes = m.Notes.empty() ? vermerk : m.Notes + "\n" + vermerk;
    recordPaymentKern(schluss, date, amount, moneyAccountID, userID, weiter);
    if (m.Result) {
      m.Result->UmgeleitetAuf = schluss;
      try {
        m.Result->UmgeleitetNummer = GetKopf(schluss).DocumentNumber;
      } catch (...) {
        belegFehlerWeiter("Schlussrechnung nicht gefunden");
      }
    }
    return;
  }
  // A refund pays back what the invoice received beyond its total, and
  // never more: the rest would be money the customer was not owed.
  const bool rueckzahlung = m.Erstattung && d.DocumentType == "invoice";
  // A written-off or cancelled document takes no money, whichever door
  // brings it, and money from the customer beside a direct debit on its
  // way only what the debit leaves open.
  const bool eingang = !rueckzahlung && d.TotalGross > 0 && d.DocumentType != "self_billing";
  finance::ZahlungZulassen(stand, eingang ? amount : 0, m.SepaLastschriftEingang);
  // Money to the customer: what leaves now, with what was refunded and what
  // any door of the document's group queued by SEPA or exported, never
  // exceeds what is due back, read under the group's lock.
  // A credit note's payout beyond it, with nothing on its way, is an
  // overpayment the user may confirm (below); an invoice's refund never.
  std::optional<double> auszahlbar;
  if (m.AnteilDerRechnungserstattung) {
    auszahlbar = amount;
  } else if (rueckzahlung || (d.TotalGross < 0 && d.DocumentType != "self_billing")) {
    const finance::Erstattungsstand e = finance::ErstattungLesen(*Tx, id, m.SepaErstattungAusgefuehrt);
    if (rueckzahlung && e.Faellig < 0.005)
      throw Error("auf der Rechnung " + d.DocumentNumber +
                  " ist nichts zu erstatten; die Erstattung wurde nicht erfasst");
    const double unterwegs = money::RoundN(e.Unterwegs + e.AndereUnterwegs, 2);
    auszahlbar = e.VonHand();
    if (amount > e.VonHand() + 0.005) {
      if (unterwegs > 0.004)
        throw Error("für " + d.DocumentNumber + " ist bereits eine SEPA-Erstattung über " + fmtde::Money(unterwegs) +
                    " vorgemerkt oder exportiert; zu erstatten sind " + fmtde::Money(e.VonHand()) +
                    " – die Erstattung wurde nicht erfasst");
      if (rueckzahlung)
        throw Error("die Erstattung von " + fmtde::Money(amount) + " übersteigt den zu erstattenden Betrag von " +
                    fmtde::Money(e.VonHand()) + " um " + fmtde::Money(money::RoundN(amount - e.VonHand(), 2)) +
                    "; die Erstattung wurde nicht erfasst");
    }
  }
  // A self-billing payout in a SEPA file is money on its way to the payee:
  // beside it only what it leaves unpaid (its own statement line is it).
  if (d.DocumentType == "self_billing" && !m.SepaErstattungAusgefuehrt)
    if (auto a = q1("SELECT `amount` FROM `sepa_requests` WHERE `source_type` = 'self_billing' AND `source_id` = ? "
                    "AND `status` = 'exported'",
                    {id});
        a && amount > money::RoundN(std::fabs(d.TotalGross) - std::fabs(d.PaidAmount) - a->get<double>(0), 2) + 0.005)
      throw Conflict("die Auszahlung der Abrechnungsgutschrift " + d.DocumentNumber + " über " +
                     fmtde::Money(a->get<double>(0)) +
                     " ist bereits in einer SEPA-Datei exportiert; die Zahlung wurde nicht erfasst");
  std::vector<int64_t> gutschriftBuchungen;
  if (rueckzahlung) {
    // What is due back on an invoice counts its credit notes: the part
    // beyond what the invoice itself received too much is their amount,
    // paid out on them, oldest first, in this transaction, so that each
    // document's refund is booked where its receivable stands.
    // A down payment's refund is all its credit notes': what it received
    // leaves the down-payment account with its VAT on them, never on the
    // down payment itself (that would book a second receipt).
    double eigen = anzahlung ? 0.0 : std::max(0.0, money::RoundN(d.PaidAmount - d.TotalGross, 2));
    double rest = money::RoundN(amount - eigen, 2);
    if (rest > 0.005) {
      PaymentMeta gm = m;
      PaymentResult teilErgebnis;
      gm.Result = &teilErgebnis;
      // Paid out on a credit note, the money is that credit note's, not an
      // invoice's refund.
      bool& aufRechnung = gm.Erstattung;
      aufRechnung = false;
      // The invoice's exported transfer is settled on the invoice below.
      gm.SepaErstattungAusgefuehrt = false;
      gm.AnteilDerRechnungserstattung = true;
      // What the invoice's own SEPA refund holds is this money (its
      // exported transfer's line, or refused above beside an open one): on
      // its credit notes it is no other door's.
      const double eigenUnterwegs = finance::ErstattungLesen(*Tx, id).Unterwegs;
      for (const auto& g : q("SELECT d.`id`, ROUND(ABS(COALESCE(d.`total_gross`, 0)) - COALESCE(d.`paid_amount`, 0), "
                             "2) FROM `documents` d WHERE d.`parent_document_id` = ? AND d.`document_type` = "
                             "'credit_note' AND d.`is_locked` = 1 AND d.`status` IN ('open', 'sent', "
                             "'partially_paid') ORDER BY d.`document_date`, d.`id`",
                             {id})) {
        // What the credit note's own SEPA refund, or another credit note's,
        // is taking stays theirs.
        const finance::Erstattungsstand ge = finance::ErstattungLesen(*Tx, g.get<int64_t>(0));
        const double andere = std::max(0.0, money::RoundN(ge.AndereUnterwegs - eigenUnterwegs, 2));
        const double teil =
            std::min(rest, std::max(0.0, money::RoundN(ge.Faellig - ge.Unterwegs - andere, 2)));
        if (teil < 0.005) continue;
        recordPaymentKern(g.get<int64_t>(0), date, teil, moneyAccountID, userID, gm);
        if (teilErgebnis.BookingID > 0) gutschriftBuchungen.push_back(teilErgebnis.BookingID);
        rest = money::RoundN(rest - teil, 2);
        if (rest < 0.005) break;
      }
      if (anzahlung && rest > 0.005)
        throw Error("die Erstattung von " + fmtde::Money(money::RoundN(amount, 2)) +
                    " übersteigt, was die Gutschriften der Anzahlungsrechnung " + d.DocumentNumber +
                    " noch zu erstatten haben, um " + fmtde::Money(rest) + "; die Erstattung wurde nicht erfasst");
      // Paid out on the invoice: its own excess, and what no credit note took.
      amount = money::RoundN(eigen + std::max(0.0, rest), 2);
      if (amount < 0.005) {
        // The exported SEPA order this refund records is settled with it.
        if (m.SepaErstattungAusgefuehrt)
          x("UPDATE `sepa_requests` SET `status` = 'paid' WHERE `source_type` = 'betrieb_refund' AND `source_id` = ? AND "
            "`status` = 'exported'",
            {id});
        // All of it went to the credit notes: their last payment stands for it.
        if (m.Result) {
          *m.Result = PaymentResult{};
          m.Result->PaymentID = teilErgebnis.PaymentID;
          if (!gutschriftBuchungen.empty()) {
            m.Result->BookingID = gutschriftBuchungen.front();
            m.Result->GutschriftBookingIDs.assign(gutschriftBuchungen.begin() + 1, gutschriftBuchungen.end());
          }
        }
        return;
      }
    }
  }
  // More than is open is money the customer did not owe: it is taken only
  // when the user saw and confirmed it, whichever door brings it. Open is
  // what the ledger holds for the invoice's group, read under its lock.
  const double offen = d.DocumentType == "invoice" && !anzahlung ? stand.OffenHoechstens()
                                                                 : auszahlbar.value_or(OhneBestaetigungZahlbar(d));
  if (!rueckzahlung && amount > offen + 0.005 && !m.UeberzahlungBestaetigt)
    throw UeberzahlungUnbestaetigt(amount, offen);
  ganz().geschaeftsjahrOffenPruefen(date);

  const std::string method = m.Method.empty() ? "bank_transfer" : m.Method;
  // Paid back on a credit note of a down payment, the money leaves the
  // down-payment account it came in on: no receivable ever held it.
  int64_t erstattungAufAnzahlung = 0;
  if (d.DocumentType == "credit_note" && d.ParentDocumentID.value_or(0) > 0) {
    auto e = q1("SELECT COALESCE(`invoice_kind`, '') FROM `documents` WHERE `id` = ?", {*d.ParentDocumentID});
    if (e && e->get<std::string>(0) == "down_payment") erstattungAufAnzahlung = *d.ParentDocumentID;
  }
  const bool bestEffort = m.BookingBestEffort && !anzahlung && erstattungAufAnzahlung == 0;
  Betrieb b;
  try {
    b = Repository(DB, Tx).Get(d.BetriebID);
  } catch (...) {
    belegFehlerWeiter("Betrieb nicht gefunden");
  }
  if (!Bookings && !bestEffort) throw Error("Buchungsintegration nicht verfügbar");

  const bool gutschriftAbrechnung = d.DocumentType == "self_billing";
  int64_t gegen = 0;
  if (gutschriftAbrechnung) {
    // The payee's creditor account: the business's default payables account.
    if (b.MainDBPayableAccountID && *b.MainDBPayableAccountID > 0) gegen = *b.MainDBPayableAccountID;
    if (gegen <= 0 && !bestEffort) throw Error("kein Kreditoren-Konto ermittelbar");
  } else {
    if (b.MainDBReceivableAccountID && *b.MainDBReceivableAccountID > 0) {
      auto r = ganz().resolveReceivableAccount(d.CustomerID, b);
      if (r && *r > 0) gegen = *r;
      // Money settles (or a refund reopens) the receivable the group's
      // invoice was posted to, whatever account the customer or the
      // business would give today. The account of today is the invoice's
      // as a rule (the ledger's, read under the lock): its postings are
      // read only where the two differ.
      if (!anzahlung && erstattungAufAnzahlung == 0 && gegen != stand.Forderungskonto) {
        const finance::Ursprungsbuchungen u =
            finance::UrsprungsBuchungen(*Tx, finance::Richtung::Verkauf, stand.Rechnung > 0 ? stand.Rechnung : id);
        if (u.Gebucht()) gegen = u.Gegenkonto;
      }
    }
    // A down payment posts against the down-payment account instead.
    if (gegen <= 0 && !bestEffort && !anzahlung && erstattungAufAnzahlung == 0)
      throw Error("kein Debitoren-Konto ermittelbar");
  }
  const int64_t kostenstelle = b.MainDBCostCenterID && *b.MainDBCostCenterID > 0 ? *b.MainDBCostCenterID : 0;

  int64_t zahlungID = 0;
  try {
    zahlungID = x("INSERT INTO `payments` (`document_id`, `payment_date`, `amount`, `method`, `reference`, `notes`, "
                  "`created_by`) VALUES (?, ?, ?, ?, ?, ?, ?)",
                  {id, date, rueckzahlung ? -amount : amount, method, zahlTextOderNull(m.Reference),
                   zahlTextOderNull(m.Notes),
                   zahlIdOderNull(userID)})
                    .lastInsertId;
  } catch (...) {
    belegFehlerWeiter("Zahlung konnte nicht erfasst werden");
  }

  const bool erstattung = d.TotalGross < 0;
  // Where the payment came from (bank import, reference, method): the same
  // words for a down payment's booking as for any other.
  std::string zusatz;
  if (!m.DescriptionSuffix.empty()) {
    zusatz = m.DescriptionSuffix;
  } else {
    if (!m.Reference.empty()) zusatz += " (Ref: " + m.Reference + ")";
    const std::string label = paymentMethodLabel(d.BetriebID, method);
    if (!label.empty()) zusatz += " [" + label + "]";
  }
  std::string text = (gutschriftAbrechnung ? "Auszahlung Abrechnungsgutschrift " : "Zahlungseingang Rechnung ") +
                     d.DocumentNumber + zusatz;
  if (!m.DescriptionOverride.empty()) text = m.DescriptionOverride;
  if (erstattung) text = "Erstattung Gutschrift " + d.DocumentNumber + " – " + d.CustomerName;
  if (rueckzahlung) text = "Erstattung Rechnung " + d.DocumentNumber + " – " + d.CustomerName;

  int64_t buchungID = 0;
  // Where the posting moves the group's receivable: the figure it leaves
  // there, without reading the ledger again.
  std::optional<double> offenDanach;
  if (anzahlung) {
    buchungID = anzahlungZahlungBuchen(ganz(), d, b, amount, moneyAccountID, date, userID, zusatz);
  } else if (erstattungAufAnzahlung > 0) {
    buchungID = anzahlungErstattungBuchen(ganz(), d, erstattungAufAnzahlung, b, amount, moneyAccountID, date, userID,
                                          zusatz);
  } else if (Bookings && gegen > 0 && moneyAccountID > 0) {
    const bool gegenImSoll = gutschriftAbrechnung ? false : erstattung || rueckzahlung;
    const int64_t soll = gutschriftAbrechnung ? gegen : (gegenImSoll ? gegen : moneyAccountID);
    const int64_t haben = gutschriftAbrechnung ? moneyAccountID : (gegenImSoll ? moneyAccountID : gegen);
    const std::string nummer =
        zahlNummer("ZE-%lld-%s-%06lld-P%04lld", d.BetriebID, paymentBookingYear(date), id, zahlungID);
    // The posting moves this document's figure: named here, the commit
    // need not look the payment up.
    if (!gutschriftAbrechnung) finance::ZahlungOffenVormerken(*Tx, zahlungID, id);
    try {
      buchungID = createPaymentBooking(d.BetriebID, soll, haben, kostenstelle, nummer, date, amount, text,
                                       d.DocumentNumber,
                                       gutschriftAbrechnung ? "self_billing_payment" : "invoice_payment", zahlungID,
                                       userID, m);
      if (stand.Forderungskonto > 0 && haben == stand.Forderungskonto)
        offenDanach = money::RoundN(stand.Offen - amount, 2);
      else if (stand.Forderungskonto > 0 && soll == stand.Forderungskonto)
        offenDanach = money::RoundN(stand.Offen + amount, 2);
    } catch (...) {
      // Best effort keeps a payment only where no posting accounts exist
      // (below); a posting the ledger refused or could not write (a full
      // disk) leaves no payment either, and the caller is told why.
      belegFehlerWeiter("Zahlung konnte nicht gebucht werden");
    }
    if (buchungID > 0 && !m.Notes.empty()) {
      try {
        x("UPDATE `bookings` SET `notes` = CASE WHEN `notes` IS NULL OR `notes` = '' THEN ? ELSE " +
              std::string(Tx->dialect() == db::kMariaDB ? "CONCAT(`notes`, '\\n', ?)" : "`notes` || char(10) || ?") +
              " END WHERE `id` = ?",
          {m.Notes, m.Notes, buchungID});
      } catch (const std::exception& e) {
        if (db::isTransient(e)) throw;
        log::line(log::kFehler, "Notiz an Zahlungsbuchung " + std::to_string(buchungID) + ": " + e.what());
      }
    }
  } else if (!bestEffort) {
    throw Error("Zahlung konnte nicht gebucht werden: Buchungskonto fehlt");
  } else {
    log::line(log::kWarnung, "Zahlungsbuchung für Beleg " + std::to_string(id) + " übersprungen: Buchungskonto fehlt");
  }
  if (buchungID > 0)
    x("UPDATE `payments` SET `main_db_source_type` = 'bookings', `main_db_source_id` = ? WHERE `id` = ?",
      {buchungID, zahlungID});
  offenVormerken(id);
  // The exported SEPA order this payment records is settled with it.
  if (m.SepaErstattungAusgefuehrt)
    x("UPDATE `sepa_requests` SET `status` = 'paid' WHERE `source_type` IN ('betrieb_refund', 'self_billing') AND "
      "`source_id` = ? AND `status` = 'exported'",
      {id});
  if (m.SepaLastschriftEingang)
    x("UPDATE `sepa_requests` SET `status` = 'paid' WHERE `source_type` = 'betrieb_invoice' AND `source_id` = ? AND "
      "`status` = 'exported'",
      {id});

  // What the payments give the document: as read under the lock, with this
  // payment (the only one of this document written since).
  const double bezahlt = money::RoundN(stand.Gezahlt + (rueckzahlung ? -amount : amount), 2);
  std::string status = d.Status;
  if (status != "cancelled" && status != "refunded") {
    // Where the ledger holds the invoice's receivable, its state follows
    // what the receivable still holds (a payment whose posting was
    // reversed no longer counts), else the payments it carries.
    bool voll = bezahlt >= std::abs(d.TotalGross) - 0.005;
    if (stand.MitForderung && d.DocumentType == "invoice" && !anzahlung && buchungID > 0)
      voll = (offenDanach ? *offenDanach : finance::AusgangOffenTx(*Tx, id)) <= 0.005;
    status = voll ? (erstattung ? "refunded" : "paid") : "partially_paid";
  }
  try {
    // The figure the posting leaves, where it is known, goes with the same
    // write: the kept figure's check at the commit then finds it as the
    // postings say and writes the document (and the kept counts its
    // triggers move) no second time.
    if (offenDanach && buchungID > 0) {
      x("UPDATE `documents` SET `paid_amount` = ?, `status` = ?, `open_amount` = ? WHERE `id` = ?",
        {bezahlt, status, *offenDanach, id});
      // Read under the lock and moved by this posting alone: the commit
      // reads the postings again only if something is written after it. A
      // refund may have paid the group's credit notes since the lock read
      // (their postings stand on this invoice's account): the commit reads
      // those.
      // Nor its SEPA orders, where the lock found none: the payment wrote
      // none since (its payment, posting and link, the document's money and
      // state).
      if (d.DocumentType == "invoice" && !rueckzahlung) finance::AusgangOffenGesetzt(*Tx, id, !stand.SepaAuftrag);
    } else {
      x("UPDATE `documents` SET `paid_amount` = ?, `status` = ? WHERE `id` = ?", {bezahlt, status, id});
    }
  } catch (...) {
    belegFehlerWeiter("Zahlung nicht erfasst: die Rechnung konnte nicht aktualisiert werden");
  }
  if (m.Result) {
    *m.Result = PaymentResult{};
    m.Result->PaymentID = zahlungID;
    m.Result->BookingID = buchungID;
    m.Result->GutschriftBookingIDs = gutschriftBuchungen;
  }
  if (anzahlung) AnzahlungsabzugNachziehen(ganz(), id);
  if (anzahlung || erstattung || rueckzahlung || method == "skonto") return;
  SkontoErgebnis s = maybeApplySkonto(d, b, gegen, date, userID);
  if (s.Applied && m.Result) {
    m.Result->SkontoApplied = true;
    m.Result->SkontoGross = s.Amount;
    m.Result->SkontoPaymentID = s.PaymentID;
    m.Result->SkontoBookingIDs = s.BookingIDs;
    m.Result->SkontoPct = s.Pct;
    m.Result->SkontoDeadline = s.Deadline;
    m.Result->SkontoHinweis = s.Hinweis;
  }
}

std::vector<Payment> BelegZahlungen::ListPayments(int64_t id) const {
  std::vector<Payment> out;
  db::Rows rows;
  try {
    rows = DB.query(
        "SELECT p.`id`, p.`payment_date`, p.`amount`, p.`method`, m.`label`, p.`reference`, p.`notes`, "
        "p.`main_db_source_type`, p.`main_db_source_id`, p.`created_at`, b.`booking_number`, b.`booking_date`, "
        "da.`account_number`, da.`name`, ca.`account_number`, ca.`name`, CASE WHEN d.`status` = 'written_off' OR "
        "d.`written_off_at` IS NOT NULL THEN 1 ELSE 0 END FROM `payments` p "
        "JOIN `documents` d ON d.`id` = p.`document_id` "
        "LEFT JOIN `betrieb_payment_methods` m ON m.`betrieb_id` = d.`betrieb_id` AND m.`method_key` = p.`method` "
        "LEFT JOIN `bookings` b ON p.`main_db_source_type` = 'bookings' AND b.`id` = p.`main_db_source_id` "
        "LEFT JOIN `chart_of_accounts` da ON da.`id` = b.`debit_account_id` "
        "LEFT JOIN `chart_of_accounts` ca ON ca.`id` = b.`credit_account_id` "
        "WHERE p.`document_id` = ? ORDER BY p.`payment_date` DESC, p.`id` DESC",
        {id});
  } catch (...) {
    belegFehlerWeiter("Zahlungshistorie laden fehlgeschlagen");
  }
  for (const auto& r : rows) {
    Payment p;
    p.ID = r.get<int64_t>(0);
    p.PaymentDate = normalizeDate(r.at(1)).substr(0, 10);
    p.Amount = r.get<double>(2);
    p.Method = r.get<std::string>(3);
    const std::string label = r.at(4).isNull() ? "" : trim(r.get<std::string>(4));
    p.MethodLabel = label.empty() ? NormalizePaymentMethodLabel(p.Method) : label;
    p.Reference = r.opt<std::string>(5);
    p.Notes = r.opt<std::string>(6);
    p.SourceType = r.opt<std::string>(7);
    p.SourceID = r.opt<int64_t>(8);
    p.CreatedAt = normalizeDateTime(r.at(9));
    p.BookingNumber = r.opt<std::string>(10);
    p.BookingDate = r.at(11).isNull() ? "" : normalizeDate(r.at(11)).substr(0, 10);
    p.BookingDebitNumber = r.opt<std::string>(12);
    p.BookingDebitName = r.opt<std::string>(13);
    p.BookingCreditNumber = r.opt<std::string>(14);
    p.BookingCreditName = r.opt<std::string>(15);
    // A written-off invoice keeps its payments until the write-off is
    // reversed (the deletion refuses it too).
    p.Deletable = (!p.SourceType || p.SourceType->empty() || *p.SourceType == "bookings") && !r.get<int64_t>(16);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace kh::betriebe
