/*
 * Drives label issuing, batches, cancellation, address checks and crash clean-up end to end
 * against a Python fake carrier, which runs as a process of its own, and a scratch database. The
 * fixture saves a connection that points at the fake's port; a test then calls the service or an
 * adapter and compares what came back with the rows, the files and the requests the fake logged.
 * Many assertions rest on the number and order of those requests, so one extra call shifts them.
 * Token caches outlive a fixture, so the GLS, Hermes and DPD SOAP tests empty theirs before
 * counting sign-ins. Some bodies are shared and run on both SQLite and MariaDB.
 */
#include "shipping/service.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <atomic>
#include <map>
#include <random>
#include <set>

#include "betriebe/stamm/betrieb.h"
#include "common/uhr.h"
#include "common/base64.h"
#include "common/strings.h"
#include "uploadpath/uploadpath.h"
#include "common/utf8.h"
#include "pruefung/vorlage.h"
#include "settings/settings.h"
#include "shipping/dhl.h"
#include "shipping/dpd.h"
#include "common/log.h"
#include "shipping/gls.h"
#include "shipping/hermes.h"
#include "shipping/post.h"
#include "testutil/jsonzeilen.h"
#include "testutil/datenbank.h"
#include "testutil/kind.h"
#include "testutil/netz.h"
#include "testutil/testutil.h"

