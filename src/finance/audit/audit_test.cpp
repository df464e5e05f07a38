/*
 * Checks the audit export from single text functions up to the finished ZIP archive. The plain
 * tests compare return values, while the parameterised fixture fills a ledger with awkward
 * bookings, receipts and invoices on SQLite or MariaDB, exports it and unpacks the result into a
 * temporary folder. Outside programs such as unzip, tidy, qpdf, pdftotext, LibreOffice, a browser
 * and Python then read the results, so the expectations do not rest on the code being tested.
 * Sums, row counts and hit counts in several tests follow from the same fixture data, so a booking
 * added there changes them all.
 */
#include "db/inliste.h"
#include "finance/audit/audit.h"

#include <gtest/gtest.h>

#include "money/money.h"

#include <boost/json.hpp>
#include <fstream>
#include <regex>
#include <set>

#include "common/strings.h"
#include "finance/audit/audit_intern.h"
#include "finance/ledger.h"
#include "finance/ledger_testbasis.h"
#include "korrektur/korrektur.h"
#include "pdfgen/testhilfe.h"
#include "settings/settings.h"
#include "testutil/testutil.h"
#include "vat/vat.h"

namespace kh::finance {
namespace {

using pdfgen::testhilfe::ausfuehren;

bool enthaelt(const std::string& s, const std::string& teil) { return s.find(teil) != std::string::npos; }

// ---- naming and text functions ----------------------------------------------------------

TEST(AuditNamen, DateienOrdnerUndLinks) {
  struct fall {
    std::string ist, soll;
  };
  // The ID shows the padding to six digits in the archive paths, and the date is the last resort
  // for a receipt that has no year and month of its own.
  auditJournalRow zeile;
  zeile.ID = 123;
  zeile.BookingDate = "2026-02-14";
  // Folder and date disagree on purpose: the 2026/03 of the stored path wins over January. The
  // name has no extension, so it takes the one of the path in small letters and becomes
  // "Scan.pdf".
  auditReceiptRef scan{"Scan", "receipts/2026/03/ab12.PDF", "", "2026-01-05", "sonstige"};
  // No year and month in the path, so the receipt's own date gives 2025/11; the empty category
  // ends up under "sonstige".
  auditReceiptRef ohneOrdner{"Kassenbon März", "alt/bon.jpg", "", "2025-11-30", ""};
  // Neither folder nor date: the booking's 2026/02 steps in, and the empty name is replaced by the
  // file name of the path. The index counts from 0 and the name from 1, hence "_3_" for index 2.
  auditReceiptRef ohneDatum{"", "alt/bon.jpg", "", "", "eingangsrechnungen"};
  const fall faelle[] = {
      {auditExportFilename(2026, 3, 3), "Rechnungspruefungs_Export_2026_M03-03.zip"},
      {auditMeta(2026, 3, 3, "2026-03-01", "2026-03-31")["Monate"], "03 bis 03"},
      {auditMeta(2026, 3, 3, "2026-03-01", "2026-03-31")["Zeitraum"], "01.03.2026 bis 31.03.2026"},
      {auditReceiptDisplayName(scan), "Scan.pdf"},
      {auditReceiptArchivePath(zeile, scan, 0), "belege/sonstige/2026/03/000123_1_Scan.pdf"},
      {auditReceiptArchivePath(zeile, ohneOrdner, 1), "belege/sonstige/2025/11/000123_2_Kassenbon_Maerz.jpg"},
      {auditReceiptArchivePath(zeile, ohneDatum, 2), "belege/eingangsrechnungen/2026/02/000123_3_bon.jpg"},
      {auditReceiptDisplayName({"", "", "", "", ""}), "beleg"},
      {auditReceiptDisplayName({"Vertrag.v2", "x/y.pdf", "", "", ""}), "Vertrag.v2"},
      {auditSafeFileName("Rechnung März 2026.pdf"), "Rechnung_Maerz_2026.pdf"},
      {auditSafeFileName("ÄÖ"), "AeOe"},
      {auditSafeFileName("Zähler 中"), "Zaehler_"},
      {auditSafeFileName(""), "beleg"},
      {auditSlug("Bäckerei Nord & Co", 7), "baeckerei-nord-co"},
      {auditSlug("Holzwerkstatt Krüger", 4), "holzwerkstatt-krueger"},
      {auditSlug("ÄÖÜ", 3), "aeoeue"},
      {auditSlug("中文", 3), "betrieb-3"},
      {auditSteuerDateiname({"3", "Bäckerei Nord"}), "3_Baeckerei_Nord"},
      {auditSteuerDateiname({"3", "wareneingang"}), "3_wareneingang"},
      {auditBuchungHref("steuern/positionen"), "../../buchungen/"},
      {auditBuchungHref("/steuern//positionen/"), "../../buchungen/"},
      {auditBuchungHref(""), "buchungen/"},
      {auditNL2BR("a <b>\nc"), "a &lt;b&gt;<br>c"},
      {auditBemerkung("   "), ""},
      {auditEsc("&'<>\""), "&amp;&#39;&lt;&gt;&#34;"},
      {auditCustomerSnapshotName("{\"name\":\" Kunde & Co \"}"), "Kunde & Co"},
      {auditCustomerSnapshotName("{\"first_name\":\"Eva\",\"last_name\":\"Groß\"}"), "Eva Groß"},
      {auditCustomerSnapshotName("kein json"), ""},
      {auditCustomerSnapshotName("{\"company_name\":\" Bau AG \",\"first_name\":\"Eva\",\"last_name\":\"Roth\"}"),
       "Bau AG"},
      {join(nonEmptyAudit({"a", " ", "", "b "}), "|"), "a|b "},
      {auditUTF8("ok \xff!"), "ok \xEF\xBF\xBD!"},
  };
  // The table also fixes the fallbacks: an empty file name becomes "beleg", a business name
  // without a usable letter becomes "betrieb-3" from its ID. Links back to the bookings go up one
  // "../" for each folder, and doubled or outer slashes do not count as folders.
  for (const auto& f : faelle) EXPECT_EQ(f.ist, f.soll);
  EXPECT_EQ(auditMonthNav({}), "");
}

// Walks through the three states a journal row can have and, for two of them, through the HTML
// made from the status.
TEST(AuditStatus, StornoStorniertAktiv) {
  auditJournalRow storno;
  storno.IsStorno = true;
  // A reversal carries both the flag and the number of its counterpart. The flag has to decide
  // first, or this row would read as a cancelled booking.
  storno.CancelBookingID = 4;
  storno.OriginalBookingNumber = "BU-2026-0000012";
  auto s = auditJournalStatus(storno);
  EXPECT_EQ(s.Label, "Storno");
  EXPECT_EQ(s.Note, "Gegenbuchung zu einer stornierten Buchung (BU-2026-0000012)");
  auto [chip, note] = auditStatusHTML(s);
  EXPECT_EQ(chip, "<span class=\"status-chip badge-storno\">Storno</span>");
  EXPECT_EQ(note, "<span class=\"small status-note badge-storno\">Gegenbuchung zu einer stornierten Buchung "
                  "(BU-2026-0000012)</span>");

  // Only the reference is set, with no booking number of the counterpart: the note then ends
  // without the bracket that the reversal above has.
  auditJournalRow storniert;
  storniert.CancelBookingID = 9;
  s = auditJournalStatus(storniert);
  EXPECT_EQ(s.RowClass, "row-cancelled");
  EXPECT_EQ(s.Note, "Diese Buchung wurde storniert");
  EXPECT_EQ(s.Text, "Storniert");

  // A row with default values is an active booking. It gets muted text instead of a chip, and an
  // empty note leaves no empty element behind.
  s = auditJournalStatus(auditJournalRow{});
  EXPECT_EQ(s.Text, "Aktiv");
  EXPECT_EQ(auditStatusHTML(s).first, "<span class=\"muted\">Aktiv</span>");
  EXPECT_EQ(auditStatusHTML(s).second, "");
}

// The title and the values of the table are escaped, while the body is passed through as ready
// HTML. Callers must therefore escape what they put into the body.
TEST(AuditLayout, TitelMetadatenUndStil) {
  // The entries are deliberately out of order, one has an empty value and one a key the layout
  // does not place itself. The empty one must vanish, the unknown one must come last although it
  // is listed first.
  auditMetaTable m{{"Zusatz", "z"}, {"Jahr", "2026"}, {"Monat", ""}, {"Buchung", "B<1>"}, {"Erstellt am", "x"}};
  std::string s = auditHTMLLayout("A & <B>", "<p>roh</p>", m);
  EXPECT_TRUE(enthaelt(s, "<title>A &amp; &lt;B&gt;</title>"));
  EXPECT_TRUE(enthaelt(s, "<h1>A &amp; &lt;B&gt;</h1>"));
  EXPECT_TRUE(enthaelt(s, "<p>roh</p>"));
  EXPECT_FALSE(enthaelt(s, "<b>Monat:</b>"));
  auto jahr = s.find("<b>Jahr:</b>"), erstellt = s.find("<b>Erstellt am:</b>"), buchung = s.find("<b>Buchung:</b> B&lt;1&gt;"),
       zusatz = s.find("<b>Zusatz:</b>");
  // Checking the last position is enough: a label that is not found has the largest possible
  // position and so breaks one of the comparisons that follow.
  ASSERT_NE(zusatz, std::string::npos);
  EXPECT_LT(jahr, erstellt);
  EXPECT_LT(erstellt, buchung);
  EXPECT_LT(buchung, zusatz);
  for (const char* k : {".header", ".eyebrow", ".meta-sep", ".lead", ".grid", ".card-header", ".table-wrap",
                        ".row-storno", ".row-cancelled", ".status-chip", ".badge-danger", ".badge-cancelled",
                        ".badge-success", ".text-end", ".pill-link", ".kpi", ".panel-note", ".status-note",
                        ".list-links", ".search-input", ".journal-table", ".satz-pfeil", ".feldraster", ".feld-block",
                        ".fuss"})
    EXPECT_TRUE(enthaelt(auditStyleSheet(), k)) << k;
}

// Takes each threshold from both sides: 70 and 71 characters of text, 24 and 25 of paper numbers.
// Three links give 1.5 + 12.6 = 14.1; six would give 26.7 and are capped at 18.
TEST(AuditPDF, Zeilenhoehe) {
  struct fall {
    std::size_t beschreibung, papier, links;
    double hoehe;
  };
  const fall faelle[] = {{70, 0, 0, 10}, {71, 0, 0, 13.5}, {10, 25, 0, 13.5}, {10, 24, 1, 10},
                         {10, 0, 3, 14.1}, {10, 0, 6, 18}};
  for (const auto& f : faelle) {
    auditJournalRow r;
    r.PaperReceiptNumbers = std::string(f.papier, '7');
    // Umlauts count as one character each.
    std::string text;
    // "ä" takes two bytes in UTF-8, so 70 of them are 140 bytes; a count of bytes would make the
    // first case 13.5 instead of 10.
    for (std::size_t i = 0; i < f.beschreibung; ++i) text += "ä";
    EXPECT_DOUBLE_EQ(auditPDFRowHeight(r, text, f.links), f.hoehe) << f.beschreibung << "/" << f.papier << "/" << f.links;
  }
}

// A row goes to a new page only when it would pass 200 mm with a millimetre
// of room: the rows before it are chosen so that it starts at 189 or 190 mm
// (heading to 36.5 mm, month bar of 7 mm, rows of 10, 13.5 and 18 mm).
TEST(AuditPDF, ZeileAbHundertneunzigMillimeternAufNeueSeite) {
  // How many rows of each height go before the row in question, where that row then starts, and
  // how many pages must come out.
  struct fall {
    int zeilen10, zeilen13, zeilen18;
    double start;
    int seiten;
  };
  // First case: 43.5 + 18 + 5 * 13.5 + 6 * 10 = 189, and the next row still fits. Second case:
  // 43.5 + 2 * 18 + 3 * 13.5 + 7 * 10 = 190, and it does not.
  const fall faelle[] = {{6, 5, 1, 189, 1}, {7, 3, 2, 190, 2}};
  for (const auto& f : faelle) {
    std::vector<auditJournalRow> rows;
    auditReceiptLinks links;
    double y = 43.5;
    // Adds a row and moves y on as the PDF builder moves its cursor. IDs count from 1, so the
    // number of the last booking equals the number of rows, which the text check at the end uses.
    // All rows share one day, so only one month bar is drawn.
    auto zeile = [&](std::size_t zeichen, std::size_t belege) {
      auditJournalRow r;
      r.ID = int64_t(rows.size()) + 1;
      r.BookingNumber = "B-" + std::to_string(r.ID);
      r.BookingDate = "2026-01-05";
      r.Description = std::string(zeichen, 'a');
      for (std::size_t i = 0; i < belege; ++i)
        links[r.ID].push_back({"../belege/b" + std::to_string(i) + ".pdf", "b" + std::to_string(i) + ".pdf"});
      y += auditPDFRowHeight(r, r.Description, belege);
      rows.push_back(r);
    };
    for (int i = 0; i < f.zeilen18; ++i) zeile(10, 6);
    for (int i = 0; i < f.zeilen13; ++i) zeile(71, 0);
    for (int i = 0; i < f.zeilen10; ++i) zeile(70, 0);
    // Stops the case if the heights no longer add up to the intended start. Without this a changed
    // row height would let the page count test some other position unnoticed.
    ASSERT_DOUBLE_EQ(y, f.start);
    zeile(70, 0);  // the row the check is about: 10 mm
    testutil::TempDir tmp;
    const std::string pdf = tmp.file("journal.pdf");
    auditBuildJournalPDF(2026, rows, links, pdf);
    const std::string info = ausfuehren("pdfinfo " + pdf).second;
    EXPECT_TRUE(std::regex_search(info, std::regex("Pages:\\s+" + std::to_string(f.seiten) + "\\n"))) << f.start << "\n" << info;
    const std::string text = ausfuehren("pdftotext -layout " + pdf + " -").second;
    // The total after the slash shows that the placeholder for the number of pages was replaced,
    // and the check after it that the last row was really drawn.
    EXPECT_TRUE(enthaelt(text, "Seite 1/" + std::to_string(f.seiten))) << text;
    EXPECT_TRUE(enthaelt(text, "B-" + std::to_string(rows.size()))) << text;
  }
}

// ---- the whole archive on a fixture ---------------------------------------------------------

std::string sha(const std::string& s) { return sha256Hex(s); }

// The parameter chooses the database: true is MariaDB, false SQLite. SetUp runs before each test,
// so every test has its own ledger and uploads folder and may change or destroy them freely.
class AuditExport : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      KH_REQUIRE_MARIADB(srv);
      (void)srv;
    }
    l = std::make_unique<testbasis::Ledger>(GetParam(), false);
    uploads = tmp.path() / "uploads";
    std::filesystem::create_directories(uploads);
    // Comes last because it writes into both the ledger and the uploads folder.
    anlegen();
  }

  // Puts a file below the uploads folder. The relative path is the same text the database rows
  // carry, so leaving out this call is how a missing file is staged.
  void datei(const std::string& rel, const std::string& inhalt) {
    auto p = uploads / rel;
    std::filesystem::create_directories(p.parent_path());
    testutil::writeFile(p, inhalt);
  }
  // Creates an account and returns its ID, looked up again by its number.
  int64_t konto(const std::string& nr, const std::string& name, const std::string& typ) {
    l->db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES (?, ?, ?)",
               {nr, name, typ});
    return l->konto(nr);
  }
  // Inserts a booking for the first business and returns its ID. Further columns come in two
  // matching parts: the values in extra and their names in spalten, starting with a comma, for
  // example {1} with ", `is_cancelled`". Number and order must agree. betriebA has to be set
  // before the first call.
  int64_t buchung(const std::string& nr, const std::string& datum, const std::string& text, int64_t soll, int64_t haben,
                  double betrag, db::Params extra = {}, const std::string& spalten = "") {
    db::Params p{nr, datum, text, soll, haben, betrag, betriebA};
    for (auto& v : extra) p.push_back(v);
    std::string q = "INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
                    "`credit_account_id`, `amount`, `betrieb_id`, `fiscal_year_id`" +
                    spalten + ") VALUES (?, ?, ?, ?, ?, ?, ?, (SELECT MIN(`id`) FROM `fiscal_years`)";
    // The placeholders for the further values go behind the subselect for the fiscal year, just as
    // their columns follow `fiscal_year_id`.
    if (!extra.empty()) q += ", " + db::platzhalter(extra.size());
    return l->db.exec(q + ")", p).lastInsertId;
  }
  // An empty hash or paper number is stored as NULL. A number made of blanks is not empty here and
  // reaches the table as it is, which one of the receipts below makes use of.
  int64_t beleg(int64_t booking, const std::string& name, const std::string& pfad, const std::string& hash,
                const std::string& papier, const std::string& am) {
    return l->db
        .exec("INSERT INTO `receipts` (`booking_id`, `file_name`, `file_path`, `file_hash`, `paper_receipt_number`, "
              "`created_at`, `file_type`, `file_size`) VALUES (?, ?, ?, ?, ?, ?, 'application/pdf', 1)",
              {booking, name, pfad, hash.empty() ? db::Value() : db::Value(hash), papier.empty() ? db::Value() : db::Value(papier),
               am})
        .lastInsertId;
  }

  // The data for all fixture tests. Each booking stages one case, and the sums expected later are
  // worked out from these amounts. Businesses and accounts come first, because the bookings need
  // their IDs.
  void anlegen() {
    auto& db = l->db;
    betriebA = l->betrieb("a");
    betriebB = l->betrieb("b");
    db.exec("UPDATE `betriebe` SET `name` = 'Bäckerei Nord & Co' WHERE `id` = ?", {betriebA});
    // A name of umlauts alone: it must give a usable file name and sort behind "Zeta Handel". This
    // business has no invoices, so it gets tax pages but no page of its own.
    db.exec("UPDATE `betriebe` SET `name` = 'ÄÖÜ' WHERE `id` = ?", {betriebB});
    betriebC = db.exec("INSERT INTO `betriebe` (`slug`, `name`) VALUES ('c', 'Zeta Handel')").lastInsertId;
    bank = l->konto("1200");
    erloes = konto("8999", "Erlöse Test", "revenue");
    erloes2 = konto("8998", "Erlöse Rechnungen", "revenue");
    aufwand = konto("4999", "Aufwand <Test>", "expense");
    forderung = konto("1401", "Forderungen Test", "asset");
    verbindlich = konto("1601", "Verbindlichkeiten Test", "liability");
    kst = db.exec("INSERT INTO `cost_centers` (`number`, `name`) VALUES ('KST7', 'Filiale Süd')").lastInsertId;

    // The text holds a script, an ampersand and quotation marks, which must come out as text in
    // each kind of page. If the script ever ran, it would set a mark on the window that the
    // browser test looks for. The line break in the note must become a <br>.
    b1 = buchung("BU-1", "2026-01-10", "Verkauf <script>window.__pwned=true</script> & \"Zitat\"", bank, erloes, 1000,
                 {kst, "Notiz\nzweite Zeile"}, ", `cost_center_id`, `notes`");
    // The receipt of a January booking lies in a March folder, so the archive path shows that the
    // folder is taken from the stored path.
    datei("receipts/2026/03/ab12.PDF", "scan-inhalt");
    beleg(b1, "Scan", "receipts/2026/03/ab12.PDF", toUpper(sha("scan-inhalt")), "", "2026-01-10 09:00:00");

    // Revenue on the debit side: the 100 has to be taken off the 1000 of the first booking.
    b2 = buchung("BU-2", "2026-01-15", "Gutschrift", erloes, bank, 100);
    // This file is never written and so becomes a finding. It still takes number 1 of the booking,
    // which is why the next receipt is called "_2_" in the archive.
    beleg(b2, "fehlt.pdf", "receipts/2026/01/fehlt.pdf", "", "17", "2026-01-15 09:00:00");
    datei("receipts/2026/01/zwei.pdf", "zwei");
    beleg(b2, "Zweiter Beleg.pdf", "receipts/2026/01/zwei.pdf", "", "18", "2026-01-15 09:01:00");
    // Neither a file nor a real paper number: this receipt must give no finding and no empty entry
    // beside "17, 18".
    beleg(b2, "Leer", "", "", "  ", "2026-01-15 09:02:00");

    b3 = buchung("BU-3", "2026-02-03", "Einkauf", aufwand, bank, 200);
    // The stored hash is that of other content, so the file counts as changed. It is reported and
    // still copied into the archive.
    datei("receipts/2026/02/geaendert.pdf", "nachher");
    beleg(b3, "geaendert.pdf", "receipts/2026/02/geaendert.pdf", sha("vorher"), "", "2026-02-03 10:00:00");
    // The file exists, but outside the uploads folder and under an absolute path. The export has
    // to report it as missing and must not pack it.
    fremd = tmp.path() / "ausserhalb" / "fremd-geheim.pdf";
    std::filesystem::create_directories(fremd.parent_path());
    testutil::writeFile(fremd, "geheim");
    beleg(b3, "fremd.pdf", fremd.string(), "", "", "2026-02-03 10:01:00");

    // A booking and its reversal cancel each other out, so neither moves the sum of the expense
    // account.
    b4 = buchung("BU-4", "2026-02-05", "Wird storniert", aufwand, bank, 50);
    b5 = buchung("BU-5", "2026-02-06", "Storno BU-4", bank, aufwand, 50, {1, b4, "booking_storno", b4},
                 ", `is_storno`, `cancel_booking_id`, `source_type`, `source_id`");
    // The two bookings point at each other. The first can only get its reference once the second
    // exists and has an ID.
    db.exec("UPDATE `bookings` SET `cancel_booking_id` = ? WHERE `id` = ?", {b5, b4});
    // A cancelled booking with a large amount: it still counts as a row of the journal, but its
    // 5000 would stand out at once in any sum that took it in.
    buchung("BU-X", "2026-02-10", "Abgebrochen", bank, erloes, 5000, {1}, ", `is_cancelled`");

    datei("documents/2026/03/re1.pdf", "%PDF-re1");
    datei("documents/2026/03/re1.xml", "<xml/>");
    // One invoice with a PDF and an XML file. Its own posting and that of its payment both lead to
    // it, so the archive is tempted to pack the same files more than once.
    doc = db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
                  "`status`, `pdf_path`, `xrechnung_path`, `subtotal_net`, `tax_total`, `total_gross`, "
                  "`paid_amount`, `customer_snapshot`) VALUES (?, 'invoice', 'RE/2026/001', '2026-03-02', 'paid', "
                  "'documents/2026/03/re1.pdf', 'documents/2026/03/re1.xml', 100, 19, 119, 119, ?)",
                  {betriebA, "{\"name\":\"Kunde & Co\"}"})
              .lastInsertId;
    b6 = buchung("BU-6", "2026-03-02", "Rechnung RE/2026/001", forderung, erloes2, 119, {"invoice", doc},
                 ", `source_type`, `source_id`");
    int64_t zahlung = db.exec("INSERT INTO `payments` (`document_id`, `payment_date`, `amount`, `method`) VALUES (?, "
                              "'2026-03-03', 119, 'bank')",
                              {doc})
                          .lastInsertId;
    // The source here is the payment and not the invoice; the receipt has to be found through the
    // payment's document.
    b7 = buchung("BU-7", "2026-03-03", "Zahlung RE/2026/001", bank, forderung, 119, {"invoice_payment", zahlung},
                 ", `source_type`, `source_id`");
    datei("incoming/2026/03/er.pdf", "%PDF-er");
    datei("incoming/2026/03/er.xml", "<er/>");
    // The invoice belongs to the third business, although the posting made by buchung stands under
    // the first. Its page must appear under the third.
    eingang = db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
                      "`total_net`, `total_tax`, `total_gross`, `status`, `pdf_path`, `xml_path`, `source_format`) VALUES (?, "
                      "'Lieferant <GmbH>', 'ER-9', '2026-03-04', 30, 0, 30, 'booked', 'incoming/2026/03/er.pdf', "
                      "'incoming/2026/03/er.xml', 'pdf')",
                      {betriebC})
                  .lastInsertId;
    b8 = buchung("BU-8", "2026-03-04", "Eingangsrechnung ER-9", aufwand, verbindlich, 30,
                 {"incoming_invoice", eingang}, ", `source_type`, `source_id`");

    datei("assets/rechnung-42.pdf", "%PDF-anlage");
    // The fixed ID makes the archive name predictable: 42 becomes "000042", followed by the
    // invoice name with its umlaut and blanks replaced.
    db.exec("INSERT INTO `assets` (`id`, `inventory_number`, `name`, `acquisition_date`, `acquisition_cost`, "
            "`useful_life_years`, `depreciation_method`, `residual_value`, `current_book_value`, `status`, "
            "`invoice_path`, `invoice_name`, `report_key`, `betrieb_id`) VALUES (42, 'INV-42', 'Ofen', '2026-01-02', "
            "1200, 5, 'degressive', 0, 1200, 'active', 'assets/rechnung-42.pdf', 'Rechnung März 2026.pdf', "
            "'fixed_equipment', ?)",
            {betriebA});
    // Its invoice path leads to the file outside the uploads folder as well, so the ban on foreign
    // files is also tested for assets.
    db.exec("INSERT INTO `assets` (`inventory_number`, `name`, `acquisition_date`, `acquisition_cost`, "
            "`useful_life_years`, `depreciation_method`, `residual_value`, `current_book_value`, `status`, "
            "`disposed_date`, `invoice_path`, `betrieb_id`) VALUES ('INV-1', 'Altgerät', '2020-01-01', 500, 3, 'none', 0, "
            "0, 'disposed', '2025-06-30', ?, ?)",
            {fremd.string(), betriebA});

    // Twelve chained corrections of the first booking.
    std::vector<korrektur::Aenderung> aenderungen;
    for (int i = 1; i <= 12; ++i)
      aenderungen.push_back({"booking", b1, "description", "alt " + std::to_string(i), "neu " + std::to_string(i), "", ""});
    // All twelve go through one call inside one transaction. The correction report later has to
    // find the same twelve as an unbroken chain.
    db.transaction([&](db::Tx& tx) {
      korrektur::Schreiben(tx, "booking", b1, "Tippfehler berichtigt", 1, "Prüferin", aenderungen);
    });
  }

  // Exports whole months of 2026, by default January to March. The end has to be a real calendar
  // day: February has 28 days in 2026, and April, June, September and November have 30.
  AuditExportResult exportieren(int von = 1, int bis = 3) {
    char a[16], b[16];
    std::snprintf(a, sizeof a, "2026-%02d-01", von);
    std::snprintf(b, sizeof b, "2026-%02d-%02d", bis, bis == 2 ? 28 : (bis == 4 || bis == 6 || bis == 9 || bis == 11) ? 30 : 31);
    return BuildAuditExport(l->db, BookingRepository(l->db), uploads.string(), 2026, von, bis, a, b);
  }

  // Clears the target folder first, so that files of an earlier unpacking cannot pass for files of
  // this archive. Returns the folder as text for building paths.
  std::string auspacken(const AuditExportResult& r) {
    auto ziel = tmp.path() / "entpackt";
    std::filesystem::remove_all(ziel);
    auto [rc, out] = ausfuehren("unzip -q -o " + r.Zip->Pfad().string() + " -d " + ziel.string() + " 2>&1");
    EXPECT_EQ(rc, 0) << out;
    return ziel.string();
  }
  static std::string lesen(const std::string& p) { return testutil::readFile(p); }

  testutil::TempDir tmp;
  std::unique_ptr<testbasis::Ledger> l;
  std::filesystem::path uploads, fremd;
  int64_t betriebA = 0, betriebB = 0, betriebC = 0, bank = 0, erloes = 0, erloes2 = 0, aufwand = 0, forderung = 0,
          verbindlich = 0, kst = 0;
  int64_t b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, b7 = 0, b8 = 0, doc = 0, eingang = 0;
};

