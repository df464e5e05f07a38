// The maintenance modes that end after start-up.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "cmd/kontorbuchhaus/listener.h"
#include "common/error.h"
#include "common/strings.h"
#include "db/db.h"
#include "auth/password.h"
#include "auth/session.h"
#include "settings/erstpasswort.h"
#include "finance/kontenrahmen.h"

namespace kh::cmd {

void runInstallChartFrame(const db::DB& db, const std::string& driver, const std::string& chart) {
  // The comparison is exact, so "SKR03" in capitals is refused too. It comes before the first
  // query, so a wrong name leaves the database untouched.
  if (chart != "skr03" && chart != "skr04") throw Error("unbekannter Kontenrahmen " + quote(chart) + " (skr03 oder skr04)");
  int64_t n = 0;
  try {
    n = db.queryRow("SELECT COUNT(*) FROM `chart_of_accounts`").get<int64_t>(0);
  } catch (const std::exception&) {
    rethrowWrapped("Kontenrahmen konnte nicht geprüft werden");
  }
  // A single existing account is enough to leave the table alone. This is a normal return, not an
  // error, so the caller sees no exception.
  if (n > 0) {
    std::printf("Datenbank enthält bereits %lld Konten - Kontenrahmen wird nicht erneut eingespielt.\n", (long long)n);
    return;
  }
  finance::ImportErgebnis r;
  try {
    r = finance::ImportChartOfAccounts(db, driver, chart);
  } catch (const std::exception&) {
    rethrowWrapped("Kontenrahmen " + toUpper(chart) + " konnte nicht eingespielt werden");
  }
  try {
    // The setting keeps the lower-case name as checked above; only the messages use capitals.
    db.exec("UPDATE `settings` SET `value` = ? WHERE `key` = 'chart_frame'", {chart});
  } catch (const std::exception&) {
    rethrowWrapped("Kontenrahmen-Einstellung konnte nicht gesetzt werden");
  }
  std::printf("Kontenrahmen %s eingespielt (%lld Konten).\n", toUpper(chart).c_str(), (long long)r.neu);
}

namespace {

// Counts code points, so that ten non-ASCII characters are ten characters.
size_t zeichen(const std::string& s) {
  // In UTF-8 a continuation byte has the bits 10xxxxxx and is skipped. "ä" is the two bytes C3 A4:
  // C3 counts, A4 does not, so the result is 1.
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Keeps an empty line apart from the end of input: both can give an empty text, but only the
// second sets ende.
struct Eingabe {
  std::string text;
  bool ende = false;  // input ended before a line feed
};

// One entry: without echo on a terminal, else one line of standard input.
Eingabe readPassword(const std::string& prompt) {
  std::fputs(prompt.c_str(), stdout);
  // The prompt has no line feed, so without the flush it could stay in the buffer while the
  // program already waits for input.
  std::fflush(stdout);
  Eingabe e;
  termios alt{};
  // The settings must also have been read successfully, because alt is what gets restored
  // afterwards.
  bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &alt) == 0;
  if (terminal) {
    termios neu = alt;
    // Only the echo is switched off; input still arrives line by line after Enter. TCSAFLUSH also
    // drops what was typed before the prompt.
    neu.c_lflag &= ~tcflag_t(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &neu);
  }
  // A last line without a line feed is read, but getline then reaches the end of input: "geheim"
  // with nothing after it gives that text and ende = true, which kennwortAbfragen refuses.
  if (!std::getline(std::cin, e.text)) e.ende = true;
  else if (std::cin.eof()) e.ende = true;
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &alt);
    // The user's Enter was not echoed, so the cursor would otherwise stay on the prompt's line.
    std::fputs("\n", stdout);
  }
  while (!e.text.empty() && (e.text.back() == '\r' || e.text.back() == '\n')) e.text.pop_back();
  return e;
}

}  // namespace

std::string kennwortAbfragen() {
  Eingabe a = readPassword("Neues Passwort: ");
  if (a.ende) throw Error("Passwort konnte nicht gelesen werden: Eingabe zu Ende");
  // Checked before the repetition, so a password that is too short is not asked for twice.
  if (zeichen(a.text) < 10) throw Error("Passwort muss mindestens 10 Zeichen lang sein");
  Eingabe b = readPassword("Passwort (Wiederholung): ");
  if (b.ende) throw Error("Passwort konnte nicht gelesen werden: Eingabe zu Ende");
  if (a.text != b.text) throw Error("Die Passwörter stimmen nicht überein");
  return a.text;
}

void setAdminPasswordNonInteractive(const db::DB& db, const std::string& userIn, const std::string& email,
                                    const std::string& name, const std::string& password, bool vorlaeufig) {
  // The user name is trimmed and falls back to "admin"; the password is taken exactly as given,
  // spaces included.
  std::string user = trim(userIn);
  if (user.empty()) user = "admin";
  if (zeichen(password) < 10)
    throw Error("Passwort muss mindestens 10 Zeichen lang sein (-admin-password bzw. KH_ADMIN_PASSWORD)");
  std::string hash;
  try {
    // Hashing comes before the first UPDATE, so a failure here leaves the user's row as it was.
    hash = auth::HashPassword(password);
  } catch (const std::exception&) {
    rethrowWrapped("Passwort-Hash konnte nicht erzeugt werden");
  }
  db::ExecResult r;
  try {
    // Setting a password also reactivates a deactivated account.
    r = db.exec("UPDATE `users` SET `password_hash` = ?, `is_active` = 1 WHERE `username` = ?", {hash, user});
  } catch (const std::exception&) {
    rethrowWrapped("Passwort konnte nicht gesetzt werden");
  }
  if (r.rowsAffected == 0) throw NotFound("Benutzer " + quote(user) + " nicht gefunden");
  // An address that is empty after trimming means "leave the stored one", not "clear it". The
  // display name below follows the same rule.
  if (std::string e = trim(email); !e.empty()) {
    try {
      db.exec("UPDATE `users` SET `email` = ? WHERE `username` = ?", {e, user});
    } catch (const std::exception&) {
      rethrowWrapped("E-Mail konnte nicht gesetzt werden");
    }
  }
  if (std::string n = trim(name); !n.empty()) {
    try {
      db.exec("UPDATE `users` SET `display_name` = ? WHERE `username` = ?", {n, user});
    } catch (const std::exception&) {
      rethrowWrapped("Anzeigename konnte nicht gesetzt werden");
    }
  }
  if (vorlaeufig) {
    try {
      const int64_t id = db.queryRow("SELECT `id` FROM `users` WHERE `username` = ?", {user}).get<int64_t>(0);
      // The mark is made from the hash just stored, so it belongs to this password and must come
      // after the UPDATE.
      settings::ErstpasswortMerken(db, id, auth::PasswordVersion(hash));
    } catch (const std::exception&) {
      rethrowWrapped("Passwort gesetzt, aber nicht als vorläufig vermerkt");
    }
  }
  std::printf("Passwort für %s gesetzt%s.\n", quote(user).c_str(),
              vorlaeufig ? " (bei der ersten Anmeldung wird ein eigenes verlangt)" : "");
}

}  // namespace kh::cmd
