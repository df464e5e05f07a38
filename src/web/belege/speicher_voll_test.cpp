// A full disk while a user works: a new invoice, a new draft and
// finalising answer that the server's storage is full and nothing was
// stored, the posted input comes back with a way to send it again, and
// once there is room the same post succeeds. SQLite meets it as SQLITE_FULL
// at its writes (injected where the system says ENOSPC); MariaDB as its
// error 1021, raised by the server for every write of a document.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "auth/errors.h"
#include "betriebe/stamm/zugriff.h"
#include "common/error.h"
#include "testutil/vollplatte.h"
#include "uploadpath/uploadpath.h"
#include "web/belege/beleg_buchung_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;

// The receivable fixture on either engine.
struct VollWelt : testbasis::BelegBasis {
  std::optional<betriebe::testbasis::Bestand> k;
  explicit VollWelt(const testutil::MariaDBServer* maria) : BelegBasis(Leer{}) {
    if (maria) aufMariaDB(*maria, "kh_voll");
    k.emplace(db);
    a = k->betrieb;
    kunde = k->kunde;
    verkaeufer(a, "Laden GmbH", "info@laden.example");
    db.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `is_default`, `street`, "
            "`house_number`, `zip_code`, `city`, `country`) VALUES (?, 'both', 1, 'Hauptstraße', '1', '80331', "
            "'München', 'DE')",
            {kunde});
    anmelden(a);
  }
  int64_t zahl(const std::string& sql) { return db.queryRow(sql).get<int64_t>(0); }
  // The rows of the tables a new document, its finalisation and its
  // postings write, and the numbers drawn (MariaDB makes an empty counter
  // row of a range before the transaction that draws from it).
  std::string stand() {
    std::string s;
    for (const char* t : {"documents", "document_items", "bookings", "audit_log"})
      s += std::string(t) + "=" + std::to_string(zahl(std::string("SELECT COUNT(*) FROM `") + t + "`")) + " ";
    return s + std::to_string(zahl("SELECT COALESCE(SUM(`last_number`), 0) FROM `number_sequences`"));
  }
};

void vollePlatte(VollWelt& u, const std::function<void(bool)>& voll) {
  const int64_t entwurf = u.k->entwurf({{100, 19}});
  const std::string neu = "customer_id=" + std::to_string(u.kunde) +
                          "&document_date=2026-03-12&due_date=2026-03-26&tax_rate=19&global_discount_value=0"
                          "&item_name%5B%5D=Montage+K%C3%BCche+%26+Bad&item_qty%5B%5D=3&unit_code%5B%5D=C62"
                          "&item_price_net%5B%5D=120%2C50&item_discount_pct%5B%5D=0&item_tax_rate%5B%5D=19";
  const std::string vorher = u.stand();
  voll(true);
  Antwort a = u.chef.postForm("/betriebe/invoices/new", neu);
  EXPECT_EQ(a.status, 507) << a.body;
  EXPECT_NE(a.body.find(kSpeicherVollText), std::string::npos) << a.body;
  // the input, whole, in a form that sends it again
  EXPECT_NE(a.body.find("action=\"/betriebe/invoices/new\""), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("value=\"Montage Küche &amp; Bad\""), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("name=\"item_price_net[]\" value=\"120,50\""), std::string::npos) << a.body;
  Antwort f = u.chef.postForm("/betriebe/invoices/" + std::to_string(entwurf) + "/finalize");
  EXPECT_EQ(f.status, 507) << f.body;
  EXPECT_NE(f.body.find(kSpeicherVollText), std::string::npos) << f.body;
  Antwort g = u.chef.postForm("/betriebe/invoices/draft");
  EXPECT_EQ(g.status, 507) << g.body;
  EXPECT_NE(g.body.find("action=\"/betriebe/invoices/draft\""), std::string::npos) << g.body;
  EXPECT_NE(g.body.find("Erneut senden"), std::string::npos) << g.body;
  // its address writes nothing, and opens on a full disk too
  EXPECT_EQ(u.chef.get("/betriebe/invoices/new").status, 200);
  voll(false);
  EXPECT_EQ(u.stand(), vorher);
  EXPECT_EQ(u.k->status(entwurf), "draft");

  // Room again: the same posts go through.
  Antwort a2 = u.chef.postForm("/betriebe/invoices/new", neu);
  EXPECT_EQ(a2.status, 303) << a2.body;
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `document_items` WHERE `name` = 'Montage Küche & Bad' AND `quantity` = 3"), 1);
  Antwort f2 = u.chef.postForm("/betriebe/invoices/" + std::to_string(entwurf) + "/finalize");
  EXPECT_EQ(f2.status, 303) << f2.body;
  EXPECT_EQ(u.k->status(entwurf), "open");
  EXPECT_EQ(u.db.queryRow("SELECT `document_number` FROM `documents` WHERE `id` = ?", {entwurf}).get<std::string>(0),
            "RE2026-00001");
  const std::string pfad =
      u.db.queryRow("SELECT COALESCE(`pdf_path`, '') FROM `documents` WHERE `id` = ?", {entwurf}).get<std::string>(0);
  ASSERT_FALSE(pfad.empty());
  std::ifstream pdf(uploadpath::Resolve(u.srv->UploadsDir, pfad), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(pdf)), std::istreambuf_iterator<char>());
  EXPECT_EQ(sha256Hex(bytes),
            u.db.queryRow("SELECT `pdf_sha256` FROM `documents` WHERE `id` = ?", {entwurf}).get<std::string>(0));
}

