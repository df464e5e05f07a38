/*
 * Runs the dunning process through DunningRepository: proposals, creation with numbering,
 * interest, blocks, the overview and its key figures. The scenarios are plain functions over a
 * db::DB, and the TESTs near the end run them on SQLite and, apart from the missing base rate, on
 * MariaDB too, so expected values must hold on both engines. Each scenario needs a new database,
 * because it asserts exact row counts and running numbers. Dates are mostly offsets from today
 * through tag(n); scenarios that depend on certain base rates fix the clock first. Where a state
 * cannot be reached through the repository, such as a dunning dated in the past, it is written by
 * SQL.
 */
#include "common/strings.h"
#include "betriebe/mahnwesen/dunning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "betriebe/stamm/betrieb.h"
#include "betriebe/mahnwesen/mahnwesen_testbasis.h"
#include "common/error.h"
#include "common/uhr.h"

namespace kh::betriebe {
namespace {

using testbasis::Frisch;
using testbasis::MariaFrisch;
using testbasis::neueRechnung;
using testbasis::Rechnung;
using testbasis::tag;
using testbasis::zaehle;
using testbasis::meldungVon;
using testbasis::am;

// The part of a number before its counter: prefix "M" in 2026 gives "M2026-". The year comes from
// the same clock as the code under test, so a fixed time applies here too.
std::string jahrStamm(const std::string& prefix) {
  return prefix + heuteText().substr(0, 4) + "-";
}

// The common starting point: one business, one consumer and one company. The names carry surplus
// blanks, so that a display name such as "Eva Berg" shows that they are trimmed and joined.
struct Welt {
  db::DB db;
  int64_t betrieb = 0, kunde = 0, firma = 0;
  // The handle is taken by value but reaches the same database, so a scenario may use its own db
  // and w.db side by side.
  explicit Welt(db::DB d) : db(std::move(d)) {
    betrieb = testbasis::neuerBetrieb(db, "Tischlerei Holm");
    kunde = testbasis::neuerKunde(db, "K-1", "", " Eva ", "Berg ");
    firma = testbasis::neuerKunde(db, "K-2", "  Bau GmbH ");
    // The type is what the interest scenarios build on: they expect 9 points above the base rate
    // for this customer and 5 for the other.
    db.exec("UPDATE `customers` SET `type` = 'company' WHERE `id` = ?", {firma});
  }
  // Without a customer id the invoice goes to the consumer; 0 serves as the mark for "not given".
  int64_t rechnung(Rechnung r, int64_t k = 0) { return neueRechnung(db, betrieb, k ? k : kunde, r); }
};

// The three levels with the default fees: 0.00, 5.00 and 20.00, numbers in
// order, the invoice moved to "overdue", and no fourth level.
void stufen(const db::DB& db) {
  // Interest has to be positive below, which needs a base rate for the days in question. On this
  // date the span lies in the second half of 2026, for which a rate is stored.
  uhr::FesteZeit zeit("2026-12-10 10:00:00");
  Welt w(db);
  DunningRepository repo(db);
  int64_t r = w.rechnung({"R-1", 500, 100, tag(-60)});
  // The consumer is in default 30 days after the due date, as the invoice says.
  db.exec("UPDATE `documents` SET `payment_terms` = 'Ohne Zahlung sind Sie 30 Tage nach Fälligkeit in Verzug.' "
          "WHERE `id` = ?", {r});
  // The interest from the second level on depends on the notice just written. The reminder is
  // created today and would by itself give no days yet, whereas 30 days after a due date 60 days
  // back lies 30 days in the past.
  const double erwartet[] = {0.00, 5.00, 20.00};
  // Each round creates what the proposal offered, and that raises the level the next proposal
  // starts from.
  for (int stufe = 1; stufe <= 3; ++stufe) {
    auto p = repo.Preview(r);
    EXPECT_EQ(p.NextLevel, stufe);
    EXPECT_DOUBLE_EQ(p.DefaultFee, erwartet[stufe - 1]);
    // 500 less 100 paid. Fees and interest of earlier levels do not enter the open amount.
    EXPECT_DOUBLE_EQ(p.OpenAmount, 400);
    EXPECT_EQ(p.DaysOverdue, 60);
    EXPECT_EQ(p.CustomerDisplay, "Eva Berg");
    EXPECT_EQ(p.NewDueDate, tag(7));
    if (stufe == 1) EXPECT_DOUBLE_EQ(p.DefaultInterest, 0);  // a reminder never claims interest
    else EXPECT_GT(p.DefaultInterest, 0);
    repo.Create(r, stufe, tag(7), stufe == 3 ? "letzte Frist" : "", p.DefaultFee, p.DefaultInterest);
  }
  auto liste = repo.ListByDocument(r);
  ASSERT_EQ(liste.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(liste[i].Level, i + 1);
    // The counter has five digits: the first letter of 2026 is "M2026-00001".
    EXPECT_EQ(*liste[i].DunningNumber, jahrStamm("M") + "0000" + std::to_string(i + 1));
    EXPECT_DOUBLE_EQ(liste[i].Fee, erwartet[i]);
    EXPECT_EQ(liste[i].DueDate, tag(-60));
    EXPECT_EQ(liste[i].DunningDate, heuteText());
    EXPECT_EQ(*liste[i].NewDueDate, tag(7));
    EXPECT_FALSE(liste[i].SentAt);
  }
  EXPECT_EQ(liste[2].Notes.value_or(""), "letzte Frist");
  // Empty notes are stored as no value, not as an empty text.
  EXPECT_FALSE(liste[0].Notes);
  EXPECT_EQ(liste[0].LevelLabel(), "1. Mahnung (Zahlungserinnerung)");
  EXPECT_EQ(liste[2].EmailLevelLabel(), "Mahnung (3. Mahnstufe – letzte Mahnung)");
  EXPECT_EQ(db.queryRow("SELECT `status` FROM `documents` WHERE `id` = ?", {r}).get<std::string>(0), "overdue");
  EXPECT_EQ(meldungVon([&] { repo.Preview(r); }), "höchste Mahnstufe (3) wurde bereits versendet");
  // The upper limit is checked before the level is compared; otherwise the message would name an
  // expected level.
  EXPECT_EQ(meldungVon([&] { repo.Create(r, 4, "", "", 0, 0); }), "höchste Mahnstufe (3) wurde bereits versendet");

  repo.MarkSent(liste[0].ID);
  auto g = repo.Get(liste[0].ID);
  ASSERT_TRUE(g.SentAt);
  EXPECT_EQ(g.SentAt->substr(0, 10), heuteText());
  // Date and time to the second, "2026-12-10 10:00:00", are 19 characters.
  EXPECT_EQ(g.SentAt->size(), 19u);
  repo.Delete(liste[0].ID);
  EXPECT_THROW(repo.Get(liste[0].ID), db::NoRows);
  // Deleting the first level removes that one entry and leaves the two later ones in place.
  EXPECT_EQ(repo.List(w.betrieb).size(), 2u);
}

// Refusals store nothing.
void refusals(const db::DB& db) {
  Welt w(db);
  DunningRepository repo(db);
  // The trailing 0 leaves the invoice unlocked, that is, not finalised; the other invoices here
  // keep the default.
  int64_t entwurf = w.rechnung({"R-E", 100, 0, tag(-30), "draft", "invoice", 0});
  int64_t angebot = w.rechnung({"A-1", 100, 0, tag(-30), "open", "offer"});
  int64_t bezahlt = w.rechnung({"R-B", 100, 100, tag(-30), "paid"});
  int64_t offen = w.rechnung({"R-O", 100, 0, tag(-30)});
  // Drafts and offers share one message, as the same check refuses both.
  const std::string nichtFinal = "Mahnung kann nur für finalisierte Rechnungen angelegt werden";
  struct Fall {
    std::function<void()> f;
    std::string meldung;
  } faelle[] = {
      {[&] { repo.Preview(entwurf); }, nichtFinal},
      {[&] { repo.Create(angebot, 1, "", "", 0, 0); }, nichtFinal},
      {[&] { repo.Preview(bezahlt); }, "die Rechnung ist vollständig bezahlt - es gibt nichts zu mahnen"},
      {[&] { repo.Create(offen, 2, "", "", 0, 0); }, "Mahnstufe passt nicht. Erwartet: 1"},
      {[&] { repo.Preview(999999); }, "Rechnung nicht gefunden: SQL: die Abfrage ergab keine Zeile"},
      {[&] { repo.Create(999999, 1, "", "", 0, 0); }, "Rechnung nicht gefunden: SQL: die Abfrage ergab keine Zeile"},
  };
  // The cases cover Preview and Create, so neither way gets round the checks. For an unknown id
  // the database's own message is appended to the prefix.
  for (const auto& f : faelle) EXPECT_EQ(meldungVon(f.f), f.meldung);
  EXPECT_EQ(zaehle(db, "dunnings"), 0);
  // Creating a first dunning turns "open" into "overdue"; a refused one must leave the status
  // alone.
  EXPECT_EQ(db.queryRow("SELECT `status` FROM `documents` WHERE `id` = ?", {offen}).get<std::string>(0), "open");

  // A paid invoice that was dunned before still gets a proposal, with nothing open.
  int64_t spaet = w.rechnung({"R-S", 100, 0, tag(-30), "partially_paid"});
  repo.Create(spaet, 1, "", "", 0, 0);
  // Only the status "open" gives way to "overdue"; a partial payment stays visible.
  EXPECT_EQ(db.queryRow("SELECT `status` FROM `documents` WHERE `id` = ?", {spaet}).get<std::string>(0),
            "partially_paid");
  // Unlike the paid invoice above, this one already has a dunning, and that is why Preview answers
  // instead of refusing.
  db.exec("UPDATE `documents` SET `paid_amount` = 100 WHERE `id` = ?", {spaet});
  auto p = repo.Preview(spaet);
  EXPECT_DOUBLE_EQ(p.OpenAmount, 0);
  EXPECT_DOUBLE_EQ(p.DefaultInterest, 0);
}

// Interest at the fixed rate: 1000.00 open, 30 days, company, 12.12 % = 9.96;
// at the statutory rate the sections of the base rates.
void zinsen(const db::DB& db) {
  uhr::FesteZeit zeit("2026-12-10 10:00:00");
  Welt w(db);
  DunningRepository repo(db);
  // Switches the business to its fixed rate.
  db.exec("UPDATE `betriebe` SET `dunning_interest_statutory` = 0 WHERE `id` = ?", {w.betrieb});
  int64_t r = w.rechnung({"R-Z", 1000, 0, tag(-30)}, w.firma);
  // The reminder has to exist first, because a proposal for level 1 carries no interest at all.
  repo.Create(r, 1, "", "", 0, 0);
  auto p = repo.Preview(r);
  EXPECT_EQ(p.CustomerDisplay, "Bau GmbH");
  // 1000 × 12.12 % × 30 / 365 = 9.961, rounded to 9.96.
  EXPECT_DOUBLE_EQ(p.DefaultInterest, 9.96);
  EXPECT_DOUBLE_EQ(p.InterestPct, 12.12);
  // Sections exist only at the statutory rate, where the base rate can change within the span.
  EXPECT_TRUE(p.InterestSections.empty());
  EXPECT_DOUBLE_EQ(p.TotalWithFeeInterest(), 1000 + 5 + 9.96);

  db.exec("UPDATE `betriebe` SET `dunning_interest_statutory` = 1 WHERE `id` = ?", {w.betrieb});
  p = repo.Preview(r);
  // The expectation uses the same calculation as the repository. What is tested here is therefore
  // the input: start on the due date, end today, 1000 open and 9 points. The arithmetic itself is
  // covered by the fixed amounts elsewhere.
  auto z = VerzugszinsAbschnittsweise(*datumLesen(tag(-30)), heuteLokal(), LadeBasiszinssaetze(db), 1000, 9);
  ASSERT_FALSE(p.InterestSections.empty());
  EXPECT_DOUBLE_EQ(p.DefaultInterest, z.Summe);
  // With several sections the proposal names the rate of the last one.
  EXPECT_DOUBLE_EQ(p.InterestPct, z.Abschnitte.back().Verzugszins);
  EXPECT_EQ(p.InterestExplanation, VerzugszinsBeschreibung(z.Abschnitte));
  // A consumer pays 5 points above the base rate, here from a reminder of 20 days ago.
  int64_t k = w.rechnung({"R-K", 1000, 0, tag(-30)});
  repo.Create(k, 1, "", "", 0, 0);
  // Create dates a dunning today, which would leave the consumer without a single day of interest;
  // hence the date is moved back by SQL.
  db.exec("UPDATE `dunnings` SET `dunning_date` = ? WHERE `document_id` = ?", {tag(-20), k});
  // Both proposals end on the same base rate, so the rates differ by exactly 9 - 5 = 4 points.
  EXPECT_NEAR(repo.Preview(k).InterestPct + 4, p.InterestPct, 1e-9);
}

// When default begins (§ 286 BGB) and so from when interest runs: a company
// from the due date, a consumer from the first reminder, or 30 days after
// the due date where the invoice said so, whichever comes first.
void verzugsbeginn(const db::DB& db) {
  // The reasons below contain literal dates: 60 days before 10.12.2026 is 11.10.2026, and 30 days
  // after that is 10.11.2026.
  uhr::FesteZeit zeit("2026-12-10 10:00:00");
  Welt w(db);
  db.exec("UPDATE `betriebe` SET `dunning_interest_statutory` = 1 WHERE `id` = ?", {w.betrieb});
  DunningRepository repo(db);
  const std::string hinweis = "Ohne Zahlung kommen Sie 30 Tage nach Fälligkeit in Verzug.";
  // faellig and erinnerung are offsets in days from today, tage is the distance from the start of
  // interest to today. In the last case due date plus 30 days is still 10 days ahead, so the
  // reminder decides despite the notice.
  struct Fall {
    const char* name;
    bool firma;
    int faellig, erinnerung;
    std::string zahlungsbedingung;
    int tage;  // days of interest up to today; 0: none
    std::string grund;
  } faelle[] = {
      {"company: from the due date", true, -60, -10, "", 60, "ab Fälligkeit am 11.10.2026"},
      {"consumer: from the reminder", false, -60, -10, "", 10, "ab der Zahlungserinnerung vom 30.11.2026"},
      {"consumer: 30 days after due date with the notice", false, -60, -10, hinweis, 30,
       "ab 10.11.2026, 30 Tage nach Fälligkeit, wie auf der Rechnung angekündigt"},
      {"consumer: reminder earlier than the 30 days", false, -60, -40, hinweis, 40,
       "ab der Zahlungserinnerung vom 31.10.2026"},
      {"consumer: notice, but 30 days not yet over", false, -20, -5, hinweis, 5,
       "ab der Zahlungserinnerung vom 05.12.2026"},
  };
  // Gives each case its own invoice number.
  int n = 0;
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    int64_t r = w.rechnung({"R-V" + std::to_string(++n), 1000, 0, tag(f.faellig)}, f.firma ? w.firma : w.kunde);
    if (!f.zahlungsbedingung.empty())
      db.exec("UPDATE `documents` SET `payment_terms` = ? WHERE `id` = ?", {f.zahlungsbedingung, r});
    repo.Create(r, 1, "", "", 0, 0);
    db.exec("UPDATE `dunnings` SET `dunning_date` = ? WHERE `document_id` = ?", {tag(f.erinnerung), r});
    auto p = repo.Preview(r);
    // The start equals today less the days of interest, since the first day counts and today does
    // not.
    EXPECT_EQ(p.ZinsAb, tag(-f.tage));
    EXPECT_EQ(p.ZinsGrund, f.grund);
    auto z = VerzugszinsAbschnittsweise(am(tag(-f.tage).c_str()), heuteLokal(), LadeBasiszinssaetze(db), 1000,
                                        f.firma ? 9 : 5);
    // Each span lies within the second half of 2026 and so under a single base rate. A start
    // before July would split it and break this check.
    ASSERT_EQ(z.Abschnitte.size(), 1u);
    EXPECT_EQ(z.Abschnitte[0].Tage, f.tage);
    EXPECT_DOUBLE_EQ(p.DefaultInterest, z.Summe);
    EXPECT_GT(p.DefaultInterest, 0);
    EXPECT_TRUE(p.BasiszinsWarnung.empty());
  }
  // A consumer without reminder date and without notice owes no interest yet.
  EXPECT_EQ(VerzugAb(false, tag(-60), "", false).Ab, "");
  // Arguments are company or not, due date, first reminder and whether the invoice carried the
  // notice. Due 60 days ago plus 30 gives 30 days ago.
  EXPECT_EQ(VerzugAb(false, tag(-60), "", true).Ab, tag(-30));
}

// Past the last known base rate the proposal warns and does not carry the
// old rate on, neither as base rate nor by falling back to the fixed rate.
void basiszinsFehlt(const db::DB& db) {
  // Two months past 31.12.2026, the last day the stored base rates cover.
  uhr::FesteZeit zeit("2027-03-01 10:00:00");
  Welt w(db);
  db.exec("UPDATE `betriebe` SET `dunning_interest_statutory` = 1 WHERE `id` = ?", {w.betrieb});
  DunningRepository repo(db);
  int64_t r = w.rechnung({"R-B", 1000, 0, "2026-12-01"}, w.firma);
  repo.Create(r, 1, "", "", 0, 0);
  auto p = repo.Preview(r);
  EXPECT_EQ(p.BasiszinsWarnung,
            "Der Basiszinssatz ab 01.01.2027 ist nicht hinterlegt – Verzugszinsen sind nur bis 31.12.2026 berechnet.");
  ASSERT_EQ(p.InterestSections.size(), 1u);
  // The whole of December, with the due date itself as the first day.
  EXPECT_EQ(p.InterestSections[0].Tage, 31);
  EXPECT_DOUBLE_EQ(p.DefaultInterest, 8.93);  // 1000 × 10.52 % × 31 / 365
  // Here the due date lies after the last covered day, so no day can be charged: the interest is
  // 0, and the warning is what tells this from a case without default.
  int64_t spaet = w.rechnung({"R-C", 1000, 0, "2027-01-15"}, w.firma);
  repo.Create(spaet, 1, "", "", 0, 0);
  p = repo.Preview(spaet);
  EXPECT_FALSE(p.BasiszinsWarnung.empty());
  EXPECT_DOUBLE_EQ(p.DefaultInterest, 0);
  // Once the rate is entered, the whole span counts.
  db.exec("INSERT INTO `base_interest_rates` (`valid_from`, `rate`) VALUES ('2027-01-01', 1.02)");
  p = repo.Preview(r);
  EXPECT_TRUE(p.BasiszinsWarnung.empty());
  ASSERT_EQ(p.InterestSections.size(), 2u);
  // 31 days in January and 28 in February; 1 March is today and not counted.
  EXPECT_EQ(p.InterestSections[1].Tage, 59);
}

// Numbers: highest of the stem over every business, other shapes ignored,
// a new year restarts; an invoice without due date stores its document date.
void nummern(const db::DB& db) {
  Welt w(db);
  // The second business uses the same prefix, so both draw on one series of numbers.
  int64_t zweiter = testbasis::neuerBetrieb(db, "Malerei Kern");
  DunningRepository repo(db);
  int64_t alt = w.rechnung({"R-A", 100, 0, tag(-40)});
  int64_t fremd = neueRechnung(db, zweiter, w.kunde, {"R-F", 100, 0, tag(-40)});
  const std::string stamm = jahrStamm("M");
  // Written by SQL because Create would never assign such numbers. Both rows belong to the other
  // business; "A1" is no number and must not disturb the search for the highest one.
  db.exec("INSERT INTO `dunnings` (`dunning_number`, `document_id`, `level`, `dunning_date`, `due_date`) VALUES "
          "(?, ?, 1, '2026-01-01', '2026-01-01'), (?, ?, 1, '2026-01-01', '2026-01-01')",
          {stamm + "00009", fremd, stamm + "A1", fremd});
  int64_t ohneFrist = w.rechnung({"R-X", 100, 0, ""});
  int64_t id = repo.Create(ohneFrist, 1, "", "", 0, 0);
  auto d = repo.Get(id);
  // One more than the 00009 of the other business, with the counter's width kept.
  EXPECT_EQ(*d.DunningNumber, stamm + "00010");
  // 120 days ago is the document date of the test invoice, which steps in for the missing due
  // date.
  EXPECT_EQ(d.DueDate, tag(-120));
  repo.Create(alt, 1, "", "", 0, 0);
  EXPECT_EQ(*repo.ListByDocument(alt)[0].DunningNumber, stamm + "00011");
  auto tx = db.begin();
  // No number of 2099 exists, so counting starts at 1. The fourth argument is the counter's width;
  // a width of 2 still yields three digits, as the next line shows.
  EXPECT_EQ(nextDunningNumberTx(tx, w.betrieb, "M", 5, 2099), "M2099-00001");
  EXPECT_EQ(nextDunningNumberTx(tx, w.betrieb, "MA", 2, 2099), "MA2099-001");
  // The numbers were only asked for, and nothing is to be stored.
  tx.rollback();
  // The customer's history shows only the allowed businesses.
  EXPECT_EQ(repo.ListByCustomer(w.kunde, BetriebFreigabe::Alle()).size(), 4u);
  auto nurErster = repo.ListByCustomer(w.kunde, BetriebFreigabe::Nur({w.betrieb}));
  ASSERT_EQ(nurErster.size(), 2u);
  for (const auto& x : nurErster) EXPECT_EQ(x.BetriebID, w.betrieb);
  // An empty permission means no business, not every business.
  EXPECT_TRUE(repo.ListByCustomer(w.kunde, BetriebFreigabe::Nur({})).empty());
}

// Eight creations at once: one per invoice of two businesses with the same
// prefix all succeed with distinct numbers; eight on one invoice give one
// level-1 dunning.
void gleichzeitig(const db::DB& db, const std::function<db::DB()>& verbindung) {
  Welt w(db);
  int64_t zweiter = testbasis::neuerBetrieb(db, "Malerei Kern");
  std::vector<int64_t> rechnungen;
  // Odd invoices go to the second business, so the threads compete for numbers across both.
  for (int i = 0; i < 8; ++i)
    rechnungen.push_back(neueRechnung(db, i % 2 ? zweiter : w.betrieb, w.kunde,
                                      {"R-P" + std::to_string(i), 100, 0, tag(-20)}));
  int64_t eine = w.rechnung({"R-EINE", 100, 0, tag(-20)});
  std::atomic<int> ok{0}, eineOK{0};
  // One slot per attempt: 0 to 7 for the threads' own invoices, 8 to 15 for the shared one. No two
  // threads write the same slot, so no lock is needed, and the slots are read only after join.
  std::vector<std::string> fehler(16);
  std::vector<std::thread> threads;
  // i is captured by value because the loop changes it while the threads run.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // Each thread asks for its own connection; whether that is a new one or the shared handle is
      // up to the caller.
      DunningRepository repo(verbindung());
      try {
        repo.Create(rechnungen[size_t(i)], 1, "", "", 0, 0);
        ++ok;
      } catch (const std::exception& e) {
        fehler[size_t(i)] = e.what();
      }
      try {
        repo.Create(eine, 1, "", "", 0, 0);
        ++eineOK;
      } catch (const std::exception& e) {
        fehler[size_t(8 + i)] = e.what();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(fehler[size_t(i)], "");
  EXPECT_EQ(eineOK.load(), 1);
  // A thread that comes too late finds level 1 already created and is told that level 2 is
  // expected. That is the one refusal allowed here.
  for (int i = 8; i < 16; ++i)
    if (!fehler[size_t(i)].empty()) EXPECT_EQ(fehler[size_t(i)], "Mahnstufe passt nicht. Erwartet: 2");
  std::set<std::string> nummern;
  for (const auto& r : db.query("SELECT `dunning_number` FROM `dunnings`")) nummern.insert(r.get<std::string>(0));
  // Eight numbers for the single invoices and one for the shared invoice.
  EXPECT_EQ(nummern.size(), 9u);
  EXPECT_EQ(zaehle(db, "dunnings"), 9);
  // The counters have equal width, so text order is number order. The highest being 00009 for nine
  // rows means that the refused attempts used up no number.
  EXPECT_EQ(*nummern.rbegin(), jahrStamm("M") + "00009");
}

// Blocks: refusals, a reason past its column refused, replacement, in force by end date.
void sperren(const db::DB& db) {
  Welt w(db);
  DunningRepository repo(db);
  int64_t r = w.rechnung({"R-1", 100, 0, tag(-20)});
  int64_t entwurf = w.rechnung({"R-E", 100, 0, tag(-20), "draft", "invoice", 0});
  // The end date must be a real day written as year-month-day, and may not lie before today; the
  // reason may not be blank.
  struct Fall {
    int64_t doc;
    std::string grund, bis, meldung;
  } faelle[] = {
      {r, "   ", "", "bitte einen Grund für die Mahnsperre angeben"},
      {r, "Reklamation", "2026-13-01", "ungültiges Datum für das Ende der Mahnsperre"},
      {r, "Reklamation", "05.03.2026", "ungültiges Datum für das Ende der Mahnsperre"},
      {r, "Reklamation", tag(-1), "das Ende der Mahnsperre liegt in der Vergangenheit"},
      {entwurf, "Reklamation", "", "Mahnung kann nur für finalisierte Rechnungen angelegt werden"},
  };
  for (const auto& f : faelle) EXPECT_EQ(meldungVon([&] { repo.SperreSetzen(f.doc, f.grund, f.bis, 0); }), f.meldung);
  EXPECT_EQ(zaehle(db, "dunning_blocks"), 0);
  EXPECT_FALSE(repo.Sperre(r));

  // 255 characters, not bytes: one more is refused naming the field, not cut
  std::string lang;
  // 128 times "x" and 127 times "ä" are 255 characters but 382 bytes in UTF-8, so a limit counted
  // in bytes would refuse this text.
  for (int i = 0; i < 255; ++i) lang += i % 2 ? "ä" : "x";
  // The 256th character takes two bytes in one case and four in the other, and has to count as one
  // both times.
  for (const std::string mehr : {"ä", "😀"}) {
    const std::string m = meldungVon([&] { repo.SperreSetzen(r, lang + mehr, "", 0); });
    EXPECT_TRUE(kh::startsWith(m, "„Grund der Mahnsperre“: «xäxä")) << m;
    EXPECT_NE(m.find("höchstens 255 Zeichen"), std::string::npos) << m;
  }
  EXPECT_EQ(zaehle(db, "dunning_blocks"), 0);
  // Outer blanks are removed before the length is checked: with them the text has 258 characters,
  // stored are the 255.
  repo.SperreSetzen(r, "  " + lang + " ", "", 0);
  auto s = repo.Sperre(r);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Grund, lang);
  // An empty end date means the block has no end.
  EXPECT_EQ(s->Bis, "");
  EXPECT_EQ(s->SeitAm, heuteText());
  EXPECT_TRUE(s->Aktiv());
  repo.SperreSetzen(r, "Ratenzahlung", tag(0), 0);
  repo.SperreSetzen(r, "Ratenzahlung", tag(0), 0);  // the same again within one second
  // Setting a block replaces the existing one, so an invoice has one row at most.
  EXPECT_EQ(zaehle(db, "dunning_blocks"), 1);
  s = repo.Sperre(r);
  EXPECT_EQ(s->Grund, "Ratenzahlung");
  EXPECT_EQ(s->Bis, tag(0));
  // The end date is included: a block until today still holds, one until yesterday (below) no
  // longer does.
  EXPECT_TRUE(s->Aktiv());
  EXPECT_TRUE(repo.Preview(r).Sperre);
  EXPECT_FALSE((Mahnsperre{r, "x", tag(-1), ""}.Aktiv()));
  EXPECT_FALSE(Aktiv(std::nullopt));
  repo.SperreAufheben(r);
  // Lifting a block that is already gone is no error.
  repo.SperreAufheben(r);
  EXPECT_FALSE(repo.Sperre(r));
  EXPECT_FALSE(repo.Preview(r).Sperre);

  // Blocks that cannot be read are no absent blocks: no proposal is made.
  repo.SperreSetzen(r, "Reklamation", "", 0);
  // Renaming the table makes reading fail for certain. The name is restored before the checks,
  // since the last one reads the block again.
  db.exec("ALTER TABLE `dunning_blocks` RENAME TO `dunning_blocks_weg`");
  const std::string einzeln = meldungVon([&] { repo.Preview(r); });
  const std::string liste = meldungVon([&] { repo.Previews({r}); });
  db.exec("ALTER TABLE `dunning_blocks_weg` RENAME TO `dunning_blocks`");
  // rfind with position 0 tests for the beginning of the text; the rest is the engine's own
  // message and differs between databases.
  EXPECT_EQ(einzeln.rfind("Mahnsperre konnte nicht gelesen werden: ", 0), 0u) << einzeln;
  EXPECT_EQ(liste.rfind("Mahnsperren konnten nicht gelesen werden: ", 0), 0u) << liste;
  EXPECT_TRUE(repo.Preview(r).Sperre);
}

// Compares the figures from two ways of computing them, in SQL and over the list of entries. If
// the number of age classes differs, ASSERT leaves only this helper, before an index could run
// past the shorter list.
void kennzahlenGleich(const Mahnkennzahlen& a, const Mahnkennzahlen& b) {
  EXPECT_EQ(a.Ueberfaellig, b.Ueberfaellig);
  EXPECT_DOUBLE_EQ(a.SummeOffen, b.SummeOffen);
  EXPECT_EQ(a.Faellig, b.Faellig);
  EXPECT_EQ(a.FaelligJeStufe, b.FaelligJeStufe);
  EXPECT_DOUBLE_EQ(a.SummeFaellig, b.SummeFaellig);
  EXPECT_EQ(a.Wartet, b.Wartet);
  EXPECT_EQ(a.Gesperrt, b.Gesperrt);
  EXPECT_EQ(a.Ausgeschoepft, b.Ausgeschoepft);
  EXPECT_EQ(a.Unversendet, b.Unversendet);
  EXPECT_DOUBLE_EQ(a.MahnkostenOffen, b.MahnkostenOffen);
  ASSERT_EQ(a.Alter.size(), b.Alter.size());
  for (size_t i = 0; i < a.Alter.size(); ++i) {
    EXPECT_EQ(a.Alter[i].Name, b.Alter[i].Name);
    EXPECT_EQ(a.Alter[i].Anzahl, b.Alter[i].Anzahl) << a.Alter[i].Name;
    EXPECT_DOUBLE_EQ(a.Alter[i].Summe, b.Alter[i].Summe) << a.Alter[i].Name;
    EXPECT_DOUBLE_EQ(a.Alter[i].Anteil, b.Alter[i].Anteil) << a.Alter[i].Name;
  }
}

// The overview: which invoices are listed, their states and labels, and the
// key figures.
void uebersicht(const db::DB& db) {
  Welt w(db);
  DunningRepository repo(db);
  // These four must stay out of the overview: due only today, nothing left to pay despite the
  // status, no due date, cancelled.
  w.rechnung({"R-HEUTE", 100, 0, tag(0)});
  w.rechnung({"R-BEZAHLT", 100, 100, tag(-5), "partially_paid"});
  w.rechnung({"R-OHNE", 100, 0, ""});
  w.rechnung({"R-STORNO", 100, 0, tag(-5), "cancelled"});
  // One cent open is enough to be listed.
  int64_t gestern = w.rechnung({"R-GESTERN", 100, 99.99, tag(-1)});
  int64_t drei = w.rechnung({"R-DREI", 200, 0, tag(-3)});
  // Exactly the 14 days after which the reminder falls due, so the state changes today.
  int64_t vierzehn = w.rechnung({"R-VIERZEHN", 300, 0, tag(-14)});
  int64_t frist = w.rechnung({"R-FRIST", 400, 0, tag(-31)});
  int64_t letzte = w.rechnung({"R-LETZTE", 500, 0, tag(-91)});
  int64_t gesperrt = w.rechnung({"R-GESPERRT", 600, 0, tag(-61)});
  // An invoice without a customer is no dunning case: neither listed nor
  // counted in the figures.
  db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `status`, "
          "`due_date`, `total_gross`, `paid_amount`, `is_locked`) VALUES (?, 'invoice', 'R-OHNE-KUNDE', ?, 'open', ?, "
          "700, 0, 1)",
          {w.betrieb, tag(-120), tag(-20)});
  // Neither a draft, an offer nor another business's invoice is an entry.
  w.rechnung({"R-ENTWURF", 100, 0, tag(-30), "open", "invoice", 0});
  w.rechnung({"A-ANGEBOT", 100, 0, tag(-30), "open", "offer"});
  const int64_t anderer = testbasis::neuerBetrieb(db, "Malerei Ost");
  neueRechnung(db, anderer, w.kunde, {"R-ANDERS", 100, 0, tag(-30)});
  // The order of creation fixes the numbers: this one gets 00001 and the three levels of the next
  // invoice 00002 to 00004.
  repo.Create(frist, 1, tag(7), "", 0, 0);
  // Only the last level carries a deadline and costs, 15 + 1.5 = 16.5.
  for (int s = 1; s <= 3; ++s) repo.Create(letzte, s, s == 3 ? tag(2) : "", "", s == 3 ? 15 : 0, s == 3 ? 1.5 : 0);
  repo.SperreSetzen(gesperrt, "Reklamation", tag(1), 0);

