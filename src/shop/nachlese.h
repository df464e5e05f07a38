#pragma once
// The look-back of a regular order pull, one rule for every client that
// keeps a place of its own in the shop's changes (Shopware, WooCommerce,
// Amazon, eBay).
//
// A shop lists some changes late: a transaction that commits after others
// written after it, a marketplace's list catching up. The pull's own place
// passes such a change before it is listed. So every change is read once
// more when it is old enough that whatever is listed late for it is
// listed: kRueckblick behind the shop's clock (the margin). The look-back
// keeps a place of its own for that, behind the pull's place, reads oldest
// first from it, at most kNachleseHoechstens orders in one pull, and goes on
// from there at the next pull, saying on the connection that changes are
// still being read; it reads each change once, so that reading known
// orders again costs requests in proportion to what changed. A change the
// shop lists later than the margin after its change time is beyond the
// margin's edge: a pull by hand with a number or a period reads it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/uhr.h"

namespace kh::shop {

inline constexpr std::chrono::minutes kRueckblick{15};
// The most orders the look-back reads in one pull.
inline constexpr int64_t kNachleseHoechstens = 1000;

// How far the look-back may read now: up to the pull's stored place (what
// lies beyond it is the pull's own to read), and no nearer to the shop's
// now than the margin.
uhr::Zeitpunkt NachleseKante(uhr::Zeitpunkt stelle, uhr::Zeitpunkt shopJetzt);

// The look-back's place after a pull. `kante` is where it was allowed to
// read to this time, `gelesen` whether it read that far (not stopped at its
// cap); `stelleVorher` and `stelleNachher` are the pull's place before and
// after this pull. A look-back that had caught up with the pull's place
// follows the place over what the pull itself read after the margin had
// passed it (a backlog read late needs no second read); else it stays where
// its reading reached (`erreicht`).
uhr::Zeitpunkt NachleseWeiter(uhr::Zeitpunkt erreicht, bool gelesen, uhr::Zeitpunkt kante,
                              uhr::Zeitpunkt stelleVorher, uhr::Zeitpunkt stelleNachher, uhr::Zeitpunkt shopJetzt);

// The note of a look-back stopped at its cap: the changes from `ab` on are
// still being read.
std::string NachleseHinweis(uhr::Zeitpunkt ab);

// The shop's clock, as its answers give it ("Date", RFC 9110): this
// program's clock and the offset the first readable answer of a pull
// showed. An offset of more than a day is no clock but a wrong header and
// counts as none.
class ShopUhr {
 public:
  // The header a client asks its answers for.
  static constexpr const char* kKopf = "Date";
  // A new pull: the offset is measured again.
  void neu() { versatz_.reset(); }
  // An answer's "Date" header, at this program's now.
  void antwort(const std::string& datum);
  // The shop's now.
  uhr::Zeitpunkt jetzt() const;
  std::chrono::seconds versatz() const { return versatz_.value_or(std::chrono::seconds(0)); }
  // Whether an answer of this pull named the clock.
  bool gemessen() const { return versatz_.has_value(); }

 private:
  std::optional<std::chrono::seconds> versatz_;
};

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"); nullopt when unreadable.
std::optional<uhr::Zeitpunkt> httpDatumLesen(const std::string& text);

}  // namespace kh::shop
