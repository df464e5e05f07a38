/*
 * Checks how receipts are stored, numbered, linked to bookings, listed and deleted through
 * ReceiptRepository. Tests that touch data build their own Ledger, and the helpers at the top put
 * bookings, uploads and bank accounts into it and read counters back. Bodies that take a Ledger&
 * are shared by a SQLite and a MariaDB test. Numbers come from counter rows in `settings`, which
 * some tests overwrite by SQL to make them disagree with stored numbers. Steps within a test build
 * on each other: an added or moved call that draws a number shifts the numbers expected after it.
 */
#include "finance/belege.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "common/strings.h"
#include "testutil/datenbank.h"
#include "finance/ledger_testbasis.h"
#include "settings/settings.h"
#include "uploadpath/uploadpath.h"
#include "common/uhr.h"

using namespace kh;
using namespace kh::finance;
using kh::finance::testbasis::errorOf;
using kh::finance::testbasis::Ledger;

namespace {

// Receipt numbers carry the current year, so expected strings are built from the same clock
// instead of a fixed year. tm_year counts from 1900: 126 gives "2026".
std::string belegTestJahr() {
  std::time_t t = uhr::jetztSekunden();
  std::tm tm = uhr::lokal(t);
  return std::to_string(tm.tm_year + 1900);
}

// Binary mode keeps the bytes as stored, so the result can be compared with the uploaded data. A
// file that can't be opened reads as "", which then fails the comparison with kPdf.
std::string belegLesen(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Posts 119 from 1200 to 4930. The fixed 2026 date matters to the paper number tests, which take
// the year from the booking; the credit account 1200 is the one they tie a bank account to.
int64_t belegBuchung(const Ledger& l, const std::string& datum = "2026-03-05", int64_t betrieb = 0,
                     const std::string& text = "Büromaterial") {
  BookingRepository repo(l.db);
  CreateInput in;
  in.BookingDate = datum;
  in.Description = text;
  in.DebitAccountID = l.konto("4930");
  in.CreditAccountID = l.konto("1200");
  in.Amount = 119;
  in.BetriebID = betrieb;
  return repo.Create(in);
}

// Passes the true length of the data as the size. A booking of 0 uploads a receipt that belongs to
// no booking.
int64_t belegHochladen(const ReceiptRepository& r, int64_t booking, const std::string& name, const std::string& data) {
  std::istringstream in(data);
  return r.Upload(booking, name, "", int64_t(data.size()), in, "", 0);
}

// Reads the counter row directly, without drawing a number. 0 means that the row doesn't exist
// yet, which can't be mistaken for a counter in use: after the first number, 1, it holds 2.
int64_t belegZaehler(const Ledger& l, const std::string& key) {
  auto r = l.db.queryOpt("SELECT `value` FROM `settings` WHERE `key` = ?", {key});
  return r ? std::stoll(r->get<std::string>(0)) : 0;
}

// A missing code is stored as NULL, not as "", so that the prefix has to come from the account's
// name.
void belegBank(const Ledger& l, const std::string& name, std::optional<std::string> code, int64_t chart, int active = 1) {
  l.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `short_code`, `chart_account_id`, `is_active`) "
            "VALUES (?, 'DE00', 'Inhaber', ?, ?, ?)",
            {name, code ? db::Value(*code) : db::Value(), chart, active});
}

// Starts with the PDF signature, which is what the type check goes by. Many receipts share these
// bytes, so the tests also rely on equal content not being merged into one receipt.
const std::string kPdf = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n";

}  // namespace

