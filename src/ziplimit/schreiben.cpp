#include "ziplimit/schreiben.h"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/error.h"
#include "ziplimit/dos_zeit.h"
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

// Adds the source as a deflated entry with its time; the source is freed on
// failure.
void eintragen(zip_t* archiv, const std::string& name, zip_source_t* src, std::time_t t) {
  zip_int64_t idx = zip_file_add(archiv, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    zip_source_free(src);
    fehler(zip_get_error(archiv));
  }
  if (zip_set_file_compression(archiv, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1) < 0 ||
      eintragszeitSetzen(archiv, static_cast<zip_uint64_t>(idx), t) < 0)
    fehler(zip_get_error(archiv));
}

// An entry of the given bytes, kept in `ablage` until the archive is closed
// (libzip reads them only then).
void bytesEintragen(zip_t* archiv, std::deque<std::string>& ablage, const std::string& name, std::string daten,
                    std::time_t t) {
  if (!archiv) throw Error("ZIP-Archiv ist bereits geschlossen");
  ablage.push_back(std::move(daten));
  const std::string& d = ablage.back();
  zip_source_t* src = zip_source_buffer(archiv, d.data(), d.size(), 0);
  if (!src) fehler(zip_get_error(archiv));
  eintragen(archiv, name, src, t);
}

// After a failed zip_close: the archive is dropped and its error thrown.
[[noreturn]] void verwerfen(zip_t* za) {
  zip_error_t kopie;
  zip_error_init(&kopie);
  zip_error_set(&kopie, zip_error_code_zip(zip_get_error(za)), zip_error_code_system(zip_get_error(za)));
  zip_discard(za);
  fehler(&kopie);
}

// What an archive without entries consists of: the end-of-directory record
// alone (libzip writes nothing for it).
std::string leeresArchiv() { return std::string("PK\x05\x06", 4) + std::string(18, '\0'); }

// An entry read from a file in pieces. It answers like libzip's buffer
// source (size, time, stored, seekable, no file attributes), so that an
// entry from a file gives the same archive bytes as the same entry from
// memory.
struct dateiQuelle {
  std::string pfad;
  zip_uint64_t groesse = 0;
  std::time_t zeit = 0;
  std::FILE* f = nullptr;
  zip_uint64_t pos = 0;
  zip_error_t fehler{};
};

zip_int64_t dateiRueckruf(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* q = static_cast<dateiQuelle*>(ud);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      q->f = std::fopen(q->pfad.c_str(), "rb");
      if (!q->f) {
        zip_error_set(&q->fehler, ZIP_ER_OPEN, errno);
        return -1;
      }
      q->pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      size_t n = std::fread(data, 1, static_cast<size_t>(len), q->f);
      if (n < len && std::ferror(q->f)) {
        zip_error_set(&q->fehler, ZIP_ER_READ, errno);
        return -1;
      }
      q->pos += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      if (q->f) std::fclose(q->f);
      q->f = nullptr;
      return 0;
    case ZIP_SOURCE_SEEK: {
      zip_int64_t neu = zip_source_seek_compute_offset(q->pos, q->groesse, data, len, &q->fehler);
      if (neu < 0) return -1;
      if (std::fseek(q->f, static_cast<long>(neu), SEEK_SET) != 0) {
        zip_error_set(&q->fehler, ZIP_ER_SEEK, errno);
        return -1;
      }
      q->pos = static_cast<zip_uint64_t>(neu);
      return 0;
    }
    case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(q->pos);
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &q->fehler);
      if (!st) return -1;
      st->valid |= ZIP_STAT_MTIME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD |
                   ZIP_STAT_ENCRYPTION_METHOD;
      st->mtime = q->zeit;
      st->size = q->groesse;
      st->comp_size = q->groesse;
      st->comp_method = ZIP_CM_STORE;
      st->encryption_method = ZIP_EM_NONE;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&q->fehler, data, len);
    case ZIP_SOURCE_FREE:
      if (q->f) std::fclose(q->f);
      zip_error_fini(&q->fehler);
      delete q;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_SEEK,
                                            ZIP_SOURCE_TELL, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                            ZIP_SOURCE_SUPPORTS, -1);
    default: zip_error_set(&q->fehler, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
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
  bytesEintragen(impl_->archiv, impl_->daten, name, std::move(daten), t);
  ++impl_->eintraege;
}

std::string Speicherzip::schliessen() {
  if (!impl_->archiv) throw Error("ZIP-Archiv ist bereits geschlossen");
  zip_t* za = impl_->archiv;
  if (impl_->eintraege == 0) {
    // libzip writes nothing for an archive without entries; readers expect
    // the end-of-directory record alone.
    zip_discard(za);
    impl_->archiv = nullptr;
    return leeresArchiv();
  }
  if (zip_close(za) < 0) {
    impl_->archiv = nullptr;
    verwerfen(za);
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

struct Dateizip::Impl {
  std::string pfad;
  zip_t* archiv = nullptr;
  std::deque<std::string> daten;
  size_t eintraege = 0;
};

Dateizip::Dateizip(const std::string& pfad) : impl_(std::make_unique<Impl>()) {
  impl_->pfad = pfad;
  int code = 0;
  impl_->archiv = zip_open(pfad.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!impl_->archiv) throw Error("ZIP-Archiv " + pfad + ": " + zipFehlertext(code, errno));
}

Dateizip::~Dateizip() {
  if (impl_->archiv) zip_discard(impl_->archiv);
}

void Dateizip::hinzufuegen(const std::string& name, std::string daten, std::time_t t) {
  bytesEintragen(impl_->archiv, impl_->daten, name, std::move(daten), t);
  ++impl_->eintraege;
}

void Dateizip::dateiHinzufuegen(const std::string& name, const std::string& quelle, std::time_t t) {
  if (!impl_->archiv) throw Error("ZIP-Archiv ist bereits geschlossen");
  std::error_code ec;
  auto groesse = std::filesystem::file_size(quelle, ec);
  if (ec) throw Error("ZIP-Archiv: " + quelle + ": " + ec.message());
  auto* q = new dateiQuelle;
  q->pfad = quelle;
  q->groesse = groesse;
  q->zeit = t;
  zip_error_init(&q->fehler);
  zip_source_t* src = zip_source_function(impl_->archiv, dateiRueckruf, q);
  if (!src) {
    zip_error_fini(&q->fehler);
    delete q;
    fehler(zip_get_error(impl_->archiv));
  }
  eintragen(impl_->archiv, name, src, t);
  ++impl_->eintraege;
}

void Dateizip::schliessen() {
  if (!impl_->archiv) throw Error("ZIP-Archiv ist bereits geschlossen");
  zip_t* za = impl_->archiv;
  impl_->archiv = nullptr;
  if (impl_->eintraege == 0) {
    zip_discard(za);
    std::ofstream out(impl_->pfad, std::ios::binary | std::ios::trunc);
    std::string leer = leeresArchiv();
    out.write(leer.data(), static_cast<std::streamsize>(leer.size()));
    if (!out.flush()) throw Error("ZIP-Archiv " + impl_->pfad + " nicht geschrieben");
    return;
  }
  if (zip_close(za) < 0) {
    verwerfen(za);
  }
  impl_->daten.clear();
}

}  // namespace kh::ziplimit