  auto liste = repo.Uebersicht(w.betrieb);
  std::vector<std::string> nummern;
  for (const auto& c : liste) nummern.push_back(c.DocumentNumber);
  // Oldest due date first.
  EXPECT_EQ(nummern, (std::vector<std::string>{"R-LETZTE", "R-GESPERRT", "R-FRIST", "R-VIERZEHN", "R-DREI",
                                                "R-GESTERN"}));
  // nextDueFrom is the day the next level falls due, and is empty where none will follow or a
  // block stands in the way. For R-FRIST two dates compete: 28 days after the due date was 3 days
  // ago, but the deadline runs 7 more days, so the day after it wins. R-DREI shows the plain case:
  // 14 - 3 = 11 days from now.
  struct Erwartet {
    int64_t doc;
    std::string status, label, nextDueFrom;
    int64_t tage;
  } erwartet[] = {
      {letzte, "ausgeschoepft", "letzte Mahnung – Frist läuft", "", 91},
      {gesperrt, "gesperrt", "Mahnsperre", "", 61},
      {frist, "wartet", "Zahlungsfrist läuft", std::max(tag(-31 + 28), tag(8)), 31},
      {vierzehn, "faellig", "Zahlungserinnerung fällig", tag(0), 14},
      {drei, "wartet", "Zahlungsziel überschritten", tag(11), 3},
      {gestern, "wartet", "Zahlungsziel überschritten", tag(13), 1},
  };
  ASSERT_EQ(liste.size(), std::size(erwartet));
  for (size_t i = 0; i < liste.size(); ++i) {
    SCOPED_TRACE(liste[i].DocumentNumber);
    EXPECT_EQ(liste[i].DocumentID, erwartet[i].doc);
    EXPECT_EQ(liste[i].Status, erwartet[i].status);
    EXPECT_EQ(liste[i].StatusLabel(), erwartet[i].label);
    EXPECT_EQ(liste[i].NextDueFrom, erwartet[i].nextDueFrom);
    EXPECT_EQ(liste[i].DaysOverdue, erwartet[i].tage);
  }
  EXPECT_DOUBLE_EQ(liste[5].OpenAmount, 0.01);
  EXPECT_EQ(liste[0].LastDunningNumber, jahrStamm("M") + "00004");
  EXPECT_DOUBLE_EQ(liste[0].LastFeeInterest, 16.5);
  EXPECT_EQ(liste[0].LastDeadline, tag(2));
  EXPECT_TRUE(liste[0].DeadlineRunning);
  EXPECT_EQ(liste[1].Sperre->Grund, "Reklamation");
  EXPECT_DOUBLE_EQ(liste[3].NextFee, 0);