namespace kh::shipping {
namespace {
namespace fs = std::filesystem;

// Each Repository opened over a fixture's database takes this same key. The crash test's child
// processes build a Repository of their own on the fixture's file and must be able to read the
// credentials saved here.
const std::string kVersandKey(64, 'c');

// Runs f and gives the text of what it throws, or an empty string when it returns. A comparison
// with an expected message therefore also fails when the call succeeds by mistake. Exceptions not
// derived from std::exception pass through.
std::string fehlerVonAufruf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// Reads in binary, so that label bytes come back unchanged. A file that cannot be opened gives an
// empty string instead of an error; the comparison with the expected bytes is what then fails.
std::string lesen(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A business with one DHL Parcel DE connection pointing at the fake.
struct Versand {
  // Declared first and so destroyed last: the fake's log, the SQLite file and the uploads lie in
  // this folder while the members after it still use them.
  testutil::TempDir dir;
  testutil::Prozess fake;
  // Picked before the constructor body runs, because the fake receives the port as an argument and
  // the connection's base address names it too.
  int port = testutil::freierPort();
  db::DB db;
  Repository repo{db::DB(), kVersandKey};
  fs::path uploads;
  int64_t betrieb = 0, beleg = 0, verbindungID = 0;
  Connection verbindung;
  betriebe::Betrieb stamm;

  // Set only when a server is passed to the constructor; it keeps the scratch database for as long
  // as the fixture lives. Null means that the fixture works on its SQLite file.
  std::unique_ptr<testutil::MariaScratch> maria;

  // standardGewicht becomes the connection's default weight. Passing 0 leaves the connection
  // without one, which the tests for a missing weight and for the pre-check's 1 kg need.
  explicit Versand(double standardGewicht = 2, const testutil::MariaDBServer* srv = nullptr) {
    // Without the variable the script is looked for relative to the current directory, so the
    // tests then have to be started from the source root.
    const char* src = std::getenv("KH_SOURCE_DIR");
    fake.starten({"/usr/bin/python3", std::string(src ? src : ".") + "/src/shipping/testdaten/fake_carrier.py",
                  std::to_string(port), dir.file("anfragen.jsonl")},
                 dir.file("fake.log"));
    if (srv) {
      maria = std::make_unique<testutil::MariaScratch>(*srv, "kh_versand", testutil::kUtf8mb4Unicode);
      db = maria->db;
      pruefung::Install(db);
    } else {
      // Each fixture gets a database file of its own by copying a prepared one. Its fixed name
      // v.db matters: the crash test opens the same file again by path from its child processes.
      fs::copy_file(pruefung::installierteVorlage(), dir.path() / "v.db");
      db = db::OpenSQLiteScratch(dir.file("v.db"));
    }
    // The member was built with an empty handle, as the database is opened only in this body.
    // Without the assignment SaveConnection further down would have no database to write to.
    repo.DB = db;
    settings::Set(db, "outbound_internal_hosts", "1");
    uploads = dir.path() / "daten";
    betrieb = db.exec(
                    "INSERT INTO `betriebe` (`name`, `slug`, `address_line1`, `postal_code`, `city`) VALUES "
                    "('Werkstatt', 'w', 'Hafenstraße 12', '34117', 'Kassel')")
                  .lastInsertId;
    beleg = db.exec(
                  "INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`) "
                  "VALUES (?, 'invoice', 'RE-1', '2026-03-01')",
                  {betrieb})
                .lastInsertId;
    ConnectionInput in;
    in.BetriebID = betrieb;
    in.Name = "DHL Lager";
    in.APIType = "dhl_parcel_de";
    in.IsActive = true;
    in.BaseURL = "http://127.0.0.1:" + std::to_string(port) + "/parcel/de/shipping/v2";
    in.Creds.APIKey = "schluessel";
    in.Creds.Username = "user";
    in.Creds.Password = "pass";
    // The blanks are deliberate: the first test expects the number at the carrier as
    // 33333333330101.
    in.Einstellungen.BillingNumber = "3333333333 01 01";
    in.Einstellungen.DefaultWeightKg = standardGewicht;
    verbindungID = repo.SaveConnection(0, in);
    // Read back instead of filled from the input, so that the tests work with a connection as the
    // database returns it. Requests from anfrage() point at this member.
    verbindung = repo.GetConnection(verbindungID);
    // The connection sets no sender and anfrage() leaves the request's sender empty, so the
    // shipper the carrier sees comes from the business data: the first test finds "Kassel" there.
    stamm.ID = betrieb;
    stamm.Name = "Werkstatt";
    stamm.AddressLine1 = "Hafenstraße 12";
    stamm.PostalCode = "34117";
    stamm.City = "Kassel";
    // Waits up to 100 × 50 ms, about 5 s, for the fake to listen. When the port stays closed the
    // constructor still returns without an error, and the trouble shows at the first call to the
    // carrier.
    for (int i = 0; i < 100 && !testutil::erreichbar(port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Makes a new context with 30 s at each call. The tests ask for one per action, so a slow
  // earlier step takes no time from a later one.
  Kontext kontext() const { return Kontext::Mit(std::chrono::seconds(30), true); }
  // A request that is valid on the default fixture. Street and house number sit in one field on
  // purpose, so that the clean-up has to split them, and the weight stays 0 so that the
  // connection's default applies. It holds pointers into the fixture and must not outlive it.
  IssueRequest anfrage() const {
    IssueRequest r;
    r.Verbindung = &verbindung;
    r.Betrieb = &stamm;
    r.Recipient = Address{"Anna Beispiel", "", "", "Lindenallee 5", "", "10115", "Berlin", "DE", "", ""};
    r.DocumentID = beleg;
    return r;
  }
  // Reads the fake's whole log anew, oldest request first. The result is a copy that does not
  // grow, so a test has to ask again after each further call it wants to see.
  std::vector<boost::json::object> anfragen() const {
    return testutil::jsonZeilen(dir.file("anfragen.jsonl"));
  }
  // Counts shipments of any status, so 0 also rules out aborted ones. Claims are in a table of
  // their own and are not counted.
  int64_t zeilen() const { return db.queryRow("SELECT COUNT(*) FROM `shipping_shipments`").get<int64_t>(0); }
};

// Follows one label all the way through: the shipment returned, the request the carrier received
// and the bytes on disk. A second label then goes the same way as ZPL.
TEST(Paketscheine, AusstellenAblegenUndHerunterladen) {
  Versand t;
  const Shipment s = IssueLabel(t.repo, t.kontext(), t.uploads, t.anfrage());
  EXPECT_EQ(s.Status, "created");
  ASSERT_TRUE(s.TrackingNumber.has_value());
  EXPECT_EQ(s.WeightKg.value_or(0), 2);  // the connection's default weight
  EXPECT_EQ(s.Recipient.Street, "Lindenallee");
  EXPECT_EQ(s.Recipient.HouseNo, "5");
  EXPECT_EQ(s.Carrier, "dhl");
  EXPECT_TRUE(startsWith(s.TrackingURL.value_or(""), "https://"));

  // What the fake received: one POST with the cleaned address, the weight
  // and the billing number without blanks.
  const auto a = t.anfragen();
  // An ASSERT because a[0] is read next: an EXPECT would go on into an empty vector when nothing
  // was sent.
  ASSERT_EQ(a.size(), 1u);
  const auto body = boost::json::parse(a[0].at("body").as_string()).as_object();
  const auto& sh = body.at("shipments").as_array()[0].as_object();
  EXPECT_EQ(sh.at("billingNumber").as_string(), "33333333330101");
  EXPECT_EQ(sh.at("details").at("weight").at("value").to_number<double>(), 2);
  EXPECT_EQ(sh.at("consignee").at("addressHouse").as_string(), "5");
  EXPECT_EQ(sh.at("shipper").at("city").as_string(), "Kassel");
  EXPECT_EQ(sh.at("consignee").at("country").as_string(), "DEU");
  EXPECT_NE(a[0].at("path").as_string().find("mustEncode=false"), std::string::npos);
  EXPECT_TRUE(startsWith(std::string(a[0].at("headers").at("Authorization").as_string()), "Basic "));

  // The stored label is the fake's bytes and a sound PDF.
  const LabelDatei d = LabelFile(s, t.uploads);
  ASSERT_TRUE(d.Vorhanden);
  // Beside its request log the fake keeps a second file with the labels it issued, one JSON object
  // each, the bytes as base64 in "b64". The first entry belongs to the first label made.
  std::ifstream labels(t.dir.file("anfragen.jsonl.labels"));
  std::string zeile;
  std::getline(labels, zeile);
  const auto erwartet = base64Decode(boost::json::parse(zeile).at("b64").as_string()).value();
  EXPECT_EQ(lesen(d.Pfad), erwartet);
  // qpdf exits with 0 only when it finds neither errors nor warnings. A missing qpdf also gives a
  // value other than 0, so the tool has to be installed for the test to pass.
  EXPECT_EQ(std::system(("qpdf --check " + d.Pfad.string() + " > /dev/null").c_str()), 0);
  EXPECT_EQ(d.Name, "Paketschein_DHL_" + *s.TrackingNumber + ".pdf");
  for (const auto& e : fs::directory_iterator(d.Pfad.parent_path()))
    EXPECT_NE(e.path().filename().string().front(), '.') << "temporary file left: " << e.path();

  // ZPL in, ZPL stored.
  IssueRequest zpl = t.anfrage();
  // Without a document, so that the label just made for the fixture's document plays no part. The
  // format is asked for as "zpl2", goes to the carrier as ZPL2 and is stored as "ZPL".
  zpl.DocumentID = 0;
  zpl.LabelFormat = "zpl2";
  const Shipment z = IssueLabel(t.repo, t.kontext(), t.uploads, zpl);
  EXPECT_EQ(z.LabelFormat, "ZPL");
  EXPECT_TRUE(startsWith(lesen(LabelFile(z, t.uploads).Pfad), "^XA"));
  EXPECT_NE(t.anfragen().back().at("path").as_string().find("docFormat=ZPL2"), std::string::npos);
}

// Input that can be judged here must be refused before the carrier hears of it. The fixture has no
// default weight, so the unchanged request already lacks one. The first case has no weight either,
// yet expects the sender's message: the sender is checked before the weight.
TEST(Paketscheine, FalscheEingabenSchreibenNichts) {
  Versand t(0);
  struct Fall {
    // "was" only names the case in a failure, "aendern" spoils a request that is otherwise fine,
    // and "fehler" is the start of the expected message.
    const char* was;
    std::function<void(IssueRequest&)> aendern;
    std::string fehler;
  } faelle[] = {
      {"Absender ohne PLZ",
       [](IssueRequest& r) { r.Sender = Address{"Ich", "", "", "Weg", "1", "", "Kassel", "DE", "", ""}; },
       "Absender: PLZ fehlt - bitte Betriebsdaten oder Absender an der Schnittstelle ergänzen"},
      {"Gewicht 0 ohne Vorgabe", [](IssueRequest&) {}, "bitte ein Paketgewicht angeben"},
      {"ohne Schnittstelle", [](IssueRequest& r) { r.Verbindung = nullptr; }, "keine Paketdienst-Schnittstelle gewählt"},
      {"Empfänger ohne Ort",
       [](IssueRequest& r) {
         // The weight is filled in so that the missing town is the one thing wrong with the
         // request.
         r.Paket.WeightKg = 1;
         r.Recipient.City = "";
       },
       "Empfänger: Ort fehlt"},
  };
  for (const auto& f : faelle) {
    IssueRequest r = t.anfrage();
    f.aendern(r);
    try {
      IssueLabel(t.repo, t.kontext(), t.uploads, r);
      ADD_FAILURE() << f.was;
    } catch (const Error& e) {
      // Compared only as far as the expected text reaches, since a message may go on after it. An
      // exception that is not an Error is not caught here and fails the test.
      EXPECT_EQ(std::string(e.what()).substr(0, f.fehler.size()), f.fehler) << f.was;
    }
  }
  EXPECT_EQ(t.zeilen(), 0);
  EXPECT_TRUE(t.anfragen().empty());

  // The carrier refuses the address: an address error, no row left.
  IssueRequest r = t.anfrage();
  r.Paket.WeightKg = 1;
  // The fake answers this town with "Ort unbekannt.". The refusal has to arrive as an
  // AnschriftFehler carrying the recipient, so that a caller can offer the address for correction.
  r.Recipient.City = "Nirgendwo";
  try {
    IssueLabel(t.repo, t.kontext(), t.uploads, r);
    ADD_FAILURE();
  } catch (const AnschriftFehler& e) {
    EXPECT_NE(std::string(e.what()).find("Empfänger Ort: Ort unbekannt."), std::string::npos) << e.what();
    EXPECT_EQ(e.Empfaenger.City, "Nirgendwo");
  }
  EXPECT_EQ(t.zeilen(), 0);
}

// A label the carrier has issued but that cannot be kept here must be taken back there. Two
// failures after the carrier's answer are provoked: the database refuses the created row, then the
// file cannot be written. RAISE in the trigger is SQLite's, so this runs on the SQLite fixture.
TEST(Paketscheine, NichtGespeichertHeisstStorniert) {
  Versand t;
  // The row cannot be completed: the label goes back to the carrier and
  // its file is gone.
  t.db.exec(
      "CREATE TRIGGER `test_kein_abschluss` BEFORE INSERT ON `shipping_shipments` WHEN NEW.`status` = 'created' "
      "BEGIN SELECT RAISE(ABORT, 'Platte voll'); END");
  try {
    IssueLabel(t.repo, t.kontext(), t.uploads, t.anfrage());
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("Platte voll"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(" wurde dort storniert."), std::string::npos) << e.what();
  }
  // The claim has to go as well, or the document would stay blocked; the second half of the test
  // asks for a label for the same document again.
  EXPECT_EQ(t.db.queryRow("SELECT COUNT(*) FROM `shipping_label_claims`").get<int64_t>(0), 0);
  const auto a = t.anfragen();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[1].at("method").as_string(), "DELETE");
  EXPECT_NE(a[1].at("path").as_string().find("shipment=0034"), std::string::npos);
  EXPECT_EQ(t.zeilen(), 0);
  size_t dateien = 0;
  // The folder may not exist at all after the clean-up, and the iterator throws on a missing
  // directory, hence the check first.
  if (fs::exists(t.uploads))
    for (const auto& e : fs::recursive_directory_iterator(t.uploads)) dateien += e.is_regular_file();
  EXPECT_EQ(dateien, 0u);
  // Dropped so that the next failure can only come from the folder.
  t.db.exec("DROP TRIGGER `test_kein_abschluss`");

  // The folder cannot be written: taken back at the carrier too.
  std::ofstream(t.dir.file("keinordner")) << "x";
  // "keinordner" is a plain file, so no directory can be made below it. Files are written before
  // the rows, so this attempt breaks off one step earlier than the one with the trigger.
  try {
    IssueLabel(t.repo, t.kontext(), t.dir.path() / "keinordner", t.anfrage());
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_TRUE(startsWith(e.what(), "Paketschein konnte nicht abgelegt werden")) << e.what();
  }
  EXPECT_EQ(t.anfragen().back().at("method").as_string(), "DELETE");
  EXPECT_EQ(t.zeilen(), 0);
}

// A batch whose second chunk cannot be claimed (the insert refused, not a
// conflict): the first chunk's labels stand, recorded with their files;
// the second chunk's documents are refused before any carrier call; the
// third chunk goes on; nothing is left pending.
TEST(Paketscheine, StapelVormerkungAbgelehntNachAbschluss) {
  Versand t;
  t.db.exec(
      "CREATE TRIGGER `test_keine_vormerkung` BEFORE INSERT ON `shipping_label_claims` WHEN NEW.`reference` = 'BOESE' "
      "BEGIN SELECT RAISE(ABORT, 'Vormerkung verweigert'); END");
  // Nine requests in chunks of three give [0,3), [3,6) and [6,9). Only request 4 is refused by the
  // trigger, but a chunk is claimed in one commit, so 3 and 5 fail with it.
  std::vector<IssueRequest> reqs(9, t.anfrage());
  for (size_t i = 0; i < reqs.size(); ++i) {
    // All nine are copies of one request; without a document they cannot get in each other's way
    // as labels for the same one.
    reqs[i].DocumentID = 0;
    reqs[i].Paket.Reference = i == 4 ? "BOESE" : "R-" + std::to_string(i);
  }
  // The commit that completes a chunk also claims the next one. The refused claim of the second
  // chunk must therefore not undo the three finished labels of the first, which is what the
  // results below show.
  const auto erg = IssueLabels(t.repo, t.kontext(), t.uploads, reqs, 3);
  ASSERT_EQ(erg.size(), 9u);
  // Turns the stored exception back into its text by throwing it again, as an exception_ptr cannot
  // be read directly. Empty when the request had no error.
  const auto fehler = [](const LabelErgebnis& e) {
    if (!e.Fehler) return std::string();
    try {
      std::rethrow_exception(e.Fehler);
    } catch (const std::exception& x) {
      return std::string(x.what());
    }
  };
  for (size_t i = 0; i < erg.size(); ++i) {
    if (i >= 3 && i < 6) {
      EXPECT_NE(fehler(erg[i]).find("Vormerkung verweigert"), std::string::npos) << i << ": " << fehler(erg[i]);
      EXPECT_FALSE(erg[i].Sendung) << i;
      continue;
    }
    ASSERT_TRUE(erg[i].Sendung) << i << ": " << fehler(erg[i]);
    EXPECT_EQ(erg[i].Sendung->Status, "created");
    EXPECT_EQ(*erg[i].Sendung->Reference, "R-" + std::to_string(i));
    EXPECT_TRUE(LabelFile(*erg[i].Sendung, t.uploads).Vorhanden);
  }
  size_t posts = 0;
  // The comparison counts as 1 or 0, so the sum is the number of POST requests: nine requests less
  // the three of the refused chunk.
  for (const auto& a : t.anfragen()) posts += a.at("method").as_string() == "POST";
  EXPECT_EQ(posts, 6u) << "no carrier call for the refused chunk";
  EXPECT_EQ(t.db.queryRow("SELECT COUNT(*) FROM `shipping_shipments` WHERE `status` = 'created'").get<int64_t>(0), 6);
  EXPECT_EQ(t.db.queryRow("SELECT COUNT(*) FROM `shipping_shipments` WHERE `status` <> 'created'").get<int64_t>(0), 0);
  EXPECT_EQ(t.db.queryRow("SELECT COUNT(*) FROM `shipping_label_claims`").get<int64_t>(0), 0);
}

// The first half cancels twice and expects the second attempt to be refused from the row alone, so
// the carrier sees one DELETE. The second half lets the carrier refuse and expects the label to be
// usable again.
TEST(Paketscheine, StornoEinmal) {
  Versand t;
  const Shipment s = IssueLabel(t.repo, t.kontext(), t.uploads, t.anfrage());
  const Shipment st = CancelShipment(t.repo, t.kontext(), s.ID, 0);
  EXPECT_EQ(st.Status, "cancelled");
  try {
    CancelShipment(t.repo, t.kontext(), s.ID, 0);
    ADD_FAILURE();
  } catch (const Conflict& e) {
    EXPECT_STREQ(e.what(), "der Paketschein ist bereits storniert");
  }
  size_t deletes = 0;
  for (const auto& a : t.anfragen()) deletes += a.at("method").as_string() == "DELETE";
  EXPECT_EQ(deletes, 1u);

  // The carrier refuses: the label stays created.
  const Shipment zweite = IssueLabel(t.repo, t.kontext(), t.uploads, t.anfrage());
  // The fake does not know this number and answers 404. The row has been marked as on its way to
  // cancellation by then and has to be given back as created.
  t.db.exec("UPDATE `shipping_shipments` SET `tracking_number` = '999' WHERE `id` = ?", {zweite.ID});
  try {
    CancelShipment(t.repo, t.kontext(), zweite.ID, 0);
    ADD_FAILURE();
  } catch (const APIError& e) {
    EXPECT_EQ(e.StatusCode, 404);
    EXPECT_STREQ(e.what(), "DHL: HTTP 404 - Anfrage abgelehnt");
  }
  EXPECT_EQ(GetShipment(t.db, zweite.ID).Status, "created");
}

// The same flows on MariaDB, and requests for one document at the same
// time: one label at the carrier, the others refused while it runs; two
// cancellations of one label: one at the carrier.
TEST(Paketscheine, MariaDBGleichzeitig) {
  KH_REQUIRE_MARIADB(srv);
  Versand t(2, &srv);
  IssueRequest r = t.anfrage();
  // This reference makes the fake answer slowly, so that the eight threads really overlap.
  // NurOhneLabel is not set, so a thread that started after the first label was finished would be
  // allowed a second one and the count of seven refusals would not hold.
  r.Paket.Reference = "langsam";
  std::atomic<int> gut{0}, abgelehnt{0};
  std::vector<std::thread> th;
  for (int i = 0; i < 8; ++i)
    th.emplace_back([&] {
      // Only a Conflict is expected from the losing threads. Any other exception would leave the
      // thread function and end the whole program through std::terminate.
      try {
        IssueLabel(t.repo, t.kontext(), t.uploads, r);
        ++gut;
      } catch (const Conflict&) {
        ++abgelehnt;
      }
    });
  for (auto& x : th) x.join();
  EXPECT_EQ(gut.load(), 1);
  EXPECT_EQ(abgelehnt.load(), 7);
  EXPECT_EQ(t.anfragen().size(), 1u);
  ShipmentFilter f;
  f.DocumentID = t.beleg;
  const auto l = ListShipments(t.db, f);
  // One row in total, of any status: the seven refused requests leave no trace in the list.
  ASSERT_EQ(l.Total, 1);
  EXPECT_EQ(l.Rows[0].Status, "created");

  std::atomic<int> storniert{0}, schon{0};
  th.clear();
  // Both threads go for the same row. Whichever comes second finds it either on its way to
  // cancellation or already cancelled, and both must show as a Conflict rather than as a second
  // call to the carrier.
  for (int i = 0; i < 2; ++i)
    th.emplace_back([&] {
      try {
        CancelShipment(t.repo, t.kontext(), l.Rows[0].ID, 0);
        ++storniert;
      } catch (const Conflict&) {
        ++schon;
      }
    });
  for (auto& x : th) x.join();
  EXPECT_EQ(storniert.load(), 1);
  EXPECT_EQ(schon.load(), 1);
  size_t deletes = 0;
  for (const auto& a : t.anfragen()) deletes += a.at("method").as_string() == "DELETE";
  EXPECT_EQ(deletes, 1u);

  // Eight threads, four with single labels and four with batches in
  // chunks, over the same twenty documents: one label each at the carrier.
  std::vector<int64_t> docs;
  for (int i = 0; i < 20; ++i)
    docs.push_back(t.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                             "`document_date`) VALUES (?, 'invoice', ?, '2026-03-01')",
                             {t.betrieb, "GL-" + std::to_string(i)})
                       .lastInsertId);
  // The fake's log already holds the requests of the first two parts, so the labels of this part
  // are counted from here on.
  const size_t vorher = t.anfragen().size();
  std::atomic<int> erstellt{0};
  th.clear();
  for (int i = 0; i < 8; ++i)
    th.emplace_back([&, i] {
      std::vector<IssueRequest> alle;
      // 7 and 20 have no common factor, so j * 7 runs through all twenty documents once, and i * 3
      // shifts the start: thread 0 takes the documents 0, 7, 14, 1 and so on, thread 1 takes 3,
      // 10, 17, 4.
      for (size_t j = 0; j < docs.size(); ++j) {
        IssueRequest q = t.anfrage();
        // Each thread its own order, so that chunks overlap in many ways.
        q.DocumentID = docs[(j * 7 + size_t(i) * 3) % docs.size()];
        q.Paket.Reference = "Beleg " + std::to_string(q.DocumentID);
        // Needed for the total of twenty: a thread reaching a document after another has finished
        // its label would otherwise make a further one. The refusal for an existing label is a
        // Conflict too and so handled like the one for a running label.
        q.NurOhneLabel = true;
        alle.push_back(q);
      }
      if (i % 2 == 0) {
        // The try lies inside the loop, so a document held by another thread costs this thread
        // only that one request and it goes on with the next.
        for (const auto& q : alle) try {
            IssueLabel(t.repo, t.kontext(), t.uploads, q);
            ++erstellt;
          } catch (const Conflict&) {
            // a document another thread holds is refused; only the labels made count
          }
        return;
      }
      // Batches report refusals in the results instead of throwing. Twenty documents in chunks of
      // six make chunks of 6, 6, 6 and 2, and a conflict on one document must not stop the others
      // of its chunk.
      for (const auto& e : IssueLabels(t.repo, t.kontext(), t.uploads, alle, 6)) {
        if (e.Sendung) ++erstellt;
        else try {
            std::rethrow_exception(e.Fehler);
          } catch (const Conflict&) {
            // refused in the batch because another thread holds the document
          } catch (const std::exception& f) {
            ADD_FAILURE() << f.what();
          }
      }
    });
  for (auto& x : th) x.join();
  const auto a = t.anfragen();
  std::map<std::string, int> jeBeleg;  // reference at the carrier → labels
  for (size_t i = vorher; i < a.size(); ++i) {
    ASSERT_EQ(a[i].at("method").as_string(), "POST");
    const auto body = boost::json::parse(a[i].at("body").as_string()).as_object();
    // Trimmed before counting, so that blanks around the reference in the request do not split one
    // document into two entries. The map starts an unknown reference at 0.
    ++jeBeleg[trim(std::string(body.at("shipments").as_array().at(0).as_object().at("refNo").as_string()))];
  }
  // Three views have to agree: the labels the threads were given, the POST requests at the
  // carrier, and one created row for each document. A label bought twice or a row lost would show
  // in one of them.
  EXPECT_EQ(erstellt.load(), 20);
  EXPECT_EQ(a.size() - vorher, 20u);
  for (int64_t d : docs) {
    EXPECT_EQ(jeBeleg["Beleg " + std::to_string(d)], 1) << "Beleg " << d;
    EXPECT_EQ(t.db.queryRow("SELECT COUNT(*) FROM `shipping_shipments` WHERE `document_id` = ? AND `status` = 'created'",
                            {d})
                  .get<int64_t>(0),
              1)
        << "Beleg " << d;
  }
}

// A batch is not bound by one deadline: each label at the carrier gets
// the time a single label would get (here 1 s, four answers of 0.5 s).
TEST(Paketscheine, StapelJederAufrufSeineFrist) {
  Versand t;
  std::vector<IssueRequest> reqs(4, t.anfrage());
  for (size_t i = 0; i < reqs.size(); ++i) {
    reqs[i].DocumentID = 0;
    reqs[i].Paket.Reference = "langsam " + std::to_string(i);
  }
  // The chunk size is left at its default of 1. Four answers of 0.5 s take about 2 s together,
  // twice the context's 1 s, so one deadline shared by the whole batch would fail the later
  // labels.
  for (const auto& e : IssueLabels(t.repo, Kontext::Mit(std::chrono::seconds(1), true), t.uploads, reqs)) {
    if (e.Fehler) try {
        std::rethrow_exception(e.Fehler);
      } catch (const std::exception& f) {
        ADD_FAILURE() << f.what();
      }
    EXPECT_TRUE(e.Sendung);
  }
  EXPECT_EQ(t.zeilen(), 4);
}

TEST(Paketscheine, GewichteUndHinweise) {
  // Weights are rounded to whole grams before they are printed: 0.1235 kg is 123.5 g and becomes
  // 124 g. Trailing zeros fall away, and 0.3333 × 3 = 0.9999 kg is 999.9 g, which prints as 1 kg.
  EXPECT_EQ(KgText(0.1235), "0,124 kg");
  EXPECT_EQ(KgText(2.5), "2,5 kg");
  EXPECT_EQ(KgText(10), "10 kg");
  EXPECT_EQ(KgText(0.3333 * 3), "1 kg");
  Settings s;
  s.ProductMaxWeightsKg["V62KP"] = 1;
  // The comparison uses whole grams too: 1.0000000005 kg rounds to 1000 g and stays within the 1
  // kg set for the product, while 1.001 kg is one gram above it and is refused.
  EXPECT_NO_THROW(pruefeHoechstgewicht("", "V62KP", FindAPI("dhl_parcel_de")->Products, 1.0000000005, s));
  try {
    pruefeHoechstgewicht("", "V62KP", FindAPI("dhl_parcel_de")->Products, 1.001, s);
    ADD_FAILURE();
  } catch (const Invalid& e) {
    EXPECT_STREQ(e.what(),
                 "das Paketgewicht von 1,001 kg übersteigt das Höchstgewicht von 1 kg für „DHL Kleinpaket "
                 "(national)“ – bitte eine andere Sendungsart wählen");
  }
  LabelResult r;
  r.NichtLeitcodierbar = true;
  // The fixed text stands in only when the carrier marked the address as not routable but gave no
  // note of its own. As soon as there is a note, that one is used.
  EXPECT_EQ(AnschriftHinweis(&r), "Anschrift nicht leitcodierbar");
  r.Hinweise = {"Leitcodierung nicht möglich"};
  EXPECT_EQ(AnschriftHinweis(&r), "Leitcodierung nicht möglich");
  // A long note is cut to 480 characters followed by an ellipsis, so 500 times "x" comes back as
  // 480 of them and "…".
  r.Hinweise = {std::string(500, 'x')};
  EXPECT_EQ(AnschriftHinweis(&r), std::string(480, 'x') + "…");
  EXPECT_EQ(AnschriftHinweis(nullptr), "");
}

}  // namespace
}  // namespace kh::shipping

namespace kh::shipping {
namespace {

// Takes one DPD label through request, file and cancellation, then two special answers of the
// fake, which it picks by the parcel reference.
TEST(DPDCloud, EtikettUndOertlichesStorno) {
  Versand t;
  ConnectionInput in;
  in.BetriebID = t.betrieb;
  in.Name = "DPD";
  in.APIType = "dpd_cloud";
  in.IsActive = true;
  in.BaseURL = "http://127.0.0.1:" + std::to_string(t.port) + "/api/v1";
  in.Creds.PartnerName = "partner";
  in.Creds.PartnerToken = "pt";
  in.Creds.Username = "cloud";
  in.Creds.Password = "ut";
  // Saving under id 0 creates a new connection and returns its id. It is read back from the
  // database before use, and the request keeps a pointer to c, so c has to live until the last
  // call with that request.
  const Connection c = t.repo.GetConnection(t.repo.SaveConnection(0, in));
  IssueRequest r = t.anfrage();
  r.Verbindung = &c;
  r.Paket.WeightKg = 1.25;
  r.Recipient.Name2 = "z. Hd. Bert";
  r.Recipient.Country = "de";
  const Shipment s = IssueLabel(t.repo, t.kontext(), t.uploads, r);
  const auto a = t.anfragen();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].at("headers").at("PartnerCredentials-Token").as_string(), "pt");
  const auto body = boost::json::parse(a[0].at("body").as_string()).as_object();
  const auto& auftrag = body.at("OrderDataList").as_array()[0].as_object();
  EXPECT_EQ(auftrag.at("ParcelData").at("Weight").as_string(), "1.25");
  EXPECT_EQ(auftrag.at("ParcelData").at("ShipService").as_string(), "Classic");
  // With a second name line present the first one goes out as the company and the second as the
  // name of the person. The country, given as "de", is sent in capitals.
  EXPECT_EQ(auftrag.at("ShipAddress").at("Company").as_string(), "Anna Beispiel");
  EXPECT_EQ(auftrag.at("ShipAddress").at("Name").as_string(), "z. Hd. Bert");
  EXPECT_EQ(auftrag.at("ShipAddress").at("Country").as_string(), "DE");
  // The request asked for no label format; this is the size the adapter then sends.
  EXPECT_EQ(body.at("OrderSettings").at("LabelSize").as_string(), "PDF_A6");
  const LabelDatei d = LabelFile(s, t.uploads);
  EXPECT_EQ(std::system(("qpdf --check " + d.Pfad.string() + " > /dev/null").c_str()), 0);
  EXPECT_EQ(d.Name, "Paketschein_DPD_" + *s.TrackingNumber + ".pdf");

