/*
 * Takes pictures and attachments into a campaign, serves and removes them, and edits the account
 * that newsletters are sent from. An upload passes the checks on extension, size, content and
 * total size before anything is written; then the file is stored, and its database record follows.
 * Removal runs the other way, record before file. The file handlers rely on nlKampagne for access
 * and on nlVerzeichnis for the folder, and the name on disk is generated while the client's name
 * is kept in the record. The settings handlers fill in missing values, store the account and can
 * test the connection.
 */
#include <openssl/rand.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "auth/service.h"
#include "common/error.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/files.h"
#include "httpd/helpers.h"
#include "mail/mail.h"
#include "tmpl/describe.h"
#include "schema/regel.h"
#include "web/anfrage.h"
#include "web/render.h"
#include "web/server.h"
#include "web/uploads.h"
#include "web/vertrieb/newsletter.h"
#include "web/vertrieb/newsletter_intern.h"
#include "web/zugriff.h"
#include "common/uhr.h"

namespace kh::web {
namespace {

// The limits in bytes: 5 MB for a picture, 10 MB for an attachment and 20 MB for a campaign's
// files together, with 1048576 bytes to the MB. The messages for single files compute their number
// from these, but the one for the total has "20 MB" written into its text.
constexpr int64_t kNlBildMax = 5242880;
constexpr int64_t kNlAnhangMax = 10485760;
constexpr int64_t kNlGesamtMax = 20971520;

const std::pair<const char*, const char*> kNlBildTypen[] = {
    {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"}, {".gif", "image/gif"},
    {".webp", "image/webp"}};
// An extension added here also needs a branch in nlInhaltPasstZurEndung, which refuses those it
// does not know. The entries are lower case because the upload lowers the extension before
// comparing.
const char* kNlAnhangEndungen[] = {".pdf", ".jpg",  ".jpeg", ".png", ".gif", ".webp", ".txt", ".csv",
                                   ".docx", ".xlsx", ".pptx", ".odt", ".ods", ".zip",  ".ics"};

// Whether the content is what the extension says: a mail client opens an
// attachment by its name, so a program renamed to "preise.pdf" must not go
// out to every customer.
bool nlInhaltPasstZurEndung(const std::string& endung, std::string_view d) {
  // substr stops at the end of the data, so content shorter than the signature compares unequal
  // and does not throw.
  auto beginnt = [&](std::string_view k) { return d.substr(0, k.size()) == k; };
  if (endung == ".pdf") return beginnt("%PDF-");
  if (endung == ".jpg" || endung == ".jpeg") return beginnt("\xFF\xD8\xFF");
  if (endung == ".png") return beginnt(std::string_view("\x89PNG\r\n\x1a\n", 8));
  if (endung == ".gif") return beginnt("GIF87a") || beginnt("GIF89a");
  // A WebP file has "RIFF", four bytes of length, then "WEBP" at offset 8. The size test comes
  // first because substr(8, 4) throws on content shorter than 8 bytes.
  if (endung == ".webp") return d.size() >= 12 && beginnt("RIFF") && d.substr(8, 4) == "WEBP";
  // Office and OpenDocument files are ZIP containers and share the ZIP check. The second signature
  // is that of an archive without entries.
  if (endung == ".docx" || endung == ".xlsx" || endung == ".pptx" || endung == ".odt" || endung == ".ods" ||
      endung == ".zip")
    return beginnt(std::string_view("PK\x03\x04", 4)) || beginnt(std::string_view("PK\x05\x06", 4));
  if (endung == ".txt" || endung == ".csv" || endung == ".ics") {
    // text: no control characters but tab, line breaks and form feed
    for (unsigned char c : d)
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') return false;
    // Text and CSV are done at this point, and an empty file passes too; a calendar must also show
    // its opening line.
    if (endung != ".ics") return true;
    std::string_view t = d;
    // Steps over a UTF-8 byte order mark and then leading blanks and line breaks, so that a
    // calendar exported with them is still recognised.
    if (t.substr(0, 3) == "\xEF\xBB\xBF") t.remove_prefix(3);
    while (!t.empty() && (t.front() == ' ' || t.front() == '\r' || t.front() == '\n')) t.remove_prefix(1);
    // 15 is the length of "BEGIN:VCALENDAR"; an empty file fails here.
    return t.substr(0, 15) == "BEGIN:VCALENDAR";
  }
  return false;
}

// The stored name: local upload time, 16 random hex digits, the extension.
std::string nlGespeicherterName(const std::string& endung) {
  std::tm tm = uhr::lokal(uhr::jetzt());
  // The format yields 14 digits and a terminating zero, which fits into the 20 bytes.
  char zeit[20];
  std::strftime(zeit, sizeof zeit, "%Y%m%d%H%M%S", &tm);
  unsigned char z[8];
  // RAND_bytes reports success with 1. The 8 bytes become the 16 hex digits that keep two uploads
  // within the same second apart.
  if (RAND_bytes(z, sizeof z) != 1) throw Error("Zufallszahlen nicht verfügbar");
  return std::string(zeit) + "_" + hexLower(std::string_view(reinterpret_cast<const char*>(z), sizeof z)) + endung;
}

// The client's file name without folders, at most its last 200 bytes (no
// UTF-8 sequence cut at the front).
std::string nlDateiname(std::string name) {
  // Turns backslashes into slashes first, so a Windows path is cut as well: "C:\Fotos\a.png"
  // becomes "a.png".
  for (char& c : name)
    if (c == '\\') c = '/';
  auto slash = name.rfind('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  if (name.size() > 200) {
    // Keeps the end of the name, since the extension is read from it later. With 300 bytes the cut
    // starts at 100 and moves on past UTF-8 continuation bytes (binary 10xxxxxx) to the start of a
    // character.
    size_t start = name.size() - 200;
    while (start < name.size() && (static_cast<unsigned char>(name[start]) & 0xC0) == 0x80) ++start;
    name = name.substr(start);
  }
  return name;
}

}  // namespace

void handleNewsletterDateiHochladen(Server& s, httpd::Request& r, httpd::Response& w) {
  auto k = nlKampagne(s, w, r);
  // 11534336 bytes are 11 MB, 1 MB above the attachment limit, which leaves room for the other
  // form fields and the multipart framing around a full-size file.
  if (!k || !nlPost(s, w, r, 11534336)) return;
  std::string ziel = "/betriebe/newsletter/" + std::to_string(k->ID);
  // Returns nothing, so "return fehler(...)" both answers with the message and ends the handler.
  auto fehler = [&](const std::string& text) {
    flash::Set(w, r, "error", text);
    httpd::redirect(w, r, ziel, 303);
  };
  // Files are added to a draft alone; once the campaign has left that status, the upload is
  // refused before the file is looked at.
  if (k->Status != "draft") return fehler(newsletter::kBereitsVersendet);
  // Any value other than "image" is handled as an attachment, with that list of extensions and
  // that limit.
  bool bild = r.formValue("art") == "image";
  const httpd::FileHeader* datei = r.formFile("datei");
  if (!datei) return fehler("Bitte eine Datei wählen.");
  std::string name = nlDateiname(datei->filename);
  auto punkt = name.rfind('.');
  // Taken from the last dot: "Preise.2.PDF" gives ".pdf". A name without a dot gives "", which is
  // in neither list and is refused below.
  std::string endung = punkt == std::string::npos ? "" : toLower(name.substr(punkt));
  int64_t grenze = bild ? kNlBildMax : kNlAnhangMax;
  bool erlaubt = false;
  if (bild) {
    for (const auto& [e, t] : kNlBildTypen) erlaubt = erlaubt || endung == e;
    if (!erlaubt) return fehler("Bilder bitte als JPG, PNG, GIF oder WebP hochladen.");
  } else {
    for (const char* e : kNlAnhangEndungen) erlaubt = erlaubt || endung == e;
    if (!erlaubt)
      return fehler("Dieser Dateityp ist als Anhang nicht zugelassen (erlaubt: PDF, Bilder, Text/CSV, "
                    "Office-Dokumente, ZIP, Kalender).");
  }
  // Refuses by the reported size before the content is read into memory; the bytes actually read
  // are measured again afterwards.
  if (datei->size > grenze)
    return fehler("Die Datei ist zu groß (höchstens " + std::to_string(grenze / 1048576) + " MB).");
  std::string daten;
  try {
    daten = datei->read();
  } catch (const std::exception&) {
    return fehler("Die Datei konnte nicht gelesen werden.");
  }
  if (int64_t(daten.size()) > grenze)
    return fehler("Die Datei ist zu groß (höchstens " + std::to_string(grenze / 1048576) + " MB).");
  std::string typ;
  if (bild) {
    // A picture's type comes from its first 512 bytes, not from the name or the browser, and is
    // what the record stores. For attachments typ stays empty.
    typ = sniffContentType(std::string_view(daten).substr(0, 512));
    if (!startsWith(typ, "image/")) return fehler("Die Datei ist kein Bild.");
  } else if (!nlInhaltPasstZurEndung(endung, daten)) {
    return fehler("Der Inhalt der Datei passt nicht zu ihrer Endung „" + endung + "“.");
  }
  newsletter::Repository repo(s.DB);
  // Starts with the new file and adds the stored ones: 15 MB present and 6 MB new make 21 MB and
  // are refused, while exactly 20 MB still pass.
  int64_t summe = int64_t(daten.size());
  try {
    for (const auto& d : repo.Dateien(k->ID)) summe += d.Groesse;
  } catch (const std::exception& e) {
    fehlerAntwort(s, w, r, "Newsletter-Dateien");
    return;
  }
  if (summe > kNlGesamtMax)
    return fehler("Bilder und Anhänge eines Newsletters dürfen zusammen höchstens 20 MB groß sein.");

  namespace fs = std::filesystem;
  fs::path ordner = nlVerzeichnis(s.UploadsDir, k->ID);
  std::error_code ec;
  fs::create_directories(ordner, ec);
  if (ec) {
    // No exception is in flight here, so one is made from the error code to give the error page
    // its cause.
    fehlerAntwort(s, w, r, "Newsletter-Verzeichnis", {}, std::make_exception_ptr(Error(ec.message())));
    return;
  }
  fs::permissions(ordner, fs::perms(0750), ec);
  std::string gespeichert = nlGespeicherterName(endung);
  fs::path pfad = ordner / gespeichert;
  {
    std::ofstream out(pfad, std::ios::binary | std::ios::trunc);
    out.write(daten.data(), std::streamsize(daten.size()));
    // Closed before the test because buffered data may be written only now; a full disk can first
    // show at this point.
    out.close();
    if (!out) {
      // Removes the partial file, as no record will ever point to it.
      fs::remove(pfad, ec);
      fehlerAntwort(s, w, r, "Newsletter-Datei", {}, std::make_exception_ptr(Error("Schreiben fehlgeschlagen: " + pfad.string())));
      return;
    }
  }
  fs::permissions(pfad, fs::perms(0640), ec);
  try {
    // Runs once the file is complete, so that a record does not name a file still missing. If it
    // fails, the file just written is removed again.
    repo.DateiHinzufuegen(k->ID, bild ? "image" : "attachment", name, gespeichert, typ, int64_t(daten.size()));
  } catch (const std::exception& e) {
    fs::remove(pfad, ec);
    fehlerAntwort(s, w, r, "Newsletter-Datei speichern");
    return;
  }
  protokollieren(s, r, "newsletter_file_added", "newsletter", std::to_string(k->ID));
  flash::Set(w, r, "success",
             bild ? "Bild hochgeladen – mit „Einfügen“ an der Schreibmarke in den Text setzen." : "Anhang hinzugefügt.");
  httpd::redirect(w, r, ziel, 303);
}

void handleNewsletterDatei(Server& s, httpd::Request& r, httpd::Response& w) {
  auto k = nlKampagne(s, w, r);
  if (!k) return;
  int64_t fid = r.pathInt("fid").value_or(0);
  newsletter::Datei d;
  try {
    // The lookup takes the campaign id along with the file id, since access was checked for the
    // campaign and not for the file. A missing or unreadable file id is looked up as 0.
    d = newsletter::Repository(s.DB).Datei(k->ID, fid);
  } catch (const NotFound&) {
    nichtGefunden(w);
    return;
  }
  // Reads from disk by the generated name and hands over the client's name for the delivery.
  httpd::gespeicherteDateiAusliefern(
      w, r, nlVerzeichnis(s.UploadsDir, k->ID) / std::filesystem::path(d.Gespeichert).filename(), d.Name,
      d.Art == "image");
}

void handleNewsletterDateiLoeschen(Server& s, httpd::Request& r, httpd::Response& w) {
  auto k = nlKampagne(s, w, r);
  if (!k || !nlPost(s, w, r, 0)) return;
  int64_t fid = r.pathInt("fid").value_or(0);
  newsletter::Datei d;
  try {
    // Returns the removed record, which is needed afterwards for the name on disk. If the deletion
    // is refused, the handler leaves before touching the file.
    d = newsletter::Repository(s.DB).DateiLoeschen(k->ID, fid);
  } catch (const db::NoRows&) {
    nichtGefunden(w);
    return;
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Aktion " + r.path);
    flash::Set(w, r, "error", httpd::fehlerSatz(e));
    httpd::redirect(w, r, "/betriebe/newsletter/" + std::to_string(k->ID), 303);
    return;
  }
  std::error_code ec;
  std::filesystem::remove(nlVerzeichnis(s.UploadsDir, k->ID) / std::filesystem::path(d.Gespeichert).filename(), ec);
  protokollieren(s, r, "newsletter_file_deleted", "newsletter", std::to_string(k->ID));
  flash::Set(w, r, "success", "Datei entfernt.");
  httpd::redirect(w, r, "/betriebe/newsletter/" + std::to_string(k->ID), 303);
}

void handleNewsletterEinstellungen(Server& s, httpd::Request& r, httpd::Response& w) {
  newsletter::NewsletterKonto k = newsletter::LadeNewsletterKonto(s.DB);
  k.Password.clear();  // the page never needs it
  mail::Config p = mail::LoadConfig(s.DB);
  p.Password.clear();
  PageData data;
  data["Konto"] = tmpl::toValue(std::move(k));
  data["Postausgang"] = tmpl::toValue(std::move(p));
  // Tells the page whether the user holds the "settings" right.
  data["DarfAendern"] = auth::Can(userFromContext(r), "settings");
  render(s, w, r, "newsletter_einstellungen", std::move(data));
}

// Checks the typed values, fills in the defaults, stores the account and, for "aktion" equal to
// "test", tries the connection. A refusal of any value returns to the form before anything is
// stored.
void handleNewsletterEinstellungenSpeichern(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!nlPost(s, w, r, 0)) return;
  const char* ziel = "/betriebe/newsletter/einstellungen";
  newsletter::NewsletterKonto k;
  k.Eigenes = !r.formValue("eigenes").empty();
  k.Host = trim(r.formValue("host"));
  k.Port = trim(r.formValue("port"));
  k.Username = trim(r.formValue("username"));
  k.FromEmail = trim(r.formValue("from_email"));
  k.FromName = trim(r.formValue("from_name"));
  k.ReplyTo = trim(r.formValue("reply_to"));
  k.Encryption = trim(r.formValue("encryption"));
  // The port and the encryption as a mailbox's are held, named by their
  // labels so that the form marks the field; typed, they are refused
  // whether the own account is switched on or not, since they are kept.
  std::string meldung;
  try {
    const Feldlabels label("newsletter_einstellungen", r.path);
    // Called for its refusal alone; for the port below, the value it returns replaces the typed
    // one.
    schema::WertPruefen("pop3_accounts", "encryption", k.Encryption, fmtde::Zahlquelle::Formular,
                        label("encryption", "Verschlüsselung"));
    // by the column's rule: a port typed with a separator ("1.005") is none
    if (!k.Port.empty())
      k.Port = schema::WertPruefen("pop3_accounts", "port", k.Port, fmtde::Zahlquelle::Formular, label("port", "Port"));
  } catch (const Invalid& e) {
    meldung = e.what();
  }
  // Defaults come after the checks, and the encryption before the port, which depends on it: both
  // empty give "tls" and 587, "ssl" gives 465, "none" gives 25. A typed port is kept.
  if (k.Encryption.empty()) k.Encryption = "tls";
  if (k.Port.empty()) k.Port = k.Encryption == "none" ? "25" : k.Encryption == "ssl" ? "465" : "587";
  // The account's completeness matters only when the own account is switched on, and is left out
  // when a value was already refused, so that the first message is not overwritten.
  if (k.Eigenes && meldung.empty()) meldung = join(k.Pruefen(), " ");
  if (!meldung.empty()) {
    flash::Set(w, r, "error", meldung);
    httpd::redirect(w, r, ziel, 303);
    return;
  }
  try {
    // The typed password and the wish to delete the stored one travel beside k, whose own Password
    // field is not filled from the form.
    newsletter::SpeichereNewsletterKonto(s.DB, r.formValue("password"), !r.formValue("password_delete").empty(), k);
  } catch (const Error& e) {
    if (errorIsRaw(std::current_exception())) throw;
    // A refusal of the store (a kept password for another server) is the
    // user's to mend; other failures are the installation's.
    if (std::string(e.what()) == mail::kZugangGeaendert) {
      flash::Set(w, r, "error", anzeigeText(e));
      httpd::redirect(w, r, ziel, 303);
      return;
    }
    fehlerAntwort(s, w, r, "Newsletter-Konto speichern");
    return;
  } catch (const std::exception& e) {
    fehlerAntwort(s, w, r, "Newsletter-Konto speichern");
    return;
  }
  protokollieren(s, r, "newsletter_settings", "settings", "newsletter");
  if (r.formValue("aktion") == "test") {
    // Loads the account again after the saving, so the test runs on what is stored. A failed test
    // changes the message but leaves the settings saved.
    auto konto = newsletter::NewsletterVersandKonto(s.DB);
    if (!konto.Fehler.empty()) {
      flash::Set(w, r, "error", "Verbindungstest: " + konto.Fehler);
    } else {
      try {
        newsletter::Verbindungstest(konto.Konto);
        flash::Set(w, r, "success", "Einstellungen gespeichert – Verbindung erfolgreich.");
      } catch (const std::exception& e) {
        // Inside a catch block the bare throw passes the raw error on to the caller; other errors
        // are shown to the user as text.
        if (errorIsRaw(std::current_exception())) throw;
        flash::Set(w, r, "error", std::string("Verbindungstest fehlgeschlagen: ") + anzeigeText(e));
      }
    }
  } else {
    flash::Set(w, r, "success", "Einstellungen gespeichert.");
  }
  httpd::redirect(w, r, ziel, 303);
}

}  // namespace kh::web
