// The recurring-booking, fixed-asset and depreciation pages through the
// real router: forms, refusals, postings, the business checks and the
// register files read by independent readers.
#include <gtest/gtest.h>

#include <tuple>

#include <filesystem>

#include "common/uhr.h"
#include "schema/spalten.h"
#include "finance/anlagen/anlagen.h"
#include "finance/report_testhilfe.h"
#include "web/buchhaltung/buchhaltung_testbasis.h"

namespace kh::web::anlagenseiten {
namespace {

using buchhaltungtest::Buchhaltung;
using buchhaltungtest::flash;
using testbasis::Antwort;
using testbasis::Browser;
using testbasis::formular;
namespace fs = std::filesystem;

// Sends forms through simulated browsers and checks each answer against the database, the upload
// folder and the message shown after the redirect. Every test builds its own Seiten, so stored
// rows never carry over from one test to another, while the steps inside a test do build on each
// other. A form starts as a complete valid set and single fields are swapped, so a refusal can be
// pinned on that one change. The browsers chef, eigen and leser differ in their rights:
// unrestricted here, limited to business a, and refused wherever something is to be posted or
// entered.
bool hat(const std::string& text, const std::string& teil) { return text.find(teil) != std::string::npos; }

struct Seiten : Buchhaltung {
  // Many expectations hang on this day: the first of the following month is 2026-04-01, monthly
  // instalments since November number five, proposed inventory numbers start with INV-2026 and the
  // depreciation page falls back to 2026. Moving it means recalculating all of them.
  uhr::FesteZeit zeit{"2026-03-15 09:00:00"};
  // Looked up after the base has been constructed, because the lookup needs its database. The
  // posting message further down names this account by number.
  int64_t anlagekonto = konto("0420");
  // Writes the row directly and so passes by the checks of the form. The start is bound twice, as
  // start date and as next due date: a start of 2026-01-15 leaves the instalments of January,
  // February and March open. Account ids come from the base, the amount is 100 without tax, so
  // expected sums are multiples of 100.
  int64_t vorlage(int64_t betrieb, const std::string& titel, const std::string& start, int aktiv = 1) {
    return db.exec("INSERT INTO `recurring_bookings` (`betrieb_id`, `title`, `debit_account_id`, `credit_account_id`, "
                   "`amount`, `vat_rate`, `vat_mode`, `interval_months`, `start_date`, `next_due_date`, `auto_book`, "
                   "`is_active`) VALUES (?, ?, ?, ?, 100, 0, 'none', 1, ?, ?, 0, ?)",
                   {betrieb, titel, aufwand, bank, start, start, aktiv})
        .lastInsertId;
  }
  // A list of pairs and not a map, since is_active has to occur twice: the ticked box sends "1"
  // and the hidden field behind it sends "0". There is no next_due_date, end_date or id in it;
  // tests that need one have it appended.
  std::vector<std::pair<std::string, std::string>> vorlageFelder(const std::string& betrieb) {
    return {{"title", "Miete Büro"},      {"betrieb_id", betrieb},  {"debit_account_id", std::to_string(aufwand)},
            {"credit_account_id", std::to_string(bank)}, {"amount", "1.190,00"}, {"vat_mode", "none"},
            {"vat_rate", ""},           {"interval_months", "1"}, {"start_date", "2026-01-31"},
            {"is_active", "1"},         {"is_active", "0"},       {"auto_book", "0"}};
  }
  // Takes a LIKE pattern. Callers end it with "/%" after the template id, so that the slash keeps
  // template 1 from also counting the postings of template 12.
  int64_t buchungenMit(const std::string& ref) {
    return db.queryRow("SELECT COUNT(*) FROM `bookings` WHERE `reference` LIKE ?", {ref}).get<int64_t>(0);
  }
};

using Felder = std::vector<std::pair<std::string, std::string>>;
// Works on its own copy, so the caller's set stays valid for the next case. Only the first field
// of that name is changed: setting is_active to "0" turns the pair "1", "0" into two zeros, which
// is what an unticked box amounts to. A name not yet present is appended.
Felder mit(Felder f, const std::string& k, const std::string& v) {
  for (auto& [a, b] : f)
    if (a == k) {
      b = v;
      return f;
    }
  f.emplace_back(k, v);
  return f;
}
// Changes one field and encodes the result for sending. For two changes the set is passed through
// mit first.
std::string felder(const Felder& f, const std::string& k, const std::string& v) { return formular(mit(f, k, v)); }

// Goes from refusals to successful saves, with the row count checked in between: 0 after the
// refused cases, 1 after the first save, 2 after the last.
TEST(Dauerbuchungen, FormularPrueftUndSpeichert) {
  Seiten u;
  auto neu = u.chef.get("/finance/dauerbuchungen/new");
  ASSERT_EQ(neu.status, 200);
  EXPECT_TRUE(hat(neu.body, "value=\"2026-04-01\"")) << "Beginn am Ersten des Folgemonats";
  const auto f = u.vorlageFelder(std::to_string(u.a));
  struct Fall {
    // Each row breaks one rule. The mode "input" fails because the basic set has an empty rate; 61
    // is one above the upper limit; 0,004 is refused for its third decimal and not rounded down to
    // zero; the end date 2025-12-31 lies before the start 2026-01-31.
    std::string feld, wert, fehler;
  } faelle[] = {
      {"vat_mode", "input", "Bitte einen Steuersatz angeben oder „ohne Steuer“ wählen."},
      {"interval_months", "61", "Das Intervall muss zwischen 1 und 60 Monaten liegen."},
      {"amount", "0,00", "der Betrag muss größer als 0 sein"},
      {"amount", "0,004", "„Betrag“: «0,004» hat zu viele Nachkommastellen (höchstens 2)"},
      {"amount", "abc", "„Betrag“: «abc» ist keine gültige Zahl."},
      {"next_due_date", "2026-02-31", "„Nächste Fälligkeit“: «2026-02-31» ist kein gültiges Datum"},
      {"end_date", "2025-12-31", "Das Enddatum muss nach dem Startdatum liegen."},
  };
  for (const auto& c : faelle) {
    auto a = u.chef.postForm("/finance/dauerbuchungen/save", felder(f, c.feld, c.wert));
    // A refused form comes back as a page with status 200, a saved one redirects with 303. The
    // status alone therefore tells the two outcomes apart, and the message check shows that the
    // right rule refused.
    EXPECT_EQ(a.status, 200) << c.feld;
    EXPECT_TRUE(hat(a.body, c.fehler)) << c.feld << ": " << a.body.substr(0, 400);
    EXPECT_TRUE(hat(a.body, "value=\"Miete Büro\"")) << "Eingaben bleiben stehen";
  }
  EXPECT_EQ(u.anzahl("recurring_bookings"), 0);
  // Sent with post, which unlike postForm adds no token. A complaint about a field would have
  // answered 200, so the 403 comes from the check of the token.
  EXPECT_EQ(u.chef.post("/finance/dauerbuchungen/save", formular(f)).status, 403);  // no CSRF token

  // "ohne Steuer" with a rate stores none; only the hidden 0 saves inactive.
  auto gut = u.chef.postForm("/finance/dauerbuchungen/save",
                             felder(mit(f, "vat_rate", "19"), "is_active", "0"));
  ASSERT_EQ(gut.status, 303) << gut.body;
  EXPECT_EQ(gut.location(), "/finance/dauerbuchungen");
  EXPECT_EQ(flash(u.chef), "success: Wiederkehrende Buchung gespeichert.");
  // Without a WHERE clause this is unambiguous only because exactly one template exists at this
  // point. It also shows the German input "1.190,00" arriving as 1190.
  auto row = u.db.queryRow("SELECT `vat_rate`, `vat_mode`, `is_active`, `amount` FROM `recurring_bookings`");
  EXPECT_DOUBLE_EQ(row.get<double>(0), 0);
  EXPECT_EQ(row.get<std::string>(1), "none");
  EXPECT_EQ(row.get<int64_t>(2), 0);
  EXPECT_DOUBLE_EQ(row.get<double>(3), 1190);
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `entity_type` = 'recurring_booking' AND `action` = "
                          "'create'")
                .get<int64_t>(0),
            1);
  // An id without template, or one that is none, names no template: not
  // reported saved, nothing created.
  for (const char* id : {"99999", "abc"}) {
    auto leer = u.chef.postForm("/finance/dauerbuchungen/save", felder(f, "id", id));
    EXPECT_EQ(leer.status, 404) << id;
  }
  EXPECT_EQ(u.anzahl("recurring_bookings"), 1);
  // A rate outside the table, and one of the table the business keeps no
  // VAT account for, are refused on saving, not on the due date; one it
  // keeps is taken.
  u.db.exec("INSERT INTO `tax_rates` (`betrieb_id`, `code`, `name`, `rate`) VALUES (0, 'USt107', 'Pauschal', 10.7)");
  // The first rate is in no table. The second was just added for business 0 and is accepted for
  // this business as a rate, as its place in the list of the first message shows, but it has no
  // account here. The mode decides which account is missing: input tax for "input", output tax for
  // "output".
  for (const auto& [modus, satz, meldung] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"input", "12,5", "„Satz (%)“: «12,5» ist kein eingerichteter Steuersatz (eingerichtet: 19, 10,7, 7, 0 %)."},
           {"input", "10,7", "„Satz (%)“: Für 10,7 % ist im Betrieb kein Vorsteuerkonto hinterlegt."},
           {"output", "10,7", "„Satz (%)“: Für 10,7 % ist im Betrieb kein Umsatzsteuerkonto hinterlegt."}}) {
    auto a = u.chef.postForm("/finance/dauerbuchungen/save", felder(mit(f, "vat_mode", modus), "vat_rate", satz));
    EXPECT_EQ(a.status, 200) << modus;
    EXPECT_TRUE(hat(a.body, meldung)) << modus << ": " << a.body.substr(a.body.find("alert"), 400);
  }
  EXPECT_EQ(u.anzahl("recurring_bookings"), 1);
  ASSERT_EQ(u.chef.postForm("/finance/dauerbuchungen/save", felder(mit(f, "vat_mode", "input"), "vat_rate", "19"))
                .status,
            303);
  EXPECT_EQ(u.anzahl("recurring_bookings"), 2);
}

