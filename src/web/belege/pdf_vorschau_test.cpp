/*
 * Sends the preview form as a real multipart request through the test client and checks the
 * status, the headers, the page count and the messages. After the requests that reach file
 * handling it also counts the leftover request folders, since the handler must remove its own on
 * success and on error alike. PDFs returned by earlier requests serve as letterhead and logo
 * uploads later, so the steps of the main test depend on their order.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "auth/session.h"
#include "bilder/testbilder.h"
#include "web/belege/angebote_testbasis.h"
#include "web/belege/pdf_vorschau.h"

namespace kh::web {
namespace {


struct VorschauTeil {
  std::string name, inhalt, datei;  // datei: file name, empty for a plain field
};

// Writes the body by hand: each part opens with "--GRENZE", an empty line separates its headers
// from the content, and the last delimiter ends in two more hyphens. The word must match the
// boundary named in the request header of senden.
std::string vorschauMultipart(const std::vector<VorschauTeil>& teile) {
  std::string b;
  for (const auto& t : teile) {
    b += "--GRENZE\r\nContent-Disposition: form-data; name=\"" + t.name + "\"";
    if (!t.datei.empty()) b += "; filename=\"" + t.datei + "\"\r\nContent-Type: application/octet-stream";
    b += "\r\n\r\n" + t.inhalt + "\r\n";
  }
  return b + "--GRENZE--\r\n";
}

struct VorschauUmgebung : angebotetest::AngebotUmgebung {
  testbasis::Antwort senden(std::vector<VorschauTeil> teile, const std::string& token = "") {
    // The login page is fetched only when the client has no CSRF cookie yet; its value is then
    // sent as the form token unless the caller passes another.
    if (!chef.cookies.count(auth::kCSRFCookie)) chef.get("/login");
    teile.insert(teile.begin(), {"csrf_token", token.empty() ? chef.cookies[auth::kCSRFCookie] : token, ""});
    return chef.anfrage("POST", "/betriebe/" + std::to_string(a) + "/pdf-vorschau", vorschauMultipart(teile),
                        {{"Content-Type", "multipart/form-data; boundary=GRENZE"}});
  }
  std::string seiten(const std::string& pdf) {
    const std::string p = dir.file("vorschau-pruefen.pdf");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before pdfinfo opens it.
    std::ofstream(p, std::ios::binary) << pdf;
    auto [rc, out] = pdfgen::testhilfe::ausfuehren("pdfinfo '" + p + "' 2>&1");
    const auto pos = out.find("Pages:");
    // Cuts out what follows "Pages:", six characters long, up to the end of the line. If pdfinfo
    // fails, its whole output is returned and shows up in the failed comparison.
    return rc == 0 && pos != std::string::npos ? trim(out.substr(pos + 6, out.find('\n', pos) - pos - 6)) : out;
  }
  size_t restOrdner() {
    size_t n = 0;
    const std::filesystem::path tmp = std::filesystem::path(dir.file("uploads")) / "tmp";
    // A tmp folder that was never created counts as no leftovers; iterating over it would throw.
    if (!std::filesystem::exists(tmp)) return 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp))
      if (e.path().filename().string().rfind("pdfvorschau-", 0) == 0) ++n;
    return n;
  }
};

TEST(PdfVorschau, LogoMasseInIhrenGrenzen) {
  // "abc" and "-3" land on the lower limit, one because it counts as 0 and the other because it
  // lies below; "35,5" checks the decimal comma.
  struct Fall {
    const char* text;
    double min, max, mm;
  } faelle[] = {{"5", 10, 80, 10},    {"120", 10, 80, 80}, {"abc", 10, 80, 10},
                {"35,5", 10, 80, 35.5}, {"-3", 0, 60, 0},  {"12", 0, 60, 12}};
  for (const auto& f : faelle) EXPECT_DOUBLE_EQ(pdfVorschauMass(f.text, f.min, f.max), f.mm) << f.text;
}

TEST(PdfVorschau, MusterMitUngespeichertenDateienUndOhneReste) {
  VorschauUmgebung u;
  // The width of 120 lies above the limit and must not lead to an error, as the handler clamps it.
  auto a = u.senden({{"pdf_header_text", "Vorschau-Kopf", ""}, {"pdf_logo_width_mm", "120", ""}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.header.get("Content-Type"), "application/pdf");
  EXPECT_EQ(a.header.get("Content-Disposition"), "inline; filename=\"PDF-Vorschau.pdf\"");
  EXPECT_EQ(a.header.get("Cache-Control"), "no-store");
  EXPECT_EQ(u.seiten(a.body), "2");
  EXPECT_EQ(u.restOrdner(), 0u);
  // Nothing is stored.
  EXPECT_EQ(u.db.queryRow("SELECT COALESCE(`pdf_header_text`, '') FROM `betriebe` WHERE `id` = ?", {u.a})
                .get<std::string>(0),
            "");

  // The letterhead: upper-case extension, "%PDF-" after a short preamble;
  // a real PNG logo.
  const std::string brief = "\r\n\r\n" + a.body;
  const std::string png = bilder::testbilder::machen(u.dir, "-size 40x20 xc:red", "logo.png");
  ASSERT_FALSE(png.empty());
  // The letterhead is the PDF from the first answer, so a generated preview must be usable as an
  // upload.
  a = u.senden({{"pdf_letterhead_pdf", brief, "Briefpapier.PDF"}, {"logo", png, "logo.png"}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(u.seiten(a.body), "2");
  EXPECT_EQ(u.restOrdner(), 0u);

  // An empty text means that only the status is checked. In the case with two bad files the logo
  // is sent first but reported last, because messages follow the handler's own table and not the
  // order of the form.
  struct Fall {
    std::vector<VorschauTeil> teile;
    int status;
    std::string text;
  } faelle[] = {
      {{{"pdf_letterhead_pdf", png, "brief.pdf"}},
       422,
       "Die Datei „brief.pdf“ hat ein ungeeignetes Format und fehlt in der Vorschau."},
      {{{"logo", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "logo.svg"}},
       422,
       "Die Datei „logo.svg“ hat ein ungeeignetes Format und fehlt in der Vorschau."},
      // The name alone does not make a picture.
      {{{"logo", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "logo.png"}},
       422,
       "Die Datei „logo.png“ hat ein ungeeignetes Format und fehlt in der Vorschau."},
      {{{"logo", "kein Bild", "logo.gif"}, {"pdf_letterhead_followup_pdf", "kein PDF", "folge.pdf"}},
       422,
       "Die Datei „folge.pdf“ hat ein ungeeignetes Format und fehlt in der Vorschau. Die Datei „logo.gif“ hat ein "
       "ungeeignetes Format und fehlt in der Vorschau."},
      // Deleting wins: the chosen file is not looked at.
      {{{"logo", "<svg/>", "logo.svg"}, {"logo_delete", "1", ""}}, 200, ""},
      // A PDF logo is accepted.
      {{{"logo", a.body, "logo.pdf"}}, 200, ""},
  };
  for (const auto& f : faelle) {
    auto x = u.senden(f.teile);
    EXPECT_EQ(x.status, f.status) << f.text << x.body;
    // The error answer adds a line feed to the message, hence the "\n".
    if (!f.text.empty()) EXPECT_EQ(x.body, f.text + "\n");
    // Holds for the rejected uploads as well, where the handler returns early and the folder's
    // guard has to clean up.
    EXPECT_EQ(u.restOrdner(), 0u) << f.text;
  }

  // A wrong token is refused with 403 even without any other field.
  EXPECT_EQ(u.senden({}, "falsch").status, 403);
}

}  // namespace
}  // namespace kh::web
