/*
 * Routes live in a tree with one node per path segment; registration grows it, and each request
 * walks it, trying a literal child before the parameter child and turning back when a branch has
 * no handler for the method. Prefix routes are tried before the tree. Tree, prefixes and not-found
 * answer sit in one shared Impl, so the finished handler keeps working after the Router is gone.
 * The middlewares wrap one handler in another and either answer themselves or call the next.
 */
#include "httpd/router.h"

#include <map>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "httpd/form.h"
#include "httpd/helpers.h"

namespace kh::httpd {

namespace {

struct Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literal;
  std::unique_ptr<Node> param;
  std::string paramName;
  std::map<std::string, Handler> handlers;  // by method
};

// Splits at every slash and keeps empty pieces: "/" gives none, "/a/b" gives "a" and "b", "/a//b"
// gives "a", "" and "b". The views point into the caller's text, which must outlive them.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path[0] == '/') path.remove_prefix(1);
  if (path.empty()) return out;
  for (;;) {
    size_t s = path.find('/');
    out.push_back(path.substr(0, s));
    if (s == std::string_view::npos) break;
    path = path.substr(s + 1);
  }
  return out;
}

// A set handler decides the lookup; pathKnown and allowed may still be filled from a branch tried
// earlier and count only without a handler.
struct Match {
  const Handler* handler = nullptr;
  std::vector<std::pair<std::string, std::string>> params;
  bool pathKnown = false;
  std::vector<std::string> allowed;
};

void find(const Node& n, const std::vector<std::string_view>& segs, size_t i, const std::string& method,
          std::vector<std::pair<std::string, std::string>>& params, Match& m) {
  if (i == segs.size()) {
    // A node that is only on the way to a longer route is no known path: with just "/a/{id}/edit"
    // registered, "/a/7" ends here and gets 404, not 405.
    if (n.handlers.empty()) return;
    auto it = n.handlers.find(method);
    if (it != n.handlers.end()) {
      m.handler = &it->second;
      m.params = params;
      return;
    }
    // Not final: the parameter branch may still have the method, so the methods are only collected
    // here.
    m.pathKnown = true;
    for (auto& [k, _] : n.handlers) m.allowed.push_back(k);
    return;
  }
  auto lit = n.literal.find(segs[i]);
  if (lit != n.literal.end()) {
    find(*lit->second, segs, i + 1, method, params, m);
    if (m.handler) return;
  }
  if (n.param && !segs[i].empty()) {
    // Pushed for the branch below and popped if it fails; on a hit the list has already been
    // copied into the match.
    params.emplace_back(n.param->paramName, std::string(segs[i]));
    find(*n.param, segs, i + 1, method, params, m);
    if (m.handler) return;
    params.pop_back();
  }
}

void defaultNotFound(Request&, Response& w) { httpError(w, "404 page not found", 404); }

}  // namespace

struct Router::Impl {
  Node root;
  std::vector<std::pair<std::string, Handler>> prefixes;  // longest first
  std::vector<Middleware> middlewares;
  Handler notFound = defaultNotFound;

