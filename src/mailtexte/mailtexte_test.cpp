/*
 * Checks the mail templates from the catalogue up to the filled mail. The catalogue, replacement
 * and Unbekannte tests work without a database; those for storing and filling build a scratch one
 * and go through Speichern or the settings, then Laden or Fuellen. Several expectations quote
 * built-in keys, counts and wording, so a change to the catalogue has to be followed here. The
 * catalogue is shared by the whole process, which is why the test that alters it puts the old
 * value back.
 */
#include "mailtexte/mailtexte.h"

#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "common/error.h"
#include "pruefung/pruefung.h"
#include "settings/settings.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

namespace kh::mailtexte {
namespace {

// Each test that declares a Frisch gets its own database, so counts of rows start from nothing.
// With synchronous off SQLite does not wait for the disk, which a throwaway file does not need.
struct Frisch : testutil::SQLiteScratch {
  Frisch() : SQLiteScratch("m.db") {
    db.exec("PRAGMA synchronous = OFF");
    pruefung::Install(db);
  }
};

TEST(Katalog, ZehnVorlagenUndAchtunddreissigPlatzhalter) {
  std::vector<std::string> keys;
  for (const auto& v : Vorlagen()) keys.push_back(v.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"invoice_email", "credit_note_email", "offer_email", "delivery_note_email",
                                            "self_billing_email", "payment_reminder_1", "payment_reminder_2",
                                            "payment_reminder_3", "shipping_notify", "incoming_forward_email"}));
  EXPECT_EQ(AllePlatzhalter().size(), 38u);
  std::set<std::string> namen;
  for (const auto& p : AllePlatzhalter()) namen.insert(p.Name);
  // The set drops duplicates, so 38 here as well as in the list above proves that no name occurs
  // twice.
  EXPECT_EQ(namen.size(), 38u);
  // Every placeholder a default text uses is known to its template.
  for (const auto& v : Vorlagen()) EXPECT_TRUE(Unbekannte({v.Betreff, v.Text}, v).empty()) << v.Key;
  EXPECT_EQ(VorlageFuer("gibt_es_nicht"), nullptr);
}

TEST(Katalog, PlatzhalterEinerVorlage) {
  auto namen = [](const char* key) {
    std::vector<std::string> n;
    for (const auto& p : PlatzhalterFuer(*VorlageFuer(key))) n.push_back(p.Name);
    return n;
  };
  auto ein = namen("incoming_forward_email");
  // allgemein (9), then the extra names in catalogue order, then "eingang".
  ASSERT_EQ(ein.size(), 13u);
  EXPECT_EQ(ein[0], "anrede");
  // The first nine are the general ones; the four behind them make up the 13 asserted above.
  EXPECT_EQ(std::vector<std::string>(ein.begin() + 9, ein.end()),
            (std::vector<std::string>{"betrag", "rechnungsnummer", "rechnungsdatum", "lieferant"}));
  auto mahn = namen("payment_reminder_2");
  // Written as a sum so that a failure shows which part moved: nine general placeholders plus
  // those of the template.
  EXPECT_EQ(mahn.size(), 9u + 8u);
  EXPECT_EQ(mahn.back(), "zahlungsfrist");
  EXPECT_EQ(namen("shipping_notify").size(), 9u + 5u);
}

