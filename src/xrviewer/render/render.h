#pragma once
// A read e-document shown to people: as a self-contained HTML page that
// paginates itself in the browser, as an A4 PDF that breaks its pages the
// same way, and as one-page PDFs of its picture attachments; each with the
// receipt stamp of the receiving business and, for invoices to be paid by
// transfer, the EPC payment code. All texts come from the view model of the
// document in the chosen language (German or English).
#include <boost/describe.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xrviewer/model/model.h"

namespace kh::xrviewer::render {

// One field of the receipt stamp. Kind: "" a text field with a writing
// line, "check" a check box, "fixed" a fixed text (the label only), "sign"
// a signature field; any other kind is drawn like a text field.
struct StampField {
  std::string Label;
  std::string Value;  // may hold the placeholder "{heute}"
  std::string Kind;
  std::vector<std::string> Options;  // carried along, not drawn
  std::string Source;                // where Prefill takes the value from
  bool Required = false;             // carried along, not drawn
};
BOOST_DESCRIBE_STRUCT(StampField, (), (Label, Value, Kind, Options, Source, Required))

// The receipt stamp: a dashed, rounded box in which the receiving business
// notes its checks on paper.
struct Stamp {
  std::string Title;
  std::vector<StampField> Fields;
  int Columns = 0;   // 2: two columns, anything else one
  std::string Logo;  // a PNG as data URI, or empty

  // A copy whose field values have every "{heute}" replaced by the date of
  // the time (DD.MM.YYYY in the local time zone).
  Stamp Expand(std::chrono::system_clock::time_point t) const;
  // Field label → value proposed from the document, for every field that
  // names a source with a non-empty value (a later label overwrites).
  std::map<std::string, std::string> Prefill(const model::Document& doc) const;
};
BOOST_DESCRIBE_STRUCT(Stamp, (), (Title, Fields, Columns, Logo))

// The stored JSON form ("title", "fields", "columns", "logo"; a field with
// "label", "value", "kind", "options", "source", "required"; empty and
// zero members left out) and back. Throws kh::Error for text that is no
// stamp.
std::string StampJSON(const Stamp& s);
Stamp StampFromJSON(std::string_view json);

// The built-in templates "invoice" (any unknown name), "quotation" and
// "despatch".
Stamp StampTemplate(std::string_view name);
// The template of the document kind, expanded with the time.
Stamp DefaultStamp(model::Kind kind, std::chrono::system_clock::time_point t);
// The value of a source: "due", "order", "number", "seller", "project",
// "buyerref", "contract", "costcenter"; empty for any other.
std::string StampSource(const model::Document& doc, std::string_view source);
// A PNG data URI of at most 400,000 characters whose Base64 part decodes.
bool ValidLogo(std::string_view text);
// The PNG bytes of a valid logo; nothing otherwise.
std::optional<std::string> logoPNG(std::string_view text);

struct RenderOptions {
  render::Stamp Stamp;  // empty title and no fields: the default stamp of the kind
  bool HideStamp = false;
  bool Carry = false;  // carry-over sums at page breaks of priced documents
  bool HideExtras = false;
  bool ColorPrint = false;
  bool GiroCode = false;  // the EPC payment code
  std::chrono::system_clock::time_point Now{};  // the epoch: now
  std::string Lang;
};

// Carry-over and payment code on, now, German; everything else off.
RenderOptions DefaultOptions();

// The self-contained HTML page of the document (styles, fonts, script and
// pictures inline). Throws kh::Error when an embedded file or the template
// fails.
std::string HTML(const model::Document& doc, RenderOptions opts);
// The A4 PDF of the document. Throws kh::Error (a font that cannot be
// loaded, a drawing or writing error).
std::string PDF(const model::Document& doc, RenderOptions opts);
// A one-page PDF of the picture attachment with the key; nothing when there
// is no such attachment, it has no data or the picture cannot be read or is
// too large (then the caller embeds the file). Throws kh::Error for font,
// drawing and writing errors.
std::optional<std::string> ImagePage(const model::Document& doc, std::string_view key, RenderOptions opts);
// The MIME type of an attachment: the declared one unless empty or "url",
// else by file extension, else by the first bytes, else
// "application/octet-stream".
std::string MimeOf(const model::Attachment& a);

}  // namespace kh::xrviewer::render
