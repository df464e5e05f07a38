#pragma once
// The frame every project sub-page shares: the project from the URL, the
// common view data with header and tab bar, the delivery of proof PDFs and
// the files attached to tasks, reports, acceptance protocols and notes.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "httpd/http.h"
#include "projects/projects.h"
#include "tmpl/value.h"

namespace kh::web {

class Server;

// The project of the URL parameter "id"; 404 "404 page not found" and false
// when the parameter is no number or names no project.
bool projektLaden(Server& s, httpd::Request& r, httpd::Response& w, projects::Project& p);
// The whole number of the URL parameter; 0 when missing or no number.
int64_t urlID(httpd::Request& r, const std::string& name);
// "/projects/" + id + suffix.
std::string projektPfad(int64_t id, const std::string& suffix);
// The common view data of a sub-page: project, tab, key figures and the
// counts of the tab badges; a failing load leaves its key empty.
tmpl::Map projektSeite(Server& s, httpd::Request& r, const projects::Project& p, const std::string& tab);

// Builds and sends a proof PDF inline, signed when signing is on; 422 with
// the reason when building fails (a full disk or a lost database is said
// as such).
void pdfSenden(Server& s, httpd::Request& r, httpd::Response& w, const std::string& dateiname,
               const std::function<std::string()>& bauen);

// Parses an upload form (400 "ungültige Anfrage oder Dateien zu groß") and
// checks the CSRF token; true when the handler may go on.
bool projektDateiFormular(Server& s, httpd::Response& w, httpd::Request& r);
struct DateienErgebnis {
  size_t Anzahl = 0;
  std::vector<std::string> Probleme;
};
// The files of the fields "dateien" and "fotos" as project documents tied
// to the record of the kind; a file whose tie fails is removed again.
DateienErgebnis projektDateienSpeichern(Server& s, httpd::Request& r, int64_t projekt, const std::string& art,
                                        int64_t id, const std::string& vorgabeTitel);
// The warning of the problems first, then the success text with the count.
void dateienMelden(httpd::Response& w, httpd::Request& r, const DateienErgebnis& e, const std::string& erfolg);
// The documents of the project's records of one kind; empty on failure.
std::map<int64_t, std::vector<projects::ProjectDocument>> projektDateienNach(Server& s, int64_t projekt,
                                                                              const std::string& art);
// The template values of a project document.
tmpl::Map dokumentWerte(const projects::ProjectDocument& d);
tmpl::List dokumentListe(const std::vector<projects::ProjectDocument>& l);
// "AvailableOffers" and "AvailableDeliveryNotes": the offers and delivery
// notes that can still be loaded into the project as collective entries (a
// failed read is logged and leaves the lists out).
void ladbareBelegeSetzen(Server& s, const projects::Project& p, tmpl::Map& d);

// The suggestion for the present persons of a new report: the employees of
// the entries, each once, in the order of first appearance.
std::string anwesendeVorschlag(const std::vector<projects::Entry>& eintraege);

}  // namespace kh::web
