#pragma once
// The one place where temporary files and folders are made and written:
// request bodies, form files, fonts of the PDFs, imported settings files,
// spreadsheets of the exports, work folders of long runs. Each lies in the
// system's temporary folder (TMPDIR, else /tmp) unless the caller names
// another. A write that meets a full disk (ENOSPC, EDQUOT) fails as
// kh::SpeicherVoll, so that every door answers it as the full disk it is
// (the 507 page with the input kept), wherever that folder lies; any other
// failure as kh::Error with the system's words.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace kh::tempdatei {

// The folder for temporary files; throws kh::Error when TMPDIR names none.
std::filesystem::path ordner();

// The failure of a temporary file: `was` and the system's words for err;
// SpeicherVoll for a full disk.
[[noreturn]] void fehler(const std::string& was, int err);

// A full disk met by a write of its own into the temporary folder (an
// engine writing a copy there): the same failure as the temporary folder's,
// its message naming that folder when its disk has no room left; any other
// failure as it is.
std::exception_ptr imOrdner(const std::exception_ptr& err);

// A named file, made with mode 0600: prefix, six random characters and the
// ending, in `in` (the temporary folder when empty). The descriptor and
// its path; the caller closes and removes it.
struct Datei {
  int fd = -1;
  std::filesystem::path pfad;
};
Datei anlegen(std::string_view praefix, std::string_view endung = {}, const std::filesystem::path& in = {});

// An unnamed file that disappears with its descriptor, also after a crash
// (O_TMPFILE; where the file system has none, a named file removed at once);
// /tmp when TMPDIR names no folder.
int namenlos(const std::filesystem::path& in = {});

// A folder of its own, mode 0700: prefix and six random characters.
std::filesystem::path verzeichnis(std::string_view praefix, const std::filesystem::path& in = {});

// Writes all of d to fd; `was` names the file in the failure.
void schreiben(int fd, std::string_view d, const std::string& was);

// Writes the bytes as the whole content of the file at pfad (made or
// replaced), then closes it: a failure removes what was written.
void dateiSchreiben(const std::filesystem::path& pfad, std::string_view d, const std::string& was);

}  // namespace kh::tempdatei