  auto k = Kennzahlen(liste);
  EXPECT_EQ(k.Ueberfaellig, 6);
  // 500 + 600 + 400 + 300 + 200 + 0.01; blocked and exhausted invoices count as well.
  EXPECT_DOUBLE_EQ(k.SummeOffen, 2000.01);
  EXPECT_EQ(k.Faellig, 1);
  // The index is the level itself, so 1 is the reminder.
  EXPECT_EQ(k.FaelligJeStufe[1], 1);
  EXPECT_DOUBLE_EQ(k.SummeFaellig, 300);
  EXPECT_EQ(k.Wartet, 3);
  EXPECT_EQ(k.Gesperrt, 1);
  EXPECT_EQ(k.Ausgeschoepft, 1);
  // Counts invoices, not letters: four unsent dunnings exist, spread over two invoices.
  EXPECT_EQ(k.Unversendet, 2);
  EXPECT_DOUBLE_EQ(k.MahnkostenOffen, 16.5);
  ASSERT_EQ(k.Alter.size(), 4u);
  // Overdue by 1, 3 and 14 days in the first class, then 31, 61 and 91 days in one class each.
  const int64_t anzahl[] = {3, 1, 1, 1};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(k.Alter[i].Anzahl, anzahl[i]) << k.Alter[i].Name;
  EXPECT_EQ(k.Alter[3].Name, "über 90 Tage");

