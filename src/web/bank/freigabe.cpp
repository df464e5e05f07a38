/*
 * Decides which bank accounts a request may touch and turns it away before its handler when it
 * names another one. bankFreigabe works out the reachable accounts and keeps them on the request,
 * so later checks and list queries of that request share one result. bankZugriffPruefen gathers
 * account ids from the path and from the query or form, turning runs and lines into their account
 * first: a line leads to its run, a run to its account. An id of 0 stands for a record that is not
 * there.
 */
#include "web/bank/freigabe.h"

#include <algorithm>
#include <any>
#include <vector>

#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/datensatz_betrieb.h"
#include "betriebe/stamm/zugriff.h"
#include "common/error.h"
#include "common/strings.h"
#include "finance/bankimport/bankimport.h"
#include "finance/bankimport/bankkonten.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

constexpr const char* kFreigabeSchluessel = "kh.bankFreigabe";

}  // namespace

std::string BankFreigabe::sql(std::string_view spalte) const {
  if (!Beschraenkt) return "";
  // An empty set would give "IN ()", a syntax error on MariaDB, and leaving the condition out
  // would show every account.
  if (Konten.empty()) return " AND 1=0";
  std::string out = " AND " + std::string(spalte) + " IN (";
  bool erstes = true;
  for (int64_t id : Konten) {
    if (!erstes) out += ", ";
    erstes = false;
    out += std::to_string(id);
  }
  return out + ")";
}

int64_t vorgewaehltesBankkonto(Server& s, const httpd::Request& r, const std::vector<finance::BankAccount>& konten) {
  if (konten.empty()) return 0;
  if (konten.size() == 1) return konten.front().ID;
  // The main account of a business need not be among the given ones, so it counts only when found
  // there; 0 never does.
  const auto unter = [&](int64_t id) {
    return id > 0 && std::any_of(konten.begin(), konten.end(), [&](const finance::BankAccount& a) { return a.ID == id; });
  };
  int64_t haupt = 0;
  try {
    haupt = currentBetrieb(s, r).MainDBBankAccountID.value_or(0);
  } catch (const KeinAktuellerBetrieb&) {
    // no business worked on: the account marked as the default
    haupt = 0;
  }
  if (unter(haupt)) return haupt;
  for (const auto& a : konten)
    if (a.IsDefault && a.IsActive) return a.ID;
  return 0;
}

const BankFreigabe& bankFreigabe(Server& s, httpd::Request& r) {
  // The pointer form of any_cast gives null for a value of another type, and the accounts are then
  // read anew.
  if (const std::any* v = r.value(kFreigabeSchluessel))
    if (const auto* f = std::any_cast<BankFreigabe>(v)) return *f;
  BankFreigabe f;
  if (!alleBankkonten(s, r)) {
    const auto betriebe = allowedBetriebIDsForRequest(s, r);
    // The flag is what tells "none" from "all": with it set, an empty Konten reaches nothing;
    // without it, Konten is not looked at.
    f.Beschraenkt = true;
    // the accounts tied to his businesses, as the bank accounts' table
    // declares the tie for every list and check
    for (int64_t id : betriebe::NutzbareIDs(s.DB, "bank_accounts", betriebe)) f.Konten.insert(id);
  }
  r.setValue(kFreigabeSchluessel, std::move(f));
  // Refers to the copy kept on the request, not to the local f, so the result is valid only while
  // the request holds that value.
  return *std::any_cast<BankFreigabe>(r.value(kFreigabeSchluessel));
}

int64_t bankKontoDesLaufs(Server& s, int64_t importID) {
  if (importID <= 0) return 0;
  try {
    return s.BankImports->GetImport(importID).BankAccountID;
  } catch (const NotFound&) {
    // no such run: it belongs to no account
    return 0;
  }
}

int64_t bankKontoDerZeile(Server& s, int64_t txID) {
  if (txID <= 0) return 0;
  try {
    return bankKontoDesLaufs(s, s.BankImports->GetTransaction(txID).ImportID);
  } catch (const NotFound&) {
    // no such line: it belongs to no account
    return 0;
  }
}

bool bankLaufDesFormulars(Server& s, httpd::Request& r, httpd::Response& w) {
  // Called for its effect on r.form, which is then read directly to see every value of a repeated
  // field.
  r.formValue("import_id");  // parses the form once
  auto it = r.form.find("import_id");
  if (it == r.form.end()) return true;
  try {
    for (const auto& v : it->second)
      if (const int64_t lauf = formSchluessel(v); lauf > 0) s.BankImports->GetImport(lauf);
  } catch (const NotFound&) {
    nichtGefunden(w);
    return false;
  } catch (const std::exception&) {
    fehlerAntwort(s, w, r, "Importlauf prüfen");
    return false;
  }
  return true;
}

bool bankZugriffPruefen(Server& s, httpd::Request& r, httpd::Response& w, bool mitFormular) {
  try {
    // A change of a statement line that is not there is answered here,
    // whoever asks: its handler would report a done change of nothing.
    if (r.method == "POST")
      if (const auto tx = r.pathInt("txId"); tx && bankKontoDerZeile(s, *tx) == 0) {
        nichtGefunden(w);
        return false;
      }
    const BankFreigabe& f = bankFreigabe(s, r);
    if (!f.Beschraenkt) return true;
    std::vector<int64_t> konten;
    // The same path value is an account or a run depending on the prefix:
    // "/finance/bank-import/12" adds the account of run 12, not account 12.
    if (const auto id = r.pathInt("id"); id && *id > 0) {
      if (r.path.starts_with("/finance/bank-accounts/")) konten.push_back(*id);
      else if (r.path.starts_with("/finance/bank-import/")) konten.push_back(bankKontoDesLaufs(s, *id));
    }
    if (const auto id = r.pathInt("txId"); id && *id > 0) konten.push_back(bankKontoDerZeile(s, *id));
    // Gives all values of a name, so a second one cannot slip past the check. Without form the
    // body stays unread for the handler.
    auto werte = [&](const std::string& name) -> std::vector<std::string> {
      if (!mitFormular) {
        auto it = r.query().find(name);
        return it == r.query().end() ? std::vector<std::string>{} : it->second;
      }
      r.formValue(name);  // parses the form once
      auto it = r.form.find(name);
      return it == r.form.end() ? std::vector<std::string>{} : it->second;
    };
    for (const char* feld : {"bank_account_id", "konto"})
      for (const auto& v : werte(feld))
        if (const int64_t id = formGanzzahl(v); id > 0) konten.push_back(id);
    for (const auto& v : werte("import_id"))
      if (const int64_t id = formGanzzahl(v); id > 0) konten.push_back(bankKontoDesLaufs(s, id));
    for (const char* feld : {"tx_id", "tx_ids[]"})
      for (const auto& v : werte(feld))
        if (const int64_t id = formGanzzahl(v); id > 0) konten.push_back(bankKontoDerZeile(s, id));
    // With Konten {3} and the collected ids 3, 0 and 5, the first is allowed, the second skipped
    // and the third answered with 403.
    for (int64_t k : konten) {
      // a record that does not exist is left to the handler's 404
      if (k > 0 && !f.erlaubt(k)) {
        httpd::httpError(w, "Keine Berechtigung für dieses Bankkonto.", 403);
        return false;
      }
    }
    return true;
  } catch (const std::exception&) {
    // A failed lookup refuses as well: false keeps bankGeprueft from running the handler.
    fehlerAntwort(s, w, r, "Bankkonto-Zugriff prüfen");
    return false;
  }
}

}  // namespace kh::web
