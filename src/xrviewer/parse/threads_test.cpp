// Eight threads read the test files at once: the reader keeps no state of its
// own besides the message catalogue, so every thread gets the results one
// thread alone gets. (Run under ThreadSanitizer for the race check.)
#include <gtest/gtest.h>

#include <thread>

#include "xrviewer/parse/testbasis.h"

namespace kh::xrviewer::parse {
namespace {

using namespace testbasis;

// A compact fingerprint of a document: enough fields that any difference
// between threads shows.
std::string abdruck(const model::Document& d) {
  std::string s = d.Standard + "|" + d.Number + "|" + d.IssueDate.FormatDE() + "|" + d.Totals.Payable.String() + "|" +
                  d.Seller.Name + "|" + d.Buyer.Name + "|" + d.Payment.IBAN + "|";
  for (auto* l : const_cast<model::Document&>(d).AllLines()) s += l->ID + ":" + l->NetAmount.String() + ",";
  for (const auto& r : d.References) s += r.Label + "=" + r.Value + ";";
  for (const auto& e : d.Extras) s += e.Path + "=" + e.Value + ";";
  for (const auto& f : d.Findings) s += f.Rule + f.Message + ";";
  for (const auto& a : d.Attachments) s += a.Key + (a.Data ? std::to_string(a.Data->size()) : "-") + ";";
  return s;
}

TEST(Threads, EightReadersGetTheSameResults) {
  std::vector<std::pair<std::string, std::string>> dateien;
  for (const char* f : {"ubl_xrechnung.xml", "ubl_gutschrift.xml", "ubl_angebot.xml", "ubl_lieferschein.xml",
                        "cii_xrechnung.xml", "cii_facturx_en16931.xml", "cii_facturx_extended.xml",
                        "opentrans_rechnung.xml", "opentrans_angebot.xml", "opentrans_lieferavis.xml"}) {
    dateien.push_back({f, testdatei(f)});
  }
  // A malformed file, so that findings are made concurrently too.
  dateien.push_back({"kaputt.xml", "<Invoice xmlns=\"urn:x\"><IssueDate>31.02.2026</IssueDate>\xE4<a>"});
  std::vector<std::string> erwartet;
  for (const auto& [name, daten] : dateien) erwartet.push_back(abdruck(Bytes(name, daten)));
  std::vector<std::vector<std::string>> ergebnisse(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int runde = 0; runde < 5; ++runde) {
        for (size_t i = 0; i < dateien.size(); ++i) {
          // Each thread starts at another file.
          const auto& [name, daten] = dateien[(i + static_cast<size_t>(t)) % dateien.size()];
          ergebnisse[t].push_back(abdruck(Bytes(name, daten)));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) {
    ASSERT_EQ(ergebnisse[t].size(), 5 * dateien.size());
    for (size_t j = 0; j < ergebnisse[t].size(); ++j) {
      EXPECT_EQ(ergebnisse[t][j], erwartet[(j % dateien.size() + static_cast<size_t>(t)) % dateien.size()]) << t;
    }
  }
}

}  // namespace
}  // namespace kh::xrviewer::parse
