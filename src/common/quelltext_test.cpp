// Rules of the source text that hold for every package.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "common/strings.h"
#include "testutil/adressmeldungen.h"
#include "testutil/catch_bloecke.h"
#include "testutil/testutil.h"

namespace kh {
namespace {

struct Fall {
  const char* name;
  const char* text;
  std::vector<std::pair<int, std::string>> still;  // line, comment
};

// Pins down what counts as a silent block: a body without a statement, whether empty or holding
// just a comment. A return is a statement, so such a block belongs to stummeCatchBloecke instead.
TEST(StilleCatchBloecke, FindetLeereUndNurKommentierteKoerper) {
  const Fall faelle[] = {
      {"leer", "void f() {\n  try { g(); } catch (const std::exception&) {}\n}", {{2, ""}}},
      {"nur Kommentar", "try {\n} catch (...) {\n  // der Grund\n}", {{2, "der Grund"}}},
      {"Blockkommentar", "try {} catch (E& e) { /* a\n * b */ }", {{1, "a b"}}},
      {"mit Anweisung", "try {} catch (...) { log(); }", {}},
      {"mit return", "try {} catch (...) {\n  // x\n  return;\n}", {}},
      {"Wort in Zeichenkette", "auto s = \"catch (...) {}\"; try {} catch (int) { x(); }", {}},
      {"Rohzeichenkette", "auto s = R\"(catch (...) {} )\"; int a = 1'000;\ntry {} catch (X) {}", {{2, ""}}},
      {"Wort in Kommentar", "// catch (...) {}\nint x;", {}},
      {"verschachtelte Klammern", "try {} catch (const A<(1>0)>& a) {\n}", {{1, ""}}},
      {"Namensteil", "void mycatch(int) {}", {}},
  };
  for (const auto& f : faelle) {
    std::vector<std::pair<int, std::string>> got;
    // Reduced to pairs so that the whole lists compare: a missing block, an extra one or another
    // order fails the case.
    for (const auto& b : stilleCatchBloecke(f.text)) got.emplace_back(b.zeile, b.kommentar);
    EXPECT_EQ(got, f.still) << f.name;
  }
}

// Covers bodies that do have statements but keep the failure to themselves. A comment, a log call,
// a rethrow, a use of the exception or a text for the user each takes a block off the list.
TEST(StummeCatchBloecke, FindetKoerperDieEinenFehlerStillInEinenWertVerwandeln) {
  const std::pair<const char*, std::vector<int>> faelle[] = {
      {"try {} catch (const std::exception&) { return 0; }", {1}},
      {"try {} catch (...) {\n  n = 0;\n}", {1}},
      {"try {} catch (const std::exception&) {\n  // no number: none\n  return 0;\n}", {}},
      {"try {} catch (const std::exception& e) { r.Message = e.what(); }", {}},
      {"try {} catch (const std::exception&) { log::line(log::kWarnung, x); return {}; }", {}},
      {"try {} catch (const std::exception&) { weiter(\"Kontext: \"); }", {}},
      {"try {} catch (const std::exception&) { rethrowWrapped(x); }", {}},
      {"try {} catch (const std::exception&) { fehler.push_back(\"nicht lesbar\"); }", {}},
      {"try {} catch (...) { throw; }", {}},
      {"try {} catch (const E& ex) { if (a) { x = 1; } }", {1}},
      {"try {} catch (const E& ex) { if (a) { f(ex); } }", {}},
      {"try {} catch (...) {" "}", {}},  // an empty body is the other check's
      {"x();\ntry {} catch (...) { y = R\"(t)\"; }", {}},
  };
  for (const auto& [text, erwartet] : faelle) EXPECT_EQ(stummeCatchBloecke(text), erwartet) << text;
}

// Checks which reads of the address count as a message: those whose value ends up under a
// message-like key, directly, through a helper such as trim, or through a local variable.
TEST(AdressMeldungen, FindetMeldungenDieAusDerAdresseKommen) {
  const std::pair<const char*, std::vector<int>> faelle[] = {
      {"d[\"Error\"] = ersterWert(r, \"error\");", {1}},
      {"x();\nPageData d{{\"Tab\", tab},\n  {\"Success\", ersterWert(r.query(), \"success\")}};", {3}},
      {"data[\"MailInfo\"] = tmpl::toValue(ersterWert(q, \"mail_info\"));", {1}},
      {"d[\"ErrorMsg\"] = trim(ersterWert(r, \"e\"));", {1}},
      {"d[\"Warning\"] = r.query().begin()->second.front();", {1}},
      {"const std::string t = ersterWert(r, \"sepa_error\");\nd[\"SepaError\"] = t;", {1}},
      {"auto m = r.formValue(\"notice\");", {1}},
      {"std::vector<std::string> h;\nfor (const char* k : {\"logo_error\", \"vat_error\"})\n  if (auto t = ersterWert(r, k); "
       "!t.empty()) h.push_back(t);",
       {2}},
      // what must not be found
      {"seitenMeldungen(w, r, d, {{\"mail_error\", \"MailError\"}});", {}},
      {"d[\"MailSuccess\"] = ersterWert(q, \"mail_success\") == \"1\";", {}},
      {"d[\"Error\"] = anzeigeText(e);\nd[\"Tab\"] = ersterWert(r, \"tab\");", {}},
      {"const std::string h = ersterWert(r.postForm, \"hinweis\");", {}},
      {"flash::Set(w, r, \"error\", ersterWert(r.postForm, \"name\") + \" fehlt\");", {}},
      {"// d[\"Error\"] = ersterWert(r, \"error\");\nint x;", {}},
      {"auto s = \"d[\\\"Error\\\"] = ersterWert(r, \\\"error\\\")\";", {}},
      {"PageData d{{\"Fehler\", g.Fehler}, {\"Q\", ersterWert(r, \"q\")}};", {}},
      {"d[\"BudgetWarningPct\"] = formGanzzahl(ersterWert(r, \"budget_warning_pct\"));", {}},
      {"for (const char* k : {\"booking_date\", \"reference\"}) {\n  const std::string v = ersterWert(r, k);\n}", {}},
      {"for (const char* k : {\"mail_error\"}) {\n  d[k] = ersterWert(r.postForm, k);\n}", {}},
  };
  for (const auto& [text, erwartet] : faelle) {
    std::vector<int> got;
    // Just the line is compared; the text in stelle serves the report of the source check below.
    for (const auto& m : meldungenAusDerAdresse(text)) got.push_back(m.zeile);
    EXPECT_EQ(got, erwartet) << text;
  }
}

// No page shows a text of its address as a message: the alerts come from
// one-shot flashes, so that no link can put words into the page's mouth.
TEST(Quelltext, KeineSeiteZeigtEinenTextAusDerAdresseAlsMeldung) {
  namespace fs = std::filesystem;
  const fs::path web = testutil::sourceDir() / "src" / "web";
  std::vector<std::string> fehler;
  size_t dateien = 0;
  for (const auto& e : fs::recursive_directory_iterator(web)) {
    if (!e.is_regular_file()) continue;
    const auto ext = e.path().extension();
    if (ext != ".cpp" && ext != ".h") continue;
    const std::string rel = "src/web/" + fs::relative(e.path(), web).generic_string();
    // Matches anywhere in the relative path, so a folder with such a name is left out as well.
    if (rel.find("_test") != std::string::npos || rel.find("testbasis") != std::string::npos) continue;
    // Counted after the filters, so that skipped test sources do not help to reach the minimum
    // below.
    ++dateien;
    for (const auto& m : meldungenAusDerAdresse(testutil::readFile(e.path())))
      fehler.push_back(rel + ":" + std::to_string(m.zeile) + ": " + m.stelle);
  }
  // A walk that meets hardly any sources would find no message and pass. At least 101 files must
  // have been read for the result to mean something.
  EXPECT_GT(dateien, 100u) << "die Seiten unter src/web wurden nicht gefunden";
  std::ostringstream text;
  for (const auto& f : fehler) text << f << "\n";
  EXPECT_TRUE(fehler.empty()) << fehler.size() << " Meldungen aus der Adresse:\n" << text.str();
}

// A catch block in the program's code that turns a failure into a default
// says why in a comment, or logs it, passes it on or tells the user.
TEST(Quelltext, KeinCatchVerwandeltEinenFehlerUngesagtInEinenWert) {
  namespace fs = std::filesystem;
  const fs::path src = testutil::sourceDir() / "src";
  std::vector<std::string> fehler;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    if (!e.is_regular_file()) continue;
    auto ext = e.path().extension();
    if (ext != ".cpp" && ext != ".h") continue;
    const std::string rel = "src/" + fs::relative(e.path(), src).generic_string();
    // Tests and their helpers may swallow failures. The second condition is a prefix check: rfind
    // from position 0 can match at the start alone.
    if (rel.find("_test") != std::string::npos || rel.rfind("src/testutil/", 0) == 0) continue;
    // Findings are gathered over all files instead of stopping at the first, so one run shows the
    // complete list.
    for (int z : stummeCatchBloecke(testutil::readFile(e.path()))) fehler.push_back(rel + ":" + std::to_string(z));
  }
  std::ostringstream text;
  for (const auto& f : fehler) text << f << "\n";
  EXPECT_TRUE(fehler.empty()) << fehler.size() << " catch-Blöcke ohne Kommentar, Log, Meldung oder Weitergabe:\n"
                              << text.str();
}

// Every catch block below src/ handles its failure, rethrows it with
// context or logs it. Silent stay only those whose reason stands at the
// block, listed with that reason in src/stille_catch.txt ("file | reason").
TEST(Quelltext, KeinStillerCatchOhneEingetragenenGrund) {
  namespace fs = std::filesystem;
  const fs::path src = testutil::sourceDir() / "src";
  // Path and reason together form the key. Rewording the comment at a block or moving its file
  // therefore needs the same change in the list.
  std::set<std::pair<std::string, std::string>> erlaubt;
  // Counts the blocks met for each entry. Several blocks of one file with the same reason share
  // one entry; what matters at the end is whether an entry was met at all.
  std::map<std::pair<std::string, std::string>, int> genutzt;
  {
    std::ifstream in(src / "stille_catch.txt");
    // A missing list ends the test here; otherwise it would look like an empty one and each
    // commented block would be reported.
    ASSERT_TRUE(in) << "src/stille_catch.txt fehlt";
    std::string zeile;
    while (std::getline(in, zeile)) {
      std::string t = trim(zeile);
      if (t.empty() || t[0] == '#') continue;
      // Splits at the first separator, so a reason may contain one itself: "src/a.cpp | x | y"
      // gives the path src/a.cpp and the reason "x | y". The 3 below is the separator's length.
      auto trenn = t.find(" | ");
      ASSERT_NE(trenn, std::string::npos) << "Eintrag ohne Grund: " << t;
      std::string grund = trim(t.substr(trenn + 3));
      ASSERT_FALSE(grund.empty()) << "Eintrag ohne Grund: " << t;
      erlaubt.insert({trim(t.substr(0, trenn)), grund});
    }
  }
  std::vector<std::string> fehler;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    if (!e.is_regular_file()) continue;
    auto ext = e.path().extension();
    if (ext != ".cpp" && ext != ".h") continue;
    const std::string rel = "src/" + fs::relative(e.path(), src).generic_string();
    // Unlike the check above, this one reads test sources too, this one included. Its samples
    // cause no report because a catch inside a string literal is not taken for code.
    for (const auto& b : stilleCatchBloecke(testutil::readFile(e.path()))) {
      const std::string ort = rel + ":" + std::to_string(b.zeile);
      // Tested before the list is asked: a block without a comment cannot be excused by an entry.
      if (b.kommentar.empty()) {
        fehler.push_back(ort + ": leerer catch-Block");
      } else if (!erlaubt.count({rel, b.kommentar})) {
        // The message ends in the form of a list entry, path, separator and reason, ready to be
        // entered if the reason holds.
        fehler.push_back(ort + ": stiller catch-Block ohne Eintrag in src/stille_catch.txt: " + rel + " | " +
                         b.kommentar);
      } else {
        ++genutzt[{rel, b.kommentar}];
      }
    }
  }
  // The way back: an entry that matched no block is reported, so the list cannot keep reasons for
  // code that has gone or changed.
  for (const auto& e : erlaubt)
    if (!genutzt.count(e)) fehler.push_back("src/stille_catch.txt: kein solcher Block mehr: " + e.first + " | " + e.second);
  std::ostringstream text;
  for (const auto& f : fehler) text << f << "\n";
  EXPECT_TRUE(fehler.empty()) << text.str();
}