  // The figures counted in SQL are those over every entry.
  kennzahlenGleich(repo.KennzahlenDesBetriebs(w.betrieb), k);
  EXPECT_EQ(repo.FaelligeAnzahl(w.betrieb), k.Faellig);
  // The other business has one invoice 30 days overdue, which must not show up in the first one's
  // figures.
  EXPECT_EQ(repo.FaelligeAnzahl(anderer), 1);
  // The state of an entry agrees with the date its next level is due from.
  for (const auto& c : liste)
    if (c.Status == "faellig" || c.Status == "wartet")
      EXPECT_EQ(c.Status == "faellig", !c.NextDueFrom.empty() && c.NextDueFrom <= heuteText()) << c.DocumentNumber;
  // A page: filtered by state and cut in SQL, in overview order.
  struct Seite {
    std::string stand;
    size_t hoechstens;
    std::vector<int64_t> ids;
  } seiten[] = {
      {"", 0, {letzte, gesperrt, frist, vierzehn, drei, gestern}},
      {"", 2, {letzte, gesperrt}},
      {"wartet", 2, {frist, drei}},
      {"faellig", 10, {vierzehn}},
      {"frist", 0, {letzte, frist}},
      {"gesperrt", 0, {gesperrt}},
      {"ausgeschoepft", 0, {letzte}},
      {"unbekannt", 0, {}},
  };
  for (const auto& sz : seiten) {
    std::vector<int64_t> ids;
    for (const auto& c : repo.Uebersicht(w.betrieb, sz.stand, sz.hoechstens)) {
      ids.push_back(c.DocumentID);
      // Looks up the same invoice in the full list, since a page must describe it exactly as the
      // overview does.
      const auto voll =
          std::find_if(liste.begin(), liste.end(), [&](const auto& x) { return x.DocumentID == c.DocumentID; });
      ASSERT_NE(voll, liste.end());
      EXPECT_EQ(c.Status, voll->Status);
      EXPECT_EQ(c.LastDunningID, voll->LastDunningID);
    }
    EXPECT_EQ(ids, sz.ids) << "stand " << sz.stand << ", " << sz.hoechstens;
  }

