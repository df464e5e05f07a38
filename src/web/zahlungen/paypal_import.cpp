// The PayPal page: the accounts with the state of their bank accounts, the
// fetch through the API or the reading of an activity export, and the
// statement lines of the selected account in the bank import's list.
#include <chrono>
#include <ctime>

#include "auth/service.h"
#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/accounts.h"
#include "finance/bankimport/bankkonten.h"
#include "finance/paypal/paypal.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/auswahl.h"
#include "web/bank/ansicht.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zahlungen/zahlungen.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// The limit is used twice in handlePaypalImportRun: formularPruefen gets it for the form, and the
// size of the uploaded file is compared with it. It is 20 * 1024 * 1024. The error text there says
// 20 MiB in words, so a new value here needs a new text there.
constexpr int64_t kPaypalUploadGrenze = 20971520;  // 20 MiB

// Keeps the first eight characters of today's ISO date, that is year and month with both hyphens,
// and appends day 01. It is the fallback start of a range: without a selected account, without a
// usable last transaction, and for an empty start_date in the import.
std::string ersterDesMonats() { return uhr::heuteISO().substr(0, 8) + "01"; }

}  // namespace

// Turns an ISO day into its first second (ende false) or its last second (ende true) in local
// time, so a range from one day to the same day covers that day from 00:00:00 to 23:59:59. A day
// that isoDatumGueltig refuses gives nullopt. That check has to stay in front, since the fixed
// substr positions and std::stoi rely on the digits being there.
std::optional<uhr::Zeitpunkt> tagesGrenze(const std::string& tag, bool ende) {
  if (!fmtde::isoDatumGueltig(tag)) return std::nullopt;
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so year 2024 is stored as 124 and month 03
  // as 2; the day is taken as it is.
  tm.tm_year = std::stoi(tag.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(tag.substr(5, 2)) - 1;
  tm.tm_mday = std::stoi(tag.substr(8, 2));
  tm.tm_hour = ende ? 23 : 0;
  tm.tm_min = ende ? 59 : 0;
  tm.tm_sec = ende ? 59 : 0;
  // A negative value leaves open whether summer time applies, so the conversion has to work it out
  // for that day. A fixed 0 or 1 would claim one of the two for the whole year.
  tm.tm_isdst = -1;
  return uhr::ausLokal(tm);
}

namespace {

// A flash message and the way back: the local return_to, else the import
// page of the account.
void paypalZurueck(httpd::Response& w, httpd::Request& r, const std::string& art, const std::string& text) {
  flash::Set(w, r, art, text);
  // return_to is form input, so it is followed only when istLokalesZiel accepts it. The account id
  // of the fallback is the raw form text too and is therefore escaped before it goes into the
  // query. Both ways answer with 303, so the browser fetches the next page with GET and a reload
  // does not post again.
  const std::string ziel = trim(r.formValue("return_to"));
  if (httpd::istLokalesZiel(ziel)) return httpd::redirect(w, r, ziel, 303);
  httpd::redirect(w, r, "/finance/paypal/import?account_id=" + httpd::queryEscape(r.formValue("paypal_account_id")), 303);
}

}  // namespace

// Proposes the day of the last known transaction, with a time behind the date cut off. As
// tagesGrenze starts at 00:00:00, that day is fetched once more in full, including what came in
// after the last transaction. An empty, short or invalid value gives the first of the current
// month.
std::string paypalDefaultStart(const std::string& lastTransactionAt) {
  if (lastTransactionAt.size() >= 10 && fmtde::isoDatumGueltig(lastTransactionAt.substr(0, 10)))
    return lastTransactionAt.substr(0, 10);
  return ersterDesMonats();
}

// Builds the data of the page and, on the way, changes stored data: per account it ensures the
// bank account and takes over old entries before it reads the counts. Errors of a single account
// are kept to that account, as a log line, a hint or its Problem text, so the page still comes up
// with the others.
PageData paypalImportViewData(Server& s, httpd::Request& r) {
  PageData d;
  const auth::User* u = userFromContext(r);
  const int64_t userID = u ? u->ID : 0;
  std::vector<finance::PaypalAccount> konten;
  try {
    konten = s.PaypalAccounts->List();
    nurNutzbare(nutzbareIDs(s, r, "paypal_accounts"), konten, [](const finance::PaypalAccount& a) { return a.ID; });
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("PayPal-Konten laden: ") + e.what());
  }
  int64_t gewaehlt = formGanzzahl(ersterWert(r, "account_id"));
  // Without account_id in the request the first account of the list is chosen. An id that is not
  // in the list stays in gewaehlt but matches no entry, so auswahl remains null and the page shows
  // no statement lines.
  if (gewaehlt == 0 && !konten.empty()) gewaehlt = konten.front().ID;

  tmpl::List hinweise, infos, liste;
  const finance::PaypalAccount* auswahl = nullptr;
  int64_t auswahlBank = 0;
  for (auto& a : konten) {
    std::string problem;
    int64_t bank = 0, offen = 0, gebucht = 0;
    double saldo = 0;
    // An inactive account without a bank account is only listed and keeps zero figures. An
    // inactive one that already has a bank account is still worked on, so its open lines remain
    // visible.
    if (a.IsActive || a.BankAccountID.value_or(0) > 0) {
      try {
        // If this fails, problem holds the text for the page and the two steps below are skipped.
        // BankAccountID and auswahlBank then become 0, which also keeps the list of statement
        // lines from being loaded.
        bank = finance::EnsurePaypalBankkonto(s.DB, a);
      } catch (const std::exception& e) {
        problem = anzeigeText(e);
      }
      if (problem.empty() && bank > 0) {
        try {
          // This comes before the counting below, so that Offen, Gebucht and Saldo show the state
          // after the takeover. If it fails, the figures are read all the same.
          const auto erg = finance::UebernehmePaypalAltbestand(s.DB, a, userID);
          if (erg.Uebernommen > 0 || erg.AltGebucht > 0)
            hinweise.push_back(a.Name + ": " + erg.Text() + " Sie stehen jetzt im Abgleich unten.");
        } catch (const std::exception& e) {
          log::line(log::kFehler, "PayPal-Altbestand " + std::to_string(a.ID) + ": " + e.what());
          hinweise.push_back(a.Name + ": Übernahme aus dem früheren Abgleich fehlgeschlagen: " + anzeigeText(e));
        }
        try {
          const auto z = finance::ImportzeilenDesBankkontos(s.DB, bank);
          offen = z.Offen;
          gebucht = z.Gebucht;
          saldo = s.BankAccounts->Get(bank).Balance;
        } catch (const std::exception& e) {
          log::line(log::kWarnung, "PayPal-Konto " + std::to_string(a.ID) + ": Stand lesen: " + e.what());
        }
      }
    }
    tmpl::Map info{{"ID", a.ID},
                   {"Name", a.Name},
                   {"APIMode", a.APIMode},
                   {"IsActive", a.IsActive},
                   {"PaypalEmail", a.PaypalEmail.value_or("")},
                   {"ChartAccountLabel", a.ChartAccountLabel.value_or("")},
                   {"ExpenseChartAccountLabel", a.ExpenseChartAccountLabel.value_or("")},
                   {"LastTransactionAt", a.LastTransactionAt.value_or("")},
                   {"BankAccountID", problem.empty() ? bank : int64_t(0)},
                   {"Offen", offen},
                   {"Gebucht", gebucht},
                   {"Saldo", saldo},
                   {"Problem", problem},
                   {"Selected", a.ID == gewaehlt}};
    infos.push_back(std::move(info));
    liste.push_back(tmpl::Map{{"ID", a.ID}, {"Name", a.Name}, {"IsActive", a.IsActive}});
    if (a.ID == gewaehlt) {
      // The pointer refers to an element of konten, so the vector must not grow, shrink or be
      // sorted from here to the end of the function.
      auswahl = &a;
      auswahlBank = problem.empty() ? bank : 0;
    }
  }
  d["PaypalKonten"] = std::move(liste);
  d["KontoInfos"] = std::move(infos);
  d["PaypalHinweise"] = std::move(hinweise);
  d["SelectedAccountID"] = gewaehlt;
  if (auswahl)
    d["SelectedAccount"] = tmpl::Map{{"ID", auswahl->ID},
                                     {"Name", auswahl->Name},
                                     {"LastTransactionAt", auswahl->LastTransactionAt.value_or("")}};
  d["DefaultStartDate"] = auswahl ? paypalDefaultStart(auswahl->LastTransactionAt.value_or("")) : ersterDesMonats();
  d["DefaultEndDate"] = uhr::heuteISO();

  // The same data serves two pages, the import page itself and the PayPal tab under the payments
  // of a business. The path decides which, and the links must then carry ptab and betrieb along.
  // PaypalLinkBasis ends in "account_id=", so the template only has to append the id.
  const bool eingebettet = r.path.find("/betriebe/payments") != std::string::npos;
  d["PaypalLinkBasis"] = eingebettet ? "/betriebe/payments?ptab=paypal" +
                                           (ersterWert(r, "betrieb").empty()
                                                ? std::string()
                                                : "&betrieb=" + httpd::queryEscape(ersterWert(r, "betrieb"))) +
                                           "&account_id="
                                     : std::string("/finance/paypal/import?account_id=");
  if (auswahl && auswahlBank > 0) {
    BiNav nav;
    nav.Action = "/finance/paypal/import";
    if (eingebettet) {
      nav.Action = "/betriebe/payments";
      nav.Params.push_back({"ptab", "paypal"});
      if (const std::string b = ersterWert(r, "betrieb"); !b.empty()) nav.Params.push_back({"betrieb", b});
    }
    nav.Params.push_back({"account_id", std::to_string(gewaehlt)});
    nav.Konto = auswahlBank;
    nav.KontoFest = true;
    try {
      // All entries of the bank import's view are moved into d and replace entries of the same
      // name set above. What is set after the loop wins in turn, so the title and the PayPal
      // entries must stay below it.
      for (auto& [k, v] : bankImportViewDataMit(s, r, nav)) d[k] = std::move(v);
      // Rebuilds the address of this view from nav as the return URL. The map orders the
      // parameters by name, and sep is '?' for the first and '&' for each further one.
      std::map<std::string, std::string> q(nav.Params.begin(), nav.Params.end());
      std::string url = nav.Action;
      char sep = '?';
      for (const auto& [k, v] : q) {
        url += sep + httpd::queryEscape(k) + "=" + httpd::queryEscape(v);
        sep = '&';
      }
      d["PositionenTitel"] = "PayPal-Positionen · " + auswahl->Name;
      d["PaypalPositionen"] = true;
      d["PaypalBankAccountID"] = auswahlBank;
      d["PaypalReturnURL"] = url;
      std::string transit;
      if (const int64_t g = finance::GeldtransitKontoID(s.DB); g > 0)
        if (auto z = finance::KontoNummerUndName(s.DB, g)) transit = trim(z->first + " " + z->second);
      d["GeldtransitLabel"] = transit;
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("PayPal-Positionen laden: ") + e.what());
      d["PaypalPositionenFehler"] = "Die PayPal-Positionen konnten nicht geladen werden.";
    }
  }
  return d;
}