// Saved with "Beginn" in the past and the due date left to follow it, the
// template books every month from the start on.
TEST(Dauerbuchungen, BeginnInDerVergangenheitBuchtJedenMonat) {
  Seiten u;
  // The start lies more than four months before the fixed day, and the empty due date has to be
  // filled from it. Were it filled from today instead, the instalments since November would be
  // lost.
  auto f = mit(u.vorlageFelder(std::to_string(u.a)), "start_date", "2025-11-01");
  f = mit(f, "next_due_date", "");
  ASSERT_EQ(u.chef.postForm("/finance/dauerbuchungen/save", formular(f)).status, 303);
  EXPECT_EQ(flash(u.chef), "success: Wiederkehrende Buchung gespeichert.");
  const int64_t id = u.db.queryRow("SELECT MAX(`id`) FROM `recurring_bookings`").get<int64_t>(0);
  EXPECT_EQ(u.db.queryRow("SELECT `next_due_date` FROM `recurring_bookings` WHERE `id` = ?", {id}).get<std::string>(0),
            "2025-11-01");
  u.chef.postForm("/finance/dauerbuchungen/book-due");
  // Due on the first of November, December, January, February and March, the next one only on 1
  // April: 5 × 1.190,00 = 5.950,00.
  EXPECT_EQ(flash(u.chef), "success: 5 Buchung(en) über 5.950,00 € erzeugt.");
  std::vector<std::string> tage;
  // The reference leads from the template to its postings. Sorting by date makes the comparison
  // independent of the order of insertion, and the dates are normalized so that they can be
  // compared as plain text.
  for (const auto& r : u.db.query("SELECT `booking_date` FROM `bookings` WHERE `reference` LIKE ? ORDER BY "
                                  "`booking_date`",
                                  {"Dauerbuchung " + std::to_string(id) + "/%"}))
    tage.push_back(finance::normalizeDate(r.at(0)));
  EXPECT_EQ(tage, (std::vector<std::string>{"2025-11-01", "2025-12-01", "2026-01-01", "2026-02-01", "2026-03-01"}));
}

