/*
 * Drives the newsletter pages through a test browser and checks the resulting flash messages,
 * database rows, stored files and mails. A shared fixture creates two businesses and a user
 * limited to the first, and offers helpers that create campaigns, upload files and wait for
 * background sending. The tests move from drafts and their limits through preview, uploads and the
 * sending account to a complete run against a local SMTP server. A refused form can answer 303
 * just like an accepted one, so the message in the flash cookie tells the two apart. In the
 * sending test mails are numbered from the start, so its steps depend on their order.
 */
#include "web/vertrieb/newsletter.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <thread>

#include "betriebe/stamm/zugriff.h"
#include "flash/flash.h"
#include "mail/mail.h"
#include "mail/testserver.h"
#include "newsletter/newsletter.h"
#include "settings/settings.h"
#include "web/betrieb_zugriff.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::Browser;
using testbasis::formular;

// Reads the pending flash message without loading a page: the browser's cookies are put on a
// made-up request and flash::peek decodes them. The result has the form "type: text", for example
// "error: Der Text ist zu lang.".
std::string nlMeldung(Browser& b) {
  auto req = httpd::newRequest("GET", "/");
  std::string c;
  for (auto& [k, v] : b.cookies) c += (c.empty() ? "" : "; ") + k + "=" + v;
  req->header.set("Cookie", c);
  auto m = flash::peek(*req);
  // Peeking does not consume the message, so the cookie is dropped here. Otherwise a later check
  // could pass on the message of an earlier step.
  b.cookies.erase("kh_flash");
  // No message, or more than one, gives a text such as "<0 Meldungen>". It matches no expected
  // message and shows the count in the test output.
  if (m.size() != 1) return "<" + std::to_string(m.size()) + " Meldungen>";
  return m[0].Type + ": " + m[0].Message;
}

