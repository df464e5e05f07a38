/*
 * Checks the stored-path functions in two ways: pure text functions run against tables of input
 * and expected output, and functions that touch the disk run inside a temporary folder made for
 * the test. The link tests build an uploads folder next to a folder outside it, so that an answer
 * leading out can be told from one staying in. Resolver is compared with Resolve path by path,
 * because both must give the same answer. The writer tests count the regular files left at the
 * end, which is how a forgotten temporary file would show.
 */
#include "uploadpath/uploadpath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "testutil/testutil.h"
#include "common/error.h"
#include "common/uhr.h"

namespace kh::uploadpath {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The day never appears in the path: 5 March 2025 ends up below "2025/03". Backslashes in the kind
// become "/" and outer separators are dropped.
TEST(StoredPaths, DatedAndStatic) {
  year_month_day march{year{2025}, month{3}, day{5}};
  EXPECT_EQ(Dated("betriebe/invoices", "a.pdf", march), "uploads/betriebe/invoices/2025/03/a.pdf");
  EXPECT_EQ(Dated("\\betriebe\\invoices\\", "a.pdf", march), "uploads/betriebe/invoices/2025/03/a.pdf");
  // The year is padded to four digits, so 987 gives the folder "0987".
  EXPECT_EQ(Dated("//receipts/", "b.jpg", year_month_day{year{987}, month{11}, day{1}}),
            "uploads/receipts/0987/11/b.jpg");
  EXPECT_EQ(Static("betriebe/logos", "logo.png"), "uploads/betriebe/logos/logo.png");
  EXPECT_EQ(Static("", "logo.png"), "uploads/logo.png");
  // A kind of nothing but "/" counts as empty after trimming; otherwise the result would hold an
  // empty component, "uploads//logo.png".
  EXPECT_EQ(Static("/", "logo.png"), "uploads/logo.png");
}

TEST(StoredPaths, DatedFromLocalTime) {
  // One instant feeds both sides, so a month that changes while the test runs cannot make them
  // differ. The tm fields count years from 1900 and months from 0, hence the two corrections
  // below.
  auto now = system_clock::now();
  std::time_t secs = system_clock::to_time_t(now);
  std::tm tm = uhr::lokal(secs);
  char want[64];
  std::snprintf(want, sizeof want, "uploads/sepa/%04d/%02d/x.xml", tm.tm_year + 1900, tm.tm_mon + 1);
  EXPECT_EQ(Dated("sepa", "x.xml", now), want);
}

// None of these cases needs the directory to exist. A ".." at the top is dropped instead of
// climbing, so "uploads/../../x" becomes "x" below dir, and "uploads" is taken off only as a whole
// component: "uploadsx/a" keeps its first folder. The case with a NUL inside gives its length of
// 19, since a plain literal would end at the NUL.
TEST(Resolve, LexicalCases) {
  const fs::path dir = "/srv/kh/uploads";
  struct Case {
    std::string stored;
    fs::path want;
  } cases[] = {
      {"uploads/betriebe/x.pdf", dir / "betriebe" / "x.pdf"},
      {"betriebe/x.pdf", dir / "betriebe" / "x.pdf"},
      {"uploads", dir},
      {"", dir},
      {"/", dir},
      {"../..", dir},
      {"uploads/../../../Windows/win.ini", dir / "Windows" / "win.ini"},
      {"uploads/../../x", dir / "x"},
      {"/etc/passwd", dir / "etc" / "passwd"},
      {"C:\\Windows\\win.ini", dir / "C:" / "Windows" / "win.ini"},
      {"uploads\\tmp\\a.txt", dir / "tmp" / "a.txt"},
      {std::string("uploads/tmp/a\0b.txt", 19), dir / "tmp" / "ab.txt"},
      {"uploads//a/./b/../c/", dir / "a" / "c"},
      {"uploadsx/a", dir / "uploadsx" / "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Resolve(dir, c.stored), c.want) << c.stored;
}

TEST(Resolve, CleansTheDirectory) {
  EXPECT_EQ(Resolve("./storage/uploads", "uploads/a/b.pdf"), fs::path("storage/uploads/a/b.pdf"));
  // Path equality compares the text component by component, so this also pins down that empty text
  // hands back dir as it was given, with its leading "./", while a joined path comes out cleaned.
  EXPECT_EQ(Resolve("./storage/uploads", ""), fs::path("./storage/uploads"));
}

TEST(Resolve, LinksOutOfTheDirectoryGiveTheDirectory) {
  testutil::TempDir tmp;
  const fs::path dir = tmp.path() / "uploads";
  const fs::path outside = tmp.path() / "outside";
  fs::create_directories(dir / "betriebe");
  fs::create_directories(outside);
  testutil::writeFile(outside / "secret.txt", "x");
  fs::create_directory_symlink(outside, dir / "escape");
  // The target does not exist yet. Such a link must still be refused, because a later write
  // through it would create the file outside.
  fs::create_symlink(outside / "new.txt", dir / "dangling");
  // A link whose target lies inside is allowed, and the answer keeps the link's own name "alias"
  // instead of "betriebe".
  fs::create_directory_symlink(dir / "betriebe", dir / "alias");

  EXPECT_EQ(Resolve(dir, "uploads/escape/secret.txt"), dir);
  EXPECT_EQ(Resolve(dir, "uploads/escape/not-yet.txt"), dir);
  EXPECT_EQ(Resolve(dir, "uploads/dangling"), dir);
  // Links that stay inside, and paths not written yet, resolve as usual.
  EXPECT_EQ(Resolve(dir, "uploads/alias/a.pdf"), dir / "alias" / "a.pdf");
  EXPECT_EQ(Resolve(dir, "uploads/betriebe/2025/03/new.pdf"), dir / "betriebe" / "2025" / "03" / "new.pdf");
}

// One resolver for many paths answers as Resolve does path by path, also
// for a link out of a folder it has already checked.
TEST(Resolve, ResolverForManyPathsAnswersAsResolve) {
  testutil::TempDir tmp;
  const fs::path dir = tmp.path() / "uploads";
  const fs::path outside = tmp.path() / "outside";
  fs::create_directories(dir / "email" / "2026" / "12");
  fs::create_directories(outside);
  testutil::writeFile(outside / "secret.txt", "x");
  testutil::writeFile(dir / "email" / "2026" / "12" / "a.eml", "x");
  fs::create_symlink(outside / "secret.txt", dir / "email" / "2026" / "12" / "leak.eml");
  fs::create_directory_symlink(outside, dir / "email" / "2026" / "out");
  // The order matters: the first path makes the resolver check folder 12, the next one is a link
  // out of that same folder, and the repeated a.eml shows that refused paths in between did not
  // spoil what it remembers. "12/../out/x" is first shortened to "out/x" and then refused for the
  // link.
  const char* reihe[] = {"uploads/email/2026/12/a.eml", "uploads/email/2026/12/leak.eml",
                         "uploads/email/2026/12/b.eml", "uploads/email/2026/out/secret.txt",
                         "uploads/email/2026/12/../out/x", "uploads/email/2027/01/neu.eml",
                         "uploads/email/2026/12/a.eml", ""};
  Resolver r(dir);
  for (const char* p : reihe) EXPECT_EQ(r(p), Resolve(dir, p)) << p;
  // Fixed expectations besides the comparison, which alone would also hold if both sides were
  // wrong in the same way.
  EXPECT_EQ(r("uploads/email/2026/12/leak.eml"), dir);
  EXPECT_EQ(r("uploads/email/2026/12/a.eml"), dir / "email" / "2026" / "12" / "a.eml");
}

// look answers the path as Resolve does and the state of the file there:
// a link inside is followed, a link out gives the directory itself.
TEST(Resolve, LookGivesTheStateOfTheFileInside) {
  testutil::TempDir tmp;
  const fs::path dir = tmp.path() / "uploads";
  const fs::path outside = tmp.path() / "outside";
  const fs::path tag = dir / "email" / "2026" / "12";
  fs::create_directories(tag);
  fs::create_directories(outside);
  testutil::writeFile(outside / "secret.txt", "geheim!");
  testutil::writeFile(tag / "a.eml", "abc");
  fs::create_symlink(outside / "secret.txt", tag / "leak.eml");
  fs::create_symlink(tag / "a.eml", tag / "alias.eml");
  fs::create_directory_symlink(outside, dir / "email" / "2026" / "out");
  // err is the errno expected from look. A link leading out has err 0 and regular false, since the
  // path answered is the directory itself and its state can be read. Using a.eml as a folder gives
  // ENOTDIR, not ENOENT.
  struct Fall {
    const char* stored;
    fs::path path;
    int err;
    bool regular;
    off_t size;
  } faelle[] = {
      {"uploads/email/2026/12/a.eml", tag / "a.eml", 0, true, 3},
      {"uploads/email/2026/12/alias.eml", tag / "alias.eml", 0, true, 3},
      {"uploads/email/2026/12/leak.eml", dir, 0, false, 0},
      {"uploads/email/2026/out/secret.txt", dir, 0, false, 0},
      {"uploads/email/2026/12/b.eml", tag / "b.eml", ENOENT, false, 0},
      {"uploads/email/2027/01/neu.eml", dir / "email" / "2027" / "01" / "neu.eml", ENOENT, false, 0},
      {"uploads/email/2026/12/a.eml/x", tag / "a.eml" / "x", ENOTDIR, false, 0},
  };
  Resolver r(dir);
  // The second round meets folders the resolver has already opened, or already failed to open, and
  // must answer the same as the first.
  for (int runde = 0; runde < 2; ++runde)
    for (const auto& f : faelle) {
      fs::path p;
      struct stat st {};
      EXPECT_EQ(r.look(f.stored, p, st), f.err) << f.stored;
      EXPECT_EQ(p, f.path) << f.stored;
      EXPECT_EQ(p, Resolve(dir, f.stored)) << f.stored;
      // After a failed look st holds nothing to compare, and the size of a directory depends on
      // the file system, so it is checked for regular files only.
      if (f.err == 0) {
        EXPECT_EQ(S_ISREG(st.st_mode), f.regular) << f.stored;
        if (f.regular) EXPECT_EQ(st.st_size, f.size) << f.stored;
      }
    }
  // A file changed after the first look shows its new state.
  testutil::writeFile(tag / "a.eml", "abcdef");
  fs::path p;
  struct stat st {};
  // The resolver is the one used in both rounds, so its folder is already known; the size must
  // still go from 3 to 6, which shows that file states are read anew.
  ASSERT_EQ(r.look("uploads/email/2026/12/a.eml", p, st), 0);
  EXPECT_EQ(st.st_size, 6);
}

// Only links below dir can lead out of it. A dir that is itself a link is accepted, and the answer
// keeps the path through that link.
TEST(Resolve, UploadsDirectoryItselfMayBeALink) {
  testutil::TempDir tmp;
  fs::create_directories(tmp.path() / "data" / "invoices");
  fs::create_directory_symlink(tmp.path() / "data", tmp.path() / "uploads");
  const fs::path dir = tmp.path() / "uploads";
  EXPECT_EQ(Resolve(dir, "uploads/invoices/a.pdf"), dir / "invoices" / "a.pdf");
}

}  // namespace
}  // namespace kh::uploadpath

// A new file appears whole with its permissions; an existing one is never
// replaced, and no temporary file stays behind.
TEST(Anlegen, NeueDateiNurEinmal) {
  kh::testutil::TempDir dir;
  const std::string rel = "uploads/projects/2026/03/a.pdf";
  kh::uploadpath::Anlegen(dir.path(), rel, "eins", 0640);
  const auto ziel = kh::uploadpath::Resolve(dir.path(), rel);
  struct stat st {};
  ASSERT_EQ(::stat(ziel.c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also carries, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_THROW(kh::uploadpath::Anlegen(dir.path(), rel, "zwei", 0640), kh::Error);
  std::ifstream in(ziel);
  std::string inhalt((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(inhalt, "eins");
  // Adding the bool counts one per regular file. The iterator lists hidden names too, so a
  // leftover temporary file would make this 2.
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(ziel.parent_path())) n += e.is_regular_file();
  EXPECT_EQ(n, 1u);
}

// Many files brought to disk together: each whole under its name, no
// temporary file left; a folder that cannot be made is refused at once.
TEST(Stapelablage, GanzeDateienUndEinSichern) {
  using kh::uploadpath::Resolve;
  using kh::uploadpath::Stapelablage;
  namespace fs = std::filesystem;
  kh::testutil::TempDir dir;
  {
    Stapelablage ablage(dir.path());
    // Three writes go to two names: e0 gets 100000 "a", e1 gets 200000 "b", then e0 is replaced by
    // 300000 "c". The sizes and letters read back below show that the last write won as a whole.
    for (int i = 0; i < 3; ++i) {
      const auto p = ablage.Schreiben("uploads/paketscheine/2026/03/e" + std::to_string(i % 2) + ".pdf",
                                      std::string(size_t(100000 * (i + 1)), char('a' + i)));
      EXPECT_EQ(p, Resolve(dir.path(), "uploads/paketscheine/2026/03/e" + std::to_string(i % 2) + ".pdf"));
    }
    ablage.Schreiben("uploads/paketscheine/2026/04/f.pdf", "vier");
    ablage.Sichern();
    // A plain file stands where the next path needs a folder, so that write has to fail. Empty
    // text fails as well, because it resolves to the directory itself.
    std::ofstream(dir.file("datei")) << "x";
    EXPECT_THROW(ablage.Schreiben("uploads/datei/x.pdf", "y"), kh::Error);
    EXPECT_THROW(ablage.Schreiben("", "y"), kh::Error);
  }
  const auto lesen = [&](const std::string& rel) {
    std::ifstream in(Resolve(dir.path(), rel), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(lesen("uploads/paketscheine/2026/03/e0.pdf"), std::string(300000, 'c'));
  EXPECT_EQ(lesen("uploads/paketscheine/2026/03/e1.pdf"), std::string(200000, 'b'));
  EXPECT_EQ(lesen("uploads/paketscheine/2026/04/f.pdf"), "vier");
  size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) n += e.is_regular_file();
  EXPECT_EQ(n, 4u);  // the three labels and "datei"
}

// "../../boot.ini" loses its slashes, the four dots shrink to one and that leading dot goes. "Ü"
// is two bytes but one code point, so it gives a single "_". A name of 176 + 4 = 180 bytes is kept
// whole; one of 200 is cut to 150 bytes plus the extension.
TEST(SanitizeFilename, Faelle) {
  struct Fall {
    std::string ein, aus;
  } faelle[] = {{"../../boot.ini", "boot.ini"},
                {"Übersicht 2026.pdf", "_bersicht_2026.pdf"},
                {".htaccess", "htaccess"},
                {"a...b..pdf", "a.b.pdf"},
                {"x\xff.pdf", "x_.pdf"},
                {std::string(176, 'a') + ".pdf", std::string(176, 'a') + ".pdf"},
                {std::string(196, 'a') + ".pdf", std::string(150, 'a') + ".pdf"}};
  for (const auto& f : faelle) EXPECT_EQ(kh::uploadpath::SanitizeFilename(f.ein), f.aus) << f.ein;
  // Without its separators this is "...", then ".", then nothing, so the substitute name is used;
  // its number is the current time, so only the start is compared.
  EXPECT_TRUE(kh::uploadpath::SanitizeFilename("./\\..").starts_with("datei_"));
}

TEST(AnlegenAus, NeuGanzOderGarNicht) {
  kh::testutil::TempDir d;
  std::istringstream a("eins");
  EXPECT_EQ(kh::uploadpath::AnlegenAus(d.path(), "uploads/x/a.txt", a, 10), 4);
  std::istringstream b("zwei");
  EXPECT_THROW(kh::uploadpath::AnlegenAus(d.path(), "uploads/x/a.txt", b, 10), kh::uploadpath::Vorhanden);
  // Eleven bytes against a limit of ten, the smallest excess. The count at the end allows only
  // a.txt, so neither c.txt nor a temporary file may remain.
  std::istringstream c("elf Zeichen");
  EXPECT_THROW(kh::uploadpath::AnlegenAus(d.path(), "uploads/x/c.txt", c, 10), kh::uploadpath::ZuGross);
  size_t n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(d.path())) n += e.is_regular_file();
  EXPECT_EQ(n, 1u);
}
