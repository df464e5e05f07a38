#pragma once
// The codes of the international code lists used in e-invoices as short
// German texts: units (UN/ECE Rec. 20/21), document types (UNTDID 1001),
// countries (ISO 3166-1), payment means (UNTDID 4461), allowance and charge
// reasons (UNTDID 5189/7161), VAT categories (UNCL 5305) and despatch
// types. An unknown code is never an error: it is returned as given. The
// tables are built on first use and only read afterwards.
#include <string>
#include <string_view>
#include <utility>

namespace kh::xrviewer::codes {

// The unit's short name, looked up in upper case; else the code unchanged.
std::string Unit(std::string_view code);
// The country's German name, looked up in upper case; else the code unchanged.
std::string Country(std::string_view code);
// The title of the trimmed document type code and true when it is listed;
// else an empty text and false.
std::pair<std::string, bool> DocumentType(std::string_view code);
// Whether the trimmed document type code means a credit note; false for an
// unlisted code.
bool IsCreditType(std::string_view code);
// The German name of the payment means code; else the code unchanged.
std::string PaymentMeans(std::string_view code);
// The text of a charge reason (charge set) or of an allowance reason; an
// empty code gives "Zuschlag" or "Nachlass"; else the code unchanged.
std::string AllowanceReason(std::string_view code, bool charge);
// The German text of the VAT category; else the code unchanged.
std::string TaxCategory(std::string_view code);
// What a despatch advice type adds to the title: "Rücksendung" for a
// return, nothing for a delivery or no code, else the code as given.
std::string DespatchType(std::string_view code);

}  // namespace kh::xrviewer::codes
