// Rental deposits: the movements received, refunded, offset against an
// open invoice of the tenant and retained as damages, each with its ledger
// booking or its payment on the invoice in the same transaction; the
// statement and the deposit state derived from the movements that count;
// and the accounts deposits are held on and retained deposits go to.
#include <algorithm>

#include "betriebe/belege/belege.h"
#include "betriebe/stamm/konten.h"
#include "common/error.h"
#include "common/strings.h"
#include "schema/spalten.h"
#include "finance/ledger.h"
#include "finance/ausgang_offen.h"
#include "miete/intern.h"
#include "miete/miete.h"

namespace kh::miete {

namespace {

// Keeps a contract's deposit movements, the ledger and the stored deposit state in step. Booking a
// movement checks the input, picks the accounts, then in one retried transaction locks the
// contract row, reads the balance again, writes the movement with its booking or invoice payment
// and derives the state anew. Reversal undoes the ledger side first and marks the movement
// afterwards. Both balance readers share one SQL condition for what counts, so they agree even
// when a booking was cancelled elsewhere. Configured accounts are used while active and of the
// right type, otherwise the default of the chart of accounts applies.
int64_t konto(const Repository& r, int64_t gespeichert, const char* typ, const char* skr04, const char* sonst) {
  if (gespeichert > 0 && r.kontoTyp(gespeichert) == typ) return gespeichert;
  const std::string nr = betriebe::ErkenneKontenrahmen(r.DB, "") == "skr04" ? skr04 : sonst;
  return r.kontoAktiv(nr);
}

// The balance read again under the contract's row lock: a second process
// (the cron run, another server on the same database) that refunded in
// between is seen here, so a deposit is never paid out twice.
void saldoPruefen(const Repository& r, db::Tx& tx, int64_t vertragID, double betrag) {
  // The 0.004 is less than half a cent and absorbs floating-point noise: with 300.00 held, 300.00
  // passes and 300.01 is refused. Reading through tx keeps the check inside the locked
  // transaction.
  if (betrag > r.Kaution(vertragID, &tx).Saldo + 0.004) throw Refused("der Betrag ist höher als die gehaltene Kaution");
}

}  // namespace

// The first value of each entry is what the `kind` column stores and what the SQL conditions and
// branches below compare with, so changing one would orphan existing rows. KautionBuchen accepts
// no kind outside this list.
const std::vector<Auswahl>& KautionArten() {
  static const std::vector<Auswahl> a = {{"received", "erhalten", ""},
                                         {"refunded", "zurückgezahlt", ""},
                                         {"offset", "mit Rechnung verrechnet", ""},
                                         {"retained", "einbehalten (Schadensersatz)", ""}};
  return a;
}

// An unknown kind is shown as its raw stored value instead of a blank.
std::string KautionBuchung::ArtText() const {
  for (const auto& a : KautionArten())
    if (a.Wert == Art) return a.Name;
  return Art;
}

int64_t Repository::kontoAktiv(const std::string& nummer) const { return betriebe::accountByNumberAktiv(DB, nummer); }

// Yields an empty text for a missing or inactive account and for one without a type, so comparing
// the result with a required type rejects all of these at once.
std::string Repository::kontoTyp(int64_t kontoID) const {
  auto r = DB.queryOpt("SELECT `account_type` FROM `chart_of_accounts` WHERE `id` = ? AND `is_active` = 1", {kontoID});
  return r ? r->opt<std::string>(0).value_or("") : "";
}

// Deposits are owed back to the tenant, hence a liability account: the configured one, else 3550
// under SKR04 and 1734 otherwise. A result of 0 or less means none was found, which KautionBuchen
// refuses.
int64_t Repository::Kautionskonto(int64_t betriebID) const {
  return konto(*this, EinstellungenLaden(betriebID).KautionKontoID, "liability", "3550", "1734");
}

// Takes the credit side of the oldest receipt whose booking still stands. If a deposit was
// received on 1734 and the setting is changed later, the refund still debits 1734, so no balance
// is stranded there. Returns 0 when there is no such receipt.
int64_t Repository::KautionskontoDesVertrags(int64_t vertragID) const {
  const auto r = DB.queryOpt("SELECT b.`credit_account_id` FROM `rental_deposit_bookings` k JOIN `bookings` b ON b.`id` = "
                             "k.`booking_id` WHERE k.`contract_id` = ? AND k.`kind` = 'received' AND k.`is_cancelled` = "
                             "0 AND COALESCE(b.`is_cancelled`, 0) = 0 AND COALESCE(b.`cancel_booking_id`, 0) = 0 ORDER "
                             "BY k.`id` LIMIT 1",
                             {vertragID});
  return r ? r->get<int64_t>(0) : 0;
}

// Same selection as for the deposit account, but for revenue: 4830 under SKR04, 2700 otherwise.
int64_t Repository::Einbehaltkonto(int64_t betriebID) const {
  return konto(*this, EinstellungenLaden(betriebID).EinbehaltKontoID, "revenue", "4830", "2700");
}

// With a session the movements are read inside the caller's transaction, including rows it has
// just written; without one they are read on the plain handle. Reversed movements stay in the list
// for the statement but add nothing to the totals.
KautionStand Repository::Kaution(int64_t vertragID, db::Session* tx) const {
  KautionStand s;
  // The CASE column turns the shared validity condition into 0 or 1. That condition names the
  // aliases k, p and b, so the shared joins must be part of the query and the aliases must not be
  // reused.
  const auto rows = abfrage(
      DB, tx,
      std::string("SELECT k.`id`, k.`contract_id`, k.`kind`, k.`amount`, k.`booking_date`, "
                  "COALESCE(k.`money_account_id`, 0), COALESCE(a.`account_number`, ''), COALESCE(a.`name`, ''), "
                  "COALESCE(k.`booking_id`, 0), COALESCE(b.`booking_number`, ''), COALESCE(k.`payment_id`, 0), "
                  "COALESCE(k.`document_id`, 0), COALESCE(d.`document_number`, ''), COALESCE(k.`note`, ''), "
                  "k.`cancelled_at`, k.`created_at`, CASE WHEN ") +
          kKautionGueltig +
          " THEN 0 ELSE 1 END FROM `rental_deposit_bookings` k LEFT JOIN `chart_of_accounts` a ON a.`id` = "
          "k.`money_account_id` LEFT JOIN `documents` d ON d.`id` = k.`document_id`" +
          kKautionJoins + " WHERE k.`contract_id` = ? ORDER BY k.`booking_date`, k.`id`",
      {vertragID});
  for (const auto& r : rows) {
    KautionBuchung b;
    b.ID = r.get<int64_t>(0);
    b.VertragID = r.get<int64_t>(1);
    b.Art = r.get<std::string>(2);
    b.Betrag = r.get<double>(3);
    b.Datum = tag10(r.get<std::string>(4));
    b.KontoID = r.get<int64_t>(5);
    b.Konto = trim(r.get<std::string>(6) + " " + r.get<std::string>(7));
    b.BuchungID = r.get<int64_t>(8);
    b.Buchungsnummer = r.get<std::string>(9);
    b.ZahlungID = r.get<int64_t>(10);
    b.DocumentID = r.get<int64_t>(11);
    b.Belegnummer = r.get<std::string>(12);
    b.Notiz = r.get<std::string>(13);
    b.StorniertAm = r.opt<std::string>(14).value_or("");
    b.CreatedAt = r.opt<std::string>(15).value_or("");
    // Derived from the validity condition, not from the stored flag: a movement whose booking was
    // cancelled in the ledger reads as reversed although `is_cancelled` is still 0 and StorniertAm
    // is empty.
    b.Storniert = r.get<int64_t>(16) == 1;
    if (!b.Storniert) {
      if (b.Art == "received") s.Erhalten += b.Betrag;
      else if (b.Art == "refunded") s.Zurueck += b.Betrag;
      else if (b.Art == "offset") s.Verrechnet += b.Betrag;
      else if (b.Art == "retained") s.Einbehalten += b.Betrag;
    }
    s.Buchungen.push_back(std::move(b));
  }
  // The sums are rounded before they are subtracted, so that adding doubles leaves no residue in
  // the balance. For example 500.00 received, 200.00 offset and 300.00 refunded give 0.
  s.Erhalten = runden(s.Erhalten);
  s.Zurueck = runden(s.Zurueck);
  s.Verrechnet = runden(s.Verrechnet);
  s.Einbehalten = runden(s.Einbehalten);
  s.Saldo = runden(s.Erhalten - s.Zurueck - s.Verrechnet - s.Einbehalten);
  return s;
}

// The same balance computed in SQL without loading the rows: receipts add, every other kind
// subtracts. The flag tells a contract with no valid movement from one whose deposit has been used
// up, as both have a balance of 0.
std::pair<bool, double> Repository::kautionSaldo(int64_t vertragID) const {
  auto r = DB.queryRow(std::string("SELECT COUNT(*), COALESCE(SUM(CASE WHEN k.`kind` = 'received' THEN k.`amount` "
                                   "ELSE -k.`amount` END), 0) FROM `rental_deposit_bookings` k") +
                           kKautionJoins + " WHERE k.`contract_id` = ? AND " + kKautionGueltig,
                       {vertragID});
  return {r.get<int64_t>(0) > 0, runden(r.get<double>(1))};
}

// Offers the tenant's invoices that a deposit can be offset against, those that bill this contract
// first. KautionBuchen looks its invoice up in this same list, so the filter here is also the rule
// for what may be offset.
std::vector<OffeneRechnung> Repository::OffeneRechnungen(const Vertrag& v) const {
  std::vector<OffeneRechnung> eigene, andere;
  // Finalised invoices of the same business and tenant with more than 0.004 open; down payment
  // invoices are left out. The contract ID is the first parameter because the EXISTS in the select
  // list comes before the WHERE.
  for (const auto& r : DB.query(
           "SELECT d.`id`, COALESCE(d.`document_number`, ''), d.`document_date`, " + finance::AusgangOffenSQL("d") +
               ", CASE WHEN EXISTS (SELECT 1 FROM `rental_settlements` s WHERE "
           "s.`document_id` = d.`id` AND s.`contract_id` = ?) THEN 1 ELSE 0 END FROM `documents` d WHERE "
           "d.`betrieb_id` = ? AND d.`customer_id` = ? AND d.`document_type` = 'invoice' AND d.`is_locked` = 1 AND "
           "d.`status` NOT IN ('cancelled', 'paid', 'draft', 'refunded', 'billed') AND COALESCE(d.`invoice_kind`, '') "
           "<> 'down_payment' AND " + finance::AusgangOffenSQL("d") + " > 0.004 ORDER BY d.`document_date`, "
           "d.`id`",
           {v.ID, v.BetriebID, v.KundeID})) {
    OffeneRechnung o{r.get<int64_t>(0), r.get<std::string>(1), tag10(r.opt<std::string>(2).value_or("")),
                     runden(r.get<double>(3)), r.get<int64_t>(4) == 1};
    (o.ZumVorg ? eigene : andere).push_back(std::move(o));
  }
  // Appending keeps the date order within each group: the contract's own March invoice comes
  // before another contract's January one.
  eigene.insert(eigene.end(), andere.begin(), andere.end());
  return eigene;
}

// Books one movement and returns its ID. kontoID is the money account for receipts and refunds and
// the revenue account for retained amounts, where 0 selects the default; an offset ignores it.
// documentID matters for an offset alone.
int64_t Repository::KautionBuchen(finance::BookingRepository* buchungen, const betriebe::DocumentRepository* docs,
                                  int64_t vertragID, int64_t userID, const std::string& art, double betragEingabe,
                                  const std::string& datumText, int64_t kontoID, int64_t documentID,
                                  const std::string& notizEingabe) const {
  if (!buchungen) throw Error("Buchhaltung nicht verfügbar");
  // Held until the method returns and taken before the contract is loaded, so that the checks
  // below do not run on a state read before the lock. The row lock in the transaction covers other
  // processes.
  const auto sperre = vertragSperren(vertragID);
  const Vertrag v = VertragLaden(vertragID);
  // The rounded amount is the one checked, stored and booked, so movement and ledger cannot differ
  // by a fraction.
  const double betrag = runden(betragEingabe);
  if (betrag <= 0) throw Invalid("der Betrag muss größer als 0 sein");
  std::string tagISO = datum(datumText);
  // A blank date means today. ISO dates sort as text, so the plain string comparison after this
  // finds future days.
  if (tagISO.empty()) tagISO = heute();
  if (tagISO > heute()) throw Invalid("eine Kautionsbuchung kann nicht in der Zukunft liegen");
  const std::string notiz = trim(notizEingabe);
  if (std::string m = schema::ZuLang("rental_deposit_bookings", "note", notiz); !m.empty())
    throw Invalid("Notiz: " + m);
  if (std::none_of(KautionArten().begin(), KautionArten().end(), [&](const Auswahl& a) { return a.Wert == art; }))
    throw Invalid("ungültige Art der Kautionsbuchung");
  // A cancelled contract may still hold money, which must be able to go back to the tenant; new
  // receipts, offsets and retentions are closed.
  if (v.Status == "cancelled" && art != "refunded")
    throw Refused("der Mietvorgang ist storniert – möglich ist nur noch die Rückzahlung");
  // An early refusal from the loaded contract, before accounts are looked up. The binding check is
  // the one repeated under the row lock.
  if (art != "received" && betrag > v.KautionSaldo + 0.004)
    throw Refused("der Betrag ist höher als die gehaltene Kaution");
  // What leaves the deposit leaves the account it was received on.
  int64_t kautionskonto = art != "received" ? KautionskontoDesVertrags(vertragID) : 0;
  // Reached for receipts, and for other kinds when the contract has no receipt with a standing
  // booking.
  if (kautionskonto <= 0) kautionskonto = Kautionskonto(v.BetriebID);
  if (kautionskonto <= 0)
    throw Refused(
        "kein Kautionskonto gefunden – bitte unter Vermietung → Einstellungen ein Konto „Erhaltene Kautionen“ wählen "
        "(SKR03 1734, SKR04 3550)");
  std::string vorgang = "Mietvorgang " + v.Nummer;
  if (!v.Kunde.empty()) vorgang += " – " + v.Kunde;

  int64_t id = 0;
  if (art == "offset") {
    if (!docs) throw Error("Belegverwaltung fehlt");
    const auto offene = OffeneRechnungen(v);
    // Searching the list instead of loading the invoice by ID refuses another tenant's invoice, a
    // draft or a paid one in the same way.
    auto it = std::find_if(offene.begin(), offene.end(), [&](const OffeneRechnung& o) { return o.ID == documentID; });
    if (it == offene.end()) throw Refused("bitte eine finalisierte, offene Rechnung des Mieters wählen");
    // The offset may not overpay the invoice. With 333.20 open, 200.00 is accepted and leaves
    // 133.20, while 400.00 is refused even if the deposit would cover it.
    if (betrag > it->Offen + 0.004)
      throw Refused("die Rechnung " + it->Nummer + " ist nur noch über " + geld(it->Offen) + " offen");
    // Payment and row in one transaction: a payment without its row would
    // take money from the deposit account the statement never shows.
    id = db::mitWiederholung([&] {
      return DB.transaction([&](db::Tx& tx) {
        // The lock has to come before the balance is read; in the other order two processes could
        // both see the full deposit and both spend it.
        vertragZeileSperren(tx, vertragID);
        saldoPruefen(*this, tx, vertragID, betrag);
        betriebe::PaymentResult res;
        betriebe::PaymentMeta meta;
        // This method name is also what the lookup below searches for when no payment ID is
        // reported.
        meta.Method = "deposit";
        meta.Reference = v.Nummer;
        meta.Notes = notiz;
        meta.DescriptionOverride = "Kautionsverrechnung Rechnung " + it->Nummer + " – Mietvorgang " + v.Nummer;
        meta.Result = &res;
        try {
          // Binding the repository to tx makes the payment roll back together with the movement.
          // The deposit account stands where a bank account otherwise would, so the invoice is
          // paid out of the held deposit.
          docs->mitTx(tx).RecordPayment(documentID, tagISO, betrag, kautionskonto, userID, meta);
        } catch (const std::exception& e) {
          // Transient database errors pass through unwrapped so that the surrounding retry can
          // recognise them; other errors get a readable message and keep their cause.
          if (db::isTransient(e)) throw;
          throw Error(std::string("Verrechnung nicht möglich: ") + e.what(), std::current_exception());
        }
        // An offset counts only while its payment exists, so the ID is needed. If none was
        // reported, the newest deposit payment of this invoice is taken, which inside this
        // transaction includes the one just recorded.
        int64_t zahlung = res.PaymentID;
        if (zahlung <= 0)
          zahlung = tx.queryRow("SELECT COALESCE(MAX(`id`), 0) FROM `payments` WHERE `document_id` = ? AND "
                                "`method` = 'deposit'",
                                {documentID})
                        .get<int64_t>(0);
        // Falls back to the booking the payment itself refers to. An unknown booking is stored as
        // NULL, which does not affect whether the offset counts.
        int64_t buchung = res.BookingID;
        if (buchung <= 0 && zahlung > 0) {
          auto z = tx.queryOpt("SELECT `main_db_source_id` FROM `payments` WHERE `id` = ? AND `main_db_source_type` = "
                               "'bookings'",
                               {zahlung});
          buchung = z ? z->opt<int64_t>(0).value_or(0) : 0;
        }
        const int64_t neu =
            tx.exec("INSERT INTO `rental_deposit_bookings` (`contract_id`, `kind`, `amount`, `booking_date`, "
                    "`booking_id`, `payment_id`, `document_id`, `note`, `is_cancelled`, `created_by`, "
                    "`created_at`) VALUES (?, 'offset', ?, ?, ?, ?, ?, ?, 0, ?, ?)",
                    {vertragID, betrag, tagISO, nullNull(buchung), nullNull(zahlung), documentID, leerNull(notiz),
                     nullNull(userID), jetzt()})
                .lastInsertId;
        // Runs before the commit and reads through tx, so the new movement is already part of the
        // derived state, and a failure here undoes the movement as well.
        kautionFortschreiben(tx, vertragID);
        return neu;
      });
    });
  } else {
    // soll is the debit and haben the credit account. geldkonto is what the movement row records;
    // it changes from the given account only when a retention falls back to the default.
    int64_t soll = 0, haben = 0, geldkonto = kontoID;
    std::string text;
    if (art == "received" || art == "refunded") {
      if (kontoID <= 0 || kontoTyp(kontoID) != "asset") throw Invalid("bitte ein Geldkonto (Bank, Kasse) wählen");
      if (art == "received") {
        text = "Kaution erhalten – " + vorgang;
        // A receipt raises bank and liability alike: 300.00 debits the bank and credits the
        // deposit account. A refund swaps the two sides.
        soll = kontoID;
        haben = kautionskonto;
      } else {
        text = "Kaution zurückgezahlt – " + vorgang;
        soll = kautionskonto;
        haben = kontoID;
      }
    } else {
      if (geldkonto <= 0) geldkonto = Einbehaltkonto(v.BetriebID);
      // Checked for the default as well as for a given account. No money moves on a retention:
      // 50.00 kept debits the deposit account and credits revenue.
      if (geldkonto <= 0 || kontoTyp(geldkonto) != "revenue")
        throw Invalid("bitte ein Ertragskonto wählen (SKR03 2700, SKR04 4830 – ohne Umsatzsteuer)");
      text = "Kaution einbehalten (Schadensersatz, nicht umsatzsteuerbar) – " + vorgang;
      soll = kautionskonto;
      haben = geldkonto;
    }
    if (!notiz.empty()) text += " (" + notiz + ")";
    id = db::mitWiederholung([&] {
      return DB.transaction([&](db::Tx& tx) {
        vertragZeileSperren(tx, vertragID);
        // A receipt raises the balance, so there is nothing to compare it with.
        if (art != "received") saldoPruefen(*this, tx, vertragID, betrag);
        // The row is written before the booking because the booking names it as its source and
        // needs its ID.
        const int64_t neu = tx.exec(
            "INSERT INTO `rental_deposit_bookings` (`contract_id`, `kind`, `amount`, `booking_date`, "
            "`money_account_id`, `note`, `is_cancelled`, `created_by`, `created_at`) VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?)",
            {vertragID, art, betrag, tagISO, geldkonto, leerNull(notiz), nullNull(userID), jetzt()}).lastInsertId;
        finance::CreateInput in;
        in.BookingDate = tagISO;
        in.ValueDate = tagISO;
        in.Description = text;
        in.DebitAccountID = soll;
        in.CreditAccountID = haben;
        in.Amount = betrag;
        in.Reference = v.Nummer;
        in.CreatedBy = userID;
        in.BetriebID = v.BetriebID;
        in.SourceType = "rental_deposit";
        in.SourceID = neu;
        in.IsAutoGenerated = true;
        int64_t buchung = 0;
        try {
          buchung = buchungen->CreateTx(tx, in);
        } catch (const std::exception& e) {
          if (db::isTransient(e)) throw;
          throw Error(std::string("Kaution konnte nicht gebucht werden: ") + e.what(), std::current_exception());
        }
        // Closes the link in the other direction. Without it the movement would go on counting
        // after its booking was cancelled, and a reversal would find no booking to cancel.
        tx.exec("UPDATE `rental_deposit_bookings` SET `booking_id` = ? WHERE `id` = ?", {buchung, neu});
        kautionFortschreiben(tx, vertragID);
        return neu;
      });
    });
  }
  return id;
}

// Reverses one movement. The payment or booking is undone before the marking transaction starts,
// so an error on the ledger side leaves the movement unmarked and still counting.
void Repository::KautionStornieren(finance::BookingRepository* buchungen,
                                   const betriebe::DocumentRepository* docs, int64_t vertragID, int64_t kautionID,
                                   int64_t userID) const {
  const auto sperre = vertragSperren(vertragID);
  const KautionStand s = Kaution(vertragID);
  // Searching within this contract's movements means that an ID belonging to another contract ends
  // in NoRows.
  auto it = std::find_if(s.Buchungen.begin(), s.Buchungen.end(), [&](const KautionBuchung& b) { return b.ID == kautionID; });
  if (it == s.Buchungen.end()) throw db::NoRows();
  if (it->Storniert) throw Refused("die Kautionsbuchung ist bereits storniert");
  // Taking back a receipt must not leave a negative deposit. With 500.00 received and 200.00
  // offset the balance is 300.00, and 300.00 less 500.00 is below zero, so the offset has to be
  // reversed first.
  if (it->Art == "received" && s.Saldo - it->Betrag < -0.004)
    throw Refused(
        "von dieser Kaution ist schon etwas zurückgezahlt bzw. verrechnet – bitte zuerst diese Buchung(en) stornieren");
  if (it->Art == "offset") {
    if (!docs) throw Error("Belegverwaltung fehlt");
    if (it->ZahlungID >= 1) {
      try {
        docs->DeletePaymentMitErgebnis(it->ZahlungID, userID);
      } catch (const std::exception& e) {
        throw Error(std::string("die Zahlung an der Rechnung konnte nicht gelöscht werden: ") + e.what(),
                    std::current_exception());
      }
    }
  } else {
    if (!buchungen) throw Error("Buchhaltung nicht verfügbar");
    // A movement without a booking has nothing to cancel in the ledger and is just marked.
    if (it->BuchungID >= 1) {
      try {
        buchungen->CancelInvoiceBooking(
            it->BuchungID, "Storno Kautionsbuchung Mietvorgang", userID);
      } catch (const std::exception& e) {
        throw Error(std::string("Storno der Buchung nicht möglich: ") + e.what(), std::current_exception());
      }
    }
  }
  // The ledger side is undone; should the marking fail, the movement still
  // stops counting, since its payment or its booking is gone, and the next
  // state update marks it.
  db::mitWiederholung([&] {
    DB.transaction([&](db::Tx& tx) {
      tx.exec("UPDATE `rental_deposit_bookings` SET `is_cancelled` = 1, `cancelled_at` = ? WHERE `id` = ?",
              {jetzt(), kautionID});
      // Has to follow the marking, since the state is derived from the movements still counting
      // inside this transaction.
      kautionFortschreiben(tx, vertragID);
    });
  });
}

// Derives the deposit state from the movements instead of adjusting the old one, so repeating it
// does no harm and it catches up on anything missed earlier. It needs the caller's transaction and
// lets errors through, which rolls back the caller's change too.
void Repository::kautionFortschreiben(db::Tx& tx, int64_t vertragID) const {
  const KautionStand s = Kaution(vertragID, &tx);
  size_t gueltig = 0;
  std::vector<int64_t> nachzutragen;
  for (const auto& b : s.Buchungen) {
    if (!b.Storniert) ++gueltig;
    // A reversal whose marking failed: the booking is cancelled, the row not.
    else if (b.Art != "offset" && b.StorniertAm.empty()) nachzutragen.push_back(b.ID);
  }
  // The order of the tests carries the meaning. 300.00 received and refunded gives returned;
  // 250.00 with 50.00 kept and 200.00 refunded gives settled; a deposit used up with no refund
  // gives retained, even if it was offset against an invoice. Any remaining balance gives
  // received.
  std::string zustand;
  if (gueltig == 0) zustand = "none";
  else if (s.Saldo > 0.004) zustand = "received";
  else if (s.Zurueck > 0.004 && s.Verrechnet + s.Einbehalten < 0.005) zustand = "returned";
  else if (s.Zurueck < 0.005) zustand = "retained";
  else zustand = "settled";
  // The extra condition on `is_cancelled` leaves a row alone that has been marked in the meantime,
  // so its cancellation time is not overwritten.
  for (int64_t id : nachzutragen)
    tx.exec("UPDATE `rental_deposit_bookings` SET `is_cancelled` = 1, `cancelled_at` = ? WHERE `id` = ? AND "
            "`is_cancelled` = 0",
            {jetzt(), id});
  // Written only on a change, so that a mere recalculation does not move `updated_at`.
  auto alt = tx.queryOpt("SELECT `deposit_status` FROM `rental_contracts` WHERE `id` = ?", {vertragID});
  if (alt && alt->opt<std::string>(0).value_or("") != zustand)
    tx.exec("UPDATE `rental_contracts` SET `deposit_status` = ?, `updated_at` = ? WHERE `id` = ?",
            {zustand, jetzt(), vertragID});
  // Called even when the deposit state stayed the same, and after the write above, so it can
  // already read the new value.
  StatusFortschreiben(tx, vertragID);
}

// For callers without a transaction of their own. Unlike the overload above it logs a failure
// instead of throwing, so the caller's work is not undone by it.
void Repository::kautionFortschreiben(int64_t vertragID) const {
  try {
    db::mitWiederholung([&] { DB.transaction([&](db::Tx& tx) { kautionFortschreiben(tx, vertragID); }); });
  } catch (const std::exception& e) {
    // The movements stand; the state follows with the next update.
    logWarnung("Kautionsstatus des Mietvorgangs " + std::to_string(vertragID) + " nicht fortgeschrieben: " + e.what());
  }
}

// Brings the stored state up to date when something outside this class, such as a cancelled
// booking, may have changed what counts. Reversed movements are included in the count, because a
// contract left with nothing else must still fall back to none; contracts without movements are
// spared the write transaction.
void Repository::KautionAbgleichen(int64_t vertragID) const {
  int64_t n = 0;
  try {
    n = DB.queryRow("SELECT COUNT(*) FROM `rental_deposit_bookings` WHERE `contract_id` = ?", {vertragID}).get<int64_t>(0);
  } catch (const std::exception& e) {
    logWarnung("Kautionsbuchungen des Mietvorgangs " + std::to_string(vertragID) + " nicht zählbar: " + e.what());
    return;
  }
  if (n > 0) kautionFortschreiben(vertragID);
}

}  // namespace kh::miete
