/*
 * Splits the part of a bank line that exceeds an invoice into dunning fee, default interest and
 * remaining revenue, and posts these parts. ueberzahlungsHinweis turns the plan into a German text
 * for the user, and ueberzahlungBuchenTx puts that same text into the notes of the bookings it
 * makes. Both work out the rest in the same way and treat amounts below half a cent as zero, so a
 * change to one calculation has to be made in the other too.
 */
#include "web/bank/ueberzahlung.h"

#include "common/error.h"
#include "common/strings.h"
#include "finance/bankimport/buchung.h"
#include "finance/ledger.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "web/bank/bestaetigen.h"
#include "web/server.h"

namespace kh::web {

namespace {

// "19", "7", "5,5", "10,7": two decimals, one trailing 0 dropped, then a
// trailing ".0", then the decimal comma.
std::string uzSatzText(double satz) {
  char b[32];
  // Printing two decimals first gives the trimming below a fixed shape: 19 goes "19.00", "19.0",
  // "19"; 5.5 goes "5.50", "5.5", "5,5"; 7.25 keeps both decimals.
  std::snprintf(b, sizeof b, "%.2f", money::RoundN(satz, 2));
  std::string t = b;
  if (!t.empty() && t.back() == '0') t.pop_back();
  if (t.size() >= 2 && t.substr(t.size() - 2) == ".0") t.resize(t.size() - 2);
  for (char& c : t)
    if (c == '.') c = ',';
  return t;
}

}  // namespace

betriebe::Ueberzahlung ueberzahlungsplan(Server& s, const betriebe::Document& d, double amount) {
  return betriebe::UeberzahlungPlanen(s.DB, &d, amount);
}

std::string ueberzahlungsHinweis(const betriebe::Ueberzahlung& plan, const betriebe::Document& d) {
  // Half a cent is the zero limit for amounts here: sums of doubles can leave a tiny remainder,
  // which must not produce a text.
  if (plan.Mehrbetrag < 0.005) return "";
  const std::string ust = plan.MitUSt ? "mit " + uzSatzText(plan.Steuersatz) + " % Umsatzsteuer" : "ohne Umsatzsteuer";
  const std::string kopf = "Überzahlung von " + fmtde::Money(plan.Mehrbetrag) + ": Die Forderung aus Rechnung " +
                           d.DocumentNumber + " ist mit " + fmtde::Money(plan.Rechnungsanteil) + " getilgt";
  if (plan.Mahngebuehr + plan.Verzugszins < 0.005)
    return kopf + ", der Mehrbetrag wurde als Umsatzerlös " + ust + " gebucht.";
  std::vector<std::string> teile;
  if (plan.Mahngebuehr >= 0.005) teile.push_back(fmtde::Money(plan.Mahngebuehr) + " Mahngebühren");
  if (plan.Verzugszins >= 0.005) teile.push_back(fmtde::Money(plan.Verzugszins) + " Verzugszinsen");
  std::string out = kopf + "; " + join(teile, " und ") +
                    " aus der Mahnung wurden ohne Umsatzsteuer als Ertrag gebucht (nicht steuerbarer Schadensersatz).";
  // With a surplus of 50.00, a fee of 5.00 and interest of 2.30 the rest is 42.70. Rounding to
  // cents removes the binary noise of the subtraction before the comparison.
  const double rest = money::RoundN(plan.Mehrbetrag - plan.Mahngebuehr - plan.Verzugszins, 2);
  if (rest >= 0.005) out += " Der Rest von " + fmtde::Money(rest) + " wurde als Umsatzerlös " + ust + " gebucht.";
  return out;
}

std::vector<int64_t> ueberzahlungBuchenTx(Server& s, db::Tx& tx, const betriebe::Ueberzahlung& plan,
                                          const betriebe::Document& d, const finance::BankImportTransaction& t,
                                          const finance::BankImport& lauf, int64_t geldkonto,
                                          const std::string& datum, int64_t userID) {
  std::vector<int64_t> out;
  if (plan.Mehrbetrag < 0.005) return out;
  const double rest = money::RoundN(plan.Mehrbetrag - plan.Mahngebuehr - plan.Verzugszins, 2);
  // Checked before the first posting, so neither fee nor interest is booked when the rest has no
  // account to go to. A surplus used up by fee and interest needs no revenue account.
  if (rest >= 0.005 && plan.ErloesKontoID <= 0)
    throw Invalid("Überzahlung von " + fmtde::Money(plan.Mehrbetrag) +
                  ": kein Erlöskonto ermittelbar - bitte die Zahlung über „Manuell buchen“ aufteilen");
  const std::string hinweis = ueberzahlungsHinweis(plan, d);
  finance::BookingRepository buchungen(s.DB);
  auto buchen = [&](const std::string& text, int64_t konto, bool mitUSt, double betrag, double satz) {
    finance::CreateInput in = bankImportBuchungsEingabe(t, lauf, userID);
    in.BookingDate = datum;
    // A blank value date leaves the field as bankImportBuchungsEingabe filled it.
    if (const std::string v = trim(t.ValueDate.value_or("")); !v.empty()) in.ValueDate = v.substr(0, 10);
    in.Description = text + bankImportBuchungszusatz(&t);
    in.DebitAccountID = geldkonto;
    in.CreditAccountID = konto;
    in.Amount = betrag;
    in.Reference = d.DocumentNumber;
    in.Notes = finance::BankImportNotizen(&t, hinweis);
    in.BetriebID = d.BetriebID;
    in.VatBankAccountID = lauf.BankAccountID;
    in.VatSourceType = "bank_import";
    in.VatSourceID = t.ID;
    in.VatBookingMode = "output";
    in.EnableVat = mitUSt;
    // The rate follows the switch: a posting without VAT carries 0 even when the caller passes a
    // rate, as happens for a rest of a few cents.
    in.VatRate = mitUSt ? satz : 0;
    try {
      out.push_back(buchungen.CreateTx(tx, in));
    } catch (const std::exception&) {
      rethrowWrapped("Überzahlung von " + fmtde::Money(betrag) + " konnte nicht gebucht werden");
    }
  };
  const std::string n = d.DocumentNumber;
  if (plan.Mahngebuehr >= 0.005)
    buchen("Überzahlung Rechnung " + n + " – Mahngebühren (nicht steuerbar)", plan.MahngebuehrKontoID, false,
           plan.Mahngebuehr, 0);
  if (plan.Verzugszins >= 0.005)
    buchen("Überzahlung Rechnung " + n + " – Verzugszinsen (nicht steuerbar)", plan.VerzugszinsKontoID, false,
           plan.Verzugszins, 0);
  // At 19 % a rest of 0.03 has a net of 0.03 and so no VAT; 0.04 has a net of 0.03 and is booked
  // with 0.01 VAT.
  if (rest >= 0.005) {
    // A rest so small that its VAT rounds to 0.00 (one cent at 19 %) is
    // revenue without VAT: the ledger takes no VAT row of nothing.
    const bool mitUSt = plan.MitUSt && money::RoundN(rest - money::RoundN(rest / (1 + plan.Steuersatz / 100), 2), 2) >= 0.005;
    buchen("Überzahlung Rechnung " + n + " – Umsatzerlös", plan.ErloesKontoID, mitUSt, rest, plan.Steuersatz);
  }
  return out;
}

}  // namespace kh::web
