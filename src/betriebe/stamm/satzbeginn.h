#pragma once
// The day a customer's hourly rate saved without a start is stored with
// (the default of its column, which the unique key of a rate's series
// needs): it holds from the start, and every reader shows it as no day.

namespace kh::betriebe {

inline constexpr const char* kKundensatzOhneBeginn = "1970-01-01";

}  // namespace kh::betriebe
