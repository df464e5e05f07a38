/*
 * Opens the form for a new ledger booking, prefilled from query parameters, a reversed booking or
 * a bank statement line, and stores what is posted. A map of form values passes through it all:
 * the GET handler builds it, and the POST handler rebuilds it from the raw input, so that refusals
 * and questions show the same form again. Posting first reads and checks the numbers, then settles
 * the transfer's sender account, asks its confirmation questions and writes everything that must
 * stand together in one transaction. The SEPA order, receipts and the learned rule follow after
 * the commit, where a failure no longer undoes the booking.
 */
#include "web/buchhaltung/buchung_neu.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <boost/json.hpp>

#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/accounts.h"
#include "finance/kostenstellen.h"
#include "finance/bankimport/bankimport.h"
#include "finance/bankimport/bankkonten.h"
#include "finance/bankimport/regeln.h"
#include "finance/bankimport/status.h"
#include "finance/bankimport/zeilen_abgleich.h"
#include "finance/belege.h"
#include "finance/sepa/sepa_queue.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "schema/spalten.h"
#include "settings/vat.h"
#include "auth/service.h"
#include "web/anfrage.h"
#include "web/auswahl.h"
#include "web/betrieb_zugriff.h"
#include "web/buchhaltung/buchung_werte.h"
#include "web/buchhaltung/journal.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

// Uppercases the IBAN and drops the space character, so "de12 3456" becomes "DE123456". Length and
// check digits are not looked at here.
std::string financeNormalizeIban(const std::string& iban) {
  std::string out;
  // The loop variable is unsigned because toupper is undefined for negative char values, which
  // bytes of non-ASCII input would give.
  for (unsigned char c : iban)
    if (c != ' ') out += char(std::toupper(c));
  return out;
}

// Holder and IBAN lines are present in every note, with a dash for an empty value, while BIC, bank
// and label lines appear only when filled.
std::string financeBuildTransferNote(const std::string& holder, const std::string& iban, const std::string& bic,
                                     const std::string& bank, const std::string& label) {
  auto oder = [](const std::string& t) { return t.empty() ? std::string("–") : t; };
  std::string out = "SEPA-Überweisung vorgemerkt\nEmpfänger: " + oder(holder) + "\nIBAN: " + oder(iban);
  if (!bic.empty()) out += "\nBIC: " + bic;
  if (!bank.empty()) out += "\nBank: " + bank;
  if (!label.empty()) out += "\nÜbernommen von: " + label;
  return out;
}

// Formats with two decimals and strips from the right: 19 goes "19.00", "19.", "19", and 5.5 gives
// "5.5". The decimal point stops the stripping, so 100 stays "100" and 0 stays "0". It keeps a
// point where the amounts of the form use German notation.
std::string satzText(double satz) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", satz);
  std::string t = buf;
  while (!t.empty() && t.back() == '0') t.pop_back();
  if (!t.empty() && t.back() == '.') t.pop_back();
  return t;
}

namespace {

std::string betragDE(double v) { return fmtde::InputNumDE(v, 2); }

// Turns "2024-03-05" into "05.03.2024". A text that is no readable date comes back unchanged,
// which also keeps substr from throwing on a short string.
std::string datumDE(const std::string& iso) {
  if (datumOder(iso, "").empty()) return iso;
  return iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4);
}

// The keys here are the same set that bookingRecreateValues and handleBookingCreate fill. A new
// form field has to be added in all three, or it is missing from the values on one of the ways
// into the form.
tmpl::Map leereWerte(Server& s, httpd::Request& r) {
  int64_t betrieb = 0;
  try {
    betrieb = currentBetrieb(s, r).ID;
  } catch (const NotFound&) {
    // No current business: the booking belongs to none unless chosen.
  }
  return tmpl::Map{{"BookingDate", todayISO()}, {"ValueDate", ""},     {"Description", ""},
                   {"DebitAccountID", int64_t(0)}, {"CreditAccountID", int64_t(0)}, {"AmountStr", ""},
                   {"CostCenterID", int64_t(0)},   {"Reference", ""},       {"Notes", ""},
                   {"EnableVat", false},           {"VatRateStr", "19"},    {"VatBookingMode", ""},
                   {"VatAccountID", int64_t(0)},   {"ManualVatAmounts", false}, {"NetAmountStr", ""},
                   {"VatAmountStr", ""},           {"BankTxID", int64_t(0)}, {"BetriebID", betrieb},
                   {"BankAccountID", int64_t(0)}};
}

