#include "backup/verbindungstest.h"

#include <unistd.h>

#include <boost/json.hpp>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "backup/aufbewahrung.h"
#include "backup/profil.h"
#include "backup/speicher.h"
#include "common/tempdatei.h"
#include "common/log.h"
#include "common/uhr.h"
#include "geheim/geheim.h"
#include "settings/settings.h"

namespace kh::backup {

namespace json = boost::json;

namespace {

std::string zeit(const char* format) {
  std::tm tm = uhr::lokal(std::time_t(uhr::jetztSekunden()));
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

std::string testSchluessel(int64_t slot) { return "backup_profile_" + std::to_string(slot) + "_test"; }

const SpeicherFehler* alsSpeicherFehler(const std::exception& e) { return dynamic_cast<const SpeicherFehler*>(&e); }

}  // namespace

TestErgebnis verbindungstest(const db::DB& db, const std::string& appKey, int64_t slot) {
  TestErgebnis t;
  t.Zeit = zeit("%d.%m.%Y %H:%M");
  Profile p = LoadProfile(db, appKey, slot);
  if (!p.Eingerichtet() || slot < 1 || slot > kProfilAnzahl) {
    t.Schritte.push_back({"Profil", "fehler", "Für die Zielart ist noch kein Server bzw. keine Adresse eingetragen."});
    t.Zusammenfassung = "Profil nicht eingerichtet.";
    return t;
  }
  if (!p.ZugangFehler.empty()) {
    t.Schritte.push_back({"Zugangsdaten", "fehler", p.ZugangFehler});
    t.Zusammenfassung = "Zugangsdaten nicht lesbar.";
    return t;
  }
  std::unique_ptr<Speicher> s;
  try {
    s = SpeicherOeffnen(db, json::serialize(geheim::Lesen(db, appKey, profilDienst(slot)).first), p);
  } catch (const std::exception& e) {
    std::string name = "Verbindung";
    if (auto* sf = alsSpeicherFehler(e)) {
      if (sf->Art == FehlerArt::ArtZertifikat) name = "Zertifikat / Serverkennung";
      else if (sf->Art == FehlerArt::ArtAnmeldung) name = "Anmeldung";
      else if ((sf->Art == FehlerArt::ArtAllgemein || sf->Art == FehlerArt::ArtBerechtigung) && sf->Aktion == "Zielordner")
        name = "Zielordner";
    }
    t.Schritte.push_back({name, "fehler", e.what()});
    t.Zusammenfassung = "Keine Verbindung – Sicherungen mit diesem Profil schlagen fehl.";
    return t;
  }
  struct Zu {
    Speicher& s;
    ~Zu() { s.Schliessen(); }
  } zu{*s};
  t.Ziel = s->Ziel();
  p = LoadProfile(db, appKey, slot);
  if (p.Unverschluesselt()) {
    t.Schritte.push_back({"Verbindung", "warnung",
                          "Verbunden, aber UNVERSCHLÜSSELT: Kennwort und Sicherung gehen im Klartext über das Netz. "
                          "Bitte FTPS bzw. https verwenden."});
  } else if (p.NutztTLS() && !p.TLSOhnePruefung) {
    t.Schritte.push_back({"Verbindung", "ok",
                          "Verschlüsselt (TLS); das Zertifikat ist gültig und von einer vertrauenswürdigen Stelle für "
                          "diesen Servernamen ausgestellt."});
  } else if (p.NutztTLS()) {
    t.Schritte.push_back(
        {"Verbindung", "warnung",
         "Verschlüsselt (TLS); Zertifikatsprüfung abgeschaltet – " +
             (p.GemerkteKennung.empty() ? std::string("das Zertifikat ist von einer vertrauenswürdigen Stelle ausgestellt.")
                                        : "das Zertifikat ist gültig ausgestellt oder sein Fingerabdruck ist gemerkt (" +
                                              p.GemerkteKennung + ") und wird bei jeder Verbindung verglichen.")});
  } else if (p.Type == "sftp") {
    t.Schritte.push_back({"Verbindung", "ok", "Verschlüsselt (SSH); Serverkennung " + p.GemerkteKennung + " gemerkt und geprüft."});
  } else if (p.Type == "lokal") {
    t.Schritte.push_back({"Verbindung", "ok",
                          "Lokaler Ordner auf diesem Rechner. Hinweis: Er schützt nicht gegen den Ausfall des "
                          "Datenträgers – zusätzlich an einem anderen Ort sichern."});
  } else if (p.Type == "smb") {
    t.Schritte.push_back({"Verbindung", "ok",
                          "Verbunden. Hinweis: Ob SMB verschlüsselt überträgt, legt der Server fest (SMB 3 mit "
                          "Verschlüsselung empfohlen)."});
  } else {
    t.Schritte.push_back({"Verbindung", "ok", "Verbunden."});
  }
  t.Schritte.push_back({"Anmeldung und Zielordner", "ok", "Angemeldet, Zielordner erreichbar: " + t.Ziel});

  std::string name = "kontorbuchhaus-verbindungstest-" + zeit("%Y%m%d-%H%M%S") + ".txt";
  // A file of its own: two tests in one second must not share one.
  std::string lokal;
  try {
    const tempdatei::Datei d = tempdatei::anlegen("kontorbuchhaus-verbindungstest-", ".txt");
    lokal = d.pfad.string();
    try {
      tempdatei::schreiben(d.fd, "Verbindungstest von KontorBuchhaus – diese Datei darf gelöscht werden.\n",
                           "Testdatei " + lokal);
    } catch (const std::exception&) {
      ::close(d.fd);
      ::unlink(lokal.c_str());
      throw;
    }
    ::close(d.fd);
  } catch (const std::exception& e) {
    t.Schritte.push_back({"Schreiben", "fehler", std::string("Testdatei konnte lokal nicht angelegt werden: ") + e.what()});
    t.Zusammenfassung = "Test abgebrochen.";
    return t;
  }
  struct Weg {
    std::string p;
    ~Weg() { ::unlink(p.c_str()); }
  } weg{lokal};
  try {
    s->Hochladen(lokal, name);
  } catch (const std::exception& e) {
    std::string m = e.what();
    if (auto* sf = alsSpeicherFehler(e); sf && sf->Art == FehlerArt::ArtBerechtigung) {
      t.Schreiben = "nein";
      m += " Ohne Schreibrecht können keine Sicherungen übertragen werden.";
    }
    t.Schritte.push_back({"Schreiben", "fehler", m});
    t.Schritte.push_back({"Auflisten", "uebersprungen", ""});
    t.Schritte.push_back({"Löschen", "uebersprungen", ""});
    t.Zusammenfassung = "Sicherungen mit diesem Profil schlagen fehl: Das Ziel nimmt keine Dateien an.";
    return t;
  }
  t.Schreiben = "ja";
  t.SicherungMoeglich = true;
  t.Schritte.push_back({"Schreiben", "ok", "Testdatei " + name + " hochgeladen."});
  try {
    auto liste = s->Liste();
    bool da = std::any_of(liste.begin(), liste.end(), [&](const Datei& d) { return d.Name == name; });
    if (da) {
      t.Auflisten = "ja";
      std::string label = "p" + std::to_string(slot);
      const auto saetze = saetzeBilden(liste, [&](const std::string& l) { return l == label; });
      const auto n = std::count_if(saetze.begin(), saetze.end(), [](const SicherungsSatz& s) { return s.Vollstaendig; });
      t.Schritte.push_back({"Auflisten", "ok", "Zielordner lesbar; " + std::to_string(n) + " Sicherung(en) dieses Profils vorhanden."});
    } else {
      t.Schritte.push_back({"Auflisten", "warnung",
                            "Die eben hochgeladene Testdatei erscheint nicht in der Auflistung des Zielordners – die "
                            "Aufbewahrung kann alte Sicherungen dort womöglich nicht finden."});
    }
  } catch (const std::exception& e) {
    if (auto* sf = alsSpeicherFehler(e); sf && sf->Art == FehlerArt::ArtBerechtigung) t.Auflisten = "nein";
    t.Schritte.push_back({"Auflisten", "warnung", e.what()});
  }
  try {
    entfernenUndPruefen(*s, {name});
    t.Loeschen = "ja";
    t.Schritte.push_back({"Löschen", "ok", "Testdatei wieder gelöscht – alte Sicherungen können entfernt werden."});
    t.Zusammenfassung = t.Auflisten == "ja" ? "Alles in Ordnung: Schreiben, Auflisten und Löschen funktionieren."
                                            : "Sicherungen sind möglich; das Auflisten des Zielordners ist eingeschränkt.";
    if (p.Unverschluesselt()) t.Zusammenfassung += " Achtung: Die Verbindung ist unverschlüsselt.";
  } catch (const std::exception& e) {
    if (auto* sf = alsSpeicherFehler(e); sf && sf->Art == FehlerArt::ArtBerechtigung) {
      t.Loeschen = "nein";
      t.Schritte.push_back({"Löschen", "warnung",
                            "Das Konto darf am Ziel nicht löschen. Folgen: Alte Sicherungen werden NICHT automatisch "
                            "entfernt (die Aufbewahrungsregel wirkt nicht, das Ziel kann volllaufen), und Sicherungen "
                            "lassen sich nicht aus dem Verlauf löschen. Die Testdatei " +
                                name + " liegt noch am Ziel. (" + e.what() + ")"});
    } else {
      t.Schritte.push_back({"Löschen", "warnung", e.what()});
    }
    t.Zusammenfassung = "Sicherungen sind möglich, alte Sicherungen können aber nicht gelöscht werden.";
  }
  return t;
}

TestErgebnis Verbindungstest(const db::DB& db, const std::string& appKey, int64_t slot) {
  TestErgebnis t = verbindungstest(db, appKey, slot);
  json::object o;
  o["Zeit"] = t.Zeit;
  o["Ziel"] = t.Ziel;
  json::array schritte;
  for (const auto& s : t.Schritte) schritte.push_back(json::object{{"Name", s.Name}, {"Status", s.Status}, {"Meldung", s.Meldung}});
  o["Schritte"] = std::move(schritte);
  o["Schreiben"] = t.Schreiben;
  o["Auflisten"] = t.Auflisten;
  o["Loeschen"] = t.Loeschen;
  o["SicherungMoeglich"] = t.SicherungMoeglich;
  o["Zusammenfassung"] = t.Zusammenfassung;
  try {
    settings::SetWithCategory(db, testSchluessel(slot), json::serialize(o), "backup");
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Verbindungstest nicht gespeichert: ") + e.what());
  }
  return t;
}

std::optional<TestErgebnis> LetzterTest(const db::DB& db, int64_t slot) {
  std::string roh = settings::Get(db, testSchluessel(slot), "");
  if (roh.empty()) return std::nullopt;
  try {
    json::object o = json::parse(roh).as_object();
    auto text = [&](const char* k) { return o.contains(k) && o.at(k).is_string() ? std::string(o.at(k).as_string()) : ""; };
    TestErgebnis t;
    t.Zeit = text("Zeit");
    t.Ziel = text("Ziel");
    t.Schreiben = text("Schreiben");
    t.Auflisten = text("Auflisten");
    t.Loeschen = text("Loeschen");
    t.Zusammenfassung = text("Zusammenfassung");
    t.SicherungMoeglich = o.contains("SicherungMoeglich") && o.at("SicherungMoeglich").is_bool() &&
                          o.at("SicherungMoeglich").as_bool();
    if (o.contains("Schritte") && o.at("Schritte").is_array())
      for (const auto& v : o.at("Schritte").as_array()) {
        const auto& s = v.as_object();
        auto f = [&](const char* k) { return s.contains(k) && s.at(k).is_string() ? std::string(s.at(k).as_string()) : ""; };
        t.Schritte.push_back({f("Name"), f("Status"), f("Meldung")});
      }
    return t;
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Letzter Verbindungstest unlesbar: ") + e.what());
    return std::nullopt;
  }
}

void TestVergessen(const db::DB& db, int64_t slot) {
  try {
    db.exec("DELETE FROM `settings` WHERE `key` = ?", {testSchluessel(slot)});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Verbindungstest nicht vergessen: ") + e.what());
  }
}

}  // namespace kh::backup
