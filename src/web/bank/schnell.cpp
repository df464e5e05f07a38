/*
 * Carries out the one-step actions on a statement line: accept a proposal, link a payment recorded
 * earlier, book by hand, ignore the line or take that back. The request handler loads the line and
 * its import run, turns away one that is already booked and passes the rest to the booking
 * function for the chosen action. The booking functions find the bank's ledger account first and
 * refuse by throwing; the handler catches this and answers with JSON or with a flash message and a
 * redirect. Helpers for typed accounts, amounts and tax accounts, and a preview of paper receipt
 * numbers, stand beside them.
 */
#include "web/bank/schnell.h"

#include <boost/json.hpp>
#include <re2/re2.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "audit/audit.h"
#include "auth/service.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/accounts.h"
#include "finance/bankimport/bankkonten.h"
#include "finance/bankimport/buchung.h"
#include "finance/bankimport/manuell.h"
#include "finance/bankimport/regeln.h"
#include "finance/bankimport/status.h"
#include "finance/belege.h"
#include "finance/geldtuer.h"
#include "finance/ledger.h"
#include "betriebe/stamm/kontenwahl.h"
#include "finance/bankimport/zeilen_abgleich.h"
#include "finance/belegverweise.h"
#include "finance/paypal/paypal.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "money/money.h"
#include "schema/spalten.h"
#include "web/anfrage.h"
#include "web/bank/bestaetigen.h"
#include "web/bank/dienste.h"
#include "web/bank/upload.h"
#include "web/bank/zeilen.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "web/shop_rueckmeldung.h"

