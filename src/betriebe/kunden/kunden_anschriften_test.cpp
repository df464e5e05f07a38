/*
 * Checks how customer addresses are normalised, marked for checking and compared as delivery
 * addresses. Pure functions are run through tables of cases. Work on stored addresses sits in one
 * routine, bestand, which takes an open database and is called with SQLite and with MariaDB. Its
 * steps build on each other: rows are inserted, the re-check runs over them, and later
 * expectations read what earlier calls left behind, so the order of the blocks matters.
 */
#include <gtest/gtest.h>

#include "betriebe/kunden/kunden.h"
#include "betriebe/kunden/kunden_belege.h"
#include "betriebe/kunden/kunden_testbasis.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::kundentest;

namespace {

anschrift::Ergebnis mitProblemen(std::vector<std::string> p) {
  anschrift::Ergebnis e;
  e.Probleme = std::move(p);
  return e;
}

TEST(KundenVermerk, Labels) {
  EXPECT_EQ(PruefvermerkLabel("bestaetigt"), "von Hand bestätigt");
  EXPECT_EQ(PruefvermerkLabel("nicht_leitcodierbar"), "nicht leitcodierbar");
  EXPECT_EQ(PruefvermerkLabel("pruefen"), "bitte prüfen");
  EXPECT_EQ(PruefvermerkLabel("x"), "");
  AnschriftZurPruefung a;
  for (auto [typ, label] : {std::pair{"billing", "Rechnungsanschrift"}, std::pair{"shipping", "Lieferanschrift"},
                            std::pair{"both", "Rechnungs- und Lieferanschrift"}}) {
    a.AddressType = typ;
    EXPECT_EQ(a.TypLabel(), label);
  }
  // A company of blanks counts as missing, so the name falls through to the trimmed last name; in
  // the next line a real company wins over the person.
  EXPECT_EQ(kundenName("  ", "", " Lovelace "), "Lovelace");
  EXPECT_EQ(kundenName(" ACME ", "Ada", "L"), "ACME");
  // The key must be equal for spellings of one address: capitals, hyphen, dot and spaces drop out,
  // so "Haupt-Str." meets "hauptstr" and "5 a" meets "5A", and "deu" equals "DE".
  EXPECT_EQ(anschriftSchluessel("c/o X", "Haupt-Str.", "5 a", "10115", "Berlin", "deu"),
            anschriftSchluessel("C/O x", "hauptstr", "5A", "10115", "BERLIN", "DE"));
}

TEST(KundenVermerk, VermerkFuer) {
  const std::string k = "schluessel";
  const bisherigerVermerk best{k, "bestaetigt", "von Hand bestätigt", "2020-01-01 00:00:00"};
  const bisherigerVermerk leit{k, "nicht_leitcodierbar", "Adresse nicht leitcodierbar", "2020-01-02 00:00:00"};
  const bisherigerVermerk pruef{k, "pruefen", "Ort fehlt", "2020-01-03 00:00:00"};
  // At 600 characters the note is too long; the last case expects 499 of them plus the ellipsis,
  // 500 characters in total.
  const std::string lang(600, 'p');
  struct Fall {
    const char* name;
    bool bestaetigt;
    std::string schluessel;
    std::optional<bisherigerVermerk> alt;
    anschrift::Ergebnis e;
    std::optional<std::string> status, note;
    bool alteZeit;
  };
  // The outcome depends on the tick, on whether the key equals the stored one and on the problems
  // found. A confirmation or a carrier refusal survives while the key stays k; with the key
  // "anders" the refusal vanishes if no problem is left. A "pruefen" entry keeps its time when the
  // problem text is the same and gets a new one when it differs.
  const std::vector<Fall> faelle = {
      {"confirmed again, same address", true, k, best, mitProblemen({"Ort fehlt"}), "bestaetigt", "von Hand bestätigt", true},
      {"confirmed, changed address", true, "anders", best, mitProblemen({"Ort fehlt", "Straße fehlt"}), "bestaetigt",
       "von Hand bestätigt: Ort fehlt; Straße fehlt", false},
      {"confirmed without problems", true, k, std::nullopt, mitProblemen({}), "bestaetigt", "von Hand bestätigt", false},
      {"unchanged confirmed, not ticked", false, k, best, mitProblemen({"Ort fehlt"}), "bestaetigt",
       "von Hand bestätigt", true},
      {"unchanged carrier refusal", false, k, leit, mitProblemen({}), "nicht_leitcodierbar",
       "Adresse nicht leitcodierbar", true},
      {"changed refusal without problems", false, "anders", leit, mitProblemen({}), std::nullopt, std::nullopt, false},
      {"same problems", false, k, pruef, mitProblemen({"Ort fehlt"}), "pruefen", "Ort fehlt", true},
      {"other problems", false, k, pruef, mitProblemen({"Straße fehlt"}), "pruefen", "Straße fehlt", false},
      {"too long", false, k, std::nullopt, mitProblemen({lang}), "pruefen", std::string(499, 'p') + "…", false},
  };
  for (const auto& f : faelle) {
    Pruefvermerk v = vermerkFuer(f.bestaetigt, f.schluessel, f.alt, f.e);
    EXPECT_EQ(v.status, f.status) << f.name;
    EXPECT_EQ(v.note, f.note) << f.name;
    // f.alt is read here, so a case with alteZeit set has to supply an earlier note. Otherwise a
    // time must exist exactly when there is a status.
    if (f.alteZeit) EXPECT_EQ(v.zeit, f.alt->zeit) << f.name;
    else EXPECT_EQ(v.zeit.has_value(), f.status.has_value()) << f.name;
  }
}

// The result is "YYYY-MM-DD hh:mm:ss" or empty. A bare date becomes midnight, fractions are cut,
// and an offset such as +02:00 is dropped without shifting the hour. A day that does not exist
// (2026-02-30), an integer and NULL give the empty text.
TEST(KundenVermerk, DatenbankZeit) {
  struct {
    db::Value v;
    std::string want;
  } faelle[] = {{"2026-03-01", "2026-03-01 00:00:00"},
                {"2026-03-01 12:34:56", "2026-03-01 12:34:56"},
                {"2026-03-01T12:34:56", "2026-03-01 12:34:56"},
                {"2026-03-01T12:34:56.123+02:00", "2026-03-01 12:34:56"},
                {"2026-03-01 12:34:56.123456", "2026-03-01 12:34:56"},
                {" 2026-03-01 12:34:56 ", "2026-03-01 12:34:56"},
                {"2026-02-30", ""},
                {"", ""},
                {int64_t(20260301), ""},
                {db::Null{}, ""}};
  for (const auto& f : faelle) EXPECT_EQ(DatenbankZeit(f.v), f.want) << f.v.asString();
}

TEST(KundenVermerk, NormalisiereKundenanschriften) {
  CustomerInput in = eingabe("", "Ada", "Lovelace");
  in.AddrAddition = "   ";
  anschrift::Ergebnis r = NormalisiereKundenanschriften(in).first;
  EXPECT_TRUE(r.Korrekturen.empty() && r.Probleme.empty());
  EXPECT_EQ(in.AddrAddition, "   ");

  // The street carries the house number and the city the postcode. Normalising moves them to their
  // own fields, "5" and "10115", and the country name becomes the code.
  in.Street = "Hauptstr. 5";
  in.City = "10115 Berlin";
  in.AddrCountry = "Deutschland";
  r = NormalisiereKundenanschriften(in).first;
  EXPECT_EQ(in.AddrCountry, "DE");
  EXPECT_EQ(in.ZipCode, "10115");
  EXPECT_EQ(in.HouseNumber, "5");
  // An unknown country is left as entered and reported as the first problem, so the input is not
  // lost.
  in.AddrCountry = "Atlantis";
  r = NormalisiereKundenanschriften(in).first;
  EXPECT_EQ(in.AddrCountry, "Atlantis");
  EXPECT_EQ(r.Probleme.front(), "Land „Atlantis“ unbekannt (zweistelliger Ländercode erwartet, z. B. DE)");

  // The shipping address is checked under the billing name when it has none.
  in = eingabe("", "Ada 12345678", "");
  in.ShippingEnabled = true;
  in.ShipStreet = "Packstation 123";
  in.ShipZipCode = "10115";
  in.ShipCity = "Berlin";
  auto [rech, lief] = NormalisiereKundenanschriften(in);
  // The eight digits come out of the billing name "Ada 12345678", and "Packstation 123" is split
  // into street and number.
  EXPECT_EQ(lief.Postnummer, "12345678");
  EXPECT_EQ(in.ShipStreet, "Packstation");
  EXPECT_EQ(in.ShipHouseNumber, "123");
}

// Note of a shop take-over and the re-check of the stored addresses.
void bestand(const db::DB& db) {
  CustomerRepository repo(db, nullptr);
  int64_t k = neuerKunde(db, "V1", "ACME");
  // Without a status the row gets NULL in check_status and checked_at. With one it gets a fixed
  // time in 2020, so a later rewrite shows up as a different checked_at.
  auto neu = [&](const std::string& str, const std::string& nr, const std::string& plz, const std::string& ort,
                 const std::string& land, const char* status = nullptr, const std::string& note = "") {
    return db
        .exec("INSERT INTO `customer_addresses` (`customer_id`, `street`, `house_number`, `zip_code`, `city`, `country`, "
              "`check_status`, `check_note`, `checked_at`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {k, str, nr, plz, ort, land, status ? db::Value(status) : db::Value(),
               note.empty() ? db::Value() : db::Value(note), status ? db::Value("2020-01-01 00:00:00") : db::Value()})
        .lastInsertId;
  };
  auto zeile = [&](int64_t id) {
    return db.queryRow("SELECT `country`, `check_status`, `check_note`, `checked_at` FROM `customer_addresses` WHERE `id` = ?",
                       {id});
  };
  int64_t klein = neu("Hauptstraße", "5", "10115", "Berlin", "de");
  int64_t leit = neu("Nirgendwo", "1", "10115", "Berlin", "DE", "nicht_leitcodierbar", "Adresse nicht leitcodierbar");
  int64_t leer = neu("", "", "", "", "DE");
  int64_t gleich = neu("Hauptstraße", "", "10115", "Berlin", "DE", "pruefen", "Hausnummer fehlt");
  int64_t neuProblem = neu("", "5a", "10115", "Berlin", "DE");
  int64_t erledigt = neu("Hauptstraße", "7", "10115", "Berlin", "DE", "pruefen", "alt");
  std::string lang(60, 'x');
  int64_t langNote = neu(lang, "1", "10115", lang, "DE", "pruefen", std::string(499, 'y') + "…");
  (void)leer;

