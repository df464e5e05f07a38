// Rental articles, availability, contracts and billing lines against a real
// database of each engine: numbering and refusals of the article save,
// stock figures and free items, the billed state through settlement rows,
// the contract list with its views and filters, and the lines billed.
#include <gtest/gtest.h>

#include "common/uhr.h"
#include "miete/miete.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"

namespace kh::miete {
namespace {

// Seeds the rows the other helpers take for granted: vertrag and abgerechnetAuf write business 2
// and default to customer 1 by literal id, so this has to run before either. Business 3 exists to
// show that numbers and refusals are kept per business. Customer 1 has just a person's name and
// customer 2 just a company name, so both forms of the displayed name occur.
void grund(const db::DB& db) {
  pruefung::Install(db);
  db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`, `tax_scheme`) VALUES (2, 'verleih', 'Verleih', 'standard'), "
          "(3, 'laden', 'Laden', 'standard')");
  db.exec("INSERT INTO `customers` (`id`, `customer_number`, `company_name`, `first_name`, `last_name`) VALUES "
          "(1, 'K-1', '', 'Erika', 'Muster'), (2, 'K-2', 'Bau GmbH', '', '')");
}

// Builds a valid input without saving it, so a test can spoil one field and know which check
// refused it. Fields not set here keep the defaults of ArtikelEingabe, such as unit H87 and 19
// percent tax. The number is repeated in the name, which is how the billing texts further down
// come to read "Rüttelplatte MIET-0002".
ArtikelEingabe artikel(const std::string& nr, const std::string& fuehrung = "unit", double menge = 0) {
  ArtikelEingabe in;
  in.Artikelnummer = nr;
  in.Name = "Rüttelplatte " + nr;
  in.Fuehrung = fuehrung;
  in.MengeGesamt = menge;
  in.Kaution = 100;
  return in;
}

// Inserts the contract row directly rather than through VertragAnlegen, so a test can place any
// status, number or past date without an availability check. An empty planned end is stored as
// NULL, meaning an open end. The creation time is the same for each row and therefore cannot
// separate two contracts with equal start dates.
int64_t vertrag(const db::DB& db, const std::string& nr, const std::string& status, const std::string& start,
                const std::string& geplant = "", int64_t kunde = 1) {
  return db
      .exec("INSERT INTO `rental_contracts` (`betrieb_id`, `rental_number`, `customer_id`, `status`, `start_date`, "
            "`planned_end_date`, `created_at`, `updated_at`) VALUES (2, ?, ?, ?, ?, ?, '2026-03-01 08:00:00', "
            "'2026-03-01 08:00:00')",
            {nr, kunde, status, start, geplant.empty() ? db::Value() : db::Value(geplant)})
      .lastInsertId;
}

// Writes a contract line directly, so even two lines holding the same item at once are possible.
// Item id 0 becomes NULL, as quantity articles need, and an empty return date becomes NULL,
// meaning still out. The sort order is 1 for each line and the tariff name stays "Tag" even for a
// weekly unit.
int64_t zeile(const db::DB& db, int64_t vertragID, int64_t artikelID, int64_t exemplarID, double menge,
              const std::string& start, const std::string& rueckgabe = "", const std::string& einheit = "day",
              double preis = 10, int mindest = 1) {
  return db
      .exec("INSERT INTO `rental_lines` (`contract_id`, `article_id`, `item_id`, `quantity`, `tariff_name`, "
            "`period_unit`, `price_net`, `min_periods`, `start_date`, `returned_date`, `sort_order`) VALUES (?, ?, ?, "
            "?, 'Tag', ?, ?, ?, ?, ?, 1)",
            {vertragID, artikelID, exemplarID > 0 ? db::Value(exemplarID) : db::Value(), menge, einheit, preis, mindest,
             start, rueckgabe.empty() ? db::Value() : db::Value(rueckgabe)})
      .lastInsertId;
}

// An invoice with one line per given number of units billed of a contract line.
int64_t abgerechnetAuf(const db::DB& db, int64_t vertragID, int64_t zeileID, double einheiten, const std::string& von,
                       const std::string& bis, const std::string& status = "draft") {
  // Static, so the counter runs on across the tests of one process and no document number is
  // handed out twice.
  static int n = 0;
  const int64_t doc = db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                              "`document_date`, `status`, `customer_id`) VALUES (2, 'invoice', ?, '2026-03-31', ?, 1)",
                              {"RE-T-" + std::to_string(++n), status})
                          .lastInsertId;
  const int64_t item =
      db.exec("INSERT INTO `document_items` (`document_id`, `name`) VALUES (?, 'Miete')", {doc}).lastInsertId;
  // The settlement row is what makes units count as billed: it ties the contract line to the
  // invoice and carries the units in `periods`. The status of the invoice decides whether they
  // still count, which is why the caller can choose it.
  db.exec("INSERT INTO `rental_settlements` (`contract_id`, `line_id`, `document_id`, `document_item_id`, "
          "`period_from`, `period_to`, `periods`, `quantity`) VALUES (?, ?, ?, ?, ?, ?, ?, 1)",
          {vertragID, zeileID, doc, item, von, bis, einheiten});
  return doc;
}

// Runs the article, item and tariff rules in one sequence on one database. Later steps rely on
// rows saved earlier, for instance a7 for the tracking lock and a3 for the items, so blocks cannot
// be reordered freely.
void artikelStamm(const db::DB& db) {
  grund(db);
  Repository r(db);
  EXPECT_EQ(r.NaechsteArtikelnummer(2), "MIET-0001");
  const int64_t a7 = r.ArtikelSpeichern(2, 0, artikel("MIET-0007"));
  r.ArtikelSpeichern(2, 0, artikel("MIET-0012"));
  // A number outside the MIET- pattern must not influence the proposal: the next one is 13,
  // following MIET-0012, and not 100.
  r.ArtikelSpeichern(2, 0, artikel("ANDERS-99"));
  EXPECT_EQ(r.NaechsteArtikelnummer(2), "MIET-0013");
  EXPECT_EQ(r.NaechsteArtikelnummer(3), "MIET-0001");
  r.ArtikelSpeichern(2, 0, artikel("MIET-12A"));
  // Numbers with a trailing letter still count by their leading digits. MIET-12A reads as 12 and
  // changes nothing, while MIET-0020X reads as 20 and moves the proposal to MIET-0021, even though
  // MIET-0020 itself is free.
  r.ArtikelSpeichern(2, 0, artikel("MIET-0020X"));
  EXPECT_EQ(r.NaechsteArtikelnummer(2), "MIET-0021");

  // Saving trims the number and turns it to upper case, so "  miet-0003 " is stored as MIET-0003.
  // The duplicate check below depends on this normal form.
  const int64_t a3 = r.ArtikelSpeichern(2, 0, artikel("  miet-0003 "));
  Artikel a = r.ArtikelLaden(a3);
  EXPECT_EQ(a.Artikelnummer, "MIET-0003");
  EXPECT_EQ(a.Kaution, 100);
  EXPECT_EQ(a.Einheit, "H87");
  // An overlong number is cut and not refused: 45 letters come back as 40, in upper case.
  EXPECT_EQ(r.ArtikelLaden(r.ArtikelSpeichern(2, 0, artikel(std::string(45, 'x')))).Artikelnummer, std::string(40, 'X'));

  struct Fall {
    ArtikelEingabe in;
    std::string fehler;
  };
  ArtikelEingabe ohneName = artikel("MIET-0100");
  ohneName.Name = "  ";
  ArtikelEingabe negativ = artikel("MIET-0101");
  negativ.Wiederbeschaffung = -1;
  ArtikelEingabe steuer = artikel("MIET-0102");
  steuer.Steuersatz = 101;
  ArtikelEingabe fuehrung = artikel("MIET-0103", "stück");
  ArtikelEingabe konto = artikel("MIET-0104");
  konto.ErloeskontoID = 999999;
  // Each entry breaks a single rule, so the expected text shows which check answered. The last one
  // collides with the stored MIET-0007 despite its lower-case spelling.
  const std::vector<Fall> faelle = {
      {artikel(" "), "bitte eine Mietartikelnummer angeben"},
      {ohneName, "bitte einen Namen angeben"},
      {negativ, "der Bestand darf nicht negativ sein"},
      {steuer, "ungültiger Steuersatz"},
      {fuehrung, "ungültige Führung (Exemplare oder Menge)"},
      {konto, "das Erlöskonto muss ein aktives Erlöskonto sein"},
      {artikel("miet-0007"), "diese Mietartikelnummer ist bereits vergeben"},
  };
  // Counted before the refused saves, so that the comparison after the loop proves none of them
  // left a row behind. The one extra row is the article saved for business 3.
  const int64_t vorher = testutil::zeilen(db, "rental_articles");
  for (const auto& f : faelle)
    EXPECT_EQ(testutil::fehlerText([&] { r.ArtikelSpeichern(2, 0, f.in); }), f.fehler) << f.in.Artikelnummer;
  // the same number in another business is free
  r.ArtikelSpeichern(3, 0, artikel("MIET-0007"));
  EXPECT_EQ(testutil::zeilen(db, "rental_articles"), vorher + 1);

  // Catalogue and subscription numbers are taken, in any letter case.
  db.exec("INSERT INTO `products` (`id`, `sku`, `name`) VALUES (50, 'Kat-1', 'Schraube')");
  db.exec("INSERT INTO `product_variants` (`product_id`, `sku`) VALUES (50, 'var-1')");
  db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`) VALUES (2, 'abo-1', 'Abo')");
  const std::string vergeben =
      "diese Nummer ist bereits eine Artikelnummer im Artikelstamm oder eines Abo-Produkts – Mietartikel brauchen "
      "eine eigene Nummer (Erlöskonto und Auswertungen hängen daran)";
  for (const char* nr : {"kat-1", "VAR-1", "ABO-1"})
    EXPECT_EQ(testutil::fehlerText([&] { r.ArtikelSpeichern(2, 0, artikel(nr)); }), vergeben) << nr;
  r.ArtikelSpeichern(3, 0, artikel("ABO-1"));  // the subscription product belongs to business 2 only

