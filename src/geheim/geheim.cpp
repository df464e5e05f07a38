/*
 * Seals credentials and other secrets with AES-256-GCM and opens them again, under a key derived
 * from the application key and an optional additional key. SchluesselEinrichten loads the
 * additional key into state shared by the whole process, and sealing and opening take it from
 * there, so it has to run before values are read or written. A sealed value is the text "v2:<key
 * id>:<Base64>", where the id "-" stands for no additional key. Lesen also accepts the older
 * AES-CBC rows and writes them back in the new form.
 */
#include "geheim/geheim.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <shared_mutex>
#include <sstream>

#include "common/base64.h"
#include "common/error.h"
#include "common/eigentum.h"
#include "common/log.h"
#include "common/strings.h"
#include "geheim/dienste.h"
#include "schema/spalten.h"

namespace kh::geheim {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Fixed labels of the derivation; they must never change, or stored values
// no longer open.
const std::string kSalt = "KontorBuchhaus Zugangsdaten v2.";                    // 31 bytes
// Goes into the HKDF info input, so changing it changes each derived key just as a new salt would.
const std::string kInfo = "aes-256-gcm";                                        // 11 bytes
// The trailing zero byte separates the label from the key bytes that Kennung appends. It has to be
// added as a char, since a literal converted to std::string ends at its first zero byte.
const std::string kIDLabel = std::string("KontorBuchhaus Zusatzschluessel-ID 1") + '\0';  // 37 bytes
// Authenticated together with the value's name but not stored; sealV2 and openV2 must build the
// same text.
const std::string kAADPrefix = "KontorBuchhaus-geheim:";                        // 22 bytes

const char* const kAppKeyFehler = "app.encryption_key muss ein 64-stelliger Hex-String sein";
const char* const kPruefsumme = "Prüfsumme stimmt nicht (falscher Schlüssel oder veränderte Daten)";

// The loaded additional key with its id and source, or the reason why there is none. The setters
// change all four fields under the exclusive lock, so a reader holding the shared lock never sees
// a key with another key's id. A non-empty key goes with an empty fehler.
struct ZusatzState {
  std::shared_mutex mu;
  std::string key, id, quelle, fehler;
};
ZusatzState& state() {
  // A function-local static is built on first use, and C++ guarantees that this happens once even
  // with several threads.
  static ZusatzState s;
  return s;
}

// Unloads the key as well as noting the error. From then on AktuellerZusatz reports the id "-", as
// if no additional key had been set up.
void setzeSchluesselFehler(const std::string& fehler) {
  auto& s = state();
  std::unique_lock lk(s.mu);
  s.key.clear();
  s.id.clear();
  s.quelle.clear();
  s.fehler = fehler;
}

// Returns -1 for a character that is no hex digit, which hexDecode uses to reject the text.
int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two digits make one byte: "7f" gives 7 * 16 + 15 = 127. An odd length or a foreign character
// gives nullopt, while empty text decodes to an empty string, so callers check the length
// themselves.
std::optional<std::string> hexDecode(std::string_view s) {
  if (s.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(s.size() / 2);
  for (size_t i = 0; i < s.size(); i += 2) {
    int a = hexVal(s[i]), b = hexVal(s[i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    out += char(a * 16 + b);
  }
  return out;
}

// The application key's 32 bytes.
std::string appKeyBytes(const std::string& appKey) {
  std::string t = trim(appKey);
  // The length is checked first because hexDecode takes any even number of digits; 64 digits give
  // exactly the 32 bytes AES-256 needs.
  auto b = t.size() == 64 ? hexDecode(t) : std::nullopt;
  if (!b) throw Error(kAppKeyFehler);
  return *b;
}

// Throws when the generator fails, so no caller goes on with the zero bytes the buffer starts
// with.
std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int(n)) != 1)
    throw Error("Zufallsquelle nicht verfügbar");
  return out;
}

// Returns nonce (12 bytes), ciphertext and tag (16 bytes) in one string; openGCM cuts it at the
// same places. GCM does not pad, so 100 bytes of plaintext become 128. The key must be 32 bytes
// long, since OpenSSL reads that many from the pointer without knowing the string's size.
std::string sealGCM(const std::string& key, std::string_view plaintext, std::string_view aad) {
  // Drawn anew for each call: GCM must not use a nonce twice under the same key.
  std::string nonce = randomBytes(12);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(plaintext.size() + 16, '\0');
  int len = 0, total = 0;
  auto u = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u(key), u(nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, u(aad), int(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, u(plaintext),
                        int(plaintext.size())) != 1)
    throw Error("Verschlüsselung fehlgeschlagen");
  total = len;
  if (EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + total, &len) != 1)
    throw Error("Verschlüsselung fehlgeschlagen");
  total += len;
  // The tag exists only after the final step, and it is written directly behind the ciphertext.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + total) != 1)
    throw Error("Verschlüsselung fehlgeschlagen");
  out.resize(size_t(total) + 16);
  return nonce + out;
}

