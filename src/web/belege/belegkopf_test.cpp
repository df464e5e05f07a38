/*
 * Posts header forms, discounts and QR choices to a document through the browser `chef`, then
 * checks three things: the redirect, the messages left for the user and the columns stored in
 * `documents`. Each test builds its own `Kopf`, prepares the state the form can't set with direct
 * SQL, and then goes through the web routes. Messages are compared as whole lists, so `flashes()`
 * has to be called between two posts whose messages are not to be mixed. A probe field such as
 * `reference=Neu` is often sent along to tell a save that was refused from one that was carried
 * out.
 */
#include <gtest/gtest.h>

#include "betriebe/belege/belege.h"
#include "betriebe/kunden/kunden.h"
#include "settings/vat.h"
#include "web/belege/beleg_testbasis.h"
#include "web/betrieb_zugriff.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::KopfBasis;

struct Kopf : KopfBasis {
  // The header form as the page posts it, with extra fields appended.
  Antwort speichern(int64_t id, const std::string& extra, int64_t kundeID = 0) {
    // `extra` is glued on right after `_after=`, so it must be empty or begin with `&`; otherwise
    // its text becomes the value of `_after`. The pair `notes_customer_enabled=0` and `=1` is what
    // a ticked box with its hidden field sends, and it reads as on. A `kundeID` of 0 stands for
    // the fixture's own customer. The date is fixed here, so tests that need another date post the
    // form themselves.
    return chef.postForm("/betriebe/invoices/" + std::to_string(id) + "/edit",
                         "customer_id=" + std::to_string(kundeID ? kundeID : kunde) +
                             "&document_date=2026-03-02&notes_customer_enabled=0&notes_customer_enabled=1"
                             "&notes_customer=Danke&finalize_after=0&_after=" +
                             extra);
  }
};

// The kinds share the edit address under `/betriebe/invoices/`; the redirect and the wording of
// the message follow the kind of the stored document.
TEST(Belegkopf, SpeichernJeBelegart) {
  Kopf k;
  // an offer keeps no payment method or mandate and never shows the QR code
  int64_t an = k.beleg("offer");
  auto x = k.speichern(an, "&payment_method=transfer&sepa_mandate_id=4");
  EXPECT_EQ(x.status, 303);
  EXPECT_EQ(x.location(), "/betriebe/offers/" + std::to_string(an));
  EXPECT_EQ(k.flashes(), std::vector<std::string>{"success: Angebotsdaten aktualisiert."});
  EXPECT_EQ(k.feld(an, "payment_method"), "");
  EXPECT_EQ(k.feld(an, "epc_qr_enabled"), "0");
  EXPECT_EQ(k.feld(an, "notes_customer_enabled"), "1");
  EXPECT_EQ(k.feld(an, "notes_customer"), "Danke");

  // a delivery note without delivery date gets today's
  int64_t ls = k.beleg("delivery_note");
  k.speichern(ls, "&delivery_date=");
  // Only the first ten characters, the day, are compared, so a time part in the column doesn't
  // matter.
  EXPECT_EQ(k.feld(ls, "delivery_date").substr(0, 10), settings::heute());
  k.flashes();

  // direct debit without an active mandate: nothing is stored, one message
  int64_t re = k.beleg("invoice");
  // `reference=Neu` is valid on its own. That it stays empty below shows the refusal drops the
  // whole form, not just the payment method.
  k.speichern(re, "&payment_method=direct_debit&reference=Neu");
  auto f = k.flashes();
  ASSERT_EQ(f.size(), 1u);
  // `rfind(text, 0) == 0` tests for a prefix, which leaves the rest of the message free to change.
  EXPECT_EQ(f[0].rfind("error: Zahlart „SEPA-Lastschrift“ nicht möglich", 0), 0u) << f[0];
  EXPECT_EQ(k.feld(re, "reference"), "");

  // a blocked customer is refused by the repository
  int64_t gesperrt = k.neuerKunde("Gesperrt GmbH");
  k.db.exec("UPDATE `customers` SET `is_blocked` = 1 WHERE `id` = ?", {gesperrt});
  // The third argument replaces the document's customer, so the refusal concerns the customer
  // being assigned, not the one the draft already has.
  k.speichern(re, "", gesperrt);
  EXPECT_EQ(k.flashes(), std::vector<std::string>{"error: der zugeordnete Kunde ist gesperrt"});
}

