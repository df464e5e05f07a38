#pragma once
// The automatic subscription billing as the web server runs it: the job
// with the server's document output, mail and SEPA queue, and the state of
// one subscription's automation for its page.
#include <string>
#include <utility>

#include "subscriptions/subscriptions.h"

namespace kh::web {

class Server;

// The job "subscription_auto": the report and whether the run recorded no
// failure (notices do not count).
std::pair<std::string, bool> AboAutomatikLauf(Server& s);

// The box "Automatische Abrechnung" of the subscription page.
struct AboAutomatikAnsicht : subscriptions::AutomatikInfo {
  std::string KundeEmail;
  bool Lastschrift = false, MandatOK = false, Zeitplaner = false;
  std::string Uhrzeit, AutomatikVon, NaechsterLaufAm;
};
AboAutomatikAnsicht aboAutomatikAnsicht(Server& s, const subscriptions::Subscription& a);

}  // namespace kh::web
