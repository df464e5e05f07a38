#pragma once
// The send formats of sales documents and the XML standards of business
// documents (offers and delivery notes): fixed lists with key, name and hint.
#include <string>
#include <vector>

#include <boost/describe.hpp>

namespace kh::betriebe {

// One XML standard of a business document.
struct XMLFormat {
  std::string Wert, Name, Beschreibung;
};
BOOST_DESCRIBE_STRUCT(XMLFormat, (), (Wert, Name, Beschreibung))

std::vector<XMLFormat> AngebotXMLFormate();
std::vector<XMLFormat> LieferscheinXMLFormate();
// The standards of a document type ("offer", "delivery_note"; empty for others).
std::vector<XMLFormat> XMLFormateFuer(const std::string& art);
bool XMLFormatGueltig(const std::string& art, const std::string& key);
// The standard's name, the key itself when the type has no such standard.
std::string XMLFormatName(const std::string& art, const std::string& key);

// The transmission formats selectable for a document kind.
struct Versandformat {
  std::string Wert, Name, Hinweis;
};
BOOST_DESCRIBE_STRUCT(Versandformat, (), (Wert, Name, Hinweis))

std::vector<Versandformat> RechnungsVersandformate();
// "pdf+" and the standard's key; "pdf" for an empty key.
std::string GeschaeftsdokumentVersandformat(const std::string& key);
// One "pdf+" entry per standard of "offer" or "delivery_note", then "pdf".
std::vector<Versandformat> GeschaeftsdokumentVersandformate(const std::string& art);
// Offers and delivery notes their business-document list, every other type
// the invoice list; a fresh list on each call.
std::vector<Versandformat> VersandformateFuer(const std::string& art);
bool VersandformatGueltig(const std::string& art, const std::string& key);
std::string VersandformatName(const std::string& art, const std::string& key);
// The standard of a business-document send format: the text after "pdf+".
std::string VersandformatXML(const std::string& format);

}  // namespace kh::betriebe
