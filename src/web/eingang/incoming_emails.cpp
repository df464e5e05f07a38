// The e-mail tab of the incoming invoices: the mailboxes of the current
// business, fetching them now, the log of fetched mail with the downloads
// of raw messages and attachments, and creating an invoice by hand from an
// attachment that was not read automatically.
#include <boost/describe/class.hpp>

#include <filesystem>

#include "auth/service.h"
#include "auth/session.h"
#include "betriebe/eingang/eingang.h"
#include "betriebe/eingang/eingang_bezuege.h"
#include "betriebe/eingang/postfach.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/datenstand.h"
#include "finance/pop3_accounts.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "settings/settings.h"
#include "tmpl/describe.h"
#include "uploadpath/uploadpath.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/eingang/incoming.h"
#include "web/pagination.h"
#include "web/verwaltung/postfach_formular.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::betriebe::eingang {
// The descriptions let tmpl::toValue turn these records into template values by member name, as
// the e-mail tab does with the mailbox choices and the mail rows. Boost.Describe needs them in the
// namespace of the struct itself. A listed name that the struct lacks does not compile, while a
// new field left out here goes unnoticed and stays invisible to the page.
BOOST_DESCRIBE_STRUCT(Pop3AccountOption, (), (ID, Name))
BOOST_DESCRIBE_STRUCT(EmailAttachment, (),
                      (ID, Pop3FetchLogID, Filename, FilePath, IncomingInvoiceID, AutoProcessed, Status, Message,
                       CreatedAt, InvoiceNumber, VendorName, InvoiceStatus, SourceFormat))
BOOST_DESCRIBE_STRUCT(IncomingEmailLog, (),
                      (ID, Pop3AccountID, Subject, FromAddress, EmailDate, EmlPath, EmlSHA256, FetchedAt, AccountName,
                       Attachments, EmlHashStatus, FetchedUnix, SmimeStatus, SmimeInfo, Status))
}  // namespace kh::betriebe::eingang

namespace kh::finance {
// Whether a password is stored reaches the page through HasPassword; no field with the password
// itself is listed here.
BOOST_DESCRIBE_STRUCT(Pop3Account, (),
                      (ID, BetriebID, Name, Host, Port, Encryption, Username, IsActive, FetchIntervalMinutes,
                       LastRunAt, LastStatus, LastMessage, HasPassword))
}  // namespace kh::finance

