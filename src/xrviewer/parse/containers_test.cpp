/*
 * Builds small PDF and ZIP containers in memory or with command-line tools, feeds them to Bytes,
 * and checks which invoice is picked, how the file is named and what becomes of the other entries.
 * PDFs come either from qpdf, which embeds ordinary files, or from a hand-written writer that
 * takes ready-made stream data, needed for the oversized cases. ZIPs come from the zip command or
 * from the testzip builder, which can also declare sizes that differ from the content. Failures
 * are compared by their German message through fehlerVon, so rewording a message in the parser
 * means changing it here too. The last test skips containers and calls finishAttachments directly
 * on a document put together by hand.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

#include "xrviewer/parse/internal.h"
#include "xrviewer/parse/testbasis.h"
#include "ziplimit/testzip.h"

namespace kh::xrviewer::parse {
namespace {

using namespace testbasis;
namespace fs = std::filesystem;
namespace tz = ziplimit::testzip;

// Runs the command through the shell with stderr merged into stdout, and reads to the end before
// pclose collects the status. The result is the exit code, or -1 when the pipe could not be opened
// or the process did not exit normally, so a caller comparing with 0 sees both as failure.
int ausfuehren(const std::string& cmd, std::string* out = nullptr) {
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  char buf[4096];
  std::string o;
  while (p && std::fgets(buf, sizeof buf, p)) o += buf;
  int st = p ? ::pclose(p) : -1;
  if (out) *out = o;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A one-page PDF without cross-reference table; the PDF library rebuilds it.
const std::string grundPDF =
    "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 "
    ">> endobj\n3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >> endobj\ntrailer << /Root 1 0 R "
    ">>\n%%EOF\n";

// A PDF with the given embedded files, made by the qpdf command line.
std::string qpdfMit(const testutil::TempDir& dir, const std::vector<std::pair<std::string, std::string>>& dateien) {
  testutil::writeFile(dir.file("grund.pdf"), grundPDF);
  std::string cmd = "qpdf '" + dir.file("grund.pdf") + "'";
  // The file is written under its final name because qpdf takes the attachment's name from the
  // last part of the path. The closing "--" ends the options of this one attachment; without it
  // the next file would be read as another option. Names are put between single quotes, so they
  // must not contain one themselves.
  for (const auto& [name, inhalt] : dateien) {
    fs::create_directories(dir.path() / "in");
    testutil::writeFile(dir.path() / "in" / name, inhalt);
    cmd += " --add-attachment '" + (dir.path() / "in" / name).string() + "' --description='Beschreibung " + name +
           "' --";
  }
  cmd += " '" + dir.file("aus.pdf") + "'";
  std::string out;
  int rc = ausfuehren(cmd, &out);
  EXPECT_TRUE(rc == 0 || rc == 3) << out;  // 3: succeeded with warnings (the rebuilt table)
  // The bytes are read back at once, so a test may call this again with the same directory even
  // though aus.pdf is then overwritten.
  return testutil::readFile(dir.file("aus.pdf"));
}

// A PDF written by hand whose embedded files are given as raw stream data
// (already deflated when flate is set).
struct Roh {
  // Setting flate only adds the filter entry to the stream dictionary. Nothing is compressed here,
  // so daten must already be zlib data in that case.
  std::string name, daten;
  bool flate = false;
};
std::string pdfVonHand(std::vector<Roh> dateien) {
  // The keys in a PDF name tree must be in ascending order, and the list is written as a single
  // leaf. The parameter is taken by value, so sorting leaves the caller's list alone.
  std::sort(dateien.begin(), dateien.end(), [](const Roh& a, const Roh& b) { return a.name < b.name; });
  std::string pdf = "%PDF-1.7\n";
  std::string namen;
  // Objects 1 to 3 are the catalog, the page tree and the page. Each file then takes two numbers:
  // the first gets 4 for its file specification and 5 for its stream, the second 6 and 7.
  int obj = 4;
  std::string objekte;
  for (const auto& d : dateien) {
    int spec = obj++, strom = obj++;
    namen += "(" + d.name + ") " + std::to_string(spec) + " 0 R ";
    // The name goes unescaped into PDF literal strings, so it must not contain unbalanced
    // parentheses or a backslash.
    objekte += std::to_string(spec) + " 0 obj << /Type /Filespec /F (" + d.name + ") /UF (" + d.name +
               ") /EF << /F " + std::to_string(strom) + " 0 R >> >> endobj\n";
    // Length counts the bytes as stored, so for a deflated file it is the compressed size and says
    // nothing about how large the content becomes.
    objekte += std::to_string(strom) + " 0 obj << /Type /EmbeddedFile" + (d.flate ? " /Filter /FlateDecode" : "") +
               " /Length " + std::to_string(d.daten.size()) + " >>\nstream\n" + d.daten + "\nendstream endobj\n";
  }
  // The catalog can only be put together after the loop, since its Names array needs the finished
  // list of file specifications. No cross-reference table is written, so byte offsets need no
  // bookkeeping.
  pdf += "1 0 obj << /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [" + namen +
         "] >> >> >> endobj\n2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n3 0 obj << /Type /Page /Parent "
         "2 0 R /MediaBox [0 0 200 200] >> endobj\n" +
         objekte + "trailer << /Root 1 0 R >>\n%%EOF\n";
  return pdf;
}

// zlib data of n zero bytes.
std::string nullenFlate(std::size_t n) {
  z_stream z{};
  deflateInit(&z, 9);
  std::string out;
  // One block of 1 MiB serves as input again and again, so 120 MiB of zeros never have to be in
  // memory together.
  std::string null(1 << 20, '\0');
  char puffer[65536];
  for (std::size_t rest = n; rest > 0 || z.avail_in > 0;) {
    size_t stueck = std::min(rest, null.size());
    z.next_in = reinterpret_cast<Bytef*>(null.data());
    z.avail_in = static_cast<uInt>(stueck);
    rest -= stueck;
    // The last block must carry Z_FINISH, or the stream would lack its end and checksum. For 120
    // MiB that is the 120th round, when rest has dropped to 0.
    int flush = rest == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A completely filled buffer means deflate may still hold output, so it is called again with
    // the same flush value. Space left over means that the input is used up and, with Z_FINISH,
    // that the stream is complete.
    do {
      z.next_out = reinterpret_cast<Bytef*>(puffer);
      z.avail_out = sizeof puffer;
      deflate(&z, flush);
      out.append(puffer, sizeof puffer - z.avail_out);
    } while (z.avail_out == 0);
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&z);
  return out;
}

// Joins key and name, as in "A1:aufmass.csv", so that one comparison covers numbering, order and
// file names.
std::vector<std::string> attachmentNames(const model::Document& d) {
  std::vector<std::string> out;
  for (const auto& a : d.Attachments) out.push_back(a.Key + ":" + a.Filename);
  return out;
}

TEST(PDF, EmbeddedInvoiceAndAttachmentsAsPdfdetachSeesThem) {
  testutil::TempDir dir;
  const std::string xml = testdatei("cii_xrechnung.xml");
  // Rechnung.XML is a second XML file listed before the invoice. The well-known name factur-x.xml
  // must win, and the other one has to remain an ordinary attachment.
  std::string pdf = qpdfMit(dir, {{"Rechnung.XML", "<x/>"}, {"factur-x.xml", xml}, {"bild.png", "\x89PNG\r\n"}});
  model::Document d = Bytes("/eingang/beleg.pdf", pdf);
  EXPECT_EQ(d.FileName, "beleg.pdf");
  EXPECT_EQ(d.Standard, "XRechnung (CII) in PDF (ZUGFeRD/Factur-X)");
  EXPECT_EQ(d.SourcePDF, pdf);
  EXPECT_EQ(d.SourceXML, xml);
  EXPECT_TRUE(d.Findings.empty());
  // The XML's own attachment first, then the PDF's other files.
  EXPECT_EQ(attachmentNames(d), (std::vector<std::string>{"A1:aufmass.csv", "A2:Rechnung.XML", "A3:bild.png"}));
  EXPECT_EQ(d.Attachments[1].Description, "Beschreibung Rechnung.XML");
  // The same files and bytes as the independent reader saves.
  fs::create_directories(dir.path() / "detach");
  std::string out;
  // pdfdetach -saveall writes into the current directory, hence the cd into an empty folder of its
  // own.
  ASSERT_EQ(ausfuehren("cd '" + (dir.path() / "detach").string() + "' && pdfdetach -saveall '" +
                           dir.file("aus.pdf") + "'",
                       &out),
            0)
      << out;
  // Counts the compared files so that an empty folder cannot pass unnoticed. Two are expected,
  // Rechnung.XML and bild.png: the invoice is skipped, and aufmass.csv sits inside the XML, where
  // pdfdetach does not look.
  size_t gesehen = 0;
  for (const auto& e : fs::directory_iterator(dir.path() / "detach")) {
    std::string name = e.path().filename().string();
    std::string inhalt = testutil::readFile(e.path());
    if (name == "factur-x.xml") {
      EXPECT_EQ(inhalt, xml);
      continue;
    }
    ++gesehen;
    auto it = std::find_if(d.Attachments.begin(), d.Attachments.end(),
                           [&](const model::Attachment& a) { return a.Filename == name; });
    ASSERT_NE(it, d.Attachments.end()) << name;
    EXPECT_EQ(*it->Data, inhalt) << name;
  }
  EXPECT_EQ(gesehen, 2u);
}

TEST(PDF, ChoiceOfTheInvoiceAndErrors) {
  testutil::TempDir dir;
  const std::string facturx = testdatei("cii_facturx_extended.xml");
  // A ZUGFeRD standard stays as it is; an XML of any name is taken when no
  // known name is there.
  model::Document d = Bytes("b.pdf", qpdfMit(dir, {{"invoice.xml", facturx}}));
  EXPECT_EQ(d.Standard, "ZUGFeRD / Factur-X");
  EXPECT_EQ(attachmentNames(d), (std::vector<std::string>{"A1:stunden.pdf", "A2:skizze.png"}));
  EXPECT_EQ(fehlerVon("b.pdf", qpdfMit(dir, {{"daten.csv", "a;b"}})),
            "das PDF enthält keine eingebettete E-Rechnung (kein ZUGFeRD/Factur-X)");
  // Here the well-known name decides the choice, but the root element is not a supported one. The
  // error then names the embedded file and that root instead of claiming that the PDF holds no
  // invoice.
  std::string fehler = fehlerVon("b.pdf", qpdfMit(dir, {{"zugferd-invoice.xml", "<Order/>"}}));
  EXPECT_EQ(fehler, "eingebettete Datei zugferd-invoice.xml: kein unterstützter elektronischer Beleg (Wurzelelement Order)");
  try {
    Bytes("b.pdf", qpdfMit(dir, {{"zugferd-invoice.xml", "<Order/>"}}));
  } catch (const kh::Error&) {
    EXPECT_TRUE(kh::errorIs<ErrUnsupported>(std::current_exception()));
  }
  // Only the beginning is compared, so the detail after the colon may vary.
  EXPECT_NE(fehlerVon("b.pdf", "%PDF-1.4 kaputt").find("PDF kann nicht gelesen werden: "), std::string::npos);
}

TEST(PDF, FlateBombsAreCutAndNamed) {
  // Fifty embedded files that inflate to 120 MiB each, beside the invoice.
  const std::string bombe = nullenFlate(120u << 20);
  std::vector<Roh> dateien = {{"factur-x.xml", testdatei("cii_facturx_en16931.xml")}};
  // The two-digit numbers keep name order equal to counting order. Sorted by name, all the bombs
  // come before factur-x.xml and zz_klein.txt, so both must still be reached after fifty oversized
  // files.
  for (int i = 0; i < 50; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "bombe%02d.bin", i);
    dateien.push_back({name, bombe, true});
  }
  dateien.push_back({"zz_klein.txt", "klein"});
  model::Document d = Bytes("b.pdf", pdfVonHand(dateien));
  // Nothing cut is shown as whole: only the small file is an attachment.
  EXPECT_EQ(attachmentNames(d), (std::vector<std::string>{"A1:zz_klein.txt"}));
  std::vector<std::string> att;
  for (const auto& f : d.Findings) {
    EXPECT_EQ(f.Rule, "LSPT-ATT");
    att.push_back(f.Message);
  }
  // Stops the test here if the count is wrong, since the next checks index into the list.
  ASSERT_EQ(att.size(), 50u);
  // The first bomb exceeds the limit for a single file. The second is reported against the limit
  // for all files together, which shows that what was unpacked for bombe00 counts although it was
  // left out.
  EXPECT_EQ(att[0], "Der eingebettete Anhang „bombe00.bin“ wurde weggelassen: entpackt größer als 100 MB.");
  EXPECT_EQ(att[1],
            "Der eingebettete Anhang „bombe01.bin“ wurde weggelassen: zusammen mit den übrigen Dateien entpackt größer "
            "als 160 MB.");
}

TEST(PDF, OversizedInvoiceIsAnError) {
  // 101 MiB is just above the limit for one file. An attachment of that size would be left out
  // with a finding, but without the invoice there is nothing to show, so reading fails.
  const std::string bombe = nullenFlate(101u << 20);
  EXPECT_EQ(fehlerVon("b.pdf", pdfVonHand({{"factur-x.xml", bombe, true}})),
            "eingebettete Datei factur-x.xml: entpackt größer als 100 MB");
}

// Changing into the folder first makes entry names relative to it, "inv/rechnung.xml" rather than
// "paket/inv/rechnung.xml". The archive is written beside the folder, so it does not pack itself.
std::string zipVon(const testutil::TempDir& dir, const std::string& wurzel) {
  std::string out;
  EXPECT_EQ(ausfuehren("cd '" + (dir.path() / wurzel).string() + "' && zip -qr '" + dir.file(wurzel + ".zip") + "' .",
                       &out),
            0)
      << out;
  return testutil::readFile(dir.file(wurzel + ".zip"));
}

// Makes a minimal openTRANS invoice with one MIME element per source, in the given order. The
// sources are inserted without escaping, so they must not contain markup characters.
std::string openTRANSMit(const std::vector<std::string>& quellen) {
  std::string mime;
  for (const auto& q : quellen) mime += "<MIME><MIME_SOURCE>" + q + "</MIME_SOURCE></MIME>";
  return "<INVOICE xmlns=\"http://www.opentrans.org/XMLSchema/2.1\"><INVOICE_HEADER><INVOICE_INFO><INVOICE_ID>Z-1"
         "</INVOICE_ID><MIME_INFO>" +
         mime + "</MIME_INFO></INVOICE_INFO></INVOICE_HEADER></INVOICE>";
}

TEST(ZIP, InvoiceWithReferencedFiles) {
  testutil::TempDir dir;
  fs::create_directories(dir.path() / "paket/inv");
  testutil::writeFile(dir.path() / "paket/inv/rechnung.xml",
                      openTRANSMit({"scan.pdf", "oben.txt", "fehlt.pdf", "../geheim.txt", "../../passwd"}));
  testutil::writeFile(dir.path() / "paket/inv/scan.pdf", "inv-scan");
  // Same name as the file in inv but different content, so the bytes reveal which of the two was
  // found.
  testutil::writeFile(dir.path() / "paket/scan.pdf", "oben-scan");
  testutil::writeFile(dir.path() / "paket/oben.txt", "oben");
  testutil::writeFile(dir.path() / "paket/geheim.txt", "geheim");
  // A Windows path, so the file name must also be cut at backslashes.
  model::Document d = Bytes("C:\\ablage\\paket.zip", zipVon(dir, "paket"));
  EXPECT_EQ(d.FileName, "paket.zip \u203A inv/rechnung.xml");
  ASSERT_EQ(d.Attachments.size(), 5u);
  EXPECT_EQ(*d.Attachments[0].Data, "inv-scan");  // the entry's folder first
  EXPECT_EQ(*d.Attachments[1].Data, "oben");      // then the name as given
  // A file that is mentioned but absent stays in the list with no data, which keeps the later
  // positions unchanged.
  EXPECT_FALSE(d.Attachments[2].Data);
  // Names are kept as text and looked up only among the archive's entries:
  // "../" leaves the entry's folder for the archive's top, never more.
  EXPECT_EQ(d.Attachments[3].Filename, "../geheim.txt");
  EXPECT_EQ(*d.Attachments[3].Data, "geheim");
  EXPECT_EQ(d.Attachments[4].Filename, "../../passwd");
  EXPECT_FALSE(d.Attachments[4].Data);
  std::vector<std::string> meldungen;
  for (const auto& f : d.Findings) meldungen.push_back(f.Rule + " " + f.Message);
  EXPECT_EQ(meldungen,
            (std::vector<std::string>{
                "LSPT-ATT Der Anhang „fehlt.pdf“ wird im Beleg erwähnt, liegt aber nicht neben der Datei.",
                "LSPT-ATT Der Anhang „../../passwd“ wird im Beleg erwähnt, liegt aber nicht neben der Datei."}));
}

TEST(ZIP, CandidatesInNameOrder) {
  const std::string gut = testdatei("ubl_gutschrift.xml");
  const std::string andere = testdatei("cii_facturx_en16931.xml");
  // The malformed a.xml is passed over and b.xml is read. Compared as plain text, "../c.xml" would
  // sort before both, yet its valid invoice is not the one chosen.
  model::Document d = Bytes("p.zip", tz::bauen({{"a.xml", "<kaputt"}, {"b.xml", gut}, {"../c.xml", andere}}));
  EXPECT_EQ(d.FileName, "p.zip \u203A b.xml");
  EXPECT_EQ(d.Number, "GS-2026-0003");
  // The entries are stored as b, a, yet a.xml is chosen: the order of names counts, not the order
  // in the archive.
  model::Document beide = Bytes("p.zip", tz::bauen({{"b.xml", gut}, {"a.xml", andere}}));
  EXPECT_EQ(beide.FileName, "p.zip \u203A a.xml");
  // The valid invoice in liesmich.txt is not found under that extension, and x.xml has an
  // unsupported root. With no candidate left, the message speaks of the archive and not of a
  // single entry.
  EXPECT_EQ(fehlerVon("p.zip", tz::bauen({{"liesmich.txt", gut}, {"x.xml", "<Order/>"}})),
            "das ZIP-Archiv enthält keinen unterstützten Beleg");
}

TEST(ZIP, HostileArchives) {
  const std::string gut = testdatei("ubl_gutschrift.xml");
  const std::string bomben = "ZIP-Archiv ist zu groß oder stark komprimiert (Schutz vor ZIP-Bomben)";
  // Declared sizes: 90 + 80 MiB together, or one entry of 101 MiB.
  EXPECT_EQ(fehlerVon("p.zip", tz::bauen({{"a.bin", "x", true, 90u << 20}, {"b.bin", "y", true, 80u << 20}})),
            bomben);
  // One oversized declaration rejects the whole archive, even though b.xml beside it is a valid
  // invoice.
  EXPECT_EQ(fehlerVon("p.zip", tz::bauen({{"b.xml", gut}, {"gross.bin", "x", true, 101u << 20}})), bomben);
  // An entry that declares 1 KB and inflates to 200 MiB is skipped; the
  // archive's invoice is still read.
  std::uint32_t crc = 0;
  std::uint64_t groesse = 0;
  std::string bombe = tz::rohDeflateStuecke({{std::string(1 << 20, 'A'), 200}}, crc, groesse);
  // Only the declared size of 1024 is untrue, while the checksum belongs to the real content. The
  // name a.xml makes it the first candidate, so it has to be given up before b.xml gets its turn.
  tz::Eintrag luege{"a.xml", "", true, 1024u, crc, bombe};
  model::Document d = Bytes("p.zip", tz::bauen({luege, {"b.xml", gut}}));
  EXPECT_EQ(d.FileName, "p.zip \u203A b.xml");
  EXPECT_EQ(fehlerVon("p.zip", tz::bauen({luege})), "das ZIP-Archiv enthält keinen unterstützten Beleg");
}

TEST(ZIP, ContainersNestOnce) {
  const std::string gut = testdatei("ubl_gutschrift.xml");
  std::string innen = tz::bauen({{"r.xml", gut}});
  std::string mitte = tz::bauen({{"innen.zip.pdf", innen}});
  // A ZIP inside a ZIP is read (its candidate named .pdf is a ZIP by its bytes).
  model::Document d = Bytes("aussen.zip", mitte);
  EXPECT_EQ(d.Number, "GS-2026-0003");
  // The displayed name stops at the entry of the outer archive and does not go on to r.xml inside
  // it.
  EXPECT_EQ(d.FileName, "aussen.zip \u203A innen.zip.pdf");
  // Three deep: the innermost container is a skipped entry.
  std::string drei = tz::bauen({{"mitte.pdf", mitte}});
  // The middle archive is opened, but its only entry is a container again and is passed over. That
  // leaves no invoice in it, and so none in the outer archive.
  EXPECT_EQ(fehlerVon("drei.zip", drei), "das ZIP-Archiv enthält keinen unterstützten Beleg");
}

TEST(Attachments, ConventionLinks) {
  model::Document d;
  // Later checks use positions: Lines[0] is "3", Lines[1] is "30", Lines[2] is "10" and Lines[3]
  // is "7". The IDs "3" and "30" are there to show that a number in a file name must match as a
  // whole.
  for (const char* id : {"3", "30", "10", "7"}) d.Lines.push_back(model::Line{.ID = id});
  d.Lines[3].SellerItemID = "AB12";
  model::Line sub{.ID = "1"};
  d.Lines[2].Sub.push_back(sub);
  d.Lines[2].Sub[0].SellerItemID = "XYZ";
  auto datei = [](std::string name) { return model::Attachment{.Filename = std::move(name)}; };
  // The names try several spellings: "Pos. 3", "pos-30" and "position-7" refer to line IDs, and
  // ab12 matches the item ID AB12 despite its case. With two numbers, pos-10 comes first. xyz.pdf
  // stays unlinked although a sub-line carries XYZ, and the one with ID Plan brings its own link.
  d.Attachments = {datei("Pos. 3 Lieferschein.pdf"), datei("pos-30.jpg"), datei("pos-10 pos-1 foto.jpg"),
                   datei("datenblatt_ab12.pdf"),     datei("xyz.pdf"),    model::Attachment{.ID = "Plan", .LineIDs = {"7"}},
                   datei("position-7")};
  finishAttachments(d);
  std::vector<std::string> links;
  for (const auto& a : d.Attachments) {
    // A star marks links that were derived from the name. A6 has none because its line was already
    // given.
    links.push_back(a.Key + "=" + (a.LineIDs.empty() ? "" : a.LineIDs[0]) + (a.AutoLinked ? "*" : ""));
  }
  EXPECT_EQ(links, (std::vector<std::string>{"A1=3*", "A2=30*", "A3=10*", "A4=7*", "A5=", "A6=7", "A7=7*"}));
  EXPECT_EQ(d.Lines[3].AttachmentKeys, (std::vector<std::string>{"A4", "A6", "A7"}));
  EXPECT_EQ(d.Lines[0].AttachmentKeys, (std::vector<std::string>{"A1"}));
  // A second run keeps the links and recomputes the keys.
  d.Attachments.erase(d.Attachments.begin());
  finishAttachments(d);
  EXPECT_EQ(d.Attachments[0].Key, "A1");
  EXPECT_TRUE(d.Lines[0].AttachmentKeys.empty());
  EXPECT_EQ(d.Lines[1].AttachmentKeys, (std::vector<std::string>{"A1"}));
}

}  // namespace
}  // namespace kh::xrviewer::parse
