#pragma once
// Lists of sales documents and the start-page figures: the filter of a list
// page, its result with totals and status tabs, and the part of the
// repository that pages, counts and sums them in SQL.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "betriebe/belege/beleg_speicher.h"

namespace kh::betriebe {

struct DocumentListFilter {
  int64_t BetriebID = 0;  // below 1: every business of ErlaubteBetriebe
  std::string DocType;
  std::string SubType;
  std::string Q;
  std::string DateFrom, DateTo;
  std::vector<std::string> Status;
  std::string InvState;
  std::string Sort, Dir;
  int64_t Page = 1;
  int64_t PerPage = 25;
  std::vector<int64_t> ErlaubteBetriebe;  // the businesses the caller may see
  // A row's place in the list's order: its value of the sorted column and
  // its id. With the page it was shown on (`VonSeite`), a later page goes
  // on from the last row of that page (`Nach`), an earlier one back from
  // its first (`Vor`), skipping only the pages in between, where an offset
  // skipped every row before the page. Taken for the sorts by a column
  // every row has (date, number); the others skip by offset.
  struct Stelle {
    std::string Wert;
    int64_t ID = 0;
  };
  std::optional<Stelle> Nach, Vor;
  int64_t VonSeite = 0;
};

// Documents of one business counted and summed by kind, status and the
// provisional flag: the list's totals and the status tabs come from these.
struct BelegGruppe {
  std::string Typ, Status;
  bool Vorlaeufig = false;
  int64_t Anzahl = 0;
  double Netto = 0, Steuer = 0, Brutto = 0;
};

// Whether a kind-and-status group belongs to the list of the filter (its
// status filter aside): the one rule the rows, the status tabs and the sums
// of a list share. Provisional drafts never count.
bool BelegGruppeInListe(const DocumentListFilter& f, const BelegGruppe& g);

struct DocumentListResult {
  std::vector<Document> Documents;
  // Set when the totals were taken from the groups of the business (a
  // filter by kind and status only); the status tabs count from them too.
  std::optional<std::vector<BelegGruppe>> Gruppen;
  int64_t Total = 0;
  int64_t Page = 1;
  int64_t PerPage = 25;
  int64_t TotalPages = 1;
  double SummeNetto = 0, SummeSteuer = 0, SummeBrutto = 0;
  double SeiteNetto = 0, SeiteBrutto = 0;
  // The places of the first and the last row shown, for a sort the list
  // can go on from (see DocumentListFilter::Stelle).
  std::optional<DocumentListFilter::Stelle> Erste, Letzte;
};

struct VersandStatusOption {
  std::string Key, Label;
};

struct DashboardStats {
  int64_t OpenInvoices = 0;
  double OpenInvoicesAmount = 0;
  int64_t OverdueInvoices = 0;
  std::vector<Document> RecentDocuments;
};

std::vector<VersandStatusOption> VersandStatusOptionen();
std::string documentListOrderBy(const std::string& sort, const std::string& dir);
// " AND d.`id` IN (...)": the documents the search indexes name for a list
// search, by their own texts, their customer's or one of their positions';
// three placeholders for the text of db::suchindexAnfrage.
std::string documentListSuchindex(bool maria);

// Lists and start-page figures: read only, paged and summed in SQL, always
// limited to the businesses the caller may see (an empty list sees none).
class BelegListen : public virtual BelegSpeicher {
 public:
  DocumentListResult ListFiltered(const DocumentListFilter& f) const;
  // Every document of the business by kind, status and provisional flag.
  std::vector<BelegGruppe> Belegzahlen(int64_t betriebID) const;
  // The statements ListFiltered runs for the first page of the filter, with
  // their arguments (for the benchmark's query plans): the count and the
  // page (with a search, the page's ids, whose rows it then reads by id).
  std::vector<std::pair<std::string, db::Params>> ListenAnweisungen(const DocumentListFilter& f) const;
  std::vector<Document> ListByTypeFilteredSorted(const std::string& type, int64_t betriebID, const std::string& q,
                                                 const std::string& status, const std::string& sort,
                                                 const std::string& dir, const std::vector<int64_t>& erlaubt) const;
  std::vector<Document> ListByTypeFiltered(const std::string& type, int64_t betriebID, const std::string& q,
                                           const std::string& status, const std::vector<int64_t>& erlaubt) const;
  std::vector<Document> ListByType(const std::string& type, int64_t betriebID,
                                   const std::vector<int64_t>& erlaubt) const;
  std::vector<Document> List(int64_t betriebID, const std::vector<int64_t>& erlaubt) const;
  std::vector<Document> ListByCustomer(int64_t customerID, const std::string& type,
                                       const std::vector<int64_t>& erlaubt) const;
  betriebe::DashboardStats DashboardStats(const std::string& today, int64_t betriebID,
                                          const std::vector<int64_t>& erlaubt) const;
  // The finalised invoices overdue on `today` (state "overdue", or open with
  // a due date before it) and the invoice drafts, of the allowed businesses.
  int64_t UeberfaelligeRechnungenAnzahl(const std::string& today, const std::vector<int64_t>& erlaubt) const;
  int64_t RechnungsentwuerfeAnzahl(const std::vector<int64_t>& erlaubt) const;
  // Both as questions of one row (see db::EineZeileAus).
  static db::Einzeilig UeberfaelligeRechnungenFrage(const std::string& today, const std::vector<int64_t>& erlaubt);
  static db::Einzeilig RechnungsentwuerfeFrage(const std::vector<int64_t>& erlaubt);
  // The finalised invoices and offers in an open state and the overdue
  // invoices among them, of one business (0: of all), for the menu.
  struct OffeneBelege {
    int64_t Rechnungen = 0, Angebote = 0, Ueberfaellig = 0;
  };
  OffeneBelege OffeneBelegeFuerMenue(int64_t betriebID) const;
  // The same as a question of one row of three columns, to be asked with
  // others (db::EineZeileAus), and its figures read from column `ab` on.
  static db::Einzeilig OffeneBelegeFrage(int64_t betriebID);
  static OffeneBelege OffeneBelegeAus(const db::Row& r, size_t ab);
  // Goods value per delivery note (lines less returns, at the customer's price).
  std::map<int64_t, double> LieferscheinWerte(const std::vector<int64_t>& ids) const;

 private:
  void listenFilter(const DocumentListFilter& f, std::string& where, db::Params& args) const;
  void lieferscheinWerteSetzen(DocumentListResult& res, const std::string& idSQL, const db::Params& p) const;
  std::vector<int64_t> lieferscheineNachWert(const std::string& idSQL, const db::Params& p,
                                             const std::string& dir) const;
  void appendDocumentListSearch(std::string& where, db::Params& args, const std::string& q) const;
};

}  // namespace kh::betriebe
