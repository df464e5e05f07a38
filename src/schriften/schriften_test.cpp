/*
 * Loads the embedded fonts through Datei and checks their content, their sharing between callers
 * and the refusal of unknown names. The count of unpacked fonts belongs to the whole process, so
 * the tests either load all twelve before comparing it or compare it with its earlier value.
 */
#include "schriften/schriften.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "common/error.h"
#include "testutil/testutil.h"

namespace kh::schriften {
namespace {

// The version string of the font's name table, stored as UTF-16BE.
bool hatVersion(std::string_view ttf, const std::string& version) {
  std::string utf16;
  for (char c : version) {
    // High byte first: "2" becomes 00 32. This holds for ASCII text only.
    utf16.push_back('\0');
    utf16.push_back(c);
  }
  return ttf.find(utf16) != std::string_view::npos;
}

TEST(Schriften, AlleZwoelfSchnitteSindLiberation215) {
  const std::filesystem::path installiert = "/usr/share/fonts/truetype/liberation2";
  for (const char* familie : {"LiberationSans", "LiberationSerif", "LiberationMono"}) {
    for (const char* stil : {"Regular", "Bold", "Italic", "BoldItalic"}) {
      std::string_view ttf = Datei(familie, stil);
      ASSERT_GT(ttf.size(), 200000u) << familie << stil;
      // The explicit length is needed: the literal starts with a zero byte and would otherwise
      // give an empty view.
      EXPECT_EQ(ttf.substr(0, 4), std::string_view("\0\1\0\0", 4)) << "TrueType-Kennung";
      EXPECT_TRUE(hatVersion(ttf, "Version 2.1.5")) << familie << "-" << stil;
      auto datei = installiert / (std::string(familie) + "-" + stil + ".ttf");
      if (std::filesystem::exists(datei)) {
        EXPECT_EQ(ttf, testutil::readFile(datei));
      }
    }
  }
  // Holds in whatever order the tests run, because the loops above have asked for all twelve.
  EXPECT_EQ(zwischenspeicherGroesse(), 12u);
}

TEST(Schriften, EinmalEntpacktFuerAlleAufrufer) {
  std::string_view erst = Datei("LiberationSans", "Bold");
  EXPECT_EQ(erst.size(), 414456u);
  std::vector<const char*> zeiger(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own element of a vector already at full size, so no lock is
  // needed; the pointers are read after the joins.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { zeiger[i] = Datei("LiberationSerif", "Italic").data(); });
  for (auto& t : threads) t.join();
  for (const char* p : zeiger) EXPECT_EQ(p, zeiger[0]);
  EXPECT_EQ(Datei("LiberationSans", "Bold").data(), erst.data());
}

TEST(Schriften, UnbekannteSchriftIstEinFehlerUndWirdNichtGemerkt) {
  size_t vorher = zwischenspeicherGroesse();
  struct Fall {
    const char* familie;
    const char* stil;
  } faelle[] = {{"Arial", "Regular"}, {"LiberationSans", "bold"}, {"LICENSE", "OFL.txt"}, {"", ""}};
  for (const auto& f : faelle) {
    try {
      Datei(f.familie, f.stil);
      FAIL() << f.familie << "-" << f.stil;
    } catch (const kh::Error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("eingebettete Datei \"") + f.familie + "-" + f.stil + ".ttf.gz\" nicht gefunden");
    }
  }
  EXPECT_EQ(zwischenspeicherGroesse(), vorher);
}

}  // namespace
}  // namespace kh::schriften
