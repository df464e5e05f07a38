#include <gtest/gtest.h>

#include "common/uhr.h"
#include "finance/accounts.h"
#include "web/buchhaltung/buchhaltung_testbasis.h"
#include "web/buchhaltung/konten.h"

namespace kh::web::buchhaltungtest {
namespace {

TEST(Kontenplan, ReiterDerKonten) {
  struct Fall {
    const char* nummer;
    const char* typ;
    const char* tab;
  } faelle[] = {{"10000", "expense", "debitor"}, {"69999", "expense", "debitor"},  {"70000", "asset", "kreditor"},
                {"99999", "revenue", "kreditor"}, {"9999", "expense", "other"},    {"100000", "liability", "liability"},
                {"1000A", "asset", "asset"},      {"0800", "equity", "liability"}, {"8400", "revenue", "other"},
                {"1200", "unbekannt", "asset"}};
  for (const auto& f : faelle) EXPECT_EQ(accountTabKey(f.nummer, f.typ), f.tab) << f.nummer;
}

TEST(Kontenplan, ListeSucheUndAnlegen) {
  uhr::FesteZeit zeit{"2026-05-04 08:00:00"};
  Buchhaltung u;
  auto s = u.chef.get("/finance/accounts?tab=kaputt&search=KASSE");
  ASSERT_EQ(s.status, 200);
  EXPECT_TRUE(enthaelt(s.body, "Kontenplan (SKR03)"));
  EXPECT_TRUE(enthaelt(s.body, "data-tab=\"asset\">Aktivkonten"));
  EXPECT_TRUE(enthaelt(s.body, ">1000</a>"));
  EXPECT_FALSE(enthaelt(s.body, ">1200</a>"));

  auto felder = formular({{"account_number", " 4711 "}, {"name", "Sonderaufwand"}, {"account_type", "expense"},
                          {"datev_tax_key", "9"}});
  auto a = u.chef.postForm("/finance/accounts/new", felder);
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(u.konto("4711") > 0, true);
  a = u.chef.postForm("/finance/accounts/new", felder);
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(enthaelt(a.body, "die Kontonummer 4711 ist bereits vergeben"));
  EXPECT_TRUE(enthaelt(a.body, "value=\"Sonderaufwand\""));
  a = u.chef.postForm("/finance/accounts/new", formular({{"account_number", "4712"}, {"name", "X"},
                                                          {"account_type", "expense"}, {"datev_tax_key", "12345"}}));
  EXPECT_TRUE(enthaelt(a.body, "der DATEV-Steuerschlüssel hat höchstens vier Stellen"));

  // A booked account (also a cancelled booking counts) cannot be deleted.
  const int64_t id = u.buchung(u.a, u.konto("4711"), u.bank, 5);
  finance::BookingRepository(u.db).Cancel(id, "weg", 0);
  s = u.chef.get("/finance/accounts?tab=other&search=4711");
  EXPECT_FALSE(enthaelt(s.body, "Konto 4711 löschen?"));
  EXPECT_TRUE(enthaelt(s.body, "im laufenden Jahr gebucht"));
  // A row of last year alone does not mark the account for this year.
  u.buchung(u.a, u.konto("4930"), u.bank, 5, "2025-06-01");
  s = u.chef.get("/finance/accounts?tab=other&search=4930");
  EXPECT_FALSE(enthaelt(s.body, "Konto 4930 löschen?"));
  EXPECT_FALSE(enthaelt(s.body, "im laufenden Jahr gebucht"));
  a = u.chef.postForm("/finance/accounts/" + std::to_string(u.konto("4711")) + "/delete");
  EXPECT_TRUE(enthaelt(flash(u.chef), "Konten mit vorhandenen Buchungen können nicht gelöscht werden"));
  EXPECT_GT(u.konto("4711"), 0);
  EXPECT_EQ(u.leser.postForm("/finance/accounts/new", felder).status, 403);
}

TEST(Kontenplan, BearbeitenInEinemSchrittMitFremdenZuordnungen) {
  Buchhaltung u;
  const int64_t konto = u.konto("4930");
  // Assigned to both businesses; the restricted user only sees the first.
  finance::AccountRepository(u.db).SetAssignedBetriebe(konto, {u.a, u.b});
  const std::string pfad = "/finance/accounts/" + std::to_string(konto) + "/edit";
  auto s = u.eigen.get(pfad);
  ASSERT_EQ(s.status, 200);
  EXPECT_TRUE(enthaelt(s.body, "Betrieb A"));
  EXPECT_FALSE(enthaelt(s.body, "Betrieb B"));

  // The account serves B as well: its shared fields stay with users who see
  // every business; the form says why and keeps the input.
  auto a = u.eigen.postForm(pfad, formular({{"name", "Neu"}, {"is_active", "1"}}));
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(enthaelt(a.body, "Dieses Konto gilt auch für andere Betriebe."));
  EXPECT_TRUE(enthaelt(a.body, "value=\"Neu\""));
  EXPECT_EQ(u.db.queryRow("SELECT `name` FROM `chart_of_accounts` WHERE `id` = ?", {konto}).get<std::string>(0),
            "Bürobedarf");

  // A refused DATEV key changes nothing, not even the name.
  a = u.chef.postForm(pfad, formular({{"name", "Neu"}, {"is_active", "1"}, {"datev_tax_key", "1a"}}));
  EXPECT_EQ(a.location(), pfad);
  EXPECT_TRUE(enthaelt(flash(u.chef), "der DATEV-Steuerschlüssel besteht nur aus Ziffern"));
  EXPECT_EQ(u.db.queryRow("SELECT `name` FROM `chart_of_accounts` WHERE `id` = ?", {konto}).get<std::string>(0),
            "Bürobedarf");

  // Unticking the only business offered keeps the unseen one; the shared
  // fields go along as they are.
  const auto vorher = finance::AccountRepository(u.db).Get(konto);
  std::vector<std::pair<std::string, std::string>> gleich = {{"name", vorher.Name},
                                                             {"datev_tax_key", vorher.DatevTaxKey},
                                                             {"description", vorher.Description.value_or("")}};
  if (vorher.IsActive) gleich.push_back({"is_active", "1"});
  if (vorher.TaxRelevant) gleich.push_back({"tax_relevant", "1"});
  if (vorher.DatevAutomatic) gleich.push_back({"datev_automatic", "1"});
  if (vorher.ParentID) gleich.push_back({"parent_id", std::to_string(*vorher.ParentID)});
  a = u.eigen.postForm(pfad, formular(gleich));
  EXPECT_EQ(a.location(), "/finance/accounts");
  EXPECT_EQ(finance::AccountRepository(u.db).AssignedBetriebe(konto), (std::vector<int64_t>{u.b}));

  // A business he cannot see, posted beside his own: refused before the
  // save, nothing stored (the account stays B's alone).
  auto fremd = gleich;
  fremd.push_back({"betriebe", std::to_string(u.a)});
  fremd.push_back({"betriebe", std::to_string(u.b)});
  a = u.eigen.postForm(pfad, formular(fremd));
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.body, "Keine Berechtigung für diesen Betrieb.\n");
  EXPECT_EQ(finance::AccountRepository(u.db).AssignedBetriebe(konto), (std::vector<int64_t>{u.b}));