// One story on one database: post a single template, repeat it, try an inactive one, try another
// business, let postings fail, delete. The later counts rest on the earlier steps, so a step
// cannot be moved without checking those after it.
TEST(Dauerbuchungen, BuchenEinmalUndNurEigeneBetriebe) {
  Seiten u;
  // Three months overdue (15 Jan, Feb, Mar): three instalments in one click.
  const int64_t miete = u.vorlage(u.a, "Miete", "2026-01-15");
  // Due as well, but in business b, which the restricted user may not reach. It has to stay
  // unposted until the steps near the end make it fail on purpose, so nobody may run the posting
  // of all due templates with full rights before that.
  const int64_t fremd = u.vorlage(u.b, "Fremdmiete", "2026-03-01");
  const int64_t aus = u.vorlage(u.a, "Ruhend", "2026-03-01", 0);
  auto liste = u.chef.get("/finance/dauerbuchungen");
  ASSERT_EQ(liste.status, 200);
  // Counts templates and not instalments: Miete has three open but counts once, Fremdmiete is the
  // second, and the inactive one is left out although its date has passed.
  EXPECT_TRUE(hat(liste.body, "2 fällige buchen")) << liste.body;
  EXPECT_TRUE(hat(liste.body, "inaktiv"));

  const std::string pfad = "/finance/dauerbuchungen/" + std::to_string(miete);
  // The request without a token must be refused before it posts anything, hence the look at the
  // empty table before the real click.
  EXPECT_EQ(u.chef.post(pfad + "/book", "").status, 403);
  EXPECT_EQ(u.anzahl("bookings"), 0);
  EXPECT_EQ(u.chef.postForm(pfad + "/book").location(), "/finance/dauerbuchungen");
  EXPECT_EQ(flash(u.chef), "success: 3 Buchung(en) über 300,00 € erzeugt.");
  EXPECT_EQ(u.buchungenMit("Dauerbuchung " + std::to_string(miete) + "/%"), 3);
  // The first click moved the due date on to 15 April, so a repeated click finds nothing and the
  // count stays at 3. This is what guards against double postings.
  u.chef.postForm(pfad + "/book");
  EXPECT_EQ(flash(u.chef), "success: Keine fälligen Buchungen.");
  EXPECT_EQ(u.buchungenMit("Dauerbuchung " + std::to_string(miete) + "/%"), 3);
  u.chef.postForm("/finance/dauerbuchungen/" + std::to_string(aus) + "/book");
  EXPECT_EQ(flash(u.chef), "error: Buchung nicht möglich: Die Vorlage ist nicht aktiv.");

  // The restricted user sees, edits and posts only his business.
  auto eigene = u.eigen.get("/finance/dauerbuchungen");
  EXPECT_TRUE(hat(eigene.body, "Miete"));
  EXPECT_FALSE(hat(eigene.body, "Fremdmiete"));
  const std::string fpfad = "/finance/dauerbuchungen/" + std::to_string(fremd);
  EXPECT_EQ(u.eigen.get(fpfad + "/edit").status, 403);
  EXPECT_EQ(u.eigen.postForm(fpfad + "/book").status, 403);
  EXPECT_EQ(u.eigen.postForm(fpfad + "/delete").status, 403);
  auto f = u.vorlageFelder(std::to_string(u.a));
  // Both directions are needed. The first request names a foreign template but gives his own
  // business in the form, the second a new template for the foreign business. Checking only the
  // submitted business would let him take over the foreign template, checking only the stored one
  // would let him create there.
  EXPECT_EQ(u.eigen.postForm("/finance/dauerbuchungen/save", felder(f, "id", std::to_string(fremd))).status, 403);
  EXPECT_EQ(u.eigen.postForm("/finance/dauerbuchungen/save", felder(f, "betrieb_id", std::to_string(u.b))).status, 403);
  // Unlike a foreign template addressed directly, posting everything due is not refused but
  // limited to his own businesses. Fremdmiete is still due, Miete is already posted, so for him
  // there is nothing to do.
  u.eigen.postForm("/finance/dauerbuchungen/book-due");
  EXPECT_EQ(flash(u.eigen), "success: Keine fälligen Buchungen.");
  EXPECT_EQ(u.buchungenMit("Dauerbuchung " + std::to_string(fremd) + "/%"), 0);
  EXPECT_EQ(u.db.queryRow("SELECT `title` FROM `recurring_bookings` WHERE `id` = ?", {fremd}).get<std::string>(0),
            "Fremdmiete");
  EXPECT_EQ(u.leser.postForm("/finance/dauerbuchungen/book-due").status, 403);

  // All due: one template failing (output VAT without its account), one
  // posting: a warning naming the failed one.
  u.db.exec("UPDATE `recurring_bookings` SET `vat_mode` = 'output', `vat_rate` = 7.5 WHERE `id` = ?", {fremd});
  u.chef.postForm("/finance/dauerbuchungen/book-due");
  const std::string warnung = flash(u.chef);
  // Nothing posted because the due one failed: a failure, never "nothing
  // due".
  EXPECT_TRUE(hat(warnung, "error: Keine Buchung erzeugt. Nicht gebucht: Fremdmiete: ")) << warnung;
  EXPECT_TRUE(hat(warnung, "Kein Umsatzsteuerkonto für 7,5 % im Betrieb hinterlegt.")) << warnung;
  // The same for an instalment the empty till refuses.
  u.db.exec("UPDATE `recurring_bookings` SET `is_active` = 0 WHERE `id` = ?", {fremd});
  // The helper always credits the bank, so the account is switched to the till afterwards. The
  // till is empty, and paying out 100 would take it to -100,00. Fremdmiete has been switched off
  // before, so that the message names only this template.
  const int64_t bar = u.vorlage(u.a, "Porto bar", "2026-03-01");
  u.db.exec("UPDATE `recurring_bookings` SET `credit_account_id` = ? WHERE `id` = ?", {u.kasse, bar});
  auto einsFaellig = u.chef.get("/finance/dauerbuchungen");
  EXPECT_TRUE(hat(einsFaellig.body, "1 fällige buchen")) << einsFaellig.body;
  u.chef.postForm("/finance/dauerbuchungen/book-due");
  const std::string kasse = flash(u.chef);
  EXPECT_TRUE(hat(kasse, "error: Keine Buchung erzeugt. Nicht gebucht: Porto bar: ")) << kasse;
  EXPECT_TRUE(hat(kasse, "Bestand des Kassenkontos 1000 (Kasse) auf -100,00 €")) << kasse;
  EXPECT_EQ(u.buchungenMit("Dauerbuchung " + std::to_string(bar) + "/%"), 0);

  // Deleting keeps the postings.
  u.chef.postForm(pfad + "/delete");
  EXPECT_EQ(flash(u.chef), "success: Vorlage gelöscht. Bereits erzeugte Buchungen bleiben erhalten.");
  // The template row is gone, yet its three postings are still found, since the reference they
  // carry is text holding the old id.
  EXPECT_EQ(u.buchungenMit("Dauerbuchung " + std::to_string(miete) + "/%"), 3);
  EXPECT_EQ(u.chef.get(pfad + "/edit").status, 404);
  EXPECT_EQ(u.chef.get("/finance/dauerbuchungen/abc/edit").status, 404);
}

