/*
 * Handles dunnings in batches: it creates them from chosen invoices, e-mails them, marks them as
 * sent or prints them as one PDF, and also marks a single one. The handlers check the form first
 * and, except for the PDF, end in a redirect with a flash message. Mailing, marking and printing a
 * selection first narrow the posted ids to the current business, while creating works from that
 * business's overdue overview. Creating and mailing collect a text per failed item and go on;
 * printing stops at the first letter that fails. Creating can hand its new ids straight to
 * mailing.
 */
#include <algorithm>
#include <optional>
#include <set>

#include "betriebe/mahnwesen/mahnverlauf.h"
#include "auth/service.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/kunden/kunden.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "httpd/files.h"
#include "httpd/helpers.h"
#include "mail/mail.h"
#include "pdfgen/pdfgen.h"
#include "pdfsig/pdfsig.h"
#include "fmtde/fmtde.h"
#include "web/anfrage.h"
#include "web/belege/belegmail.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "web/vertrieb/mahnung.h"
#include "web/zugriff.h"
#include "common/error.h"

namespace kh::web {

namespace {

// A selection holds at most this many ids; the rest is dropped.
constexpr size_t kStapelHoechstens = 500;

// Plural ending for "Mahnung": 1 gives "Mahnung", while 0 and 2 give "Mahnungen".
std::string stapelEndung(int64_t n) { return n == 1 ? "" : "en"; }

// What a posted selection comes down to. An empty list with an empty fehler means that none of the
// ids could be used, which callers must handle apart from a missing business.
struct stapelAuswahl {
  std::vector<betriebe::Dunning> mahnungen;
  betriebe::Betrieb betrieb;
  std::string fehler;  // set only without a current business
};

// The dunnings of the ids, in their order, that exist and belong to the
// current business; the others are left out without a message.
stapelAuswahl mahnungenDesBetriebs(Server& s, httpd::Request& r, const std::vector<int64_t>& ids) {
  stapelAuswahl out;
  try {
    out.betrieb = currentBetrieb(s, r);
  } catch (const std::exception& e) {
    // Raw errors are passed on to the caller; the others become a text for the user.
    if (errorIsRaw(std::current_exception())) throw;
    out.fehler = anzeigeText(e);
    return out;
  }
  // Without ids, or without access to the business, the result is an empty list and no error text.
  if (ids.empty() || !requireBetriebAccess(s, r, out.betrieb.ID)) return out;
  // One query narrows the ids to the business's dunnings.
  std::set<int64_t> eigene;
  try {
    eigene = betriebe::MahnungenDesBetriebsUnter(s.DB, out.betrieb.ID, ids);
  } catch (const std::exception& e) {
    // A failed lookup is logged, and to the caller it looks like an empty selection.
    log::line(log::kFehler, std::string("Mahnungen der Auswahl lesen: ") + e.what());
    return out;
  }
  betriebe::DunningRepository repo(s.DB);
  // Walks ids and not the set, because the set is sorted and would lose the order of the
  // selection.
  for (int64_t id : ids) {
    if (!eigene.count(id)) continue;
    try {
      out.mahnungen.push_back(repo.Get(id));
    } catch (const NotFound&) {
      // gone meanwhile
    }
  }
  return out;
}

// Outcome of one mailing run. A letter that went out but could not be marked counts in gesendet
// and also adds a warning, so the two may overlap; a letter in fehler is not counted as sent.
struct stapelMailErgebnis {
  int64_t gesendet = 0;
  std::vector<std::string> fehler;
  std::vector<std::string> warnungen;  // sent, but the mark could not be stored
  std::string meldung() const {
    std::string m = mahnmailMeldung(gesendet, fehler);
    // Warnings follow the sentence about failures, each as a sentence of its own.
    for (const auto& w : warnungen) m += " " + w;
    return m;
  }
};

// E-mails the dunnings; the number sent and the failure texts.
stapelMailErgebnis mahnungenMailen(Server& s, httpd::Request& r, const auth::User* u, const std::vector<int64_t>& ids) {
  stapelMailErgebnis out;
  auto auswahl = mahnungenDesBetriebs(s, r, ids);
  if (!auswahl.fehler.empty()) {
    out.fehler.push_back(auswahl.fehler);
    return out;
  }
  int64_t& gesendet = out.gesendet;
  std::vector<std::string>& fehler = out.fehler;
  // Each dunning is handled by itself: a failure adds a text starting with its number and the loop
  // goes on, so one bad address does not hold back the rest.
  for (const auto& d : auswahl.mahnungen) {
    const std::string nummer = d.DunningNumber.value_or("");
    betriebe::Customer c;
    try {
      c = s.Customers->GetOhneZaehler(d.CustomerID, betriebe::BetriebFreigabe::Alle());
    } catch (const std::exception&) {
      fehler.push_back(nummer + ": Kunde nicht gefunden");
      continue;
    }
    const std::string an = preferredCustomerEmail(c, "billing");
    if (an.empty()) {
      // The customer is named here as well, because the user has to send this letter by post.
      fehler.push_back(nummer + " (" + d.CustomerDisplay +
                       "): keine E-Mail-Adresse – bitte drucken und per Post senden");
      continue;
    }
    auto [betreff, text] = mahnungMailVorschlag(s, d, auswahl.betrieb, u);
    // An empty return value means the mail went out; otherwise it is the reason for the failure.
    if (std::string f = mahnungMailSenden(s, d, an, betreff, text); !f.empty()) {
      fehler.push_back(nummer + ": " + f);
      continue;
    }
    // At this point the mail is already gone. A mark that cannot be stored is therefore a warning
    // and not a failure, which would invite the user to send the letter a second time.
    if (std::string w = mahnungVersandVermerken(s, d); !w.empty()) out.warnungen.push_back(w);
    protokollieren(s, r, "email_sent", "dunning", std::to_string(d.ID));
    ++gesendet;
  }
  return out;
}

// Turns the current time into a part of a file name by keeping the digits and replacing the space
// after the date. Text of the form YYYY-MM-DD hh:mm:ss becomes YYYYMMDD_hhmmss: the space is met
// when exactly eight digits are collected, and the underscore then makes the length nine, so a
// later space adds nothing.
std::string stapelZeitstempel() {
  std::string out;
  for (char c : betriebe::jetztText()) {
    if (c >= '0' && c <= '9') out += c;
    if (out.size() == 8 && c == ' ') out += '_';
  }
  return out;
}

}  // namespace

// Joins ids with commas, as in "3,5,7"; no ids give an empty string. The result serves as the neu
// parameter of the history tab and as the record id in the audit log.
std::string idListe(const std::vector<int64_t>& ids) {
  std::string out;
  for (int64_t id : ids) out += (out.empty() ? "" : ",") + std::to_string(id);
  return out;
}

// Picks the page to return to after an action on the history tab. The posted value is used just
// when it starts with the path of the dunning pages, which keeps the redirect on this site; its
// query, such as a filter, is kept. A backslash is refused because browsers may read it as a
// slash, and a line break because it would end the Location header. Anything else leads to the
// plain history tab.
std::string mahnVerlaufZurueck(httpd::Request& r) {
  const std::string z = r.formValue("zurueck");
  if (startsWith(z, "/betriebe/dunnings") && z.find_first_of("\\\r\n") == std::string::npos) return z;
  return "/betriebe/dunnings?tab=history";
}

// The failure texts are joined with "; " and closed with a full stop here, so they should come
// without one.
std::string mahnmailMeldung(int64_t gesendet, const std::vector<std::string>& fehler) {
  std::string m = std::to_string(gesendet) + " per E-Mail versendet (mit der Rechnung als Anhang).";
  if (!fehler.empty()) m += " Nicht versendet: " + join(fehler, "; ") + ".";
  return m;
}

// Creates the next dunning for each chosen invoice and, if asked, mails the new ones. Whatever can
// turn down the request as a whole (business, deadline, selection, mail setup) is checked before
// the first Create, so those early redirects leave no dunnings behind.
void handleDunningBatchCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const std::string ziel =
      r.formValue("zurueck") == "ueberfaellig" ? "/betriebe/dunnings?tab=ueberfaellig" : "/betriebe/dunnings";
  betriebe::Betrieb b;
  try {
    b = currentBetrieb(s, r);
  } catch (const KeinAktuellerBetrieb&) {
    // no business chosen: back to the list, which asks for one
    httpd::redirect(w, r, ziel, 303);
    return;
  }
  // the deadline: a whole number of days from 1 to 60 (none given: 7),
  // another is named, never read as 7
  int64_t tage = 7;
  try {
    // The error should name the field as the page shows it, so the label is looked up there; "Neue
    // Frist" is the fallback.
    const auto labels = seitenLabels("betriebe_dunnings_list", r.path);
    const auto l = labels.find("frist_tage");
    tage = fmtde::formGanzzahlImBereich(r.formValue("frist_tage"), l == labels.end() ? "Neue Frist" : l->second, 1,
                                        60, 7);
  } catch (const Invalid& e) {
    flash::Set(w, r, "error", e.what());
    httpd::redirect(w, r, ziel, 303);
    return;
  }
  const auto ids = formIDs(r, "document_ids", kStapelHoechstens);
  if (ids.empty()) {
    flash::Set(w, r, "warning", "Bitte mindestens eine Rechnung auswählen.");
    httpd::redirect(w, r, ziel, 303);
    return;
  }
  // Worked out once before the loop, so that the whole batch gets the same deadline even if
  // midnight passes meanwhile.
  const std::string frist = betriebe::datumText(betriebe::heuteLokal() + std::chrono::days{tage});
  const bool perMail = r.formValue("versand") == "email";
  // Checked ahead of the loop: otherwise the dunnings would exist although none of them could be
  // mailed.
  if (perMail && !mail::LoadConfig(s.DB).Enabled) {
    flash::Set(w, r, "error",
               "Der E-Mail-Versand ist nicht eingerichtet (Einstellungen → E-Mail → Postausgang). Es wurden keine "
               "Mahnungen erstellt.");
    httpd::redirect(w, r, ziel, 303);
    return;
  }
  betriebe::DunningRepository repo(s.DB);
  std::vector<betriebe::DunningCandidate> stand;
  try {
    // Read once for the whole batch. It decides which invoices may be dunned and supplies the
    // numbers and status labels for the failure texts.
    stand = repo.Uebersicht(b.ID);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Mahnstapel: Übersicht laden");
  }
  std::vector<int64_t> neu;
  std::vector<std::string> fehler;
  for (int64_t id : ids) {
    auto c = std::find_if(stand.begin(), stand.end(), [&](const auto& x) { return x.DocumentID == id; });
    // An invoice missing from the overview has no number at hand here, so the message falls back
    // to its id.
    if (c == stand.end()) {
      fehler.push_back("Rechnung #" + std::to_string(id) + ": nicht überfällig oder bereits bezahlt");
      continue;
    }
    // A waiting invoice is accepted as soon as the deadline of its last dunning no longer runs.
    // With the deadline still running, or in another state such as a block, it goes to the else
    // branch and its status label becomes the reason.
    if (c->Status == "faellig" || (c->Status == "wartet" && !c->DeadlineRunning)) {
      try {
        // Level, fee and interest come from a preview taken right before Create; the batch form
        // supplies just the deadline.
        auto v = repo.Preview(id);
        int64_t m = repo.Create(id, v.NextLevel, frist, "", v.DefaultFee, v.DefaultInterest);
        neu.push_back(m);
        protokollieren(s, r, "create", "dunning", std::to_string(m));
      } catch (const std::exception& e) {
        if (errorIsRaw(std::current_exception())) throw;
        fehler.push_back(c->DocumentNumber + ": " + anzeigeText(e));
      }
    } else {
      fehler.push_back(c->DocumentNumber + ": " + c->StatusLabel());
    }
  }
  menuZahlenVergessen();
  std::string meldung = std::to_string(neu.size()) + " Mahnung" + stapelEndung(int64_t(neu.size())) + " erstellt.";
  std::string typ = "success";
  if (perMail && !neu.empty()) {
    // The new ids pass through the same narrowing as a posted selection, so the letters are read
    // back from the database before they are mailed.
    auto m = mahnungenMailen(s, r, userFromContext(r), neu);
    meldung += " " + m.meldung();
    if (!m.fehler.empty() || !m.warnungen.empty()) typ = "warning";
  }
  if (!fehler.empty()) {
    meldung += " Nicht erstellt: " + join(fehler, "; ") + ".";
    typ = "warning";
  }
  // One created dunning is enough to go to the history tab, where neu carries the new ids. The
  // message is then a success, or a warning if an invoice was left out or a mail went wrong.
  if (!neu.empty()) {
    flash::Set(w, r, typ, meldung);
    httpd::redirect(w, r, "/betriebe/dunnings?tab=history&neu=" + idListe(neu), 303);
    return;
  }
  // Reached with nothing created. Since ids was not empty, fehler holds a reason for each of them.
  flash::Set(w, r, "error", meldung);
  httpd::redirect(w, r, ziel, 303);
}

