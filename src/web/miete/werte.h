#pragma once
// The rental records as template values, shared by the rental pages.
#include <exception>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "miete/miete.h"
#include "tmpl/value.h"

namespace kh::httpd {
class Request;
}

namespace kh::web {

class Server;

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

// The fields of a rental form held to their rules before anything is
// written, each named by the label the page `seite` gives it: the choices,
// figures and references by the columns of `tabelle` they are stored in
// (field → column in `spalten`; none without a table), the `tage` as days.
// Throws kh::Invalid naming every refused field.
void mieteEingabePruefen(Server& s, const httpd::Request& r, std::string_view seite, std::string_view tabelle,
                         const std::map<std::string, std::string>& spalten, std::initializer_list<const char*> tage);
// The page's label of a field, `sonst` where it has none.
std::string mieteLabel(const httpd::Request& r, std::string_view seite, const std::string& feld, const char* sonst);

}  // namespace kh::web
