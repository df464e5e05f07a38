/*
 * Turns account queries into picker entries, narrows them to what one business may use, and
 * proposes revenue and VAT accounts per tax rate. betriebRevenueRateRows brings these parts
 * together: it collects the rates, overlays the stored accounts and fills the gaps from the
 * default lookups, passing each proposal through the set of nichtFuerBetrieb. The lookups try the
 * standard number of the configured chart frame first and fall back to searches by report key. No
 * state is kept between calls, and the id 0 stands for no account.
 */
#include "web/betriebe/konten_auswahl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include <boost/json.hpp>

#include "betriebe/stamm/datensatz_betrieb.h"
#include "betriebe/stamm/zugriff.h"
#include "common/log.h"
#include "httpd/json.h"
#include "common/strings.h"
#include "betriebe/stamm/kontenwahl.h"
#include "finance/accounts.h"
#include "finance/kontenfindung.h"
#include "finance/kontenlisten.h"
#include "settings/settings.h"
#include "settings/vat.h"

namespace kh::web {
namespace {

// Compares with a tolerance because the rate is a double: 19.004 counts as 19, 19.5 does not.
bool satzPasst(double rate, double standard) { return rate > standard - 0.01 && rate < standard + 0.01; }

// Two fixed decimals give one text per rate, 7 becoming "7.00" and 10.75 staying "10.75". Valid
// rates and stored accounts are matched by this text, so both sides must build it here.
std::string satzSchluessel(double rate) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", rate);
  return buf;
}

std::string kontenrahmenAuswahl(const db::DB& db) { return settings::Get(db, "chart_frame", ""); }

// One VAT account by the steps number, stored rate among system accounts,
// any system account, any account, each without intra-EU, reverse-charge
// and import accounts.
int64_t steuerkontoSuchen(const db::DB& db, const std::string& reportKey, const std::string& nummer, double satz) {
  // An empty number means the chart frame has no standard account for the role; the search then
  // starts at the report key.
  if (!nummer.empty())
    if (int64_t id = chartAccountIDByNumber(db, {nummer}); id > 0) return id;
  if (int64_t id = betriebe::SteuerkontoZumSchluessel(db, reportKey, true, satz); id > 0) return id;
  if (int64_t id = betriebe::SteuerkontoZumSchluessel(db, reportKey, true, std::nullopt); id > 0) return id;
  return betriebe::SteuerkontoZumSchluessel(db, reportKey, false, std::nullopt);
}

}  // namespace

accOption alsOption(betriebe::KontoWahl k) {
  accOption o{k.ID, std::move(k.AccountNumber), std::move(k.Name), ""};
  // Built from o, since the strings of k have been moved out by now.
  o.Label = o.AccountNumber + " " + o.Name;
  return o;
}

std::vector<accOption> alsOptionen(std::vector<betriebe::KontoWahl> konten) {
  std::vector<accOption> out;
  out.reserve(konten.size());
  for (auto& k : konten) out.push_back(alsOption(std::move(k)));
  return out;
}

namespace {

boost::json::array skriptOptionen(const std::vector<accOption>& opts) {
  boost::json::array a;
  a.reserve(opts.size());
  // This label puts a dash between number and name, unlike accOption::Label, which joins them with
  // a space.
  for (const auto& o : opts) a.push_back(boost::json::object{{"id", o.ID}, {"label", o.AccountNumber + " – " + o.Name}});
  return a;
}

}  // namespace

std::string kontenListenJSON(const std::vector<std::pair<std::string, std::vector<accOption>>>& listen) {
  boost::json::object o;
  // A name that occurs twice keeps only its last list.
  for (const auto& [name, opts] : listen) o[name] = skriptOptionen(opts);
  return httpd::jsonForScript(o);
}

std::vector<accOption> filterAccountsForBetrieb(const db::DB& db, std::vector<accOption> opts, int64_t betriebID) {
  const finance::AccountRepository konten(db);
  std::set<int64_t> weg = konten.BlockedIDs();
  if (betriebID > 0)
    for (int64_t id : betriebe::NichtWaehlbare(db, "chart_of_accounts", betriebe::BetriebFreigabe::Nur({betriebID})))
      weg.insert(id);
  // Erasing in place keeps the order the caller's list came in.
  std::erase_if(opts, [&](const accOption& o) { return weg.count(o.ID) > 0; });
  return opts;
}

// Collects the ids to withhold because of the business they are kept for. BlockedIDs is not
// consulted here; filterAccountsForBetrieb does that.
std::set<int64_t> nichtFuerBetrieb(const db::DB& db, int64_t betriebID) {
  std::set<int64_t> weg;
  if (betriebID > 0) {
    for (int64_t id : betriebe::NichtWaehlbare(db, "chart_of_accounts", betriebe::BetriebFreigabe::Nur({betriebID})))
      weg.insert(id);
  } else {
    // A business not yet saved is offered the accounts kept for none: those
    // kept for another business stay theirs (it gets its own on saving).
    weg = betriebe::KontenFuerBetriebeBehalten(db);
  }
  return weg;
}

