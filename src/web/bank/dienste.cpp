#include "web/bank/dienste.h"

#include "common/error.h"
#include "common/log.h"
#include "finance/accounts.h"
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

}  // namespace kh::web
