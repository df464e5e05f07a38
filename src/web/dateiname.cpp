/*
 * Hands name cleaning and the Content-Disposition value on to uploadpath and httpd, and sends a
 * ZIP archive from disk as a download.
 */
#include "web/dateiname.h"

#include "httpd/files.h"

namespace kh::web {

std::string sanitizeDocumentNumber(std::string_view nummer) { return uploadpath::SanitizeDocumentNumber(nummer); }
std::string sanitizeFilenamePart(std::string_view text) { return uploadpath::SanitizeFilenamePart(text); }

}  // namespace kh::web

namespace kh::web {

std::string dispositionKopf(std::string_view art, const std::string& name) { return httpd::dispositionKopf(art, name); }

void zipAusliefern(httpd::Response& w, httpd::Request& r, const std::filesystem::path& pfad, const std::string& name) {
  // Opened before any header is set, so a failure leaves the response untouched for the caller's
  // error answer.
  auto datei = httpd::dateiOeffnen(pfad);
  w.header().set("Content-Type", "application/zip");
  w.header().set("Content-Disposition", dispositionKopf("attachment", name));
  w.header().set("X-Content-Type-Options", "nosniff");
  httpd::serveContent(w, r, *datei, std::nullopt);
}

}  // namespace kh::web
