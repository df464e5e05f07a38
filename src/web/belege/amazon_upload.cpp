/*
 * Decides whether a document takes part in the Amazon upload, prepares the box on its page and
 * runs the upload on request. The page and the handler both ask amzStandLesen, so they agree on
 * which documents qualify. The handler starts amazonUploadLauf on its own thread, and that run
 * calls back into AmazonRechnungsPDF for the bytes to send. The outcome reaches the user as a
 * flash message after a redirect to the box.
 */
#include "web/belege/amazon_upload.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "audit/audit.h"
#include "betriebe/belege/beleg_bezuege.h"
#include "betriebe/belege/belege.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "shop/adapter.h"
#include "shop/connection.h"
#include "shop/rechnungsupload.h"
#include "uploadpath/uploadpath.h"
#include "web/anfrage.h"
#include "web/belege/ausgabe.h"
#include "web/belege/beleg_gemeinsam.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

namespace fs = std::filesystem;

// The file below the uploads folder, or "" when it cannot be read or is empty.
std::string amzDateiLesen(Server& s, const std::string& gespeichert) {
  // Both sides of the comparison below are made canonical, so symbolic links and ".." are resolved
  // before the folders are compared.
  const fs::path dir = fs::weakly_canonical(fs::path(s.UploadsDir));
  const fs::path p = uploadpath::Resolve(dir, gespeichert);
  const fs::path rel = fs::weakly_canonical(p).lexically_relative(dir);
  // With the folder /u, the file /u/a/b.pdf gives "a/b.pdf" and passes, while /x/b.pdf gives
  // "../x/b.pdf" and is refused. An empty result means that no relative path exists.
  if (rel.empty() || *rel.begin() == "..") throw Invalid("ungültiger Ablagepfad");
  std::ifstream in(p, std::ios::binary);
  if (!in) return "";
  std::stringstream b;
  b << in.rdbuf();
  return b.str();
}

// What the box and the handler both need to know about the order and its uploads. The first entry
// of Uploads is treated as the latest one.
struct amzStand {
  int64_t ConnectionID = 0;
  std::string Name, OrderID;
  bool UploadAktiv = false, Gutschrift = false;
  std::vector<shop::RechnungsUpload> Uploads;
};

std::optional<amzStand> amzStandLesen(Server& s, int64_t id, const std::string& typ, bool locked) {
  // Drafts and other document types are turned away before any query. Database errors are not
  // caught here: the page hides its box on them, the handler reports them.
  if (!locked || (typ != "invoice" && typ != "credit_note")) return std::nullopt;
  const auto z = shop::AmazonBestellungZumBeleg(s.DB, id, typ == "credit_note");
  if (!z) return std::nullopt;
  amzStand st;
  st.ConnectionID = z->ConnectionID;
  st.Name = z->ConnectionName;
  st.OrderID = z->OrderID;
  st.UploadAktiv = z->UploadAktiv;
  st.Gutschrift = typ == "credit_note";
  st.Uploads = shop::RechnungsUploads(s.DB, 0, id, 5);
  return st;
}

shop::UploadErgebnis amazonUploadLauf(Server& s, const shop::Connection& c, const std::vector<int64_t>& docs) {
  shop::Repository repo(s.DB, s.EncryptionKey);
  std::unique_ptr<shop::Adapter> a = shop::BuildAdapter(repo, c);
  // A missing adapter becomes an entry in Fehler rather than an exception, so the handler reports
  // it like any other failed upload.
  if (!a) {
    shop::UploadErgebnis e;
    e.Fehler.push_back("Amazon-Anbindung nicht verfügbar");
    return e;
  }
  return shop::RechnungenAnAmazon(s.DB, *a, c, [&s](int64_t id) { return AmazonRechnungsPDF(s, id); }, docs);
}

}  // namespace

