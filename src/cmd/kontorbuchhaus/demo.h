#pragma once
// The maintenance mode -demo-data: a complete sample business for a new
// installation.
#include <string>

#include "db/db.h"

namespace kh::cmd {

// Makes sure that an active user and the chart of accounts SKR03 exist,
// imports the demonstration dump and installs the sample logo and files
// below the uploads folder; prints its progress on standard output. Throws
// kh::Error when the mode fails (logo and files only give notes).
void runDemoData(const db::DB& db, const std::string& driver, const std::string& uploads);

}  // namespace kh::cmd
