/*
 * Takes back an invoice's write-off and connects this step, with the header's two templates, to
 * the ledger's reversal interface. The adapter passes on the ledger's own transaction, so these
 * changes stand or fall with the reversal. It has to be registered before the ledger can reach
 * them.
 */
#include "betriebe/belege/zahlung_zuruecknehmen.h"

#include <cmath>
#include <mutex>

#include "common/uhr.h"
#include "finance/ausgang_offen.h"

namespace kh::betriebe {

namespace {

class BelegStornoFolgen : public finance::StornoFolgen {
 public:
  BankimportFreigabe BankimportFreigeben(db::Tx& tx, const std::vector<int64_t>& bookingIDs) override {
    // The namespace must be named: inside the class the bare name finds this method, which would
    // then call itself without end.
    return betriebe::BankimportFreigeben(tx, bookingIDs);
  }
  Eingangszahlung EingangszahlungZurueck(db::Tx& tx, int64_t invoiceID, double betrag) override {
    return betriebe::EingangszahlungZurueck(tx, invoiceID, betrag);
  }
  finance::Ausbuchungsruecknahme AusbuchungZurueck(db::Tx& tx, int64_t invoiceID) override {
    return betriebe::AusbuchungZurueck(tx, invoiceID);
  }
};

}  // namespace

finance::Ausbuchungsruecknahme AusbuchungZurueck(db::Tx& tx, int64_t invoiceID) {
  finance::Ausbuchungsruecknahme out;
  const auto r = tx.queryOpt("SELECT COALESCE(`document_number`, ''), `status`, COALESCE(`total_gross`, 0), "
                             "COALESCE(`paid_amount`, 0), `due_date` FROM `documents` WHERE `id` = ?",
                             {invoiceID});
  if (!r) return out;
  out.Rechnungsnummer = r->get<std::string>(0);
  out.Status = r->get<std::string>(1);
  const double brutto = std::abs(r->get<double>(2)), bezahlt = r->get<double>(3);
  // With 119.00 in total and 50.00 paid, 69.00 is open; an overpaid invoice gives 0.
  out.Offen = std::max(0.0, money::RoundN(brutto - bezahlt, 2));
  // What the invoice was paid stands: it owes the rest again, as it did
  // before the write-off (a cancelled one stays cancelled).
  if (out.Status == "written_off") {
    // Year-month-day text sorts like the dates themselves, so the comparison below works on
    // strings; due today is not yet overdue.
    const std::string faellig = r->at(4).isNull() ? "" : r->at(4).asString().substr(0, 10);
    if (bezahlt > 0 && bezahlt >= brutto - 0.005)
      out.Status = "paid";
    else if (bezahlt > 0.004)
      out.Status = "partially_paid";
    else if (!faellig.empty() && faellig < uhr::heuteISO())
      out.Status = "overdue";
    else
      out.Status = "open";
  }
  tx.exec("UPDATE `documents` SET `status` = ?, `written_off_at` = NULL, `write_off_reason` = NULL WHERE `id` = ?",
          {out.Status, invoiceID});
  finance::AusgangOffenVormerken(tx, invoiceID);
  return out;
}

void StornoFolgenEinrichten() {
  static std::once_flag einmal;
  // If the registration throws, the flag stays unset and the next call tries again.
  std::call_once(einmal, [] { finance::StornoFolgenAnmelden(std::make_shared<BelegStornoFolgen>()); });
}

}  // namespace kh::betriebe
