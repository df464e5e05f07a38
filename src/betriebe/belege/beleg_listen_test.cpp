/*
 * Checks the paged document lists and the start-page figures by seeding known documents and
 * comparing ids, order, counts and sums with values worked out by hand. Three check functions take
 * a database and run once on SQLite and once on MariaDB, so both must give the same answers. Each
 * check builds a ListenWelt, inserts rows with plain SQL and then asks only the repository. Within
 * a check the steps build on each other: rows, changed states and the filter left by one block are
 * the starting point of the next. A last test looks at the status options and the ORDER BY text
 * without a database.
 */
#include <gtest/gtest.h>

#include "money/money.h"

#include <cmath>
#include <set>
#include <tuple>

#include "betriebe/belege/belege.h"
#include "betriebe/stamm/betriebe_testbasis.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

// Two businesses and two customers that the checks hang their documents on. The repository is
// built from the member `db`, so `db` has to stay declared before `repo`: members are initialised
// in the order of their declaration.
struct ListenWelt {
  db::DB db;
  DocumentRepository repo;
  int64_t a = 0, b = 0, kunde = 0, andererKunde = 0;

  explicit ListenWelt(db::DB d) : db(std::move(d)), repo(NeuesDocumentRepository(db)) {
    a = neuerBetrieb(db, "A GmbH");
    b = neuerBetrieb(db, "B GmbH");
    kunde = neuerKunde(db, "K-100", "Müller Bau");
    // This customer has a person's name in place of a company, so a search over both name parts
    // can be told from one over the company.
    andererKunde = neuerKunde(db, "K-200", "", "Eva", "Schmidt");
  }
  // Writes the document row directly, past the rules of the repository, and returns its id. Tax is
  // a flat 19 %: net 100 gives 19 and 119 gross. Everything but a draft is stored as locked,
  // customer id 0 means `kunde`, and an empty due date becomes NULL.
  int64_t beleg(int64_t betrieb, const std::string& typ, const std::string& nr, const std::string& datum,
                const std::string& status, double netto, int64_t kundeID = 0, const std::string& faellig = "") const {
    const double steuer = netto * 0.19;
    return db
        .exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `status`, "
              "`customer_id`, `subtotal_net`, `tax_total`, `total_gross`, `is_locked`, `due_date`) VALUES (?, ?, ?, "
              "?, ?, ?, ?, ?, ?, ?, ?)",
              {betrieb, typ, nr, datum, status, kundeID ? kundeID : kunde, netto, steuer, netto + steuer,
               int64_t(status == "draft" ? 0 : 1), faellig.empty() ? db::Value() : db::Value(faellig)})
        .lastInsertId;
  }
  // Adds a position without touching the totals of its document. A delivery note inserted with net
  // 0 therefore keeps 0 in its own columns, and its value can come from the lines alone.
  int64_t zeile(int64_t doc, const std::string& name, double menge, double preis) const {
    return db
        .exec("INSERT INTO `document_items` (`document_id`, `position`, `name`, `quantity`, `unit_price_net`, "
              "`line_net`, `tax_rate`) VALUES (?, 1, ?, ?, ?, ?, 19)",
              {doc, name, menge, preis, menge * preis})
        .lastInsertId;
  }
};

// Keeps the order of the list: compared as a vector the ids test sorting too, put into a set they
// test membership only.
std::vector<int64_t> idsVon(const std::vector<Document>& ds) {
  std::vector<int64_t> out;
  for (const auto& d : ds) out.push_back(d.ID);
  return out;
}

