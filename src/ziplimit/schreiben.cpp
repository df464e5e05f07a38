#include "ziplimit/schreiben.h"

#include <zip.h>

#include "common/error.h"
#include "ziplimit/ziplimit.h"

namespace kh::ziplimit {

struct Speicherzip::Impl {
  zip_source_t* quelle = nullptr;
  zip_t* archiv = nullptr;
  // libzip reads the entries' bytes only when the archive is closed.
  std::deque<std::string> daten;
  size_t eintraege = 0;
};

namespace {

[[noreturn]] void fehler(const zip_error_t* e) {
  throw Error("ZIP-Archiv: " + zipFehlertext(zip_error_code_zip(e), zip_error_code_system(e)));
}

}  // namespace

Speicherzip::Speicherzip() : impl_(std::make_unique<Impl>()) {
  zip_error_t e;
  zip_error_init(&e);
  impl_->quelle = zip_source_buffer_create(nullptr, 0, 0, &e);
  if (!impl_->quelle) fehler(&e);
  impl_->archiv = zip_open_from_source(impl_->quelle, ZIP_TRUNCATE, &e);
  if (!impl_->archiv) {
    zip_source_free(impl_->quelle);
    impl_->quelle = nullptr;
    fehler(&e);
  }
  // The buffer source must outlive zip_close, which would free it otherwise.
  zip_source_keep(impl_->quelle);
}

Speicherzip::~Speicherzip() {
  if (impl_->archiv) zip_discard(impl_->archiv);
  if (impl_->quelle) zip_source_free(impl_->quelle);
}

void Speicherzip::hinzufuegen(const std::string& name, std::string daten, std::time_t t) {
  if (!impl_->archiv) throw Error("ZIP-Archiv ist bereits geschlossen");
  impl_->daten.push_back(std::move(daten));
  const std::string& d = impl_->daten.back();
  zip_source_t* src = zip_source_buffer(impl_->archiv, d.data(), d.size(), 0);
  if (!src) fehler(zip_get_error(impl_->archiv));
  zip_int64_t idx = zip_file_add(impl_->archiv, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    zip_source_free(src);
    fehler(zip_get_error(impl_->archiv));
  }
  ++impl_->eintraege;
  if (zip_set_file_compression(impl_->archiv, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1) < 0 ||
      zip_file_set_mtime(impl_->archiv, static_cast<zip_uint64_t>(idx), t, 0) < 0)
    fehler(zip_get_error(impl_->archiv));
}

std::string Speicherzip::schliessen() {
  if (!impl_->archiv) throw Error("ZIP-Archiv ist bereits geschlossen");
  zip_t* za = impl_->archiv;
  if (impl_->eintraege == 0) {
    // libzip writes nothing for an archive without entries; readers expect
    // the end-of-directory record alone.
    zip_discard(za);
    impl_->archiv = nullptr;
    return std::string("PK\x05\x06", 4) + std::string(18, '\0');
  }
  if (zip_close(za) < 0) {
    zip_error_t kopie;
    zip_error_init(&kopie);
    zip_error_set(&kopie, zip_error_code_zip(zip_get_error(za)), zip_error_code_system(zip_get_error(za)));
    zip_discard(za);
    impl_->archiv = nullptr;
    fehler(&kopie);
  }
  impl_->archiv = nullptr;
  impl_->daten.clear();
  zip_source_t* q = impl_->quelle;
  std::string out;
  if (zip_source_open(q) < 0) fehler(zip_source_error(q));
  zip_source_seek(q, 0, SEEK_END);
  zip_int64_t groesse = zip_source_tell(q);
  zip_source_seek(q, 0, SEEK_SET);
  if (groesse > 0) {
    out.resize(static_cast<size_t>(groesse));
    zip_int64_t n = zip_source_read(q, out.data(), static_cast<zip_uint64_t>(groesse));
    if (n != groesse) {
      zip_source_close(q);
      fehler(zip_source_error(q));
    }
  }
  zip_source_close(q);
  return out;
}

}  // namespace kh::ziplimit
