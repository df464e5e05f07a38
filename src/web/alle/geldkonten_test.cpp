// Every choice of where money is paid from or comes in offers the money
// accounts and nothing else, in SKR03 and in SKR04: the till with its
// second till, the bank, the money in transit and PayPal, never a
// receivable that happens to carry a bank's number in the other chart.
// The choices come from the pages: every page of the router is opened with
// a record of each kind it names, and every list of accounts on it (a
// select, a list in a script block) that offers the till and nothing but
// asset accounts is a choice of money. Such a list offers exactly the money
// accounts (the private deposit account beside them where a cost may be
// paid privately), or it is a picker of all asset accounts.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/strings.h"
#include "finance/ausgang_offen.h"
#include "finance/kontenlisten.h"
#include "finance/kontenrahmen.h"
#include "web/alle/rundgang_testbasis.h"
#include "web/routen.h"
#include "web/web_testbasis.h"

namespace kh::web::geldkonten {
namespace {

using testbasis::Antwort;
using testbasis::Browser;
using testbasis::Umgebung;

struct Konto {
  std::string nummer, typ, schluessel;
};

struct Stand : Umgebung {
  Browser chef{*this};
  std::string rahmen;
  int64_t betrieb = 0, kasse = 0, zweiteKasse = 0, bank = 0, forderungen = 0, verbindlichkeit = 0;
  std::map<int64_t, Konto> konten;

  Stand(const testutil::MariaDBServer* mariadb, const std::string& r) : rahmen(r) {
    if (mariadb) aufMariaDB(*mariadb, "kh_geldkonten");
    finance::ImportChartOfAccounts(db, db.dialect(), rahmen);
    db.exec("UPDATE `settings` SET `value` = ? WHERE `key` = 'chart_frame'", {rahmen});
    const bool skr04 = rahmen == "skr04";
    auto id = [&](const std::string& nr) {
      return testutil::zahl(db, "SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '" + nr + "'");
    };
    kasse = id(skr04 ? "1600" : "1000");
    forderungen = id(skr04 ? "1200" : "1400");
    // the second till below the first, as a user makes it
    zweiteKasse = db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `parent_id`) "
                          "VALUES (?, 'Kasse 2', 'asset', ?)",
                          {skr04 ? "1610" : "1010", kasse})
                      .lastInsertId;
    betrieb = Umgebung::betrieb("Geldkonten");
    bank = db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES "
                   "(?, 'Bankkonto Sparkasse', 'asset', 'bank')",
                   {skr04 ? "1810" : "1210"})
               .lastInsertId;
    db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) VALUES ('Sparkasse', "
            "'DE02120300000000202051', 'Geldkonten', ?)",
            {bank});
    db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES ('2026', '2026-01-01', '2026-12-31')");
    // An open liability of an incoming invoice, so that its settlement form shows.
    const int64_t rechnung =
        db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
                "`total_gross`, `status`, `source_format`) VALUES (?, 'Lieferant', 'ER-1', '2026-03-02', 95.20, "
                "'booked', 'manual')",
                {betrieb})
            .lastInsertId;
    verbindlichkeit =
        db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
                "`credit_account_id`, `amount`, `fiscal_year_id`, `source_type`, `source_id`, `betrieb_id`) VALUES "
                "('ER-1', '2026-03-02', 'Wareneingang', ?, ?, 95.20, (SELECT MIN(`id`) FROM `fiscal_years`), "
                "'incoming_invoice', ?, ?)",
                {id(skr04 ? "5400" : "3400"), id(skr04 ? "3300" : "1600"), rechnung, betrieb})
            .lastInsertId;
    // Written beside the posting interface: the invoice's kept open amount
    // follows as the interface has it follow.
    db.transaction([&](db::Tx& tx) { finance::BuchungOffenVormerken(tx, verbindlichkeit); });
    for (const auto& z : db.query("SELECT `id`, `account_number`, `account_type`, COALESCE(`report_key`, '') FROM "
                                  "`chart_of_accounts`"))
      konten[z.get<int64_t>(0)] = {z.get<std::string>(1), z.get<std::string>(2), z.get<std::string>(3)};
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
  }
};

