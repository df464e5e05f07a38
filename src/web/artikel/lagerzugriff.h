#pragma once
// Keeping a user inside the warehouses of the businesses he may see: the
// test of one warehouse, the lists built on it, and the place inputs of the
// forms, each checked against it.
#include <cstdint>
#include <string>
#include <vector>

#include "betriebe/lager/lager.h"
#include "betriebe/lager/lagerorte.h"
#include "betriebe/lager/wareneingang.h"
#include <boost/json/array.hpp>

#include "httpd/http.h"

namespace kh::web {

class Server;

// The id is above 0 and the warehouse is central, of one of the user's
// businesses, or missing; an unrestricted user may use every warehouse.
bool lagerErlaubt(Server& s, const httpd::Request& r, int64_t warehouseID);
// The active warehouses the user may use, in their list order.
std::vector<betriebe::Warehouse> erlaubteLagerorte(Server& s, const httpd::Request& r);
// The active warehouses the user may use, each with its active bins, as
// the place picker reads them.
boost::json::array waehlbareLagerorte(Server& s, const httpd::Request& r);
// GET: the places of a variant for the place picker (JSON).
void handleLagerStellen(Server& s, httpd::Request& r, httpd::Response& w);
// POST: the withdrawal places of one delivery-note line (JSON "stellen").
void handleLieferscheinEntnahme(Server& s, httpd::Request& r, httpd::Response& w);
// The stock reads of the user: no value when unrestricted.
betriebe::ErlaubteBetriebe erlaubteBetriebe(Server& s, const httpd::Request& r);

// The storage-location rows of the article form.
struct LagerzuordnungFormular {
  std::vector<betriebe::LagerzuordnungEingabe> Zeilen;
  bool Vorhanden = false;  // the form carried the assignment block
  std::string Fehler;      // empty when the rows are usable
};
LagerzuordnungFormular lagerzuordnungAusFormular(Server& s, httpd::Request& r);

// The places of a JSON field [{lager, platz, menge}]; an empty field gives
// no places. Fehler holds the German message of a refused input.
struct StellenFormular {
  std::vector<betriebe::EntnahmeEingabe> Stellen;
  std::string Fehler;
};
StellenFormular stellenAusFormular(Server& s, httpd::Request& r, const std::string& feld);
// The same for the JSON text of one form row.
StellenFormular stellenAusText(Server& s, const httpd::Request& r, const std::string& json);

}  // namespace kh::web
