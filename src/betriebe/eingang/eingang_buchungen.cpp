// Every posting of an incoming invoice: booking, payment, cash discount,
// reversal of stale postings and cancellation. Each business operation is
// one transaction with the invoice row locked and its status tested inside,
// so a refusal or failure leaves ledger and invoice as they were.
//
// Amounts: the payable equals the gross in euros to the cent. Input VAT is
// converted row by row; the expense takes the gross minus the posted VAT
// (for split bookings the rest of the rounding goes to the largest expense
// row). A credit note posts absolute amounts with debit and credit swapped.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "betriebe/belege/belege.h"
#include "common/log.h"
#include "betriebe/eingang/eingang.h"
#include "betriebe/eingang/eingang_anzahlungen.h"
#include "betriebe/eingang/eingang_intern.h"
#include "finance/geldtuer.h"
#include "finance/eingang_offen.h"
#include "finance/kontenfindung.h"
#include "betriebe/stamm/umsatzsteuer_eu.h"
#include "betriebe/belege/forderungen_intern.h"
#include "betriebe/belege/zahlungen.h"
#include "common/error.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "db/kept.h"
#include "finance/skonto.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "settings/vat.h"

namespace kh::betriebe::eingang {

using money::RoundN;

int64_t inputVatDefault(db::Session& tx, int64_t betriebID, bool& gesetzt) {
  auto r = tx.queryRow("SELECT `main_db_input_vat_account_id` FROM `betriebe` WHERE `id` = ?", {betriebID});
  auto v = r.opt<int64_t>(0);
  gesetzt = v.has_value();
  return v.value_or(0);
}

namespace {

int64_t liquiditaetAus(std::optional<int64_t> bankChart, std::optional<int64_t> bankkontoChart) {
  if (bankChart && *bankChart > 0) return *bankChart;
  if (bankkontoChart && *bankkontoChart > 0) return *bankkontoChart;
  return 0;
}

}  // namespace

int64_t liquiditaetskonto(db::Session& tx, int64_t betriebID) { return finance::BankSachkontoDesBetriebs(tx, betriebID); }

std::optional<BetriebsKonten> gemerkteBetriebsKonten(const db::DB& db, int64_t betriebID) {
  static db::Kept<int64_t, std::optional<BetriebsKonten>> gemerkt(256);
  return gemerkt.get(db.version(daten::kBetriebe | daten::kKonten), betriebID, [&]() -> std::optional<BetriebsKonten> {
    auto r = db.queryOpt(
        "SELECT b.`main_db_payable_account_id`, b.`main_db_input_vat_account_id`, b.`main_db_bank_chart_account_id`, "
        "ba.`chart_account_id` FROM `betriebe` b LEFT JOIN `bank_accounts` ba ON ba.`id` = "
        "b.`main_db_bank_account_id` WHERE b.`id` = ?",
        {betriebID});
    if (!r) return std::nullopt;
    return BetriebsKonten{r->opt<int64_t>(0), r->opt<int64_t>(1),
                          liquiditaetAus(r->opt<int64_t>(2), r->opt<int64_t>(3))};
  });
}

namespace {

// A live posting under the alias b: neither reversed nor a reversal.
const char* const kLebendB =
    "COALESCE(b.`is_cancelled`, 0) = 0 AND COALESCE(b.`is_storno`, 0) = 0 AND COALESCE(b.`cancel_booking_id`, 0) = 0";

const std::vector<std::string> kBuchungsarten = {
    "incoming_invoice",      "incoming_invoice_expense",   "incoming_invoice_input_vat",
    "incoming_invoice_skonto", "incoming_invoice_skonto_vat", "incoming_invoice_reverse_charge"};

// The rate in its shortest decimal form with a point (19, 10.7).
std::string kurz(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", RoundN(x, 4));
  return buf;
}

std::string sechs(int64_t id) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06lld", static_cast<long long>(id));
  return buf;
}

// The input VAT account of the rate; refused, naming the rate, when the
// business has none (`wo` leads the message: "Für" or "Verrechnung: für").
int64_t vorsteuerkonto(db::Tx& tx, int64_t betriebID, int64_t defVst, bool defGesetzt, double satz,
                       const std::string& wo) {
  auto [konto, ok] = resolveVatAccountID(tx, betriebID, "input", defVst, defGesetzt, satz);
  // refused, naming the rate: another rate's account never takes it
  if (!ok || konto < 1) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", satz);
    throw Invalid(wo + " " + buf + " % Vorsteuer ist kein passendes Vorsteuerkonto konfiguriert.");
  }
  return konto;
}

std::string zwei(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

// A booking number of the form prefix + four digits from the clock that is
// not yet taken; read and written in the same transaction, so it stays free.
std::string freieNummer(db::Tx& tx, const std::string& prefix) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  int64_t n = ns % 10000;
  for (int i = 0; i < 10000; ++i, n = (n + 1) % 10000) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(n));
    std::string nr = prefix + "-" + buf;
    if (!tx.queryOpt("SELECT 1 FROM `bookings` WHERE `booking_number` = ?", {nr})) return nr;
  }
  throw Error("keine freie Buchungsnummer zu " + prefix);
}

// A posting of the invoice with what all of its postings share: business,
// cost centre, invoice number as reference, source and author. The caller
// sets number, dates, text, accounts and amounts.
ExactBookingInput posten(const IncomingInvoice& inv, const char* art, int64_t kst, int64_t userID) {
  ExactBookingInput in;
  in.BetriebID = inv.BetriebID;
  in.CostCenterID = kst;
  in.Reference = inv.InvoiceNumber;
  in.SourceType = art;
  in.SourceID = inv.ID;
  in.CreatedBy = userID;
  return in;
}

// The bank statement line a payment posting came from.
void bankzeile(ExactBookingInput& in, const IncomingPaymentMeta& meta) {
  in.BankAccountID = meta.BankAccountID;
  in.ImportFileName = meta.ImportFileName;
  in.ImportedAt = meta.ImportedAt;
  in.BankImportMatchKey = meta.BankImportMatchKey;
}

// A payment posting of the invoice, from `soll` to `haben` on the day, at
// the bank line it came from; the caller sets its number and notes.
ExactBookingInput zahlungsposten(const IncomingInvoice& inv, int64_t kst, const IncomingPaymentMeta& meta,
                                 const std::string& datum, std::string text, int64_t soll, int64_t haben,
                                 double betrag) {
  ExactBookingInput in = posten(inv, "incoming_invoice_payment", kst, meta.UserID);
  in.BookingDate = in.ValueDate = datum;
  in.Description = std::move(text);
  in.DebitAccountID = soll;
  in.CreditAccountID = haben;
  in.Amount = in.GrossAmount = in.NetAmount = betrag;
  bankzeile(in, meta);
  return in;
}

// Posts in the caller's transaction; a refusal of the ledger is passed on
// with the prefix in front.
int64_t buchenTx(finance::BookingRepository& ledger, db::Tx& tx, const ExactBookingInput& in,
                 const std::string& praefix) {
  try {
    return ledger.CreateExactBookingTx(tx, in);
  } catch (const std::exception&) {
    weiter(praefix);
  }
}

std::string beschreibung(const IncomingInvoice& inv) {
  std::string nr = trim(inv.InvoiceNumber), name = trim(inv.VendorName);
  return "Eingangsrechnung " + (nr.empty() ? std::string("?") : nr) + " \xE2\x80\x93 " +
         (name.empty() ? std::string("?") : name);
}

std::string statusLesen(db::Tx& tx, int64_t id) {
  return tx.queryRow("SELECT `status` FROM `incoming_invoices` WHERE `id` = ?", {id}).get<std::string>(0);
}

// Reverses one posting in the transaction, the original linked to it: a
// storno row on the posting's date (today when its year is unknown) where
// a posting of the invoice is replaced, on today's (`amTag`) where the
// invoice is cancelled: a cancellation is an event of its own day, as our
// own cancellations are, and leaves a month already declared as it was.
int64_t stornierenTx(finance::BookingRepository& ledger, db::Tx& tx, int64_t bookingID, const std::string& grund,
                     int64_t userID, bool amTag = false) {
  auto row = tx.queryOpt(std::string(finance::kBookingSelect) + "WHERE b.`id` = ?", {bookingID});
  if (!row) throw Error("Buchung " + std::to_string(bookingID) + " nicht gefunden");
  finance::Booking b;
  finance::scanBooking(*row, b);
  if (b.IsCancelled || b.IsStorno || (b.CancelBookingID && *b.CancelBookingID > 0))
    throw Error("Buchung " + b.BookingNumber + " ist bereits storniert");
  std::string datum = amTag ? settings::heute() : b.BookingDate;
  std::pair<int64_t, bool> y;
  try {
    y = finance::fiscalYearForTx(tx, datum);
  } catch (const db::NoRows&) {
    if (amTag) weiter("für das heutige Datum konnte kein Geschäftsjahr ermittelt werden: ");
    // no fiscal year for the booking date: booked on today's
    datum = settings::heute();
    y = finance::fiscalYearForTx(tx, datum);
  }
  if (y.second && amTag)
    throw Error("das aktuelle Geschäftsjahr ist abgeschlossen - es können keine weiteren Buchungen mehr vorgenommen "
                "werden");
  if (y.second)
    throw Error("das Geschäftsjahr der Buchung " + b.BookingNumber + " (" + b.BookingDate + ") ist abgeschlossen");
  auto betrieb = tx.queryRow("SELECT `betrieb_id` FROM `bookings` WHERE `id` = ?", {bookingID}).opt<int64_t>(0);
  int64_t id = ledger.insertStornoTx(tx, finance::generateBookingNumberTx(tx, datum), y.first, datum, grund, b, std::nullopt,
                                     userID, betrieb);
  return id;
}

// Earlier postings of the invoice that are still live and uncorrected are
// reversed, never deleted: the journal keeps what was posted.
void altePostenStornieren(finance::BookingRepository& ledger, db::Tx& tx, int64_t invoiceID, int64_t userID,
                          bool mitZahlungen) {
  std::vector<std::string> arten = kBuchungsarten;
  if (mitZahlungen) arten.push_back("incoming_invoice_payment");
  db::Params p{invoiceID};
  p.insert(p.end(), arten.begin(), arten.end());
  const std::string in = db::platzhalter(arten.size());
  auto rows = tx.query(
      "SELECT b.`id` FROM `bookings` b WHERE b.`source_id` = ? AND b.`source_type` IN (" + in +
          ") AND COALESCE(b.`is_cancelled`,0) = 0 AND COALESCE(b.`is_storno`,0) = 0 AND "
          "COALESCE(b.`cancel_booking_id`,0) = 0 AND NOT EXISTS (SELECT 1 FROM `booking_corrections` k WHERE "
          "k.`entity_type` = 'booking' AND k.`entity_id` = b.`id`) ORDER BY b.`id`",
      p);
  for (const auto& r : rows)
    stornierenTx(ledger, tx, r.get<int64_t>(0), "Neubuchung der Eingangsrechnung", userID);
}

}  // namespace

// ---- booking ---------------------------------------------------------------

namespace {

// The year a booking number names: that of the posting's date, the fiscal
// year it falls into, not the day it is entered on (an invoice of December
// booked on 2 January belongs to the year before).
std::string jahrDerBuchung(const std::string& datum) {
  return datum.size() >= 10 && datum[4] == '-' ? datum.substr(0, 4) : ortszeit("%Y");
}

// The number itself while it is free, else with the first free running
// suffix (-02, -03, …): one booking that is posted again in parts.
std::string freieLaufnummer(db::Tx& tx, const std::string& basis) {
  if (!tx.queryOpt("SELECT 1 FROM `bookings` WHERE `booking_number` = ?", {basis})) return basis;
  for (int k = 2; k < 100; ++k) {
    std::string nr = basis + "-" + zwei(k);
    if (!tx.queryOpt("SELECT 1 FROM `bookings` WHERE `booking_number` = ?", {nr})) return nr;
  }
  throw Error("keine freie Buchungsnummer zu " + basis);
}

// The self-assessment of reverse charge and EU acquisition; 0 when none.
// It stands on the day of the expense it belongs to (`datum`): the
// invoice's, or the payment's for a down payment, whose tax arises when it
// is paid; DATEV forms it from the expense's row on that row's day.
// `inTeilen`: a down payment's self-assessment, posted once per payment of
// it, so each share takes a number of its own.
int64_t bookReverseChargeTx(finance::BookingRepository& ledger, db::Tx& tx, const IncomingInvoice& inv,
                            int64_t costCenter, const std::string& d, int64_t userID, double netEUR,
                            const std::string& datum, bool inTeilen = false) {
  const std::string mode = trim(inv.ReverseChargeMode);
  if (mode.empty()) return 0;
  if (mode == "eu_acquisition") validateEUAcquisitionIdentity(tx, inv);
  const double rate = inv.ReverseChargeRate > 0 ? inv.ReverseChargeRate : 19;
  auto k = betriebe::ReverseChargeAccounts(tx, inv.BetriebID, mode, rate);
  if (!k) throw Error("Für " + mode + " konnten keine passenden Vorsteuer-/Umsatzsteuerkonten ermittelt werden.");
  const double tax = RoundN(std::fabs(netEUR) * rate / 100, 2);
  if (tax <= 0.004) return 0;
  ExactBookingInput in = posten(inv, "incoming_invoice_reverse_charge", costCenter, userID);
  in.BookingNumber = "EI-RC-" + std::to_string(inv.BetriebID) + "-" + jahrDerBuchung(datum) + "-" + sechs(inv.ID);
  if (inTeilen) in.BookingNumber = freieLaufnummer(tx, in.BookingNumber);
  in.BookingDate = in.ValueDate = datum;
  in.Description = "Steuerschuldumkehr (" + k->Label + ") zu " + d;
  // A credit note reverses the self-assessment: the sides swap. A small
  // business owes the tax without deducting it: the tax is a cost of the
  // service, on its expense account.
  const int64_t vorsteuer =
      vorsteuerAbzugWieBezug(tx, inv, datum) ? k->InputAccountID : inv.ExpenseAccountID.value_or(0);
  if (vorsteuer < 1) throw Error("bitte zuerst ein Aufwandskonto wählen");
  const bool gutschrift = inv.TotalGross < 0 || netEUR < 0;
  in.DebitAccountID = gutschrift ? k->OutputAccountID : vorsteuer;
  in.CreditAccountID = gutschrift ? vorsteuer : k->OutputAccountID;
  in.Amount = in.GrossAmount = in.VatAmount = tax;
  in.NetAmount = RoundN(std::fabs(netEUR), 2);
  in.VatRate = rate;
  in.IsVatBooking = true;
  in.ReverseChargeMode = mode;
  return buchenTx(ledger, tx, in, "Selbstveranlagungsbuchung (" + k->Label + ") fehlgeschlagen: ");
}

}  // namespace

