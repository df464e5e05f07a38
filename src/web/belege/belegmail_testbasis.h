#pragma once
// Tests only: the document base with multipart uploads, for the tests of
// send formats, attachments and document mails.
#include <map>
#include <string>

#include "web/belege/beleg_testbasis.h"

namespace kh::web::belegmailtest {

using testbasis::Antwort;
using testbasis::Browser;

// A multipart body of fields and files and its Content-Type.
struct Multipart {
  std::string grenze = "----khGrenze7MA4YWxkTrZu0gW";
  std::string body;
  Multipart& feld(const std::string& name, const std::string& wert) {
    body += "--" + grenze + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + wert + "\r\n";
    return *this;
  }
  Multipart& datei(const std::string& name, const std::string& dateiname, const std::string& inhalt) {
    body += "--" + grenze + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + dateiname +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + inhalt + "\r\n";
    return *this;
  }
  std::string ende() const { return body + "--" + grenze + "--\r\n"; }
  std::map<std::string, std::string> kopf() const {
    return {{"Content-Type", "multipart/form-data; boundary=" + grenze}};
  }
};

inline Antwort multipartSenden(Browser& b, const std::string& ziel, Multipart m) {
  if (!b.cookies.count(auth::kCSRFCookie)) b.get("/login");
  m.feld("csrf_token", b.cookies[auth::kCSRFCookie]);
  return b.anfrage("POST", ziel, m.ende(), m.kopf());
}

}  // namespace kh::web::belegmailtest