// Reverses sealGCM. A wrong key, a different aad and changed bytes all end in the same checksum
// error, because GCM cannot tell them apart.
std::string openGCM(const std::string& key, std::string_view sealed, std::string_view aad) {
  // Under 12 bytes there is not even a nonce; from 12 to 27 bytes the tag cannot be complete,
  // which counts as a failed check. The subtractions below rely on at least 28 bytes.
  if (sealed.size() < 12) throw Error("zu kurz");
  if (sealed.size() < 12 + 16) throw Error(kPruefsumme);
  std::string_view nonce = sealed.substr(0, 12);
  std::string_view ct = sealed.substr(12, sealed.size() - 12 - 16);
  std::string tag(sealed.substr(sealed.size() - 16));
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(ct.size() + 16, '\0');
  int len = 0, total = 0;
  auto u = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u(key), u(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, u(aad), int(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, u(ct), int(ct.size())) != 1)
    throw Error(kPruefsumme);
  total = len;
  // The tag has to be set before the final call, which is the step that compares it. Until then
  // the bytes in out are unverified and must not leave this function.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + total, &len) != 1)
    throw Error(kPruefsumme);
  total += len;
  out.resize(size_t(total));
  return out;
}

struct V2Teile {
  std::string id, b64;
};
// Splits at the first two colons: "v2:ab12:QUJD" gives the id "ab12" and the Base64 text "QUJD".
// Fewer colons or another prefix give nullopt; neither the id nor the Base64 text is checked here.
std::optional<V2Teile> v2Teile(const std::string& stored) {
  size_t a = stored.find(':');
  if (a == std::string::npos) return std::nullopt;
  size_t b = stored.find(':', a + 1);
  if (b == std::string::npos) return std::nullopt;
  if (stored.substr(0, a) != "v2") return std::nullopt;
  return V2Teile{stored.substr(a + 1, b - a - 1), stored.substr(b + 1)};
}

// The name becomes part of the authenticated data, so a sealed text copied to another name does
// not open there. Key and id come from one call and therefore belong together even if another
// thread loads a new key meanwhile.
std::string sealV2(const std::string& appKey, const std::string& name, std::string_view plaintext) {
  auto [zusatz, id] = AktuellerZusatz();
  std::string key = ableiten(appKey, zusatz);
  return "v2:" + id + ":" + base64Encode(sealGCM(key, plaintext, kAADPrefix + name));
}

// Does not look at the id inside the stored text. The caller has to compare it and pass the
// matching additional key, or empty text for the id "-"; otherwise the checksum fails.
std::string openV2(const std::string& appKey, const std::string& name, const std::string& stored,
                   std::string_view zusatz) {
  auto teile = v2Teile(stored);
  if (!teile) throw Error("unbekanntes Format");
  std::string key = ableiten(appKey, zusatz);
  auto raw = base64Decode(teile->b64);
  if (!raw) throw Error("ungültige Base64-Daten");
  return openGCM(key, *raw, kAADPrefix + name);
}

std::string encodeSet(const Set& set) {
  return json::serialize(set);
}

// Accepts only a JSON object; valid JSON of another kind, such as an array, throws just as a
// syntax error does.
Set decodeSet(std::string_view text) {
  json::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) throw Error(ec.message());
  if (!v.is_object()) throw Error("Zugangsdaten sind kein JSON-Objekt");
  return std::move(v.as_object());
}

