/*
 * Checks the address classes and the two host functions against literal addresses and a few names.
 * The first test turns each text into a socket address through klasse and compares the class with
 * a table. The second passes hosts through ausgehendesZielPruefen and erlaubteAdressen, so that
 * both are seen to agree on what is refused, allowed or unresolvable. It relies on the system's
 * resolver for "localhost" and "nirgends.invalid"; the other hosts are numeric.
 */
#include "common/aussenziel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "common/error.h"

namespace kh::netz {
namespace {

enum class Klasse { Innen, Privat, Oeffentlich };

// Tries the text as IPv4 first and as IPv6 when that fails. inet_pton fills in the address bytes
// alone, so the family, by which the tested functions choose their branch, is set by hand.
Klasse klasse(const char* text) {
  sockaddr_in6 a6{};
  sockaddr_in a4{};
  const sockaddr* a = nullptr;
  if (::inet_pton(AF_INET, text, &a4.sin_addr) == 1) {
    a4.sin_family = AF_INET;
    a = reinterpret_cast<const sockaddr*>(&a4);
  } else {
    EXPECT_EQ(::inet_pton(AF_INET6, text, &a6.sin6_addr), 1) << text;
    a6.sin6_family = AF_INET6;
    a = reinterpret_cast<const sockaddr*>(&a6);
  }
  const bool innen = istInnenadresse(a), privat = istPrivatadresse(a);
  // The classes must exclude each other; the order of the conditional below would otherwise hide
  // an address that is in both.
  EXPECT_FALSE(innen && privat) << text;
  return innen ? Klasse::Innen : privat ? Klasse::Privat : Klasse::Oeffentlich;
}

TEST(Aussenziel, AdressklassenTabelle) {
  struct Fall {
    const char* adresse;
    Klasse k;
  };
  const Fall faelle[] = {
      // the machine itself, its link and the metadata services
      {"127.0.0.1", Klasse::Innen}, {"127.8.9.10", Klasse::Innen}, {"0.0.0.0", Klasse::Innen},
      {"169.254.0.1", Klasse::Innen}, {"169.254.169.254", Klasse::Innen}, {"100.100.100.200", Klasse::Innen},
      {"100.64.0.1", Klasse::Innen}, {"192.0.0.8", Klasse::Innen}, {"198.18.0.1", Klasse::Innen},
      {"224.0.0.1", Klasse::Innen}, {"255.255.255.255", Klasse::Innen}, {"::", Klasse::Innen},
      {"::1", Klasse::Innen}, {"fe80::1", Klasse::Innen}, {"fec0::1", Klasse::Innen}, {"ff02::1", Klasse::Innen},
      {"fd00:ec2::254", Klasse::Innen}, {"::ffff:127.0.0.1", Klasse::Innen}, {"::ffff:169.254.169.254", Klasse::Innen},
      {"64:ff9b::a9fe:1", Klasse::Innen}, {"::127.0.0.1", Klasse::Innen},
      // the LAN
      {"10.0.0.5", Klasse::Privat}, {"172.16.0.1", Klasse::Privat}, {"172.31.255.255", Klasse::Privat},
      {"192.168.1.10", Klasse::Privat}, {"fd00::1", Klasse::Privat}, {"fc00::5", Klasse::Privat},
      {"fd00:ec2::253", Klasse::Privat}, {"::ffff:10.1.2.3", Klasse::Privat}, {"::ffff:192.168.0.2", Klasse::Privat},
      // the internet, next to the ranges' edges
      {"8.8.8.8", Klasse::Oeffentlich}, {"172.32.0.1", Klasse::Oeffentlich}, {"172.15.255.255", Klasse::Oeffentlich},
      {"11.0.0.1", Klasse::Oeffentlich}, {"100.128.0.1", Klasse::Oeffentlich}, {"192.169.0.1", Klasse::Oeffentlich},
      {"169.255.0.1", Klasse::Oeffentlich}, {"1.0.0.1", Klasse::Oeffentlich},
      {"2001:4860:4860::8888", Klasse::Oeffentlich}, {"::ffff:8.8.8.8", Klasse::Oeffentlich},
      {"fe00::1", Klasse::Oeffentlich}, {"2a00:1450::1", Klasse::Oeffentlich},
  };
  for (const auto& f : faelle) EXPECT_EQ(klasse(f.adresse), f.k) << f.adresse;
}

// The check when a target is saved and the resolution of a client that
// connects by itself: the same hosts, with and without the setting.
TEST(Aussenziel, NamenUndFreigabe) {
  for (const char* host : {"127.0.0.1", "::1", "[::1]", "169.254.169.254", "0.0.0.0", "localhost"}) {
    SCOPED_TRACE(host);
    // Caught by hand instead of with EXPECT_THROW, because the text is compared too: it names the
    // host as given, brackets included.
    try {
      ausgehendesZielPruefen(host, false);
      ADD_FAILURE() << "angenommen";
    } catch (const Refused& e) {
      EXPECT_EQ(std::string(e.what()), innenzielText(host));
    }
    EXPECT_THROW(erlaubteAdressen(host, false), Refused);
    EXPECT_NO_THROW(ausgehendesZielPruefen(host, true));
    EXPECT_FALSE(erlaubteAdressen(host, true).empty());
  }
  for (const char* host : {"192.168.1.10", "10.0.0.5", "fd00::1", "[fd00::1]", "8.8.8.8"}) {
    SCOPED_TRACE(host);
    EXPECT_NO_THROW(ausgehendesZielPruefen(host, false));
    auto v = erlaubteAdressen(host, false);
    // Fatal, unlike the checks around it, since v[0] is read below.
    ASSERT_EQ(v.size(), 1u);
    std::string ohne = host;
    // The result comes from inet_ntop and has no brackets. The hosts above are written in the
    // short form it prints, so plain text comparison works.
    if (ohne.front() == '[') ohne = ohne.substr(1, ohne.size() - 2);
    EXPECT_EQ(v[0], ohne);
  }
  // A name that resolves nowhere now is saved (its connection checks again)
  // but gives a connection nothing to connect to.
  EXPECT_NO_THROW(ausgehendesZielPruefen("nirgends.invalid", false));
  // The top-level domain "invalid" is reserved and has no hosts. Refused is caught first, so that
  // a refusal is told apart from the plain failure to resolve.
  try {
    erlaubteAdressen("nirgends.invalid", false);
    ADD_FAILURE() << "nirgends.invalid aufgelöst";
  } catch (const Refused& e) {
    ADD_FAILURE() << "als Innenziel abgelehnt: " << e.what();
  } catch (const Error& e) {
    // Only the start is compared, as the rest is the system's own error text.
    EXPECT_TRUE(std::string(e.what()).starts_with("nirgends.invalid: ")) << e.what();
  }
}

}  // namespace
}  // namespace kh::netz
