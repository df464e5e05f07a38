#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "betriebe/belege/belegwerkzeuge.h"
#include "common/error.h"
#include "common/strings.h"
#include "uploadpath/uploadpath.h"
#include "web/belege/beleg_buchung_testbasis.h"
#include "web/belege/finalisieren.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::BelegBuchung;
using testbasis::ausfuehren;

TEST(Finalisieren, LivePruefungAntwortetJeBelegart) {
  BelegBuchung u;
  const int64_t gut = u.k.entwurf({{100, 19}});
  const int64_t ohneAnschrift = u.k.entwurf({{100, 19}});
  const int64_t fremd = u.kundeMitAdresse("K9", "Ohne Ort KG");
  u.db.exec("UPDATE `customer_addresses` SET `city` = '' WHERE `customer_id` = ?", {fremd});
  u.db.exec("UPDATE `documents` SET `customer_id` = ? WHERE `id` = ?", {fremd, ohneAnschrift});
  const int64_t final = u.k.rechnung({{50, 19}});
  const int64_t angebot = betriebe::testbasis::neuerBeleg(u.db, u.k.betrieb, "offer", "AN-2026-1");
  const int64_t lieferschein = betriebe::testbasis::neuerBeleg(u.db, u.k.betrieb, "delivery_note", "E-1");

  auto json = [&](int64_t id) {
    Antwort a = u.chef.get(u.pfad(id, "pruefung"));
    EXPECT_EQ(a.header.get("Content-Type"), "application/json; charset=utf-8");
    return std::make_pair(a.status, boost::json::parse(a.body).as_object());
  };
  // Errors: the count and every point that is not "ok", "hilfe" always present.
  auto [st, o] = json(ohneAnschrift);
  EXPECT_EQ(st, 200);
  EXPECT_EQ(o.at("pruefbar"), true);
  EXPECT_EQ(o.at("fehler").as_int64(), 1) << o;
  bool gefunden = false;
  for (const auto& p : o.at("punkte").as_array()) {
    EXPECT_NE(p.at("stufe"), "ok");
    EXPECT_TRUE(p.as_object().contains("hilfe"));
    if (p.at("text") == "Anschrift unvollständig: Ort fehlt") gefunden = true;
  }
  EXPECT_TRUE(gefunden) << o;
  // A ready draft: no errors.
  auto [st2, o2] = json(gut);
  EXPECT_EQ(st2, 200);
  EXPECT_EQ(o2.at("fehler").as_int64(), 0) << o2;
  EXPECT_TRUE(o2.at("punkte").is_array());
  // Not checkable: a locked invoice, an offer with its final number, a delivery note.
  for (int64_t id : {final, angebot, lieferschein}) {
    auto [s3, o3] = json(id);
    EXPECT_EQ(s3, 200);
    EXPECT_EQ(o3, (boost::json::object{{"ok", true}, {"pruefbar", false}})) << id;
  }
  EXPECT_EQ(u.chef.get(u.pfad(999999, "pruefung")).status, 404);
}

TEST(Finalisieren, SperreUndAnsichtNurBeiFehlernUndPruefungGleichEins) {
  BelegBuchung u;
  const int64_t id = u.k.entwurf({{100, 19}});
  const int64_t kunde = u.kundeMitAdresse("K9", "Ohne Ort KG");
  u.db.exec("UPDATE `customer_addresses` SET `city` = '' WHERE `customer_id` = ?", {kunde});
  u.db.exec("UPDATE `documents` SET `customer_id` = ? WHERE `id` = ?", {kunde, id});

  Antwort a = u.chef.postForm(u.pfad(id, "finalize"));
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), u.pfad(id, "") + "?pruefung=1#belegpruefung");
  EXPECT_EQ(u.meldung(),
            "error: Finalisieren nicht möglich – 1 Angabe(n) fehlen oder sind fehlerhaft, siehe Prüfung.");
  EXPECT_EQ(u.feld(id, "is_locked"), "0");
  EXPECT_TRUE(u.audit(id).empty());

  const betriebe::Document d = u.k.repo.Get(id);
  for (auto [ziel, zeigt] : {std::pair{"/x?pruefung=1", true}, {"/x?pruefung=true", false}, {"/x?pruefung=01", false},
                             {"/x?pruefung=", false}, {"/x", false}}) {
    auto req = httpd::newRequest("GET", ziel);
    auto p = belegpruefungFuerAnsicht(*u.srv, *req, d);
    EXPECT_EQ(p.has_value(), zeigt) << ziel;
    if (p) EXPECT_EQ(p->Fehler, 1);
  }
  // Without errors the page shows no card even with pruefung=1.
  u.adresse(kunde);
  u.db.exec("DELETE FROM `customer_addresses` WHERE `customer_id` = ? AND `city` = ''", {kunde});
  auto req = httpd::newRequest("GET", "/x?pruefung=1");
  EXPECT_FALSE(belegpruefungFuerAnsicht(*u.srv, *req, u.k.repo.Get(id)).has_value());
}

