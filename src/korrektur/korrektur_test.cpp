/*
 * These tests drive the correction log from writing through grouping, the chain check, the seal
 * and the seal's copy in a file. Each test works on a private copy of a template database, usually
 * writes ten known rows, alters them by plain SQL and compares the exact message of the check. The
 * seal key and the path of the copy belong to the whole process, so a test that sets a path clears
 * it at its end, and one that changes the key puts the fixture's key back. The last test has a
 * Python script recompute the hashes without the C++ code.
 */
#include "korrektur/korrektur.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "pruefung/pruefung.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::korrektur;

namespace {

// An installed database, made once and copied for each test.
std::string korrekturVorlage() {
  // Both statics live as long as the process. The flag is set last, so an exception during the
  // installation leaves it false and the next call tries again.
  static const std::filesystem::path dir = testutil::prozessOrdner("korrektur");
  static bool done = false;
  if (!done) {
    db::DB db = db::OpenSQLiteScratch((dir / "v.db").string());
    pruefung::Install(db);
    // Closed before the path is handed out: the tests copy this one file, and an open SQLite
    // database may still keep content in a file beside it.
    db.close();
    done = true;
  }
  return (dir / "v.db").string();
}

// Members are destroyed in reverse order, so the database handle goes before the directory that
// holds its file. Keep `dir` declared first.
struct Kette {
  testutil::TempDir dir;
  db::DB db;
  Kette() {
    // Without a loaded key `Schreiben` writes no seal. As every construction loads this key again,
    // a test that wants another key or none must set it after creating its fixture.
    SiegelSchluesselSetzen(std::string(64, 'a'));
    std::filesystem::copy_file(korrekturVorlage(), dir.file("k.db"));
    db = db::OpenSQLiteScratch(dir.file("k.db"));
  }
  // Ten rows in four operations, with NULL-able values left empty.
  void schreibeZehn() {
    // Bookings 10 to 13 get seq 1-3, 4-6, 7-9 and 10. Operation 1 has user id 0 and operation 2 no
    // user name, so both NULL cases occur; the second row of a group of three has no old value,
    // the third a label. Tests below rely on these positions.
    for (int op = 0; op < 4; ++op) {
      std::vector<Aenderung> a;
      for (int i = 0; i < (op == 3 ? 1 : 3); ++i)
        a.push_back({"booking", 10 + op, i == 0 ? "description" : "cost_center_id", i == 1 ? "" : "alt ä " + std::to_string(i),
                     "neu", i == 2 ? "Label" : "", ""});
      // One transaction per operation, so each operation continues from a committed head and seal.
      auto tx = db.begin();
      Schreiben(tx, "booking", 10 + op, "Grund der Korrektur", op == 1 ? 0 : 7, op == 2 ? "" : "Anna", a);
      tx.commit();
    }
  }
  // The database refuses to change or delete log rows; the tampering below
  // is that of someone who removed its guards first.
  void schutzAufheben() {
    // Affects this fixture's copy only; the template keeps its triggers.
    db.exec("DROP TRIGGER `kh_festschreibung_corrections_upd`");
    db.exec("DROP TRIGGER `kh_festschreibung_corrections_del`");
  }
};

// Collects the rows through the public `FuerBuchung`. Only bookings 10 to 13 are asked for, so
// rows that a test writes for booking 20 are not in the result.
std::vector<Eintrag> korrekturLesenAlle(Kette& k) {
  std::vector<Eintrag> out;
  for (int64_t id = 10; id < 14; ++id)
    for (const auto& v : FuerBuchung(k.db, id))
      for (const auto& e : v.Eintraege) out.push_back(e);
  // Groups arrive one booking at a time; after sorting, `back()` is the newest of these rows and
  // index 7 is seq 8.
  std::sort(out.begin(), out.end(), [](const Eintrag& a, const Eintrag& b) { return a.Seq < b.Seq; });
  return out;
}

// Repeats the rules of `hashVon` independently: fifteen fields and the predecessor's hash joined
// by 0x1f, NULL as empty text but as "0" for the user id, the time cut to 19 characters. It stops
// with exit code 1 at the first row whose number, link or hash differs. A change to the hash input
// must be made here too.
const char* kPythonPruefer = R"(import hashlib, sqlite3, sys
con = sqlite3.connect(sys.argv[1])
prev = "0" * 64
n = 0
for row in con.execute("SELECT seq, vorgang, beleg_typ, beleg_id, entity_type, entity_id, field, old_value, new_value, old_label, new_label, reason, user_id, user_name, created_at, prev_hash, hash FROM booking_corrections ORDER BY seq"):
    f = ["" if v is None else str(v) for v in row[:15]]
    if row[12] is None:
        f[12] = "0"
    f[14] = f[14][:19]
    data = "\x1f".join(f + [row[15]]).encode("utf-8")
    n += 1
    if row[0] != n or row[15] != prev or hashlib.sha256(data).hexdigest() != row[16]:
        print("broken at", n)
        sys.exit(1)
    prev = row[16]
print("ok", n)
)";

}  // namespace

