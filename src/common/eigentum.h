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
// sudo chown -h kh: <pfad>". A symbolic link in the file's place is named
// as one (with where it leads), and a file with a second name (a hard link)
// as that: neither is the program's own, so neither is to be handed over;
// the advice is to remove the name (neuAnlegbar: a file the program makes
// itself) or to put the file itself there. Empty when it is this user's
// file, or not there.
std::string fremderHinweis(const std::string& pfad, bool neuAnlegbar = false);

// Why an open of pfad failed with the error `fehler` (errno), for a message
// after "… nicht zu öffnen: ": the system's reason with fremderHinweis; a
// link met by an open that follows none (O_NOFOLLOW) named as a link alone.
std::string oeffnenGrund(const std::string& pfad, int fehler, bool neuAnlegbar = false);

}  // namespace kh::eigentum
