/*
 * Sends the credit form of an invoice through HTTP and checks what comes of it: the stored credit
 * note, its bookings and audit entry, the message to the user, and the page, PDF and e-invoice
 * made from it. The tests create invoices through the repository, post the form as a browser
 * would, and then look up the newest credit note to inspect it. Totals of a credit note are stored
 * as negative amounts, so they are compared either with their sign or through std::abs, in whole
 * cents.
 */
#include <gtest/gtest.h>

#include "web/belege/beleg_buchung_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::BelegBuchung;
using betriebe::testbasis::fzCent;

struct Korrektur : BelegBuchung {
  // Returns 0 while there is no credit note, so comparing the value before and after a post shows
  // whether one was created.
  int64_t neueste() { return zahl("SELECT COALESCE(MAX(`id`), 0) FROM `documents` WHERE `document_type` = 'credit_note'"); }
  // Gives the line with the lowest id, which is the first one inserted for the document.
  int64_t zeile(int64_t beleg) {
    return zahl("SELECT MIN(`id`) FROM `document_items` WHERE `document_id` = ?", {beleg});
  }
};

TEST(Gutschriften, FormularZeigtPositionenUndOffenenBetrag) {
  Korrektur u;
  const int64_t id = u.k.rechnung({{100, 19}});
  u.k.repo.RecordPayment(id, "2026-03-20", 19, u.k.bank, 1);
  Antwort a = u.chef.get(u.pfad(id, "credit"));
  ASSERT_EQ(a.status, 200) << a.body;
  // The field name carries the id of the invoice line; the handler reads it back from between the
  // brackets when the form is posted.
  EXPECT_TRUE(enthaelt(a.body, "name=\"credit_item[" + std::to_string(u.zeile(id)) + "]\""));
  EXPECT_TRUE(enthaelt(a.body, "Korrekturrechnung"));
  EXPECT_TRUE(enthaelt(a.body, "100,00 €"));  // open: 119 - 19
  EXPECT_TRUE(enthaelt(a.body, "name=\"manual_amount_gross\" value=\"0,00\""));
}

TEST(Gutschriften, VerrechnungOderErstattungJeNachZahlung) {
  Korrektur u;
  // Amounts are written as they travel in the form body, so "50%2C00" is 50,00. Each invoice is
  // 100 net, thus 119 gross, and the credit first lowers what is still open. With 50 paid, 69 are
  // open: a credit of 100 takes those 69 and leaves 31 to refund. Unpaid, all 50 are offset; fully
  // paid, all 50 are refunded. The 7 % of the last case does not change the split, because the
  // amount is entered gross.
  struct Fall {
    double netto, bezahlt;
    std::string betrag, satz, meldung;
  } faelle[] = {
      {100, 0, "50%2C00", "19",
       "Der Betrag von 50,00 € wurde mit der Rechnung verrechnet – es ist nichts zu erstatten."},
      {100, 119, "50%2C00", "19", "Die Rechnung war bereits bezahlt: 50,00 € sind an den Kunden zu erstatten."},
      {100, 50, "100", "7", "69,00 € mindern die offene Forderung, 31,00 € sind zu erstatten."},
  };
  for (const auto& f : faelle) {
    const int64_t id = u.k.rechnung({{f.netto, 19}});
    // The unpaid case records no payment at all instead of one of zero.
    if (f.bezahlt > 0) u.k.repo.RecordPayment(id, "2026-03-20", f.bezahlt, u.k.bank, 1);
    Antwort a = u.chef.postForm(u.pfad(id, "credit"),
                                "document_date=2026-03-25&manual_label=Kulanz&manual_amount_gross=" + f.betrag +
                                    "&manual_tax_rate=" + f.satz);
    const int64_t gs = u.neueste();
    // Success leads to the new credit note, not back to the invoice.
    EXPECT_EQ(a.location(), u.pfad(gs, ""));
    EXPECT_EQ(u.meldung(), "success: Gutschrift wurde angelegt und buchhalterisch verarbeitet. " + f.meldung);
    EXPECT_EQ(u.feld(gs, "is_locked"), "1");
    EXPECT_EQ(u.feld(gs, "document_date"), "2026-03-25");
    // Posted, audited and with its PDF on the bookings.
    EXPECT_NE(u.feld(gs, "main_db_booking_ids"), "");
    // Only the start of the last audit entry is compared, that is its action; what follows the bar
    // is left open.
    EXPECT_EQ(u.audit(gs).back().rfind("book_receivable_reverse|", 0), 0u);
    EXPECT_NE(u.feld(gs, "pdf_path").find("/Korrekturrechnung_"), std::string::npos);
  }
}

