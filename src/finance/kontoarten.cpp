/*
 * Maps the number of a standard chart account to its kind, once in C++ for a single account and
 * once as SQL text for whole tables. Both forms are built from one static rule table, so a rule
 * changed there reaches both. The C++ lookup first asks whether the number belongs to the named
 * chart, then walks the rules and tests the report key or account type that goes with the number.
 * The two number lists serve the membership tests and are merged for the SQL list.
 */
#include "finance/kontoarten.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <vector>

namespace kh::finance {

namespace {

// Each chart's numbers, ascending (as its script installs them).
constexpr std::array kSkr03 = {
    "0027", "0065", "0090", "0210", "0320", "0350", "0400", "0410", "0420", "0430", "0480", "0485", "0500", "0630",
    "0800", "0860", "0868", "0965", "1000", "1220", "1360", "1400", "1500", "1546", "1571", "1572", "1574", "1576",
    "1577", "1578", "1600", "1700", "1710", "1717", "1718", "1734", "1741", "1755", "1771", "1772", "1774", "1776",
    "1780", "1785", "1787", "1789", "1790", "1791", "1800", "1890", "2100", "2110", "2310", "2315", "2345", "2400",
    "2650", "2700", "3000", "3010", "3030", "3100", "3200", "3300", "3400", "3730", "3731", "3736", "3800", "4110",
    "4120", "4130", "4190", "4210", "4212", "4230", "4240", "4250", "4260", "4270", "4287", "4288", "4289", "4320",
    "4360", "4366", "4380", "4510", "4520", "4530", "4540", "4550", "4560", "4570", "4580", "4590", "4600", "4630",
    "4635", "4650", "4651", "4654", "4660", "4664", "4670", "4674", "4678", "4679", "4680", "4710", "4730", "4806",
    "4809", "4822", "4830", "4831", "4851", "4853", "4855", "4862", "4900", "4910", "4920", "4925", "4926", "4930",
    "4940", "4945", "4950", "4955", "4960", "4969", "4970", "4980", "4985", "8100", "8120", "8125", "8193", "8195",
    "8200", "8300", "8336", "8337", "8338", "8400", "8600", "8730", "8731", "8736", "8801", "8820", "8955"};

// Some numbers, such as 1600, 2100 and 4120, stand in both charts, so a number alone does not tell
// its chart. A new entry must go in at its sorted place, else the binary search can miss it or its
// neighbours.
constexpr std::array kSkr04 = {
    "0135", "0215", "0240", "0440", "0520", "0540", "0630", "0640", "0650", "0670", "0675", "0800", "1200", "1300",
    "1401", "1402", "1404", "1406", "1407", "1408", "1422", "1460", "1600", "1820", "2000", "2100", "2180", "2950",
    "2970", "3070", "3150", "3260", "3271", "3272", "3300", "3500", "3550", "3720", "3730", "3801", "3802", "3804",
    "3806", "3820", "3835", "3837", "3840", "3841", "3845", "4100", "4120", "4125", "4138", "4200", "4300", "4336",
    "4337", "4338", "4400", "4686", "4730", "4731", "4736", "4830", "4845", "4855", "5100", "5110", "5130", "5300",
    "5400", "5730", "5731", "5736", "5800", "5900", "6010", "6020", "6030", "6110", "6200", "6220", "6221", "6241",
    "6243", "6260", "6264", "6300", "6310", "6312", "6320", "6325", "6330", "6335", "6340", "6347", "6348", "6349",
    "6400", "6420", "6490", "6520", "6530", "6540", "6550", "6560", "6570", "6580", "6590", "6600", "6610", "6620",
    "6640", "6641", "6644", "6650", "6664", "6670", "6674", "6688", "6689", "6690", "6710", "6740", "6800", "6805",
    "6806", "6810", "6815", "6820", "6821", "6825", "6827", "6835", "6845", "6855", "6859", "6885", "6895", "6927",
    "6930", "7100", "7300", "7310", "7610", "7685"};

struct kaRegel {
  const char* art;
  std::vector<const char*> nummern;
  // the condition beside the number: the report keys of a tax account, else
  // the one report key or account type it needs
  bool steuer;
  // Neither this nor wert is read when steuer is set, since the two tax report keys are written
  // into the code that evaluates the rule.
  const char* spalte;  // "report_key" or "account_type"
  const char* wert;
};

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// Numbers of both charts share a rule; reverse_charge has two rules because its tax accounts and
// its revenue accounts need different conditions.
const std::vector<kaRegel>& kaRegeln() {
  static const std::vector<kaRegel> r = {
      {"eu_acquisition", {"1572", "1574", "1772", "1774", "1402", "1404", "3802", "3804"}, true, "report_key", ""},
      {"reverse_charge", {"1577", "1578", "1785", "1787", "1407", "1408", "3835", "3837"}, true, "report_key", ""},
      {"intra_eu_supply", {"8125", "4125"}, false, "report_key", "sales"},
      {"eu_service", {"8336", "4336"}, false, "report_key", "sales"},
      {"reverse_charge", {"8337", "4337"}, false, "report_key", "sales"},
      {"export", {"8120", "4120"}, false, "report_key", "sales"},
      {"non_taxable", {"8338", "4338"}, false, "report_key", "sales"},
      {"bad_debt", {"2400", "6930"}, false, "account_type", "expense"},
  };
  return r;
}

template <size_t N>
bool inListe(const std::array<const char*, N>& liste, std::string_view nummer) {
  // Compares as text, which for entries of four digits is also their numeric order. The length
  // counts: 0400 is found, 400 is not.
  return std::binary_search(liste.begin(), liste.end(), nummer,
                            [](std::string_view a, std::string_view b) { return a < b; });
}

// The chart as the setting or an account's column names it, in any case.
bool rahmenIst(std::string_view rahmen, std::string_view name) {
  // The loop indexes rahmen by the length of name, so the lengths must agree first. Only rahmen is
  // lowered, hence name has to be passed in lower case: SKR03 matches skr03.
  if (rahmen.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(rahmen[i])) != name[i]) return false;
  return true;
}

}  // namespace

