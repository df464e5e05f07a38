#pragma once
// The pages of the document archive.
#include <string>

#include "httpd/http.h"

namespace kh::web {

class Server;

void handleDocumentsList(Server& s, httpd::Request& r, httpd::Response& w);
void handleDocumentSearch(Server& s, httpd::Request& r, httpd::Response& w);
void handleDocumentUploadForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleDocumentUpload(Server& s, httpd::Request& r, httpd::Response& w);
void handleDocumentCategories(Server& s, httpd::Request& r, httpd::Response& w);
void handleDocumentView(Server& s, httpd::Request& r, httpd::Response& w);
void handleDocumentEditForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleDocumentUpdate(Server& s, httpd::Request& r, httpd::Response& w);
void handleDocumentDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleDocumentDownload(Server& s, httpd::Request& r, httpd::Response& w);

// Stored tags (a JSON array) as the text of the tags field: "a, b".
std::string tagsToRaw(const std::string& stored);

}  // namespace kh::web
