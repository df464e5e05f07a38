/*
 * Checks listing, single reads, marks, related documents and the text conversions. The two
 * database tests each build their own Bestand on a fresh SQLite file, so their rows and marks do
 * not meet; the last test needs no database. Expected lists name the ids in order, which covers
 * filter and sorting in one comparison.
 */
#include "shipping/shipments.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "pruefung/vorlage.h"
#include "testutil/testutil.h"

namespace kh::shipping {
namespace {

// Two Betriebe, one carrier connection and one customer to hang shipments on. dir is declared
// before db so that db is destroyed first, while its directory still exists.
struct Bestand {
  testutil::TempDir dir;
  db::DB db;
  int64_t betrieb = 0, anderer = 0, verbindung = 0, kunde = 0;
  Bestand() {
    // Works on a copy, so the inserts do not reach the shared template.
    std::filesystem::copy_file(pruefung::installierteVorlage(), dir.path() / "v.db");
    db = db::OpenSQLiteScratch(dir.file("v.db"));
    betrieb = db.exec("INSERT INTO `betriebe` (`name`, `slug`) VALUES ('A', 'a')").lastInsertId;
    anderer = db.exec("INSERT INTO `betriebe` (`name`, `slug`) VALUES ('B', 'b')").lastInsertId;
    verbindung = db.exec(
                       "INSERT INTO `shipping_carriers` (`betrieb_id`, `name`, `carrier`, `api_type`) VALUES (?, "
                       "'DHL Lager', 'dhl', 'dhl_parcel_de')",
                       {betrieb})
                     .lastInsertId;
    kunde = db.exec(
                  "INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K-1', "
                  "'Kunde GmbH')")
                .lastInsertId;
  }
  // Inserts a shipment and returns its id. Each nullopt is stored as NULL; the name serves as
  // recipient and, with "T-" in front, as tracking number. A document is not set here.
  int64_t sendung(int64_t b, const std::string& status, const std::string& erstellt, const std::string& name,
                  std::optional<int64_t> carrier, std::optional<std::string> geladen = std::nullopt,
                  std::optional<int64_t> kundeID = std::nullopt) {
    return db
        .exec(
            "INSERT INTO `shipping_shipments` (`betrieb_id`, `carrier_id`, `customer_id`, `status`, `created_at`, "
            "`label_downloaded_at`, `tracking_number`, `recipient_name1`, `recipient_street`, `recipient_zip`, "
            "`recipient_city`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'Weg 1', '34117', 'Kassel')",
            {b, carrier ? db::Value(*carrier) : db::Value(), kundeID ? db::Value(*kundeID) : db::Value(), status,
             erstellt, geladen ? db::Value(*geladen) : db::Value(), "T-" + name, name})
        .lastInsertId;
  }
};

// Keeps the order of the rows, so comparing with it also tests the sorting.
std::vector<int64_t> ids(const ShipmentListe& l) {
  std::vector<int64_t> out;
  for (const auto& s : l.Rows) out.push_back(s.ID);
  return out;
}

// The filter cases run first on five untouched rows; the changes at the end would alter what those
// cases expect.
TEST(Sendungen, FilterUndOrdnung) {
  Bestand t;
  const int64_t mitternacht = t.sendung(t.betrieb, "created", "2026-03-01 00:00:00", "Anna", t.verbindung);
  // The last second of the day, as the row before is the first, and the only row inserted with a
  // download time.
  const int64_t spaet = t.sendung(t.betrieb, "created", "2026-03-01 23:59:59", "Bert", t.verbindung,
                                  "2026-03-02 08:00:00");
  const int64_t storno = t.sendung(t.betrieb, "cancelled", "2026-03-02 10:00:00", "Carl", t.verbindung);
  const int64_t offen = t.sendung(t.betrieb, "pending", "2026-03-02 11:00:00", "Dora", t.verbindung);
  // Has no carrier connection, so its carrier can only come from the texts stored on the row by
  // the update below.
  const int64_t fremd = t.sendung(t.anderer, "created", "2026-03-03 09:00:00", "Emil", std::nullopt, std::nullopt,
                                  t.kunde);
  t.db.exec("UPDATE `shipping_shipments` SET `source` = 'shop', `carrier_code` = 'dpd', `carrier_label` = 'DPD "
            "Shop' WHERE `id` = ?",
            {fremd});

  struct Fall {
    const char* was;
    ShipmentFilter f;
    std::vector<int64_t> erwartet;
  } faelle[] = {
      {"neueste zuerst, Desc egal", {}, {fremd, offen, storno, spaet, mitternacht}},
      {"created_at aufsteigend", [] {
         ShipmentFilter f;
         f.Sort = "created_at";
         return f;
       }(), {mitternacht, spaet, storno, offen, fremd}},
      {"nicht gedruckt: nur created ohne Download", [] {
         ShipmentFilter f;
         // The cancelled and the pending row drop out by status, the late one by its download
         // time.
         f.Status = "undownloaded";
         return f;
       }(), {fremd, mitternacht}},
      {"ein Tag inkl. 00:00:00 und 23:59:59", [] {
         ShipmentFilter f;
         f.DateFrom = "2026-03-01";
         // Both ends fall on the same day, so the rows at 00:00:00 and 23:59:59 must both be
         // found.
         f.DateTo = "2026-03-01";
         return f;
       }(), {spaet, mitternacht}},
      {"leere Betriebsliste", [] {
         ShipmentFilter f;
         // BetriebIDs stays empty, which has to mean no rows rather than no restriction.
         f.NurBetriebe = true;
         return f;
       }(), {}},
      {"Betrieb B", [&] {
         ShipmentFilter f;
         f.NurBetriebe = true;
         f.BetriebIDs = {t.anderer};
         return f;
       }(), {fremd}},
      {"Träger aus dem Shop", [] {
         ShipmentFilter f;
         // No carrier row is joined for this shipment, so the match comes from carrier_code.
         f.Carrier = "dpd";
         return f;
       }(), {fremd}},
      {"Suche nach Kunde", [] {
         ShipmentFilter f;
         // The blanks are trimmed before matching, and "Kunde" is found inside the company name
         // "Kunde GmbH".
         f.Search = " Kunde ";
         return f;
       }(), {fremd}},
      {"Kunde", [&] {
         ShipmentFilter f;
         f.CustomerID = t.kunde;
         return f;
       }(), {fremd}},
      {"Quelle kh", [] {
         ShipmentFilter f;
         f.Source = "kh";
         // Desc is left false, so the names run upwards: Anna, Bert, Carl, Dora.
         f.Sort = "recipient";
         return f;
       }(), {mitternacht, spaet, storno, offen}},
  };
  for (const auto& f : faelle) {
    const auto l = ListShipments(t.db, f.f);
    EXPECT_EQ(ids(l), f.erwartet) << f.was;
    // These filters set no Limit, so Total is the number of rows read. The counting query is
    // tested with the page below.
    EXPECT_EQ(l.Total, static_cast<int64_t>(f.erwartet.size())) << f.was;
  }
  ShipmentFilter seite;
  // Newest first the rows are fremd, offen, storno, spaet, mitternacht. Skipping one and taking
  // two leaves offen and storno, while Total still counts all five.
  seite.Limit = 2;
  seite.Offset = 1;
  const auto l = ListShipments(t.db, seite);
  EXPECT_EQ(ids(l), (std::vector<int64_t>{offen, storno}));
  EXPECT_EQ(l.Total, 5);

  const Shipment shop = GetShipment(t.db, fremd);
  EXPECT_TRUE(shop.AusShop());
  EXPECT_EQ(shop.Carrier, "dpd");
  EXPECT_EQ(shop.CarrierName, "DPD Shop");
  EXPECT_EQ(shop.CustomerName, "Kunde GmbH");
  // Removes the row's own carrier texts too, which leads to the last fallbacks: the code "other"
  // and an empty name.
  t.db.exec("UPDATE `shipping_shipments` SET `carrier_code` = NULL, `carrier_label` = NULL WHERE `id` = ?", {fremd});
  EXPECT_EQ(GetShipment(t.db, fremd).Carrier, "other");
  EXPECT_EQ(GetShipment(t.db, fremd).CarrierName, "");
  EXPECT_EQ(GetShipment(t.db, mitternacht).CarrierName, "DHL Lager");
  EXPECT_THROW(GetShipment(t.db, 9999), db::NoRows);

  // Cancelling touches only a created row (or one being cancelled), once.
  MarkCancelled(t.db, offen, 0);
  EXPECT_EQ(GetShipment(t.db, offen).Status, "pending");
  // User 0 stands for no user, so cancelled_by must stay NULL although the row is cancelled.
  MarkCancelled(t.db, mitternacht, 0);
  const auto erst = GetShipment(t.db, mitternacht);
  EXPECT_EQ(erst.Status, "cancelled");
  EXPECT_TRUE(erst.CancelledAt.has_value());
  EXPECT_FALSE(erst.CancelledBy.has_value());
  // The cancelled row is marked as well, since the download mark does not look at the status.
  MarkLabelDownloaded(t.db, {spaet, storno});
  EXPECT_NE(GetShipment(t.db, storno).LabelDownloadedAt.value_or(""), "");
}

TEST(Sendungen, VerwandterBeleg) {
  Bestand t;
  // Inserts a document of the shared customer, with an optional parent, and returns its id.
  auto beleg = [&](const char* typ, const char* nr, std::optional<int64_t> eltern) {
    return t.db
        .exec(
            "INSERT INTO `documents` (`betrieb_id`, `customer_id`, `document_type`, `document_number`, `document_date`, "
            "`parent_document_id`) VALUES (?, ?, ?, ?, '2026-03-01', ?)",
            {t.betrieb, t.kunde, typ, nr, eltern ? db::Value(*eltern) : db::Value()})
        .lastInsertId;
  };
  const int64_t ls = beleg("delivery_note", "LS-1", std::nullopt);
  beleg("invoice", "RE-1", ls);
  // The second invoice from the same delivery note has the higher id and must win over RE-1.
  const int64_t neuer = beleg("invoice", "RE-2", ls);
  const int64_t a = t.sendung(t.betrieb, "created", "2026-03-01 10:00:00", "A", t.verbindung);
  const int64_t b = t.sendung(t.betrieb, "created", "2026-03-01 11:00:00", "B", t.verbindung);
  t.db.exec("UPDATE `shipping_shipments` SET `document_id` = ? WHERE `id` = ?", {ls, a});
  t.db.exec("UPDATE `shipping_shipments` SET `document_id` = ? WHERE `id` = ?", {neuer, b});
  // Newest first, so Rows[0] is b with the invoice and Rows[1] is a with the delivery note. The
  // link is checked both ways: a leads down to RE-2, b up to LS-1.
  const auto l = ListShipments(t.db, {});
  ASSERT_EQ(l.Rows.size(), 2u);
  EXPECT_EQ(l.Rows[1].RelatedDocumentID.value_or(0), neuer);
  EXPECT_EQ(l.Rows[1].RelatedDocumentNumber, "RE-2");
  EXPECT_EQ(l.Rows[0].RelatedDocumentID.value_or(0), ls);
  EXPECT_EQ(l.Rows[0].RelatedDocumentType, "delivery_note");
  // The customer through the document counts for the customer's list.
  ShipmentFilter f;
  // Neither shipment has a customer of its own, so both are found only through their documents.
  f.CustomerID = t.kunde;
  EXPECT_EQ(ListShipments(t.db, f).Total, 2);
}

TEST(Sendungen, TraegerUndVerfolgung) {
  // Names holding two codes show that the order of the code list decides, not the position in the
  // text: in "Deutsche Post DHL" the later word wins.
  struct Name {
    const char* ein;
    const char* code;
  } namen[] = {{"Deutsche Post DHL", "dhl"}, {"GLS über UPS", "gls"}, {"Briefpostversand", "post"}, {"", "other"},
               {"  DPD Predict ", "dpd"},    {"Spedition Müller", "other"}};
  for (const auto& n : namen) EXPECT_EQ(CarrierAusName(n.ein), n.code) << n.ein;
  // The blank inside the number is escaped as "+", while blanks around a number are cut off.
  EXPECT_EQ(TrackingURL("ups", "1Z 99"), "https://www.ups.com/track?loc=de_DE&tracknum=1Z+99");
  EXPECT_EQ(TrackingURL("dhl", "   "), "");
  // Codes are compared exactly, so upper case finds no link.
  EXPECT_EQ(TrackingURL("DHL", "0034"), "");
  EXPECT_EQ(TrackingURL("other", "0034"), "");
  EXPECT_EQ(TrackingURL("dhl", " 0034 "),
            "https://www.dhl.de/de/privatkunden/pakete-empfangen/verfolgen.html?piececode=0034");
  // The values follow the member order of Address: name1, name2, addition, street, house number,
  // zip, city, country, email, phone.
  Address a{"Anna", "", "Hinterhaus", "Weg", "1", "34117", "Kassel", "DE", "", ""};
  const Address b = AddressFromJSON(AddressToJSON(a));
  EXPECT_EQ(b.Addition, "Hinterhaus");
  EXPECT_EQ(b.City, "Kassel");
  // An empty optional field leaves no key behind in the JSON.
  EXPECT_EQ(AddressToJSON(Address{}).find("name2"), std::string::npos);
}

}  // namespace
}  // namespace kh::shipping
