// The article export page: the catalogue, the price list and the stock at a
// cut-off date as spreadsheet downloads.
#include <ctime>
#include <string>

#include "httpd/files.h"
#include "listenexport/listenexport.h"
#include "web/anfrage.h"
#include "web/artikel/lagerzugriff.h"
#include "web/artikel/products.h"
#include "httpd/helpers.h"
#include "web/render.h"
#include "web/server.h"
#include "common/uhr.h"
#include "common/error.h"

namespace kh::web {
namespace {

std::string exportZeit(const char* format) {
  return uhr::zeitText(uhr::jetzt(), format);
}

// The query value, else the form value.
std::string exportParameter(httpd::Request& r, std::string_view name) {
  // A parameter that is present but empty counts as missing, and the form value is used in its
  // place.
  std::string v = ersterWert(r, name);
  return v.empty() ? r.formValue(std::string(name)) : v;
}

}  // namespace

void handleProductExportForm(Server& s, httpd::Request& r, httpd::Response& w) {
  tmpl::Map data;
  // Written as year-month-day, the same form the download falls back to when no cut-off is sent.
  data["Heute"] = exportZeit("%Y-%m-%d");
  render(s, w, r, "betriebe_product_export", std::move(data));
}

void handleProductExportRun(Server& s, httpd::Request& r, httpd::Response& w) {
  std::string art = exportParameter(r, "export_type");
  if (art.empty()) art = "catalog";
  std::string stichtag = exportParameter(r, "cutoff");
  if (stichtag.empty()) stichtag = exportZeit("%Y-%m-%d");
  // A presence flag, as a checkbox sends it: only whether the value is empty counts.
  const bool inaktive = !exportParameter(r, "include_inactive").empty();
  listenexport::ExportData daten;
  try {
    // The user's permitted businesses go into the build. A failure here, such as an unknown export
    // type, is answered as a bad request with 400.
    daten = listenexport::BuildProductExport(s.DB, art, stichtag, inaktive, erlaubteBetriebe(s, r));
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return httpd::httpError(w, std::string("Export fehlgeschlagen: ") + anzeigeText(e), 400);
  }
  std::string bytes;
  try {
    // Yields an ODS file whatever its name says; the content type and the file ending below follow
    // that. The file is complete in memory before any header is set, so a failure can still be
    // answered with 500.
    bytes = listenexport::WriteExportXLSX(daten);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return httpd::httpError(w, std::string("Export fehlgeschlagen: ") + anzeigeText(e), 500);
  }
  std::string name;
  // The stock list is named after its cut-off and not after today: 2024-12-31 gives
  // artikel_bestand_2024-12-31.ods. The catalogue name carries the time down to the second, so
  // repeated downloads differ.
  if (art == "price_list") name = "preisliste_" + exportZeit("%Y-%m-%d") + ".ods";
  else if (art == "stock_at_date") name = "artikel_bestand_" + stichtag + ".ods";
  else name = "export_products_" + exportZeit("%Y%m%d_%H%M%S") + ".ods";
  w.header().set("Content-Type", "application/vnd.oasis.opendocument.spreadsheet");
  // The cut-off is passed on as sent; only characters safe in a header
  // quoted string reach the file name.
  for (char& c : name)
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  w.header().set("Content-Disposition", httpd::dispositionKopf("attachment", name));
  w.header().set("Content-Length", std::to_string(bytes.size()));
  w.header().set("Cache-Control", "no-store");
  // The headers above have to be complete before this call starts the answer.
  w.writeHeader(200);
  w.write(bytes);
}

}  // namespace kh::web
