#include "common/log.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "finance/geldtuer.h"
#include "finance/gemeldet.h"
#include "finance/geschaeftsjahre.h"
#include "finance/ledger.h"
#include "finance/ausgang_offen.h"
#include "finance/belegverweise.h"
#include "finance/ledger_intern.h"

namespace kh::finance {

using namespace ledgerdetail;

namespace {
const char *const kAusbuchungsArten[] = {"invoice_write_off", "invoice_write_off_vat"};
const char *const kZahlungswesen =
    "Zahlungsbuchungen bitte über das Zahlungswesen des Betriebe-Moduls "
    "korrigieren.";
} // namespace

bool IstAusbuchung(const std::optional<std::string> &sourceType) {
  if (!sourceType)
    return false;
  for (const char *a : kAusbuchungsArten)
    if (*sourceType == a)
      return true;
  return false;
}

std::pair<bool, std::string> Booking::canCancel(bool oeffentlich) const {
  if (IsStorno)
    return {false, "Stornobuchungen können nicht erneut storniert werden."};
  if (IsCancelled)
    return {false, "Diese Buchung wurde bereits aufgehoben."};
  if (CancelBookingID)
    return {false, "Zu dieser Buchung existiert bereits eine Stornobuchung."};
  if (ParentBookingID)
    return {false, "Bitte die Hauptbuchung stornieren, nicht die zugehörige "
                   "Unterbuchung."};
  if (!oeffentlich)
    return {true, ""};
  // A write-off's correction of output VAT stands as a row of its own: it
  // is reversed with the whole write-off, from either of its rows.
  if (IsVatBooking && !IstAusbuchung(SourceType))
    return {false, "Umsatzsteuer-Unterbuchungen werden zusammen mit der "
                   "Hauptbuchung storniert."};
  static const std::pair<const char *, const char *> rules[] = {
      {"invoice_receivable", "Rechnungsbuchungen bitte über die Rechnung im "
                             "Betriebe-Modul korrigieren (Storno/Gutschrift)."},
      // The rest of a sales document's own postings goes with it too:
      // reversed alone, a final invoice's set-off of its down payment (or
      // a part of its cancellation) would leave the invoice "bezahlt" while
      // the ledger holds it open.
      {"invoice_receivable_reverse", "Rechnungsbuchungen bitte über die Rechnung im "
                                     "Betriebe-Modul korrigieren (Storno/Gutschrift)."},
      {"invoice_down_payment_release", "Die Verrechnung einer Anzahlung bitte über die Schlussrechnung im "
                                       "Betriebe-Modul korrigieren (Storno/Gutschrift)."},
      {"invoice_down_payment_release_reverse", "Die Verrechnung einer Anzahlung bitte über die Schlussrechnung im "
                                               "Betriebe-Modul korrigieren (Storno/Gutschrift)."},
      {"invoice_payment", kZahlungswesen},
      {"incoming_invoice", "Eingangsrechnungs-Buchungen bitte über die "
                           "Eingangsrechnung korrigieren."},
      {"asset_depreciation",
       "AfA-Buchungen bitte über die Anlagenverwaltung korrigieren."},
      {"liability_payment", "Ausgleichsbuchungen offener Posten können nicht "
                            "einzeln storniert werden."},
      {"rental_deposit", "Kautionsbuchungen bitte im Mietvorgang stornieren "
                         "(Vermietung → Mietvorgang → Kaution)."},
  };
  if (SourceType)
    for (const auto &[type, msg] : rules)
      if (*SourceType == type)
        return {false, msg};
  return {true, ""};
}

Booking BookingRepository::Get(int64_t id) const {
  Booking b;
  scanBooking(
      DB.queryRow(std::string(kBookingSelect) + "WHERE b.`id` = ?", {id}), b);
  return b;
}

namespace {
template <class Q>
std::vector<Booking> ledgerChildren(Q &db, int64_t id,
                                    bool activeOnly) {
  std::vector<Booking> out;
  std::string sql =
      std::string(kBookingSelect) + "WHERE b.`parent_booking_id` = ?";
  if (activeOnly)
    sql += " AND b.`is_cancelled` = 0";
  sql += " ORDER BY COALESCE(b.`is_vat_booking`,0) DESC, b.`id`";
  for (const auto &r : db.query(sql, {id})) {
    Booking b;
    scanBooking(r, b);
    out.push_back(std::move(b));
  }
  return out;
}
} // namespace

int64_t BookingRepository::CancelInvoiceBookingTx(db::Tx &tx, int64_t bookingID,
                                                  const std::string &reason,
                                                  int64_t userID) {
  Booking b;
  auto zeile = tx.queryOpt(std::string(kBookingSelect) + "WHERE b.`id` = ?", {bookingID});
  if (!zeile)
    throw Error("Buchung nicht gefunden");
  scanBooking(*zeile, b);
  if (auto [ok, msg] = b.canCancel(false); !ok)
    throw Error(msg);
  const auto kinder = ledgerChildren(tx, bookingID, true);
  for (const auto &k : kinder)
    if (!k.IsVatBooking)
      throw Error("diese Buchung besitzt verknüpfte Unterbuchungen und kann "
                  "nicht einzeln storniert werden");
  const std::string datum = localNow("%Y-%m-%d");
  KassenPruefung kasse(tx);
  kasse.kontoSperren(b.DebitAccountID);
  for (const auto &k : kinder)
    kasse.kontoSperren(k.DebitAccountID);
  std::vector<std::string> numbers;
  for (size_t i = 0; i <= kinder.size(); ++i)
    numbers.push_back(generateBookingNumberTx(tx, datum));
  std::pair<int64_t, bool> y;
  try {
    y = fiscalYearForTx(tx, datum);
  } catch (const KeinGeschaeftsjahr &e) {
    throw Error(e.what());
  }
  if (y.second)
    throw Error("das aktuelle Geschäftsjahr ist abgeschlossen - es können keine weiteren "
                "Buchungen mehr vorgenommen werden");
  const std::optional<int64_t> betrieb =
      tx.queryRow("SELECT `betrieb_id` FROM `bookings` WHERE `id` = ?", {bookingID}).opt<int64_t>(0);
  const int64_t main = insertStornoTx(tx, numbers[0], y.first, datum, reason, b,
                                      std::nullopt, userID, betrieb);
  for (size_t i = 0; i < kinder.size(); ++i)
    insertStornoTx(tx, numbers[i + 1], y.first, datum, reason, kinder[i], main,
                   userID, betrieb);
  kasse.pruefen();
  stornoFolgen()->BankimportFreigeben(tx, std::vector<int64_t>{bookingID});
  return main;
}

std::vector<Booking> BookingRepository::Unterbuchungen(int64_t id) const {
  return ledgerChildren(DB, id, false);
}
std::vector<Booking> BookingRepository::childBookings(int64_t id) const {
  return ledgerChildren(DB, id, true);
}

std::vector<int64_t> BookingRepository::aktiveBuchungenZu(
    db::Tx &tx, int64_t sourceID, const std::vector<std::string> &types) const {
  std::vector<int64_t> out;
  if (types.empty())
    return out;
  std::string sql = "SELECT `id` FROM `bookings` WHERE `source_id` = ? AND "
                    "`is_cancelled` = 0 AND COALESCE(`is_storno`,0) = 0 AND "
                    "COALESCE(`cancel_booking_id`,0) = 0 AND "
                    "`parent_booking_id` IS NULL AND `source_type` IN (";
  db::Params p{sourceID};
  p.insert(p.end(), types.begin(), types.end());
  sql += db::platzhalter(types.size()) + ") ORDER BY `id`";
  for (const auto &r : tx.query(sql, p))
    out.push_back(r.get<int64_t>(0));
  return out;
}

int64_t
BookingRepository::insertStornoTx(db::Tx &tx, const std::string &number,
                                  int64_t fiscalYearID, const std::string &date,
                                  const std::string &reason, const Booking &b,
                                  std::optional<int64_t> parent, int64_t userID,
                                  std::optional<int64_t> betriebID) const {
  std::string text =
      cutChars("Storno zu " + b.BookingNumber + ": " + b.Description, 500);
  std::string notes = "Storniert am " + localNow("%d.%m.%Y %H:%M");
  if (!reason.empty())
    notes += "\nGrund: " + reason;
  db::Row orig;
  try {
    orig = tx.queryRow(
        "SELECT `gross_amount`, `net_amount`, `vat_amount`, `vat_rate`, "
        "COALESCE(`is_vat_booking`,0), `bank_account_id`, `reverse_charge_mode` "
        "FROM `bookings` WHERE `id` = ?",
        {b.ID});
  } catch (const std::exception &e) {
    throw Error(std::string("Originalbuchung konnte nicht gelesen werden: ") +
                    e.what(),
                std::current_exception());
  }
  // The reversal exchanges the accounts: what came into a cash account
  // leaves it again on the storno date.
  KassenPruefung kasse(tx);
  kasse.buchung(b.CreditAccountID, b.DebitAccountID, date, b.Amount);
  int64_t id = 0;
  try {
    // The storno row carries its link from the start; only the reversed
    // row's empty link is set afterwards.
    id = tx.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, "
                 "`value_date`, `description`, "
                 "`debit_account_id`, `credit_account_id`, `amount`, "
                 "`gross_amount`, `net_amount`, `vat_amount`, "
                 "`vat_rate`, `bank_account_id`, `is_vat_booking`, "
                 "`fiscal_year_id`, `cost_center_id`, `reference`, "
                 "`notes`, `source_type`, `source_id`, `is_auto_generated`, "
                 "`is_storno`, `cancel_booking_id`, "
                 "`parent_booking_id`, `created_by`, `betrieb_id`, "
                 "`reverse_charge_mode`) VALUES "
                 "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,'booking_storno',?,1,1,?,?"
                 ",?,?,?)",
                 {number,
                  date,
                  date,
                  text,
                  b.CreditAccountID,
                  b.DebitAccountID,
                  b.Amount,
                  orig.at(0),
                  orig.at(1),
                  orig.at(2),
                  orig.at(3),
                  orig.at(5),
                  orig.get<int64_t>(4),
                  fiscalYearID,
                  b.CostCenterID,
                  b.BookingNumber,
                  notes,
                  b.ID,
                  b.ID,
                  parent,
                  idOrNull(userID),
                  betriebID,
                  // the reversal takes back the tax of the case the
                  // original posted it under
                  orig.at(6)})
             .lastInsertId;
  } catch (const std::exception &e) {
    throw Error(std::string("Stornobuchung konnte nicht angelegt werden: ") +
                    e.what(),
                std::current_exception());
  }
  db::ExecResult linked;
  try {
    linked = tx.exec("UPDATE `bookings` SET `cancel_booking_id` = ? WHERE `id` "
                     "= ? AND `cancel_booking_id` IS NULL",
                     {id, b.ID});
  } catch (const std::exception &e) {
    throw Error(std::string("Verknüpfung fehlgeschlagen: ") + e.what(),
                std::current_exception());
  }
  // A reversal that ran at the same time linked first: this one writes nothing.
  if (linked.rowsAffected != 1)
    throw Error("Zu dieser Buchung existiert bereits eine Stornobuchung.");
  BuchungOffenVormerken(tx, id);
  kasse.pruefen();
  return id;
}