// The header offers no billing address of its own: a save keeps the one
// the document was written to; a change of customer lets it go.
TEST(Belegkopf, RechnungsanschriftBleibt) {
  Kopf k;
  int64_t re = k.beleg("invoice");
  const int64_t anschrift =
      k.db.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `company`, `city`) VALUES (?, "
                "'billing', 'Rechnungsstelle', 'Jena')",
                {k.kunde})
          .lastInsertId;
  // The address is set by SQL because the posted form has no field for it; the save must carry it
  // over from the stored row.
  k.db.exec("UPDATE `documents` SET `billing_address_id` = ? WHERE `id` = ?", {anschrift, re});
  EXPECT_EQ(k.speichern(re, "&reference=Neu").status, 303);
  k.flashes();
  // The changed reference proves that the save really wrote. Without this check, a refused save
  // would also leave the address untouched and pass.
  EXPECT_EQ(k.feld(re, "reference"), "Neu");
  EXPECT_EQ(k.feld(re, "billing_address_id"), std::to_string(anschrift));
  k.speichern(re, "", k.neuerKunde("Andere GmbH"));
  k.flashes();
  EXPECT_EQ(k.feld(re, "billing_address_id"), "");
}

TEST(Belegkopf, Steuerregime) {
  Kopf k;
  int64_t re = k.beleg("invoice");
  // Starting from a scheme other than the posted one makes the switch visible; with `standard`
  // already stored, the check below would prove nothing.
  k.db.exec("UPDATE `documents` SET `tax_scheme` = 'reverse_charge' WHERE `id` = ?", {re});
  // same customer: the choice counts
  k.speichern(re, "&tax_scheme=standard");
  // The order counts: first the result of the save, then the note about the tax scheme.
  EXPECT_EQ(k.flashes(), (std::vector<std::string>{"success: Rechnungsdaten aktualisiert.",
                                                   "info: Regelbesteuerung: Die Positionen haben wieder ihren "
                                                   "Steuersatz."}));
  EXPECT_EQ(k.feld(re, "tax_scheme"), "standard");

  // changed customer: the choice is ignored, the master data decide
  int64_t bau = k.neuerKunde("Bau AG");
  k.db.exec("UPDATE `customers` SET `reverse_charge_13b` = 1 WHERE `id` = ?", {bau});
  // Form and master data contradict each other on purpose: `standard` is posted, the new customer
  // has `reverse_charge_13b` set, and `reverse_charge` must be stored.
  k.speichern(re, "&tax_scheme=standard", bau);
  auto f = k.flashes();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[1].rfind("info: Aus dem Kundenstamm übernommen – ", 0), 0u) << f[1];
  EXPECT_EQ(k.feld(re, "tax_scheme"), "reverse_charge");

  // on an offer "margin_scheme" is no scheme choice; the switch counts instead
  int64_t an = k.beleg("offer");
  // `reverse_charge` comes as 0 and then 1, a ticked box with its hidden field, and counts as on.
  k.speichern(an, "&tax_scheme=margin_scheme&reverse_charge=0&reverse_charge=1");
  EXPECT_EQ(k.feld(an, "tax_scheme"), "reverse_charge");
  EXPECT_EQ(k.flashes(), std::vector<std::string>{"success: Angebotsdaten aktualisiert."});

  // an invoice kind outside the two is ignored
  const std::string art = k.feld(re, "invoice_kind");
  // The document belongs to `bau` by now, so `bau` must be posted again. With the default customer
  // this would be another change of customer, and the scheme would be decided anew.
  k.speichern(re, "&invoice_kind=final", bau);
  EXPECT_EQ(k.feld(re, "invoice_kind"), art);
  // The unknown kind is passed over silently: the rest of the form is saved and no message
  // mentions it.
  EXPECT_EQ(k.flashes(), std::vector<std::string>{"success: Rechnungsdaten aktualisiert."});
}