void listenPruefen(const db::DB& db) {
  ListenWelt w(db);
  // business A: five invoices on distinct days, one cancelled; a cancellation credit note and a plain one
  std::vector<int64_t> re;
  // Distinct days make the default order by date unambiguous; the nets run from 100 to 500, and
  // only the last invoice is cancelled.
  for (int i = 1; i <= 5; ++i)
    re.push_back(w.beleg(w.a, "invoice", "RE-" + std::to_string(i), "2026-03-0" + std::to_string(i),
                         i == 5 ? "cancelled" : "open", 100.0 * i));
  const int64_t storno = w.beleg(w.a, "credit_note", "GS-1", "2026-03-06", "open", -500);
  // This link is what makes GS-1 a cancellation: below, the sub-type "storno" finds it and
  // "credit_note" finds only GS-2, though both are stored as credit_note.
  db.exec("UPDATE `documents` SET `cancelled_by_document_id` = ? WHERE `id` = ?", {storno, re[4]});
  const int64_t gutschrift = w.beleg(w.a, "credit_note", "GS-2", "2026-03-07", "open", -10, w.andererKunde);
  // The word stands in a position only, so finding it proves that the search reaches the lines.
  w.zeile(gutschrift, "Kulanz Schraubenset", 1, -10);
  db.exec("UPDATE `documents` SET `is_provisional` = 1 WHERE `id` = ?",
          {w.beleg(w.a, "invoice", "E-9", "2026-03-08", "draft", 1)});
  // Dated after all documents of A, so it would head the list if business B leaked in.
  const int64_t fremd = w.beleg(w.b, "invoice", "RE-B1", "2026-03-09", "open", 999);

  DocumentListFilter f;
  f.DocType = "invoice";
  f.ErlaubteBetriebe = {w.a};
  auto r = w.repo.ListFiltered(f);
  // newest first, no provisional draft, nothing of business B
  EXPECT_EQ(idsVon(r.Documents), (std::vector<int64_t>{gutschrift, storno, re[4], re[3], re[2], re[1], re[0]}));
  // Five invoices and two credit notes: the kind "invoice" without a sub-type takes in credit
  // notes as well.
  EXPECT_EQ(r.Total, 7);
  EXPECT_EQ(r.PerPage, 25);
  // the sums are those of the rows: the cancelled invoice and its
  // cancellation meet, 100+200+300+400+500-500-10
  EXPECT_DOUBLE_EQ(r.SummeNetto, 990);
  // 19 % of 990 is 188.10, and both together are 1178.10.
  EXPECT_DOUBLE_EQ(r.SummeSteuer, 188.1);
  EXPECT_DOUBLE_EQ(r.SummeBrutto, 1178.1);
  EXPECT_DOUBLE_EQ(r.SeiteNetto, 990);
  double zeilen = 0;
  for (const auto& d : r.Documents) zeilen += d.TotalGross;
  // Adding doubles can leave a remainder in the last digits, so the sum of the rows is rounded to
  // cents before it is compared.
  EXPECT_DOUBLE_EQ(money::RoundN(zeilen, 2), r.SummeBrutto);

  // the allowed businesses bound every list, also "all businesses"
  struct Fall {
    int64_t betrieb;
    std::vector<int64_t> erlaubt;
    int64_t total;
  };
  // Business 0 stands for all allowed ones: A and B give 7 + 1 = 8. Asking for B while only A is
  // allowed gives nothing, as does an empty permission list; an empty result still counts as one
  // page.
  for (const Fall& c : std::vector<Fall>{{0, {w.a, w.b}, 8}, {0, {w.b}, 1}, {0, {}, 0}, {w.b, {w.a}, 0}, {w.b, {w.a, w.b}, 1}}) {
    f.BetriebID = c.betrieb;
    f.ErlaubteBetriebe = c.erlaubt;
    auto x = w.repo.ListFiltered(f);
    EXPECT_EQ(x.Total, c.total) << c.betrieb << " " << c.erlaubt.size();
    EXPECT_EQ(int64_t(x.Documents.size()), c.total);
    EXPECT_EQ(x.TotalPages, 1);
  }
  // the customer history names provisional drafts too
  EXPECT_EQ(w.repo.ListByCustomer(w.kunde, "invoice", {w.a}).size(), 6u);
  EXPECT_EQ(w.repo.ListByCustomer(w.kunde, "invoice", {w.a, w.b}).size(), 7u);
  EXPECT_TRUE(w.repo.ListByCustomer(w.kunde, "invoice", {}).empty());
  EXPECT_EQ(idsVon(w.repo.ListByType("invoice", 0, {w.b})), std::vector<int64_t>{fremd});
  // The loop above left the filter on business B, so it is set back to A before the search cases.
  f.BetriebID = 0;
  f.ErlaubteBetriebe = {w.a};

  // sub-types, search, status and shipping state, each with the ids it must give
  struct Suche {
    std::string sub, q;
    std::vector<std::string> status;
    std::string inv;
    std::set<int64_t> ids;
  };
  // The shipment row alone turns the open RE-1 into a shipped one; its document is not changed.
  db.exec("INSERT INTO `shipping_shipments` (`betrieb_id`, `document_id`, `status`, `recipient_name1`, "
          "`recipient_street`, `recipient_zip`, `recipient_city`) VALUES (?, ?, 'created', 'M', 'S 1', '1', 'O')",
          {w.a, re[0]});
  db.exec("UPDATE `documents` SET `status` = 'paid', `printed_at` = '2026-03-02 10:00:00' WHERE `id` = ?", {re[1]});
  // A search of blanks filters nothing, and "  E-3 " is trimmed and found inside "RE-3". Several
  // states are joined by OR: "paid_unshipped" gives RE-2 and "cancelled" RE-5. The open states
  // include credit notes, and an unknown shipping state is ignored instead of emptying the list.
  for (const Suche& s : std::vector<Suche>{
           {"storno", "", {}, "", {storno}},
           {"credit_note", "", {}, "", {gutschrift}},
           {"", "   ", {}, "", {gutschrift, storno, re[0], re[1], re[2], re[3], re[4]}},
           {"", "  E-3 ", {}, "", {re[2]}},
           {"", "schrauben", {}, "", {gutschrift}},
           {"", "eva schmidt", {}, "", {gutschrift}},
           {"", "müller", {}, "", {storno, re[0], re[1], re[2], re[3], re[4]}},
           {"", "", {"open_shipped"}, "", {re[0]}},
           {"", "", {"paid_unshipped", "cancelled"}, "", {re[1], re[4]}},
           {"", "", {"open_unshipped"}, "", {gutschrift, storno, re[2], re[3]}},
           {"", "", {}, "printed", {re[1]}},
           {"", "", {}, "shipped", {re[0]}},
           {"", "", {}, "unbekannt", {gutschrift, storno, re[0], re[1], re[2], re[3], re[4]}},
       }) {
    f.SubType = s.sub;
    f.Q = s.q;
    f.Status = s.status;
    f.InvState = s.inv;
    auto x = w.repo.ListFiltered(f);
    auto got = idsVon(x.Documents);
    // Order was tested above, so sets are enough here. The total has to agree as well, since rows
    // and count come from the same filter.
    EXPECT_EQ(std::set<int64_t>(got.begin(), got.end()), s.ids) << s.sub << "|" << s.q << "|" << s.inv;
    EXPECT_EQ(x.Total, int64_t(s.ids.size()));
  }
  // The search indexes follow every change of what they hold: a changed
  // position, a renamed customer, a changed reference and a deleted document
  // are found by their new texts only.
  {
    // Starts from a fresh filter, so nothing left in `f` can narrow the hits.
    auto treffer = [&](const std::string& q) {
      DocumentListFilter x;
      x.DocType = "invoice";
      x.ErlaubteBetriebe = {w.a};
      x.Q = q;
      const auto g = idsVon(w.repo.ListFiltered(x).Documents);
      return std::set<int64_t>(g.begin(), g.end());
    };
    // A draft that is not provisional does appear in the lists, unlike E-9.
    const int64_t entwurf = w.beleg(w.a, "invoice", "RE-20", "2026-03-10", "draft", 1);
    const int64_t pos = w.zeile(entwurf, "Holzleim Express", 1, 1);
    EXPECT_EQ(treffer("holzleim"), std::set<int64_t>{entwurf});
    db.exec("UPDATE `document_items` SET `name` = 'Kleber Express' WHERE `id` = ?", {pos});
    EXPECT_EQ(treffer("holzleim"), std::set<int64_t>{});
    EXPECT_EQ(treffer("kleber"), std::set<int64_t>{entwurf});
    // Only the customer row changes, yet its document must be found under the new name and no
    // longer under the old one.
    db.exec("UPDATE `customers` SET `last_name` = 'Schmiedel' WHERE `id` = ?", {w.andererKunde});
    EXPECT_EQ(treffer("eva schmidt"), std::set<int64_t>{});
    EXPECT_EQ(treffer("eva schmiedel"), std::set<int64_t>{gutschrift});
    db.exec("UPDATE `documents` SET `reference` = 'Bauvorhaben Nordhafen' WHERE `id` = ?", {entwurf});
    EXPECT_EQ(treffer("nordhafen"), std::set<int64_t>{entwurf});
    // Removing the draft again also brings business A back to the documents that the counts
    // further down expect.
    db.exec("DELETE FROM `document_items` WHERE `document_id` = ?", {entwurf});
    db.exec("DELETE FROM `documents` WHERE `id` = ?", {entwurf});
    EXPECT_EQ(treffer("kleber"), std::set<int64_t>{});
    EXPECT_EQ(treffer("nordhafen"), std::set<int64_t>{});
  }
  // One business asked for by id takes count and sums from the groups of
  // kind and status where the filter allows: the same rows and figures as
  // the statement over the filter (all businesses of the caller, here only A).
  struct Gruppiert {
    std::string typ, sub;
    std::vector<std::string> status;
    std::string q;
    // Whether the totals are expected from the groups when one business is asked for.
    bool ausGruppen;
  };
  // A group knows only kind, status and provisional flag. Credit notes and cancellations cannot be
  // told apart by these, and shipping states, searches and delivery note values need other tables,
  // so those cases expect no groups. The repeated "open" must not count its documents twice, and
  // the unknown status adds nothing.
  for (const Gruppiert& g : std::vector<Gruppiert>{{"invoice", "", {}, "", true},
                                                   {"invoice", "", {"paid", "cancelled"}, "", true},
                                                   {"invoice", "", {"open", "open", "unbekannt"}, "", true},
                                                   {"invoice", "credit_note", {}, "", false},
                                                   {"invoice", "invoice", {"open"}, "", true},
                                                   {"invoice", "storno", {}, "", false},
                                                   {"invoice", "", {"open_unshipped"}, "", false},
                                                   {"invoice", "", {}, "RE", false},
                                                   {"delivery_note", "", {}, "", false}}) {
    DocumentListFilter x;
    x.DocType = g.typ;
    x.SubType = g.sub;
    x.Status = g.status;
    x.Q = g.q;
    x.ErlaubteBetriebe = {w.a};
    const auto ueberAlle = w.repo.ListFiltered(x);
    // Both filters describe the same documents: first all allowed businesses with only A allowed,
    // now A by id with B allowed too. The wider permission must not bring in rows of B.
    x.BetriebID = w.a;
    x.ErlaubteBetriebe = {w.b, w.a};
    const auto einer = w.repo.ListFiltered(x);
    const std::string fall = g.typ + "|" + g.sub + "|" + std::to_string(g.status.size()) + "|" + g.q;
    EXPECT_FALSE(ueberAlle.Gruppen.has_value()) << fall;
    EXPECT_EQ(einer.Gruppen.has_value(), g.ausGruppen) << fall;
    EXPECT_EQ(einer.Total, ueberAlle.Total) << fall;
    EXPECT_EQ(idsVon(einer.Documents), idsVon(ueberAlle.Documents)) << fall;
    EXPECT_DOUBLE_EQ(einer.SummeNetto, ueberAlle.SummeNetto) << fall;
    EXPECT_DOUBLE_EQ(einer.SummeSteuer, ueberAlle.SummeSteuer) << fall;
    EXPECT_DOUBLE_EQ(einer.SummeBrutto, ueberAlle.SummeBrutto) << fall;
  }
  // The groups hold every document of the business, the provisional draft
  // apart; a business the caller may not see is never counted from them.
  int64_t rechnungen = 0, vorlaeufig = 0;
  // The groups are unfiltered, so the five invoices and the provisional E-9 make 6; credit notes
  // are a kind of their own.
  for (const auto& g : w.repo.Belegzahlen(w.a)) {
    if (g.Typ == "invoice") rechnungen += g.Anzahl;
    if (g.Vorlaeufig) vorlaeufig += g.Anzahl;
  }
  EXPECT_EQ(rechnungen, 6);
  EXPECT_EQ(vorlaeufig, 1);
  // Only A is still allowed in `f`, so asking for B must give 0 and must not fall back on B's
  // groups.
  f.BetriebID = w.b;
  f.SubType = f.Q = f.InvState = "";
  f.Status.clear();
  EXPECT_EQ(w.repo.ListFiltered(f).Total, 0);
  EXPECT_FALSE(w.repo.ListFiltered(f).Gruppen.has_value());

  f = DocumentListFilter{};
  f.DocType = "invoice";
  f.SubType = "invoice";
  f.ErlaubteBetriebe = {w.a};

  // paging bounds and sort directions
  f.PerPage = 2;
  f.Page = 9;
  f.Sort = "gross";
  f.Dir = "DESC";
  r = w.repo.ListFiltered(f);
  EXPECT_EQ(r.Page, 3);
  EXPECT_EQ(r.TotalPages, 3);
  EXPECT_EQ(idsVon(r.Documents), std::vector<int64_t>{re[0]});
  EXPECT_DOUBLE_EQ(r.SeiteBrutto, 119);
  f.Page = 1;
  // An unknown direction sorts ascending.
  f.Dir = "whatever";
  EXPECT_EQ(idsVon(w.repo.ListFiltered(f).Documents), (std::vector<int64_t>{re[0], re[1]}));
  // An unknown column falls back to newest first and ignores the direction given with it.
  f.Sort = "nonsense";
  f.Dir = "asc";
  EXPECT_EQ(idsVon(w.repo.ListFiltered(f).Documents), (std::vector<int64_t>{re[4], re[3]}));
  // With no hit the page is 1 of 1, not 0, although the filter is otherwise valid.
  f.Q = "keiner";
  r = w.repo.ListFiltered(f);
  EXPECT_EQ(r.Total, 0);
  EXPECT_EQ(r.Page, 1);
  EXPECT_EQ(r.TotalPages, 1);
  EXPECT_TRUE(r.Documents.empty());
  EXPECT_EQ(r.SummeBrutto, 0);

  // delivery notes: value from lines less returns, summed without cancelled notes
  const int64_t l1 = w.beleg(w.a, "delivery_note", "LS-1", "2026-04-01", "open", 0);
  const int64_t l2 = w.beleg(w.a, "delivery_note", "LS-2", "2026-04-02", "open", 0);
  const int64_t l3 = w.beleg(w.a, "delivery_note", "LS-3", "2026-04-03", "cancelled", 0);
  const int64_t l4 = w.beleg(w.a, "delivery_note", "LS-4", "2026-04-04", "open", 0);
  w.zeile(l1, "Brett", 3, 10);  // 30.00
  const int64_t z2 = w.zeile(l2, "Balken", 4, 12.5);  // 50.00, 1 returned: 37.50
  db.exec("INSERT INTO `document_item_returns` (`document_id`, `document_item_id`, `return_date`, `quantity`) "
          "VALUES (?, ?, '2026-04-05', 1)",
          {l2, z2});
  w.zeile(l3, "Latte", 1, 99);
  // A full return leaves a value of 0, the same as the cancelled note, which puts a tie into the
  // sort by value.
  const int64_t z4 = w.zeile(l4, "Pfosten", 2, 5);  // all returned: 0
  db.exec("INSERT INTO `document_item_returns` (`document_id`, `document_item_id`, `return_date`, `quantity`) "
          "VALUES (?, ?, '2026-04-05', 2)",
          {l4, z4});
  DocumentListFilter lf;
  lf.DocType = "delivery_note";
  lf.ErlaubteBetriebe = {w.a};
  // No direction is set: the value sort of delivery notes then runs from the highest, 37.50 and
  // 30.00, and the two zeros follow with the later id first.
  lf.Sort = "net";
  r = w.repo.ListFiltered(lf);
  // the cancelled note delivered nothing: it shows and sorts by 0
  EXPECT_EQ(idsVon(r.Documents), (std::vector<int64_t>{l2, l1, l4, l3}));
  // 30.00 + 37.50 + 0 + 0; the 99 on the cancelled note is left out.
  EXPECT_DOUBLE_EQ(r.SummeNetto, 67.5);
  EXPECT_DOUBLE_EQ(r.SeiteNetto, 67.5);
  EXPECT_DOUBLE_EQ(r.Documents[3].Lieferwert, 0);
  // in every tab and sort the rows add up to the list's sum
  for (const std::vector<std::string>& status :
       {std::vector<std::string>{}, {"open"}, {"cancelled"}, {"open", "cancelled"}})
    for (const char* sort : {"net", "date"}) {
      DocumentListFilter t = lf;
      t.Status = status;
      t.Sort = sort;
      const auto e = w.repo.ListFiltered(t);
      double zeilen = 0;
      for (const auto& d : e.Documents) zeilen += d.Lieferwert;
      // Both sides are compared as whole cents, so a rounding remainder of the doubles cannot fail
      // the check.
      EXPECT_EQ(std::llround(zeilen * 100), std::llround(e.SummeNetto * 100)) << sort << " " << status.size();
      EXPECT_EQ(int64_t(e.Documents.size()), e.Total);
    }
  // Ascending, the two zero values fill page 1, so page 2 carries the whole 67.50.
  lf.Dir = "ASC";
  lf.PerPage = 2;
  lf.Page = 2;
  r = w.repo.ListFiltered(lf);
  EXPECT_EQ(idsVon(r.Documents), (std::vector<int64_t>{l1, l2}));
  EXPECT_DOUBLE_EQ(r.SeiteNetto, 67.5);
}