  // DPD has no cancel call: cancelled here, nothing sent.
  EXPECT_EQ(CancelShipment(t.repo, t.kontext(), s.ID, 0).Status, "cancelled");
  EXPECT_EQ(t.anfragen().size(), 1u);

  // A wrapped answer reads the same; an acknowledged one with errors fails.
  IssueRequest h = r;
  h.DocumentID = 0;
  h.Paket.Reference = "huelle";
  EXPECT_EQ(IssueLabel(t.repo, t.kontext(), t.uploads, h).Status, "created");
  h.Paket.Reference = "fehler";
  try {
    IssueLabel(t.repo, t.kontext(), t.uploads, h);
    ADD_FAILURE();
  } catch (const APIError& e) {
    EXPECT_STREQ(e.what(), "DPD: 7 E_PLZ: PLZ");
  }
  // At most three decimals with a point, and no trailing zeros behind it: 0.1234 becomes 0.123 and
  // 2 stays "2". The zero of 10 belongs to the whole number and must not be cut off.
  EXPECT_EQ(dpdGewichtText(2), "2");
  EXPECT_EQ(dpdGewichtText(0.1234), "0.123");
  EXPECT_EQ(dpdGewichtText(10), "10");
}

}  // namespace
}  // namespace kh::shipping

namespace kh::shipping {
namespace {

TEST(GLS, TokenEtikettUndStorno) {
  // The cache is shared by the whole process. A token left by an earlier use would save the
  // sign-in here, and the log would show two requests instead of the three expected below.
  TokenCachesLeeren();
  Versand t;
  ConnectionInput in;
  in.BetriebID = t.betrieb;
  in.Name = "GLS";
  in.APIType = "gls_farm";
  in.IsActive = true;
  in.BaseURL = "http://127.0.0.1:" + std::to_string(t.port);
  in.Creds.ClientID = "cid";
  in.Creds.ClientSecret = "cs";
  in.Einstellungen.ContactID = "276a";
  // The connection can replace the path of the label call; the request is expected at this path,
  // while the cancellation further down still uses the built-in one.
  in.Einstellungen.Set("path_shipments", "/eigen/shipments");
  const Connection c = t.repo.GetConnection(t.repo.SaveConnection(0, in));
  IssueRequest r = t.anfrage();
  r.Verbindung = &c;
  r.Paket.Reference = std::string(50, 'R');
  r.Paket.WeightKg = 0.75;
  const Shipment s = IssueLabel(t.repo, t.kontext(), t.uploads, r);
  // The tracking number is the parcel's track id when the parcel number is empty.
  EXPECT_EQ(s.TrackingNumber.value_or(""), s.CarrierShipmentID.value_or("-"));
  IssueRequest zweite = r;
  zweite.DocumentID = 0;
  IssueLabel(t.repo, t.kontext(), t.uploads, zweite);
  auto a = t.anfragen();
  // The sign-in and two labels. The second label has to reuse the token of the first, so the
  // entries are token, label, label, and a[1] is the first label.
  ASSERT_EQ(a.size(), 3u) << "one token for two labels";
  EXPECT_EQ(a[1].at("path").as_string(), "/eigen/shipments");
  const auto body = boost::json::parse(a[1].at("body").as_string()).as_object();
  // The reference of 50 characters is cut to 40.
  EXPECT_EQ(body.at("Shipment").at("ShipmentReference").as_array()[0].as_string(), std::string(40, 'R'));
  EXPECT_EQ(body.at("Shipment").at("Product").as_string(), "PARCEL");
  EXPECT_EQ(body.at("PrintingOptions").at("ReturnLabels").at("LabelFormat").as_string(), "PDF");
  // The recipient has no mail address. The field must then be missing altogether rather than be
  // sent empty.
  EXPECT_FALSE(body.at("Shipment").at("Consignee").at("Address").as_object().contains("eMail"));

  // The carrier forgot the token: a 401 gets one fresh token and one repetition.
  doRequest(t.kontext(), jsonRequest("GET", "http://127.0.0.1:" + std::to_string(t.port) + "/vergessen"));
  // The first try meets a 401, after which the adapter signs in again and repeats the call. The
  // end of the log therefore reads token, then cancellation, and the caller notices nothing of it.
  EXPECT_EQ(CancelShipment(t.repo, t.kontext(), s.ID, 0).Status, "cancelled");
  a = t.anfragen();
  ASSERT_GE(a.size(), 4u);
  EXPECT_EQ(a[a.size() - 1].at("path").as_string(), "/shipit/v1/shipments/cancel/" + *s.CarrierShipmentID);
  EXPECT_TRUE(endsWith(std::string(a[a.size() - 2].at("path").as_string()), "/oauth2/v2/token"));

  // A cancellation the carrier does not confirm leaves the label created.
  const Shipment x = IssueLabel(t.repo, t.kontext(), t.uploads, zweite);
  // The fake answers the cancellation of this id with REJECTED. An answer that does not confirm
  // has to count as a refusal, otherwise a label still valid at the carrier would be marked as
  // cancelled.
  t.db.exec("UPDATE `shipping_shipments` SET `carrier_shipment_id` = 'X1' WHERE `id` = ?", {x.ID});
  try {
    CancelShipment(t.repo, t.kontext(), x.ID, 0);
    ADD_FAILURE();
  } catch (const APIError& e) {
    EXPECT_STREQ(e.what(), "GLS: Storno nicht bestätigt: REJECTED");
  }
  EXPECT_EQ(GetShipment(t.db, x.ID).Status, "created");

  // Parcel data without print data: the message names no raw answer, the
  // log keeps it, and the parcel is cancelled at GLS.
  IssueRequest ohne = zweite;
  ohne.Paket.Reference = "nolabel";
  std::string protokoll;
  // Collects what the service logs. The sink refers to the local string, so it is taken out again
  // right after the call; left in place it would write to a string that no longer exists.
  log::setSink([&](std::string_view z) { protokoll += std::string(z); });
  const std::string m = fehlerVonAufruf([&] { IssueLabel(t.repo, t.kontext(), t.uploads, ohne); });
  log::setSink(nullptr);
  EXPECT_TRUE(startsWith(m, "Antwort ohne Etikett (die Antwort des Paketdienstes steht im Server-Protokoll) – die "
                            "beim Paketdienst angelegte Sendung ZT"))
      << m;
  // A brace would mean that the carrier's raw JSON had reached the user's message; it belongs in
  // the log only, where the next check looks for it.
  EXPECT_EQ(m.find('{'), std::string::npos) << m;
  EXPECT_NE(protokoll.find("\"CreatedShipment\""), std::string::npos) << protokoll;

  // The order of sources: a "message" wins over the list of errors; without it the errors are
  // joined with "; ", taking "detail" from an object and a plain string as it is. Text that is no
  // JSON is quoted behind a fixed beginning.
  EXPECT_EQ(jsonErrorText(R"({"message":"m","errors":["e"]})"), "m");
  EXPECT_EQ(jsonErrorText(R"({"errors":[{"detail":"a"},"b"]})"), "a; b");
  EXPECT_EQ(jsonErrorText("kaputt"), "Anfrage abgelehnt: kaputt");
}

}  // namespace
}  // namespace kh::shipping

namespace kh::shipping {
namespace {

TEST(Hermes, EtikettDirektOderAbgeholtUndStorno) {
  // As with GLS, a token kept from before would hide the sign-in, and a[0] below would be the
  // order instead.
  TokenCachesLeeren();
  Versand t;
  ConnectionInput in;
  in.BetriebID = t.betrieb;
  in.Name = "Hermes";
  in.APIType = "hermes_hsi";
  in.IsActive = true;
  in.BaseURL = "http://127.0.0.1:" + std::to_string(t.port);
  in.Creds.ClientID = "cid";
  in.Creds.ClientSecret = "cs";
  in.Creds.Username = "portal";
  in.Creds.Password = "p&w";
  const Connection c = t.repo.GetConnection(t.repo.SaveConnection(0, in));
  IssueRequest r = t.anfrage();
  r.Verbindung = &c;
  // Hermes is given whole grams, so 0.75 kg has to arrive as the integer 750.
  r.Paket.WeightKg = 0.75;
  // A company in the first line and a person in the second: the company gets its own field and the
  // second line is split into first and last name.
  r.Recipient.Name1 = "Firma GmbH";
  r.Recipient.Name2 = "Bert Brause";
  const Shipment s = IssueLabel(t.repo, t.kontext(), t.uploads, r);
  auto a = t.anfragen();
  ASSERT_EQ(a.size(), 2u);
  // The sign-in is a form, where a bare "&" would end the password after "p" and start another
  // field.
  EXPECT_NE(a[0].at("body").as_string().find("password=p%26w"), std::string::npos);
  const auto body = boost::json::parse(a[1].at("body").as_string()).as_object();
  EXPECT_EQ(body.at("parcel").at("weightGrams").as_int64(), 750);
  EXPECT_EQ(body.at("receiver").at("company").as_string(), "Firma GmbH");
  EXPECT_EQ(body.at("receiver").at("firstName").as_string(), "Bert");
  EXPECT_EQ(body.at("receiver").at("lastName").as_string(), "Brause");
  EXPECT_EQ(body.at("service").at("product").as_string(), "PARCEL");
  EXPECT_EQ(std::system(("qpdf --check " + LabelFile(s, t.uploads).Pfad.string() + " > /dev/null").c_str()), 0);

  // The label fetched separately; the order id A/B travels as A%2FB.
  IssueRequest h = r;
  h.DocumentID = 0;
  // With this reference the fake registers the order without sending the label along, so the
  // adapter has to fetch it with a second call. The file must be as sound as one that came
  // directly.
  h.Paket.Reference = "holen";
  const Shipment g = IssueLabel(t.repo, t.kontext(), t.uploads, h);
  a = t.anfragen();
  EXPECT_EQ(a.back().at("method").as_string(), "GET");
  EXPECT_NE(a.back().at("path").as_string().find("/label?format=PDF"), std::string::npos);
  EXPECT_NE(a.back().at("path").as_string().find("A%2F"), std::string::npos);
  EXPECT_EQ(std::system(("qpdf --check " + LabelFile(g, t.uploads).Pfad.string() + " > /dev/null").c_str()), 0);
  EXPECT_EQ(CancelShipment(t.repo, t.kontext(), g.ID, 0).Status, "cancelled");
  EXPECT_EQ(t.anfragen().back().at("method").as_string(), "DELETE");

  // The last word is the surname and everything before it the first names, with runs of blanks
  // reduced to one. A single word counts as the surname, leaving the first name empty.
  EXPECT_EQ(splitPerson(" Anna  Maria Muster "), (std::pair<std::string, std::string>{"Anna Maria", "Muster"}));
  EXPECT_EQ(splitPerson("Muster"), (std::pair<std::string, std::string>{"", "Muster"}));
  // A slash left as it is would split the order id into two parts of the path, and the call would
  // go to another address.
  EXPECT_EQ(pfadSegment("A/B"), "A%2FB");
  EXPECT_EQ(hermesLabelBytes("%PDF-1.4 x"), "%PDF-1.4 x");
}

}  // namespace
}  // namespace kh::shipping

