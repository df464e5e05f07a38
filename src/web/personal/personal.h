#pragma once
// The personnel pages: employees with absences and holiday regions, the
// time clock and the weekly timesheet. The two choice functions decide
// which employees a user gets to see on every page that lists them.
#include <string>
#include <vector>

#include "common/uhr.h"

#include "httpd/http.h"
#include "personal/personal.h"
#include "web/mitarbeiterwahl.h"

namespace kh::web {

class Server;

// Monday 00:00 local time of the week of a "YYYY-MM-DD" day, or of the
// current week when the text is no such day.
uhr::Zeitpunkt wocheAusAnfrage(const std::string& text);

void handleStempeluhr(Server& s, httpd::Request& r, httpd::Response& w);
void handleStempeln(Server& s, httpd::Request& r, httpd::Response& w);
void handleStundenzettel(Server& s, httpd::Request& r, httpd::Response& w);
void handleStundenzettelFreigabe(Server& s, httpd::Request& r, httpd::Response& w);
void handleStempelungKorrigieren(Server& s, httpd::Request& r, httpd::Response& w);
void handleZeitExport(Server& s, httpd::Request& r, httpd::Response& w);

void handleMitarbeiterListe(Server& s, httpd::Request& r, httpd::Response& w);
void handleMitarbeiterSpeichern(Server& s, httpd::Request& r, httpd::Response& w);
void handleMitarbeiterLoeschen(Server& s, httpd::Request& r, httpd::Response& w);
void handleAbwesenheitSpeichern(Server& s, httpd::Request& r, httpd::Response& w);
void handleAbwesenheitLoeschen(Server& s, httpd::Request& r, httpd::Response& w);
void handleFeiertageSpeichern(Server& s, httpd::Request& r, httpd::Response& w);

void handleLohnMonat(Server& s, httpd::Request& r, httpd::Response& w);
void handleLohnProbe(Server& s, httpd::Request& r, httpd::Response& w);
void handleLohnUebersichtPDF(Server& s, httpd::Request& r, httpd::Response& w);
void handleLohnAbschliessen(Server& s, httpd::Request& r, httpd::Response& w);
void handleLohnExportDatei(Server& s, httpd::Request& r, httpd::Response& w);
void handleLohnExportPDF(Server& s, httpd::Request& r, httpd::Response& w);
void handleLohnExportAufheben(Server& s, httpd::Request& r, httpd::Response& w);
void handleLohnEinstellungen(Server& s, httpd::Request& r, httpd::Response& w);
void handleLohnEinstellungenSpeichern(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
