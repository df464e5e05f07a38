#include <cmath>

#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "db/inliste.h"
#include "db/kept.h"
#include "finance/geschaeftsjahre.h"
#include "finance/kontenfindung.h"
#include "finance/accounts.h"
#include "finance/ausgang_offen.h"
#include "finance/gemeldet.h"
#include "finance/ledger.h"
#include "finance/ausgang_offen.h"
#include "finance/ledger_intern.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "schema/regel.h"

namespace kh::finance {

using namespace ledgerdetail;

namespace {

bool isPaymentType(const std::string& t) {
  return t == "invoice_payment" || t == "self_billing_payment" || t == "incoming_invoice_payment";
}

bool isPL(const std::string& type) { return type == "revenue" || type == "expense"; }

[[noreturn]] void rethrowWith(const std::string& prefix) {
  try {
    throw;
  } catch (const std::exception& e) {
    throw Error(prefix + e.what(), std::current_exception());
  }
}

// The VAT account chain: the business's own account of the rate (when a
// business is given), the standard numbers of the chart frame, the
// system's account of the rate; for 19 % and 7 % at last an account of the
// report key without a rate of its own (a chart imported without rates). A
// rate never lands on another rate's account: without one of its own it is
// refused by its label.
int64_t ledgerVatChain(db::Session& s, int64_t betriebID, const std::string& mode, double rate) {
  if (betriebID > 0) {
    auto rows = s.query(
        std::string("SELECT va.`vat_rate`, a.`id`, COALESCE(a.`is_active`,1) FROM `betrieb_vat_accounts` va JOIN "
                    "`chart_of_accounts` a ON a.`id` = va.`") +
            (mode == "output" ? "output_account_id" : "input_account_id") + "` WHERE va.`betrieb_id` = ?",
        {betriebID});
    for (const auto& r : rows) {
      if (std::fabs(r.get<double>(0) - rate) < 0.005) {
        if (r.get<int64_t>(2) != 0) return r.get<int64_t>(1);
        break;
      }
    }
  }
  const Kontorolle rolle = mode == "output" ? Kontorolle::Umsatzsteuer : Kontorolle::Vorsteuer;
  int satz = std::fabs(rate - 19) < 0.01 ? 19 : std::fabs(rate - 7) < 0.01 ? 7 : 0;
  if (satz) {
    std::string frame;
    if (auto r = s.queryOpt("SELECT `value` FROM `settings` WHERE `key` = 'chart_frame'")) frame = r->get<std::string>(0);
    // Without a chosen frame the numbers of both charts are tried.
    for (std::string_view rahmen : {"skr03", "skr04"}) {
      if ((frame == "skr03" || frame == "skr04") && frame != rahmen) continue;
      const std::string nr(standardKontoNummer(rahmen, rolle, satz));
      if (auto id = KontoIDNachNummer(s, betriebID, nr)) return *id;
    }
  }
  if (auto [id, gefunden] = resolveVatAccountID(s, 0, mode, 0, false, rate); gefunden && id > 0) return id;
  if (satz)
    if (auto r = s.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `report_key` = ? AND `is_active` = 1 AND "
                            "`account_kind` IS NULL AND (`vat_rate` IS NULL OR `vat_rate` = ?) ORDER BY "
                            "LENGTH(`account_number`), `account_number` LIMIT 1",
                            {mode == "output" ? "vat" : "input_vat", double(satz)}))
      return r->get<int64_t>(0);
  throw Invalid(KontoFehltText(rolle, rate));
}

// The rate of amounts given by hand without one: the table's rate the tax
// is of (within a cent, or half a per mille of the net), 0 when none is.
double satzDerBetraege(db::Session& s, int64_t betriebID, const std::string& datum, double net, double vat) {
  if (net < 0.005 || vat < 0.005) return 0;
  const double toleranz = std::max(0.011, 0.0005 * net);
  double best = 0, abw = 0;
  for (const auto& r : s.query("SELECT DISTINCT `rate` FROM `tax_rates` WHERE `is_active` = 1 AND `rate` > 0 AND "
                               "COALESCE(`betrieb_id`, 0) IN (0, ?) AND (`valid_from` IS NULL OR `valid_from` <= ?) AND "
                               "(`valid_to` IS NULL OR `valid_to` >= ?) ORDER BY `rate` DESC",
                               {std::max<int64_t>(betriebID, 0), datum, datum})) {
    const double satz = r.get<double>(0);
    const double d = std::fabs(money::RoundN(net * satz / 100, 2) - vat);
    if (d <= toleranz && (best == 0 || d < abw)) {
      best = satz;
      abw = d;
    }
  }
  return best;
}

struct Split {
  double gross = 0, net = 0, vat = 0;
  std::string mode;
  int64_t vatAccount = 0;
};

// Rounding, split, mode and VAT account of one posting.
Split ledgerSplit(db::Session& s, const CreateInput& in, const std::string& debitType, const std::string& creditType,
                  bool withBetrieb) {
  Split sp;
  sp.gross = money::RoundN(in.Amount, 2);
  if (!in.EnableVat) {
    sp.net = sp.gross;
    return sp;
  }
  bool given = in.ManualVatAmounts || in.VatRate <= 0;
  if (!given) {
    sp.net = money::RoundN(sp.gross / (1 + in.VatRate / 100), 2);
    sp.vat = money::RoundN(sp.gross - sp.net, 2);
  } else {
    std::tie(sp.net, sp.vat) = ManuelleSteuerAufteilung(sp.gross, in.ManualNetAmount, in.ManualVatAmount);
  }
  if (sp.vat <= 0) throw Error("die Umsatzsteuer muss größer 0 sein");
  std::string m = trim(in.VatBookingMode);
  if (m == "input" || m == "output") sp.mode = m;
  else sp.mode = (creditType == "revenue" || debitType == "revenue") ? "output" : "input";
  const int64_t betrieb = withBetrieb ? in.BetriebID : 0;
  // The rate a posting books: the one given, else for amounts given by
  // hand the table's rate they are of. It must be one of the table's, and
  // its tax goes on an account of that rate only.
  double satz = in.VatRate;
  if (satz > 0)
    schema::SteuersatzPruefen("bookings", "vat_rate", satz, SteuersaetzeDerTabelle(s), in.BetriebID);
  if (in.VatAccountID > 0) {
    auto konto = s.queryOpt("SELECT `account_number`, `name`, `vat_rate` FROM `chart_of_accounts` WHERE `id` = ?",
                            {in.VatAccountID});
    if (!konto) throw Error("Bitte ein gültiges Umsatzsteuer-/Vorsteuerkonto auswählen");
    if (satz > 0 && !konto->at(2).isNull() && std::fabs(konto->get<double>(2) - satz) >= 0.005)
      throw Invalid("Das Konto " + konto->get<std::string>(0) + " " + konto->get<std::string>(1) + " gehört zu " +
                    SatzText(konto->get<double>(2)) + ", nicht zu " + SatzText(satz) + ".");
    sp.vatAccount = in.VatAccountID;
    return sp;
  }
  if (satz <= 0) satz = satzDerBetraege(s, in.BetriebID, in.BookingDate, sp.net, sp.vat);
  if (satz <= 0)
    throw Invalid("Die Umsatzsteuer von " + fmtde::Money(sp.vat) + " auf " + fmtde::Money(sp.net) +
                  " passt zu keinem Steuersatz der Tabelle – bitte den USt-Satz angeben.");
  sp.vatAccount = ledgerVatChain(s, betrieb, sp.mode, satz);
  return sp;
}

// A posting's days are real days written "YYYY-MM-DD": the year is found by
// comparing them as texts, and reports and exports read them as dates.
void ledgerDatenPruefen(const std::string& buchung, const std::string& valuta) {
  if (!fmtde::isoDatumGueltig(buchung))
    throw Invalid("das Buchungsdatum «" + buchung + "» ist kein gültiges Datum (JJJJ-MM-TT)");
  if (!valuta.empty() && !fmtde::isoDatumGueltig(valuta))
    throw Invalid("das Valutadatum «" + valuta + "» ist kein gültiges Datum (JJJJ-MM-TT)");
}

struct Checked {
  std::string description, reference;
  std::string debitType, creditType;
};

// An account kept for other businesses takes no posting of this one,
// whichever door the posting comes through.
void kontenDesBetriebs(const BuchungsKonto& soll, const BuchungsKonto& haben) {
  for (const BuchungsKonto* k : {&soll, &haben})
    if (!k->DesBetriebs) throw Error("das Konto " + k->Bezeichnung + " ist einem anderen Betrieb vorbehalten");
}

// The checks that need no transaction; Create runs them before drawing numbers.
Checked ledgerPrecheck(db::Session& s, const CreateInput& in, bool logDirection) {
  Checked c;
  c.description = cutChars(in.Description, 500);
  c.reference = cutChars(in.Reference, 200);
  // What rounds to 0,00 € would be stored as a posting of nothing.
  if (!(money::RoundN(in.Amount, 2) > 0)) throw Error("der Betrag muss größer als 0 sein");
  ledgerDatenPruefen(in.BookingDate, in.ValueDate);
  if (in.DebitAccountID == in.CreditAccountID) throw Error("Soll- und Habenkonto dürfen nicht identisch sein");
  BuchungsKonto soll, haben;
  try {
    soll = bookingAccountTx(s, in.DebitAccountID, in.BetriebID);
  } catch (const db::NoRows&) {
    throw Error("Bitte ein gültiges Sollkonto auswählen");
  }
  try {
    haben = bookingAccountTx(s, in.CreditAccountID, in.BetriebID);
  } catch (const db::NoRows&) {
    throw Error("Bitte ein gültiges Habenkonto auswählen");
  }
  kontenDesBetriebs(soll, haben);
  c.debitType = soll.Typ;
  c.creditType = haben.Typ;
  if (logDirection) {
    if (auto h = PruefeBuchungsrichtung(c.debitType, c.creditType, soll.Bezeichnung, haben.Bezeichnung))
      log::line(log::kHinweis, "auffällige Buchungsrichtung: " + h->Text + " " + h->Vorschlag + " (Beschreibung " +
                quote(c.description) + ")");
  }
  return c;
}

void ledgerYearOpen(db::Tx& tx, const std::string& date, int64_t& fy) {
  std::pair<int64_t, bool> y;
  try {
    y = fiscalYearForTx(tx, date);
  } catch (const KeinGeschaeftsjahr& e) {
    throw Error(e.what());
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    throw Error(kNoYearMsg);
  }
  if (y.second) throw Error(kClosedYearMsg);
  fy = y.first;
}

int64_t ledgerInsertMain(db::Tx& tx, const CreateInput& in, const Checked& c, const Split& sp, const std::string& number,
                         int64_t fy, const std::string& sourceType, const std::optional<ZahlungsAnteil>& anteil) {
  db::Value rate = (in.EnableVat && in.VatRate > 0) ? db::Value(in.VatRate) : db::Value();
  double gross = sp.gross, net = sp.net, vat = sp.vat;
  if (anteil) {
    gross = anteil->Gross;
    net = anteil->Net;
    vat = anteil->Vat;
    rate = anteil->Rate;
  }
  return tx
      .exec(
          "INSERT INTO `bookings` (`booking_number`, `booking_date`, `value_date`, `description`, `debit_account_id`, "
          "`credit_account_id`, `amount`, `gross_amount`, `net_amount`, `vat_amount`, `vat_rate`, `bank_account_id`, "
          "`fiscal_year_id`, `cost_center_id`, `reference`, `notes`, `source_type`, `source_id`, `import_file_name`, "
          "`imported_at`, `bank_import_match_key`, `is_auto_generated`, `created_by`, `betrieb_id`) VALUES "
          "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
          {number, in.BookingDate, textOrNull(in.ValueDate), c.description, in.DebitAccountID, in.CreditAccountID, sp.net,
           gross, net, vat, rate,
           idOrNull(in.BankAccountID), fy, idOrNull(in.CostCenterID), textOrNull(c.reference), textOrNull(in.Notes),
           sourceType, idOrNull(in.SourceID), textOrNull(in.ImportFileName), textOrNull(in.ImportedAt),
           textOrNull(in.BankImportMatchKey), in.IsAutoGenerated ? 1 : 0, idOrNull(in.CreatedBy), idOrNull(in.BetriebID)})
      .lastInsertId;
}

// Debit and credit account of a posting's VAT row.
std::pair<int64_t, int64_t> ledgerVatChildAccounts(const CreateInput& in, const Checked& c, const Split& sp) {
  bool dPL = isPL(c.debitType), cPL = isPL(c.creditType);
  if (!dPL && cPL) return {in.DebitAccountID, sp.vatAccount};
  if (dPL && !cPL) return {sp.vatAccount, in.CreditAccountID};
  if (sp.mode == "output") return {in.DebitAccountID, sp.vatAccount};
  return {sp.vatAccount, in.CreditAccountID};
}

void ledgerInsertVatChild(db::Tx& tx, const CreateInput& in, const Checked& c, const Split& sp, const std::string& number,
                          int64_t fy, const std::string& sourceType, int64_t parent) {
  const auto [deb, cred] = ledgerVatChildAccounts(in, c, sp);
  std::string vatType = in.VatSourceType.empty() ? sourceType + "_vat" : in.VatSourceType;
  // The child's text names the tax it books, and keeps within the column:
  // the suffix replaces the end of a main text that already uses all 500
  // characters.
  const std::string suffix = sp.mode == "output" ? " (Umsatzsteuer)" : " (Vorsteuer)";
  std::string text = cutChars(c.description, 500 - suffix.size()) + suffix;
  const int64_t id = tx.exec(
      "INSERT INTO `bookings` (`booking_number`, `booking_date`, `value_date`, `description`, `debit_account_id`, "
      "`credit_account_id`, `amount`, `gross_amount`, `net_amount`, `vat_amount`, `vat_rate`, `bank_account_id`, "
      "`fiscal_year_id`, `cost_center_id`, `reference`, `notes`, `source_type`, `source_id`, `import_file_name`, "
      "`imported_at`, `parent_booking_id`, `is_vat_booking`, `created_by`, `betrieb_id`) VALUES "
      "(?,?,NULL,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,1,?,?)",
      {number, in.BookingDate, text, deb, cred, sp.vat, sp.gross, sp.net, sp.vat, in.VatRate, idOrNull(in.VatBankAccountID),
       fy, idOrNull(in.CostCenterID), textOrNull(c.reference), textOrNull(in.Notes), vatType, idOrNull(in.VatSourceID),
       textOrNull(in.ImportFileName), textOrNull(in.ImportedAt), parent, idOrNull(in.CreatedBy), idOrNull(in.BetriebID)}).lastInsertId;
  BuchungOffenVormerken(tx, id, vatType, in.VatSourceID);
}

// A bank line booked by the quick booking, a bulk run or a rule stays out
// of a period whose return is filed when it reaches the return (a tax of
// its own, or a tax account on a side): the booking form asks instead, and
// its confirmation lets it through.
void bankzeileGemeldetPruefen(db::Session& s, const CreateInput& in) {
  if (in.GemeldetBestaetigt || in.BetriebID <= 0 || (in.SourceType != "bank_import" && in.VatSourceType != "bank_import"))
    return;
  if (in.EnableVat || s.queryOpt("SELECT 1 FROM `chart_of_accounts` WHERE `id` IN (?, ?) AND `report_key` IN ('vat', "
                                 "'input_vat')",
                                 {in.DebitAccountID, in.CreditAccountID}))
    ZeitraumOffenPruefen(s, in.BetriebID, in.BookingDate, "die Buchung der Bankumsatzzeile");
}

// The rows of a checked posting: the main row (with the tax share of the
// payment it settles when it carries no VAT of its own) and, with VAT, its
// VAT row; zwischendurch runs between the two. The main row's id.
int64_t ledgerZeilenSchreiben(db::Tx& tx, const CreateInput& in, const Checked& c, const Split& sp,
                              const std::string& number, const std::string& vatNumber, int64_t fy,
                              void (*zwischendurch)() = nullptr) {
  bankzeileGemeldetPruefen(tx, in);
  std::string st = in.SourceType.empty() ? "manual" : in.SourceType;
  std::optional<ZahlungsAnteil> anteil;
  if (!in.EnableVat) {
    try {
      anteil = zahlungSteueranteil(tx, st, in.SourceID, sp.net, in.DebitAccountID, in.CreditAccountID);
    } catch (const std::exception&) {
      rethrowWith("Steueranteil der Zahlungsbuchung: ");
    }
  }
  // The caller's check of the operation is joined; without one, this one
  // judges the posting alone.
  KassenPruefung kasse(tx);
  kasse.buchung(in.DebitAccountID, in.CreditAccountID, in.BookingDate, sp.net);
  if (in.EnableVat) {
    const auto [deb, cred] = ledgerVatChildAccounts(in, c, sp);
    kasse.buchung(deb, cred, in.BookingDate, sp.vat);
  }
  int64_t id = 0;
  try {
    id = ledgerInsertMain(tx, in, c, sp, number, fy, st, anteil);
  } catch (const std::exception&) {
    rethrowWith("Buchung konnte nicht gespeichert werden: ");
  }
  // The open amounts of the documents it touches follow in this transaction.
  BuchungOffenVormerken(tx, id, st, in.SourceID);
  if (zwischendurch) zwischendurch();
  if (in.EnableVat) {
    try {
      ledgerInsertVatChild(tx, in, c, sp, vatNumber, fy, st, id);
    } catch (const std::exception&) {
      rethrowWith("USt-Teilbuchung konnte nicht gespeichert werden: ");
    }
  }
  kasse.pruefen();
  return id;
}

// A small business deducts no input tax: a posting that would split off
// input tax (manual, from a bank line, recurring) is posted gross on its
// own accounts, without the VAT row.
CreateInput ohneNichtAbziehbareVorsteuer(db::Session& s, const CreateInput& in) {
  if (!in.EnableVat || VorsteuerAbzugsberechtigt(s, in.BetriebID, in.BookingDate)) return in;
  const std::string m = trim(in.VatBookingMode);
  if (m == "output") return in;
  if (m != "input") {
    // The direction as the split finds it: output tax beside a revenue account.
    for (int64_t id : {in.DebitAccountID, in.CreditAccountID}) {
      auto r = s.queryOpt("SELECT `account_type` FROM `chart_of_accounts` WHERE `id` = ?", {id});
      if (r && r->get<std::string>(0) == "revenue") return in;
    }
  }
  CreateInput out = in;
  out.EnableVat = false;
  return out;
}

}  // namespace

