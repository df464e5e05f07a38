#pragma once
// The supplier view of a contact: what the businesses bought from it.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kh::db {
class Value;
}

namespace kh::contacts {

// Paging state of a list; Page is the page asked for, not clamped.
struct Paginator {
  int64_t Page = 1;
  int64_t PerPage = 0;
  int64_t Total = 0;
  int64_t TotalPages = 1;
};
BOOST_DESCRIBE_STRUCT(Paginator, (), (Page, PerPage, Total, TotalPages))

struct ContactIncomingInvoice {
  int64_t ID = 0;
  std::string InvoiceNumber;
  std::string InvoiceDate;  // year-month-day
  std::optional<std::string> DueDate;
  double TotalGross = 0;
  std::optional<std::string> Currency;
  double TotalNet = 0;
  double TotalTax = 0;
  std::string Status;
  double PaidAmount = 0;
};
BOOST_DESCRIBE_STRUCT(ContactIncomingInvoice, (),
                      (ID, InvoiceNumber, InvoiceDate, DueDate, TotalGross, Currency, TotalNet, TotalTax, Status,
                       PaidAmount))

struct ContactYearSum {
  std::string Year;
  double Sum = 0;  // euro
};
BOOST_DESCRIBE_STRUCT(ContactYearSum, (), (Year, Sum))

// Purchase figures in euro; rejected invoices take no part.
struct ContactPurchaseStats {
  double TotalGross = 0;
  double BookedGross = 0;
  double OpenGross = 0;
  int64_t InvoiceCount = 0;
  int64_t UnconvertibleCount = 0;
  std::vector<ContactYearSum> ByYear;  // newest year first
};
BOOST_DESCRIBE_STRUCT(ContactPurchaseStats, (),
                      (TotalGross, BookedGross, OpenGross, InvoiceCount, UnconvertibleCount, ByYear))

// One article variant received from the contact through goods receipts.
struct ContactSuppliedArticle {
  int64_t ProductID = 0;
  std::string ProductName;
  std::optional<std::string> SKU;
  std::optional<std::string> NameSuffix;
  double TotalQty = 0;
  std::optional<std::string> LastReceived;  // year-month-day
  std::optional<double> LastUnitCost;
};
BOOST_DESCRIBE_STRUCT(ContactSuppliedArticle, (),
                      (ProductID, ProductName, SKU, NameSuffix, TotalQty, LastReceived, LastUnitCost))

// One article for which the contact is entered as supplier.
struct ContactSupplierLink {
  int64_t ProductID = 0;
  std::string ProductName;
  std::optional<std::string> SKU;
  std::optional<std::string> SupplierSKU;
  std::optional<double> PriceNet;
  bool IsPreferred = false;
  std::optional<int64_t> LeadTimeDays;
  std::optional<double> MinOrderQty;         // the supplier table carries none
  std::optional<std::string> PackagingUnit;  // the supplier table carries none
};
BOOST_DESCRIBE_STRUCT(ContactSupplierLink, (),
                      (ProductID, ProductName, SKU, SupplierSKU, PriceNet, IsPreferred, LeadTimeDays, MinOrderQty,
                       PackagingUnit))

// Year-month-day of a database date value: the first 10 bytes of a text,
// empty for anything else.
std::string normalizeDate(const db::Value& v);

}  // namespace kh::contacts
