#pragma once
// What the tests of the settings page share: an administrator's browser,
// the flash messages of the last answer and reading stored settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash/flash.h"
#include "httpd/http.h"
#include "web/web_testbasis.h"

namespace kh::web::einstellungstest {

using testbasis::Antwort;
using testbasis::Browser;
using testbasis::Umgebung;

struct Stand : Umgebung {
  Browser admin{*this};
  Stand() {
    // The installation's own "admin" exists already (without a password).
    int64_t id = benutzer("chef", R"({"*":true})");
    db.exec("UPDATE `users` SET `email` = 'admin@example.test' WHERE `id` = ?", {id});
    admin.anmelden("chef");
  }
  // The stored value, or "<fehlt>" when there is no row.
  std::string wert(const std::string& key) {
    auto row = db.queryOpt("SELECT COALESCE(`value`, '') FROM `settings` WHERE `key` = ?", {key});
    return row ? row->get<std::string>(0) : "<fehlt>";
  }
  std::string kategorie(const std::string& key) {
    auto row = db.queryOpt("SELECT `category` FROM `settings` WHERE `key` = ?", {key});
    return row ? row->get<std::string>(0) : "<fehlt>";
  }
  int64_t audits(const std::string& action, const std::string& art, const std::string& id) {
    return db
        .queryRow("SELECT COUNT(*) FROM `audit_log` WHERE `action` = ? AND `entity_type` = ? AND `entity_id` = ?",
                  {action, art, id})
        .get<int64_t>(0);
  }
};

// The flash messages the browser now carries (set by the last answer).
inline std::vector<flash::Message> meldungen(Browser& b) {
  auto req = httpd::newRequest("GET", "/");
  std::string c;
  for (auto& [k, v] : b.cookies) c += (c.empty() ? "" : "; ") + k + "=" + v;
  req->header.set("Cookie", c);
  auto m = flash::peek(*req);
  b.cookies.erase("kh_flash");
  return m;
}

// The one message of the last answer as "type: text".
inline std::string meldung(Browser& b) {
  auto m = meldungen(b);
  if (m.size() != 1) return "<" + std::to_string(m.size()) + " Meldungen>";
  return m[0].Type + ": " + m[0].Message;
}

}  // namespace kh::web::einstellungstest
