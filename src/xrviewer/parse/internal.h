#pragma once
// The pieces of the reader shared by its source files: the value reader
// (mapper), the syntax readers and the attachment steps.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xrviewer/model/model.h"
#include "xrviewer/parse/parse.h"
#include "xrviewer/xmlx/xmlx.h"

namespace kh::xrviewer::parse {

using xmlx::Node;

// Limits of the containers.
inline constexpr std::int64_t MaxEntryBytes = 104857600;  // 100 MiB per embedded file or ZIP entry
inline constexpr std::int64_t MaxTotalBytes = 167772160;  // 160 MiB per call over all levels
// The most lines a CII line tree builds.
inline constexpr std::size_t MaxTreeLines = 2000000;
// The most copies a CII line tree makes of lines whose ID is shared: a few
// kilobytes of lines naming each other's IDs would otherwise fill the line
// limit with copies and take gigabytes.
inline constexpr std::size_t MaxCopiedLines = 20000;
// The most bytes of an extra's text.
inline constexpr std::size_t MaxExtraBytes = 300;

// Reads values from the tree into the document: marks the element read and
// turns malformed numbers and dates into findings.
struct mapper {
  model::Document& doc;

  std::string str(Node* n, std::string_view path);
  model::Dec dec(Node* n, std::string_view path, std::string_view label);
  model::Date date(Node* n, std::string_view path, std::string_view label);
  // Appends a finding with the element's path and line (none: empty, 0).
  void find(model::Severity sev, std::string rule, std::string message, Node* n);
};

// The first payment means with a code fills the payment's own fields; every
// further one becomes an alternative.
// Room for n lines in one allocation, filled once (with huge pages where
// it is large: lines are big, a long invoice fills many megabytes).
void reserveLines(std::vector<model::Line>& lines, size_t n);

void addPaymentMeans(model::Payment& p, model::PaymentAlt means);

// Appends a reference when its value, trimmed, is not empty.
void addRef(std::vector<model::LabeledValue>& refs, std::string label, std::string_view value, std::string bt);

// The schemes of party and item identifiers and of item classifications
// against their code lists (BR-CL-10, BR-CL-13, BR-CL-21).
void checkCodeLists(Node* root, bool ubl, model::Document& doc);

// Every unread leaf with text becomes an Extra.
void collectExtras(model::Document& doc, Node* root);

// Standard Base64 of a text with every blank, tab and line end removed; the
// bytes decoded before a fault, and whether the whole text was valid.
std::pair<std::string, bool> decodeBase64Lenient(std::string_view raw);

// Places CII lines under the parents they name (parents[i] belongs to
// lines[i]; every line of a shared ID gets the children of that ID) and
// appends the top-level lines to the document; at most 33 levels and `limit`
// lines, with one finding for what is left out.
void buildLineTree(mapper& m, std::vector<model::Line> lines, const std::vector<std::string>& parents,
                   model::Document& doc, std::size_t limit = MaxTreeLines);

// The syntax readers.
void parseUBL(Node* root, model::Document& doc);
void parseCII(Node* root, model::Document& doc);
void parseOpenTRANS(Node* root, model::Document& doc);
// The openTRANS namespace prefix (the 2.1 namespace cut after its last "/").
inline constexpr std::string_view OpenTRANSPrefix = "http://www.opentrans.org/XMLSchema/";

// Containers and attachments.
model::Document fromPDF(std::string_view name, std::string_view data, std::int64_t& budget);
model::Document fromZIP(std::string_view name, std::string_view data, int depth, std::int64_t& budget);
// Input that starts with "%PDF" or the ZIP local-header signature.
bool isContainerSignature(std::string_view data);
// Bytes with the container level and the shared budget of inflated bytes.
model::Document bytesAt(std::string_view name, std::string_view data, int depth, std::int64_t& budget);
model::Document bytesAt(std::string_view name, std::string&& data, int depth, std::int64_t& budget);
using Lookup = std::function<std::optional<std::string>(const std::string& name)>;
void resolveReferenced(model::Document& doc, const Lookup& lookup);
void finishAttachments(model::Document& doc);
std::string conventionLine(const std::vector<model::Line*>& lines, const model::Attachment& a);
// The last element of a name with "/" or "\" separators (a drive prefix dropped).
std::string baseName(std::string_view name);
// A slash path with "." and ".." steps resolved and double slashes removed.
std::string cleanPath(std::string_view path);

}  // namespace kh::xrviewer::parse