std::pair<double, double> ManuelleSteuerAufteilung(double gross, double net, double vat) {
  gross = money::RoundN(gross, 2);
  net = money::RoundN(net, 2);
  vat = money::RoundN(vat, 2);
  double diff = net + vat - gross;
  if (diff > 0.020000001 || diff < -0.020000001) throw Error("Brutto muss der Summe aus Netto und Umsatzsteuer entsprechen");
  return {money::RoundN(gross - vat, 2), vat};
}

int64_t BookingRepository::ResolveDefaultVatAccount(const std::string& mode, double rate) const {
  return ResolveVatAccountForBetrieb(0, mode, rate);
}

int64_t BookingRepository::ResolveVatAccountForBetrieb(int64_t betriebID, const std::string& mode, double rate) const {
  auto s = DB.conn();
  try {
    return ledgerVatChain(s, betriebID, mode, rate);
  } catch (const Invalid&) {
    // a rate without an account of its own: the posting refuses it by its label
    return 0;
  }
}

int64_t BookingRepository::Create(const CreateInput& eingabe) const {
  Checked c;
  Split sp;
  CreateInput in;
  {
    // Fiscal year and cash are checked here, before numbers are drawn, so
    // that a refusal uses up none; they are checked again inside the
    // posting's transaction under locks.
    auto s = DB.conn();
    in = ohneNichtAbziehbareVorsteuer(s, eingabe);
    c = ledgerPrecheck(s, in, true);
    auto y = s.queryOpt("SELECT `is_closed` FROM `fiscal_years` WHERE ? BETWEEN `start_date` AND `end_date`",
                        {in.BookingDate});
    if (!y) {
      // The posting's transaction creates the year that follows the last
      // one; any other missing year refuses it here.
      const auto jahre = GeschaeftsjahreAufsteigend(s);
      if (!AutomatischesGeschaeftsjahr(jahre, in.BookingDate, uhr::heuteISO()))
        throw Error(KeinGeschaeftsjahrText(jahre, in.BookingDate));
    } else if (y->get<int64_t>(0) != 0) {
      throw Error(kClosedYearMsg);
    }
    PruefeKassenbestand(s, in.CreditAccountID, in.BookingDate, in.Amount);
    bankzeileGemeldetPruefen(s, in);
    sp = ledgerSplit(s, in, c.debitType, c.creditType, false);
  }
  std::string number = trim(in.BookingNumber);
  if (number.empty()) {
    try {
      number = generateBookingNumber(in.BookingDate);
    } catch (const std::exception&) {
      rethrowWith("Buchungsnummer konnte nicht vergeben werden: ");
    }
  }
  std::string vatNumber;
  if (in.EnableVat) {
    try {
      vatNumber = generateBookingNumber(in.BookingDate);
    } catch (const std::exception&) {
      rethrowWith("Buchungsnummer für USt-Teilbuchung konnte nicht vergeben werden: ");
    }
  }
  auto tx = DB.begin();
  int64_t fy = 0;
  ledgerYearOpen(tx, in.BookingDate, fy);
  KassenPruefung kasse(tx);
  kasse.kontoSperren(in.CreditAccountID);
  const int64_t id = ledgerZeilenSchreiben(tx, in, c, sp, number, vatNumber, fy, zwischen);
  kasse.pruefen();
  tx.commit();
  return id;
}

