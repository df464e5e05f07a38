#pragma once
// S/MIME and PDF-signature material on the settings page: bringing in a
// PKCS#12 file or PEM texts, checking and storing them encrypted, showing
// stored material, the S/MIME sub-tab and the check of the visible PDF
// signature field.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "httpd/http.h"
#include "web/render.h"
#include "zertifikat/zertifikat.h"

namespace kh::web {

class Server;

// What the page shows of one stored credential set.
struct zertifikatAnsicht {
  bool Vorhanden = false;  // material is stored, or the set cannot be read
  std::string Fehler;      // why the stored material cannot be used
  zertifikat::Info Info;   // of the signing certificate
  int64_t Kette = 0;       // number of chain certificates
};
BOOST_DESCRIBE_STRUCT(zertifikatAnsicht, (), (Vorhanden, Fehler, Info, Kette))

// The four entries of a credential set and the store's message when it
// cannot be decrypted; all empty when there is no such set.
zertifikat::Material materialLaden(Server& s, const std::string& set, std::string& lesemeldung);
zertifikatAnsicht zertifikatLesen(const zertifikat::Material& m, const std::string& lesemeldung);

// The material a form sends under the field prefix, completed from the
// stored material; `gegeben` is false when the form brought none. Throws
// kh::Error with the cause for the user.
zertifikat::Material materialAusFormular(httpd::Request& r, const std::string& prefix,
                                         const zertifikat::Material& gespeichert, bool& gegeben);
// Checks the material and stores it as the set (certificate alone, key as
// unencrypted PKCS#8, chain without repeats, empty passphrase). Throws.
zertifikat::Info materialSpeichern(Server& s, const std::string& set, const zertifikat::Material& m);
// " Achtung: ..." / " Hinweis: ..." about the validity, or empty.
std::string gueltigkeitsHinweis(const zertifikat::Info& info);

// The data of the e-mail sub-tab "smime".
void smimeEinstellungenDaten(Server& s, PageData& data);
// The data of the PDF tab's sub-tab "signature".
void pdfEinstellungenDaten(Server& s, PageData& data);
// Checks the signature box of a settings form; empty when acceptable.
std::string pdfSignaturfeldPruefen(httpd::Request& r);

void handleSettingsSmime(Server& s, httpd::Request& r, httpd::Response& w);
void handlePdfSignaturMaterial(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
