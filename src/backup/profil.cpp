/*
 * Keeps each backup profile as one JSON set in the credential store and turns it back into a
 * Profile. Loading starts from defaults, takes over each key that has the expected type, and only
 * then derives the retention, the generic login and the pinned server identity. Saving loads the
 * old state first, because stored passwords, the cron token and the pinned identity are kept or
 * dropped by comparing old and new addresses. The loaded Profile carries only flags for the target
 * passwords, so saving also reads the raw set to carry them over.
 */
#include "backup/profil.h"
#include "settings/settings.h"
#include "common/aussenziel.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <boost/json.hpp>

#include "backup/aufbewahrung.h"
#include "backup/ziele.h"
#include "backup/ablage.h"
#include "common/error.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "geheim/geheim.h"

namespace kh::backup {

namespace json = boost::json;

namespace {

bool http(const std::string& adresse) { return startsWith(toLower(trim(adresse)), "http://"); }
bool nichtLeer(const std::string& s) { return !trim(s).empty(); }

// The pointer leads into the object itself and is valid only while that object lives unchanged. A
// missing key and a value of another type both give null.
const json::string* text(const json::object& o, const char* k) {
  auto it = o.find(k);
  return it != o.end() && it->value().is_string() ? &it->value().get_string() : nullptr;
}
std::optional<bool> flag(const json::object& o, const char* k) {
  auto it = o.find(k);
  if (it == o.end() || !it->value().is_bool()) return std::nullopt;
  return it->value().get_bool();
}
std::optional<int64_t> zahl(const json::object& o, const char* k) {
  auto it = o.find(k);
  if (it == o.end()) return std::nullopt;
  const json::value& v = it->value();
  if (v.is_double()) return int64_t(v.get_double());
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64()) return int64_t(v.get_uint64());
  return std::nullopt;
}
// A password stored as empty text counts as none.
bool passwort(const json::object& o, const char* k) {
  const json::string* s = text(o, k);
  return s && !s->empty();
}
std::string gespeichert(const json::object& o, const char* k) {
  const json::string* s = text(o, k);
  return s ? std::string(*s) : std::string();
}

Profile standard(int64_t slot) {
  Profile p;
  p.Slot = slot;
  return p;
}

}  // namespace

// Load, save and clear must all use this name: slot 3 is "backup_profile_3".
std::string profilDienst(int64_t slot) { return "backup_profile_" + std::to_string(slot); }

std::string Profile::Anzeigename() const { return Name.empty() ? "#" + std::to_string(Slot) : Name; }

// Only the address of the chosen kind counts: a leftover FTP host does not make an SMB profile set
// up. A local target needs no address, and a kind not named here is judged by its FTP host.
bool Profile::Eingerichtet() const {
  if (Type == "sftp") return nichtLeer(SFTPHost);
  if (Type == "smb") return nichtLeer(SMBHost);
  if (Type == "webdav") return nichtLeer(WebDAVURL);
  if (Type == "nextcloud") return nichtLeer(NextcloudURL) || nichtLeer(NextcloudShareLink);
  if (Type == "lokal") return true;
  return nichtLeer(FTPHost);
}

// The Nextcloud address counts in both login modes, the share link only in share mode. SFTP, SMB
// and local targets report false here.
bool Profile::Unverschluesselt() const {
  if (Type == "ftps") return !FTPSSL;
  if (Type == "webdav") return http(WebDAVURL);
  if (Type == "nextcloud") return http(NextcloudURL) || (NextcloudAuth == "share" && http(NextcloudShareLink));
  return false;
}

bool Profile::NutztTLS() const {
  if (Type == "ftps") return FTPSSL;
  if (Type == "webdav" || Type == "nextcloud") return !Unverschluesselt();
  return false;
}

// WebDAV and Nextcloud both use the kind "https", so two profiles on the same host and port refer
// to the same pinned identity. SMB and local targets give an empty kind, which the callers take as
// "nothing to pin".
std::tuple<std::string, std::string, int64_t> Profile::kennungArt() const {
  if (Type == "ftps") return {"ftps", FTPHost, FTPPort};
  if (Type == "sftp") return {"sftp", SFTPHost, SFTPPort};
  if (Type == "webdav") {
    auto [h, port] = urlHostPort(WebDAVURL);
    return {"https", h, port};
  }
  if (Type == "nextcloud") {
    // In share mode the link names the server that is contacted, which may differ from the
    // Nextcloud address; a blank link falls back to that address.
    auto [h, port] = urlHostPort(NextcloudAuth == "share" && nichtLeer(NextcloudShareLink) ? NextcloudShareLink
                                                                                          : NextcloudURL);
    return {"https", h, port};
  }
  return {"", "", 0};
}

