/*
 * Rewrites a finished HTML page so that a restricted user finds the post forms he may not send
 * disabled, with the reason above them. The route table is reduced once per server to the refusing
 * routes; each form's method and action are then read from its opening tag and matched against
 * these. It works on the text by searching, without an HTML parser, and therefore has to run after
 * the page is rendered.
 */
#include "web/nur_unbeschraenkt.h"

#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "schema/datenarten.h"
#include "web/betrieb_zugriff.h"
#include "httpd/helpers.h"
#include "web/routen.h"
#include "web/server.h"

namespace kh::web {

namespace {

struct GesperrteRoute {
  std::vector<std::string> teile;  // the pattern's segments; "{…}" any one
  std::string grund;
};

// Empty segments vanish, so "/a//b/" gives "a" and "b", the same as "/a/b", and "/" gives an empty
// list.
std::vector<std::string> teileVon(std::string_view pfad) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < pfad.size()) {
    if (pfad[i] == '/') {
      ++i;
      continue;
    }
    const size_t e = pfad.find('/', i);
    out.emplace_back(pfad.substr(i, e == std::string_view::npos ? std::string_view::npos : e - i));
    i = e == std::string_view::npos ? pfad.size() : e;
  }
  return out;
}

// The post routes that refuse a restricted user whatever he sends, read
// once per server from its route table.
const std::vector<GesperrteRoute>& gesperrteRouten(const Server& s) {
  // The mutex guards both the lookup and the first fill. The reference returned outlives the lock
  // because a std::map does not move its nodes and a filled entry is not changed again. The route
  // table must be complete before the first call, since routes added later are not picked up.
  static std::mutex mu;
  static std::map<int64_t, std::vector<GesperrteRoute>> jeServer;
  std::lock_guard lk(mu);
  auto [it, neu] = jeServer.try_emplace(s.Kennung);
  if (neu)
    for (const auto& r : s.RoutenInfo) {
      if (r.method != "POST") continue;
      // A route's own text wins over the general one for installation tables; a route with neither
      // stays out of the list.
      const std::string& grund = !r.zugang.nurUnbeschraenktText.empty() ? r.zugang.nurUnbeschraenktText
                                 : !r.zugang.einrichtungTabelle.empty()  ? std::string(schema::kEinrichtungNurUnbeschraenkt)
                                                                         : std::string();
      if (!grund.empty()) it->second.push_back({teileVon(r.pattern), grund});
    }
  return it->second;
}

const GesperrteRoute* routeFuer(const std::vector<GesperrteRoute>& routen, std::string_view ziel) {
  // Query and fragment are cut off before the comparison. The pattern "/x/{id}/y" then fits
  // "/x/12/y?z=1" but not "/x/12", as the number of segments must agree. The first fitting route
  // wins, and the pointer returned points into routen.
  const auto teile = teileVon(ziel.substr(0, ziel.find_first_of("?#")));
  for (const auto& r : routen) {
    if (r.teile.size() != teile.size()) continue;
    bool passt = true;
    for (size_t i = 0; passt && i < teile.size(); ++i)
      passt = r.teile[i] == teile[i] || (r.teile[i].starts_with("{") && r.teile[i].ends_with("}"));
    if (passt) return &r;
  }
  return nullptr;
}

// The value of an attribute of a form's opening tag, empty when it has
// none.
std::string attribut(std::string_view tag, std::string_view name) {
  // A hit counts only with white space before it and "=" right after it, so searching "action"
  // passes over "data-action" and goes on to the next occurrence. A value without quotes is
  // treated as no value.
  for (size_t i = tag.find(name); i != std::string_view::npos; i = tag.find(name, i + 1)) {
    if (i == 0 || (tag[i - 1] != ' ' && tag[i - 1] != '\n' && tag[i - 1] != '\t')) continue;
    size_t j = i + name.size();
    if (j >= tag.size() || tag[j] != '=') continue;
    ++j;
    const char q = j < tag.size() ? tag[j] : '\0';
    if (q != '"' && q != '\'') continue;
    const size_t e = tag.find(q, j + 1);
    if (e == std::string_view::npos) return "";
    return std::string(tag.substr(j + 1, e - j - 1));
  }
  return "";
}

}  // namespace

void nurUnbeschraenkteFormulareSperren(Server& s, const httpd::Request& r, std::string& html) {
  const auto& routen = gesperrteRouten(s);
  if (routen.empty()) return;
  // The user's businesses are asked only of a page that holds such a form.
  std::optional<bool> eingeschraenkt;
  for (size_t i = html.find("<form"); i != std::string::npos; i = html.find("<form", i + 1)) {
    const size_t ende = html.find('>', i);
    if (ende == std::string::npos) return;
    const std::string_view tag(html.data() + i, ende - i);
    std::string methode = attribut(tag, "method");
    // The cast is needed because tolower is undefined for negative char values.
    for (char& c : methode) c = char(std::tolower(static_cast<unsigned char>(c)));
    // A form without a method is sent by GET and is left alone like any other that is not post.
    if (methode != "post") continue;
    std::string ziel = attribut(tag, "action");
    // A form without an action posts to the address of its own page.
    if (ziel.empty()) ziel = r.path;
    const GesperrteRoute* g = ziel.starts_with("/") ? routeFuer(routen, ziel) : nullptr;
    if (!g) continue;
    if (!eingeschraenkt) eingeschraenkt = allowedBetriebIDsForRequest(s, r).Restricted;
    // The answer is the same for the whole page, so an unrestricted user ends the search at his
    // first such form.
    if (!*eingeschraenkt) return;
    const size_t schluss = html.find("</form>", ende);
    if (schluss == std::string::npos) return;
    // The fields stay visible, disabled, and the reason stands above them.
    html.insert(schluss, "</fieldset>");
    const std::string vorn = "<p class=\"alert alert-secondary small mb-2\" data-kh-nur-unbeschraenkt>" +
                             httpd::htmlEscape(g->grund) + "</p><fieldset disabled>";
    // The closing tag went in first, further back in the text, so ende still marks the end of the
    // opening tag here. The other order would have shifted schluss.
    html.insert(ende + 1, vorn);
    // The search resumes behind the opening tag. The inserted text holds no "<form", since the
    // reason is escaped, so no form is handled twice. The view tag must not be used after the
    // inserts, which may move the string's memory.
    i = ende;
  }
}

}  // namespace kh::web
