/*
 * Serves the bank account pages: the list, the form for a new or existing account, saving it, and
 * booking its opening balance. A save reads the posted fields into a BankAccountInput, checks a
 * copy of it, tidies the ledger links and then hands the input to the BankAccounts repository.
 * Refused input comes back in the same form with a message, while raw errors go to the general
 * error answer. A successful save or booking writes a log entry, sets a flash message and
 * redirects to the list. Helper failures that merely cost a suggestion, the picker options or some
 * tidying are logged and do not stop the request.
 */
#include "web/bank/konten.h"

#include <boost/json.hpp>
#include <cmath>

#include "auth/service.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/accounts.h"
#include "finance/bankimport/bankkonten.h"
#include "finance/bankimport/zeilen_abgleich.h"
#include "finance/kontenrahmen.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "settings/settings.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/auswahl.h"
#include "web/bank/freigabe.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zahlfelder.h"
#include "schema/spalten.h"
#include "web/zugriff.h"

namespace kh::web {

// An active asset account qualifies either by its name or by its number. A name containing "bank"
// or "giro" in any case is enough, whatever the number; otherwise the number decides.
bool bankChartAccountEligible(const finance::Account& a) {
  if (a.AccountType != "asset" || !a.IsActive) return false;
  const std::string name = toLower(a.Name);
  if (name.find("bank") != std::string::npos || name.find("giro") != std::string::npos) return true;
  const std::string& n = a.AccountNumber;
  auto ziffer = [](char c) { return c >= '0' && c <= '9'; };
  // The length is tested first, so the four index accesses stay in range. 1201 and 1800 pass, 1400
  // fails on its second digit and 12010 on its length.
  return n.size() == 4 && n[0] == '1' && (n[1] == '2' || n[1] == '7' || n[1] == '8') && ziffer(n[2]) && ziffer(n[3]);
}

namespace {

// Optional fields become an empty string or 0 here, so the template finds each key with a plain
// value and need not know about missing ones.
tmpl::Map bankKontoWert(const finance::BankAccount& a) {
  // Stays empty unless the caller has filled OhneSachkonto; the list handler does so for accounts
  // with a positive OrphanCount.
  tmpl::List ohne;
  for (const auto& b : a.OhneSachkonto)
    ohne.push_back(tmpl::Map{{"ID", b.ID},     {"Nummer", b.Nummer}, {"Datum", b.Datum}, {"Text", b.Text},
                             {"Soll", b.Soll}, {"Haben", b.Haben},   {"Betrag", b.Betrag}});
  // OpeningBalanceOpen needs a linked ledger account of a plain bank account and a balance of at
  // least half a cent either way: -0.01 is offered for booking, while 0.004 counts as rounding
  // dust and is not.
  return tmpl::Map{{"ID", a.ID},
                   {"Name", a.Name},
                   {"ShortCode", a.ShortCode.value_or("")},
                   {"IBAN", a.IBAN},
                   {"BankName", a.BankName.value_or("")},
                   {"IsDefault", a.IsDefault},
                   {"IsActive", a.IsActive},
                   {"AccountType", a.AccountType},
                   {"OpeningBalance", a.OpeningBalance},
                   {"OpeningBalanceDate", a.OpeningBalanceDate.value_or("")},
                   {"SumDebit", a.SumDebit},
                   {"SumCredit", a.SumCredit},
                   {"Balance", a.Balance},
                   {"BookingCount", a.BookingCount},
                   {"BeforeOpeningCount", a.BeforeOpeningCount},
                   {"OrphanCount", a.OrphanCount},
                   {"OrphanSum", a.OrphanSum},
                   {"OhneSachkonto", std::move(ohne)},
                   {"ChartAccountID", a.ChartAccountID.value_or(0)},
                   {"ChartAccountNumber", a.ChartAccountNumber.value_or("")},
                   {"ChartAccountName", a.ChartAccountName.value_or("")},
                   {"OpeningBalanceBooked", a.OpeningBalanceBooked},
                   // Stands only outside the ledger yet: offered to book once.
                   {"OpeningBalanceOpen", !a.OpeningBalanceBooked && a.AccountType == "bank" &&
                                              a.ChartAccountID.value_or(0) > 0 &&
                                              std::fabs(a.OpeningBalance) >= 0.005}};
}

// The ledger account travels through the form by its number; ChartAccountID is left out, and the
// update handler takes it from the stored account instead.
tmpl::Map eingabeWert(const finance::BankAccountInput& in) {
  return tmpl::Map{{"Name", in.Name},
                   {"ShortCode", in.ShortCode},
                   {"IBAN", in.IBAN},
                   {"BIC", in.BIC},
                   {"BankName", in.BankName},
                   {"AccountHolder", in.AccountHolder},
                   {"Currency", in.Currency},
                   {"IsDefault", in.IsDefault},
                   {"IsActive", in.IsActive},
                   {"OpeningBalance", in.OpeningBalance},
                   {"OpeningBalanceDate", in.OpeningBalanceDate},
                   {"ChartAccountNumber", in.ChartAccountNumber},
                   {"SepaCreditorID", in.SepaCreditorID},
                   {"DefaultImportFormat", in.DefaultImportFormat}};
}

// The picker options of the form: the eligible ledger accounts by number,
// for the template and as JSON for the page script.
tmpl::List sachkontoOptionen(Server& s, const httpd::Request& r, boost::json::array& json) {
  tmpl::List out;
  // A failure while loading leaves the lists with whatever was collected, possibly nothing, so the
  // form still opens and the other fields can be edited.
  try {
    for (const auto& a : sachkontenZurWahl(s, r, true))
      if (bankChartAccountEligible(a)) {
        // The value sent back is the account number and not the id, matching the
        // chart_account_number field that werteAusFormular reads. Both lists get the same entry
        // and must stay in step.
        const std::string label = a.AccountNumber + " – " + a.Name;
        out.push_back(tmpl::Map{{"label", label}, {"value", a.AccountNumber}, {"number", a.AccountNumber}, {"name", a.Name}});
        json.push_back(boost::json::object{{"label", label}, {"value", a.AccountNumber}, {"number", a.AccountNumber}, {"name", a.Name}});
      }
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankkonto-Formular: Sachkonten laden: ") + e.what());
  }
  return out;
}

// Returns an empty string when no number can be determined; callers put that into the field as it
// is, so the user types a number.
std::string vorgeschlageneNummer(Server& s) {
  try {
    auto q = s.DB.conn();
    return finance::NextBankChartAccountNumber(q);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankkonto-Formular: Sachkontonummer vorschlagen: ") + e.what());
    return "";
  }
}

// A null `konto` means a new account. `feldfehler` is non-empty only when a posted form was
// refused, which is why the typed values can then be taken from postForm.
void formularZeigen(Server& s, httpd::Request& r, httpd::Response& w, const finance::BankAccount* konto,
                    const finance::BankAccountInput& werte, const std::string& vorschlag, const std::string& fehler,
                    const std::map<std::string, std::string>& feldfehler = {}) {
  boost::json::array json;
  tmpl::List optionen = sachkontoOptionen(s, r, json);
  tmpl::Map eingabe = eingabeWert(werte);
  // A balance that could not be read leaves the input at its default, so showing that number would
  // lose what the user typed. The raw text is handed back for correction instead.
  if (!feldfehler.empty()) {
    // the balance and its day as typed
    eingabe["SaldoText"] = ersterWert(r.postForm, "opening_balance");
    eingabe["OpeningBalanceDate"] = ersterWert(r.postForm, "opening_balance_date");
  }
  PageData d{{"Values", std::move(eingabe)},
             {"SuggestedChartNumber", vorschlag},
             {"ChartAccounts", std::move(optionen)},
             {"ChartAccountsJSON", skriptJSON(json)}};
  // These keys are set only when there is something to show, so the template can test for their
  // presence.
  if (konto) d["BankAccount"] = bankKontoWert(*konto);
  if (!fehler.empty()) d["Error"] = fehler;
  if (!feldfehler.empty()) d["Feldfehler"] = feldfehlerWert(feldfehler);
  render(s, w, r, "finance_bank_account_form", std::move(d));
}

// The balance and its day read as the booking form reads them; a refusal
// goes to `fehler` (field → message).
finance::BankAccountInput werteAusFormular(httpd::Request& r, std::map<std::string, std::string>& fehler) {
  // Currency, IsActive and ChartAccountID are not read from the form; the caller must set them, or
  // they keep the defaults of BankAccountInput.
  const auto& f = r.postForm;
  finance::BankAccountInput in;
  in.Name = ersterWert(f, "name");
  in.ShortCode = ersterWert(f, "short_code");
  in.AccountHolder = ersterWert(f, "account_holder");
  in.IBAN = ersterWert(f, "iban");
  in.BIC = ersterWert(f, "bic");
  in.BankName = ersterWert(f, "bank_name");
  // Balance and date are parsed in separate try blocks so that one submission reports both
  // mistakes. A refused field keeps its default, so the caller must look at `fehler` before using
  // the result.
  try {
    in.OpeningBalance =
        schema::FormBetrag(ersterWert(f, "opening_balance"), "bank_accounts", "opening_balance", "Eröffnungssaldo");
  } catch (const Invalid& e) {
    fehler["opening_balance"] = e.what();
  }
  try {
    in.OpeningBalanceDate = fmtde::formDatum(ersterWert(f, "opening_balance_date"), "Saldo-Datum");
  } catch (const Invalid& e) {
    fehler["opening_balance_date"] = e.what();
  }
  in.SepaCreditorID = ersterWert(f, "sepa_creditor_id");
  in.DefaultImportFormat = ersterWert(f, "default_import_format");
  // A browser sends nothing for an unticked checkbox, so any non-empty value counts as ticked.
  in.IsDefault = !ersterWert(f, "is_default").empty();
  in.ChartAccountNumber = ersterWert(f, "chart_account_number");
  return in;
}

// A PayPal account is kept on the PayPal account pages: redirect there.
bool paypalKontoUmleiten(Server& s, httpd::Response& w, httpd::Request& r, const finance::BankAccount& a) {
  // True means the answer has already been written and the caller must return at once; false
  // leaves the response untouched.
  if (a.AccountType != "paypal") return false;
  std::string ziel = "/finance/paypal/accounts";
  try {
    // With a PayPal account 7 found, the target becomes /finance/paypal/accounts/7/edit. If none
    // is found or the lookup fails, the user lands on the PayPal account list.
    if (auto pp = finance::PaypalKontoZumBankkonto(s.DB, a.ID)) ziel += "/" + std::to_string(*pp) + "/edit";
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("PayPal-Konto zum Bankkonto suchen: ") + e.what());
  }
  flash::Set(w, r, "info",
             "„" + a.Name + "“ ist ein PayPal-Konto - es wird in den PayPal-Kontoeinstellungen gepflegt.");
  // Status 303 makes the browser follow with a GET, which matters when the request was the POST of
  // the update handler.
  httpd::redirect(w, r, ziel, 303);
  return true;
}

// A path without a usable id and an unknown account both give nullopt. Other exceptions, such as a
// database failure, pass through and are not disguised as "not found".
std::optional<finance::BankAccount> kontoDesPfads(Server& s, httpd::Request& r) {
  const auto id = r.pathInt("id");
  if (!id) return std::nullopt;
  try {
    return s.BankAccounts->Get(*id);
  } catch (const NotFound&) {
    // no such account: the caller answers not found
    return std::nullopt;
  }
}

}  // namespace

