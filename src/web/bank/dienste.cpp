#include "web/bank/dienste.h"

#include "common/error.h"
#include "common/log.h"
#include "common/uhr.h"
#include "finance/accounts.h"
#include "money/money.h"
#include "settings/settings.h"
#include "web/buchhaltung/buchung_werte.h"
#include "web/server.h"

namespace kh::web {

std::string kontoBezeichnung(Server& s, int64_t accountID) {
  if (accountID <= 0) return "";
  try {
    return kontoLabelVon(s.Accounts->Get(accountID));
  } catch (const NotFound&) {
    return "#" + std::to_string(accountID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Konto " + std::to_string(accountID) + " lesen: " + e.what());
    return "#" + std::to_string(accountID);
  }
}

double bankImportStandardSatz(Server& s) {
  try {
    const std::string heute = uhr::heuteISO();
    auto z = s.DB.queryOpt("SELECT `rate` FROM `tax_rates` WHERE `is_active` = 1 AND `rate` > 0 AND (`valid_from` IS "
                           "NULL OR `valid_from` <= ?) AND (`valid_to` IS NULL OR `valid_to` >= ?) ORDER BY "
                           "`is_default` DESC, `rate` DESC LIMIT 1",
                           {heute, heute});
    if (z) return money::RoundN(z->get<double>(0), 2);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Standardsteuersatz: ") + e.what());
  }
  return 19;
}

int64_t bankImportDefaultVatAccountID(Server& s) {
  try {
    const int64_t gesetzt = std::atoll(settings::Get(s.DB, "vat_default_account_id", "0").c_str());
    if (gesetzt > 0 && s.DB.queryOpt("SELECT 1 FROM `chart_of_accounts` WHERE `id` = ? AND `is_active` = 1", {gesetzt}))
      return gesetzt;
    auto z = s.DB.queryOpt(
        "SELECT `id` FROM `chart_of_accounts` WHERE `is_active` = 1 AND (`name` LIKE '%Umsatzsteuer%' OR `name` LIKE "
        "'%Vorsteuer%') AND `name` NOT LIKE '%orjahr%' AND `name` NOT LIKE '%orderung%' AND `name` NOT LIKE "
        "'%orauszahlung%' AND `name` NOT LIKE '%erbindlichkeit%' AND `name` NOT LIKE '%innergemeinschaftlich%' AND "
        "`name` NOT LIKE '%13b%' AND `name` NOT LIKE '%Einfuhr%' ORDER BY `account_number` LIMIT 1");
    if (z) return z->get<int64_t>(0);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Steuerkonto der Voreinstellung: ") + e.what());
  }
  return 0;
}

std::string bankImportKanal(Server& s, int64_t importID, std::map<int64_t, std::string>& cache) {
  if (auto it = cache.find(importID); it != cache.end()) return it->second;
  std::string kanal = "bank";
  try {
    auto z = s.DB.queryOpt("SELECT COALESCE(ba.`account_type`, 'bank') FROM `bank_imports` bi JOIN `bank_accounts` ba "
                           "ON ba.`id` = bi.`bank_account_id` WHERE bi.`id` = ?",
                           {importID});
    if (z && z->get<std::string>(0) == "paypal") kanal = "paypal";
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Kontoart des Importlaufs: ") + e.what());
  }
  cache[importID] = kanal;
  return kanal;
}

}  // namespace kh::web