TEST(Belege, StoredNamesAndContentTypes) {
  // The stored name is the number, "_", the cleaned base name in lower case and the extension.
  // Only the last path part counts, with "/" and "\" alike; outer underscores go, so "__Beleg 1__"
  // becomes "beleg-1". A base with nothing usable left becomes "beleg", a missing extension "bin",
  // and just the last dot splits, so "archiv.tar" stays whole.
  struct {
    const char* upload;
    const char* stored;
  } names[] = {
      {"Rechnung Mai.PDF", "BELEG-2026-000017_rechnung-mai.pdf"},
      {"Quittung", "BELEG-2026-000017_quittung.bin"},
      {"äöü.jpg", "BELEG-2026-000017_beleg.jpg"},
      {"C:\\Scans\\..\\__Beleg 1__.png", "BELEG-2026-000017_beleg-1.png"},
      {"../../etc/passwd", "BELEG-2026-000017_passwd.bin"},
      {"archiv.tar.gz", "BELEG-2026-000017_archiv.tar.gz"},
  };
  for (const auto& n : names) EXPECT_EQ(buildStoredReceiptFileName("BELEG-2026-000017", n.upload), n.stored) << n.upload;
  // The limit of 60 characters holds for the base name alone: of 80 letters 60 remain, and ".pdf"
  // is still appended in full.
  EXPECT_EQ(buildStoredReceiptFileName("B", std::string(80, 'a') + ".pdf"), "B_" + std::string(60, 'a') + ".pdf");
  // One dash for each replaced character, not for each byte: "/" and "Ü" give two dashes although
  // "Ü" takes two bytes in UTF-8.
  EXPECT_EQ(unsafeReceiptCharsReplace("a b/Ü.x_y-z"), "a-b--.x_y-z");

  // An empty type means refused, which differs from "application/octet-stream" for unknown but
  // accepted bytes. Markup is found behind leading blanks, a byte order mark, a comment or plain
  // text, and in mixed case; XML passes unless it is SVG. The garbage entry gives its length of 10
  // because it starts with a zero byte, where a plain C string would end.
  struct {
    std::string head;
    std::optional<std::string> type;
  } types[] = {
      {kPdf, "application/pdf"},
      {"\x89PNG\r\n\x1a\n....", "image/png"},
      {"\xFF\xD8\xFF\xE0....JFIF", "image/jpeg"},
      {"GIF89a....", "image/gif"},
      {"PK\x03\x04....", "application/zip"},
      {"Kassenbon 12,50 EUR\n", "text/plain"},
      {"<?xml version=\"1.0\"?><Invoice xmlns=\"urn:oasis\"/>", "application/xml"},
      {std::string("\x00\x01\x02garbage", 10), "application/octet-stream"},
      {"  <HTML><body>x</body></HTML>", std::nullopt},
      {"<p>hallo", std::nullopt},
      {"<!-- x --><b>fett</b>", std::nullopt},
      {"<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>", std::nullopt},
      {"Rechnung\n\n<ScRiPt>alert(1)</script>", std::nullopt},
      {"\xEF\xBB\xBF<div>", std::nullopt},
  };
  for (const auto& t : types) EXPECT_EQ(BelegInhaltstyp(t.head), t.type) << t.head;
}

