// Deleting payments of sales documents. The payment row, the document's
// paid amount and status, the storno rows of its postings and the release
// of bank-import links commit together. The payment is read again under
// the document's row lock, so that a payment deleted twice at the same time
// is refused the second time. Storno rows are dated today in today's open
// fiscal year and linked both ways, as every reversal of the ledger.
#include <algorithm>
#include <cmath>
#include <ctime>

#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/beleg_intern.h"
#include "betriebe/belege/belege.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/ledger.h"
#include "money/money.h"
#include "common/uhr.h"
#include "finance/ausgang_offen.h"
#include "finance/geldtuer.h"
#include "fmtde/fmtde.h"

namespace kh::betriebe {

namespace {

std::string loeschHeute() {
  return uhr::heuteISO();
}

}  // namespace

int64_t BelegZahlungen::DeletePayment(int64_t paymentID, int64_t userID) const {
  return DeletePaymentMitErgebnis(paymentID, userID).DocumentID;
}

ZahlungGeloescht BelegZahlungen::DeletePaymentMitErgebnis(int64_t paymentID, int64_t userID) const {
  ZahlungGeloescht res;
  auto vorab = DB.queryOpt("SELECT `document_id`, `main_db_source_type`, `payment_date` FROM `payments` WHERE `id` = ?",
                           {paymentID});
  if (!vorab) throw ZahlungNichtGefunden();
  res.DocumentID = vorab->get<int64_t>(0);
  auto quelle = vorab->opt<std::string>(1);
  if (quelle && !quelle->empty() && *quelle != "bookings") throw ZahlungAusImport();
  ganz().geschaeftsjahrOffenPruefen(normalizeDate(vorab->at(2)).substr(0, 10));

  const DocumentRepository plain = [&] {
    DocumentRepository r = ganz();
    r.Tx = nullptr;
    return r;
  }();
  db::mitWiederholung([&] {
    res.Bankimport = {};
    db::Tx tx = DB.begin();
    const DocumentRepository r = plain.mitTx(tx);
    // The one door for money: the group is locked before anything of it is
    // read. A written-off invoice keeps its payments until the write-off is
    // reversed: deleting one would leave it open beside its write-off.
    finance::Belegstand stand;
    try {
      stand = finance::AusgangSperren(tx, res.DocumentID);
    } catch (const NotFound&) {
      throw ZahlungNichtGefunden();
    }
    if (stand.Ausgebucht)
      throw Conflict("die Rechnung " + stand.Nummer +
                     " ist als uneinbringlich ausgebucht – ihre Zahlungen werden erst gelöscht, wenn die Ausbuchung "
                     "storniert ist; die Zahlung wurde nicht gelöscht");
    // Read again under the lock: a deletion that ran in between has taken it.
    auto z = tx.queryOpt("SELECT `main_db_source_type`, `main_db_source_id` FROM `payments` WHERE `id` = ?",
                         {paymentID});
    if (!z) throw ZahlungNichtGefunden();
    // A down payment's receipt that a finalised final invoice has set off
    // is part of that invoice's release postings: only its cancellation
    // takes it back.
    const int64_t schluss = SchlussrechnungDerAnzahlung(r, res.DocumentID);
    if (schluss > 0) {
      auto f = tx.queryOpt("SELECT COALESCE(`is_locked`, 0), COALESCE(`document_number`, '') FROM `documents` WHERE "
                           "`id` = ?",
                           {schluss});
      if (f && f->get<int64_t>(0) != 0)
        throw Error("die Zahlung ist in der Schlussrechnung " + f->get<std::string>(1) +
                    " verrechnet und kann nur mit deren Storno zurückgenommen werden");
    }
    try {
      if (tx.exec("DELETE FROM `payments` WHERE `id` = ?", {paymentID}).rowsAffected != 1)
        throw ZahlungNichtGefunden();
      finance::AusgangOffenVormerken(tx, res.DocumentID);
    } catch (const ZahlungNichtGefunden&) {
      throw;
    } catch (...) {
      belegFehlerWeiter("Zahlung konnte nicht gelöscht werden");
    }
    std::optional<db::Row> beleg;
    try {
      beleg = tx.queryRow("SELECT `total_gross`, `status`, `due_date` FROM `documents` WHERE `id` = ?",
                          {res.DocumentID});
    } catch (...) {
      belegFehlerWeiter("Zahlung gelöscht, Beleg konnte aber nicht neu geladen werden");
    }
    double bezahlt = 0;
    try {
      bezahlt = r.paidSum(res.DocumentID);
    } catch (...) {
      belegFehlerWeiter("Zahlungssumme konnte nicht neu ermittelt werden");
    }
    const double brutto = beleg->get<double>(0);
    std::string status = beleg->get<std::string>(1);
    if (status != "cancelled" && status != "refunded" && status != "written_off") {
      const std::string faellig = beleg->at(2).isNull() ? "" : normalizeDate(beleg->at(2)).substr(0, 10);
      if (bezahlt >= std::abs(brutto) - 0.005 && bezahlt > 0)
        status = "paid";
      else if (bezahlt > 0)
        status = "partially_paid";
      else if (!faellig.empty() && faellig < loeschHeute())
        status = "overdue";
      else
        status = "open";
    }
    try {
      tx.exec("UPDATE `documents` SET `paid_amount` = ?, `status` = ? WHERE `id` = ?",
              {bezahlt, status, res.DocumentID});
    } catch (...) {
      belegFehlerWeiter("Zahlung gelöscht, Beleg konnte aber nicht aktualisiert werden");
    }
    const auto typ = z->opt<std::string>(0);
    const int64_t buchung = z->at(1).isNull() ? 0 : z->get<int64_t>(1);
    if (typ && *typ == "bookings" && buchung > 0) {
      std::vector<int64_t> storniert;
      try {
        storniert = r.reverseDeletedPaymentBookings(tx, paymentID, buchung, userID);
      } catch (...) {
        belegFehlerWeiter("Die Zahlung wurde nicht gelöscht, weil die Zahlungsbuchung nicht storniert werden kann");
      }
      if (!storniert.empty()) {
        try {
          res.Bankimport = BankimportFreigeben(tx, storniert);
        } catch (const std::exception& e) {
          if (db::isTransient(e)) throw;
          log::line(log::kFehler, "Zahlung " + std::to_string(paymentID) + " gelöscht: Bankimport-Position nicht freigegeben: " +
                    e.what());
        }
      }
    }
    // A draft final invoice deducting this down payment follows at once.
    if (schluss > 0) AnzahlungsabzugNachziehen(r, res.DocumentID);
    // What already went back to the customer stays covered: a cancelled
    // invoice whose refund was paid out would owe the money again, and a
    // SEPA refund exported would exceed what is due back.
    const finance::Belegstand nach = finance::AusgangStand(tx, stand.Rechnung);
    if (nach.Storniert && nach.MitForderung && nach.Offen > 0.005)
      throw Conflict("die Rechnung " + nach.Nummer + " ist storniert und " + fmtde::Money(nach.Offen) +
                     " davon sind dem Kunden bereits erstattet – die Zahlung lässt sich nicht mehr löschen");
    finance::ErstattungenGedecktPruefen(tx, res.DocumentID, "das Löschen der Zahlung");
    // An invoice without this payment has its credit notes set off against
    // what it no longer pays, as a credit note on an unpaid invoice (or its
    // cancellation) would have been, so that together they owe back only
    // what the ledger says is due. The cancellation's own credit note
    // first, then the latest.
    if (nach.MitForderung && !nach.Ausgebucht && res.DocumentID == stand.Rechnung) {
      double mehr = -std::max(0.0, money::RoundN(-nach.Offen, 2));
      // Two reads by index (the invoice's credit notes by their parent, the
      // cancellation by its id) rather than one OR that reads every document.
      const int64_t storno =
          tx.queryRow("SELECT COALESCE(`cancelled_by_document_id`, 0) FROM `documents` WHERE `id` = ?", {stand.Rechnung})
              .get<int64_t>(0);
      std::vector<std::pair<int64_t, double>> gutschriften;
      for (const auto& g : tx.query("SELECT `id`, ROUND(ABS(COALESCE(`total_gross`, 0)) - COALESCE(`paid_amount`, 0), 2) "
                                    "FROM `documents` WHERE `document_type` = 'credit_note' AND `parent_document_id` = ? "
                                    "UNION SELECT `id`, ROUND(ABS(COALESCE(`total_gross`, 0)) - COALESCE(`paid_amount`, "
                                    "0), 2) FROM `documents` WHERE `id` = ? AND `document_type` = 'credit_note'",
                                    {stand.Rechnung, storno})) {
        gutschriften.emplace_back(g.get<int64_t>(0), g.get<double>(1));
        mehr += g.get<double>(1);
      }
      std::sort(gutschriften.begin(), gutschriften.end(), [storno](const auto& a, const auto& b) {
        if ((a.first == storno) != (b.first == storno)) return a.first == storno;
        return a.first > b.first;
      });
      for (const auto& [id, offen] : gutschriften) {
        mehr = money::RoundN(mehr, 2);
        if (mehr < 0.005) break;
        if (offen < 0.005) continue;
        r.verrechneGutschrift(id, stand.Rechnung, loeschHeute(), userID, std::min(mehr, offen));
        mehr -= std::min(mehr, offen);
      }
    }
    try {
      tx.commit();
    } catch (...) {
      belegFehlerWeiter("Zahlung konnte nicht gelöscht werden");
    }
  });
  if (res.DocumentID > 0) meldeBelegEreignis(res.DocumentID, "zahlung_entfernt");
  return res;
}

std::vector<int64_t> BelegZahlungen::reverseDeletedPaymentBookings(db::Tx& tx, int64_t paymentID,
                                                                       int64_t bookingID, int64_t userID) const {
  // A down payment's receipt (and a refund of one) at several rates is one
  // posting per rate: the further rates' postings hang on the first, each
  // VAT posting on its own.
  auto rows = tx.query(
      "SELECT b.`id`, b.`booking_number`, b.`description`, b.`debit_account_id`, b.`credit_account_id`, b.`amount`, "
      "b.`gross_amount`, b.`net_amount`, b.`vat_amount`, b.`vat_rate`, b.`fiscal_year_id`, b.`cost_center_id`, "
      "b.`reference`, b.`betrieb_id`, b.`bank_account_id`, COALESCE(f.`is_closed`, 0), "
      "COALESCE(b.`parent_booking_id`, 0), COALESCE(b.`is_vat_booking`, 0), COALESCE(b.`source_type`, '') FROM "
      "`bookings` b "
      "LEFT JOIN `fiscal_years` f ON f.`id` = b.`fiscal_year_id` WHERE COALESCE(b.`cancel_booking_id`, 0) = 0 AND "
      "COALESCE(b.`is_storno`, 0) = 0 AND (b.`id` = ? OR (b.`source_type` IN ('invoice_payment', 'invoice_skonto') "
      "AND b.`source_id` = ?) OR (b.`source_type` IN ('invoice_down_payment', 'invoice_down_payment_vat', "
      "'invoice_down_payment_refund', 'invoice_down_payment_refund_vat') AND b.`parent_booking_id` = ?) OR "
      "(b.`source_type` IN ('invoice_down_payment_vat', 'invoice_down_payment_refund_vat') AND "
      "b.`parent_booking_id` IN (SELECT t.`id` FROM `bookings` t WHERE t.`parent_booking_id` = ? AND "
      "t.`source_type` IN ('invoice_down_payment', 'invoice_down_payment_refund')))) ORDER BY b.`id`",
      {bookingID, paymentID, bookingID, bookingID});
  std::vector<int64_t> out;
  if (rows.empty()) return out;
  const std::string heute = loeschHeute();
  // The storno lies in today's fiscal year, which must be open.
  auto jahr = finance::fiscalYearForTx(tx, heute);
  if (jahr.second)
    throw Error("das aktuelle Geschäftsjahr ist abgeschlossen - es können keine weiteren Buchungen mehr vorgenommen "
                "werden");
  // A cash discount's VAT child is reversed as the VAT child of its
  // parent's reversal (rows come in id order, so that is written first).
  std::map<int64_t, int64_t> stornoVon;
  // All reversals of the payment are judged together, after the last one.
  finance::KassenPruefung kasse(tx);
  for (const auto& b : rows) {
    const int64_t id = b.get<int64_t>(0);
    const std::string nr = b.get<std::string>(1);
    const int64_t parent = b.get<int64_t>(16);
    const bool vatKind = b.get<int64_t>(17) != 0 && b.get<std::string>(18) == "invoice_skonto";
    auto stornoParent = stornoVon.find(parent);
    if (b.get<int64_t>(15) != 0) throw Error("Geschäftsjahr der Buchung " + nr + " ist abgeschlossen");
    const int64_t soll = b.at(3).isNull() ? 0 : b.get<int64_t>(3);
    const int64_t haben = b.at(4).isNull() ? 0 : b.get<int64_t>(4);
    if (soll < 1 || haben < 1 || soll == haben) throw Error("ungültiger Buchungssatz bei " + nr);
    const double betrag = b.get<double>(5);
    // The reversal exchanges the accounts: a cash receipt leaves the cash again.
    kasse.buchung(haben, soll, heute, betrag);
    const int64_t storno =
        tx.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `value_date`, `description`, "
                "`debit_account_id`, `credit_account_id`, `amount`, `gross_amount`, `net_amount`, `vat_amount`, "
                "`vat_rate`, `fiscal_year_id`, `cost_center_id`, `reference`, `betrieb_id`, `bank_account_id`, "
                "`is_auto_generated`, `is_storno`, `cancel_booking_id`, `source_type`, `source_id`, `created_by`, "
                "`parent_booking_id`, `is_vat_booking`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, 1, "
                "?, 'invoice_payment_reverse', ?, ?, ?, ?)",
                {nr + "-STORNO", heute, heute,
                 "Storno: " + (b.at(2).isNull() ? std::string() : b.get<std::string>(2)) + " (Zahlung gelöscht)",
                 haben, soll, betrag, b.at(6).isNull() ? db::Value(0.0) : b.at(6),
                 b.at(7).isNull() ? db::Value(0.0) : b.at(7), b.at(8), b.at(9), jahr.first, b.at(11), b.at(12),
                 b.at(13), b.at(14), id, id, userID > 0 ? db::Value(userID) : db::Value(),
                 vatKind && stornoParent != stornoVon.end() ? db::Value(stornoParent->second) : db::Value(),
                 vatKind ? 1 : 0})
            .lastInsertId;
    stornoVon[id] = storno;
    finance::BuchungOffenVormerken(tx, storno);
    if (tx.exec("UPDATE `bookings` SET `cancel_booking_id` = ? WHERE `id` = ? AND COALESCE(`cancel_booking_id`, 0) = 0",
                {storno, id})
            .rowsAffected != 1)
      throw Error("Zu dieser Buchung existiert bereits eine Stornobuchung.");
    out.push_back(id);
  }
  kasse.pruefen();
  return out;
}

}  // namespace kh::betriebe