namespace kh::web {

namespace {

namespace ein = betriebe::eingang;
namespace fs = std::filesystem;

// The address already carries a query, so further parameters are appended with "&", never with
// "?".
constexpr const char* kEmailReiter = "/betriebe/incoming?tab=emails";
constexpr int64_t kEmailSeite = 50;

// Only the missing choice of a business is turned into 0. Other exceptions pass through to the
// caller. The handlers below test the result with "< 1" before they use it.
int64_t emailAktuellerBetrieb(Server& s, const httpd::Request& r) {
  try {
    return currentBetrieb(s, r).ID;
  } catch (const KeinAktuellerBetrieb&) {
    // no business chosen yet: 0 stands for none
    return 0;
  }
}

// A page's data for one mail: the stored attachment file still there.
bool dateiDa(uploadpath::Resolver& aufloeser, const std::optional<std::string>& pfad) {
  // Without a stored path there is nothing to look up, and the upload directory is not touched.
  if (!pfad || pfad->empty()) return false;
  fs::path abs;
  struct stat st {};
  // The lookup must succeed and hit a regular file; a directory under that path does not count as
  // an attachment.
  return aufloeser.look(*pfad, abs, st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Fills d for the tab and never answers the request itself. With betriebID 0, or a mailbox list
// that could not be loaded, konten stays empty, the mail log is not queried and the tab shows no
// mails.
void eingangEmailReiter(Server& s, httpd::Request& r, int64_t betriebID, PageData& d) {
  auto repo = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
  // The mailboxes and the scheduler switch are the same for every view
  // while the database is unchanged: kept until the next commit. The
  // filter's choice of mailboxes is taken from the same list.
  const auto stand = s.datenstand(daten::kAlle);
  std::vector<finance::Pop3Account> konten;
  if (betriebID > 0) {
    try {
      // The static store is shared by all Server objects of the process, so the key holds Kennung
      // as well as the business. Without Kennung, two servers with a business 1 each would see
      // each other's mailboxes.
      static Kept<std::pair<int64_t, int64_t>, std::vector<finance::Pop3Account>> gemerkt(256);
      konten = gemerkt.get(stand, {s.Kennung, betriebID}, [&] { return finance::ListPop3Accounts(s.DB, betriebID); });
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("POP3-Konten laden: ") + e.what());
    }
  }
  // Taken now because konten is moved into the page data further down, after which its content can
  // no longer be relied on. The options are copied out of it for the same reason.
  const bool hat = !konten.empty();
  std::vector<ein::Pop3AccountOption> optionen;
  optionen.reserve(konten.size());
  for (const auto& k : konten) optionen.push_back({k.ID, k.Name});
  static Kept<int64_t, bool> zeitplanGemerkt(16);
  // This value hangs on the state of the settings alone, so commits elsewhere need not discard it.
  // Only the stored text "1" counts as switched on.
  const bool zeitplan = zeitplanGemerkt.get(s.datenstand(daten::kEinstellungen), s.Kennung,
                                            [&] { return settings::Get(s.DB, "scheduler_enabled", "0") == "1"; });
  ein::EmailLogFilter f;
  f.BetriebID = betriebID;
  f.Suche = ersterWert(r, "eq");
  f.Status = ersterWert(r, "estatus");
  f.AccountID = formGanzzahl(ersterWert(r, "eaccount"));
  f.Von = ersterWert(r, "edate_from");
  f.Bis = ersterWert(r, "edate_to");
  // Page numbers start at 1; an epage of 0 or -3 is raised to 1 before it reaches the query.
  f.Page = std::max<int64_t>(1, formGanzzahl(ersterWert(r, "epage")));
  f.PerPage = kEmailSeite;
  ein::EmailLogSeite seite;
  if (hat) {
    try {
      seite = repo.ListIncomingEmailLogs(f);
    } catch (const std::exception& e) {
      log::line(log::kFehler, "E-Mail-Rechnungen für Betrieb " + std::to_string(betriebID) +
                                  " laden (Filter: Suche=" + quote(f.Suche) + " Konto=" + std::to_string(f.AccountID) +
                                  " Status=" + quote(f.Status) + " von=" + quote(f.Von) + " bis=" + quote(f.Bis) +
                                  " Seite=" + std::to_string(f.Page) + "): " + e.what());
      // The log line above gets the exception's own text with all filter values, the page gets the
      // wording from anzeigeText. The tab is still rendered, with an empty list.
      d["EmailLoadError"] = "Die E-Mail-Rechnungen konnten nicht geladen werden: " + anzeigeText(e);
    }
  }
  // Which attachments still have their file (the page offers the manual
  // creation only for those).
  tmpl::Map dateien;
  uploadpath::Resolver aufloeser(s.UploadsDir);
  // Checks the attachments of the shown page only, at most 50 mails, with one resolver for all of
  // them. Only files that are present get an entry, keyed by the attachment ID as text, so a
  // missing key means no file. This has to run before seite.Rows is moved into d.
  for (const auto& l : seite.Rows)
    for (const auto& a : l.Attachments)
      if (dateiDa(aufloeser, a.FilePath)) dateien[std::to_string(a.ID)] = true;
  // Builds the link that keeps the filters while paging. With the search "miete" and mailbox 7 it
  // becomes "/betriebe/incoming?tab=emails&eq=miete&eaccount=7&"; empty filters and mailbox 0 are
  // left out. The "&" at the end lets a further parameter be attached directly.
  std::string basis = kEmailReiter;
  for (const auto& [k, v] : {std::pair<const char*, std::string>{"eq", f.Suche},
                             {"estatus", f.Status},
                             {"eaccount", f.AccountID > 0 ? std::to_string(f.AccountID) : ""},
                             {"edate_from", f.Von},
                             {"edate_to", f.Bis}})
    if (!v.empty()) basis += std::string("&") + k + "=" + httpd::queryEscape(v);
  basis += "&";
  // Rounds up to whole pages and gives at least one: 50 mails make 99 / 50 = 1 page, 51 make 100 /
  // 50 = 2, and 0 mails still make 1.
  const int64_t seiten = std::max<int64_t>(1, (seite.Total + kEmailSeite - 1) / kEmailSeite);
  const auth::User* u = userFromContext(r);
  d["HasPop3Accounts"] = hat;
  d["Pop3Accounts"] = tmpl::toValue(std::move(optionen));
  d["Pop3Konten"] = tmpl::toValue(std::move(konten));
  // handleIncomingPop3Save sends this parameter along when the input was rejected, so the page can
  // show the mailbox form opened again.
  d["Pop3Offen"] = ersterWert(r, "pop3") == "offen";
  d["SchedulerAktiv"] = zeitplan;
  d["DarfZeitplan"] = auth::Can(u, "backup");
  d["EmailTotal"] = seite.Total;
  // Only the rows are moved out; seite.Total stays valid for the pagination below.
  d["EmailLogs"] = tmpl::toValue(std::move(seite.Rows));
  d["EmailDateiDa"] = std::move(dateien);
  d["EmailPagination"] = paginationVM(f.Page, seiten, seite.Total, basis);
  d["EFilterSearch"] = f.Suche;
  d["EFilterStatus"] = f.Status;
  d["EFilterAccount"] = f.AccountID;
  d["EFilterDateFrom"] = f.Von;
  d["EFilterDateTo"] = f.Bis;
  // A search made of spaces alone does not count as an active filter, although it is still shown
  // in the field and carried in the links.
  d["EmailFiltersActive"] =
      !trim(f.Suche).empty() || !f.Status.empty() || f.AccountID > 0 || !f.Von.empty() || !f.Bis.empty();
}

// Goes from the attachment to its business, the access check, a possible existing invoice and
// finally the reading of the file. The business comes from the attachment's record, not from the
// one currently chosen. After the form check, each outcome except the refused access ends in a
// redirect, mostly with a message.
void handleIncomingCreateFromAttachment(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!eingangFormularPruefen(s, w, r)) return;
  auto repo = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
  const int64_t anhangID = formGanzzahl(ersterWert(r.form, "attachment_id"));
  std::optional<std::pair<ein::EmailAttachment, int64_t>> gefunden;
  try {
    // An ID below 1 is not looked up. It ends like an unknown one, and so does a failed query,
    // which is also logged.
    if (anhangID > 0) gefunden = repo.AttachmentForCreate(anhangID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "E-Mail-Anhang " + std::to_string(anhangID) + " laden: " + e.what());
  }
  if (!gefunden) {
    flash::Set(w, r, "error", "Anhang nicht gefunden.");
    return httpd::redirect(w, r, kEmailReiter, 303);
  }
  // Both names refer into gefunden, so it must not be changed or reset while they are in use,
  // including inside the lambda below.
  const auto& [anhang, betriebID] = *gefunden;
  if (!requireBetriebAccess(s, r, betriebID))
    return httpd::httpError(w, "Keine Berechtigung für diesen E-Mail-Anhang.", 403);
  // A link to an invoice that still exists ends here and leads to that invoice, so pressing the
  // button twice does not read the file again. A link to a deleted invoice is removed first and
  // the attachment is then treated as unread.
  if (anhang.IncomingInvoiceID && *anhang.IncomingInvoiceID > 0) {
    const int64_t alt = *anhang.IncomingInvoiceID;
    if (betriebe::eingang::EingangsrechnungVorhanden(s.DB, alt)) {
      flash::Set(w, r, "info", "Für diesen Anhang wurde bereits eine Eingangsrechnung angelegt.");
      return httpd::redirect(w, r, "/betriebe/incoming/" + std::to_string(alt), 303);
    }
    log::line(log::kHinweis, "Anhang " + std::to_string(anhang.ID) + " verwies auf die nicht mehr vorhandene "
                                 "Eingangsrechnung " + std::to_string(alt) + " - Verknüpfung wird gelöst");
    try {
      repo.ClearAttachmentInvoiceLink(anhang.ID);
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Verknüpfung von Anhang " + std::to_string(anhang.ID) +
                                  " konnte nicht gelöst werden: " + e.what());
      flash::Set(w, r, "error",
                 "Die zugeordnete Eingangsrechnung existiert nicht mehr und die Zuordnung ließ sich nicht aufheben.");
      // Stops before anything is created: as long as the old link cannot be removed, no new
      // invoice is made for this attachment.
      return httpd::redirect(w, r, kEmailReiter, 303);
    }
  }
  if (!anhang.FilePath || anhang.FilePath->empty()) {
    flash::Set(w, r, "error", "Die Anhang-Datei ist nicht mehr vorhanden.");
    return httpd::redirect(w, r, kEmailReiter, 303);
  }
  // After an exception only Message is filled in, so the branches below rely on OK being false in
  // a fresh result.
  ein::IngestResult erg;
  try {
    // The resolved path and the stored path are both passed on. Resolve is called inside the try,
    // so an exception from it also ends up as a message to the user.
    erg = repo.IngestFile(betriebID, uploadpath::Resolve(s.UploadsDir, *anhang.FilePath).string(), *anhang.FilePath,
                          anhang.Filename, false, nutzerID(r));
  } catch (const std::exception& e) {
    // std::current_exception only yields something inside the catch block. Errors that are not raw
    // are not logged here; their text goes to the user and into the attachment's note.
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, "Anhang einlesen: " + std::string(e.what()));
    erg.Message = anzeigeText(e);
  }
  // Records the outcome on the attachment. A failure here is only logged, because by then the
  // invoice may already exist and the user should still be told the actual result.
  auto markieren = [&](int64_t id, const std::string& status, const std::string& text) {
    try {
      repo.MarkAttachmentProcessed(anhang.ID, id, status, text);
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Anhang " + std::to_string(anhang.ID) + " vermerken: " + e.what());
    }
  };
  // With no or one entry in Einzeln there is one invoice to complete, so the user is taken
  // straight to it.
  if (erg.OK && erg.Einzeln.size() < 2) {
    markieren(erg.ID, "ok", "Manuell aus E-Mail-Anhang angelegt.");
    protokollieren(s, r, "upload", "incoming_invoice", std::to_string(erg.ID));
    flash::Set(w, r, "success", "Eingangsrechnung angelegt. Bitte Daten vervollständigen.");
    return httpd::redirect(w, r, "/betriebe/incoming/" + std::to_string(erg.ID), 303);
  }
  if (erg.OK) {
    markieren(erg.ID, "ok", erg.Message);
    // Several entries came out of one file. Each success is recorded separately: of three entries
    // with one failure, two are logged. The attachment itself is marked with erg.ID alone, and the
    // user returns to the list because there is no single invoice to open.
    for (const auto& e : erg.Einzeln)
      if (e.OK) protokollieren(s, r, "upload", "incoming_invoice", std::to_string(e.ID));
    flash::Set(w, r, "success", erg.Message);
    return httpd::redirect(w, r, kEmailReiter, 303);
  }
  markieren(erg.ID, erg.Duplicate ? "duplicate" : "error", erg.Message);
  flash::Set(w, r, "error", erg.Message);
  httpd::redirect(w, r, kEmailReiter, 303);
}