namespace {

// The link between bank accounts and ledger accounts is tidied when an
// account is saved (before the save, which then sets its own ledger account
// as entered), never on showing a page: missing ledger accounts are created,
// ledger accounts of the other standard chart and unused "Bank"
// placeholders deactivated. It touches every business's accounts, so only
// a user without business restriction starts it.
void bankKontenAufraeumen(Server& s, httpd::Request& r) {
  if (bankFreigabe(s, r).Beschraenkt) return;
  // Tidying only: the save is right without it, so a failure is logged.
  try {
    s.BankAccounts->EnsureAllChartAccounts();
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bank-Sachkonten sicherstellen: ") + e.what());
  }
  // Both calls share one try block: if the first throws, the placeholders are left alone this
  // time, but the defaults below are still normalised. The chart setting is trimmed and lowercased
  // first, so " ABC " is passed as "abc".
  try {
    finance::DeactivateForeignFrameAccounts(s.DB, s.DB.dialect(), toLower(trim(settings::Get(s.DB, "chart_frame", ""))));
    s.BankAccounts->DeactivateOrphanBankPlaceholders();
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankkonten: Platzhalter aufräumen: ") + e.what());
  }
  try {
    s.BankAccounts->NormalizeDefaults(0);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Standard-Bankkonto normalisieren: ") + e.what());
  }
}

}  // namespace