// Older format: AES-256-CBC with the raw application key, PKCS#7 padding.
Set altLesen(const db::DB& db, const std::string& appKey, const std::string& service) {
  // Each failure, from a missing row to bad padding, ends in an empty set. Lesen takes an empty
  // set to mean that the row could not be read.
  try {
    auto row = db.queryOpt("SELECT `credentials`, `iv` FROM `encrypted_credentials` WHERE `service_name` = ?",
                           {service});
    if (!row) return {};
    auto key = hexDecode(trim(appKey));
    if (!key || key->size() != 32) return {};
    auto ct = base64Decode(row->get<std::string>(0));
    if (!ct || ct->empty() || ct->size() % 16 != 0) return {};
    std::string ivText = row->get<std::string>(1);
    // The IV may be stored as hex or as Base64. Hex can be tried first without confusion: 16 bytes
    // in padded Base64 end in "==", which hexDecode rejects.
    auto iv = hexDecode(ivText);
    if (!iv) iv = base64Decode(ivText);
    if (!iv || iv->size() != 16) return {};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string out(ct->size() + 16, '\0');
    int len = 0, total = 0;
    auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, u(*key), u(*iv)) != 1) return {};
    // OpenSSL's own padding check is switched off because the padding is checked and removed by
    // hand below. Without this call the padding would already be gone there and the loop would cut
    // into the data.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, u(*ct), int(ct->size())) !=
        1)
      return {};
    total = len;
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + total, &len) != 1) return {};
    total += len;
    out.resize(size_t(total));
    // The last byte tells the padding length, and all padding bytes must repeat it: 21 bytes of
    // JSON fill two blocks with 11 bytes of value 11. The ciphertext was checked to be non-empty,
    // so back() has a byte to read.
    unsigned pad = uint8_t(out.back());
    if (pad < 1 || pad > 16 || pad > out.size()) return {};
    for (size_t i = out.size() - pad; i < out.size(); ++i)
      if (uint8_t(out[i]) != pad) return {};
    out.resize(out.size() - pad);
    return decodeSet(out);
  } catch (...) {
    // wrong key or damaged value: the caller reports the secret as unreadable
    return {};
  }
}

// The file of the key that is missing and must not be made new; the one
// this set-up made; the one there that cannot be read.
std::string& fehlendeDatei() {
  // Carries a path from schluesselAusDatei to SchluesselEinrichten, which empties all three
  // strings at its start and copies them into its result at the end.
  static std::string f;
  return f;
}
std::string& angelegteDatei() {
  static std::string f;
  return f;
}
std::string& unlesbareDatei() {
  static std::string f;
  return f;
}

// Loads the key from a file, or records why that failed; the outcome is read from state() and the
// three path strings, not from a return value. With anlegen a missing file is created, unless
// neuAnlegen is false: then its absence is recorded as an error and nothing is written.
void schluesselAusDatei(const fs::path& path, const std::string& quelle, bool anlegen, bool neuAnlegen = true) {
  std::string p = path.string();
  std::error_code ec;
  if (anlegen && !neuAnlegen && !fs::exists(path, ec)) {
    fehlendeDatei() = p;
    setzeSchluesselFehler("Zusatzschlüssel " + p + " fehlt");
    return;
  }
  if (anlegen && !fs::exists(path, ec)) {
    std::string key;
    try {
      key = randomBytes(32);
    } catch (const std::exception& e) {
      setzeSchluesselFehler(std::string("Zufallsschlüssel: ") + e.what());
      return;
    }
    // O_EXCL makes creation fail if the file has appeared since the check above, so an existing
    // key is never overwritten. In that case (EEXIST) the code goes on and reads the file that is
    // there. Mode 0600 applies from the moment of creation.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno != EEXIST) {
        setzeSchluesselFehler("Zusatzschlüssel " + p + " konnte nicht angelegt werden: " + std::strerror(errno));
        return;
      }
    } else {
      std::string text = hexLower(key) + "\n";
      bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
      // Saved before close, which may set errno itself.
      int err = errno;
      ::close(fd);
      if (!ok) {
        setzeSchluesselFehler("Zusatzschlüssel " + p + " konnte nicht angelegt werden: " + std::strerror(err));
        return;
      }
      angelegteDatei() = p;
      log::line(log::kInfo, "Zusatzschlüssel für die verschlüsselten Zugangsdaten angelegt: " + p +
                " - bitte getrennt von den Sicherungen aufbewahren.");
    }
  }
  // A key just created is read back from the file too, so the key in use is the one that a later
  // start will find on disk.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // The stream need not set errno, so zero is replaced by ENOENT to give the message a reason.
    const int fehler = errno ? errno : ENOENT;
    // (a link in its place counts as there, whatever it leads to)
    if (fs::exists(fs::symlink_status(path, ec))) unlesbareDatei() = p;
    setzeSchluesselFehler("Zusatzschlüssel " + p + " nicht lesbar: " + std::strerror(fehler) +
                          eigentum::fremderHinweis(p));
    return;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  std::string key;
  try {
    key = schluesselAusText(ss.str());
  } catch (const std::exception& e) {
    setzeSchluesselFehler("Zusatzschlüssel " + p + ": " + e.what());
    return;
  }
  // The key is in use from here on; permissions that are too open lead to a warning, not to a
  // refusal.
  SetzeZusatzschluessel(key, quelle);
  struct stat st {};
  // The mask 077 picks the group and other bits: 0644 & 077 = 044 warns, 0600 & 077 = 0 does not.
  if (::stat(p.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
    char oct[16];
    std::snprintf(oct, sizeof oct, "%o", unsigned(st.st_mode & 0777));
    log::line(log::kWarnung, "Der Zusatzschlüssel " + p + " ist für andere Benutzer lesbar (Rechte " + oct +
              ") - bitte auf 0600 setzen.");
  }
}