void handleDunningBatchEmail(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const std::string ziel = mahnVerlaufZurueck(r);
  const auto ids = formIDs(r, "dunning_ids", kStapelHoechstens);
  if (ids.empty()) {
    flash::Set(w, r, "warning", "Bitte mindestens eine Mahnung auswählen.");
  } else if (!mail::LoadConfig(s.DB).Enabled) {
    flash::Set(w, r, "error", "Der E-Mail-Versand ist nicht eingerichtet (Einstellungen → E-Mail → Postausgang).");
  } else {
    auto m = mahnungenMailen(s, r, userFromContext(r), ids);
    // Failures outrank warnings: two sent and one failed give "warning", none sent and one failed
    // give "error". Without failures a letter that could not be marked still turns "success" into
    // "warning".
    const char* typ = m.fehler.empty() ? (m.warnungen.empty() ? "success" : "warning")
                      : m.gesendet > 0 ? "warning"
                                       : "error";
    flash::Set(w, r, typ, m.meldung());
  }
  httpd::redirect(w, r, ziel, 303);
}

void handleDunningBatchSent(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const std::string ziel = mahnVerlaufZurueck(r);
  auto auswahl = mahnungenDesBetriebs(s, r, formIDs(r, "dunning_ids", kStapelHoechstens));
  // A missing business and a selection with no usable dunning get the same message.
  if (!auswahl.fehler.empty() || auswahl.mahnungen.empty()) {
    flash::Set(w, r, "warning", "Bitte mindestens eine Mahnung auswählen.");
    httpd::redirect(w, r, ziel, 303);
    return;
  }
  betriebe::DunningRepository repo(s.DB);
  int64_t n = 0;
  for (const auto& d : auswahl.mahnungen) {
    // A dunning already marked keeps its first sending time and is not counted.
    if (d.SentAt) continue;
    try {
      repo.MarkSent(d.ID);
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Mahnung " + std::to_string(d.ID) + " als versendet markieren: " + e.what());
      // Skips the audit entry and the count, so the number in the message covers just the marks
      // that were stored.
      continue;
    }
    protokollieren(s, r, "marked_sent", "dunning", std::to_string(d.ID));
    ++n;
  }
  flash::Set(w, r, "success", std::to_string(n) + " Mahnung" + stapelEndung(n) + " als versendet vermerkt.");
  httpd::redirect(w, r, ziel, 303);
}

