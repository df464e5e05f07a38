// Recognition rules: normal forms, patterns, lookup order and learning.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "finance/bankimport/bankimport.h"
#include "finance/bankimport/regeln.h"
#include "finance/ledger_testbasis.h"

namespace kh::finance {
namespace {

using testbasis::Ledger;

// Pins down the recognition rules of bank lines in two layers. First come the pure text functions,
// which turn names, IBANs and purposes into comparable forms; then the look-up against a real
// ledger database. The look-up tests insert rows into `bank_import_rules` or learn them, build a
// bank line with `aus`, turn it into a fingerprint and compare the id that
// `findBankImportRuleRowMode` returns, with 0 standing for no rule. Each test opens its own
// `Ledger`, so no rule leaks from one test into the next.
TEST(Regeln, NormalformenTabelle) {
  struct Fall {
    const char* ein;
    const char* aus;
  };
  // Legal forms, signs and digits go, so "1&1 Telecom GmbH" keeps only "telecom" and "GmbH 123"
  // keeps nothing. Umlauts survive, but é is cut out and the tab becomes a blank: "caf ren".
  for (const auto& f : std::vector<Fall>{{"Müller & Söhne GmbH & Co. KG", "müller söhne"},
                                         {"AMAZON EU S.A.R.L.", "amazon eu"},
                                         {"1&1 Telecom GmbH", "telecom"},
                                         {"Deutsche Telekom AG", "deutsche telekom"},
                                         {"GmbH 123", ""},
                                         {"Café\tRené", "caf ren"}})
    EXPECT_EQ(NormalizeName(f.ein), f.aus) << f.ein;
  // Blanks and lower case are accepted. A text of the wrong length gives an empty string, not an
  // error; "DE" with 33 digits is 35 characters, one more than the longest accepted.
  EXPECT_EQ(NormalizeIban("de89 3704 0044 0532 0130 00"), "DE89370400440532013000");
  EXPECT_EQ(NormalizeIban("DE12"), "");
  EXPECT_EQ(NormalizeIban(std::string("DE") + std::string(33, '1')), "");
  // The words come out sorted, without bank tags, references and years, so the order in the bank's
  // text does not matter.
  EXPECT_EQ(PurposePattern("EREF+RE-2026-0042 SVWZ+Miete Januar 2026 Büro Hauptstraße"), "büro hauptstraße januar miete");
  // The learned pattern loses the short word "Kfz", while the form for a purpose typed by a user,
  // on the next line, keeps it once. Both must stay different, or a typed "kfz" could no longer
  // tell two rules apart.
  EXPECT_EQ(PurposePattern("Beitrag Kfz-Versicherung Kfz 2026"), "beitrag versicherung");
  EXPECT_EQ(NormalisiereZweckMuster("Beitrag Kfz-Versicherung Kfz 2026"), "beitrag kfz versicherung");
  // Month names count as equal, so a rent learned in January fits February. "mai" is held here to
  // be an ordinary word and does not equal "juni".
  EXPECT_TRUE(ZweckGleich("januar miete", "februar miete"));
  EXPECT_FALSE(ZweckGleich("beitrag mai", "beitrag juni"));
  EXPECT_TRUE(ZweckGleich("beitrag januar", "beitrag juni"));
  EXPECT_TRUE(WildcardMatches("AMZN Mktp DE*", "AMZN Mktp DE*SI8EL3R55 AMZN"));
  // Case and outer blanks are ignored, and the star may stand for nothing at all.
  EXPECT_TRUE(WildcardMatches("AMZN Mktp DE*", " amzn mktp de "));
  EXPECT_TRUE(WildcardMatches("*", "alles"));
  // A text without a star is no pattern and matches nothing here, not even itself; the dot in the
  // next line is a plain character.
  EXPECT_FALSE(WildcardMatches("AMZN", "AMZN"));
  EXPECT_FALSE(WildcardMatches("a.c*", "abc"));
  struct Muster {
    const char* muster;
    const char* text;
    bool passt;
  };
  // The fixed pieces must follow in order, with the first and last bound to the ends of the text.
  // They may not share letters: "ab*ba" needs four characters, so "aba" fails and "abba" fits.
  for (const auto& m : std::vector<Muster>{{"Pay*Europe*", "PAYPAL (EUROPE) S.A.R.L.", true},
                                           {"Pay*Europe*", "Europe Pay", false},
                                           {"*GmbH", "Lieferant GmbH ", true},
                                           {"*GmbH", "GmbH Lieferant", false},
                                           {"ab*ba", "aba", false},
                                           {"ab*ba", "abba", true},
                                           {"a*b*c", "a c b", false},
                                           {"MÜLLER*", "müller gmbh", true},
                                           {"  Stadt*werke  ", "Stadtwerke", true}})
    EXPECT_EQ(WildcardMatches(m.muster, m.text), m.passt) << m.muster << " / " << m.text;
  // Both bounds of the length: 12 characters pass and 11 do not, 34 pass. The first two places
  // must be letters, and hyphens are refused, not removed as blanks are.
  for (const auto& [ein, aus] : std::vector<std::pair<std::string, std::string>>{
           {"de12 3456 7890", "DE1234567890"},
           {"DE123456789", ""},
           {"DE" + std::string(32, '1'), "DE" + std::string(32, '1')},
           {"1E89370400440532013000", ""},
           {"DE89-3704-0044-0532-0130-00", ""}})
    EXPECT_EQ(NormalizeIban(ein), aus) << ein;
  // With no amount set the line counts as money in, so the counterparty is the debtor and
  // "Empfänger" must not show up in the fingerprint.
  RegelZeile null;
  null.DebtorName = "Zahler";
  null.CreditorName = "Empfänger";
  EXPECT_EQ(Fingerprint(null).Direction, "credit");
  EXPECT_EQ(Fingerprint(null).Name, "zahler");
}

// Fills the creditor side only, which is the counterparty of money out. A test of money in has to
// set `DebtorName` itself.
RegelZeile aus(const std::string& name, const std::string& iban, double betrag, const std::string& zweck) {
  RegelZeile z;
  z.CreditorName = name;
  z.CreditorIBAN = iban;
  z.Amount = betrag;
  z.Purpose = zweck;
  return z;
}

// Learning the same payment twice must leave one rule with a count of 2 that still holds the
// accounts of the first time.
TEST(Regeln, LernenUndVorschlagen) {
  Ledger l;
  BankImportRuleLearnInput in;
  in.Purpose = "Miete Januar 2026";
  in.DebitAccountID = l.konto("4930");
  in.CreditAccountID = l.konto("1200");
  auto z = aus("Hausverwaltung Meier GmbH", "DE02120300000000202051", -800, "Miete Januar 2026");
  LearnBankImportRule(l.db, z, in);
  // Learning again with other accounts only counts the rule.
  in.DebitAccountID = l.konto("8400");
  LearnBankImportRule(l.db, z, in);
  // The line differs from the learned one in the missing "GmbH", the blanks in the IBAN and the
  // month, and still has to reach the same rule through the normal forms.
  auto s = SuggestBankImportRule(l.db, aus("Hausverwaltung Meier", "DE02 1203 0000 0000 2020 51", -800, "Miete Februar"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->HitCount, 2);
  // The second learning carried 8400 as debit account; the rule must keep 4930.
  EXPECT_EQ(s->DebitAccountID, l.konto("4930"));
  EXPECT_EQ(s->Label, "Hausverwaltung Meier GmbH");
  // Money in finds no money-out rule.
  EXPECT_FALSE(SuggestBankImportRule(l.db, aus("Hausverwaltung Meier", "DE02120300000000202051", 800, "")));
  // Nothing to learn from: no IBAN, a name of legal forms only, no words.
  BankImportRuleLearnInput ziffern;
  ziffern.Purpose = "123";
  LearnBankImportRule(l.db, aus("GmbH 123", "", -5, "123"), ziffern);
  // No name, an IBAN and a blank purpose: the fixed label.
  BankImportRuleLearnInput leer;
  LearnBankImportRule(l.db, aus("", "DE89370400440532013000", -5, "  "), leer);
  // Two rules: the one of the Hausverwaltung and the one with only an IBAN. The line "GmbH 123"
  // has left none.
  EXPECT_EQ(l.db.queryRow("SELECT COUNT(*) FROM `bank_import_rules`").get<int64_t>(0), 2);
  EXPECT_EQ(SuggestBankImportRule(l.db, aus("", "DE89370400440532013000", -9, ""))->Label, "Wiederkehrende Zahlung");
}

TEST(Regeln, ReihenfolgeDerSuche) {
  Ledger l;
  // Empty keys are stored as NULL, and the direction is fixed to money out, which is why the lines
  // below carry negative amounts.
  auto regel = [&](const std::string& iban, const std::string& name, const std::string& zweck, int treffer,
                   int autoBook = 0) {
    return l.db
        .exec("INSERT INTO `bank_import_rules` (`match_iban`, `match_name`, `match_purpose`, `direction`, `hit_count`, "
              "`auto_book`, `label`) VALUES (?, ?, ?, 'debit', ?, ?, 'r')",
              {iban.empty() ? db::Value() : db::Value(iban), name.empty() ? db::Value() : db::Value(name),
               zweck.empty() ? db::Value() : db::Value(zweck), treffer, autoBook})
        .lastInsertId;
  };
  const std::string iban = "DE02120300000000202051";
  // Two rules on one IBAN, as an insurer with several contracts would have; the purpose "Beitrag
  // Kfz Vertrag 123" has to lead to the second. Both have `auto_book` set, so the look-up must
  // give the same answer with either value of its mode argument.
  int64_t haft = regel(iban, "", "beitrag haftpflicht", 3, 1);
  int64_t kfz = regel(iban, "", "beitrag kfz", 5, 1);
  auto fp = Fingerprint(aus("Versicherung", iban, -10, "Beitrag Kfz Vertrag 123"));
  EXPECT_EQ(findBankImportRuleRowMode(l.db, false, fp)->ID, kfz);
  EXPECT_EQ(findBankImportRuleRowMode(l.db, true, fp)->ID, kfz);
  (void)haft;
  // A name pattern wins over the IBAN; the longer fixed core wins over a
  // higher count.
  int64_t kurz = regel("", "AMZN*", "", 50);
  int64_t lang = regel("", "AMZN Mktp DE*", "", 1);
  auto amzn = Fingerprint(aus("AMZN Mktp DE*SI8EL3R55", iban, -10, ""));
  EXPECT_EQ(findBankImportRuleRowMode(l.db, false, amzn)->ID, lang);
  (void)kurz;
  // Another normal form of the name; the purpose alone for lines without
  // IBAN and name; inactive rules are never found.
  int64_t anders = regel("", "Stadtwerke  GmbH", "", 1);
  EXPECT_EQ(findBankImportRuleRowMode(l.db, false, Fingerprint(aus("STADTWERKE", "", -3, "")))->ID, anders);
  int64_t zweck = regel("", "", "abschlag strom", 1);
  EXPECT_EQ(findBankImportRuleRowMode(l.db, false, Fingerprint(aus("", "", -3, "Abschlag Strom 2026")))->ID, zweck);
  l.db.exec("UPDATE `bank_import_rules` SET `is_active` = 0");
  // `fp` found a rule above; once all rules are inactive the same fingerprint must find none.
  EXPECT_FALSE(findBankImportRuleRowMode(l.db, false, fp));
}

// Name patterns through the look-up: blanks around the pattern, a star in
// front, other letters than ASCII, a pattern that fails after its start.
TEST(Regeln, MusterInDerSuche) {
  Ledger l;
  auto regel = [&](const std::string& name) {
    return l.db
        .exec("INSERT INTO `bank_import_rules` (`match_name`, `direction`, `label`) VALUES (?, 'debit', 'r')", {name})
        .lastInsertId;
  };
  // "1&1*" shows that patterns are compared with the name as the bank wrote it: the normal form of
  // "1&1 Telecom" is only "telecom" and would never fit.
  const int64_t paypal = regel(" \tpaypal *"), markt = regel("*Markt"), aerzte = regel("Ärzte*"), ziffer = regel("1&1*");
  // No line below may find this one: "Zahnärztin" parts from it at the ä. Nor does "Ärzte*" fit
  // there, since a pattern without a leading star is bound to the start of the name.
  regel("Zahnarzt*");
  struct Fall {
    const char* name;
    int64_t regel;
  };
  for (const auto& f : std::vector<Fall>{{"PayPal Europe", paypal},
                                         {"  PAYPAL (EUROPE)", paypal},
                                         {"Edeka Markt", markt},
                                         {"ärzte verbund", aerzte},
                                         {"1&1 Telecom", ziffer},
                                         {"Öko Markt", markt},
                                         {"Zahnärztin", 0},
                                         {"Apotheke", 0}}) {
    // IBAN and purpose are empty, so the name alone decides.
    auto r = findBankImportRuleRowMode(l.db, false, FingerprintFuerSuche(aus(f.name, "", -10, "")));
    EXPECT_EQ(r ? r->ID : 0, f.regel) << f.name;
  }
}

// One list's look-ups read the rules of other normal forms once and find
// what each look-up alone finds.
TEST(Regeln, VorratEinerListe) {
  Ledger l;
  auto regel = [&](const std::string& name, const std::string& richtung) {
    return l.db
        .exec("INSERT INTO `bank_import_rules` (`match_name`, `direction`, `label`) VALUES (?, ?, 'r')", {name, richtung})
        .lastInsertId;
  };
  // The same names stand under both directions, so a store that mixed debit and credit would hand
  // out the wrong id: "Müller Söhne" with -5 must give `mueller`, with 7 `zahler`.
  const int64_t werke = regel("Stadtwerke  GmbH", "debit"), mueller = regel("Müller & Söhne KG", "debit"),
                zahler = regel("Müller & Söhne KG", "credit"), versand = regel("Versand*", "debit"),
                versandhaus = regel("Versandhaus*", "debit"), eingang = regel("Versand*", "credit");
  struct Fall {
    const char* name;
    double betrag;
    int64_t regel;
  };
  const std::vector<Fall> faelle = {
      {"STADTWERKE", -10, werke}, {"müller söhne", -5, mueller}, {"Müller Söhne", 7, zahler}, {"Unbekannt", -1, 0},
      {"Versandhaus Nord", -3, versandhaus}, {"Versand Süd", -3, versand}, {"Versandhaus Nord", 3, eingang}};
  // One store serves the whole loop, across both directions, and is filled by the look-ups
  // themselves.
  RegelVorrat vorrat;
  for (const auto& f : faelle) {
    RegelZeile z = aus(f.name, "", f.betrag, "");
    z.DebtorName = f.name;  // the counterparty of money in
    const auto fp = FingerprintFuerSuche(z);
    auto allein = findBankImportRuleRowMode(l.db, false, fp);
    auto mit = findBankImportRuleRowMode(l.db, false, fp, &vorrat);
    EXPECT_EQ(allein ? allein->ID : 0, f.regel) << f.name;
    EXPECT_EQ(mit ? mit->ID : 0, f.regel) << f.name;
  }
  // Read once: the list keeps the rules as they stood at its first look-up.
  l.db.exec("DELETE FROM `bank_import_rules` WHERE `id` = ?", {werke});
  // Without the store the deletion shows at once. With it the deleted rule still comes back, so a
  // `RegelVorrat` must not outlive the list it was made for.
  EXPECT_FALSE(findBankImportRuleRowMode(l.db, false, FingerprintFuerSuche(aus("STADTWERKE", "", -10, ""))));
  auto gemerkt = findBankImportRuleRowMode(l.db, false, FingerprintFuerSuche(aus("STADTWERKE", "", -10, "")), &vorrat);
  EXPECT_EQ(gemerkt ? gemerkt->ID : 0, werke);
  l.db.exec("DELETE FROM `bank_import_rules` WHERE `id` = ?", {versandhaus});
  auto jetzt = findBankImportRuleRowMode(l.db, false, FingerprintFuerSuche(aus("Versandhaus Nord", "", -3, "")));
  // With the longer pattern gone, the fresh look-up falls back to "Versand*", while the store
  // still answers with the longer one.
  EXPECT_EQ(jetzt ? jetzt->ID : 0, versand);
  gemerkt = findBankImportRuleRowMode(l.db, false, FingerprintFuerSuche(aus("Versandhaus Nord", "", -3, "")), &vorrat);
  EXPECT_EQ(gemerkt ? gemerkt->ID : 0, versandhaus);
}

// An import of rules must not overwrite a rule of a business the user may
// not see; a rule of no business is everybody's.
TEST(Regeln, RegelEinesFremdenBetriebs) {
  Ledger l;
  const std::string iban = "DE89370400440532013000";
  // The second rule has neither an IBAN nor a business; the last case looks it up with an empty
  // IBAN, which must equal the stored NULL.
  l.db.exec("INSERT INTO `bank_import_rules` (`match_iban`, `match_name`, `direction`, `label`, `betrieb_id`) VALUES "
            "(?, 'stadtwerke', 'debit', 'r', 2), (NULL, 'baeckerei', 'debit', 'r', NULL)",
            {iban});
  using Erlaubt = std::optional<std::vector<int64_t>>;
  struct Fall {
    std::string richtung, iban, name;
    Erlaubt erlaubt;
    bool fremd;
  };
  // `std::nullopt` means no restriction and makes no rule foreign, while an empty list means no
  // business may be seen and makes the rule of business 2 foreign. The keys must agree in full:
  // another direction or a missing IBAN finds no rule, so nothing is foreign.
  for (const auto& f : std::vector<Fall>{{"debit", iban, "stadtwerke", std::nullopt, false},
                                         {"debit", iban, "stadtwerke", std::vector<int64_t>{1}, true},
                                         {"debit", iban, "stadtwerke", std::vector<int64_t>{2}, false},
                                         {"debit", iban, "stadtwerke", std::vector<int64_t>{1, 2}, false},
                                         {"debit", iban, "stadtwerke", std::vector<int64_t>{}, true},
                                         {"credit", iban, "stadtwerke", std::vector<int64_t>{1}, false},
                                         {"debit", "", "stadtwerke", std::vector<int64_t>{1}, false},
                                         {"debit", "", "baeckerei", std::vector<int64_t>{}, false}})
    EXPECT_EQ(RegelEinesFremdenBetriebs(l.db, f.richtung, f.iban, f.name, "", f.erlaubt), f.fremd)
        << f.richtung << " " << f.name << " " << (f.erlaubt ? f.erlaubt->size() : 99);
}

// A rule written or changed through another handle of the same database is
// seen by the very next look-up, on both engines: pattern rules before the
// IBAN's, the longer pattern first.
void zweiteVerbindungSiehtMan(bool mariadb) {
  Ledger l(mariadb);
  // Opens the very database behind `l.db`, by its name on the server or by its file, so both
  // handles see the same rows.
  db::DB zweite = mariadb ? db::openMariaDB(l.srv->host, l.srv->port, l.mariaName, l.srv->user, l.srv->password, "")
                          : db::OpenSQLiteScratch(l.dir.file("ledger.db"));
  const std::string iban = "DE89370400440532013000";
  auto regel = [&](db::DB& db, const std::string& name, const std::string& regelIban) {
    return db
        .exec("INSERT INTO `bank_import_rules` (`match_iban`, `match_name`, `direction`, `label`) VALUES (?, ?, 'debit', "
              "'r')",
              {regelIban.empty() ? db::Value() : db::Value(regelIban), name.empty() ? db::Value() : db::Value(name)})
        .lastInsertId;
  };
  const int64_t kurz = regel(l.db, "Versand*", ""), perIban = regel(l.db, "", iban);
  // The fingerprint fits all three rules of this test and is computed once, so a changed answer
  // can only come from the table.
  const auto fp = FingerprintFuerSuche(aus("Versandhaus Nord", iban, -10, ""));
  auto gefunden = [&](const db::DB& db) {
    auto r = findBankImportRuleRowMode(db, false, fp);
    return r ? r->ID : 0;
  };
  // Looks up through `l.db` only, while the changes below go through `zweite`; rules remembered
  // per handle would fail here.
  auto erwarte = [&](int64_t id, const char* schritt) { EXPECT_EQ(gefunden(l.db), id) << schritt; };
  erwarte(kurz, "Anfang");
  // "Versandhaus" has 11 fixed characters against 7 in "Versand", so the new rule takes over until
  // it is switched off.
  const int64_t lang = regel(zweite, "Versandhaus*", "");
  erwarte(lang, "neue Regel");
  zweite.exec("UPDATE `bank_import_rules` SET `is_active` = 0 WHERE `id` = ?", {lang});
  erwarte(kurz, "abgeschaltet");
  zweite.exec("UPDATE `bank_import_rules` SET `match_name` = 'Kaufhaus*' WHERE `id` = ?", {kurz});
  // "Kaufhaus*" does not fit the name and the longer rule is still inactive, which leaves the rule
  // with the IBAN.
  erwarte(perIban, "Muster geaendert");
  zweite.exec("UPDATE `bank_import_rules` SET `match_name` = 'Versand*' WHERE `id` = ?", {kurz});
  erwarte(kurz, "zurueck");
  zweite.close();
}

TEST(Regeln, ZweiteVerbindungSQLite) { zweiteVerbindungSiehtMan(false); }

TEST(Regeln, ZweiteVerbindungMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  zweiteVerbindungSiehtMan(true);
}

TEST(Regeln, UStKontoDerBuchung) {
  Ledger l;
  // An unknown booking gives 0 and no exception.
  EXPECT_EQ(UStKontoDerBuchung(l.db, 424242), 0);
  CreateInput in;
  in.BookingDate = "2026-01-15";
  in.Description = "Bürobedarf";
  in.DebitAccountID = l.konto("4930");
  in.CreditAccountID = l.konto("1200");
  in.Amount = 119;
  in.EnableVat = true;
  in.VatRate = 19;
  in.VatAccountID = l.konto("1576");
  in.VatBookingMode = "input";
  int64_t b = l.db.transaction([&](db::Tx& tx) {
    return BookingRepository(l.db).CreateTx(tx, in);
  });
  // The booking names three accounts; the result must be the one for the VAT, not the debit or
  // credit account.
  EXPECT_EQ(UStKontoDerBuchung(l.db, b), l.konto("1576"));
}

}  // namespace
}  // namespace kh::finance
