/*
 * Builds the audit archive of a period and hands it to the browser, either inside the posting
 * request or through a detached thread. Both ways run through auditExportErzeugen, which reports
 * its progress as it goes. In the background case the thread and the status and download requests
 * meet in the registry's jobs, whose progress and result are written and read under one mutex. A
 * job moves from its start to finished or failed, and the download takes the archive and removes
 * the job. The thread is counted before it starts and counted off as its last act, so that
 * shutdown can wait for it.
 */
#include "web/auswertungen/audit_export.h"

#include <boost/json.hpp>
#include <thread>
#include <vector>

#include "betriebe/belege/kundenbelege.h"
#include "auth/crypto.h"
#include "auth/service.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/audit/audit.h"
#include "finance/ledger.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "web/anfrage.h"
#include "web/belege/ausgabe.h"
#include "web/betrieb_zugriff.h"
#include "web/buchhaltung/berichte.h"
#include "web/dateiname.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// Counted from the start of a job, not from its end: an export that ran 25 minutes leaves about 5
// minutes to fetch the archive.
constexpr auto kAuditAblauf = std::chrono::minutes(30);
constexpr const char* kNurUnbeschraenkt =
    "Der Prüfungsexport umfasst alle Betriebe und steht nur Benutzern ohne Betriebsbeschränkung zur Verfügung.";
constexpr const char* kAuftragFehlt = "Auftrag nicht gefunden oder abgelaufen";

// Gives 0 for a request without a user. The number is the owner under which the registry files a
// job and finds it again.
int64_t benutzerIDAus(const httpd::Request& r) {
  const auth::User* u = userFromContext(r);
  return u ? u->ID : 0;
}

void auditJSON(httpd::Response& w, int status, const boost::json::value& v) {
  std::string text;
  try {
    // The text is made before status and headers are written, so a failure here can still be
    // answered with a 500.
    text = httpd::encodeJSON(v);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Prüfungsexport: JSON-Antwort: ") + e.what());
    return httpd::httpError(w, "interner Fehler", 500);
  }
  w.header().set("Content-Type", "application/json; charset=UTF-8");
  w.header().set("Cache-Control", "no-store");
  w.writeHeader(status);
  w.write(text);
}

// The whole export: the missing invoice files first, then the archive.
finance::AuditExportResult auditExportErzeugen(Server& s, auditExportJob* job, const JahresZeitraum& z) {
  auto& reg = auditExportRegistry::instanz();
  // Without a job (the download inside the request) progress reports are dropped, so both ways
  // share this function.
  auto melde = [&](int p, const std::string& t) {
    if (job) reg.melde(*job, p, t);
  };
  melde(2, "Fehlende Rechnungsdateien werden ermittelt");
  // Must come before the archive, which is built with the files present by then. Its reports stay
  // between 5 and 78 percent, which fits between the 2 before and the 80 after.
  rechnungsdateienNacherzeugen(s, z.Von, z.Bis, melde);
  melde(80, "Archiv wird zusammengestellt");
  finance::AuditExportResult erg =
      finance::BuildAuditExport(s.DB, finance::BookingRepository(s.DB), s.UploadsDir, z.Jahr, z.MonatVon, z.MonatBis,
                                z.Von, z.Bis);
  melde(100, "Fertig");
  return erg;
}

}  // namespace

// ---- the registry -------------------------------------------------------------

auditExportRegistry& auditExportRegistry::instanz() {
  static auditExportRegistry r;
  return r;
}

void auditExportRegistry::fegen() {
  const auto grenze = uhr::jetzt() - kAuditAblauf;
  // erase returns the iterator after the removed entry; stepping on from the erased one would be
  // invalid. Callers hold mu_, which cannot be locked a second time here.
  for (auto it = jobs_.begin(); it != jobs_.end();) it = it->second->Erzeugt < grenze ? jobs_.erase(it) : std::next(it);
}

auditExportRegistry::Start auditExportRegistry::neu(int64_t benutzerID) {
  std::lock_guard lock(mu_);
  fegen();
  // One running export per user: a second start (a double click, a second
  // tab) follows the first instead of doubling minutes of work.
  for (const auto& [id, j] : jobs_)
    if (j->BenutzerID == benutzerID && !j->Fertig) return {j, false};
  auto j = std::make_shared<auditExportJob>();
  do {
    // Draws again if the id is already taken, as storing under it would replace another job.
    j->ID = hexLower(auth::randomBytes(16));
  } while (jobs_.count(j->ID));
  j->BenutzerID = benutzerID;
  j->Erzeugt = uhr::jetzt();
  jobs_[j->ID] = j;
  return {j, true};
}

// A foreign job is answered like an unknown one. The shared pointer keeps the job alive for the
// caller even if it is swept once the lock is released.
std::shared_ptr<auditExportJob> auditExportRegistry::hole(const std::string& id, int64_t benutzerID) {
  std::lock_guard lock(mu_);
  fegen();
  auto it = jobs_.find(id);
  if (it == jobs_.end() || it->second->BenutzerID != benutzerID) return nullptr;
  return it->second;
}