TEST(Korrekturprotokoll, ReasonAndCutting) {
  // The spaces are trimmed before counting, which leaves four characters, too few. The next reason
  // has five characters in nine bytes and passes, so characters are what counts.
  EXPECT_THROW(GrundPruefen("  abcd  "), Error);
  EXPECT_EQ(GrundPruefen(" äöüß! "), "äöüß!");
  EXPECT_EQ(GrundPruefen(std::string(1200, 'g')).size(), 1000u);
  Kette k;
  // 1500 bytes make 1499 characters, as the first two bytes form one. The cut keeps 1000
  // characters, here 1001 bytes.
  std::string lang(1500, 'x');
  lang[0] = '\xC3';  // keep it valid UTF-8: one two-byte character first
  lang[1] = '\xA4';
  std::string v;
  {
    auto tx = k.db.begin();
    // With a change in the list, this reason of four characters would be refused.
    EXPECT_EQ(Schreiben(tx, "booking", 1, "kurz", 0, "", {}), "");  // empty list: nothing, no check
    // The user id -4 is treated as 0 and stored as NULL, as is the empty new value; the queries
    // below look for both.
    v = Schreiben(tx, "booking", 1, std::string(1200, 'g'), -4, "", {{"booking", 1, "description", lang, "", "", ""}});
    tx.commit();
  }
  // 16 random bytes in hexadecimal.
  EXPECT_EQ(v.size(), 32u);
  auto r = k.db.queryRow("SELECT LENGTH(`old_value`), `new_value`, `user_id`, LENGTH(`reason`), `seq`, `prev_hash` FROM `booking_corrections`");
  EXPECT_EQ(r.get<int64_t>(0), 1000);  // characters, not bytes
  EXPECT_FALSE(r.opt<std::string>(1));
  EXPECT_FALSE(r.opt<int64_t>(2));
  EXPECT_EQ(r.get<int64_t>(3), 1000);
  EXPECT_EQ(r.get<int64_t>(4), 1);
  // The first row has no predecessor and links to the fixed start value.
  EXPECT_EQ(r.get<std::string>(5), kNullHash);
  EXPECT_TRUE(KettePruefen(k.db).OK);
}

TEST(Korrekturprotokoll, GroupsNewestFirst) {
  Kette k;
  k.schreibeZehn();
  auto ops = FuerBuchung(k.db, 11);
  // Booking 11 was touched by the second operation alone, so its one group holds seq 4 to 6.
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].Eintraege.size(), 3u);
  EXPECT_EQ(ops[0].Eintraege[0].Seq + 1, ops[0].Eintraege[1].Seq);
  EXPECT_EQ(ops[0].Eintraege[1].PrevHash, ops[0].Eintraege[0].Hash);
  EXPECT_EQ(ops[0].Eintraege[0].Feldname(), "Buchungstext");
  // This row has neither label nor old value, hence the dash. The next one has the value "alt ä 2"
  // as well as a label, and the label wins.
  EXPECT_EQ(ops[0].Eintraege[1].AltAnzeige(), "–");
  EXPECT_EQ(ops[0].Eintraege[2].AltAnzeige(), "Label");
  auto all = gruppieren(ImZeitraum(k.db, "0000-01-01", "9999-12-31"));
  EXPECT_TRUE(all.empty());  // no bookings with these ids
  // An empty id list is answered without a query.
  EXPECT_TRUE(Korrigiert(k.db, {}).empty());
}