// Checks the open and overdue figures for the day 2026-03-10. Each document stands for one border:
// due yesterday, due today, no due date, paid, draft, credit note and another business.
void kennzahlenPruefen(const db::DB& db) {
  ListenWelt w(db);
  const int64_t re1 = w.beleg(w.a, "invoice", "RE-1", "2026-03-01", "open", 100, 0, "2026-03-09");  // overdue
  w.beleg(w.a, "invoice", "RE-2", "2026-03-01", "sent", 200, 0, "2026-03-10");  // due today
  w.beleg(w.a, "invoice", "RE-3", "2026-03-01", "overdue", 300);               // no due date
  w.beleg(w.a, "invoice", "RE-4", "2026-03-01", "paid", 50, 0, "2026-01-01");
  w.beleg(w.a, "invoice", "E-5", "2026-03-01", "draft", 70, 0, "2026-01-01");
  const int64_t gs = w.beleg(w.a, "credit_note", "GS-1", "2026-03-02", "open", -20);
  w.beleg(w.b, "invoice", "RE-B", "2026-03-01", "open", 1000, 0, "2026-01-01");
  struct Fall {
    int64_t betrieb;
    std::vector<int64_t> erlaubt;
    int64_t offen, ueberfaellig;
    double betrag;
  };
  // A has three open invoices, RE-1 to RE-3: 600 net, 714 gross. Only RE-1 counts as overdue here,
  // as RE-2 is due on the day itself and RE-3 has no due date. B adds 1190, which gives 1904.
  for (const Fall& c : std::vector<Fall>{{w.a, {w.a, w.b}, 3, 1, 714}, {0, {w.a, w.b}, 4, 2, 1904}, {0, {w.a}, 3, 1, 714}, {0, {}, 0, 0, 0}}) {
    auto s = w.repo.DashboardStats("2026-03-10", c.betrieb, c.erlaubt);
    EXPECT_EQ(s.OpenInvoices, c.offen) << c.betrieb;
    EXPECT_EQ(s.OverdueInvoices, c.ueberfaellig) << c.betrieb;
    EXPECT_NEAR(s.OpenInvoicesAmount, c.betrag, 1e-6) << c.betrieb;
  }
  // The ledger keeps 40 open on RE-1 of 119 (a credit note of 79 made of
  // it): the figure is the kept one, not total less paid.
  db.exec("UPDATE `documents` SET `open_amount` = 40 WHERE `id` = ?", {re1});
  // RE-1 now counts with 40 in place of 119: 714 - 119 + 40 = 635.
  EXPECT_NEAR(w.repo.DashboardStats("2026-03-10", w.a, {w.a, w.b}).OpenInvoicesAmount, 635, 1e-6);
  auto s = w.repo.DashboardStats("2026-03-10", 0, {w.a});
  ASSERT_EQ(s.RecentDocuments.size(), 5u);  // four final invoices and the credit note, no draft
  // The credit note is dated a day after the invoices, so it comes first.
  EXPECT_EQ(s.RecentDocuments[0].ID, gs);
  // The start page's overdue count: due before the day, or marked overdue
  // whatever the due date says (RE-3 without one, RE-6 due later).
  w.beleg(w.a, "invoice", "RE-6", "2026-03-01", "overdue", 10, 0, "2026-04-01");
  // For A these are RE-1, RE-3 and RE-6, for B its one invoice. Unlike the figure in
  // DashboardStats, an invoice marked overdue counts here without a past due date.
  for (const auto& [erlaubt, n] : std::vector<std::pair<std::vector<int64_t>, int64_t>>{
           {{w.a, w.b}, 4}, {{w.a}, 3}, {{w.b}, 1}, {{}, 0}})
    EXPECT_EQ(w.repo.UeberfaelligeRechnungenAnzahl("2026-03-10", erlaubt), n) << erlaubt.size();
}

