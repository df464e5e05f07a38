/*
 * Checks the image layer from outside: pictures are made by a helper, run through recognition,
 * header reading, decoding, scaling and encoding, and the written files are measured again by
 * ImageMagick rather than by the code under test. Tables of cases drive most tests, with
 * SCOPED_TRACE naming the row that failed. Refusals are compared by their BildFehler kind, not by
 * message. The last test writes a corpus of damaged files and hands it to a separate program, so
 * that a crash there shows as an exit code. Each test works in temporary directories of its own.
 */
#include "bilder/bilder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "bilder/testbilder.h"

namespace kh::bilder {
namespace {

namespace tb = testbilder;

// A picture of 40 × 80 pixels: red above, blue below, so that a reader that
// turns rows or swaps channels shows at once.
const char* const kRotBlau = "-size 40x40 xc:red xc:blue -append";

// Encodes with quality 85 and returns the path, since the checks with identify and pixel work on
// files. JPEG has no alpha, so transparent parts are already black in what they see.
std::string alsJPEGDatei(const testutil::TempDir& dir, const Bild& b, const std::string& name) {
  testutil::writeFile(dir.file(name), b.JPEG(85));
  return dir.file(name);
}

TEST(Bilder, SechsArtenNachInhaltGelesen) {
  testutil::TempDir dir;
  struct Fall {
    const char* args;
    const char* datei;
    // Handed to the helper as the last argument, like "BMP3:" in the bitmap test. It is empty in
    // this table, where the file name is enough.
    const char* art;
    Format format;
    Groesse groesse;
  } faelle[] = {
      {"-size 300x150 gradient:red-blue", "a.png", "", Format::PNG, {300, 150}},
      {"-size 300x150 gradient:red-blue -depth 16", "a16.png", "", Format::PNG, {300, 150}},
      {"-size 80x60 plasma:fractal -seed 1", "a.jpg", "", Format::JPEG, {80, 60}},
      {"-size 80x60 plasma:fractal -seed 1 -interlace Plane", "p.jpg", "", Format::JPEG, {80, 60}},
      {"-size 64x48 xc:green -colorspace CMYK", "cmyk.jpg", "", Format::JPEG, {64, 48}},
      {"-size 70x30 xc:orange", "a.gif", "", Format::GIF, {70, 30}},
      {"-size 90x45 xc:teal", "a.webp", "", Format::WebP, {90, 45}},
      {"-size 50x25 xc:navy", "a.tif", "", Format::TIFF, {50, 25}},
      {"-size 50x25 xc:navy -endian MSB", "m.tif", "", Format::TIFF, {50, 25}},
      {"-size 33x17 xc:gray", "g.bmp", "", Format::BMP, {33, 17}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.datei);
    // A wrong name does not matter: only the content is looked at.
    std::string bytes = tb::machen(dir, f.args, f.datei, f.art);
    // An empty result means the helper made no picture. ASSERT ends the test here, as the checks
    // below would only report follow-up errors.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(FormatErkennen(bytes), f.format);
    // Header reading and full decoding are separate paths, so both have to report the size in the
    // table.
    auto k = KopfLesen(bytes);
    EXPECT_EQ(k.format, f.format);
    EXPECT_EQ(k.groesse, f.groesse);
    auto b = Bild::Dekodieren(bytes);
    EXPECT_EQ(b.groesse(), f.groesse);
    // The suffix is added to the full name, a.png becoming a.png.out.jpg, so that no output
    // overwrites an input of the table.
    std::string jpg = alsJPEGDatei(dir, b, std::string(f.datei) + ".out.jpg");
    EXPECT_EQ(tb::identify(jpg, "%m %w %h"),
              "JPEG " + std::to_string(f.groesse.Breite) + " " + std::to_string(f.groesse.Hoehe));
  }
}

// The bitmap reader is our own: every depth and layout ImageMagick writes,
// with the colours and the row order checked pixel by pixel.
TEST(Bilder, BitmapsAllerTiefen) {
  testutil::TempDir dir;
  struct Fall {
    const char* args;
    const char* art;
    // Whether the decoded picture must have an alpha band. The one row with true sets alpha to
    // 100%, so blending onto black in the JPEG leaves its colours alone.
    bool alpha;
  } faelle[] = {
      {"", "BMP3:", false},                                                 // 24 bits, 40-byte header
      {"", "BMP:", false},                                                  // 24 bits, V5 header
      {"-alpha set -channel A -evaluate set 100% +channel", "BMP:", true},  // 32 bits with alpha mask
      {"-type Palette", "BMP3:", false},                                    // 8 bits
      {"-colors 2 -type Palette", "BMP3:", false},                          // palette of two: 1 bit
      {"-colors 16 -type Palette -depth 4", "BMP3:", false},
      {"-define bmp:subtype=RGB565", "BMP:", false},  // 16 bits with masks
      {"-define bmp:subtype=RGB555", "BMP:", false},  // 16 bits, 5-5-5 masks
      {"", "BMP2:", false},                           // 12-byte core header
  };
  int i = 0;
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.art) + " " + f.args);
    // Numbered, because several rows share the same prefix and would otherwise write to the same
    // file.
    std::string name = "b" + std::to_string(i++) + ".bmp";
    std::string bytes = tb::machen(dir, std::string(kRotBlau) + " " + f.args, name, f.art);
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(FormatErkennen(bytes), Format::BMP);
    auto b = Bild::Dekodieren(bytes);
    EXPECT_EQ(b.groesse(), (Groesse{40, 80}));
    EXPECT_EQ(b.hatAlpha(), f.alpha);
    std::string jpg = alsJPEGDatei(dir, b, name + ".jpg");
    // Reads the text form of a pixel and allows each channel to be up to 23 off, as JPEG is lossy:
    // 232 passes for 255, 231 does not. Text of another form, such as "srgba(", gives false and so
    // fails the check.
    auto nahe = [](const std::string& px, int r, int g, int bl) {
      int a = -1, c = -1, d = -1;
      if (std::sscanf(px.c_str(), "srgb(%d,%d,%d", &a, &c, &d) != 3) return false;
      return std::abs(a - r) < 24 && std::abs(c - g) < 24 && std::abs(d - bl) < 24;
    };
    // Rows 10 and 70 lie well inside the red (0 to 39) and the blue half (40 to 79), away from the
    // blurred border. Swapped rows or swapped red and blue channels fail both checks.
    EXPECT_TRUE(nahe(tb::pixel(jpg, 20, 10), 255, 0, 0)) << tb::pixel(jpg, 20, 10);
    EXPECT_TRUE(nahe(tb::pixel(jpg, 20, 70), 0, 0, 255)) << tb::pixel(jpg, 20, 70);
  }
}