TEST(Belege, ReceiptNumbersContinueAboveStoredOnes) {
  Ledger l;
  ReceiptRepository r(l.db, l.dir.file("up"));
  // The counter is kept per year and holds the next number to give out, not the last one given:
  // after 000001 it reads 2.
  std::string y = belegTestJahr(), key = "receipt_number_next_" + y;
  EXPECT_EQ(r.generateReceiptNumber(), "BELEG-" + y + "-000001");
  EXPECT_EQ(belegZaehler(l, key), 2);
  // A number stored by other means and one that is no number; the counter
  // set back to 1.
  l.db.exec("INSERT INTO `receipts` (`receipt_number`, `file_name`, `file_path`, `file_type`, `file_size`) VALUES "
            "(?, 'a', 'uploads/a', 'x', 1), (?, 'b', 'uploads/b', 'x', 1)",
            {"BELEG-" + y + "-000041", "BELEG-" + y + "-00007a"});
  // With the counter at 1 and 000041 stored, the next number must be 42 and the counter must move
  // on to 43. The entry ending in "7a" must not count; as text it sorts above 000041, so a plain
  // text maximum would pick it.
  l.db.exec("UPDATE `settings` SET `value` = '1' WHERE `key` = ?", {key});
  EXPECT_EQ(r.generateReceiptNumber(), "BELEG-" + y + "-000042");
  EXPECT_EQ(belegZaehler(l, key), 43);
  struct {
    const char* digits;
    std::string want;
  } cases[] = {{"2", "0043"}, {"8", "00000044"}, {"x", "000045"}};
  // The setting changes the padding only, while the counter runs on through 43, 44 and 45. A width
  // of 2 is raised to 4, 8 is taken as given, and text that is no number falls back to 6.
  for (const auto& c : cases) {
    settings::Set(l.db, "receipt_number_digits", c.digits);
    EXPECT_EQ(r.generateReceiptNumber(), "BELEG-" + y + "-" + c.want) << c.digits;
  }
}

TEST(Belege, UploadStoresCheckedFilesOnly) {
  Ledger l;
  ReceiptRepository r(l.db, l.dir.file("up"));
  int64_t b = belegBuchung(l);
  std::string y = belegTestJahr();

  int64_t id = belegHochladen(r, b, "Rechnung Mai.jpg", kPdf);  // the name lies, the content decides
  Receipt x = r.Get(id);
  EXPECT_EQ(x.FileType, "application/pdf");
  EXPECT_EQ(x.FileSize, int64_t(kPdf.size()));
  EXPECT_EQ(x.FileHash, sha256Hex(kPdf));
  // The extension in the stored name still comes from the uploaded name, although the type was
  // found to be PDF.
  EXPECT_EQ(x.FileName, "BELEG-" + y + "-000001_rechnung-mai.jpg");
  EXPECT_TRUE(x.FilePath.starts_with("uploads/receipts/" + y + "/")) << x.FilePath;
  EXPECT_TRUE(x.FilePath.ends_with("/" + x.FileName));
  EXPECT_EQ(x.BookingID, b);
  // FilePath is relative and starts with "uploads/", so it has to be resolved against the upload
  // directory before the file can be opened.
  auto file = uploadpath::Resolve(l.dir.file("up"), x.FilePath);
  EXPECT_EQ(belegLesen(file), kPdf);
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask leaves only the permission bits of st_mode: the owner may read and write, the group
  // may read, others have no access.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(r.ForBooking(b).size(), 1u);

  // Refused: a blocked extension, and markup whatever the name says.
  EXPECT_EQ(errorOf([&] { belegHochladen(r, b, "skript.EXE", kPdf); }),
            "dieser Dateityp (.exe) darf aus Sicherheitsgründen nicht hochgeladen werden");
  for (const char* bad : {"<html><script>alert(1)</script></html>", "<svg onload=alert(1)>"})
    EXPECT_EQ(errorOf([&] { belegHochladen(r, b, "scan.pdf", bad); }),
              "dieser Dateiinhalt (HTML, Skript oder SVG) darf aus Sicherheitsgründen nicht hochgeladen werden");
  // Nothing of the refusals is left: no row, no number, no file.
  EXPECT_EQ(l.db.queryRow("SELECT COUNT(*) FROM `receipts`").get<int64_t>(0), 1);
  // Counting every regular file below the upload directory also finds leftovers under a name or
  // folder the test doesn't expect.
  size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(l.dir.file("up")))
    if (e.is_regular_file()) ++files;
  EXPECT_EQ(files, 1u);
  // Getting 000002 here proves that the three refused uploads drew no number. The booking of 0
  // must read back as no booking at all.
  int64_t next = belegHochladen(r, 0, "Quittung", "Kassenbon 4,20\n");
  Receipt q = r.Get(next);
  EXPECT_EQ(q.ReceiptNumber, "BELEG-" + y + "-000002");
  EXPECT_EQ(q.FileType, "text/plain");
  EXPECT_FALSE(q.BookingID);
  EXPECT_TRUE(q.FileName.ends_with("_quittung.bin"));
}

