#pragma once
// Helpers shared by the steps of one export run.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "steuerberater/steuerberater.h"

namespace kh::steuerberater {

// What the ledger postings of one receipt say about its accounts.
struct buchungsKonten {
  std::map<double, std::shared_ptr<const konto>> proSatz;  // revenue or expense account per rounded rate
  std::string personenkonto;                                // padded debtor or creditor account
  int64_t kostenstelleID = 0;
};

// The ids [von, bis) joined by ",", for an IN list of integers read from the database.
std::string inListe(const std::vector<int64_t>& ids, size_t von, size_t bis);
// Postings of sales documents (revenue side per rate, debtor side, cost centre), per document id.
std::map<int64_t, buchungsKonten> ausgangKontenAlle(const db::DB& db, const kontenIndex& k,
                                                    const std::vector<int64_t>& ids);
std::vector<stapelZeile> stapelAusgang(const Auswahl& a, const ausgangsBeleg& r);
std::vector<stapelZeile> stapelEingang(const Auswahl& a, const eingangsBeleg& r);
// The first ten characters of the first candidate that has at least ten, else sonst.
std::string leistungsdatum(const std::vector<const std::optional<std::string>*>& kandidaten, const std::string& sonst);
std::string ohneLeerzeichen(const std::string& s);
// Runs a query over `bookings b` page by page in (booking_date, id) order
// and hands each row on: a year of a million postings is never held as one
// result. The statement ends with its WHERE conditions; column 0 is b.`id`
// and column `datumSpalte` b.`booking_date`.
void buchungenSeitenweise(const db::DB& db, const std::string& abfrage, const db::Params& params, size_t datumSpalte,
                          const std::function<void(const db::Row&)>& zeile, size_t seite = 20000);
// The family a posting shares with its VAT row ("invoice", "incoming", ...).
std::string quellFamilie(const std::string& typ);
// (country, number) of a VAT identifier; both empty when it is none.
std::pair<std::string, std::string> ustIDTeilen(const std::string& s);

}  // namespace kh::steuerberater
