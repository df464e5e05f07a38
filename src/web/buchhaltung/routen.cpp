/*
 * Registers the bookkeeping pages: an entry ties a method and a path to an access rule and to the
 * handler that answers. The rule is a chain that starts with the name of a right; where the path
 * carries the id of a record tied to a business, datensatzVon adds the kind of record and the name
 * of the placeholder. Paths without such an id name only the right, and limiting the data to the
 * user's businesses is then up to the handler. Nothing is computed here, so a new page needs its
 * handler declared in one of the included headers and one entry in this function.
 */
#include "web/buchhaltung/routen.h"

#include "web/buchhaltung/anlagen.h"
#include "web/buchhaltung/berichte.h"
#include "web/buchhaltung/buchung_ansicht.h"
#include "web/buchhaltung/buchungsbelege.h"
#include "web/buchhaltung/buchung_neu.h"
#include "web/buchhaltung/dauerbuchungen.h"
#include "web/buchhaltung/journal.h"
#include "web/buchhaltung/konten.h"
#include "web/buchhaltung/kostenstellen.h"
#include "web/buchhaltung/rueckstellungen.h"

namespace kh::web {

// Fixed paths such as /finance/bookings/new are entered before the {id} pattern of the same shape,
// so that even a first-match search finds them. New fixed paths belong above their pattern too.
void buchhaltungRouten(Routen& r) {
  r.get("/finance", Zugang::recht("finance.view"), handleFinanceJournal);
  r.get("/finance/journal/export", Zugang::recht("finance.view"), handleFinanceJournalExport);
  r.get("/finance/bookings/new", Zugang::recht("finance"), handleBookingNewForm);
  r.get("/finance/bookings/paper-receipt-preview", Zugang::recht("finance"), handleBookingPaperReceiptPreview);
  r.post("/finance/bookings/new", Zugang::recht("finance"), handleBookingCreate);
  r.get("/finance/cashbook-entry", Zugang::recht("finance"), handleCashbookEntry);
  // The second argument of datensatzVon must match the placeholder in the path; the first says in
  // which kind of record the id is to be looked up.
  r.get("/finance/bookings/{id}", Zugang::recht("finance.view").datensatzVon("booking", "id"), handleBookingView);
  r.post("/finance/bookings/{id}/cancel", Zugang::recht("finance").datensatzVon("booking", "id").fehlendMitMeldung(),
         handleBookingCancel);
  r.post("/finance/bookings/{id}/korrigieren", Zugang::recht("finance").datensatzVon("booking", "id"),
         handleBookingKorrigieren);

  // The chart is shared by all businesses: no business check.
  r.get("/finance/accounts", Zugang::recht("finance.view"), handleFinanceAccounts);
  r.get("/finance/accounts/new", Zugang::recht("finance"), handleFinanceAccountNewForm);
  // Changing the chart needs finance, reading it only finance.view.
  r.post("/finance/accounts/new", Zugang::recht("finance"), handleFinanceAccountCreate);
  r.post("/finance/accounts/{id}/delete", Zugang::recht("finance"), handleFinanceAccountDelete);
  r.get("/finance/accounts/{id}/edit", Zugang::recht("finance"), handleFinanceAccountEditForm);
  r.post("/finance/accounts/{id}/edit", Zugang::recht("finance"), handleFinanceAccountUpdate);

  // The fiscal years are shared; the reports, the cash book and the account
  // journal count the bookings of the user's businesses.
  r.get("/finance/fiscal-years", Zugang::recht("finance"), handleFiscalYears);
  // Fiscal years and their closing hold for every business.
  r.post("/finance/fiscal-years", Zugang::recht("finance").einrichtung("fiscal_years"), handleFiscalYears);
  // The annual report and the balances have a right of their own, reports.finance. Their PDF forms
  // name the same one, so that nobody can download what he may not open.
  r.get("/finance/reports/annual", Zugang::recht("reports.finance"), handleFinanceAnnualReport);
  r.get("/finance/reports/balances", Zugang::recht("reports.finance"), handleFinanceBalances);
  r.get("/finance/reports/annual/pdf", Zugang::recht("reports.finance"), handleFinanceAnnualPdf);
  r.get("/finance/reports/balances/pdf", Zugang::recht("reports.finance"), handleFinanceBalancesPdf);
  r.get("/finance/cashbook/pdf", Zugang::recht("finance.view"), handleCashbookPdf);
  r.get("/finance/cashbook", Zugang::recht("finance.view"), handleCashbook);
  r.get("/finance/account-journal", Zugang::recht("finance.view"), handleAccountJournal);
  // The same journal as the entry before, with the account taken from the path instead. The id is
  // that of an account, which belongs to no single business, so no record is checked.
  r.get("/finance/accounts/{id}/journal", Zugang::recht("finance.view"), handleAccountJournalByPath);

  // Receipts: the list filters by the user's businesses in its query; a
  // receipt by path belongs to the business of its booking.
  r.get("/finance/booking-receipts", Zugang::recht("finance.view"), handleBookingReceipts);
  // The id here is that of the booking, since the receipt does not exist yet. The entries below
  // carry the id of the receipt itself and therefore name the kind "receipt".
  r.post("/finance/bookings/{id}/receipts", Zugang::recht("finance").datensatzVon("booking", "id"),
         handleReceiptUpload);
  r.get("/finance/receipts/{id}/download", Zugang::recht("finance").datensatzVon("receipt", "id"), handleReceiptDownload);
  r.post("/finance/receipts/{id}/delete",
         Zugang::recht("finance").datensatzVon("receipt", "id").mitCSRF().fehlendMitMeldung(),
         handleReceiptDelete);
  r.post("/finance/receipts/{id}/assign-paper",
         Zugang::recht("finance").datensatzVon("receipt", "id").mitCSRF().fehlendMitMeldung(),
         handleReceiptAssignPaper);

  // A provision belongs to the business it was formed in.
  const auto rueck = [](const char* recht) { return Zugang::recht(recht).datensatzVon("provision", "id"); };
  // List and creation have no provision in the path and state their right directly; the entries
  // with an id go through rueck, which fixes the kind and the placeholder and leaves only the
  // right open.
  r.get("/finance/provisions", Zugang::recht("finance.view"), handleProvisionsList);
  r.get("/finance/provisions/new", Zugang::recht("finance"), handleProvisionNewForm);
  r.post("/finance/provisions/new", Zugang::recht("finance"), handleProvisionCreate);
  r.get("/finance/provisions/{id}/edit", rueck("finance"), handleProvisionEditForm);
  r.post("/finance/provisions/{id}/edit", rueck("finance"), handleProvisionUpdate);
  // rueck returns an ordinary access rule, so further conditions can be chained to it.
  r.post("/finance/provisions/{id}/dissolve", rueck("finance").fehlendMitMeldung(), handleProvisionDissolve);
  r.post("/finance/provisions/{id}/delete", rueck("finance"), handleProvisionDelete);

  // Recurring booking templates belong to one business each.
  r.get("/finance/dauerbuchungen", Zugang::recht("finance.view"), handleDauerbuchungenList);
  r.get("/finance/dauerbuchungen/new", Zugang::recht("finance"), handleDauerbuchungNew);
  r.get("/finance/dauerbuchungen/{id}/edit", Zugang::recht("finance").datensatzVon("dauerbuchung", "id"),
        handleDauerbuchungEdit);
  // The path holds no id, so the route has no record to check; which template and which business
  // are meant is known only to the handler.
  r.post("/finance/dauerbuchungen/save", Zugang::recht("finance"), handleDauerbuchungSave);
  r.post("/finance/dauerbuchungen/{id}/delete", Zugang::recht("finance").datensatzVon("dauerbuchung", "id"),
         handleDauerbuchungDelete);
  r.post("/finance/dauerbuchungen/{id}/book",
         Zugang::recht("finance").datensatzVon("dauerbuchung", "id").fehlendMitMeldung(),
         handleDauerbuchungBook);
  // Concerns whatever is due and not one template, so here too only the right can be checked at
  // this point.
  r.post("/finance/dauerbuchungen/book-due", Zugang::recht("finance"), handleDauerbuchungenBookDue);

  // Fixed assets belong to one business each; the JSON helpers of the form
  // answer only for the user's businesses.
  r.get("/finance/assets", Zugang::recht("finance.view"), handleAssetsList);
  r.get("/finance/assets/new", Zugang::recht("finance"), handleAssetNewForm);
  r.post("/finance/assets/new", Zugang::recht("finance"), handleAssetCreate);
  // These three answer while the form is being filled in and stand before /finance/assets/{id},
  // whose shape their paths share.
  r.get("/finance/assets/supplier-search", Zugang::recht("finance"), handleAssetSupplierSearch);
  r.get("/finance/assets/supplier-invoices", Zugang::recht("finance"), handleAssetSupplierInvoices);
  r.get("/finance/assets/invoice-items", Zugang::recht("finance"), handleAssetInvoiceItems);
  r.get("/finance/assets/{id}", Zugang::recht("finance.view").datensatzVon("asset", "id"), handleAssetView);
  r.get("/finance/assets/{id}/edit", Zugang::recht("finance").datensatzVon("asset", "id"), handleAssetEditForm);
  r.post("/finance/assets/{id}/edit", Zugang::recht("finance").datensatzVon("asset", "id"), handleAssetUpdate);
  r.get("/finance/assets/{id}/invoice", Zugang::recht("finance.view").datensatzVon("asset", "id"),
        handleAssetInvoiceDownload);
  r.post("/finance/assets/{id}/dispose", Zugang::recht("finance").datensatzVon("asset", "id"), handleAssetDispose);
  r.post("/finance/assets/{id}/valuations", Zugang::recht("finance").datensatzVon("asset", "id"),
         handleAssetValuationAdd);
  // The id is that of a valuation, not of an asset. With the kind "asset" the number would be
  // looked up among the assets and could hit one of another business.
  r.post("/finance/valuations/{id}/delete", Zugang::recht("finance").datensatzVon("asset_valuation", "id"),
         handleAssetValuationDelete);

  // Depreciation and the registers count the assets of the user's
  // businesses; a business named in the request must be one of them.
  r.get("/finance/afa", Zugang::recht("finance.view"), handleAfa);
  // Showing the depreciation needs only finance.view; posting it needs finance.
  r.post("/finance/afa/post", Zugang::recht("finance"), handleAfaPost);
  r.get("/finance/asset-register", Zugang::recht("finance.view"), handleAssetRegister);
  // The PDF and ODS forms ask for the same right as the page they are made from.
  r.get("/finance/asset-register/pdf", Zugang::recht("finance.view"), handleAssetRegisterPdf);
  r.get("/finance/asset-register/ods", Zugang::recht("finance.view"), handleAssetRegisterOds);
  r.get("/finance/gwg-verzeichnis/ods", Zugang::recht("finance.view"), handleGWGVerzeichnisOds);

  // Cost centres are shared; their figures count the user's businesses.
  // Cost centres serve every business: changed only without business
  // restriction.
  const auto kst = [](const char* recht) { return Zugang::recht(recht).datensatzVon("cost_center", "id"); };
  r.get("/costcenters", Zugang::recht("costcenters.view"), handleCostCentersList);
  // The empty form carries the same rule as its submission, so whoever can open it can also send
  // it.
  r.get("/costcenters/new", Zugang::recht("costcenters").einrichtung("cost_centers"), handleCostCenterNewForm);
  r.post("/costcenters/new", Zugang::recht("costcenters").einrichtung("cost_centers"), handleCostCenterCreate);
  // From here on the path names a cost centre, and kst adds its record check to the right. Page
  // and export share costcenters.view; both edit entries need costcenters.
  r.get("/costcenters/{id}", kst("costcenters.view"), handleCostCenterView);
  r.get("/costcenters/{id}/export", kst("costcenters.view"), handleCostCenterExport);
  r.get("/costcenters/{id}/edit", kst("costcenters"), handleCostCenterEditForm);
  r.post("/costcenters/{id}/edit", kst("costcenters"), handleCostCenterUpdate);
}

}  // namespace kh::web