int64_t BookingRepository::Cancel(int64_t bookingID, const std::string &reason,
                                  int64_t userID) const {
  return cancel(bookingID, reason, userID, true).ID;
}

StornoErgebnis BookingRepository::CancelMitErgebnis(int64_t bookingID,
                                                    const std::string &reason,
                                                    int64_t userID) const {
  return cancel(bookingID, reason, userID, true);
}

StornoErgebnis BookingRepository::cancel(int64_t bookingID,
                                         const std::string &reason,
                                         int64_t userID,
                                         bool oeffentlich) const {
  Booking b;
  try {
    b = Get(bookingID);
  } catch (const std::exception &e) {
    throw Error(std::string("Buchung nicht gefunden: ") + e.what(),
                std::current_exception());
  }
  if (auto [ok, msg] = b.canCancel(oeffentlich); !ok)
    throw Error(msg);
  // A payment's posting of any kind goes with its payment: reversed alone,
  // the payment would still count as paid while the ledger holds it open.
  if (oeffentlich && ZahlungDerBuchung(DB, bookingID))
    throw Error(kZahlungswesen);
  std::optional<int64_t> betrieb;
  try {
    betrieb = DB.queryRow("SELECT `betrieb_id` FROM `bookings` WHERE `id` = ?",
                          {bookingID})
                  .opt<int64_t>(0);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Betrieb der stornierten Buchung: ") + e.what());
  }
  auto kinder = childBookings(bookingID);
  for (const auto &k : kinder)
    if (!k.IsVatBooking)
      throw Error("diese Buchung besitzt verknüpfte Unterbuchungen und kann "
                  "nicht einzeln storniert werden");

  StornoErgebnis res;
  std::string today = localNow("%Y-%m-%d");
  std::string datum = today;
  bool heute = true;
  // A write-off taken back is a bad debt recovered: it counts in the
  // period it happens in (§ 17 Abs. 2 Nr. 1 Satz 2 UStG), today, whatever
  // the write-off's own day, and its year may be closed by now.
  const bool ausbuchung = IstAusbuchung(b.SourceType) && b.SourceID && *b.SourceID > 0;
  if (oeffentlich && !ausbuchung && !b.BookingDate.empty()) {
    try {
      auto fy = FiscalYearFor(b.BookingDate);
      if (fy.IsClosed)
        throw Error("das Geschäftsjahr der Buchung (" + b.BookingDate +
                    ") ist abgeschlossen; die Buchung kann nicht mehr "
                    "storniert werden – bitte eine Korrekturbuchung im "
                    "laufenden Geschäftsjahr erfassen");
      datum = b.BookingDate;
      heute = false;
    } catch (const db::NoRows &) {
      res.Hinweis = "Das Geschäftsjahr der Original-Buchung (" + b.BookingDate +
                    ") ist nicht angelegt" +
                    " – der Storno wurde mit dem heutigen Datum im laufenden "
                    "Geschäftsjahr gebucht.";
    }
  }
  const char *closedToday =
      "das aktuelle Geschäftsjahr ist abgeschlossen - es können keine weiteren "
      "Buchungen mehr vorgenommen werden";
  if (heute) {
    FiscalYear fy;
    try {
      fy = FiscalYearFor(today);
    } catch (const db::NoRows &) {
      // The storno's transaction creates the year that follows the last
      // one; any other missing year refuses it here.
      const auto jahre = GeschaeftsjahreAufsteigend(DB);
      if (!AutomatischesGeschaeftsjahr(jahre, today, today))
        throw Error(KeinGeschaeftsjahrText(jahre, today));
    } catch (const std::exception &e) {
      throw Error(std::string("für das heutige Datum konnte kein Geschäftsjahr "
                              "ermittelt werden: ") +
                      e.what(),
                  std::current_exception());
    }
    if (fy.IsClosed)
      throw Error(closedToday);
  }
  const std::shared_ptr<StornoFolgen> folgen = stornoFolgen();
  const bool eingangszahlung = b.SourceType && *b.SourceType == "incoming_invoice_payment" &&
                               b.SourceID && *b.SourceID > 0;
  int64_t main = 0;
  const std::string hinweisVorher = res.Hinweis;
  // A write-off's reversal locks its invoice's group, which MariaDB may
  // find overtaken or deadlocked: the whole transaction is run again.
  db::mitWiederholung([&] {
    res.Hinweis = hinweisVorher;
    res.Bankimport = {};
    res.Eingangsrechnung.reset();
    res.Ausbuchung.reset();
    if (ausbuchung)
      datum = today;
    auto tx = DB.begin();
    // What the supplier invoice is paid changes with the reversal: its
    // group is locked first, as every writer of its money does.
    // (a posting whose invoice is gone is reversed alone, as before)
    if (eingangszahlung &&
        tx.queryOpt("SELECT 1 FROM `incoming_invoices` WHERE `id` = ?", {*b.SourceID}))
      EingangSperren(tx, *b.SourceID);
    // The rows reversed after the main one, each with its children: a
    // write-off goes back whole (its loss and its tax of every rate, each
    // row exchanging its own accounts, so that the tax returns to the
    // account the write-off took it from), under its invoice's lock, on
    // the first day of an open period from today on.
    std::vector<std::pair<Booking, std::vector<Booking>>> weitere;
    if (ausbuchung) {
      AusgangSperren(tx, *b.SourceID);
      datum = OffenerBuchungstag(tx, betrieb.value_or(0), today, "die Stornierung der Ausbuchung", res.Hinweis);
      for (int64_t id : aktiveBuchungenZu(tx, *b.SourceID, {kAusbuchungsArten[0], kAusbuchungsArten[1]})) {
        if (id == b.ID)
          continue;
        Booking z;
        scanBooking(tx.queryRow(std::string(kBookingSelect) + "WHERE b.`id` = ?", {id}), z);
        weitere.emplace_back(std::move(z), ledgerChildren(tx, id, true));
      }
    }
    // The whole reversal, main row and children, is judged at its end. The
    // cash accounts it takes money from are locked before the number
    // counter, in the order every posting takes them.
    KassenPruefung kasse(tx);
    kasse.kontoSperren(b.DebitAccountID);
    for (const auto &k : kinder)
      kasse.kontoSperren(k.DebitAccountID);
    for (const auto &[w, wk] : weitere) {
      kasse.kontoSperren(w.DebitAccountID);
      for (const auto &k : wk)
        kasse.kontoSperren(k.DebitAccountID);
    }
    // Drawn inside the storno's transaction: a storno that fails or is cut
    // off by a crash takes its numbers back, so the series has no gap.
    std::vector<std::string> numbers;
    try {
      size_t anzahl = kinder.size() + 1;
      for (const auto &[w, wk] : weitere)
        anzahl += wk.size() + 1;
      for (size_t i = 0; i < anzahl; ++i)
        numbers.push_back(generateBookingNumberTx(tx, datum));
    } catch (const std::exception &e) {
      throw Error(std::string("Buchungsnummer konnte nicht vergeben werden: ") +
                      e.what(),
                  std::current_exception());
    }
    // The year of the storno date is read again under lock, so that a
    // closing in between is seen.
    std::pair<int64_t, bool> y;
    try {
      y = fiscalYearForTx(tx, datum);
    } catch (const KeinGeschaeftsjahr &e) {
      throw Error(e.what());
    } catch (const std::exception &e) {
      throw Error(std::string("für das heutige Datum konnte kein Geschäftsjahr "
                              "ermittelt werden: ") +
                      e.what(),
                  std::current_exception());
    }
    if (y.second) {
      if (heute)
        throw Error(closedToday);
      throw Error("das Geschäftsjahr der Buchung (" + b.BookingDate +
                  ") ist abgeschlossen; die Buchung kann nicht mehr storniert "
                  "werden – bitte eine Korrekturbuchung im "
                  "laufenden Geschäftsjahr erfassen");
    }
    main = insertStornoTx(tx, numbers[0], y.first, datum, reason, b,
                          std::nullopt, userID, betrieb);
    zwischen();
    for (size_t i = 0; i < kinder.size(); ++i)
      insertStornoTx(tx, numbers[i + 1], y.first, datum, reason, kinder[i],
                     main, userID, betrieb);
    size_t naechste = kinder.size() + 1;
    for (const auto &[w, wk] : weitere) {
      const int64_t wMain = insertStornoTx(tx, numbers[naechste++], y.first, datum, reason, w, std::nullopt, userID,
                                           betrieb);
      for (const auto &k : wk)
        insertStornoTx(tx, numbers[naechste++], y.first, datum, reason, k, wMain, userID, betrieb);
    }
    kasse.pruefen();
    res.Bankimport = folgen->BankimportFreigeben(tx, std::vector<int64_t>{bookingID});
    if (ausbuchung) {
      try {
        res.Ausbuchung = folgen->AusbuchungZurueck(tx, *b.SourceID);
      } catch (const std::exception &e) {
        throw Error(std::string("Die Rechnung der Ausbuchung konnte nicht zurückgesetzt werden: ") + e.what(),
                    std::current_exception());
      }
    }
    if (eingangszahlung) {
      double betrag =
          (b.GrossAmount && *b.GrossAmount > 0) ? *b.GrossAmount : b.Amount;
      Eingangszahlung ez;
      try {
        ez = folgen->EingangszahlungZurueck(tx, *b.SourceID, betrag);
      } catch (const std::exception &e) {
        throw Error(
            std::string(
                "Eingangsrechnung konnte nicht zurückgesetzt werden: ") +
                e.what(),
            std::current_exception());
      }
      if (!ez.Rechnungsnummer.empty())
        res.Eingangsrechnung = ez;
      // A discount is granted for the payment in full: its postings are
      // reversed with the payment, on the same day and in the same
      // transaction, or the ledger would keep it while the invoice asks the
      // full amount.
      if (!ez.Rechnungsnummer.empty()) {
        try {
          for (int64_t id : aktiveBuchungenZu(tx, *b.SourceID,
                                              {"incoming_invoice_skonto",
                                               "incoming_invoice_skonto_vat"})) {
            Booking s;
            scanBooking(tx.queryRow(std::string(kBookingSelect) + "WHERE b.`id` = ?", {id}), s);
            const auto sKinder = ledgerChildren(tx, id, true);
            const int64_t sMain = insertStornoTx(tx, generateBookingNumberTx(tx, datum), y.first, datum,
                                                 "Skonto zur stornierten Zahlung", s, std::nullopt, userID, betrieb);
            for (const auto &k : sKinder)
              insertStornoTx(tx, generateBookingNumberTx(tx, datum), y.first, datum,
                             "Skonto zur stornierten Zahlung", k, sMain, userID, betrieb);
          }
        } catch (const std::exception &e) {
          throw Error(std::string("Der Skontoabzug zur Zahlung konnte nicht storniert werden: ") + e.what(),
                      std::current_exception());
        }
      }
    }
    tx.commit();
  });
  res.ID = main;
  res.Datum = datum;
  return res;
}

} // namespace kh::finance