void auditExportRegistry::melde(auditExportJob& j, int prozent, const std::string& schritt) {
  std::lock_guard lock(mu_);
  j.Prozent = prozent;
  j.Schritt = schritt;
}

auditExportJob auditExportRegistry::stand(const auditExportJob& j) {
  std::lock_guard lock(mu_);
  return j;
}

std::shared_ptr<const finance::AuditZipDatei> auditExportRegistry::abholen(const std::string& id, int64_t benutzerID,
                                                                           std::string& dateiname) {
  std::lock_guard lock(mu_);
  fegen();
  auto it = jobs_.find(id);
  if (it == jobs_.end() || it->second->BenutzerID != benutzerID) return nullptr;
  auditExportJob& j = *it->second;
  if (!j.Fertig || !j.Fehler.empty() || !j.Zip) return nullptr;
  auto zip = std::move(j.Zip);
  // Read before the erase, which may destroy the job that j refers to.
  dateiname = j.Dateiname;
  jobs_.erase(it);
  return zip;
}

void auditExportRegistry::vorAbschlussSetzen(std::function<void()> f) {
  std::lock_guard lock(mu_);
  vorAbschluss_ = std::move(f);
}

void auditExportRegistry::fertig(auditExportJob& j, std::shared_ptr<const finance::AuditZipDatei> zip,
                                 const std::string& name) {
  std::function<void()> halt;
  {
    std::lock_guard lock(mu_);
    // Copied under the lock but called without it: the hook may start an export, and neu takes the
    // same mutex.
    halt = vorAbschluss_;
  }
  if (halt) halt();
  std::lock_guard lock(mu_);
  j.Zip = std::move(zip);
  j.Dateiname = name;
  j.Prozent = 100;
  j.Schritt = "Fertig";
  // Set in the same locked section as the archive and its name, so whoever sees the job finished
  // also finds both. Until then neu hands this job to a second start.
  j.Fertig = true;
}

// Percent and step stay where the export stopped. The job remains in the table until it is swept,
// so the status request can show the error, while abholen refuses it.
void auditExportRegistry::gescheitert(auditExportJob& j, const std::string& fehler) {
  std::lock_guard lock(mu_);
  j.Fehler = fehler;
  j.Fertig = true;
}

void auditExportRegistry::aufgabeBeginnt() {
  std::lock_guard lock(mu_);
  ++laufend_;
}

void auditExportRegistry::aufgabeEndet() {
  std::lock_guard lock(mu_);
  if (--laufend_ == 0) leer_.notify_all();
}

void auditExportRegistry::abwarten() {
  std::unique_lock lock(mu_);
  if (laufend_ > 0)
    log::line(log::kInfo, "Warte auf " + std::to_string(laufend_) + " laufende(n) Prüfungsexport(e)");
  // Waiting releases mu_, which the tasks need for their reports and for aufgabeEndet. The
  // condition is checked first, so with no task running this returns at once.
  leer_.wait(lock, [this] { return laufend_ == 0; });
}

size_t auditExportRegistry::anzahl() {
  std::lock_guard lock(mu_);
  return jobs_.size();
}

void auditExportsAbwarten() { auditExportRegistry::instanz().abwarten(); }

// ---- the invoice files ------------------------------------------------------------

int64_t rechnungsdateienNacherzeugen(Server& s, const std::string& von, const std::string& bis,
                                     const std::function<void(int, const std::string&)>& fortschritt) {
  struct offen {
    int64_t ID = 0;
    std::string Typ;
    bool OhnePDF = false, OhneXML = false;
  };
  std::vector<offen> liste;
  try {
    for (const auto& b : betriebe::RechnungenOhneDateien(s.DB, von, bis))
      liste.push_back({b.ID, b.Typ, b.OhnePDF, b.OhneXML});
  } catch (const std::exception&) {
    rethrowWrapped("Ausgangsrechnungen ermitteln");
  }
  if (liste.empty()) {
    fortschritt(78, "Alle Rechnungsdateien liegen bereits vor");
    return 0;
  }
  const int64_t n = int64_t(liste.size());
  int64_t geschrieben = 0;
  for (int64_t i = 0; i < n; ++i) {
    const offen& d = liste[size_t(i)];
    // Multiplied before dividing, since i / n alone would be 0 each time. With 10 documents the
    // first reports 5, the fifth 5 + 292 / 10 = 34 and the last 5 + 657 / 10 = 70; the result
    // stays below the closing 78.
    fortschritt(int(5 + i * 73 / n),
                "Rechnungsdateien werden erzeugt (" + std::to_string(i + 1) + " von " + std::to_string(n) + ")");
    if (d.OhnePDF) {
      try {
        ensureDocumentPDF(s, d.ID);
        // Reached only when the call did not throw. A document lacking both files can count twice.
        ++geschrieben;
      } catch (const std::exception& e) {
        // Without its PDF the document gets no XML attempt either; the
        // archive is built with the files that are there.
        log::line(log::kFehler, "Prüfungsexport: PDF zu Beleg " + std::to_string(d.ID) + ": " + e.what());
        continue;
      }
    }
    if (d.OhneXML) {
      try {
        ensureDocumentXRechnung(s, d.ID);
        ++geschrieben;
      } catch (const std::exception& e) {
        log::line(log::kFehler, "Prüfungsexport: E-Rechnung zu Beleg " + std::to_string(d.ID) + ": " + e.what());
      }
    }
  }
  fortschritt(78, std::to_string(geschrieben) + " Rechnungsdatei(en) erzeugt");
  return geschrieben;
}