  BestandErgebnis z = repo.AnschriftenBestandPruefen();
  // Expected fate of the rows: klein is corrected to "DE", leit keeps its carrier refusal, gleich
  // is not rewritten, neuProblem gets its first note, and erledigt loses a status that no longer
  // has a cause.
  EXPECT_EQ(z.Geprueft, 6);
  EXPECT_EQ(z.Bereinigt, 1);
  EXPECT_EQ(z.Markiert, 1);
  EXPECT_EQ(z.Erledigt, 1);
  EXPECT_EQ(z.Unberuehrt, 1);
  EXPECT_EQ(zeile(klein).get<std::string>(0), "DE");
  EXPECT_TRUE(zeile(klein).at(1).isNull());
  EXPECT_EQ(zeile(leit).get<std::string>(1), "nicht_leitcodierbar");
  EXPECT_EQ(DatenbankZeit(zeile(gleich).at(3)), "2020-01-01 00:00:00");  // not written again
  EXPECT_EQ(zeile(neuProblem).get<std::string>(2), "Straße fehlt");
  EXPECT_TRUE(zeile(erledigt).at(1).isNull());
  EXPECT_NE(DatenbankZeit(zeile(langNote).at(3)), "2020-01-01 00:00:00");  // the cut note differs: written again

  // Four rows still carry a status: leit, gleich, neuProblem and langNote. A limit of 0 returns
  // them all, while 2 below cuts the list to two.
  auto [liste, anzahl] = repo.AnschriftenZurPruefung(0);
  EXPECT_EQ(anzahl, 4);
  ASSERT_EQ(liste.size(), 4u);
  EXPECT_EQ(liste[0].ID, leit);
  EXPECT_EQ(liste[0].CustomerName, "ACME");
  EXPECT_EQ(repo.AnschriftenZurPruefung(2).first.size(), 2u);

