#pragma once
// What the handlers of every page area share: the two form checks, reading
// request values, the error answers.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include "common/error.h"
#include "httpd/http.h"

namespace kh::web {

class Server;

// The signed-in user's id; 0 without one.
int64_t nutzerID(const httpd::Request& r);

// Parses the form (400 "ungültige Anfrage" when unreadable) and checks the
// CSRF token (answered by csrfUngueltig); true when the handler may go on.
bool formularPruefen(Server& s, httpd::Response& w, httpd::Request& r);
// The same with the given in-memory limit for multipart bodies.
bool formularPruefen(Server& s, httpd::Response& w, httpd::Request& r, int64_t limit);
// The same where an unreadable form is answered like a stale token (the
// small form actions of a page).
bool formularOderToken(Server& s, httpd::Response& w, httpd::Request& r);
// 403 for a stale CSRF token: plain text for page scripts, otherwise a
// self-contained German page.
void csrfUngueltig(Server& s, httpd::Response& w, httpd::Request& r);
// Any value of the field in the request body is "1", "on", "yes" or "true".
bool postFormTruthy(const httpd::Request& r, const std::string& name);

// The first value of the field, or "" when it has none.
std::string ersterWert(const httpd::Values& v, std::string_view name);
// The same for a field of the query string.
std::string ersterWert(httpd::Request& r, std::string_view name);

// A whole number typed in a form field (blanks around it and a leading
// "+" allowed); 0 when it is none.
int64_t formGanzzahl(std::string_view s);

// The key of the record a save form changes, as its field posts it: 0 for
// a new record (the field empty or "0"), else the id. A value that is no
// id ("abc", "-3", "1,5") names no record: kh::NotFound, answered 404 like
// an id of no row, never read as 0 and saved as a new record.
int64_t formSchluessel(std::string_view s);
// An amount a list's filter field holds, read as a user types it ("700,5 €",
// "1.500"): none for an empty field; a text that is no amount is none too,
// and its refusal ("„Betrag ab“: «abc» ist keine gültige Zahl.") is added to
// `fehler`, so that the page says why the filter does not hold.
std::optional<double> filterBetrag(std::string_view text, std::string_view feld, std::string& fehler);

// The ids of a form field (query and body, repeated and/or comma-separated):
// whole numbers above 0, each once, in the order of first occurrence, at
// most `hoechstens` of them.
std::vector<int64_t> formIDs(httpd::Request& r, std::string_view feld, size_t hoechstens = SIZE_MAX);

// One audit-log entry of the signed-in user of the request.
void protokollieren(Server& s, httpd::Request& r, const std::string& aktion, const std::string& art,
                    const std::string& id);

// The error answers in plain text: 404 "404 page not found", 403 "Keine
// Berechtigung für diese Aktion.".
void nichtGefunden(httpd::Response& w);
void keineBerechtigung(httpd::Response& w);

// The one answer to a failure in a handler; the kind of the error decides,
// not the handler (call it in a catch block, or pass the error):
//   not found            404 "404 page not found"
//   refused              403 with the error's message
//   invalid, conflict    the form again: the message as an error flash and a
//                        redirect (303) to `zurueck`; without one, or for a
//                        page script, 400 or 409 with the message
//   internal             500 with a German text naming `vorgang`, and
//                        "[FEHLER] <vorgang>: <message>" in the log; the
//                        message of a database or library never reaches
//                        the user. Our own message of an error without a
//                        kind is shown like an invalid input where there is
//                        a form to go back to, else in the 500 text.
// `vorgang` names the operation in German ("Rechnungsliste laden").
void fehlerAntwort(Server& s, httpd::Response& w, httpd::Request& r, std::string_view vorgang,
                   std::string_view zurueck = {}, std::exception_ptr err = std::current_exception());

//   a damaged kept file  500 with a page that names the document, the stored
//                        path and its checksum and how to restore it
//   a full disk          507: "nichts wurde gespeichert", the posted input in
//                        a form that sends it again (a file to be chosen
//                        again)
//   a database that      503: the database cannot be reached and nothing
//   cannot be reached    was saved, the posted input kept the same way

// A write beside what a request reads or answers (a mark, a copy, a
// checksum filled in afterwards): its failure, a full disk too, goes to the
// log and never becomes the answer. `was` names it in German for the log.
void nebenbeiSchreiben(std::string_view was, const std::function<void()>& schreiben);

// The page the request came from when it lies on this server (path and
// query of the Referer), else the fallback.
std::string refererZiel(httpd::Request& r, const std::string& fallback);

// Whether the request comes from a page script rather than a navigation
// (it is answered in plain text, not with a page).
bool skriptAnfrage(httpd::Request& r);

// The fields of the form that are longer than the text column of the same
// name in table, by field name, each with "höchstens N Zeichen": the limit
// of every engine is the column's length in the schema, whatever the
// engine would store.
std::map<std::string, std::string> zuLangeFelder(const httpd::Values& form, std::string_view table);
// The same as one line for the page: "Label: höchstens N Zeichen" joined by
// "; ", the label from labels or else the field's name; "" when all fit.
std::string laengenMeldung(const std::map<std::string, std::string>& fehler,
                           const std::map<std::string, std::string>& labels = {});

// The length check of a form as its page declares it: every field whose
// maxlength names a column ({{spaltenlaenge "table" "column"}}) in the
// template seite is checked against that column, so the page and the server
// keep one limit. The message names each field by its label in the page
// ("Firma: höchstens 200 Zeichen"); "" when all fit. Throws kh::Error when
// the page is none of the program's.
std::string laengenFehler(const httpd::Values& form, std::string_view seite);
// The same field by field, for forms that show the message beside each
// field: name -> {label, "höchstens N Zeichen"}.
std::map<std::string, std::pair<std::string, std::string>> laengenFehlerJeFeld(const httpd::Values& form,
                                                                               std::string_view seite);

// The labels of a page's fields as the page shows them, by field name (the
// label that names the field's id, the label around it, its aria-label or
// placeholder): the words a message names a field by, so that the form
// that comes back marks it. Those of the page's form that posts to `pfad`
// where one does (a page of several forms names a field alike in each),
// else of the whole page. Read once per template of the program.
std::map<std::string, std::string, std::less<>> seitenLabels(std::string_view seite, std::string_view pfad = {});

// The labels of a page's fields (seitenLabels), asked one at a time: a
// field the page does not label is named by the text given, or by its name.
class Feldlabels {
 public:
  Feldlabels(std::string_view seite, std::string_view pfad) : labels_(seitenLabels(seite, pfad)) {}
  std::string operator()(std::string_view feld, std::string_view sonst = {}) const;

