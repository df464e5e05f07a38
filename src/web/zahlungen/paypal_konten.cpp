// The PayPal accounts of the installation: the list with the comparison of
// the PayPal balance against the books, the form, saving with the secret in
// the credential store, deleting, the test of the API access and taking
// over the opening balance computed back from the PayPal balance.
#include <boost/json.hpp>
#include <cmath>
#include <cstdio>

#include "auth/service.h"
#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/bankimport/bankkonten.h"
#include "finance/ledger.h"
#include "finance/paypal/paypal.h"
#include "finance/provider/provider_secrets.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "audit/audit.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/auswahl.h"
#include "web/zahlfelder.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zahlungen/zahlungen.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// Turns the comparison into a map for the templates, which both the list and the edit form use.
// The results of Stimmt(), Hinweis() and Text() are computed here once and go in as plain values.
tmpl::Map abstimmungWert(const finance::PaypalAbstimmung& a) {
  return tmpl::Map{{"GuthabenBekannt", a.GuthabenBekannt},
                   {"Guthaben", a.Guthaben},
                   {"Stand", a.Stand},
                   {"Stichtag", a.Stichtag},
                   {"AnfangsbestandEingetragen", a.AnfangsbestandEingetragen},
                   {"AnfangsbestandLautPaypal", a.AnfangsbestandLautPaypal},
                   {"AnfangsbestandBerechenbar", a.AnfangsbestandBerechenbar},
                   {"AnfangsbestandDifferenz", a.AnfangsbestandDifferenz},
                   {"AnfangsbestandDifferenzNull", std::fabs(a.AnfangsbestandDifferenz) < 0.005},
                   {"SaldoBuchhaltung", a.SaldoBuchhaltung},
                   {"OffenAnzahl", int64_t(a.OffenAnzahl)},
                   {"IgnoriertAnzahl", int64_t(a.IgnoriertAnzahl)},
                   {"Veraltet", a.Veraltet},
                   {"Stimmt", a.Stimmt()},
                   {"Hinweis", a.Hinweis()},
                   {"Text", a.Text()}};
}

// Flattens the account for the templates: a missing text becomes "" and a missing id becomes 0, so
// 0 means "nothing chosen" in the form. The client secret is not among the values and so does not
// reach the page this way. The list, the edit form, the new form and the form after a refused save
// all use this map, so a new form field has to be added here too.
tmpl::Map paypalKontoWert(const finance::PaypalAccount& a) {
  auto o = [](const std::optional<std::string>& v) { return v.value_or(""); };
  return tmpl::Map{{"ID", a.ID},
                   {"Name", a.Name},
                   {"BetriebID", a.BetriebID.value_or(0)},
                   {"BetriebName", o(a.BetriebName)},
                   {"PaypalEmail", o(a.PaypalEmail)},
                   {"AccountHolder", o(a.AccountHolder)},
                   {"ClientID", o(a.ClientID)},
                   {"APIMode", a.APIMode},
                   {"ChartAccountID", a.ChartAccountID.value_or(0)},
                   {"ExpenseChartAccountID", a.ExpenseChartAccountID.value_or(0)},
                   {"StandardShopChartAccountID", a.StandardShopChartAccountID.value_or(0)},
                   {"ChartAccountLabel", o(a.ChartAccountLabel)},
                   {"ExpenseChartAccountLabel", o(a.ExpenseChartAccountLabel)},
                   {"StandardShopChartAccountLabel", o(a.StandardShopChartAccountLabel)},
                   {"IsActive", a.IsActive},
                   {"ZahlungslinkAktiv", a.ZahlungslinkAktiv},
                   {"BankAccountID", a.BankAccountID.value_or(0)},
                   {"LastTransactionAt", o(a.LastTransactionAt)}};
}

// Errors are logged and the list ends where it got to, possibly empty. The page is then still
// shown, only with fewer or no accounts to choose from; aktiveBetriebe does the same for the
// businesses.
tmpl::List sachkontenListe(Server& s, const httpd::Request& r) {
  tmpl::List out;
  try {
    // kept for the business its form chooses, any of the user's
    for (const auto& k : sachkontenSeinerBetriebeZurWahl(s, r, true))
      out.push_back(tmpl::Map{{"ID", k.ID}, {"Number", k.AccountNumber}, {"Name", k.Name}});
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("PayPal: Sachkonten laden: ") + e.what());
  }
  return out;
}