  auto faellig = repo.Candidates(w.betrieb);
  ASSERT_EQ(faellig.size(), 1u);
  EXPECT_EQ(faellig[0].DocumentID, vierzehn);
  EXPECT_EQ(repo.Mahnstand(drei)->Status, "wartet");
  // The new invoice is due in three days and therefore has no standing yet; for the same reason it
  // leaves the figures below untouched.
  EXPECT_FALSE(repo.Mahnstand(w.rechnung({"R-NEU", 100, 0, tag(3)})));

  // After the block ends the invoice is classified as if unblocked.
  db.exec("UPDATE `dunning_blocks` SET `blocked_until` = ?", {tag(-1)});
  // Blocks cannot be set with a past end, hence the change by SQL. At 61 days overdue without a
  // dunning, the invoice now awaits its reminder.
  auto m = repo.Mahnstand(gesperrt);
  EXPECT_EQ(m->Status, "faellig");
  // The expired block is still delivered with the entry; it just no longer decides the state.
  EXPECT_TRUE(m->Sperre);
  auto nachher = repo.KennzahlenDesBetriebs(w.betrieb);
  EXPECT_EQ(nachher.Gesperrt, 0);
  EXPECT_EQ(nachher.Faellig, 2);
  EXPECT_EQ(nachher.FaelligJeStufe[1], 2);
  kennzahlenGleich(nachher, Kennzahlen(repo.Uebersicht(w.betrieb)));
  EXPECT_EQ(repo.FaelligeAnzahl(w.betrieb), 2);

