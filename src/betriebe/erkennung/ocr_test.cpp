// OCR with the real programs: receipt photos drawn by ImageMagick and read
// by tesseract, the preparation of receipt photos, the gate of two OCR
// runs at once, deadlines that kill a program's whole process group.
#include "betriebe/erkennung/ocr.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "betriebe/erkennung/quittungen.h"
#include "bilder/bilder.h"
#include "bilder/testbilder.h"
#include "common/uhr.h"
#include "pdfgen/testhilfe.h"
#include "testutil/kind.h"
#include "testutil/testutil.h"

namespace kh::betriebe {
namespace {

// tesseract with German and ImageMagick are installed by the setup; a
// machine without them skips these tests, CI fails them.
#define KH_REQUIRE_OCR()                                                              \
  if (tesseractFinden().first.empty() || imageMagick().empty()) {                     \
    if (std::getenv("CI")) FAIL() << "tesseract or ImageMagick missing in CI";        \
    GTEST_SKIP() << "no tesseract or ImageMagick";                                    \
  }

std::string datum(int tageZurueck, const char* format) {
  return uhr::zeitText(uhr::jetzt() - std::chrono::days{tageZurueck}, format);
}

// A receipt drawn upright on white (or on transparency) as PNG.
std::string quittungZeichnen(const testutil::TempDir& d, const std::string& name, const std::string& grund = "white") {
  const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  std::string zeilen[] = {"ARAL Tankstelle", datum(2, "%d.%m.%Y") + " 14:05", "Super E10 45,678 l", "SUMME EUR 23,80",
                          "A 19% 20,00 3,80 23,80", "Gegeben Bar 50,00"};
  std::string cmd = "convert -size 900x520 xc:" + grund + " -font " + font + " -pointsize 34 -fill black";
  int y = 70;
  for (const auto& z : zeilen) {
    cmd += " -annotate +40+" + std::to_string(y) + " '" + z + "'";
    y += 70;
  }
  cmd += " '" + d.file(name) + "' 2>&1";
  auto [rc, out] = pdfgen::testhilfe::ausfuehren(cmd);
  EXPECT_EQ(rc, 0) << out;
  return d.file(name);
}

// The JPEG with an EXIF block that sets the orientation.
std::string mitOrientierung(const std::string& jpeg, int o) {
  std::string tiff("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\0\0\0\0\0\0\0", 26);
  tiff[19] = char(o);
  std::string app1 = "Exif" + std::string(2, '\0') + tiff;
  size_t n = app1.size() + 2;
  return jpeg.substr(0, 2) + "\xFF\xE1" + char(n >> 8) + char(n & 0xFF) + app1 + jpeg.substr(2);
}

TEST(Texterkennung, QuittungsfotosGebenDatumSummeUndSaetze) {
  KH_REQUIRE_OCR();
  testutil::TempDir d;
  const std::string png = quittungZeichnen(d, "gerade.png");
  pdfgen::testhilfe::ausfuehren("convert '" + png + "' -quality 90 '" + d.file("gerade.jpg") + "'");
  // Stored sideways, with orientation 6 telling viewers to turn it right.
  pdfgen::testhilfe::ausfuehren("convert '" + png + "' -rotate 270 -quality 90 '" + d.file("roh6.jpg") + "'");
  testutil::writeFile(d.file("exif6.jpg"), mitOrientierung(testutil::readFile(d.file("roh6.jpg")), 6));
  ASSERT_EQ(exifOrientierung(testutil::readFile(d.file("exif6.jpg"))), 6);
  quittungZeichnen(d, "transparent.png", "none");
  pdfgen::testhilfe::ausfuehren("convert '" + png + "' '" + d.file("foto.heic") + "'");
  ASSERT_TRUE(std::filesystem::file_size(d.file("foto.heic")) > 0);

  const std::string iso = datum(2, "%Y-%m-%d");
  for (const std::string name : {"gerade.jpg", "exif6.jpg", "transparent.png", "foto.heic"}) {
    // The upload as it came, and as it is stored after the preparation.
    const std::string roh = testutil::readFile(d.file(name));
    QuittungBild bild = QuittungBildKomprimieren(name, roh);
    testutil::writeFile(d.file("gespeichert-" + bild.name), bild.daten);
    for (const std::string pfad : {d.file(name), d.file("gespeichert-" + bild.name)}) {
      SCOPED_TRACE(pfad);
      auto [text, quelle] = QuittungTextErkennen(pfad);
      EXPECT_EQ(quelle, "ocr");
      Quittungsvorschlag q = QuittungAusText(text);
      EXPECT_EQ(q.Datum, iso) << text;
      EXPECT_EQ(q.Brutto, 23.80) << text;
      ASSERT_EQ(q.Saetze.size(), 1u) << text;
      EXPECT_EQ(q.Saetze[0].Satz, 19);
      EXPECT_EQ(q.Saetze[0].Netto, 20);
      EXPECT_EQ(q.Saetze[0].Steuer, 3.8);
      EXPECT_FALSE(q.Geschaetzt);
      EXPECT_EQ(q.Haendler, "Aral");
    }
    // HEIC and HEIF become JPEG always; the photos here only when smaller.
    if (name == std::string("foto.heic")) {
      EXPECT_TRUE(bild.umgewandelt);
      EXPECT_EQ(bild.name, "foto.jpg");
      EXPECT_EQ(bilder::FormatErkennen(bild.daten), bilder::Format::JPEG);
    }
    if (name == std::string("exif6.jpg") && bild.umgewandelt) {
      EXPECT_EQ(bilder::KopfLesen(bild.daten).groesse, (bilder::Groesse{900, 520}));
    }
  }
}

TEST(Texterkennung, FotosWerdenVerkleinertNurWennKleiner) {
  KH_REQUIRE_OCR();
  testutil::TempDir d;
  // 6000 × 4000 with detail, so that the upload is large.
  auto [rc, out] = pdfgen::testhilfe::ausfuehren("convert -size 600x400 xc:gray +noise Gaussian -resize 6000x4000! -quality 95 '" +
                              d.file("gross.jpg") + "' 2>&1");
  ASSERT_EQ(rc, 0) << out;
  const std::string gross = testutil::readFile(d.file("gross.jpg"));
  QuittungBild b = QuittungBildKomprimieren("gross.jpg", gross);
  EXPECT_TRUE(b.umgewandelt);
  EXPECT_EQ(b.name, "gross.jpg");
  EXPECT_LT(b.daten.size(), gross.size());
  auto k = bilder::KopfLesen(b.daten);
  EXPECT_EQ(k.format, bilder::Format::JPEG);
  EXPECT_EQ(k.groesse, (bilder::Groesse{2400, 1600}));
  // A small, strongly compressed photo would only grow: kept as uploaded.
  pdfgen::testhilfe::ausfuehren("convert -size 300x200 xc:gray +noise Gaussian -quality 20 '" + d.file("klein.jpg") + "'");
  const std::string klein = testutil::readFile(d.file("klein.jpg"));
  QuittungBild k2 = QuittungBildKomprimieren("klein.jpg", klein);
  EXPECT_FALSE(k2.umgewandelt);
  EXPECT_EQ(k2.daten, klein);
  // A PNG whose header declares 60,000 × 60,000 pixels: refused as too
  // large, never decoded, and no OCR program sees it.
  const std::string riesig = bilder::testbilder::pngKopf(60000, 60000);
  try {
    QuittungBildKomprimieren("r.png", riesig);
    ADD_FAILURE() << "riesiges Bild angenommen";
  } catch (const bilder::BildFehler& x) {
    EXPECT_EQ(x.art, bilder::BildFehler::Art::ZuGross);
    EXPECT_STREQ(x.what(), bilder::kZuGrossText);
  }
  testutil::writeFile(d.file("riesig.png"), riesig);
  auto e = testutil::imKind(
      [&] {
        try {
          QuittungTextErkennen(d.file("riesig.png"));
          return std::string("gelesen");
        } catch (const Error& x) {
          return std::string("Fehler: ") + x.what();
        }
      },
      std::chrono::seconds(60));
  EXPECT_EQ(e.bericht, std::string("Fehler: Bild nicht für die Texterkennung geeignet: ") + bilder::kZuGrossText);
  EXPECT_LT(e.sekunden, 2.0) << e.bericht;
  // A PDF page of 5 × 5 metres without text: rendered only in part, with
  // the programs' peak memory bounded.
  testutil::writeFile(d.file("riesig.pdf"),
                      "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [3 0 R] "
                      "/Count 1 >> endobj\n3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 14400 14400] >> endobj\n"
                      "trailer << /Root 1 0 R >>\n%%EOF\n");
  auto p = testutil::imKind(
      [&] {
        auto [text, quelle] = QuittungTextErkennen(d.file("riesig.pdf"));
        return quelle + " " + std::to_string(text.size());
      },
      std::chrono::seconds(120));
  EXPECT_TRUE(p.beendet);
  EXPECT_EQ(p.bericht.rfind("ocr ", 0), 0u) << p.bericht;
  EXPECT_LT(p.spitzeMiB(), 512);
  std::printf("feindlich pdf-seite-5m: %.1f MiB, %.2f s\n", p.spitzeMiB(), p.sekunden);
}

TEST(Texterkennung, ImageMagickLiestNurBilder) {
  KH_REQUIRE_OCR();
  testutil::TempDir d;
  const std::string png = quittungZeichnen(d, "q.png");
  auto lauf = [&](const std::string& ein, const std::string& aus) {
    std::vector<std::string> a = imageMagickGrenzen();
    a.push_back(ein);
    a.push_back(d.file(aus));
    return programmAusfuehren(imageMagick(), a, std::chrono::steady_clock::now() + std::chrono::seconds(30), true,
                              imageMagickUmgebung(d.path().string()));
  };
  // The kinds receipts come in pass; text files, SVG output and indirect
  // file lists are refused by the policy.
  EXPECT_TRUE(lauf(png, "a.jpg").ok());
  EXPECT_FALSE(lauf("text:/etc/hostname", "b.png").ok());
  EXPECT_FALSE(lauf(png, "c.svg").ok());
  testutil::writeFile(d.file("liste.txt"), png + "\n");
  EXPECT_FALSE(lauf("@" + d.file("liste.txt"), "e.png").ok());
  EXPECT_FALSE(std::filesystem::exists(d.file("b.png")));
}

// A process's /proc stat line, empty once the process is gone. A process
// that exits between open and read makes read fail with ESRCH; an ifstream
// would throw that out of the counting thread and abort the whole test.
std::string prozessStat(const std::string& pfad) {
  const int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char puffer[1024];
  const ssize_t n = ::read(fd, puffer, sizeof puffer);
  ::close(fd);
  return n > 0 ? std::string(puffer, size_t(n)) : std::string();
}

// The direct children of this process that are OCR programs.
int ocrKinder() {
  int n = 0;
  const std::string ich = std::to_string(getpid());
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = prozessStat((e.path() / "stat").string());
    size_t z = stat.rfind(')');
    if (z == std::string::npos) continue;
    std::istringstream rest(stat.substr(z + 2));
    std::string zustand, eltern;
    rest >> zustand >> eltern;
    std::string comm = stat.substr(stat.find('(') + 1, z - stat.find('(') - 1);
    if (eltern == ich && zustand != "Z" && (comm == "tesseract" || comm == "convert" || comm == "magick")) ++n;
  }
  return n;
}

TEST(Texterkennung, DreiAnfragenLaufenZuZweit) {
  KH_REQUIRE_OCR();
  testutil::TempDir d;
  const std::string png = quittungZeichnen(d, "q.png");
  std::atomic<bool> laeuft{true};
  std::atomic<int> hoechstens{0};
  std::thread zaehler([&] {
    while (laeuft) {
      int n = ocrKinder();
      if (n > hoechstens) hoechstens = n;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::atomic<int> gelesen{0};
  std::vector<std::thread> t;
  for (int i = 0; i < 3; ++i)
    t.emplace_back([&] {
      auto [text, quelle] = QuittungTextErkennen(png);
      if (text.find("23,80") != std::string::npos) ++gelesen;
    });
  for (auto& x : t) x.join();
  laeuft = false;
  zaehler.join();
  // All three were read; never more than two programs ran at once, and
  // two did run side by side.
  EXPECT_EQ(gelesen.load(), 3);
  EXPECT_EQ(hoechstens.load(), 2);
}

TEST(Texterkennung, FristBeendetDieGanzeProzessgruppe) {
  const auto start = std::chrono::steady_clock::now();
  auto e = programmAusfuehren("sh", {"-c", "sleep 60 & echo $!; wait"}, start + std::chrono::milliseconds(300), true);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(e.gestartet);
  EXPECT_TRUE(e.fristAbgelaufen);
  EXPECT_FALSE(e.ok());
  EXPECT_EQ(e.fehlerText(), "Zeitlimit überschritten, Programm beendet");
  EXPECT_LT(s, 5.0);
  // The grandchild went with the group: gone, or a zombie waiting for init.
  const pid_t enkel = pid_t(std::stoi(e.ausgabe));
  bool weg = false;
  for (int i = 0; i < 200 && !weg; ++i) {
    const std::string stat = prozessStat("/proc/" + std::to_string(enkel) + "/stat");
    weg = stat.empty() || stat.find(") Z ") != std::string::npos;
    if (!weg) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(weg) << "sleep " << enkel << " läuft noch";
  if (!weg) kill(enkel, SIGKILL);

  // Within the deadline the output and status come back.
  auto ok = programmAusfuehren("sh", {"-c", "echo hallo; exit 3"}, std::chrono::steady_clock::now() + std::chrono::seconds(10),
                               true);
  EXPECT_EQ(ok.ausgabe, "hallo\n");
  EXPECT_EQ(ok.exitCode, 3);
  EXPECT_EQ(ok.fehlerText(), "exit status 3");
  EXPECT_FALSE(programmAusfuehren("/gibt/es/nicht", {}, std::chrono::steady_clock::now() + std::chrono::seconds(1), true)
                   .gestartet);
}

}  // namespace
}  // namespace kh::betriebe
