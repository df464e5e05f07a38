#pragma once
// What an account stands for where its report key alone does not tell it
// (the tax accounts of an intra-Community acquisition and of § 13b, the
// revenue of the tax-free and foreign supplies, the expense of bad
// debts): an account of a standard number of SKR03 or SKR04 carries the
// kind of its number, shared by every business or kept for one, whatever
// it is called; only an account of a number of the user's own takes a kind
// the user sets. One rule for the chart's pages, the account's forms and
// the update scripts (which carry it as SQL, see KontoartNachNummerSQL).
#include <string>
#include <string_view>

namespace kh::finance {

// Whether the number is one of the standard charts' (either chart: the
// update scripts, which know no chart, keep to this).
bool IstStandardnummer(std::string_view nummer);
// Whether it is a number of the chart named ("skr03", "skr04", any case):
// a number only the other chart holds is one of the user's own in an
// installation of this chart, and where no chart is known (an account the
// chart did not install, in an installation that chose none) every number
// is the user's.
bool IstStandardnummer(std::string_view nummer, std::string_view rahmen);

// The kind of an account of a standard number of the chart named, by its
// number, report key and type ("intra_eu_supply", "bad_debt" …; empty:
// none). A number of the user's own gives nothing (the user sets its kind).
std::string KontoartDerNummer(std::string_view nummer, std::string_view rahmen, std::string_view reportKey,
                              std::string_view typ);

// The rule as SQL over the columns `account_number`, `report_key` and
// `account_type` of `chart_of_accounts`: the CASE expression of the kind,
// and the list of the standard numbers for an IN (…).
std::string KontoartNachNummerSQL();
std::string StandardnummernSQL();

}  // namespace kh::finance
