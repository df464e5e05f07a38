#pragma once
// The two-page sample invoice of the business form's PDF tab, laid out
// with the unsaved values and files of the form; nothing is stored.
#include <string>

#include "httpd/http.h"

namespace kh::web {

class Server;

void handleBetriebPdfVorschau(Server& s, httpd::Request& r, httpd::Response& w);

// A size in millimetres typed in the form (German decimal; text that is no
// number counts as 0), held within min and max.
double pdfVorschauMass(const std::string& text, double min, double max);

}  // namespace kh::web
