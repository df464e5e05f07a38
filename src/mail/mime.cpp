/*
 * Turns senders, receivers, subjects, texts and files into the CRLF lines of a mail message.
 * Header text first has its control characters blanked and is then written plain, quoted or as
 * encoded words, while an unacceptable address ends the build with an exception. Body parts are
 * built apart from the header block, each with its own MIME headers and blank line, and Multipart
 * wraps finished parts into one entity, so the results can be nested. Zusammensetzen then puts the
 * header block in front of one such entity. The functions share only constants and keep no state
 * between calls.
 */
#include "mail/mime.h"

#include <openssl/rand.h>

#include <cctype>
#include <ctime>

#include "common/base64.h"
#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"

namespace kh::mail {
namespace {

// Counts the characters of a folded line without its CRLF, including the header name on the first
// line.
constexpr size_t kZeileMax = 78;
constexpr size_t kWortMax = 76;  // encoded words: line length of RFC 2047

// The full stop is not part of this set. Callers that accept dots test for them separately,
// because their position matters there.
bool istAtext(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(char(c)) != std::string_view::npos;
}

// Control characters fail as well as bytes above 0x7E, so tab and line breaks count as not plain.
// An empty string passes.
bool nurAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// Requires at least one dot, so "localhost" fails here although messageID uses it as its own
// fallback. The limits of 253 for the name and 63 for a label are those of DNS. An
// internationalised domain passes only in its ASCII form.
bool domainSicher(std::string_view d) {
  if (d.empty() || d.size() > 253 || d.find('.') == std::string_view::npos) return false;
  for (const auto& label : split(d, '.')) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (unsigned char c : label)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace

bool adresseSicher(std::string_view email) {
  if (email.size() > 254) return false;
  auto at = email.rfind('@');
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view lokal = email.substr(0, at);
  if (lokal.size() > 64 || lokal.front() == '.' || lokal.back() == '.' ||
      lokal.find("..") != std::string_view::npos)
    return false;
  for (unsigned char c : lokal)
    if (!istAtext(c) && c != '.') return false;
  return domainSicher(email.substr(at + 1));
}

void adressePruefen(std::string_view email) {
  // The refused address may itself hold line breaks, so it is blanked before it goes into the
  // message, which thus stays on one line.
  if (!adresseSicher(email)) throw Error("Ungültige E-Mail-Adresse: „" + ohneZeilenumbruch(email) + "“");
}

std::string ohneZeilenumbruch(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    // Replaces one byte by one blank, so the length is kept and CRLF becomes two blanks. Bytes
    // from 0x80 up stay untouched, which leaves UTF-8 sequences whole.
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return out;
}

namespace {

// Encoded words for s, the first line already holding `belegt` characters.
std::string encodedWordsAb(std::string_view s, size_t belegt) {
  const std::string kopf = "=?UTF-8?B?", fuss = "?=";
  std::string out;
  size_t pos = 0;
  bool erstes = true;
  // The test of erstes makes empty input yield one word with empty content instead of nothing.
  while (pos < s.size() || erstes) {
    // Room for Base64 on this line: the limit less what precedes the word and less its 12
    // characters of frame. Later lines lose just the folding blank. Capping belegt at 60 leaves at
    // least 4 characters, so the subtraction cannot wrap around and each round takes some input.
    size_t frei = kWortMax - (erstes ? std::min(belegt, kWortMax - 16) : 1) - kopf.size() - fuss.size();
    // Base64 turns 3 bytes into 4 characters, so only whole groups count. With belegt 9 there are
    // 55 characters free, which gives 39 bytes or 52 characters; a later line has 63 free and
    // takes 45 bytes.
    size_t roh = frei / 4 * 3;
    size_t n = std::min(roh, s.size() - pos);
    // Never cut inside a UTF-8 sequence: step back over continuation bytes.
    if (pos + n < s.size()) {
      // s[pos + m] is the byte the next word would start with. If byte 39 is the second byte of an
      // "ü", m drops to 38 and the whole letter moves to the next word.
      size_t m = n;
      while (m > 0 && (static_cast<unsigned char>(s[pos + m]) & 0xC0) == 0x80) --m;
      // With nothing but continuation bytes the search ends at 0. Keeping n then lets pos advance,
      // where taking 0 would loop forever.
      if (m > 0) n = m;
    }
    if (!erstes) out += "\r\n ";
    out += kopf + base64Encode(s.substr(pos, n)) + fuss;
    pos += n;
    erstes = false;
  }
  return out;
}

}  // namespace

std::string encodedWords(std::string_view s) { return encodedWordsAb(s, 0); }

std::string kopfText(std::string_view roh, size_t belegt) {
  std::string s = ohneZeilenumbruch(roh);
  // A fold needs a blank, so a very long word would stay on one line and could pass the 998
  // characters RFC 5322 allows. Encoded words can be split anywhere between characters.
  bool langesWort = false;
  for (const auto& w : split(s, ' '))
    if (w.size() > 900) langesWort = true;
  // "=?" in plain text could be read as an encoded word by the receiver.
  if (!nurAscii(s) || s.find("=?") != std::string::npos || langesWort) return encodedWordsAb(s, belegt);
  // Fold at blanks: a fold is CRLF inserted before a blank.
  std::string out;
  size_t zeile = belegt;
  size_t pos = 0;
  while (pos < s.size()) {
    // Searching from pos + 1 skips the blank the piece starts with. Each piece after the first
    // therefore carries its leading blank, and every round moves forward even through a run of
    // blanks.
    size_t naechstes = s.find(' ', pos + 1);
    if (naechstes == std::string::npos) naechstes = s.size();
    std::string_view stueck = std::string_view(s).substr(pos, naechstes - pos);
    // The first piece is never folded, as that would leave the header's first line without a
    // value. The blank stays in the piece, so removing the CRLF gives back the exact text.
    if (zeile + stueck.size() > kZeileMax && !out.empty() && stueck.front() == ' ') {
      out += "\r\n";
      zeile = 0;
    }
    out += stueck;
    zeile += stueck.size();
    pos = naechstes;
  }
  return out;
}

std::string kopfName(std::string_view roh) {
  std::string name = trim(ohneZeilenumbruch(roh));
  if (name.empty()) return "";
  // This must come before the atom test, since "=" and "?" are atom characters and "=?" would pass
  // there unencoded. The 6 is the length of "From: ", the longest text that Kopfzeilen puts before
  // a name on its line.
  if (!nurAscii(name) || name.find("=?") != std::string::npos) return encodedWordsAb(name, 6);
  bool atome = true;
  for (unsigned char c : name)
    if (!istAtext(c) && c != ' ') atome = false;
  // Blanks may separate atoms, so "Max Muster" needs no quotes, while the comma in "Muster, Max"
  // would otherwise end the entry in an address list.
  if (atome) return name;
  std::string q = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

std::string mailbox(const Adresse& a) {
  // The address is checked before anything is built, so every header that goes through here is
  // covered by the exception.
  adressePruefen(a.Email);
  std::string name = kopfName(a.Name);
  // A name that was empty or only blanks leaves the bare address, without angle brackets.
  if (name.empty()) return a.Email;
  return name + " <" + a.Email + ">";
}

std::string quotedPrintable(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  // Split into lines at CRLF, CR or LF.
  std::vector<std::string_view> zeilen;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      zeilen.push_back(text.substr(start, i - start));
      // CRLF counts as one line end; without this skip its LF would add an empty line.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  // Takes a last line that has no line end. Text that does end in one gets no extra empty line,
  // and empty text gives empty output.
  if (start < text.size()) zeilen.push_back(text.substr(start));

  std::string out;
  for (auto z : zeilen) {
    std::string zeile;
    for (size_t i = 0; i < z.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(z[i]);
      bool letztes = i + 1 == z.size();
      // Blanks and tabs are encoded only as the last character of a line, where transport may
      // strip them. Bytes of UTF-8 characters fall under c > 126 and are encoded singly, so "ü"
      // becomes "=C3=BC".
      bool kodieren = c == '=' || c > 126 || (c < 32 && c != '\t') || ((c == ' ' || c == '\t') && letztes) ||
                      // a leading "." or "From " is changed by some relays and
                      // would break a signature
                      (i == 0 && (c == '.' || (c == 'F' && z.substr(0, 5) == "From ")));
      std::string stueck = kodieren ? std::string{'=', hex[c >> 4], hex[c & 15]} : std::string(1, char(c));
      // The limit is 75 because a soft break adds its own "=" as the 76th character. Comparing
      // whole pieces keeps an "=XX" group from being cut in two.
      if (zeile.size() + stueck.size() > 75) {
        out += zeile + "=\r\n";
        zeile.clear();
      }
      zeile += stueck;
    }
    out += zeile + "\r\n";
  }
  return out;
}

std::string datum(std::chrono::system_clock::time_point t) {
  // The names are spelled out because the header wants English ones whatever the locale, which
  // strftime would follow.
  static const char* tage[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* monate[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm = uhr::lokal(tt);
  // tm_gmtoff is in seconds east of UTC, here reduced to minutes. The sign is taken off first so
  // that division and remainder work on a positive number: -12600 becomes -210, then 210, and
  // prints as "-0330".
  long off = tm.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", tage[tm.tm_wday], tm.tm_mday,
                monate[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 60, off % 60);
  return buf;
}

std::string messageID(std::string_view absender) {
  unsigned char zufall[16];
  // RAND_bytes reports success only with 1. Any other result must stop here, as the buffer would
  // hold no usable random bytes.
  if (RAND_bytes(zufall, sizeof zufall) != 1) throw Error("Zufallszahlen nicht verfügbar");
  std::string domain = "localhost";
  auto at = absender.rfind('@');
  // The domain is used only if it passes the host name check, so a malformed sender still gives a
  // well-formed identifier ending in "@localhost".
  if (at != std::string_view::npos && domainSicher(absender.substr(at + 1)))
    domain = toLower(absender.substr(at + 1));
  return "<" + hexLower(std::string_view(reinterpret_cast<const char*>(zufall), sizeof zufall)) + "@" + domain +
         ">";
}

std::string TextTeil(std::string_view text) {
  return "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
         quotedPrintable(text);
}

std::string TextTeilArt(std::string_view text, std::string_view art, bool base64) {
  // Any value of art other than "html" gives text/plain.
  std::string kopf = "Content-Type: text/" + std::string(art == "html" ? "html" : "plain") + "; charset=utf-8\r\n";
  // The quoted-printable branch leaves early because quotedPrintable normalises line ends itself.
  // Base64 works on raw bytes, so its input has to be prepared below.
  if (!base64) return kopf + "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + quotedPrintable(text);
  // Line ends become CRLF before encoding, as the canonical form wants.
  std::string kanon;
  kanon.reserve(text.size() + text.size() / 40);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      kanon += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      kanon += "\r\n";
    } else {
      kanon += text[i];
    }
  }
  return kopf + "Content-Transfer-Encoding: base64\r\n\r\n" + base64Zeilen(kanon);
}

std::string base64Zeilen(std::string_view daten) {
  std::string b = base64Encode(daten);
  std::string out;
  out.reserve(b.size() + b.size() / 76 * 2 + 2);
  // 76 is a multiple of 4, so no Base64 group is spread over two lines: 100 characters give a line
  // of 76 and one of 24. Empty data gives no line at all.
  for (size_t i = 0; i < b.size(); i += 76) out += b.substr(i, 76) + "\r\n";
  return out;
}

// Works in two passes: the first copies text into out and turns tags into line ends, the second
// trims the lines and limits the empty ones. The first may therefore emit surplus line ends
// freely.
std::string textAusHTML(std::string_view html) {
  std::string out;
  auto zeilenende = [&] {
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += '\n';
  };
  size_t i = 0;
  while (i < html.size()) {
    char ch = html[i];
    if (ch == '<') {
      size_t ende = html.find('>', i);
      // A "<" without a closing ">" ends the scan, and the rest of the input is dropped.
      if (ende == std::string_view::npos) break;
      std::string tag;
      // Reading stops at the first character that is neither alphanumeric nor a slash, so
      // attributes are ignored. "<BR class=x>" gives "br", "<br/>" gives "br/" and "</p>" gives
      // "/p", which is why the table below lists both forms of br.
      for (size_t j = i + 1; j < ende && (std::isalnum(static_cast<unsigned char>(html[j])) || html[j] == '/'); ++j)
        tag += char(std::tolower(static_cast<unsigned char>(html[j])));
      i = ende + 1;
      if (tag == "style" || tag == "script") {
        // Content of style and script is not markup, so only "</" followed by the same name ends
        // it; a "<" as in "x<y" is passed over. Without such an end tag the remaining input is
        // dropped.
        size_t zu = html.find("</", i);
        while (zu != std::string_view::npos) {
          std::string n;
          for (size_t j = zu + 2; j < html.size() && std::isalpha(static_cast<unsigned char>(html[j])); ++j)
            n += char(std::tolower(static_cast<unsigned char>(html[j])));
          if (n == tag) break;
          zu = html.find("</", zu + 2);
        }
        if (zu == std::string_view::npos) break;
        size_t gt = html.find('>', zu);
        i = gt == std::string_view::npos ? html.size() : gt + 1;
        continue;
      }
      static const char* const kZeile[] = {"br", "br/", "/p", "/div", "/li", "/tr", "/h1", "/h2", "/h3",
                                           "/h4", "/h5", "/h6", "/table", "/ul", "/ol", "/blockquote"};
      for (const char* z : kZeile)
        if (tag == z) {
          zeilenende();
          // The second line end makes the empty line after paragraphs and headings. tag[1] exists
          // because every entry of kZeile has at least two characters.
          if (tag == "/p" || tag[1] == 'h') zeilenende();
          break;
        }
      if (tag == "li") out += "- ";
      if (tag == "td" || tag == "th") out += ' ';
      continue;
    }
    if (ch == '&') {
      static const std::pair<const char*, const char*> kZeichen[] = {
          {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&#x27;", "'"},
          {"&apos;", "'"}, {"&nbsp;", " "}, {"&euro;", "€"}, {"&auml;", "ä"}, {"&ouml;", "ö"}, {"&uuml;", "ü"},
          {"&Auml;", "Ä"}, {"&Ouml;", "Ö"}, {"&Uuml;", "Ü"}, {"&szlig;", "ß"}, {"&ndash;", "–"}};
      bool ersetzt = false;
      for (const auto& [ref, zeichen] : kZeichen)
        if (html.substr(i, std::string_view(ref).size()) == ref) {
          out += zeichen;
          // The scan continues after the reference and never looks at the output again, so
          // "&amp;lt;" becomes the text "&lt;" and not "<".
          i += std::string_view(ref).size();
          ersetzt = true;
          break;
        }
      // An ampersand that starts no listed reference is kept as it stands.
      if (!ersetzt) {
        out += ch;
        ++i;
      }
      continue;
    }
    if (ch == '\r' || ch == '\n' || ch == '\t') {
      // Source line breaks and tabs count as one blank, and as none at the start of the output or
      // of a line. Real line breaks come from tags alone.
      if (!out.empty() && out.back() != ' ' && out.back() != '\n') out += ' ';
      ++i;
      continue;
    }
    if (ch == ' ' && !out.empty() && (out.back() == ' ' || out.back() == '\n')) {
      ++i;
      continue;
    }
    out += ch;
    ++i;
  }
  // At most one empty line in a row, none at the ends.
  std::string text;
  int leer = 0;
  size_t start = 0;
  while (start <= out.size()) {
    size_t nl = out.find('\n', start);
    std::string zeile = trim(out.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (zeile.empty()) {
      ++leer;
    } else {
      // Separators are written only before a line with content, which is why empty lines at both
      // ends vanish. Three empty lines between "A" and "B" set leer to 3 and still give one.
      if (!text.empty()) text += leer > 0 ? "\n\n" : "\n";
      text += zeile;
      leer = 0;
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return text;
}

std::string typNachName(std::string_view name) {
  static const std::pair<const char*, const char*> typen[] = {
      {".pdf", "application/pdf"},   {".xml", "application/xml"},       {".txt", "text/plain"},
      {".csv", "text/csv"},          {".jpg", "image/jpeg"},            {".jpeg", "image/jpeg"},
      {".png", "image/png"},         {".gif", "image/gif"},             {".webp", "image/webp"},
      {".zip", "application/zip"},   {".ics", "text/calendar"},         {".json", "application/json"},
      {".odt", "application/vnd.oasis.opendocument.text"},
      {".ods", "application/vnd.oasis.opendocument.spreadsheet"},
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
  };
  // Only the part from the last dot counts, in lower case: "scan.v2.PDF" is looked up as ".pdf".
  auto punkt = name.rfind('.');
  if (punkt == std::string_view::npos) return "application/octet-stream";
  std::string ext = toLower(name.substr(punkt));
  for (const auto& [e, t] : typen)
    if (ext == e) return t;
  return "application/octet-stream";
}

namespace {

// A MIME type of the form type/subtype from safe characters, else the
// neutral one.
std::string typSicher(std::string_view typ) {
  auto slash = typ.find('/');
  bool ok = !typ.empty() && typ.size() < 128 && slash != std::string_view::npos && slash > 0 && slash + 1 < typ.size();
  // Semicolons and blanks are not in the set, so a type with parameters such as "text/html;
  // charset=utf-8" falls back as a whole.
  for (unsigned char c : typ)
    if (!(std::isalnum(c) || std::string_view("!#$&^_.+-/").find(char(c)) != std::string_view::npos)) ok = false;
  return ok ? std::string(typ) : "application/octet-stream";
}

bool contentIDSicher(std::string_view id) {
  if (id.empty() || id.size() > 200) return false;
  size_t ats = 0;
  for (unsigned char c : id) {
    if (c == '@') ++ats;
    else if (!istAtext(c) && c != '.') return false;
  }
  // The at sign must have something on both sides. Angle brackets, blanks and line breaks were
  // refused above, so the id cannot end the "<...>" that DateiTeil puts around it.
  return ats == 1 && id.front() != '@' && id.back() != '@';
}

// The file-name parameters of a Content-Type (name) or Content-Disposition
// (filename) header: a quoted string when the name is printable ASCII, else
// the extended form of RFC 2231 with a plain fallback.
std::string namensParameter(std::string_view param, std::string_view roh) {
  std::string name = trim(ohneZeilenumbruch(roh));
  if (name.empty()) name = "datei";
  // Printable names of more than 60 characters take the extended form too.
  bool ascii = nurAscii(name) && name.size() <= 60;
  if (ascii) {
    std::string q;
    for (char c : name) {
      if (c == '"' || c == '\\') q += '\\';
      q += c;
    }
    return std::string(param) + "=\"" + q + "\"";
  }
  static const char* hex = "0123456789ABCDEF";
  std::string kodiert;
  for (unsigned char c : name) {
    // The percent sign, the apostrophe and the asterisk are missing here because they have a
    // meaning in the extended syntax. "ä 1.pdf" becomes "%C3%A4%201.pdf".
    if (std::isalnum(c) || std::string_view("!#$&+-.^_`|~").find(char(c)) != std::string_view::npos)
      kodiert += char(c);
    else
      kodiert += {'%', hex[c >> 4], hex[c & 15]};
  }
  return std::string(param) + "*=UTF-8''" + kodiert;
}

}  // namespace

std::string DateiTeil(const Attachment& a, std::string_view typ, std::string_view contentID) {
  // A type given by the caller passes through typSicher just like one derived from the name.
  std::string t = typSicher(typ.empty() ? typNachName(a.Name) : typ);
  std::string k = "Content-Type: " + t + ";\r\n " + namensParameter("name", a.Name) + "\r\n";
  k += "Content-Transfer-Encoding: base64\r\n";
  if (contentID.empty()) {
    k += "Content-Disposition: attachment;\r\n " + namensParameter("filename", a.Name) + "\r\n";
  } else {
    if (!contentIDSicher(contentID)) throw Error("ungültige Content-ID");
    k += "Content-ID: <" + std::string(contentID) + ">\r\n";
    k += "Content-Disposition: inline;\r\n " + namensParameter("filename", a.Name) + "\r\n";
  }
  return k + "\r\n" + base64Zeilen(a.Data);
}

std::string Multipart(std::string_view art, const std::vector<std::string>& teile) {
  unsigned char zufall[12];
  if (RAND_bytes(zufall, sizeof zufall) != 1) throw Error("Zufallszahlen nicht verfügbar");
  // "=_" never occurs in base64 or quoted-printable lines, so the boundary
  // cannot appear inside a part.
  std::string grenze = "=_kb_" + hexLower(std::string_view(reinterpret_cast<const char*>(zufall), sizeof zufall));
  std::string out = "Content-Type: multipart/" + std::string(art) + "; boundary=\"" + grenze + "\"\r\n\r\n";
  for (const auto& t : teile) {
    out += "--" + grenze + "\r\n" + t;
    // A boundary is recognised only at the start of a line, so a part without a final CRLF gets
    // one here.
    if (!endsWith(t, "\r\n")) out += "\r\n";
  }
  return out + "--" + grenze + "--\r\n";
}

namespace {

std::string liste(const std::vector<Adresse>& l) {
  std::string out;
  // Each receiver after the first starts a folded line of its own. Testing out for emptiness is
  // enough to place the comma, as mailbox never returns an empty string.
  for (const auto& a : l) out += (out.empty() ? "" : ",\r\n ") + mailbox(a);
  return out;
}

}  // namespace

std::string Kopfzeilen(const Nachricht& n, std::chrono::system_clock::time_point jetzt) {
  std::string k;
  k += "Date: " + datum(jetzt) + "\r\n";
  k += "From: " + mailbox(n.Von) + "\r\n";
  if (!n.AntwortAn.empty()) {
    adressePruefen(n.AntwortAn);
    k += "Reply-To: " + n.AntwortAn + "\r\n";
  }
  if (!n.An.empty()) k += "To: " + liste(n.An) + "\r\n";
  if (!n.Cc.empty()) k += "Cc: " + liste(n.Cc) + "\r\n";
  // Bcc addresses are checked but not written, so a bad one stops the message before it is built.
  for (const auto& b : n.Bcc) adressePruefen(b);
  // 9 is the length of "Subject: ", which kopfText has to count on the first line.
  k += "Subject: " + kopfText(n.Betreff, 9) + "\r\n";
  k += "Message-ID: " + messageID(n.Von.Email) + "\r\n";
  k += "MIME-Version: 1.0\r\n";
  return k;
}

std::string Zusammensetzen(const Nachricht& n, std::string_view entity, std::chrono::system_clock::time_point jetzt) {
  // The header block ends in CRLF without a blank line, so entity must begin with its own content
  // headers and bring the blank line itself. n.Text is not read here; the caller turns it into the
  // entity.
  return Kopfzeilen(n, jetzt) + std::string(entity);
}

std::vector<std::string> Empfaenger(const Nachricht& n) {
  std::vector<std::string> out;
  // Compares without regard to case but keeps the spelling seen first, in the order To, Cc, Bcc.
  // Addresses are checked again, so the list does not depend on an earlier Kopfzeilen call.
  auto dazu = [&](const std::string& e) {
    adressePruefen(e);
    for (const auto& x : out)
      if (toLower(x) == toLower(e)) return;
    out.push_back(e);
  };
  for (const auto& a : n.An) dazu(a.Email);
  for (const auto& a : n.Cc) dazu(a.Email);
  for (const auto& b : n.Bcc) dazu(b);
  return out;
}

}  // namespace kh::mail
