#pragma once
// The data import: a spreadsheet in the program's own export layout (or the
// rows translated from an older program's CSV export) is analysed row by row
// into a stored preview, and written only when the user confirms it.
//
// Each written row is recorded in `import_commit_rows` inside the
// transaction that writes it (customer and article rows go in chunks of
// rows, which commit with their records together), and the preview stays
// until the last row is through: a commit cut short (a crash, a lost
// connection) is confirmed again and writes only the rows that are missing. Two confirmations of one preview never run at
// the same time; the second finds it taken.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "betriebe/artikel/artikel.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/kunden/personenkonten.h"
#include "betriebe/lager/lager.h"
#include "betriebe/stamm/payment_methods.h"
#include "contacts/repository.h"
#include "common/error.h"
#include "db/db.h"
#include "schema/regel.h"
#include "schema/zelle.h"
#include "subscriptions/subscriptions.h"

namespace kh::betriebe {
class Numbering;
}

namespace kh::dataimport {

// Column name -> trimmed cell text; a missing column reads as empty.
using Zeile = std::map<std::string, std::string>;
// The cell of a column, trimmed; empty when the row has none.
std::string zelle(const Zeile& z, const std::string& k);

struct PendingImport {
  int64_t ID = 0;
  std::string Entity, FileName;
  bool Renumber = false;
  std::string ImportedAt;
  int64_t ImportedBy = 0;
  std::string ProfileLabel;
};

struct PendingRow {
  int64_t ID = 0, RowIndex = 0;
  Zeile Row;
  std::string Status, Label, Message;
};

struct ImportSummary {
  PendingImport Import;
  std::vector<PendingRow> Rows;
  std::map<std::string, int64_t> Counts;
  std::vector<std::string> MissingHeaders;
};

struct CommitResult {
  std::map<std::string, int64_t> Counts;
  std::vector<std::string> Statuses;  // in the order of their first occurrence
  std::vector<std::string> Errors;    // "Zeile %d: %s"
  // The rows taken without a value they could not place (their message
  // carries betriebe::kNichtUebernommen), "Zeile %d: %s".
  std::vector<std::string> Hinweise;
};

struct Ergebnis {
  std::string Status, Label, Message;
};

// The keys of the entities a file refers to, read once before its rows are
// analysed (one query per entity instead of one per row).
struct Schluessel {
  bool geladen = false;
  std::map<std::string, int64_t> kategorien;        // name -> id
  std::map<std::string, int64_t> varianten;         // sku -> variant id
  std::map<std::string, int64_t> lager;             // warehouse name -> id
  std::map<std::pair<int64_t, int64_t>, double> bestand;  // (variant, warehouse) -> quantity
  std::map<std::string, int64_t> kontakte;          // contact number -> id
  // Contacts by name, company and e-mail (lower case, joined by \x1f) ->
  // (id, number), for the rows without a contact number.
  std::map<std::string, std::pair<int64_t, std::string>> kontaktePerson;
  std::map<std::string, int64_t> betriebe;          // business name -> id (lowest)
  std::map<std::string, int64_t> kunden;            // customer number -> id
  bool kundenUngenau = false;  // a number found differs from the file's spelling
  // The customer numbers for the customer rows, when they tell every row.
  const std::map<std::string, int64_t>* kundenNummern() const {
    return geladen && !kundenUngenau ? &kunden : nullptr;
  }
  struct Abo {
    int64_t id = 0, kunde = 0, produkt = 0;
  };
  std::map<std::pair<int64_t, std::string>, Abo> abos;  // (business, number)
  std::map<std::pair<int64_t, std::string>, std::pair<int64_t, std::string>> aboProdukte;  // -> (id, name)
  std::map<int64_t, std::string> aboProduktNamen;       // id -> name
  std::map<std::pair<int64_t, std::string>, int64_t> aboKategorien;  // (business, name) -> id
  std::set<std::pair<int64_t, int64_t>> mandate;      // active mandates: (customer, business or 0)
  std::map<int64_t, std::vector<betriebe::PaymentMethod>> zahlungsarten;  // business -> its methods
  std::map<std::string, std::pair<int64_t, int64_t>> variantenSku;  // variant sku -> (id, product)
  std::map<std::string, int64_t> produktSku;                        // article number -> product id
  std::map<int64_t, int64_t> standardVariante;  // product -> its standard variant, else its lowest
  std::map<std::pair<int64_t, std::string>, int64_t> variantenName;  // (product, name suffix) -> lowest id
  bool artikelUngenau = false;  // an article number found differs from the file's spelling
  // The VAT rates of every business (subscription products), read once for
  // the preview and once for the commit.
  std::optional<schema::Steuersaetze> steuersaetze;
};

// A chunk of article rows written in one transaction. The keys read before
// the commit stand in for the rows' look-ups and learn what the chunk
// writes; a chunk rolled back takes its additions out again.
struct Artikelstueck {
  Schluessel* keys = nullptr;  // none: the rows ask the database inside the chunk
  std::map<double, db::Value> steuersaetze;   // rate -> its tax rate entry, read once
  std::map<int64_t, double> produktSteuersatz;
  std::set<int64_t> variantenZaehlen;  // products whose variant flag is set at the chunk's end
  std::vector<std::string> neueProdukte, neueVarianten;
  std::vector<int64_t> neueStandards;
  std::vector<std::pair<int64_t, std::string>> neueNamen;
  void zuruecknehmen();  // the chunk was rolled back
  void festhalten();     // the chunk was committed
};
// Thrown before a row's first write when the row cannot go in a chunk: it
// is written alone.
struct EinzelnSchreiben {};

// The transaction of a row being written, begun at its first write: what a
// row reads before it (the stored record, the payment methods) is read
// without holding the writer.
class Zug {
 public:
  explicit Zug(const db::DB& db) : db_(db) {}
  db::Tx& operator()() {
    if (!tx_) tx_.emplace(db_.begin());
    return *tx_;
  }
  bool offen() const { return tx_.has_value(); }

