#pragma once
// Stored paths of the files kept below the uploads directory. Records hold
// a relative, "/"-separated path beginning with "uploads/"; Resolve turns
// such a text back into a file-system path that never lies outside the
// uploads directory, whatever the text holds.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <istream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/error.h"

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

// Resolve for many stored paths below one dir in a row (one page's files).
// dir and each folder below it are opened once, component by component
// without following links, so that a file then costs one look of its own
// through its folder's handle; a path with a link in it is followed and
// checked as Resolve does. Answers as Resolve would at the time of each
// folder's first look-up; meant to live for one request, not longer.
class Resolver {
 public:
  explicit Resolver(std::filesystem::path dir);
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  std::filesystem::path operator()(std::string_view stored);
  // As operator() into path, and the state of the file there into st (as
  // stat(2), links followed): answers 0, or the errno of that look (ENOENT
  // when there is no such file).
  int look(std::string_view stored, std::filesystem::path& path, struct stat& st);

 private:
  std::filesystem::path joined(const std::string& rest) const;
  bool inside(const std::string& rest, struct stat* st, int& err);
  int folder(std::string_view rel, int& err);
  bool staysInside(const std::filesystem::path& rest);
  std::filesystem::path dir_;
  std::string prefix_;  // dir_ cleaned, without a trailing "/"
  bool baseDone_ = false;
  bool baseOk_ = false;
  std::filesystem::path base_;
  // Checked folders below dir (as relative text) and their real paths.
  std::unordered_map<std::string, std::filesystem::path> folders_;
  // dir and the folders below it opened so far (relative text).
  bool dirOpened_ = false;
  int dirFd_ = -1;
  int dirErr_ = 0;
  std::unordered_map<std::string, int> fds_;
};

// A file of that name exists already (nothing was changed).
class Vorhanden : public Conflict {
 public:
  using Conflict::Conflict;
};
// More bytes than allowed (nothing was left).
class ZuGross : public Invalid {
 public:
  using Invalid::Invalid;
};

// Writes the bytes to the stored path below dir so that the path always
// names a whole file: missing folders are made (0755), the bytes go to a
// temporary file of the same folder, which is flushed to disk and then
// renamed over the target (0644). Concurrent writers of one path each
// leave a whole file; the last rename wins. Throws kh::Error.
void Schreiben(const std::filesystem::path& dir, std::string_view stored, std::string_view bytes);
// Like Schreiben for a file that must be new: the whole file appears under
// the stored path only when no file of that name exists (that case throws
// Vorhanden and leaves the other file alone), with the given permissions.
//
// These two are the one way to put a whole file under a name: whatever
// the moment a writer is cut off (a kill, a full disk), the name stands for
// the whole file or for nothing; what it may leave is a hidden temporary
// file "." + name + ".XXXXXX" in the same folder (see
// SchreibresteEntfernen).
void Anlegen(const std::filesystem::path& dir, std::string_view stored, std::string_view bytes, mode_t mode = 0640);

// Many files written as Schreiben writes one, brought to disk together:
// where one flush per file would set the pace. Schreiben puts each file
// whole under its name (temporary file, rename) without waiting for the
// disk; Sichern then waits until every file written so far and its folder
// are on the disk. Until Sichern has returned, a crash may leave a named
// file shorter than written, so nothing may count on the files before.
// Throws kh::Error.
class Stapelablage {
 public:
  explicit Stapelablage(std::filesystem::path dir);
  ~Stapelablage();
  Stapelablage(const Stapelablage&) = delete;
  Stapelablage& operator=(const Stapelablage&) = delete;
  // Answers the file-system path written.
  std::filesystem::path Schreiben(std::string_view stored, std::string_view bytes);
  // Like Schreiben for a file that must be new: no file of that name is
  // replaced (that case throws Vorhanden and leaves the other file alone).
  std::filesystem::path Anlegen(std::string_view stored, std::string_view bytes);
  void Sichern();

 private:
  std::filesystem::path ablegen(std::string_view stored, std::string_view bytes, bool neu);
  struct Datei {
    int fd = -1;
    std::filesystem::path pfad;
  };
  std::filesystem::path dir_;
  std::vector<Datei> dateien_;
};

// Streams at most max bytes from in into a new file at the stored path
// below dir: missing folders are made (0755), the bytes go to a temporary
// file of the same folder, which is flushed and then linked to the target,
// so the path names a whole file or nothing, also after a crash. Answers
// the number of bytes stored. Throws Vorhanden when the target exists
// (nothing is changed then), ZuGross when in holds more than max bytes
// (nothing is left), kh::Error for any other failure (folder, write).
int64_t AnlegenAus(const std::filesystem::path& dir, std::string_view stored, std::istream& in, int64_t max,
                   mode_t mode = 0640);

// What writers cut off at any moment left below "uploads/<kind>" (every
// folder, however old): the hidden temporary files of Schreiben and
// Anlegen ("." + name + ".XXXXXX") older than mindestAlter (a younger one
// may belong to a writer at work). Answers the stored paths removed;
// failures are logged and the walk goes on.
// juengsterRest (when given) receives the time of the youngest such file
// left because it was younger than mindestAlter (unchanged when none was),
// so that a caller can look again once it has come of age.
std::vector<std::string> SchreibresteEntfernen(const std::filesystem::path& dir, std::string_view kind,
                                               std::chrono::seconds mindestAlter,
                                               std::optional<std::filesystem::file_time_type>* juengsterRest = nullptr);

// A file name safe to store: NUL, "\" and "/" removed, runs of dots made
// one, leading dots removed, every other code point outside ASCII letters,
// digits, ".", "_" and "-" replaced by one "_" each (a byte that is no
// valid UTF-8 counts as one), blanks trimmed; empty gives
// "datei_<unix seconds>"; past 180 bytes the extension stays and at most
// 150 bytes before it.
std::string SanitizeFilename(std::string_view name);
// The part of a stored or downloaded file name made of record data:
// umlauts written out, every run of characters outside [A-Za-z0-9_-]
// becomes one "_", none at either end ("RE 2026/0001" gives
// "RE_2026_0001"); the kept PDF of a document is named by it.
std::string SanitizeDocumentNumber(std::string_view nummer);
// The same keeping only letters and digits ("1200 – Bank" gives "1200_Bank").
std::string SanitizeFilenamePart(std::string_view text);

}  // namespace kh::uploadpath