std::vector<accOption> accountsForBetriebForm(const db::DB& db, std::vector<accOption> opts, int64_t betriebID) {
  opts = filterAccountsForBetrieb(db, std::move(opts), betriebID);
  // For a saved business the filter has already removed the ids nichtFuerBetrieb would return, so
  // the second pass matters only for id 0.
  if (betriebID > 0) return opts;
  const std::set<int64_t> weg = nichtFuerBetrieb(db, betriebID);
  std::erase_if(opts, [&](const accOption& o) { return weg.count(o.ID) > 0; });
  return opts;
}

std::vector<accOption> mainDbInputVatAccounts(const db::DB& db) {
  auto l = alsOptionen(betriebe::VorsteuerkontenNachArtOderNummer(db));
  // Only when no account is found by kind or number does the picker widen to the active asset
  // accounts.
  if (!l.empty()) return l;
  return alsOptionen(betriebe::AktiveKontenDesTyps(db, "asset"));
}

std::vector<accOption> mainDbOutputVatAccounts(const db::DB& db) {
  auto l = alsOptionen(betriebe::UmsatzsteuerkontenNachArtOderNummer(db));
  if (!l.empty()) return l;
  return alsOptionen(betriebe::AktiveKontenDesTyps(db, "liability"));
}

std::vector<accOption> mainDbLiquidityAccounts(const db::DB& db) {
  std::vector<accOption> out;
  for (auto& k : finance::Zahlungskonten(db)) {
    accOption o{k.ID, std::move(k.Nummer), std::move(k.Name), ""};
    o.Label = o.AccountNumber + " " + o.Name;
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<accOption> betriebePaymentAccountOptions(const db::DB& db, int64_t betriebID) {
  std::vector<accOption> out;
  // Ids already offered. An account that is both a money account and the ledger account of a bank
  // account appears once, at its place in the first list.
  std::set<int64_t> da;
  for (auto& o : accountsForBetriebForm(db, mainDbLiquidityAccounts(db), betriebID))
    if (da.insert(o.ID).second) out.push_back(std::move(o));
  // the ledger accounts of active bank accounts are always offered, but not
  // one kept for another business: a booking of this one would refuse it
  for (auto& o : accountsForBetriebForm(db, alsOptionen(betriebe::SachkontenAktiverBankkonten(db)), betriebID))
    if (da.insert(o.ID).second) out.push_back(std::move(o));
  return out;
}

int64_t betriebBankSachkonto(const db::DB& db, int64_t betriebID) {
  try {
    return betriebe::BankSachkontoDesBetriebs(db, betriebID);
  } catch (const std::exception& e) {
    // The caller sees the same 0 as for a business without a bank account, so the log is the only
    // place where the failure shows.
    log::line(log::kWarnung, "Bank-Sachkonto des Betriebs " + std::to_string(betriebID) + ": " + e.what());
    return 0;
  }
}

std::string trimRateLabel(double rate) {
  std::string s = satzSchluessel(rate);
  while (!s.empty() && s.back() == '0') s.pop_back();
  // The dot stops the loop above, so zeros of the whole number survive: "10.00" shrinks to "10."
  // and then to "10", while "7.50" becomes "7.5" and finally "7,5 %".
  if (!s.empty() && s.back() == '.') s.pop_back();
  std::replace(s.begin(), s.end(), '.', ',');
  return s + " %";
}

int64_t chartAccountIDByNumber(const db::DB& db, const std::vector<std::string>& numbers) {
  for (const auto& n : numbers)
    if (int64_t id = betriebe::AktivesKontoMitNummer(db, n); id > 0)
      return id;
  return 0;
}

int64_t defaultRevenueAccountForRate(const db::DB& db, double rate) {
  const std::string rahmen = kontenrahmenAuswahl(db);
  const std::string_view nr = finance::standardKontoNummer(rahmen, finance::Kontorolle::Erloes, rate);
  if (!nr.empty())
    if (int64_t id = chartAccountIDByNumber(db, {std::string(nr)}); id > 0) return id;
  // Without a usable standard account the first one with the sales key is taken, whatever the
  // rate.
  const auto erstes = betriebe::ErstesKontoMitSchluessel(db, "sales");
  return erstes.empty() ? 0 : erstes.front().ID;
}

std::pair<int64_t, int64_t> defaultVatAccountsForRate(const db::DB& db, double rate) {
  const bool r19 = satzPasst(rate, 19), r7 = satzPasst(rate, 7);
  // Only 19 and 7 have proposals; a rate such as 16 gets no VAT accounts from here.
  if (!r19 && !r7) return {0, 0};
  const std::string rahmen = kontenrahmenAuswahl(db);
  const std::string aus(finance::standardKontoNummer(rahmen, finance::Kontorolle::Umsatzsteuer, rate));
  const std::string ein(finance::standardKontoNummer(rahmen, finance::Kontorolle::Vorsteuer, rate));
  // A rate within the tolerance is searched by its nominal value, so 19.004 looks for 19.
  const double satz = r19 ? 19 : 7;
  return {steuerkontoSuchen(db, "vat", aus, satz), steuerkontoSuchen(db, "input_vat", ein, satz)};
}

std::vector<vatRateRow> betriebRevenueRateRows(const db::DB& db, int64_t betriebID) {
  std::map<std::string, double> saetze;
  const std::string heute = settings::heute();
  // Keyed by text, so rates that agree to two decimals make one row, and emplace keeps the first
  // of them.
  for (double r : betriebe::SteuersaetzeDesBetriebsAm(db, betriebID, heute))
    if (r > 0) saetze.emplace(satzSchluessel(r), r);
  if (saetze.empty()) saetze = {{"19.00", 19}, {"7.00", 7}};
  // Added after the check for an empty map; earlier, it would keep the 19 and 7 defaults from ever
  // applying.
  saetze["0.00"] = 0;
  std::vector<std::pair<std::string, double>> reihe(saetze.begin(), saetze.end());
  // The map orders its keys as text, where "7.00" comes after "19.00", hence the sort by number.
  std::sort(reihe.begin(), reihe.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  struct gespeichert {
    int64_t aus = 0, ein = 0, erloes = 0, eu = 0;
  };
  std::map<std::string, gespeichert> vorhanden;
  if (betriebID > 0) {
    for (const auto& k : betriebe::SatzkontenDesBetriebs(db, betriebID))
      vorhanden[satzSchluessel(k.Rate)] = {k.OutputID, k.InputID, k.RevenueID, k.EUInputID};
  }

  // An unset chart frame reads as "" and so gets the SKR03 numbers below.
  const bool skr04 = kontenrahmenAuswahl(db) == "skr04";
  // A suggestion is an account the business may choose: not one kept for
  // another business (a new business gets its own when it is saved).
  const std::set<int64_t> fremd = nichtFuerBetrieb(db, betriebID);
  auto angeboten = [&](int64_t id) { return id > 0 && !fremd.count(id) ? id : int64_t(0); };
  std::vector<vatRateRow> out;
  for (const auto& [key, rate] : reihe) {
    vatRateRow z;
    z.Key = key;
    z.Rate = rate;
    z.IsFree = rate <= 0;
    z.Label = z.IsFree ? "umsatzsteuerfrei" : trimRateLabel(rate);
    // Starts with zeros, so a rate without a stored row takes the proposals throughout.
    gespeichert g;
    if (auto it = vorhanden.find(key); it != vorhanden.end()) g = it->second;
    // A stored account wins and is shown as it is; only a proposal goes through angeboten.
    z.RevenueID = g.erloes > 0 ? g.erloes : angeboten(defaultRevenueAccountForRate(db, rate));
    if (rate > 0) {
      std::pair<int64_t, int64_t> vorschlag{0, 0};
      // Looked up only if one side is missing. With a stored output account and no input account,
      // only the input side takes its proposal.
      if (g.aus <= 0 || g.ein <= 0) vorschlag = defaultVatAccountsForRate(db, rate);
      z.OutputID = g.aus > 0 ? g.aus : angeboten(vorschlag.first);
      z.InputID = g.ein > 0 ? g.ein : angeboten(vorschlag.second);
      z.EUInputID = g.eu;
      std::string nummer;
      if (satzPasst(rate, 19)) {
        nummer = skr04 ? "1404" : "1574";
        z.EUOutputSuggestion = skr04 ? "SKR04 3804" : "SKR03 1774";
      } else if (satzPasst(rate, 7)) {
        nummer = skr04 ? "1402" : "1572";
        z.EUOutputSuggestion = skr04 ? "SKR04 3802" : "SKR03 1772";
      }
      // nummer stays empty for rates other than 19 and 7, which leaves both EU suggestions blank
      // and the stored EU account as it is.
      if (!nummer.empty()) {
        z.EUInputSuggestion = (skr04 ? "SKR04 " : "SKR03 ") + nummer;
        if (z.EUInputID <= 0) z.EUInputID = angeboten(chartAccountIDByNumber(db, {nummer}));
      }
    }
    out.push_back(std::move(z));
  }
  return out;
}

}  // namespace kh::web
