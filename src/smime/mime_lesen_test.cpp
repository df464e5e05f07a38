/*
 * Pins down the mail readers with literal inputs, mostly as tables of input and expected output
 * that end with the malformed cases. Each test calls the readers directly, without files or shared
 * state, and the failing input is printed where a table is used.
 */
#include "smime/mime_lesen.h"

#include <gtest/gtest.h>

namespace kh::smime {
namespace {

// The blank in "Rechnung 42" comes from inside the second word, as the one between the words is
// dropped. The KOI8-R case shows that one unreadable character set also leaves the readable word
// after it undecoded.
TEST(MimeLesen, EncodedWords) {
  struct Fall {
    const char* ein;
    const char* aus;
  } faelle[] = {
      {"=?UTF-8?Q?Rechnung_M=C3=A4rz?=", "Rechnung März"},
      {"=?utf-8?B?UmVjaG51bmc=?= =?utf-8?B?IDQy?=", "Rechnung 42"},  // blank between words dropped
      {"Re: =?ISO-8859-1?Q?M=FCller?= GmbH", "Re: Müller GmbH"},
      {"=?us-ascii?Q?a=FCb?=", "a\xEF\xBF\xBD" "b"},
      {"=?KOI8-R?B?5MHO?= und =?UTF-8?Q?M=C3=A4rz?=", "=?KOI8-R?B?5MHO?= und =?UTF-8?Q?M=C3=A4rz?="},
      {"=?UTF-8?X?abc?= bleibt", "=?UTF-8?X?abc?= bleibt"},
      {"=?UTF-8?Q?=ZZ?=", "=?UTF-8?Q?=ZZ?="},
      {"ganz normal", "ganz normal"},
      {"", ""},
  };
  for (const auto& f : faelle) EXPECT_EQ(decodeMimeHeaderSafe(f.ein), f.aus) << f.ein;
}

TEST(MimeLesen, Medientypen) {
  auto m = medientypLesen("Multipart/Mixed; Boundary=\"a b\\\"c\"; charset=utf-8;");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Typ, "multipart/mixed");
  EXPECT_EQ(m->parameter("boundary"), "a b\"c");
  EXPECT_EQ(m->parameter("charset"), "utf-8");
  // RFC 2231: extended value and continuations.
  m = medientypLesen("attachment; filename*=UTF-8''Rechnung%20M%C3%A4rz.pdf");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Typ, "attachment");
  EXPECT_EQ(m->parameter("filename"), "Rechnung März.pdf");
  // Piece 0 gives the byte FC, piece 1 is quoted plain text; ISO-8859-1 is applied to the joined
  // bytes.
  m = medientypLesen("attachment; filename*0*=iso-8859-1'de'M%FC; filename*1=\"ller.xml\"");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->parameter("filename"), "Müller.xml");
  // In order: no type, no type before ";", an empty subtype, a name without "=", an unclosed
  // quote, a repeated name.
  for (const char* schlecht : {"", ";", "text/", "text/plain; name", "text/plain; a=\"offen", "a/b; x=1; x=2"})
    EXPECT_FALSE(medientypLesen(schlecht)) << schlecht;
}

TEST(MimeLesen, KopfUndTeile) {
  MimeKopf k;
  std::string_view rumpf;
  ASSERT_TRUE(kopfLesen("Subject: lang\r\n  gefaltet\r\nX-A: 1\r\nx-a: 2\r\n\r\nRumpf\r\n", k, rumpf));
  EXPECT_EQ(k.erster("subject"), "lang gefaltet");
  EXPECT_EQ(k.erster("X-A"), "1");
  EXPECT_EQ(rumpf, "Rumpf\r\n");
  EXPECT_FALSE(kopfLesen("keine Kopfzeile\r\n\r\n", k, rumpf));
  EXPECT_FALSE(kopfLesen(" Fortsetzung ohne Feld\r\n\r\n", k, rumpf));

  const std::string body = "Vorwort\r\n--g\r\nA: 1\r\n\r\neins\r\n--g \r\n\r\nzwei\r\n\r\n--g--\r\nNachwort\r\n";
  // The second delimiter has a trailing blank and still counts. Its part begins with the empty
  // line that ends an empty header, and of the two line ends before "--g--" only the last is
  // removed.
  EXPECT_EQ(multipartTeile(body, "g"), (std::vector<std::string_view>{"A: 1\r\n\r\neins", "\r\nzwei\r\n"}));
  // Without the closing delimiter the open part is left out.
  EXPECT_EQ(multipartTeile("--g\nA\n--g\nB\n", "g"), (std::vector<std::string_view>{"A"}));
  EXPECT_TRUE(multipartTeile("--gx\nA\n--gx--\n", "g").empty());
}

TEST(MimeLesen, TransferKodierungen) {
  // "=3D" becomes "=", the "=" at the line end joins b and c, and the blanks after c vanish.
  EXPECT_EQ(quotedPrintableLesen("a=3Db=\r\nc  \r\nd"), "a=bc\r\nd");
  EXPECT_FALSE(quotedPrintableLesen("a=Z1"));
  EXPECT_EQ(decodeBase64Loose("SGFs\r\n bG8="), "Hallo");
  EXPECT_EQ(decodeBase64Loose("SGFsbG8"), "");  // broken padding
}

TEST(MimeLesen, Datum) {
  struct Fall {
    const char* ein;
    const char* aus;
    int versatz;
  } faelle[] = {
      {"Fri, 20 Nov 2026 10:15:02 +0100", "2026-11-20 10:15:02", 3600},
      {"20 Nov 2026 10:15:02 -0500 (EST)", "2026-11-20 10:15:02", -18000},
      {"Fri, 20 Nov 26 10:15 GMT", "2026-11-20 10:15:00", 0},
      {"Mon, 1 Dec 2026 23:59:60 PST", "2026-12-01 23:59:59", -28800},
  };
  // "Mon" stands before 1 Dec 2026, a Tuesday, and is accepted since the day name is not checked.
  // PST gives -8 * 3600 = -28800.
  for (const auto& f : faelle) {
    auto d = mailDatumLesen(f.ein);
    ASSERT_TRUE(d) << f.ein;
    EXPECT_EQ(d->first, f.aus);
    EXPECT_EQ(d->second, f.versatz);
  }
  // "31 Feb" passes the digit and month name checks and fails only at the calendar check; 25 fails
  // as an hour.
  for (const char* schlecht : {"", "gestern", "31 Feb 2026 10:00:00 +0000", "20 Nov 2026 25:00 +0000"})
    EXPECT_FALSE(mailDatumLesen(schlecht)) << schlecht;
}

TEST(MimeLesen, AdresseAusKopf) {
  // The comma and quotes in the display name do not matter, because only the text between the
  // brackets is tested.
  EXPECT_EQ(adresseAusKopf("\"Müller, Hans\" <Hans@Example.org>"), "hans@example.org");
  EXPECT_EQ(adresseAusKopf("a@b.example"), "a@b.example");
  EXPECT_EQ(adresseAusKopf("Nur ein Name"), "");
}

}  // namespace
}  // namespace kh::smime
