#pragma once
// Dunning of finalised invoices in up to three levels: proposal, creation,
// reading, dunning blocks, the overview of overdue invoices of a business
// and its key figures. Fees and interest live only in the dunning rows;
// nothing here posts to the ledger.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "betriebe/stamm/basiszins.h"
#include "betriebe/stamm/zugriff.h"
#include "db/db.h"

namespace kh::betriebe {

struct Betrieb;

// The dunning block of one invoice.
struct Mahnsperre {
  int64_t DocumentID = 0;
  std::string Grund;
  std::string Bis;    // last day, inclusive; empty = without end
  std::string SeitAm;
  // Whether the block is in force today.
  bool Aktiv() const;
};
BOOST_DESCRIBE_STRUCT(Mahnsperre, (), (DocumentID, Grund, Bis, SeitAm))
bool Aktiv(const std::optional<Mahnsperre>& s);

struct Dunning {
  int64_t ID = 0;
  std::optional<std::string> DunningNumber;
  int64_t DocumentID = 0;
  int64_t Level = 0;
  std::string DunningDate;
  double Fee = 0;
  double Interest = 0;
  std::string DueDate;
  std::optional<std::string> NewDueDate;
  std::optional<std::string> Notes;
  std::string DocumentNumber;
  std::string DocumentDate;
  double TotalGross = 0;
  double PaidAmount = 0;
  // What the invoice stands open for, the ledger's figure with its credit
  // notes (finance/ausgang_offen.h): what the letter and its e-mail claim.
  double Offen = 0;
  std::string Currency;
  int64_t CustomerID = 0;
  int64_t BetriebID = 0;
  std::string CustomerDisplay;
  std::optional<std::string> SentAt;
  std::string BetriebName;
  std::optional<std::string> CustomerEmail;

  // Read with the dunning, not stored in it: whether the customer is a
  // company, the date of the invoice's first reminder, whether the invoice
  // pointed out default 30 days after the due date; and, filled by
  // EnsureDunningPDF, the interest lines the letter prints.
  bool Firma = false;
  std::string ErsteMahnung;
  bool VerzugHinweis = false;
  std::vector<std::string> InterestLines;

  std::string LevelLabel() const;
  std::string EmailLevelLabel() const;
};
BOOST_DESCRIBE_STRUCT(Dunning, (),
                      (ID, DunningNumber, DocumentID, Level, DunningDate, Fee, Interest, DueDate, NewDueDate, Notes,
                       DocumentNumber, DocumentDate, TotalGross, PaidAmount, Offen, Currency, CustomerID,
                       BetriebID, CustomerDisplay, SentAt, BetriebName, CustomerEmail, LevelLabel))

struct DunningPreview {
  int64_t DocumentID = 0;
  std::string DocumentNumber;
  std::string CustomerDisplay;
  int64_t CurrentLevel = 0;
  int64_t NextLevel = 0;
  double TotalGross = 0, PaidAmount = 0, OpenAmount = 0;
  int64_t DaysOverdue = 0;
  double DefaultFee = 0, DefaultInterest = 0;
  std::string NewDueDate, DueDate;
  std::vector<Verzugszinsabschnitt> InterestSections;
  std::string InterestExplanation;
  std::string DocumentDate, Currency;
  double InterestPct = 0;
  std::optional<Mahnsperre> Sperre;
  bool NochNichtFaellig = false;
  std::string StufeAb;
  std::string VorigeFrist;
  // First day of default the interest runs from, why from that day, and the
  // notice when the base rate of a part of the span is not known.
  std::string ZinsAb, ZinsGrund;
  std::string BasiszinsWarnung;

  double TotalWithFeeInterest() const;
};

struct DunningCandidate {
  int64_t DocumentID = 0;
  std::string DocumentNumber;
  double TotalGross = 0, PaidAmount = 0;
  std::string DocumentDate, DueDate, CustomerDisplay;
  int64_t CurrentLevel = 0, NextLevel = 0, DaysOverdue = 0;
  double NextFee = 0;
  std::string BetriebName;
  std::optional<std::string> CustomerEmail;
  int64_t CustomerID = 0;
  std::string Currency;
  double OpenAmount = 0;
  std::string Status;  // "wartet", "faellig", "gesperrt", "ausgeschoepft"
  std::string NextDueFrom;
  int64_t LastDunningID = 0;
  std::string LastDunningNumber, LastDunningDate, LastDeadline, LastSentAt;
  double LastFeeInterest = 0;
  bool DeadlineRunning = false;
  std::optional<Mahnsperre> Sperre;

