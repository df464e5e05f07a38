// Reads one file with the e-invoice reader, as often as asked, and prints
// the median seconds of one reading and what was read (for the checks of
// bench/xrviewer.sh).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

#include "common/speicher.h"
#include "xrviewer/parse/parse.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: xrviewer_lesen FILE [RUNS]\n");
    return 2;
  }
  // Read in pieces into reserved room: a string of the file's size would be
  // zeroed first, one pass over the whole file more than the reader needs.
  // The room is filled once, as an upload's buffer is: huge pages spare
  // the loading most of its page faults.
  std::ifstream f(argv[1], std::ios::binary | std::ios::ate);
  std::string data;
  data.reserve(static_cast<size_t>(f.tellg()));
  kh::adviseHugePages(data.data(), data.capacity());
  f.seekg(0);
  std::vector<char> stueck(1 << 16);
  while (f.read(stueck.data(), static_cast<std::streamsize>(stueck.size())) || f.gcount() > 0) {
    data.append(stueck.data(), static_cast<size_t>(f.gcount()));
  }
  int runs = argc > 2 ? std::atoi(argv[2]) : 1;
  std::vector<double> zeiten;
  size_t lines = 0, findings = 0, extras = 0, attachments = 0;
  std::string payable;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    try {
      auto d = runs == 1 ? kh::xrviewer::parse::Bytes(argv[1], std::move(data))
                         : kh::xrviewer::parse::Bytes(argv[1], std::string_view(data));
      lines = d.AllLines().size();
      findings = d.Findings.size();
      extras = d.Extras.size();
      attachments = d.Attachments.size();
      payable = d.Totals.Payable.String();
    } catch (const std::exception& e) {
      std::printf("error %s\n", e.what());
      return 1;
    }
    zeiten.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(zeiten.begin(), zeiten.end());
  std::printf("seconds %.4f lines %zu findings %zu extras %zu attachments %zu payable %s\n", zeiten[zeiten.size() / 2],
              lines, findings, extras, attachments, payable.c_str());
  return 0;
}