bool IstStandardnummer(std::string_view nummer) {
  return inListe(kSkr03, nummer) || inListe(kSkr04, nummer);
}

bool IstStandardnummer(std::string_view nummer, std::string_view rahmen) {
  if (rahmenIst(rahmen, "skr03")) return inListe(kSkr03, nummer);
  if (rahmenIst(rahmen, "skr04")) return inListe(kSkr04, nummer);
  return false;
}

std::string KontoartDerNummer(std::string_view nummer, std::string_view rahmen, std::string_view reportKey,
                              std::string_view typ) {
  if (!IstStandardnummer(nummer, rahmen)) return "";
  for (const auto& r : kaRegeln()) {
    if (std::find(r.nummern.begin(), r.nummern.end(), nummer) == r.nummern.end()) continue;
    // 4120 is in both lists: with the report key sales it gives export, with another key the rule
    // fails and the loop goes on to the later rules.
    const bool passt = r.steuer ? (reportKey == "vat" || reportKey == "input_vat")
                                : (std::string_view(r.spalte) == "report_key" ? reportKey == r.wert : typ == r.wert);
    if (passt) return r.art;
  }
  return "";
}

// The WHEN branches follow the order of the rules, so the first match wins as in
// KontoartDerNummer. No chart is tested here, and as there is no ELSE, a row that fits no rule
// gives NULL where the C++ form returns an empty string. The values are quoted without escaping,
// which holds as long as the table contains plain literals.
std::string KontoartNachNummerSQL() {
  std::string s = "CASE";
  for (const auto& r : kaRegeln()) {
    std::string liste;
    for (const char* n : r.nummern) liste += std::string(liste.empty() ? "" : ", ") + "'" + n + "'";
    s += " WHEN `account_number` IN (" + liste + ") AND ";
    s += r.steuer ? std::string("`report_key` IN ('vat', 'input_vat')")
                  : "`" + std::string(r.spalte) + "` = '" + r.wert + "'";
    s += " THEN '" + std::string(r.art) + "'";
  }
  return s + " END";
}

std::string StandardnummernSQL() {
  std::vector<std::string_view> alle(kSkr03.begin(), kSkr03.end());
  alle.insert(alle.end(), kSkr04.begin(), kSkr04.end());
  // std::unique drops only equal neighbours, so the merged list is sorted first; 2100, held by
  // both charts, then appears once.
  std::sort(alle.begin(), alle.end());
  alle.erase(std::unique(alle.begin(), alle.end()), alle.end());
  std::string s;
  for (std::string_view n : alle) s += std::string(s.empty() ? "" : ", ") + "'" + std::string(n) + "'";
  return s;
}

}  // namespace kh::finance
