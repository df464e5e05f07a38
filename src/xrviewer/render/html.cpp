// The self-contained HTML page: template, style sheet, script and web
// fonts inline, pictures as data URIs; the script paginates in the browser.
#include <mutex>

#include "common/base64.h"
#include "common/error.h"
#include "tmpl/describe.h"
#include "tmpl/tmpl.h"
#include "xrviewer/render/dateien.h"
#include "xrviewer/render/view.h"

namespace kh::xrviewer::render {

namespace {

// The view plus the style and script texts, which have types of their own rather than plain
// strings. A new field must also be named in the describe line below, since that list is what
// reflection sees.
struct htmlDaten : view {
  tmpl::CSS CSS, FontCSS;
  tmpl::JS JS;
};
BOOST_DESCRIBE_STRUCT(htmlDaten, (view), (CSS, FontCSS, JS))

std::shared_ptr<const tmpl::FuncMap> funktionen() {
  auto fm = std::make_shared<tmpl::FuncMap>();
  (*fm)["join"] = tmpl::fn([](std::vector<std::string> l, std::string sep) { return join(l, sep); });
  (*fm)["inc"] = tmpl::fn([](int64_t i) { return i + 1; });
  (*fm)["css"] = tmpl::fn([](std::string s) { return tmpl::CSS{std::move(s)}; });
  (*fm)["js"] = tmpl::fn([](std::string s) { return tmpl::JS{std::move(s)}; });
  (*fm)["url"] = tmpl::fn([](std::string s) { return tmpl::URL{std::move(s)}; });
  (*fm)["depth"] = tmpl::fn([](int64_t d) {
    // Limits the depth to 0 to 9, so 12 gives "--depth:9" and -1 gives "--depth:0".
    return tmpl::CSS{"--depth:" + std::to_string(std::clamp<int64_t>(d, 0, 9))};
  });
  return fm;
}

// Built once, on first use; a template that does not parse is a fault of
// the program and stops every rendering with its message.
const tmpl::Set& vorlagen() {
  // The language lets one thread initialise this while others wait. If the initialiser throws, the
  // set stays unbuilt and the next call tries again.
  static const tmpl::Set set = [] {
    tmpl::Builder b(funktionen());
    auto text = eingebettet("templates/document.tmpl");
    if (!text) throw Error("Vorlage templates/document.tmpl fehlt");
    b.parse("document.tmpl", *text);
    return std::move(b).build({"document.tmpl"});
  }();
  return set;
}

std::string datei(const char* name) {
  auto d = eingebettet(name);
  if (!d) throw Error(std::string("eingebettete Datei ") + name + " fehlt");
  return std::string(*d);
}

}  // namespace

// Up to eight rules, four cuts in two subsets each, encoded once per process and then returned by
// reference.
std::string fontFaces() {
  static const std::string regeln = [] {
    std::string out;
    struct Schnitt {
      const char *gewicht, *stil;
    } schnitte[] = {{"400", "normal"}, {"600", "normal"}, {"700", "normal"}, {"400", "italic"}};
    for (const auto& s : schnitte) {
      for (const char* subset : {"latin-ext", "latin"}) {
        std::string name = std::string("assets/fonts/source-sans-3-") + subset + "-" + s.gewicht + "-" + s.stil + ".woff2";
        auto d = eingebettet(name);
        // A missing font file only leaves out its rule, whereas datei throws for a missing style
        // sheet or script.
        if (!d) continue;
        out += std::string("@font-face{font-family:'Source Sans 3';font-display:block;font-weight:") + s.gewicht +
               ";font-style:" + s.stil + ";src:url(data:font/woff2;base64," + base64Encode(*d) + ") format('woff2')";
        // Only the latin-ext face is limited to a range. The latin face has none and follows it,
        // and CSS prefers the later rule where ranges overlap, so the order of the subsets
        // matters.
        if (std::string_view(subset) == "latin-ext")
          out += ";unicode-range:U+0100-02BA,U+02BD-02C5,U+02C7-02CC,U+02CE-02D7,U+02DD-02FF,U+0304,U+0308,U+0329,"
                 "U+1D00-1DBF,U+1E00-1E9F,U+1EF2-1EFF,U+2020,U+20A0-20AB,U+20AD-20C0,U+2113,U+2C60-2C7F,U+A720-A7FF";
        out += ";}\n";
      }
    }
    return out;
  }();
  return regeln;
}

std::string HTML(const model::Document& doc, RenderOptions opts) {
  // opts is a copy, so the time can be filled in here, before newView reads the options, without
  // touching the caller's.
  opts.Now = jetzt(opts);
  htmlDaten d;
  // Assigns only the base part; the three fields of htmlDaten are filled by the lines that follow.
  static_cast<view&>(d) = newView(doc, opts);
  d.CSS.text = datei("assets/document.css");
  d.JS.text = datei("assets/paginate.js");
  d.FontCSS.text = fontFaces();
  // Errors from building the template set are wrapped as well, because vorlagen is called inside
  // the block. Those from datei above leave with their own message.
  try {
    return vorlagen().execute("document.tmpl", tmpl::refValue(d));
  } catch (const Error&) {
    rethrowWrapped("Beleg konnte nicht dargestellt werden");
  }
}

}  // namespace kh::xrviewer::render
