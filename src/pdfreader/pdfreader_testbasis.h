#pragma once
// Hand-made PDF files for tests: a classic file from object bodies, object
// streams and cross-reference streams.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <string>
#include <vector>

namespace kh::pdfreader::testbasis {

// A classic file from object bodies (numbers from 1), catalog = object 1.
inline std::string pdfAus(const std::vector<std::string>& objekte, const std::string& trailerZusatz = "",
                          const std::string& kopf = "%PDF-1.4\n") {
  std::string s = kopf;
  std::vector<size_t> off;
  for (size_t i = 0; i < objekte.size(); ++i) {
    off.push_back(s.size());
    s += std::to_string(i + 1) + " 0 obj\n" + objekte[i] + "\nendobj\n";
  }
  size_t x = s.size();
  s += "xref\n0 " + std::to_string(objekte.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : off) {
    char b[32];
    std::snprintf(b, sizeof b, "%010zu 00000 n \n", o);
    s += b;
  }
  s += "trailer\n<< /Size " + std::to_string(objekte.size() + 1) + " /Root 1 0 R " + trailerZusatz + ">>\nstartxref\n" +
       std::to_string(x) + "\n%%EOF\n";
  return s;
}

// mib MiB of zero bytes as one zlib stream (FlateDecode), made piecewise:
// 1 GiB gives about 1 MB.
inline std::string flateNullen(int mib) {
  std::string roh;
  z_stream z{};
  deflateInit(&z, 9);
  std::string nullen(1 << 20, '\0');
  char out[1 << 16];
  for (int i = 0; i < mib; ++i) {
    z.next_in = reinterpret_cast<Bytef*>(nullen.data());
    z.avail_in = uInt(nullen.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      deflate(&z, i == mib - 1 ? Z_FINISH : Z_NO_FLUSH);
      roh.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return roh;
}

// An object stream's body holding the objects (number, text); laenge is
// the /Length entry's value ("" for the real length, or e.g. "4 0 R").
inline std::string objektStrom(const std::vector<std::pair<uint32_t, std::string>>& objekte,
                               const std::string& zusatz = "", const std::string& laenge = "") {
  std::string kopf, rumpf;
  for (const auto& [nr, text] : objekte) {
    kopf += std::to_string(nr) + " " + std::to_string(rumpf.size()) + " ";
    rumpf += text + "\n";
  }
  std::string daten = kopf + rumpf;
  return "<< /Type /ObjStm /N " + std::to_string(objekte.size()) + " /First " + std::to_string(kopf.size()) +
         " /Length " + (laenge.empty() ? std::to_string(daten.size()) : laenge) + " " + zusatz + ">>\nstream\n" +
         daten + "\nendstream";
}

// A file with a cross-reference stream (W [1 4 2]): the objects at offsets
// (number, body), the objects in object streams (number, stream, index).
// The xref stream takes the next free number; size, when not 0, replaces
// its /Size. Catalog = object 1.
struct ImStrom {
  uint32_t nr, strom, index;
};
inline std::string xrefStromPdf(const std::vector<std::pair<uint32_t, std::string>>& objekte,
                                const std::vector<ImStrom>& imStrom, long long size = 0,
                                const std::string& zusatz = "") {
  std::string s = "%PDF-1.5\n";
  uint32_t hoechste = 0;
  std::vector<std::pair<uint32_t, size_t>> off;
  for (const auto& [nr, koerper] : objekte) {
    off.emplace_back(nr, s.size());
    s += std::to_string(nr) + " 0 obj\n" + koerper + "\nendobj\n";
    hoechste = std::max(hoechste, nr);
  }
  for (const auto& i : imStrom) hoechste = std::max(hoechste, i.nr);
  const uint32_t xnr = hoechste + 1;
  const size_t xoff = s.size();
  off.emplace_back(xnr, xoff);
  std::string daten;
  for (uint32_t n = 0; n <= xnr; ++n) {
    unsigned char e[7] = {0, 0, 0, 0, 0, 0, 0};
    auto setze = [&](int typ, uint32_t a, uint32_t b) {
      e[0] = static_cast<unsigned char>(typ);
      for (int k = 0; k < 4; ++k) e[1 + k] = static_cast<unsigned char>(a >> (8 * (3 - k)));
      e[5] = static_cast<unsigned char>(b >> 8);
      e[6] = static_cast<unsigned char>(b);
    };
    for (const auto& [nr, o] : off)
      if (nr == n) setze(1, uint32_t(o), 0);
    for (const auto& i : imStrom)
      if (i.nr == n) setze(2, i.strom, i.index);
    daten.append(reinterpret_cast<const char*>(e), 7);
  }
  s += std::to_string(xnr) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size ? size : (long long)xnr + 1) +
       " /W [1 4 2] /Root 1 0 R /Length " + std::to_string(daten.size()) + " " + zusatz + ">>\nstream\n" + daten +
       "\nendstream\nendobj\nstartxref\n" + std::to_string(xoff) + "\n%%EOF\n";
  return s;
}

}  // namespace kh::pdfreader::testbasis
