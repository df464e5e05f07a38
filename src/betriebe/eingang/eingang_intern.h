#pragma once
// Helpers shared by the files of the incoming invoices.
#include <ctime>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "betriebe/eingang/rechnung.h"
#include "common/error.h"
#include "common/uhr.h"
#include "db/db.h"
#include "db/inliste.h"

namespace kh::betriebe::eingang {

// Rethrows the exception in flight as kh::Error with the prefix before its
// text, keeping it as cause.
[[noreturn]] inline void weiter(const std::string& praefix) {
  try {
    throw;
  } catch (const std::exception& e) {
    throw Error(praefix + e.what(), std::current_exception());
  }
}

// NULL for an empty text or an id of 0.
inline db::Value textOrNull(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }
inline db::Value idOrNull(int64_t id) { return id > 0 ? db::Value(id) : db::Value(); }

// A stored date or date-time as year-month-day; empty for NULL.
inline std::string datumText(const db::Value& v) { return v.isNull() ? std::string() : v.asString().substr(0, 10); }

// The business's local time now in the strftime format.
inline std::string ortszeit(const char* format) { return uhr::zeitText(uhr::jetzt(), format); }

// The business's default input-VAT account (gesetzt: the column is set).
int64_t inputVatDefault(db::Session& s, int64_t betriebID, bool& gesetzt);
// The money account of a booking without payable account: the business's
// bank chart account, else the chart account of its bank account; 0 none.
int64_t liquiditaetskonto(db::Session& s, int64_t betriebID);
// The business's accounts booking falls back to, in one read; none when the
// business is missing. The preview and the account suggestion ask on every
// view: kept while the database is unchanged.
struct BetriebsKonten {
  std::optional<int64_t> Payable;   // the payable account
  std::optional<int64_t> InputVat;  // as inputVatDefault: set or not
  int64_t Liquiditaet = 0;          // as liquiditaetskonto
};
std::optional<BetriebsKonten> gemerkteBetriebsKonten(const db::DB& db, int64_t betriebID);

// Writes the bytes to a new file of mode 0640: a temporary file beside it
// first, then linked under the name, so that no reader sees a partial file
// and no file is replaced. False when the name is taken; throws kh::Error
// when writing fails.
bool dateiExklusivSchreiben(const std::string& ziel, std::string_view daten);
// What an e-invoice counts as settled before any payment: its gross amount
// less the amount due (BT-115), else the prepaid amount less the rounding;
// 0 for a credit note.
double vorabBezahlt(const ParsedIncomingInvoice& p);

// The condition that the incoming invoices of the aliases a and b come from
// the same supplier: a differing contact or a differing VAT id excludes;
// the same contact or the same VAT id confirms, and with mitName so does
// the same name.
std::string gleicherLieferantSQL(const std::string& a, const std::string& b, bool mitName);

// Appends the sentence to the invoice's notes, in the caller's transaction.
void notizAnhaengen(db::Tx& tx, int64_t id, const std::string& text);
// A supplier's down payment booked by its payments (its expense and input
// tax with the money, no payable in the ledger), or not booked yet.
bool AnzahlungOhneVerbindlichkeit(db::Tx& tx, int64_t id);
// Such a down payment none of whose postings stands on a liability account
// (its payments went to the money, none against the supplier for a final
// invoice that carried it).
bool AnzahlungNurMitGeld(db::Tx& tx, int64_t id);
// Whether the business deducts the input tax of the document on the day:
// a credit note that corrects a document follows the scheme that document
// was booked under (its postings with input tax, else the scheme of its
// own day), so that a switch to or from § 19 UStG between them changes
// nothing of what it takes back; any other by the business's scheme of
// that day.
bool vorsteuerAbzugWieBezug(db::Session& s, const IncomingInvoice& inv, const std::string& datum);

// The user took the credit note's link away: the number it states is not
// linked again by itself, and what it stated as deducted before it no
// longer waits for that invoice (it is booked as it reads).
void gutschriftBezugAufgehoben(db::Tx& tx, int64_t id);

// The rows of a table with these ids, in chunks of a few hundred
// placeholders (engines bound their number per statement); from the
// database or a session (anything with query(sql, params)).
template <class Quelle, class F>
void jeNachIDs(Quelle& q, const std::string& select, const std::set<int64_t>& ids, F f) {
  constexpr size_t kStueck = 500;
  auto it = ids.begin();
  while (it != ids.end()) {
    db::Params p;
    for (; it != ids.end() && p.size() < kStueck; ++it) p.push_back(*it);
    for (const auto& r : q.query(select + " WHERE `id` IN (" + db::platzhalter(p.size()) + ")", p)) f(r);
  }
}

}  // namespace kh::betriebe::eingang