tmpl::List aktiveBetriebe(Server& s, httpd::Request& r) {
  tmpl::List out;
  try {
    for (const auto& b : betriebeListe(s, r, true)) out.push_back(tmpl::Map{{"ID", b.ID}, {"Name", b.Name}});
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("PayPal: Betriebe laden: ") + e.what());
  }
  return out;
}

// Common end of the new form, the edit form and the refused save. The caller passes in d what
// differs, such as Anfangsbestand, Stichtag, Error or Abstimmung; the account and the choices are
// set here and replace entries of the same name.
void kontoFormular(Server& s, httpd::Request& r, httpd::Response& w, tmpl::Map konto, PageData d) {
  d["Account"] = std::move(konto);
  d["GLAccounts"] = sachkontenListe(s, r);
  d["Betriebe"] = aktiveBetriebe(s, r);
  d["BetriebFuerAlle"] = betriebsfeld(s, r).FuerAlle;
  render(s, w, r, "finance_paypal_account_form", std::move(d));
}

void listeMitFehler(httpd::Response& w, httpd::Request& r, const std::string& text) {
  weiterMitMeldung(w, r, "/finance/paypal/accounts", "error", text);
}

// Writes an amount for the input field with two decimals and a comma, without thousands
// separators: 1234.5 becomes "1234,50" and 0 becomes "0,00". snprintf cuts off what does not fit
// into the buffer rather than writing past it.
std::string zweiStellen(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.2f", v);
  std::string t = b;
  if (auto p = t.find('.'); p != std::string::npos) t[p] = ',';
  return t;
}

}  // namespace

// Shows the accounts the user may use, each with its comparison. If loading or filtering fails,
// the whole page is refused, so an unfiltered list is never shown.
void handlePaypalAccountsList(Server& s, httpd::Request& r, httpd::Response& w) {
  std::vector<finance::PaypalAccount> alle;
  try {
    alle = s.PaypalAccounts->List();
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "PayPal-Konten laden");
  }
  tmpl::List konten;
  tmpl::Map abstimmung;
  try {
    nurNutzbare(nutzbareIDs(s, r, "paypal_accounts"), alle, [](const finance::PaypalAccount& a) { return a.ID; });
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "PayPal-Konten prüfen");
  }
  for (const auto& a : alle) {
    konten.push_back(paypalKontoWert(a));
    try {
      // The comparison is kept under the account's id as text. If it fails for one account, that
      // key is simply absent and the account still stands in the list, so the template must cope
      // with a missing entry.
      abstimmung[std::to_string(a.ID)] = abstimmungWert(finance::PaypalKontoAbstimmen(s.DB, a.ID));
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "PayPal-Abstimmung " + std::to_string(a.ID) + ": " + e.what());
    }
  }
  // The accounts' messages come as flashes and stand in the frame.
  render(s, w, r, "finance_paypal_accounts",
         PageData{{"Accounts", std::move(konten)}, {"GLAccounts", sachkontenListe(s, r)}, {"Abstimmung", std::move(abstimmung)}});
}

// The default account has no id, so the form carries 0 and handlePaypalAccountSave creates a new
// account from it. The mode "live" and the active flag are only presets the user can change.
void handlePaypalAccountNewForm(Server& s, httpd::Request& r, httpd::Response& w) {
  finance::PaypalAccount neu;
  neu.APIMode = "live";
  neu.IsActive = true;
  kontoFormular(s, r, w, paypalKontoWert(neu), PageData{{"Anfangsbestand", "0,00"}, {"Stichtag", ""}});
}

void handlePaypalAccountEditForm(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  finance::PaypalAccount a;
  try {
    a = s.PaypalAccounts->Get(*id);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "PayPal-Konto laden");
  }
  // These presets stay when the account has no bank account yet, when no opening balance is stored
  // or when reading it fails. Only an account that cannot be loaded ends the request; the opening
  // balance and the comparison are extras whose errors are just logged.
  PageData d{{"Anfangsbestand", "0,00"}, {"Stichtag", ""}};
  if (a.BankAccountID.value_or(0) > 0) {
    try {
      if (auto z = finance::AnfangsbestandLesen(s.DB, *a.BankAccountID)) {
        d["Anfangsbestand"] = zweiStellen(z->Betrag);
        if (!z->Datum.isNull()) d["Stichtag"] = finance::normalizeDate(z->Datum);
      }
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("PayPal: Anfangsbestand lesen: ") + e.what());
    }
  }
  try {
    d["Abstimmung"] = abstimmungWert(finance::PaypalKontoAbstimmen(s.DB, a.ID));
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("PayPal-Abstimmung: ") + e.what());
  }
  kontoFormular(s, r, w, paypalKontoWert(a), std::move(d));
}

