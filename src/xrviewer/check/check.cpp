/*
 * Checks a parsed business document against invoice rules and appends each violation to that
 * document as a finding with severity, rule code and translated message. Run drives the checks in
 * a fixed order: required data, then totals and line amounts unless it is a delivery note, then
 * payment data and format version. A finding does not stop the later checks, so one document can
 * collect several. The amount checks skip values that are not set and allow a difference of 0.01.
 * ValidIBAN and looksLikeVATID need no document and can be called on their own.
 */
#include "xrviewer/check/check.h"

#include <re2/re2.h>

#include <string>

#include "common/strings.h"
#include "xrviewer/i18n/i18n.h"

namespace kh::xrviewer::check {
namespace {

using model::Dec;
using model::Document;
using model::Line;

// The largest difference still accepted between a computed and a stated amount. Like the other
// constants here it is a local static, built once on first use and so independent of
// initialisation order.
const Dec& toleranz() {
  static const Dec t = model::MustDec("0.01");
  return t;
}
const Dec& hundert() {
  static const Dec h = model::MustDec("100");
  return h;
}
const Dec& eins() {
  static const Dec e = model::MustDec("1");
  return e;
}

// Eight or eleven characters. The pattern knows capitals only, so callers pass the text through
// ohneLeerzeichen first.
const RE2& bicMuster() {
  static const RE2 r("^[A-Z]{6}[A-Z0-9]{2}([A-Z0-9]{3})?$");
  return r;
}
// The general form: a two-letter prefix and 2 to 13 further characters. German numbers are held to
// the stricter pattern below.
const RE2& ustMuster() {
  static const RE2 r("^[A-Z]{2}[0-9A-Z+*.]{2,13}$");
  return r;
}
const RE2& ustMusterDE() {
  static const RE2 r("^DE[0-9]{9}$");
  return r;
}

// Drops blanks and converts to capitals: "de 123 456 789" becomes "DE123456789". Only the space
// character is removed; a tab stays and makes the later pattern fail.
std::string ohneLeerzeichen(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out.push_back(c);
  return toUpper(out);
}

// An amount as the user reads it: two decimals in the catalogue's form;
// an unset amount is 0,00.
std::string money(const Dec& d) {
  if (!d.IsSet()) return i18n::UI().Num("0,00");
  // Rounding is for display only; the comparisons work on the unrounded values.
  return i18n::UI().Num(d.Round(2).FormatDE(2));
}

// Holds a reference, so the document must outlive the checker. Findings go into it in the order of
// the calls.
struct checker {
  Document& doc;

  template <class... A>
  void add(model::Severity sev, std::string_view rule, std::string_view format, const A&... args) {
    model::Finding f;
    f.Severity = sev;
    f.Rule = std::string(rule);
    f.Message = i18n::UI().T(format, args...);
    doc.Add(std::move(f));
  }

  // The label is translated on its own and then inserted into the translated sentence.
  void pflicht(std::string_view rule, std::string_view label) {
    add(model::SevError, rule, "Pflichtangabe fehlt: %s.", i18n::UI().S(label));
  }