  // The user who sees all changes the shared fields.
  a = u.chef.postForm(pfad, formular({{"name", "Büro"}, {"is_active", "1"}, {"datev_tax_key", " 9 "},
                                      {"betrieb_blocked", "1"}, {"betriebe", std::to_string(u.b)}}));
  EXPECT_EQ(a.location(), "/finance/accounts");
  const auto acc = finance::AccountRepository(u.db).Get(konto);
  EXPECT_EQ(acc.Name, "Büro");
  EXPECT_EQ(acc.DatevTaxKey, "9");
  EXPECT_TRUE(finance::AccountRepository(u.db).IsBlocked(konto));
  EXPECT_EQ(finance::AccountRepository(u.db).AssignedBetriebe(konto), (std::vector<int64_t>{u.b}));

  // The values 3, 3, x and 0 of a user who sees all: one assignment.
  a = u.chef.postForm(pfad, "name=B%C3%BCro&is_active=1&betriebe=" + std::to_string(u.a) + "&betriebe=" +
                                std::to_string(u.a) + "&betriebe=x&betriebe=0");
  EXPECT_EQ(finance::AccountRepository(u.db).AssignedBetriebe(konto), (std::vector<int64_t>{u.a}));
  EXPECT_FALSE(finance::AccountRepository(u.db).IsBlocked(konto));
}

// The chart shows what each account stands for; a standard account keeps
// the kind of its number, an account of the user's own is given one that
// fits its type, on the new and the edit page.
TEST(Kontenplan, FunktionDesKontos) {
  Buchhaltung u;
  const auto art = [&](const std::string& nr) {
    return u.db.queryRow("SELECT COALESCE(`account_kind`, '') FROM `chart_of_accounts` WHERE `account_number` = ?", {nr})
        .get<std::string>(0);
  };
  auto s = u.chef.get("/finance/accounts?tab=other&search=2400");
  ASSERT_EQ(s.status, 200);
  EXPECT_TRUE(enthaelt(s.body, "<td class=\"small\">Forderungsverluste</td>")) << s.body;
  // a standard account: shown, not offered
  const std::string standard = "/finance/accounts/" + std::to_string(u.konto("8125")) + "/edit";
  s = u.chef.get(standard);
  EXPECT_TRUE(enthaelt(s.body, "id=\"kt-funktion-text\">Innergemeinschaftliche Lieferung<")) << s.body;
  EXPECT_FALSE(enthaelt(s.body, "name=\"account_kind\""));
  auto a = u.chef.postForm(standard, formular({{"name", "Umbenannt"}, {"is_active", "1"}, {"account_kind", ""}}));
  EXPECT_EQ(a.location(), standard);
  EXPECT_TRUE(enthaelt(flash(u.chef), "„Funktion“: ein Konto des Kontenrahmens behält die Funktion seiner Nummer"));
  EXPECT_EQ(art("8125"), "intra_eu_supply");

  // new accounts of the user's own: a kind that fits the type is stored
  struct Fall {
    const char *nummer, *typ, *art, *fehler;
  } faelle[] = {
      {"9125", "revenue", "intra_eu_supply", ""},
      {"9126", "expense", "intra_eu_supply", "„Funktion“: «intra_eu_supply» passt nicht zu einem Konto dieser Art"},
      {"9127", "expense", "bad_debt", ""},
      {"9128", "revenue", "steuerfrei", "„Funktion“: «steuerfrei» ist keiner der möglichen Werte"},
  };
  for (const auto& f : faelle) {
    a = u.chef.postForm("/finance/accounts/new", formular({{"account_number", f.nummer}, {"name", "Eigenes Konto"},
                                                           {"account_type", f.typ}, {"account_kind", f.art}}));
    if (*f.fehler == 0) {
      EXPECT_EQ(a.status, 303) << f.nummer << a.body;
      EXPECT_EQ(art(f.nummer), f.art);
    } else {
      EXPECT_EQ(a.status, 200) << f.nummer;
      EXPECT_TRUE(enthaelt(a.body, f.fehler)) << f.nummer << a.body;
      EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `chart_of_accounts` WHERE `account_number` = ?", {f.nummer})
                    .get<int64_t>(0),
                0);
    }
  }
  // the edit page of an own account offers the kinds of its type
  const std::string eigen = "/finance/accounts/" + std::to_string(u.konto("9127")) + "/edit";
  s = u.chef.get(eigen);
  EXPECT_TRUE(enthaelt(s.body, "<option value=\"bad_debt\" selected>Forderungsverluste</option>")) << s.body;
  EXPECT_FALSE(enthaelt(s.body, "value=\"intra_eu_supply\""));
  a = u.chef.postForm(eigen, formular({{"name", "Eigenes Konto"}, {"is_active", "1"}, {"account_kind", ""}}));
  EXPECT_EQ(a.location(), "/finance/accounts");
  EXPECT_EQ(art("9127"), "");
}