// The lists the form offers, at the booking date of the values.
void formularListen(Server& s, httpd::Request& r, PageData& d, const std::string& datum) {
  // Each of the following lists is loaded in its own try block: a failure is logged and leaves
  // that list empty or partly filled, and the form still opens with the others.
  std::vector<finance::Account> konten;
  try {
    konten = sachkontenZurWahl(s, r, true);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Buchungsformular: Konten laden: ") + e.what());
  }
  d["Accounts"] = kontenWerte(konten);
  tmpl::List bank;
  try {
    for (const auto& b : bankkontenZurWahl(s, r)) bank.push_back(tmpl::Map{{"ID", b.ID}, {"Name", b.Name}});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Buchungsformular: Bankkonten laden: ") + e.what());
  }
  d["BankAccounts"] = std::move(bank);
  tmpl::List kst;
  try {
    for (const auto& k : finance::KostenstellenZurWahl(s.DB, true))
      kst.push_back(tmpl::Map{{"ID", k.ID}, {"Number", k.Number}, {"Name", k.Name}});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Buchungsformular: Kostenstellen laden: ") + e.what());
  }
  d["CostCenters"] = std::move(kst);
  tmpl::List betriebe;
  try {
    for (const auto& b : betriebe::Repository(s.DB).List(true, allowedBetriebIDsForRequest(s, r)))
      betriebe.push_back(tmpl::Map{{"ID", b.ID}, {"Name", b.Name}});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Buchungsformular: Betriebe laden: ") + e.what());
  }
  d["Betriebe"] = std::move(betriebe);
  tmpl::List saetze;
  // VAT rates depend on the date, so a booking dated in the past is offered the rates of that day.
  // An empty or unreadable date falls back to today.
  for (double satz : settings::VatRateRepository(s.DB).RatePercentList(datumOder(datum, todayISO())))
    saetze.push_back(tmpl::Map{{"Wert", satzText(satz)}, {"Anzeige", int64_t(std::llround(satz))}});
  d["VatRates"] = std::move(saetze);
}

// Both the suggestion in handleBookingNewForm and the learning in handleBookingCreate go through
// this conversion, so a rule is looked up with the same fields it was learned from. Absent values
// become empty strings.
finance::RegelZeile regelZeile(const finance::BankImportTransaction& t) {
  finance::RegelZeile z;
  z.DebtorName = t.DebtorName.value_or("");
  z.DebtorIBAN = t.DebtorIBAN.value_or("");
  z.CreditorName = t.CreditorName.value_or("");
  z.CreditorIBAN = t.CreditorIBAN.value_or("");
  z.Amount = t.Amount;
  z.Purpose = t.Reference.value_or("");
  return z;
}

// Takes the values by copy, so the caller's map survives and can be shown again. Keys in `extra`
// carry the error or question; the list names set by formularListen would overwrite equal keys
// there.
void formularZeigen(Server& s, httpd::Request& r, httpd::Response& w, tmpl::Map werte, PageData extra = {}) {
  PageData d = std::move(extra);
  // The date is copied out first because the map is moved into the page data below.
  std::string datum(werte["BookingDate"].str());
  formularListen(s, r, d, datum);
  d["Values"] = std::move(werte);
  render(s, w, r, "finance_booking_form", std::move(d));
}

}  // namespace

