#include <gtest/gtest.h>

#include <cstdlib>

#include "pdfgen/testhilfe.h"
#include "testutil/testutil.h"
#include "xrviewer/render/pdf.h"
#include "xrviewer/render/testbeleg.h"

namespace kh::xrviewer::render {
namespace {

using pdfgen::testhilfe::ausfuehren;

TEST(PDF, Entwurf) {
  auto doc = testbeleg::rechnung(40);
  RenderOptions o = DefaultOptions();
  o.ColorPrint = true;
  std::string pdf = PDF(doc, o);
  if (const char* ziel = std::getenv("KH_XR_PDF")) testutil::writeFile(ziel, pdf);
  EXPECT_GT(pdf.size(), 1000u);
}

}  // namespace
}  // namespace kh::xrviewer::render
