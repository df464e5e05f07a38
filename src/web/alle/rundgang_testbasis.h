/*
 * Reads served HTML back into the forms a browser would send, measures the database so that two
 * moments can be compared, and inserts sample rows. markeAb reads one tag; Beschriftungen and
 * formulare build on it and turn a page into Formular and Feld values, with nurText and
 * entschluesselt cleaning the text on the way. Datenbestand and Zeilenbestand derive their SQL
 * from the introspected schema when constructed, and stand() then runs it before and after a
 * request, so both snapshots must come from the same object. datensatzAnlegen calls itself for the
 * parent rows a record hangs on and returns the id that pfadMit puts into a route's pattern. The
 * helpers keep no shared state besides the database they are handed.
 */
#pragma once
// What the walks over every route share: a path with its parameters
// filled, and a record of each kind a route names, so that a page that
// reads one finds it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "betriebe/artikel/artikel_testbasis.h"
#include "common/strings.h"
#include "db/db.h"
#include "dbschema/dbschema.h"
#include "demo/demo.h"
#include "finance/kontenrahmen.h"
#include "schema/datenarten.h"
#include "schema/regel.h"
#include "web/web_testbasis.h"

namespace kh::web::rundgang {

using testbasis::Umgebung;

// The entities the pages write in attribute values and element text.
inline std::string entschluesselt(const std::string& s) {
  // Decodes in a single pass from left to right, so decoded output is never decoded again:
  // "&amp;lt;" becomes "&lt;" and not "<". What is not recognised is copied through unchanged, so
  // no input is lost.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    const size_t e = s.find(';', i);
    // An ampersand without a semicolon within the next ten characters is plain text, as in "Müller
    // & Sohn". Without the limit a lone ampersand would pair with some far-off semicolon and
    // swallow the text between them.
    if (e == std::string::npos || e - i > 10) {
      out += s[i];
      continue;
    }
    const std::string n = s.substr(i + 1, e - i - 1);
    if (n == "amp") out += '&';
    else if (n == "lt") out += '<';
    else if (n == "gt") out += '>';
    else if (n == "quot") out += '"';
    else if (n == "apos") out += '\'';
    else if (n.size() > 1 && n[0] == '#') {
      // Numeric references come in two bases: "&#39;" is read in base 10 from behind the '#',
      // "&#x27;" in base 16 from behind the 'x', and both give 39, the apostrophe. The size check
      // in the branch above guarantees that n[1] exists.
      const long c = n[1] == 'x' || n[1] == 'X' ? std::strtol(n.c_str() + 2, nullptr, 16) : std::strtol(n.c_str() + 1, nullptr, 10);
      // One char holds only ASCII, so a code of 128 or more stays as the page wrote it instead of
      // being cut to a single byte. Zero, which strtol also returns for text that is no number, is
      // treated the same way.
      if (c > 0 && c < 128) out += char(c);
      else {
        out += s.substr(i, e - i + 1);
        i = e;
        continue;
      }
    } else {
      out += s.substr(i, e - i + 1);
    }
    // i now stands on the semicolon and the loop's ++i steps behind it; without this the entity's
    // letters would be copied a second time.
    i = e;
  }
  return out;
}

// One tag as markeAb read it. The name is in lower case and keeps a leading slash, so a closing
// tag is told apart as "/form". Attribute names are in lower case and their values decoded; an
// attribute without a value is present with an empty string, which is why callers test count() and
// not the value.
struct Marke {
  std::string name;
  std::map<std::string, std::string> attr;
  size_t ende = 0;  // past '>'
};

// The tag that starts at i ('<').
inline Marke markeAb(const std::string& s, size_t i) {
  // Expects s[i] to be '<'. The position j only moves forward and each branch of the attribute
  // loop advances it, so the scan ends on broken markup too.
  Marke m;
  size_t j = i + 1;
  while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '/' || s[j] == '!')) ++j;
  m.name = toLower(s.substr(i + 1, j - i - 1));
  while (j < s.size() && s[j] != '>') {
    // Whatever cannot start an attribute name is stepped over: blanks between attributes, the
    // slash of a self-closing tag, a stray quote.
    if (!std::isalpha(static_cast<unsigned char>(s[j]))) {
      ++j;
      continue;
    }
    const size_t a = j;
    while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '-' || s[j] == '_')) ++j;
    const std::string name = toLower(s.substr(a, j - a));
    std::string wert;
    // A value is read only when '=' follows the name directly. Bare attributes such as checked or
    // disabled skip this block and are stored with an empty value.
    if (j < s.size() && s[j] == '=') {
      ++j;
      if (j < s.size() && (s[j] == '"' || s[j] == '\'')) {
        const char q = s[j++];
        // The closing quote must be the same character as the opening one, so title="it's" is read
        // whole, and a '>' inside the quotes does not end the tag. If the quote never closes, the
        // value takes the rest of the text and j goes to its end.
        const size_t e = s.find(q, j);
        wert = s.substr(j, e - j);
        j = e == std::string::npos ? s.size() : e + 1;
      } else {
        const size_t a2 = j;
        while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j])) && s[j] != '>') ++j;
        wert = s.substr(a2, j - a2);
      }
    }
    // emplace keeps the first of two attributes of the same name, as HTML parsers do.
    m.attr.emplace(name, entschluesselt(wert));
  }
  // A tag cut off before its '>' ends at the end of the text, so ende is always a valid offset to
  // go on searching from.
  m.ende = j < s.size() ? j + 1 : s.size();
  return m;
}

// The demonstration data over the SKR03 chart, with the payroll settings of
// its first business, and an administrator signed in: the pages of the
// walks show records of every kind.
struct Demobestand : Umgebung {
  // Built from the Umgebung base, which is complete by the time members are initialised, but
  // before the constructor body runs. The sign-in therefore happens in the body, after the data
  // and the user exist.
  testbasis::Browser chef{*this};
  int64_t betrieb = 0;
  Demobestand(const testutil::MariaDBServer* mariadb, const std::string& name) {
    // Must come before the imports, because they write to db and ask it for its dialect. A null
    // pointer keeps the database the Umgebung came with.
    if (mariadb) aufMariaDB(*mariadb, name);
    finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
    demo::ImportDump(db, db.dialect());
    // The lowest id stands for the first business; it can be read only after the dump has been
    // imported.
    betrieb = testutil::zahl(db, "SELECT MIN(`id`) FROM `betriebe`");
    // The business has its payroll settings, as after a first save of its
    // payroll page.
    db.exec("INSERT INTO `payroll_settings` (`betrieb_id`, `format`) VALUES (?, 'datev_lodas')", {betrieb});
    benutzer("chef", R"({"*":true})");
    // A successful sign-in answers with a redirect. EXPECT is used because gtest's ASSERT macros
    // return from the function and do not compile in a constructor; a failed sign-in is reported
    // but the object is still built.
    EXPECT_EQ(chef.anmelden("chef").status, 303);
  }
};

