/*
 * Works out what the document page shows beside a document, from a document the caller has already
 * loaded. The functions that take the Server test the lock, type or bookings of the document
 * first, so a case that cannot have rows costs no query. They catch read errors, log them and hand
 * back an empty or partly filled result, so one failed read does not stop the page. The others
 * compute from their arguments alone. The functions share no state and can be called in any order.
 */
#include "web/belege/belegpanels.h"

#include <algorithm>
#include <exception>

#include "betriebe/belege/beleg_anlage.h"
#include "betriebe/belege/beleg_bezuege.h"
#include "betriebe/belege/belege.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/kunden/kunden_belege.h"
#include "betriebe/stamm/umsatzsteuer_eu.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/accounts.h"
#include "projects/projects.h"
#include "web/auswahl.h"
#include "web/server.h"

namespace kh::web {

namespace {

// Joins the non-empty parts with sep.
std::string panelVerbinden(const std::vector<std::string>& teile, const std::string& sep) {
  std::string out;
  for (const auto& t : teile) {
    if (t.empty()) continue;
    // The separator depends on what is already in out, not on the loop position, so a skipped
    // first part leaves no leading separator: "", "A", "B" gives A, sep, B.
    if (!out.empty()) out += sep;
    out += t;
  }
  return out;
}

// The display name of a customer row: company, else first and last name.
std::string panelKundenName(const std::string& firma, const std::string& vor, const std::string& nach) {
  std::string f = trim(firma);
  if (!f.empty()) return f;
  // The outer trim removes the joining space when one of the two names is missing; with both
  // missing the result is empty.
  return trim(trim(vor) + " " + trim(nach));
}

}  // namespace

invoiceSubscriptionGroups groupBillableSubscriptions(const std::vector<BillableItem>& items) {
  invoiceSubscriptionGroups out;
  std::map<int64_t, size_t> index;
  for (const auto& it : items) {
    // The map holds a position in Groups, and try_emplace keeps the existing one for a known
    // subscription. Items of subscriptions 7, 9, 7 get positions 0, 1, 0; with nets 10, 20, 5 the
    // groups total 15 and 20, NetTotal is 35 and Count is 3.
    auto [pos, neu] = index.try_emplace(it.SubscriptionID, out.Groups.size());
    if (neu) {
      invoiceSubscriptionGroup g;
      g.SubscriptionID = it.SubscriptionID;
      g.ProductName = it.ProductName;
      g.Quantity = it.Quantity;
      out.Groups.push_back(std::move(g));
    }
    // Looked up by position after the push_back, because growing the vector can move the groups
    // and would invalidate an earlier reference.
    auto& g = out.Groups[pos->second];
    g.Net += it.Net;
    g.Periods.push_back({it.PeriodStart, it.PeriodEnd, it.Net});
    out.NetTotal += it.Net;
    ++out.Count;
  }
  return out;
}

std::vector<belegBuchungsZeile> documentBookingHistory(Server& s, const betriebe::Document& d) {
  // Postings come from the finalisation and what follows it (payments, a
  // reversal, a write-off): a draft that records none of them has none,
  // and the ledger is not asked.
  const bool eigene = d.MainDBBookingIDs && !trim(*d.MainDBBookingIDs).empty();
  // One sign is enough to ask the ledger: the lock, a payment, a booking id text that is not
  // blank, or a cancelling document with an id above 0.
  if (!d.IsLocked && !d.HatZahlungen && !eigene && !(d.CancelledByDocumentID && *d.CancelledByDocumentID > 0))
    return {};
  try {
    return betriebe::BuchungenDesBelegs(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), d.ID,
                                        d.CancelledByDocumentID, d.HatZahlungen,
                                        d.DocumentType == "invoice" && d.InvoiceKind == "down_payment");
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Buchungshistorie für Beleg " + std::to_string(d.ID) + ": " + e.what());
    return {};
  }
}