  // Tracking is fixed once a line exists, even of a cancelled contract.
  const int64_t c = vertrag(db, "M-2-2026-0001", "cancelled", "2026-03-01");
  // The contract is cancelled and the line names no item, yet its mere existence is enough to fix
  // the tracking and to block deletion of the article.
  zeile(db, c, a7, 0, 1, "2026-03-01");
  EXPECT_EQ(testutil::fehlerText([&] { r.ArtikelSpeichern(2, a7, artikel("MIET-0007", "quantity", 5)); }),
            "die Führung (Exemplare/Menge) lässt sich nach der ersten Vermietung nicht mehr ändern");
  EXPECT_EQ(testutil::fehlerText([&] { r.ArtikelLoeschen(a7); }),
            "der Mietartikel wurde bereits vermietet – statt zu löschen bitte deaktivieren");
  EXPECT_EQ(testutil::fehlerText([&] { r.ArtikelSpeichern(2, 999999, artikel("MIET-0500")); }),
            "Mietartikel nicht gefunden");

  // A quantity article cannot shrink below what is out or reserved.
  const int64_t q = r.ArtikelSpeichern(2, 0, artikel("MIET-0200", "quantity", 10));
  const int64_t cq = vertrag(db, "M-2-2026-0002", "active", "2026-03-01");
  zeile(db, cq, q, 0, 3, "2026-03-01");
  zeile(db, cq, q, 0, 2, "2026-03-05");
  zeile(db, cq, q, 0, 4, "2026-03-01", "2026-03-03");  // returned: no longer counts
  // Open quantities add up across lines, 3 + 2 = 5, while the returned 4 are left out. A stock of
  // 4 is refused and exactly 5 is accepted below, so the limit itself is allowed.
  EXPECT_EQ(testutil::fehlerText([&] { r.ArtikelSpeichern(2, q, artikel("MIET-0200", "quantity", 4)); }),
            "es sind 5 Stück vermietet oder reserviert – der Bestand kann nicht kleiner sein");
  r.ArtikelSpeichern(2, q, artikel("MIET-0200", "quantity", 5));
  EXPECT_EQ(r.ArtikelLaden(q).MengeGesamt, 5);

