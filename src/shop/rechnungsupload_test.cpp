/*
 * Runs the invoice upload against a fake marketplace server and a real database and checks both
 * ends: the rows left in the queue and the requests the fake recorded. Umgebung supplies a
 * connection, orders, documents and their PDFs, and the fixture repeats its tests on SQLite and
 * MariaDB. Most tests call the run more than once, since one run sends and a later one reads
 * Amazon's result. Two tests use child processes, to show that parallel runs send nothing twice
 * and that killed runs can be completed.
 */
#include "settings/settings.h"
#include "shop/belegpruefung_testbasis.h"
#include "shop/rechnungsupload.h"
#include "shop/sync.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <random>
#include <set>
#include <fstream>
#include <sstream>

#include "betriebe/stamm/betriebe_testbasis.h"
#include "common/error.h"
#include "common/uhr.h"
#include "shop/amazon.h"
#include "shop/connection.h"
#include "shop/marktplatz_testfake.h"
#include "shop/testfake.h"
#include "testutil/kind.h"

namespace kh::shop::uploadtest {
namespace {

namespace json = boost::json;
using test::FakeMarktplatz;

// A one-page PDF with a correct cross-reference table, so that qpdf finds
// nothing to mend; the number makes each file different.
std::string kleinesPDF(const std::string& nummer) {
  // The number goes into a PDF string unescaped, so it must not hold a backslash or unbalanced
  // parentheses.
  const std::string inhalt = "BT /F1 12 Tf 72 720 Td (Rechnung " + nummer + ") Tj ET";
  // The position gives the object number, index 0 being object 1. References such as "2 0 R" rely
  // on this order.
  std::vector<std::string> obj = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(inhalt.size()) + " >>\nstream\n" + inhalt + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  // The four bytes above 127 in the comment line mark the file as binary, as is usual for PDF.
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> pos;
  for (size_t i = 0; i < obj.size(); ++i) {
    // The offset is taken before the object is appended, because the table has to point at the
    // object's first byte.
    pos.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + obj[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  // Five objects and the free entry 0 make six entries.
  pdf += "xref\n0 " + std::to_string(obj.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t p : pos) {
    char b[24];
    // A table entry is exactly 20 bytes: ten digits, a blank, five digits, a blank, "n", a blank
    // and the line feed. With the closing zero byte that fits into 24.
    std::snprintf(b, sizeof b, "%010zu 00000 n \n", p);
    pdf += b;
  }
  // startxref names the byte where the word "xref" begins, which is why `xref` was read before the
  // table was written.
  pdf += "trailer\n<< /Size " + std::to_string(obj.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return pdf;
}

// The three credentials are the ones the adapters in these tests log in with. `extra` adds
// settings for the fake and replaces an entry of the same name.
json::object szenario(json::object extra = {}) {
  json::object s{{"client_id", "amzn1.app"}, {"client_secret", "geheim-1"}, {"refresh_token", "Atzr|r1"}};
  for (auto& [k, v] : extra) s[k] = v;
  return s;
}

// One business with an active Amazon connection and the PDFs of its documents. The renderer it
// hands out points back to it, so the Umgebung has to outlive each use of that renderer.
struct Umgebung {
  db::DB db;
  int64_t betrieb = 0;
  Connection c;
  // The expected bytes for each document id. The map is sorted by id, so begin() is the first
  // document created.
  std::map<int64_t, std::string> pdfs;
  // Shows how many documents a run really rendered.
  int pdfAufrufe = 0;

  // `c` is filled by hand and not loaded, so its fields have to agree with the row inserted here.
  // The business comes first because the connection refers to it.
  explicit Umgebung(db::DB d) : db(std::move(d)) {
    betrieb = betriebe::testbasis::neuerBetrieb(db, "Versand GmbH");
    // the fake marketplace listens on 127.0.0.1
    settings::Set(db, "outbound_internal_hosts", "1");
    c.ID = db.exec("INSERT INTO `shop_connections` (`betrieb_id`, `name`, `platform`, `base_url`) VALUES (?, 'Amazon DE', "
                   "'amazon', '')",
                   {betrieb})
               .lastInsertId;
    c.Name = "Amazon DE";
    c.Platform = "amazon";
    c.IsActive = true;
  }
  // An imported order with its finalised invoice (locked now).
  std::pair<int64_t, int64_t> bestellung(const std::string& amazonID, const std::string& nummer,
                                         const std::string& status = "UNSHIPPED", const std::string& info = "{}",
                                         double brutto = 119, double steuer = 19) {
    // The document is inserted first since the order refers to it; the link back to the order is
    // added once the order has an id. locked_at is now, which puts the invoice after the start
    // that anschalten() sets.
    const int64_t doc = db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                                "`document_date`, `status`, `is_locked`, `locked_at`, `total_gross`, `tax_total`) VALUES "
                                "(?, 'invoice', ?, '2026-03-01', 'open', 1, ?, ?, ?)",
                                {betrieb, nummer, uhr::jetztText(), brutto, steuer})
                            .lastInsertId;
    const int64_t so = db.exec("INSERT INTO `shop_orders` (`shop_connection_id`, `external_id`, `order_date`, `status`, "
                               "`payment_info`, `document_id`) VALUES (?, ?, '2026-03-01 10:00:00', ?, ?, ?)",
                               {c.ID, amazonID, status, info, doc})
                           .lastInsertId;
    db.exec("UPDATE `documents` SET `shop_order_id` = ? WHERE `id` = ?", {so, doc});
    pdfs[doc] = kleinesPDF(nummer);
    return {so, doc};
  }
  // Has no shop_order_id, so the run can find it only through its parent invoice. The negative
  // amounts let a test see that the sign is dropped on the way to Amazon.
  int64_t gutschrift(int64_t rechnung, const std::string& nummer) {
    const int64_t doc = db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                                "`document_date`, `status`, `is_locked`, `locked_at`, `total_gross`, `tax_total`, "
                                "`parent_document_id`) VALUES (?, 'credit_note', ?, '2026-03-02', 'open', 1, ?, -59.5, "
                                "-9.5, ?)",
                                {betrieb, nummer, uhr::jetztText(), rechnung})
                            .lastInsertId;
    pdfs[doc] = kleinesPDF(nummer);
    return doc;
  }
  // The automatic upload on since long before every document of the test
  // (whatever zone the clock runs in).
  void anschalten() {
    // The switch itself can only set the present time; the UPDATE after it moves the start back.
    SetzeRechnungsUpload(db, c.ID, true);
    db.exec("UPDATE `shop_connections` SET `invoice_upload_since` = '2020-01-02 00:00:00' WHERE `id` = ?", {c.ID});
  }
  // A document missing from `pdfs` makes the renderer throw, which is how a test brings about a
  // failed rendering.
  RechnungsPDF renderer() {
    return [this](int64_t id) {
      ++pdfAufrufe;
      auto it = pdfs.find(id);
      if (it == pdfs.end()) throw Error("Beleg nicht gefunden");
      return it->second;
    };
  }
  // Tests read these columns by position: 0 status, 1 feed id, 2 message, 3 attempts, 4
  // transaction number, 5 row id.
  db::Row zeile(int64_t doc) {
    return db.queryRow("SELECT `status`, COALESCE(`feed_id`, ''), COALESCE(`message`, ''), `attempts`, "
                       "COALESCE(`transaction_id`, ''), `id` FROM `shop_invoice_uploads` WHERE `document_id` = ?",
                       {doc});
  }
  std::string status(int64_t doc) { return zeile(doc).get<std::string>(0); }
  int64_t zahl(const std::string& sql) { return db.queryRow(sql).get<int64_t>(0); }
};

// `u` is declared after the two databases and is therefore destroyed before them.
class Rechnungsupload : public ::testing::TestWithParam<std::string> {
 protected:
  std::unique_ptr<betriebe::testbasis::Frisch> lite;
  std::unique_ptr<betriebe::testbasis::MariaFrisch> maria;
  std::unique_ptr<Umgebung> u;

  void SetUp() override {
    // Without this each further upload of a run would wait three seconds. The pause is a
    // process-wide value, so it is set again for each test.
    RechnungsUploadPauseSetzen(0);
    if (GetParam() == "sqlite") {
      lite = std::make_unique<betriebe::testbasis::Frisch>();
      u = std::make_unique<Umgebung>(lite->db);
      return;
    }
    KH_REQUIRE_MARIADB(srv);
    maria = std::make_unique<betriebe::testbasis::MariaFrisch>(srv);
    u = std::make_unique<Umgebung>(maria->db);
  }
  void TearDown() override {
    // A skipped test may have no Umgebung, so both conditions are checked before its database is
    // used.
    if (!IsSkipped() && u) test::belegeStimmen(u->db);
  }
  // The credentials match szenario(), and the base address leads every call to the fake.
  AmazonAdapter adapter(const FakeMarktplatz& f) {
    Credentials cr;
    cr.InnenErlaubt = true;  // the fake listens on 127.0.0.1
    cr.BaseURL = f.url();
    cr.ConsumerKey = "amzn1.app";
    cr.ConsumerSecret = "geheim-1";
    cr.APIToken = "Atzr|r1";
    return AmazonAdapter(30, cr);
  }
};

// Reads the bytes unchanged. A file that does not exist gives an empty string, which the test with
// two processes relies on.
std::string datei(const std::string& pfad) {
  std::ifstream in(pfad, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fixed 09:00:00 comes back as 10:00:00 because the start is kept as local time, one hour
// ahead on that day.
TEST_P(Rechnungsupload, SchalterUndStart) {
  EXPECT_EQ(RechnungsUploadSeit(u->db, u->c.ID), "");
  {
    uhr::FesteZeit t("2026-03-01 09:00:00");
    SetzeRechnungsUpload(u->db, u->c.ID, true);
  }
  EXPECT_EQ(RechnungsUploadSeit(u->db, u->c.ID), "2026-03-01 10:00:00");
  // This second call runs under the real clock, so an overwritten start would show another time.
  SetzeRechnungsUpload(u->db, u->c.ID, true);
  EXPECT_EQ(RechnungsUploadSeit(u->db, u->c.ID), "2026-03-01 10:00:00") << "an earlier start stays";
  SetzeRechnungsUpload(u->db, u->c.ID, false);
  EXPECT_EQ(RechnungsUploadSeit(u->db, u->c.ID), "");
  // A connection that does not exist reads like one that is switched off.
  EXPECT_EQ(RechnungsUploadSeit(u->db, 999999), "");
}

// Shipped, fulfilled by Amazon or sent with a reported label: uploaded;
// otherwise the invoice waits; the file reaches the sink byte for byte.
TEST_P(Rechnungsupload, VersandteRechnungenWerdenUebertragen) {
  // The report has a warning but no error, and still has to count as accepted in the second run.
  FakeMarktplatz f("fake_amazon.py",
                   szenario({{"report", R"({"summary":{"errors":0,"warnings":1},"issues":[{"code":"W1","message":"Hinweis zur USt","severity":"WARNING"}]})"}}));
  AmazonAdapter a = adapter(f);
  // Off and no list: nothing at all.
  u->bestellung("302-1", "RE-1", "SHIPPED");
  // RE-1 is shipped, yet with the upload off the run ends before it writes a row. The same invoice
  // is sent as the first one after anschalten().
  EXPECT_EQ(RechnungenAnAmazon(u->db, a, u->c, u->renderer()).Text(), "");
  EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `shop_invoice_uploads`"), 0);

  u->anschalten();
  // Of the six invoices three go out: RE-1 (shipped), RE-2 (fulfilled by Amazon) and RE-4
  // (reported label). RE-3 has no sign of shipment, RE-5 is from before the start and RE-6 is
  // cancelled.
  auto [so2, afn] = u->bestellung("302-2", "RE-2", "UNSHIPPED", R"({"fulfillment_channel":"AFN"})");
  auto [so3, wartet] = u->bestellung("302-3", "RE-3", "UNSHIPPED");
  auto [so4, label] = u->bestellung("302-4", "RE-4", "UNSHIPPED");
  // The order's own status stays UNSHIPPED; the created shipment with its shop_pushed_at is what
  // makes the invoice due.
  u->db.exec("INSERT INTO `shipping_shipments` (`betrieb_id`, `shop_order_id`, `status`, `shop_pushed_at`, "
             "`recipient_name1`, `recipient_street`, `recipient_zip`, `recipient_city`) VALUES (?, ?, 'created', "
             "'2026-03-02 10:00:00', 'Eva', 'Hauptstr. 1', '10115', 'Berlin')",
             {u->betrieb, so4});
  auto [so5, vorher] = u->bestellung("302-5", "RE-5", "SHIPPED");
  // One day before the start of 2020-01-02, so the invoice is left out although its order is
  // shipped.
  u->db.exec("UPDATE `documents` SET `locked_at` = '2020-01-01 00:00:00' WHERE `id` = ?", {vorher});
  auto [so6, storniert] = u->bestellung("302-6", "RE-6", "SHIPPED");
  u->db.exec("UPDATE `documents` SET `status` = 'cancelled' WHERE `id` = ?", {storniert});

  UploadErgebnis e = RechnungenAnAmazon(u->db, a, u->c, u->renderer());
  EXPECT_EQ(e.Uebertragen, 3) << e.Text();
  EXPECT_TRUE(e.Fehler.empty()) << e.Text();
  EXPECT_EQ(e.Text(), "3 Rechnung(en) an Amazon übertragen");
  EXPECT_EQ(u->status(afn), "submitted");
  EXPECT_EQ(u->status(label), "submitted");
  // The unshipped invoice has a row and waits in it, while the older and the cancelled one below
  // get no row at all.
  EXPECT_EQ(u->status(wartet), "queued");
  EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `shop_invoice_uploads` WHERE `document_id` IN (" + std::to_string(vorher) +
                    ", " + std::to_string(storniert) + ")"),
            0);
  // The unshipped invoice is skipped before its PDF is made, so there are three renderings and not
  // four.
  EXPECT_EQ(u->pdfAufrufe, 3);

  // Rows are created in the order of document ids and sent in the order of row ids, so feeds[0]
  // belongs to RE-1.
  auto feeds = f.anfragen("/feeds/2021-06-30/feeds");
  ASSERT_EQ(feeds.size(), 3u);
  auto opt = test::koerper(feeds[0]).as_object();
  EXPECT_EQ(opt.at("feedType").as_string(), "UPLOAD_VAT_INVOICE");
  EXPECT_EQ(json::serialize(opt.at("marketplaceIds")), R"(["A1PA6795UKMFR9"])");
  // Comparing the whole object also shows that an invoice carries no transaction id, and that
  // amounts are texts with two decimals.
  EXPECT_EQ(json::serialize(opt.at("feedOptions")),
            R"({"metadata:OrderId":"302-1","metadata:InvoiceNumber":"RE-1","metadata:DocumentType":"Invoice","metadata:TotalAmount":"119.00","metadata:TotalVATAmount":"19.00"})");
  // The fake numbers its files in the order of upload: 1 is RE-1, 2 the one fulfilled by Amazon, 3
  // the one with the label.
  for (int i = 1; i <= 3; ++i) {
    const std::string pfad = f.dir.file("upload-amzn1.tortuga.doc-" + std::to_string(i) + ".pdf");
    const std::string erwartet = i == 1 ? u->pdfs.begin()->second : u->pdfs[i == 2 ? afn : label];
    EXPECT_EQ(datei(pfad), erwartet) << i;
    // Needs qpdf on the search path. The exit code 0 stands for a file without errors or warnings.
    EXPECT_EQ(std::system(("qpdf --check '" + pfad + "' >/dev/null").c_str()), 0) << pfad;
  }
  // The PDF goes to the upload address with a PUT, and the access token must not travel with it.
  for (const auto& put : f.anfragen())
    if (put.at("method").as_string() == "PUT") EXPECT_EQ(test::feld(put, "headers", "x-amz-access-token"), "");

  // The next run reads the report: one warning, no errors, accepted.
  e = RechnungenAnAmazon(u->db, a, u->c, u->renderer());
  EXPECT_EQ(e.Angenommen, 3) << e.Text();
  auto z = u->zeile(afn);
  EXPECT_EQ(z.get<std::string>(0), "done");
  // The report's own text takes the place of the general "Von Amazon angenommen."
  EXPECT_EQ(z.get<std::string>(2), "W1 Hinweis zur USt");
  // The claim counted the one attempt; reading a final result adds none.
  EXPECT_EQ(z.get<int64_t>(3), 1);

  // A manual upload sends the waiting invoice at once.
  e = RechnungenAnAmazon(u->db, a, u->c, u->renderer(), {wartet});
  EXPECT_EQ(e.Uebertragen, 1) << e.Text();
  // The order is still unshipped: naming the document is enough to send it.
  EXPECT_EQ(u->status(wartet), "submitted");
}

// Takes three runs: the first sends the invoice, the second reads its result and adds the credit
// note as waiting, the third sends the credit note once it has its number.
TEST_P(Rechnungsupload, GutschriftWartetAufTransaktionsnummer) {
  FakeMarktplatz f("fake_amazon.py", szenario({{"report", "<ProcessingReport><MessagesWithError>0</MessagesWithError></ProcessingReport>"}}));
  AmazonAdapter a = adapter(f);
  u->anschalten();
  auto [so, rechnung] = u->bestellung("302-7", "RE-7", "SHIPPED");
  const int64_t gs = u->gutschrift(rechnung, "GS-1");
  auto e = RechnungenAnAmazon(u->db, a, u->c, u->renderer());
  EXPECT_EQ(e.Uebertragen, 1);
  EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `shop_invoice_uploads` WHERE `doc_type` = 'credit_note'"), 0)
      << "a credit note is queued only after its invoice was submitted";
  RechnungenAnAmazon(u->db, a, u->c, u->renderer());
  auto z = u->zeile(gs);
  EXPECT_EQ(z.get<std::string>(0), "waiting");
  EXPECT_EQ(z.get<std::string>(2), "Transaktionsnummer der Erstattung aus Seller Central eintragen.");

  const int64_t row = z.get<int64_t>(5);
  try {
    // After cleaning nothing is left of " <> ", and no earlier number is stored to fall back on,
    // so the row has to stay as it was.
    UploadErneut(u->db, row, " <> ");
    ADD_FAILURE();
  } catch (const std::exception& ex) {
    EXPECT_STREQ(ex.what(), "für eine Gutschrift wird die Transaktionsnummer der Erstattung benötigt (Seller Central › "
                            "Zahlungen › Transaktionen)");
  }
  EXPECT_EQ(u->status(gs), "waiting");
  // The angle brackets and the outer blanks are removed, which leaves "TX-9-1".
  UploadErneut(u->db, row, " TX-<9>-1 ");
  EXPECT_EQ(u->status(gs), "queued");
  EXPECT_EQ(u->zeile(gs).get<std::string>(4), "TX-9-1");
  e = RechnungenAnAmazon(u->db, a, u->c, u->renderer());
  EXPECT_EQ(e.Uebertragen, 1) << e.Text();
  auto feeds = f.anfragen("/feeds/2021-06-30/feeds");
  // The last feed is the credit note's; the only other one was the invoice's.
  auto opt = test::koerper(feeds.back()).as_object().at("feedOptions").as_object();
  EXPECT_EQ(opt.at("metadata:DocumentType").as_string(), "CreditNote");
  // Stored as -59.5 and -9.5: the document type says that it is a credit, and the amounts go out
  // positive.
  EXPECT_EQ(opt.at("metadata:TotalAmount").as_string(), "59.50");
  EXPECT_EQ(opt.at("metadata:TotalVATAmount").as_string(), "9.50");
  EXPECT_EQ(opt.at("metadata:TransactionId").as_string(), "TX-9-1");

  try {
    // The second run read the invoice's result, so its row is done, and requeueing it is refused.
    UploadErneut(u->db, u->zeile(rechnung).get<int64_t>(5), "");
    ADD_FAILURE();
  } catch (const std::exception& ex) {
    EXPECT_STREQ(ex.what(), "die Rechnung ist bereits an Amazon übertragen");
  }
  EXPECT_EQ(u->status(rechnung), "done");
  EXPECT_THROW(UploadErneut(u->db, 987654, ""), NotFound);

  // A document id of 0 does not filter, and the limit 0 lies outside 1 to 500 and so counts as
  // 100.
  auto liste = RechnungsUploads(u->db, u->c.ID, 0, 0);
  ASSERT_EQ(liste.size(), 2u);
  EXPECT_EQ(liste[0].DocumentID, gs) << "newest first";
  EXPECT_EQ(liste[0].DocumentNumber, "GS-1");
  EXPECT_EQ(liste[0].OrderID, "302-7");
  EXPECT_EQ(liste[0].StatusText(), "übertragen, Amazon prüft");
  EXPECT_EQ(liste[1].StatusText(), "von Amazon angenommen");
  // 19 characters are the length of "YYYY-MM-DD HH:MM:SS".
  EXPECT_EQ(liste[1].DoneAt.size(), 19u);
  // With the connection left open, the document alone selects the one row.
  EXPECT_EQ(RechnungsUploads(u->db, 0, rechnung, 5).size(), 1u);
}

// Failures of single documents: the row and its message as the next run needs them.
TEST_P(Rechnungsupload, Fehlerfaelle) {
  // An empty `pdf` keeps the valid file made by bestellung(); otherwise its text replaces the
  // file. `versuche` is the number of attempts expected in the row.
  struct Fall {
    const char* name;
    json::object extra;
    std::string pdf;
    std::string status, meldung;
    int64_t versuche;
  } faelle[] = {
      {"keine PDF", {}, "<html>", "error", "keine PDF-Datei", 1},
      {"403", {{"fail", json::object{{"POST /feeds/2021-06-30/feeds", json::object{{"status", 403}, {"body", R"({"errors":[{"code":"Unauthorized","message":"Access denied"}]})"}}}}}}, "",
       "error", "Feed (HTTP 403): Access denied - der App fehlt die Amazon-Rolle „Tax Invoicing“", 1},
      {"fremde Upload-Adresse", {{"upload_url", "http://sink.example/upload"}}, "", "error",
       "Feed-Dokument: ungültige Upload-Adresse", 1},
  };
  // Each case has its own fake and its own order. The upload is not switched on here, so the run
  // handles only the document named in the call, and rows requeued by earlier cases stay where
  // they are.
  for (auto& c : faelle) {
    SCOPED_TRACE(c.name);
    FakeMarktplatz f("fake_amazon.py", szenario(c.extra));
    AmazonAdapter a = adapter(f);
    auto [so, doc] = u->bestellung(std::string("303-") + c.name, std::string("RE-") + c.name, "SHIPPED");
    if (!c.pdf.empty()) u->pdfs[doc] = c.pdf;
    auto e = RechnungenAnAmazon(u->db, a, u->c, u->renderer(), {doc});
    EXPECT_EQ(e.Uebertragen, 0);
    ASSERT_EQ(e.Fehler.size(), 1u);
    EXPECT_EQ(e.Fehler[0], std::string("RE-") + c.name + ": " + c.meldung);
    auto z = u->zeile(doc);
    EXPECT_EQ(z.get<std::string>(0), c.status);
    EXPECT_EQ(z.get<std::string>(2), c.meldung);
    // The attempt was counted at the claim, so it stands although the upload failed.
    EXPECT_EQ(z.get<int64_t>(3), c.versuche);
    // In the 403 case the feed is refused after the PDF was delivered, hence one PUT. The other
    // two fail before the file is sent, hence none.
    size_t puts = 0;
    for (const auto& r : f.anfragen()) puts += r.at("method").as_string() == "PUT";
    EXPECT_EQ(puts, std::string(c.name) == "403" ? 1u : 0u) << "the PDF goes only to an allowed address";
    // Requeued, the row waits for the next run again.
    UploadErneut(u->db, z.get<int64_t>(5), "");
    EXPECT_EQ(u->status(doc), "queued");
  }
  // A renderer failure leaves the row queued with its message and no attempt.
  FakeMarktplatz f("fake_amazon.py", szenario());
  AmazonAdapter a = adapter(f);
  auto [so, doc] = u->bestellung("303-x", "RE-X", "SHIPPED");
  // Takes the PDF away from the renderer, which then throws before the row is claimed.
  u->pdfs.erase(doc);
  auto e = RechnungenAnAmazon(u->db, a, u->c, u->renderer(), {doc});
  EXPECT_EQ(e.Fehler.at(0), "RE-X: PDF: Beleg nicht gefunden");
  auto z = u->zeile(doc);
  EXPECT_EQ(z.get<std::string>(0), "queued");
  EXPECT_EQ(z.get<std::string>(2), "PDF nicht erzeugbar: Beleg nicht gefunden");
  // Only the claim raises the counter, and the run did not get that far.
  EXPECT_EQ(z.get<int64_t>(3), 0);
}

// Only a report that says so makes an upload accepted; an unreadable or
// missing report leaves the row submitted, its attempt counted.
TEST_P(Rechnungsupload, BerichtEntscheidet) {
  // `meldungAnfang` is compared with the whole stored message; "" stands for a row without one.
  struct Fall {
    const char* name;
    json::object extra;
    std::string status;
    std::string meldungAnfang;
  } faelle[] = {
      {"XML abgelehnt",
       {{"report", "<ProcessingReport><ProcessingSummary><MessagesWithError>1</MessagesWithError></ProcessingSummary>"
                   "<Result><ResultCode>Error</ResultCode><ResultDescription><![CDATA[Rechnungsnummer <b>fehlt</b>]]>"
                   "</ResultDescription></Result></ProcessingReport>"}},
       "error", "Rechnungsnummer fehlt"},
      {"gzip angenommen", {{"report", R"({"summary":{"errors":0},"issues":[]})"}, {"report_gzip", true}}, "done",
       "Von Amazon angenommen."},
      {"Fehlerseite", {{"report", "<html>Service Unavailable</html>"}, {"report_status", 503}}, "submitted",
       "Ergebnis bei Amazon noch nicht lesbar: Bericht nicht abrufbar (HTTP 503)"},
      {"ohne Felder", {{"report", "<ProcessingReport><Status>ok</Status></ProcessingReport>"}}, "submitted",
       "Ergebnis bei Amazon noch nicht lesbar: Bericht ohne Ergebnis"},
      {"ohne Bericht", {{"no_result", true}}, "submitted", "Ergebnis bei Amazon noch nicht lesbar: Bericht nicht verfügbar"},
      {"http fremder Host", {{"report", R"({"summary":{"errors":0}})"}, {"report_url", "http://reports.example/r"}},
       "submitted", "Ergebnis bei Amazon noch nicht lesbar: Bericht: ungültige Adresse"},
      {"abgebrochen", {{"processing", "CANCELLED"}}, "error", "Von Amazon abgebrochen."},
      {"FATAL ohne Bericht", {{"processing", "FATAL"}, {"no_result", true}}, "error", "Verarbeitung bei Amazon gescheitert."},
      {"in Arbeit", {{"processing", "IN_PROGRESS"}}, "submitted", ""},
  };
  // The cases differ only in what the fake reports. Those expected to stay "submitted" are the
  // ones where neither a report nor the processing state gives a decision.
  for (auto& c : faelle) {
    SCOPED_TRACE(c.name);
    FakeMarktplatz f("fake_amazon.py", szenario(c.extra));
    AmazonAdapter a = adapter(f);
    auto [so, doc] = u->bestellung(std::string("304-") + c.name, std::string("RE-") + c.name, "SHIPPED");
    ASSERT_EQ(RechnungenAnAmazon(u->db, a, u->c, u->renderer(), {doc}).Uebertragen, 1);
    // The second run asks for the result. It also asks about rows that earlier cases left
    // submitted, so only the case's own row is checked below.
    RechnungenAnAmazon(u->db, a, u->c, u->renderer(), {doc});
    auto z = u->zeile(doc);
    EXPECT_EQ(z.get<std::string>(0), c.status);
    EXPECT_EQ(z.get<std::string>(2), c.meldungAnfang);
    // One attempt comes from the claim and a second from a finished feed with an unreadable
    // report. A feed still in progress has no message and stays at 1, as does a decided one.
    EXPECT_EQ(z.get<int64_t>(3), c.status == "submitted" && !c.meldungAnfang.empty() ? 2 : 1);
  }
}

// The upload step of the shop synchronisation's feedback: without the hook
// (the cron command) none is installed; with it, the run's text.
TEST_P(Rechnungsupload, SchrittDerShopSynchronisation) {
  FakeMarktplatz f("fake_amazon.py", szenario());
  const std::string key(64, 'b');
  Repository repo(u->db, key);
  ConnectionInput in;
  in.BetriebID = u->betrieb;
  in.Name = "Amazon DE";
  in.Platform = "amazon";
  in.BaseURL = f.url();
  in.IsActive = true;
  in.Zugang.ConsumerKey = "amzn1.app";
  in.Zugang.ConsumerSecret = "geheim-1";
  in.Zugang.APIToken = "Atzr|r1";
  // Saves over the row that Umgebung inserted, so that the connection read by repo.Get below has
  // the fake's address and credentials.
  repo.Save(u->c.ID, in);
  u->anschalten();
  u->bestellung("308-1", "RE-S1", "SHIPPED");
  // The hook belongs to the whole process, so the earlier one is kept and put back at the end.
  const RechnungsPDF vorher = rechnungsPDFHook();
  RechnungsPDFHookSetzen(nullptr);
  EXPECT_FALSE(InstallierterRechnungsUpload());
  // Changing the hook only swaps a function; nothing may have been sent yet although an invoice is
  // due.
  EXPECT_TRUE(f.anfragen().empty());

  // The hook installs the upload that the feedback phase runs per connection.
  RechnungsPDFHookSetzen(u->renderer());
  // Fetched the way the synchronisation would use it, and called directly below with the same
  // arguments.
  const RechnungsUploadFunktion upload = InstallierterRechnungsUpload();
  ASSERT_TRUE(upload);
  const Connection c = repo.Get(u->c.ID);
  AmazonAdapter a = adapter(f);
  const UploadZeile z = upload(u->db, a, c);
  // The installed renderer points to this test's Umgebung, which ends with the test, so it must
  // not stay installed.
  RechnungsPDFHookSetzen(vorher);
  EXPECT_EQ(z.Text, "1 Rechnung(en) an Amazon übertragen");
  EXPECT_FALSE(z.Fehler);
  const std::string bericht = z.Text;
  // Secrets go to the login service only and never into the report.
  EXPECT_EQ(bericht.find("geheim-1"), std::string::npos);
}

// Two processes (the scheduler beside the web server) run the upload at
// the same time: each invoice reaches Amazon once.
TEST_P(Rechnungsupload, ZweiProzesseLadenJedeRechnungEinmalHoch) {
  FakeMarktplatz f("fake_amazon.py", szenario({{"report", R"({"summary":{"errors":0}})"}}));
  u->anschalten();
  // Twenty invoices fit into the 25 of one run, so either process could send them all and both
  // start from the same list.
  for (int i = 0; i < 20; ++i) u->bestellung("307-" + std::to_string(i), "RE-P" + std::to_string(i), "SHIPPED");
  // Built before the fork; each child makes its own adapter from these values.
  Credentials cr;
  cr.InnenErlaubt = true;  // the fake listens on 127.0.0.1
  cr.BaseURL = f.url();
  cr.ConsumerKey = "amzn1.app";
  cr.ConsumerSecret = "geheim-1";
  cr.APIToken = "Atzr|r1";
  // A short pause between uploads, so that the two runs interleave.
  RechnungsUploadPauseSetzen(15);
  std::vector<pid_t> kinder;
  for (int k = 0; k < 2; ++k) {
    // Each child has its own copy of the memory and with it its own mutex, so the lock inside the
    // run does not hold one back for the other. Only the claim in the database keeps them apart.
    const pid_t kind = fork();
    ASSERT_GE(kind, 0);
    if (kind == 0) {
      int rc = 0;
      // Nothing may be thrown past this block, or the child would go on as a second copy of the
      // test program.
      try {
        // Two processes on one file wait for each other as the installed program does.
        db::DB d = lite ? db::openSQLite(lite->dir.file("b.db")) : maria->open();
        AmazonAdapter a(30, cr);
        // The PDF is made from the id alone, without the parent's data. The checks below go by the
        // invoice number in the feed and not by the file.
        const UploadErgebnis e = RechnungenAnAmazon(d, a, u->c, [](int64_t id) { return kleinesPDF(std::to_string(id)); });
        if (!e.Fehler.empty()) {
          // A failed expectation in the child would not reach the parent, so the text is left in a
          // file. Exit code 3 stands for reported errors, 2 for an exception.
          std::ofstream(f.dir.file("fehler-" + std::to_string(k))) << e.Text();
          rc = 3;
        }
      } catch (...) {
        rc = 2;
      }
      // Ends the child without destructors or exit handlers, which would clean up the database and
      // the fake that the parent still uses.
      _exit(rc);
    }
    kinder.push_back(kind);
  }
  for (pid_t k : kinder) {
    int status = 0;
    waitpid(k, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // A child without errors writes no file, and a missing file reads as "". If there is one, its
  // text shows up in the failure message.
  for (int k = 0; k < 2; ++k) EXPECT_EQ(datei(f.dir.file("fehler-" + std::to_string(k))), "") << k;
  RechnungsUploadPauseSetzen(0);
  std::set<std::string> nummern;
  const auto feeds = f.anfragen("/feeds/2021-06-30/feeds");
  for (const auto& r : feeds)
    nummern.insert(std::string(test::koerper(r).at("feedOptions").at("metadata:InvoiceNumber").as_string()));
  // The two counts belong together: 20 feeds show that nothing was sent twice, 20 different
  // numbers that nothing was left out.
  EXPECT_EQ(feeds.size(), 20u) << "an invoice was uploaded twice";
  EXPECT_EQ(nummern.size(), 20u);
  // A run may already have fetched the result of the other's upload.
  EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `shop_invoice_uploads` WHERE `status` IN ('submitted', 'done') AND `feed_id` "
                    "IS NOT NULL"),
            20);
}

// SIGKILL at 50 moments of upload runs of 150 invoices: every row ends in a state that the
// next run completes, and a document goes to Amazon twice only when a kill
// fell between the sink's answer and the stored feed id.
TEST(RechnungsuploadAbbruch, FuenfzigKills) {
  // This test does not use the fixture, so it has to turn the pause off itself.
  RechnungsUploadPauseSetzen(0);
  betriebe::testbasis::Frisch f;
  FakeMarktplatz fake("fake_amazon.py", szenario({{"report", R"({"summary":{"errors":0}})"}}));
  std::vector<int64_t> docs;
  Connection c;
  {
    Umgebung u(f.db);
    // The connection is copied out because the Umgebung ends with this block, while the runs and
    // checks below still need it.
    c = u.c;
    u.anschalten();
    for (int i = 0; i < 150; ++i) docs.push_back(u.bestellung("306-" + std::to_string(i), "RE-K" + std::to_string(i), "SHIPPED").second);
  }
  Credentials cr;
  cr.InnenErlaubt = true;  // the fake listens on 127.0.0.1
  cr.BaseURL = fake.url();
  cr.ConsumerKey = "amzn1.app";
  cr.ConsumerSecret = "geheim-1";
  cr.APIToken = "Atzr|r1";
  // Depends on nothing but the id, since the Umgebung with its PDFs is gone by now.
  auto renderer = [](int64_t id) { return kleinesPDF(std::to_string(id)); };
  testutil::Abschussreihe reihe(std::chrono::microseconds(8000), 84, 50, 26);
  while (reihe.weiter()) {
    // Killed within 8 ms once the run has asked the marketplace anything,
    // however slowly the machine got the child that far.
    const size_t vorher = fake.anfragen().size();
    // The first function is the run to be killed, the second tells whether a request beyond those
    // counted before has come in. A kill therefore meets a run that is already talking to the
    // marketplace.
    reihe.abschiessen(
        [&] {
          AmazonAdapter a(30, cr);
          RechnungenAnAmazon(db::OpenSQLiteScratch(f.dir.file("b.db")), a, c, renderer);
        },
        [&] { return fake.anfragen().size() > vorher; });
  }
  const int kills = reihe.mitten();
  EXPECT_GT(kills, 25) << "most kills should meet a run under way, in " << reihe.runde() << " rounds";
  std::printf("%d Abbrüche\n", kills);
  auto zahl = [&](const std::string& sql) { return f.db.queryRow(sql).get<int64_t>(0); };
  // Some uploads must have got through in spite of the kills, or the test would show nothing about
  // finished rows.
  EXPECT_GT(zahl("SELECT COUNT(*) FROM `shop_invoice_uploads` WHERE `feed_id` IS NOT NULL"), 0);
  // Later on, claimed rows whose run was cut off come back; two runs finish everything.
  uhr::FesteZeit spaeter(uhr::jetzt() + std::chrono::minutes(11));
  // The clock now stands eleven minutes ahead, one more than the ten after which a claimed row
  // without a feed id returns to the queue.
  AmazonAdapter a(30, cr);
  // At most 25 uploads a run: seven runs send the rest, the last reads the reports.
  for (int i = 0; i < 8; ++i) RechnungenAnAmazon(f.db, a, c, renderer);
  // One row per invoice, although kills may have cut the queueing short: the next run adds only
  // the documents that have no row yet.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `shop_invoice_uploads`"), 150);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `shop_invoice_uploads` WHERE `status` = 'done' AND `feed_id` IS NOT NULL"), 150);
  // `gesendet` holds each invoice number once while `feeds` counts all feeds, so the difference is
  // the number of repeats.
  std::set<std::string> gesendet;
  size_t feeds = 0;
  for (const auto& r : fake.anfragen("/feeds/2021-06-30/feeds")) {
    ++feeds;
    gesendet.insert(std::string(test::koerper(r).at("feedOptions").at("metadata:InvoiceNumber").as_string()));
  }
  EXPECT_EQ(gesendet.size(), 150u);
  // A run handles one document at a time, so a kill leaves at most one claimed row whose feed
  // Amazon may already have: 30 kills allow up to 180 feeds. With fewer than 150 feeds the
  // unsigned difference would wrap to a huge number and fail as well.
  EXPECT_LE(feeds - 150, static_cast<size_t>(kills)) << "at most one repeat per kill";
}

// The kill test polls the fake's record while the fake appends to it: a line
// still being written is not read as a broken record.
TEST(AufgezeichneteAnfragen, UnfertigeLetzteZeileWirdSpaeterGelesen) {
  testutil::TempDir d;
  const std::string datei = d.file("anfragen.jsonl");
  // The third record breaks off in the middle. The unnamed stream is closed at the end of the
  // statement, so the text is in the file before it is read.
  std::ofstream(datei) << "{\"path\":\"/a\"}\n{\"path\":\"/b\"}\n{\"path\":\"/c";
  auto a = testutil::jsonZeilen(datei);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[1].at("path").as_string(), "/b");
  // Appending completes the broken line to {"path":"/c"}; without the append mode the two earlier
  // lines would be lost.
  std::ofstream(datei, std::ios::app) << "\"}\n";
  EXPECT_EQ(testutil::jsonZeilen(datei).size(), 3u);
}

// Runs each test of the fixture once per engine. SetUp takes every value other than "sqlite" as
// MariaDB.
INSTANTIATE_TEST_SUITE_P(Engines, Rechnungsupload, ::testing::Values("sqlite", "mariadb"));

// Checks the text helpers without a database or the fake: reading a report, formatting amounts,
// cleaning values and the summary of a run.
TEST(RechnungsuploadTexte, BerichtUndBetraege) {
  // `lesbar` tells whether the report gave a result at all, `fehler` how many errors it named,
  // `summe` the text drawn from its messages.
  struct Fall {
    std::string text;
    int fehler;
    bool lesbar;
    std::string summe;
  } faelle[] = {
      {R"({"summary":{"errors":0,"warnings":1},"issues":[{"code":"W1","message":"Hinweis ","severity":"WARNING"}]})", 0,
       true, "W1 Hinweis"},
      {"<X><MessagesWithError>1</MessagesWithError></X>", 1, true, ""},
      {"<X><ResultCode>Warning</ResultCode><ResultDescription>a\n  b</ResultDescription></X>", 0, true, "a b"},
      {"<X><ResultCode>Error</ResultCode></X>", 1, true, ""},
      {"<X>nichts</X>", 0, false, ""},
      {R"({"issues":[]})", 0, false, ""},
      {"", 0, false, ""},
  };
  // A report without result fields is unreadable, which is not the same as free of errors: the run
  // may not take it as accepted. An "Error" result code alone counts as one error, and line breaks
  // inside a message become a single blank.
  for (const auto& f : faelle) {
    auto b = berichtAuswerten(f.text);
    EXPECT_EQ(b.Fehler, f.fehler) << f.text;
    EXPECT_EQ(b.Lesbar, f.lesbar) << f.text;
    EXPECT_EQ(b.Zusammenfassung, f.summe) << f.text;
  }
  // Two decimals are always written and the sign is kept; dropping it for credit notes is the work
  // of the upload run.
  EXPECT_EQ(betragFeed(119), "119.00");
  EXPECT_EQ(betragFeed(-5.5), "-5.50");
  // The angle brackets and the "ä" are dropped and the ends trimmed, while the slash, the hyphen
  // and the blank between the words stay.
  EXPECT_EQ(feedWert(" RE-2026/17 <script>ä "), "RE-2026/17 script");
  UploadErgebnis e;
  e.Uebertragen = 2;
  e.Abgelehnt = 1;
  e.Fehler = {"a", "b", "c", "d", "e"};
  // Five errors less the three that are shown leave "2 weitere". Angenommen is 0 and so is not
  // mentioned.
  EXPECT_EQ(e.Text(), "2 Rechnung(en) an Amazon übertragen, 1 abgelehnt Rechnungsupload: a; b; c; … und 2 weitere");
  e = {};
  e.Fehler = {"x"};
  // Without counts the text begins with the errors, and the blank that would separate the two
  // parts is gone.
  EXPECT_EQ(e.Text(), "Rechnungsupload: x");
}

}  // namespace
}  // namespace kh::shop::uploadtest
