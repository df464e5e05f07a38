#pragma once
// Tests only: real file servers from Debian's packages on loopback, each
// with a private configuration below a temporary folder and a free high
// port: OpenSSH's sshd (SFTP), vsftpd (FTP and FTPS with a self-signed
// certificate), Samba's smbd (SMB3) and Apache with mod_dav over HTTPS.
// They sign in a local test account "khablage" (created when missing, with
// a fresh password each run), so they need root; without it the tests that
// use them are skipped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testutil/netz.h"
#include "testutil/testutil.h"

extern char** environ;

namespace kh::testutil::servertest {

namespace fs = std::filesystem;

inline const std::string kBenutzer = "khablage";
inline const fs::path kHeim = "/var/tmp/khablage-heim";

inline int shell(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline bool programm(const std::string& pfad) { return fs::exists(pfad); }

using testutil::erreichbar;
using testutil::freierPort;

// The local test account with a fresh random password (root only). Every
// process sets a new password, so processes of several checkouts (tests,
// benches) take turns: the lock is held until the process ends.
struct Konto {
  std::string kennwort;
  bool bereit = false;
  Konto() {
    if (::geteuid() != 0) return;
    int sperre = ::open("/var/tmp/khablage.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (sperre < 0 || ::flock(sperre, LOCK_EX) != 0) return;
    std::random_device rd;
    std::mt19937_64 g(rd());
    const char* zeichen = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    for (int i = 0; i < 20; ++i) kennwort += zeichen[g() % 56];
    if (shell("id " + kBenutzer + " >/dev/null 2>&1") != 0 &&
        shell("useradd -M -d " + kHeim.string() + " -s /bin/bash " + kBenutzer + " >/dev/null 2>&1") != 0)
      return;
    fs::create_directories(kHeim);
    shell("chown " + kBenutzer + ": " + kHeim.string() + " && chmod 755 " + kHeim.string());
    if (shell("echo '" + kBenutzer + ":" + kennwort + "' | chpasswd") != 0) return;
    bereit = true;
  }
  static const Konto& get() {
    static const Konto k;
    return k;
  }
};

using testutil::Prozess;

inline bool warten(int port) {
  for (int i = 0; i < 100; ++i) {
    if (erreichbar(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// A self-signed certificate for localhost and 127.0.0.1.
inline void zertifikat(const fs::path& dir) {
  shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext "
        "subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
        (dir / "server.key").string() + "' -out '" + (dir / "server.pem").string() + "' 2>/dev/null");
}

struct Server {
  testutil::TempDir dir;
  Prozess proc;
  int port = 0;
  bool laeuft = false;
  std::string grund;  // why it does not run
  fs::path log() const { return dir.path() / "server.log"; }
};

inline void schreiben(const fs::path& p, const std::string& s) {
  std::ofstream f(p);
  f << s;
}

// sshd with a private host key; SFTP by its built-in server.
struct SFTP : Server {
  SFTP() {
    if (!Konto::get().bereit || !programm("/usr/sbin/sshd")) {
      grund = "sshd oder Testkonto fehlt";
      return;
    }
    port = freierPort();
    fs::create_directories("/run/sshd");
    shell("ssh-keygen -q -t ed25519 -N '' -f '" + (dir.path() / "host_key").string() + "'");
    schreiben(dir.path() / "sshd_config",
              "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nHostKey " +
                  (dir.path() / "host_key").string() + "\nPidFile " + (dir.path() / "sshd.pid").string() +
                  "\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\nUsePAM no\nPubkeyAuthentication "
                  "no\nStrictModes no\nAllowUsers " +
                  kBenutzer + "\nSubsystem sftp internal-sftp\n");
    proc.starten({"/usr/sbin/sshd", "-D", "-e", "-f", (dir.path() / "sshd_config").string()}, log());
    laeuft = warten(port);
    if (!laeuft) grund = "sshd startet nicht";
  }
};

// vsftpd, plain or with explicit TLS.
struct FTP : Server {
  // `sitzungsPflicht`: the data channel must reuse the control channel's TLS
  // session (vsftpd's require_ssl_reuse), with the TLS 1.3 tickets of an
  // ordinary server.
  explicit FTP(bool tls, bool sitzungsPflicht = false) {
    if (!Konto::get().bereit || !programm("/usr/sbin/vsftpd")) {
      grund = "vsftpd oder Testkonto fehlt";
      return;
    }
    port = freierPort();
    int pasv = freierPort();
    fs::create_directories("/var/run/vsftpd/empty");
    std::string conf = "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(port) +
                       "\nbackground=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
                       "pam_service_name=vsftpd\nseccomp_sandbox=NO\nuserlist_enable=NO\npasv_enable=YES\n"
                       "pasv_address=127.0.0.1\npasv_min_port=" +
                       std::to_string(pasv) + "\npasv_max_port=" + std::to_string(pasv + 20) +
                       "\nsecure_chroot_dir=/var/run/vsftpd/empty\nxferlog_enable=NO\n";
    if (tls) {
      zertifikat(dir.path());
      conf += "ssl_enable=YES\nrsa_cert_file=" + (dir.path() / "server.pem").string() +
              "\nrsa_private_key_file=" + (dir.path() / "server.key").string() +
              "\nforce_local_logins_ssl=YES\nforce_local_data_ssl=YES\nrequire_ssl_reuse=" +
              (sitzungsPflicht ? "YES" : "NO") + "\n";
      // libcurl does not always finish an upload's data connection with a
      // TLS close before closing the socket (seen under load: "server did
      // not report OK, got 426" now and then); vsftpd's strict check of that
      // end would fail such uploads at random, so the test server takes the
      // plain end of the stream, as many servers do.
      conf += "strict_ssl_read_eof=NO\n";
      // TLS 1.3 servers send session tickets after each handshake. A client
      // that closes a data connection before it has read them leaves them
      // unread, and its kernel then answers with a reset, which can discard
      // the close the client had sent: vsftpd saw the stream cut ("426")
      // about once in thirty uploads. The test server sends none.
      schreiben(dir.path() / "openssl.cnf",
                "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = standard\n"
                "[standard]\nNumTickets = " + std::string(sitzungsPflicht ? "2" : "0") + "\n");
    }
    schreiben(dir.path() / "vsftpd.conf", conf);
    std::vector<std::string> aufruf{"/usr/sbin/vsftpd", (dir.path() / "vsftpd.conf").string()};
    if (tls) aufruf.insert(aufruf.begin(), {"/usr/bin/env", "OPENSSL_CONF=" + (dir.path() / "openssl.cnf").string()});
    proc.starten(aufruf, log());
    laeuft = warten(port);
    if (!laeuft) grund = "vsftpd startet nicht";
  }
};

// smbd with a private configuration and password database; SMB3 only.
struct SMB : Server {
  fs::path freigabe;
  SMB() {
    if (!Konto::get().bereit || !programm("/usr/sbin/smbd")) {
      grund = "smbd oder Testkonto fehlt";
      return;
    }
    port = freierPort();
    freigabe = dir.path() / "freigabe";
    fs::create_directories(freigabe);
    for (const char* d : {"priv", "lock", "state", "cache", "pid", "ncalrpc"}) fs::create_directories(dir.path() / d);
    shell("chown " + kBenutzer + ": '" + freigabe.string() + "' && chmod 755 '" + dir.path().string() + "'");
    std::string d = dir.path().string();
    schreiben(dir.path() / "smb.conf",
              "[global]\n  workgroup = KHTEST\n  server role = standalone server\n  interfaces = 127.0.0.1\n"
              "  bind interfaces only = yes\n  smb ports = " +
                  std::to_string(port) + "\n  server min protocol = SMB3\n  disable netbios = yes\n"
                  "  passdb backend = tdbsam:" + d + "/priv/passdb.tdb\n  private dir = " + d + "/priv\n"
                  "  lock directory = " + d + "/lock\n  state directory = " + d + "/state\n  cache directory = " +
                  d + "/cache\n  pid directory = " + d + "/pid\n  ncalrpc dir = " + d + "/ncalrpc\n"
                  "  log file = " + d + "/smbd.log\n  load printers = no\n  printing = bsd\n  printcap name = "
                  "/dev/null\n  map to guest = never\n\n[belege]\n  path = " + freigabe.string() +
                  "\n  read only = no\n  valid users = " + kBenutzer + "\n");
    std::string conf = (dir.path() / "smb.conf").string();
    shell("printf '%s\\n%s\\n' '" + Konto::get().kennwort + "' '" + Konto::get().kennwort + "' | smbpasswd -c '" +
          conf + "' -s -a " + kBenutzer + " >/dev/null 2>&1");
    proc.starten({"/usr/sbin/smbd", "--foreground", "--no-process-group", "--debug-stdout", "-s", conf}, log());
    laeuft = warten(port);
    if (!laeuft) grund = "smbd startet nicht";
  }
};

// Apache with mod_dav over HTTPS and Basic authentication: the folder
// "dav" below its directory at the root, and as a Nextcloud would answer:
// the test account's files at "/remote.php/dav/files/khablage/" (also below
// "/nextcloud"), a share at "/public.php/webdav" for the user kShareToken
// with kSharePasswort (the newer "/public.php/dav/files/TOKEN" is not
// served, as on older Nextclouds), and "/nodelete" where DELETE is refused.
// The certificate is self-signed for localhost and 127.0.0.1 unless
// zertifikat and schluessel name another pair.
inline const std::string kShareToken = "Fr3igabeT0ken15";
inline const std::string kSharePasswort = "Teilen-2026";
struct WebDAV : Server {
  fs::path ablage;
  WebDAV(const std::string& zertifikatDatei = "", const std::string& schluesselDatei = "") {
    if (!Konto::get().bereit || !programm("/usr/sbin/apache2")) {
      grund = "apache2 oder Testkonto fehlt";
      return;
    }
    port = freierPort();
    ablage = dir.path() / "dav";
    for (const char* d : {"webdav", "nc-user", "nc-share", "nodelete"}) fs::create_directories(ablage / d);
    std::string d = dir.path().string();
    std::string pem = zertifikatDatei.empty() ? d + "/server.pem" : zertifikatDatei;
    std::string key = schluesselDatei.empty() ? d + "/server.key" : schluesselDatei;
    if (zertifikatDatei.empty()) zertifikat(dir.path());
    shell("chown -R " + kBenutzer + ": '" + ablage.string() + "' && chmod 755 '" + d + "' && htpasswd -bc '" + d +
          "/htpasswd' " + kBenutzer + " '" + Konto::get().kennwort + "' >/dev/null 2>&1 && htpasswd -b '" + d +
          "/htpasswd' " + kShareToken + " '" + kSharePasswort + "' >/dev/null 2>&1 && chown " + kBenutzer + ": '" +
          d + "'");
    std::string m = "/usr/lib/apache2/modules/";
    std::string conf;
    for (const char* mod : {"mpm_event", "authz_core", "authn_core", "auth_basic", "authn_file", "authz_user", "dav",
                            "dav_fs", "ssl", "socache_shmcb", "alias"})
      conf += std::string("LoadModule ") + mod + "_module " + m + "mod_" + mod + ".so\n";
    std::string nutzer = ablage.string() + "/nc-user";
    conf += "ServerName localhost\nListen 127.0.0.1:" + std::to_string(port) + "\nPidFile " + d +
            "/httpd.pid\nErrorLog " + d + "/error.log\nUser " + kBenutzer + "\nGroup " + kBenutzer +
            "\nDefaultRuntimeDir " + d + "\nDavLockDB " + d + "/davlock\nDocumentRoot " + ablage.string() +
            "\nSSLEngine on\nSSLCertificateFile " + pem + "\nSSLCertificateKeyFile " + key +
            "\nAlias /remote.php/dav/files/" + kBenutzer + " " + nutzer + "\nAlias /nextcloud/remote.php/dav/files/" +
            kBenutzer + " " + nutzer + "\nAlias /public.php/webdav " + ablage.string() + "/nc-share\n<Directory " +
            ablage.string() + ">\n  Dav On\n  AuthType Basic\n  AuthName dav\n  AuthUserFile " + d +
            "/htpasswd\n  Require user " + kBenutzer + "\n</Directory>\n<Directory " + ablage.string() +
            "/nc-share>\n  Require user " + kShareToken + "\n</Directory>\n<Directory " + ablage.string() +
            "/nodelete>\n  <Limit DELETE>\n    Require all denied\n  </Limit>\n</Directory>\n";
    schreiben(dir.path() / "httpd.conf", conf);
    proc.starten({"/usr/sbin/apache2", "-f", (dir.path() / "httpd.conf").string(), "-DFOREGROUND"}, log());
    laeuft = warten(port);
    if (!laeuft) grund = "apache2 startet nicht";
  }
};

}  // namespace kh::testutil::servertest
