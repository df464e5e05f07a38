// The recognition-rule pages through the real server: return addresses,
// saving with a refused release, delete and bulk actions with their record
// checks, export and import round trip, the business scope of restricted
// users, and the summary of the unattended booking run.
#include <gtest/gtest.h>

#include "web/zahlungen/zahlungen.h"
#include "web/zahlungen/zahlungen_testbasis.h"

namespace kh::web {
namespace {

using namespace zahlungentest;

// The tests are plain TEST cases that build this struct themselves as a local `z`, so each one
// that needs data starts from its own fixture. `z.chef` and `z.eng` are two logged-in clients: the
// first may touch rules of both businesses `z.a` and `z.fremd`, the second is refused for those of
// `z.fremd`.
struct Regeln : Zahlungen {
  // Writes straight to the table and returns the new id, past the checks of the save page. The
  // rule is active and has three hits, but `auto_book` is not set, so a test that needs it
  // released must do that itself.
  int64_t regel(const std::string& name, int64_t betriebID, const std::string& label = "",
                const std::string& richtung = "debit") {
    // A `betriebID` of 0 or less is stored as NULL, which makes a rule without a business; 0
    // itself never reaches the column.
    return db
        .exec("INSERT INTO `bank_import_rules` (`label`, `match_name`, `direction`, `betrieb_id`, `debit_account_id`, "
              "`credit_account_id`, `is_active`, `hit_count`) VALUES (?, ?, ?, ?, ?, ?, 1, 3)",
              {label, name, richtung, betriebID > 0 ? db::Value(betriebID) : db::Value(), konto("4200"), konto("1200")})
        .lastInsertId;
  }
};

TEST(Regeln, RuecksprungAdresse) {
  // The cases cover what is encoded and what is dropped. In the third, "a b&c" becomes `a+b%26c`,
  // so the `&` cannot start a new parameter, and the unknown direction "sideways" vanishes. In the
  // fourth, "yes" is dropped because `active` is kept for "1". With nothing left, no bare `?`
  // remains.
  struct Fall {
    std::string q, richtung, aktiv, erwartet;
  } faelle[] = {
      {"Strom", "debit", "", "/finance/recurring-rules?q=Strom&direction=debit"},
      {"", "", "", "/finance/recurring-rules"},
      {"a b&c", "sideways", "1", "/finance/recurring-rules?q=a+b%26c&active=1"},
      {"", "credit", "yes", "/finance/recurring-rules?direction=credit"},
  };
  for (const auto& f : faelle) EXPECT_EQ(recurringRulesBackURL(f.q, f.richtung, f.aktiv), f.erwartet);
}

TEST(Regeln, SpeichernLoeschenUndVollautomatik) {
  Regeln z;
  const int64_t r1 = z.regel("STADTWERKE", z.a, "Strom"), r2 = z.regel("TELEKOM", z.a), r3 = z.regel("MIETE", z.a);
  const int64_t fremd = z.regel("FREMD", z.fremd, "Fremde Regel");
  // The label carries markup on purpose, for the escaping check further down. `back_q` and
  // `back_direction` are not part of the rule; they carry the list's filter through the save and
  // come back in the redirect.
  const auto speichern = [&](int64_t id, const std::string& name, bool automatik) {
    return z.chef.postForm("/finance/recurring-rules/save",
                           formular({{"id", std::to_string(id)}, {"label", "Strom <b>fett</b>"}, {"match_name", name},
                                     {"betrieb_id", std::to_string(z.a)}, {"debit_account_id", std::to_string(z.konto("4200"))},
                                     {"credit_account_id", "0"}, {"is_active", "1"}, {"auto_book", automatik ? "1" : ""},
                                     {"back_q", "Strom"}, {"back_direction", "debit"}}));
  };
  // The match name "*" is accepted for the rule but not for unattended booking: the save goes
  // through, the release is refused, and the user gets a warning instead of an error. The next
  // checks pin both halves, `auto_book` 0 and `match_name` "*".
  Antwort a = speichern(r1, "*", true);
  EXPECT_EQ(parameter(a.location(), "q"), "Strom");
  EXPECT_EQ(a.location(), "/finance/recurring-rules?q=Strom&direction=debit");
  EXPECT_TRUE(enthaelt(flashNachArt(z.chef)["warning"], "Regel gespeichert, aber ohne Vollautomatik: "));
  EXPECT_EQ(z.zahl("SELECT `auto_book` FROM `bank_import_rules` WHERE `id` = ?", {r1}), 0);
  EXPECT_EQ(z.text("SELECT `match_name` FROM `bank_import_rules` WHERE `id` = ?", {r1}), "*");
  // Same form with a specific name, and now the release holds. The credit account is 0 in both
  // saves, so its absence is not what held back the first one.
  speichern(r1, "STADTWERKE BERLIN", true);
  EXPECT_EQ(flashNachArt(z.chef)["success"], "Regel gespeichert.");
  EXPECT_EQ(z.zahl("SELECT `auto_book` FROM `bank_import_rules` WHERE `id` = ?", {r1}), 1);
  EXPECT_TRUE(enthaelt(z.chef.get("/finance/recurring-rules").body, "Strom &lt;b&gt;fett&lt;/b&gt;"));

  // A selection with a rule of a foreign business is refused whole.
  EXPECT_EQ(z.eng.postForm("/finance/recurring-rules/delete",
                           "ids%5B%5D=" + std::to_string(r2) + "&ids%5B%5D=" + std::to_string(fremd))
                .status,
            403);
  EXPECT_EQ(z.eng.postForm("/finance/recurring-rules/auto-book-bulk", "mode=1&ids%5B%5D=" + std::to_string(fremd)).status,
            403);
  EXPECT_EQ(z.eng.get("/finance/recurring-rules/" + std::to_string(fremd) + "/edit").status, 403);
  // Still four rules: `r2`, which `z.eng` could have deleted alone, survived because it was sent
  // together with the foreign one.
  EXPECT_EQ(z.zahl("SELECT COUNT(*) FROM `bank_import_rules`"), 4);
  z.chef.postForm("/finance/recurring-rules/auto-book-bulk", "mode=1");
  EXPECT_EQ(flashNachArt(z.chef)["warning"], "Keine Regel ausgewählt.");
  // Switching on refuses the whole selection when one rule lacks what it needs.
  z.db.exec("UPDATE `bank_import_rules` SET `debit_account_id` = NULL WHERE `id` = ?", {r3});
  // `r2` has its debit account and would qualify alone. It must still read 0 afterwards, which
  // shows that the selection is checked before anything is switched on.
  Antwort an = z.chef.postForm("/finance/recurring-rules/auto-book-bulk",
                               "mode=1&ids%5B%5D=" + std::to_string(r2) + "&ids%5B%5D=" + std::to_string(r3));
  EXPECT_EQ(flashNachArt(z.chef)["error"],
            "Regel #" + std::to_string(r3) + ": für Zahlungsausgänge muss ein Sollkonto hinterlegt sein");
  EXPECT_EQ(z.zahl("SELECT `auto_book` FROM `bank_import_rules` WHERE `id` = ?", {r2}), 0);

  // The unrestricted user sends a similar mix of own and foreign rules that gave 403 above, and
  // here it deletes all three. No `back_` fields are sent, so the redirect has no query.
  Antwort drei = z.chef.postForm("/finance/recurring-rules/delete", "ids%5B%5D=" + std::to_string(r2) +
                                                                      "&ids%5B%5D=" + std::to_string(r3) +
                                                                      "&ids%5B%5D=" + std::to_string(fremd));
  EXPECT_EQ(drei.location(), "/finance/recurring-rules");
  EXPECT_EQ(flashNachArt(z.chef)["success"], "3 Regeln gelöscht.");
  // A single rule may also come as plain `id` instead of `ids[]`, and the message then switches to
  // the singular.
  z.chef.postForm("/finance/recurring-rules/delete", "id=" + std::to_string(r1));
  EXPECT_EQ(flashNachArt(z.chef)["success"], "Regel gelöscht.");
  EXPECT_EQ(z.zahl("SELECT COUNT(*) FROM `bank_import_rules`"), 0);
}

TEST(Regeln, ExportUndImportGebenDieselbenRegeln) {
  Regeln z;
  z.db.exec("UPDATE `betriebe` SET `slug` = 'holzwurm' WHERE `id` = ?", {z.a});
  z.db.exec("UPDATE `betriebe` SET `slug` = 'andere' WHERE `id` = ?", {z.fremd});
  // Names as the import normalises them, so that a round trip keeps them.
  z.regel("stadtwerke", z.a, "Strom");
  z.regel("versicherung", 0, "Ohne Betrieb", "credit");
  z.regel("fremd", z.fremd, "Fremde Regel");
  // A snapshot to compare after the import. Sorting by `match_name` makes it independent of the
  // new ids. COALESCE is needed because joining with NULL yields NULL, and GROUP_CONCAT would then
  // leave out the rule without a business. Accounts and hit counts are not compared.
  const std::string vorher = z.text("SELECT GROUP_CONCAT(`label` || '|' || `match_name` || '|' || `direction` || '|' || "
                                    "COALESCE(`betrieb_id`, 0), ';') FROM (SELECT * FROM `bank_import_rules` ORDER BY "
                                    "`match_name`)");
  Antwort exp = z.chef.get("/finance/recurring-rules/export");
  ASSERT_EQ(exp.status, 200);
  EXPECT_EQ(exp.header.get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_TRUE(enthaelt(exp.header.get("Content-Disposition"), "wiedererkennungsregeln_")) << exp.header.get("Content-Disposition");
  EXPECT_EQ(exp.header.get("Content-Length"), std::to_string(exp.body.size()));
  // The restricted export leaves out the foreign business's rule but keeps the one without a
  // business.
  Antwort eng = z.eng.get("/finance/recurring-rules/export");
  EXPECT_FALSE(enthaelt(eng.body, "Fremde Regel"));
  EXPECT_TRUE(enthaelt(eng.body, "Ohne Betrieb"));
  EXPECT_TRUE(enthaelt(eng.body, "Strom"));

  // Emptied first, so that the count of three and the equal snapshot can come from the import
  // alone.
  z.db.exec("DELETE FROM `bank_import_rules`");
  Antwort imp = banktest::mehrteilig(z.chef, "/finance/recurring-rules/import", {}, "rules_file", "regeln.json", exp.body);
  EXPECT_EQ(imp.location(), "/finance/recurring-rules");
  EXPECT_EQ(flashNachArt(z.chef)["success"], "3 Regel(n) importiert.");
  EXPECT_EQ(z.text("SELECT GROUP_CONCAT(`label` || '|' || `match_name` || '|' || `direction` || '|' || "
                   "COALESCE(`betrieb_id`, 0), ';') FROM (SELECT * FROM `bank_import_rules` ORDER BY `match_name`)"),
            vorher);

  // A restricted user's import: the foreign business's rule is skipped with
  // a hint, and so is one that would overwrite it.
  z.db.exec("DELETE FROM `bank_import_rules`");
  // The foreign rule is put back under the match name the file also holds, so the import meets an
  // existing rule that this user may not change.
  z.regel("fremd", z.fremd, "Fremde Regel");
  // Uploads the unrestricted user's export with its three rules, not the shorter one `z.eng` got:
  // two go in, the foreign one is counted as skipped and named in the warning.
  Antwort e2 = banktest::mehrteilig(z.eng, "/finance/recurring-rules/import", {}, "rules_file", "regeln.json", exp.body);
  auto m2 = flashNachArt(z.eng);
  EXPECT_EQ(m2["success"], "2 Regel(n) importiert. 1 übersprungen (kein Erkennungsmerkmal oder fehlerhaft).");
  EXPECT_TRUE(enthaelt(m2["warning"], "Fremde Regel")) << m2["warning"];
  EXPECT_EQ(z.zahl("SELECT COUNT(*) FROM `bank_import_rules` WHERE `betrieb_id` = ?", {z.fremd}), 1);

  // Valid JSON, but an array instead of the export object: the whole file is rejected with an
  // error.
  Antwort kaputt = banktest::mehrteilig(z.chef, "/finance/recurring-rules/import", {}, "rules_file", "x.json", "[1,2]");
  EXPECT_EQ(flashNachArt(z.chef)["error"], "die Datei enthält kein gültiges Regel-Exportformat");
  // Here the envelope is right and the rules are at fault, having a label but nothing to match by.
  // They are skipped one by one, and with none imported the message is a warning, not a success.
  Antwort leer = banktest::mehrteilig(
      z.chef, "/finance/recurring-rules/import", {}, "rules_file", "x.json",
      R"({"app":"kontorbuchhaus-bank-import-rules","version":1,"rules":[{"label":"a"},{"label":"b"}]})");
  EXPECT_EQ(flashNachArt(z.chef)["warning"],
            "0 Regel(n) importiert. 2 übersprungen (kein Erkennungsmerkmal oder fehlerhaft).");
  // An empty file name and body stand for a form sent without choosing a file; the answer is the
  // usual redirect plus an error message.
  EXPECT_EQ(banktest::mehrteilig(z.chef, "/finance/recurring-rules/import", {}, "rules_file", "", "").location(),
            "/finance/recurring-rules");
  EXPECT_EQ(flashNachArt(z.chef)["error"], "Bitte eine Regel-Datei (JSON) auswählen.");
}

// Six released rules without a business while businesses exist: each line
// is skipped with a hint; the summary shows five, then the rest counted.
TEST(Regeln, AutomatiklaufZusammenfassung) {
  Regeln z;
  const int64_t lauf = z.db.exec("INSERT INTO `bank_imports` (`bank_account_id`, `import_type`, `file_name`) VALUES "
                                 "(?, 'camt053', 'auszug.xml')",
                                 {z.hausbank})
                           .lastInsertId;
  // Rule and bank line share a name that differs in its last letter, "LIEFERANT NUMMER A" to "F",
  // so that each line has its own rule. The amount of -10 fits the direction `debit`, and
  // `betrieb_id` is left out and thus NULL.
  for (int i = 0; i < 6; ++i) {
    const std::string name = "LIEFERANT NUMMER " + std::string(1, char('A' + i));
    z.db.exec("INSERT INTO `bank_import_rules` (`label`, `match_name`, `direction`, `debit_account_id`, `is_active`, "
              "`auto_book`, `hit_count`) VALUES (?, ?, 'debit', ?, 1, 1, 2)",
              {"Regel " + std::to_string(i), name, z.konto("4200")});
    z.db.exec("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `amount`, `creditor_name`, "
              "`reference`, `status`) VALUES (?, '2026-03-02', -10, ?, 'Monatsbeitrag', 'new')",
              {lauf, name});
  }
  // A `return_to` on another host is not followed; the redirect falls back to the bank import
  // page.
  Antwort a = z.chef.postForm("/finance/bank-import/auto-book",
                              formular({{"return_to", "https://example.org/fremd"}}));
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), "/finance/bank-import");
  const std::string text = flashNachArt(z.chef)["warning"];
  EXPECT_EQ(text.substr(0, text.find(" Hinweise: ")), "0 Buchung(en) automatisch erstellt, 6 übersprungen.") << text;
  EXPECT_TRUE(enthaelt(text, " – und 1 weitere.")) << text;
  // Hints are joined by semicolons, so five of them give four; the sixth appears only in " – und 1
  // weitere."
  EXPECT_EQ(std::count(text.begin(), text.end(), ';'), 4) << text;
  EXPECT_EQ(z.zahl("SELECT COUNT(*) FROM `bookings`"), 0);

