#include "web/verwaltung/postfach_formular.h"

#include <algorithm>

#include "common/log.h"
#include "common/strings.h"
#include "fmtde/text.h"
#include "settings/settings.h"
#include "web/anfrage.h"

namespace kh::web {

finance::Pop3AccountInput pop3KontoAusFormular(httpd::Request& r) {
  finance::Pop3AccountInput in;
  in.BetriebID = formGanzzahl(r.formValue("betrieb_id"));
  in.Port = formGanzzahl(r.formValue("port"));
  in.Name = trim(r.formValue("name"));
  in.Host = trim(r.formValue("host"));
  in.Username = trim(r.formValue("username"));
  in.Encryption = r.formValue("encryption");
  in.Password = r.formValue("password");
  in.IsActive = !r.formValue("is_active").empty();
  in.FetchIntervalMinutes = 0;
  if (!r.formValue("fetch_auto").empty()) {
    // the interval by its column's rule; one that is no whole number is
    // refused by pop3FormularFehler, never read as the default, which an
    // empty field or one below 1 gets
    int64_t n = 0;
    try {
      n = int64_t(spaltenZahl(r.formValue("fetch_interval"), "pop3_accounts", "fetch_interval_minutes").value_or(0));
    } catch (const Invalid& e) {
      log::line(log::kHinweis, std::string("POP3-Abruftakt: ") + e.what());
    }
    if (n < 1) n = 15;
    in.FetchIntervalMinutes = std::min<int64_t>(std::max<int64_t>(n, 5), 10080);
  }
  return in;
}

std::string pop3FormularFehler(Server& s, const httpd::Request& r) {
  if (auto m = laengenFehler(r.form, "_pop3_konto_form"); !m.empty()) return m;
  try {
    // the interval typed is held to its rule whether the account is fetched
    // from on its own or not: "1e20" is refused, not kept for later; the
    // business chosen is one that exists
    regelnPruefen(r, "pop3_accounts", "_pop3_konto_form", {{"fetch_interval", "fetch_interval_minutes"}}, &s);
  } catch (const Invalid& e) {
    return e.what();
  }
  return "";
}

}  // namespace kh::web
