/*
 * Round-trips generated data through the parallel compressor and holds the result against plain
 * zlib: the decoded bytes, the CRC and both sizes have to agree with the input. The same input
 * also goes through a compressor that keeps its stream in memory, so that file and memory output
 * can be compared. A second test puts finished streams into an archive through libzip and lets the
 * unzip program read it, and a third writes to a full device and expects the system's error text.
 * The input comes from a generator with a fixed seed, so a failing case fails again with the same
 * bytes.
 */
#include "verdichten/verdichten.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <random>

#include "testutil/testutil.h"

namespace kh::verdichten {
namespace {

// Window bits of -15 make zlib expect a raw stream without header or checksum. The loop ends at
// the first result other than Z_OK, so a stream cut short stops with an error code instead of
// looping, and the check after it then fails.
std::string inflateRoh(const std::string& ein) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::string aus;
  char puffer[65536];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(ein.data()));
  z.avail_in = uInt(ein.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(puffer);
    z.avail_out = sizeof puffer;
    rc = inflate(&z, Z_NO_FLUSH);
    aus.append(puffer, sizeof puffer - z.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END) << "der Strom endet nicht mit dem letzten Block";
  EXPECT_EQ(z.avail_in, 0u) << "Daten hinter dem Ende des Stroms";
  inflateEnd(&z);
  return aus;
}

// Text that repeats across block borders (matches reach into the block
// before, through the dictionary) mixed with random bytes of every value.
std::string daten(size_t n) {
  // The seed is fixed, so equal sizes give equal data. About a third of the rounds add 40 random
  // bytes and the others a line of 72 bytes, which leaves roughly a fifth of the data
  // incompressible.
  std::mt19937 g(3);
  std::string s;
  s.reserve(n);
  while (s.size() < n) {
    if (g() % 3 == 0)
      for (int i = 0; i < 40 && s.size() < n; ++i) s.push_back(char(g()));
    else
      s.append("INSERT INTO `kunden` VALUES (4711,'Müller & Söhne','Hauptstraße 1');\n");
  }
  s.resize(n);
  return s;
}

// The sizes sit on the block borders: nothing at all, a few bytes, exactly one block, one byte
// less than two blocks, and three blocks with a rest of 5 bytes.
TEST(ParallelDeflate, EinStromDerWiederGleichEntpackt) {
  const size_t B = ParallelDeflate::kBlock;
  struct Fall {
    size_t groesse;
    int threads;
    size_t stueck;  // the size of each schreiben call
    int level = 1;  // 0: igzip, the others zlib's
  };
  for (Fall f : {Fall{0, 2, 1}, Fall{17, 1, 5}, Fall{B, 3, B}, Fall{3 * B + 5, 4, 100000}, Fall{2 * B - 1, 1, 7777},
                 Fall{3 * B + 5, 3, 100000, 3}, Fall{0, 2, 1, 0}, Fall{17, 1, 5, 0}, Fall{B, 3, B, 0},
                 Fall{3 * B + 5, 4, 100000, 0}, Fall{2 * B - 1, 1, 7777, 0}}) {
    SCOPED_TRACE("Größe " + std::to_string(f.groesse) + ", Threads " + std::to_string(f.threads) + ", Stufe " +
                 std::to_string(f.level));
    testutil::TempDir d;
    std::string ein = daten(f.groesse);
    auto pd = f.level == 0 ? std::make_unique<ParallelDeflate>(d.file("x.deflate"), Igzip{}, f.threads)
                           : std::make_unique<ParallelDeflate>(d.file("x.deflate"), f.level, f.threads);
    // In memory zlib's stream at the same level, whatever the threads' timing.
    ParallelDeflate imSpeicher(ImSpeicher{}, f.level == 0 ? 1 : f.level, f.threads);
    // With size 0 this loop never runs, so abschliessen alone has to produce a valid empty stream.
    // The last piece may be shorter: 3 * B + 5 bytes in steps of 100000 end with one of 45733.
    for (size_t p = 0; p < ein.size(); p += f.stueck) {
      pd->schreiben(std::string_view(ein).substr(p, f.stueck));
      imSpeicher.schreiben(std::string_view(ein).substr(p, f.stueck));
    }
    Verdichtet v = pd->abschliessen();
    std::string aus = testutil::readFile(v.Pfad);
    EXPECT_EQ(v.Groesse, aus.size());
    EXPECT_EQ(v.Roh, ein.size());
    EXPECT_EQ(v.Crc, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(ein.data()), uInt(ein.size()))));
    EXPECT_TRUE(inflateRoh(aus) == ein);
    if (f.groesse > B) EXPECT_LT(aus.size(), ein.size() / 2);
    Verdichtet m = imSpeicher.abschliessen();
    EXPECT_TRUE(m.Pfad.empty());
    EXPECT_TRUE(inflateRoh(m.Daten) == ein);
    EXPECT_EQ(m.Crc, v.Crc);
    EXPECT_EQ(m.Roh, v.Roh);
    // igzip and zlib encode the same input differently, so the bytes are compared only where both
    // streams come from zlib at the same level.
    if (f.level != 0) {
      EXPECT_TRUE(m.Daten == aus);
      EXPECT_EQ(m.Groesse, v.Groesse);
    }
  }
}

