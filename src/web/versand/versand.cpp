// The helpers every shipping page action uses.
#include "web/versand/versand.h"

#include <charconv>
#include <map>

#include "auth/session.h"
#include "common/error.h"
#include "httpd/form.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "settings/settings.h"
#include "web/server.h"

namespace kh::web {

// Builds a new repository over the server's database and key at each call; callers keep none
// between requests.
shipping::Repository versandRepo(Server& s) { return shipping::Repository(s.DB, s.EncryptionKey); }

shipping::Kontext versandKontext(Server& s, std::chrono::seconds dauer) {
  return shipping::Kontext::Mit(dauer, settings::AusgehendInnenErlaubt(s.DB));
}

std::string shippingQuery(std::string_view tab, std::string_view key, std::string_view message) {
  std::map<std::string, std::string> q;  // keys in alphabetical order
  if (!tab.empty()) q["tab"] = std::string(tab);
  // Key and message count only as a pair: ("settings", "warning", "") gives "tab=settings".
  if (!message.empty() && !key.empty()) q[std::string(key)] = std::string(message);
  std::string out;
  for (const auto& [k, v] : q) out += (out.empty() ? "" : "&") + k + "=" + httpd::queryEscape(v);
  return out;
}

void shippingRedirect(httpd::Response& w, httpd::Request& r, std::string_view tab, std::string_view key,
                      std::string_view message) {
  // The message travels as a one-shot flash: the address carries no text
  // that the page would show.
  if (!key.empty() && !message.empty()) flash::Set(w, r, std::string(key), std::string(message));
  // Status 303 makes the browser fetch the page with GET, so a reload does not send the form
  // again.
  const std::string q = shippingQuery(tab, "", "");
  httpd::redirect(w, r, q.empty() ? std::string("/betriebe/shipping") : "/betriebe/shipping?" + q, 303);
}

std::optional<shipping::Connection> shippingCarrierFromRoute(Server& s, httpd::Response& w, httpd::Request& r) {
  const std::string idText = r.pathValue("id");
  int64_t id = 0;
  // from_chars stops at the first character that is no digit. "12abc" gives id 12 with p at the
  // "a", so only p at the end proves a whole number; a number too large for int64_t is reported in
  // ec.
  auto [p, ec] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
  if (idText.empty() || ec != std::errc() || p != idText.data() + idText.size()) {
    nichtGefunden(w);
    return std::nullopt;
  }
  // Checked before the lookup, so a post without a valid token gets one answer whether or not the
  // connection exists.
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) {
    csrfUngueltig(s, w, r);
    return std::nullopt;
  }
  shipping::Connection c;
  try {
    c = versandRepo(s).GetConnection(id);
  } catch (const NotFound&) {
    nichtGefunden(w);
    return std::nullopt;
  }
  // The business comes from the stored record, not from the request, so this check has to follow
  // the lookup.
  if (!requireBetriebAccess(s, r, c.BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
    return std::nullopt;
  }
  return c;
}

}  // namespace kh::web