// On a full disk only an administrator who reaches every business signs in
// without his session row: one restricted to a business is told, like any
// user, that the disk is full; once the places of such sessions are taken,
// the administrator is told that, not that only an administrator may.
void ohneZeileNurUnbeschraenkt(VollWelt& u, const std::function<void(bool)>& voll) {
  const int64_t filiale = u.benutzer("filiale", R"({"*":true})");
  betriebe::SetUserBetriebIDs(u.db, filiale, {u.a});
  u.auth->OhneZeileHoechstens = 1;
  testbasis::Browser f(u), erster(u), zweiter(u);
  for (auto* b : {&f, &erster, &zweiter}) b->get("/login");
  voll(true);
  Antwort a = f.postForm("/login", "username=filiale&password=filiale-Passwort1");
  Antwort e = erster.postForm("/login", "username=chef&password=chef-Passwort1");
  Antwort z = zweiter.postForm("/login", "username=chef&password=chef-Passwort1");
  voll(false);
  EXPECT_EQ(a.status, 507);
  EXPECT_NE(a.body.find(auth::ErrSpeicherVoll.what()), std::string::npos) << a.body.substr(0, 2000);
  EXPECT_EQ(f.get("/dashboard").status, 303);
  EXPECT_EQ(e.status, 303) << e.body.substr(0, 2000);
  EXPECT_EQ(z.status, 507);
  EXPECT_NE(z.body.find(auth::ErrSpeicherVollGrenze.what()), std::string::npos) << z.body.substr(0, 2000);
  EXPECT_EQ(z.body.find("kann sich nur ein Administrator"), std::string::npos);
}

TEST(SpeicherVoll, OhneSitzungszeileNurUnbeschraenkteAdministratoren) {
  testutil::vollplatte::einrichten();
  VollWelt u(nullptr);
  ohneZeileNurUnbeschraenkt(u, [](bool v) { testutil::vollplatte::setzen(v); });
}

TEST(SpeicherVoll, MeldungEingabeBleibtDanachGehtEs) {
  testutil::vollplatte::einrichten();
  VollWelt u(nullptr);
  vollePlatte(u, [](bool v) { testutil::vollplatte::setzen(v); });
}

// A password is never written into the page that keeps the input: its
// field comes back empty, to be typed again, beside the other values.
TEST(SpeicherVoll, KennwortWirdNichtAufbewahrt) {
  testutil::vollplatte::einrichten();
  VollWelt u(nullptr);
  testutil::vollplatte::setzen(true);
  Antwort a = u.chef.postForm("/profile", "display_name=Chefin+Voll&email=chef%40laden.example"
                                          "&current_password=Alt-Geheim-123&new_password=");
  testutil::vollplatte::setzen(false);
  EXPECT_EQ(a.status, 507) << a.body;
  EXPECT_NE(a.body.find("name=\"display_name\" value=\"Chefin Voll\""), std::string::npos) << a.body;
  EXPECT_EQ(a.body.find("Geheim"), std::string::npos) << a.body;
  for (const char* feld : {"current_password", "new_password"})
    EXPECT_NE(a.body.find(std::string("type=\"password\" autocomplete=\"off\" name=\"") + feld + "\""),
              std::string::npos)
        << feld << "\n" << a.body;
  EXPECT_NE(a.body.find("Kennwörter und Zugangsschlüssel werden nicht aufbewahrt"), std::string::npos);
}

TEST(SpeicherVoll, MeldungEingabeBleibtDanachGehtEsMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  VollWelt u(&srv);
  vollePlatte(u, [&](bool v) {
    testutil::vollplatte::mariadbSetzen(u.db, {"documents", "audit_log", "user_sessions"}, v, "t_voll_");
  });
}

TEST(SpeicherVoll, OhneSitzungszeileNurUnbeschraenkteAdministratorenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  VollWelt u(&srv);
  ohneZeileNurUnbeschraenkt(u, [&](bool v) {
    testutil::vollplatte::mariadbSetzen(u.db, {"audit_log", "user_sessions", "users"}, v, "t_ohne_zeile_");
  });
}

}  // namespace
}  // namespace kh::web
