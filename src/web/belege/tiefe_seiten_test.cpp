// A page asked by its number has no neighbour's row to go on from: it
// passes the rows before it (by an index that holds what the order and the
// filter read, where there is one). Each page so asked holds exactly the
// rows a full read of the list in its order holds at that place, and so do
// the pages the links of the pages beside it lead to (on from the last row
// of the page before, back from the first of the page after): for every
// list that pages (the invoice list by each order and its filters, the
// receivables by each filter, the overdue invoices in each state), on both
// engines, across rows that tie in the order's column.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "betriebe/belege/belege.h"
#include "betriebe/mahnwesen/dunning.h"
#include "common/uhr.h"
#include "finance/bankimport/offene_posten_seite.h"
#include "web/belege/beleg_testbasis.h"

namespace kh::web::testbasis {
namespace {

// Invoices, credit notes and offers of the business in every state, of
// three customers, dated and due on few days (many of a day), some paid,
// some dunned up to the last level, one blocked, one due without a
// customer, beside documents of the other business.
struct TiefeSeiten : BelegBasis {
  explicit TiefeSeiten(const testutil::MariaDBServer* m) : BelegBasis(m) {
    const int64_t abend = neuerKunde({.firma = "Zimmerei Abend"});
    const int64_t zeder = neuerKunde({.firma = "Zeder & Co"});
    const char* const status[] = {"open", "sent", "partially_paid", "overdue", "paid", "open", "draft", "cancelled"};
    for (int i = 0; i < 300; ++i) {
      const bool gutschrift = i % 11 == 0, angebot = i % 17 == 0;
      const std::string art = angebot ? "offer" : gutschrift ? "credit_note" : "invoice";
      const std::string st = status[i % 8];
      const int64_t kunde_ = i % 3 == 0 ? kunde : i % 3 == 1 ? abend : zeder;
      const double brutto = gutschrift ? -10.0 * (1 + i % 4) : 50.0 * (1 + i % 5);
      const double bezahlt = st == "paid" ? brutto : st == "partially_paid" ? 10.0 : 0.0;
      // Due from 70 days ago to 20 days ahead, three or four of a day; every
      // 23rd without a due date.
      const db::Value faellig = i % 23 == 0 ? db::Value() : db::Value(uhr::heuteISO(-70 + (i * 7) % 90));
      db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
              "`due_date`, `status`, `is_locked`, `is_provisional`, `customer_id`, `subtotal_net`, `tax_total`, "
              "`total_gross`, `paid_amount`, `payment_method`, `printed_at`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
              "?, ?, ?, ?, ?)",
              {i % 13 == 5 ? fremd : a, art, "TS-" + std::to_string(1000 + (i * 37) % 300),
               "2026-0" + std::to_string(1 + i / 60) + "-" + std::to_string(10 + (i / 12) % 5), faellig, st,
               st == "draft" ? 0 : 1, i == 7 ? 1 : 0, kunde_, brutto / 1.19, brutto - brutto / 1.19, brutto, bezahlt,
               i % 2 ? "bank_transfer" : "cash", i % 4 == 0 ? db::Value("2026-06-01 10:00:00") : db::Value()});
    }
    // An overdue invoice without a customer: neither list shows it.
    db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `due_date`, "
            "`status`, `is_locked`, `total_gross`, `paid_amount`) VALUES (?, 'invoice', 'TS-OHNE', '2026-03-01', ?, "
            "'open', 1, 100, 0)",
            {a, uhr::heuteISO(-40)});
    // Dunnings of overdue invoices (deadlines running and passed, the last
    // level) and a block.
    std::vector<int64_t> ueberfaellig;
    for (const auto& r : db.query("SELECT `id` FROM `documents` WHERE `betrieb_id` = ? AND `document_type` = 'invoice' "
                                  "AND `is_locked` = 1 AND `status` IN ('open', 'sent', 'partially_paid', 'overdue') "
                                  "AND `due_date` < ? AND `customer_id` IS NOT NULL ORDER BY `document_number` LIMIT 6",
                                  {a, uhr::heuteISO()}))
      ueberfaellig.push_back(r.get<int64_t>(0));
    EXPECT_EQ(ueberfaellig.size(), 6u);
    const std::pair<int, int> mahnungen[] = {{1, 5}, {1, -3}, {2, 4}, {3, -1}, {3, 6}};
    for (size_t i = 0; i < std::size(mahnungen) && i < ueberfaellig.size(); ++i)
      db.exec("INSERT INTO `dunnings` (`dunning_number`, `document_id`, `level`, `dunning_date`, `due_date`, "
              "`new_due_date`) VALUES (?, ?, ?, ?, ?, ?)",
              {"MA-" + std::to_string(i), ueberfaellig[i], mahnungen[i].first, uhr::heuteISO(-10), uhr::heuteISO(-10),
               uhr::heuteISO(mahnungen[i].second)});
    if (ueberfaellig.size() == 6)
      db.exec("INSERT INTO `dunning_blocks` (`document_id`, `reason`, `created_at`) VALUES (?, 'Streit', ?)",
              {ueberfaellig[5], uhr::heuteISO() + " 08:00:00"});
  }
};
class TiefeSeitenBeide : public AufBeidenDatenbanken<TiefeSeiten> {};

