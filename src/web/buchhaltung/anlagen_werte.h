#pragma once
// The records of the fixed-asset register as the templates of the asset
// and depreciation pages read them.
#include <boost/describe/class.hpp>

#include "finance/anlagen/anlagen.h"

namespace kh::finance {
BOOST_DESCRIBE_STRUCT(Asset, (),
                      (ID, InventoryNumber, Name, Description, AcquisitionDate, AcquisitionCost, UsefulLifeYears,
                       DepreciationMethod, ResidualValue, CurrentBookValue, Location, CostCenterID, AccountID,
                       AccountNumber, AccountName, ExpenseAccountID, Status, DisposedDate, DisposedValue,
                       AcquisitionBookingID, ReportKey, Supplier, SupplierContactID, BetriebID, BetriebName,
                       InvoicePath, InvoiceName, LinkedIncomingInvoiceID, LinkedInvoiceNumber, LinkedInvoiceVendor))
BOOST_DESCRIBE_STRUCT(AfaYearAmount, (),
                      (Year, Amount, Months, BookValueAfter, Method, VonMonat, VerteilMonate, Linear, Satz,
                       SatzProzent))
BOOST_DESCRIBE_STRUCT(AfaDepreciation, (),
                      (ID, AssetID, InventoryNumber, AssetName, Year, Amount, BookValueAfter, Months, Method,
                       BookingID, BookingNumber))
BOOST_DESCRIBE_STRUCT(AssetValuation, (), (ID, AssetID, ValuationDate, Value, Method, Note, CreatedAt, ByName))
BOOST_DESCRIBE_STRUCT(AssetLinkedInvoice, (), (ID, InvoiceNumber, InvoiceDate, VendorName))
BOOST_DESCRIBE_STRUCT(AssetLinkedBooking, (),
                      (ID, BookingNumber, BookingDate, Amount, Description, IsCancelled, DebitNumber, DebitName,
                       CreditNumber, CreditName, Kind, Year))
BOOST_DESCRIBE_STRUCT(AssetRegisterRow, (), (Anlage, BookValueEnd))
BOOST_DESCRIBE_STRUCT(AssetRegisterDetailRow, (), (Anlage, BeginValue, Addition, Disposal, Depreciation, EndValue))
BOOST_DESCRIBE_STRUCT(AssetRegisterDetailSum, (),
                      (AcquisitionCost, BeginValue, Additions, Disposals, Depreciation, EndValue))
}  // namespace kh::finance