// An unset variable and one holding only blanks both come back empty, so SchluesselEinrichten
// passes over either.
std::string envTrim(const char* name) {
  const char* v = std::getenv(name);
  return v ? trim(v) : std::string();
}

}  // namespace

// Derives length bytes with OpenSSL's HKDF; the same four inputs give the same output, which is
// what lets a stored value be opened later.
std::string hkdfSHA256(std::string_view ikm, std::string_view salt, std::string_view info, size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) throw Error("HKDF nicht verfügbar");
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the algorithm, so this one can be released before the
  // context is checked, and no path leaks it.
  EVP_KDF_free(kdf);
  if (!ctx) throw Error("HKDF nicht verfügbar");
  std::string out(length, '\0');
  // Four inputs and the end marker; a further parameter needs a larger array.
  OSSL_PARAM params[5];
  char digest[] = "SHA256";
  int n = 0;
  // A size of 0 lets OpenSSL take the length from the terminated string.
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.data()), ikm.size());
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size());
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size());
  params[n] = OSSL_PARAM_construct_end();
  int rc = EVP_KDF_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), length, params);
  EVP_KDF_CTX_free(ctx);
  if (rc != 1) throw Error("HKDF fehlgeschlagen");
  return out;
}

// The input is the 32 bytes of the application key followed by the additional key. An empty
// additional key leaves the application key alone, which is the derivation behind values marked
// "-". Throws if the application key is not 64 hex digits.
std::string ableiten(const std::string& appKey, std::string_view zusatz) {
  std::string ikm = appKeyBytes(appKey);
  ikm.append(zusatz);
  return hkdfSHA256(ikm, kSalt, kInfo, 32);
}

// 64 hex digits become 32 bytes; anything else of at least 32 characters is used as it stands. So
// 40 hex digits remain a text of 40 characters, and 64 characters with a non-hex one among them
// remain 64.
std::string schluesselAusText(std::string_view text) {
  std::string t = trim(text);
  if (t.size() < 32) throw Error("zu kurz (mindestens 32 Zeichen oder 64 Hexzeichen)");
  if (t.size() == 64) {
    if (auto b = hexDecode(t)) return std::move(*b);
  }
  return t;
}

// The first 8 bytes of a SHA-256 over label and key, written as 16 hex digits. The id stands in
// the clear in each sealed value, and Versiegelungen relies on its length of 16.
std::string Kennung(std::string_view key) {
  std::string in = kIDLabel;
  in.append(key);
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(in.data()), in.size(), d);
  return hexLower(std::string_view(reinterpret_cast<const char*>(d), 8));
}

// Replaces key, id and source in one step and clears an earlier error. An empty key unloads the
// current one and is not an error, unlike setzeSchluesselFehler.
void SetzeZusatzschluessel(std::string_view key, const std::string& quelle) {
  auto& s = state();
  std::unique_lock lk(s.mu);
  if (key.empty()) {
    s.key.clear();
    s.id.clear();
    s.quelle.clear();
    s.fehler.clear();
    return;
  }
  s.key = std::string(key);
  s.id = Kennung(key);
  s.quelle = quelle;
  s.fehler.clear();
}

// Returns copies made under the shared lock, so the caller may go on using them while another
// thread changes the key. Without a key the pair is empty text and "-", which fits values sealed
// without one.
std::pair<std::string, std::string> AktuellerZusatz() {
  auto& s = state();
  std::shared_lock lk(s.mu);
  if (s.key.empty()) return {"", "-"};
  return {s.key, s.id};
}

// Gives text that schluesselAusText turns back into the loaded key; the line end is trimmed on
// reading. Without a key the result is empty, not a lone line end.
std::string ZusatzschluesselAlsDatei() {
  const auto [key, id] = AktuellerZusatz();
  if (key.empty()) return "";
  // 32 bytes come from 64 hex digits or from a text of 32 characters: the
  // hex form reads back as the same bytes either way. Any other length was
  // the key text itself.
  return (key.size() == 32 ? hexLower(key) : key) + "\n";
}

