#pragma once
// A bill of quantities ("Leistungsverzeichnis") as exchanged in GAEB DA XML:
// the document with its tree of nodes, the names of the exchange phases, the
// two unit tables, number reading, rounding and writing, and the totals.
// Texts are UTF-8; amounts and quantities are doubles.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kh::gaeb {

// One outline level of the ordinal number, top level first.
struct Stufe {
  std::string Typ;    // "BoQLevel", "Item", others taken over unchanged
  std::string Label;
  int Laenge = 0;     // characters of the ordinal number part on this level
  bool Num = false;   // the part is numeric
  // The level's other elements (its alignment and whatever else the client's
  // program put there) as read, written back unchanged.
  std::string ExtraXML;
};

struct Adresse {
  std::string Name1, Name2, Strasse, PLZ, Ort, Land, Telefon, Email, Kontakt, UStID;
  // Only the name lines, the street, postal code and city count: an address
  // holding nothing but a telephone number is empty.
  bool Leer() const;
};

// What a bidder enters in a position's long text (a "Bidder" complement).
struct Bieterangabe {
  std::string Marke, ID, Text, Frage;
};

// A sub-description of a lead description: its number, texts and partial
// quantity.
struct Unterbeschreibung {
  std::string Nr;
  std::string Kurztext;
  std::string Langtext;
  std::string TextXML;  // the long text's markup as read, see Knoten::TextXML
  std::string KurzXML;  // the short text's markup as read, see Knoten::KurzXML
  double Menge = 0;
  bool HatMenge = false;
  std::string Einheit;
};

struct Knoten {
  std::string Art;  // "bereich", "position", "hinweis", "zuschlag"
  std::string ID;
  std::string RNoPart;
  std::string RNoIndex;
  std::string OZ;  // derived for display, never written back
  std::string Kurztext;
  std::string Langtext;
  double Menge = 0;
  bool MengeOffen = false;
  std::string Einheit;
  double EP = 0;
  double GP = 0;
  bool HatEP = false;
  bool NichtAngeboten = false;  // set by the store, never by the reader
  std::string Bedarf;           // "", "WithTotal", "WithoutTotal"
  bool Pauschal = false;
  bool Alternative = false;
  std::string AltGruppe;
  std::string AltNr;
  double Zuschlag = 0;
  std::vector<Bieterangabe> Bieter;
  std::vector<Unterbeschreibung> Unter;
  // The markup of the long text as read, when it holds more than plain
  // paragraphs (images, tables, formatting): written back instead of the
  // plain long text, so that nothing of the client's text is lost.
  std::string TextXML;
  // The same for a short text of several lines or with formatting (the
  // plain short text is one line), and for a category's label.
  std::string KurzXML;
  // The element's children that the reader does not interpret, as read.
  std::string ExtraXML;
  std::vector<Knoten> Kinder;

  // The node counts towards totals: a position or markup item that is no
  // contingency item without total, no alternative and not marked not
  // offered.
  bool Summenwirksam() const;
  // An alternative by its serial number: the base position of a group has
  // the serial number 0 and counts like any other position.
  static bool IstAlternative(std::string_view altNr);
};

struct Dokument {
  std::string Version;
  std::string Phase;  // two digits without the X
  std::string Programm;
  std::string Projekt;
  std::string ProjektBz;
  std::string Waehrung;
  std::string BoQID;
  std::string BoQXMLID;
  std::string LVName;
  std::string LVBez;
  std::string Datum;
  std::vector<Stufe> Gliederung;
  Adresse Auftraggeber;
  std::string Vergabenummer;
  Adresse Bieter;
  std::string Vertragsnr;
  std::string Baustelle;
  std::vector<gaeb::Knoten> Knoten;
  // The children of PrjInfo, Award, AwardInfo and BoQInfo that the reader
  // does not interpret (by the block's name), as read, written back
  // unchanged.
  std::map<std::string, std::string> ExtraXML;

  // Every item and markup item of the tree, depth first in file order.
  std::vector<const gaeb::Knoten*> Positionen() const;
  std::vector<gaeb::Knoten*> Positionen();
  // The sum of the total prices that count, rounded once to 2 places.
  double Summe() const;
};

// Prices every markup item of the tree that has a rate by that rate on the
// total of the positions that count and stand before it in its list.
void ZuschlaegeRechnen(std::vector<Knoten>& liste);

// The bounds of figures read from a file, those of a form: a quantity below
// 10^9, an amount below 10^11 in magnitude.
inline constexpr double kMengeGrenze = 1e9;
inline constexpr double kBetragGrenze = 1e11;

// The German name of an exchange phase ("84", "X84" ... "Angebotsabgabe").
std::string PhaseName(std::string_view code);
// UN/ECE Recommendation 20 code of a unit as written in a bill; "C62" for
// anything unlisted.
std::string EinheitZuCode(std::string_view einheit);
// The unit as written in a bill for a unit code; an unlisted code comes
// back as passed, a blank one as "St".
std::string CodeZuEinheit(std::string_view code);

// The package's own rounding: halves away from zero on x × 10^places,
// without the reduction to 15 significant digits of the shared rule.
double runden(int places, double x);
// A number as written in a GAEB file, with some tolerance (blanks, a comma
// as decimal separator); (false, 0) when it is none.
std::pair<bool, double> zahl(std::string_view s);
// runden, then written with exactly `places` decimals and a full stop.
std::string dez(int places, double x);
// The parts trimmed, the empty ones dropped, joined with ".".
std::string ozAus(const std::vector<std::string>& parts);

}  // namespace kh::gaeb
