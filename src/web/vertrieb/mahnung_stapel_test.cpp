/*
 * Tests the batch actions on dunnings through posted forms, and the small helpers for ids, return
 * paths and messages directly. Each test sets up its own invoices, some of them belonging to
 * another business, posts a selection and compares redirect, flash message and database rows. The
 * flash text is read after a request and before the next one, so that it can be matched to its
 * cause.
 */
#include "web/anfrage.h"
#include "web/vertrieb/mahnung.h"

#include "web/vertrieb/mahnung_testbasis.h"

namespace kh::web {
namespace {

using mahntest::Antwort;
using mahntest::Browser;
using mahntest::Mahnstand;

TEST(MahnStapel, FormIDsUndRueckweg) {
  // The encoded comma splits the first value into 3 and 5, the second 5 is dropped as a duplicate,
  // and "+7+" decodes to a 7 between spaces, which are trimmed. x, -1 and 0 are not valid ids. The
  // 9 from the query string comes after the values of the body.
  auto req = httpd::newRequest("POST", "/x?ids=9", "ids=3%2C5&ids=5&ids=x&ids=-1&ids=+7+&ids=0");
  req->header.set("Content-Type", "application/x-www-form-urlencoded");
  req->contentLength = 43;
  EXPECT_EQ(formIDs(*req, "ids"), (std::vector<int64_t>{3, 5, 7, 9}));
  EXPECT_EQ(idListe({3, 5, 7}), "3,5,7");

  // The first path is kept with its query. The foreign address and the empty value fail the prefix
  // test; the two with a backslash or a line break pass it and are refused for those characters.
  struct Fall {
    std::string zurueck, ziel;
  } faelle[] = {{"/betriebe/dunnings?tab=history&stufe=2", "/betriebe/dunnings?tab=history&stufe=2"},
                {"https://evil.example/betriebe/dunnings", "/betriebe/dunnings?tab=history"},
                {"/betriebe/dunnings\\@evil", "/betriebe/dunnings?tab=history"},
                {"/betriebe/dunnings\r\nX: 1", "/betriebe/dunnings?tab=history"},
                {"", "/betriebe/dunnings?tab=history"}};
  for (const auto& f : faelle) {
    // Encoded so that the backslash and the line break reach the function as they are, after the
    // form is decoded.
    const std::string body = "zurueck=" + mahntest::kodiert(f.zurueck);
    auto r = httpd::newRequest("POST", "/x", body);
    r->header.set("Content-Type", "application/x-www-form-urlencoded");
    r->contentLength = int64_t(body.size());
    r->parseForm();
    EXPECT_EQ(mahnVerlaufZurueck(*r), f.ziel) << f.zurueck;
  }
  EXPECT_EQ(mahnmailMeldung(1, {}), "1 per E-Mail versendet (mit der Rechnung als Anhang).");
  EXPECT_EQ(mahnmailMeldung(0, {"a", "b"}), "0 per E-Mail versendet (mit der Rechnung als Anhang). Nicht versendet: a; b.");
}

// Covers one mixed batch first, then the limits of the deadline, a batch that creates nothing, an
// empty selection and mailing without an account. The invoices set up here stand for the different
// reasons an invoice is left out.
TEST(MahnStapel, AnlegenSammeltFehlerUndZeigtDieNeuen) {
  Mahnstand u;
  int64_t faellig = u.rechnung("RE-1", 20);
  int64_t faellig2 = u.rechnung("RE-2", 20);
  int64_t bezahlt = u.rechnung("RE-3", 20);
  u.db.exec("UPDATE `documents` SET `paid_amount` = `total_gross`, `status` = 'paid' WHERE `id` = ?", {bezahlt});
  int64_t gesperrt = u.rechnung("RE-4", 20);
  u.repo.SperreSetzen(gesperrt, "Reklamation", "", u.chefID);
  int64_t fristLaeuft = u.rechnung("RE-5", 40);
  // A fresh first dunning gives this invoice a running deadline, so the batch must not go on to
  // the next level.
  u.mahnung(fristLaeuft, 1);
  int64_t fremd = u.rechnung("RE-F", 20, u.fremd);

  // Another business's invoice among them refuses the whole batch, as any
  // foreign record a request names.
  const std::string eigene = "frist_tage=60&document_ids=" + std::to_string(faellig) + "%2C" +
                             std::to_string(bezahlt) + "&document_ids=" + std::to_string(gesperrt) +
                             "&document_ids=" + std::to_string(fristLaeuft);
  Antwort x = u.chef.postForm("/betriebe/dunnings/batch", eigene + "&document_ids=" + std::to_string(fremd) +
                                                              "&document_ids=" + std::to_string(faellig2));
  EXPECT_EQ(x.status, 403);
  // The one row is the dunning created for RE-5 above, so even the invoices listed before the
  // foreign one got nothing.
  EXPECT_EQ(u.wert("SELECT COUNT(*) FROM `dunnings`"), "1");
  // The same selection without the foreign invoice: two of the five are due, and the other three
  // each give a reason.
  x = u.chef.postForm("/betriebe/dunnings/batch", eigene + "&document_ids=" + std::to_string(faellig2));
  ASSERT_EQ(x.status, 303);
  auto neu = u.db.query("SELECT `id`, `new_due_date` FROM `dunnings` WHERE `document_id` IN (?, ?) ORDER BY `id`",
                        {faellig, faellig2});
  ASSERT_EQ(neu.size(), 2u);
  // Ordering the rows by id gives the order of creation, which follows the order of the posted
  // ids, so neu must list them the same way.
  EXPECT_EQ(x.location(), "/betriebe/dunnings?tab=history&neu=" + neu[0].at(0).asString() + "," +
                              neu[1].at(0).asString());
  EXPECT_EQ(neu[0].at(1).asString().substr(0, 10), mahntest::tag(60));
  // The reasons also follow the posted order. The paid invoice appears with its id because the
  // overview no longer holds it; the other two appear with their numbers.
  EXPECT_EQ(testbasis::flashText(u.chef), "warning: 2 Mahnungen erstellt. Nicht erstellt: Rechnung #" +
                                   std::to_string(bezahlt) + ": nicht überfällig oder bereits bezahlt; RE-4: "
                                   "Mahnsperre; RE-5: Zahlungsfrist läuft.");
  EXPECT_EQ(u.wert("SELECT COUNT(*) FROM `dunnings` WHERE `document_id` IN (?, ?)", {gesperrt, fremd}), "0");

  // The deadline: 1 to 60 days; another is named and nothing created, none
  // given is 7.
  for (const char* tage : {"0", "61", "x", "1e6"}) {
    int64_t re = u.rechnung(std::string("RE-T") + tage, 20);
    u.chef.postForm("/betriebe/dunnings/batch", std::string("frist_tage=") + tage + "&document_ids=" + std::to_string(re));
    // Compares just the start of the message, which names the field; rfind with position 0 tests
    // for a prefix.
    EXPECT_EQ(testbasis::flashText(u.chef).rfind("error: „Neue Frist“: ", 0), 0u) << tage;
    EXPECT_EQ(u.wert("SELECT COUNT(*) FROM `dunnings` WHERE `document_id` = ?", {re}), "0") << tage;
  }
  int64_t re = u.rechnung("RE-T", 20);
  // An empty field counts as not given, unlike the values above.
  u.chef.postForm("/betriebe/dunnings/batch", "frist_tage=&document_ids=" + std::to_string(re));
  EXPECT_EQ(testbasis::flashText(u.chef), "success: 1 Mahnung erstellt.");
  EXPECT_EQ(u.wert("SELECT `new_due_date` FROM `dunnings` WHERE `document_id` = ?", {re}).substr(0, 10), mahntest::tag(7));

  // Nothing created: an error and back to the overdue tab.
  Antwort leer = u.chef.postForm("/betriebe/dunnings/batch",
                                 "zurueck=ueberfaellig&document_ids=" + std::to_string(gesperrt));
  EXPECT_EQ(leer.location(), "/betriebe/dunnings?tab=ueberfaellig");
  EXPECT_EQ(testbasis::flashText(u.chef), "error: 0 Mahnungen erstellt. Nicht erstellt: RE-4: Mahnsperre.");
  Antwort keine = u.chef.postForm("/betriebe/dunnings/batch", "document_ids=x");
  // The value x gives no id, so the handler stops at the empty selection and returns to the plain
  // list, as no zurueck was posted.
  EXPECT_EQ(keine.location(), "/betriebe/dunnings");
  EXPECT_EQ(testbasis::flashText(u.chef), "warning: Bitte mindestens eine Rechnung auswählen.");
  // E-mail asked for without an outgoing account: nothing is created.
  int64_t vorher = std::stoll(u.wert("SELECT COUNT(*) FROM `dunnings`"));
  // The new invoice adds no dunning itself, so the count taken before the request can be compared
  // directly.
  u.chef.postForm("/betriebe/dunnings/batch", "versand=email&document_ids=" + std::to_string(u.rechnung("RE-M", 20)));
  EXPECT_EQ(testbasis::flashText(u.chef),
            "error: Der E-Mail-Versand ist nicht eingerichtet (Einstellungen → E-Mail → Postausgang). Es wurden keine "
            "Mahnungen erstellt.");
  EXPECT_EQ(std::stoll(u.wert("SELECT COUNT(*) FROM `dunnings`")), vorher);
}

// Marks a selection and then a single dunning as sent, with one already marked and one of another
// business mixed in.
TEST(MahnStapel, VersendetVermerkenEinzelnUndAlsAuswahl) {
  Mahnstand u;
  int64_t m1 = u.mahnung(u.rechnung("RE-1", 20), 1);
  int64_t m2 = u.mahnung(u.rechnung("RE-2", 20), 1);
  int64_t re3 = u.rechnung("RE-3", 20);
  int64_t m3 = u.mahnung(re3, 1);
  int64_t fremd = u.mahnung(u.rechnung("RE-F", 20, u.fremd), 1);
  // A fixed time in the past makes it visible if a second mark were to overwrite the first.
  u.db.exec("UPDATE `dunnings` SET `sent_at` = '2026-01-02 03:04:05' WHERE `id` = ?", {m2});

  Antwort x = u.chef.postForm("/betriebe/dunnings/batch-sent",
                              "zurueck=%2Fbetriebe%2Fdunnings%3Ftab%3Dhistory%26versand%3Doffen&dunning_ids=" +
                                  std::to_string(m1) + "," + std::to_string(m2) + "," + std::to_string(fremd));
  EXPECT_EQ(x.location(), "/betriebe/dunnings?tab=history&versand=offen");
  // Three ids were posted but one counts: m2 was already marked, and the foreign dunning is left
  // out. Foreign dunning_ids are dropped silently here, unlike the foreign document_ids that
  // refuse a batch with 403.
  EXPECT_EQ(testbasis::flashText(u.chef), "success: 1 Mahnung als versendet vermerkt.");
  EXPECT_NE(u.wert("SELECT `sent_at` FROM `dunnings` WHERE `id` = ?", {m1}), "NULL");
  EXPECT_EQ(u.wert("SELECT `sent_at` FROM `dunnings` WHERE `id` = ?", {m2}).substr(0, 19), "2026-01-02 03:04:05");
  EXPECT_EQ(u.wert("SELECT `sent_at` FROM `dunnings` WHERE `id` = ?", {fremd}), "NULL");
  u.chef.postForm("/betriebe/dunnings/batch-sent", "dunning_ids=" + std::to_string(fremd));
  // With the foreign dunning alone nothing is left, which reads the same as choosing nothing.
  EXPECT_EQ(testbasis::flashText(u.chef), "warning: Bitte mindestens eine Mahnung auswählen.");

  // One dunning from the invoice page.
  Antwort e = u.chef.postForm("/betriebe/dunnings/" + std::to_string(m3) + "/versendet", "zurueck=rechnung");
  EXPECT_EQ(e.location(), "/betriebe/invoices/" + std::to_string(re3) + "#mahnverfahren");
  EXPECT_EQ(testbasis::flashText(u.chef), "success: Mahnung " + u.repo.Get(m3).DunningNumber.value_or("") +
                                   " als versendet vermerkt.");
  Antwort nochmal = u.chef.postForm("/betriebe/dunnings/" + std::to_string(m3) + "/versendet");
  EXPECT_EQ(nochmal.location(), "/betriebe/dunnings/" + std::to_string(m3));
  // The repeated request finds the dunning marked and sets no message. Without zurueck it leads to
  // the dunning's own page.
  EXPECT_EQ(testbasis::flashText(u.chef), "");
  // One entry for m1 from the batch and one for m3; m2 and the repeated request add none.
  EXPECT_EQ(u.wert("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'marked_sent'"), "2");
  EXPECT_EQ(u.chef.postForm("/betriebe/dunnings/" + std::to_string(fremd) + "/versendet").status, 403);
}

// Prints a selection posted in the wrong order with a foreign dunning in between, then a single
// letter, then the foreign one alone.
TEST(MahnStapel, SammeldruckNachNummer) {
  Mahnstand u;
  int64_t m1 = u.mahnung(u.rechnung("RE-1", 20), 1);
  int64_t m2 = u.mahnung(u.rechnung("RE-2", 20), 1);
  int64_t fremd = u.mahnung(u.rechnung("RE-F", 20, u.fremd), 1);
  // m1 was created before m2, so its number is expected to sort first.
  const std::string n1 = u.repo.Get(m1).DunningNumber.value_or(""), n2 = u.repo.Get(m2).DunningNumber.value_or("");

  Antwort x = u.chef.postForm("/betriebe/dunnings/batch-print", "dunning_ids=" + std::to_string(m2) + "," +
                                                                    std::to_string(fremd) + "," + std::to_string(m1));
  ASSERT_EQ(x.status, 200) << x.body;
  EXPECT_EQ(x.header.get("Content-Type"), "application/pdf");
  EXPECT_EQ(x.header.get("Cache-Control"), "no-store");
  EXPECT_EQ(x.header.get("Content-Length"), std::to_string(x.body.size()));
  EXPECT_TRUE(enthaelt(x.header.get("Content-Disposition"), "inline; filename=\"mahnungen_druck_"));
  const std::string text = u.pdfText(x.body);
  ASSERT_NE(text.find("Mahn-Nr.: " + n1), std::string::npos) << text;
  // m2 was posted first, so finding m1 ahead of it shows that the stack is sorted by number.
  EXPECT_LT(text.find("Mahn-Nr.: " + n1), text.find("Mahn-Nr.: " + n2));
  EXPECT_FALSE(enthaelt(text, "RE-F"));
  const int64_t einzeln = u.seiten(u.chef.get("/betriebe/dunnings/" + std::to_string(m1) + "/pdf").body);
  // The stack holds exactly two letters of equal length: no foreign letter and no added blank
  // page.
  EXPECT_EQ(u.seiten(x.body), 2 * einzeln);
  // The audit entry lists the ids in print order, m1 before m2, and not as they were posted.
  EXPECT_EQ(u.wert("SELECT `entity_id` FROM `audit_log` WHERE `action` = 'dunnings_print_combined'")
                .find(std::to_string(m1) + "," + std::to_string(m2)) != std::string::npos,
            true);
  // Printing alone must not mark a letter as sent.
  EXPECT_EQ(u.wert("SELECT COUNT(*) FROM `dunnings` WHERE `sent_at` IS NOT NULL"), "0");

  // One letter comes back as stored.
  Antwort eins = u.chef.postForm("/betriebe/dunnings/batch-print", "dunning_ids=" + std::to_string(m1));
  ASSERT_EQ(eins.status, 200);
  const std::string pfad = u.wert("SELECT `pdf_path` FROM `dunnings` WHERE `id` = ?", {m1});
  // Byte for byte the stored file, so a single letter is neither merged nor signed anew. The
  // stored path is relative to the folder above uploads.
  EXPECT_EQ(eins.body, testutil::readFile(std::filesystem::path(u.dir.file("uploads")).parent_path() / pfad));
  // Only another business's: nothing to print.
  Antwort nichts = u.chef.postForm("/betriebe/dunnings/batch-print", "dunning_ids=" + std::to_string(fremd));
  EXPECT_EQ(nichts.status, 303);
  EXPECT_EQ(nichts.location(), "/betriebe/dunnings?tab=history");
  EXPECT_EQ(testbasis::flashText(u.chef), "warning: Bitte mindestens eine Mahnung zum Drucken auswählen.");
}

}  // namespace
}  // namespace kh::web