// What the form walk compares around each refused post, and the read walk
// around each page: the rows of every table (nothing added), the length of
// every text they hold (nothing changed, not even cut to its column), the
// sum of every number and day (nothing overwritten) and how many of them
// are set (nothing emptied). Without `eigene` the program's own records
// (sessions, the audit log, leases) are left out, and so are the rows of
// installation-wide tables that its declaration names as daily work (the
// record of the last PDF signature). With `zeiten` the time stamps, flags
// and enumerations count too (a row written again with its old values).
// With `auswahl` only the rows of each table that it names under the alias
// "z" count (nullopt leaves the table out); the columns of `ohneSpalten`
// ("table.column") do not count.
struct Datenbestand {
  using Auswahl = std::function<std::optional<std::string>(const std::string& tabelle)>;
  std::vector<std::string> sql;    // a few queries, each within the engines' number of result columns
  std::vector<std::string> namen;  // the table each figure counts
  // Only builds the queries; stand() runs them. The tables and columns are those found at this
  // moment, so a table created later is not counted. Take both snapshots with one object, or the
  // positions of their figures need not agree.
  explicit Datenbestand(const db::DB& db, bool eigene = true, bool zeiten = false, const Auswahl& auswahl = {},
                        const std::set<std::string>& ohneSpalten = {}) {
    const bool sqlite = db.dialect() == db::kSQLite;
    for (const auto& [name, t] : dbschema::Introspect(db, db.dialect())) {
      // the change counter of the caches moves with every write attempt
      if (name == "datenstand") continue;
      std::string wo;
      if (auswahl) {
        // A given auswahl decides alone: eigene is not looked at then, so the program's own tables
        // count unless the function leaves them out. The returned text goes straight behind WHERE
        // and must be a complete SQL condition.
        const auto bedingung = auswahl(name);
        if (!bedingung) continue;
        wo = " z WHERE " + *bedingung;
      } else if (!eigene) {
        // A table without a declaration yields null here and is counted in full, so a new
        // undeclared table is watched rather than passed over.
        const schema::Tabellenart* art = schema::TabellenartVon(name);
        if (art && art->art == schema::Datenart::Intern) continue;
        if (art && !art->alltag.empty()) wo = " z WHERE NOT " + schema::AlltagBedingung(name, "z");
      }
      // COUNT(*) comes first, so a table whose columns are all excluded still reports added or
      // removed rows.
      std::vector<std::string> teile = {"COUNT(*)"};
      std::string laenge;
      for (const auto& c : t.Columns) {
        if (ohneSpalten.count(name + "." + c.Name)) continue;
        const std::string q = "`" + c.Name + "`";
        // Texts go into one length sum for the table, while numbers and days give two figures per
        // column. The count beside the sum tells an emptied value from a zero: 5, 0 and NULL give
        // sum 5 and count 2; when the 0 becomes NULL the sum stays 5 but the count drops to 1.
        // Days and time stamps are turned into numbers first, with the function of the engine in
        // use.
        if (c.Class == "varchar" || c.Class == "text" || (zeiten && c.Class == "enum"))
          laenge += " + COALESCE(LENGTH(" + q + "), 0)";
        else if (c.Class == "decimal" || c.Class == "int" || c.Class == "float" || (zeiten && c.Class == "bool"))
          teile.push_back("COALESCE(SUM(" + q + "), 0)"), teile.push_back("COUNT(" + q + ")");
        else if (c.Class == "date")
          teile.push_back(std::string("COALESCE(SUM(") + (sqlite ? "julianday(" : "TO_DAYS(") + q + ")), 0)"),
              teile.push_back("COUNT(" + q + ")");
        // a time stamp moved (an update that changed nothing else)
        else if (zeiten && c.Class == "datetime")
          teile.push_back(std::string("COALESCE(SUM(") + (sqlite ? "unixepoch(" : "TO_SECONDS(") + q + ")), 0)"),
              teile.push_back("COUNT(" + q + ")");
      }
      // The leading 0 takes up the " + " that starts each piece of laenge. A NULL text counts as 0
      // through its own COALESCE, since one NULL would void the whole row's sum; the outer
      // COALESCE serves the empty table, where SUM gives NULL.
      if (!laenge.empty()) teile.push_back("COALESCE(SUM(0" + laenge + "), 0)");
      // one scan of the table for all its figures, joined in one text
      std::string zusammen;
      // SQLite joins with ||, MariaDB with CONCAT, because || means a logical OR there by default.
      // The commas keep neighbouring figures apart: without them 1 and 23 would read the same as
      // 12 and 3.
      for (const auto& teil : teile)
        zusammen += (zusammen.empty() ? "" : sqlite ? " || ',' || " : ", ',', ") + teil;
      if (!sqlite) zusammen = "CONCAT(" + zusammen + ")";
      // A new query starts at 0, 400, 800 and so on tables. namen grows only for tables that are
      // counted, so skipped ones do not use up places.
      if (sql.empty() || namen.size() % 400 == 0) sql.emplace_back();
      // Each table becomes a scalar subquery, so a query returns exactly one row with one column
      // per table. The column order follows namen, which is what lets anders() name a table from a
      // position.
      sql.back() += std::string(sql.back().empty() ? "SELECT " : ", ") + "(SELECT " + zusammen + " FROM `" + name + "`" +
                    wo + ")";
      namen.push_back(name);
    }
  }
  // Strings the rows of the queries together into one list in which entry i belongs to namen[i].
  // The figures stay text, since they are only compared for equality.
  std::vector<std::string> stand(const db::DB& db) const {
    std::vector<std::string> out;
    for (const auto& q : sql) {
      const db::Row r = db.queryRow(q);
      for (size_t i = 0; i < r.size(); ++i) out.push_back(r.at(i).asString());
    }
    return out;
  }
  // The tables whose figures differ.
  std::string anders(const std::vector<std::string>& vorher, const std::vector<std::string>& nachher) const {
    // The set drops duplicates and sorts the names, which keeps failure messages stable. The
    // result is empty when nothing differs, so callers can compare it with "". Positions beyond
    // the shorter list are not compared.
    std::set<std::string> t;
    for (size_t i = 0; i < std::min(nachher.size(), vorher.size()); ++i)
      if (nachher[i] != vorher[i]) t.insert(namen[i]);
    return join(std::vector<std::string>(t.begin(), t.end()), " ");
  }
};

