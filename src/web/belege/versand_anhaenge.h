#pragma once
// Automatic mail attachments: the rule pages (list, editor, switch,
// delete, download, sending log) and the functions through which every
// document mail picks the matching rules and appends their files within the
// mail size limit.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "betriebe/ausgabe/versandanhaenge.h"
#include "httpd/http.h"
#include "mail/mime.h"

namespace kh::betriebe {
struct Document;
struct Customer;
}  // namespace kh::betriebe

namespace kh::web {

class Server;

// All attachments of one mail together at most 15 MiB.
inline constexpr int64_t kMailAnhaengeMaxBytes = 15 * 1024 * 1024;

// What the rules added to one mail.
struct versandAnhangsPaket {
  std::vector<betriebe::VersandAnhangRegel> Regeln;  // whose file was attached, in order
  std::vector<std::string> Texte;                    // their accompanying texts, trimmed
  std::vector<std::string> Hinweise;                 // files left out

  // The text without trailing blanks and line breaks, "\n\n" and each
  // accompanying text, in order.
  std::string mitTexten(std::string text) const;
};

// The rules that go along with a mail of d in the format; none for a pure
// XRechnung, without repository or document, and on any failure (logged).
std::vector<betriebe::VersandAnhangRegel> versandAnhaengePassend(Server& s, const betriebe::Document* d,
                                                                 const betriebe::Customer* kunde,
                                                                 const std::string& format);
// Appends the files of the rules (those in gewaehlt; all when null) while
// the total stays within 15 MiB; unreadable and oversized files become
// hints. Returns the extended list.
std::vector<mail::Attachment> versandAnhaengeAnfuegen(Server& s, const std::vector<betriebe::VersandAnhangRegel>& regeln,
                                                      const std::set<int64_t>* gewaehlt,
                                                      std::vector<mail::Attachment> anhaenge,
                                                      versandAnhangsPaket& paket);
// After a dispatch: one log row per attached rule.
void versandAnhaengeVermerken(Server& s, const versandAnhangsPaket& paket, const betriebe::Document& d,
                              int64_t kundeID, const std::string& empfaenger);

// Whether the user of the request may change a rule of that business (0:
// all businesses).
bool versandAnhangDarf(Server& s, const httpd::Request& r, int64_t betriebID);

void handleVersandAnhaenge(Server& s, httpd::Request& r, httpd::Response& w);
void handleVersandAnhangSpeichern(Server& s, httpd::Request& r, httpd::Response& w);
void handleVersandAnhangUmschalten(Server& s, httpd::Request& r, httpd::Response& w);
void handleVersandAnhangLoeschen(Server& s, httpd::Request& r, httpd::Response& w);
void handleVersandAnhangDatei(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
