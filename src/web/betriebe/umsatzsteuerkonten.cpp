// One VAT-rate account assignment of the current business, outside the
// business form.
#include "betriebe/stamm/konten.h"
#include "betriebe/stamm/kontenwahl.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "web/render.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/betriebe/einstellungen.h"
#include "web/server.h"
#include "common/error.h"

namespace kh::web {

void handleVatAccountSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  betriebe::Betrieb b;
  try {
    b = currentBetrieb(s, r);
  } catch (const KeinAktuellerBetrieb&) {
    return httpd::httpError(w, "Bitte zuerst einen Betrieb anlegen und aktivieren.", 400);
  }
  const auto& f = r.postForm;
  double rate = 0;
  // the four accounts by their columns' rules: "abc" is refused, not taken
  // for none (which would remove the assignment), and each must be one of
  // the business's chart
  std::map<std::string, std::string> werte;
  try {
    rate = fmtde::formProzent(ersterWert(f, "vat_rate"), "Satz (%)");
    werte = regelnPruefen(r, "betrieb_vat_accounts", "", {{"vat_rate", ""}}, &s, b.ID);
  } catch (const Invalid& e) {
    return weiterMitMeldung(w, r, "/betriebe/" + std::to_string(b.ID) + "/edit#tab-buch", "vat_error", e.what());
  }
  auto konto = [&](const char* feld) { return int64_t(gepruefteZahl(werte, feld)); };
  int64_t revenue = konto("revenue_account_id");
  int64_t output = konto("output_account_id");
  int64_t input = konto("input_account_id");
  int64_t eu = 0;
  if (f.count("eu_input_account_id")) {
    eu = konto("eu_input_account_id");
  } else {
    eu = betriebe::EUVorsteuerkontoDesSatzes(s.DB, b.ID, rate).value_or(0);
  }
  const std::string ziel = "/betriebe/" + std::to_string(b.ID) + "/edit";
  try {
    betriebe::VatAccountRepository(s.DB).Save(b.ID, rate, revenue, output, input, eu);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return weiterMitMeldung(w, r, ziel + "#tab-buch", "vat_error", anzeigeText(e));
  }
  httpd::redirect(w, r, ziel + "#tab-buch", 303);
}

}  // namespace kh::web
