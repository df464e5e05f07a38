#pragma once
// Number, time and duration texts in the forms Go's fmt and strconv write
// them; used by printing, printf and JSON. Internal to the engine.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tmpl/value.h"

namespace kh::tmpl::detail {

// strconv.FormatFloat(f, 'g', -1, 64): shortest digits, exponent form for
// exponents below -4 or from 6 on (Go's %v of a float).
void appendFloatG(std::string& out, double f);
// Shortest digits in fixed ('f') or exponent ('e') form.
void appendFloatShortest(std::string& out, double f, char fmt);
// time.Time.String() in UTC: "2006-01-02 15:04:05.999999999 +0000 UTC".
void appendTime(std::string& out, int64_t unixNanos);
// RFC 3339 with nanoseconds, as JSON writes a time.
void appendTimeRFC3339(std::string& out, int64_t unixNanos);
// time.Duration.String(): "1h2m3.5s".
void appendDuration(std::string& out, int64_t nanos);
// Go's fmt.Sprint over several values (spaces between operands when neither
// is a text; nil written as "<nil>").
void appendSprint(std::string& out, std::span<const Value> args);
// Go's fmt.Sprintf.
void appendSprintf(std::string& out, std::string_view format, std::span<const Value> args);
// The text of a value as the escapers see it: a text's own bytes (no copy)
// or its printed form in buf; nil gives "".
std::string_view stringify(const Value& v, std::string& buf);
// Decodes one UTF-8 sequence at s[i]; invalid bytes give U+FFFD with length 1.
uint32_t decodeRune(std::string_view s, size_t i, size_t& len);

}  // namespace kh::tmpl::detail
