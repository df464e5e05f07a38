/*
 * Turns the bytes of an import into UTF-8, either by taking each byte as a Latin-1 code point or
 * by running iconv from Windows-1252.
 */
#include <iconv.h>

#include <cerrno>
#include <string>

#include "common/error.h"
#include "common/utf8.h"
#include "finance/bankimport/leser.h"

namespace kh::finance {

namespace {

// The unsigned parameter keeps bytes from 0x80 on positive, so 0xE4 becomes U+00E4.
void latin1Zeichen(std::string& out, unsigned char c) { appendUTF8(out, char32_t(c)); }

}  // namespace

std::string NachUtf8(std::string_view bytes, bool windows1252) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  if (!windows1252) {
    for (unsigned char c : bytes) latin1Zeichen(out, c);
    return out;
  }
  iconv_t cd = iconv_open("UTF-8", "WINDOWS-1252");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw Error("Zeichensatz Windows-1252 wird nicht unterstützt");
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char puffer[16384];
  while (inLeft > 0) {
    char* o = puffer;
    size_t oLeft = sizeof puffer;
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    // What iconv wrote before it stopped is appended first, so that a byte converted by hand below
    // lands in its place; after E2BIG the loop goes on with an emptied buffer.
    out.append(puffer, sizeof puffer - oLeft);
    if (r == size_t(-1) && errno == EILSEQ) {
      // The five bytes that Windows-1252 leaves undefined keep the meaning
      // Latin-1 gives them, as in the other single-byte readers.
      latin1Zeichen(out, static_cast<unsigned char>(*in));
      ++in;
      --inLeft;
    } else if (r == size_t(-1) && errno != E2BIG) {
      iconv_close(cd);
      throw Error("Text konnte nicht nach UTF-8 umgewandelt werden");
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace kh::finance
