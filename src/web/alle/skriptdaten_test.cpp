// Names from outside (a seller of an e-invoice, a bank account holder, a
// customer) reach the JSON blocks of the page scripts. Such a name must
// never end the script element nor bring markup of its own into the page:
// every page with a data block is rendered with the name in every text that
// reaches a block, and each block still reads back as JSON with the name in it.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "common/strings.h"
#include "web/belege/beleg_testbasis.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Browser;

const std::string kFremd = "Phish GmbH </script><meta http-equiv=refresh content=0;url=https://evil.example>";

size_t zaehlen(const std::string& text, const std::string& was) {
  size_t n = 0;
  for (size_t p = text.find(was); p != std::string::npos; p = text.find(was, p + 1)) ++n;
  return n;
}

bool enthaeltFremd(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::string: return std::string_view(v.get_string()).find(kFremd) != std::string_view::npos;
    case boost::json::kind::array:
      for (const auto& e : v.get_array())
        if (enthaeltFremd(e)) return true;
      return false;
    case boost::json::kind::object:
      for (const auto& kv : v.get_object())
        if (enthaeltFremd(kv.value())) return true;
      return false;
    default: return false;
  }
}

// The JSON blocks of a page by their id; a block that is no JSON fails.
std::map<std::string, boost::json::value> jsonBloecke(const std::string& html) {
  std::map<std::string, boost::json::value> out;
  const std::string anfang = "<script type=\"application/json\" id=\"";
  for (size_t p = html.find(anfang); p != std::string::npos; p = html.find(anfang, p + 1)) {
    const size_t idEnde = html.find('"', p + anfang.size());
    const std::string id = html.substr(p + anfang.size(), idEnde - p - anfang.size());
    const size_t inhalt = html.find('>', idEnde) + 1;
    const size_t ende = html.find("</script", inhalt);
    boost::system::error_code ec;
    auto v = boost::json::parse(html.substr(inhalt, ende - inhalt), ec);
    EXPECT_FALSE(ec) << "Block " << id << " ist kein JSON: " << html.substr(inhalt, ende - inhalt);
    out[id] = ec ? boost::json::value() : v;
  }
  return out;
}

struct Fremdnamen : testbasis::BelegBasis {
  int64_t rechnung = 0;
  Fremdnamen() {
    buchhaltung();
    db.exec("UPDATE `betriebe` SET `name` = ? WHERE `id` = ?", {kFremd, a});
    db.exec("UPDATE `customers` SET `company_name` = ?", {kFremd});
    // a creditor from an e-invoice and a bank ledger account, as intake and
    // the bank pages name them
    db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES ('1299', ?, 'asset'), "
            "('70001', ?, 'liability')",
            {"Bankkonto " + kFremd, "Kreditor 70001 – " + kFremd});
    db.exec("INSERT INTO `bank_import_rules` (`label`, `match_name`, `direction`, `betrieb_id`) VALUES (?, ?, 'debit', ?)",
            {kFremd, kFremd, a});
    rechnung = beleg("invoice", "RE-1", false);
  }
};

TEST(Skriptdaten, FremderNameBleibtTextInJedemDatenblock) {
  Fremdnamen u;
  struct Seite {
    std::string pfad;
    std::vector<std::string> bloecke;  // blocks that must carry the name
  };
  const std::vector<Seite> seiten = {
      {"/finance/recurring-rules", {"regel-konten"}},
      {"/finance/bank-accounts/new", {"bk-sachkonten-daten"}},
      {"/finance/bank-import", {"bi-konten-daten", "bi-betriebe-daten"}},
      {"/betriebe/" + std::to_string(u.a) + "/edit", {"kh-konten-listen"}},
      {"/betriebe/invoices/" + std::to_string(u.rechnung), {"beleg-daten"}},
  };
  for (const auto& s : seiten) {
    SCOPED_TRACE(s.pfad);
    const auto a = u.chef.get(s.pfad);
    ASSERT_EQ(a.status, 200) << a.body.substr(0, 400);
    const std::string klein = toLower(a.body);
    EXPECT_EQ(klein.find("<meta http-equiv=refresh"), std::string::npos);
    EXPECT_EQ(zaehlen(klein, "<script"), zaehlen(klein, "</script")) << "ein Skript-Element endet vorzeitig";
    EXPECT_EQ(a.body.find(kFremd), std::string::npos) << "der Name steht roh in der Seite";
    const auto bloecke = jsonBloecke(a.body);
    EXPECT_TRUE(bloecke.count("kh-seitendaten"));
    for (const auto& id : s.bloecke) {
      ASSERT_TRUE(bloecke.count(id)) << "Block " << id << " fehlt";
      EXPECT_TRUE(enthaeltFremd(bloecke.at(id))) << "Block " << id << " ohne den Namen: "
                                                 << boost::json::serialize(bloecke.at(id)).substr(0, 300);
    }
  }
}

TEST(Skriptdaten, SeitenregelnVerbietenFremdeFormziele) {
  Fremdnamen u;
  const auto a = u.chef.get("/finance/recurring-rules");
  const std::string csp = a.header.get("Content-Security-Policy");
  EXPECT_NE(csp.find("form-action 'self'"), std::string::npos) << csp;
  EXPECT_NE(csp.find("base-uri 'none'"), std::string::npos) << csp;
}

}  // namespace
}  // namespace kh::web
