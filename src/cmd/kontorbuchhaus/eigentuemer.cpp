#include "cmd/kontorbuchhaus/eigentuemer.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "cmd/kontorbuchhaus/app.h"
#include "common/eigentum.h"
#include "common/log.h"
#include "common/strings.h"
#include "db/begleitdatei.h"

namespace kh::cmd {

namespace fs = std::filesystem;

namespace {

fs::path konfigOrdner(const std::string& configPath) {
  const fs::path p = configPath.empty() ? fs::path() : fs::path(configPath).parent_path();
  return p.empty() ? fs::path(".") : p;
}

// The file or folder whose owner the installation belongs to.
std::string bezug(const config::Config& cfg, const std::string& configPath) {
  if (cfg.DB.Driver != "mariadb") return cfg.DB.SQLite.Path;
  std::error_code ec;
  if (fs::is_directory(cfg.Paths.Uploads, ec)) return cfg.Paths.Uploads;
  return konfigOrdner(configPath).string();
}

// The files an installation keeps beside its configuration and its
// database that a command may have made: the key file of the stored access
// data, the files held while the database takes no writes (entries of runs,
// failed sign-ins), the copy of the correction log's seal, the server's
// certificate, and the lock file of earlier versions.
std::vector<fs::path> begleitdateien(const config::Config& cfg, const std::string& configPath) {
  std::vector<fs::path> out;
  const fs::path ordner = konfigOrdner(configPath);
  fs::path schluessel = trim(cfg.Backup.KeyFile);
  if (schluessel.empty()) schluessel = ordner / "backup-zugang.key";
  else if (schluessel.is_relative()) schluessel = ordner / schluessel;
  out.push_back(schluessel);
  const fs::path daten = fs::path(cfg.DB.SQLite.Path).parent_path();
  out.push_back((daten.empty() ? fs::path(".") : daten) / "korrekturprotokoll.siegel");
  // the self-signed certificate the server made for itself
  for (const char* datei : {"server.key", "server.crt", "ca.crt"}) out.push_back(fs::path(cfg.TLS.CertDir) / datei);
  if (cfg.DB.Driver != "mariadb") {
    for (const char* endung : {"nachtraege", "anmeldesperren"})
      out.emplace_back(db::Begleitdatei(cfg.DB.SQLite.Path, "", "", 0, "", endung));
    out.emplace_back(cfg.DB.SQLite.Path + "-sperre");
    return out;
  }
  // MariaDB: named by the server, in the configuration's and the uploads'
  // folder
  for (const fs::path& dir : {ordner, fs::path(cfg.Paths.Uploads)}) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), ende; !ec && it != ende; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with("kontorbuchhaus-") && (name.ends_with(".nachtraege") || name.ends_with(".anmeldesperren")))
        out.push_back(it->path());
    }
  }
  return out;
}

// Keeps the right to listen on a port below 1024 across the change of user.
void bindenBehalten() {
  __user_cap_header_struct kopf{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct daten[_LINUX_CAPABILITY_U32S_3] = {};
  const unsigned bit = CAP_NET_BIND_SERVICE;
  daten[bit / 32].permitted = daten[bit / 32].effective = 1u << (bit % 32);
  if (::syscall(SYS_capset, &kopf, daten) != 0)
    log::line(log::kWarnung, std::string("Recht auf Ports unter 1024 nicht behalten: ") + std::strerror(errno));
}

}  // namespace

