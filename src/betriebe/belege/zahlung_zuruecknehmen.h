#pragma once
// Releasing the bank-statement lines of reversed postings and taking back
// the payment of an incoming invoice, inside the caller's transaction. The
// functions are templates over the statement executor (the database handle
// or an open transaction); the ledger reaches them through the reversal
// consequences that StornoFolgenEinrichten() announces.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/log.h"
#include "db/db.h"
#include "db/inliste.h"
#include "finance/storno_folgen.h"
#include "money/money.h"

namespace kh::betriebe {

using finance::BankimportFreigabe;
using finance::Eingangszahlung;

template <class SQLAusfuehrer>
std::vector<int64_t> idListe(SQLAusfuehrer& x, const std::string& sql, const db::Params& args) {
  std::vector<int64_t> out;
  for (const auto& r : x.query(sql, args)) out.push_back(r.template get<int64_t>(0));
  return out;
}

template <class SQLAusfuehrer>
int64_t freigeben(SQLAusfuehrer& x, const std::vector<int64_t>& ids) {
  if (ids.empty()) return 0;
  db::Params p;
  const std::string sql =
      "UPDATE `bank_import_transactions` SET `status` = 'new', `booking_id` = NULL, `match_type` = NULL WHERE "
      "`booking_id` IN (" +
      db::inListe(ids, p) + ")";
  try {
    return x.exec(sql, p).rowsAffected;
  } catch (const std::exception& e) {
    throw Error(std::string("Bankimport-Zuordnung konnte nicht freigegeben werden: ") + e.what(), std::current_exception());
  }
}

template <class SQLAusfuehrer>
BankimportFreigabe BankimportFreigeben(SQLAusfuehrer& x, const std::vector<int64_t>& bookingIDs) {
  BankimportFreigabe f;
  const char* live = "`is_cancelled` = 0 AND COALESCE(`is_storno`,0) = 0 AND COALESCE(`cancel_booking_id`,0) = 0";
  for (int64_t id : bookingIDs) {
    if (id <= 0) continue;
    auto row = x.queryOpt("SELECT COALESCE(`bank_import_match_key`,''), `bank_account_id` FROM `bookings` WHERE `id` = ?", {id});
    if (!row) continue;
    std::string key = row->template get<std::string>(0);
    auto bank = row->template opt<int64_t>(1);
    if (key.empty()) {
      f.Freigegeben += freigeben(x, {id});
      continue;
    }
    auto alle = idListe(x, "SELECT `id` FROM `bookings` WHERE `bank_import_match_key` = ? ORDER BY `id`", {key});
    std::optional<int64_t> chart;
    if (bank) {
      try {
        if (auto c = x.queryOpt("SELECT `chart_account_id` FROM `bank_accounts` WHERE `id` = ?", {*bank}))
          chart = c->template opt<int64_t>(0);
      } catch (const std::exception& e) {
        log::line(log::kFehler, std::string("Sachkonto des Bankkontos: ") + e.what());
      }
    }
    std::string sql = std::string("SELECT `id` FROM `bookings` WHERE `bank_import_match_key` = ? AND `id` <> ? AND ") + live;
    db::Params p{key, id};
    if (chart && *chart > 0) {
      sql += " AND (`debit_account_id` = ? OR `credit_account_id` = ?)";
      p.push_back(*chart);
      p.push_back(*chart);
    }
    sql += " ORDER BY `id` LIMIT 1";
    if (auto other = x.queryOpt(sql, p)) {
      x.exec("UPDATE `bank_import_transactions` SET `booking_id` = ? WHERE `booking_id` = ?",
             {other->template get<int64_t>(0), id});
      f.NochZugeordnet = true;
    } else {
      f.Freigegeben += freigeben(x, alle);
      x.exec(std::string("UPDATE `bookings` SET `bank_import_match_key` = NULL WHERE `bank_import_match_key` = ? AND ") + live,
             {key});
    }
  }
  return f;
}

template <class SQLAusfuehrer>
Eingangszahlung EingangszahlungZurueck(SQLAusfuehrer& x, int64_t invoiceID, double betrag) {
  Eingangszahlung out;
  std::optional<db::Row> r;
  try {
    r = x.queryOpt(
        "SELECT COALESCE(`invoice_number`,''), `status`, COALESCE(`paid_amount`,0), COALESCE(`total_gross`,0), "
        "COALESCE(`currency`,'EUR'), `exchange_rate` FROM `incoming_invoices` WHERE `id` = ?",
        {invoiceID});
  } catch (const std::exception& e) {
    throw Error("Eingangsrechnung " + std::to_string(invoiceID) + ": " + e.what(), std::current_exception());
  }
  if (!r) return out;
  out.Rechnungsnummer = r->template get<std::string>(0);
  std::string status = r->template get<std::string>(1);
  double paid = money::RoundN(r->template get<double>(2) - std::fabs(betrag), 2);
  if (paid < 0.005) paid = 0;
  if (status == "paid") status = "booked";
  out.Unbezahlt = paid == 0;
  double gross = r->template get<double>(3);
  std::string cur = r->template get<std::string>(4);
  auto rate = r->template opt<double>(5);
  if (!(cur.empty() || cur == "EUR")) {
    if (rate && *rate > 0) gross = money::RoundN(gross / *rate, 2);
  }
  out.Offen = money::RoundN(std::fabs(gross) - paid, 2);
  if (out.Unbezahlt)
    x.exec("UPDATE `incoming_invoices` SET `paid_amount` = ?, `status` = ?, `payment_date` = NULL, `skonto_amount` = 0 WHERE `id` = ?",
           {paid, status, invoiceID});
  else  // the discount falls with the payment (its postings go with it)
    x.exec("UPDATE `incoming_invoices` SET `paid_amount` = ?, `status` = ?, `skonto_amount` = 0 WHERE `id` = ?",
           {paid, status, invoiceID});
  return out;
}

// The invoice whose write-off was reversed whole: no longer written off,
// its status from what it was paid (finance::StornoFolgen).
finance::Ausbuchungsruecknahme AusbuchungZurueck(db::Tx& tx, int64_t invoiceID);

// Announces the functions above to the ledger as its reversal consequences;
// called at start-up (the server, the command line) and by the factories of
// the documents and incoming-invoice repositories; only the first call acts.
void StornoFolgenEinrichten();

}  // namespace kh::betriebe
