#pragma once
// Schema update scripts and the source that lists them.
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::schema {

// One schema update script, or one step of it.
struct Migration {
  std::string Name;  // version; for a step: version "#" step name
  std::string File;  // file name inside "migrations/"
  std::string SQL;   // script (or step) text
};

// Lists the update scripts of a dialect, sorted by Name.
class MigrationSource {
 public:
  virtual ~MigrationSource() = default;
  virtual std::vector<Migration> Scripts(const db::Dialect& dialect) const = 0;
};

// The built-in scripts of the embedded schema archive.
class Migrations : public MigrationSource {
 public:
  std::vector<Migration> Scripts(const db::Dialect& dialect) const override;
};

}  // namespace kh::schema
