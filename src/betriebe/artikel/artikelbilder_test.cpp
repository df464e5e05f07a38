/*
 * Runs uploads through ImageRepository against a fresh database and a temporary uploads folder,
 * then compares the row, the files on disk and what ImageMagick reads from them. The source
 * pictures are generated at run time, and a test stops when one it needs comes back empty.
 * Refusals are compared by their message text, which is also how the threads of the parallel test
 * report their outcome. Each test sets up its own database and folder; within a test the order of
 * uploads matters, because it decides the positions.
 */
#include "betriebe/artikel/artikelbilder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "betriebe/artikel/artikel_testbasis.h"
#include "betriebe/artikel/varianten.h"
#include "bilder/bilder.h"
#include "bilder/testbilder.h"
#include "uploadpath/uploadpath.h"
#include "common/uhr.h"

namespace kh::betriebe {
namespace {

namespace fs = std::filesystem;
namespace tb = bilder::testbilder;
using testbasis::Frisch;
using testbasis::MariaFrisch;

// A copy of the text in artikelbilder.cpp, where it sits in an unnamed namespace and cannot be
// reached from here; a change there has to be made here too.
const std::string kFormatFehler =
    "Bildformat nicht unterstützt. Erlaubt: JPG, PNG, GIF, WebP-Import via Standardformate";

int64_t speichern(const ImageRepository& repo, const std::string& bytes, int64_t artikel, int64_t variante,
                  const std::string& alt = "") {
  std::istringstream in(bytes);
  return repo.Store(in, artikel, variante, alt);
}

// Turns the outcome into a string: the exception's message, or "gespeichert" when Store returned.
// Catching here also matters for the threads below, since an exception leaving a thread's function
// would end the whole test program.
std::string fehlerVon(const ImageRepository& repo, const std::string& bytes, int64_t artikel, int64_t variante) {
  try {
    speichern(repo, bytes, artikel, variante);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "gespeichert";
}

int64_t neueVariante(const db::DB& db, int64_t artikel, const std::string& sku) {
  VariantInput in;
  in.ProductID = artikel;
  in.SKU = sku;
  in.IsActive = true;
  return VariantRepository(db).Save(0, in);
}

// Every file below dir, as paths relative to it.
std::set<std::string> dateienUnter(const fs::path& dir) {
  std::set<std::string> out;
  // Folders are listed as well, with a "/" at the end, so that callers can tell them from files by
  // the last character.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out.insert(fs::relative(e.path(), dir).generic_string() + (e.is_directory() ? "/" : ""));
  return out;
}

unsigned rechte(const fs::path& p) {
  // Zeroed first, so a path that does not exist yields 0 and fails the comparison with 0644 or
  // 0755 instead of comparing leftover memory.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Pictures of every kind, made here: the large version and the thumbnail
// as the box sizes give them, read back by ImageMagick, in the month folder
// with the names of their article, target and position.
TEST(Artikelbilder, SpeichernAllerArten) {
  Frisch f;
  testutil::TempDir uploads, quelle;
  ImageRepository repo(f.db, uploads.path().string());
  auto a = testbasis::neuerArtikel(f.db, "B1");
  int64_t v1 = neueVariante(f.db, a.id, "B1-R"), v2 = neueVariante(f.db, a.id, "B1-G");
  // The last two columns are the sizes after fitting into boxes of 1200 and 240 with the
  // proportions kept: 3000x1500 shrinks by 2.5 to 1200x600 and by 12.5 to 240x120. A picture
  // smaller than a box is not enlarged, so 200x100 stays as it is in both versions. Four rows go
  // to the article itself, which is exactly the limit; a fifth with variant 0 would be refused.
  struct Fall {
    const char* args;
    const char* datei;
    const char* art;
    int64_t variante;
    bilder::Groesse gross, thumb;
  } faelle[] = {
      {"-size 3000x1500 gradient:red-blue", "a.png", "", 0, {1200, 600}, {240, 120}},
      {"-size 800x600 plasma:fractal -seed 2", "b.jpg", "", 0, {800, 600}, {240, 180}},
      {"-size 500x1000 xc:orange", "c.gif", "", 0, {500, 1000}, {120, 240}},
      {"-size 1600x1600 xc:teal", "d.webp", "", 0, {1200, 1200}, {240, 240}},
      {"-size 2400x300 xc:navy", "e.bmp", "BMP3:", v1, {1200, 150}, {240, 30}},
      {"-size 1300x2600 xc:gray", "f.tif", "", v1, {600, 1200}, {120, 240}},
      {"-size 200x100 xc:none -fill red -draw 'rectangle 0,0 99,99'", "g.png", "PNG32:", v2, {200, 100}, {200, 100}},
  };
  // With an empty file name this is just the folder part, to which the expected names are appended
  // below.
  const std::string monat = uploadpath::Dated("betriebe/products", "", uhr::jetzt());
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.datei);
    std::string bytes = tb::machen(quelle, fall.args, fall.datei, fall.art);
    ASSERT_FALSE(bytes.empty());
    int64_t id = speichern(repo, bytes, a.id, fall.variante, fall.variante == v2 ? "Rot auf Schwarz" : "");
    auto r = f.db.queryRow(
        "SELECT `position`, `is_primary`, `file_path`, `thumb_path`, `width`, `height`, `file_size`, `alt_text`, "
        "`variant_id` FROM `product_images` WHERE `id` = ?",
        {id});
    int64_t pos = r.get<int64_t>(0);
    // The position is taken from the row, not from the table above: the article and each variant
    // count from 1, so the first picture of each of the three targets is primary.
    EXPECT_EQ(r.get<int64_t>(1), pos == 1 ? 1 : 0);
    std::string ziel = fall.variante ? "v" + std::to_string(fall.variante) : "p";
    std::string stamm = monat + "p" + std::to_string(a.id) + "_" + ziel + "_" + std::to_string(pos);
    EXPECT_EQ(r.get<std::string>(2), stamm + "_main.jpg");
    EXPECT_EQ(r.get<std::string>(3), stamm + "_thumb.jpg");
    fs::path gross = uploadpath::Resolve(uploads.path(), r.get<std::string>(2));
    fs::path thumb = uploadpath::Resolve(uploads.path(), r.get<std::string>(3));
    EXPECT_EQ(r.get<int64_t>(4), fall.gross.Breite);
    EXPECT_EQ(r.get<int64_t>(5), fall.gross.Hoehe);
    EXPECT_EQ(r.get<int64_t>(6), int64_t(fs::file_size(gross)));
    // An empty alternative text is stored as NULL, so the uploads made with "" must read back as
    // no value.
    EXPECT_EQ(r.opt<std::string>(7),
              fall.variante == v2 ? std::optional<std::string>("Rot auf Schwarz") : std::nullopt);
    EXPECT_EQ(r.opt<int64_t>(8), fall.variante ? std::optional<int64_t>(fall.variante) : std::nullopt);
    EXPECT_EQ(tb::identify(gross.string(), "%m %w %h %Q"),
              "JPEG " + std::to_string(fall.gross.Breite) + " " + std::to_string(fall.gross.Hoehe) + " 85");
    EXPECT_EQ(tb::identify(thumb.string(), "%m %w %h %Q"),
              "JPEG " + std::to_string(fall.thumb.Breite) + " " + std::to_string(fall.thumb.Hoehe) + " 85");
    // Store sets the modes explicitly after creating files and folders, so these values do not
    // depend on the umask of the test run.
    EXPECT_EQ(rechte(gross), 0644u);
    EXPECT_EQ(rechte(thumb), 0644u);
    EXPECT_EQ(rechte(gross.parent_path()), 0755u);
  }
  // The transparent half of the last picture turned black, the red stayed.
  auto letzte = repo.ListForProduct(a.id).back();
  // The list ends with the highest variant id, which is v2 with its single picture. The rectangle
  // covers x 0 to 99 of 200, so x = 150 lies in the transparent half and x = 50 in the red one.
  // JPEG is lossy, hence limits instead of exact colours.
  std::string datei = uploadpath::Resolve(uploads.path(), letzte.FilePath).string();
  EXPECT_EQ(tb::pixel(datei, 150, 50).substr(0, 5), "srgb(");
  int r = 0, g = 0, b = 0;
  ASSERT_EQ(std::sscanf(tb::pixel(datei, 150, 50).c_str(), "srgb(%d,%d,%d", &r, &g, &b), 3);
  EXPECT_LT(r + g + b, 20);
  ASSERT_EQ(std::sscanf(tb::pixel(datei, 50, 50).c_str(), "srgb(%d,%d,%d", &r, &g, &b), 3);
  EXPECT_GT(r, 230);
}

// Four per target, counted apart for the article and each variant; a freed
// position is taken again, position 1 with the primary flag; the list puts
// the article's own pictures first.
TEST(Artikelbilder, PositionenGrenzeListeUndLoeschen) {
  Frisch f;
  testutil::TempDir uploads, quelle;
  ImageRepository repo(f.db, uploads.path().string());
  auto a = testbasis::neuerArtikel(f.db, "P1");
  int64_t v = neueVariante(f.db, a.id, "P1-X");
  std::string bild = tb::machen(quelle, "-size 60x40 xc:green", "g.png");
  ASSERT_FALSE(bild.empty());

  // Stored before the article's own pictures, so that a list ordered by id would put it first; the
  // check on liste[4] shows that the target comes before the id.
  int64_t vErst = speichern(repo, bild, a.id, v);
  std::vector<int64_t> eigene;
  for (int i = 0; i < 4; ++i) eigene.push_back(speichern(repo, bild, a.id, 0));
  EXPECT_EQ(fehlerVon(repo, bild, a.id, 0), "maximal 4 Bilder je Artikel/Variante erlaubt");
  for (int i = 0; i < 3; ++i) speichern(repo, bild, a.id, v);
  EXPECT_EQ(fehlerVon(repo, bild, a.id, v), "maximal 4 Bilder je Artikel/Variante erlaubt");

  auto liste = repo.ListForProduct(a.id);
  ASSERT_EQ(liste.size(), 8u);
  // Entries 0 to 3 belong to the article and 4 to 7 to the variant; entry 6, for example, must
  // have position 6 % 4 + 1 = 3.
  for (size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(liste[i].VariantID.has_value(), i >= 4);
    EXPECT_EQ(liste[i].Position, int64_t(i % 4) + 1);
    EXPECT_EQ(liste[i].IsPrimary, i % 4 == 0);
    EXPECT_EQ(liste[i].Width, std::optional<int64_t>(60));
    EXPECT_FALSE(liste[i].CreatedAt.empty());
  }
  EXPECT_EQ(liste[4].ID, vErst);

  // Position 2 freed and taken again; then position 1, primary again.
  auto pfade = [&](int64_t id) {
    auto r = f.db.queryRow("SELECT `file_path`, `thumb_path` FROM `product_images` WHERE `id` = ?", {id});
    return std::pair{uploadpath::Resolve(uploads.path(), r.get<std::string>(0)),
                     uploadpath::Resolve(uploads.path(), r.get<std::string>(1))};
  };
  // The paths have to be read before the deletion, which removes the row they come from.
  auto [g2, t2] = pfade(eigene[1]);
  EXPECT_EQ(repo.Delete(eigene[1]), a.id);
  EXPECT_FALSE(fs::exists(g2) || fs::exists(t2));
  int64_t neu2 = speichern(repo, bild, a.id, 0);
  EXPECT_EQ(
      f.db.queryRow("SELECT `position`, `is_primary` FROM `product_images` WHERE `id` = ?", {neu2}).get<int64_t>(0), 2);
  // The file names are built from article, target and position, so the new picture at position 2
  // gets the same paths as the deleted one.
  EXPECT_TRUE(fs::exists(g2) && fs::exists(t2));
  repo.Delete(eigene[0]);
  int64_t neu1 = speichern(repo, bild, a.id, 0);
  auto r1 = f.db.queryRow("SELECT `position`, `is_primary` FROM `product_images` WHERE `id` = ?", {neu1});
  EXPECT_EQ(r1.get<int64_t>(0), 1);
  EXPECT_EQ(r1.get<int64_t>(1), 1);
  // The other pictures keep their positions and flags.
  EXPECT_EQ(f.db.queryRow("SELECT `position`, `is_primary` FROM `product_images` WHERE `id` = ?", {eigene[3]})
                .get<int64_t>(0),
            4);

  // Without a thumbnail path only the large file and the row go.
  auto [g3, t3] = pfade(eigene[2]);
  // t3 was read above because the row no longer names it after this. Delete removes only files
  // whose path is in the row, so the thumbnail stays on disk.
  f.db.exec("UPDATE `product_images` SET `thumb_path` = NULL WHERE `id` = ?", {eigene[2]});
  repo.Delete(eigene[2]);
  EXPECT_FALSE(fs::exists(g3));
  EXPECT_TRUE(fs::exists(t3));
  EXPECT_EQ(testbasis::zahl(f.db, "SELECT COUNT(*) FROM `product_images` WHERE `id` = ?", {eigene[2]}), 0);

  try {
    repo.Delete(eigene[2]);
    // Reached only if the second deletion succeeds; without it a missing exception would go
    // unnoticed.
    ADD_FAILURE() << "zweimal gelöscht";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Bild nicht gefunden");
  }
}

// Refused uploads leave no row, no file and no folder.
TEST(Artikelbilder, ZurueckgewieseneUploads) {
  Frisch f;
  testutil::TempDir uploads, quelle;
  ImageRepository repo(f.db, uploads.path().string());
  auto a = testbasis::neuerArtikel(f.db, "Z1");
  auto fremd = testbasis::neuerArtikel(f.db, "Z2");
  std::string jpg = tb::machen(quelle, "-size 64x48 xc:white", "k.jpg");
  // May come back empty, unlike jpg; the table then uses a few handwritten PDF bytes instead.
  std::string pdf = tb::machen(quelle, "-size 64x48 xc:white", "k.pdf");
  ASSERT_FALSE(jpg.empty());
  struct Fall {
    const char* name;
    std::string bytes;
    int64_t artikel, variante;
    std::string meldung;
  } faelle[] = {
      {"Text als .jpg", "Preisliste 2026\nnur Text\n", a.id, 0, kFormatFehler},
      {"SVG als .png", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect/></svg>", a.id, 0,
       kFormatFehler},
      {"PDF als .png", pdf.empty() ? std::string("%PDF-1.4\n1 0 obj<<>>endobj\n%%EOF\n") : pdf, a.id, 0, kFormatFehler},
      // Too large to read: refused for that reason, not as an unknown format.
      {"PNG mit 100000² Bildpunkten", tb::pngKopf(100000, 100000), a.id, 0, bilder::kZuGrossText},
      {"JPEG mit 60000² Bildpunkten", tb::jpegMitGroesse(jpg, 60000, 60000), a.id, 0, bilder::kZuGrossText},
      {"JPEG abgeschnitten", jpg.substr(0, jpg.size() / 2), a.id, 0, kFormatFehler},
      {"zu groß", std::string(bilder::MaxBytes + 10, 'x'), a.id, 0, kFormatFehler},
      {"unbekannter Artikel", jpg, 999999, 0, "Artikel nicht gefunden"},
      {"Variante eines anderen Artikels", jpg, a.id, fremd.variante, "Variante nicht gefunden"},
  };
  // All cases share one database and folder, so a leftover from one would show up in the later
  // ones too. The last two use a valid JPEG, so that only the article or variant check can refuse
  // them.
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    EXPECT_EQ(fehlerVon(repo, fall.bytes, fall.artikel, fall.variante), fall.meldung);
    EXPECT_EQ(testbasis::zahl(f.db, "SELECT COUNT(*) FROM `product_images`"), 0);
    // The streamed part is evaluated only when the check fails, that is, when there is an entry to
    // name; begin() of an empty set is never dereferenced.
    EXPECT_TRUE(fs::is_empty(uploads.path())) << *dateienUnter(uploads.path()).begin();
  }
}

// Failures after decoding: a folder that cannot be made, a row that cannot
// be written. Neither leaves a row nor a picture file.
TEST(Artikelbilder, FehlerBeimAblegen) {
  Frisch f;
  testutil::TempDir uploads, quelle;
  ImageRepository repo(f.db, uploads.path().string());
  auto a = testbasis::neuerArtikel(f.db, "F1");
  std::string bild = tb::machen(quelle, "-size 50x50 xc:blue", "b.png");
  ASSERT_FALSE(bild.empty());

  // A plain file takes the name of the first folder Store needs, so creating that folder fails.
  // Only the start of the message is compared, as the rest is the system's own text.
  testutil::writeFile(uploads.path() / "betriebe", "kein Ordner");
  EXPECT_EQ(fehlerVon(repo, bild, a.id, 0).rfind("Zielverzeichnis konnte nicht angelegt werden: ", 0), 0u);
  // Must go before the next upload, which would otherwise fail at the folder again and never reach
  // the INSERT.
  fs::remove(uploads.path() / "betriebe");

  // RAISE(ABORT) fails the INSERT, by which time both files are already written; Store therefore
  // has to remove them itself, as the rollback covers only the database.
  f.db.exec(
      "CREATE TRIGGER `test_bild_gesperrt` BEFORE INSERT ON `product_images` BEGIN SELECT RAISE(ABORT, 'gesperrt'); "
      "END");
  EXPECT_EQ(fehlerVon(repo, bild, a.id, 0), "Artikelbild konnte nicht gespeichert werden: gesperrt");
  EXPECT_EQ(testbasis::zahl(f.db, "SELECT COUNT(*) FROM `product_images`"), 0);
  // Folders made on the way may remain, so only entries without the closing "/" count as
  // leftovers.
  for (const auto& d : dateienUnter(uploads.path())) EXPECT_EQ(d.back(), '/') << d;
}

// Eight uploads to one target at once: four are stored at the four
// positions with files of their own, the others get the limit message.
void gleichzeitigeUploads(const db::DB& db) {
  testutil::TempDir uploads, quelle;
  ImageRepository repo(db, uploads.path().string());
  auto a = testbasis::neuerArtikel(db, "G1");
  std::string bild = tb::machen(quelle, "-size 900x700 plasma:fractal -seed 3", "g.jpg");
  ASSERT_FALSE(bild.empty());
  // Sized before the threads start: each writes only its own element, so no lock is needed and
  // nothing is moved while they run.
  std::vector<std::string> ergebnis(8);
  std::vector<std::thread> faeden;
  // i is captured by value because the loop changes it; the other captures are references and stay
  // valid until the join. Several threads may pass Store's first check while fewer than four
  // pictures exist, so it is the second check, inside the transaction, that must turn the surplus
  // away.
  for (int i = 0; i < 8; ++i) faeden.emplace_back([&, i] { ergebnis[i] = fehlerVon(repo, bild, a.id, 0); });
  for (auto& t : faeden) t.join();
  int gespeichert = 0;
  for (const auto& e : ergebnis) {
    if (e == "gespeichert")
      ++gespeichert;
    else
      EXPECT_EQ(e, "maximal 4 Bilder je Artikel/Variante erlaubt");
  }
  EXPECT_EQ(gespeichert, 4);
  std::set<int64_t> positionen;
  std::set<std::string> erwartet;
  for (const auto& b : repo.ListForProduct(a.id)) {
    positionen.insert(b.Position);
    for (const auto& p : {b.FilePath, *b.ThumbPath}) {
      // Stored paths begin with "uploads/", while dateienUnter gives paths relative to that
      // folder, so the prefix is cut off before the two sets are compared.
      erwartet.insert(p.substr(std::string("uploads/").size()));
      EXPECT_EQ(tb::identify(uploadpath::Resolve(uploads.path(), p).string(), "%m"), "JPEG");
    }
  }
  // A set drops duplicates, so two pictures at the same position would leave fewer than four
  // entries here.
  EXPECT_EQ(positionen, (std::set<int64_t>{1, 2, 3, 4}));
  std::set<std::string> dateien;
  for (const auto& d : dateienUnter(uploads.path()))
    if (d.back() != '/') dateien.insert(d);
  // Equality works both ways: a row without its file fails, and so does a file left by one of the
  // four refused uploads.
  EXPECT_EQ(dateien, erwartet);
}

TEST(Artikelbilder, GleichzeitigeUploadsSQLite) {
  Frisch f;
  gleichzeitigeUploads(f.db);
}

// Here the uploads are held apart by the lock on the article's row, which artikelSperren takes
// with FOR UPDATE for this dialect only.
TEST(Artikelbilder, GleichzeitigeUploadsMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch m(srv);
  gleichzeitigeUploads(m.db);
}

}  // namespace
}  // namespace kh::betriebe