int64_t BookingRepository::CreateTx(db::Tx& tx, const CreateInput& eingabe) const {
  const CreateInput in = ohneNichtAbziehbareVorsteuer(tx, eingabe);
  Checked c;
  c.description = cutChars(in.Description, 500);
  c.reference = cutChars(in.Reference, 200);
  // What rounds to 0,00 € would be stored as a posting of nothing.
  if (!(money::RoundN(in.Amount, 2) > 0)) throw Error("der Betrag muss größer als 0 sein");
  ledgerDatenPruefen(in.BookingDate, in.ValueDate);
  if (in.DebitAccountID == in.CreditAccountID) throw Error("Soll- und Habenkonto dürfen nicht identisch sein");
  int64_t fy = 0;
  // The year's lock comes first, then the cash account's, then the number
  // counter's: one order for every posting, so postings never deadlock.
  std::pair<int64_t, bool> y;
  bool yearFound = true;
  std::string keinJahr = kNoYearMsg;
  try {
    y = fiscalYearForTx(tx, in.BookingDate);
  } catch (const KeinGeschaeftsjahr& e) {
    // refused below with the text that names the missing year
    yearFound = false;
    keinJahr = e.what();
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    // no fiscal year for the date: refused below with the message that says so
    yearFound = false;
  }
  KassenPruefung kasse(tx);
  kasse.kontoSperren(in.CreditAccountID);
  BuchungsKonto soll, haben;
  try {
    soll = bookingAccountTx(tx, in.DebitAccountID, in.BetriebID);
  } catch (const std::exception&) {
    throw Error("Bitte ein gültiges Sollkonto auswählen");
  }
  try {
    haben = bookingAccountTx(tx, in.CreditAccountID, in.BetriebID);
  } catch (const std::exception&) {
    throw Error("Bitte ein gültiges Habenkonto auswählen");
  }
  kontenDesBetriebs(soll, haben);
  c.debitType = soll.Typ;
  c.creditType = haben.Typ;
  if (!yearFound) throw Error(keinJahr);
  if (y.second) throw Error(kClosedYearMsg);
  fy = y.first;
  Split sp = ledgerSplit(tx, in, c.debitType, c.creditType, true);
  std::string number = trim(in.BookingNumber);
  if (number.empty()) {
    try {
      number = generateBookingNumberTx(tx, in.BookingDate);
    } catch (const std::exception&) {
      rethrowWith("Buchungsnummer konnte nicht vergeben werden: ");
    }
  }
  std::string vatNumber;
  if (in.EnableVat) {
    try {
      vatNumber = generateBookingNumberTx(tx, in.BookingDate);
    } catch (const std::exception&) {
      rethrowWith("Buchungsnummer für USt-Teilbuchung konnte nicht vergeben werden: ");
    }
  }
  const int64_t id = ledgerZeilenSchreiben(tx, in, c, sp, number, vatNumber, fy);
  kasse.pruefen();
  return id;
}

