#pragma once
// The mail text templates on the settings page.
#include "httpd/http.h"
#include "web/render.h"

namespace kh::web {

class Server;

// The data of the e-mail sub-tab "texte".
void mailtexteEinstellungenDaten(Server& s, PageData& data);

}  // namespace kh::web
