// The settings transfer pages. Messages travel as one-shot flashes
// ("success", "error"), as everywhere in the backup area.
#include "web/sicherung/einstellungen_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "auth/crypto.h"
#include "auth/session.h"
#include "backup/einstellungen.h"
#include "common/error.h"
#include "common/tempdatei.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "settings/settings.h"
#include "web/anfrage.h"
#include "web/dateiname.h"
#include "web/render.h"
#include "web/server.h"

namespace kh::web {
namespace {

// 5 * 1024 * 1024 = 5242880, handed to parseAnyFormMax for the upload; the confirmation carries no
// file and uses plain parseAnyForm.
constexpr int64_t kImportSpeicher = 5242880;
constexpr size_t kVorschauZeichen = 180;

// Ends a request with a redirect, so callers return right after it. art has to be "success" or
// "error", the two names seitenDaten passes to seitenMeldungen.
void zurSeite(httpd::Response& w, httpd::Request& r, const char* art, const std::string& text) {
  weiterMitMeldung(w, r, "/backup/settings-io", art, text);
}

// The first n characters (not bytes) of a UTF-8 text.
std::string ersteZeichenUTF8(const std::string& s, size_t n) {
  // i counts bytes, zeichen counts characters. For "äb" and n = 1 the lead byte 0xC3 moves i to 2,
  // and the result is "ä" whole rather than half of it.
  size_t i = 0, zeichen = 0;
  while (i < s.size() && zeichen < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length of the sequence. A stray continuation byte (0x80 to 0xBF)
    // counts as one character of one byte, so the loop advances on broken text too.
    i += c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    ++zeichen;
  }
  // A sequence cut off at the end carries i past the text: a lone 0xE2 as the last byte of one
  // gives i = 3 for a size of 1.
  return s.substr(0, std::min(i, s.size()));
}

// A failed log entry becomes a warning. The export calls this before it sends the file and the
// import after the data is written, so an exception here would withhold a finished file or report
// a finished import as failed.
void sicherungProtokoll(Server& s, httpd::Request& r, const std::string& aktion) {
  try {
    protokollieren(s, r, aktion, "settings", "");
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Protokolleintrag Einstellungs-Im&Export: " + std::string(e.what()));
  }
}

}  // namespace

namespace {

// The page's data; throws when the changed settings cannot be read.
PageData seitenDaten(Server& s, httpd::Request& r, httpd::Response& w) {
  const std::vector<backup::SettingEntry> geaendert = backup::CollectChangedSettings(s.DB, s.Dialect);
  // The number of defaults is the one figure the page can do without: if it cannot be determined
  // it stays 0 and the page still appears, while errors from the other queries go to the caller.
  int64_t standard = 0;
  try {
    standard = int64_t(backup::DefaultSettingsMap(s.Dialect).size());
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Standard-Einstellungen: ") + e.what());
  }
  // Values are shortened for this table only; the export collects the settings again and works on
  // the full values.
  tmpl::List zeilen;
  for (const auto& e : geaendert)
    zeilen.push_back(tmpl::Map{{"Key", e.Key},
                               {"Value", ersteZeichenUTF8(e.Value, kVorschauZeichen)},
                               {"Category", e.Category},
                               {"UpdatedAt", e.UpdatedAt}});
  tmpl::Map extra;
  for (const auto& [k, v] : backup::SettingsExtraCounts(s.DB, s.EncryptionKey)) extra[k] = v;
  PageData data;
  data["Changed"] = std::move(zeilen);
  data["ChangedCount"] = int64_t(geaendert.size());
  data["DefaultCount"] = standard;
  data["ExtraCounts"] = std::move(extra);
  data["Active"] = "io";
  seitenMeldungen(w, r, data, {{"success", "Success"}, {"error", "Error"}});
  return data;
}

// An uploaded file waits here for its confirmation: in the private folder
// of the import previews, under a random name, for an hour at most.
namespace fs = std::filesystem;
constexpr auto kWartezeit = std::chrono::hours(1);

// The one place that builds the name, so storing and confirming agree on it. kennung goes into the
// path unchecked: pass one made by wartendSpeichern or one that kennungGueltig accepted. The
// prefix has to match the one alteWartendeEntfernen looks for.
fs::path wartendeDatei(const std::string& kennung) {
  return tempdatei::ordner() / "kontorbuchhaus-imports" / ("einstellungen-" + kennung + ".xml");
}

// Accepts just what wartendSpeichern produces: 16 bytes as 32 lowercase hex digits. The value
// comes back from a form and becomes part of a file name, so dots, slashes and capital letters are
// refused.
bool kennungGueltig(const std::string& k) {
  if (k.size() != 32) return false;
  for (char c : k)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Called for each new upload that is stored. A folder that cannot be read ends the loop without an
// exception, so tidying up does not stop the upload.
void alteWartendeEntfernen() {
  std::error_code ec;
  const fs::path dir = tempdatei::ordner() / "kontorbuchhaus-imports";
  for (fs::directory_iterator it(dir, ec), ende; !ec && it != ende; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The folder is shared with other import previews; files without this prefix are left alone.
    if (!startsWith(name, "einstellungen-")) continue;
    // An error code per file: trouble with one is logged and the loop goes on, whereas an error in
    // ec would end it.
    std::error_code e2;
    const auto zeit = fs::last_write_time(it->path(), e2);
    // If the time could not be read, e2 is already set and the file stays. The test of e2 on the
    // next line thus covers both a failed reading and a failed removal.
    if (!e2 && fs::file_time_type::clock::now() - zeit > kWartezeit) fs::remove(it->path(), e2);
    if (e2) log::line(log::kWarnung, "Wartende Einstellungsdatei " + name + ": " + e2.message());
  }
}

// Stores the file for its confirmation; the name's random part.
std::string wartendSpeichern(const std::string& inhalt) {
  const fs::path dir = tempdatei::ordner() / "kontorbuchhaus-imports";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw Error("Importordner konnte nicht angelegt werden: " + ec.message());
  // Set on each call, so a folder that already existed with wider rights is narrowed to its owner
  // before the file is put into it.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) throw Error("Importordner: Rechte nicht setzbar: " + ec.message());
  alteWartendeEntfernen();
  std::string kennung;
  // Each byte gives two digits, the high half first: 0xA7 becomes "a7". 16 bytes make the 32
  // characters kennungGueltig asks for.
  for (unsigned char c : auth::randomBytes(16)) {
    static const char* hex = "0123456789abcdef";
    kennung += hex[c >> 4];
    kennung += hex[c & 15];
  }
  const fs::path ziel = wartendeDatei(kennung);
  // O_EXCL fails on an existing name instead of overwriting it, O_NOFOLLOW refuses a symbolic
  // link, O_CLOEXEC keeps the descriptor out of programs started meanwhile, and 0600 leaves the
  // file to its owner.
  const int fd = ::open(ziel.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) tempdatei::fehler("Importdatei konnte nicht abgelegt werden", errno);
  // A failed write closes the descriptor and removes the partial file, so nothing incomplete is
  // left to confirm; the original exception then goes on to the caller.
  try {
    tempdatei::schreiben(fd, inhalt, "Importdatei konnte nicht abgelegt werden");
  } catch (...) {
    ::close(fd);
    fs::remove(ziel, ec);
    throw;
  }
  // close can still report a write error that came late. errno is saved first because the removal
  // may change it.
  if (::close(fd) != 0) {
    const int err = errno;
    fs::remove(ziel, ec);
    tempdatei::fehler("Importdatei konnte nicht abgelegt werden", err);
  }
  return kennung;
}

tmpl::List liste(const std::vector<std::string>& v) {
  tmpl::List out;
  for (const auto& t : v) out.push_back(t);
  return out;
}

}  // namespace

void handleSettingsIO(Server& s, httpd::Request& r, httpd::Response& w) {
  PageData data;
  try {
    // All data is gathered before render is called, so a failure here can still be answered with
    // an error page.
    data = seitenDaten(s, r, w);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Einstellungsübertragung laden");
  }
  render(s, w, r, "backup_settings_io", std::move(data));
}

void handleSettingsExport(Server& s, httpd::Request& r, httpd::Response& w) {
  // A GET downloads without a token, a POST needs a valid one. A form that cannot be parsed yields
  // no token and is answered like a wrong one.
  if (r.method == "POST") {
    try {
      httpd::parseAnyForm(&r);
    } catch (const std::exception&) {
      return csrfUngueltig(s, w, r);
    }
    if (!auth::CSRFValid(r, r.formValue("csrf_token"))) return csrfUngueltig(s, w, r);
  }
  // The file is built completely in memory before the first header is set: an error can still
  // become an error page, and the length is known for Content-Length.
  std::string datei;
  try {
    const auto geaendert = backup::CollectChangedSettings(s.DB, s.Dialect);
    // "2.4.0" is the version written into the file when the settings hold no app_version.
    const std::string version = settings::Get(s.DB, "app_version", "2.4.0");
    datei = backup::BuildFullSettingsExportXML(s.DB, s.Dialect, s.EncryptionKey, geaendert, version);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Einstellungen exportieren");
  }
  sicherungProtokoll(s, r, "export");
  const std::string name = "settings_export_" + uhr::zeitText(uhr::jetzt(), "%Y-%m-%d_%H%M%S") + ".xml";
  w.header().set("Content-Type", "application/xml; charset=UTF-8");
  w.header().set("Content-Disposition", dispositionKopf("attachment", name));
  w.header().set("Content-Length", std::to_string(datei.size()));
  w.write(datei);
}

void handleSettingsImport(Server& s, httpd::Request& r, httpd::Response& w) {
  constexpr const char* kKeineDatei = "Bitte eine gültige XML-Datei auswählen.";
  try {
    // Parsing has to come before the token check, because the token is itself a field of this
    // form.
    httpd::parseAnyFormMax(&r, kImportSpeicher);
  } catch (const std::exception&) {
    // a file that found no room is the full disk's, not a wrong file
    if (speicherVoll(std::current_exception())) return fehlerAntwort(s, w, r, "Einstellungsdatei annehmen");
    return zurSeite(w, r, "error", kKeineDatei);
  }
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) return csrfUngueltig(s, w, r);
  // settings_file wins when both fields are sent; import_file is looked at only when it is
  // missing.
  const httpd::FileHeader* f = r.formFile("settings_file");
  if (!f) f = r.formFile("import_file");
  if (!f) return zurSeite(w, r, "error", kKeineDatei);
  std::string inhalt;
  try {
    inhalt = f->read();
  } catch (const std::exception& e) {
    if (speicherVoll(std::current_exception())) return fehlerAntwort(s, w, r, "Einstellungsdatei annehmen");
    log::line(log::kWarnung, std::string("Einstellungs-Import: Datei nicht lesbar: ") + e.what());
    // An unreadable file is treated as an empty one and gets the message below, which names both
    // cases. A file of nothing but white space ends there too.
    inhalt.clear();
  }
  if (trim(inhalt).empty()) return zurSeite(w, r, "error", "Die hochgeladene Datei ist leer oder konnte nicht gelesen werden.");
  backup::FullSettingsImport imp;
  try {
    imp = backup::ParseFullSettingsImportXML(inhalt);
  } catch (const std::exception& e) {
    return zurSeite(w, r, "error", e.what());
  }
  // Checked now, so that a file the forms refuse is refused before the user
  // is asked; written only once the user has seen what it replaces.
  PageData data;
  try {
    // imp is replaced by the checked result, so the preview and the number of settings below
    // describe that and not the raw parse.
    imp = backup::GeprueftesSettingsImport(s.DB, imp);
  } catch (const std::exception& e) {
    return zurSeite(w, r, "error", std::string("Import fehlgeschlagen: ") + e.what());
  }
  try {
    // The preview and the page data come before wartendSpeichern, so an error in either leaves no
    // waiting file behind.
    const backup::SettingsImportVorschau v = backup::VorschauSettingsImport(s.DB, imp);
    data = seitenDaten(s, r, w);
    // The uploaded text itself is stored, not imp; the confirmation parses it anew. Kennung is
    // what the confirmation form has to send back.
    data["Bestaetigung"] = tmpl::Map{{"Kennung", wartendSpeichern(inhalt)},
                                     {"Einstellungen", int64_t(imp.Settings.size())},
                                     {"Firmendaten", liste(v.Firmendaten)},
                                     {"Geaendert", liste(v.Einstellungen)},
                                     {"Betriebe", liste(v.Betriebe)},
                                     {"NeueBetriebe", liste(v.NeueBetriebe)},
                                     {"Zaehler", liste(v.Zaehler)},
                                     {"Bankkonten", liste(v.Bankkonten)},
                                     {"NeueBankkonten", liste(v.NeueBankkonten)},
                                     {"Standardkonto", v.Standardkonto},
                                     {"Konten", v.Konten},
                                     {"NeueKonten", v.NeueKonten},
                                     {"Vorlagen", v.Vorlagen},
                                     {"Zahlungsarten", v.Zahlungsarten},
                                     {"Layouts", v.Layouts},
                                     {"Regeln", v.Regeln},
                                     {"Zielspeicher", v.Zielspeicher},
                                     {"Postfaecher", liste(v.Postfaecher)},
                                     {"NichtUebernommen", liste(v.NichtUebernommen)}};
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Einstellungs-Import prüfen");
  }
  render(s, w, r, "backup_settings_io", std::move(data));
}

void handleSettingsImportConfirm(Server& s, httpd::Request& r, httpd::Response& w) {
  try {
    httpd::parseAnyForm(&r);
  } catch (const std::exception&) {
    return csrfUngueltig(s, w, r);
  }
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) return csrfUngueltig(s, w, r);
  const std::string kennung = r.formValue("kennung");
  constexpr const char* kWeg = "Die hochgeladene Datei liegt nicht mehr bereit – bitte erneut hochladen.";
  // Has to stand before wartendeDatei, which puts the value into a path. A malformed value and a
  // missing file get the same message.
  if (!kennungGueltig(kennung)) return zurSeite(w, r, "error", kWeg);
  const fs::path datei = wartendeDatei(kennung);
  std::string inhalt;
  {
    std::ifstream in(datei, std::ios::binary);
    if (!in) return zurSeite(w, r, "error", kWeg);
    std::stringstream ss;
    ss << in.rdbuf();
    inhalt = ss.str();
  }
  // Taken once: a second confirmation of the same file finds it gone.
  std::error_code ec;
  // When two confirmations have both read the file, only one removal succeeds and only that one
  // imports. As the file goes before parsing, a failed import needs a new upload as well.
  if (!fs::remove(datei, ec)) return zurSeite(w, r, "error", kWeg);
  backup::FullSettingsImport imp;
  try {
    imp = backup::ParseFullSettingsImportXML(inhalt);
  } catch (const std::exception& e) {
    return zurSeite(w, r, "error", e.what());
  }
  backup::FullSettingsImportCounts n;
  try {
    n = backup::ApplyFullSettingsImport(s.DB, s.Dialect, s.EncryptionKey, imp);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Einstellungs-Import fehlgeschlagen: ") + e.what());
    return zurSeite(w, r, "error", std::string("Import fehlgeschlagen: ") + e.what());
  }
  // Reached only when the import went through; refused and failed ones leave no entry.
  sicherungProtokoll(s, r, "import");
  // Eight numbers of at most 20 characters and the fixed text stay below 512. The parts of open
  // length are appended to the std::string afterwards.
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "%lld Einstellungen, %lld Bankkonten, %lld Konten (Kontenplan), %lld E-Mail-Vorlagen, %lld Betriebe "
                "(davon %lld neu wiederhergestellt), %lld Betriebs-PDF-Layouts und %lld Wiedererkennungsregeln "
                "importiert.",
                (long long)n.Settings, (long long)n.BankAccounts, (long long)n.Accounts, (long long)n.MailTemplates,
                (long long)n.Betriebe, (long long)n.BetriebeNew, (long long)n.PDFLayouts, (long long)n.Rules);
  std::string text = buf;
  if (n.POP3Accounts > 0)
    text += " " + std::to_string(n.POP3Accounts) +
            " POP3-Konto(en) übernommen – bitte dort jeweils das Passwort neu eingeben.";
  if (n.BackupDestinations > 0)
    text += " " + std::to_string(n.BackupDestinations) +
            " Backup-Zielspeicher (FTPS/WebDAV) übernommen – bitte dort jeweils das Passwort neu eingeben.";
  // Two counts share one sentence: 1 skipped mailbox and 2 skipped layouts are reported as 3.
  if (n.POP3Skipped + n.PDFLayoutsSkipped > 0)
    text += " (" + std::to_string(n.POP3Skipped + n.PDFLayoutsSkipped) +
            " Einträge übersprungen, da der zugehörige Betrieb hier nicht existiert.)";
  if (!n.NichtUebernommen.empty())
    text += " Nicht übernommen: " + join(n.NichtUebernommen, ", ") + ".";
  if (n.LetterheadPathsSkipped > 0)
    text += " " + std::to_string(n.LetterheadPathsSkipped) +
            " Briefpapier-Pfad(e) außerhalb des Upload-Ordners wurden nicht übernommen.";
  zurSeite(w, r, "success", text);
}

}  // namespace kh::web
