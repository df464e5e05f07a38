#pragma once
// The function set every page, layout and partial template is written
// against: template arithmetic, German formatting, short text functions,
// fixed option lists, status labels, record predicates and the few
// functions that return ready-made HTML. Built once at start, before the
// templates are parsed, and only read afterwards.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "tmpl/tmpl.h"

namespace kh::web {

class Server;

// Adds the whole set to fm. srv may be null: no function registered here
// reads the server at call time (data that pages need, such as a payment
// icon map, is handed to the template by the page).
void registerFuncs(tmpl::FuncMap& fm, Server* srv);

// Texts of the set that pages also build in code.

// Hours as «2 h», «2,50 h»; "–" for 0 or less.
std::string hoursDE(double hours);
// A message as the pages show it as a sentence (template function
// "satzanfang"): its first word capitalised when it is a plain lower-case
// word; a file name or a code in front stays as written.
std::string satzanfang(const std::string& s);
// A size as «1 KB», «1 MB», «1,5 MB».
std::string mbText(int64_t bytes);
// A size as «512 Bytes», «1,5 KB», ... «TB»; empty for 0.
std::string groesseLesbar(uint64_t bytes);
// «1 Tag, 2 Std., 5 Min.»; empty for 0 or less.
std::string dauerLesbar(std::chrono::nanoseconds d);
// «250 ms» below a second, else whole seconds «3 s».
std::string dauerKurz(std::chrono::nanoseconds d);
// The amount as money with the currency code in place of "€" («12,50 USD»).
std::string moneyCur(double amount, std::string_view currency);
// The page of a stock movement's reference: invoices and credit notes,
// delivery notes, goods receipts; empty for others or an id of 0 or less.
std::string stockMovementLink(const std::string& refType, int64_t refID);
// The note of a stock booking HTML-escaped, its first receipt marker
// "[Beleg: betriebe/stock/name]" a link to "/stock/receipt".
std::string stockReceiptLinkHTML(const std::string& note);

}  // namespace kh::web
