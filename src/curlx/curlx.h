#pragma once
// Shared pieces of the program's libcurl clients, kept free of curl's own
// header so that including this costs nothing.

typedef void CURL;  // the same declaration as curl's own header

namespace kh::curlx {

// The calling thread's handle, reset for a new request, or nullptr when
// libcurl cannot make one. Keeping one per thread sets up curl's machinery
// (its wake-up pipe among it) once per thread instead of once per request,
// and lets a caller that allows it reuse a connection. A forked child never
// touches its parent's handle: it makes one of its own.
CURL* Griff();

// The rule for the sockets of one transfer: unless inside addresses are
// allowed, a socket to the own network is not opened and the refusal noted.
struct Innenregel {
  bool innenErlaubt = false;
  bool innenAbgelehnt = false;
};

// Checks every socket the handle opens (FTP data connections too) under
// the rule, which must outlive the transfer. A name that resolves into the
// own network at connect time, or a passive-mode answer pointing there,
// then gains nothing.
void InnenadressenPruefen(CURL* c, Innenregel* regel);

}  // namespace kh::curlx
