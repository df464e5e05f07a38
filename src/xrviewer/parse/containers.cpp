// PDF and ZIP containers of e-documents and the finishing of attachments.
#include <zip.h>

#include <algorithm>
#include <map>
#include <unordered_set>

#include "common/strings.h"
#include "xrviewer/i18n/i18n.h"
#include "xrviewer/parse/internal.h"
#include "xrviewer/parse/pdf.h"
#include "ziplimit/ziplimit.h"

namespace kh::xrviewer::parse {

namespace {

// A container is read inside another one at most once: the reader's entry
// is level 0, a container's candidates level 1.
constexpr int maxContainerLevel = 1;

bool digit(char c) { return c >= '0' && c <= '9'; }

// The name of a file inside a PDF up to the last "/", trailing slashes ignored.
std::string pdfBaseName(std::string_view name) {
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (auto p = name.rfind('/'); p != std::string_view::npos) name.remove_prefix(p + 1);
  return std::string(name);
}

}  // namespace

// Compares exactly, so the caller passes the name in lower case and without folders, as fromPDF
// does.
bool knownInvoiceName(std::string_view n) {
  return n == "factur-x.xml" || n == "zugferd-invoice.xml" || n == "xrechnung.xml" || n == "zugferd_invoice.xml";
}

// Works on the text alone, without touching the file system: "a/./b/../c.pdf" becomes "a/c.pdf",
// and an empty path becomes ".".
std::string cleanPath(std::string_view path) {
  bool absolut = !path.empty() && path[0] == '/';
  std::vector<std::string> teile;
  for (const std::string& t : kh::split(path, '/')) {
    if (t.empty() || t == ".") continue;
    if (t == "..") {
      // Only a real folder is taken back. A relative path keeps its leading "..", so "../../x"
      // stays as it is, while "/../x" becomes "/x" because nothing lies above the root.
      if (!teile.empty() && teile.back() != "..") {
        teile.pop_back();
      } else if (!absolut) {
        teile.push_back(t);
      }
      continue;
    }
    teile.push_back(t);
  }
  std::string out = (absolut ? "/" : "") + kh::join(teile, "/");
  return out.empty() ? "." : out;
}

// Looks for a line's position or seller item ID in the lower-cased ID, file name and description
// of the attachment. The first line that matches wins, by either way; the result is its ID in the
// original spelling, or "" for none.
std::string conventionLine(const std::vector<model::Line*>& lines, const model::Attachment& a) {
  if (a.ID.empty() && a.Filename.empty() && a.Description.empty()) return "";
  std::string label = kh::toLower(a.ID + " " + a.Filename + " " + a.Description);
  // Lines of one ID and seller item ID give the same answer; the first counts.
  std::unordered_set<std::string> gesehen;
  for (const model::Line* l : lines) {
    if (l->ID.empty()) continue;
    std::string id = kh::toLower(l->ID);
    std::string item = kh::toLower(l->SellerItemID);
    // The zero byte keeps the two parts apart; without it ID "1" with item "23" and ID "12" with
    // item "3" would give the same key.
    if (!gesehen.insert(id + '\0' + item).second) continue;
    for (const char* prefix : {"pos-", "pos_", "pos.", "pos. ", "pos ", "position ", "position-"}) {
      std::string pattern = prefix + id;
      size_t p = label.find(pattern);
      if (p == std::string::npos) continue;
      size_t nach = p + pattern.size();
      if (nach == label.size() || !digit(label[nach])) return l->ID;
    }
    // Item IDs of up to three characters are not used, as they turn up in other words too easily.
    if (item.size() > 3 && label.find(item) != std::string::npos) return l->ID;
  }
  return "";
}

// Numbers the attachments, links them to lines and writes the links back to the lines. The keys
// follow from the position in the list, so this has to run again after attachments are added.
void finishAttachments(model::Document& doc) {
  std::vector<model::Line*> lines = doc.AllLines();
  for (size_t i = 0; i < doc.Attachments.size(); ++i) {
    model::Attachment& a = doc.Attachments[i];
    a.Key = "A" + std::to_string(i + 1);
    // Links that the document gives itself take precedence; only an attachment without any is
    // matched by its name.
    if (a.LineIDs.empty()) {
      std::string id = conventionLine(lines, a);
      if (!id.empty()) {
        a.LineIDs = {id};
        a.AutoLinked = true;
      }
    }
  }
  std::unordered_map<std::string, std::vector<std::string>> keys;
  for (const auto& a : doc.Attachments) {
    for (const auto& id : a.LineIDs) {
      auto& k = keys[id];
      // Attachments are visited one after another, so a repeated key can only be the last one. An
      // attachment that names the same line twice is thus listed once.
      if (k.empty() || k.back() != a.Key) k.push_back(a.Key);
    }
  }
  for (model::Line* l : lines) {
    // Clearing first removes the keys of an earlier run, also from lines that no longer have an
    // attachment. Lines sharing an ID get the same keys.
    l->AttachmentKeys.clear();
    if (auto it = keys.find(l->ID); it != keys.end()) l->AttachmentKeys = it->second;
  }
}

void resolveReferenced(model::Document& doc, const Lookup& lookup) {
  for (auto& a : doc.Attachments) {
    // Skips attachments that have their content, name no file or point to a URI. Of the others,
    // those that lookup can't find stay in the list without data and get a note.
    if (a.Data || a.Filename.empty() || !a.URI.empty()) continue;
    if (auto data = lookup(a.Filename)) {
      a.Data = std::move(*data);
    } else {
      doc.Add(model::Finding{
          model::SevNote, "LSPT-ATT",
          i18n::T("Der Anhang „%s“ wird im Beleg erwähnt, liegt aber nicht neben der Datei.", a.Filename), "", 0});
    }
  }
}

namespace {

// Why an embedded file could not be read, for the user.
std::string problemText(const EmbeddedFile& f) {
  switch (f.Why) {
    case EmbeddedFile::NoContent: return i18n::T("die Datei hat keinen Inhalt");
    case EmbeddedFile::TooLarge: return i18n::T("entpackt größer als %d MB", MaxEntryBytes / 1048576);
    case EmbeddedFile::BudgetSpent:
      return i18n::T("zusammen mit den übrigen Dateien entpackt größer als %d MB", MaxTotalBytes / 1048576);
    case EmbeddedFile::Unreadable:
      return f.Detail.empty() ? i18n::T("der Inhalt kann nicht entpackt werden")
                              : i18n::T("der Inhalt kann nicht entpackt werden (%s)", f.Detail);
    case EmbeddedFile::None: break;
  }
  return "";
}

}  // namespace

// Picks the main XML among the embedded files, parses it and adds the other files as attachments.
// The budget is passed on to the unpacking. Throws if the PDF can't be read or has no usable main
// XML.
model::Document fromPDF(std::string_view name, std::string_view data, std::int64_t& budget) {
  std::vector<EmbeddedFile> files;
  try {
    files = embeddedFiles(data, MaxEntryBytes, budget);
  } catch (const std::exception& e) {
    throw i18n::Errorf("PDF kann nicht gelesen werden: %w", std::make_exception_ptr(kh::Error(e.what())));
  }
  // The main XML: the first file of a known name, else the first ".xml".
  int haupt = -1;
  // The known names are tried on all files before any other ".xml", so "factur-x.xml" wins even if
  // "other.xml" comes first.
  for (size_t i = 0; i < files.size(); ++i) {
    if (knownInvoiceName(kh::toLower(pdfBaseName(files[i].Name)))) {
      haupt = static_cast<int>(i);
      break;
    }
  }
  if (haupt < 0) {
    for (size_t i = 0; i < files.size(); ++i) {
      if (kh::endsWith(kh::toLower(files[i].Name), ".xml")) {
        haupt = static_cast<int>(i);
        break;
      }
    }
  }
  if (haupt < 0) throw i18n::Error("das PDF enthält keine eingebettete E-Rechnung (kein ZUGFeRD/Factur-X)");
  EmbeddedFile& xml = files[static_cast<size_t>(haupt)];
  // Without its main XML there is no document to show, so this fails as a whole; a different file
  // that can't be read costs only a warning below.
  if (!xml.Data) {
    throw i18n::Errorf("eingebettete Datei %s: %w", xml.Name, std::make_exception_ptr(kh::Error(problemText(xml))));
  }
  model::Document doc;
  try {
    // Moves the content out of files; the loop over the attachments skips this index and so never
    // uses the emptied entry.
    doc = fromXML(name, std::move(*xml.Data));
  } catch (const std::exception&) {
    throw i18n::Errorf("eingebettete Datei %s: %w", xml.Name, std::current_exception());
  }
  // "EN 16931 (CII)" becomes "EN 16931 (CII) in PDF (ZUGFeRD/Factur-X)". An empty standard stays
  // empty, and one that already names ZUGFeRD is not extended.
  if (!doc.Standard.empty() && doc.Standard.find("ZUGFeRD") == std::string::npos) {
    doc.Standard += " in PDF (ZUGFeRD/Factur-X)";
  }
  doc.SourcePDF = std::string(data);
  for (size_t i = 0; i < files.size(); ++i) {
    if (static_cast<int>(i) == haupt) continue;
    EmbeddedFile& f = files[i];
    if (!f.Data) {
      // Never a cut file shown as whole: the attachment is named and left out.
      doc.Add(model::Finding{model::SevWarning, "LSPT-ATT",
                             i18n::T("Der eingebettete Anhang „%s“ wurde weggelassen: %s.", f.Name, problemText(f)), "", 0});
      continue;
    }
    model::Attachment a;
    a.ID = f.Name;
    a.Filename = f.Name;
    a.Description = f.Description;
    a.Data = std::move(f.Data);
    doc.Attachments.push_back(std::move(a));
  }
  // The embedded files were added after the XML was parsed, so keys and line links have to be
  // worked out for the full list.
  finishAttachments(doc);
  return doc;
}

// Unpacks the entries into a table first and then tries the XML and PDF files among them; the
// first that can be read becomes the document. The whole table is needed before that, as an
// invoice may refer to any other entry.
model::Document fromZIP(std::string_view name, std::string_view data, int depth, std::int64_t& budget) {
  ziplimit::Speicherarchiv archiv(data);
  if (!archiv.za) {
    throw i18n::Errorf("ZIP-Archiv kann nicht gelesen werden: %w", std::make_exception_ptr(kh::Error(archiv.fehler)));
  }
  std::map<std::string, std::string> table;
  std::vector<std::string> candidates;
  std::int64_t declared = 0;
  zip_int64_t n = zip_get_num_entries(archiv.za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archiv.za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0 ||
        !(st.valid & ZIP_STAT_NAME)) {
      continue;
    }
    std::string entry = st.name;
    // Leaves out folders and every name containing "..", even one like "a..b.xml".
    if (entry.empty() || entry.back() == '/' || entry.find("..") != std::string::npos) continue;
    std::int64_t size = (st.valid & ZIP_STAT_SIZE) ? static_cast<std::int64_t>(st.size) : 0;
    // The declared sizes are added up and checked before the entry is inflated. Going over a limit
    // here rejects the whole archive, not just the entry.
    declared += size;
    if (size > MaxEntryBytes || declared > MaxTotalBytes) {
      throw i18n::Error("ZIP-Archiv ist zu groß oder stark komprimiert (Schutz vor ZIP-Bomben)");
    }
    // What is really inflated counts against the budget of the whole call,
    // whatever the entry declares.
    std::int64_t limit = std::min(MaxEntryBytes, budget);
    // The budget is spent: the entry is skipped like an oversized one.
    if (limit <= 0) continue;
    try {
      std::string content = ziplimit::Lesen(archiv.za, static_cast<zip_uint64_t>(i), limit);
      // Charges the real length. The budget is a reference, so nested containers draw on the same
      // amount.
      budget -= static_cast<std::int64_t>(content.size());
      std::string lower = kh::toLower(entry);
      if (kh::endsWith(lower, ".xml") || kh::endsWith(lower, ".pdf")) candidates.push_back(entry);
      table[entry] = std::move(content);
    } catch (const std::exception&) {
      // An unreadable or oversized entry is skipped, like a damaged one.
      continue;
    }
  }
  // Sorting makes the choice independent of the order in the archive: "a.xml" is tried before
  // "b.pdf".
  std::sort(candidates.begin(), candidates.end());
  for (const std::string& c : candidates) {
    const std::string& content = table[c];
    // At depth 0 a PDF or ZIP inside the archive is still read, as 0 + 1 does not exceed 1. At
    // depth 1 it is passed over, while plain XML is still tried.
    if (isContainerSignature(content) && depth + 1 > maxContainerLevel) continue;
    try {
      model::Document doc = bytesAt(c, content, depth + 1, budget);
      doc.FileName = baseName(name) + " \u203A " + c;
      std::string dir;
      if (auto p = c.rfind('/'); p != std::string::npos) dir = c.substr(0, p);
      resolveReferenced(doc, [&](const std::string& ref) -> std::optional<std::string> {
        // A reference is first taken relative to the folder of the invoice, then as written: for
        // "a/inv.xml", "../b/x.pdf" leads to "b/x.pdf". The content is copied, so the table stays
        // complete.
        for (const std::string& key : {cleanPath(dir.empty() ? ref : dir + "/" + ref), ref}) {
          if (auto it = table.find(key); it != table.end()) return it->second;
        }
        return std::nullopt;
      });
      return doc;
    } catch (const std::exception&) {
      // The next candidate is tried; this one's error is not the archive's.
      continue;
    }
  }
  // Reached when there was no candidate or none could be read.
  throw i18n::Error("das ZIP-Archiv enthält keinen unterstützten Beleg");
}

}  // namespace kh::xrviewer::parse