std::vector<invoiceProjectOption> invoiceAssignableProjectOptions(Server& s, const betriebe::Document& d) {
  std::vector<invoiceProjectOption> out;
  if (d.IsLocked) return out;
  try {
    for (const auto& row : projects::ZuordenbareProjekte(s.DB, d.BetriebID, d.CustomerID)) {
      invoiceProjectOption o;
      o.ID = row.ID;
      o.Number = row.Nummer;
      o.Name = row.Name;
      o.Status = row.Status;
      o.CustomerID = row.CustomerID;
      o.CustomerName = o.CustomerID > 0 ? panelKundenName(row.Firma, row.Vorname, row.Nachname) : "";
      const std::string projektOrt = trim(trim(row.ProjektPLZ) + " " + trim(row.ProjektOrt));
      std::string kundenOrt;
      // The customer's place only stands in when the project has none, so at most one of the two
      // is filled and the search text never holds both.
      if (projektOrt.empty() && o.CustomerID > 0) kundenOrt = trim(trim(row.KundenPLZ) + " " + trim(row.KundenOrt));

      o.Label = panelVerbinden({trim(o.Number), trim(o.Name)}, " – ");
      // The status is shown only when it differs from active. Number P-12, name Dach, status
      // paused, customer Muster and place 10115 Berlin give "P-12 – Dach (paused) · Muster · 10115
      // Berlin".
      if (!o.Status.empty() && o.Status != "active") o.Label += " (" + o.Status + ")";
      const std::string extras = panelVerbinden({o.CustomerName, projektOrt.empty() ? kundenOrt : projektOrt}, " · ");
      if (!extras.empty()) o.Label += " · " + extras;
      o.Search = trim(panelVerbinden({o.Number, o.Name, o.CustomerName, projektOrt, kundenOrt}, " "));
      out.push_back(std::move(o));
    }
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Projekte für den Beleg laden: ") + ex.what());
    // Drops the rows collected so far, so the picker never offers a partial list.
    return {};
  }
  std::sort(out.begin(), out.end(), [](const invoiceProjectOption& a, const invoiceProjectOption& b) {
    const bool aa = a.Status == "active", ba = b.Status == "active";
    // Ids 3 (active), 9 (paused) and 5 (active) sort to 5, 3, 9.
    if (aa != ba) return aa;
    return a.ID > b.ID;
  });
  return out;
}