// Saves in a fixed order: check rights and input, write the account, store the secret of a new
// account, then the bank account, the rules and the opening balance. Up to the write, a refusal
// leaves nothing changed. After it the account exists, so later failures are reported as warnings
// beside the success and do not undo it.
void handlePaypalAccountSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const auto gewaehlt = formularDatensatz(s, w, r, "paypal_account");
  if (!gewaehlt) return;
  const int64_t id = *gewaehlt;
  if (!formularBetriebErlaubt(s, w, r, "betrieb_id")) return;
  finance::PaypalAccountSaveInput in;
  in.Name = r.formValue("name");
  in.PaypalEmail = r.formValue("paypal_email");
  in.AccountHolder = r.formValue("account_holder");
  // A restricted user's account belongs to one of his businesses.
  try {
    // An id that is negative is taken as 0, meaning no business chosen, and
    // betriebFuerNeuenDatensatz then decides which one applies. Its refusal is answered with 403
    // instead of the form, as it concerns rights and not a typing error.
    in.BetriebID = betriebFuerNeuenDatensatz(s, r, std::max<int64_t>(0, formGanzzahl(r.formValue("betrieb_id"))));
  } catch (const Refused& e) {
    return httpd::httpError(w, e.what(), 403);
  }
  // Browsers leave out a checkbox that is not ticked, so an empty value means off. A form without
  // these two fields would therefore switch both off.
  in.IsActive = !r.formValue("is_active").empty();
  in.ZahlungslinkAktiv = !r.formValue("payment_link_enabled").empty();
  in.APIMode = r.formValue("api_mode");
  in.ClientID = r.formValue("client_id");
  in.ChartAccountID = std::max<int64_t>(0, formGanzzahl(r.formValue("chart_account_id")));
  in.ExpenseChartAccountID = std::max<int64_t>(0, formGanzzahl(r.formValue("expense_chart_account_id")));
  in.StandardShopChartAccountID = std::max<int64_t>(0, formGanzzahl(r.formValue("standard_shop_chart_account_id")));
  const std::string secret = trim(r.formValue("client_secret"));
  // A new account is created first and gets its secret under its new id;
  // a secret that cannot be stored then is reported, not swallowed.
  if (id > 0) in.ClientSecret = secret;
  // Every figure, choice and reference, the opening balance among them, is
  // held to its rule before the account is written: a refused one comes
  // back with the form, it is not found out after the save.
  std::string m = laengenFehler(r.form, "finance_paypal_account_form");
  if (m.empty()) try {
      regelnPruefen(r, "paypal_accounts", "finance_paypal_account_form", {}, &s);
    } catch (const Invalid& e) {
      m = e.what();
    }
  // Date and amount are read here, before the save, and used only near the end, when the bank
  // account is known. The reader collects its error instead of throwing; it is taken over only if
  // the checks before found none, so the earlier message has precedence.
  Zahlleser z;
  const std::string datum = z.datum(r.formValue("opening_balance_date"), "Stichtag");
  const double betrag = z.betrag(r.formValue("opening_balance"), "bank_accounts", "opening_balance", "Anfangsbestand");
  if (m.empty()) m = z.fehler();
  if (!m.empty()) {
    // The form is rebuilt from the input, not from the stored account, so nothing typed is lost.
    // Ids of 0 stay unset, and an empty api_mode leaves the default of the account. The opening
    // balance and its date go back as raw text, because betrag and datum may not hold a usable
    // value here. The client secret is not sent back and has to be entered again.
    finance::PaypalAccount a;
    a.ID = std::max<int64_t>(0, id);
    a.Name = in.Name;
    if (in.BetriebID > 0) a.BetriebID = in.BetriebID;
    a.PaypalEmail = in.PaypalEmail;
    a.AccountHolder = in.AccountHolder;
    a.ClientID = in.ClientID;
    if (!in.APIMode.empty()) a.APIMode = in.APIMode;
    if (in.ChartAccountID > 0) a.ChartAccountID = in.ChartAccountID;
    if (in.ExpenseChartAccountID > 0) a.ExpenseChartAccountID = in.ExpenseChartAccountID;
    if (in.StandardShopChartAccountID > 0) a.StandardShopChartAccountID = in.StandardShopChartAccountID;
    a.IsActive = in.IsActive;
    a.ZahlungslinkAktiv = in.ZahlungslinkAktiv;
    return kontoFormular(s, r, w, paypalKontoWert(a),
                         PageData{{"Anfangsbestand", r.formValue("opening_balance")},
                                  {"Stichtag", r.formValue("opening_balance_date")},
                                  {"Error", m}});
  }
  int64_t gespeichert = 0;
  try {
    // Save returns the id under which the account is stored. From here on gespeichert has to be
    // used, since id is not positive for a new account.
    gespeichert = s.PaypalAccounts->Save(id, in);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("PayPal-Konto speichern: ") + e.what());
    return listeMitFehler(w, r, anzeigeText(e));
  }
  std::string secretFehler;
  // Only for a new account: an existing one has its secret handed over in in.ClientSecret. The
  // service name is made from the new id, so this cannot run before Save. A failure is kept in
  // secretFehler, and each of the ways out below includes it in its message.
  if (id <= 0 && !secret.empty()) {
    try {
      geheim::Set g;
      g["client_secret"] = secret;
      finance::StoreCredential(s.DB, s.EncryptionKey, finance::paypalSecretService(gespeichert), g);
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("PayPal-Client-Secret speichern: ") + e.what());
      secretFehler = anzeigeText(e);
    }
  }
  protokollieren(s, r, id < 1 ? "create" : "update", "paypal_account", std::to_string(gespeichert));
  const std::string ok = "PayPal-Konto „" + in.Name + "“ gespeichert.";
  finance::PaypalAccount a;
  try {
    // Reads the account back as stored, since the steps below need a full account and not the form
    // input. If that fails, the steps are left out and the user learns only what is certain:
    // saved, with or without the secret.
    a = s.PaypalAccounts->Get(gespeichert);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("PayPal-Konto nach dem Speichern laden: ") + e.what());
    flash::Set(w, r, secretFehler.empty() ? "success" : "warning",
               secretFehler.empty() ? ok : ok + " Das Client-Secret konnte nicht gespeichert werden: " + secretFehler);
    return httpd::redirect(w, r, "/finance/paypal/accounts", 303);
  }
  try {
    // Without a bank account there is nothing the rules or the opening balance could rest on, so a
    // failure here ends the request with a warning. The steps after it only add to warnungen and
    // let the next one run.
    finance::EnsurePaypalBankkonto(s.DB, a);
  } catch (const std::exception& e) {
    flash::Set(w, r, "warning", "PayPal-Konto gespeichert, aber noch nicht abgleichbar: " + anzeigeText(e) + "." +
                                    (secretFehler.empty() ? "" : " Das Client-Secret konnte nicht gespeichert werden: " +
                                                                     secretFehler));
    return httpd::redirect(w, r, "/finance/paypal/accounts", 303);
  }
  std::vector<std::string> warnungen;
  if (!secretFehler.empty()) warnungen.push_back("Das Client-Secret konnte nicht gespeichert werden: " + secretFehler);
  try {
    finance::EnsurePaypalRegeln(s.DB, a);
  } catch (const std::exception& e) {
    warnungen.push_back("PayPal-Konto gespeichert; die Regeln für Gebühren und Transfers konnten nicht angelegt werden: " +
                        anzeigeText(e));
  }
  if (a.BankAccountID.value_or(0) > 0) {
    try {
      // An empty date is passed as nullopt, so "no date given" stays distinct from a date. The
      // amount is written on every save, also when the user left the field as it was.
      finance::PaypalAnfangsbestandSetzen(s.DB, *a.BankAccountID, betrag,
                                          datum.empty() ? std::nullopt : std::optional<std::string>(datum));
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("PayPal-Anfangsbestand speichern: ") + e.what());
      warnungen.push_back("Der Anfangsbestand konnte nicht gespeichert werden.");
    }
  }
  if (warnungen.empty())
    flash::Set(w, r, "success", ok);
  else
    flash::Set(w, r, "warning", ok + " " + join(warnungen, " "));
  httpd::redirect(w, r, "/finance/paypal/accounts", 303);
}

