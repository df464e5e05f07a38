// Tests only: starts the real file servers of the target tests (vsftpd with
// explicit TLS, sshd, smbd, Apache WebDAV with the Nextcloud paths) for a
// browser walk, prints one JSON line with what a profile needs to reach
// them, and stops them on SIGTERM or when its parent ends. Root only.
#include <boost/json.hpp>
#include <signal.h>
#include <sys/prctl.h>

#include <iostream>
#include <string>

#include "testutil/server_testbasis.h"

int main() {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  namespace st = kh::testutil::servertest;
  st::FTP ftp(true);
  st::SFTP sftp;
  st::SMB smb;
  st::WebDAV dav;
  for (const st::Server* s : {static_cast<const st::Server*>(&ftp), static_cast<const st::Server*>(&sftp),
                              static_cast<const st::Server*>(&smb), static_cast<const st::Server*>(&dav)})
    if (!s->laeuft) {
      std::cout << boost::json::serialize(
                       boost::json::object{{"fehler", s->grund}, {"protokoll", kh::testutil::readFile(s->log())}})
                << std::endl;
      return 1;
    }
  boost::json::object o{{"benutzer", st::kBenutzer},
                        {"kennwort", st::Konto::get().kennwort},
                        {"heim", st::kHeim.string()},
                        {"ftp", ftp.port},
                        {"sftp", sftp.port},
                        {"smb", smb.port},
                        {"smb_freigabe", smb.freigabe.string()},
                        {"webdav", dav.port},
                        {"dav_ablage", dav.ablage.string()},
                        {"share_token", st::kShareToken},
                        {"share_kennwort", st::kSharePasswort}};
  std::cout << boost::json::serialize(o) << std::endl;
  // Blocked only now: the servers started above must keep the signals.
  sigset_t ende;
  sigemptyset(&ende);
  sigaddset(&ende, SIGTERM);
  sigaddset(&ende, SIGINT);
  ::sigprocmask(SIG_BLOCK, &ende, nullptr);
  int sig = 0;
  ::sigwait(&ende, &sig);
  return 0;
}
