#pragma once
// Finds the places of a page's source text where a value of the address
// (the query) becomes a message of the page: a message field of the page
// data ("Error", "Success", "Warning", "Info", "MailError", "ErrorMsg", …)
// fed from a query read, or a query field named like a message ("error",
// "success", "mail_info", …) read for its text, also in a loop over such
// names. Pages take their messages
// from one-shot flashes; the source rule test reads every page file with it.
#include <string>
#include <string_view>
#include <vector>

namespace kh {

struct AdressMeldung {
  int zeile = 0;        // line of the finding, from 1
  std::string stelle;   // the code found, blanks squeezed

  bool operator==(const AdressMeldung&) const = default;
};

// The findings of one source file, in order. Comments are skipped; a read
// compared at once (ersterWert(r, "mail_success") == "1") yields no text
// and is no finding, nor is a read of the request body alone (postForm).
std::vector<AdressMeldung> meldungenAusDerAdresse(std::string_view quelltext);

}  // namespace kh
