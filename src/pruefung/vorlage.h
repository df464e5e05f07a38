#pragma once
// For tests: one SQLite database installed from the install script per test
// binary, to be copied for each test (installing the schema is the slow part)
// through db::DB::backupSQLite, never as a file.
#include <filesystem>

#include "db/db.h"
#include "pruefung/pruefung.h"
#include "testutil/testutil.h"

namespace kh::pruefung {

inline std::filesystem::path installierteVorlage() {
  static const std::filesystem::path pfad = [] {
    auto p = testutil::prozessOrdner("pruefung") / "vorlage.db";
    db::DB d = db::OpenSQLiteScratch(p.string());
    Install(d);
    d.close();
    return p;
  }();
  return pfad;
}

}  // namespace kh::pruefung