  // The due count follows what moves an entry in or out of "faellig".
  struct Schritt {
    const char* was;
    std::string sql;
    db::Params p;
    int64_t faellig;
  } schritte[] = {
      {"a longer grace before the reminder", "UPDATE `betriebe` SET `dunning_days_level1` = 15 WHERE `id` = ?",
       {w.betrieb}, 1},
      {"a block again", "UPDATE `dunning_blocks` SET `blocked_until` = NULL", {}, 0},
      {"the block lifted", "DELETE FROM `dunning_blocks`", {}, 1},
      {"the invoice paid off", "UPDATE `documents` SET `paid_amount` = `total_gross` WHERE `id` = ?", {gesperrt}, 0},
      {"the reminder due again", "UPDATE `betriebe` SET `dunning_days_level1` = 14 WHERE `id` = ?", {w.betrieb}, 1},
      {"its invoice cancelled", "UPDATE `documents` SET `status` = 'cancelled' WHERE `id` = ?", {vierzehn}, 0},
      {"a kept figure at the limit", "UPDATE `documents` SET `open_amount` = 0.004 WHERE `id` = ?", {drei}, 0},
      {"a cent kept open", "UPDATE `documents` SET `open_amount` = 0.01 WHERE `id` = ?", {drei}, 0},
      {"no kept figure: the stated amount", "UPDATE `documents` SET `open_amount` = NULL WHERE `id` = ?", {drei}, 0},
      {"paid in full as stated", "UPDATE `documents` SET `paid_amount` = `total_gross` WHERE `id` = ?", {gestern}, 0},
      {"the cancelled one open again", "UPDATE `documents` SET `status` = 'sent' WHERE `id` = ?", {vierzehn}, 1},
  };
  // The mark the engine keeps beside each document (`mahnbar`), whose
  // index a page asked by its number passes, names the overview's entries
  // in the overview's order after every one of these writes.
  const auto gelistet = [&](const std::vector<DunningCandidate>& v) {
    std::vector<std::string> out;
    for (const auto& c : v) out.push_back(c.DocumentNumber);
    return out;
  };
  // The mark does not know today's date, so the query asks for an overdue date separately.
  const auto markiert = [&] {
    std::vector<std::string> out;
    for (const auto& r : db.query("SELECT `document_number` FROM `documents` WHERE `mahnbar` = 1 AND `betrieb_id` = ? "
                                  "AND `due_date` < ? ORDER BY `due_date`, `document_number`",
                                  {w.betrieb, heuteText()}))
      out.push_back(r.get<std::string>(0));
    return out;
  };
  // Compared once before the first step, so that a difference later can be put down to that step.
  EXPECT_EQ(markiert(), gelistet(repo.Uebersicht(w.betrieb)));
  for (const auto& sch : schritte) {
    SCOPED_TRACE(sch.was);
    db.exec(sch.sql, sch.p);
    // The count of its own and the figure among the others must agree after each write.
    EXPECT_EQ(repo.FaelligeAnzahl(w.betrieb), sch.faellig);
    EXPECT_EQ(repo.KennzahlenDesBetriebs(w.betrieb).Faellig, sch.faellig);
    EXPECT_EQ(markiert(), gelistet(repo.Uebersicht(w.betrieb)));
  }
  // R-GESPERRT and R-GESTERN are paid off. R-DREI is back, because without a kept figure its
  // stated 200 count as open.
  EXPECT_EQ(markiert(), (std::vector<std::string>{"R-LETZTE", "R-FRIST", "R-VIERZEHN", "R-DREI"}));
  EXPECT_EQ(repo.FaelligeAnzahl(anderer), 1);
  // An unknown business is an error and not a count of 0.
  EXPECT_NE(meldungVon([&] { repo.FaelligeAnzahl(999999); }), "");
}

