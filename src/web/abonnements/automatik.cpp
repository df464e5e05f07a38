/*
 * Runs the automatic subscription billing with the server's own document output and gathers what a
 * subscription's page shows about it. The job hands document creation, mandate lookup and the
 * finalising step to RunAutomatik and turns the outcome into a report with a success flag. The
 * view starts from AutomatikStand and adds customer, mandate, scheduler and user details; lookups
 * wrapped in a try block log their failure and leave defaults, so the rest is still filled.
 */
#include "web/abonnements/automatik.h"

#include <exception>

#include "users/suchtreffer.h"
#include "betriebe/belege/belege.h"
#include "betriebe/kunden/kunden.h"
#include "common/error.h"
#include "common/log.h"
#include "common/uhr.h"
#include "scheduler/scheduler.h"
#include "settings/settings.h"
#include "web/belege/automatik_abschluss.h"
#include "web/belege/belegmail.h"
#include "web/server.h"

namespace kh::web {

std::pair<std::string, bool> AboAutomatikLauf(Server& s) {
  const auto docs = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  const subscriptions::DocumentCreatorAdapter dc(docs);
  const subscriptions::MandateResolverAdapter mr(s.DB);
  const subscriptions::Abschluss abschluss = [&s](int64_t id, int64_t user) {
    return belegAutomatischAbschliessen(s, id, user, "Abo-Automatik");
  };
  // The setup above lies outside this try, so its exceptions reach the caller instead of becoming
  // a failure report.
  try {
    const subscriptions::AutomatikErgebnis r = subscriptions::RunAutomatik(s.DB, dc, mr, abschluss, uhr::heuteISO());
    return {r.Bericht(), r.Fehler.empty()};
  } catch (const LaeuftBereits&) {
    // another run bills: the caller says so as a skip
    throw;
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Automatische Abo-Abrechnung: ") + e.what());
    return {"=== Automatische Abo-Abrechnung ===\nFEHLER: " + anzeigeText(e) + "\n", false};
  }
}

AboAutomatikAnsicht aboAutomatikAnsicht(Server& s, const subscriptions::Subscription& a) {
  AboAutomatikAnsicht v;
  // Read once, so the state and the next run below refer to the same day even across midnight.
  const std::string heute = uhr::heuteISO();
  try {
    // Assigns only the inherited part; the view's own fields are filled below.
    static_cast<subscriptions::AutomatikInfo&>(v) = subscriptions::AutomatikStand(s.DB, a.ID, heute);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Abo " + a.SubscriptionNumber + ": Stand der Automatik: " + e.what());
    v = AboAutomatikAnsicht{};
  }
  try {
    v.KundeEmail =
        preferredCustomerEmail(s.Customers->GetOhneZaehler(a.CustomerID, betriebe::BetriebFreigabe::Nur({a.BetriebID})), "billing");
  } catch (const std::exception& e) {
    if (errorKind(e) != ErrorKind::NotFound)
      log::line(log::kWarnung, "Abo " + a.SubscriptionNumber + ": Kunde laden: " + e.what());
  }
  v.Lastschrift = a.PaymentMethod == "direct_debit";
  if (v.Lastschrift) {
    try {
      // False can mean no mandate, a failed lookup or, without direct debit, no check at all.
      v.MandatOK = subscriptions::MandateResolverAdapter(s.DB).ResolveMandateID(a.CustomerID, a.BetriebID, 0).has_value();
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Abo " + a.SubscriptionNumber + ": Mandat suchen: " + e.what());
    }
  }
  v.Zeitplaner = settings::Get(s.DB, "scheduler_enabled", "0") == "1";
  v.Uhrzeit = scheduler::AboUhrzeit(s.DB);
  if (a.AutoBillingBy && *a.AutoBillingBy > 0) {
    try {
      if (auto name = users::BenutzerAnzeigename(s.DB, *a.AutoBillingBy)) v.AutomatikVon = *name;
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Abo " + a.SubscriptionNumber + ": Benutzer der Automatik: " + e.what());
    }
  }
  // ISO dates compare correctly as text. An overdue 2024-03-01 seen on 2024-03-10 gives
  // 2024-03-10, a future date stays, and no due date leaves the field empty.
  if (!v.NaechsteFaelligkeit.empty()) v.NaechsterLaufAm = v.NaechsteFaelligkeit < heute ? heute : v.NaechsteFaelligkeit;
  return v;
}

}  // namespace kh::web