namespace kh::shipping {
namespace {

TEST(DHLGeschaeftskunden, AnmeldungUndAbrechnungsnummer) {
  Versand t;
  // These are the application credentials of the whole installation, not of one connection. The
  // sandbox id turns up in the sign-in below and the production id in the last check of this test.
  SetzeDHLInstallation({"sandbox-id", "sandbox-secret", "prod-id", "prod-secret", "sandboxpw"});
  ConnectionInput in;
  in.BetriebID = t.betrieb;
  in.Name = "DHL GK";
  in.APIType = "dhl_gkv";
  in.IsActive = true;
  in.Sandbox = true;
  in.BaseURL = "http://127.0.0.1:" + std::to_string(t.port) + "/parcel/de/shipping/v2";
  in.Creds.Username = "eigener";
  in.Creds.Password = "pw";
  in.Einstellungen.Set("ekp", "1234567890");
  in.Einstellungen.Set("participation", "1");
  in.Einstellungen.DefaultWeightKg = 1;
  const Connection c = t.repo.GetConnection(t.repo.SaveConnection(0, in));
  IssueRequest r = t.anfrage();
  r.Verbindung = &c;
  r.Product = "V62KP";
  IssueLabel(t.repo, t.kontext(), t.uploads, r);
  const auto a = t.anfragen();
  ASSERT_EQ(a.size(), 2u);
  // On the sandbox the connection's own user "eigener" is not sent; the sign-in goes out under a
  // fixed test user together with the installation's sandbox application.
  EXPECT_NE(a[0].at("body").as_string().find("username=zpxd-koxum"), std::string::npos);
  EXPECT_NE(a[0].at("body").as_string().find("client_id=sandbox-id"), std::string::npos);
  EXPECT_EQ(a[1].at("headers").at("Authorization").as_string(), "Bearer dhltok");
  // With a token the API key header must be absent; the bearer token alone identifies the caller.
  EXPECT_FALSE(a[1].at("headers").as_object().contains("dhl-api-key"));
  const auto body = boost::json::parse(a[1].at("body").as_string()).as_object();
  // On the sandbox the number does not come from the connection's "ekp" and "participation": ten
  // times 3, then 62 for the product V62KP, then 02.
  EXPECT_EQ(body.at("shipments").as_array()[0].at("billingNumber").as_string(), "33333333336202");

  Settings s;
  s.Set("ekp", "1234567890");
  s.Set("participation", "1");
  // Outside the sandbox the number is put together from the settings: 1234567890, the procedure 62
  // taken from V62KP, and the participation 1 filled up to 01, which makes 12345678906201.
  EXPECT_EQ(dhlGkvAbrechnungsnummer(s, false, "V62KP", nullptr), "12345678906201");
  // The procedure is the pair of digits behind the leading letter, read without regard to blanks
  // or case: " v53wpak" gives 53. A product without such digits falls back to 01.
  EXPECT_EQ(gkvVerfahren(" v53wpak"), "53");
  EXPECT_EQ(gkvVerfahren("PAKET"), "01");
  s.Set("ekp", "123456789");
  try {
    dhlGkvAbrechnungsnummer(s, false, "V01PAK", nullptr);
    ADD_FAILURE();
  } catch (const Invalid& e) {
    EXPECT_STREQ(e.what(), "die EKP-Nummer hat 9 Stellen, erwartet sind 10");
  }
  s.BillingNumber = "1234567890123";
  EXPECT_THROW(dhlGkvAbrechnungsnummer(s, false, "V01PAK", nullptr), Invalid);
  // Own application credentials count only as a pair, with blanks around them not mattering. An id
  // without a secret is not mixed with the installation's secret; the whole pair falls back, here
  // to prod-id.
  EXPECT_TRUE(std::get<2>(DHLAppCredentials(false, " id ", " sec ")));
  EXPECT_EQ(std::get<0>(DHLAppCredentials(false, "nur-id", "")), "prod-id");
}

}  // namespace
}  // namespace kh::shipping

namespace kh::shipping {
namespace {

TEST(DPDWebConnect, SoapEtikettUndNeueAnmeldung) {
  // Emptied so that the first label signs in: a[0] is the sign-in and a[1] the order.
  DPDTokenCacheLeeren();
  Versand t;
  ConnectionInput in;
  in.BetriebID = t.betrieb;
  in.Name = "DPD WC";
  in.APIType = "dpd_webconnect";
  in.IsActive = true;
  in.BaseURL = "http://127.0.0.1:" + std::to_string(t.port) + "/services";
  // User and password contain characters with a meaning in XML. Unescaped they would break the
  // SOAP body, which the xmllint run below would report.
  in.Creds.Username = "delis<1>";
  in.Creds.Password = "pw&";
  const Connection c = t.repo.GetConnection(t.repo.SaveConnection(0, in));
  IssueRequest r = t.anfrage();
  r.Verbindung = &c;
  r.Paket.WeightKg = 2.5;
  r.Paket.LengthCm = 30;
  r.Paket.WidthCm = 20;
  r.Paket.HeightCm = 10;
  r.Recipient.Name1 = std::string(34, 'x') + "ä";  // the cut splits the umlaut
  const Shipment s = IssueLabel(t.repo, t.kontext(), t.uploads, r);
  // The shipment id and the parcel number are different things here: the fake forms the first by
  // putting MPS before the second.
  EXPECT_EQ(s.CarrierShipmentID.value_or(""), "MPS" + *s.TrackingNumber);
  auto a = t.anfragen();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[1].at("headers").at("SOAPAction").as_string(), "storeOrders");
  // Each body is checked as XML by xmllint, which covers the escaping and the cut name at once.
  // The stream is a temporary, so the file is written and closed before the tool reads it.
  for (const auto& x : a) {
    const std::string datei = t.dir.file("soap.xml");
    std::ofstream(datei) << x.at("body").as_string().c_str();
    EXPECT_EQ(std::system(("xmllint --noout " + datei + " 2>/dev/null").c_str()), 0) << x.at("body").as_string();
  }
  const std::string body(a[1].at("body").as_string());
  // 2.5 kg travel as 2500 grams. The measures are joined into one number of three digits each, so
  // 30 × 20 × 10 cm become 030, 020 and 010.
  EXPECT_NE(body.find("<weight>2500</weight><volume>030020010</volume>"), std::string::npos) << body;
  EXPECT_NE(body.find("<sendingDepot>0163</sendingDepot>"), std::string::npos);
  // The name is cut after 35 bytes, which is 34 times "x" and the first half of the two-byte
  // umlaut. The broken half is replaced by U+FFFD, as a lone byte would make the whole body
  // invalid UTF-8.
  EXPECT_NE(body.find(std::string(34, 'x') + "\xEF\xBF\xBD</name1>"), std::string::npos);
  EXPECT_NE(std::string(a[0].at("body").as_string()).find("<delisId>delis&lt;1&gt;</delisId>"), std::string::npos);
  EXPECT_EQ(std::system(("qpdf --check " + LabelFile(s, t.uploads).Pfad.string() + " > /dev/null").c_str()), 0);

  // The carrier no longer knows the token: one new sign-in, one repetition.
  doRequest(t.kontext(), jsonRequest("GET", "http://127.0.0.1:" + std::to_string(t.port) + "/vergessen"));
  IssueRequest zweite = r;
  zweite.DocumentID = 0;
  // The log then holds six requests: the two from before, the call that made the fake forget, the
  // order it refused, the new sign-in and the repeated order.
  EXPECT_EQ(IssueLabel(t.repo, t.kontext(), t.uploads, zweite).Status, "created");
  EXPECT_EQ(t.anfragen().size(), 6u);  // with the call that made the fake forget
  EXPECT_EQ(CancelShipment(t.repo, t.kontext(), s.ID, 0).Status, "cancelled");
  EXPECT_EQ(t.anfragen().size(), 6u) << "no cancel call at DPD";

  // The token lives until 02:30 of the business zone, whatever zone the
  // process runs in.
  std::tm lt{};
  // Years count from 1900 and months from 0, so this is 1 March 2026, 02:29. The -1 leaves it to
  // the conversion to find out whether daylight saving time applies.
  lt.tm_year = 126;
  lt.tm_mon = 2;
  lt.tm_mday = 1;
  lt.tm_hour = 2;
  lt.tm_min = 29;
  lt.tm_isdst = -1;
  const auto vor = kh::uhr::ausLokal(lt);
  // At 02:29 the end is one minute away. At 02:31 the time of day has passed, so the token lasts
  // until 02:30 of the next day, 23 hours and 59 minutes later.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::minutes>(dpdTokenAblauf(vor) - vor).count(), 1);
  lt.tm_min = 31;
  const auto nach = kh::uhr::ausLokal(lt);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::minutes>(dpdTokenAblauf(nach) - nach).count(), 23 * 60 + 59);
  // Quotes and the tab are written as numeric character references, so that they also survive
  // inside an attribute.
  EXPECT_EQ(dpdXmlEsc("a\"'\t"), "a&#34;&#39;&#x9;");
}

}  // namespace
}  // namespace kh::shipping

