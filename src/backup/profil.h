#pragma once
// The five backup profiles: each one stored whole as an encrypted set
// "backup_profile_N" of the credential store, loaded with its passwords
// reduced to flags (only the archive password comes back).
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "db/db.h"

namespace kh::backup {

struct Aufbewahrung;

inline constexpr int kProfilAnzahl = 5;

// What a profile shows and its runs report when its stored set could not be
// opened because no key file is loaded (the installation was restored
// without it).
inline constexpr const char* kUnlesbarOhneSchluessel = "Zugangsdaten nicht lesbar – Schlüsseldatei fehlt";

struct Profile {
  int64_t Slot = 0;
  bool Enabled = false;
  std::string Name;
  std::string Content = "full";
  int64_t KeepCount = 10;
  std::string EncryptPassword;
  std::string CronToken;
  std::string Type = "ftps";
  std::string WebDAVURL, WebDAVUsername, WebDAVPassword;
  bool HasWebDAVPassword = false;
  std::string FTPHost;
  int64_t FTPPort = 21;
  std::string FTPPath = "/";
  bool FTPSSL = true;
  std::string FTPUsername, FTPPassword;
  bool HasFTPPassword = false;
  std::string NextcloudURL, NextcloudFolder, NextcloudAuth, NextcloudUsername, NextcloudPassword;
  bool HasNextcloudPassword = false;
  std::string NextcloudShareLink, NextcloudSharePassword;
  bool HasNextcloudSharePassword = false;
  std::string SFTPHost;
  int64_t SFTPPort = 0;
  std::string SFTPPath, SFTPUsername;
  bool HasSFTPPassword = false;
  std::string SFTPPassword;
  std::string SMBHost;
  int64_t SMBPort = 0;
  std::string SMBShare, SMBPath, SMBDomain, SMBUsername;
  bool HasSMBPassword = false;
  std::string SMBPassword;
  std::string LokalOrdner, LokalPfad;
  std::string ScheduleTime;
  std::vector<int> ScheduleDays;
  std::string Username;
  bool HasPassword = false;
  std::string KeepMode;
  int64_t KeepDays = 0;
  bool TLSOhnePruefung = false;
  std::string GemerkteKennung;
  std::string ZugangFehler;
  // A stored profile whose set cannot be decrypted (restored without the
  // key file, say): it stays a profile, and every run of it fails with
  // ZugangFehler instead of being skipped as "not set up".
  bool Unlesbar = false;

  Aufbewahrung aufbewahrung() const;
  bool Eingerichtet() const;
  bool Unverschluesselt() const;
  bool NutztTLS() const;
  // (kind word, host, port) of the pinned server identity; empty for none.
  std::tuple<std::string, std::string, int64_t> kennungArt() const;
  // Named or set up: shown by the pages and allowed to run.
  bool Angelegt() const { return Unlesbar || !Name.empty() || Eingerichtet(); }
  // The display name: the name, or "#" + slot.
  std::string Anzeigename() const;
};

struct ProfileInput {
  bool Enabled = false;
  std::string Name, Content;
  int64_t KeepCount = 0;
  std::string NextcloudURL, NextcloudFolder, NextcloudAuth, NextcloudUsername, NextcloudPassword,
      NextcloudShareLink, NextcloudSharePassword, SFTPHost;
  int64_t SFTPPort = 0;
  std::string SFTPPath, SFTPUsername, SFTPPassword, SMBHost;
  int64_t SMBPort = 0;
  std::string SMBShare, SMBPath, SMBDomain, SMBUsername, SMBPassword, LokalOrdner, ScheduleTime;
  std::vector<int> ScheduleDays;
  std::string EncryptPassword, Type, WebDAVURL, WebDAVUsername, WebDAVPassword, FTPHost;
  int64_t FTPPort = 0;
  std::string FTPPath;
  bool FTPSSL = false;
  std::string FTPUsername, FTPPassword;
  bool ClearPassword = false, ClearEncrypt = false, RegenerateToken = false;
  std::string KeepMode;
  int64_t KeepDays = 0;
  bool TLSOhnePruefung = false;
  bool ForgetFingerprint = false;
};

std::string profilDienst(int64_t slot);
// Never throws: problems with the stored set show in ZugangFehler.
Profile LoadProfile(const db::DB& db, const std::string& appKey, int64_t slot);
std::vector<Profile> LoadProfiles(const db::DB& db, const std::string& appKey);
// Throws kh::Invalid ("ungültiger Profil-Platz", folder rules) or the
// credential store's failure.
void SaveProfile(const db::DB& db, const std::string& appKey, int64_t slot, const ProfileInput& in);
void ClearProfile(const db::DB& db, int64_t slot);
std::string ProfileCronURL(const std::string& basis, const Profile& p);
// 48 lower-case hex digits; throws kh::Error "Zufallsquelle nicht verfügbar: …".
std::string generateToken();

}  // namespace kh::backup