// A business that is a small business from 1 March: a draft of 2 March
// shows its scheme in the field, keeps it against the choice, and takes
// regular taxation back when its date moves before the switch.
TEST(Belegkopf, KleinunternehmerNachBelegdatum) {
  Kopf k;
  // The fixture's own schemes go first, so that just two periods apply: `standard` from the
  // earliest date and `small_business` from 2026-03-01. The draft's date, 2026-03-02, falls into
  // the second.
  k.db.exec("DELETE FROM `betrieb_tax_schemes` WHERE `betrieb_id` = ?", {k.a});
  k.db.exec("INSERT INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`) VALUES (?, '0001-01-01', "
            "'standard'), (?, '2026-03-01', 'small_business')",
            {k.a, k.a});
  const int64_t re = k.beleg("invoice");
  EXPECT_EQ(k.feld(re, "tax_scheme"), "small_business");
  const std::string seite = k.chef.get("/betriebe/invoices/" + std::to_string(re)).body;
  const size_t feld = seite.find("id=\"k-scheme\"");
  ASSERT_NE(feld, std::string::npos) << seite;
  // The page is cut down to this one select field, from its id to the closing tag, so that an
  // equal option elsewhere on the page can't satisfy the checks.
  const std::string auswahl = seite.substr(feld, seite.find("</select>", feld) - feld);
  EXPECT_NE(auswahl.find("value=\"small_business\""), std::string::npos) << auswahl;
  EXPECT_NE(auswahl.find(" selected>Kleinunternehmer (§ 19 UStG)</option>"), std::string::npos) << auswahl;
  EXPECT_NE(auswahl.find("value=\"standard\""), std::string::npos) << auswahl;
  // The refused choice doesn't stop the save: two messages come back, and the second one is the
  // error about the scheme.
  k.speichern(re, "&tax_scheme=standard");
  const auto f = k.flashes();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[1].rfind("error: Umsatzsteuer: Kleinunternehmer (§ 19 UStG)", 0), 0u) << f[1];
  EXPECT_EQ(k.feld(re, "tax_scheme"), "small_business");
  // Posted directly because `speichern` fixes the date at 2 March. 2026-02-20 lies before the
  // switch, so `standard` applies although the form still sends `small_business`.
  k.chef.postForm("/betriebe/invoices/" + std::to_string(re) + "/edit",
                  "customer_id=" + std::to_string(k.kunde) + "&document_date=2026-02-20&tax_scheme=small_business");
  EXPECT_EQ(k.flashes(), std::vector<std::string>{"success: Rechnungsdaten aktualisiert."});
  EXPECT_EQ(k.feld(re, "tax_scheme"), "standard");
  // The tax amount shows that the totals were recalculated too; a save that changed just the
  // scheme column would not bring the 19 back.
  EXPECT_NEAR(k.db.queryRow("SELECT `tax_total` FROM `documents` WHERE `id` = ?", {re}).get<double>(0), 19, 0.001);
}

TEST(Belegkopf, SpeichernUndFinalisieren) {
  Kopf k;
  int64_t ls = k.beleg("delivery_note");
  k.speichern(ls, "&delivery_date=2026-03-03&finalize_after=0");
  EXPECT_EQ(k.feld(ls, "is_locked"), "0");
  // Drops the message of the first save, so that the list compared below holds just the two of the
  // finalising post.
  k.flashes();
  // finalising wins over opening the customer
  auto x = k.chef.postForm("/betriebe/invoices/" + std::to_string(ls) + "/edit",
                           "customer_id=" + std::to_string(k.kunde) +
                               "&document_date=2026-03-02&delivery_date=2026-03-03&finalize_after=1&_after=open_customer");
  EXPECT_EQ(x.status, 303);
  EXPECT_EQ(x.location(), "/betriebe/delivery-notes/" + std::to_string(ls));
  // The header is saved before the document is finalised, as the order of the messages shows. The
  // other way round, the lock would refuse the header, as the last check of this test
  // demonstrates.
  EXPECT_EQ(k.flashes(), (std::vector<std::string>{"success: Lieferscheindaten aktualisiert.",
                                                   "success: Lieferschein gespeichert und finalisiert."}));
  EXPECT_EQ(k.feld(ls, "is_locked"), "1");

  // without finalising, "open_customer" opens the customer record
  int64_t re = k.beleg("invoice");
  // Doesn't go through `speichern`, which already sends an empty `_after` ahead of any extra
  // field.
  auto o = k.chef.postForm("/betriebe/invoices/" + std::to_string(re) + "/edit",
                           "customer_id=" + std::to_string(k.kunde) + "&document_date=2026-03-02&_after=open_customer");
  EXPECT_EQ(o.location(), "/betriebe/customers/" + std::to_string(k.kunde) + "/edit");

  // a finalised document: the header save is refused
  k.flashes();
  k.speichern(ls, "");
  EXPECT_EQ(k.flashes(), std::vector<std::string>{std::string("error: ") + betriebe::kNichtBearbeitbar});
}

