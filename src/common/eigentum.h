#pragma once
// Who owns a file of the installation, and what to say when a process of
// another user cannot open it: the files an installation writes (its key
// file, what it holds while the database takes no writes) belong to the
// installation's owner, whoever runs a command; one left by another user
// (an earlier command as root) is named with its owner and the fix.
#include <sys/types.h>

#include <optional>
#include <string>

namespace kh::eigentum {

// The user's name by its id, "#<id>" when the system names none.
std::string benutzerName(uid_t uid);

// Owner (user and group) of the file or folder; nullopt when it cannot be
// looked at.
struct Eigentuemer {
  uid_t Uid = 0;
  gid_t Gid = 0;
};
std::optional<Eigentuemer> von(const std::string& pfad);

// What a failed open of pfad says beyond the system's words when the file
// belongs to another user than the one this process runs as: " – die Datei
// gehört root, das Programm läuft als kh; bitte dem Benutzer übergeben:
// sudo chown kh: <pfad>". Empty when it is this user's, or not there.
std::string fremderHinweis(const std::string& pfad);

}  // namespace kh::eigentum