// The chart is shared: deleting an account offered to every business (or
// to one the user may not see) deletes it for all of them and needs a user
// without business restriction; an account offered only to other
// businesses is neither listed nor opened for a restricted user.
TEST(Kontenplan, GeteiltesKontoLoeschtNurDerUnbeschraenkte) {
  Buchhaltung u;
  auto neu = [&](const std::string& nr, std::vector<int64_t> betriebe) {
    const int64_t id = u.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES (?, ?, "
                                 "'expense')",
                                 {nr, "Konto " + nr})
                           .lastInsertId;
    finance::AccountRepository(u.db).SetAssignedBetriebe(id, betriebe);
    return id;
  };
  const int64_t geteilt = neu("4801", {}), eigenes = neu("4802", {u.a}), fremdes = neu("4803", {u.b}),
                beide = neu("4804", {u.a, u.b});
  auto loeschen = [&](Browser& b, int64_t id) { return b.postForm("/finance/accounts/" + std::to_string(id) + "/delete"); };
  auto da = [&](int64_t id) {
    return u.db.queryRow("SELECT COUNT(*) FROM `chart_of_accounts` WHERE `id` = ?", {id}).get<int64_t>(0) == 1;
  };

  const auto liste = u.eigen.get("/finance/accounts?tab=other");
  ASSERT_EQ(liste.status, 200);
  EXPECT_TRUE(enthaelt(liste.body, "Konto 4801"));
  EXPECT_TRUE(enthaelt(liste.body, "Konto 4802"));
  EXPECT_FALSE(enthaelt(liste.body, "Konto 4803"));
  EXPECT_TRUE(enthaelt(u.chef.get("/finance/accounts?tab=other").body, "Konto 4803"));
  EXPECT_EQ(u.eigen.get("/finance/accounts/" + std::to_string(fremdes) + "/edit").status, 404);
  // the ledger account of the other business's bank account
  const int64_t fremdbank = u.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) "
                                      "VALUES ('1205', 'Bankkonto Fremdbank', 'asset')")
                                .lastInsertId;
  const int64_t bk = u.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) VALUES "
                               "('Fremdbank', 'DE02120300000000202051', 'B', ?)",
                               {fremdbank})
                         .lastInsertId;
  u.db.exec("UPDATE `betriebe` SET `main_db_bank_account_id` = ? WHERE `id` = ?", {bk, u.b});
  EXPECT_FALSE(enthaelt(u.eigen.get("/finance/accounts?tab=asset").body, "Bankkonto Fremdbank"));
  EXPECT_TRUE(enthaelt(u.chef.get("/finance/accounts?tab=asset").body, "Bankkonto Fremdbank"));

  for (int64_t id : {geteilt, fremdes, beide}) {
    EXPECT_EQ(loeschen(u.eigen, id).status, 403) << id;
    EXPECT_TRUE(da(id)) << id;
  }
  EXPECT_EQ(loeschen(u.eigen, eigenes).status, 303);
  EXPECT_FALSE(da(eigenes));
  EXPECT_EQ(loeschen(u.chef, geteilt).status, 303);
  EXPECT_FALSE(da(geteilt));
}

}  // namespace
}  // namespace kh::web::buchhaltungtest
