#pragma once
// The business pages under test: a server with every area, a signed-in
// administrator, and posting of multipart forms.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "auth/session.h"
#include "web/web_testbasis.h"

namespace kh::web::betriebetest {

using testbasis::Antwort;
using testbasis::AufBeidenDatenbanken;
using testbasis::Browser;
using testbasis::datenbankName;
using testbasis::Umgebung;

struct Teil {
  std::string name;
  std::string wert;
  std::string dateiname;  // non-empty: a file part
};

inline std::string multipart(const std::vector<Teil>& teile) {
  std::string out;
  for (const auto& t : teile) {
    out += "--GRENZE-b7\r\nContent-Disposition: form-data; name=\"" + t.name + "\"";
    if (!t.dateiname.empty()) out += "; filename=\"" + t.dateiname + "\"\r\nContent-Type: application/octet-stream";
    out += "\r\n\r\n" + t.wert + "\r\n";
  }
  return out + "--GRENZE-b7--\r\n";
}

struct Stand : Umgebung {
  Browser admin{*this};
  // On SQLite, or on a MariaDB scratch database of the server.
  explicit Stand(const testutil::MariaDBServer* mariadb = nullptr) {
    if (mariadb) aufMariaDB(*mariadb, "kh_betr");
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(admin.anmelden("chef").status, 303);
  }
  Antwort senden(Browser& b, const std::string& pfad, std::vector<Teil> teile) {
    if (!b.cookies.count(auth::kCSRFCookie)) b.get("/login");
    teile.insert(teile.begin(), {"csrf_token", b.cookies[auth::kCSRFCookie], ""});
    return b.anfrage("POST", pfad, multipart(teile), {{"Content-Type", "multipart/form-data; boundary=GRENZE-b7"}});
  }
  Antwort senden(const std::string& pfad, std::vector<Teil> teile) { return senden(admin, pfad, std::move(teile)); }
  // The number of files below the uploads directory.
  size_t dateien() {
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir.file("uploads"), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); ++it)
      if (it->is_regular_file()) ++n;
    return n;
  }
  std::string spalte(const std::string& col, int64_t id) {
    auto rows = db.query("SELECT `" + col + "` FROM `betriebe` WHERE `id` = ?", {id});
    if (rows.empty()) return "";
    return rows[0].opt<std::string>(0).value_or("");
  }
};

}  // namespace kh::web::betriebetest
