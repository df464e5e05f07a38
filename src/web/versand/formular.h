#pragma once
// The form rules of the carrier connection form: product profiles,
// maximum weights per product, weights typed in German notation, and the
// credentials and settings assembled from the posted fields.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "httpd/http.h"
#include "shipping/api.h"
#include "shipping/versand.h"

namespace kh::web {

// The label as a key: lower case, blanks, "-" and "_" as "_", a-z and 0-9
// kept, ß ä ö ü spelt out, everything else dropped; "profil" when nothing
// is left.
std::string profilSchluessel(std::string_view label);
// A weight above 0 ("2,5" or "2,5 kg") rounded to three places; 0 for
// anything else.
double positivesGewicht(std::string_view text);
std::vector<shipping::ProductProfile> produktprofileAusFormular(const httpd::Values& form);
std::map<std::string, double> hoechstgewichteAusFormular(const httpd::Values& form);

// The credentials of the posted form over the stored ones: a secret left
// empty keeps the stored value only while `behalten` (the connection keeps
// its address and type); a non-secret left empty is cleared; the advanced
// fields are emptied when "reset_app_credentials" is ticked.
shipping::Credentials zugangAusFormular(const shipping::APIInfo& api, const httpd::Values& form,
                                        const shipping::Credentials& gespeichert, bool behalten);
shipping::Settings einstellungenAusFormular(const shipping::APIInfo& api, const httpd::Values& form);

}  // namespace kh::web