void BookingRepository::GeschaeftsjahrVorab(db::Tx& tx, const std::string& datum) {
  if (!fmtde::isoDatumGueltig(datum)) return;  // the posting refuses the date
  try {
    fiscalYearForTx(tx, datum);
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    // The posting asks again and refuses with the reason; noted here too.
    log::line(log::kHinweis, "Geschäftsjahr zum " + datum + " vorab nicht gelesen: " + e.what());
  }
}

int64_t BookingRepository::CreateExactBookingTx(db::Tx& tx, const ExactBookingInput& in) {
  std::string description = cutChars(in.Description, 500);
  std::string reference = cutChars(in.Reference, 200);
  double amount = money::RoundN(in.Amount, 2);
  if (!(amount > 0)) throw Error("der Betrag muss größer als 0 sein");
  ledgerDatenPruefen(in.BookingDate, in.ValueDate);
  if (in.DebitAccountID == in.CreditAccountID) throw Error("Soll- und Habenkonto dürfen nicht identisch sein");
  std::pair<int64_t, bool> y;
  bool yearFound = true;
  std::string keinJahr = kNoYearMsg;
  try {
    y = fiscalYearForTx(tx, in.BookingDate);
  } catch (const KeinGeschaeftsjahr& e) {
    // refused below with the text that names the missing year
    yearFound = false;
    keinJahr = e.what();
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    // no fiscal year for the date: refused below with the message that says so
    yearFound = false;
  }
  KassenPruefung kasse(tx);
  kasse.kontoSperren(in.CreditAccountID);
  BuchungsKonto soll, haben;
  try {
    soll = bookingAccountTx(tx, in.DebitAccountID, in.BetriebID);
  } catch (const std::exception&) {
    throw Error("Bitte ein gültiges Sollkonto auswählen");
  }
  try {
    haben = bookingAccountTx(tx, in.CreditAccountID, in.BetriebID);
  } catch (const std::exception&) {
    throw Error("Bitte ein gültiges Habenkonto auswählen");
  }
  kontenDesBetriebs(soll, haben);
  if (!yearFound) throw Error(keinJahr);
  if (y.second) throw Error(kClosedYearMsg);
  std::string number = trim(in.BookingNumber);
  if (number.empty()) number = generateBookingNumberTx(tx, in.BookingDate);
  std::string valueDate = trim(in.ValueDate);
  if (valueDate.empty()) valueDate = in.BookingDate;
  std::string notes = trim(in.Notes);
  // A plain amount without a described split records itself as gross and net.
  const bool ohneAufteilung = std::fabs(in.GrossAmount) < 0.005 && std::fabs(in.NetAmount) < 0.005;
  double gross = ohneAufteilung ? amount : in.GrossAmount;
  double net = ohneAufteilung ? amount : in.NetAmount;
  double vatAmount = in.VatAmount;
  db::Value vatRate = in.VatRate > 0 ? db::Value(in.VatRate) : db::Value();
  if (!in.IsVatBooking && std::fabs(in.VatAmount) < 0.005) {
    try {
      if (auto anteil = zahlungSteueranteil(tx, in.SourceType, in.SourceID, amount, in.DebitAccountID, in.CreditAccountID)) {
        gross = anteil->Gross;
        net = anteil->Net;
        vatAmount = anteil->Vat;
        vatRate = anteil->Rate;
      }
    } catch (const std::exception&) {
      rethrowWith("Steueranteil der Zahlungsbuchung: ");
    }
  }
  kasse.buchung(in.DebitAccountID, in.CreditAccountID, in.BookingDate, amount);
  int64_t id = 0;
  try {
    id = tx.exec(
               "INSERT INTO `bookings` (`booking_number`, `booking_date`, `value_date`, `description`, "
               "`debit_account_id`, `credit_account_id`, `amount`, `gross_amount`, `net_amount`, `vat_amount`, "
               "`vat_rate`, `bank_account_id`, `fiscal_year_id`, `cost_center_id`, `reference`, `notes`, `source_type`, "
               "`source_id`, `import_file_name`, `imported_at`, `bank_import_match_key`, `is_vat_booking`, "
               "`is_auto_generated`, `created_by`, `betrieb_id`, `reverse_charge_mode`) VALUES "
               "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
               {number, in.BookingDate, valueDate, description, in.DebitAccountID, in.CreditAccountID, amount,
                gross, net, vatAmount, vatRate,
                idOrNull(in.BankAccountID), y.first, idOrNull(in.CostCenterID), textOrNull(reference),
                textOrNull(notes), in.SourceType, idOrNull(in.SourceID), textOrNull(in.ImportFileName),
                textOrNull(in.ImportedAt), textOrNull(in.BankImportMatchKey), in.IsVatBooking ? 1 : 0,
                in.IsAutoGenerated ? 1 : 0, idOrNull(in.CreatedBy), idOrNull(in.BetriebID),
                textOrNull(trim(in.ReverseChargeMode))})
             .lastInsertId;
  } catch (const std::exception&) {
    rethrowWith("Buchung konnte nicht gespeichert werden: ");
  }
  BuchungOffenVormerken(tx, id, in.SourceType, in.SourceID);
  kasse.pruefen();
  return id;
}

