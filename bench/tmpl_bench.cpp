// Rendering a page with a 1,000-row table through the template engine,
// against the same output built by hand with string appends. The goal is
// at most three times the hand-written time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tmpl/describe.h"
#include "tmpl/tmpl.h"

namespace bench {

struct Rechnung {
  int64_t ID = 0;
  std::string Nummer;
  std::string Kunde;
  std::string Datum;
  double Betrag = 0;
  std::string Status;
  bool Bezahlt = false;
};
// Boost.Describe makes exactly the members listed here visible by name, and the template reaches
// them that way, as in .Nummer. A field added to the struct must also be added to this list, and
// the macro must stay in the namespace of the struct.
BOOST_DESCRIBE_STRUCT(Rechnung, (), (ID, Nummer, Kunde, Datum, Betrag, Status, Bezahlt))

struct Seite {
  std::string Titel;
  std::vector<Rechnung> Rows;
};
BOOST_DESCRIBE_STRUCT(Seite, (), (Titel, Rows))

Seite makePage() {
  Seite s;
  s.Titel = "Rechnungen & Gutschriften";
  for (int i = 0; i < 1000; ++i) {
    Rechnung r;
    r.ID = 1000 + i;
    r.Nummer = "RE-2024-" + std::to_string(10000 + i);
    // Every seventh name holds an ampersand and angle brackets, so escaping does real work in both
    // renderings.
    r.Kunde = (i % 7 == 0) ? "Müller & Söhne <GmbH>" : "Kunde Nr. " + std::to_string(i);
    r.Datum = "2024-03-" + std::to_string(10 + i % 18);
    r.Betrag = 19.99 * (i % 113) + 0.5;
    r.Status = i % 3 ? "offen" : "bezahlt";
    r.Bezahlt = i % 3 == 0;
    s.Rows.push_back(std::move(r));
  }
  return s;
}

const char* kTemplate =
    "{{define \"page\"}}<!DOCTYPE html><html><head><title>{{.Titel}}</title></head><body>"
    "<h1>{{.Titel}}</h1><table class=\"table\"><thead><tr><th>Nr.</th><th>Kunde</th><th>Datum</th>"
    "<th>Betrag</th><th>Status</th></tr></thead><tbody>\n"
    "{{range .Rows}}<tr class=\"{{if .Bezahlt}}ok{{else}}offen{{end}}\">"
    "<td><a href=\"/rechnungen/{{.ID}}\">{{.Nummer}}</a></td><td>{{.Kunde}}</td><td>{{.Datum}}</td>"
    "<td class=\"text-end\">{{printf \"%.2f\" .Betrag}}</td><td>{{.Status}}</td></tr>\n"
    "{{end}}</tbody></table></body></html>{{end}}";

// Appends to out and must replace the same characters as the engine, the plus sign included, or
// the comparison in BM_TemplateTable1000 fails. Bytes of multi-byte characters such as ü pass
// unchanged through the default case.
void escapeHTML(std::string& out, const std::string& s) {
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '+': out += "&#43;"; break;
      default: out += c;
    }
  }
}

// Must yield kTemplate's output byte for byte, line breaks included; a change to one needs the
// same change in the other. The ID and the amount skip escaping because they consist of digits and
// a point here.
std::string handWritten(const Seite& s) {
  std::string out;
  out += "<!DOCTYPE html><html><head><title>";
  escapeHTML(out, s.Titel);
  out += "</title></head><body><h1>";
  escapeHTML(out, s.Titel);
  out +=
      "</h1><table class=\"table\"><thead><tr><th>Nr.</th><th>Kunde</th><th>Datum</th>"
      "<th>Betrag</th><th>Status</th></tr></thead><tbody>\n";
  char buf[64];
  for (const Rechnung& r : s.Rows) {
    out += "<tr class=\"";
    out += r.Bezahlt ? "ok" : "offen";
    out += "\"><td><a href=\"/rechnungen/";
    out += std::to_string(r.ID);
    out += "\">";
    escapeHTML(out, r.Nummer);
    out += "</a></td><td>";
    escapeHTML(out, r.Kunde);
    out += "</td><td>";
    escapeHTML(out, r.Datum);
    out += "</td><td class=\"text-end\">";
    std::snprintf(buf, sizeof buf, "%.2f", r.Betrag);
    out += buf;
    out += "</td><td>";
    escapeHTML(out, r.Status);
    out += "</td></tr>\n";
  }
  out += "</tbody></table></body></html>";
  return out;
}

kh::tmpl::Set buildSet() {
  kh::tmpl::Builder b;
  b.parse("seite.html", kTemplate);
  // The rvalue call uses up the builder. The name is that of the define block, not of the file
  // given to parse.
  return std::move(b).build({"page"});
}

void BM_TemplateTable1000(benchmark::State& state) {
  const Seite page = makePage();
  const kh::tmpl::Set set = buildSet();
  const kh::tmpl::Value data = kh::tmpl::refValue(page);
  // Compared once before the timed loop, so a fast but wrong rendering is reported as an error and
  // gets no time.
  if (set.execute("page", data) != handWritten(page)) {
    state.SkipWithError("template output differs from the hand-written page");
    return;
  }
  for (auto _ : state) {
    std::string out = set.execute("page", data);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts table rows, so the factor must equal the number of rows makePage creates.
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_TemplateTable1000);

void BM_HandWrittenTable1000(benchmark::State& state) {
  const Seite page = makePage();
  for (auto _ : state) {
    std::string out = handWritten(page);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_HandWrittenTable1000);

}  // namespace bench