namespace {

void belegVerknuepfenUndLoeschen(Ledger& l) {
  ReceiptRepository r(l.db, l.dir.file("up"));
  int64_t b1 = belegBuchung(l), b2 = belegBuchung(l);
  std::string rel = "uploads/documents/2026/03/R-1.pdf";
  auto file = uploadpath::Resolve(l.dir.file("up"), rel);
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before its size is taken below.
  std::ofstream(file) << kPdf;

  // A booking of 0 and a blank path give the same message; a path that is well formed but has no
  // file gives its own, naming the file.
  EXPECT_EQ(errorOf([&] { r.AttachExistingFile(0, rel, "", "", 0); }), "ungültige Buchungs-/Dateireferenz");
  EXPECT_EQ(errorOf([&] { r.AttachExistingFile(b1, " ", "", "", 0); }), "ungültige Buchungs-/Dateireferenz");
  EXPECT_TRUE(errorOf([&] { r.AttachExistingFile(b1, "uploads/documents/fehlt.pdf", "", "", 0); })
                  .starts_with("Belegdatei nicht gefunden: "));
  int64_t a = r.AttachExistingFile(b1, rel, "application/pdf", "Rechnung", 0);
  std::string counter = "receipt_number_next_" + belegTestJahr();
  // Read after the first link, so that the repeat below can be shown to return the same id and to
  // leave the counter alone.
  int64_t before = belegZaehler(l, counter);
  EXPECT_EQ(r.AttachExistingFile(b1, rel, "application/pdf", "", 0), a);
  EXPECT_EQ(belegZaehler(l, counter), before);  // no number drawn for the repeat
  // The same file on another booking is no repeat: it gets its own receipt and number. The empty
  // type passed here is stored as "application/octet-stream".
  int64_t c = r.AttachExistingFile(b2, rel, "", "", 0);
  EXPECT_NE(c, a);
  Receipt ra = r.Get(a), rc = r.Get(c);
  EXPECT_EQ(ra.FileName, "R-1.pdf");
  EXPECT_EQ(ra.FileSize, int64_t(kPdf.size()));
  EXPECT_EQ(rc.FileType, "application/octet-stream");
  EXPECT_NE(ra.ReceiptNumber, rc.ReceiptNumber);

  // Another receipt still names the file: it stays.
  EXPECT_EQ(r.Delete(a), b1);
  EXPECT_TRUE(std::filesystem::exists(file));
  // A record of another table names it: it stays too.
  l.db.exec("UPDATE `betriebe` SET `logo_path` = ? WHERE `slug` = 'a'", {rel});
  EXPECT_EQ(r.Delete(c), b2);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(errorOf([&] { r.Delete(c); }), "Beleg nicht gefunden");

  // The last reference gone: the file goes with the receipt.
  int64_t up = belegHochladen(r, b2, "scan.pdf", kPdf);
  // The path has to be read before the delete, since the receipt's row is gone afterwards.
  auto upFile = uploadpath::Resolve(l.dir.file("up"), r.Get(up).FilePath);
  ASSERT_TRUE(std::filesystem::exists(upFile));
  EXPECT_EQ(r.Delete(up), b2);
  EXPECT_FALSE(std::filesystem::exists(upFile));
}

}  // namespace

TEST(Belege, LinkOnceAndDeleteKeepsSharedFilesSQLite) {
  Ledger l;
  belegVerknuepfenUndLoeschen(l);
}

TEST(Belege, LinkOnceAndDeleteKeepsSharedFilesMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  Ledger l(true);
  belegVerknuepfenUndLoeschen(l);
}

