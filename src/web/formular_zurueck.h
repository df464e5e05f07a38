#pragma once
// A refused form keeps what was typed. A form post that a handler answers
// with an error message and a redirect to one of our pages leaves its
// fields with the session; when that page is shown next, the form that sent
// them gets them back, the fields the message names (or that are longer
// than their maxlength) carry the message beside them, and the form is
// marked so that the page script opens the tab or dialog it lies in.
// Handlers that show the form again themselves (status 200) need none of it.
#include <string>
#include <string_view>
#include <vector>

#include "httpd/http.h"

namespace kh::web {

class Server;

struct Formularrueckgabe {
  std::string aktion;                  // the decoded path the form was posted to
  httpd::Values werte;                 // the posted fields, without token and secrets
  std::vector<std::string> meldungen;  // the error messages of the answer
  bool meldungImFormular = true;       // without a marked field, the messages at the top of the form
};

// After a POST handler: keeps the form when the answer is a redirect to a
// local page with a new error message (one per session, for a few minutes,
// bounded in size). Page scripts and answers without an error keep nothing.
void formularMerken(Server& s, httpd::Request& r, httpd::Response& w);

// In render, for a GET page: the form kept for the session and this very
// page (path and query as the redirect named them) is put back into html;
// the kept form is gone afterwards, whether the page had it or not.
void formularEinsetzen(Server& s, const httpd::Request& r, std::string& html);

// In render, for the answer to a POST that shows a page with an error (the
// form again, drawn by its handler): the form that was posted keeps every
// value as typed, the fields the message names are marked, even where the
// handler drew a field from the stored record. The page shows the message
// itself.
void formularWiedergeben(const httpd::Request& r, const std::string& meldung, std::string& html);

// The rewriting: the post form of html whose action is g.aktion (the page's
// own path where it names none; among several, the one whose hidden fields
// agree most with the posted values) takes the posted values, fields named
// by a message ("Label: text") or longer than their maxlength are marked
// with it, and the form carries data-formular-zurueck; without a marked
// field the messages stand at the top of the form. False when html has no
// such form.
bool formularFuellen(std::string& html, std::string_view seitenPfad, const Formularrueckgabe& g);

}  // namespace kh::web
