/*
 * Checks the reading of attachments and headers on messages put together from strings. The two
 * helpers nest freely: what multipart returns begins with its own Content-Type header, so it can
 * serve as a part of another multipart or follow further header lines.
 */
#include "mail/anhaenge.h"

#include <gtest/gtest.h>

namespace kh::mail {
namespace {

std::string teil(const std::string& kopf, const std::string& rumpf) { return kopf + "\r\n\r\n" + rumpf; }

// "Vorwort" stands before the first boundary, where a reader must ignore it, so every message
// built here tests that as well.
std::string multipart(const std::string& art, const std::string& grenze, const std::vector<std::string>& teile) {
  std::string s = "Content-Type: multipart/" + art + "; boundary=\"" + grenze + "\"\r\n\r\nVorwort\r\n";
  for (const auto& t : teile) s += "--" + grenze + "\r\n" + t + "\r\n";
  return s + "--" + grenze + "--\r\n";
}

TEST(Anhaenge, NurPdfUndXmlMitDatenInFundreihenfolge) {
  const std::string innen = multipart(
      "alternative", "i",
      {teil("Content-Type: text/plain", "Text"), teil("Content-Type: text/html", "<p>Text</p>"),
       teil("Content-Type: application/xml; name=\"innen.XML\"\r\nContent-Transfer-Encoding: quoted-printable",
            "<a x=3D\"1\"/>=\r\n")});
  const std::string roh =
      "From: a@b.example\r\nSubject: x\r\n" +
      multipart("mixed", "aussen",
                {innen,
                 teil("Content-Type: application/octet-stream\r\nContent-Disposition: attachment; "
                      "filename*=UTF-8''Rechnung%20M%C3%A4rz.pdf\r\nContent-Transfer-Encoding: base64",
                      "JVBERi0x\r\nLjQK"),
                 teil("Content-Type: application/pdf; name=\"=?UTF-8?Q?R=C3=A4chnung.pdf?=\"\r\n"
                      "Content-Transfer-Encoding: base64",
                      "JVBERi0xLjQK"),
                 teil("Content-Type: application/pdf; name=\"kaputt.pdf\"\r\nContent-Transfer-Encoding: base64",
                      "JVBERi0xLjQ"),
                 teil("Content-Type: application/pdf; name=\"leer.pdf\"", ""),
                 teil("Content-Type: image/png; name=\"bild.png\"", "PNG"),
                 teil("Content-Type: application/pdf; name=\"ordner.pdf/datei\"", "x")});
  auto a = ExtractMimeAttachments(roh);
  // Two parts remain. The encoded word in a "name" is not decoded, so that file ends in "pdf?="
  // and is passed over. kaputt.pdf has 11 base64 characters, one short of a full group, and
  // leer.pdf has no data; the PNG has the wrong ending, and in the last name the dot belongs to
  // the folder.
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].Filename, "innen.XML");
  EXPECT_EQ(a[0].MimeType, "application/xml");
  // "=3D" decodes to "=", and the "=" at the line end is a soft break that vanishes.
  EXPECT_EQ(a[0].Data, "<a x=\"1\"/>");
  EXPECT_EQ(a[1].Filename, "Rechnung März.pdf");
  EXPECT_EQ(a[1].Data, "%PDF-1.4\n");
}

TEST(Anhaenge, TiefeBegrenztUndKaputteStrukturEndetStill) {
  std::string s = teil("Content-Type: application/pdf; name=\"tief.pdf\"", "%PDF");
  // Each round wraps the message once more. Twenty levels exceed the limit of 16, so the PDF is
  // not reached; the five further down stay within it.
  for (int i = 0; i < 20; ++i) s = multipart("mixed", "g" + std::to_string(i), {s});
  EXPECT_TRUE(ExtractMimeAttachments("Subject: x\r\n" + s).empty());
  std::string flach = teil("Content-Type: application/pdf; name=\"flach.pdf\"", "%PDF");
  for (int i = 0; i < 5; ++i) flach = multipart("mixed", "g" + std::to_string(i), {flach});
  EXPECT_EQ(ExtractMimeAttachments("Subject: x\r\n" + flach).size(), 1u);
  // A multipart without a boundary cannot be split, and text without a header line cannot be read:
  // both give an empty list.
  EXPECT_TRUE(ExtractMimeAttachments("Content-Type: multipart/mixed\r\n\r\n--x\r\n").empty());
  EXPECT_TRUE(ExtractMimeAttachments("kein Kopf\r\n\r\n").empty());
}

TEST(Anhaenge, Kopfangaben) {
  MimeMeta m = ParseMimeMessageMeta(
      "From: =?UTF-8?Q?M=C3=BCller?= <m@b.example>\r\nSubject: =?UTF-8?B?UmVjaG51bmc=?=\r\nDate: Tue, 3 Nov 2026 "
      "08:00:00 -0300\r\n\r\nx");
  EXPECT_EQ(m.From, "Müller <m@b.example>");
  EXPECT_EQ(m.Subject, "Rechnung");
  // The clock time stays as written; the offset of -0300 is not applied.
  EXPECT_EQ(m.Date, "2026-11-03 08:00:00");
  EXPECT_EQ(ParseMimeMessageMeta("Date: morgen\r\n\r\n").Date, "");
}

}  // namespace
}  // namespace kh::mail
