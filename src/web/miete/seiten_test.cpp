// The rental pages through the real server on both engines: the article
// page with its tariffs and items, the lists with their filters and tabs,
// and the collective billing.
#include <gtest/gtest.h>

#include "common/uhr.h"
#include "httpd/http.h"
#include "miete/miete.h"
#include "web/belege/beleg_testbasis.h"
#include "web/miete/seiten.h"
#include "web/tabs.h"

namespace kh::web {
namespace {

using testbasis::einFlash;

// Test data goes straight through the repository, while the pages under test are reached through
// the server. Both use the same database, so a test can post a form and then read the result from
// the repository or with SQL.
struct MieteSeiten : testbasis::BelegBasis {
  miete::Repository r{db};
  explicit MieteSeiten(const testutil::MariaDBServer* maria) : BelegBasis(maria) {}
  // The quantity decides how the article is kept: above 0 it is counted as a quantity, 0 makes it
  // an article of single items. Each gets a tariff of 10 per day with a minimum of 1, which the
  // amounts in the tests rely on.
  int64_t artikel(const std::string& nummer, const std::string& name, double menge) {
    miete::ArtikelEingabe in;
    in.Artikelnummer = nummer;
    in.Name = name;
    in.Fuehrung = menge > 0 ? "quantity" : "unit";
    in.MengeGesamt = menge;
    const int64_t id = r.ArtikelSpeichern(a, 0, in);
    r.TarifSpeichern(id, 0, {0, 0, "Tag", "day", 10, 1, true, 0});
    return id;
  }
  // beginnVor counts days back from today, so 5 starts five days ago and -3 starts in three days.
  // An empty ende leaves the planned end open. When asked to, the contract is issued on its start
  // day.
  int64_t vertrag(int64_t art, double menge, int beginnVor, bool ausgeben, const std::string& ende = "") {
    miete::VertragKopf k;
    k.KundeID = kunde;
    k.Beginn = uhr::heuteISO(-beginnVor);
    k.GeplantesEnde = ende;
    miete::PositionEingabe p;
    p.ArtikelID = art;
    p.Menge = menge;
    const int64_t v = r.VertragAnlegen(a, k, {p}, 0);
    if (ausgeben) r.Ausgeben(v, k.Beginn);
    return v;
  }
  // For form actions that answer with a redirect, also when they refuse: the location is compared
  // in full, including a tab or section after "#". The returned flash carries its kind in front,
  // such as "error: ".
  std::string posten(const std::string& ziel, const std::string& felder, const std::string& wohin) {
    auto antwort = chef.postForm(ziel, felder);
    EXPECT_EQ(antwort.status, 303) << ziel << ": " << antwort.body;
    EXPECT_EQ(antwort.location(), wohin) << ziel;
    return einFlash(chef);
  }
};

// Joins the fixture to the parameterised tests; each TEST_P gets its data from stand() and runs
// once per database engine.
class Mietseiten : public testbasis::AufBeidenDatenbanken<MieteSeiten> {};

TEST_P(Mietseiten, ArtikelMitErstemTarifTarifenUndExemplaren) {
  auto& u = stand();
  auto neu = u.chef.get("/betriebe/vermietung/artikel/neu");
  ASSERT_EQ(neu.status, 200) << neu.body;
  // With no article stored yet, the form proposes the first number of the series.
  EXPECT_NE(neu.body.find("value=\"MIET-0001\""), std::string::npos);
  // Blank first-tariff price: the article alone.
  EXPECT_EQ(u.chef.postForm("/betriebe/vermietung/artikel/neu",
                            "artikelnummer=MIET-0001&name=Bohrhammer&fuehrung=unit&steuersatz=19,00&tarif_name=Tagesmiete&"
                            "tarif_einheit=day&tarif_preis=&aktiv=1")
                .status,
            303);
  EXPECT_EQ(einFlash(u.chef), "success: Mietartikel gespeichert.");
  const int64_t bohr = u.zahl("SELECT `id` FROM `rental_articles` WHERE `article_number` = 'MIET-0001'");
  // Name and unit of the first tariff were sent, but without a price no tariff may be created.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `rental_tariffs` WHERE `article_id` = ?", {bohr}), 0);
  // Price 12,50 per week: the default tariff at 12.50, minimum 1.
  auto antwort = u.chef.postForm("/betriebe/vermietung/artikel/neu",
                                 "artikelnummer=MIET-0002&name=Bauzaun&fuehrung=quantity&menge_gesamt=40&steuersatz=16,00&"
                                 "tarif_name=Wochenmiete&tarif_einheit=week&tarif_preis=12%2C50&tarif_mindest=1&aktiv=1");
  ASSERT_EQ(antwort.status, 303);
  const int64_t zaun = u.zahl("SELECT `id` FROM `rental_articles` WHERE `article_number` = 'MIET-0002'");
  // The redirect must lead to the new article, so the id read from the database is compared with
  // the one in the address.
  EXPECT_EQ(antwort.location(), "/betriebe/vermietung/artikel/" + std::to_string(zaun));
  einFlash(u.chef);
  auto tarife = u.r.Tarife(zaun);
  ASSERT_EQ(tarife.size(), 1u);
  EXPECT_EQ(tarife[0].Name, "Wochenmiete");
  EXPECT_EQ(tarife[0].Einheit, "week");
  // The form sends 12%2C50, which decodes to the German notation 12,50 and has to arrive as 12.5.
  EXPECT_NEAR(tarife[0].PreisNetto, 12.5, 0.004);
  EXPECT_EQ(tarife[0].Mindest, 1);
  EXPECT_TRUE(tarife[0].Standard);
  // A rate no longer offered stays choosable, named as the old one.
  auto seite = u.chef.get("/betriebe/vermietung/artikel/" + std::to_string(zaun));
  ASSERT_EQ(seite.status, 200);
  EXPECT_NE(seite.body.find("<option value=\"16,00\" selected>16,00 % (bisher)</option>"), std::string::npos)
      << seite.body.substr(seite.body.find("ma-steuersatz"), 600);
  // The old rate is sorted in among the offered ones, highest first: 19, then 16, then 7.
  EXPECT_LT(seite.body.find("<option value=\"19,00\""), seite.body.find("16,00 % (bisher)"))
      << seite.body.substr(seite.body.find("ma-steuersatz"), 600);
  EXPECT_LT(seite.body.find("16,00 % (bisher)"), seite.body.find("<option value=\"7,00\""));

  // Tariffs and items with their anchors; a tariff of another article is 404.
  const std::string bohrSeite = "/betriebe/vermietung/artikel/" + std::to_string(bohr);
  // An id of 0 creates a tariff; any other id names an existing one, as the next request shows.
  EXPECT_EQ(u.posten(bohrSeite + "/tarif", "tarif_id=0&name=Tagesmiete&einheit=day&preis=8%2C5&mindest=2&standard=1",
                     bohrSeite + "#tarife"),
            "success: Tarif gespeichert.");
  // The tariff exists but belongs to the fence, while the address names the drill. Had only the
  // tariff id been checked, the fence's tariff would now be called X; the line after the request
  // rules that out.
  EXPECT_EQ(u.chef.postForm(bohrSeite + "/tarif", "tarif_id=" + std::to_string(tarife[0].ID) + "&name=X&einheit=day&preis=1")
                .status,
            404);
  EXPECT_EQ(u.r.Tarife(zaun)[0].Name, "Wochenmiete");
  EXPECT_EQ(u.posten(bohrSeite + "/exemplar", "exemplar_id=0&inventarnummer=BH-1&seriennummer=SN9", bohrSeite + "#exemplare"),
            "success: Exemplar gespeichert.");
  // An unknown status is refused with a message on the same page section, not with an error page.
  EXPECT_EQ(u.posten(bohrSeite + "/exemplar", "exemplar_id=0&inventarnummer=BH-2&status=kaputt", bohrSeite + "#exemplare"),
            "error: Ungültiger Status.");
  const int64_t ex = u.zahl("SELECT `id` FROM `rental_items` WHERE `inventory_number` = 'BH-1'");
  // A save replaces the whole row: the serial number is not sent this time, so the SN9 stored
  // before is emptied.
  EXPECT_EQ(u.posten(bohrSeite + "/exemplar", "exemplar_id=" + std::to_string(ex) + "&inventarnummer=BH-1&status=maintenance",
                     bohrSeite + "#exemplare"),
            "success: Exemplar gespeichert.");
  // The JSON of the contract forms: the maintenance item with its suffix.
  const auto json = mieteArtikelJSON({u.r.ArtikelLaden(bohr)});
  EXPECT_NE(json.find("BH-1 – in Wartung"), std::string::npos) << json;
  EXPECT_EQ(json.find("(SN"), std::string::npos) << json;  // serial cleared by the row save

  // A duplicate number is refused with the repository's message; the page of
  // the new article is shown again.
  EXPECT_EQ(u.posten("/betriebe/vermietung/artikel/neu", "artikelnummer=miet-0001&name=Zweiter&fuehrung=unit&steuersatz=19",
                     "/betriebe/vermietung/artikel/neu"),
            "error: Diese Mietartikelnummer ist bereits vergeben.");
  // The article's own page is gone after the delete, so the way back leads to the rental park.
  EXPECT_EQ(u.posten(bohrSeite + "/delete", "", "/betriebe/vermietung/mietpark"), "success: Mietartikel gelöscht.");
  // Two articles created, one tariff saved, two item saves and one delete make 6. The refused
  // requests add no entry.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `entity_type` = 'rental_article'"), 6);
}

// Keeps two reasons for a 403 apart: the first user may see the business but not change rentals,
// the second has every right but only for one business.
TEST_P(Mietseiten, NurAnsehenUndFremderBetrieb) {
  auto& u = stand();
  const int64_t art = u.artikel("MIET-0005", "Rüttelplatte", 0);
  // Access to a business takes two things here: the unit right in the role and the row in
  // user_betrieb_access.
  const int64_t leserID =
      u.benutzer("leser", "{\"betriebe.view\":true,\"betriebe.unit." + std::to_string(u.a) + "\":true}");
  u.db.exec("INSERT INTO `user_betrieb_access` (`user_id`, `betrieb_id`) VALUES (?, ?)", {leserID, u.a});
  testbasis::Browser leser(u);
  ASSERT_EQ(leser.anmelden("leser").status, 303);
  // The cookie selects the current business for this browser, which the rental pages need before
  // they show anything.
  leser.cookies[kBetriebCookie] = std::to_string(u.a);
  auto seite = leser.get("/betriebe/vermietung/artikel/" + std::to_string(art));
  ASSERT_EQ(seite.status, 200) << seite.body;
  // A reader gets the page itself, with the fields disabled and without the save button and the
  // row for a new tariff.
  EXPECT_NE(seite.body.find("<fieldset disabled>"), std::string::npos);
  EXPECT_EQ(seite.body.find("id=\"ma-speichern\""), std::string::npos);
  EXPECT_EQ(seite.body.find("id=\"tarif-neu\""), std::string::npos);
  // Hiding the buttons is not enough: the form address and the delete action must refuse a reader
  // who calls them directly.
  EXPECT_EQ(leser.get("/betriebe/vermietung/artikel/neu").status, 403);
  EXPECT_EQ(leser.postForm("/betriebe/vermietung/artikel/" + std::to_string(art) + "/delete").status, 403);
  // An article of another business.
  miete::ArtikelEingabe in;
  in.Artikelnummer = "MIET-0001";
  in.Name = "Fremd";
  const int64_t fremd = u.r.ArtikelSpeichern(u.fremd, 0, in);
  // The "*" grants every right, so the 403 below can only come from the business of the article,
  // not from a missing right.
  const int64_t begrenzt = u.benutzer("nur_a", "{\"*\":true,\"betriebe.unit." + std::to_string(u.a) + "\":true}");
  u.db.exec("INSERT INTO `user_betrieb_access` (`user_id`, `betrieb_id`) VALUES (?, ?)", {begrenzt, u.a});
  testbasis::Browser nurA(u);
  ASSERT_EQ(nurA.anmelden("nur_a").status, 303);
  EXPECT_EQ(nurA.get("/betriebe/vermietung/artikel/" + std::to_string(fremd)).status, 403);
  // A missing article and an id that is no number are both 404; only an existing article of
  // another business is 403.
  EXPECT_EQ(nurA.get("/betriebe/vermietung/artikel/999999").status, 404);
  EXPECT_EQ(nurA.get("/betriebe/vermietung/artikel/abc").status, 404);
}

TEST_P(Mietseiten, ListenReiterUndFilter) {
  auto& u = stand();
  const int64_t bohr = u.artikel("MIET-0001", "Bohrhammer", 5);
  const int64_t zaun = u.artikel("MIET-0002", "Bauzaun", 10);
  const int64_t spaeter = u.vertrag(bohr, 1, -3, false);             // reserved, starts in 3 days
  const int64_t draussen = u.vertrag(zaun, 4, 5, true, uhr::heuteISO(-1));  // out, due back yesterday
  (void)spaeter;
  // Overview: the figures, the upcoming issue and the overdue return.
  auto seite = u.chef.get("/betriebe/vermietung");
  ASSERT_EQ(seite.status, 200) << seite.body;
  // Both contracts count as running, the reserved one included, which gives 2; the one due back
  // yesterday is the 1 in the red badge.
  EXPECT_NE(seite.body.find("Mietvorgänge <span class=\"badge text-bg-secondary\">2</span> <span class=\"badge "
                            "text-bg-danger\" title=\"überfällig\">1</span>"),
            std::string::npos);
  EXPECT_NE(seite.body.find("<span class=\"badge text-bg-danger\">überfällig</span></td><td>Bauzaun</td>"),
            std::string::npos);
  EXPECT_NE(seite.body.find("<td>Bohrhammer</td><td>1</td>"), std::string::npos);
  // A period on the overview address is passed on to the rental park with both dates kept. An
  // empty "von", tried below, is no period and shows the overview.
  auto umleitung = u.chef.get("/betriebe/vermietung?von=2026-03-01&bis=2026-03-05");
  EXPECT_EQ(umleitung.status, 303);
  EXPECT_EQ(umleitung.location(), "/betriebe/vermietung/mietpark?von=2026-03-01&bis=2026-03-05");
  EXPECT_EQ(u.chef.get("/betriebe/vermietung?von=").status, 200);

  // Contract list: overdue tab, unknown keys fall back to the running ones.
  auto liste = u.chef.get("/betriebe/vermietung/vorgaenge?status=overdue");
  ASSERT_EQ(liste.status, 200);
  const std::string nr = u.r.VertragLaden(draussen).Nummer;
  EXPECT_NE(liste.body.find(">" + nr + "</a>"), std::string::npos);
  EXPECT_NE(liste.body.find("class=\"aktiv\" aria-current=\"page\">Überfällig"), std::string::npos);
  liste = u.chef.get("/betriebe/vermietung/vorgaenge?status=closed");
  EXPECT_NE(liste.body.find("class=\"aktiv\" aria-current=\"page\">Laufend"), std::string::npos);
  // Falling back to the running contracts must show the reserved and the issued one, not just the
  // issued.
  EXPECT_NE(liste.body.find("2 Vorgänge"), std::string::npos);
  // The archive view wins over the status: with status=active in force the issued contract would
  // be listed.
  liste = u.chef.get("/betriebe/vermietung/vorgaenge?ansicht=archiv&status=active");
  EXPECT_NE(liste.body.find("Keine Mietvorgänge."), std::string::npos);
  // An empty result under a search has its own wording, so the user can tell it from an empty
  // list.
  liste = u.chef.get("/betriebe/vermietung/vorgaenge?q=nichts");
  EXPECT_NE(liste.body.find("Keine Mietvorgänge zu diesem Filter."), std::string::npos);

  // Rental park: end before start, and an open end.
  auto park = u.chef.get("/betriebe/vermietung/mietpark?von=2026-03-05&bis=2026-03-01");
  EXPECT_NE(park.body.find("Das Ende liegt vor dem Beginn."), std::string::npos);
  // With the dates the wrong way round there is no period to count for, so the free quantity stays
  // blank instead of showing a number.
  EXPECT_NE(park.body.find("id=\"mp-frei-" + std::to_string(zaun) + "\"></td>"), std::string::npos);
  EXPECT_NE(park.body.find("id=\"mp-frei-" + std::to_string(bohr) + "\"></td>"), std::string::npos);
  park = u.chef.get("/betriebe/vermietung/mietpark?von=" + uhr::heuteISO());
  // 10 pieces less the 4 still out leaves 6. The contract was due back yesterday, but without a
  // return its pieces still count as taken.
  EXPECT_NE(park.body.find("<td class=\"text-end\" id=\"mp-frei-" + std::to_string(zaun) + "\">6 <a href=\"/betriebe/vermietung/neu?artikel=" +
                           std::to_string(zaun) + "\">"),
            std::string::npos)
      << park.body;
  // The search ignores case and matches part of the name: "BAUZ" finds Bauzaun and leaves out
  // Bohrhammer.
  park = u.chef.get("/betriebe/vermietung/mietpark?q=BAUZ");
  EXPECT_EQ(park.body.find("Bohrhammer</a>"), std::string::npos);
  EXPECT_NE(park.body.find("Bauzaun</a>"), std::string::npos);
}

TEST_P(Mietseiten, SammelabrechnungUndMietrechnungen) {
  auto& u = stand();
  const int64_t zaun = u.artikel("MIET-0002", "Bauzaun", 10);
  // 2 pieces at 10 per day, out since two days ago: with today that is 3 started days, so 60 net.
  // The second contract starts in two days, has nothing to bill and must not be offered.
  const int64_t v = u.vertrag(zaun, 2, 2, true);
  const int64_t reserviert = u.vertrag(zaun, 1, -2, false);
  auto seite = u.chef.get("/betriebe/vermietung/abrechnung");
  ASSERT_EQ(seite.status, 200) << seite.body;
  EXPECT_NE(seite.body.find("name=\"vertrag_ids[]\" value=\"" + std::to_string(v) + "\""), std::string::npos);
  EXPECT_EQ(seite.body.find("name=\"vertrag_ids[]\" value=\"" + std::to_string(reserviert) + "\""), std::string::npos);
  EXPECT_NE(seite.body.find("Läuft nur von Hand."), std::string::npos);

  // With auswahl=1 only the ticked contracts count. Neither 0 nor "x" is a usable id, so nothing
  // is left and the user is asked to choose.
  EXPECT_EQ(u.posten("/betriebe/vermietung/abrechnen", "auswahl=1&vertrag_ids[]=0&vertrag_ids[]=x",
                     "/betriebe/vermietung/abrechnung"),
            "warning: Bitte mindestens einen Mietvorgang auswählen.");
  // A repeated id and a negative one beside the valid id: the contract is billed once, in one
  // draft.
  const std::string ids = "vertrag_ids[]=" + std::to_string(v) + "&vertrag_ids[]=" + std::to_string(v) + "&vertrag_ids[]=-4";
  EXPECT_EQ(u.posten("/betriebe/vermietung/abrechnen", "auswahl=1&" + ids,
                     "/betriebe/vermietung/abrechnung?ansicht=rechnungen&rstatus=draft"),
            "success: 1 Rechnungsentwurf/-entwürfe erstellt – zu finden unter „Mietrechnungen“.");
  EXPECT_EQ(u.zahl("SELECT COUNT(DISTINCT `document_id`) FROM `rental_settlements` WHERE `contract_id` = ?", {v}), 1);
  // Without auswahl the run picks the contracts set to collective billing by itself. Having
  // nothing to do is reported as information, not as a failure.
  EXPECT_EQ(u.posten("/betriebe/vermietung/abrechnen", "stichtag=" + uhr::heuteISO(), "/betriebe/vermietung/abrechnung"),
            "info: Bis zum Stichtag ist alles abgerechnet (einbezogen sind die Vorgänge mit Abrechnungsart „mit der "
            "Sammelabrechnung“).");
  // A cut-off of tomorrow is refused for the contract, because started units count in full and a
  // future date would bill days that have not begun.
  EXPECT_EQ(u.posten("/betriebe/vermietung/abrechnen", "stichtag=" + uhr::heuteISO(1), "/betriebe/vermietung/abrechnung"),
            "warning: 0 Rechnungsentwurf/-entwürfe erstellt. Nicht abgerechnet: " + u.r.VertragLaden(v).Nummer +
                ": abgerechnet wird höchstens bis heute – angefangene Einheiten zählen dabei voll");

  // The rental invoices: the draft under "Entwürfe", nothing under "bezahlt";
  // an unknown status lists all.
  auto rechnungen = u.r.Mietrechnungen(u.a, "draft", "");
  ASSERT_EQ(rechnungen.size(), 1u);
  EXPECT_TRUE(rechnungen[0].Entwurf);
  EXPECT_NEAR(rechnungen[0].Netto, 60, 0.004);
  ASSERT_EQ(rechnungen[0].Vorgaenge.size(), 1u);
  EXPECT_EQ(rechnungen[0].Vorgaenge[0].ID, v);
  // A draft is neither paid nor open yet, so both filters must leave it out.
  EXPECT_TRUE(u.r.Mietrechnungen(u.a, "paid", "").empty());
  EXPECT_TRUE(u.r.Mietrechnungen(u.a, "open", "").empty());
  // An empty status means no filter; the last argument searches and finds the invoice by the
  // number of its contract.
  EXPECT_EQ(u.r.Mietrechnungen(u.a, "", u.r.VertragLaden(v).Nummer).size(), 1u);
  EXPECT_TRUE(u.r.Mietrechnungen(u.a, "", "kein treffer").empty());
  seite = u.chef.get("/betriebe/vermietung/abrechnung?ansicht=rechnungen&rstatus=partially_paid");
  EXPECT_NE(seite.body.find("id=\"mr-" + std::to_string(rechnungen[0].DocumentID) + "\""), std::string::npos);
  seite = u.chef.get("/betriebe/vermietung/abrechnung?ansicht=rechnungen&rstatus=paid");
  EXPECT_NE(seite.body.find("Keine Mietrechnungen zu diesem Filter."), std::string::npos);
  // Only the run that created a draft is logged; the empty selection, the run with nothing to bill
  // and the refused date leave no entry.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'rental_bill'"), 1);
}


// Calls the frame functions directly with a recorded response, so it needs neither server nor
// database.
TEST(MieteRahmen, ZurueckZumReiterUndLinks) {
  struct Fall {
    std::string tab, ziel;
  };
  // A known tab becomes the fragment; an unknown and an empty one lead to the plain contract page.
  for (const Fall& f : {Fall{"kaution", "/betriebe/vermietung/7#kaution"}, Fall{"xyz", "/betriebe/vermietung/7"},
                        Fall{"", "/betriebe/vermietung/7"}}) {
    auto req = httpd::newRequest("POST", "/betriebe/vermietung/7", "_tab=" + f.tab);
    // The form value is only found when the request looks like a posted form. The length is that
    // of "_tab=", 5, plus the value: 12 for "kaution".
    req->header.set("Content-Type", "application/x-www-form-urlencoded");
    req->contentLength = int64_t(5 + f.tab.size());
    httpd::ResponseRecorder rec;
    mieteZurueck(rec, *req, 7, "success", "");
    // The response has to be finished before the headers sent can be read.
    rec.finish();
    EXPECT_EQ(rec.code(), 303);
    EXPECT_EQ(rec.sentHeader().get("Location"), f.ziel) << f.tab;
    EXPECT_TRUE(rec.sentHeader().values("Set-Cookie").empty()) << "an empty text sets no flash";
  }
  // All counters are 0 here, which is why the overdue tab further down must not warn.
  miete::Reiterzahlen z;
  const auto reiter = mieteVorgangReiter(z, "active", {{"q", "bohr"}});
  ASSERT_EQ(reiter.size(), 6u);
  EXPECT_EQ(reiter[0].Link, "/betriebe/vermietung/vorgaenge?q=bohr");
  // The filters and the status are joined in key order, so q always comes before status and the
  // links can be compared as text.
  EXPECT_EQ(reiter[1].Link, "/betriebe/vermietung/vorgaenge?q=bohr&status=reserved");
  EXPECT_TRUE(reiter[2].Aktiv);
  EXPECT_FALSE(reiter[3].Warn);
}

}  // namespace
}  // namespace kh::web