// ---- the pages --------------------------------------------------------------------

void handleReportsAuditExportSeite(Server& s, httpd::Request& r, httpd::Response& w) {
  (void)s;
  // The message is stored for the page that the redirect leads to; 303 makes the browser load it
  // with GET.
  flash::Set(w, r, "info", "Der Prüfungs-Export wird hier auf der Berichtsseite gestartet: Zeitraum wählen und "
                           "„Prüfungs-Export“ wählen.");
  httpd::redirect(w, r, "/reports", 303);
}

void handleReportsAuditExport(Server& s, httpd::Request& r, httpd::Response& w) {
  if (allowedBetriebIDsForRequest(s, r).Restricted) return httpd::httpError(w, kNurUnbeschraenkt, 403);
  // The start writes invoice files and runs for minutes: only a form of
  // this site may ask for it, with the period in the posted form.
  if (!formularPruefen(s, w, r)) return;
  const JahresZeitraum z = jahresZeitraum(r.postForm);
  auto& reg = auditExportRegistry::instanz();

  // A script sending this header gets a job id as JSON to poll with; a plain form post falls
  // through and waits for the archive itself.
  if (r.header.get("X-Requested-With") == "fetch") {
    auto start = reg.neu(benutzerIDAus(r));
    if (start.Neu) {
      // Counted before the thread exists, so abwarten cannot miss a task that has been started but
      // has not run yet.
      reg.aufgabeBeginnt();
      try {
        // The thread outlives this request, so it holds its own reference to the job and a copy of
        // the period. The server is held by reference only and must outlive the thread, which is
        // what waiting at shutdown is for.
        std::thread([&s, job = start.Job, z]() mutable {
          auto& reg = auditExportRegistry::instanz();
          try {
            finance::AuditExportResult erg = auditExportErzeugen(s, job.get(), z);
            reg.fertig(*job, erg.Zip, erg.Filename);
          } catch (const std::exception& e) {
            log::line(log::kFehler, std::string("Prüfungsexport: ") + e.what());
            reg.gescheitert(*job, anzeigeText(e));
          }
          // A job swept meanwhile goes here with its archive, before the
          // task counts as ended.
          job.reset();
          reg.aufgabeEndet();
        }).detach();
      } catch (const std::exception& e) {
        reg.aufgabeEndet();
        // Marks the job as ended, otherwise the user's next start would be handed this one as
        // still running. The answer is still 200 with the id, and the page learns of the failure
        // from the status.
        reg.gescheitert(*start.Job, "Der Export konnte nicht gestartet werden.");
        log::line(log::kFehler, std::string("Prüfungsexport: Aufgabe nicht gestartet: ") + e.what());
      }
    }
    return auditJSON(w, 200, boost::json::object{{"id", start.Job->ID}});
  }

  finance::AuditExportResult erg;
  try {
    erg = auditExportErzeugen(s, nullptr, z);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Prüfungsexport: ") + e.what());
    return httpd::httpError(w, "Export fehlgeschlagen: " + anzeigeText(e), 500);
  }
  try {
    zipAusliefern(w, r, erg.Zip->Pfad(), erg.Filename);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Prüfungsexport ausliefern: ") + e.what());
    httpd::httpError(w, "interner Fehler", 500);
  }
}

void handleReportsAuditExportStatus(Server& s, httpd::Request& r, httpd::Response& w) {
  (void)s;
  auto& reg = auditExportRegistry::instanz();
  auto job = reg.hole(ersterWert(r, "id"), benutzerIDAus(r));
  if (!job) return auditJSON(w, 404, boost::json::object{{"fehler", kAuftragFehlt}});
  // Works on a copy, because the task may be changing the job while the answer is written.
  const auditExportJob j = reg.stand(*job);
  auditJSON(w, 200, boost::json::object{
                        {"prozent", j.Prozent}, {"schritt", j.Schritt}, {"fertig", j.Fertig}, {"fehler", j.Fehler}});
}

void handleReportsAuditExportDownload(Server& s, httpd::Request& r, httpd::Response& w) {
  (void)s;
  std::string name;
  // Taking the archive removes the job, so a second request with the same id gets the not-found
  // answer.
  auto zip = auditExportRegistry::instanz().abholen(ersterWert(r, "id"), benutzerIDAus(r), name);
  if (!zip) return nichtGefunden(w);
  try {
    // The file is open once this returns; it goes with the last reference.
    zipAusliefern(w, r, zip->Pfad(), name);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Prüfungsexport ausliefern: ") + e.what());
    httpd::httpError(w, "interner Fehler", 500);
  }
}

}  // namespace kh::web