// The lists of accounts on a page: every select and every array of
// objects with an "id" in a JSON block, each as its entries' ids with the
// text they show. Markup inside <template> is the page's script material
// and no choice.
using Liste = std::map<int64_t, std::string>;

void jsonListen(const boost::json::value& v, const std::string& wo, std::vector<std::pair<std::string, Liste>>& out) {
  if (v.is_object()) {
    for (const auto& kv : v.get_object()) jsonListen(kv.value(), wo + "." + std::string(kv.key()), out);
  } else if (v.is_array()) {
    Liste l;
    bool liste = !v.get_array().empty();
    for (const auto& e : v.get_array()) {
      if (!e.is_object() || !e.get_object().contains("id") || !e.get_object().at("id").is_int64()) {
        liste = false;
        break;
      }
      std::string text;
      for (const char* f : {"label", "number", "nummer"})
        if (auto* t = e.get_object().if_contains(f); t && t->is_string()) text += std::string(t->get_string()) + " ";
      l[e.get_object().at("id").as_int64()] = text;
    }
    if (liste) out.emplace_back(wo, l);
    else
      for (const auto& e : v.get_array()) jsonListen(e, wo + "[]", out);
  }
}

std::vector<std::pair<std::string, Liste>> listen(const std::string& html) {
  std::vector<std::pair<std::string, Liste>> out;
  for (size_t i = 0; (i = html.find('<', i)) != std::string::npos;) {
    if (html.compare(i, 9, "<template") == 0) {
      i = html.find("</template", i);
      continue;
    }
    if (html.compare(i, 7, "<script") == 0) {
      const size_t inhalt = html.find('>', i) + 1, ende = html.find("</script", inhalt);
      const std::string kopf = html.substr(i, inhalt - i);
      if (kopf.find("application/json") != std::string::npos) {
        boost::system::error_code ec;
        auto v = boost::json::parse(html.substr(inhalt, ende - inhalt), ec);
        if (!ec) jsonListen(v, kopf, out);
      }
      i = ende;
      continue;
    }
    if (html.compare(i, 7, "<select") != 0) {
      ++i;
      continue;
    }
    const size_t kopfEnde = html.find('>', i), ende = html.find("</select", i);
    Liste l;
    for (size_t k = html.find("<option", kopfEnde); k != std::string::npos && k < ende; k = html.find("<option", k + 1)) {
      const size_t zu = html.find('>', k), v = html.find("value=\"", k);
      if (v == std::string::npos || v > zu) continue;
      const std::string wert = html.substr(v + 7, html.find('"', v + 7) - v - 7);
      if (wert.empty() || wert.find_first_not_of("0123456789") != std::string::npos) continue;
      l[std::stoll(wert)] = trim(html.substr(zu + 1, html.find('<', zu) - zu - 1));
    }
    out.emplace_back(html.substr(i, kopfEnde - i + 1), l);
    i = ende;
  }
  return out;
}

// The accounts' numbers in order.
std::string nummern(const Stand& s, const std::set<int64_t>& ids) {
  std::set<std::string> n;
  for (int64_t id : ids) n.insert(s.konten.count(id) ? s.konten.at(id).nummer : "#" + std::to_string(id));
  std::string t;
  for (const auto& x : n) t += " " + x;
  return t;
}