TEST(Bilder, EinpassenInDenRahmen) {
  struct Fall {
    Groesse ein;
    // Side of a square box; it is passed for the width and the height alike.
    int box;
    Groesse aus;
  } faelle[] = {
      {{3000, 1500}, 1200, {1200, 600}},  {{3000, 1500}, 240, {240, 120}},    {{800, 600}, 1200, {800, 600}},
      {{800, 600}, 240, {240, 180}},      {{1500, 3000}, 1200, {600, 1200}},  {{1200, 1200}, 1200, {1200, 1200}},
      {{2000, 2000}, 1200, {1200, 1200}}, {{1201, 1200}, 1200, {1200, 1199}}, {{1000, 1300}, 1200, {923, 1200}},
      {{5000, 1}, 1200, {1200, 1}},       {{1, 5000}, 240, {1, 240}},         {{1300, 1}, 1200, {1200, 1}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::to_string(f.ein.Breite) + "x" + std::to_string(f.ein.Hoehe));
    // The rows cover both orientations, pictures that fit, and rounding. 1000 × 1300 into 1200 has
    // the ratio 0.769, so the height becomes 1200 and the width 923.08, cut to 923.
    EXPECT_EQ(Einpassen(f.ein, f.box, f.box), f.aus);
  }
}

// Scaled with its alpha, written as JPEG of quality 85 without progressive
// coding, read back by ImageMagick: the sizes of the box, transparent parts
// black, the opaque half in its colour.
TEST(Bilder, SkaliertUndAlsJPEG) {
  testutil::TempDir dir;
  // Columns 0 to 1499 are opaque red and the right half is fully transparent, so one picture shows
  // both how colour survives and what becomes of transparency.
  std::string png =
      tb::machen(dir, "-size 3000x1500 xc:none -fill red -draw 'rectangle 0,0 1499,1499'", "a.png", "PNG32:");
  ASSERT_FALSE(png.empty());
  auto b = Bild::Dekodieren(png);
  ASSERT_TRUE(b.hatAlpha());
  auto gross = b.Eingepasst(1200, 1200);
  auto klein = b.Eingepasst(240, 240);
  // The ratio 2 is wider than the square box: the width takes 1200 and the height is 1200 / 2 =
  // 600.
  EXPECT_EQ(gross.groesse(), (Groesse{1200, 600}));
  EXPECT_EQ(klein.groesse(), (Groesse{240, 120}));
  std::string g = alsJPEGDatei(dir, gross, "g.jpg"), k = alsJPEGDatei(dir, klein, "k.jpg");
  EXPECT_EQ(tb::identify(g, "%m %w %h %Q %[interlace]"), "JPEG 1200 600 85 None");
  EXPECT_EQ(tb::identify(k, "%m %w %h %Q"), "JPEG 240 120 85");
  int r = 0, gr = 0, bl = 0;
  // Scaled by 0.4, column 100 comes from about column 250 of the source, deep in the red half. The
  // bounds leave room for JPEG loss.
  ASSERT_EQ(std::sscanf(tb::pixel(g, 100, 300).c_str(), "srgb(%d,%d,%d", &r, &gr, &bl), 3);
  EXPECT_GT(r, 230);
  EXPECT_LT(gr + bl, 30);
  // Column 1100 comes from about column 2750, in the transparent half, and has to be nearly black.
  ASSERT_EQ(std::sscanf(tb::pixel(g, 1100, 300).c_str(), "srgb(%d,%d,%d", &r, &gr, &bl), 3);
  EXPECT_LT(r + gr + bl, 20);
  // A picture inside the box stays as it is.
  std::string jpg = tb::machen(dir, "-size 800x600 xc:white", "w.jpg");
  auto w = Bild::Dekodieren(jpg);
  EXPECT_EQ(w.Eingepasst(1200, 1200).groesse(), (Groesse{800, 600}));
  EXPECT_EQ(w.Eingepasst(240, 240).groesse(), (Groesse{240, 180}));
}