namespace {

// Why a credit note that states what its final invoice deducted before it
// is not booked yet: what it takes back follows from that final invoice's
// set-off, which is not known yet.
std::string gutschriftWartet(db::Tx& tx, const IncomingInvoice& g) {
  const std::string vorab = fmtde::Money(RoundN(-g.PrepaidAmount, 2));
  if (g.CancelsInvoiceID.value_or(0) > 0) {
    const auto f = tx.queryRow("SELECT `invoice_number` FROM `incoming_invoices` WHERE `id` = ?", {*g.CancelsInvoiceID});
    return "Die Gutschrift nennt " + vorab + " als vorab verrechnet (BT-113): was sie zurücknimmt, folgt aus der "
           "Verrechnung der Schlussrechnung " + trim(f.get<std::string>(0)) +
           ", deren Anzahlungsrechnungen noch nicht alle verrechnet sind – bitte zuerst diese erfassen und mit ihrer "
           "Zahlung buchen.";
  }
  return "Die Gutschrift nennt " + vorab + " als vorab verrechnet (BT-113): was sie zurücknimmt, folgt aus der "
         "Verrechnung der Rechnung " + trim(g.CancelsInvoiceNumber) +
         ", die noch nicht erfasst ist – bitte zuerst diese Rechnung erfassen.";
}

}  // namespace

std::string GutschriftWartetAuf(const std::string& nummer) {
  return "Die Gutschrift wartet auf die Rechnung " + trim(nummer) +
         ", auf die sie sich bezieht und die noch nicht erfasst ist: sobald sie eingeht, wird die Gutschrift mit ihr "
         "verknüpft und mit ihr gebucht – bis dahin ist aus ihr nichts fällig. Gehört sie zu keiner Rechnung, die hier "
         "eingeht, bitte den Bezug entfernen und sie dann buchen.";
}

namespace {

// Paid straight from the money account, a final invoice that still counts
// its down payments as paid would take their amount from it a second time.
// A final invoice, or one that still counts down payments as paid: its
// booking takes the set-off, which only the regular way to the supplier does.
bool setztAnzahlungenAb(const IncomingInvoice& inv) {
  return inv.InvoiceKind == "final" || inv.PrepaidAmount > 0.004;
}

const char* const kSchlussOhneVerbindlichkeit =
    "eine Schlussrechnung, die noch Anzahlungen als gezahlt abzieht, braucht ein Verbindlichkeitskonto im Betrieb – "
    "sonst ginge ihr ganzer Betrag als bezahlt vom Geldkonto ab";

}  // namespace

bool AnzahlungOhneVerbindlichkeit(db::Tx& tx, int64_t id) {
  auto a = tx.queryOpt("SELECT COALESCE(`invoice_kind`, ''), `total_gross` FROM `incoming_invoices` WHERE `id` = ?",
                       {id});
  if (!a || a->get<std::string>(0) != "down_payment" || a->get<double>(1) <= 0) return false;
  return !tx.queryOpt("SELECT 1 FROM `bookings` b JOIN `chart_of_accounts` c ON c.`id` = b.`credit_account_id` WHERE "
                      "b.`source_id` = ? AND b.`source_type` IN ('incoming_invoice', 'incoming_invoice_expense') AND "
                      "c.`account_type` = 'liability' AND COALESCE(b.`is_cancelled`, 0) = 0 AND COALESCE(b.`is_storno`, "
                      "0) = 0 AND COALESCE(b.`cancel_booking_id`, 0) = 0 LIMIT 1",
                      {id});
}

bool AnzahlungNurMitGeld(db::Tx& tx, int64_t id) {
  if (!AnzahlungOhneVerbindlichkeit(tx, id)) return false;
  return !tx.queryOpt("SELECT 1 FROM `bookings` b JOIN `chart_of_accounts` c ON c.`id` IN (b.`debit_account_id`, "
                      "b.`credit_account_id`) WHERE b.`source_id` = ? AND b.`source_type` IN " +
                          std::string(finance::kVerbindlichkeitsQuellenSQL) +
                          " AND c.`account_type` = 'liability' AND " + std::string(kLebendB) + " LIMIT 1",
                      {id});
}

bool IncomingInvoiceRepository::gutschriftVonAnzahlungGetragenTx(db::Tx& tx, const IncomingInvoice& g,
                                                                 int64_t userID) const {
  const int64_t zid = g.CancelsInvoiceID.value_or(0);
  if (g.TotalGross >= 0 || zid <= 0 || !AnzahlungOhneVerbindlichkeit(tx, zid)) return false;
  const IncomingInvoice z = GetTx(tx, zid, true);
  if (z.BetriebID != g.BetriebID || z.Status == "cancelled" || z.Status == "rejected") return false;
  // Under reverse charge the credit note corrects the self-assessment with
  // its own postings, as any other.
  if (!trim(z.ReverseChargeMode).empty()) return false;
  const auto ze = InEuro(z, z.TotalGross), ge = InEuro(g, g.TotalGross);
  if (!ze || !ge) return false;
  // What it takes, as the group's reckoning has it once it counts: what is
  // still to be paid takes it without postings; beyond it, it takes back
  // what was paid, due back, its expense and input tax going back with the
  // money (the refund posts them on its day). More than the down payment
  // asks is posted in full as any other credit note.
  finance::Eingangsgruppe gruppe = finance::EingangsgruppeRechnen(tx, zid);
  for (auto& b : gruppe.Fakten.Belege)
    if (b.ID == g.ID) b.Zaehlt = true;
  const finance::Gruppenstand stand = finance::GruppeRechnen(gruppe.Fakten);
  const finance::Gruppenzahlen& gz = stand.von(g.ID);
  const finance::Gruppenzahlen& az = stand.von(zid);
  const double gedeckt = gz.AusRest, ueber = gz.Erstattbar;
  if (gedeckt + ueber <= 0.004) return false;
  if (ueber >= 0.005 && (!AnzahlungNurMitGeld(tx, zid) || az.Gutgeschrieben > RoundN(*ze, 2) + 0.005)) return false;
  if (tx.exec("UPDATE `incoming_invoices` SET `status` = ?, `paid_amount` = ?, `credit_note_settled` = 1, "
              "`booked_at` = ? WHERE `id` = ? AND `status` IN ('new', 'checked', 'rejected')",
              {std::string(ueber >= 0.005 ? "booked" : "paid"), RoundN(g.PaidAmount + gedeckt, 2),
               ortszeit("%Y-%m-%d %H:%M:%S"), g.ID})
          .rowsAffected != 1)
    throw Error("diese Eingangsrechnung ist bereits gebucht");
  const bool ungebucht = z.Status == "new" || z.Status == "checked";
  const double rest = az.Offen;
  if (!ungebucht && rest < 0.005)
    tx.exec("UPDATE `incoming_invoices` SET `status` = 'paid' WHERE `id` = ? AND `status` = 'booked'", {zid});
  const std::string zNr = trim(z.InvoiceNumber).empty() ? "#" + std::to_string(zid) : trim(z.InvoiceNumber);
  const std::string gNr = trim(g.InvoiceNumber).empty() ? "#" + std::to_string(g.ID) : trim(g.InvoiceNumber);
  std::string satz;
  if (gedeckt >= 0.005)
    satz = "Mindert die Anzahlungsrechnung " + zNr + " um " + fmtde::Money(gedeckt) +
           " (ohne Zahlung und ohne Buchung: Aufwand und Vorsteuer der Anzahlung entstehen erst mit ihrer Zahlung)";
  if (ueber >= 0.005)
    satz += (satz.empty() ? "Von der bezahlten Anzahlungsrechnung " + zNr + " erstattet der Lieferant "
                          : "; die übrigen ") +
            fmtde::Money(ueber) +
            (satz.empty() ? "" : " erstattet der Lieferant") +
            ": Aufwand und Vorsteuer der Anzahlung werden mit der Erstattung zurückgenommen, an ihrem Tag";
  notizAnhaengen(tx, g.ID, satz + ".");
  if (gedeckt >= 0.005)
    notizAnhaengen(tx, zid,
                   "Um die Gutschrift " + gNr + " über " + fmtde::Money(gedeckt) + " gemindert; noch zu zahlen: " +
                       fmtde::Money(rest) + ".");
  if (ueber >= 0.005)
    notizAnhaengen(tx, zid, "Die Gutschrift " + gNr + " nimmt " + fmtde::Money(ueber) +
                                " der Zahlung zurück; der Lieferant erstattet sie.");
  finance::EingangOffenVormerken(tx, g.ID);
  // What the down payment carries into its final invoice follows.
  AbzugNachziehen(tx, {*this, userID}, zid);
  return true;
}

bool IncomingInvoiceRepository::gutschriftWartetAufErstattungTx(db::Tx& tx, const IncomingInvoice& g) const {
  if (g.TotalGross >= 0 || !g.CreditNoteSettled || g.CancelsInvoiceID.value_or(0) <= 0) return false;
  if (!AnzahlungNurMitGeld(tx, *g.CancelsInvoiceID)) return false;
  // Booked against the supplier (reverse charge, or more than was paid): its
  // refund clears the payable as any other.
  return !tx.queryOpt("SELECT 1 FROM `bookings` b JOIN `chart_of_accounts` c ON c.`id` = b.`debit_account_id` WHERE "
                      "b.`source_id` = ? AND b.`source_type` IN ('incoming_invoice', 'incoming_invoice_expense', "
                      "'incoming_invoice_input_vat') AND c.`account_type` = 'liability' AND " +
                          std::string(kLebendB) + " LIMIT 1",
                      {g.ID});
}

std::vector<int64_t> IncomingInvoiceRepository::gutschriftErstattungBuchenTx(db::Tx& tx, const IncomingInvoice& g,
                                                                             double betrag, int64_t geldkonto,
                                                                             const std::string& datum,
                                                                             const IncomingPaymentMeta& meta) const {
  if (!g.ExpenseAccountID || *g.ExpenseAccountID < 1) throw Error("bitte zuerst ein Aufwandskonto wählen");
  const auto ge = InEuro(g, g.TotalGross);
  if (!ge) throw Error("diese Gutschrift lautet auf Fremdwährung ohne hinterlegten Wechselkurs");
  const double gross = RoundN(std::fabs(*ge), 2);
  // What came back before, as the group's reckoning reads the credit note's
  // money from its postings.
  const double alt = RoundN(finance::EingangsgruppeRechnen(tx, g.ID).von(g.ID).Bezahlt, 2);
  const double neu = RoundN(alt + betrag, 2);
  // Each refund takes back its share of the credit note's expense and input
  // tax, rate by rate, in the credit note's proportions: the share of all
  // refunded so far less what was taken back before. As the down payment
  // it corrects deducted it: without input tax there (a small business),
  // the whole refund goes back on the expense.
  const bool abzug = vorsteuerAbzugWieBezug(tx, g, datum);
  bool defGesetzt = false;
  const int64_t defVst = inputVatDefault(tx, g.BetriebID, defGesetzt);
  std::vector<finance::Steuerteil> zeilen;
  for (const auto& z : tx.query("SELECT `tax_rate`, `net_amount`, `tax_amount` FROM `incoming_invoice_taxes` WHERE "
                                "`incoming_invoice_id` = ? ORDER BY `tax_rate` DESC, `id`",
                                {g.ID}))
    zeilen.push_back({z.get<double>(0), RoundN(std::fabs(InEuro(g, z.get<double>(1)).value_or(0)), 2),
                      RoundN(std::fabs(InEuro(g, z.get<double>(2)).value_or(0)), 2)});
  std::vector<std::pair<double, double>> vst;  // rate, VAT in euros
  double summeVst = 0;
  if (abzug)
    for (const auto& t : finance::SteuerAnteilZwischen(zeilen, gross, alt, neu)) {
      if (t.Steuer < 0.005) continue;
      vst.push_back({t.Satz, t.Steuer});
      summeVst += t.Steuer;
    }
  const double aufwand = RoundN(betrag - summeVst, 2);
  const int64_t kst = g.CostCenterID.value_or(0);
  const std::string prefix = "EZ-" + std::to_string(g.BetriebID) + "-" + datum.substr(0, 4) + "-" + sechs(g.ID);
  const std::string text = "Lieferantengutschrift " + trim(g.InvoiceNumber) + " \xE2\x80\x93 " + trim(g.VendorName);
  std::vector<int64_t> ids;
  auto buchung = [&](const char* quelle, int64_t konto, double wert, const std::string& beschr) {
    ExactBookingInput in = posten(g, quelle, kst, meta.UserID);
    in.BookingNumber = freieNummer(tx, prefix);
    in.BookingDate = in.ValueDate = datum;
    in.Description = beschr;
    in.DebitAccountID = geldkonto;
    in.CreditAccountID = konto;
    in.Amount = in.GrossAmount = in.NetAmount = wert;
    // Every row moves the money account: each is the bank line's.
    bankzeile(in, meta);
    return in;
  };
  if (aufwand >= 0.005)
    ids.push_back(buchenTx(Bookings, tx,
                           buchung("incoming_invoice", *g.ExpenseAccountID, aufwand,
                                   text + " (Aufwand netto, erstattet)"),
                           "Erstattung konnte nicht gebucht werden: "));
  for (const auto& [satz, t] : vst) {
    ExactBookingInput in = buchung("incoming_invoice_input_vat",
                                   vorsteuerkonto(tx, g.BetriebID, defVst, defGesetzt, satz, "Für"), t,
                                   text + " (Vorsteuer " + kurz(satz) + "%, erstattet)");
    in.NetAmount = 0;
    in.VatAmount = t;
    in.VatRate = satz;
    in.IsVatBooking = true;
    ids.push_back(buchenTx(Bookings, tx, in, "Erstattung konnte nicht gebucht werden: "));
  }
  if (ids.empty()) throw Error("keine Buchung erzeugt");
  return ids;
}

IncomingInvoice IncomingInvoiceRepository::zumBuchenLaden(db::Tx& tx, int64_t id) const {
  IncomingInvoice inv;
  try {
    inv = GetTx(tx, id, true);
  } catch (const std::exception&) {
    weiter("Eingangsrechnung nicht gefunden: ");
  }
  if (inv.Status == "booked" || inv.Status == "paid") throw Error("diese Eingangsrechnung ist bereits gebucht");
  if (inv.Status == "cancelled") {
    if (std::string satz = InSchlussrechnungEnthalten(tx, inv.ID); !satz.empty()) throw Error(satz);
    throw Error(
        "Diese Eingangsrechnung ist storniert und kann nicht erneut gebucht werden. Bitte den Beleg neu erfassen.");
  }
  // The booking date is the invoice date; without one nothing would say in
  // which period the expense and the input VAT fall, so none is invented.
  if (trim(inv.InvoiceDate).size() < 10)
    throw Error("bitte zuerst das Rechnungsdatum eintragen – die Rechnung nennt keines, gebucht wird zu diesem Datum");
  return inv;
}

std::optional<std::map<int64_t, int64_t>> IncomingInvoiceRepository::Book(int64_t id, int64_t userID) const {
  // The supplier contact first, so that the payable is its creditor account.
  LieferantSicherstellen(id);
  return db::mitWiederholung([&]() -> std::optional<std::map<int64_t, int64_t>> {
    auto tx = DB.begin();
    auto karte = BookTx(tx, id, userID);
    tx.commit();
    return karte;
  });
}