Aufbewahrung Profile::aufbewahrung() const { return Aufbewahrung{KeepMode, KeepCount, KeepDays}.Normalisiert(); }

// A slot outside 1 to kProfilAnzahl gives bare defaults without asking the store.
Profile LoadProfile(const db::DB& db, const std::string& appKey, int64_t slot) {
  Profile p = standard(slot);
  if (slot < 1 || slot > kProfilAnzahl) return p;
  // Set before the store is read, so that both an empty slot and a set without these keys keep by
  // count, with 30 days as the age.
  p.KeepMode = "anzahl";
  p.KeepDays = 30;
  auto [set, warnung] = geheim::Lesen(db, appKey, profilDienst(slot));
  p.ZugangFehler = warnung;
  // An empty set with a warning is a profile that could not be opened; an empty set without one is
  // merely an unused slot. A warning beside a filled set stays in ZugangFehler, and the profile
  // loads normally.
  if (set.empty() && !warnung.empty()) {
    p.Unlesbar = true;
    p.ZugangFehler = geheim::AktuellerZusatz().first.empty() ? std::string(kUnlesbarOhneSchluessel) + ". " + warnung
                                                              : "Zugangsdaten nicht lesbar: " + warnung;
  }
  // An empty slot leaves here with SFTPPort and SMBPort still 0, since their fallbacks to 22 and
  // 445 come further down.
  if (set.empty()) return p;
  if (auto b = flag(set, "enabled")) p.Enabled = *b;
  if (auto s = text(set, "name")) p.Name = *s;
  if (auto s = text(set, "content"); s && !s->empty()) p.Content = *s;
  if (auto n = zahl(set, "keep_count")) p.KeepCount = *n;
  if (auto s = text(set, "encrypt_password")) p.EncryptPassword = *s;
  if (auto s = text(set, "cron_token")) p.CronToken = *s;
  if (auto s = text(set, "type")) p.Type = NormalisiereZielart(*s);
  if (auto s = text(set, "webdav_url")) p.WebDAVURL = *s;
  if (auto s = text(set, "webdav_username")) p.WebDAVUsername = *s;
  p.HasWebDAVPassword = passwort(set, "webdav_password");
  if (auto s = text(set, "ftp_host")) p.FTPHost = *s;
  if (auto n = zahl(set, "ftp_port"); n && *n > 0) p.FTPPort = *n;
  if (auto s = text(set, "ftp_path")) p.FTPPath = *s;
  if (auto b = flag(set, "ftp_ssl")) p.FTPSSL = *b;
  if (auto s = text(set, "ftp_username")) p.FTPUsername = *s;
  p.HasFTPPassword = passwort(set, "ftp_password");
  if (auto s = text(set, "nextcloud_url")) p.NextcloudURL = *s;
  if (auto s = text(set, "nextcloud_folder")) p.NextcloudFolder = *s;
  {
    auto s = text(set, "nextcloud_auth");
    // Anything but exactly "share", also a missing key, means login.
    p.NextcloudAuth = s && *s == "share" ? "share" : "login";
  }
  if (auto s = text(set, "nextcloud_username")) p.NextcloudUsername = *s;
  p.HasNextcloudPassword = passwort(set, "nextcloud_password");
  if (auto s = text(set, "nextcloud_share_link")) p.NextcloudShareLink = *s;
  p.HasNextcloudSharePassword = passwort(set, "nextcloud_share_password");
  if (auto s = text(set, "schedule_time")) p.ScheduleTime = *s;
  if (auto s = text(set, "schedule_days")) p.ScheduleDays = TageAusText(std::string(*s));
  if (auto s = text(set, "sftp_host")) p.SFTPHost = *s;
  if (auto n = zahl(set, "sftp_port")) p.SFTPPort = *n;
  // The field starts at 0, so this covers a missing port as well as a stored 0 or negative one.
  if (p.SFTPPort < 1) p.SFTPPort = 22;
  if (auto s = text(set, "sftp_path")) p.SFTPPath = *s;
  if (auto s = text(set, "sftp_username")) p.SFTPUsername = *s;
  p.HasSFTPPassword = passwort(set, "sftp_password");
  if (auto s = text(set, "smb_host")) p.SMBHost = *s;
  if (auto n = zahl(set, "smb_port")) p.SMBPort = *n;
  if (p.SMBPort < 1) p.SMBPort = 445;
  if (auto s = text(set, "smb_share")) p.SMBShare = *s;
  if (auto s = text(set, "smb_path")) p.SMBPath = *s;
  if (auto s = text(set, "smb_domain")) p.SMBDomain = *s;
  if (auto s = text(set, "smb_username")) p.SMBUsername = *s;
  p.HasSMBPassword = passwort(set, "smb_password");
  if (auto s = text(set, "local_folder")) p.LokalOrdner = *s;
  if (auto s = text(set, "keep_mode")) p.KeepMode = *s;
  if (auto n = zahl(set, "keep_days")) p.KeepDays = *n;
  // An exception from LokalerPfad must not leave this function; the stored LokalOrdner stays as it
  // is so that it can be corrected.
  if (p.Type == "lokal") {
    try {
      p.LokalPfad = LokalerPfad(p.LokalOrdner, slot);
    } catch (const std::exception&) {
      p.LokalPfad.clear();  // the page shows the folder as invalid
    }
  }
  // The generic pair follows the FTP fields for ftps and the WebDAV fields for every other kind.
  p.Username = p.Type == "ftps" ? p.FTPUsername : p.WebDAVUsername;
  p.HasPassword = p.Type == "ftps" ? p.HasFTPPassword : p.HasWebDAVPassword;
  // Runs after all three retention values are read, because they are normalised together; the
  // fields then hold what aufbewahrung() returns.
  Aufbewahrung a = p.aufbewahrung();
  p.KeepMode = a.Modus;
  p.KeepCount = a.Anzahl;
  p.KeepDays = a.Tage;
  // Needs the final type, hosts and ports, so it has to stay behind all the assignments above.
  auto [art, host, port] = p.kennungArt();
  Kennungen k{db};
  if (auto b = flag(set, "tls_unverified")) {
    p.TLSOhnePruefung = *b;
  } else {
    // Without a stored choice, only FTPS over TLS whose server already has a remembered identity
    // counts as unchecked; all other kinds start with the check on.
    p.TLSOhnePruefung = art == "ftps" && p.FTPSSL && !k.GemerkteKennung("ftps", host, port).empty();
  }
  if (!art.empty()) p.GemerkteKennung = k.GemerkteKennung(art, host, port);
  return p;
}

