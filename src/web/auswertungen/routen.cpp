#include "web/auswertungen/routen.h"

#include "web/auswertungen/audit_export.h"
#include "web/auswertungen/bwa.h"
#include "web/auswertungen/reports.h"
#include "web/auswertungen/statistics.h"

namespace kh::web {

void auswertungenRouten(Routen& r) {
  // The reports read the ledger of the user's businesses; net worth and
  // inventory, valued over the whole installation, refuse a restricted user.
  r.get("/reports", Zugang::recht("reports.finance"), handleReportsIndex);
  r.get("/reports/annual", Zugang::recht("reports.finance"), handleReportsAnnual);
  r.get("/reports/annual/download", Zugang::recht("reports.finance"), handleReportsAnnualDownload);
  r.get("/reports/euer-all", Zugang::recht("reports.finance"), handleReportsEuerAll);
  r.get("/reports/vermoegen", Zugang::recht("reports.finance"), handleReportsVermoegen);
  r.get("/reports/vermoegen/pdf", Zugang::recht("reports.finance"), handleReportsVermoegenPdf);
  r.get("/reports/inventory", Zugang::recht("reports.finance"), handleReportsInventory);
  // The audit export covers every business: the start refuses restricted
  // users. It writes missing invoice files and runs for minutes, so it is a
  // post with the form's token, which never stands in an address.
  r.post("/reports/audit-export", Zugang::recht("reports.finance"), handleReportsAuditExport);
  r.get("/reports/audit-export", Zugang::recht("reports.finance"), handleReportsAuditExportSeite);
  r.get("/reports/audit-export/status", Zugang::recht("reports.finance"), handleReportsAuditExportStatus);
  r.get("/reports/audit-export/download", Zugang::recht("reports.finance"), handleReportsAuditExportDownload);

  // The business parameter is checked against the user's businesses by the
  // handler itself: it also takes "all" and tax-group keys.
  r.get("/betriebe/statistics", Zugang::recht("betriebe_statistics"), handleStatistics);
  r.get("/betriebe/statistics/pdf", Zugang::recht("betriebe_statistics"), handleStatisticsPdf);
  r.get("/betriebe/statistics/ods", Zugang::recht("betriebe_statistics"), handleStatisticsOds);
  r.get("/betriebe/statistics/bwa.ods", Zugang::recht("betriebe_statistics"), handleBwaOds);
  r.get("/betriebe/statistics/bwa.pdf", Zugang::recht("betriebe_statistics"), handleBwaPdf);
}

}  // namespace kh::web
