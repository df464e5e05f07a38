/*
 * Tests the form value of a shipping method, the connection lists and labels, and the recipient
 * address found for a document. The tests that need data each work on their own SQLite file copied
 * from a prepared template, so rows from one cannot reach another. Frisch supplies that database
 * and the helpers for businesses and connections, and the recipient tests further down use it too.
 * Pure text functions are checked with tables of cases, while the database tests insert rows first
 * and compare what the repository or the recipient functions return. The last test holds the
 * reading of many documents against the reading of each one alone.
 */
#include "shipping/versand.h"
#include "shipping/empfaenger.h"
#include "shipping/shipments.h"

#include <gtest/gtest.h>

#include "betriebe/kunden/kunden.h"

#include <filesystem>

#include "pruefung/vorlage.h"
#include "testutil/testutil.h"

namespace kh::shipping {
namespace {

// Members are destroyed in reverse order, so `db` goes before the directory its file lies in. Keep
// `dir` declared first.
struct Frisch {
  testutil::TempDir dir;
  db::DB db;
  Frisch() {
    // The copy has to exist before the database is opened; the tests then write to the copy and
    // leave the template as it was.
    std::filesystem::copy_file(pruefung::installierteVorlage(), dir.path() / "v.db");
    db = db::OpenSQLiteScratch(dir.file("v.db"));
  }
  int64_t betrieb(const std::string& name) {
    return db.exec("INSERT INTO `betriebe` (`name`, `slug`) VALUES (?, ?)", {name, "b-" + name}).lastInsertId;
  }
  // The sender city is the one sender field set. VerbindungenListeUndStandard relies on the rest
  // being left out: it expects an empty Name1 and no base URL.
  int64_t verbindung(int64_t betrieb, const std::string& name, bool aktiv, bool standard = false) {
    return db
        .exec(
            "INSERT INTO `shipping_carriers` (`betrieb_id`, `name`, `carrier`, `api_type`, `is_active`, "
            "`is_default`, `sender_city`) VALUES (?, ?, 'dhl', 'dhl_parcel_de', ?, ?, 'Kassel')",
            {betrieb, name, aktiv, standard})
        .lastInsertId;
  }
};

TEST(Versand, WertUndZerlegung) {
  // Blanks around the option are cut, a "|" inside it is kept, and an id of 0 or less or a blank
  // option gives the empty text.
  struct Fall {
    int64_t id;
    std::string option, wert;
  } werte[] = {
      {7, "V01PAK", "7|V01PAK"}, {7, "  V62WP \t", "7|V62WP"}, {0, "V01PAK", ""}, {-3, "V01PAK", ""}, {7, "   ", ""},
      {7, "a|b", "7|a|b"}};
  for (const auto& f : werte) EXPECT_EQ(SendungsartWert(f.id, f.option), f.wert) << f.option;

  // Blanks are treated differently on the two sides: "12| paket " is accepted and trimmed, while "
  // 7|x" is refused because the id must start with its first character. "7a|x" shows that digits
  // followed by other text do not count as an id.
  struct Zerlegt {
    std::string wert;
    int64_t id;
    std::string option;
  } zerlegt[] = {{"7|V01PAK", 7, "V01PAK"},
                 {"12| paket ", 12, "paket"},
                 {"7|a|b", 7, "a|b"},
                 {"0|x", 0, ""},
                 {"-1|x", 0, ""},
                 {"x|y", 0, ""},
                 {"7|  ", 0, ""},
                 {"7", 0, ""},
                 {"|x", 0, ""},
                 {"7a|x", 0, ""},
                 {" 7|x", 0, ""},
                 {"", 0, ""}};
  for (const auto& f : zerlegt) EXPECT_EQ(ParseSendungsartWert(f.wert), std::make_pair(f.id, f.option)) << f.wert;
}

TEST(Versand, VerbindungenListeUndStandard) {
  Frisch f;
  Repository repo(f.db);
  int64_t b1 = f.betrieb("Nord"), b2 = f.betrieb("Süd");
  // The rows are inserted against the expected order. "Alt" has the lowest id and the first name
  // but must come last as inactive, and "Zweite" is older than "Erste" but sorts after it by name.
  int64_t inaktiv = f.verbindung(b1, "Alt", false);
  int64_t zweite = f.verbindung(b1, "Zweite", true);
  int64_t erste = f.verbindung(b1, "Erste", true);
  // This is the one default connection at first, and it belongs to the other business. It must not
  // turn up in the list or the default of b1.
  f.verbindung(b2, "Fremd", true, true);

  auto liste = repo.ListConnections(b1);
  ASSERT_EQ(liste.size(), 3u);
  EXPECT_EQ(liste[0].ID, erste);
  EXPECT_EQ(liste[1].ID, zweite);
  EXPECT_EQ(liste[2].ID, inaktiv);
  EXPECT_EQ(liste[0].Sender.City, "Kassel");
  // Two treatments of a column without a value: the sender name is read as an empty string, the
  // base URL as an empty optional.
  EXPECT_EQ(liste[0].Sender.Name1, "");
  EXPECT_FALSE(liste[0].BaseURL.has_value());
  EXPECT_EQ(repo.ListConnections(0).size(), 4u);
  EXPECT_EQ(repo.ActiveConnections(b1).size(), 2u);
  // No default among the active ones: the first active one in list order.
  EXPECT_EQ(repo.DefaultConnection(b1)->ID, erste);
  // The repository has already read these rows, so this also checks that a kept result gives way
  // after a write. "Zweite" now wins although "Erste" comes first by name.
  f.db.exec("UPDATE `shipping_carriers` SET `is_default` = 1 WHERE `id` = ?", {zweite});
  EXPECT_EQ(repo.DefaultConnection(b1)->ID, zweite);
  // A business without connections gives no default rather than an error.
  EXPECT_FALSE(repo.DefaultConnection(f.betrieb("Leer")).has_value());
  EXPECT_EQ(repo.GetConnection(inaktiv).Name, "Alt");
  EXPECT_THROW(repo.GetConnection(999), db::NoRows);
}

TEST(Versand, GruppenUndBezeichnungen) {
  Frisch f;
  Repository repo(f.db);
  int64_t b1 = f.betrieb("Nord");
  int64_t paket = f.verbindung(b1, "Paket", true);
  int64_t alt = f.verbindung(b1, "Alt", false);
  int64_t brief = f.verbindung(b1, "Brief", true);

  auto labels = [&](int64_t einschliessen) {
    std::vector<std::string> out;
    for (const auto& g : repo.Sendungsarten(einschliessen)) out.push_back(g.Label);
    return out;
  };
  // One business: names alone; the inactive one only when asked for.
  EXPECT_EQ(labels(0), (std::vector<std::string>{"Brief", "Paket"}));
  EXPECT_EQ(labels(alt), (std::vector<std::string>{"Alt (inaktiv)", "Brief", "Paket"}));
  // A second business with connections: every label names its business.
  int64_t b2 = f.betrieb("Süd");
  f.verbindung(b2, "Paket", true);
  EXPECT_EQ(labels(0), (std::vector<std::string>{"Brief · Nord", "Paket · Nord", "Paket · Süd"}));
  // Both connections are named "Paket", so the business name in the label decides: "Paket · Nord"
  // comes before "Paket · Süd", which puts the first one at index 1.
  EXPECT_EQ(repo.Sendungsarten(0)[1].ConnectionID, paket);

  // The cases go through the label's fallbacks: a known method, an unknown option on a known
  // connection, an unknown connection, and no choice. The inactive "Alt" is still named, since the
  // lookup by id does not filter by activity as the picker does.
  struct Fall {
    int64_t id;
    std::string option, label;
  } faelle[] = {
      {paket, "V01PAK", "Paket: DHL Paket (national)"},
      {paket, "V99", "Paket: V99"},
      {brief, "  Warensendung ", "Brief: Warensendung"},
      {alt, "x", "Alt: x"},
      {4711, "V01PAK ", "Schnittstelle #4711: V01PAK"},
      {0, "V01PAK", ""},
      {paket, " ", ""},
  };
  // The function keeps the connections as they are now, so it is made after all of them are
  // inserted. The profiles stored further down would not show in its labels.
  auto bezeichner = repo.SendungsartBezeichner();
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.option);
    EXPECT_EQ(repo.SendungsartBezeichnung(fall.id, fall.option), fall.label);
    EXPECT_EQ(bezeichner(fall.id, fall.option), fall.label);
  }
  auto fund = repo.SendungsartFinden(paket, "V01PAK");
  ASSERT_TRUE(fund.verbindung.has_value());
  EXPECT_EQ(fund.verbindung->Name, "Paket");
  ASSERT_TRUE(fund.art.has_value());
  EXPECT_EQ(fund.art->Label, "DHL Paket (national)");
  EXPECT_FALSE(repo.SendungsartFinden(4711, "V01PAK").verbindung.has_value());

