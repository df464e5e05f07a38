#pragma once
// S/MIME and PDF-signature material on the settings page.
#include <string>

#include "httpd/http.h"
#include "web/render.h"

namespace kh::web {

class Server;

// The data of the e-mail sub-tab "smime".
void smimeEinstellungenDaten(Server& s, PageData& data);
// The data of the PDF tab's sub-tab "signature".
void pdfEinstellungenDaten(Server& s, PageData& data);
// Checks the signature box of a settings form; empty when acceptable.
std::string pdfSignaturfeldPruefen(httpd::Request& r);

}  // namespace kh::web
