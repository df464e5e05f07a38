#include "common/aussenziel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "common/error.h"

namespace kh::netz {
namespace {

bool innen(const char* text) {
  sockaddr_in6 a6{};
  sockaddr_in a4{};
  if (::inet_pton(AF_INET, text, &a4.sin_addr) == 1) {
    a4.sin_family = AF_INET;
    return istInnenadresse(reinterpret_cast<const sockaddr*>(&a4));
  }
  EXPECT_EQ(::inet_pton(AF_INET6, text, &a6.sin6_addr), 1) << text;
  a6.sin6_family = AF_INET6;
  return istInnenadresse(reinterpret_cast<const sockaddr*>(&a6));
}

TEST(Aussenziel, InnenadressenTabelle) {
  for (const char* a : {"127.0.0.1", "127.8.9.10", "0.0.0.0", "10.0.0.1", "100.64.0.1", "169.254.0.1", "172.16.0.1",
                        "172.31.255.255", "192.168.1.1", "192.0.0.8", "198.18.0.1", "224.0.0.1", "255.255.255.255",
                        "::", "::1", "fe80::1", "fd00::1", "fc00::5", "fec0::1", "ff02::1", "::ffff:127.0.0.1",
                        "::ffff:10.1.2.3", "64:ff9b::a9fe:1"})
    EXPECT_TRUE(innen(a)) << a;
  for (const char* a : {"8.8.8.8", "172.32.0.1", "172.15.255.255", "11.0.0.1", "100.128.0.1", "192.169.0.1",
                        "2001:4860:4860::8888", "::ffff:8.8.8.8", "2a00:1450::1"})
    EXPECT_FALSE(innen(a)) << a;
}

TEST(Aussenziel, NamenUndFreigabe) {
  for (const char* host : {"127.0.0.1", "::1", "[::1]", "169.254.0.1", "10.0.0.1", "localhost"}) {
    try {
      ausgehendesZielPruefen(host, false);
      ADD_FAILURE() << host << " angenommen";
    } catch (const Refused& e) {
      EXPECT_EQ(std::string(e.what()), innenzielText(host));
    }
    EXPECT_NO_THROW(ausgehendesZielPruefen(host, true)) << host;
  }
  // An outside address, and a name that resolves nowhere now, pass.
  EXPECT_NO_THROW(ausgehendesZielPruefen("8.8.8.8", false));
  EXPECT_NO_THROW(ausgehendesZielPruefen("nirgends.invalid", false));
}

}  // namespace
}  // namespace kh::netz
