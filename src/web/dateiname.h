#pragma once
// Parts of download file names made of record data (document numbers,
// account labels): only safe ASCII characters stay, so that a name can
// stand in a header and on any file system.
#include <filesystem>
#include <string>
#include <string_view>

#include "httpd/http.h"
#include "uploadpath/uploadpath.h"

namespace kh::web {

// Every run of characters outside [A-Za-z0-9_-] becomes one "_"; no "_" at
// either end ("RE 2026/0001" gives "RE_2026_0001").
std::string sanitizeDocumentNumber(std::string_view nummer);
// The same keeping only letters and digits ("1200 – Bank" gives "1200_Bank").
std::string sanitizeFilenamePart(std::string_view text);
// A file name safe to store (lives with the stored paths).
using uploadpath::SanitizeFilename;
// The Content-Disposition value of a download: kind; filename="name" as it
// stands when the name is plain printable ASCII without quote or backslash,
// else the header helper's safe form (no line break or quote of the name
// ever reaches the header).
std::string dispositionKopf(std::string_view art, const std::string& name);

// Sends a finished ZIP archive from disk as attachment of the given name
// (Content-Type, Content-Disposition, Content-Length), read in pieces. The
// file is opened first, so the caller may remove it once this returns.
// Throws kh::Error when it cannot be opened (nothing is sent then).
void zipAusliefern(httpd::Response& w, httpd::Request& r, const std::filesystem::path& pfad, const std::string& name);

}  // namespace kh::web