// Goes through one export from outside to inside: order and names of the entries, the findings,
// then the content of the pages, the links between them and the figures of the tax pages and the
// balance sheet.
TEST_P(AuditExport, ArchivVollstaendigUndGeordnet) {
  AuditExportResult r = exportieren();
  EXPECT_EQ(r.Filename, "Rechnungspruefungs_Export_2026_M01-03.zip");
  // BU-1 to BU-8 and the cancelled BU-X, which stays visible in the journal.
  EXPECT_EQ(r.BookingCount, 9);
  ASSERT_TRUE(r.Zip);
  EXPECT_EQ(ausfuehren("unzip -tq " + r.Zip->Pfad().string()).first, 0);

  // This listing gives the bare names in the order in which they stand in the archive, so the
  // order itself can be checked.
  auto [rc, liste] = ausfuehren("unzip -Z1 " + r.Zip->Pfad().string());
  ASSERT_EQ(rc, 0);
  std::vector<std::string> namen = split(trim(liste), '\n');
  std::vector<std::string> erzeugt, anhaenge;
  // Receipts can lie in the folder at the top or in one inside a business folder; both count as
  // attachments.
  auto istAnhang = [](const std::string& n) {
    return startsWith(n, "belege/") || enthaelt(n, "/belege/");
  };
  // Once the first attachment has been seen, no generated page may follow. Each of the two groups
  // is sorted by itself, so the whole list need not be.
  bool anhangGesehen = false;
  for (const auto& n : namen) {
    EXPECT_FALSE(endsWith(n, "/")) << n;
    EXPECT_FALSE(enthaelt(n, "fremd")) << n;
    if (istAnhang(n)) {
      anhangGesehen = true;
      anhaenge.push_back(n);
    } else {
      EXPECT_FALSE(anhangGesehen) << "erzeugte Datei nach den Anhängen: " << n;
      erzeugt.push_back(n);
    }
  }
  EXPECT_TRUE(std::is_sorted(erzeugt.begin(), erzeugt.end()));
  EXPECT_TRUE(std::is_sorted(anhaenge.begin(), anhaenge.end()));
  std::set<std::string> alle(namen.begin(), namen.end());
  std::string folderA = "betriebe/" + std::to_string(betriebA) + "_baeckerei-nord-co/";
  std::string folderC = "betriebe/" + std::to_string(betriebC) + "_zeta-handel/";
  for (const std::string& soll : std::vector<std::string>{
           "index.html", "berichte/guv.html", "berichte/bilanz.html", "berichte/buchungsjournal.html",
        "berichte/buchungsjournal-gesamt.html", "berichte/buchungsjournal-2026-01.html",
        "berichte/buchungsjournal-2026-03.html", "berichte/buchungsjournal.ods", "berichte/buchungsjournal.pdf",
        "berichte/integritaetspruefung.html", "berichte/korrekturprotokoll.html", "berichte/inventarverzeichnis.html",
        "berichte/vermoegensbilanz.html", "steuern/index.html", "buchungen/" + auditID6(b1) + ".html",
        "belege/sonstige/2026/03/" + auditID6(b1) + "_1_Scan.pdf",
        "belege/sonstige/2026/01/" + auditID6(b2) + "_2_Zweiter_Beleg.pdf",
        "belege/sonstige/2026/02/" + auditID6(b3) + "_1_geaendert.pdf",
        "belege/ausgangsrechnungen/2026/03/" + auditID6(b6) + "_1_Rechnung_RE_2026_001.pdf",
        "belege/ausgangsrechnungen/2026/03/" + auditID6(b6) + "_2_Rechnung_RE_2026_001_XRechnung_.xml",
        "belege/eingangsrechnungen/2026/03/" + auditID6(b8) + "_2_Eingangsrechnung_ER-9_XML_.xml",
        "belege/inventar/000042_Rechnung_Maerz_2026.pdf", folderA + "index.html", folderC + "index.html",
        "steuern/euer_" + std::to_string(betriebA) + "_Baeckerei_Nord_Co.html",
        "steuern/ustva_" + std::to_string(betriebB) + "_AeOeUe.html"})
    EXPECT_TRUE(alle.count(soll)) << soll;
  EXPECT_FALSE(alle.count("berichte/lagerbestand.html"));
  // A business without invoices in the period gets no page, although its tax pages above must be
  // there.
  EXPECT_FALSE(alle.count("betriebe/" + std::to_string(betriebB) + "_aeoeue/index.html"));
  // Each file once: the invoice behind its revenue and its payment posting
  // and on its business's page, the supplier's invoice behind its posting
  // and on its business's page.
  for (const std::string& kopie :
       {"belege/ausgangsrechnungen/2026/03/" + auditID6(b7) + "_1_Rechnung_RE_2026_001.pdf",
        folderA + "belege/ausgang/" + auditID6(doc) + "_RE_2026_001.pdf",
        folderC + "belege/eingang/" + auditID6(eingang) + ".pdf", folderC + "belege/eingang/" + auditID6(eingang) + ".xml"})
    EXPECT_FALSE(alle.count(kopie)) << kopie;
  // Receipts of the journal plus the asset invoice plus the business files,
  // every file counted once.
  EXPECT_EQ(r.ReceiptCount, int64_t(anhaenge.size()));

  // Findings: missing file, changed file, file outside the uploads folder;
  // the upper-case hash of the scan matches.
  ASSERT_EQ(r.IntegrityIssues.size(), 3u);
  // The findings follow the order of the bookings, which is why fixed positions can be compared
  // here.
  EXPECT_EQ(r.IntegrityIssues[0].Booking, "BU-2");
  EXPECT_EQ(r.IntegrityIssues[0].Problem, "Datei fehlt auf dem Server (Pfad: receipts/2026/01/fehlt.pdf).");
  EXPECT_EQ(r.IntegrityIssues[1].File, "geaendert.pdf");
  EXPECT_TRUE(startsWith(r.IntegrityIssues[1].Problem, "Hash-Abweichung"));
  EXPECT_EQ(r.IntegrityIssues[2].Problem, "Datei fehlt auf dem Server (Pfad: " + fremd.string() + ").");

  std::string dir = auspacken(r);
  std::string index = lesen(dir + "/index.html");
  EXPECT_TRUE(enthaelt(index, "border-color:#dc2626;background:#fef2f2\"><b>Achtung:</b>"));
  EXPECT_TRUE(enthaelt(index, "<span class=\"badge badge-danger\">3 Auffälligkeit(en)</span>"));
  EXPECT_TRUE(enthaelt(index, "01/2026 - 03/2026"));
  EXPECT_TRUE(enthaelt(index, "href=\"" + folderA + "index.html\">Betrieb: Bäckerei Nord &amp; Co</a>"));
  EXPECT_FALSE(enthaelt(index, "lagerbestand"));

  // A credit note lowers revenue; the cancelled booking counts nowhere.
  std::string guv = lesen(dir + "/berichte/guv.html");
  // 1000 of the sale less 100 of the credit note. With the cancelled booking it would be 5900.
  EXPECT_TRUE(enthaelt(guv, "<td>8999</td><td>Erlöse Test</td><td class=\"text-end\">" + auditEsc(auditMoney(900)) + "</td>"));
  // 200 + 50 - 50 + 30: purchase, the cancelled pair and the supplier's invoice. The name of the
  // account also has to appear escaped.
  EXPECT_TRUE(enthaelt(guv, "<td>4999</td><td>Aufwand &lt;Test&gt;</td><td class=\"text-end\">" + auditEsc(auditMoney(230)) + "</td>"));
  // Revenue is 900 + 119 = 1019, so the result of the period is 1019 - 230 = 789.
  EXPECT_TRUE(enthaelt(guv, "<div class=\"kpi\">" + auditEsc(auditMoney(1019 - 230)) + "</div>"));

  // Hostile texts stay text everywhere.
  std::string seite1 = lesen(dir + "/buchungen/" + auditID6(b1) + ".html");
  EXPECT_TRUE(enthaelt(seite1, "Verkauf &lt;script&gt;window.__pwned=true&lt;/script&gt; &amp; &#34;Zitat&#34;"));
  EXPECT_TRUE(enthaelt(seite1, "Notiz<br>zweite Zeile"));
  EXPECT_TRUE(enthaelt(seite1, "href=\"../belege/sonstige/2026/03/" + auditID6(b1) + "_1_Scan.pdf\">Scan.pdf</a>"));
  std::string jan = lesen(dir + "/berichte/buchungsjournal-2026-01.html");
  EXPECT_FALSE(enthaelt(jan, "<script>window"));
  // The search text sits in an attribute and needs escaping just like the visible cell.
  EXPECT_TRUE(enthaelt(jan, "data-search=\"BU-1 | Verkauf &lt;script&gt;"));
  EXPECT_TRUE(enthaelt(jan, "<td>17, 18</td>"));
  std::string gesamt = lesen(dir + "/berichte/buchungsjournal-gesamt.html");
  EXPECT_TRUE(enthaelt(gesamt, "Verkauf \\u003cscript\\u003ewindow.__pwned=true\\u003c/script\\u003e \\u0026"));
  EXPECT_FALSE(enthaelt(gesamt, "<script>window"));
  std::string storno = lesen(dir + "/buchungen/" + auditID6(b5) + ".html");
  // The reversal names the booking it cancels, and the page after it names the reversal, so the
  // pair can be followed in both directions.
  EXPECT_TRUE(enthaelt(storno, "Gegenbuchung zu einer stornierten Buchung (BU-4)"));
  std::string storniert = lesen(dir + "/buchungen/" + auditID6(b4) + ".html");
  EXPECT_TRUE(enthaelt(storniert, "Diese Buchung wurde storniert (BU-5)"));

  std::string inventar = lesen(dir + "/berichte/inventarverzeichnis.html");
  EXPECT_TRUE(enthaelt(inventar, "linear, 5J"));
  EXPECT_TRUE(enthaelt(inventar, "keine"));
  EXPECT_TRUE(enthaelt(inventar, "href=\"../belege/inventar/000042_Rechnung_Maerz_2026.pdf\">Rechnung</a>"));
  std::string betrieb = lesen(dir + "/" + folderA + "index.html");
  EXPECT_TRUE(enthaelt(betrieb, "<td>Kunde &amp; Co</td>"));
  // Kind and state under the labels the program shows elsewhere, not their keys.
  EXPECT_TRUE(enthaelt(betrieb, "<span class=\"small\">Rechnung</span>")) << betrieb;
  EXPECT_TRUE(enthaelt(betrieb, "<span class=\"small\">Bezahlt</span>")) << betrieb;
  // The keys must not show up in place of the labels either; a page with both would pass the two
  // checks above.
  EXPECT_FALSE(enthaelt(betrieb, "<span class=\"small\">invoice</span>"));
  EXPECT_FALSE(enthaelt(betrieb, "<span class=\"small\">paid</span>"));
  EXPECT_TRUE(enthaelt(betrieb, "Keine Eingangsrechnungen im Zeitraum."));
  std::string betriebZ = lesen(dir + "/" + folderC + "index.html");
  EXPECT_TRUE(enthaelt(betriebZ, ".pdf\">PDF</a> <a class=\"link\" href=\"../../belege/eingangsrechnungen/2026/03/" +
                                     auditID6(b8) + "_2_Eingangsrechnung_ER-9_XML_.xml\">XML</a>"))
      << betriebZ;
  EXPECT_TRUE(enthaelt(betriebZ, "<span class=\"small\">gebucht</span>")) << betriebZ;
  // The business page lies two folders deep and the booking page one, so the same file is reached
  // by "../../" from one and "../" from the other.
  const std::string rechnung = "belege/ausgangsrechnungen/2026/03/" + auditID6(b6) + "_1_Rechnung_RE_2026_001.pdf";
  EXPECT_TRUE(enthaelt(betrieb, "href=\"../../" + rechnung + "\">PDF</a>")) << betrieb;
  EXPECT_TRUE(enthaelt(lesen(dir + "/buchungen/" + auditID6(b7) + ".html"), "href=\"../" + rechnung + "\""));
  // Every file a page links to stands in the archive.
  static const std::regex verweis("href=\"([^\"#?]+\\.(?:pdf|xml))\"");
  // Counts the links, since a pattern that matches nothing would let the loop pass without
  // checking anything.
  int verweise = 0;
  for (const auto& n : erzeugt) {
    if (!endsWith(n, ".html")) continue;
    const std::string seite = lesen(dir + "/" + n);
    const std::filesystem::path ordner = std::filesystem::path(n).parent_path();
    for (std::sregex_iterator it(seite.begin(), seite.end(), verweis), ende; it != ende; ++it) {
      // Joins the link to the folder of its page and removes the "../": "buchungen" and
      // "../belege/x.pdf" become "belege/x.pdf", the form of the names in the archive.
      const std::string ziel = (ordner / (*it)[1].str()).lexically_normal().string();
      EXPECT_TRUE(alle.count(ziel)) << n << " → " << (*it)[1].str();
      ++verweise;
    }
  }
  EXPECT_GT(verweise, 5);

  std::string integ = lesen(dir + "/berichte/integritaetspruefung.html");
  EXPECT_TRUE(enthaelt(integ, "3 Auffälligkeit(en)"));
  std::string korr = lesen(dir + "/berichte/korrekturprotokoll.html");
  EXPECT_TRUE(enthaelt(korr, "Hash-Kette geprüft: 12 Einträge unverändert"));
  EXPECT_TRUE(enthaelt(korr, "<td>BU-1</td><td>Buchungstext</td><td>alt 3</td><td>neu 3</td>"));

  // Every tax page holds the figures of the computations; the overview
  // adds them up.
  vat::Repository repo(l->db);
  // Adds up the incomes the repository returns for the three businesses; the tax overview must
  // show the same total.
  double summe = 0;
  for (int64_t b : {betriebA, betriebB, betriebC}) {
    auto e = repo.CalculateEuer(b, "2026-01-01", "2026-03-31");
    summe += e.IncomeOfficial;
    // File names keep capitals and use underscores, unlike the folder names of the businesses with
    // their small letters and hyphens.
    std::string name = b == betriebA ? "Baeckerei_Nord_Co" : b == betriebB ? "AeOeUe" : "Zeta_Handel";
    std::string seite = lesen(dir + "/steuern/euer_" + std::to_string(b) + "_" + name + ".html");
    EXPECT_TRUE(enthaelt(seite, "<div class=\"kpi\">" + auditEsc(auditMoney(e.ProfitOfficial)) + "</div>")) << b;
    // The advance return of the period, under the business's taxation.
    const auto u = repo.Calculate(b, "2026-01-01", "2026-03-31", settings::Get(l->db, "vat_taxation_type", "soll"));
    std::string ustva = lesen(dir + "/steuern/ustva_" + std::to_string(b) + "_" + name + ".html");
    EXPECT_TRUE(enthaelt(ustva, "<b>Zahllast (positiv) bzw. Erstattung (negativ)</b></td><td class=\"text-end\"><b>" +
                                    auditEsc(auditMoney(u.Payable)) + "</b>"))
        << b;
    EXPECT_TRUE(enthaelt(ustva, "<td><b>Umsatzsteuer gesamt</b></td><td></td><td class=\"text-end\"><b>" +
                                    auditEsc(auditMoney(u.OutputTaxTotal)) + "</b>"))
        << b;
    // KZ 66 is the input tax of invoices alone; the total stands apart.
    EXPECT_TRUE(enthaelt(ustva, "<td><code>66</code></td><td>Vorsteuer aus Rechnungen anderer Unternehmer</td><td "
                                "class=\"text-end\">" +
                                    auditEsc(auditMoney(u.InputTaxInvoices)) + "</td>"))
        << ustva;
    EXPECT_TRUE(enthaelt(ustva, "<td>Abziehbare Vorsteuer gesamt</td><td class=\"text-end\">" +
                                    auditEsc(auditMoney(u.InputTax)) + "</td>"));
  }
  // The balance-sheet accounts' movements add up once the result stands
  // beside the liabilities.
  const std::string bilanz = lesen(dir + "/berichte/bilanz.html");
  EXPECT_TRUE(enthaelt(bilanz, "Ergebnis des Zeitraums (Gewinn + / Verlust −)")) << bilanz;
  // From the bookings: the bank moves by 1000 - 100 - 200 - 50 + 50 + 119 = 819, and the
  // receivable rises and falls by 119. Opposite stand 30 of liabilities and the result of 789,
  // again 819, so the difference is 0.
  EXPECT_TRUE(enthaelt(bilanz, "Aktiva − Passiva (einschließlich Ergebnis): <b>" + auditEsc(auditMoney(0)) + "</b>"))
      << bilanz;
  std::string steuern = lesen(dir + "/steuern/index.html");
  EXPECT_TRUE(enthaelt(steuern, "<td><b>Unternehmen gesamt</b></td><td class=\"text-end\"><b>" +
                                    auditEsc(auditMoney(summe)) + "</b></td>"));
  // Byte order: capitals before small letters, "Z" before "Ä".
  EXPECT_LT(steuern.find("Zeta Handel"), steuern.find("ÄÖÜ"));
}