deliveryReturnDaten deliveryReturnView(Server& s, const betriebe::Document& d) {
  deliveryReturnDaten out;
  if (!d.IsLocked || d.DocumentType != "delivery_note") return out;
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  try {
    out.States = repo.ReturnStates(d.ID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Rücknahmestand für Lieferschein " + std::to_string(d.ID) + ": " + e.what());
    // Without the return states the whole panel stays empty; the two later reads fail separately
    // and blank only their own part.
    return {};
  }
  try {
    out.History = repo.ReturnHistoryFor(d.ID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Rücknahmeverlauf für Lieferschein " + std::to_string(d.ID) + ": " + e.what());
    out.History.clear();
  }
  try {
    if (auto rechnung = betriebe::ErsteRechnungZumLieferschein(repo, d.ID)) out.InvoiceID = rechnung->ID;
  } catch (const std::exception& ex) {
    log::line(log::kFehler, "Rechnung zum Lieferschein " + std::to_string(d.ID) + " suchen: " + ex.what());
    out.InvoiceID = 0;
  }
  return out;
}

std::optional<betriebe::MarginSummary> marginSummaryFor(const betriebe::Document& d) {
  if (d.TaxScheme != "margin_scheme") return std::nullopt;
  return betriebe::MarginSummaryVon(d);
}

std::vector<belegKonto> accountsOfType(Server& s, const betriebe::Document& d, const std::string& typ) {
  std::vector<belegKonto> out;
  if (d.DocumentType != "self_billing") return out;
  try {
    // the accounts the document's business may book on
    const auto fremd = fremdeSachkontenFuer(s, d.BetriebID);
    for (const auto& k : finance::AccountRepository(s.DB).ActiveOfType(typ))
      if (!fremd.count(k.ID)) out.push_back({k.ID, k.AccountNumber, k.Name});
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Konten (" + typ + ") laden: " + e.what());
    // The exclusion set is read inside the same try, so if it fails the list is empty rather than
    // unfiltered.
    out.clear();
  }
  return out;
}

bool epcQrVorgabe(const std::vector<betriebe::PaymentMethod>& methoden, const std::string& key) {
  const std::string k = trim(key);
  // A given key decides alone: its method's flag counts even when that method is inactive, and an
  // unknown key means no code. Without a key the first active method in list order decides, and
  // with no active method the answer is true.
  if (!k.empty()) {
    for (const auto& m : methoden)
      if (m.MethodKey == k) return m.EpcQrEnabled;
    return false;
  }
  for (const auto& m : methoden)
    if (m.IsActive) return m.EpcQrEnabled;
  return true;
}

std::pair<bool, std::string> reverseChargeHinweis(const betriebe::Document& d, const betriebe::Betrieb* b,
                                                  const betriebe::Customer* kunde) {
  if (d.IsLocked || d.CustomerID <= 0 || d.DocumentType == "self_billing" || d.DocumentType == "delivery_note")
    return {false, ""};
  // A business that could not be read was named in the log by the page.
  const std::string stamm =
      b ? betriebe::SteuerschemaFuerNeuen(b->TaxScheme, kunde != nullptr, kunde ? kunde->TaxTreatment.value_or("") : "",
                                          kunde && kunde->ReverseCharge13b)
        : std::string();
  // An empty scheme counts as standard. If the business is null, stamm stays empty and matches no
  // scheme below.
  const std::string eigen = d.TaxScheme.empty() ? "standard" : d.TaxScheme;
  static const std::vector<std::string> besondere = {"export", "intra_eu", "margin_scheme", "reverse_charge",
                                                     "small_business"};
  // A document with a special scheme ends here without a text; the flag alone tells whether it
  // agrees with the master data. Below this line the document's own scheme is none of these.
  if (std::find(besondere.begin(), besondere.end(), eigen) != besondere.end()) return {eigen == stamm, ""};
  if (stamm == "reverse_charge" || stamm == "intra_eu" || stamm == "export") {
    // The scheme's key remains as the name if the options do not list it.
    std::string name = stamm;
    for (const auto& o : betriebe::SteuerregimeOptionen())
      if (o.Wert == stamm) name = o.Name;
    return {false, "Im Kundenstamm ist „" + name +
                       "“ hinterlegt – dieser Beleg wird dennoch mit Umsatzsteuer berechnet."};
  }
  // the customer's VAT id and the country of the first address
  const std::string ustid = kunde ? kunde->VatID.value_or("") : "";
  const std::string land = kunde ? kunde->AddrCountry.value_or("") : "";
  // The VAT id is tested before the address, so a customer with both signs gets only this text.
  if (auto [code, ok] = betriebe::ForeignEUVATCountry(ustid); ok)
    return {false, "Der Kunde hat eine USt-IdNr. aus " + code +
                       ": Für Lieferungen und Leistungen an Unternehmer dort ist meist „EU-Unternehmer“ richtig "
                       "(steuerfreie innergemeinschaftliche Lieferung bzw. Reverse Charge)."};
  const std::string l = toUpper(trim(land));
  // Only a two-character value is judged as a country code: " ch " becomes CH and is tested, while
  // a written-out country name gives no notice.
  if (l.size() == 2 && !betriebe::IsEUCountry(l))
    return {false, "Die Anschrift des Kunden liegt außerhalb der EU (" + l +
                       "): ggf. „Drittland“ wählen (Ausfuhrlieferung bzw. nicht steuerbare Leistung)."};
  return {false, ""};
}

}  // namespace kh::web
