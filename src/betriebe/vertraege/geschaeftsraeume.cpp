// The tax figures of a premise and its cost positions and documents.
#include <algorithm>
#include <cstdio>
#include <exception>

#include "betriebe/vertraege/fahrzeuge.h"
#include "betriebe/vertraege/vertraege.h"
#include "common/error.h"
#include "finance/ledger.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::betriebe {

namespace {

std::optional<std::string> raumDatum(const db::Value& v) {
  if (v.isNull()) return std::nullopt;
  std::string d = finance::normalizeDate(v);
  if (d.empty()) return std::nullopt;
  return d;
}

std::optional<std::string> raumText(const db::Value& v) {
  if (v.isNull()) return std::nullopt;
  return v.asString();
}

std::optional<int64_t> raumID(const db::Row& r, size_t i) { return r.opt<int64_t>(i); }

}  // namespace

double Premise::DeductibleShare() const {
  return betriebe::DeductibleShare(DeductionMethod, IstHomeOffice(), ActivityCenter, PrivateUsePct,
                                   TotalSqm.value_or(0), BusinessSqm.value_or(0));
}

std::optional<Premise::Afa> Premise::BuildingAfa() const {
  const double kosten = BuildingCost.value_or(0), satz = AfaRatePct.value_or(0);
  if (Ownership != "owned" || !(kosten > 0) || !(satz > 0)) return std::nullopt;
  Afa a;
  a.Base = kosten;
  a.Annual = money::Round2(satz * kosten / 100);
  a.Share = DeductibleShare();
  a.Business = money::Round2(a.Annual * a.Share);
  return a;
}

std::optional<Premise::Betriebsvermoegen> Premise::BusinessAssetCheck() const {
  const double gesamt = TotalSqm.value_or(0), betrieblich = BusinessSqm.value_or(0);
  if (Ownership != "owned" || !(gesamt > 0) || !(betrieblich > 0)) return std::nullopt;
  const double basis = PropertyMarketValue.value_or(0) > 0 ? *PropertyMarketValue
                                                          : BuildingCost.value_or(0) + LandCost.value_or(0);
  if (!(basis > 0)) return std::nullopt;
  Betriebsvermoegen b;
  b.Value = money::Round2(basis * betrieblich / gesamt);
  b.SharePct = money::Round2(100 * betrieblich / gesamt);
  b.MarketValue = basis;
  b.ExceedsValue = b.Value > 20500;
  b.ExceedsShare = b.SharePct > 20;
  b.Required = b.ExceedsValue || b.ExceedsShare;
  return b;
}

std::optional<Premise::Pauschale> Premise::FlatRateAmount() const {
  if (DeductionMethod == "flat_rate") {
    if (IstHomeOffice() && !ActivityCenter) return std::nullopt;
    const double jahr = FlatRateAnnual.value_or(0) > 0 ? *FlatRateAnnual : 1260;
    const int64_t monate = std::clamp<int64_t>(FlatRateMonths, 0, 12);
    if (monate == 0) return std::nullopt;
    Pauschale p;
    p.Amount = money::Round2(jahr * double(monate) / 12);
    p.Basis = monate < 12 ? "Jahrespauschale " + fmtde::Money(jahr) + " × " + std::to_string(monate) + "/12"
                          : "Jahrespauschale";
    return p;
  }
  if (DeductionMethod == "day_flat_rate") {
    if (DayFlatRateDays <= 0) return std::nullopt;
    const double jeTag = DayFlatRateAmount > 0 ? DayFlatRateAmount : 6;
    Pauschale p;
    p.Amount = money::Round2(double(DayFlatRateDays) * jeTag);
    p.Basis = std::to_string(DayFlatRateDays) + " Tage × " + fmtde::Money(jeTag);
    if (p.Amount > 1260) {
      p.Amount = 1260;
      p.Basis += " (auf " + fmtde::Money(1260) + " gedeckelt)";
    }
    return p;
  }
  return std::nullopt;
}