// A page that goes on from a row's place (the last of the page before, or
// back from the first of the page after, one or two pages away) holds what
// the offset gives, for the sorts by date and number in both directions,
// with a search and across documents of the same day.
void seitenVonDerStelle(const db::DB& db) {
  ListenWelt w(db);
  // Three documents share a day, so pages of four break inside a day and the id must decide the
  // order. Since 7 and 23 have no common factor, the numbers 100 to 122 each occur once, in an
  // order that differs from the dates.
  for (int i = 0; i < 23; ++i)
    w.beleg(w.a, i % 5 == 0 ? "credit_note" : "invoice", "RE-" + std::to_string(100 + (i * 7) % 23),
            "2026-03-" + std::to_string(10 + i / 3), "open", 10 + i, i % 2 ? w.kunde : w.andererKunde);
  // An offer on one of the same days must not slip in when a page goes on from a place.
  w.beleg(w.a, "offer", "AN-1", "2026-03-11", "open", 5);
  for (const auto& [sort, dir, q] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"date", "desc", ""}, {"date", "asc", ""}, {"number", "asc", ""}, {"number", "desc", ""},
           {"date", "desc", "müller"}}) {
    SCOPED_TRACE(sort + " " + dir + " " + q);
    DocumentListFilter f;
    f.DocType = "invoice";
    f.ErlaubteBetriebe = {w.a};
    f.Sort = sort;
    f.Dir = dir;
    f.Q = q;
    f.PerPage = 4;
    f.Page = 1;
    const auto erste = w.repo.ListFiltered(f);
    std::vector<std::vector<int64_t>> seiten;
    std::vector<DocumentListResult> ergebnisse;
    // The pages read by offset are the reference; their first and last places feed the jumps
    // below.
    for (int64_t p = 1; p <= erste.TotalPages; ++p) {
      f.Page = p;
      ergebnisse.push_back(w.repo.ListFiltered(f));
      seiten.push_back(idsVon(ergebnisse.back().Documents));
      ASSERT_TRUE(ergebnisse.back().Erste && ergebnisse.back().Letzte);
    }
    // Jumps over two pages need at least three. The search leaves 11 documents of one customer,
    // which is exactly three pages.
    ASSERT_GE(seiten.size(), 3u);
    for (int64_t von = 1; von <= erste.TotalPages; ++von)
      for (int64_t p = 1; p <= erste.TotalPages; ++p) {
        if (p == von || std::llabs(p - von) > 2) continue;
        DocumentListFilter x = f;
        x.Page = p;
        // Both places are handed over for every jump, and the list must choose by direction: from
        // page 2 to 4 it goes on after the last row, from 4 to 2 back before the first.
        x.VonSeite = von;
        x.Nach = ergebnisse[size_t(von - 1)].Letzte;
        x.Vor = ergebnisse[size_t(von - 1)].Erste;
        const auto r = w.repo.ListFiltered(x);
        EXPECT_EQ(idsVon(r.Documents), seiten[size_t(p - 1)]) << von << " -> " << p;
        // Going on from a place must not shrink the count to the rows behind it.
        EXPECT_EQ(r.Total, erste.Total);
      }
  }
}

}  // namespace