// Prepares the replacement for a reversed booking: same accounts, amounts and texts, but dated
// today and without a link to a statement line or bank account. VAT mode and VAT account are left
// unset rather than copied.
tmpl::Map bookingRecreateValues(const finance::Booking& b, int64_t betriebID) {
  // The form's amount field is gross, so a positive gross amount wins and the plain amount is the
  // fallback.
  const double brutto = b.GrossAmount && *b.GrossAmount > 0 ? *b.GrossAmount : b.Amount;
  const double ust = b.VatAmount.value_or(0);
  // Anything under half a cent counts as no VAT, so floating-point residue does not switch the VAT
  // section on. The absolute value keeps negative VAT recognised.
  const bool mitUst = std::abs(ust) >= 0.005;
  double netto = b.Amount;
  // Without a usable stored amount the net is derived: gross 119.00 and VAT 19.00 give 100.00.
  if (netto <= 0 && brutto > 0) netto = brutto - ust;
  std::string notiz = "Korrekturbuchung zur stornierten Buchung " + b.BookingNumber;
  if (!b.BookingDate.empty()) notiz += " vom " + datumDE(b.BookingDate);
  notiz += ".";
  // The booking's own notes come first and the reference to the reversed booking is appended on a
  // new line. Notes of blanks alone are treated as absent.
  if (b.Notes && !trim(*b.Notes).empty()) notiz = trim(*b.Notes) + "\n" + notiz;
  return tmpl::Map{{"BookingDate", todayISO()},
                   {"ValueDate", todayISO()},
                   {"Description", b.Description},
                   {"DebitAccountID", b.DebitAccountID},
                   {"CreditAccountID", b.CreditAccountID},
                   {"AmountStr", betragDE(brutto)},
                   {"CostCenterID", b.CostCenterID.value_or(0)},
                   {"Reference", b.Reference.value_or("")},
                   {"Notes", notiz},
                   {"EnableVat", mitUst},
                   {"VatRateStr", b.VatRate && *b.VatRate != 0 ? satzText(*b.VatRate) : std::string()},
                   {"VatBookingMode", ""},
                   {"VatAccountID", int64_t(0)},
                   {"ManualVatAmounts", false},
                   {"NetAmountStr", mitUst ? betragDE(netto) : std::string()},
                   {"VatAmountStr", mitUst ? betragDE(ust) : std::string()},
                   {"BankTxID", int64_t(0)},
                   {"BetriebID", betriebID},
                   {"BankAccountID", int64_t(0)}};
}

// Values are layered, and later sources win: the empty form, then the copied booking, then the
// query parameters, then the accounts and VAT rate suggested for the statement line.
void handleBookingNewForm(Server& s, httpd::Request& r, httpd::Response& w) {
  tmpl::Map werte = leereWerte(s, r);
  PageData d;
  finance::BookingRepository repo(s.DB);
  const int64_t recreate = formGanzzahl(ersterWert(r, "recreate"));
  if (recreate > 0) {
    try {
      const finance::Booking b = repo.Get(recreate);
      // Only a booking of a business the user may see is copied.
      const auto vb = repo.ValueDateAndBetrieb(recreate);
      // A booking that is not reversed is ignored, since copying it would enter the same
      // transaction twice. Business 0 means the booking belongs to none, and then no business
      // restriction applies. In the refused cases the form just opens empty.
      if (b.IsReversed() && (vb.BetriebID == 0 || allowedBetriebIDsForRequest(s, r).erlaubt(vb.BetriebID)))
        werte = bookingRecreateValues(b, vb.BetriebID);
    } catch (const NotFound&) {
      // An unknown booking opens the empty form.
    }
  }
  // Empty parameters are skipped so that they do not wipe a copied value. An unreadable booking
  // date becomes today.
  for (const char* k : {"booking_date", "description", "reference"}) {
    const std::string v = ersterWert(r, k);
    if (v.empty()) continue;
    werte[std::string(k) == "booking_date" ? "BookingDate" : std::string(k) == "description" ? "Description" : "Reference"] =
        std::string(k) == "booking_date" ? datumOder(v, todayISO()) : v;
  }
  const std::string betrag = ersterWert(r, "amount");
  if (!betrag.empty()) {
    // An amount that cannot be parsed is shown as it was given, so the user can correct it instead
    // of finding the field empty.
    const auto v = fmtde::ParseFormDecimalOK(betrag);
    werte["AmountStr"] = v ? betragDE(*v) : betrag;
  }
  const int64_t zeile = formGanzzahl(ersterWert(r, "bank_tx_id"));
  if (zeile > 0) {
    // Set before the line is loaded, so the form keeps the reference even when the lookup below
    // finds nothing.
    werte["BankTxID"] = zeile;
    try {
      const auto t = finance::BankImportRepository(s.DB).GetTransaction(zeile);
      if (auto v = finance::SuggestBankImportRule(s.DB, regelZeile(t))) {
        werte["DebitAccountID"] = v->DebitAccountID;
        werte["CreditAccountID"] = v->CreditAccountID;
        // A rule without a VAT rate leaves the VAT switch and rate as the earlier sources set
        // them.
        if (v->VatRate > 0) {
          werte["EnableVat"] = true;
          werte["VatRateStr"] = satzText(v->VatRate);
        }
        d["Suggestion"] = "Vorschlag aus wiederkehrender Zahlung: " + v->Label + " (bereits " +
                          std::to_string(v->HitCount) + "× erkannt) - Konten wurden unten vorbelegt, bei Bedarf ändern.";
      }
    } catch (const NotFound&) {
      // A line that is gone only loses its suggestion; the posting checks it.
    }
  }
  formularZeigen(s, r, w, std::move(werte), std::move(d));
}