TEST(Ersetzen, Faelle) {
  // "leer" and "versandformat" are present but empty, which differs from absent: an empty value
  // removes the placeholder, an absent one leaves it as written. "betrag" and "gesamtforderung"
  // differ so that the result shows which target the alias "amount" took in an area.
  Werte w = {{"belegdatum", "10.11.2026"}, {"versandformat", ""}, {"betrag", "5,00 €"}, {"name", "Muster"},
             {"gesamtforderung", "9,00 €"}, {"leer", ""}};
  struct Fall {
    const char* text;
    const char* bereich;
    const char* erwartet;
  } faelle[] = {
      {"vom {{belegdatum}} {{versandformat}}.", "beleg", "vom 10.11.2026."},
      {"vom {{belegdatum}}   {{ versandformat }}!", "beleg", "vom 10.11.2026!"},
      {"A {{leer}} B", "beleg", "A  B"},                         // no punctuation: blanks stay
      {"A {{leer}})", "beleg", "A)"},
      {"({{leer}}) {{leer}}?", "beleg", "()?"},
      {"Betrag {{ betrag }}", "beleg", "Betrag 5,00 €"},         // blanks inside the braces
      {"{{amount}} / {{amount}}", "beleg", "5,00 € / 5,00 €"},  // alias of the area
      {"{{amount}}", "mahnung", "9,00 €"},
      {"{{amount}}", "versand", "{{amount}}"},                  // no alias there
      {"{{recipient}}", "beleg", "Muster"},
      {"{{unbekannt}} {{ fehlt }}.", "beleg", "{{unbekannt}} {{ fehlt }}."},
      {"{{1x}} {{a-b}} {{{name}}} {name}", "beleg", "{{1x}} {{a-b}} {Muster} {name}"},
      {"{{name", "beleg", "{{name"},
      {"", "beleg", ""},
  };
  for (const auto& f : faelle) EXPECT_EQ(Ersetzen(f.text, w, f.bereich), f.erwartet) << f.text << " / " << f.bereich;
  // A direct value wins over the alias.
  EXPECT_EQ(Ersetzen("{{amount}}", {{"amount", "direkt"}, {"betrag", "alias"}}, "beleg"), "direkt");
}

TEST(Unbekannte, Faelle) {
  auto unb = [](const char* key, std::vector<std::string> texte) { return Unbekannte(texte, *VorlageFuer(key)); };
  using L = std::vector<std::string>;
  // "mahnstufe" is written twice, once with inner blanks, and is reported once; "betrieb" is known
  // to the template and does not appear. The result is sorted, not in order of use.
  EXPECT_EQ(unb("invoice_email", {"{{mahnstufe}} und {{ mahnstufe }}", "{{lieferant}} {{betrieb}}"}),
            (L{"{{lieferant}}", "{{mahnstufe}}"}));
  // The alias "amount" is known in every area that names it.
  EXPECT_EQ(unb("payment_reminder_1", {"{{amount}}"}), L{});
  EXPECT_EQ(unb("incoming_forward_email", {"{{amount}}"}), L{});
  EXPECT_EQ(unb("delivery_note_email", {"{{amount}}"}), L{});
  EXPECT_EQ(unb("shipping_notify", {"{{amount}} {{org_name}}"}), L{"{{amount}}"});
  // Extra names count although they belong to another group.
  EXPECT_EQ(unb("incoming_forward_email", {"{{rechnungsnummer}} {{rechnungsdatum}} {{betrag}} {{zinsen}}"}),
            L{"{{zinsen}}"});
  // Byte order: capitals and underscores before small letters.
  EXPECT_EQ(unb("offer_email", {"{{b}} {{_x}} {{Z}} {{a}}"}), (L{"{{Z}}", "{{_x}}", "{{a}}", "{{b}}"}));
}

TEST(Gespeichert, WirksamUndAngepasst) {
  Gespeichert g;
  g.Betreff = "Vorgabe";
  g.Text = "Vorgabetext";
  EXPECT_FALSE(g.Angepasst());
  // White space alone counts as no own text, so the default still applies.
  g.EigenerBetreff = "  \n";
  EXPECT_FALSE(g.Angepasst());
  EXPECT_EQ(g.WirksamerBetreff(), "Vorgabe");
  g.EigenerText = " eigen ";
  EXPECT_TRUE(g.Angepasst());
  // The blanks around "eigen" survive: trimming tests for emptiness but does not change what is
  // returned.
  EXPECT_EQ(g.WirksamerText(), " eigen ");
}