void handleBankAccountsList(Server& s, httpd::Request& r, httpd::Response& w) {
  std::vector<finance::BankAccount> konten;
  try {
    const BankFreigabe& freigabe = bankFreigabe(s, r);
    // The id is checked before the account is moved out, so a.ID is still intact when it is read.
    // Accounts the user has no release for never reach the template.
    for (auto& a : s.BankAccounts->List())
      if (freigabe.erlaubt(a.ID)) konten.push_back(std::move(a));
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Bankkonten laden");
  }
  tmpl::List liste;
  for (auto& a : konten) {
    // The detailed bookings are loaded just for accounts that have some, which spares a query for
    // the rest. If that query fails, the account is still listed with its OrphanCount and an empty
    // detail list.
    if (a.OrphanCount > 0) {
      try {
        a.OhneSachkonto = s.BankAccounts->BuchungenOhneSachkonto(a.ID, 50);
      } catch (const std::exception& e) {
        log::line(log::kFehler, "Bankkonto " + std::to_string(a.ID) + ": Buchungen ohne Sachkonto: " + e.what());
      }
    }
    liste.push_back(bankKontoWert(a));
  }
  render(s, w, r, "finance_bank_accounts", PageData{{"BankAccounts", std::move(liste)}});
}

void handleBankAccountBookOpeningBalance(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto konto = kontoDesPfads(s, r);
  if (!konto) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  const auth::User* u = userFromContext(r);
  int64_t id = 0;
  try {
    // A result above 0 is the sign that a booking was made; 0 leads to the message that there was
    // nothing to book. Without a user in the request, 0 is passed as the user id.
    id = s.BankAccounts->BookOpeningBalance(konto->ID, 0, u ? u->ID : 0);
  } catch (const std::exception& e) {
    // Raw errors get the general error answer; the others carry a text meant for the user and are
    // shown as a flash message on the list.
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Anfangssaldo buchen");
    flash::Set(w, r, "error", anzeigeText(e));
    return httpd::redirect(w, r, "/finance/bank-accounts", 303);
  }
  protokollieren(s, r, "book_opening_balance", "bank_account", std::to_string(konto->ID));
  flash::Set(w, r, "success", id > 0 ? "Anfangssaldo von „" + konto->Name + "“ als Eröffnungsbuchung gebucht."
                                     : "Der Anfangssaldo von „" + konto->Name + "“ ist null – nichts zu buchen.");
  httpd::redirect(w, r, "/finance/bank-accounts", 303);
}