  // Items: duplicate inventory numbers, maintenance while out, deletion.
  const int64_t e1 = r.ExemplarSpeichern(a3, 0, " RP-01 ", "", "", 0, "");
  // The first save trimmed " RP-01 " to RP-01, which is why this spelling counts as a duplicate
  // within the article.
  EXPECT_EQ(testutil::fehlerText([&] { r.ExemplarSpeichern(a3, 0, "RP-01", "", "", 0, ""); }),
            "diese Inventarnummer gibt es bei diesem Artikel schon");
  EXPECT_EQ(testutil::fehlerText([&] { r.ExemplarSpeichern(a3, 0, "RP-09", "", "kaputt", 0, ""); }),
            "ungültiger Status");
  EXPECT_EQ(testutil::fehlerText([&] { r.ExemplarSpeichern(a3, 0, " ", "", "", 0, ""); }),
            "bitte eine Inventarnummer angeben");
  const int64_t ce = vertrag(db, "M-2-2026-0003", "active", "2026-03-01");
  // From here on e1 is out on an active contract. That blocks the move to maintenance, but editing
  // its other fields with status "available" still works, and the save returns the existing id.
  zeile(db, ce, a3, e1, 1, "2026-03-01");
  EXPECT_EQ(testutil::fehlerText([&] { r.ExemplarSpeichern(a3, e1, "RP-01", "SN1", "maintenance", 0, ""); }),
            "das Exemplar ist vermietet oder reserviert");
  EXPECT_EQ(r.ExemplarSpeichern(a3, e1, "RP-01", "SN1", "available", 424242, "frisch geölt"), e1);
  auto ex = r.Exemplare(a3);
  // An assertion that ends the function on failure, because the next lines index the first element
  // and an empty vector would make that undefined.
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0].Seriennummer, "SN1");
  EXPECT_EQ(ex[0].AssetID, 0);  // no such fixed asset
  EXPECT_EQ(testutil::fehlerText([&] { r.ExemplarLoeschen(a3, e1); }),
            "das Exemplar wurde bereits vermietet – statt zu löschen bitte ausmustern");

  // Tariffs: one default, flat minimum 1, deletion keeps the lines' copies.
  const int64_t t1 = r.TarifSpeichern(a3, 0, {0, 0, "Tag", "day", 12.504, 2, true, 1});
  // The second default takes the flag away from the first tariff, so one default remains. A flat
  // tariff bills a single unit, hence the given minimum of 5 is stored as 1. The price of the
  // first, 12.504, is rounded to cents and reads 12.5.
  const int64_t t2 = r.TarifSpeichern(a3, 0, {0, 0, "Pauschal", "flat", 80, 5, true, 2});
  EXPECT_EQ(r.TarifLaden(t1).PreisNetto, 12.5);
  EXPECT_FALSE(r.TarifLaden(t1).Standard);
  EXPECT_EQ(r.TarifLaden(t2).Mindest, 1);
  EXPECT_EQ(testutil::fehlerText([&] { r.TarifSpeichern(a3, 0, {0, 0, "X", "", 1, 1, false, 0}); }),
            "ungültige Abrechnungseinheit");
  EXPECT_EQ(testutil::fehlerText([&] { r.TarifSpeichern(a3, 0, {0, 0, "X", "day", -1, 1, false, 0}); }),
            "der Preis darf nicht negativ sein");
  EXPECT_EQ(testutil::fehlerText([&] { r.TarifSpeichern(a3, 0, {0, 0, " ", "day", 1, 1, false, 0}); }),
            "bitte einen Namen für den Tarif angeben");
  // Points the line of e1 at the second tariff so that its deletion has a reference to clear. The
  // line has to survive with a NULL tariff, as the count at the end checks.
  db.exec("UPDATE `rental_lines` SET `tariff_id` = ? WHERE `item_id` = ?", {t2, e1});
  r.TarifLoeschen(a7, t2);  // a tariff of another article: nothing happens
  EXPECT_EQ(r.Tarife(a3).size(), 2u);
  r.TarifLoeschen(a3, t2);
  a = r.ArtikelLaden(a3);
  ASSERT_EQ(a.Tarife.size(), 1u);
  EXPECT_EQ(a.StandardTarif()->ID, t1);  // no default left: the first serves
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `rental_lines` WHERE `tariff_id` IS NULL AND `item_id` = ?", {e1}), 1);
}