// Catmull-Rom scaling to an exact size and PNG output, read back by
// ImageMagick: red above blue survives, an alpha band is kept, an opaque
// picture is written without one.
TEST(Bilder, CatmullRomUndAlsPNG) {
  testutil::TempDir dir;
  auto b = Bild::Dekodieren(tb::machen(dir, kRotBlau, "rb.png"));
  // Half the size in both directions, so the border between red and blue moves from row 40 to row
  // 20.
  auto k = b.Skaliert({20, 40}, Bild::Filter::CatmullRom);
  EXPECT_EQ(k.groesse(), (Groesse{20, 40}));
  testutil::writeFile(dir.file("k.png"), k.PNG());
  EXPECT_EQ(tb::identify(dir.file("k.png"), "%m %w %h %A"), "PNG 20 40 False");
  // PNG is lossless, and rows 5 and 35 are too far from the border for the kernel to mix the
  // colours, so the exact text can be compared.
  EXPECT_EQ(tb::pixel(dir.file("k.png"), 10, 5), "srgb(255,0,0)");
  EXPECT_EQ(tb::pixel(dir.file("k.png"), 10, 35), "srgb(0,0,255)");
  // PNG32 forces an alpha band; columns 0 to 14 are red, the rest transparent.
  auto a = Bild::Dekodieren(tb::machen(dir, "-size 30x10 xc:none -fill red -draw 'rectangle 0,0 14,9'", "a.png",
                                       "PNG32:"));
  testutil::writeFile(dir.file("a2.png"), a.Skaliert({15, 5}, Bild::Filter::CatmullRom).PNG());
  EXPECT_EQ(tb::identify(dir.file("a2.png"), "%m %w %h %A"), "PNG 15 5 True");
  // Only the prefix is compared. It proves that the pixel has alpha, while the colour under a
  // transparent pixel is not laid down by this test.
  EXPECT_EQ(tb::pixel(dir.file("a2.png"), 14, 2).substr(0, 6), "srgba(");
}