void handleBankAccountNewForm(Server& s, httpd::Request& r, httpd::Response& w) {
  // A new account is tied to no business yet: a restricted user would lose it.
  if (bankFreigabe(s, r).Beschraenkt) return keineBerechtigung(w);
  finance::BankAccountInput werte;
  werte.Currency = "EUR";
  werte.IsActive = true;
  // The suggestion fills the field and is also passed separately, so the page still knows it after
  // the user changes the field.
  const std::string vorschlag = vorgeschlageneNummer(s);
  werte.ChartAccountNumber = vorschlag;
  formularZeigen(s, r, w, nullptr, werte, vorschlag, "");
}

void handleBankAccountCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  if (bankFreigabe(s, r).Beschraenkt) return keineBerechtigung(w);
  if (!formularPruefen(s, w, r)) return;
  std::map<std::string, std::string> zahlFehler;
  finance::BankAccountInput in = werteAusFormular(r, zahlFehler);
  in.Currency = "EUR";
  in.IsActive = true;
  // Stops before validation, because a field that failed to parse holds a default and would be
  // checked as if it had been entered. The map is sorted by field name, so with both fields wrong
  // the headline is the balance message, while both fields are marked.
  if (!zahlFehler.empty())
    return formularZeigen(s, r, w, nullptr, in, in.ChartAccountNumber, zahlFehler.begin()->second, zahlFehler);
  int64_t id = 0;
  try {
    // Thrown rather than answered here, so that a value that is too long takes the same way back
    // to the form as the other refusals in the catch below.
    if (auto m = laengenFehler(r.form, "finance_bank_account_form"); !m.empty()) throw Invalid(m);
    // the choices and figures by their columns' rules: an import format that
    // is none of those the import reads is named, not stored as none
    regelnPruefen(r, "bank_accounts", "finance_bank_account_form", {}, &s);
    // Tidied only for a save that goes ahead: a refused form changes nothing.
    {
      // Checked on a copy because normalising changes the values: a refusal shows the user the
      // entries as typed, not a rewritten form of them.
      finance::BankAccountInput geprueft = in;
      finance::normalizeBankAccountInput(geprueft);
      finance::validateBankAccount(geprueft);
    }
    bankKontenAufraeumen(s, r);
    id = s.BankAccounts->Create(in);
  } catch (const std::exception& e) {
    // Only refusals written for the user go back into the form; zahlFeldfehler supplies the field
    // markings for those that concern a particular field.
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Bankkonto anlegen");
    return formularZeigen(s, r, w, nullptr, in, in.ChartAccountNumber, anzeigeText(e), zahlFeldfehler(e));
  }
  protokollieren(s, r, "create", "bank_account", std::to_string(id));
  flash::Set(w, r, "success", "Bankkonto angelegt.");
  httpd::redirect(w, r, "/finance/bank-accounts", 303);
}

