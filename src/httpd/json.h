#pragma once
// JSON answers and JSON embedded in page scripts. Output rules: object keys
// in sorted order (equal values give equal text), null stays null (absent
// lists and maps are null, not empty), "<", ">", "&", U+2028 and U+2029 are
// escaped so that the text is safe inside a script element, no trailing
// line feed; a string that is not valid UTF-8 makes the encoding fail.
#include <string>

#include "httpd/http.h"

namespace boost::json {
class value;
}

namespace kh::httpd {

// Throws kh::Error when the value cannot be encoded (invalid UTF-8,
// NaN or infinity).
std::string encodeJSON(const boost::json::value& v);

// Answers with the encoded value and Content-Type
// "application/json; charset=utf-8"; 500 "Interner Fehler" when encoding
// fails; a connection lost while sending is only logged.
void writeJSON(Response& w, int status, const boost::json::value& v);

// The encoded value for a <script> element of a page; "null" when encoding
// fails.
std::string jsonForScript(const boost::json::value& v);

}  // namespace kh::httpd
