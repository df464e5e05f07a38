// The maintenance modes that end after start-up.
#include <cstdio>
#include <string>

#include "cmd/kontorbuchhaus/listener.h"
#include "common/error.h"
#include "common/strings.h"
#include "db/db.h"
#include "finance/kontenrahmen.h"

namespace kh::cmd {

void runInstallChartFrame(const db::DB& db, const std::string& driver, const std::string& chart) {
  if (chart != "skr03" && chart != "skr04") throw Error("unbekannter Kontenrahmen " + quote(chart) + " (skr03 oder skr04)");
  int64_t n = 0;
  try {
    n = db.queryRow("SELECT COUNT(*) FROM `chart_of_accounts`").get<int64_t>(0);
  } catch (const std::exception&) {
    rethrowWrapped("Kontenrahmen konnte nicht geprüft werden");
  }
  if (n > 0) {
    std::printf("Datenbank enthält bereits %lld Konten - Kontenrahmen wird nicht erneut eingespielt.\n", (long long)n);
    return;
  }
  finance::ImportErgebnis r;
  try {
    r = finance::ImportChartOfAccounts(db, driver, chart);
  } catch (const std::exception&) {
    rethrowWrapped("Kontenrahmen " + toUpper(chart) + " konnte nicht eingespielt werden");
  }
  try {
    db.exec("UPDATE `settings` SET `value` = ? WHERE `key` = 'chart_frame'", {chart});
  } catch (const std::exception&) {
    rethrowWrapped("Kontenrahmen-Einstellung konnte nicht gesetzt werden");
  }
  std::printf("Kontenrahmen %s eingespielt (%lld Konten).\n", toUpper(chart).c_str(), (long long)r.neu);
}

}  // namespace kh::cmd
