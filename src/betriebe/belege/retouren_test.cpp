/*
 * Exercises goods returns and billing of delivery notes against real databases, and checks
 * amounts, statuses and the exact German error texts. Tests build documents through Belegwelt on a
 * fresh database, finalise delivery notes with lieferschein and then call the repository under
 * test. A refused call is checked twice: by its message and by a row count taken before and after
 * it, which shows that nothing was written. The races and the offer cases are functions taking a
 * database, so that one body runs on SQLite and on MariaDB. Amounts are compared as scaled
 * integers, which avoids comparing doubles for equality.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "betriebe/belege/belege_testbasis.h"
#include "betriebe/lager/lager.h"
#include "betriebe/belege/retouren.h"
#include "common/strings.h"
#include "testutil/datenbank.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

// Rounds to the nearest hundredth and returns an integer, so 8.0 units become 800 and a tiny
// binary error in the double does not fail a comparison.
int64_t hundertstel(double x) { return std::llround(x * 100.0); }
// The same with four decimals, for unit prices and line amounts that are not rounded to cents:
// 11.8881 becomes 118881.
int64_t zehntausendstel4(double x) { return std::llround(x * 10000.0); }

// Row count of a table. Taken before and after a refused call, it shows whether the call left rows
// behind.
int64_t anzahl(const db::DB& db, const std::string& tabelle) {
  return testutil::zeilen(db, tabelle);
}

// A finalised delivery note; stock is left to the test.
int64_t lieferschein(const Belegwelt& w, std::vector<DocumentItemInput> z) {
  const int64_t id = w.beleg(std::move(z), "delivery_note");
  // RecordReturn and the conversion into an invoice both refuse a draft, so a note must be
  // finalised before a test can use it.
  w.repo.Finalize(id, 0);
  return id;
}

// pos is the index in Items and starts at 0, unlike the Position field, which starts at 1. An
// index past the end throws through at().
int64_t zeileID(const Belegwelt& w, int64_t beleg, int pos) {
  return w.repo.Get(beleg).Items.at(size_t(pos)).ID;
}

// n returns of one unit each at once on a line of 5: exactly 5 come back.
void ruecknahmenGleichzeitig(const db::DB& db) {
  Belegwelt w(db);
  const int64_t ls = lieferschein(w, {belegPos("Ware", 5, 0)});
  const int64_t z = zeileID(w, ls, 0);
  // Counted from several threads, hence atomic. An error with an unexpected text raises neither
  // counter, so the sums below then miss their expected values.
  std::atomic<int> ok{0}, voll{0};
  std::vector<std::thread> t;
  // Eight requests of one unit meet a line of 5, so five must succeed and three must find nothing
  // open.
  for (int i = 0; i < 8; ++i)
    t.emplace_back([&] {
      // An exception that leaves a thread's function ends the whole process, so it is caught and
      // sorted inside the thread.
      try {
        w.repo.RecordReturn(ls, {{z, 1, ""}}, "2026-03-12", 0);
        ++ok;
      } catch (const std::exception& e) {
        // rfind with position 0 tests the beginning of the text only; the rest of the message may
        // vary.
        if (std::string(e.what()).rfind("keine rücknehmbare Menge", 0) == 0) ++voll;
      }
    });
  // The threads use locals of this function by reference, so they must have ended before the
  // counters are read and the function returns.
  for (auto& x : t) x.join();
  EXPECT_EQ(ok.load(), 5);
  EXPECT_EQ(voll.load(), 3);
  // The stored state has to agree with the successes counted: 5.00 units, not 8.
  EXPECT_EQ(hundertstel(w.repo.ReturnStates(ls).at(z).Returned), 500);
}

// Four requests bill one delivery note at once: one invoice.
void abrechnungGleichzeitig(const db::DB& db) {
  Belegwelt w(db);
  const int64_t ls = lieferschein(w, {belegPos("Ware", 2, 10)});
  std::atomic<int> ok{0}, doppelt{0};
  std::vector<std::thread> t;
  for (int i = 0; i < 4; ++i)
    t.emplace_back([&] {
      try {
        w.repo.ConvertDeliveryNoteToInvoice(ls, w.betrieb, "RE", 5, 0);
        ++ok;
      } catch (const std::exception& e) {
        // Searched anywhere in the text, since this message begins with the number of the delivery
        // note.
        if (std::string(e.what()).find("ist bereits abgerechnet") != std::string::npos) ++doppelt;
      }
    });
  for (auto& x : t) x.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(doppelt.load(), 3);
  // Counts the invoices of the whole table, so the function needs a database that holds no other
  // invoice.
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `documents` WHERE `document_type` = 'invoice'").get<int64_t>(0), 1);
}

}  // namespace

TEST(Retouren, MengenText) {
  // Quantities are shown with a decimal comma and at most four decimals. 1.23456 is rounded up to
  // 1,2346 and 2.10 loses its zero, while the zeros of 1500 stay because they stand before the
  // comma.
  const std::vector<std::pair<double, std::string>> faelle = {
      {2.5, "2,5"}, {3, "3"}, {1.23456, "1,2346"}, {1500, "1500"}, {0.0001, "0,0001"}, {2.10, "2,1"}};
  for (const auto& [menge, text] : faelle) EXPECT_EQ(trimZeros(menge), text) << menge;
}

TEST(Retouren, RuecknahmeMitLagerzugang) {
  Frisch f;
  Belegwelt w(f.db);
  const int64_t v = w.artikel("W1");
  const int64_t a = w.lager("A"), b = w.lager("B");
  // The bin's id is needed to book into it and to read its stock back later.
  const int64_t platz =
      w.db.exec("INSERT INTO `warehouse_bins` (`warehouse_id`, `code`) VALUES (?, '7')", {a}).lastInsertId;
  StockRepository lager(w.db);
  // Both warehouses start with 10 units, in A inside the bin and in B without one, so that a
  // return can be traced to the place it went to.
  lager.MoveBin(v, a, platz, "in", 10, "", 0, "Anfang", 0);
  lager.Move(v, b, "in", 10, "", 0, "Anfang", 0);
  const int64_t entwurf = w.beleg({belegPos("Ware", 7, 0, 19, v)}, "delivery_note");
  const int64_t rechnung = w.beleg({belegPos("Ware", 7, 1)});
  // The list of lines is empty in these three calls, yet the error is about the document: its kind
  // and state are checked before the quantities.
  EXPECT_EQ(fehlerText([&] { w.repo.RecordReturn(entwurf, {}, "", 0); }),
            "Rücknahmen sind nur für finalisierte Lieferscheine möglich - ein Entwurf lässt sich direkt bearbeiten");
  EXPECT_EQ(fehlerText([&] { w.repo.RecordReturn(rechnung, {}, "", 0); }), "Warenrücknahmen gibt es nur zu Lieferscheinen");
  EXPECT_EQ(fehlerText([&] { w.repo.RecordReturn(99999, {}, "", 0); }).rfind("Lieferschein nicht gefunden: ", 0), 0u);

  // the goods left from A bin 7 (5) and B (2): set by hand
  w.db.exec("UPDATE `products` SET `track_stock` = 0");
  // Finalised while stock tracking is off, so that just the two movements booked by hand below
  // take the 7 units out. The second line has no article and serves as the case without stock.
  const int64_t ls = lieferschein(w, {belegPos("Ware", 7, 0, 19, v), belegPos("Montage", 10, 0)});
  w.db.exec("UPDATE `products` SET `track_stock` = 1");
  // After these two movements the bin in A holds 5 and B holds 8.
  lager.MoveBin(v, a, platz, "sale", -5, "delivery_note", ls, "Warenabgang", 0);
  lager.Move(v, b, "sale", -2, "delivery_note", ls, "Warenabgang", 0);
  const int64_t ware = zeileID(w, ls, 0), montage = zeileID(w, ls, 1);

  // Three requests in one call: 5 of the goods with a padded reason, a negative quantity, and a
  // line id that the note does not have. The blank date stands for today.
  auto r = w.repo.RecordReturn(ls, {{ware, 5, "  defekt "}, {montage, -3, ""}, {424242, 1, ""}}, " ", 3);
  // The unknown line is passed over without an error, which leaves two.
  EXPECT_EQ(r.Lines, 2);
  // Of the two returned lines only the goods have an article, so there is one stock movement.
  EXPECT_EQ(r.StockMoves, 1);
  // The sign of -3 is dropped: 5 + 3 = 8 units.
  EXPECT_EQ(hundertstel(r.TotalQuantity), 800);
  EXPECT_EQ(w.bestand(v, a, platz), 10);  // back where it left
  auto zeile = w.db.queryRow("SELECT `reason`, `return_date`, `created_by` FROM `document_item_returns` WHERE "
                             "`document_item_id` = ?",
                             {ware});
  // The reason is stored without its surrounding blanks.
  EXPECT_EQ(zeile.get<std::string>(0), "defekt");
  EXPECT_EQ(zeile.get<std::string>(1).size(), 10u);  // today
  EXPECT_EQ(zeile.get<int64_t>(2), 3);
  // A is even now: the next unit goes back to B; the capped request takes the open 2
  r = w.repo.RecordReturn(ls, {{ware, 8, ""}, {montage, 0.004, ""}}, "2030-01-15", 0);
  // The request for 0.004 units makes no return line, so just the one for the goods is counted.
  EXPECT_EQ(r.Lines, 1);
  // 8 units were asked for, but of 7 delivered 5 had come back already, so 2 are taken.
  EXPECT_EQ(hundertstel(r.TotalQuantity), 200);
  // B held 8 after the delivery and gets the 2 units back.
  EXPECT_EQ(w.bestand(v, b), 10);
  const auto st = w.repo.ReturnStates(ls);
  EXPECT_EQ(hundertstel(st.at(ware).Delivered), 700);
  EXPECT_EQ(hundertstel(st.at(ware).Open), 0);
  // 10 delivered less the 3 returned in the first call leave 7 open.
  EXPECT_EQ(hundertstel(st.at(montage).Open), 700);
  EXPECT_EQ(fehlerText([&] { w.repo.RecordReturn(ls, {{ware, 1, ""}}, "", 0); }),
            "keine rücknehmbare Menge angegeben - alle gewählten Positionen sind bereits vollständig zurückgenommen");

  const auto verlauf = w.repo.ReturnHistoryFor(ls);
  // Two rows from the first call and one from the second.
  ASSERT_EQ(verlauf.size(), 3u);
  EXPECT_EQ(verlauf[0].ReturnDate, "2030-01-15");  // newest first
  EXPECT_TRUE(verlauf[0].HasStock);
  EXPECT_EQ(verlauf[0].ItemName, "Ware");
  // The two rows of the first call share a date, so the row without stock is searched for instead
  // of being expected at an index. Its empty reason comes back as no reason.
  bool ohneLager = false;
  for (const auto& h : verlauf) ohneLager = ohneLager || (h.ItemID == montage && !h.HasStock && !h.Reason);
  EXPECT_TRUE(ohneLager);
  // No ids give an empty result, not the returns of all documents.
  EXPECT_TRUE(w.repo.ReturnedQuantities({}).empty());
  const auto mengen = w.repo.ReturnedQuantities({ls});
  // Sums over both calls: 5 + 2 of the goods, and 3 of the other line.
  EXPECT_EQ(hundertstel(mengen.at(ware)), 700);
  EXPECT_EQ(hundertstel(mengen.at(montage)), 300);

  // a return row that cannot be stored takes its stock receipt with it
  const int64_t ls2 = lieferschein(w, {belegPos("Ware", 3, 0, 19, v)});
  w.db.exec("CREATE TRIGGER `kaputt` BEFORE INSERT ON `document_item_returns` BEGIN SELECT RAISE(ABORT, 'kaputt'); END");
  // Taken after the note was finalised, so that its own outgoing movement is already in the count.
  const int64_t bewegungen = anzahl(w.db, "stock_movements");
  EXPECT_EQ(fehlerText([&] { w.repo.RecordReturn(ls2, {{zeileID(w, ls2, 0), 1, ""}}, "", 0); }).rfind(
                "Rücknahme konnte nicht gespeichert werden: ", 0),
            0u);
  // The same count as before shows that the stock movement was rolled back together with the
  // return row.
  EXPECT_EQ(anzahl(w.db, "stock_movements"), bewegungen);
  // Must be 0 again even though several of the calls above ended in an exception.
  EXPECT_EQ(belegSperrenAnzahl(), 0u);
}

TEST(Retouren, GleichzeitigSQLite) {
  Frisch f;
  ruecknahmenGleichzeitig(f.db);
}

// SQLite lets one writer in at a time, whereas MariaDB runs writing transactions side by side, so
// the race is worth running on both.
TEST(Retouren, GleichzeitigMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  ruecknahmenGleichzeitig(f.db);
}

// --- invoices from delivery notes ----------------------------------------------------------

// Offer, a delivery note of part of it, its invoice: converting the offer
// then bills only the rest; an offer delivered and billed in full is
// refused and stays as it was.
TEST(LieferscheinRechnung, AngebotBerechnetNurDenRest) {
  Frisch f;
  Belegwelt w(f.db);
  const int64_t v = w.artikel("T1", false, "physical", 100);
  // Runs one offer of 3 tables at 100 and 2 chairs at 50 through delivery and billing, with the
  // given number of tables delivered, and returns the offer's id for the conversion that follows.
  auto teil = [&](double geliefert) {
    const int64_t angebot = w.beleg({belegPos("Tisch", 3, 100, 19, v), belegPos("Stuhl", 2, 50)}, "offer");
    const int64_t ls = w.repo.CopyOfferToDeliveryNote(angebot, 0);
    // The copied note takes over the offer's full quantity. It is cut down here while the note is
    // still a draft.
    w.db.exec("UPDATE `document_items` SET `quantity` = ? WHERE `document_id` = ? AND `name` = 'Tisch'",
              {geliefert, ls});
    // A partial delivery leaves the chairs out altogether; with 3 tables they stay, and the offer
    // is then delivered in full.
    if (geliefert < 3) w.db.exec("DELETE FROM `document_items` WHERE `document_id` = ? AND `name` = 'Stuhl'", {ls});
    w.repo.Finalize(ls, 0);
    w.repo.ConvertDeliveryNotesToInvoice({ls}, w.betrieb, "RE", 5, 0);
    return angebot;
  };
  const int64_t angebot = teil(1);
  const Document r = w.repo.Get(w.repo.ConvertOfferToInvoice(angebot, w.betrieb, "RE", 5, 0));
  ASSERT_EQ(r.Items.size(), 2u);
  EXPECT_EQ(r.Items[0].Name, "Tisch");
  // 3 tables offered less 1 already billed leave 2, at 100 each 200 net. With the 2 chairs at 50
  // the subtotal is 300.
  EXPECT_EQ(zehntausendstel4(r.Items[0].Quantity), 20000);
  EXPECT_EQ(zehntausendstel4(r.Items[0].LineNet), 2000000);
  EXPECT_EQ(r.Items[1].Name, "Stuhl");
  EXPECT_EQ(zehntausendstel4(r.Items[1].Quantity), 20000);
  EXPECT_EQ(zehntausendstel4(r.SubtotalNet), 3000000);

  // All 3 tables and both chairs are billed through the note, so nothing is left for the offer.
  const int64_t voll = teil(3);
  const auto vorher = w.db.queryRow("SELECT COUNT(*) FROM `documents`").get<int64_t>(0);
  EXPECT_EQ(fehlerText([&] { w.repo.ConvertOfferToInvoice(voll, w.betrieb, "RE", 5, 0); }),
            "dieses Angebot wurde bereits in eine Rechnung übernommen");
  EXPECT_EQ(w.db.queryRow("SELECT COUNT(*) FROM `documents`").get<int64_t>(0), vorher);
  EXPECT_NE(w.repo.Get(voll).Status, "billed");
}

namespace {

// The other way round: an offer converted into an invoice bills the goods
// of its finalised delivery notes as theirs, and leaves those notes only
// what goes beyond the offer; a note made after the offer's invoice finds
// nothing left to deliver.
void nachAngebotsrechnung(const db::DB& db) {
  Belegwelt w(db);
  const int64_t v = w.artikel("T2", false, "physical", 100);
  // One order of events and its expected outcome. The two flags decide whether the delivery note
  // is made before the offer's invoice, after it, or after that invoice was cancelled.
  struct Fall {
    const char* name;
    bool lieferscheinVorher;  // the note is made before the offer is converted
    bool rechnungStorniert;   // the offer's invoice is cancelled before the note is made
    double extraMenge;        // a line the offer did not have (0: none)
    // Quantity set on the table line of the note; the offer has 3.
    double tischGeliefert;
    std::vector<std::pair<std::string, double>> erwartet;  // billed lines; empty: refused
  };
  // In the third case the note carries all the offered goods plus 2 units the offer lacks, so just
  // those 2 are billed. In the fourth the cancelled invoice bills nothing any more, so the note is
  // billed in full.
  const std::vector<Fall> faelle = {
      {"alles schon berechnet", false, false, 0, 3, {}},
      {"Lieferschein vor der Umwandlung", true, false, 0, 1, {}},
      {"nur die zusätzliche Position", true, false, 2, 3, {{"Montage", 2}}},
      {"Angebotsrechnung storniert", false, true, 0, 3, {{"Tisch", 3}, {"Stuhl", 2}}},
  };
  for (const auto& c : faelle) {
    SCOPED_TRACE(c.name);
    const int64_t angebot = w.beleg({belegPos("Tisch", 3, 100, 19, v), belegPos("Stuhl", 2, 50)}, "offer");
    int64_t ls = 0;
    // Makes the note at the point the case asks for. The quantity is changed and the extra line
    // added before Finalize, while the note is still a draft.
    auto lieferscheinMachen = [&] {
      ls = w.repo.CopyOfferToDeliveryNote(angebot, 0);
      w.db.exec("UPDATE `document_items` SET `quantity` = ? WHERE `document_id` = ? AND `name` = 'Tisch'",
                {c.tischGeliefert, ls});
      if (c.extraMenge > 0) w.repo.AddItem(ls, 19, belegPos("Montage", c.extraMenge, 80));
      w.repo.Finalize(ls, 0);
    };
    if (c.lieferscheinVorher) lieferscheinMachen();
    const int64_t ar = w.repo.ConvertOfferToInvoice(angebot, w.betrieb, "RE", 5, 0);
    // The cancellation gives the offer's goods free again; without it CopyOfferToDeliveryNote
    // would refuse.
    if (c.rechnungStorniert) {
      w.repo.Finalize(ar, 0);
      w.repo.Cancel(ar, 0, "falsch");
    }
    if (!c.lieferscheinVorher) {
      // With a valid invoice for the whole offer no note can be created at all, so the case ends
      // with this refusal and has no note to bill.
      if (!c.rechnungStorniert) {
        const auto vorher = anzahl(w.db, "documents");
        EXPECT_EQ(fehlerText([&] { w.repo.CopyOfferToDeliveryNote(angebot, 0); }),
                  "die Waren des Angebots " + w.repo.Get(angebot).DocumentNumber +
                      " sind bereits vollständig geliefert oder berechnet (Rechnung aus dem Angebot)");
        EXPECT_EQ(anzahl(w.db, "documents"), vorher);
        continue;
      }
      lieferscheinMachen();
    }
    const std::string nr = w.repo.Get(ls).DocumentNumber;
    if (c.erwartet.empty()) {
      // every line of the note was billed by the offer's invoice
      EXPECT_EQ(w.repo.Get(ls).Status, "billed");
      const auto vorher = anzahl(w.db, "documents");
      EXPECT_EQ(fehlerText([&] { w.repo.ConvertDeliveryNoteToInvoice(ls, w.betrieb, "RE", 5, 0); }),
                "Lieferschein " + nr + " ist bereits abgerechnet");
      EXPECT_EQ(anzahl(w.db, "documents"), vorher);
      continue;
    }
    const Document r = w.repo.Get(w.repo.ConvertDeliveryNoteToInvoice(ls, w.betrieb, "RE", 5, 0));
    // An assertion, since the loop below indexes Items by the expected size. When it fails it
    // leaves the function, and the remaining cases do not run.
    ASSERT_EQ(r.Items.size(), c.erwartet.size());
    for (size_t i = 0; i < c.erwartet.size(); ++i) {
      EXPECT_EQ(r.Items[i].Name, c.erwartet[i].first);
      EXPECT_EQ(zehntausendstel4(r.Items[i].Quantity), std::llround(c.erwartet[i].second * 10000));
    }
    // Billed as a whole, even where the invoice took just the extra line because the offer's
    // invoice covers the rest.
    EXPECT_EQ(w.repo.Get(ls).Status, "billed");
  }
}

}  // namespace

TEST(LieferscheinRechnung, NachAngebotsrechnungNurDasNeueSQLite) {
  Frisch f;
  nachAngebotsrechnung(f.db);
}

TEST(LieferscheinRechnung, NachAngebotsrechnungNurDasNeueMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  nachAngebotsrechnung(f.db);
}

TEST(LieferscheinRechnung, SammelrechnungMitRuecknahmen) {
  Frisch f;
  Belegwelt w(f.db);
  const int64_t v = w.artikel("W1", false, "physical", 12.5);
  auto rabatt = belegPos("Kabel", 3, 9.99);
  rabatt.DiscountPct = 10;
  // The goods stand on the note with price 0 and rate 7, which differ from the article's values on
  // purpose, to show below which of the two the invoice takes.
  const int64_t a = lieferschein(w, {belegPos("Ware", 5, 0, 7, v), rabatt, belegPos("Weg", 4, 1)});
  const int64_t b = lieferschein(w, {belegPos("Stift", 2, 4)});
  // Leaves 3 of the 5 goods and nothing of the third line.
  w.repo.RecordReturn(a, {{zeileID(w, a, 0), 2, ""}, {zeileID(w, a, 2), 4, ""}}, "", 0);
  w.repo.RecordReturn(b, {{zeileID(w, b, 0), 0.5, ""}}, "", 0);
  const std::string na = w.repo.Get(a).DocumentNumber, nb = w.repo.Get(b).DocumentNumber;

  // The repeated id counts once, and 0 and -1 are dropped. The order of first mention is kept, so
  // the lines of b come before those of a.
  const int64_t id = w.repo.ConvertDeliveryNotesToInvoice({b, b, 0, -1, a}, w.betrieb, "RE", 5, 0);
  const auto d = w.repo.Get(id);
  // An invoice from several notes has no single parent; each of its lines names the note it came
  // from instead.
  EXPECT_FALSE(d.ParentDocumentID);
  EXPECT_EQ(d.NotesInternal.value_or(""), "Sammelrechnung aus Lieferscheinen " + nb + ", " + na);
  EXPECT_TRUE(IsDraftDocumentNumber(d.DocumentNumber));
  EXPECT_EQ(d.Status, "draft");
  EXPECT_EQ(d.PaymentMethod.value_or(""), "bank_transfer");
  ASSERT_EQ(d.Items.size(), 3u);  // the fully returned line is left out
  EXPECT_EQ(d.Items[0].Name, "Stift");
  // 2 delivered less 0.5 returned give 1.5, and the line's description tells the customer about
  // the deduction.
  EXPECT_EQ(zehntausendstel4(d.Items[0].Quantity), 15000);
  EXPECT_EQ(d.Items[0].ShortDescription.value_or(""), "abzüglich 0,5 zurückgenommen");
  EXPECT_EQ(*d.Items[0].SourceDocumentID, b);
  EXPECT_EQ(d.Items[1].Name, "Ware");
  // Positions run on across the notes and close the gap of the line left out.
  EXPECT_EQ(d.Items[1].Position, 2);
  EXPECT_EQ(zehntausendstel4(d.Items[1].Quantity), 30000);
  EXPECT_EQ(zehntausendstel4(d.Items[1].UnitPriceNet), 125000);  // the article's price, not the note's 0
  EXPECT_EQ(d.Items[1].TaxRate, 19);                              // and the article's rate
  EXPECT_EQ(d.Items[2].Name, "Kabel");
  EXPECT_EQ(d.Items[2].Position, 3);
  // 3 × 9.99 = 29.97, of which 10 % are 2.997, leaving 26.973 net. These line amounts keep more
  // than two decimals.
  EXPECT_EQ(zehntausendstel4(d.Items[2].DiscountAmount), 29970);
  EXPECT_EQ(zehntausendstel4(d.Items[2].LineNet), 269730);
  // 9.99 × 1.19 = 11.8881: the unit price is given before the discount.
  EXPECT_EQ(zehntausendstel4(d.Items[2].UnitPriceGross), 118881);
  // 1.5 × 4 = 6.00, 3 × 12.50 = 37.50 and 26.973 rounded to 26.97, in hundredths.
  EXPECT_EQ(hundertstel(d.SubtotalNet), 600 + 3750 + 2697);
  for (int64_t n : {a, b}) EXPECT_EQ(w.repo.Get(n).Status, "billed");
  EXPECT_EQ(fehlerText([&] { w.repo.ConvertDeliveryNoteToInvoice(a, w.betrieb, "RE", 5, 0); }),
            "Lieferschein " + na + " ist bereits abgerechnet");

  const int64_t c = lieferschein(w, {belegPos("Ware", 1, 3)});
  const int64_t einzeln = w.repo.ConvertDeliveryNoteToInvoice(c, w.betrieb, "RE", 5, 0);
  // Billed alone, a note does become the parent of its invoice, and the internal note names it in
  // other words.
  EXPECT_EQ(*w.repo.Get(einzeln).ParentDocumentID, c);
  EXPECT_EQ(w.repo.Get(einzeln).NotesInternal.value_or(""), "Aus Lieferschein " + w.repo.Get(c).DocumentNumber);
}

TEST(LieferscheinRechnung, Verweigerungen) {
  Frisch f;
  Belegwelt w(f.db);
  const int64_t entwurf = w.beleg({belegPos("A", 1, 1)}, "delivery_note");
  const int64_t rechnung = w.beleg({belegPos("A", 1, 1)});
  const int64_t ok = lieferschein(w, {belegPos("A", 1, 1)});
  // Loses its customer through a direct update below, because the helper creates documents with
  // one.
  const int64_t ohneKunde = lieferschein(w, {belegPos("A", 1, 1)});
  testutil::ohneKorrekturschutz(
      w.db, [&] { w.db.exec("UPDATE `documents` SET `customer_id` = NULL WHERE `id` = ?", {ohneKunde}); });
  const int64_t leer = lieferschein(w, {belegPos("A", 2, 1)});
  // Returns both units, so the note stays finalised but has nothing left to bill.
  w.repo.RecordReturn(leer, {{zeileID(w, leer, 0), 2, ""}}, "", 0);
  const int64_t miete = lieferschein(w, {belegPos("A", 1, 1)});
  // The contract names the note as its delivery document, which is what binds the note to the
  // rental.
  w.db.exec("INSERT INTO `rental_contracts` (`betrieb_id`, `rental_number`, `customer_id`, `start_date`, "
            "`delivery_document_id`) VALUES (?, 'MV-7', ?, '2026-03-01', ?)",
            {w.betrieb, w.kunde, miete});
  const int64_t fremd = neuerBetrieb(w.db, "Anderer Betrieb");
  auto nr = [&](int64_t id) { return w.repo.Get(id).DocumentNumber; };
  // fehler is the beginning of the expected message, so a case may leave out a tail that is not
  // fixed.
  struct Fall {
    std::vector<int64_t> ids;
    int64_t betrieb;
    std::string fehler;
  };
  // Lists with two ids also pin down the order of the checks: with a draft before an invoice, the
  // draft is the one reported.
  const std::vector<Fall> faelle = {
      {{}, w.betrieb, "bitte mindestens einen Lieferschein auswählen"},
      {{0, -3}, w.betrieb, "bitte mindestens einen Lieferschein auswählen"},
      {{ok, 99999}, w.betrieb, "Lieferschein 99999 nicht gefunden: "},
      {{rechnung}, w.betrieb, "Beleg " + nr(rechnung) + " ist kein Lieferschein"},
      {{entwurf, rechnung}, w.betrieb,
       "Lieferschein " + nr(entwurf) +
           ": bitte den Lieferschein zuerst finalisieren – erst dann ist der Warenausgang gebucht und er kann in eine "
           "Rechnung überführt werden"},
      {{ok}, fremd, "Lieferschein " + nr(ok) + " gehört nicht zum gewählten Betrieb"},
      {{miete}, w.betrieb,
       "Lieferschein " + nr(miete) + " gehört zum Mietvorgang MV-7 – abgerechnet wird über den Mietvorgang (Vermietung)"},
      {{ok, ohneKunde}, w.betrieb, "eine Sammelrechnung ist nur für Lieferscheine desselben Kunden möglich"},
      {{leer}, w.betrieb, "es bleibt nichts zu berechnen: Die Ware wurde vollständig zurückgenommen"},
  };
  const int64_t belege = anzahl(w.db, "documents");
  for (const auto& fall : faelle) {
    const std::string e = fehlerText([&] { w.repo.ConvertDeliveryNotesToInvoice(fall.ids, fall.betrieb, "RE", 5, 0); });
    EXPECT_EQ(e.substr(0, fall.fehler.size()), fall.fehler) << e;
    // An empty expectation would match whatever comes, since substr(0, 0) is empty too; this keeps
    // such a case from passing unnoticed.
    EXPECT_FALSE(fall.fehler.empty());
  }
  EXPECT_EQ(anzahl(w.db, "documents"), belege);
  // The refused billing leaves the status that the note had after it was finalised.
  EXPECT_EQ(w.repo.Get(leer).Status, "sent");
  EXPECT_EQ(belegSperrenAnzahl(), 0u);
}

TEST(LieferscheinRechnung, GleichzeitigSQLite) {
  Frisch f;
  abrechnungGleichzeitig(f.db);
}

TEST(LieferscheinRechnung, GleichzeitigMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  abrechnungGleichzeitig(f.db);
}

TEST(LieferscheinAusAngebot, NurMaterielleZeilenOhnePreis) {
  Frisch f;
  Belegwelt w(f.db);
  const int64_t ware = w.artikel("W1"), dienst = w.artikel("D1", false, "service");
  // Four lines for the filter: one without an article, one that becomes a service through its unit
  // below, one with a service article, and one with a physical article.
  const int64_t angebot = w.beleg({belegPos("Kabel", 3, 9.99), belegPos("Arbeit", 2, 50), belegPos("Beratung", 1, 80, 19, dienst),
                                   belegPos("Ware", 2, 10, 7, ware)},
                                  "offer");
  // The blanks and the lower case are deliberate: the unit code must still be recognised, as the
  // line is expected to be missing from the note.
  w.db.exec("UPDATE `document_items` SET `unit_code` = ' hur ' WHERE `name` = 'Arbeit'");
  // Spreads the positions to 3, 6, 9 and 12, so that the note has to number its own lines afresh
  // from 1.
  w.db.exec("UPDATE `document_items` SET `position` = `position` * 3 WHERE `document_id` = ?", {angebot});
  // A discount line, which is not goods either and must not reach the note.
  w.db.exec("INSERT INTO `document_items` (`document_id`, `position`, `item_type`, `name`, `quantity`, "
            "`unit_price_net`, `tax_rate`, `line_net`) VALUES (?, 20, 'discount', 'Rabatt', 1, -5, 19, -5)",
            {angebot});
  w.db.exec("UPDATE `documents` SET `notes_internal` = '  Eilig  ' WHERE `id` = ?", {angebot});
  const int64_t id = w.repo.CopyOfferToDeliveryNote(angebot, 4);
  const auto d = w.repo.Get(id);
  EXPECT_EQ(d.DocumentType, "delivery_note");
  EXPECT_EQ(*d.ParentDocumentID, angebot);
  // The offer's own remark is trimmed and joined on after the reference.
  EXPECT_EQ(d.NotesInternal.value_or(""), "Aus Angebot " + w.repo.Get(angebot).DocumentNumber + " — Eilig");
  EXPECT_EQ(d.DeliveryDate.value_or(""), d.DocumentDate);
  ASSERT_EQ(d.Items.size(), 2u);
  EXPECT_EQ(d.Items[0].Name, "Kabel");
  EXPECT_EQ(d.Items[1].Name, "Ware");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(d.Items[size_t(i)].Position, i + 1);
    // Prices are removed from the note while the tax rate stays, as the 7 below shows.
    EXPECT_EQ(d.Items[size_t(i)].UnitPriceNet, 0);
    EXPECT_EQ(d.Items[size_t(i)].LineGross, 0);
    EXPECT_EQ(*d.Items[size_t(i)].SourceDocumentID, angebot);
  }
  EXPECT_EQ(d.Items[1].TaxRate, 7);
  EXPECT_EQ(d.TotalGross, 0);
  EXPECT_EQ(w.repo.Get(angebot).Status, "draft");  // the offer is not changed

  // Leaves the offer with the two services and the discount line, none of which can be delivered.
  w.db.exec("DELETE FROM `document_items` WHERE `document_id` = ? AND `name` IN ('Kabel', 'Ware')", {angebot});
  const int64_t belege = anzahl(w.db, "documents");
  EXPECT_EQ(fehlerText([&] { w.repo.CopyOfferToDeliveryNote(angebot, 0); }),
            "das Angebot enthält keine materiellen Positionen, die auf einen Lieferschein gehören");
  EXPECT_EQ(fehlerText([&] { w.repo.CopyOfferToDeliveryNote(id, 0); }),
            "nur Angebote können in einen Lieferschein umgewandelt werden");
  EXPECT_EQ(anzahl(w.db, "documents"), belege);
}