namespace {

void belegAbgeschlossen(Ledger& l) {
  ReceiptRepository r(l.db, l.dir.file("up"));
  BookingRepository repo(l.db);
  int64_t alt = belegBuchung(l, "2025-06-30"), neu = belegBuchung(l, "2026-01-02");
  // Both receipts are stored while both years are still open, so the close below affects nothing
  // but the deletes.
  int64_t ra = belegHochladen(r, alt, "a.pdf", kPdf), rn = belegHochladen(r, neu, "n.pdf", kPdf);
  repo.CloseFiscalYear(l.year("2025"), 1);
  EXPECT_EQ(errorOf([&] { r.Delete(ra); }),
            "der Beleg gehört zu einer Buchung in einem abgeschlossenen Geschäftsjahr und kann nicht gelöscht werden "
            "(GoBD-Festschreibung)");
  // A refused delete must leave both parts in place: Get still finds the row, and its file still
  // exists.
  EXPECT_TRUE(std::filesystem::exists(uploadpath::Resolve(l.dir.file("up"), r.Get(ra).FilePath)));
  // The receipt of 2026 can still be deleted, so the lock follows the year of the booking and not
  // the mere presence of a closed year.
  EXPECT_EQ(r.Delete(rn), neu);
}

}  // namespace

TEST(Belege, ReceiptsOfClosedYearsStaySQLite) {
  Ledger l;
  belegAbgeschlossen(l);
}

TEST(Belege, ReceiptsOfClosedYearsStayMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  Ledger l(true);
  belegAbgeschlossen(l);
}

namespace {

void belegListe(Ledger& l) {
  ReceiptRepository r(l.db, l.dir.file("up"));
  BookingRepository repo(l.db);
  // The split posting belongs to the first and the 55 receipts to the second, which lets the
  // filter at the end tell them apart.
  int64_t a = l.betrieb("a"), bb = l.betrieb("b");
  // A split posting: the receipt on its VAT row is listed with the parent's data.
  CreateInput in;
  in.BookingDate = "2026-04-01";
  in.Description = "Druckerpapier";
  in.Reference = "RE-77";
  in.DebitAccountID = l.konto("4930");
  in.CreditAccountID = l.konto("1200");
  in.Amount = 119;
  in.EnableVat = true;
  in.VatRate = 19;
  in.BetriebID = a;
  int64_t parent = repo.Create(in);
  auto child = repo.Unterbuchungen(parent);
  // Asserted rather than expected, because child[0] is used right below.
  ASSERT_EQ(child.size(), 1u);
  int64_t rc = belegHochladen(r, child[0].ID, "ust.pdf", kPdf);
  int64_t other = belegBuchung(l, "2026-05-01", bb, "Tanken");
  for (int i = 0; i < 55; ++i) belegHochladen(r, other, "t" + std::to_string(i) + ".pdf", kPdf);
  belegHochladen(r, 0, "lose.pdf", kPdf);  // no booking: never listed

  BookingReceiptFilter f;
  auto all = r.ListBookingReceipts(f);
  // 55 receipts plus the one on the VAT row make 56. Total counts all matches, whatever the page:
  // page 1 holds 50 rows and page 2 the remaining 6.
  EXPECT_EQ(all.Total, 56);
  EXPECT_EQ(all.Rows.size(), 50u);
  f.Page = 2;
  EXPECT_EQ(r.ListBookingReceipts(f).Rows.size(), 6u);
  // The filter object is reused from here on, so each step must reset what the one before it set;
  // left on page 2, the single hit would not be in Rows.
  f.Page = 1;
  f.Search = "RE-77";
  auto hit = r.ListBookingReceipts(f);
  ASSERT_EQ(hit.Total, 1);
  const auto& row = hit.Rows[0];
  EXPECT_EQ(row.ID, rc);
  // The row keeps the id of the VAT posting, while the description, the total of 119 and both
  // accounts come from its parent.
  EXPECT_EQ(row.BookingID, child[0].ID);
  EXPECT_EQ(row.RootDescription, "Druckerpapier");
  EXPECT_EQ(row.BookingTotalAmount, 119);
  EXPECT_EQ(row.DebitNumber, "4930");
  EXPECT_EQ(row.CreditNumber, "1200");
  EXPECT_EQ(row.BookingDate, "2026-04-01");
  ASSERT_TRUE(row.CreatedAt);
  // A date and time written as "YYYY-MM-DD HH:MM:SS" has 19 characters; both databases must
  // deliver that form.
  EXPECT_EQ(row.CreatedAt->size(), 19u);
  f.Search = "";
  f.AccountID = l.konto("4930");
  EXPECT_EQ(r.ListBookingReceipts(f).Total, 56);  // the VAT row is found by its parent's account
  f.AccountID = 0;
  // Leaves out the split posting of April 1st and keeps the 55 receipts of May 1st.
  f.DateFrom = "2026-04-15";
  EXPECT_EQ(r.ListBookingReceipts(f).Total, 55);
  f.DateFrom = "";
  f.Restricted = true;
  f.AllowedBetriebe = {a};
  EXPECT_EQ(r.ListBookingReceipts(f).Total, 1);
  // With Restricted set, an empty list means that nothing may be seen, not that there is no limit.
  f.AllowedBetriebe = {};
  EXPECT_EQ(r.ListBookingReceipts(f).Total, 0);

  // Old rows without number get one when the list is shown.
  testutil::ohneKorrekturschutz(
      l.db, [&] { l.db.exec("UPDATE `receipts` SET `receipt_number` = NULL WHERE `id` = ?", {rc}); });
  r.BackfillReceiptNumbers();
  auto n = r.Get(rc).ReceiptNumber;
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->starts_with("BELEG-" + belegTestJahr() + "-"));
}

}  // namespace

