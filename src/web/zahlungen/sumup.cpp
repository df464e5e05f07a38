// SumUp: the tab data of the payments page, saving the settings of a
// business, and the import run that stores card payments once and turns
// the unbilled ones into finalised, paid invoices per transaction, day or
// month.
#include <boost/json.hpp>

#include <chrono>
#include <cstdio>

#include "audit/audit.h"
#include "betriebe/belege/belege.h"
#include "betriebe/belege/zahlungen.h"
#include "betriebe/kunden/kunden_belege.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/payment_methods.h"
#include "auth/service.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/ledger.h"
#include "finance/sumup/sumup.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "web/zahlungen/zahlungen.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// 20 * 1024 * 1024 bytes, the 20 MiB named in the error text. It caps the request in the form
// check and then the CSV file itself, where a file of exactly this size still passes.
constexpr int64_t kSumupUploadGrenze = 20971520;

// The company name wins, then first and last name, then "#" plus the id, so the label is never
// blank. The outer trim removes the joining space when one half is missing: "" and "Meier" give
// "Meier", not " Meier".
std::string kundenName(const std::string& firma, const std::string& vor, const std::string& nach, int64_t id) {
  std::string n = trim(firma);
  if (n.empty()) n = trim(trim(vor) + " " + trim(nach));
  if (n.empty()) n = "#" + std::to_string(id);
  return n;
}

// Cuts a timestamp after the minutes and shows a blank for the "T": "2024-03-05T14:07:33" becomes
// "2024-03-05 14:07". A shorter text, such as a bare date, comes back whole, and an empty one
// stays empty.
std::string bisMinute(const std::string& t) {
  std::string x = trim(t);
  if (auto p = x.find('T'); p != std::string::npos) x[p] = ' ';
  return x.substr(0, std::min<size_t>(16, x.size()));
}

// Common exit of the save and import handlers. The message is set before the redirect so that the
// page loaded next can show it; status 303 makes the browser fetch that page with GET, so a reload
// does not post the form again.
void sumupFlashRedirect(httpd::Response& w, httpd::Request& r, int64_t betriebID, const std::string& art,
                        const std::string& text) {
  if (!text.empty()) flash::Set(w, r, art, text);
  httpd::redirect(w, r, sumupPaymentsURL(betriebID), 303);
}

// Accepts only "YYYY-MM" by letting the date check judge the first of that month: "2024-13" fails
// as "2024-13-01". letzterTag relies on this check having passed.
bool monatGueltig(const std::string& m) {
  return m.size() == 7 && m[4] == '-' && fmtde::isoDatumGueltig(m + "-01");
}

// Needs a month that monatGueltig has accepted, since std::stoi throws on text that is no number.
// "2024-02" gives "2024-02-29".
std::string letzterTag(const std::string& monat) {
  const std::chrono::year_month_day erster{std::chrono::year(std::stoi(monat.substr(0, 4))),
                                           std::chrono::month(unsigned(std::stoi(monat.substr(5, 2)))),
                                           std::chrono::day(1)};
  // The calendar type knows the month lengths and leap years, so no table of days is needed here.
  const auto letzter = std::chrono::year_month_day_last(erster.year(), std::chrono::month_day_last(erster.month()));
  return uhr::isoDatum(std::chrono::year_month_day(letzter));
}

}  // namespace

// An id of 0 or less leaves out the "betrieb" parameter, which is how errors without a chosen
// business still reach the SumUp tab.
std::string sumupPaymentsURL(int64_t betriebID) {
  if (betriebID > 0) return "/betriebe/payments?betrieb=" + std::to_string(betriebID) + "&ptab=sumup";
  return "/betriebe/payments?ptab=sumup";
}

// A known rate is shown as it is; without one the text depends on how many rates the breakdown
// names.
std::string sumupTaxDisplay(const std::optional<double>& rate, const std::string& breakdownJSON) {
  if (rate) {
    char b[32];
    // %g drops trailing zeros, so 7.0 prints as "7" and 5.5 as "5.5".
    std::snprintf(b, sizeof b, "%g", *rate);
    return std::string(b) + " %";
  }
  size_t n = 0;
  // Counts the quoted key in the raw text instead of parsing the JSON, so a malformed breakdown
  // cannot throw. None or one gives "19 % Std.", two or more give "gemischt".
  for (size_t p = breakdownJSON.find("\"rate\""); p != std::string::npos; p = breakdownJSON.find("\"rate\"", p + 1)) ++n;
  return n < 2 ? "19 % Std." : "gemischt";
}

