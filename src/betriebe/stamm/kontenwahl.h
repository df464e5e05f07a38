#pragma once
// The reads behind the account pickers of the business form: accounts by
// kind as (id, number, name), the business's stored accounts per VAT rate
// and the VAT rates it offers. A failing read is passed on, so that a form
// never offers an empty list whose save would drop the stored choices.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

// One account as a picker shows it.
struct KontoWahl {
  int64_t ID = 0;
  std::string AccountNumber;
  std::string Name;
};

// Active input-VAT accounts (by report key, or number 157…/140…), by
// number.
std::vector<KontoWahl> VorsteuerkontenNachArtOderNummer(const db::DB& db);
// Active output-VAT and VAT-prepayment accounts (by report key, or number
// 177…/380…–384…), by number.
std::vector<KontoWahl> UmsatzsteuerkontenNachArtOderNummer(const db::DB& db);
// The chart ("skr03" or "skr04") most active accounts name; "" when none.
std::string UeberwiegenderKontenrahmen(const db::DB& db);
// Every active account of the type ("asset", "liability", …), by number.
std::vector<KontoWahl> AktiveKontenDesTyps(const db::DB& db, const std::string& typ);
// The active ledger accounts of active bank accounts, by number.
std::vector<KontoWahl> SachkontenAktiverBankkonten(const db::DB& db);
// The first active account with the report key, by number; none when absent.
std::vector<KontoWahl> ErstesKontoMitSchluessel(const db::DB& db, const std::string& reportKey);

// Active accounts of the type (empty: every type) offered to the business,
// by number: less those blocked for everyone and those kept for other
// businesses (the declaration of the chart of accounts).
std::vector<KontoWahl> KontenFuerBetrieb(const db::DB& db, const std::string& typ, int64_t betriebID);
// The accounts a form's picker for the column offers to the business: those
// the column's rule takes (schema/regel.h, its condition over the account),
// so that the list offered is the list accepted. Throws kh::Error for a
// column whose rule picks no account.
std::vector<KontoWahl> KontenNachRegel(const db::DB& db, std::string_view tabelle, std::string_view spalte,
                                      int64_t betriebID);

// The accounts kept for some business (assigned to one or more): a business
// not yet saved is offered none of them.
std::set<int64_t> KontenFuerBetriebeBehalten(const db::DB& db);
// The lowest-id active account with exactly that number, 0 when none.
int64_t AktivesKontoMitNummer(const db::DB& db, const std::string& nummer);
// The lowest-numbered active VAT account of the report key, leaving out
// intra-EU, reverse-charge and import accounts; systemOnly keeps system
// accounts, a given rate the account's stored rate. 0 when none.
int64_t SteuerkontoZumSchluessel(const db::DB& db, const std::string& reportKey, bool systemOnly,
                                 std::optional<double> satz);

// The business's bank ledger account, 0 when none or no such business.
int64_t BankSachkontoDesBetriebs(const db::DB& db, int64_t betriebID);

// The rates of active VAT rates of all businesses and of this one valid on
// the day (YYYY-MM-DD; empty bounds count as open), in no fixed order.
std::vector<double> SteuersaetzeDesBetriebsAm(const db::DB& db, int64_t betriebID, const std::string& tag);

// The accounts a business stored for one VAT rate; 0 where none is stored.
struct GespeicherteSatzkonten {
  double Rate = 0;
  int64_t OutputID = 0, InputID = 0, RevenueID = 0, EUInputID = 0;
};
std::vector<GespeicherteSatzkonten> SatzkontenDesBetriebs(const db::DB& db, int64_t betriebID);

// The intra-EU input-VAT account stored for the rate (within half a cent),
// 0 when none is stored; none when the business stored nothing for it.
std::optional<int64_t> EUVorsteuerkontoDesSatzes(const db::DB& db, int64_t betriebID, double rate);

// The business of a VAT rate (0: all businesses); none when there is no
// such rate.
std::optional<int64_t> BetriebDesSteuersatzes(const db::DB& db, int64_t taxRateID);

// --- the booking forms of the bank lines --------------------------------------

// The active businesses (id, name) by id.
std::vector<std::pair<int64_t, std::string>> AktiveBetriebeNachID(const db::DB& db);
// How many businesses are active.
int64_t AnzahlAktiverBetriebe(const db::DB& db);
// The accounts assigned to the business.
std::vector<int64_t> ZugeordneteKontenDesBetriebs(const db::DB& db, int64_t betriebID);
// The distinct positive rates active on the day (YYYY-MM-DD) for all
// businesses, or (betriebID above 0) for all and this one; highest first.
std::vector<double> PositiveSteuersaetzeAm(const db::DB& db, const std::string& tag);
std::vector<double> PositiveSteuersaetzeDesBetriebsAm(const db::DB& db, int64_t betriebID, const std::string& tag);
// The default rate of the business (its own before the one of all) active
// on the day; none when there is none.
std::optional<double> StandardsatzDesBetriebsAm(const db::DB& db, int64_t betriebID, const std::string& tag);
// The positive rate active on the day that is marked default, else the
// highest; none when there is none.
std::optional<double> VorgabesatzAm(const db::DB& db, const std::string& tag);
// The report key ("" when none) of every active account.
std::map<int64_t, std::string> BerichtsschluesselAktiverKonten(const db::DB& db);
bool KontoIstAktiv(const db::DB& db, int64_t accountID);
// The lowest-numbered active input or output VAT account of no special
// kind (not an acquisition's nor a § 13b one); 0 when none.
int64_t ErstesSteuerkonto(const db::DB& db);

}  // namespace kh::betriebe