  repo.AnschriftBestaetigen(leit);
  EXPECT_EQ(zeile(leit).get<std::string>(2), "von Hand bestätigt (zuvor: Adresse nicht leitcodierbar)");
  EXPECT_EQ(zeile(leit).get<std::string>(1), "bestaetigt");
  repo.AnschriftVermerken(leit, "", "egal");
  EXPECT_TRUE(zeile(leit).at(2).isNull());
  repo.AnschriftVermerken(0, "pruefen", "x");  // no address: nothing, no error
  EXPECT_THROW(repo.AnschriftZurPruefungLaden(99999), db::NoRows);

  // Taking over the proposal writes the corrected address.
  int64_t vertauscht = neu("Am Markt", "1", "Berlin", "10115", "de");
  // Postcode and city were stored in each other's columns. The proposal swaps them back, sets the
  // country code and leaves the status NULL.
  auto e = repo.AnschriftVorschlagUebernehmen(vertauscht);
  EXPECT_TRUE(e.Geaendert());
  auto r = db.queryRow("SELECT `zip_code`, `city`, `country`, `check_status` FROM `customer_addresses` WHERE `id` = ?",
                       {vertauscht});
  EXPECT_EQ(r.get<std::string>(0), "10115");
  EXPECT_EQ(r.get<std::string>(1), "Berlin");
  EXPECT_EQ(r.get<std::string>(2), "DE");
  EXPECT_TRUE(r.at(3).isNull());