// Needs a valid id and the form or token check before anything is deleted. If Delete throws, the
// user goes back to the list with the message, and no entry is written to the log of actions.
void handlePaypalAccountDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularOderToken(s, w, r)) return;
  try {
    s.PaypalAccounts->Delete(*id);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("PayPal-Konto löschen: ") + e.what());
    return listeMitFehler(w, r, anzeigeText(e));
  }
  protokollieren(s, r, "delete", "paypal_account", std::to_string(*id));
  httpd::redirect(w, r, "/finance/paypal/accounts", 303);
}

// Tests with the stored access data, not with what is typed into an open form, so changes must be
// saved first. The outcome is shown in three steps: Ok as success, Teilweise as warning, else as
// error.
void handlePaypalTest(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  finance::PaypalAccount a;
  try {
    a = s.PaypalAccounts->Get(*id);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "PayPal-Konto laden");
  }
  std::string secret;
  try {
    secret = s.PaypalAccounts->ClientSecret(*id);
  } catch (const std::exception& e) {
    // A secret that cannot be opened is no secret: the test then says so.
    log::line(log::kWarnung, std::string("PayPal-Client-Secret lesen: ") + e.what());
  }
  const auto t = finance::PaypalTestConnection(a.ClientID.value_or(""), secret, a.APIMode);
  flash::Set(w, r, t.Ok ? "success" : t.Teilweise ? "warning" : "error", a.Name + ": " + t.Meldung);
  // Back to the page the test was started from, when it is one of ours.
  std::string ziel = "/finance/paypal/import?account_id=" + std::to_string(*id);
  const std::string ref = trim(r.header.get("Referer"));
  if (!ref.empty()) {
    std::string rest = ref;
    if (auto p = rest.find("://"); p != std::string::npos) {
      rest = rest.substr(p + 3);
      const auto schnitt = rest.find('/');
      const std::string host = schnitt == std::string::npos ? rest : rest.substr(0, schnitt);
      rest = schnitt == std::string::npos ? "" : rest.substr(schnitt);
      if (host != r.host) rest.clear();
    }
    if (auto h = rest.find('#'); h != std::string::npos) rest = rest.substr(0, h);
    const std::string pfad = rest.substr(0, rest.find('?'));
    // The path is checked without its query, so "/test" in a parameter does no harm. A path that
    // contains it is passed over, since the redirect would otherwise lead back to a test address
    // instead of a page.
    if (!pfad.empty() && httpd::istLokalesZiel(rest) && pfad.find("/test") == std::string::npos) ziel = rest;
  }
  httpd::redirect(w, r, ziel, 303);
}

