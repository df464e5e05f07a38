// Credit notes ("Korrekturrechnung") to a finalised invoice: quantities
// taken back, price reductions per line and a free amount, and how the
// credit splits into a lower receivable and a refund.
#include <cmath>
#include <algorithm>
#include <exception>
#include <map>
#include <set>

#include "auth/service.h"
#include "betriebe/belege/beleg_bezuege.h"
#include "betriebe/belege/belege.h"
#include "betriebe/belege/zahlungen.h"
#include "betriebe/stamm/steuersaetze.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "money/money.h"
#include "schema/spalten.h"
#include "web/anfrage.h"
#include "web/auswahl.h"
#include "web/belege/beleg_gemeinsam.h"
#include "web/belege/storno.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/error.h"

namespace kh::web {

namespace {

double gutschriftCent(double x) { return std::round(x * 100.0) / 100.0; }

// What is still open on the invoice: |gross| - paid, at least 0, in cents.
double creditOpenAmount(const betriebe::Document& d) {
  const double offen = gutschriftCent(std::fabs(d.TotalGross) - d.PaidAmount);
  return offen > 0 ? offen : 0;
}


void gutschriftFormular(Server& s, httpd::Request& r, httpd::Response& w, const betriebe::Document& d,
                        const std::string& fehler) {
  tmpl::List zeilen;
  for (const auto& it : d.Items)
    zeilen.push_back(tmpl::Map{{"ID", it.ID},
                               {"Name", it.Name},
                               {"SKU", it.SKU.value_or("")},
                               {"UnitPriceGross", it.UnitPriceGross},
                               {"TaxRate", it.TaxRate},
                               {"Quantity", it.Quantity},
                               {"LineNet", it.LineNet},
                               {"LineGross", it.LineGross}});
  PageData p;
  p["Document"] = tmpl::Map{{"ID", d.ID},
                            {"DocumentNumber", d.DocumentNumber},
                            {"TotalGross", d.TotalGross},
                            {"PaidAmount", d.PaidAmount},
                            {"Currency", d.Currency},
                            {"Items", std::move(zeilen)}};
  // What the preview needs of the server's rule: VAT per rate group from the
  // group's net, the gross rule of a gross-priced invoice, and a free amount
  // without VAT under a scheme without it.
  bool ausBrutto = false;
  try {
    ausBrutto = betriebe::BelegSummenAusBrutto(betriebe::NeuesDocumentRepository(s.DB), d.ID);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Korrekturrechnung zu Beleg " + std::to_string(d.ID) + ", Summenregel: " + e.what());
  }
  static const std::set<std::string> ohneSteuer{"export", "intra_eu", "reverse_charge", "small_business",
                                                "margin_scheme"};
  p["AusBrutto"] = ausBrutto;
  p["FreiOhneSatz"] = ohneSteuer.count(d.TaxScheme) > 0;
  p["Today"] = belegHeute();
  p["OpenAmount"] = creditOpenAmount(d);
  // The free amount's rates as every new line has them: the standard first.
  tmpl::List saetze;
  try {
    for (const auto& t : steuersaetzeFuer(s, d.BetriebID, belegHeute()))
      saetze.push_back(tmpl::Map{{"Rate", t.Rate}, {"Code", t.Code}});
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Korrekturrechnung zu Beleg " + std::to_string(d.ID) + ", Steuersätze lesen: " + e.what());
  }
  p["TaxRates"] = std::move(saetze);
  if (!fehler.empty()) p["Error"] = fehler;
  render(s, w, r, "betriebe_credit_note_form", std::move(p));
}

}  // namespace

void handleCreditNoteNewForm(Server& s, httpd::Request& r, httpd::Response& w) {
  auto beleg = belegAusPfad(s, r, w, false);
  if (!beleg) return;
  gutschriftFormular(s, r, w, *beleg, "");
}

void handleCreditNoteCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  auto beleg = belegAusPfad(s, r, w, true);
  if (!beleg) return;
  const betriebe::Document& d = *beleg;
  const auth::User* u = userFromContext(r);
  double freiBetrag = 0, freiSatz = 0;
  std::map<int64_t, double> mengen;
  std::vector<betriebe::CreditDiscount> nachlaesse;
  // The numbers are read strictly: one that is no number refuses the form.
  try {
    // the amounts become the credit note's gross in cents: a decimal more
    // is refused, not rounded away
    freiBetrag = schema::FormBetrag(ersterWert(r.form, "manual_amount_gross"), "documents", "total_gross",
                                    "Betrag brutto");
    freiSatz = fmtde::formProzent(ersterWert(r.form, "manual_tax_rate"), "USt-Satz");
    const std::string prefix = "credit_item[";
    for (const auto& [key, werte] : r.form) {
      if (key.rfind(prefix, 0) != 0 || werte.empty() || werte.front().empty()) continue;
      std::string nr = key.substr(prefix.size());
      if (!nr.empty() && nr.back() == ']') nr.pop_back();
      size_t pos = 0;
      int64_t item = 0;
      try {
        item = std::stoll(nr, &pos, 10);
      } catch (const std::exception&) {
        // a field name without an item number belongs to no item of this form
        continue;
      }
      if (pos != nr.size()) continue;
      const std::string n = std::to_string(item);
      if (ersterWert(r.form, "credit_mode[" + n + "]") == "amount") {
        const double betrag =
            schema::FormBetrag(ersterWert(r.form, "credit_amount[" + n + "]"), "documents", "total_gross",
                               "Nachlass brutto");
        if (betrag > 0) nachlaesse.push_back({item, betrag, trim(ersterWert(r.form, "credit_reason[" + n + "]"))});
      } else {
        const double menge =
            schema::FormMenge(ersterWert(r.form, "credit_qty[" + n + "]"), "document_items", "quantity", "Menge");
        if (menge > 0) mengen[item] = menge;
      }
    }
  } catch (const Invalid& e) {
    return gutschriftFormular(s, r, w, d, e.what());
  }
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  int64_t gutschrift = 0;
  try {
    gutschrift = repo.CreateCreditNoteWithDiscounts(d.ID, d.BetriebID, mengen, nachlaesse,
                                                    ersterWert(r.form, "manual_label"), freiBetrag, freiSatz,
                                                    ersterWert(r.form, "document_date"), u ? u->ID : 0);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    gutschriftFormular(s, r, w, d, anzeigeText(e));
    return;
  }
  int64_t buchungen = 0;
  belegBuchungenMitPdf(s, r, gutschrift, "Gutschrift", buchungen);
  std::string text = "Gutschrift wurde angelegt und buchhalterisch verarbeitet.";
  try {
    // What the credit note's own transaction set off, as it stored it: the
    // invoice as loaded before may have been paid meanwhile.
    const betriebe::Document g = repo.Get(gutschrift);
    betriebe::CreditSettlement plan;
    plan.Offset = money::RoundN(g.PaidAmount, 2);
    plan.Refund = std::max(0.0, money::RoundN(std::abs(g.TotalGross) - g.PaidAmount, 2));
    if (plan.Refund < 0.005)
      text += " Der Betrag von " + fmtde::Money(plan.Offset) + " wurde mit der Rechnung verrechnet – es ist nichts zu "
              "erstatten.";
    else if (plan.Offset < 0.005)
      text += " Die Rechnung war bereits bezahlt: " + fmtde::Money(plan.Refund) + " sind an den Kunden zu erstatten.";
    else
      text += " " + fmtde::Money(plan.Offset) + " mindern die offene Forderung, " + fmtde::Money(plan.Refund) +
              " sind zu erstatten.";
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Gutschrift " + std::to_string(gutschrift) + " nicht lesbar: " + e.what());
  }
  flash::Set(w, r, "success", text);
  httpd::redirect(w, r, "/betriebe/invoices/" + std::to_string(gutschrift), 303);
}

}  // namespace kh::web