// Each source is read in its own try block, so a failed query costs its part of the tab and not
// the whole page. Every key set at the end exists even then, with an empty list or zero.
PageData sumupPageData(Server& s, int64_t betriebID) {
  PageData d;
  finance::SumupConfig c;
  try {
    // If this throws, c keeps its default values and the rest of the page is built from them, next
    // to the error text.
    c = s.SumupConfigs->Get(betriebID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("SumUp-Einstellungen laden: ") + e.what());
    d["SumupFehler"] = "Die SumUp-Einstellungen konnten nicht gelesen werden.";
  }
  // Only whether a non-blank API key is stored goes to the template, never the key itself.
  d["Config"] = tmpl::Map{{"BetriebID", betriebID},
                          {"FixedCustomerID", c.FixedCustomerID.value_or(0)},
                          {"PaymentMethodKey", c.PaymentMethodKey},
                          {"HasAPIKey", !trim(c.APIKey.value_or("")).empty()}};
  std::string label;
  if (c.FixedCustomerID.value_or(0) > 0) {
    try {
      // A customer that is no longer found leaves the label empty, while the stored id still
      // stands in Config.
      if (auto k = betriebe::KundeKurzLesen(s.DB, *c.FixedCustomerID))
        label = trim(k->Nummer + " – " + kundenName(k->Firma, k->Vorname, k->Nachname, *c.FixedCustomerID));
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("SumUp: festen Kunden lesen: ") + e.what());
    }
  }
  d["CustomerLabel"] = label;
  d["SumupConfigured"] = !trim(c.APIKey.value_or("")).empty();
  int64_t offen = 0;
  tmpl::List txs, laeufe, arten;
  // The lists fill row by row, so what was read before a failure is still shown; if the import
  // runs cannot be read, the transactions above them remain.
  try {
    offen = finance::SumupUmsaetzeOhneRechnung(s.DB, betriebID);
    for (const auto& z : finance::LetzteSumupUmsaetze(s.DB, betriebID, 100))
      txs.push_back(tmpl::Map{{"Code", z.Code},
                              {"Date", bisMinute(z.Datum.value_or(""))},
                              {"PaymentType", z.Zahlart},
                              {"Gross", z.Brutto},
                              {"TaxDisplay", sumupTaxDisplay(z.Steuersatz, z.Steueraufteilung)},
                              {"Fee", z.Gebuehr},
                              {"DocumentID", z.DocumentID},
                              {"DocumentNumber", z.DocumentNumber}});
    for (const auto& z : finance::LetzteSumupImporte(s.DB, betriebID, 15))
      laeufe.push_back(tmpl::Map{{"Source", z.Quelle},
                                 {"FileName", z.Datei},
                                 {"PeriodFrom", finance::normalizeDate(z.Von)},
                                 {"PeriodTo", finance::normalizeDate(z.Bis)},
                                 {"RowCount", z.Zeilen},
                                 {"ImportedAt", bisMinute(z.Importiert)}});
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("SumUp-Transaktionen laden: ") + e.what());
  }
  // Becomes true only when the configured method is among the active ones, because inactive
  // methods are skipped before the comparison.
  bool dabei = false;
  try {
    for (const auto& m : betriebe::PaymentMethodRepository(s.DB).List(betriebID)) {
      if (!m.IsActive) continue;
      dabei = dabei || m.MethodKey == c.PaymentMethodKey;
      arten.push_back(tmpl::Map{{"Key", m.MethodKey}, {"Label", m.Label}});
    }
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("SumUp: Zahlungsarten laden: ") + e.what());
  }
  // Keeps the configured method selectable after it was deactivated or when the list could not be
  // read. Saving accepts the kept method too, so an unchanged form goes through.
  if (!dabei) arten.push_back(tmpl::Map{{"Key", c.PaymentMethodKey}, {"Label", c.PaymentMethodKey}});
  d["Unprocessed"] = offen;
  d["Transactions"] = std::move(txs);
  d["Imports"] = std::move(laeufe);
  d["PaymentMethods"] = std::move(arten);
  const std::string heute = uhr::heuteISO();
  d["Today"] = heute;
  // The first eight characters keep the trailing dash: "2024-03-15" gives "2024-03-" and then
  // "2024-03-01".
  d["MonthStart"] = heute.substr(0, 8) + "01";
  // The month offered is the one before today's: on 2024-03-15 it is "2024-02". In January the
  // subtraction gives 0, which the next step turns into December of the year before, so 2024-01-10
  // gives "2023-12".
  int jahr = std::stoi(heute.substr(0, 4)), monat = std::stoi(heute.substr(5, 2)) - 1;
  if (monat == 0) {
    monat = 12;
    --jahr;
  }
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02d", jahr, monat);
  d["CurrentMonth"] = std::string(b);
  return d;
}

