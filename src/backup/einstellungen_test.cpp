/*
 * Drives the settings transfer as a round trip: a database is filled, written out as XML, parsed
 * into an import structure and applied to the same or another database, after which rows, reported
 * counts and error texts are compared. The parameterised tests run once per engine, each on fresh
 * installations built by a small fixture struct. Tests of refused files take a text snapshot of
 * the written tables before and after, so that a partly applied file shows as a difference. The
 * later tests kill a process during an import and run two imports at once, to check that a file is
 * applied whole or not at all.
 */
#include "backup/einstellungen.h"
#include "backup/profil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/json.hpp>
#include <cstdio>
#include <random>
#include <regex>
#include <thread>

#include "common/strings.h"
#include "finance/accounts.h"
#include "finance/bankimport/bankkonten.h"
#include "finance/provider/provider_secrets.h"
#include "pruefung/pruefung.h"
#include "pruefung/vorlage.h"
#include "schema/archive.h"
#include "schema/regel_testbasis.h"
#include "settings/settings.h"
#include "testutil/datenbank.h"
#include "testutil/kind.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::backup;

namespace {

// Credentials are stored, exported, imported and read back with this one key. A test that wrote an
// entry under another key and then ran the export or import with this one would no longer exercise
// the merge and text rules it is about.
const std::string kTransferSchluessel = "3f1a9c4e7b2d8f6a0c5e9b1d4f7a2c8e6b0d3f9a1c7e5b2d8f4a6c0e9b3d7f15";

// A fresh installation on one engine.
struct Basis {
  // Just one of the two scratch owners is set, depending on the engine; the other stays null.
  // Members are destroyed in reverse order, so `db` goes first and the owner of the directory or
  // scratch database after it. Keep `db` declared last.
  std::unique_ptr<testutil::SQLiteScratch> lite;
  std::unique_ptr<testutil::MariaScratch> maria;
  db::DB db;
  // Any name but "sqlite" leads to the MariaDB branch, which dereferences the optional server
  // without a check. A caller must therefore have made sure that a server is there, as SetUp of
  // the fixture below does for the parameterised tests.
  explicit Basis(const std::string& engine) {
    if (engine == "sqlite") {
      lite = std::make_unique<testutil::SQLiteScratch>("e.db");
      // The installed template is copied onto the scratch path first and the file opened
      // afterwards, so the handle sees the finished schema and seeds. The new handle replaces the
      // scratch object's own one as well, which leaves both pointing at the same copy.
      db::DB::backupSQLite(pruefung::installierteVorlage().string(), lite->dir.file("e.db"));
      lite->db = db::OpenSQLiteScratch(lite->dir.file("e.db"));
      db = lite->db;
    } else {
      auto srv = testutil::mariadbServer();
      maria = std::make_unique<testutil::MariaScratch>(*srv, "einst", testutil::kUtf8mb4Unicode);
      // There is no file to copy on this engine, so the installation itself runs in the empty
      // scratch database. The two branches must end in the same state, since the tests expect the
      // same defaults and counts from both.
      pruefung::Install(maria->db);
      db = maria->db;
    }
  }
};

bool mariaDa() { return testutil::mariadbServer().has_value(); }

// The caller of the export decides which settings travel: the list of changed ones is collected
// here and handed over. The version is a fixed text, so it cannot vary between runs.
std::string xmlExport(const db::DB& db) {
  return BuildFullSettingsExportXML(db, db.dialect(), kTransferSchluessel, CollectChangedSettings(db, db.dialect()), "9.9.9");
}

// The file without its time stamp and version.
std::string ohneStempel(const std::string& x) {
  // Each pattern begins with the space before the attribute, so nothing is left behind: `
  // count="3" exported_at="..."` becomes ` count="3"`. Without this two exports of equal data
  // would differ by the moment they were made.
  return std::regex_replace(x, std::regex(" exported_at=\"[^\"]*\"| version=\"[^\"]*\"| updated_at=\"[^\"]*\""), "");
}

int64_t zahl(const db::DB& db, const std::string& sql) { return testutil::zahl(db, sql); }

// Checks well-formedness only, as no schema or DTD validation is asked for. The tool must be on
// the PATH: if it is missing the shell returns a non-zero status too, and the test fails just as
// for a malformed file. The start of the XML is printed to tell the two apart.
void xmllintPrueft(const std::string& xml) {
  testutil::TempDir d;
  testutil::writeFile(d.file("x.xml"), xml);
  const std::string cmd = "xmllint --noout --nonet " + d.file("x.xml") + " 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << xml.substr(0, 400);
}

// Some master configuration: three businesses with default accounts, bank
// accounts (one of PayPal), accounts of both charts and outside them, mail
// texts, POP3 accounts, payment methods, rules, changed settings.
void befuellen(const db::DB& db, int regeln = 20) {
  // Both charts are loaded into the one table, so numbers used further down, such as 8400 and
  // 4930, can be looked up. An ASSERT in this helper leaves only the helper: the calling test
  // carries on with a half-filled database, so look at the first failure reported, not at the
  // later ones.
  for (const char* chart : {"skr03", "skr04"}) {
    auto fehler = pruefung::Run(db, schema::KontenrahmenSQL(db.dialect(), chart));
    ASSERT_TRUE(fehler.empty()) << fehler.front();
  }
  // The numbers sit on the edges of the person account range: 10000 and 99999 are its first and
  // last and must stay out of the export, 9999 and 100000 lie just outside and must be in it. X1
  // is no number at all and travels as well.
  db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES "
          "('9999', 'Neun', 'asset'), ('100000', 'Groß', 'asset'), ('10000', 'Debitor', 'asset'), "
          "('99999', 'Kreditor', 'liability'), ('X1', 'Ohne Ziffer', 'expense')");
  db.exec("INSERT INTO `cost_centers` (`number`, `name`) VALUES ('KS1', 'Werkstatt')");
  // The first IBAN is stored with spaces on purpose: the export has to give it back as stored, and
  // a target that holds it without spaces still has to be matched. The PayPal account is the one
  // that does not travel, which is why later tests count two bank accounts out of three.
  db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `account_type`, `bic`) VALUES "
          "('Hausbank', 'DE02 1203 0000 0000 2020 51', 'Muster GmbH', 'bank', 'BYLADEM1001'), "
          "('PayPal', 'PAYPAL1', 'Muster GmbH', 'paypal', NULL), ('Spar', 'DE89370400440532013000', 'Muster', 'bank', NULL)");
  // Each with its ledger account and one of them the default, as the bank
  // account form leaves them.
  db.transaction([&](db::Tx& tx) {
    // The rows above were inserted by plain SQL, past the repository, so both steps are made up
    // for here in one transaction. The query leaves the PayPal account out; it keeps no ledger
    // account.
    finance::BankAccountRepository konten(db);
    for (const auto& r : tx.query("SELECT `id` FROM `bank_accounts` WHERE `account_type` = 'bank' ORDER BY `id`"))
      konten.EnsureChartAccountTx(tx, r.get<int64_t>(0), "");
    konten.NormalizeDefaultsTx(tx, 0);
  });
  for (int i = 1; i <= 3; ++i) {
    const std::string s = std::to_string(i);
    // The texts are picked for the escaping: the footer has a line feed, an ampersand and angle
    // brackets, the PDF footer a carriage return with line feed. Business 3 gets an empty number
    // prefix where the others have R1 and R2. The references are looked up by name or number; a
    // lookup that found nothing would store NULL and make the export checks on these attributes
    // fail.
    db.exec("INSERT INTO `betriebe` (`slug`, `name`, `invoice_prefix`, `invoice_footer`, `default_skonto_pct`, "
            "`pdf_footer_left`, `main_db_bank_account_id`, `main_db_revenue_account_id`, `main_db_cost_center_id`, "
            "`pdf_letterhead_pdf_path`) VALUES (?, ?, ?, ?, 2.5, ?, (SELECT `id` FROM `bank_accounts` WHERE "
            "`name` = 'Hausbank'), (SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '8400'), "
            "(SELECT `id` FROM `cost_centers` WHERE `number` = 'KS1'), ?)",
            {"betrieb-" + s, "Betrieb " + s, i == 3 ? std::string() : "R" + s, "Zeile 1\nZeile 2 & <mehr>", "Fuß\r\nlinks",
             "uploads/briefpapier/2026/01/b" + s + ".pdf"});
    db.exec("INSERT INTO `pop3_accounts` (`betrieb_id`, `name`, `host`, `username`) VALUES ((SELECT `id` FROM "
            "`betriebe` WHERE `slug` = ?), 'Eingang', 'pop.example.test', 'rech')",
            {"betrieb-" + s});
    db.exec("INSERT INTO `betrieb_payment_methods` (`betrieb_id`, `method_key`, `label`, `sort_order`) VALUES "
            "((SELECT `id` FROM `betriebe` WHERE `slug` = ?), 'bank_transfer', 'Überweisung', 1)",
            {"betrieb-" + s});
  }
  db.exec("INSERT INTO `pdf_templates` (`template_key`, `name`, `subject`, `body`) VALUES "
          "('rechnung_mail', 'Rechnung', 'Ihre Rechnung {{nummer}}', 'Hallo,\r\nanbei \"die\" Rechnung.')");
  // One transaction around all the rules, so that runs with 200 or 300 of them commit once. Even
  // indexes are debit and odd ones credit, and all belong to betrieb-1. The concurrency test
  // rewrites the label prefix "Regel " in the XML, so a change of that text has to be made there
  // too.
  auto tx = db.begin();
  for (int i = 0; i < regeln; ++i)
    tx.exec("INSERT INTO `bank_import_rules` (`label`, `match_name`, `direction`, `betrieb_id`, `debit_account_id`, "
            "`vat_rate`) VALUES (?, ?, ?, (SELECT `id` FROM `betriebe` WHERE `slug` = 'betrieb-1'), (SELECT `id` "
            "FROM `chart_of_accounts` WHERE `account_number` = '4930'), 19)",
            {"Regel " + std::to_string(i), "Lieferant " + std::to_string(i), i % 2 ? "credit" : "debit"});
  tx.commit();
  // A mixture of keys that travel and keys that must not. The company name and the signature are
  // exported; the cron token, the backup identifier and the scheduler state stay behind, and the
  // two mail keys appear only in the mail server element. The signature is stored without a
  // category to show what the export writes then.
  settings::SetWithCategory(db, "org_name", "Muster GmbH", "organization");
  settings::SetWithCategory(db, "email_signature", "Zeile A\r\nZeile B", "");
  settings::SetWithCategory(db, "cron_token", "geheim", "system");
  settings::SetWithCategory(db, "backup_kennung_0123456789abcdef0123456789abcdef01234567", "x", "backup");
  settings::SetWithCategory(db, "scheduler_last_run_backup", "2026-01-01 00:00:00", "system");
  settings::SetWithCategory(db, "mail_host", "smtp.example.test", "mail");
  settings::SetWithCategory(db, "mail_username", "versand", "mail");
}