namespace kh::shipping {
namespace {

// Price overrides: read as the connection form writes them; what cannot be
// read is reported, never guessed.
TEST(Internetmarke, PreiseUndBetraege) {
  // "cent" is the price expected for "produkt" under the override text "preise"; "gefunden" is
  // false only where neither an override nor the price list knows the product.
  struct Fall {
    std::string preise, produkt;
    int64_t cent;
    bool gefunden;
  };
  // Product 290 costs 270 cents by the list. An override counts when it is above 0 and at most
  // 1000 €: 1000 gives 100000 cents, while 0 and 1000,01 leave the list price in force. Product
  // 4711 is not in the list and has a price only through an override.
  const std::vector<Fall> faelle{
      {"", "290", 270, true},
      {"290=2,75", "290", 275, true},
      {"290 = 2,75 €", "290", 275, true},
      {"290=2,75 EUR", "290", 275, true},
      {"290=2,75;1=0,96", "1", 96, true},
      {"290=0", "290", 270, true},
      {"290=1000,01", "290", 270, true},
      {"290=1000", "290", 100000, true},
      {"4711=3,10", "4711", 310, true},
      {"", "4711", 0, false},
  };
  for (const auto& f : faelle) {
    Settings s;
    s.Set("preise", f.preise);
    EXPECT_EQ(PostPreis(f.produkt, s), (std::pair<int64_t, bool>{f.cent, f.gefunden})) << f.preise << " / " << f.produkt;
  }
  EXPECT_EQ(PostPreiseFehlerhaft("abc"), std::vector<std::string>{"abc"});
  EXPECT_TRUE(PostPreiseFehlerhaft("290=2,75").empty());
  EXPECT_EQ(PostPreiseFehlerhaft("290=2,75 € \n\n 1=0,95\r\nx=0"), (std::vector<std::string>{"290=2,75 €", "x=0"}));
  // Two decimals even for 0, a comma, no separator for thousands, and the minus before the whole
  // amount: -150 is "-1,50 €" although the whole euros alone would be -1.
  EXPECT_EQ(centText(0), "0,00 €");
  EXPECT_EQ(centText(123456), "1234,56 €");
  EXPECT_EQ(centText(-150), "-1,50 €");
}

// A stamp bought through the fake: the cart, the checkout with both
// addresses and the price, the PDF behind the link; the refusals that come
// before any request; the refund of a stamp whose PDF cannot be loaded.
TEST(Internetmarke, MarkeKaufenLadenUndErstatten) {
  Versand t;
  ConnectionInput in;
  in.BetriebID = t.betrieb;
  in.Name = "Post";
  in.APIType = "dp_internetmarke";
  in.IsActive = true;
  in.BaseURL = "http://127.0.0.1:" + std::to_string(t.port) + "/post/de/shipping/im/v1";
  in.Creds.ClientID = "app";
  in.Creds.ClientSecret = "geheim";
  in.Creds.Username = "kasse@example.org";
  in.Creds.Password = "pw";
  const Connection c = t.repo.GetConnection(t.repo.SaveConnection(0, in));
  // The adapter is called directly here, so that its LabelResult and its own exceptions can be
  // seen before IssueLabel turns them into shipments and messages. Each step builds a new one from
  // the stored connection.
  auto adapter = [&] { return BuildAdapter(t.repo, c); };
  LabelRequest r;
  r.Sender = Address{"Werkstatt", "", "", "Hafenstraße", "12", "34117", "Kassel", "DE", "", ""};
  r.Recipient = Address{"", "", "", "Lindenallee", "5", "10115", "Berlin", "DE", "", ""};
  r.Recipient.Name1 = "Anna Ähnlichkeit-Überlänge " + std::string(40, 'a');  // 68 characters, umlauts among them
  r.Paket.WeightKg = 0.02;

  // No product anywhere: the standard letter at 95 cents on page format 29.
  auto a = adapter();
  const LabelResult l = a->CreateLabel(t.kontext(), r);
  EXPECT_EQ(l.LabelFormat, "PDF");
  EXPECT_EQ(l.Label.compare(0, 5, "%PDF-"), 0);
  // A plain letter has no tracking number. Instead a note names the stamp, so that the user still
  // has something to find it by.
  EXPECT_TRUE(l.TrackingNumber.empty());
  ASSERT_EQ(l.Hinweise.size(), 1u);
  EXPECT_EQ(l.Hinweise[0].rfind("Brief ohne Sendungsverfolgung (Marke M", 0), 0u) << l.Hinweise[0];
  // The id joins the order and the stamp number as "SO…/M…". Cancel splits it at the slash again
  // and needs both halves.
  EXPECT_EQ(l.CarrierShipmentID.rfind("SO", 0), 0u);
  EXPECT_NE(l.CarrierShipmentID.find("/M"), std::string::npos);
  EXPECT_EQ(dynamic_cast<TestHinweisGeber*>(a.get())->TestHinweis(), "Guthaben der Portokasse: 12,34 €. Testbetrieb");
  auto anfragen = t.anfragen();
  ASSERT_GE(anfragen.size(), 4u);
  EXPECT_NE(std::string(anfragen[0].at("body").as_string()).find("grant_type=client_credentials"), std::string::npos);
  // The third request is the checkout; the sign-in and the opening of the cart come before it.
  const auto kauf = boost::json::parse(anfragen[2].at("body").as_string()).as_object();
  EXPECT_EQ(kauf.at("pageFormatId").as_int64(), 29);
  EXPECT_EQ(kauf.at("total").as_int64(), 95);
  const auto& pos = kauf.at("positions").as_array()[0].as_object();
  EXPECT_EQ(pos.at("productCode").as_int64(), 1);
  EXPECT_EQ(pos.at("voucherLayout").as_string(), "ADDRESS_ZONE");
  const auto& empf = pos.at("address").at("receiver").as_object();
  // Cut to 50 characters, not bytes: the name has umlauts of two bytes each, so a cut by bytes
  // would leave fewer characters.
  EXPECT_EQ(runeCount(std::string(empf.at("name").as_string())), 50u);
  EXPECT_EQ(empf.at("addressLine1").as_string(), "Lindenallee 5");
  EXPECT_EQ(empf.at("country").as_string(), "DEU");
  EXPECT_EQ(pos.at("address").at("sender").at("city").as_string(), "Kassel");

  // A registered letter carries its tracking number; a protected link is fetched again with the token.
  r.Product = "1007";
  // For this name the fake puts the PDF behind a sign-in. The last two requests show the order:
  // the link is first fetched without the token, and only after the refusal once more with it.
  r.Recipient.Name1 = "Schutz Beispiel";
  const LabelResult e = adapter()->CreateLabel(t.kontext(), r);
  EXPECT_EQ(e.TrackingNumber.rfind("RR", 0), 0u) << e.TrackingNumber;
  EXPECT_TRUE(e.Hinweise.empty());
  anfragen = t.anfragen();
  ASSERT_GE(anfragen.size(), 2u);
  EXPECT_EQ(anfragen.back().at("headers").at("Authorization").as_string(), "Bearer imtok");
  EXPECT_FALSE(anfragen[anfragen.size() - 2].at("headers").as_object().contains("Authorization"));

  // Refused before any request.
  struct Fall {
    // "anschrift" tells whether the refusal has to be marked as a problem of the address. That
    // mark decides whether the user is asked to correct the recipient or the product.
    std::string produkt, land, format;
    double kg;
    std::string text;
    bool anschrift;
  };
  const std::vector<Fall> vorher{
      {"abc", "DE", "", 0.02, "ungültiges Produkt „abc“", false},
      {"4711", "DE", "", 0.02, "für Produkt 4711 ist kein Preis hinterlegt", false},
      {"10001", "DE", "", 0.02, "„Standardbrief International“ ist ein internationales Produkt", false},
      {"1", "AT", "", 0.02, "„Standardbrief“ gilt nur innerhalb Deutschlands – für Empfänger in AT", true},
      {"31", "DE", "", 1.0006, "„Maxibrief“ ist bis 1000 g zugelassen, die Sendung wiegt 1001 g", false},
      {"31", "DE", "x", 1.0, "ungültiges Seitenformat „x“", false},
  };
  // Taken before the loop; the same number afterwards proves that no refusal in the table cost a
  // request, not even a sign-in.
  const size_t bisher = t.anfragen().size();
  for (const auto& f : vorher) {
    LabelRequest q = r;
    q.Product = f.produkt;
    q.Recipient.Country = f.land;
    q.LabelFormat = f.format;
    q.Paket.WeightKg = f.kg;
    // Only an APIError carries the mark for an address problem, so it is caught first and
    // compared. A refusal of any other type cannot carry it, and such a case must not expect it.
    try {
      adapter()->CreateLabel(t.kontext(), q);
      ADD_FAILURE() << f.text;
    } catch (const APIError& x) {
      EXPECT_NE(std::string(x.what()).find(f.text), std::string::npos) << x.what();
      EXPECT_EQ(x.Anschrift, f.anschrift) << f.text;
    } catch (const std::exception& x) {
      EXPECT_NE(std::string(x.what()).find(f.text), std::string::npos) << x.what();
      EXPECT_FALSE(f.anschrift);
    }
  }
  EXPECT_EQ(t.anfragen().size(), bisher) << "a refusal asked the carrier";
  // The counterpart to the refusal at 1.0006 kg, which is rounded to 1001 g: exactly 1000 g is
  // still allowed.
  LabelRequest genau = r;
  genau.Product = "31";
  genau.Paket.WeightKg = 1.0;
  EXPECT_NO_THROW(adapter()->CreateLabel(t.kontext(), genau));

  // The carrier's refusals, enriched: the balance, or the price list hint.
  LabelRequest pleite = r;
  pleite.Product = "1";
  // The fake treats this buyer as out of funds. The balance and the price are added to the message
  // on this side, so that the user sees what is missing.
  pleite.Recipient.Name1 = "Pleite GmbH";
  try {
    adapter()->CreateLabel(t.kontext(), pleite);
    ADD_FAILURE();
  } catch (const APIError& x) {
    EXPECT_NE(std::string(x.what()).find("(Guthaben der Portokasse vor dem Kauf: 12,34 €, Preis: 0,95 € – bitte die Portokasse aufladen)"),
              std::string::npos)
        << x.what();
  }
  Connection teurer = c;
  Settings mitPreis;
  // An override of 2,80 € against the 2,70 € of the price list. The carrier refuses an amount that
  // is not its own, and the message has to name the price that was calculated here.
  mitPreis.Set("preise", "290=2,80");
  LabelRequest ware = r;
  ware.Product = "290";
  try {
    NewPostInternetmarkeAdapter(teurer, t.repo.DecryptCredentials(c), mitPreis)->CreateLabel(t.kontext(), ware);
    ADD_FAILURE();
  } catch (const APIError& x) {
    EXPECT_NE(std::string(x.what()).find("(berechneter Preis 2,80 € für Produkt 290"), std::string::npos) << x.what();
  }

  // Paid but no PDF: the stamp is named for its refund, and the label
  // asked for through IssueLabel is refunded at once, which its message says.
  LabelRequest kaputt = r;
  kaputt.Product = "1";
  kaputt.Recipient.Name1 = "Kaputt AG";
  try {
    adapter()->CreateLabel(t.kontext(), kaputt);
    ADD_FAILURE();
  } catch (const EtikettFehlt& x) {
    EXPECT_STREQ(x.what(), "Deutsche Post: Marke gekauft, aber das PDF ließ sich nicht laden (HTTP 404)");
    // The exception carries what was bought, which is what lets IssueLabel refund it; without the
    // number the paid stamp would be lost.
    EXPECT_EQ(x.Angelegt.CarrierShipmentID.rfind("SO", 0), 0u) << x.Angelegt.CarrierShipmentID;
  }
  IssueRequest marke = t.anfrage();
  marke.Verbindung = &c;
  marke.DocumentID = 0;
  marke.Product = "1";
  marke.Paket.WeightKg = 0.02;
  marke.Recipient.Name1 = "Kaputt AG";
  const std::string m = fehlerVonAufruf([&] { IssueLabel(t.repo, t.kontext(), t.uploads, marke); });
  EXPECT_TRUE(startsWith(m, "Deutsche Post: Marke gekauft, aber das PDF ließ sich nicht laden (HTTP 404) – die beim "
                            "Paketdienst angelegte Sendung SO"))
      << m;
  EXPECT_TRUE(endsWith(m, " wurde dort storniert.")) << m;
  anfragen = t.anfragen();
  // The refund is the last request, and it names the one stamp whose PDF did not load. After it
  // nothing is left to record, hence no row.
  EXPECT_NE(std::string(anfragen.back().at("path").as_string()).find("/app/retoure"), std::string::npos);
  const auto retoure = boost::json::parse(anfragen.back().at("body").as_string()).as_object();
  EXPECT_EQ(retoure.at("shoppingCart").at("voucherList").as_array().size(), 1u);
  EXPECT_EQ(t.zeilen(), 0);
  // A link to another host over plain HTTP is not followed.
  LabelRequest fremd = r;
  fremd.Product = "1";
  fremd.Recipient.Name1 = "Fremd KG";
  try {
    adapter()->CreateLabel(t.kontext(), fremd);
    ADD_FAILURE();
  } catch (const std::exception& x) {
    EXPECT_NE(std::string(x.what()).find("ungültiger Verweis auf die Marke"), std::string::npos) << x.what();
  }

  // Cancelling: the order and stamp numbers, or nothing to go on.
  Shipment s;
  // Order and stamp number joined as CreateLabel returns them. The tracking number has blanks
  // around it and is expected trimmed in the request.
  s.CarrierShipmentID = "SO9/M9";
  s.TrackingNumber = " RR1DE ";
  adapter()->Cancel(t.kontext(), s);
  const auto storno = boost::json::parse(t.anfragen().back().at("body").as_string()).as_object();
  EXPECT_EQ(storno.at("shoppingCart").at("shopOrderId").as_string(), "SO9");
  EXPECT_EQ(storno.at("shoppingCart").at("voucherList").as_array()[0].at("trackId").as_string(), "RR1DE");
  // Without the stamp number the refund cannot say what it is for, so it is refused before a
  // request is made.
  s.CarrierShipmentID = "SO9";
  const size_t vorStorno = t.anfragen().size();
  EXPECT_THROW(adapter()->Cancel(t.kontext(), s), APIError);
  EXPECT_EQ(t.anfragen().size(), vorStorno);

  // Sign-in refused (the Post's own words in the log), and missing access
  // data named before any request.
  Credentials falsch = t.repo.DecryptCredentials(c);
  falsch.ClientID = "falsch";
  std::string protokoll;
  log::setSink([&](std::string_view z) { protokoll += std::string(z); });
  try {
    NewPostInternetmarkeAdapter(c, falsch, Settings{})->Test(t.kontext());
    ADD_FAILURE();
  } catch (const APIError& x) {
    EXPECT_EQ(x.StatusCode, 401);
    EXPECT_NE(std::string(x.what()).find("Anmeldung abgelehnt – Client-ID/-Secret oder Zugang zur Portokasse prüfen."),
              std::string::npos);
    EXPECT_EQ(std::string(x.what()).find("invalid client"), std::string::npos) << x.what();
  }
  log::setSink(nullptr);
  EXPECT_NE(protokoll.find("Unauthorized – invalid client"), std::string::npos) << protokoll;
  Credentials leer;
  // The application's credentials are there, but neither user nor password of the account the
  // stamps are paid from.
  leer.ClientID = "app";
  leer.ClientSecret = "s";
  try {
    NewPostInternetmarkeAdapter(c, leer, Settings{})->Test(t.kontext());
    ADD_FAILURE();
  } catch (const APIError& x) {
    EXPECT_NE(std::string(x.what()).find("Anmeldedaten der Portokasse (E-Mail-Adresse und Passwort) fehlen"), std::string::npos);
  }
}

// The stamp products carry their maximum weights into every connection.
TEST(Internetmarke, HoechstgewichteDerPreisliste) {
  Connection c;
  c.APIType = "dp_internetmarke";
  // The connection has no settings stored, so the limit of 1 kg for product 31 can only come from
  // the product list. 1.0006 kg counts as 1001 g and is above it.
  const Settings s = SettingsDerVerbindung(c);
  EXPECT_EQ(s.HoechstgewichtProdukt("31"), 1);
  EXPECT_THROW(pruefeHoechstgewicht("", "31", c.Info().Products, 1.0006, s), Invalid);
  EXPECT_NO_THROW(pruefeHoechstgewicht("", "31", c.Info().Products, 1.0, s));
  EXPECT_EQ(c.Info().Products.front().Label, "Standardbrief (bis 20 g)");
  EXPECT_EQ(c.Info().LabelFormats.size(), 13u);
}

}  // namespace
}  // namespace kh::shipping

namespace kh::shipping {
namespace {

// DHL's 403 for an application without the product in that environment.
TEST(DHLParcelDE, KeinProduktInDerSandbox) {
  Versand t;
  ConnectionInput in;
  in.BetriebID = t.betrieb;
  in.Name = "DHL Test";
  in.APIType = "dhl_parcel_de";
  in.IsActive = true;
  in.Sandbox = true;
  in.BaseURL = "http://127.0.0.1:" + std::to_string(t.port) + "/parcel/de/shipping/v2";
  // The fake answers this key with 403. The message then has to go beyond the status and tell the
  // user which product the application needs on the sandbox.
  in.Creds.APIKey = "falsch";
  in.Creds.Username = "u";
  in.Creds.Password = "p";
  in.Einstellungen.BillingNumber = "33333333330101";
  const Connection c = t.repo.GetConnection(t.repo.SaveConnection(0, in));
  IssueRequest r = t.anfrage();
  r.Verbindung = &c;
  r.Paket.WeightKg = 1;
  try {
    IssueLabel(t.repo, t.kontext(), t.uploads, r);
    ADD_FAILURE();
  } catch (const APIError& e) {
    EXPECT_EQ(e.StatusCode, 403);
    EXPECT_NE(e.Message.find("Sandbox"), std::string::npos) << e.Message;
    EXPECT_NE(e.Message.find("Customer (Integration) Testing"), std::string::npos) << e.Message;
  }
  EXPECT_EQ(t.zeilen(), 0);
  // The path DHL gives for a field is translated into words a user can place on the form.
  EXPECT_EQ(dhlFeldname("shipments[0].consignee.postalCode"), "Empfänger PLZ");
  // The second argument is mustEncode. "zpl2" is no paper size, so the print format falls back to
  // 910-300-700, whereas "A4" is passed on with PDF. The comparison fixes the order of the
  // parameters too.
  EXPECT_EQ(dhlOrderQuery(false, false, "zpl2"),
            "docFormat=ZPL2&includeDocs=include&mustEncode=false&printFormat=910-300-700&validate=false");
  EXPECT_EQ(dhlOrderQuery(false, true, "A4"),
            "docFormat=PDF&includeDocs=include&mustEncode=true&printFormat=A4&validate=false");
  EXPECT_TRUE(dhlNichtLeitcodierbar({"Address cannot be encoded"}));
}

}  // namespace
}  // namespace kh::shipping

