#pragma once
// The values of the placeholders of document and dunning mails, formatted
// as the mails show them, the template of a document mail filled with
// them, the HTML body that is sent and the list of attachments placed above
// the signature.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mailtexte/mailtexte.h"

namespace kh::auth {
struct User;
}
namespace kh::betriebe {
struct Betrieb;
struct Document;
struct Dunning;
}  // namespace kh::betriebe

namespace kh::web {

class Server;

// The mail date is mailDatum of web/verwaltung/verfahrensdoku.h (a
// date-time shows its date; texts that are no date stay as they are).
// Two decimals, "." between thousands, "," before the decimals, a minus only
// when the rounded value is not zero.
std::string formatMoneyDE(double v);
// The currency code trimmed in capitals; "€" for an empty code and "EUR".
std::string waehrungsZeichen(std::string_view code);
// The money text, a blank and the currency sign.
std::string betragDE(std::string_view waehrung, double v);
// "&", "<" and ">" escaped; quotes and everything else as they are.
std::string htmlEscapeDoc(std::string_view s);

// The mail template of a document type and of a dunning level.
std::string belegVorlage(std::string_view art);
std::string mahnungVorlage(int64_t stufe);

// The common values of every business mail; b and u may be null.
mailtexte::Werte mailWerteAllgemein(const betriebe::Betrieb* b, const auth::User* u, std::string_view anrede,
                                    std::string_view name);
// The values of a document mail; format may be empty.
mailtexte::Werte belegMailWerte(Server& s, const betriebe::Document& d, const betriebe::Betrieb& b,
                                const auth::User* u, const std::string& format);
// Subject and text of the document's mail template, filled.
std::pair<std::string, std::string> belegMailTexte(Server& s, const betriebe::Document& d,
                                                   const betriebe::Betrieb& b, const auth::User* u,
                                                   const std::string& format);
// The values of a dunning mail.
mailtexte::Werte mahnungMailWerte(Server& s, const betriebe::Dunning& m, const betriebe::Betrieb& b,
                                  const auth::User* u);

// The whole text escaped as one HTML paragraph with "<br>" line breaks.
std::string textAlsHTML(std::string_view text);
// The text with the block "Anlagen:" and the lines inserted above the
// signature separator "\n-- \n" (or at the end), after one empty line.
std::string mitAnlagenliste(std::string_view text, const std::vector<std::string>& zeilen);

// Gives the shipping notification its built-in subject and text; called
// once at start, before any request runs.
void versandmailVorgabeSetzen();

}  // namespace kh::web