TEST(Belegkopf, UnlesbareWerteWerdenNichtGespeichert) {
  Kopf k;
  int64_t re = k.beleg("invoice");
  const std::string pfad = "/betriebe/invoices/" + std::to_string(re) + "/edit";
  // `felder` is the part of the form under test, and `meldung` is the one complete message
  // expected for it.
  struct Fall {
    std::string felder, meldung;
  };
  // The dates cover a day missing from the calendar, a zero date, plain text and month 13. The
  // number with twenty zeros fits no 64-bit integer and must be reported as out of range, not
  // wrapped or cut. `1.005` must not be read as 1005 with a thousands separator.
  const std::vector<Fall> faelle = {
      {"document_date=31.02.2025", "error: „Belegdatum“: «31.02.2025» ist kein gültiges Datum (TT.MM.JJJJ)."},
      {"document_date=0000-00-00", "error: „Belegdatum“: «0000-00-00» ist kein gültiges Datum (TT.MM.JJJJ)."},
      {"document_date=abc", "error: „Belegdatum“: «abc» ist kein gültiges Datum (TT.MM.JJJJ)."},
      {"document_date=2026-13-01", "error: „Belegdatum“: «2026-13-01» ist kein gültiges Datum (TT.MM.JJJJ)."},
      {"document_date=2026-03-02&due_date=abc", "error: „Fälligkeitsdatum“: «abc» ist kein gültiges Datum (TT.MM.JJJJ)."},
      {"document_date=2026-03-02&skonto_days=100000000000000000000",
       "error: „Skontotage“: «100000000000000000000» muss zwischen 0 und 3650 liegen."},
      {"document_date=2026-03-02&skonto_days=1.005", "error: „Skontotage“: «1.005» ist keine ganze Zahl."},
      {"document_date=2026-03-02&tax_scheme=erfunden",
       "error: „Steuerregime“: «erfunden» ist keiner der möglichen Werte."},
      {"document_date=2026-03-02&skonto_pct=-5", "error: „Skonto %“: Der Prozentsatz muss zwischen 0 und 100 liegen."},
      {"document_date=2026-03-02&skonto_pct=150", "error: „Skonto %“: Der Prozentsatz muss zwischen 0 und 100 liegen."},
      {"document_date=2026-03-02&global_discount_type=absolute&global_discount_value=NaN",
       "error: „Gesamtrabatt“: «NaN» ist keine gültige Zahl."},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.felder);
    // Each case brings its own `document_date`, and the valid `reference=Neu` rides along as the
    // probe. The cases can share one document because none of them may change it.
    auto x = k.chef.postForm(pfad, "customer_id=" + std::to_string(k.kunde) + "&reference=Neu&" + f.felder);
    EXPECT_EQ(x.status, 303);
    EXPECT_EQ(k.flashes(), std::vector<std::string>{f.meldung});
    EXPECT_EQ(k.feld(re, "reference"), "");
    EXPECT_EQ(k.feld(re, "document_date").substr(0, 10), "2026-03-02");
    EXPECT_EQ(k.feld(re, "skonto_days"), "0");
  }
  // the German notation of a real day is taken
  k.chef.postForm(pfad, "customer_id=" + std::to_string(k.kunde) + "&document_date=5.3.2026&due_date=19.03.2026");
  EXPECT_EQ(k.flashes(), std::vector<std::string>{"success: Rechnungsdaten aktualisiert."});
  // Day and month may have one digit: `5.3.2026` is stored as 2026-03-05.
  EXPECT_EQ(k.feld(re, "document_date").substr(0, 10), "2026-03-05");
  EXPECT_EQ(k.feld(re, "due_date").substr(0, 10), "2026-03-19");
}