// Fetches the mailboxes one after the other within the request, so the answer waits for the last
// of them.
void handleIncomingFetchEmails(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!eingangFormularPruefen(s, w, r)) return;
  const int64_t betriebID = emailAktuellerBetrieb(s, r);
  if (betriebID < 1) return httpd::redirect(w, r, kEmailReiter, 303);
  std::vector<finance::Pop3Account> konten;
  try {
    konten = finance::ListPop3Accounts(s.DB, betriebID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("POP3-Konten laden: ") + e.what());
  }
  if (konten.empty()) {
    flash::Set(w, r, "warning", "Für diesen Betrieb ist kein POP3-Postfach eingerichtet.");
    return httpd::redirect(w, r, kEmailReiter, 303);
  }
  const auto repo = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
  int abgerufen = 0, fehler = 0;
  for (const auto& k : konten) {
    // Mailboxes that are switched off count neither as fetched nor as failed. Of three mailboxes,
    // one off and one failing, the message reports 1 fetched and 1 with an error.
    if (!k.IsActive) continue;
    const auto erg = ein::FetchPop3Account(s.DB, s.EncryptionKey, s.UploadsDir, repo, k.ID, nutzerID(r));
    (erg.OK ? abgerufen : fehler)++;
  }
  protokollieren(s, r, "fetch_emails", "pop3_account", std::to_string(betriebID));
  if (fehler == 0) {
    flash::Set(w, r, "success", std::to_string(abgerufen) + " Postfach/-fächer abgerufen.");
  } else {
    flash::Set(w, r, "warning",
               std::to_string(abgerufen) + " Postfach/-fächer abgerufen, " + std::to_string(fehler) +
                   " mit Fehler - siehe Postfach-Status in den Einstellungen.");
  }
  httpd::redirect(w, r, kEmailReiter, 303);
}