// One finalisation walks once: the page's access check loads the document,
// the finalisation loads it once inside its transaction, and the check, the
// audit entry and the issued files work on those two.
// The e-invoice needs the seller's phone, mail and address: an invoice
// whose customer receives ZUGFeRD (the default) or XRechnung stays a draft
// until they are there, and the check names them; one sent as a plain PDF
// is finalised without. Once complete, the issued PDF carries its XML.
TEST(Finalisieren, ERechnungVerlangtDieAngabenDesVerkaeufers) {
  BelegBuchung u;
  u.db.exec("UPDATE `betriebe` SET `phone` = NULL, `postal_code` = '' WHERE `id` = ?", {u.k.betrieb});
  const int64_t id = u.k.entwurf({{100, 19}});
  const std::string fehlt = "Für die E-Rechnung fehlt: Postleitzahl des Verkäufers, Telefonnummer des Verkäufers (Kontakt)";
  for (const char* format : {"", "zugferd", "xrechnung_ubl", "pdf+xrechnung_cii"}) {
    u.db.exec("UPDATE `customers` SET `invoice_format` = ? WHERE `id` = ?",
              {*format ? db::Value(format) : db::Value(), u.kunde});
    Antwort a = u.chef.postForm(u.pfad(id, "finalize"));
    EXPECT_EQ(a.location(), u.pfad(id, "") + "?pruefung=1#belegpruefung") << format;
    EXPECT_EQ(u.meldung(), "error: Finalisieren nicht möglich – 1 Angabe(n) fehlen oder sind fehlerhaft, siehe Prüfung.")
        << format;
    EXPECT_EQ(u.feld(id, "is_locked"), "0") << format;
    auto o = boost::json::parse(u.chef.get(u.pfad(id, "pruefung")).body).as_object();
    bool genannt = false;
    for (const auto& p : o.at("punkte").as_array()) genannt |= p.at("text") == fehlt.c_str();
    EXPECT_TRUE(genannt) << format << " " << o;
  }
  // Sent as a plain PDF, no e-invoice is made: nothing to ask for.
  u.db.exec("UPDATE `customers` SET `invoice_format` = 'pdf' WHERE `id` = ?", {u.kunde});
  EXPECT_EQ(u.chef.postForm(u.pfad(id, "finalize")).location(), u.pfad(id, ""));
  EXPECT_EQ(u.feld(id, "is_locked"), "1");

  u.db.exec("UPDATE `betriebe` SET `phone` = '+49 30 1234567', `postal_code` = '10115' WHERE `id` = ?", {u.k.betrieb});
  u.db.exec("UPDATE `customers` SET `invoice_format` = NULL WHERE `id` = ?", {u.kunde});
  const int64_t zweite = u.k.entwurf({{50, 7}});
  EXPECT_EQ(u.chef.postForm(u.pfad(zweite, "finalize")).location(), u.pfad(zweite, ""));
  EXPECT_EQ(u.feld(zweite, "is_locked"), "1");
  const std::string pdf = uploadpath::Resolve(u.srv->UploadsDir, u.feld(zweite, "pdf_path")).string();
  EXPECT_NE(ausfuehren("pdfdetach -list " + pdf).find("xrechnung.xml"), std::string::npos);
}

// A customer without any electronic address (no e-mail, no VAT id, no
// Leitweg-ID) gets no e-invoice: the check says so before the number is
// drawn and names the field of the customer form, and the invoice is still
// finalised as a PDF. With an e-mail the warning is gone.
TEST(Finalisieren, OhneEAdresseDesKaeufersWarntDiePruefungVorher) {
  BelegBuchung u;
  u.db.exec("UPDATE `customers` SET `email` = NULL, `billing_email` = NULL, `vat_id` = NULL, `leitweg_id` = NULL, "
            "`electronic_address` = NULL WHERE `id` = ?", {u.kunde});
  const int64_t id = u.k.entwurf({{100, 19}});
  auto punkt = [&]() -> std::optional<boost::json::object> {
    auto o = boost::json::parse(u.chef.get(u.pfad(id, "pruefung")).body).as_object();
    for (const auto& p : o.at("punkte").as_array())
      if (std::string(p.at("text").as_string()).starts_with("Keine E-Rechnung")) return p.as_object();
    return std::nullopt;
  };
  const auto p = punkt();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->at("stufe"), "warnung");
  EXPECT_EQ(p->at("text"), "Keine E-Rechnung (ZUGFeRD, XRechnung): es fehlt: elektronische Adresse des Käufers");
  EXPECT_NE(std::string(p->at("hilfe").as_string()).find("„E-Mail“"), std::string::npos) << p->at("hilfe");

  u.db.exec("UPDATE `customers` SET `email` = 'post@kunde.example' WHERE `id` = ?", {u.kunde});
  EXPECT_FALSE(punkt().has_value());
  u.db.exec("UPDATE `customers` SET `email` = NULL WHERE `id` = ?", {u.kunde});
  // only a warning: the invoice is issued, as a PDF without e-invoice
  EXPECT_EQ(u.chef.postForm(u.pfad(id, "finalize")).location(), u.pfad(id, ""));
  EXPECT_EQ(u.feld(id, "is_locked"), "1");
  EXPECT_NE(u.chef.get(u.pfad(id, "")).body.find("es fehlt: elektronische Adresse des Käufers"), std::string::npos);
}

TEST(Finalisieren, LaedtDenBelegNurZweimal) {
  BelegBuchung u;
  const int64_t id = u.k.entwurf({{100, 19}, {50, 7}});
  const uint64_t vorher = betriebe::belegLadungen();
  Antwort a = u.chef.postForm(u.pfad(id, "finalize"));
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(betriebe::belegLadungen() - vorher, 2u);
  EXPECT_EQ(u.feld(id, "is_locked"), "1");
  EXPECT_FALSE(u.feld(id, "pdf_sha256").empty());
  EXPECT_EQ(u.audit(id).size(), 2u);
}

// The PDF and both e-invoices of a finalisation are made from one read of
// the recipient; the older file name of an e-invoice is not asked for in
// the database while no such file exists.
void ausgestellteDateienAusEinemLesen(const testutil::MariaDBServer* maria) {
  testbasis::BelegBuchung u(maria);
  const int64_t id = u.k.entwurf({{100, 19}});
  const betriebe::FinalizeResult f = betriebe::NeuesDocumentRepository(u.db, u.srv->UploadsDir).Finalize(id, 0);
  ASSERT_TRUE(f.Beleg.IsLocked);
  std::vector<std::string> gesehen;
  {
    db::AnweisungenBeobachten z([&](std::string_view sql, const db::Params&) { gesehen.emplace_back(sql); });
    const Nacharbeit n = nachFinalisierung(*u.srv, f.Beleg, 0);
    EXPECT_EQ(n.Warnung, "");
  }
  auto anzahl = [&](const std::string& teil) {
    return std::count_if(gesehen.begin(), gesehen.end(),
                         [&](const std::string& sql) { return sql.find(teil) != std::string::npos; });
  };
  EXPECT_EQ(anzahl("FROM `customers` c LEFT JOIN `customer_addresses` a"), 1) << "the recipient";
  // the finalisation found no deducted down payment and no project entry
  // under its lock: neither is asked again
  EXPECT_EQ(anzahl("FROM `document_down_payments` x"), 0) << "the deducted down payments";
  EXPECT_EQ(anzahl("FROM `project_invoice_items`"), 0) << "the project entries";
  EXPECT_EQ(anzahl("JOIN `documents` d ON d.`betrieb_id` = b.`id`"), 0) << "another document's number";
  // the three files are looked up in one read and recorded in one write
  EXPECT_EQ(anzahl("COALESCE(`ubl_sha256`, ''), COALESCE(`cii_sha256`, '') FROM `documents`"), 1);
  EXPECT_EQ(anzahl("UPDATE `documents` SET"), 1);
  for (const char* spalte : {"pdf_sha256", "ubl_sha256", "cii_sha256"}) EXPECT_FALSE(u.feld(id, spalte).empty()) << spalte;
  // each names the customer's address read once
  for (const char* syntax : {"", "?syntax=cii"}) {
    Antwort x = u.chef.get(u.pfad(id, "xrechnung") + syntax);
    ASSERT_EQ(x.status, 200) << syntax;
    EXPECT_NE(x.body.find("München"), std::string::npos) << syntax;
    EXPECT_EQ(sha256Hex(x.body), u.feld(id, *syntax ? "cii_sha256" : "ubl_sha256")) << syntax;
  }
  EXPECT_NE(ausfuehren("pdftotext " + uploadpath::Resolve(u.srv->UploadsDir, u.feld(id, "pdf_path")).string() +
                       " - 2>&1")
                .find("München"),
            std::string::npos);
}

