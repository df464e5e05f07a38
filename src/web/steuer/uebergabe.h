#pragma once
// What goes to the tax advisor: the DATEV export page, the receipt export
// page with its ZIP download, and the receipt transfer profiles with their
// actions (save, delete, connection test, log reset, manual run).
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "belegexport/auswahl.h"
#include "belegexport/ausgabe.h"
#include "belegexport/automatik.h"
#include "belegexport/profil.h"
#include "betriebe/stamm/betrieb.h"
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleDatevExportForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleDatevExportDownload(Server& s, httpd::Request& r, httpd::Response& w);

void handleBelegexport(Server& s, httpd::Request& r, httpd::Response& w);
void handleBelegexportZIP(Server& s, httpd::Request& r, httpd::Response& w);

void handleBelegProfilForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleBelegProfilSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleBelegProfilDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleBelegProfilTest(Server& s, httpd::Request& r, httpd::Response& w);
void handleBelegProfilReset(Server& s, httpd::Request& r, httpd::Response& w);
void handleBelegProfilRun(Server& s, httpd::Request& r, httpd::Response& w);

// The active businesses the user may see (by name) and the chosen one: the
// field "betrieb", else "betrieb_id", else the current business; an id
// outside the list gives the first; none when the list is empty.
struct datevAuswahl {
  std::vector<betriebe::Betrieb> Betriebe;
  std::optional<betriebe::Betrieb> Betrieb;
};
datevAuswahl datevBetriebSelection(Server& s, httpd::Request& r);
// The same for a handler: false when reading the businesses failed, which
// is then answered.
bool datevBetriebeLaden(Server& s, httpd::Request& r, httpd::Response& w, datevAuswahl& a);

// The month before the time's local month, "YYYY-MM".
std::string vormonat(std::chrono::system_clock::time_point t);

// The selection of the receipt export form for the business; the period by
// belegZeitraumAusFormular.
belegexport::Auswahl belegAuswahlAusFormular(httpd::Request& r, int64_t betriebID);
// Sets Zeitraum and the period fields from "zeitraum", "von", "bis",
// "von_woche", "bis_woche", "von_tag", "bis_tag".
void belegZeitraumAusFormular(httpd::Request& r, belegexport::Auswahl& a);

// The remembered choices of the receipt export of one business (setting
// "belegexport_vorgabe_<id>", JSON).
struct belegVorgabe {
  bool Ausgang = false, Eingang = false;
  std::string Grundlage, EingangNach;
  bool PDF = false, XML = false, Liste = false;
  std::string OrdnerMuster, DateiMuster, Zeitraum;
};
std::pair<belegVorgabe, bool> belegVorgabeLaden(Server& s, int64_t betriebID);
void belegVorgabeSpeichern(Server& s, int64_t betriebID, httpd::Request& r);
// The JSON text stored for the choices ("zeitraum" left out when empty).
std::string belegVorgabeJSON(const belegVorgabe& v);

// The program's side of a transfer run: database, key, uploads and the
// producers of missing sales-document files, mail over the account.
belegexport::Umgebung belegUmgebung(Server& s);
// Runs one profile over the receipts. Throws belegexport::LaufFehler or
// kh::Error ("das Profil ist ausgeschaltet", ...).
belegexport::Bericht belegProfilAusfuehren(Server& s, const belegexport::Profil& p, const belegexport::Bestand& b);

// Whether a saved profile points to another place or account than the
// stored one (kind, URL, server, port, share, domain, user): its stored
// password then belongs to the old target.
bool belegZielGeaendert(const belegexport::Profil& alt, const belegexport::Profil& neu);

// "Steuerberater_<slug or betrieb>_<from>_<to>.zip" with the dashes of the
// days removed.
std::string datevDateiname(const betriebe::Betrieb& b, const std::string& von, const std::string& bis);

}  // namespace kh::web
