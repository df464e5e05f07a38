#include "web/buchhaltung/routen.h"

#include "web/buchhaltung/berichte.h"
#include "web/buchhaltung/buchung_ansicht.h"
#include "web/buchhaltung/buchungsbelege.h"
#include "web/buchhaltung/buchung_neu.h"
#include "web/buchhaltung/journal.h"
#include "web/buchhaltung/konten.h"
#include "web/buchhaltung/kostenstellen.h"
#include "web/buchhaltung/rueckstellungen.h"

namespace kh::web {

void buchhaltungRouten(Routen& r) {
  r.get("/finance", Zugang::recht("finance.view"), handleFinanceJournal);
  r.get("/finance/journal/export", Zugang::recht("finance.view"), handleFinanceJournalExport);
  r.get("/finance/bookings/new", Zugang::recht("finance"), handleBookingNewForm);
  r.get("/finance/bookings/paper-receipt-preview", Zugang::recht("finance"), handleBookingPaperReceiptPreview);
  r.post("/finance/bookings/new", Zugang::recht("finance"), handleBookingCreate);
  r.get("/finance/cashbook-entry", Zugang::recht("finance"), handleCashbookEntry);
  r.get("/finance/bookings/{id}", Zugang::recht("finance.view").datensatzVon("booking", "id"), handleBookingView);
  r.post("/finance/bookings/{id}/cancel", Zugang::recht("finance").datensatzVon("booking", "id"), handleBookingCancel);
  r.post("/finance/bookings/{id}/korrigieren", Zugang::recht("finance").datensatzVon("booking", "id"),
         handleBookingKorrigieren);

  // The chart is shared by all businesses: no business check.
  r.get("/finance/accounts", Zugang::recht("finance.view"), handleFinanceAccounts);
  r.get("/finance/accounts/new", Zugang::recht("finance"), handleFinanceAccountNewForm);
  r.post("/finance/accounts/new", Zugang::recht("finance"), handleFinanceAccountCreate);
  r.post("/finance/accounts/{id}/delete", Zugang::recht("finance"), handleFinanceAccountDelete);
  r.get("/finance/accounts/{id}/edit", Zugang::recht("finance"), handleFinanceAccountEditForm);
  r.post("/finance/accounts/{id}/edit", Zugang::recht("finance"), handleFinanceAccountUpdate);

  // The fiscal years are shared; the reports, the cash book and the account
  // journal count the bookings of the user's businesses.
  r.get("/finance/fiscal-years", Zugang::recht("finance"), handleFiscalYears);
  r.post("/finance/fiscal-years", Zugang::recht("finance"), handleFiscalYears);
  r.get("/finance/reports/annual", Zugang::recht("reports.finance"), handleFinanceAnnualReport);
  r.get("/finance/reports/balances", Zugang::recht("reports.finance"), handleFinanceBalances);
  r.get("/finance/cashbook", Zugang::recht("finance.view"), handleCashbook);
  r.get("/finance/account-journal", Zugang::recht("finance.view"), handleAccountJournal);
  r.get("/finance/accounts/{id}/journal", Zugang::recht("finance.view"), handleAccountJournalByPath);

  // Receipts: the list filters by the user's businesses in its query; a
  // receipt by path belongs to the business of its booking.
  r.get("/finance/booking-receipts", Zugang::recht("finance.view"), handleBookingReceipts);
  r.post("/finance/bookings/{id}/receipts", Zugang::recht("finance").datensatzVon("booking", "id"), handleReceiptUpload);
  r.get("/finance/receipts/{id}/download", Zugang::recht("finance").datensatzVon("receipt", "id"), handleReceiptDownload);
  r.post("/finance/receipts/{id}/delete", Zugang::recht("finance").datensatzVon("receipt", "id").mitCSRF(),
         handleReceiptDelete);
  r.post("/finance/receipts/{id}/assign-paper", Zugang::recht("finance").datensatzVon("receipt", "id").mitCSRF(),
         handleReceiptAssignPaper);

  // Provisions belong to the installation, not to a business.
  r.get("/finance/provisions", Zugang::recht("finance.view"), handleProvisionsList);
  r.get("/finance/provisions/new", Zugang::recht("finance"), handleProvisionNewForm);
  r.post("/finance/provisions/new", Zugang::recht("finance"), handleProvisionCreate);
  r.get("/finance/provisions/{id}/edit", Zugang::recht("finance"), handleProvisionEditForm);
  r.post("/finance/provisions/{id}/edit", Zugang::recht("finance"), handleProvisionUpdate);
  r.post("/finance/provisions/{id}/dissolve", Zugang::recht("finance"), handleProvisionDissolve);
  r.post("/finance/provisions/{id}/delete", Zugang::recht("finance"), handleProvisionDelete);

  // Cost centres are shared; their figures count the user's businesses.
  r.get("/costcenters", Zugang::recht("costcenters.view"), handleCostCentersList);
  r.get("/costcenters/new", Zugang::recht("costcenters"), handleCostCenterNewForm);
  r.post("/costcenters/new", Zugang::recht("costcenters"), handleCostCenterCreate);
  r.get("/costcenters/{id}", Zugang::recht("costcenters.view"), handleCostCenterView);
  r.get("/costcenters/{id}/export", Zugang::recht("costcenters.view"), handleCostCenterExport);
  r.get("/costcenters/{id}/edit", Zugang::recht("costcenters"), handleCostCenterEditForm);
  r.post("/costcenters/{id}/edit", Zugang::recht("costcenters"), handleCostCenterUpdate);
}

}  // namespace kh::web
