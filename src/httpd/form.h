#pragma once
// Reading request forms: URL-encoded bodies and multipart uploads.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "httpd/http.h"

namespace kh::httpd {

// File parts held in memory by parseAnyForm; the rest goes to temporary files.
inline constexpr int64_t kStandardFormSpeicher = 8 << 20;

// Reads the form of either encoding once: multipart bodies with 8 MiB of
// file parts in memory, everything else as URL-encoded body and query.
// Throws kh::Error with the parser's message. A null request or one whose
// multipart form was already read is left alone.
void parseAnyForm(Request* r);
// The same with the given in-memory limit for multipart bodies.
void parseAnyFormMax(Request* r, int64_t maxMemory);
// The form reader of the incoming-invoice uploads: the body is capped at
// 102 MiB, then parseAnyFormMax with 20 MiB in memory.
void eingangsrechnungFormular(Response& w, Request& r);

// A parsed media type: lower-case "type/subtype" and parameters with
// lower-case names. nullopt when the text is not a media type (RFC 2045,
// with RFC 2231 extended parameters such as filename*).
struct MediaType {
  std::string type;
  std::map<std::string, std::string> params;
};
std::optional<MediaType> parseMediaType(std::string_view v);

// Reads a multipart/form-data body with the given boundary. Of a body kept
// whole (BodyReader::ablage) the file parts stay ranges of it; of any other
// body they stay in memory while their total is below maxMemory, beyond
// that they go to temporary files in tempDir (the system's when empty).
// Non-file values may take maxMemory plus 10 MiB. Throws kh::Error on malformed or truncated
// input; temporary files already written are removed then.
std::unique_ptr<MultipartForm> readMultipartForm(BodyReader& body, std::string_view boundary, int64_t maxMemory,
                                                 const std::filesystem::path& tempDir = {});

// A body reader that delivers at most max bytes and fails beyond them.
std::unique_ptr<BodyReader> begrenzterLeser(std::unique_ptr<BodyReader> inner, int64_t max);

// The file name of an upload as it may be used: last path element only,
// without control characters; "datei" when nothing usable remains.
std::string uploadDateiname(std::string_view raw);

}  // namespace kh::httpd