std::vector<PremiseCost> PremiseRepository::ListPremiseCosts(int64_t premiseID) const {
  try {
    std::vector<PremiseCost> out;
    for (const auto& r : DB.query(
             "SELECT c.`id`, c.`betrieb_id`, c.`premise_id`, c.`cost_type`, c.`direction`, c.`label`, "
             "c.`valid_from`, c.`valid_to`, c.`due_date`, c.`amount_net`, c.`vat_rate`, c.`vat_rate_key`, "
             "c.`period_from`, c.`period_to`, c.`document_id`, c.`booking_id`, c.`notes`, COALESCE(p.`name`, '') "
             "FROM `betrieb_premise_costs` c LEFT JOIN `betrieb_premises` p ON p.`id` = c.`premise_id` WHERE "
             "c.`premise_id` = ? ORDER BY c.`valid_from` DESC, c.`due_date` DESC, c.`id` DESC",
             {premiseID})) {
      PremiseCost c;
      c.ID = r.get<int64_t>(0);
      c.BetriebID = r.get<int64_t>(1);
      c.PremiseID = r.get<int64_t>(2);
      c.CostType = r.get<std::string>(3);
      c.Direction = r.get<std::string>(4);
      c.Label = raumText(r.at(5));
      c.ValidFrom = raumDatum(r.at(6));
      c.ValidTo = raumDatum(r.at(7));
      c.DueDate = raumDatum(r.at(8));
      c.AmountNet = r.get<double>(9);
      c.VatRate = r.get<double>(10);
      c.VatRateKey = r.get<std::string>(11);
      c.PeriodFrom = raumDatum(r.at(12));
      c.PeriodTo = raumDatum(r.at(13));
      c.DocumentID = raumID(r, 14);
      c.BookingID = raumID(r, 15);
      c.Notes = raumText(r.at(16));
      c.PremiseName = r.get<std::string>(17);
      out.push_back(std::move(c));
    }
    return out;
  } catch (const std::exception& e) {
    throw Error(std::string("Kostenpositionen laden fehlgeschlagen: ") + e.what(), std::current_exception());
  }
}

std::vector<PremiseDocument> PremiseRepository::ListPremiseDocuments(int64_t betriebID) const {
  try {
    std::vector<PremiseDocument> out;
    for (const auto& r : DB.query(
             "SELECT d.`id`, d.`betrieb_id`, d.`premise_id`, COALESCE(p.`name`, ''), d.`doc_type`, d.`title`, "
             "d.`doc_date`, d.`file_path`, d.`file_name`, d.`file_size`, d.`notes`, d.`uploaded_by`, d.`created_at` "
             "FROM `betrieb_premise_documents` d LEFT JOIN `betrieb_premises` p ON p.`id` = d.`premise_id` WHERE "
             "d.`betrieb_id` = ? ORDER BY d.`premise_id`, d.`doc_date` DESC, d.`id` DESC",
             {betriebID})) {
      PremiseDocument d;
      d.ID = r.get<int64_t>(0);
      d.BetriebID = r.get<int64_t>(1);
      d.PremiseID = r.get<int64_t>(2);
      d.PremiseName = r.get<std::string>(3);
      d.DocType = r.get<std::string>(4);
      d.Title = r.get<std::string>(5);
      d.DocDate = raumText(r.at(6));
      d.FilePath = r.get<std::string>(7);
      d.FileName = r.get<std::string>(8);
      d.FileSize = r.get<int64_t>(9);
      d.Notes = raumText(r.at(10));
      d.UploadedBy = raumID(r, 11);
      d.CreatedAt = r.at(12).asString();
      out.push_back(std::move(d));
    }
    return out;
  } catch (const std::exception& e) {
    throw Error(std::string("Dokumente laden fehlgeschlagen: ") + e.what(), std::current_exception());
  }
}

}  // namespace kh::betriebe