TEST(BelegListen, SeitenVonDerStelleSQLite) {
  Frisch f;
  seitenVonDerStelle(f.db);
}

TEST(BelegListen, SeitenVonDerStelleMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  seitenVonDerStelle(f.db);
}

TEST(BelegListen, SQLite) {
  Frisch f;
  listenPruefen(f.db);
}

TEST(BelegListen, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  listenPruefen(f.db);
}

TEST(BelegKennzahlen, SQLite) {
  Frisch f;
  kennzahlenPruefen(f.db);
}

TEST(BelegKennzahlen, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  kennzahlenPruefen(f.db);
}

TEST(BelegListen, VersandStatusUndSortierung) {
  std::vector<std::string> keys;
  for (const auto& o : VersandStatusOptionen()) keys.push_back(o.Key + "=" + o.Label);
  EXPECT_EQ(keys, (std::vector<std::string>{"open_unshipped=offen (ohne Versand)", "open_shipped=offen (mit Versand)",
                                            "paid_unshipped=bezahlt (ohne Versand)",
                                            "paid_shipped=bezahlt (mit Versand)"}));
  // The direction is read without regard to case, and the id follows it as the tie-break, so rows
  // with equal values keep one fixed order across pages.
  EXPECT_EQ(documentListOrderBy("number", "DeSc"), "d.`document_number` DESC, d.`id` DESC");
  EXPECT_EQ(documentListOrderBy("due", ""), "d.`due_date` ASC, d.`id` ASC");
  // For an unknown column the given "asc" is dropped along with it.
  EXPECT_EQ(documentListOrderBy("x", "asc"), "d.`document_date` DESC, d.`id` DESC");
}