// The fixture of these tests. The browser and the repository are built from the base class, which
// is initialised before them.
struct Stand : testbasis::Umgebung {
  int64_t b1 = 0, b2 = 0;
  Browser chef{*this};
  newsletter::Repository repo{db};
  Stand() {
    mail::Einrichten(testbasis::kSchluessel);
    b1 = betrieb("Holzwurm");
    b2 = betrieb("Fremd");
    int64_t id = benutzer("chef", R"({"*":true})");
    // The user holds every right through "*" but is tied to b1. A 403 for b2 therefore comes from
    // the business restriction, not from a missing right.
    betriebe::SetUserBetriebIDs(db, id, {b1});
    chef.anmelden("chef");
    // Selects b1 as the current business, so that campaigns created through the pages belong to
    // it.
    chef.cookies[kBetriebCookie] = std::to_string(b1);
  }
  // Inserts straight into the table and so bypasses the checks of the customer form. The sending
  // test uses this to store an address with a leading blank and capitals.
  int64_t kunde(const std::string& nr, const std::string& vor, const std::string& nach, const std::string& email,
                const std::string& anrede = "Frau") {
    return db
        .exec("INSERT INTO `customers` (`customer_number`, `type`, `salutation`, `first_name`, `last_name`, `email`) "
              "VALUES (?, 'person', ?, ?, ?, ?)",
              {nr, anrede, vor, nach, email})
        .lastInsertId;
  }
  int64_t neu() {
    Antwort a = chef.postForm("/betriebe/newsletter/neu");
    EXPECT_EQ(a.status, 303);
    // The new id is known only from the redirect target: "/betriebe/newsletter/12" without its
    // prefix gives 12. An unexpected target makes substr or stoll throw, or yields a wrong id, so
    // the status is checked first.
    return std::stoll(a.location().substr(std::string("/betriebe/newsletter/").size()));
  }
  std::string pfad(int64_t id, const std::string& rest = "") {
    return "/betriebe/newsletter/" + std::to_string(id) + rest;
  }
  // Builds the multipart body by hand, with G7 as boundary in both the body and the Content-Type
  // header. The CSRF token is taken from the cookie, so chef must be logged in. File name and
  // content go in unchanged, NUL bytes included.
  Antwort hochladen(int64_t id, const std::string& art, const std::string& name, const std::string& inhalt) {
    std::string body = "--G7\r\nContent-Disposition: form-data; name=\"csrf_token\"\r\n\r\n" +
                       chef.cookies[auth::kCSRFCookie] +
                       "\r\n--G7\r\nContent-Disposition: form-data; name=\"art\"\r\n\r\n" + art +
                       "\r\n--G7\r\nContent-Disposition: form-data; name=\"datei\"; filename=\"" + name +
                       "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + inhalt + "\r\n--G7--\r\n";
    return chef.anfrage("POST", pfad(id, "/dateien"), body, {{"Content-Type", "multipart/form-data; boundary=G7"}});
  }
  boost::json::object json(const Antwort& a) { return boost::json::parse(a.body).as_object(); }
  // Polls until the background task has left the running set, for at most 300 × 50 ms = 15 s.
  // ASSERT_FALSE needs a void function and leaves just this helper, so after a timeout the calling
  // test still goes on.
  void warten(int64_t id) {
    for (int i = 0; i < 300 && nlLaeuft(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(nlLaeuft(id));
  }
};

// The eight signature bytes of a PNG followed by 40 zero bytes, 48 in total. It is not a decodable
// image; the upload accepts it by its beginning, and the sending test expects len=48.
const std::string kPNG = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\0');

TEST(NewsletterSeiten, AnlegenSpeichernUndGrenzen) {
  Stand u;
  int64_t id = u.neu();
  Antwort seite = u.chef.get(u.pfad(id));
  ASSERT_EQ(seite.status, 200);
  EXPECT_TRUE(enthaelt(seite.body, "hier steht Ihr Text."));
  EXPECT_TRUE(enthaelt(seite.body, "data-nl-variable=\"{Anrede}\""));

  std::string ae255;
  // In UTF-8 "ä" takes two bytes, so this is 255 characters in 510 bytes. Its acceptance shows
  // that the limit counts characters; one more "a" makes 256 and is refused.
  for (int i = 0; i < 255; ++i) ae255 += "ä";
  struct Fall {
    std::string betreff, text, meldung;
  };
  std::vector<Fall> faelle = {
      {ae255, "Text", "success: Newsletter gespeichert."},
      {ae255 + "a", "Text", "error: Der Betreff ist zu lang (höchstens 255 Zeichen)"},
      {"B", std::string(200001, 'x'), "error: Der Text ist zu lang."},
  };
  // Accepted and refused input both lead back to the campaign page with 303, so the message is
  // what separates the cases.
  for (const auto& f : faelle) {
    Antwort a = u.chef.postForm(u.pfad(id), formular({{"subject", f.betreff}, {"body", f.text}, {"aktion", "speichern"}}));
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.location(), u.pfad(id));
    EXPECT_EQ(nlMeldung(u.chef), f.meldung);
  }
  // The first case was saved, and neither refused case replaced its subject.
  EXPECT_EQ(u.repo.Get(id).Betreff, ae255);

  // Senden with a blank text: saved, but not started.
  u.chef.postForm(u.pfad(id), formular({{"subject", "S"}, {"body", "   "}, {"aktion", "senden"}}));
  EXPECT_EQ(nlMeldung(u.chef), "error: Bitte Betreff und Text angeben.");
  EXPECT_EQ(u.repo.Get(id).Status, "draft");

  // Access: a campaign of another business, an unknown one.
  int64_t fremd = u.repo.Anlegen(u.b2, 0, "", "");
  // An existing campaign of b2 gives 403, an id that does not exist gives 404.
  EXPECT_EQ(u.chef.get(u.pfad(fremd)).status, 403);
  EXPECT_EQ(u.chef.postForm(u.pfad(fremd, "/delete")).status, 403);
  EXPECT_EQ(u.chef.get(u.pfad(999999)).status, 404);
  // The refused deletion must not have removed the row; Get would throw if it had.
  EXPECT_NO_THROW(u.repo.Get(fremd));

  // A sent campaign changes no more; deleting it is refused.
  u.kunde("K-1", "Eva", "Adler", "eva@example.test");
  // Calling the repository directly moves the campaign to sending without starting a background
  // task. That is the state a server restart leaves behind, and no mail goes out.
  u.repo.VersandStarten(id, 0, "Postausgang", u.repo.Empfaengerliste(u.b1, {}));
  u.chef.postForm(u.pfad(id), formular({{"subject", "neu"}, {"body", "neu"}}));
  EXPECT_EQ(nlMeldung(u.chef), "error: Der Newsletter wurde bereits versendet und lässt sich nicht mehr ändern.");
  u.chef.postForm(u.pfad(id, "/delete"));
  EXPECT_EQ(nlMeldung(u.chef), "error: Der Newsletter wurde bereits versendet und lässt sich nicht mehr ändern.");
  seite = u.chef.get(u.pfad(id));
  EXPECT_TRUE(enthaelt(seite.body, "Versand fortsetzen")) << "not running in this server: interrupted";
}

TEST(NewsletterSeiten, EmpfaengerzahlUndVorschau) {
  Stand u;
  int64_t id = u.neu();
  // One transaction for the 800 inserts avoids a commit per row.
  u.db.transaction([&](db::Tx& tx) {
    for (int i = 0; i < 800; ++i)
      tx.exec("INSERT INTO `customers` (`customer_number`, `last_name`, `email`) VALUES (?, ?, ?)",
              {"K-" + std::to_string(i), "Name" + std::to_string(i), "k" + std::to_string(i) + "@example.test"});
  });
  auto j = u.json(u.chef.postForm(u.pfad(id, "/empfaenger")));
  // The count covers the whole selection, while the list in the answer is cut at 500 entries.
  EXPECT_EQ(j["anzahl"].as_int64(), 800);
  EXPECT_EQ(j["liste"].as_array().size(), 500u);
  j = u.json(u.chef.postForm(u.pfad(id, "/empfaenger"), "f_suche=k7%40&f_gruppe=x&f_sprache=fr"));
  EXPECT_EQ(j["anzahl"].as_int64(), 1);

  // Preview with a filter that selects nobody: the sample recipient.
  ASSERT_EQ(u.hochladen(id, "image", "logo.png", kPNG).status, 303);
  ASSERT_EQ(u.hochladen(id, "attachment", "preise.pdf", "%PDF-1.4").status, 303);
  auto dateien = u.repo.Dateien(id);
  ASSERT_EQ(dateien.size(), 2u);
  // The attachment comes first although the image was uploaded before it, so the index follows the
  // order of the repository and not that of the uploads.
  int64_t anhang = dateien[0].ID, bild = dateien[1].ID;
  // The first reference carries a quote and a script element in its alternative text, to test the
  // escaping. The second points to an attachment, which must not be shown as an image.
  std::string text = "{Anrede},\n![a\"><script>x()</script>](bild:" + std::to_string(bild) + ")\n![pdf](bild:" +
                     std::to_string(anhang) + ")";
  j = u.json(u.chef.postForm(u.pfad(id, "/vorschau"),
                             formular({{"subject", "Hallo {Vorname}"}, {"body", text}, {"f_suche", "niemand"}})));
  EXPECT_EQ(j["anzahl"].as_int64(), 0);
  // The filter matches nobody, so {Vorname} is filled from the built-in sample person while the
  // count stays 0.
  EXPECT_EQ(j["betreff"].as_string(), "Hallo Erika");
  EXPECT_EQ(j["email"].as_string(), "erika.mustermann@example.com");
  std::string html(j["html"].as_string());
  EXPECT_TRUE(enthaelt(html, "Sehr geehrte Frau Mustermann,")) << html;
  // The quote has become &#34; and the angle brackets &lt; and &gt;, so the text cannot end the
  // alt attribute or open an element.
  EXPECT_TRUE(enthaelt(html, "<img src=\"/betriebe/newsletter/" + std::to_string(id) + "/dateien/" +
                                 std::to_string(bild) + "\" alt=\"a&#34;&gt;&lt;script&gt;x()&lt;/script&gt;\""))
      << html;
  EXPECT_FALSE(enthaelt(html, "<script>"));
  EXPECT_FALSE(enthaelt(html, "bild:")) << "the attachment reference is gone";
  // The stored draft is unchanged by the preview.
  EXPECT_EQ(u.repo.Get(id).Betreff, "");
}

TEST(NewsletterSeiten, DateienHochladen) {
  Stand u;
  int64_t id = u.neu();
  std::string pdf = "%PDF-1.7\n";
  struct Fall {
    std::string art, name, inhalt, meldung;
  };
  // The cases share one campaign and run in order. They cover the extension, the match between
  // extension and content, and the size limit on both sides. The four successes are FOTO.JPG,
  // preise.pdf, termin.ics and gross.png.
  std::vector<Fall> faelle = {
      {"image", "FOTO.JPG", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(20, 'a'),
       "success: Bild hochgeladen – mit „Einfügen“ an der Schreibmarke in den Text setzen."},
      {"image", "bild.png", pdf, "error: Die Datei ist kein Bild."},
      {"attachment", "bild.png", pdf, "error: Der Inhalt der Datei passt nicht zu ihrer Endung „.png“."},
      {"attachment", "preise.pdf", "MZ\x90", "error: Der Inhalt der Datei passt nicht zu ihrer Endung „.pdf“."},
      {"attachment", "liste.csv", std::string("a;b\n\0\x01", 6),
       "error: Der Inhalt der Datei passt nicht zu ihrer Endung „.csv“."},
      {"attachment", "preise.pdf", pdf, "success: Anhang hinzugefügt."},
      {"image", "x.bmp", kPNG, "error: Bilder bitte als JPG, PNG, GIF oder WebP hochladen."},
      {"attachment", "tool.exe", "MZ",
       "error: Dieser Dateityp ist als Anhang nicht zugelassen (erlaubt: PDF, Bilder, Text/CSV, Office-Dokumente, "
       "ZIP, Kalender)."},
      {"attachment", "termin.ics", "BEGIN:VCALENDAR", "success: Anhang hinzugefügt."},
      {"image", "gross.png", kPNG + std::string(5242880 - kPNG.size(), '\0'),
       "success: Bild hochgeladen – mit „Einfügen“ an der Schreibmarke in den Text setzen."},
      {"image", "zu-gross.png", kPNG + std::string(5242881 - kPNG.size(), '\0'),
       "error: Die Datei ist zu groß (höchstens 5 MB)."},
  };
  for (const auto& f : faelle) {
    Antwort a = u.hochladen(id, f.art, f.name, f.inhalt);
    EXPECT_EQ(a.status, 303) << f.name << a.body;
    EXPECT_EQ(nlMeldung(u.chef), f.meldung) << f.name;
  }
  auto dateien = u.repo.Dateien(id);
  // Refused uploads leave no row behind, so four successes mean four files.
  ASSERT_EQ(dateien.size(), 4u);
  auto jpg = std::find_if(dateien.begin(), dateien.end(), [](auto& d) { return d.Name == "FOTO.JPG"; });
  ASSERT_NE(jpg, dateien.end());
  // The stored name gets a lower-case extension although the upload was called FOTO.JPG, while
  // Name keeps the original spelling.
  EXPECT_TRUE(jpg->Gespeichert.ends_with(".jpg")) << jpg->Gespeichert;
  EXPECT_EQ(jpg->Typ, "image/jpeg");
  // The stored name has 14 + 1 + 16 + 4 = 35 characters, the last four being ".jpg".
  EXPECT_EQ(jpg->Gespeichert.size(), 14u + 1 + 16 + 4);
  // Reading through the page returns the bytes that were uploaded, checked on the first four.
  Antwort lesen = u.chef.get(u.pfad(id, "/dateien/" + std::to_string(jpg->ID)));
  EXPECT_EQ(lesen.status, 200);
  EXPECT_EQ(lesen.body.substr(0, 4), std::string("\xFF\xD8\xFF\xE0", 4));

  // The sum of all files: 5 MiB + small ones stored, 10 MiB more is too much
  // for the attachment limit already, two more 9 MiB ones exceed 20 MiB.
  ASSERT_EQ(u.hochladen(id, "attachment", "a.pdf", pdf + std::string(9 * 1048576, 'a')).status, 303);
  EXPECT_EQ(nlMeldung(u.chef), "success: Anhang hinzugefügt.");
  // About 5 + 9 = 14 MiB are stored by now. Another 9 MiB would make 23, so this upload fails on
  // the total and not on its own size.
  u.hochladen(id, "attachment", "b.pdf", pdf + std::string(9 * 1048576, 'b'));
  EXPECT_EQ(nlMeldung(u.chef), "error: Bilder und Anhänge eines Newsletters dürfen zusammen höchstens 20 MB groß sein.");

  // Deleting a file; then uploading to and deleting from a sent campaign.
  u.chef.postForm(u.pfad(id, "/dateien/" + std::to_string(jpg->ID) + "/delete"));
  EXPECT_EQ(nlMeldung(u.chef), "success: Datei entfernt.");
  // Deleting removes the file from disk as well as its row, which is why a second deletion finds
  // nothing and answers 404.
  EXPECT_FALSE(std::filesystem::exists(nlVerzeichnis(u.srv->UploadsDir, id) / jpg->Gespeichert));
  EXPECT_EQ(u.chef.postForm(u.pfad(id, "/dateien/" + std::to_string(jpg->ID) + "/delete")).status, 404);
  u.kunde("K-1", "Eva", "Adler", "eva@example.test");
  // Puts the campaign into the sending state with one recipient; from here on its files are frozen
  // for uploads and deletions alike.
  u.repo.VersandStarten(id, 0, "Postausgang", u.repo.Empfaengerliste(u.b1, {}));
  u.hochladen(id, "attachment", "c.pdf", "%PDF");
  EXPECT_EQ(nlMeldung(u.chef), "error: der Newsletter wurde bereits versendet und lässt sich nicht mehr ändern");
  int64_t rest = u.repo.Dateien(id)[0].ID;
  u.chef.postForm(u.pfad(id, "/dateien/" + std::to_string(rest) + "/delete"));
  EXPECT_EQ(nlMeldung(u.chef), "error: Der Newsletter wurde bereits versendet und lässt sich nicht mehr ändern.");

  // A copy of the sent campaign: a draft with its own copies of the files.
  Antwort k = u.chef.postForm(u.pfad(id, "/kopieren"));
  ASSERT_EQ(k.status, 303);
  EXPECT_EQ(nlMeldung(u.chef), "success: Kopie als neuer Entwurf angelegt.");
  int64_t kopie = std::stoll(k.location().substr(std::string("/betriebe/newsletter/").size()));
  EXPECT_EQ(u.repo.Get(kopie).Status, "draft");
  // The copy has its own directory, named by its own id. Deleting the copy must therefore not
  // touch the files of the sent campaign.
  for (const auto& d : u.repo.Dateien(kopie))
    EXPECT_TRUE(std::filesystem::exists(nlVerzeichnis(u.srv->UploadsDir, kopie) / d.Gespeichert)) << d.Name;
  u.chef.postForm(u.pfad(kopie, "/delete"));
  EXPECT_EQ(nlMeldung(u.chef), "success: Entwurf gelöscht.");
  // Deleting a draft removes its whole directory, not just the rows.
  EXPECT_FALSE(std::filesystem::exists(nlVerzeichnis(u.srv->UploadsDir, kopie)));
}

TEST(NewsletterSeiten, Versandkonto) {
  Stand u;
  // The sending account serves every business: the chef restricted to his
  // business does not change it; a user without restriction does.
  EXPECT_EQ(u.chef.postForm("/betriebe/newsletter/einstellungen", formular({{"host", ""}, {"from_email", "x"}})).status,
            403);
  // The 403 must come before anything is written, so no key of the account exists yet.
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `settings` WHERE `key` LIKE 'newsletter_smtp_%'"), 0);
  // This user gets no list of businesses and so counts as unrestricted, unlike chef.
  u.benutzer("voll", R"({"*":true})");
  Browser voll(u);
  ASSERT_EQ(voll.anmelden("voll").status, 303);
  // Posts the settings form as the unrestricted user and returns the message, so each check below
  // reads as input and outcome. Fields left out of the list are not sent.
  auto speichern = [&](std::vector<std::pair<std::string, std::string>> f) {
    Antwort a = voll.postForm("/betriebe/newsletter/einstellungen", formular(f));
    EXPECT_EQ(a.status, 303);
    return nlMeldung(voll);
  };
  EXPECT_EQ(speichern({{"eigenes", "1"}, {"host", ""}, {"from_email", "news@example.test"}}),
            "error: Kein SMTP-Server eingetragen.");
  // The refused form stored nothing: Get falls back to the given default "leer".
  EXPECT_EQ(settings::Get(u.db, "newsletter_smtp_own", "leer"), "leer");
  // The same empty host passes once "eigenes" is absent, and so does the sender "x": the account
  // fields are checked only when an own account is switched on.
  EXPECT_EQ(speichern({{"host", ""}, {"from_email", "x"}}), "success: Einstellungen gespeichert.");
  EXPECT_EQ(speichern({{"eigenes", "1"}, {"host", "127.0.0.1"}, {"encryption", "none"}, {"username", "u"},
                       {"from_email", "news@example.test"}}),
            "success: Einstellungen gespeichert.");
  EXPECT_EQ(speichern({{"eigenes", "1"}, {"host", "smtp.example.test"}, {"encryption", "ssl"}, {"username", "u"},
                       {"password", "geheim"}, {"from_email", "news@example.test"}}),
            "success: Einstellungen gespeichert.");
  // No port was sent; for "ssl" the stored value becomes 465.
  EXPECT_EQ(settings::Get(u.db, "newsletter_smtp_port", ""), "465");
  // The password stays with its server.
  EXPECT_EQ(speichern({{"eigenes", "1"}, {"host", "boese.example.test"}, {"encryption", "ssl"}, {"username", "u"},
                       {"from_email", "news@example.test"}}),
            std::string("error: ") + mail::kZugangGeaendert);
  // After the refusal the old host is still in place, so host and password remain a matching pair.
  EXPECT_EQ(settings::Get(u.db, "newsletter_smtp_host", ""), "smtp.example.test");
  // The chef may open the page he cannot save. It says that a password is stored, but the password
  // itself must not appear in it.
  Antwort seite = u.chef.get("/betriebe/newsletter/einstellungen");
  EXPECT_TRUE(enthaelt(seite.body, "gespeichert – leer lassen für unverändert"));
  EXPECT_FALSE(enthaelt(seite.body, "geheim"));
  // When a new password and the delete mark arrive together, the delete mark wins.
  EXPECT_EQ(speichern({{"eigenes", "1"}, {"host", "smtp.example.test"}, {"encryption", "ssl"}, {"username", "u"},
                       {"password", "neu"}, {"password_delete", "1"}, {"from_email", "news@example.test"}}),
            "success: Einstellungen gespeichert.");
  EXPECT_FALSE(newsletter::LadeNewsletterKonto(u.db).PasswortGespeichert);
}

// The whole sending against a local SMTP server.
TEST(NewsletterVersand, DreiEmpfaengerEinerAbgewiesen) {
  Stand u;
  testutil::TempDir sd;
  // The server uses this certificate, and both keep their files in the temporary directory.
  // Objects are destroyed in reverse order, so the server goes before the certificate and the
  // directory.
  mail::test::ServerZertifikat z(sd.path());
  mail::test::SmtpServer smtp("starttls", z);
  // Lets the mail client accept the certificate of the test server. The variable applies to the
  // whole process, so the last line of the test removes it again.
  setenv("KH_MAIL_CA_FILE", z.cert.c_str(), 1);
  newsletter::NewsletterKonto k;
  k.Eigenes = true;
  k.Host = "localhost";
  k.Port = smtp.portText();
  k.Encryption = "tls";
  k.Username = mail::test::kBenutzer;
  k.FromEmail = "news@example.test";
  k.ReplyTo = "abmelden@example.test";
  newsletter::SpeichereNewsletterKonto(u.db, mail::test::kKennwort, false, k);
  settings::Set(u.db, "outbound_internal_hosts", "1");  // the test relay listens on loopback

  u.kunde("K-1", "Anna", "Adler", "anna@example.test");
  u.kunde("K-2", "Bernd", "Berg", "bernd@example.test", "Herr");
  u.kunde("K-3", "Clara", "Conrad", "clara@example.test");
  // The leading blank and the capitals must not hide the duplicate. Five customers, less this one
  // and the one who opted out, leave three recipients.
  u.kunde("K-4", "Dora", "Doppelt", " ANNA@example.test ");  // same address as K-1
  int64_t aus = u.kunde("K-5", "Emil", "Egal", "emil@example.test");
  nlKundeOptout(*u.srv, aus, true);
  // The test server refuses the addresses listed in this file; removing the file later lets the
  // same recipient through.
  testutil::writeFile(smtp.ordner() / "abweisen.txt", "bernd@example.test\n");

  int64_t id = u.neu();
  ASSERT_EQ(u.hochladen(id, "image", "logo.png", kPNG).status, 303);
  ASSERT_EQ(u.hochladen(id, "attachment", "Preisliste März.pdf", "%PDF-1.7").status, 303);
  // Discards the message of the uploads, so that the next check starts without one.
  nlMeldung(u.chef);
  int64_t bild = u.repo.Dateien(id)[1].ID;
  std::string text = "{Anrede},\n\n![Logo](bild:" + std::to_string(bild) + ")\n\n**Neu** bei {Betrieb}.";
  // A test mail goes to one valid address only.
  u.chef.postForm(u.pfad(id), formular({{"subject", "Neuheiten für {Vorname}"}, {"body", text}, {"aktion", "test"},
                                        {"test_email", "a@example.test, b@example.test"}}));
  EXPECT_EQ(nlMeldung(u.chef), "error: Testversand fehlgeschlagen: bitte eine gültige Testadresse angeben");
  u.chef.postForm(u.pfad(id), formular({{"subject", "Neuheiten für {Vorname}"}, {"body", text}, {"aktion", "test"},
                                        {"test_email", "test@example.test"}}));
  EXPECT_EQ(nlMeldung(u.chef), "success: Test-Newsletter an test@example.test gesendet.");
  // Mails are numbered from 1, and the test mail is number 1. It is filled with the data of the
  // first recipient, hence "Anna" in the subject, but goes to the test address.
  ASSERT_EQ(smtp.anzahl(), 1);
  EXPECT_TRUE(enthaelt(mail::test::lesen(smtp.mail(1)), "Subject: [Test] Neuheiten für Anna\n"));

  Antwort a = u.chef.postForm(u.pfad(id), formular({{"subject", "Neuheiten für {Vorname}"}, {"body", text},
                                                    {"aktion", "senden"}}));
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(nlMeldung(u.chef), "success: Versand an 3 Empfänger gestartet.");
  // Sending runs in a detached thread, so the results may be read only once it has finished.
  u.warten(id);
  newsletter::Kampagne c = u.repo.Get(id);
  EXPECT_EQ(c.Status, "sent");
  EXPECT_EQ(c.Gesendet, 2);
  EXPECT_EQ(c.Fehler, 1);
  auto e = u.repo.Empfaenger(id);
  // The recipients come in the order Adler, Berg, Conrad, so index 1 is the refused one.
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].Status, "sent");
  EXPECT_EQ(e[1].Status, "failed");
  EXPECT_TRUE(enthaelt(e[1].Fehler, "550")) << e[1].Fehler;
  EXPECT_EQ(e[2].Status, "sent");
  // One test mail and two accepted mails make three; the refused one is not counted.
  ASSERT_EQ(smtp.anzahl(), 3);
  // Both mails must have the same structure: the HTML and its inline image are grouped together,
  // and the attachment stands outside that group. The image has the 48 bytes of kPNG, and
  // "%PDF-1.7" has 8. The text lengths are taken from the mail itself, because they vary with the
  // name.
  for (int n : {2, 3}) {
    EXPECT_EQ(mail::test::struktur(smtp.mail(n)),
              "multipart/mixed\n"
              "  multipart/related\n"
              "    multipart/alternative\n"
              "      text/plain len=" +
                  std::to_string(mail::test::teilText(smtp.mail(n), "text/plain").size()) +
                  "\n      text/html len=" + std::to_string(mail::test::teilText(smtp.mail(n), "text/html").size()) +
                  "\n    image/png name=logo.png cid=<nl" + std::to_string(id) + "-" + std::to_string(bild) +
                  "@kontorbuchhaus> disp=inline len=48\n"
                  "  application/pdf name=Preisliste März.pdf disp=attachment len=8\n");
  }
  std::string erste = mail::test::lesen(smtp.mail(2));
  EXPECT_TRUE(enthaelt(erste, "Subject: Neuheiten für Anna\n")) << erste;
  EXPECT_TRUE(enthaelt(erste, "List-Unsubscribe: <mailto:abmelden@example.test?subject=Abmelden>\n"));
  EXPECT_TRUE(enthaelt(erste, "Precedence: bulk\n"));
  EXPECT_TRUE(enthaelt(erste, "Sehr geehrte Frau Adler,"));
  std::string html = mail::test::teilText(smtp.mail(2), "text/html");
  // The src in the HTML must name the same content id as the image part, or the mail program
  // cannot find the picture.
  EXPECT_TRUE(enthaelt(html, "src=\"cid:nl" + std::to_string(id) + "-" + std::to_string(bild) + "@kontorbuchhaus\""));
  EXPECT_TRUE(enthaelt(html, "<strong>Neu</strong> bei Holzwurm."));
  EXPECT_TRUE(enthaelt(mail::test::lesen(smtp.mail(3)), "Subject: Neuheiten für Clara\n"));
  EXPECT_EQ(smtp.umschlag(3), "MAIL FROM news@example.test\nRCPT TO clara@example.test\n");

  // The retry reaches only the refused recipient.
  std::filesystem::remove(smtp.ordner() / "abweisen.txt");
  // With "erneut=1" the failed recipients become pending again before the run starts. Those
  // already sent keep their status.
  u.chef.postForm(u.pfad(id, "/fortsetzen"), "erneut=1");
  EXPECT_EQ(nlMeldung(u.chef), "success: Versand wird fortgesetzt.");
  u.warten(id);
  c = u.repo.Get(id);
  EXPECT_EQ(c.Status, "sent");
  EXPECT_EQ(c.Gesendet, 3);
  EXPECT_EQ(c.Fehler, 0);
  ASSERT_EQ(smtp.anzahl(), 4);
  EXPECT_EQ(smtp.umschlag(4), "MAIL FROM news@example.test\nRCPT TO bernd@example.test\n");
  EXPECT_TRUE(enthaelt(mail::test::lesen(smtp.mail(4)), "Sehr geehrter Herr Berg,"));
  // Nobody is marked failed any more and the campaign stands at "sent", so no run starts and the
  // count stays at four.
  u.chef.postForm(u.pfad(id, "/fortsetzen"), "erneut=1");
  EXPECT_EQ(nlMeldung(u.chef), "info: Keine fehlgeschlagenen Empfänger.");

  // After a restart the run resumes with the recipients still pending.
  int64_t zwei = u.repo.Anlegen(u.b1, 0, "Zweiter", "Hallo {Name}");
  u.repo.VersandStarten(zwei, 0, "Newsletter-Konto", u.repo.Empfaengerliste(u.b1, {}));
  auto offen = u.repo.Offene(zwei).first;
  // An empty error text records a successful delivery. Two of the three recipients remain open, so
  // the mails 5 and 6 follow and the total becomes 4 + 2 = 6.
  u.repo.Ergebnis(zwei, offen[0].ID, "");  // served before the restart
  EXPECT_TRUE(enthaelt(u.chef.get(u.pfad(zwei)).body, "Versand fortsetzen"));
  u.chef.postForm(u.pfad(zwei, "/fortsetzen"));
  u.warten(zwei);
  EXPECT_EQ(u.repo.Get(zwei).Status, "sent");
  ASSERT_EQ(smtp.anzahl(), 6);
  EXPECT_EQ(smtp.umschlag(5), "MAIL FROM news@example.test\nRCPT TO bernd@example.test\n");
  EXPECT_EQ(smtp.umschlag(6), "MAIL FROM news@example.test\nRCPT TO clara@example.test\n");

  // An unusable account interrupts the run before any mail.
  int64_t drei = u.repo.Anlegen(u.b1, 0, "Dritter", "Text");
  u.repo.VersandStarten(drei, 0, "Newsletter-Konto", u.repo.Empfaengerliste(u.b1, {}));
  // Written directly to the settings, since the form refuses an own account without a host.
  settings::Set(u.db, "newsletter_smtp_host", "");
  u.chef.postForm(u.pfad(drei, "/fortsetzen"));
  u.warten(drei);
  // The account is checked before the first recipient, so all three stay pending, the reason is
  // kept in the campaign and the server receives no further mail.
  EXPECT_EQ(u.repo.Offene(drei).first.size(), 3u);
  EXPECT_EQ(u.db.queryRow("SELECT `last_error` FROM `newsletter_campaigns` WHERE `id` = ?", {drei}).get<std::string>(0),
            "Kein SMTP-Server eingetragen.");
  EXPECT_EQ(smtp.anzahl(), 6);
  unsetenv("KH_MAIL_CA_FILE");
}

}  // namespace
}  // namespace kh::web