// An upload as the browser would send it. The type sent along is fixed to application/pdf in
// anlageSenden, so a wrong file can only be recognised by its content.
struct Datei {
  std::string name, inhalt;
};

// Builds the multipart body by hand, because the asset form carries a file and formular is used
// for the plain forms. Names and values are written unescaped: a value must not contain a line
// with the boundary "--G", and a name no quotation mark. Without a file the upload field is
// missing altogether.
Antwort anlageSenden(Browser& b, const std::string& ziel, const std::vector<std::pair<std::string, std::string>>& felder,
                     const std::optional<Datei>& datei = std::nullopt) {
  // The token in the body has to match the cookie, and a fresh browser has none yet. Without this
  // visit the lookup below would send an empty token and the request would test nothing but the
  // refusal.
  if (!b.cookies.count(auth::kCSRFCookie)) b.get("/login");
  std::string body = "--G\r\nContent-Disposition: form-data; name=\"csrf_token\"\r\n\r\n" +
                     b.cookies[auth::kCSRFCookie] + "\r\n";
  for (const auto& [k, v] : felder) body += "--G\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
  if (datei)
    body += "--G\r\nContent-Disposition: form-data; name=\"invoice_file\"; filename=\"" + datei->name +
            "\"\r\nContent-Type: application/pdf\r\n\r\n" + datei->inhalt + "\r\n";
  body += "--G--\r\n";
  return b.anfrage("POST", ziel, body, {{"Content-Type", "multipart/form-data; boundary=G"}});
}

// Begins with the signature of a PDF, which is enough for the content check. It is also the value
// the download is compared with, byte for byte.
const std::string kPdf = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";

// Searches all subfolders, so the count does not depend on how uploads are arranged. A missing
// folder counts as 0; the iterator would throw on it.
size_t dateienUnter(const fs::path& p) {
  size_t n = 0;
  if (fs::exists(p))
    for (const auto& e : fs::recursive_directory_iterator(p)) n += e.is_regular_file();
  return n;
}

// The number the form proposes is of this year; an asset bought in the
// year before gets the next number of that year, a typed number stays.
TEST(Anlagen, InventarnummerDesAnschaffungsjahres) {
  Seiten u;
  // The purchase of October 2025 is posted and needs a fiscal year around its date. The condition
  // keeps a second, overlapping year from being created if one already covers that day.
  u.db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) SELECT '2025', '2025-01-01', '2025-12-31' "
            "WHERE NOT EXISTS (SELECT 1 FROM `fiscal_years` WHERE `start_date` <= '2025-10-01' AND `end_date` >= "
            "'2025-10-01')");
  auto form = u.chef.get("/finance/assets/new");
  ASSERT_TRUE(hat(form.body, "INV-2026-0001")) << "Vorschlag";
  Felder f = {{"inventory_number", "INV-2026-0001"}, {"name", "Hobelbank"},         {"acquisition_date", "2025-10-01"},
              {"acquisition_cost", "900,00"},      {"useful_life_years", "5"},    {"depreciation_method", "linear"},
              {"betrieb_id", std::to_string(u.a)}, {"account_id", std::to_string(u.anlagekonto)},
              {"record_mode", "invoice"},          {"credit_account_id", std::to_string(u.bank)},
              {"supplier", "Müller GmbH"}};
  // The same proposed number is sent twice on purpose. Each time it is replaced by one for 2025,
  // and the second must come out as 0002 and not collide with the first. WB-7 does not follow the
  // pattern and is kept as typed.
  for (const auto& [eingetragen, erwartet] : std::vector<std::pair<std::string, std::string>>{
           {"INV-2026-0001", "INV-2025-0001"}, {"INV-2026-0001", "INV-2025-0002"}, {"WB-7", "WB-7"}}) {
    const auto a = anlageSenden(u.chef, "/finance/assets/new", mit(f, "inventory_number", eingetragen));
    ASSERT_EQ(a.status, 303) << a.body;
    EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `assets` WHERE `inventory_number` = '" + erwartet + "'"), 1)
        << eingetragen;
  }
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `assets` WHERE `inventory_number` LIKE 'INV-2026-%'"), 0);
}

