#pragma once
// Sales statistics of one business for a date range, and the view over
// several businesses folded together: key figures, turnover per month,
// quarter and year, best articles, categories and customers, payments per
// month and the valuation of the current stock. Read only; every figure is
// one aggregate query.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

struct StatisticsKPI {
  int64_t InvoiceCount = 0, CreditCount = 0;
  double Net = 0, Tax = 0, Gross = 0, Paid = 0, Open = 0, AvgInvoice = 0;
  std::optional<double> AvgPayDays;
  int64_t OverdueCount = 0;
};

struct StatisticsMonth {
  std::string YM, Label;
  double Net = 0, Tax = 0, Gross = 0;
  int64_t Count = 0;
};

struct StatisticsSeries {
  std::string Label;
  double Net = 0, Tax = 0, Gross = 0;
  int64_t Count = 0;
};

struct StatisticsArticle {
  int64_t ProductID = 0;
  std::string Label;
  std::optional<std::string> SKU;
  double Qty = 0, Net = 0, Gross = 0;
};

struct StatisticsCategory {
  std::string Label;
  double Qty = 0, Net = 0;
};

struct StatisticsCustomer {
  int64_t CustomerID = 0;
  std::string Name;
  std::optional<std::string> CustomerNumber;
  int64_t Count = 0;
  double Net = 0, Gross = 0, OpenAmt = 0;
};

struct StatisticsStockItem {
  int64_t ProductID = 0;
  std::string Label;
  std::optional<std::string> SKU;
  double Qty = 0, Cost = 0, Value = 0, PriceNet = 0, Retail = 0, MinStock = 0;
  bool IsLow = false;
};

struct StatisticsStockValuation {
  std::vector<StatisticsStockItem> Items;
  double TotalQty = 0, TotalValue = 0, TotalRetail = 0, Margin = 0;
  int64_t LowStock = 0;
};

struct StatisticsPaymentMonth {
  std::string YM, Label;
  double Amt = 0;
  int64_t Count = 0;
};

struct Statistics {
  StatisticsKPI KPI;
  double ArticleNetTotal = 0;
  double PaymentTotal = 0;
  std::vector<StatisticsMonth> Months;
  std::vector<StatisticsSeries> Quarters;
  std::vector<StatisticsSeries> Years;
  std::vector<StatisticsArticle> Articles;
  std::vector<StatisticsCustomer> Customers;
  std::vector<StatisticsCategory> Categories;
  StatisticsStockValuation Stock;
  std::vector<StatisticsPaymentMonth> Payments;
};

// from, to: year-month-day texts, both included. today: the day the overdue
// count compares with (empty: the local day).
Statistics ComputeStatistics(const db::DB& db, int64_t betriebID, const std::string& from, const std::string& to,
                             const std::string& today = "");
// Absent when both are absent; otherwise a new value.
std::shared_ptr<Statistics> MergeStatistics(const std::shared_ptr<const Statistics>& a,
                                            const std::shared_ptr<const Statistics>& b);
// The view over all businesses: the statistics of every business of
// `erlaubt` (those the user may see) merged; a business whose statistics
// fail is left out and logged. Absent when none gave a result.
std::shared_ptr<Statistics> StatistikAllerBetriebe(const db::DB& db, const std::vector<int64_t>& erlaubt,
                                                   const std::string& from, const std::string& to,
                                                   const std::string& today = "");

// The month keys ("2024-11") from the month of the first day to that of the
// second, both included.
std::vector<std::string> monthList(const std::string& first, const std::string& last);
std::string statsMonthLabel(const std::string& ym);
// A database value read as a point in time.
std::optional<std::chrono::system_clock::time_point> statsDate(const db::Value& v);
std::string statsCustomerName(int64_t id, const std::optional<std::string>& company,
                              const std::optional<std::string>& first, const std::optional<std::string>& last);

}  // namespace kh::betriebe
