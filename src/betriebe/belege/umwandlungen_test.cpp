// An offer billed along every path the conversions offer (straight, through
// one delivery note, through delivery notes in parts, partly through its
// notes and the rest from the offer, with its price changed after the note
// was made), with a line discount, a document discount and a text line:
// the finalised invoices together bill what the offer agreed, line for
// line, in their totals and in their postings, and the stock moves once.
// On both engines.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "betriebe/belege/belege_testbasis.h"
#include "betriebe/lager/lager.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "testutil/datenbank.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

int64_t umwCent(double x) { return std::llround(x * 100.0); }

struct Umwandlungswelt {
  Belegwelt w;
  int64_t lager = 0, tisch = 0, stuhl = 0;
  explicit Umwandlungswelt(const db::DB& db) : w(db) {
    lager = w.lager("H");
    // list prices above what the offer agrees
    tisch = w.artikel("MH-MAT-01", true, "physical", 89);
    stuhl = w.artikel("MH-STU-01", true, "physical", 55);
    StockRepository st(w.db);
    st.Move(tisch, lager, "in", 1000, "manual", 0, "", 0);
    st.Move(stuhl, lager, "in", 1000, "manual", 0, "", 0);
  }
  // 5 tables at 80 (list 89), 2 chairs at 50 less 10 %, a text line, 3
  // hours of assembly at 60; 5 % off the whole.
  int64_t angebot(bool finalisieren) const {
    auto stuehle = belegPos("Stuhl", 2, 50, 19, stuhl);
    stuehle.DiscountPct = 10;
    auto text = belegPos("Lieferung frei Haus", 1, 0);
    auto montage = belegPos("Montage", 3, 60);
    montage.UnitCode = "HUR";
    DocumentInput in;
    in.CustomerID = w.kunde;
    in.DocumentDate = uhr::heuteISO();
    in.TaxRate = 19;
    in.GlobalDiscountType = "percent";
    in.GlobalDiscountValue = 5;
    in.Items = {belegPos("Tisch", 5, 80, 19, tisch), stuehle, text, montage};
    const int64_t id = w.repo.createTyped(w.betrieb, "offer", in);
    if (finalisieren) w.repo.Finalize(id, 0);
    return id;
  }
  // A delivery note of the offer with the given quantities by line name
  // (a name not given is left as the conversion made it; 0 removes it).
  int64_t lieferschein(int64_t angebot, const std::map<std::string, double>& mengen, bool finalisieren = true) const {
    const int64_t ls = w.repo.CopyOfferToDeliveryNote(angebot, 0);
    for (const auto& [name, menge] : mengen) {
      if (menge <= 0)
        w.db.exec("DELETE FROM `document_items` WHERE `document_id` = ? AND `name` = ?", {ls, name});
      else
        w.db.exec("UPDATE `document_items` SET `quantity` = ? WHERE `document_id` = ? AND `name` = ?", {menge, ls, name});
      w.db.exec("DELETE FROM `document_item_stock` WHERE `document_item_id` IN (SELECT `id` FROM `document_items` WHERE "
                "`document_id` = ?)",
                {ls});
    }
    if (finalisieren) w.repo.Finalize(ls, 0);
    return ls;
  }
  int64_t rechnungAusLieferschein(int64_t ls) const {
    return w.repo.ConvertDeliveryNotesToInvoice({ls}, w.betrieb, "RE", 5, 0);
  }
  int64_t rechnungAusAngebot(int64_t angebot) const {
    return w.repo.ConvertOfferToInvoice(angebot, w.betrieb, "RE", 5, 0);
  }
  double summe(const std::string& sql, const db::Params& p) const { return w.db.queryRow(sql, p).get<double>(0); }
};

struct Pfad {
  const char* name;
  bool angebotFinal;  // the discount as lines of the offer, or on its head
  // The path: makes the invoices and returns them.
  std::function<std::vector<int64_t>(Umwandlungswelt&, int64_t angebot)> gehen;
};

