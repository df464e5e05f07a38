#pragma once
// The audit export in the browser: started from the reports page either
// as a download in the request or as a background job whose progress the
// page polls; the missing invoice files of the period are made first. A
// finished archive stays a temporary file until it is downloaded once or
// expires after 30 minutes.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "httpd/http.h"

namespace kh::finance {
class AuditZipDatei;
}

namespace kh::web {

class Server;

void handleReportsAuditExport(Server& s, httpd::Request& r, httpd::Response& w);
// A GET of the export's address (an old bookmark): the reports page, whose
// form starts it.
void handleReportsAuditExportSeite(Server& s, httpd::Request& r, httpd::Response& w);
void handleReportsAuditExportStatus(Server& s, httpd::Request& r, httpd::Response& w);
void handleReportsAuditExportDownload(Server& s, httpd::Request& r, httpd::Response& w);

// Makes the missing PDF and e-invoice files of the final invoices and
// credit notes dated from von to bis, reporting progress (percent, text).
// Returns the number of files written; a file that cannot be made is logged
// and left out. Throws "Ausgangsrechnungen ermitteln: …" when the
// documents cannot be read.
int64_t rechnungsdateienNacherzeugen(Server& s, const std::string& von, const std::string& bis,
                                     const std::function<void(int, const std::string&)>& fortschritt);

// One background export.
struct auditExportJob {
  std::string ID;
  int64_t BenutzerID = 0;
  int Prozent = 0;
  std::string Schritt = "Vorbereitung";
  bool Fertig = false;
  std::string Fehler;
  std::shared_ptr<const finance::AuditZipDatei> Zip;
  std::string Dateiname;
  std::chrono::system_clock::time_point Erzeugt;
};

// The jobs of the process under one lock. Jobs older than 30 minutes are
// swept whenever a job is started, asked for or fetched; a swept job whose
// task still runs lives on with its task and is removed with it.
class auditExportRegistry {
 public:
  static auditExportRegistry& instanz();

  // A new job of the user, or the user's job that is still running (then
  // `neu` is false and no task must be started for it).
  struct Start {
    std::shared_ptr<auditExportJob> Job;
    bool Neu = false;
  };
  Start neu(int64_t benutzerID);
  // The user's job of that id, or none.
  std::shared_ptr<auditExportJob> hole(const std::string& id, int64_t benutzerID);
  void melde(auditExportJob& j, int prozent, const std::string& schritt);
  // A copy of the job's fields, read under the lock.
  auditExportJob stand(const auditExportJob& j);
  // Takes the finished archive of the user's job and removes the job; none
  // when the job is unknown, foreign, unfinished, failed or empty.
  std::shared_ptr<const finance::AuditZipDatei> abholen(const std::string& id, int64_t benutzerID,
                                                        std::string& dateiname);
  void fertig(auditExportJob& j, std::shared_ptr<const finance::AuditZipDatei> zip, const std::string& name);
  void gescheitert(auditExportJob& j, const std::string& fehler);

  // Counts the background tasks, so that the program can wait for them.
  void aufgabeBeginnt();
  void aufgabeEndet();
  // Blocks until no background task runs any more.
  void abwarten();
  // The number of jobs in the table (tests).
  size_t anzahl();
  // Tests: called by a job's task before the job counts as finished, so
  // that a test can keep it running while it starts again.
  void vorAbschlussSetzen(std::function<void()> f);

 private:
  void fegen();  // under mu_
  std::mutex mu_;
  std::condition_variable leer_;
  std::map<std::string, std::shared_ptr<auditExportJob>> jobs_;
  int laufend_ = 0;
  std::function<void()> vorAbschluss_;
};

// Waits for the audit exports still running (program shutdown).
void auditExportsAbwarten();

}  // namespace kh::web