  // Two profiles: exactly two methods, not the API's products; the
  // profile's own maximum weight wins over the product's.
  f.db.exec(
      "UPDATE `shipping_carriers` SET `settings_json` = ? WHERE `id` = ?",
      {R"({"product_profiles":[{"key":"klein","label":"Klein","product":"V62KP","max_weight_kg":1},)"
       R"({"key":"gross","label":"Groß","product":"V01PAK"}],"product_max_weights_kg":{"V01PAK":31.5}})",
       brief});
  const auto arten = SendungsartenDerVerbindung(repo.GetConnection(brief));
  ASSERT_EQ(arten.size(), 2u);
  EXPECT_EQ(arten[0].Wert(), std::to_string(brief) + "|profil:klein");
  EXPECT_EQ(arten[0].MaxKg, 1);
  EXPECT_EQ(arten[1].MaxKg, 31.5);
  // The single lookup reads the connection again, so it finds the profile that was stored after
  // `bezeichner` was made.
  EXPECT_EQ(repo.SendungsartBezeichnung(brief, "profil:gross"), "Brief: Groß");
}

}  // namespace
}  // namespace kh::shipping

namespace kh::shipping {
namespace {

TEST(Empfaenger, LaenderAlsZweiBuchstaben) {
  // Upper and lower case, surrounding blanks, umlauts and English names are all accepted. An empty
  // or unknown country becomes "DE", so a mistyped one is not reported as an error.
  struct Fall {
    std::string ein, aus;
  } faelle[] = {{"de", "DE"},         {" at ", "AT"},  {"Österreich", "AT"}, {"SCHWEIZ", "CH"},
                {"Großbritannien", "GB"}, {"", "DE"}, {"Atlantis", "DE"},    {"united kingdom", "GB"}};
  for (const auto& f : faelle) EXPECT_EQ(normCountry(f.ein), f.aus) << f.ein;
}

}  // namespace
}  // namespace kh::shipping

