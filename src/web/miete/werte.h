#pragma once
// The rental records as template values, shared by the rental pages.
#include <exception>
#include <string>

#include "miete/miete.h"
#include "tmpl/value.h"

namespace kh::web {

tmpl::Map mieteBelegungWerte(const miete::Belegung& b);
tmpl::Map mieteArtikelWerte(const miete::Artikel& a);
tmpl::Map mieteVertragWerte(const miete::Vertrag& v);
// The unit choice of the tariff forms: "day" "je Tag" … "flat".
tmpl::List mieteEinheiten();
// A choice list (value, name, help); the deposit choices of the forms leave
// out "settled".
tmpl::List mieteAuswahl(const std::vector<miete::Auswahl>& l, bool ohneAbgerechnet = false);
// The sentence of a failed rental operation for a flash message: the
// operation's own refusal, or for a failure of the system a logged entry
// and a text that names the step without the database's words.
std::string mieteFehler(const std::string& vorgang, const std::exception& e);

}  // namespace kh::web