std::optional<std::map<int64_t, int64_t>> IncomingInvoiceRepository::BookTx(db::Tx& tx, int64_t id,
                                                                            int64_t userID) const {
  // The one door for money: the invoice's group is locked before anything
  // of it is read, so that a payment, credit note or cancellation of the
  // group at the same moment waits for the booking or is seen by it.
  try {
    finance::EingangSperren(tx, id);
  } catch (const NotFound&) {
    throw Error("Eingangsrechnung nicht gefunden");
  }
  // A credit note and its invoice, whichever came first, are linked
  // before either is booked.
  GutschriftBezugTx(tx, id, userID, true);
  IncomingInvoice inv = zumBuchenLaden(tx, id);
  // A link made just now put the invoice into the group after its lock was
  // taken: the invoice's group is locked as well before its figures are
  // read below (a no-op where the link was there already).
  std::optional<finance::Eingangsstand> rechnungStand;
  if (inv.TotalGross < 0 && inv.CancelsInvoiceID.value_or(0) > 0)
    rechnungStand = finance::EingangSperren(tx, *inv.CancelsInvoiceID);
  if (inv.TotalGross < 0 && inv.PrepaidAmount < -0.004) throw Error(gutschriftWartet(tx, inv));
  // What a credit note takes back follows from the document it corrects (a
  // down payment's unpaid rest takes it without postings, an invoice's
  // payable with them): not held yet, it waits for it and is booked with it.
  if (inv.TotalGross < 0 && inv.CancelsInvoiceID.value_or(0) <= 0 && !trim(inv.CancelsInvoiceNumber).empty())
    throw Refused(GutschriftWartetAuf(inv.CancelsInvoiceNumber));
  // A credit note lowers what its invoice owes: beside the invoice's
  // transfer on its way it may take off only what the transfer leaves owed.
  if (rechnungStand)
    finance::UeberweisungDanebenZulassen(tx, *rechnungStand,
                                         RoundN(std::fabs(InEuro(inv, inv.TotalGross).value_or(inv.TotalGross)), 2),
                                         "die Gutschrift");
  if (!inv.ExpenseAccountID || *inv.ExpenseAccountID < 1) throw Error("bitte zuerst ein Aufwandskonto wählen");
  // A credit note takes the scheme of the invoice it corrects, whatever its
  // own file says (an EU acquisition is never read from a file): it takes
  // back the self-assessment that invoice made, with the sign of a
  // correction.
  if (inv.TotalGross < 0 && inv.CancelsInvoiceID.value_or(0) > 0) {
    if (auto z = tx.queryOpt("SELECT COALESCE(`reverse_charge_mode`, ''), COALESCE(`reverse_charge_rate`, 0) FROM "
                             "`incoming_invoices` WHERE `id` = ? AND `status` IN ('booked', 'paid', 'cancelled')",
                             {*inv.CancelsInvoiceID});
        z && trim(z->get<std::string>(0)) != trim(inv.ReverseChargeMode)) {
      inv.ReverseChargeMode = trim(z->get<std::string>(0));
      inv.ReverseChargeRate = inv.ReverseChargeMode.empty() ? 0 : z->get<double>(1);
      tx.exec("UPDATE `incoming_invoices` SET `reverse_charge_mode` = ?, `reverse_charge_rate` = ? WHERE `id` = ?",
              {inv.ReverseChargeMode.empty() ? db::Value() : db::Value(inv.ReverseChargeMode),
               inv.ReverseChargeMode.empty() ? db::Value() : db::Value(inv.ReverseChargeRate), inv.ID});
    }
  }
  if (gutschriftVonAnzahlungGetragenTx(tx, inv, userID)) return std::nullopt;
  // A final invoice entered as paid on a day sets off its down payments:
  // booked against the supplier, which takes the set-off, and paid on that
  // day of what it asks, as a bank line pays it. Booked as paid at once,
  // its whole gross would leave the money account.
  if (!trim(inv.PaymentDate).empty() && inv.TotalGross > 0 && setztAnzahlungenAb(inv)) {
    const int64_t konto = inv.PaymentAccountID.value_or(0);
    if (konto < 1)
      throw Error(
          "Es ist ein Zahlungsdatum hinterlegt. Bitte zusätzlich ein Zahlungskonto (Bank/Kasse/PayPal) wählen, "
          "damit die Zahlung verbucht werden kann.");
    if (resolvePayableAccountOnTx(tx, inv)) {
      IncomingPaymentMeta meta;
      meta.UserID = userID;
      std::optional<std::map<int64_t, int64_t>> karte;
      schlussrechnungBuchenUndZahlenTx(tx, inv.ID, trim(inv.PaymentDate).substr(0, 10), konto, meta, &karte);
      return karte;
    }
    if (inv.PrepaidAmount > 0.004) throw Error(kSchlussOhneVerbindlichkeit);
  }
  // A down payment's input VAT waits for its payment: it is booked
  // together with it.
  if (inv.InvoiceKind == "down_payment" && trim(inv.PaymentDate).empty() && inv.TotalGross > 0)
    throw Error(kAnzahlungErstMitZahlung);
  // A down payment entered as paid is booked by that payment, as every
  // door books one: what it asks less what its supplier's credit notes took
  // off it; carried by a booked final invoice that cannot take its
  // counter-entry, its payment is booked against the supplier.
  if (inv.InvoiceKind == "down_payment" && inv.TotalGross > 0) {
    if (inv.PaymentAccountID.value_or(0) < 1)
      throw Error(
          "Es ist ein Zahlungsdatum hinterlegt. Bitte zusätzlich ein Zahlungskonto (Bank/Kasse/PayPal) wählen, "
          "damit die Zahlung verbucht werden kann.");
    IncomingPaymentMeta meta;
    meta.UserID = userID;
    if (anzahlungZahlenTx(tx, inv.ID, trim(inv.PaymentDate).substr(0, 10), *inv.PaymentAccountID, std::nullopt, meta))
      return std::nullopt;
  }
  auto [groups, split] = expenseGroups(tx, inv);
  auto netE = InEuro(inv, inv.TotalNet), grossE = InEuro(inv, inv.TotalGross);
  if (!netE || !grossE) throw Error("bitte zuerst einen Umrechnungskurs für diese Fremdwährungsrechnung hinterlegen");
  if (IsForeignCurrency(inv) && inv.SplitBooking)
    for (const auto& p : ItemsTx(tx, inv.ID))
      if (p.ExpenseAccountID && *p.ExpenseAccountID >= 1)
        throw Error(
            "Positionsbasierte Buchung (unterschiedliche Aufwandskonten je Position) wird für "
            "Fremdwährungsrechnungen noch nicht unterstützt. Bitte die Positions-Kontenzuordnung entfernen und "
            "auf ein einheitliches Kopf-Aufwandskonto buchen.");
  if (!tx.queryOpt("SELECT 1 FROM `betriebe` WHERE `id` = ?", {inv.BetriebID}))
    throw Error("Betrieb nicht gefunden: " + std::to_string(inv.BetriebID));
  const int64_t kst = inv.CostCenterID.value_or(0);
  const std::string d = beschreibung(inv);
  const bool gutschrift = *grossE < 0;
  const double grossA = RoundN(std::fabs(*grossE), 2), netA = RoundN(std::fabs(*netE), 2);

  // The counter account.
  enum class Weg { Sofort, Kreditor, Liquiditaet } weg;
  int64_t gegen = 0;
  if (!trim(inv.PaymentDate).empty()) {
    weg = Weg::Sofort;
    gegen = inv.PaymentAccountID.value_or(0);
    if (gegen < 1)
      throw Error(
          "Es ist ein Zahlungsdatum hinterlegt. Bitte zusätzlich ein Zahlungskonto (Bank/Kasse/PayPal) wählen, "
          "damit die Zahlung verbucht werden kann.");
  } else if (auto p = resolvePayableAccountOnTx(tx, inv)) {
    weg = Weg::Kreditor;
    gegen = *p;
  } else {
    weg = Weg::Liquiditaet;
    gegen = liquiditaetskonto(tx, inv.BetriebID);
    if (gegen < 1)
      throw Error("Betrieb hat kein gültiges Geld-/Zahlungskonto (Kontenplan) in der Buchhaltungs-Verknüpfung.");
  }

  // Paid on another day than the invoice's: the money leaves the bank or
  // the till on the day it left, as the statement shows it. The expense
  // and its input VAT stay on the invoice date against the payable, the
  // payment row goes from the payable to the money account on the payment
  // date; without a payable every row is dated the payment date.
  const std::string zahltag = trim(inv.PaymentDate).substr(0, 10);
  // A down payment booked with its payment is a payment: its advance and
  // its input VAT arise on the day it is paid, every row is dated then.
  const bool anzahlungGezahlt = weg == Weg::Sofort && inv.InvoiceKind == "down_payment" && inv.TotalGross > 0;
  const bool anderntags = !anzahlungGezahlt && weg == Weg::Sofort && zahltag != trim(inv.InvoiceDate).substr(0, 10);
  const int64_t geldkonto = gegen;
  const bool bar = finance::KassenkontoVon(tx, geldkonto).has_value();
  std::optional<int64_t> zwischen;
  if (anderntags) zwischen = resolvePayableAccountOnTx(tx, inv);
  if (zwischen) {
    weg = Weg::Kreditor;
    gegen = *zwischen;
  }

  // The till is judged by where the whole booking leaves it: the
  // refusal names its balance after every row of the invoice.
  finance::KassenPruefung kassenPruefung(tx);
  altePostenStornieren(Bookings, tx, inv.ID, userID, false);

  // Input VAT rows with their accounts, each in the direction of the
  // invoice: a row against it (the VAT of a rate a set-off down payment
  // carried that the final invoice does not) is posted the other way.
  struct Vst {
    double rate, tax;
    int64_t konto;
  };
  std::vector<Vst> vst;
  bool defGesetzt = false;
  const int64_t defVst = inputVatDefault(tx, inv.BetriebID, defGesetzt);
  // A small business deducts nothing: the tax is part of what it costs.
  const bool abzug =
      vorsteuerAbzugWieBezug(tx, inv, anzahlungGezahlt ? zahltag : inv.InvoiceDate);
  for (const auto& t : vorsteuerZeilen(tx, inv, *netE, *grossE)) {
    const double tax = RoundN(gutschrift ? -t.tax : t.tax, 2);
    if (std::fabs(tax) < 0.005) continue;
    vst.push_back({t.rate, tax, vorsteuerkonto(tx, inv.BetriebID, defVst, defGesetzt, t.rate, "Für")});
  }
  double summeVst = 0;
  for (const auto& v : vst) summeVst += v.tax;
  const double aufwand = RoundN(grossA - summeVst, 2);

  const bool sofortGebucht = weg == Weg::Sofort || zwischen.has_value();
  const std::string datum = (anderntags && !zwischen) || anzahlungGezahlt ? zahltag : inv.InvoiceDate;
  const std::string basis = "EI-" + std::to_string(inv.BetriebID) + "-" + jahrDerBuchung(datum) + "-" + sechs(inv.ID);
  const std::string bookedAt = ortszeit("%Y-%m-%d %H:%M:%S");
  const std::string wert = weg == Weg::Sofort ? zahltag : datum;
  const bool ohneSuffix = weg != Weg::Kreditor && vst.empty();
  int lauf = 0;
  std::vector<int64_t> ids;

  auto buchen = [&](ExactBookingInput in, int64_t soll, const char* praefix, bool gegenlaeufig = false) {
    in.BookingNumber = ohneSuffix ? basis : basis + "-" + zwei(++lauf);
    in.BookingDate = datum;
    in.ValueDate = wert;
    const bool umgekehrt = gutschrift != gegenlaeufig;
    in.DebitAccountID = umgekehrt ? gegen : soll;
    in.CreditAccountID = umgekehrt ? soll : gegen;
    ids.push_back(buchenTx(Bookings, tx, in, praefix));
  };

  std::optional<std::map<int64_t, int64_t>> karte;
  const int64_t kopf = *inv.ExpenseAccountID;
  if (split) {
    // Group nets in euros; the rest against the expense total goes to the
    // largest group, so expense + VAT = gross.
    std::vector<std::pair<int64_t, double>> teile;
    for (const auto& g : groups) {
      double n = RoundN(std::fabs(InEuro(inv, abzug ? g.Net : g.Net + g.Tax).value_or(0)), 2);
      if (n >= 0.005) teile.push_back({g.AccountID, n});
    }
    if (!teile.empty()) {
      double s = 0;
      size_t groesste = 0;
      for (size_t i = 0; i < teile.size(); ++i) {
        s += teile[i].second;
        if (teile[i].second > teile[groesste].second) groesste = i;
      }
      teile[groesste].second = RoundN(teile[groesste].second + aufwand - s, 2);
    }
    karte.emplace();
    for (const auto& [konto, betrag] : teile) {
      if (betrag < 0.005) continue;
      // Paid at once, each share is booked against the money account.
      ExactBookingInput in =
          posten(inv, weg == Weg::Kreditor ? "incoming_invoice_expense" : "incoming_invoice", kst, userID);
      in.Description = d + (weg == Weg::Sofort ? " (Aufwand netto, bezahlt)" : " (Aufwand netto)");
      in.Amount = in.GrossAmount = in.NetAmount = betrag;
      buchen(in, konto, "Buchung fehlgeschlagen: ");
      (*karte)[konto] = ids.back();
    }
  } else if (aufwand >= 0.005) {
    ExactBookingInput in =
        posten(inv, weg == Weg::Kreditor ? "incoming_invoice_expense" : "incoming_invoice", kst, userID);
    if (weg == Weg::Kreditor) {
      in.Description = d + " (Aufwand netto)";
      in.Amount = in.GrossAmount = in.NetAmount = aufwand;
    } else {
      const bool bezahlt = weg == Weg::Sofort;
      in.Description = d + (vst.empty() ? (bezahlt ? " (bezahlt)" : "")
                                        : (bezahlt ? " (Aufwand netto, bezahlt)" : " (Aufwand netto)"));
      in.Amount = in.GrossAmount = aufwand;
      in.NetAmount = vst.empty() && abzug ? netA : aufwand;
      in.VatAmount = vst.empty() && abzug ? RoundN(grossA - netA, 2) : 0;
    }
    buchen(in, kopf, "Buchung fehlgeschlagen: ");
  }
  if (ids.empty()) throw Error("keine Aufwandsbuchung erzeugt");
  for (const auto& v : vst) {
    ExactBookingInput in = posten(inv, "incoming_invoice_input_vat", kst, userID);
    std::string satz = v.rate > 0 ? " (Vorsteuer " + kurz(v.rate) + "%" : " (Vorsteuer";
    in.Description = d + satz + (weg == Weg::Sofort ? ", bezahlt)" : ")");
    in.Amount = in.GrossAmount = in.VatAmount = std::fabs(v.tax);
    in.VatRate = v.rate;
    in.IsVatBooking = true;
    buchen(in, v.konto, "Vorsteuerbuchung fehlgeschlagen: ", v.tax < 0);
  }
  if (int64_t rc = bookReverseChargeTx(Bookings, tx, inv, kst, d, userID, *netE, datum); rc > 0) ids.push_back(rc);
  if (zwischen) {
    // The payment itself, as a payment of the booked invoice.
    ExactBookingInput in = posten(inv, "incoming_invoice_payment", kst, userID);
    in.BookingNumber =
        freieNummer(tx, "EZ-" + std::to_string(inv.BetriebID) + "-" + zahltag.substr(0, 4) + "-" + sechs(inv.ID));
    in.BookingDate = in.ValueDate = zahltag;
    in.Description = (gutschrift ? "Lieferantengutschrift " : "Zahlung Eingangsrechnung ") + trim(inv.InvoiceNumber) +
                     " \xE2\x80\x93 " + trim(inv.VendorName) + (bar ? " (bar)" : "");
    in.DebitAccountID = gutschrift ? geldkonto : *zwischen;
    in.CreditAccountID = gutschrift ? *zwischen : geldkonto;
    in.Amount = in.GrossAmount = in.NetAmount = grossA;
    buchenTx(Bookings, tx, in, "Zahlung konnte nicht gebucht werden: ");
  }
  try {
    kassenPruefung.pruefen();
  } catch (const std::exception&) {
    weiter("Buchung fehlgeschlagen: ");
  }

  std::vector<std::string> teile;
  for (int64_t b : ids) teile.push_back(std::to_string(b));
  const bool sofort = sofortGebucht;
  auto r = tx.exec(
      "UPDATE `incoming_invoices` SET `status` = ?, `paid_amount` = ?, `payment_date` = ?, `main_db_booking_id` = ?, "
      "`main_db_booking_ids` = ?, `booked_at` = ? WHERE `id` = ? AND `status` IN ('new','checked','rejected')",
      {std::string(sofort ? "paid" : "booked"), sofort ? grossA : inv.PaidAmount,
       sofort ? db::Value(zahltag) : (inv.PaymentDate.empty() ? db::Value() : db::Value(inv.PaymentDate)), ids.front(),
       join(teile, ","), bookedAt, inv.ID});
  if (r.rowsAffected != 1) throw Error("diese Eingangsrechnung ist bereits gebucht");
  NachBuchungAbgleichen(tx, {*this, userID}, inv.ID);
  GutschriftVerrechnenTx(tx, inv.ID);
  // A credit note that takes its final invoice back gives that invoice's
  // down payments to the next final invoice.
  if (inv.TotalGross < 0 && inv.CancelsInvoiceID.value_or(0) > 0)
    AnzahlungenFreigeben(tx, {*this, userID}, *inv.CancelsInvoiceID);
  if (inv.TotalGross > 0) WartendeGutschriftenBuchenTx(tx, inv.ID, userID);
  if (split) return karte;
  return std::nullopt;
}

