#include <gtest/gtest.h>

#include <cstdlib>

#include "testutil/testutil.h"
#include "xrviewer/render/testbeleg.h"
#include "xrviewer/render/view.h"

namespace kh::xrviewer::render {
namespace {

TEST(HTML, Entwurf) {
  auto doc = testbeleg::rechnung(40);
  RenderOptions o = DefaultOptions();
  o.ColorPrint = true;
  std::string html = HTML(doc, o);
  if (const char* ziel = std::getenv("KH_XR_HTML")) testutil::writeFile(ziel, html);
  EXPECT_NE(html.find("<table class=\"blk lines\""), std::string::npos);
}

}  // namespace
}  // namespace kh::xrviewer::render
