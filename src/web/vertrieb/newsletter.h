#pragma once
// Newsletter pages: the campaign list, the editor and record page, saving
// with test mail and start of the sending, the live recipient count,
// copying and deleting; the campaign files and the sending account; the
// message of one recipient, the preview and the background sending.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "httpd/http.h"
#include "newsletter/newsletter.h"

namespace kh::web {

class Server;

void handleNewsletterListe(Server& s, httpd::Request& r, httpd::Response& w);
void handleNewsletterNeu(Server& s, httpd::Request& r, httpd::Response& w);
void handleNewsletterSeite(Server& s, httpd::Request& r, httpd::Response& w);
void handleNewsletterSpeichern(Server& s, httpd::Request& r, httpd::Response& w);
void handleNewsletterEmpfaenger(Server& s, httpd::Request& r, httpd::Response& w);
void handleNewsletterKopieren(Server& s, httpd::Request& r, httpd::Response& w);
void handleNewsletterLoeschen(Server& s, httpd::Request& r, httpd::Response& w);
void handleNewsletterDateiHochladen(Server& s, httpd::Request& r, httpd::Response& w);
void handleNewsletterDatei(Server& s, httpd::Request& r, httpd::Response& w);
void handleNewsletterDateiLoeschen(Server& s, httpd::Request& r, httpd::Response& w);
void handleNewsletterEinstellungen(Server& s, httpd::Request& r, httpd::Response& w);
void handleNewsletterEinstellungenSpeichern(Server& s, httpd::Request& r, httpd::Response& w);
void handleNewsletterVorschau(Server& s, httpd::Request& r, httpd::Response& w);
void handleNewsletterFortsetzen(Server& s, httpd::Request& r, httpd::Response& w);

// The campaign of the path parameter "id" when the user may act on its
// business; otherwise answers (404, 403) and gives nothing.
std::optional<newsletter::Kampagne> nlKampagne(Server& s, httpd::Response& w, httpd::Request& r);
// Parses the form (multipart with the given in-memory limit, 0: default)
// and checks the CSRF token; answers and gives false on failure.
bool nlPost(Server& s, httpd::Response& w, httpd::Request& r, int64_t limit);
newsletter::Filter nlFilterAusFormular(httpd::Request& r);
// The customer's newsletter opt-out, for the customer forms.
void nlKundeOptout(Server& s, int64_t kundeID, bool widerspruch);

// The folder of a campaign's files below the uploads directory.
std::filesystem::path nlVerzeichnis(const std::string& uploadsDir, int64_t kampagneID);

// Subject, HTML document and plain text of a campaign for one customer;
// bildURL gives the address of an image file id, empty: no such image.
struct NlInhalt {
  std::string Betreff, HTML, Text;
};
NlInhalt nlInhalt(std::string_view betreff, std::string_view text, std::string_view betrieb,
                  const std::function<std::string(int64_t)>& bildURL, const newsletter::Kunde& k);

// The message of a campaign for one customer, with its inline images and
// attachments read from the campaign folder. Throws kh::Error.
newsletter::Nachricht nlNachricht(const db::DB& db, const std::string& uploadsDir, const newsletter::Kampagne& k,
                                  const newsletter::Kunde& kunde);
// Whether this server sends the campaign right now.
bool nlLaeuft(int64_t kampagneID);
// Starts the background sending of the campaign unless it runs already.
void nlVersandStarten(Server& s, int64_t kampagneID);
// One run over the pending recipients; throws when it was interrupted.
void nlVersenden(const db::DB& db, const std::string& uploadsDir, int64_t kampagneID);

}  // namespace kh::web