void handleDunningBatchPrint(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const std::string ziel = mahnVerlaufZurueck(r);
  auto auswahl = mahnungenDesBetriebs(s, r, formIDs(r, "dunning_ids", kStapelHoechstens));
  if (!auswahl.fehler.empty() || auswahl.mahnungen.empty()) {
    flash::Set(w, r, "warning", "Bitte mindestens eine Mahnung zum Drucken auswählen.");
    httpd::redirect(w, r, ziel, 303);
    return;
  }
  auto& liste = auswahl.mahnungen;
  // Sorts by number as text, so the stack comes out in the order of the numbers whatever order was
  // posted. Dunnings without a number come first and keep their order among themselves, as the
  // sort is stable.
  std::stable_sort(liste.begin(), liste.end(), [](const auto& a, const auto& b) {
    return a.DunningNumber.value_or("") < b.DunningNumber.value_or("");
  });
  std::vector<std::string> pdfs;
  std::vector<int64_t> reihe;
  // Fetched once and used for each letter of the stack.
  const auto signieren = mahnSignatur(s);
  for (const auto& d : liste) {
    try {
      pdfs.push_back(mahnungPDF(s, d, auswahl.betrieb, false, signieren));
      reihe.push_back(d.ID);
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) throw;
      log::line(log::kFehler, "Sammeldruck Mahnung " + std::to_string(d.ID) + ": " + e.what());
      flash::Set(w, r, "error",
                 "Mahnschreiben " + d.DunningNumber.value_or("") + " konnte nicht erzeugt werden: " + anzeigeText(e));
      // One failed letter ends the whole print, so the user does not get a stack with a letter
      // missing unnoticed.
      httpd::redirect(w, r, ziel, 303);
      return;
    }
  }
  std::string pdf;
  // A single letter is passed on as it is, without merging or signing it again.
  if (pdfs.size() == 1) {
    pdf = std::move(pdfs.front());
  } else {
    try {
      // The signature has to come last: it covers the bytes of the finished file, and merging
      // writes a new one.
      pdf = pdfsig::SignIfEnabled(s.DB, s.EncryptionKey, pdfgen::Zusammenfuegen(pdfs, false));
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) throw;
      log::line(log::kFehler, std::string("Sammeldruck Mahnungen zusammenfügen: ") + e.what());
      flash::Set(w, r, "error", std::string("Sammeldruck fehlgeschlagen: ") + anzeigeText(e));
      httpd::redirect(w, r, ziel, 303);
      return;
    }
  }
  // Records the ids in print order. Printing does not mark the letters as sent; that is a separate
  // action.
  protokollieren(s, r, "dunnings_print_combined", "dunning", idListe(reihe));
  auto& h = w.header();
  h.set("Content-Type", "application/pdf");
  h.set("Content-Disposition", mahnDisposition("inline", "mahnungen_druck_" + stapelZeitstempel() + ".pdf"));
  h.set("Content-Length", std::to_string(pdf.size()));
  h.set("Cache-Control", "no-store");
  w.writeHeader(200);
  w.write(pdf);
}