  void dispatch(Request& r, Response& w) const {
    std::string_view p = r.path;
    if (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    for (const auto& [pre, h] : prefixes) {
      // Compared with the path as sent, not the shortened one, so that "/static/" itself still
      // matches the prefix "/static/".
      if (startsWith(r.path, pre)) {
        h(r, w);
        return;
      }
    }
    auto segs = segments(p);
    Match m;
    std::vector<std::pair<std::string, std::string>> params;
    find(root, segs, 0, r.method, params, m);
    if (m.handler) {
      for (auto& [k, v] : m.params) r.setPathValue(k, v);
      (*m.handler)(r, w);
      return;
    }
    if (m.pathKnown) {
      // A literal and a parameter branch can both report the same method; sorting puts equal names
      // side by side, as std::unique removes only neighbours.
      std::sort(m.allowed.begin(), m.allowed.end());
      m.allowed.erase(std::unique(m.allowed.begin(), m.allowed.end()), m.allowed.end());
      w.header().set("Allow", join(m.allowed, ", "));
      httpError(w, "Methode nicht erlaubt", 405);
      return;
    }
    notFound(r, w);
  }
};

Router::Router() : impl_(std::make_shared<Impl>()) {}
Router::~Router() = default;

void Router::use(Middleware m) { impl_->middlewares.push_back(std::move(m)); }

void Router::handle(std::string_view method, std::string_view pattern, Handler h) {
  if (pattern.empty() || pattern[0] != '/') throw Error("Routenmuster muss mit / beginnen: " + std::string(pattern));
  Node* n = &impl_->root;
  for (auto seg : segments(pattern)) {
    if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}') {
      std::string name(seg.substr(1, seg.size() - 2));
      if (name.empty() || name.find_first_of("{}/") != std::string::npos)
        throw Error("ungültiger Parameter im Routenmuster: " + std::string(pattern));
      // A node has one parameter child, so the first pattern to reach this place names the
      // parameter and later ones must use the same name.
      if (!n->param) {
        n->param = std::make_unique<Node>();
        n->param->paramName = name;
      } else if (n->param->paramName != name) {
        throw Error("Routenmuster benennt denselben Parameter verschieden: " + std::string(pattern));
      }
      n = n->param.get();
    } else {
      if (seg.find_first_of("{}") != std::string_view::npos)
        throw Error("ungültiges Routenmuster: " + std::string(pattern));
      auto& child = n->literal[std::string(seg)];
      if (!child) child = std::make_unique<Node>();
      n = child.get();
    }
  }
  std::string m(method);
  if (n->handlers.count(m)) throw Error("Route doppelt registriert: " + m + " " + std::string(pattern));
  n->handlers[m] = std::move(h);
}

