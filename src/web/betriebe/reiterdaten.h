#pragma once
// The vehicle, premise and contract tabs of the business form: their rows
// and the edit objects the page script copies into the tab's form.
#include <cstdint>
#include <string>

#include <vector>

#include "betriebe/vertraege/fahrzeuge.h"
#include "betriebe/vertraege/vertraege.h"
#include "tmpl/value.h"

namespace kh::web {

class Server;

// The JSON text of an object for a data attribute; "{}" when it cannot be
// encoded.
std::string jsonAttr(const tmpl::Map& m);

// The expense account of a contract's bookings as text (number, name and
// its EÜR line), the warnings on that account and on the VAT rate, and the
// notes on how the bookings are made.
struct VertragsPruefung {
  std::string KontoText;
  std::vector<std::string> Hinweise, Infos;
};
VertragsPruefung contractPlausibilitaet(Server& s, const betriebe::Contract& c);

// One point of the checklist for the profit statement of an owned premise.
struct ChecklistItem {
  std::string Label, State;  // "ok", "todo", "blocked", "optional"
  int64_t Line = 0;
  std::string Hint;
};
// The checklist of the year; empty for a premise that is not owned.
// `bereit`: no point is "todo" or "blocked".
std::vector<ChecklistItem> premiseEuerChecklist(Server& s, int year, const betriebe::Premise& p, bool* bereit);

// "Fahrzeuge", "Raeume", "Vertraege", "AssetOptionsJSON" and the vehicle and
// premise choices of the contract form.
tmpl::Map fahrzeugRaumVertragDaten(Server& s, int64_t betriebID, int64_t openPremise);

}  // namespace kh::web