// Renders nothing itself; it leads to the SumUp tab of the payments page and keeps the business
// only when its id is positive.
void handleSumupPage(Server&, httpd::Request& r, httpd::Response& w) {
  const int64_t b = formGanzzahl(ersterWert(r, "betrieb"));
  httpd::redirect(w, r, sumupPaymentsURL(b > 0 ? b : 0), 303);
}

// All checks come before the single Save, so a rejected customer or payment method leaves the
// stored settings as they were.
void handleSumupSaveConfig(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularOderToken(s, w, r)) return;
  const int64_t betrieb = formGanzzahl(r.formValue("betrieb_id"));
  if (betrieb <= 0) {
    flash::Set(w, r, "error", "Kein Betrieb gewählt.");
    return httpd::redirect(w, r, "/betriebe/payments", 303);
  }
  if (!requireBetriebAccess(s, r, betrieb)) return httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
  // A customer that does not exist is no choice, nor what names none ("abc"
  // is not read as no customer).
  int64_t kunde = 0;
  try {
    kunde = formSchluessel(r.formValue("fixed_customer_id"));
  } catch (const NotFound&) {
    return sumupFlashRedirect(w, r, betrieb, "error",
                              "„Fester Kunde“: «" + trim(r.formValue("fixed_customer_id")) + "» gibt es nicht.");
  }
  // 0 means that no fixed customer was chosen. It skips the lookup and is saved as such; the
  // import then refuses to run until a customer is set.
  if (kunde > 0) {
    try {
      if (!betriebe::KundeKurzLesen(s.DB, kunde)) return sumupFlashRedirect(w, r, betrieb, "error", "Der gewählte Kunde existiert nicht.");
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "SumUp-Kunden prüfen");
    }
  }
  try {
    // The stored settings are read first because they decide which payment method may stay and
    // supply the client id, which this handler does not take from the form.
    const auto alt = s.SumupConfigs->Get(betrieb);
    // the payment method is one the page offers: an active one of the
    // business, or the one kept; another is named, not stored
    const std::string art = trim(r.formValue("payment_method_key"));
    // An empty method counts as offered, as does the stored one even if it is inactive by now.
    bool angeboten = art.empty() || art == alt.PaymentMethodKey;
    for (const auto& m : betriebe::PaymentMethodRepository(s.DB).List(betrieb))
      angeboten = angeboten || (m.IsActive && m.MethodKey == art);
    if (!angeboten)
      return sumupFlashRedirect(w, r, betrieb, "error",
                                "„Zahlungsart“: «" + art + "» ist für diesen Betrieb nicht aktiviert.");
    s.SumupConfigs->Save(betrieb, r.formValue("api_key"), alt.APIClientID.value_or(""), "", kunde, art);
  } catch (const std::exception& e) {
    // Raw errors go to the log with their full text; the user gets the wording anzeigeText makes
    // of them.
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("SumUp speichern: ") + e.what());
    return sumupFlashRedirect(w, r, betrieb, "error", anzeigeText(e));
  }
  sumupFlashRedirect(w, r, betrieb, "success", "SumUp-Einstellungen gespeichert.");
}

