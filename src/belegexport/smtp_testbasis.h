#pragma once
// Tests only: a real SMTP server on loopback (STARTTLS, its certificate
// trusted through KH_MAIL_CA_FILE while the object lives) and the program's
// outgoing mail account on it.
#include <cstdlib>
#include <string>

#include "db/db.h"
#include "mail/mail.h"
#include "mail/testserver.h"
#include "settings/settings.h"
#include "testutil/testutil.h"

namespace kh::belegexport::testbasis {

struct Smtp {
  testutil::TempDir zertDir;
  mail::test::ServerZertifikat zert{zertDir.path()};
  mail::test::SmtpServer server{"starttls", zert};

  Smtp() { setenv("KH_MAIL_CA_FILE", zert.cert.c_str(), 1); }
  ~Smtp() { unsetenv("KH_MAIL_CA_FILE"); }
  Smtp(const Smtp&) = delete;
  Smtp& operator=(const Smtp&) = delete;

  // Stores the mail account with this password (the key set by mail::Einrichten),
  // with the relay on this machine allowed as an administrator does.
  void konto(const db::DB& db, const std::string& kennwort) const {
    settings::Set(db, "outbound_internal_hosts", "1");
    mail::Config c;
    c.Enabled = true;
    c.Host = "localhost";
    c.Port = server.portText();
    c.Encryption = "tls";
    c.Username = mail::test::kBenutzer;
    c.FromEmail = "belege@example.test";
    mail::Speichern(db, kennwort, false, c);
  }
};

}  // namespace kh::belegexport::testbasis