// Fills only what state() knows; the paths in Fehlt, Angelegt and Unlesbar are added by
// SchluesselEinrichten alone.
SchluesselStatus SchluesselStatusAbfragen() {
  auto& s = state();
  std::shared_lock lk(s.mu);
  return SchluesselStatus{!s.key.empty(), s.quelle, s.id, s.fehler};
}

namespace {
// Which key is loaded, and from where: what a refusal names, so that the
// file to copy from the server that sealed is plain.
std::string geladenText() {
  // Asks through SchluesselStatusAbfragen, which takes the lock itself, so this must not be called
  // with the lock held.
  const SchluesselStatus st = SchluesselStatusAbfragen();
  if (!st.Aktiv) return "kein Zusatzschlüssel geladen";
  return "geladen ist Kennung " + st.ID + (st.Quelle.empty() ? "" : " aus " + st.Quelle);
}
}  // namespace

// The first source that is set decides: KH_BACKUP_KEY, KH_BACKUP_KEY_FILE, the systemd credential,
// the key_file setting, then the default file beside the configuration. If that source fails, the
// error stands and no later one is tried, so a different key is not loaded unnoticed. Only the
// last two sources may create a file, and only if neuAnlegen allows it.
SchluesselStatus SchluesselEinrichten(const std::string& keyFileSetting, const std::string& configPath,
                                      bool neuAnlegen) {
  // Emptied first so that a second call does not report paths from an earlier one.
  fehlendeDatei().clear();
  angelegteDatei().clear();
  unlesbareDatei().clear();
  fs::path dir = configPath.empty() ? fs::path(".") : fs::path(configPath).parent_path();
  // A bare file name has an empty parent path, which means the current directory.
  if (dir.empty()) dir = ".";
  if (std::string v = envTrim("KH_BACKUP_KEY"); !v.empty()) {
    try {
      SetzeZusatzschluessel(schluesselAusText(v), "Umgebungsvariable KH_BACKUP_KEY");
    } catch (const std::exception& e) {
      setzeSchluesselFehler(std::string("KH_BACKUP_KEY: ") + e.what());
    }
  } else if (std::string f = envTrim("KH_BACKUP_KEY_FILE"); !f.empty()) {
    schluesselAusDatei(f, "Datei aus KH_BACKUP_KEY_FILE (" + f + ")", false);
  } else if (std::string cd = envTrim("CREDENTIALS_DIRECTORY");
             !cd.empty() && fs::exists(fs::path(cd) / "kh-backup-key")) {
    schluesselAusDatei(fs::path(cd) / "kh-backup-key", "systemd-Credential kh-backup-key", false);
  } else if (std::string k = trim(keyFileSetting); !k.empty()) {
    fs::path p = k;
    // A relative setting counts from the configuration's directory, not from where the process was
    // started.
    if (p.is_relative()) p = dir / p;
    schluesselAusDatei(p, "Datei " + p.string() + " ([backup] key_file)", true, neuAnlegen);
  } else {
    fs::path p = dir / kSchluesseldateiName;
    schluesselAusDatei(p, "Datei " + p.string(), true, neuAnlegen);
  }
  SchluesselStatus st = SchluesselStatusAbfragen();
  st.Fehlt = fehlendeDatei();
  st.Angelegt = angelegteDatei();
  st.Unlesbar = unlesbareDatei();
  return st;
}

namespace {
constexpr const char* kKennungSchluessel = "zusatzschluessel_kennung";
}  // namespace

// A missing row and a NULL value both come back as empty text, meaning that no key id has been
// noted.
std::string VermerkteKennung(const db::DB& db) {
  auto r = db.queryOpt("SELECT `value` FROM `settings` WHERE `key` = ?", {std::string(kKennungSchluessel)});
  return r && !r->at(0).isNull() ? trim(r->at(0).asString()) : std::string();
}

// The first id noted wins: the insert skips an existing row, and the update touches only one
// without a value. The return value is what the table holds afterwards, so a caller can see from a
// difference that another key was noted earlier.
std::string KennungVermerken(const db::DB& db, const std::string& kennung) {
  const std::string einfuegen = db.isMariaDB() ? "INSERT IGNORE" : "INSERT OR IGNORE";
  db.exec(einfuegen + " INTO `settings` (`key`, `value`, `category`) VALUES (?, ?, 'system')",
          {std::string(kKennungSchluessel), kennung});
  // a row left empty names no key
  db.exec("UPDATE `settings` SET `value` = ? WHERE `key` = ? AND (`value` IS NULL OR TRIM(`value`) = '')",
          {kennung, std::string(kKennungSchluessel)});
  return VermerkteKennung(db);
}