namespace kh::web {
namespace {

// Follows one contract from the form to the invoice: refused input, creation with immediate issue,
// preview, change of the header, return with billing, and what is still possible afterwards. The
// steps build on each other, so their order matters.
TEST_P(Mietseiten, VorgangAnlegenAusgebenZurueckUndAbrechnen) {
  auto& u = stand();
  const int64_t zaun = u.artikel("MIET-0002", "Bauzaun", 10);
  // Set by SQL because the helper creates articles without a deposit; the contract's proposed
  // deposit is worked out from it.
  u.db.exec("UPDATE `rental_articles` SET `deposit` = 20 WHERE `id` = ?", {zaun});
  ASSERT_EQ(u.chef.get("/betriebe/vermietung/neu?artikel=" + std::to_string(zaun)).status, 200);
  const std::string kunde = std::to_string(u.kunde), art = std::to_string(zaun);
  const std::string heute = uhr::heuteISO(-2);
  // The deposit is switched on but no amount is sent, which is the case where the article's
  // deposit is used.
  const std::string kopf = "customer_id=" + kunde + "&beginn=" + heute + "&kaution_form=1&kaution_aktiv=1&abrechnung=manual";
  // The first row has a dash instead of an article id and a quantity of 9. It must be skipped, and
  // the quantity of 3 must stay with the second row's article.
  const std::string zeilen = "&artikel_id[]=%E2%80%93&menge[]=9&artikel_id[]=" + art + "&menge[]=3&preis[]=";
  // Bad input: the field is named and nothing is stored.
  struct Fall {
    std::string felder, meldung;
  };
  // Values are read in German notation and quoted in the message as typed, with the row counted
  // from 1. The redirect returns to the form with the customer still chosen.
  for (const Fall& f : {Fall{kopf + "&artikel_id[]=" + art + "&menge[]=2&preis[]=12%2C5x",
                             "error: „Preis in Zeile 1“: «12,5x» ist keine gültige Zahl."},
                        Fall{kopf + "&kaution=abc" + zeilen, "error: „Kaution“: «abc» ist keine gültige Zahl."},
                        // a place more than the quantity keeps is refused, not rounded to 1
                        Fall{kopf + "&artikel_id[]=" + art + "&menge[]=1%2C005&preis[]=",
                             "error: „Menge in Zeile 1“: «1,005» hat zu viele Nachkommastellen (höchstens 2)."}}) {
    EXPECT_EQ(u.posten("/betriebe/vermietung/neu", f.felder, "/betriebe/vermietung/neu?customer_id=" + kunde), f.meldung);
  }
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `rental_contracts`"), 0);
  // The skipped first row does not shift the second: 3 pieces, the deposit
  // proposed from the article (3 × 20).
  auto antwort = u.chef.postForm("/betriebe/vermietung/neu", kopf + zeilen + "&sofort_ausgeben=1");
  ASSERT_EQ(antwort.status, 303) << antwort.body;
  EXPECT_EQ(einFlash(u.chef), "success: Mietvorgang angelegt und ausgegeben.");
  const int64_t v = u.zahl("SELECT `id` FROM `rental_contracts`");
  EXPECT_EQ(antwort.location(), "/betriebe/vermietung/" + std::to_string(v));
  const auto vertrag = u.r.VertragLaden(v);
  ASSERT_EQ(vertrag.Positionen.size(), 1u);
  EXPECT_NEAR(vertrag.Positionen[0].Menge, 3, 0.0001);
  EXPECT_NEAR(vertrag.Kaution, 60, 0.004);
  // Immediate issue takes the contract past the reserved state within the same request.
  EXPECT_EQ(vertrag.Status, "active");

  const std::string seite = "/betriebe/vermietung/" + std::to_string(v);
  auto html = u.chef.get(seite);
  ASSERT_EQ(html.status, 200) << html.body;
  // The preview's cut-off: today for an empty, a later or an unsortable
  // text, an earlier date as given.
  auto deutsch = [](const std::string& iso) { return iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4); };
  struct Stichtag {
    std::string anfrage, gezeigt;
  };
  // Each pair holds the date asked for and the date the button must show. Three days ahead falls
  // back to today, yesterday stays yesterday.
  for (const Stichtag& t : {Stichtag{"", uhr::heuteISO()}, Stichtag{uhr::heuteISO(3), uhr::heuteISO()},
                            Stichtag{"zzz", uhr::heuteISO()}, Stichtag{uhr::heuteISO(-1), uhr::heuteISO(-1)}}) {
    html = u.chef.get("/betriebe/vermietung/" + std::to_string(v) + "?stichtag=" + t.anfrage);
    EXPECT_NE(html.body.find("Rechnungsentwurf bis " + deutsch(t.gezeigt) + " erstellen"), std::string::npos) << t.anfrage;
  }
  // Neither "alle" nor a single position is sent. The refusal still returns to the tab the form
  // came from.
  EXPECT_EQ(u.posten(seite + "/rueckgabe", "_tab=artikel", seite + "#artikel"),
            "error: Bitte die zurückgegebenen Positionen ankreuzen.");
  // The customer is sent as 0 and the start date empty. The save succeeds, and the customer
  // already stored must survive it.
  EXPECT_EQ(u.posten(seite + "/kopf", "customer_id=0&beginn=&referenz=Baustelle+Ost&kaution=60&_tab=daten", seite + "#daten"),
            "success: Gespeichert.");
  EXPECT_EQ(u.r.VertragLaden(v).Referenz, "Baustelle Ost");
  EXPECT_EQ(u.r.VertragLaden(v).KundeID, u.kunde);
  // "alle" returns every position and "abrechnen" bills in the same request, so the way leads to
  // the new draft instead of back to the contract.
  antwort = u.chef.postForm(seite + "/rueckgabe", "alle=1&datum=" + uhr::heuteISO() + "&abrechnen=1");
  ASSERT_EQ(antwort.status, 303);
  EXPECT_EQ(einFlash(u.chef), "success: Rückgabe gebucht und Rechnungsentwurf erstellt. Bitte prüfen und finalisieren.");
  const int64_t doc = u.zahl("SELECT `document_id` FROM `rental_settlements` WHERE `contract_id` = ?", {v});
  EXPECT_EQ(antwort.location(), "/betriebe/invoices/" + std::to_string(doc));
  // The return already billed everything, so a second billing only informs. No tab was sent, hence
  // the address without a fragment.
  EXPECT_EQ(u.posten(seite + "/abrechnen", "stichtag=", seite), "info: Bis zum Stichtag ist alles abgerechnet.");
  // Searching backwards from position 0 can only match at the very start, so this checks that the
  // delete was refused without fixing the wording.
  EXPECT_EQ(u.posten(seite + "/delete", "", seite).rfind("error: ", 0), 0u);
  EXPECT_EQ(u.chef.get("/betriebe/vermietung/999999").status, 404);
}

TEST_P(Mietseiten, EinstellungenProtokollUndLieferschein) {
  auto& u = stand();
  // Sets up the bookkeeping of the business first; the accounts 8400 and 1734 looked up below have
  // to exist.
  u.buchhaltung();
  const std::string ziel = "/betriebe/vermietung/einstellungen";
  auto seite = u.chef.get(ziel);
  ASSERT_EQ(seite.status, 200) << seite.body;
  EXPECT_NE(seite.body.find("Standard (1734 "), std::string::npos);
  const int64_t erloes = u.zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '8400'");
  const int64_t kaution = u.zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1734'");
  EXPECT_EQ(u.posten(ziel, "takt=weekly&wochentag=8", ziel), "error: „Wochentag“: Der Wert muss zwischen 1 und 7 liegen.");
  // Account 8400 exists but is not among the deposit accounts offered, and a posted id outside
  // that choice must be refused.
  EXPECT_EQ(u.posten(ziel, "takt=off&kaution_konto_id=" + std::to_string(erloes), ziel),
            "error: „Kautionskonto“: «" + std::to_string(erloes) + "» ist keines der Konten zur Wahl.");
  // Neither refusal may have stored part of the settings.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `rental_settings`"), 0);
  // The settings are saved, but a weekly run needs the scheduler, which is off here; the message
  // therefore comes as a warning. Switching the run off afterwards gives the plain success.
  EXPECT_EQ(u.posten(ziel, "takt=weekly&wochentag=3&kaution_konto_id=" + std::to_string(kaution), ziel),
            "warning: Einstellungen der Vermietung gespeichert. Der eingebaute Zeitplaner ist ausgeschaltet – die "
            "Sammelabrechnung läuft erst, wenn er unter System → Zeitplan eingeschaltet ist (oder per Cron-URL mit "
            "der Aktion rental_auto).");
  auto e = u.r.EinstellungenLaden(u.a);
  EXPECT_EQ(e.Takt, "weekly");
  // For a weekly rhythm the weekday from the form ends up in the general day field.
  EXPECT_EQ(e.Tag, 3);
  EXPECT_EQ(e.KautionKontoID, kaution);
  EXPECT_EQ(u.posten(ziel, "takt=off", ziel), "success: Einstellungen der Vermietung gespeichert.");

  const int64_t zaun = u.artikel("MIET-0002", "Bauzaun", 10);
  const int64_t v = u.vertrag(zaun, 2, 1, true);
  const std::string vs = "/betriebe/vermietung/" + std::to_string(v);
  auto pdf = u.chef.get(vs + "/protokoll?art=uebergabe");
  ASSERT_EQ(pdf.status, 200) << pdf.body;
  // The handover protocol belongs to one contract and must not stay in a cache.
  EXPECT_EQ(pdf.header.get("Cache-Control"), "no-store");
  EXPECT_EQ(pdf.header.get("Content-Type"), "application/pdf");
  EXPECT_EQ(pdf.header.get("Content-Disposition").rfind("inline; filename=\"", 0), 0u);
  const std::string datei = u.dir.file("uebergabe.pdf");
  {
    // Written in binary mode so the bytes of the PDF stay unchanged, and closed before the
    // external program reads the file.
    std::FILE* f = std::fopen(datei.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(pdf.body.data(), 1, pdf.body.size(), f);
    std::fclose(f);
  }
  // "gut" is printed only when the check ends with success, so the test needs qpdf on the machine
  // that runs it.
  EXPECT_EQ(testbasis::ausfuehren("qpdf --check " + datei + " >/dev/null 2>&1 && echo gut"), "gut\n");
  auto antwort = u.chef.postForm(vs + "/lieferschein");
  ASSERT_EQ(antwort.status, 303) << antwort.body;
  EXPECT_EQ(einFlash(u.chef), "success: Lieferschein-Entwurf erstellt. Bitte prüfen und finalisieren – abgerechnet wird "
                              "weiter über den Mietvorgang.");
  // The contract remembers its delivery note, and the redirect must lead to exactly that one.
  const int64_t schein = u.r.VertragLaden(v).LieferscheinID;
  EXPECT_GT(schein, 0);
  EXPECT_EQ(antwort.location(), "/betriebe/delivery-notes/" + std::to_string(schein));
}

// Books a deposit, keeps part of it and cancels again, watching the balance. Later steps use the
// ids of earlier bookings, so the order must stay.
TEST_P(Mietseiten, KautionBuchenUndStornieren) {
  auto& u = stand();
  u.buchhaltung();
  const int64_t zaun = u.artikel("MIET-0002", "Bauzaun", 10);
  const int64_t v = u.vertrag(zaun, 2, 1, true);
  const std::string vs = "/betriebe/vermietung/" + std::to_string(v), zurueck = vs + "#kaution";
  // The forms take the id of an account, not its number, so the number is looked up and returned
  // as text ready for the form.
  auto id = [&](const char* nr) {
    return std::to_string(u.zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {std::string(nr)}));
  };
  auto seite = u.chef.get(vs);
  ASSERT_EQ(seite.status, 200) << seite.body;
  EXPECT_NE(seite.body.find("id=\"mv-kaution-form\""), std::string::npos);
  EXPECT_NE(seite.body.find("keine offene Rechnung des Mieters"), std::string::npos);
  EXPECT_NE(seite.body.find("id=\"mv-k-referenz\""), std::string::npos) << seite.body.substr(seite.body.find("mv-kaution-form"));
  // The checks before the repository: nothing is written.
  struct Fall {
    std::string felder, meldung;
  };
  // Four refusals: a revenue account as the money account, the deposit account as the income
  // account, an amount that is no number, and a refund of 5 while nothing is held.
  for (const Fall& f :
       {Fall{"art=received&betrag=10&konto_id=" + id("8400"),
             "error: „Geldkonto“: «8400» ist kein Geldkonto (Bank, Kasse) des Betriebs."},
        Fall{"art=retained&betrag=10&konto_id=" + id("1734"),
             "error: „Ertragskonto“: «1734"
                 "» ist kein Ertragskonto für einbehaltene Kautionen (SKR03 2700, SKR04 4830 – ohne Umsatzsteuer)."},
        Fall{"art=received&betrag=abc&konto_id=" + id("1000"), "error: „Betrag“: «abc» ist keine gültige Zahl."},
        Fall{"art=refunded&betrag=5&konto_id=" + id("1000"),
             "error: Kaution nicht gebucht: Der Betrag ist höher als die gehaltene Kaution."}})
    EXPECT_EQ(u.posten(vs + "/kaution", f.felder + "&_tab=kaution", zurueck), f.meldung) << f.felder;
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `rental_deposit_bookings`"), 0);

  // The dot separates thousands and the comma decimals: 1.234,5 means 1234.50, not 1.2345.
  EXPECT_EQ(u.posten(vs + "/kaution", "art=received&betrag=1.234%2C5&konto_id=" + id("1000") + "&_tab=kaution", zurueck),
            "success: Kaution gebucht: erhalten 1.234,50 €.");
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'rental_deposit'"), 1);
  // This is the only booking so far, so the query needs no condition; it has to run before the
  // next one is made.
  const int64_t erhalten = u.zahl("SELECT `id` FROM `rental_deposit_bookings`");
  // An account id of 0 leaves the income account open and is accepted, whereas the wrong account
  // named above was refused.
  EXPECT_EQ(u.posten(vs + "/kaution", "art=retained&betrag=34%2C50&konto_id=0&_tab=kaution", zurueck),
            "success: Kaution gebucht: einbehalten (Schadensersatz) 34,50 €.");
  seite = u.chef.get(vs);
  // 1234.50 received less 34.50 kept gives 1200.00.
  EXPECT_NE(seite.body.find("Gehalten: 1.200,00 €"), std::string::npos);
  EXPECT_NE(seite.body.find("id=\"kaution-storno-" + std::to_string(erhalten) + "\""), std::string::npos);
  EXPECT_EQ(u.r.VertragLaden(v).KautionStatus, "received");
  // The receipt cannot be cancelled while the retained part rests on it; bookings have to be
  // undone from the latest backwards.
  EXPECT_EQ(u.posten(vs + "/kaution/storno", "kaution_id=" + std::to_string(erhalten) + "&_tab=kaution", zurueck),
            "error: Storno nicht möglich: Von dieser Kaution ist schon etwas zurückgezahlt bzw. verrechnet – bitte "
            "zuerst diese Buchung(en) stornieren.");
  // The highest id is the booking made last, here the retained part.
  const int64_t einbehalten = u.zahl("SELECT MAX(`id`) FROM `rental_deposit_bookings`");
  EXPECT_EQ(u.posten(vs + "/kaution/storno", "kaution_id=" + std::to_string(einbehalten) + "&_tab=kaution", zurueck),
            "success: Kautionsbuchung storniert.");
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'rental_deposit_cancel'"), 1);
  // With the retained part cancelled, the full 1234.50 is held again; the refused cancellation of
  // the receipt changed nothing.
  EXPECT_NEAR(u.r.VertragLaden(v).KautionSaldo, 1234.5, 0.004);

  // An offset without the invoice right is refused even from a crafted form.
  const int64_t ohne = u.benutzer("ohne_rechnungen", "{\"betriebe.view\":true,\"betriebe.rentals\":true,\"betriebe.unit." +
                                                         std::to_string(u.a) + "\":true}");
  u.db.exec("INSERT INTO `user_betrieb_access` (`user_id`, `betrieb_id`) VALUES (?, ?)", {ohne, u.a});
  testbasis::Browser b(u);
  ASSERT_EQ(b.anmelden("ohne_rechnungen").status, 303);
  b.cookies[kBetriebCookie] = std::to_string(u.a);
  // The user has the rentals right, so the route lets the request in and the handler itself
  // refuses the offset. That is why the answer is a 303 with a message and not a 403.
  ASSERT_EQ(b.postForm(vs + "/kaution", "art=offset&betrag=10&document_id=1").status, 303);
  EXPECT_EQ(einFlash(b), "error: Für das Verrechnen mit einer Rechnung fehlt die Berechtigung (Rechnungen).");
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `rental_deposit_bookings` WHERE `kind` = 'offset'"), 0);
}

// A rental that does not exist is a 404; a database that fails while it is
// read is no missing rental: 500, its text stays in the log.
TEST_P(Mietseiten, DatenbankfehlerIstKeinFehlenderVorgang) {
  auto& u = stand();
  const std::string ziel =
      "/betriebe/vermietung/" + std::to_string(u.vertrag(u.artikel("MIET-0009", "Bohrhammer", 5), 1, 0, false));
  ASSERT_EQ(u.chef.get(ziel).status, 200);
  EXPECT_EQ(u.chef.get("/betriebe/vermietung/999999").status, 404);
  const struct {
    std::string tabelle, spalte;
  } faelle[] = {{"rental_contracts", "reference"}, {"customers", "first_name"}};
  // The contract page reads the contract row and the customer's name, so a failure is forced in
  // each of the two tables in turn.
  for (const auto& f : faelle)
    testbasis::erwarteDatenbankfehler(u.db, f.tabelle, f.spalte, [&] { return u.chef.get(ziel); });
  // The same request must work again afterwards, so the 500 came from the forced failure and not
  // from the contract.
  EXPECT_EQ(u.chef.get(ziel).status, 200);
}

// The same for a rental article and its sub-pages.
TEST_P(Mietseiten, DatenbankfehlerIstKeinFehlenderArtikel) {
  auto& u = stand();
  const std::string ziel = "/betriebe/vermietung/artikel/" + std::to_string(u.artikel("MIET-0010", "Kernbohrgerät", 2));
  ASSERT_EQ(u.chef.get(ziel).status, 200);
  EXPECT_EQ(u.chef.get("/betriebe/vermietung/artikel/999999").status, 404);
  const struct {
    std::string tabelle, spalte;
  } faelle[] = {{"rental_articles", "name"}, {"rental_tariffs", "article_id"}};
  // The second case hits the tariffs, not the article itself: a failure in a dependent table must
  // not look like a missing article either.
  for (const auto& f : faelle) testbasis::erwarteDatenbankfehler(u.db, f.tabelle, f.spalte, [&] { return u.chef.get(ziel); });
  EXPECT_EQ(u.chef.get(ziel).status, 200);
}

// Runs the parameterised tests twice, with false and with true, and names the runs after the
// database.
INSTANTIATE_TEST_SUITE_P(Datenbanken, Mietseiten, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web