TEST(Belegkopf, GesamtrabattUndQRCode) {
  Kopf k;
  int64_t re = k.beleg("invoice");
  // These three fields are missing from the discount post. If its handler treated them as an empty
  // header form, they would be lost, which the checks in the loop would catch.
  k.db.exec("UPDATE `documents` SET `epc_qr_enabled` = 0, `delivery_address_override` = 'Lager 2', `reference` = "
            "'R-7' WHERE `id` = ?",
            {re});
  const std::string pfad = "/betriebe/invoices/" + std::to_string(re);
  struct Fall {
    std::string body, typ, wert;
  };
  // A comma is the decimal sign, so `12,5` becomes 12.5. A value of 0 also removes the type stored
  // by the case before it, and an unknown type such as `gratis` discards its value of 5. Both
  // still report success.
  for (const auto& f : std::vector<Fall>{{"global_discount_type=percent&global_discount_value=12,5", "percent", "12.5"},
                                          {"global_discount_type=percent&global_discount_value=0", "", "0"},
                                          {"global_discount_type=gratis&global_discount_value=5", "", "0"}}) {
    auto x = k.chef.postForm(pfad + "/global-discount", f.body);
    EXPECT_EQ(x.status, 303);
    EXPECT_EQ(k.flashes(), std::vector<std::string>{"success: Gesamtrabatt gespeichert."});
    EXPECT_EQ(k.feld(re, "global_discount_type"), f.typ) << f.body;
    // Compared as numbers because the column's text may carry more decimals than the expected
    // value.
    EXPECT_DOUBLE_EQ(std::stod(k.feld(re, "global_discount_value")), std::stod(f.wert)) << f.body;
    // everything else stays as stored
    EXPECT_EQ(k.feld(re, "epc_qr_enabled"), "0");
    EXPECT_EQ(k.feld(re, "delivery_address_override"), "Lager 2");
    EXPECT_EQ(k.feld(re, "reference"), "R-7");
  }
  // only "0" and "1" are explicit choices, also after finalisation
  k.db.exec("UPDATE `documents` SET `is_locked` = 1 WHERE `id` = ?", {re});
  // The order makes each step a real change: the stored 0 becomes 1, then empty for `true`, then 0
  // again. An empty value means that no explicit choice is stored.
  for (auto [wert, gespeichert] : {std::pair{"1", "1"}, std::pair{"true", ""}, std::pair{"0", "0"}}) {
    auto x = k.chef.postForm(pfad + "/epc-qr", std::string("epc_qr_enabled=") + wert);
    EXPECT_EQ(x.status, 303);
    EXPECT_EQ(k.feld(re, "epc_qr_enabled"), gespeichert) << wert;
  }
  // The same lock that lets the QR choice through must stop the discount, since that would change
  // the amounts of a finalised document.
  k.chef.postForm(pfad + "/global-discount", "global_discount_type=percent&global_discount_value=3");
  EXPECT_EQ(k.flashes(),
            std::vector<std::string>{"error: dieser Beleg ist nicht mehr bearbeitbar (bereits finalisiert/gesperrt)"});
}

