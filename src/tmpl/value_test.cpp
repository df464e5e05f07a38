// The page-data map: the order, look-ups and lasting entries the pages and
// the engine rely on, against the standard library's ordered map.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "tmpl/tmpl.h"

namespace kh::tmpl::maptest {

using Referenz = std::map<std::string, int64_t, std::less<>>;

std::vector<std::pair<std::string, int64_t>> eintraege(const Map& m) {
  std::vector<std::pair<std::string, int64_t>> out;
  for (const auto& [k, v] : m) out.emplace_back(k, v.integer());
  return out;
}
std::vector<std::pair<std::string, int64_t>> eintraege(const Referenz& m) { return {m.begin(), m.end()}; }

// Keys in the order a byte-wise comparison puts them: unsigned bytes (an
// umlaut after "z"), a prefix before its longer forms, the empty text first.
TEST(SeitenMap, OrdnungWieDieBibliothek) {
  const std::vector<std::string> schluessel = {"b", "", "Zahl", "ab", "a", "\xc3\x84nderung", "a\x01", "z", "B", "aa"};
  Map m;
  Referenz r;
  for (size_t i = 0; i < schluessel.size(); ++i) {
    m[schluessel[i]] = int64_t(i);
    r[schluessel[i]] = int64_t(i);
  }
  EXPECT_EQ(eintraege(m), eintraege(r));
  std::string json;
  appendJSON(json, Value(m));
  EXPECT_EQ(json, "{\"\":1,\"B\":8,\"Zahl\":2,\"a\":4,\"a\\u0001\":6,\"aa\":9,\"ab\":3,\"b\":0,\"z\":7,"
                  "\"\xc3\x84nderung\":5}");
}

// Random inserts, overwrites and erasures of a few hundred keys (more than
// one block and table growth), checked against std::map after every step
// of a kind and at the end.
TEST(SeitenMap, ZufaelligeFolgeWieDieBibliothek) {
  std::mt19937 zufall(76);
  Map m;
  Referenz r;
  for (int schritt = 0; schritt < 20000; ++schritt) {
    std::string k = "k" + std::to_string(zufall() % 600);
    const int64_t v = schritt;
    switch (zufall() % 6) {
      case 0: m[k] = v; r[k] = v; break;
      case 1: {
        bool neu = m.try_emplace(k, v).second;
        EXPECT_EQ(neu, r.try_emplace(k, v).second);
        break;
      }
      case 2: m.insert_or_assign(k, v); r.insert_or_assign(k, v); break;
      case 3: EXPECT_EQ(m.erase(k), r.erase(k)); break;
      case 4: {
        auto it = m.find(std::string_view(k));
        ASSERT_EQ(it == m.end(), r.find(k) == r.end());
        if (it != m.end()) {
          EXPECT_EQ(it->second.integer(), r.find(k)->second);
          it = m.erase(it);
          auto rt = r.erase(r.find(k));
          EXPECT_EQ(it == m.end(), rt == r.end());
          if (rt != r.end()) EXPECT_EQ(it->first, rt->first);
        }
        break;
      }
      default: m.emplace(k, v); r.emplace(k, v); break;
    }
    ASSERT_EQ(m.size(), r.size());
  }
  EXPECT_EQ(eintraege(m), eintraege(r));
  for (const auto& [k, v] : r) EXPECT_EQ(m.at(k).integer(), v);
  EXPECT_FALSE(m.contains("fehlt"));
  EXPECT_THROW((void)m.at("fehlt"), std::out_of_range);
}

// The frame keeps a pointer to an entry while it adds its own keys, and
// the map is then moved into the page's value: the entry stays where it
// was through both.
TEST(SeitenMap, EintraegeBleibenAnIhremPlatz) {
  Map m;
  m["User"] = "anna";
  const Value* user = &m.find("User")->second;
  const auto* eintrag = &*m.find("User");
  for (int i = 0; i < 500; ++i) m["Feld" + std::to_string(i)] = int64_t(i);
  m.erase("Feld7");
  m["Feld7b"] = int64_t(7);  // into the erased entry's place
  EXPECT_EQ(&m.find("User")->second, user);
  Map verschoben(std::move(m));
  EXPECT_EQ(&*verschoben.find("User"), eintrag);
  EXPECT_EQ(user->str(), "anna");
  Value seite(std::move(verschoben));
  EXPECT_EQ(seite["User"].str(), "anna");
  EXPECT_EQ(seite.size(), 501u);
}

// A copy is a map of its own; a page that fills a map from a template map
// does not change the template.
TEST(SeitenMap, KopieIstEigenstaendig) {
  Map vorlage{{"a", int64_t(1)}, {"b", int64_t(2)}, {"a", int64_t(3)}};
  EXPECT_EQ(vorlage.size(), 2u);
  EXPECT_EQ(vorlage.at("a").integer(), 1);  // the first of equal keys, as std::map
  Map kopie = vorlage;
  kopie["a"] = int64_t(9);
  kopie["c"] = int64_t(4);
  EXPECT_EQ(eintraege(vorlage), (std::vector<std::pair<std::string, int64_t>>{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(eintraege(kopie), (std::vector<std::pair<std::string, int64_t>>{{"a", 9}, {"b", 2}, {"c", 4}}));
  vorlage = kopie;
  EXPECT_EQ(eintraege(vorlage), eintraege(kopie));
  kopie.clear();
  EXPECT_TRUE(kopie.empty());
  kopie["x"] = int64_t(1);
  EXPECT_EQ(kopie.size(), 1u);
  EXPECT_EQ(vorlage.size(), 3u);
}

// The engine reads the map through the page: fields, a range in key
// order, index and len.
TEST(SeitenMap, ImTemplate) {
  Builder b;
  b.parse("t.html", "{{.Titel}}|{{range $k, $v := .Zeilen}}{{$k}}={{$v}};{{end}}|{{index .Zeilen \"b\"}}|"
                    "{{len .Zeilen}}|{{.Fehlt}}");
  Set s = std::move(b).build({"t.html"});
  Map zeilen;
  zeilen["c"] = int64_t(3);
  zeilen["a"] = int64_t(1);
  zeilen["b"] = int64_t(2);
  Map d;
  d["Zeilen"] = Value(std::move(zeilen));
  d["Titel"] = "<Liste>";
  EXPECT_EQ(s.execute("t.html", Value(std::move(d))), "&lt;Liste&gt;|a=1;b=2;c=3;|2|3|");
}

// A template remembers where a key stood in the last page's map; a page
// with other keys (or the key elsewhere) still finds its own values.
TEST(SeitenMap, GemerkterPlatzAndererSeiten) {
  Builder b;
  b.parse("t.html", "{{.B}}/{{.D}}/{{.Innen.X}}");
  Set s = std::move(b).build({"t.html"});
  auto seite = [](std::vector<std::pair<std::string, int64_t>> felder, int64_t x) {
    Map d, innen;
    for (auto& [k, v] : felder) d[k] = v;
    innen["X"] = x;
    d["Innen"] = Value(std::move(innen));
    return Value(std::move(d));
  };
  EXPECT_EQ(s.execute("t.html", seite({{"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}}, 5)), "2/4/5");
  EXPECT_EQ(s.execute("t.html", seite({{"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}}, 6)), "2/4/6");
  EXPECT_EQ(s.execute("t.html", seite({{"B", 7}, {"D", 8}}, 9)), "7/8/9");
  EXPECT_EQ(s.execute("t.html", seite({{"D", 10}}, 11)), "/10/11");
  EXPECT_EQ(s.execute("t.html", seite({{"0", 0}, {"1", 0}, {"2", 0}, {"B", 12}, {"C", 0}, {"D", 13}}, 14)), "12/13/14");
}

}  // namespace kh::tmpl::maptest
