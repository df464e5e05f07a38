#pragma once
// The procedure documentation (GoBD): one printable page whose first eight
// sections are put together anew on every call from the settings, the
// configuration and counts of the database, followed by five organisational
// free texts that administrators keep in the settings store.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "httpd/http.h"

namespace kh::web {

class Server;

struct vdZeile {
  std::string Label;
  std::string Wert;
};
BOOST_DESCRIBE_STRUCT(vdZeile, (), (Label, Wert))

struct vdAbschnitt {
  std::string Titel;
  std::vector<std::string> Text;  // paragraphs
  std::vector<vdZeile> Zeilen;
};
BOOST_DESCRIBE_STRUCT(vdAbschnitt, (), (Titel, Text, Zeilen))

struct vdFreitext {
  std::string Key;  // settings key, form field name and element id
  std::string Titel;
  std::string Hilfe;
  std::string Wert;
};
BOOST_DESCRIBE_STRUCT(vdFreitext, (), (Key, Titel, Hilfe, Wert))

// The five free texts in page order, without values.
const std::vector<vdFreitext>& vdFreitexte();

// The eight generated sections. Never fails: a failed read leaves rows out.
std::vector<vdAbschnitt> verfahrensdokuAbschnitte(Server& s);

// A date or date-time text as DD.MM.YYYY: surrounding white space removed,
// shorter than 10 characters or no valid date in the first ten: unchanged.
std::string mailDatum(std::string_view text);

// GET /settings/verfahrensdokumentation
void handleVerfahrensdoku(Server& s, httpd::Request& r, httpd::Response& w);
// POST /settings/verfahrensdokumentation: stores the free texts.
void handleVerfahrensdokuSave(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
