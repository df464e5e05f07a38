/*
 * Fills the page data for the e-mail settings sub-tab named by emailTab; a name it does not know
 * leaves data unchanged.
 */
#include "web/mail_seiten.h"

#include "web/mailtexte_seiten.h"
#include "web/signatur_seiten.h"

namespace kh::web {

bool formularOK(Server&, httpd::Response&, httpd::Request&, int64_t) { return false; }

void emailEinstellungenDaten(Server& s, httpd::Request&, PageData& data, const std::string& emailTab) {
  if (emailTab == "texte") mailtexteEinstellungenDaten(s, data);
  if (emailTab == "smime") smimeEinstellungenDaten(s, data);
}

}  // namespace kh::web