void handleBankAccountEditForm(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto konto = kontoDesPfads(s, r);
  if (!konto) return nichtGefunden(w);
  if (paypalKontoUmleiten(s, w, r, *konto)) return;
  const auto& a = *konto;
  finance::BankAccountInput werte;
  werte.Name = a.Name;
  werte.ShortCode = a.ShortCode.value_or("");
  werte.IBAN = a.IBAN;
  werte.BIC = a.BIC.value_or("");
  werte.BankName = a.BankName.value_or("");
  werte.AccountHolder = a.AccountHolder;
  werte.Currency = a.Currency;
  werte.IsDefault = a.IsDefault;
  werte.IsActive = a.IsActive;
  werte.OpeningBalance = a.OpeningBalance;
  werte.OpeningBalanceDate = a.OpeningBalanceDate.value_or("");
  werte.SepaCreditorID = a.SepaCreditorID.value_or("");
  werte.DefaultImportFormat = a.DefaultImportFormat.value_or("");
  werte.ChartAccountID = a.ChartAccountID.value_or(0);
  werte.ChartAccountNumber = a.ChartAccountNumber.value_or("");
  // An account without a ledger number is shown with the next suggested one, so saving the form
  // unchanged submits that number.
  if (werte.ChartAccountNumber.empty()) werte.ChartAccountNumber = vorgeschlageneNummer(s);
  formularZeigen(s, r, w, &a, werte, werte.ChartAccountNumber, "");
}

