// The remote kinds of backup targets (FTP/FTPS, SFTP, SMB, WebDAV and
// Nextcloud) on the file-drop connections, which write every file as
// ".teil" and rename it, pin server identities and refuse addresses of the
// own network unless the administrators allow them.
#include <boost/json.hpp>

#include "backup/profil.h"
#include "backup/speicher_entfernt.h"
#include "backup/speicher.h"
#include "backup/ziele.h"
#include "backup/ablage.h"
#include "backup/nextcloud.h"
#include "common/strings.h"

namespace kh::backup::intern {

namespace {



// A kind added to AblageFehler falls to ArtAllgemein until it gets a case here, and callers then
// cannot tell it apart.
FehlerArt artVon(AblageFehler::Art a) {
  switch (a) {
    case AblageFehler::Art::Verbindung: return FehlerArt::ArtVerbindung;
    case AblageFehler::Art::Anmeldung: return FehlerArt::ArtAnmeldung;
    case AblageFehler::Art::Berechtigung: return FehlerArt::ArtBerechtigung;
    case AblageFehler::Art::Fehlt: return FehlerArt::ArtFehlt;
    case AblageFehler::Art::KeinPlatz: return FehlerArt::ArtKeinPlatz;
    case AblageFehler::Art::Zertifikat: return FehlerArt::ArtZertifikat;
    default: return FehlerArt::ArtAllgemein;
  }
}

// Runs op; a failure of the connection becomes the storage failure of the
// action with its kind and the connection's own explanation as detail.
template <class F>
auto uebersetzt(const std::string& aktion, F&& op) {
  // Only AblageFehler is translated; a SpeicherFehler or another exception from op passes
  // unchanged.
  try {
    return op();
  } catch (const AblageFehler& e) {
    // An empty action means the connection names its own. Its "Ablegen" is turned into
    // "Hochladen", the word fehler() has a phrase for.
    throw fehler(aktion.empty() ? (e.Aktion == "Ablegen" ? "Hochladen" : e.Aktion) : aktion, artVon(e.Kind),
                 std::current_exception(), e.Detail);
  }
}

// Puts a file-drop connection behind the Speicher interface and owns it. Failures leave as
// SpeicherFehler, so callers treat remote and local targets alike.
class AblageSpeicher : public Speicher {
 public:
  explicit AblageSpeicher(std::unique_ptr<Ablage> a) : a_(std::move(a)) {}
  // a_ is kept after an explicit Schliessen, so the connection's own Schliessen is called once
  // more here.
  ~AblageSpeicher() override { Schliessen(); }
  void Hochladen(const std::string& lokal, const std::string& name) override {
    // The same rule for names as in LokalSpeicher::Hochladen, checked before the connection is
    // used.
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name[0] == '.')
      throw fehler("Hochladen", FehlerArt::ArtAllgemein, nullptr, "ungültiger Dateiname");
    // The connection takes the target name first and the local path second, the reverse of this
    // method.
    uebersetzt("Hochladen", [&] { a_->DateiAblegen(name, lokal); });
  }
  std::vector<Datei> Liste() override {
    // The whole loop runs inside the translation, and the files keep the order the connection
    // gives them.
    return uebersetzt("Auflisten", [&] {
      std::vector<Datei> v;
      for (const auto& d : a_->Liste()) v.push_back({d.Name, d.Groesse, d.Zeit});
      return v;
    });
  }
  void Loeschen(const std::string& name) override {
    // A missing file arrives as ArtFehlt, which entfernenUndPruefen checks against a new listing.
    uebersetzt("Löschen", [&] { a_->Loeschen(name); });
  }
  void Schliessen() override {
    if (a_) a_->Schliessen();
  }
  std::string Ziel() const override { return a_->Ziel(); }

 private:
  std::unique_ptr<Ablage> a_;
};

// Trims first, so that slashes before trailing blanks are found too: "/dav// " becomes "/dav".
std::string ohneSchraegstrich(std::string s) {
  s = trim(s);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}


}  // namespace

