/*
 * Runs the supplier and text block repositories against a test database of their own per test.
 * Rows are written through the repositories and read back through their lists, with counts in SQL
 * where the whole table matters.
 */
#include "betriebe/artikel/artikel_lieferanten.h"

#include <gtest/gtest.h>

#include "betriebe/artikel/artikel_testbasis.h"

namespace kh::betriebe {
namespace {

using testbasis::Frisch;
using testbasis::zahl;

TEST(Lieferanten, NameVorzugUndLoeschen) {
  Frisch f;
  auto a = testbasis::neuerArtikel(f.db, "L1");
  // Adds a contact and returns its id; the three calls below cover a company, a person and a
  // contact without any name.
  auto kontakt = [&](const std::string& nr, const std::string& firma, const std::string& vor,
                     const std::string& nach) {
    return f.db
        .exec("INSERT INTO `contacts` (`contact_number`, `company`, `first_name`, `last_name`) VALUES (?, ?, ?, ?)",
              {nr, firma, vor, nach})
        .lastInsertId;
  };
  int64_t firma = kontakt("C1", "Holz AG", "X", "Y");
  int64_t person = kontakt("C2", "", "", "Muster");
  int64_t niemand = kontakt("C3", "", "", "");
  ProductSupplierRepository repo(f.db);
  int64_t r1 = repo.Add(a.id, a.variante, firma, 3.5, "", 0, true, "");
  repo.Add(a.id, 0, person, 4, "M-1", 5, false, "");
  repo.Add(a.id, 0, niemand, 4, "", 0, false, "");
  // No contact has this id, yet the row is taken. Being preferred, it also takes the flag from r1.
  repo.Add(a.id, 0, 99999, 4, "", 0, true, "");
  auto l = repo.List(a.id);
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0].SupplierName, "#99999");
  EXPECT_TRUE(l[0].IsPreferred);
  EXPECT_EQ(zahl(f.db, "SELECT COUNT(*) FROM `product_suppliers` WHERE `is_preferred` = 1"), 1);
  std::vector<std::string> namen;
  for (size_t i = 1; i < l.size(); ++i) namen.push_back(l[i].SupplierName);
  // The list after the preferred row goes by name, and "#" sorts before the letters.
  EXPECT_EQ(namen, (std::vector<std::string>{"#" + std::to_string(niemand), "Holz AG", "Muster"}));
  // Index 2 is "Holz AG", added with lead time 0 and an empty number: both come back as not set.
  EXPECT_FALSE(l[2].LeadTimeDays);
  EXPECT_FALSE(l[2].SupplierSKU);
  EXPECT_THROW(repo.Add(a.id, 0, 0, 1, "", 0, false, ""), Error);
  EXPECT_EQ(repo.Delete(r1, 0), a.id);
  // The row is already gone, so the given 42 comes back.
  EXPECT_EQ(repo.Delete(r1, 42), 42);
}

TEST(Textbausteine, ListeUndPruefung) {
  Frisch f;
  int64_t b3 = testbasis::neuerBetrieb(f.db, "Drei");
  int64_t b4 = testbasis::neuerBetrieb(f.db, "Vier");
  TextbausteinRepository repo(f.db);
  repo.Speichern({0, b3, "Drei aktiv", "a\r\nb\r\n", 1, true});
  repo.Speichern({0, b3, "Drei inaktiv", "x", 2, false});
  repo.Speichern({0, std::nullopt, "Alle", "x", 3, true});
  repo.Speichern({0, b4, "Vier", "x", 4, true});
  auto l = repo.Liste(b3, true);
  // The inactive block and the one of "Vier" drop out; the shared one stays.
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].Text, "a\nb");
  EXPECT_EQ(l[1].Titel, "Alle");
  EXPECT_EQ(repo.Liste(0, false).size(), 4u);
  std::string umlaute;
  for (int i = 0; i < 120; ++i) umlaute += "ä";
  // 120 characters but 240 bytes: the limit must count characters.
  EXPECT_GT(repo.Speichern({0, {}, umlaute, "x", 0, true}), 0);
  struct Fall {
    std::string titel, text, fehler;
  } faelle[] = {
      {umlaute + "a", "x", "Der Titel darf höchstens 120 Zeichen lang sein."},
      {" ", "x", "Bitte einen Titel eingeben."},
      {"T", " \r\n \n", "Bitte einen Text eingeben."},
      {"T", std::string(5001, 'x'), "Der Text darf höchstens 5.000 Zeichen lang sein (Grenze der ausführlichen Beschreibung)."},
  };
  for (const auto& c : faelle) {
    try {
      repo.Speichern({0, {}, c.titel, c.text, 0, true});
      ADD_FAILURE() << c.fehler;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.fehler);
    }
  }
  // Four blocks from the start and the 120-character title; none of the refused cases was stored.
  EXPECT_EQ(zahl(f.db, "SELECT COUNT(*) FROM `position_text_blocks`"), 5);
}

}  // namespace
}  // namespace kh::betriebe