// The parameter is the engine's name, passed on unchanged to Basis. Tests that need one fixed
// engine or both at once do not use this fixture.
class Einstellungen : public ::testing::TestWithParam<std::string> {
 protected:
  // Without a server the MariaDB run is skipped on a developer's machine but fails in CI, so a
  // misconfigured pipeline cannot pass by testing SQLite alone. Either way the test body does not
  // run, which keeps Basis from dereferencing an empty optional.
  void SetUp() override {
    if (GetParam() == "mariadb" && !mariaDa()) {
      if (std::getenv("CI")) FAIL() << "KH_TEST_MARIADB is not set in CI";
      GTEST_SKIP() << "no MariaDB test server (KH_TEST_MARIADB)";
    }
  }
};

}  // namespace

// --- defaults ------------------------------------------------------------------

TEST(EinstellungenStandard, SkriptWirdGelesen) {
  // Seven value tuples give four keys. `p` is dropped because its value is an SQL expression and
  // not a literal. `a` is first "it's", is then replaced by the later plain INSERT with "neu", and
  // keeps that against the last INSERT IGNORE, which only adds keys not seen yet, here `m`.
  auto m = defaultsAusSkript(
      "INSERT OR IGNORE INTO `settings` (`key`, `value`, `category`) VALUES ('x', 'y', 'z');\n"
      "INSERT INTO `settings` (`key`, `value`, `category`) VALUES\n('a', 'it\\'s', 'g'),\n"
      "('p', 'BU-' || STRFTIME('%Y','now') || '-', 'finance'),\n('b','c\\\\d',  'h'), ('a', 'neu', 'g');\n"
      "INSERT IGNORE INTO `settings` (`key`, `value`, `category`) VALUES ('a', 'marke', 'system'), ('m', '', 'system');");
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m["a"].Value, "neu");
  // Two levels of escaping are at work: the C++ literal puts two backslashes into the script, and
  // the reader turns these into the single one expected here.
  EXPECT_EQ(m["b"].Value, "c\\d");
  EXPECT_EQ(m["b"].Category, "h");
  // The markers of a fresh installation's conversions are what it holds
  // too; they never replace a seed.
  EXPECT_EQ(m["x"].Value, "y");
  EXPECT_EQ(m["m"].Category, "system");
  EXPECT_TRUE(defaultsAusSkript("CREATE TABLE x (a INT);").empty());
  // The install scripts of both engines go through the same reader. The booking prefix has to come
  // out with its {JAHR} placeholder on both, not with a year worked out by the database, or an
  // untouched installation would seem to have changed it.
  for (const char* d : {"sqlite", "mariadb"}) {
    auto echt = DefaultSettingsMap(d);
    EXPECT_GT(echt.size(), 20u) << d;
    EXPECT_EQ(echt["booking_number_prefix"].Value, "BU-{JAHR}-") << d;
    EXPECT_EQ(echt.count("buchungspraefix_jahr"), 1u) << d;
  }
  EXPECT_NE(testutil::fehlerText([] { DefaultSettingsMap("oracle"); }).find("Basisschema konnte nicht geladen werden: "),
            std::string::npos);
}

TEST(EinstellungenStandard, PersonenkontenUndSchalter) {
  // As these cases show, a number from 10000 to 99999 counts as a person account and is left out,
  // while 9999, 100000 and the six-digit 123456 stay. Spaces around the number are ignored, so "
  // 70000 " is treated like 70000, and a number with a letter in it is never a person account.
  struct Fall {
    const char* nr;
    bool drin;
  } faelle[] = {{"1200", true}, {"8400", true}, {"123456", true}, {"X1", true}, {"9999", true}, {"100000", true},
                {"10000", false}, {"69999", false}, {"70000", false}, {" 70000 ", false}, {"99999", false}};
  for (const auto& f : faelle) EXPECT_EQ(nonPersonChartAccount(f.nr), f.drin) << f.nr;
  // Surrounding spaces and upper case do not matter, but only the known words count as on. The
  // German "ja" gives 0 like the empty text, so an unknown word switches off and raises no error.
  for (const char* s : {"1", " on", "YES", "true"}) EXPECT_EQ(boolishInt(s), 1) << s;
  for (const char* s : {"0", "false", "ja", ""}) EXPECT_EQ(boolishInt(s), 0) << s;
  // The empty path is allowed, since it means that there is no letterhead. Refused are absolute
  // paths, a drive letter, and `..` or `.` as a path segment, even below uploads/.
  for (const char* p : {"", "uploads/briefpapier/2026/01/a.pdf", "briefpapier/a.pdf"}) EXPECT_TRUE(briefpapierPfadErlaubt(p)) << p;
  for (const char* p : {"../../etc/passwd", "/etc/passwd", "uploads/../../x", "C:\\x.pdf", "uploads/a/./b"})
    EXPECT_FALSE(briefpapierPfadErlaubt(p)) << p;
}

// --- export --------------------------------------------------------------------

TEST_P(Einstellungen, FrischeInstallation) {
  Basis b(GetParam());
  const std::string x = xmlExport(b.db);
  EXPECT_TRUE(startsWith(x, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kontorbuchhaus-settings-export count=\""));
  EXPECT_TRUE(endsWith(x, "</kontorbuchhaus-settings-export>"));
  // a fresh installation holds what its install script gives, the seeds
  // and the markers of the conversions it counts as done: nothing is a
  // change of its own (the booking number prefix with its placeholder is a
  // default like the others)
  const auto defaults = DefaultSettingsMap(b.db.dialect());
  for (const auto& r : b.db.query("SELECT `key` FROM `settings`"))
    EXPECT_EQ(defaults.count(r.get<std::string>(0)), 1u) << r.get<std::string>(0);
  EXPECT_NE(x.find("count=\"0\" exported_at="), std::string::npos) << x.substr(0, 200);
  EXPECT_EQ(x.find("key=\"booking_number_prefix\""), std::string::npos);
  // Sections without rows are still written, with a count of 0. The first four close at once, the
  // next four carry a note attribute as well; the two loops keep these forms apart, so a section
  // that gains or loses its note has to change loops.
  for (const char* s : {"bank-accounts", "chart-of-accounts", "pdf-templates", "betrieb-payment-methods"})
    EXPECT_NE(x.find(std::string("<") + s + " count=\"0\"></" + s + ">"), std::string::npos) << s;
  for (const char* s : {"pop3-accounts", "betriebe", "bank-import-rules", "betriebe-pdf-layout"})
    EXPECT_NE(x.find(std::string("<") + s + " count=\"0\" note="), std::string::npos) << s;
  EXPECT_NE(x.find("<backup-destinations note=\""), std::string::npos);
  // With no mail settings stored the element still appears and shows the defaults: switched off,
  // TLS, port 587.
  EXPECT_NE(x.find("<mail-server enabled=\"0\" encryption=\"tls\""), std::string::npos);
  EXPECT_NE(x.find("port=\"587\""), std::string::npos);
  xmllintPrueft(x);
  auto counts = SettingsExtraCounts(b.db, kTransferSchluessel);
  EXPECT_EQ(counts.size(), 5u);
  EXPECT_EQ(counts["backup_destinations"], 0);
}