TEST(Korrekturprotokoll, ChainFindsEveryTamperedColumn) {
  const char* spalten[] = {"seq", "vorgang", "beleg_typ", "beleg_id", "entity_type", "entity_id", "field", "old_value",
                           "new_value", "old_label", "new_label", "reason", "user_id", "user_name", "created_at",
                           "prev_hash", "hash"};
  // First row, middle and last row, each with 17 columns: 51 fresh databases, so that no change
  // hides another.
  for (int pos : {1, 5, 10}) {
    for (const char* col : spalten) {
      Kette k;
      k.schreibeZehn();
      ASSERT_TRUE(KettePruefen(k.db).OK);
      k.schutzAufheben();
      std::string c = col;
      std::string set;
      // The row moves to the end of the order. For position 5 the check then meets seq 6 where it
      // expects 5; for position 10 it meets 110.
      if (c == "seq") set = "`seq` = `seq` + 100";
      else if (c == "beleg_id" || c == "entity_id" || c == "user_id") set = "`" + c + "` = COALESCE(`" + c + "`,0) + 1";
      else if (c == "created_at") set = "`created_at` = '2001-01-01 00:00:00'";
      else set = "`" + c + "` = COALESCE(`" + c + "`,'') || 'x'";
      k.db.exec("UPDATE `booking_corrections` SET " + set + " WHERE `seq` = ?", {pos});
      auto st = KettePruefen(k.db);
      EXPECT_FALSE(st.OK) << col << " " << pos;
      // The count is taken before the walk, so it is complete even if row 1 already fails.
      EXPECT_EQ(st.Anzahl, 10);
      std::string want;
      if (c == "seq") want = "Eintrag Nr. " + std::to_string(pos) + " fehlt oder wurde entfernt.";
      else if (c == "prev_hash") want = "Eintrag Nr. " + std::to_string(pos) + " schließt nicht an seinen Vorgänger an.";
      else want = "Eintrag Nr. " + std::to_string(pos) + " wurde nachträglich verändert.";
      EXPECT_EQ(st.Meldung, want) << col << " " << pos;
    }
  }
  Kette k;
  k.schreibeZehn();
  EXPECT_THROW(k.db.exec("DELETE FROM `booking_corrections` WHERE `seq` = 5"), std::exception);
  EXPECT_THROW(k.db.exec("UPDATE `booking_corrections` SET `reason` = 'x' WHERE `seq` = 5"), std::exception);
  // The refused statements left nothing behind.
  EXPECT_TRUE(KettePruefen(k.db).OK);
  k.schutzAufheben();
  k.db.exec("DELETE FROM `booking_corrections` WHERE `seq` = 5");
  auto st = KettePruefen(k.db);
  EXPECT_EQ(st.Meldung, "Eintrag Nr. 5 fehlt oder wurde entfernt.");
  EXPECT_EQ(st.Anzahl, 9);
  // A replaced predecessor hash with a recomputed own hash: the link breaks.
  Kette k2;
  k2.schreibeZehn();
  k2.schutzAufheben();
  auto e = FuerBuchung(k2.db, 11)[0].Eintraege[0];  // seq 4
  e.PrevHash = std::string(64, 'a');
  k2.db.exec("UPDATE `booking_corrections` SET `prev_hash` = ?, `hash` = ? WHERE `seq` = ?", {e.PrevHash, hashVon(e), e.Seq});
  EXPECT_EQ(KettePruefen(k2.db).Meldung, "Eintrag Nr. 4 schließt nicht an seinen Vorgänger an.");
}

// Rewrites row `ab` and every later row with freshly computed hashes, so
// that every link between neighbours holds again.
void ketteNeuRechnen(Kette& k, int64_t ab, const std::string& neuerGrund) {
  // Starts with the hash of the last untouched row, so `ab` must have a predecessor; the callers
  // pass 5 and 10.
  std::string prev;
  for (auto& e : korrekturLesenAlle(k)) {
    if (e.Seq < ab) {
      prev = e.Hash;
      continue;
    }
    if (e.Seq == ab) e.Grund = neuerGrund;
    // The link goes in before hashing, because the hash covers it. The new hash then feeds the
    // next row, which is why the rows must come in order of seq.
    e.PrevHash = prev;
    e.Hash = hashVon(e);
    k.db.exec("UPDATE `booking_corrections` SET `reason` = ?, `prev_hash` = ?, `hash` = ? WHERE `seq` = ?",
              {e.Grund, e.PrevHash, e.Hash, e.Seq});
    prev = e.Hash;
  }
}