// ---- a set-off in a booked final invoice ------------------------------------

namespace {

const char* const kLebendeBuchung =
    "COALESCE(`is_cancelled`, 0) = 0 AND COALESCE(`is_storno`, 0) = 0 AND COALESCE(`cancel_booking_id`, 0) = 0";

// The debit account of the invoice's largest live posting against the
// payable; none when it owes nothing there (paid at once, against the
// money it paid).
std::optional<int64_t> gegenVerbindlichkeitGebucht(db::Tx& tx, int64_t id, int64_t payable) {
  auto g = tx.queryOpt(std::string("SELECT `debit_account_id` FROM `bookings` WHERE `source_id` = ? AND "
                                   "`source_type` IN ('incoming_invoice', 'incoming_invoice_expense') AND "
                                   "`credit_account_id` = ? AND ") +
                           kLebendeBuchung + " ORDER BY `amount` DESC, `id` LIMIT 1",
                       {id, payable});
  if (!g) return std::nullopt;
  return g->get<int64_t>(0);
}

}  // namespace

std::string IncomingInvoiceRepository::VerrechnungNachbuchbar(db::Tx& tx, int64_t id) const {
  const IncomingInvoice inv = GetTx(tx, id, false);
  if (inv.Status != "booked" && inv.Status != "paid") return "sie ist nicht gebucht";
  if (inv.TotalGross < 0) return "sie ist eine Gutschrift";
  if (!trim(inv.ReverseChargeMode).empty()) return "sie ist mit Steuerschuldumkehr gebucht";
  if (!InEuro(inv, inv.TotalGross)) return "ihr fehlt der Umrechnungskurs";
  const auto payable = resolvePayableAccountOnTx(tx, inv);
  if (!payable) return "es ist kein Verbindlichkeitskonto hinterlegt";
  // Only an invoice that owes its gross on the payable can owe less there;
  // one paid at once was booked against the money it paid.
  if (!gegenVerbindlichkeitGebucht(tx, id, *payable))
    return "sie ist nicht gegen das Lieferantenkonto gebucht";
  try {
    if (finance::fiscalYearForTx(tx, trim(inv.InvoiceDate).substr(0, 10)).second)
      return "das Geschäftsjahr ihres Rechnungsdatums ist abgeschlossen";
  } catch (const db::NoRows&) {
    return "zu ihrem Rechnungsdatum gibt es kein Geschäftsjahr";
  }
  return "";
}

void IncomingInvoiceRepository::VerrechnungNachbuchenTx(db::Tx& tx, int64_t id, const std::vector<SteuerZeile>& zeilen,
                                                        const std::string& anzahlung, int64_t userID) const {
  const IncomingInvoice inv = GetTx(tx, id, true);
  const auto payable = resolvePayableAccountOnTx(tx, inv);
  if (!payable) throw Error("Verrechnung: kein Verbindlichkeitskonto für die Schlussrechnung");
  // The expense goes back where the invoice booked the most of it.
  int64_t aufwandKonto = inv.ExpenseAccountID.value_or(0);
  if (auto g = gegenVerbindlichkeitGebucht(tx, id, *payable)) aufwandKonto = *g;
  if (aufwandKonto < 1) throw Error("Verrechnung: kein Aufwandskonto der Schlussrechnung");
  bool defGesetzt = false;
  const int64_t defVst = inputVatDefault(tx, inv.BetriebID, defGesetzt);
  const int64_t kst = inv.CostCenterID.value_or(0);
  const std::string datum = trim(inv.InvoiceDate).substr(0, 10);
  const std::string praefix = "EV-" + std::to_string(inv.BetriebID) + "-" + datum.substr(0, 4) + "-" + sechs(id);
  const std::string text = beschreibung(inv) + " \xE2\x80\x93 Verrechnung Anzahlungsrechnung " + anzahlung;
  std::vector<int64_t> ids;
  // Back against the payable: what the invoice posted for the set-off
  // amounts, the other way round (a row below zero the same way as the
  // invoice).
  auto gegenbuchen = [&](const char* art, int64_t konto, double betrag, const std::string& beschr, double satz,
                         bool vst) {
    ExactBookingInput in = posten(inv, art, kst, userID);
    in.BookingNumber = freieNummer(tx, praefix);
    in.BookingDate = in.ValueDate = datum;
    in.Description = beschr;
    in.DebitAccountID = betrag >= 0 ? *payable : konto;
    in.CreditAccountID = betrag >= 0 ? konto : *payable;
    in.Amount = in.GrossAmount = std::fabs(betrag);
    if (vst) {
      in.VatAmount = std::fabs(betrag);
      in.VatRate = satz;
      in.IsVatBooking = true;
    } else {
      in.NetAmount = std::fabs(betrag);
    }
    ids.push_back(buchenTx(Bookings, tx, in, "Verrechnung der Anzahlungsrechnung " + anzahlung + ": "));
  };
  double brutto = 0, summeVst = 0;
  for (const auto& z : zeilen) brutto += z.netto + z.steuer;
  const auto bruttoE = InEuro(inv, RoundN(brutto, 2));
  if (!bruttoE) throw Error("Verrechnung: der Schlussrechnung fehlt der Umrechnungskurs");
  std::vector<std::pair<double, double>> vst;  // rate, VAT in euros
  const bool abzug = finance::VorsteuerAbzugsberechtigt(tx, inv.BetriebID, inv.InvoiceDate);
  for (const auto& z : zeilen) {
    if (!abzug) break;
    const double t = RoundN(InEuro(inv, z.steuer).value_or(0), 2);
    if (std::fabs(t) < 0.005) continue;
    vst.push_back({z.satz, t});
    summeVst += t;
  }
  const double aufwand = RoundN(*bruttoE - summeVst, 2);
  if (std::fabs(aufwand) >= 0.005)
    gegenbuchen("incoming_invoice_expense", aufwandKonto, aufwand,
           text + " (Aufwand netto)", 0, false);
  for (const auto& [satz, t] : vst) {
    const int64_t konto = vorsteuerkonto(tx, inv.BetriebID, defVst, defGesetzt, satz, "Verrechnung: für");
    gegenbuchen("incoming_invoice_input_vat", konto, t, text + " (Vorsteuer " + kurz(satz) + "%)", satz, true);
  }
  if (ids.empty()) return;
  // Reversed with the invoice, as its own postings are.
  std::string liste = trim(tx.queryRow("SELECT COALESCE(`main_db_booking_ids`, '') FROM `incoming_invoices` WHERE `id` = ?",
                                       {id})
                               .get<std::string>(0));
  for (int64_t b : ids) liste += (liste.empty() ? "" : ",") + std::to_string(b);
  tx.exec("UPDATE `incoming_invoices` SET `main_db_booking_ids` = ?, `status` = CASE WHEN `paid_amount` >= "
          "`total_gross` - 0.005 THEN 'paid' ELSE 'booked' END WHERE `id` = ? AND `status` IN ('booked', 'paid')",
          {liste, id});
}

IncomingInvoiceRepository::BatchErgebnis IncomingInvoiceRepository::BatchBook(int64_t betriebID,
                                                                              const std::vector<int64_t>& ids,
                                                                              int64_t userID) const {
  BatchErgebnis e;
  for (int64_t id : ids) {
    IncomingInvoice inv;
    try {
      inv = Get(id);
    } catch (const std::exception& ex) {
      log::line(log::kWarnung, "Eingangsrechnung " + std::to_string(id) + " für die Sammelbuchung nicht lesbar, übersprungen: " + ex.what());
      ++e.Skipped;
      continue;
    }
    if (inv.BetriebID != betriebID || inv.Status == "booked" || inv.Status == "paid" || inv.Status == "cancelled" ||
        (inv.TotalGross < 0 && !inv.CancelsInvoiceID) || !inv.ExpenseAccountID || *inv.ExpenseAccountID < 1) {
      ++e.Skipped;
      continue;
    }
    try {
      Book(id, userID);
      ++e.Done;
    } catch (const std::exception& ex) {
      ++e.Failed;
      e.Fehler.push_back((trim(inv.InvoiceNumber).empty() ? "#" + std::to_string(id) : inv.InvoiceNumber) + ": " +
                         ex.what());
    }
  }
  return e;
}

// ---- cash discount ---------------------------------------------------------

namespace {

// The figures of an invoice the reckoning does not count yet (not booked):
// as it states them, what it counts as settled before it (BT-113) set
// apart.
EingangFaellig faelligAngegeben(const IncomingInvoice& inv) {
  EingangFaellig f;
  const double brutto = RoundN(std::fabs(InEuro(inv, inv.TotalGross).value_or(0)), 2);
  const double vorab = RoundN(std::max(0.0, InEuro(inv, inv.PrepaidAmount).value_or(0)), 2);
  f.Offen = f.LautBeleg = std::max(0.0, RoundN(brutto - inv.PaidAmount, 2));
  f.SkontoBasis = vorab < brutto - 0.005 ? RoundN(brutto - vorab, 2) : brutto;
  f.Bezahlt = std::max(0.0, RoundN(inv.PaidAmount - vorab, 2));
  f.SkontoZulaessig = inv.TotalGross > 0 && f.Bezahlt < 0.005 && f.Offen > 0.004;
  return f;
}

EingangFaellig faelligAus(const IncomingInvoice& inv, const finance::Eingangsgruppe& g) {
  bool gezaehlt = false;
  for (const auto& b : g.Fakten.Belege) gezaehlt = gezaehlt || (b.ID == inv.ID && b.Zaehlt);
  if (!gezaehlt) return faelligAngegeben(inv);
  const finance::Gruppenzahlen& z = g.von(inv.ID);
  EingangFaellig f;
  f.Gezaehlt = true;
  f.Offen = z.Offen;
  f.LautBeleg = z.OffenLautBeleg;
  f.Zurueck = z.Zurueck;
  f.Bezahlt = z.Bezahlt;
  f.SkontoBasis = z.SkontoBasis;
  f.SkontoZulaessig = z.SkontoZulaessig;
  return f;
}

// The discount of the invoice on the day, on the base its group's
// reckoning gives (what it asks less its credit notes, as their files
// state them), while it may still be taken.
SkontoResult skontoAus(const IncomingInvoice& inv, const EingangFaellig& f, const std::string& date) {
  SkontoResult st;
  st.Pct = RoundN(inv.SkontoPct, 2);
  const double gross = f.SkontoBasis;
  st.Payable = RoundN(f.LautBeleg, 2);
  if (st.Pct <= 0) {
    st.Reason = "Kein Skonto vereinbart.";
    return st;
  }
  st.Deadline = inv.SkontoDate;
  if (st.Deadline.empty() && inv.SkontoDays > 0) st.Deadline = addDaysISO(inv.InvoiceDate.substr(0, 10), inv.SkontoDays);
  const double brutto = finance::SkontoBetrag(st.Pct, gross);
  // Its VAT share as the invoice's VAT stands to its gross, both in euros.
  const double ge = std::fabs(InEuro(inv, inv.TotalGross).value_or(inv.TotalGross));
  const double te = std::fabs(InEuro(inv, inv.TotalTax).value_or(inv.TotalTax));
  const double ust = gross > 0.004 && ge > 0.004 && te > 0.004 ? RoundN(brutto * te / ge, 2) : 0;
  const double netto = RoundN(brutto - ust, 2);
  const std::string tag = date.empty() ? settings::heute() : date.substr(0, 10);
  if (!st.Deadline.empty() && tag > st.Deadline) {
    st.Reason = "Skontofrist am " + formatDateDESkonto(st.Deadline) + " abgelaufen.";
    return st;
  }
  if (!f.SkontoZulaessig) {
    st.Reason = f.Bezahlt > 0.004 ? "auf die Rechnung wurde bereits gezahlt" : "es ist nichts mehr offen";
    return st;
  }
  st.Applies = true;
  st.Gross = brutto;
  st.Vat = ust;
  st.Net = netto;
  st.Payable = RoundN(gross - brutto, 2);
  st.Reason = fmtde::Qty(st.Pct) + " % Skonto" +
              (st.Deadline.empty() ? "" : " bei Zahlung bis " + formatDateDESkonto(st.Deadline));
  return st;
}

}  // namespace

EingangFaellig IncomingInvoiceRepository::Faelligkeit(const IncomingInvoice& inv) const {
  return faelligAus(inv, finance::EingangsgruppeRechnen(DB, inv.ID));
}

EingangFaellig IncomingInvoiceRepository::FaelligkeitTx(db::Session& s, const IncomingInvoice& inv) const {
  return faelligAus(inv, finance::EingangsgruppeRechnen(s, inv.ID));
}

SkontoResult IncomingInvoiceRepository::Skonto(const IncomingInvoice& inv, const std::string& date) const {
  return skontoAus(inv, Faelligkeit(inv), date);
}

SkontoResult IncomingInvoiceRepository::SkontoTx(db::Session& s, const IncomingInvoice& inv,
                                                 const std::string& date) const {
  return skontoAus(inv, FaelligkeitTx(s, inv), date);
}

SkontoResult IncomingInvoiceRepository::skontoMoeglich(db::Session& s, const IncomingInvoice& inv,
                                                       const std::string& date) const {
  if (inv.TotalGross < 0) throw Error("Skonto nicht möglich: Gutschrift des Lieferanten");
  const EingangFaellig f = FaelligkeitTx(s, inv);
  if (f.Bezahlt > 0.004) throw Error("Skonto nicht möglich: auf die Rechnung wurde bereits gezahlt");
  SkontoResult st = skontoAus(inv, f, date);
  if (!st.Applies || st.Gross < 0.005)
    throw Error(st.Reason.empty() ? std::string("kein Skonto möglich") : "Skonto nicht möglich: " + st.Reason);
  return st;
}