void rundgang(Stand& s) {
  std::set<int64_t> geld, aktiva, privat;
  for (const auto& k : finance::Zahlungskonten(s.db)) geld.insert(k.ID);
  for (const auto& z : s.db.query("SELECT `id`, COALESCE(`report_key`, '') FROM `chart_of_accounts` WHERE "
                                  "`is_active` = 1 AND `account_type` = 'asset'"))
    aktiva.insert(z.get<int64_t>(0));
  for (const auto& [id, k] : s.konten)
    if (k.schluessel == "private_deposit") privat.insert(id);
  // The money accounts of the chart, and not the receivables of the other.
  EXPECT_EQ(nummern(s, geld), s.rahmen == "skr04" ? " 1460 1600 1610 1810 1820" : " 1000 1010 1210 1220 1360");
  std::set<std::string> seitenMitWahl;
  size_t seiten = 0;
  for (const auto& r : s.srv->RoutenInfo) {
    if (r.method != "GET" || r.zugang.art == Zugang::Offen) continue;
    const std::string letztes = r.pattern.substr(r.pattern.rfind('/') + 1);
    if (letztes.find('.') != std::string::npos || r.pattern.find("pdf") != std::string::npos) continue;
    std::map<std::string, std::string> werte;
    if (!r.zugang.datensatz.empty())
      werte[r.zugang.datensatzParam] = std::to_string(rundgang::datensatzAnlegen(s, r.zugang.datensatz, s.betrieb));
    std::string pfad = rundgang::pfadMit(r.pattern, werte, "1");
    Antwort seite = s.chef.get(pfad);
    if (seite.status == 303 && seite.location().starts_with("/")) {
      pfad = seite.location().substr(0, seite.location().find('#'));
      seite = s.chef.get(pfad);
    }
    testbasis::flashes(s.chef);
    if (seite.status != 200 || seite.header.get("Content-Type").find("text/html") == std::string::npos) continue;
    ++seiten;
    for (const auto& [wo, liste] : listen(seite.body)) {
      // The entries that show an account: its id with its number in front.
      std::set<int64_t> ids;
      for (const auto& [id, text] : liste)
        if (auto k = s.konten.find(id); k != s.konten.end() && text.starts_with(k->second.nummer)) ids.insert(id);
      if (!ids.count(s.kasse)) continue;
      bool nurAktiva = true;
      for (int64_t id : ids)
        nurAktiva = nurAktiva && s.konten.count(id) && (s.konten.at(id).typ == "asset" || privat.count(id));
      if (!nurAktiva) continue;
      std::set<int64_t> ohnePrivat;
      for (int64_t id : ids)
        if (!privat.count(id)) ohnePrivat.insert(id);
      if (ohnePrivat == aktiva) continue;  // a picker of every asset account
      seitenMitWahl.insert(r.pattern);
      EXPECT_EQ(nummern(s, ohnePrivat), nummern(s, geld)) << pfad << " " << wo;
    }
  }
  EXPECT_GT(seiten, 200u);
  // The walk reaches the forms that pay (it would pass on none).
  for (const char* p : {"/finance/assets/new", "/finance/assets/{id}", "/betriebe/incoming/{id}", "/betriebe/{id}/edit",
                        "/finance/open-items", "/finance/cashbook", "/betriebe/vermietung/{id}"})
    EXPECT_TRUE(seitenMitWahl.count(p)) << p << " ohne Wahl des Geldkontos; gefunden:" << [&] {
      std::string t;
      for (const auto& x : seitenMitWahl) t += " " + x;
      return t;
    }();
}

// "Begleichen" books on a money account only.
void begleichen(Stand& s) {
  auto senden = [&](int64_t konto) {
    s.chef.get("/finance/open-items?tab=liabilities");
    const Antwort a = s.chef.postForm("/finance/open-items/settle",
                                      "booking_id=" + std::to_string(s.verbindlichkeit) + "&offset_account_id=" +
                                          std::to_string(konto) + "&booking_date=2026-03-20");
    EXPECT_EQ(a.status, 303);
    return testbasis::flashText(s.chef);
  };
  EXPECT_EQ(senden(s.forderungen), "error: bitte ein Zahlkonto (Bank/Kasse) wählen");
  EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(*) FROM `bookings` WHERE `credit_account_id` = " +
                                     std::to_string(s.forderungen)),
            0);
  EXPECT_EQ(senden(s.bank), "success: Verbindlichkeit ausgeglichen (95,20 €).");
}

class Geldkonten : public ::testing::TestWithParam<bool> {
 protected:
  void pruefen(const std::string& rahmen) {
    std::optional<testutil::MariaDBServer> server;
    if (GetParam()) {
      KH_REQUIRE_MARIADB(m);
      server = m;
    }
    Stand s(server ? &*server : nullptr, rahmen);
    rundgang(s);
    begleichen(s);
  }
};

TEST_P(Geldkonten, SKR03) { pruefen("skr03"); }

TEST_P(Geldkonten, SKR04) { pruefen("skr04"); }

INSTANTIATE_TEST_SUITE_P(Datenbanken, Geldkonten, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web::geldkonten