std::vector<Versiegelung> Versiegelungen(const db::DB& db) {
  // "v2:<key id>:…"; values sealed without an additional key carry "-".
  struct Stelle {
    const char *ort, *tabelle, *spalte;
  };
  // Table and column names go into the SQL text directly, since they cannot be bound; they have to
  // stay fixed identifiers like these.
  static const Stelle stellen[] = {{"Zugangsdaten", "encrypted_credentials", "credentials"},
                                   {"Cron-Token", "settings", "value"},
                                   {"Zweiter Anmeldefaktor", "users", "totp_secret"},
                                   {"Shop-Verbindungen", "shop_connections", "credentials_enc"},
                                   {"Versanddienstleister", "shipping_carriers", "credentials_enc"}};
  std::vector<Versiegelung> out;
  for (const auto& s : stellen) {
    const std::string spalte = std::string("`") + s.spalte + "`";
    // SUBSTR counts from 1, so position 4 follows "v2:", and 16 is the length of an id from
    // Kennung. DISTINCT works within one table; an id used in several places is returned once for
    // each of them.
    for (const auto& r : db.query(std::string("SELECT DISTINCT SUBSTR(") + spalte + ", 4, 16) FROM `" + s.tabelle +
                                  "` WHERE " + spalte + " LIKE 'v2:%' AND " + spalte + " NOT LIKE 'v2:-:%'"))
      out.push_back({r.get<std::string>(0), s.ort});
  }
  return out;
}

// Tests the application key by opening a sample: up to three credentials and the cron token.
// Geprueft is the sum of Geoeffnet and the entries in Nicht, and zero means that there was nothing
// to test with, not that the key fits.
AppSchluesselBefund AppSchluesselPruefen(const db::DB& db, const std::string& appKey) {
  AppSchluesselBefund b;
  // Named apart, not bound as a pair: the check below captures them.
  const auto geladen = AktuellerZusatz();
  const std::string& zusatz = geladen.first;
  const std::string& id = geladen.second;
  // Only values the loaded additional key opens: one sealed with another
  // additional key says nothing of the application key (the start's check
  // of the key file names those).
  auto versuchen = [&](const std::string& was, const std::string& name, const std::string& stored) {
    // Skipped values are left out before the counter is raised, so they count neither for nor
    // against the key.
    const auto teile = v2Teile(stored);
    if (!teile || (teile->id != id && teile->id != "-")) return;
    ++b.Geprueft;
    try {
      // Only success or failure matters; the opened text is dropped.
      openV2(appKey, name, stored, teile->id == "-" ? std::string_view() : std::string_view(zusatz));
      ++b.Geoeffnet;
    } catch (const std::exception&) {
      // a value that does not open is what the check counts
      b.Nicht.push_back(was);
    }
  };
  // With no additional key loaded the id is "-", and both patterns then select the same rows.
  for (const auto& r : db.query("SELECT `service_name`, `credentials` FROM `encrypted_credentials` WHERE `iv` = 'v2' "
                                "AND (`credentials` LIKE 'v2:-:%' OR `credentials` LIKE ?) ORDER BY `id` LIMIT 3",
                                {"v2:" + id + ":%"}))
    versuchen("Zugangsdaten „" + r.get<std::string>(0) + "“", r.get<std::string>(0), r.get<std::string>(1));
  if (auto t = db.queryOpt("SELECT `value` FROM `settings` WHERE `key` = 'backup_cron_token' AND `value` LIKE 'v2:%'"))
    versuchen("Cron-Token", "backup_cron_token", t->get<std::string>(0));
  return b;
}