 private:
  std::map<std::string, std::string, std::less<>> labels_;
};

// The refusals of a form's checks, gathered, so that one post names every
// field that fails: each check runs, and what it refuses (kh::Invalid) is
// kept in its words.
class Ablehnungen {
 public:
  template <class F>
  void pruefen(F&& pruefung) {
    try {
      pruefung();
    } catch (const Invalid& e) {
      texte_.push_back(e.what());
    }
  }
  // a refusal the form words itself
  void hinzu(std::string text) { texte_.push_back(std::move(text)); }
  // joined by "; ", "" when every check took its value
  std::string text() const;

 private:
  std::vector<std::string> texte_;
};

// The text of a failure for the form of the page `seite` that was posted to
// r.path: anzeigeText(err), where err (or a cause it wraps) is a value refused
// for its column (a rule's refusal, a value beyond its column, a repeated
// unique value, the engine's refusal in our words) whose column a field of
// the page stands for (the field whose maxlength the page takes from that
// column, else the field named like it), with the label the message names
// replaced by the one the page gives the field: the rules label a column
// for every door, the form the field it shows, and the form marks the
// field by its own label.
// Inside a catch block for the exception being handled.
std::string feldMeldung(std::string_view seite, const httpd::Request& r,
                        std::exception_ptr err = std::current_exception());

// The posted values of a form that stores settings, held to the rules of
// their keys before anything is written (backup::SeitenRegel: the rules a
// settings file is held to, and those of the values only pages set): every
// posted field whose key has a rule (`keys` maps a field to its key where
// the two differ; a field mapped to "" is left out; with `nur`, only the
// fields it lists). An empty value is the key's none, except where its rule
// asks for one. A switch posted as "on" is the check box's. Throws
// kh::Invalid naming every refused field by the label the page `seite`
// gives it (the rule's name where it gives none), "„Label“: «value» –
// reason." joined by "; ", so that each one is marked. Returns the accounts
// chosen (label and id; "0" is none), for the caller to look up in one query.
// The stored form of a value a settings page posts for `key`: a whole
// number the user typed with the German thousands mark ("1.000") is kept
// as its digits (1000), as every reader of the setting reads it, a time of
// day in its stored form ("0:30" as 00:30, schema::UhrzeitLesen); any other
// value as posted. A file brings its whole numbers in digits and is held to
// them.
std::string einstellungsWert(std::string_view key, std::string_view wert);

std::vector<std::pair<std::string, std::string>> einstellungenPruefen(
    const httpd::Request& r, std::string_view seite, const std::map<std::string, std::string>& keys = {},
    const std::vector<std::string>* nur = nullptr);

// The posted fields of a form held to the rules of their columns before
// anything is written: every number, day, choice and reference field named
// like a column of `tabelle`, and every one `spalten` maps to a column of
// it (field -> column; an empty column leaves the field out), is read by
// schema::WertPruefen under the label the page `seite` gives it (the
// column's own label where the page has none or no page is named). Texts,
// addresses and identifiers keep the handlers' checks, widths the page's.
// With the server, the references among them are checked too, in one query
// (rows of `betrieb` or of none, where the table referred to has a
// business).
// Throws kh::Invalid naming every refused field, "„Label“: «value»
// reason" joined by "; ", so that each one is marked; else gives the
// stored form of each checked field.
std::map<std::string, std::string> regelnPruefen(const httpd::Request& r, std::string_view tabelle,
                                                 std::string_view seite = {},
                                                 const std::map<std::string, std::string>& spalten = {},
                                                 Server* s = nullptr, std::optional<int64_t> betrieb = std::nullopt);

// The one reader of a number typed into a form field: held to the rule of
// the column it is stored in (schema::WertPruefen: German notation, a unit
// only where it is the column's own, "58,75 €" or "19 %", the column's
// decimals, its sign and its bound), named by `label` in a refusal. An
// exponent, "NaN", "abc" or a decimal too many is refused, never read as 0
// or rounded. nullopt for an empty field. Throws kh::Invalid
// "„Label“: «value» reason.".
std::optional<double> spaltenZahl(std::string_view text, std::string_view tabelle, std::string_view spalte,
                                  std::string_view label = {});
// The same for the field `feld` of the posted form, named by the label the
// page `seite` gives it (the column's own where the page gives none); an
// empty field is `leer`.
double feldZahl(const httpd::Request& r, std::string_view feld, std::string_view tabelle, std::string_view spalte,
                std::string_view seite, double leer = 0);
// A number among the values regelnPruefen gave (their stored form); `leer`
// for a field the form did not post or left empty.
double gepruefteZahl(const std::map<std::string, std::string>& werte, std::string_view feld, double leer = 0);

// Only the references among a form's fields (field -> column of `tabelle`),
// for a form whose other fields keep their handler's checks: each id given
// must name a row its picker offers (schema::VerweisePruefen, of `betrieb`
// where given). Throws kh::Invalid "„Label“: «value» reason." by the label the
// page `seite` gives the field, else the column's.
void verweiseDerFelderPruefen(Server& s, const httpd::Request& r, std::string_view tabelle, std::string_view seite,
                              const std::map<std::string, std::string>& felder,
                              std::optional<int64_t> betrieb = std::nullopt);

}  // namespace kh::web