// Prefers the stored file so that repeated calls send the same bytes; a new rendering happens only
// when no path is stored or its file yields nothing.
std::string AmazonRechnungsPDF(Server& s, int64_t id) {
  const auto z = betriebe::BelegPdfAblageLesen(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), id);
  if (!z) throw NotFound("Beleg nicht gefunden");
  if (!z->Gesperrt) throw Invalid("der Beleg ist nicht finalisiert");
  if (const std::string pfad = trim(z->Pfad); !pfad.empty()) {
    std::string bytes;
    try {
      bytes = amzDateiLesen(s, pfad);
    } catch (const Invalid&) {
      // A path refused by the folder check ends the call. Invalid is a std::exception too, so
      // without this earlier handler it would only be logged and the PDF rendered anew.
      throw;
    } catch (const std::exception& e) {
      // A stored file that cannot be read is rendered again below.
      log::line(log::kWarnung, "Beleg " + std::to_string(id) + ": gespeichertes PDF nicht lesbar: " + e.what());
    }
    // Empty bytes stand for a missing file, an empty file or the read failure logged above; all
    // three lead to the rendering below.
    if (!bytes.empty()) return bytes;
  }
  const std::string neu = amzDateiLesen(s, ensureDocumentPDF(s, id));
  // Right after rendering there is nothing left to fall back on, and returning "" would pass an
  // empty PDF to the upload.
  if (neu.empty()) throw Error("das PDF des Belegs konnte nicht gelesen werden");
  return neu;
}

std::optional<tmpl::Map> amazonBelegStand(Server& s, int64_t id, const std::string& typ, bool locked) {
  std::optional<amzStand> st;
  try {
    st = amzStandLesen(s, id, typ, locked);
  } catch (const std::exception& e) {
    // The box is an extra on the invoice page, so a failed read hides it and the page can still be
    // shown.
    log::line(log::kFehler, "Belegseite " + std::to_string(id) + ": Amazon-Übertragungen lesen: " + e.what());
    return std::nullopt;
  }
  if (!st) return std::nullopt;
  tmpl::List uploads;
  for (const auto& u : st->Uploads)
    uploads.push_back(tmpl::Map{{"ID", u.ID},
                                {"Status", u.Status},
                                {"StatusText", u.StatusText()},
                                {"FeedID", u.FeedID},
                                {"TransactionID", u.TransactionID},
                                {"Message", u.Message},
                                {"Attempts", u.Attempts},
                                {"SubmittedAt", u.SubmittedAt},
                                {"DoneAt", u.DoneAt}});
  const std::string letzter = st->Uploads.empty() ? "" : st->Uploads.front().Status;
  // Offers the form when nothing was sent yet or the latest upload failed, waits or is queued. In
  // any other state, such as while Amazon is checking, there is no button.
  const bool erneut = letzter.empty() || letzter == "error" || letzter == "waiting" || letzter == "queued";
  tmpl::Map m{{"ConnectionID", st->ConnectionID},
              {"ConnectionName", st->Name},
              {"OrderID", st->OrderID},
              {"UploadAktiv", st->UploadAktiv},
              {"Gutschrift", st->Gutschrift},
              {"Uploads", std::move(uploads)},
              {"Formular", erneut},
              {"Knopf", letzter == "error" ? "Erneut an Amazon übertragen" : "Jetzt an Amazon übertragen"},
              {"TransaktionVorgabe", st->Uploads.empty() ? "" : st->Uploads.front().TransactionID}};
  return m;
}

