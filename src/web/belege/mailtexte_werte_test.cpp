/*
 * Checks the formatters against pairs of input and expected text, and the mail values against
 * documents in a test database. The document test changes its rows by SQL and loads them again
 * before each look at the map. Its blocks build on each other: the invoice RE-1 is first overpaid,
 * then dated today, then cancelled by a credit note and at last mailed in English, so their order
 * matters.
 */
#include <gtest/gtest.h>

#include "betriebe/stamm/basiszins.h"
#include "web/belege/belegmail_testbasis.h"
#include "web/belege/beleg_vorbereitung.h"
#include "web/belege/mailtexte_werte.h"
#include "web/verwaltung/verfahrensdoku.h"
#include "testutil/datenbank.h"

namespace kh::web {
namespace {

TEST(MailtexteWerte, Formate) {
  // The row " 2026-3-2 " loses its blanks but is not rewritten, as a month and day of one digit do
  // not count as a date here.
  for (auto [ein, aus] : {std::pair{"2026-03-02", "02.03.2026"},
                          {"2026-03-02 14:30:00", "02.03.2026"},
                          {" 2026-3-2 ", "2026-3-2"},
                          {"kein datum", "kein datum"},
                          {"", ""}})
    EXPECT_EQ(mailDatum(ein), aus) << ein;
  for (auto [ein, aus] : {std::pair{"", "€"}, {"EUR", "€"}, {" eur ", "€"}, {"chf", "CHF"}, {"USD", "USD"}})
    EXPECT_EQ(waehrungsZeichen(ein), aus) << ein;
  // Covers the thousands separators, rounding to two places, a kept minus, and -0.001, which must
  // lose its sign once it is rounded to zero.
  for (auto [ein, aus] : {std::pair{1234567.891, "1.234.567,89"}, {-0.001, "0,00"}, {-12.5, "-12,50"}, {0.0, "0,00"}})
    EXPECT_EQ(formatMoneyDE(ein), aus) << ein;
  EXPECT_EQ(betragDE("chf", 12.5), "12,50 CHF");
  EXPECT_EQ(htmlEscapeDoc("<b>A & \"B\"</b>"), "&lt;b&gt;A &amp; \"B\"&lt;/b&gt;");
  EXPECT_EQ(textAlsHTML("Hallo <b>Welt</b>\nZeile 2"),
            "<html><body><p>Hallo &lt;b&gt;Welt&lt;/b&gt;<br>Zeile 2</p></body></html>");
  EXPECT_EQ(belegVorlage("self_billing"), "self_billing_email");
  // A type without a template of its own falls through to the invoice mail.
  EXPECT_EQ(belegVorlage("order_confirmation"), "invoice_email");
  EXPECT_EQ(mahnungVorlage(0), "payment_reminder_1");
  EXPECT_EQ(mahnungVorlage(7), "payment_reminder_3");
}

TEST(MailtexteWerte, AnlagenlisteVorDerSignatur) {
  const std::vector<std::string> zeilen = {"- Rechnung_RE-1.pdf", "- plan.png"};
  // The first text has CRLF line ends and a signature: the expected result has plain line feeds
  // and the list above the separator. The second has no signature and three trailing line breaks,
  // which shrink to one empty line before the list.
  struct Fall {
    const char* text;
    const char* ergebnis;
  } faelle[] = {
      {"Guten Tag,\r\nanbei.\r\n\r\nGruß\r\n-- \r\nHolzwurm\r\nBerlin",
       "Guten Tag,\nanbei.\n\nGruß\n\nAnlagen:\n- Rechnung_RE-1.pdf\n- plan.png\n-- \nHolzwurm\nBerlin"},
      {"Nur Text\n\n\n", "Nur Text\n\nAnlagen:\n- Rechnung_RE-1.pdf\n- plan.png"},
  };
  for (const auto& f : faelle) EXPECT_EQ(mitAnlagenliste(f.text, zeilen), f.ergebnis) << f.text;
  // With no attachment lines the text is returned before line ends are normalised, so its CRLF
  // survives.
  EXPECT_EQ(mitAnlagenliste("Text\r\n", {}), "Text\r\n");
}

TEST(MailtexteWerte, BelegwerteJeArt) {
  testbasis::BelegBasis u;
  betriebe::Document ohneBeleg;
  // The document is only a carrier for the business id, which is all that is filled in before
  // betriebForPdf loads the business.
  ohneBeleg.BetriebID = u.a;
  auto b = betriebForPdf(*u.srv, ohneBeleg);
  auth::User nutzer;
  nutzer.DisplayName = " Erika Span ";

  int64_t re = u.beleg("invoice", "RE-1", true);
  // Overpaid, a past discount deadline, a service period of one day.
  testutil::ohneKorrekturschutz(u.db, [&] {
    // Each column aims at one rule: 99999 paid holds the open amount at 0, the end date differs
    // from the start only by its time, lower-case 'eur' must still give the euro sign, and the
    // blank reference must yield to the trimmed order number.
    u.db.exec("UPDATE `documents` SET `paid_amount` = 99999, `skonto_pct` = 2, `skonto_days` = 7, "
              "`service_date_from` = '2026-03-01', `service_date_to` = '2026-03-01 18:00:00', `currency` = 'eur', "
              "`reference` = ' ', `order_number` = ' B-77 ' WHERE `id` = ?",
              {re});
  });
  auto w = belegMailWerte(*u.srv, u.laden(re), b, &nutzer, "zugferd");
  EXPECT_EQ(w["belegart"], "Rechnung");
  EXPECT_EQ(w["belegdatum"], "02.03.2026");
  EXPECT_EQ(w["faellig_am"], "16.03.2026");
  EXPECT_EQ(w["gueltig_bis"], "");
  EXPECT_EQ(w["offener_betrag"], "0,00 €");
  EXPECT_EQ(w["skonto"], "");
  EXPECT_EQ(w["leistungszeitraum"], "01.03.2026");
  EXPECT_EQ(w["referenz"], "B-77");
  EXPECT_EQ(w["bearbeiter"], "Erika Span");
  EXPECT_EQ(w["betrieb"], "Tischlerei Holzwurm");
  EXPECT_EQ(w["anrede"], "Sehr geehrte Damen und Herren,");
  // The format key "zugferd" reaches the mail as a descriptive phrase, not as the key itself.
  EXPECT_EQ(w["versandformat"], "als ZUGFeRD-PDF (mit eingebetteter XRechnung)");

  // A discount deadline still ahead gives the sentence.
  const std::string heute = betriebe::heuteText();
  // (the date of a final invoice is fixed: it is set with the lock off)
  testutil::ohneKorrekturschutz(u.db, [&] {
    u.db.exec("UPDATE `documents` SET `is_locked` = 0 WHERE `id` = ?", {re});
    // Sets the new date and the lock in one statement, so the document is read again as a locked
    // invoice and its open amount comes from the ledger.
    u.db.exec("UPDATE `documents` SET `paid_amount` = 0, `document_date` = ?, `service_date_from` = NULL, "
              "`service_date_to` = NULL, `is_locked` = 1 WHERE `id` = ?",
              {heute, re});
  });
  // Runs without a user and without a format; the latter must give an empty "versandformat".
  w = belegMailWerte(*u.srv, u.laden(re), b, nullptr, "");
  // rfind with position 0 can match only at the very start, so this checks that the sentence
  // begins with its leading blank.
  EXPECT_NE(w["skonto"].rfind(" Bei Zahlung bis zum ", 0), std::string::npos) << w["skonto"];
  EXPECT_NE(w["skonto"].find(" gewähren wir 2 % Skonto (Zahlbetrag "), std::string::npos) << w["skonto"];
  // With both service dates cleared, the period falls through to the document date.
  EXPECT_EQ(w["leistungszeitraum"], w["belegdatum"]);
  EXPECT_EQ(w["versandformat"], "");

  // The credit note that cancelled its invoice, and another one; a private
  // customer with a title in the salutation.
  int64_t storno = u.beleg("credit_note", "GS-1", true);
  // The link is set in both directions: the credit note names its parent, and the invoice names
  // the credit note that cancelled it. GS-2 below gets neither link and is therefore titled
  // "Korrekturrechnung".
  u.db.exec("UPDATE `documents` SET `parent_document_id` = ? WHERE `id` = ?", {re, storno});
  u.db.exec("UPDATE `documents` SET `cancelled_by_document_id` = ? WHERE `id` = ?", {storno, re});
  EXPECT_EQ(belegMailWerte(*u.srv, u.laden(storno), b, nullptr, "")["belegart"], "Stornorechnung");
  int64_t privat = u.neuerKunde({.email = "anna@example.test"});
  u.db.exec("UPDATE `customers` SET `type` = 'person', `company_name` = NULL, `salutation` = 'Frau Dr.', "
            "`last_name` = 'Adler' WHERE `id` = ?",
            {privat});
  int64_t korrektur = u.beleg("credit_note", "GS-2", true, 0, privat);
  auto k = belegMailWerte(*u.srv, u.laden(korrektur), b, nullptr, "");
  EXPECT_EQ(k["belegart"], "Korrekturrechnung");
  // The title "Dr." from the salutation column does not appear in the greeting.
  EXPECT_EQ(k["anrede"], "Sehr geehrte Frau Adler,");
  EXPECT_EQ(k["skonto"], "");

  int64_t an = u.beleg("offer", "AN-1", true);
  auto o = belegMailWerte(*u.srv, u.laden(an), b, nullptr, "");
  // The date that stood under "faellig_am" for the invoice belongs under "gueltig_bis" for an
  // offer.
  EXPECT_EQ(o["faellig_am"], "");
  EXPECT_EQ(o["gueltig_bis"], "16.03.2026");

  // The filled template: subject without a line break.
  auto [betreff, text] = belegMailTexte(*u.srv, u.laden(an), b, nullptr, "");
  EXPECT_NE(betreff.find("AN-1"), std::string::npos) << betreff;
  EXPECT_EQ(betreff.find_first_of("\r\n"), std::string::npos);
  EXPECT_NE(text.find("AN-1"), std::string::npos) << text;

  // An English document goes out with an English subject and text.
  auto englisch = u.laden(re);
  // Only the loaded copy changes its language; the stored row stays as it is.
  englisch.Belegsprache = "en";
  auto [be, te] = belegMailTexte(*u.srv, englisch, b, &nutzer, "");
  EXPECT_EQ(be, "Invoice RE-1");
  // The document date is today by now, so the second fragment stops before it, while the due date
  // is still the stored 16 March. In the English text the currency code stands before the amount.
  for (const char* t : {"Dear Sir or Madam,", "please find attached our Invoice RE-1 of ", " for EUR ",
                        "Payment is due by 16/03/2026.", "Kind regards\nErika Span\nTischlerei Holzwurm"})
    EXPECT_NE(te.find(t), std::string::npos) << t << "\n" << te;
  EXPECT_EQ(te.find("Sehr geehrte"), std::string::npos) << te;

  // Nothing of the document's data opens a header line of its own.
  int64_t boese = u.beleg("invoice", "RE-9\r\nBcc: boese@example.test", true);
  // The document number contains a line break. The subject must still show RE-9 but hold neither a
  // carriage return nor a line feed, as a break there would start a new mail header.
  auto [b2, t2] = belegMailTexte(*u.srv, u.laden(boese), b, nullptr, "pdf");
  EXPECT_NE(b2.find("RE-9"), std::string::npos) << b2;
  EXPECT_EQ(b2.find_first_of("\r\n"), std::string::npos) << b2;
}

TEST(MailtexteWerte, VersandbenachrichtigungVorgabe) {
  // The texts must be set before the template is looked up; the test makes the call that normally
  // happens at start.
  versandmailVorgabeSetzen();
  const mailtexte::Vorlage* v = mailtexte::VorlageFuer("shipping_notify");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Betreff, "Ihre Sendung ist unterwegs – {{sendungsnummer}}");
  EXPECT_NE(v->Text.find("\nPaketdienst:    {{paketdienst}}\n"), std::string::npos);
  // "\n{{betrieb}}" is 12 characters long, so this pins the end of the text: the business name on
  // its own line with no line break after it.
  EXPECT_EQ(v->Text.substr(v->Text.size() - 12), "\n{{betrieb}}");
}

}  // namespace
}  // namespace kh::web
