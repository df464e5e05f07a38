/*
 * Runs one named job per request for callers without a session and answers in plain text. The
 * action is checked first, then the token, and only then does Dispatch run the job; its report
 * becomes the body, with 200 or 500 by outcome.
 */
#include "web/sicherung/cron.h"

#include <charconv>

#include "auth/crypto.h"
#include "backup/profil.h"
#include "common/strings.h"
#include "cronjobs/cronjobs.h"
#include "web/anfrage.h"
#include "web/server.h"

namespace kh::web {

void handleCron(Server& s, httpd::Request& r, httpd::Response& w) {
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  const std::string aktion = r.pathValue("action");
  if (!cronjobs::IsValidAction(aktion)) {
    w.writeHeader(404);
    w.write("ERROR: unbekannte Aktion " + quote(aktion) + "\n");
    return;
  }
  const auto& q = r.query();
  const std::string token = ersterWert(q, "token");
  int64_t profil = 0;
  if (aktion == "backup_profile") {
    std::string t = ersterWert(q, "profile");
    int64_t v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole text must be a number: "2x" leaves profil at 0, which is outside the range a
    // profile token can open.
    if (!t.empty() && ec == std::errc() && p == t.data() + t.size()) profil = v;
  }
  // The global token authorises every action; a profile's own token only
  // "backup_profile" for that one profile.
  bool erlaubt = cronjobs::TokenValid(s.DB, s.EncryptionKey, token);
  if (!erlaubt && aktion == "backup_profile" && profil >= 1 && profil <= backup::kProfilAnzahl) {
    std::string eigen = backup::LoadProfile(s.DB, s.EncryptionKey, profil).CronToken;
    // An empty stored token must not match, or a request without a token would pass.
    erlaubt = !eigen.empty() && eigen.size() == token.size() && auth::constantTimeEqual(eigen, token);
  }
  if (!erlaubt) {
    w.writeHeader(403);
    w.write("ERROR: ungültiges oder fehlendes Token\n");
    return;
  }
  cronjobs::Ergebnis e = cronjobs::Dispatch(s.DB, s.Dialect, s.BackupDir, s.ConfigPath, s.EncryptionKey,
                                            s.UploadsDir, aktion, profil);
  w.writeHeader(e.OK ? 200 : 500);
  w.write(e.Bericht);
}

}  // namespace kh::web