  void required() {
    if (doc.Number.empty()) pflicht("BR-02", "Belegnummer");
    if (!doc.IssueDate.IsSet()) pflicht("BR-03", "Belegdatum");
    if (doc.Seller.Name.empty()) pflicht("BR-06", "Name des Verkäufers bzw. Lieferanten");
    if (doc.Buyer.Name.empty()) pflicht("BR-07", "Name des Käufers bzw. Empfängers");
    if (doc.Lines.empty()) pflicht("BR-16", "mindestens eine Position");

    if (doc.Kind == model::KindQuotation) {
      // Both dates must be set. An offer valid until its own issue date is not reported, since
      // only an earlier date counts.
      if (doc.ValidUntil.IsSet() && doc.IssueDate.IsSet() && doc.ValidUntil.Time() < doc.IssueDate.Time())
        add(model::SevWarning, "LSPT-QUOT",
            "Das Angebot ist laut Gültigkeitsdatum %s schon vor dem Angebotsdatum abgelaufen.",
            i18n::UI().Date(doc.ValidUntil.Local()));
    }
    if (doc.Kind == model::KindDeliveryNote) {
      for (Line* l : doc.AllLines())
        if (!l->Quantity.IsSet()) add(model::SevWarning, "LSPT-DESP", "Position %s hat keine gelieferte Menge.", l->ID);
    }
    if (doc.Kind == model::KindInvoice || doc.Kind == model::KindCreditNote) {
      if (doc.Currency.empty()) pflicht("BR-05", "Währung");
      if (doc.Seller.Address.Country.empty()) pflicht("BR-09", "Land des Verkäufers");
      if (doc.Buyer.Address.Country.empty()) pflicht("BR-11", "Land des Käufers");
      if (!doc.Totals.Payable.IsSet()) pflicht("BR-15", "fälliger Zahlbetrag");
      // EN 16931 identifies the seller by an identifier (BT-29), a legal
      // registration identifier (BT-30) or a VAT identifier (BT-31); a tax
      // number alone does not.
      if (doc.Seller.VATID.empty() && doc.Seller.IDs.empty() && doc.Seller.LegalID.empty())
        pflicht("BR-CO-26", "Kennung, Registernummer oder USt-IdNr. des Verkäufers");
      // The national rules apply to any version text containing "xrechnung", in addition to the
      // general ones above.
      if (doc.Version.find("xrechnung") != std::string::npos) {
        if (doc.BuyerReference.empty()) pflicht("BR-DE-15", "Käuferreferenz bzw. Leitweg-ID (BT-10)");
        if (!doc.Seller.Contact.IsSet()) pflicht("BR-DE-2", "Ansprechpartner des Verkäufers");
        if (doc.Payment.MeansCode.empty()) pflicht("BR-DE-1", "Zahlungsart");
        if (doc.Seller.ElectronicAddr.empty())
          add(model::SevWarning, "BT-34",
              "Die elektronische Adresse des Verkäufers (BT-34) fehlt; seit XRechnung 3.0 ist sie Pflicht.");
        if (doc.Buyer.ElectronicAddr.empty())
          add(model::SevWarning, "BT-49",
              "Die elektronische Adresse des Käufers (BT-49) fehlt; seit XRechnung 3.0 ist sie Pflicht.");
      }
    }
    for (Line* l : doc.AllLines()) {
      // Runs for every kind of document. A name or a description is enough.
      if (l->Name.empty() && l->Description.empty())
        add(model::SevError, "BR-25", "Position %s hat keine Bezeichnung.", l->ID);
      // A group line with sub-lines may leave out its quantity, as the quantities stand in the
      // lines below it.
      if (!l->Quantity.IsSet() && l->Sub.empty()) add(model::SevError, "BR-22", "Position %s hat keine Menge.", l->ID);
    }
  }

  // The computed amount comes first, the stated one second, matching the order of the two %s.
  // 100.00 against 100.01 passes, against 100.02 it is an error.
  void equal(const Dec& berechnet, const Dec& angegeben, std::string_view rule, std::string_view format) {
    if (berechnet.AbsDiffLE(angegeben, toleranz())) return;
    add(model::SevError, rule, format, money(berechnet), money(angegeben));
  }

