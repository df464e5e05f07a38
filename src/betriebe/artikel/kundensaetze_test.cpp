/*
 * Runs the customers' dated price periods against a real database: how hourly rates and travel
 * costs are resolved across customer, group and business, the date helpers, and how periods are
 * saved, edited and deleted. The database scenarios are mostly plain functions taking a
 * connection, called by thin tests once with SQLite and once with MariaDB; where the engines
 * differ, the expectation branches on isMariaDB. Each scenario is one long sequence in which later
 * steps build on rows left by earlier ones, so steps cannot be moved or dropped alone. Refusals
 * are checked by taking the periods as text beforehand and comparing after every refused call,
 * which also exposes a half-finished write.
 */
#include "betriebe/artikel/kundensaetze.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "betriebe/artikel/artikel_testbasis.h"
#include "betriebe/artikel/standardsaetze.h"

namespace kh::betriebe {
namespace {

using ::testing::StartsWith;

// Gives the text of the exception f throws, or an empty string when f returns normally, so
// comparing with "" asserts success. Something thrown that is not a std::exception passes through.
template <class F>
std::string ksMeldung(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

int64_t ksKunde(const KundenSatzFehler& e) { return e.KundeID; }

// Gives the customer id carried by a KundenSatzFehler. A result of -1 covers both another
// exception and no exception at all, so it does not prove a failure by itself; the tables check
// the message with ksMeldung as well. The specific handler has to stand before the general one, or
// the id would never be read.
template <class F>
int64_t ksFehlerKunde(F&& f) {
  try {
    f();
  } catch (const KundenSatzFehler& e) {
    return ksKunde(e);
  } catch (const std::exception&) {
    // any other failure names no customer
  }
  return -1;
}

// One period as flat text, so that a failed comparison prints whole rows. An open period has an
// empty bis.
struct KsSatz {
  std::string name;
  double satz;
  std::string von, bis;
  bool standard;
  // std::to_string writes six decimals, so a Meisterstunde at 80 that is open from 1970-01-01 and
  // is the default becomes "Meisterstunde|80.000000|1970-01-01||S". An amount stored as 80.004
  // would therefore show up as different.
  std::string aufFeld() const { return name + "|" + std::to_string(satz) + "|" + von + "|" + bis + "|" + (standard ? "S" : "-"); }
};

// The customer's periods as "name|rate|from|to|default", ordered by name and start.
std::vector<std::string> ksReihen(const db::DB& db, int64_t kunde) {
  std::vector<std::string> out;
  // Reads the table directly instead of through List, because List shows the stored start
  // 1970-01-01 as empty. Cutting to ten characters leaves the day alone if a time follows it; an
  // open end comes out as an empty string.
  for (const auto& r : db.query("SELECT `name`, `hourly_rate`, `valid_from`, `valid_to`, `is_default` FROM "
                                "`customer_hourly_rates` WHERE `customer_id` = ? ORDER BY `name`, `valid_from`",
                                {kunde}))
    out.push_back(KsSatz{r.get<std::string>(0), r.get<double>(1), r.get<std::string>(2).substr(0, 10),
                         r.get<std::string>(3).substr(0, 10), r.get<int64_t>(4) != 0}
                      .aufFeld());
  return out;
}

// Builds an expected row through the same formatter as ksReihen, so both sides of a comparison
// keep the same text form.
std::string ks(const std::string& n, double s, const std::string& von, const std::string& bis, bool st) {
  return KsSatz{n, s, von, bis, st}.aufFeld();
}

// Resolution takes the customer's own price first, then that of the customer's group, then that of
// the business. Hourly rates are merged name by name, whereas the travel cost is a single amount
// from the first source that has one.
void aufloesen(const db::DB& db) {
  int64_t b = testbasis::neuerBetrieb(db, "B");
  int64_t g = db.exec("INSERT INTO `customer_groups` (`name`) VALUES ('G')").lastInsertId;
  int64_t k = testbasis::neuerKunde(db, "K1", "Kunde");
  db.exec("UPDATE `customers` SET `customer_group_id` = ? WHERE `id` = ?", {g, k});
  int64_t ohneGruppe = testbasis::neuerKunde(db, "K2", "Ohne");
  BetriebDefaultPriceRepository repo(db);
  // With nothing stored at any level the rates are an empty list, and the travel cost is the tuple
  // of source, found and amount with found false.
  EXPECT_TRUE(repo.ResolveHourlyRates(k, b, "2026-03-01").empty());
  EXPECT_EQ(repo.ResolveTravelCost(k, b, "2026-03-01"), std::make_tuple(std::string(), false, 0.0));

  // Inserts through plain SQL, past the repository's own checks and default handling, so that a
  // blank name can be set up. A null end is stored as NULL, meaning open.
  auto ein = [&](const std::string& n, double s, const std::string& von, const char* bis) {
    db.exec("INSERT INTO `customer_hourly_rates` (`customer_id`, `name`, `hourly_rate`, `valid_from`, `valid_to`) "
            "VALUES (?, ?, ?, ?, ?)",
            {k, n, s, von, bis ? db::Value(bis) : db::Value()});
  };
  // This period ends on the day before Nachtstunde starts, so the two dates tested below lie on
  // either side of the change.
  ein("Meisterstunde", 80, "2026-01-01", "2026-03-01");
  // A name of blanks only: the row is valid on both dates, yet no expected list contains it, so
  // resolution has to leave it out.
  ein("   ", 99, "2026-01-01", nullptr);
  ein("Nachtstunde", 95, "2026-03-02", nullptr);
  // The leading blank and the small m are deliberate: names are matched across the levels without
  // regard to either. On 1 March the customer's 80 hides this 70; on 2 March the 70 appears as
  // "meisterstunde" and in turn hides the business's 75.
  repo.ReplaceGroupHourlyRates(g, {{0, 0, " meisterstunde", 70, false, 0, "", {}, {}},
                                   {0, 0, "Gesellenstunde", 60, false, 0, "", {}, {}}});
  repo.ReplaceHourlyRates(b, {{0, 0, "Meisterstunde", 75, true, 0, "", {}, {}},
                              {0, 0, "Fahrzeit", 50, false, 0, "", {}, {}}});
  struct Fall {
    int64_t kunde;
    std::string datum;
    std::vector<std::string> erwartet;
  };
  // The order of each list matters too: customer, then group, then business. Customer 0 and a
  // customer without a group both get the business rates alone, and 1901 still finds them because
  // an empty start means from the start.
  std::vector<Fall> faelle = {
      // the customer's period still applies on its last day, the one starting tomorrow not yet
      {k, "2026-03-01", {"Meisterstunde 80 Kunde", "Gesellenstunde 60 Kundengruppe", "Fahrzeit 50 Betriebsvorgabe"}},
      {k, "2026-03-02",
       {"Nachtstunde 95 Kunde", "meisterstunde 70 Kundengruppe", "Gesellenstunde 60 Kundengruppe",
        "Fahrzeit 50 Betriebsvorgabe"}},
      {0, "", {"Meisterstunde 75 Betriebsvorgabe", "Fahrzeit 50 Betriebsvorgabe"}},
      {ohneGruppe, "1901-01-01", {"Meisterstunde 75 Betriebsvorgabe", "Fahrzeit 50 Betriebsvorgabe"}},
  };
  for (const auto& f : faelle) {
    std::vector<std::string> ist;
    for (const auto& s : repo.ResolveHourlyRates(f.kunde, b, f.datum))
      ist.push_back(s.Name + " " + std::to_string(int(s.HourlyRate)) + " " + s.Quelle);
    EXPECT_EQ(ist, f.erwartet) << f.kunde << " " << f.datum;
  }
  // The first entry is the business's Meisterstunde, whose default flag has to survive resolution.
  EXPECT_TRUE(repo.ResolveHourlyRates(0, b, "").at(0).IsDefault);

  repo.ReplaceTravelCosts(b, {{0, 0, 30, "", {}, {}}});
  repo.ReplaceGroupTravelCosts(g, {{0, 0, 20, "2026-06-01", {}, {}}});
  CustomerTravelCostRepository anfahrt(db);
  anfahrt.Save(k, "2026-09-01", "", "", 0);
  using T = std::tuple<std::string, bool, double>;
  // The business's 30 has no start, the group's 20 starts on 1 June and the customer's 0 on 1
  // September. The day before the group's start still falls through to the business.
  EXPECT_EQ(repo.ResolveTravelCost(k, b, "2026-05-31"), T("Betriebsvorgabe", true, 30));
  EXPECT_EQ(repo.ResolveTravelCost(k, b, "2026-06-01"), T("Kundengruppe", true, 20));
  EXPECT_EQ(repo.ResolveTravelCost(k, b, "2026-09-01"), T("Kunde", true, 0));  // a stored 0 counts
  // Business 0 removes the last fallback, and on 31 May neither the group's nor the customer's
  // cost has started, so nothing is found.
  EXPECT_EQ(repo.ResolveTravelCost(k, 0, "2026-05-31"), T("", false, 0));
  EXPECT_EQ(repo.DefaultTravelCost(b, ""), std::make_pair(true, 30.0));
}

TEST(Kundensaetze, AufloesenSQLite) {
  testbasis::Frisch f;
  aufloesen(f.db);
}

TEST(Kundensaetze, AufloesenMariaDB) {
  // Introduces srv, which the next line needs, so it has to come first.
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaFrisch m(srv);
  aufloesen(m.db);
}

// A source of the travel cost that cannot be read stops the lookup: the
// next source's amount (here the business's 30) would be a wrong price.
void unlesbar(const db::DB& db) {
  const int64_t b = testbasis::neuerBetrieb(db, "B");
  const int64_t k = testbasis::neuerKunde(db, "K1", "Kunde");
  BetriebDefaultPriceRepository repo(db);
  repo.ReplaceTravelCosts(b, {{0, 0, 30, "", {}, {}}});
  // Shows first that the lookup works and reaches the business's 30. Only then does a failure
  // below come from the renamed table, and only then would a swallowed error be noticed as that
  // 30.
  ASSERT_EQ(repo.ResolveTravelCost(k, b, "2026-05-31"), std::make_tuple(std::string("Betriebsvorgabe"), true, 30.0));
  // The first table holds the customer's own costs, the second the link from the customer to the
  // group. Losing either has to end the lookup with the same message.
  const struct {
    std::string tabelle, fehler;
  } faelle[] = {{"customer_travel_costs", "Anfahrtskosten konnten nicht gelesen werden: "},
                {"customers", "Anfahrtskosten konnten nicht gelesen werden: "}};
  for (const auto& f : faelle) {
    db.exec("ALTER TABLE `" + f.tabelle + "` RENAME TO `" + f.tabelle + "_weg`");
    // ksMeldung catches the exception, so the table gets its name back before anything is checked
    // and the next case starts with a complete schema.
    const std::string meldung = ksMeldung([&] { repo.ResolveTravelCost(k, b, "2026-05-31"); });
    db.exec("ALTER TABLE `" + f.tabelle + "_weg` RENAME TO `" + f.tabelle + "`");
    // Compares the beginning only, since the rest of the message is worded by the database engine.
    EXPECT_THAT(meldung, StartsWith(f.fehler)) << f.tabelle;
  }
}

TEST(Kundensaetze, UnlesbareQuelleSQLite) {
  testbasis::Frisch f;
  unlesbar(f.db);
}

TEST(Kundensaetze, UnlesbareQuelleMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaFrisch m(srv);
  unlesbar(m.db);
}

TEST(Kundensaetze, Datumshilfen) {
  // Covers the end of February with and without a leap day and the turn of the year. Text that is
  // not a year-month-day date, or names a day that does not exist such as 2026-02-30, comes back
  // unchanged.
  struct Fall {
    std::string ein, vortag;
  } faelle[] = {{"2026-03-01", "2026-02-28"}, {"2024-03-01", "2024-02-29"}, {"2026-01-01", "2025-12-31"},
                {"01.03.2026", "01.03.2026"}, {"2026-02-30", "2026-02-30"}, {"", ""}};
  for (const auto& f : faelle) EXPECT_EQ(dayBefore(f.ein), f.vortag) << f.ein;
  EXPECT_EQ(datumAusDB(db::Value("2026-03-01 00:00:00")), "2026-03-01");
  // The stored start 1900-01-01 reads as empty, the form that stands for "from the start".
  EXPECT_EQ(datumAusDB(db::Value("1900-01-01")), "");
  EXPECT_EQ(datumAusDB(db::Value(db::Blob{'2', '0', '2', '6', '-', '0', '1', '-', '0', '2', ' '})), "2026-01-02");
  // NULL gives no value at all, which stays distinct from the empty string of a start without a
  // limit.
  EXPECT_FALSE(datumAusDBNull(db::Value()));
  EXPECT_EQ(todayStr().size(), 10u);

  EXPECT_EQ(fehlendeTabelleHinweis(nullptr, "x"), nullptr);
  // The two wordings of a missing table, SQLite's and MariaDB's; both have to lead to the same
  // hint.
  for (const char* text : {"no such table: betrieb_hourly_rates", "Table 'kh.betrieb_hourly_rates' doesn't exist"}) {
    auto e = fehlendeTabelleHinweis(std::make_exception_ptr(db::DBError(text)), "betrieb_hourly_rates");
    EXPECT_THAT(errorText(e), StartsWith("die Tabelle \"betrieb_hourly_rates\" fehlt in der Datenbank.")) << text;
  }
  // Any other error has to come back as the very same exception object, not wrapped or copied;
  // comparing the pointers checks that identity.
  auto andere = std::make_exception_ptr(db::DBError("UNIQUE constraint failed"));
  EXPECT_EQ(fehlendeTabelleHinweis(andere, "t"), andere);
}

void stundensaetze(const db::DB& db) {
  int64_t k = testbasis::neuerKunde(db, "K1", "Kunde");
  int64_t k2 = testbasis::neuerKunde(db, "K2", "Anderer");
  CustomerHourlyRateRepository repo(db);
  std::string heute = todayStr(), gestern = dayBefore(heute);

  // The first rate becomes the default; a second without the flag leaves it.
  repo.Save(k, "Meisterstunde", false, 80.004);
  repo.Save(k, "Gesellenstunde", false, 60);
  // In the table itself the missing start is stored as 1970-01-01, and 80.004 has been rounded to
  // 80.
  EXPECT_EQ(ksReihen(db, k), (std::vector<std::string>{ks("Gesellenstunde", 60, "1970-01-01", "", false),
                                                        ks("Meisterstunde", 80, "1970-01-01", "", true)}));
  // Saved without a start, a rate holds from the start and is read so: no
  // day shown, and the rate applies today.
  for (const auto& x : repo.List(k)) {
    EXPECT_EQ(x.ValidFrom, "") << x.Name;
    EXPECT_TRUE(x.IsCurrent) << x.Name;
  }
  // A period valid today only gets the new amount.
  db.exec("UPDATE `customer_hourly_rates` SET `note` = 'alt', `sort_order` = 3 WHERE `name` = 'Meisterstunde'");
  // The note and sort order set by hand just before are the proof that Save changes the existing
  // row: both survive while the amount becomes 85, and no further row appears.
  repo.Save(k, "Meisterstunde", false, 85);
  auto l = repo.List(k);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].Name, "Meisterstunde");
  EXPECT_EQ(l[0].HourlyRate, 85);
  EXPECT_EQ(l[0].Note, "alt");
  EXPECT_EQ(l[0].SortOrder, 3);
  EXPECT_TRUE(l[0].IsCurrent);
  EXPECT_EQ(repo.RateForDate(k, "Meisterstunde", ""), std::make_pair(true, 85.0));
  EXPECT_EQ(repo.RateForDate(k, "Fahrzeit", ""), std::make_pair(false, 0.0));

