/*
 * Turns what users type for backup targets and schedules into normal forms, so that other code can
 * compare and store them. Kinds and weekday lists are forgiving: unknown input falls back or is
 * dropped. Folder names are strict and throw Invalid with a text for the user. The one shared
 * state is the base folder, guarded by basisMu; SetzeLokaleBasis must have run before LokalerPfad,
 * which joins the base with the checked name.
 */
#include "backup/ziele.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"

namespace kh::backup {

namespace fs = std::filesystem;

// The Wert entries must stay lower case, since NormalisiereZielart compares them with lower-cased
// input.
const std::vector<ZielArt>& ZielArten() {
  static const std::vector<ZielArt> arten = {
      {"ftps", "FTP / FTPS"},         {"sftp", "SFTP (SSH)"}, {"smb", "Netzwerkfreigabe (SMB)"},
      {"webdav", "WebDAV"},           {"nextcloud", "Nextcloud"},
      {"lokal", "Lokaler Ordner (Datenordner)"},
  };
  return arten;
}

// " SFTP " becomes "sftp"; "ftp", which is not in the list, becomes "ftps", as does an empty text.
std::string NormalisiereZielart(std::string_view art) {
  std::string a = toLower(trim(art));
  for (const auto& z : ZielArten())
    if (z.Wert == a) return a;
  return "ftps";
}

const std::vector<Wochentag>& Wochentage() {
  static const std::vector<Wochentag> tage = {
      {1, "Mo", "Montag"},  {2, "Di", "Dienstag"}, {3, "Mi", "Mittwoch"}, {4, "Do", "Donnerstag"},
      {5, "Fr", "Freitag"}, {6, "Sa", "Samstag"},  {7, "So", "Sonntag"},
  };
  return tage;
}

namespace {
// Reads an optional sign and 1 to 18 digits, nothing else. Eighteen digits always fit into
// int64_t, so the sum cannot overflow. On failure out keeps its value.
bool dezimal(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i >= s.size() || s.size() - i > 18) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = neg ? -v : v;
  return true;
}
}  // namespace

// Entries that are no number from 1 to 7 are skipped without an error: "3, 1,9,x,3" gives 1 and 3.
std::vector<int> TageAusText(std::string_view text) {
  std::vector<int> tage;
  for (const auto& teil : split(text, ',')) {
    int64_t v = 0;
    if (!dezimal(trim(teil), v) || v < 1 || v > 7) continue;
    if (std::find(tage.begin(), tage.end(), int(v)) == tage.end()) tage.push_back(int(v));
  }
  std::sort(tage.begin(), tage.end());
  return tage;
}

// Goes through text and back so that TageAusText alone holds the rules: 5, 1, 5, 8 becomes "1,5".
std::string TageAlsText(const std::vector<int>& tage) {
  std::vector<std::string> teile;
  for (int t : tage) teile.push_back(std::to_string(t));
  std::vector<std::string> aus;
  for (int t : TageAusText(join(teile, ","))) aus.push_back(std::to_string(t));
  return join(aus, ",");
}

bool TagPasst(const std::vector<int>& tage, std::chrono::system_clock::time_point t) {
  if (tage.empty()) return true;
  int wd = uhr::lokal(std::chrono::system_clock::to_time_t(t)).tm_wday;
  // tm_wday counts from Sunday as 0, the lists from Monday as 1 to Sunday as 7.
  int iso = wd == 0 ? 7 : wd;
  return std::find(tage.begin(), tage.end(), iso) != tage.end();
}

std::pair<std::string, int64_t> urlHostPort(std::string_view adresse) {
  std::string a = trim(adresse);
  size_t p = a.find("://");
  if (p == std::string::npos || p == 0) return {"", 0};
  std::string schema = a.substr(0, p);
  std::string rest = a.substr(p + 3);
  size_t ende = rest.find_first_of("/?#");
  std::string auth = rest.substr(0, ende);
  // The last "@" counts, so one inside the user part does not end up in the host.
  if (size_t at = auth.rfind('@'); at != std::string::npos) auth = auth.substr(at + 1);
  std::string host, port;
  // An IPv6 address contains colons itself, so the port is looked for only behind the closing
  // bracket.
  if (!auth.empty() && auth[0] == '[') {
    size_t zu = auth.find(']');
    if (zu == std::string::npos) return {"", 0};
    host = auth.substr(1, zu - 1);
    if (zu + 1 < auth.size() && auth[zu + 1] == ':') port = auth.substr(zu + 2);
  } else {
    size_t c = auth.rfind(':');
    host = auth.substr(0, c);
    if (c != std::string::npos) port = auth.substr(c + 1);
  }
  int64_t n = 0;
  // A port that is no number or lies outside 1 to 65535 is treated like a missing one: ":99999"
  // with https gives 443.
  if (!port.empty() && dezimal(port, n) && n > 0 && n < 65536) return {host, n};
  return {host, schema == "http" ? 80 : 443};
}

namespace {
std::shared_mutex basisMu;
std::string basis;
}  // namespace

void SetzeLokaleBasis(const std::string& pfad) {
  std::string p = trim(pfad);
  if (p.empty()) return;
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  // Taken after the path was made absolute, so readers wait only for the assignment.
  std::unique_lock lock(basisMu);
  basis = ec ? p : abs.lexically_normal().string();
  while (basis.size() > 1 && basis.back() == '/') basis.pop_back();
}