  // Shop take-over: unchanged address and problems keep note and time.
  int64_t shop = neu("Hauptstraße", "", "10115", "Berlin", "DE", "pruefen", "Shop-Import: Hausnummer fehlt");
  // The stored row lacks the house number and so does this one, so the note keeps its text and the
  // 2020 time stays.
  auto pr = anschrift::Pruefen({"ACME", "", "", "Hauptstraße", "", "10115", "Berlin", "DE"});
  Pruefvermerk v = PruefvermerkFuerUebernahme(db, shop, "Shop-Import", pr);
  EXPECT_EQ(v.note, "Shop-Import: Hausnummer fehlt");
  EXPECT_EQ(v.zeit, "2020-01-01 00:00:00");
  // Same problem but another street: the note reads the same, yet the time is new, because the
  // check now belongs to a different address.
  pr = anschrift::Pruefen({"ACME", "", "", "Andere Straße", "", "10115", "Berlin", "DE"});
  v = PruefvermerkFuerUebernahme(db, shop, "Shop-Import", pr);
  EXPECT_EQ(v.note, "Shop-Import: Hausnummer fehlt");
  EXPECT_NE(v.zeit, "2020-01-01 00:00:00");
  pr = anschrift::Pruefen({"ACME", "", "", "Andere Straße", "3", "10115", "Berlin", "DE"});
  EXPECT_FALSE(PruefvermerkFuerUebernahme(db, shop, "Shop-Import", pr).status);

  // The delivery address found for shipping.
  int64_t k2 = neuerKunde(db, "V2", "B");
  // Order of choice: the "both" address serves while there is no shipping address; then the
  // earlier of two shipping rows added with 0 wins; a shipping row added with 1 beats them. An
  // unknown customer gives 0.
  int64_t both = adresse(db, k2, "both", 1, "A");
  EXPECT_EQ(repo.LieferanschriftID(k2), both);
  int64_t s1 = adresse(db, k2, "shipping", 0, "B");
  adresse(db, k2, "shipping", 0, "C");
  EXPECT_EQ(repo.LieferanschriftID(k2), s1);
  int64_t s3 = adresse(db, k2, "shipping", 1, "D");
  EXPECT_EQ(repo.LieferanschriftID(k2), s3);
  EXPECT_EQ(repo.LieferanschriftID(99999), 0);
}

// The same routine runs here on SQLite and below on MariaDB, so the SQL has to give equal results
// on both.
TEST(KundenVermerk, BestandSQLite) {
  testbasis::Frisch f;
  bestand(f.db);
}
TEST(KundenVermerk, BestandMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaFrisch m(srv);
  bestand(m.db);
}

