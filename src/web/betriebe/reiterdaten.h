#pragma once
// The vehicle, premise and contract tabs of the business form: their rows
// and the edit objects the page script copies into the tab's form.
#include <cstdint>
#include <string>

#include "tmpl/value.h"

namespace kh::web {

class Server;

// The JSON text of an object for a data attribute; "{}" when it cannot be
// encoded.
std::string jsonAttr(const tmpl::Map& m);

// "Fahrzeuge", "Raeume", "Vertraege", "AssetOptionsJSON" and the vehicle and
// premise choices of the contract form.
tmpl::Map fahrzeugRaumVertragDaten(Server& s, int64_t betriebID, int64_t openPremise);

}  // namespace kh::web
