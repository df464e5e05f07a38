#pragma once
// Test helper: builds ZIP archives byte by byte, so that tests can make
// archives that lie about their entries (declared sizes, CRC-32) the way a
// hostile upload would. Header-only; link zlib.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kh::ziplimit::testzip {

struct Eintrag {
  std::string name;
  std::string daten;
  bool deflate = true;
  std::optional<std::uint32_t> angeblicheGroesse;  // declared uncompressed size
  std::optional<std::uint32_t> crc;                // declared CRC-32
  std::string komprimiert;  // raw deflate data of daten, when already at hand
};

inline void le16(std::string& s, std::uint32_t v) {
  s.push_back(char(v & 0xff));
  s.push_back(char((v >> 8) & 0xff));
}
inline void le32(std::string& s, std::uint32_t v) {
  le16(s, v & 0xffff);
  le16(s, v >> 16);
}

inline std::string rohDeflate(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Raw deflate data of pieces, each repeated the given number of times,
// without holding the whole uncompressed text; also returns its CRC-32 and
// size.
struct Stueck {
  std::string text;
  std::size_t mal = 1;
};
inline std::string rohDeflateStuecke(const std::vector<Stueck>& stuecke, std::uint32_t& crc, std::uint64_t& groesse) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string out;
  char puffer[65536];
  crc = 0;
  groesse = 0;
  auto schreiben = [&](const std::string& in, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(puffer);
      z.avail_out = sizeof puffer;
      deflate(&z, flush);
      out.append(puffer, sizeof puffer - z.avail_out);
    } while (z.avail_out == 0);
  };
  for (const auto& s : stuecke) {
    for (std::size_t i = 0; i < s.mal; ++i) {
      crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(s.text.data()), static_cast<uInt>(s.text.size())));
      groesse += s.text.size();
      schreiben(s.text, Z_NO_FLUSH);
    }
  }
  schreiben(std::string(), Z_FINISH);
  deflateEnd(&z);
  return out;
}

inline std::string bauen(const std::vector<Eintrag>& eintraege) {
  std::string zip, zentral;
  for (const auto& e : eintraege) {
    std::string daten = !e.deflate ? e.daten : !e.komprimiert.empty() ? e.komprimiert : rohDeflate(e.daten);
    std::uint32_t crc = e.crc.value_or(
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.daten.data()), static_cast<uInt>(e.daten.size()))));
    std::uint32_t groesse = e.angeblicheGroesse.value_or(static_cast<std::uint32_t>(e.daten.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(zip.size());
    auto kopf = [&](std::string& s, bool zentralKopf) {
      le32(s, zentralKopf ? 0x02014b50 : 0x04034b50);
      if (zentralKopf) le16(s, 20);  // version made by
      le16(s, 20);                   // version needed
      le16(s, 0);                    // flags
      le16(s, e.deflate ? 8 : 0);
      le16(s, 0);  // time
      le16(s, 0x21);  // date 1980-01-01
      le32(s, crc);
      le32(s, static_cast<std::uint32_t>(daten.size()));
      le32(s, groesse);
      le16(s, static_cast<std::uint32_t>(e.name.size()));
      le16(s, 0);  // extra
      if (zentralKopf) {
        le16(s, 0);  // comment
        le16(s, 0);  // disk
        le16(s, 0);  // internal attributes
        le32(s, 0);  // external attributes
        le32(s, offset);
      }
      s += e.name;
    };
    kopf(zip, false);
    zip += daten;
    kopf(zentral, true);
  }
  std::uint32_t zentralOffset = static_cast<std::uint32_t>(zip.size());
  zip += zentral;
  le32(zip, 0x06054b50);
  le16(zip, 0);
  le16(zip, 0);
  le16(zip, static_cast<std::uint32_t>(eintraege.size()));
  le16(zip, static_cast<std::uint32_t>(eintraege.size()));
  le32(zip, static_cast<std::uint32_t>(zentral.size()));
  le32(zip, zentralOffset);
  le16(zip, 0);
  return zip;
}

}  // namespace kh::ziplimit::testzip