// The lines where a German opening quote „ is closed by an ASCII one: in
// program text an escaped \" (in a template a plain "), before any “ or ”
// on the same line. A string that ends right after „ goes on in the next
// piece ("„" + name + "“") and is no such line.
std::vector<int> offeneAnfuehrungen(const std::string& text, bool vorlage) {
  // Each quote is looked for in two spellings: as its three UTF-8 bytes, and as the twelve
  // characters of its hex escapes, the way a source file may write it.
  static const std::string auf = "\xE2\x80\x9E", aufEsc = "\\xE2\\x80\\x9E";
  static const std::string zu[] = {"\xE2\x80\x9C", "\xE2\x80\x9D", "\\xE2\\x80\\x9C", "\\xE2\\x80\\x9D"};
  std::vector<int> out;
  int zeile = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++zeile;
      continue;
    }
    // Length of the opening quote found at i, 3 or 12, and 0 for none. The escaped spelling is not
    // looked for in templates.
    size_t weiter = 0;
    if (text.compare(i, auf.size(), auf) == 0) weiter = auf.size();
    else if (!vorlage && text.compare(i, aufEsc.size(), aufEsc) == 0) weiter = aufEsc.size();
    if (!weiter) continue;
    // Looks ahead on the same line for whatever comes first, a German closing quote or an ASCII
    // one. i stays put meanwhile, so a second „ on the line gets its own search and can report the
    // line again.
    for (size_t j = i + weiter; j < text.size() && text[j] != '\n'; ++j) {
      bool geschlossen = false;
      for (const auto& z : zu) geschlossen = geschlossen || text.compare(j, z.size(), z) == 0;
      if (geschlossen) break;
      if (text[j] != '"') continue;
      const bool escaped = j > 0 && text[j - 1] == '\\';
      // In program text an unescaped quote ends the literal, so nothing is reported. In a template
      // a quote directly behind „ encloses no text and is left out too.
      if ((vorlage || escaped) && j > i + weiter) out.push_back(zeile);
      break;
    }
    // The loop's own ++i adds the last step, landing just behind the opening quote.
    i += weiter - 1;
  }
  return out;
}