  // With businesses set, the restricted user books by his business's rule
  // only; the other business's line stays open.
  z.db.exec("UPDATE `bank_import_rules` SET `betrieb_id` = ? WHERE `label` = 'Regel 0'", {z.a});
  // Rules 2 to 5 stay without a business, so this run meets three cases at once: own business,
  // foreign business and none.
  z.db.exec("UPDATE `bank_import_rules` SET `betrieb_id` = ? WHERE `label` = 'Regel 1'", {z.fremd});
  // A local `return_to` is followed with its query intact, unlike the foreign one above.
  Antwort b = z.eng.postForm("/finance/bank-import/auto-book",
                             formular({{"return_to", "/betriebe/payments?ptab=bank_import"}}));
  EXPECT_EQ(b.location(), "/betriebe/payments?ptab=bank_import");
  // One booking is enough to turn the message from warning to success, even though other lines
  // were skipped; their hints are still attached.
  const std::string erfolg = flashNachArt(z.eng)["success"];
  EXPECT_TRUE(enthaelt(erfolg, "1 Buchung(en) automatisch erstellt")) << erfolg;
  EXPECT_TRUE(enthaelt(erfolg, "Regel eines Betriebs ohne Berechtigung")) << erfolg;
  EXPECT_EQ(z.zahl("SELECT COUNT(*) FROM `bookings` WHERE `betrieb_id` = ?", {z.fremd}), 0);
  EXPECT_EQ(z.zahl("SELECT COUNT(*) FROM `bookings` WHERE `betrieb_id` = ?", {z.a}), 1);
}

}  // namespace
}  // namespace kh::web
