#include "backup/verdichten.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "testutil/testutil.h"

namespace kh::backup {
namespace {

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

TEST(ParallelDeflate, EinStromDerWiederGleichEntpackt) {
  const size_t B = ParallelDeflate::kBlock;
  struct Fall {
    size_t groesse;
    int threads;
    size_t stueck;  // the size of each schreiben call
  };
  for (Fall f : {Fall{0, 2, 1}, Fall{17, 1, 5}, Fall{B, 3, B}, Fall{3 * B + 5, 4, 100000}, Fall{2 * B - 1, 1, 7777}}) {
    SCOPED_TRACE("Größe " + std::to_string(f.groesse) + ", Threads " + std::to_string(f.threads));
    testutil::TempDir d;
    std::string ein = daten(f.groesse);
    ParallelDeflate pd(d.file("x.deflate"), 1, f.threads);
    for (size_t p = 0; p < ein.size(); p += f.stueck) pd.schreiben(std::string_view(ein).substr(p, f.stueck));
    Verdichtet v = pd.abschliessen();
    std::string aus = testutil::readFile(v.Pfad);
    EXPECT_EQ(v.Groesse, aus.size());
    EXPECT_EQ(v.Roh, ein.size());
    EXPECT_EQ(v.Crc, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(ein.data()), uInt(ein.size()))));
    EXPECT_TRUE(inflateRoh(aus) == ein);
    if (f.groesse > B) EXPECT_LT(aus.size(), ein.size() / 2);
  }
}

// A full disk fails the stream with the system's words, which the archive
// turns into its hint about the temporary folder.
TEST(ParallelDeflate, VollePlatteScheitert) {
  std::string ein = daten(3 * ParallelDeflate::kBlock);
  try {
    ParallelDeflate pd("/dev/full", 1, 2);
    pd.schreiben(ein);
    pd.abschliessen();
    FAIL() << "kein Fehler";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace kh::backup
