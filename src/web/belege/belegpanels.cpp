#include "web/belege/belegpanels.h"

#include <algorithm>
#include <exception>

#include "betriebe/kunden/kunden.h"
#include "betriebe/stamm/umsatzsteuer_eu.h"
#include "common/log.h"
#include "common/strings.h"
#include "db/db.h"
#include "web/server.h"

namespace kh::web {

namespace {

// Joins the non-empty parts with sep.
std::string panelVerbinden(const std::vector<std::string>& teile, const std::string& sep) {
  std::string out;
  for (const auto& t : teile) {
    if (t.empty()) continue;
    if (!out.empty()) out += sep;
    out += t;
  }
  return out;
}

// The display name of a customer row: company, else first and last name.
std::string panelKundenName(const std::string& firma, const std::string& vor, const std::string& nach) {
  std::string f = trim(firma);
  if (!f.empty()) return f;
  return trim(trim(vor) + " " + trim(nach));
}

}  // namespace

invoiceSubscriptionGroups groupBillableSubscriptions(const std::vector<BillableItem>& items) {
  invoiceSubscriptionGroups out;
  std::map<int64_t, size_t> index;
  for (const auto& it : items) {
    auto [pos, neu] = index.try_emplace(it.SubscriptionID, out.Groups.size());
    if (neu) {
      invoiceSubscriptionGroup g;
      g.SubscriptionID = it.SubscriptionID;
      g.ProductName = it.ProductName;
      g.Quantity = it.Quantity;
      out.Groups.push_back(std::move(g));
    }
    auto& g = out.Groups[pos->second];
    g.Net += it.Net;
    g.Periods.push_back({it.PeriodStart, it.PeriodEnd, it.Net});
    out.NetTotal += it.Net;
    ++out.Count;
  }
  return out;
}

std::vector<belegBuchungsZeile> documentBookingHistory(Server& s, const betriebe::Document& d) {
  std::vector<belegBuchungsZeile> out;
  try {
    // The payments go into the same statement as a sub-select, so that a
    // document's rows come in one round trip.
    std::string sql =
        "SELECT b.`id`, COALESCE(b.`booking_number`, ''), COALESCE(b.`description`, ''), b.`amount`, "
        "COALESCE(b.`source_type`, ''), COALESCE(b.`debit_account_id`, 0), COALESCE(da.`account_number`, ''), "
        "COALESCE(da.`name`, ''), COALESCE(b.`credit_account_id`, 0), COALESCE(ca.`account_number`, ''), "
        "COALESCE(ca.`name`, '') "
        "FROM `bookings` b "
        "LEFT JOIN `chart_of_accounts` da ON da.`id` = b.`debit_account_id` "
        "LEFT JOIN `chart_of_accounts` ca ON ca.`id` = b.`credit_account_id` "
        "WHERE (b.`source_id` = ? AND b.`source_type` IN ('invoice_receivable', 'invoice_receivable_reverse', "
        "'invoice_output_vat', 'invoice_output_vat_reverse', 'invoice_write_off', 'invoice_write_off_vat', "
        "'invoice_down_payment_release', 'invoice_down_payment_release_vat', 'self_billing_expense', "
        "'self_billing_input_vat', 'self_billing_reverse_charge', 'self_billing_eu_acquisition', "
        "'invoice_margin_vat')) "
        "OR (b.`source_type` IN ('invoice_payment', 'invoice_skonto', 'self_billing_payment') AND b.`source_id` IN "
        "(SELECT p.`id` FROM `payments` p WHERE p.`document_id` = ?))";
    db::Params p{d.ID, d.ID};
    if (d.CancelledByDocumentID && *d.CancelledByDocumentID > 0) {
      sql += " OR (b.`source_id` = ? AND b.`source_type` IN ('invoice_receivable_reverse', "
             "'invoice_output_vat_reverse'))";
      p.push_back(*d.CancelledByDocumentID);
    }
    sql += " ORDER BY b.`booking_date` ASC, b.`id` ASC";
    for (const auto& row : s.DB.query(sql, p)) {
      belegBuchungsZeile z;
      z.ID = row.get<int64_t>(0);
      z.BookingNumber = row.get<std::string>(1);
      z.Description = row.get<std::string>(2);
      z.Amount = row.get<double>(3);
      z.SourceType = row.get<std::string>(4);
      z.DebitAccountID = row.get<int64_t>(5);
      z.DebitNumber = row.get<std::string>(6);
      z.DebitName = row.get<std::string>(7);
      z.CreditAccountID = row.get<int64_t>(8);
      z.CreditNumber = row.get<std::string>(9);
      z.CreditName = row.get<std::string>(10);
      out.push_back(std::move(z));
    }
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Buchungshistorie für Beleg " + std::to_string(d.ID) + ": " + e.what());
    out.clear();
  }
  return out;
}

std::vector<invoiceProjectOption> invoiceAssignableProjectOptions(Server& s, const betriebe::Document& d) {
  std::vector<invoiceProjectOption> out;
  if (d.IsLocked) return out;
  try {
    // The customer's place comes from its first address (billing ones
    // first, then the default, then the lowest id), picked in the same
    // statement so that no project costs a query of its own.
    std::string sql =
        "SELECT p.`id`, COALESCE(p.`project_number`, ''), COALESCE(p.`name`, ''), COALESCE(p.`status`, ''), "
        "COALESCE(p.`customer_id`, 0), COALESCE(c.`company_name`, ''), COALESCE(c.`first_name`, ''), "
        "COALESCE(c.`last_name`, ''), COALESCE(p.`project_zip`, ''), COALESCE(p.`project_city`, ''), "
        "COALESCE((SELECT a.`zip_code` FROM `customer_addresses` a WHERE a.`customer_id` = p.`customer_id` "
        "ORDER BY CASE WHEN a.`address_type` = 'billing' THEN 0 ELSE 1 END, a.`is_default` DESC, a.`id` ASC "
        "LIMIT 1), ''), "
        "COALESCE((SELECT a.`city` FROM `customer_addresses` a WHERE a.`customer_id` = p.`customer_id` "
        "ORDER BY CASE WHEN a.`address_type` = 'billing' THEN 0 ELSE 1 END, a.`is_default` DESC, a.`id` ASC "
        "LIMIT 1), '') "
        "FROM `erp_projects` p LEFT JOIN `customers` c ON c.`id` = p.`customer_id` "
        "WHERE p.`betrieb_id` = ? AND p.`status` <> 'archived'";
    db::Params prm{d.BetriebID};
    if (d.CustomerID > 0) {
      sql += " AND p.`customer_id` = ?";
      prm.push_back(d.CustomerID);
    }
    for (const auto& row : s.DB.query(sql, prm)) {
      invoiceProjectOption o;
      o.ID = row.get<int64_t>(0);
      o.Number = row.get<std::string>(1);
      o.Name = row.get<std::string>(2);
      o.Status = row.get<std::string>(3);
      o.CustomerID = row.get<int64_t>(4);
      o.CustomerName = o.CustomerID > 0 ? panelKundenName(row.get<std::string>(5), row.get<std::string>(6),
                                                          row.get<std::string>(7))
                                        : "";
      const std::string projektOrt = trim(trim(row.get<std::string>(8)) + " " + trim(row.get<std::string>(9)));
      std::string kundenOrt;
      if (projektOrt.empty() && o.CustomerID > 0)
        kundenOrt = trim(trim(row.get<std::string>(10)) + " " + trim(row.get<std::string>(11)));

      o.Label = panelVerbinden({trim(o.Number), trim(o.Name)}, " – ");
      if (!o.Status.empty() && o.Status != "active") o.Label += " (" + o.Status + ")";
      const std::string extras = panelVerbinden({o.CustomerName, projektOrt.empty() ? kundenOrt : projektOrt}, " · ");
      if (!extras.empty()) o.Label += " · " + extras;
      o.Search = trim(panelVerbinden({o.Number, o.Name, o.CustomerName, projektOrt, kundenOrt}, " "));
      out.push_back(std::move(o));
    }
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Projekte für den Beleg laden: ") + ex.what());
    return {};
  }
  std::sort(out.begin(), out.end(), [](const invoiceProjectOption& a, const invoiceProjectOption& b) {
    const bool aa = a.Status == "active", ba = b.Status == "active";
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
    return {};
  }
  try {
    out.History = repo.ReturnHistoryFor(d.ID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Rücknahmeverlauf für Lieferschein " + std::to_string(d.ID) + ": " + e.what());
    out.History.clear();
  }
  try {
    auto row = s.DB.queryOpt(
        "SELECT x.`id` FROM `documents` x WHERE x.`document_type` = 'invoice' AND (EXISTS (SELECT 1 FROM "
        "`document_items` i WHERE i.`document_id` = x.`id` AND i.`source_document_id` = ?) OR EXISTS (SELECT 1 "
        "FROM `document_items` i JOIN `document_items_sources` q ON q.`document_item_id` = i.`id` "
        "WHERE i.`document_id` = x.`id` AND q.`source_document_id` = ?)) LIMIT 1",
        {d.ID, d.ID});
    if (row) out.InvoiceID = row->get<int64_t>(0);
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
  db::Rows rows;
  try {
    rows = s.DB.query(
        "SELECT `id`, `account_number`, `name` FROM `chart_of_accounts` WHERE `account_type` = ? AND `is_active` = 1 "
        "ORDER BY `account_number`",
        {typ});
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Konten (" + typ + ") laden: " + e.what());
    return out;
  }
  for (const auto& row : rows) {
    try {
      out.push_back({row.get<int64_t>(0), row.get<std::string>(1), row.get<std::string>(2)});
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Konten (" + typ + ") lesen: " + e.what());
      break;
    }
  }
  return out;
}

bool epcQrVorgabe(const std::vector<betriebe::PaymentMethod>& methoden, const std::string& key) {
  const std::string k = trim(key);
  if (!k.empty()) {
    for (const auto& m : methoden)
      if (m.MethodKey == k) return m.EpcQrEnabled;
    return false;
  }
  for (const auto& m : methoden)
    if (m.IsActive) return m.EpcQrEnabled;
  return true;
}

std::pair<bool, std::string> reverseChargeHinweis(Server& s, const betriebe::Document& d) {
  if (d.IsLocked || d.CustomerID <= 0 || d.DocumentType == "self_billing" || d.DocumentType == "delivery_note")
    return {false, ""};
  std::string stamm;
  try {
    stamm = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).AutoTaxScheme(d.BetriebID, d.CustomerID);
  } catch (const std::exception& ex) {
    log::line(log::kFehler,
              "Steuerregime aus dem Kundenstamm von Kunde " + std::to_string(d.CustomerID) + ": " + ex.what());
    stamm.clear();
  }
  const std::string eigen = d.TaxScheme.empty() ? "standard" : d.TaxScheme;
  static const std::vector<std::string> besondere = {"export", "intra_eu", "margin_scheme", "reverse_charge",
                                                     "small_business"};
  if (std::find(besondere.begin(), besondere.end(), eigen) != besondere.end()) return {eigen == stamm, ""};
  if (stamm == "reverse_charge" || stamm == "intra_eu" || stamm == "export") {
    std::string name = stamm;
    for (const auto& o : betriebe::SteuerregimeOptionen())
      if (o.Wert == stamm) name = o.Name;
    return {false, "Im Kundenstamm ist „" + name +
                       "“ hinterlegt – dieser Beleg wird dennoch mit Umsatzsteuer berechnet."};
  }
  std::string ustid, land;
  try {
    if (auto row = s.DB.queryOpt(
            "SELECT COALESCE(c.`vat_id`, ''), COALESCE((SELECT a.`country` FROM `customer_addresses` a WHERE "
            "a.`customer_id` = c.`id` ORDER BY a.`is_default` DESC, a.`id` ASC LIMIT 1), '') "
            "FROM `customers` c WHERE c.`id` = ?",
            {d.CustomerID})) {
      ustid = row->get<std::string>(0);
      land = row->get<std::string>(1);
    }
  } catch (const std::exception& ex) {
    log::line(log::kFehler, "USt-IdNr. und Land von Kunde " + std::to_string(d.CustomerID) + ": " + ex.what());
    ustid.clear();
    land.clear();
  }
  if (auto [code, ok] = betriebe::ForeignEUVATCountry(ustid); ok)
    return {false, "Der Kunde hat eine USt-IdNr. aus " + code +
                       ": Für Lieferungen und Leistungen an Unternehmer dort ist meist „EU-Unternehmer“ richtig "
                       "(steuerfreie innergemeinschaftliche Lieferung bzw. Reverse Charge)."};
  const std::string l = toUpper(trim(land));
  if (l.size() == 2 && !betriebe::IsEUCountry(l))
    return {false, "Die Anschrift des Kunden liegt außerhalb der EU (" + l +
                       "): ggf. „Drittland“ wählen (Ausfuhrlieferung bzw. nicht steuerbare Leistung)."};
  return {false, ""};
}

}  // namespace kh::web