  void arithmetic() {
    const model::Totals& t = doc.Totals;
    // The line total is the starting point of the sums below, so nothing is calculated without it.
    if (!t.LineTotal.IsSet()) return;
    Dec summe;
    for (const Line& l : doc.Lines) summe = summe.Add(l.NetAmount);
    // Group lines whose amounts stand in their detail lines (CII EXTENDED:
    // a group line of 0.00 above its details) add up over all lines; such a
    // document is not told that its lines do not add up.
    Dec alle;
    for (Line* l : doc.AllLines()) alle = alle.Add(l->NetAmount);
    // Skipped only when the top-level lines miss the total but all lines together meet it. A group
    // of 0.00 above details of 60.00 and 40.00 with a total of 100.00 stays silent; with a total
    // of 120.00 neither sum fits and the error is reported.
    if (summe.AbsDiffLE(t.LineTotal, toleranz()) || !alle.AbsDiffLE(t.LineTotal, toleranz()))
      equal(summe, t.LineTotal, "BR-CO-10", "Die Summe der Positionen ergibt %s, angegeben sind %s.");
    Dec nachlaesse, zuschlaege;
    // Record whether an amount was given at all, which a sum of zero could not tell.
    bool nachlassMitBetrag = false, zuschlagMitBetrag = false;
    for (const auto& a : doc.DocAllowances) {
      if (a.Charge) {
        zuschlaege = zuschlaege.Add(a.Amount);
        zuschlagMitBetrag = zuschlagMitBetrag || a.Amount.IsSet();
      } else {
        nachlaesse = nachlaesse.Add(a.Amount);
        nachlassMitBetrag = nachlassMitBetrag || a.Amount.IsSet();
      }
    }
    // Either side is enough to start the comparison: a stated total without allowances, or
    // allowances with amounts but no stated total.
    if (t.AllowanceTotal.IsSet() || nachlassMitBetrag)
      equal(nachlaesse, t.AllowanceTotal, "BR-CO-11", "Die Summe der Nachlässe ergibt %s, angegeben sind %s.");
    if (t.ChargeTotal.IsSet() || zuschlagMitBetrag)
      equal(zuschlaege, t.ChargeTotal, "BR-CO-12", "Die Summe der Zuschläge ergibt %s, angegeben sind %s.");
    if (t.TaxExclusive.IsSet())
      equal(t.LineTotal.Sub(t.AllowanceTotal).Add(t.ChargeTotal), t.TaxExclusive, "BR-CO-13",
            "Positionen minus Nachlässe plus Zuschläge ergeben %s, als Nettobetrag angegeben sind %s.");
    if (!doc.Taxes.empty() && t.TaxTotal.IsSet()) {
      Dec steuern;
      for (const auto& s : doc.Taxes) steuern = steuern.Add(s.Tax);
      equal(steuern, t.TaxTotal, "BR-CO-14",
            "Die Steuerbeträge je Steuersatz ergeben %s, als Steuer gesamt angegeben sind %s.");
    }
    for (const auto& s : doc.Taxes) {
      if (!s.Percent.IsSet() || !s.Taxable.IsSet() || !s.Tax.IsSet()) continue;
      // Rounded to cents before comparing: 49.99 at 19 % is 9.4981, so 9.50 is expected. A stated
      // 9.49 passes, 9.48 gives a warning.
      Dec erwartet = s.Taxable.Mul(s.Percent).DivRound(hundert(), 2);
      if (erwartet.AbsDiffLE(s.Tax, toleranz())) continue;
      add(model::SevWarning, "BR-S-09", "Steuer für %s %% auf %s müsste %s betragen, angegeben sind %s.",
          i18n::UI().Num(s.Percent.FormatDE(-1)), money(s.Taxable), money(erwartet), money(s.Tax));
    }
    if (t.TaxInclusive.IsSet() && t.TaxExclusive.IsSet())
      equal(t.TaxExclusive.Add(t.TaxTotal), t.TaxInclusive, "BR-CO-15",
            "Netto plus Steuer ergibt %s, als Bruttobetrag angegeben sind %s.");
    // The rounding amount carries its own sign: 119.03 gross less 50.00 prepaid and a rounding of
    // -0.03 leave 69.00.
    if (t.Payable.IsSet() && t.TaxInclusive.IsSet())
      equal(t.TaxInclusive.Sub(t.Prepaid).Add(t.Rounding), t.Payable, "BR-CO-16",
            "Brutto minus Vorauszahlungen ergibt %s, als Zahlbetrag angegeben sind %s.");
  }

  void lines() {
    for (Line* l : doc.AllLines()) {
      if (!l->Quantity.IsSet() || !l->Price.IsSet() || !l->NetAmount.IsSet()) continue;
      // The price may apply to several units: 500 pieces at 12.00 per 100 give 60.00. An unset or
      // zero base counts as 1, which also avoids dividing by zero.
      const Dec& basis = l->PriceBaseQty.IsSet() && l->PriceBaseQty.Sign() != 0 ? l->PriceBaseQty : eins();
      Dec wert = l->Quantity.Mul(l->Price).DivRound(basis, 2);
      // Applied in order to the running value, and an amount takes precedence over a percentage.
      // 100.00 less 10 % is 90.00, and a further 5 % takes 4.50 off that, leaving 85.50.
      for (const auto& a : l->Allowances) {
        Dec betrag;
        if (a.Amount.IsSet())
          betrag = a.Amount;
        else if (a.Percent.IsSet())
          betrag = wert.Mul(a.Percent).DivRound(hundert(), 2);
        else
          continue;
        wert = a.Charge ? wert.Add(betrag) : wert.Sub(betrag);
      }
      // Group lines are left out, because their net amount may come from the sub-lines and not
      // from quantity times price.
      if (!wert.AbsDiffLE(l->NetAmount, toleranz()) && l->Sub.empty())
        add(model::SevWarning, "BR-LINE", "Position %s: Menge × Preis ergibt %s, angegeben sind %s.", l->ID,
            money(wert), money(l->NetAmount));
    }
  }

