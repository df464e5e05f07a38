// Labels from documents through the router, against the carrier fake: the
// shipping card of invoices and delivery notes, the label from the card and
// the labels for ticked documents, with their messages, on both engines.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <boost/json.hpp>
#include <filesystem>
#include <thread>

#include "auth/session.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "settings/settings.h"
#include "shipping/service.h"
#include "shipping/shipments.h"
#include "testutil/datenbank.h"
#include "testutil/kind.h"
#include "testutil/netz.h"
#include "testutil/testutil.h"
#include "web/ausfall_testbasis.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::AufBeidenDatenbanken;
using testbasis::Browser;
using testbasis::datenbankName;
using testbasis::flashText;

struct EtikettStand : testbasis::Umgebung {
  testutil::Prozess fake;
  int port = testutil::freierPort();
  Browser chef{*this};
  int64_t betrieb = 0, kunde = 0, verbindung = 0, lieferanschrift = 0;
  int zaehler = 0;

  explicit EtikettStand(const testutil::MariaDBServer* mariadb = nullptr) {
    const char* src = std::getenv("KH_SOURCE_DIR");
    fake.starten({"/usr/bin/python3", std::string(src ? src : ".") + "/src/shipping/testdaten/fake_carrier.py",
                  std::to_string(port), dir.file("anfragen.jsonl")},
                 dir.file("fake.log"));
    if (mariadb) aufMariaDB(*mariadb, "kh_etikett");
    settings::Set(db, "outbound_internal_hosts", "1");
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
    betrieb = testbasis::Umgebung::betrieb("Werkstatt");
    db.exec("UPDATE `betriebe` SET `address_line1` = 'Hafenstraße 12', `postal_code` = '34117', `city` = 'Kassel' "
            "WHERE `id` = ?",
            {betrieb});
    verbindung = neueVerbindung(betrieb, "DHL Lager", "");
    kunde = db.exec("INSERT INTO `customers` (`customer_number`, `company_name`, `email`) VALUES ('K-1', 'Kunde "
                    "GmbH', 'k@example.org')")
                .lastInsertId;
    db.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `street`, `house_number`, `zip_code`, "
            "`city`, `country`) VALUES (?, 'billing', 'Altweg', '1', '12345', 'Altstadt', 'DE')",
            {kunde});
    lieferanschrift = db.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `company`, `street`, "
                              "`house_number`, `zip_code`, `city`, `country`, `is_default`) VALUES (?, 'shipping', "
                              "'Kunde Lager', 'Lagerweg', '7', '10115', 'Berlin', 'DE', 1)",
                              {kunde})
                          .lastInsertId;
    for (int i = 0; i < 100 && !testutil::erreichbar(port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  int64_t neueVerbindung(int64_t b, const std::string& name, const std::string& leitcodierung) {
    shipping::ConnectionInput in;
    in.BetriebID = b;
    in.Name = name;
    in.APIType = "dhl_parcel_de";
    in.IsActive = true;
    in.BaseURL = "http://127.0.0.1:" + std::to_string(port) + "/parcel/de/shipping/v2";
    in.Creds.APIKey = "schluessel";
    in.Creds.Username = "user";
    in.Creds.Password = "pass";
    in.Einstellungen.BillingNumber = "3333333333 01 01";
    in.Einstellungen.DefaultWeightKg = 2;
    if (!leitcodierung.empty()) in.Einstellungen.Extra["leitcodierung"] = leitcodierung;
    return shipping::Repository(db, testbasis::kSchluessel).SaveConnection(0, in);
  }

  // A document of the business; locked documents get a number.
  int64_t beleg(const std::string& typ, bool final, const std::string& override = "", int64_t b = 0) {
    const std::string nr = (typ == "delivery_note" ? "LS-" : "RE-") + std::to_string(++zaehler);
    return db
        .exec("INSERT INTO `documents` (`betrieb_id`, `customer_id`, `document_type`, `document_number`, "
              "`document_date`, `status`, `is_locked`, `delivery_address_override`) VALUES (?, ?, ?, ?, "
              "'2026-03-01', ?, ?, ?)",
              {b ? b : betrieb, kunde, typ, nr, final ? "open" : "draft", int64_t(final ? 1 : 0),
               override.empty() ? db::Value() : db::Value(override)})
        .lastInsertId;
  }
  void artikel(int64_t doc, const std::string& sku, double kg, double menge) {
    if (!db.queryOpt("SELECT `id` FROM `products` WHERE `sku` = ?", {sku}))
      db.exec("INSERT INTO `products` (`sku`, `name`, `weight_kg`, `type`) VALUES (?, ?, ?, 'physical')",
              {sku, sku, kg});
    db.exec("INSERT INTO `document_items` (`document_id`, `name`, `sku`, `quantity`) VALUES (?, ?, ?, ?)",
            {doc, sku, sku, menge});
  }
  std::string seite(int64_t doc, const std::string& query = "") {
    const auto typ = db.queryRow("SELECT `document_type` FROM `documents` WHERE `id` = ?", {doc}).get<std::string>(0);
    auto a = chef.get((typ == "delivery_note" ? "/betriebe/delivery-notes/" : "/betriebe/invoices/") +
                      std::to_string(doc) + query);
    EXPECT_EQ(a.status, 200) << a.body.substr(0, 300);
    return a.body;
  }
  int64_t labels(int64_t doc, const std::string& status = "created") {
    return db
        .queryRow("SELECT COUNT(*) FROM `shipping_shipments` WHERE `document_id` = ? AND `status` = ?", {doc, status})
        .get<int64_t>(0);
  }
  // Labels of the document being asked for at the carrier.
  int64_t vorgaenge(int64_t doc) {
    return db.queryRow("SELECT COUNT(*) FROM `shipping_label_claims` WHERE `document_id` = ?", {doc}).get<int64_t>(0);
  }
  std::string problem(int64_t doc) {
    return db.queryRow("SELECT COALESCE(`shipping_address_issue`, '') FROM `documents` WHERE `id` = ?", {doc})
        .get<std::string>(0);
  }
  Antwort etikett(int64_t doc, const std::string& felder) {
    return chef.postForm("/betriebe/documents/" + std::to_string(doc) + "/shipping",
                         "carrier_id=" + std::to_string(verbindung) + (felder.empty() ? "" : "&" + felder));
  }
  Antwort stapel(const std::string& felder) { return chef.postForm("/betriebe/documents/shipping-batch", felder); }
};

class Belegetiketten : public AufBeidenDatenbanken<EtikettStand> {};

// The card: a draft invoice waits for finalising, a draft delivery note
// gets the whole card; the articles' 3.25 kg are proposed for every
// connection; "?addr=customer" shows the customer's delivery address and
// carries it into the label form; no card without the right.
TEST_P(Belegetiketten, KarteAufRechnungUndLieferschein) {
  EtikettStand& s = stand();
  const int64_t entwurf = s.beleg("invoice", false);
  std::string html = s.seite(entwurf);
  EXPECT_TRUE(enthaelt(html, "id=\"versand\""));
  EXPECT_TRUE(enthaelt(html, "Der Paketschein lässt sich erst nach dem Finalisieren der Rechnung erzeugen."));
  EXPECT_FALSE(enthaelt(html, "id=\"ship-form\"") && enthaelt(html, "name=\"carrier_id\""));

  const int64_t ls = s.beleg("delivery_note", false);
  html = s.seite(ls);
  EXPECT_TRUE(enthaelt(html, "name=\"carrier_id\"")) << "a draft delivery note gets the full card";
  EXPECT_TRUE(enthaelt(html, "action=\"/betriebe/documents/" + std::to_string(ls) + "/shipping\""));

  const int64_t re = s.beleg("invoice", true);
  s.artikel(re, "SCHRAUBE", 0.25, 5);
  s.artikel(re, "KISTE", 2, 1);
  const int64_t zweite = s.neueVerbindung(s.betrieb, "DHL Büro", "");
  html = s.seite(re);
  EXPECT_TRUE(enthaelt(html, "Gesamtgewicht aus den Artikeln: 3,25 kg")) << html.substr(html.find("versand"), 3000);
  const std::string meta = html.substr(html.find("id=\"versand-daten\""), 4000);
  for (int64_t v : {s.verbindung, zweite})
    EXPECT_TRUE(enthaelt(meta, "\"" + std::to_string(v) + "\":{")) << meta;
  size_t n = 0;
  for (size_t p = meta.find("\"weight_kg\":3.25"); p != std::string::npos; p = meta.find("\"weight_kg\":3.25", p + 1))
    ++n;
  EXPECT_EQ(n, 2u) << meta;
  EXPECT_TRUE(enthaelt(html, "Lieferadresse des Kunden"));
  EXPECT_FALSE(enthaelt(html, "name=\"addr_from_customer\""));

  // An override on the document wins; the customer's address on request.
  const int64_t ueber = s.beleg("invoice", true, "Anna Beispiel\nLindenallee 5\n10115 Berlin");
  html = s.seite(ueber);
  EXPECT_TRUE(enthaelt(html, "<strong>Anna Beispiel</strong>"));
  html = s.seite(ueber, "?addr=customer");
  EXPECT_TRUE(enthaelt(html, "<strong>Kunde Lager</strong>"));
  EXPECT_TRUE(enthaelt(html, "name=\"addr_from_customer\" value=\"1\""));

  // Without the right to ship: no card.
  s.benutzer("buero", R"({"betriebe.invoices":true,"betriebe.delivery_notes":true,"dashboard":true,"betriebe.unit.)" +
                          std::to_string(s.betrieb) + R"(":true})");
  Browser buero(s);
  buero.anmelden("buero");
  auto a = buero.get("/betriebe/invoices/" + std::to_string(re));
  ASSERT_EQ(a.status, 200);
  EXPECT_FALSE(enthaelt(a.body, "id=\"versand\""));
  EXPECT_EQ(buero.postForm("/betriebe/documents/" + std::to_string(re) + "/shipping", "carrier_id=1").status, 403);
}