std::vector<int64_t> IncomingInvoiceRepository::skontoBuchenTx(db::Tx& tx, const IncomingInvoice& inv,
                                                               int64_t payableID, const std::string& date,
                                                               int64_t costCenterID, int64_t userID,
                                                               const SkontoResult& st,
                                                               const std::string& baseNumber) const {
  auto k = tx.queryOpt(
      "SELECT `id` FROM `chart_of_accounts` WHERE `report_key` = 'skonto_erhalten' AND `is_active` = 1 ORDER BY "
      "`account_number` LIMIT 1");
  if (!k)
    throw Error("kein Konto für erhaltene Skonti im Kontenrahmen gefunden (erwartet: SKR03 3730 bzw. SKR04 5730)");
  const int64_t skontoKonto = k->get<int64_t>(0);

  // Shares per VAT rate; the last takes the rest, so they add up exactly.
  struct Anteil {
    double satz, netto, ust;
    int64_t vst = 0;
  };
  std::vector<std::pair<double, std::pair<double, double>>> rows;
  double N = 0, T = 0;
  for (const auto& r : tx.query("SELECT `tax_rate`, COALESCE(`net_amount`,0), COALESCE(`tax_amount`,0) FROM "
                                "`incoming_invoice_taxes` WHERE `incoming_invoice_id` = ? ORDER BY `tax_rate` DESC, `id`",
                                {inv.ID})) {
    double n = std::fabs(r.get<double>(1)), t = std::fabs(r.get<double>(2));
    if (n + t < 0.005) continue;
    rows.push_back({r.get<double>(0), {n, t}});
    N += n;
    T += t;
  }
  if (rows.empty() || (st.Vat > 0.004 && T < 0.005)) {
    rows = {{inv.TotalNet > 0 ? incomingSteuersatz(inv.TotalNet, inv.TotalTax) : 0, {1, 1}}};
    N = T = 1;
  }
  std::vector<Anteil> anteile;
  double restN = st.Net, restV = st.Vat;
  bool defGesetzt = false;
  const int64_t defVst = inputVatDefault(tx, inv.BetriebID, defGesetzt);
  // Without the deduction there is no input tax to correct: the discount
  // lowers the gross cost.
  const bool abzug = finance::VorsteuerAbzugsberechtigt(tx, inv.BetriebID, inv.InvoiceDate);
  for (size_t i = 0; i < rows.size(); ++i) {
    Anteil a{rows[i].first, 0, 0};
    if (i + 1 < rows.size()) {
      a.netto = N > 0 ? RoundN(rows[i].second.first * st.Net / N, 2) : 0;
      a.ust = T > 0 ? RoundN(rows[i].second.second * st.Vat / T, 2) : 0;
    } else {
      a.netto = RoundN(restN, 2);
      a.ust = RoundN(restV, 2);
    }
    restN -= a.netto;
    restV -= a.ust;
    if (abzug && a.ust > 0.004) {
      auto [konto, ok] = resolveVatAccountID(tx, inv.BetriebID, "input", defVst, defGesetzt, a.satz);
      a.vst = ok && konto >= 1 ? konto : 0;
    }
    anteile.push_back(a);
  }

  std::string basis = baseNumber;
  if (basis.empty())
    basis = freieNummer(tx, "ES-" + std::to_string(inv.BetriebID) + "-" + date.substr(0, 4) + "-" + sechs(inv.ID));
  const std::string text = "Eingangsrechnung " + inv.InvoiceNumber + " \xE2\x80\x93 " + inv.VendorName;
  std::vector<int64_t> ids;
  for (size_t i = 0; i < anteile.size(); ++i) {
    const auto& a = anteile[i];
    const std::string note = anteile.size() > 1 ? ", " + kurz(a.satz) + " %" : "";
    const std::string k2 = i == 0 ? "" : "-" + std::to_string(i + 1);
    const double betrag = a.vst ? a.netto : RoundN(a.netto + a.ust, 2);
    // Both postings of a share: against the payable, dated the payment day.
    auto buchen = [&](const std::string& nr, const std::string& beschr, int64_t haben, const char* fehler,
                      ExactBookingInput in) {
      in.BookingNumber = nr;
      in.BookingDate = in.ValueDate = date;
      in.Description = beschr;
      in.DebitAccountID = payableID;
      in.CreditAccountID = haben;
      in.VatRate = a.satz;
      ids.push_back(buchenTx(Bookings, tx, in, fehler));
    };
    if (betrag > 0.004) {
      ExactBookingInput in = posten(inv, "incoming_invoice_skonto", costCenterID, userID);
      in.Amount = in.GrossAmount = in.NetAmount = betrag;
      buchen(basis + "-03" + k2, "Skonto " + fmtde::Qty(st.Pct) + " %" + note + " \xE2\x80\x93 " + text, skontoKonto,
             "Skontobuchung fehlgeschlagen: ", in);
    }
    if (a.vst && a.ust > 0.004) {
      ExactBookingInput in = posten(inv, "incoming_invoice_skonto_vat", costCenterID, userID);
      in.Amount = in.GrossAmount = in.VatAmount = a.ust;
      in.IsVatBooking = true;
      buchen(basis + "-04" + k2, "Vorsteuerberichtigung Skonto (\xC2\xA7 17 UStG" + note + ") \xE2\x80\x93 " + text,
             a.vst, "Skonto-Vorsteuerkorrektur fehlgeschlagen: ", in);
    }
  }
  return ids;
}

// ---- payments --------------------------------------------------------------

namespace {

struct Zahlungsrahmen {
  IncomingInvoice inv;
  int64_t payable = 0;
  double gross = 0, open = 0;
};

}  // namespace

namespace {

// Where what the supplier's file asks and what the ledger asks differ, the
// sentence that names both ("" where they agree).
std::string lautRechnungHinweis(double laut, double buch) {
  if (std::fabs(RoundN(laut - buch, 2)) < 0.005) return "";
  return "Laut Rechnung noch zu zahlen: " + fmtde::Money(laut) + " – laut Buchhaltung: " + fmtde::Money(buch) +
         " (Unterschied " + fmtde::Money(std::fabs(RoundN(laut - buch, 2))) +
         "). Bitte prüfen, welche Anzahlung oder Gutschrift anders steht.";
}

}  // namespace

IncomingPaymentResult IncomingInvoiceRepository::zahlungMitSkontoTx(db::Tx& tx, const IncomingInvoice& inv,
                                                                    int64_t payable, int64_t paymentAccountID,
                                                                    const std::string& date, int64_t kst,
                                                                    const IncomingPaymentMeta& meta,
                                                                    const SkontoResult& st) const {
  skontoBuchenTx(tx, inv, payable, date, kst, meta.UserID, st, "");
  std::string text = "Zahlung Eingangsrechnung " + inv.InvoiceNumber + " \xE2\x80\x93 " + inv.VendorName;
  text += zusatzOhneDoppelung(meta.DescriptionSuffix, text) + " (abzüglich " + fmtde::Qty(st.Pct) + " % Skonto)";
  ExactBookingInput in = zahlungsposten(inv, kst, meta, date, text, payable, paymentAccountID, st.Payable);
  in.BookingNumber =
      freieNummer(tx, "EZ-" + std::to_string(inv.BetriebID) + "-" + date.substr(0, 4) + "-" + sechs(inv.ID));
  const int64_t b = buchenTx(Bookings, tx, in, "Zahlung konnte nicht gebucht werden: ");
  if (!trim(meta.Notes).empty()) {
    try {
      BuchungsnotizErgaenzen(tx, b, meta.Notes);
    } catch (const std::exception&) {
      weiter("Notiz der Zahlungsbuchung: ");
    }
  }
  tx.exec(
      "UPDATE `incoming_invoices` SET `paid_amount` = ROUND(`paid_amount` + ?, 2), `skonto_amount` = ?, `status` = "
      "'paid', `payment_date` = ?, `main_db_payment_account_id` = ? WHERE `id` = ? AND `status` = 'booked'",
      {RoundN(st.Payable, 2), st.Gross, date, paymentAccountID, inv.ID});
  return {b, st.Payable, true, 0};
}

IncomingInvoice IncomingInvoiceRepository::zahlbarGesperrtTx(db::Tx& tx, int64_t id) const {
  IncomingInvoice inv;
  try {
    inv = GetTx(tx, id, true);
  } catch (const std::exception&) {
    weiter("Eingangsrechnung nicht gefunden: ");
  }
  if (inv.Status == "paid") throw Error("Eingangsrechnung ist bereits vollständig bezahlt");
  if (inv.Status != "booked")
    throw Error("die Eingangsrechnung muss zuerst gebucht werden, bevor eine Zahlung erfasst werden kann");
  return inv;
}

std::vector<int64_t> IncomingInvoiceRepository::anteilBuchenTx(db::Tx& tx, const IncomingInvoice& inv, double alt,
                                                               double neu, int64_t gegen, const std::string& date,
                                                               const std::string& art,
                                                               const IncomingPaymentMeta& meta) const {
  if (!inv.ExpenseAccountID || *inv.ExpenseAccountID < 1) throw Error("bitte zuerst ein Aufwandskonto wählen");
  const auto ge = InEuro(inv, inv.TotalGross);
  if (!ge) throw Error("diese Rechnung lautet auf Fremdwährung ohne hinterlegten Wechselkurs");
  const double gross = RoundN(*ge, 2);
  // The share of this amount is the share of all paid so far less the
  // share already booked.
  const double bruttoW = RoundN(inv.TotalGross, 2);
  auto inWaehrung = [&](double eur) { return eur >= gross - 0.005 ? bruttoW : RoundN(bruttoW * eur / gross, 2); };
  const auto jetzt = AnzahlungsAnteil(tx, inv.ID, bruttoW, inWaehrung(neu));
  const auto vorher = alt > 0.004 ? AnzahlungsAnteil(tx, inv.ID, bruttoW, inWaehrung(alt)) : std::vector<SteuerZeile>{};
  bool defGesetzt = false;
  const int64_t defVst = inputVatDefault(tx, inv.BetriebID, defGesetzt);
  const bool umkehr = !trim(inv.ReverseChargeMode).empty();
  const bool abzug = finance::VorsteuerAbzugsberechtigt(tx, inv.BetriebID, date);
  std::vector<std::pair<double, double>> vst;  // rate, VAT in euros
  double summeVst = 0;
  for (size_t i = 0; i < jetzt.size() && !umkehr && abzug; ++i) {
    const double t = RoundN(InEuro(inv, jetzt[i].steuer).value_or(0) -
                                (i < vorher.size() ? InEuro(inv, vorher[i].steuer).value_or(0) : 0),
                            2);
    if (std::fabs(t) < 0.005) continue;
    vst.push_back({jetzt[i].satz, t});
    summeVst += t;
  }
  const double betrag = RoundN(neu - alt, 2);
  const double aufwand = RoundN(betrag - summeVst, 2);
  const int64_t kst = inv.CostCenterID.value_or(0);
  const std::string prefix = "EZ-" + std::to_string(inv.BetriebID) + "-" + date.substr(0, 4) + "-" + sechs(inv.ID);
  std::vector<int64_t> ids;
  auto buchung = [&](const char* quelle, int64_t soll, double wert, const std::string& beschr) {
    ExactBookingInput in = posten(inv, quelle, kst, meta.UserID);
    in.BookingNumber = freieNummer(tx, prefix);
    in.BookingDate = in.ValueDate = date;
    in.Description = beschr;
    in.DebitAccountID = wert >= 0 ? soll : gegen;
    in.CreditAccountID = wert >= 0 ? gegen : soll;
    in.Amount = in.GrossAmount = in.NetAmount = std::fabs(wert);
    // Every row moves the money account: each is the bank line's, so that
    // the line is matched to all it carries (its input VAT with it).
    bankzeile(in, meta);
    if (ids.empty()) in.Notes = meta.Notes;
    return in;
  };
  if (std::fabs(aufwand) >= 0.005)
    ids.push_back(buchenTx(Bookings, tx, buchung("incoming_invoice", *inv.ExpenseAccountID, aufwand, beschreibung(inv) + art),
                           "Buchung fehlgeschlagen: "));
  for (const auto& [satz, t] : vst) {
    const int64_t konto = vorsteuerkonto(tx, inv.BetriebID, defVst, defGesetzt, satz, "Für");
    ExactBookingInput in = buchung("incoming_invoice_input_vat", konto, t,
                                   beschreibung(inv) + " (Vorsteuer " + kurz(satz) + "%" +
                                       (art.find("bezahlt") != std::string::npos ? ", bezahlt)" : ")"));
    in.NetAmount = 0;
    in.VatAmount = std::fabs(t);
    in.VatRate = satz;
    in.IsVatBooking = true;
    ids.push_back(buchenTx(Bookings, tx, in, "Vorsteuerbuchung fehlgeschlagen: "));
  }
  // Under reverse charge the recipient owes the VAT of what was paid.
  if (umkehr) {
    const double netto = RoundN(InEuro(inv, inv.TotalNet).value_or(0) * (neu - alt) / gross, 2);
    if (int64_t rc = bookReverseChargeTx(Bookings, tx, inv, kst, beschreibung(inv), meta.UserID, netto, date, true);
        rc > 0)
      ids.push_back(rc);
  }
  if (ids.empty()) throw Error("keine Buchung erzeugt");
  return ids;
}

void IncomingInvoiceRepository::AnzahlungSelbstTragenTx(db::Tx& tx, int64_t id, const std::string& datum,
                                                        int64_t userID) const {
  const IncomingInvoice inv = GetTx(tx, id, true);
  const auto payable = resolvePayableAccountOnTx(tx, inv);
  if (!payable) throw Error("kein Verbindlichkeiten-Konto ermittelbar");
  IncomingPaymentMeta meta;
  meta.UserID = userID;
  std::string liste = trim(tx.queryRow("SELECT COALESCE(`main_db_booking_ids`, '') FROM `incoming_invoices` WHERE `id` = ?", {id})
                   .get<std::string>(0));
  for (int64_t b : anteilBuchenTx(tx, inv, 0, RoundN(inv.PaidAmount, 2), *payable, datum, " (Aufwand netto)", meta))
    liste += (liste.empty() ? "" : ",") + std::to_string(b);
  tx.exec("UPDATE `incoming_invoices` SET `main_db_booking_ids` = ? WHERE `id` = ?", {liste, id});
  notizAnhaengen(tx, id,
                 "Die Schlussrechnung, die ihre Beträge trug, ist aufgehoben: diese Anzahlungsrechnung trägt "
                 "ihren Aufwand und ihre Vorsteuer wieder selbst, gegen das Lieferantenkonto.");
}

