#pragma once
// The withdrawal places of a delivery-note line as the document editor and
// the place picker read them.
#include <string>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "betriebe/belege/beleg.h"

namespace kh::web {

// One entry {lager, platz, menge, text} per withdrawal, in order; with more
// than one, a place without bin reads "… (ohne Platz)".
boost::json::array lagerentnahmeJSON(const betriebe::DocumentItem& it);
// The same as JSON text for an HTML attribute; "[]" when it cannot be written.
std::string lagerentnahmeAttr(const betriebe::DocumentItem& it);
// A document line for the document editor, with its stock keys
// "lager_moeglich", "lager", "lager_summe" and "lager_text".
boost::json::object documentItemJSON(const betriebe::DocumentItem& it);

}  // namespace kh::web