namespace {

// A tampering of an intact, sealed chain and what the chain check says of it.
struct Eingriff {
  const char* name;
  // A `std::function` rather than a function pointer, as some cases capture a local helper.
  std::function<void(Kette&)> eingriff;
  std::string meldung;
};

// The check before the change proves that the later message comes from the change alone. A failed
// ASSERT leaves only this helper, so the caller's loop goes on with the next case.
void eingriffErkannt(Kette& k, const Eingriff& f) {
  ASSERT_TRUE(KettePruefen(k.db).OK) << f.name;
  k.schutzAufheben();
  f.eingriff(k);
  auto st = KettePruefen(k.db);
  EXPECT_FALSE(st.OK) << f.name;
  EXPECT_EQ(st.Meldung, f.meldung) << f.name;
}

}  // namespace

TEST(Korrekturprotokoll, SealFindsTruncationAndRewrittenChain) {
  // Each case leaves rows whose numbers, links and hashes agree among themselves; only the
  // comparison with the seal over row 10 gives them away. After deleting rows 9 and 10, for
  // example, rows 1 to 8 are a complete chain, and the first one missing is 9.
  std::vector<Eingriff> faelle = {
      {"newest two rows deleted",
       [](Kette& k) { k.db.exec("DELETE FROM `booking_corrections` WHERE `seq` > 8"); },
       "Eintrag Nr. 9 fehlt oder wurde entfernt."},
      {"one row rewritten, later hashes recomputed", [](Kette& k) { ketteNeuRechnen(k, 5, "anderer Grund"); },
       "Eintrag Nr. 10 wurde nachträglich verändert."},
      {"row appended with a valid link",
       [](Kette& k) {
         auto e = korrekturLesenAlle(k).back();
         e.Seq = 11;
         // Must precede the next two steps: the old hash becomes the link, then the new hash is
         // computed over it.
         e.PrevHash = e.Hash;
         e.Hash = hashVon(e);
         // The label columns are left out and become NULL. They are read back as empty text, which
         // matches the hash because row 10 has no labels.
         k.db.exec("INSERT INTO `booking_corrections` (`seq`, `vorgang`, `beleg_typ`, `beleg_id`, `entity_type`, "
                   "`entity_id`, `field`, `old_value`, `new_value`, `reason`, `user_id`, `user_name`, `created_at`, "
                   "`prev_hash`, `hash`) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                   {e.Seq, e.Vorgang, e.BelegTyp, e.BelegID, e.EntityType, e.EntityID, e.Feld, e.Alt, e.Neu, e.Grund,
                    e.UserID, e.UserName, e.Zeitpunkt, e.PrevHash, e.Hash});
       },
       "Eintrag Nr. 11 wurde ohne Siegel angefügt."},
      {"seal removed", [](Kette& k) { k.db.exec("DELETE FROM `settings` WHERE `key` = 'booking_corrections_siegel'"); },
       "Das Siegel des Korrekturprotokolls fehlt."},
      {"seal moved back to row 8 without the key",
       [](Kette& k) {
         // Index 7 is row 8. Number and hash fit the shortened chain, but the MAC is not the one
         // the key yields, and the check tests it before it looks at the number.
         auto e = korrekturLesenAlle(k)[7];
         k.db.exec("DELETE FROM `booking_corrections` WHERE `seq` > 8");
         k.db.exec("UPDATE `settings` SET `value` = ? WHERE `key` = 'booking_corrections_siegel'",
                   {"8:" + e.Hash + ":" + std::string(64, '0')});
       },
       "Das Siegel des Korrekturprotokolls ist ungültig."},
  };
  for (const auto& f : faelle) {
    Kette k;
    k.schreibeZehn();
    eingriffErkannt(k, f);
  }
  // A seal made under another installation's key does not pass either.
  Kette k;
  k.schreibeZehn();
  SiegelSchluesselSetzen(std::string(64, 'b'));
  EXPECT_EQ(KettePruefen(k.db).Meldung, "Das Siegel des Korrekturprotokolls ist ungültig.");
  // The key outlives this fixture, so the usual one is put back.
  SiegelSchluesselSetzen(std::string(64, 'a'));
}

