// The read lists of the rental pages: the invoices that hold settlement
// rows of a business, and the issues and returns coming up.
#include <algorithm>

#include "common/strings.h"
#include "miete/intern.h"
#include "miete/miete.h"

namespace kh::miete {

// Folds the query's rows into one entry per invoice with all its contracts, then filters by status
// and search text in memory. A status other than the four handled below filters nothing.
std::vector<Mietrechnung> Repository::Mietrechnungen(int64_t betriebID, const std::string& status,
                                                     const std::string& suche) const {
  // One row per document and contract, grouped in SQL: the list never asks
  // once per invoice.
  const db::Rows rows = DB.query(
      "SELECT d.`id`, d.`document_number`, d.`document_date`, d.`status`, d.`customer_id`, cu.`company_name`, "
      "cu.`first_name`, cu.`last_name`, d.`subtotal_net`, d.`total_gross`, d.`paid_amount` + d.`prepaid_amount`, "
      "d.`is_locked`, c.`id`, c.`rental_number`, MAX(s.`is_final`) FROM `rental_settlements` s JOIN "
      "`rental_contracts` c ON c.`id` = s.`contract_id` JOIN `documents` d ON d.`id` = s.`document_id` LEFT JOIN "
      "`customers` cu ON cu.`id` = d.`customer_id` WHERE c.`betrieb_id` = ? GROUP BY d.`id`, d.`document_number`, "
      "d.`document_date`, d.`status`, d.`customer_id`, cu.`company_name`, cu.`first_name`, cu.`last_name`, "
      "d.`subtotal_net`, d.`total_gross`, d.`paid_amount`, d.`prepaid_amount`, d.`is_locked`, c.`id`, "
      "c.`rental_number` ORDER BY d.`document_date` DESC, d.`id` DESC, c.`rental_number`",
      {betriebID});
  std::vector<Mietrechnung> alle;
  for (const auto& r : rows) {
    const int64_t doc = r.get<int64_t>(0);
    const bool schluss = r.opt<int64_t>(14).value_or(0) != 0;
    Vorgangsverweis v{r.get<int64_t>(12), r.get<std::string>(13)};
    // Folding compares only with the previous entry, so it relies on the query ordering by date
    // and document id, which keeps the rows of one invoice adjacent. Another sort order would list
    // the invoice more than once.
    if (!alle.empty() && alle.back().DocumentID == doc) {
      alle.back().Vorgaenge.push_back(std::move(v));
      // One final settlement in any of its contracts marks the whole invoice as final.
      alle.back().Schluss = alle.back().Schluss || schluss;
      continue;
    }
    Mietrechnung m;
    m.DocumentID = doc;
    m.Nummer = r.opt<std::string>(1).value_or("");
    m.Datum = ersteZeichen(r.get<std::string>(2), 10);
    m.Status = r.get<std::string>(3);
    m.KundeID = r.opt<int64_t>(4).value_or(0);
    m.Kunde = kundeName(r.opt<std::string>(5).value_or(""), r.opt<std::string>(6).value_or(""),
                        r.opt<std::string>(7).value_or(""));
    m.Netto = r.get<double>(8);
    m.Brutto = r.get<double>(9);
    // Column 10 is already the sum of paid and prepaid: 119 gross less 100 leaves 19 open.
    m.Offen = runden(m.Brutto - r.get<double>(10));
    // A document that is not locked counts as a draft whatever its status says.
    m.Entwurf = r.get<int64_t>(11) == 0 || m.Status == "draft";
    m.Schluss = schluss;
    m.Vorgaenge.push_back(std::move(v));
    alle.push_back(std::move(m));
  }
  const std::string q = toLower(trim(suche));
  std::vector<Mietrechnung> out;
  for (auto& m : alle) {
    // Less than half a cent left counts as settled, so rounding residue does not keep an invoice
    // in the open list.
    if (status == "open" && (m.Entwurf || m.Status == "paid" || m.Status == "cancelled" || m.Offen < 0.005)) continue;
    if (status == "paid" && m.Status != "paid") continue;
    if (status == "draft" && !m.Entwurf) continue;
    if (status == "cancelled" && m.Status != "cancelled") continue;
    if (!q.empty()) {
      // The search covers invoice number, customer and every contract number, so it can run only
      // after the folding is complete.
      std::string text = m.Nummer + " " + m.Kunde;
      for (const auto& v : m.Vorgaenge) text += " " + v.Nummer;
      if (toLower(text).find(q) == std::string::npos) continue;
    }
    out.push_back(std::move(m));
  }
  return out;
}

// Active contracts appear with their planned return, reserved ones with their planned issue. There
// is no lower limit, so overdue entries stay in the list. The limit is compared as text and must
// therefore be an ISO date.
std::vector<Anstehend> Repository::Anstehende(int64_t betriebID, const std::string& bis) const {
  const std::string t = heute();
  std::vector<Anstehend> out;
  for (auto& b : Unterwegs(betriebID, 0, true)) {
    Anstehend a;
    if (b.Status == "active" && !b.Bis.empty() && b.Bis <= bis) {
      a.Datum = b.Bis;
      a.Art = "rueckgabe";
    } else if (b.Status == "reserved" && !b.Seit.empty() && b.Seit <= bis) {
      a.Datum = b.Seit;
      a.Art = "ausgabe";
    } else {
      // Reached by dates after the limit and by active rentals without a planned end.
      continue;
    }
    // True for today as well as for anything overdue.
    a.Faellig = a.Datum <= t;
    // Moved last, because the dates above are still read from it.
    a.Belegung = std::move(b);
    out.push_back(std::move(a));
  }
  // By date, then by contract number; lines of the same contract and day keep the order they were
  // read in.
  std::stable_sort(out.begin(), out.end(), [](const Anstehend& x, const Anstehend& y) {
    if (x.Datum != y.Datum) return x.Datum < y.Datum;
    return x.Belegung.VertragNummer < y.Belegung.VertragNummer;
  });
  return out;
}

}  // namespace kh::miete
