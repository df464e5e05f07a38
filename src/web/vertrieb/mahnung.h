#pragma once
// The dunning pages of a business: one dunning (proposal, creation, page,
// letter, deletion), its e-mail, the overview of overdue invoices with the
// history, and the batch actions over several invoices or dunnings.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "betriebe/mahnwesen/dunning.h"
#include "betriebe/mahnwesen/mahnverlauf.h"
#include "httpd/http.h"

namespace kh::auth {
struct User;
}
namespace kh::betriebe {
struct Betrieb;
}

namespace kh::web {

class Server;

// ---- one dunning ----
void handleDunningPreview(Server& s, httpd::Request& r, httpd::Response& w);
void handleDunningCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleDunningView(Server& s, httpd::Request& r, httpd::Response& w);
void handleDunningPdf(Server& s, httpd::Request& r, httpd::Response& w);
void handleDunningDelete(Server& s, httpd::Request& r, httpd::Response& w);

// The PDF signing step every dunning letter passes (unchanged while
// signing is switched off).
std::function<std::string(std::string)> mahnSignatur(Server& s);
// The letter of a dunning addressed to the invoice's recipient (else the
// dunning's customer). Without `neu` a stored letter is returned as stored.
// Throws kh::Error.
std::string mahnungPDF(Server& s, const betriebe::Dunning& d, const betriebe::Betrieb& b, bool neu,
                       const std::function<std::string(std::string)>& signieren);
// Content-Disposition with the file name in quotation marks.
std::string mahnDisposition(std::string_view art, const std::string& name);
// The name the browser opens the letter under: the number as it stands, or
// "mahnung", and ".pdf".
std::string mahnungDateiname(const betriebe::Dunning& d);

// ---- e-mail ----
void handleDunningEmailForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleDunningEmailSend(Server& s, httpd::Request& r, httpd::Response& w);
// Subject and body of the dunning mail from the business's templates.
std::pair<std::string, std::string> mahnungMailVorschlag(Server& s, const betriebe::Dunning& d,
                                                         const betriebe::Betrieb& b, const auth::User* u);
// Sends the dunning mail with the letter and the invoice; the error text,
// empty on success. Does not mark the dunning as sent. `rechnungDabei`
// (when given) tells whether the invoice went with it.
std::string mahnungMailSenden(Server& s, const betriebe::Dunning& d, const std::string& an,
                              const std::string& betreff, const std::string& text, bool* rechnungDabei = nullptr);
// Marks a mailed dunning as sent; the text of the warning when the mark
// could not be stored (the mail has gone out all the same), else empty.
std::string mahnungVersandVermerken(Server& s, const betriebe::Dunning& d);
// The attachment name of the letter: "zahlungserinnerung_" (level 1) or
// "mahnung_", the cleaned number, ".pdf".
std::string mahnungAnhangName(const betriebe::Dunning& d);

// ---- overview ----
void handleDunningsList(Server& s, httpd::Request& r, httpd::Response& w);

// The history of a business, newest first, at most kVerlaufZeilen rows,
// filtered in SQL: only the ids of `neu` (when given, at most
// kNeuHoechstens), the level (`stufe` above 0), "offen" or "versendet",
// and a lower-case search text found in number, invoice number and
// customer; `alle` counts every dunning of the business.
inline constexpr int64_t kVerlaufZeilen = 500;
inline constexpr size_t kNeuHoechstens = 500;
struct mahnVerlauf {
  std::vector<betriebe::Dunning> zeilen;
  int64_t alle = 0;
};
mahnVerlauf mahnVerlaufLaden(const db::DB& db, int64_t betriebID, const std::vector<int64_t>& neu, int64_t stufe,
                             const std::string& versand, const std::string& suche);

// ---- batch actions ----
void handleDunningBatchCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleDunningBatchPrint(Server& s, httpd::Request& r, httpd::Response& w);
void handleDunningBatchEmail(Server& s, httpd::Request& r, httpd::Response& w);
void handleDunningBatchSent(Server& s, httpd::Request& r, httpd::Response& w);
void handleDunningMarkSent(Server& s, httpd::Request& r, httpd::Response& w);

std::string idListe(const std::vector<int64_t>& ids);
// The form field `zurueck` when it is an address of the dunning pages,
// else the history.
std::string mahnVerlaufZurueck(httpd::Request& r);
std::string mahnmailMeldung(int64_t gesendet, const std::vector<std::string>& fehler);
}  // namespace kh::web