TEST(Speichern, NormalisierungUndVorgabeGleichLeer) {
  Frisch f;
  // Refers to the live catalogue entry, so the cases built from v follow the default wording when
  // it changes.
  const Vorlage& v = *VorlageFuer("offer_email");
  struct Fall {
    std::string betreff, text, eigenerBetreff, eigenerText;
  } faelle[] = {
      {" Mein\r\nBetreff ", "Zeile 1\r\nZeile 2 \t\r\n\r\n", "Mein Betreff", "Zeile 1\nZeile 2"},
      {v.Betreff + "  ", v.Text + "\n", "", ""},  // equal to the default after cleaning: empty
      {"", "", "", ""},
      {"Nur Betreff", v.Text, "Nur Betreff", ""},
  };
  // The cases run in order on one database: the first save inserts the row and the later ones
  // update it. The row checked after the loop therefore holds the last case, "Nur Betreff" with an
  // empty body.
  for (const auto& c : faelle) {
    Speichern(f.db, "offer_email", c.betreff, c.text);
    Gespeichert g = Laden(f.db, "offer_email");
    EXPECT_EQ(g.EigenerBetreff, c.eigenerBetreff) << c.betreff;
    EXPECT_EQ(g.EigenerText, c.eigenerText) << c.betreff;
    EXPECT_EQ(g.Titel, "Angebot");
  }
  // One row per key, updated in place, with the title as name.
  auto rows = f.db.query("SELECT `template_key`, `name`, `subject`, `body` FROM `pdf_templates`");
  // Four saves under one key must leave one row; a second one would mean that the lookup by
  // template_key missed.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].get<std::string>(1), "Angebot");
  EXPECT_EQ(rows[0].get<std::string>(2), "Nur Betreff");
  EXPECT_EQ(rows[0].get<std::string>(3), "");
}

TEST(Speichern, SettingsSchluesselStattTabelle) {
  Frisch f;
  Speichern(f.db, "self_billing_email", "GS {{belegnummer}}", "Text\r\n");
  // The fallback "-" tells a missing setting from one stored empty.
  EXPECT_EQ(settings::Get(f.db, "self_billing_email_subject", "-"), "GS {{belegnummer}}");
  EXPECT_EQ(settings::Get(f.db, "self_billing_email_body", "-"), "Text");
  auto kat = f.db.queryRow("SELECT `category` FROM `settings` WHERE `key` = 'self_billing_email_body'");
  EXPECT_EQ(kat.get<std::string>(0), "email");
  // Nothing may land in the table as well, since Laden does not look there for a template with
  // settings keys.
  EXPECT_EQ(f.db.queryRow("SELECT COUNT(*) FROM `pdf_templates`").get<int64_t>(0), 0);
  Gespeichert g = Laden(f.db, "self_billing_email");
  EXPECT_TRUE(g.Angepasst());
  EXPECT_EQ(g.WirksamerText(), "Text");

  // shipping_notify reads its settings keys too.
  settings::Set(f.db, "shipping_notify_subject", "Ihr Paket");
  // Only the subject was set, and by hand instead of through Speichern, so this covers the reading
  // side alone.
  EXPECT_EQ(Laden(f.db, "shipping_notify").WirksamerBetreff(), "Ihr Paket");
}

TEST(Speichern, UnbekannteVorlageUndLeererDatensatz) {
  Frisch f;
  try {
    Speichern(f.db, "gibt_es_nicht", "a", "b");
    // Reached only if Speichern returns normally; without it a missing exception would pass
    // unnoticed.
    FAIL() << "keine Ausnahme";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "unbekannte Vorlage");
  }
  Gespeichert g = Laden(f.db, "gibt_es_nicht");
  // An unknown key gives a default-built record, recognisable by its empty Key.
  EXPECT_EQ(g.Key, "");
  EXPECT_FALSE(g.Angepasst());
  // Without the table Laden gives the defaults and does not throw.
  f.db.exec("DROP TABLE `pdf_templates`");
  // The failed query is caught and logged inside Laden, so the own texts stay empty and the
  // default subject applies.
  g = Laden(f.db, "invoice_email");
  EXPECT_EQ(g.WirksamerBetreff(), "{{belegart}} {{belegnummer}}");
  // Saving, unlike loading, must let the database error through, or the caller would take the text
  // for stored.
  EXPECT_THROW(Speichern(f.db, "invoice_email", "x", "y"), std::exception);
}

