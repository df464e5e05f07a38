/*
 * Collects what the HTTPS/TLS tab shows: the TLS part of the configuration file, the certificate
 * found in its directory and the advice on UDP buffers. tlsAnsichtFuer reads file and certificate
 * afresh on each call and keeps nothing between calls. If the configuration cannot be read, the
 * view comes back with the path and an error text alone.
 */
#include <ctime>
#include <filesystem>

#include "common/log.h"
#include "config/config.h"
#include "settings/settings.h"
#include "tlsx/tlsx.h"
#include "web/verwaltung/settings.h"
#include "web/server.h"
#include "common/uhr.h"
#include "common/error.h"

namespace kh::web {
namespace {

// Gives the day in local time, so a moment near midnight UTC can show the neighbouring date. The
// text takes 10 characters plus the end mark, which fits the buffer.
std::string tagText(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm = uhr::lokal(tt);
  char buf[16];
  std::strftime(buf, sizeof buf, "%d.%m.%Y", &tm);
  return buf;
}

}  // namespace

// Port is text because it is cut from the bind address. If it does not parse as a number, the
// result is 0.
int64_t tlsAnsicht::PortNummer() const { return settings::parseInt(Port).value_or(0); }

tlsAnsicht tlsAnsichtFuer(Server& s) {
  tlsAnsicht v;
  v.ConfigPfad = s.ConfigPath;
  config::Config cfg;
  try {
    cfg = config::Load(s.ConfigPath);
  } catch (const std::exception& e) {
    // Errors marked as raw are passed on instead of being shown on the tab; the others become a
    // readable text.
    if (errorIsRaw(std::current_exception())) throw;
    v.Fehler = std::string("Die Konfigurationsdatei konnte nicht gelesen werden: ") + anzeigeText(e);
    return v;
  }
  v.Aktiv = cfg.TLS.Enabled;
  v.Bind = cfg.TLS.Bind;
  v.HTTP3 = cfg.TLS.HTTP3;
  v.HTTPBind = cfg.App.Bind;
  v.Verzeichnis = cfg.TLS.CertDir;
  try {
    std::string host, port;
    config::splitHostPort(v.Bind, host, port);
    v.Port = port;
  } catch (const std::exception&) {
    // a bind address without a port shows none here; the listener itself refuses it at start
    v.Port.clear();
  }
  std::error_code ec;
  auto abs = std::filesystem::absolute(v.Verzeichnis, ec);
  // The absolute path is set only when a directory is configured. Without that check an empty
  // setting could be shown as a real folder.
  if (!ec && !v.Verzeichnis.empty()) v.VerzeichnisAbs = abs.lexically_normal().string();
  v.KeyDatei = "server.key";
  v.CertDatei = "server.crt";
  v.CADatei = "ca.crt";

  const tlsx::Info info = tlsx::Beschreiben(tlsx::NewPaths(v.Verzeichnis));
  auto& z = v.Zertifikat;
  z.Vorhanden = info.Vorhanden;
  z.Fehler = info.Fehler;
  z.Aussteller = info.Aussteller;
  z.Inhaber = info.Inhaber;
  z.Hostnamen = info.Hostnamen;
  z.IPAdressen = info.IPAdressen;
  // Without a certificate both dates stay empty, so the page does not print a date that belongs to
  // nothing.
  if (info.Vorhanden) {
    z.GueltigAb = tagText(info.GueltigAb);
    z.GueltigBis = tagText(info.GueltigBis);
  }
  z.Selbstsigniert = info.Selbstsigniert;
  z.Fingerabdruck = info.Fingerabdruck;
  z.Signatur = info.Signatur;
  z.Schluesselart = info.Schluesselart;
  z.CAVorhanden = info.CAVorhanden;
  z.Abgelaufen = info.Abgelaufen();
  z.LaeuftBaldAb = info.LaeuftBaldAb();
  z.RestlaufzeitTage = info.RestlaufzeitTage();

  // The host's UDP buffers are not examined: the section stays hidden.
  tlsx::UDPPuffer puffer;
  v.PufferZiel = tlsx::GewuenschtKiB();
  v.PufferBefehle = puffer.Befehle();
  // Logged only while TLS is switched on; with TLS off a missing certificate is no news.
  if (!info.Fehler.empty() && v.Aktiv) log::line(log::kHinweis, "TLS-Reiter: " + info.Fehler);
  return v;
}

}  // namespace kh::web
