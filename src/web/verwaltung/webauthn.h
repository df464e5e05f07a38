#pragma once
// Passkeys (WebAuthn): the JSON endpoints of both ceremonies, the removal
// and renaming of a user's own passkeys, and the list of the profile page.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "httpd/http.h"

namespace kh::webauthnx {
struct Credential;
}

namespace kh::web {

class Server;

inline constexpr const char* kChallengeCookie = "kh_wa_challenge";

void handleWebAuthnRegisterOptions(Server& s, httpd::Request& r, httpd::Response& w);
void handleWebAuthnRegisterVerify(Server& s, httpd::Request& r, httpd::Response& w);
void handleWebAuthnLoginOptions(Server& s, httpd::Request& r, httpd::Response& w);
void handleWebAuthnLoginVerify(Server& s, httpd::Request& r, httpd::Response& w);
void handleWebAuthnDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleWebAuthnRename(Server& s, httpd::Request& r, httpd::Response& w);
void handleProfilePasskeys(Server& s, httpd::Request& r, httpd::Response& w);

// A stored passkey as the pages show it; times as "16.11.2026 09:30",
// LastUsedAt empty for a passkey never used.
struct passkeyAnzeige {
  int64_t ID = 0;
  std::string DeviceName;
  std::string AAGUID;
  std::string Transports;
  std::string UserAgent;
  std::string CreatedAt;
  std::string LastUsedAt;
};
BOOST_DESCRIBE_STRUCT(passkeyAnzeige, (), (ID, DeviceName, AAGUID, Transports, UserAgent, CreatedAt, LastUsedAt))

std::vector<passkeyAnzeige> passkeysFuerAnzeige(const std::vector<webauthnx::Credential>& creds);

}  // namespace kh::web
