// The file that keeps what runs could not write into their history.
#include "db/nachtrag.h"

#include <gtest/gtest.h>

#include "common/error.h"
#include "testutil/testutil.h"

using namespace kh;

namespace {

// A kind whose entries are rows of a table of the test, refused while the
// table is missing; an entry without its text cannot be read.
void probeAnmelden() {
  db::NachtragsartAnmelden("probe", [](const db::DB& db, const boost::json::object& o) {
    if (!o.contains("text")) throw Error(ErrorKind::Invalid, "kein Probeeintrag");
    db.exec("INSERT INTO `probe` (`text`) VALUES (?)", {std::string(o.at("text").as_string())});
  });
}

int64_t zeilen(const db::DB& db) { return db.queryRow("SELECT COUNT(*) FROM `probe`").get<int64_t>(0); }

}  // namespace

// Entries wait while the database refuses them and are written once, by
// whichever process opens the file next; an entry of a kind this process
// knows no writer for stays for one that does, one its writer cannot read
// is dropped.
TEST(Nachtrag, WartetUndWirdEinmalGeschrieben) {
  testutil::TempDir dir;
  probeAnmelden();
  db::DB db = db::OpenSQLiteScratch((dir.path() / "k.db").string());
  const std::string pfad = (dir.path() / "k.db.nachtraege").string();
  db::NachtragsdateiOeffnen(pfad);
  db::NachtragVormerken(db, "probe", {{"text", "eins"}}, "probe#1");
  db::NachtragVormerken(db, "probe", {{"falsch", 1}}, "probe#2");
  db::NachtragVormerken(db, "fremd", {{"text", "anderswo"}}, "fremd#1");
  // the table missing: the unreadable entry dropped, the other waits; then
  // the database takes none
  EXPECT_EQ(db::NachtraegeSchreiben(db), 1u);
  EXPECT_THROW(db::NachtraegeSchreiben(db), Error);
  db::NachtragsdateiSchliessen();
  db.exec("CREATE TABLE `probe` (`text` TEXT)");
  // the next process: the file opened anew
  db::NachtragsdateiOeffnen(pfad);
  EXPECT_EQ(db::NachtraegeSchreiben(db), 0u);
  EXPECT_EQ(zeilen(db), 1);
  EXPECT_EQ(db::NachtraegeSchreiben(db), 0u);
  EXPECT_EQ(zeilen(db), 1);
  // the unknown kind is still there for a process that knows it
  db::NachtragsartAnmelden("fremd", [](const db::DB& d, const boost::json::object& o) {
    d.exec("INSERT INTO `probe` (`text`) VALUES (?)", {std::string(o.at("text").as_string())});
  });
  EXPECT_EQ(db::NachtraegeSchreiben(db), 0u);
  EXPECT_EQ(zeilen(db), 2);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `probe` WHERE `text` = 'anderswo'").get<int64_t>(0), 1);
  db::NachtragsdateiSchliessen();
}