 private:
  const db::DB& db_;
  std::optional<db::Tx> tx_;
};

// The layouts of the seven entities, the header rows of their exports.
const std::vector<std::string>& Spalten(const std::string& entity);
// German name of an entity; an unknown one keeps its key.
std::string EntityName(const std::string& entity);

// Data rows of one import file at most, repeats of a spreadsheet counted;
// a larger file is refused while it is read, before its preview is built.
inline constexpr int64_t kMaxImportZeilen = 100000;
std::string zuVieleZeilenText();

// The first sheet of an ODS file as header row and data rows.
std::pair<std::vector<std::string>, std::vector<Zeile>> ParseUploadedODS(const std::string& bytes);
std::pair<std::vector<std::string>, std::vector<Zeile>> rowsToHeadersAndMaps(
    const std::vector<std::vector<std::string>>& rows);
// Number of expected columns found and the missing ones in layout order.
std::pair<int64_t, std::vector<std::string>> analyzeImportHeaders(const std::string& entity,
                                                                  const std::vector<std::string>& headers);

// The 57 cells of a customer row as the customer import record, unparsed.
betriebe::CustomerImportRow customerImportRowFromMap(const Zeile& row);
bool parseGermanBool(const std::string& s, bool vorgabe);
// Year-month-day, or nullopt.
std::optional<std::string> parseImportDate(const std::string& s);
std::string importSchluessel(const std::string& set, const std::string& s);
int64_t resolveBetriebByName(const db::DB& db, const std::string& name, int64_t vorgabe);
std::string formatQtyStock(double x);
// --- the importers ------------------------------------------------------------

// What a column of an import layout holds.
enum class Zellart {
  Text,        // a text by the rule of the column it is written to
  Zahl,        // a number by the rule of its cell
  Datum,       // a day (TT.MM.JJJJ or JJJJ-MM-TT)
  JaNein,      // yes or no (janeinLesen)
  Auswahl,     // one of a list the row's own reader holds it to
  Verweis,     // a record named by its number or name (customer, business, warehouse)
  Liste,       // entries the row's own reader takes apart (each by `tabelle`.`feld` where named)
  Abgeleitet,  // written by the export for reading only (a name, a sum): not read back
};
struct Importspalte {
  std::string name;  // as the layout names it
  Zellart art = Zellart::Text;
  std::string tabelle, feld;  // Text, Liste: the column whose rule the cell or entry is held to
  schema::Zellregel zahl;     // Zahl
  // Verweis: a record not found leaves out what the cell is for, with a
  // note naming it, and the row is taken (a customer's mandate for a
  // business unknown here)
  bool vermerkt = false;
};
// An importer: the entity, its German name, its layout (the header row of
// its export) and every column of it.
struct Importeur {
  std::string entity, name;
  const std::vector<std::string>* layout = nullptr;
  std::vector<Importspalte> spalten;
  const Importspalte* spalte(const std::string& name) const;
};
// The seven importers; the one list their pages, checks and tests read.
const std::vector<Importeur>& Importeure();
const Importeur* ImporteurVon(const std::string& entity);
// Every cell of the row by what its column holds: the first refusal,
// naming the column as the file has it and the cell, or "" when the row's
// own checks may go on.
std::string zellenPruefen(const std::string& entity, const Zeile& row);
// One numeric cell of the row read by its rule; nullopt when empty. Throws
// kh::Invalid naming the column and the cell.
std::optional<double> zahlDerSpalte(const std::string& entity, const Zeile& row, const std::string& spalte);
// Every numeric cell of the row read: the first refusal, "" when all are
// numbers their columns take.
std::string zahlenPruefen(const std::string& entity, const Zeile& row);
// The cell readers of the article layout: a number by the one reader of
// imported cells, nullopt for an empty cell or one it refuses.
std::optional<double> zahlLesen(const std::string& s);
std::optional<bool> janeinLesen(const std::string& s);
bool istKeineAngabe(const std::string& s);
std::string importSlug(const std::string& name);

// --- older programs' CSV exports ----------------------------------------------

// The refusals of the translation; the page shows their text.
class legacyImportError : public Invalid {
 public:
  using Invalid::Invalid;
};

// Header names as the file has them and the rows translated into the own
// layout of the entity; profiles "lexware" and "faktura_xp".
std::pair<std::vector<std::string>, std::vector<Zeile>> ParseLegacyProfile(const std::string& profile,
                                                                           const std::string& entity,
                                                                           const std::string& bytes);
std::pair<std::vector<std::string>, std::vector<Zeile>> ReadLegacyCSV(const std::string& bytes, char sep,
                                                                      const std::string& charset);
std::string convertLegacyEncoding(const std::string& bytes, const std::string& charset);
std::optional<double> parseLegacyNumber(const std::string& s);
// The labels the import page gives the two profiles (the preview's
// `ProfileLabel`).
extern const std::string kLexwareLabel, kFakturaXpLabel;
// The column of the older program's file that a column of the own layout
// is translated from, for the messages of a row; the own name where the
// translation composes it.
std::string legacySpaltenname(const std::string& profileLabel, const std::string& entity, const std::string& spalte);
// A row's message with every "Spalte „X“" naming the file's own column.
std::string legacyMeldung(const std::string& profileLabel, const std::string& entity, std::string meldung);
bool parseFakturaXpBool(const std::string& s);
bool parseLexwareBool(const std::string& s);
std::string legacyCountryCode(const std::string& iso, const std::string& name);
// (company, last name, first name)
std::tuple<std::string, std::string, std::string> fakturaXpSplitName(const std::string& n1, const std::string& n2,
                                                                    const std::string& n3);
// (payment days, discount days, discount percent)
std::tuple<std::string, std::string, std::string> parseLegacyPaymentTerms(const std::string& terms,
                                                                         const std::string& target);
Zeile TranslateLexwareCustomerRow(const Zeile& r);
Zeile TranslateLexwareProductRow(const Zeile& r);
Zeile TranslateFakturaXpCustomerRow(const Zeile& r);
Zeile TranslateFakturaXpProductRow(const Zeile& r);
std::vector<Zeile> TranslateFakturaXpProductCategoryRows(const std::vector<Zeile>& rows);

// The JSON form of a preview and back.
std::string ZuJSON(const ImportSummary& s);
ImportSummary AusJSON(const std::string& json);

class Repository {
 public:
  Repository(db::DB db, betriebe::Numbering* numbering);
  Repository(const Repository&) = delete;
  Repository& operator=(const Repository&) = delete;