// The copy of the sealed head outside the database catches what the seal
// in the database alone cannot: the seal removed with the newest rows and
// made anew, or a chain rewritten and sealed again with the key.
TEST(Korrekturprotokoll, CopyOfTheSealOutsideTheDatabase) {
  // Signs whatever row is now the last with the loaded key. The seal in the database is thus
  // valid, and only the copy still names the earlier head.
  auto neuVersiegeln = [](Kette& k) {
    auto e = korrekturLesenAlle(k);
    k.db.exec("DELETE FROM `settings` WHERE `key` = 'booking_corrections_siegel'");
    k.db.exec("INSERT INTO `settings` (`key`, `value`) VALUES ('booking_corrections_siegel', ?)",
              {siegelVon(e.back().Seq, e.back().Hash)});
  };
  const std::string vorsatz = "Siegel in der Datenbank und seine Kopie außerhalb stimmen nicht überein: ";
  std::vector<Eingriff> faelle = {
      {"newest two rows deleted and sealed anew",
       [&](Kette& k) {
         k.db.exec("DELETE FROM `booking_corrections` WHERE `seq` > 8");
         neuVersiegeln(k);
       },
       vorsatz + "Eintrag Nr. 9 fehlt oder wurde entfernt."},
      {"newest row rewritten and sealed anew",
       [&](Kette& k) {
         ketteNeuRechnen(k, 10, "anderer Grund");
         neuVersiegeln(k);
       },
       vorsatz + "Eintrag Nr. 10 wurde nachträglich verändert."},
      {"copy forged", [](Kette& k) { std::ofstream(k.dir.file("kopie.siegel")) << "10:" << std::string(64, '1') << ":x"; },
       vorsatz + "die Kopie ist ungültig."},
  };
  for (const auto& f : faelle) {
    Kette k;
    // Set before the first write, so the copy follows each commit. Every round has its own
    // directory: a copy left from another chain would name a different hash for the same number.
    SiegelKopieSetzen(k.dir.file("kopie.siegel"));
    k.schreibeZehn();
    SiegelKopieNachfuehren(k.db);
    auto e = korrekturLesenAlle(k);
    std::ifstream kopie(k.dir.file("kopie.siegel"));
    std::string text;
    std::getline(kopie, text);
    EXPECT_EQ(text, siegelVon(10, e.back().Hash)) << f.name;
    eingriffErkannt(k, f);
  }
  // A seal removed from the database is not made anew at the next start
  // while the copy names a head; a write rolled back leaves the copy as it was.
  Kette k;
  SiegelKopieSetzen(k.dir.file("kopie.siegel"));
  k.schreibeZehn();
  SiegelKopieNachfuehren(k.db);
  {
    auto tx = k.db.begin();
    Schreiben(tx, "booking", 20, "Grund der Korrektur", 7, "Anna", {{"booking", 20, "description", "a", "b", "", ""}});
    tx.rollback();
  }
  // Reads the committed seal, still over row 10, so the number 11 of the dropped write reaches
  // neither the file nor the check.
  SiegelKopieNachfuehren(k.db);
  EXPECT_TRUE(KettePruefen(k.db).OK);
  k.schutzAufheben();
  k.db.exec("DELETE FROM `booking_corrections` WHERE `seq` > 8");
  k.db.exec("DELETE FROM `settings` WHERE `key` = 'booking_corrections_siegel'");
  // The remaining rows 1 to 8 would pass as a chain. The copy that names row 10 is what prevents a
  // new seal.
  EXPECT_EQ(SiegelEinrichten(k.db), 0);
  EXPECT_FALSE(k.db.queryOpt("SELECT 1 FROM `settings` WHERE `key` = 'booking_corrections_siegel'"));
  EXPECT_FALSE(KettePruefen(k.db).OK);
  // The path points into this test's own directory and would otherwise stay set for the tests that
  // follow.
  SiegelKopieSetzen("");
}