// The proposals in one go give Preview's figures for every invoice that
// Preview accepts and none for the ones it refuses.
void vorschlaege(const db::DB& db) {
  Welt w(db);
  DunningRepository repo(db);
  db.exec("UPDATE `betriebe` SET `dunning_interest_statutory` = 1 WHERE `id` = ?", {w.betrieb});
  const int64_t neu = w.rechnung({"R-NEU", 300, 50, tag(-20)});
  const int64_t firma = w.rechnung({"R-FIRMA", 1000, 0, tag(-45)}, w.firma);
  // A deadline that has passed, so level 2 can be proposed with the first fee carried along.
  repo.Create(firma, 1, tag(-5), "", 5, 0);
  const int64_t zweite = w.rechnung({"R-ZWEI", 700, 0, tag(-70)});
  repo.Create(zweite, 1, tag(-40), "", 0, 0);
  repo.Create(zweite, 2, tag(3), "", 5, 2.5);
  const int64_t gesperrt = w.rechnung({"R-SPERRE", 200, 0, tag(-30)});
  repo.SperreSetzen(gesperrt, "Reklamation", "", 0);
  const int64_t aus = w.rechnung({"R-AUS", 100, 0, tag(-100)});
  for (int s = 1; s <= 3; ++s) repo.Create(aus, s, "", "", 0, 0);
  const int64_t entwurf = w.rechnung({"R-E", 100, 0, tag(-30), "draft", "invoice", 0});
  const int64_t bezahlt = w.rechnung({"R-B", 100, 100, tag(-30), "paid"});
  const int64_t angebot = w.rechnung({"A-1", 100, 0, tag(-30), "open", "offer"});
  // Four invoices that Preview accepts, four that it refuses and one id that does not exist.
  const std::vector<int64_t> ids = {neu, firma, zweite, gesperrt, aus, entwurf, bezahlt, angebot, 999999};

  const auto alle = repo.Previews(ids);
  std::set<int64_t> mit;
  for (int64_t id : ids) {
    SCOPED_TRACE(id);
    // Stays empty when Preview refuses, and is then compared with the absence of the id in the
    // batch.
    std::optional<DunningPreview> einzeln;
    try {
      einzeln = repo.Preview(id);
    } catch (const Error&) {
      // refused: no proposal, compared with the batch below
    }
    const auto it = alle.find(id);
    // Both ways must agree on whether there is a proposal. ASSERT is needed here, as the iterator
    // is dereferenced below.
    ASSERT_EQ(it != alle.end(), einzeln.has_value());
    if (!einzeln) continue;
    mit.insert(id);
    const DunningPreview& p = it->second;
    EXPECT_EQ(p.DocumentNumber, einzeln->DocumentNumber);
    EXPECT_EQ(p.CustomerDisplay, einzeln->CustomerDisplay);
    EXPECT_EQ(p.CurrentLevel, einzeln->CurrentLevel);
    EXPECT_EQ(p.NextLevel, einzeln->NextLevel);
    EXPECT_DOUBLE_EQ(p.OpenAmount, einzeln->OpenAmount);
    EXPECT_EQ(p.DaysOverdue, einzeln->DaysOverdue);
    EXPECT_DOUBLE_EQ(p.DefaultFee, einzeln->DefaultFee);
    EXPECT_DOUBLE_EQ(p.DefaultInterest, einzeln->DefaultInterest);
    EXPECT_DOUBLE_EQ(p.InterestPct, einzeln->InterestPct);
    EXPECT_EQ(p.InterestExplanation, einzeln->InterestExplanation);
    EXPECT_EQ(p.Sperre.has_value(), einzeln->Sperre.has_value());
    EXPECT_EQ(p.StufeAb, einzeln->StufeAb);
    EXPECT_EQ(p.VorigeFrist, einzeln->VorigeFrist);
    EXPECT_EQ(p.DueDate, einzeln->DueDate);
  }
  // Keeps the comparison from passing emptily if both ways refused too much. A blocked invoice is
  // still proposed, with its block attached.
  EXPECT_EQ(mit, (std::set<int64_t>{neu, firma, zweite, gesperrt}));
  // The figures themselves: the second level carries the first's fee, the
  // third the second's and interest; the block shows.
  EXPECT_DOUBLE_EQ(alle.at(neu).OpenAmount, 250);
  EXPECT_EQ(alle.at(firma).NextLevel, 2);
  // 5 from the reminder and 5 for the second level itself.
  EXPECT_DOUBLE_EQ(alle.at(firma).DefaultFee, 10);
  EXPECT_GT(alle.at(firma).DefaultInterest, 0);
  EXPECT_EQ(alle.at(zweite).NextLevel, 3);
  // The deadline of the latest dunning, not the one of 40 days ago from the first.
  EXPECT_EQ(alle.at(zweite).VorigeFrist, tag(3));
  EXPECT_TRUE(alle.at(gesperrt).Sperre);
  EXPECT_TRUE(repo.Previews({}).empty());
}

