#pragma once
// The settings a transfer file may bring into this installation, each with
// its category and the rule of the form that sets it (the settings page,
// the set-up wizard, the global document settings): a choice list, an
// e-mail address, an IBAN with its check digits, a length, a required
// value. A key that is not in this table is not taken, and is named with
// the reason.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kh::backup {

enum class Regelart {
  Zeile,     // one line of text, at most `laenge` characters
  Text,      // several lines, at most `laenge` characters
  Pflicht,   // one line that may not be empty
  Email,     // empty, or an e-mail address
  IBAN,      // empty, or an IBAN whose check digits hold
  UStID,     // empty, or a VAT identifier (a German one with its check digit)
  Land,      // two letters A to Z
  Waehrung,  // three letters A to Z
  Auswahl,   // one of `auswahl`
  Schalter,  // "0" or "1"
  Ganzzahl,  // a whole number from `min` to `max`
  Betrag,    // an amount of at least 0 (plain or German notation)
  Zahl,      // a number from `min` to `max` (plain or German notation)
  Pfad,      // empty, or a path below the uploads folder
  BIC,       // empty, or a BIC
  URL,       // empty, or a web address (http or https)
  Konto,     // empty or 0, or the id of a ledger account of this installation
  Uhrzeit,   // a time of day, HH:MM from 00:00 to 23:59
};

struct Einstellungsregel {
  std::string key;
  std::string kategorie;
  Regelart art = Regelart::Zeile;
  int64_t laenge = 0;  // Zeile, Text, Pflicht: characters at most (0: no limit)
  std::vector<std::string> auswahl;
  int64_t min = 0, max = 0;
  std::string name;  // the label of the form field
  // a settings file brings it; false for the values of this installation
  // only (a ledger account by its id, the page's own figures)
  bool datei = true;
};

// The rule of a key a settings file may bring, compared exactly; null when
// the key is not taken.
const Einstellungsregel* EinstellungsRegel(std::string_view key);
// The rule of a key the pages set, those a file does not bring too; null
// for a key no page sets.
const Einstellungsregel* SeitenRegel(std::string_view key);
// Every rule, in the order of the table.
const std::vector<Einstellungsregel>& Einstellungsregeln();

// "" when the value is one the form takes; otherwise the reason in German
// ("keine gültige E-Mail-Adresse", "höchstens 20 Zeichen", …). A ledger
// account is checked for its form here, for its existence by the page.
std::string EinstellungsWertPruefen(const Einstellungsregel& regel, std::string_view wert);

// Why a key of a file is not taken, in German; "" when it is taken.
std::string NichtUebernommenGrund(std::string_view key);

}  // namespace kh::backup