// Has three outcomes: the form again with an error, the form again with a question to confirm, or
// a stored booking and a redirect. Everything up to the transaction only reads and checks, so each
// early return there leaves no booking behind.
void handleBookingCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  // The limit is 20 << 20 = 20,971,520 bytes, that is 20 MiB. When either check fails the handler
  // ends without writing a response of its own.
  if (!formularPruefen(s, w, r, 20 << 20)) return;
  if (!formularBetriebErlaubt(s, w, r, "booking_betrieb_id")) return;
  const auto& f = r.postForm;
  auto feld = [&](const char* name) { return ersterWert(f, name); };
  auto zahl = [&](const char* name) { return formGanzzahl(feld(name)); };
  // Used for checkboxes: any non-empty value counts as set, even "0".
  auto gesetzt = [&](const char* name) { return !feld(name).empty(); };
  const auth::User* u = userFromContext(r);

  finance::CreateInput in;
  in.BookingDate = feld("booking_date");
  in.ValueDate = feld("value_date");
  in.Description = feld("description");
  in.DebitAccountID = zahl("debit_account_id");
  in.CreditAccountID = zahl("credit_account_id");
  in.CostCenterID = zahl("cost_center_id");
  in.Reference = feld("reference");
  in.Notes = feld("notes");
  in.CreatedBy = u ? u->ID : 0;
  in.EnableVat = gesetzt("enable_vat");
  in.VatAccountID = zahl("vat_account_id");
  in.VatBookingMode = trim(feld("vat_booking_mode"));
  in.ManualVatAmounts = gesetzt("vat_manual_amounts");
  in.BetriebID = zahl("booking_betrieb_id");
  const int64_t zeile = zahl("bank_tx_id");
  int64_t absender = zahl("bank_account_id");

  // Amounts, rate and dates are kept as the user typed them, before any parsing, so a refused form
  // comes back with the faulty text still in its field. Later changes to `in` do not reach this
  // map.
  tmpl::Map werte{{"BookingDate", in.BookingDate},
                  {"ValueDate", in.ValueDate},
                  {"Description", in.Description},
                  {"DebitAccountID", in.DebitAccountID},
                  {"CreditAccountID", in.CreditAccountID},
                  {"AmountStr", feld("amount")},
                  {"CostCenterID", in.CostCenterID},
                  {"Reference", in.Reference},
                  {"Notes", in.Notes},
                  {"EnableVat", in.EnableVat},
                  {"VatRateStr", feld("vat_rate")},
                  {"VatBookingMode", in.VatBookingMode},
                  {"VatAccountID", in.VatAccountID},
                  {"ManualVatAmounts", in.ManualVatAmounts},
                  {"NetAmountStr", feld("net_amount")},
                  {"VatAmountStr", feld("vat_amount")},
                  {"BankTxID", zeile},
                  {"BetriebID", in.BetriebID},
                  {"BankAccountID", absender}};
  auto fehler = [&](const std::string& text) { formularZeigen(s, r, w, werte, PageData{{"Error", text}}); };
  // The numbers read strictly: what is no number or out of bounds is
  // refused naming the field, never booked as 0.
  try {
    // Thrown rather than returned, so that length errors take the same path as the number errors
    // below.
    if (auto m = laengenFehler(f, "finance_booking_form"); !m.empty()) throw Invalid(m);
    in.BookingDate = fmtde::formDatum(in.BookingDate, "Buchungsdatum");
    in.ValueDate = fmtde::formDatum(in.ValueDate, "Valutadatum");
    // The check after this is written as a negated comparison, so besides zero and negative
    // amounts it also refuses NaN.
    in.Amount = schema::FormBetrag(feld("amount"), "bookings", "amount", "Betrag brutto");
    // 0,004 € would be stored as a posting of 0,00 €.
    if (!(money::Round2(in.Amount) > 0)) throw Invalid("„Betrag brutto“: der Betrag muss größer als 0 sein");
    in.VatRate = fmtde::formProzent(feld("vat_rate"), "USt-Satz");
    in.ManualNetAmount = schema::FormBetrag(feld("net_amount"), "bookings", "net_amount", "Netto (€)");
    in.ManualVatAmount = schema::FormBetrag(feld("vat_amount"), "bookings", "vat_amount", "Umsatzsteuer (€)");
    // a restricted user's booking belongs to one of his businesses
    in.BetriebID = betriebFuerNeuenDatensatz(s, r, in.BetriebID);
  } catch (const Invalid& e) {
    return fehler(e.what());
  } catch (const Refused& e) {
    return fehler(e.what());
  }

  const bool sepa = gesetzt("create_sepa_transfer");
  const std::string inhaber = trim(feld("transfer_account_holder"));
  const std::string iban = financeNormalizeIban(feld("transfer_iban"));
  if (sepa) {
    // With no sender chosen, the bank account behind the credit account is taken, because a
    // payment going out is credited to the bank's ledger account.
    if (absender < 1 && in.CreditAccountID > 0) {
      try {
        if (auto konto = finance::AktivesBankkontoZumSachkonto(s.DB, in.CreditAccountID)) absender = *konto;
      } catch (const std::exception&) {
        return fehlerAntwort(s, w, r, "Absender-Bankkonto suchen");
      }
    }
    if (inhaber.empty() || iban.empty() || absender < 1)
      return fehler("Für eine SEPA-Überweisung werden Kontoempfänger, IBAN und ein Absender-Bankkonto benötigt.");
    const std::string notiz = financeBuildTransferNote(inhaber, iban, feld("transfer_bic"), feld("transfer_bank_name"),
                                                       feld("transfer_source_label"));
    // The transfer note goes only into the input for posting, not into `werte`. If a question
    // sends the form back, the user's own notes return without it, and the next post does not add
    // it a second time.
    in.Notes = trim(in.Notes).empty() ? notiz : trim(in.Notes) + "\n\n" + notiz;
  }
  // Assigned after the lookup above, so that a sender found through the credit account is stored
  // as well. Without a transfer this is simply the posted bank account.
  in.BankAccountID = absender;
  // The posted accounts, the bank account and the statement line were
  // checked with the request; the sender's account found by the ledger
  // account is checked here.
  if (!auswahlErlaubt(s, w, r, "bank_accounts", absender)) return;

  // The direction question, unless the user confirmed it.
  if (!gesetzt("confirm_direction") && in.DebitAccountID > 0 && in.CreditAccountID > 0) {
    // Compares the types of the two accounts. A hint shows the form again instead of posting, and
    // the booking goes through once the post carries `confirm_direction`.
    try {
      finance::AccountRepository konten(s.DB);
      const auto soll = konten.Get(in.DebitAccountID);
      const auto haben = konten.Get(in.CreditAccountID);
      if (auto h = finance::PruefeBuchungsrichtung(soll.AccountType, haben.AccountType, kontoLabelVon(soll),
                                                   kontoLabelVon(haben)))
        return formularZeigen(s, r, w, werte,
                              PageData{{"DirectionWarning", tmpl::Map{{"Text", h->Text}, {"Vorschlag", h->Vorschlag}}}});
    } catch (const NotFound&) {
      // A missing account is refused by the posting itself.
    }
  }

  finance::BookingRepository repo(s.DB);
  // A booking with VAT dated into a period whose VAT return is already
  // filed changes that return: asked once, naming the period.
  if (!gesetzt("confirm_filed_period")) {
    // The page also gets whether the direction was already confirmed. A booking that raises both
    // questions thus takes three posts: the first asks about the direction, the second about the
    // period, and the third must carry both confirmations, or the direction question would return.
    const std::string frage = repo.GemeldeterZeitraumFrage(in);
    if (!frage.empty())
      return formularZeigen(s, r, w, werte,
                            PageData{{"FiledPeriodWarning", tmpl::Map{{"Text", frage},
                                                                      {"Richtung", gesetzt("confirm_direction")}}}});
  }
  // asked above, or nothing to ask: the ledger asks no more
  in.GemeldetBestaetigt = true;
  // Exceeding the budget does not block the booking; the result is only handed to the redirect at
  // the end. It is determined before posting, with the new amount passed in, and a failing check
  // is merely logged.
  std::optional<finance::BudgetWarning> budget;
  try {
    if (in.CostCenterID > 0) budget = repo.CheckCostCenterBudget(in.CostCenterID, in.BookingDate, in.Amount);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Budgetprüfung: ") + e.what());
  }

  // Posting, the check of the statement line, its link and the planned
  // transfer in one transaction: of two users booking one line, the second
  // finds it booked, and no posting stands without the transfer it asked for.
  finance::BookingTransferInput t;
  if (sepa) {
    t.BankAccountID = absender;
    // Only these three recipient types are accepted; any other text leaves the field at its
    // default. A negative recipient id becomes 0.
    const std::string art = feld("transfer_source_type");
    if (art == "contact" || art == "member" || art == "other") t.RecipientType = art;
    t.RecipientID = std::max<int64_t>(0, zahl("transfer_source_id"));
    t.AccountHolder = inhaber;
    t.IBAN = iban;
    t.BIC = feld("transfer_bic");
    t.BankName = feld("transfer_bank_name");
    // The transfer carries the same gross amount as the booking.
    t.Amount = in.Amount;
    t.Description = in.Description;
    t.CreatedBy = in.CreatedBy;
  }
  int64_t id = 0, transfer = 0;
  try {
    db::Tx tx = s.DB.begin();
    // The fit of the line to accounts and amount is tested first, inside the transaction. Marking
    // the line and creating the transfer come after CreateTx because both need the new booking id.
    if (zeile > 0) finance::BuchungPasstZurBewegung(tx, zeile, in.DebitAccountID, in.CreditAccountID, in.Amount);
    id = repo.CreateTx(tx, in);
    if (zeile > 0) finance::MarkiereBewegungGebucht(tx, zeile, "manual", id);
    if (sepa) {
      t.BookingID = id;
      transfer = finance::CreateBookingTransferTx(tx, t);
    }
    // An exception from any step above skips this commit, and the user gets the form or an error
    // answer instead of the redirect.
    tx.commit();
  } catch (const std::exception& e) {
    // Three cases: a raw exception is logged and answered with the general error response, an
    // internal one is logged and shown in the form, and any other, such as a refusal by the
    // ledger, is only shown in the form.
    if (errorIsRaw(std::current_exception()) || errorKind(e) == ErrorKind::Internal) {
      log::line(log::kFehler, std::string("Buchung anlegen: ") + e.what());
      if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Buchung anlegen");
    }
    return fehler(anzeigeText(e));
  }
  protokollieren(s, r, "create", "booking", std::to_string(id));

  // `transfer` is above 0 only when the transaction created one. The order is made after the
  // commit, so a failure here costs a warning and not the booking.
  if (transfer > 0) {
    try {
      finance::EnsureBookingTransferSepaRequest(s.DB, transfer);
    } catch (const std::exception& e) {
      // The planned transfer stands; the next synchronisation of the queue
      // makes its order.
      log::line(log::kWarnung, "Auftrag der geplanten Überweisung " + std::to_string(transfer) + ": " + e.what());
      flash::Set(w, r, "warning",
                 "Buchung und geplante Überweisung gespeichert, der SEPA-Auftrag folgt beim nächsten Abgleich: " +
                     anzeigeText(e));
    }
  }

  // Receipts can only arrive in a multipart post. They are attached after the commit because the
  // upload needs the booking id.
  if (r.multipartForm) {
    finance::ReceiptRepository belege(s.DB, s.UploadsDir);
    const auto it = r.multipartForm->file.find("receipt[]");
    if (it != r.multipartForm->file.end()) {
      for (const auto& datei : it->second) {
        // The try block sits inside the loop, so one file that fails is logged and the remaining
        // ones are still uploaded.
        try {
          const std::unique_ptr<std::istream> inhalt = datei.open();
          const int64_t beleg = belege.Upload(id, datei.filename, datei.header.get("Content-Type"), datei.size,
                                              *inhalt, feld("receipt_description"), in.CreatedBy);
          if (gesetzt("assign_paper_receipt")) {
            // A paper number that cannot be assigned is caught separately, and the receipt
            // uploaded just before stays attached.
            try {
              belege.AssignPaperReceiptNumber(beleg);
            } catch (const std::exception& e) {
              log::line(log::kWarnung, std::string("Papier-Beleg-Nummer bei Buchungserfassung fehlgeschlagen: ") + e.what());
            }
          }
        } catch (const std::exception& e) {
          log::line(log::kWarnung, std::string("Beleg-Upload bei Buchungserfassung fehlgeschlagen: ") + e.what());
        }
      }
    }
  }

  if (zeile > 0 && gesetzt("remember_recurring")) {
    try {
      const auto t = finance::BankImportRepository(s.DB).GetTransaction(zeile);
      finance::BankImportRuleLearnInput l;
      l.Purpose = t.Reference.value_or("");
      l.BetriebID = in.BetriebID;
      l.DebitAccountID = in.DebitAccountID;
      l.CreditAccountID = in.CreditAccountID;
      // VAT details are learned only from a booking with VAT. If the user chose no VAT account,
      // the one the stored booking ended up with is used, which is why learning has to follow the
      // posting.
      if (in.EnableVat) {
        l.VatRate = in.VatRate;
        l.VatBookingMode = in.VatBookingMode;
        l.VatAccountID = in.VatAccountID > 0 ? in.VatAccountID : finance::UStKontoDerBuchung(s.DB, id);
      }
      finance::LearnBankImportRule(s.DB, regelZeile(t), l);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Wiederkehrende Zahlung merken: ") + e.what());
    }
  }

  std::string ziel = "/finance/bookings/" + std::to_string(id);
  if (budget) {
    // Starts with "&" because it is appended after the escaped name. With 92.4 percent, a total of
    // 4620 and a budget of 5000 it reads "&cc_pct=92&cc_total=4620.00&cc_budget=5000.00".
    char buf[160];
    std::snprintf(buf, sizeof buf, "&cc_pct=%.0f&cc_total=%.2f&cc_budget=%.2f", budget->Percent, budget->NewTotal,
                  budget->BudgetAnnual);
    ziel += "?budget_warning=1&cc_name=" + httpd::queryEscape(budget->CostCenterName) + buf;
  }
  // Status 303 makes the browser fetch the booking page with GET, so reloading that page does not
  // post the form again.
  httpd::redirect(w, r, ziel, 303);
}

