// Customer and billing-address snapshots: the rows frozen at finalisation
// as JSON (keys in byte order, "<", ">" and "&" escaped), and the recipient
// of a document built from them.
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <type_traits>

#include "betriebe/belege/belege.h"
#include "betriebe/stamm/betrieb.h"
#include "common/strings.h"
#include "db/kept.h"

namespace kh::betriebe {

namespace {

// JSON has no NaN or infinity, so both become null. to_chars writes the shortest text that reads
// back as the same double, whatever the locale.
std::string snapZahl(double d) {
  if (!std::isfinite(d)) return "null";
  char b[64];
  auto r = std::to_chars(b, b + sizeof b, d);
  return std::string(b, r.ptr);
}

// Reads a field as text whatever JSON type it was stored with, since a row snapshot writes numeric
// columns unquoted. A missing key and null both give "", so a caller who must tell them apart has
// to look at the object itself.
std::string snapshotString(const boost::json::object& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->value().is_null()) return "";
  const auto& v = it->value();
  if (v.is_string()) return std::string(v.as_string());
  if (v.is_int64()) return std::to_string(v.as_int64());
  if (v.is_uint64()) return std::to_string(v.as_uint64());
  if (v.is_double()) {
    const double d = v.as_double();
    const double a = std::fabs(d);
    char b[64];
    // Very small and very large values go through %g with six significant digits: 1234567.0
    // becomes 1.23457e+06, while 2.5 stays 2.5. Zero is excluded because it would otherwise count
    // as very small.
    if (d != 0 && (a < 1e-4 || a >= 1e6)) {
      std::snprintf(b, sizeof b, "%g", d);  // 1e+06
      return b;
    }
    auto r = std::to_chars(b, b + sizeof b, d);
    return std::string(b, r.ptr);
  }
  if (v.is_bool()) return v.as_bool() ? "true" : "false";
  return boost::json::serialize(v);
}

// Absent, blank, malformed and non-object text all give nullopt, which callers treat as "no
// snapshot". The error_code overload keeps bad JSON from throwing.
std::optional<boost::json::object> snapParse(const std::optional<std::string>& s) {
  if (!s || trim(*s).empty()) return std::nullopt;
  boost::system::error_code ec;
  auto v = boost::json::parse(*s, ec);
  if (ec || !v.is_object()) return std::nullopt;
  return v.as_object();
}

// Undoes the "" of snapshotString, so a missing, null or empty field becomes an absent value.
std::optional<std::string> snapOpt(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

// Takes all columns of the row, so a column added to the table enters new snapshots without a
// change here. A missing row gives nullopt, another table name throws.
std::optional<std::string> snapshotRowJSON(db::Session* tx, const db::DB& db, const std::string& table, int64_t id) {
  // only the two fixed table names ever reach the statement text
  if (table != "customers" && table != "customer_addresses") throw Error("unbekannte Tabelle für Snapshot");
  const std::string sql = "SELECT * FROM `" + table + "` WHERE `id` = ?";
  // Both tables are kept data: the row as of the request's mark.
  const db::Rows z = db::behalteneZeilen(db, tx, daten::kStammdaten, sql, {id});
  if (z.empty()) return std::nullopt;
  const db::Row* row = &z.front();
  std::vector<std::pair<std::string, std::string>> kv;
  const auto& cols = row->columns();
  for (size_t i = 0; i < cols.size(); ++i) {
    const auto& st = row->at(i).storage();
    // Holds finished JSON text: numbers go in bare, strings already quoted and escaped.
    std::string w;
    if (std::holds_alternative<db::Null>(st)) w = "null";
    else if (std::holds_alternative<int64_t>(st)) w = std::to_string(std::get<int64_t>(st));
    else if (std::holds_alternative<double>(st)) w = snapZahl(std::get<double>(st));
    else if (std::holds_alternative<std::string>(st)) w = jsonString(std::get<std::string>(st), JsonArt::HtmlSafe);
    else {
      // Blob is the alternative left over; std::get would throw if the variant gained a further
      // type.
      const auto& b = std::get<db::Blob>(st);
      w = jsonString(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), JsonArt::HtmlSafe);
    }
    kv.emplace_back(cols[i], w);
  }
  // Sorting by column name makes the text independent of the column order in the table.
  std::sort(kv.begin(), kv.end());
  std::string o = "{";
  for (size_t i = 0; i < kv.size(); ++i) {
    if (i) o += ",";
    o += jsonString(kv[i].first, JsonArt::HtmlSafe) + ":" + kv[i].second;
  }
  return o + "}";
}

namespace {

// The seller's fields a final document keeps, with their snapshot keys.
template <class F>
void verkaeuferFelder(Betrieb& b, F&& feld) {
  // Writer and reader both walk this list, so a field added here is frozen and restored alike.
  // Renaming a key cuts off existing snapshots: the reader then finds no value and keeps the
  // business's current one.
  feld("name", b.Name);
  feld("legal_name", b.LegalName);
  feld("address_line1", b.AddressLine1);
  feld("address_line2", b.AddressLine2);
  feld("postal_code", b.PostalCode);
  feld("city", b.City);
  feld("country", b.Country);
  feld("email", b.Email);
  feld("phone", b.Phone);
  feld("contact_name", b.ContactName);
  feld("website", b.Website);
  feld("tax_number", b.TaxNumber);
  feld("vat_id", b.VatID);
  feld("bank_name", b.BankName);
  feld("bank_account_holder", b.BankAccountHolder);
  feld("bank_iban", b.BankIBAN);
  feld("bank_bic", b.BankBIC);
  feld("electronic_address", b.ElectronicAddress);
  feld("electronic_address_scheme", b.ElectronicAddressScheme);
  feld("invoice_footer", b.InvoiceFooter);
  feld("pdf_sender_block", b.PdfSenderBlock);
  feld("pdf_header_text", b.PdfHeaderText);
  feld("pdf_header_left", b.PdfHeaderLeft);
  feld("pdf_header_right", b.PdfHeaderRight);
  feld("pdf_footer_left", b.PdfFooterLeft);
  feld("pdf_footer_center", b.PdfFooterCenter);
  feld("pdf_footer_right", b.PdfFooterRight);
}

}  // namespace

std::string VerkaeuferSnapshotJSON(const Betrieb& b) {
  boost::json::object o;
  // The shared field list takes a non-const reference, hence the copy.
  Betrieb kopie = b;
  verkaeuferFelder(kopie, [&](const char* key, auto& wert) {
    if constexpr (std::is_same_v<std::decay_t<decltype(wert)>, std::string>) {
      o[key] = wert;
    } else if (wert) {
      o[key] = *wert;
    } else {
      // An unset field is written as null and not left out, because the reader treats a missing
      // key differently.
      o[key] = nullptr;
    }
  });
  return boost::json::serialize(o);
}

// Lays the frozen fields over *b and leaves the others alone. Without a usable snapshot *b stays
// as it is.
void VerkaeuferAusSnapshot(const std::optional<std::string>& snapshot, Betrieb* b) {
  if (!b) return;
  const auto o = snapParse(snapshot);
  if (!o) return;
  verkaeuferFelder(*b, [&](const char* key, auto& wert) {
    auto it = o->find(key);
    if (it == o->end()) return;  // a key the snapshot did not yet hold keeps the business's value
    // null clears the field: if the snapshot has "vat_id": null, a VAT id the business gained
    // later does not appear on the old document.
    const bool leer = it->value().is_null();
    if constexpr (std::is_same_v<std::decay_t<decltype(wert)>, std::string>) {
      wert = leer ? std::string() : snapshotString(*o, key);
    } else {
      // An empty string stays a set, empty value here, so writing and reading back keeps the
      // difference from null.
      wert = leer ? std::nullopt : std::optional<std::string>(snapshotString(*o, key));
    }
  });
}

// Builds the recipient in layers: live customer, customer snapshot, billing snapshot, then the
// address block from the result. It also updates the recipient fields of *d; d and live may each
// be null.
DocumentRecipient ResolveDocumentRecipient(Document* d, const Customer* live) {
  DocumentRecipient out;
  Customer& r = out.Recipient;
  if (live) r = *live;
  // Only a fallback for an empty field; a readable customer snapshot overwrites it below, even
  // with "".
  if (d && live && d->RecipientVatID.empty()) d->RecipientVatID = live->VatID.value_or("");
  if (d) {
    // The snapshot replaces these fields as a whole: a key it lacks clears the live value, unlike
    // with the seller's fields above.
    if (auto o = snapParse(d->CustomerSnapshot)) {
      r.CustomerNumber = snapshotString(*o, "customer_number");
      r.Type = snapshotString(*o, "type");
      r.Salutation = snapOpt(snapshotString(*o, "salutation"));
      r.Title = snapOpt(snapshotString(*o, "title"));
      r.FirstName = snapOpt(snapshotString(*o, "first_name"));
      r.LastName = snapOpt(snapshotString(*o, "last_name"));
      r.CompanyName = snapOpt(snapshotString(*o, "company_name"));
      r.Email = snapOpt(snapshotString(*o, "email"));
      r.BillingEmail = snapOpt(snapshotString(*o, "billing_email"));
      r.VatID = snapOpt(snapshotString(*o, "vat_id"));
      r.TaxNumber = snapOpt(snapshotString(*o, "tax_number"));
      r.LeitwegID = snapOpt(snapshotString(*o, "leitweg_id"));
      d->RecipientTaxNumber = r.TaxNumber.value_or("");
      d->RecipientVatID = r.VatID.value_or("");
      d->CustomerNumber = r.CustomerNumber;
      d->CustomerCompany = r.CompanyName;
      d->CustomerSalutation = r.Salutation;
      d->CustomerLastName = r.LastName;
      // The company name comes first, otherwise first and last name; trim removes the blank left
      // when one of them is missing.
      d->CustomerName = r.CompanyName && !r.CompanyName->empty()
                            ? *r.CompanyName
                            : trim(r.FirstName.value_or("") + " " + r.LastName.value_or(""));
    }
  }
  if (d) {
    // Without a readable billing snapshot the address of the live customer remains.
    if (auto o = snapParse(d->BillingSnapshot)) {
      r.Street = snapOpt(snapshotString(*o, "street"));
      r.HouseNumber = snapOpt(snapshotString(*o, "house_number"));
      r.ZipCode = snapOpt(snapshotString(*o, "zip_code"));
      r.City = snapOpt(snapshotString(*o, "city"));
      r.AddrCountry = snapOpt(snapshotString(*o, "country"));
      // The buyer of a shop order whose customer keeps its own names: the
      // document goes to the buyer the address names.
      if (auto* k = o->if_contains("order_buyer"); k && k->is_bool() && k->as_bool()) {
        // Salutation and title belong to the customer, not to the buyer, and would otherwise stand
        // before the buyer's name.
        r.Salutation.reset();
        r.Title.reset();
        r.FirstName = snapOpt(snapshotString(*o, "first_name"));
        r.LastName = snapOpt(snapshotString(*o, "last_name"));
        r.CompanyName = snapOpt(snapshotString(*o, "company"));
      }
    }
  }
  std::vector<std::string> name;
  for (const auto& p : {r.Salutation, r.Title, r.FirstName, r.LastName}) {
    const std::string t = trim(p.value_or(""));
    if (!t.empty()) name.push_back(t);
  }
  std::vector<std::string> lines;
  // Empty parts add no line, so the block has no blank lines. Company name and country are not in
  // it; they are found in the recipient.
  if (!name.empty()) lines.push_back(join(name, " "));
  const std::string strasse = trim(r.Street.value_or("") + " " + r.HouseNumber.value_or(""));
  if (!strasse.empty()) lines.push_back(strasse);
  const std::string ort = trim(r.ZipCode.value_or("") + " " + r.City.value_or(""));
  if (!ort.empty()) lines.push_back(ort);
  out.AddressBlock = join(lines, "\n");
  return out;
}

}  // namespace kh::betriebe
