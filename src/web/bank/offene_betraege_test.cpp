// The open amount each document keeps: the consistency check names a
// document whose kept figure differs from its bookings, the update fills it
// for documents written before the figure was kept, and the Offene Posten
// tabs page their rows with the total over all that match, on SQLite and
// on MariaDB.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "finance/ausgang_offen.h"
#include "finance/bankimport/offene_posten_seite.h"
#include "finance/offene_betraege.h"
#include "testutil/testutil.h"
#include "web/bank/bestaetigen_testbasis.h"

namespace kh::web::banktest {
namespace {

using testbasis::AufBeidenDatenbanken;
using testbasis::datenbankName;

int64_t obCent(double x) { return std::llround(x * 100.0); }

struct Gehalten : Bestaetigen {
  explicit Gehalten(const testutil::MariaDBServer* m) : Bestaetigen(m) {}
  // A finalised invoice of `netto` at 19 %, paid `bezahlt` from the bank.
  int64_t gebucht(double netto, double bezahlt) {
    const int64_t id = entwurf("invoice", {{"Regal", 1, netto, "", "", 19}}, a, kunde);
    repo().Finalize(id, chefID);
    if (bezahlt > 0) repo().RecordPayment(id, "2026-03-20", bezahlt, bank, chefID);
    return id;
  }
  std::vector<std::string> abweichungen() {
    std::vector<std::string> out;
    for (const auto& x : finance::OffeneBetraegePruefen(db)) out.push_back(x.Text());
    return out;
  }
};

using OffeneBetraege = AufBeidenDatenbanken<Gehalten>;

TEST_P(OffeneBetraege, PruefungNenntDenVerfaelschtenBeleg) {
  Gehalten& s = stand();
  const int64_t offen = s.gebucht(100, 0), teil = s.gebucht(200, 100);
  EXPECT_EQ(obCent(finance::AusgangOffen(s.db, offen)), 11900);
  EXPECT_EQ(obCent(finance::AusgangOffen(s.db, teil)), 13800);
  EXPECT_TRUE(s.abweichungen().empty());
  s.db.exec("UPDATE `documents` SET `open_amount` = `open_amount` + 10 WHERE `id` = ?", {teil});
  const auto a = finance::OffeneBetraegePruefen(s.db);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].ID, teil);
  EXPECT_EQ(a[0].Art, "Beleg");
  EXPECT_EQ(obCent(a[0].Gehalten), 14800);
  EXPECT_EQ(obCent(a[0].LautBuchungen), 13800);
  EXPECT_NE(a[0].Text().find(s.wert("SELECT `document_number` FROM `documents` WHERE `id` = ?", {teil})),
            std::string::npos)
      << a[0].Text();
  // The next posting of the document writes its figure from the bookings.
  s.repo().RecordPayment(teil, "2026-03-21", 138, s.bank, s.chefID);
  EXPECT_EQ(obCent(finance::AusgangOffen(s.db, teil)), 0);
  EXPECT_TRUE(s.abweichungen().empty());
}

TEST_P(OffeneBetraege, NachtragFuerBelegeVonVorher) {
  Gehalten& s = stand();
  std::vector<int64_t> ids;
  for (double bezahlt : {0.0, 50.0, 119.0, 10.0}) ids.push_back(s.gebucht(100, bezahlt));
  std::vector<int64_t> soll;
  for (int64_t id : ids) soll.push_back(obCent(finance::AusgangOffenLautBuchungen(s.db, id)));
  EXPECT_EQ(soll, (std::vector<int64_t>{11900, 6900, 0, 10900}));
  // As an update leaves them: the column empty, the fill due.
  s.db.exec("UPDATE `documents` SET `open_amount` = NULL");
  s.db.exec("UPDATE `incoming_invoices` SET `open_amount` = NULL");
  s.db.exec("UPDATE `settings` SET `value` = '0' WHERE `key` = ?", {finance::kOffenerBetragNachtrag});
  const char* gefuellt = "SELECT COUNT(*) FROM `documents` WHERE `open_amount` IS NOT NULL";
  EXPECT_EQ(s.zahl(gefuellt), 0);
  const int64_t belege = s.zahl("SELECT COUNT(*) FROM `documents`") + s.zahl("SELECT COUNT(*) FROM `incoming_invoices`");
  EXPECT_EQ(finance::OffeneBetraegeNachtragen(s.db, 2), belege);
  EXPECT_EQ(s.wert("SELECT `value` FROM `settings` WHERE `key` = ?", {finance::kOffenerBetragNachtrag}), "fertig");
  EXPECT_EQ(s.zahl(gefuellt), int64_t(ids.size())) << "jede Rechnung mit ihrer Forderung";
  std::vector<int64_t> ist;
  for (int64_t id : ids) ist.push_back(obCent(finance::AusgangOffen(s.db, id)));
  EXPECT_EQ(ist, soll);
  EXPECT_TRUE(s.abweichungen().empty());
  EXPECT_EQ(finance::OffeneBetraegeNachtragen(s.db, 2), 0) << "einmal genügt";
}

// Count the rows of a tab's table.
size_t zeilen(const std::string& body) {
  size_t n = 0;
  for (size_t p = body.find("class=\"op-zeile\""); p != std::string::npos; p = body.find("class=\"op-zeile\"", p + 1)) ++n;
  return n;
}

TEST_P(OffeneBetraege, ForderungenSeitenweiseMitSummeUeberAlle) {
  Gehalten& s = stand();
  // 101 open invoices of 11.90 each: more than one page of 100.
  for (int i = 0; i < 101; ++i) {
    const int64_t id = s.entwurf("invoice", {{"Leim", 1, 10, "", "", 19}}, s.a, s.kunde);
    s.nummerieren(id, "OP-" + std::to_string(1000 + i), true, "2026-04-01");
  }
  const Antwort eins = s.chef.get("/finance/open-items?tab=receivables&q=OP-");
  ASSERT_EQ(eins.status, 200);
  EXPECT_EQ(zeilen(eins.body), 100u);
  EXPECT_TRUE(enthaelt(eins.body, "id=\"op-summe\">1.201,90")) << "die Summe umfasst alle 101";
  EXPECT_TRUE(enthaelt(eins.body, "q=OP-&amp;page=2")) << "Link zur zweiten Seite mit dem Filter";
  const Antwort zwei = s.chef.get("/finance/open-items?tab=receivables&q=OP-&page=2");
  ASSERT_EQ(zwei.status, 200);
  EXPECT_EQ(zeilen(zwei.body), 1u);
  EXPECT_TRUE(enthaelt(zwei.body, "OP-1100"));
  EXPECT_TRUE(enthaelt(zwei.body, "id=\"op-summe\">1.201,90"));
  // The same paging below the page: rows by offset, count and total of all.
  finance::OffenePostenAbfrage q;
  q.Q = "OP-";
  q.Limit = 40;
  q.Offset = 80;
  const auto seite = finance::OffeneForderungenSeite(s.db, q);
  EXPECT_EQ(seite.Rows.size(), 21u);
  EXPECT_EQ(seite.Count, 101);
  EXPECT_EQ(obCent(seite.Total), 120190);
}

INSTANTIATE_TEST_SUITE_P(Beide, OffeneBetraege, ::testing::Bool(), datenbankName);

}  // namespace
}  // namespace kh::web::banktest