TEST(Anlagen, AnlegenAnsehenBewertenAussondern) {
  Seiten u;
  const fs::path inventar = fs::path(u.srv->UploadsDir) / "inventory";
  // The order matters: the variants below change fields by position, 3 being the cost, 5 the
  // depreciation method, 6 the business and 7 the asset account. A field inserted before these
  // would silently shift every variant.
  std::vector<std::pair<std::string, std::string>> f = {
      {"inventory_number", "INV-2026-0001"}, {"name", "Laptop"},          {"acquisition_date", "2026-01-10"},
      {"acquisition_cost", "1.200,00"},      {"useful_life_years", "3"},  {"depreciation_method", "linear"},
      {"betrieb_id", std::to_string(u.a)},   {"account_id", std::to_string(u.anlagekonto)},
      {"record_mode", "invoice"},            {"credit_account_id", std::to_string(u.bank)},
      {"supplier", "Müller GmbH"}};
  auto form = u.chef.get("/finance/assets/new");
  ASSERT_EQ(form.status, 200);
  EXPECT_TRUE(hat(form.body, "INV-2026-0001")) << "Vorschlag";

  // A page named .pdf is refused by its content; a refused create keeps no file.
  auto html = anlageSenden(u.chef, "/finance/assets/new", f, Datei{"rechnung.pdf", "<html><script>x</script></html>"});
  EXPECT_EQ(html.status, 200);
  EXPECT_TRUE(hat(html.body, "Beleg-Upload fehlgeschlagen: der Dateiinhalt ist weder PDF noch Bild noch XML")) << html.body;
  auto gwg = f;
  gwg[5].second = "gwg";
  // The cost of 1.200,00 is above the limit of 800,00. The file itself is fine this time, so the
  // folder check afterwards shows that a valid upload is not left behind when another field is
  // refused.
  auto zuviel = anlageSenden(u.chef, "/finance/assets/new", gwg, Datei{"r.pdf", kPdf});
  EXPECT_TRUE(hat(zuviel.body, "Sofortabschreibung als GWG nur bis 800,00 € netto")) << zuviel.body;
  EXPECT_EQ(u.anzahl("assets"), 0);
  EXPECT_EQ(dateienUnter(inventar), 0u);
  // "Anschaffung buchen" with the asset account left at "– keines –" is
  // refused by that field: no asset, no file, no posting.
  auto ohneKonto = f;
  ohneKonto[7].second = "0";
  // Compared with the count before and not with 0, so the check holds even if the base has
  // bookings of its own.
  const int64_t buchungen = u.anzahl("bookings");
  auto keins = anlageSenden(u.chef, "/finance/assets/new", ohneKonto, Datei{"r.pdf", kPdf});
  EXPECT_EQ(keins.status, 200);
  EXPECT_TRUE(hat(keins.body, "„Anlagekonto“: Für „Anschaffung buchen“ bitte ein Anlagekonto wählen.")) << keins.body;
  EXPECT_EQ(u.anzahl("assets"), 0);
  EXPECT_EQ(u.anzahl("bookings"), buchungen);
  EXPECT_EQ(dateienUnter(inventar), 0u);
  // Another business in the form is refused before anything is stored.
  auto fremd = f;
  fremd[6].second = std::to_string(u.b);
  EXPECT_EQ(anlageSenden(u.eigen, "/finance/assets/new", fremd, Datei{"r.pdf", kPdf}).status, 403);
  EXPECT_EQ(dateienUnter(inventar), 0u);

  auto neu = anlageSenden(u.chef, "/finance/assets/new", f, Datei{"Rechnung.pdf", kPdf});
  ASSERT_EQ(neu.status, 303) << neu.body;
  // The bank account's number and name are read from the table, so the expected message does not
  // depend on how the base sets up that account.
  const auto bankText = u.db.queryRow("SELECT `account_number`, `name` FROM `chart_of_accounts` WHERE `id` = ?", {u.bank});
  EXPECT_EQ(flash(u.chef), "success: Anlage angelegt. Anschaffung gebucht. 0420 Büroeinrichtung an " +
                               bankText.get<std::string>(0) + " " + bankText.get<std::string>(1) + ", 1.200,00 €.");
  const std::string pfad = neu.location();
  const int64_t id = u.db.queryRow("SELECT `id` FROM `assets`").get<int64_t>(0);
  EXPECT_EQ(pfad, "/finance/assets/" + std::to_string(id));
  // Exactly one file after four refused attempts and one successful one.
  EXPECT_EQ(dateienUnter(inventar), 1u);
  auto ansicht = u.chef.get(pfad);
  ASSERT_EQ(ansicht.status, 200);
  for (const char* t : {"Laptop", "Müller GmbH", "Rechnung.pdf", "Abschreibungsplan", "/finance/bookings/", "gebucht"})
    EXPECT_TRUE(hat(ansicht.body, t)) << t;
  auto datei = u.chef.get(pfad + "/invoice");
  ASSERT_EQ(datei.status, 200) << datei.body;
  EXPECT_EQ(datei.body, kPdf);
  // Keeps the browser from guessing another type for an uploaded file and running it, say, as a
  // page.
  EXPECT_EQ(datei.header.get("X-Content-Type-Options"), "nosniff");

  // Edit without a file keeps it; a new cost reverses and rebooks.
  auto g = f;
  // Changing the cost touches the acquisition posting: it is reversed and posted again rather than
  // overwritten. The request carries no file, and the download afterwards shows that the stored
  // invoice survived.
  g[3].second = "1.150,00";
  auto upd = anlageSenden(u.chef, pfad + "/edit", g);
  ASSERT_EQ(upd.status, 303) << upd.body;
  EXPECT_TRUE(hat(flash(u.chef), "Anlage aktualisiert. Anschaffungsbuchung storniert"));
  EXPECT_EQ(u.chef.get(pfad + "/invoice").body, kPdf);

  // Valuations: stored with its flash; the acquisition value stays.
  u.chef.postForm(pfad + "/valuations", formular({{"valuation_date", " 2026-03-01 "}, {"value", "900"}, {"note", "Delle"}}));
  // The date was sent with a space on either side, so it is trimmed before it is read.
  EXPECT_EQ(flash(u.chef), "success: Wertansatz zum 01.03.2026 gespeichert.");
  u.chef.postForm(pfad + "/valuations", formular({{"valuation_date", "2026-03-01"}, {"value", "5000"}}));
  EXPECT_TRUE(hat(flash(u.chef), "error: der Wertansatz 5000.00 EUR übersteigt"));
  // A note one character over its column stores nothing; one at the limit is kept whole.
  const int64_t notiz = schema::Spaltenlaenge("asset_valuations", "note");
  ASSERT_GT(notiz, 0);
  EXPECT_TRUE(hat(u.chef.get(pfad).body, "name=\"note\" maxlength=\"" + std::to_string(notiz) + "\""));
  const int64_t ansaetze = u.db.queryRow("SELECT COUNT(*) FROM `asset_valuations`").get<int64_t>(0);
  u.chef.postForm(pfad + "/valuations", formular({{"valuation_date", "2026-03-02"}, {"value", "800"},
                                                  {"note", std::string(size_t(notiz + 1), 'n')}}));
  EXPECT_EQ(flash(u.chef), "error: Notiz: höchstens " + std::to_string(notiz) + " Zeichen");
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `asset_valuations`").get<int64_t>(0), ansaetze);
  u.chef.postForm(pfad + "/valuations", formular({{"valuation_date", "2026-03-02"}, {"value", "800"},
                                                  {"note", std::string(size_t(notiz), 'n')}}));
  EXPECT_EQ(flash(u.chef), "success: Wertansatz zum 02.03.2026 gespeichert.");
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `asset_valuations` WHERE `note` = ?", {std::string(size_t(notiz), 'n')})
                .get<int64_t>(0),
            1);
  // The lowest id of the asset is the value written at its creation. It must not be deletable,
  // while the manual ones are. The address holds only the valuation's id, so the way back to the
  // asset page has to be found from the stored row.
  const int64_t erwerb = u.db.queryRow("SELECT MIN(`id`) FROM `asset_valuations` WHERE `asset_id` = ?", {id}).get<int64_t>(0);
  auto weg = u.chef.postForm("/finance/valuations/" + std::to_string(erwerb) + "/delete");
  EXPECT_EQ(weg.location(), pfad);
  EXPECT_EQ(flash(u.chef), "error: Dieser Wertansatz kann nicht gelöscht werden.");
  EXPECT_EQ(u.chef.postForm("/finance/valuations/987654/delete").status, 404);

  // The list: the search finds the description in any case, filters count.
  auto liste = u.chef.get("/finance/assets?q=%20LAPTOP%20&origin=booked");
  // The search word was sent in capitals with a space on both sides and still finds "Laptop". The
  // origin filter for booked assets keeps the asset because its acquisition was posted; the filter
  // "plain" below therefore has to come out empty.
  EXPECT_TRUE(hat(liste.body, "INV-2026-0001"));
  EXPECT_TRUE(hat(liste.body, "1 von 1 Anlagen"));
  EXPECT_TRUE(hat(u.chef.get("/finance/assets?origin=plain").body, "Keine Anlagen für die aktuellen Filter."));

  // Disposal: write-off and proceeds in one go, then no second one.
  u.db.exec("INSERT INTO `betrieb_vat_accounts` (`betrieb_id`, `vat_rate`, `output_account_id`) VALUES (?, 19, ?)",
            {u.a, u.konto("1776")});
  // The proceeds are entered gross: 595,00 at 19 % are 500,00 net and 95,00 tax. The tax needs an
  // output account for this rate, which is why the business was given one just before.
  u.chef.postForm(pfad + "/dispose", formular({{"disposed_date", "2026-03-31"}, {"disposed_value", "595,00"},
                                               {"offset_account_id", std::to_string(u.bank)},
                                               {"disposal_vat_rate", "19"}}));
  const std::string abgang = flash(u.chef);
  EXPECT_TRUE(hat(abgang, "success: Anlage ausgesondert. Restbuchwert ")) << abgang;
  EXPECT_TRUE(hat(abgang, "Erlös 500,00 € netto gebucht. Veräußerungs")) << abgang;
  u.chef.postForm(pfad + "/dispose", formular({{"disposed_date", "2026-04-01"}}));
  // The refusal names the date of the first disposal, 31 March, and not the one just sent, so the
  // stored disposal was left as it was.
  EXPECT_TRUE(hat(flash(u.chef), "error: die Anlage ist bereits zum 2026-03-31 ausgesondert"));
  EXPECT_FALSE(hat(u.chef.get(pfad).body, "Aussonderung zum"));

  // The restricted user cannot reach another business's asset.
  u.db.exec("UPDATE `assets` SET `betrieb_id` = ? WHERE `id` = ?", {u.b, id});
  // Moving the asset to business b takes it out of the restricted user's reach. The count is taken
  // before his attempts, and the same count afterwards shows that neither his entry nor his
  // deletion got through.
  const int64_t vorher = u.anzahl("asset_valuations");
  EXPECT_EQ(u.eigen.get(pfad).status, 403);
  EXPECT_EQ(u.eigen.get(pfad + "/invoice").status, 403);
  EXPECT_EQ(u.eigen.postForm(pfad + "/valuations", formular({{"valuation_date", "2026-03-02"}, {"value", "1"}})).status,
            403);
  // A manual value is chosen because the acquisition value cannot be deleted by anyone, which
  // would hide whether the business was checked. The request carries only the valuation's id, so
  // the business has to be found through its asset.
  const int64_t manuell =
      u.db.queryRow("SELECT MAX(`id`) FROM `asset_valuations` WHERE `method` = 'manual'").get<int64_t>(0);
  EXPECT_EQ(u.eigen.postForm("/finance/valuations/" + std::to_string(manuell) + "/delete").status, 403);
  EXPECT_EQ(u.anzahl("asset_valuations"), vorher);
  EXPECT_FALSE(hat(u.eigen.get("/finance/assets").body, "INV-2026-0001"));
}