const std::vector<Pfad>& pfade() {
  static const std::vector<Pfad> p = {
      {"Angebot → Rechnung", true, [](Umwandlungswelt& u, int64_t a) { return std::vector{u.rechnungAusAngebot(a)}; }},
      {"Angebot → Lieferschein → Rechnung, Rest aus dem Angebot", true,
       [](Umwandlungswelt& u, int64_t a) {
         const int64_t ls = u.lieferschein(a, {});
         return std::vector{u.rechnungAusLieferschein(ls), u.rechnungAusAngebot(a)};
       }},
      {"Lieferscheine in zwei Teilen, ihre Rechnungen, Rest aus dem Angebot", true,
       [](Umwandlungswelt& u, int64_t a) {
         const int64_t ls1 = u.lieferschein(a, {{"Tisch", 3}});
         const int64_t r1 = u.rechnungAusLieferschein(ls1);
         // the second takes only what is not delivered yet: 2 tables
         const int64_t ls2 = u.lieferschein(a, {});
         const Document d2 = u.w.repo.Get(ls2);
         EXPECT_EQ(d2.Items.size(), 1u);
         if (!d2.Items.empty()) EXPECT_EQ(std::llround(d2.Items[0].Quantity), 2);
         // and a third finds nothing left, and says so by the offer's number
         const Document an = u.w.repo.Get(a);
         EXPECT_EQ(fehlerText([&] { u.w.repo.CopyOfferToDeliveryNote(a, 0); }),
                   "die Waren des Angebots " + an.DocumentNumber +
                       " sind bereits vollständig geliefert oder berechnet (Lieferscheine " +
                       u.w.repo.Get(ls1).DocumentNumber + ", " + d2.DocumentNumber + ")");
         return std::vector{r1, u.rechnungAusLieferschein(ls2), u.rechnungAusAngebot(a)};
       }},
      {"Rechnung aus dem Angebot vor der Rechnung des finalisierten Lieferscheins", true,
       [](Umwandlungswelt& u, int64_t a) {
         const int64_t ls = u.lieferschein(a, {{"Tisch", 2}});
         const int64_t r = u.rechnungAusAngebot(a);
         // the offer's invoice billed the note's goods as the note's
         EXPECT_EQ(u.w.repo.Get(ls).Status, "billed");
         EXPECT_EQ(fehlerText([&] { u.rechnungAusLieferschein(ls); }),
                   "Lieferschein " + u.w.repo.Get(ls).DocumentNumber + " ist bereits abgerechnet");
         return std::vector{r};
       }},
      {"Rechnung aus dem Angebot, der Lieferschein noch ein Entwurf", true,
       [](Umwandlungswelt& u, int64_t a) {
         const int64_t ls = u.lieferschein(a, {}, false);
         const int64_t r = u.rechnungAusAngebot(a);
         u.w.repo.Finalize(r, 0);
         // the note keeps its goods to take out of stock: it is not deleted
         EXPECT_NE(fehlerText([&] { u.w.repo.DeleteDocument(ls); }), "");
         u.w.repo.Finalize(ls, 0);
         EXPECT_EQ(u.w.repo.Get(ls).Status, "billed");
         return std::vector{r};
       }},
      {"Rabatt im Kopf eines Angebotsentwurfs, Lieferscheine in zwei Teilen", false,
       [](Umwandlungswelt& u, int64_t a) {
         const int64_t ls1 = u.lieferschein(a, {{"Tisch", 2}, {"Stuhl", 0}});
         const int64_t ls2 = u.lieferschein(a, {});
         return std::vector{u.rechnungAusLieferschein(ls1), u.rechnungAusLieferschein(ls2), u.rechnungAusAngebot(a)};
       }},
      {"Preis des Angebots nach dem Lieferschein geändert", true,
       [](Umwandlungswelt& u, int64_t a) {
         const int64_t ls = u.lieferschein(a, {});
         const Document an = u.w.repo.Get(a);
         for (const auto& it : an.Items)
           if (it.Name == "Tisch") {
             DocumentItemInput in = belegPos("Tisch", 5, 78, 19, u.tisch);
             u.w.repo.UpdateItem(a, it.ID, in);
           }
         return std::vector{u.rechnungAusLieferschein(ls), u.rechnungAusAngebot(a)};
       }},
  };
  return p;
}