std::optional<IncomingPaymentResult> IncomingInvoiceRepository::anzahlungZahlenTx(
    db::Tx& tx, int64_t id, const std::string& date, int64_t paymentAccountID, std::optional<double> amount,
    const IncomingPaymentMeta& meta) const {
  IncomingInvoice inv;
  try {
    inv = GetTx(tx, id, true);
  } catch (const std::exception&) {
    weiter("Eingangsrechnung nicht gefunden: ");
  }
  if (inv.InvoiceKind != "down_payment" || inv.TotalGross <= 0) return std::nullopt;
  const bool ungebucht = inv.Status == "new" || inv.Status == "checked" || inv.Status == "rejected";
  const auto payable = resolvePayableAccountOnTx(tx, inv);
  // Booked against the supplier (from a bank line with a payable), it is
  // paid as any invoice; booked by its payments, it takes the next share.
  if (!ungebucht && (inv.Status != "booked" || (payable && gegenVerbindlichkeitGebucht(tx, id, *payable))))
    return std::nullopt;
  if (ungebucht) zumBuchenLaden(tx, id);
  if (paymentAccountID < 1) throw Error("bitte ein Zahlungskonto (Bank/Kasse/PayPal) wählen");
  const auto ge = InEuro(inv, inv.TotalGross);
  if (!ge)
    throw Error(
        "diese Rechnung lautet auf Fremdwährung ohne hinterlegten Wechselkurs – Zahlung kann nicht zugeordnet werden");
  const double gross = RoundN(*ge, 2);
  const double alt = ungebucht ? 0 : RoundN(inv.PaidAmount, 2);
  // What is open as the group's reckoning has it on the payment's day: what
  // its supplier's credit notes of that day or before took off is no
  // longer asked, one of a later day had not taken its part yet (it is due
  // back then).
  const finance::Eingangsgruppe amTag = finance::EingangsgruppeRechnen(tx, id, date);
  const finance::Eingangsgruppe jetzt = finance::EingangsgruppeRechnen(tx, id);
  const double open = amTag.Kopf > 0 ? amTag.von(id).Offen : RoundN(gross - alt, 2);
  const double offenJetzt = jetzt.Kopf > 0 ? jetzt.von(id).Offen : open;
  if (open <= 0.004) throw Error("Eingangsrechnung ist bereits vollständig bezahlt");
  const double betrag = amount ? RoundN(*amount, 2) : std::min(open, std::max(offenJetzt, 0.0) > 0.004 ? offenJetzt : open);
  if (betrag <= 0) throw Error("der Zahlbetrag muss größer als 0 sein");
  // More than is open would be input VAT not invoiced: not taken, whatever
  // is confirmed.
  if (betrag > open + 0.005)
    throw Error("auf die Anzahlungsrechnung sind nur noch " + fmtde::Money(open) +
                " offen – ein höherer Betrag wird ihr nicht zugeordnet");
  const double neu = RoundN(alt + betrag, 2);
  const double offenDanach = std::max(0.0, RoundN(offenJetzt - betrag, 2));
  const bool voll = offenDanach < 0.005;
  std::string text = "Zahlung Eingangsrechnung " + trim(inv.InvoiceNumber) + " \xE2\x80\x93 " + trim(inv.VendorName);
  if (!meta.DescriptionSuffix.empty()) text += zusatzOhneDoppelung(meta.DescriptionSuffix, text);
  std::vector<int64_t> ids;
  const auto [schluss, grund] = SchlussrechnungOhneGegenbuchung(tx, {*this, meta.UserID}, id);
  bool geschlossen = false, getragen = false;
  if (schluss > 0) {
    const IncomingInvoice f = GetTx(tx, schluss, false);
    const auto fp = resolvePayableAccountOnTx(tx, f);
    if (!fp) throw Error("kein Verbindlichkeiten-Konto ermittelbar");
    ExactBookingInput in =
        zahlungsposten(inv, inv.CostCenterID.value_or(0), meta, date, text, *fp, paymentAccountID, betrag);
    in.BookingNumber =
        freieNummer(tx, "EZ-" + std::to_string(inv.BetriebID) + "-" + date.substr(0, 4) + "-" + sechs(inv.ID));
    in.Notes = meta.Notes;
    ids.push_back(buchenTx(Bookings, tx, in, "Zahlung konnte nicht gebucht werden: "));
    // The final invoice counted it as paid before it: what it was paid is
    // now matched, as a set-off would match it.
    const double vorab = tx.queryRow("SELECT COALESCE(`prepaid_amount`, 0) FROM `incoming_invoices` WHERE `id` = ?",
                                     {schluss})
                             .get<double>(0);
    const double abzug = RoundN(std::min(std::max(vorab, 0.0), betrag), 2);
    tx.exec("UPDATE `incoming_invoices` SET `paid_amount` = ROUND(`paid_amount` + ?, 2), `prepaid_amount` = "
            "ROUND(`prepaid_amount` - ?, 2), `status` = CASE WHEN `paid_amount` + ? >= `total_gross` - 0.005 THEN "
            "'paid' ELSE `status` END WHERE `id` = ?",
            {RoundN(betrag - abzug, 2), abzug, RoundN(betrag - abzug, 2), schluss});
    // The open amounts of the group follow the change.
    finance::EingangOffenVormerken(tx, schluss);
    tx.exec("UPDATE `incoming_down_payment_links` SET `state` = 'carried', `set_off_paid` = ROUND(COALESCE("
            "`set_off_paid`, 0) + ?, 2) WHERE `final_invoice_id` = ? AND `down_payment_invoice_id` = ?",
            {abzug, schluss, id});
    // Paid in part, it stays open for its further payments while the final
    // invoice still counts some of it as paid before it.
    const double nochVorab =
        tx.queryRow("SELECT COALESCE(`prepaid_amount`, 0) FROM `incoming_invoices` WHERE `id` = ?", {schluss})
            .get<double>(0);
    geschlossen = voll || nochVorab < 0.005;
    // Closed with its rest in the final invoice: owed on it again, as
    // booked, when that final invoice is taken back.
    if (geschlossen && !voll)
      tx.exec("UPDATE `incoming_down_payment_links` SET `prior_status` = 'booked' WHERE `final_invoice_id` = ? AND "
              "`down_payment_invoice_id` = ?",
              {schluss, id});
    notizAnhaengen(tx, id,
                   "Die gebuchte Schlussrechnung " + trim(f.InvoiceNumber) +
                       " trägt die Beträge dieser Anzahlungsrechnung und lässt sich nicht mehr um sie mindern (" +
                       grund + "): ihre Zahlung von " + fmtde::Money(betrag) +
                       " ist gegen das Lieferantenkonto gebucht, ihre Vorsteuer zieht die Schlussrechnung.");
    getragen = true;
  } else {
    for (int64_t b : anteilBuchenTx(tx, inv, alt, neu, paymentAccountID, date, " (Aufwand netto, bezahlt)", meta))
      ids.push_back(b);
  }
  std::string liste =
      ungebucht ? ""
                : trim(tx.queryRow("SELECT COALESCE(`main_db_booking_ids`, '') FROM `incoming_invoices` WHERE `id` = ?",
                                   {id})
                           .get<std::string>(0));
  for (int64_t b : ids) liste += (liste.empty() ? "" : ",") + std::to_string(b);
  auto r = tx.exec("UPDATE `incoming_invoices` SET `status` = ?, `paid_amount` = ?, `payment_date` = ?, "
                   "`main_db_payment_account_id` = ?, `main_db_booking_id` = COALESCE(`main_db_booking_id`, ?), "
                   "`main_db_booking_ids` = ?, `booked_at` = COALESCE(`booked_at`, ?) WHERE `id` = ? AND `status` = ?",
                   {std::string(voll || geschlossen ? "paid" : "booked"), neu, date, paymentAccountID, ids.front(),
                    liste, ortszeit("%Y-%m-%d %H:%M:%S"), id, inv.Status});
  if (r.rowsAffected != 1) throw Error("die Eingangsrechnung wurde inzwischen geändert");
  // Carried: what else the final invoice names can be decided now.
  NachBuchungAbgleichen(tx, {*this, meta.UserID}, getragen ? schluss : id);
  WartendeGutschriftenBuchenTx(tx, getragen ? schluss : id, meta.UserID);
  return IncomingPaymentResult{ids.front(), betrag, voll || geschlossen, voll || geschlossen ? 0 : offenDanach};
}

IncomingPaymentResult IncomingInvoiceRepository::RecordPaymentBankImportTx(db::Tx& tx, int64_t id,
                                                                           const std::string& date,
                                                                           int64_t paymentAccountID,
                                                                           std::optional<double> amount,
                                                                           const IncomingPaymentMeta& meta) const {
  // The one door for money: the invoice's group is locked before anything
  // of it is read.
  const finance::Eingangsstand stand = finance::EingangSperren(tx, id);
  // The line of the invoice's own exported transfer is that money; any
  // other payment beside it only what the transfer leaves owed.
  if (!meta.SepaUeberweisungAusgefuehrt)
    finance::UeberweisungDanebenZulassen(tx, stand, RoundN(amount.value_or(stand.Offen), 2),
                                         "eine Zahlung daneben (sie würde doppelt überwiesen)");
  if (auto r = anzahlungZahlenTx(tx, id, date, paymentAccountID, amount, meta)) return *r;
  const IncomingInvoice inv = zahlbarGesperrtTx(tx, id);
  auto costRow = tx.queryOpt("SELECT `main_db_cost_center_id` FROM `betriebe` WHERE `id` = ?", {inv.BetriebID});
  if (!costRow) throw Error("Betrieb nicht gefunden: " + std::to_string(inv.BetriebID));
  auto payable = resolvePayableAccountOnTx(tx, inv);
  if (!payable) throw Error("kein Verbindlichkeiten-Konto ermittelbar");
  if (paymentAccountID < 1) throw Error("bitte ein Zahlungskonto (Bank/Kasse/PayPal) wählen");
  auto ge = InEuro(inv, inv.TotalGross);
  if (!ge)
    throw Error(
        "diese Rechnung lautet auf Fremdwährung ohne hinterlegten Wechselkurs – Zahlung kann nicht zugeordnet werden");
  const bool gutschrift = inv.TotalGross < 0;
  // What is open as the group's reckoning has it: in the ledger, and as the
  // supplier's files state it (a down payment the final invoice counts and
  // the books do not hold yet makes them differ). Paying what the file asks
  // needs no confirmation; the difference is named.
  const EingangFaellig f = FaelligkeitTx(tx, inv);
  const double open = gutschrift ? f.Zurueck : f.Offen;
  const double laut = gutschrift ? f.Zurueck : f.LautBeleg;
  const double grenze = laut;
  if (grenze <= 0.004) throw Error("Eingangsrechnung ist bereits vollständig bezahlt");
  double betrag = laut > 0.004 ? laut : open;
  if (amount) {
    betrag = RoundN(*amount, 2);
    if (betrag <= 0) throw Error("der Zahlbetrag muss größer als 0 sein");
    // More than is open is money the supplier was not owed: taken only when
    // the user saw and confirmed it, whichever door brings it; never cut
    // down to the open amount without a word.
    if (betrag > grenze + 0.005 && !meta.UeberzahlungBestaetigt)
      throw betriebe::UeberzahlungUnbestaetigt(betrag, grenze);
  }
  int64_t kst = inv.CostCenterID.value_or(costRow->opt<int64_t>(0).value_or(0));
  const std::string prefix =
      "EZ-" + std::to_string(inv.BetriebID) + "-" + date.substr(0, 4) + "-" + sechs(inv.ID);

  // A discount that the amount shows by itself; otherwise a partial payment.
  if (amount && !gutschrift && f.SkontoZulaessig && betrag < grenze - 0.005) {
    const SkontoResult st = skontoAus(inv, f, date);
    if (st.Applies && st.Gross >= 0.005 && std::fabs(betrag - st.Payable) <= 0.01) {
      IncomingPaymentResult r = zahlungMitSkontoTx(tx, inv, *payable, paymentAccountID, date, kst, meta, st);
      r.Hinweis = lautRechnungHinweis(laut, open);
      return r;
    }
  }
  std::string text = (gutschrift ? "Lieferantengutschrift " : "Zahlung Eingangsrechnung ") + inv.InvoiceNumber +
                     " \xE2\x80\x93 " + inv.VendorName;
  if (!meta.DescriptionSuffix.empty()) text += zusatzOhneDoppelung(meta.DescriptionSuffix, text);
  ExactBookingInput in = zahlungsposten(inv, kst, meta, date, text, gutschrift ? paymentAccountID : *payable,
                                        gutschrift ? *payable : paymentAccountID, betrag);
  in.BookingNumber = freieNummer(tx, prefix);
  const int64_t b = buchenTx(Bookings, tx, in, "Zahlung konnte nicht gebucht werden: ");
  if (!trim(meta.Notes).empty()) {
    try {
      BuchungsnotizErgaenzen(tx, b, meta.Notes);
    } catch (const std::exception&) {
      weiter("Notiz der Zahlungsbuchung: ");
    }
  }
  const double neu = RoundN(betrag + inv.PaidAmount, 2);
  const double danach = RoundN(open - betrag, 2);
  const bool voll = danach < 0.005;
  tx.exec(
      "UPDATE `incoming_invoices` SET `paid_amount` = ?, `status` = ?, `payment_date` = ?, "
      "`main_db_payment_account_id` = ? WHERE `id` = ? AND `status` = 'booked'",
      {neu, std::string(voll ? "paid" : "booked"), date, paymentAccountID, inv.ID});
  IncomingPaymentResult r{b, betrag, voll, danach};
  r.Hinweis = lautRechnungHinweis(laut, open);
  return r;
}

IncomingPaymentResult IncomingInvoiceRepository::RecordPaymentTx(db::Tx& tx, int64_t id, const std::string& dateIn,
                                                                 int64_t paymentAccountID, bool mitSkonto,
                                                                 std::optional<double> amount,
                                                                 const IncomingPaymentMeta& meta) const {
  const std::string date = Zahlungsdatum(dateIn);
  const finance::Eingangsstand stand = finance::EingangSperren(tx, id);
  // Money to the supplier beside its exported transfer: the same rule as
  // a bank line's (below).
  if (stand.Zurueck < 0.005 && !meta.SepaUeberweisungAusgefuehrt)
    finance::UeberweisungDanebenZulassen(tx, stand, RoundN(amount.value_or(stand.Offen), 2),
                                         "eine Zahlung daneben (sie würde doppelt überwiesen)");
  if (!mitSkonto)
    if (auto r = anzahlungZahlenTx(tx, id, date, paymentAccountID, amount, meta)) return *r;
  const IncomingInvoice inv = zahlbarGesperrtTx(tx, id);
  // Money back from the supplier, whichever door brings it: the refund of
  // a credit note, or of a final invoice whose down payments exceed it
  // (whether its stated total is positive, received before its down
  // payment, or negative). The refund door books it as the group's
  // reckoning has it due: a down payment's credit note takes back expense
  // and input tax in its proportions, any other clears the payable.
  if (mitSkonto && inv.TotalGross < 0) throw Error("Skonto nicht möglich: Gutschrift des Lieferanten");
  if (inv.TotalGross < 0 || stand.Zurueck > 0.004) {
    const double faellig = finance::EingangsgruppeRechnen(tx, id).von(id).Zurueck;
    const double betrag = RoundN(amount.value_or(faellig), 2);
    IncomingPaymentResult r;
    r.BookingID = ApplySupplierCreditRefundTx(&tx, id, date, paymentAccountID, meta.BankAccountID, meta.UserID, betrag,
                                              meta.ImportFileName, meta.ImportedAt, meta.BankImportMatchKey);
    r.Amount = betrag;
    r.OpenAfter = finance::EingangsgruppeRechnen(tx, id).von(id).Zurueck;
    r.FullyPaid = r.OpenAfter < 0.005;
    return r;
  }
  if (paymentAccountID <= 0) throw Error("bitte ein Zahlungskonto (Bank/Kasse/PayPal) wählen");
  auto b = tx.queryOpt("SELECT `main_db_payable_account_id` FROM `betriebe` WHERE `id` = ?", {inv.BetriebID});
  if (!b) throw Error("Betrieb nicht gefunden: " + std::to_string(inv.BetriebID));
  if (!b->opt<int64_t>(0))
    throw Error(
        "im Betrieb ist kein Verbindlichkeitskonto hinterlegt – die Zahlung kann nicht gegen die Verbindlichkeit "
        "ausgebucht werden");
  const int64_t payable = resolvePayableAccountOnTx(tx, inv).value_or(*b->opt<int64_t>(0));
  if (!InEuro(inv, inv.TotalGross))
    throw Error(
        "diese Rechnung lautet auf Fremdwährung ohne hinterlegten Wechselkurs – Zahlung kann nicht zugeordnet "
        "werden");
  const EingangFaellig f = FaelligkeitTx(tx, inv);
  if (f.LautBeleg <= 0.004) throw Error("Eingangsrechnung ist bereits vollständig bezahlt");
  if (amount && RoundN(*amount, 2) <= 0) throw Error("der Zahlbetrag muss größer als 0 sein");
  const int64_t kst = inv.CostCenterID.value_or(0);
  if (mitSkonto) {
    SkontoResult st = skontoMoeglich(tx, inv, date);
    if (amount && std::fabs(RoundN(*amount, 2) - st.Payable) > 0.01)
      throw Error("mit Skonto beträgt der Zahlbetrag " + fmtde::Money(st.Payable) + " (Rechnungsbetrag abzüglich " +
                  fmtde::Money(st.Gross) + " Skonto)");
    IncomingPaymentResult r = zahlungMitSkontoTx(tx, inv, payable, paymentAccountID, date, kst, meta, st);
    r.Hinweis = lautRechnungHinweis(f.LautBeleg, f.Offen);
    return r;
  }
  return RecordPaymentBankImportTx(tx, id, date, paymentAccountID, amount, meta);
}

