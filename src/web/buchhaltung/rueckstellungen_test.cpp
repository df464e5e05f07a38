// The provision pages and the booking receipt pages through the real router.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/uhr.h"
#include "web/buchhaltung/buchhaltung_testbasis.h"
#include "testutil/datenbank.h"

namespace kh::web {
namespace {

using buchhaltungtest::Buchhaltung;
using buchhaltungtest::flash;
using testbasis::Antwort;
using testbasis::Browser;
using testbasis::formular;

// One file part of an upload. The form field is kept per file because the tests post under both
// "receipt" and "receipt[]".
struct Datei {
  std::string feld, name, inhalt;
};

// Builds the multipart body by hand, so a test controls its parts and their order: token, plain
// fields, files, closing delimiter. Each file is declared as application/pdf whatever it holds,
// which lets a test send markup under a PDF type.
Antwort hochladen(Browser& b, const std::string& ziel, const std::vector<Datei>& dateien,
                  const std::vector<std::pair<std::string, std::string>>& felder = {}) {
  // The token is taken from the cookie, which a first page visit has to set; without it the map
  // access below would create an empty one.
  if (!b.cookies.count(auth::kCSRFCookie)) b.get("/login");
  std::string body = "--GRENZE\r\nContent-Disposition: form-data; name=\"csrf_token\"\r\n\r\n" +
                     b.cookies[auth::kCSRFCookie] + "\r\n";
  for (const auto& [k, v] : felder)
    body += "--GRENZE\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
  for (const auto& d : dateien)
    body += "--GRENZE\r\nContent-Disposition: form-data; name=\"" + d.feld + "\"; filename=\"" + d.name +
            "\"\r\nContent-Type: application/pdf\r\n\r\n" + d.inhalt + "\r\n";
  // The two dashes after the name mark the end of the multipart message; a body without them would
  // be unfinished.
  body += "--GRENZE--\r\n";
  // The boundary in the header must be the word used in the body, there without the two leading
  // dashes.
  return b.anfrage("POST", ziel, body, {{"Content-Type", "multipart/form-data; boundary=GRENZE"}});
}

// Begins with the PDF signature, which the accepted uploads need, and is compared byte for byte
// with the download later.
const std::string kPdf = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";

// Takes one provision through its life: refused input, creation with booking, list, dissolving,
// deletion. The steps build on each other's records, so their order matters.
TEST(Rueckstellungen, AnlegenBuchenAufloesenLoeschen) {
  Buchhaltung u;
  // Unreadable amount and a blank label are refused; nothing is stored.
  const int64_t buchungenAmAnfang = u.anzahl("bookings");
  // "Sofort buchen" with the account left at "– später wählen –" is refused
  // by that field, not stored unbooked; the form keeps what was typed.
  for (const auto& [label, betrag, meldung] :
       {std::tuple{"Steuerberatung", "abc", "„Betrag“: «abc» ist keine gültige Zahl."},
        {"   ", "100", "bitte Bezeichnung und gültigen Betrag angeben"},
        {"Abschluss ohne Konto", "1500", "„Aufwandskonto“: Für „Sofort buchen“ bitte ein Aufwandskonto wählen."}}) {
    // The amount 1500 marks the case that asks for booking at once. The other two post "0", so
    // that they are refused for their amount or label and not for the missing account.
    const bool buchen = std::string(betrag) == "1500";
    auto a = u.chef.postForm("/finance/provisions/new",
                             formular({{"label", label}, {"amount", betrag}, {"formed_date", "2026-12-31"},
                                       {"book", buchen ? "1" : "0"}, {"expense_account_id", ""}}));
    // A refusal gives the form back with 200; only a stored provision answers with a redirect.
    EXPECT_EQ(a.status, 200);
    EXPECT_TRUE(enthaelt(a.body, meldung)) << label;
    if (buchen) EXPECT_TRUE(enthaelt(a.body, "value=\"Abschluss ohne Konto\"")) << a.body;
  }
  EXPECT_EQ(u.anzahl("provisions"), 0);
  EXPECT_EQ(u.anzahl("bookings"), buchungenAmAnfang);
  // Sent through post instead of postForm, the request carries no CSRF token and is refused before
  // its fields are read.
  EXPECT_EQ(u.chef.post("/finance/provisions/new", formular({{"label", "X"}, {"amount", "1"}})).status, 403);

  // The base for the counts below: one booking more after creation, and still one more after
  // dissolving and deletion.
  const int64_t buchungenVorher = u.anzahl("bookings");
  auto neu = u.chef.postForm("/finance/provisions/new",
                             formular({{"label", "Abschlusskosten 2026"}, {"amount", "1.234,50"},
                                       {"formed_date", "2026-12-31"}, {"book", "1"},
                                       {"expense_account_id", std::to_string(u.aufwand)}}));
  ASSERT_EQ(neu.status, 303) << neu.body;
  EXPECT_EQ(neu.location(), "/finance/provisions");
  EXPECT_EQ(u.anzahl("bookings"), buchungenVorher + 1);
  const int64_t id = u.db.queryRow("SELECT MAX(`id`) FROM `provisions`").get<int64_t>(0);

  auto liste = u.chef.get("/finance/provisions");
  ASSERT_EQ(liste.status, 200);
  // The typed amount has been read, stored and formatted again by now: the dot groups thousands
  // and the comma starts the decimals, so 1.234,50 means 1234.5.
  EXPECT_TRUE(enthaelt(liste.body, "1.234,50 €"));
  // The open total ignores the filters.
  auto gefiltert = u.chef.get("/finance/provisions?status=dissolved");
  EXPECT_TRUE(enthaelt(gefiltert.body, "Keine Rückstellungen für die Filter."));
  EXPECT_TRUE(enthaelt(gefiltert.body, "1.234,50 €"));

  const std::string pfad = "/finance/provisions/" + std::to_string(id);
  // There is no "book" field, so dissolving adds no booking; the count after the deletion relies
  // on that.
  EXPECT_EQ(u.chef.postForm(pfad + "/dissolve", formular({{"dissolve_date", "2027-03-01"}})).location(),
            "/finance/provisions");
  // The refused second dissolve also answers 303. Its reason shows only on the page the redirect
  // leads to, and the first day must stay stored.
  auto zweimal = u.chef.postForm(pfad + "/dissolve", formular({{"dissolve_date", "2027-03-02"}}));
  EXPECT_EQ(zweimal.status, 303);
  EXPECT_TRUE(enthaelt(u.chef.get(zweimal.location()).body, "Rückstellung ist bereits aufgelöst"));
  // The first ten characters are the ISO day, so a time behind it would not disturb the
  // comparison.
  EXPECT_EQ(u.db.queryRow("SELECT `dissolve_date` FROM `provisions` WHERE `id` = ?", {id}).get<std::string>(0)
                .substr(0, 10),
            "2027-03-01");

  EXPECT_EQ(u.chef.postForm(pfad + "/delete").status, 303);
  EXPECT_EQ(u.anzahl("provisions"), 0);
  EXPECT_EQ(u.anzahl("bookings"), buchungenVorher + 1);  // posted bookings stay
  // The deleted id is well formed but finds no record, while "abc" fails as soon as the path is
  // read; both end in 404.
  EXPECT_EQ(u.chef.get(pfad + "/edit").status, 404);
  EXPECT_EQ(u.chef.get("/finance/provisions/abc/edit").status, 404);
  // This user may open the list but not the form for a new provision.
  EXPECT_EQ(u.leser.get("/finance/provisions/new").status, 403);
  EXPECT_EQ(u.leser.get("/finance/provisions").status, 200);
}

// Follows receipts of one booking from upload to deletion. The counts of the receipts table carry
// over from step to step.
TEST(Buchungsbelege, HochladenListeHerunterladenLoeschen) {
  Buchhaltung u;
  const int64_t buchung = u.buchung(u.a, u.aufwand, u.bank, 50, uhr::heuteISO());
  const std::string ziel = "/finance/bookings/" + std::to_string(buchung) + "/receipts";

  // Three files, the second is markup under a PDF name: the first stays,
  // the third is not processed.
  auto a = hochladen(u.chef, ziel,
                     {{"receipt", "Quittung.pdf", kPdf}, {"receipt", "Mietvertrag.pdf", "<html><script>x</script></html>"},
                      {"receipt", "Drittes.pdf", kPdf}});
  // An upload that failed in part redirects as well. The count of 1 shows that the file accepted
  // before the failure is not taken back.
  EXPECT_EQ(a.status, 303);
  EXPECT_TRUE(enthaelt(flash(u.chef), "Beleg konnte nicht hochgeladen werden: "));
  EXPECT_EQ(u.anzahl("receipts"), 1);

  // The array name works as the plain one, with a paper number.
  a = hochladen(u.chef, ziel, {{"receipt[]", "Zweite.pdf", kPdf}}, {{"assign_paper", "1"}});
  EXPECT_EQ(a.location(), "/finance/bookings/" + std::to_string(buchung));
  EXPECT_EQ(flash(u.chef), "success: Beleg hochgeladen.");
  EXPECT_EQ(u.anzahl("receipts"), 2);
  // The highest id is the receipt just uploaded, the one that asked for a paper number.
  const int64_t beleg = u.db.queryRow("SELECT MAX(`id`) FROM `receipts`").get<int64_t>(0);
  const std::string papier =
      u.db.queryRow("SELECT `paper_receipt_number` FROM `receipts` WHERE `id` = ?", {beleg}).get<std::string>(0);
  EXPECT_FALSE(papier.empty());
  // A second request changes nothing and names the number.
  u.chef.postForm("/finance/receipts/" + std::to_string(beleg) + "/assign-paper");
  EXPECT_EQ(flash(u.chef), "info: Dieser Beleg hat bereits die Papier-Belegnummer " + papier + ".");

  // The token is still sent, so the request passes the CSRF check and is refused only for the
  // missing file.
  a = hochladen(u.chef, ziel, {});
  EXPECT_EQ(flash(u.chef), "error: Bitte mindestens eine Datei auswählen.");

  // A page number below the first must still give a list with its rows.
  auto liste = u.chef.get("/finance/booking-receipts?page=0");
  ASSERT_EQ(liste.status, 200);
  EXPECT_TRUE(enthaelt(liste.body, papier));
  EXPECT_FALSE(enthaelt(liste.body, "Keine Buchungsbelege gefunden."));
  // Another business's user sees neither the list row nor the file.
  testutil::ohneKorrekturschutz(u.db, [&] {
    // Checks that the booking really moved; without that the refusals below could not be put down
    // to the other business.
    EXPECT_EQ(u.db.exec("UPDATE `bookings` SET `betrieb_id` = ? WHERE `id` = ?", {u.b, buchung}).rowsAffected, 1);
  });
  EXPECT_TRUE(enthaelt(u.eigen.get("/finance/booking-receipts").body, "Keine Buchungsbelege gefunden."));
  EXPECT_EQ(u.eigen.get("/finance/receipts/" + std::to_string(beleg) + "/download").status, 403);
  // The refused deletion must leave the row in place, which the count in the next line confirms.
  EXPECT_EQ(u.eigen.postForm("/finance/receipts/" + std::to_string(beleg) + "/delete").status, 403);
  EXPECT_EQ(u.anzahl("receipts"), 2);

  auto dl = u.chef.get("/finance/receipts/" + std::to_string(beleg) + "/download");
  ASSERT_EQ(dl.status, 200);
  EXPECT_EQ(dl.body, kPdf);
  EXPECT_EQ(dl.header.get("X-Content-Type-Options"), "nosniff");

  // A stored path that climbs out of the uploads folder is refused.
  testutil::ohneKorrekturschutz(
      u.db, [&] { u.db.exec("UPDATE `receipts` SET `file_path` = 'uploads/../../web.db' WHERE `id` = ?", {beleg}); });
  // In that path the first ".." cancels "uploads" and the second one leaves the folder above it,
  // so the file would lie outside.
  EXPECT_EQ(u.chef.get("/finance/receipts/" + std::to_string(beleg) + "/download").status, 403);

  // An empty body has no token. The receipt must survive this, as the next request deletes it
  // properly.
  EXPECT_EQ(u.chef.post("/finance/receipts/" + std::to_string(beleg) + "/delete", "").status, 403);
  auto del = u.chef.postForm("/finance/receipts/" + std::to_string(beleg) + "/delete");
  EXPECT_EQ(del.location(), "/finance/bookings/" + std::to_string(buchung));
  EXPECT_EQ(flash(u.chef), "success: Beleg gelöscht.");
  // What remains is the first upload; deleting one receipt leaves the booking's others alone.
  EXPECT_EQ(u.anzahl("receipts"), 1);
  // An unknown id gives 404, in contrast to the 403 for an existing receipt of another business.
  EXPECT_EQ(u.chef.get("/finance/receipts/999999/download").status, 404);
}

}  // namespace
}  // namespace kh::web
