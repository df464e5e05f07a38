#pragma once
// Whose the installation is, and as whom a command works on it: the files an
// installation writes (its key file, the files it keeps beside the
// database, its backups and documents) belong to the user the installation
// belongs to, whoever gives the command.
#include <string>

#include "config/config.h"

namespace kh::cmd {

// Before the database is opened. The installation belongs to the owner of
// its SQLite database file, for MariaDB to the owner of its uploads folder
// (of the configuration's folder while there is none). A command given by
// root to an installation of another user first hands that user the files
// an earlier command as root left beside the installation (key file,
// companion files of the database), then works as that user, with its
// groups; the server keeps the right to listen on a port below 1024. A
// command of any other user than the owner refuses and names the owner and
// how to run it. Ends the process (fatal) when it refuses or cannot change
// its user.
void alsEigentuemerArbeiten(const config::Config& cfg, const std::string& configPath, bool server);

}  // namespace kh::cmd
