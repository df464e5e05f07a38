/*
 * Runs the billing of project entries against a real database, once per SQL dialect. The tests
 * create projects, entries and documents through the fixture, call the billing functions and then
 * check both the returned values and the stored rows. They follow an entry from open through
 * reserved to billed and back, let two threads compete for the same entries, and look for work
 * recorded twice. States that the helpers do not produce are set by direct SQL.
 */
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

// Keeps the order of the list, so comparisons also check the sorting by date and id.
std::vector<int64_t> ids(const std::vector<BillableEntry>& l) {
  std::vector<int64_t> out;
  for (const auto& e : l) out.push_back(e.ID);
  return out;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Dialekte, Abrechnung, ::testing::Values("sqlite", "mariadb"));

// Covers which entries count as open and which of them receive a missing price when they are
// locked.
TEST_P(Abrechnung, OffeneEintraegeMitPreisErgaenzung) {
  int64_t b = betrieb(db, "Bau");
  int64_t p = projekt(*repo, "Bad", b);
  int64_t anderes = projekt(*repo, "Dach", b);
  int64_t satz = repo->SaveRate(p, 0, "Meister", false, 85);
  int64_t aus = repo->SaveRate(p, 0, "Aus", false, 99);
  // Disables the rate, so an entry that refers to it must stay without a price.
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
  // Each id fails for its own reason: one is income, the other belongs to another project. Naming
  // ids narrows the selection but never widens it.
  EXPECT_FALSE(HasUnbilledEntries(db, p, {einnahme, fremd}));
  db::Tx tx = db.begin();
  auto l = LockUnbilledEntries(tx, p, {});
  tx.commit();
  // Entries that cannot be priced are still returned. All three share one date, so the id decides
  // the order.
  ASSERT_EQ(ids(l), (std::vector<int64_t>{mitSatz, mitAus, fahrt}));
  EXPECT_DOUBLE_EQ(l[0].UnitPrice, 85);
  // 2.5 hours at 85.
  EXPECT_DOUBLE_EQ(l[0].Amount, 212.50);
  EXPECT_DOUBLE_EQ(l[1].UnitPrice, 0);
  EXPECT_DOUBLE_EQ(l[2].UnitPrice, 0);
  // Read again after the commit to show that the price was stored and not only filled into the
  // returned list.
  EXPECT_DOUBLE_EQ(repo->GetEntry(mitSatz).Amount, 212.50);
  EXPECT_DOUBLE_EQ(repo->GetEntry(mitAus).Amount, 0);

  db::Tx tx2 = db.begin();
  EXPECT_TRUE(LockUnbilledEntries(tx2, p, {einnahme, fremd}).empty());
}

// Follows three entries through reserving, billing and release, and checks what blocks deletion of
// the project at each stage.
TEST_P(Abrechnung, ReservierenAbrechnenUndLoeschsperre) {
  int64_t b = betrieb(db, "Bau");
  int64_t p = projekt(*repo, "Bad", b);
  int64_t e1 = eintrag(*repo, p, "time", 1, 10), e2 = eintrag(*repo, p, "time", 1, 20);
  int64_t e3 = eintrag(*repo, p, "time", 1, 30);
  EXPECT_EQ(LoeschSperre(db, p), "");

  int64_t re = beleg(db, b, "invoice", "RE-1", 30, true, p);
  // Created without the project, so it reserves an entry but does not count among the project's
  // documents; that number stays at 1 below.
  int64_t entwurf = beleg(db, b, "invoice", "RE-2");
  {
    db::Tx tx = db.begin();
    MarkEntriesBilled(tx, {e1, e2}, re);
    ReserveEntries(tx, {e3, e1}, entwurf);  // e1 is billed: it keeps its invoice
    tx.commit();
  }
  EXPECT_EQ(repo->GetEntry(e1).BilledDocumentID.value_or(0), re);
  EXPECT_EQ(Reservierung(db, e3), std::make_pair(entwurf, std::string("RE-2")));
  // A billed entry has a document but no reservation, hence the empty pair.
  EXPECT_EQ(Reservierung(db, e1), std::make_pair(int64_t(0), std::string()));
  EXPECT_FALSE(HasUnbilledEntries(db, p, {}));
  // A billed credit note entry, which must not raise the count: e1 and e2 are billed and e3 is
  // reserved, so it stays at 3.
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
  // With the draft gone e3 is free again, which leaves the two billed entries.
  EXPECT_EQ(LoeschSperre(db, p),
            "Das Projekt hat 2 abgerechnete bzw. in einem Entwurf reservierte Position(en), und 1 Beleg(e) sind ihm "
            "zugeordnet.");
  // Once no entry is bound any more, the invoice assigned to the project still blocks deletion by
  // itself.
  db.exec("UPDATE `erp_project_entries` SET `billed` = 0, `billed_document_id` = NULL WHERE `project_id` = ?", {p});
  EXPECT_EQ(LoeschSperre(db, p), "Dem Projekt sind 1 Beleg(e) zugeordnet.");
}