std::vector<int64_t> BookingRepository::CreatePerDiemBookingsTx(db::Tx& tx, int64_t betriebID, const std::string& date,
                                                                int64_t userID,
                                                                const std::vector<PerDiemBookingGroup>& groups) {
  if (groups.empty()) throw Invalid("keine Buchungsgruppen vorhanden");
  std::vector<int64_t> ids;
  for (const auto& g : groups) {
    if (g.ExpenseAccountID < 1 || g.CounterAccountID < 1 || !(g.Total > 0) || g.EntryIDs.empty())
      throw Invalid("ungültige Verpflegungsmehraufwand-Buchungsgruppe");
    ExactBookingInput b;
    b.BookingDate = b.ValueDate = date;
    b.Description = g.Description;
    b.DebitAccountID = g.ExpenseAccountID;
    b.CreditAccountID = g.CounterAccountID;
    b.Amount = b.GrossAmount = b.NetAmount = money::RoundN(g.Total, 2);
    b.BetriebID = betriebID;
    b.SourceType = "manual";
    b.CreatedBy = userID;
    int64_t buchung = 0;
    try {
      buchung = CreateExactBookingTx(tx, b);
    } catch (const std::exception& e) {
      throw Error(std::string("Buchung konnte nicht erstellt werden: ") + e.what(), std::current_exception());
    }
    // An entry whose booking was reversed counts as open again.
    db::Params p{buchung, betriebID};
    const std::string in = db::inListe(g.EntryIDs, p);
    auto u = tx.exec("UPDATE `betrieb_per_diems` SET `booking_id` = ? WHERE `betrieb_id` = ? AND `id` IN (" + in +
                         ") AND (`booking_id` IS NULL OR `booking_id` IN (SELECT b.`id` FROM `bookings` b WHERE "
                         "COALESCE(b.`is_cancelled`, 0) = 1 OR b.`cancel_booking_id` IS NOT NULL))",
                     p);
    if (u.rowsAffected != int64_t(g.EntryIDs.size()))
      throw Conflict("mindestens ein Reisetag wurde zwischenzeitlich bereits gebucht");
    ids.push_back(buchung);
  }
  return ids;
}

