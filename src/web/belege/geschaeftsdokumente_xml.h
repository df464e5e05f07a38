#pragma once
// Offers and delivery notes as electronic business documents in XML: the
// configured standard of a document type and the download of one document
// in a chosen standard.
#include <string>
#include <string_view>

#include "httpd/http.h"

namespace kh::betriebe {
struct Document;
}

namespace kh::web {

class Server;

// The configured standard key of the type ("angebot_xml_standard" for
// offers, "lieferschein_xml_standard" for delivery notes, compared exactly
// with the keys of the type); "ubl" otherwise. Never empty.
std::string xmlStandardFormat(Server& s, std::string_view documentType);

// The XML of a final offer or delivery note in the standard (empty: the
// configured one) and its file name. Throws with the reason when it cannot
// be made.
struct GeschaeftsdokumentXMLDatei {
  std::string XML;
  std::string DateiName;
  std::string Standard;  // the key actually used
};
GeschaeftsdokumentXMLDatei geschaeftsdokumentXML(Server& s, betriebe::Document& d, const std::string& standard);

void handleOfferXML(Server& s, httpd::Request& r, httpd::Response& w);
void handleDeliveryNoteXML(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
