/*
 * Handles the receipts attached to bookings: upload, download, deletion, paper numbers and the
 * searchable list. The handlers that change something share one sequence: load the record, let the
 * receipt repository do the work, write the audit entry, set a flash message and redirect with
 * 303. The audit entry follows the change, so a failed operation is not logged as done. Downloads
 * take another path, because the stored file path is checked twice before anything is sent.
 */
#include "web/buchhaltung/buchungsbelege.h"

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "audit/audit.h"
#include "auth/service.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/accounts.h"
#include "finance/belege.h"
#include "finance/kostenstellen.h"
#include "finance/ledger.h"
#include "flash/flash.h"
#include "httpd/files.h"
#include "httpd/helpers.h"
#include "schema/spalten.h"
#include "uploadpath/uploadpath.h"
#include "web/anfrage.h"
#include "web/auswahl.h"
#include "web/betrieb_zugriff.h"
#include "web/buchhaltung/journal.h"
#include "web/pagination.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// The filter hands the repository a page number but no size. The page count computed for the list
// is right only while the repository cuts pages of the same length.
constexpr int64_t kBelegeJeSeite = 50;

// An empty optional becomes an empty template value, not 0 or "", so the page can tell "not set"
// from a real value.
template <class T>
tmpl::Value optionalWert(const std::optional<T>& o) {
  return o ? tmpl::Value(*o) : tmpl::Value();
}

// alt is the state before and neu the state after; a null pointer stands for a side that does not
// exist, as with an upload (no alt) or a deletion (no neu). Without a user in the request the
// entry gets id 0 and an empty name.
void belegProtokoll(Server& s, httpd::Request& r, const std::string& aktion, const std::string& art,
                    const std::string& id, const boost::json::value* alt, const boost::json::value* neu) {
  const auth::User* u = userFromContext(r);
  audit::LogValues(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", aktion, art, id, &r, alt, neu);
}

// The stored text climbs above the uploads folder ("uploads/../../x", an
// absolute path): such a record was not written by this program.
bool fuehrtHinaus(std::string_view gespeichert) {
  // An empty path counts as leading outside too, since it names no file.
  if (gespeichert.empty() || gespeichert.front() == '/' || gespeichert.front() == '\\') return true;
  // Depth below the start folder. "a/../b" goes 1, 0, 1 and stays inside; "a/../../x" goes 1, 0,
  // -1 and is caught at the second "..", even though a later part would raise the depth again.
  int tiefe = 0;
  size_t start = 0;
  while (start <= gespeichert.size()) {
    size_t ende = gespeichert.find_first_of("/\\", start);
    // Needed for the loop to end: npos + 1 wraps to 0 and would start over. With the size instead,
    // start ends up one past it.
    if (ende == std::string_view::npos) ende = gespeichert.size();
    const std::string_view teil = gespeichert.substr(start, ende - start);
    if (teil == "..") {
      if (--tiefe < 0) return true;
    } else if (!teil.empty() && teil != ".") {
      // Empty parts from doubled slashes and "." do not count. Otherwise "a//../../x" would seem
      // to stay inside.
      ++tiefe;
    }
    start = ende + 1;
  }
  return false;
}

std::string buchungsSeite(int64_t id) { return "/finance/bookings/" + std::to_string(id); }

}  // namespace

