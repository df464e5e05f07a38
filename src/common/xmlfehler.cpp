/*
 * Turns a parser's error number and position into a German sentence for the user. XmlFehlerText
 * puts the place in front and takes the cause from XmlFehlerUrsache, which is a plain lookup
 * without state.
 */
#include "common/xmlfehler.h"

namespace kh {

// The numbers must match libxml2's values exactly, since nothing here ties them to its header.
std::string XmlFehlerUrsache(int code) {
  switch (code) {
    case 2: return "zu wenig Speicher zum Lesen der Datei";
    case 3: return "kein XML-Dokument (der Anfang fehlt)";
    case 4: return "das Dokument ist leer";
    case 5: return "nach dem Ende des Dokuments folgt weiterer Inhalt";
    // Numbers that call for the same correction by the user share one text.
    case 6:
    case 7:
    case 8: return "ungültiger Zeichenverweis (&#…;)";
    case 9: return "ungültiges Zeichen: die Datei ist kein gültiges UTF-8 oder enthält Steuerzeichen";
    case 10:
    case 14:
    case 22:
    case 23: return "unvollständiger Verweis: ein „&“ im Text ist als „&amp;“ zu schreiben";
    case 26:
    case 27: return "Verweis auf eine nicht deklarierte Entität";
    case 31:
    case 32: return "die angegebene Zeichenkodierung wird nicht unterstützt";
    case 33:
    case 34: return "eine Zeichenkette ist nicht begonnen oder nicht beendet";
    case 38: return "„<“ in einem Attributwert";
    case 39:
    case 40:
    case 41: return "ein Attributwert fehlt oder ist nicht in Anführungszeichen";
    case 42: return "ein Attribut steht zweimal im selben Element";
    case 45: return "ein Kommentar ist nicht abgeschlossen";
    case 46:
    case 47: return "eine Verarbeitungsanweisung ist nicht abgeschlossen";
    case 56:
    case 57: return "die XML-Deklaration ist unvollständig";
    case 61: return "die Dokumenttyp-Deklaration ist nicht abgeschlossen";
    case 62:
    case 63: return "ein CDATA-Abschnitt ist nicht abgeschlossen";
    case 64: return "die XML-Deklaration steht nicht am Anfang der Datei";
    case 65: return "ein Leerzeichen fehlt";
    case 68: return "ein Name fehlt oder beginnt mit einem unzulässigen Zeichen";
    case 73: return "ein „>“ fehlt";
    case 74: return "ein End-Tag „</…>“ fehlt";
    case 75: return "ein „=“ fehlt";
    case 76: return "Start- und End-Tag passen nicht zusammen";
    case 77: return "ein Element ist nicht geschlossen (Datei abgeschnitten?)";
    case 79:
    case 81: return "die Zeichenkodierung der Datei ist ungültig";
    case 85: return "die Elemente sind nicht richtig verschachtelt";
    case 86: return "nach dem Wurzelelement folgt weiterer Inhalt";
    case 89: return "Entitäten verweisen im Kreis aufeinander";
    case 96:
    case 108:
    case 109: return "die XML-Version fehlt oder wird nicht unterstützt";
    case 110: return "ein Name ist zu lang";
    // Keeps the number in the sentence, so an error without its own text can still be looked up; 0
    // and negative codes end here too.
    default: return "das XML ist nicht wohlgeformt (Fehler " + std::to_string(code) + ")";
  }
}

std::string XmlFehlerText(int code, int zeile, int spalte) {
  std::string ort = "Zeile " + std::to_string(zeile);
  // Negative columns are dropped like 0, whereas the line number is printed whatever its value.
  if (spalte > 0) ort += ", Spalte " + std::to_string(spalte);
  return ort + ": " + XmlFehlerUrsache(code);
}

}  // namespace kh
