#pragma once
// Outward connections to hosts a user configures (mailboxes, receipt
// transfer and backup targets, shops and marketplaces, carriers, the map
// service) must not reach the server itself or its link: otherwise a user
// with a modest right reads services that listen only on loopback, or the
// cloud's metadata service with the machine's credentials, through the
// server.
//
// The policy:
// - public addresses and the private ranges of a LAN (10/8, 172.16/12,
//   192.168/16, fc00::/7) are allowed: the NAS or the mail server in the
//   office is the ordinary case;
// - the machine itself and its link are refused unless the administrators
//   allow them by the setting "outbound_internal_hosts" (changed on the
//   settings page only, by the right "settings"): loopback (127/8, ::1),
//   "this host" (0/8, ::), link-local (169.254/16, fe80::/10) and the cloud
//   metadata addresses (169.254.169.254, fd00:ec2::254, 100.100.100.200),
//   together with the ranges that reach no ordinary host (100.64/10,
//   192.0.0/24, 198.18/15, multicast and 240/4, fec0::/10, ff00::/8);
//   IPv4 mapped or translated into IPv6 follows the IPv4 rules;
// - the address is checked on the connection actually made, after the name
//   was resolved for it (curl's open-socket callback in curlx, the POP3
//   client's own connect, the SMB client connecting to the address it was
//   given): a name that resolves to a public address for a check and to
//   loopback for the connection gains nothing.
#include <string>
#include <sys/socket.h>
#include <vector>

namespace kh::netz {

// Whether the address reaches the machine itself or its link (the refused
// class above); false for public and private LAN addresses.
bool istInnenadresse(const sockaddr* a);
// Whether it lies in a private LAN range (allowed without the setting).
bool istPrivatadresse(const sockaddr* a);

// Refuses (kh::Refused, a short text of our own naming the host) a host that
// is or resolves to an address of the refused class, unless `innenErlaubt`.
// For the check when a target is saved; the connection checks its own
// address again. A name that does not resolve now passes.
void ausgehendesZielPruefen(const std::string& host, bool innenErlaubt);

// Resolves the host once for a connection that its client makes by itself
// (a library that cannot hand us its socket): the numeric addresses it may
// connect to, in the resolver's order, without those of the refused class
// unless `innenErlaubt`. Throws kh::Refused when every address is refused,
// kh::Error when the name does not resolve.
std::vector<std::string> erlaubteAdressen(const std::string& host, bool innenErlaubt);

// The text of that refusal.
std::string innenzielText(const std::string& host);

}  // namespace kh::netz