TEST(Belege, ListOfBookingReceiptsSQLite) {
  Ledger l;
  belegListe(l);
}

TEST(Belege, ListOfBookingReceiptsMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  Ledger l(true);
  belegListe(l);
}

namespace {

void belegGleichzeitig(Ledger& l) {
  ReceiptRepository r(l.db, l.dir.file("up"));
  int64_t b = belegBuchung(l);
  // Guards the result containers shared by the threads. It is taken only after the repository
  // calls, so that those really overlap.
  std::mutex m;
  std::set<std::string> numbers;
  std::vector<int64_t> ids;
  std::atomic<int> fehler{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        try {
          // Each round draws two numbers, one here and one within the upload. Only the first goes
          // into the set, so 8 threads with 10 rounds must give 80 different entries.
          std::string n = r.generateReceiptNumber();
          int64_t id = belegHochladen(r, b, "s.pdf", kPdf);
          std::lock_guard g(m);
          numbers.insert(n);
          ids.push_back(id);
        } catch (const std::exception& e) {
          // An exception leaving a thread's function would end the whole test program, so it is
          // counted and reported here.
          ++fehler;
          ADD_FAILURE() << e.what();
        }
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(fehler.load(), 0);
  EXPECT_EQ(numbers.size(), 80u);
  // Paper numbers for all 80 receipts at once: unique and gapless.
  std::set<std::string> paper;
  // The joined threads are still in the vector; joining them a second time would throw.
  ts.clear();
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&, t] {
      // Splits the ids without overlap: thread 3 takes 3, 11, 19 and so on up to 75. The lambda
      // copies t because the loop goes on changing it.
      for (int i = t; i < 80; i += 8) {
        try {
          auto a = r.AssignPaperReceiptNumber(ids[size_t(i)]);
          std::lock_guard g(m);
          paper.insert(a.Number);
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
        }
      }
    });
  for (auto& t : ts) t.join();
  ASSERT_EQ(paper.size(), 80u);
  // The set is sorted as text, which matches the numeric order since the numbers have equal width.
  // 80 different entries from 00001 to 00080 leave no room for a gap.
  EXPECT_EQ(*paper.begin(), "BA-2026-00001");  // the bank account "Bank" of the fixture has no short code
  EXPECT_EQ(*paper.rbegin(), "BA-2026-00080");
}

}  // namespace

