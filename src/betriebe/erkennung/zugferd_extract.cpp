// Scans a PDF file's raw bytes for embedded invoice XML. One budget of
// inflated bytes covers the whole file: a file of many small compressed
// streams cannot inflate to gigabytes.
#include "betriebe/erkennung/zugferd_extract.h"

#include <re2/re2.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "common/error.h"

namespace kh::betriebe {

namespace {

// Latin-1 makes RE2 treat each byte as one character; in UTF-8 mode the binary stream data of a
// PDF would not match reliably. The memory limit is raised to 64 MiB.
RE2::Options bytesOptionen() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  o.set_max_mem(64 << 20);
  return o;
}

struct ZugferdMuster {
  // Captures the object number and the body up to the first endobj that follows.
  RE2 objekt{R"((?s)(\d+)\s+\d+\s+obj\b(.*?)endobj)", bytesOptionen()};
  RE2 streamDaten{R"((?s)stream\r?\n(.*?)\r?\nendstream)", bytesOptionen()};
  RE2 flateName{R"(/Filter\s*/FlateDecode)", bytesOptionen()};
  RE2 flateArray{R"(/Filter\s*\[\s*/FlateDecode)", bytesOptionen()};
  RE2 uf{R"((?i)/UF\s*\(([^)]+\.xml)\))", bytesOptionen()};
  RE2 f{R"((?i)/F\s*\(([^)]+\.xml)\))", bytesOptionen()};
  // The second group is filled only when the length is a reference to another object, as in
  // "/Length 12 0 R"; the 12 is then no byte count.
  RE2 laenge{R"(/Length\s+(\d+)(\s+\d+\s+R)?)", bytesOptionen()};
  RE2 streamStart{R"(stream\r?\n)", bytesOptionen()};
  // Captures the number of the stream object that a file specification points to, not the number
  // of the specification itself.
  RE2 ef{R"(/EF\s*<<[^>]*?/(?:UF|F)\s+(\d+)\s+\d+\s+R)", bytesOptionen()};
};
// The patterns are compiled once, at the first call, and then shared.
const ZugferdMuster& zugferdMuster() {
  static const ZugferdMuster m;
  return m;
}

// Returns a view into body, so the file buffer must outlive it. The stated length is tried first
// because binary data may itself contain the end marker; the pattern search is the fallback.
std::optional<std::string_view> zugferdStreamDaten(std::string_view body) {
  const ZugferdMuster& m = zugferdMuster();
  std::string laenge, ref;
  // Fewer than 19 digits always fit into a long long, so stoll cannot overflow here.
  if (RE2::PartialMatch(body, m.laenge, &laenge, &ref) && ref.empty() && laenge.size() < 19) {
    long long n = std::stoll(laenge);
    re2::StringPiece rest(body.data(), body.size());
    re2::StringPiece treffer;
    if (m.streamStart.Match(rest, 0, rest.size(), RE2::UNANCHORED, &treffer, 1)) {
      size_t start = size_t(treffer.data() + treffer.size() - body.data());
      if (start + size_t(n) <= body.size() && n >= 0) {
        std::string_view danach = body.substr(start + size_t(n));
        size_t i = 0;
        while (i < danach.size() && (danach[i] == ' ' || danach[i] == '\t' || danach[i] == '\r' || danach[i] == '\n')) ++i;
        // The length is believed only if endstream follows after optional white space. A wrong
        // length falls through to the search below.
        if (danach.substr(i, 9) == "endstream") return body.substr(start, size_t(n));
      }
    }
  }
  re2::StringPiece daten;
  // Takes the data up to the first line break followed by endstream; that line break is not part
  // of the data.
  if (RE2::PartialMatch(re2::StringPiece(body.data(), body.size()), m.streamDaten, &daten))
    return std::string_view(daten.data(), daten.size());
  return std::nullopt;
}

bool beginntMitXML(std::string_view kopf) {
  size_t i = 0;
  while (i < kopf.size() && (kopf[i] == ' ' || kopf[i] == '\t' || kopf[i] == '\r' || kopf[i] == '\n')) ++i;
  return kopf.substr(i, 5) == "<?xml";
}

// One run of the inflater over the data. With ziel the bytes are kept;
// without, only counted (and the first 200 kept as the head).
struct Lauf {
  // True only when the stream's regular end was reached, so cut-off, damaged and over-limit data
  // leave it false.
  bool ok = false;
  bool kopfXML = false;
  bool abgebrochen = false;  // head not XML: stopped early
  // Bytes produced by the run; after a counting run this is the exact size the second run may
  // write.
  long long groesse = 0;
};

// With roh set, the negative window size makes zlib expect raw deflate data without its header.
// The limit grenze applies to this run alone, while budget is charged only by counting runs, so
// content is not paid for twice.
Lauf inflieren(std::string_view daten, bool roh, long long grenze, std::string* ziel, long long& budget) {
  Lauf l;
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if ((roh ? inflateInit2(&z, -15) : inflateInit(&z)) != Z_OK) return l;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(daten.data()));
  z.avail_in = uInt(daten.size());
  std::string kopf;
  char buf[65536];
  bool kopfGeprueft = false;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    int rc = inflate(&z, Z_NO_FLUSH);
    size_t n = sizeof buf - z.avail_out;
    if (n > 0) {
      l.groesse += (long long)n;
      if (!ziel) budget -= (long long)n;
      // The check comes before the append, so ziel never grows beyond grenze. Reaching the limit
      // exactly is allowed, which the second run relies on.
      if (l.groesse > grenze || (!ziel && budget < 0)) break;
      if (ziel) ziel->append(buf, n);
      if (kopf.size() < 200) kopf.append(buf, std::min(n, 200 - kopf.size()));
      // The head is judged as soon as 200 bytes are there, so a large image or font stream stops
      // after its first buffer instead of being inflated to the end.
      if (!kopfGeprueft && kopf.size() >= 200) {
        kopfGeprueft = true;
        l.kopfXML = beginntMitXML(kopf);
        if (!l.kopfXML) {
          l.abgebrochen = true;
          break;
        }
      }
    }
    if (rc == Z_STREAM_END) {
      // Content shorter than 200 bytes never reached the check above and is judged here.
      if (!kopfGeprueft) l.kopfXML = beginntMitXML(kopf);
      l.ok = true;
      break;
    }
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // data end before the stream's end
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
  }
  // Each break out of the loop leads here, so zlib's state is released after failures too.
  inflateEnd(&z);
  return l;
}

