// SMB targets over libsmbclient (SMB2/3): the share is reached as
// smb://host:port/share/folder; files are written as "<name>.teil" and
// renamed.
#include <algorithm>
#include <libsmbclient.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <cstring>
#include <optional>
#include <vector>

#include "backup/ablage.h"
#include "common/aussenziel.h"
#include "common/strings.h"

namespace kh::backup::intern {

namespace {

using Art = AblageFehler::Art;

// In the connect phase the callers override this mapping for refused access: there EACCES means a
// failed login, not a missing permission.
Art artVon(int e) {
  if (e == EACCES || e == EPERM) return Art::Berechtigung;
  if (e == ENOENT) return Art::Fehlt;
  if (e == ENOSPC || e == EDQUOT) return Art::KeinPlatz;
  return Art::Allgemein;
}

std::string text(int e) { return std::strerror(e); }

// The server was not reached at all (rather than refusing the login or the
// share): the next address of the name is tried.
bool istVerbindungsfehler(int e) {
  return e == ECONNREFUSED || e == ETIMEDOUT || e == EHOSTUNREACH || e == ENETUNREACH || e == EHOSTDOWN ||
         e == ECONNRESET || e == EADDRNOTAVAIL;
}

// One object owns one libsmbclient context, from its construction until the close. The constructor
// connects without a lock, since nobody else knows the object yet; ablegen, Liste and Loeschen
// each run under a Betrieb, which serialises them and refuses work after the close.
class smbZiel : public Ablage {
 public:
  explicit smbZiel(const AblageZiel& z) : z_(z) {
    ctx_ = smbc_new_context();
    if (!ctx_) throw AblageFehler("Verbinden", Art::Allgemein, "SMB-Client ließ sich nicht starten");
    // The login callback is a static function and finds its way back to this object through the
    // user data, so it has to be set before the first request.
    smbc_setOptionUserData(ctx_, this);
    smbc_setFunctionAuthDataWithContext(ctx_, anmelden);
    smbc_setOptionUseKerberos(ctx_, 0);
    smbc_setOptionFallbackAfterKerberos(ctx_, 1);
    // Without this the library could fall back to an anonymous session when the login is refused,
    // and a wrong password would not show.
    smbc_setOptionNoAutoAnonymousLogin(ctx_, 1);
    smbc_setDebug(ctx_, 0);
    // Each request to a server that stops answering ends after ten minutes.
    smbc_setTimeout(ctx_, 600000);
    if (!smbc_init_context(ctx_)) {
      // errno is saved before the context is freed, because the cleanup may overwrite it.
      int e = errno;
      smbc_free_context(ctx_, 1);
      ctx_ = nullptr;
      throw AblageFehler("Verbinden", artVon(e), "SMB-Client: " + text(e));
    }
    const std::string host = trim(z.Host);
    ordner_ = trim(z.Ordner);
    // "\Steuer\2026\" becomes "Steuer/2026". An empty result stands for the root of the share.
    for (char& c : ordner_)
      if (c == '\\') c = '/';
    while (!ordner_.empty() && ordner_.front() == '/') ordner_.erase(0, 1);
    while (!ordner_.empty() && ordner_.back() == '/') ordner_.pop_back();
    ziel_ = "\\\\" + host + "\\" + trim(z.Freigabe) + (ordner_.empty() ? "" : "\\" + ordner_);
    // libsmbclient resolves names itself and hands us no socket: the name is
    // resolved once here and the client connects to the numeric address
    // checked, so a second lookup cannot lead it elsewhere.
    std::vector<std::string> adressen;
    try {
      adressen = netz::erlaubteAdressen(host, z.InnenErlaubt);
    } catch (const Error& e) {
      throw AblageFehler("Verbinden", Art::Verbindung, e.what());
    }
    // Ends as 0 once an address has answered, otherwise holds the error of the last address tried.
    // With two addresses, the first refusing the connection and the second answering, basis_ stays
    // on the second.
    int verbindungsfehler = 0;
    for (const std::string& a : adressen) {
      // The brackets keep the colons of an IPv6 address apart from the port: "::1" with port 1445
      // gives "[::1]:1445". Port 0 leaves the choice to the library.
      std::string h = a.find(':') != std::string::npos ? "[" + a + "]" : a;
      if (z.Port > 0) h += ":" + std::to_string(z.Port);
      basis_ = "smb://" + h + "/" + trim(z.Freigabe);
      struct stat st {};
      if (smbc_getFunctionStat(ctx_)(ctx_, basis_.c_str(), &st) == 0) {
        verbindungsfehler = 0;
        break;
      }
      verbindungsfehler = errno;
      // Any other error proves that a server answered, so further addresses are pointless. The
      // error is dropped here because the folder and stat requests below meet it again and report
      // it with its proper kind.
      if (!istVerbindungsfehler(verbindungsfehler)) {
        verbindungsfehler = 0;
        break;
      }
    }
    if (verbindungsfehler)
      throw AblageFehler("Verbinden", Art::Verbindung, host + ": " + text(verbindungsfehler));
    // The connection test: the share (and the folder, made when missing) must be reachable.
    ordnerAnlegen(ordner_, "Verbinden");
    // With an empty folder ordnerAnlegen sends nothing, so this request alone tests the login and
    // the share.
    struct stat st {};
    if (smbc_getFunctionStat(ctx_)(ctx_, pfad(ordner_).c_str(), &st) < 0) {
      int e = errno;
      throw AblageFehler("Verbinden", e == EACCES || e == EPERM ? Art::Anmeldung : artVon(e),
                         "Freigabe " + ziel_ + ": " + text(e));
    }
  }

