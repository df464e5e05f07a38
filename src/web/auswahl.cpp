#include "web/auswahl.h"

#include "betriebe/stamm/datensatz_betrieb.h"
#include "finance/accounts.h"
#include "finance/bankimport/bankkonten.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"

namespace kh::web {

std::optional<std::set<int64_t>> nutzbareIDs(Server& s, const httpd::Request& r, std::string_view tabelle) {
  const auto f = allowedBetriebIDsForRequest(s, r);
  if (!f.Restricted) return std::nullopt;
  const auto ids = betriebe::NutzbareIDs(s.DB, tabelle, f);
  return std::set<int64_t>(ids.begin(), ids.end());
}

bool auswahlErlaubt(Server& s, httpd::Response& w, const httpd::Request& r, std::string_view tabelle, int64_t id) {
  if (id <= 0) return true;
  const auto f = allowedBetriebIDsForRequest(s, r);
  if (!f.Restricted) return true;
  std::optional<bool> ok;
  try {
    ok = betriebe::ZeileNutzbar(s.DB, tabelle, f, id);
  } catch (const std::exception&) {
    fehlerAntwort(s, w, const_cast<httpd::Request&>(r), "Betriebsprüfung " + std::string(tabelle) + " " + std::to_string(id));
    return false;
  }
  if (!ok || *ok) return true;
  httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
  return false;
}

std::set<int64_t> fremdeSachkonten(Server& s, const httpd::Request& r) {
  const auto f = allowedBetriebIDsForRequest(s, r);
  if (!f.Restricted) return {};
  auto out = finance::AccountRepository(s.DB).AssignedOnlyOutside(f.IDs);
  // and the ledger accounts named after another business's bank account
  out.merge(s.BankAccounts->ChartAccountsTiedOnlyElsewhere(f.IDs));
  return out;
}

std::vector<finance::Account> sachkontenZurWahl(Server& s, const httpd::Request& r, bool nurAktive) {
  auto konten = finance::AccountRepository(s.DB).List(nurAktive);
  const auto fremd = fremdeSachkonten(s, r);
  std::erase_if(konten, [&](const finance::Account& a) { return fremd.count(a.ID) > 0; });
  return konten;
}

std::vector<finance::BankAccount> bankkontenZurWahl(Server& s, const httpd::Request& r) {
  auto konten = s.BankAccounts->List();
  nurNutzbare(nutzbareIDs(s, r, "bank_accounts"), konten, [](const finance::BankAccount& b) { return b.ID; });
  return konten;
}

}  // namespace kh::web
