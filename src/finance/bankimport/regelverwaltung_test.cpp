// Rule administration: the release check on save and in bulk, and the
// exchange file read in one transaction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "finance/accounts.h"
#include "finance/bankimport/regeln.h"
#include "finance/ledger_testbasis.h"
#include "schema/spalten.h"
#include "testutil/datenbank.h"

namespace kh::finance {
namespace {

using testbasis::errorOf;
using testbasis::Ledger;

// Runs the rule functions against ledger databases and checks both the text or report they give
// back and the rows they leave. The first two tests seed rules through a direct INSERT that passes
// by the release check and presets purpose 'alt' and hit count 3, so a later assertion can tell an
// untouched column from a rewritten one. The exchange tests carry rules as JSON into a ledger,
// where business slugs and account numbers have to be resolved to that ledger's own ids. Refusals
// are caught as text by errorOf, and each is followed by a look at what was stored.
int64_t regel(const Ledger& l, const std::string& richtung, const std::string& name, bool aktiv = true) {
  return l.db
      .exec("INSERT INTO `bank_import_rules` (`match_name`, `match_purpose`, `direction`, `is_active`, `hit_count`) "
            "VALUES (?, 'alt', ?, ?, 3)",
            {name, richtung, aktiv ? 1 : 0})
      .lastInsertId;
}

TEST(Regelverwaltung, SpeichernMitFreigabepruefung) {
  Ledger l;
  int64_t betrieb = l.betrieb("a"), soll = l.konto("4930");
  // Business and debit account are given as ids, with 0 for none. The fixed characters need not
  // stand together and the star does not count: "X Y Z*" has three and is released, "AB*" has two
  // and is refused.
  struct Fall {
    const char* name;
    const char* muster;
    int64_t betrieb, soll;
    std::string fehler;  // empty = released
  } faelle[] = {
      {"Stern allein", "*", betrieb, soll, autoBookPatternFehler("*")},
      {"zwei feste Zeichen", "AB*", betrieb, soll, autoBookPatternFehler("AB*")},
      {"drei feste Zeichen", "X Y Z*", betrieb, soll, ""},
      {"ohne Sollkonto", "Stadtwerke", betrieb, 0, "für Zahlungsausgänge muss ein Sollkonto hinterlegt sein"},
      {"ohne Betrieb", "Stadtwerke", 0, soll, "für das vollautomatische Buchen muss ein Betrieb hinterlegt sein"},
  };
  for (const auto& f : faelle) {
    int64_t id = regel(l, "debit", "x");
    // HasMatchPurpose is left out, which is what keeps the stored 'alt'. The IBAN text is no IBAN
    // and ends up as NULL without stopping the save.
    BankImportRuleUpdate u{.Label = "Strom", .MatchName = f.muster, .MatchIban = "kein IBAN", .BetriebID = f.betrieb,
                           .DebitAccountID = f.soll, .IsActive = true, .AutoBook = true};
    std::string e = errorOf([&] { UpdateRule(l.db, id, u); });
    // The error comes after the save, not instead of it: the label is stored in every case, and a
    // failed release check only leaves AutoBook off.
    EXPECT_EQ(e, f.fehler.empty() ? "" : "Regel gespeichert, aber ohne Vollautomatik: " + f.fehler) << f.name;
    auto r = GetRule(l.db, id);
    EXPECT_EQ(r.AutoBook, f.fehler.empty()) << f.name;
    EXPECT_EQ(r.Label.value_or(""), "Strom") << f.name;
    EXPECT_FALSE(r.MatchIban) << f.name;
    EXPECT_EQ(r.MatchPurpose.value_or(""), "alt") << f.name;  // no purpose field: untouched
    EXPECT_EQ(r.HitCount, 3) << f.name;
  }
  int64_t id = regel(l, "debit", "x");
  // "GmbH" alone leaves nothing of the name to match, so an empty string is stored; the fallback
  // "NULL" below tells that apart from a missing value. With HasMatchPurpose set, the empty
  // purpose clears the column to NULL.
  UpdateRule(l.db, id, {.MatchName = "GmbH", .HasMatchPurpose = true});
  auto r = GetRule(l.db, id);
  EXPECT_EQ(r.MatchName.value_or("NULL"), "");
  EXPECT_FALSE(r.MatchPurpose);
  EXPECT_EQ(errorOf([&] { UpdateRule(l.db, 999999, {}); }), "Regel nicht gefunden");
}

TEST(Regelverwaltung, SammelfreigabeAllesOderNichts) {
  Ledger l;
  int64_t a = regel(l, "debit", "lieferant a"), b = regel(l, "credit", "kunde b"), c = regel(l, "debit", "*", false);
  // Without a WHERE this reaches all three rules. The credit rule b then has a business but no
  // credit account, the one thing it still lacks.
  l.db.exec("UPDATE `bank_import_rules` SET `betrieb_id` = ?, `debit_account_id` = ?", {l.betrieb("a"), l.konto("4930")});
  EXPECT_EQ(errorOf([&] { BulkSetAutoBook(l.db, {a, b, c}, true); }),
            "Regel #" + std::to_string(b) + ": für Zahlungseingänge muss ein Habenkonto hinterlegt sein");
  // Rule a meets every condition and stands before b in the list, yet it is not released either:
  // one refusal holds back the whole call.
  EXPECT_EQ(testutil::zahl(l.db, "SELECT COUNT(*) FROM `bank_import_rules` WHERE `auto_book` = 1"), 0);
  // An active rule with too broad a name is refused in bulk too.
  l.db.exec("UPDATE `bank_import_rules` SET `is_active` = 1, `credit_account_id` = ?", {l.konto("8400")});
  EXPECT_EQ(errorOf([&] { BulkSetAutoBook(l.db, {a, b, c}, true); }),
            "Regel #" + std::to_string(c) + ": " + autoBookPatternFehler("*"));
  BulkSetAutoBook(l.db, {a, b}, true);
  EXPECT_EQ(testutil::zahl(l.db, "SELECT COUNT(*) FROM `bank_import_rules` WHERE `auto_book` = 1"), 2);
  // Taking the release away asks for no conditions, so c with its bare star may be in the list.
  BulkSetAutoBook(l.db, {a, b, c}, false);
  EXPECT_EQ(testutil::zahl(l.db, "SELECT COUNT(*) FROM `bank_import_rules` WHERE `auto_book` = 1"), 0);
  // An unknown id does not stop the deletion of the known one; b and c remain.
  DeleteRules(l.db, {a, 999999});
  EXPECT_EQ(ListRules(l.db, "", "", "").size(), 2u);
  EXPECT_EQ(ListRules(l.db, "kunde", "credit", "1").size(), 1u);
}

TEST(Regelverwaltung, Austauschdatei) {
  Ledger quelle;
  EXPECT_NE(ExportRecurringRules(quelle.db).find("\"count\": 0,\n  \"rules\": null"), std::string::npos);
  // An export without rules writes null instead of an empty list, and the import refuses that as a
  // format error.
  EXPECT_EQ(errorOf([&] { ImportRecurringRules(quelle.db, ExportRecurringRules(quelle.db)); }),
            "die Datei enthält kein gültiges Regel-Exportformat");
  EXPECT_EQ(errorOf([&] { ImportRecurringRules(quelle.db, R"({"rules": [{"label": 5}]})"); }),
            "die Datei enthält kein gültiges Regel-Exportformat");
  // Written directly so that 'Breit' carries a release its pattern AB* would not get through
  // UpdateRule. The export passes the flag on, and the import has to withdraw it.
  quelle.db.exec("INSERT INTO `bank_import_rules` (`label`, `match_name`, `match_purpose`, `direction`, `betrieb_id`, "
                 "`debit_account_id`, `vat_rate`, `auto_book`) VALUES ('Kfz <Versicherung>', 'assekuranz', 'beitrag kfz', "
                 "'debit', ?, ?, 19, 1), ('Breit', 'AB*', NULL, 'debit', ?, ?, NULL, 1)",
                 {quelle.betrieb("a"), quelle.konto("4930"), quelle.betrieb("a"), quelle.konto("4930")});
  std::string datei = ExportRecurringRules(quelle.db);
  EXPECT_NE(datei.find("\"label\": \"Kfz \\u003cVersicherung\\u003e\""), std::string::npos);
  EXPECT_NE(datei.find("\"betrieb_slug\": \"a\""), std::string::npos);

  Ledger ziel;
  auto r = ImportRecurringRules(ziel.db, datei);
  EXPECT_EQ(r.Importiert, 2);
  // Losing the release does not cost the rule its place: both count as imported, and the hint
  // names the one that was changed.
  EXPECT_EQ(r.Hinweise, std::vector<std::string>{"Regel „Breit“ wurde ohne Vollautomatik übernommen: das Muster AB* ist "
                                                 "zu unspezifisch für automatisches Buchen."});
  auto regeln = ListRules(ziel.db, "", "", "");
  ASSERT_EQ(regeln.size(), 2u);
  for (const auto& x : regeln) {
    EXPECT_EQ(x.Direction, "debit");
    if (x.MatchName == "assekuranz") {
      // The purpose is not taken over word for word: 'beitrag kfz' arrives as 'beitrag'.
      EXPECT_EQ(x.MatchPurpose.value_or(""), "beitrag");
      EXPECT_TRUE(x.AutoBook);
      // The id must be the one account 4930 has in the target ledger, as the source's ids mean
      // nothing here.
      EXPECT_EQ(x.DebitAccountID.value_or(0), ziel.konto("4930"));
    } else {
      EXPECT_FALSE(x.AutoBook);
    }
  }
  // A second import updates what the first stored.
  EXPECT_EQ(ImportRecurringRules(ziel.db, datei).Importiert, 2);
  EXPECT_EQ(ListRules(ziel.db, "", "", "").size(), 2u);

  // A failure in the middle leaves nothing of the file behind.
  Ledger drittes;
  // In SQLite, RAISE(ABORT) undoes only the INSERT that fired the trigger. Rows written earlier in
  // the same transaction go away only if the import rolls back, which the count of 0 below asks
  // for.
  drittes.db.exec("CREATE TRIGGER `kaputt` BEFORE INSERT ON `bank_import_rules` WHEN NEW.`label` = 'Breit' BEGIN "
                  "SELECT RAISE(ABORT, 'kaputt'); END");
  EXPECT_NE(errorOf([&] { ImportRecurringRules(drittes.db, datei); }), "");
  EXPECT_EQ(testutil::zahl(drittes.db, "SELECT COUNT(*) FROM `bank_import_rules`"), 0);
  // Released rules from elsewhere keep the release only with what it needs here.
  Ledger viertes;
  // Keys are found whatever their letter case. The direction "incoming" is none of the known
  // values and the rule is treated as a debit, hence the hint about the missing debit account.
  auto v = ImportRecurringRules(viertes.db, R"({"RULES": [{"match_name": "Stadtwerke", "Direction": "incoming",
      "is_active": true, "auto_book": true, "betrieb_slug": "a", "label": "Strom"}]})");
  EXPECT_EQ(v.Hinweise, std::vector<std::string>{"Regel „Strom“ wurde ohne Vollautomatik übernommen: für "
                                                 "Zahlungsausgänge muss ein Sollkonto hinterlegt sein."});
  EXPECT_EQ(testutil::zahl(viertes.db, "SELECT `auto_book` FROM `bank_import_rules`"), 0);

  // Texts as form text: escaped control characters and noncharacters go,
  // bytes that are no UTF-8 refuse the file.
  Ledger fuenftes;
  // The literal is split after \xDF because a hex escape takes in every hex digit that follows,
  // and the "e" would become part of it.
  EXPECT_EQ(errorOf([&] { ImportRecurringRules(fuenftes.db, "{\"rules\": [{\"label\": \"Stra\xDF" "e\", "
                                                             "\"match_name\": \"x\"}]}"); }),
            "die Datei enthält kein gültiges Regel-Exportformat");
  EXPECT_EQ(testutil::zahl(fuenftes.db, "SELECT COUNT(*) FROM `bank_import_rules`"), 0);
  // In a raw string the escapes reach the JSON parser as written, so the file itself is valid
  // UTF-8 and the two characters appear only on decoding. The space after them stays.
  ImportRecurringRules(fuenftes.db, R"({"rules": [{"label": "Strom\u0001\uFFFE Werk", "match_name": "stadtwerke"}]})");
  EXPECT_EQ(ListRules(fuenftes.db, "", "", "").at(0).Label.value_or(""), "Strom Werk");
}