void handlePaypalImportPage(Server& s, httpd::Request& r, httpd::Response& w) {
  PageData d = paypalImportViewData(s, r);
  // The import's messages come as flashes and stand in the frame.
  render(s, w, r, "finance_paypal_import", std::move(d));
}

// Checks the form, the right to the account and its active state, then gets the transactions from
// a CSV upload or from the API. Both branches only fill txs, typ and datei, and one common import
// follows. Failures that are caught go back through paypalZurueck with a message. The form check
// has to come first, as the later steps read form fields.
void handlePaypalImportRun(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r, kPaypalUploadGrenze)) return;
  if (!datensatzErlaubt(s, w, r, "paypal_account", "paypal_account_id")) return;
  const int64_t id = formGanzzahl(r.formValue("paypal_account_id"));
  finance::PaypalAccount a;
  try {
    a = s.PaypalAccounts->Get(id);
  } catch (const std::exception& e) {
    // An id that does not exist is an ordinary case and is not logged; other errors are. The user
    // gets the same message for both, and also for an inactive account.
    if (!dynamic_cast<const NotFound*>(&e)) log::line(log::kFehler, std::string("PayPal-Konto laden: ") + e.what());
    return paypalZurueck(w, r, "error", "Bitte ein aktives PayPal-Konto auswählen.");
  }
  if (!a.IsActive) return paypalZurueck(w, r, "error", "Bitte ein aktives PayPal-Konto auswählen.");
  const auth::User* u = userFromContext(r);
  std::vector<finance::PaypalTransaction> txs;
  std::string typ, datei;
  if (r.formValue("import_source") == "csv") {
    const httpd::FileHeader* f = r.formFile("import_file");
    if (!f) return paypalZurueck(w, r, "error", "Bitte eine PayPal-Exportdatei (CSV) auswählen.");
    // A file cut at the limit would be taken in part and look complete.
    if (f->size > kPaypalUploadGrenze)
      return paypalZurueck(w, r, "error",
                           "Die Datei ist größer als 20 MiB und wurde nicht eingelesen. Bitte den Zeitraum des "
                           "PayPal-Exports verkleinern.");
    std::string inhalt;
    try {
      inhalt = f->read();
    } catch (const std::exception& e) {
      return paypalZurueck(w, r, "error", std::string("Die Datei konnte nicht gelesen werden: ") + anzeigeText(e));
    }
    txs = finance::ParsePaypalCSV(inhalt).Transaktionen;
    if (txs.empty())
      return paypalZurueck(w, r, "error",
                           "In der Datei wurden keine PayPal-Transaktionen gefunden. Erwartet wird der CSV-Export aus "
                           "PayPal (Aktivitäten → Berichte → Aktivitätenexport) mit den Spalten Datum, "
                           "Transaktionscode, Brutto und Gebühr.");
    typ = "paypal_csv";
    datei = f->filename;
  } else {
    std::string von = trim(r.formValue("start_date")), bis = trim(r.formValue("end_date"));
    if (von.empty()) von = ersterDesMonats();
    if (bis.empty()) bis = uhr::heuteISO();
    auto start = tagesGrenze(von, false), ende = tagesGrenze(bis, true);
    if (!start || !ende || *ende < *start) return paypalZurueck(w, r, "error", "Bitte einen gültigen Zeitraum angeben.");
    const auto jetzt = uhr::jetzt();
    // An end of today means 23:59:59 and mostly lies ahead, so it is cut to now. The name in datei
    // keeps the days as entered.
    if (*ende > jetzt) ende = jetzt;
    std::string secret;
    try {
      secret = s.PaypalAccounts->ClientSecret(id);
      txs = finance::PaypalAPIAbrufen(a.ClientID.value_or(""), secret, a.APIMode, *start, *ende);
    } catch (const std::exception&) {
      return paypalZurueck(w, r, "error", finance::PaypalFehlertext(std::current_exception()));
    }
    datei = "PayPal-API " + von + " bis " + bis;
    // The balance is that of the moment of the call, so it is fetched only when the range reaches
    // up to now, with a minute of tolerance. At 14:00 an end of today was cut to now and passes;
    // an end of yesterday, 23:59:59, lies 14 hours back and does not.
    if (*ende >= jetzt - std::chrono::minutes(1)) {
      try {
        auto [guthaben, zeit] = finance::PaypalGuthabenAbrufen(a.ClientID.value_or(""), secret, a.APIMode);
        finance::PaypalGuthabenSpeichern(s.DB, id, zeit, guthaben);
      } catch (const std::exception& e) {
        // The balance is a help for the comparison; the import stands without it.
        log::line(log::kWarnung, std::string("PayPal-Guthaben abrufen: ") + e.what());
      }
    }
    typ = "paypal_api";
  }
  finance::PaypalImportErgebnis erg;
  try {
    erg = finance::ImportierePaypalPositionen(s.DB, a, txs, typ, datei, u ? u->ID : 0);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("PayPal-Import: ") + e.what());
    return paypalZurueck(w, r, "error", "PayPal-Import fehlgeschlagen: " + anzeigeText(e));
  }
  protokollieren(s, r, "paypal_import", "paypal_account", std::to_string(id));
  // A run that took over nothing new is reported as info and not as an error; erg.Text() gives the
  // details in both cases.
  paypalZurueck(w, r, erg.Uebernommen > 0 ? "success" : "info", a.Name + ": " + erg.Text());
}

}  // namespace kh::web