// Runs in two stages: transactions are fetched or parsed and stored, then invoices are made from
// what the database holds. The stages do not share one transaction, so if invoicing fails the
// stored payments remain and a later run can bill them.
void handleSumupImport(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r, kSumupUploadGrenze)) return;
  const int64_t betrieb = formGanzzahl(r.formValue("betrieb_id"));
  if (betrieb <= 0) return sumupFlashRedirect(w, r, 0, "error", "Kein Betrieb gewählt.");
  if (!requireBetriebAccess(s, r, betrieb)) return httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
  std::string modus = r.formValue("mode");
  // An unknown or missing mode falls back to daily invoices.
  if (modus != "detail" && modus != "daily" && modus != "monthly") modus = "daily";
  const std::string monat = trim(r.formValue("month"));
  // Checked before anything is stored, and for CSV uploads too, because the monthly invoice needs
  // the month whatever the source.
  if (modus == "monthly" && !monatGueltig(monat))
    return sumupFlashRedirect(w, r, betrieb, "error", "Bitte für den Monats-Abruf einen Monat auswählen.");
  finance::SumupConfig c;
  try {
    c = s.SumupConfigs->Get(betrieb);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("SumUp-Einstellungen laden: ") + e.what());
    // Without a customer the next check ends the run, so settings that could not be read never
    // lead to invoices.
    c.FixedCustomerID.reset();
  }
  // Every invoice of the run goes to this customer, so the check stands before the import. The
  // later dereferences of FixedCustomerID depend on it.
  if (c.FixedCustomerID.value_or(0) <= 0)
    return sumupFlashRedirect(w, r, betrieb, "error",
                              "Bitte zuerst einen festen Kunden für die SumUp-Rechnungen festlegen und speichern.");
  try {
    if (!betriebe::KundeKurzLesen(s.DB, *c.FixedCustomerID))
      return sumupFlashRedirect(w, r, betrieb, "error",
                                "Der festgelegte feste Kunde existiert nicht mehr. Bitte erneut wählen.");
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "SumUp-Kunden prüfen");
  }
  const auth::User* u = userFromContext(r);
  const int64_t userID = u ? u->ID : 0;
  std::vector<std::string> notes;
  finance::StoreErgebnis gespeichert;
  try {
    // Only "csv" selects the upload; any other value means the API.
    if (r.formValue("source") == "csv") {
      const httpd::FileHeader* f = r.formFile("csv");
      if (!f) return sumupFlashRedirect(w, r, betrieb, "error", "Bitte eine CSV-Datei aus dem SumUp-Dashboard hochladen.");
      if (f->size > kSumupUploadGrenze)
        return sumupFlashRedirect(w, r, betrieb, "error", "Die Datei ist größer als 20 MiB und wurde nicht eingelesen.");
      auto p = finance::ParseCSV(f->read());
      // A CSV run is stored with its file name and without a period; the API run does the reverse.
      gespeichert = finance::StoreTransactions(s.DB, betrieb, p.Transaktionen, "csv", f->filename, "", "", userID);
      // Notes from storing come before those from parsing. The order matters because only the
      // first three are shown at the end.
      notes = gespeichert.Hinweise;
      notes.insert(notes.end(), p.Hinweise.begin(), p.Hinweise.end());
    } else {
      if (trim(c.APIKey.value_or("")).empty())
        return sumupFlashRedirect(w, r, betrieb, "error",
                                  "Für den API-Abruf fehlt der SumUp-API-Schlüssel (geheimer Schlüssel der Form "
                                  "sup_sk_…). Bitte in den SumUp-Einstellungen hinterlegen.");
      std::string von = trim(r.formValue("date_from")), bis = trim(r.formValue("date_to"));
      if (modus == "monthly") {
        // The monthly mode replaces any dates from the form with the whole month: "2024-02"
        // fetches 2024-02-01 to 2024-02-29.
        von = monat + "-01";
        bis = letzterTag(monat);
      }
      if (von.empty() || bis.empty())
        return sumupFlashRedirect(w, r, betrieb, "error", "Bitte Von- und Bis-Datum für den API-Abruf angeben.");
      // The range runs from the first second of the start day to the last second of the end day in
      // the business zone, so payments on the end day are included.
      auto start = tagesGrenze(von, false), ende = tagesGrenze(bis, true);
      if (!start || !ende) return sumupFlashRedirect(w, r, betrieb, "error", "Import fehlgeschlagen: ungültiger Zeitraum");
      finance::SumupAbruf abruf;
      // A failed fetch ends the run before StoreTransactions, so no transactions of this run are
      // stored.
      try {
        abruf = finance::FetchTransactions(*c.APIKey, c.APIClientID.value_or(""), c.APIClientSecret.value_or(""), *start,
                                           *ende);
      } catch (const std::exception& e) {
        return sumupFlashRedirect(w, r, betrieb, "error", "Import fehlgeschlagen: " + anzeigeText(e));
      }
      gespeichert = finance::StoreTransactions(s.DB, betrieb, abruf.Transaktionen, "api", "", von, bis, userID);
      notes = gespeichert.Hinweise;
      notes.insert(notes.end(), abruf.Hinweise.begin(), abruf.Hinweise.end());
    }
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("SumUp-Import: ") + e.what());
    return sumupFlashRedirect(w, r, betrieb, "error", "Import fehlgeschlagen: " + anzeigeText(e));
  }
  betriebe::Betrieb b;
  try {
    b = s.Betriebe->Get(betrieb);
  } catch (const std::exception&) {
    return sumupFlashRedirect(w, r, betrieb, "error", "Betrieb nicht gefunden");
  }
  const betriebe::DocumentRepository belege = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  finance::BookingRepository buchungen(s.DB);
  // The run holds plain pointers to the two repositories above and a callback that captures s and
  // r by reference. It must therefore not outlive this function.
  finance::SumupRechnungslauf l;
  l.DB = &s.DB;
  l.Belege = &belege;
  l.Buchungen = &buchungen;
  l.BetriebID = betrieb;
  l.KundeID = *c.FixedCustomerID;
  l.UserID = std::to_string(userID);
  l.EncryptionKey = s.EncryptionKey;
  // Writes an audit entry for a payment on an invoice, under the document's id. The callback
  // carries the user and the request of this import into the invoicing code; without a user the
  // entry gets id 0 and an empty name.
  l.Zahlung = [&s, &r, u](int64_t dok, const std::string& art, double betrag, const betriebe::PaymentResult& p) {
    const boost::json::value neu = boost::json::object{
        {"payment_id", p.PaymentID}, {"amount", betrag}, {"method", art}, {"booking_id", p.BookingID}};
    audit::LogValues(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "payment_add", "document", std::to_string(dok), &r,
                     nullptr, &neu);
  };
  std::string text, art = "success";
  std::vector<std::string> fehler;
  int rechnungen = 0;
  const std::string n = std::to_string(gespeichert.Gespeichert), ueb = std::to_string(gespeichert.Uebersprungen);
  try {
    if (modus == "monthly") {
      const auto m = finance::CreateMonthlyInvoice(l, monat);
      rechnungen = m.Erstellt;
      text = "Monats-Abruf " + monat + ": " + std::to_string(m.ImMonat) + " Transaktion(en) im Monat, davon " +
             std::to_string(m.SchonAbgerechnet) + " bereits über frühere Abrufe (Detail/Tages) abgerechnet, " +
             std::to_string(m.Neu) + " jetzt neu in der Monats-Sammelrechnung.";
      // Import counts are added only when the run met any transactions, whether new or already
      // stored.
      if (gespeichert.Gespeichert > 0 || gespeichert.Uebersprungen > 0)
        text += " API-Import: " + n + " neu, " + ueb +
                " bereits vorhanden (übersprungen = kein Fehler, nur Dubletten-Schutz).";
      // A month without a new invoice is reported as information, not as an error: with 12
      // transactions in the month and none of them new, the text adds that no invoice is needed.
      art = m.Erstellt > 0 ? "success" : "info";
      if (m.Erstellt > 0 && m.DocumentID > 0)
        text += " Sammelrechnung auf den " + fmtde::formatDateDE(letzterTag(monat)) + " erstellt.";
      else if (m.ImMonat > 0 && m.Neu == 0)
        text += " Keine neue Rechnung nötig – es gibt keine unabgerechneten Transaktionen in diesem Monat.";
      else if (m.ImMonat == 0)
        text += " In diesem Monat liegen keine Transaktionen vor.";
    } else {
      // Both modes report failed invoices in a list instead of throwing, so one failure need not
      // hide the invoices that were made.
      const auto e = modus == "detail" ? finance::CreateDetailInvoices(l) : finance::CreateDailyInvoices(l);
      rechnungen = e.Rechnungen;
      fehler = e.Fehler;
      text = std::string(modus == "detail" ? "Detail-Abruf: " : "Tages-Abruf: ") + n + " Transaktion(en) importiert, " +
             ueb + " übersprungen, " + std::to_string(e.Rechnungen) + " Rechnung(en) erstellt.";
      // The leading blank in the search text keeps "10 Rechnung(en)" from matching. The warning
      // needs both no invoice and no newly stored transaction; 5 new ones without an invoice still
      // count as success.
      if (text.find(" 0 Rechnung(en) erstellt.") != std::string::npos && gespeichert.Gespeichert == 0) art = "warning";
    }
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("SumUp-Rechnungen: ") + e.what());
    return sumupFlashRedirect(w, r, betrieb, "error",
                              "Transaktionen importiert, aber Rechnungserstellung fehlgeschlagen: " + anzeigeText(e));
  }
  // One failed invoice is enough to report the run as an error, and the notes are then left out.
  // With 5 failures and 8 invoices made, the message lists three failures and the number 8.
  if (!fehler.empty()) {
    // Each failed invoice left nothing behind; those made before it stand.
    std::vector<std::string> erste(fehler.begin(), fehler.begin() + std::min<size_t>(3, fehler.size()));
    return sumupFlashRedirect(w, r, betrieb, "error",
                              "Transaktionen importiert, aber Rechnungserstellung fehlgeschlagen: " + join(erste, "; ") +
                                  " (" + std::to_string(rechnungen) + " Rechnung(en) erstellt).");
  }
  // Notes do not change the kind of message; at most three are appended to keep it short.
  if (!notes.empty()) {
    std::vector<std::string> erste(notes.begin(), notes.begin() + std::min<size_t>(3, notes.size()));
    text += " Hinweise: " + join(erste, "; ");
  }
  sumupFlashRedirect(w, r, betrieb, art, text);
}

}  // namespace kh::web
