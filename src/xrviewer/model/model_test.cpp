/*
 * Checks the model's texts, severity ranking, line flattening, date handling and IsSet rules with
 * small hand-built values. The date tests feed strings to ParseDate and compare the instant, the
 * German text and the raw text, covering layouts that fit, the fallback to a leading ISO date and
 * texts that are refused. Each test builds its own objects, so none depends on another having run.
 */
#include "xrviewer/model/model.h"

#include <gtest/gtest.h>

namespace kh::xrviewer::model {
namespace {

using namespace std::chrono;

TEST(Model, KindAndSeverityTexts) {
  EXPECT_EQ(Title(KindInvoice), "Rechnung");
  EXPECT_EQ(Title(KindCreditNote), "Gutschrift");
  EXPECT_EQ(Title(KindQuotation), "Angebot");
  EXPECT_EQ(Title(KindDeliveryNote), "Lieferschein");
  // 7 is no enumerator, but Kind has a fixed int base, so the cast is defined and must reach the
  // default label.
  EXPECT_EQ(Title(static_cast<Kind>(7)), "Beleg");
  EXPECT_TRUE(HasPrices(KindUnknown));
  EXPECT_FALSE(HasPrices(KindDeliveryNote));
  EXPECT_EQ(String(SevNote), "Hinweis");
  EXPECT_EQ(String(SevWarning), "Warnung");
  EXPECT_EQ(String(SevError), "Fehler");
  EXPECT_EQ(String(static_cast<Severity>(9)), "Hinweis");
}

TEST(Model, Worst) {
  Document d;
  EXPECT_FALSE(d.Worst().has_value());
  // SevError stands neither first nor last, so taking either end of the list would fail.
  for (Severity s : {SevWarning, SevNote, SevError, SevWarning}) d.Add(Finding{s, "R", "m", "", 0});
  ASSERT_TRUE(d.Worst().has_value());
  EXPECT_EQ(*d.Worst(), SevError);
  Document nurHinweis;
  nurHinweis.Add(Finding{SevNote, "R", "m", "", 0});
  EXPECT_EQ(nurHinweis.Worst(), std::optional<Severity>(SevNote));
}

TEST(Model, AllLinesDepthFirst) {
  Document d;
  Line a{.ID = "A"};
  Line a1{.ID = "A1"};
  a1.Sub.push_back(Line{.ID = "A1a"});
  a.Sub.push_back(a1);
  a.Sub.push_back(Line{.ID = "A2"});
  d.Lines = {a, Line{.ID = "B"}};
  std::vector<std::string> ids;
  for (Line* l : d.AllLines()) ids.push_back(l->ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "A1", "A1a", "A2", "B"}));
  // Index 2 is A1a; writing through its pointer must change the document itself, not a copy.
  d.AllLines()[2]->AttachmentKeys.push_back("A1");
  EXPECT_EQ(d.Lines[0].Sub[0].Sub[0].AttachmentKeys.size(), 1u);
}

sys_days tag(int j, unsigned m, unsigned t) { return sys_days{year{j} / month{m} / day{t}}; }

