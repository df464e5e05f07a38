/*
 * Delivers backup files to a configured target and decides beforehand whether that target may be
 * used. AblageOeffnen tidies the host, has the target checked and returns either the folder
 * implementation defined here or a network one from intern. Content reaches it as an Inhalt, a
 * string or an open file behind one interface, which ablegen reads in pieces until 0 comes back.
 * Kennungen works beside this: it remembers the identity a server showed at the first contact and
 * refuses a different one until the entry is deleted.
 */
#include "backup/ablage.h"

#include <curl/curl.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/aussenziel.h"
#include "common/base64.h"
#include "common/log.h"
#include "common/strings.h"
#include "settings/settings.h"

namespace kh::backup {

namespace fs = std::filesystem;

// The base is built before the members, so the message is put together from both texts before they
// are moved away; the same holds for ErrKennungGeaendert.
AblageFehler::AblageFehler(std::string aktion, Art art, std::string detail)
    : Error(aktion + ": " + detail), Aktion(std::move(aktion)), Kind(art), Detail(std::move(detail)) {}

std::vector<std::string> AblagePfadPruefen(const std::string& eingabe) {
  std::string p = trim(eingabe);
  // Backslashes count as separators, so "a\b.pdf" and "a/b.pdf" give the same two parts.
  for (char& c : p)
    if (c == '\\') c = '/';
  if (p.empty() || p[0] == '/') throw Error("ungültiger Zielpfad");
  std::vector<std::string> teile = split(p, '/');
  for (const auto& t : teile) {
    // A part ".." could climb out of the target folder. The characters refused below are ones that
    // Windows does not allow in file names, apart from the NUL, which would end a C string early.
    bool schlecht = t.empty() || t == "." || t == "..";
    for (char c : t)
      if (c == '\0' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
        schlecht = true;
    if (schlecht) throw Error("ungültiger Zielpfad „" + p + "“");
  }
  return teile;
}

// Keeps a pointer to the string and no copy: the string must outlive this object.
Inhalt::Inhalt(const std::string& bytes) : bytes_(&bytes), groesse_(bytes.size()) {}

Inhalt Inhalt::ausDatei(const std::string& pfad) {
  Inhalt i;
  i.pfad_ = pfad;
  std::error_code ec;
  // The size is taken before opening and serves as the announced length, against which Lesen later
  // checks the bytes it really gets.
  i.groesse_ = fs::file_size(pfad, ec);
  if (!ec) {
    i.datei_ = std::fopen(pfad.c_str(), "rb");
    if (!i.datei_) ec = std::error_code(errno, std::generic_category());
  }
  if (ec) throw AblageFehler("Ablegen", AblageFehler::Art::Allgemein, "Datei " + pfad + " nicht lesbar: " + ec.message());
  return i;
}

Inhalt::Inhalt(Inhalt&& o) noexcept
    : bytes_(o.bytes_), datei_(o.datei_), pfad_(std::move(o.pfad_)), groesse_(o.groesse_), pos_(o.pos_) {
  // The source gives up the file handle; otherwise both destructors would close it.
  o.datei_ = nullptr;
}

Inhalt::~Inhalt() {
  if (datei_) std::fclose(datei_);
}

size_t Inhalt::Lesen(char* buf, size_t n) {
  if (bytes_) {
    size_t k = std::min<uint64_t>(n, groesse_ - pos_);
    std::memcpy(buf, bytes_->data() + pos_, k);
    pos_ += k;
    return k;
  }
  // A short count from fread can mean the end or an error, and ferror tells which. With an
  // announced size of 100, a file cut to 60 bytes fails on the read that returns 0 at position 60,
  // and one grown to 150 fails as soon as the position passes 100. The first case shows up only if
  // the caller reads on until 0.
  size_t k = std::fread(buf, 1, n, datei_);
  if (k < n && std::ferror(datei_)) {
    std::error_code ec(errno, std::generic_category());
    throw AblageFehler("Ablegen", AblageFehler::Art::Allgemein, "Datei " + pfad_ + " nicht lesbar: " + ec.message());
  }
  pos_ += k;
  // A file that grew or shrank since it was opened would not match the
  // size announced to the server.
  if ((k == 0 && pos_ != groesse_) || pos_ > groesse_)
    throw AblageFehler("Ablegen", AblageFehler::Art::Allgemein, "Datei " + pfad_ + " hat sich beim Lesen geändert");
  return k;
}

std::vector<AblageDatei> Ablage::Liste() {
  // The default for targets without a listing. The folder target below overrides neither this nor
  // Loeschen, so both calls end in an error there.
  throw AblageFehler("Auflisten", AblageFehler::Art::Allgemein, "diese Zielart kann ihren Ordner nicht auflisten");
}

void Ablage::Loeschen(const std::string&) {
  throw AblageFehler("Löschen", AblageFehler::Art::Allgemein, "diese Zielart kann keine Dateien löschen");
}

void Ablage::Ablegen(const std::string& name, const std::string& daten) {
  Inhalt i(daten);
  ablegen(name, i);
}

void Ablage::DateiAblegen(const std::string& name, const std::string& datei) {
  Inhalt i = Inhalt::ausDatei(datei);
  ablegen(name, i);
}

namespace {

AblageFehler::Art osArt(const std::error_code& ec) {
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
    return AblageFehler::Art::Berechtigung;
  if (ec == std::errc::no_such_file_or_directory) return AblageFehler::Art::Fehlt;
  // A used-up quota is reported like a full disk.
  if (ec == std::errc::no_space_on_device || ec.value() == EDQUOT) return AblageFehler::Art::KeinPlatz;
  return AblageFehler::Art::Allgemein;
}

class ordnerAblage : public Ablage {
 public:
  explicit ordnerAblage(fs::path basis) : basis_(std::move(basis)) {}

  void ablegen(const std::string& name, Inhalt& daten) override {
    std::vector<std::string> teile;
    try {
      // The path error is turned into an AblageFehler, so that callers also get an action and a
      // kind for a bad name.
      teile = AblagePfadPruefen(name);
    } catch (const Error& e) {
      throw AblageFehler("Ablegen", AblageFehler::Art::Allgemein, e.what());
    }
    fs::path ziel = basis_;
    for (const auto& t : teile) ziel /= t;
    std::error_code ec;
    fs::create_directories(ziel.parent_path(), ec);
    if (ec) throw AblageFehler("Zielordner", osArt(ec), ec.message());
    // Sets mode 0750 on the innermost folder whatever the umask; parents created along the way
    // keep their default mode. A failure here does not stop the storing.
    fs::permissions(ziel.parent_path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace, ec);
    // The data goes into a sibling such as "a.pdf.teil" and gets its real name at the end. Being
    // in the same folder, the rename stays within one file system and replaces an existing file in
    // one step, so a half-written file never stands under the final name.
    fs::path teil = ziel;
    teil += ".teil";
    {
      std::ofstream out(teil, std::ios::binary | std::ios::trunc);
      std::vector<char> puffer(1 << 16);
      try {
        // Ends at the end of the content or when a write fails; the stream state after the loop
        // tells the two apart.
        while (out) {
          size_t n = daten.Lesen(puffer.data(), puffer.size());
          if (n == 0) break;
          out.write(puffer.data(), static_cast<std::streamsize>(n));
        }
      } catch (const AblageFehler&) {
        out.close();
        fs::remove(teil, ec);
        throw;
      }
      // Buffered bytes may hit a full disk only now, and that has to be noticed before the rename.
      if (out) out.flush();
      if (!out) {
        // The error number is saved first, since closing and removing may overwrite it.
        std::error_code we(errno, std::generic_category());
        out.close();
        fs::remove(teil, ec);
        throw AblageFehler("Ablegen", osArt(we), we.message());
      }
    }
    fs::permissions(teil, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                    fs::perm_options::replace, ec);
    fs::rename(teil, ziel, ec);
    if (ec) {
      // A separate error code for the clean-up keeps the reason of the failed rename for the
      // message.
      std::error_code ignoriert;
      fs::remove(teil, ignoriert);
      throw AblageFehler("Ablegen", osArt(ec), ec.message());
    }
  }
  void Schliessen() override {}
  std::string Ziel() const override { return basis_.string(); }

 private:
  fs::path basis_;
};

}  // namespace

namespace {

// The host a network target connects to.
std::string zielHost(const AblageZiel& z) {
  if (z.Art != "webdav") return AblageHost(z.Host);
  CURLU* u = curl_url();
  char* h = nullptr;
  std::string host;
  // A URL that curl cannot parse leaves the host empty. For an IPv6 address curl returns the
  // brackets too, so "[::1]" is reduced to "::1" further down.
  if (curl_url_set(u, CURLUPART_URL, trim(z.URL).c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h)
    host = h;
  curl_free(h);
  curl_url_cleanup(u);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

void ZielErlaubtPruefen(const db::DB& db, const AblageZiel& z) {
  if (z.Art == "folder") {
    const std::string wurzel = trim(settings::Get(db, kOrdnerWurzelSchluessel, ""));
    if (wurzel.empty() || !fs::path(wurzel).is_absolute())
      throw AblageFehler("Zielordner", AblageFehler::Art::Berechtigung,
                         "Ordner auf dem Server sind erst möglich, wenn ein Administrator in den Einstellungen den "
                         "Wurzelordner für die Belegübergabe festlegt");
    const std::string ordner = trim(z.Ordner);
    if (ordner.empty() || !fs::path(ordner).is_absolute())
      throw AblageFehler("Zielordner", AblageFehler::Art::Allgemein, "bitte einen absoluten Ordnerpfad angeben");
    // Links are followed as far as the folders exist: a link below the
    // root that points elsewhere does not count as below it.
    std::error_code ec;
    const fs::path w = fs::weakly_canonical(fs::path(wurzel), ec);
    const fs::path o = fs::weakly_canonical(fs::path(ordner), ec);
    // With the root "/srv/belege", the folder "/srv/belege/2024" gives "2024" and passes, and the
    // root itself gives "." and passes too. "/srv/belege2" gives "../belege2" and is refused,
    // which a plain comparison of the text's beginning would miss.
    const fs::path rel = o.lexically_relative(w);
    if (ec || rel.empty() || *rel.begin() == "..")
      throw AblageFehler("Zielordner", AblageFehler::Art::Berechtigung,
                         "der Ordner muss unterhalb von „" + wurzel + "“ liegen");
    return;
  }
  // Passes without a host check; AblageOeffnen has no implementation for this kind and answers it
  // with the unknown-kind error.
  if (z.Art == "email") return;
  const std::string host = zielHost(z);
  try {
    // Internal addresses are allowed if either the target or the global setting permits them. A
    // refusal becomes a connection error; other exceptions pass through unchanged.
    netz::ausgehendesZielPruefen(host, z.InnenErlaubt || settings::AusgehendInnenErlaubt(db));
  } catch (const Refused& e) {
    throw AblageFehler("Verbinden", AblageFehler::Art::Verbindung, e.what());
  }
}

std::string AblageHost(const std::string& host) {
  std::string h = trim(host);
  // An IPv6 address typed as in a URL: the clients put the brackets
  // themselves where they need them.
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = trim(h.substr(1, h.size() - 2));
  return h;
}

std::unique_ptr<Ablage> AblageOeffnen(const db::DB& db, const AblageZiel& ziel) {
  AblageZiel z = ziel;
  z.Host = AblageHost(z.Host);
  // Stored in the copy, so that the network implementation receives the effective permission and
  // not just the target's own flag.
  z.InnenErlaubt = z.InnenErlaubt || settings::AusgehendInnenErlaubt(db);
  ZielErlaubtPruefen(db, z);
  if (z.Art == "folder") {
    std::string ordner = trim(z.Ordner);
    if (ordner.empty() || !fs::path(ordner).is_absolute())
      throw AblageFehler("Zielordner", AblageFehler::Art::Allgemein, "bitte einen absoluten Ordnerpfad angeben");
    return std::make_unique<ordnerAblage>(fs::path(ordner).lexically_normal());
  }
  if (z.Art == "ftp" || z.Art == "ftps" || z.Art == "sftp" || z.Art == "webdav") return intern::curlAblage(db, z);
  if (z.Art == "smb") return intern::smbAblage(z);
  throw AblageFehler("Verbinden", AblageFehler::Art::Allgemein, "unbekannte Zielart „" + z.Art + "“");
}

bool webdavErreichbarMit(const db::DB& db, const AblageZiel& ziel) {
  AblageZiel z = ziel;
  z.Art = "webdav";
  // A forbidden target, a bad URL and a failed connection all end as false; the log line alone
  // keeps the reason.
  try {
    z.InnenErlaubt = z.InnenErlaubt || settings::AusgehendInnenErlaubt(db);
    ZielErlaubtPruefen(db, z);
    return intern::curlErreichbar(db, z);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, "WebDAV-Probe " + z.URL + ": " + e.what());
    return false;
  }
}

std::string fingerabdruck(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  // 32 bytes give 44 base64 characters, the last of them "=". Without it 43 remain, which is the
  // way OpenSSH prints key fingerprints.
  std::string b = base64Encode(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
  while (!b.empty() && b.back() == '=') b.pop_back();
  return "SHA256:" + b;
}

std::string kennungSchluessel(const std::string& schema, const std::string& host, int64_t port) {
  // The NUL bytes keep the fields apart, so that characters moved from one field to the next give
  // another key. Host names differing only in case or outer spaces share one entry. The result has
  // 15 + 40 = 55 characters.
  std::string eingabe = schema + std::string(1, '\0') + toLower(trim(host)) + std::string(1, '\0') +
                        std::to_string(port);
  return "backup_kennung_" + sha256Hex(eingabe).substr(0, 40);
}

namespace {
std::string zielText(const std::string& schema, const std::string& host, int64_t port) {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return schema + "://" + h + ":" + std::to_string(port);
}
}  // namespace

void Kennungen::Pruefen(const std::string& schema, const std::string& host, int64_t port,
                        const std::string& kennung) const {
  std::string key = kennungSchluessel(schema, host, port);
  std::string wert = settings::Get(DB, key, "");
  // The first contact is accepted and remembered. The address after the space is there for people
  // reading the settings; only the first word is compared, so an identity must not contain a
  // space.
  if (wert.empty()) {
    settings::SetWithCategory(DB, key, kennung + " " + zielText(schema, host, port), "backup");
    return;
  }
  std::string gemerkt = split(wert, ' ')[0];
  if (gemerkt == kennung) return;
  // The stored value stays as it was, so further attempts keep failing until Vergessen is called.
  throw ErrKennungGeaendert(zielText(schema, host, port), gemerkt, kennung);
}

ErrKennungGeaendert::ErrKennungGeaendert(std::string ziel, std::string gemerkt, std::string aktuell)
    : Error("Die Kennung des Servers " + ziel + " hat sich geändert (gemerkt: " + gemerkt + ", jetzt: " + aktuell +
            "). Die Sicherung wurde NICHT übertragen - möglicherweise schaltet sich jemand in die Verbindung. Wurde "
            "der Server tatsächlich neu eingerichtet, im Sicherungsprofil „Kennung verwerfen“ anhaken und "
            "speichern; die neue Kennung wird dann bei der nächsten Verbindung übernommen."),
      Ziel(std::move(ziel)),
      Gemerkt(std::move(gemerkt)),
      Aktuell(std::move(aktuell)) {}

std::string Kennungen::GemerkteKennung(const std::string& schema, const std::string& host, int64_t port) const {
  // Reads without storing anything; a blank host gives an empty result before the settings are
  // asked.
  if (trim(host).empty()) return "";
  std::string wert = settings::Get(DB, kennungSchluessel(schema, host, port), "");
  return wert.empty() ? "" : split(wert, ' ')[0];
}

void Kennungen::Vergessen(const std::string& schema, const std::string& host, int64_t port) const {
  if (trim(host).empty()) return;
  try {
    // With the entry gone, the next Pruefen accepts whatever identity the server shows. If the
    // deletion fails, it is only logged: the old identity stays in force and a changed server is
    // still refused.
    DB.exec("DELETE FROM `settings` WHERE `key` = ?", {kennungSchluessel(schema, host, port)});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Serverkennung nicht verworfen: ") + e.what());
  }
}

}  // namespace kh::backup
