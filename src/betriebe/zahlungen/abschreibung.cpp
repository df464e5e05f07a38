// Bad-debt write-off of a finalised invoice.
#include "betriebe/zahlungen/abschreibung.h"

#include <cmath>

#include "betriebe/belege/beleg_intern.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/belege/forderungen_intern.h"
#include "common/strings.h"
#include "finance/geldtuer.h"
#include "money/money.h"

namespace kh::betriebe {

namespace {

double abR2(double v) { return money::RoundN(v, 2); }

bool abOhneUSt(const std::string& scheme) {
  return scheme == "export" || scheme == "intra_eu" || scheme == "margin_scheme" || scheme == "reverse_charge" ||
         scheme == "small_business";
}

// The receivable the invoice was posted to: the debit account of its live
// receivable rows; before any posting the account the posting would take.
int64_t abForderungskonto(const DocumentRepository& r, const Document& d, const Betrieb& b) {
  auto k = fzQueryOpt(r,
                      "SELECT `debit_account_id` FROM `bookings` WHERE `source_id` = ? AND `source_type` IN "
                      "('invoice_receivable', 'invoice_output_vat') AND COALESCE(`is_cancelled`, 0) = 0 AND "
                      "COALESCE(`is_storno`, 0) = 0 AND COALESCE(`cancel_booking_id`, 0) = 0 ORDER BY `id` LIMIT 1",
                      {d.ID});
  if (k && !k->at(0).isNull() && k->get<int64_t>(0) > 0) return k->get<int64_t>(0);
  auto f = r.resolveReceivableAccount(d.CustomerID, b);
  return f && *f > 0 ? *f : *b.MainDBReceivableAccountID;
}


// A posting of the write-off of document d; the caller adds accounts, amounts and source type.
ExactBookingInput abBuchung(const Document& d, const std::string& tag, const std::string& text, int64_t userID) {
  ExactBookingInput in;
  in.BetriebID = d.BetriebID;
  in.BookingDate = in.ValueDate = tag;
  in.Description = text;
  in.SourceID = d.ID;
  in.CreatedBy = userID;
  return in;
}

}  // namespace

WriteOffResult WriteOff(const DocumentRepository& repo, int64_t invoiceID, const std::string& date,
                        const std::string& reason, int64_t userID) {
  WriteOffResult res;
  // Checks, postings and the mark run in one transaction after the row
  // lock: a second write-off waits and then finds the invoice written off.
  fzInTx(repo, [&](const DocumentRepository& r) {
    res = WriteOffResult{};
    // The one door for money: the group is locked before anything of it is
    // read, so that a payment or credit note at the same moment is either
    // in the open amount below or sees the invoice written off.
    finance::Belegstand stand;
    try {
      stand = finance::AusgangSperren(*r.Tx, invoiceID);
    } catch (...) {
      belegFehlerWeiter("Rechnung nicht gefunden");
    }
    Document d;
    try {
      d = r.Get(invoiceID);
    } catch (...) {
      belegFehlerWeiter("Rechnung nicht gefunden");
    }
    if (d.DocumentType != "invoice") throw Error("nur Rechnungen können als uneinbringlich ausgebucht werden");
    if (!d.IsLocked)
      throw Error("nur finalisierte Rechnungen können ausgebucht werden - ein Entwurf wird stattdessen gelöscht");
    if (d.WrittenOffAt && !trim(*d.WrittenOffAt).empty())
      throw Error("diese Rechnung wurde bereits als uneinbringlich ausgebucht");
    if (stand.Storniert) throw Error("diese Rechnung ist storniert - es besteht keine offene Forderung");
    const double total = abR2(std::abs(d.TotalGross));
    // What is open is what the ledger holds for the invoice's group (its
    // credit notes included), never more than its payments leave.
    const double open = abR2(stand.OffenHoechstens());
    if (open <= 0.004)
      throw Error("diese Rechnung ist bereits vollständig bezahlt - es besteht keine offene Forderung");
    // What a direct debit on its way collects is not lost.
    finance::LastschriftDanebenZulassen(stand, open, "die Ausbuchung");

    Betrieb b;
    try {
      b = Repository(r.DB, r.Tx).Get(d.BetriebID);
    } catch (...) {
      belegFehlerWeiter("Betrieb nicht gefunden");
    }
    if (!b.MainDBReceivableAccountID || *b.MainDBReceivableAccountID <= 0)
      throw Error("im Betrieb ist kein Forderungskonto hinterlegt - der Ausfall kann nicht gegen die Forderung "
                  "gebucht werden");
    int64_t aufwand = 0;
    try {
      auto a = fzQueryOpt(r,
                          "SELECT `id` FROM `chart_of_accounts` WHERE `is_active` = 1 AND `account_type` = 'expense' "
                          "AND `account_kind` = 'bad_debt' ORDER BY LENGTH(`account_number`), `account_number` LIMIT 1");
      if (a) aufwand = a->get<int64_t>(0);
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
    }
    if (aufwand < 1)
      throw Error("im Kontenplan fehlt ein Konto \"Forderungsverluste\" (SKR03 2400 / SKR04 6930) - bitte anlegen und "
                  "erneut versuchen");
    const std::string tag = fzGueltigesDatum(trim(date)) ? trim(date) : belegJetzt("%Y-%m-%d");
    const std::string grund = trim(reason);
    std::string text = d.DocumentNumber.empty() ? "Forderungsausfall Rechnung #" + std::to_string(d.ID)
                                                : "Forderungsausfall Rechnung " + d.DocumentNumber;
    if (!grund.empty()) text += " – " + fzZeichen(grund, 120);
    double ust = 0;
    if (!abOhneUSt(d.TaxScheme) && total > 0) ust = abR2(std::abs(d.TaxTotal) * (open / total));
    const double netto = abR2(open - ust);
    const int64_t forderung = abForderungskonto(r, d, b);

    if (!r.Bookings) throw Error("Buchungsintegration nicht verfügbar");
    if (netto > 0) {
      try {
        ExactBookingInput in = abBuchung(d, tag, text, userID);
        in.DebitAccountID = aufwand;
        in.CreditAccountID = forderung;
        in.Amount = netto;
        in.SourceType = "invoice_write_off";
        res.BookingIDs.push_back(r.Bookings->CreateExactBookingTx(*r.Tx, in));
      } catch (...) {
        belegFehlerWeiter("Ausbuchung konnte nicht gebucht werden");
      }
    }
    if (ust >= 0.005) {
      if (!b.MainDBOutputVatAccountID || *b.MainDBOutputVatAccountID <= 0)
        throw Error("im Betrieb ist kein Umsatzsteuerkonto hinterlegt - die USt-Korrektur ist nicht möglich");
      const double satz = std::abs(d.SubtotalNet) > 0 ? abR2(std::abs(d.TaxTotal) / std::abs(d.SubtotalNet) * 100) : 0;
      // The output VAT of the lost receivable is corrected (§ 17 UStG): a VAT
      // row alone, without net share.
      ExactBookingInput in = abBuchung(d, tag, text, userID);
      in.DebitAccountID = *b.MainDBOutputVatAccountID;
      in.CreditAccountID = forderung;
      in.Amount = in.GrossAmount = in.VatAmount = ust;
      in.VatRate = satz;
      in.IsVatBooking = true;
      in.SourceType = "invoice_write_off_vat";
      res.BookingIDs.push_back(r.Bookings->CreateExactBookingTx(*r.Tx, in));
    }
    const std::string gespeichert = fzBytes(grund, 255);
    db::ExecResult e;
    try {
      e = fzExec(r,
                 "UPDATE `documents` SET `status` = 'written_off', `written_off_at` = ?, `write_off_reason` = ? "
                 "WHERE `id` = ? AND `written_off_at` IS NULL",
                 {belegJetzt("%Y-%m-%d %H:%M:%S"), gespeichert.empty() ? db::Value() : db::Value(gespeichert),
                  invoiceID});
    } catch (...) {
      belegFehlerWeiter("Beleg konnte nicht als ausgebucht markiert werden");
    }
    if (e.rowsAffected != 1) throw Error("diese Rechnung wurde bereits als uneinbringlich ausgebucht");
    res.Open = open;
    res.Net = netto;
    res.VAT = ust;
  });
  return res;
}

}  // namespace kh::betriebe