  db::DB DB;
  contacts::Repository Contacts;
  betriebe::CreditorRepository Creditor;
  betriebe::CustomerRepository Customers;
  betriebe::ProductRepository Products;
  subscriptions::ProductRepository SubProducts;
  subscriptions::Repository Subs;
  betriebe::StockRepository Stock;

  int64_t CustomerBetriebID = 0;
  int64_t DefaultBetriebID = 0;
  std::optional<std::vector<int64_t>> ErlaubteBetriebe;  // none: no restriction
  std::string CustomerPrefix;
  int CustomerDigits = 0;
  std::string TempDir;  // blank: the default folder

  int64_t StartAnalysis(const std::string& entity, const std::string& fileName, const std::string& profileLabel,
                        bool checkHeaders, bool renumber, const std::vector<std::string>& headers,
                        const std::vector<Zeile>& rows, int64_t userID);
  ImportSummary Get(int64_t id) const;
  std::optional<ImportSummary> PendingForEntity(const std::string& entity) const;
  // The newest preview of every entity, each file read once.
  std::map<std::string, ImportSummary> PendingAll() const;
  CommitResult Commit(int64_t id);
  void Discard(int64_t id) const;
  // How far a confirmation of the preview came: the rows written so far
  // (left by a run that broke off, or by one under way) and whether one is
  // under way now.
  struct Zwischenstand {
    int64_t Gespeichert = 0;
    bool Laeuft = false;
  };
  Zwischenstand Stand(int64_t id) const;

