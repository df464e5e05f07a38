/*
 * Sends the cancel, delete and write-off forms over HTTP and checks what they leave behind:
 * redirect, message, document status, account balances, audit entries and stored PDF paths. Each
 * test builds its own BelegBuchung, so ids and balances start afresh, but the steps inside a test
 * build on one another and can't be reordered. Documents are set up through u.k or plain SQL, the
 * requests go through u.chef, and the results are read from the pages or straight from the
 * database. Amounts are compared in cents through fzCent.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <ctime>

#include "betriebe/belege/anzahlungen.h"
#include "web/belege/beleg_buchung_testbasis.h"
#include "common/uhr.h"
#include "fmtde/fmtde.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::BelegBuchung;
using betriebe::testbasis::fzCent;

// Today's local date as year-month-day, taken from the uhr clock rather than from the system
// directly. The ten characters and the terminator fit the buffer of 16.
std::string stornoHeute() {
  const std::time_t t = uhr::jetztSekunden();
  std::tm tm = uhr::lokal(t);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

TEST(Storno, RechnungMitSpiegelbuchungUndPdfAmBeleg) {
  BelegBuchung u;
  const int64_t id = u.k.rechnung({{100, 19}});
  // 100.00 net plus 19 % gives 119.00, so 11900 cents on the receivables account 1400. Checked
  // before the cancellation, so that the zero further down can only come from the mirror postings.
  ASSERT_EQ(fzCent(u.k.saldo("1400")), 11900);
  // The encoded reason holds a line break (%0A) and an umlaut (%C3%A4), because both are checked
  // again in the audit entry, the customer note and the PDF.
  Antwort a = u.chef.postForm(u.pfad(id, "cancel"), "reason=Doppelt%20berechnet%0Aam%20Telefon%20gekl%C3%A4rt");
  EXPECT_EQ(a.status, 303);
  // The cancellation invoice is stored as a credit_note; as the newest one it has the highest id,
  // and the redirect must lead to it.
  const int64_t gs = u.zahl("SELECT MAX(`id`) FROM `documents` WHERE `document_type` = 'credit_note'");
  EXPECT_EQ(a.location(), u.pfad(gs, ""));
  const std::string m = u.meldung();
  // rfind with position 0 is a test of the beginning only: the rest of the message, after
  // "Spiegel-Buchung mit", is left open.
  EXPECT_EQ(m.rfind("success: Rechnung storniert. Stornorechnung angelegt, Spiegel-Buchung mit ", 0), 0u) << m;
  EXPECT_EQ(u.k.status(id), "cancelled");
  EXPECT_EQ(u.feld(gs, "is_locked"), "1");
  // The mirror postings take the receivable back to zero.
  EXPECT_EQ(fzCent(u.k.saldo("1400")), 0);
  // A cancellation invoice shares its document type with ordinary credit notes, so the page has to
  // show the cancellation wording and not the one for a correction.
  const std::string stornoSeite = u.chef.get(u.pfad(gs, "")).body;
  EXPECT_TRUE(enthaelt(stornoSeite, "Dies ist eine Stornorechnung"));
  EXPECT_TRUE(enthaelt(stornoSeite, "Storno: Forderung, Erlös und Umsatzsteuer sind gegengebucht."));
  EXPECT_FALSE(enthaelt(stornoSeite, "Korrektur: Forderung"));

  // The audit entry is compared as action, bar and JSON text, so the order of the keys counts. The
  // line break of the reason survives here, escaped as \n.
  EXPECT_EQ(u.audit(id).back(), "cancel|{\"storno_document_id\":" + std::to_string(gs) +
                                    ",\"reason\":\"Doppelt berechnet\\nam Telefon geklärt\"}");
  // The reason is stored with the cancellation and printed on it.
  const std::string nr = u.feld(id, "document_number");
  // In the customer note the same line break has become a space, so the reason runs on in one
  // line.
  EXPECT_EQ(u.feld(gs, "notes_customer"),
            "Storno zur Rechnung " + nr + " vom " + fmtde::Date(u.feld(id, "document_date")) +
                ". Grund: Doppelt berechnet am Telefon geklärt");
  Antwort pdf = u.chef.get(u.pfad(gs, "pdf"));
  ASSERT_EQ(pdf.status, 200);
  // pdftotext breaks lines where the layout does; tr joins them again so that a sentence spread
  // over two lines is still found.
  const std::string stornoText = ausfuehren("pdftotext " + u.datei("storno.pdf", pdf.body) + " - | tr '\\n' ' '");
  EXPECT_NE(stornoText.find("Grund: Doppelt berechnet am Telefon geklärt"), std::string::npos);
  // Its own set-off is no payment received on the issued document.
  EXPECT_EQ(stornoText.find("erhaltener Zahlungen"), std::string::npos) << stornoText;
  const auto log = u.audit(gs);
  // Exactly two entries, oldest first: the creation of the document, then its mirror postings.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "create_storno|{\"original_document_id\":" + std::to_string(id) + "}");
  EXPECT_EQ(log[1].rfind("book_receivable_reverse|", 0), 0u);
  // The cancellation invoice's PDF hangs on its bookings.
  const std::string pfad = u.feld(gs, "pdf_path");
  EXPECT_NE(pfad.find("/Stornorechnung_"), std::string::npos) << pfad;
  // The path stored on the document must be the same text as in bookings and receipts, since the
  // rows are matched by it; exactly one receipt may carry it.
  EXPECT_GT(u.zahl("SELECT COUNT(*) FROM `bookings` WHERE `document_path` = ?", {pfad}), 0);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `receipts` WHERE `file_path` = ? AND `description` LIKE 'Gutschrift %'",
                   {pfad}),
            1);

  // The cancellation set off against the unpaid invoice: nothing left to
  // refund, on its page as in the list.
  const std::string seite = u.chef.get(u.pfad(gs, "")).body;
  EXPECT_NE(seite.find("<span>Noch zu erstatten</span><span id=\"summe-offen\">0,00"), std::string::npos);
  const std::string liste = u.chef.get("/betriebe/invoices").body;
  EXPECT_NE(liste.find(">Ausgeglichen</span>"), std::string::npos);
  EXPECT_EQ(liste.find(">Erstattet</span>"), std::string::npos);

  // A second cancellation is refused on the invoice's page.
  a = u.chef.postForm(u.pfad(id, "cancel"));
  EXPECT_EQ(a.location(), u.pfad(id, ""));
  EXPECT_EQ(u.meldung(), "error: diese Rechnung ist bereits storniert");
}

// A down payment a final invoice deducts (a draft too) offers no
// cancellation, which would be refused; once the draft is gone it does.
TEST(Storno, AbgezogeneAnzahlungBietetKeinStornoAn) {
  BelegBuchung u;
  // The type is switched to down_payment while the document is still a draft, and only then is it
  // finalized. The final invoice below stays a draft, so the deduction alone is what blocks the
  // cancellation.
  const int64_t dp = u.k.entwurf({{1000, 19}});
  betriebe::RechnungsartSetzen(u.k.repo, dp, "down_payment");
  u.k.repo.Finalize(dp, 1);
  const int64_t schluss = u.k.entwurf({{3000, 19}});
  betriebe::DeductDownPayments(u.k.repo, schluss, {dp});
  std::string seite = u.chef.get(u.pfad(dp, "")).body;
  EXPECT_FALSE(enthaelt(seite, "form=\"beleg-storno\">Stornieren</button>")) << seite;
  EXPECT_TRUE(enthaelt(seite, "id=\"beleg-storno-gesperrt\">Im Entwurf einer Schlussrechnung zum Abzug vorgesehen"))
      << seite;
  // Posts the form although the page offers no button: the handler has to refuse by itself, not
  // rely on the page.
  u.chef.postForm(u.pfad(dp, "cancel"));
  EXPECT_EQ(u.meldung(),
            "error: die Anzahlungsrechnung wurde bereits in einer Schlussrechnung verrechnet und kann nicht storniert "
            "werden");
  u.k.repo.DeleteDocument(schluss);
  seite = u.chef.get(u.pfad(dp, "")).body;
  EXPECT_TRUE(enthaelt(seite, "form=\"beleg-storno\">Stornieren</button>"));
  EXPECT_FALSE(enthaelt(seite, "id=\"beleg-storno-gesperrt\""));
}

TEST(Storno, ShopBestellungWirdZurStornomeldungVorgemerkt) {
  BelegBuchung u;
  const int64_t id = u.k.rechnung({{100, 19}});
  const int64_t verbindung =
      u.db.exec("INSERT INTO `shop_connections` (`betrieb_id`, `name`, `platform`, `base_url`, `is_active`) VALUES "
                "(?, 'Webshop', 'gambio', 'https://127.0.0.1:9', 1)",
                {u.k.betrieb})
          .lastInsertId;
  // The order is tied to the invoice by document_id; this link is how the cancellation finds the
  // order number and shop name for its message.
  u.db.exec("INSERT INTO `shop_orders` (`shop_connection_id`, `external_id`, `external_number`, `order_date`, "
            "`document_id`, `shop_push_message`) VALUES (?, 'e1', 'B-17', '2026-06-01 10:00:00', ?, 'alt')",
            {verbindung, id});
  // The background report that the page starts finds no shop on loopback
  // and keeps the request for the next run.
  Antwort a = u.chef.postForm(u.pfad(id, "cancel"));
  EXPECT_EQ(a.status, 303);
  const std::string m = u.meldung();
  EXPECT_NE(m.find(" Die Bestellung B-17 (Webshop) wird im Shop storniert."), std::string::npos) << m;
  // Requested but not yet pushed is the state of a report still to be made, and it must remain
  // after the failed attempt.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `shop_orders` WHERE `shop_cancel_requested_at` IS NOT NULL AND "
                   "`shop_cancel_pushed_at` IS NULL"),
            1);
}

TEST(Storno, EntwurfWirdGeloeschtUndFinaleRechnungNicht) {
  BelegBuchung u;
  const int64_t entwurf = u.k.entwurf({{100, 19}});
  // Cancelling a draft deletes it instead of creating a cancellation invoice. Its page is gone
  // afterwards, so the redirect leads to the list.
  Antwort a = u.chef.postForm(u.pfad(entwurf, "cancel"));
  EXPECT_EQ(a.location(), "/betriebe/invoices");
  EXPECT_EQ(u.meldung(), "success: Entwurf gelöscht.");
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `documents` WHERE `id` = ?", {entwurf}), 0);
  // The audit entry outlives the document row it refers to.
  EXPECT_EQ(u.audit(entwurf).front().rfind("delete_draft|", 0), 0u);

  const int64_t lieferschein = betriebe::testbasis::neuerBeleg(u.db, u.k.betrieb, "delivery_note", "E-LS-1");
  const int64_t final = u.k.rechnung({{100, 19}});
  struct Fall {
    int64_t id;
    std::string ziel, meldung;
  } faelle[] = {
      {lieferschein, "/betriebe/delivery-notes", "success: Entwurf gelöscht."},
      {final, u.pfad(final, ""), "error: Finalisierte Rechnungen können nicht gelöscht werden – nur storniert."},
  };
  // The target depends on document and outcome: a deleted delivery note leads to the list of its
  // own type, a refused invoice back to its page.
  for (const auto& f : faelle) {
    a = u.chef.postForm(u.pfad(f.id, "delete"));
    EXPECT_EQ(a.location(), f.ziel);
    EXPECT_EQ(u.meldung(), f.meldung);
  }
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `documents` WHERE `id` = ?", {lieferschein}), 0);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `documents` WHERE `id` = ?", {final}), 1);
  // Without the form token nothing is deleted.
  const int64_t noch = u.k.entwurf({{1, 19}});
  // post sends the bare request, unlike postForm. The row count after it matters as much as the
  // 403.
  EXPECT_EQ(u.chef.post(u.pfad(noch, "delete"), "").status, 403);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `documents` WHERE `id` = ?", {noch}), 1);
}

TEST(Storno, AbrechnungsgutschriftBleibtAufIhrerSeite) {
  BelegBuchung u;
  const int64_t id = betriebe::testbasis::neuerBeleg(u.db, u.k.betrieb, "self_billing", "AG-2026-1");
  u.db.exec("UPDATE `documents` SET `is_locked` = 1, `status` = 'open' WHERE `id` = ?", {id});
  Antwort a = u.chef.postForm(u.pfad(id, "cancel"), "reason=Doppelt+erfasst");
  EXPECT_EQ(a.location(), "/betriebe/self-billing/" + std::to_string(id));
  EXPECT_EQ(u.meldung(), "success: Abrechnungsgutschrift AG-2026-1 storniert – Aufwand, Vorsteuer und "
                         "Verbindlichkeit wurden gegengebucht.");
  EXPECT_EQ(u.k.status(id), "cancelled");
  // Nothing follows the bar: unlike an invoice's cancellation, this entry carries neither a reason
  // nor a document id.
  EXPECT_EQ(u.audit(id).back(), "cancel|");
  // Cancelled once, refused the second time on the same page.
  a = u.chef.postForm(u.pfad(id, "cancel"));
  EXPECT_EQ(a.location(), "/betriebe/self-billing/" + std::to_string(id));
  EXPECT_EQ(u.meldung(), "error: diese Rechnung ist bereits storniert");
}

TEST(Storno, AbschreibungBuchtUndSagtWasMitDerSteuerGeschah) {
  BelegBuchung u;
  const int64_t normal = u.k.rechnung({{100, 19}});
  const int64_t rc = u.k.rechnung({{100, 0}}, "reverse_charge");
  struct Fall {
    int64_t id;
    std::string form, meldung;
  } faelle[] = {
      // A reason longer than its column books nothing; one at the limit is kept whole.
      {normal, "write_off_date=2026-05-04&write_off_reason=" + std::string(256, 'x'),
       "error: Grund: höchstens 255 Zeichen"},
      {normal, "write_off_date=2026-05-04&write_off_reason=Insolvenz",
       "success: Forderung über 119,00 € als uneinbringlich ausgebucht – davon 19,00 € Umsatzsteuer nach § 17 UStG "
       "berichtigt."},
      {rc, "write_off_date=kein-datum&write_off_reason=" + std::string(255, 'x'),
       "success: Forderung über 100,00 € als uneinbringlich ausgebucht. Eine Umsatzsteuerkorrektur war nicht "
       "erforderlich."},
      {normal, "", "error: diese Rechnung wurde bereits als uneinbringlich ausgebucht"},
  };
  // The order of the cases matters, as three share one invoice: the refused 256 characters must
  // leave it open for the second case, and the last is refused because the second has written it
  // off.
  for (const auto& f : faelle) {
    Antwort a = u.chef.postForm(u.pfad(f.id, "write-off"), f.form);
    EXPECT_EQ(a.location(), u.pfad(f.id, ""));
    EXPECT_EQ(u.meldung(), f.meldung);
  }
  EXPECT_EQ(u.k.status(normal), "written_off");
  EXPECT_EQ(u.feld(normal, "write_off_reason"), "Insolvenz");
  EXPECT_EQ(u.feld(rc, "write_off_reason"), std::string(255, 'x'));
  // Both receivables, 119.00 and 100.00, are off the account.
  EXPECT_EQ(fzCent(u.k.saldo("1400")), 0);
  // The invalid date books on today.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bookings` WHERE `booking_date` = ? AND `debit_account_id` <> ?",
                   {stornoHeute(), u.k.konto("1400")}),
            1);
  const auto log = u.audit(normal);
  // Cuts off the action up to the first bar; what follows is the JSON. as_double throws unless the
  // amounts were written as floating-point numbers.
  auto neu = boost::json::parse(log.back().substr(log.back().find('|') + 1)).as_object();
  EXPECT_EQ(fzCent(neu.at("open").as_double()), 11900);
  EXPECT_EQ(fzCent(neu.at("vat").as_double()), 1900);
  // One write-off makes two bookings here, one of them the tax row looked up below.
  EXPECT_EQ(neu.at("bookings").as_array().size(), 2u);

  // The customer pays after all: the write-off's tax row, reversed on the
  // booking page, takes back the whole write-off and reopens the invoice.
  const int64_t ust = u.zahl("SELECT `id` FROM `bookings` WHERE `source_type` = 'invoice_write_off_vat' AND "
                             "`source_id` = ?",
                             {normal});
  const std::string seite = "/finance/bookings/" + std::to_string(ust);
  EXPECT_NE(u.chef.get(seite).body.find("Jetzt stornieren"), std::string::npos);
  Antwort s = u.chef.postForm(seite + "/cancel", "cancel_reason=Zahlung%20angek%C3%BCndigt");
  EXPECT_EQ(s.status, 303);
  EXPECT_EQ(u.meldung(), "success: Stornobuchung vom " + fmtde::Date(stornoHeute()) +
                             " wurde erzeugt. Beide Buchungen bleiben für die Saldenbildung erhalten und sind "
                             "wechselseitig verknüpft. Die Ausbuchung der Rechnung " +
                             u.feld(normal, "document_number") +
                             " ist mit allen ihren Buchungen storniert; die Rechnung ist wieder „überfällig“ (offen "
                             "119,00 €).");
  // The reopened invoice comes back as overdue, with the full 119.00 outstanding.
  EXPECT_EQ(u.k.status(normal), "overdue");
  EXPECT_EQ(fzCent(u.k.saldo("1400")), 11900);  // the reverse-charge one stays written off
  // Credits count as negative: the 19.00 of tax is owed again. The reverse-charge invoice carries
  // no tax and adds nothing here.
  EXPECT_EQ(fzCent(u.k.saldo("1776")), -1900);
}

}  // namespace
}  // namespace kh::web