namespace kh::shipping {
namespace {

TEST(Empfaenger, FreitextAnschriften) {
  // The expected values follow the field order of Address: two names, addition, street, house
  // number, zip, city, country, e-mail, phone. Lines between the first name and the street go into
  // the second name, joined with ", " when there are several. With the zip line on top, as in
  // "12345 Berlin\nWeg 1", nothing is split and the first line is taken as the name. An unknown
  // prefix such as "Q" is kept as the country, whereas an unknown country line such as "Sverige"
  // leaves "DE".
  struct Fall {
    const char* text;
    Address erwartet;
  } faelle[] = {
      {"Anna Beispiel\nHauptstr. 5\nD-12345 Berlin", {"Anna Beispiel", "", "", "Hauptstr.", "5", "12345", "Berlin", "DE", "", ""}},
      {"Firma\nz. Hd. Bert\nWeg 1\nCH 8001 Zürich", {"Firma", "z. Hd. Bert", "", "Weg", "1", "8001", "Zürich", "CH", "", ""}},
      {"Firma\nA\nB\nWeg 1\n1010 Wien\nÖsterreich", {"Firma", "A, B", "", "Weg", "1", "1010", "Wien", "AT", "", ""}},
      {"12345 Berlin\nWeg 1", {"12345 Berlin", "", "", "", "", "", "", "DE", "", ""}},
      {"X\nWeg 1\nQ-12345 Ort", {"X", "", "", "Weg", "1", "12345", "Ort", "Q", "", ""}},
      {"Kunde\r\nSchweden 3\r\n12345 Stockholm\r\nSverige", {"Kunde", "", "", "Schweden", "3", "12345", "Stockholm", "DE", "", ""}},
  };
  for (const auto& f : faelle) {
    const Address a = ParseFreeTextAddress(f.text);
    // Comparing the JSON texts covers the address in one check and prints both sides in full when
    // a case fails.
    EXPECT_EQ(AddressToJSON(a), AddressToJSON(f.erwartet)) << f.text;
  }
  EXPECT_TRUE(ParseFreeTextAddress(" \n ").IsEmpty());
}

TEST(Empfaenger, AnschriftDesBelegs) {
  Frisch f;
  const int64_t b = f.betrieb("A");
  // The blanks around the e-mail are deliberate: the recipient is expected to carry it trimmed.
  // The same goes for the address issue stored by `beleg`. The customer has no address rows, just
  // a company name.
  const int64_t kunde = f.db.exec(
                              "INSERT INTO `customers` (`customer_number`, `company_name`, `email`) VALUES "
                              "('K-1', 'Kunde GmbH', ' k@example.org ')")
                            .lastInsertId;
  // A default db::Value leaves the column without a value, which switches that source off. The
  // document number does not matter to the checks, as they use the returned id.
  auto beleg = [&](db::Value override, db::Value korrektur, db::Value kundeID) {
    return f.db
        .exec(
            "INSERT INTO `documents` (`betrieb_id`, `customer_id`, `document_type`, `document_number`, "
            "`document_date`, `delivery_address_override`, `shipping_recipient`, `shipping_address_issue`) VALUES (?, "
            "?, 'invoice', ?, '2026-03-01', ?, ?, ' Hausnummer fehlt ')",
            {b, kundeID, "RE-" + std::to_string(std::rand()), override, korrektur})
        .lastInsertId;
  };
  betriebe::CustomerRepository kunden(f.db, nullptr);
  // A correction of an empty object is skipped; one with only a city is
  // used as it is, completed with the customer's e-mail.
  auto d = RecipientForDocument(f.db, &kunden, beleg(db::Value(), db::Value(std::string("{}")), kunde));
  EXPECT_NE(d.Source, "correction");
  d = RecipientForDocument(f.db, &kunden, beleg(db::Value(), db::Value(std::string(R"({"city":"Kassel"})")), kunde));
  EXPECT_EQ(d.Source, "correction");
  EXPECT_EQ(d.Anschrift.City, "Kassel");
  EXPECT_EQ(d.Anschrift.Email, "k@example.org");
  EXPECT_EQ(d.Issue, "Hausnummer fehlt");
  EXPECT_EQ(d.SourceLabel(), "korrigierte Versandanschrift des Belegs");
  // An override of one line fails the check: the customer's address follows.
  d = RecipientForDocument(f.db, &kunden, beleg(db::Value(std::string("Nur ein Name")), db::Value(), kunde));
  EXPECT_EQ(d.Source, "customer_billing");
  EXPECT_EQ(d.Anschrift.Name1, "Kunde GmbH");
  // Name, street and zip line together pass the check, so here the override is used and the
  // customer's address is not. The country comes from the prefix "D-".
  d = RecipientForDocument(f.db, &kunden,
                           beleg(db::Value(std::string("Lager\nWeg 2\nD-34117 Kassel")), db::Value(), kunde));
  EXPECT_EQ(d.Source, "override");
  EXPECT_EQ(d.Anschrift.Country, "DE");
  // Nothing at all: empty, no error; an unknown document: an error.
  d = RecipientForDocument(f.db, &kunden, beleg(db::Value(), db::Value(), db::Value()));
  EXPECT_TRUE(d.Anschrift.IsEmpty());
  EXPECT_EQ(d.Source, "");
  EXPECT_THROW(RecipientForDocument(f.db, &kunden, 99999), db::NoRows);
}

}  // namespace
}  // namespace kh::shipping