  // A price taken over from a document closes the running period and carries the default over.
  db.exec("UPDATE `customer_hourly_rates` SET `valid_from` = '2026-01-01' WHERE `name` = 'Meisterstunde'");
  // Opening a period on 1 July ends the running one on 30 June and moves the default flag to the
  // new row. The second call finds a period with that same start and overwrites it, so 90 becomes
  // 91.499, stored as 91.5, without a third row.
  repo.UpsertForDate(k, "Meisterstunde", "2026-07-01", "aus Beleg", 90);
  repo.UpsertForDate(k, "Meisterstunde", "2026-07-01", "", 91.499);
  EXPECT_EQ(ksReihen(db, k), (std::vector<std::string>{ks("Gesellenstunde", 60, "1970-01-01", "", false),
                                                        ks("Meisterstunde", 85, "2026-01-01", "2026-06-30", false),
                                                        ks("Meisterstunde", 91.5, "2026-07-01", "", true)}));
  // Column 1 is the note: the empty note of the second call replaced "aus Beleg" and is stored as
  // NULL.
  EXPECT_EQ(db.queryRow("SELECT `sort_order`, `note` FROM `customer_hourly_rates` WHERE `valid_from` = '2026-07-01'")
                .at(1).isNull(), true);
  EXPECT_EQ(repo.RateForDate(k, "Meisterstunde", "2026-06-30"), std::make_pair(true, 85.0));