// The ids that name no row: every column whose rule is a reference, with
// one id of it that names none ("table.column = id"), in a few queries.
inline std::vector<std::string> toteVerweise(const db::DB& db) {
  std::vector<std::string> teile;
  const auto tabellen = dbschema::Introspect(db, db.dialect());
  for (const auto& [schluessel, r] : schema::AlleRegeln()) {
    // A rule may name a table this database does not have. It must be skipped, since one unknown
    // table would make the whole combined query fail.
    if (r.art != schema::Wertart::Verweis || !tabellen.count(r.tabelle) || !tabellen.count(r.verweis)) continue;
    const std::string c = "t.`" + r.spalte + "`";
    // Yields at most one row per column, with the lowest dead id as the sample. MIN without GROUP
    // BY returns a row even when nothing matches; HAVING removes it, so a sound column adds
    // nothing to the result. NULL and 0 both count as "no reference" and are not reported.
    teile.push_back("SELECT '" + r.tabelle + "." + r.spalte + " = ', MIN(" + c + ") FROM `" + r.tabelle + "` t WHERE " +
                    c + " IS NOT NULL AND " + c + " <> 0 AND NOT EXISTS (SELECT 1 FROM `" + r.verweis +
                    "` z WHERE z.`id` = " + c + ") HAVING COUNT(*) > 0");
  }
  std::vector<std::string> out;
  // Joins the parts in groups of 100 to bound the size of one statement: 250 parts make three
  // queries of 100, 100 and 50. Without parts no query is sent.
  for (size_t i = 0; i < teile.size(); i += 100) {
    std::string sql;
    for (size_t k = i; k < std::min(teile.size(), i + 100); ++k) sql += (sql.empty() ? "" : " UNION ALL ") + teile[k];
    // Column 0 is the literal "table.column = " and column 1 the id, so together they form one
    // readable line.
    for (const auto& row : db.query(sql)) out.push_back(row.get<std::string>(0) + row.at(1).asString());
  }
  return out;
}

// What the walks compare around each refused post: the rows of every table
// (nothing added) and the length of every text they hold (nothing changed,
// not even cut to its column); with `zahlen` also the sum of every integer
// column of the tables a page edits (no record named in place of another;
// the program's own records, sessions and the audit log, are left out).
struct Zeilenbestand {
  std::string sql;
  std::vector<std::string> namen;  // the table each figure counts
  // A simpler relative of Datenbestand: the figures are integers, they all sit in one query, and
  // by default only row counts and text lengths are taken. As there, one object must serve both
  // snapshots.
  explicit Zeilenbestand(const db::DB& db, bool zahlen = false) {
    for (const auto& [name, t] : dbschema::Introspect(db, db.dialect())) {
      const schema::Tabellenart* art = schema::TabellenartVon(name);
      // Keeps the program's own tables out of the integer sums only; their rows and text lengths
      // are still counted. A table without a declaration is not taken for one of them.
      const bool eigene = art && art->art == schema::Datenart::Intern;
      std::string laenge, summe;
      for (const auto& c : t.Columns) {
        if (c.Class == "varchar" || c.Class == "text") laenge += " + COALESCE(LENGTH(`" + c.Name + "`), 0)";
        if (zahlen && !eigene && c.Class == "int") summe += " + COALESCE(`" + c.Name + "`, 0)";
      }
      // A table adds one to three figures: its rows, then its text length if it has text columns,
      // then its integer sum if asked for. The name is pushed once per figure, so that namen[i]
      // still names the table of column i.
      sql += std::string(sql.empty() ? "SELECT " : ", ") + "(SELECT COUNT(*) FROM `" + name + "`)";
      namen.push_back(name);
      if (!laenge.empty()) {
        sql += ", (SELECT COALESCE(SUM(0" + laenge + "), 0) FROM `" + name + "`)";
        namen.push_back(name);
      }
      if (!summe.empty()) {
        sql += ", (SELECT COALESCE(SUM(0" + summe + "), 0) FROM `" + name + "`)";
        namen.push_back(name);
      }
    }
  }
  // Expects a database with at least one table, since sql is empty otherwise. The order of the
  // result is that of namen.
  std::vector<int64_t> stand(const db::DB& db) const {
    const db::Row r = db.queryRow(sql);
    std::vector<int64_t> out;
    for (size_t i = 0; i < r.size(); ++i) out.push_back(r.get<int64_t>(i));
    return out;
  }
};


// The text of a piece of markup: tags left out, blanks collapsed, the mark
// of a required field and a closing colon dropped.
inline std::string nurText(const std::string& html) {
  // Works in three steps: drop the tags, decode and collapse blanks, trim the end. "<b>Name</b>
  // <i>*</i>:" becomes "Name *:" and then "Name".
  std::string t;
  bool marke = false;
  for (char c : html) {
    if (c == '<') marke = true;
    else if (c == '>') marke = false;
    else if (!marke) t += c;
  }
  std::string kurz;
  // Decoding has to follow the removal of tags. Done earlier, an encoded "&lt;" in the text would
  // look like the start of a tag and hide what comes after it.
  for (char c : entschluesselt(t)) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      // A run of blanks and line breaks gives one blank, and blanks at the very start give none
      // because kurz is still empty.
      if (!kurz.empty() && kurz.back() != ' ') kurz += ' ';
      continue;
    }
    kurz += c;
  }
  while (!kurz.empty() && (kurz.back() == '*' || kurz.back() == ' ' || kurz.back() == ':')) kurz.pop_back();
  return kurz;
}

// The labels of a page: by the id they name, and the stretches of those
// that hold their field.
struct Beschriftungen {
  // A label is kept in one of two places: with a for attribute under that id in nachId, otherwise
  // as a stretch of page offsets in umschliessend, from behind its opening tag up to its closing
  // tag.
  std::map<std::string, std::string> nachId;
  std::vector<std::tuple<size_t, size_t, std::string>> umschliessend;
  explicit Beschriftungen(const std::string& html) {
    for (size_t i = 0; (i = html.find("<label", i)) != std::string::npos;) {
      Marke m = markeAb(html, i);
      const size_t e = html.find("</label", m.ende);
      // A label that never closes ends the search, because without its end there is no stretch to
      // assign.
      if (e == std::string::npos) break;
      // the text up to the first field inside
      const size_t feld = std::min(html.find("<input", m.ende), html.find("<select", m.ende));
      const std::string text = nurText(html.substr(m.ende, std::min(e, feld) - m.ende));
      // emplace lets the first label for an id win when several name the same one.
      if (m.attr.count("for")) nachId.emplace(m.attr["for"], text);
      else umschliessend.emplace_back(m.ende, e, text);
      i = e;
    }
  }
  // Tries the sources in order: a label naming the field's id, a label around the field, then
  // aria-label. stelle must be an offset into the same page text the labels were read from, and it
  // counts as inside from the opening tag's end up to, but not including, the closing tag.
  std::string fuer(const Marke& feld, size_t stelle) const {
    if (auto it = feld.attr.find("id"); it != feld.attr.end())
      if (auto l = nachId.find(it->second); l != nachId.end()) return l->second;
    for (const auto& [von, bis, text] : umschliessend)
      if (von <= stelle && stelle < bis) return text;
    if (auto it = feld.attr.find("aria-label"); it != feld.attr.end()) return it->second;
    return "";
  }
};