// The manual amount becomes the credit note's gross in cents: a third
// decimal is refused in the form, not booked as 1,00 €.
TEST(Gutschriften, ManuellerBetragMitZuVielenNachkommastellen) {
  Korrektur u;
  const int64_t id = u.k.rechnung({{100, 19}});
  // Taken before the posts, so that an unchanged value afterwards proves that none of the refused
  // amounts left a credit note behind.
  const int64_t vorher = u.neueste();
  for (const char* betrag : {"1%2C005", "1e20", "abc"}) {
    Antwort a = u.chef.postForm(u.pfad(id, "credit"),
                                std::string("document_date=2026-03-25&manual_label=Kulanz&manual_amount_gross=") + betrag +
                                    "&manual_tax_rate=19");
    // A refusal shows the form again with status 200, where a success would redirect. The message
    // has to name the field concerned.
    EXPECT_EQ(a.status, 200) << betrag;
    EXPECT_TRUE(enthaelt(a.body, "„Betrag brutto“")) << betrag;
    EXPECT_EQ(u.neueste(), vorher) << betrag;
  }
  // Posted once more for the exact wording, which applies only to the amount with three decimals.
  Antwort a = u.chef.postForm(u.pfad(id, "credit"),
                              "document_date=2026-03-25&manual_label=Kulanz&manual_amount_gross=1%2C005&manual_tax_rate=19");
  EXPECT_TRUE(enthaelt(a.body, "«1,005» hat zu viele Nachkommastellen (höchstens 2)")) << a.body.substr(0, 2000);
}

TEST(Gutschriften, PositionenNachMengeUndNachlassOderAbweisungImFormular) {
  Korrektur u;
  betriebe::DocumentInput in;
  in.CustomerID = u.k.kunde;
  in.DocumentDate = "2026-03-10";
  in.TaxRate = 19;
  betriebe::DocumentItemInput p;
  p.Name = "Stuhl";
  p.Quantity = 4;
  p.UnitPriceNet = 50;
  p.TaxRate = 19;
  in.Items.push_back(p);
  p.Name = "Tisch";
  p.Quantity = 1;
  p.UnitPriceNet = 400;
  in.Items.push_back(p);
  const int64_t id = u.k.repo.createTyped(u.k.betrieb, "invoice", in);
  u.k.repo.Finalize(id, 1);
  const int64_t stuhl = u.zeile(id);
  // Relies on the two lines having been inserted one after the other with consecutive ids.
  const int64_t tisch = stuhl + 1;
  const std::string s = std::to_string(stuhl), t = std::to_string(tisch);

  // Amount mode with no amount gives nothing: the form shows the refusal.
  Antwort a = u.chef.postForm(u.pfad(id, "credit"), "credit_item%5B" + t + "%5D=1&credit_mode%5B" + t +
                                                       "%5D=amount&credit_amount%5B" + t + "%5D=&manual_amount_gross=0");
  EXPECT_EQ(a.status, 200);
  // The empty amount counts as zero, so the handler collects no discount for the table. Without
  // quantity, discount or free amount the repository refuses, and the handler shows its message in
  // the form.
  EXPECT_TRUE(enthaelt(a.body, "bitte mindestens eine Position oder einen manuellen Gutschriftsbetrag angeben"));
  EXPECT_EQ(u.neueste(), 0);

  // The whole quantity of the chairs back and 20 € off the table: 238 + 20.
  a = u.chef.postForm(u.pfad(id, "credit"), "credit_item%5B" + s + "%5D=1&credit_mode%5B" + s + "%5D=qty&credit_qty%5B" +
                                                s + "%5D=4&credit_item%5B" + t + "%5D=1&credit_mode%5B" + t +
                                                "%5D=amount&credit_amount%5B" + t + "%5D=20%2C00&credit_reason%5B" + t +
                                                "%5D=Kratzer&credit_item%5Bx%5D=1");
  // The request also carried credit_item[x], which has no line number. The handler skips such a
  // field, so the two real lines are credited all the same.
  const int64_t gs = u.neueste();
  ASSERT_GT(gs, 0) << a.body;
  // Four chairs at 50 net are 200, with 19 % VAT 238 gross. The 20 off the table are already
  // gross, which makes 258,00 or 25800 cents.
  EXPECT_EQ(fzCent(std::abs(u.k.spalte(gs, "total_gross"))), 25800);
  // The discount becomes a line of its own, named after the line it reduces.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `document_items` WHERE `document_id` = ? AND `name` = 'Preisnachlass: Tisch'",
                   {gs}),
            1);

  // A cancelled invoice takes no further credit note.
  const int64_t storniert = u.k.rechnung({{10, 19}});
  // The refusal comes from the repository when the credit note is to be created, so it too appears
  // in the form with status 200.
  u.k.repo.Cancel(storniert, 1);
  a = u.chef.postForm(u.pfad(storniert, "credit"), "manual_amount_gross=5");
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(enthaelt(a.body, "die Rechnung ist storniert; eine weitere Gutschrift ist nicht möglich"));
}

