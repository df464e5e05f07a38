#pragma once
// For tests of PDF output: running the independent readers (qpdf, poppler,
// zbar, openssl) and reading their answers.
#include <sys/wait.h>
#include <zlib.h>

#include <cstdint>

#include <boost/json.hpp>
#include <cstdio>
#include <map>
#include <sstream>
#include <vector>
#include <string>
#include <utility>

namespace kh::pdfgen::testhilfe {

// A PNG of w × h pixels with the given chunks after IHDR (CRCs computed).
inline std::string pngChunk(const std::string& typ, const std::string& daten) {
  std::string c;
  uint32_t n = uint32_t(daten.size());
  for (int i = 3; i >= 0; --i) c.push_back(char((n >> (8 * i)) & 0xff));
  std::string td = typ + daten;
  c += td;
  uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(td.data()), uInt(td.size())));
  for (int i = 3; i >= 0; --i) c.push_back(char((crc >> (8 * i)) & 0xff));
  return c;
}
inline std::string pngKopf(uint32_t w, uint32_t h, const std::string& idat) {
  std::string ihdr;
  for (uint32_t v : {w, h})
    for (int i = 3; i >= 0; --i) ihdr.push_back(char((v >> (8 * i)) & 0xff));
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bit RGB
  return std::string("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", idat) + pngChunk("IEND", "");
}
inline std::string deflate(const std::string& roh) {
  uLongf n = compressBound(uLong(roh.size()));
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(roh.data()), uLong(roh.size()), 9);
  out.resize(n);
  return out;
}
// A red PNG of 4 × 4 pixels.
inline std::string rotesPng() {
  std::string roh;
  for (int r = 0; r < 4; ++r) {
    roh.push_back('\0');
    for (int c = 0; c < 4; ++c) roh += std::string("\xff\x00\x00", 3);
  }
  return pngKopf(4, 4, deflate(roh));
}


// Runs the shell command; exit status and standard output.
inline std::pair<int, std::string> ausfuehren(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {-1, out};
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// pdffonts lists at least one font and each with "yes" in the column emb.
inline bool alleSchriftenEingebettet(const std::string& pdffonts) {
  std::istringstream in(pdffonts);
  std::string zeile;
  int n = 0;
  std::size_t spalteEmb = std::string::npos;
  while (std::getline(in, zeile)) {
    if (spalteEmb == std::string::npos) {
      spalteEmb = zeile.find(" emb ");
      continue;
    }
    if (zeile.rfind("---", 0) == 0 || zeile.empty()) continue;
    if (zeile.size() < spalteEmb + 4 || zeile.compare(spalteEmb + 1, 3, "yes") != 0) return false;
    ++n;
  }
  return n > 0;
}

// The internal links of a PDF as qpdf --json shows them: per link area the
// page it stands on and the page its GoTo action jumps to (both from 1),
// with the target's top in points. Pages are matched by their object.
struct GoToVerweis {
  int Seite = 0;
  int Ziel = 0;
  double Oben = 0;
};
inline std::vector<GoToVerweis> gotoVerweise(const std::string& datei) {
  std::vector<GoToVerweis> out;
  auto [rc, json] = ausfuehren("qpdf --json=2 --json-key=pages --json-key=qpdf " + datei);
  if (rc != 0 && rc != 3) return out;
  boost::json::value v = boost::json::parse(json);
  std::map<std::string, int> seiteVon;
  const auto& pages = v.at("pages").as_array();
  for (std::size_t i = 0; i < pages.size(); ++i) seiteVon[std::string(pages[i].at("object").as_string())] = int(i + 1);
  const auto& objekte = v.at("qpdf").as_array().at(1).as_object();
  auto wert = [&](const boost::json::value& ref) -> const boost::json::value& {
    if (ref.is_string()) return objekte.at("obj:" + std::string(ref.as_string())).at("value");
    return ref;
  };
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const auto& seite = wert(pages[i].at("object")).as_object();
    if (!seite.contains("/Annots")) continue;
    for (const auto& a : wert(seite.at("/Annots")).as_array()) {
      const auto& an = wert(a).as_object();
      if (!an.contains("/A")) continue;
      const auto& akt = wert(an.at("/A")).as_object();
      if (akt.at("/S") != "/GoTo") continue;
      const auto& d = wert(akt.at("/D")).as_array();
      GoToVerweis g;
      g.Seite = int(i + 1);
      g.Ziel = seiteVon[std::string(d.at(0).as_string())];
      g.Oben = d.at(3).is_number() ? d.at(3).to_number<double>() : 0;
      out.push_back(g);
    }
  }
  return out;
}

// One word as `pdftotext -bbox` places it, in millimetres from the top left.
struct Wort {
  int seite = 0;
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  std::string text;
};

// Every word of the PDF file with its box, read by poppler.
inline std::vector<Wort> woerter(const std::string& pdfDatei) {
  std::vector<Wort> out;
  const std::string html = ausfuehren("pdftotext -bbox '" + pdfDatei + "' -").second;
  const double mm = 25.4 / 72;
  int seite = 0;
  size_t pos = 0;
  auto attr = [&](size_t von, const char* name) {
    size_t a = html.find(std::string(name) + "=\"", von);
    return a == std::string::npos ? 0.0 : std::stod(html.substr(a + std::string(name).size() + 2)) * mm;
  };
  while (true) {
    size_t p = html.find('<', pos);
    if (p == std::string::npos) break;
    if (html.compare(p, 5, "<page") == 0) {
      ++seite;
    } else if (html.compare(p, 6, "<word ") == 0) {
      size_t ende = html.find('>', p);
      size_t zu = html.find("</word>", ende);
      Wort w;
      w.seite = seite;
      w.xMin = attr(p, "xMin");
      w.yMin = attr(p, "yMin");
      w.xMax = attr(p, "xMax");
      w.yMax = attr(p, "yMax");
      w.text = html.substr(ende + 1, zu - ende - 1);
      out.push_back(w);
      pos = zu;
      continue;
    }
    pos = p + 1;
  }
  return out;
}

}  // namespace kh::pdfgen::testhilfe