// One field with the value the untouched page would send for it. art is in lower case, and is
// empty for an input without a type. optionen also lists disabled options, while wert is never
// taken from a disabled one unless the page marks it selected.
struct Feld {
  std::string name, art, wert;  // art: the input's type, "textarea" or "select"
  int64_t laenge = -1;          // maxlength, -1 without
  std::string eingabeart;       // inputmode
  std::vector<std::string> optionen;  // a select's option values, in order
  std::map<std::string, std::string> attr;
  std::string label;  // the text of its label, without the mark of a required field
  size_t pos = 0;     // where its tag stands in the page: the order a browser sends the fields in
};

// felder holds what a browser would send if the form were submitted as shown. Boxes and radio
// buttons left unset are kept apart, so a test can add one to the post deliberately; pos allows
// merging it back in page order. Buttons appear in none of the lists, and of file fields only the
// name is kept.
struct Formular {
  std::string action;
  std::string methode;  // "post" or "get"
  std::map<std::string, std::string> attr;  // the form tag's
  bool mehrteilig = false;
  std::vector<std::string> dateien;  // the names of its file fields
  std::vector<Feld> felder;
  std::vector<Feld> ungewaehlt;  // its check boxes not ticked, with the value ticking sends
  std::vector<Feld> andereKnoepfe;  // its radio buttons not chosen, with the value choosing sends
};

// An empty type counts as text, the HTML default. The comparison is case-sensitive and relies on
// formulare having put the type in lower case. Numbers, dates, passwords, hidden fields and
// "textarea" give false.
inline bool textArt(const std::string& t) {
  return t.empty() || t == "text" || t == "email" || t == "tel" || t == "url" || t == "search";
}

// The post forms of a page (and its get forms when asked) in document
// order, with the values the page filled in; script and template content is
// no part of the page.
inline std::vector<Formular> formulare(const std::string& html, const std::string& seite, bool auchGet = false) {
  std::vector<Formular> out;
  // Collected from the whole page beforehand, since a label may stand behind its field or outside
  // the form.
  const Beschriftungen beschriftungen(html);
  // True only between the start and end of a form that is being collected. It guards every
  // out.back() below: while it is true, out holds at least the current form.
  bool drin = false;
  for (size_t i = 0; (i = html.find('<', i)) != std::string::npos;) {
    Marke m = markeAb(html, i);
    if (m.name == "script" || m.name == "template" || m.name == "style") {
      // Jumps to the closing tag, so markup inside script strings or templates is not taken for
      // real forms. Going on at e + 1 is enough, as the loop looks for the next '<' itself; an
      // element that never closes ends the walk.
      const size_t e = html.find("</" + m.name, m.ende);
      i = e == std::string::npos ? html.size() : e + 1;
      continue;
    }
    i = m.ende;
    if (m.name == "form") {
      // A form without a method, or with an unknown one, is sent as get, the HTML default.
      const std::string methode = toLower(m.attr["method"]) == "post" ? "post" : "get";
      drin = methode == "post" || auchGet;
      // A get form that was not asked for leaves drin false, so its fields are passed over and do
      // not land in the form collected before it.
      if (!drin) continue;
      Formular f;
      f.methode = methode;
      // Without an action, or with an empty one, a browser sends the form to the page it stands
      // on, so seite must be that page's address.
      f.action = m.attr.count("action") && !m.attr["action"].empty() ? m.attr["action"] : seite;
      f.mehrteilig = m.attr["enctype"] == "multipart/form-data";
      // The lookups of method and enctype above go through operator[], which adds a missing key.
      // The copy therefore holds both keys, empty when the tag lacked them.
      f.attr = m.attr;
      out.push_back(std::move(f));
      continue;
    }
    if (m.name == "/form") {
      drin = false;
      continue;
    }
    // Controls without a name and disabled ones are not sent by a browser. One with a form
    // attribute belongs to the form it names, not to the one around it. Closing tags drop out here
    // too, as they carry no name.
    if (!drin || !m.attr.count("name") || m.attr.count("disabled") || m.attr.count("form")) continue;
    Feld feld;
    feld.name = m.attr["name"];
    // Copied before the lookups of type and value below, so attr holds just what the tag itself
    // wrote.
    feld.attr = m.attr;
    // i has already moved behind the tag, so this is the offset after its '>'. The order among
    // fields is the same, and it falls within the stretch of a label around the field.
    feld.pos = i;
    feld.label = beschriftungen.fuer(m, i);
    if (auto it = m.attr.find("maxlength"); it != m.attr.end() && !it->second.empty())
      feld.laenge = std::strtoll(it->second.c_str(), nullptr, 10);
    if (auto it = m.attr.find("inputmode"); it != m.attr.end()) feld.eingabeart = it->second;
    if (m.name == "input") {
      feld.art = toLower(m.attr["type"]);
      if (feld.art == "file") out.back().dateien.push_back(feld.name);
      // A browser sends a button's name only when that button is pressed, so buttons are no part
      // of the default values. File fields have left their name in dateien and take no text value.
      if (feld.art == "file" || feld.art == "submit" || feld.art == "button" || feld.art == "image" ||
          feld.art == "reset")
        continue;
      if ((feld.art == "checkbox" || feld.art == "radio") && !m.attr.count("checked")) {
        // "on" is what a browser sends for a ticked control that has no value attribute.
        feld.wert = m.attr.count("value") ? m.attr["value"] : "on";
        if (feld.art == "checkbox") out.back().ungewaehlt.push_back(std::move(feld));
        else out.back().andereKnoepfe.push_back(std::move(feld));
        continue;
      }
      feld.wert = m.attr.count("value") ? m.attr["value"] : (feld.art == "checkbox" ? "on" : "");
    } else if (m.name == "textarea") {
      feld.art = "textarea";
      const size_t e = html.find("</textarea", i);
      // Text in a textarea is decoded like an attribute value. If the closing tag is missing, the
      // length is still large enough for substr to take the rest of the page.
      feld.wert = entschluesselt(html.substr(i, e - i));
      // HTML ignores one line break directly after the opening tag. Keeping it would make the
      // value differ from what a browser sends back, and each save would seem to add a line.
      if (!feld.wert.empty() && feld.wert[0] == '\n') feld.wert.erase(0, 1);
      // Continues at the closing tag, so a '<' typed into the text is not read as a tag. With no
      // closing tag this is npos and the walk ends.
      i = e;
    } else if (m.name == "select") {
      feld.art = "select";
      const size_t e = html.find("</select", i);
      std::string erste;
      bool gewaehlt = false, eine = false;
      // The bound k < e keeps the options of a later select out of this one.
      for (size_t k = i; (k = html.find("<option", k)) != std::string::npos && k < e;) {
        Marke o = markeAb(html, k);
        std::string wert = o.attr.count("value") ? o.attr["value"] : "";
        // An option without a value attribute sends its text. An explicitly empty value="" must
        // stay empty, which is why count() is asked and not whether wert is empty.
        if (!o.attr.count("value")) {
          const size_t t = html.find('<', o.ende);
          wert = trim(entschluesselt(html.substr(o.ende, t - o.ende)));
        }
        feld.optionen.push_back(wert);
        // Remembers the first option that can be chosen; a browser preselects it when none is
        // marked. eine is a flag of its own because the value of that option may well be empty, as
        // in a "please choose" entry.
        if (!eine && !o.attr.count("disabled")) {
          erste = wert;
          eine = true;
        }
        // A later selected option overwrites an earlier one, so wert is the last one marked.
        if (o.attr.count("selected")) {
          feld.wert = wert;
          gewaehlt = true;
        }
        k = o.ende;
      }
      if (!gewaehlt) feld.wert = erste;
      // A multiple select with nothing chosen sends no field, unlike a single one, which falls
      // back to its first option.
      if (m.attr.count("multiple") && !gewaehlt) continue;
      i = e;
    } else {
      // Other tags with a name, such as button or meta, carry no value the form sends by itself.
      continue;
    }
    out.back().felder.push_back(std::move(feld));
  }
  return out;
}