TEST(Speichern, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_mt");
  {
    db::DB& db = scratch.db;
    pruefung::Install(db);
    Speichern(db, "invoice_email", "Eigen", "Text ä");
    // The second save has to find the first row and update it, which the count of 1 below
    // confirms. The umlaut checks that non-ASCII text comes back unchanged.
    Speichern(db, "invoice_email", "Eigen 2", "Text ä");
    Gespeichert g = Laden(db, "invoice_email");
    EXPECT_EQ(g.EigenerBetreff, "Eigen 2");
    EXPECT_EQ(g.EigenerText, "Text ä");
    EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `pdf_templates`").get<int64_t>(0), 1);
  }
}

TEST(Fuellen, SignaturUndBetreff) {
  Frisch f;
  Werte w = {{"belegart", "Rechnung"}, {"belegnummer", "RE-1\r\nBcc: x@example.test"}, {"anrede", "Hallo"}};
  struct Fall {
    // Only the end of the body is compared, because with an empty eigenerText the beginning is the
    // default wording.
    std::string eigenerText, signatur, anhaengen, erwartetesEnde;
    std::optional<std::string> eigeneSignatur = std::nullopt;  // the caller's
  };
  // The first two rows let the caller's signature win over the setting, once appended and once in
  // the placeholder. An empty signature adds no separator even with "1", and a placeholder in the
  // text prevents a second signature at the end.
  std::vector<Fall> faelle = {
      {"", "Gruß", "1", "Holzwurm\n\n-- \nBetrieb Holzwurm", "Betrieb Holzwurm"},
      {"Text {{signatur}}", "Gruß", "0", "Text Betrieb Holzwurm", "Betrieb Holzwurm"},
      {"", "", "1", "{{bearbeiter}}\nHolzwurm"},
      {"", "Gruß\nIhr Team", "1", "Holzwurm\n\n-- \nGruß\nIhr Team"},
      {"", "Gruß", "0", "{{bearbeiter}}\nHolzwurm"},
      {"Text\n{{signatur}}\nEnde", "Gruß", "1", "Text\nGruß\nEnde"},
      {"Text {{signatur}}", "Gruß", "0", "Text Gruß"},
  };
  for (const auto& c : faelle) {
    // The empty subject selects the default "{{belegart}} {{belegnummer}}", which every row then
    // expects filled. An empty text likewise resets the body left by the row before.
    Speichern(f.db, "invoice_email", "", c.eigenerText);
    settings::Set(f.db, "email_signature", c.signatur);
    settings::Set(f.db, "email_signature_append", c.anhaengen);
    // A fresh copy per row keeps one row's own signature out of the next.
    Werte mit = w;
    mit["betrieb"] = "Holzwurm";
    if (c.eigeneSignatur) mit["signatur"] = *c.eigeneSignatur;
    auto [betreff, text] = Fuellen(f.db, "invoice_email", mit);
    EXPECT_EQ(betreff, "Rechnung RE-1 Bcc: x@example.test");
    // The size is checked first because the subtraction is unsigned and would wrap for a body
    // shorter than the expected end.
    EXPECT_TRUE(text.size() >= c.erwartetesEnde.size() &&
                text.compare(text.size() - c.erwartetesEnde.size(), std::string::npos, c.erwartetesEnde) == 0)
        << text;
  }
  EXPECT_EQ(Fuellen(f.db, "gibt_es_nicht", w), (std::pair<std::string, std::string>{}));
}

TEST(Fuellen, GeaenderteVorgabeGilt) {
  Frisch f;
  auto& v = VersandVorgaben();
  auto it = std::find_if(v.begin(), v.end(), [](const Vorlage& x) { return x.Key == "shipping_notify"; });
  ASSERT_NE(it, v.end());
  // A copy, not a reference, since the field is overwritten on the next line and restored from it
  // at the end.
  std::string alt = it->Betreff;
  it->Betreff = "Geändert {{betrieb}}";
  EXPECT_EQ(Laden(f.db, "shipping_notify").WirksamerBetreff(), "Geändert {{betrieb}}");
  EXPECT_EQ(Fuellen(f.db, "shipping_notify", {{"betrieb", "Holzwurm"}}).first, "Geändert Holzwurm");
  // Later tests in the same process read this catalogue too and would otherwise see the changed
  // subject.
  it->Betreff = alt;
}

}  // namespace
}  // namespace kh::mailtexte
