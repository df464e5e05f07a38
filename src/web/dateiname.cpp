#include "web/dateiname.h"

#include <cctype>

#include "common/uhr.h"
#include "common/utf8.h"
#include "httpd/files.h"

namespace kh::web {

namespace {

std::string dateinamenTeil(std::string_view roh, bool striche) {
  // Umlauts written out, not lost: "Krüger" stays readable as "Krueger".
  const std::string text = asciiUmschrift(roh);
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

}  // namespace kh::web

namespace kh::web {

std::string dispositionKopf(std::string_view art, const std::string& name) { return httpd::dispositionKopf(art, name); }

void zipAusliefern(httpd::Response& w, httpd::Request& r, const std::filesystem::path& pfad, const std::string& name) {
  auto datei = httpd::dateiOeffnen(pfad);
  w.header().set("Content-Type", "application/zip");
  w.header().set("Content-Disposition", dispositionKopf("attachment", name));
  w.header().set("X-Content-Type-Options", "nosniff");
  httpd::serveContent(w, r, *datei, std::nullopt);
}

}  // namespace kh::web
