#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "projects/fixture_test.h"
#include "projects/projects.h"
#include "testutil/datenbank.h"

using namespace kh;
using namespace kh::projects;
using namespace kh::projects::testing;

namespace {

class Abrechnung : public DialektTest {};

std::vector<int64_t> ids(const std::vector<BillableEntry>& l) {
  std::vector<int64_t> out;
  for (const auto& e : l) out.push_back(e.ID);
  return out;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Dialekte, Abrechnung, ::testing::Values("sqlite", "mariadb"));

TEST_P(Abrechnung, OffeneEintraegeMitPreisErgaenzung) {
  int64_t b = betrieb(db, "Bau");
  int64_t p = projekt(*repo, "Bad", b);
  int64_t anderes = projekt(*repo, "Dach", b);
  int64_t satz = repo->SaveRate(p, 0, "Meister", false, 85);
  int64_t aus = repo->SaveRate(p, 0, "Aus", false, 99);
  repo->ToggleRate(aus);
  EntryInput in;
  in.EntryType = "time";
  in.EntryDate = "2026-03-01";
  in.Title = "Montage";
  in.Quantity = 2.5;
  in.UnitCode = "HUR";
  in.Billable = true;
  in.RateID = satz;
  int64_t mitSatz = repo->CreateEntry(p, 0, in);
  in.RateID = aus;
  int64_t mitAus = repo->CreateEntry(p, 0, in);
  in.RateID = 0;
  in.IsTravel = true;
  int64_t fahrt = repo->CreateEntry(p, 0, in);  // project without travel cost, no rate found
  int64_t einnahme = eintrag(*repo, p, "income", 1, 100);
  int64_t fremd = eintrag(*repo, anderes, "time", 1, 10);

  EXPECT_TRUE(HasUnbilledEntries(db, p, {}));
  EXPECT_FALSE(HasUnbilledEntries(db, p, {einnahme, fremd}));
  db::Tx tx = db.begin();
  auto l = LockUnbilledEntries(tx, p, {});
  tx.commit();
  ASSERT_EQ(ids(l), (std::vector<int64_t>{mitSatz, mitAus, fahrt}));
  EXPECT_DOUBLE_EQ(l[0].UnitPrice, 85);
  EXPECT_DOUBLE_EQ(l[0].Amount, 212.50);
  EXPECT_DOUBLE_EQ(l[1].UnitPrice, 0);
  EXPECT_DOUBLE_EQ(l[2].UnitPrice, 0);
  EXPECT_DOUBLE_EQ(repo->GetEntry(mitSatz).Amount, 212.50);
  EXPECT_DOUBLE_EQ(repo->GetEntry(mitAus).Amount, 0);

  db::Tx tx2 = db.begin();
  EXPECT_TRUE(LockUnbilledEntries(tx2, p, {einnahme, fremd}).empty());
}

TEST_P(Abrechnung, ReservierenAbrechnenUndLoeschsperre) {
  int64_t b = betrieb(db, "Bau");
  int64_t p = projekt(*repo, "Bad", b);
  int64_t e1 = eintrag(*repo, p, "time", 1, 10), e2 = eintrag(*repo, p, "time", 1, 20);
  int64_t e3 = eintrag(*repo, p, "time", 1, 30);
  EXPECT_EQ(LoeschSperre(db, p), "");

  int64_t re = beleg(db, b, "invoice", "RE-1", 30, true, p);
  int64_t entwurf = beleg(db, b, "invoice", "RE-2");
  {
    db::Tx tx = db.begin();
    MarkEntriesBilled(tx, {e1, e2}, re);
    ReserveEntries(tx, {e3, e1}, entwurf);  // e1 is billed: it keeps its invoice
    tx.commit();
  }
  EXPECT_EQ(repo->GetEntry(e1).BilledDocumentID.value_or(0), re);
  EXPECT_EQ(Reservierung(db, e3), std::make_pair(entwurf, std::string("RE-2")));
  EXPECT_EQ(Reservierung(db, e1), std::make_pair(int64_t(0), std::string()));
  EXPECT_FALSE(HasUnbilledEntries(db, p, {}));
  db.exec("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `entry_date`, `title`, `amount`, "
          "`billable`, `billed`, `billed_document_id`) VALUES (?, 'credit_note', '2026-03-09', 'Gutschrift', -5, 0, 1, ?)",
          {p, re});
  EXPECT_EQ(LoeschSperre(db, p),
            "Das Projekt hat 3 abgerechnete bzw. in einem Entwurf reservierte Position(en), und 1 Beleg(e) sind ihm "
            "zugeordnet.");

  // a deleted draft gives its entry back
  db.exec("DELETE FROM `documents` WHERE `id` = ?", {entwurf});
  EXPECT_TRUE(HasUnbilledEntries(db, p, {e3}));
  EXPECT_EQ(Reservierung(db, e3).first, 0);
  EXPECT_EQ(LoeschSperre(db, p),
            "Das Projekt hat 2 abgerechnete bzw. in einem Entwurf reservierte Position(en), und 1 Beleg(e) sind ihm "
            "zugeordnet.");
  db.exec("UPDATE `erp_project_entries` SET `billed` = 0, `billed_document_id` = NULL WHERE `project_id` = ?", {p});
  EXPECT_EQ(LoeschSperre(db, p), "Dem Projekt sind 1 Beleg(e) zugeordnet.");
}

// Two billings of one project at once: each entry lands on one invoice, the
// loser finds nothing open.
TEST_P(Abrechnung, ZweiAbrechnungenEinesProjekts) {
  int64_t b = betrieb(db, "Bau");
  int64_t p = projekt(*repo, "Bad", b);
  for (int i = 0; i < 50; ++i) eintrag(*repo, p, "time", 1, 10 + i);
  int64_t re1 = beleg(db, b, "invoice", "RE-1"), re2 = beleg(db, b, "invoice", "RE-2");
  std::vector<size_t> genommen(2);
  std::vector<std::string> fehler(2);
  std::vector<std::thread> t;
  for (int i = 0; i < 2; ++i)
    t.emplace_back([&, i] {
      fehler[i] = fehlerVon([&] {
        db::mitWiederholung([&] {
          db::Tx tx = db.begin();
          auto l = LockUnbilledEntries(tx, p, {});
          std::vector<int64_t> x = ids(l);
          MarkEntriesBilled(tx, x, i == 0 ? re1 : re2);
          for (int64_t e : x)
            tx.exec("INSERT INTO `project_invoice_items` (`project_entry_id`, `document_id`) VALUES (?, ?)",
                    {e, i == 0 ? re1 : re2});
          tx.commit();
          genommen[i] = x.size();
        });
      });
    });
  for (auto& x : t) x.join();
  EXPECT_EQ(fehler, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(genommen[0] + genommen[1], 50u);
  EXPECT_TRUE(genommen[0] == 0 || genommen[1] == 0);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(DISTINCT `project_entry_id`) FROM `project_invoice_items`"), 50);
  EXPECT_EQ(testutil::zeilen(db, "project_invoice_items"), 50);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `erp_project_entries` WHERE `billed` = 1"), 50);
}