// The QR-code box of an invoice's header: the state it asks for is what
// the page shows afterwards, stored as an explicit choice only where it
// differs from the default of the posted payment method and the customer.
TEST(Belegkopf, QRCodeKastenWieGesendet) {
  Kopf k;
  // Two known payment methods replace the fixture's: `bank_transfer` with the QR code on by
  // default and `cash` with it off.
  k.db.exec("DELETE FROM `betrieb_payment_methods` WHERE `betrieb_id` = ?", {k.a});
  k.db.exec("INSERT INTO `betrieb_payment_methods` (`betrieb_id`, `method_key`, `label`, `is_active`, "
            "`epc_qr_enabled`) VALUES (?, 'bank_transfer', 'Überweisung', 1, 1), (?, 'cash', 'Bar', 1, 0)",
            {k.a, k.a});
  const int64_t abgelehnt = k.neuerKunde("Ohne QR GmbH");
  k.db.exec("UPDATE `customers` SET `epc_qr_disabled` = 1 WHERE `id` = ?", {abgelehnt});
  const int64_t re = k.beleg("invoice");
  const std::string pfad = "/betriebe/invoices/" + std::to_string(re);
  // `ohneQR` picks the customer with `epc_qr_disabled`, `kasten` is the state of the box as
  // posted, and `gespeichert` is the column afterwards, empty where the default applies.
  struct Fall {
    std::string zahlart;
    bool ohneQR, kasten;
    std::string gespeichert;
  };
  // With `bank_transfer` the default is on: an unticked box stores "0", a ticked one nothing. With
  // `cash` it is off, so ticked stores "1" and unticked nothing. The customer without QR turns the
  // default of `bank_transfer` off, so there a ticked box stores "1" as well.
  const std::vector<Fall> faelle = {
      {"bank_transfer", false, false, "0"}, {"bank_transfer", false, true, ""}, {"cash", false, true, "1"},
      {"cash", false, false, ""},           {"bank_transfer", true, true, "1"}, {"bank_transfer", true, false, ""},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.zahlart + (f.ohneQR ? " ohne QR" : "") + (f.kasten ? " an" : " aus"));
    // The hidden 0 is always sent, and the 1 follows just for a ticked box. This keeps an unticked
    // box apart from a form that doesn't have the box at all.
    const auto x = k.speichern(re, "&payment_method=" + f.zahlart + "&epc_qr_enabled=0" +
                                       (f.kasten ? "&epc_qr_enabled=1" : ""),
                               f.ohneQR ? abgelehnt : k.kunde);
    EXPECT_EQ(x.status, 303);
    EXPECT_EQ(k.flashes(), std::vector<std::string>{"success: Rechnungsdaten aktualisiert."});
    EXPECT_EQ(k.feld(re, "epc_qr_enabled"), f.gespeichert);
    const auto seite = k.chef.get(pfad);
    const size_t kasten = seite.body.find("id=\"k-epc\"");
    ASSERT_NE(kasten, std::string::npos);
    // Cuts out the one input tag up to its `>`, so that a ticked box further down the page isn't
    // taken for this one.
    const std::string marke = seite.body.substr(kasten, seite.body.find('>', kasten) - kasten);
    EXPECT_EQ(marke.find(" checked") != std::string::npos, f.kasten) << marke;
  }
  // a post without the box keeps the stored choice
  k.speichern(re, "&payment_method=cash&epc_qr_enabled=0&epc_qr_enabled=1");
  // The first save stores "1" because `cash` is off by default. Under `bank_transfer` that "1"
  // equals the default and would be cleared if the missing box were evaluated; it has to survive.
  k.speichern(re, "&payment_method=bank_transfer&reference=Ohne+Kasten");
  k.flashes();
  EXPECT_EQ(k.feld(re, "reference"), "Ohne Kasten");
  EXPECT_EQ(k.feld(re, "epc_qr_enabled"), "1");
}

}  // namespace
}  // namespace kh::web

namespace kh::web {
namespace {

TEST(Belegkopf, Abrechnungsgutschrift) {
  Kopf k;
  int64_t kontakt = k.db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`) VALUES ('KT-1', "
                              "'Paul', 'Privat')")
                        .lastInsertId;
  int64_t gs = k.beleg("self_billing");
  // The document now belongs to a contact and has no customer. The posts below therefore leave out
  // `customer_id`, and `speichern`, which always sends one, can't be used.
  k.db.exec("UPDATE `documents` SET `contact_id` = ?, `customer_id` = NULL WHERE `id` = ?", {kontakt, gs});
  const std::string pfad = "/betriebe/invoices/" + std::to_string(gs) + "/edit";
  struct Fall {
    std::string body, grund;
  };
  // The `+` decodes to a single space, which counts as no reason and brings the standard text. The
  // last case posts a reason with the switch off: it must be dropped, and the one stored by the
  // case before must be cleared.
  for (const auto& f : std::vector<Fall>{
           {"vat_exempt=0&vat_exempt=1&vat_exempt_reason=+", "Ankauf von privat – keine Umsatzsteuer (Verkäufer ist kein Unternehmer)"},
           {"vat_exempt=1&vat_exempt_reason=Eigener+Grund", "Eigener Grund"},
           {"vat_exempt=0&vat_exempt_reason=Eigener+Grund", ""}}) {
    auto x = k.chef.postForm(pfad, "document_date=2026-03-02&" + f.body);
    EXPECT_EQ(x.status, 303);
    EXPECT_EQ(x.location(), "/betriebe/self-billing/" + std::to_string(gs));
    EXPECT_EQ(k.flashes(), std::vector<std::string>{"success: Gutschriftsdaten aktualisiert."}) << f.body;
    EXPECT_EQ(k.feld(gs, "vat_exempt_reason"), f.grund) << f.body;
  }
}

}  // namespace
}  // namespace kh::web
