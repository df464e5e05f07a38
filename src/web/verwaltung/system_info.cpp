/*
 * Builds the system info page: the handler collects program and system facts for every request and
 * adds the database version and process load only when the user holds one of three rights. The
 * text helpers turn raw values into display strings, with an empty result meaning there is nothing
 * to show. A failed version query is logged and the page still renders.
 */
#include "web/verwaltung/system_info.h"

#include "auth/service.h"
#include "auth/session.h"
#include "common/strings.h"
#include "common/log.h"
#include "dbschema/dbschema.h"
#include "sysinfo/sysinfo.h"
#include "tmpl/describe.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

// The version of a release build; set by the build (-DKH_VERSION="...").
#ifndef KH_VERSION
#define KH_VERSION "dev"
#endif

namespace kh::web {

std::string dbVersionText(std::string_view dialect, std::string_view reported) {
  if (dialect == "sqlite") return "SQLite " + std::string(reported);
  if (reported.empty()) return "";
  std::string lower = toLower(reported);
  if (lower.find("mariadb") != std::string::npos) {
    // In "10.11.6-MariaDB-log" the marker is found at 7, which leaves "10.11.6"; without this
    // exact spelling pos is npos and substr keeps the whole text.
    auto pos = reported.find("-MariaDB");
    return "MariaDB " + std::string(reported.substr(0, pos));
  }
  return "MySQL " + std::string(reported);
}

std::string versionAnzeige(std::string_view version) {
  std::string v = trim(version);
  return v == "dev" ? "" : v;
}

std::string programmstandAus(std::string_view erstellt) {
  // The length test has to come first: it keeps both index reads and the substr calls in range.
  if (erstellt.size() < 10 || erstellt[4] != '-' || erstellt[7] != '-') return "";
  return std::string(erstellt.substr(8, 2)) + "." + std::string(erstellt.substr(5, 2)) + "." +
         std::string(erstellt.substr(0, 4));
}

void handleSystemInfo(Server& s, httpd::Request& r, httpd::Response& w) {
  const auth::User* u = userFromContext(r);
  sysinfo::Info info = sysinfo::Lesen();
  const bool details = auth::Can(u, "settings") || auth::Can(u, "settings.view") || auth::Can(u, "users");

  PageData data;
  data["Details"] = details;
  std::string dbVersion;
  if (details) {
    std::string gemeldet;
    try {
      gemeldet = dbschema::ServerVersion(s.DB);
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Datenbankversion lesen: ") + e.what());
    }
    dbVersion = dbVersionText(s.Dialect, gemeldet);
    data["Last"] = tmpl::toValue(sysinfo::ProzesslastLesen());
  }
  data["DBVersion"] = dbVersion;
  data["Programmstand"] = programmstandAus(info.Erstellt);
  if (auto v = versionAnzeige(KH_VERSION); !v.empty()) data["Version"] = v;
  // Moves info away, so Erstellt has to be read before this.
  data["Info"] = tmpl::toValue(std::move(info));
  render(s, w, r, "system_info", std::move(data));
}

}  // namespace kh::web