// Delivery addresses read back from document snapshots.
TEST(KundenLieferanschrift, Schnappschuesse) {
  const std::string rechnung =
      R"({"company":"ACME GmbH","street":"Hauptstraße","house_number":"5","zip_code":"10115","city":"Berlin","country":"DE"})";
  // Keys are matched without regard to capitals, and "zip" is read like "zip_code". A missing
  // country is not taken as DE here, so the third case counts as different. Without a billing
  // snapshot, the customer's own name is enough to discard an address that has no street.
  struct {
    const char* name;
    std::optional<std::string> liefer, rechnung;
    std::string kunde;
    bool vorhanden;
  } faelle[] = {
      {"same except case and dots", R"({"company":"acme gmbh.","street":"HAUPTSTR.","house_number":"5","zip_code":"10115","city":"berlin","country":"DEU"})",
       rechnung, "", true},
      {"equal apart from capitals", R"({"Company":"ACME GmbH","Street":"Hauptstraße 5","zip":"10115","City":"Berlin","country":"de"})",
       rechnung, "", false},
      {"empty country differs from DE", R"({"company":"ACME GmbH","street":"Hauptstraße","house_number":"5","zip_code":"10115","city":"Berlin"})",
       rechnung, "", true},
      {"only own name and city without billing", R"({"name":"ACME GmbH","city":"Berlin"})", std::nullopt, "ACME GmbH",
       false},
      {"own name with street without billing", R"({"name":"ACME GmbH","street":"Weg 1","city":"Berlin"})", std::nullopt,
       "ACME GmbH", true},
      {"invalid json", "{kaputt", rechnung, "", false},
  };
  for (const auto& f : faelle) {
    BelegAnschriften b{f.liefer, f.rechnung, f.kunde};
    EXPECT_EQ(AbweichendeLieferanschrift(&b).Vorhanden, f.vorhanden) << f.name;
  }
  EXPECT_FALSE(AbweichendeLieferanschrift(nullptr).Vorhanden);
  // "same except case and dots": the street "HAUPTSTR." differs from "Hauptstraße 5" (abbreviated).

  Lieferanschrift l = anschriftAusSchnappschuss(std::string(R"({"name1":"Lager","name2":"Tor 3","city":"Wien","plz":1010,"land":"AT"})"));
  EXPECT_EQ(l.Name, "Lager");
  EXPECT_EQ(l.Zusatz, "Tor 3");
  // The postcode is a JSON number, 1010, and values that are not strings are skipped; the line
  // then shows "Wien" without a leading space.
  EXPECT_EQ(l.PLZ, "");
  EXPECT_EQ(l.Zeilen(), (std::vector<std::string>{"Lager", "Tor 3", "Wien", "AT"}));
  l = anschriftAusSchnappschuss(std::string(R"({"company":"ACME","first_name":"Ada","last_name":"L","street":"A","city":"B","country":"de "})"));
  EXPECT_EQ(l.Zusatz, "Ada L");
  EXPECT_EQ(l.Text(), "ACME, Ada L, A, B");
  EXPECT_EQ(l.Empfaenger(), "ACME, Ada L");
  // "Ada L." and "Ada L" both reduce to "adal", so the person is not repeated as an addition.
  l = anschriftAusSchnappschuss(std::string(R"({"company":"Ada L.","first_name":"Ada","last_name":"L","city":"B"})"));
  EXPECT_EQ(l.Zusatz, "");
  EXPECT_FALSE(anschriftAusSchnappschuss(std::string(R"({"company":"X"})")).Vorhanden);
  EXPECT_EQ(normalisiereAnschrift("Straße-des 17. Juni/Ä"), "straßedes17juniä");
  EXPECT_EQ(landOderLeer(" deu "), "DE");
  EXPECT_EQ(landOderLeer(""), "");

  // The customer's own delivery address.
  Customer c;
  c.CompanyName = "ACME";
  c.Street = "Hauptstraße";
  c.HouseNumber = "5";
  c.ZipCode = "10115";
  c.City = "Berlin";
  c.AddrCountry = "DE";
  CustomerAddress s;
  s.Street = "hauptstraße";
  s.HouseNumber = "5";
  s.ZipCode = "10115";
  s.City = "Berlin";
  // An empty country counts as DE here, unlike in the snapshots. With no recipient given and just
  // the capitals differing, this is still the billing address.
  s.Country = "";
  c.ShippingAddress = s;
  EXPECT_FALSE(KundenLieferanschrift(&c).Vorhanden);
  // Same place, but another recipient: that alone makes it a delivery address of its own.
  c.ShippingAddress->Company = "ACME Lager";
  EXPECT_TRUE(KundenLieferanschrift(&c).Vorhanden);
  c.ShippingAddress->Company = "ACME";
  c.ShippingAddress->City = "Potsdam";
  EXPECT_EQ(KundenLieferanschrift(&c).Ort, "Potsdam");
  EXPECT_FALSE(KundenLieferanschrift(nullptr).Vorhanden);
}

}  // namespace
