// Build step of the web archive: writes a gzip and a Brotli form of every
// text file below STAGE/static into STAGE/vorkomprimiert (same relative path
// plus ".gz" / ".br"), so that the server sends compressed static files
// without compressing at request time. A form that would not be smaller than
// 90 % of the file is left out. The output depends only on the input bytes.
//   vorkomprimieren STAGE
#include <brotli/encode.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

bool istText(const fs::path& p) {
  static const char* arten[] = {".css", ".js", ".svg", ".json", ".txt", ".html", ".webmanifest"};
  const std::string ext = p.extension().string();
  for (const char* a : arten)
    if (ext == a) return true;
  return false;
}

std::string lesen(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool schreiben(const fs::path& p, const std::string& d) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(d.data(), std::streamsize(d.size()));
  return bool(out);
}

// gzip with the highest level; zlib's header carries no time or name.
bool gzip(const std::string& in, std::string& out) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.resize(deflateBound(&z, uLong(in.size())) + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END;
}

bool brotli(const std::string& in, std::string& out) {
  size_t n = BrotliEncoderMaxCompressedSize(in.size());
  if (n == 0) n = in.size() + 1024;
  out.resize(n);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &n, reinterpret_cast<uint8_t*>(out.data())))
    return false;
  out.resize(n);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s STAGE\n", argv[0]);
    return 2;
  }
  const fs::path stage = argv[1];
  const fs::path quelle = stage / "static";
  const fs::path ziel = stage / "vorkomprimiert";
  for (const auto& e : fs::recursive_directory_iterator(quelle)) {
    if (!e.is_regular_file() || !istText(e.path())) continue;
    const std::string roh = lesen(e.path());
    const fs::path rel = fs::relative(e.path(), quelle);
    std::string aus;
    for (auto [endung, packen] : {std::pair{".gz", &gzip}, std::pair{".br", &brotli}}) {
      if (!packen(roh, aus)) {
        std::fprintf(stderr, "vorkomprimieren: %s (%s) fehlgeschlagen\n", rel.c_str(), endung);
        return 1;
      }
      if (aus.size() * 10 >= roh.size() * 9) continue;
      if (!schreiben(ziel / (rel.string() + endung), aus)) {
        std::fprintf(stderr, "vorkomprimieren: %s%s nicht geschrieben\n", rel.c_str(), endung);
        return 1;
      }
    }
  }
  return 0;
}