// Checks the document, the connection and the earlier upload in turn, and each failure ends with
// its own message before anything is sent.
void handleAmazonRechnungUpload(Server& s, httpd::Request& r, httpd::Response& w) {
  auto beleg = belegAusPfad(s, r, w, true);
  if (!beleg) return;
  const betriebe::Document& d = *beleg;
  const std::string ziel = "/betriebe/invoices/" + std::to_string(d.ID) + "#amazon-upload";
  auto melden = [&](const char* art, const std::string& text) {
    flash::Set(w, r, art, text);
    httpd::redirect(w, r, ziel, 303);
  };
  std::optional<amzStand> st;
  try {
    st = amzStandLesen(s, d.ID, d.DocumentType, d.IsLocked);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Amazon-Übertragung von Beleg " + std::to_string(d.ID) + ": " + e.what());
    melden("danger", "Übertragung an Amazon fehlgeschlagen: der Stand konnte nicht gelesen werden.");
    return;
  }
  if (!st) {
    melden("warning", "Der Beleg gehört zu keiner Amazon-Bestellung oder ist nicht finalisiert.");
    return;
  }
  shop::Connection c;
  try {
    c = shop::Repository(s.DB, s.EncryptionKey).Get(st->ConnectionID);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Amazon-Verbindung laden: ") + e.what());
    // A connection that cannot be loaded is shown to the user as inactive; the real cause is only
    // in the log.
    melden("warning", "Die Amazon-Verbindung ist nicht aktiv.");
    return;
  }
  if (!c.IsActive) {
    melden("warning", "Die Amazon-Verbindung ist nicht aktiv.");
    return;
  }
  const std::string transaktion = trim(ersterWert(r.form, "transaction_id"));
  if (!st->Uploads.empty()) {
    try {
      // An existing upload has to be released for another try first. If that is refused, for
      // instance because the invoice was already transmitted, the reason is shown and no run
      // starts.
      shop::UploadErneut(s.DB, st->Uploads.front().ID, transaktion);
    } catch (const std::exception& e) {
      melden("warning", e.what());
      return;
    }
  }
  // The run may wait for Amazon and its pauses: on a task of its own, with
  // room for its result even when the page stops waiting.
  auto ergebnis = std::make_shared<std::promise<shop::UploadErgebnis>>();
  std::future<shop::UploadErgebnis> f = ergebnis->get_future();
  // Copies the connection, the promise pointer and the id, because the handler may return while
  // the run goes on. The server is held by reference and has to outlive the thread.
  std::thread([&s, c, ergebnis, id = d.ID] {
    try {
      ergebnis->set_value(amazonUploadLauf(s, c, {id}));
    } catch (...) {
      // An exception leaving the thread function would end the whole process; stored here, it is
      // thrown again by f.get().
      ergebnis->set_exception(std::current_exception());
    }
  }).detach();
  // A future taken from a promise does not block when destroyed, so returning here really leaves
  // the run behind.
  if (f.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
    melden("info", "Die Übertragung an Amazon läuft im Hintergrund weiter.");
    return;
  }
  shop::UploadErgebnis e;
  try {
    e = f.get();
    // On a credit note's first upload there was no record to attach the transaction number to. If
    // the run left exactly one, waiting for that number, it is added now and the upload is run
    // again.
    if (st->Uploads.empty() && st->Gutschrift && !transaktion.empty()) {
      auto neu = shop::RechnungsUploads(s.DB, 0, d.ID, 5);
      if (neu.size() == 1 && neu.front().Status == "waiting") {
        shop::UploadErneut(s.DB, neu.front().ID, transaktion);
        e = amazonUploadLauf(s, c, {d.ID});
      }
    }
  } catch (const std::exception& ex) {
    melden("danger", std::string("Übertragung an Amazon fehlgeschlagen: ") + ex.what());
    return;
  }
  const auth::User* u = userFromContext(r);
  if (auto fehler = audit::Log(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "amazon_invoice_upload", "document",
                               std::to_string(d.ID), &r))
    log::line(log::kFehler, "Protokoll der Amazon-Übertragung von Beleg " + std::to_string(d.ID) + ": " + *fehler);
  if (e.Uebertragen > 0) {
    melden("success", "An Amazon übertragen – Amazon prüft die Rechnung; das Ergebnis erscheint nach dem nächsten Abgleich.");
    return;
  }
  if (!e.Fehler.empty()) {
    melden("danger", "Übertragung an Amazon fehlgeschlagen: " + join(e.Fehler, "; "));
    return;
  }
  // Read again because st dates from before the run.
  auto neu = shop::RechnungsUploads(s.DB, 0, d.ID, 1);
  if (!neu.empty() && neu.front().Status == "waiting") {
    melden("warning", "Für die Gutschrift fehlt die Transaktionsnummer der Erstattung.");
    return;
  }
  melden("info", "Nichts zu übertragen.");
}

}  // namespace kh::web