  void payment() {
    const model::Payment& p = doc.Payment;
    // A warning, as the XRechnung rules have it (BR-DE-19 for a SEPA
    // transfer): the invoice stands, the payment waits for the right IBAN.
    if (!p.IBAN.empty() && !ValidIBAN(p.IBAN))
      add(model::SevWarning,
          doc.Version.find("xrechnung") != std::string::npos && trim(p.MeansCode) == "58" ? "BR-DE-19" : "LSPT-IBAN",
          "Die IBAN %s ist ungültig (Prüfziffer falsch). Bitte vor der Zahlung beim Lieferanten nachfragen.", p.IBAN);
    // Only a note: an unusual BIC is pointed out with less weight than a wrong IBAN.
    if (!p.BIC.empty() && !RE2::FullMatch(ohneLeerzeichen(p.BIC), bicMuster()))
      add(model::SevNote, "LSPT-BIC", "Die BIC %s hat ein ungewöhnliches Format.", p.BIC);
    if (!doc.Seller.VATID.empty() && !looksLikeVATID(doc.Seller.VATID))
      add(model::SevWarning, "LSPT-VAT", "Die USt-IdNr. des Verkäufers „%s“ hat kein gültiges Format.",
          doc.Seller.VATID);
  }

  void version() {
    const std::string& v = doc.Version;
    // The order matters: 3.0 ends the check, then 2.x is called outdated, and what still contains
    // "xrechnung_" is unknown. Other formats produce no finding.
    if (v.find("xrechnung_3.0") != std::string::npos) return;
    if (v.find("xrechnung_2.") != std::string::npos) {
      add(model::SevWarning, "LSPT-VER", "Der Beleg verwendet die veraltete XRechnung-Version 2.x; aktuell ist 3.0.");
    } else if (v.find("xrechnung_") != std::string::npos) {
      add(model::SevNote, "LSPT-VER",
          "Unbekannte XRechnung-Version „%s“; die Darstellung erfolgt nach Version 3.0.", v);
    }
  }
};

}  // namespace

void Run(Document& doc) {
  checker c{doc};
  c.required();
  // A delivery note is not checked for amounts, but its required data, payment data and version
  // still are.
  if (doc.Kind != model::KindDeliveryNote) {
    c.arithmetic();
    c.lines();
  }
  c.payment();
  c.version();
}

// The check of ISO 13616: with the first four characters moved to the end and letters read as
// numbers, the remainder by 97 must be 1.
bool ValidIBAN(std::string_view iban) {
  std::string s = ohneLeerzeichen(iban);
  // Measured without blanks. The lower limit also keeps substr(4) below within the string.
  if (s.size() < 15 || s.size() > 34) return false;
  std::string umgestellt = s.substr(4) + s.substr(0, 4);
  // The remainder of the long decimal number is built digit by digit, which
  // gives the remainder of the whole number without holding it.
  unsigned rest = 0;
  for (char c : umgestellt) {
    if (c >= '0' && c <= '9') {
      rest = (rest * 10 + unsigned(c - '0')) % 97;
    } else if (c >= 'A' && c <= 'Z') {
      // Letters count as two digits, A as 10 to Z as 35, hence the factor 100: a remainder of 5
      // followed by D (13) gives 513, and 513 % 97 is 28. The remainder stays below 97, so the
      // product cannot overflow.
      rest = (rest * 100 + unsigned(c - 'A' + 10)) % 97;
    } else {
      return false;
    }
  }
  return rest == 1;
}

// Tests the form only, not a check digit. DE12345678 fails with its eight digits although the
// general pattern would accept it, so the DE branch must come first.
bool looksLikeVATID(std::string_view id) {
  std::string s = ohneLeerzeichen(id);
  if (startsWith(s, "DE")) return RE2::FullMatch(s, ustMusterDE());
  return RE2::FullMatch(s, ustMuster());
}

}  // namespace kh::xrviewer::check