TEST_P(Einstellungen, ExportFaelle) {
  Basis b(GetParam());
  befuellen(b.db);
  auto defaults = DefaultSettingsMap(b.db.dialect());
  // equal value, other category: exported
  const auto& org = defaults.at("org_legal_form");
  // Only the category is changed and the value stays the default. The setting must be exported all
  // the same, so the comparison with the defaults has to look at both.
  b.db.exec("UPDATE `settings` SET `category` = 'anders' WHERE `key` = 'org_legal_form'");
  // The entry mixes value kinds to check their text forms in the `ftps` element below: the integer
  // 21 becomes "21", true becomes "1" and 2.5 stays "2.5". Path and username are not set and come
  // out as empty attributes.
  finance::StoreCredential(b.db, kTransferSchluessel, "backup_ftps",
                           boost::json::object{{"host", "ftp.example.test"}, {"port", 21}, {"ssl", true},
                                               {"password", "geheim"}, {"keep_count", 2.5}});
  // one profile set up, one named only, the others neither: two travel, without their secrets
  ProfileInput pr;
  pr.Name = "Büro-NAS";
  pr.Type = "ftps";
  pr.Content = "database";
  pr.KeepCount = 7;
  pr.FTPHost = "nas.example.test";
  pr.FTPPort = 2121;
  pr.FTPPath = "/sicherung";
  pr.FTPSSL = true;
  pr.FTPUsername = "buero";
  pr.FTPPassword = "ftpgeheim";
  pr.EncryptPassword = "archivgeheim";
  SaveProfile(b.db, kTransferSchluessel, 2, pr);
  ProfileInput nurName;
  nurName.Name = "Später";
  SaveProfile(b.db, kTransferSchluessel, 4, nurName);
  // The token is read back from the stored profile, as it is not part of the input above, so that
  // its absence from the file can be checked.
  const std::string token = LoadProfile(b.db, kTransferSchluessel, 2).CronToken;
  const std::string x = xmlExport(b.db);
  // The expected texts run over several attributes and so depend on their order, which is by name:
  // content, enabled, host, keep_count and later name, path, port, slot, ssl. A new attribute that
  // sorts in between breaks these checks although the export is still right.
  EXPECT_NE(x.find("<profile content=\"database\" enabled=\"0\" host=\"nas.example.test\" keep_count=\"7\""),
            std::string::npos);
  EXPECT_NE(x.find("name=\"Büro-NAS\" path=\"/sicherung\" port=\"2121\" slot=\"2\" ssl=\"1\""), std::string::npos);
  EXPECT_NE(x.find("slot=\"4\""), std::string::npos);
  for (const char* s : {"slot=\"1\"", "slot=\"3\"", "slot=\"5\"", "ftpgeheim", "archivgeheim"})
    EXPECT_EQ(x.find(s), std::string::npos) << s;
  // A search for an empty text succeeds at position 0, so without the guard a profile with no
  // token would fail here.
  if (!token.empty()) EXPECT_EQ(x.find(token), std::string::npos);
  // If there were no profile element, find would return npos, the largest value, and the
  // comparison would fail. A missing `ftps` element would pass here, but the check of its full
  // text further down catches that.
  EXPECT_LT(x.find("<profile "), x.find("<ftps "));
  EXPECT_NE(x.find("<setting category=\"anders\" key=\"org_legal_form\""), std::string::npos);
  EXPECT_NE(x.find(">" + org.Value + "</setting>"), std::string::npos);
  // Stored with an empty category, exported as "general".
  EXPECT_NE(x.find("<setting category=\"general\" key=\"email_signature\""), std::string::npos);
  // XML parsers turn a raw carriage return with line feed into a line feed alone, so the carriage
  // return has to be written as a character reference to survive. The line feed itself may stand
  // as it is in element text.
  EXPECT_NE(x.find(">Zeile A&#xD;\nZeile B</setting>"), std::string::npos);
  // The closing quote is left out of the search on purpose, so that the entries ending in an
  // underscore match every key that starts with them.
  for (const char* nie : {"cron_token", "backup_kennung_", "scheduler_last_", "mail_host", "mail_username"})
    EXPECT_EQ(x.find(std::string("key=\"") + nie), std::string::npos) << nie;
  // In an attribute even the line feed needs a reference, because a parser replaces a raw one by a
  // space. This is stricter than in the element text of the signature above.
  EXPECT_NE(x.find("invoice_footer=\"Zeile 1&#xA;Zeile 2 &amp; &lt;mehr&gt;\""), std::string::npos);
  EXPECT_NE(x.find("<pdf_footer_left>Fuß&#xD;\nlinks</pdf_footer_left>"), std::string::npos);
  EXPECT_NE(x.find("<bank-accounts count=\"2\">"), std::string::npos);
  EXPECT_EQ(x.find("PAYPAL1"), std::string::npos);
  for (const char* drin : {"\"9999\"", "\"100000\"", "\"X1\""}) EXPECT_NE(x.find(std::string("account_number=") + drin), std::string::npos) << drin;
  for (const char* raus : {"\"10000\"", "\"99999\""}) EXPECT_EQ(x.find(std::string("account_number=") + raus), std::string::npos) << raus;
  EXPECT_NE(x.find("<ftps host=\"ftp.example.test\" keep_count=\"2.5\" path=\"\" port=\"21\" ssl=\"1\" username=\"\"></ftps>"),
            std::string::npos);
  // This one search covers several values at once: the cron token and the FTPS password are this
  // very word, and both passwords of the profile contain it.
  EXPECT_EQ(x.find("geheim"), std::string::npos);
  EXPECT_NE(x.find("main_db_bank_account_iban=\"DE02 1203 0000 0000 2020 51\""), std::string::npos);
  EXPECT_NE(x.find("main_db_revenue_account_number=\"8400\""), std::string::npos);
  EXPECT_NE(x.find("main_db_cost_center_number=\"KS1\""), std::string::npos);
  EXPECT_NE(x.find("default_skonto_pct=\"2.5\""), std::string::npos);
  EXPECT_NE(x.find("<mail-server enabled=\"0\" encryption=\"tls\" from_email=\"\" from_name=\"\" host=\"smtp.example.test\""),
            std::string::npos);
  xmllintPrueft(x);
  auto counts = SettingsExtraCounts(b.db, kTransferSchluessel);
  EXPECT_EQ(counts["betriebe"], 3);
  EXPECT_EQ(counts["pop3_accounts"], 3);
  EXPECT_EQ(counts["backup_destinations"], 1);
  EXPECT_EQ(counts["pdf_templates"], zahl(b.db, "SELECT COUNT(*) FROM `pdf_templates`"));
}

// The export does without the table of bank rules: its section is written empty with a note and
// the other sections are complete. It does not do without `bank_accounts`: there the whole export
// fails, so that no file is made that silently lacks them.
TEST(EinstellungenExport, FehlenderAbschnittBleibtLeer) {
  Basis b("sqlite");
  befuellen(b.db);
  b.db.exec("ALTER TABLE `bank_import_rules` RENAME TO `alt_regeln`");
  const std::string x = xmlExport(b.db);
  EXPECT_NE(x.find("<bank-import-rules count=\"0\" note="), std::string::npos);
  EXPECT_NE(x.find("<betriebe count=\"3\""), std::string::npos);
  b.db.exec("ALTER TABLE `bank_accounts` RENAME TO `alt_bank`");
  EXPECT_FALSE(testutil::fehlerText([&] { xmlExport(b.db); }).empty());
}

// --- import --------------------------------------------------------------------

TEST_P(Einstellungen, ZweimalDieselbeDateiLegtNichtsNeuAn) {
  Basis quelle(GetParam());
  befuellen(quelle.db);
  const std::string x = xmlExport(quelle.db);
  Basis ziel(GetParam());
  // The counts in the result are rows handled, with the `New` count beside them for rows created.
  // On the second run BetriebeNew is therefore 0 while Betriebe stays 3. Two of the source's three
  // bank accounts arrive, since the PayPal one is not in the file.
  auto n1 = ApplyFullSettingsImport(ziel.db, ziel.db.dialect(), kTransferSchluessel, ParseFullSettingsImportXML(x));
  EXPECT_EQ(n1.Betriebe, 3);
  EXPECT_EQ(n1.BetriebeNew, 3);
  EXPECT_EQ(n1.POP3Accounts, 3);
  EXPECT_EQ(n1.Rules, 20);
  EXPECT_EQ(n1.BankAccounts, 2);
  const char* tabellen[] = {"bank_accounts", "chart_of_accounts", "pdf_templates", "betriebe", "pop3_accounts",
                            "betrieb_payment_methods", "bank_import_rules", "settings"};
  // Taken after the first import, not before it, because the question is whether the second one
  // adds rows. Only the numbers of rows are compared here, so an update in place is allowed.
  std::map<std::string, int64_t> vorher;
  for (const char* t : tabellen) vorher[t] = testutil::zeilen(ziel.db, t);
  auto n2 = ApplyFullSettingsImport(ziel.db, ziel.db.dialect(), kTransferSchluessel, ParseFullSettingsImportXML(x));
  EXPECT_EQ(n2.BetriebeNew, 0);
  EXPECT_EQ(n2.Betriebe, 3);
  for (const char* t : tabellen) EXPECT_EQ(testutil::zeilen(ziel.db, t), vorher[t]) << t;
  // references resolved to the target's ids
  EXPECT_EQ(zahl(ziel.db, "SELECT COUNT(*) FROM `betriebe` b JOIN `chart_of_accounts` c ON c.`id` = "
                          "b.`main_db_revenue_account_id` WHERE c.`account_number` = '8400'"),
            3);
  // The fallback "-" tells a key that is absent from one stored with an empty value.
  EXPECT_EQ(settings::Get(ziel.db, "mail_host", "-"), "-");
  EXPECT_EQ(settings::Get(ziel.db, "cron_token", "-"), "-");
}

