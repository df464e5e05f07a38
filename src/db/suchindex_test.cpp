/*
 * Compares the search texts and conditions for both engines as exact strings, with no database
 * opened, so even a changed space in the SQL fails here.
 */
#include "db/suchindex.h"

#include <gtest/gtest.h>

using namespace kh;

TEST(Suchindex, AnfrageJeDatenbank) {
  struct Fall {
    bool maria;
    std::string suche, erwartet;  // "-" for no question to the index
  };
  // In the quoted "Nord" case the expected text starts with three quotes: one opens the phrase,
  // the other two are the typed quote doubled.
  for (const Fall& f : std::vector<Fall>{
           {false, "Auftrag 4711", "\"Auftrag 4711\""},
           {false, "\"Nord\" GmbH", "\"\"\"Nord\"\" GmbH\""},
           {false, "47", "-"},
           // Three bytes but two characters: too short for a trigram, which
           // would then name no row at all.
           {false, "äb", "-"},
           {false, "äöü", "\"äöü\""},
           {true, "Auftrag 4711", "+Auftrag* +4711*"},
           {true, "Müller-Bau", "+Müller* +Bau*"},
           {true, "RE 7", "-"},
           {true, "Öl Heizung", "-"},
           {true, "--", "-"},
       }) {
    const auto a = db::suchindexAnfrage(f.maria, f.suche);
    // "-" cannot be mistaken for a real text: those start with a quote on SQLite and with "+" on
    // MariaDB.
    EXPECT_EQ(a.value_or("-"), f.erwartet) << f.maria << " " << f.suche;
  }
}

TEST(Suchindex, BedingungJeDatenbank) {
  EXPECT_EQ(db::suchindexIn(false, "d.`id`", "documents_suche", "documents", "`reference`"),
            "d.`id` IN (SELECT `rowid` FROM `documents_suche` WHERE `documents_suche` MATCH ?)");
  EXPECT_EQ(db::suchindexIn(true, "d.`id`", "documents_suche", "documents", "`reference`"),
            "d.`id` IN (SELECT `id` FROM `documents` WHERE MATCH (`reference`) AGAINST (? IN BOOLEAN MODE))");
  // The empty table name drops the subquery, so neither the id nor `x_suche` appears in the
  // result.
  EXPECT_EQ(db::suchindexIn(true, "`id`", "x_suche", "", "`a`, `b`"), "MATCH (`a`, `b`) AGAINST (? IN BOOLEAN MODE)");
}