namespace kh::shipping {
namespace {

// The pre-check through the DHL fake: the cleaned recipient comes back on
// every way out; the carrier checks without a label; an address refusal is
// a result, any other refusal an error.
TEST(Vorabpruefung, DHLPrueftOhneEtikett) {
  Versand t;
  const Address anna{"Anna Beispiel", "", "", "Lindenallee 5", "", "10115", "Berlin", "DE", "", ""};

  // Without a connection there is an error, yet the recipient still comes back split into street
  // and number. Callers can therefore show the cleaned address in any case.
  auto ohne = PruefeAnschrift(t.repo, t.kontext(), nullptr, &t.stamm, "", "", anna);
  EXPECT_EQ(ohne.FehlerText(), "keine Paketdienst-Schnittstelle gewählt");
  EXPECT_EQ(ohne.Empfaenger.Street, "Lindenallee");
  EXPECT_EQ(ohne.Empfaenger.HouseNo, "5");
  EXPECT_TRUE(ohne.Befund.Geaendert());

  Address unvollstaendig = anna;
  // A missing postcode is found by the local check. That is a result with OK false and one note,
  // not an error, and the carrier is not asked.
  unvollstaendig.Zip.clear();
  auto halb = PruefeAnschrift(t.repo, t.kontext(), &t.verbindung, &t.stamm, "", "", unvollstaendig);
  ASSERT_TRUE(halb.Pruefung) << halb.FehlerText();
  EXPECT_FALSE(halb.Pruefung->OK);
  ASSERT_EQ(halb.Pruefung->Hinweise.size(), 1u);
  EXPECT_NE(halb.Pruefung->Hinweise[0].find("PLZ"), std::string::npos) << halb.Pruefung->Hinweise[0];
  EXPECT_TRUE(t.anfragen().empty()) << "the carrier was asked for an incomplete address";

  struct Fall {
    // "leit" expects the mark for an address that cannot be routed, and "fehler" that the check
    // itself fails and gives no result.
    std::string strasse, ort, produkt;
    bool ok, leit;
    std::string hinweis;  // part of the first note; empty: no note
    bool fehler;
  };
  // A note does not by itself mean refusal: the short street is accepted with a warning. An
  // unknown town and an unroutable one are results too, while product V99 fails for a reason that
  // has nothing to do with the address and so ends as an error.
  const std::vector<Fall> faelle{
      {"Lindenallee 5", "Berlin", "", true, false, "", false},
      {"Weg 3", "Berlin", "", true, false, "Straße sehr kurz.", false},
      {"Lindenallee 5", "Nirgendwo", "", false, false, "Ort unbekannt.", false},
      {"Lindenallee 5", "Ohneleit", "", false, true, "Die Adresse ist nicht leitcodierbar.", false},
      {"Lindenallee 5", "Berlin", "V99", false, false, "", true},
  };
  for (const auto& f : faelle) {
    Address a = anna;
    a.Street = f.strasse;
    a.City = f.ort;
    auto e = PruefeAnschrift(t.repo, t.kontext(), &t.verbindung, &t.stamm, f.produkt, "", a);
    SCOPED_TRACE(f.ort + " " + f.strasse + " " + f.produkt);
    EXPECT_EQ(e.Empfaenger.City, f.ort);
    if (f.fehler) {
      EXPECT_FALSE(e.Pruefung);
      EXPECT_NE(e.FehlerText().find("Das Produkt ist nicht gebucht."), std::string::npos) << e.FehlerText();
      EXPECT_FALSE(e.OhneVorabpruefung());
      // There is no result to look into after an error; the checks below read through the
      // optional.
      continue;
    }
    ASSERT_TRUE(e.Pruefung) << e.FehlerText();
    EXPECT_EQ(e.Pruefung->OK, f.ok);
    EXPECT_EQ(e.Pruefung->NichtLeitcodierbar, f.leit);
    if (f.hinweis.empty()) {
      EXPECT_TRUE(e.Pruefung->Hinweise.empty());
    } else {
      ASSERT_FALSE(e.Pruefung->Hinweise.empty());
      EXPECT_NE(e.Pruefung->Hinweise[0].find(f.hinweis), std::string::npos) << e.Pruefung->Hinweise[0];
    }
  }
  const auto a = t.anfragen();
  ASSERT_EQ(a.size(), faelle.size());
  for (const auto& x : a) {
    const std::string pfad(x.at("path").as_string());
    // validate=true asks for a check without a label. mustEncode is set here although this
    // connection is not strict about routing, because the check is meant to find out whether the
    // address can be routed.
    EXPECT_NE(pfad.find("validate=true"), std::string::npos) << pfad;
    EXPECT_NE(pfad.find("mustEncode=true"), std::string::npos) << pfad;
    const auto body = boost::json::parse(x.at("body").as_string()).as_object();
    EXPECT_DOUBLE_EQ(body.at("shipments").as_array()[0].at("details").at("weight").at("value").to_number<double>(), 2);
  }
  EXPECT_EQ(t.zeilen(), 0) << "a check made a shipment";

  // Without a default weight the check sends 1 kg.
  Versand leicht(0);
  // The result alone would not show which weight was used, so the request at the fake of this
  // second fixture is read as well.
  ASSERT_TRUE(PruefeAnschrift(leicht.repo, leicht.kontext(), &leicht.verbindung, &leicht.stamm, "", "", anna).Pruefung);
  const auto l = leicht.anfragen();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_DOUBLE_EQ(boost::json::parse(l[0].at("body").as_string())
                       .at("shipments").as_array()[0].at("details").at("weight").at("value").to_number<double>(),
                   1);

  // Another carrier cannot check in advance: the fixed error, the cleaned address still there.
  ConnectionInput in;
  in.BetriebID = t.betrieb;
  in.Name = "DPD";
  in.APIType = "dpd_cloud";
  in.IsActive = true;
  in.BaseURL = "http://127.0.0.1:" + std::to_string(t.port) + "/api/v1";
  in.Creds.PartnerName = "partner";
  in.Creds.PartnerToken = "pt";
  in.Creds.Username = "cloud";
  in.Creds.Password = "ut";
  const Connection dpd = t.repo.GetConnection(t.repo.SaveConnection(0, in));
  auto d = PruefeAnschrift(t.repo, t.kontext(), &dpd, &t.stamm, "", "", anna);
  EXPECT_TRUE(d.OhneVorabpruefung());
  EXPECT_EQ(d.FehlerText(), "diese Schnittstelle kann Anschriften nicht vorab prüfen");
  EXPECT_EQ(d.Empfaenger.HouseNo, "5");
  EXPECT_FALSE(IstStrengeLeitcodierung(t.repo, &dpd));
  EXPECT_FALSE(IstStrengeLeitcodierung(t.repo, nullptr));
}

TEST(Vorabpruefung, ProduktProfilUndStrengeLeitcodierung) {
  Settings ohne;
  ohne.Product = "V01PAK";
  // Without profiles a given profile key is dropped and the product comes from the settings,
  // unless the call names one.
  EXPECT_EQ(produktFuerPruefung("gross", "", ohne), (std::pair<std::string, std::string>{"", "V01PAK"}));
  EXPECT_EQ(produktFuerPruefung("", "V62KP", ohne), (std::pair<std::string, std::string>{"", "V62KP"}));
  Settings mit = ohne;
  // The default profile is second in the list on purpose: taking simply the first would give
  // "klein" and fail the next check.
  mit.ProductProfiles = {{"klein", "Klein", "V62KP", "", "", false, 0}, {"std", "Standard", "V01PAK", "", "", true, 0}};
  EXPECT_EQ(produktFuerPruefung("", "", mit), (std::pair<std::string, std::string>{"std", "V01PAK"}));
  EXPECT_EQ(produktFuerPruefung("klein", "", mit), (std::pair<std::string, std::string>{"klein", "V62KP"}));
  // A product named in the call wins over the profile's own, while the profile key is kept.
  EXPECT_EQ(produktFuerPruefung("klein", "V53WPAK", mit), (std::pair<std::string, std::string>{"klein", "V53WPAK"}));

  Versand t;
  EXPECT_FALSE(IstStrengeLeitcodierung(t.repo, &t.verbindung));
  ConnectionInput in;
  in.BetriebID = t.betrieb;
  in.Name = "DHL streng";
  in.APIType = "dhl_parcel_de";
  in.IsActive = true;
  in.BaseURL = "http://127.0.0.1:" + std::to_string(t.port) + "/parcel/de/shipping/v2";
  in.Creds.APIKey = "k";
  in.Creds.Username = "user";
  in.Creds.Password = "pass";
  in.Einstellungen.BillingNumber = "33333333330101";
  // This setting is what makes the connection strict; the fixture's connection of the same type
  // does not have it.
  in.Einstellungen.Set("must_encode", "1");
  const Connection streng = t.repo.GetConnection(t.repo.SaveConnection(0, in));
  EXPECT_TRUE(IstStrengeLeitcodierung(t.repo, &streng));
}

// Address problems: stored cut to the column, listed until a label exists,
// with the local clean-up as the suggested correction.
void anschriftprobleme(Versand& t) {
  // The column may be NULL, which counts as empty here, so it does not matter in which of the two
  // ways a problem is cleared.
  auto problem = [&](int64_t id) {
    auto r = t.db.queryRow("SELECT COALESCE(`shipping_address_issue`, '') FROM `documents` WHERE `id` = ?", {id});
    return r.get<std::string>(0);
  };
  // 600 characters become 499 and the ellipsis, 500 in all. A text of exactly 500 is stored
  // unchanged, and one of blanks only clears the problem, which leaves the fixture's own document
  // out of the list below.
  SetzeBelegAnschriftProblem(t.db, t.beleg, std::string(600, 'x'));
  EXPECT_EQ(problem(t.beleg), std::string(499, 'x') + "…");
  SetzeBelegAnschriftProblem(t.db, t.beleg, std::string(500, 'y'));
  EXPECT_EQ(problem(t.beleg), std::string(500, 'y'));
  SetzeBelegAnschriftProblem(t.db, t.beleg, "  ");
  EXPECT_EQ(problem(t.beleg), "");
  EXPECT_NO_THROW(SetzeBelegAnschriftProblem(t.db, 0, "egal"));
  EXPECT_NO_THROW(SetzeBelegVersandanschrift(t.db, 0, Address{}));

  auto beleg = [&](const std::string& nr, const std::string& datum, int ausgeschlossen) {
    const int64_t id = t.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                                 "`document_date`, `shipping_excluded`) VALUES (?, 'invoice', ?, ?, ?)",
                                 {t.betrieb, nr, datum, ausgeschlossen})
                           .lastInsertId;
    SetzeBelegAnschriftProblem(t.db, id, "Ort unbekannt");
    return id;
  };
  // Writes a shipment row directly, without the carrier, as only its status matters for the list.
  auto sendung = [&](int64_t beleg, const std::string& status) {
    t.db.exec("INSERT INTO `shipping_shipments` (`betrieb_id`, `carrier_id`, `document_id`, `status`, `recipient_name1`, "
              "`recipient_street`, `recipient_zip`, `recipient_city`) VALUES (?, ?, ?, ?, 'E', 'S', '1', 'O')",
              {t.betrieb, t.verbindungID, beleg, status});
  };
  // A cancelled label does not settle the problem, so RE-2 stays listed. RE-3 has a created label
  // and RE-4 is excluded from shipping, so both drop out. What remains is RE-5 and then RE-2,
  // newest first.
  const int64_t storniert = beleg("RE-2", "2026-03-02", 0);
  sendung(storniert, "cancelled");
  sendung(beleg("RE-3", "2026-03-03", 0), "created");
  beleg("RE-4", "2026-03-04", 1);
  const int64_t neu = beleg("RE-5", "2026-03-05", 0);
  // RE-5 has the house number in the street field, so the clean-up finds something to correct and
  // there is a suggestion. The address of RE-2 below is already split and gives none.
  SetzeBelegVersandanschrift(t.db, neu, Address{"Anna Beispiel", "", "", "Lindenallee 5", "", "10115", "Berlin", "DE", "", ""});
  SetzeBelegVersandanschrift(t.db, storniert,
                             Address{"Bert Muster", "", "", "Ringstraße", "7", "34117", "Kassel", "DE", "", ""});

  const auto liste = BelegeMitAnschriftProblem(t.db, nullptr, {t.betrieb}, true);
  ASSERT_EQ(liste.size(), 2u);
  EXPECT_EQ(liste[0].DocumentNumber, "RE-5");
  EXPECT_EQ(liste[0].DocumentDate, "2026-03-05");
  EXPECT_EQ(liste[0].Issue, "Ort unbekannt");
  EXPECT_EQ(liste[0].Recipient.Source, "correction");
  EXPECT_TRUE(liste[0].HatVorschlag());
  EXPECT_EQ(liste[0].Vorschlag.Street, "Lindenallee");
  EXPECT_EQ(liste[0].Vorschlag.HouseNo, "5");
  EXPECT_EQ(liste[1].DocumentNumber, "RE-2");
  EXPECT_FALSE(liste[1].HatVorschlag());
  // With the restriction on, an empty list of businesses means none of them, not all. With it off
  // the list is ignored and both documents appear.
  EXPECT_TRUE(BelegeMitAnschriftProblem(t.db, nullptr, {}, true).empty());
  EXPECT_TRUE(BelegeMitAnschriftProblem(t.db, nullptr, {t.betrieb + 1}, true).empty());
  EXPECT_EQ(BelegeMitAnschriftProblem(t.db, nullptr, {}, false).size(), 2u);

  SetzeBelegVersandanschrift(t.db, neu, std::nullopt);
  EXPECT_EQ(t.db.queryRow("SELECT COUNT(*) FROM `documents` WHERE `id` = ? AND `shipping_recipient` IS NULL", {neu})
                .get<int64_t>(0),
            1);
}

TEST(Anschriftprobleme, MerkenListenUndVorschlagen) {
  Versand t;
  anschriftprobleme(t);
}

TEST(Anschriftprobleme, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  Versand t(2, &srv);
  anschriftprobleme(t);
}

}  // namespace
}  // namespace kh::shipping