// Everything that is not one of the six kinds, or declares more pixels than
// allowed, is refused before any pixel is decoded.
TEST(Bilder, Zurueckgewiesen) {
  testutil::TempDir dir;
  std::string jpg = tb::machen(dir, "-size 64x48 xc:white", "k.jpg");
  std::string gif = tb::machen(dir, "-size 64x48 xc:white", "k.gif");
  std::string bmp = tb::machen(dir, "-size 64x48 xc:white", "k.bmp", "BMP3:");
  std::string png = tb::machen(dir, "-size 64x48 xc:white", "k.png");
  std::string pdf = tb::machen(dir, "-size 64x48 xc:white", "k.pdf");
  // The PDF is left out on purpose: when it could not be made, its row falls back to a minimal PDF
  // text.
  ASSERT_FALSE(jpg.empty() || gif.empty() || bmp.empty() || png.empty());
  using A = BildFehler::Art;
  // The sizes hit the limits separately: 40000 × 1 has few pixels but too long a side, 20000 ×
  // 20000 has permitted sides but 400 million pixels. The row with too many bytes starts with a
  // valid PNG signature, so that only its length can be the reason.
  struct Fall {
    const char* name;
    std::string bytes;
    A art;
  } faelle[] = {
      {"Text", "Dies ist kein Bild.\n", A::Format},
      {"leer", "", A::Format},
      {"SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>", A::Format},
      {"PDF", pdf.empty() ? std::string("%PDF-1.4\n%%EOF\n") : pdf, A::Format},
      {"PNG-Kopf 100000²", tb::pngKopf(100000, 100000), A::ZuGross},
      {"PNG-Kopf 40000×1", tb::pngKopf(40000, 1), A::ZuGross},
      {"JPEG-Kopf 65000²", tb::jpegMitGroesse(jpg, 65000, 65000), A::ZuGross},
      {"GIF-Kopf 65535×1000", tb::gifMitGroesse(gif, 65535, 1000), A::ZuGross},
      {"BMP-Kopf 20000²", tb::bmpMitGroesse(bmp, 20000, 20000), A::ZuGross},
      {"BMP-Kopf -20000²", tb::bmpMitGroesse(bmp, 20000, -20000), A::ZuGross},
      {"zu viele Bytes", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(MaxBytes, '\0'), A::ZuGross},
      {"PNG abgeschnitten", png.substr(0, png.size() / 2), A::Defekt},
      {"BMP abgeschnitten", bmp.substr(0, bmp.size() - 100), A::Defekt},
      {"BMP ohne Breite", tb::bmpMitGroesse(bmp, 0, 48), A::Defekt},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    // Only the row named "leer" may be empty; in another row it would mean that the helper made no
    // picture.
    ASSERT_FALSE(f.bytes.empty() && std::string(f.name) != "leer");
    try {
      (void)Bild::Dekodieren(f.bytes);
      // Reached only when decoding did not throw.
      ADD_FAILURE() << "gelesen";
    } catch (const BildFehler& e) {
      // An exception of another type is not caught here and fails the test by itself.
      EXPECT_EQ(e.art, f.art) << e.what();
    }
    // Damaged files are left out, because a file cut in its pixel data can still have a perfectly
    // readable header.
    if (f.art != A::Defekt) {
      EXPECT_THROW((void)KopfLesen(f.bytes), BildFehler);
    }
  }
}

