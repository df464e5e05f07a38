#include "ziplimit/ziplimit.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <random>
#include <sstream>

#include "testutil/testutil.h"
#include "ziplimit/schreiben.h"
#include "ziplimit/testzip.h"

namespace kh::ziplimit {
namespace {

using testzip::Eintrag;

// An archive opened from bytes in memory; the bytes must outlive it.
struct Archiv {
  explicit Archiv(const std::string& bytes) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    za = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!za) zip_source_free(src);
    zip_error_fini(&err);
  }
  ~Archiv() {
    if (za) zip_discard(za);
  }
  zip_t* za = nullptr;
};

std::string zuGrossText(const std::function<void()>& f) {
  try {
    f();
  } catch (const ErrZuGross& e) {
    return e.what();
  }
  return "kein ErrZuGross";
}

TEST(LesenAus, GrenzeGiltFuerGenauDieGelesenenBytes) {
  struct Fall {
    std::string daten;
    std::int64_t grenze;
    bool ok;
  } faelle[] = {
      {std::string(10, 'x'), 10, true},
      {std::string(11, 'x'), 10, false},
      {"", 0, true},
      {"x", 0, false},
      {"", -1, false},
  };
  for (const auto& f : faelle) {
    std::istringstream in(f.daten);
    if (f.ok) {
      EXPECT_EQ(LesenAus(in, "a.txt", f.grenze), f.daten) << f.grenze;
    } else {
      EXPECT_THROW(LesenAus(in, "a.txt", f.grenze), ErrZuGross) << f.grenze;
    }
  }
  std::istringstream elf(std::string(11, 'x'));
  EXPECT_EQ(zuGrossText([&] { LesenAus(elf, "a.txt", 10); }),
            "Die Datei \"a.txt\" im Archiv ist entpackt größer als 0 MB und wird nicht verarbeitet.");
}

TEST(LesenAus, ErwarteteGroesseAendertNurDenPlatz) {
  // The expected size is a hint of the archive, which may lie: whatever it
  // says, the bytes read and the limit's verdict stay those of the source,
  // and room is never made beyond the limit.
  struct Fall {
    std::size_t laenge;
    std::uint64_t erwartet;
    std::int64_t grenze;
    bool ok;
  } faelle[] = {
      {100000, 100000, 200000, true},          // as declared
      {100000, 10, 200000, true},              // more than declared
      {100, 150000, 200000, true},             // less than declared
      {100, std::uint64_t(1) << 62, 4096, true},  // forged far beyond the limit
      {5000, 5000, 4096, false},               // declared and real over the limit
      {5000, 100, 4096, false},                // declared small, real over the limit
      {0, 1000, 0, true},
  };
  for (const auto& f : faelle) {
    std::string quelle(f.laenge, '\0');
    for (std::size_t i = 0; i < quelle.size(); ++i) quelle[i] = char('a' + i % 23);
    std::size_t pos = 0;
    Quelle q = [&](char* buf, std::size_t n) {
      n = std::min(n, quelle.size() - pos);
      std::memcpy(buf, quelle.data() + pos, n);
      pos += n;
      return n;
    };
    if (f.ok) {
      std::string daten = LesenAus(q, "a.xml", f.grenze, f.erwartet);
      EXPECT_EQ(daten, quelle) << f.laenge << " " << f.erwartet;
      EXPECT_LE(daten.capacity(), std::max<std::size_t>(2 * f.laenge, std::size_t(f.grenze)) + 64)
          << f.laenge << " " << f.erwartet;
    } else {
      EXPECT_THROW(LesenAus(q, "a.xml", f.grenze, f.erwartet), ErrZuGross) << f.laenge << " " << f.erwartet;
    }
  }
}

TEST(LesenAus, LiestNieMehrAlsGrenzePlusEins) {
  // An endless source, like a decompression bomb: reading must stop right
  // after the limit.
  std::uint64_t geliefert = 0;
  Quelle endlos = [&](char* buf, std::size_t n) {
    std::memset(buf, 'a', n);
    geliefert += n;
    return n;
  };
  try {
    LesenAus(endlos, "bombe.xml", 1000000);
    FAIL() << "keine Ausnahme";
  } catch (const ErrZuGross& e) {
    EXPECT_EQ(e.Name, "bombe.xml");
    EXPECT_EQ(e.Grenze, 1000000);
  }
  EXPECT_EQ(geliefert, 1000001u);
}

TEST(LesenAus, LesefehlerWirdUnveraendertWeitergegeben) {
  Quelle kaputt = [](char*, std::size_t) -> std::size_t { throw kh::Error("Platte defekt"); };
  try {
    LesenAus(kaputt, "x", 10);
    FAIL();
  } catch (const ErrZuGross&) {
    FAIL() << "falscher Fehler";
  } catch (const kh::Error& e) {
    EXPECT_STREQ(e.what(), "Platte defekt");
  }
}