// A rule whose stored text is longer than its column is left out with its
// number and field in the report, the others are taken; one at the limit is
// stored whole. On MariaDB the longer text would not fit.
void regelnMitLangenTexten(bool mariadb) {
  Ledger l(mariadb);
  // "ü" is one character but two bytes in UTF-8, so a limit counted in bytes would wrongly refuse
  // the texts that just fit.
  auto zeichen = [](int64_t n) {
    std::string s;
    for (int64_t i = 0; i < n; ++i) s += "ü";
    return s;
  };
  const int64_t label = schema::Spaltenlaenge("bank_import_rules", "label");
  const int64_t name = schema::Spaltenlaenge("bank_import_rules", "match_name");
  // With a length of 0 the texts at the limit would be empty and the test would say nothing about
  // lengths.
  ASSERT_GT(label, 0);
  ASSERT_GT(name, 0);
  // A name with a wildcard is stored as given, not normalised and cut.
  const std::string datei = R"({"rules": [)"
                            R"({"label": ")" + zeichen(label + 1) + R"(", "match_name": "stadtwerke"},)"
                            R"({"label": "Strom", "match_name": ")" + zeichen(name) + R"(*"},)"
                            R"({"label": ")" + zeichen(label) + R"(", "match_name": "gaswerk"},)"
                            R"({"label": "Wasser", "match_name": ")" + zeichen(name - 1) + R"(*"}]})";
  RegelImport r;
  // A text that is too long costs only its own rule and must not throw, unlike a format error,
  // which refuses the file.
  ASSERT_NO_THROW(r = ImportRecurringRules(l.db, datei));
  EXPECT_EQ(r.Importiert, 2);
  EXPECT_EQ(r.Uebersprungen, 2);
  // The number in a hint is the rule's place in the file, counted from 1. The extra parentheses
  // keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(r.Hinweise, (std::vector<std::string>{
                            "Regel übersprungen – Zeile 1, Feld „label“: höchstens " + std::to_string(label) + " Zeichen.",
                            "Regel übersprungen – Zeile 2, Feld „match_name“: höchstens " + std::to_string(name) +
                                " Zeichen."}));
  // Comparing with the full text shows that it was stored uncut.
  EXPECT_EQ(testutil::zahl(l.db, "SELECT COUNT(*) FROM `bank_import_rules` WHERE `label` = ?", {zeichen(label)}), 1);
  EXPECT_EQ(testutil::zahl(l.db, "SELECT COUNT(*) FROM `bank_import_rules` WHERE `match_name` = ?",
                           {zeichen(name - 1) + "*"}),
            1);
  EXPECT_EQ(testutil::zahl(l.db, "SELECT COUNT(*) FROM `bank_import_rules`"), 2);
}

