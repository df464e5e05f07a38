#pragma once
// The payment pages: the payments page of a business with its tabs, the
// SEPA administration, customer mandates and credit-note refunds, PayPal
// accounts and imports, SumUp, open items and the recognition rules.
#include <cstdint>
#include <optional>
#include <string>

#include "common/uhr.h"
#include "httpd/http.h"
#include "web/render.h"

namespace kh::web {

class Server;

// The payments page ("Zahlungswesen").
void handlePaymentsPage(Server& s, httpd::Request& r, httpd::Response& w);

// SEPA queue, exports, downloads and returns.
void handleSepaExportForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleSepaExportView(Server& s, httpd::Request& r, httpd::Response& w);
void handleSepaExportDownload(Server& s, httpd::Request& r, httpd::Response& w);
void handleSepaQueuePage(Server& s, httpd::Request& r, httpd::Response& w);
void handleSepaQueueDirectDebitExport(Server& s, httpd::Request& r, httpd::Response& w);
void handleSepaQueueExport(Server& s, httpd::Request& r, httpd::Response& w);
void handleSepaQueueResetWaiting(Server& s, httpd::Request& r, httpd::Response& w);
void handleSepaQueueCancelExport(Server& s, httpd::Request& r, httpd::Response& w);
void handleSepaRuecklaeuferErneut(Server& s, httpd::Request& r, httpd::Response& w);
void handleSepaRuecklaeuferErledigt(Server& s, httpd::Request& r, httpd::Response& w);
void handleTransfersRedirect(Server& s, httpd::Request& r, httpd::Response& w);
// The SEPA view data of the administration page and the payments tab.
PageData sepaViewData(Server& s, httpd::Request& r);

// Mandates and the refund of a credit note.
void handleSepaMandatesList(Server& s, httpd::Request& r, httpd::Response& w);
void handleSepaMandateSaveGeneric(Server& s, httpd::Request& r, httpd::Response& w);
void handleSepaMandateRevokeGeneric(Server& s, httpd::Request& r, httpd::Response& w);
void handleSepaMandateSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleSepaMandateDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleRefundSepaCreate(Server& s, httpd::Request& r, httpd::Response& w);

// PayPal accounts.
void handlePaypalAccountsList(Server& s, httpd::Request& r, httpd::Response& w);
void handlePaypalAccountNewForm(Server& s, httpd::Request& r, httpd::Response& w);
void handlePaypalAccountEditForm(Server& s, httpd::Request& r, httpd::Response& w);
void handlePaypalAccountSave(Server& s, httpd::Request& r, httpd::Response& w);
void handlePaypalAccountDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handlePaypalTest(Server& s, httpd::Request& r, httpd::Response& w);
void handlePaypalAnfangsbestandUebernehmen(Server& s, httpd::Request& r, httpd::Response& w);

// PayPal import.
void handlePaypalImportPage(Server& s, httpd::Request& r, httpd::Response& w);
void handlePaypalImportRun(Server& s, httpd::Request& r, httpd::Response& w);
PageData paypalImportViewData(Server& s, httpd::Request& r);
// "YYYY-MM-DD" of the last taken-over payment, else the first of the month.
std::string paypalDefaultStart(const std::string& lastTransactionAt);

// The first (or, with ende, the last) second of a "YYYY-MM-DD" day in the
// business zone; nullopt for a text that is no day.
std::optional<uhr::Zeitpunkt> tagesGrenze(const std::string& tag, bool ende);

// Lines of the older PayPal import.
void handlePaypalConfirmMatch(Server& s, httpd::Request& r, httpd::Response& w);
void handlePaypalImportQuick(Server& s, httpd::Request& r, httpd::Response& w);
void handlePaypalImportBulk(Server& s, httpd::Request& r, httpd::Response& w);
void handlePaypalManualBooking(Server& s, httpd::Request& r, httpd::Response& w);
void handlePaypalIgnoreTransaction(Server& s, httpd::Request& r, httpd::Response& w);
void handlePaypalImportDeletePending(Server& s, httpd::Request& r, httpd::Response& w);
// The first blank-separated word as the number of an active chart account,
// else as the id of one; 0 when neither.
int64_t resolvePaypalAccountInput(Server& s, const std::string& text);
std::string paypalBuchungstext(const std::string& counterparty, const std::string& reference,
                               const std::string& transactionID, const std::string& documentNumber);

// SumUp.
void handleSumupPage(Server& s, httpd::Request& r, httpd::Response& w);
void handleSumupSaveConfig(Server& s, httpd::Request& r, httpd::Response& w);
void handleSumupImport(Server& s, httpd::Request& r, httpd::Response& w);
PageData sumupPageData(Server& s, int64_t betriebID);
std::string sumupPaymentsURL(int64_t betriebID);
// "7 %", "19 % Std." or "gemischt".
std::string sumupTaxDisplay(const std::optional<double>& rate, const std::string& breakdownJSON);

// Open items.
void handleOpenItems(Server& s, httpd::Request& r, httpd::Response& w);
void handleOpenItemsPdf(Server& s, httpd::Request& r, httpd::Response& w);
void handleOpenItemSettle(Server& s, httpd::Request& r, httpd::Response& w);

// Recognition rules.
void handleRecurringRulesList(Server& s, httpd::Request& r, httpd::Response& w);
void handleRecurringRuleEditForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleRecurringRuleSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleRecurringRuleDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleRecurringRuleAutoBookBulk(Server& s, httpd::Request& r, httpd::Response& w);
void handleRecurringRulesExport(Server& s, httpd::Request& r, httpd::Response& w);
void handleRecurringRulesImport(Server& s, httpd::Request& r, httpd::Response& w);
void handleBankImportAutoBook(Server& s, httpd::Request& r, httpd::Response& w);
std::string recurringRulesBackURL(const std::string& q, const std::string& direction, const std::string& active);

}  // namespace kh::web