// Creates a mailbox when the chosen ID is 0 or less, otherwise changes an existing one. The
// business is settled first, then access to it, then the form's content, and only then is anything
// saved.
void handleIncomingPop3Save(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!eingangFormularPruefen(s, w, r)) return;
  const auto gewaehlt = formularDatensatz(s, w, r, "pop3_account");
  // Returns without writing to w, so the answer to a rejected choice is left to formularDatensatz.
  if (!gewaehlt) return;
  const int64_t id = *gewaehlt;
  finance::Pop3AccountInput in = pop3KontoAusFormular(r);
  if (id <= 0) {
    in.BetriebID = emailAktuellerBetrieb(s, r);
    if (in.BetriebID < 1) {
      flash::Set(w, r, "error", "Bitte zuerst einen Betrieb wählen.");
      return httpd::redirect(w, r, kEmailReiter, 303);
    }
  } else {
    // For an existing mailbox the owner is read from the database. This overrides whatever
    // business is currently chosen, so saving cannot move the mailbox to another one and the
    // access check covers the true owner.
    const auto betrieb = finance::BetriebDesPostfachs(s.DB, id);
    if (!betrieb) {
      flash::Set(w, r, "error", "POP3-Postfach nicht gefunden.");
      return httpd::redirect(w, r, kEmailReiter, 303);
    }
    in.BetriebID = *betrieb;
  }
  if (!requireBetriebAccess(s, r, in.BetriebID)) return httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
  if (auto m = pop3FormularFehler(s, r); !m.empty()) {
    flash::Set(w, r, "error", m);
    return httpd::redirect(w, r, std::string(kEmailReiter) + "&pop3=offen", 303);
  }
  int64_t neu = 0;
  try {
    // The returned ID is the one recorded below, since id itself holds no usable number for a new
    // mailbox.
    neu = finance::SavePop3Account(s.DB, s.EncryptionKey, id, in);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, "POP3-Postfach speichern: " + std::string(e.what()));
    flash::Set(w, r, "error", anzeigeText(e));
    return httpd::redirect(w, r, std::string(kEmailReiter) + "&pop3=offen", 303);
  }
  protokollieren(s, r, "update", "pop3_account", std::to_string(neu));
  // Works on the normalized interval, and a result of 0 or less means the message mentions no
  // automatic fetching. With an interval set, the scheduler switch decides between plain success
  // and a warning that the scheduled tasks are off.
  const int64_t takt = finance::NormalizePop3Abruftakt(in.FetchIntervalMinutes);
  if (takt <= 0) {
    flash::Set(w, r, "success", "POP3-Postfach gespeichert.");
  } else {
    std::string text = "POP3-Postfach gespeichert. Automatischer Abruf " + finance::Pop3AbruftaktText(takt) + ".";
    if (settings::Get(s.DB, "scheduler_enabled", "0") == "1") {
      flash::Set(w, r, "success", text);
    } else {
      flash::Set(w, r, "warning",
                 text + " Hinweis: Die zeitgesteuerten Aufgaben des KontorBuchhaus sind ausgeschaltet (System → "
                        "Sicherung & Zeitplan).");
    }
  }
  httpd::redirect(w, r, kEmailReiter, 303);
}

