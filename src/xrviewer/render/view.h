#pragma once
// The view model of a read e-document: every text the HTML page and the
// PDF show, in the chosen language, and which rows and sections exist.
// Internal to the renderers (and their tests).
#include <boost/describe.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/value.h"
#include "xrviewer/i18n/i18n.h"
#include "xrviewer/model/model.h"
#include "xrviewer/render/render.h"

namespace kh::xrviewer::render {

using i18n::Lang;

struct labels {
  std::string Pos, ItemID, Name, Qty, Unit, Price, Tax, Total, Optional, Attachment, TaxRate, TaxCategory, TaxBase,
      TaxAmount, Payment, GiroCaption, Delivery, Attachments, Extras, Carry, CarryFrom, PageOf, Locale;
};
BOOST_DESCRIBE_STRUCT(labels, (),
                      (Pos, ItemID, Name, Qty, Unit, Price, Tax, Total, Optional, Attachment, TaxRate, TaxCategory,
                       TaxBase, TaxAmount, Payment, GiroCaption, Delivery, Attachments, Extras, Carry, CarryFrom,
                       PageOf, Locale))

struct kv {
  std::string K, V, BT;
};
BOOST_DESCRIBE_STRUCT(kv, (), (K, V, BT))

struct partyView {
  std::string Name;
  std::vector<std::string> Lines;
};
BOOST_DESCRIBE_STRUCT(partyView, (), (Name, Lines))

struct totalRow {
  std::string Label, Value;
  bool Strong = false;
};
BOOST_DESCRIBE_STRUCT(totalRow, (), (Label, Value, Strong))

struct taxRow {
  std::string Rate, Category, Base, Tax;
};
BOOST_DESCRIBE_STRUCT(taxRow, (), (Rate, Category, Base, Tax))

struct attView {
  std::string Key, Name, Desc, Size, Lines;
  tmpl::URL DataURI;  // "data:" + type + ";base64," + data, for a displayable picture
  std::string URI, Mime, Ref, URIText;
  bool Image = false;
  bool Auto = false;
  std::string Data;  // the picture's bytes when Image
};
BOOST_DESCRIBE_STRUCT(attView, (), (Key, Name, Desc, Size, Lines, DataURI, URI, Mime, Ref, URIText, Image, Auto))

struct findingsView {
  int Errors = 0, Warnings = 0, Infos = 0;
  bool Any = false;
  std::string Note;
};
BOOST_DESCRIBE_STRUCT(findingsView, (), (Errors, Warnings, Infos, Any, Note))

struct lineView {
  std::string Pos, LineID, ItemID, Name;
  std::vector<std::string> Details;
  std::string Qty, Unit, Price, Tax, Net;
  int64_t NetCents = 0;
  int Depth = 0;
  std::vector<std::string> Attach;
  std::string Backorder;
  bool Optional = false;
};
BOOST_DESCRIBE_STRUCT(lineView, (),
                      (Pos, LineID, ItemID, Name, Details, Qty, Unit, Price, Tax, Net, NetCents, Depth, Attach,
                       Backorder, Optional))

struct view {
  const i18n::Lang* L = nullptr;
  std::string Lang;
  labels Lbl;
  std::string Kind, KindClass, Subject;
  bool HasPrices = true;
  std::string Currency;
  partyView Seller, Buyer;
  std::string ReturnLine;
  std::vector<kv> Info, Refs;
  std::vector<std::string> Notes;
  std::vector<lineView> Lines;
  std::vector<kv> Allowances;
  std::vector<totalRow> Totals;
  std::vector<taxRow> Taxes;
  std::vector<std::string> TaxNotes;
  std::vector<kv> Payment;
  std::vector<std::string> Skonto, Terms;
  std::vector<kv> Delivery;
  render::Stamp Stamp;
  bool ShowStamp = true;
  tmpl::URL GiroCode, StampLogo;
  std::string stampLogo, giroPNG;
  std::vector<attView> Attach;
  std::vector<kv> Extras;
  std::vector<std::vector<std::string>> Footer;
  findingsView Findings;
  bool Carry = false, ColorPrint = false;
  std::string Title, Generated, Standard, SourceNote, ShortDate, ShortHead;
  std::vector<std::string> SenderLines, LegalLines;
  std::map<std::string, std::string> posOf;
  bool seq = false;
};
BOOST_DESCRIBE_STRUCT(view, (),
                      (Lang, Lbl, Kind, KindClass, Subject, HasPrices, Currency, Seller, Buyer, ReturnLine, Info, Refs,
                       Notes, Lines, Allowances, Totals, Taxes, TaxNotes, Payment, Skonto, Terms, Delivery, Stamp,
                       ShowStamp, GiroCode, StampLogo, Attach, Extras, Footer, Findings, Carry, ColorPrint, Title,
                       Generated, Standard, SourceNote, ShortDate, ShortHead, SenderLines, LegalLines))

// --- the view ----------------------------------------------------------------
view newView(const model::Document& doc, const RenderOptions& opts);
labels newLabels(const Lang& l);
// The options' time, or now when they carry none.
std::chrono::system_clock::time_point jetzt(const RenderOptions& opts);
// The wall-clock time of the point in time in the local time zone.
std::chrono::local_seconds lokal(std::chrono::system_clock::time_point t);

// --- lines ---------------------------------------------------------------------
bool longLineIDs(const std::vector<model::Line>& lines);
void addLines(view& v, const model::Line& l, int depth, const std::string& pos, const model::Document& doc);
// --- amounts, taxes and payment -----------------------------------------------
void addMoney(view& v, const model::Document& doc);

// --- formatting ------------------------------------------------------------------
std::string num(const Lang& l, const model::Dec& d, int p);
std::string money(const Lang& l, const model::Dec& d);
std::string moneyCur(const Lang& l, const model::Dec& d, std::string_view cur);
int64_t cents(const model::Dec& d);
std::string pct(const Lang& l, const model::Dec& d);
std::string date(const Lang& l, const model::Date& d);
std::string period(const Lang& l, const model::Period& p);
std::string size(const Lang& l, int64_t n);
std::string first(const std::vector<std::string>& l);
std::string firstNonEmpty(std::initializer_list<std::string_view> texts);
std::vector<std::string> nonEmpty(const std::vector<std::string>& l);
std::string prefix(std::string_view p, std::string_view v);
std::string nonEmptyPrefix(std::string_view p, std::string_view v);
std::string exemptionCode(std::string_view code);
std::string kindClass(model::Kind k);
std::string locale(const Lang& l);
std::string shortTaxCat(std::string_view code);
std::string formatIBAN(std::string_view s);
bool looksLikeLeitweg(std::string_view s);
std::string friendlyPath(std::string_view path);
std::string guessMime(const model::Attachment& a);
std::string attName(const model::Attachment& a);
std::string registerText(const Lang& l, std::string_view s);
std::vector<std::string> legalParts(std::string_view s);
std::vector<std::string> packLines(const std::vector<std::string>& parts);
partyView party(const Lang& l, const model::Party& p);
std::vector<std::string> addressLines(const Lang& l, const model::Address& a);
// Number of characters (code points) of a UTF-8 text.
size_t zeichen(std::string_view s);
bool blank(std::string_view s);
// Upper case of every letter (Unicode).
std::string gross(std::string_view s);

// The @font-face rules of the page: the embedded WOFF2 faces as data URIs.
std::string fontFaces();

// --- localised labels and values from the file ---------------------------------
std::string locLabel(const Lang& l, std::string_view label);
std::string locValue(const Lang& l, std::string_view value);

// --- payment code -----------------------------------------------------------------
std::optional<std::string> giroOf(const model::Document& doc);
std::optional<std::string> giroPNG(std::string_view name, std::string_view iban, std::string_view bic,
                                   std::string_view remittance, const model::Dec& amount);
// The payload of the EPC code (eleven lines), or nothing when no code is made.
std::optional<std::string> giroPayload(std::string_view name, std::string_view iban, std::string_view bic,
                                       std::string_view remittance, const model::Dec& amount);

// --- pictures -----------------------------------------------------------------------
struct kodiertesBild {
  std::string png;
  int breite = 0, hoehe = 0;
};
// The picture decoded (its size read from the header first), scaled with
// Catmull-Rom so that no side exceeds max, as PNG; nothing when it cannot
// be read or has too many pixels.
std::optional<kodiertesBild> encodeImage(std::string_view bytes, int max);

}  // namespace kh::xrviewer::render