namespace {
// The write of a sealed set on the handle or inside a transaction.
template <class H>
void schreibenAuf(H& h, const std::string& appKey, const std::string& service, const Set& set) {
  // For a column limit of 65535 the message below names (65535 - 64) / 4 * 3 = 49101 characters.
  // The 64 leave room for the prefix of up to 20 characters and for the nonce and tag, 28 bytes
  // that take about 38 characters in Base64.
  std::string sealed = sealV2(appKey, service, encodeSet(set));
  // The sealed text must fit its column on both engines; what was typed is
  // about three quarters of it.
  if (const int64_t grenze = schema::Textgrenze("encrypted_credentials", "credentials");
      grenze > 0 && int64_t(sealed.size()) > grenze)
    throw Invalid("Die Zugangsdaten sind zu lang: zusammen höchstens etwa " + std::to_string((grenze - 64) / 4 * 3) +
                  " Zeichen");
  // The marker 'v2' takes the place of an older row's IV in the same statement as the new text.
  // Lesen chooses the format by this column, so the two must not be written apart.
  auto r = h.exec("UPDATE `encrypted_credentials` SET `credentials` = ?, `iv` = 'v2' WHERE `service_name` = ?",
                  {sealed, service});
  // Both engines count the rows matched, also one set to what it holds.
  if (r.rowsAffected > 0) return;
  // Reached only when the update matched no row, that is, for a service not stored before.
  h.exec("INSERT INTO `encrypted_credentials` (`service_name`, `credentials`, `iv`) VALUES (?, ?, 'v2')",
         {service, sealed});
}
}  // namespace

void Schreiben(const db::DB& db, const std::string& appKey, const std::string& service, const Set& set) {
  schreibenAuf(db, appKey, service, set);
}

// Writes inside the caller's transaction, so the credentials are kept or rolled back together with
// its other changes.
void Schreiben(db::Tx& tx, const std::string& appKey, const std::string& service, const Set& set) {
  schreibenAuf(tx, appKey, service, set);
}

// Expects text in the v2 form and the additional key that sealed it; failures of format, checksum
// or JSON all throw.
Set Entschluesseln(const std::string& appKey, const std::string& service, const std::string& stored,
                   std::string_view zusatz) {
  return decodeSet(openV2(appKey, service, stored, zusatz));
}

// Returns the set and a message for the user. Both are empty if nothing is stored or the query
// failed, which is only logged; a message means that a row exists but could not be opened. Reading
// can also write, since rows in an earlier form are sealed again with the current key.
std::pair<Set, std::string> Lesen(const db::DB& db, const std::string& appKey, const std::string& service) {
  std::optional<db::Row> row;
  try {
    row = db.queryOpt("SELECT `credentials`, `iv` FROM `encrypted_credentials` WHERE `service_name` = ?", {service});
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Zugangsdaten " + service + ": " + e.what());
    return {};
  }
  if (!row) return {};
  std::string stored = row->get<std::string>(0);
  std::string iv = row->get<std::string>(1);
  auto [zusatz, id] = AktuellerZusatz();
  if (iv == "v2") {
    auto teile = v2Teile(stored);
    // Text that does not split leaves the id empty; it matches no branch and ends in the message
    // about another key.
    std::string storedID = teile ? teile->id : "";
    // Covers the case without an additional key too: the id is then "-" and zusatz is empty on
    // both sides.
    if (storedID == id) {
      try {
        return {Entschluesseln(appKey, service, stored, zusatz), ""};
      } catch (const std::exception& e) {
        return {Set{}, std::string("Die gespeicherten Zugangsdaten ließen sich nicht entschlüsseln: ") + e.what() +
                           ". Bitte die Kennwörter neu eingeben."};
      }
    }
    // Sealed before an additional key was loaded. The value is opened without it and stored again
    // with it.
    if (storedID == "-" && !zusatz.empty()) {
      Set set;
      try {
        set = Entschluesseln(appKey, service, stored, "");
      } catch (const std::exception& e) {
        return {Set{}, std::string("Die gespeicherten Zugangsdaten ließen sich nicht entschlüsseln: ") + e.what() + "."};
      }
      try {
        // A failed write is only logged, because the set has already been read; the row keeps its
        // old form and the next read tries again.
        Schreiben(db, appKey, service, set);
      } catch (const std::exception& e) {
        log::line(log::kFehler, "Zugangsdaten " + service + " nicht mit dem Zusatzschlüssel gespeichert: " + e.what());
      }
      return {set, ""};
    }
    return {Set{}, "Die Zugangsdaten wurden mit dem Zusatzschlüssel " + storedID + " verschlüsselt (" + geladenText() +
                       "). Bitte die Schlüsseldatei dieser Installation bereitstellen oder die Kennwörter neu "
                       "eingeben."};
  }
  // The iv column does not hold 'v2', so it holds a real IV and the row is in the older format.
  Set set = altLesen(db, appKey, service);
  if (set.empty())
    return {Set{}, "Die gespeicherten Zugangsdaten ließen sich nicht entschlüsseln (app.encryption_key geändert?). "
                   "Bitte die Kennwörter neu eingeben."};
  // Converts the row on first reading; as above, a failed write does not withhold the set from the
  // caller.
  try {
    Schreiben(db, appKey, service, set);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Zugangsdaten " + service + " nicht auf das neue Format umgestellt: " + e.what());
  }
  return {set, ""};
}

