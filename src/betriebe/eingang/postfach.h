#pragma once
// Supplier invoices from POP3 mailboxes: one run per account reads every
// message not yet handled, keeps a copy of the raw message, checks its
// S/MIME signature, hands the PDF and XML attachments to the file intake
// and records what became of each message and attachment.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "betriebe/eingang/eingang.h"
#include "db/db.h"
#include "smime/smime.h"

namespace kh::betriebe::eingang {

struct Pop3FetchResult {
  bool OK = false;  // the mailbox dialogue ran to its end and every message was read
  // Nothing was done: another run of the account (on this or another
  // server) is at work and fetches its messages. A skip, not a failure.
  bool LaeuftBereits = false;
  int64_t Checked = 0, Imported = 0, Skipped = 0;
  std::string Message;
};

// Limits of one run (the defaults; tests make them smaller).
struct Pop3Grenzen {
  std::chrono::milliseconds Frist{20000};   // one read or write
  size_t NachrichtMax = size_t(100) << 20;  // larger messages are skipped
  // A run that has not renewed its claim for this long counts as dead (a
  // crashed process), and the next run may start.
  std::chrono::seconds LaufVerfall{600};
};

// One account; userID 0 without a user (jobs). Two runs of one account never
// overlap, in this process or another: the second one ends at once.
Pop3FetchResult FetchPop3Account(const db::DB& db, const std::string& appKey, const std::string& uploadsDir,
                                 const IncomingInvoiceRepository& repo, int64_t accountID, int64_t userID = 0,
                                 const Pop3Grenzen& grenzen = {});
// The accounts one after another, without a user.
std::map<int64_t, Pop3FetchResult> FetchPop3Accounts(const db::DB& db, const std::string& appKey,
                                                     const std::string& uploadsDir,
                                                     const IncomingInvoiceRepository& repo,
                                                     const std::vector<int64_t>& ids);
// Every active account; none when the accounts cannot be read.
std::optional<std::map<int64_t, Pop3FetchResult>> FetchAllActivePop3Accounts(const db::DB& db,
                                                                            const std::string& appKey,
                                                                            const std::string& uploadsDir,
                                                                            const IncomingInvoiceRepository& repo);
// Stamps the run on the account (time, "ok"/"error", message cut to 255);
// one the database does not take is kept in its file (db/nachtrag.h) and
// stamped once it does, unless a later run was stamped first.
void logPop3Result(const db::DB& db, int64_t accountID, const Pop3FetchResult& r);
// Registers how such a kept result is stamped (once; the start of a process
// and the first result kept call it).
void NachtragsartAnmelden();

// "uploads/<kind>/<YYYY>/<MM>/<name>" with year and month of the date text.
std::string datedUploadPath(const std::string& kind, const std::string& name, const std::string& datum);
// Four lower-case hex digits of the clock reading.
std::string randHex4Pop3();
// Whether a check took place (setting "smime_verify_incoming"), and its result.
std::pair<bool, smime::Ergebnis> smimePruefen(const db::DB& db, const std::string& roh, const std::string& absender);
// A file name as stored: every run of characters other than ASCII letters,
// digits, ".", "_" and "-" becomes one "_".
std::string sichererAnhangName(const std::string& name);

// "YYYY-MM-DD HH:MM:SS", RFC 3339 or "YYYY-MM-DD" as Unix seconds (no zone:
// UTC); 0 when none fits.
int64_t parseEmailUnix(const std::string& text);

}  // namespace kh::betriebe::eingang
