#pragma once
// The parts of the GLS adapter that the tests and the Hermes adapter use.
#include <chrono>
#include <memory>
#include <string>

#include "shipping/adapter.h"

namespace kh::shipping {

std::unique_ptr<Adapter> NewGLSAdapter(const Connection& c, const Credentials& cr, const Settings& s);
// The carrier's error text of a JSON answer, else "Anfrage abgelehnt: " and the start of the body.
std::string jsonErrorText(const std::string& body);
std::string glsShipmentJSON(const LabelRequest& r, const std::string& contactID);
// Empties the process-wide token cache of the OAuth carriers (for tests).
void TokenCachesLeeren();

// The process-wide token cache of GLS and Hermes, each under keys of its
// own; the lock is held only inside these calls, never during a request.
std::string oauthTokenLesen(const std::string& key);  // empty when none or expired
void oauthTokenSpeichern(const std::string& key, const std::string& token,
                         std::chrono::system_clock::time_point expires);
// A text as one path segment, percent-encoded ("A/B" → "A%2FB").
std::string pfadSegment(const std::string& s);

}  // namespace kh::shipping
