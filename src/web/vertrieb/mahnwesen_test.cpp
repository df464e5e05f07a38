/*
 * Checks the dunning page end to end: tabs, state filters, key figures, paging and the history
 * filters. Most tests build a Mahnstand with its own database, create invoices and dunnings
 * through it, then request the page as the chef and search the HTML for markers. Paging is also
 * compared at repository level, where the unlimited list is the reference for each cut. Checks
 * that depend on the SQL dialect sit in plain functions that one SQLite test and one MariaDB test
 * call. Due dates are relative to today, so the expected states follow from the 7, 14 and 21 day
 * levels of the test base.
 */
#include "web/vertrieb/mahnung.h"

#include <algorithm>

#include "betriebe/mahnwesen/mahnwesen_testbasis.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"
#include "web/vertrieb/mahnung_testbasis.h"

namespace kh::web {
namespace {

using mahntest::Antwort;
using mahntest::Browser;
using mahntest::Mahnstand;

// One invoice per situation: RE-100 is 20 days overdue and past the 7 days of level 1, RE-200 with
// 3 days is not there yet, and RE-300 has a level 1 dunning whose deadline still runs for 7 days.
// RE-300 therefore counts as "wartet" and also as the narrower "frist", but not as "faellig".
TEST(Mahnwesen, ReiterUndStandFilter) {
  Mahnstand u;
  int64_t faellig = u.rechnung("RE-100", 20);
  int64_t wartet = u.rechnung("RE-200", 3);  // level 1 due after 7 days
  int64_t frist = u.rechnung("RE-300", 40);
  u.mahnung(frist, 1);
  // The test base sets the level 1 fee to 0, which would leave the proposed total equal to the
  // open amount. It is changed after RE-300 was dunned, so only proposals computed from here on
  // carry it.
  u.db.exec("UPDATE `betriebe` SET `dunning_fee_level1` = 2.5 WHERE `id` = ?", {u.a});

  // An unknown or empty tab falls back to the proposal, and "verlauf" and "history" both open the
  // history.
  struct Reiter {
    std::string query, kennung;
  } reiter[] = {{"", "mahn-vorschlag"},
                {"?tab=open", "mahn-vorschlag"},
                {"?tab=xyz", "mahn-vorschlag"},
                {"?tab=ueberfaellig", "mahn-ueberfaellig"},
                {"?tab=verlauf", "mahn-verlauf"},
                {"?tab=history", "mahn-verlauf"}};
  for (const auto& r : reiter) {
    Antwort x = u.chef.get("/betriebe/dunnings" + r.query);
    ASSERT_EQ(x.status, 200) << r.query << x.body;
    EXPECT_TRUE(enthaelt(x.body, "id=\"" + r.kennung + "\"")) << r.query;
  }
  // The proposal: the due invoice with the business's fee of level 1.
  Antwort v = u.chef.get("/betriebe/dunnings");
  EXPECT_TRUE(enthaelt(v.body, "name=\"document_ids\" value=\"" + std::to_string(faellig) + "\" checked"));
  // Searches for the bare value attribute, so the waiting invoice may not turn up under another
  // field name either.
  EXPECT_FALSE(enthaelt(v.body, "value=\"" + std::to_string(wartet) + "\""));
  // The row's total adds open amount, fee and interest, so 121,50 leaves no room for interest in
  // this level 1 proposal.
  EXPECT_TRUE(enthaelt(v.body, "121,50")) << "open amount 119.00 + fee 2.50";

  // An empty state lists every overdue invoice, while an unknown one lists none and shows the
  // notice instead of falling back to all.
  struct Stand {
    std::string stand;
    std::vector<std::string> da, fehlt;
  } staende[] = {{"", {"RE-100", "RE-200", "RE-300"}, {}},
                 {"faellig", {"RE-100"}, {"RE-200", "RE-300"}},
                 {"wartet", {"RE-200", "RE-300"}, {"RE-100"}},
                 {"frist", {"RE-300"}, {"RE-100", "RE-200"}},
                 {"unbekannt", {"Keine Rechnungen in diesem Stand."}, {"RE-100", "RE-200", "RE-300"}}};
  for (const auto& s : staende) {
    Antwort x = u.chef.get("/betriebe/dunnings?tab=ueberfaellig&stand=" + s.stand);
    for (const auto& t : s.da) EXPECT_TRUE(enthaelt(x.body, t)) << s.stand << " " << t;
    // Looks for the number as the whole text of an element, so the same number inside an attribute
    // or a link does not count as a row.
    for (const auto& t : s.fehlt) EXPECT_FALSE(enthaelt(x.body, ">" + t + "<")) << s.stand << " " << t;
  }
}

// The overdue invoices a page at a time, oldest due first, counted by the
// figures; the pages keep the state filter.
TEST(Mahnwesen, UeberfaelligeSeitenweise) {
  Mahnstand u;
  // Due 200 down to 98 days ago, so number order equals due order: RE-S1000 to RE-S1099 fill the
  // first page and RE-S1100 to RE-S1102 remain for the second.
  for (int i = 0; i < 103; ++i) u.rechnung("RE-S" + std::to_string(1000 + i), 200 - i);
  auto zeilen = [](const std::string& body) {
    size_t n = 0;
    for (size_t p = body.find("<tr data-rechnung="); p != std::string::npos; p = body.find("<tr data-rechnung=", p + 1)) ++n;
    return n;
  };
  Antwort eins = u.chef.get("/betriebe/dunnings?tab=ueberfaellig");
  ASSERT_EQ(eins.status, 200);
  EXPECT_EQ(zeilen(eins.body), 100u);
  EXPECT_TRUE(enthaelt(eins.body, "RE-S1000")) << "the oldest first";
  EXPECT_FALSE(enthaelt(eins.body, "RE-S1100"));
  // The link goes on from the page's last row (see SeitenVonDerStelle).
  EXPECT_TRUE(enthaelt(eins.body, "tab=ueberfaellig&amp;von=1&amp;erst="));
  EXPECT_TRUE(enthaelt(eins.body, "&amp;page=2"));
  EXPECT_TRUE(enthaelt(eins.body, "(103 Einträge)"));
  // Without "von" the handler uses the plain offset, here (2 - 1) * 100. There are (103 + 99) /
  // 100 = 2 pages, which is also what page 9 is clamped to.
  Antwort zwei = u.chef.get("/betriebe/dunnings?tab=ueberfaellig&page=2");
  EXPECT_EQ(zeilen(zwei.body), 3u);
  EXPECT_TRUE(enthaelt(zwei.body, "RE-S1102"));
  // Beyond the last page: the last one.
  EXPECT_EQ(zeilen(u.chef.get("/betriebe/dunnings?tab=ueberfaellig&page=9").body), 3u);
  // All 103 are more than 7 days overdue and have no dunning, so this filter keeps them all and
  // still needs a second page.
  Antwort faellig = u.chef.get("/betriebe/dunnings?tab=ueberfaellig&stand=faellig");
  EXPECT_EQ(zeilen(faellig.body), 100u);
  EXPECT_TRUE(enthaelt(faellig.body, "stand=faellig&amp;von=1&amp;erst="));
}

// A page that goes on from a row's place (after the last row of the page
// before, or back from the first of the page after, a page or two away)
// holds what the offset gives, in every state and across invoices due the
// same day, with dunnings and blocks among them; the links carry the
// places and lead there.
void seitenVonDerStelle(Mahnstand& u) {
  std::vector<int64_t> ids;
  // Three invoices share each due day, and since 7 and 40 have no common divisor each number
  // occurs once. Within a day the numbers need not follow the ids: i = 21, 22, 23 give RE-K127,
  // RE-K134, RE-K101. Going on by the wrong tie-breaker would therefore skip or repeat rows.
  for (int i = 0; i < 40; ++i) ids.push_back(u.rechnung("RE-K" + std::to_string(100 + (i * 7) % 40), 60 - i / 3));
  // Eight invoices get a level 1 dunning, ids[3] goes through all three levels and two others are
  // blocked. The indexes do not overlap, which leaves 29 of the 40 without dunning or block.
  for (int i = 0; i < 40; i += 5) u.mahnung(ids[size_t(i)], 1);
  u.mahnung(ids[3], 1);
  u.mahnung(ids[3], 2);
  u.mahnung(ids[3], 3);
  u.repo.SperreSetzen(ids[7], "Streit", "", u.chefID);
  u.repo.SperreSetzen(ids[22], "Streit", "", u.chefID);
  const auto folge = [](const std::vector<betriebe::DunningCandidate>& v) {
    std::vector<int64_t> out;
    for (const auto& c : v) out.push_back(c.DocumentID);
    return out;
  };
  const auto stelle = [](const betriebe::DunningCandidate& c) { return betriebe::UebersichtStelle{c.DueDate, c.DocumentNumber}; };
  // Seven is no multiple of the three invoices per day, so page borders fall inside a day, the
  // first one after index 6 of the group 6 to 8. It does not divide 40 either, so the last page is
  // a short one.
  constexpr size_t n = 7;
  for (const std::string stand : {"", "faellig", "wartet", "frist", "gesperrt", "ausgeschoepft"}) {
    SCOPED_TRACE(stand);
    // A limit of 0 means no limit. This list is the reference for all cuts below, so it is first
    // compared with a limit larger than the data.
    const auto alle = u.repo.Uebersicht(u.a, stand, 0);
    ASSERT_EQ(folge(u.repo.Uebersicht(u.a, stand, 1000)), folge(alle));
    for (size_t ab = 0; ab < alle.size(); ab += n) {
      const auto seite = u.repo.Uebersicht(u.a, stand, n, ab);
      const std::vector<betriebe::DunningCandidate> soll(alle.begin() + long(ab),
                                                         alle.begin() + long(std::min(alle.size(), ab + n)));
      ASSERT_EQ(folge(seite), folge(soll)) << ab;
      // The next page and the one after it from the last row; the page
      // before and the one before that back from the first.
      for (size_t weiter : {size_t(0), n}) {
        const size_t nach = ab + n + weiter;
        // Both ends are capped at the list's size, so going on past the end expects an empty page.
        const std::vector<betriebe::DunningCandidate> danach(
            alle.begin() + long(std::min(alle.size(), nach)), alle.begin() + long(std::min(alle.size(), nach + n)));
        EXPECT_EQ(folge(u.repo.Uebersicht(u.a, stand, n, weiter, stelle(seite.back()))), folge(danach)) << ab;
        // Going back needs a full page at the target. With ab = 14 and weiter = 7 the target is
        // rows 0 to 6; with ab = 7 only the direct neighbour exists. The rows are expected in list
        // order, not reversed, although they are sought backwards.
        if (ab < n + weiter) continue;
        const size_t vor = ab - n - weiter;
        const std::vector<betriebe::DunningCandidate> davor(alle.begin() + long(vor), alle.begin() + long(vor + n));
        EXPECT_EQ(folge(u.repo.Uebersicht(u.a, stand, n, weiter, std::nullopt, stelle(seite.front()))), folge(davor))
            << ab;
      }
    }
  }
  // The page: its links name the page and the places of its first and last row.
  for (int i = 0; i < 70; ++i) u.rechnung("RE-L" + std::to_string(1000 + i), 30 - i / 10);
  // The 70 new invoices are due 30 to 24 days ago, after the first 40 (60 to 47 days), so they
  // take indexes 40 to 109 and the second page holds the last ten.
  const auto alle = u.repo.Uebersicht(u.a, "", 0);
  ASSERT_EQ(alle.size(), 110u);
  const Antwort eins = u.chef.get("/betriebe/dunnings?tab=ueberfaellig");
  const std::string link = "von=1&amp;erst=" + mahntest::kodiert(alle[0].DueDate + "." + alle[0].DocumentNumber) +
                           "&amp;letzt=" + mahntest::kodiert(alle[99].DueDate + "." + alle[99].DocumentNumber) +
                           "&amp;page=2";
  ASSERT_TRUE(enthaelt(eins.body, link)) << eins.body.substr(eins.body.find("page=2") - 300, 400);
  // Undoes the HTML escaping as a browser would and follows the link. With von=1 and page=2 the
  // handler starts at "letzt" with an offset of 0 instead of 100.
  const Antwort zwei = u.chef.get("/betriebe/dunnings?tab=ueberfaellig&" + replaceAll(link, "&amp;", "&"));
  ASSERT_EQ(zwei.status, 200);
  for (size_t i = 100; i < 110; ++i)
    EXPECT_TRUE(enthaelt(zwei.body, "<tr data-rechnung=\"" + std::to_string(alle[i].DocumentID) + "\"")) << i;
  // The row that marks the place belongs to the page before and must not be repeated.
  EXPECT_FALSE(enthaelt(zwei.body, "<tr data-rechnung=\"" + std::to_string(alle[99].DocumentID) + "\""));
}

TEST(Mahnwesen, SeitenVonDerStelleSQLite) {
  Mahnstand u;
  seitenVonDerStelle(u);
}

TEST(Mahnwesen, SeitenVonDerStelleMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  // The macro provides srv, so it has to come before the fixture that takes its address.
  Mahnstand u(&srv);
  seitenVonDerStelle(u);
}

TEST(Mahnwesen, VerlaufMitNeuenStufeVersandUndSuche) {
  Mahnstand u;
  int64_t m1 = u.mahnung(u.rechnung("R-100", 40), 1);
  int64_t m2 = u.mahnung(u.rechnung("R-200", 40), 1);
  int64_t re3 = u.rechnung("X-300", 40);
  // This level 1 dunning is not among the ids that zeilen looks for, so the lists below leave it
  // out even where it matches, as with "&versand=offen&stufe=1". It does count towards the badge
  // of 4.
  u.mahnung(re3, 1);
  int64_t m4 = u.mahnung(re3, 2);
  u.db.exec("UPDATE `dunnings` SET `sent_at` = '2026-02-01 10:00:00' WHERE `id` = ?", {m2});
  // Belongs to the other business and must not raise the badge, which would otherwise show 5.
  u.mahnung(u.rechnung("R-F", 40, u.fremd), 1);
  auto zeilen = [&](const std::string& q) {
    // The rows in the order of the page.
    std::vector<std::pair<size_t, int64_t>> treffer;
    const std::string body = u.chef.get("/betriebe/dunnings?tab=history" + q).body;
    for (int64_t id : {m1, m2, m4})
      if (auto pos = body.find("name=\"dunning_ids\" value=\"" + std::to_string(id) + "\"");
          pos != std::string::npos)
        treffer.push_back({pos, id});
    // The ids were looked up in a fixed order; sorting by their position in the HTML restores the
    // order of the page.
    std::sort(treffer.begin(), treffer.end());
    std::vector<int64_t> ids;
    for (auto [pos, id] : treffer) ids.push_back(id);
    return ids;
  };
  EXPECT_EQ(zeilen(""), (std::vector<int64_t>{m4, m2, m1}));
  EXPECT_EQ(zeilen("&stufe=2"), (std::vector<int64_t>{m4}));
  EXPECT_EQ(zeilen("&versand=versendet"), (std::vector<int64_t>{m2}));
  EXPECT_EQ(zeilen("&versand=offen&stufe=1"), (std::vector<int64_t>{m1}));
  EXPECT_EQ(zeilen("&q=r-10"), (std::vector<int64_t>{m1}));
  EXPECT_EQ(zeilen("&q=M%C3%BCller"), (std::vector<int64_t>{m4, m2, m1}));
  // The list is split at commas and trimmed, so the encoded space does no harm, and "x" and -2 are
  // dropped because only ids above 0 count.
  EXPECT_EQ(zeilen("&neu=" + std::to_string(m1) + ",%20" + std::to_string(m4) + ",x,-2"),
            (std::vector<int64_t>{m4, m1}));
  // The filters combine: m1 is in the list but has level 1.
  EXPECT_EQ(zeilen("&neu=" + std::to_string(m1) + "," + std::to_string(m4) + "&stufe=2"),
            (std::vector<int64_t>{m4}));

  // New dunnings come preselected, and the field "zurueck" carries the raw query, so the current
  // filter is part of the way back.
  Antwort neu = u.chef.get("/betriebe/dunnings?tab=history&neu=" + std::to_string(m1));
  EXPECT_TRUE(enthaelt(neu.body, "name=\"dunning_ids\" value=\"" + std::to_string(m1) + "\" checked"));
  EXPECT_TRUE(enthaelt(neu.body, "id=\"mahn-neu\""));
  EXPECT_TRUE(enthaelt(neu.body, "name=\"zurueck\" value=\"/betriebe/dunnings?tab=history&amp;neu=" +
                                     std::to_string(m1) + "\""));
  EXPECT_TRUE(enthaelt(u.chef.get("/betriebe/dunnings?tab=history&q=nichts").body, "Keine Mahnungen zu diesem Filter."));
  // The badge counts the business's dunnings, not the filtered ones.
  EXPECT_TRUE(enthaelt(u.chef.get("/betriebe/dunnings?tab=history&stufe=2").body,
                       "Verlauf <span class=\"badge bg-secondary\">4</span>"));
}

// The history's filters are SQL of each dialect: the same cases on SQLite
// and on the MariaDB test server.
void verlaufFilterPruefen(const db::DB& db) {
  pruefung::Install(db);
  betriebe::BetriebInput bi;
  bi.Name = "Holzwurm";
  bi.TaxScheme = "standard";
  bi.IsActive = true;
  const int64_t b = betriebe::Repository(db).Create(bi);
  bi.Name = "Fremd";
  const int64_t fremd = betriebe::Repository(db).Create(bi);
  db.exec("UPDATE `betriebe` SET `dunning_number_prefix` = 'M'");
  // The company name is a db::Value so that it can be NULL; such a customer has to be found by
  // first and last name.
  auto kunde = [&](const char* nr, db::Value firma, const char* vor, const char* nach) {
    return db
        .exec("INSERT INTO `customers` (`customer_number`, `type`, `company_name`, `first_name`, `last_name`) "
              "VALUES (?, 'company', ?, ?, ?)",
              {nr, firma, vor, nach})
        .lastInsertId;
  };
  const int64_t mueller = kunde("K-1", db::Value("Müller & Söhne KG"), "", "");
  const int64_t anna = kunde("K-2", db::Value(), "Anna", "Adler");
  betriebe::DunningRepository repo(db);
  // Creates the levels from 1 up to stufen and returns the id of the last one, which is why the
  // level 1 dunning of R-200 has to be queried separately.
  auto mahnung = [&](int64_t betrieb, int64_t k, const char* nummer, int64_t stufen) {
    betriebe::testbasis::Rechnung r;
    r.Nummer = nummer;
    r.Faellig = mahntest::tag(-40);
    int64_t re = betriebe::testbasis::neueRechnung(db, betrieb, k, r);
    int64_t id = 0;
    for (int64_t st = 1; st <= stufen; ++st) id = repo.Create(re, st, mahntest::tag(7), "", 0, 0);
    return id;
  };
  const int64_t m1 = mahnung(b, mueller, "R-100", 1);
  const int64_t m2 = mahnung(b, anna, "R-200", 2);
  const int64_t m2a = db.queryRow("SELECT `id` FROM `dunnings` WHERE `level` = 1 AND `document_id` = ?",
                                  {repo.Get(m2).DocumentID})
                          .get<int64_t>(0);
  // R-101 would match the search "r-10" and its id is passed in "neu"; only the restriction to the
  // business keeps it out.
  const int64_t m3 = mahnung(fremd, anna, "R-101", 1);
  db.exec("UPDATE `dunnings` SET `sent_at` = '2026-02-01 10:00:00' WHERE `id` = ?", {m1});
  const std::string nr2 = repo.Get(m2).DunningNumber.value_or("");

  // The search text is given in lower case, as the handler passes it. Its words must all match but
  // may do so in different fields: "r-200 anna" combines invoice number and customer, and a
  // dunning number with "r-200" leaves only m2. The percent sign in "100%" is a literal character;
  // as a wildcard it would find R-100.
  struct Fall {
    std::vector<int64_t> neu;
    int64_t stufe;
    std::string versand, suche;
    std::vector<int64_t> ids;
  } faelle[] = {
      {{}, 0, "", "", {m2, m2a, m1}},
      {{}, 2, "", "", {m2}},
      {{}, 0, "offen", "", {m2, m2a}},
      {{}, 0, "versendet", "", {m1}},
      {{}, 0, "", "r-10", {m1}},
      {{}, 0, "", "müller", {m1}},
      {{}, 0, "", "anna adler", {m2, m2a}},
      {{}, 0, "", "r-200 anna", {m2, m2a}},
      {{}, 0, "", toLower(nr2) + " r-200", {m2}},
      {{}, 0, "", "100%", {}},
      {{m1, m3}, 0, "", "", {m1}},
      {{m1, m2}, 1, "", "", {m1}},
  };
  for (const auto& f : faelle) {
    auto v = mahnVerlaufLaden(db, b, f.neu, f.stufe, f.versand, f.suche);
    std::vector<int64_t> ids;
    for (const auto& d : v.zeilen) ids.push_back(d.ID);
    EXPECT_EQ(ids, f.ids) << f.stufe << " " << f.versand << " " << f.suche;
    // The total ignores the filters and counts m1, m2a and m2 even when no row is returned.
    EXPECT_EQ(v.alle, 3);
  }
  const auto zeile = mahnVerlaufLaden(db, b, {m1}, 0, "", "").zeilen.at(0);
  EXPECT_EQ(zeile.CustomerDisplay, "Müller & Söhne KG");
  EXPECT_EQ(zeile.DocumentNumber, "R-100");
  EXPECT_EQ(zeile.SentAt.value_or(""), "2026-02-01 10:00:00");
}

TEST(Mahnwesen, VerlaufsfilterAufSQLite) {
  testutil::SQLiteScratch s;
  verlaufFilterPruefen(s.db);
}

TEST(Mahnwesen, VerlaufsfilterAufMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_mahnverlauf", testutil::kUtf8mb4Unicode);
  verlaufFilterPruefen(scratch.db);
}

// Counts matches that do not overlap, going on behind each one. The searched text must not be
// empty, or the position would never advance.
size_t mahnwesenZaehle(const std::string& text, const std::string& teil) {
  size_t n = 0;
  for (size_t i = text.find(teil); i != std::string::npos; i = text.find(teil, i + teil.size())) ++n;
  return n;
}

TEST(Mahnwesen, KennzahlenUeberMehrRechnungenAlsEineSeiteZeigt) {
  Mahnstand u;
  // 501 due invoices of 119.00 (a copy of one, numbered RE-0001 on), and one
  // waiting that comes last in the overview.
  const int64_t vorlage = u.rechnung("RE-0000", 30);
  std::string spalten, auswahl;
  for (const auto& r : u.db.query("PRAGMA table_info(`documents`)")) {
    const std::string name = r.get<std::string>(1);
    if (name == "id") continue;
    spalten += (spalten.empty() ? "`" : ", `") + name + "`";
    auswahl += std::string(auswahl.empty() ? "" : ", ") +
               (name == "document_number" ? "'RE-' || printf('%04d', n.i)" : "d.`" + name + "`");
  }
  // Counts i from 1 to 500, giving RE-0001 to RE-0500; with the template that makes 501 due
  // invoices on the same due day.
  u.db.exec("INSERT INTO `documents` (" + spalten +
                ") WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) SELECT " + auswahl +
                " FROM `documents` d, n WHERE d.`id` = ?",
            {vorlage});
  const int64_t wartet = u.rechnung("RE-W", 3);
  ASSERT_EQ(u.wert("SELECT COUNT(*) FROM `documents` WHERE `document_type` = 'invoice'"), "502");

  // The figures and badges count all; the proposal shows its first 200.
  Antwort v = u.chef.get("/betriebe/dunnings");
  ASSERT_EQ(v.status, 200);
  // 502 * 119.00 = 59,738.00. The waiting invoice is included, and with 30 and 3 days overdue all
  // of them fall into the first age band.
  EXPECT_TRUE(enthaelt(v.body, "<div class=\"fs-5\">502</div><div class=\"small\">59.738,00")) << v.body;
  EXPECT_TRUE(enthaelt(v.body, "Mahnvorschlag <span class=\"badge bg-secondary\">501</span>"));
  EXPECT_TRUE(enthaelt(v.body, "Überfällige Rechnungen <span class=\"badge bg-secondary\">502</span>"));
  EXPECT_TRUE(enthaelt(v.body, "Stufe 1: 501"));
  EXPECT_TRUE(enthaelt(v.body, "1–30 Tage: 59.738,00 € (502)")) << "age bar";
  EXPECT_EQ(mahnwesenZaehle(v.body, "name=\"document_ids\" value="), 200u);
  EXPECT_TRUE(enthaelt(v.body, ">RE-0000<"));
  // With equal due days the number decides, so the 200 rows are RE-0000 to RE-0199 and this is the
  // first one cut off.
  EXPECT_FALSE(enthaelt(v.body, ">RE-0200<"));

  // The overdue tab shows a page of 100; the state filter works before the cut.
  Antwort a = u.chef.get("/betriebe/dunnings?tab=ueberfaellig");
  EXPECT_EQ(mahnwesenZaehle(a.body, "#mahnverfahren\">Mahnverfahren</a>"), 100u);
  EXPECT_TRUE(enthaelt(a.body, "(502 Einträge)"));
  EXPECT_TRUE(enthaelt(a.body, "<div class=\"fs-5\">502</div>"));
  // The waiting invoice is due last and lands on the sixth page.
  EXPECT_FALSE(enthaelt(a.body, "value=\"" + std::to_string(wartet) + "\""));
  // Filtering after the cut would find nothing here, because the first 100 rows are all due.
  Antwort w = u.chef.get("/betriebe/dunnings?tab=ueberfaellig&stand=wartet");
  EXPECT_EQ(mahnwesenZaehle(w.body, "#mahnverfahren\">Mahnverfahren</a>"), 1u);
  EXPECT_TRUE(enthaelt(w.body, "value=\"" + std::to_string(wartet) + "\""));
}

TEST(Mahnwesen, OhneBetriebNurDerHinweis) {
  Mahnstand u;
  // Deactivates every business, so the handler finds no current one and renders the page with the
  // notice alone, still with status 200.
  u.db.exec("UPDATE `betriebe` SET `is_active` = 0");
  Antwort x = u.chef.get("/betriebe/dunnings");
  EXPECT_EQ(x.status, 200);
  EXPECT_TRUE(enthaelt(x.body, "Bitte zuerst einen Betrieb anlegen und aktivieren."));
}

}  // namespace
}  // namespace kh::web
