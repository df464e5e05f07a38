/*
 * Drives the bulk routes for invoices and self-billing through a signed-in test browser and checks
 * each answer against the database. A test sets up its documents in a BelegBasis, posts a form
 * with repeated document_ids, then compares status, redirect and flash text with the columns and
 * audit entries left behind. Print and ZIP output is written to disk and read back with command
 * line tools such as qpdf, pdftotext and zipinfo. Cases within a test build on each other:
 * documents finalised or marked by an earlier request are the starting point of the next one, so
 * their order matters.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "uploadpath/uploadpath.h"
#include "web/belege/ausgabe.h"
#include "web/belege/beleg_testbasis.h"
#include "web/belege/finalisieren.h"
#include "common/strings.h"
#include "testutil/testutil.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::ausfuehren;
using testbasis::BelegBasis;
using testbasis::flashText;

// Builds the repeated form field for a selection: {3, 5} gives "&document_ids=3&document_ids=5".
// The leading ampersand lets it follow another field directly; where the ids open the body, the
// caller cuts it off with substr(1), which would throw for an empty list. Duplicates and order are
// kept, so a test can send the same id twice.
std::string ids(std::initializer_list<int64_t> l) {
  std::string out;
  for (int64_t id : l) out += "&document_ids=" + std::to_string(id);
  return out;
}

TEST(Stapel, FinalisierenLoeschenUndUnbekannt) {
  BelegBasis u;
  u.buchhaltung();
  // Four drafts that differ in one respect: a and b belong to the own business, fremd to another
  // one, and gs is of the self-billing family. The expected counts below follow from this split.
  const int64_t a = u.beleg("invoice", "E-1", false), b = u.beleg("invoice", "E-2", false);
  const int64_t fremd = u.beleg("invoice", "E-3", false, u.fremd);
  const int64_t gs = u.beleg("self_billing", "E-4", false);
  // One request with the redirect target and flash text it must lead to.
  struct Fall {
    std::string body;
    std::string ziel;
    std::string flash;
  } faelle[] = {
      // An unknown action changes nothing; a selection of nothing usable asks for one.
      {"bulk_action=archive" + ids({a}), "/betriebe/invoices", "error: Unbekannte Sammelaktion."},
      {"bulk_action=finalize_drafts&document_ids=x" + ids({gs}), "/betriebe/invoices",
       "warning: Bitte mindestens einen Beleg auswählen."},
      // The same id twice acts once; another business's draft and the
      // self-billing draft outside the family stay untouched.
      {"bulk_action=finalize_drafts" + ids({a, a, b, fremd, gs}), "/betriebe/invoices",
       "success: 2 finalisiert, 1 übersprungen."},
      // Mailing goes through the one-click mail, which reports what it
      // could not send: another business's invoice is skipped, the final
      // invoice stays unsent while mail is switched off.
      {"bulk_action=send_email" + ids({a, fremd}), "/betriebe/invoices",
       "warning: 0 Rechnung(en) per E-Mail versendet, 2 übersprungen. Hinweise: R2026-001: E-Mail-Versand ist nicht "
       "aktiviert"},
  };
  // The order of the cases is part of the test. The third finalises a, which is why the mail case
  // can name it R2026-001. Of the distinct ids a, b, fremd and gs that third case reports two
  // finalised and one skipped: fremd counts as skipped, while gs drops out of the selection
  // beforehand, as the second case shows with gs alone.
  for (const auto& f : faelle) {
    Antwort x = u.chef.postForm("/betriebe/invoices/bulk", f.body);
    ASSERT_EQ(x.status, 303) << f.body << x.body;
    EXPECT_EQ(x.location(), f.ziel);
    // Read after each request, so that a message belongs to the case that caused it.
    EXPECT_EQ(flashText(u.chef), f.flash) << f.body;
  }
  // The flash text only claims a result; the rows show it. Both own drafts are locked, the other
  // two are as they were.
  for (auto [id, gesperrt] : {std::pair{a, "1"}, {b, "1"}, {fremd, "0"}, {gs, "0"}})
    EXPECT_EQ(u.feld(id, "is_locked"), gesperrt) << id;
  // Two entries for two finalised drafts: the repeated id of a must not log a second time, and
  // skipped documents leave none.
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'finalize'").get<int64_t>(0), 2);

  // From the offer list: drafts go, a final offer counts as skipped.
  const int64_t entwurf = u.beleg("offer", "E-2026-0009", false), fest = u.beleg("offer", "AN-2026-9", false);
  // Makes the offer final directly in the table, without running the finalising code, because only
  // the lock and the status matter to the deletion.
  u.db.exec("UPDATE `documents` SET `is_locked` = 1, `status` = 'open' WHERE `id` = ?", {fest});
  Antwort x = u.chef.postForm("/betriebe/invoices/bulk", "bulk_action=delete_drafts&list_action=offers" + ids({entwurf, fest}));
  ASSERT_EQ(x.status, 303);
  // The route is the invoice one, but list_action=offers sends the user back to the list the
  // selection came from.
  EXPECT_EQ(x.location(), "/betriebe/offers");
  EXPECT_EQ(flashText(u.chef),
            "success: 1 Entwurf/Entwürfe gelöscht. 1 übersprungen (bereits finalisiert oder nicht löschbar).");
  // One of the two ids is left, the final offer.
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `documents` WHERE `id` IN (?, ?)", {entwurf, fest}).get<int64_t>(0), 1);

  // The self-billing route keeps to its own family and list; the check
  // before finalising holds back a credit note without its required data.
  x = u.chef.postForm("/betriebe/self-billing/bulk", "bulk_action=finalize_drafts&list_action=offers" + ids({gs, a}));
  // The body asked for list_action=offers, which this route does not follow.
  EXPECT_EQ(x.location(), "/betriebe/self-billing");
  // One skipped, not two: gs is held back by the check, whereas the invoice a is outside this
  // family and is not counted at all.
  EXPECT_EQ(flashText(u.chef),
            "warning: 0 finalisiert, 1 übersprungen. Wegen fehlender Pflichtangaben nicht finalisiert: Entwurf 4 – "
            "Details beim einzelnen Finalisieren.");
  EXPECT_EQ(u.feld(gs, "is_locked"), "0");
  // A wrong token has to end in 403 instead of the usual 303 redirect with a flash message.
  EXPECT_EQ(u.chef.post("/betriebe/invoices/bulk", "csrf_token=falsch&bulk_action=delete_drafts" + ids({b})).status,
            403);
}

TEST(Stapel, SammeldruckMitLeerseitenUndNurFinaleGedruckt) {
  BelegBasis u;
  const int64_t entwurf = u.beleg("invoice", "E-0001", false), fest = u.beleg("invoice", "RE-0002", true);
  const int64_t fremd = u.beleg("invoice", "RE-F", true, u.fremd);
  const int64_t anzahlung = u.beleg("invoice", "AZ-0001", true);
  // Links the down payment to the final invoice, so that its printed page has a deduction line to
  // look for.
  u.db.exec("INSERT INTO `document_down_payments` (`final_document_id`, `down_payment_document_id`, `net_amount`, "
            "`vat_amount`, `vat_rate`) VALUES (?, ?, 100, 19, 19)",
            {fest, anzahlung});
  // Two of the three selected documents are printable, with one page each. Without duplex that
  // makes 2 pages. With duplex a blank page follows the first document so that the next one starts
  // on a new sheet: 1 + 1 + 1 = 3.
  for (auto [duplex, seiten] : {std::pair{1, "3"}, {0, "2"}}) {
    u.db.exec("UPDATE `betriebe` SET `pdf_duplex_print` = ?", {duplex});
    Antwort p = u.chef.postForm("/betriebe/invoices/bulk-print", ids({fest, entwurf, fremd}).substr(1));
    // Stops here on any other status, because the body would then be no PDF for the tools below.
    ASSERT_EQ(p.status, 200) << p.body;
    EXPECT_EQ(p.header.get("Content-Type"), "application/pdf");
    EXPECT_EQ(p.header.get("Cache-Control"), "no-store");
    EXPECT_TRUE(enthaelt(p.header.get("Content-Disposition"), "belege_druck_"));
    const std::string datei = u.datei("druck.pdf", p.body);
    EXPECT_EQ(trim(ausfuehren("qpdf --show-npages " + datei)), seiten) << "duplex " << duplex;
    const std::string text = ausfuehren("pdftotext " + datei + " -");
    EXPECT_TRUE(enthaelt(text, "RE-0002"));
    EXPECT_TRUE(enthaelt(text, "abzüglich Anzahlung AZ-0001")) << text;
    // The other business's invoice is left out without failing the print of the rest.
    EXPECT_FALSE(enthaelt(text, "RE-F"));
  }
  // A final document prints as it was issued: renaming the business
  // changes the draft's pages, never the final one's.
  u.db.exec("UPDATE `betriebe` SET `pdf_duplex_print` = 0");
  // The page text of the final document and of the draft, found by number.
  auto seiten = [&]() {
    Antwort p = u.chef.postForm("/betriebe/invoices/bulk-print", ids({fest, entwurf}).substr(1));
    std::pair<std::string, std::string> out;
    // pdftotext ends each page with a form feed, so the split yields one piece per page. A piece
    // naming RE-0002 goes to the final document, any other piece to the draft. Duplex is off by
    // now, so no blank pages get in between.
    for (const auto& s : split(ausfuehren("pdftotext " + u.datei("seiten.pdf", p.body) + " -"), '\f'))
      (enthaelt(s, "RE-0002") ? out.first : out.second) += s;
    return out;
  };
  const auto vorher = seiten();
  // Guards the comparison: if the draft's page were not recognised here, the later checks would
  // prove nothing about it.
  ASSERT_TRUE(enthaelt(vorher.second, "E-0001"));
  // The new city serves as the marker, since it can reach a page only through the changed business
  // record.
  u.db.exec("UPDATE `betriebe` SET `name` = 'Umbenannt AG', `legal_name` = 'Umbenannt AG', `city` = 'Kassel' "
            "WHERE `id` = ?",
            {u.a});
  const auto nachher = seiten();
  EXPECT_EQ(nachher.first, vorher.first);
  EXPECT_FALSE(enthaelt(nachher.first, "Kassel"));
  EXPECT_TRUE(enthaelt(nachher.second, "Kassel")) << nachher.second;
  // The draft has been through the same prints as the final invoice, yet only the final one gets a
  // print date.
  EXPECT_NE(u.feld(fest, "printed_at"), "");
  EXPECT_EQ(u.feld(entwurf, "printed_at"), "");
  EXPECT_EQ(u.feld(fremd, "printed_at"), "");
  // With nothing printable left the answer is a redirect with an error, not an empty PDF.
  Antwort leer = u.chef.postForm("/betriebe/invoices/bulk-print", ids({fremd}).substr(1));
  EXPECT_EQ(leer.status, 303);
  EXPECT_EQ(flashText(u.chef), "error: Keine druckbaren Belege ausgewählt.");
}

// Two businesses may issue one number in the same month: the files kept for
// the second never replace the first one's, and each document is served its
// own.
TEST(Stapel, GleicheNummerZweierBetriebeBehaeltJeDatei) {
  BelegBasis u;
  // The second business gets seller data with its own name, by which the two XML files can be told
  // apart.
  u.verkaeufer(u.fremd, "Andere Werkstatt GmbH", "rechnung@andere.example");
  const int64_t a = u.beleg("invoice", "RE-9", true), b = u.beleg("invoice", "RE-9", true, u.fremd);
  // The files are requested in the order a, b and then a again. Had b's file taken the place of
  // a's, the repeated call for a would return b's bytes.
  const std::string pdfA = finalesBelegPDF(*u.srv, a), pdfB = finalesBelegPDF(*u.srv, b);
  EXPECT_NE(u.feld(a, "pdf_path"), u.feld(b, "pdf_path"));
  EXPECT_EQ(finalesBelegPDF(*u.srv, a), pdfA);
  EXPECT_EQ(finalesBelegPDF(*u.srv, b), pdfB);
  const std::string ublA = finaleXRechnung(*u.srv, a, "ubl"), ublB = finaleXRechnung(*u.srv, b, "ubl");
  EXPECT_FALSE(enthaelt(ublA, "Andere Werkstatt GmbH"));
  EXPECT_TRUE(enthaelt(ublB, "Andere Werkstatt GmbH"));
  EXPECT_EQ(finaleXRechnung(*u.srv, a, "ubl"), ublA);

  // The copy an e-invoice download files beside the PDF: one per document,
  // and the document's own is replaced in place.
  const std::string xa = xrechnungAblegen(*u.srv, u.laden(a), ublA), xb = xrechnungAblegen(*u.srv, u.laden(b), ublB);
  EXPECT_NE(xa, xb);
  // Filing the same document again must give the same path, not another numbered name.
  EXPECT_EQ(xrechnungAblegen(*u.srv, u.laden(a), ublA), xa);
  // The stored path is resolved against the uploads directory first. The file is then compared
  // byte for byte with the XML that was filed.
  std::ifstream f(uploadpath::Resolve(u.srv->UploadsDir, xa), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()), ublA);
}

TEST(Stapel, XRechnungZipMitZaehlerBeiGleichenNamen) {
  BelegBasis u;
  // Two different numbers that become the same file name: the slash and the space both turn into
  // an underscore, giving RE_7.
  const int64_t a = u.beleg("invoice", "RE/7", true), b = u.beleg("invoice", "RE 7", true);
  const int64_t entwurf1 = u.beleg("invoice", "E-1", false), entwurf2 = u.beleg("invoice", "E-2", false);
  const int64_t fremd = u.beleg("invoice", "RE-F", true, u.fremd);
  Antwort z = u.chef.postForm("/betriebe/invoices/bulk-pdf-zip",
                              "xrechnung_syntax=cii&list_action=self_billing" + ids({a, b, fremd, entwurf1}));
  ASSERT_EQ(z.status, 200) << z.body;
  EXPECT_EQ(z.header.get("Content-Type"), "application/zip");
  // The prefix follows list_action, not the type of the documents, which are invoices here.
  EXPECT_TRUE(enthaelt(z.header.get("Content-Disposition"), "gutschriften_xrechnung_"));
  const std::string archiv = u.datei("x.zip", z.body);
  const std::string liste = ausfuehren("zipinfo -1 " + archiv);
  // Comparing the whole listing also shows that the draft and the other business's invoice are not
  // in the archive. The counter stands before the syntax suffix, hence RE_7_2_cii.
  EXPECT_EQ(liste, "xrechnung_RE_7_cii.xml\nxrechnung_RE_7_2_cii.xml\n");
  // The -o switch lets unzip overwrite without asking; a prompt would leave the test waiting for
  // input.
  ausfuehren("cd " + u.dir.file("") + " && unzip -o -q x.zip");
  // Both extracted files go through the external validator. Its error output is merged in, so that
  // a failure shows up in the text searched below.
  const std::string pruefung = ausfuehren("/work/shared/validators/einvoice-check.sh " +
                                          u.dir.file("xrechnung_RE_7_cii.xml") + " " +
                                          u.dir.file("xrechnung_RE_7_2_cii.xml") + " 2>&1");
  EXPECT_FALSE(enthaelt(pruefung, "[exit-fehler]")) << pruefung;
  // One name for both numbers: the second copy gets a free name instead of
  // replacing the first one's.
  EXPECT_EQ(u.feld(a, "xrechnung_path"), "uploads/betriebe/invoices/2026/03/xrechnung_RE_7.xml");
  EXPECT_EQ(u.feld(b, "xrechnung_path"), "uploads/betriebe/invoices/2026/03/xrechnung_RE_7_2.xml");
  EXPECT_NE(u.feld(a, "downloaded_at"), "");
  EXPECT_EQ(u.feld(fremd, "downloaded_at"), "");
  // The entry lists the four requested ids in the order they were ticked, including the two that
  // were skipped, while "files" counts the two XML files packed.
  auto audit = u.db.queryRow("SELECT `entity_id`, `new_values` FROM `audit_log` WHERE `action` = 'documents_download_zip'");
  EXPECT_EQ(audit.get<std::string>(0), std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(fremd) + "," +
                                           std::to_string(entwurf1));
  EXPECT_TRUE(enthaelt(audit.get<std::string>(1), "\"files\":2"));

  // Drafts alone yield no archive: the answer is a redirect with a warning that counts both as
  // skipped. Without a list_action it leads to the invoice list.
  Antwort nichts = u.chef.postForm("/betriebe/invoices/bulk-pdf-zip", ids({entwurf1, entwurf2}).substr(1));
  ASSERT_EQ(nichts.status, 303);
  EXPECT_EQ(nichts.location(), "/betriebe/invoices");
  EXPECT_EQ(flashText(u.chef),
            "warning: Keine herunterladbaren Belege ausgewählt – die XRechnung gibt es erst nach dem Finalisieren. 2 "
            "übersprungen.");
}

TEST(Stapel, SammelausgabenPruefenDasRechtJeBelegart) {
  BelegBasis u;
  const int64_t re = u.beleg("invoice", "RE-0001", true), an = u.beleg("offer", "AN-0001", true);
  // a role that may see the business and its offers, not its invoices
  u.benutzer("vertrieb", R"({"betriebe.view":true,"betriebe.offers":true,"betriebe.unit.)" + std::to_string(u.a) +
                             R"(":true})");
  testbasis::Browser v{u};
  ASSERT_EQ(v.anmelden("vertrieb").status, 303);
  // Selects the business for this browser, which the role may enter through its betriebe.unit
  // right.
  v.cookies[kBetriebCookie] = std::to_string(u.a);
  // One document without the right refuses the whole request, even though the offer alone would be
  // allowed. The message names just the refused number.
  for (const std::string pfad : {"/betriebe/invoices/bulk-print", "/betriebe/invoices/bulk-pdf-zip"}) {
    SCOPED_TRACE(pfad);
    Antwort x = v.postForm(pfad, ids({an, re}).substr(1));
    EXPECT_EQ(x.status, 403);
    EXPECT_TRUE(enthaelt(x.body, "Keine Berechtigung für diese Belege: RE-0001")) << x.body;
    EXPECT_FALSE(enthaelt(x.body, "AN-0001")) << x.body;
    EXPECT_NE(x.header.get("Content-Type"), "application/pdf");
    EXPECT_NE(x.header.get("Content-Type"), "application/zip");
  }
  // The refusal has to come before any marking, for the permitted offer as well, so none of these
  // columns may be filled.
  for (const char* spalte : {"printed_at", "downloaded_at", "xrechnung_path"}) {
    EXPECT_EQ(u.feld(re, spalte), "") << spalte;
    EXPECT_EQ(u.feld(an, spalte), "") << spalte;
  }
  // the offers alone the role may print
  Antwort ok = v.postForm("/betriebe/invoices/bulk-print", ids({an}).substr(1));
  EXPECT_EQ(ok.status, 200) << ok.body;
}

TEST(Stapel, BezahltUndStorniert) {
  BelegBasis u;
  u.buchhaltung();
  auto repo = betriebe::NeuesDocumentRepository(u.db, u.dir.file("uploads"));
  // Sets a main bank account for the businesses, and the manual payments below are booked to the
  // same account.
  const int64_t bank = u.db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1000'").get<int64_t>(0);
  u.db.exec("UPDATE `betriebe` SET `main_db_bank_chart_account_id` = ?", {bank});
  // Runs the real finalising step on a draft, unlike u.beleg with true, which hands back a
  // document that is already final.
  auto rechnung = [&](const std::string& nr) {
    const int64_t id = u.beleg("invoice", "E-" + nr, false);
    repo.Finalize(id, 0);
    return id;
  };
  const int64_t offen = rechnung("1"), teil = rechnung("2"), bezahlt = rechnung("3"), einzug = rechnung("4");
  const int64_t gutschrift = u.beleg("credit_note", "GS-1", true);
  // Of 1480.43 this leaves 480.43 open on teil and nothing on bezahlt. The bulk therefore pays
  // offen and teil, and skips bezahlt, the credit note and the invoice with the direct debit: 2
  // and 3.
  repo.RecordPayment(teil, "2026-03-05", 1000, bank, 0);
  repo.RecordPayment(bezahlt, "2026-03-05", 1480.43, bank, 0);
  // Its direct debit on its way (exported as another request would just
  // before the bulk reaches it): the payment refuses it, and the bulk says
  // "übersprungen" and logs no failure.
  u.db.exec("INSERT INTO `sepa_requests` (`request_type`, `source_type`, `source_id`, `account_holder`, `iban`, "
            "`amount`, `status`, `requested_date`) VALUES ('direct_debit', 'betrieb_invoice', ?, 'Müller', "
            "'DE89370400440532013000', 1480.43, 'exported', '2026-03-10')",
            {einzug});
  // Capturing starts after the setup, so the log holds what the bulk request writes.
  testutil::LogMitschnitt log;
  Antwort x = u.chef.postForm("/betriebe/invoices/bulk",
                              "bulk_action=mark_paid" + ids({offen, teil, bezahlt, gutschrift, einzug}));
  ASSERT_EQ(x.status, 303);
  EXPECT_EQ(flashText(u.chef), "success: 2 Beleg(e) als bezahlt verarbeitet, davon 2 mit Zahlungsbuchung. 3 übersprungen.");
  EXPECT_FALSE(enthaelt(log.alles(), "[FEHLER]")) << log.alles();
  EXPECT_TRUE(enthaelt(log.alles(), "übersprungen")) << log.alles();
  // Sums the payments in whole cents, which can be compared exactly: 1000 + 480.43 gives 148043.
  auto summe = [&](int64_t id) {
    return u.db.queryRow("SELECT ROUND(SUM(`amount`) * 100) FROM `payments` WHERE `document_id` = ?", {id}).get<double>(0);
  };
  EXPECT_EQ(summe(offen), 148043);
  EXPECT_EQ(summe(teil), 148043);  // exactly the open rest
  EXPECT_EQ(u.feld(teil, "status"), "paid");
  // The earlier payments on teil and bezahlt were not made by the bulk and do not count here.
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'payment_add' AND `new_values` LIKE "
                          "'%Sammelzahlung%'")
                .get<int64_t>(0),
            2);

  const int64_t entwurf = u.beleg("invoice", "E-9", false);
  // Three outcomes in one request: the invoice is cancelled, the draft is deleted, and the credit
  // note is skipped.
  x = u.chef.postForm("/betriebe/invoices/bulk", "bulk_action=cancel" + ids({offen, entwurf, gutschrift}));
  ASSERT_EQ(x.status, 303);
  EXPECT_EQ(flashText(u.chef), "success: 2 Beleg(e) storniert bzw. als Entwurf gelöscht. 1 übersprungen.");
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `documents` WHERE `id` = ?", {entwurf}).get<int64_t>(0), 0);
  EXPECT_NE(u.feld(offen, "cancelled_by_document_id"), "");
  // One entry each: cancel and create_storno come from the invoice, delete_draft from the draft.
  for (const char* aktion : {"cancel", "create_storno", "delete_draft"})
    EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `action` = ?", {aktion}).get<int64_t>(0), 1)
        << aktion;
}

}  // namespace
}  // namespace kh::web