TEST(Regelverwaltung, ZuLangeTexteSQLite) { regelnMitLangenTexten(false); }

TEST(Regelverwaltung, ZuLangeTexteMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  regelnMitLangenTexten(true);
}

// A rule of one business names its accounts by number: where both
// businesses keep a 4999 of their own, each rule gets its business's, and a
// shared number the shared account.
TEST(Regelverwaltung, AustauschdateiNimmtDieKontenDesBetriebs) {
  Ledger l;
  AccountRepository konten(l.db);
  const int64_t a = l.betrieb("a"), b = l.betrieb("b");
  AccountInput in;
  in.AccountNumber = "4999";
  in.AccountType = "expense";
  in.Name = "Eigen A";
  const int64_t vonA = konten.Create(in, {a});
  in.Name = "Eigen B";
  // Only the name has changed in the input, so the two accounts share number and type, and the
  // business alone tells them apart.
  const int64_t vonB = konten.Create(in, {b});
  auto r = ImportRecurringRules(l.db, R"({"rules": [
      {"label": "Von A", "match_name": "Miete Alpha", "direction": "debit", "betrieb_slug": "a",
       "debit_account_number": "4999", "credit_account_number": "1200"},
      {"label": "Von B", "match_name": "Miete Beta", "direction": "debit", "betrieb_slug": "b",
       "debit_account_number": "4999", "credit_account_number": "1200"}]})");
  EXPECT_EQ(r.Importiert, 2);
  // A look-up by number alone would give both rules the same account, and one of the two passes
  // would fail.
  for (const auto& [label, konto] : {std::pair{"Von A", vonA}, std::pair{"Von B", vonB}}) {
    EXPECT_EQ(testutil::zahl(l.db, "SELECT `debit_account_id` FROM `bank_import_rules` WHERE `label` = ?", {label}), konto)
        << label;
    // Neither business was given a 1200 of its own here, so both rules must point to the shared
    // account.
    EXPECT_EQ(testutil::zahl(l.db, "SELECT `credit_account_id` FROM `bank_import_rules` WHERE `label` = ?", {label}),
              l.konto("1200"))
        << label;
  }
}

}  // namespace
}  // namespace kh::finance