// A form's address with its record numbers left out: the same form of
// another record (the project's sub-pages, the five backup profiles) is
// walked once.
inline std::string ohneNummern(const std::string& s) {
  // A run of digits shrinks to one '#', whatever its length: "/projects/7/edit" and
  // "/projects/1234/edit" both give "/projects/#/edit", so a walk can use the result as the key of
  // forms already seen.
  std::string out;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) out += c;
    else if (out.empty() || out.back() != '#') out += '#';
  return out;
}

// The path with every parameter replaced.
inline std::string pfadMit(const std::string& muster, const std::map<std::string, std::string>& werte,
                    const std::string& standard) {
  // Matches a brace pair with at least one character and no slash inside. It is static because
  // compiling a std::regex is slow and the walks call this for every route.
  static const std::regex param(R"(\{([^}/]+)\})");
  std::string out;
  auto anfang = std::sregex_iterator(muster.begin(), muster.end(), param);
  size_t last = 0;
  for (auto it = anfang; it != std::sregex_iterator(); ++it) {
    // Copies the fixed text between the previous parameter and this one. With "/cron/{action}", no
    // values and the standard "1", this adds "/cron/", the next lines add "1", and the result is
    // "/cron/1".
    out += muster.substr(last, size_t(it->position()) - last);
    auto w = werte.find((*it)[1].str());
    out += w == werte.end() ? standard : w->second;
    last = size_t(it->position() + it->length());
  }
  // Adds what follows the last parameter. A pattern without parameters comes back whole, as last
  // is still 0.
  return out + muster.substr(last);
}

