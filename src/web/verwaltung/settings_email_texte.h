#pragma once
// The mail text templates on the settings page: the sub-tab "texte" of the
// e-mail tab (every template with its placeholders and a preview from
// example values, and the signature form) and the action that saves or
// resets one template.
#include <boost/describe/class.hpp>
#include <string>
#include <vector>

#include "httpd/http.h"
#include "mailtexte/mailtexte.h"
#include "web/render.h"

namespace kh::web {

class Server;

// One template as the page shows it: its stored texts, the placeholders
// that apply, and subject and text filled with example values.
struct vorlageAnsicht : mailtexte::Gespeichert {
  std::vector<mailtexte::Platzhalter> Platzhalter;
  std::string Vorschau;
  std::string VorschauBet;
};
BOOST_DESCRIBE_STRUCT(vorlageAnsicht, (mailtexte::Gespeichert), (Platzhalter, Vorschau, VorschauBet))

// Every catalogue template with its preview, in catalogue order.
std::vector<vorlageAnsicht> vorlageAnsichten(Server& s);

// The data of the e-mail sub-tab "texte".
void mailtexteEinstellungenDaten(Server& s, PageData& data);

// POST /settings/email/vorlage: saves or resets one template.
void handleSettingsMailVorlage(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