void handleDunningMarkSent(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const int64_t id = r.pathInt("id").value_or(0);
  betriebe::DunningRepository repo(s.DB);
  betriebe::Dunning d;
  try {
    d = repo.Get(id);
  } catch (const NotFound&) {
    nichtGefunden(w);
    return;
  }
  // A dunning of a business the user may not open gets the same answer as one that does not exist.
  if (!requireBetriebAccess(s, r, d.BetriebID)) {
    nichtGefunden(w);
    return;
  }
  // For a dunning already marked there is no message and no audit entry, just the redirect.
  if (!d.SentAt) {
    bool ok = true;
    try {
      repo.MarkSent(d.ID);
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Mahnung " + std::to_string(d.ID) + " als versendet markieren: " + e.what());
      ok = false;
    }
    // Keeps the audit entry and the success message from following a mark that failed.
    if (ok) {
      protokollieren(s, r, "marked_sent", "dunning", std::to_string(d.ID));
      flash::Set(w, r, "success", "Mahnung " + d.DunningNumber.value_or("") + " als versendet vermerkt.");
    }
  }
  httpd::redirect(w, r,
                  r.formValue("zurueck") == "rechnung"
                      ? "/betriebe/invoices/" + std::to_string(d.DocumentID) + "#mahnverfahren"
                      : "/betriebe/dunnings/" + std::to_string(d.ID),
                  303);
}

}  // namespace kh::web
