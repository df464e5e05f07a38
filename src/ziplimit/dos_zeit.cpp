#include "ziplimit/dos_zeit.h"

#include "common/uhr.h"

namespace kh::ziplimit {

DosZeit dosDatumZeit(std::time_t t) {
  std::tm tm = uhr::lokal(t);
  if (tm.tm_year + 1900 < 1980) {
    tm.tm_year = 80;
    tm.tm_mon = 0;
    tm.tm_mday = 1;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  }
  DosZeit z;
  z.datum = static_cast<std::uint16_t>((tm.tm_year + 1900 - 1980) * 512 + (tm.tm_mon + 1) * 32 + tm.tm_mday);
  z.zeit = static_cast<std::uint16_t>(tm.tm_hour * 2048 + tm.tm_min * 32 + tm.tm_sec / 2);
  return z;
}

int eintragszeitSetzen(zip_t* archiv, zip_uint64_t idx, std::time_t t) {
  const DosZeit z = dosDatumZeit(t);
  return zip_file_set_dostime(archiv, idx, z.zeit, z.datum, 0);
}

}  // namespace kh::ziplimit