TEST(Finalisieren, AusgestellteDateienAusEinemLesen) { ausgestellteDateienAusEinemLesen(nullptr); }

TEST(Finalisieren, AusgestellteDateienAusEinemLesenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  ausgestellteDateienAusEinemLesen(&srv);
}

// A view of an invoice reads its document row and its customer once,
// whichever panels show them, and stays within the statements it was
// brought down to (a draft and a final invoice; SQLite's figure is higher:
// there the business and the settings are read again within the request,
// once more for the sign-in's check of a generated first password).
void ansichtLiestEinmal(const testutil::MariaDBServer* maria) {
  testbasis::BelegBuchung u(maria);
  const int64_t entwurf = u.k.entwurf({{100, 19}});
  const int64_t fertig = u.k.entwurf({{50, 7}});
  ASSERT_EQ(u.chef.postForm(u.pfad(fertig, "finalize")).status, 303);
  const struct {
    int64_t id;
    uint64_t grenze;
  } faelle[] = {{entwurf, maria ? 8u : 29u}, {fertig, maria ? 10u : 31u}};  // a final invoice also asks the ledger
                                                                           // what it still holds for it
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.id);
    ASSERT_EQ(u.chef.get(u.pfad(f.id, "")).status, 200);  // what is kept is read once before
    std::vector<std::string> gesehen;
    uint64_t n = 0;
    {
      db::AnweisungenBeobachten z([&](std::string_view sql, const db::Params&) { gesehen.emplace_back(sql); });
      const uint64_t vorher = db::anweisungenDesThreads();
      ASSERT_EQ(u.chef.get(u.pfad(f.id, "")).status, 200);
      n = db::anweisungenDesThreads() - vorher;
    }
    auto anzahl = [&](const std::string& teil) {
      return std::count_if(gesehen.begin(), gesehen.end(),
                           [&](const std::string& sql) { return sql.find(teil) != std::string::npos; });
    };
    EXPECT_EQ(anzahl("LEFT JOIN `betrieb_payment_methods` pm ON pm.`betrieb_id` = d.`betrieb_id`"), 1) << "document";
    // the customer at most once; on MariaDB kept from the view before
    EXPECT_EQ(anzahl("FROM `customers` c LEFT JOIN `customer_addresses` a"), maria ? 0 : 1) << "customer";
    for (const char* einzeln : {"FROM `customers` WHERE `id` = ?", "FROM `customers` c WHERE c.`id` = ?",
                                "FROM `customers` c LEFT JOIN `customer_groups` g", "`shipping_address_id` FROM"})
      EXPECT_EQ(anzahl(einzeln), 0) << einzeln;
    // The optional parts are asked together; none of them has rows here,
    // so none is read on its own.
    EXPECT_EQ(anzahl("EXISTS (SELECT 1 FROM `dunnings` WHERE `document_id` = ?)"), 1);
    // A draft's own parts are asked of the draft only; a final invoice
    // without a dunning block reads none.
    EXPECT_EQ(anzahl("EXISTS (SELECT 1 FROM `customer_discounts` WHERE `customer_id` = ?)"), f.id == entwurf ? 1 : 0);
    EXPECT_EQ(anzahl("FROM `dunning_blocks` WHERE `document_id` = ?"), 1) << "asked with the parts only";
    for (const char* teil : {"FROM `document_attachments` a", "FROM `customer_sepa_mandates` m",
                             "FROM `shipping_label_claims` WHERE `created_at`", "FROM `rental_settlements` s JOIN",
                             "FROM `shipping_shipments` WHERE `status` IN"})
      EXPECT_EQ(anzahl(teil), 0) << teil;
    // Nothing is asked that the document's own read says is not there: no
    // payment, no deducted down payment; a user who sees every business is
    // not asked the document's business first; without a parcel interface
    // no parcel is proposed.
    for (const char* teil : {"FROM `payments` p JOIN `documents` d", "`payment_date`, `amount`, `method` FROM `payments`",
                             "FROM `payments` p JOIN (SELECT 'invoice_payment'", "d.`total_gross` FROM `document_down_payments` x",
                             "SELECT betrieb_id FROM documents WHERE id = ?", "FROM `shop_orders` WHERE `document_id` IN"})
      EXPECT_EQ(anzahl(teil), 0) << teil;
    // Nor what the customer has none of (down payments, subscriptions,
    // rentals, discounts), nor what ties no line to the draft, nor lines
    // to merge without an article; a draft's postings and the checksum of
    // a final invoice's e-invoice are not asked either.
    for (const char* teil : {"`down_payment_document_id` = d.`id`)) OR", "FROM `subscriptions` s LEFT JOIN",
                             "FROM `rental_contracts` c", "FROM `customer_discounts` d LEFT JOIN",
                             "FROM `subscription_invoice_items` i JOIN",
                             "(SELECT COUNT(*) FROM `document_down_payments` WHERE `final_document_id` = ? OR",
                             "di.`variant_id`, di.`source_document_id`, COALESCE(di.`sku`",
                             "COALESCE(`cii_sha256`, '') FROM `documents`"})
      EXPECT_EQ(anzahl(teil), 0) << teil;
    EXPECT_EQ(anzahl("FROM `bookings` b LEFT JOIN `chart_of_accounts`"), f.id == entwurf ? 0 : 1);
    EXPECT_LE(n, f.grenze) << testing::PrintToString(gesehen);
  }
  // A paid invoice's page reads its payments once, with their postings.
  ASSERT_EQ(u.chef.postForm(u.pfad(fertig, "payment"), "amount=10%2C00&method=bank_transfer").status, 303);
  ASSERT_EQ(std::stod(u.feld(fertig, "paid_amount")), 10.0);
  std::vector<std::string> gesehen;
  {
    db::AnweisungenBeobachten z([&](std::string_view sql, const db::Params&) { gesehen.emplace_back(sql); });
    Antwort a = u.chef.get(u.pfad(fertig, ""));
    ASSERT_EQ(a.status, 200);
    EXPECT_NE(a.body.find("10,00"), std::string::npos);
  }
  auto zahlungen = [&](const std::string& teil) {
    return std::count_if(gesehen.begin(), gesehen.end(),
                         [&](const std::string& sql) { return sql.find(teil) != std::string::npos; });
  };
  EXPECT_EQ(zahlungen("`payment_date`, `amount`, `method` FROM `payments`"), 0);
  EXPECT_EQ(zahlungen("FROM `payments` p JOIN `documents` d"), 1);
}

