#include "web/verwaltung/postfach_formular.h"

#include <algorithm>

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
  if (r.formValue("fetch_auto").empty()) {
    in.FetchIntervalMinutes = 0;
  } else {
    int64_t n = settings::parseInt(fmtde::trimSpace(r.formValue("fetch_interval"))).value_or(0);
    if (n < 1) n = 15;
    in.FetchIntervalMinutes = std::min<int64_t>(std::max<int64_t>(n, 5), 10080);
  }
  return in;
}

std::string pop3FormularFehler(Server& s, const httpd::Request& r) {
  if (auto m = laengenFehler(r.form, "_pop3_konto_form"); !m.empty()) return m;
  try {
    regelnPruefen(r, "pop3_accounts", "_pop3_konto_form", {{"betrieb_id", ""}}, &s);
  } catch (const Invalid& e) {
    return e.what();
  }
  return "";
}

}  // namespace kh::web