void alsEigentuemerArbeiten(const config::Config& cfg, const std::string& configPath, bool server) {
  const std::string datei = bezug(cfg, configPath);
  // A database or folder that is not there is for the opening to name.
  const auto e = eigentum::von(datei);
  if (!e) return;
  const uid_t ich = ::geteuid();
  if (ich == e->Uid) return;
  const std::string eigner = eigentum::benutzerName(e->Uid);
  const std::string was = cfg.DB.Driver == "mariadb" ? "Ordner " + datei : "Datenbank " + datei;
  if (ich != 0)
    fatal("Die Installation gehört dem Benutzer " + eigner + " (" + was + "), dieser Befehl läuft als " +
          eigentum::benutzerName(ich) + ": was er anlegte (Schlüsseldatei, Sicherungen, Belege, Dateien neben der "
          "Datenbank), gehörte dann " + eigentum::benutzerName(ich) + " statt " + eigner +
          ". Bitte als " + eigner + " ausführen (sudo -u " + eigner + " …) oder als root, dann arbeitet er als " +
          eigner + ".");
  // root: what an earlier command as root left is the owner's first; under
  // the service manager the log folder beside the program too, which this
  // process opened before (its log goes on through the open file)
  auto dateien = begleitdateien(cfg, configPath);
  if (const char* dienst = std::getenv("KH_SERVICE"); dienst && std::string_view(dienst) == "1") {
    std::error_code ec;
    const fs::path logs = fs::read_symlink("/proc/self/exe", ec).parent_path() / "logs";
    // the folder itself, never where a link in its place leads
    const int ordner = ec ? -1 : ::open(logs.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (ordner >= 0) {
      const int rc = ::fchown(ordner, e->Uid, e->Gid), fehler = errno;
      ::close(ordner);
      if (rc != 0) fatal("Ordner " + logs.string() + " nicht an " + eigner + " übergeben: " + std::strerror(fehler));
      for (const char* f : {"kontorbuchhaus.log", "kontorbuchhaus.log.1"}) dateien.push_back(logs / f);
    }
  }
  for (const auto& f : dateien) {
    // The folders these files lie in are the owner's, who may put anything
    // there: root hands over the file it opened itself, never one a link
    // leads to (the name could be turned into one between a look and a
    // chown), and no file that has a name elsewhere too (a hard link to a
    // file of the system).
    const int fd = ::open(f.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      // Not there, or a link: nothing of the installation to hand over. A
      // link is said, since the file the program needs there is missing.
      std::error_code ec;
      if (errno == ELOOP && fs::is_symlink(f, ec)) {
        const fs::path ziel = fs::read_symlink(f, ec);
        log::line(log::kWarnung, "Datei " + f.string() + " nicht an " + eigner +
                                     " übergeben: sie ist eine symbolische Verknüpfung" +
                                     (ziel.empty() ? "" : " auf " + ziel.string()) +
                                     ", keine Datei des Programms, und bleibt, wie sie ist");
      }
      continue;
    }
    struct stat st {};
    const bool fremd = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid != e->Uid;
    if (fremd && st.st_nlink != 1) {
      ::close(fd);
      log::line(log::kWarnung, "Datei " + f.string() + " nicht an " + eigner + " übergeben: sie hat " +
                                   std::to_string(st.st_nlink) + " Namen (feste Verknüpfung), gehört " +
                                   eigentum::benutzerName(st.st_uid) + " und bleibt, wie sie ist");
      continue;
    }
    if (fremd && ::fchown(fd, e->Uid, e->Gid) != 0) {
      const int fehler = errno;
      ::close(fd);
      fatal("Datei " + f.string() + " der Installation nicht an " + eigner + " übergeben: " + std::strerror(fehler));
    }
    ::close(fd);
    if (fremd)
      log::line(log::kHinweis, "Datei " + f.string() + " gehörte " + eigentum::benutzerName(st.st_uid) + ", jetzt " +
                                   eigner + ", dem die Installation gehört");
  }
  std::vector<char> puffer(4096);
  passwd pw {};
  passwd* gefunden = nullptr;
  const bool benannt = ::getpwuid_r(e->Uid, &pw, puffer.data(), puffer.size(), &gefunden) == 0 && gefunden;
  const gid_t gruppe = benannt ? pw.pw_gid : e->Gid;
  if ((benannt ? ::initgroups(pw.pw_name, gruppe) : ::setgroups(1, &gruppe)) != 0)
    fatal("Gruppen von " + eigner + " nicht übernommen: " + std::strerror(errno));
  if (server) ::prctl(PR_SET_KEEPCAPS, 1);
  if (::setresgid(gruppe, gruppe, gruppe) != 0 || ::setresuid(e->Uid, e->Uid, e->Uid) != 0)
    fatal("Als Benutzer " + eigner + " der Installation nicht ausführbar: " + std::strerror(errno));
  if (server) {
    bindenBehalten();
    ::prctl(PR_SET_KEEPCAPS, 0);
  }
  log::line(log::kHinweis, "Als root aufgerufen: der Befehl arbeitet als " + eigner + ", dem die Installation gehört (" +
                               was + ").");
}

}  // namespace kh::cmd
