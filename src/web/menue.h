#pragma once
// What the layout shows of the businesses: the switcher badge of the
// current business with the list of all, the "Betriebe & Faktura" entries
// of the side menu with their counters, and whether the setup wizard is
// still open.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "httpd/http.h"
#include "tmpl/value.h"

namespace kh::betriebe {
struct Betrieb;
}
namespace kh::auth {
struct User;
}

namespace kh::web {

class Server;

struct betriebSymbol {
  int64_t ID = 0;
  std::string Name;
  std::string Kuerzel;
  std::string Farbe;
  std::string Schrift;
  bool Aktiv = false;
  bool Eigenes = false;
};
BOOST_DESCRIBE_STRUCT(betriebSymbol, (), (ID, Name, Kuerzel, Farbe, Schrift, Aktiv, Eigenes))

struct betriebAnzeige {
  betriebSymbol Aktuell;
  std::vector<betriebSymbol> Liste;
};
BOOST_DESCRIBE_STRUCT(betriebAnzeige, (), (Aktuell, Liste))

// Key, address, icon and label are the fixed texts of the menu's
// definitions, referred to without copying.
struct menuEintrag {
  std::string_view Key;
  std::string_view Href;
  std::string_view Icon;
  std::string_view Label;
  bool Aktiv = false;
  int64_t Zahl = 0;
  std::string ZahlTitel;
  bool ZahlWarn = false;
  std::string_view Suchworte;  // further words the menu filter finds it by
};
BOOST_DESCRIBE_STRUCT(menuEintrag, (), (Key, Href, Icon, Label, Aktiv, Zahl, ZahlTitel, ZahlWarn, Suchworte))

// One row of the menu tab of the business form.
struct menueZeile {
  std::string Key;
  std::string Label;
  std::string Icon;
  std::string Href;
  bool Fest = false;
  std::string Hinweis;
  bool Ausgeblendet = false;
  bool Verfuegbar = false;
};
BOOST_DESCRIBE_STRUCT(menueZeile, (), (Key, Label, Icon, Href, Fest, Hinweis, Ausgeblendet, Verfuegbar))

// The menu keys in default order, and those that can never be hidden.
std::vector<std::string> menueStandardKeys();
std::set<std::string> menueFesteKeys();
// The rows of the menu tab of the business as the user sees them.
std::vector<menueZeile> menueEinstellungDaten(Server& s, const httpd::Request& r, int64_t betriebID,
                                              const auth::User* u);

std::string initialen(std::string_view name);
betriebSymbol symbolFuer(int64_t aktuelleID, const betriebe::Betrieb& b);
std::optional<betriebAnzeige> betriebAnzeigeFuer(const std::vector<betriebe::Betrieb>& liste,
                                                 const betriebe::Betrieb* aktuell);

bool menuePunktSichtbar(std::string_view key, const auth::User* u, bool gaeb);
bool menuePunktAktiv(std::string_view key, std::string_view path);
bool betriebEigeneBearbeitung(std::string_view path);
// The side menu of the current business for the page data built so far
// (reads "User", "GaebAktiv", "MenuZahlen", "CurrentBetrieb").
std::vector<menuEintrag> betriebMenue(Server& s, const httpd::Request& r, const tmpl::Map& data);
// Appends to k everything of the request and the page data that menu's
// entries depend on besides the business's stored menu order (whose
// version the caller keys by): which entries the user may see, which the
// path marks, the business and the counters.
void betriebMenueKennungAnhaengen(std::string& k, const httpd::Request& r, const tmpl::Map& data);

// The rights the kept menu groups of the layout ask about ("$u.Can"),
// answered from a user's permissions once. A right the groups ask about
// that is not in the list fails the page: the groups must never depend on
// more than the key they are kept by.
struct menueRechte {
  uint32_t Bits = 0;  // one bit per right of the list, in its order
  static menueRechte von(const auth::User& u);
  // Throws kh::Error for a right not in the list.
  bool Can(std::string_view key) const;
};
BOOST_DESCRIBE_STRUCT(menueRechte, (), (Can))

// Where a page stands in the frame, from its path and query alone: the
// area (its class on <body>), the menu group shown open, and the marks of
// the entries the layout writes itself. Worked out once per page, so that
// the layout compares no paths.
struct rahmenLage {
  std::string Bereich;  // "faktura", "zeit", "finanz", "verwaltung", "system" or ""
  std::string Offen;    // the open group: the area, "faktura" on the start page
  bool Start = false;   // "/" or "/dashboard"
  bool Einrichtung = false;
  bool Stempeluhr = false;
  bool Stundenzettel = false;
  bool Lohnexport = false;
  bool Plantafel = false;
  bool Mitarbeiter = false;
  bool Nachkalkulation = false;
  bool Projektvorlagen = false;
  bool Zahlungen = false;  // "/betriebe/payments"
  bool Buchhaltung = false;
  bool BankImport = false;
  bool PayPal = false;
  bool Kassenbuch = false;
  bool OffenePosten = false;
  bool Sepa = false;
  bool Anlagen = false;
  bool Afa = false;
  bool Rueckstellungen = false;
  bool Dauerbuchungen = false;
  bool Liquiditaet = false;
  bool GesamtStatistik = false;
  bool Kostenstellen = false;
  bool Geschaeftsjahre = false;
  bool Kontakte = false;
  bool Dokumente = false;
  bool Aufgaben = false;
  bool Berichte = false;
  bool Exporte = false;
  bool Backup = false;
  bool Datenschutz = false;
  bool Benutzer = false;
  bool Einstellungen = false;
  bool Verfahrensdoku = false;
  bool Profil = false;
  bool Zeitplan = false;
  bool Info = false;
  // The entry under "Steuern & Berichte" the path belongs to (its address),
  // or "".
  std::string Bericht;
};
BOOST_DESCRIBE_STRUCT(rahmenLage, (),
                      (Bereich, Bericht, Offen, Start, Einrichtung, Stempeluhr, Stundenzettel, Lohnexport, Plantafel,
                       Mitarbeiter, Nachkalkulation, Projektvorlagen, Zahlungen, Buchhaltung, BankImport, PayPal,
                       Kassenbuch, OffenePosten, Sepa, Anlagen, Afa, Rueckstellungen, Dauerbuchungen, Liquiditaet,
                       GesamtStatistik, Kostenstellen, Geschaeftsjahre, Kontakte, Dokumente, Aufgaben, Berichte,
                       Exporte, Backup, Datenschutz, Benutzer, Einstellungen, Verfahrensdoku, Profil, Zeitplan, Info))
rahmenLage rahmenLageFuer(std::string_view path, std::string_view query);

bool einrichtungOffen(Server& s, const httpd::Request& r);
// GAEB is switched on for the business and the user may use it.
bool gaebAktiv(const auth::User* u, const betriebe::Betrieb& b);

}  // namespace kh::web
