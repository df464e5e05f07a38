/*
 * Works through a fixed order: an active user, a chart of accounts that fits, then the dump, then
 * logo and files. Both checks come before the dump, so a refusal leaves no demo rows behind.
 * Errors up to and including the dump leave as exceptions, except an unreadable chart setting,
 * which is only logged; later ones become printed notes.
 */
#include "cmd/kontorbuchhaus/demo.h"

#include <cstdio>

#include "common/log.h"
#include "common/error.h"
#include "common/strings.h"
#include "demo/demo.h"
#include "finance/kontenrahmen.h"

namespace kh::cmd {

void runDemoData(const db::DB& db, const std::string& driver, const std::string& uploads) {
  std::optional<db::Row> benutzer;
  try {
    benutzer = db.queryOpt("SELECT `id` FROM `users` WHERE `is_active` = 1 ORDER BY `id` LIMIT 1");
  } catch (const std::exception&) {
    rethrowWrapped("Benutzer konnte nicht ermittelt werden");
  }
  // Only the presence of a row counts; its id is not used further on.
  if (!benutzer)
    throw Error("kein aktiver Benutzer vorhanden - das Installationsschema legt den Benutzer \"admin\" an; bitte die "
                "Datenbank neu einrichten oder einen Benutzer aktivieren");

  int64_t konten = 0;
  try {
    konten = db.queryRow("SELECT COUNT(*) FROM `chart_of_accounts`").get<int64_t>(0);
  } catch (const std::exception&) {
    rethrowWrapped("Kontenrahmen konnte nicht geprüft werden");
  }
  if (konten > 0) {
    std::string rahmen;
    try {
      // A missing row leaves rahmen empty, as a failed read does, and empty is accepted below:
      // "skr04" is refused as SKR04, while "" and "skr03" go on.
      if (auto r = db.queryOpt("SELECT `value` FROM `settings` WHERE `key` = 'chart_frame'")) rahmen = r->get<std::string>(0);
    } catch (const std::exception& ex) {
      log::line(log::kWarnung, std::string("Kontenrahmen der Einstellungen nicht lesbar: ") + ex.what());
      rahmen.clear();
    }
    if (!rahmen.empty() && rahmen != "skr03")
      throw Error("die Demo-Daten setzen SKR03 voraus, eingespielt ist aber " + toUpper(rahmen) +
                  " - bitte die Demo-Daten in eine frische Datenbank importieren");
  } else {
    finance::ImportErgebnis k;
    try {
      k = finance::ImportChartOfAccounts(db, driver, "skr03");
    } catch (const std::exception&) {
      rethrowWrapped("Kontenrahmen SKR03 konnte nicht eingespielt werden");
    }
    try {
      // Set only after the import has succeeded, so a failed import does not leave the setting
      // naming a chart that is not there.
      db.exec("UPDATE `settings` SET `value` = 'skr03' WHERE `key` = 'chart_frame'");
    } catch (const std::exception&) {
      rethrowWrapped("Kontenrahmen-Einstellung konnte nicht gesetzt werden");
    }
    std::printf("Kontenrahmen SKR03 eingespielt (%lld Konten).\n", static_cast<long long>(k.neu));
  }

  demo::ImportErgebnis r = demo::ImportDump(db, driver);
  // Leaves before logo and files, so a repeated run does not put them back.
  if (r.uebersprungen) {
    std::printf("%s\n", r.hinweis.c_str());
    std::fflush(stdout);
    return;
  }
  std::printf("Demo-Daten aus SQL-Dump importiert (%lld DML-Statements).\n", static_cast<long long>(r.anweisungen));

  try {
    std::string logo = demo::InstallLogo(db, uploads);
    if (!logo.empty()) std::printf("Betriebslogo der Demo-Daten eingerichtet (%s, 75 mm breit).\n", logo.c_str());
  } catch (const std::exception& e) {
    std::printf("Hinweis: Demo-Logo wurde nicht eingerichtet: %s\n", e.what());
  }

  int kopiert = 0;
  try {
    kopiert = demo::InstallDateien(uploads);
  } catch (const demo::DateienFehler& e) {
    // The exception carries the number copied before the failure: after 3 copies the note is
    // followed by the line for 3 files. After other exceptions kopiert stays 0 and that line is
    // left out.
    kopiert = e.kopiert;
    std::printf("Hinweis: Demo-Dateien wurden nicht eingerichtet: %s\n", e.what());
  } catch (const std::exception& e) {
    std::printf("Hinweis: Demo-Dateien wurden nicht eingerichtet: %s\n", e.what());
  }
  if (kopiert > 0)
    std::printf("%d Demo-Dateien (XRechnungen, Fotos, Unterschriften) in den Upload-Ordner kopiert.\n", kopiert);
  std::fflush(stdout);
}

}  // namespace kh::cmd
