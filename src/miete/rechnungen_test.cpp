// Billing rental contracts into invoice drafts against a real database of
// each engine: the cut-off checks, the draft with its lines and settlement
// rows, a second billing that finds everything billed, billing into an
// existing draft, the collective and selection runs, the tab counts, and on
// MariaDB concurrent billings of one contract that bill each unit once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "betriebe/belege/belege_testbasis.h"
#include "common/uhr.h"
#include "miete/miete.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"

namespace kh::miete {
namespace {

struct Welt : betriebe::testbasis::Belegwelt {
  int64_t artikel = 0, menge = 0, e1 = 0, e2 = 0;
  Repository r{db};
  explicit Welt(db::DB d) : Belegwelt((pruefung::Install(d), d)) {
    ArtikelEingabe a;
    a.Artikelnummer = "MIET-0001";
    a.Name = "Rüttelplatte";
    artikel = r.ArtikelSpeichern(betrieb, 0, a);
    e1 = r.ExemplarSpeichern(artikel, 0, "RP-01", "", "", 0, "");
    e2 = r.ExemplarSpeichern(artikel, 0, "RP-02", "", "", 0, "");
    r.TarifSpeichern(artikel, 0, {0, 0, "Tagesmiete", "day", 12.5, 1, true, 0});
    a.Artikelnummer = "MIET-0002";
    a.Name = "Bauzaun";
    a.Fuehrung = "quantity";
    a.MengeGesamt = 50;
    a.Kaution = 50;
    menge = r.ArtikelSpeichern(betrieb, 0, a);
    r.TarifSpeichern(menge, 0, {0, 0, "Tag", "day", 10, 1, true, 0});
  }
  int64_t vertrag(const std::string& beginn, std::vector<PositionEingabe> zeilen, const std::string& modus = "") {
    VertragKopf k;
    k.KundeID = kunde;
    k.Beginn = beginn;
    k.Abrechnung = modus;
    return r.VertragAnlegen(betrieb, k, zeilen, 0);
  }
  PositionEingabe pos(int64_t a, int64_t e = 0, double m = 1) const {
    PositionEingabe p;
    p.ArtikelID = a;
    p.ExemplarID = e;
    p.Menge = m;
    return p;
  }
  int64_t zeilen(const std::string& t) const { return testutil::zeilen(db, t); }
};

void abrechnen(const db::DB& d) {
  uhr::FesteZeit jetzt("2026-03-20 11:00:00");
  Welt w(d);
  Repository& r = w.r;

  const int64_t v1 = w.vertrag("2026-03-01", {w.pos(w.artikel, w.e1)});
  const int64_t dokumente = w.zeilen("documents");
  EXPECT_EQ(testutil::fehlerText([&] { r.Abrechnen(w.repo, v1, "", 0); }), "der Mietvorgang ist noch nicht ausgegeben");
  r.Ausgeben(v1, "2026-03-01");
  const std::vector<std::pair<std::string, std::string>> falsch = {
      {"2026-03-21", "abgerechnet wird höchstens bis heute – angefangene Einheiten zählen dabei voll"},
      {"31/03/2026", "ungültiges Datum \"31/03/2026\" (TT.MM.JJJJ)"},
  };
  for (const auto& [stichtag, fehler] : falsch)
    EXPECT_EQ(testutil::fehlerText([&] { r.Abrechnen(w.repo, v1, stichtag, 0); }), fehler) << stichtag;
  EXPECT_EQ(w.zeilen("documents"), dokumente);

  // 10 days up to the 10th: one draft, one line, one settlement row.
  Ergebnis e = r.Abrechnen(w.repo, v1, "10.03.2026", 0);
  EXPECT_EQ(e.Positionen, 1);
  EXPECT_EQ(e.Netto, 125);
  EXPECT_FALSE(e.Schluss);
  auto doc = d.queryRow("SELECT `status`, `customer_id`, `contract_number`, `reference`, `service_date_from`, "
                        "`service_date_to`, `subtotal_net`, `due_date` FROM `documents` WHERE `id` = ?",
                        {e.DocumentID});
  EXPECT_EQ(doc.get<std::string>(0), "draft");
  EXPECT_EQ(doc.get<int64_t>(1), w.kunde);
  const std::string nummer = r.VertragLaden(v1).Nummer;
  EXPECT_EQ(doc.get<std::string>(2), nummer);
  EXPECT_EQ(doc.get<std::string>(3), "Abrechnung Mietvorgang " + nummer);
  EXPECT_EQ(doc.get<std::string>(4).substr(0, 10), "2026-03-01");
  EXPECT_EQ(doc.get<std::string>(5).substr(0, 10), "2026-03-10");
  EXPECT_NEAR(doc.get<double>(6), 125, 0.004);
  EXPECT_EQ(doc.get<std::string>(7).substr(0, 10), "2026-04-03");  // 14 days
  auto item = d.queryRow("SELECT `sku`, `unit_code`, `quantity`, `unit_price_net` FROM `document_items` WHERE "
                         "`document_id` = ?",
                         {e.DocumentID});
  EXPECT_EQ(item.get<std::string>(0), "MIET-0001");
  EXPECT_EQ(item.get<std::string>(1), "DAY");
  EXPECT_NEAR(item.get<double>(2), 10, 0.0001);
  EXPECT_NEAR(item.get<double>(3), 12.5, 0.004);
  EXPECT_EQ(testutil::zahl(d, "SELECT COUNT(*) FROM `rental_settlements` s JOIN `document_items` i ON i.`id` = "
                              "s.`document_item_id` WHERE s.`document_id` = ? AND s.`periods` = 10",
                           {e.DocumentID}),
            1);
  // The same cut-off again: nothing new, no draft.
  EXPECT_EQ(testutil::fehlerText([&] { r.Abrechnen(w.repo, v1, "2026-03-10", 0); }),
            "bis zum Stichtag ist alles abgerechnet");
  EXPECT_THROW(r.Abrechnen(w.repo, v1, "2026-03-10", 0), AllesAbgerechnet);
  EXPECT_EQ(w.zeilen("documents"), dokumente + 1);

  // Returned on the 5th after billing 10 days: a credit only, refused.
  r.Zurueckgeben(v1, {}, "2026-03-05", "", false);
  EXPECT_THROW(r.Abrechnen(w.repo, v1, "", 0), MehrAbgerechnet);
  EXPECT_EQ(w.zeilen("documents"), dokumente + 1);
  EXPECT_EQ(r.VertragLaden(v1).Status, "returned");

  // A final billing of a returned contract: the reference says so, and with
  // the draft turned into an open invoice the contract closes.
  const int64_t v2 = w.vertrag("2026-03-15", {w.pos(w.menge, 0, 2), w.pos(w.artikel, w.e2)});
  r.Ausgeben(v2, "2026-03-15");
  r.Zurueckgeben(v2, {}, "2026-03-17", "", false);
  e = r.Abrechnen(w.repo, v2, "", 0);
  EXPECT_TRUE(e.Schluss);
  EXPECT_EQ(e.Netto, 2 * 3 * 10 + 3 * 12.5);
  EXPECT_EQ(d.queryRow("SELECT `reference` FROM `documents` WHERE `id` = ?", {e.DocumentID}).get<std::string>(0),
            "Schlussabrechnung Mietvorgang " + r.VertragLaden(v2).Nummer);
  EXPECT_EQ(r.VertragLaden(v2).Status, "returned");  // the draft is still open
  d.exec("UPDATE `documents` SET `status` = 'open' WHERE `id` = ?", {e.DocumentID});
  r.StatusFortschreiben(v2);
  EXPECT_EQ(r.VertragLaden(v2).Status, "closed");

  // Billing into an existing draft widens its service period; refusals.
  const int64_t v3 = w.vertrag("2026-03-10", {w.pos(w.menge, 0, 1)});
  r.Ausgeben(v3, "2026-03-10");
  const int64_t entwurf = w.beleg({betriebe::testbasis::belegPos("Anfahrt", 1, 30)});
  d.exec("UPDATE `documents` SET `service_date_from` = '2026-02-01', `service_date_to` = '2026-02-28', "
         "`contract_number` = 'V-ALT' WHERE `id` = ?",
         {entwurf});
  const int64_t fremd = w.beleg({betriebe::testbasis::belegPos("X", 1, 1)}, "invoice", "2026-03-10",
                                betriebe::testbasis::neuerKunde(d, "K9", "Andere KG"));
  EXPECT_EQ(testutil::fehlerText([&] { r.AbrechnenInBeleg(w.repo, v3, "", fremd); }),
            "Mieten lassen sich nur in einen Rechnungsentwurf desselben Betriebs und Kunden übernehmen (keine "
            "Anzahlungsrechnung)");
  e = r.AbrechnenInBeleg(w.repo, v3, "2026-03-12", entwurf);
  EXPECT_EQ(e.DocumentID, entwurf);
  EXPECT_EQ(e.Netto, 30);
  auto kopf = d.queryRow("SELECT `service_date_from`, `service_date_to`, `contract_number` FROM `documents` WHERE `id` = ?",
                         {entwurf});
  EXPECT_EQ(kopf.get<std::string>(0).substr(0, 10), "2026-02-01");
  EXPECT_EQ(kopf.get<std::string>(1).substr(0, 10), "2026-03-12");
  EXPECT_EQ(kopf.get<std::string>(2), "V-ALT");
  EXPECT_EQ(r.VertragZumBeleg(entwurf).first, v3);
  EXPECT_EQ(r.VertragZumBeleg(fremd).first, 0);

  // Collective run: collective contracts only, nothing due passed in silence.
  const int64_t v4 = w.vertrag("2026-03-18", {w.pos(w.menge, 0, 1)}, "manual");
  r.Ausgeben(v4, "2026-03-18");
  auto s = r.FaelligeAbrechnen(w.repo, w.betrieb, "2026-03-19", 0);
  ASSERT_EQ(s.Meldungen.size(), 1u);  // the over-billed v1 is reported, not billed
  EXPECT_EQ(s.Meldungen[0].rfind(r.VertragLaden(v1).Nummer + ": es wurde mehr abgerechnet", 0), 0u);
  ASSERT_EQ(s.Ergebnisse.size(), 1u);  // v3 from the 13th to the 19th
  EXPECT_EQ(s.Ergebnisse[0].Netto, 70);
  s = r.AuswahlAbrechnen(w.repo, w.betrieb, {v4, v3, 999999}, "2026-03-19", 0);
  ASSERT_EQ(s.Ergebnisse.size(), 1u);
  EXPECT_EQ(s.Ergebnisse[0].Netto, 20);
  EXPECT_EQ(s.Meldungen, (std::vector<std::string>{r.VertragLaden(v3).Nummer + ": bis zum Stichtag ist alles abgerechnet",
                                                    "Mietvorgang 999999 nicht gefunden"}));

  // Cancelling an invoice frees its units again.
  d.exec("UPDATE `documents` SET `status` = 'cancelled' WHERE `id` = ?", {s.Ergebnisse[0].DocumentID});
  EXPECT_EQ(r.Abrechnen(w.repo, v4, "2026-03-19", 0).Netto, 20);

  // A delivery note of the lines still out, linked once.
  const int64_t ls = r.LieferscheinErstellen(w.repo, v3, 0);
  EXPECT_EQ(r.VertragZumLieferschein(ls), (std::pair<int64_t, std::string>{v3, r.VertragLaden(v3).Nummer}));
  EXPECT_EQ(r.VertragLaden(v3).Lieferschein->ID, ls);
  auto lz = d.queryRow("SELECT `sku`, `description`, `unit_code` FROM `document_items` WHERE `document_id` = ?", {ls});
  EXPECT_EQ(lz.get<std::string>(0), "MIET-0002");
  EXPECT_EQ(lz.get<std::string>(1), "Mietartikel MIET-0002 · Mietbeginn 10.03.2026");
  EXPECT_EQ(lz.get<std::string>(2), "C62");
  EXPECT_EQ(testutil::fehlerText([&] { r.LieferscheinErstellen(w.repo, v3, 0); }),
            "zum Mietvorgang gibt es bereits einen Lieferschein");
  EXPECT_EQ(testutil::fehlerText([&] { r.LieferscheinErstellen(w.repo, v1, 0); }),
            "alle Positionen sind bereits zurückgegeben");

  Reiterzahlen z = r.Reiter(w.betrieb);
  EXPECT_EQ(z.Laufend, 3);
  EXPECT_EQ(z.Ausgegeben, 2);
  EXPECT_EQ(z.Zurueck, 1);
  EXPECT_EQ(z.Archiv, 1);
  EXPECT_EQ(z.Abrechenbar, 2);           // v3 and v4 for the 20th
  EXPECT_EQ(z.OffenNetto, 10 + 10);
  EXPECT_EQ(r.Abrechenbar(w.betrieb, w.kunde).size(), 2u);
  EXPECT_EQ(r.KautionAusArtikeln(w.betrieb, {w.pos(w.menge, 0, 3), w.pos(w.menge, 0, 0), w.pos(w.artikel)}), 200);
}

TEST(MieteRechnungen, SQLite) {
  testutil::SQLiteScratch s;
  abrechnen(s.db);
}

TEST(MieteRechnungen, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_miete", testutil::kUtf8mb4Unicode);
  abrechnen(scratch.db);
}

// Upcoming issues and returns of the next seven days: the date decides
// whether they are due, the contract number orders one day.
void anstehende(const db::DB& d) {
  uhr::FesteZeit jetzt("2026-03-20 11:00:00");
  Welt w(d);
  auto mit = [&](const std::string& beginn, const std::string& ende, double m, bool aus) {
    VertragKopf k;
    k.KundeID = w.kunde;
    k.Beginn = beginn;
    k.GeplantesEnde = ende;
    const int64_t v = w.r.VertragAnlegen(w.betrieb, k, {w.pos(w.menge, 0, m)}, 0);
    if (aus) w.r.Ausgeben(v, beginn);
    return w.r.VertragLaden(v).Nummer;
  };
  const std::string spaeter = mit("2026-03-23", "", 1, false);          // issue in 3 days
  const std::string gestern = mit("2026-03-10", "2026-03-19", 2, true);  // return due yesterday
  const std::string offen = mit("2026-03-10", "", 3, true);              // no planned end: nothing
  const std::string a1 = mit("2026-03-12", "2026-03-25", 1, true);
  const std::string a2 = mit("2026-03-12", "2026-03-25", 1, true);
  mit("2026-04-10", "", 1, false);  // beyond the last date
  (void)offen;
  const auto l = w.r.Anstehende(w.betrieb, "2026-03-27");
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0].Belegung.VertragNummer, gestern);
  EXPECT_EQ(l[0].Art, "rueckgabe");
  EXPECT_TRUE(l[0].Faellig);
  EXPECT_EQ(l[1].Belegung.VertragNummer, spaeter);
  EXPECT_EQ(l[1].Art, "ausgabe");
  EXPECT_EQ(l[1].Datum, "2026-03-23");
  EXPECT_FALSE(l[1].Faellig);
  EXPECT_EQ(l[2].Belegung.VertragNummer, a1);
  EXPECT_EQ(l[3].Belegung.VertragNummer, a2);
  EXPECT_LT(a1, a2);
}

