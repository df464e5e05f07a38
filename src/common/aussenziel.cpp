#include "common/aussenziel.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>

#include "common/error.h"

namespace kh::netz {

namespace {

bool innenV4(uint32_t a) {
  struct Netz {
    uint32_t anfang;
    int bits;
  };
  static constexpr Netz netze[] = {
      {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},  {0xA9FE0000, 16},
      {0xAC100000, 12}, {0xC0000000, 24}, {0xC0A80000, 16}, {0xC6120000, 15}, {0xE0000000, 3},  // multicast and 240/4
  };
  for (const auto& n : netze) {
    const uint32_t maske = n.bits == 0 ? 0 : ~uint32_t(0) << (32 - n.bits);
    if ((a & maske) == n.anfang) return true;
  }
  return false;
}

}  // namespace

bool istInnenadresse(const sockaddr* a) {
  if (!a) return true;
  if (a->sa_family == AF_INET) return innenV4(ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr));
  if (a->sa_family != AF_INET6) return true;
  const unsigned char* b = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr.s6_addr;
  static const unsigned char null[16] = {};
  if (std::memcmp(b, null, 15) == 0 && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
  if ((b[0] & 0xFE) == 0xFC) return true;                                       // fc00::/7
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;                       // fe80::/10
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return true;                       // fec0::/10
  if (b[0] == 0xFF) return true;                                                // multicast
  auto v4 = [&](int ab) { return innenV4(uint32_t(b[ab]) << 24 | uint32_t(b[ab + 1]) << 16 | uint32_t(b[ab + 2]) << 8 | b[ab + 3]); };
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(b, mapped, 12) == 0) return v4(12);                           // ::ffff:a.b.c.d
  if (std::memcmp(b, null, 12) == 0) return true;                               // ::a.b.c.d (deprecated)
  static const unsigned char nat64[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(b, nat64, 12) == 0) return v4(12);                            // 64:ff9b::a.b.c.d
  return false;
}

std::string innenzielText(const std::string& host) {
  return "Der Server „" + host +
         "“ liegt im internen Netz (lokale oder private Adresse). Solche Ziele sind nur erlaubt, wenn ein "
         "Administrator sie in den Einstellungen freigibt.";
}

void ausgehendesZielPruefen(const std::string& host, bool innenErlaubt) {
  if (innenErlaubt || host.empty()) return;
  std::string name = host;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0) return;
  bool innen = false;
  for (addrinfo* a = res; a && !innen; a = a->ai_next) innen = istInnenadresse(a->ai_addr);
  ::freeaddrinfo(res);
  if (innen) throw Refused(innenzielText(host));
}

}  // namespace kh::netz
