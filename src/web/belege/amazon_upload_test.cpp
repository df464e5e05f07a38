/*
 * Runs the upload against a local fake marketplace, from the PDF bytes up to the invoice page and
 * its button. AmazonBasis adds an active Amazon connection to the document fixture, and bestellung
 * makes a document the invoice of an order, which the upload requires.
 */
#include "web/belege/amazon_upload.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "settings/settings.h"
#include "shop/connection.h"
#include "shop/marktplatz_testfake.h"
#include "shop/rechnungsupload.h"
#include "web/belege/beleg_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::flashText;

// The fake is a member initialised before the constructor body runs, so its address is ready when
// the connection is saved.
struct AmazonBasis : testbasis::BelegBasis {
  shop::test::FakeMarktplatz fake{"fake_amazon.py",
                                  boost::json::object{{"client_id", "amzn1.app"},
                                                      {"client_secret", "geheim-1"},
                                                      {"refresh_token", "Atzr|r1"},
                                                      {"report", R"({"summary":{"errors":0}})"}}};
  int64_t verbindung = 0;

  AmazonBasis() {
    // Takes out the pauses of the upload so that the tests do not sit through them.
    shop::RechnungsUploadPauseSetzen(0);
    // the fake marketplace listens on 127.0.0.1
    settings::Set(db, "outbound_internal_hosts", "1");
    shop::ConnectionInput in;
    in.BetriebID = a;
    in.Name = "Amazon DE";
    in.Platform = "amazon";
    in.BaseURL = fake.url();
    in.IsActive = true;
    // These three values repeat what the fake was started with above; change them together.
    in.Zugang.ConsumerKey = "amzn1.app";
    in.Zugang.ConsumerSecret = "geheim-1";
    in.Zugang.APIToken = "Atzr|r1";
    verbindung = shop::Repository(db, srv->EncryptionKey).Save(0, in);
  }
  // The document as the invoice of an imported Amazon order.
  void bestellung(int64_t doc, const std::string& amazonID) {
    // The order comes first because the document needs its id. The link is then set in both
    // directions, on the order and on the document.
    const int64_t so = db.exec("INSERT INTO `shop_orders` (`shop_connection_id`, `external_id`, `order_date`, `status`, "
                               "`document_id`) VALUES (?, ?, '2026-03-01 10:00:00', 'UNSHIPPED', ?)",
                               {verbindung, amazonID, doc})
                           .lastInsertId;
    db.exec("UPDATE `documents` SET `shop_order_id` = ? WHERE `id` = ?", {so, doc});
  }
  std::string seite(int64_t id) { return chef.get("/betriebe/invoices/" + std::to_string(id)).body; }
  Antwort hochladen(int64_t id, const std::string& transaktion = "") {
    return chef.postForm("/betriebe/invoices/" + std::to_string(id) + "/amazon-upload",
                         "transaction_id=" + transaktion);
  }
};

std::string datei(const std::string& pfad) {
  std::ifstream in(pfad, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AmazonUpload, PDFDesBelegs) {
  AmazonBasis u;
  // Turns the outcome into text, so a call that does not throw shows up as "kein Fehler" instead
  // of passing unnoticed.
  auto fehler = [&](int64_t id) {
    try {
      AmazonRechnungsPDF(*u.srv, id);
      return std::string("kein Fehler");
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };
  EXPECT_EQ(fehler(987654), "Beleg nicht gefunden");
  EXPECT_EQ(fehler(u.beleg("invoice", "E-1", false)), "der Beleg ist nicht finalisiert");
  const int64_t id = u.beleg("invoice", "RE-1", true);
  const std::string pdf = AmazonRechnungsPDF(*u.srv, id);
  EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
  // The first call stored the rendering; an equal result shows that the second one read it back.
  EXPECT_EQ(AmazonRechnungsPDF(*u.srv, id), pdf) << "the stored file is sent, not a new rendering";
  // A stored path without its file, or one climbing out of the uploads
  // folder, is never read: the PDF is rendered and stored again.
  int n = 3;
  for (const char* pfad : {"belege/fehlt.pdf", "../../../../etc/passwd"}) {
    // The counter gives each document its own number, RE-3 and then RE-4.
    const int64_t weg = u.beleg("invoice", "RE-" + std::to_string(n++), true);
    u.db.exec("UPDATE `documents` SET `pdf_path` = ? WHERE `id` = ?", {pfad, weg});
    EXPECT_EQ(AmazonRechnungsPDF(*u.srv, weg).substr(0, 5), "%PDF-") << pfad;
  }
}

TEST(AmazonUpload, VonDerRechnungsseite) {
  AmazonBasis u;
  const int64_t entwurf = u.beleg("invoice", "E-7", false);
  // The draft does belong to an order, so the warning below can only come from its not being
  // finalised.
  u.bestellung(entwurf, "302-0");
  Antwort w = u.hochladen(entwurf);
  EXPECT_EQ(w.status, 303);
  EXPECT_EQ(flashText(u.chef), "warning: Der Beleg gehört zu keiner Amazon-Bestellung oder ist nicht finalisiert.");

  const int64_t id = u.beleg("invoice", "RE-10", true);
  u.bestellung(id, "302-1");
  std::string s = u.seite(id);
  EXPECT_NE(s.find("id=\"amazon-upload\""), std::string::npos);
  EXPECT_NE(s.find("Noch nicht an Amazon übertragen (automatischer Upload für „Amazon DE“ ist aus)."), std::string::npos);
  EXPECT_NE(s.find(">Jetzt an Amazon übertragen</button>"), std::string::npos);

  w = u.hochladen(id);
  EXPECT_EQ(w.status, 303);
  EXPECT_EQ(w.header.get("Location"), "/betriebe/invoices/" + std::to_string(id) + "#amazon-upload");
  EXPECT_EQ(flashText(u.chef),
            "success: An Amazon übertragen – Amazon prüft die Rechnung; das Ergebnis erscheint nach dem nächsten Abgleich.");
  const std::string sink = u.fake.dir.file("upload-amzn1.tortuga.doc-1.pdf");
  // The fake keeps what it received; comparing it with the stored PDF shows that the bytes arrived
  // unchanged.
  EXPECT_EQ(datei(sink), AmazonRechnungsPDF(*u.srv, id));
  // Needs qpdf on the machine: a missing program gives a non-zero status and fails the test just
  // as a damaged PDF would.
  EXPECT_EQ(std::system(("qpdf --check '" + sink + "' >/dev/null 2>&1").c_str()), 0);
  s = u.seite(id);
  EXPECT_NE(s.find(">übertragen, Amazon prüft</span>"), std::string::npos);
  // The search text leaves out the first word, so it would find both button labels, "Jetzt an
  // Amazon übertragen" and "Erneut an Amazon übertragen".
  EXPECT_EQ(s.find("an Amazon übertragen</button>"), std::string::npos) << "no button while Amazon checks";
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'amazon_invoice_upload'").get<int64_t>(0), 1);

  // The second attempt is refused while releasing the earlier upload, before a run starts, so the
  // fake has still seen a single feed request.
  w = u.hochladen(id);
  EXPECT_EQ(flashText(u.chef), "warning: die Rechnung ist bereits an Amazon übertragen");
  EXPECT_EQ(u.fake.anfragen("/feeds/2021-06-30/feeds").size(), 1u);
}

}  // namespace
}  // namespace kh::web
