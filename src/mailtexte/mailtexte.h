#pragma once
// The mail text templates: the built-in catalogue of the ten mails the
// system sends with their default subjects and texts, the placeholders that
// every mail-sending feature fills, the own texts an administrator keeps
// (in settings or in table `pdf_templates`), and the replacement of
// placeholders written as a name in double braces ("{{betrieb}}").
#include <boost/describe/class.hpp>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.h"

namespace kh::mailtexte {

struct Vorlage {
  std::string Key;
  std::string Titel;    // title on the page
  std::string Bereich;  // area heading the template is listed under
  std::string Hinweis;  // hint above the form
  std::string Betreff;  // default subject
  std::string Text;     // default text
  std::vector<std::string> Gruppen;  // placeholder groups
  std::vector<std::string> Zusatz;   // single further placeholders
  // Settings keys that hold the own texts instead of `pdf_templates`.
  std::string SettingsBetreff;
  std::string SettingsText;
  // Label and local link of the page where the texts are kept instead.
  std::string Extern;
  std::string ExternLink;
};
BOOST_DESCRIBE_STRUCT(Vorlage, (),
                      (Key, Titel, Bereich, Hinweis, Betreff, Text, Gruppen, Zusatz, SettingsBetreff, SettingsText,
                       Extern, ExternLink))

struct Platzhalter {
  std::string Name;
  std::string Beschreibung;
  std::string Beispiel;  // example value of the preview
  std::string Gruppe;
};
BOOST_DESCRIBE_STRUCT(Platzhalter, (), (Name, Beschreibung, Beispiel, Gruppe))

// The built-in catalogue that Vorlagen, Laden and Fuellen read. Features
// that adapt a default text change their entry here at start, before any
// request runs; afterwards the list is only read.
std::vector<Vorlage>& VersandVorgaben();
// The ten templates, in the order of the page.
const std::vector<Vorlage>& Vorlagen();
// The template with that key, or nullptr.
const Vorlage* VorlageFuer(std::string_view key);
// The 38 placeholders, in catalogue order.
const std::vector<Platzhalter>& AllePlatzhalter();
// The placeholders that apply to a template (group "allgemein", its groups,
// its extra names), in catalogue order.
std::vector<Platzhalter> PlatzhalterFuer(const Vorlage& v);
// The alias names of an area (older English names): alias -> placeholder.
const std::map<std::string, std::string>& Aliase(std::string_view bereich);

// A template with the own texts stored for it.
struct Gespeichert : Vorlage {
  std::string EigenerBetreff;
  std::string EigenerText;

  // Either own text is not blank.
  bool Angepasst() const;
  // The own text when it is not blank after trimming, else the default.
  std::string WirksamerBetreff() const;
  std::string WirksamerText() const;
};
BOOST_DESCRIBE_STRUCT(Gespeichert, (Vorlage),
                      (EigenerBetreff, EigenerText, Angepasst, WirksamerBetreff, WirksamerText))

// Placeholder name -> value.
using Werte = std::map<std::string, std::string>;

// The template with its own texts; an unknown key gives an empty record.
// Never throws: an unreadable store counts as no own text.
Gespeichert Laden(const db::DB& db, std::string_view key);

// Stores the own subject and text of a template. The subject loses its
// line breaks and outer white space, the text its trailing white space and
// CR LF line ends; a text equal to the default is stored empty, so that a
// later change of the default reaches it. Throws kh::Error "unbekannte
// Vorlage" for an unknown key and the database's error.
void Speichern(const db::DB& db, std::string_view key, std::string_view betreff, std::string_view text);

// Replaces every placeholder whose name (or alias in the area) has a value.
// An empty value directly before . , ; : ! ? or ) takes the blanks in front
// of the placeholder with it. Placeholders without a value stay as written.
std::string Ersetzen(std::string_view text, const Werte& werte, std::string_view bereich);

// Subject and text of a template ready to send: the own texts where not
// blank, else the defaults, with the values filled in. "{{signatur}}" gets
// the caller's value "signatur" or, without one, the e-mail signature
// (setting "email_signature"); when the setting
// "email_signature_append" (default "1") is "1" and the text has no such
// placeholder, the signature follows after a "-- " separator line. The
// subject carries no line break. An unknown key gives two empty texts.
std::pair<std::string, std::string> Fuellen(const db::DB& db, std::string_view key, const Werte& werte);
// The same for texts given by the caller (a fixed wording in another
// language), placeholders read in the given area.
std::pair<std::string, std::string> FuellenText(const db::DB& db, std::string_view betreff, std::string_view text,
                                                const Werte& werte, std::string_view bereich);

// The placeholders used in the texts that the template does not know, each
// once as "{{name}}", sorted by byte order.
std::vector<std::string> Unbekannte(const std::vector<std::string>& texte, const Vorlage& v);

}  // namespace kh::mailtexte
