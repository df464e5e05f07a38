#pragma once
// Outward connections to hosts a user configures (mailboxes, receipt
// transfer targets, and every later connection of that kind: backups,
// shops, carriers) must not reach into the server's own network: otherwise
// a user with a modest right scans it through the server, port by port.
// Addresses inside (loopback, link-local, private and the other ranges not
// routed on the internet) are refused unless the administrators allow them
// by the setting "outbound_internal_hosts".
#include <string>
#include <sys/socket.h>

namespace kh::netz {

// Whether the address lies in a range that leads into the own network or
// the machine itself: 0/8, 10/8, 100.64/10, 127/8, 169.254/16, 172.16/12,
// 192.0.0/24, 192.168/16, 198.18/15, multicast and reserved IPv4; ::, ::1,
// fc00::/7, fe80::/10, fec0::/10, multicast IPv6 and IPv4 mapped or
// translated into IPv6 by those rules.
bool istInnenadresse(const sockaddr* a);

// Refuses (kh::Refused, a short text of our own naming the host) a host that
// is or resolves to an inside address, unless `innenErlaubt`. A name that
// does not resolve now passes: the connection checks its addresses again.
void ausgehendesZielPruefen(const std::string& host, bool innenErlaubt);

// The text of that refusal.
std::string innenzielText(const std::string& host);

}  // namespace kh::netz