  ~smbZiel() override { Schliessen(); }

  void ablegen(const std::string& name, Inhalt& daten) override {
    // Held for the whole transfer, so a close from another task cannot free the context between
    // two writes.
    Betrieb b(*this, "Ablegen");
    std::vector<std::string> teile;
    try {
      teile = AblagePfadPruefen(name);
    } catch (const Error& e) {
      throw AblageFehler("Ablegen", Art::Allgemein, e.what());
    }
    std::string rel = join(teile, "/");
    std::string voll = ordner_.empty() ? rel : ordner_ + "/" + rel;
    // For "2026/03/a.pdf" the folders up to "03" are made first. A bare file name needs none, as
    // the constructor made the target folder.
    if (teile.size() > 1) {
      std::string eltern = voll.substr(0, voll.rfind('/'));
      ordnerAnlegen(eltern, "Zielordner");
    }
    std::string teil = pfad(voll) + ".teil";
    SMBCFILE* f = smbc_getFunctionCreat(ctx_)(ctx_, teil.c_str(), 0666);
    if (!f) {
      int e = errno;
      throw AblageFehler("Ablegen", artVon(e), text(e));
    }
    int fehler = 0;
    // A failure of the source is kept apart from errors of the server: it is rethrown unchanged,
    // but only after the remote file is closed and the partial file deleted.
    std::optional<AblageFehler> lesefehler;
    std::vector<char> puffer(1 << 16);
    while (!fehler) {
      size_t k = 0;
      try {
        k = daten.Lesen(puffer.data(), puffer.size());
      } catch (const AblageFehler& e) {
        lesefehler = e;
        break;
      }
      if (k == 0) break;
      size_t pos = 0;
      // A write may take fewer bytes than offered: if 60000 of 65536 are accepted, the next round
      // sends the remaining 5536.
      while (pos < k) {
        ssize_t n = smbc_getFunctionWrite(ctx_)(ctx_, f, puffer.data() + pos, k - pos);
        if (n <= 0) {
          // 0 means success in fehler, so a failed write that left errno at 0 is recorded as EIO.
          fehler = errno ? errno : EIO;
          break;
        }
        pos += static_cast<size_t>(n);
      }
    }
    // Closing can still report a failed write, so it is checked before the rename. An earlier
    // error takes precedence.
    if (smbc_getFunctionClose(ctx_)(ctx_, f) < 0 && !fehler) fehler = errno ? errno : EIO;
    if (lesefehler) {
      smbc_getFunctionUnlink(ctx_)(ctx_, teil.c_str());
      throw *lesefehler;
    }
    if (fehler) {
      smbc_getFunctionUnlink(ctx_)(ctx_, teil.c_str());
      throw AblageFehler("Ablegen", artVon(fehler), "Übertragung abgebrochen: " + text(fehler));
    }
    // Clears the name for the rename. The result is ignored because a first upload finds nothing
    // to delete.
    smbc_getFunctionUnlink(ctx_)(ctx_, pfad(voll).c_str());
    if (smbc_getFunctionRename(ctx_)(ctx_, teil.c_str(), ctx_, pfad(voll).c_str()) < 0) {
      int e = errno;
      smbc_getFunctionUnlink(ctx_)(ctx_, teil.c_str());
      throw AblageFehler("Ablegen", artVon(e), "Umbenennen: " + text(e));
    }
  }

  std::vector<AblageDatei> Liste() override {
    Betrieb b(*this, "Auflisten");
    SMBCFILE* d = smbc_getFunctionOpendir(ctx_)(ctx_, pfad(ordner_).c_str());
    if (!d) {
      int e = errno;
      throw AblageFehler("Auflisten", artVon(e), text(e));
    }
    std::vector<AblageDatei> v;
    while (struct smbc_dirent* e = smbc_getFunctionReaddir(ctx_)(ctx_, d)) {
      if (e->smbc_type != SMBC_FILE) continue;
      std::string name(e->name);
      AblageDatei a{name, 0, {}};
      struct stat st {};
      std::string voll = ordner_.empty() ? name : ordner_ + "/" + name;
      // A file whose details cannot be read stays in the list with size 0 and the default time.
      if (smbc_getFunctionStat(ctx_)(ctx_, pfad(voll).c_str(), &st) == 0) {
        a.Groesse = int64_t(st.st_size);
        a.Zeit = std::chrono::system_clock::from_time_t(st.st_mtime);
      }
      v.push_back(a);
    }
    smbc_getFunctionClosedir(ctx_)(ctx_, d);
    std::sort(v.begin(), v.end(), [](const AblageDatei& a, const AblageDatei& b) { return a.Name < b.Name; });
    return v;
  }

