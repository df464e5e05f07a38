#pragma once
// The line catalogue of the Anlage EÜR as far as the mapping of expense
// accounts needs it: key, form line, Kennzahl, label, non-deductible flag.
#include <boost/describe.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace kh::db {
class DB;
}

namespace kh::betriebe {

struct euerLineEntry {
  int Line = 0;
  std::string Kennzahl;
  std::string Label;
  bool NichtAbziehbar = false;
  int DavonZeile = 0;
};
BOOST_DESCRIBE_STRUCT(euerLineEntry, (), (Line, Kennzahl, Label, NichtAbziehbar, DavonZeile))

struct EuerExpenseKey {
  std::string Key;
  int Line = 0;
  std::string Kennzahl;
  std::string Label;
  bool NichtAbziehbar = false;
};

// Every line key of the catalogue (63 entries).
const std::map<std::string, euerLineEntry>& EuerZeilen();
// The expense lines (line above 23), sorted by line and key.
const std::vector<EuerExpenseKey>& ExpenseLineKeys();

// An expense line as the pickers offer it: the key, the form line and the
// display text; lines of one text appear once.
struct euerCategory {
  std::string Key;
  int64_t Line = 0;
  std::string Label;
};

// The fixed form description: form year, and the header and sum lines the
// EÜR PDF and audit spreadsheet print.
struct EuerVordruckInfo {
  int Jahr = 0;
  euerLineEntry Kleinunternehmer, Steuerpflichtig, Steuerfrei, VereinnahmteUSt, ErstatteteUSt, Anlagenabgang,
      KfzNutzung, SonstigeEntnahmen, SummeEinnahmen, Vorsteuer, GezahlteUSt, NichtAbziehbar, SummeAusgaben, Gewinn,
      Entnahmen, Einlagen;
};
BOOST_DESCRIBE_STRUCT(EuerVordruckInfo, (),
                      (Jahr, Kleinunternehmer, Steuerpflichtig, Steuerfrei, VereinnahmteUSt, ErstatteteUSt,
                       Anlagenabgang, KfzNutzung, SonstigeEntnahmen, SummeEinnahmen, Vorsteuer, GezahlteUSt,
                       NichtAbziehbar, SummeAusgaben, Gewinn, Entnahmen, Einlagen))
EuerVordruckInfo EuerVordruck();

// The keys marked non-deductible, in byte order (six keys).
const std::vector<std::string>& EuerNichtAbziehbareSchluessel();
// The same keys as an SQL value list: ('a','b',...). Fixed keys only, never
// user input, so it may stand behind IN or NOT IN.
const std::string& euerNichtAbziehbarListe();
// The main entry of a form line: neither non-deductible nor a davon entry,
// the shortest label, then the smallest key.
std::optional<std::pair<std::string, euerLineEntry>> euerHauptEintrag(int line);
// The Kennzahl of a line (its main entry's, else any entry's); empty for a
// line no entry has.
std::string EuerKennzahlDerZeile(int line);
// The short label of a key's share within a shared line (ten keys).
const std::map<std::string, std::string>& euerTeilLabels();
// The table of the business mappings that a report of the period from
// `von` to `bis` reads, to stand where `betrieb_euer_accounts` stands in a
// query (columns `betrieb_id`, `chart_account_id`, `euer_key`): within a
// closed fiscal year the rows the year was closed with, so that a filed EÜR
// reads the same later on; otherwise the current ones. Only an id read from
// the database goes into the text.
std::string euerZuordnungTabelle(const db::DB& db, const std::string& von, const std::string& bis);
// Account id → EÜR key of a business for the period: the chart's report
// key, overridden by the business's own non-empty mapping (the one the
// period's closed year keeps, see euerZuordnungTabelle). A failed read is
// thrown with the step's context; a partial map is never returned.
std::map<int64_t, std::string> euerAccountKeys(const db::DB& db, int64_t betrieb, const std::string& von,
                                               const std::string& bis);

// Line number, display text, found.
std::tuple<int64_t, std::string, bool> euerZeilenText(const std::string& key);
// The expense lines in the order of the form.
std::vector<euerCategory> euerCategories();

}  // namespace kh::betriebe