  std::string StatusLabel() const;
};

struct Altersklasse {
  std::string Name;
  int64_t Anzahl = 0;
  double Summe = 0;
  double Anteil = 0;
};
BOOST_DESCRIBE_STRUCT(Altersklasse, (), (Name, Anzahl, Summe, Anteil))

struct Mahnkennzahlen {
  int64_t Ueberfaellig = 0;
  double SummeOffen = 0;
  int64_t Faellig = 0;
  std::array<int64_t, 4> FaelligJeStufe{};
  double SummeFaellig = 0;
  int64_t Wartet = 0, Gesperrt = 0, Ausgeschoepft = 0, Unversendet = 0;
  double MahnkostenOffen = 0;
  std::vector<Altersklasse> Alter;
};

// A row's place in the overview's order: its due date and number.
struct UebersichtStelle {
  std::string Faellig, Nummer;
};

class DunningRepository {
 public:
  explicit DunningRepository(db::DB db) : DB(std::move(db)) {}

  // sperreMoeglich false: the caller knows that no block is recorded, and
  // none is read.
  DunningPreview Preview(int64_t documentID, bool sperreMoeglich = true) const;
  // The proposals of many invoices in a fixed number of statements, with
  // Preview's figures; an invoice that Preview refuses has none.
  std::map<int64_t, DunningPreview> Previews(const std::vector<int64_t>& documentIDs) const;
  // Creates the next dunning of the invoice in one transaction under the
  // invoice's row lock; returns its id.
  int64_t Create(int64_t documentID, int64_t level, const std::string& newDueDate, const std::string& notes,
                 double fee, double interest) const;
  std::vector<Dunning> List(int64_t betriebID) const;
  std::vector<Dunning> ListByDocument(int64_t documentID) const;
  // Only dunnings of invoices of the allowed businesses.
  std::vector<Dunning> ListByCustomer(int64_t customerID, const BetriebFreigabe& allowed) const;
  Dunning Get(int64_t id) const;  // db::NoRows when missing
  void Delete(int64_t id) const;
  void MarkSent(int64_t id) const;

  // Dunning blocks.
  std::optional<Mahnsperre> Sperre(int64_t documentID) const;
  void SperreSetzen(int64_t documentID, const std::string& reason, const std::string& until, int64_t userID) const;
  void SperreAufheben(int64_t documentID) const;

  // Overview of the overdue invoices of a business, ordered by due date,
  // then invoice number.
  std::vector<DunningCandidate> Uebersicht(int64_t betriebID) const { return uebersicht(betriebID, 0); }
  std::vector<DunningCandidate> uebersicht(int64_t betriebID, int64_t documentID) const;
  // One page of it, filtered and cut in SQL: the entries in state `stand`
  // (all when empty; "frist": those whose newest deadline still runs), at
  // most `hoechstens` (0: no limit) after the first `ab`. With a row's
  // place (`nach`), `ab` counts from that row on instead of the first, and
  // the rows before it are not read at all; `vor`: the rows before that
  // row, `ab` of them skipped going back (the page before it), in order.
  std::vector<DunningCandidate> Uebersicht(int64_t betriebID, const std::string& stand, size_t hoechstens,
                                           size_t ab = 0, const std::optional<UebersichtStelle>& nach = std::nullopt,
                                           const std::optional<UebersichtStelle>& vor = std::nullopt) const;
  // How many entries that filter has (for the pages of it).
  int64_t UebersichtAnzahl(int64_t betriebID, const std::string& stand, const Mahnkennzahlen& k) const;
  // The key figures of the whole overview, counted and summed in SQL; the
  // same as Kennzahlen over every entry.
  Mahnkennzahlen KennzahlenDesBetriebs(int64_t betriebID) const;
  // The same for a business the caller has already read.
  Mahnkennzahlen KennzahlenDesBetriebs(const Betrieb& b) const;
  // The number of entries in state "faellig", as KennzahlenDesBetriebs
  // counts them (Faellig), without its other figures.
  int64_t FaelligeAnzahl(const Betrieb& b) const;
  int64_t FaelligeAnzahl(int64_t betriebID) const;
  // The same as a question of one row (see db::EineZeileAus).
  static db::Einzeilig FaelligeFrage(const Betrieb& b, bool mariadb);
  db::Einzeilig FaelligeFrage(int64_t betriebID) const;
  std::vector<DunningCandidate> Candidates(int64_t betriebID) const;
  std::optional<DunningCandidate> Mahnstand(int64_t documentID) const;
  // The same for a document whose business the caller has read.
  std::optional<DunningCandidate> Mahnstand(int64_t documentID, int64_t betriebID) const;