// A partial correction of 24,90 € at 7 %: its VAT is 1,74 € (24,90 × 7 %
// rounded once) on the page, in the PDF and in both e-invoice syntaxes,
// which the public rules and the UBL schema accept; the page names it a
// correction, not a cancellation.
TEST(Gutschriften, TeilkorrekturMitSteuerDerSatzgruppeUeberallGleich) {
  Korrektur u;
  betriebe::DocumentInput in;
  in.CustomerID = u.k.kunde;
  in.DocumentDate = "2026-03-10";
  in.TaxRate = 19;
  betriebe::DocumentItemInput p;
  p.Name = "Fachbuch";
  // Two books are invoiced and one is credited below, so that the VAT of the correction has to be
  // worked out from its own net amount.
  p.Quantity = 2;
  p.UnitPriceNet = 24.90;
  p.TaxRate = 7;
  in.Items.push_back(p);
  const int64_t id = u.k.repo.createTyped(u.k.betrieb, "invoice", in);
  u.k.repo.Finalize(id, 1);
  const std::string z = std::to_string(u.zeile(id));
  u.chef.postForm(u.pfad(id, "credit"), "document_date=2026-03-25&credit_item%5B" + z + "%5D=1&credit_mode%5B" + z +
                                            "%5D=qty&credit_qty%5B" + z + "%5D=1");
  const int64_t gs = u.neueste();
  ASSERT_GT(gs, 0);
  // 24,90 at 7 % is 1,743 and rounds to 1,74; the gross is therefore 24,90 + 1,74 = 26,64.
  EXPECT_EQ(fzCent(u.k.spalte(gs, "tax_total")), -174);
  EXPECT_EQ(fzCent(u.k.spalte(gs, "total_gross")), -2664);
  const std::string nummer = u.feld(gs, "document_number");

  const std::string seite = u.chef.get(u.pfad(gs, "")).body;
  EXPECT_TRUE(enthaelt(seite, ">Korrekturrechnung " + nummer + "</h1>")) << seite.substr(0, 3000);
  EXPECT_TRUE(enthaelt(seite, "Dies ist eine Korrekturrechnung – <a href=\"/betriebe/invoices/" + std::to_string(id)));
  EXPECT_FALSE(enthaelt(seite, "Dies ist eine Stornorechnung"));
  // Its bookings are explained as a correction of its own share.
  EXPECT_TRUE(enthaelt(seite, "Korrektur: Forderung, Erlös und Umsatzsteuer sind in Höhe der Korrekturrechnung "
                              "gegengebucht."));
  EXPECT_FALSE(enthaelt(seite, "Storno: Forderung"));
  EXPECT_TRUE(enthaelt(seite, "/pdf?zugferd=1\">Korrekturrechnung (PDF)</a>"));
  EXPECT_TRUE(enthaelt(seite, "xrechnung?syntax=cii"));
  EXPECT_FALSE(enthaelt(seite, "beleg-keine-erechnung"));
  EXPECT_TRUE(enthaelt(seite, "-1,74"));
  // Halving the invoice's VAT would miss the figure: 49,80 at 7 % is 3,49, half of it is 1,745,
  // and that rounds to 1,75.
  EXPECT_FALSE(enthaelt(seite, "1,75"));

  Antwort pdf = u.chef.get(u.pfad(gs, "pdf?zugferd=1"));
  // The body is handed to command line tools next, which is pointless if the answer is an error
  // page.
  ASSERT_EQ(pdf.status, 200) << pdf.body;
  const std::string pdfDatei = u.datei("k.pdf", pdf.body);
  const std::string text = testbasis::ausfuehren("pdftotext -layout " + pdfDatei + " -");
  EXPECT_TRUE(enthaelt(text, "1,74")) << text;
  EXPECT_FALSE(enthaelt(text, "1,75")) << text;
  // pdfdetach lists the files embedded in the PDF; the e-invoice has to be among them.
  EXPECT_TRUE(enthaelt(testbasis::ausfuehren("pdfdetach -list " + pdfDatei), "xrechnung.xml"));

  std::string dateien;
  for (const char* syntax : {"ubl", "cii"}) {
    Antwort x = u.chef.get(u.pfad(gs, std::string("xrechnung?syntax=") + syntax));
    ASSERT_EQ(x.status, 200) << syntax << x.body;
    // The XML states the VAT as a positive 1.74, although the stored tax_total is -174 cents.
    EXPECT_TRUE(enthaelt(x.body, std::string(syntax) == "ubl" ? "<cbc:TaxAmount currencyID=\"EUR\">1.74</cbc:TaxAmount>"
                                                               : "<ram:CalculatedAmount>1.74</ram:CalculatedAmount>"))
        << x.body;
    EXPECT_FALSE(enthaelt(x.body, "1.75")) << x.body;
    // The paths are collected so that one run of the checking script covers both syntaxes.
    dateien += " " + u.datei(std::string("k_") + syntax + ".xml", x.body);
  }
  const std::string pruefung = testbasis::ausfuehren("/work/shared/validators/einvoice-check.sh" + dateien + " 2>&1");
  EXPECT_EQ(pruefung.find("[exit-fehler]"), std::string::npos) << pruefung;
  // xmllint reports the outcome on the error stream, hence the redirection, and ends it with
  // "validates" if the schema accepts the file. Only the UBL file has a schema check here.
  EXPECT_TRUE(enthaelt(testbasis::ausfuehren("xmllint --noout --schema "
                                             "/work/shared/data/ubl-2.1/xsd/maindoc/UBL-CreditNote-2.1.xsd " +
                                             u.dir.file("k_ubl.xml") + " 2>&1"),
                       "validates"));
}

}  // namespace
}  // namespace kh::web