void Router::prefix(std::string_view prefix, Handler h) {
  if (prefix.empty() || prefix.front() != '/' || prefix.back() != '/')
    throw Error("Präfix muss mit / beginnen und enden: " + std::string(prefix));
  for (auto& [p, _] : impl_->prefixes)
    if (p == prefix) throw Error("Präfix doppelt registriert: " + std::string(prefix));
  impl_->prefixes.emplace_back(std::string(prefix), std::move(h));
  // dispatch takes the first match, so "/static/img/" must stand before "/static/". Two different
  // prefixes of equal length cannot match the same path, so their order does not matter.
  std::sort(impl_->prefixes.begin(), impl_->prefixes.end(),
            [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

void Router::notFound(Handler h) { impl_->notFound = std::move(h); }

// The middlewares are wrapped in at this call, so one added later does not reach a handler already
// built, while routes are looked up in the shared Impl at each request.
Handler Router::handler() const {
  std::shared_ptr<const Impl> impl = impl_;
  Handler h = [impl](Request& r, Response& w) { impl->dispatch(r, w); };
  return chain(std::move(h), impl_->middlewares);
}

Handler chain(Handler h, const std::vector<Middleware>& wrappers) {
  // Wrapping goes from last to first, since the wrapper applied last ends up outermost.
  for (auto it = wrappers.rbegin(); it != wrappers.rend(); ++it) h = (*it)(std::move(h));
  return h;
}

Handler stripPrefix(std::string prefix, Handler h) {
  return [prefix = std::move(prefix), h = std::move(h)](Request& r, Response& w) {
    if (!startsWith(r.path, prefix)) {
      httpError(w, "404 page not found", 404);
      return;
    }
    std::string old = r.path;
    r.path = r.path.substr(prefix.size());
    if (startsWith(r.rawPath, prefix)) r.rawPath = r.rawPath.substr(prefix.size());
    h(r, w);
    r.path = old;
  };
}

Handler securityHeaders(Handler next) {
  return [next = std::move(next)](Request& r, Response& w) {
    auto& h = w.header();
    if (!h.has("X-Content-Type-Options")) h.set("X-Content-Type-Options", "nosniff");
    h.set("X-Frame-Options", "SAMEORIGIN");
    h.set("Referrer-Policy", "same-origin");
    // Scripts only from our own files, never inline; a handler that serves
    // other content (uploaded files) sets a stricter policy of its own.
    h.set("Content-Security-Policy", kSeitenCSP);
    if (r.tls) h.set("Strict-Transport-Security", "max-age=31536000");
    next(r, w);
  };
}

Handler anfrageGroesseBegrenzen(Handler next) {
  return [next = std::move(next)](Request& r, Response& w) {
    // A length of exactly kMaxAnfrage passes, and so does an undeclared one (-1); for that case
    // the limited reader below counts while the body is read.
    if (r.contentLength > kMaxAnfrage) {
      httpError(w, "Die Anfrage ist zu groß (höchstens 200 MB).", 413);
      return;
    }
    if (r.hasBody()) r.setBody(begrenzterLeser(r.takeBody(), kMaxAnfrage));
    next(r, w);
  };
}

Handler noCacheHeaders(Handler next) {
  return [next = std::move(next)](Request& r, Response& w) {
    auto& h = w.header();
    h.set("Cache-Control", "no-store, no-cache, must-revalidate, max-age=0");
    h.set("Pragma", "no-cache");
    h.set("Expires", "0");
    next(r, w);
  };
}

Middleware maintenanceModeGate(WartungsPruefung pruefung) {
  // Shared by the handlers this middleware makes; they ask for the mode on each gated request, not
  // once at the start.
  auto p = std::make_shared<WartungsPruefung>(std::move(pruefung));
  return [p](Handler next) -> Handler {
    return [p, next = std::move(next)](Request& r, Response& w) {
      // These paths pass before a setting is read, so they do not depend on the settings source.
      if (startsWith(r.path, "/static/") || r.path == "/sw.js" || r.path == "/manifest.webmanifest") {
        next(r, w);
        return;
      }
      auto setting = [&](const std::string& key, const std::string& def) {
        if (!p->einstellung) return def;
        try {
          return p->einstellung(key, def);
        } catch (const std::exception& e) {
          // The gate must not lock everyone out when the settings cannot be read: the
          // default stands, and the cause goes to the log.
          log::line(log::kFehler, "Wartungsmodus: Einstellung " + key + " nicht lesbar: " + e.what());
          return def;
        }
      };
      if (setting("maintenance_mode", "0") != "1") {
        next(r, w);
        return;
      }
      bool ok = false;
      try {
        // An empty function counts as no session. The lookup runs only while maintenance is on.
        ok = p->angemeldet && p->angemeldet(r);
      } catch (const std::exception& e) {
        log::line(log::kFehler, std::string("Wartungsmodus: Anmeldung nicht prüfbar: ") + e.what());
        ok = false;
      }
      if (ok) {
        next(r, w);
        return;
      }
      std::string msg = setting("maintenance_message", "Das System wird gewartet.");
      w.header().set("Content-Type", "text/html; charset=utf-8");
      w.writeHeader(503);
      w.write(
          "<!DOCTYPE html>\n<html lang=\"de\"><head><meta charset=\"utf-8\"><title>Wartung</title></head>"
          "<body style=\"font-family:sans-serif;text-align:center;padding:4rem\"><h1>Wartungsmodus</h1><p>" +
          htmlEscape(msg) + "</p></body></html>\n");
    };
  };
}

// The order shows in the answers: the 413 of the size limit carries the security headers but not
// the no-cache ones, and the gate, being innermost, answers 503 with both.
void globaleMiddlewares(Router& r, WartungsPruefung pruefung) {
  r.use(securityHeaders);
  r.use(anfrageGroesseBegrenzen);
  r.use(noCacheHeaders);
  r.use(maintenanceModeGate(std::move(pruefung)));
}

}  // namespace kh::httpd