namespace kh::shipping {
namespace {

// 300 labels asked for one after another, the process killed at 100
// random moments: every label the carrier issued is recorded with its file,
// or still pending (listed for the user), or was taken back at the carrier;
// no recorded label lacks its file and no document has two.
// Killed at 160 random moments, 100 runs issuing single labels, 60
// batches in chunks of five: each label the carrier issued is recorded
// with its file (the carrier's bytes), or pending and listed, or taken back;
// no document ends with two labels.
TEST(Paketscheine, AbsturzBeliebig) {
  Versand t;
  // Adds a document and returns its id. It works on the fixture's handle in the parent process.
  const auto neuerBeleg = [&](const std::string& nr) {
    return t.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`) "
                     "VALUES (?, 'invoice', ?, '2026-03-01')",
                     {t.betrieb, nr})
        .lastInsertId;
  };
  // A killed batch may leave the rest of its chunk pending, so the batch
  // runs draw from documents of their own.
  std::vector<int64_t> einzeln, gestapelt;
  for (int i = 0; i < 300; ++i) einzeln.push_back(neuerBeleg("AB-" + std::to_string(i)));
  for (int i = 0; i < 600; ++i) gestapelt.push_back(neuerBeleg("ST-" + std::to_string(i)));
  // The children open the database by this path, and the number of entries in the fake's label
  // file tells how many labels the carrier has issued so far.
  const std::string pfad = t.dir.file("v.db"), ausgegeben = t.dir.file("anfragen.jsonl") + ".labels";
  constexpr size_t kTeil = 5;
  // A few labels first, the first one untimed (it sets up the connection),
  // then one chunk: the kills spread over twice the time of one label (a
  // chunk) after the carrier issued the run's first one, so that on a
  // loaded machine they still reach past the synced files and the
  // completing commit. The documents leave room for the labels that a quiet
  // moment completes.
  constexpr int kVorab = 4;
  // Lower bounds for the spread of the kill moments, 12 ms for single labels and 30 ms for
  // batches; the measured times below can only raise them.
  std::chrono::microseconds streuung(12000), stapelStreuung(30000);
  {
    Repository repo(db::openSQLite(pfad), kVersandKey);
    IssueRequest r = t.anfrage();
    auto anfang = std::chrono::steady_clock::now();
    for (int i = 0; i < kVorab; ++i) {
      // The clock starts again at the second label, so three of the four are timed. Twice their
      // total divided by three is twice the time of one: 30 ms for the three give a spread of 20
      // ms.
      if (i == 1) anfang = std::chrono::steady_clock::now();
      r.DocumentID = neuerBeleg("AB-V" + std::to_string(i));
      IssueLabel(repo, t.kontext(), t.uploads, r);
    }
    auto jetzt = std::chrono::steady_clock::now();
    streuung = std::max(streuung, 2 * std::chrono::duration_cast<std::chrono::microseconds>(jetzt - anfang) / (kVorab - 1));
    std::vector<IssueRequest> teil(kTeil, r);
    for (size_t i = 0; i < kTeil; ++i) teil[i].DocumentID = neuerBeleg("ST-V" + std::to_string(i));
    anfang = std::chrono::steady_clock::now();
    for (const auto& e : IssueLabels(repo, t.kontext(), t.uploads, teil, kTeil)) ASSERT_TRUE(e.Sendung);
    jetzt = std::chrono::steady_clock::now();
    stapelStreuung = std::max(stapelStreuung, 2 * std::chrono::duration_cast<std::chrono::microseconds>(jetzt - anfang));
  }
  // A fixed seed repeats the drawn delays from run to run; where exactly a kill lands still
  // depends on the machine.
  std::mt19937 rng(4343);
  int getoetet = 0;
  for (int runde = 0; runde < 160; ++runde) {
    // Rounds 5, 6 and 7 of each eight are batches, which makes 60 of the 160, and the other 100
    // issue single labels.
    const bool stapel = runde % 8 >= 5;
    // Noted before the child starts: the kill is held back until the fake has issued one more
    // label than this, so that it falls into the steps after the carrier's answer.
    const size_t vorher = testutil::zeilenZahl(ausgegeben);
    const int status = testutil::kindGeforktAbschiessen(
        [&] {
          // Each child opens a database connection of its own. One inherited through the fork
          // would be shared with the parent and could not be used by both.
          Repository repo(db::openSQLite(pfad), kVersandKey);
          IssueRequest r = t.anfrage();
          std::vector<IssueRequest> offen;
          for (int64_t b : stapel ? gestapelt : einzeln) {
            // Skips documents that have a shipment not cancelled or a claim. Claims left by killed
            // runs stay in place, so a document whose label is in doubt is not tried again and the
            // final count can find it.
            if (repo.DB.queryRow("SELECT (SELECT COUNT(*) FROM `shipping_shipments` WHERE `document_id` = ? AND "
                                 "`status` <> 'cancelled') + (SELECT COUNT(*) FROM `shipping_label_claims` WHERE "
                                 "`document_id` = ?)",
                                 {b, b})
                    .get<int64_t>(0) > 0)
              continue;
            r.DocumentID = b;
            // A single run buys at once, while a batch run gathers its documents first and buys
            // after the loop. In a single run the list stays empty and the call after the loop has
            // nothing to do.
            if (stapel) offen.push_back(r);
            else IssueLabel(repo, t.kontext(), t.uploads, r);
          }
          IssueLabels(repo, t.kontext(), t.uploads, offen, kTeil);
        },
        [&] { return testutil::zeilenZahl(ausgegeben) > vorher; }, stapel ? stapelStreuung : streuung, rng);
    // Only a child ended by a signal counts. One that worked through its documents before the kill
    // came says nothing about a crash.
    if (WIFSIGNALED(status)) ++getoetet;
  }
  EXPECT_GT(getoetet, 80) << "the runs ended by themselves instead of being killed";

  std::map<std::string, std::string> fake;  // tracking number → label bytes
  {
    std::ifstream in(ausgegeben);
    for (std::string z; std::getline(in, z);) {
      const auto o = boost::json::parse(z).as_object();
      fake[std::string(o.at("shipmentNo").as_string())] = *base64Decode(std::string(o.at("b64").as_string()));
    }
  }
  std::set<std::string> zurueck;
  for (const auto& a : t.anfragen())
    if (a.at("method").as_string() == "DELETE") {
      const std::string p(a.at("path").as_string());
      // The number is what follows "shipment=", nine characters long, up to the end of the path.
      zurueck.insert(p.substr(p.find("shipment=") + 9));
    }
  std::set<std::string> erfasst;
  size_t erfasstImStapel = 0;
  // Goes through the created shipments only. Each must have its file, the carrier must have issued
  // its number, and the bytes must be the carrier's own. The prefix of the document number tells
  // single and batch labels apart.
  for (const auto& z : t.db.query("SELECT s.`id`, d.`document_number` FROM `shipping_shipments` s JOIN `documents` d "
                                  "ON d.`id` = s.`document_id` WHERE s.`status` = 'created'")) {
    const Shipment s = GetShipment(t.db, z.get<int64_t>(0));
    const LabelDatei d = LabelFile(s, t.uploads);
    ASSERT_TRUE(d.Vorhanden) << "Sendung " << s.ID << " ohne Datei";
    ASSERT_TRUE(fake.count(*s.TrackingNumber)) << *s.TrackingNumber;
    EXPECT_EQ(lesen(d.Pfad), fake[*s.TrackingNumber]) << *s.TrackingNumber;
    erfasst.insert(*s.TrackingNumber);
    erfasstImStapel += startsWith(z.get<std::string>(1), "ST-");
  }
  size_t offen = 0;
  // What remains are labels the carrier issued that are neither recorded nor taken back. Each of
  // them needs a claim to be noticed by, so they may not outnumber the claims; there can be more
  // claims, as some were made before the carrier was asked.
  for (const auto& [nr, _] : fake)
    if (!erfasst.count(nr) && !zurueck.count(nr)) ++offen;
  const int64_t vorgemerkt = t.db.queryRow("SELECT COUNT(*) FROM `shipping_label_claims`").get<int64_t>(0);
  EXPECT_LE(int64_t(offen), vorgemerkt) << "labels issued at the carrier that nobody here knows of";
  // Puts created labels and open claims together and looks for a document that occurs twice. UNION
  // ALL keeps repeated ids; a plain UNION would merge them and the count could never exceed one.
  EXPECT_EQ(t.db.queryRow("SELECT COUNT(*) FROM (SELECT `document_id` FROM (SELECT `document_id` FROM "
                          "`shipping_shipments` WHERE `status` = 'created' UNION ALL SELECT `document_id` FROM "
                          "`shipping_label_claims`) y GROUP BY `document_id` HAVING COUNT(*) > 1) x")
                .get<int64_t>(0),
            0);
  // The labels made before the first kill, four single and one chunk of five, are added to the
  // bounds, so that they alone cannot pass for progress of the killed runs.
  EXPECT_GT(erfasst.size() - erfasstImStapel, 50u + kVorab) << "the single runs made too little progress";
  EXPECT_GT(erfasstImStapel, 25u + kTeil) << "the batch runs made too little progress";
  std::printf("%d Abbrüche, %zu Paketscheine erfasst (%zu im Stapel), %zu storniert, %lld vorgemerkt, Streuung %lld "
              "/ %lld µs\n",
              getoetet, erfasst.size(), erfasstImStapel, zurueck.size(), static_cast<long long>(vorgemerkt),
              static_cast<long long>(streuung.count()), static_cast<long long>(stapelStreuung.count()));
}

}  // namespace
}  // namespace kh::shipping

namespace kh::shipping {
namespace {

// A carrier over HTTPS whose certificate comes from a CA of the test's own:
// trusted through the context's CA file, refused without it (and nothing is
// left of the refused label).
TEST(Paketscheine, HTTPSMitEigenerCA) {
  Versand t;
  const std::string d = t.dir.path().string();
  // Leaves the CA certificate and the server's certificate and key in the folder; the fake and the
  // context below use them from there.
  ASSERT_TRUE(testutil::eigeneCAAnlegen(d)) << "openssl";
  testutil::Prozess tls;
  const int port = testutil::freierPort();
  const char* src = std::getenv("KH_SOURCE_DIR");
  // A second fake beside the fixture's own: the certificate and key as further arguments make it
  // speak HTTPS. It logs to a file of its own, so its requests are counted apart.
  tls.starten({"/usr/bin/python3", std::string(src ? src : ".") + "/src/shipping/testdaten/fake_carrier.py",
               std::to_string(port), d + "/tls.jsonl", d + "/srv.pem", d + "/srv.key"},
              d + "/tls.log");
  for (int i = 0; i < 100 && !testutil::erreichbar(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ConnectionInput in;
  in.BetriebID = t.betrieb;
  in.Name = "DHL TLS";
  in.APIType = "dhl_parcel_de";
  in.IsActive = true;
  in.BaseURL = "https://127.0.0.1:" + std::to_string(port) + "/parcel/de/shipping/v2";
  in.Creds.APIKey = "schluessel";
  in.Creds.Username = "user";
  in.Creds.Password = "pass";
  in.Einstellungen.BillingNumber = "33333333330101";
  in.Einstellungen.DefaultWeightKg = 1;
  const Connection c = t.repo.GetConnection(t.repo.SaveConnection(0, in));
  IssueRequest r = t.anfrage();
  r.Verbindung = &c;

  Kontext ohne = t.kontext();
  try {
    IssueLabel(t.repo, ohne, t.uploads, r);
    ADD_FAILURE() << "a certificate of an unknown CA was accepted";
  } catch (const std::exception& e) {
    // The refusal has to read as a failed connection. The handshake ends before any request is
    // sent, so there is no label that would have to be taken back.
    EXPECT_NE(std::string(e.what()).find("Verbindung fehlgeschlagen"), std::string::npos) << e.what();
  }
  EXPECT_EQ(t.zeilen(), 0);

  Kontext mit = t.kontext();
  // The CA is trusted for this context only; the request itself is the same as the one refused
  // above.
  mit.CAFile = d + "/ca.pem";
  const Shipment s = IssueLabel(t.repo, mit, t.uploads, r);
  EXPECT_EQ(s.Status, "created");
  EXPECT_TRUE(LabelFile(s, t.uploads).Vorhanden);
  std::ifstream rein(d + "/tls.jsonl");
  size_t n = 0;
  for (std::string z; std::getline(rein, z);) ++n;
  EXPECT_EQ(n, 1u) << "the refused handshake reached the fake's handler";
}

}  // namespace
}  // namespace kh::shipping

namespace kh::shipping {
namespace {

// The text of the exception thrown by f, or empty when there was none.
std::string fehlerVon(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// First column of the first row as a number, for the counts below.
int64_t zahl(const db::DB& db, const std::string& sql, const db::Params& p = {}) {
  return db.queryRow(sql, p).get<int64_t>(0);
}

// A claim of a document as a killed process leaves it, made the given time ago.
int64_t liegengebliebenerVorgang(Versand& t, int64_t beleg, std::chrono::seconds alter) {
  // The row is written directly and not through IssueLabel, so no work of this process holds it,
  // just as after a crash. Only its age then decides whether it still counts as running.
  return t.db
      .exec("INSERT INTO `shipping_label_claims` (`betrieb_id`, `carrier_id`, `document_id`, `reference`, "
            "`recipient_name1`, `recipient_street`, `recipient_zip`, `recipient_city`, `created_at`) VALUES (?, ?, ?, "
            "'RE-1', 'Anna Beispiel', 'Lindenallee', '10115', 'Berlin', ?)",
            {t.betrieb, t.verbindungID, beleg, uhr::zeitText(uhr::jetzt() - alter, "%Y-%m-%d %H:%M:%S")})
      .lastInsertId;
}

// A DPD connection with a default weight of 1 kg, so that requests can go without one. DPD is used
// where a carrier without a cancel call or without parcel numbers is needed.
Connection dpdCloud(Versand& t) {
  ConnectionInput in;
  in.BetriebID = t.betrieb;
  in.Name = "DPD";
  in.APIType = "dpd_cloud";
  in.IsActive = true;
  in.BaseURL = "http://127.0.0.1:" + std::to_string(t.port) + "/api/v1";
  in.Creds.PartnerName = "partner";
  in.Creds.PartnerToken = "pt";
  in.Creds.Username = "cloud";
  in.Creds.Password = "ut";
  in.Einstellungen.DefaultWeightKg = 1;
  return t.repo.GetConnection(t.repo.SaveConnection(0, in));
}

// A label attempt whose process ended blocks its document only while it
// could still be running: a claim older than a label's deadline that no
// work here holds becomes an aborted shipment (when the document is opened,
// when it is claimed again, and at start whatever its age), and the next
// label succeeds. A cancellation left on its way goes back to created.
// Attempts refused leave no row and use up no shipment number.
void abgebrocheneVorgaenge(Versand& t) {
  // Five seconds old and so well within the 60 s a label may take. The document stays blocked, and
  // the clean-up has to leave the claim alone although nothing here works on it.
  const int64_t jung = liegengebliebenerVorgang(t, t.beleg, std::chrono::seconds(5));
  EXPECT_EQ(fehlerVon([&] { IssueLabel(t.repo, t.kontext(), t.uploads, t.anfrage()); }),
            "für diesen Beleg wird gerade ein Paketschein erstellt – bitte einen Moment warten");
  EXPECT_TRUE(t.anfragen().empty()) << "the carrier was asked although a label may be on its way";
  EXPECT_EQ(VerwaisteVorgaengeAbschliessen(t.db, {.DocumentIDs = {t.beleg}}).Abgebrochen, 0);
  EXPECT_EQ(t.zeilen(), 0);

  // Older than a label may take: aborted when the document is opened.
  t.db.exec("UPDATE `shipping_label_claims` SET `created_at` = ? WHERE `id` = ?",
            {uhr::zeitText(uhr::jetzt() - kLabelFrist - std::chrono::seconds(1), "%Y-%m-%d %H:%M:%S"), jung});
  // One second past the deadline: the claim becomes a shipment with status error. Recipient and
  // reference are carried over from the claim, so the user can see which attempt is meant.
  EXPECT_EQ(VerwaisteVorgaengeAbschliessen(t.db, {.DocumentIDs = {t.beleg}}).Abgebrochen, 1);
  ShipmentFilter f;
  f.DocumentID = t.beleg;
  auto l = ListShipments(t.db, f);
  ASSERT_EQ(l.Total, 1);
  EXPECT_EQ(l.Rows[0].Status, "error");
  EXPECT_EQ(l.Rows[0].ErrorMessage.value_or(""), kAbgebrochenText);
  EXPECT_EQ(l.Rows[0].Recipient.City, "Berlin");
  EXPECT_EQ(l.Rows[0].Reference.value_or(""), "RE-1");
  EXPECT_EQ(zahl(t.db, "SELECT COUNT(*) FROM `shipping_label_claims`"), 0);
  const Shipment erste = IssueLabel(t.repo, t.kontext(), t.uploads, t.anfrage());
  EXPECT_EQ(erste.Status, "created");

  // A dead claim met by the next claim of its document is taken the same way.
  const int64_t zweiterBeleg = t.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                                         "`document_date`) VALUES (?, 'invoice', 'RE-2', '2026-03-01')",
                                         {t.betrieb})
                                   .lastInsertId;
  // No clean-up is called for this document. IssueLabel itself has to notice the dead claim,
  // record it as aborted and then go on with its own.
  liegengebliebenerVorgang(t, zweiterBeleg, std::chrono::minutes(5));
  IssueRequest r = t.anfrage();
  r.DocumentID = zweiterBeleg;
  EXPECT_EQ(IssueLabel(t.repo, t.kontext(), t.uploads, r).Status, "created");
  EXPECT_EQ(zahl(t.db, "SELECT COUNT(*) FROM `shipping_shipments` WHERE `document_id` = ? AND `status` = 'error'",
                 {zweiterBeleg}),
            1);

  // At start nothing runs: a claim of a second ago is dead too.
  const int64_t dritterBeleg = t.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                                         "`document_date`) VALUES (?, 'invoice', 'RE-3', '2026-03-01')",
                                         {t.betrieb})
                                   .lastInsertId;
  // One second old, so the clean-up limited to the business leaves it. At start age does not
  // matter, and the same claim is closed.
  liegengebliebenerVorgang(t, dritterBeleg, std::chrono::seconds(1));
  EXPECT_EQ(VerwaisteVorgaengeAbschliessen(t.db, {.BetriebID = t.betrieb}).Abgebrochen, 0);
  // An older version claimed labels by a pending shipment: taken the same way.
  const int64_t alt = t.db.exec("INSERT INTO `shipping_shipments` (`betrieb_id`, `carrier_id`, `status`, "
                                "`recipient_name1`, `recipient_street`, `recipient_zip`, `recipient_city`) VALUES "
                                "(?, ?, 'pending', 'A', 'S', '1', 'O')",
                                {t.betrieb, t.verbindungID})
                          .lastInsertId;
  // Two: the claim of a second ago and the pending shipment, which is turned into an error in its
  // own row.
  EXPECT_EQ(VerwaisteVorgaengeAbschliessen(t.db, {.BeimStart = true}).Abgebrochen, 2);
  EXPECT_EQ(GetShipment(t.db, alt).Status, "error");

  // A cancellation left on its way: kept while it may run, then the label
  // counts as created again and can be cancelled.
  t.db.exec("UPDATE `shipping_shipments` SET `status` = 'cancelling', `cancelled_at` = ? WHERE `id` = ?",
            {uhr::jetztText(), erste.ID});
  EXPECT_EQ(VerwaisteVorgaengeAbschliessen(t.db, {.DocumentIDs = {t.beleg}}).StornosZurueck, 0);
  t.db.exec("UPDATE `shipping_shipments` SET `cancelled_at` = ? WHERE `id` = ?",
            {uhr::zeitText(uhr::jetzt() - kStornoFrist - std::chrono::seconds(1), "%Y-%m-%d %H:%M:%S"), erste.ID});
  // After 31 s the cancellation counts as given up. Whether the carrier took it is unknown, so the
  // label returns to created, where it can be cancelled once more.
  EXPECT_EQ(VerwaisteVorgaengeAbschliessen(t.db, {.DocumentIDs = {t.beleg}}).StornosZurueck, 1);
  EXPECT_EQ(CancelShipment(t.repo, t.kontext(), erste.ID, 0).Status, "cancelled");

  // Refused attempts: no row, and the next label takes the next number.
  const int64_t bisher = zahl(t.db, "SELECT MAX(`id`) FROM `shipping_shipments`");
  r.DocumentID = 0;
  r.Recipient.City = "Nirgendwo";
  EXPECT_THROW(IssueLabel(t.repo, t.kontext(), t.uploads, r), AnschriftFehler);
  // The town is valid again, so that the next refusal comes from the reference alone: for it the
  // fake sends a web page instead of data, as a carrier does during maintenance.
  r.Recipient.City = "Berlin";
  r.Paket.Reference = "wartung";
  EXPECT_EQ(fehlerVon([&] { IssueLabel(t.repo, t.kontext(), t.uploads, r); }), kWebseiteStattDaten);
  // Claims are kept in a table of their own, so failed attempts do not use up shipment ids and the
  // next label gets exactly the following one.
  EXPECT_EQ(zahl(t.db, "SELECT MAX(`id`) FROM `shipping_shipments`"), bisher);
  r.Paket.Reference = "R";
  EXPECT_EQ(IssueLabel(t.repo, t.kontext(), t.uploads, r).ID, bisher + 1);
  EXPECT_EQ(zahl(t.db, "SELECT COUNT(*) FROM `shipping_label_claims`"), 0);
}

TEST(Paketscheine, AbgebrocheneVorgaengeGebenDenBelegFrei) {
  Versand t;
  abgebrocheneVorgaenge(t);
}

TEST(Paketscheine, AbgebrocheneVorgaengeMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  Versand t(2, &srv);
  abgebrocheneVorgaenge(t);
}

// Two DPD labels without parcel number in the same second keep a file each
// with its own bytes; a label file's name is never taken again.
TEST(Paketscheine, JedesEtikettSeineDatei) {
  Versand t;
  const Connection c = dpdCloud(t);
  IssueRequest r = t.anfrage();
  r.Verbindung = &c;
  r.DocumentID = 0;
  // The fake leaves out the parcel number for this reference, so a file name cannot be built from
  // it. Two such labels made right after each other must still get different files.
  r.Paket.Reference = "ohnenummer";
  const Shipment a = IssueLabel(t.repo, t.kontext(), t.uploads, r);
  const Shipment b = IssueLabel(t.repo, t.kontext(), t.uploads, r);
  EXPECT_FALSE(a.TrackingNumber.has_value());
  ASSERT_TRUE(a.LabelPath && b.LabelPath);
  EXPECT_NE(*a.LabelPath, *b.LabelPath);
  std::vector<std::string> vomFake;
  {
    std::ifstream in(t.dir.file("anfragen.jsonl.labels"));
    for (std::string z; std::getline(in, z);)
      vomFake.push_back(*base64Decode(std::string(boost::json::parse(z).at("b64").as_string())));
  }
  ASSERT_EQ(vomFake.size(), 2u);
  // Makes sure the fake sent different bytes for the two labels; with equal ones a file written
  // over by the other would go unnoticed.
  EXPECT_NE(vomFake[0], vomFake[1]);
  EXPECT_EQ(lesen(LabelFile(a, t.uploads).Pfad), vomFake[0]);
  EXPECT_EQ(lesen(LabelFile(b, t.uploads).Pfad), vomFake[1]);
  // Without a tracking number the download name uses the shipment's id, which is unique.
  EXPECT_EQ(LabelFile(a, t.uploads).Name, "Paketschein_DPD_paketschein-" + std::to_string(a.ID) + ".pdf");

  // A file already there under a label's name is left alone.
  uploadpath::Stapelablage ablage(t.uploads);
  // Creating under a name already taken fails instead of replacing the file, so the label stored
  // first keeps its bytes.
  EXPECT_THROW(ablage.Anlegen(*a.LabelPath, "fremd"), uploadpath::Vorhanden);
  EXPECT_EQ(lesen(LabelFile(a, t.uploads).Pfad), vomFake[0]);
}

// What the label bytes must be for the format asked for.
// A one-page PDF with a sound cross-reference table, as a carrier sends one.
std::string einseitigesPdf() {
  // The object numbers are the positions in this list plus one; the references 2 0 R, 3 0 R and 1
  // 0 R rely on that order.
  const std::vector<std::string> objekte = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 283 425] >>"};
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> stellen;
  for (size_t i = 0; i < objekte.size(); ++i) {
    stellen.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objekte[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  // Four entries for three objects, as object 0 is the head of the list of free ones and has to be
  // there.
  out += "xref\n0 4\n0000000000 65535 f \n";
  char z[32];
  for (size_t s : stellen) {
    // An entry has to be exactly 20 bytes long: ten digits of offset, a blank, five digits, a
    // blank, the letter, a blank and the newline. Readers jump to an entry by its position, so the
    // blank before the newline is needed.
    std::snprintf(z, sizeof z, "%010zu 00000 n \n", s);
    out += z;
  }
  return out + "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

TEST(Paketscheine, EtikettMangel) {
  struct Fall {
    // "angefragt" is the format asked for, "format" what the adapter reported and "bytes" what
    // came. The bytes decide: "zpl2" with a PDF is refused, while a sound PDF reported as "pdf" is
    // stored as "PDF".
    std::string angefragt, format, bytes, mangel, gespeichert;
  } faelle[] = {
      {"", "PDF", "GIF89a\x01\x00", "der Paketdienst lieferte kein PDF-Etikett, sondern ein GIF-Bild", ""},
      {"910-300-700", "PDF", "^XA^FDx^FS^XZ", "der Paketdienst lieferte kein PDF-Etikett, sondern ZPL-Druckbefehle", ""},
      {"ZPL", "ZPL", "^XA^FDx^FS^XZ\n", "", "ZPL"},
      {"zpl2", "PDF", "%PDF-1.4\n", "der Paketdienst lieferte kein ZPL-Etikett, sondern eine PDF-Datei", ""},
      {"PNG", "PNG", std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR", "", "PNG"},
      {"A6", "PDF", "<html><body>Fehler</body></html>",
       "der Paketdienst lieferte kein PDF-Etikett, sondern HTML- oder XML-Text", ""},
      {"A6", "PDF", "%PDF-1.4\nkaputt",
       "das PDF-Etikett des Paketdienstes ist unvollständig oder beschädigt und lässt sich nicht öffnen", ""},
      {"1", "pdf", einseitigesPdf(), "", "PDF"},
  };
  for (const auto& f : faelle) {
    LabelResult r;
    r.LabelFormat = f.format;
    r.Label = f.bytes;
    const std::string m = EtikettMangel(f.angefragt, r);
    EXPECT_EQ(m.substr(0, f.mangel.size()), f.mangel) << f.angefragt << " / " << f.bytes;
    // Needed beside the comparison above: there an empty expectation matches any message, so only
    // this check catches a sound label that is refused.
    EXPECT_EQ(m.empty(), f.mangel.empty()) << m;
    if (m.empty()) EXPECT_EQ(r.LabelFormat, f.gespeichert);
  }
}

// Labels that are not labels, and orders registered without a label: the
// carrier's order is cancelled there and the message says so; where it
// cannot be (DPD has no cancel call, the carrier refuses), an aborted
// shipment keeps its number for the user. No file, no created row.
TEST(Paketscheine, AuftragOhneBrauchbaresEtikett) {
  Versand t;
  const Connection dpd = dpdCloud(t);
  struct Fall {
    // "ref" picks the fake's answer, "storno" tells whether a cancel request goes out, and
    // "vermerkt" whether an aborted shipment is left behind. The second does not follow from the
    // first: for "ohneetikett-fest" the carrier is asked and refuses, so the row is still needed.
    const char* ref;
    const Connection* c;
    std::string anfang, ende;
    bool storno, vermerkt;
  } faelle[] = {
      {"gif", &t.verbindung, "der Paketdienst lieferte kein PDF-Etikett, sondern ein GIF-Bild – die beim Paketdienst "
                             "angelegte Sendung 0034",
       " wurde dort storniert.", true, false},
      {"ohneetikett", &t.verbindung, "Antwort enthält kein Etikett – die beim Paketdienst angelegte Sendung 0034",
       " wurde dort storniert.", true, false},
      {"ohneetikett-fest", &t.verbindung, "Antwort enthält kein Etikett – die beim Paketdienst angelegte Sendung 0034",
       " konnte dort nicht storniert werden (DHL: HTTP 404 - Anfrage abgelehnt); sie steht unter Versand › "
       "Sendungen als „abgebrochen“ – bitte beim Paketdienst stornieren",
       true, true},
      {"ohnepdf", &dpd, "Antwort enthält kein Etikett – die beim Paketdienst angelegte Sendung 0150",
       " lässt sich über diese Schnittstelle nicht stornieren; sie steht unter Versand › Sendungen als "
       "„abgebrochen“ – bitte beim Paketdienst stornieren, falls sie dort Kosten verursacht",
       false, true},
  };
  for (const auto& f : faelle) {
    IssueRequest r = t.anfrage();
    r.Verbindung = f.c;
    r.DocumentID = 0;
    r.Paket.Reference = f.ref;
    const size_t vorher = t.anfragen().size();
    const std::string m = fehlerVon([&] { IssueLabel(t.repo, t.kontext(), t.uploads, r); });
    EXPECT_TRUE(startsWith(m, f.anfang)) << f.ref << ": " << m;
    EXPECT_TRUE(endsWith(m, f.ende)) << f.ref << ": " << m;
    const auto a = t.anfragen();
    // The order and its cancellation make two requests, while DPD gets the order alone.
    EXPECT_EQ(a.size() - vorher, f.storno ? 2u : 1u) << f.ref;
    if (f.storno) EXPECT_EQ(a.back().at("method").as_string(), "DELETE") << f.ref;
    const auto z = t.db.queryOpt("SELECT `status`, COALESCE(`tracking_number`, ''), `error_message` FROM "
                                 "`shipping_shipments` WHERE `reference` = ?",
                                 {std::string(f.ref)});
    EXPECT_EQ(z.has_value(), f.vermerkt) << f.ref;
    if (z) {
      EXPECT_EQ(z->get<std::string>(0), "error");
      // "anfang" ends with the first four digits of the carrier's number, 0034 or 0150, so its
      // last four characters are what the recorded tracking number has to start with.
      EXPECT_TRUE(startsWith(z->get<std::string>(1), std::string(f.anfang).substr(std::string(f.anfang).size() - 4)));
      // The row keeps the very message the caller got, so the list of shipments still explains
      // later what has to be done.
      EXPECT_EQ(z->get<std::string>(2), m);
    }
  }
  EXPECT_EQ(zahl(t.db, "SELECT COUNT(*) FROM `shipping_shipments` WHERE `status` = 'created'"), 0);
  EXPECT_EQ(zahl(t.db, "SELECT COUNT(*) FROM `shipping_label_claims`"), 0);
  size_t dateien = 0;
  if (fs::exists(t.uploads))
    for (const auto& e : fs::recursive_directory_iterator(t.uploads)) dateien += e.is_regular_file();
  EXPECT_EQ(dateien, 0u);
}

// The carrier's own maximum weight stands for its products unless the
// connection sets one: 45 kg do not go to DHL's national parcel, an own
// maximum of 50 kg lets them.
TEST(Paketscheine, HoechstgewichtDesPaketdienstes) {
  Versand t;
  IssueRequest r = t.anfrage();
  r.Paket.WeightKg = 45;
  EXPECT_EQ(fehlerVon([&] { IssueLabel(t.repo, t.kontext(), t.uploads, r); }),
            "das Paketgewicht von 45 kg übersteigt das Höchstgewicht von 31,5 kg für „DHL Paket (national)“ – bitte "
            "eine andere Sendungsart wählen");
  EXPECT_TRUE(t.anfragen().empty());
  const Settings s = t.repo.DecodeSettings(t.verbindung);
  // Both limits come from the carrier's product list, as the connection sets none itself.
  EXPECT_EQ(s.HoechstgewichtFuer("", "V01PAK"), 31.5);
  EXPECT_EQ(s.HoechstgewichtFuer("", "V62KP"), 1);
  Settings eigen = s;
  eigen.ProductMaxWeightsKg["V01PAK"] = 50;
  // Written straight to the row and then read into a new Connection: the fixture's own copy still
  // holds the old settings, and the request has to point at the new one for the 50 kg to apply.
  t.db.exec("UPDATE `shipping_carriers` SET `settings_json` = ? WHERE `id` = ?",
            {SettingsToJSON(eigen), t.verbindungID});
  const Connection c = t.repo.GetConnection(t.verbindungID);
  r.Verbindung = &c;
  EXPECT_EQ(IssueLabel(t.repo, t.kontext(), t.uploads, r).WeightKg.value_or(0), 45);
}

}  // namespace
}  // namespace kh::shipping