// Unused slots are included, so the entry at index s - 1 is always slot s.
std::vector<Profile> LoadProfiles(const db::DB& db, const std::string& appKey) {
  std::vector<Profile> v;
  for (int64_t s = 1; s <= kProfilAnzahl; ++s) v.push_back(LoadProfile(db, appKey, s));
  return v;
}

std::string generateToken() {
  unsigned char roh[24];
  // Only a return of 1 means that the buffer holds random bytes. Anything else must end in an
  // exception, or a predictable token would be handed out.
  if (RAND_bytes(roh, sizeof roh) != 1) {
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    throw Error(std::string("Zufallsquelle nicht verfügbar: ") + buf);
  }
  return hexLower(std::string_view(reinterpret_cast<const char*>(roh), sizeof roh));
}

// Everything that can reject the input runs before the single write, so a refused save leaves the
// stored set as it was.
void SaveProfile(const db::DB& db, const std::string& appKey, int64_t slot, const ProfileInput& in) {
  if (slot < 1 || slot > kProfilAnzahl) throw Invalid("ungültiger Profil-Platz");
  Profile alt = LoadProfile(db, appKey, slot);
  // If the old set cannot be opened, this is empty and so is the loaded token: no password carries
  // over and a new cron token is made.
  json::object altSet = geheim::Lesen(db, appKey, profilDienst(slot)).first;
  std::string altesHaupt = gespeichert(altSet, alt.Type == "webdav" ? "webdav_password" : "ftp_password");

  bool webdav = in.Type == "webdav";
  std::string benutzer = webdav ? in.WebDAVUsername : in.FTPUsername;
  std::string haupt = webdav ? in.WebDAVPassword : in.FTPPassword;
  std::string art = NormalisiereZielart(in.Type);
  // A server of the machine itself or its link (loopback, the cloud's
  // metadata service) is refused now, not only at the next run, unless the
  // administrators allow such hosts; every run checks again.
  {
    std::string host = art == "sftp"        ? in.SFTPHost
                       : art == "smb"       ? in.SMBHost
                       : art == "webdav"    ? urlHostPort(in.WebDAVURL).first
                       : art == "nextcloud" ? urlHostPort(in.NextcloudURL).first
                       : art == "lokal"     ? std::string()
                                            : in.FTPHost;
    host = AblageHost(host);
    // With an empty host there is nothing to check, so a local target or a profile still without a
    // server can be saved.
    if (!host.empty()) netz::ausgehendesZielPruefen(host, settings::AusgehendInnenErlaubt(db));
  }
  if (haupt.empty() && !in.ClearPassword) {
    // The stored password belongs to the old server: it goes along only
    // while kind and address stay the same, never to a server newly named.
    int64_t port = in.FTPPort < 1 ? 21 : in.FTPPort;
    // A blank port has become 21 above, so it still matches a stored 21. FTP hosts are compared
    // without regard to case, WebDAV addresses exactly apart from outer blanks, because case can
    // matter in their path.
    bool gleich = alt.Type == art && (art == "webdav" ? trim(alt.WebDAVURL) == trim(in.WebDAVURL)
                                                      : equalFold(trim(alt.FTPHost), trim(in.FTPHost)) &&
                                                            alt.FTPPort == port);
    haupt = gleich ? altesHaupt : "";
  }
  // Clearing wins even over a password typed in the same form.
  if (in.ClearPassword) haupt.clear();

  // Clearing comes first, then a new entry, then the stored value. This password belongs to the
  // archives and not to a server, so a changed address does not drop it.
  std::string archiv = in.ClearEncrypt ? "" : !in.EncryptPassword.empty() ? in.EncryptPassword
                                                                           : gespeichert(altSet, "encrypt_password");
  std::string token = alt.CronToken;
  // The token is kept across saves so that a cron URL already in use stays valid; a new one
  // replaces it only on request or when none was stored.
  if (token.empty() || in.RegenerateToken) token = generateToken();
  std::string inhalt = in.Content == "full" || in.Content == "database" || in.Content == "documents" ? in.Content : "full";

  std::string modus = in.KeepMode.empty() ? "anzahl" : in.KeepMode;
  int64_t anzahl = in.KeepCount;
  // Only modes that use the count get the minimum of 1 here. "anzahl" with 0 becomes 1, while
  // "alter" with 0 passes this line and gets the default 10 below.
  if (anzahl < 1 && modus != "alter" && modus != "nie") anzahl = 1;
  // An empty mode has already become "anzahl"; an unknown one turns into "nie", so that a wrong
  // word never leads to deletion.
  if (modus != "nie" && modus != "anzahl" && modus != "alter" && modus != "beides") modus = "nie";
  if (anzahl < 1) anzahl = 10;
  if (anzahl > 9999) anzahl = 9999;
  // 0 days become 30, and 40000 are cut to 36500.
  int64_t tage = in.KeepDays < 1 ? 30 : std::min<int64_t>(in.KeepDays, 36500);

  std::string ordner = trim(in.LokalOrdner);
  // Counts characters, not bytes, so an umlaut is one. The limit holds for every kind, while the
  // folder name rules below apply to local targets only.
  if (int64_t(runeCount(ordner)) > kLokalOrdnerZeichen)
    throw Invalid("Unterordner im Sicherungsverzeichnis: höchstens " + std::to_string(kLokalOrdnerZeichen) + " Zeichen");
  if (art == "lokal") ordner = LokalerOrdnerName(ordner, slot);

  // The same rule for the passwords of the other kinds: kept only while
  // their server stays the same.
  auto behalten = [&](const std::string& eingabe, const char* k, bool gleicherServer) {
    // An entry of blanks alone counts as not given. Outer blanks of a new password are removed
    // here, whereas the FTP and WebDAV password is stored as typed.
    std::string t = trim(eingabe);
    return !t.empty() ? t : gleicherServer ? gespeichert(altSet, k) : std::string();
  };
  // The login password hangs on the Nextcloud address and the share password on the link, so
  // changing one leaves the other password in place.
  bool ncGleich = trim(alt.NextcloudURL) == trim(in.NextcloudURL);
  bool ncLinkGleich = trim(alt.NextcloudShareLink) == trim(in.NextcloudShareLink);
  bool sftpGleich = equalFold(trim(alt.SFTPHost), trim(in.SFTPHost));
  bool smbGleich = equalFold(trim(alt.SMBHost), trim(in.SMBHost));

  json::object s;
  s["enabled"] = in.Enabled;
  s["name"] = in.Name;
  s["content"] = inhalt;
  // Stored as a double, which is exact for numbers of this size and is read back by zahl().
  s["keep_count"] = double(anzahl);
  s["encrypt_password"] = archiv;
  s["cron_token"] = token;
  s["type"] = art;
  s["webdav_url"] = in.WebDAVURL;
  // User and main password go under both the WebDAV and the FTP keys, whichever of the two kinds
  // is saved.
  s["webdav_username"] = benutzer;
  s["webdav_password"] = haupt;
  s["ftp_host"] = in.FTPHost;
  s["ftp_port"] = double(in.FTPPort < 1 ? 21 : in.FTPPort);
  s["ftp_path"] = in.FTPPath.empty() ? "/" : in.FTPPath;
  s["ftp_ssl"] = in.FTPSSL;
  s["ftp_username"] = benutzer;
  s["ftp_password"] = haupt;
  s["nextcloud_url"] = in.NextcloudURL;
  s["nextcloud_folder"] = in.NextcloudFolder;
  s["nextcloud_auth"] = trim(in.NextcloudAuth) == "share" ? "share" : "login";
  s["nextcloud_username"] = in.NextcloudUsername;
  s["nextcloud_password"] = behalten(in.NextcloudPassword, "nextcloud_password", ncGleich);
  s["nextcloud_share_link"] = in.NextcloudShareLink;
  s["nextcloud_share_password"] = behalten(in.NextcloudSharePassword, "nextcloud_share_password", ncLinkGleich);
  s["schedule_time"] = trim(in.ScheduleTime);
  s["schedule_days"] = TageAlsText(in.ScheduleDays);
  s["sftp_host"] = in.SFTPHost;
  s["sftp_port"] = double(in.SFTPPort < 1 ? 22 : in.SFTPPort);
  s["sftp_path"] = in.SFTPPath;
  s["sftp_username"] = in.SFTPUsername;
  s["sftp_password"] = behalten(in.SFTPPassword, "sftp_password", sftpGleich);
  s["smb_host"] = in.SMBHost;
  s["smb_port"] = double(in.SMBPort < 1 ? 445 : in.SMBPort);
  s["smb_share"] = in.SMBShare;
  s["smb_path"] = in.SMBPath;
  s["smb_domain"] = in.SMBDomain;
  s["smb_username"] = in.SMBUsername;
  s["smb_password"] = behalten(in.SMBPassword, "smb_password", smbGleich);
  s["local_folder"] = ordner;
  s["keep_mode"] = modus;
  s["keep_days"] = double(tage);
  s["tls_unverified"] = in.TLSOhnePruefung;
  geheim::Schreiben(db, appKey, profilDienst(slot), s);

  // Read back instead of using the input, so that the identities are compared with the ports and
  // kind as a run will see them, for example 22 for a blank SFTP port.
  Profile neu = LoadProfile(db, appKey, slot);
  auto [aArt, aHost, aPort] = alt.kennungArt();
  auto [nArt, nHost, nPort] = neu.kennungArt();
  Kennungen k{db};
  // Pins are looked up by kind, host and port and not by slot. Moving from port 22 to 2222
  // therefore drops the pin of the old address, also for another profile that uses it.
  if (in.ForgetFingerprint || aArt != nArt || !equalFold(aHost, nHost) || aPort != nPort)
    if (!aArt.empty()) k.Vergessen(aArt, aHost, aPort);
  // The new address may already have a pin of its own, which the call above did not touch if the
  // address changed.
  if (in.ForgetFingerprint && !nArt.empty()) k.Vergessen(nArt, nHost, nPort);
}

// No application key is needed, since nothing is decrypted. Passwords and cron token are part of
// the set and go with it; the slot then loads as defaults.
void ClearProfile(const db::DB& db, int64_t slot) {
  if (slot < 1 || slot > kProfilAnzahl) throw Invalid("ungültiger Profil-Platz");
  geheim::Loeschen(db, profilDienst(slot));
}

// Trailing slashes of the base are dropped so that exactly one precedes the path. Generated tokens
// are hex digits and need no escaping.
std::string ProfileCronURL(const std::string& basis, const Profile& p) {
  if (p.CronToken.empty()) return "";
  std::string b = basis;
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b + "/cron/backup_profile?profile=" + std::to_string(p.Slot) + "&token=" + p.CronToken;
}

}  // namespace kh::backup
