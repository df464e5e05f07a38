#include "web/dateiname.h"

#include <cctype>

#include "common/uhr.h"
#include "httpd/files.h"

namespace kh::web {

namespace {

std::string dateinamenTeil(std::string_view text, bool striche) {
  std::string out;
  bool lauf = false;
  for (unsigned char c : text) {
    if ((c < 0x80 && std::isalnum(c)) || (striche && (c == '_' || c == '-'))) {
      out += char(c);
      lauf = false;
    } else if (!lauf) {
      out += '_';
      lauf = true;
    }
  }
  const auto von = out.find_first_not_of('_');
  if (von == std::string::npos) return "";
  return out.substr(von, out.find_last_not_of('_') - von + 1);
}

}  // namespace

std::string sanitizeDocumentNumber(std::string_view nummer) { return dateinamenTeil(nummer, true); }
std::string sanitizeFilenamePart(std::string_view text) { return dateinamenTeil(text, false); }

std::string SanitizeFilename(std::string_view name) {
  std::string t;
  for (char c : name)
    if (c != '\0' && c != '\\' && c != '/') t += c;
  std::string ohnePunktlaeufe;
  for (char c : t)
    if (!(c == '.' && !ohnePunktlaeufe.empty() && ohnePunktlaeufe.back() == '.')) ohnePunktlaeufe += c;
  const auto start = ohnePunktlaeufe.find_first_not_of('.');
  std::string out;
  if (start != std::string::npos) {
    for (unsigned char c : ohnePunktlaeufe.substr(start))
      out += (c < 0x80 && (std::isalnum(c) || c == '.' || c == '_' || c == '-')) ? char(c) : '_';
  }
  const auto a = out.find_first_not_of(" \t");
  out = a == std::string::npos ? "" : out.substr(a, out.find_last_not_of(" \t") - a + 1);
  if (out.empty()) return "datei_" + std::to_string(uhr::jetztSekunden());
  if (out.size() > 180) {
    const auto punkt = out.rfind('.');
    std::string endung = punkt == std::string::npos ? "" : out.substr(punkt);
    std::string stamm = punkt == std::string::npos ? out : out.substr(0, punkt);
    out = stamm.substr(0, 150) + endung;
  }
  return out;
}

}  // namespace kh::web

namespace kh::web {

std::string dispositionKopf(std::string_view art, const std::string& name) {
  for (unsigned char c : name)
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return httpd::dispositionKopf(art, name);
  return std::string(art) + "; filename=\"" + name + "\"";
}

void zipAusliefern(httpd::Response& w, httpd::Request& r, const std::filesystem::path& pfad, const std::string& name) {
  auto datei = httpd::dateiOeffnen(pfad);
  w.header().set("Content-Type", "application/zip");
  w.header().set("Content-Disposition", dispositionKopf("attachment", name));
  w.header().set("X-Content-Type-Options", "nosniff");
  httpd::serveContent(w, r, *datei, std::nullopt);
}

}  // namespace kh::web