namespace kh::shipping {
namespace {

// Documents of every source of recipient read together: each gets what it
// gets alone, in the order asked (an unknown id in the middle, one
// customer behind several documents, the newest of two shop orders).
TEST(Empfaenger, VieleBelegeZusammenWieEinzeln) {
  Frisch f;
  const int64_t b = f.betrieb("A");
  auto kunde = [&](const std::string& nr, const std::string& firma, const std::string& mail) {
    return f.db
        .exec("INSERT INTO `customers` (`customer_number`, `company_name`, `email`) VALUES (?, ?, ?)", {nr, firma, mail})
        .lastInsertId;
  };
  const int64_t k1 = kunde("K-1", "Kunde Eins", "eins@example.org"), k2 = kunde("K-2", "Kunde Zwei", "zwei@example.org");
  // The first customer has just a billing address and the second just a shipping address.
  // Documents without an address of their own therefore end in different sources,
  // "customer_billing" and "customer_shipping".
  f.db.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `street`, `house_number`, `zip_code`, "
            "`city`, `country`) VALUES (?, 'billing', 'Altweg', '1', '12345', 'Altstadt', 'DE')",
            {k1});
  f.db.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `company`, `street`, `house_number`, "
            "`zip_code`, `city`, `country`, `is_default`) VALUES (?, 'shipping', 'Zwei Lager', 'Lagerweg', '7', "
            "'10115', 'Berlin', 'DE', 1)",
            {k2});
  auto beleg = [&](db::Value kundeID, db::Value override, db::Value korrektur, db::Value schnappschuss) {
    return f.db
        .exec("INSERT INTO `documents` (`betrieb_id`, `customer_id`, `document_type`, `document_number`, "
              "`document_date`, `delivery_address_override`, `shipping_recipient`, `shipping_snapshot`) VALUES (?, ?, "
              "'invoice', ?, '2026-03-01', ?, ?, ?)",
              {b, kundeID, "RE-" + std::to_string(std::rand()), override, korrektur, schnappschuss})
        .lastInsertId;
  };
  const std::string lager = R"({"company":"Shop Lager","street":"Shopweg","house_number":"3","zip_code":"50667","city":"Köln","country":"DE"})";
  const int64_t korrigiert = beleg(k1, db::Value(), db::Value(std::string(R"({"city":"Kassel"})")), db::Value());
  const int64_t abweichend = beleg(k2, db::Value(std::string("Lager\nWeg 2\nD-34117 Kassel")), db::Value(), db::Value());
  const int64_t rechnung = beleg(k1, db::Value(), db::Value(), db::Value());
  const int64_t liefer = beleg(k2, db::Value(), db::Value(), db::Value());
  // This document's customer also has a shipping address, so the expected source "shop_order"
  // shows that the shop's address goes first.
  const int64_t shop = beleg(k2, db::Value(), db::Value(), db::Value(lager));
  const int64_t ohne = beleg(db::Value(), db::Value(), db::Value(), db::Value());
  const int64_t laden = f.db.exec("INSERT INTO `shop_connections` (`betrieb_id`, `name`, `platform`, `base_url`) "
                                  "VALUES (?, 'Laden', 'other', 'https://laden.example')",
                                  {b})
                            .lastInsertId;
  int64_t neueste = 0;
  // Both orders belong to the same document and have the same date, so the date cannot decide
  // between them. `neueste` ends up with the id of the second insert, the one expected below.
  for (const char* ext : {"1", "2"})
    neueste = f.db.exec("INSERT INTO `shop_orders` (`shop_connection_id`, `external_id`, `order_date`, `document_id`) "
                        "VALUES (?, ?, '2026-03-01 10:00:00', ?)",
                        {laden, std::string(ext), shop})
                  .lastInsertId;
  betriebe::CustomerRepository kunden(f.db, nullptr);
  // `rechnung` is asked for twice, at positions 3 and 7, and must be answered both times. The
  // unknown id at position 2 shifts every later result if it is dropped instead of answered in its
  // place.
  const std::vector<int64_t> ids = {korrigiert, abweichend, 99999, rechnung, liefer, shop, ohne, rechnung};
  const auto alle = RecipientsForDocuments(f.db, &kunden, ids);
  ASSERT_EQ(alle.size(), ids.size());
  // Runs parallel to `ids`. The empty text at position 2 is a filler that is not compared, while
  // the one at position 6 is the real expectation for a document without any recipient.
  const char* quellen[] = {"correction", "override", "", "customer_billing", "customer_shipping", "shop_order", "", "customer_billing"};
  for (size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] == 99999) {
      // The failure of one document is stored in its own entry, so the call as a whole does not
      // throw and the remaining entries are filled.
      EXPECT_THROW(std::rethrow_exception(alle[i].Fehler), db::NoRows);
      continue;
    }
    ASSERT_FALSE(alle[i].Fehler) << i;
    const DocumentRecipient& d = alle[i].Empfaenger;
    EXPECT_EQ(d.Source, quellen[i]) << i;
    // The single read serves as the reference, including the ids of customer, shop order and
    // address, so the two ways of reading cannot drift apart unnoticed.
    const DocumentRecipient e = RecipientForDocument(f.db, &kunden, ids[i]);
    EXPECT_EQ(AddressToJSON(d.Anschrift), AddressToJSON(e.Anschrift)) << i;
    EXPECT_EQ(d.CustomerID, e.CustomerID) << i;
    EXPECT_EQ(d.ShopOrderID, e.ShopOrderID) << i;
    EXPECT_EQ(d.AddressID, e.AddressID) << i;
  }
  EXPECT_EQ(alle[0].Empfaenger.Anschrift.Email, "eins@example.org");
  // The override text holds no e-mail, so the one expected here is filled in from the document's
  // customer.
  EXPECT_EQ(alle[1].Empfaenger.Anschrift.Email, "zwei@example.org");
  EXPECT_EQ(alle[4].Empfaenger.Anschrift.Name1, "Zwei Lager");
  EXPECT_EQ(alle[5].Empfaenger.ShopOrderID, neueste);
  EXPECT_EQ(alle[5].Empfaenger.Anschrift.City, "Köln");
  // No shop order belongs to this document, so 0 shows that the order of the other document read
  // in the same call was not attached to it.
  EXPECT_EQ(alle[3].Empfaenger.ShopOrderID, 0);
  EXPECT_TRUE(alle[6].Empfaenger.Anschrift.IsEmpty());
  EXPECT_TRUE(RecipientsForDocuments(f.db, &kunden, {}).empty());
}

}  // namespace
}  // namespace kh::shipping