// Answers with JSON for the form. Errors also come with status 200, so the caller has to read `ok`
// and not the status: true brings `numbers`, false brings `error`.
void handleBookingPaperReceiptPreview(Server& s, httpd::Request& r, httpd::Response& w) {
  const int64_t soll = formGanzzahl(ersterWert(r, "debit_account_id"));
  const int64_t haben = formGanzzahl(ersterWert(r, "credit_account_id"));
  const int64_t bank = formGanzzahl(ersterWert(r, "bank_account_id"));
  const std::string datum = datumOder(ersterWert(r, "booking_date"), todayISO());
  int64_t anzahl = formGanzzahl(ersterWert(r, "count"));
  // Clamped to 1 to 20 before the narrowing to int: a missing count of 0 becomes 1, and 50 becomes
  // 20.
  anzahl = anzahl < 1 ? 1 : anzahl > 20 ? 20 : anzahl;
  boost::json::object o;
  try {
    boost::json::array nummern;
    for (const auto& n : finance::ReceiptRepository(s.DB, s.UploadsDir)
                             .PreviewPaperReceiptNumbers(soll, haben, bank, datum, int(anzahl)))
      nummern.emplace_back(n);
    o["ok"] = true;
    o["numbers"] = std::move(nummern);
  } catch (const std::exception& e) {
    o["ok"] = false;
    o["error"] = anzeigeText(e);
  }
  w.header().set("Content-Type", "application/json; charset=utf-8");
  w.writeHeader(200);
  w.write(httpd::encodeJSON(o));
}

// Stores nothing and reads none of the posted fields: it leaves a notice and sends the user to the
// regular booking form, where the cash account is picked as debit or credit.
void handleCashbookEntry(Server&, httpd::Request& r, httpd::Response& w) {
  flash::Set(w, r, "info", "Kassenbewegungen werden als reguläre Buchung erfasst (Kasse als Soll- bzw. Habenkonto).");
  httpd::redirect(w, r, "/finance/bookings/new", 303);
}

}  // namespace kh::web