  // Refusals and dates that are not year-month-day change nothing.
  auto vorher = ksReihen(db, k);
  struct Fall {
    std::function<void()> tun;
    std::string meldung;
  } faelle[] = {
      {[&] { repo.Save(0, "X", false, 1); }, "kein Kunde angegeben"},
      {[&] { repo.Save(k, "", false, 1); }, "bitte Bezeichnung und Stundensatz angeben"},
      {[&] { repo.Save(k, "X", false, -1); }, "der Stundensatz darf nicht negativ sein"},
      {[&] { repo.UpsertForDate(k, "", "", "", 1); }, "bitte eine Bezeichnung angeben"},
      {[&] { repo.UpsertForDate(k, "Meisterstunde", "01.08.2026", "", 1); },
       "Stundensatz konnte nicht gespeichert werden: ungültiges Datum \"01.08.2026\" (erwartet Jahr-Monat-Tag)"},
      {[&] { repo.UpsertForDate(k, "Meisterstunde", "2026-02-30", "", 1); },
       "Stundensatz konnte nicht gespeichert werden: ungültiges Datum \"2026-02-30\" (erwartet Jahr-Monat-Tag)"},
      {[&] { repo.SetDefault(k, 0); }, "ungültige Angaben"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(ksMeldung(f.tun), f.meldung);
    EXPECT_EQ(ksReihen(db, k), vorher) << f.meldung;
  }

  int64_t geselle = db.queryRow("SELECT `id` FROM `customer_hourly_rates` WHERE `name` = 'Gesellenstunde'").get<int64_t>(0);
  // The series now has two periods; the highest id is the one opened last, starting on 2026-07-01.
  int64_t meister = db.queryRow("SELECT MAX(`id`) FROM `customer_hourly_rates` WHERE `name` = 'Meisterstunde'").get<int64_t>(0);
  // Edits: refusals carry the customer id and change nothing.
  struct Edit {
    int64_t id;
    std::string name, von, bis, meldung;
    // 0 for an unknown id, as there is no row to take a customer from.
    int64_t kunde;
  } edits[] = {
      {999999, "X", "", "", "Stundensatz nicht gefunden", 0},
      {geselle, "Meisterstunde", "", "", "die Bezeichnung „Meisterstunde“ gibt es bei diesem Kunden bereits", k},
      {geselle, "Gesellenstunde", "2026-05-02", "2026-05-01", "„Gültig bis“ liegt vor „Gültig ab“", k},
      {meister, "Meisterstunde", "2026-06-30", "", "der Zeitraum überschneidet sich mit einem anderen Zeitraum von „Meisterstunde“", k},
      {geselle, "Gesellenstunde", "2026-5-1", "", "Stundensatz konnte nicht gespeichert werden: ungültiges Datum \"2026-5-1\" (erwartet Jahr-Monat-Tag)", k},
  };
  // In the overlap case the later period would start on 30 June, the last day of the earlier one;
  // both ends count as inside, so one shared day is enough. Every edit runs twice, for the message
  // and for the customer, which works because a refusal leaves the rows as they were.
  for (const auto& e : edits) {
    EXPECT_EQ(ksMeldung([&] { repo.Update(e.id, e.name, 1, e.von, e.bis, "", false); }), e.meldung);
    EXPECT_EQ(ksFehlerKunde([&] { repo.Update(e.id, e.name, 1, e.von, e.bis, "", false); }), e.kunde);
    EXPECT_EQ(ksReihen(db, k), vorher) << e.meldung;
  }
  // Starting the day after the other period ends does not overlap; a one-day period is fine;
  // renaming renames the whole series.
  EXPECT_EQ(repo.Update(meister, "Meister", 92, "2026-07-01", "2026-07-01", "kurz", false), k);
  // Making this rate the default takes the flag away from the period of 1 July, as the rows below
  // show. The empty start is stored as 1970-01-01 again.
  EXPECT_EQ(repo.Update(geselle, "Gesellenstunde", 61, "", "", "", true), k);
  EXPECT_EQ(ksReihen(db, k), (std::vector<std::string>{ks("Gesellenstunde", 61, "1970-01-01", "", true),
                                                        ks("Meister", 85, "2026-01-01", "2026-06-30", false),
                                                        ks("Meister", 92, "2026-07-01", "2026-07-01", false)}));
  // Case only: the series matches itself under MariaDB's collation.
  std::string fall = ksMeldung([&] { repo.Update(meister, "MEISTER", 92, "", "2026-07-01", "", false); });
  // SQLite tells the two spellings apart and carries out the rename, so from here on the row is
  // called MEISTER there and still Meister under MariaDB. The name chosen near the end of this
  // function depends on that.
  EXPECT_EQ(fall, db.isMariaDB() ? "die Bezeichnung „MEISTER“ gibt es bei diesem Kunden bereits" : "");

  // A default of another customer's row clears without setting.
  repo.SetDefault(k, db.exec("INSERT INTO `customer_hourly_rates` (`customer_id`, `name`) VALUES (?, 'Y')", {k2}).lastInsertId);
  // Counts over all customers, so it would also notice the flag landing on the other customer's
  // row.
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `customer_hourly_rates` WHERE `is_default` = 1").get<int64_t>(0), 0);
  EXPECT_EQ(repo.Delete(geselle), k);
  // Deleting an unknown rate throws, with customer 0; deleting an unknown travel cost returns 0
  // instead.
  EXPECT_EQ(ksFehlerKunde([&] { repo.Delete(geselle); }), 0);
  // A name whose 1970 period has ended: the new open period clashes with the unique key.
  db.exec("UPDATE `customer_hourly_rates` SET `valid_from` = '1970-01-01', `valid_to` = ? WHERE `id` = ?",
          {gestern, meister});
  db.exec("DELETE FROM `customer_hourly_rates` WHERE `customer_id` = ? AND `id` <> ?", {k, meister});
  std::string nm = db.isMariaDB() ? "Meister" : "MEISTER";
  EXPECT_THAT(ksMeldung([&] { repo.Save(k, nm, false, 1); }),
              StartsWith("Stundensatz konnte nicht gespeichert werden: "));
  // The failed Save leaves the ended period as it was, still at 92 and not at the new amount of 1.
  EXPECT_EQ(ksReihen(db, k), (std::vector<std::string>{ks(nm, 92, "1970-01-01", gestern, false)}));
}

TEST(Kundensaetze, StundensaetzeSQLite) {
  testbasis::Frisch f;
  stundensaetze(f.db);
}

TEST(Kundensaetze, StundensaetzeMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaFrisch m(srv);
  stundensaetze(m.db);
}

// A failure late in a write takes its earlier steps back with it.
TEST(Kundensaetze, StundensatzGanzOderGarNicht) {
  // SQLite only, because the triggers that force the failures use its RAISE function.
  testbasis::Frisch f;
  int64_t k = testbasis::neuerKunde(f.db, "K1", "Kunde");
  CustomerHourlyRateRepository repo(f.db);
  f.db.exec("CREATE TRIGGER `ks_kein_standard` BEFORE UPDATE OF `is_default` ON `customer_hourly_rates` "
            "WHEN NEW.`is_default` = 1 AND NEW.`name` = 'Sperre' BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
  // A customer's first rate becomes the default even without the flag, and the trigger strikes at
  // that later update. By then the row has been inserted, so the empty table below shows that the
  // insert was taken back.
  EXPECT_EQ(ksMeldung([&] { repo.Save(k, "Sperre", false, 10); }),
            "Standard-Stundensatz konnte nicht gesetzt werden: gesperrt");
  EXPECT_TRUE(ksReihen(f.db, k).empty());

  f.db.exec("INSERT INTO `customer_hourly_rates` (`customer_id`, `name`, `hourly_rate`, `valid_from`) "
            "VALUES (?, 'Satz', 50, '2026-01-01')", {k});
  f.db.exec("CREATE TRIGGER `ks_kein_neuer` BEFORE INSERT ON `customer_hourly_rates` WHEN NEW.`note` = 'kaputt' "
            "BEGIN SELECT RAISE(ABORT, 'abgelehnt'); END");
  // The trigger rejects the new period because of its note. Ending the old one on 30 June belongs
  // to the same write, so the period from January has to be open again afterwards.
  EXPECT_EQ(ksMeldung([&] { repo.UpsertForDate(k, "Satz", "2026-07-01", "kaputt", 60); }),
            "Stundensatz konnte nicht gespeichert werden: abgelehnt");
  EXPECT_EQ(ksReihen(f.db, k), (std::vector<std::string>{ks("Satz", 50, "2026-01-01", "", false)}));
}

void anfahrt(const db::DB& db) {
  int64_t k = testbasis::neuerKunde(db, "K1", "Kunde");
  CustomerTravelCostRepository repo(db);
  // Goes through List, unlike ksReihen, so the order with the latest start first and the marker
  // for the current period are checked along with the values.
  auto reihen = [&] {
    std::vector<std::string> out;
    for (const auto& c : repo.List(k))
      out.push_back(std::to_string(c.CostNet) + "|" + c.ValidFrom + "|" + c.ValidTo.value_or("") + "|" +
                    c.Note.value_or("") + "|" + (c.IsCurrent ? "aktuell" : "-"));
    return out;
  };
  std::string heute = todayStr(), gestern = dayBefore(heute);
  repo.Save(k, "2031-01-01", "", "", 20);
  repo.Save(k, "2020-01-01", "2020-12-31", "", 10);
  repo.Save(k, "2031-05-01", "", "Zone 2", 25);  // closes only the open period before it
  // Same start as the period just saved, so that row is overwritten: 25 becomes 26 and the empty
  // note removes "Zone 2". The next call has a new start and ends this period on 2031-12-31.
  repo.UpsertForDate(k, "2031-05-01", "", 26);
  repo.UpsertForDate(k, "2032-01-01", "neu", 30);
  EXPECT_EQ(reihen(), (std::vector<std::string>{std::to_string(30.0) + "|2032-01-01||neu|-",
                                                std::to_string(26.0) + "|2031-05-01|2031-12-31||-",
                                                std::to_string(20.0) + "|2031-01-01|2031-04-30||-",
                                                std::to_string(10.0) + "|2020-01-01|2020-12-31||-"}));
  EXPECT_EQ(db.queryRow("SELECT `note` FROM `customer_travel_costs` WHERE `valid_from` = '2032-01-01'")
                .get<std::string>(0), "neu");

  auto vorher = reihen();
  int64_t alt = db.queryRow("SELECT `id` FROM `customer_travel_costs` WHERE `valid_from` = '2020-01-01'").get<int64_t>(0);
  struct Fall {
    std::function<void()> tun;
    std::string meldung;
    // -1 where the error is not a KundenSatzFehler: Save and UpsertForDate are given the customer
    // by the caller. An edit names the row's customer, or 0 for an unknown id.
    int64_t kunde;
  } faelle[] = {
      {[&] { repo.Save(0, "", "", "", 1); }, "kein Kunde angegeben", -1},
      {[&] { repo.Save(k, "1.1.2026", "", "", 1); },
       "Anfahrtskosten konnten nicht gespeichert werden: ungültiges Datum \"1.1.2026\" (erwartet Jahr-Monat-Tag)", -1},
      {[&] { repo.UpsertForDate(k, "2031-13-01", "", 1); },
       "Anfahrtskosten konnten nicht gespeichert werden: ungültiges Datum \"2031-13-01\" (erwartet Jahr-Monat-Tag)", -1},
      {[&] { repo.Update(999999, 1, "", "", ""); }, "Anfahrtskosten-Zeitraum nicht gefunden", 0},
      {[&] { repo.Update(alt, -1, "", "", ""); }, "der Anfahrtspreis darf nicht negativ sein", k},
      {[&] { repo.Update(alt, 1, "2020-02-01", "2020-01-31", ""); }, "„Gültig bis“ liegt vor „Gültig ab“", k},
      {[&] { repo.Update(alt, 1, "", "2031-01-01", ""); },
       "der Zeitraum überschneidet sich mit einem anderen Anfahrtskosten-Zeitraum", k},
      {[&] { repo.Update(alt, 1, "", "2020-12-32", ""); },
       "Anfahrtskosten konnten nicht gespeichert werden: ungültiges Datum \"2020-12-32\" (erwartet Jahr-Monat-Tag)", k},
  };
  // Each call runs twice and has to be refused both times without a trace. In the overlap case the
  // 2020 period would end on 2031-01-01, the first day of another, and that single day is enough.
  for (const auto& f : faelle) {
    EXPECT_EQ(ksMeldung(f.tun), f.meldung);
    EXPECT_EQ(ksFehlerKunde(f.tun), f.kunde) << f.meldung;
    EXPECT_EQ(reihen(), vorher) << f.meldung;
  }
  // The last day of a period is current, the day after not.
  EXPECT_EQ(repo.Update(alt, 12.345, "", "2025-12-31", "x"), k);
  EXPECT_EQ(repo.Delete(alt), k);
  EXPECT_EQ(repo.Delete(alt), 0);
  db.exec("DELETE FROM `customer_travel_costs` WHERE `customer_id` = ?", {k});
  // The two ends lie on either side of the limit. List puts the later start first, so index 0 is
  // the period ending today and index 1 the one that ended yesterday.
  repo.Save(k, "2020-01-01", heute, "", 5);
  repo.Save(k, "2019-01-01", gestern, "", 4);
  auto l = repo.List(k);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_TRUE(l[0].IsCurrent);
  EXPECT_FALSE(l[1].IsCurrent);
}

TEST(Kundensaetze, AnfahrtSQLite) {
  testbasis::Frisch f;
  anfahrt(f.db);
}

TEST(Kundensaetze, AnfahrtMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaFrisch m(srv);
  anfahrt(m.db);
}

}  // namespace
}  // namespace kh::betriebe