// Accepts one or several files for a booking. The booking, the form and the description are
// checked before the first file is stored, so a refusal at that stage leaves nothing behind.
void handleReceiptUpload(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  // The check writes its own answer when it fails, so returning is all that is left to do.
  if (!formularPruefen(s, w, r)) return;
  try {
    // Called for its exception alone: a booking that does not exist must end in 404 before files
    // are read.
    finance::BookingRepository(s.DB).Get(*id);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Buchung laden");
  }
  const std::string ziel = buchungsSeite(*id);
  const std::vector<httpd::FileHeader>* dateien = nullptr;
  if (r.multipartForm) {
    auto it = r.multipartForm->file.find("receipt");
    // The field may be called receipt or receipt[]; the second name is tried when the first is
    // absent or has no entries. dateien points into the request's form and is valid as long as the
    // request.
    if (it == r.multipartForm->file.end() || it->second.empty()) it = r.multipartForm->file.find("receipt[]");
    if (it != r.multipartForm->file.end()) dateien = &it->second;
  }
  const std::string beschreibung = trim(r.formValue("description"));
  // A description too long for its column is refused with a message here, instead of failing in
  // the database after the file has been taken in.
  if (std::string m = schema::ZuLang("receipts", "description", beschreibung); !m.empty()) {
    flash::Set(w, r, "error", "Beschreibung: " + m);
    return httpd::redirect(w, r, ziel, 303);
  }
  const bool papier = !r.formValue("assign_paper").empty();
  const auth::User* u = userFromContext(r);
  finance::ReceiptRepository repo(s.DB, s.UploadsDir);
  boost::json::array ids, namen;
  if (dateien) {
    for (const auto& d : *dateien) {
      // A browser sends a file field left empty as a part without a file name.
      if (d.filename.empty()) continue;
      try {
        const std::unique_ptr<std::istream> inhalt = d.open();
        const int64_t beleg =
            repo.Upload(*id, d.filename, d.header.get("Content-Type"), d.size, *inhalt, beschreibung, u ? u->ID : 0);
        // The number belongs to a stored receipt, so the upload has to come first and supply the
        // id.
        if (papier) repo.AssignPaperReceiptNumber(beleg);
        ids.push_back(beleg);
        namen.push_back(boost::json::string(d.filename));
      } catch (const std::exception& e) {
        // std::current_exception() yields the error only inside the handler. The log gets the
        // technical text, the user the one from anzeigeText.
        if (errorIsRaw(std::current_exception()))
          log::line(log::kFehler, "Beleg zu Buchung " + std::to_string(*id) + ": " + e.what());
        flash::Set(w, r, "error", "Beleg konnte nicht hochgeladen werden: " + anzeigeText(e));
        return httpd::redirect(w, r, ziel, 303);
      }
    }
  }
  // Also reached when the request has no file field at all or only nameless parts.
  if (ids.empty()) {
    flash::Set(w, r, "error", "Bitte mindestens eine Datei auswählen.");
    return httpd::redirect(w, r, ziel, 303);
  }
  boost::json::object neu{{"receipt_ids", ids}, {"file_names", namen}};
  // The audit entry records a missing description as null, not as empty text.
  neu["description"] = beschreibung.empty() ? boost::json::value(nullptr) : boost::json::value(beschreibung);
  const boost::json::value nv(neu);
  belegProtokoll(s, r, "receipt_upload", "booking", std::to_string(*id), nullptr, &nv);
  flash::Set(w, r, "success",
             ids.size() == 1 ? std::string("Beleg hochgeladen.") : std::to_string(ids.size()) + " Belege hochgeladen.");
  httpd::redirect(w, r, ziel, 303);
}

