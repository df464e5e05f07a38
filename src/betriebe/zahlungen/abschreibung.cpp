// Bad-debt write-off of a finalised invoice.
#include "betriebe/zahlungen/abschreibung.h"

#include <cmath>

#include "betriebe/belege/beleg_intern.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/belege/forderungen_intern.h"
#include "common/strings.h"
#include "finance/gemeldet.h"
#include "finance/geldtuer.h"
#include "finance/kontenfindung.h"
#include "finance/korrekturkonten.h"
#include "money/money.h"

namespace kh::betriebe {

namespace {

double abR2(double v) { return money::RoundN(v, 2); }

bool abOhneUSt(const std::string& scheme) {
  return scheme == "export" || scheme == "intra_eu" || scheme == "margin_scheme" || scheme == "reverse_charge" ||
         scheme == "small_business";
}

// The receivable when the invoice holds no live posting of its own: the
// account its posting would take.
int64_t abForderungskonto(const DocumentRepository& r, const Document& d, const Betrieb& b) {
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
    // What the invoice posted, rate by rate: the loss is taken off the
    // receivable it was posted to, and the tax of each rate back from the
    // account the invoice put it on (§ 17 UStG), never from the account a
    // rate would give today.
    const finance::Ursprungsbuchungen ursprung =
        finance::UrsprungsBuchungen(*r.Tx, finance::Richtung::Verkauf, d.ID);
    const int64_t forderung = ursprung.Gebucht() ? ursprung.Gegenkonto : abForderungskonto(r, d, b);
    struct abAnteil {
      double satz, netto, ust;
      int64_t ustKonto;
    };
    std::vector<abAnteil> anteile;
    for (const auto& a : finance::KorrekturAufteilen(ursprung, open, ust)) {
      if (std::abs(a.Steuer) >= 0.005 && a.Satz->Steuerkonto <= 0) {
        anteile.clear();
        break;
      }
      anteile.push_back({a.Satz->Satz, a.Netto, a.Steuer, a.Satz->Steuerkonto});
    }
    if (anteile.empty()) {
      // An invoice without postings of its own (finalised before the
      // business had its accounts): the business's output tax account, at
      // the invoice's rate.
      int64_t konto = 0;
      if (ust >= 0.005) {
        if (!b.MainDBOutputVatAccountID || *b.MainDBOutputVatAccountID <= 0)
          throw Error("im Betrieb ist kein Umsatzsteuerkonto hinterlegt - die USt-Korrektur ist nicht möglich");
        konto = *b.MainDBOutputVatAccountID;
      }
      const double satz = std::abs(d.SubtotalNet) > 0 ? abR2(std::abs(d.TaxTotal) / std::abs(d.SubtotalNet) * 100) : 0;
      anteile.push_back({satz, netto, ust, konto});
    }

    // Under Soll the correction of output VAT counts in the write-off's own
    // period: not in one whose return is filed.
    if (ust >= 0.005 && finance::VersteuerungAm(*r.Tx, d.BetriebID, d.DocumentDate) != "ist")
      finance::ZeitraumOffenPruefen(*r.Tx, d.BetriebID, tag, "die Ausbuchung");
    if (!r.Bookings) throw Error("Buchungsintegration nicht verfügbar");
    // A share that is negative (a rate group the invoice gave back) is
    // posted the other way round.
    auto buchen = [&](int64_t soll, double betrag, ExactBookingInput in) {
      in.DebitAccountID = betrag > 0 ? soll : forderung;
      in.CreditAccountID = betrag > 0 ? forderung : soll;
      return r.Bookings->CreateExactBookingTx(*r.Tx, in);
    };
    for (const auto& a : anteile) {
      if (std::abs(a.netto) < 0.005) continue;
      try {
        ExactBookingInput in = abBuchung(d, tag, text, userID);
        in.Amount = std::abs(a.netto);
        if (a.satz > 0.005) in.VatRate = a.satz;
        in.SourceType = "invoice_write_off";
        res.BookingIDs.push_back(buchen(aufwand, a.netto, in));
      } catch (...) {
        belegFehlerWeiter("Ausbuchung konnte nicht gebucht werden");
      }
    }
    for (const auto& a : anteile) {
      if (std::abs(a.ust) < 0.005) continue;
      // The output VAT of the lost receivable is corrected: a VAT row
      // alone, without net share.
      ExactBookingInput in = abBuchung(d, tag, text, userID);
      in.Amount = in.GrossAmount = in.VatAmount = std::abs(a.ust);
      in.VatRate = a.satz;
      in.IsVatBooking = true;
      in.SourceType = "invoice_write_off_vat";
      res.BookingIDs.push_back(buchen(a.ustKonto, a.ust, in));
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
