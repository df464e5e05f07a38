#pragma once
// The rows of the bank import list: one record per statement line with at
// most one booking proposal, the open items offered for manual assignment,
// a combination of several invoices, document previews, the learned rule
// and the defaults of the manual booking form. What every row needs is
// loaded once per page (the row context); a row asks the database only for
// what concerns its own line.
#include <boost/describe.hpp>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "contacts/sepa.h"
#include "finance/bankimport/abgleich.h"
#include "finance/bankimport/bankimport.h"
#include "finance/bankimport/buchung.h"
#include "finance/bankimport/manuell.h"
#include "finance/bankimport/offene_posten.h"
#include "finance/bankimport/regeln.h"
#include "finance/bankimport/zeilen_abgleich.h"
#include "httpd/http.h"

namespace kh::finance {
class SepaVorrat;
}

namespace kh::web {

class Server;

struct biVorschau {
  std::string URL, Art, Titel, Icon, Name;
};
BOOST_DESCRIBE_STRUCT(biVorschau, (), (URL, Art, Titel, Icon, Name))

struct biManuell {
  std::string Text, Abweichung;
  bool Korrektur = false;
  std::string Umbuchen, Sperre, Hinweis, BelegURL, BelegQuelle;
  int64_t BelegID = 0;
};
BOOST_DESCRIBE_STRUCT(biManuell, (),
                      (Text, Abweichung, Korrektur, Umbuchen, Sperre, Hinweis, BelegURL, BelegQuelle, BelegID))

struct biProposal {
  std::string Kind;
  int64_t ID = 0;
  std::string Label, Debug;
  int64_t DebitAccountID = 0, CreditAccountID = 0;
  std::optional<biManuell> Manuell;
  std::vector<biVorschau> Vorschau;
  // The line pays a supplier more than is open and the label says so: its
  // button books it as that confirmed overpayment.
  bool Ueberzahlung = false;
};
BOOST_DESCRIBE_STRUCT(biProposal, (), (Kind, ID, Label, Debug, DebitAccountID, CreditAccountID, Manuell, Vorschau,
                                       Ueberzahlung))

struct biOption {
  std::string Value, Label;
  // The id after the kind ("receivable:12" gives 12).
  int64_t ZielID() const {
    const auto p = Value.find(':');
    return p == std::string::npos ? 0 : std::atoll(Value.c_str() + p + 1);
  }
};
BOOST_DESCRIBE_STRUCT(biOption, (), (Value, Label, ZielID))

struct biMultiItem {
  int64_t ID = 0;
  std::string AmountFmt;
  std::vector<biVorschau> Vorschau;
};
BOOST_DESCRIBE_STRUCT(biMultiItem, (), (ID, AmountFmt, Vorschau))

struct biMultiProposal {
  std::string Label;
  std::vector<biMultiItem> Items;
};
BOOST_DESCRIBE_STRUCT(biMultiProposal, (), (Label, Items))

struct biBookingLine {
  std::string Debit, Credit, Amount, Note;
};
BOOST_DESCRIBE_STRUCT(biBookingLine, (), (Debit, Credit, Amount, Note))

struct biLearnView {
  std::string Label;
  int64_t BetriebID = 0;
  std::string BetriebName;
  int64_t HitCount = 0;
  bool HasVat = false;
  std::string VatRateLabel, VatRateForm;
  int64_t VatAccountID = 0;
  std::string VatMode;
  std::vector<biBookingLine> BookingLines;
};
BOOST_DESCRIBE_STRUCT(biLearnView, (),
                      (Label, BetriebID, BetriebName, HitCount, HasVat, VatRateLabel, VatRateForm, VatAccountID,
                       VatMode, BookingLines))

struct biKontakt {
  int64_t ID = 0;
  std::string Label;
};
BOOST_DESCRIBE_STRUCT(biKontakt, (), (ID, Label))

struct biRow {
  std::string Ruecklaeufer, RuecklaeuferHinweis;
  int64_t ID = 0, ImportID = 0;
  double Amount = 0, GrossAbs = 0;
  std::string GrossPlain, BookingDateISO, TransactionDate, Direction, CounterpartyName, CounterpartyIban, Reference,
      ShortReference, BankReference, BankName;
  int64_t BankAccountID = 0, BankChartAccountID = 0;
  std::string Status;
  bool IsBooked = false, ShowBookedSummary = false, PossibleDuplicate = false;
  std::string DuplicateBookingNumber;
  int64_t ExistingBookingID = 0;
  std::string ExistingBookingLabel;
  std::optional<biProposal> Proposal;
  std::string BereitsBezahlt;
  std::vector<biOption> ReceivableOptions;
  std::optional<biMultiProposal> MultiProposal;
  std::optional<biLearnView> Learn;
  std::string MatchDebug, RefValue;
  int64_t DefaultDebitID = 0, DefaultCreditID = 0;
  std::string DefaultDebitLabel, DefaultCreditLabel;
  int64_t DefaultVatAccountID = 0;
  bool LearnChecked = false, IsIgnored = false;
  std::string DocKind, DocSearchType, VatModeDefault;
  std::optional<biKontakt> IIKontakt;
  std::string GlaeubigerID, Mandatsreferenz;
  std::optional<contacts::LastschriftTreffer> LastschriftKontakt;
  bool IIMandatMerken = false;
  // Whether the row looks for a collective payment (no proposal, no SEPA
  // order): set by biBuildRow, for the page's step that reads them; not on
  // the page.
  bool SammelSuchen = false;
};
BOOST_DESCRIBE_STRUCT(biRow, (),
                      (Ruecklaeufer, RuecklaeuferHinweis, ID, ImportID, Amount, GrossAbs, GrossPlain, BookingDateISO,
                       TransactionDate, Direction, CounterpartyName, CounterpartyIban, Reference, ShortReference,
                       BankReference, BankName, BankAccountID, BankChartAccountID, Status, IsBooked,
                       ShowBookedSummary, PossibleDuplicate, DuplicateBookingNumber, ExistingBookingID,
                       ExistingBookingLabel, Proposal, BereitsBezahlt, ReceivableOptions, MultiProposal, Learn,
                       MatchDebug, RefValue, DefaultDebitID, DefaultCreditID, DefaultDebitLabel, DefaultCreditLabel,
                       DefaultVatAccountID, LearnChecked, IsIgnored, DocKind, DocSearchType, VatModeDefault,
                       IIKontakt, GlaeubigerID, Mandatsreferenz, LastschriftKontakt, IIMandatMerken))

struct biAccountMeta {
  std::string Name;
  int64_t ChartAccountID = 0;
  std::string Art = "bank";
};

// An own bank account a line may be a transfer to or from.
struct biEigenesKonto {
  int64_t ID = 0;
  std::string Name, IBAN;  // IBAN comparable (biNormalizeIban)
  int64_t ChartAccountID = 0;
};

// Loaded once per page, shared by every row.
struct biRowContext {
  std::map<int64_t, biAccountMeta> AccountMeta;  // import run → its bank account
  std::map<int64_t, int64_t> RunAccount;         // import run → bank account
  std::vector<biEigenesKonto> EigeneKonten;
  std::map<std::string, biKontakt> KontakteNachIBAN;
  std::optional<contacts::LastschriftZuordnung> Lastschrift;
  bool PaypalVorhanden = false;
  // The open invoices the money-in lines of the page can point to.
  std::vector<finance::OpenReceivable> Receivables;
  // The receivables by their open amount in cents, and those with a cash
  // discount: every money-in row looks its options up there.
  std::multimap<int64_t, size_t> ReceivablesNachCent;
  std::vector<size_t> ReceivablesMitSkonto;
  std::vector<finance::OpenLiability> Liabilities;
  std::vector<finance::OpenOutgoingCredit> Credits;
  std::vector<finance::OpenSupplierCredit> SupplierCredits;
  std::vector<finance::OpenUnbookedIncoming> UnbookedIncoming;
  // The booking each line of the page may already have (by line id), and
  // the supplier invoices whose amount fits each money-out line, read for
  // the page's lines together; a line not held here is asked on its own.
  std::map<int64_t, std::optional<finance::ExistingImportBooking>> Verknuepfungen;
  std::map<int64_t, std::vector<finance::EingangsrechnungZumBetrag>> EingangZumBetrag;
  // The payment booked by hand each line of the page may be (by line id),
  // and the paid documents the page's purposes name, read for the page's
  // lines together; a line not held here is asked on its own.
  std::map<int64_t, std::optional<finance::ManuelleZahlung>> ManuelleZahlungen;
  std::vector<finance::BezahlterBeleg> BezahlteBelege;
  std::map<int64_t, std::string> BetriebNamen;
  std::map<int64_t, std::string> KontoLabels;
  std::map<int64_t, int64_t> ShopKonten;
  std::set<int64_t> Betriebe;  // the user's businesses
  // False when no line of the page can get a proposal (all booked): the
  // open items and payments were not loaded.
  bool MitVorschlaegen = true;
  double StandardSatz = 19;
  int64_t DefaultVatAccountID = 0;
  // The VAT account of the standard rate for money in and money out.
  int64_t UStKontoAusgang = 0, UStKontoEingang = 0;
  int64_t GeldtransitKontoID = 0;
  // The recognition rules every row of the list compares, read once.
  std::shared_ptr<finance::RegelVorrat> Regeln = std::make_shared<finance::RegelVorrat>();
  // The exported SEPA orders the lines name, read for the page's lines
  // together (none: each line asks on its own).
  std::shared_ptr<const finance::SepaVorrat> Sepa;
};

// The context for the given lines (their runs, counterparties) and the
// user's businesses; parts that fail to load stay empty.
biRowContext biRowContextLaden(Server& s, httpd::Request& r, const std::vector<finance::BankImportTransaction>& lines);

biRow biBuildRow(Server& s, const biRowContext& k, const finance::BankImportTransaction& t);

std::optional<biProposal> biProposalFromSuggestion(const std::optional<finance::MatchSuggestion>& v,
                                                   const finance::BankImportTransaction& t);
std::optional<biProposal> bankImportInternalTransferProposal(const std::vector<biEigenesKonto>& konten,
                                                             int64_t bankAccountID, int64_t chartAccountID,
                                                             const finance::BankImportTransaction& t);
std::optional<biProposal> bankImportGeldtransitProposal(Server& s, int64_t geldtransitKonto,
                                                        const finance::BankImportTransaction& t);
biProposal biManuellerVorschlag(Server& s, const finance::ManuelleZahlung& z, int64_t chartAccountID,
                                const finance::BankImportTransaction& t);
std::string manuelleZahlungSteuerHinweis(Server& s, const finance::ManuelleZahlung& z, const std::string& zahltag);
std::string manuelleZahlungBelegURL(const finance::ManuelleZahlung& z);
std::string manuelleZahlungBelegtext(const finance::ManuelleZahlung& z);

// How far a supplier invoice's amount may be from a money-out line's to be
// offered for it: 2 %, at least 2 cents, at most 50 euros.
double biEingangToleranz(double betrag);

// Open items whose amount fits the line, for the manual assignment; only
// documents of the given businesses. Money in is answered from the open
// receivables the page loaded already (the context), money out by a query.
std::vector<biOption> bankImportReceivableOptions(Server& s, const biRowContext& k,
                                                  const finance::BankImportTransaction& t);
// Whether the line's purpose names one of the open documents of its
// direction (an invoice for money in, a supplier invoice for money out).
bool bankImportNenntOffeneBelege(const std::vector<finance::OpenReceivable>& forderungen,
                                 const std::vector<finance::OpenLiability>& verbindlichkeiten,
                                 const finance::BankImportTransaction& t);
// The documents the line names when it names several (their collective
// payment, each at what the line's day settles it with when the line pays
// exactly that, else at its open amount); else two to four invoices whose
// amounts make up the line's amount.
// With `imZeitraum`, the invoices of the line's period as the page read
// them for its lines (bankImportSammelzahlungenSetzen); else read here.
std::optional<biMultiProposal> bankImportInvoiceCombination(
    Server& s, const biRowContext& k, const finance::BankImportTransaction& t,
    const std::vector<finance::SammelKandidat>* imZeitraum = nullptr);
// The collective payments of the rows built for `linien` (the same order)
// that look for one, the invoices of their periods read together.
void bankImportSammelzahlungenSetzen(Server& s, const biRowContext& k, std::vector<biRow>& rows,
                                     const std::vector<finance::BankImportTransaction>& linien);

struct biKandidat {
  int64_t id = 0;
  double open = 0;
  std::string number;
  int64_t dist = 0;
  // What a payment on the line's day settles it with: within the
  // cash-discount term the open amount less the discount, else the open.
  double mit = 0;
};
// The candidate step: appends the document when its open amount can be part
// of the target.
void biKandidatAufnehmen(std::vector<biKandidat>& out, double target, const std::string& referenzTag, int64_t id,
                         const std::string& number, const std::string& datum, double open, double mit);
// The best set of 2 to 4 candidates adding up to the target (positions),
// all at their open amounts or all at their amounts on the line's day;
// mitSkonto tells which.
std::vector<size_t> biKombinationSuchen(const std::vector<biKandidat>& c, double target, bool* mitSkonto = nullptr);

// The preview links of the lines' documents ("document" or "incoming"),
// read together: each target's list is filled (empty where none).
struct biVorschauZiel {
  std::string Quelle;
  int64_t ID = 0;
  std::vector<biVorschau>* Ziel = nullptr;
};
void bankBelegVorschauen(Server& s, const std::vector<biVorschauZiel>& ziele);
// The targets of one line's proposal and collective-payment items, added to
// `ziele`: filled when the page's targets are read together.
void bankImportVorschauSetzen(biRow& row, const finance::BankImportTransaction& linie,
                              std::vector<biVorschauZiel>& ziele);
// The previews of the rows built for `linien` (the same order), read together.
void bankImportVorschauenSetzen(Server& s, std::vector<biRow>& rows,
                                const std::vector<finance::BankImportTransaction>& linien);
// "document", "incoming" or "" for a target kind.
std::string biVorschauQuelle(const std::string& kind);

std::string biNormalizeIban(std::string_view s);
std::string bankImportBookingDate(const finance::BankImportTransaction& t);
// The rate as the forms write it ("19", "5.5") and as a German text ("5,5").
std::string biSatzForm(double rate);
std::string biSatzDeutsch(double rate);

}  // namespace kh::web