// The pages of a list of `n` rows a page: each asked by its number, and each
// reached from the page before and from the page after as their links
// lead, against the slice of the whole list (`alle`) at its place.
template <class Seite>
void seitenPruefen(const std::vector<int64_t>& alle, size_t n, const Seite& seite) {
  ASSERT_GT(alle.size(), 2 * n) << "three pages at least";
  const size_t seiten = (alle.size() + n - 1) / n;
  std::vector<std::vector<int64_t>> direkt;
  for (size_t p = 1; p <= seiten; ++p) {
    const std::vector<int64_t> soll(alle.begin() + long((p - 1) * n), alle.begin() + long(std::min(alle.size(), p * n)));
    direkt.push_back(seite(p, 0, false));
    EXPECT_EQ(direkt.back(), soll) << "page " << p << " asked directly";
  }
  for (size_t p = 2; p <= seiten; ++p)
    EXPECT_EQ(seite(p, p - 1, true), direkt[p - 1]) << "page " << p << " on from page " << p - 1;
  for (size_t p = 1; p < seiten; ++p)
    EXPECT_EQ(seite(p, p + 1, true), direkt[p - 1]) << "page " << p << " back from page " << p + 1;
}

TEST_P(TiefeSeitenBeide, DirektGefragteSeitenWieDieGanzeListe) {
  TiefeSeiten& u = stand();
  const auto repo = u.repo();
  // The invoice list (and the offers) by each order, with its filters.
  struct Liste {
    std::string art, sort, dir;
    std::vector<std::string> status;
    std::string von, bis, untertyp, q, zustand;
    bool alleBetriebe = false;
    size_t je = 12;
  };
  const std::vector<std::string> offen = {"open", "sent", "partially_paid", "overdue"};
  const Liste listen[] = {
      {"invoice", "date", "desc"},
      {"invoice", "date", "asc"},
      {"invoice", "number", "asc"},
      {"invoice", "number", "desc"},
      {"invoice", "customer", "asc"},
      {"invoice", "gross", "desc"},
      {"invoice", "net", "asc"},
      {"invoice", "due", "asc"},
      {"invoice", "status", "asc"},
      {"invoice", "payment", "desc"},
      {"invoice", "date", "desc", offen},
      {"invoice", "date", "desc", {"paid"}},
      {"invoice", "date", "asc", {}, "2026-02-11", "2026-04-12"},
      {"invoice", "date", "desc", {}, "", "", "invoice"},
      {"invoice", "date", "desc", {}, "", "", "", "", "printed"},
      {"invoice", "date", "desc", {}, "", "", "", "Zimmerei"},
      {"invoice", "date", "desc", {}, "", "", "", "", "", true},
      {"invoice", "customer", "desc", {}, "", "", "", "", "", true},
      {"offer", "date", "desc", {}, "", "", "", "", "", false, 5},
  };
  for (const Liste& l : listen) {
    SCOPED_TRACE(l.art + " " + l.sort + " " + l.dir + " " + l.untertyp + " " + l.q + " " + l.zustand +
                 (l.status.empty() ? "" : " " + l.status[0]) + (l.alleBetriebe ? " alle" : ""));
    betriebe::DocumentListFilter f;
    f.BetriebID = l.alleBetriebe ? 0 : u.a;
    f.ErlaubteBetriebe = {u.a, u.fremd};
    f.DocType = l.art;
    f.SubType = l.untertyp;
    f.Sort = l.sort;
    f.Dir = l.dir;
    f.Status = l.status;
    f.DateFrom = l.von;
    f.DateTo = l.bis;
    f.Q = l.q;
    f.InvState = l.zustand;
    const size_t n = l.je;
    const auto ids = [](const betriebe::DocumentListResult& r) {
      std::vector<int64_t> out;
      for (const auto& d : r.Documents) out.push_back(d.ID);
      return out;
    };
    // The whole list in its order, as one page.
    betriebe::DocumentListFilter ganz = f;
    ganz.PerPage = 100000;
    const auto alle = ids(repo.ListFiltered(ganz));
    f.PerPage = int64_t(n);
    std::vector<betriebe::DocumentListResult> gezeigt;
    seitenPruefen(
        alle, n,
        [&](size_t p, size_t von, bool verlinkt) {
          betriebe::DocumentListFilter x = f;
          x.Page = int64_t(p);
          if (verlinkt) {
            const auto& v = gezeigt.at(von - 1);
            x.VonSeite = int64_t(von);
            x.Nach = v.Letzte;
            x.Vor = v.Erste;
          }
          auto r = repo.ListFiltered(x);
          EXPECT_EQ(r.Total, int64_t(alle.size()));
          if (!verlinkt) gezeigt.push_back(r);
          return ids(r);
        });
  }

  constexpr size_t n = 12;
  // The receivables by each filter.
  struct Posten {
    std::string q, von;
    std::optional<double> mindestens;
    bool einBetrieb = false;
  };
  const Posten posten[] = {{}, {"", uhr::heuteISO(-30)}, {"", "", 100.0}, {"TS-1"}, {"", "", {}, true}};
  for (const Posten& f : posten) {
    SCOPED_TRACE("Forderungen " + f.q + " " + f.von + (f.mindestens ? " ab" : "") + (f.einBetrieb ? " ein Betrieb" : ""));
    finance::OffenePostenAbfrage a;
    a.Q = f.q;
    a.DateFrom = f.von;
    a.AmountMin = f.mindestens;
    if (f.einBetrieb) a.Betriebe = std::vector<int64_t>{u.a};
    const auto ids = [](const finance::OffenePostenSeite<finance::OpenReceivable>& s) {
      std::vector<int64_t> out;
      for (const auto& o : s.Rows) out.push_back(o.DocumentID);
      return out;
    };
    finance::OffenePostenAbfrage ganz = a;
    ganz.Limit = 100000;
    const auto alle = ids(finance::OffeneForderungenSeite(u.db, ganz));
    a.Limit = int64_t(n);
    std::vector<finance::OffenePostenSeite<finance::OpenReceivable>> gezeigt;
    seitenPruefen(
        alle, n,
        [&](size_t p, size_t von, bool verlinkt) {
          finance::OffenePostenAbfrage x = a;
          x.Offset = int64_t((p - 1) * n);
          if (verlinkt) {
            const auto& v = gezeigt.at(von - 1);
            if (von < p) x.Nach = v.Letzte;
            else x.Vor = v.Erste;
            x.Offset = 0;
          }
          auto s = finance::OffeneForderungenSeite(u.db, x);
          EXPECT_EQ(s.Count, int64_t(alle.size()));
          if (!verlinkt) gezeigt.push_back(s);
          return ids(s);
        });
  }

  // The overdue invoices in each state.
  betriebe::DunningRepository mahn(u.db);
  constexpr size_t m = 6;
  for (const std::string stand : {"", "faellig", "wartet"}) {
    SCOPED_TRACE("Überfällige " + stand);
    const auto ids = [](const std::vector<betriebe::DunningCandidate>& v) {
      std::vector<int64_t> out;
      for (const auto& c : v) out.push_back(c.DocumentID);
      return out;
    };
    const auto ganz = mahn.Uebersicht(u.a, stand, 0);
    const auto alle = ids(ganz);
    std::vector<std::vector<betriebe::DunningCandidate>> gezeigt;
    seitenPruefen(
        alle, m,
        [&](size_t p, size_t von, bool verlinkt) {
          std::vector<betriebe::DunningCandidate> v;
          if (!verlinkt) {
            v = mahn.Uebersicht(u.a, stand, m, (p - 1) * m);
            gezeigt.push_back(v);
          } else if (von < p) {
            const auto& z = gezeigt.at(von - 1).back();
            v = mahn.Uebersicht(u.a, stand, m, 0, betriebe::UebersichtStelle{z.DueDate, z.DocumentNumber});
          } else {
            const auto& z = gezeigt.at(von - 1).front();
            v = mahn.Uebersicht(u.a, stand, m, 0, std::nullopt, betriebe::UebersichtStelle{z.DueDate, z.DocumentNumber});
          }
          return ids(v);
        });
  }
  // The states of the dunned and blocked invoices alone: fewer than a page each.
  for (const std::string stand : {"frist", "gesperrt", "ausgeschoepft"}) {
    const auto alle = mahn.Uebersicht(u.a, stand, 0);
    ASSERT_FALSE(alle.empty()) << stand;
    const auto seite = mahn.Uebersicht(u.a, stand, 1, 1);
    ASSERT_EQ(seite.size(), std::min<size_t>(1, alle.size() - 1)) << stand;
    if (!seite.empty()) EXPECT_EQ(seite[0].DocumentID, alle[1].DocumentID) << stand;
  }
}

INSTANTIATE_TEST_SUITE_P(Beide, TiefeSeitenBeide, ::testing::Bool(), datenbankName);

}  // namespace
}  // namespace kh::web::testbasis
