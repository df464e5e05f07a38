/*
 * Generates 400 IBANs and 400 creditor identifiers with computed check digits, damages a fixed
 * share of them and compares the program's verdict on each with that of the Python library. The
 * seed is fixed, so each run sees the same candidates. The lists go out as text files, and the
 * verdicts come back as two lines of 0 and 1, matched by position.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "betriebe/stamm/kennungen.h"
#include "contacts/sepa.h"
#include "finance/sepa/sepa_test_hilfen.h"

namespace kh::finance {
namespace {

// The check digits of IBANs and creditor identifiers against Debian's
// python3-stdnum, over random candidates of which about half are valid.
TEST(SepaPruefziffern, GegenStdnum) {
  std::mt19937 rnd(47);
  auto mod97 = [](const std::string& s) {
    int r = 0;
    for (char c : s) {
      std::string d = std::isdigit(static_cast<unsigned char>(c)) ? std::string(1, c) : std::to_string(c - 'A' + 10);
      for (char x : d) r = (r * 10 + (x - '0')) % 97;
    }
    return r;
  };
  // The remainder is 0 to 96, so the result lies between 02 and 98 and fits two digits plus the
  // terminator.
  auto pruef = [&](const std::string& land, const std::string& rest) {
    int p = 98 - mod97(rest + land + "00");
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02d", p);
    return std::string(buf);
  };
  std::vector<std::string> ibans, cis;
  for (int i = 0; i < 400; ++i) {
    std::string bban;
    for (int k = 0; k < 18; ++k) bban += char('0' + rnd() % 10);
    std::string p = pruef("DE", bban);
    // Odd entries get their last check digit raised by one, with 9 wrapping to 0. A change of +1
    // or -9 is no multiple of 97, so these 200 must fail.
    if (i % 2) p[1] = char('0' + (p[1] - '0' + 1) % 10);
    ibans.push_back("DE" + p + bban);
    std::string kennung;
    for (int k = 0; k < 11; ++k) kennung += char('0' + rnd() % 10);
    std::string cp = pruef("DE", kennung);  // the business code ZZZ is not part of the check
    if (i % 3 == 0) cp[0] = char('0' + (cp[0] - '0' + 1) % 10);
    cis.push_back("DE" + cp + "ZZZ" + kennung);
  }
  testutil::TempDir dir;
  // The stream is destroyed when the lambda returns, so the file is flushed before the command
  // reads it.
  auto liste = [&](const std::string& name, const std::vector<std::string>& v) {
    std::ofstream f(dir.file(name));
    for (const auto& x : v) f << x << "\n";
    return dir.file(name);
  };
  std::string aus = sepatest::befehl(
      "/usr/bin/python3 -c \"import sys; from stdnum import iban; from stdnum.eu import at_02; "
      "print(''.join('1' if iban.is_valid(l.strip()) else '0' for l in open(sys.argv[1]))); "
      "print(''.join('1' if at_02.is_valid(l.strip()) else '0' for l in open(sys.argv[2])))\" " +
      liste("iban.txt", ibans) + " " + liste("ci.txt", cis));
  std::istringstream in(aus);
  std::string erwartetIBAN, erwartetCI;
  std::getline(in, erwartetIBAN);
  std::getline(in, erwartetCI);
  // The loop indexes the verdicts by candidate, so a short answer has to stop the test here.
  ASSERT_EQ(erwartetIBAN.size(), ibans.size()) << aus;
  ASSERT_EQ(erwartetCI.size(), cis.size()) << aus;
  int gueltig = 0;
  for (size_t i = 0; i < ibans.size(); ++i) {
    EXPECT_EQ(betriebe::IsValidIBAN(ibans[i]), erwartetIBAN[i] == '1') << ibans[i];
    bool ci = true;
    try {
      contacts::GlaeubigerIDPruefen(cis[i]);
    } catch (const std::exception&) {
      ci = false;
    }
    EXPECT_EQ(ci, erwartetCI[i] == '1') << cis[i];
    gueltig += erwartetIBAN[i] == '1';
  }
  // Guards against a comparison that says the same for everything: 400 or 0 valid entries would
  // fall outside the bounds.
  EXPECT_GT(gueltig, 150);
  EXPECT_LT(gueltig, 250);
}

}  // namespace
}  // namespace kh::finance