// What the draft's page leaves unasked when the customer has none of it is
// shown once there is some: a down payment to deduct, a discount, two lines
// of one article to merge; a line tied to the draft takes away the choice
// of its kind.
void entwurfZeigtWasDerKundeHat(const testutil::MariaDBServer* maria) {
  testbasis::BelegBuchung u(maria);
  const int64_t e = u.k.entwurf({{100, 19}, {100, 19}});
  auto seite = [&](int64_t id) {
    Antwort a = u.chef.get(u.pfad(id, ""));
    EXPECT_EQ(a.status, 200);
    return a.body;
  };
  std::string b = seite(e);
  for (const char* t : {"Abziehbare Anzahlungen", "id=\"beleg-kundenrabatte\"", "Gleiche Artikel zusammenfassen"})
    EXPECT_EQ(b.find(t), std::string::npos) << t;
  EXPECT_NE(b.find("id=\"k-kind\""), std::string::npos);

  const int64_t anzahlung = u.k.entwurf({{50, 19}});
  u.db.exec("UPDATE `documents` SET `invoice_kind` = 'down_payment' WHERE `id` = ?", {anzahlung});
  ASSERT_EQ(u.chef.postForm(u.pfad(anzahlung, "finalize")).status, 303);
  // the customer's flat discount, read with the customer, shows without
  // any article discount
  u.db.exec("UPDATE `customers` SET `discount_pct` = 3 WHERE `id` = ?", {u.kunde});
  u.db.exec("UPDATE `document_items` SET `sku` = 'ART-1', `name` = 'Artikel' WHERE `document_id` = ?", {e});
  b = seite(e);
  for (const char* t : {"Abziehbare Anzahlungen", "Pauschalrabatt des Kunden: 3", "Gleiche Artikel zusammenfassen",
                        "id=\"k-kind\""})
    EXPECT_NE(b.find(t), std::string::npos) << t;
  EXPECT_EQ(b.find("Artikelrabatte"), std::string::npos);
  const int64_t artikel =
      u.db.exec("INSERT INTO `products` (`sku`, `name`, `price_net`) VALUES ('ART-1', 'Artikel', 100)").lastInsertId;
  u.db.exec("INSERT INTO `customer_discounts` (`customer_id`, `product_id`, `discount_pct`) VALUES (?, ?, 5)",
            {u.kunde, artikel});
  EXPECT_NE(seite(e).find("1 Artikelrabatte"), std::string::npos);

  u.db.exec("INSERT INTO `project_invoice_items` (`project_entry_id`, `document_id`) VALUES (1, ?)", {e});
  EXPECT_EQ(seite(e).find("id=\"k-kind\""), std::string::npos);
}

TEST(Finalisieren, EntwurfZeigtWasDerKundeHat) { entwurfZeigtWasDerKundeHat(nullptr); }

TEST(Finalisieren, EntwurfZeigtWasDerKundeHatMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  entwurfZeigtWasDerKundeHat(&srv);
}

TEST(Finalisieren, AnsichtLiestEinmal) { ansichtLiestEinmal(nullptr); }

TEST(Finalisieren, AnsichtLiestEinmalMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  ansichtLiestEinmal(&srv);
}

TEST(Finalisieren, GebuchteRechnungOhneMeldungMitAuditDerBuchungen) {
  BelegBuchung u;
  const int64_t id = u.k.entwurf({{100, 19}, {50, 7}});
  Antwort a = u.chef.postForm(u.pfad(id, "finalize"));
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), u.pfad(id, ""));
  EXPECT_TRUE(testbasis::flashes(u.chef).empty());
  const betriebe::Document d = u.k.repo.Get(id);
  EXPECT_TRUE(d.IsLocked);
  EXPECT_FALSE(betriebe::IsDraftDocumentNumber(d.DocumentNumber));
  const auto ids = documentMainBookingIDs(&d);
  ASSERT_FALSE(ids.empty());
  // The receivable holds the gross amount: 119 + 53.50.
  EXPECT_EQ(betriebe::testbasis::fzCent(u.k.saldo("1400")), 17250);
  const auto eintraege = u.audit(id);
  ASSERT_EQ(eintraege.size(), 2u);
  EXPECT_EQ(eintraege[0], "finalize|");
  auto neu = boost::json::parse(eintraege[1].substr(eintraege[1].find('|') + 1)).as_object();
  EXPECT_EQ(eintraege[1].substr(0, eintraege[1].find('|')), "book_receivable");
  EXPECT_EQ(neu.at("count").as_int64(), int64_t(ids.size()));
  EXPECT_EQ(neu.at("booking_ids").as_array().size(), ids.size());
  EXPECT_EQ(neu.at("booking_ids").as_array()[0].as_int64(), ids[0]);

  // A second finalisation is refused with the repository's text, and
  // writes nothing.
  a = u.chef.postForm(u.pfad(id, "finalize"));
  EXPECT_EQ(a.location(), u.pfad(id, ""));
  EXPECT_EQ(u.meldung(), "error: dieser Beleg ist bereits finalisiert");
  EXPECT_EQ(u.audit(id).size(), 2u);
}