// The copy follows the seal as the transaction that wrote it commits,
// whoever owns that transaction (a re-dated payment posting, say), and a
// rolled-back write never reaches it.
TEST(Korrekturprotokoll, CopyFollowsEachCommitAtOnce) {
  Kette k;
  SiegelKopieSetzen(k.dir.file("kopie.siegel"));
  auto kopie = [&] {
    std::ifstream f(k.dir.file("kopie.siegel"));
    std::string text;
    std::getline(f, text);
    return text;
  };
  k.schreibeZehn();
  // Nothing here calls `SiegelKopieNachfuehren`, so the file can only come from the step that runs
  // after the commit.
  const std::string zehn = siegelVon(10, korrekturLesenAlle(k).back().Hash);
  EXPECT_EQ(kopie(), zehn);
  const std::vector<Aenderung> a{{"booking", 20, "booking_date", "2026-05-03", "2026-05-20", "", ""}};
  {
    auto tx = k.db.begin();
    Schreiben(tx, "booking", 20, "an den Kontoauszug angeglichen", 7, "", a);
    EXPECT_EQ(kopie(), zehn);  // not before the commit
    tx.commit();
  }
  // Asked directly, since `korrekturLesenAlle` does not cover booking 20.
  const auto neu = k.db.queryRow("SELECT `seq`, `hash` FROM `booking_corrections` ORDER BY `seq` DESC LIMIT 1");
  EXPECT_EQ(neu.get<int64_t>(0), 11);
  EXPECT_EQ(kopie(), siegelVon(11, neu.get<std::string>(1)));
  // Two ways to end without a commit, an explicit rollback and the mere destruction of the
  // transaction. Both discard a row numbered 12.
  for (bool zurueck : {true, false}) {
    auto tx = k.db.begin();
    Schreiben(tx, "booking", 20, "an den Kontoauszug angeglichen", 7, "", a);
    if (zurueck) tx.rollback();
    // else: the transaction ends without a commit
  }
  EXPECT_EQ(kopie(), siegelVon(11, neu.get<std::string>(1)));
  EXPECT_TRUE(KettePruefen(k.db).OK);
  SiegelKopieSetzen("");
}

TEST(Korrekturprotokoll, ChainFromBeforeTheSealIsSealedOnce) {
  Kette k;
  // After the constructor, which has just loaded a key. Rows written now get no seal.
  SiegelSchluesselSetzen("");
  k.schreibeZehn();
  EXPECT_TRUE(KettePruefen(k.db).OK);  // no key: only the links are checked
  SiegelSchluesselSetzen(std::string(64, 'a'));
  EXPECT_EQ(KettePruefen(k.db).Meldung, "Das Siegel des Korrekturprotokolls fehlt.");
  // The result is the number of the sealed row, not a status.
  EXPECT_EQ(SiegelEinrichten(k.db), 10);
  EXPECT_TRUE(KettePruefen(k.db).OK);
  EXPECT_EQ(SiegelEinrichten(k.db), 0);  // sealed already
  k.schutzAufheben();
  k.db.exec("DELETE FROM `booking_corrections` WHERE `seq` = 10");
  EXPECT_EQ(KettePruefen(k.db).Meldung, "Eintrag Nr. 10 fehlt oder wurde entfernt.");
  // A broken chain is never sealed over.
  Kette k2;
  // Constructing `k2` loaded the key again.
  SiegelSchluesselSetzen("");
  k2.schreibeZehn();
  k2.schutzAufheben();
  k2.db.exec("UPDATE `booking_corrections` SET `reason` = 'x' WHERE `seq` = 3");
  SiegelSchluesselSetzen(std::string(64, 'a'));
  // The changed reason no longer fits the hash of row 3, so the check of the links already fails
  // and nothing is stored.
  EXPECT_EQ(SiegelEinrichten(k2.db), 0);
  EXPECT_FALSE(k2.db.queryOpt("SELECT 1 FROM `settings` WHERE `key` = 'booking_corrections_siegel'"));
}

TEST(Korrekturprotokoll, IndependentRecomputationInTwoZones) {
  const char* alt = std::getenv("TZ");
  // Copied, because `setenv` may invalidate the text that `getenv` returned. `alt` itself serves
  // below only to tell whether the variable was set.
  std::string altTZ = alt ? alt : "";
  for (const char* zone : {"UTC", "Europe/Berlin"}) {
    setenv("TZ", zone, 1);
    tzset();
    Kette k;
    k.schreibeZehn();
    EXPECT_TRUE(KettePruefen(k.db).OK) << zone;
    // Closed so that the other process finds the complete database in the file.
    k.db.close();
    std::string script = k.dir.file("pruefe.py");
    testutil::writeFile(script, kPythonPruefer);
    std::string cmd = "TZ=" + std::string(zone) + " python3 " + script + " " + k.dir.file("k.db") + " > " + k.dir.file("out.txt");
    // The script's exit code is 1 on a mismatch; the output compared next also proves that it saw
    // all ten rows.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << zone;
    EXPECT_EQ(testutil::readFile(k.dir.file("out.txt")), "ok 10\n") << zone;
  }
  // An unset variable and an empty one mean different things, so each is restored as it was;
  // `tzset` then makes the C library read it again.
  if (alt) setenv("TZ", altTZ.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}
