/*
 * Looks up ledger labels, VAT defaults and the channel of an import run for the bank pages. Each
 * lookup catches its own failures and returns a fallback value, so a failed read does not stop the
 * page that asked.
 */
#include "web/bank/dienste.h"

#include "common/error.h"
#include "common/log.h"
#include "common/uhr.h"
#include "betriebe/stamm/kontenwahl.h"
#include "finance/accounts.h"
#include "finance/bankimport/zeilen_abgleich.h"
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
    // An account that no longer exists is an expected case and stays out of the log; other read
    // errors are logged below.
    return "#" + std::to_string(accountID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Konto " + std::to_string(accountID) + " lesen: " + e.what());
    return "#" + std::to_string(accountID);
  }
}

double bankImportStandardSatz(Server& s) {
  try {
    const std::string heute = uhr::heuteISO();
    // Without a rate for today the code falls through to 19 silently; only an exception is logged.
    if (auto z = betriebe::VorgabesatzAm(s.DB, heute)) return money::RoundN(*z, 2);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Standardsteuersatz: ") + e.what());
  }
  return 19;
}

int64_t bankImportDefaultVatAccountID(Server& s) {
  try {
    // Text that is no number becomes 0 here and leads to the first VAT account.
    const int64_t gesetzt = std::atoll(settings::Get(s.DB, "vat_default_account_id", "0").c_str());
    if (gesetzt > 0 && betriebe::KontoIstAktiv(s.DB, gesetzt)) return gesetzt;
    return betriebe::ErstesSteuerkonto(s.DB);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Steuerkonto der Voreinstellung: ") + e.what());
  }
  return 0;
}

std::string bankImportKanal(Server& s, int64_t importID, std::map<int64_t, std::string>& cache) {
  if (auto it = cache.find(importID); it != cache.end()) return it->second;
  std::string kanal = "bank";
  try {
    if (finance::KontoartDesImportlaufs(s.DB, importID) == "paypal") kanal = "paypal";
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Kontoart des Importlaufs: ") + e.what());
  }
  // The fallback "bank" is cached too, so a failing run is read and logged once per cache.
  cache[importID] = kanal;
  return kanal;
}

}  // namespace kh::web
