/*
 * Adds no signature data to the pages and reports no objection.
 */
#include "web/signatur_seiten.h"

namespace kh::web {

void smimeEinstellungenDaten(Server&, PageData&) {}
void pdfEinstellungenDaten(Server&, PageData&) {}
std::string pdfSignaturfeldPruefen(httpd::Request&) { return {}; }

}  // namespace kh::web
