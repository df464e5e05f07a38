/*
 * Adds nothing to the page data for the mail texts.
 */
#include "web/mailtexte_seiten.h"

namespace kh::web {

void mailtexteEinstellungenDaten(Server&, PageData&) {}

}  // namespace kh::web
