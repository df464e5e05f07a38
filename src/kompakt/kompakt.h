#pragma once
// Built-in archives (the schema archive, the web archive): a gzip tar file
// linked into the executable and unpacked once into a read-only in-memory
// file system.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace kh::kompakt {

// A file that the file system does not hold.
class NotFound : public kh::NotFound {
 public:
  explicit NotFound(const std::string& path) : kh::NotFound("open " + path + ": file does not exist") {}
};

class FS {
 public:
  // The bytes of a file; throws NotFound.
  const std::string& read(std::string_view path) const;
  std::optional<std::string_view> find(std::string_view path) const;
  // Entries of a directory (files and implied subdirectories), sorted by
  // name; throws NotFound when no file lies below it.
  std::vector<std::string> list(std::string_view dir) const;
  const std::map<std::string, std::string, std::less<>>& files() const { return files_; }

 private:
  friend FS Lesen(std::string_view);
  std::map<std::string, std::string, std::less<>> files_;
};

// Unpacks a gzip-compressed tar archive; throws kh::Error.
FS Lesen(std::string_view archive);
// The same, but a broken archive ends the process.
FS MussLesen(std::string_view archive);

// Lexical clean-up of an archive path; nullopt when it is no valid relative
// path (absolute, or leaving the root).
std::optional<std::string> cleanPath(std::string_view name);

}  // namespace kh::kompakt