void handleBankAccountUpdate(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto konto = kontoDesPfads(s, r);
  if (!konto) return nichtGefunden(w);
  // Checked before the form itself, so a post for a PayPal account is redirected as well and
  // stores nothing here.
  if (paypalKontoUmleiten(s, w, r, *konto)) return;
  if (!formularPruefen(s, w, r)) return;
  std::map<std::string, std::string> zahlFehler;
  finance::BankAccountInput in = werteAusFormular(r, zahlFehler);
  // These three are not part of the posted fields and are carried over from the stored account;
  // otherwise a save would replace them with the defaults of an empty input.
  in.Currency = konto->Currency;
  in.IsActive = konto->IsActive;
  in.ChartAccountID = konto->ChartAccountID.value_or(0);
  if (!zahlFehler.empty())
    return formularZeigen(s, r, w, &*konto, in, in.ChartAccountNumber, zahlFehler.begin()->second, zahlFehler);
  try {
    if (auto m = laengenFehler(r.form, "finance_bank_account_form"); !m.empty()) throw Invalid(m);
    // the choices and figures by their columns' rules: an import format that
    // is none of those the import reads is named, not stored as none
    regelnPruefen(r, "bank_accounts", "finance_bank_account_form", {}, &s);
    // Tidied only for a save that goes ahead: a refused form changes nothing.
    {
      // As on creation, the copy is normalised and `in` keeps the typed values for a possible
      // return to the form.
      finance::BankAccountInput geprueft = in;
      finance::normalizeBankAccountInput(geprueft);
      finance::validateBankAccount(geprueft);
    }
    // This may stand before the ledger account check below: for a restricted user it returns at
    // once, so a refusal there still leaves nothing changed.
    bankKontenAufraeumen(s, r);
    // A restricted user cannot link (and so rename) a ledger account kept
    // for other businesses, the one of another business's bank account
    // among them.
    if (bankFreigabe(s, r).Beschraenkt) {
      const auto fremd = fremdeSachkontenDesBenutzers(s, r);
      std::string nummer;
      // Reduced to its digits so that it compares with stored numbers: "12 01" becomes "1201". An
      // entry without digits gives an empty string, which matches no numbered account.
      for (char c : in.ChartAccountNumber)
        if (c >= '0' && c <= '9') nummer += c;
      // another business may keep an account of the number for itself:
      // refused only when none of that number is his
      bool eigenes = false, fremdes = false;
      // The conditional picks which flag to set. If 1201 exists once for another business and once
      // for this user, both become true and the save goes on; if only the foreign one exists, it
      // is refused.
      for (const auto& a : s.Accounts->List(false))
        if (a.AccountNumber == nummer) (fremd.count(a.ID) ? fremdes : eigenes) = true;
      if (fremdes && !eigenes)
        throw Refused("Das Sachkonto " + nummer + " gehört zum Bankkonto eines anderen Betriebs.");
    }
    s.BankAccounts->Update(konto->ID, in);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Bankkonto ändern");
    return formularZeigen(s, r, w, &*konto, in, in.ChartAccountNumber, anzeigeText(e), zahlFeldfehler(e));
  }
  protokollieren(s, r, "update", "bank_account", std::to_string(konto->ID));
  // Runs after the update is stored, so a failure here is logged and the user still sees success.
  // A retry runs the whole block again, opening a new transaction each time.
  try {
    // the linked ledger account takes the new name at once
    db::mitWiederholung([&] { s.DB.transaction([&](db::Tx& tx) { s.BankAccounts->EnsureChartAccountTx(tx, konto->ID, ""); }); });
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Bankkonto " + std::to_string(konto->ID) + ": Sachkonto nachführen: " + e.what());
  }
  flash::Set(w, r, "success", "Bankkonto aktualisiert.");
  httpd::redirect(w, r, "/finance/bank-accounts", 303);
}

}  // namespace kh::web