// Takes over the opening balance computed from the PayPal balance and returns to the edit form,
// whether it worked or not, with a flash telling which.
void handlePaypalAnfangsbestandUebernehmen(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularOderToken(s, w, r)) return;
  const std::string ziel = "/finance/paypal/accounts/" + std::to_string(*id) + "/edit";
  try {
    // The comparison must be read before the takeover, because afterwards the old opening balance
    // is no longer to be had. It supplies the old value for the audit entry; the new one comes
    // from the result of the takeover, together with the PayPal balance and its time that it was
    // based on.
    const auto vorher = finance::PaypalKontoAbstimmen(s.DB, *id);
    const auto nachher = finance::PaypalAnfangsbestandUebernehmen(s.DB, *id);
    const auth::User* u = userFromContext(r);
    const boost::json::value alt = boost::json::object{{"opening_balance", vorher.AnfangsbestandEingetragen}};
    const boost::json::value neu = boost::json::object{{"opening_balance", nachher.AnfangsbestandEingetragen},
                                                       {"paypal_balance", nachher.Guthaben},
                                                       {"paypal_balance_at", nachher.Stand}};
    audit::LogValues(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "opening_balance_from_paypal", "paypal_account",
                     std::to_string(*id), &r, &alt, &neu);
    flash::Set(w, r, "success",
               "Anfangsbestand auf " + fmtde::Money(nachher.AnfangsbestandEingetragen) + " gesetzt (laut PayPal). " +
                   nachher.Text());
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("PayPal-Anfangsbestand: ") + e.what());
    flash::Set(w, r, "error", "Anfangsbestand nicht übernommen: " + anzeigeText(e));
  }
  httpd::redirect(w, r, ziel, 303);
}

}  // namespace kh::web
