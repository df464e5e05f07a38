/*
 * Sorts socket addresses into internal, private and other ones, and applies that to host names
 * before a connection is made. The byte tests at the bottom work on IPv4 ranges as 32-bit numbers;
 * IPv6 addresses that carry an IPv4 one are unpacked and go through the same ranges. The two
 * functions that take a host resolve it and put the resolver's addresses to istInnenadresse: one
 * gives a verdict on the name, the other returns the addresses left over. No state is kept between
 * calls.
 */
#include "common/aussenziel.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/error.h"

namespace kh::netz {

namespace {

// anfang is in host byte order with the bits past the prefix zero; with one of them set, the
// masked comparison could never match.
struct Netz {
  uint32_t anfang;
  int bits;
};

bool inNetzen(uint32_t a, const Netz* von, const Netz* bis) {
  for (const Netz* n = von; n != bis; ++n) {
    const uint32_t maske = n->bits == 0 ? 0 : ~uint32_t(0) << (32 - n->bits);
    if ((a & maske) == n->anfang) return true;
  }
  return false;
}

// The machine itself, its link and the ranges no ordinary host is in.
// 100.64/10 holds the metadata address of one cloud (100.100.100.200),
// 169.254/16 that of the others.
bool innenV4(uint32_t a) {
  static constexpr Netz netze[] = {
      {0x00000000, 8},  {0x7F000000, 8},  {0xA9FE0000, 16}, {0x64400000, 10},
      {0xC0000000, 24}, {0xC6120000, 15}, {0xE0000000, 3},  // multicast and 240/4
  };
  return inNetzen(a, std::begin(netze), std::end(netze));
}

bool privatV4(uint32_t a) {
  static constexpr Netz netze[] = {{0x0A000000, 8}, {0xAC100000, 12}, {0xC0A80000, 16}};
  return inNetzen(a, std::begin(netze), std::end(netze));
}

uint32_t v4Von(const unsigned char* b) {
  // Widened before the shift, as a first byte of 128 or more shifted by 24 does not fit an int.
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// The IPv4 address an IPv6 one carries (mapped or NAT64), if it does.
bool eingebettetV4(const unsigned char* b, uint32_t& v4) {
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  static const unsigned char nat64[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(b, mapped, 12) == 0 || std::memcmp(b, nat64, 12) == 0) {
    v4 = v4Von(b + 12);
    return true;
  }
  return false;
}

}  // namespace

bool istInnenadresse(const sockaddr* a) {
  // No address, like an unknown family below, counts as internal, so that what cannot be judged is
  // refused.
  if (!a) return true;
  if (a->sa_family == AF_INET) return innenV4(ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr));
  if (a->sa_family != AF_INET6) return true;
  const unsigned char* b = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr.s6_addr;
  uint32_t v4 = 0;
  if (eingebettetV4(b, v4)) return innenV4(v4);
  static const unsigned char null[16] = {};
  if (std::memcmp(b, null, 12) == 0) return true;                  // ::, ::1 and the deprecated ::a.b.c.d
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;          // fe80::/10
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return true;          // fec0::/10
  if (b[0] == 0xFF) return true;                                   // multicast
  // Just this one address is taken out of fc00::/7; its neighbour fd00:ec2::253 stays private.
  static const unsigned char metadaten[16] = {0xFD, 0, 0x0E, 0xC2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x54};
  if (std::memcmp(b, metadaten, 16) == 0) return true;             // fd00:ec2::254
  return false;
}

bool istPrivatadresse(const sockaddr* a) {
  // istInnenadresse answers true for other families, so only IPv4 and IPv6 get past here and the
  // casts below hold.
  if (!a || istInnenadresse(a)) return false;
  if (a->sa_family == AF_INET) return privatV4(ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr));
  const unsigned char* b = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr.s6_addr;
  uint32_t v4 = 0;
  if (eingebettetV4(b, v4)) return privatV4(v4);
  return (b[0] & 0xFE) == 0xFC;  // fc00::/7
}

std::string innenzielText(const std::string& host) {
  return "Der Server „" + host +
         "“ ist dieser Rechner selbst oder liegt in seinem lokalen Netzsegment (Loopback-, Link-Local- oder "
         "Metadaten-Adresse). Solche Ziele sind nur erlaubt, wenn ein Administrator sie in den Einstellungen "
         "freigibt.";
}

namespace {

std::string ohneKlammern(const std::string& host) {
  // getaddrinfo takes no brackets: "[::1]" becomes "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

void ausgehendesZielPruefen(const std::string& host, bool innenErlaubt) {
  if (innenErlaubt || host.empty()) return;
  const std::string name = ohneKlammern(host);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  // A name that does not resolve now is saved: its connection checks the
  // address it gets then.
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0) return;
  bool innen = false;
  // One internal address among several is enough to refuse the name, whereas erlaubteAdressen
  // drops it and keeps the rest.
  for (addrinfo* a = res; a && !innen; a = a->ai_next) innen = istInnenadresse(a->ai_addr);
  ::freeaddrinfo(res);
  if (innen) throw Refused(innenzielText(host));
}

std::vector<std::string> erlaubteAdressen(const std::string& host, bool innenErlaubt) {
  const std::string name = ohneKlammern(host);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Asking for one socket type keeps the resolver from listing an address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res); rc != 0)
    throw Error(host + ": " + ::gai_strerror(rc));
  std::vector<std::string> v;
  bool abgelehnt = false;
  for (addrinfo* a = res; a; a = a->ai_next) {
    if (!innenErlaubt && istInnenadresse(a->ai_addr)) {
      abgelehnt = true;
      continue;
    }
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const void* roh = a->ai_family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr);
    if (!::inet_ntop(a->ai_family, roh, text, sizeof text)) continue;
    if (std::find(v.begin(), v.end(), text) == v.end()) v.emplace_back(text);
  }
  ::freeaddrinfo(res);
  if (v.empty() && abgelehnt) throw Refused(innenzielText(host));
  if (v.empty()) throw Error(host + ": keine Adresse");
  return v;
}

}  // namespace kh::netz