TEST_P(Einstellungen, ImportFaelle) {
  Basis b(GetParam());
  // Stored without spaces while the file writes the same IBAN in groups of four. The import has to
  // see them as one account and rename it; a second row would mean that it compared the raw texts.
  b.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`) VALUES ('Alt', 'DE02120300000000202051', 'X')");
  b.db.exec("INSERT INTO `betriebe` (`slug`, `name`, `invoice_prefix`) VALUES ('da', 'Da', 'R')");
  // The target's own entry has a port and a password that the file does not mention. Both must
  // survive the import of a new host, the port still as an integer.
  finance::StoreCredential(b.db, kTransferSchluessel, "backup_ftps",
                           boost::json::object{{"host", "alt.example.test"}, {"port", 990}, {"password", "bleibt"}});
  // Most sections pair an entry that is accepted with one that is not, so that a single run shows
  // both results. The businesses named "fehlt" do not exist in the target, and the slug "da" is
  // the one that does.
  const std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kontorbuchhaus-settings-export count=\"2\">"
      "<setting key=\"email_signature\" category=\"x\">a&#xD;\nb</setting>"
      "<setting key=\" org_name \" category=\"x\">Fremd</setting>"
      "<setting key=\"outbound_internal_hosts\" category=\"security\">1</setting><setting key=\"cron_token\" category=\"x\">t</setting>"
      "<setting key=\"   \" category=\"x\">t</setting><setting key=\"mail_host\">boese.example.test</setting>"
      "<setting key=\"mail_username\">fremd</setting><setting key=\"scheduler_last_run_x\">1</setting>"
      "<bank-accounts><bank-account name=\"Neu benannt\" iban=\"DE02 1203 0000 0000 2020 51\" account_holder=\"Y\"/>"
      "</bank-accounts><chart-of-accounts><account account_number=\"12345\" name=\"D\" account_type=\"asset\"/>"
      "</chart-of-accounts><betriebe><betrieb slug=\"ohne-name\" invoice_prefix=\"Q\"/></betriebe>"
      "<bank-import-rules><rule match_name=\"Tankstelle\" direction=\"credit\" auto_book=\"0\" is_active=\"yes\" "
      "betrieb_slug=\"fehlt\"/></bank-import-rules>"
      "<pop3-accounts><pop3-account name=\"P\" betrieb_slug=\"fehlt\"/><pop3-account name=\"P\" betrieb_slug=\"da\" "
      "host=\"h\" port=\"995\" encryption=\"ssl\" username=\"u\" is_active=\"1\"/></pop3-accounts>"
      "<betriebe-pdf-layout><betrieb slug=\"fehlt\"/><betrieb slug=\"da\" pdf_letterhead_pdf_path=\"../../etc/passwd\" "
      "pdf_letterhead_followup_pdf_path=\"uploads/briefpapier/f.pdf\"><pdf_footer_left>links</pdf_footer_left>"
      "</betrieb></betriebe-pdf-layout>"
      "<backup-destinations><ftps host=\"neu.example.test\"/></backup-destinations></kontorbuchhaus-settings-export>";
  auto imp = ParseFullSettingsImportXML(x);
  // The account 12345 lies in the person account range and is dropped while parsing, before the
  // import is applied.
  EXPECT_EQ(imp.Accounts.size(), 0u);
  // an empty number prefix of a new business is the empty text, not NULL that the column refuses
  imp.Betriebe.push_back(Zeile{{"slug", "leer"}, {"name", "Leer"}, {"invoice_prefix", ""}, {"legal_name", ""}});
  auto n = ApplyFullSettingsImport(b.db, b.db.dialect(), kTransferSchluessel, imp);
  EXPECT_EQ(n.Settings, 1);
  EXPECT_EQ(settings::Get(b.db, "email_signature", ""), "a\r\nb");
  // a switch that widens access is not taken over; a padded key stands for
  // no other; every key not taken is named with its reason
  EXPECT_EQ(settings::Get(b.db, "outbound_internal_hosts", "-"), "-");
  EXPECT_EQ(settings::Get(b.db, "org_name", ""), "Meine Firma");
  // The list follows the order of the file. Eight settings are in it: one is applied and six are
  // named here; the key made of blanks alone does not appear.
  EXPECT_EQ(n.NichtUebernommen,
            (std::vector<std::string>{
                "\" org_name \" (Schlüssel mit Leerzeichen am Rand)",
                "\"outbound_internal_hosts\" (öffnet Verbindungen ins eigene Netz – nur auf der Einstellungsseite änderbar)",
                "\"cron_token\" (Zugangsschlüssel des Zeitplans bleibt je Installation)",
                "\"mail_host\" (Postausgang wird nicht übernommen (nur zur Dokumentation in der Datei))",
                "\"mail_username\" (Postausgang wird nicht übernommen (nur zur Dokumentation in der Datei))",
                "\"scheduler_last_run_x\" (Stand des Zeitplans dieser Installation)"}));
  // the outgoing-mail account stays the target's own
  EXPECT_EQ(settings::Get(b.db, "mail_host", "-"), "-");
  EXPECT_EQ(settings::Get(b.db, "mail_username", "-"), "-");
  // nor does a file open the way to the server itself
  EXPECT_EQ(settings::Get(b.db, "outbound_internal_hosts", "-"), "-");
  // the category is our own table's, not the file's
  EXPECT_EQ(b.db.queryRow("SELECT `category` FROM `settings` WHERE `key` = 'email_signature'").get<std::string>(0), "email");
  EXPECT_EQ(n.BankAccounts, 1);
  EXPECT_EQ(testutil::zeilen(b.db, "bank_accounts"), 1);
  EXPECT_EQ(b.db.queryRow("SELECT `name` FROM `bank_accounts`").get<std::string>(0), "Neu benannt");
  EXPECT_EQ(n.Betriebe, 2);
  EXPECT_EQ(n.BetriebeNew, 1);
  // These are "da" and "leer". The business without a name in the file has not been created.
  EXPECT_EQ(testutil::zeilen(b.db, "betriebe"), 2);
  // Both texts were empty in the import, but they end differently: the prefix column holds the
  // empty text, while the legal name becomes NULL.
  auto leer = b.db.queryRow("SELECT `invoice_prefix`, `legal_name` FROM `betriebe` WHERE `slug` = 'leer'");
  EXPECT_FALSE(leer.at(0).isNull());
  EXPECT_EQ(leer.get<std::string>(0), "");
  EXPECT_TRUE(leer.at(1).isNull());
  // The switches are stored as numbers, "yes" as 1 and "0" as 0. A rule for an unknown business is
  // kept without one, unlike the POP3 account and the layout further down, which are skipped and
  // counted.
  auto regel = b.db.queryRow("SELECT `direction`, `auto_book`, `is_active`, `betrieb_id` FROM `bank_import_rules`");
  EXPECT_EQ(regel.get<std::string>(0), "credit");
  EXPECT_EQ(regel.get<int64_t>(1), 0);
  EXPECT_EQ(regel.get<int64_t>(2), 1);
  EXPECT_TRUE(regel.at(3).isNull());
  EXPECT_EQ(n.POP3Accounts, 1);
  EXPECT_EQ(n.POP3Skipped, 1);
  EXPECT_EQ(n.PDFLayouts, 1);
  EXPECT_EQ(n.PDFLayoutsSkipped, 1);
  // Only the path is refused, not the layout it came with: the column stays NULL while the second
  // path and the footer text of the same business are saved.
  EXPECT_EQ(n.LetterheadPathsSkipped, 1);
  auto layout = b.db.queryRow("SELECT `pdf_letterhead_pdf_path`, `pdf_letterhead_followup_pdf_path`, "
                              "`pdf_footer_left` FROM `betriebe` WHERE `slug` = 'da'");
  EXPECT_TRUE(layout.at(0).isNull());
  EXPECT_EQ(layout.get<std::string>(1), "uploads/briefpapier/f.pdf");
  EXPECT_EQ(layout.get<std::string>(2), "links");
  EXPECT_EQ(n.BackupDestinations, 1);
  auto ftps = finance::GetCredential(b.db, kTransferSchluessel, "backup_ftps");
  EXPECT_EQ(geheim::Text(ftps, "host"), "neu.example.test");
  EXPECT_EQ(geheim::Text(ftps, "password"), "bleibt");
  EXPECT_EQ(ftps.at("port").as_int64(), 990);
  // the bank account updated here had no ledger account: now it has one
  EXPECT_EQ(zahl(b.db, "SELECT COUNT(*) FROM `bank_accounts` b JOIN `chart_of_accounts` c ON c.`id` = "
                       "b.`chart_account_id`"),
            1);
}

// A bank account the file brings gets a ledger account of its own, and one
// default remains: the file's.
TEST_P(Einstellungen, BankkontenMitSachkontoUndEinemStandard) {
  // Three accounts claim to be the default: the one already here and both from the file. The first
  // of the file wins, so "Zweitbank" takes over from "Hier" and "Drittbank" loses its mark.
  Basis b(GetParam());
  auto fehler = pruefung::Run(b.db, schema::KontenrahmenSQL(b.db.dialect(), "skr03"));
  ASSERT_TRUE(fehler.empty()) << fehler.front();
  b.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `is_default`) VALUES "
            "('Hier', 'DE02120300000000202051', 'X', 1)");
  const std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kontorbuchhaus-settings-export>"
      "<bank-accounts><bank-account name=\"Zweitbank\" iban=\"DE89370400440532013000\" account_holder=\"Y\" "
      "is_default=\"1\" is_active=\"1\"/><bank-account name=\"Drittbank\" iban=\"\" account_holder=\"Z\" "
      "is_default=\"1\" is_active=\"1\"/></bank-accounts></kontorbuchhaus-settings-export>";
  const auto imp = ParseFullSettingsImportXML(x);
  // The preview has to run before the import, as it names the default in force at that time. It
  // writes the IBAN in brackets only where there is one, hence the shorter text for the account
  // without.
  const auto v = VorschauSettingsImport(b.db, imp);
  EXPECT_EQ(v.NeueBankkonten, (std::vector<std::string>{"Zweitbank (DE89370400440532013000) – erhält ein eigenes Sachkonto",
                                                         "Drittbank – erhält ein eigenes Sachkonto"}));
  EXPECT_EQ(v.Standardkonto, "„Zweitbank“ (bisher „Hier“)");
  ApplyFullSettingsImport(b.db, b.db.dialect(), kTransferSchluessel, imp);
  EXPECT_EQ(zahl(b.db, "SELECT COUNT(*) FROM `bank_accounts` WHERE `is_default` = 1"), 1);
  EXPECT_EQ(b.db.queryRow("SELECT `name` FROM `bank_accounts` WHERE `is_default` = 1").get<std::string>(0), "Zweitbank");
  // each new account its own ledger account, none shared
  EXPECT_EQ(zahl(b.db, "SELECT COUNT(DISTINCT b.`chart_account_id`) FROM `bank_accounts` b JOIN `chart_of_accounts` c "
                       "ON c.`id` = b.`chart_account_id` WHERE b.`name` IN ('Zweitbank', 'Drittbank')"),
            2);
}

namespace {
// Every row of the tables the import writes, without time stamps, as text.
std::string stand(const db::DB& db) {
  // Serves to compare whole database states, so rows are sorted by their first column to keep the
  // text stable. Ids are part of it where a table has them: rows that are deleted and written
  // again with new ids count as a change. The `credentials` column is left out too, so a change to
  // its content alone does not show.
  std::string s;
  for (const char* t : {"settings", "bank_accounts", "chart_of_accounts", "pdf_templates", "betriebe", "pop3_accounts",
                        "betrieb_payment_methods", "bank_import_rules", "encrypted_credentials"}) {
    for (const auto& r : db.query(std::string("SELECT * FROM `") + t + "` ORDER BY 1")) {
      s += t;
      for (size_t i = 0; i < r.size(); ++i)
        if (r.columns()[i] != "updated_at" && r.columns()[i] != "created_at" && r.columns()[i] != "credentials")
          s += "|" + r.at(i).asString();
      s += "\n";
    }
  }
  return s;
}
}  // namespace

TEST_P(Einstellungen, SchlechteEingabenAendernNichts) {
  Basis b(GetParam());
  befuellen(b.db, 3);
  // a loopback listener that an external entity might try to reach
  int lausch = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the system picks a free one, and getsockname then fetches it for the URL
  // in the test file. No accept call is needed for a client to connect: the system completes the
  // connection and keeps it in the queue, where the end of the test can find it.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lausch, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(lausch, reinterpret_cast<sockaddr*>(&a), &len);
  ::listen(lausch, 4);
  const std::string port = std::to_string(ntohs(a.sin_port));
  testutil::TempDir d;
  testutil::writeFile(d.file("geheim.txt"), "LOKALES-GEHEIMNIS");

  const std::string kopf = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // A valid beginning without the closing tag, to which each case adds one fault. The setting `k`
  // would be stored if an import saved what it had read before it met the fault.
  const std::string gut = "<kontorbuchhaus-settings-export><setting key=\"k\">v</setting>";
  // The text must start with `meldung` and contain `ursache`. Where no cause is given the empty
  // default is found in any text, so that check has no effect for the case.
  struct Fall {
    std::string name, datei, meldung, ursache = {};
  } faelle[] = {
      {"andere Wurzel", kopf + "<settings><setting key=\"k\">v</setting></settings>",
       "die XML-Datei hat kein gültiges Einstellungs-Exportformat"},
      {"nur POP3", kopf + "<kontorbuchhaus-settings-export><pop3-accounts><pop3-account name=\"a\"/></pop3-accounts>"
                          "</kontorbuchhaus-settings-export>",
       "die XML-Datei enthält keine importierbaren Einstellungen"},
      {"kein Element", kopf, "ungültige XML-Datei: "},
      {"Kodierung", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + gut + "</kontorbuchhaus-settings-export>",
       "ungültige XML-Datei: "},
      {"DTD Datei", kopf + "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + d.file("geheim.txt") + "\">]>" + gut +
                        "<setting key=\"z\">&x;</setting></kontorbuchhaus-settings-export>",
       "ungültige XML-Datei: "},
      {"DTD Netz", kopf + "<!DOCTYPE r SYSTEM \"http://127.0.0.1:" + port + "/x.dtd\">" + gut +
                       "</kontorbuchhaus-settings-export>",
       "ungültige XML-Datei: "},
      // The parser's errors in German, with line and cause.
      {"Entität", kopf + gut + "<setting key=\"z\">&unbekannt;</setting></kontorbuchhaus-settings-export>",
       "ungültige XML-Datei: Zeile 2, Spalte ", "Verweis auf eine nicht deklarierte Entität"},
      {"abgebrochen", kopf + gut + "<setting key=\"z\">offen", "Zeile 2"},
      {"kein UTF-8", kopf + gut + "<setting key=\"z\">\xC3\x28</setting></kontorbuchhaus-settings-export>",
       "ungültige XML-Datei: Zeile 2, Spalte ", "ungültiges Zeichen: die Datei ist kein gültiges UTF-8"},
      {"unbekannte Steuerart",
       kopf + gut + "<betriebe><betrieb slug=\"betrieb-2\" name=\"B\" tax_scheme=\"falsch\"/></betriebe>"
                    "</kontorbuchhaus-settings-export>",
       "<betrieb slug=\"betrieb-2\">, Attribut tax_scheme: „Besteuerung“: «falsch» ist keiner der möglichen Werte"},
      // values the forms refuse: the whole file is refused, the value named
      {"leeres Präfix",
       kopf + gut + "<betriebe><betrieb slug=\"betrieb-2\" name=\"B\" invoice_prefix=\"\"/></betriebe>"
                    "</kontorbuchhaus-settings-export>",
       "Betrieb „betrieb-2“: das Nummern-Präfix invoice_prefix ist leer und würde „R2“ ersetzen."},
      {"leerer Name",
       kopf + gut + "<betriebe><betrieb slug=\"betrieb-2\" name=\" \"/></betriebe></kontorbuchhaus-settings-export>",
       "<betrieb slug=\"betrieb-2\">, Attribut name: „Name“: « » darf nicht leer sein."},
      {"IBAN", kopf + gut + "<bank-accounts><bank-account name=\"Hausbank\" iban=\"DE02120300000000202052\"/>"
                          "</bank-accounts></kontorbuchhaus-settings-export>",
       "<bank-account name=\"Hausbank\">, Attribut iban: „IBAN“: «DE02120300000000202052» ist keine gültige IBAN "
       "(Prüfziffer stimmt nicht)."},
      // one value per kind of rule the forms apply
      {"Auswahl Versteuerung", kopf + gut + "<setting key=\"vat_taxation_type\">irgendwas</setting></kontorbuchhaus-settings-export>",
       "Einstellung \"vat_taxation_type\" (Versteuerung) mit dem Wert „irgendwas“: nicht in der Auswahl (erlaubt: soll, "
       "ist)."},
      {"Auswahl Kontenrahmen", kopf + gut + "<setting key=\"chart_frame\">skr99</setting></kontorbuchhaus-settings-export>",
       "Einstellung \"chart_frame\" (Kontenrahmen) mit dem Wert „skr99“: nicht in der Auswahl"},
      {"E-Mail", kopf + gut + "<setting key=\"org_email\">keine-mail</setting></kontorbuchhaus-settings-export>",
       "Einstellung \"org_email\" (E-Mail) mit dem Wert „keine-mail“: keine gültige E-Mail-Adresse."},
      {"IBAN-Prüfziffer", kopf + gut + "<setting key=\"org_bank_iban\">DE00123</setting></kontorbuchhaus-settings-export>",
       "Einstellung \"org_bank_iban\" (IBAN) mit dem Wert „DE00123“: keine gültige IBAN (Prüfziffer stimmt nicht)."},
      {"Länge", kopf + gut + "<setting key=\"org_zip_code\">" + std::string(300, '1') +
                    "</setting></kontorbuchhaus-settings-export>",
       "Einstellung \"org_zip_code\" (PLZ) mit dem Wert „" + std::string(60, '1') + "…“: höchstens 20 Zeichen."},
      {"Pflichtfeld", kopf + gut + "<setting key=\"org_name\"></setting></kontorbuchhaus-settings-export>",
       "Einstellung \"org_name\" (Firmenname) mit dem Wert „“: darf nicht leer sein."},
      {"Zähler", kopf + gut + "<setting key=\"booking_number_next\">zehn</setting></kontorbuchhaus-settings-export>",
       "Einstellung \"booking_number_next\" (Nächste Nummer Buchungen) mit dem Wert „zehn“: keine ganze Zahl von 1 bis "
       "999999999999. Die Datei wurde nicht importiert."},
  };
  const std::string vorher = stand(b.db);
  // Parsing and applying run inside the same call, so it makes no difference which of them refuses
  // the file. The snapshot is compared after each case and not just at the end, so a failure
  // points to the case that wrote something.
  for (const auto& f : faelle) {
    std::string text = testutil::fehlerText([&] {
      ApplyFullSettingsImport(b.db, b.db.dialect(), kTransferSchluessel, ParseFullSettingsImportXML(f.datei));
    });
    EXPECT_FALSE(text.empty()) << f.name;
    EXPECT_TRUE(startsWith(text, f.meldung)) << f.name << ": " << text;
    EXPECT_NE(text.find(f.ursache), std::string::npos) << f.name << ": " << text;
    EXPECT_EQ(text.find("LOKALES-GEHEIMNIS"), std::string::npos) << f.name;
    EXPECT_EQ(stand(b.db), vorher) << f.name;
  }
  // nobody called the listener
  ::fcntl(lausch, F_SETFL, O_NONBLOCK);
  // The socket has just been made non-blocking; otherwise this call would wait for ever in the
  // good case. A negative result means an empty queue, that is, that no parser has connected while
  // the files were read.
  EXPECT_LT(::accept(lausch, nullptr, nullptr), 0);
  ::close(lausch);
}

// Every attribute of every section that is a column, with each bad value of
// its column's kind, is refused with the element, the attribute, the label
// and the value named, and nothing changes. The attributes come from the
// sections' registry and the bad values from the columns' rules: a column
// the file reaches without a rule fails here.
TEST_P(Einstellungen, JedesAttributNachDerRegelSeinerSpalte) {
  Basis b(GetParam());
  befuellen(b.db, 1);
  // An export of the same database serves as the starting point, so that every section has a valid
  // row to spoil. Each try copies it and changes one value, which makes that value the only reason
  // for the refusal.
  const FullSettingsImport sauber = ParseFullSettingsImportXML(xmlExport(b.db));
  const std::string vorher = stand(b.db);
  int geprueft = 0;
  for (const auto& a : EinstellungsAbschnitte()) {
    // The row at index 0 is changed below, so an empty section would be undefined behaviour, not a
    // failed test. A new section in the registry therefore needs a row from `befuellen`.
    ASSERT_FALSE((sauber.*a.zeilen).empty()) << a.element;
    for (const auto& spalte : a.spalten) {
      const schema::Regel* r = schema::SpaltenRegel(a.tabelle, spalte);
      ASSERT_TRUE(r) << a.tabelle << "." << spalte;
      for (const auto& schlecht : schema::testbasis::SchlechteWerte(*r)) {
        FullSettingsImport imp = sauber;
        (imp.*a.zeilen)[0][spalte] = schlecht;
        const std::string text = testutil::fehlerText(
            [&] { ApplyFullSettingsImport(b.db, b.db.dialect(), kTransferSchluessel, imp); });
        const std::string wo = std::string(a.tabelle) + "." + spalte + " = " + schlecht.substr(0, 40);
        EXPECT_NE(text.find(std::string("<") + a.element), std::string::npos) << wo << ": " << text;
        EXPECT_NE(text.find("Attribut " + spalte + ": „" + r->label + "“: «"), std::string::npos) << wo << ": " << text;
        EXPECT_NE(text.find("Die Datei wurde nicht importiert."), std::string::npos) << wo << ": " << text;
        ++geprueft;
      }
    }
  }
  // The state is compared once after all the tries, which is enough to show a change but not which
  // value caused it.
  EXPECT_TRUE(stand(b.db) == vorher) << "die Daten haben sich geändert";
  // Guards against loops that pass because they hardly ran, for instance after the registry or the
  // lists of bad values have become empty.
  EXPECT_GT(geprueft, 300);
}

// The values a transfer between two offices brought in beside the forms:
// each one refuses its file, as the business form refuses it.
TEST_P(Einstellungen, WasDieFormulareAblehnenLehntAuchDieDateiAb) {
  Basis b(GetParam());
  befuellen(b.db, 1);
  // The valid city in front of each fault must not be saved when the rest of the file is refused.
  // It is also the first half of the duplicate key case, which adds the same key with another
  // city.
  const std::string kopf =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kontorbuchhaus-settings-export><setting key=\"org_city\">Jena</setting>";
  auto betrieb = [&](const std::string& attr) {
    return kopf + "<betriebe><betrieb slug=\"betrieb-1\" name=\"B\" " + attr + "/></betriebe></kontorbuchhaus-settings-export>";
  };
  const std::string lang(300, 'x');
  struct Fall {
    // Only a part of the message is compared. For the overlong texts it stops right at the opening
    // mark of the value, since the 300 characters themselves do not matter.
    std::string datei, teil;
  } faelle[] = {
      {betrieb("email=\"keine-mail\""), "„E-Mail“: «keine-mail» ist keine gültige E-Mail-Adresse"},
      {betrieb("invoice_digits=\"-3\""), "„Stellen“: «-3»"},
      {betrieb("invoice_digits=\"99\""), "„Stellen“: «99» muss zwischen 0 und 8 liegen"},
      {betrieb("default_due_days=\"-5\""), "„Zahlungsziel (Tage)“: «-5» darf nicht negativ sein"},
      {betrieb("default_due_days=\"1e3\""), "„Zahlungsziel (Tage)“: «1e3» ist keine gültige Zahl (bitte ohne Exponent"},
      {betrieb("dunning_fee_level1=\"-5\""), "„Gebühr Stufe 1“: «-5» darf nicht negativ sein"},
      {betrieb("dunning_interest_pct=\"150\""), "„Verzugszins % (Verbraucher)“: «150» muss zwischen 0 und 100 liegen"},
      {betrieb("default_skonto_pct=\"150\""), "„Skonto %“: «150» muss zwischen 0 und 100 liegen"},
      {betrieb("credit_note_prefix=\"" + lang + "\""), "„Präfix Gutschriften“: «"},
      {betrieb("postal_code=\"" + lang + "\""), "„PLZ“: «"},
      {betrieb("country=\"XX\""), "„Land“: «XX» ist kein Ländercode"},
      {betrieb("datev_account_length=\"9\""), "„DATEV-Kontenlänge“: «9» muss zwischen 4 und 8 liegen"},
      {betrieb("tax_scheme=\"irgendwas\""), "„Besteuerung“: «irgendwas» ist keiner der möglichen Werte"},
      {kopf + "<bank-accounts><bank-account name=\"Hausbank\" iban=\"DE02120300000000202051\" bic=\"XYZ\"/>"
              "</bank-accounts></kontorbuchhaus-settings-export>",
       "<bank-account name=\"Hausbank\">, Attribut bic: „BIC“: «XYZ» ist keine gültige BIC"},
      {kopf + "<bank-accounts><bank-account name=\"\" iban=\"DE02120300000000202051\"/></bank-accounts>"
              "</kontorbuchhaus-settings-export>",
       "Attribut name: „Bezeichnung“: «» darf nicht leer sein"},
      {kopf + "<bank-import-rules><rule label=\"R\" match_name=\"X\" direction=\"debit\" vat_rate=\"abc\"/>"
              "</bank-import-rules></kontorbuchhaus-settings-export>",
       "<rule label=\"R\">, Attribut vat_rate: „USt-Satz“: «abc» ist keine gültige Zahl"},
      {kopf + "<bank-import-rules><rule label=\"R\" match_name=\"X\" direction=\"debit\" vat_rate=\"150\"/>"
              "</bank-import-rules></kontorbuchhaus-settings-export>",
       "„USt-Satz“: «150» muss zwischen 0 und 100 liegen"},
      {kopf + "<bank-import-rules><rule label=\"R\" match_name=\"X\" direction=\"Credit\"/>"
              "</bank-import-rules></kontorbuchhaus-settings-export>",
       "„Richtung“: «Credit» ist keiner der möglichen Werte"},
      {kopf + "<chart-of-accounts><account account_number=\"4711\" name=\"" + lang + "\" account_type=\"asset\"/>"
              "</chart-of-accounts></kontorbuchhaus-settings-export>",
       "<account account_number=\"4711\">, Attribut name: „Bezeichnung“: «"},
      {kopf + "<betriebe-pdf-layout><betrieb slug=\"betrieb-1\" pdf_footer_size=\"abc\"/></betriebe-pdf-layout>"
              "</kontorbuchhaus-settings-export>",
       "<betrieb slug=\"betrieb-1\"> in <betriebe-pdf-layout>, Attribut pdf_footer_size: „Schriftgröße Fußzeile“: «abc»"},
      {kopf + "<betriebe-pdf-layout><betrieb slug=\"betrieb-1\" pdf_footer_size=\"-5\"/></betriebe-pdf-layout>"
              "</kontorbuchhaus-settings-export>",
       "„Schriftgröße Fußzeile“: «-5» darf nicht negativ sein"},
      {kopf + "<setting key=\"org_city\">Gera</setting></kontorbuchhaus-settings-export>",
       "Einstellung \"org_city\" steht zweimal in der Datei (\"Jena\" und \"Gera\")"},
      // a business row without the slug that names it
      {kopf + "<betriebe><betrieb slug=\"\" name=\"B\"/></betriebe></kontorbuchhaus-settings-export>",
       "<betrieb>, Attribut slug: „Kurzname (Slug)“: «» darf nicht leer sein."},
      {kopf + "<betriebe><betrieb name=\"B\"/></betriebe></kontorbuchhaus-settings-export>",
       "<betrieb>, Attribut slug: „Kurzname (Slug)“: «» darf nicht leer sein."},
      {kopf + "<betriebe-pdf-layout><betrieb slug=\" \" pdf_footer_size=\"9\"/></betriebe-pdf-layout>"
              "</kontorbuchhaus-settings-export>",
       "<betrieb slug=\" \"> in <betriebe-pdf-layout>, Attribut slug: „Kurzname (Slug)“: « » darf nicht leer sein."},
      {kopf + "<betrieb-payment-methods><payment-method method_key=\"bar\" label=\"Bar\"/></betrieb-payment-methods>"
              "</kontorbuchhaus-settings-export>",
       "<payment-method method_key=\"bar\">, Attribut slug: „Kurzname (Slug)“: «» darf nicht leer sein."},
      // a reference to what the file carries that names nothing here nor in it
      {betrieb("main_db_revenue_account_number=\"987654\""),
       "<betrieb slug=\"betrieb-1\">, Attribut main_db_revenue_account_number: «987654» – ein Konto mit dieser Nummer "
       "gibt es hier nicht, und die Datei bringt keins. Die Datei wurde nicht importiert."},
      {betrieb("main_db_bank_account_iban=\"DE12500105170648489890\""),
       "Attribut main_db_bank_account_iban: «DE12500105170648489890» – ein Bankkonto mit dieser IBAN gibt es hier nicht"},
      {kopf + "<bank-import-rules><rule label=\"R\" match_name=\"X\" direction=\"debit\" "
              "debit_account_number=\"987654\"/></bank-import-rules></kontorbuchhaus-settings-export>",
       "<rule label=\"R\">, Attribut debit_account_number: «987654» – ein Konto mit dieser Nummer gibt es hier nicht"},
  };
  const std::string vorher = stand(b.db);
  for (const auto& f : faelle) {
    // The parsed import is used twice, first by the check at the upload and then by the import
    // itself. Both have to give the same text word for word, so a rule added to one of them alone
    // fails here.
    const auto imp = ParseFullSettingsImportXML(f.datei);
    // refused at the upload already, before the user is asked, as at the confirmation
    const std::string hochladen = testutil::fehlerText([&] { GeprueftesSettingsImport(b.db, imp); });
    EXPECT_NE(hochladen.find(f.teil), std::string::npos) << f.teil << "\n" << hochladen;
    const std::string text = testutil::fehlerText(
        [&] { ApplyFullSettingsImport(b.db, b.db.dialect(), kTransferSchluessel, imp); });
    EXPECT_EQ(text, hochladen);
  }
  EXPECT_TRUE(stand(b.db) == vorher) << "die Daten haben sich geändert";
  // A person account does not travel: one not found here stays empty, named.
  const auto n = ApplyFullSettingsImport(b.db, b.db.dialect(), kTransferSchluessel,
                                         ParseFullSettingsImportXML(betrieb("main_db_receivable_account_number=\"12345\"")));
  EXPECT_EQ(n.Betriebe, 1);
  bool genannt = false;
  for (const auto& t : n.NichtUebernommen) genannt = genannt || t.find("main_db_receivable_account_number «12345»") != std::string::npos;
  EXPECT_TRUE(genannt) << join(n.NichtUebernommen, " | ");
}

// A clean transfer into a second installation: its bank ledger accounts
// keep their names while its bank accounts book on them, a reference that
// does not travel is named, and the preview counts what really changes.
// Two businesses keep an account 4999 of their own: a business's default
// account and its bank rule named by that number in the file take that
// business's own.
TEST_P(Einstellungen, KontonummernMeinenDasKontoDesBetriebs) {
  Basis b(GetParam());
  befuellen(b.db, 1);
  const auto betrieb = [&](const char* slug) {
    return testutil::zahl(b.db, "SELECT `id` FROM `betriebe` WHERE `slug` = ?", {std::string(slug)});
  };
  finance::AccountRepository konten(b.db);
  // The same input is used for both accounts and only the name changes between them, so the number
  // alone cannot tell them apart. The first is created for betrieb-1: a lookup that took the first
  // match for 4999 would return that one and not `eigen2`.
  finance::AccountInput in;
  in.AccountNumber = "4999";
  in.AccountType = "expense";
  in.Name = "Eigen 1";
  konten.Create(in, {betrieb("betrieb-1")});
  in.Name = "Eigen 2";
  const int64_t eigen2 = konten.Create(in, {betrieb("betrieb-2")});
  const std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kontorbuchhaus-settings-export>"
      "<betriebe><betrieb slug=\"betrieb-2\" name=\"Betrieb 2\" main_db_expense_account_number=\"4999\"/></betriebe>"
      "<bank-import-rules><rule label=\"Eigen\" match_name=\"Pacht\" direction=\"debit\" betrieb_slug=\"betrieb-2\" "
      "debit_account_number=\"4999\"/></bank-import-rules></kontorbuchhaus-settings-export>";
  ApplyFullSettingsImport(b.db, b.db.dialect(), kTransferSchluessel, ParseFullSettingsImportXML(x));
  EXPECT_EQ(zahl(b.db, "SELECT `main_db_expense_account_id` FROM `betriebe` WHERE `slug` = 'betrieb-2'"), eigen2);
  EXPECT_EQ(zahl(b.db, "SELECT `debit_account_id` FROM `bank_import_rules` WHERE `label` = 'Eigen'"), eigen2);
}

TEST_P(Einstellungen, BankSachkontenDesZielsBehaltenIhreNamen) {
  Basis a(GetParam());
  befuellen(a.db, 1);
  // The source gives account 1200 a name of its own, which the export carries along. In the target
  // the same number belongs to another bank, so both sides hold a different name for it and the
  // import has to choose.
  a.db.exec("UPDATE `chart_of_accounts` SET `name` = 'Bankkonto Sparkasse Mittelthüringen', `description` = 'IBAN A' "
            "WHERE `account_number` = '1200'");
  const std::string datei = xmlExport(a.db);
  Basis b(GetParam());
  auto fehler = pruefung::Run(b.db, schema::KontenrahmenSQL(b.db.dialect(), "skr03"));
  ASSERT_TRUE(fehler.empty()) << fehler.front();
  // The account is added only if the chart does not bring it, so that the bank account below has a
  // ledger account to point at in any case.
  if (testutil::zahl(b.db, "SELECT COUNT(*) FROM `chart_of_accounts` WHERE `account_number` = '1200'") == 0)
    b.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES ('1200', 'Bank', "
              "'asset')");
  b.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) VALUES ('Volksbank', "
            "'DE12500105170648489890', 'B', (SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1200'))");
  b.db.exec("UPDATE `chart_of_accounts` SET `name` = 'Bankkonto Volksbank' WHERE `account_number` = '1200'");
  const auto imp = ParseFullSettingsImportXML(datei);
  // The file carries the source's chart, yet fewer than five accounts count as changed, as those
  // that are equal on both sides are not counted. The new ones include at least 9999, 100000 and
  // X1, hence the lower limit of 3.
  const auto v = VorschauSettingsImport(b.db, GeprueftesSettingsImport(b.db, imp));
  // B's chart is A's but for 1200 and the accounts A added (9999, 100000, X1)
  // and the ledger accounts of A's bank accounts that B has not
  EXPECT_LT(v.Konten, 5);
  EXPECT_GE(v.NeueKonten, 3);
  const auto n = ApplyFullSettingsImport(b.db, b.db.dialect(), kTransferSchluessel, imp);
  EXPECT_EQ(b.db.queryRow("SELECT `name` FROM `chart_of_accounts` WHERE `account_number` = '1200'").get<std::string>(0),
            "Bankkonto Volksbank");
  EXPECT_EQ(testutil::zahl(b.db, "SELECT COUNT(*) FROM `bank_accounts` b JOIN `chart_of_accounts` c ON c.`id` = "
                                 "b.`chart_account_id` WHERE b.`name` = 'Volksbank' AND c.`account_number` = '1200'"),
            1);
  // the cost centre KS1 does not travel: named, not left empty without a word
  bool genannt = false;
  // `befuellen` ran on the source alone, so the target has no cost centre KS1 for the business to
  // refer to.
  for (const auto& t : n.NichtUebernommen) genannt = genannt || t.find("main_db_cost_center_number «KS1»") != std::string::npos;
  EXPECT_TRUE(genannt) << join(n.NichtUebernommen, " | ");
}

TEST(EinstellungenTransfer, RundreiseUeberBeideEngines) {
  KH_REQUIRE_MARIADB(srv);
  // Both engines are needed at the same time, so this is a plain test with its own loop over the
  // directions. Each direction finds what the other would hide, such as a number or an empty value
  // that one engine returns in another form.
  for (const char* richtung : {"sqlite>mariadb", "mariadb>sqlite"}) {
    const bool vonLite = std::string(richtung) == "sqlite>mariadb";
    Basis quelle(vonLite ? "sqlite" : "mariadb");
    befuellen(quelle.db, 200);
    // The import files each setting under its own category: the source's
    // come from its forms, which use the same.
    quelle.db.exec("UPDATE `settings` SET `category` = 'email' WHERE `key` = 'email_signature'");
    const std::string erst = xmlExport(quelle.db);
    Basis ziel(vonLite ? "mariadb" : "sqlite");
    // cost centres belong to the books and do not travel; the reference
    // finds the target's own one of that number
    ziel.db.exec("INSERT INTO `cost_centers` (`number`, `name`) VALUES ('KS1', 'Werkstatt')");
    auto n = ApplyFullSettingsImport(ziel.db, ziel.db.dialect(), kTransferSchluessel, ParseFullSettingsImportXML(erst));
    EXPECT_EQ(n.Rules, 200) << richtung;
    const std::string zweit = xmlExport(ziel.db);
    // the outgoing-mail server is documentation only and stays behind
    EXPECT_NE(zweit.find("<mail-server enabled=\"0\" encryption=\"tls\" from_email=\"\" from_name=\"\" host=\"\""),
              std::string::npos);
    // The pattern takes the line together with the line feed before it, so both texts lose a whole
    // line and the others stay aligned. The line has to go because the source names a mail server
    // there and the target does not.
    const std::regex mail("\n  <mail-server [^\n]*");
    const auto a = split(std::regex_replace(ohneStempel(erst), mail, ""), '\n'),
               z = split(std::regex_replace(ohneStempel(zweit), mail, ""), '\n');
    EXPECT_EQ(a.size(), z.size()) << richtung;
    // The loop stops at the shorter text and reports the first difference only, because after a
    // missing or extra line all the following ones would differ too.
    for (size_t i = 0; i < std::min(a.size(), z.size()); ++i)
      if (a[i] != z[i]) {
        ADD_FAILURE() << richtung << " Zeile " << i << ":\n" << a[i] << "\n" << z[i];
        break;
      }
    xmllintPrueft(erst);
    xmllintPrueft(zweit);
  }
}

TEST(EinstellungenTransfer, AbbruchLaesstVorherOderNachher) {
  Basis quelle("sqlite");
  befuellen(quelle.db, 300);
  const std::string datei = xmlExport(quelle.db);
  testutil::TempDir d;
  const std::string vorlage = d.file("ziel.db");
  db::DB::backupSQLite(pruefung::installierteVorlage().string(), vorlage);
  std::string vorher, nachher;
  {
    db::DB v = db::OpenSQLiteScratch(vorlage);
    vorher = stand(v);
    // A complete import into a copy gives the second of the two states that are allowed. The later
    // runs can be compared with it as text because they start from the same template and apply the
    // same file, and time stamps are not part of the snapshot.
    db::DB::backupSQLite(vorlage, d.file("fertig.db"));
    db::DB f = db::OpenSQLiteScratch(d.file("fertig.db"));
    ApplyFullSettingsImport(f, "sqlite", kTransferSchluessel, ParseFullSettingsImportXML(datei));
    nachher = stand(f);
    f.close();
    v.close();
  }
  // If the import changed nothing, every run below would match both states and prove nothing.
  ASSERT_NE(vorher, nachher);
  std::mt19937 rng(73);
  int beide[2] = {0, 0};
  for (int i = 0; i < 50; ++i) {
    const std::string pfad = d.file("lauf.db"), marke = d.file("marke");
    // The side files of a killed run have to go together with the database. SQLite could otherwise
    // take a left-over log for that of the new copy. The marker is removed too, or the next run
    // would seem to have reached its import before it had begun.
    std::filesystem::remove(pfad);
    std::filesystem::remove(pfad + "-wal");
    std::filesystem::remove(pfad + "-shm");
    std::filesystem::remove(marke);
    db::DB::backupSQLite(vorlage, pfad);
    testutil::kindGeforktAbschiessen(
        [&] {
          // The child opens its own connection, as SQLite connections must not be carried over a
          // fork.
          db::DB k = db::openSQLite(pfad);
          auto imp = ParseFullSettingsImportXML(datei);
          // Written after opening and parsing and right before the import, so that the wait for
          // this file ends as the import starts. Without it many of the kills would fall into the
          // preparation and find nothing written yet.
          testutil::writeFile(marke, "1");
          ApplyFullSettingsImport(k, "sqlite", kTransferSchluessel, imp);
        },
        [&] { return std::filesystem::exists(marke); }, std::chrono::microseconds(150000), rng);
    // Opening the file again lets SQLite undo or complete what the killed process left. Only then
    // are the schema and the contents checked.
    db::DB nach = db::openSQLite(pfad);
    pruefung::ValidateSchema(nach);
    const std::string s = stand(nach);
    // A snapshot that matches neither state means that part of the import was kept.
    const bool alt = s == vorher, neu = s == nachher;
    EXPECT_TRUE(alt || neu) << "Lauf " << i;
    ++beide[neu ? 1 : 0];
    nach.close();
  }
  // How the 50 runs divide depends on the speed of the machine, so it is printed and not asserted.
  // If all of them fall on one side, the delay no longer meets the import.
  std::printf("Abbruch: %d vorher, %d nachher\n", beide[0], beide[1]);
}

TEST_P(Einstellungen, GleichzeitigeImporteUndBetriebsbearbeitung) {
  Basis b(GetParam());
  befuellen(b.db, 50);
  // two files that differ in every rule label and in the business names
  const std::string x = xmlExport(b.db);
  const std::string dateiA = std::regex_replace(x, std::regex("label=\"Regel "), "label=\"A ");
  const std::string dateiB = std::regex_replace(
      std::regex_replace(x, std::regex("label=\"Regel "), "label=\"B "), std::regex("name=\"Betrieb "), "name=\"Firma ");
  // Both files are parsed before the threads start, so the threads compete only in applying them.
  // They read the two structures by reference, and nothing changes these while they run.
  const auto impA = ParseFullSettingsImportXML(dateiA), impB = ParseFullSettingsImportXML(dateiB);
  std::atomic<int> fehler{0};
  // An exception that leaves a thread's function ends the whole process, so it is caught here and
  // recorded as a failure. The counter is atomic because both threads may raise it.
  auto lauf = [&](const FullSettingsImport& imp) {
    try {
      ApplyFullSettingsImport(b.db, b.db.dialect(), kTransferSchluessel, imp);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      ++fehler;
    }
  };
  std::thread t1(lauf, std::cref(impA)), t2(lauf, std::cref(impB));
  std::thread t3([&] {
    try {
      // The whole transaction is inside the repeated part, so a second attempt runs both updates
      // again and not just the one that failed.
      db::mitWiederholung([&] {
        b.db.transaction([](db::Tx& tx) {
          tx.exec("UPDATE `betriebe` SET `phone` = '0301234' WHERE `slug` = 'betrieb-1'");
          tx.exec("UPDATE `betriebe` SET `city` = 'Berlin' WHERE `slug` = 'betrieb-1'");
        });
      });
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  });
  t1.join();
  t2.join();
  t3.join();
  EXPECT_EQ(fehler.load(), 0);
  // every rule label of one file, never a mix
  const int64_t a = zahl(b.db, "SELECT COUNT(*) FROM `bank_import_rules` WHERE `label` LIKE 'A %'");
  const int64_t bb = zahl(b.db, "SELECT COUNT(*) FROM `bank_import_rules` WHERE `label` LIKE 'B %'");
  // The import that commits last decides all 50 labels. The original labels beginning with "Regel
  // " have to be gone as well: 50 of one kind would still hold if the rules of both files piled
  // up, so the other count must be 0.
  EXPECT_TRUE((a == 50 && bb == 0) || (a == 0 && bb == 50)) << a << " " << bb;
  // the businesses' names come from the same file as the rules
  const int64_t firma = zahl(b.db, "SELECT COUNT(*) FROM `betriebe` WHERE `name` LIKE 'Firma %'");
  EXPECT_EQ(firma, bb == 50 ? 3 : 0);
  // the edit either stands whole (after the imports) or was overwritten whole
  auto r = b.db.queryRow("SELECT `phone`, `city` FROM `betriebe` WHERE `slug` = 'betrieb-1'");
  // The file was exported before the edit, when both columns were still empty. An import that
  // commits after the edit therefore empties both again. One filled and one empty would mean that
  // an import came in between the two updates.
  const bool davor = r.get<std::string>(0).empty() && r.get<std::string>(1).empty();
  const bool danach = r.get<std::string>(0) == "0301234" && r.get<std::string>(1) == "Berlin";
  EXPECT_TRUE(davor || danach) << r.get<std::string>(0) << "/" << r.get<std::string>(1);
}

// The test names end in the index of the value: /0 is SQLite and /1 is MariaDB. Keep the order if
// test filters rely on it.
INSTANTIATE_TEST_SUITE_P(Engines, Einstellungen, ::testing::Values("sqlite", "mariadb"));