namespace kh::web {

namespace {

constexpr int64_t kSchnellSpeicher = 40 * 1024 * 1024;

double snCent(double v) { return money::RoundN(v, 2); }

// The answer of an action before it is known whether it goes out as JSON or as a redirect. It is
// filled by position in brace lists below, so a new field belongs at the end and the order must
// stay. typ is "success", "info", "warning" or "error".
struct Antwort {
  std::string typ, text;
  int64_t bookingID = 0;
  bool ignoriert = false, bereits = false, mitZeile = true;
};

// The values go in by position, so their order must match the fields of finance::RegelZeile.
// Missing texts become empty strings.
finance::RegelZeile snRegelZeile(const finance::BankImportTransaction& t) {
  return {t.DebtorName.value_or(""), t.DebtorIBAN.value_or(""), t.CreditorName.value_or(""),
          t.CreditorIBAN.value_or(""), t.Amount, t.Reference.value_or("")};
}

// A local "return_to" wins. Otherwise the list address is rebuilt from the tab and page the user
// came from: back_tab "booked" with back_page 3 gives "/finance/bank-import?page=3&tab=booked", in
// the map's key order. Unknown tabs and page 1 are left out.
std::string snRueckziel(httpd::Request& r) {
  const std::string z = trim(r.formValue("return_to"));
  if (httpd::istLokalesZiel(z)) return z;
  std::map<std::string, std::string> q;
  const std::string tab = r.formValue("back_tab");
  if (tab == "incoming" || tab == "outgoing" || tab == "booked" || tab == "ignored") q["tab"] = tab;
  if (const int64_t seite = formGanzzahl(r.formValue("back_page")); seite > 1) q["page"] = std::to_string(seite);
  std::string out = "/finance/bank-import";
  char sep = '?';
  for (const auto& [k, v] : q) {
    out += sep + k + "=" + httpd::queryEscape(v);
    sep = '&';
  }
  return out;
}

void snAntworten(Server& s, httpd::Request& r, httpd::Response& w, bool json, int64_t txID, const Antwort& a) {
  if (json) {
    // A warning is not "ok" in the JSON, yet it still carries the booking ID below. A script
    // therefore has to look at the type to tell a booking with a warning from a failure.
    boost::json::object o{{"ok", a.typ == "success" || a.typ == "info"}, {"type", a.typ}, {"message", a.text}};
    if (a.mitZeile) o["tx_id"] = txID;
    if (a.typ != "error") {
      o["booking_id"] = a.bookingID;
      o["ignored"] = a.ignoriert;
    }
    if (a.bereits) o["already"] = true;
    w.header().set("Content-Type", "application/json");
    w.write(boost::json::serialize(o));
    return;
  }
  // An unknown type is shown as an error, and an empty text sets no message at all; the handler
  // uses that for an action it does not know.
  const std::string typ = a.typ == "success" || a.typ == "info" || a.typ == "warning" ? a.typ : "error";
  if (!a.text.empty()) flash::Set(w, r, typ, a.text);
  (void)s;
  // Status 303 makes the browser fetch the next page with GET, so reloading it does not send the
  // form again.
  httpd::redirect(w, r, snRueckziel(r), 303);
}

// The uploaded receipt files of the manual form: "receipt[]", else "receipt".
std::vector<const httpd::FileHeader*> snBelegDateien(httpd::Request& r) {
  // The pointers lead into the request's own form data and are valid only as long as the request
  // lives.
  std::vector<const httpd::FileHeader*> out;
  if (!r.multipartForm) return out;
  // The first field that holds files wins; files of both fields are not mixed. A browser also
  // sends a part without a file name for an empty file input, which is why such entries are
  // skipped.
  for (const char* feld : {"receipt[]", "receipt"}) {
    auto it = r.multipartForm->file.find(feld);
    if (it == r.multipartForm->file.end()) continue;
    for (const auto& d : it->second)
      if (!trim(d.filename).empty()) out.push_back(&d);
    if (!out.empty()) break;
  }
  return out;
}

}  // namespace

// Empty and unreadable text both give 0, so a caller that must tell a typo from a zero cannot use
// this.
double parseGermanAmount(std::string_view text) {
  const std::string t = trim(text);
  if (t.empty()) return 0;
  return fmtde::ParseFormDecimalOK(t).value_or(0);
}

std::string bankImportVatRateLabel(double rate) { return biSatzDeutsch(rate); }

// Finds the account a user typed, regardless of upper or lower case: first by "number name",
// number or name in full, then by the digits at the start. Empty text, no match or a failed query
// gives the fallback, which may be 0, so the caller has to check the result.
int64_t bankImportResolveAccountIDFromInput(Server& s, std::string_view text, int64_t fallback) {
  const std::string t = toLower(trim(text));
  if (t.empty()) return fallback;
  std::vector<finance::Account> konten;
  try {
    konten = s.Accounts->List(true);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Konten für die Eingabe: ") + e.what());
    return fallback;
  }
  for (const auto& a : konten)
    if (t == toLower(trim(a.AccountNumber + " " + a.Name)) || t == toLower(a.AccountNumber) || t == toLower(a.Name))
      return a.ID;
  // This helps when the name part no longer matches: "8400 xyz" still finds account 8400. The word
  // boundary refuses a number of more than ten digits instead of cutting it short.
  static const RE2 fuehrend("^(\\d{1,10})\\b");
  std::string nummer;
  if (RE2::PartialMatch(t, fuehrend, &nummer))
    for (const auto& a : konten)
      if (a.AccountNumber == nummer) return a.ID;
  return fallback;
}

int64_t bankImportResolveVatAccount(Server& s, int64_t betriebID, const std::string& mode, double rate) {
  // Written as a negation so that NaN is turned away as well as 0 and negative rates. A result of
  // 0 means "no account" to the callers.
  if (!(rate > 0)) return 0;
  try {
    // Each mode other than "input" is treated as output tax, an empty one included.
    return finance::BookingRepository(s.DB).ResolveVatAccountForBetrieb(betriebID, mode == "input" ? "input" : "output",
                                                                        money::RoundN(rate, 2));
  } catch (const std::exception& e) {
    // No account for this rate: the form asks the user, the booking refuses.
    if (errorIsRaw(std::current_exception()))
      log::line(log::kWarnung, std::string("Bankimport: Steuerkonto ermitteln: ") + e.what());
    return 0;
  }
}

// Books the line with the accounts and tax details from the form. The bank's side and the gross
// amount come from the line itself, so the form cannot change them. The returned values are the
// resolved ones; the handler uses them for the recurring rule and the audit entry.
ManuelleBuchung bankImportCreateManualBooking(Server& s, httpd::Request& r, int64_t userID,
                                              const finance::BankImportTransaction& t, const finance::BankImport& lauf) {
  const int64_t bank = bankImportGeldkonto(s, lauf);
  if (bank < 1) throw Invalid("Für dieses Bankkonto ist kein Hauptbuch-Konto hinterlegt");
  // The typed text comes first and the ID field is its fallback; a negative ID counts as none.
  const int64_t soll = bankImportResolveAccountIDFromInput(s, r.formValue("debit_account_input"),
                                                           std::max<int64_t>(0, formGanzzahl(r.formValue("debit_account_id"))));
  const int64_t haben = bankImportResolveAccountIDFromInput(
      s, r.formValue("credit_account_input"), std::max<int64_t>(0, formGanzzahl(r.formValue("credit_account_id"))));
  ManuelleBuchung m;
  // The sign decides the bank's side. Money in debits the bank and credits the chosen account; for
  // -50.00 the chosen account is debited and the bank credited. What the form says for the bank's
  // own side is ignored.
  m.DebitAccountID = t.Amount >= 0 ? bank : soll;
  m.CreditAccountID = t.Amount >= 0 ? haben : bank;
  if (m.DebitAccountID < 1 || m.CreditAccountID < 1) throw Invalid("Bitte gültige Soll- und Haben-Konten auswählen.");
  m.EnableVat = !r.formValue("enable_vat").empty();
  const std::string manuellFeld = trim(r.formValue("vat_manual_amounts"));
  // The field counts as set with each value except empty and "0".
  const bool manuellGesetzt = !manuellFeld.empty() && manuellFeld != "0";
  const std::string satzFeld = trim(r.formValue("vat_rate"));
  m.VatRate = fmtde::formProzent(satzFeld, "USt-Satz");
  const double netto = schema::FormBetrag(r.formValue("net_amount"), "bookings", "net_amount", "Netto");
  const double ust = schema::FormBetrag(r.formValue("vat_amount"), "bookings", "vat_amount", "Umsatzsteuer");
  m.VatAccountID = std::max<int64_t>(0, formGanzzahl(r.formValue("vat_account_id")));
  m.BetriebID = std::max<int64_t>(0, formGanzzahl(r.formValue("betrieb_id")));
  m.VatBookingMode = r.formValue("vat_booking_mode");
  const double brutto = snCent(std::fabs(t.Amount));
  bool manuelleBetraege = false;
  if (m.EnableVat) {
    // Without a rate above 0 the tax cannot be calculated, so the entered net and tax amounts are
    // used even if the user did not ask for manual amounts.
    const bool satzFehlt = satzFeld.empty() || m.VatRate <= 0;
    manuelleBetraege = manuellGesetzt || satzFehlt;
    if (manuelleBetraege) {
      if (!manuellGesetzt && std::fabs(netto) < 0.005 && std::fabs(ust) < 0.005)
        throw Invalid("Die Steuerfunktion ist aktiviert, aber es ist kein Steuersatz größer 0 % gewählt und auch kein "
                      "Steuerbetrag eingetragen – bitte einen Steuersatz wählen oder die Steuerfunktion deaktivieren.");
      // Net plus tax may miss the gross by two cents; the tiny extra absorbs binary rounding. With
      // 119.00 gross and 100.00 net, a tax of 19.02 passes and 19.03 is refused.
      if (netto + ust - brutto > 0.02 + 1e-9 || netto + ust - brutto < -0.02 - 1e-9)
        throw Invalid("Brutto muss der Summe aus Netto und Umsatzsteuer entsprechen.");
    }
    // An account chosen in the form is kept; the lookup by business, mode and rate fills the gap
    // only when none was given.
    if (m.VatAccountID < 1) m.VatAccountID = bankImportResolveVatAccount(s, m.BetriebID, m.VatBookingMode, m.VatRate);
    // The net is rounded first and the tax is what remains, so both add up to the gross: 50.00 at
    // 19 % gives 42.02 net and 7.98 tax.
    const double steuer = manuelleBetraege ? ust : snCent(brutto - snCent(brutto / (1 + m.VatRate / 100)));
    if (!(steuer > 0) || m.VatAccountID < 1) {
      const bool satzDa = !satzFeld.empty() && m.VatRate > 0;
      // Both problems are collected before throwing, so a user who lacks the amount and the
      // account learns of both at once.
      std::vector<std::string> teile;
      if (!(steuer > 0))
        teile.push_back("Es ergibt sich kein Steuerbetrag" +
                        (satzDa ? " (Steuersatz " + bankImportVatRateLabel(m.VatRate) + " %, Bruttobetrag " +
                                      fmtde::Num(brutto, 2) + " €)"
                                : std::string(" (kein bzw. 0 % Steuersatz gewählt)")));
      if (m.VatAccountID < 1)
        teile.push_back(std::string("Kein Umsatzsteuer-/Vorsteuerkonto gefunden für ") +
                        (m.VatBookingMode == "input" ? "Vorsteuer" : "Umsatzsteuer") +
                        (satzDa ? " mit " + bankImportVatRateLabel(m.VatRate) + " %" : "") +
                        (m.BetriebID < 1 ? " (kein Betrieb übergeben und im Kontenplan nicht auffindbar)"
                                         : " (weder beim Betrieb #" + std::to_string(m.BetriebID) +
                                               " hinterlegt noch im Kontenplan auffindbar)"));
      throw Invalid(join(teile, " · ") +
                    " – bitte die Steuerangaben ergänzen oder die Steuerfunktion für diese Buchung deaktivieren.");
    }
  }
  // The business comes from the form, so the user's access to it is checked before anything is
  // written with it.
  if (m.BetriebID > 0 && !requireBetriebAccess(s, r, m.BetriebID))
    throw Refused("Für den gewählten Betrieb fehlt die Berechtigung.");
  // Leaving out the business is accepted only while there are no active ones.
  if (m.BetriebID < 1 && betriebe::AnzahlAktiverBetriebe(s.DB) > 0)
    throw Invalid("Bitte einen Betrieb auswählen. Ohne Betriebs-Zuordnung fehlt die Buchung später in der UStVA und "
                  "anderen betriebsbezogenen Auswertungen.");
  finance::CreateInput in = bankImportBuchungsEingabe(t, lauf, userID);
  // The common input is filled first and then adjusted: the transaction date becomes the booking
  // date, and the value date is replaced only when the line has one.
  in.BookingDate = t.TransactionDate;
  if (const std::string v = trim(t.ValueDate.value_or("")); !v.empty()) in.ValueDate = v;
  in.Description = finance::BankImportBuchungstext(r.formValue("description"), "", t);
  in.DebitAccountID = m.DebitAccountID;
  in.CreditAccountID = m.CreditAccountID;
  in.Amount = brutto;
  in.Reference = trim(r.formValue("reference"));
  // An empty reference falls back to the one on the statement line.
  if (in.Reference.empty()) in.Reference = t.ReferenceValue();
  in.Notes = finance::BankImportNotizen(&t, trim(r.formValue("notes")));
  in.BetriebID = m.BetriebID;
  in.VatSourceType = "bank_import";
  in.VatSourceID = t.ID;
  in.VatBankAccountID = lauf.BankAccountID;
  in.EnableVat = m.EnableVat;
  if (m.EnableVat) {
    in.VatRate = m.VatRate;
    in.VatAccountID = m.VatAccountID;
    in.VatBookingMode = m.VatBookingMode;
    in.ManualVatAmounts = manuelleBetraege;
    in.ManualNetAmount = netto;
    in.ManualVatAmount = ust;
  }
  finance::BookingRepository buchungen(s.DB);
  // The booking and the line's mark share one transaction. Apart from each other, a failure
  // between them would leave a booking whose line still looks open and could be booked again. A
  // repeated run overwrites the booking ID with its own.
  db::mitWiederholung([&] {
    s.DB.transaction([&](db::Tx& tx) {
      m.BookingID = buchungen.CreateTx(tx, in);
      s.BankImports->MarkTransactionMatchedTx(tx, t.ID, "manual", m.BookingID);
    });
  });
  return m;
}

// Books a transfer between two of the user's own bank accounts. The proposal is worked out anew
// from the current accounts instead of being taken from the form, so an account changed since the
// page was loaded leads to a refusal.
int64_t bankImportBookInternalTransfer(Server& s, int64_t userID, const finance::BankImportTransaction& t,
                                       const finance::BankImport& lauf) {
  const int64_t bank = bankImportGeldkonto(s, lauf);
  if (bank < 1) throw Invalid("für dieses Bankkonto ist kein Hauptbuch-Konto hinterlegt");
  std::vector<biEigenesKonto> konten;
  // Accounts without a ledger account cannot be the other side of a booking, so they are left out
  // of the search.
  for (const auto& a : s.BankAccounts->Stammdaten())
    if (a.ChartAccountID && *a.ChartAccountID > 0)
      konten.push_back({a.ID, a.Name, biNormalizeIban(a.IBAN), *a.ChartAccountID});
  const auto p = bankImportInternalTransferProposal(konten, lauf.BankAccountID, bank, t);
  if (!p) throw Invalid("die Gegenkonto-IBAN gehört zu keinem eigenen Bankkonto (mehr)");
  const double betrag = snCent(std::fabs(t.Amount));
  // The same account on both sides would move nothing, and an amount that rounds to 0.00 leaves
  // nothing to book; both are refused.
  if (p->DebitAccountID < 1 || p->CreditAccountID < 1 || p->DebitAccountID == p->CreditAccountID || !(betrag > 0))
    throw Invalid("die Umbuchung konnte nicht gebucht werden");
  std::string text = "Umbuchung zwischen eigenen Bankkonten";
  if (const std::string zweck = trim(t.Reference.value_or("")); !zweck.empty())
    text += " – " + finance::BankImportKurztext(zweck, 120);
  finance::CreateInput in = bankImportBuchungsEingabe(t, lauf, userID);
  // Booking date and value date are set to the same day here, unlike in the manual booking.
  in.BookingDate = bankImportBookingDate(t);
  in.ValueDate = in.BookingDate;
  in.Description = finance::BankImportBeschreibung(text, t.CounterpartyName());
  in.DebitAccountID = p->DebitAccountID;
  in.CreditAccountID = p->CreditAccountID;
  in.Amount = betrag;
  in.Reference = t.ReferenceValue();
  return bankImportEigeneBuchung(s, in, t, "internal_transfer");
}

// Books one half of a transfer through the money-in-transit account, for cases where the other
// half arrives on its own statement.
int64_t bankImportBookGeldtransit(Server& s, int64_t userID, const finance::BankImportTransaction& t,
                                  const finance::BankImport& lauf) {
  const int64_t bank = bankImportGeldkonto(s, lauf);
  if (bank < 1) throw Invalid("für dieses Bankkonto ist kein Hauptbuch-Konto hinterlegt");
  const int64_t transit = finance::GeldtransitKontoID(s.DB);
  if (transit < 1) throw Invalid("im Kontenrahmen gibt es kein Geldtransitkonto (SKR03 1360, SKR04 1460)");
  const double betrag = snCent(std::fabs(t.Amount));
  // The amount is rounded beforehand, so less than half a cent also counts as none.
  if (!(betrag > 0)) throw Invalid("die Umbuchung hat keinen Betrag");
  std::string text = "Umbuchung PayPal ↔ Bankkonto (Geldtransit)";
  if (const std::string zweck = trim(t.Reference.value_or("")); !zweck.empty())
    text += " – " + finance::BankImportKurztext(zweck, 120);
  finance::CreateInput in = bankImportBuchungsEingabe(t, lauf, userID);
  in.BookingDate = bankImportBookingDate(t);
  in.ValueDate = in.BookingDate;
  in.Description = finance::BankImportBeschreibung(text, t.CounterpartyName());
  // For -100.00 the transit account is debited and the bank credited; for +100.00 it is the other
  // way round. Once both halves are booked, the transit account is back at zero.
  in.DebitAccountID = t.Amount < 0 ? transit : bank;
  in.CreditAccountID = t.Amount < 0 ? bank : transit;
  in.Amount = betrag;
  in.Reference = t.ReferenceValue();
  return bankImportEigeneBuchung(s, in, t, "geldtransit");
}

// Links the line to a payment someone has already recorded, so the money is not booked twice. If
// korrigieren is set and the recorded date or account differs, the payment is also brought in line
// with the statement. Checks come first, then one transaction with the changes, then the audit
// entry and the message.
UebernahmeErgebnis bankImportManuelleZahlungUebernehmen(Server& s, httpd::Request& r, int64_t userID,
                                                        finance::BankImportTransaction t,
                                                        const finance::BankImport& lauf, int64_t bookingID,
                                                        bool korrigieren) {
  bankImportQuelleSetzen(s, t, lauf);
  const std::string passtNicht = "die erfasste Zahlung passt nicht mehr zu dieser Bewegung (inzwischen geändert oder "
                                 "anderweitig verknüpft) – bitte die Seite neu laden";
  // The match is searched again at this moment and the booking ID from the form is only compared
  // with it. A page that has been open too long therefore gets a Conflict instead of linking the
  // wrong payment.
  const auto z = finance::FindeManuelleZahlung(s.DB, t);
  if (!z || z->BuchungID != bookingID) throw Conflict(passtNicht);
  if (z->BetriebID > 0 && !requireBetriebAccess(s, r, z->BetriebID))
    throw Refused("keine Berechtigung für den Betrieb dieses Belegs");
  // Found by its amount and counterparty alone, the payment is not the
  // line's when the line names open documents: the money is theirs.
  if (z->Stufe != 1)
    if (const auto genannt = bankImportGenannteBelege(s, r, t, {z->BelegID}); !genannt.empty())
      throw Invalid("Die Kontobewegung nennt offene Belege (" + join(genannt, ", ") + "), nicht " +
                    manuelleZahlungBelegtext(*z) + " – bitte diesen zuordnen. Es wurde nichts verknüpft.");
  const int64_t bank = bankImportGeldkonto(s, lauf);
  if (bank < 1) throw Invalid("für dieses Bankkonto ist kein Hauptbuch-Konto hinterlegt");
  const std::string tag = finance::ZahltagDerBewegung(t);
  const finance::Abweichung a = z->Vergleiche(tag, bank);
  // All three must hold: the user asked for it, something differs, and the payment can be
  // corrected. Otherwise the payment is linked as it stands and the message mentions a difference.
  const bool korrektur = korrigieren && a.Vorhanden() && z->Korrigierbar();
  // The reason against a change is asked for before the transaction, so the user learns that
  // linking without the tick is still possible.
  if (korrektur)
    if (const std::string grund = finance::PruefeZahlungsUmbuchung(s.DB, z->BuchungID, tag); !grund.empty())
      throw Invalid("Angleichen nicht möglich: " + grund + " – ohne Häkchen wird nur verknüpft");
  // The old account's name is read before the correction, because the note on the payment names
  // it.
  const std::string altKonto = kontoBezeichnung(s, z->GeldkontoID), neuKonto = kontoBezeichnung(s, bank);
  const std::string steuer = korrektur ? manuelleZahlungSteuerHinweis(s, *z, tag) : "";
  // Decides how the correction is made. From the 2nd to the 5th of one month the booking is
  // changed in place; from 28 March to 2 April it is reversed and booked anew, which gives a new
  // booking ID.
  const bool gleicherMonat = finance::GleicherMonat(z->Datum, tag);
  int64_t neu = z->BuchungID;
  std::string buchungsnummer;
  finance::BookingRepository buchungen(s.DB);
  db::mitWiederholung([&] {
    // Set back at the start of each run, since an earlier run may have left the ID of a booking
    // that was rolled back.
    neu = z->BuchungID;
    s.DB.transaction([&](db::Tx& tx) {
      // The one door for money: the payment's document group is locked
      // before anything of it is read; a deletion or correction of the
      // payment at the same moment is seen below (it no longer fits).
      if (z->Art == "invoice")
        finance::AusgangSperren(tx, z->BelegID);
      else
        finance::EingangSperren(tx, z->BelegID);
      // Returning here leaves just the transaction's lambda: the link is committed and the code
      // after the block still runs.
      if (!korrektur) {
        finance::VerknuepfeManuelleZahlungTx(tx, &lauf, t, *z);
        return;
      }
      finance::ZahlungsUmbuchung u;
      u.Datum = tag;
      u.GeldkontoID = bank;
      // Money in puts the bank on the debit side, as in the manual booking.
      u.GeldImSoll = t.Amount >= 0;
      u.UserID = userID;
      u.BankAccountID = lauf.BankAccountID;
      u.ImportFileName = lauf.FileName;
      u.ImportedAt = lauf.ImportedAtFull;
      u.BankImportMatchKey = finance::BuildBankImportMatchKey(lauf.BankAccountID, t);
      u.Grund = "Zahlungsdatum/-konto an den Kontoauszug angeglichen";
      try {
        // In the same month neu keeps the old ID. In the other branch it takes the ID of the new
        // booking, which the steps below and the audit entry then use.
        if (gleicherMonat)
          buchungen.ZahlungsbuchungAendernTx(tx, z->BuchungID, u);
        else
          neu = buchungen.ZahlungsbuchungUmbuchenTx(tx, z->BuchungID, u);
      } catch (const std::exception&) {
        if (errorIsRaw(std::current_exception())) throw;
        rethrowWrapped("Angleichen nicht möglich");
      }
      // The booking has changed by now, so the payment noted on the document must follow it. Date
      // texts are cut to ten characters, the day without a time.
      if (z->Art == "invoice") {
        const std::string vermerk = "Laut Kontoauszug angeglichen (vorher " + fmtde::formatDateDE(z->Datum.substr(0, 10)) +
                                    ", " + altKonto + ")";
        // False means the payment no longer fits what was found before the lock. The Conflict also
        // rolls back the booking change just made.
        if (!finance::ZahlungAufBankbuchungAngleichen(tx, z->ZahlungID, z->BuchungID, neu, tag, vermerk))
          throw Conflict(passtNicht);
      } else {
        finance::EingangszahlungAngleichen(tx, z->BelegID, tag, bank, z->Datum.substr(0, 10));
      }
      // Part of the same transaction, with the ID of the booking that now holds the money.
      finance::MarkiereBewegungGebucht(tx, t.ID, "existing_payment_corrected", neu);
    });
  });
  // The number is wanted for the message alone and the changes are committed, so a failed read is
  // logged and does not turn the result into an error.
  try {
    if (auto b = finance::BuchungsnummerLesen(s.DB, neu)) buchungsnummer = *b;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Buchungsnummer lesen: ") + e.what());
  }
  // The old and the new values are recorded side by side, taken from the payment as it was found
  // before the correction.
  boost::json::object werte{{"tx_id", t.ID},
                            {"booking_id", z->BuchungID},
                            {"new_booking_id", neu},
                            {"corrected", korrektur},
                            {"in_place", korrektur && gleicherMonat},
                            {"old_date", z->Datum.substr(0, 10)},
                            {"bank_date", tag},
                            {"old_account", z->GeldkontoID},
                            {"bank_account", bank}};
  boost::json::value v = std::move(werte);
  const auth::User* u = userFromContext(r);
  audit::LogValues(s.DB, userID, u ? u->DisplayName : "", "bank_import_existing_payment", "booking", std::to_string(neu),
                   &r, nullptr, &v);
  UebernahmeErgebnis erg;
  erg.BookingID = neu;
  const std::string beleg = manuelleZahlungBelegtext(*z);
  if (korrektur) {
    std::vector<std::string> abw;
    if (a.Datum) abw.push_back("Datum " + fmtde::formatDateDE(tag));
    if (a.Konto) abw.push_back("Konto " + neuKonto);
    erg.Meldung = "Zahlung zu " + beleg + " an den Kontoauszug angeglichen (" + join(abw, ", ") + "): " +
                  (gleicherMonat ? "Buchung " + buchungsnummer + " geändert (gleicher Monat, ohne Storno) und mit der "
                                                                 "Bewegung verknüpft."
                                 : std::string("bisherige Buchung storniert, neu gebucht und mit der Bewegung verknüpft."));
    if (!steuer.empty()) erg.Meldung += " " + steuer;
  } else {
    erg.Meldung = "Mit der bereits erfassten Zahlung zu " + beleg + " verknüpft – nichts doppelt gebucht.";
    // A difference that was not corrected is named, so the user does not assume that the date or
    // account was adjusted.
    if (a.Vorhanden()) erg.Meldung += " Das erfasste Datum bzw. Konto weicht vom Kontoauszug ab und wurde nicht geändert.";
  }
  return erg;
}

// Runs one quick action on one line. Every outcome after the form check goes through snAntworten,
// so script and page callers get the same results in their own form.
void handleBankImportQuick(Server& s, httpd::Request& r, httpd::Response& w) {
  const ShopRueckmeldungAmEnde anstoss{s};
  // The manual form carries receipts: up to 40 MiB of them held in memory.
  if (!formularPruefen(s, w, r, kSchnellSpeicher)) return;
  const bool json = !r.formValue("_ajax").empty();
  const int64_t txID = formGanzzahl(r.formValue("tx_id"));
  finance::BankImportTransaction t;
  finance::BankImport lauf;
  try {
    t = s.BankImports->GetTransaction(txID);
  } catch (const std::exception&) {
    return snAntworten(s, r, w, json, txID, {"error", "Transaktion nicht gefunden.", 0, false, false, false});
  }
  try {
    lauf = s.BankImports->GetImport(t.ImportID);
  } catch (const std::exception&) {
    return snAntworten(s, r, w, json, txID, {"error", "Importlauf nicht gefunden.", 0, false, false, false});
  }
  // A booking ID normally closes the line. A line marked "possible_duplicate" may carry one and
  // still be worked on, unless its status is "booked".
  if (t.Status == "booked" || (t.BookingID.value_or(0) > 0 && t.MatchType.value_or("") != "possible_duplicate"))
    return snAntworten(s, r, w, json, txID,
                       {"warning",
                        "Diese Zahlung ist bereits verbucht. Erst nach einer Stornierung kann sie erneut verbucht werden.",
                        0, false, true});
  const auth::User* u = userFromContext(r);
  const int64_t userID = u ? u->ID : 0;
  const std::string aktion = r.formValue("quick_action");
  std::string kind = trim(r.formValue("proposal_kind"));
  int64_t ziel = formGanzzahl(r.formValue("proposal_id"));
  if (aktion == "receivable_auto") {
    const std::string wahl = trim(r.formValue("receivable_selection"));
    // The selection holds kind and ID in one text: "outgoing_invoice:17" gives kind
    // "outgoing_invoice" and target 17. Without a colon the proposal fields read above stay in
    // force.
    if (auto p = wahl.find(':'); p != std::string::npos) {
      kind = wahl.substr(0, p);
      ziel = formGanzzahl(wahl.substr(p + 1));
    }
  }
  Antwort a;
  try {
    // The order of the branches matters. The two transfer kinds need no target, and "paid_link"
    // must be caught before the general proposal branch, which would otherwise take it because it
    // accepts each kind with a target.
    if (aktion == "proposal_auto" && kind == "geldtransit") {
      a = {"success",
           "Umbuchung über Geldtransit gebucht. Das Gegenstück im PayPal-Konto wird dort über die Regel "
           "„PayPal-Transfer“ gebucht.",
           bankImportBookGeldtransit(s, userID, t, lauf)};
    } else if (aktion == "proposal_auto" && kind == "internal_transfer_new") {
      a = {"success",
           "Umbuchung zwischen eigenen Konten wurde gebucht. Auf dem Auszug des Gegenkontos wird sie automatisch als "
           "bereits erledigt erkannt.",
           bankImportBookInternalTransfer(s, userID, t, lauf)};
    } else if (aktion == "proposal_auto" && kind == "paid_link" && ziel > 0) {
      const auto e = bankImportManuelleZahlungUebernehmen(s, r, userID, t, lauf, ziel, !r.formValue("korrigieren").empty());
      a = {"success", e.Meldung, e.BookingID};
    } else if ((aktion == "proposal_auto" || aktion == "receivable_auto") && !kind.empty() && ziel > 0) {
      const auto e = applyBankImportMatchHinweis(s, r, t, lauf, kind, ziel);
      a = {"success", trim("Zahlung wurde automatisch verbucht. " + e.Hinweis), e.BookingID};
    } else if (aktion == "manual_booking") {
      // Lengths are checked before the booking, and the answer names the field problem without
      // touching the line.
      if (auto m = laengenFehler(r.form, "_finance_bank_import"); !m.empty())
        return snAntworten(s, r, w, json, txID, {"error", m, 0, false, false, false});
      const ManuelleBuchung m = bankImportCreateManualBooking(s, r, userID, t, lauf);
      a = {"success", "Buchung erstellt.", m.BookingID};
      // Receipts, rule and audit entry follow the committed booking; a
      // receipt that cannot be stored is named, the booking stands.
      std::vector<std::string> nichtGespeichert;
      int64_t gespeichert = 0;
      finance::ReceiptRepository belege(s.DB, s.UploadsDir);
      // Each file has its own try block, so one that fails does not stop the others.
      for (const httpd::FileHeader* d : snBelegDateien(r)) {
        try {
          const std::unique_ptr<std::istream> inhalt = d->open();
          const int64_t beleg = belege.Upload(m.BookingID, d->filename, d->header.get("Content-Type"), d->size, *inhalt,
                                              trim(r.formValue("receipt_description")), userID);
          ++gespeichert;
          // The paper number is an extra: if assigning it fails, the receipt still counts as
          // stored and the failure goes to the log.
          if (!r.formValue("assign_paper_receipt").empty()) {
            try {
              belege.AssignPaperReceiptNumber(beleg);
            } catch (const std::exception& e) {
              log::line(log::kWarnung, std::string("Papier-Beleg-Nummer im Bankimport fehlgeschlagen: ") + e.what());
            }
          }
        } catch (const std::exception& e) {
          log::line(log::kWarnung, "Bankimport: Beleg „" + d->filename + "“ nicht gespeichert: " + e.what());
          nichtGespeichert.push_back("„" + d->filename + "“ (" + anzeigeText(e) + ")");
        }
      }
      if (gespeichert > 0) a.text += " Belege wurden übernommen.";
      if (!nichtGespeichert.empty()) {
        // The type changes to a warning while the booking ID stays in the answer, since the
        // booking is already committed.
        a.typ = "warning";
        a.text += " Nicht gespeichert: " + join(nichtGespeichert, ", ") + " – bitte an der Buchung nachreichen.";
      }
      if (!r.formValue("learn_recurring").empty()) {
        finance::BankImportRuleLearnInput l;
        l.Purpose = t.Reference.value_or("");
        l.BetriebID = m.BetriebID;
        l.DebitAccountID = m.DebitAccountID;
        l.CreditAccountID = m.CreditAccountID;
        // The tax fields of the rule stay at their defaults when the booking had no tax, so values
        // left in the form are not learned.
        if (m.EnableVat) {
          l.VatRate = m.VatRate;
          l.VatAccountID = m.VatAccountID;
          l.VatBookingMode = m.VatBookingMode;
        }
        finance::LearnBankImportRule(s.DB, snRegelZeile(t), l);
      }
      boost::json::value v = boost::json::object{{"tx_id", t.ID}, {"booking_id", m.BookingID}};
      audit::LogValues(s.DB, userID, u ? u->DisplayName : "", "bank_import_manual_booking", "booking",
                       std::to_string(m.BookingID), &r, nullptr, &v);
    } else if (aktion == "ignore") {
      s.BankImports->MarkTransactionIgnored(t.ID);
      a = {"info", "Transaktion ignoriert.", 0, true};
    } else if (aktion == "unignore") {
      s.BankImports->MarkTransactionNew(t.ID);
      a = {"info", "Ignorierung aufgehoben."};
    } else {
      // Reached by unknown actions and by proposals without kind or target. Nothing is changed,
      // and the empty text means a redirect without a message.
      a = {"info", ""};
    }
  } catch (const std::exception& e) {
    // Refusals are shown but not logged; only raw errors leave a log entry.
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("Bankimport-Schnellaktion: ") + e.what());
    a = {"error", "Fehler: " + anzeigeText(e)};
  }
  snAntworten(s, r, w, json, txID, a);
}

