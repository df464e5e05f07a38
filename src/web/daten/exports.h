#pragma once
// The page "Daten-Exporte": one card per list with its spreadsheet download,
// and for the importable lists the upload, the preview page, its
// confirmation and cancellation.
#include <memory>
#include <string>
#include <vector>

#include "httpd/http.h"

namespace kh::auth {
struct User;
}
namespace kh::dataimport {
class Repository;
}

namespace kh::web {

class Server;

struct exportCard {
  std::string Type, Icon, Title;
  bool HasFilter = false, HasBetrieb = false;
  std::string ImportPermission;
  bool HasImportProfiles = false;
  std::string RenumberLabel;
  bool CanImport = false;
  std::string Hint;
};

std::vector<exportCard> exportCardsForUser(const auth::User* u);
bool importPermissionAllowed(const auth::User* u, const std::string& kind);
// The import engine of the request: the user's businesses, the current
// business for new customers and rows without a business, the preview
// folder below the program's own storage.
std::unique_ptr<dataimport::Repository> importRepoForRequest(Server& s, httpd::Request& r);

void handleExportsIndex(Server& s, httpd::Request& r, httpd::Response& w);
void handleExportsDownload(Server& s, httpd::Request& r, httpd::Response& w);
void handleExportsImportPreview(Server& s, httpd::Request& r, httpd::Response& w);
void handleExportsImportReview(Server& s, httpd::Request& r, httpd::Response& w);
void handleExportsImportConfirm(Server& s, httpd::Request& r, httpd::Response& w);
void handleExportsImportCancel(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