// A record of the kind in the business; extend when a route uses a new kind.
inline int64_t datensatzAnlegen(Umgebung& u, const std::string& art, int64_t betrieb) {
  // The business is its own record, so nothing is inserted. The other kinds insert a new row on
  // each call, and calling twice gives two records with different ids.
  if (art == "betrieb") return betrieb;
  // The number takes the current row count as its suffix, so with three documents present the next
  // is "R-Walk3". Several kinds below use this to keep numbers or codes distinct across calls; it
  // relies on rows not being deleted in between.
  if (art == "document")
    return u.db
        .exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`) VALUES "
              "(?, 'invoice', ?, '2026-01-05')",
              {betrieb, "R-Walk" + std::to_string(u.db.queryRow("SELECT COUNT(*) FROM `documents`").get<int64_t>(0))})
        .lastInsertId;
  // A dunning has no business column here: it belongs to the business through the document made
  // for it. Payments, project prices, storage bins, receipts, valuations and clock entries are
  // tied to it in the same way, through their parent row.
  if (art == "dunning")
    return u.db
        .exec("INSERT INTO `dunnings` (`document_id`, `level`, `dunning_date`, `due_date`) VALUES (?, 1, "
              "'2026-01-20', '2026-01-12')",
              {datensatzAnlegen(u, "document", betrieb)})
        .lastInsertId;
  if (art == "payment")
    return u.db
        .exec("INSERT INTO `payments` (`document_id`, `payment_date`, `amount`, `method`) VALUES (?, '2026-01-05', 1, "
              "'bank_transfer')",
              {datensatzAnlegen(u, "document", betrieb)})
        .lastInsertId;
  if (art == "project")
    return u.db
        .exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`) VALUES (?, 'W', ?)",
              {"P-Walk" + std::to_string(u.db.queryRow("SELECT COUNT(*) FROM `erp_projects`").get<int64_t>(0)), betrieb})
        .lastInsertId;
  if (art == "gaeb_lv")
    return u.db
        .exec("INSERT INTO `gaeb_lvs` (`betrieb_id`, `name`, `phase`, `created_at`, `updated_at`) VALUES (?, 'Walk', "
              "'83', '2026-01-05 10:00:00', '2026-01-05 10:00:00')",
              {betrieb})
        .lastInsertId;
  if (art == "project_price")
    return u.db
        .exec("INSERT INTO `erp_project_product_prices` (`project_id`, `product_id`, `price_net`) VALUES (?, 1, 1)",
              {datensatzAnlegen(u, "project", betrieb)})
        .lastInsertId;
  if (art == "newsletter")
    return u.db.exec("INSERT INTO `newsletter_campaigns` (`betrieb_id`, `body`, `filter_json`) VALUES (?, '', '{}')",
                     {betrieb})
        .lastInsertId;
  if (art == "warehouse")
    return u.db.exec("INSERT INTO `warehouses` (`betrieb_id`, `code`, `name`) VALUES (?, ?, 'Walk')",
                     {betrieb, "W" + std::to_string(u.db.queryRow("SELECT COUNT(*) FROM `warehouses`").get<int64_t>(0))})
        .lastInsertId;
  if (art == "warehouse_bin")
    return u.db.exec("INSERT INTO `warehouse_bins` (`warehouse_id`, `code`) VALUES (?, 'B')",
                     {datensatzAnlegen(u, "warehouse", betrieb)})
        .lastInsertId;
  // Brings its own article, as the price hangs on a variant. The business id and the product count
  // in the article number keep the numbers of two businesses apart.
  if (art == "platform_price") {
    auto a = betriebe::testbasis::neuerArtikel(u.db, "PP" + std::to_string(betrieb) + "-" +
                                                         std::to_string(u.db.queryRow("SELECT COUNT(*) FROM `products`").get<int64_t>(0)));
    return u.db.exec("INSERT INTO `platform_prices` (`variant_id`, `betrieb_id`, `price_net`) VALUES (?, ?, 1)",
                     {a.variante, betrieb})
        .lastInsertId;
  }
  if (art == "tax_rate")
    return u.db
        .exec("INSERT INTO `tax_rates` (`betrieb_id`, `code`, `name`, `rate`, `country`) VALUES (?, ?, 'W', 5, 'DE')",
              {betrieb, "WALK" + std::to_string(u.db.queryRow("SELECT COUNT(*) FROM `tax_rates`").get<int64_t>(0))})
        .lastInsertId;
  // Product and variant carry no business; the receipt belongs to one only through its warehouse,
  // which is therefore created for the given business.
  if (art == "goods_receipt") {
    auto a = betriebe::testbasis::neuerArtikel(u.db, "GR" + std::to_string(betrieb) + "-" +
                                                         std::to_string(u.db.queryRow("SELECT COUNT(*) FROM `products`").get<int64_t>(0)));
    return u.db
        .exec("INSERT INTO `goods_receipts` (`product_id`, `variant_id`, `warehouse_id`, `quantity`, `received_date`) "
              "VALUES (?, ?, ?, 1, '2026-01-05')",
              {a.id, a.variante, datensatzAnlegen(u, "warehouse", betrieb)})
        .lastInsertId;
  }
  // A booking needs two accounts and a fiscal year, so three rows come first. They share the
  // booking count n as their suffix: with no bookings yet these are "W0S", "W0H", "Walk 0" and
  // "BU-Walk0".
  if (art == "booking") {
    const std::string n = std::to_string(u.db.queryRow("SELECT COUNT(*) FROM `bookings`").get<int64_t>(0));
    const int64_t soll = u.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES "
                                   "(?, 'Walk Soll', 'expense')",
                                   {"W" + n + "S"})
                             .lastInsertId;
    const int64_t haben = u.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES "
                                    "(?, 'Walk Haben', 'asset')",
                                    {"W" + n + "H"})
                              .lastInsertId;
    const int64_t jahr = u.db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES (?, "
                                   "'2026-01-01', '2026-12-31')",
                                   {"Walk " + n})
                             .lastInsertId;
    return u.db
        .exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
              "`credit_account_id`, `amount`, `betrieb_id`, `fiscal_year_id`) VALUES (?, '2026-01-05', 'Walk', ?, ?, "
              "1, ?, ?)",
              {"BU-Walk" + n, soll, haben, betrieb, jahr})
        .lastInsertId;
  }
  if (art == "receipt")
    return u.db
        .exec("INSERT INTO `receipts` (`booking_id`, `receipt_number`, `file_name`, `file_path`, `file_type`, "
              "`file_size`) VALUES (?, ?, 'walk.pdf', 'uploads/receipts/walk.pdf', 'application/pdf', 1)",
              {datensatzAnlegen(u, "booking", betrieb),
               "BELEG-WALK-" + std::to_string(u.db.queryRow("SELECT COUNT(*) FROM `receipts`").get<int64_t>(0))})
        .lastInsertId;
  if (art == "contract")
    return u.db
        .exec("INSERT INTO `betrieb_contracts` (`betrieb_id`, `title`) VALUES (?, 'Walk')", {betrieb})
        .lastInsertId;
  if (art == "vehicle")
    return u.db.exec("INSERT INTO `betrieb_vehicles` (`betrieb_id`, `name`) VALUES (?, 'Walk')", {betrieb})
        .lastInsertId;
  if (art == "premise")
    return u.db.exec("INSERT INTO `betrieb_premises` (`betrieb_id`, `name`) VALUES (?, 'Walk')", {betrieb})
        .lastInsertId;
  // Names the business twice, directly and through the premise. Both must be the same one, so the
  // premise is created for the same betrieb.
  if (art == "premise_document")
    return u.db
        .exec("INSERT INTO `betrieb_premise_documents` (`betrieb_id`, `premise_id`, `doc_type`, `title`, `file_path`, "
              "`file_name`, `file_size`) VALUES (?, ?, 'other', 'Walk', '', 'w.pdf', 1)",
              {betrieb, datensatzAnlegen(u, "premise", betrieb)})
        .lastInsertId;
  if (art == "versand_anhang")
    return u.db
        .exec("INSERT INTO `mail_auto_attachments` (`betrieb_id`, `name`, `file_name`, `file_path`) VALUES (?, 'Walk', "
              "'w.pdf', 'w.pdf')",
              {betrieb})
        .lastInsertId;
  if (art == "incoming")
    return u.db
        .exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
              "`total_net`, `total_gross`, `status`, `source_format`) VALUES (?, 'Walk', 'E-Walk', '2026-01-05', 1, 1, "
              "'new', 'manual')",
              {betrieb})
        .lastInsertId;
  if (art == "asset")
    return u.db
        .exec("INSERT INTO `assets` (`inventory_number`, `name`, `acquisition_date`, `acquisition_cost`, "
              "`useful_life_years`, `depreciation_method`, `current_book_value`, `status`, `betrieb_id`) VALUES (?, "
              "'Walk', '2026-01-05', 100, 1, 'linear', 100, 'active', ?)",
              {"INV-Walk" + std::to_string(u.db.queryRow("SELECT COUNT(*) FROM `assets`").get<int64_t>(0)), betrieb})
        .lastInsertId;
  if (art == "asset_valuation")
    return u.db
        .exec("INSERT INTO `asset_valuations` (`asset_id`, `valuation_date`, `value`, `method`) VALUES (?, "
              "'2026-01-06', 50, 'manual')",
              {datensatzAnlegen(u, "asset", betrieb)})
        .lastInsertId;
  if (art == "dauerbuchung") {
    const int64_t konto = datensatzAnlegen(u, "booking", betrieb);  // brings two accounts
    // konto is the id of a booking, not of an account; the two accounts that booking created are
    // read back here and reused.
    const auto k = u.db.queryRow("SELECT `debit_account_id`, `credit_account_id` FROM `bookings` WHERE `id` = ?", {konto});
    return u.db
        .exec("INSERT INTO `recurring_bookings` (`betrieb_id`, `title`, `debit_account_id`, `credit_account_id`, "
              "`amount`, `interval_months`, `start_date`, `next_due_date`) VALUES (?, 'Walk', ?, ?, 1, 1, "
              "'2026-01-05', '2026-01-05')",
              {betrieb, k.get<int64_t>(0), k.get<int64_t>(1)})
        .lastInsertId;
  }
  if (art == "employee")
    return u.db.exec("INSERT INTO `employees` (`betrieb_id`, `name`) VALUES (?, 'Walk')", {betrieb}).lastInsertId;
  if (art == "time_clock")
    return u.db
        .exec("INSERT INTO `time_clock_entries` (`employee_id`, `started_at`, `ended_at`) VALUES (?, "
              "'2026-01-05 07:00:00', '2026-01-05 08:00:00')",
              {datensatzAnlegen(u, "employee", betrieb)})
        .lastInsertId;
  if (art == "tax_advisor_transfer")
    return u.db
        .exec("INSERT INTO `tax_advisor_transfers` (`betrieb_id`, `name`, `target_type`, `target_path`) VALUES (?, "
              "'Walk', 'folder', '/tmp')",
              {betrieb})
        .lastInsertId;
  if (art == "vendor_mapping")
    return u.db.exec("INSERT INTO `vendor_mappings` (`betrieb_id`, `vendor_name`) VALUES (?, 'Walk')", {betrieb})
        .lastInsertId;
  // Suffix for the kinds below, taken once before they insert anything. A kind that adds a
  // customer moves the count on, so its next call gets a new number.
  const std::string nr = std::to_string(u.db.queryRow("SELECT COUNT(*) FROM `customers`").get<int64_t>(0));
  if (art == "subscription_product")
    return u.db
        .exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`) VALUES (?, ?, 'Walk')",
              {betrieb, "ABO-P" + std::to_string(u.db.queryRow("SELECT COUNT(*) FROM `subscription_products`")
                                                      .get<int64_t>(0))})
        .lastInsertId;
  if (art == "subscription_category")
    return u.db
        .exec("INSERT INTO `subscription_product_categories` (`betrieb_id`, `name`) VALUES (?, ?)",
              {betrieb, "Walk " + std::to_string(u.db.queryRow("SELECT COUNT(*) FROM `subscription_product_categories`")
                                                     .get<int64_t>(0))})
        .lastInsertId;
  // Needs a customer and a subscription product of its own. The customer has no business column;
  // the subscription and its product name the business.
  if (art == "subscription") {
    const int64_t kunde = u.db.exec("INSERT INTO `customers` (`customer_number`, `last_name`) VALUES (?, 'Walk')",
                                    {"K-Walk-" + nr})
                              .lastInsertId;
    const int64_t produkt = u.db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`) "
                                      "VALUES (?, ?, 'Walk')",
                                      {betrieb, "ABO-W" + nr})
                                .lastInsertId;
    return u.db
        .exec("INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, `product_id`, "
              "`start_date`, `end_date`, `status`) VALUES (?, ?, ?, ?, '2026-01-01', '2026-01-01', 'aktiv')",
              {betrieb, "A-W" + nr, kunde, produkt})
        .lastInsertId;
  }
  if (art == "paypal_account")
    return u.db.exec("INSERT INTO `paypal_accounts` (`name`, `betrieb_id`) VALUES (?, ?)", {"Walk " + nr, betrieb})
        .lastInsertId;
  if (art == "bank_import_rule")
    return u.db
        .exec("INSERT INTO `bank_import_rules` (`match_name`, `direction`, `betrieb_id`) VALUES (?, 'debit', ?)",
              {"WALK " + nr, betrieb})
        .lastInsertId;
  if (art == "sepa_mandate") {
    const int64_t kunde = u.db.exec("INSERT INTO `customers` (`customer_number`, `last_name`) VALUES (?, 'Walk')",
                                    {"K-Walk-" + nr})
                              .lastInsertId;
    return u.db
        .exec("INSERT INTO `customer_sepa_mandates` (`customer_id`, `betrieb_id`, `mandate_reference`, `iban`, "
              "`account_holder`, `sign_date`, `status`) VALUES (?, ?, ?, 'DE89370400440532013000', 'Walk', "
              "'2026-01-05', 'active')",
              {kunde, betrieb, "M-WALK-" + nr})
        .lastInsertId;
  }
  if (art == "appointment")
    return u.db
        .exec("INSERT INTO `erp_appointments` (`betrieb_id`, `title`, `start_at`) VALUES (?, 'Walk', "
              "'2026-01-05 08:00:00')",
              {betrieb})
        .lastInsertId;
  if (art == "task")
    return u.db.exec("INSERT INTO `tasks` (`title`, `betrieb_id`) VALUES ('Walk', ?)", {betrieb}).lastInsertId;
  if (art == "project_template")
    return u.db.exec("INSERT INTO `project_templates` (`name`, `betrieb_id`) VALUES ('Walk', ?)", {betrieb})
        .lastInsertId;
  if (art == "dms_document")
    return u.db
        .exec("INSERT INTO `dms_documents` (`title`, `file_name`, `file_path`, `file_type`, `file_size`, "
              "`betrieb_id`) VALUES ('Walk', 'w.pdf', 'documents/w.pdf', 'pdf', 1, ?)",
              {betrieb})
        .lastInsertId;
  if (art == "shop")
    return u.db
        .exec("INSERT INTO `shop_connections` (`betrieb_id`, `name`, `platform`, `base_url`) VALUES (?, ?, 'other', "
              "'https://walk.example')",
              {betrieb, "Walk " + nr})
        .lastInsertId;
  // The mapping row holds no business: it belongs to one through the shop connection, while the
  // customer belongs to none.
  if (art == "shop_customer_mapping") {
    const int64_t kunde = u.db.exec("INSERT INTO `customers` (`customer_number`, `last_name`) VALUES (?, 'Walk')",
                                    {"K-Walk-" + nr})
                              .lastInsertId;
    return u.db
        .exec("INSERT INTO `shop_customer_mapping` (`shop_connection_id`, `customer_id`, `external_id`) VALUES (?, ?, ?)",
              {datensatzAnlegen(u, "shop", betrieb), kunde, "walk-" + nr})
        .lastInsertId;
  }
  if (art == "payroll_export")
    return u.db
        .exec("INSERT INTO `payroll_exports` (`betrieb_id`, `period`, `format`, `file_name`, `file_content`, "
              "`file_hash`) VALUES (?, '2026-01', 'csv', 'Lohndaten_202601.csv', 'x', 'h')",
              {betrieb})
        .lastInsertId;
  if (art == "carrier")
    return u.db
        .exec("INSERT INTO `shipping_carriers` (`betrieb_id`, `name`, `carrier`, `api_type`) VALUES (?, 'Walk', "
              "'dhl', 'dhl_parcel_de')",
              {betrieb})
        .lastInsertId;
  if (art == "shipment") {
    const int64_t carrier = datensatzAnlegen(u, "carrier", betrieb);
    return u.db
        .exec("INSERT INTO `shipping_shipments` (`betrieb_id`, `carrier_id`, `recipient_name1`, `recipient_street`, "
              "`recipient_zip`, `recipient_city`) VALUES (?, ?, 'Walk', 'S', '1', 'O')",
              {betrieb, carrier})
        .lastInsertId;
  }
  if (art == "rental_article")
    return u.db
        .exec("INSERT INTO `rental_articles` (`betrieb_id`, `article_number`, `name`) VALUES (?, ?, 'Walk')",
              {betrieb, "MIET-W" + std::to_string(u.db.queryRow("SELECT COUNT(*) FROM `rental_articles`").get<int64_t>(0))})
        .lastInsertId;
  if (art == "rental_contract") {
    const int64_t kunde = u.db.exec("INSERT INTO `customers` (`customer_number`, `last_name`) VALUES (?, 'Walk')",
                                    {"K-Walk-" + nr})
                              .lastInsertId;
    return u.db
        .exec("INSERT INTO `rental_contracts` (`betrieb_id`, `rental_number`, `customer_id`, `status`, `start_date`) "
              "VALUES (?, ?, ?, 'reserved', '2026-01-05')",
              {betrieb, "M-W" + nr, kunde})
        .lastInsertId;
  }
  if (art == "provision")
    return u.db
        .exec("INSERT INTO `provisions` (`label`, `amount`, `formed_date`, `booking_id`, `betrieb_id`) VALUES "
              "('Walk', 1, '2026-01-05', ?, ?)",
              {datensatzAnlegen(u, "booking", betrieb), betrieb})
        .lastInsertId;
  // Master data and installation-wide records of no business: those of
  // master data used by the business's records.
  if (art == "customer") {
    const int64_t kunde = u.db.exec("INSERT INTO `customers` (`customer_number`, `last_name`) VALUES (?, 'Walk')",
                                    {"K-Walk-" + nr})
                              .lastInsertId;
    // Customers are shared master data without a business column. What ties this one to the
    // business is a document that names it, so a check on use by another business's records has
    // something to find. The document is inserted first, since the arguments are evaluated before
    // the update runs.
    u.db.exec("UPDATE `documents` SET `customer_id` = ? WHERE `id` = ?", {kunde, datensatzAnlegen(u, "document", betrieb)});
    return kunde;
  }
  if (art == "contact") {
    const int64_t kontakt = u.db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`) VALUES "
                                      "(?, 'W', 'Walk')",
                                      {"L-Walk-" + std::to_string(u.db.queryRow("SELECT COUNT(*) FROM `contacts`").get<int64_t>(0))})
                                .lastInsertId;
    // The contact is tied to the business the same way, as the supplier on one of its incoming
    // invoices.
    u.db.exec("UPDATE `incoming_invoices` SET `contact_id` = ? WHERE `id` = ?",
              {kontakt, datensatzAnlegen(u, "incoming", betrieb)});
    return kontakt;
  }
  if (art == "customer_hourly_rate") {
    const int64_t kunde = u.db.exec("INSERT INTO `customers` (`customer_number`, `last_name`) VALUES (?, 'Walk')",
                                    {"K-Walk-" + nr})
                              .lastInsertId;
    const int64_t satz =
        u.db.exec("INSERT INTO `customer_hourly_rates` (`customer_id`, `name`) VALUES (?, 'Walk')", {kunde}).lastInsertId;
    // The project's rate points back to the customer's rate, which makes that rate one in use by
    // the business.
    u.db.exec("INSERT INTO `erp_project_rates` (`project_id`, `name`, `hourly_rate`, `source_customer_rate_id`) VALUES "
              "(?, 'Walk', 1, ?)",
              {datensatzAnlegen(u, "project", betrieb), satz});
    return satz;
  }
  // An article whose variant has a price of the business.
  if (art == "product" || art == "product_variant") {
    // Walks backwards from the price: creating it also creates article and variant, so the
    // variant's id is read from the price and the article's id from the variant. This way both are
    // in use by the business.
    const int64_t preis = datensatzAnlegen(u, "platform_price", betrieb);
    const int64_t variante = u.db.queryRow("SELECT `variant_id` FROM `platform_prices` WHERE `id` = ?", {preis}).get<int64_t>(0);
    if (art == "product_variant") return variante;
    return u.db.queryRow("SELECT `product_id` FROM `product_variants` WHERE `id` = ?", {variante}).get<int64_t>(0);
  }
  if (art == "role")
    return u.db
        .exec("INSERT INTO `roles` (`name`, `slug`, `permissions`) VALUES (?, ?, '{}')",
              {"Walk " + std::to_string(u.db.queryRow("SELECT COUNT(*) FROM `roles`").get<int64_t>(0)),
               "walk-" + std::to_string(u.db.queryRow("SELECT COUNT(*) FROM `roles`").get<int64_t>(0))})
        .lastInsertId;
  // The table name is pasted into the SQL text, so pass only literals from this function and never
  // outside input.
  auto zaehler = [&](const char* tabelle) {
    return std::to_string(u.db.queryRow(std::string("SELECT COUNT(*) FROM `") + tabelle + "`").get<int64_t>(0));
  };
  if (art == "customer_product_price" || art == "customer_discount" || art == "customer_travel_cost") {
    // Goes through the customer kind and not a plain insert, so that the customer is in use by the
    // business through its document.
    const int64_t kunde = datensatzAnlegen(u, "customer", betrieb);
    const int64_t produkt = datensatzAnlegen(u, "product", betrieb);
    if (art == "customer_product_price")
      return u.db.exec("INSERT INTO `customer_product_prices` (`customer_id`, `product_id`) VALUES (?, ?)", {kunde, produkt})
          .lastInsertId;
    if (art == "customer_discount")
      return u.db.exec("INSERT INTO `customer_discounts` (`customer_id`) VALUES (?)", {kunde}).lastInsertId;
    return u.db.exec("INSERT INTO `customer_travel_costs` (`customer_id`, `valid_from`) VALUES (?, '2026-01-01')", {kunde})
        .lastInsertId;
  }
  // Takes the lowest customer group already in the database and creates none, so at least one must
  // exist; on an empty table the subquery gives NULL.
  if (art == "customer_group_price")
    return u.db
        .exec("INSERT INTO `customer_group_prices` (`customer_group_id`, `product_id`) VALUES ((SELECT MIN(`id`) FROM "
              "`customer_groups`), ?)",
              {datensatzAnlegen(u, "product", betrieb)})
        .lastInsertId;
  if (art == "product_image")
    return u.db.exec("INSERT INTO `product_images` (`product_id`, `file_path`) VALUES (?, 'products/walk.png')",
                     {datensatzAnlegen(u, "product", betrieb)})
        .lastInsertId;
  // The supplier is a contact that one of the business's incoming invoices names, and the article
  // has a price of the business, so both ends of the link are in use by it.
  if (art == "product_supplier") {
    const int64_t kontakt = datensatzAnlegen(u, "contact", betrieb);
    return u.db
        .exec("INSERT INTO `product_suppliers` (`product_id`, `supplier_contact_id`, `supplier_name`) VALUES (?, ?, "
              "'Walk')",
              {datensatzAnlegen(u, "product", betrieb), kontakt})
        .lastInsertId;
  }
  if (art == "product_category")
    return u.db.exec("INSERT INTO `product_categories` (`name`) VALUES (?)", {"Walk " + zaehler("product_categories")})
        .lastInsertId;
  if (art == "text_block")
    return u.db.exec("INSERT INTO `position_text_blocks` (`betrieb_id`, `title`, `body`) VALUES (?, 'Walk', 'Text')",
                     {betrieb})
        .lastInsertId;
  if (art == "cost_center")
    return u.db.exec("INSERT INTO `cost_centers` (`number`, `name`) VALUES (?, 'Walk')", {"KST-W" + std::to_string(u.db.queryRow("SELECT COUNT(*) FROM `cost_centers`").get<int64_t>(0))})
        .lastInsertId;
  // Reached when a route names a kind that has no branch above. ADD_FAILURE marks the test as
  // failed but does not stop it, so one run reports every unknown kind it meets; the caller goes
  // on with 0 in place of an id.
  ADD_FAILURE() << "Der Routen-Rundgang kennt die Art " << art << " noch nicht";
  return 0;
}

}  // namespace kh::web::rundgang
