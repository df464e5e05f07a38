#pragma once
// How many newsletters and mails went out.
#include <cstdint>

#include "db/db.h"

namespace kh::newsletter {

// How many newsletters left the draft state, and how many mails went out.
int64_t VersendeteNewsletter(const db::DB& db);
int64_t VersendeteNewsletterMails(const db::DB& db);

}  // namespace kh::newsletter
