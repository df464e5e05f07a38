#include "web/buchhaltung/routen.h"

#include "web/buchhaltung/buchung_ansicht.h"
#include "web/buchhaltung/buchung_neu.h"
#include "web/buchhaltung/journal.h"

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
}

}  // namespace kh::web