TEST(ErrZuGross, MeldungNenntMegabyteAbgerundet) {
  ErrZuGross e("content.xml", 67108864);
  EXPECT_STREQ(e.what(), "Die Datei \"content.xml\" im Archiv ist entpackt größer als 64 MB und wird nicht verarbeitet.");
  EXPECT_STREQ(ErrZuGross("x", 2 * 1048576 - 1).what(),
               "Die Datei \"x\" im Archiv ist entpackt größer als 1 MB und wird nicht verarbeitet.");
  // Callers recognise it also when wrapped.
  try {
    try {
      throw ErrZuGross("x", 1);
    } catch (...) {
      rethrowWrapped("Kontoauszug");
    }
  } catch (const kh::Error& outer) {
    EXPECT_TRUE(errorIs<ErrZuGross>(outer.cause()));
  }
}

TEST(Lesen, LiestEintraegeUndPrueftDieGrenze) {
  std::string bytes = testzip::bauen({{"a.txt", "hallo welt"}, {"b.bin", std::string(5000, 'q'), false}});
  Archiv a(bytes);
  ASSERT_NE(a.za, nullptr);
  EXPECT_EQ(Lesen(a.za, 0, 0), "hallo welt");  // 0: default limit
  EXPECT_EQ(Lesen(a.za, 1, 5000), std::string(5000, 'q'));
  EXPECT_EQ(zuGrossText([&] { Lesen(a.za, 1, 4999); }),
            "Die Datei \"b.bin\" im Archiv ist entpackt größer als 0 MB und wird nicht verarbeitet.");
  EXPECT_THROW(Lesen(a.za, 7, 0), kh::Error);  // no such entry
}

TEST(Lesen, ZaehltDieEchteEntpackteGroesseNichtDieAngegebene) {
  // The archive claims 100 bytes; the entry inflates to 3 MiB.
  std::string echt(3 * 1048576, 'A');
  std::string bytes = testzip::bauen({{"bombe.xml", echt, true, 100u}});
  ASSERT_LT(bytes.size(), 10000u);
  Archiv a(bytes);
  ASSERT_NE(a.za, nullptr);
  zip_stat_t st;
  ASSERT_EQ(zip_stat_index(a.za, 0, 0, &st), 0);
  EXPECT_EQ(st.size, 100u);
  EXPECT_EQ(zuGrossText([&] { Lesen(a.za, 0, 1048576); }),
            "Die Datei \"bombe.xml\" im Archiv ist entpackt größer als 1 MB und wird nicht verarbeitet.");
  // Within the limit the lie still does not pass: the real size must match
  // the declared one.
  try {
    Lesen(a.za, 0, 0);
    FAIL() << "falsche Größenangabe nicht erkannt";
  } catch (const kh::Error& e) {
    EXPECT_STREQ(e.what(), "Archiv ist beschädigt oder widersprüchlich");
  }
}

TEST(Lesen, FalschePruefsummeIstEinFehler) {
  std::string bytes = testzip::bauen({{"a.txt", "hallo welt", true, std::nullopt, 0x12345678u}});
  Archiv a(bytes);
  ASSERT_NE(a.za, nullptr);
  try {
    Lesen(a.za, 0, 0);
    FAIL() << "CRC-Fehler nicht erkannt";
  } catch (const kh::Error& e) {
    EXPECT_STREQ(e.what(), "Prüfsumme (CRC-32) stimmt nicht");
  }
}

TEST(Dateizip, GleicheBytesWieImSpeicherAuchAusDateien) {
  testutil::TempDir tmp;
  // Repetitive text, bytes that do not compress, an empty entry.
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "Zeile " + std::to_string(i) + ";\"Text\";1,00\r\n";
  std::string zufall(300000, '\0');
  std::mt19937 gen(7);
  for (auto& c : zufall) c = static_cast<char>(gen());
  std::vector<std::pair<std::string, std::string>> eintraege = {{"a.csv", text}, {"b.bin", zufall}, {"leer", ""}};
  std::time_t t = 1750000000;

  Speicherzip sz;
  for (const auto& [name, daten] : eintraege) sz.hinzufuegen(name, daten, t);
  std::string imSpeicher = sz.schliessen();

  Dateizip dz(tmp.file("aus.zip"));
  for (const auto& [name, daten] : eintraege) {
    testutil::writeFile(tmp.path() / name, daten);
    if (name == "leer") dz.hinzufuegen(name, daten, t);
    else dz.dateiHinzufuegen(name, tmp.file(name), t);
  }
  dz.schliessen();
  std::string ausDatei = testutil::readFile(tmp.path() / "aus.zip");
  EXPECT_EQ(ausDatei, imSpeicher);

  Archiv a(ausDatei);
  ASSERT_NE(a.za, nullptr);
  EXPECT_EQ(Lesen(a.za, 0, 0), text);
  EXPECT_EQ(Lesen(a.za, 1, 0), zufall);

  // Without entries: the end-of-directory record alone, as in memory.
  Dateizip leer(tmp.file("leer.zip"));
  leer.schliessen();
  EXPECT_EQ(testutil::readFile(tmp.path() / "leer.zip"), Speicherzip().schliessen());
  // A source file that is missing fails the entry.
  Dateizip fehlt(tmp.file("fehlt.zip"));
  EXPECT_THROW(fehlt.dateiHinzufuegen("x", tmp.file("gibt-es-nicht"), t), kh::Error);
}

}  // namespace
}  // namespace kh::ziplimit