// The same sequence runs once per database engine, each time on a scratch database of its own, so
// a difference in SQL behaviour shows up as a failure of just one of the two tests.
TEST(MieteArtikel, SQLite) {
  testutil::SQLiteScratch s;
  artikelStamm(s.db);
}

TEST(MieteArtikel, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_miete", testutil::kUtf8mb4Unicode);
  artikelStamm(scratch.db);
}

void verfuegbarkeit(const db::DB& db) {
  grund(db);
  // Pins today to 20 March 2026. Stock figures and overdue flags are measured against it, and the
  // named object lives until the function returns, so it covers each call below.
  uhr::FesteZeit jetzt("2026-03-20 11:00:00");
  Repository r(db);
  // Quantity: stock 10, 4 out today, 3 reserved for next week.
  const int64_t q = r.ArtikelSpeichern(2, 0, artikel("MIET-0001", "quantity", 10));
  // No planned end is given, so these 4 pieces count as out for later periods too, until a return
  // date is set.
  const int64_t c1 = vertrag(db, "M-2-2026-0001", "active", "2026-03-20", "", 2);
  zeile(db, c1, q, 0, 4, "2026-03-20");
  const int64_t c2 = vertrag(db, "M-2-2026-0002", "reserved", "2026-03-27", "2026-03-29");
  zeile(db, c2, q, 0, 3, "2026-03-27");
  Artikel a = r.ArtikelLaden(q);
  EXPECT_EQ(a.Stand.Gesamt, 10);
  EXPECT_EQ(a.Stand.Vermietet, 4);
  EXPECT_EQ(a.Stand.Reserviert, 3);
  // Availability here means today: 10 − 4 = 6. The 3 pieces reserved from the 27th appear under
  // Reserviert but do not reduce it.
  EXPECT_EQ(a.Stand.Verfuegbar, 6);
  // This period meets both contracts, leaving 10 − 4 − 3 = 3. With c1 excluded two lines below,
  // its own 4 pieces no longer count against it and 10 − 3 = 7 are free, as needed when a contract
  // is checked against everything but itself.
  EXPECT_EQ(r.Frei(a, "2026-03-20", "2026-03-30", 0).Menge, 3);
  EXPECT_EQ(r.Frei(a, "2026-03-30", "2026-04-05", 0).Menge, 6);  // the reservation has ended
  EXPECT_EQ(r.Frei(a, "2026-03-20", "2026-03-30", c1).Menge, 7);

  // Items: one in maintenance, one retired, one free; reservations and returns.
  const int64_t u = r.ArtikelSpeichern(2, 0, artikel("MIET-0002"));
  const int64_t e1 = r.ExemplarSpeichern(u, 0, "A-1", "", "", 0, "");
  r.ExemplarSpeichern(u, 0, "A-2", "", "maintenance", 0, "");
  r.ExemplarSpeichern(u, 0, "A-3", "", "retired", 0, "");
  a = r.ArtikelLaden(u);
  // The retired item drops out of the total, while the one in maintenance stays in it but is not
  // available: 2 in total, 1 in maintenance, 1 free.
  EXPECT_EQ(a.Stand.Gesamt, 2);
  EXPECT_EQ(a.Stand.Wartung, 1);
  EXPECT_EQ(a.Stand.Verfuegbar, 1);
  EXPECT_EQ(r.Frei(a, "2026-03-20", "", 0).Exemplare.size(), 1u);

  const int64_t c3 = vertrag(db, "M-2-2026-0003", "reserved", "2026-04-10", "2026-04-12");
  zeile(db, c3, u, e1, 1, "2026-04-10");
  a = r.ArtikelLaden(u);
  // Both ends of a reservation are occupied days. One lasting to 12 April blocks a period that
  // begins on the 12th, and the 13th is the first free day.
  EXPECT_EQ(r.Frei(a, "2026-04-12", "2026-04-14", 0).Menge, 0);
  EXPECT_EQ(r.Frei(a, "2026-04-13", "2026-04-14", 0).Menge, 1);
  EXPECT_EQ(r.Frei(a, "2026-04-13", "", 0).Menge, 1);
  EXPECT_EQ(r.Frei(a, "2026-04-01", "", 0).Menge, 0);  // an open end meets the later reservation
  ASSERT_TRUE(a.Exemplare[0].Belegt);
  EXPECT_EQ(a.Exemplare[0].Belegt->VertragNummer, "M-2-2026-0003");

  // An issued line overdue since the 13th blocks every later period.
  const int64_t c4 = vertrag(db, "M-2-2026-0004", "active", "2026-03-10", "2026-03-12");
  // The item is now held by two contracts, the reservation for April and this active one. Its
  // planned end of 12 March lies before the pinned today, which makes it overdue.
  zeile(db, c4, u, e1, 1, "2026-03-10");
  a = r.ArtikelLaden(u);
  EXPECT_EQ(r.Frei(a, "2026-05-01", "2026-05-02", 0).Menge, 0);
  EXPECT_EQ(a.Stand.Ueberfaellig, 1);
  EXPECT_EQ(a.Exemplare[0].Belegt->VertragNummer, "M-2-2026-0004");  // the active one wins
  EXPECT_TRUE(r.exemplarDraussen(e1));
  auto unterwegs = r.Unterwegs(2, 0, false);
  // Without the flag, lines of active contracts alone are listed, c4 and c1, with the overdue one
  // first. With the flag set the two reservations join them, making 4.
  ASSERT_EQ(unterwegs.size(), 2u);
  EXPECT_EQ(unterwegs[0].VertragNummer, "M-2-2026-0004");
  EXPECT_TRUE(unterwegs[0].Ueberfaellig);
  EXPECT_EQ(unterwegs[1].Kunde, "Bau GmbH");
  EXPECT_EQ(r.Unterwegs(2, 0, true).size(), 4u);
  EXPECT_EQ(r.Unterwegs(2, 2, true).size(), 1u);

  // Returned on the 15th: blocked for a period starting that day, free on the 16th.
  db.exec("UPDATE `rental_lines` SET `returned_date` = '2026-03-15' WHERE `contract_id` = ?", {c4});
  // Closing the contract does not release the item by itself at once: the recorded return date
  // still occupies its own day. The article object was loaded before these updates, so Frei has to
  // read the current lines and not the occupancy stored in the object.
  db.exec("UPDATE `rental_contracts` SET `status` = 'closed' WHERE `id` = ?", {c4});
  EXPECT_EQ(r.Frei(a, "2026-03-15", "2026-03-16", 0).Menge, 0);
  EXPECT_EQ(r.Frei(a, "2026-03-16", "2026-03-17", 0).Menge, 1);
  db.exec("UPDATE `rental_contracts` SET `status` = 'cancelled' WHERE `id` = ?", {c3});
  EXPECT_EQ(r.Frei(a, "2026-04-01", "", 0).Menge, 1);  // cancelled lines never block
  EXPECT_FALSE(r.exemplarDraussen(e1));
}

