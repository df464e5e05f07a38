#include <zip.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/bankimport/leser.h"
#include "ziplimit/ziplimit.h"

namespace kh::finance {

namespace {

// Inflates the entries of an archive side by side, a few threads each with
// an archive handle of its own over the same bytes: unzipping two large
// statements one after the other kept a core busy while nothing could be
// read yet. An entry is only taken while what is inflated or may still be
// (the default limit per running entry) stays within the archive's total,
// so a hostile archive holds no more in memory than when inflated in turn.
// Every entry that failed, was too large or was not taken is empty here and
// is inflated again by the caller, which then decides as before.
std::vector<std::optional<std::string>> vorabEntpacken(std::string_view bytes, size_t anzahl,
                                                       const std::function<zip_uint64_t(size_t)>& index) {
  std::vector<std::optional<std::string>> out(anzahl);
  constexpr size_t kHoechstens = 4;
  const size_t leser = std::min({anzahl, kHoechstens, size_t(std::max(1u, std::thread::hardware_concurrency()))});
  if (leser < 2) return out;
  std::mutex mu;
  size_t naechster = 0;
  std::int64_t belegt = 0;
  auto arbeiten = [&] {
    importThreadZurueckstellen();
    ziplimit::Speicherarchiv eigen(bytes);
    if (!eigen.za) return;  // the caller's own handle reads it
    for (;;) {
      size_t k;
      {
        std::lock_guard l(mu);
        if (naechster >= anzahl || belegt >= ZipMaxGesamt) return;
        k = naechster++;
        belegt += ziplimit::StandardGrenze;
      }
      std::int64_t groesse = ziplimit::StandardGrenze;
      try {
        out[k] = ziplimit::Lesen(eigen.za, index(k), ziplimit::StandardGrenze);
        groesse = static_cast<std::int64_t>(out[k]->size());
      } catch (const Error&) {
        // inflated again in order by the caller, which names or skips it
      }
      std::lock_guard l(mu);
      belegt += groesse - ziplimit::StandardGrenze;
    }
  };
  std::vector<std::thread> threads;
  for (size_t i = 0; i < leser; ++i) {
    try {
      threads.emplace_back(arbeiten);
    } catch (const std::system_error& e) {
      log::line(log::kWarnung, std::string("Bankimport: weiterer Entpacker nicht gestartet, weiter mit weniger: ") + e.what());
      break;
    }
  }
  for (auto& t : threads) t.join();
  return out;
}

}  // namespace

std::vector<BankImportSource> ExpandBankImportUpload(const std::string& fileName, std::string_view bytes) {
  std::string name = toLower(fileName);
  if (endsWith(name, ".xlsx") || endsWith(name, ".xlsm") || endsWith(name, ".ods") || IstConsorsXlsx(bytes))
    return {{fileName, std::string(bytes)}};
  bool zip = endsWith(name, ".zip") || (bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4));
  if (!zip) return {{fileName, std::string(bytes)}};
  ziplimit::Speicherarchiv a(bytes);
  if (!a.za) throw Error("Das ZIP-Archiv konnte nicht geöffnet werden.");
  zip_int64_t n = zip_get_num_entries(a.za, 0);
  // A bank archive holds a few statements; a directory of thousands of
  // entries is refused before anything is inflated.
  if (n < 0 || static_cast<std::uint64_t>(n) > ZipMaxEintraege)
    throw Error("Das ZIP-Archiv enthält mehr als " + std::to_string(ZipMaxEintraege) +
                " Einträge und wird nicht verarbeitet.");
  // The statement files of the archive in its order, before anything is
  // inflated.
  struct Eintrag {
    zip_uint64_t index;
    std::string name;
  };
  std::vector<Eintrag> eintraege;
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* roh = zip_get_name(a.za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!roh) continue;
    std::string pfad = roh;
    for (char& c : pfad)
      if (c == '\\') c = '/';
    if (pfad.empty() || pfad.back() == '/') continue;  // a directory
    std::string letzt = pfad.substr(pfad.rfind('/') == std::string::npos ? 0 : pfad.rfind('/') + 1);
    std::string klein = toLower(letzt);
    if (startsWith(pfad, "__MACOSX") || startsWith(letzt, ".")) continue;
    if (!(endsWith(klein, ".xml") || endsWith(klein, ".sta") || endsWith(klein, ".mta") || endsWith(klein, ".940") ||
          endsWith(klein, ".txt")))
      continue;
    eintraege.push_back({static_cast<zip_uint64_t>(i), std::move(letzt)});
  }
  // Large statements inflate side by side first; what is decided below, in
  // the archive's order, is the same as if each were inflated there.
  std::vector<std::optional<std::string>> vorab = vorabEntpacken(bytes, eintraege.size(),
                                                                [&](size_t k) { return eintraege[k].index; });
  std::vector<BankImportSource> out;
  std::int64_t gesamt = 0;
  auto zuGross = [] {
    return Error("Das ZIP-Archiv ist entpackt größer als " + std::to_string(ZipMaxGesamt / 1048576) +
                 " MB und wird nicht verarbeitet.");
  };
  for (size_t k = 0; k < eintraege.size(); ++k) {
    // Never inflate past what the whole archive may still bring.
    const std::int64_t rest = ZipMaxGesamt - gesamt;
    // (A limit of 0 would mean the default to the reader, hence at least 1.)
    const std::int64_t grenze = std::max<std::int64_t>(1, std::min<std::int64_t>(ziplimit::StandardGrenze, rest));
    std::string inhalt;
    if (vorab[k]) {
      // Inflated within the default limit; past this entry's own limit
      // only because the archive as a whole is too large.
      if (static_cast<std::int64_t>(vorab[k]->size()) > grenze) throw zuGross();
      inhalt = std::move(*vorab[k]);
    } else {
      try {
        inhalt = ziplimit::Lesen(a.za, eintraege[k].index, grenze);
      } catch (const ziplimit::ErrZuGross&) {
        if (grenze < ziplimit::StandardGrenze)
          throw zuGross();
        throw;
      } catch (const Error& e) {
        // A damaged entry is left out; the others of the archive still count.
        log::line(log::kWarnung, "Bankimport: Eintrag " + quote(eintraege[k].name) +
                                     " des ZIP-Archivs übersprungen: " + e.what());
        continue;
      }
    }
    if (inhalt.empty()) continue;
    gesamt += static_cast<std::int64_t>(inhalt.size());
    if (gesamt > ZipMaxGesamt)
      throw zuGross();
    out.push_back({eintraege[k].name, std::move(inhalt)});
  }
  if (out.empty()) throw Error("Im ZIP-Archiv wurden keine verwertbaren Dateien (.xml, .sta) gefunden.");
  return out;
}

}  // namespace kh::finance
