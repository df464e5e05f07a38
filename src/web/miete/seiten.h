#pragma once
// The rental pages of the current business: the frame every page and form
// action shares (business, form check, contract of the address, the way
// back with a flash message, the tab bar), the article pages and the lists.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "httpd/http.h"
#include "miete/miete.h"
#include "tmpl/value.h"

namespace kh::web {

class Server;
struct statusReiter;

struct MieteBetrieb {
  int64_t ID = 0;
  std::string Name;
  bool ok = false;
};

// The current business; without one 400 "Bitte zuerst einen Betrieb
// anlegen und aktivieren." is answered and ok is false.
MieteBetrieb mieteBetrieb(Server& s, httpd::Response& w, httpd::Request& r);
// Parses the form and checks the CSRF token; answers and gives false when
// either fails.
bool mieteFormular(Server& s, httpd::Response& w, httpd::Request& r);
// The contract named by the path parameter "id": 404 when it is none or
// cannot be loaded, 403 for a business the user may not act on.
std::optional<miete::Vertrag> mieteVorgangAusAdresse(Server& s, httpd::Response& w, httpd::Request& r);
// Back to the contract page with an optional flash message; the form value
// "_tab" names the tab to open when it is one of the page's tabs.
void mieteZurueck(httpd::Response& w, httpd::Request& r, int64_t vertragID, const std::string& art,
                  const std::string& text);
// The tab bar data: the active key and the counters of the business (all 0
// after a logged failure).
tmpl::Map mieteReiter(Server& s, int64_t betriebID, const std::string& aktiv);
// The same from counters already read (the pages that show them twice).
tmpl::Map mieteReiter(const miete::Reiterzahlen& z, const std::string& aktiv);
// The path with the first non-empty value of each key as query, keys in
// ascending order; the path alone when none is left.
std::string mieteLink(const std::string& pfad, const std::map<std::string, std::string>& werte);
// The six status tabs of the contract list; their links keep the filters
// and set the status.
std::vector<statusReiter> mieteVorgangReiter(const miete::Reiterzahlen& z, const std::string& status,
                                             const std::map<std::string, std::string>& filter);

struct steuersatzWahl {
  double Rate = 0;
  std::string Name;
};
// The VAT rates to offer for an article of the business with the given
// rate, highest first.
std::vector<steuersatzWahl> steuersatzAuswahl(Server& s, int64_t betrieb, double rate);
// The articles for the page script of the contract forms.
std::string mieteArtikelJSON(const std::vector<miete::Artikel>& artikel);

void handleMieteArtikelFormular(Server& s, httpd::Request& r, httpd::Response& w);
void handleMieteArtikelSpeichern(Server& s, httpd::Request& r, httpd::Response& w);
void handleMieteArtikelLoeschen(Server& s, httpd::Request& r, httpd::Response& w);
void handleMieteExemplarSpeichern(Server& s, httpd::Request& r, httpd::Response& w);
void handleMieteExemplarLoeschen(Server& s, httpd::Request& r, httpd::Response& w);
void handleMieteTarifSpeichern(Server& s, httpd::Request& r, httpd::Response& w);
void handleMieteTarifLoeschen(Server& s, httpd::Request& r, httpd::Response& w);

// The line rows of a contract form ("artikel_id[]" and the arrays at the
// same index) and its header fields; an unreadable price or deposit is
// refused with the field named.
std::vector<miete::PositionEingabe> positionenAusFormular(httpd::Request& r);
miete::VertragKopf vertragKopfAusFormular(httpd::Request& r);

void handleMieteNeuFormular(Server& s, httpd::Request& r, httpd::Response& w);
void handleMieteAnlegen(Server& s, httpd::Request& r, httpd::Response& w);
void handleMieteVorgang(Server& s, httpd::Request& r, httpd::Response& w);
void handleMieteKopf(Server& s, httpd::Request& r, httpd::Response& w);
void handleMietePosition(Server& s, httpd::Request& r, httpd::Response& w);
void handleMietePositionEntfernen(Server& s, httpd::Request& r, httpd::Response& w);
void handleMieteAusgabe(Server& s, httpd::Request& r, httpd::Response& w);
void handleMieteAusgabedatum(Server& s, httpd::Request& r, httpd::Response& w);
void handleMieteRueckgabe(Server& s, httpd::Request& r, httpd::Response& w);
void handleMieteRueckgabeZurueck(Server& s, httpd::Request& r, httpd::Response& w);
void handleMieteAbrechnen(Server& s, httpd::Request& r, httpd::Response& w);
void handleMieteStorno(Server& s, httpd::Request& r, httpd::Response& w);
void handleMieteLoeschen(Server& s, httpd::Request& r, httpd::Response& w);

// The automation view of a business: its settings, the account choices,
// the accounts in effect, the next collective run and the count of
// contracts billed automatically.
tmpl::Map mieteAutomatikAnsicht(Server& s, int64_t betriebID);

void handleMieteEinstellungenSeite(Server& s, httpd::Request& r, httpd::Response& w);
void handleMieteEinstellungen(Server& s, httpd::Request& r, httpd::Response& w);
void handleMieteProtokoll(Server& s, httpd::Request& r, httpd::Response& w);
void handleMieteLieferschein(Server& s, httpd::Request& r, httpd::Response& w);
// The deposit tab of a contract: the statement, the deposit account (or
// KontoFehlt), the account and invoice choices and the movement kinds.
tmpl::Map mieteKautionAnsicht(Server& s, const miete::Vertrag& v);
void handleMieteKaution(Server& s, httpd::Request& r, httpd::Response& w);
void handleMieteKautionStorno(Server& s, httpd::Request& r, httpd::Response& w);

void handleMieteUebersicht(Server& s, httpd::Request& r, httpd::Response& w);
void handleMieteVorgaenge(Server& s, httpd::Request& r, httpd::Response& w);
void handleMieteMietpark(Server& s, httpd::Request& r, httpd::Response& w);
void handleMieteAbrechnungSeite(Server& s, httpd::Request& r, httpd::Response& w);
void handleMieteSammelAbrechnen(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
