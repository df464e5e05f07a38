// EU membership, the German VAT-id form check and the accounts of a
// self-assessment.
#include "betriebe/stamm/umsatzsteuer_eu.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "common/strings.h"
#include "db/db.h"
#include "finance/accounts.h"

namespace kh::betriebe {

namespace {

// The VAT-identifier prefixes of the EU states other than Germany (Greece as
// "EL", Northern Ireland as "XI").
constexpr std::array<const char*, 27> kEUUStIdPraefixe = {"AT", "BE", "BG", "CY", "CZ", "DK", "EE", "EL", "ES",
                                                         "FI", "FR", "HR", "HU", "IE", "IT", "LT", "LU", "LV",
                                                         "MT", "NL", "PL", "PT", "RO", "SE", "SI", "SK", "XI"};

using RcAbfrage = std::function<std::optional<db::Row>(const std::string&, const db::Params&)>;

// The active account of a report key of the kind ("eu_acquisition" or
// "reverse_charge") whose stored rate is the rate; else one of the kind
// without a rate of its own (for 19 % none of another rate, for 7 % none
// of 19 %). Kind and rate are the account's own facts: a renamed account
// keeps both, and a name is only a label.
int64_t rcKontoNachSchluessel(const RcAbfrage& abfrage, const std::string& schluessel, const std::string& art,
                              double satz, bool sieben) {
  // An exact match of the rate goes first. Sorting by number and id makes the choice repeatable
  // when several accounts fit.
  auto r = abfrage(
      "SELECT `id` FROM `chart_of_accounts` WHERE `is_active` = 1 AND `report_key` = ? AND `account_kind` = ? AND "
      "`vat_rate` = ? ORDER BY `account_number`, `id` LIMIT 1",
      {schluessel, art, satz});
  if (r) return r->get<int64_t>(0);
  // COALESCE treats an account without a rate like one with rate 0. For 19 % the rates NULL, 0 and
  // 19 pass, so a 7 % account is never taken; for 7 % everything except 19 passes.
  r = abfrage(std::string("SELECT `id` FROM `chart_of_accounts` WHERE `is_active` = 1 AND `report_key` = ? AND "
                          "`account_kind` = ?") +
                  (sieben ? " AND COALESCE(`vat_rate`, 0) <> 19" : " AND COALESCE(`vat_rate`, 0) IN (0, 19)") +
                  " ORDER BY `account_number`, `id` LIMIT 1",
              {schluessel, art});
  // 0 means that no account was found, and rcKontenSuchen tests for it.
  return r ? r->get<int64_t>(0) : 0;
}

// Finds the input tax and output tax accounts for one rate. For an EU acquisition the input side
// is tried in three steps: the account set for the business, the usual number of the chart, then
// the report key. Other kinds start at the report key, and the output side uses nothing else.
std::optional<ReverseChargeAccountPair> rcKontenSuchen(const RcAbfrage& abfrage, int64_t betriebID,
                                                       const std::string& art, double rate) {
  const bool eu = art == "eu_acquisition";
  // The tolerance absorbs floating-point noise: 19.004 counts as 19, while 16 fits neither rate
  // and ends the search without a pair.
  const bool neunzehn = std::abs(rate - 19) <= 0.01, sieben = std::abs(rate - 7) <= 0.01;
  if (!neunzehn && !sieben) return std::nullopt;
  const std::string kontoart = eu ? "eu_acquisition" : "reverse_charge";
  // The queries compare the rate with "=", so they get the exact 19 or 7 instead of the caller's
  // value.
  const double satz = neunzehn ? 19.0 : 7.0;
  int64_t vorsteuer = 0;
  if (eu) {
    // A missing row, a NULL or a negative id all leave vorsteuer at 0, which starts the next step.
    if (auto r = abfrage("SELECT `eu_input_account_id` FROM `betrieb_vat_accounts` WHERE `betrieb_id` = ? AND "
                         "`vat_rate` = ?",
                         {betriebID, neunzehn ? 19.0 : 7.0});
        r && !r->at(0).isNull())
      vorsteuer = std::max<int64_t>(0, r->get<int64_t>(0));
    if (vorsteuer == 0) {
      std::string rahmen;
      if (auto r = abfrage("SELECT `value` FROM `settings` WHERE `key` = 'chart_frame'", {}))
        rahmen = toLower(trim(r->get<std::string>(0)));
      // Every value other than "skr04", including a missing setting, takes the numbers 1574 and
      // 1572.
      const char* nr = rahmen == "skr04" ? (neunzehn ? "1404" : "1402") : (neunzehn ? "1574" : "1572");
      db::Params p;
      // The call also fills p with the values for its placeholders, so it has to run before the
      // query.
      const std::string sql = finance::KontoNachNummerSQL("c.`id`", betriebID, nr, true, p);
      if (auto r = abfrage(sql, p)) vorsteuer = r->get<int64_t>(0);
    }
  }
  if (vorsteuer == 0) vorsteuer = rcKontoNachSchluessel(abfrage, "input_vat", kontoart, satz, sieben);
  const int64_t ust = rcKontoNachSchluessel(abfrage, "vat", kontoart, satz, sieben);
  // A self-assessment books both sides, so one account without the other counts as none.
  if (vorsteuer <= 0 || ust <= 0) return std::nullopt;
  return ReverseChargeAccountPair{vorsteuer, ust, eu ? "innergemeinschaftlicher Erwerb" : "Reverse Charge § 13b UStG"};
}

}  // namespace

// Compares exactly and expects upper case. "DE" gives false, and Greece is known here only as
// "EL", not "GR".
bool IstEUUStIdPraefix(const std::string& praefix) {
  return std::find_if(kEUUStIdPraefixe.begin(), kEUUStIdPraefixe.end(),
                      [&](const char* p) { return praefix == p; }) != kEUUStIdPraefixe.end();
}

// Accepts Greece under its country code "GR" as well as its VAT prefix "EL". Case and surrounding
// blanks do not matter: " gr " is true.
bool IsEUCountry(const std::string& code) {
  const std::string c = toUpper(trim(code));
  return c == "DE" || c == "GR" || IstEUUStIdPraefix(c);
}

// Checks the form only, with no check digit and no lookup. Separators are dropped first: "de
// 123.456.789" becomes "DE123456789", which has the required 11 characters. Letters survive that
// step, so "DE12345678A" has the right length and fails in the digit loop.
bool GermanVATIDLooksPlausible(const std::string& vatID) {
  std::string s;
  for (char c : toUpper(trim(vatID)))
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) s += c;
  if (s.size() != 11 || s.compare(0, 2, "DE") != 0) return false;
  for (size_t i = 2; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Runs the lookup on the caller's session, so it reads within whatever that session has open. The
// overload below does the same search on the database handle; the rules are shared in
// rcKontenSuchen.
std::optional<ReverseChargeAccountPair> ReverseChargeAccounts(db::Session& s, int64_t betriebID,
                                                              const std::string& art, double rate) {
  return rcKontenSuchen([&](const std::string& sql, const db::Params& p) { return s.queryOpt(sql, p); }, betriebID,
                        art, rate);
}

std::optional<ReverseChargeAccountPair> ReverseChargeAccounts(const db::DB& db, int64_t betriebID,
                                                              const std::string& art, double rate) {
  return rcKontenSuchen([&](const std::string& sql, const db::Params& p) { return db.queryOpt(sql, p); }, betriebID,
                        art, rate);
}

}  // namespace kh::betriebe