std::string LokaleBasis() {
  std::shared_lock lock(basisMu);
  return basis;
}

namespace {
// One code point of s at i (UTF-8); advances i. Invalid bytes come back as
// themselves.
char32_t naechstes(std::string_view s, size_t& i) {
  unsigned char c = s[i];
  // The high bits of the first byte give the length. For "ü", 0xC3 0xBC: 0xC3 >> 5 is 6, so two
  // bytes, and (0x03 << 6) | 0x3C is 0xFC.
  int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text counts as a single byte, so the loop below never
  // reads past s.
  if (i + n > s.size()) n = 1;
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

// Letters and decimal digits; beyond ASCII every code point of the letter
// blocks of Latin, Greek, Cyrillic and the scripts after them counts, so
// umlauts and names in other scripts pass while punctuation does not.
bool buchstabeOderZiffer(char32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // Below 0xC0 only ª, µ and º count as letters; the next line takes out × and ÷, which lie among
  // the Latin letters.
  if (c < 0xC0) return c == 0xAA || c == 0xB5 || c == 0xBA;
  if (c == 0xD7 || c == 0xF7) return false;
  if (c >= 0x2000 && c <= 0x2BFF) return false;  // punctuation, symbols, arrows
  if (c >= 0x3000 && c <= 0x303F) return false;  // CJK punctuation
  if (c >= 0xFF00 && c <= 0xFF20) return false;
  return true;
}

// Quotes the character for the error message; a control character becomes visible, a tab as
// '\x09'.
std::string zeichenZitat(std::string_view s, size_t von, size_t bis) {
  std::string z(s.substr(von, bis - von));
  if (z.size() == 1 && (static_cast<unsigned char>(z[0]) < 0x20 || z[0] == 0x7F)) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(z[0]));
    z = buf;
  } else if (z == "'") {
    z = "\\'";
  } else if (z == "\\") {
    z = "\\\\";
  }
  return "'" + z + "'";
}
}  // namespace

std::string LokalerOrdnerName(std::string_view ordner, int64_t slot) {
  static const char* const kAbsolut =
      "Der lokale Ordner muss ein Unterordner des Sicherungsverzeichnisses sein (kein absoluter Pfad).";
  // A path from the root of this machine ("/backup/profiles/1/save") is
  // refused, not kept without a word as a folder of that name below the
  // backup directory. A folder typed with backslashes ("\Sicherungen\") is
  // no path of this machine and stays a sub-folder.
  const std::string roh = trim(ordner);
  // Slashes, dots and blanks alone pass this check: "/" ends as the default name, "/.." is refused
  // with the parts below.
  if (!roh.empty() && roh.front() == '/' && roh.find_first_not_of("/. \t") != std::string::npos) throw Invalid(kAbsolut);
  std::string t = trim(replaceAll(std::string(ordner), "\\", "/"));
  while (!t.empty() && t.front() == '/') t.erase(0, 1);
  while (!t.empty() && t.back() == '/') t.pop_back();
  std::string standard = "profil-" + std::to_string(slot);
  if (t.empty()) return standard;
  // The colon also catches drive paths such as "C:\Backup".
  if (t.find(':') != std::string::npos || fs::path(t).is_absolute())
    throw Invalid(kAbsolut);
  std::vector<std::string> teile;
  for (const auto& roh : split(t, '/')) {
    std::string teil = trim(roh);
    if (teil.empty() || teil == ".") continue;
    if (teil == ".." || teil[0] == '.')
      throw Invalid("Der lokale Ordner darf keine Teile wie „..“ oder versteckte Ordner enthalten.");
    for (size_t i = 0; i < teil.size();) {
      // Keeps the start of the character, so that the message quotes all of its bytes.
      size_t von = i;
      char32_t c = naechstes(teil, i);
      if (c == ' ' || c == '-' || c == '_' || c == '.' || buchstabeOderZiffer(c)) continue;
      throw Invalid("Ungültiges Zeichen " + zeichenZitat(teil, von, i) +
                    " im lokalen Ordner (erlaubt: Buchstaben, Ziffern, Leerzeichen, - _ .).");
    }
    teile.push_back(teil);
  }
  // Reached by input such as "./.", of which no part remains.
  if (teile.empty()) return standard;
  if (teile.size() > 4) throw Invalid("Der lokale Ordner darf höchstens vier Ebenen tief sein.");
  return join(teile, "/");
}

std::string LokalerPfad(std::string_view ordner, int64_t slot) {
  std::string b = LokaleBasis();
  if (b.empty()) throw Invalid("Das Sicherungsverzeichnis ist nicht festgelegt.");
  std::string name = LokalerOrdnerName(ordner, slot);
  fs::path ziel = (fs::path(b) / name).lexically_normal();
  // A second check, independent of the name rules: the joined path must still lie below the base
  // and must not be the base itself. It compares text only, so the folder need not exist yet.
  std::string rel = ziel.lexically_relative(b).string();
  if (rel.empty() || rel == "." || startsWith(rel, ".."))
    throw Invalid("Der lokale Ordner liegt außerhalb des Sicherungsverzeichnisses.");
  std::string s = ziel.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace kh::backup
