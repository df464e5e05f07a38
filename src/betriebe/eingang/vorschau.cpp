// The VAT fields of the edit form and the booking preview: what booking
// would post now, by the same rules as the posting itself.
#include <cmath>
#include <cstdio>

#include "betriebe/eingang/eingang.h"
#include "betriebe/eingang/eingang_intern.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/kontenfindung.h"
#include "money/money.h"

namespace kh::betriebe::eingang {

using money::RoundN;

namespace {

bool nahe(double a, double b) { return std::fabs(a - b) < 0.001; }

std::string kontoLabel(db::Session& s, int64_t id) {
  if (id < 1) return "?";
  auto r = s.queryOpt("SELECT `account_number`, `name` FROM `chart_of_accounts` WHERE `id` = ?", {id});
  if (!r) return "?";
  return trim(r->get<std::string>(0) + " " + r->get<std::string>(1));
}

std::string satzPunkt(double rate) {
  std::string t = satzKomma(rate);
  for (char& c : t)
    if (c == ',') c = '.';
  return t;
}

}  // namespace

std::string satzKomma(double rate) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", rate);
  std::string t = buf;
  while (!t.empty() && t.back() == '0') t.pop_back();
  if (!t.empty() && t.back() == '.') t.pop_back();
  for (char& c : t)
    if (c == '.') c = ',';
  return t;
}

bool IncomingSteuerFelder::HatWeitere() const {
  return std::fabs(WeitereSteuer) >= 0.005 || SatzUnbekannt || !Weitere.empty();
}

IncomingSteuerFelder IncomingInvoiceRepository::SteuerFelder(const IncomingInvoice* inv,
                                                             const std::vector<IncomingInvoiceTax>* gelesen) const {
  IncomingSteuerFelder f;
  if (!inv) return f;
  std::vector<IncomingInvoiceTax> zeilen;
  if (gelesen) {
    zeilen = *gelesen;
  } else {
    try {
      zeilen = Taxes(inv->ID);
    } catch (const std::exception& e) {
      // The fields then come from the totals, as for an invoice without rows.
      log::line(log::kWarnung, "Steuerzeilen von Eingangsrechnung " + std::to_string(inv->ID) + ": " + e.what());
      zeilen.clear();
    }
  }
  if (!zeilen.empty()) {
    for (const auto& z : zeilen) {
      if (nahe(z.TaxRate, 19)) {
        f.Steuer19 += z.TaxAmount;
      } else if (nahe(z.TaxRate, 7)) {
        f.Steuer7 += z.TaxAmount;
      } else if (std::fabs(z.TaxAmount) < 0.005) {
        f.SteuerfreiNetto += z.NetAmount;
      } else if (f.WeitererSatz == 0 && f.WeitereSteuer == 0) {
        f.WeitererSatz = z.TaxRate;
        f.WeitereSteuer = z.TaxAmount;
      } else {
        f.Weitere.push_back(z);
      }
    }
    f.Steuer19 = RoundN(f.Steuer19, 2);
    f.Steuer7 = RoundN(f.Steuer7, 2);
    f.WeitereSteuer = RoundN(f.WeitereSteuer, 2);
    f.SteuerfreiNetto = RoundN(f.SteuerfreiNetto, 2);
    return f;
  }
  if (std::fabs(inv->TotalTax) < 0.005) return f;
  auto satz = SteuersatzAusBetraegen({}, inv->TotalNet, inv->TotalTax);
  if (!satz) {
    f.WeitereSteuer = inv->TotalTax;
    f.SatzUnbekannt = true;
  } else if (nahe(*satz, 19)) {
    f.Steuer19 = inv->TotalTax;
  } else if (nahe(*satz, 7)) {
    f.Steuer7 = inv->TotalTax;
  } else {
    f.WeitererSatz = *satz;
    f.WeitereSteuer = inv->TotalTax;
  }
  return f;
}

bool IncomingInvoiceRepository::HasPayableAccount(int64_t id) const {
  const IncomingInvoice inv = Get(id);
  auto tx = DB.beginRead();
  return resolvePayableAccountOnTx(tx, inv).has_value();
}

IncomingBuchungsvorschau IncomingInvoiceRepository::Buchungsvorschau(const IncomingInvoice* inv,
                                                                     const std::vector<IncomingInvoiceTax>* zeilen) const {
  IncomingBuchungsvorschau v;
  if (!inv) return v;
  try {
    // The rules read through a session: one snapshot, never the writer.
    auto tx = DB.beginRead();
    const auto betrieb = tx.queryOpt("SELECT `main_db_payable_account_id` FROM `betriebe` WHERE `id` = ?", {inv->BetriebID});
    if (!betrieb) {
      v.Meldung = "Betrieb nicht gefunden.";
      return v;
    }
    auto netE = InEuro(*inv, inv->TotalNet), grossE = InEuro(*inv, inv->TotalGross);
    if (!netE || !grossE) {
      v.Meldung = "Für die Vorschau fehlt der Umrechnungskurs.";
      return v;
    }
    int64_t gegen = 0;
    bool teilbar = false;
    if (!trim(inv->PaymentDate).empty()) {
      gegen = inv->PaymentAccountID.value_or(0);
      if (gegen < 1) v.Meldung = "Zum Zahlungsdatum fehlt das Zahlungskonto.";
    } else if (auto b = betrieb->opt<int64_t>(0); b && *b > 0) {
      gegen = resolvePayableAccountOnTx(tx, *inv).value_or(*b);
      teilbar = true;
    } else {
      gegen = liquiditaetskonto(tx, inv->BetriebID);
    }
    const int64_t aufwand = inv->ExpenseAccountID.value_or(0);
    if (aufwand < 1) v.Meldung = trim(v.Meldung + " Bitte ein Aufwandskonto wählen.");
    const auto vst = zeilen ? vorsteuerAus(*inv, *zeilen, *netE, *grossE) : vorsteuerZeilen(tx, *inv, *netE, *grossE);
    const std::string haben = kontoLabel(tx, gegen);
    auto [gruppen, geteilt] = teilbar ? expenseGroups(tx, *inv) : std::pair<std::vector<ExpenseGroup>, bool>{};
    if (teilbar && geteilt) {
      for (const auto& g : gruppen) v.Zeilen.push_back({kontoLabel(tx, g.AccountID), haben, g.Net, "Aufwand netto"});
    } else if (!vst.empty()) {
      v.Zeilen.push_back({kontoLabel(tx, aufwand), haben, RoundN(*netE, 2), "Aufwand netto"});
    } else {
      v.Zeilen.push_back({kontoLabel(tx, aufwand), haben, RoundN(*grossE, 2), "Aufwand"});
    }
    bool defGesetzt = false;
    const int64_t defVst = inputVatDefault(tx, inv->BetriebID, defGesetzt);
    for (const auto& t : vst) {
      auto [konto, ok] = finance::resolveVatAccountID(tx, inv->BetriebID, "input", defVst, defGesetzt, t.rate);
      v.Zeilen.push_back({kontoLabel(tx, ok ? konto : 0), haben, t.tax, "Vorsteuer " + satzKomma(t.rate) + " %"});
      if (!ok || konto < 1)
        v.Meldung = trim(v.Meldung + " Für " + satzPunkt(t.rate) + " % Vorsteuer ist kein Vorsteuerkonto konfiguriert.");
    }
    tx.rollback();
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Buchungsvorschau " + std::to_string(inv->ID) + ": " + e.what());
    v.Zeilen.clear();
    v.Meldung = "Die Buchungsvorschau konnte nicht berechnet werden.";
  }
  return v;
}

}  // namespace kh::betriebe::eingang