TEST(Dunning, SQLite) {
  Frisch f;
  stufen(f.db);
}
TEST(Dunning, RefusalsSQLite) {
  Frisch f;
  refusals(f.db);
}
TEST(Dunning, InterestSQLite) {
  Frisch f;
  zinsen(f.db);
}
TEST(Dunning, DefaultBeginsSQLite) {
  Frisch f;
  verzugsbeginn(f.db);
}

TEST(Dunning, DefaultBeginsMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch m(srv);
  verzugsbeginn(m.db);
}

TEST(Dunning, MissingBaseRateSQLite) {
  Frisch f;
  basiszinsFehlt(f.db);
}

TEST(Dunning, NumbersSQLite) {
  Frisch f;
  nummern(f.db);
}
TEST(Dunning, ConcurrentSQLite) {
  Frisch f;
  // All threads share this one handle, so the handle itself has to cope with simultaneous use.
  gleichzeitig(f.db, [&] { return f.db; });
}
TEST(Dunning, BlocksSQLite) {
  Frisch f;
  sperren(f.db);
}
TEST(Dunning, OverviewSQLite) {
  Frisch f;
  uebersicht(f.db);
}
TEST(Dunning, ProposalsSQLite) {
  Frisch f;
  vorschlaege(f.db);
}

// Each scenario has its own scope, so its database is given up before the next one opens, and
// numbering starts anew. A failed ASSERT ends only the scenario it is in, and the following ones
// still run.
TEST(Dunning, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  {
    MariaFrisch m(srv);
    stufen(m.db);
  }
  {
    MariaFrisch m(srv);
    refusals(m.db);
  }
  {
    MariaFrisch m(srv);
    zinsen(m.db);
  }
  {
    MariaFrisch m(srv);
    nummern(m.db);
  }
  {
    MariaFrisch m(srv);
    sperren(m.db);
  }
  {
    MariaFrisch m(srv);
    uebersicht(m.db);
  }
  {
    MariaFrisch m(srv);
    vorschlaege(m.db);
  }
}

TEST(Dunning, ConcurrentMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch m(srv);
  // Here each thread opens a connection of its own, so the threads meet only in the database
  // server.
  gleichzeitig(m.db, [&] { return m.open(); });
}

TEST(Dunning, Kennzahlen) {
  auto leer = Kennzahlen({});
  EXPECT_EQ(leer.Ueberfaellig, 0);
  // The four age classes exist even without entries, and their share is 0 where a division by the
  // empty sum would have no result.
  ASSERT_EQ(leer.Alter.size(), 4u);
  for (const auto& a : leer.Alter) {
    EXPECT_EQ(a.Anzahl, 0);
    EXPECT_DOUBLE_EQ(a.Anteil, 0);
  }
  DunningCandidate a, b;
  a.OpenAmount = 100;
  a.DaysOverdue = 10;
  a.Status = "wartet";
  b.OpenAmount = 300;
  b.DaysOverdue = 45;
  b.Status = "wartet";
  auto k = Kennzahlen({a, b});
  EXPECT_DOUBLE_EQ(k.SummeOffen, 400);
  // Shares are percentages of the open sum, not of the number of invoices: 100 of 400 is 25, 300
  // of 400 is 75.
  EXPECT_DOUBLE_EQ(k.Alter[0].Anteil, 25);
  EXPECT_DOUBLE_EQ(k.Alter[1].Anteil, 75);
  // Class bounds: 30 in the first, 31 in the second, 60/61 and 90/91.
  const std::pair<int64_t, size_t> grenzen[] = {{30, 0}, {31, 1}, {60, 1}, {61, 2}, {90, 2}, {91, 3}};
  for (auto [tage, klasse] : grenzen) {
    DunningCandidate c;
    c.DaysOverdue = tage;
    c.OpenAmount = 1;
    EXPECT_EQ(Kennzahlen({c}).Alter[klasse].Anzahl, 1) << tage;
  }
}

TEST(Dunning, Helpers) {
  // A company name made of blanks counts as none, so the person's name is shown.
  EXPECT_EQ(customerDisplay(std::string("  "), std::string(" Eva"), std::nullopt), "Eva");
  EXPECT_EQ(customerDisplay(std::nullopt, std::nullopt, std::nullopt), "");
  // An empty or unreadable date gives 0 days instead of an error, and a date ahead gives a
  // negative number.
  EXPECT_EQ(tageUeberfaellig(""), 0);
  EXPECT_EQ(tageUeberfaellig("kein Datum"), 0);
  EXPECT_EQ(tageUeberfaellig(tag(3)), -3);
  EXPECT_EQ(tageUeberfaellig(tag(-31)), 31);
  Betrieb b;
  b.DunningDaysLevel1 = 14;
  b.DunningDaysLevel2 = 28;
  b.DunningDaysLevel3 = 0;  // counts as one day
  EXPECT_EQ(naechsteStufeAb(b, "2026-04-26", 2, "2026-05-20"), "2026-05-24");
  EXPECT_EQ(naechsteStufeAb(b, "2026-04-12", 2, "2026-05-20"), "2026-05-21");
  EXPECT_EQ(naechsteStufeAb(b, "2026-04-12", 3, ""), "2026-04-13");
  // A level without a setting of its own uses the 14 days of level 1, and an unreadable deadline
  // is ignored.
  EXPECT_EQ(naechsteStufeAb(b, "2026-04-12", 7, "unlesbar"), "2026-04-26");
  // Without a due date there is no day to count from, so the result is empty.
  EXPECT_EQ(naechsteStufeAb(b, "", 1, ""), "");
  EXPECT_EQ(StufenName(3), "3. (letzte) Mahnung");
  EXPECT_EQ(StufenName(5), "Mahnstufe 5");
}

}  // namespace
}  // namespace kh::betriebe