// Articles that all prefer one method of the second connection: the card
// names it, selects that connection and product; the default connection
// keeps its own product. The carrier's own maximum weights go along.
TEST_P(Belegetiketten, VorauswahlAusDenArtikeln) {
  EtikettStand& s = stand();
  const int64_t zweite = s.neueVerbindung(s.betrieb, "DHL Büro", "");
  const int64_t re = s.beleg("invoice", true);
  s.db.exec("INSERT INTO `products` (`sku`, `name`, `weight_kg`, `type`, `preferred_shipping_carrier_id`, "
            "`preferred_shipping_option`) VALUES ('KLEIN', 'Klein', 0.4, 'physical', ?, 'V62KP')",
            {zweite});
  s.artikel(re, "KLEIN", 0.4, 2);
  const std::string html = s.seite(re);
  EXPECT_TRUE(enthaelt(html, "Vorgewählt aus den Artikeln: DHL Büro: DHL Kleinpaket (national)"))
      << html.substr(html.find("id=\"versand\""), 4000);
  EXPECT_TRUE(enthaelt(html, "<option value=\"" + std::to_string(zweite) + "\" selected>"));
  const std::string meta = html.substr(html.find("id=\"versand-daten\""), 4000);
  EXPECT_TRUE(enthaelt(meta.substr(meta.find("\"" + std::to_string(zweite) + "\":{")), "\"product\":\"V62KP\""))
      << meta;
  EXPECT_FALSE(enthaelt(meta.substr(meta.find("\"" + std::to_string(s.verbindung) + "\":{"), 900), "V62KP\",\"weight"))
      << meta;
  EXPECT_TRUE(enthaelt(meta, "\"product_max_kg\":{\"V01PAK\":31.5,")) << meta;
}

TEST_P(Belegetiketten, AusschlussVomVersand) {
  EtikettStand& s = stand();
  const int64_t re = s.beleg("invoice", true);
  const std::string pfad = "/betriebe/documents/" + std::to_string(re) + "/shipping-excluded";
  auto a = s.chef.postForm(pfad, "shipping_excluded=1");
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/betriebe/invoices/" + std::to_string(re) + "#versand");
  EXPECT_TRUE(enthaelt(flashText(s.chef), ": vom Versand ausgeschlossen – kein Paketschein im Stapel"));
  const std::string html = s.seite(re);
  EXPECT_TRUE(enthaelt(html, "id=\"versand-ausgeschlossen\""));
  EXPECT_FALSE(enthaelt(html, "name=\"carrier_id\""));
  // A label is refused and no carrier asked.
  a = s.etikett(re, "weight_kg=1");
  EXPECT_EQ(flashText(s.chef),
            "warning: Der Beleg ist vom Versand ausgeschlossen. Bitte erst den Vermerk in der Versand-Box aufheben.");
  EXPECT_EQ(s.labels(re), 0);
  // A missing field means "not excluded"; an offer cannot be excluded.
  s.chef.postForm(pfad, "");
  EXPECT_TRUE(enthaelt(flashText(s.chef), ": Versand wieder vorgesehen."));
  EXPECT_EQ(s.db.queryRow("SELECT `shipping_excluded` FROM `documents` WHERE `id` = ?", {re}).get<int64_t>(0), 0);
  EXPECT_EQ(s.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `entity_type` = 'document_shipping_excluded'")
                .get<int64_t>(0),
            2);
  const int64_t angebot = s.beleg("offer", true);
  a = s.chef.postForm("/betriebe/documents/" + std::to_string(angebot) + "/shipping-excluded", "shipping_excluded=1");
  EXPECT_EQ(a.status, 400);
  EXPECT_TRUE(enthaelt(a.body, "Nur Rechnungen und Lieferscheine lassen sich vom Versand ausschließen."));
}

