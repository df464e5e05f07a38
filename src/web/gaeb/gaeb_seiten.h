#pragma once
// The GAEB pages of the current business and what the sales-document pages
// use of them: the phase and the GAEB file of a document and the bill of
// quantities it was made from.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "betriebe/gaeb/gaeb_lv.h"
#include "common/error.h"
#include "httpd/http.h"

namespace kh::betriebe {
struct Betrieb;
struct Document;
}  // namespace kh::betriebe

namespace kh::web {

class Server;

// The current business with GAEB switched on; otherwise the refusal is
// written (flash and redirect) and nothing comes back.
std::optional<betriebe::Betrieb> gaebBetrieb(Server& s, httpd::Response& w, httpd::Request& r);

// The document type has no GAEB output; callers tell it by its type.
class errKeineGaebAusgabe : public Invalid {
 public:
  errKeineGaebAusgabe() : Invalid("Für diese Belegart gibt es keine GAEB-Ausgabe.") {}
};

// A date read from the database as year-month-day: text is cut to its
// first 10 characters, bytes are taken unchanged, anything else (also NULL)
// gives "".
std::string fmtDatum(const db::Value& v);

// One entry of the customer choice: "K-1001 Müller GmbH".
struct gaebKundenOption {
  int64_t ID = 0;
  std::string Nummer, Name;
  std::string Label() const { return Nummer + " " + Name; }
};

// "Hauptstraße 12a" → {"Hauptstraße", "12a"}; a last word that does not
// start with a digit stays with the street.
std::pair<std::string, std::string> strasseUndNummer(const std::string& text);
// The download name: the name cleaned to letters, digits, ".", "_" and "-",
// without leading or trailing "_" and ".", "LV" when nothing is left, at
// most 60 characters, then ".X" and the phase.
std::string gaebDateiname(const std::string& name, const std::string& phase);
// The stored name of an upload: "<stamp>_<cleaned name>" when `zufall` is
// empty, else "<stamp>_<random>_<cleaned name>" (for a name another upload
// holds already); the cleaned name "lv.x83" when nothing usable is left.
std::string gaebUploadName(const std::string& stempel, const std::string& zufall, const std::string& hochgeladen);
// Removes the originals of imports that never reached their commit once
// they are older than mindestAlter, and gives a committed one its final
// name if the import was cut off before; failures are logged.
void gaebOriginaleAufraeumen(Server& s, std::chrono::seconds mindestAlter);
// Writes a GAEB file as download.
void gaebSenden(httpd::Response& w, const std::string& name, const std::string& bytes);

// Customers for the choice lists (active ones, at most 3000), the customer a
// typed text names (number first, then company name; 0 for none) and the
// active customer whose company name is the owner's (0 for none).
std::vector<gaebKundenOption> gaebKunden(Server& s);
int64_t gaebKundeAus(Server& s, const std::string& text);
int64_t gaebKundeZumAuftraggeber(Server& s, const std::string& name);

// "84" for an offer made from a bill of quantities, "81" for any other
// offer, "89" for an invoice, "" for every other document type.
std::string belegGaebPhase(Server& s, const betriebe::Document& d);
// The GAEB file of a document in its phase or the wanted one (81, 84, 86,
// 89); the hints for the user are appended to `hinweise`. Throws
// errKeineGaebAusgabe, or an error "GAEB-Datei konnte nicht erzeugt werden: …".
struct gaebBelegDatei {
  std::string Name, Inhalt, Phase;
};
// A document whose lines come from several bills has one file per bill:
// lv names it (0: the first); its name carries the bill's.
gaebBelegDatei belegGaebDatei(Server& s, const betriebe::Document& d, const betriebe::Betrieb& b,
                              const std::string& phase, std::vector<std::string>& hinweise, int64_t lv = 0);
// The bill the document was made from, when GAEB is on for its business and
// the user of the request, and the bill belongs to that business.
std::optional<betriebe::GaebLV> gaebLVZuBeleg(Server& s, const httpd::Request& r, const betriebe::Document* d);

void handleGaebListe(Server& s, httpd::Request& r, httpd::Response& w);
void handleGaebImport(Server& s, httpd::Request& r, httpd::Response& w);
void handleGaebAnsicht(Server& s, httpd::Request& r, httpd::Response& w);
void handleGaebPreise(Server& s, httpd::Request& r, httpd::Response& w);
void handleGaebVorschlagen(Server& s, httpd::Request& r, httpd::Response& w);
void handleGaebZuordnen(Server& s, httpd::Request& r, httpd::Response& w);
void handleGaebPositionen(Server& s, httpd::Request& r, httpd::Response& w);
void handleGaebAngebot(Server& s, httpd::Request& r, httpd::Response& w);
void handleGaebExport(Server& s, httpd::Request& r, httpd::Response& w);
void handleGaebOriginal(Server& s, httpd::Request& r, httpd::Response& w);
void handleGaebLoeschen(Server& s, httpd::Request& r, httpd::Response& w);
void handleBelegGaeb(Server& s, httpd::Request& r, httpd::Response& w);
void handleBetriebGaebEinstellungen(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
