// One payment method of the current business saved or deleted outside the
// business form.
#include <optional>

#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/payment_methods.h"
#include "httpd/helpers.h"
#include "web/render.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/betriebe/einstellungen.h"
#include "web/server.h"
#include "common/error.h"

namespace kh::web {

namespace {

// The current business, or the 400 answer when there is none.
std::optional<int64_t> zahlungsartBetrieb(Server& s, httpd::Request& r, httpd::Response& w) {
  try {
    return currentBetrieb(s, r).ID;
  } catch (const KeinAktuellerBetrieb&) {
    httpd::httpError(w, "Bitte zuerst einen Betrieb anlegen und aktivieren.", 400);
    return std::nullopt;
  }
}

std::string buchungsTab(int64_t betrieb) { return "/betriebe/" + std::to_string(betrieb) + "/edit"; }

}  // namespace

void handlePaymentMethodSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  auto b = zahlungsartBetrieb(s, r, w);
  if (!b) return;
  const auto& f = r.postForm;
  betriebe::PaymentMethodInput in;
  in.MethodKey = ersterWert(f, "method_key");
  in.Label = ersterWert(f, "label");
  // the account and the order by their columns' rules: "abc" is refused,
  // not no account, and an account must be one of the business's chart
  std::map<std::string, std::string> werte;
  try {
    werte = regelnPruefen(r, "betrieb_payment_methods", "", {}, &s, *b);
  } catch (const Invalid& e) {
    return weiterMitMeldung(w, r, buchungsTab(*b) + "#tab-buch", "pm_error", e.what());
  }
  in.MainDBChartAccountID = int64_t(gepruefteZahl(werte, "main_db_chart_account_id"));
  in.SortOrder = int64_t(gepruefteZahl(werte, "sort_order"));
  in.IsActive = !ersterWert(f, "is_active").empty();
  in.EpcQrEnabled = !ersterWert(f, "epc_qr_enabled").empty();
  in.PaymentNote = ersterWert(f, "payment_note");
  static const std::map<std::string, std::string> namen = {
      {"method_key", "Schlüssel"}, {"label", "Bezeichnung"}, {"payment_note", "Hinweis"}};
  if (const auto m = laengenMeldung(zuLangeFelder(f, "betrieb_payment_methods"), namen);
      !m.empty())
    return weiterMitMeldung(w, r, buchungsTab(*b) + "#tab-buch", "pm_error", m);
  // The form carries no symbol: the method is stored without icon and colour.
  try {
    betriebe::PaymentMethodRepository(s.DB).Save(*b, in);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return weiterMitMeldung(w, r, buchungsTab(*b) + "#tab-buch", "pm_error", anzeigeText(e));
  }
  protokollieren(s, r, "save", "payment_method", in.MethodKey);
  httpd::redirect(w, r, buchungsTab(*b) + "#tab-buch", 303);
}

void handlePaymentMethodDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  auto b = zahlungsartBetrieb(s, r, w);
  if (!b) return;
  std::string key = ersterWert(r.postForm, "method_key");
  try {
    betriebe::PaymentMethodRepository(s.DB).Delete(*b, key);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return weiterMitMeldung(w, r, buchungsTab(*b) + "#tab-buch", "pm_error", anzeigeText(e));
  }
  protokollieren(s, r, "delete", "payment_method", key);
  httpd::redirect(w, r, buchungsTab(*b) + "#tab-buch", 303);
}

}  // namespace kh::web