// The inflated content, or nothing (damaged, not an XML document, over budget).
std::optional<std::string> zugferdInflate(std::string_view daten, long long& budget) {
  long long grenze = std::min<long long>(budget, ZugferdBudget);
  bool roh = false;
  Lauf l = inflieren(daten, false, grenze, nullptr, budget);
  // The data inflated properly but is not XML, so a second try as raw deflate would be pointless.
  if (l.abgebrochen) return std::nullopt;
  if (!l.ok) {
    // The bytes of the failed first try stay charged, so the raw try gets only what is left.
    if (budget <= 0) return std::nullopt;
    grenze = std::min<long long>(budget, ZugferdBudget);
    roh = true;
    l = inflieren(daten, true, grenze, nullptr, budget);
    if (!l.ok || l.abgebrochen) return std::nullopt;
  }
  if (!l.kopfXML) return std::nullopt;
  std::string out;
  out.reserve(size_t(l.groesse));
  long long egal = 0;
  // The second run repeats the mode that worked and keeps the bytes. Counting first means memory
  // is reserved only for content that starts as XML, and at its exact size.
  Lauf zwei = inflieren(daten, roh, l.groesse, &out, egal);
  if (!zwei.ok) return std::nullopt;
  return out;
}

// Maps the number of an embedded stream to its file name. An object with "/UF (a.xml) /EF << /F 12
// 0 R >>" gives the entry "12" to "a.xml"; /F supplies the name only where /UF has no match.
std::map<std::string, std::string> zugferdNamenJeObjekt(const std::vector<std::pair<std::string, std::string_view>>& objekte) {
  const ZugferdMuster& m = zugferdMuster();
  std::map<std::string, std::string> namen;
  for (const auto& [_, body] : objekte) {
    std::string nr;
    re2::StringPiece b(body.data(), body.size());
    if (!RE2::PartialMatch(b, m.ef, &nr)) continue;
    std::string name;
    if (!RE2::PartialMatch(b, m.uf, &name)) RE2::PartialMatch(b, m.f, &name);
    if (!name.empty()) namen[nr] = name;
  }
  return namen;
}

// Takes the first XML file name anywhere in the file, without any link to a particular stream.
std::string zugferdGuessFilename(std::string_view datei) {
  const ZugferdMuster& m = zugferdMuster();
  std::string name;
  re2::StringPiece d(datei.data(), datei.size());
  if (RE2::PartialMatch(d, m.uf, &name)) return name;
  if (RE2::PartialMatch(d, m.f, &name)) return name;
  return "";
}

