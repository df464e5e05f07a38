#pragma once
// Account finding for postings: the standard accounts of the SKR03 and
// SKR04 charts as data, and the lookups that try a business's own stored
// accounts first and the chart's accounts after. Every posting (sales
// documents, cash discount, credit notes, the business page, the ledger's
// VAT chain) asks here, so that one order holds everywhere.
#include <cstdint>
#include <map>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "db/db.h"
#include "schema/regel.h"

namespace kh::finance {

enum class Kontorolle { Erloes, Umsatzsteuer, Vorsteuer };

struct Standardkonto {
  std::string_view rahmen;  // "skr03" or "skr04"
  Kontorolle rolle;
  int satz;                 // VAT rate in percent
  std::string_view nummer;
};

inline constexpr Standardkonto kStandardkonten[] = {
    {"skr03", Kontorolle::Erloes, 19, "8400"},       {"skr03", Kontorolle::Erloes, 7, "8300"},
    {"skr03", Kontorolle::Erloes, 0, "8200"},        {"skr03", Kontorolle::Umsatzsteuer, 19, "1776"},
    {"skr03", Kontorolle::Umsatzsteuer, 7, "1771"},  {"skr03", Kontorolle::Vorsteuer, 19, "1576"},
    {"skr03", Kontorolle::Vorsteuer, 7, "1571"},     {"skr04", Kontorolle::Erloes, 19, "4400"},
    {"skr04", Kontorolle::Erloes, 7, "4300"},        {"skr04", Kontorolle::Erloes, 0, "4200"},
    {"skr04", Kontorolle::Umsatzsteuer, 19, "3806"}, {"skr04", Kontorolle::Umsatzsteuer, 7, "3801"},
    {"skr04", Kontorolle::Vorsteuer, 19, "1406"},    {"skr04", Kontorolle::Vorsteuer, 7, "1401"},
};

// The standard account number of a chart for a role and a rate (within
// 0.01), or an empty view when the chart has none.
std::string_view standardKontoNummer(std::string_view rahmen, Kontorolle rolle, double satz);

// The id of the active account with the chart's standard number, or 0.
int64_t standardKontoID(db::Session& s, std::string_view rahmen, Kontorolle rolle, double satz);

// Revenue account of a business for a VAT rate: the business's per-rate
// revenue account, else the system sales account of the rate, else def
// when def stands for the rate (its stored rate is the rate, or it has
// none and the rate is 19 or 7); 0 when a rate above 0 has none of its own.
// A rate never takes another rate's account.
int64_t resolveRevenueAccountID(db::Session& s, int64_t betriebID, int64_t def, double rate);

// The revenue account of a small business (§ 19 UStG) for its sales
// without VAT: the chart's account of small-business revenue (SKR03 8195,
// SKR04 4200), 0 when the chart has none. One rule for the posting of its
// invoices and for the accounts a business is given, whenever the business
// became one: the account of 0 % kept from before the switch (for SKR03
// 8125, an intra-Community supply DATEV keys by itself) does not apply.
int64_t KleinunternehmerErloesKontoID(db::Session& s);
int64_t KleinunternehmerErloesKontoID(const db::DB& db);

// VAT account of a business for a direction ("input" or "output") and a
// rate: the business's per-rate account, else the system VAT account of
// the rate, else def when def stands for the rate (as for the revenue
// account above); found exactly when one of them is. A rate never takes
// another rate's account: without its own the caller refuses it
// (KontoFehltText).
std::pair<int64_t, bool> resolveVatAccountID(db::Session& s, int64_t betriebID, std::string_view direction,
                                             int64_t def, bool defSet, double rate);

// The rate as a user reads it ("5,5 %", "19 %").
std::string SatzText(double rate);
// The refusal of a rate whose account of the role the business lacks:
// "Für 5,5 % ist im Betrieb kein Umsatzsteuerkonto hinterlegt." (and
// "Vorsteuerkonto", "Erlöskonto").
std::string KontoFehltText(Kontorolle rolle, double rate);

// The table's rates of every business, read through the kept rows: every
// door that books a rate a user typed (a manual, bank, quick or recurring
// posting) holds it to the rule of its column (schema::SteuersatzPruefen):
// a rate outside the table (Einstellungen › USt-Sätze) is refused.
schema::Steuersaetze SteuersaetzeDerTabelle(db::Session& s);

// The accounts of a rate a posting needs: the business must keep the
// rate's own accounts of the roles asked for (an invoice line's output VAT
// and revenue, a down payment's output VAT); throws Invalid with the
// rate's label otherwise (KontoFehltText).
struct SatzBedarf {
  bool Umsatzsteuer = false, Vorsteuer = false, Erloes = false;
};
void SatzkontenPruefen(db::Session& s, int64_t betriebID, double rate, SatzBedarf bedarf);

// The tax scheme ("standard", "small_business", "reverse_charge") a
// business was under on a day (YYYY-MM-DD): the business form's changes are
// kept with the day from which they hold, so that a period keeps the scheme
// it was posted under when the business switches later. No business given:
// "standard".
std::string SteuerartAm(db::Session& s, int64_t betriebID, const std::string& datum);
std::string SteuerartAm(const db::DB& db, int64_t betriebID, const std::string& datum);

// The business's schemes with the days from which each holds, oldest
// first, for a reader that decides many postings of one business (the VAT
// return). Decide with `SteuerartAus`.
std::vector<std::pair<std::string, std::string>> Steuerartverlauf(const db::DB& db, int64_t betriebID);
std::string SteuerartAus(const std::vector<std::pair<std::string, std::string>>& verlauf, const std::string& datum);

// The taxation type ("soll": on agreed remuneration, "ist": on received
// remuneration) a business was under on a day (YYYY-MM-DD). Like the
// scheme it is kept with the day from which it holds: each invoice is
// taxed by the type of its own date, so that a switch leaves the periods
// before it as they were computed and filed. No business given: the type
// new businesses are given (the setting vat_taxation_type).
std::string VersteuerungAm(db::Session& s, int64_t betriebID, const std::string& datum);
std::string VersteuerungAm(const db::DB& db, int64_t betriebID, const std::string& datum);
// The business's types with the days from which each holds, oldest first;
// decide with `VersteuerungAus`.
std::vector<std::pair<std::string, std::string>> Versteuerungsverlauf(const db::DB& db, int64_t betriebID);
std::string VersteuerungAus(const std::vector<std::pair<std::string, std::string>>& verlauf, const std::string& datum);
// Every business's types likewise, by business, read at once for a reader
// that decides the postings of all businesses (the overview's figures).
std::map<int64_t, std::vector<std::pair<std::string, std::string>>> VersteuerungsverlaeufeAller(const db::DB& db);

// Whether a business deducts input tax on a day (the date of the posting or
// the invoice). A small business (§ 19 UStG) deducts none: what it buys
// costs it the gross amount, and a tax it owes as the recipient (§ 13b) it
// owes without the matching deduction. Every posting that would split off
// input tax asks here (incoming invoices and receipts, the ledger's VAT
// split behind manual, bank and recurring postings, the self-assessment,
// the DATEV batches), with its own date: a later switch of the scheme
// leaves earlier periods as they were posted. No business given: deducts.
bool VorsteuerAbzugsberechtigt(db::Session& s, int64_t betriebID, const std::string& datum);
// The same outside a transaction (the VAT return, the reports).
bool VorsteuerAbzugsberechtigt(const db::DB& db, int64_t betriebID, const std::string& datum);

// The money account a business pays from by default: its bank ledger
// account, else the ledger account of its bank account; 0 when it has
// neither. What a form's "Standard-Bank" and an incoming invoice booked
// without a payable stand for.
int64_t BankSachkontoDesBetriebs(db::Session& s, int64_t betriebID);

// The payable an incoming invoice is booked against: the active creditor
// account of its supplier contact, else the business's payables account;
// 0 when there is none (the invoice is then booked against the money
// account).
int64_t VerbindlichkeitskontoFuer(db::Session& s, int64_t contactID, int64_t betriebID);

// The active account with the report key and the lowest account number;
// throws "kein Konto mit report_key \"key\" gefunden" when there is none.
int64_t AccountByReportKey(db::Session& s, std::string_view key);
// The first active account found for the numbers in their order, or 0.
int64_t AccountByNumber(db::Session& s, const std::vector<std::string>& numbers);

}  // namespace kh::finance
