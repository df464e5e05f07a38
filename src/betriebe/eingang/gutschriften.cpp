// Supplier credit notes: the credit notes of an invoice and the invoices a
// credit note may refer to.
#include <cmath>
#include <re2/re2.h>
#include <set>

#include "betriebe/eingang/eingang.h"
#include "betriebe/eingang/eingang_intern.h"
#include "common/log.h"
#include "common/strings.h"

namespace kh::betriebe::eingang {

std::string CancelTargetSuggestion::Label() const {
  return trim(InvoiceNumber).empty() ? "#" + std::to_string(ID) : InvoiceNumber;
}

std::vector<IncomingCreditNoteRef> IncomingInvoiceRepository::CreditNotesFor(int64_t id) const {
  std::vector<IncomingCreditNoteRef> out;
  if (id <= 0) return out;
  for (const auto& r : DB.query("SELECT `id`, COALESCE(`invoice_number`,''), `invoice_date`, `total_gross`, "
                                "COALESCE(`currency`,''), `status`, COALESCE(`credit_note_settled`,0) FROM "
                                "`incoming_invoices` WHERE `cancels_invoice_id` = ? ORDER BY `invoice_date`, `id`",
                                {id})) {
    IncomingCreditNoteRef c;
    c.ID = r.get<int64_t>(0);
    c.InvoiceNumber = r.get<std::string>(1);
    c.InvoiceDate = datumText(r.at(2));
    c.TotalGross = r.get<double>(3);
    c.Currency = r.get<std::string>(4);
    c.Status = r.get<std::string>(5);
    c.Settled = r.get<int64_t>(6) != 0;
    out.push_back(std::move(c));
  }
  return out;
}

namespace {

// The numbers a credit note names: a letter or digit and at least two more
// letters, digits or "-/_.", in order, each once, at most 12.
std::vector<std::string> gutschriftTokens(const std::string& text) {
  static const RE2 muster("([A-Za-z0-9][A-Za-z0-9\\-/_.]{2,})");
  std::vector<std::string> out;
  std::set<std::string> gesehen;
  re2::StringPiece rest(text);
  std::string t;
  while (out.size() < 12 && RE2::FindAndConsume(&rest, muster, &t))
    if (gesehen.insert(t).second) out.push_back(t);
  return out;
}

// A LIKE pattern that finds the text anywhere, its wildcards taken literally
// (escape character "!").
std::string enthaeltMuster(const std::string& t) {
  std::string m = "%";
  for (char c : t) {
    if (c == '%' || c == '_' || c == '!') m += '!';
    m += c;
  }
  return m + "%";
}

}  // namespace

std::vector<CancelTargetSuggestion> IncomingInvoiceRepository::SuggestCancelTargets(const IncomingInvoice* g,
                                                                                    int limit) const {
  std::vector<CancelTargetSuggestion> out;
  if (!g || g->BetriebID <= 0) return out;
  if (limit <= 0) limit = 8;
  std::set<int64_t> gefunden;
  // Invoices of the business with a positive amount, not cancelled and not
  // yet the target of a credit note.
  const std::string basis =
      "SELECT i.`id`, COALESCE(i.`invoice_number`,''), i.`invoice_date`, COALESCE(i.`vendor_name`,''), "
      "i.`total_gross`, COALESCE(i.`currency`,''), i.`status` FROM `incoming_invoices` i WHERE i.`betrieb_id` = ? AND "
      "i.`id` <> ? AND i.`total_gross` > 0 AND i.`status` <> 'cancelled' AND NOT EXISTS (SELECT 1 FROM "
      "`incoming_invoices` c WHERE c.`cancels_invoice_id` = i.`id`) AND ";
  // One search; returns how many invoices it added. A failed search adds
  // nothing: the suggestions are a help, the page shows the others.
  auto suche = [&](const std::string& bedingung, db::Params p, const std::string& grund) {
    db::Params alle{g->BetriebID, g->ID};
    for (auto& v : p) alle.push_back(std::move(v));
    int neu = 0;
    try {
      for (const auto& r : DB.query(basis + bedingung, alle)) {
        const int64_t id = r.get<int64_t>(0);
        if (!gefunden.insert(id).second) continue;
        CancelTargetSuggestion s;
        s.ID = id;
        s.InvoiceNumber = r.get<std::string>(1);
        s.InvoiceDate = datumText(r.at(2));
        s.VendorName = r.get<std::string>(3);
        s.TotalGross = r.get<double>(4);
        s.Currency = r.get<std::string>(5);
        s.Status = r.get<std::string>(6);
        s.MatchReason = grund;
        out.push_back(std::move(s));
        ++neu;
      }
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Bezugsvorschläge der Gutschrift " + std::to_string(g->ID) + ": " + e.what());
    }
    return neu;
  };
  for (const auto& t : gutschriftTokens(trim(g->Reference + " " + g->Notes + " " + g->InvoiceNumber))) {
    if (t.find_first_of("0123456789") == std::string::npos) continue;
    const int exakt = suche("i.`invoice_number` = ? ORDER BY i.`invoice_date` DESC, i.`id` DESC LIMIT 5", {t},
                            "Rechnungsnummer „" + t + "“ im Beleg genannt");
    if (exakt == 0 && t.size() > 4)
      suche("i.`invoice_number` LIKE ? ESCAPE '!' ORDER BY i.`invoice_date` DESC, i.`id` DESC LIMIT 5",
            {enthaeltMuster(t)}, "Rechnungsnummer ähnlich „" + t + "“");
  }
  const double betrag = std::fabs(g->TotalGross);
  const std::string naehe = " ORDER BY ABS(i.`total_gross` - ?) ASC, i.`invoice_date` DESC LIMIT ?";
  if (g->ContactID.value_or(0) > 0)
    suche("i.`contact_id` = ?" + naehe, {*g->ContactID, betrag, int64_t(limit)}, "gleicher Lieferant (Kreditor)");
  if (const std::string name = trim(g->VendorName); !name.empty())
    suche("i.`vendor_name` = ?" + naehe, {name, betrag, int64_t(limit)}, "gleicher Lieferantenname");
  if (out.size() > size_t(limit)) out.resize(size_t(limit));
  return out;
}

}  // namespace kh::betriebe::eingang
