#pragma once
// Recurring booking templates in the browser: the list with the due state,
// the form, deleting, and posting the due instalments of one template or of
// all templates the user may see.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "httpd/http.h"

namespace kh::web {

class Server;

// The businesses whose templates the request may see: nullopt for every
// business (an unrestricted user), else the allowed ids, empty when the
// user is restricted to none.
std::optional<std::vector<int64_t>> dauerbuchungBetriebe(Server& s, const httpd::Request& r);

// The flash of a posting run: kind and text.
struct DauerbuchungMeldung {
  std::string Art, Text;
};
DauerbuchungMeldung dauerbuchungMeldung(int anzahl, const std::vector<std::string>& nichtGebucht,
                                        const std::vector<int64_t>& buchungen, const std::string& fehler,
                                        double summe);

void handleDauerbuchungenList(Server& s, httpd::Request& r, httpd::Response& w);
void handleDauerbuchungNew(Server& s, httpd::Request& r, httpd::Response& w);
void handleDauerbuchungEdit(Server& s, httpd::Request& r, httpd::Response& w);
void handleDauerbuchungSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleDauerbuchungDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleDauerbuchungBook(Server& s, httpd::Request& r, httpd::Response& w);
void handleDauerbuchungenBookDue(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