void handleReceiptDownload(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  finance::Receipt b;
  try {
    b = finance::ReceiptRepository(s.DB, s.UploadsDir).Get(*id);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Beleg laden");
  }
  // Looks at the stored text alone, before it touches the file system. The comparison further down
  // then works on the resolved path and so also covers symbolic links.
  if (fuehrtHinaus(b.FilePath)) {
    log::line(log::kWarnung, "Beleg " + std::to_string(*id) + ": gespeicherter Pfad führt aus dem Upload-Ordner");
    return httpd::httpError(w, "Zugriff verweigert", 403);
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  // Both paths are made absolute and canonical; otherwise a relative uploads folder or a link in
  // it would make files inside look as if they were outside.
  const fs::path basis = fs::weakly_canonical(fs::absolute(s.UploadsDir, ec), ec);
  fs::path datei;
  try {
    datei = fs::weakly_canonical(fs::absolute(uploadpath::Resolve(s.UploadsDir, b.FilePath)), ec);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Beleg " + std::to_string(*id) + ": gespeicherter Pfad abgewiesen: " + e.what());
    return httpd::httpError(w, "Zugriff verweigert", 403);
  }
  const fs::path rel = datei.lexically_relative(basis);
  // Compares whole path parts, not a text prefix: /data/uploads2/x begins with the text
  // /data/uploads but is ../uploads2/x relative to it, and is refused. The test for empty must
  // precede the access to the first part.
  if (ec || rel.empty() || *rel.begin() == "..") return httpd::httpError(w, "Zugriff verweigert", 403);
  // Served as stored content: the type comes from the name, nosniff and the
  // sandbox keep a browser from running it.
  httpd::gespeicherteDateiAusliefern(w, r, datei, b.FileName, true);
}

void handleReceiptDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  finance::ReceiptRepository repo(s.DB, s.UploadsDir);
  finance::Receipt b;
  try {
    // Read before the deletion, because the audit entry needs name, path and size when the record
    // is gone.
    b = repo.Get(*id);
  } catch (const NotFound&) {
    flash::Set(w, r, "error", "Beleg nicht gefunden.");
    return httpd::redirect(w, r, "/finance", 303);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Beleg laden");
  }
  int64_t buchung = 0;
  try {
    // Delete returns the id of the booking the receipt belonged to; it serves the audit entry and
    // the redirect. If it throws, that id is not known, so the user goes to the journal instead.
    buchung = repo.Delete(*id);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception()))
      log::line(log::kFehler, "Beleg " + std::to_string(*id) + " löschen: " + e.what());
    flash::Set(w, r, "error", anzeigeText(e));
    return httpd::redirect(w, r, "/finance", 303);
  }
  const boost::json::value alt(boost::json::object{{"id", b.ID},
                                                   {"file_name", b.FileName},
                                                   {"file_path", b.FilePath},
                                                   {"file_size", b.FileSize}});
  belegProtokoll(s, r, "receipt_delete", "booking", std::to_string(buchung), &alt, nullptr);
  flash::Set(w, r, "success", "Beleg gelöscht.");
  httpd::redirect(w, r, buchungsSeite(buchung), 303);
}

void handleReceiptAssignPaper(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  finance::ReceiptRepository repo(s.DB, s.UploadsDir);
  finance::Receipt b;
  try {
    b = repo.Get(*id);
  } catch (const NotFound&) {
    flash::Set(w, r, "error", "Beleg nicht gefunden.");
    return httpd::redirect(w, r, "/finance/booking-receipts", 303);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Beleg laden");
  }
  try {
    const auto erg = repo.AssignPaperReceiptNumber(*id);
    // A number once given is kept: a second request only shows it, and as nothing changes, no
    // audit entry is written.
    if (erg.AlreadyAssigned) {
      flash::Set(w, r, "info", "Dieser Beleg hat bereits die Papier-Belegnummer " + erg.Number + ".");
    } else {
      const boost::json::value neu(boost::json::object{{"paper_receipt_number", erg.Number}});
      belegProtokoll(s, r, "receipt_assign_paper", "receipt", std::to_string(*id), nullptr, &neu);
      flash::Set(w, r, "success", "Papier-Belegnummer " + erg.Number + " vergeben.");
    }
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception()))
      log::line(log::kFehler, "Papier-Belegnummer für Beleg " + std::to_string(*id) + ": " + e.what());
    flash::Set(w, r, "error", anzeigeText(e));
  }
  httpd::redirect(w, r, buchungsSeite(b.BookingID.value_or(0)), 303);
}

