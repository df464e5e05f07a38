// The form that comes back: which form of a page takes the posted values,
// how each kind of field takes them, where the message goes, and what is
// never written back.
#include "web/formular_zurueck.h"

#include <gtest/gtest.h>

#include <string>

namespace kh::web {
namespace {

bool enthaelt(const std::string& s, const std::string& t) { return s.find(t) != std::string::npos; }

// A list page with two row forms of one action (told apart by their hidden
// id), a search form and a create form that holds every kind of field.
const std::string kSeite = R"(<html><body>
<form method="get" action="/liste"><input name="q" value=""></form>
<form method="post" action="/zeilen/save"><input type="hidden" name="id" value="1"><input name="name" value="Eins" maxlength="10"></form>
<form method="post" action="/zeilen/save"><input type="hidden" name="id" value="2"><input name="name" value="Zwei" maxlength="10"></form>
<form method="post" action="/neu" id="neu">
<input type="hidden" name="csrf_token" value="t1">
<label for="n-name">Name *</label><input class="form-control" id="n-name" name="name" maxlength="5" value="">
<label for="n-notiz">Notiz</label><textarea id="n-notiz" name="notiz">
alt</textarea>
<select name="art"><option value="a" selected>A</option><option value="b">B</option></select>
<input type="checkbox" name="aktiv" value="1" checked>
<input type="radio" name="farbe" value="rot" checked><input type="radio" name="farbe" value="blau">
<input name="zeile[]" aria-label="Zeile" value=""><input name="zeile[]" aria-label="Zeile" value="">
<input type="password" name="passwort" value="">
<script>var t = '<form method="post" action="/neu"><input name="name">';</script>
</form>
</body></html>)";

TEST(FormularZurueck, DieZeileMitDerGeschicktenKennung) {
  std::string html = kSeite;
  Formularrueckgabe g{"/zeilen/save", {{"id", {"2"}}, {"name", {"Zwölf Zeichen"}}}, {"Name: höchstens 10 Zeichen"}};
  ASSERT_TRUE(formularFuellen(html, "/liste", g));
  EXPECT_TRUE(enthaelt(html, R"(value="Eins")"));  // the other row stays as it was
  EXPECT_TRUE(enthaelt(html, R"(name="name" value="Zwölf Zeichen" maxlength="10" class="is-invalid")"));
  EXPECT_TRUE(enthaelt(html, "höchstens 10 Zeichen</div>"));
  // The mark is on the second row's form: the first value after it is its id.
  const size_t marke = html.find("data-formular-zurueck");
  ASSERT_NE(marke, std::string::npos);
  EXPECT_EQ(html.find("value=\"", marke), html.find(R"(value="2")", marke));
}

TEST(FormularZurueck, JedeFeldartNimmtIhrenWert) {
  std::string html = kSeite;
  Formularrueckgabe g{"/neu",
                      {{"name", {"Sechs<b>\"x"}},
                       {"notiz", {"neu & </textarea><script>"}},
                       {"art", {"b"}},
                       {"farbe", {"blau"}},
                       {"zeile[]", {"erste", "zweite"}},
                       {"passwort", {"geheim"}},
                       {"csrf_token", {"fremd"}}},
                      {"Name: höchstens 5 Zeichen"}};
  ASSERT_TRUE(formularFuellen(html, "/seite", g));
  // Text escaped, marked by its label's message.
  EXPECT_TRUE(enthaelt(html, R"(value="Sechs&lt;b&gt;&#34;x")") || enthaelt(html, R"(value="Sechs&lt;b&gt;&quot;x")"))
      << html;
  EXPECT_TRUE(enthaelt(html, R"(class="form-control is-invalid")"));
  EXPECT_TRUE(enthaelt(html, R"(aria-invalid="true")"));
  EXPECT_TRUE(enthaelt(html, "höchstens 5 Zeichen</div>"));
  // The text area's text replaced, its end tag not broken.
  EXPECT_TRUE(enthaelt(html, "neu &amp; &lt;/textarea&gt;&lt;script&gt;</textarea>")) << html;
  EXPECT_FALSE(enthaelt(html, "\nalt</textarea>"));
  // The choice and the radio take the posted value; an unposted box is off.
  EXPECT_TRUE(enthaelt(html, R"(<option value="a">)"));
  EXPECT_TRUE(enthaelt(html, R"(<option value="b" selected>)"));
  EXPECT_TRUE(enthaelt(html, R"(<input type="checkbox" name="aktiv" value="1">)"));
  EXPECT_TRUE(enthaelt(html, R"(<input type="radio" name="farbe" value="rot">)"));
  EXPECT_TRUE(enthaelt(html, R"(<input type="radio" name="farbe" value="blau" checked>)"));
  // Rows in order.
  EXPECT_LT(html.find(R"(value="erste")"), html.find(R"(value="zweite")"));
  // Password and token are never written back; the script stays as it was.
  EXPECT_FALSE(enthaelt(html, "geheim"));
  EXPECT_TRUE(enthaelt(html, R"(value="t1")"));
  EXPECT_TRUE(enthaelt(html, R"(var t = '<form method="post" action="/neu"><input name="name">';)"));
  EXPECT_TRUE(enthaelt(html, R"(<form method="post" action="/neu" id="neu" data-formular-zurueck>)"));
}

TEST(FormularZurueck, OhneFeldDieMeldungImFormular) {
  std::string html = kSeite;
  Formularrueckgabe g{"/neu", {{"name", {"ok"}}}, {"Der Betrieb <ist> gesperrt."}};
  ASSERT_TRUE(formularFuellen(html, "/seite", g));
  EXPECT_TRUE(enthaelt(html, R"(<div class="alert alert-danger" role="alert" data-formular-meldung>Der Betrieb &lt;ist&gt; gesperrt.</div>)"));
  // The page that shows the message itself gets none in the form.
  html = kSeite;
  g.meldungImFormular = false;
  ASSERT_TRUE(formularFuellen(html, "/seite", g));
  EXPECT_FALSE(enthaelt(html, "alert-danger"));
  // A message the page carries already (its one-shot messages) stands once;
  // another of the same answer still comes into the form.
  html = R"(<div class="kh-flash"><span>Der Betrieb &lt;ist&gt; gesperrt.</span></div>)" + kSeite;
  g.meldungImFormular = true;
  g.meldungen.push_back("Nichts gespeichert.");
  ASSERT_TRUE(formularFuellen(html, "/seite", g));
  EXPECT_EQ(html.find("gesperrt."), html.rfind("gesperrt.")) << html;
  EXPECT_TRUE(enthaelt(html, R"(data-formular-meldung>Nichts gespeichert.</div>)")) << html;
  // A page without the form is left alone.
  html = kSeite;
  EXPECT_FALSE(formularFuellen(html, "/seite", Formularrueckgabe{"/anders", {{"name", {"x"}}}, {"Fehler"}}));
  EXPECT_EQ(html, kSeite);
  // A form of a button alone (an action of a toolbar) holds no copy of the
  // message: the page's notice shows it.
  const std::string leiste =
      R"(<div class="leiste"><form method="post" action="/umwandeln"><input type="hidden" name="csrf_token" value="t">)"
      R"(<button type="submit">In Rechnung umwandeln</button></form><a class="btn" href="/mail">E-Mail</a></div>)";
  html = leiste;
  ASSERT_TRUE(formularFuellen(html, "/seite", Formularrueckgabe{"/umwandeln", {}, {"schon umgewandelt"}}));
  EXPECT_FALSE(enthaelt(html, "data-formular-meldung")) << html;
  EXPECT_TRUE(enthaelt(html, "<form method=\"post\" action=\"/umwandeln\" data-formular-zurueck>")) << html;
}

// The rules of the values name a field as „Label“, with the value typed; a
// label's unit in brackets may stand in the message or not; a field about
// private use is no secret and comes back.
TEST(FormularZurueck, MeldungenDerRegelnMarkierenIhrFeld) {
  const std::string seite = R"(<form method="post" action="/fahrzeug">
<label for="f-km">Entfernung (km)</label><input id="f-km" name="commute_km" value="">
<label for="f-pct">Privatanteil %</label><input id="f-pct" name="logbook_private_share_pct" value="">
<label for="f-tage">Tage</label><input id="f-tage" name="commute_days" value="">
</form>)";
  std::string html = seite;
  Formularrueckgabe g{"/fahrzeug",
                      {{"commute_km", {"1e6"}}, {"logbook_private_share_pct", {"150"}}, {"commute_days", {"3"}}},
                      {"„Entfernung“: «1e6» ist keine gültige Zahl (bitte ohne Exponent angeben).; "
                       "„Privatanteil %“: «150» muss zwischen 0 und 100 liegen."}};
  ASSERT_TRUE(formularFuellen(html, "/fahrzeug", g));
  EXPECT_TRUE(enthaelt(html, R"(name="commute_km" value="1e6" class="is-invalid" aria-invalid="true")")) << html;
  EXPECT_TRUE(enthaelt(html, R"(name="logbook_private_share_pct" value="150" class="is-invalid")")) << html;
  EXPECT_TRUE(enthaelt(html, "«150» muss zwischen 0 und 100 liegen.</div>"));
  EXPECT_TRUE(enthaelt(html, R"(name="commute_days" value="3">)")) << html;
}

// A label that holds its field names it as a label that names its id does;
// the field after the label is not named by it.
TEST(FormularZurueck, UmschliessendesLabelBenenntSeinFeld) {
  std::string html = R"(<form method="post" action="/kosten">
<label class="small">Kostenart<select name="cost_type"><option value="rent">Miete</option></select></label>
<label>Richtung<select name="direction"><option value="expense">Ausgabe</option></select></label><input name="note" value="">
</form>)";
  Formularrueckgabe g{"/kosten", {{"cost_type", {"gibtsnicht"}}, {"direction", {"expense"}}, {"note", {"x"}}},
                      {"„Kostenart“: «gibtsnicht» ist keiner der möglichen Werte (rent)."}};
  ASSERT_TRUE(formularFuellen(html, "/kosten", g));
  EXPECT_TRUE(enthaelt(html, R"(name="cost_type" class="is-invalid" aria-invalid="true")")) << html;
  EXPECT_FALSE(enthaelt(html, R"(name="direction" class="is-invalid")")) << html;
  EXPECT_FALSE(enthaelt(html, R"(name="note" value="x" class="is-invalid")")) << html;
}

// A form without action posts to its own page.
TEST(FormularZurueck, FormularOhneZiel) {
  std::string html = R"(<form method="post"><input name="titel" value="alt"></form>)";
  ASSERT_TRUE(formularFuellen(html, "/projekte/3/bearbeiten",
                              Formularrueckgabe{"/projekte/3/bearbeiten", {{"titel", {"neu"}}}, {}}));
  EXPECT_EQ(html, R"(<form method="post" data-formular-zurueck><input name="titel" value="neu"></form>)");
}

}  // namespace
}  // namespace kh::web