TEST(Anfuehrungszeichen, FindetDeutscheMitEnglischemSchluss) {
  const std::pair<const char*, std::vector<int>> programm[] = {
      {"t = \"unter \xE2\x80\x9E\xC3\x9C" "berweisungen\\\".\";", {1}},
      {"t = \"Nummer \\xE2\\x80\\x9E\" + n + \"\\\"\";", {}},  // the piece after the name is no quote of „
      {"t = \"Nummer \\xE2\\x80\\x9E\" + n + \"\\xE2\\x80\\x9C\";", {}},
      {"a();\nt = \"\xE2\x80\x9EKasse\xE2\x80\x9C und \\\"x\\\"\";", {}},
      {"a();\nt = \"Datei \\xE2\\x80\\x9E\" + name;\nb = \"\\\"\";", {}},
      {"x();\nt = \"Zahlart \xE2\x80\x9ELastschrift\\\" nicht m\xC3\xB6glich\";", {2}},
  };
  for (const auto& [text, erwartet] : programm) EXPECT_EQ(offeneAnfuehrungen(text, false), erwartet) << text;
  EXPECT_EQ(offeneAnfuehrungen("<p>f\xC3\xBCr \xE2\x80\x9E{{.Q}}\".</p>", true), std::vector<int>{1});
  // The quote that opens the attribute lies before „ and plays no part; “ is met before the one
  // that closes it.
  EXPECT_EQ(offeneAnfuehrungen("<p title=\"\xE2\x80\x9E{{.Q}}\xE2\x80\x9C\">", true), std::vector<int>{});
}