void IncomingInvoiceRepository::RecordPayment(int64_t id, const std::string& date, int64_t paymentAccountID,
                                              bool mitSkonto, std::optional<double> amount,
                                              const IncomingPaymentMeta& meta) const {
  IncomingPaymentResult res = db::mitWiederholung([&] {
    auto tx = DB.begin();
    IncomingPaymentResult r = RecordPaymentTx(tx, id, date, paymentAccountID, mitSkonto, amount, meta);
    tx.commit();
    return r;
  });
  if (meta.Result) *meta.Result = res;
}

// ---- cancellation ----------------------------------------------------------

void IncomingInvoiceRepository::Cancel(int64_t id, int64_t userID, const std::string& reason) const {
  db::mitWiederholung([&] {
    auto tx = DB.begin();
    // The one door for money: the group is locked before anything of it
    // is read.
    try {
      finance::EingangSperren(tx, id);
    } catch (const NotFound&) {
      throw Error("Eingangsrechnung nicht gefunden");
    }
    // A transfer in a SEPA file is money on its way to the supplier.
    if (auto a = tx.queryOpt("SELECT `amount` FROM `sepa_requests` WHERE `source_type` = 'incoming_invoice' AND "
                             "`source_id` = ? AND `status` = 'exported'",
                             {id}))
      throw Error("die Zahlung über " + fmtde::Money(a->get<double>(0)) +
                  " ist bereits in einer SEPA-Datei exportiert – die Eingangsrechnung lässt sich erst stornieren, wenn "
                  "der Export zurückgenommen oder die Überweisung zurückgekommen ist");
    IncomingInvoice inv;
    try {
      inv = GetTx(tx, id, true);
    } catch (const std::exception&) {
      weiter("Eingangsrechnung nicht gefunden: ");
    }
    if (inv.Status == "cancelled") throw Error("diese Eingangsrechnung ist bereits storniert");
    // A credit note set off against its invoice settled it without money:
    // undoing either would leave the other settled by nothing.
    if (auto v = tx.queryOpt("SELECT COALESCE(`invoice_number`, '') FROM `incoming_invoices` WHERE "
                             "`credit_note_settled` = 1 AND ((`id` = ? AND `cancels_invoice_id` IS NOT NULL) OR "
                             "`cancels_invoice_id` = ?) LIMIT 1",
                             {id, id}))
      throw Error(inv.TotalGross < 0
                      ? "diese Gutschrift ist mit ihrer Rechnung verrechnet und kann nicht storniert werden"
                      : "diese Rechnung ist mit der Gutschrift " + trim(v->get<std::string>(0)) +
                            " verrechnet und kann nicht storniert werden");
    // A payment of ours stands as a payment posting, to be taken back
    // first; what the invoice names as settled before it (a final
    // invoice's down payments received or set off) is in its paid amount
    // but no payment of ours. An invoice booked as paid at once carries
    // its payment in its booking.
    const bool zahlung =
        tx.queryOpt(std::string("SELECT 1 FROM `bookings` WHERE `source_id` = ? AND `source_type` IN "
                                "('incoming_invoice_payment', 'incoming_invoice_skonto') AND ") +
                        kLebendeBuchung + " LIMIT 1",
                    {id})
            .has_value();
    const auto payable = resolvePayableAccountOnTx(tx, inv);
    const bool sofortBezahlt =
        inv.Status == "paid" &&
        !(payable && gegenVerbindlichkeitGebucht(tx, id, *payable));
    const bool anzahlungBezahlt = inv.InvoiceKind == "down_payment" && inv.TotalGross > 0 && inv.PaidAmount > 0.005;
    if (zahlung || sofortBezahlt || anzahlungBezahlt)
      throw Error(
          "bereits bezahlte Rechnungen können nicht storniert werden - bitte zuerst die Zahlung rückgängig machen");
    if (inv.Status != "booked" && inv.Status != "paid") throw Error("nur gebuchte Rechnungen können storniert werden");
    // Its project cost entry goes; a final invoice gives back the down
    // payments it set off or closed, a down payment set off in a final
    // invoice still to book gives it its amounts back.
    FolgenAufhebenTx(tx, id, "storniert", userID);
    auto liste = tx.queryRow("SELECT COALESCE(`main_db_booking_ids`,'') FROM `incoming_invoices` WHERE `id` = ?", {id})
                     .get<std::string>(0);
    try {
      for (const auto& teil : split(liste, ',')) {
        const std::string t = trim(teil);
        if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) continue;
        const int64_t b = std::stoll(t);
        if (b > 0) stornierenTx(Bookings, tx, b, reason, userID, true);
      }
    } catch (const std::exception&) {
      weiter("Stornierung fehlgeschlagen: ");
    }
    tx.exec(
        "UPDATE `sepa_requests` SET `status` = 'cancelled' WHERE `source_type` = 'incoming_invoice' AND `source_id` = ? "
        "AND `status` = 'open'",
        {id});
    auto r = tx.exec("UPDATE `incoming_invoices` SET `status` = 'cancelled' WHERE `id` = ? AND `status` IN ('booked', "
                     "'paid')",
                     {id});
    if (r.rowsAffected != 1) throw Error("nur gebuchte Rechnungen können storniert werden");
    tx.commit();
  });
}

// ---- refund of a supplier credit note ---------------------------------------

int64_t IncomingInvoiceRepository::ApplySupplierCreditRefund(int64_t id, const std::string& date,
                                                             int64_t paymentAccountID, int64_t bankAccountID,
                                                             int64_t userID, double amount,
                                                             const std::vector<SupplierRefundMeta>& meta) const {
  const SupplierRefundMeta m = meta.empty() ? SupplierRefundMeta{} : meta.front();
  return db::mitWiederholung([&] {
    auto tx = DB.begin();
    const int64_t b = ApplySupplierCreditRefundTx(&tx, id, date, paymentAccountID, bankAccountID, userID, amount,
                                                  m.ImportFileName, m.ImportedAt, m.BankImportMatchKey);
    tx.commit();
    return b;
  });
}

int64_t IncomingInvoiceRepository::ApplySupplierCreditRefundTx(db::Tx* txp, int64_t id, const std::string& dateIn,
                                                               int64_t paymentAccountID, int64_t bankAccountID,
                                                               int64_t userID, double amount,
                                                               const std::string& importFileName,
                                                               const std::string& importedAt,
                                                               const std::string& matchKey,
                                                               std::vector<int64_t>* gebucht) const {
  if (!txp) throw Error("Transaktion fehlt");
  finance::EingangSperren(*txp, id);
  db::Tx& tx = *txp;
  IncomingInvoice inv;
  try {
    inv = GetTx(tx, id, true);
  } catch (const std::exception&) {
    weiter("Eingangsrechnung nicht gefunden: ");
  }
  // A booked final invoice whose down payments exceed it is refunded as
  // the ledger holds the refund due, whatever its stored amount says.
  double schlussZurueck = 0;
  if (inv.TotalGross >= 0 && (inv.Status == "booked" || inv.Status == "paid")) {
    try {
      schlussZurueck = finance::EingangOffenTx(tx, inv.ID).Zurueck;
    } catch (const std::exception&) {
      weiter("fällige Erstattung der Rechnung nicht lesbar: ");
    }
  }
  const bool schluss = schlussZurueck > 0.004;
  if (inv.TotalGross >= 0 && !schluss)
    throw Error("dies ist keine Lieferantengutschrift (kein negativer Rechnungsbetrag)");
  if (inv.Status == "cancelled") throw Error("Lieferantengutschrift ist storniert");
  if (!(amount > 0)) throw Error("der Erstattungsbetrag muss größer als 0 sein");
  const std::string date = Zahlungsdatum(dateIn);
  if (paymentAccountID <= 0) throw Error("bitte ein Zahlungskonto (Bank/Kasse/PayPal) wählen");
  // The money comes back in euros and the paid amount is kept in euros, so
  // the credit note counts in euros too.
  const auto ge = InEuro(inv, inv.TotalGross);
  const auto ne = InEuro(inv, inv.TotalNet);
  if (!ge || !ne)
    throw Error(
        "diese Gutschrift lautet auf Fremdwährung ohne hinterlegten Wechselkurs – bitte zuerst einen Kurs hinterlegen");
  const double total = RoundN(-*ge, 2);
  const double betrag = RoundN(amount, 2);
  // What is due back on it, as the group's reckoning has it: what it takes
  // beyond what was unpaid, less what came back (the oldest credit note of
  // an invoice takes the unpaid rest first). One not booked yet that names
  // no invoice is refunded as it stands.
  double faellig = RoundN(total - inv.PaidAmount, 2);
  if (!schluss) {
    const finance::Eingangsgruppe gruppe = finance::EingangsgruppeRechnen(tx, inv.ID);
    for (const auto& b : gruppe.Fakten.Belege)
      if (b.ID == inv.ID && b.Zaehlt) faellig = RoundN(gruppe.von(inv.ID).Zurueck, 2);
  }
  if (schluss ? betrag > schlussZurueck + 0.005 : betrag > faellig + 0.005)
    throw Error(schluss ? "Erstattungsbetrag übersteigt die fällige Erstattung der Schlussrechnung"
                        : "Erstattungsbetrag übersteigt den offenen Betrag der Gutschrift");
  auto betrieb = tx.queryOpt("SELECT `main_db_cost_center_id` FROM `betriebe` WHERE `id` = ?", {inv.BetriebID});
  if (!betrieb) throw Error("Betrieb nicht gefunden: " + std::to_string(inv.BetriebID));

  // A credit note of a down payment booked by its payments: the money that
  // comes back takes back its share of expense and input tax on its day,
  // nothing stood on the supplier's account for it.
  if (!schluss && (inv.Status == "booked" || inv.Status == "paid") && gutschriftWartetAufErstattungTx(tx, inv)) {
    try {
      (void)finance::fiscalYearForTx(tx, date);
    } catch (const db::NoRows&) {
      throw Error("kein Geschäftsjahr für " + date);
    }
    IncomingPaymentMeta meta;
    meta.UserID = userID;
    meta.BankAccountID = bankAccountID;
    meta.ImportFileName = importFileName;
    meta.ImportedAt = importedAt;
    meta.BankImportMatchKey = matchKey;
    const auto ids = gutschriftErstattungBuchenTx(tx, inv, betrag, paymentAccountID, date, meta);
    const double neu = RoundN(inv.PaidAmount + betrag, 2);
    try {
      // Its state follows its figure at the commit (what came back against
      // what it is due back).
      auto r = tx.exec("UPDATE `incoming_invoices` SET `paid_amount` = ?, `status` = ?, `payment_date` = ? WHERE `id` "
                       "= ? AND `status` IN ('booked', 'paid')",
                       {neu, std::string(betrag < faellig - 0.005 ? "booked" : "paid"), date, inv.ID});
      if (r.rowsAffected != 1) throw Error("die Gutschrift wurde inzwischen geändert");
    } catch (const std::exception&) {
      weiter("Erstattung wurde gebucht, aber die Gutschrift konnte nicht aktualisiert werden: ");
    }
    finance::EingangOffenVormerken(tx, inv.ID);
    if (gebucht) *gebucht = ids;
    return ids.front();
  }

  std::optional<int64_t> payable;
  if (inv.Status == "booked" || inv.Status == "paid") payable = resolvePayableAccountOnTx(tx, inv);
  const bool gegenAufwand = !payable;
  if (gegenAufwand && inv.ExpenseAccountID.value_or(0) <= 0)
    throw Error("kein Aufwands- oder Verbindlichkeiten-Konto für diese Lieferantengutschrift hinterlegt");
  try {
    (void)finance::fiscalYearForTx(tx, date);
  } catch (const db::NoRows&) {
    throw Error("kein Geschäftsjahr für " + date);
  }
  const int64_t kst = inv.CostCenterID.value_or(betrieb->opt<int64_t>(0).value_or(0));
  // The final invoice received more than it asks: the money back lowers
  // what it counts as received, and it is settled once nothing is due.
  const double neu = schluss ? RoundN(inv.PaidAmount - betrag, 2) : RoundN(inv.PaidAmount + betrag, 2);
  const bool teil = schluss ? betrag < schlussZurueck - 0.005 : neu < total - 0.005;

  ExactBookingInput in =
      posten(inv, gegenAufwand ? "incoming_invoice" : "incoming_invoice_payment", kst, userID);
  in.BookingNumber =
      freieNummer(tx, "EZ-" + std::to_string(inv.BetriebID) + "-" + date.substr(0, 4) + "-" + sechs(inv.ID));
  in.BookingDate = in.ValueDate = date;
  in.Description = (schluss ? "Erstattung Schlussrechnung " : "Lieferantengutschrift ") + inv.InvoiceNumber +
                   " \xE2\x80\x93 " + inv.VendorName + " (Zahlungswesen)";
  in.DebitAccountID = paymentAccountID;
  in.CreditAccountID = gegenAufwand ? *inv.ExpenseAccountID : *payable;
  in.Amount = in.GrossAmount = in.NetAmount = betrag;
  if (gegenAufwand && inv.PaidAmount <= 0.005 && !teil) {
    // The whole credit note at once against the expense: the row carries its
    // net and VAT, which add up to the refund.
    const double netto = RoundN(std::fabs(*ne), 2);
    if (netto > 0.004 && netto <= betrag) {
      in.NetAmount = netto;
      in.VatAmount = RoundN(betrag - netto, 2);
    }
  }
  in.BankAccountID = bankAccountID;
  in.ImportFileName = importFileName;
  in.ImportedAt = importedAt;
  in.BankImportMatchKey = matchKey;
  const int64_t b = buchenTx(Bookings, tx, in, "Erstattung konnte nicht gebucht werden: ");
  if (gebucht) *gebucht = {b};

  std::string status = inv.Status;
  if (!teil) status = "paid";
  else if (status == "new") status = "checked";
  try {
    auto r = tx.exec(
        "UPDATE `incoming_invoices` SET `paid_amount` = ?, `status` = ?, `payment_date` = ?, `main_db_booking_id` = "
        "CASE WHEN ? = 1 AND COALESCE(`main_db_booking_id`, 0) = 0 THEN ? ELSE `main_db_booking_id` END "
        "WHERE `id` = ? AND `status` = ?",
        {neu, status, date, int64_t(gegenAufwand ? 1 : 0), b, inv.ID, inv.Status});
    if (r.rowsAffected != 1) throw Error("die Gutschrift wurde inzwischen geändert");
  } catch (const std::exception&) {
    weiter("Erstattung wurde gebucht, aber die Gutschrift konnte nicht aktualisiert werden: ");
  }
  return b;
}

}  // namespace kh::betriebe::eingang

