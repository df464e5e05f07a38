/*
 * Unpacks a gzip tar archive from memory into a map from path to content and answers lookups from
 * it. Lesen passes each stored name through cleanPath, so the keys are relative and hold no "." or
 * ".." parts; read and find compare their argument with these keys as it stands.
 */
#include "kompakt/kompakt.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <cstdlib>

#include "common/log.h"
#include "common/strings.h"

namespace kh::kompakt {

const std::string& FS::read(std::string_view path) const {
  auto it = files_.find(path);
  if (it == files_.end()) throw NotFound(std::string(path));
  return it->second;
}

std::optional<std::string_view> FS::find(std::string_view path) const {
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  // The view points into the map and lives only as long as this FS.
  return std::string_view(it->second);
}

std::vector<std::string> FS::list(std::string_view dir) const {
  std::string prefix = std::string(dir);
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  if (prefix == "./" || prefix == "/") prefix.clear();
  std::vector<std::string> out;
  // In a sorted map all paths with the same prefix stand together, so the walk can stop at the
  // first one without it.
  for (auto it = files_.lower_bound(prefix); it != files_.end() && startsWith(it->first, prefix); ++it) {
    std::string rest = it->first.substr(prefix.size());
    std::string entry = rest.substr(0, rest.find('/'));
    // Neighbours are enough to compare: "css/a.css" and "css/b.css" follow each other and give
    // "css" once.
    if (out.empty() || out.back() != entry) out.push_back(entry);
  }
  if (out.empty()) throw NotFound(std::string(dir));
  return out;
}

std::optional<std::string> cleanPath(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  for (auto& p : split(name, '/')) {
    if (p.empty() || p == ".") continue;
    if (p == "..") {
      // "a/../b" becomes "b", but "a/../../b" would climb above the root and is refused.
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(p);
  }
  if (parts.empty()) return std::nullopt;
  return join(parts, "/");
}

FS Lesen(std::string_view bytes) {
  struct archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  // Frees the reader on every way out, including the throws below.
  struct Closer {
    struct archive* a;
    ~Closer() { archive_read_free(a); }
  } closer{a};
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) throw Error(archive_error_string(a));
  FS fs;
  for (;;) {
    struct archive_entry* e = nullptr;
    int rc = archive_read_next_header(a, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) throw Error(archive_error_string(a) ? archive_error_string(a) : "unexpected EOF");
    // Directories need no entry, since list derives them from the file paths.
    if (archive_entry_filetype(e) != AE_IFREG) continue;
    std::string name = archive_entry_pathname(e) ? archive_entry_pathname(e) : "";
    std::string_view n = name;
    if (startsWith(n, "./")) n.remove_prefix(2);
    auto clean = cleanPath(n);
    if (!clean) throw Error("ungültiger Pfad im Archiv: " + name);
    std::string data;
    char buf[65536];
    for (;;) {
      la_ssize_t got = archive_read_data(a, buf, sizeof buf);
      if (got < 0) throw Error(archive_error_string(a));
      if (got == 0) break;
      data.append(buf, size_t(got));
    }
    // A later entry with the same cleaned path replaces the earlier one.
    fs.files_[*clean] = std::move(data);
  }
  return fs;
}

FS MussLesen(std::string_view bytes) {
  try {
    return Lesen(bytes);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("kompakt: eingebettetes Archiv defekt: ") + e.what());
    std::exit(1);
  }
}

}  // namespace kh::kompakt