// The list shows at most 1,000 rows; its count and values cover all.
TEST(Anlagen, ListeBegrenztWerteVollstaendig) {
  // The rows are generated in the database, one more than the list shows. Without depreciation
  // each keeps its 100, so the total over all of them is 1001 × 100 = 100.100,00; a total over the
  // visible rows would be 100.000,00.
  Seiten u;
  u.db.exec("INSERT INTO `assets` (`inventory_number`, `name`, `acquisition_date`, `acquisition_cost`, "
            "`useful_life_years`, `depreciation_method`, `residual_value`, `current_book_value`, `status`, "
            "`betrieb_id`, `report_key`) WITH RECURSIVE z(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM z WHERE i < "
            "1001) SELECT printf('M-%04d', i), 'Stuhl', '2026-03-01', 100, 0, 'none', 0, 100, 'active', ?, "
            "'fixed_equipment' FROM z",
            {u.a});
  const std::string seite = u.chef.get("/finance/assets").body;
  size_t zeilen = 0;
  for (size_t p = seite.find("<tr data-id="); p != std::string::npos; p = seite.find("<tr data-id=", p + 1)) ++zeilen;
  EXPECT_EQ(zeilen, 1000u);
  EXPECT_TRUE(hat(seite, "Gezeigt werden die ersten 1.000 von 1001 Anlagen"));
  EXPECT_TRUE(hat(seite, "100.100,00"));  // every asset's value today
  // The numbers have four digits, so "M-100" occurs only in M-1000 and M-1001; M-0100 does not
  // contain it. Two hits fit on the page, hence no note about a shortened list, while the second
  // figure remains the number of all assets.
  const std::string gefiltert = u.chef.get("/finance/assets?q=M-100").body;
  EXPECT_FALSE(hat(gefiltert, "Gezeigt werden die ersten"));
  EXPECT_TRUE(hat(gefiltert, "2 von 1001 Anlagen"));
}