// A plain text search, not a parse: it only sorts out other XML such as metadata.
bool istRechnung(const std::string& x) {
  return x.find("CrossIndustryInvoice") != std::string::npos ||
         x.find("urn:oasis:names:specification:ubl") != std::string::npos || x.find(":Invoice") != std::string::npos;
}

}  // namespace

std::vector<ZugferdExtracted> ExtractZugferdAlle(const std::string& path) {
  std::string datei;
  {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw Error("PDF konnte nicht gelesen werden: open " + path + ": " + std::strerror(errno));
    f.seekg(0, std::ios::end);
    auto n = f.tellg();
    if (n < 0) throw Error("PDF konnte nicht gelesen werden: " + path);
    datei.resize(size_t(n));
    f.seekg(0);
    f.read(datei.data(), n);
    if (!f) throw Error("PDF konnte nicht gelesen werden: read " + path + ": " + std::strerror(errno));
  }
  const ZugferdMuster& m = zugferdMuster();
  // The bodies are views into datei, which must therefore not be changed or resized from here on.
  std::vector<std::pair<std::string, std::string_view>> objekte;
  re2::StringPiece rest(datei);
  re2::StringPiece nr, body;
  while (RE2::FindAndConsume(&rest, m.objekt, &nr, &body))
    objekte.emplace_back(std::string(nr.data(), nr.size()), std::string_view(body.data(), body.size()));
  if (objekte.empty()) return {};
  // Collected before the streams are visited, because a file specification may stand after the
  // stream it names.
  auto namen = zugferdNamenJeObjekt(objekte);

  long long budget = ZugferdBudget;
  std::vector<ZugferdExtracted> out;
  for (const auto& [num, b] : objekte) {
    auto daten = zugferdStreamDaten(b);
    if (!daten) continue;
    std::string inhalt;
    re2::StringPiece bp(b.data(), b.size());
    if (RE2::PartialMatch(bp, m.flateName) || RE2::PartialMatch(bp, m.flateArray)) {
      // Skips only this stream: uncompressed ones further on cost no budget and are still
      // examined.
      if (budget <= 0) continue;
      auto i = zugferdInflate(*daten, budget);
      if (!i) continue;
      inhalt = std::move(*i);
    } else {
      // Checks the head on the view, so other uncompressed streams are not copied.
      if (!beginntMitXML(daten->substr(0, 200))) continue;
      inhalt = std::string(*daten);
    }
    if (!beginntMitXML(std::string_view(inhalt).substr(0, 200))) continue;
    if (!istRechnung(inhalt)) continue;
    // Each text once (compared in place: a second copy of a large XML would
    // double the memory).
    if (std::any_of(out.begin(), out.end(), [&](const ZugferdExtracted& z) { return z.XML == inhalt; })) continue;
    auto n = namen.find(num);
    out.push_back({std::move(inhalt), n == namen.end() ? "" : n->second});
  }
  if (out.empty()) return out;
  // Named entries come first, in order of name; unnamed ones follow and, as the sort is stable,
  // keep their order in the file.
  std::stable_sort(out.begin(), out.end(), [](const ZugferdExtracted& a, const ZugferdExtracted& b) {
    if (a.Filename.empty() != b.Filename.empty()) return !a.Filename.empty();
    if (a.Filename.empty()) return false;
    return a.Filename < b.Filename;
  });
  if (out.size() == 1) {
    if (out[0].Filename.empty()) {
      // Guessing is done only for a single result; with several, the name found could belong to
      // another one.
      out[0].Filename = zugferdGuessFilename(datei);
      if (out[0].Filename.empty()) out[0].Filename = "embedded.xml";
    }
  } else {
    for (size_t i = 0; i < out.size(); ++i) {
      if (!out[i].Filename.empty()) continue;
      char b[32];
      // The number is the place in the sorted list, so after two named entries the first unnamed
      // one becomes embedded_003.xml.
      std::snprintf(b, sizeof b, "embedded_%03zu.xml", i + 1);
      out[i].Filename = b;
    }
  }
  return out;
}

std::optional<ZugferdExtracted> ExtractZugferd(const std::string& path) {
  auto alle = ExtractZugferdAlle(path);
  if (alle.empty()) return std::nullopt;
  // After the sort this is the alphabetically first named invoice, or the first unnamed one in the
  // file if none has a name.
  return alle.front();
}

}  // namespace kh::betriebe