// One label from the card: with the weight typed with a comma and the
// document number as reference; a connection of another business is
// refused; "addr_from_customer" drops the document's correction.
TEST_P(Belegetiketten, EtikettAusDerKarte) {
  EtikettStand& s = stand();
  const int64_t re = s.beleg("invoice", true);
  // a weight that is no number is refused, no label is made without it
  for (const char* falsch : {"abc", "1e20", "2%2C1234"}) {
    auto x = s.etikett(re, std::string("weight_kg=") + falsch);
    EXPECT_EQ(x.status, 303) << falsch;
    EXPECT_TRUE(startsWith(flashText(s.chef), "error: „Gewicht (kg)“: «")) << falsch;
    EXPECT_EQ(s.labels(re), 0) << falsch;
  }
  auto a = s.etikett(re, "weight_kg=2%2C5&reference=");
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/betriebe/invoices/" + std::to_string(re) + "#versand");
  const std::string meldung = flashText(s.chef);
  EXPECT_TRUE(startsWith(meldung, "success: Paketschein 0034")) << meldung;
  ASSERT_EQ(s.labels(re), 1);
  auto z = s.db.queryRow("SELECT `weight_kg`, `reference`, `recipient_city` FROM `shipping_shipments` WHERE "
                         "`document_id` = ?",
                         {re});
  EXPECT_DOUBLE_EQ(z.get<double>(0), 2.5);
  EXPECT_EQ(z.get<std::string>(1), "RE-1");
  EXPECT_EQ(z.get<std::string>(2), "Berlin");
  // The card now offers a further label and lists this one.
  const std::string html = s.seite(re);
  EXPECT_TRUE(enthaelt(html, "Weiteren Paketschein erstellen"));
  EXPECT_TRUE(enthaelt(html, "/betriebe/shipping/"));

  const int64_t fremd = s.testbasis::Umgebung::betrieb("Andere");
  const int64_t fremdeVerbindung = s.neueVerbindung(fremd, "Fremd", "");
  a = s.chef.postForm("/betriebe/documents/" + std::to_string(re) + "/shipping",
                      "carrier_id=" + std::to_string(fremdeVerbindung));
  EXPECT_EQ(flashText(s.chef), "error: Bitte eine Paketdienst-Schnittstelle wählen.");
  EXPECT_EQ(s.labels(re), 1);

  // A stored correction goes when the customer's address is asked for.
  const int64_t korr = s.beleg("invoice", true);
  shipping::SetzeBelegVersandanschrift(
      s.db, korr, shipping::Address{"Anna", "", "", "Ring", "3", "34117", "Kassel", "DE", "", ""});
  a = s.etikett(korr, "addr_from_customer=1");
  EXPECT_TRUE(startsWith(flashText(s.chef), "success: Paketschein ")) << a.location();
  EXPECT_EQ(s.db.queryRow("SELECT COALESCE(`shipping_recipient`, '') FROM `documents` WHERE `id` = ?", {korr})
                .get<std::string>(0),
            "");
  EXPECT_EQ(s.db.queryRow("SELECT `recipient_name1` FROM `shipping_shipments` WHERE `document_id` = ?", {korr})
                .get<std::string>(0),
            "Kunde Lager");
}

// A strict connection refuses an address it cannot route: the problem is
// stored, the editor opens, the customer address gets the note; the second
// submit with "leitcodierung_ignorieren" makes the label with the carrier's
// warning and clears the problem.
TEST_P(Belegetiketten, NichtLeitcodierbarUndZweiterVersuch) {
  EtikettStand& s = stand();
  s.db.exec("DELETE FROM `shipping_carriers`");
  s.verbindung = s.neueVerbindung(s.betrieb, "DHL streng", "streng");
  s.db.exec("UPDATE `customer_addresses` SET `city` = 'Ohneleit' WHERE `id` = ?", {s.lieferanschrift});
  const int64_t re = s.beleg("invoice", true);
  auto a = s.etikett(re, "weight_kg=1");
  EXPECT_EQ(a.location(), "/betriebe/invoices/" + std::to_string(re) + "?addr_edit=1#versand");
  const std::string meldung = flashText(s.chef);
  EXPECT_TRUE(enthaelt(meldung, "error: Paketschein: ")) << meldung;
  EXPECT_TRUE(enthaelt(meldung, "oder „trotzdem ohne Leitcodierung erstellen“ wählen.")) << meldung;
  EXPECT_EQ(s.labels(re), 0);
  EXPECT_NE(s.problem(re), "");
  EXPECT_EQ(s.db.queryRow("SELECT COALESCE(`check_status`, '') FROM `customer_addresses` WHERE `id` = ?",
                          {s.lieferanschrift})
                .get<std::string>(0),
            "nicht_leitcodierbar");
  // The page opens with the editor and the box.
  const std::string html = s.seite(re);
  EXPECT_TRUE(enthaelt(html, "name=\"leitcodierung_ignorieren\""));
  EXPECT_TRUE(enthaelt(html, "Paketschein scheiterte an der Anschrift:"));
  EXPECT_TRUE(enthaelt(html, "id=\"versand-editor\" class=\"border rounded p-2 mb-2\">"));

  a = s.etikett(re, "weight_kg=1&leitcodierung_ignorieren=1");
  const std::string zweite = flashText(s.chef);
  EXPECT_TRUE(startsWith(zweite, "warning: Paketschein 0034")) << zweite;
  EXPECT_TRUE(enthaelt(zweite, " Hinweis des Paketdienstes zur Anschrift: ")) << zweite;
  EXPECT_EQ(s.labels(re), 1);
  EXPECT_EQ(s.problem(re), "");
}