TEST(Finalisieren, OhneBuchungIstEineWarnungUndDieNacharbeitLaeuft) {
  BelegBuchung u;
  const int64_t id = u.k.entwurf({{100, 19}});
  u.db.exec("UPDATE `documents` SET `invoice_kind` = 'down_payment' WHERE `id` = ?", {id});
  Antwort a = u.chef.postForm(u.pfad(id, "finalize"));
  EXPECT_EQ(a.status, 303);
  const std::string m = u.meldung();
  EXPECT_EQ(m.rfind("warning: Anzahlungsrechnung", 0), 0u) << m;
  EXPECT_EQ(u.feld(id, "is_locked"), "1");
  EXPECT_EQ(u.audit(id), std::vector<std::string>{"finalize|"});
}

TEST(Finalisieren, HauptbuchungenAusDemText) {
  betriebe::Document d;
  struct Fall {
    std::optional<std::string> text;
    std::vector<int64_t> ids;
  } faelle[] = {
      {"12, 15,12,x,0", {12, 15}}, {" 7,7 , 9", {7, 9}}, {"", {}}, {std::nullopt, {}}, {"-3,4a,5", {5}},
  };
  for (const auto& f : faelle) {
    d.MainDBBookingIDs = f.text;
    EXPECT_EQ(documentMainBookingIDs(&d), f.ids) << f.text.value_or("null");
  }
  EXPECT_TRUE(documentMainBookingIDs(nullptr).empty());
}

TEST(Finalisieren, BelegeOhneFehlerTrenntUndBeschriftet) {
  BelegBuchung u;
  const int64_t eins = u.k.entwurf({{100, 19}});
  const int64_t zwei = u.k.entwurf({{100, 19}});
  const int64_t drei = u.k.entwurf({{100, 19}});
  const int64_t vier = u.k.entwurf({{100, 19}});
  u.db.exec("DELETE FROM `document_items` WHERE `document_id` IN (?, ?)", {zwei, vier});
  u.db.exec("UPDATE `documents` SET `document_number` = 'RE-ALT-7' WHERE `id` = ?", {vier});
  auto e = belegeOhneFehler(*u.srv, {eins, zwei, drei, 999999, vier});
  EXPECT_EQ(e.Frei, (std::vector<int64_t>{eins, drei, 999999}));
  EXPECT_EQ(e.Gesperrt, (std::vector<std::string>{"Entwurf " + std::to_string(zwei), "RE-ALT-7"}));
}

TEST(Finalisieren, PdfAnBuchungenGehaengtUndGeprueft) {
  BelegBuchung u;
  const int64_t id = u.k.rechnung({{100, 19}});
  // Without usable ids the PDF is still stored with the document.
  auto nur = attachDocumentPDFToBookings(*u.srv, id, {0, -3}, 1);
  EXPECT_EQ(nur.ReceiptID, 0);
  EXPECT_EQ(u.feld(id, "pdf_path"), nur.Pfad);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bookings` WHERE `document_path` IS NOT NULL"), 0);
  EXPECT_TRUE(attachDocumentPDFToBookings(*u.srv, id, {}, 1).Pfad.empty());

  const auto ids = documentMainBookingIDs(&static_cast<const betriebe::Document&>(u.k.repo.Get(id)));
  ASSERT_FALSE(ids.empty());
  auto mit = attachDocumentPDFToBookings(*u.srv, id, {ids[0], ids[0]}, 1);
  EXPECT_GT(mit.ReceiptID, 0);
  const std::string nummer = u.feld(id, "document_number");
  EXPECT_EQ(mit.Pfad, "uploads/betriebe/invoices/2026/03/Rechnung_" + nummer + ".pdf");
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bookings` WHERE `document_path` = ?", {mit.Pfad}), 1);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `receipts` WHERE `id` = ?", {mit.ReceiptID}), 1);
  // Attached again: the receipt of the same booking and file is reused.
  EXPECT_EQ(attachDocumentPDFToBookings(*u.srv, id, {ids[0]}, 1).ReceiptID, mit.ReceiptID);
  const std::string datei = uploadpath::Resolve(u.srv->UploadsDir, mit.Pfad).string();
  EXPECT_EQ(ausfuehren("qpdf --check " + datei + " >/dev/null 2>&1; echo $?"), "0\n");
  EXPECT_NE(ausfuehren("pdfdetach -list " + datei).find("xrechnung.xml"), std::string::npos);
  EXPECT_NE(ausfuehren("pdftotext " + datei + " -").find(nummer), std::string::npos);
}

