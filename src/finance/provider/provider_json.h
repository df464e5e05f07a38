#pragma once
// Small readers shared by the provider clients: JSON answers, RFC 3339
// time stamps, and date-time texts in the local time zone.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

namespace kh::finance {

// The body as a JSON object; empty when it is none.
boost::json::object jsonObjekt(const std::string& body);
// A JSON value as text: a string itself, missing or null empty, any other
// value in its serialised form.
std::string jsonText(const boost::json::value* v);
// The member of an object, or none.
const boost::json::value* jsonFeld(const boost::json::object& o, std::string_view name);
// An RFC 3339 time stamp (optional fraction; "Z", ±hh:mm or ±hhmm) as an
// instant; none for any other text.
std::optional<std::time_t> rfc3339Zeitpunkt(const std::string& s);
// YYYY-MM-DD HH:MM:SS and YYYY-MM-DD in the local time zone.
std::string ortszeitText(std::time_t t);
std::string ortsdatumText(std::time_t t);
// YYYY-MM-DDTHH:MM:SSZ.
std::string utcText(std::chrono::system_clock::time_point t);

}  // namespace kh::finance