  // The stored letter of the dunning, or a fresh one rendered, stored below
  // the uploads directory and recorded in `pdf_path`. Returns the bytes and
  // the stored path (empty when the letter could not be stored).
  std::pair<std::string, std::string> EnsureDunningPDF(
      const Dunning* d, const Betrieb& b, const std::string& address, const std::string& company,
      const std::string& salutation, const std::string& lastName, const std::string& customerNumber,
      const std::string& uploadsDir, bool regenerate,
      const std::function<std::string(std::string)>& transform = nullptr) const;

  db::DB DB;

 private:
  std::vector<DunningCandidate> uebersichtLaden(int64_t betriebID, int64_t documentID,
                                                const std::optional<std::string>& stand, size_t hoechstens,
                                                size_t ab = 0, const std::optional<UebersichtStelle>& nach = std::nullopt,
                                                const std::optional<UebersichtStelle>& vor = std::nullopt) const;
};

// The dunning letter as A4 PDF on the business's letterhead.
std::string GenerateDunningPDF(const Dunning& d, const Betrieb& b, const std::string& address,
                               const std::string& company, const std::string& salutation,
                               const std::string& lastName, const std::string& customerNumber,
                               const std::string& uploadsDir);
// The address block of the letter: the name once, before an address that
// does not carry it yet.
std::string mahnbriefEmpfaenger(const std::string& name, const std::string& address);
// The interest lines of a dunning's letter, computed up to its date.
std::vector<std::string> mahnbriefZinsZeilen(const db::DB& db, const Dunning& d, const Betrieb& b);
std::string dunningSalutation(const std::string& company, const std::string& salutation, const std::string& lastName);
std::string dunningDateiname(const std::string& number, int64_t id);

// The next number of the stem prefix + year + "-" inside the caller's
// transaction, under the dunning counter lock. Numbers are counted over all
// businesses, since the number is unique over the whole table.
std::string nextDunningNumberTx(db::Tx& tx, int64_t betriebID, const std::string& prefix, int digits, int year);
// Earliest date of a level: due date + the level's days, but not before the
// day after the previous deadline; empty when the due date is unreadable.
std::string naechsteStufeAb(const Betrieb& b, const std::string& dueDate, int64_t level,
                            const std::string& previousDeadline);
int64_t tageUeberfaellig(const std::string& dueDate);
std::string customerDisplay(const std::optional<std::string>& company, const std::optional<std::string>& first,
                            const std::optional<std::string>& last);
std::string StufenName(int64_t level);
Mahnkennzahlen Kennzahlen(const std::vector<DunningCandidate>& candidates);

// The start of default (§ 286 BGB) that interest runs from. A company is in
// default from the due date; a consumer from the first reminder, or 30 days
// after the due date when the invoice pointed this out, whichever is
// earlier. Empty `Ab` when there is no start yet.
struct Verzugsbeginn {
  std::string Ab;
  std::string Grund;
};
Verzugsbeginn VerzugAb(bool firma, const std::string& dueDate, const std::string& ersteMahnung, bool hinweis30);

// Interest of the open amount from the start of default up to (not
// including) `bis`: statutory (base rate + 9 or 5 points, in sections) when
// the business says so, else the business's fixed yearly rate.
struct MahnZins {
  std::string Ab, Bis, Grund;
  int64_t Tage = 0;
  double Betrag = 0;
  double Satz = 0;  // yearly rate in percent (of the last section)
  double Aufschlag = 0;
  bool Gesetzlich = false;
  std::vector<Verzugszinsabschnitt> Abschnitte;
  std::string Warnung;  // the base rate is missing for a part of the span
};
MahnZins mahnZinsRechnen(const Betrieb& b, bool firma, const Verzugsbeginn& v, std::chrono::sys_days bis,
                         double offen, const std::function<const std::vector<Basiszinsperiode>&()>& basiszinsen);
// The letter's lines: start and reason, then each section with its period,
// base rate, points and yearly rate, each with its computed amount; for an
// amount the user set differently (`festgesetzt`) the sections without
// their amounts and a line naming the amount set.
std::vector<std::string> mahnZinsZeilen(const MahnZins& z, const std::string& waehrung,
                                        std::optional<double> festgesetzt = std::nullopt);

}  // namespace kh::betriebe