// What a final invoice says is fixed when it is finalised: the PDF with its
// embedded XML and the XRechnung are made then and every later download
// serves the same bytes, whatever happens to the business or the payments.
TEST(Finalisieren, AusgestellteDateienBleibenWieAusgestellt) {
  BelegBuchung u;
  const int64_t id = u.k.entwurf({{100, 19}, {50, 7}});
  ASSERT_EQ(u.chef.postForm(u.pfad(id, "finalize")).status, 303);
  EXPECT_TRUE(testbasis::flashes(u.chef).empty());
  const std::string pfad = u.feld(id, "pdf_path");
  ASSERT_FALSE(pfad.empty());
  const std::string datei = uploadpath::Resolve(u.srv->UploadsDir, pfad).string();
  std::string kept;
  {
    std::ifstream f(datei, std::ios::binary);
    kept.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  EXPECT_EQ(u.feld(id, "pdf_sha256"), sha256Hex(kept));
  EXPECT_EQ(ausfuehren("qpdf --check " + datei + " >/dev/null 2>&1; echo $?"), "0\n");

  auto laden = [&](const std::string& pfadTeil) {
    Antwort a = u.chef.get(u.pfad(id, pfadTeil));
    EXPECT_EQ(a.status, 200) << pfadTeil << a.body;
    return a.body;
  };
  const std::string pdf = laden("pdf"), ubl = laden("xrechnung"), cii = laden("xrechnung?syntax=cii");
  EXPECT_EQ(pdf, kept);
  EXPECT_NE(ausfuehren("pdftotext " + u.datei("vorher.pdf", pdf) + " -").find("Laden GmbH"), std::string::npos);
  std::string pruefung = ausfuehren("/work/shared/validators/einvoice-check.sh " + u.datei("r.xml", ubl) + " " +
                                    u.datei("r_cii.xml", cii) + " 2>&1");
  EXPECT_EQ(pruefung.find("[exit-fehler]"), std::string::npos) << pruefung;

  // The business renamed, its bank changed, the invoice paid in full.
  u.db.exec("UPDATE `betriebe` SET `name` = 'Umbenannt AG', `legal_name` = 'Umbenannt AG', `bank_iban` = "
            "'DE89370400440532013000', `bank_account_holder` = 'Umbenannt AG' WHERE `id` = ?",
            {u.k.betrieb});
  EXPECT_EQ(laden("pdf"), pdf);
  EXPECT_EQ(laden("xrechnung"), ubl);
  EXPECT_EQ(laden("xrechnung?syntax=cii"), cii);
  u.chef.postForm(u.pfad(id, "payment"), "amount=172%2C50");
  ASSERT_EQ(u.feld(id, "status"), "paid");
  const std::string bezahlt = laden("pdf");
  EXPECT_EQ(bezahlt, pdf);
  EXPECT_EQ(ausfuehren("pdftotext " + u.datei("nachher.pdf", bezahlt) + " -").find("bereits beglichen"),
            std::string::npos);
  // A new invoice does carry the new name, so the old bytes are no accident.
  const int64_t neu = u.k.entwurf({{10, 19}});
  ASSERT_EQ(u.chef.postForm(u.pfad(neu, "finalize")).status, 303);
  Antwort n = u.chef.get(u.pfad(neu, "pdf"));
  EXPECT_NE(ausfuehren("pdftotext " + u.datei("neu.pdf", n.body) + " -").find("Umbenannt AG"), std::string::npos);

  // A kept file changed on disk is refused, never served or replaced: a
  // page says that the issued PDF is damaged and how to restore it (its
  // path and the checksum of the right copy), for the plain and the
  // ZUGFeRD download alike.
  { std::ofstream(datei, std::ios::binary | std::ios::app) << "%"; }
  const std::string nummer = u.feld(id, "document_number");
  for (const char* was : {"pdf", "pdf?zugferd=1"}) {
    SCOPED_TRACE(was);
    Antwort falsch = u.chef.get(u.pfad(id, was));
    EXPECT_EQ(falsch.status, 500);
    EXPECT_NE(falsch.header.get("Content-Type").find("text/html"), std::string::npos);
    EXPECT_NE(falsch.body.find("<title>Ausgestellte Datei beschädigt"), std::string::npos) << falsch.body;
    EXPECT_NE(falsch.body.find("Das ausgestellte PDF von Rechnung " + nummer + " ist beschädigt"), std::string::npos)
        << falsch.body;
    EXPECT_NE(falsch.body.find("die Datei <code>" + pfad + "</code> aus einer Sicherung holen"), std::string::npos) << falsch.body;
    EXPECT_NE(falsch.body.find("<code id=\"kh-pruefsumme\">" + sha256Hex(kept) + "</code>"), std::string::npos);
    EXPECT_NE(falsch.body.find("href=\"" + u.pfad(id, "") + "\""), std::string::npos) << falsch.body;
  }
  std::ifstream f(datei, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()), kept + "%");
}