void umwandlungenPruefen(const db::DB& db) {
  Umwandlungswelt u(db);
  for (const auto& pfad : pfade()) {
    SCOPED_TRACE(pfad.name);
    const double tischVorher = u.w.bestand(u.tisch, u.lager), stuhlVorher = u.w.bestand(u.stuhl, u.lager);
    const int64_t angebot = u.angebot(pfad.angebotFinal);
    std::vector<int64_t> rechnungen = pfad.gehen(u, angebot);
    for (int64_t r : rechnungen)
      if (!u.w.repo.Get(r).IsLocked) u.w.repo.Finalize(r, 0);
    // The offer as it stands at the end is the agreement (its price may
    // have changed after a delivery note was made).
    const Document a = u.w.repo.Get(angebot);
    ASSERT_GT(a.SubtotalNet, 0);
    double netto = 0, steuer = 0, brutto = 0;
    std::map<std::string, double> jeZeile;  // billed quantity per line name
    std::map<std::string, double> preis;
    for (int64_t r : rechnungen) {
      const Document d = u.w.repo.Get(r);
      netto += d.TotalGross - d.TaxTotal;
      steuer += d.TaxTotal;
      brutto += d.TotalGross;
      for (const auto& it : d.Items) {
        if (it.ItemType.value_or("normal") == "discount") continue;
        jeZeile[it.Name] += it.Quantity;
        // every part at the offer's price and discount
        for (const auto& o : a.Items)
          if (o.Name == it.Name) {
            EXPECT_EQ(umwCent(it.UnitPriceNet), umwCent(o.UnitPriceNet)) << it.Name;
            EXPECT_EQ(umwCent(it.DiscountPct), umwCent(o.DiscountPct)) << it.Name;
            EXPECT_EQ(umwCent(it.TaxRate), umwCent(o.TaxRate)) << it.Name;
          }
      }
    }
    for (const auto& o : a.Items)
      if (o.ItemType.value_or("normal") != "discount") EXPECT_EQ(umwCent(jeZeile[o.Name]), umwCent(o.Quantity)) << o.Name;
    // The offer's totals after its document discount (its gross less its
    // VAT: a draft keeps the discount on its head). The net of the parts adds up
    // to the cent; each part rounds its own VAT, so that their VAT may lie
    // a cent per further part beside the offer's.
    const double aNetto = a.TotalGross - a.TaxTotal, aSteuer = a.TaxTotal, aBrutto = a.TotalGross;
    const int64_t rundung = int64_t(rechnungen.size()) - 1;
    EXPECT_EQ(umwCent(netto), umwCent(aNetto));
    EXPECT_LE(std::llabs(umwCent(steuer) - umwCent(aSteuer)), rundung);
    EXPECT_EQ(umwCent(brutto - steuer), umwCent(aBrutto - aSteuer));
    // The postings of the invoices together: receivable, revenue, VAT.
    std::string liste;
    db::Params p;
    for (int64_t r : rechnungen) {
      liste += (liste.empty() ? "?" : ", ?");
      p.push_back(r);
    }
    const auto gebucht = [&](const std::string& seite, const std::string& konto) {
      db::Params q = p;
      q.insert(q.begin(), u.w.konto(konto));
      return u.summe("SELECT COALESCE(SUM(`amount`), 0) FROM `bookings` WHERE `" + seite +
                         "` = ? AND `source_type` LIKE 'invoice%' AND `source_id` IN (" + liste + ")",
                     q);
    };
    EXPECT_EQ(umwCent(gebucht("debit_account_id", "1400")), umwCent(brutto));
    EXPECT_EQ(umwCent(gebucht("credit_account_id", "8400")), umwCent(aNetto));
    EXPECT_EQ(umwCent(gebucht("credit_account_id", "1776")), umwCent(steuer));
    // The goods left the stock once.
    EXPECT_EQ(umwCent(tischVorher - u.w.bestand(u.tisch, u.lager)), umwCent(5));
    EXPECT_EQ(umwCent(stuhlVorher - u.w.bestand(u.stuhl, u.lager)), umwCent(2));
    // Nothing of the offer is left to convert.
    EXPECT_NE(fehlerText([&] { u.rechnungAusAngebot(angebot); }), "");
    EXPECT_NE(fehlerText([&] { u.w.repo.CopyOfferToDeliveryNote(angebot, 0); }), "");
  }
}

TEST(Umwandlungen, JederWegBerechnetWasDasAngebotVereinbartSQLite) {
  Frisch f;
  umwandlungenPruefen(f.db);
}

TEST(Umwandlungen, JederWegBerechnetWasDasAngebotVereinbartMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  umwandlungenPruefen(f.db);
}

}  // namespace
