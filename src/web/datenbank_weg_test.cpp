// While the database server cannot be reached, every page says so (503,
// nothing was saved) instead of an internal error, a post comes back with
// what was typed in a form that sends it again, and once the server is back
// the same pages work without a restart.
#include <gtest/gtest.h>

#include "common/error.h"
#include "web/ausfall_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::Browser;

TEST(DatenbankWeg, SeitenSagenEsUndGehenDanachWieder) {
  KH_REQUIRE_MARIADB(server);
  testbasis::Ausfallschalter schalter({testbasis::Ausfallart::VerbindungWeg, true, "MariaDBVerbindungWeg"});
  const auto ziel = schalter.vorbereiten(&server);
  testbasis::Umgebung u;
  u.aufMariaDB(*ziel, "kh_dbweg");
  u.benutzer("chef", R"({"*":true})");
  Browser b(u);
  ASSERT_EQ(b.anmelden("chef").status, 303);
  ASSERT_EQ(b.get("/dashboard").status, 200);

  schalter.an();
  for (const char* seite : {"/dashboard", "/betriebe/customers"}) {
    SCOPED_TRACE(seite);
    Antwort a = b.get(seite);
    EXPECT_EQ(a.status, 503) << a.body.substr(0, 800);
    EXPECT_TRUE(enthaelt(a.body, kDatenbankWegText)) << a.body.substr(0, 800);
    EXPECT_FALSE(enthaelt(a.body, "Interner Fehler"));
    EXPECT_TRUE(enthaelt(a.body, "Erneut versuchen"));
  }
  Antwort post = b.postForm("/betriebe/customers/new", "name=M%C3%BCller+%26+S%C3%B6hne&email=info%40mueller.example");
  EXPECT_EQ(post.status, 503) << post.body.substr(0, 800);
  EXPECT_TRUE(enthaelt(post.body, "name=\"name\" value=\"Müller &amp; Söhne\"")) << post.body;
  EXPECT_TRUE(enthaelt(post.body, "Erneut senden</button>"));
  // a page script gets the words alone
  Antwort skript = b.anfrage("GET", "/dashboard", "", {{"X-Requested-With", "XMLHttpRequest"}});
  EXPECT_EQ(skript.status, 503);
  EXPECT_TRUE(enthaelt(skript.body, kDatenbankWegText));

  schalter.aus();
  EXPECT_EQ(b.get("/dashboard").status, 200);
}

}  // namespace
}  // namespace kh::web