// A kept e-invoice that is empty or no longer the one issued is never
// served: it is made again from the final document, the same invoice with
// its recorded checksum. A PDF that stands at the document's name without
// being recorded (an output cut off before its path was kept) is replaced
// by the document's own, not pushed aside by a second file.
TEST(Finalisieren, LeereOderVeraenderteDateienWerdenNeuErstellt) {
  BelegBuchung u;
  const int64_t id = u.k.entwurf({{100, 19}});
  ASSERT_EQ(u.chef.postForm(u.pfad(id, "finalize")).status, 303);
  auto lesen = [](const std::string& datei) {
    std::ifstream f(datei, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };
  auto laden = [&](const std::string& pfadTeil) {
    Antwort a = u.chef.get(u.pfad(id, pfadTeil));
    EXPECT_EQ(a.status, 200) << pfadTeil << a.body;
    return a.body;
  };
  const std::string ubl = laden("xrechnung"), cii = laden("xrechnung?syntax=cii");
  ASSERT_FALSE(ubl.empty());
  EXPECT_EQ(u.feld(id, "ubl_sha256"), sha256Hex(ubl));
  EXPECT_EQ(u.feld(id, "cii_sha256"), sha256Hex(cii));
  const std::filesystem::path ordner = uploadpath::Resolve(u.srv->UploadsDir, u.feld(id, "pdf_path")).parent_path();
  auto xmlDatei = [&](const std::string& syntax) {
    for (const auto& e : std::filesystem::directory_iterator(ordner))
      if (e.path().filename().string().ends_with("_" + syntax + "_" + std::to_string(id) + ".xml")) return e.path();
    return std::filesystem::path();
  };
  for (const std::string& syntax : {"ubl", "cii"}) {
    const std::string soll = syntax == "ubl" ? ubl : cii;
    const std::string anfrage = syntax == "ubl" ? "xrechnung" : "xrechnung?syntax=cii";
    const std::filesystem::path datei = xmlDatei(syntax);
    ASSERT_FALSE(datei.empty()) << syntax;
    for (const std::string& kaputt : {std::string(), soll.substr(0, soll.size() / 2), soll + " "}) {
      { std::ofstream(datei, std::ios::binary | std::ios::trunc) << kaputt; }
      EXPECT_EQ(laden(anfrage), soll) << syntax << " " << kaputt.size();
      EXPECT_EQ(lesen(datei.string()), soll) << syntax;
      EXPECT_EQ(u.feld(id, syntax + "_sha256"), sha256Hex(soll));
    }
  }

  const std::string pfad = u.feld(id, "pdf_path");
  const std::string datei = uploadpath::Resolve(u.srv->UploadsDir, pfad).string();
  const std::string pdf = lesen(datei);
  u.db.exec("UPDATE `documents` SET `pdf_path` = NULL, `pdf_sha256` = NULL WHERE `id` = ?", {id});
  { std::ofstream(datei, std::ios::binary | std::ios::trunc); }
  const std::string neu = laden("pdf");
  EXPECT_EQ(u.feld(id, "pdf_path"), pfad);
  EXPECT_EQ(lesen(datei), neu);
  EXPECT_EQ(u.feld(id, "pdf_sha256"), sha256Hex(neu));
  EXPECT_EQ(ausfuehren("qpdf --check " + datei + " >/dev/null 2>&1; echo $?"), "0\n");
  size_t dateien = 0;
  for (const auto& e : std::filesystem::directory_iterator(ordner)) dateien += e.path().extension() == ".pdf" ? 1 : 0;
  EXPECT_EQ(dateien, 1u);
}

// A final invoice whose files are made only later (finalised without the
// page's follow-up work) still shows the seller as at finalisation, in the
// PDF and in the e-invoice; the kept seller cannot be rewritten.
TEST(Finalisieren, SpaeterErzeugteDateienZeigenDenVerkaeuferDerFinalisierung) {
  BelegBuchung u;
  const int64_t id = u.k.entwurf({{100, 19}});
  u.k.repo.Finalize(id, 0);
  ASSERT_EQ(u.feld(id, "pdf_path"), "");
  u.db.exec("UPDATE `betriebe` SET `name` = 'Umbenannt AG', `legal_name` = 'Umbenannt AG', `bank_iban` = "
            "'DE89370400440532013000', `vat_id` = 'DE999999999' WHERE `id` = ?",
            {u.k.betrieb});
  Antwort pdf = u.chef.get(u.pfad(id, "pdf"));
  ASSERT_EQ(pdf.status, 200) << pdf.body;
  const std::string text = ausfuehren("pdftotext " + u.datei("spaet.pdf", pdf.body) + " -");
  EXPECT_NE(text.find("Laden GmbH"), std::string::npos) << text;
  EXPECT_EQ(text.find("Umbenannt"), std::string::npos) << text;
  for (const char* syntax : {"", "?syntax=cii"}) {
    Antwort x = u.chef.get(u.pfad(id, std::string("xrechnung") + syntax));
    ASSERT_EQ(x.status, 200) << syntax << x.body;
    EXPECT_NE(x.body.find("Laden GmbH"), std::string::npos) << syntax;
    EXPECT_EQ(x.body.find("Umbenannt"), std::string::npos) << syntax;
    EXPECT_EQ(x.body.find("DE89370400440532013000"), std::string::npos) << syntax;
    EXPECT_EQ(x.body.find("DE999999999"), std::string::npos) << syntax;
  }
  EXPECT_THROW(u.db.exec("UPDATE `documents` SET `seller_snapshot` = '{}' WHERE `id` = ?", {id}), std::exception);
  // A draft shows the business as it is now.
  const int64_t entwurf = u.k.entwurf({{10, 19}});
  Antwort e = u.chef.get(u.pfad(entwurf, "pdf"));
  ASSERT_EQ(e.status, 200);
  EXPECT_NE(ausfuehren("pdftotext " + u.datei("entwurf.pdf", e.body) + " -").find("Umbenannt AG"), std::string::npos);
}

// A line text the PDF cannot carry keeps the invoice a draft.
TEST(Finalisieren, NichtDruckbarerTextBleibtEntwurf) {
  BelegBuchung u;
  for (const std::string name : {std::string("Tisch \xEF\xBF\xBE Eiche"), std::string("Tisch \xFF Eiche"),
                                 std::string("Tisch \x0C Eiche")}) {
    const int64_t id = u.k.entwurf({{100, 19}});
    u.db.exec("UPDATE `document_items` SET `name` = ? WHERE `document_id` = ?", {name, id});
    Antwort a = u.chef.postForm(u.pfad(id, "finalize"));
    EXPECT_EQ(a.status, 303);
    EXPECT_NE(a.location().find("pruefung=1"), std::string::npos) << a.location();
    EXPECT_EQ(u.feld(id, "is_locked"), "0");
    EXPECT_TRUE(betriebe::IsDraftDocumentNumber(u.feld(id, "document_number")));
    EXPECT_EQ(u.feld(id, "pdf_path"), "");
    // The repository refuses it as well, for callers without the check.
    EXPECT_THROW(u.k.repo.Finalize(id, 0), Error);
    EXPECT_EQ(u.feld(id, "is_locked"), "0");
  }
  for (auto [text, gut] : {std::pair<std::string, bool>{"Zeile 1\nZeile 2\tÄÖÜ € 𝄞", true},
                           {"\xED\xA0\x80", false},
                           {"\xC3", false},
                           {"\xC0\xAF", false},
                           {"\xEF\xB7\x90", false},
                           {"\xC2\x85", false}})
    EXPECT_EQ(betriebe::DruckbarerText(text), gut) << text;
}

// --- splitting -------------------------------------------------------------------

struct Aufteilung : BelegBuchung {
  int64_t b = 0, c = 0;
  Aufteilung() {
    b = kundeMitAdresse("K2", "Zweite GmbH");
    c = kundeMitAdresse("K3", "Dritte AG");
  }
  std::string form(const std::vector<std::pair<int64_t, std::string>>& zeilen, const std::string& art = "menge") {
    std::string f = "art=" + art;
    for (const auto& [kd, anteil] : zeilen) f += "&kunde%5B%5D=" + std::to_string(kd) + "&anteil%5B%5D=" + anteil;
    return f;
  }
};

TEST(Aufteilen, FormularfehlerUndErfolg) {
  Aufteilung u;
  const int64_t id = u.k.entwurf({{300, 19}});
  const std::string k1 = std::to_string(u.k.kunde);
  struct Fall {
    std::string body, meldung;
  } faelle[] = {
      {u.form({{u.k.kunde, "100"}}), "Bitte mindestens einen weiteren Kunden mit seinem Anteil angeben."},
      {u.form({{u.k.kunde, "50"}, {u.b, "50"}}) + "&anteil%5B%5D=1",
       "Bitte mindestens einen weiteren Kunden mit seinem Anteil angeben."},
      {u.form({{u.k.kunde, "50"}, {u.b, "+zwei+"}}), "Der Anteil „ zwei “ ist keine Zahl."},
      {u.form({{u.k.kunde, "60"}, {u.b, "30"}}), "Die Anteile ergeben 90 % statt 100 %."},
      {u.form({{u.k.kunde, "50"}, {u.k.kunde, "50"}}), "Jeder Kunde darf nur einmal vorkommen."},
      // what the older form sent: a kind the split does not know, a typed customer number
      {u.form({{u.k.kunde, "50"}, {u.b, "50"}}, "prozent"),
       "Die Art der Aufteilung „prozent“ ist unbekannt – bitte „Menge anteilig“ oder „Einzelpreis anteilig“ wählen."},
      {"art=menge&kunde%5B%5D=" + k1 + "&anteil%5B%5D=50&kunde%5B%5D=K-10002&anteil%5B%5D=50",
       "Der Kunde „K-10002“ ist keine Kundenauswahl – bitte den Kunden über die Suche wählen."},
  };
  for (const auto& f : faelle) {
    Antwort a = u.chef.postForm(u.pfad(id, "aufteilen"), f.body);
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.location(), u.pfad(id, ""));
    EXPECT_EQ(u.meldung(), "error: Rechnung nicht aufgeteilt: " + f.meldung) << f.body;
  }
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `documents` WHERE `split_group_id` IS NOT NULL"), 0);

  // The first row is the invoice's customer whatever is posted; "%" is allowed.
  Antwort a = u.chef.postForm(u.pfad(id, "aufteilen"),
                              u.form({{u.c, "50%25"}, {u.b, "30+%25"}, {u.c, "20"}}));
  EXPECT_EQ(a.location(), u.pfad(id, ""));
  EXPECT_EQ(u.meldung(),
            "success: Rechnung aufgeteilt: 3 Teilrechnungen. Der Hinweis auf die Aufteilung steht im Zusatztext und "
            "lässt sich ändern. Finalisiert werden alle Teilrechnungen gemeinsam.");
  auto teile = u.db.query("SELECT `id`, `customer_id` FROM `documents` WHERE `split_group_id` = ? ORDER BY `id`", {id});
  ASSERT_EQ(teile.size(), 3u);
  EXPECT_EQ(teile[0].get<int64_t>(1), u.k.kunde);
  std::vector<std::string> log;
  for (const auto& r : u.db.query("SELECT `entity_id` FROM `audit_log` WHERE `action` = 'split_invoice' ORDER BY `id`"))
    log.push_back(r.get<std::string>(0));
  EXPECT_EQ(log, (std::vector<std::string>{std::to_string(id), teile[1].get<std::string>(0),
                                           teile[2].get<std::string>(0)}));
  // A split invoice cannot be split again.
  a = u.chef.postForm(u.pfad(id, "aufteilen"), u.form({{u.k.kunde, "50"}, {u.b, "50"}}));
  EXPECT_EQ(u.meldung(), "error: Rechnung nicht aufgeteilt: Die Rechnung ist bereits aufgeteilt.");
}