TEST(Anlagen, FormularHelfer) {
  Seiten u;
  // A single letter is too short for a search. Like an id that is not a number or a missing one,
  // it gets an empty list and not an error, so the form's script can treat every such answer
  // alike.
  auto kurz = u.chef.get("/finance/assets/supplier-search?q=M");
  ASSERT_EQ(kurz.status, 200);
  EXPECT_EQ(kurz.body, "{\"items\":[]}");
  EXPECT_EQ(u.chef.get("/finance/assets/supplier-invoices?contact_id=abc").body, "{\"items\":[]}");
  EXPECT_EQ(u.chef.get("/finance/assets/invoice-items").body, "{\"items\":[]}");
  // The invoice belongs to business b: with an existing id the helper checks the business, so its
  // items must not reach the restricted user. The 200 for the other user shows that the invoice
  // itself can be read.
  const int64_t rechnung =
      u.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
                "`total_net`, `total_tax`, `total_gross`, `status`, `source_format`) VALUES (?, 'Fremd', 'F-1', "
                "'2026-03-01', 100, 19, 119, 'new', 'manual')",
                {u.b})
          .lastInsertId;
  EXPECT_EQ(u.eigen.get("/finance/assets/invoice-items?invoice_id=" + std::to_string(rechnung)).status, 403);
  EXPECT_EQ(u.chef.get("/finance/assets/invoice-items?invoice_id=" + std::to_string(rechnung)).status, 200);
  EXPECT_EQ(u.leser.get("/finance/assets/supplier-search?q=Mu").status, 403);
}

