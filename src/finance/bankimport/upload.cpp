#include <zip.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/strings.h"
#include "finance/bankimport/leser.h"
#include "ziplimit/ziplimit.h"

namespace kh::finance {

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
  std::vector<BankImportSource> out;
  std::int64_t gesamt = 0;
  auto zuGross = [] {
    return Error("Das ZIP-Archiv ist entpackt größer als " + std::to_string(ZipMaxGesamt / 1048576) +
                 " MB und wird nicht verarbeitet.");
  };
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* roh = zip_get_name(a.za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!roh) continue;
    std::string eintrag = roh, pfad = eintrag;
    for (char& c : pfad)
      if (c == '\\') c = '/';
    if (pfad.empty() || pfad.back() == '/') continue;  // a directory
    std::string letzt = pfad.substr(pfad.rfind('/') == std::string::npos ? 0 : pfad.rfind('/') + 1);
    std::string klein = toLower(letzt);
    if (startsWith(pfad, "__MACOSX") || startsWith(letzt, ".")) continue;
    if (!(endsWith(klein, ".xml") || endsWith(klein, ".sta") || endsWith(klein, ".mta") || endsWith(klein, ".940") ||
          endsWith(klein, ".txt")))
      continue;
    // Never inflate past what the whole archive may still bring.
    const std::int64_t rest = ZipMaxGesamt - gesamt;
    // (A limit of 0 would mean the default to the reader, hence at least 1.)
    const std::int64_t grenze = std::max<std::int64_t>(1, std::min<std::int64_t>(ziplimit::StandardGrenze, rest));
    std::string inhalt;
    try {
      inhalt = ziplimit::Lesen(a.za, static_cast<zip_uint64_t>(i), grenze);
    } catch (const ziplimit::ErrZuGross&) {
      if (grenze < ziplimit::StandardGrenze)
        throw zuGross();
      throw;
    } catch (const Error&) {
      // A damaged entry is left out; the others of the archive still count.
      continue;
    }
    if (inhalt.empty()) continue;
    gesamt += static_cast<std::int64_t>(inhalt.size());
    if (gesamt > ZipMaxGesamt)
      throw zuGross();
    out.push_back({letzt, std::move(inhalt)});
  }
  if (out.empty()) throw Error("Im ZIP-Archiv wurden keine verwertbaren Dateien (.xml, .sta) gefunden.");
  return out;
}

}  // namespace kh::finance