TEST(MieteAnstehende, SQLite) {
  testutil::SQLiteScratch s;
  anstehende(s.db);
}

TEST(MieteAnstehende, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_miete", testutil::kUtf8mb4Unicode);
  anstehende(scratch.db);
}

// Eight threads bill one contract at once: every unit is billed once.
TEST(MieteRechnungen, GleichzeitigAbgerechnetMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_miete", testutil::kUtf8mb4Unicode);
  uhr::FesteZeit jetzt("2026-03-20 11:00:00");
  Welt w(scratch.db);
  const int64_t v = w.vertrag("2026-03-01", {w.pos(w.artikel, w.e1)});
  w.r.Ausgeben(v, "2026-03-01");
  std::atomic<int> ok{0}, nichts{0};
  std::vector<std::thread> t;
  for (int i = 0; i < 8; ++i)
    t.emplace_back([&, i] {
      try {
        w.r.Abrechnen(w.repo, v, "2026-03-" + std::to_string(10 + i), 0);
        ++ok;
      } catch (const Conflict&) {  // everything billed, or a later cut-off came first
        ++nichts;
      }
    });
  for (auto& th : t) th.join();
  EXPECT_EQ(ok + nichts, 8);
  EXPECT_EQ(testutil::zahl(scratch.db, "SELECT CAST(SUM(`periods`) AS SIGNED) FROM `rental_settlements`"), 17);
  EXPECT_EQ(testutil::zahl(scratch.db, "SELECT COUNT(*) FROM `rental_settlements` s LEFT JOIN `document_items` i ON "
                                       "i.`id` = s.`document_item_id` WHERE i.`id` IS NULL"),
            0);
}

}  // namespace
}  // namespace kh::miete