TEST(MieteVerfuegbarkeit, SQLite) {
  testutil::SQLiteScratch s;
  verfuegbarkeit(s.db);
}

TEST(MieteVerfuegbarkeit, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_miete", testutil::kUtf8mb4Unicode);
  verfuegbarkeit(scratch.db);
}

void vertraegeUndAbrechnung(const db::DB& db) {
  grund(db);
  uhr::FesteZeit jetzt("2026-03-20 11:00:00");
  Repository r(db);
  const int64_t u = r.ArtikelSpeichern(2, 0, artikel("MIET-0002"));
  const int64_t e = r.ExemplarSpeichern(u, 0, "RP-02", "SN-9", "", 0, "");
  const int64_t q = r.ArtikelSpeichern(2, 0, artikel("MIET-0003", "quantity", 10));

  // Numbers per business and year of the start.
  {
    // The transaction is rolled back because asking for a number stores nothing. The blocks below
    // can therefore ask again and see only the contracts inserted in between.
    db::Tx tx = db.begin();
    EXPECT_EQ(r.naechsteNummer(tx, 2, 2026), "M-2-2026-0001");
    tx.rollback();
  }
  vertrag(db, "M-2-2026-0007", "closed", "2026-01-05");
  vertrag(db, "M-2-2026-0012", "cancelled", "2026-01-06");
  // Closed and cancelled contracts keep their numbers taken, so the next after 0012 is 0013. The
  // unreadable ending 00X1 must neither raise that result nor make the call fail.
  vertrag(db, "M-2-2026-00X1", "cancelled", "2026-01-07");
  {
    db::Tx tx = db.begin();
    EXPECT_EQ(r.naechsteNummer(tx, 2, 2026), "M-2-2026-0013");
    EXPECT_EQ(r.naechsteNummer(tx, 2, 2027), "M-2-2027-0001");
    tx.rollback();
  }
  // Four digits are a minimum width and not a limit: 9999 is followed by 10000.
  vertrag(db, "M-2-2026-9999", "closed", "2026-01-08");
  {
    db::Tx tx = db.begin();
    EXPECT_EQ(r.naechsteNummer(tx, 2, 2026), "M-2-2026-10000");
    tx.rollback();
  }

  // One item returned on the 10th after 1–10 March, billed up to then.
  const int64_t c = vertrag(db, "M-1-2026-0007", "returned", "2026-03-01");
  // Both days count, so 1 to 10 March are 10 units, and 10 × 12.50 gives the 125 net. The cut-off
  // falls on the return day, which already suffices for the return date to appear in the text.
  const int64_t l1 = zeile(db, c, u, e, 1, "2026-03-01", "2026-03-10", "day", 12.5);
  Vertrag v = r.VertragLaden(c);
  auto zeilen = r.Abrechnungszeilen(v, "2026-03-10");
  ASSERT_EQ(zeilen.size(), 1u);
  EXPECT_EQ(zeilen[0].Name, "Miete Rüttelplatte MIET-0002 (Inv. RP-02)");
  EXPECT_EQ(zeilen[0].Text,
            "Mietvorgang M-1-2026-0007 · Zeitraum 01.03.2026 – 10.03.2026 · 10 Tage à 12,50 € · Rückgabe 10.03.2026 · "
            "Serien-Nr. SN-9");
  EXPECT_EQ(zeilen[0].Netto, 125);
  EXPECT_EQ(zeilen[0].Mengencode, "DAY");
  EXPECT_EQ(v.OffenNetto, 125);

  // Billed 5 days on a draft, then the return moves to the 2nd: -3 units.
  abgerechnetAuf(db, c, l1, 5, "2026-03-01", "2026-03-05");
  // With the return on the 2nd only 2 units are due while 5 are billed, so 2 − 5 = −3. The
  // correction covers the days billed too much, 3 to 5 March, and amounts to −3 × 12.50 = −37.50.
  db.exec("UPDATE `rental_lines` SET `returned_date` = '2026-03-02' WHERE `id` = ?", {l1});
  v = r.VertragLaden(c);
  EXPECT_EQ(v.Positionen[0].Abgerechnet, 5);
  EXPECT_EQ(v.Positionen[0].AbgerechnetBis, "2026-03-05");
  EXPECT_EQ(v.Rechnungen.size(), 1u);
  zeilen = r.Abrechnungszeilen(v, "2026-03-20");
  ASSERT_EQ(zeilen.size(), 1u);
  EXPECT_EQ(zeilen[0].Einheiten, -3);
  EXPECT_EQ(zeilen[0].Von, "2026-03-03");
  EXPECT_EQ(zeilen[0].Bis, "2026-03-05");
  EXPECT_EQ(zeilen[0].Netto, -37.5);
  // Searching backwards from position 0 can match just at the start, so this tests for the prefix.
  EXPECT_EQ(zeilen[0].Name.rfind("Minderung ", 0), 0u);
  EXPECT_NE(zeilen[0].Text.find("zu viel berechnete Einheiten"), std::string::npos);

  // A cancelled invoice frees its units again.
  db.exec("UPDATE `documents` SET `status` = 'cancelled'");
  // The contract must be loaded again, since the billed units are part of the loaded object. The
  // settlement row still exists, but its invoice is cancelled, so billed falls to 0 and the full 2
  // due units are open again.
  v = r.VertragLaden(c);
  EXPECT_EQ(v.Positionen[0].Abgerechnet, 0);
  zeilen = r.Abrechnungszeilen(v, "2026-03-20");
  ASSERT_EQ(zeilen.size(), 1u);
  EXPECT_EQ(zeilen[0].Einheiten, 2);

  // Two pieces at 10 € for 3 days; a week line; a minimum on a same-day return.
  const int64_t c2 = vertrag(db, "M-2-2026-0020", "active", "2026-03-18", "2026-03-19", 2);
  // From the 18th to the cut-off on the 20th are 3 days; times 2 pieces gives a quantity of 6 and
  // 60 net. With several pieces the line is counted in C62, whereas single pieces carry the code
  // of their period, such as DAY or WEE.
  zeile(db, c2, q, 0, 2, "2026-03-18");
  // Begun weeks count in full: from 2 March they end on the 8th, 15th and 22nd, so by the 20th
  // three are due, 120 net. The billed period therefore runs to the 22nd, past the cut-off.
  zeile(db, c2, q, 0, 1, "2026-03-02", "", "week", 40);
  // Issued and returned on the same day makes 1 unit, raised to the minimum of 3, hence 30 net.
  zeile(db, c2, q, 0, 1, "2026-03-18", "2026-03-18", "day", 10, 3);
  v = r.VertragLaden(c2);
  EXPECT_TRUE(v.Ueberfaellig);
  zeilen = r.Abrechnungszeilen(v, "2026-03-20");
  ASSERT_EQ(zeilen.size(), 3u);
  EXPECT_EQ(zeilen[0].Menge, 6);
  EXPECT_EQ(zeilen[0].Mengencode, "C62");
  EXPECT_EQ(zeilen[0].Netto, 60);
  EXPECT_NE(zeilen[0].Text.find("3 Tage à 10,00 € × 2 Stück"), std::string::npos);
  EXPECT_EQ(zeilen[1].Mengencode, "WEE");
  EXPECT_EQ(zeilen[1].Einheiten, 3);
  EXPECT_EQ(zeilen[1].Bis, "2026-03-22");
  EXPECT_TRUE(zeilen[2].Mindest);
  EXPECT_EQ(zeilen[2].Einheiten, 3);
  EXPECT_NE(zeilen[2].Text.find("Mindestmietdauer 3 Tage"), std::string::npos);
  EXPECT_EQ(v.OffenNetto, 60 + 120 + 30);

  // A reserved contract bills nothing and is never overdue.
  const int64_t c3 = vertrag(db, "M-2-2026-0021", "reserved", "2026-03-01", "2026-03-02");
  // Start and planned end both lie in the past, so it is the reserved status alone that keeps the
  // contract from being billed or reported as overdue.
  zeile(db, c3, q, 0, 1, "2026-03-01");
  v = r.VertragLaden(c3);
  EXPECT_TRUE(r.Abrechnungszeilen(v, "2026-03-20").empty());
  EXPECT_FALSE(v.Ueberfaellig);
  EXPECT_EQ(v.OffenNetto, 0);

  // Views, filters and search of the list.
  auto nummern = [&](const VertragFilter& f) {
    std::vector<std::string> n;
    for (const auto& x : r.Vertraege(2, f)) n.push_back(x.Nummer);
    return n;
  };
  using V = std::vector<std::string>;
  // An empty filter leaves out the closed and cancelled contracts. M-1-2026-0007 appears although
  // its number names business 1, because the list goes by the stored business and not by the
  // number.
  EXPECT_EQ(nummern({}), (V{"M-2-2026-0020", "M-2-2026-0021", "M-1-2026-0007"}));  // same start: newer first
  EXPECT_EQ(nummern({.Status = "active"}), (V{"M-2-2026-0020"}));
  // The archive holds the 4 closed and cancelled contracts from the numbering steps, and together
  // with the 3 current ones "alle" gives 7. An unknown status yields an empty list, not an error
  // and not the full list.
  EXPECT_EQ(nummern({.Status = "archiv"}).size(), 4u);
  EXPECT_EQ(nummern({.Status = "alle"}).size(), 7u);
  EXPECT_TRUE(nummern({.Status = "unbekannt"}).empty());
  // The search reaches beyond the contract number to inventory numbers and customer names,
  // ignoring letter case.
  EXPECT_EQ(nummern({.Suche = "rp-02"}), (V{"M-1-2026-0007"}));
  EXPECT_EQ(nummern({.Suche = "BAU gmbh"}), (V{"M-2-2026-0020"}));
  EXPECT_EQ(nummern({.KundeID = 2}), (V{"M-2-2026-0020"}));
  EXPECT_EQ(nummern({.ArtikelID = u}), (V{"M-1-2026-0007"}));
  EXPECT_EQ(nummern({.Ueberfaellig = true}), (V{"M-2-2026-0020"}));
  EXPECT_EQ(nummern({.OffenBetrag = true}), (V{"M-2-2026-0020", "M-1-2026-0007"}));
  // A reserved contract without end and an active one always touch a later range.
  EXPECT_EQ(nummern({.Von = "2026-06-01"}), (V{"M-2-2026-0020"}));

  Kennzahlen k = r.Zahlen(2);
  EXPECT_EQ(k.Reserviert, 1);
  EXPECT_EQ(k.Ausgegeben, 1);
  EXPECT_EQ(k.Ueberfaellig, 1);
  EXPECT_EQ(k.Offen, 1);
  // The active contract contributes 60 + 120 + 30 = 210. The returned one adds its 2 days at
  // 12.50, open again since its invoice was cancelled.
  EXPECT_EQ(k.OffenNetto, 210 + 25);

  // A term of 14 days applies as long as the customer has none stored; the customer's own 30 days
  // then take precedence. Ids of 0 also fall back to 14 and do not fail.
  EXPECT_EQ(r.zahlungsziel(2, 1), 14);
  db.exec("UPDATE `customers` SET `default_payment_terms_days` = 30 WHERE `id` = 1");
  EXPECT_EQ(r.zahlungsziel(2, 1), 30);
  EXPECT_EQ(r.zahlungsziel(0, 0), 14);
}

TEST(MieteVertraege, SQLite) {
  testutil::SQLiteScratch s;
  vertraegeUndAbrechnung(s.db);
}

TEST(MieteVertraege, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_miete", testutil::kUtf8mb4Unicode);
  vertraegeUndAbrechnung(scratch.db);
}

}  // namespace
}  // namespace kh::miete