void handlePaperReceiptPreview(Server& s, httpd::Request& r, httpd::Response& w) {
  // The count is held between 1 and 50: 200 becomes 50, and 0 or a negative number becomes 1.
  const int64_t anzahl = std::clamp<int64_t>(formGanzzahl(ersterWert(r, "count")), 1, 50);
  std::string tag = trim(ersterWert(r, "booking_date"));
  // Without a date the preview uses today; a date that is given is checked below before use.
  if (tag.empty()) tag = uhr::heuteISO();
  const int64_t soll = std::max<int64_t>(0, formGanzzahl(ersterWert(r, "debit_account_id")));
  const int64_t haben = std::max<int64_t>(0, formGanzzahl(ersterWert(r, "credit_account_id")));
  const int64_t bank = std::max<int64_t>(0, formGanzzahl(ersterWert(r, "bank_account_id")));
  boost::json::object o;
  try {
    if (!fmtde::isoDatumGueltig(tag)) throw Invalid("Buchungsdatum ungültig");
    finance::ReceiptRepository belege(s.DB, s.UploadsDir);
    boost::json::array nummern;
    for (const auto& n : belege.PreviewPaperReceiptNumbers(soll, haben, bank, tag, int(anzahl))) nummern.push_back(boost::json::string(n));
    // The year is the first four characters of the date, which works because the date has passed
    // the check above.
    o = {{"ok", true},
         {"numbers", std::move(nummern)},
         {"prefix", belege.PaperReceiptPrefixForBooking(soll, haben, bank)},
         {"year", tag.substr(0, 4)}};
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Papier-Beleg-Vorschau: ") + e.what());
    // The caller learns that the preview failed but not why; the reason goes to the log.
    o = {{"ok", false}};
  }
  w.header().set("Content-Type", "application/json");
  w.write(boost::json::serialize(o));
}

}  // namespace kh::web
