/*
 * Turns a campaign into personalised mails and sends them, with one detached thread per running
 * campaign. Preview, test mail and real run build their content with the same function and differ
 * in where image addresses point and whose data fills the placeholders. The set of running ids,
 * guarded by a mutex, prevents a second run of a campaign in this process, while progress per
 * recipient is kept in the database. An interrupted run can therefore be resumed with the
 * recipients that have no result yet.
 */
#include <boost/json.hpp>
#include <chrono>
#include <fstream>
#include <mutex>
#include <openssl/rand.h>
#include <set>
#include <sstream>
#include <thread>

#include "betriebe/stamm/kontenbetrieb.h"
#include "auth/service.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "web/anfrage.h"
#include "web/markup.h"
#include "web/server.h"
#include "web/vertrieb/newsletter.h"
#include "web/vertrieb/newsletter_intern.h"
#include "web/zugriff.h"

namespace kh::web {
namespace {

const char* kNlStil =
    "body{margin:0;padding:0;background:#f3f4f6;font-family:Arial,Helvetica,sans-serif;font-size:15px;"
    "line-height:1.55;color:#1f2937}"
    ".nl{max-width:640px;margin:0 auto;background:#fff;padding:28px 32px}"
    "h6{font-size:18px;margin:18px 0 6px}"
    "p{margin:0 0 12px}"
    "ul,ol{margin:0 0 12px;padding-left:22px}"
    "a{color:#0b5ed7}"
    "blockquote{margin:0 0 12px;padding-left:10px;border-left:3px solid #d1d5db;color:#4b5563}"
    "code{background:#f3f4f6;padding:0 3px;border-radius:3px}"
    "img{max-width:100%;height:auto}";

// The running set: campaigns whose background task runs in this process.
std::mutex nlLaufMu;
// Access needs nlLaufMu. The set is empty after a restart while the database still says "sending";
// that difference is how an interrupted run is recognised.
std::set<int64_t> nlLaufend;

// Eight random bytes give 16 hex digits, so the text of a campaign cannot contain the mark except
// by a negligible chance.
std::string nlMarke() {
  unsigned char z[8];
  if (RAND_bytes(z, sizeof z) != 1) throw Error("Zufallszahlen nicht verfügbar");
  return "khnlbild" + hexLower(std::string_view(reinterpret_cast<const char*>(z), sizeof z));
}

std::string nlDateiLesen(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw Error("nicht lesbar");
  std::ostringstream ss;
  ss << in.rdbuf();
  // An empty file is no error: copying nothing sets a failure flag on ss, not on in, and the
  // result is an empty string.
  if (in.bad()) throw Error("nicht lesbar");
  return ss.str();
}

}  // namespace

NlInhalt nlInhalt(std::string_view betreff, std::string_view text, std::string_view betrieb,
                  const std::function<std::string(int64_t)>& bildURL, const newsletter::Kunde& k) {
  NlInhalt out;
  out.Betreff = newsletter::Ersetzen(betreff, betrieb, k);
  // Placeholders are replaced first, because the positions reported below refer to the replaced
  // text.
  std::string ersetzt = newsletter::Ersetzen(text, betrieb, k);

  // Image references become marks that the markup leaves alone; the marks
  // become <img> elements built here, with every value escaped for its
  // attribute.
  std::string marke = nlMarke();
  std::vector<std::string> bilder;
  std::string mitMarken, ohneBilder;
  size_t bis = 0;
  newsletter::JederBildVerweis(ersetzt, [&](size_t a, size_t e, std::string_view alt, int64_t id) {
    mitMarken.append(ersetzt, bis, a - bis);
    ohneBilder.append(ersetzt, bis, a - bis);
    // Moved on before the address is checked, so a reference without an address disappears from
    // both versions instead of staying as raw text.
    bis = e;
    std::string url = bildURL(id);
    if (url.empty()) return;
    // The closing "x" keeps the numbers apart: the mark ending in "x1x" does not occur in the one
    // ending in "x10x", so replacing image 1 leaves image 10 alone.
    mitMarken += marke + "x" + std::to_string(bilder.size()) + "x";
    bilder.push_back("<img src=\"" + httpd::htmlEscape(url) + "\" alt=\"" + httpd::htmlEscape(alt) +
                     "\" style=\"max-width:100%;height:auto;display:block;margin:8px 0\">");
  });
  // Appends what follows the last reference, or the whole text if there was none.
  mitMarken.append(ersetzt, bis, std::string::npos);
  ohneBilder.append(ersetzt, bis, std::string::npos);

  // The images are put in after formatting; before it, their HTML would be treated as text of the
  // campaign.
  std::string html = textFormatiert(mitMarken);
  for (size_t i = 0; i < bilder.size(); ++i) {
    html = replaceAll(std::move(html), marke + "x" + std::to_string(i) + "x", bilder[i]);
  }
  out.HTML = "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
             httpd::htmlEscape(out.Betreff) + "</title>\n<style>" + kNlStil + "</style>\n</head>\n<body>\n<div class=\"nl\">\n" +
             html + "\n</div>\n</body>\n</html>\n";
  out.Text = textOhneAuszeichnung(ohneBilder);
  return out;
}

newsletter::Nachricht nlNachricht(const db::DB& db, const std::string& uploadsDir, const newsletter::Kampagne& k,
                                  const newsletter::Kunde& kunde) {
  newsletter::Repository repo(db);
  auto dateien = repo.Dateien(k.ID);
  auto ids = newsletter::BildIDs(k.Text);
  newsletter::Nachricht n;
  std::map<int64_t, std::string> cids;
  std::filesystem::path ordner = nlVerzeichnis(uploadsDir, k.ID);
  for (const auto& d : dateien) {
    std::string daten;
    try {
      // filename() drops any directory part of the stored name, so the path stays inside the
      // folder of the campaign.
      daten = nlDateiLesen(ordner / std::filesystem::path(d.Gespeichert).filename());
    } catch (const std::exception& e) {
      // A missing file stops the message, so no recipient gets a mail that lacks an attachment.
      throw Error("Datei " + d.Name + " fehlt: " + e.what(), std::current_exception());
    }
    if (d.Art != "image") {
      n.Anhaenge.push_back({d.Name, std::move(daten)});
      continue;
    }
    // Attachments go along in any case, images only if the text refers to them.
    if (std::find(ids.begin(), ids.end(), d.ID) == ids.end()) continue;
    // Campaign 7 and file 12 give "nl7-12@kontorbuchhaus", so the id is unique within the message
    // and matches the src in the HTML.
    std::string cid = "nl" + std::to_string(k.ID) + "-" + std::to_string(d.ID) + "@kontorbuchhaus";
    cids[d.ID] = cid;
    n.Bilder.push_back({cid, d.Name, d.Typ, std::move(daten)});
  }
  std::string betrieb = nlBetriebName(db, k.BetriebID);
  NlInhalt inhalt = nlInhalt(
      k.Betreff, k.Text, betrieb,
      [&](int64_t id) {
        auto it = cids.find(id);
        // An id without an entry, such as that of an attachment, gives an empty address, and
        // nlInhalt drops the reference.
        return it == cids.end() ? std::string() : "cid:" + it->second;
      },
      kunde);
  n.An = kunde.Email;
  n.Betreff = inhalt.Betreff;
  n.HTML = inhalt.HTML;
  n.Text = inhalt.Text;
  return n;
}

std::string nlBetriebName(const db::DB& db, int64_t betriebID) {
  try {
    return betriebe::BetriebsnameZu(db, betriebID).value_or("");
  } catch (const std::exception& e) {
    // An unreadable name does not stop the sending; {Betrieb} is then filled with an empty text.
    log::line(log::kWarnung, "Name des Betriebs " + std::to_string(betriebID) + " für den Newsletter nicht lesbar: " + e.what());
    return "";
  }
}

// Returns the number of recipients and one of them. An index out of range means the first: with 3
// recipients, index 3 becomes 0. If the list is empty or unreadable, the count is 0 and a made-up
// person stands in.
std::pair<int64_t, newsletter::Kunde> nlBeispielKunde(const db::DB& db, const newsletter::Kampagne& k, int64_t index) {
  try {
    auto liste = newsletter::Repository(db).Empfaengerliste(k.BetriebID, k.Filter);
    if (!liste.empty()) {
      if (index < 0 || index >= int64_t(liste.size())) index = 0;
      return {int64_t(liste.size()), liste[size_t(index)]};
    }
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Newsletter: Beispielempfänger lesen: ") + ex.what());
  }
  newsletter::Kunde m;
  m.Nummer = "K-00000";
  m.Typ = "person";
  m.Anrede = "Frau";
  m.Vorname = "Erika";
  m.Nachname = "Mustermann";
  m.Email = "erika.mustermann@example.com";
  return {0, m};
}

void nlTestversand(const db::DB& db, const std::string& uploadsDir, const newsletter::Kampagne& k,
                   const std::string& adresse) {
  if (!mail::adresseSicher(adresse)) throw Error("bitte eine gültige Testadresse angeben");
  auto konto = newsletter::NewsletterVersandKonto(db);
  if (!konto.Fehler.empty()) throw Error(konto.Fehler);
  auto [anzahl, kunde] = nlBeispielKunde(db, k, 0);
  newsletter::Nachricht n = nlNachricht(db, uploadsDir, k, kunde);
  // The content stays that of the sample recipient; only the address is replaced. Nothing is
  // recorded in the campaign.
  n.An = adresse;
  n.Betreff = "[Test] " + n.Betreff;
  newsletter::SendeNewsletter(konto.Konto, n);
}

bool nlLaeuft(int64_t id) {
  std::lock_guard lock(nlLaufMu);
  return nlLaufend.count(id) > 0;
}

void nlVersandStarten(Server& s, int64_t id) {
  {
    std::lock_guard lock(nlLaufMu);
    // Checking and entering happen under one lock, so of two quick requests one starts the thread
    // and the other returns silently.
    if (!nlLaufend.insert(id).second) return;
  }
  // The thread outlives the request, so it works on its own copies instead of the reference to the
  // server.
  db::DB db = s.DB;
  std::string uploads = s.UploadsDir;
  std::thread([db, uploads, id] {
    try {
      nlVersenden(db, uploads, id);
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Newsletter " + std::to_string(id) + ": Versand unterbrochen: " + e.what());
      // An exception leaving the thread function would end the whole process, so even a failure to
      // store the reason is caught.
      try {
        newsletter::Repository(db).Unterbrechung(id, e.what());
      } catch (const std::exception&) {
        // the log line is all that is left
      }
    }
    // Removed last, after the outcome is stored: whoever sees nlLaeuft return false can read the
    // final state.
    std::lock_guard lock(nlLaufMu);
    nlLaufend.erase(id);
  }).detach();
}

void nlVersenden(const db::DB& db, const std::string& uploadsDir, int64_t id) {
  newsletter::Repository repo(db);
  newsletter::Kampagne k = repo.Get(id);
  auto konto = newsletter::NewsletterVersandKonto(db);
  if (!konto.Fehler.empty()) throw Error(konto.Fehler);
  // Clears the reason of an earlier interruption, once the account has proved usable.
  repo.Unterbrechung(id, "");
  // Both lists run in parallel: kunden[i] holds the data for offen[i].
  auto [offen, kunden] = repo.Offene(id);
  for (size_t i = 0; i < offen.size(); ++i) {
    newsletter::Nachricht n = nlNachricht(db, uploadsDir, k, kunden[i]);
    // The address stored with the recipient entry takes precedence over the one in the customer
    // data.
    n.An = offen[i].Email;
    std::string fehler;
    try {
      newsletter::SendeNewsletter(konto.Konto, n);
    } catch (const std::exception& e) {
      // Such an error ends the run without a result for this recipient. Other errors count against
      // the recipient alone, and the loop goes on.
      if (errorIsRaw(std::current_exception())) throw;
      fehler = anzeigeText(e);
      // An empty text would be recorded as a successful delivery.
      if (fehler.empty()) fehler = "unbekannter Fehler";
    }
    // Recorded after each mail, so a resumed run skips those already handled.
    repo.Ergebnis(id, offen[i].ID, fehler);
    // The pause limits the rate: 200 recipients take at least 60 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  repo.Abschliessen(id);
}

void handleNewsletterVorschau(Server& s, httpd::Request& r, httpd::Response& w) {
  auto k = nlKampagne(s, w, r);
  if (!k || !nlPost(s, w, r, 0)) return;
  // A draft is shown as it stands in the form, and k is changed in memory only. Otherwise the
  // stored text is shown.
  if (k->Status == "draft") {
    k->Betreff = trim(r.formValue("subject"));
    k->Text = r.formValue("body");
    k->Filter = nlFilterAusFormular(r);
  }
  int64_t index = formGanzzahl(r.formValue("beispiel"));
  auto [anzahl, kunde] = nlBeispielKunde(s.DB, *k, index);
  // Repeats the correction made in nlBeispielKunde, so the index in the answer belongs to the
  // recipient shown.
  if (anzahl > 0 && (index < 0 || index >= anzahl)) index = 0;
  newsletter::Repository repo(s.DB);
  int64_t kid = k->ID;
  NlInhalt inhalt = nlInhalt(
      k->Betreff, k->Text, nlBetriebName(s.DB, k->BetriebID),
      [&](int64_t fid) -> std::string {
        try {
          auto d = repo.Datei(kid, fid);
          if (d.Art != "image") return "";
          return "/betriebe/newsletter/" + std::to_string(kid) + "/dateien/" + std::to_string(fid);
        } catch (const std::exception& ex) {
          // A reference to an unknown file is normal while a text is being written, so it is not
          // logged. Either way the image is left out and the preview still appears.
          if (errorKind(ex) != ErrorKind::NotFound)
            log::line(log::kWarnung, std::string("Newsletter ") + std::to_string(kid) + ": Datei " +
                                         std::to_string(fid) + " laden: " + ex.what());
          return "";
        }
      },
      kunde);
  boost::json::object o;
  o["ok"] = true;
  o["betreff"] = inhalt.Betreff;
  o["html"] = inhalt.HTML;
  o["anzahl"] = anzahl;
  o["index"] = index;
  o["empfaenger"] = kunde.Anzeigename();
  o["email"] = kunde.Email;
  httpd::writeJSON(w, 200, o);
}

void handleNewsletterFortsetzen(Server& s, httpd::Request& r, httpd::Response& w) {
  auto k = nlKampagne(s, w, r);
  if (!k || !nlPost(s, w, r, 0)) return;
  newsletter::Repository repo(s.DB);
  std::string ziel = "/betriebe/newsletter/" + std::to_string(k->ID);
  if (r.formValue("erneut") == "1") {
    try {
      if (repo.FehlgeschlageneErneut(k->ID) == 0) flash::Set(w, r, "info", "Keine fehlgeschlagenen Empfänger.");
    } catch (const std::exception& e) {
      flash::Set(w, r, "error", httpd::fehlerSatz(e));
    }
  }
  try {
    // Read again, because resetting failed recipients can change the status that k was loaded
    // with. For a finished campaign nothing starts, and a message set above remains.
    if (repo.Get(k->ID).Status == "sending") {
      protokollieren(s, r, "newsletter_resumed", "newsletter", std::to_string(k->ID));
      nlVersandStarten(s, k->ID);
      flash::Set(w, r, "success", "Versand wird fortgesetzt.");
    }
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", httpd::fehlerSatz(e));
  }
  httpd::redirect(w, r, ziel, 303);
}

}  // namespace kh::web