// Runs each page of the archive through tidy and so catches broken markup that the text
// comparisons would miss.
TEST_P(AuditExport, SeitenBestehenDieHTMLPruefung) {
  AuditExportResult r = exportieren();
  std::string dir = auspacken(r);
  int seiten = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.path().extension() != ".html") continue;
    ++seiten;
    auto [rc, out] = ausfuehren("tidy -e -q " + e.path().string() + " 2>&1");
    // Tidy returns 1 for warnings and 2 for errors; only errors fail the test.
    EXPECT_LT(rc, 2) << e.path() << "\n" << out;
  }
  // Guards against an empty or nearly empty folder, where the loop would find nothing to complain
  // about.
  EXPECT_GT(seiten, 20);
}

// Checks the two journal files with programs that read the formats on their own: first the PDF,
// its text and its links, then the spreadsheet as LibreOffice understands it.
TEST_P(AuditExport, JournalAlsPDFUndTabelle) {
  AuditExportResult r = exportieren();
  std::string dir = auspacken(r);
  std::string pdf = dir + "/berichte/buchungsjournal.pdf";
  EXPECT_EQ(ausfuehren("qpdf --check " + pdf).first, 0);
  std::string info = ausfuehren("pdfinfo " + pdf).second;
  EXPECT_TRUE(enthaelt(info, "Buchungsjournal 2026")) << info;
  // A4 landscape in points: 297 / 25.4 * 72 = 841.89 wide and 210 / 25.4 * 72 = about 595.28 high.
  // The last digits are left open for rounding.
  EXPECT_TRUE(std::regex_search(info, std::regex("Page size:\\s+841\\.89 x 595\\.2\\d+ pts"))) << info;
  std::string text = ausfuehren("pdftotext -layout " + pdf + " -").second;
  for (const char* t : {"Monat 01.2026", "Monat 02.2026", "Monat 03.2026", "Seite 1/1", "Gegenbuchung zu einer",
                        "Erlöse Test", "1.000,00 €", "Filiale Süd"})
    EXPECT_TRUE(enthaelt(text, t)) << t << "\n" << text;
  // Every link names a copy that lies in the archive.
  std::string qdf = tmp.file("qdf.pdf");
  // Writes the PDF again without compression and object streams, so that the link targets stand as
  // plain text and the pattern can find them.
  ausfuehren("qpdf --qdf --object-streams=disable " + pdf + " " + qdf);
  std::string roh = lesen(qdf);
  std::regex uri("/URI \\(([^)]*)\\)");
  int links = 0;
  for (auto it = std::sregex_iterator(roh.begin(), roh.end(), uri); it != std::sregex_iterator(); ++it) {
    std::string ziel = (*it)[1];
    ++links;
    // The PDF lies in "berichte", so each target must climb one folder; joined to that folder it
    // must lead to a file that was really unpacked.
    EXPECT_TRUE(startsWith(ziel, "../belege/")) << ziel;
    EXPECT_TRUE(std::filesystem::exists(dir + "/berichte/" + ziel)) << ziel;
  }
  EXPECT_GE(links, 8);

  // The spreadsheet through LibreOffice.
  std::string profil = "file://" + tmp.file("lo-profil");
  auto [rc, out] = ausfuehren("cd " + tmp.path().string() + " && soffice -env:UserInstallation=" + profil +
                              " --headless --convert-to fods --outdir " + tmp.path().string() + " " + dir +
                              "/berichte/buchungsjournal.ods 2>&1");
  ASSERT_EQ(rc, 0) << out;
  // The flat format is one XML file, so cells, types and links can be searched as text without
  // unpacking anything.
  std::string fods = lesen(tmp.file("buchungsjournal.fods"));
  EXPECT_TRUE(enthaelt(fods, "table:name=\"Buchungsjournal\""));
  for (const char* kopf : {"Status", "Datum", "Buchung", "Beschreibung", "Soll", "Haben", "Papier-Beleg-Nr.",
                           "Kostenstelle", "Betrag", "PDF-Dateien"})
    EXPECT_TRUE(enthaelt(fods, std::string("<text:p>") + kopf + "</text:p>")) << kopf;
  // The booking day is a date cell.
  EXPECT_TRUE(std::regex_search(fods, std::regex("office:value-type=\"date\" office:date-value=\"2026-01-10\"")));
  EXPECT_TRUE(std::regex_search(fods, std::regex("office:value-type=\"currency\" office:currency=\"EUR\" office:value=\"1000\"")))
      << fods.substr(0, 0);
  // LibreOffice rewrites the link relative to where it saved the copy: it
  // must still reach the receipt in the unpacked archive.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(fods, m, std::regex("xlink:href=\"([^\"]*_1_Scan\\.pdf)\"")));
  std::string ziel = m[1];
  EXPECT_TRUE(endsWith(ziel, "entpackt/belege/sonstige/2026/03/" + auditID6(b1) + "_1_Scan.pdf")) << ziel;
  int zeilen = 0;
  std::regex zeile("<table:table-row[ >]");
  for (auto it = std::sregex_iterator(fods.begin(), fods.end(), zeile);
       it != std::sregex_iterator(); ++it)
    ++zeilen;
  // The header and nine bookings. A booking with several lines in a cell must still be a single
  // row.
  EXPECT_EQ(zeilen, 10);
}