  // Takes only names directly in the target folder, the same level that Liste shows; files that
  // ablegen put into subfolders cannot be deleted here.
  void Loeschen(const std::string& name) override {
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
      throw AblageFehler("Löschen", Art::Allgemein, "ungültiger Dateiname");
    Betrieb b(*this, "Löschen");
    std::string voll = ordner_.empty() ? name : ordner_ + "/" + name;
    if (smbc_getFunctionUnlink(ctx_)(ctx_, pfad(voll).c_str()) < 0) {
      int e = errno;
      throw AblageFehler("Löschen", artVon(e), text(e));
    }
  }

  // libsmbclient cannot be closed under a running request (a time limit
  // gave up on it, from another task): the request then frees the context
  // itself when it returns, ended by the client's own request time-out.
  void Schliessen() override {
    // Only tries the lock: waiting could block the caller for as long as the running request
    // takes.
    std::unique_lock<std::mutex> l(betrieb_, std::try_to_lock);
    if (!l.owns_lock()) {
      schliessenDanach_ = true;
      return;
    }
    freigeben();
  }

  std::string Ziel() const override { return ziel_; }

 private:
  static void anmelden(SMBCCTX* c, const char*, const char*, char* wg, int wglen, char* user, int userlen, char* pw,
                       int pwlen) {
    auto* self = static_cast<smbZiel*>(smbc_getOptionUserData(c));
    // strncpy leaves a text that fills the buffer unterminated, hence the explicit zero in the
    // last byte.
    auto kopie = [](char* ziel, int len, const std::string& s) {
      std::strncpy(ziel, s.c_str(), static_cast<size_t>(len) - 1);
      ziel[len - 1] = 0;
    };
    // Without a domain the library's own default workgroup stays in the buffer.
    if (!self->z_.Domaene.empty()) kopie(wg, wglen, self->z_.Domaene);
    kopie(user, userlen, self->z_.Benutzer);
    kopie(pw, pwlen, self->z_.Kennwort);
  }

  std::string pfad(const std::string& rel) const { return rel.empty() ? basis_ : basis_ + "/" + rel; }

  void ordnerAnlegen(const std::string& rel, const std::string& aktion) {
    std::string bisher;
    for (const auto& teil : split(rel, '/')) {
      if (teil.empty()) continue;
      bisher += (bisher.empty() ? "" : "/") + teil;
      // Parents come first: "Steuer/2026" asks for "Steuer", then "Steuer/2026". A folder that
      // already exists counts as done.
      if (smbc_getFunctionMkdir(ctx_)(ctx_, pfad(bisher).c_str(), 0755) < 0 && errno != EEXIST) {
        int e = errno;
        throw AblageFehler(aktion, e == EACCES && aktion == "Verbinden" ? Art::Anmeldung : artVon(e),
                           "Ordner „" + bisher + "“: " + text(e));
      }
    }
  }

  // Clearing the pointer makes a second call harmless and tells Betrieb that the target is closed.
  void freigeben() {
    if (ctx_) {
      smbc_free_context(ctx_, 1);
      ctx_ = nullptr;
    }
  }

  // Held for one operation; a close asked for meanwhile happens at its end.
  struct Betrieb {
    // The lock is taken before the state is read. If the constructor throws, the lock is released
    // again, but the destructor below does not run.
    Betrieb(smbZiel& z, const char* aktion) : z(z), l(z.betrieb_) {
      if (!z.ctx_ || z.schliessenDanach_)
        throw AblageFehler(aktion, Art::Verbindung, "die Verbindung zum Ziel ist geschlossen");
    }
    // This body runs before the member l is destroyed, so the context is freed while the lock is
    // still held.
    ~Betrieb() {
      if (z.schliessenDanach_) z.freigeben();
    }
    smbZiel& z;
    std::lock_guard<std::mutex> l;
  };

  AblageZiel z_;
  std::mutex betrieb_;
  // Atomic because Schliessen sets it without holding the lock.
  std::atomic<bool> schliessenDanach_{false};
  SMBCCTX* ctx_ = nullptr;
  std::string basis_, ordner_, ziel_;
};

}  // namespace

std::unique_ptr<Ablage> smbAblage(const AblageZiel& z) { return std::make_unique<smbZiel>(z); }

}  // namespace kh::backup::intern