TEST(BelegeGleichzeitig, SQLite) {
  Ledger l;
  // Tied to account 1200, which the test booking credits. Without this row the paper numbers would
  // start with "PB" instead of "BA".
  belegBank(l, "Bank", std::nullopt, l.konto("1200"));
  belegGleichzeitig(l);
}

TEST(BelegeGleichzeitig, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  Ledger l(true);
  belegBank(l, "Bank", std::nullopt, l.konto("1200"));
  belegGleichzeitig(l);
}

TEST(Papierbelege, PrefixesFromTheBankAccount) {
  Ledger l;
  ReceiptRepository r(l.db, l.dir.file("up"));
  int64_t bank = l.konto("1200"), kasse = l.konto("1000"), erl = l.konto("8400");
  // The short code comes first, with its letters only: "sk-1" gives "SK". A code without letters,
  // such as "12", falls through to the name, where two words give their initials and a single
  // usable word its first two letters. "Bank 1" counts as one word, hence "BA"; a name that yields
  // nothing gives "PB".
  struct {
    std::optional<std::string> code, name;
    std::string want;
  } cases[] = {
      {"sk-1", "Sparkasse", "SK"}, {"k", "X", "K"},          {std::nullopt, "Sparkasse Musterstadt", "SM"},
      {std::nullopt, "Volksbank", "VO"}, {std::nullopt, "Bank 1", "BA"}, {std::nullopt, "Ö", "PB"},
      {"12", "Giro Konto", "GK"},
  };
  for (const auto& c : cases) {
    // Cleared in each round, so that one bank account alone is tied to the chart account.
    l.db.exec("DELETE FROM `bank_accounts`");
    belegBank(l, c.name.value_or(""), c.code, bank);
    EXPECT_EQ(r.PaperReceiptPrefixForBooking(bank, erl, 0), c.want) << c.name.value_or("");
  }
  EXPECT_EQ(r.PaperReceiptPrefixForBooking(kasse, erl, 0), "PB");
  // An inactive bank account given: its chart account leads to another one,
  // the default first.
  l.db.exec("DELETE FROM `bank_accounts`");
  belegBank(l, "Alt", "AL", bank, 0);
  belegBank(l, "Neben", "NE", bank);
  belegBank(l, "Haupt", "HA", bank);
  // "NE" was inserted before "HA", so the expected "HA" shows that the default flag beats the
  // order of insertion.
  l.db.exec("UPDATE `bank_accounts` SET `is_default` = 1 WHERE `short_code` = 'HA'");
  int64_t alt = l.db.queryRow("SELECT `id` FROM `bank_accounts` WHERE `short_code` = 'AL'").get<int64_t>(0);
  // The last argument is the id of the bank account's own row, while the first two are chart
  // accounts.
  EXPECT_EQ(r.PaperReceiptPrefixForBooking(erl, bank, alt), "HA");
}