// The card's address actions: a typed address stored as the document's
// correction (with the clean-up's finding), the carrier's check accepting,
// refusing or not offered, and the correction discarded again.
TEST_P(Belegetiketten, AnschriftAktionenDerKarte) {
  EtikettStand& s = stand();
  const int64_t re = s.beleg("invoice", true);
  const std::string pfad = "/betriebe/documents/" + std::to_string(re) + "/shipping-address";
  const std::string karte = "/betriebe/invoices/" + std::to_string(re) + "#versand";
  const std::string editor = "/betriebe/invoices/" + std::to_string(re) + "?addr_edit=1#versand";
  const auto korrektur = [&] {
    return s.db.queryRow("SELECT COALESCE(`shipping_recipient`, '') FROM `documents` WHERE `id` = ?", {re})
        .get<std::string>(0);
  };
  const auto protokoll = [&] {
    return s.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `entity_type` = 'document_shipping_recipient' AND "
                         "`entity_id` = ?", {std::to_string(re)})
        .get<int64_t>(0);
  };
  const std::string typ = "&name1=Anna+Beispiel&zip=10115&city=Berlin&country=";

  // Without the editor nothing is stored; the message carries the finding.
  auto a = s.chef.postForm(pfad, "aktion=speichern");
  EXPECT_EQ(a.location(), karte);
  EXPECT_EQ(flashText(s.chef), "success: Versandanschrift gespeichert.");
  EXPECT_EQ(korrektur(), "");
  EXPECT_EQ(protokoll(), 0);

  // With the editor: the cleaned address is the correction, the house
  // number split off the street.
  a = s.chef.postForm(pfad, "aktion=speichern&edit_address=1&street=Lindenallee+9" + typ);
  EXPECT_EQ(a.location(), karte);
  const std::string gespeichert = flashText(s.chef);
  EXPECT_TRUE(startsWith(gespeichert, "success: Versandanschrift gespeichert. Automatisch berichtigt: ")) << gespeichert;
  auto r = shipping::RecipientForDocument(s.db, nullptr, re);
  EXPECT_EQ(r.Source, "correction");
  EXPECT_EQ(r.Anschrift.Street + "|" + r.Anschrift.HouseNo + "|" + r.Anschrift.Country + "|" + r.Anschrift.Email,
            "Lindenallee|9|DE|k@example.org") << "blank country and e-mail come from the base";
  EXPECT_EQ(protokoll(), 1);
  // A finding with problems returns to the open editor.
  a = s.chef.postForm(pfad, "aktion=speichern&edit_address=1&street=Lindenallee&house_no=9&name1=Anna&zip=&city=Berlin");
  EXPECT_EQ(a.location(), editor);
  EXPECT_TRUE(enthaelt(flashText(s.chef), " Bitte prüfen: "));

  // The carrier's check: accepted clears a stored problem, names the short
  // address and the routing code.
  const std::string pruef = "aktion=pruefen&carrier_id=" + std::to_string(s.verbindung);
  shipping::SetzeBelegAnschriftProblem(s.db, re, "Straße unbekannt");
  a = s.chef.postForm(pfad, pruef + "&edit_address=1&street=Lindenallee&house_no=9" + typ);
  EXPECT_EQ(a.location(), karte);
  EXPECT_EQ(flashText(s.chef), "success: Der Paketdienst nimmt die Anschrift an (Lindenallee 9, 10115 Berlin) – leitcodierbar.");
  EXPECT_EQ(s.problem(re), "");
  // Refused as not routable: the typed address is stored first, the
  // problem too, the editor stays open; the customer's address is left
  // alone because the address was typed for this document.
  a = s.chef.postForm(pfad, pruef + "&edit_address=1&street=Lindenallee&house_no=9&name1=Anna&zip=10115&city=Ohneleit");
  EXPECT_EQ(a.location(), editor);
  const std::string abgelehnt = flashText(s.chef);
  EXPECT_TRUE(startsWith(abgelehnt, "error: Der Paketdienst lehnt die Anschrift ab (Lindenallee 9, 10115 Ohneleit): "))
      << abgelehnt;
  EXPECT_TRUE(enthaelt(s.problem(re), "leitcodierbar")) << s.problem(re);
  EXPECT_FALSE(startsWith(s.problem(re), "nicht leitcodierbar: ")) << "the carrier's note names the routing code itself";
  EXPECT_EQ(shipping::RecipientForDocument(s.db, nullptr, re).Anschrift.City, "Ohneleit");
  EXPECT_EQ(s.db.queryRow("SELECT COUNT(*) FROM `customer_addresses` WHERE COALESCE(`check_status`, '') <> ''")
                .get<int64_t>(0), 0);

  // No connection, one of another business: nothing asked.
  const int64_t fremd = s.neueVerbindung(s.testbasis::Umgebung::betrieb("Andere"), "Fremd", "");
  for (const std::string& c : {std::string("0"), std::string("abc"), std::to_string(fremd)}) {
    a = s.chef.postForm(pfad, "aktion=pruefen&carrier_id=" + c);
    EXPECT_EQ(a.location(), editor);
    EXPECT_EQ(flashText(s.chef), "error: Bitte eine Paketdienst-Schnittstelle wählen.") << c;
  }
  // An interface without a check in advance: the local finding only.
  shipping::ConnectionInput dpd;
  dpd.BetriebID = s.betrieb;
  dpd.Name = "DPD";
  dpd.APIType = "dpd_cloud";
  dpd.IsActive = true;
  dpd.Creds.Username = "dpd-user";
  dpd.Creds.Password = "dpd-pass";
  dpd.Creds.PartnerName = "partner";
  dpd.Creds.PartnerToken = "partner-token";
  const int64_t dpdID = shipping::Repository(s.db, testbasis::kSchluessel).SaveConnection(0, dpd);
  a = s.chef.postForm(pfad, "aktion=pruefen&carrier_id=" + std::to_string(dpdID) +
                                "&edit_address=1&street=Lindenallee&house_no=9" + typ);
  EXPECT_EQ(a.location(), karte);
  EXPECT_EQ(flashText(s.chef),
            "success: Diese Schnittstelle prüft Anschriften nicht vorab. Eigene Prüfung: keine Auffälligkeiten.");

  // Discarding the correction, also when there is none.
  const int64_t vorher = protokoll();
  for (int i = 0; i < 2; ++i) {
    a = s.chef.postForm(pfad, "aktion=verwerfen");
    EXPECT_EQ(a.location(), karte);
    EXPECT_EQ(flashText(s.chef), "success: Korrektur verworfen – es gilt wieder die übliche Lieferadresse.");
  }
  EXPECT_EQ(korrektur(), "");
  EXPECT_EQ(protokoll(), vorher + 2);
  EXPECT_EQ(shipping::RecipientForDocument(s.db, s.srv->Customers.get(), re).Anschrift.City, "Berlin");

  EXPECT_EQ(s.chef.postForm(pfad, "aktion=erfunden").status, 400);
  EXPECT_EQ(s.chef.postForm("/betriebe/documents/999999/shipping-address", "aktion=speichern").status, 404);
  EXPECT_EQ(s.chef.postForm("/betriebe/documents/abc/shipping-address", "aktion=speichern").status, 404);
  EXPECT_EQ(s.labels(re), 0) << "no action here buys a label";

  // Refused for the customer's own delivery address: the note goes there.
  s.db.exec("UPDATE `customer_addresses` SET `city` = 'Ohneleit' WHERE `id` = ?", {s.lieferanschrift});
  const int64_t zweite = s.beleg("delivery_note", true);
  a = s.chef.postForm("/betriebe/documents/" + std::to_string(zweite) + "/shipping-address", pruef);
  EXPECT_EQ(a.location(), "/betriebe/delivery-notes/" + std::to_string(zweite) + "?addr_edit=1#versand");
  EXPECT_TRUE(startsWith(flashText(s.chef), "error: Der Paketdienst lehnt die Anschrift ab (Lagerweg 7, 10115 Ohneleit): "));
  EXPECT_EQ(s.db.queryRow("SELECT COALESCE(`check_status`, '') FROM `customer_addresses` WHERE `id` = ?",
                          {s.lieferanschrift})
                .get<std::string>(0),
            "nicht_leitcodierbar");
  EXPECT_NE(s.problem(zweite), "");
}

// The batch: the ids of both fields once each, letters and zero ignored,
// the return target kept only when it is a path of this site; a draft, an
// excluded and a labelled document make no label and the message says so.
TEST_P(Belegetiketten, StapelRegelnUndMeldungen) {
  EtikettStand& s = stand();
  const int64_t re = s.beleg("invoice", true);
  auto a = s.stapel("document_ids=" + std::to_string(re) + "&ids[]=" + std::to_string(re) +
                    "&ids[]=abc&document_ids=0&return_to=%2F%2Fx");
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/betriebe/invoices");
  EXPECT_EQ(flashText(s.chef), "success: 1 Paketschein(e) erstellt.");
  EXPECT_EQ(s.labels(re), 1);

  struct Fall {
    std::string felder, ziel, meldung;
  };
  const std::string drei = std::to_string(s.beleg("invoice", false)), aus = std::to_string(s.beleg("delivery_note", true));
  s.db.exec("UPDATE `documents` SET `shipping_excluded` = 1 WHERE `id` = ?", {std::stoll(aus)});
  for (const Fall& f : std::vector<Fall>{
           {"ids[]=x&document_ids=-3&return_to=%2Fbetriebe%2Fshipping%3Ftab%3Danschriften",
            "/betriebe/shipping?tab=anschriften", "warning: Bitte zuerst Belege auswählen."},
           {"document_ids=" + drei + "&document_ids=" + aus + "&document_ids=" + std::to_string(re) +
                "&return_to=https%3A%2F%2Fexample.org%2F",
            "/betriebe/invoices", "error: Es konnte kein Paketschein erstellt werden. Nicht erstellt: RE-2: noch nicht finalisiert"},
       }) {
    a = s.stapel(f.felder);
    EXPECT_EQ(a.location(), f.ziel) << f.felder;
    EXPECT_EQ(flashText(s.chef), f.meldung) << f.felder;
  }
  // The lists show the label symbol and the exclusion.
  auto liste = s.chef.get("/betriebe/invoices");
  EXPECT_TRUE(enthaelt(liste.body, "title=\"Paketschein erstellt – DHL, Sendungsnummer 0034")) << liste.body.size();
  EXPECT_TRUE(enthaelt(liste.body, "id=\"beleg-sammel-paketscheine\""));
  liste = s.chef.get("/betriebe/delivery-notes");
  EXPECT_TRUE(enthaelt(liste.body, "title=\"Vom Versand ausgeschlossen\""));
  EXPECT_TRUE(enthaelt(liste.body, "Für die ausgewählten Lieferscheine Paketscheine"));
  // One made, one failure: the count and the skip stay, kind "warning".
  const int64_t neu = s.beleg("invoice", true);
  a = s.stapel("document_ids=" + std::to_string(neu) + "&document_ids=" + std::to_string(re) + "&document_ids=" + drei);
  EXPECT_EQ(flashText(s.chef),
            "warning: 1 Paketschein(e) erstellt. 1 Beleg(e) übersprungen – dort besteht bereits ein Paketschein. "
            "Nicht erstellt: RE-2: noch nicht finalisiert");
  // A cancelled label does not count: the document gets a new one.
  s.db.exec("UPDATE `shipping_shipments` SET `status` = 'cancelled' WHERE `document_id` = ?", {re});
  s.stapel("document_ids=" + std::to_string(re));
  EXPECT_EQ(flashText(s.chef), "success: 1 Paketschein(e) erstellt.");
  EXPECT_EQ(s.labels(re), 1);

  // Seven failures: five listed, then the rest counted.
  std::string sieben;
  for (int i = 0; i < 7; ++i) sieben += "&document_ids=" + std::to_string(900000 + i);
  s.stapel(sieben.substr(1));
  EXPECT_EQ(flashText(s.chef),
            "error: Es konnte kein Paketschein erstellt werden. Nicht erstellt: Beleg #900000: nicht gefunden; Beleg "
            "#900001: nicht gefunden; Beleg #900002: nicht gefunden; Beleg #900003: nicht gefunden; Beleg #900004: "
            "nicht gefunden (und 2 weitere)");

  // An address the carrier refuses: stored on the document, counted.
  const int64_t nirgends = s.beleg("invoice", true, "Otto Muster\nWeg 1\n12345 Nirgendwo");
  s.stapel("document_ids=" + std::to_string(nirgends));
  const std::string m = flashText(s.chef);
  EXPECT_TRUE(enthaelt(m, " 1 davon scheiterten an der Anschrift – Korrektur und erneuter Versuch unter Versand › "
                          "Anschriften."))
      << m;
  EXPECT_NE(s.problem(nirgends), "");
}

