/*
 * Runs the automatic rental billing once: it hands the rental service a document repository and a
 * callback that completes a draft, then turns the result into log lines, an audit entry and a
 * report with a success flag.
 */
#include "web/miete/automatik.h"

#include <boost/json.hpp>
#include <exception>

#include "audit/audit.h"
#include "betriebe/belege/belege.h"
#include "common/error.h"
#include "common/log.h"
#include "common/uhr.h"
#include "miete/miete.h"
#include "web/belege/automatik_abschluss.h"
#include "web/server.h"

namespace kh::web {

std::pair<std::string, bool> MieteAutomatikLauf(Server& s) {
  if (!s.Miete) return {"=== Vermietung: automatische Abrechnung ===\nNicht verfügbar.\n", false};
  const auto docs = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  const miete::Abschluss abschluss = [&s](int64_t id, int64_t user) {
    return belegAutomatischAbschliessen(s, id, user, "Miet-Automatik");
  };
  miete::AutomatikErgebnis r;
  try {
    r = s.Miete->AutomatikLauf(docs, uhr::heuteISO(), abschluss);
  } catch (const LaeuftBereits&) {
    // another run bills: the caller says so as a skip
    throw;
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Vermietung: automatische Abrechnung: ") + e.what());
    return {"=== Vermietung: automatische Abrechnung ===\nFEHLER: " + std::string(e.what()) + "\n", false};
  }
  // Only notes containing "netto" are copied to the log.
  for (const auto& h : r.Hinweise)
    if (h.find("netto") != std::string::npos) log::line(log::kInfo, "[VERMIETUNG] " + h);
  // A run without drafts leaves no audit entry. The entry carries user id 0 and the automation's
  // name, and failing to write it only warns, because the drafts already exist by then.
  if (r.Entwuerfe > 0) {
    const boost::json::value neu = {{"invoices", r.Entwuerfe}, {"sent", r.Versendet}, {"errors", r.Fehler.size()}};
    if (auto fehler = audit::LogValues(s.DB, 0, "Miet-Automatik", "rental_auto_bill", "rental_contract", "", nullptr,
                                       nullptr, &neu))
      log::line(log::kWarnung, "Vermietung: Protokolleintrag der Automatik: " + *fehler);
  }
  return {r.Bericht(), r.Fehler.empty()};
}

}  // namespace kh::web
