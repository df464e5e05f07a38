/*
 * Recognises a document by its content and turns it into a model::Document. Bytes starts a fresh
 * byte budget and calls bytesAt, which sends PDF and ZIP signatures to the container readers and
 * everything else to fromXML. There the root element's name and namespace choose the UBL, CII or
 * openTRANS reader. The steps after the reader work on the same tree, and collectExtras has to
 * follow it because it reports what the reader left unread.
 */
#include "common/strings.h"
#include "xrviewer/i18n/i18n.h"
#include "xrviewer/parse/internal.h"
#include "xrviewer/schema/schema.h"

namespace kh::xrviewer::parse {

namespace {

constexpr std::string_view nsInvoice = "urn:oasis:names:specification:ubl:schema:xsd:Invoice-2";
constexpr std::string_view nsCreditNote = "urn:oasis:names:specification:ubl:schema:xsd:CreditNote-2";
constexpr std::string_view nsQuotation = "urn:oasis:names:specification:ubl:schema:xsd:Quotation-2";
constexpr std::string_view nsDespatch = "urn:oasis:names:specification:ubl:schema:xsd:DespatchAdvice-2";
constexpr std::string_view nsCII = "urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100";

bool openTRANSType(std::string_view local) {
  return local == "INVOICE" || local == "QUOTATION" || local == "DISPATCHNOTIFICATION";
}

// Inside the openTRANS namespace any root name counts, so a type without a reader, such as ORDER,
// reaches its own error message in fromXML. Without a namespace only the three known names count;
// otherwise every plain XML file would be taken for openTRANS.
bool isOpenTRANSRoot(const Node* root) {
  return root->Space().starts_with(OpenTRANSPrefix) || (root->Space().empty() && openTRANSType(root->Local()));
}

}  // namespace

ErrUnsupported::ErrUnsupported() : kh::Error(i18n::T("kein unterstützter elektronischer Beleg")) {}

std::exception_ptr unsupportedError() { return std::make_exception_ptr(ErrUnsupported()); }

// Both "C:\tmp\a.xml" and "C:a.xml" give "a.xml"; a name that ends in a separator gives an empty
// string.
std::string baseName(std::string_view name) {
  if (auto p = name.find_last_of("/\\"); p != std::string_view::npos) name.remove_prefix(p + 1);
  // A drive prefix such as "C:" without any separator.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    name.remove_prefix(2);
  }
  return std::string(name);
}

model::Document fromXML(std::string_view name, std::string_view data) { return fromXML(name, std::string(data)); }

model::Document fromXML(std::string_view name, std::string&& data) {
  model::Document doc;
  doc.SourceXML = std::move(data);
  // The tree points into SourceXML, which stays unchanged while it lives.
  xmlx::Result r = xmlx::Parse(doc.SourceXML, true);
  doc.FileName = baseName(name);
  // Assigned, not appended, so this has to come before the first nsFinding or reader call, whose
  // findings it would otherwise overwrite.
  doc.Findings = std::move(r.Findings);
  Node* root = r.Root;
  std::string_view local = root->Local();
  auto nsFinding = [&](std::string msg) { doc.Add(model::Finding{model::SevWarning, "LSPT-NS", std::move(msg), "", 0}); };

  // Name and namespace must match as a pair: an Invoice root in the CreditNote namespace falls
  // through to the later branch that warns and still reads it as UBL.
  if ((local == "Invoice" && root->Space() == nsInvoice) || (local == "CreditNote" && root->Space() == nsCreditNote) ||
      (local == "Quotation" && root->Space() == nsQuotation) ||
      (local == "DespatchAdvice" && root->Space() == nsDespatch)) {
    parseUBL(root, doc);
    checkCodeLists(root, true, doc);
  } else if (local == "CrossIndustryInvoice" && root->Space() == nsCII) {
    parseCII(root, doc);
    checkCodeLists(root, false, doc);
  } else if (isOpenTRANSRoot(root)) {
    if (!openTRANSType(local)) {
      throw i18n::Errorf("%w: openTRANS-Dokumenttyp %s wird noch nicht unterstützt", unsupportedError(),
                         std::string(local));
    }
    if (root->Space().empty()) nsFinding(i18n::T("Die openTRANS-Datei hat keinen Namespace; sie wird trotzdem gelesen."));
    parseOpenTRANS(root, doc);
  } else if (local == "Invoice" || local == "CreditNote" || local == "Quotation" || local == "DespatchAdvice") {
    nsFinding(i18n::T("Unbekannter Namespace „%s“; die Datei wird als UBL gelesen.", std::string(root->Space())));
    parseUBL(root, doc);
    checkCodeLists(root, true, doc);
  } else if (local == "CrossIndustryInvoice") {
    nsFinding(i18n::T("Unbekannter Namespace „%s“; die Datei wird als CII gelesen.", std::string(root->Space())));
    parseCII(root, doc);
    checkCodeLists(root, false, doc);
  } else {
    throw i18n::Errorf("%w (Wurzelelement %s)", unsupportedError(), std::string(local));
  }
  schema::CheckNames(root, [&doc](model::Finding f) { doc.Add(std::move(f)); });
  collectExtras(doc, root);
  finishAttachments(doc);
  return doc;
}

bool isContainerSignature(std::string_view data) {
  return data.size() >= 4 && (data.substr(0, 4) == "%PDF" || data.substr(0, 4) == std::string_view("PK\x03\x04", 4));
}

model::Document bytesAt(std::string_view name, std::string_view data, int depth, std::int64_t& budget) {
  if (data.size() >= 4 && data.substr(0, 4) == "%PDF") return fromPDF(name, data, budget);
  if (data.size() >= 4 && data.substr(0, 4) == std::string_view("PK\x03\x04", 4)) {
    return fromZIP(name, data, depth, budget);
  }
  return fromXML(name, data);
}

// A container goes on as a view of the caller's buffer; plain XML moves its buffer into SourceXML,
// which saves a copy of the whole text.
model::Document bytesAt(std::string_view name, std::string&& data, int depth, std::int64_t& budget) {
  if (isContainerSignature(data)) return bytesAt(name, std::string_view(data), depth, budget);
  return fromXML(name, std::move(data));
}

model::Document Bytes(std::string_view name, std::string_view data) {
  // One budget per outermost call, passed down by reference, so nested containers draw on the same
  // total instead of each getting MaxTotalBytes.
  std::int64_t budget = MaxTotalBytes;
  return bytesAt(name, data, 0, budget);
}

model::Document Bytes(std::string_view name, std::string&& data) {
  std::int64_t budget = MaxTotalBytes;
  return bytesAt(name, std::move(data), 0, budget);
}

}  // namespace kh::xrviewer::parse
