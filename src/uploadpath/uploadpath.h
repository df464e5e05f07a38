#pragma once
// Stored paths of the files kept below the uploads directory. Records hold
// a relative, "/"-separated path beginning with "uploads/"; Resolve turns
// such a text back into a file-system path that never lies outside the
// uploads directory, whatever the text holds.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kh::uploadpath {

// "uploads/<kind>/<YYYY>/<MM>/<name>". The kind may use "\" and carry
// leading or trailing "/"; the name is taken as it is (callers clean it).
std::string Dated(std::string_view kind, std::string_view name, std::chrono::year_month_day date);
// The same with year and month of t in the machine's local zone.
std::string Dated(std::string_view kind, std::string_view name, std::chrono::system_clock::time_point t);

// "uploads/<kind>/<name>", or "uploads/<name>" for an empty kind.
std::string Static(std::string_view kind, std::string_view name);

// The file-system path of a stored path, always inside dir: the text is
// cleaned lexically ("..", absolute and drive forms cannot climb out), the
// "uploads/" prefix is optional. Empty or unusable text gives dir itself,
// and so does a path that leads out of dir through a symbolic link below
// it; callers expecting a file then fail when they open it.
std::filesystem::path Resolve(const std::filesystem::path& dir, std::string_view stored);

// Resolve for many stored paths below one dir in a row (one page's files):
// the real form of dir and of each folder found free of links outside it
// are looked up once, not once per path, so that a file costs one look-up
// of its own. Answers as Resolve would at the time of each folder's first
// look-up; meant to live for one request, not longer.
class Resolver {
 public:
  explicit Resolver(std::filesystem::path dir);
  std::filesystem::path operator()(std::string_view stored);

 private:
  bool staysInside(const std::filesystem::path& rest);
  std::filesystem::path dir_;
  bool baseDone_ = false;
  bool baseOk_ = false;
  std::filesystem::path base_;
  // Checked folders below dir (as relative text) and their real paths.
  std::unordered_map<std::string, std::filesystem::path> folders_;
};

// Writes the bytes to the stored path below dir so that the path always
// names a whole file: missing folders are made (0755), the bytes go to a
// temporary file of the same folder, which is flushed to disk and then
// renamed over the target (0644). Concurrent writers of one path each
// leave a whole file; the last rename wins. Throws kh::Error.
void Schreiben(const std::filesystem::path& dir, std::string_view stored, std::string_view bytes);

}  // namespace kh::uploadpath
