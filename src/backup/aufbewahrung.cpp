#include "backup/aufbewahrung.h"

#include "backup/protokoll.h"
#include "backup/teile.h"
#include "db/lease.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <regex>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "settings/settings.h"

namespace kh::backup {

Aufbewahrung Aufbewahrung::Normalisiert() const {
  Aufbewahrung a = *this;
  if (a.Modus != "nie" && a.Modus != "anzahl" && a.Modus != "alter" && a.Modus != "beides") a.Modus = "nie";
  if (a.Anzahl <= 0) a.Anzahl = 10;
  if (a.Anzahl > 9999) a.Anzahl = 9999;
  if (a.Tage <= 0) a.Tage = 30;
  if (a.Tage > 36500) a.Tage = 36500;
  return a;
}

std::string Aufbewahrung::Beschreibung() const {
  Aufbewahrung a = Normalisiert();
  if (a.Modus == "alter") return "Sicherungen nach " + std::to_string(a.Tage) + " Tagen löschen";
  if (a.Modus == "anzahl") return "die letzten " + std::to_string(a.Anzahl) + " Sicherungen behalten";
  if (a.Modus == "beides")
    return "höchstens " + std::to_string(a.Anzahl) + " Sicherungen, keine älter als " + std::to_string(a.Tage) + " Tage";
  return "alte Sicherungen nicht automatisch löschen";
}

const std::vector<AufbewahrungsArt>& Aufbewahrungsarten() {
  static const std::vector<AufbewahrungsArt> v = {
      {"nie", "nie automatisch löschen"},
      {"anzahl", "nach Anzahl"},
      {"alter", "nach Alter"},
      {"beides", "nach Anzahl oder Alter (was zuerst eintritt)"},
  };
  return v;
}

namespace {
// "2026-03-01_020000" (or without seconds) as local time; false for an
// impossible date or time.
bool stempelLesen(const std::string& s, bool sekunden, Zeit& out) {
  std::tm tm{};
  tm.tm_year = std::stoi(s.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(s.substr(5, 2)) - 1;
  tm.tm_mday = std::stoi(s.substr(8, 2));
  tm.tm_hour = std::stoi(s.substr(11, 2));
  tm.tm_min = std::stoi(s.substr(13, 2));
  tm.tm_sec = sekunden ? std::stoi(s.substr(15, 2)) : 0;
  tm.tm_isdst = -1;
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59)
    return false;
  static const int tage[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int jahr = tm.tm_year + 1900;
  bool schalt = (jahr % 4 == 0 && jahr % 100 != 0) || jahr % 400 == 0;
  if (tm.tm_mday > tage[tm.tm_mon] || (tm.tm_mon == 1 && tm.tm_mday == 29 && !schalt)) return false;
  out = uhr::ausLokal(tm);
  return true;
}
}  // namespace

SicherungsName sicherungsName(const std::string& datei) {
  static const std::regex archiv(R"(^(backup_(?:full|database|documents)(?:_([A-Za-z0-9]+))?_(\d{4}-\d{2}-\d{2}_\d{6})\.zip)(?:\.(\d{3}))?$)");
  static const std::regex kopie(R"(^(kontorbuchhaus-backup-(\d{4}-\d{2}-\d{2}_\d{4}(?:\d{2})?)\.(?:db|sql))(?:\.(\d{3}))?$)");
  SicherungsName n;
  std::smatch m;
  if (std::regex_match(datei, m, archiv)) {
    if (!stempelLesen(m[3].str(), true, n.Zeitpunkt)) return {};
    n.Basis = m[1].str();
    n.Label = m[2].str();
    n.Erkannt = true;
    return n;
  }
  if (std::regex_match(datei, m, kopie)) {
    std::string st = m[2].str();
    if (!stempelLesen(st, st.size() == 17, n.Zeitpunkt)) return {};
    n.Basis = m[1].str();
    n.Label = "cron";
    n.Erkannt = true;
  }
  return n;
}

namespace {

constexpr std::string_view kManifestEndung = ".manifest";
constexpr std::string_view kTeilEndung = ".teil";

struct SatzBau {
  std::map<int, int64_t> teile;  // part number -> size
  bool manifest = false;
  bool ganz = false;  // the file under the name itself
};

// The part number of a name that carries one ("x.zip.003" -> 3), else 0.
int teilNummer(const std::string& name, const std::string& basis) {
  if (name.size() != basis.size() + 4) return 0;
  return std::stoi(name.substr(basis.size() + 1));
}

void einordnen(SicherungsSatz& s, const SatzBau& b) {
  s.Teile = int(b.teile.size());
  if (b.teile.empty()) {
    // a whole file; a manifest alone is what a cut retention left
    if (b.manifest && !b.ganz) {
      s.Vollstaendig = false;
      s.Abgebrochen = true;
      s.Grund = "nur das Manifest, die Teile fehlen";
    }
    return;
  }
  // the whole file beside parts is a backup of its own
  if (b.ganz) return;
  bool lueckenlos = b.teile.begin()->first == 1 && b.teile.rbegin()->first == int(b.teile.size());
  const int64_t letzter = b.teile.rbegin()->second;
  bool alleVoll = std::all_of(b.teile.begin(), b.teile.end(), [](const auto& t) { return t.second == TeilGroesse(); });
  bool vorneVoll = std::all_of(b.teile.begin(), std::prev(b.teile.end()),
                               [](const auto& t) { return t.second == TeilGroesse(); });
  if (lueckenlos && b.manifest) return;
  s.Vollstaendig = false;
  s.Aufnehmbar = lueckenlos && !b.manifest && s.Teile > 1 && vorneVoll && letzter > 0 && letzter < TeilGroesse();
  s.Abgebrochen = lueckenlos && !b.manifest && alleVoll;
  s.Grund = !lueckenlos ? "es fehlen Teile" : "ohne Manifest";
}

}  // namespace

std::vector<SicherungsSatz> saetzeBilden(const std::vector<Datei>& liste, const LabelFilter& filter) {
  std::vector<SicherungsSatz> saetze;
  std::vector<SatzBau> bau;
  std::map<std::string, size_t> index;
  for (const auto& d : liste) {
    std::string name = d.Name;
    bool manifest = endsWith(name, kManifestEndung);
    if (manifest) name.resize(name.size() - kManifestEndung.size());
    SicherungsName n = sicherungsName(name);
    // A manifest belongs to a whole name, never to a part.
    if (!n.Erkannt || (manifest && name != n.Basis) || (filter && !filter(n.Label))) continue;
    auto [it, neu] = index.emplace(n.Basis, saetze.size());
    if (neu) {
      saetze.push_back({n.Basis, n.Label, n.Zeitpunkt, {}});
      bau.emplace_back();
    }
    SicherungsSatz& satz = saetze[it->second];
    satz.Dateien.push_back(d.Name);
    satz.Bytes += d.Groesse;
    satz.Geschrieben = std::max(satz.Geschrieben, d.Zeit);
    SatzBau& b = bau[it->second];
    if (manifest) b.manifest = true;
    else if (int t = teilNummer(d.Name, n.Basis); t > 0) b.teile[t] = d.Groesse;
    else b.ganz = true;
  }
  for (size_t i = 0; i < saetze.size(); ++i) {
    einordnen(saetze[i], bau[i]);
    std::sort(saetze[i].Dateien.begin(), saetze[i].Dateien.end());
  }
  std::sort(saetze.begin(), saetze.end(), [](const SicherungsSatz& a, const SicherungsSatz& b) {
    if (a.Zeitpunkt != b.Zeitpunkt) return a.Zeitpunkt > b.Zeitpunkt;
    return a.Basis > b.Basis;
  });
  return saetze;
}

std::vector<SicherungsSatz> ueberzaehlig(const Aufbewahrung& regel, const std::vector<SicherungsSatz>& alle, Zeit now) {
  Aufbewahrung r = regel.Normalisiert();
  std::vector<SicherungsSatz> saetze;
  for (const auto& s : alle)
    if (s.Vollstaendig) saetze.push_back(s);
  std::vector<SicherungsSatz> weg;
  if (r.Modus == "nie" || saetze.size() < 2) return weg;
  std::tm tm = uhr::lokal(std::chrono::system_clock::to_time_t(now));
  tm.tm_mday -= int(r.Tage);
  tm.tm_isdst = -1;
  Zeit grenze = uhr::ausLokal(tm);
  bool nachAnzahl = r.Modus == "anzahl" || r.Modus == "beides";
  bool nachAlter = r.Modus == "alter" || r.Modus == "beides";
  for (size_t i = 1; i < saetze.size(); ++i)
    if ((nachAnzahl && int64_t(i) >= r.Anzahl) || (nachAlter && saetze[i].Zeitpunkt < grenze)) weg.push_back(saetze[i]);
  return weg;
}

namespace {

// Split sets without their manifest whose run the log holds as finished
// with that many parts (a set from before the manifest that filled its
// last part exactly) have whole parts: they may be taken in.
void ausDemProtokoll(const db::DB& db, const std::string& ziel, std::vector<SicherungsSatz>& saetze) {
  auto offen = [](const SicherungsSatz& s) { return !s.Vollstaendig && !s.Aufnehmbar && s.Teile > 1; };
  if (std::none_of(saetze.begin(), saetze.end(), offen)) return;
  std::map<std::string, int64_t> fertig;
  for (const auto& z : db.query("SELECT file_name, part_count FROM backup_log WHERE destination = ? AND status = 'success'",
                                {ziel}))
    fertig[z.get<std::string>(0)] = z.opt<int64_t>(1).value_or(0);
  for (auto& s : saetze) {
    if (!offen(s) || s.Grund != "ohne Manifest") continue;
    auto it = fertig.find(s.Basis);
    std::vector<std::string> erwartet = TeilNamen(s.Basis, it == fertig.end() ? 0 : it->second);
    if (it == fertig.end() || it->second < 2 ||
        !std::all_of(erwartet.begin(), erwartet.end(), [&](const std::string& n) {
          return std::find(s.Dateien.begin(), s.Dateien.end(), n) != s.Dateien.end();
        }) || s.Teile != int(erwartet.size()))
      continue;
    s.Aufnehmbar = true;
    s.Abgebrochen = false;
  }
}

// Writes the manifest of a set whose parts are whole (Aufnehmbar) from the
// sizes the listing shows, stores it at the target and lists again: only
// when the manifest and every part stand there with those sizes does the
// set count. A manifest that does not show so is deleted again. Throws.
void manifestNachtragen(Speicher& s, SicherungsSatz& satz, const std::vector<Datei>& liste) {
  std::vector<std::pair<std::string, int64_t>> teile;
  for (const auto& name : satz.Dateien)
    for (const auto& d : liste)
      if (d.Name == name) teile.emplace_back(name, d.Groesse);
  std::sort(teile.begin(), teile.end());
  const std::string manifest = ManifestName(satz.Basis);
  struct Ordner {
    std::string pfad = Arbeitsordner();
    ~Ordner() { ArbeitsordnerEntfernen(pfad); }
  } arbeit;
  const std::string lokal = manifestSchreiben(arbeit.pfad, satz.Basis, teile);
  std::error_code ec;
  const int64_t groesse = int64_t(std::filesystem::file_size(lokal, ec));
  if (ec) throw Error(lokal + ": " + ec.message());
  s.Hochladen(lokal, manifest);
  std::vector<std::string> abweichend;
  try {
    const std::vector<Datei> neu = s.Liste();
    auto gelistet = [&](const std::string& n, int64_t g) {
      return std::any_of(neu.begin(), neu.end(), [&](const Datei& d) { return d.Name == n && d.Groesse == g; });
    };
    if (!gelistet(manifest, groesse)) abweichend.push_back(manifest);
    for (const auto& [n, g] : teile)
      if (!gelistet(n, g)) abweichend.push_back(n);
  } catch (const std::exception& e) {
    abweichend.push_back(std::string("Auflisten: ") + e.what());
  }
  if (!abweichend.empty()) {
    try {
      entfernenUndPruefen(s, {manifest});
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Sicherung " + satz.Basis + ": ungeprüftes Manifest blieb liegen: " + e.what());
    }
    throw Error("am Ziel nicht so zu sehen, wie geschrieben: " + join(abweichend, ", "));
  }
  satz.Dateien.push_back(manifest);
  std::sort(satz.Dateien.begin(), satz.Dateien.end());
  satz.Bytes += groesse;
  satz.Vollstaendig = true;
  satz.Aufnehmbar = false;
  satz.Grund.clear();
}

// "YYYY-MM-DD HH:MM:SS" in local time, as the log keeps its times.
std::string protokollZeit(Zeit t) {
  const std::tm tm = uhr::lokal(std::chrono::system_clock::to_time_t(t));
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// A complete set at the target without its row (the run was killed after
// its manifest, before it logged): the row is written now.
void nachtragen(const db::DB& db, const std::string& ziel, const std::vector<SicherungsSatz>& saetze) {
  std::set<std::string> bekannt;
  bool gelesen = false;
  for (const auto& satz : saetze) {
    if (!satz.Vollstaendig) continue;
    if (!gelesen) {
      for (const auto& z : db.query("SELECT file_name FROM backup_log WHERE destination = ? AND status = 'success'",
                                    {ziel}))
        bekannt.insert(z.get<std::string>(0));
      gelesen = true;
    }
    if (bekannt.count(satz.Basis)) continue;
    ProtokollEintrag e;
    const std::string rest = satz.Basis.substr(std::string("backup_").size());
    e.BackupType = startsWith(satz.Basis, "backup_") ? rest.substr(0, rest.find('_')) : "database";
    e.FileName = satz.Basis;
    e.Destination = ziel;
    e.FileSize = satz.Bytes;
    e.PartCount = std::max(1, satz.Teile);
    e.Note = "Nachgetragen: die Sicherung lag vollständig am Ziel, ihr Lauf endete vor dem Eintrag.";
    e.CreatedAt = protokollZeit(satz.Zeitpunkt);
    if (Protokollieren(db, e) > 0)
      log::line(log::kHinweis, "Sicherung " + ziel + ": " + satz.Basis + " im Verlauf nachgetragen");
  }
}

// How long nothing was written to the set: by its files' times where the
// target tells them, else by the time in its name (when its run began).
std::chrono::seconds ruhtSeit(const SicherungsSatz& s, Zeit now) {
  const Zeit zuletzt = s.Geschrieben > Zeit{} ? s.Geschrieben : s.Zeitpunkt;
  return std::chrono::duration_cast<std::chrono::seconds>(now - zuletzt);
}

}  // namespace

std::pair<int, std::string> aufraeumen(const db::DB* db, Speicher& s, const Aufbewahrung& regel,
                                       const LabelFilter& filter, const std::string& ziel, Zeit now,
                                       Zeit laufBeginn) {
  // Under the profile's lease, which this run holds since laufBeginn, no
  // other run of the profile writes to its target: whatever incomplete of
  // its label lies there is older than the lease and left by a dead run.
  // Without a lease (a clean-up of its own) only what rests for longer than
  // a lease lasts counts as such.
  // (a run renews its lease within that time: what rests longer belongs to
  // no run alive)
  auto tot = [&](const SicherungsSatz& x) { return laufBeginn > Zeit{} || ruhtSeit(x, now) > db::kLaufsperreDauer; };
  Aufbewahrung r = regel.Normalisiert();
  std::vector<Datei> liste;
  try {
    liste = s.Liste();
  } catch (const std::exception& e) {
    if (r.Modus == "nie") {
      log::line(log::kWarnung, "Sicherung " + ziel + ": Reste abgebrochener Läufe nicht gesucht: " + e.what());
      return {0, ""};
    }
    return {0, std::string("Aufbewahrung: Der Zielordner ließ sich nicht auflisten – alte Sicherungen wurden nicht "
                           "gelöscht. ") + e.what()};
  }
  std::vector<std::string> texte;
  std::vector<SicherungsSatz> saetze = saetzeBilden(liste, filter);
  bool protokollGelesen = true;
  if (db) {
    try {
      ausDemProtokoll(*db, ziel, saetze);
    } catch (const std::exception& e) {
      // Without the log, such sets stay incomplete: not counted and not removed.
      protokollGelesen = false;
      log::line(log::kWarnung, "Sicherung " + ziel + ": Protokoll nicht lesbar: " + e.what());
    }
  }

  // Whole parts without their manifest (a run killed after its last part):
  // counted only once their manifest is written and stands at the target.
  std::vector<std::string> aufgenommen;
  std::vector<std::string> nichtAufgenommen;
  for (auto& satz : saetze) {
    if (!satz.Aufnehmbar || !tot(satz)) continue;
    try {
      manifestNachtragen(s, satz, liste);
      aufgenommen.push_back(satz.Basis + " (" + std::to_string(satz.Teile) + " Teile)");
      log::line(log::kHinweis, "Sicherung " + ziel + ": Manifest von " + satz.Basis + " nachgetragen und geprüft");
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Sicherung " + ziel + ": Manifest von " + satz.Basis + " nicht nachgetragen: " + e.what());
      nichtAufgenommen.push_back("Sicherung " + satz.Basis + " (" + std::to_string(satz.Teile) +
                                 " Teile, ohne Manifest) bleibt liegen und zählt nicht als Sicherung: ihr Manifest "
                                 "ließ sich nicht schreiben – " + e.what());
    }
  }
  if (!aufgenommen.empty())
    texte.push_back("Manifest nachgetragen und am Ziel geprüft (die Teile lagen vollständig dort, ihr Lauf endete "
                    "vor dem Manifest): " + join(aufgenommen, ", ") + ".");
  for (auto& t : nichtAufgenommen) texte.push_back(std::move(t));

  if (db) {
    try {
      nachtragen(*db, ziel, saetze);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Sicherung " + ziel + ": vollständige Sicherungen nicht nachgetragen: " + e.what());
    }
  }

  // What dead runs left: removed and named, so that nobody takes them for
  // backups; what may still be written by a run at work stays, said why.
  std::vector<std::string> reste;
  std::vector<std::string> resteNamen;
  std::vector<std::string> bleiben;
  for (const auto& satz : saetze) {
    if (satz.Vollstaendig) continue;
    const auto ruht = ruhtSeit(satz, now);
    // whole parts whose manifest could not be written stay (named above),
    // and so do parts the unread log might have vouched for
    if (satz.Aufnehmbar && tot(satz)) continue;
    if (!protokollGelesen && satz.Grund == "ohne Manifest") continue;
    if (tot(satz)) {
      reste.insert(reste.end(), satz.Dateien.begin(), satz.Dateien.end());
      resteNamen.push_back(satz.Basis + " (" + std::to_string(satz.Teile) + " Teil(e), " + satz.Grund + ")");
    } else {
      bleiben.push_back("Unvollständige Sicherung " + satz.Basis + " (" + satz.Grund +
                        ") bleibt liegen und zählt nicht als Sicherung: zuletzt vor " +
                        std::to_string(std::max<int64_t>(0, ruht.count())) +
                        " s geschrieben, ein Lauf ist womöglich noch dabei; der nächste Lauf entfernt sie.");
    }
  }
  for (const auto& d : liste) {
    if (!endsWith(d.Name, kTeilEndung)) continue;
    std::string ohne = d.Name.substr(0, d.Name.size() - kTeilEndung.size());
    if (endsWith(ohne, kManifestEndung)) ohne.resize(ohne.size() - kManifestEndung.size());
    SicherungsName n = sicherungsName(ohne);
    if (!n.Erkannt || (filter && !filter(n.Label))) continue;
    SicherungsSatz teil;
    teil.Zeitpunkt = n.Zeitpunkt;
    teil.Geschrieben = d.Zeit;
    const auto ruht = ruhtSeit(teil, now);
    if (tot(teil)) {
      reste.push_back(d.Name);
      resteNamen.push_back(d.Name);
    } else {
      bleiben.push_back(d.Name + " bleibt liegen: vor " + std::to_string(std::max<int64_t>(0, ruht.count())) +
                        " s zuletzt geschrieben, eine Übertragung ist womöglich noch dabei.");
    }
  }
  if (!reste.empty()) {
    try {
      entfernenUndPruefen(s, reste);
      texte.push_back("Reste abgebrochener Sicherungen entfernt: " + join(resteNamen, ", ") + ".");
    } catch (const std::exception& e) {
      texte.push_back("Reste abgebrochener Sicherungen (" + join(resteNamen, ", ") +
                      ") ließen sich nicht entfernen und bleiben liegen – " + e.what());
    }
  }
  for (auto& b : bleiben) texte.push_back(std::move(b));

  int geloescht = 0;
  for (const auto& satz : ueberzaehlig(r, saetze, now)) {
    // The rows go first, so that no row outlives its files.
    EntnommeneZeilen zeilen;
    if (db) {
      try {
        zeilen = ZeilenEntnehmen(*db, satz.Basis, ziel);
      } catch (const std::exception& e) {
        log::line(log::kWarnung, "Sicherungsprotokoll: Eintrag von " + satz.Basis + " blieb stehen: " + e.what());
        continue;
      }
    }
    try {
      entfernenUndPruefen(s, satz.Dateien);
    } catch (const std::exception& e) {
      if (db) ZeilenZurueckstellen(*db, zeilen);
      std::string w = "Aufbewahrung: " + satz.Basis + " konnte nicht gelöscht werden – " + e.what();
      if (auto* sf = dynamic_cast<const SpeicherFehler*>(&e); sf && sf->Art == FehlerArt::ArtBerechtigung)
        w += " Alte Sicherungen bleiben liegen, bis das Konto Löschrechte hat.";
      texte.push_back(w);
      return {geloescht, join(texte, " ")};
    }
    ++geloescht;
  }
  return {geloescht, join(texte, " ")};
}

namespace {
int64_t ganz(const std::string& s) {
  std::string t = trim(s);
  if (t.empty()) return 0;
  size_t i = t[0] == '-' || t[0] == '+' ? 1 : 0;
  if (i >= t.size() || t.size() > 18) return 0;
  for (size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return 0;
  return std::stoll(t);
}
}  // namespace

Aufbewahrung LokaleAufbewahrung(const db::DB& db) {
  Aufbewahrung a{settings::Get(db, "backup_local_keep_mode", "nie"), ganz(settings::Get(db, "backup_local_keep_count", "10")),
                 ganz(settings::Get(db, "backup_local_keep_days", "30"))};
  return a.Normalisiert();
}

void LokaleAufbewahrungSpeichern(const db::DB& db, const std::string& modus, int64_t anzahl, int64_t tage) {
  Aufbewahrung a = Aufbewahrung{modus, anzahl, tage}.Normalisiert();
  settings::SetWithCategory(db, "backup_local_keep_mode", a.Modus, "backup");
  settings::SetWithCategory(db, "backup_local_keep_count", std::to_string(a.Anzahl), "backup");
  settings::SetWithCategory(db, "backup_local_keep_days", std::to_string(a.Tage), "backup");
}

std::pair<int, std::string> LokalAufraeumen(const db::DB& db, const std::string& ordner, Zeit laufBeginn) {
  auto s = ordnerSpeicher(ordner);
  return aufraeumen(&db, *s, LokaleAufbewahrung(db), [](const std::string& l) { return l.empty() || l == "cron"; },
                    "local", std::chrono::system_clock::now(), laufBeginn);
}

int ProfilSlotAusZiel(const std::string& ziel) {
  if (ziel.size() < 7 || !startsWith(ziel, "profile")) return 0;
  std::string rest = ziel.substr(7);
  rest = rest.substr(0, rest.find(':'));
  if (rest.empty() || rest.size() > 3) return 0;
  for (char c : rest)
    if (c < '0' || c > '9') return 0;
  int n = std::stoi(rest);
  return n >= 1 && n <= 5 ? n : 0;
}

}  // namespace kh::backup
