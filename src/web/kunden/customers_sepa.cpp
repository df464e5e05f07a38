/*
 * Takes the fields that the customer form posts beside the customer record and stores them once
 * the customer has its id. The mandate goes first, through checks of completeness, business, IBAN,
 * date and column lengths, before it reaches the repository. The two switches follow, each guarded
 * by a marker field and its own try block. Failures are logged and returned as texts for the user;
 * the customer itself stays stored whatever happens here.
 */
#include "web/kunden/customers_sepa.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "betriebe/stamm/kennungen.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/sepa/sepa_mandates.h"
#include "schema/spalten.h"
#include "common/log.h"
#include "common/strings.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"

namespace kh::web {

namespace {

// Tests the shape of four, two and two digits joined by dashes, not whether the day exists in the
// calendar.
bool kundenMandatDatum(const std::string& d) {
  // The length comes first because the index accesses after it rely on ten characters.
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (d[i] < '0' || d[i] > '9') return false;
  return true;
}

}  // namespace

std::string saveSepaFromCustomerForm(Server& s, int64_t customerID, httpd::Request& r) {
  if (ersterWert(r.form, "sepa_enabled").empty()) return "";
  std::string iban;
  // Blanks go and letters become capitals, so "de89 3704" turns into "DE893704" before the check
  // digits are tested. The casts are needed because isspace and toupper are undefined for negative
  // char values, as bytes of umlauts can be.
  for (char c : ersterWert(r.form, "sepa_iban"))
    if (!std::isspace(static_cast<unsigned char>(c))) iban += char(std::toupper(static_cast<unsigned char>(c)));
  std::string inhaber = trim(ersterWert(r.form, "sepa_account_holder"));
  std::string datum = trim(ersterWert(r.form, "sepa_sign_date"));
  std::string referenz = trim(ersterWert(r.form, "sepa_mandate_reference"));
  std::string bic = trim(ersterWert(r.form, "sepa_bic"));
  // An incomplete mandate is skipped without a warning, unlike a complete one that is refused.
  if (iban.empty() || inhaber.empty() || datum.empty()) return "";
  const std::string warnung = "SEPA-Mandat wurde nicht gespeichert: ";
  int64_t betrieb = formGanzzahl(ersterWert(r.form, "sepa_betrieb_id"));
  auto erlaubt = allowedBetriebIDsForRequest(s, r);
  // Three refusals: a negative id, 0 for a user limited to certain businesses, and a positive id
  // outside the user's own.
  if (betrieb < 0 || (betrieb == 0 && erlaubt.Restricted) || (betrieb > 0 && !erlaubt.erlaubt(betrieb)))
    return warnung + "Der gewählte Betrieb ist nicht freigegeben.";
  if (!betriebe::IsValidIBAN(iban)) return warnung + "die IBAN ist ungültig (Prüfziffer stimmt nicht).";
  if (!kundenMandatDatum(datum)) return warnung + "das Unterschriftsdatum ist ungültig.";
  // Counted in characters as the columns count them: a holder's name with
  // umlauts fits as long as it has no more characters than the column.
  for (const auto& [text, spalte, label] : {std::tuple{&referenz, "mandate_reference", "Mandatsreferenz"},
                                           std::tuple{&inhaber, "account_holder", "Kontoinhaber"},
                                           std::tuple{&bic, "bic", "BIC"}})
    if (std::string m = schema::ZuLang("customer_sepa_mandates", spalte, *text); !m.empty())
      return warnung + label + ": " + m + ".";
  try {
    // Throws for instance when the reference is taken; the user then gets a general text and the
    // log the exact one.
    betriebe::SepaMandateRepository(s.DB).SaveCustomerPageMandate(customerID, betrieb, referenz, iban, bic, inhaber,
                                                                   datum);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("SEPA-Mandat aus Kundenformular: ") + e.what());
    return warnung + "Speichern fehlgeschlagen (z. B. Mandatsreferenz bereits vergeben).";
  }
  return "";
}

std::vector<std::string> kundenNebenschritte(Server& s, int64_t customerID, httpd::Request& r, bool epcQrAus) {
  std::vector<std::string> warnungen;
  if (auto w = saveSepaFromCustomerForm(s, customerID, r); !w.empty()) warnungen.push_back(w);
  // A browser does not send an unticked box, so the marker tells "switched off" from "not on this
  // form". Without it the stored switch is left alone.
  if (!ersterWert(r.form, "epc_qr_marker").empty()) {
    try {
      s.Customers->SetzeEpcQrDeaktiviert(customerID, epcQrAus);
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Kunde " + std::to_string(customerID) + ": EPC-QR-Vorgabe: " + e.what());
      warnungen.push_back("Die EPC-QR-Vorgabe konnte nicht gespeichert werden.");
    }
  }
  if (!ersterWert(r.form, "nl_marker").empty()) {
    try {
      // Here the mere presence of a value means the objection is set; with the marker but no value
      // it is withdrawn.
      s.Customers->SetzeNewsletterWiderspruch(customerID, !ersterWert(r.form, "newsletter_optout").empty());
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Kunde " + std::to_string(customerID) + ": Newsletter-Widerspruch: " + e.what());
      warnungen.push_back("Der Newsletter-Widerspruch konnte nicht gespeichert werden.");
    }
  }
  return warnungen;
}

}  // namespace kh::web