TEST(Papierbelege, NumbersPreviewAndAssignment) {
  Ledger l;
  ReceiptRepository r(l.db, l.dir.file("up"));
  int64_t bank = l.konto("1200"), erl = l.konto("8400");
  belegBank(l, "Spk", "SK", bank);
  std::string key = "paper_receipt_number_next_sk_2026_";
  EXPECT_EQ(r.paperReceiptNumber(bank, erl, 0, "2026-03-05", false), "SK-2026-00001");
  EXPECT_EQ(belegZaehler(l, key), 0);  // a preview uses nothing up
  // The last argument decides whether the number is used up: the preview above and this call give
  // the same 00001, but only this one moves the counter to 2.
  EXPECT_EQ(r.paperReceiptNumber(bank, erl, 0, "2026-03-05", true), "SK-2026-00001");
  EXPECT_EQ(belegZaehler(l, key), 2);
  // Without a bank account the prefix is "PB", which has its own counter and so starts at 1. This
  // call uses up PB number 1 of 2026, on which the last assignment below depends.
  EXPECT_EQ(r.paperReceiptNumber(0, erl, 0, "2026-03-05", true), "PB-2026-00001");

  // A higher stored number wins over a counter set back; a running number
  // with more digits is written in full.
  l.db.exec("INSERT INTO `receipts` (`paper_receipt_number`, `file_name`, `file_path`, `file_type`, `file_size`) VALUES "
            "('SK-2026-00009', 'a', 'uploads/a', 'x', 1), ('SK-2026-0001x', 'b', 'uploads/b', 'x', 1)");
  // The counter says 3 but 00009 is stored, so the next number is 10. "0001x" must be ignored,
  // though as text it sorts above "00009".
  l.db.exec("UPDATE `settings` SET `value` = '3' WHERE `key` = ?", {key});
  EXPECT_EQ(r.PreviewPaperReceiptNumbers(bank, erl, 0, "2026-03-05", 3),
            (std::vector<std::string>{"SK-2026-00010", "SK-2026-00011", "SK-2026-00012"}));
  // The count is held between 1 and 50: 0 still gives one number, and 500 gives 00010 to 00059.
  EXPECT_EQ(r.PreviewPaperReceiptNumbers(bank, erl, 0, "2026-03-05", 0).size(), 1u);
  EXPECT_EQ(r.PreviewPaperReceiptNumbers(bank, erl, 0, "2026-03-05", 500).back(), "SK-2026-00059");
  l.db.exec("UPDATE `settings` SET `value` = '123456' WHERE `key` = ?", {key});
  EXPECT_EQ(r.paperReceiptNumber(bank, erl, 0, "2026-12-31", false), "SK-2026-123456");
  // Brings the counter back to 10, since the assignments below would otherwise go on from 123456.
  l.db.exec("UPDATE `settings` SET `value` = '10' WHERE `key` = ?", {key});

  int64_t b = belegBuchung(l, "2026-03-05");  // debit 4930, credit 1200 (bank)
  EXPECT_EQ(r.PreviewPaperReceiptNumber(b), "SK-2026-00010");
  EXPECT_THROW(r.PreviewPaperReceiptNumber(999999), db::NoRows);
  int64_t rc = belegHochladen(r, b, "bon.pdf", kPdf);
  // The first call draws 10 and moves the counter to 11. The second finds the number on the
  // receipt, returns it with the flag set and leaves the counter at 11.
  auto first = r.AssignPaperReceiptNumber(rc);
  EXPECT_EQ(first.Number, "SK-2026-00010");
  EXPECT_FALSE(first.AlreadyAssigned);
  auto again = r.AssignPaperReceiptNumber(rc);
  EXPECT_EQ(again.Number, "SK-2026-00010");
  EXPECT_TRUE(again.AlreadyAssigned);
  EXPECT_EQ(belegZaehler(l, key), 11);
  EXPECT_EQ(r.Get(rc).PaperReceiptNumber, "SK-2026-00010");
  // Without booking: today's year and "PB".
  int64_t lose = belegHochladen(r, 0, "x.pdf", kPdf);
  // In 2026 the PB counter was already used once above, so the number is 00002; in another year it
  // is the first one, 00001.
  EXPECT_EQ(r.AssignPaperReceiptNumber(lose).Number, "PB-" + belegTestJahr() + "-0000" + (belegTestJahr() == "2026" ? "2" : "1"));
  EXPECT_EQ(errorOf([&] { r.AssignPaperReceiptNumber(999999); }), "Beleg nicht gefunden");
}