// The fuzz entry over damaged copies of pictures of every kind: cut at
// several places, bytes overwritten, sizes declared huge or zero.
TEST(BilderFuzz, KorpusBeschaedigterDateien) {
  testutil::TempDir dir, korpus;
  std::vector<std::string> saat = {
      tb::machen(dir, kRotBlau, "s.png"),
      tb::machen(dir, kRotBlau, "s.jpg"),
      tb::machen(dir, kRotBlau, "s.gif"),
      tb::machen(dir, kRotBlau, "s.webp"),
      tb::machen(dir, kRotBlau, "s.tif"),
      tb::machen(dir, kRotBlau, "s3.bmp", "BMP3:"),
      tb::machen(dir, kRotBlau + std::string(" -alpha set"), "s4.bmp", "BMP:"),
      tb::machen(dir, kRotBlau + std::string(" -type Palette"), "s8.bmp", "BMP3:"),
  };
  // A fixed start value: each run builds the same damage, so a failure can be repeated.
  uint32_t zufall = 12345;
  auto naechste = [&] { return zufall = zufall * 1103515245u + 12345u; };
  int n = 0;
  // n is both the file number and the count compared with the program's output at the end.
  auto ablegen = [&](const std::string& s) { testutil::writeFile(korpus.file("f" + std::to_string(n++)), s); };
  for (const auto& s : saat) {
    ASSERT_FALSE(s.empty());
    // Cuts inside or shortly behind the header, after a third, and one byte before the end.
    for (size_t schnitt : {size_t(8), size_t(30), s.size() / 3, s.size() - 1}) ablegen(s.substr(0, schnitt));
    for (int k = 0; k < 6; ++k) {
      std::string m = s;
      // Hits the first 200 bytes, where headers and tables lie. The shifts drop the low bits,
      // which repeat quickly in such a generator. The right side of an assignment is evaluated
      // first, so the value is drawn before the position.
      for (int j = 0; j < 4; ++j) m[(naechste() >> 8) % std::min<size_t>(m.size(), 200)] = char(naechste() >> 16);
      ablegen(m);
    }
  }
  // Index 5 is s3.bmp in the list above; the offsets patched below fit its 40-byte header, so the
  // order of the list matters.
  std::string bmp = saat[5];
  // A side of 30000 is still allowed, so the header passes and the check of the data length has to
  // refuse it.
  ablegen(tb::bmpMitGroesse(bmp, 30000, 1));
  ablegen(tb::bmpMitGroesse(bmp, -5, 80));
  // Colour depths that the bitmap reader has no case for, written low byte first at offset 28.
  for (uint16_t bpp : {0, 2, 7, 33, 64}) {
    std::string m = bmp;
    m[28] = char(bpp);
    m[29] = char(bpp >> 8);
    ablegen(m);
  }
  // Header sizes next to the accepted ones, which are 12 and 40 to 124, and the two extremes.
  for (uint32_t dib : {0u, 11u, 13u, 39u, 125u, 0xFFFFFFFFu}) {
    std::string m = bmp;
    for (int i = 0; i < 4; ++i) m[14 + i] = char(dib >> (8 * i));
    ablegen(m);
  }
  // Start of the pixel data, at offset 10: 26 is the lowest value the reader accepts, 0 lies below
  // it, and the last one far behind the end of the file.
  for (uint32_t off : {0u, 26u, 0x7FFFFFFFu}) {
    std::string m = bmp;
    for (int i = 0; i < 4; ++i) m[10 + i] = char(off >> (8 * i));
    ablegen(m);
  }
  ablegen(tb::pngKopf(0, 0));
  ablegen(tb::pngKopf(1, 1));
  // The paths are quoted for the shell, and the error output is joined in so that a failure shows
  // it.
  auto [rc, out] = tb::ausfuehren(std::string("'") + KH_BILDER_FUZZ_LAUF + "' '" + korpus.path().string() + "' 2>&1");
  EXPECT_EQ(rc, 0) << out;
  // The program must report as many inputs as were written, here 8 × 10 + 18 = 98. Without this, a
  // run that read nothing would pass.
  EXPECT_NE(out.find(std::to_string(n) + " Eingaben"), std::string::npos) << out;
}

}  // namespace
}  // namespace kh::bilder