void Loeschen(const db::DB& db, const std::string& service) {
  db.exec("DELETE FROM `encrypted_credentials` WHERE `service_name` = ?", {service});
}

// A database error counts as not present and leaves a warning in the log, so callers need not
// catch it.
bool Vorhanden(const db::DB& db, const std::string& service) {
  try {
    return db.queryRow("SELECT COUNT(*) FROM `encrypted_credentials` WHERE `service_name` = ?", {service})
               .get<int64_t>(0) > 0;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Zugangsdaten " + service + ": Bestand nicht lesbar: " + e.what());
    return false;
  }
}

// A missing key and a value that is not a string, such as a number, both give empty text.
std::string Text(const Set& set, const std::string& key) {
  auto it = set.find(key);
  if (it == set.end() || !it->value().is_string()) return "";
  return std::string(it->value().as_string());
}

// The name is not stored in the result, so the caller has to pass the same one to Oeffnen.
std::string Versiegeln(const std::string& appKey, const std::string& name, std::string_view plaintext) {
  return sealV2(appKey, name, plaintext);
}

// The flag in the result is true if the value was sealed without an additional key although one is
// loaded now, which tells the caller that it could be sealed anew. Unlike Lesen, this writes
// nothing itself and throws on failure.
Geoeffnet Oeffnen(const std::string& appKey, const std::string& name, const std::string& stored) {
  auto teile = v2Teile(stored);
  if (!teile) throw Error("unbekanntes Format");
  auto [zusatz, id] = AktuellerZusatz();
  // Comes first so that "-" with no key loaded opens here and reports false.
  if (teile->id == id) return {openV2(appKey, name, stored, zusatz), false};
  if (teile->id == "-" && !zusatz.empty()) return {openV2(appKey, name, stored, ""), true};
  throw Error("mit dem Zusatzschlüssel " + teile->id + " verschlüsselt (" + geladenText() + ")");
}

// Throws Invalid before any work is done with the key. The text must have exactly 64 characters,
// as it is not trimmed here.
void SchluesselVerlangen(const std::string& appKey) {
  if (appKey.empty()) throw Invalid("kein Verschlüsselungsschlüssel konfiguriert (app.encryption_key)");
  auto k = appKey.size() == 64 ? hexDecode(appKey) : std::nullopt;
  if (!k || k->size() != 32) throw Invalid("app.encryption_key muss ein 64-stelliger Hex-String sein");
}

// Opens a CBC value that the caller holds as text, with both parts in Base64. Unlike altLesen it
// queries no table, takes no hex IV and returns the plain text without reading it as JSON; nullopt
// stands for each kind of failure.
std::optional<std::string> AltOeffnen(const std::string& appKey, const std::string& encB64, const std::string& ivB64) {
  auto k = appKey.size() == 64 ? hexDecode(appKey) : std::nullopt;
  auto c = base64Decode(encB64);
  auto v = base64Decode(ivB64);
  // CBC works on whole blocks of 16 bytes, so any other length cannot be a complete value.
  if (!k || k->size() != 32 || !c || !v || v->size() != 16 || c->empty() || c->size() % 16 != 0) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, u(*k), u(*v)) != 1) return std::nullopt;
  // Padding is left in place for the check by hand further down.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  std::string out(c->size(), '\0');
  int n = 0, m = 0;
  if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n, u(*c),
                        static_cast<int>(c->size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &m) != 1)
    return std::nullopt;
  out.resize(static_cast<size_t>(n + m));
  if (out.empty()) return std::nullopt;
  unsigned pad = static_cast<unsigned char>(out.back());
  if (pad < 1 || pad > 16 || pad > out.size()) return std::nullopt;
  for (size_t i = out.size() - pad; i < out.size(); ++i)
    if (static_cast<unsigned char>(out[i]) != pad) return std::nullopt;
  // A value that was all padding, 16 bytes of 16, becomes an empty text here, which is a valid
  // result and differs from nullopt.
  out.resize(out.size() - pad);
  return out;
}

// Selects only the name and the time, so neither a key nor any decryption is needed.
std::vector<GespeicherterDienst> GespeicherteDienste(const db::DB& db) {
  std::vector<GespeicherterDienst> out;
  for (const auto& row : db.query("SELECT `service_name`, `updated_at` FROM `encrypted_credentials` ORDER BY `service_name`"))
    out.push_back({row.get<std::string>(0), row.get<std::string>(1)});
  return out;
}

}  // namespace kh::geheim