// Joins the profile's address fields with the password from the stored set. Each type reads only
// its own key of the set, and alternativen is written for Nextcloud alone; for other types the
// caller's list stays as it was.
AblageZiel ablageZiel(const std::string& setJson, const Profile& p, std::vector<std::string>* alternativen) {
  boost::json::object set;
  try {
    // An empty text means no stored passwords; text that does not parse is reported as unreadable
    // credentials.
    if (!setJson.empty()) set = boost::json::parse(setJson).as_object();
  } catch (const std::exception& e) {
    throw fehler("Verbinden", FehlerArt::ArtAllgemein, std::current_exception(), "Zugangsdaten unlesbar");
  }
  // A missing key or a value that is not a string gives an empty password, not a failure.
  auto pw = [&](const char* k) {
    auto it = set.find(k);
    return it != set.end() && it->value().is_string() ? std::string(it->value().get_string()) : std::string();
  };
  AblageZiel z;
  z.TLSOhnePruefung = p.TLSOhnePruefung;
  if (p.Type == "sftp") {
    z.Art = "sftp";
    z.Host = p.SFTPHost;
    z.Port = p.SFTPPort;
    z.Ordner = p.SFTPPath;
    z.Benutzer = p.SFTPUsername;
    z.Kennwort = pw("sftp_password");
  } else if (p.Type == "smb") {
    z.Art = "smb";
    z.Host = p.SMBHost;
    z.Port = p.SMBPort;
    z.Freigabe = p.SMBShare;
    z.Ordner = p.SMBPath;
    z.Domaene = p.SMBDomain;
    z.Benutzer = p.SMBUsername;
    z.Kennwort = pw("smb_password");
  } else if (p.Type == "webdav") {
    z.Art = "webdav";
    z.URL = ohneSchraegstrich(p.WebDAVURL);
    std::string klein = toLower(z.URL);
    if ((!startsWith(klein, "https://") && !startsWith(klein, "http://")) || urlHostPort(z.URL).first.empty())
      throw fehler("Verbinden", FehlerArt::ArtAllgemein, nullptr, "ungültige WebDAV-Adresse „" + z.URL + "“");
    z.Benutzer = p.WebDAVUsername;
    z.Kennwort = pw("webdav_password");
  } else if (p.Type == "nextcloud") {
    // A login reaches the user's files, a share link the shared folder.
    Profile mit = p;
    // The password goes into a copy of the profile, since NextcloudAufloesen takes it from there;
    // only the one for the chosen kind of login is filled in.
    if (p.NextcloudAuth == "share") mit.NextcloudSharePassword = pw("nextcloud_share_password");
    else mit.NextcloudPassword = pw("nextcloud_password");
    NextcloudZiel nc;
    try {
      nc = NextcloudAufloesen(mit);
    } catch (const Error& e) {
      throw fehler("Verbinden", FehlerArt::ArtAllgemein, std::current_exception(), e.what());
    }
    // From here on a Nextcloud target is an ordinary WebDAV target with the resolved address and
    // login.
    z.Art = "webdav";
    z.URL = nc.Adresse;
    z.Benutzer = nc.Benutzer;
    z.Kennwort = nc.Kennwort;
    if (alternativen) *alternativen = nc.Alternativen;
  } else {
    // The branch for all remaining types: a type not named above is treated as FTP.
    z.Art = p.FTPSSL ? "ftps" : "ftp";
    if (trim(p.FTPHost).empty()) throw fehler("Verbinden", FehlerArt::ArtAllgemein, nullptr, "kein FTP-Server angegeben");
    z.Host = p.FTPHost;
    z.Port = p.FTPPort;
    z.Ordner = p.FTPPath;
    z.Benutzer = p.FTPUsername;
    z.Kennwort = pw("ftp_password");
  }
  return z;
}

// Describes the target, settles the address for Nextcloud and only then opens the connection,
// which the returned storage owns.
std::unique_ptr<Speicher> entferntOeffnen(const db::DB& db, const std::string& setJson, const Profile& p) {
  std::vector<std::string> alternativen;
  AblageZiel z = ablageZiel(setJson, p, &alternativen);
  if (p.Type == "nextcloud") {
    // A share is reached through the first of its addresses that answers.
    NextcloudZiel nc{z.URL, z.Benutzer, z.Kennwort, alternativen};
    z.URL = NextcloudErreichbaresZiel(nc, [&](const std::string& wurzel, const std::string& user, const std::string& pw) {
              // Each probe starts from a copy of z, so it keeps the certificate setting and
              // changes only address and login. Of the result only the address is taken over; user
              // and password in z stay.
              AblageZiel probe = z;
              probe.URL = wurzel;
              probe.Benutzer = user;
              probe.Kennwort = pw;
              return webdavErreichbarMit(db, probe);
            }).Adresse;
  }
  // With the empty action the failure keeps the step the connection itself reports.
  auto a = uebersetzt("", [&] { return AblageOeffnen(db, z); });
  return std::make_unique<AblageSpeicher>(std::move(a));
}

}  // namespace kh::backup::intern
