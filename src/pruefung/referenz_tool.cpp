// kh_referenz_tool HOST PORT USER PASSWORD INSTALL_SCRIPT OUT_JSON
// Installs the script into a new scratch database on the server, writes its
// structure as JSON and drops the database again.
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "db/db.h"
#include "dbschema/dbschema.h"
#include "pruefung/pruefung.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::cerr << "usage: kh_referenz_tool HOST PORT USER PASSWORD INSTALL_SCRIPT OUT_JSON\n";
    return 2;
  }
  std::ifstream in(argv[5], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string name = "kh_referenz_" + std::to_string(::getpid());
  try {
    kh::db::DB admin = kh::db::openMariaDB(argv[1], std::atoi(argv[2]), "", argv[3], argv[4], "");
    admin.exec("CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
    int rc = 0;
    {
      kh::db::DB db = kh::db::openMariaDB(argv[1], std::atoi(argv[2]), name, argv[3], argv[4], "");
      auto errors = kh::pruefung::Run(db, ss.str());
      for (const auto& e : errors) std::cerr << e << "\n";
      if (errors.empty()) {
        std::ofstream out(argv[6], std::ios::binary);
        out << kh::dbschema::ToJSON(kh::dbschema::Introspect(db, kh::db::kMariaDB));
      } else {
        rc = 1;
      }
      db.close();
    }
    admin.exec("DROP DATABASE `" + name + "`");
    return rc;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