TEST(Afa, SeiteBuchenUndVerzeichnisse) {
  Seiten u;
  finance::AssetRepository repo(u.db, u.srv->UploadsDir);
  // Creates the assets through the repository, as the form has its own tests. They differ only in
  // number, cost, method and business; with five years and a purchase on 1 February, the first
  // year holds eleven months.
  auto anlage = [&](const std::string& nr, double kosten, const std::string& methode, int64_t betrieb) {
    finance::AssetInput in;
    in.InventoryNumber = nr;
    in.Name = "Gerät " + nr;
    in.AcquisitionDate = "2026-02-01";
    in.AcquisitionCost = kosten;
    in.UsefulLifeYears = 5;
    in.DepreciationMethod = methode;
    in.BetriebID = betrieb;
    in.AccountID = u.anlagekonto;
    return repo.Create(0, in).ID;
  };
  anlage("A-1", 6000, "linear", u.a);
  anlage("A-2", 250.01, "gwg", u.a);
  anlage("B-1", 3000, "linear", u.b);

  // A year out of range is replaced by the current one when the page is only shown. The posting
  // below refuses such a year instead, since a silent replacement there would post into a year
  // nobody chose.
  auto seite = u.chef.get("/finance/afa?year=1989");
  ASSERT_EQ(seite.status, 200);
  EXPECT_TRUE(hat(seite.body, "AfA-Vorschau 2026"));
  EXPECT_TRUE(hat(seite.body, "Jahres-AfA buchen"));

  u.chef.postForm("/finance/afa/post", formular({{"year", "2101"}}));
  EXPECT_EQ(flash(u.chef), "error: Ungültiges Jahr.");
  EXPECT_EQ(u.eigen.postForm("/finance/afa/post", formular({{"year", "2026"}, {"betrieb", std::to_string(u.b)}})).status,
            403);
  EXPECT_EQ(u.anzahl("asset_depreciations"), 0);
  // The restricted user with all businesses posts only his own.
  auto eigen = u.eigen.postForm("/finance/afa/post", formular({{"year", "2026"}, {"betrieb", "0"}}));
  EXPECT_EQ(eigen.location(), "/finance/afa?year=2026");
  // A-1 and A-2, both of business a. B-1 remains unposted although all businesses were asked for;
  // naming business b outright was refused just above.
  EXPECT_EQ(flash(u.eigen), "success: 2 AfA-Buchung(en) erstellt.");
  // Posting again creates nothing and reports the two as already posted, even though another user
  // did it the first time. The business is given as betrieb_id here and as betrieb above; the
  // redirect carries it on as betrieb.
  auto zweit = u.chef.postForm("/finance/afa/post", formular({{"year", "2026"}, {"betrieb_id", std::to_string(u.a)}}));
  EXPECT_EQ(zweit.location(), "/finance/afa?year=2026&betrieb=" + std::to_string(u.a));
  EXPECT_EQ(flash(u.chef), "success: 0 AfA-Buchung(en) erstellt. 2 bereits gebucht.");
  auto danach = u.chef.get("/finance/afa?year=2026&betrieb=" + std::to_string(u.a));
  EXPECT_FALSE(hat(danach.body, "Jahres-AfA buchen"));
  EXPECT_TRUE(hat(danach.body, "Gebuchte AfA 2026"));

  // File names, and the files read by LibreOffice and poppler.
  auto ods = u.chef.get("/finance/asset-register/ods?year=2026&betrieb_id=" + std::to_string(u.a));
  ASSERT_EQ(ods.status, 200);
  EXPECT_TRUE(hat(ods.header.get("Content-Disposition"),
                  "anlageverzeichnis_aveuer_2026_betrieb" + std::to_string(u.a) + ".ods"));
  // Business b is named in the query but has no effect, so the file covers all businesses. That is
  // why A-2 of business a is expected in it further down.
  auto gwg = u.chef.get("/finance/gwg-verzeichnis/ods?year=2026&betrieb_id=" + std::to_string(u.b));
  EXPECT_TRUE(hat(gwg.header.get("Content-Disposition"), "gwg_verzeichnis_2026.ods")) << "betrieb_id zählt hier nicht";
  auto pdf = u.chef.get("/finance/asset-register/pdf?year=2026");
  ASSERT_EQ(pdf.status, 200);
  EXPECT_TRUE(hat(pdf.header.get("Content-Disposition"), "Anlagenverzeichnis_2026.pdf"));
  EXPECT_EQ(u.eigen.get("/finance/asset-register/ods?year=2026&betrieb=" + std::to_string(u.b)).status, 403);

  testutil::TempDir tmp;
  auto g = finance::testhilfe::pdfLesen(pdf.body, tmp);
  EXPECT_TRUE(g.quer);
  // The total covers both businesses: 6.000,00 + 250,01 + 3.000,00 = 9.250,01.
  for (const char* t : {"Anlagenverzeichnis (AVEÜR) 2026", "A-1", "B-1", "Summe", "9.250,01"})
    EXPECT_TRUE(hat(g.text, t)) << t << "\n" << g.text;
  // Ends the test here if the program is missing, so everything that can be checked without it has
  // to stand above.
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice fehlt";
  const std::string aveuer = finance::testhilfe::libreOfficeCsv(ods.body, tmp, 1, "aveuer.ods");
  EXPECT_TRUE(hat(aveuer, "Inventar-Nr.,Anlage,Anschaffung,AK/HK,Buchwert 1.1.,Zugang,Abgang,AfA 2026")) << aveuer;
  // The acquisition days are date cells (LibreOffice writes them in its locale).
  EXPECT_TRUE(hat(aveuer, "A-1,Gerät A-1,02/01/2026,6000,0,6000,0,1100,4900,Linear")) << aveuer;
  // A-1 loses 6000 / 5 = 1200 a year, for eleven months 1100; A-2 is written off at once with
  // 250.01. Together that is 1350.01, and 6250.01 - 1350.01 leaves 4900. B-1 must not be in this
  // file, which was limited to business a.
  EXPECT_TRUE(hat(aveuer, "Summe,,,6250.01,0,6250.01,0,1350.01,4900,")) << aveuer;
  EXPECT_FALSE(hat(aveuer, "B-1"));
  const std::string liste = finance::testhilfe::libreOfficeCsv(gwg.body, tmp, 1, "gwg.ods");
  EXPECT_TRUE(hat(liste, "A-2,Gerät A-2,02/01/2026,250.01,,")) << liste;
  EXPECT_TRUE(hat(liste, ",ja")) << liste;
  const std::string pool = finance::testhilfe::libreOfficeCsv(gwg.body, tmp, 2, "gwg2.ods");
  EXPECT_TRUE(hat(pool, "Inventar-Nr.,Bezeichnung,Tag der Anschaffung,AK/HK netto,Lieferant,Betrieb,Abgang")) << pool;
  // No asset here belongs in this second table, yet its heading and a total of 0 are still
  // written.
  EXPECT_TRUE(hat(pool, "Summe,,,0")) << pool;
}

}  // namespace
}  // namespace kh::web::anlagenseiten