// Lists receipts by period, text, account and cost centre. The list itself must load; a failure of
// the number backfill or of the two select lists is logged and the page still appears.
void handleBookingReceipts(Server& s, httpd::Request& r, httpd::Response& w) {
  finance::ReceiptRepository repo(s.DB, s.UploadsDir);
  try {
    // Runs before the query, so that receipts lacking a number already show one in this list.
    repo.BackfillReceiptNumbers();
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("[finance] receipt-number backfill failed: ") + e.what());
  }
  finance::BookingReceiptFilter f;
  // A missing or unusable date falls back to the bounds of the current year, so the list is
  // limited in time by default.
  f.DateFrom = datumOder(ersterWert(r, "date_from"), currentYearStart());
  f.DateTo = datumOder(ersterWert(r, "date_to"), currentYearEnd());
  f.Search = trim(ersterWert(r, "search"));
  // Negative ids become 0, which means no filter and keeps the parameter out of the page links.
  // The page number starts at 1 instead, so page=-3 opens the first page.
  f.AccountID = std::max<int64_t>(0, formGanzzahl(ersterWert(r, "account_id")));
  f.CostCenterID = std::max<int64_t>(0, formGanzzahl(ersterWert(r, "cost_center_id")));
  f.Page = std::max<int64_t>(1, formGanzzahl(ersterWert(r, "page")));
  // The limits of the user go into the filter, so the query leaves out foreign businesses and
  // Total does not count them. Filtering the rows afterwards would give wrong page counts.
  const auto freigabe = allowedBetriebIDsForRequest(s, r);
  f.Restricted = freigabe.Restricted;
  f.AllowedBetriebe = freigabe.IDs;
  finance::BookingReceiptPage seite;
  try {
    seite = repo.ListBookingReceipts(f);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Buchungsbelege laden");
  }
  tmpl::List zeilen;
  for (const auto& z : seite.Rows)
    zeilen.push_back(tmpl::Map{{"ID", z.ID},
                               {"ReceiptNumber", optionalWert(z.ReceiptNumber)},
                               {"PaperReceiptNumber", optionalWert(z.PaperReceiptNumber)},
                               {"FileName", z.FileName},
                               {"FilePath", z.FilePath},
                               {"BookingID", z.BookingID},
                               {"BookingNumber", z.BookingNumber},
                               {"BookingDate", z.BookingDate},
                               {"BookingDescription", z.BookingDescription},
                               {"Reference", optionalWert(z.Reference)},
                               {"RootBookingNumber", z.RootBookingNumber},
                               {"RootDescription", z.RootDescription},
                               {"BookingTotalAmount", z.BookingTotalAmount},
                               {"DebitNumber", optionalWert(z.DebitNumber)},
                               {"DebitName", optionalWert(z.DebitName)},
                               {"CreditNumber", optionalWert(z.CreditNumber)},
                               {"CreditName", optionalWert(z.CreditName)},
                               {"CostCenterName", optionalWert(z.CostCenterName)},
                               {"CreatedAt", optionalWert(z.CreatedAt)}});
  tmpl::List konten, stellen;
  // Each select list has its own try, so one that fails stays empty without costing the other.
  try {
    for (const auto& a : sachkontenZurWahl(s, r, true))
      konten.push_back(tmpl::Map{{"ID", a.ID}, {"AccountNumber", a.AccountNumber}, {"Name", a.Name}});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Buchungsbelege: Konten laden: ") + e.what());
  }
  try {
    // The filter offers the active cost centres; a page of 500 bounds the select.
    for (const auto& c :
         finance::CostCenterRepository(s.DB).ListPage(currentYearStart(), currentYearEnd(), 1, 500).CostCenters)
      stellen.push_back(tmpl::Map{{"ID", c.ID}, {"Number", c.Number}, {"Name", c.Name}});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Buchungsbelege: Kostenstellen laden: ") + e.what());
  }
  // Rounds up: 100 receipts give 149 / 50 = 2 pages, 101 give 150 / 50 = 3, and none give 0.
  const int64_t seiten = (seite.Total + kBelegeJeSeite - 1) / kBelegeJeSeite;
  // The base of the page links repeats the filter, otherwise turning the page would drop it. The
  // dates are those actually used, including defaults; free text is escaped.
  std::string basis = "/finance/booking-receipts?date_from=" + httpd::queryEscape(f.DateFrom) +
                      "&date_to=" + httpd::queryEscape(f.DateTo);
  if (!f.Search.empty()) basis += "&search=" + httpd::queryEscape(f.Search);
  if (f.AccountID > 0) basis += "&account_id=" + std::to_string(f.AccountID);
  if (f.CostCenterID > 0) basis += "&cost_center_id=" + std::to_string(f.CostCenterID);
  // Ends with "&" so that the page parameter can be appended directly.
  basis += "&";
  render(s, w, r, "finance_booking_receipts",
         PageData{{"Receipts", std::move(zeilen)},
                  {"Accounts", std::move(konten)},
                  {"CostCenters", std::move(stellen)},
                  {"DateFrom", f.DateFrom},
                  {"DateTo", f.DateTo},
                  {"Search", f.Search},
                  {"AccountID", f.AccountID},
                  {"CostCenterID", f.CostCenterID},
                  {"Total", seite.Total},
                  {"Page", f.Page},
                  {"TotalPages", seiten},
                  {"Pagination", paginationVM(f.Page, seiten, seite.Total, basis)}});
}

}  // namespace kh::web