// June has no bookings. The archive must still be complete enough to open: sums of zero, a message
// in the journal, a PDF with its heading and a clean integrity page, but no overall journal page.
TEST_P(AuditExport, LeererZeitraum) {
  AuditExportResult r = exportieren(6, 6);
  EXPECT_EQ(r.BookingCount, 0);
  EXPECT_TRUE(r.IntegrityIssues.empty());
  std::string dir = auspacken(r);
  std::string guv = lesen(dir + "/berichte/guv.html");
  EXPECT_TRUE(enthaelt(guv, "<div class=\"kpi\">" + auditEsc(auditMoney(0)) + "</div>"));
  EXPECT_TRUE(enthaelt(guv, "<tr><th colspan=\"2\">Summe</th><th class=\"text-end\">" + auditEsc(auditMoney(0))));
  std::string journal = lesen(dir + "/berichte/buchungsjournal.html");
  EXPECT_TRUE(enthaelt(journal, "Im ausgewählten Zeitraum wurden keine Buchungen gefunden."));
  EXPECT_FALSE(std::filesystem::exists(dir + "/berichte/buchungsjournal-gesamt.html"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/berichte/buchungsjournal.pdf"));
  std::string index = lesen(dir + "/index.html");
  EXPECT_TRUE(enthaelt(index, "<span class=\"badge badge-success\">OK</span>"));
  EXPECT_TRUE(enthaelt(index, "06/2026 - 06/2026"));
  std::string integ = lesen(dir + "/berichte/integritaetspruefung.html");
  EXPECT_TRUE(enthaelt(integ, "Es wurden 0 Buchungen im Zeitraum geprüft."));
  EXPECT_TRUE(enthaelt(integ, "Keine Auffälligkeiten"));
}

// Changes and deletes corrections directly in the table and expects the report to name the entry
// concerned.
TEST_P(AuditExport, KorrekturKetteVerletzt) {
  // Builds only this one page in a fresh archive, so each call shows the table as it stands at
  // that moment.
  auto seite = [&] {
    auditArchive a;
    auditBuildKorrekturen(a, l->db, "2026-01-01", "2026-03-31", auditMetaTable{});
    return a.lesen("berichte/korrekturprotokoll.html");
  };
  // Someone with direct database access removes the write protection.
  l->db.exec("DROP TRIGGER `kh_festschreibung_corrections_upd`");
  l->db.exec("DROP TRIGGER `kh_festschreibung_corrections_del`");
  // The reason is part of the hashed fields, so the stored hash of entry 7 no longer fits.
  l->db.exec("UPDATE `booking_corrections` SET `reason` = 'nachträglich anders' WHERE `seq` = 7");
  EXPECT_TRUE(enthaelt(seite(), "Eintrag Nr. 7 wurde nachträglich verändert."));
  // Now there are two faults in the chain. The gap at 5 comes before the changed entry 7 and is
  // the one the page has to name.
  l->db.exec("DELETE FROM `booking_corrections` WHERE `seq` = 5");
  std::string s = seite();
  EXPECT_TRUE(enthaelt(s, "<span class=\"badge badge-danger\">Eintrag Nr. 5 fehlt oder wurde entfernt.</span>"));
  // The report does not stop at the gap: the entries behind it are still listed.
  EXPECT_TRUE(enthaelt(s, "<td>6</td>"));
  l->db.exec("DELETE FROM `booking_corrections`");
  s = seite();
  EXPECT_TRUE(enthaelt(s, "Hash-Kette geprüft: 0 Einträge unverändert"));
  EXPECT_TRUE(enthaelt(s, "Im Zeitraum wurden keine Buchungen direkt korrigiert."));
}

// The unpacked archive offline in Chromium: links, requests, searches and
// hostile texts (the browser does not depend on the database kind).
TEST_P(AuditExport, OfflineImBrowser) {
  if (GetParam()) GTEST_SKIP() << "im Browser genügt eine Datenbank";
  auto node = testutil::sourceDir() / "tests" / "e2e";
  if (!std::filesystem::exists(node / "node_modules" / "playwright-core")) {
    // On the build server a missing package is an error, so the test cannot drop out there
    // unnoticed; elsewhere it is only skipped.
    if (std::getenv("CI")) FAIL() << "playwright-core fehlt";
    GTEST_SKIP() << "playwright-core fehlt (scripts/setup.sh)";
  }
  // One booking text that is no UTF-8 must not cost the overall view.
  buchung("BU-9", "2026-03-05", "Kaputt \xff\xfe Text", aufwand, bank, 10, {kst}, ", `cost_center_id`");
  AuditExportResult r = exportieren();
  std::string dir = auspacken(r);
  // The arguments after the folder are the month page to open, the word to search there and the
  // words to search in the overall view.
  auto [rc, out] = ausfuehren("node " + (node / "audit_archiv.js").string() + " " + dir +
                              " buchungsjournal-2026-02.html storn 'filiale süd' 2>&1");
  ASSERT_EQ(rc, 0) << out;
  // The script's result is the last line that starts with a brace. Anything printed before it,
  // such as a warning, is cut off; if the output has no such line break, it is read from the
  // start.
  auto zeile = out.substr(out.rfind("\n{") == std::string::npos ? 0 : out.rfind("\n{") + 1);
  auto j = boost::json::parse(zeile).as_object();
  EXPECT_GT(j.at("seiten").as_int64(), 20);
  EXPECT_GT(j.at("links").as_int64(), 100);
  EXPECT_TRUE(j.at("fehlend").as_array().empty()) << zeile;
  EXPECT_TRUE(j.at("fremd").as_array().empty()) << zeile;
  EXPECT_TRUE(j.at("fehler").as_array().empty()) << zeile;
  // Would be true if the script in the text of BU-1 had run in a page.
  EXPECT_FALSE(j.at("pwned").as_bool());
  // February: BU-3, BU-4 (cancelled), BU-5 (storno), BU-X; "storn" finds
  // the storno and the booking it cancels.
  EXPECT_EQ(j.at("monatAnfang").as_string(), "4 Treffer im Monat");
  EXPECT_EQ(j.at("monatSuche").as_string(), "2 Treffer im Monat");
  EXPECT_EQ(j.at("monatSichtbar").as_int64(), 2);
  EXPECT_EQ(j.at("gesamtAnfang").as_string(), "10 Treffer");
  EXPECT_EQ(j.at("gesamtZeilen").as_int64(), 10);
  // The visible text must be the original one with its brackets and quotation marks: escaped once
  // for the page, not twice.
  EXPECT_NE(std::string(j.at("gesamtText").as_string()).find("Verkauf <script>window.__pwned=true</script> & \"Zitat\""),
            std::string::npos);
  EXPECT_EQ(j.at("gesamtSuche").as_string(), "2 Treffer");
  EXPECT_EQ(j.at("gesamtLeer").as_string(), "10 Buchungen");
  EXPECT_EQ(j.at("gesamtNichts").as_string(), "Keine Treffer.");
}

// A cash discount is posted with its payment as source: its receipt is the
// paid invoice, even where a document carries the payment's id. A posting
// that names one invoice and points at another is a finding.
TEST_P(AuditExport, SkontoBelegUeberDieZahlung) {
  auto& db = l->db;
  datei("documents/2026/03/re999.pdf", "%PDF-re999");
  // The document gets the same ID as the payment inserted next. Whoever takes the source ID of the
  // discount for a document ends up at RE/2026/999.
  db.exec("INSERT INTO `documents` (`id`, `betrieb_id`, `document_type`, `document_number`, `document_date`, "
          "`status`, `pdf_path`, `subtotal_net`, `tax_total`, `total_gross`) VALUES (9001, ?, 'invoice', "
          "'RE/2026/999', '2026-03-01', 'open', 'documents/2026/03/re999.pdf', 10, 1.9, 11.9)",
          {betriebA});
  db.exec("INSERT INTO `payments` (`id`, `document_id`, `payment_date`, `amount`, `method`) VALUES (9001, ?, "
          "'2026-03-03', 2.38, 'skonto')",
          {doc});
  // The source 9001 means the payment here, and the payment leads to RE/2026/001, which is also
  // the reference.
  int64_t skonto = buchung("BU-9", "2026-03-03", "Skonto Rechnung RE/2026/001", erloes2, forderung, 2.38,
                           {"invoice_skonto", 9001, "RE/2026/001"}, ", `source_type`, `source_id`, `reference`");
  // The source 9001 means the document this time, so the receipt is RE/2026/999 while the
  // reference names RE/2026/001. This contradiction is what has to be reported.
  buchung("BU-10", "2026-03-03", "Rechnung RE/2026/001", forderung, erloes2, 5, {"invoice", 9001, "RE/2026/001"},
          ", `source_type`, `source_id`, `reference`");
  std::vector<std::string> namen;
  for (const auto& r : receiptRefsForBooking(db, skonto, "invoice_skonto", 9001)) namen.push_back(r.FileName);
  // Both files of the paid invoice are found, the PDF and the XML, in this order.
  EXPECT_EQ(namen, (std::vector<std::string>{"Rechnung RE/2026/001", "Rechnung RE/2026/001 (XRechnung)"}));

  AuditExportResult r = exportieren();
  std::vector<std::string> befunde;
  // The fixture brings findings of its own, so only those of the two new bookings are compared.
  for (const auto& i : r.IntegrityIssues)
    if (i.Booking == "BU-9" || i.Booking == "BU-10") befunde.push_back(i.Booking + ": " + i.Problem);
  EXPECT_EQ(befunde, (std::vector<std::string>{"BU-10: Beleg passt nicht zur Buchung – die Buchung verweist auf "
                                               "RE/2026/001, der zugeordnete Beleg ist RE/2026/999."}));
  std::string integ = lesen(auspacken(r) + "/berichte/integritaetspruefung.html");
  EXPECT_TRUE(enthaelt(integ, "der zugeordnete Beleg ist RE/2026/999.")) << integ;
}

// Each invoice by its kind, and paid by what came in: a down payment
// cancelled unpaid is settled by its credit note without any money, the
// credit note only set off; a final invoice paid from the bank.
TEST_P(AuditExport, BelegeNachArtUndGeflossenemGeld) {
  auto& db = l->db;
  // Hides the fixture's function of the same name and creates an invoice instead of a receipt. The
  // paid amount is always the full gross amount, so the column alone would show each of them as
  // paid.
  auto beleg = [&](const std::string& typ, const std::string& art, const std::string& nr, const std::string& status,
                   double brutto) {
    return db
        .exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `invoice_kind`, `document_number`, "
              "`document_date`, `status`, `subtotal_net`, `tax_total`, `total_gross`, `paid_amount`) VALUES (?, ?, ?, "
              "?, '2026-03-10', ?, ?, ?, ?, ?)",
              {betriebA, typ, art, nr, status, money::RoundN(brutto / 1.19, 2), money::RoundN(brutto - brutto / 1.19, 2), brutto,
               std::fabs(brutto)})
        .lastInsertId;
  };
  auto zahlung = [&](int64_t id, double betrag, const std::string& art) {
    db.exec("INSERT INTO `payments` (`document_id`, `payment_date`, `amount`, `method`) VALUES (?, '2026-03-11', ?, ?)",
            {id, betrag, art});
  };
  const int64_t az = beleg("invoice", "down_payment", "AZ-1", "cancelled", 595);
  // The credit note has negative amounts: -595 gross is -500 net and -95 tax.
  const int64_t gs = beleg("credit_note", "standard", "GS-1", "refunded", -595);
  // Both are settled with the method "credit". No money moves, so the page must show 0,00 as paid
  // and call the credit note set off rather than refunded.
  zahlung(az, 595, "credit");
  zahlung(gs, 595, "credit");
  zahlung(beleg("invoice", "final", "SR-1", "paid", 1190), 1190, "bank");
  // The invoices' pages alone: the rest of the archive reads nothing of this.
  auditArchive archiv;
  auditBuildBetriebeInvoices(archiv, db, uploads.string(), "2026-01-01", "2026-03-31",
                             auditMeta(2026, 1, 3, "2026-01-01", "2026-03-31"));
  const std::string seite = archiv.lesen("betriebe/" + std::to_string(betriebA) + "_baeckerei-nord-co/index.html");
  // Cuts out the table row from the cell with the number to the end of the row, so that a label in
  // another invoice's row cannot satisfy a check. An unknown number gives an empty text, and the
  // positive checks fail.
  auto zeile = [&](const std::string& nr) {
    const size_t a = seite.find("<td>" + nr + "</td>");
    return a == std::string::npos ? std::string() : seite.substr(a, seite.find("</tr>", a) - a);
  };
  auto zelle = [](const std::string& text) { return "<span class=\"small\">" + text + "</span>"; };
  EXPECT_TRUE(enthaelt(zeile("AZ-1"), zelle("Anzahlungsrechnung"))) << zeile("AZ-1");
  EXPECT_TRUE(enthaelt(zeile("AZ-1"), ">0,00 €</td>")) << zeile("AZ-1");
  EXPECT_TRUE(enthaelt(zeile("AZ-1"), zelle("Storniert"))) << zeile("AZ-1");
  EXPECT_TRUE(enthaelt(zeile("GS-1"), zelle("Verrechnet"))) << zeile("GS-1");
  EXPECT_FALSE(enthaelt(zeile("GS-1"), "Erstattet")) << zeile("GS-1");
  EXPECT_TRUE(enthaelt(zeile("SR-1"), zelle("Schlussrechnung"))) << zeile("SR-1");
  EXPECT_TRUE(enthaelt(zeile("SR-1"), ">1.190,00 €</td>")) << zeile("SR-1");
}

// Runs each test of the fixture once per database; the names make the kind readable in the test
// output instead of an index.
INSTANTIATE_TEST_SUITE_P(Datenbanken, AuditExport, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MariaDB" : "SQLite"; });

// The chain recomputed by a script of its own: SHA-256 over the sixteen
// fields joined by 0x1F, each entry's predecessor the hash before it.
TEST(AuditKette, UnabhaengigNachgerechnet) {
  testbasis::Ledger l(false, false);
  int64_t b = l.db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
                        "`credit_account_id`, `amount`, `fiscal_year_id`) VALUES ('K-1', '2026-01-05', 'x', ?, ?, 5, "
                        "(SELECT MIN(`id`) FROM `fiscal_years`))",
                        {l.konto("1200"), l.konto("1000")})
                  .lastInsertId;
  std::vector<korrektur::Aenderung> ae;
  // The new value contains the separator 0x1F itself, and the user name has an umlaut. Program and
  // script must therefore join the same raw bytes and may neither strip nor decode anything.
  for (int i = 0; i < 12; ++i) ae.push_back({"booking", b, "description", "a" + std::to_string(i), "n\x1f" + std::to_string(i), "", ""});
  l.db.transaction([&](db::Tx& tx) { korrektur::Schreiben(tx, "booking", b, "Prüfung der Kette", 3, "Ünal", ae); });
  // Closed before the script opens the same database file from another process.
  l.db.close();
  // Reads text as bytes, so no decoding can alter the hashed content. NULL counts as empty and a
  // missing user ID as "0". The script stops at the first entry whose predecessor or hash does not
  // fit and otherwise prints the number of entries.
  std::string skript = R"PY(
import hashlib, sqlite3, sys
c = sqlite3.connect(sys.argv[1])
c.text_factory = bytes
prev = b"0" * 64
n = 0
for row in c.execute("SELECT seq, vorgang, beleg_typ, beleg_id, entity_type, entity_id, field, old_value, new_value, old_label, new_label, reason, user_id, user_name, created_at, prev_hash, hash FROM booking_corrections ORDER BY seq"):
    def t(v):
        if v is None: return b""
        if isinstance(v, int): return str(v).encode()
        return v
    felder = [t(v) for v in row[:15]] + [t(row[15])]
    if felder[12] == b"": felder[12] = b"0"
    if t(row[15]) != prev: sys.exit("Verkettung bei %d" % row[0])
    h = hashlib.sha256(b"\x1f".join(felder)).hexdigest().encode()
    if h != t(row[16]): sys.exit("Hash bei %d" % row[0])
    prev = h
    n += 1
print("ok", n)
)PY";
  std::string py = l.dir.file("kette.py");
  testutil::writeFile(py, skript);
  auto [rc, out] = ausfuehren("python3 " + py + " " + l.path() + " 2>&1");
  EXPECT_EQ(rc, 0) << out;
  // The count belongs to the check: an empty table would also pass the loop of the script, but
  // would print "ok 0".
  EXPECT_EQ(trim(out), "ok 12");
}

}  // namespace
}  // namespace kh::finance
