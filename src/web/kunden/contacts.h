#pragma once
// The address book's list and its spreadsheet export.
#include <string>
#include <vector>

#include "db/db.h"
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleContactsList(Server& s, httpd::Request& r, httpd::Response& w);
void handleContactExport(Server& s, httpd::Request& r, httpd::Response& w);

namespace kontakte {

// One sheet of an export: headings and text rows.
struct ExportDaten {
  std::string Blatt;
  std::vector<std::string> Kopf;
  std::vector<std::vector<std::string>> Zeilen;
};

// The active contacts by last and first name, in the 17 columns of the export.
ExportDaten exportContactsDedicated(const db::DB& db);
// The sheet as OpenDocument spreadsheet: bold, frozen header row, auto
// filter, column widths from the contents.
std::string WriteExportXLSX(const ExportDaten& d);

}  // namespace kontakte

}  // namespace kh::web