// A list longer than a window of ten chunks: every document of both
// windows and of every chunk is labelled once, the skips and failures of
// the first chunk, a later chunk and the second window are counted and
// listed in the order of the list.
TEST_P(Belegetiketten, StapelUeberVieleTeile) {
  EtikettStand& s = stand();
  std::vector<int64_t> docs;
  for (int i = 0; i < 510; ++i) docs.push_back(s.beleg("invoice", i != 3));
  s.db.exec("UPDATE `documents` SET `shipping_excluded` = 1 WHERE `id` = ?", {docs[120]});
  s.stapel("document_ids=" + std::to_string(docs[60]));
  ASSERT_EQ(flashText(s.chef), "success: 1 Paketschein(e) erstellt.");
  ASSERT_EQ(s.labels(docs[60]), 1);
  const std::string entwurf =
      s.db.queryRow("SELECT `document_number` FROM `documents` WHERE `id` = ?", {docs[3]}).get<std::string>(0);
  std::string felder = "return_to=%2Fbetriebe%2Finvoices";
  for (int64_t d : docs) felder += "&document_ids=" + std::to_string(d);
  felder += "&document_ids=999999";
  EXPECT_EQ(s.stapel(felder).status, 303);
  EXPECT_EQ(flashText(s.chef), "warning: 507 Paketschein(e) erstellt. 1 Beleg(e) übersprungen – dort besteht bereits "
                               "ein Paketschein. 1 Beleg(e) übersprungen – vom Versand ausgeschlossen. Nicht erstellt: " +
                                   entwurf + ": noch nicht finalisiert; Beleg #999999: nicht gefunden");
  for (size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(s.labels(docs[i]), i == 3 || i == 120 ? 0 : 1) << i;
  EXPECT_EQ(s.db.queryRow("SELECT COUNT(*) FROM `shipping_shipments` WHERE `status` <> 'created'").get<int64_t>(0), 0);
}

// Eight tabs post the same twenty documents at once: one label each.
TEST_P(Belegetiketten, AchtTabsEinPaketscheinJeBeleg) {
  EtikettStand& s = stand();
  std::string felder;
  std::vector<int64_t> docs;
  for (int i = 0; i < 20; ++i) {
    docs.push_back(s.beleg("invoice", true));
    felder += "&document_ids=" + std::to_string(docs.back());
  }
  s.chef.get("/login");
  std::vector<std::thread> tabs;
  std::atomic<int> umgeleitet{0};
  for (int t = 0; t < 8; ++t)
    tabs.emplace_back([&, kopie = s.chef] () mutable {
      if (kopie.postForm("/betriebe/documents/shipping-batch", felder.substr(1)).status == 303) ++umgeleitet;
    });
  for (auto& t : tabs) t.join();
  EXPECT_EQ(umgeleitet.load(), 8);
  for (int64_t d : docs) EXPECT_EQ(s.labels(d), 1) << "Beleg " << d;
  EXPECT_EQ(s.db.queryRow("SELECT COUNT(*) FROM `shipping_shipments`").get<int64_t>(0), 20);
}

// Two submits of the card at once: the second is refused while the first
// waits at the carrier; one label.
TEST_P(Belegetiketten, ZweiKartenZugleichEinPaketschein) {
  EtikettStand& s = stand();
  const int64_t re = s.beleg("invoice", true);
  s.chef.get("/login");
  std::vector<std::string> meldungen(2);
  std::vector<std::thread> tabs;
  for (int t = 0; t < 2; ++t)
    tabs.emplace_back([&, t, kopie = s.chef]() mutable {
      // The second tab submits once the first one's label is on its way.
      for (int i = 0; t == 1 && i < 200 && s.vorgaenge(re) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      kopie.postForm("/betriebe/documents/" + std::to_string(re) + "/shipping",
                     "carrier_id=" + std::to_string(s.verbindung) + "&weight_kg=1&reference=langsam");
      meldungen[t] = flashText(kopie);
    });
  for (auto& t : tabs) t.join();
  EXPECT_TRUE(startsWith(meldungen[0], "success: Paketschein 0034")) << meldungen[0];
  EXPECT_EQ(meldungen[1],
            "error: Paketschein: für diesen Beleg wird gerade ein Paketschein erstellt – bitte einen Moment warten");
  EXPECT_EQ(s.labels(re), 1);
}

// A label whose process ended: while it may still run, the card refuses a
// second one; once older than a label's deadline, the card and the
// shipment list show it as aborted with the way to make it again, and the
// next label succeeds. An aborted manual label leads back to the manual
// form, filled with what it was asked for.
TEST_P(Belegetiketten, AbgebrochenerPaketscheinWirdFrei) {
  EtikettStand& s = stand();
  const int64_t re = s.beleg("invoice", true);
  const auto vorgang = [&](const db::Value& beleg, std::chrono::seconds alter) {
    return s.db
        .exec("INSERT INTO `shipping_label_claims` (`betrieb_id`, `carrier_id`, `document_id`, `weight_kg`, "
              "`reference`, `recipient_name1`, `recipient_street`, `recipient_house_no`, `recipient_zip`, "
              "`recipient_city`, `created_at`) VALUES (?, ?, ?, 1.5, 'Ersatz', 'Anna Beispiel', 'Lindenallee', '5', "
              "'10115', 'Berlin', ?)",
              {s.betrieb, s.verbindung, beleg,
               uhr::zeitText(uhr::jetzt() - alter, "%Y-%m-%d %H:%M:%S")})
        .lastInsertId;
  };
  const int64_t id = vorgang(re, std::chrono::seconds(2));
  EXPECT_FALSE(enthaelt(s.seite(re), "abgebrochen"));
  s.etikett(re, "weight_kg=1");
  EXPECT_EQ(flashText(s.chef),
            "error: Paketschein: für diesen Beleg wird gerade ein Paketschein erstellt – bitte einen Moment warten");
  s.db.exec("UPDATE `shipping_label_claims` SET `created_at` = ? WHERE `id` = ?",
            {uhr::zeitText(uhr::jetzt() - std::chrono::minutes(2), "%Y-%m-%d %H:%M:%S"), id});
  const std::string karte = s.seite(re);
  EXPECT_TRUE(enthaelt(karte, ">abgebrochen</span>")) << karte;
  EXPECT_TRUE(enthaelt(karte, "Paketschein-Erstellung abgebrochen (Programm beendet")) << karte;
  EXPECT_TRUE(enthaelt(karte, "href=\"#versand-verbindung\" class=\"versand-erneut\"")) << karte;
  s.etikett(re, "weight_kg=1");
  const std::string m = flashText(s.chef);
  EXPECT_TRUE(startsWith(m, "success: Paketschein 0034")) << m;
  EXPECT_EQ(s.labels(re), 1);
  EXPECT_EQ(s.labels(re, "error"), 1);

  vorgang(db::Value(), std::chrono::minutes(3));
  const auto liste = s.chef.get("/betriebe/shipping?tab=shipments&status=error");
  ASSERT_EQ(liste.status, 200);
  EXPECT_TRUE(enthaelt(liste.body, "href=\"/betriebe/invoices/" + std::to_string(re) + "#versand\"")) << liste.body;
  EXPECT_TRUE(enthaelt(liste.body, "href=\"/betriebe/shipping?tab=create&amp;carrier_id=" + std::to_string(s.verbindung) +
                                       "&amp;name1=Anna&#43;Beispiel&amp;street=Lindenallee&amp;house_no=5&amp;zip=10115&amp;"
                                       "city=Berlin&amp;country=DE&amp;weight_kg=1%2C500&amp;reference=Ersatz\""))
      << liste.body;
  EXPECT_EQ(s.db.queryRow("SELECT COUNT(*) FROM `shipping_label_claims`").get<int64_t>(0), 0);
}

// With the automatic notification switched on, its note follows the label:
// after the single label as a warning, in the batch per document number.
TEST_P(Belegetiketten, BenachrichtigungNachDemPaketschein) {
  EtikettStand& s = stand();
  settings::Set(s.db, "shipping_notify_enabled", "1");
  s.db.exec("UPDATE `customers` SET `email` = '' WHERE `id` = ?", {s.kunde});
  const int64_t re = s.beleg("invoice", true);
  s.etikett(re, "weight_kg=1");
  const std::string m = flashText(s.chef);
  EXPECT_TRUE(startsWith(m, "warning: Paketschein 0034")) << m;
  EXPECT_TRUE(enthaelt(m, " erstellt. Keine Benachrichtigung versendet: Für den Empfänger ist keine E-Mail-Adresse "
                          "hinterlegt."))
      << m;
  const int64_t zweite = s.beleg("invoice", true);
  s.stapel("document_ids=" + std::to_string(zweite));
  EXPECT_EQ(flashText(s.chef),
            "warning: 1 Paketschein(e) erstellt. Hinweise zur Benachrichtigung: RE-2: Keine Benachrichtigung "
            "versendet: Für den Empfänger ist keine E-Mail-Adresse hinterlegt.");
}

INSTANTIATE_TEST_SUITE_P(Engines, Belegetiketten, ::testing::Bool(), datenbankName);

// A batch that fails in its middle (the disk under the database full, the
// connection to the database server cut, once its first label is stored):
// once there is space or the server again, without a restart, the next
// batch over the same documents starts at once (the claims of the broken
// chunk do not keep it waiting), and each document ends with one label.
class EtikettenAusfall : public ::testing::TestWithParam<testbasis::Ausfall> {};

TEST_P(EtikettenAusfall, NaechsterStapelSofort) {
  KH_AUSFALL(schalter, ziel);
  EtikettStand s(ziel ? &*ziel : nullptr);
  std::vector<int64_t> belege;
  std::string felder;
  for (size_t i = 0; i < 5; ++i) {
    belege.push_back(s.beleg("invoice", true));
    felder += (i ? "&document_ids=" : "document_ids=") + std::to_string(belege.back());
  }
  schalter.fuer(s.db, {"shipping_label_claims", "shipping_shipments", "documents", "audit_log"});
  schalter.bei("paketscheine_teil_abgeschlossen");
  Antwort erst = s.stapel(felder);
  haltepunktAusloesen("", nullptr);
  ASSERT_TRUE(schalter.aktiv()) << erst.status;
  const std::string meldung = testbasis::mitMeldung(s.chef, erst);
  schalter.aus();
  EXPECT_TRUE(enthaelt(meldung, httpd::queryEscape("1 Paketschein(e) erstellt"))) << meldung;

  const std::string zweit = testbasis::mitMeldung(s.chef, s.stapel(felder));
  EXPECT_FALSE(enthaelt(zweit, "gerade+ein+Paketschein")) << zweit;
  for (int64_t b : belege) EXPECT_EQ(s.labels(b), 1) << "Beleg " << b << ": " << zweit;
  EXPECT_EQ(s.db.queryRow("SELECT COUNT(*) FROM `shipping_label_claims`").get<int64_t>(0), 0);
}

INSTANTIATE_TEST_SUITE_P(Ausfaelle, EtikettenAusfall, ::testing::ValuesIn(testbasis::ausfaelle()),
                         testbasis::ausfallName);

// A batch of three whose program is killed (kill -9) while the carrier
// holds back its answer to the second label: after the restart the first
// label stands with its file, only the second is unknown (recorded as
// aborted, to be checked at the carrier), the third was never asked; the
// batch run again makes no second label for the first.
class EtikettenAbbruch : public AufBeidenDatenbanken<EtikettStand> {};

TEST_P(EtikettenAbbruch, StapelMitLabelZweiInDerLeitungGetoetet) {
  EtikettStand& s = stand();
  std::vector<int64_t> belege;
  std::string felder;
  for (int i = 0; i < 3; ++i) {
    // The second one's number is its label's reference: the carrier
    // answers it only after 30 s the first time it is asked.
    belege.push_back(i == 1 ? s.db.exec("INSERT INTO `documents` (`betrieb_id`, `customer_id`, `document_type`, "
                                        "`document_number`, `document_date`, `status`, `is_locked`) VALUES (?, ?, "
                                        "'invoice', 'RE-haengen-einmal', '2026-03-01', 'open', 1)",
                                        {s.betrieb, s.kunde})
                                  .lastInsertId
                            : s.beleg("invoice", true));
    felder += (i ? "&document_ids=" : "document_ids=") + std::to_string(belege.back());
  }
  const std::string anfragen = s.dir.file("anfragen.jsonl");
  const auto labelAnfragen = [&] {
    size_t n = 0;
    std::ifstream in(anfragen);
    for (std::string z; std::getline(in, z);)
      n += enthaelt(z, "\"method\": \"POST\"") && enthaelt(z, "/parcel/de/shipping/v2/orders");
    return n;
  };
  const std::string pfad = s.dir.file("web.db");
  const bool maria = GetParam();
  std::mt19937 rng(159);
  const int status = testutil::kindGeforktAbschiessen(
      [&] {
        // The child's own connection and server over the same database.
        db::DB eigene = maria ? s.mariaScratch->open() : db::openSQLite(pfad);
        auto au = std::make_shared<auth::Service>(eigene, s.sessions, 5, 900, testbasis::kSchluessel);
        auto srv = NewServer(eigene, maria ? "mariadb" : "sqlite", au, s.sessions, false, s.dir.file("uploads"), 10,
                             testbasis::kSchluessel, s.dir.file("backups"), "http://127.0.0.1");
        srv->Bereiche = alleBereiche();
        s.handler = srv->Router();
        s.stapel(felder);
      },
      // Killed once the carrier has the second request (and holds it).
      [&] { return labelAnfragen() >= 2; }, std::chrono::microseconds(1), rng);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(labelAnfragen(), 2u);
  // The restart takes every claim without a process as aborted.
  shipping::VerwaisteVorgaengeAbschliessen(s.db, {.BeimStart = true});
  EXPECT_EQ(s.labels(belege[0]), 1);
  const shipping::Shipment erste = shipping::GetShipment(
      s.db, s.db.queryRow("SELECT `id` FROM `shipping_shipments` WHERE `document_id` = ?", {belege[0]}).get<int64_t>(0));
  EXPECT_TRUE(shipping::LabelFile(erste, s.dir.file("uploads")).Vorhanden);
  EXPECT_EQ(s.labels(belege[1], "error"), 1);
  EXPECT_EQ(s.db.queryRow("SELECT `error_message` FROM `shipping_shipments` WHERE `document_id` = ?", {belege[1]})
                .get<std::string>(0),
            shipping::kAbgebrochenText);
  EXPECT_EQ(s.db.queryRow("SELECT COUNT(*) FROM `shipping_shipments` WHERE `document_id` = ?", {belege[2]})
                .get<int64_t>(0),
            0);
  EXPECT_EQ(s.db.queryRow("SELECT COUNT(*) FROM `shipping_label_claims`").get<int64_t>(0), 0);

  // Run again (the carrier answering at once now): the two without a
  // label get one, the first none; four labels asked for three documents.
  s.stapel(felder);
  for (int64_t b : belege) EXPECT_EQ(s.labels(b), 1) << b;
  EXPECT_EQ(labelAnfragen(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Engines, EtikettenAbbruch, ::testing::Bool(), datenbankName);

// Batches of a chunk and five labels killed at 50 moments,
// each run over documents of its own: no document ends with two labels,
// every created label has its file, and every label the carrier issued is
// created, pending or taken back.
TEST(BelegetikettenAbsturz, StapelAbgeschossen) {
  EtikettStand s;
  const auto neueBelege = [&](int n) {
    std::string felder;
    for (int i = 0; i < n; ++i) felder += (i ? "&document_ids=" : "document_ids=") + std::to_string(s.beleg("invoice", true));
    return felder;
  };
  s.chef.get("/login");
  // One chunk first, timed from its first label at the carrier to its end:
  // the kills spread over twice that after a run's first label, so that a
  // loaded machine still gets chunks completed between them.
  const std::string pfad = s.dir.file("web.db"), ausgegeben = s.dir.file("anfragen.jsonl") + ".labels";
  std::chrono::microseconds streuung(60000);
  {
    // The first label of the process pays for warming up (fonts, the
    // carrier's first connection).
    s.stapel(neueBelege(1));
    const std::string vorab = neueBelege(int(shipping::kLabelTeil));
    const size_t schon = testutil::zeilenZahl(ausgegeben);
    std::atomic<bool> fertig{false};
    std::thread lauf([&] {
      s.stapel(vorab);
      fertig = true;
    });
    while (!fertig && testutil::zeilenZahl(ausgegeben) == schon) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto anfang = std::chrono::steady_clock::now();
    lauf.join();
    ASSERT_EQ(testutil::zeilenZahl(ausgegeben), schon + shipping::kLabelTeil) << "the chunk did not issue its labels";
    streuung = std::max(streuung, 2 * std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - anfang));
  }
  // A run that ended by itself (the timed chunk ran slower than the runs
  // do now) shrinks the window, so that the kills land inside the runs.
  testutil::Abschussreihe reihe(streuung, 8686, 50, 26, std::chrono::microseconds(20000));
  while (reihe.weiter()) {
    const std::string felder = neueBelege(int(shipping::kLabelTeil) + 5);
    const size_t vorher = testutil::zeilenZahl(ausgegeben);
    const int status = reihe.abschiessen(
        [&] {
          // The child's own connection and server over the same file.
          db::DB eigene = db::openSQLite(pfad);
          auto au = std::make_shared<auth::Service>(eigene, s.sessions, 5, 900, testbasis::kSchluessel);
          auto srv = NewServer(eigene, "sqlite", au, s.sessions, false, s.dir.file("uploads"), 10,
                               testbasis::kSchluessel, s.dir.file("backups"), "http://127.0.0.1");
          srv->Bereiche = alleBereiche();
          s.handler = srv->Router();
          if (s.chef.postForm("/betriebe/documents/shipping-batch", felder).status != 303) std::abort();
        },
        [&] { return testutil::zeilenZahl(ausgegeben) > vorher; });
    ASSERT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL) << "the batch did not answer with its redirect";
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "the child's run threw";
  }
  const int getoetet = reihe.mitten();
  EXPECT_GT(getoetet, 25) << "the runs ended by themselves instead of being killed";
  EXPECT_EQ(s.db.queryRow("SELECT COUNT(*) FROM (SELECT `document_id` FROM (SELECT `document_id` FROM "
                          "`shipping_shipments` WHERE `status` = 'created' UNION ALL SELECT `document_id` FROM "
                          "`shipping_label_claims`) y GROUP BY `document_id` HAVING COUNT(*) > 1) x")
                .get<int64_t>(0),
            0);
  std::set<std::string> erfasst;
  for (const auto& z : s.db.query("SELECT `id` FROM `shipping_shipments` WHERE `status` = 'created'")) {
    const shipping::Shipment x = shipping::GetShipment(s.db, z.get<int64_t>(0));
    const shipping::LabelDatei d = shipping::LabelFile(x, s.dir.file("uploads"));
    ASSERT_TRUE(d.Vorhanden && std::filesystem::is_regular_file(d.Pfad)) << "Sendung " << x.ID << " ohne Datei";
    erfasst.insert(*x.TrackingNumber);
  }
  size_t unbekannt = 0;
  {
    std::ifstream in(ausgegeben);
    for (std::string z; std::getline(in, z);)
      unbekannt += !erfasst.count(std::string(boost::json::parse(z).as_object().at("shipmentNo").as_string()));
  }
  const int64_t vorgemerkt = s.db.queryRow("SELECT COUNT(*) FROM `shipping_label_claims`").get<int64_t>(0);
  EXPECT_LE(int64_t(unbekannt), vorgemerkt) << "labels issued at the carrier that nobody here knows of";
  const int64_t erstellt = int64_t(erfasst.size());
  // Chunks completed between kills; a loaded machine completes fewer of them.
  EXPECT_GT(erstellt, int64_t(2 * shipping::kLabelTeil)) << "the runs made too little progress to show anything";
  std::printf("%d Abbrüche, %lld Paketscheine erstellt, %lld vorgemerkt, Streuung %lld µs\n", getoetet,
              static_cast<long long>(erstellt), static_cast<long long>(vorgemerkt),
              static_cast<long long>(reihe.streuung().count()));
}


// A browser's session with the running program over HTTP: cookies kept,
// the CSRF token of its cookie sent with every form.
class Sitzung {
 public:
  explicit Sitzung(std::string basis) : basis_(std::move(basis)), c_(curl_easy_init()) {
    curl_easy_setopt(c_, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(c_, CURLOPT_NOSIGNAL, 1L);
  }
  ~Sitzung() { curl_easy_cleanup(c_); }
  Sitzung(const Sitzung&) = delete;
  Sitzung& operator=(const Sitzung&) = delete;
  struct Antwort {
    long status = 0;
    std::string body;
    CURLcode rc = CURLE_OK;
  };
  Antwort get(const std::string& pfad) { return anfrage(pfad, nullptr); }
  Antwort post(const std::string& pfad, const std::string& felder) {
    const std::string body = "csrf_token=" + keks(auth::kCSRFCookie) + "&" + felder;
    return anfrage(pfad, &body);
  }
  // True when the sign-in led past the sign-in form.
  bool anmelden() {
    get("/login");
    const Antwort a = post("/login", "username=chef&password=chef-Passwort1");
    return a.status == 200 && !enthaelt(a.body, "name=\"password\"");
  }

 private:
  static size_t schreiben(char* p, size_t g, size_t n, void* u) {
    static_cast<std::string*>(u)->append(p, g * n);
    return g * n;
  }
  // Redirects are followed, as a browser does, so that the one-shot
  // message of an action shows on the page it leads to.
  Antwort anfrage(const std::string& pfad, const std::string* body) {
    Antwort a;
    curl_easy_setopt(c_, CURLOPT_URL, (basis_ + pfad).c_str());
    curl_easy_setopt(c_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c_, CURLOPT_POSTREDIR, 0L);
    curl_easy_setopt(c_, CURLOPT_TIMEOUT, 90L);
    curl_easy_setopt(c_, CURLOPT_WRITEFUNCTION, schreiben);
    curl_easy_setopt(c_, CURLOPT_WRITEDATA, &a.body);
    if (body) {
      curl_easy_setopt(c_, CURLOPT_POSTFIELDS, body->c_str());
    } else {
      curl_easy_setopt(c_, CURLOPT_HTTPGET, 1L);
    }
    a.rc = curl_easy_perform(c_);
    curl_easy_getinfo(c_, CURLINFO_RESPONSE_CODE, &a.status);
    return a;
  }
  std::string keks(const std::string& name) {
    curl_slist* liste = nullptr;
    curl_easy_getinfo(c_, CURLINFO_COOKIELIST, &liste);
    std::string wert;
    for (curl_slist* l = liste; l; l = l->next) {
      const std::vector<std::string> teile = split(l->data, '\t');
      if (teile.size() >= 7 && teile[5] == name) wert = teile[6];
    }
    curl_slist_free_all(liste);
    return wert;
  }
  std::string basis_;
  CURL* c_;
};

// The program itself, started from its build over the test's database
// and uploads; killed (SIGKILL) by toeten.
struct Programm {
  testutil::Prozess p;
  int port = testutil::freierPort();
  Programm(EtikettStand& s, const std::string& log) {
    const std::string konfig = s.dir.file("programm.toml");
    testutil::writeFile(konfig, "[db]\ndriver = \"sqlite\"\n[db.sqlite]\npath = \"" + s.dir.file("web.db") +
                                    "\"\n[app]\nencryption_key = \"" + testbasis::kSchluessel + "\"\nbind = \"127.0.0.1:" +
                                    std::to_string(port) + "\"\nopen_browser = false\n[paths]\nuploads = \"" +
                                    s.dir.file("uploads") + "\"\nbackups = \"" + s.dir.file("backups") +
                                    "\"\n[tls]\nenabled = false\ncert_dir = \"" + s.dir.file("certs") + "\"\n");
    p.starten({(testutil::binaryDir() / "kontorbuchhaus").string(), "-config", konfig}, s.dir.file(log));
    for (int i = 0; i < 1200 && !testutil::erreichbar(port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string basis() const { return "http://127.0.0.1:" + std::to_string(port); }
  void toeten() {
    ::kill(-p.pid, SIGKILL);
    int st = 0;
    ::waitpid(p.pid, &st, 0);
    p.pid = -1;
  }
};

// The program is killed while its label waits at the carrier: the claim
// stays behind; the restarted program takes it as aborted, the card shows
// it, and a label for the same document succeeds.
TEST(BelegetikettenAbsturz, ProgrammWaehrendDesEtikettsBeendet) {
  EtikettStand s;
  const int64_t re = s.beleg("invoice", true);
  const std::string anfragen = s.dir.file("anfragen.jsonl");
  {
    Programm erst(s, "programm1.log");
    ASSERT_TRUE(testutil::erreichbar(erst.port)) << testutil::readFile(s.dir.file("programm1.log"));
    Sitzung chef(erst.basis());
    ASSERT_TRUE(chef.anmelden());
    std::thread wartet([&] {
      // Ends with the killed program's connection.
      chef.post("/betriebe/documents/" + std::to_string(re) + "/shipping",
                "carrier_id=" + std::to_string(s.verbindung) + "&weight_kg=1&reference=haengen");
    });
    for (int i = 0; i < 600 && !enthaelt(testutil::readFile(anfragen), "haengen"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool angekommen = enthaelt(testutil::readFile(anfragen), "haengen");
    erst.toeten();
    wartet.join();
    ASSERT_TRUE(angekommen) << "the label did not reach the carrier";
  }
  EXPECT_EQ(s.vorgaenge(re), 1) << "the killed label left its claim";
  EXPECT_EQ(s.labels(re), 0);
  // What a label file cut off in its write leaves, next to a whole label.
  namespace fs = std::filesystem;
  const fs::path ordner = fs::path(s.dir.file("uploads")) / "paketscheine" / "01-x" / "2026" / "12";
  fs::create_directories(ordner);
  const fs::path rest = ordner / ".0034_7.pdf.Ab12Cd", ganz = ordner / "0034_6.pdf";
  testutil::writeFile(rest.string(), "%PDF-1.4 halb");
  testutil::writeFile(ganz.string(), "%PDF-1.4 ganz");
  fs::last_write_time(rest, fs::file_time_type::clock::now() - std::chrono::minutes(5));

  Programm zweit(s, "programm2.log");
  ASSERT_TRUE(testutil::erreichbar(zweit.port)) << testutil::readFile(s.dir.file("programm2.log"));
  EXPECT_FALSE(fs::exists(rest)) << "the start left the cut-off label file";
  EXPECT_TRUE(fs::exists(ganz));
  EXPECT_EQ(s.vorgaenge(re), 0) << "the start took the claim as aborted";
  EXPECT_EQ(s.labels(re, "error"), 1);
  Sitzung chef(zweit.basis());
  ASSERT_TRUE(chef.anmelden());
  const auto karte = chef.get("/betriebe/invoices/" + std::to_string(re));
  ASSERT_EQ(karte.status, 200);
  EXPECT_TRUE(enthaelt(karte.body, ">abgebrochen</span>"));
  const auto erg = chef.post("/betriebe/documents/" + std::to_string(re) + "/shipping",
                             "carrier_id=" + std::to_string(s.verbindung) + "&weight_kg=1");
  ASSERT_EQ(erg.status, 200);
  EXPECT_TRUE(enthaelt(erg.body, "Paketschein 0034")) << "no success message on the card";
  EXPECT_EQ(s.labels(re), 1);
  const auto x = shipping::ListShipments(s.db, [&] {
    shipping::ShipmentFilter f;
    f.DocumentID = re;
    f.Status = "created";
    return f;
  }());
  ASSERT_EQ(x.Total, 1);
  const shipping::LabelDatei d = shipping::LabelFile(x.Rows[0], s.dir.file("uploads"));
  EXPECT_TRUE(d.Vorhanden && std::filesystem::is_regular_file(d.Pfad));
}

}  // namespace
}  // namespace kh::web