TEST(ParseDate, Forms) {
  struct Fall {
    const char* text;
    sys_seconds erwartet;
  };
  // With +01:00, 10:20:30 is 09:20:30 UTC; with -02:00, midnight is 02:00 UTC. The German text is
  // the same throughout because it prints the local day.
  for (const Fall& f : {Fall{"2024-01-31", tag(2024, 1, 31)}, Fall{"20240131", tag(2024, 1, 31)},
                        Fall{"31.01.2024", tag(2024, 1, 31)},
                        Fall{"2024-01-31T10:20:30Z", tag(2024, 1, 31) + hours{10} + minutes{20} + seconds{30}},
                        Fall{"2024-01-31T10:20:30", tag(2024, 1, 31) + hours{10} + minutes{20} + seconds{30}},
                        Fall{"2024-01-31T10:20:30+01:00", tag(2024, 1, 31) + hours{9} + minutes{20} + seconds{30}},
                        Fall{"2024-01-31-02:00", tag(2024, 1, 31) + hours{2}},
                        Fall{"2024-01-31 und mehr", tag(2024, 1, 31)},
                        // No form fits the whole; the leading date counts.
                        Fall{"2024-01-31T25:00:00", tag(2024, 1, 31)}, Fall{"2024-01-31+1:00", tag(2024, 1, 31)}}) {
    auto [d, ok] = ParseDate(f.text);
    EXPECT_TRUE(ok) << f.text;
    EXPECT_TRUE(d.IsSet());
    EXPECT_EQ(d.Time(), f.erwartet) << f.text;
    EXPECT_EQ(d.FormatDE(), "31.01.2024") << f.text;
    EXPECT_EQ(d.Raw(), f.text);
  }
  auto [mitZone, ok] = ParseDate("2024-01-31T10:20:30+01:00");
  ASSERT_TRUE(ok);
  EXPECT_EQ(mitZone.OffsetMinutes(), 60);
  EXPECT_EQ(mitZone.Local(), local_days{year{2024} / 1 / 31} + hours{10} + minutes{20} + seconds{30});
}

TEST(ParseDate, Refused) {
  // February 2024 has 29 days, so the layout fits but the day does not exist; the blanks are
  // trimmed from the kept text.
  auto [d, ok] = ParseDate(" 2024-02-30 ");
  EXPECT_FALSE(ok);
  EXPECT_FALSE(d.IsSet());
  EXPECT_EQ(d.Raw(), "2024-02-30");
  EXPECT_EQ(d.FormatDE(), "2024-02-30");
  EXPECT_EQ(d.Time(), sys_seconds{sys_days{year{1} / 1 / 1}});
  // One-digit months break the fixed positions that the layouts and the ISO fallback rely on;
  // 20240231 has the right shape but no such day.
  for (const char* t : {"", "  ", "2024-1-31", "31.1.2024", "2024-1-31T10:00:00", "gestern",
                        "20240231"}) {
    auto [x, okx] = ParseDate(t);
    EXPECT_FALSE(okx) << t;
  }
}

TEST(Date, AddDays) {
  auto [d, ok] = ParseDate("2024-01-31");
  ASSERT_TRUE(ok);
  Date spaeter = d.AddDays(30);
  // 29 days lead to 29 February of the leap year, the 30th to 1 March.
  EXPECT_EQ(spaeter.FormatDE(), "01.03.2024");
  EXPECT_EQ(spaeter.Raw(), "");
  EXPECT_EQ(d.AddDays(-31).FormatDE(), "31.12.2023");
  auto [leer, ok2] = ParseDate("kaputt");
  EXPECT_FALSE(ok2);
  EXPECT_EQ(leer.AddDays(3).Raw(), "kaputt");
  EXPECT_FALSE(leer.AddDays(3).IsSet());
}

TEST(Model, IsSetRules) {
  Party p;
  // VAT ID and contact do not make a party set; a postcode does, through Address.
  p.VATID = "DE123";
  p.Contact.Name = "X";
  EXPECT_FALSE(p.IsSet());
  p.Address.Zip = "12345";
  EXPECT_TRUE(p.IsSet());
  Address a;
  a.Country = "DE";
  a.Subdivision = "BY";
  EXPECT_FALSE(a.IsSet());
  Delivery d;
  d.GrossWeight = "12 KGM";
  d.PackageCount = "3";
  EXPECT_FALSE(d.IsSet());
  d.Date = ParseDate("2024-01-01").first;
  EXPECT_TRUE(d.IsSet());
  Contact c;
  EXPECT_FALSE(c.IsSet());
  c.Email = "a@b";
  EXPECT_TRUE(c.IsSet());
  Period per;
  EXPECT_FALSE(per.IsSet());
  per.End = ParseDate("2024-01-01").first;
  EXPECT_TRUE(per.IsSet());
}

}  // namespace
}  // namespace kh::xrviewer::model