TEST(Aufteilen, TeileWerdenGemeinsamFinalisiertOderGarNicht) {
  Aufteilung u;
  const int64_t id = u.k.entwurf({{300, 19}});
  auto teile = betriebe::RechnungAufteilen(u.k.repo, id, {{u.k.kunde, 50}, {u.b, 30}, {u.c, 20}}, "menge", 1).IDs;
  ASSERT_EQ(teile.size(), 3u);

  // The second part fails the check: the user lands on its page, nothing is final.
  u.db.exec("DELETE FROM `customer_addresses` WHERE `customer_id` = ?", {u.b});
  Antwort a = u.chef.postForm(u.pfad(teile[2], "finalize"));
  EXPECT_EQ(a.location(), u.pfad(teile[1], "") + "?pruefung=1#belegpruefung");
  EXPECT_EQ(u.meldung().rfind("error: Teilrechnung: Finalisieren nicht möglich – ", 0), 0u);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `documents` WHERE `is_locked` = 1"), 0);

  // In bulk: two parts of one blocked group give one label; a single draft passes.
  const int64_t allein = u.k.entwurf({{10, 19}});
  auto st = teilrechnungenImStapel(*u.srv, {teile[1], allein, teile[2]});
  EXPECT_EQ(st.Finalisieren, std::vector<int64_t>{allein});
  EXPECT_EQ(st.Zurueckgehalten,
            std::vector<std::string>{"aufgeteilte Rechnung (Entwurf " + std::to_string(id) + ", 3 Teilrechnungen)"});

  u.adresse(u.b);
  st = teilrechnungenImStapel(*u.srv, {teile[1], allein});
  EXPECT_EQ(st.Finalisieren, (std::vector<int64_t>{allein, teile[0], teile[1], teile[2]}));
  EXPECT_TRUE(st.Zurueckgehalten.empty());

  // Finalising one part finalises all three and lists their numbers in id order.
  a = u.chef.postForm(u.pfad(teile[1], "finalize"));
  EXPECT_EQ(a.location(), u.pfad(teile[1], ""));
  std::vector<std::string> nummern;
  for (int64_t t : teile) {
    EXPECT_EQ(u.feld(t, "is_locked"), "1");
    nummern.push_back(u.feld(t, "document_number"));
    EXPECT_EQ(u.audit(t).front(), "finalize|");
  }
  EXPECT_EQ(u.meldung(), "success: 3 von 3 Teilrechnungen finalisiert: " + nummern[0] + ", " + nummern[1] + ", " +
                             nummern[2] + ".");
  // Three postings of the receivable together make the whole invoice: 357 €.
  EXPECT_EQ(betriebe::testbasis::fzCent(u.k.saldo("1400")), 35700);
}

TEST(Aufteilen, VorpruefungHaeltDieGruppeZurueck) {
  Aufteilung u;
  const int64_t id = u.k.entwurf({{300, 19}});
  auto teile = betriebe::RechnungAufteilen(u.k.repo, id, {{u.k.kunde, 50}, {u.b, 50}}, "menge", 1).IDs;
  ASSERT_EQ(teile.size(), 2u);
  // A closed fiscal year refuses every part before any is finalised.
  u.db.exec("UPDATE `fiscal_years` SET `is_closed` = 1 WHERE `name` = '2026'");
  Antwort a = u.chef.postForm(u.pfad(id, "finalize"));
  EXPECT_EQ(a.status, 303);
  const std::string m = u.meldung();
  EXPECT_TRUE(m.rfind("error: ", 0) == 0) << m;
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `documents` WHERE `is_locked` = 1"), 0);
}

}  // namespace
}  // namespace kh::web
