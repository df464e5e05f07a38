#pragma once
// Nextcloud targets: what a Nextcloud user knows (the address of the
// Nextcloud, also a pasted page address or share link, a subfolder, and a
// login or a share link with its password) turned into the WebDAV address,
// user name and password that the WebDAV storage opens, plus further
// candidate addresses of which the first that answers is taken.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kh::backup {

struct Profile;

// Scheme, host (with port) and installation path of the Nextcloud. Throws
// kh::Invalid with the German reason.
std::string nextcloudBasis(const std::string& adresse);
// The share token of a link or a bare token; empty when none can be read.
std::string freigabeToken(const std::string& link);
// "" or "/" + the escaped folder segments.
std::string ordnerPfad(const std::string& ordner);

struct NextcloudZiel {
  std::string Adresse;
  std::string Benutzer;
  std::string Kennwort;
  std::vector<std::string> Alternativen;  // empty for a login
};
// Resolves the profile's Nextcloud fields (the passwords already in
// NextcloudPassword / NextcloudSharePassword). Throws kh::Invalid before any
// network request.
NextcloudZiel NextcloudAufloesen(const Profile& p);

// How many leading path segments make the root of a WebDAV tree: up to
// and including the first "webdav", or "files" and the segment after it;
// 0 when there is none.
size_t webdavWurzelTiefe(const std::vector<std::string>& segmente);
// The root of the WebDAV tree of the address (up to "webdav", or to the
// segment after "files"); the address itself when there is none.
std::string webdavWurzel(const std::string& adresse);

// (root address, user, password) → reachable.
using WebdavProbe = std::function<bool(const std::string&, const std::string&, const std::string&)>;
// The first candidate (the address, then the alternatives) whose root the
// probe reaches; the address itself when none answers or nothing is to be
// chosen.
NextcloudZiel NextcloudErreichbaresZiel(const NextcloudZiel& z, const WebdavProbe& probe);

}  // namespace kh::backup