// Two billings of one project at once: each entry lands on one invoice, the
// loser finds nothing open.
TEST_P(Abrechnung, ZweiAbrechnungenEinesProjekts) {
  int64_t b = betrieb(db, "Bau");
  int64_t p = projekt(*repo, "Bad", b);
  // Prices run from 10 to 59, so none is 0 and locking has no price to fill in.
  for (int i = 0; i < 50; ++i) eintrag(*repo, p, "time", 1, 10 + i);
  int64_t re1 = beleg(db, b, "invoice", "RE-1"), re2 = beleg(db, b, "invoice", "RE-2");
  std::vector<size_t> genommen(2);
  std::vector<std::string> fehler(2);
  std::vector<std::thread> t;
  for (int i = 0; i < 2; ++i)
    t.emplace_back([&, i] {
      // An exception leaving a thread function would end the whole process, so it is caught as
      // text and compared after the join.
      fehler[i] = fehlerVon([&] {
        // A retry runs the whole block again. Transaction and selection must therefore start
        // inside it, or the second attempt would work with entries read before the conflict.
        db::mitWiederholung([&] {
          db::Tx tx = db.begin();
          auto l = LockUnbilledEntries(tx, p, {});
          std::vector<int64_t> x = ids(l);
          MarkEntriesBilled(tx, x, i == 0 ? re1 : re2);
          for (int64_t e : x)
            tx.exec("INSERT INTO `project_invoice_items` (`project_entry_id`, `document_id`) VALUES (?, ?)",
                    {e, i == 0 ? re1 : re2});
          tx.commit();
          // Set only after the commit, so a rolled back attempt does not count.
          genommen[i] = x.size();
        });
      });
    });
  for (auto& x : t) x.join();
  EXPECT_EQ(fehler, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(genommen[0] + genommen[1], 50u);
  // The first lock covers the whole selection, so the split must be 50 and 0, not 30 and 20.
  EXPECT_TRUE(genommen[0] == 0 || genommen[1] == 0);
  // Equal numbers of distinct entries and of rows prove that no entry was put on both invoices.
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(DISTINCT `project_entry_id`) FROM `project_invoice_items`"), 50);
  EXPECT_EQ(testutil::zeilen(db, "project_invoice_items"), 50);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `erp_project_entries` WHERE `billed` = 1"), 50);
}

// An open offer's line and an open material entry of the same bill item
// (a measurement taken over) or the same article form a pair; billed,
// reserved or not billable entries, other projects and other items do not.
TEST_P(Abrechnung, DoppelterfassungenAusAngebotUndAufmass) {
  int64_t b = betrieb(db, "Bau");
  int64_t p = projekt(*repo, "Bad", b), q = projekt(*repo, "Dach", b);
  int64_t angebot = beleg(db, b, "offer", "A-1", 450, true, p);
  const int64_t artikel = db.exec("INSERT INTO `products` (`sku`, `name`, `type`, `tax_rate`, `price_net`, `is_active`) "
                                  "VALUES ('KL-1', 'Fliesenkleber', 'physical', 19, 12, 1)")
                              .lastInsertId;
  const int64_t v42 =
      db.exec("INSERT INTO `product_variants` (`product_id`, `sku`, `is_default`, `is_active`) VALUES (?, 'KL-1', 1, 1)",
              {artikel})
          .lastInsertId;
  // Every line gets position 1, so the order of the pairs rests on the line id, that is, on the
  // order of creation.
  auto zeile = [&](const std::string& name, std::optional<int64_t> gaeb, std::optional<int64_t> variante) {
    return db
        .exec("INSERT INTO `document_items` (`document_id`, `position`, `name`, `quantity`, `unit_code`, "
              "`unit_price_net`, `gaeb_item_id`, `gaeb_oz`, `variant_id`) VALUES (?, 1, ?, 10, 'HUR', 45, ?, ?, ?)",
              {angebot, name, gaeb ? db::Value(*gaeb) : db::Value(), gaeb ? db::Value("01.0010") : db::Value(),
               variante ? db::Value(*variante) : db::Value()})
        .lastInsertId;
  };
  const int64_t fliesen = zeile("Fliesen verlegen", 7, std::nullopt);
  // No measurement refers to bill item 8 and the line has no article, so it must not form a pair.
  zeile("Silikonfuge", 8, std::nullopt);
  const int64_t kleber = zeile("Fliesenkleber", std::nullopt, v42);
  // the collective entry of the offer, as loading the offer makes it
  const int64_t o = eintrag(*repo, p, "expense", 1, 450);
  db.exec("UPDATE `erp_project_entries` SET `entry_type` = 'offer', `source_offer_id` = ? WHERE `id` = ?", {angebot, o});
  const int64_t aufmass = eintrag(*repo, p, "material", 12, 45);
  db.exec("UPDATE `erp_project_entries` SET `title` = 'Aufmaß: Fliesen verlegen' WHERE `id` = ?", {aufmass});
  // This row links the material entry to bill item 7. The changed title plays no part in the
  // match.
  db.exec("INSERT INTO `project_measurements` (`project_id`, `title`, `unit_code`, `project_entry_id`, `gaeb_item_id`) "
          "VALUES (?, 'Fliesen verlegen', 'HUR', ?, 7)",
          {p, aufmass});
  const int64_t sack = eintrag(*repo, p, "material", 3, 12);
  db.exec("UPDATE `erp_project_entries` SET `variant_id` = ? WHERE `id` = ?", {v42, sack});
  // not pairs: another project's material of the same article, and a
  // material entry of the project that is not billable
  db.exec("UPDATE `erp_project_entries` SET `variant_id` = ? WHERE `id` = ?", {v42, eintrag(*repo, q, "material", 1, 12)});
  db.exec("UPDATE `erp_project_entries` SET `variant_id` = ? WHERE `id` = ?",
          {v42, eintrag(*repo, p, "material", 1, 12, 0, false)});

  auto d = Doppelerfassungen(db, p, {});
  // The tiles match through bill item 7 and the adhesive through its article.
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].AngebotEintrag, o);
  EXPECT_EQ(d[0].AngebotZeile, fliesen);
  EXPECT_EQ(d[0].AndererEintrag, aufmass);
  // The line's name is stored without the ordinal number, which is put in front when the pair is
  // read.
  EXPECT_EQ(d[0].Position, "01.0010 Fliesen verlegen");
  EXPECT_DOUBLE_EQ(d[0].AngebotMenge, 10);
  EXPECT_DOUBLE_EQ(d[0].AndereMenge, 12);
  EXPECT_TRUE(d[0].Aufmass);
  EXPECT_EQ(d[0].Feld(), "doppelt_" + std::to_string(fliesen) + "_" + std::to_string(aufmass));
  EXPECT_EQ(d[1].AngebotZeile, kleber);
  EXPECT_EQ(d[1].AndererEintrag, sack);
  EXPECT_FALSE(d[1].Aufmass);

  // a selection without the offer has no pair; a billed material entry ends it
  EXPECT_TRUE(Doppelerfassungen(db, p, {aufmass, sack}).empty());
  // Only the flag is set, without a document, so the pair does not return as one billed elsewhere
  // either. The tiles remain.
  db.exec("UPDATE `erp_project_entries` SET `billed` = 1 WHERE `id` = ?", {sack});
  EXPECT_EQ(Doppelerfassungen(db, p, {}).size(), 1u);
  // an offer reserved by an invoice draft is no longer open
  int64_t entwurf = beleg(db, b, "invoice", "E-1");
  db.exec("UPDATE `erp_project_entries` SET `billed_document_id` = ? WHERE `id` = ?", {entwurf, o});
  // The draft has no lines taken from the offer, so the query for offer lines already billed finds
  // nothing as well.
  EXPECT_TRUE(Doppelerfassungen(db, p, {}).empty());
}
