#pragma once
// The preview of a sales document: its PDF in the business's layout below a
// head with type, number, customer, date and amount and the tools to zoom,
// print, download, send and open it. Served as a page of its own and as the
// HTML fragment the modal of the lists and the editor loads.
#include <string>

#include "betriebe/belege/beleg.h"
#include "httpd/http.h"

namespace kh::web {

class Server;

struct belegVorschau {
  betriebe::Document Doc;
  std::string Art;         // label of the document type
  std::string Symbol;      // icon before the title
  bool Final = false;      // final for output
  std::string Vorschau;    // inline PDF
  std::string PDF;         // PDF download
  std::string Ordner;      // download folder kind the page script files the download under
  std::string Senden;      // e-mail form, empty when sending is not offered
  std::string Bearbeiten;  // the document's own page
  std::string ListAction;  // what the print form passes on, empty for invoice types
  std::string Kunde;       // customer line of the head
};

// The record by the document's type; Kunde is the document's customer name
// or company (completed by belegVorschauLaden).
belegVorschau belegVorschauDaten(const betriebe::Document& d);

void handleBelegVorschau(Server& s, httpd::Request& r, httpd::Response& w);
void handleBelegVorschauKopf(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