// --- tax share of payments -----------------------------------------------------------

bool ZahlungsQuelle(const std::string& sourceType) {
  std::string t = sourceType;
  if (startsWith(t, "storno:")) t = t.substr(7);
  if (endsWith(t, "_reverse")) t = t.substr(0, t.size() - 8);
  return isPaymentType(t);
}

std::pair<double, double> ZahlungSteueranteil(double amount, double gross, double tax) {
  gross = std::fabs(gross);
  tax = std::fabs(tax);
  if (gross < 0.005 || tax < 0.005) return {money::RoundN(amount, 2), 0};
  double vat = money::RoundN(amount * std::min(gross, tax) / gross, 2);
  return {money::RoundN(amount - vat, 2), vat};
}

std::optional<ZahlungsAnteil> zahlungSteueranteil(db::Tx& tx, const std::string& st, int64_t sourceID, double amount,
                                                   int64_t debitAccountID, int64_t creditAccountID) {
  if (!isPaymentType(st) || sourceID <= 0) return std::nullopt;
  // kept with the chart: asked for every payment posting
  if (db::behalteneZeilen(tx, daten::kKonten,
                          "SELECT COUNT(*) FROM `chart_of_accounts` WHERE `id` IN (?, ?) AND `account_type` IN "
                          "('revenue','expense')",
                          {debitAccountID, creditAccountID})
          .front()
          .get<int64_t>(0) > 0)
    return std::nullopt;
  // The document's totals and the one rate of its lines (when it has only
  // one) in a single statement.
  std::optional<db::Row> d;
  if (st == "incoming_invoice_payment") {
    d = tx.queryOpt(
        "SELECT COALESCE(`total_gross`,0), COALESCE(`total_tax`,0), (SELECT COUNT(DISTINCT ROUND(t.`tax_rate`,2)) "
        "FROM `incoming_invoice_taxes` t WHERE t.`incoming_invoice_id` = i.`id` AND (ABS(t.`net_amount`) >= 0.005 OR "
        "ABS(t.`tax_amount`) >= 0.005)), (SELECT MAX(ROUND(t.`tax_rate`,2)) FROM `incoming_invoice_taxes` t WHERE "
        "t.`incoming_invoice_id` = i.`id` AND (ABS(t.`net_amount`) >= 0.005 OR ABS(t.`tax_amount`) >= 0.005)), "
        "COALESCE(i.`betrieb_id`, 0), i.`invoice_date` FROM `incoming_invoices` i WHERE i.`id` = ?",
        {sourceID});
    // A small business's payment pays no input tax: it deducts none (by
    // the scheme of the invoice's day).
    if (d && !VorsteuerAbzugsberechtigt(tx, d->get<int64_t>(4), d->at(5).asString())) return std::nullopt;
  } else {
    d = tx.queryOpt(
        "SELECT COALESCE(d.`total_gross`,0), COALESCE(d.`tax_total`,0), (SELECT COUNT(DISTINCT "
        "ROUND(COALESCE(di.`tax_rate`,0),2)) FROM `document_items` di WHERE di.`document_id` = d.`id` AND "
        "(ABS(di.`line_net`) >= 0.005 OR ABS(di.`line_tax`) >= 0.005)), (SELECT MAX(ROUND(COALESCE(di.`tax_rate`,0),2)) "
        "FROM `document_items` di WHERE di.`document_id` = d.`id` AND (ABS(di.`line_net`) >= 0.005 OR "
        "ABS(di.`line_tax`) >= 0.005)) FROM `payments` p JOIN `documents` d ON d.`id` = p.`document_id` WHERE p.`id` = ?",
        {sourceID});
  }
  if (!d) return std::nullopt;
  const double gross = d->get<double>(0), tax = d->get<double>(1);
  if (std::fabs(gross) < 0.005) return std::nullopt;
  auto [net, vat] = ZahlungSteueranteil(amount, gross, tax);
  db::Value rate;
  if (vat != 0 && d->get<int64_t>(2) == 1 && !d->at(3).isNull() && d->get<double>(3) > 0) rate = d->get<double>(3);
  return ZahlungsAnteil{money::RoundN(amount, 2), net, vat, rate};
}

void BookingRepository::CancelInvoiceBooking(int64_t bookingID, const std::string& reason, int64_t userID) {
  cancel(bookingID, reason, userID, false);
}

}  // namespace kh::finance
