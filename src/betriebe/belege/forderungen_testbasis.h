#pragma once
// A business with SKR03 accounts, fiscal years 2025 to 2027, a customer and
// a bank account, for the receivable tests.
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/belege.h"
#include "betriebe/stamm/betriebe_testbasis.h"
#include "common/uhr.h"
#include "finance/kontenrahmen.h"
#include "testutil/konten.h"

namespace kh::betriebe::testbasis {

inline int64_t fzCent(double x) { return std::llround(x * 100.0); }

inline std::string fzMeldung(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

struct Bestand {
  db::DB db;
  int64_t betrieb = 0, kunde = 0, bank = 0;
  DocumentRepository repo;

  // The chart "skr03" or "skr04"; the bank is 1200 or 1800 of it.
  explicit Bestand(db::DB d, const std::string& rahmen = "skr03") : db(std::move(d)) {
    const bool skr04 = rahmen == "skr04";
    finance::ImportChartOfAccounts(db, db.dialect(), rahmen);
    db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES (?, "
            "'Bank', 'asset', 'bank')",
            {skr04 ? "1800" : "1200"});
    db.exec("DELETE FROM `fiscal_years`");
    // The years of the fixed dates, and today's with its neighbours, which
    // postings dated today (a cancellation's mirror rows) need.
    const int heuer = static_cast<int>(uhr::heute().year());
    for (int y : std::set<int>{2025, 2026, 2027, heuer - 1, heuer, heuer + 1}) geschaeftsjahrAnlegen(db, y);
    betrieb = neuerBetrieb(db, "Laden GmbH");
    db.exec("UPDATE `betriebe` SET `invoice_prefix` = 'RE', `invoice_digits` = 5, `main_db_receivable_account_id` = "
            "?, `main_db_revenue_account_id` = ?, `main_db_output_vat_account_id` = ? WHERE `id` = ?",
            {konto(skr04 ? "1200" : "1400"), konto(skr04 ? "4400" : "8400"), konto(skr04 ? "3806" : "1776"), betrieb});
    kunde = neuerKunde(db, "K1", "Kunde KG");
    bank = konto(skr04 ? "1800" : "1200");
    repo = NeuesDocumentRepository(db);
  }
  int64_t konto(const std::string& nr) const {
    return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
  }
  // A draft invoice of 2026-03-10 with the given (net, rate) lines and a
  // cash discount of skonto percent within tage days.
  int64_t entwurf(const std::vector<std::pair<double, double>>& zeilen, const std::string& scheme = "",
                  double skonto = 0, int64_t tage = 0) const {
    DocumentInput in;
    in.CustomerID = kunde;
    in.DocumentDate = "2026-03-10";
    in.DueDate = "2026-03-24";
    in.TaxRate = 19;
    in.SkontoPct = skonto;
    in.SkontoDays = tage;
    for (auto [netto, satz] : zeilen) {
      DocumentItemInput p;
      p.Name = "Leistung";
      p.Quantity = 1;
      p.UnitPriceNet = netto;
      p.TaxRate = satz;
      if (satz == 0) p.TaxCategory = scheme == "small_business" ? "E" : "Z";
      in.Items.push_back(p);
    }
    const int64_t id = repo.createTyped(betrieb, "invoice", in);
    if (!scheme.empty()) db.exec("UPDATE `documents` SET `tax_scheme` = ? WHERE `id` = ?", {scheme, id});
    // The recipient of a reverse-charge invoice is an entrepreneur known by
    // his VAT id: the customer has one.
    if (scheme == "reverse_charge")
      db.exec("UPDATE `customers` SET `vat_id` = 'DE811569869' WHERE `id` = ? AND COALESCE(`vat_id`, '') = ''",
              {kunde});
    return id;
  }
  // A finalised down-payment invoice of the net amount at 19 %.
  int64_t anzahlungsrechnung(double netto) const {
    const int64_t id = entwurf({{netto, 19}});
    RechnungsartSetzen(repo, id, "down_payment");
    repo.Finalize(id, 1);
    return id;
  }
  int64_t rechnung(const std::vector<std::pair<double, double>>& zeilen, const std::string& scheme = "") const {
    const int64_t id = entwurf(zeilen, scheme);
    repo.Finalize(id, 1);
    return id;
  }
  // Debit minus credit of an account over every row that is not cancelled.
  double saldo(int64_t k) const { return testutil::kontoSaldo(db, k); }
  double saldo(const std::string& nr) const { return saldo(konto(nr)); }
  std::string status(int64_t id) const {
    return db.queryRow("SELECT `status` FROM `documents` WHERE `id` = ?", {id}).get<std::string>(0);
  }
  double spalte(int64_t id, const std::string& col) const {
    return db.queryRow("SELECT `" + col + "` FROM `documents` WHERE `id` = ?", {id}).get<double>(0);
  }
  // Row counts of the tables an operation writes, to show a refusal wrote nothing.
  std::string stand() const {
    std::string s;
    for (const char* t : {"bookings", "payments", "documents", "document_down_payments"})
      s += std::to_string(db.queryRow(std::string("SELECT COUNT(*) FROM `") + t + "`").get<int64_t>(0)) + "|";
    for (const auto& r : db.query("SELECT `status`, `paid_amount`, `invoice_kind` FROM `documents` ORDER BY `id`"))
      s += r.get<std::string>(0) + ":" + std::to_string(fzCent(r.get<double>(1))) + ":" + r.get<std::string>(2) + " ";
    return s;
  }
};

}  // namespace kh::betriebe::testbasis