// The first value is the wait status of pclose, 0 only when the command ended with exit code 0, or
// -1 when it could not be started. Only standard output is captured, so a caller that wants the
// error text adds 2>&1.
std::pair<int, std::string> ausfuehren(const std::string& befehl) {
  std::string aus;
  FILE* p = ::popen(befehl.c_str(), "r");
  if (!p) return {-1, ""};
  char puffer[4096];
  size_t n;
  while ((n = std::fread(puffer, 1, sizeof puffer, p)) > 0) aus.append(puffer, n);
  return {::pclose(p), aus};
}

// Entries compressed ahead, from a file (igzip) and from memory (zlib), in
// an archive that unzip checks and unpacks to the original bytes; libzip has
// copied the streams instead of compressing again.
TEST(ParallelDeflate, VorverdichteteEintraegeLiestUnzip) {
  testutil::TempDir d;
  const std::string gross = daten(3 * ParallelDeflate::kBlock + 99), klein = daten(5000);
  ParallelDeflate datei(d.file("gross.deflate"), Igzip{}, 3);
  datei.schreiben(gross);
  Verdichtet g = datei.abschliessen();
  ParallelDeflate speicher(ImSpeicher{}, 1, 2);
  speicher.schreiben(klein);
  Verdichtet k = speicher.abschliessen();
  // Noted before the loop below moves both results into their sources.
  const uint64_t groesseGross = g.Groesse, groesseKlein = k.Groesse;

  int fehler = 0;
  zip_t* za = zip_open(d.file("a.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &fehler);
  ASSERT_NE(za, nullptr);
  for (auto& [name, v] : {std::pair<const char*, Verdichtet*>{"gross.txt", &g}, {"klein.txt", &k}}) {
    zip_source_t* src = vorverdichtet(za, std::move(*v));
    ASSERT_NE(src, nullptr);
    zip_int64_t idx = zip_file_add(za, name, src, 0);
    ASSERT_GE(idx, 0);
    ASSERT_EQ(zip_set_file_compression(za, zip_uint64_t(idx), ZIP_CM_DEFLATE, 0), 0);
  }
  // libzip reads the sources and writes the archive only now, so the compressed file has to exist
  // up to this call.
  ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);

  const auto [rc, test] = ausfuehren("unzip -t '" + d.file("a.zip") + "' 2>&1");
  EXPECT_EQ(rc, 0) << test;
  EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;
  EXPECT_TRUE(ausfuehren("unzip -p '" + d.file("a.zip") + "' gross.txt").second == gross);
  EXPECT_TRUE(ausfuehren("unzip -p '" + d.file("a.zip") + "' klein.txt").second == klein);
  const auto liste = ausfuehren("unzip -v '" + d.file("a.zip") + "'").second;
  // unzip lists the compressed size of each entry; finding the size the compressor reported shows
  // that libzip took the stream over unchanged.
  EXPECT_NE(liste.find(std::to_string(groesseGross) + " "), std::string::npos) << liste;
  EXPECT_NE(liste.find(std::to_string(groesseKlein) + " "), std::string::npos) << liste;
}

// A full disk fails the stream with the system's words, which the archive
// turns into its hint about the temporary folder.
TEST(ParallelDeflate, VollePlatteScheitert) {
  std::string ein = daten(3 * ParallelDeflate::kBlock);
  try {
    // Writes to this device fail with ENOSPC. The error may surface in any of the three calls, so
    // all of them stand inside the try.
    ParallelDeflate pd("/dev/full", 1, 2);
    pd.schreiben(ein);
    pd.abschliessen();
    FAIL() << "kein Fehler";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace kh::verdichten
