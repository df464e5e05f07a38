// The subscription pages through the real router: list with views, search
// and counters, creating and editing with the payment check, the preview,
// billing the current and all open periods, cancelling, deleting, the
// collective billing, the plan of an invoice line, and the access checks.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "betriebe/stamm/zugriff.h"
#include "common/uhr.h"
#include "subscriptions/subscriptions.h"
#include "web/belege/beleg_testbasis.h"

namespace kh::web {
namespace {

// One test's world for one database: the invoice fixture plus a single subscription product. The
// helpers write and read rows by SQL, so a test can start from states the pages would not create,
// while the behaviour under test still goes through requests of the user chef.
struct AboSeiten : testbasis::BelegBasis {
  int64_t produkt = 0;
  explicit AboSeiten(const testutil::MariaDBServer* maria = nullptr) : BelegBasis(maria) {
    subscriptions::AboEreignisseEinrichten();
    // Later expectations rest on these values: 10 net at 19 % gives the 11,90 € of the preview,
    // and the 30 days' notice comes back as its "frist".
    produkt = db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`, `price_net`, "
                      "`tax_rate`, `billing_period`, `notice_period_days`) VALUES (?, 'ABO-0001', 'Wartung', 10, 19, "
                      "'month', 30)",
                      {a})
                  .lastInsertId;
  }
  // Inserts a subscription past the form and its checks. The end date equals the start date.
  // Without a number one is built from start and status, so abo("2030-01-01", "offen") is stored
  // as "A-2030-01-01offen"; two calls with the same start and status need explicit numbers to stay
  // distinguishable.
  int64_t abo(const std::string& start, const std::string& status = "aktiv", const std::string& nummer = "") {
    return db.exec("INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, `product_id`, "
                   "`start_date`, `end_date`, `status`) VALUES (?, ?, ?, ?, ?, ?, ?)",
                   {a, nummer.empty() ? "A-" + start + status : nummer, kunde, produkt, start, start, status})
        .lastInsertId;
  }
  // Posts a form, expects the 303 redirect and returns the one message it leaves, written as kind,
  // colon and text, such as "success: Abo gelöscht.". The redirect's address goes to ziel when
  // given. Pages that answer a refusal with 200 must be posted with chef.postForm instead.
  std::string senden(const std::string& pfad, const std::string& form = "", std::string* ziel = nullptr) {
    auto r = chef.postForm(pfad, form);
    EXPECT_EQ(r.status, 303) << pfad << " " << r.body;
    if (ziel) *ziel = r.location();
    return testbasis::einFlash(chef);
  }
  // Counts the invoice lines tied to a subscription. The tests use it as proof that a request
  // billed something or, after a refusal, nothing.
  int64_t zeilen(int64_t abo) {
    return zahl("SELECT COUNT(*) FROM `subscription_invoice_items` WHERE `subscription_id` = ?", {abo});
  }
  std::string pfad(int64_t id, const std::string& rest) { return "/subscriptions/" + std::to_string(id) + rest; }
};

// Hands each test its AboSeiten through stand(). The tests run once per value of the bool
// parameter given at the end of the file.
class AboSeitenBeide : public testbasis::AufBeidenDatenbanken<AboSeiten> {};

TEST_P(AboSeitenBeide, ListeAnsichtenSucheUndZaehler) {
  AboSeiten& u = stand();
  const std::string heute = uhr::heuteISO();
  // substr(0, 8) keeps "YYYY-MM-", so the start is the first of the month that lay 70 days ago: on
  // 2026-03-16 that is 2026-01-05, hence 2026-01-01. At least two whole months have then begun,
  // whatever day the test runs.
  const int64_t lauf = u.abo(betriebe::datumPlusTage(heute, -70).substr(0, 8) + "01", "aktiv", "A-LAUF-1");
  u.abo(betriebe::datumPlusTage(heute, -70).substr(0, 8) + "01", "pausiert", "A-PAUSE-2");
  u.abo("2020-01-01", "gekuendigt", "A-ALT-3");
  // Numbers that must and must not be listed for a query. An unknown view falls back to the
  // running ones, and filtering those by "gekuendigt" finds nothing, as cancelled ones are only in
  // the archive. "lauf-1 wartung" needs both words, one from the number and one from the product,
  // in any case. The last query is MÜLLER in percent-encoding, which neither number contains.
  struct Fall {
    std::string query;
    std::vector<std::string> da, weg;
  } faelle[] = {
      {"", {"A-LAUF-1", "A-PAUSE-2"}, {"A-ALT-3"}},
      {"?view=archiv", {"A-ALT-3"}, {"A-LAUF-1"}},
      {"?view=irgendwas&status=pausiert", {"A-PAUSE-2"}, {"A-LAUF-1", "A-ALT-3"}},
      {"?status=gekuendigt", {}, {"A-LAUF-1", "A-PAUSE-2", "A-ALT-3"}},
      {"?q=lauf-1%20wartung", {"A-LAUF-1"}, {"A-PAUSE-2"}},
      {"?q=M%C3%9CLLER", {"A-LAUF-1", "A-PAUSE-2"}, {}},
  };
  for (const auto& f : faelle) {
    auto r = u.chef.get("/subscriptions" + f.query);
    ASSERT_EQ(r.status, 200) << f.query << r.body;
    // The brackets make the number the whole text of an element, so a search word echoed in an
    // input's value does not count as a hit.
    for (const auto& n : f.da) EXPECT_NE(r.body.find(">" + n + "<"), std::string::npos) << f.query << " " << n;
    for (const auto& n : f.weg) EXPECT_EQ(r.body.find(">" + n + "<"), std::string::npos) << f.query << " " << n;
    // the counters cover the whole business whatever the filter
    EXPECT_NE(r.body.find("Laufende <span class=\"badge text-bg-secondary\">2</span>"), std::string::npos) << f.query;
    EXPECT_NE(r.body.find("Archiv <span class=\"badge text-bg-secondary\">1</span>"), std::string::npos) << f.query;
  }
  // The running one is due and never billed; its row is marked.
  {
    // The first month is billed directly through the library, without the page. The months after
    // it stay open, which is what makes this subscription due.
    const betriebe::Period erster = betriebe::InitialPeriod(betriebe::datumPlusTage(heute, -70).substr(0, 8) + "01", "month");
    auto docs = u.repo();
    subscriptions::DocumentCreatorAdapter dc(docs);
    subscriptions::MandateResolverAdapter mr(u.db);
    ASSERT_TRUE(subscriptions::BillPeriod(u.db, dc, mr, lauf, erster.Start, erster.End, u.chefID));
  }
  // The exact list matters: the paused subscription started on the same day and must not be due,
  // and the notice below says one.
  ASSERT_EQ(subscriptions::DueSubscriptionIds(u.db, u.a), std::vector<int64_t>{lauf});
  auto r = u.chef.get("/subscriptions");
  EXPECT_NE(r.body.find("1 Abo(s) sind fällig"), std::string::npos);
  EXPECT_NE(r.body.find("class=\"table-warning\""), std::string::npos);
}

// Refused prices come first, while the table is empty, so a count of 0 proves that none was
// stored. Only then is a valid price posted and read back.
TEST_P(AboSeitenBeide, EigenerPreisNachDeutscherRegel) {
  AboSeiten& u = stand();
  const std::string basis = "customer_id=" + std::to_string(u.kunde) + "&product_id=" + std::to_string(u.produkt) +
                            "&quantity=2&start_date=2026-01-01&status=aktiv&activation_trigger=invoice&billing_lead=0";
  // The own price is a text field read by the German rule: "2,125" is two
  // euros and an eighth, a negative one is refused as the product refuses it.
  for (const std::string preis : {"-5", "-0%2C01", "2%2C12345"}) {
    // "%2C" is the comma: the values are -5, -0,01 and 2,12345. The last is positive but has five
    // decimal places, more than a price may have.
    auto neg = u.chef.postForm("/subscriptions/new", basis + "&payment_method=bank_transfer&use_custom_price=1&price_net=" +
                                                          preis);
    EXPECT_NE(neg.body.find("„Individueller Preis netto“: «"), std::string::npos) << preis;
    EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `subscriptions`"), 0) << preis;
  }
  const auto formular = u.chef.get("/subscriptions/new");
  // The field has to be plain text, since a number input submits its value with a decimal point
  // and the comma rule would never see what was typed.
  EXPECT_NE(formular.body.find("type=\"text\" inputmode=\"decimal\" class=\"form-control\" name=\"price_net\""),
            std::string::npos);
  u.senden("/subscriptions/new", basis + "&payment_method=bank_transfer&use_custom_price=1&price_net=2%2C125");
  // Three places must survive storage: a column rounding to cents would give 2.12 or 2.13. 2.125
  // is exact in binary, so the comparison is not blurred by conversion.
  EXPECT_DOUBLE_EQ(std::stod(u.wert("SELECT `price_net` FROM `subscriptions` ORDER BY `id` DESC LIMIT 1", {})), 2.125);
}

// Follows one subscription from the empty form through refusals, creation and editing to the
// preview. The refusals must leave the table empty, because the id of the created one is then
// taken as the highest in it.
TEST_P(AboSeitenBeide, AnlegenBearbeitenZahlartUndVorschau) {
  AboSeiten& u = stand();
  // An unknown customer in the address does not stop the form from opening; the picker just stays
  // empty.
  auto neu = u.chef.get("/subscriptions/new?customer_id=999999");
  ASSERT_EQ(neu.status, 200) << neu.body;
  EXPECT_NE(neu.body.find("name=\"customer_id\" id=\"abo-kunde-id\" value=\"\""), std::string::npos);
  // Leaves out the payment method on purpose, so that each post below appends its own.
  const std::string basis = "customer_id=" + std::to_string(u.kunde) + "&product_id=" + std::to_string(u.produkt) +
                            "&quantity=2&start_date=2026-01-01&status=aktiv&activation_trigger=invoice&billing_lead=0";
  // Direct debit without a mandate is refused before anything is stored.
  auto abgelehnt = u.chef.postForm("/subscriptions/new", basis + "&payment_method=direct_debit");
  ASSERT_EQ(abgelehnt.status, 200);
  EXPECT_NE(abgelehnt.body.find("Zahlart „Lastschrift“ nicht möglich: Der Kunde hat kein aktives "
                                "SEPA-Lastschriftmandat hinterlegt"),
            std::string::npos);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `subscriptions`"), 0);
  auto ohneStart = u.chef.postForm("/subscriptions/new", "customer_id=" + std::to_string(u.kunde) + "&product_id=" +
                                                             std::to_string(u.produkt) + "&start_date=31.02.2026");
  ASSERT_EQ(ohneStart.status, 200);
  // A day the calendar lacks is quoted back as typed, not moved to a neighbouring date such as 3
  // March.
  EXPECT_NE(ohneStart.body.find("„Laufzeit-Beginn“: «31.02.2026» ist kein gültiges Datum"), std::string::npos);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `subscriptions`"), 0);

  std::string ziel;
  const std::string ok = u.senden("/subscriptions/new", basis + "&payment_method=bank_transfer&auto_renew=1", &ziel);
  // Both refused posts stored nothing, so the highest id belongs to the subscription just created.
  const int64_t id = u.zahl("SELECT MAX(`id`) FROM `subscriptions`");
  const std::string nummer = u.wert("SELECT `subscription_number` FROM `subscriptions` WHERE `id` = ?", {id});
  EXPECT_EQ(ok, "success: Abo " + nummer + " angelegt.");
  // After creating, the user lands on the edit form, with the business named in the address.
  EXPECT_EQ(ziel, u.pfad(id, "/edit?betrieb=" + std::to_string(u.a)));
  EXPECT_EQ(u.wert("SELECT `action` FROM `subscription_history` WHERE `subscription_id` = ? ORDER BY `id` LIMIT 1", {id}),
            "angelegt");
  // With no invoice yet the page offers cancelling and deleting side by side; the next test shows
  // deleting refused once a period is billed.
  auto seite = u.chef.get(u.pfad(id, "/edit"));
  ASSERT_EQ(seite.status, 200) << seite.body;
  for (const char* t : {"Aktuellen Zeitraum abrechnen", "Kündigen …", "Löschen (noch nie abgerechnet)",
                        "Automatische Abrechnung", "Abo " , "kündigen</h2>", "Noch keine Rechnungen."})
    EXPECT_NE(seite.body.find(t), std::string::npos) << t;
  // Nothing billed yet: no warning about a billed period, with a gap for its date.
  EXPECT_EQ(seite.body.find("Liegt das Laufzeitende vor dem"), std::string::npos);
  // Custom price switch on with a blank price: saved without a custom price.
  EXPECT_EQ(u.senden(u.pfad(id, "/edit"), basis + "&payment_method=bank_transfer&use_custom_price=0&use_custom_price=1&"
                                                   "price_net=+"),
            "success: Abo aktualisiert.");
  // The "+" posted as price decodes to a space and counts as blank. The column must become SQL
  // NULL, which the helper returns as the text "NULL"; a stored 0 would be a price of its own.
  EXPECT_EQ(u.wert("SELECT `price_net` FROM `subscriptions` WHERE `id` = ?", {id}), "NULL");
  EXPECT_EQ(u.wert("SELECT `details` FROM `subscription_history` WHERE `subscription_id` = ? AND `action` = "
                   "'bearbeitet'",
                   {id}),
            "Stammdaten aktualisiert");

  // The preview: quantity 0 counts as 1, a foreign product gives ok false.
  auto v = u.chef.get("/subscriptions/vorschau?product_id=" + std::to_string(u.produkt) +
                      "&start_date=2026-01-31&quantity=0&use_custom_price=1&price_net=");
  ASSERT_EQ(v.status, 200);
  // With the price left blank the product's 10 net applies: 1 x 10 plus 19 % is 11,90 €. A monthly
  // period from 31 January ends on 27 February, since the next one starts on the 28th, the last
  // day February 2026 has.
  const auto j = boost::json::parse(v.body).as_object();
  EXPECT_TRUE(j.at("ok").as_bool());
  EXPECT_EQ(j.at("menge").as_string(), "1");
  EXPECT_EQ(j.at("brutto").as_string(), "11,90 €");
  EXPECT_EQ(j.at("erster_von").as_string(), "31.01.2026");
  EXPECT_EQ(j.at("erster_bis").as_string(), "27.02.2026");
  EXPECT_EQ(j.at("frist").as_int64(), 30);
  // Belongs to another business, so the preview must answer as little as possible: the body is
  // compared whole, leaving no room for a name or price.
  const int64_t fremdProdukt = u.db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`) "
                                         "VALUES (?, 'ABO-9', 'Fremd')",
                                         {u.fremd})
                                   .lastInsertId;
  EXPECT_EQ(u.chef.get("/subscriptions/vorschau?product_id=" + std::to_string(fremdProdukt)).body, "{\"ok\":false}");
}

// The steps build on each other: bill the current period, bill the rest, then try to delete and to
// cancel. Deleting is refused only because of the invoices made before it, so the order must stay.
TEST_P(AboSeitenBeide, AbrechnenKuendigenLoeschen) {
  AboSeiten& u = stand();
  const std::string heute = uhr::heuteISO();
  // Starting about two months back leaves older periods open once the current one is billed, which
  // the collective step needs.
  const std::string start = betriebe::datumPlusTage(heute, -70).substr(0, 8) + "01";
  const int64_t id = u.abo(start);
  std::string ziel;
  EXPECT_EQ(u.senden(u.pfad(id, "/bill"), "", &ziel), "success: Rechnungsentwurf erstellt. Bitte prüfen und finalisieren.");
  // rfind with position 0 tests for a prefix; the invoice's id follows it.
  EXPECT_EQ(ziel.rfind("/betriebe/invoices/", 0), 0u);
  EXPECT_EQ(u.zeilen(id), 1);
  // A second click bills nothing.
  EXPECT_EQ(u.senden(u.pfad(id, "/bill"), "", &ziel), "warning: Für diesen Zeitraum existiert bereits eine Rechnung.");
  // When nothing was billed the user returns to the subscription, not to an invoice.
  EXPECT_EQ(ziel, u.pfad(id, "/edit"));
  EXPECT_EQ(u.zeilen(id), 1);
  // Counted before billing, because the message names the number and afterwards it would be zero.
  // It varies with the day of the run, hence the check for at least one and the two wordings,
  // singular and plural.
  const int64_t offen = int64_t(subscriptions::OpenPeriods(u.db, id).size());
  ASSERT_GE(offen, 1);
  const std::string alle = u.senden(u.pfad(id, "/bill-all-open"));
  EXPECT_EQ(alle, offen == 1 ? "success: Rechnungsentwurf mit 1 Abrechnungszeitraum erstellt. Bitte prüfen und finalisieren."
                             : "success: Rechnungsentwurf mit " + std::to_string(offen) +
                                   " Abrechnungszeiträumen als Einzelpositionen erstellt. Bitte prüfen und finalisieren.");
  EXPECT_EQ(u.senden(u.pfad(id, "/bill-all-open")),
            "info: Es sind keine offenen Abrechnungszeiträume vorhanden – alles bereits abgerechnet.");
  // A post to a missing subscription ends in a redirect with a message, unlike opening its edit
  // form, which gives 404.
  EXPECT_EQ(u.senden(u.pfad(999999, "/bill")), "error: Abo nicht gefunden.");
  // Billed: deleting is refused.
  EXPECT_EQ(u.senden(u.pfad(id, "/delete")),
            "error: Für dieses Abo existieren bereits Rechnungen. Bitte stattdessen kündigen.");
  // A cancellation before the earliest date is refused and changes nothing.
  const std::string vorher = u.wert("SELECT `status` FROM `subscriptions` WHERE `id` = ?", {id});
  // The requested end is the start of the term, more than two months past. Only the beginning of
  // the message is compared, as the reason after it depends on the date.
  EXPECT_EQ(u.senden(u.pfad(id, "/cancel"), "kuendigung_zum=" + start + "&eingang=" + heute).rfind(
                "error: Kündigung nicht gespeichert: ", 0),
            0u);
  EXPECT_EQ(u.wert("SELECT `status` FROM `subscriptions` WHERE `id` = ?", {id}), vorher);
  // Takes the date the program itself proposes, so the cancellation is accepted on whatever day
  // the test runs.
  const auto info = subscriptions::Repository(u.db).KuendigungsInfo(id);
  const std::string k = u.senden(u.pfad(id, "/cancel"), "kuendigung_zum=" + info.Vorschlag + "&eingang=" + heute);
  EXPECT_NE(k.find("Abo gekündigt. Es läuft zum " + subscriptions::formatDateDE(info.Vorschlag) + " aus."),
            std::string::npos)
      << k;
  EXPECT_EQ(u.wert("SELECT `status` FROM `subscriptions` WHERE `id` = ?", {id}), "gekuendigt");
  // An unbilled one can be deleted.
  const int64_t leer = u.abo("2030-01-01", "offen");
  EXPECT_EQ(u.senden(u.pfad(leer, "/delete")), "success: Abo gelöscht.");
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `subscriptions` WHERE `id` = ?", {leer}), 0);
}

// Two parts: the collective runs, beginning with no subscription at all, and then the subscription
// details kept on the line of a draft invoice until it is finalised.
TEST_P(AboSeitenBeide, SammelabrechnungUndPlan) {
  AboSeiten& u = stand();
  EXPECT_EQ(u.senden("/subscriptions/batch-bill"), "info: Keine fälligen Abos zur Abrechnung gefunden.");
  // Starts on the first of the current month, so exactly one period has begun and the run must
  // write exactly one line.
  const int64_t id = u.abo(uhr::heuteISO().substr(0, 8) + "01");
  EXPECT_EQ(u.senden("/subscriptions/batch-bill-unbilled"),
            "success: 1 noch nie abgerechnete(s) Abo(s) abgerechnet – 1 Rechnungsentwurf/-entwürfe erstellt. Bitte in "
            "der Rechnungsverwaltung prüfen und finalisieren.");
  EXPECT_EQ(u.zeilen(id), 1);
  // The run before has billed the only candidate, so repeating it finds none and cannot bill
  // twice.
  EXPECT_EQ(u.senden("/subscriptions/batch-bill-unbilled"), "info: Keine unabgerechneten Abos gefunden.");

  const int64_t doc = u.entwurf("invoice", {{"Wartung", 1, 10}});
  // The draft has a single line, so this query has one answer.
  const int64_t item = u.zahl("SELECT `id` FROM `document_items` WHERE `document_id` = ?", {doc});
  const std::string plan = "/betriebe/invoices/" + std::to_string(doc) + "/items/" + std::to_string(item) +
                           "/subscription-plan";
  // Posted fields and the plan they must leave. Fields not sent are missing from it, a price of 0
  // is dropped, while auto_renew=0 is kept as false. In "1.234,5679" the point groups thousands
  // and the comma starts the decimals, giving 1234.5679; the note " x " is trimmed.
  struct Fall {
    std::string form, json;
  } faelle[] = {
      {"", "{}"},
      {"sub_auto_renew=0&sub_price_net=0", "{\"auto_renew\":false}"},
      {"sub_start_date=2026-02-01&sub_auto_renew=1&sub_price_net=1.234%2C5679&sub_notes=+x+",
       "{\"start_date\":\"2026-02-01\",\"auto_renew\":true,\"price_net\":1234.5679,\"notes\":\"x\"}"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(u.senden(plan, f.form),
              "success: Abo-Angaben gespeichert. Das Abonnement entsteht mit dem Finalisieren der Rechnung.");
    // Both sides are parsed, so key order and spacing, which a database may change in a JSON
    // column, do not matter.
    EXPECT_EQ(boost::json::parse(u.wert("SELECT `subscription_plan` FROM `document_items` WHERE `id` = ?", {item})),
              boost::json::parse(f.json))
        << f.form;
  }
  u.nummerieren(doc, "RE-5", true, "2026-03-16");
  EXPECT_EQ(u.senden(plan, "sub_notes=neu"),
            "error: Der Beleg ist finalisiert; das Abonnement lässt sich nur noch in der Abo-Verwaltung ändern.");
  // The note "x" from the last case above must still stand; "neu" must not have replaced it.
  EXPECT_NE(u.wert("SELECT `subscription_plan` FROM `document_items` WHERE `id` = ?", {item}).find("\"x\""),
            std::string::npos);
}

// Three barriers are tried: a subscription of another business, a post without the form token, and
// a user with reading rights only. After each the line count shows that nothing was billed.
TEST_P(AboSeitenBeide, FremderBetriebRechteUndToken) {
  AboSeiten& u = stand();
  const int64_t eigen = u.abo("2026-01-01");
  const int64_t fremdKunde = u.neuerKunde({"Fremd AG", "f@example.org", "", u.fremd});
  // Written by SQL here because abo() puts every subscription into business a.
  const int64_t fremd = u.db.exec("INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, "
                                  "`product_id`, `start_date`, `end_date`, `status`) VALUES (?, 'F-1', ?, ?, "
                                  "'2026-01-01', '2026-01-01', 'aktiv')",
                                  {u.fremd, fremdKunde, u.produkt})
                          .lastInsertId;
  // Limits chef to business a, so the refusals below come from the business and not from a missing
  // right to bill.
  betriebe::SetUserBetriebIDs(u.db, u.chefID, {u.a});
  // The edit form is fetched, the other addresses are posted to; each must answer 403.
  for (const char* rest : {"/edit", "/bill", "/bill-all-open", "/cancel", "/renew", "/delete"}) {
    auto r = std::string(rest) == "/edit" ? u.chef.get(u.pfad(fremd, rest)) : u.chef.postForm(u.pfad(fremd, rest));
    EXPECT_EQ(r.status, 403) << rest;
  }
  EXPECT_EQ(u.zeilen(fremd), 0);
  // Without the token nothing is billed.
  EXPECT_EQ(u.chef.post(u.pfad(eigen, "/bill"), "").status, 403);
  EXPECT_EQ(u.zeilen(eigen), 0);
  // A reader sees the list but may not bill.
  testbasis::Browser leser = testbasis::angemeldet(
      u, "leser", "{\"betriebe.view\":true,\"betriebe.unit." + std::to_string(u.a) + "\":true}");
  // The cookie selects the business the reader works on, the one the unit right above names.
  leser.cookies[kBetriebCookie] = std::to_string(u.a);
  const auto liste = leser.get("/subscriptions");
  EXPECT_EQ(liste.status, 200) << liste.body;
  EXPECT_EQ(leser.postForm(u.pfad(eigen, "/bill")).status, 403);
  EXPECT_EQ(leser.get("/subscriptions/new").status, 403);
  EXPECT_EQ(u.zeilen(eigen), 0);
}

// A subscription that does not exist is a 404; a database that fails while
// it is read for its edit form is no missing subscription: 500, its text
// stays in the log.
TEST_P(AboSeitenBeide, DatenbankfehlerIstKeinFehlendesAbo) {
  AboSeiten& u = stand();
  const std::string ziel = u.pfad(u.abo("2026-01-01", "aktiv", "A-0901"), "/edit");
  // The page has to work first; otherwise the failure below could have another cause.
  ASSERT_EQ(u.chef.get(ziel).status, 200);
  EXPECT_EQ(u.chef.get(u.pfad(999999, "/edit")).status, 404);
  testbasis::erwarteDatenbankfehler(u.db, "subscriptions", "subscription_number", [&] { return u.chef.get(ziel); });
  // The page loads again afterwards, so the failure left nothing broken behind.
  EXPECT_EQ(u.chef.get(ziel).status, 200);
}

// Billed ahead with lead "0": the January period is billed on
// 31 December and counts in December's VAT return, which the subscription
// page and the draft say; finalised in January, the draft takes the
// period's first day when asked to, with the term of payment moved along.
TEST_P(AboSeitenBeide, VorausAbgerechnetImNeuenJahr) {
  // Plays across the turn of the year with a fixed clock: billing on 31 December 2026, then
  // editing the draft on 2 January 2027.
  AboSeiten& u = stand();
  const int64_t id = u.abo("2027-01-01");
  std::string ziel;
  {
    // Holds only inside this block, so the second fixed time further down starts after this one
    // has ended.
    uhr::FesteZeit zeit("2026-12-31 10:00:00");
    // Logs in again after the clock has been set, so the session belongs to the fixed time; the
    // same happens after the jump to January.
    ASSERT_EQ(u.chef.anmelden("chef").status, 303);
    auto seite = u.chef.get(u.pfad(id, "/edit"));
    EXPECT_TRUE(enthaelt(seite.body, "Die Rechnung für den Zeitraum ab 01.01.2027 entsteht am 31.12.2026 und zählt mit "
                                     "diesem Datum zur Umsatzsteuer-Voranmeldung Dezember 2026"))
        << seite.body;
    EXPECT_EQ(u.senden(u.pfad(id, "/bill"), "", &ziel), "success: Rechnungsentwurf erstellt. Bitte prüfen und finalisieren.");
    auto beleg = u.chef.get(ziel);
    EXPECT_TRUE(enthaelt(beleg.body, "id=\"beleg-voraus-hinweis\""));
    EXPECT_FALSE(enthaelt(beleg.body, "name=\"abo_periodenbeginn\""));  // not before the period has begun
  }
  // stoll stops at the first character that is no digit, so anything after the id in the address
  // does no harm.
  const int64_t doc = std::stoll(ziel.substr(std::string("/betriebe/invoices/").size()));
  EXPECT_EQ(u.db.queryRow("SELECT `document_date` FROM `documents` WHERE `id` = ?", {doc}).at(0).asString().substr(0, 10),
            "2026-12-31");
  // The due date as billing set it is the base for the shift checked below.
  const std::string faellig =
      u.db.queryRow("SELECT `due_date` FROM `documents` WHERE `id` = ?", {doc}).at(0).asString().substr(0, 10);
  uhr::FesteZeit zeit("2027-01-02 10:00:00");
  ASSERT_EQ(u.chef.anmelden("chef").status, 303);
  EXPECT_TRUE(enthaelt(u.chef.get(ziel).body, "name=\"abo_periodenbeginn\""));
  // Posts the old dates together with the choice. The document date moves from 31 December to 1
  // January, one day, so the due date must move by one day as well.
  auto r = u.chef.postForm(ziel + "/edit", "customer_id=" + std::to_string(u.kunde) +
                                               "&document_date=2026-12-31&due_date=" + faellig +
                                               "&abo_periodenbeginn=1&finalize_after=0&_after=");
  EXPECT_EQ(r.status, 303) << r.body;
  EXPECT_EQ(u.db.queryRow("SELECT `document_date` FROM `documents` WHERE `id` = ?", {doc}).at(0).asString().substr(0, 10),
            "2027-01-01");
  EXPECT_EQ(u.db.queryRow("SELECT `due_date` FROM `documents` WHERE `id` = ?", {doc}).at(0).asString().substr(0, 10),
            betriebe::datumPlusTage(faellig, 1));
  // Without the choice the date stays as typed.
  u.chef.postForm(ziel + "/edit", "customer_id=" + std::to_string(u.kunde) + "&document_date=2026-12-31&due_date=" +
                                      faellig + "&finalize_after=0&_after=");
  // The draft stood at 1 January after the previous post; without the field the typed 31 December
  // is stored again.
  EXPECT_EQ(u.db.queryRow("SELECT `document_date` FROM `documents` WHERE `id` = ?", {doc}).at(0).asString().substr(0, 10),
            "2026-12-31");
}

// Bool() yields false and true, one run per database, and datenbankName labels them.
INSTANTIATE_TEST_SUITE_P(Datenbanken, AboSeitenBeide, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web
