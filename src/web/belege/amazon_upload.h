#pragma once
// The Amazon invoice upload as the invoice page shows and starts it: the
// box of the document's uploads, the form action, and the PDF the upload
// sends (also the renderer of the scheduled upload).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tmpl/tmpl.h"

namespace kh::httpd {
class Request;
class Response;
}  // namespace kh::httpd

namespace kh::web {

class Server;

// The PDF bytes of a finalised sales document: the stored file, else the
// one rendered and stored now. Throws kh::Error ("Beleg nicht gefunden",
// "der Beleg ist nicht finalisiert", "ungültiger Ablagepfad", or the
// rendering's error).
std::string AmazonRechnungsPDF(Server& s, int64_t documentID);

// The view data "Amazon" of a locked invoice or credit note of an Amazon
// order; none hides the box.
std::optional<tmpl::Map> amazonBelegStand(Server& s, int64_t documentID, const std::string& documentType, bool locked);

void handleAmazonRechnungUpload(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