  // One row, writing off (zug null) or on in the row's transaction.
  Ergebnis ProcessRow(const std::string& entity, const Zeile& row, int64_t userID, Zug* zug,
                      const Schluessel* keys = nullptr) const;
  // The refusal of a row whose business the user may not work in.
  std::optional<Ergebnis> betriebDerZeileErlaubt(const Zeile& row) const;

  std::string pendingDir() const;
  std::string pendingPath(int64_t id) const;
  void writePending(const ImportSummary& s) const;

 private:
  betriebe::BetriebFreigabe kundenFreigabe() const;
  Schluessel schluesselLesen(const std::string& entity, const std::vector<Zeile>& rows) const;
  Ergebnis verarbeiten(const std::string& entity, const Zeile& row, int64_t userID, Zug* zug,
                       const Schluessel* keys) const;
  Ergebnis zeileSchreiben(const PendingImport& imp, const PendingRow& r, const Schluessel* keys = nullptr);
  std::vector<std::pair<size_t, Ergebnis>> kundenStueck(const PendingImport& imp, const std::vector<PendingRow>& rows,
                                                        const std::vector<Zeile>& zeilen,
                                                        const std::vector<std::optional<Ergebnis>>& verweigert,
                                                        const std::map<int64_t, std::string>& erledigt, size_t start,
                                                        std::map<std::string, int64_t>* nummern);
  // What a kind of row brings to a chunk: its writer (none: the row goes
  // alone), the chunk's last statements, and what undoes or keeps what the
  // writer learnt when the chunk is rolled back or committed.
  struct Stueckart {
    std::function<std::optional<Ergebnis>(Zug&, size_t)> schreiben;
    std::function<void(db::Tx&)> abschliessen = [](db::Tx&) {};
    std::function<void()> zuruecknehmen = [] {}, festhalten = [] {};
    // From now on each row is written at once (rows collected and written
    // together cannot tell which of them failed); false when they already are.
    std::function<bool()> einzeln = [] { return false; };
  };
  std::vector<std::pair<size_t, Ergebnis>> stueckSchreiben(const PendingImport& imp, const std::vector<PendingRow>& rows,
                                                           const std::vector<std::optional<Ergebnis>>& verweigert,
                                                           const std::map<int64_t, std::string>& erledigt, size_t start,
                                                           const Stueckart& art);
  std::string kreditorGeben(const Zeile& row) const;
  // The stored contact a row without contact number stands for: the one
  // of the same name, company and e-mail.
  std::optional<std::pair<int64_t, std::string>> kontaktOhneNummer(const Zeile& row, Zug* zug,
                                                                   const Schluessel* keys) const;

  Ergebnis analyzeOrCommitContactRow(const Zeile& row, Zug* zug, const Schluessel* keys) const;
  Ergebnis analyzeOrCommitProductCategoryRow(const Zeile& row, Zug* zug, const Schluessel* keys) const;
  Ergebnis analyzeOrCommitStockRow(const Zeile& row, int64_t userID, Zug* zug, const Schluessel* keys) const;
  Ergebnis analyzeOrCommitSubscriptionProductRow(const Zeile& row, Zug* zug, const Schluessel* keys) const;
  Ergebnis analyzeOrCommitSubscriptionRow(const Zeile& row, int64_t userID, Zug* zug, const Schluessel* keys) const;
  int64_t betriebDerZeile(const std::string& name, const Schluessel* keys) const;
  Ergebnis analyzeOrCommitProductRow(const Zeile& row, Zug* zug, const Schluessel* keys,
                                     Artikelstueck* stueck = nullptr) const;
  Ergebnis artikelZeile(const Zeile& row, Zug* zug, const Schluessel* keys, Artikelstueck* stueck) const;
  std::vector<std::pair<size_t, Ergebnis>> artikelStueck(const PendingImport& imp, const std::vector<PendingRow>& rows,
                                                         const std::vector<Zeile>& zeilen,
                                                         const std::vector<std::optional<Ergebnis>>& verweigert,
                                                         const std::map<int64_t, std::string>& erledigt, size_t start,
                                                         Artikelstueck& stand);
};

// Name, company and e-mail of a contact row as one key, lower case.
std::string kontaktPersonSchluessel(const std::string& vor, const std::string& nach, const std::string& firma,
                                    const std::string& email);

// The record of a written row, inside the row's transaction; false when the
// row was recorded already (by an earlier run of the same commit).
bool zeileVermerken(db::Tx& tx, int64_t importID, int64_t rowID, const std::string& status);

}  // namespace kh::dataimport