// ---- booking and paying from a bank statement line --------------------------

namespace kh::betriebe::eingang {

std::string zahlungszusatz(const std::string& suffix, const std::string& text) {
  std::string s = trim(suffix);
  if (!s.empty() && s.front() == '(') s.erase(0, 1);
  if (!s.empty() && s.back() == ')') s.pop_back();
  std::vector<std::string> behalten;
  const std::string low = toLower(text), trenner = " \xC2\xB7 ";
  size_t pos = 0;
  while (!s.empty()) {
    size_t n = s.find(trenner, pos);
    std::string teil = trim(s.substr(pos, n == std::string::npos ? std::string::npos : n - pos));
    if (!teil.empty() && low.find(toLower(teil)) == std::string::npos) behalten.push_back(teil);
    if (n == std::string::npos) break;
    pos = n + trenner.size();
  }
  if (behalten.empty()) return " \xE2\x80\x93 Bank-Import";
  return " \xE2\x80\x93 " + join(behalten, trenner);
}

int64_t IncomingInvoiceRepository::schlussrechnungBuchenUndZahlenTx(db::Tx& tx, int64_t id, const std::string& date,
                                                                    int64_t paymentAccountID,
                                                                    const IncomingPaymentMeta& meta,
                                                                    std::optional<std::map<int64_t, int64_t>>* karte) const {
  // The payment follows here: booked against the supplier, not as paid at
  // once on the payment date the invoice carries.
  tx.exec("UPDATE `incoming_invoices` SET `payment_date` = NULL WHERE `id` = ?", {id});
  auto gebucht = BookTx(tx, id, meta.UserID);
  if (karte) *karte = std::move(gebucht);
  const int64_t erste =
      tx.queryRow("SELECT COALESCE(`main_db_booking_id`, 0) FROM `incoming_invoices` WHERE `id` = ?", {id})
          .get<int64_t>(0);
  // Without an amount of its own (a door that gives none, a stored payment
  // date) it pays what is due, less the cash discount while it may be
  // taken, as the line of a plain invoice does.
  std::optional<double> betrag;
  if (meta.PartialAmount > 0.004) {
    betrag = RoundN(meta.PartialAmount, 2);
  } else {
    const SkontoResult st = SkontoTx(tx, GetTx(tx, id, false), date);
    if (st.Applies && st.Gross > 0.004) betrag = st.Payable;
  }
  const IncomingPaymentResult r = RecordPaymentBankImportTx(tx, id, date, paymentAccountID, betrag, meta);
  if (meta.Result) {
    *meta.Result = r;
    meta.Result->BookingID = erste > 0 ? erste : r.BookingID;
  }
  return erste > 0 ? erste : r.BookingID;
}

int64_t IncomingInvoiceRepository::BookAndPayBankImportTx(db::Tx& tx, int64_t id, const std::string& date,
                                                          int64_t paymentAccountID,
                                                          const IncomingPaymentMeta& meta) const {
  // The one door for money: the invoice's group is locked before anything
  // of it is read. A credit note that came before it is linked before it
  // is booked.
  finance::EingangSperren(tx, id);
  GutschriftBezugTx(tx, id, meta.UserID);
  IncomingInvoice inv = zumBuchenLaden(tx, id);
  // A down payment is booked by what it is paid (in part, in full, or
  // against the supplier when a booked final invoice carries it that cannot
  // take its counter-entry), as every door books one.
  if (inv.InvoiceKind == "down_payment" && inv.TotalGross > 0 && paymentAccountID > 0) {
    const bool teil = meta.PartialAmount > 0.004;
    auto r = anzahlungZahlenTx(tx, id, date, paymentAccountID,
                               teil ? std::optional<double>(meta.PartialAmount) : std::nullopt, meta);
    if (r) {
      if (meta.Result) *meta.Result = *r;
      return r->BookingID;
    }
  }
  if (inv.TotalGross < 0) throw Error("Storno-/Gutschriftsrechnungen bitte zuerst regulär zuordnen und buchen");
  if (!inv.ExpenseAccountID || *inv.ExpenseAccountID < 1) throw Error("bitte zuerst ein Aufwandskonto wählen");
  if (paymentAccountID <= 0) throw Error("kein Zahlungskonto angegeben");
  if (!tx.queryOpt("SELECT 1 FROM `betriebe` WHERE `id` = ?", {inv.BetriebID}))
    throw Error("Betrieb nicht gefunden: " + std::to_string(inv.BetriebID));
  const std::optional<int64_t> payable = resolvePayableAccountOnTx(tx, inv);
  const bool direkt = !payable;
  // An invoice a credit note waits for is booked the regular way, which
  // books the credit note with it and takes its set-off; the line pays
  // what is left. A down payment is booked by its payment; the credit note
  // follows it below.
  const bool gutschriftWartet =
      inv.InvoiceKind != "down_payment" &&
      tx.queryOpt("SELECT 1 FROM `incoming_invoices` WHERE `cancels_invoice_id` = ? AND `total_gross` < 0 AND "
                  "`status` IN ('new', 'checked') LIMIT 1",
                  {inv.ID})
          .has_value();
  if (!direkt && gutschriftWartet && inv.TotalGross > 0)
    return schlussrechnungBuchenUndZahlenTx(tx, inv.ID, date, paymentAccountID, meta);
  // A final invoice sets off its down payments: booked the regular way,
  // which takes the set-off, and paid with what the line pays of its
  // amount due.
  if (setztAnzahlungenAb(inv)) {
    if (!direkt) return schlussrechnungBuchenUndZahlenTx(tx, inv.ID, date, paymentAccountID, meta);
    if (inv.PrepaidAmount > 0.004) throw Error(kSchlussOhneVerbindlichkeit);
  }
  auto ge = InEuro(inv, inv.TotalGross), ne = InEuro(inv, inv.TotalNet);
  if (!ge || !ne)
    throw Error(
        "diese Rechnung lautet auf Fremdwährung ohne hinterlegten Wechselkurs – bitte zuerst einen Kurs hinterlegen");
  const double gross = RoundN(std::fabs(*ge), 2), net = RoundN(std::fabs(*ne), 2), vat = RoundN(gross - net, 2);
  // A line of the amount less the discount pays in full with it, as a
  // payment of that amount does.
  const SkontoResult st = direkt ? SkontoResult{} : SkontoTx(tx, inv, date);
  const bool mitSkonto = st.Applies && st.Gross > 0.004 &&
                         (meta.PartialAmount <= 0.004 || std::fabs(RoundN(meta.PartialAmount, 2) - st.Payable) <= 0.01);
  const bool teil = !mitSkonto && meta.PartialAmount > 0.004 && meta.PartialAmount < gross - 0.005;
  if (teil && direkt)
    throw Error(
        "eine Teilzahlung braucht ein Verbindlichkeitskonto im Betrieb – die Rechnung bliebe sonst nicht offen");

  // VAT shares: the converted rows when they add up to the VAT, else one
  // share at the rate of the totals; split off only when every share has
  // its account.
  // A share against the invoice's direction (a negative row of a set-off
  // final invoice) is posted the other way.
  struct Anteil {
    double satz, betrag;
    int64_t konto = 0;
  };
  std::vector<Anteil> anteile;
  const bool abzug = vorsteuerAbzugWieBezug(tx, inv, inv.InvoiceDate);
  if (abzug && std::fabs(vat) >= 0.005) {
    double summe = 0;
    for (const auto& r : tx.query("SELECT `tax_rate`, `tax_amount` FROM `incoming_invoice_taxes` WHERE "
                                  "`incoming_invoice_id` = ? AND ABS(`tax_amount`) >= 0.005 ORDER BY `tax_rate` DESC, `id`",
                                  {inv.ID})) {
      const double roh = InEuro(inv, r.get<double>(1)).value_or(0);
      double b = RoundN(*ge < 0 ? -roh : roh, 2);
      anteile.push_back({r.get<double>(0), b});
      summe += b;
    }
    if (anteile.empty() || std::fabs(RoundN(summe, 2) - vat) >= 0.01)
      anteile = {{inv.TotalNet > 0 ? incomingSteuersatz(inv.TotalNet, inv.TotalTax) : 0, vat}};
    bool defGesetzt = false;
    const int64_t defVst = inputVatDefault(tx, inv.BetriebID, defGesetzt);
    for (auto& a : anteile) {
      auto [konto, ok] = resolveVatAccountID(tx, inv.BetriebID, "input", defVst, defGesetzt, a.satz);
      a.konto = ok && konto > 0 ? konto : 0;
    }
  }
  bool aufteilen = !anteile.empty();
  for (const auto& a : anteile) aufteilen = aufteilen && a.konto > 0;

  const int64_t kst = inv.CostCenterID.value_or(0);
  const std::string text = beschreibung(inv);
  altePostenStornieren(Bookings, tx, inv.ID, meta.UserID, true);

  const std::string basis =
      "EI-" + std::to_string(inv.BetriebID) + "-" + inv.InvoiceDate.substr(0, 4) + "-" + sechs(inv.ID);
  const int64_t gegen = direkt ? paymentAccountID : *payable;
  const std::string buchDatum = direkt ? date : inv.InvoiceDate;
  std::vector<int64_t> ids;
  {
    ExactBookingInput in = posten(inv, "incoming_invoice", kst, meta.UserID);
    in.BookingNumber = aufteilen ? basis + "-01" : basis;
    in.BookingDate = in.ValueDate = buchDatum;
    if (aufteilen) in.Description = text + " (Aufwand netto" + (direkt ? ", bezahlt" : "") + ")";
    else if (direkt) in.Description = text + " (bezahlt" + zahlungszusatz(meta.DescriptionSuffix, text) + ")";
    else in.Description = text;
    in.DebitAccountID = *inv.ExpenseAccountID;
    in.CreditAccountID = gegen;
    double summeAnteile = 0;
    for (const auto& a : anteile) summeAnteile += a.betrag;
    in.Amount = in.GrossAmount = aufteilen ? RoundN(gross - summeAnteile, 2) : gross;
    in.NetAmount = aufteilen || !abzug ? in.Amount : net;
    in.VatAmount = aufteilen || !abzug ? 0 : vat;
    bankzeile(in, meta);
    if (direkt) in.Notes = meta.Notes;
    ids.push_back(buchenTx(Bookings, tx, in, "Buchung fehlgeschlagen: "));
  }
  if (int64_t rc = bookReverseChargeTx(Bookings, tx, inv, kst, text, meta.UserID, *ne, buchDatum); rc > 0)
    ids.push_back(rc);
  if (aufteilen) {
    for (size_t k = 0; k < anteile.size(); ++k) {
      const auto& a = anteile[k];
      ExactBookingInput in = posten(inv, "incoming_invoice_input_vat", kst, meta.UserID);
      in.BookingNumber = k == 0 ? basis + "-02" : basis + "-02-" + std::to_string(k + 1);
      in.BookingDate = in.ValueDate = buchDatum;
      const std::string bez = direkt ? ", bezahlt" : "";
      in.Description = anteile.size() == 1 && a.satz == 0 ? text + " (Vorsteuer" + bez + ")"
                                                           : text + " (Vorsteuer " + kurz(a.satz) + "%" + bez + ")";
      in.DebitAccountID = a.betrag < 0 ? gegen : a.konto;
      in.CreditAccountID = a.betrag < 0 ? a.konto : gegen;
      in.Amount = in.GrossAmount = in.VatAmount = std::fabs(a.betrag);
      in.VatRate = a.satz;
      in.IsVatBooking = true;
      ids.push_back(buchenTx(Bookings, tx, in, "Vorsteuerbuchung fehlgeschlagen: "));
    }
  }
  auto abschluss = [&](const std::string& status, double bezahlt, double skonto) {
    std::vector<std::string> teile;
    for (int64_t b : ids) teile.push_back(std::to_string(b));
    auto r = tx.exec(
        "UPDATE `incoming_invoices` SET `status` = ?, `paid_amount` = ?, `skonto_amount` = ?, `payment_date` = ?, "
        "`main_db_payment_account_id` = ?, `main_db_booking_id` = ?, `main_db_booking_ids` = ?, `booked_at` = ? "
        "WHERE `id` = ? AND `status` IN ('new','checked','rejected')",
        {status, bezahlt, skonto, date, paymentAccountID, ids.front(), join(teile, ","),
         ortszeit("%Y-%m-%d %H:%M:%S"), inv.ID});
    if (r.rowsAffected != 1) throw Error("diese Eingangsrechnung ist bereits gebucht");
  };
  if (direkt) {
    abschluss("paid", gross, 0);
    NachBuchungAbgleichen(tx, {*this, meta.UserID}, inv.ID);
    WartendeGutschriftenBuchenTx(tx, inv.ID, meta.UserID);
    if (meta.Result) *meta.Result = {ids.front(), gross, true, 0};
    return ids.front();
  }
  double skontoBrutto = 0;
  if (mitSkonto) {
    for (int64_t b : skontoBuchenTx(tx, inv, *payable, date, kst, meta.UserID, st, basis)) ids.push_back(b);
    skontoBrutto = st.Gross;
  }
  const double betrag = teil ? RoundN(meta.PartialAmount, 2) : RoundN(gross - skontoBrutto, 2);
  if (betrag > 0.004) {
    ExactBookingInput in =
        zahlungsposten(inv, kst, meta, date, text + " (Zahlung" + zahlungszusatz(meta.DescriptionSuffix, text) + ")",
                       *payable, paymentAccountID, betrag);
    in.BookingNumber = basis + "-05";
    in.Notes = meta.Notes;
    ids.push_back(buchenTx(Bookings, tx, in, "Zahlungsbuchung fehlgeschlagen: "));
  }
  abschluss(teil ? "booked" : "paid", betrag, skontoBrutto);
  NachBuchungAbgleichen(tx, {*this, meta.UserID}, inv.ID);
  WartendeGutschriftenBuchenTx(tx, inv.ID, meta.UserID);
  if (meta.Result) *meta.Result = {ids.front(), betrag, !teil, teil ? RoundN(gross - betrag, 2) : 0};
  return ids.front();
}

}  // namespace kh::betriebe::eingang
