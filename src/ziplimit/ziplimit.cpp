/*
 * Unpacks single ZIP entries into strings and stops one byte past a size limit. Speicherarchiv
 * opens an archive over the caller's bytes and finds an entry's index by name; Lesen opens that
 * index with libzip and passes its inflated chunks to LesenAus, whose loop enforces the limit.
 * libzip failures become kh::Error with text from zipFehlertext, an exceeded limit becomes
 * ErrZuGross. Speicherarchiv's constructor reports failure through a null za and fehler, so check
 * za before reading.
 */
#include "ziplimit/ziplimit.h"

#include <zip.h>

#include <cstring>
#include <memory>

#include "common/strings.h"

namespace kh::ziplimit {

namespace {

std::string zuGrossText(const std::string& name, std::int64_t grenze) {
  // Integer division rounds down: 67108864 gives 64 MB, 5000 gives 0 MB.
  return "Die Datei " + quote(name) + " im Archiv ist entpackt größer als " +
         std::to_string(grenze / 1048576) + " MB und wird nicht verarbeitet.";
}

// Closes the entry on every way out of Lesen, including exceptions thrown while reading.
struct EintragSchliessen {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

// The base class is initialised first, so the message is built before name is moved from.
ErrZuGross::ErrZuGross(std::string name, std::int64_t grenze)
    : kh::Invalid(zuGrossText(name, grenze)), Name(std::move(name)), Grenze(grenze) {}

Speicherarchiv::Speicherarchiv(std::string_view bytes) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 leaves ownership of the bytes with the caller; libzip neither copies nor frees them.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (src) {
    za = zip_open_from_source(src, ZIP_RDONLY, &err);
    // Only a successful open hands the source over to the archive; after a failure it must be
    // freed here.
    if (!za) zip_source_free(src);
  }
  if (!za) fehler = zipFehlertext(zip_error_code_zip(&err), zip_error_code_system(&err));
  zip_error_fini(&err);
}

Speicherarchiv::~Speicherarchiv() {
  if (za) zip_discard(za);
}

std::optional<std::uint64_t> Speicherarchiv::eintrag(const char* name) const {
  zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    // Raw names come without charset conversion, so strcmp compares the bytes as stored.
    const char* e = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (e && std::strcmp(e, name) == 0) return static_cast<zip_uint64_t>(i);
  }
  return std::nullopt;
}

std::string zipFehlertext(int zipFehler, int systemFehler) {
  switch (zipFehler) {
    case ZIP_ER_CRC: return "Prüfsumme (CRC-32) stimmt nicht";
    case ZIP_ER_NOZIP: return "keine ZIP-Datei";
    case ZIP_ER_INCONS: return "Archiv ist beschädigt oder widersprüchlich";
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA: return "komprimierte Daten sind beschädigt";
    case ZIP_ER_COMPNOTSUPP: return "Kompressionsverfahren wird nicht unterstützt";
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD: return "Eintrag ist verschlüsselt";
    case ZIP_ER_MULTIDISK: return "mehrteilige Archive werden nicht unterstützt";
    case ZIP_ER_MEMORY: return "nicht genug Arbeitsspeicher";
    case ZIP_ER_EOF: return "Archiv endet vorzeitig";
    default: break;
  }
  zip_error_t e;
  zip_error_init_with_code(&e, zipFehler);
  if (systemFehler != 0 && e.sys_err == 0) e.sys_err = systemFehler;
  // The message belongs to e, so it is copied before zip_error_fini releases it.
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

std::string Lesen(zip* archiv, std::uint64_t index, std::int64_t grenze) {
  std::unique_ptr<zip_file_t, EintragSchliessen> eintrag(zip_fopen_index(archiv, index, 0));
  if (!eintrag) {
    zip_error_t* e = zip_get_error(archiv);
    throw kh::Error(zipFehlertext(zip_error_code_zip(e), zip_error_code_system(e)));
  }
  // Must happen before LesenAus, which would take 0 as "only empty content".
  if (grenze <= 0) grenze = StandardGrenze;
  const char* name = zip_get_name(archiv, index, ZIP_FL_ENC_GUESS);
  zip_stat_t st;
  const bool groesseBekannt = zip_stat_index(archiv, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE);
  zip_file_t* f = eintrag.get();
  std::string daten = LesenAus(
      [f](char* buf, std::size_t n) -> std::size_t {
        zip_int64_t got = zip_fread(f, buf, n);
        if (got < 0) {
          zip_error_t* e = zip_file_get_error(f);
          throw kh::Error(zipFehlertext(zip_error_code_zip(e), zip_error_code_system(e)));
        }
        return static_cast<std::size_t>(got);
      },
      name ? name : "", grenze, groesseBekannt ? st.size : 0);
  // The limit counted the bytes really inflated; an entry whose size differs
  // from the size its directory record declares is damaged or forged.
  if (groesseBekannt && st.size != daten.size())
    throw kh::Error(zipFehlertext(ZIP_ER_INCONS));
  return daten;
}

std::string LesenAus(const Quelle& quelle, const std::string& name, std::int64_t grenze, std::uint64_t erwartet) {
  // Room for the expected size is made at once, so that a large entry is not
  // copied again each time the buffer doubles; it is never trusted beyond the
  // limit, which bounds the allocation as it bounds the bytes read. The
  // buffer still grows with the bytes really read where they are more.
  const std::uint64_t hoechstens = grenze < 0 ? 1 : static_cast<std::uint64_t>(grenze) + 1;
  std::string daten;
  if (grenze > 0) daten.reserve(std::min<std::uint64_t>(erwartet, static_cast<std::uint64_t>(grenze)));
  char puffer[32768];
  // The one byte beyond the limit tells "exactly full" from "too large". It also makes an entry of
  // exactly grenze bytes read on to its end, where libzip checks the CRC-32.
  while (daten.size() < hoechstens) {
    // With a limit of 1000000, 30 full chunks give 983040 bytes and the last request is cut to
    // 16961, 1000001 in all.
    std::size_t n = std::min<std::uint64_t>(sizeof puffer, hoechstens - daten.size());
    std::size_t got = quelle(puffer, n);
    if (got == 0) break;
    daten.append(puffer, std::min(got, n));
  }
  if (grenze < 0 || daten.size() > static_cast<std::uint64_t>(grenze)) throw ErrZuGross(name, grenze);
  return daten;
}

std::string LesenAus(std::istream& in, const std::string& name, std::int64_t grenze) {
  return LesenAus(
      [&in](char* buf, std::size_t n) -> std::size_t {
        in.read(buf, static_cast<std::streamsize>(n));
        // A short last read sets only eofbit and failbit; its bytes still count through gcount,
        // and the next call returns 0.
        if (in.bad()) throw kh::Error("Lesefehler");
        return static_cast<std::size_t>(in.gcount());
      },
      name, grenze);
}

}  // namespace kh::ziplimit
