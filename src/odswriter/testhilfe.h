/*
 * Opens ZIP bytes in memory with libzip and lists the entries with name, compression method and
 * unpacked content, so that tests can look into an archive; the lookup by name unpacks the whole
 * list and takes the first match.
 */
#pragma once
// Test helpers: reading entries of ZIP bytes.
#include <zip.h>

#include <string>
#include <vector>

namespace kh::odswriter::testhilfe {

struct ZipEintrag {
  std::string name;
  int methode;
  std::string daten;
};

// Bytes that do not open as a consistent archive give an empty list.
inline std::vector<ZipEintrag> entpacken(const std::string& bytes) {
  std::vector<ZipEintrag> out;
  zip_error_t err;
  zip_error_init(&err);
  // The 0 leaves the buffer with the caller, so bytes must outlive the archive.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  zip_error_fini(&err);
  if (!za) {
    // After a failed open the source still belongs to the caller.
    zip_source_free(src);
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    std::string daten(st.size, '\0');
    if (zip_file_t* f = zip_fopen_index(za, i, 0)) {
      zip_fread(f, daten.data(), daten.size());
      zip_fclose(f);
    }
    out.push_back({st.name, st.comp_method, std::move(daten)});
  }
  zip_discard(za);
  return out;
}

// A missing entry gives a marker text, which keeps it apart from an empty entry.
inline std::string eintrag(const std::string& bytes, const std::string& name) {
  for (auto& e : entpacken(bytes))
    if (e.name == name) return e.daten;
  return "<fehlt>";
}

}  // namespace kh::odswriter::testhilfe
