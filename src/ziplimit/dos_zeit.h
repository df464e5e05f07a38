#pragma once
// The time of a ZIP entry. ZIP stores it as MS-DOS date and time fields,
// a wall-clock time without a zone: every archive the program writes dates
// its entries on the clock of the business zone, as every other local time
// it writes, not on the zone the machine happens to run in.
#include <zip.h>

#include <cstdint>
#include <ctime>

namespace kh::ziplimit {

struct DosZeit {
  std::uint16_t datum;
  std::uint16_t zeit;
};
// The fields of an instant in the business zone; before 1980 (which the
// fields cannot hold) 1 January 1980.
DosZeit dosDatumZeit(std::time_t t);

// Sets the entry's time to the instant t; libzip's result (< 0 on failure).
int eintragszeitSetzen(zip_t* archiv, zip_uint64_t idx, std::time_t t);

}  // namespace kh::ziplimit
