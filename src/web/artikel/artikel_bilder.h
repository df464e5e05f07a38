#pragma once
// The pictures of an article: upload, removal and delivery of the stored
// files, on the image repository.
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleProductImageUpload(Server& s, httpd::Request& r, httpd::Response& w);
void handleProductImageDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleProductImageFile(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