// Every German text the program shows closes a „ with “.
TEST(Quelltext, DeutscheAnfuehrungszeichenSchliessenDeutsch) {
  namespace fs = std::filesystem;
  const fs::path src = testutil::sourceDir() / "src";
  std::vector<std::string> fehler;
  size_t dateien = 0;
  // Written with the iterator itself, since skipping a folder needs disable_recursion_pending,
  // which a range-based loop does not give access to.
  for (auto it = fs::recursive_directory_iterator(src); it != fs::recursive_directory_iterator(); ++it) {
    const auto& e = *it;
    const std::string name = e.path().filename().string();
    if (e.is_directory() && (name == "node_modules" || name == "vendor" || name == "testdaten")) {
      it.disable_recursion_pending();
      continue;
    }
    if (!e.is_regular_file()) continue;
    const auto ext = e.path().extension();
    // Templates use plain quotes in their text; .js files are read by the rule for program text,
    // where the quote must be escaped.
    const bool vorlage = ext == ".html";
    if (ext != ".cpp" && ext != ".h" && ext != ".js" && !vorlage) continue;
    const std::string rel = "src/" + fs::relative(e.path(), src).generic_string();
    // Also keeps the deliberately wrong samples above out of the findings.
    if (rel.find("_test") != std::string::npos || rel.rfind("src/testutil/", 0) == 0) continue;
    ++dateien;
    for (int z : offeneAnfuehrungen(testutil::readFile(e.path()), vorlage)) fehler.push_back(rel + ":" + std::to_string(z));
  }
  EXPECT_GT(dateien, 1000u);
  std::ostringstream text;
  for (const auto& f : fehler) text << f << "\n";
  EXPECT_TRUE(fehler.empty()) << fehler.size() << " Zeilen schließen „ mit einem geraden Anführungszeichen:\n"
                              << text.str();
}

}  // namespace
}  // namespace kh