// The ID in the address says nothing about rights, so the business found with the file is checked
// before anything is sent. An unknown mail gives 404, one of an inaccessible business 403.
void handleIncomingEmailArchiveDownload(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id || *id <= 0) return httpd::httpError(w, "404 page not found", 404);
  auto datei = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir).EmailArchiveFile(*id);
  if (!datei) return httpd::httpError(w, "404 page not found", 404);
  if (!requireBetriebAccess(s, r, datei->BetriebID))
    return httpd::httpError(w, "Keine Berechtigung für diese E-Mail.", 403);
  // The download is named after the last part of the stored path.
  eingangDateiSenden(s, r, w, datei->Pfad, fs::path(datei->Pfad).filename().string(), false);
}

void handleIncomingEmailAttachmentDownload(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id || *id <= 0) return httpd::httpError(w, "404 page not found", 404);
  auto datei = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir).EmailAttachmentFile(*id);
  if (!datei) return httpd::httpError(w, "404 page not found", 404);
  if (!requireBetriebAccess(s, r, datei->BetriebID))
    return httpd::httpError(w, "Keine Berechtigung für diesen E-Mail-Anhang.", 403);
  // Here the name comes from the attachment's record instead of the path, unlike the raw message
  // above.
  eingangDateiSenden(s, r, w, datei->Pfad, datei->Name, true);
}

}  // namespace kh::web
