#pragma once
// The tax and profit figures computed from the books: the advance VAT
// return (UStVA) with its detail rows and stored copies, the recapitulative
// statement (ZM) and its upload file, the cash-basis profit statement (EÜR)
// on the lines of the Anlage EÜR with its drill-down rows, and the short
// business analysis (BWA) built from an EÜR result.
//
// Every computation only reads (the stored returns excepted), keeps no state
// between calls and throws kh::Error with its context in front of the cause
// when a source cannot be read: a return or EÜR without the bookings of a
// failed read is never handed back as a figure.
#include <boost/describe.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/db.h"

namespace kh::vat {

// ---- the advance VAT return record --------------------------------------

// The year of the official form whose Kennzahlen the return's figures
// follow; a period of another year may belong to a form that differs.
inline constexpr int kUstvaVordruckJahr = 2026;

struct TotalDifference {
  bool Active = false;
  double SalesGross = 0;
  double PurchaseGross = 0;
  double Difference = 0;
  bool Negative = false;
  double Net = 0;
  double Tax = 0;
  double Rate = 0;
};
BOOST_DESCRIBE_STRUCT(TotalDifference, (),
                      (Active, SalesGross, PurchaseGross, Difference, Negative, Net, Tax, Rate))

// A switch of the taxation type within a period: the type from that day.
struct Versteuerungswechsel {
  std::string Ab, Art;
};
BOOST_DESCRIBE_STRUCT(Versteuerungswechsel, (), (Ab, Art))

struct Result {
  std::optional<TotalDifference> MarginTotalDifference;
  // The type in force on the period's last day; the switches within the
  // period (each invoice is taxed by the type of its own date).
  std::string PeriodFrom, PeriodTo, TaxationType;
  std::vector<Versteuerungswechsel> TaxationChanges;
  double NetStandard = 0, TaxStandard = 0;            // KZ 81
  double NetReduced = 0, TaxReduced = 0;              // KZ 86
  // Taxable sales at any rate other than 19 % and 7 % (a flat rate, a
  // rate of another period): their own fields of the form.
  double NetOther = 0, TaxOther = 0;                  // KZ 35/36
  double NetZero = 0;                                 // § 19 / 0 %
  double ReverseChargeNet = 0;                        // KZ 21
  double IntraEuNet = 0;                              // KZ 41
  double ReverseChargeDomesticNet = 0;                // KZ 60
  double ExportNet = 0;                               // KZ 43
  double NonTaxableNet = 0;                           // KZ 45
  double ExemptNet = 0;                               // KZ 48 (§ 4 Nr. 8 ff., no input-tax deduction)
  double ReverseCharge13bInlandNet = 0, ReverseCharge13bInlandTax = 0;  // KZ 84/85
  double IntraEuAcquisitionNet = 0, IntraEuAcquisitionTax = 0;          // KZ 89
  double IntraEuAcquisition7Net = 0, IntraEuAcquisition7Tax = 0;        // KZ 93
  double ReverseCharge13bNet = 0, ReverseCharge13bTax = 0;              // KZ 46/47
  // All deductible input tax (KZ 66 + 61 + 67); the form's fields are
  // separate and add up to it.
  double InputTax = 0;
  double InputTaxInvoices = 0;  // KZ 66: from invoices of other businesses
  double InputTaxIntraEu = 0;   // KZ 61: of intra-Community acquisitions
  double InputTax13b = 0;       // KZ 67: of services under § 13b
  double OutputTaxTotal = 0;
  double Payable = 0;  // KZ 83

  // Files an intra-Community acquisition under 7 % (rate strictly between
  // 0.01 and 10) or else under 19 %.
  void erwerbZuordnen(double rate, double net, double tax);
};
BOOST_DESCRIBE_STRUCT(Result, (),
                      (MarginTotalDifference, PeriodFrom, PeriodTo, TaxationType, TaxationChanges, NetStandard,
                       TaxStandard,
                       NetReduced, TaxReduced, NetOther, TaxOther, NetZero, ReverseChargeNet, IntraEuNet, ReverseChargeDomesticNet,
                       ExportNet, NonTaxableNet, ExemptNet, ReverseCharge13bInlandNet, ReverseCharge13bInlandTax,
                       IntraEuAcquisitionNet, IntraEuAcquisitionTax, IntraEuAcquisition7Net, IntraEuAcquisition7Tax,
                       ReverseCharge13bNet, ReverseCharge13bTax, InputTax, InputTaxInvoices, InputTaxIntraEu,
                       InputTax13b, OutputTaxTotal, Payable))

// Adds several returns field by field (period and taxation type of the first).
Result MergeVatResults(const std::vector<Result>& results);

// Bucket key → label of the return's fields ("std", "red", "oth", …, "input").
const std::map<std::string, std::string>& BucketLabels();

// The amount columns of a stored return (vat_returns and its history) and
// the field of the record each holds, in the stored order: every writer and
// reader of the stored figures goes by this one list.
struct BetragsSpalte {
  const char* Spalte;
  double Result::*Feld;
};
const std::vector<BetragsSpalte>& BetragsSpalten();

// ---- output side ----------------------------------------------------------

struct ausgangsPosition {
  int64_t DocID = 0;
  int64_t PaymentID = 0;
  std::string Nummer, DocType, BelegDatum, ZahlDatum, Kunde, Scheme, Kategorie;
  // The day whose taxation type decides how the position is taxed (the
  // document's date; a credit note's invoice's): set by the readers that
  // the return sorts by type afterwards.
  std::string EntscheidDatum;
  double BucketRate = 0;
  double Net = 0, Tax = 0, EuerNet = 0;
  std::string bucket() const;
};

// The field of the VAT form a sale belongs to: "std", "red", "oth", "zero",
// "rc", "ieu", "rc60", "ausf", "nst" or "bfr" (exempt without input-tax
// deduction, category "E" at 0 % outside the special schemes).
std::string classifyBucket(const std::string& scheme, const std::string& kategorie, double rate);
// The field of a taxable sale by its rate alone: "std" for 19 %, "red" for
// 7 %, "oth" for any other rate above 0 (KZ 35/36), "zero" for none.
std::string satzTopf(double rate);
// Whether the sales of a field carry output tax ("std", "red", "oth").
bool besteuerterTopf(const std::string& bucket);
// Net margin and its tax of a margin-scheme sale (rate below 15 counts as 19).
std::pair<double, double> margeAusDifferenz(double gross, double purchase, double rate);
// A date column as YYYY-MM-DD (the first ten characters of a text).
std::string normalizeDate(const db::Value& v);
std::string customerDisplayFallback(const std::optional<std::string>& company, const std::optional<std::string>& first,
                                    const std::optional<std::string>& last);

// ---- input side -------------------------------------------------------------

struct eingangsPosten {
  int64_t ID = 0;
  std::string InvoiceNumber, Vendor, InvoiceDate, PaymentDate, RelevantDate, Basis, Status;
  double Net = 0, Tax = 0, Gross = 0;
  double Anteil = 0;
  bool Berichtigung = false;
  // A supplier's down payment, claimed with its payment.
  bool Anzahlung = false;
  // Posted in the ledger with input VAT (1), else -1: then the scheme of
  // its day decides.
  int Gebucht = -1;
  // The rates of its postings (an item read from the journal).
  std::vector<double> Saetze;
  // Whether the business could deduct it (its schemes over time).
  bool abziehbar(const std::vector<std::pair<std::string, std::string>>& verlauf) const;
};

struct skontoMinderung {
  int64_t ID = 0;
  std::string Nummer, Datum, Text;
  double Rate = 0, Net = 0, Tax = 0;
  int64_t DocID = 0;
  std::string BelegNr, Kunde, Scheme, Kategorie;
  std::string ustvaTopf() const;
  std::string euerTopf() const;
};

// A bad debt written off (§ 17 Abs. 2 Nr. 1 UStG): the part of an invoice's
// net and tax of one rate that its write-off took back, on the write-off's
// day, as the postings of the write-off book it (read from them).
struct forderungsausfall {
  int64_t DocID = 0;
  std::string Nummer, Datum, Kunde, Scheme, Kategorie;
  // The day whose taxation type decides: the invoice's date.
  std::string EntscheidDatum;
  // The write-off taken back (the bad debt recovered): Net and Tax are
  // negative, what the invoice owes again.
  bool Zurueck = false;
  double Rate = 0, Net = 0, Tax = 0;
  std::string bucket() const { return classifyBucket(Scheme, Kategorie, Rate); }
};

// The VAT rate that fits net and tax, among the candidates (19, 7, 16, 5
// when none are given); nullopt when none fits.
std::optional<double> SteuersatzAusBetraegen(const std::vector<double>& kandidaten, double net, double tax);

// ---- the input side from the journal ----------------------------------------

// One tax posting of a receipt as the ledger posted it, on its own day: the
// input tax of an incoming invoice (its booking, a set-off, a refund of its
// credit note, a cash discount's correction) for KZ 66, or a
// self-assessment for the taxes owed as recipient (KZ 89/93 of an
// intra-Community acquisition with its deduction in KZ 61, KZ 46/47 or 84/85
// of § 13b with KZ 67), a reversal of any of them on the reversal's day.
// The amounts are signed as the posting moved the return: what a credit
// note, a correction or a reversal takes back is below zero. This is the
// one reading of the input side: the return, its detail rows and the check
// against the journal take it from here, and so may a test.
struct VorsteuerBuchung {
  int64_t BookingID = 0;
  std::string BookingNumber, BookingDate;
  // The source type of the posting, for a reversal that of the posting it
  // takes back (`Storno` set; `OriginalDate` its day).
  std::string SourceType;
  bool Storno = false;
  std::string OriginalDate;
  // The receipt: an incoming invoice ("eingang", its id) or a self-billing
  // credit note ("abrechnung", the document's id).
  std::string Beleg;
  int64_t BelegID = 0;
  std::string BelegNr, BelegDatum, ZahlDatum, Partner, Status;
  // A supplier's down payment, or a credit note on one: its tax arises
  // with its money (payments, refunds).
  bool Anzahlung = false;
  bool Gutschrift = false;
  // Empty for input tax; else the case of the self-assessment:
  // "eu_acquisition", "reverse_charge_13b" or "rc13b_inland".
  std::string Fall;
  double Satz = 0;
  // The base of a self-assessment (0 for input tax).
  double Netto = 0;
  // The tax: owed as recipient for a self-assessment, deducted for input tax.
  double Steuer = 0;
  // What it deducted: the part posted on an input-VAT account (a small
  // business's self-assessment stands on the expense and deducts nothing).
  double Abzug = 0;
  // The field of the form its deduction goes to: "66", "61" or "67".
  std::string AbzugKennzahl() const;
  // The field of the tax owed: "89", "93", "46", "84"; empty for input tax.
  std::string SteuerKennzahl() const;
};
BOOST_DESCRIBE_STRUCT(VorsteuerBuchung, (),
                      (BookingID, BookingNumber, BookingDate, SourceType, Storno, OriginalDate, Beleg, BelegID,
                       BelegNr, BelegDatum, ZahlDatum, Partner, Status, Anzahlung, Gutschrift, Fall, Satz, Netto,
                       Steuer, Abzug))

// The source types of the receipts' tax postings the reading takes.
const std::vector<std::string>& VorsteuerQuellen();

// A month of a business whose return's input side is not what the month
// moved on the tax accounts: the deduction (KZ 66, 61, 67) against the
// movement on the input-VAT accounts, or the taxes owed as recipient (KZ 89,
// 93, 47, 85) against that on the accounts of the self-assessments; with
// the documents behind the difference, each with its share.
struct VorsteuerAbweichung {
  int64_t BetriebID = 0;
  std::string Monat;  // YYYY-MM
  std::string Feld;   // "KZ 66/61/67" or "KZ 89/93/47/85"
  double Voranmeldung = 0, Journal = 0;
  // "Eingangsrechnung ER-1: 475,00 €", "Buchung B-17: -19,00 €", …
  std::vector<std::string> Belege;
  std::string Text() const;
};
// Every business and month that holds postings on those accounts, compared
// (the input side read as the return reads it by invoice date; a business
// that takes input tax by payment files it otherwise on purpose). `grenze`
// bounds the list; `anzahl` gets the number of differences, `monate` the
// months compared (as VorsteuerMonate gives them, from the same read).
std::vector<VorsteuerAbweichung> VorsteuerGegenJournal(
    const db::DB& db, size_t grenze, size_t* anzahl = nullptr,
    std::vector<std::pair<int64_t, std::vector<std::string>>>* monate = nullptr);
// The months (YYYY-MM) of each business that hold postings on the tax
// accounts of the input side, by business.
std::vector<std::pair<int64_t, std::vector<std::string>>> VorsteuerMonate(const db::DB& db);

// ---- bookings with VAT ------------------------------------------------------

struct doppikRow {
  int64_t ID = 0;
  std::string SourceType, BookingNumber, BookingDate, Text, DebitAccount, CreditAccount;
  double NetAmount = 0, Amount = 0, VatAmount = 0, VatRate = 0;
  std::string DebitKey, CreditKey;
  bool IsVatBooking = false;
};
struct doppikKlasse {
  std::string Kind;  // "Umsatzsteuer", "Vorsteuer" or empty
  double Net = 0, Tax = 0, Rate = 0;
};
doppikKlasse doppikEinordnung(const doppikRow& r);
double doppikInputTax(const std::vector<doppikRow>& rows);
// The same of the rows dated while the business deducted input tax.
double doppikInputTax(const std::vector<doppikRow>& rows, const std::vector<std::pair<std::string, std::string>>& verlauf);
struct doppikUmsatz {
  double NetStd = 0, TaxStd = 0, NetRed = 0, TaxRed = 0, NetOth = 0, TaxOth = 0, NetZero = 0;
};
doppikUmsatz doppikOutputTax(const std::vector<doppikRow>& rows);

// ---- detail rows ------------------------------------------------------------

struct OutgoingRow {
  int64_t DocumentID = 0;
  std::string Basis, DocumentNumber, DocumentDate, RelevantDate, Party, Scheme, Bucket;
  double Net = 0, Tax = 0, Gross = 0;
};
BOOST_DESCRIBE_STRUCT(OutgoingRow, (),
                      (DocumentID, Basis, DocumentNumber, DocumentDate, RelevantDate, Party, Scheme, Bucket, Net, Tax,
                       Gross))
struct IncomingRow {
  int64_t ID = 0;
  std::string InvoiceNumber, InvoiceDate, PaymentDate, RelevantDate, Basis, Vendor, Status, Rates;
  double Net = 0, Tax = 0, Gross = 0;
};
BOOST_DESCRIBE_STRUCT(IncomingRow, (),
                      (ID, InvoiceNumber, InvoiceDate, PaymentDate, RelevantDate, Basis, Vendor, Status, Rates, Net,
                       Tax, Gross))
struct BookingRow {
  int64_t ID = 0;
  std::string BookingNumber, BookingDate, Description, Kind, DebitAccount, CreditAccount;
  double Net = 0, Tax = 0, Rate = 0;
};
BOOST_DESCRIBE_STRUCT(BookingRow, (),
                      (ID, BookingNumber, BookingDate, Description, Kind, DebitAccount, CreditAccount, Net, Tax, Rate))

// ---- stored returns ---------------------------------------------------------

struct SavedReturn {
  int64_t ID = 0;
  int64_t BetriebID = 0;
  std::string ReturnType;
  int64_t PeriodYear = 0;
  std::optional<int64_t> PeriodMonth, PeriodQuarter;
  std::string TaxationType, Status, CreatedAt;
};
BOOST_DESCRIBE_STRUCT(SavedReturn, (),
                      (ID, BetriebID, ReturnType, PeriodYear, PeriodMonth, PeriodQuarter, TaxationType, Status,
                       CreatedAt))
struct SaveResult {
  int64_t ID = 0;
  bool Updated = false;
};

// The stored row of a period with its figures as columns, for the audit
// record of what a save replaces.
struct GespeicherteZeile {
  std::string ReturnType, TaxationType, Status;
  int64_t PeriodYear = 0;
  std::optional<int64_t> PeriodMonth, PeriodQuarter, CreatedBy;
  // Column name and amount, in the stored column order.
  std::vector<std::pair<std::string, double>> Betraege;
};

// One save of a return as it was saved (never changed afterwards).
struct SavedFigures {
  int64_t ID = 0;
  std::string Status, TaxationType, CreatedAt;
  std::optional<int64_t> CreatedBy;
  Result Figures;
};
BOOST_DESCRIBE_STRUCT(SavedFigures, (), (ID, Status, TaxationType, CreatedAt, CreatedBy, Figures))

// One field of the form, as filed and as computed now.
struct FiledDifference {
  std::string Kennzahl, Label;
  double Filed = 0, Current = 0, Difference = 0;
  bool Differs = false;
  // The documents behind the difference (see BelegeDerAbweichung), each
  // "number (kind, date)"; empty when none is known.
  std::vector<std::string> Belege;
};
BOOST_DESCRIBE_STRUCT(FiledDifference, (), (Kennzahl, Label, Filed, Current, Difference, Differs, Belege))

// The fields of the form (bases and taxes that are filed), filed against
// current; every field is listed, Differs marks those apart by a cent or more.
std::vector<FiledDifference> CompareWithFiled(const Result& filed, const Result& current);

// The sales documents behind a filed period's differences, by the bucket
// key of the return they reach ("std", "red", "oth", "ieu" …): those whose
// postings dated in the period were made after the filing (`seit`, its
// save time): an invoice or a credit note issued, a cash discount, a
// write-off. Each named "number (kind, date)".
using BelegeJeTopf = std::map<std::string, std::vector<std::string>>;
// The bucket keys of the return behind a field of the form ("81" → "std").
std::vector<std::string> TopfDerKennzahl(const std::string& kennzahl);
// Names the documents of each differing field in it.
void BelegeZuordnen(std::vector<FiledDifference>& unterschiede, const BelegeJeTopf& belege);

// ---- recapitulative statement ---------------------------------------------

struct ZMZeile {
  std::string Land, UstID, Kunde, Art;
  double Betrag = 0;
  int64_t Belege = 0;
  std::string Hinweis;
  int64_t BetragEuro() const;
  std::string ArtName() const;
};
BOOST_DESCRIBE_STRUCT(ZMZeile, (), (Land, UstID, Kunde, Art, Betrag, Belege, Hinweis))

inline const char* kZMHinweisFehlt = "USt-IdNr. fehlt – ohne sie ist die Steuerbefreiung nicht nachgewiesen";
inline const char* kZMHinweisUngueltig =
    "USt-IdNr. enthält andere Zeichen als Buchstaben und Ziffern – bitte beim Kunden berichtigen; die Zeile fehlt in "
    "der Meldedatei";

// The upload file: "#v1.1", the header and one CR LF line per reportable line.
std::string ZMCSV(const std::vector<ZMZeile>& zeilen);
std::string snapshotVatID(const std::string& snapshot);

// ---- EÜR records --------------------------------------------------------------

struct EuerLinePart {
  std::string Label, Key;
  double Amount = 0, Gross = 0;
  int64_t Count = 0;
  bool NichtAbziehbar = false;
};
BOOST_DESCRIBE_STRUCT(EuerLinePart, (), (Label, Key, Amount, Gross, Count, NichtAbziehbar))

struct EuerLine {
  int64_t Line = 0;
  std::string Kennzahl, Label, Key;
  double Amount = 0, Gross = 0;
  int64_t Count = 0;
  double NichtAbziehbar = 0, NichtAbziehbarGross = 0;
  std::string NichtAbziehbarKZ;
  int64_t DavonZeile = 0;
  std::string Section;
  std::vector<EuerLinePart> Parts;
  std::string Erlaeuterung;
};
BOOST_DESCRIBE_STRUCT(EuerLine, (),
                      (Line, Kennzahl, Label, Key, Amount, Gross, Count, NichtAbziehbar, NichtAbziehbarGross,
                       NichtAbziehbarKZ, DavonZeile, Section, Parts, Erlaeuterung))

struct EuerUWAItem {
  std::string Date, Description;
  double Net = 0, VAT = 0;
};
BOOST_DESCRIBE_STRUCT(EuerUWAItem, (), (Date, Description, Net, VAT))
struct EuerUWA {
  double VehicleNet = 0, VehicleVAT = 0, OtherNet = 0, OtherVAT = 0;
  std::vector<EuerUWAItem> Items;
};
BOOST_DESCRIBE_STRUCT(EuerUWA, (), (VehicleNet, VehicleVAT, OtherNet, OtherVAT, Items))
struct EuerPrivateItem {
  std::string Type, Date, Description;
  double Net = 0;
};
BOOST_DESCRIBE_STRUCT(EuerPrivateItem, (), (Type, Date, Description, Net))
struct EuerNonDeductibleItem {
  std::string Account;
  double Net = 0;
  int64_t Count = 0;
};
BOOST_DESCRIBE_STRUCT(EuerNonDeductibleItem, (), (Account, Net, Count))

struct EuerResult {
  std::string PeriodFrom, PeriodTo, TaxationType;
  double Income = 0, IncomeNet = 0, IncomeGross = 0;
  double NetStandard = 0, NetReduced = 0, NetZero = 0, ReverseChargeNet = 0, IntraEuNet = 0;
  double AssetDisposalNet = 0, AssetDisposalTax = 0;
  double SmallBusinessLine12 = 0;
  double OutputTax = 0;
  double ExpenseNet = 0, ExpenseGross = 0;
  double InputTax = 0;
  double VatPayable = 0;
  std::vector<EuerLine> Expenses;
  double ExpensesTotal = 0;
  double Profit = 0, ProfitGross = 0, TaxableProfit = 0;
  int64_t InvoiceCount = 0, ExpenseCount = 0;
  double PrivateWithdrawal = 0, PrivateDeposit = 0;
  double NonDeductible = 0;
  double VatRemitted = 0, VatRefunded = 0, VatRemittedVorjahr = 0;
  std::string ZuflussHinweis;
  double IncomeOfficial = 0, ExpenseOfficial = 0, ProfitOfficial = 0;
  bool SmallBusiness = false;
  EuerUWA UWA;
  std::vector<EuerPrivateItem> PrivateItems;
  std::vector<EuerNonDeductibleItem> NonDeductibleItems;
  int64_t UnassignedCount = 0;
  double UnassignedNet = 0;
};
BOOST_DESCRIBE_STRUCT(EuerResult, (),
                      (PeriodFrom, PeriodTo, TaxationType, Income, IncomeNet, IncomeGross, NetStandard, NetReduced,
                       NetZero, ReverseChargeNet, IntraEuNet, AssetDisposalNet, AssetDisposalTax, SmallBusinessLine12,
                       OutputTax, ExpenseNet, ExpenseGross, InputTax, VatPayable, Expenses, ExpensesTotal, Profit,
                       ProfitGross, TaxableProfit, InvoiceCount, ExpenseCount, PrivateWithdrawal, PrivateDeposit,
                       NonDeductible, VatRemitted, VatRefunded, VatRemittedVorjahr, ZuflussHinweis, IncomeOfficial,
                       ExpenseOfficial, ProfitOfficial, SmallBusiness, UWA, PrivateItems, NonDeductibleItems,
                       UnassignedCount, UnassignedNet))

inline const char* kZuflussHinweis =
    "Die EÜR folgt dem Zufluss-/Abflussprinzip (§ 11 EStG): Einnahmen zählen mit dem Zahlungseingang, Ausgaben mit "
    "der Zahlung – unabhängig von Soll- oder Ist-Versteuerung, die nur für die Umsatzsteuer gilt.";

// Adds the EÜRs of several businesses into one; lines merged by form line.
EuerResult MergeEuerResults(const std::vector<EuerResult>& results);
// The explanation of the commuting lines 73/74.
void erlaeutereEuerZeilen(std::vector<EuerLine>& lines);
// The official sums (IncomeOfficial, ExpenseOfficial, ProfitOfficial).
void euerAmtlicheSummen(EuerResult& r);

// One income item of the EÜR.
struct EuerEinnahme {
  std::string Quelle;  // "beleg", "buchung", "skonto"
  int64_t ID = 0;
  int64_t PaymentID = 0;
  std::string Nummer, DocType, Datum, ZahlDatum, Text, Scheme, Topf;
  int64_t Zeile = 0;
  double Net = 0, Tax = 0;
};
BOOST_DESCRIBE_STRUCT(EuerEinnahme, (),
                      (Quelle, ID, PaymentID, Nummer, DocType, Datum, ZahlDatum, Text, Scheme, Topf, Zeile, Net, Tax))
std::string euerTopfNachSatz(double rate, double net, double tax);
// The EÜR's pot of a sale in a field of the VAT return: the EÜR knows
// tax-free income as one, and a sale at another rate by the rate as ever
// (the EÜR line 15 takes every taxed sale).
std::string euerTopfAusFeld(const std::string& feld, double rate);
bool euerEinnahmeImTopf(const std::string& filter, const EuerEinnahme& e);
// The form line of an income pot (15, 16 or 19).
int64_t euerZeileFuerTopf(const std::string& topf);

// One expense item of a receipt paid in the period, per expense account.
struct euerBelegAusgabe {
  std::string Art;  // "eingang" or "gutschrift"
  int64_t Acc = 0;
  int64_t Doc = 0;
  std::string Nummer, Name, BelegDatum, ZahlDatum;
  double Net = 0, Tax = 0;
  // The share lies on an account of fixed assets (§ 4 Abs. 3 Satz 3–4
  // EStG): its net is no expense, only its depreciation is; the input tax
  // paid on it still counts.
  bool Anlage = false;
  int64_t Schluessel() const { return Art == "gutschrift" ? -Doc : Doc; }
  std::string Quelle() const { return Art == "gutschrift" ? "Abrechnungsgutschrift" : "Eingangsrechnung"; }
};
struct kontoAnteil {
  int64_t acc = 0;
  double anteil = 0;
};
struct gutschriftAuszahlung {
  int64_t doc = 0;
  std::string nummer, name, belegDatum, zahlDatum;
  double net = 0, tax = 0, anteil = 0;
};
// The ids of the chart's fixed-asset accounts (type asset with the report key
// fixed_property, fixed_equipment or financial_assets): a purchase booked on
// them is capitalised, never an expense of the EÜR.
std::set<int64_t> anlageKonten(const db::DB& db);

// Depreciation of one asset in a period (the plan's months whose 15th lies in it).
double euerAfaForAssetPeriod(const std::string& acquisitionDate, double cost, int64_t years, const std::string& method,
                             double residual, const std::string& disposedDate, const std::string& from,
                             const std::string& to);
std::string euerAfaReportKey(const std::string& method, const std::string& reportKey);

bool UStDauerfristverlaengerung(const db::DB& db);
std::string ustZahlungsDatumEuer(const std::string& datum, bool verlaengerung);
std::pair<std::string, std::string> zeitraumErweitern(const std::string& von, const std::string& bis);

// ---- drill-down rows ----------------------------------------------------------

struct EuerExpenseInvoiceRow {
  int64_t ID = 0;
  std::string InvoiceNumber, VendorName, InvoiceDate, PaymentDate;
  double Net = 0, Tax = 0, Gross = 0;
  std::string Rates, Link;
};
BOOST_DESCRIBE_STRUCT(EuerExpenseInvoiceRow, (),
                      (ID, InvoiceNumber, VendorName, InvoiceDate, PaymentDate, Net, Tax, Gross, Rates, Link))
struct ExpenseBookingRow {
  int64_t ID = 0;
  std::string BookingNumber, BookingDate, Description;
  double Net = 0;
  std::optional<double> VatRate;
  double VatAmount = 0;
};
BOOST_DESCRIBE_STRUCT(ExpenseBookingRow, (), (ID, BookingNumber, BookingDate, Description, Net, VatRate, VatAmount))
struct EuerIncomeDocumentRow {
  int64_t ID = 0;
  std::string DocumentNumber, DocumentType, CustomerName, DocumentDate, PaymentDate;
  double Net = 0, Tax = 0, Gross = 0;
};
BOOST_DESCRIBE_STRUCT(EuerIncomeDocumentRow, (),
                      (ID, DocumentNumber, DocumentType, CustomerName, DocumentDate, PaymentDate, Net, Tax, Gross))
struct EuerIncomeBookingRow {
  int64_t ID = 0;
  std::string BookingNumber, BookingDate, Description;
  double Net = 0, Tax = 0;
};
BOOST_DESCRIBE_STRUCT(EuerIncomeBookingRow, (), (ID, BookingNumber, BookingDate, Description, Net, Tax))
struct IncomeDocumentRow {
  int64_t ID = 0;
  std::string DocumentNumber, DocumentDate, PaymentDate, DocumentType, TaxScheme, CustomerName;
  double Net = 0, Tax = 0, Gross = 0;
};
BOOST_DESCRIBE_STRUCT(IncomeDocumentRow, (),
                      (ID, DocumentNumber, DocumentDate, PaymentDate, DocumentType, TaxScheme, CustomerName, Net, Tax,
                       Gross))
struct EuerDetailRow {
  std::string Number, Date, Name, Source, Account;
  double Net = 0, Tax = 0, Gross = 0;
  int64_t accountID = 0;
  std::string sortDate;
  int64_t sortCounter = 0;
};
BOOST_DESCRIBE_STRUCT(EuerDetailRow, (), (Number, Date, Name, Source, Account, Net, Tax, Gross))
struct EuerManualBookingRow {
  int64_t DebitAccountID = 0;
  std::string BookingNumber, BookingDate;
  std::optional<std::string> Description, ExpenseNumber, ExpenseName, CreditNumber, CreditName;
  std::string SourceType;
  double NetAmount = 0, VatAmount = 0, Amount = 0;
  std::string Account() const;
  std::string CreditAccount() const;
  double Net() const;
  double Gross() const;
  std::string SourceLabel() const;
};
BOOST_DESCRIBE_STRUCT(EuerManualBookingRow, (),
                      (DebitAccountID, BookingNumber, BookingDate, Description, ExpenseNumber, ExpenseName,
                       CreditNumber, CreditName, SourceType, NetAmount, VatAmount, Amount))

std::string vatRatesLabel(std::vector<double> rates, double net, double tax);

struct EuerUnusedBooking {
  int64_t ID = 0;
  std::string BookingNumber, BookingDate, Description;
  double NetAmount = 0, VatAmount = 0, Amount = 0;
  std::string SourceType;
  std::string DebitNumber, DebitName, DebitReportKey, DebitAccountType;
  std::string CreditNumber, CreditName, CreditReportKey, CreditAccountType;
  std::string Reason, SourceLabel;
};
BOOST_DESCRIBE_STRUCT(EuerUnusedBooking, (),
                      (ID, BookingNumber, BookingDate, Description, NetAmount, VatAmount, Amount, SourceType,
                       DebitNumber, DebitName, DebitReportKey, DebitAccountType, CreditNumber, CreditName,
                       CreditReportKey, CreditAccountType, Reason, SourceLabel))
struct EuerUnusedResult {
  int64_t Total = 0, Used = 0, Unused = 0;
  std::vector<EuerUnusedBooking> Bookings;
  double SumNet = 0, SumAmount = 0;
};
std::string euerUnusedReason(const std::string& sourceType, int64_t cancelID, int64_t cancelled, int64_t storno,
                             int64_t vatBooking, const std::string& debitAccountType);
std::string euerSourceLabel(const std::string& sourceType);

// ---- BWA --------------------------------------------------------------------

struct BWAPart {
  std::string Label, Key;
  double Amount = 0;
  int64_t Count = 0;
};
BOOST_DESCRIBE_STRUCT(BWAPart, (), (Label, Key, Amount, Count))
struct BWARow {
  std::string Label;
  double Amount = 0;
  double Percent = 0;
  std::string Kind;  // "detail", "subtotal", "result"
  std::vector<BWAPart> Parts;
  std::string Note;
};
BOOST_DESCRIBE_STRUCT(BWARow, (), (Label, Amount, Percent, Kind, Parts, Note))
struct BWAMonth {
  std::string Label, From, To;
  double Erloese = 0, Kosten = 0, Ergebnis = 0, Rohertrag = 0;
};
BOOST_DESCRIBE_STRUCT(BWAMonth, (), (Label, From, To, Erloese, Kosten, Ergebnis, Rohertrag))
struct BWAResult {
  std::string PeriodFrom, PeriodTo, TaxationType;
  bool SmallBusiness = false;
  std::vector<BWARow> Rows;
  double Umsatzerloese = 0, Wertabgaben = 0, Gesamtleistung = 0, Wareneinsatz = 0, Rohertrag = 0,
         Personalkosten = 0, Gesamtkosten = 0, Betriebsergebnis = 0, Zinsaufwand = 0, NeutralesErg = 0,
         VorlaeufigesErg = 0;
  double Rohertragsquote = 0, Materialquote = 0, Personalquote = 0, Kostenquote = 0, Umsatzrentabilita = 0;
  double NichtAbziehbar = 0, PrivatEntnahmen = 0, PrivatEinlagen = 0, UStZahllast = 0;
  int64_t BelegeEinnahmen = 0, BelegeAusgaben = 0;
  int64_t UnassignedCount = 0;
  double UnassignedNet = 0;
  std::vector<BWAMonth> Monate;
  bool HatMonatsverlauf = false;
};
BOOST_DESCRIBE_STRUCT(BWAResult, (),
                      (PeriodFrom, PeriodTo, TaxationType, SmallBusiness, Rows, Umsatzerloese, Wertabgaben,
                       Gesamtleistung, Wareneinsatz, Rohertrag, Personalkosten, Gesamtkosten, Betriebsergebnis,
                       Zinsaufwand, NeutralesErg, VorlaeufigesErg, Rohertragsquote, Materialquote, Personalquote,
                       Kostenquote, Umsatzrentabilita, NichtAbziehbar, PrivatEntnahmen, PrivatEinlagen, UStZahllast,
                       BelegeEinnahmen, BelegeAusgaben, UnassignedCount, UnassignedNet, Monate, HatMonatsverlauf))

BWAResult BuildBWA(const EuerResult& euer, bool smallBusiness);
// One month of the monthly course from that month's BWA. Its costs are the
// month's Gesamtkosten, the figure the card of that name shows for the
// period: material and interest stand beside them (Rohertrag − Kosten −
// Zinsaufwand = Ergebnis).
BWAMonth BWAMonatAus(const std::string& label, const std::string& from, const std::string& to, const BWAResult& m);
// The monthly course rounded to cents so that its months add up to the
// period's figures: a month's depreciation is rounded on its own, the
// period's once, so the months may miss it by up to half a cent each. Such
// a rounding gap is spread in cents over the last months; a larger gap is a
// real difference and stays visible.
void MonateAufPeriodeRunden(std::vector<BWAMonth>& monate, const BWAResult& periode);
std::map<std::string, BWAPart> bwaKostenarten(const EuerResult& euer, bool gross);
const std::map<std::string, std::string>& bwaKostenartLabels();

// ---- the taxation type over time ------------------------------------------

// A business's taxation types ("soll", "ist") with the days from which each
// holds, oldest first (finance::Versteuerungsverlauf): every invoice is
// taxed by the type of its own date.
using Versteuerungen = std::vector<std::pair<std::string, std::string>>;
// One type for every day (a computation asked for one type).
Versteuerungen einheitlich(const std::string& taxation);
// Whether a document decided on that day is taxed on agreed remuneration.
bool unterSoll(const Versteuerungen& v, const std::string& entscheid);

// ---- the repository -------------------------------------------------------

// A business's tax schemes with the days from which each holds (see
// finance::Steuerartverlauf).
using Steuerarten = std::vector<std::pair<std::string, std::string>>;
// Whether the business deducted input tax on a day.
bool abzugAm(const Steuerarten& verlauf, const std::string& datum);

// The deductible part of the taxes owed as the recipient: intra-EU
// acquisitions and § 13b.
struct umkehrAbzug {
  double Erwerb = 0, P13b = 0;
};

class Repository {
 public:
  explicit Repository(db::DB db) : DB(std::move(db)) {}

  // Output positions.
  std::vector<ausgangsPosition> ausgangsPositionen(int64_t betrieb, const std::string& von, const std::string& bis,
                                                   const std::string& taxation) const;
  std::vector<ausgangsPosition> ausgangsPositionenSoll(int64_t betrieb, const std::string& von,
                                                       const std::string& bis) const;
  std::vector<ausgangsPosition> ausgangsPositionenIst(int64_t betrieb, const std::string& von,
                                                      const std::string& bis) const;
  // Target taxation's positions of the return: the documents by date
  // without the down-payment invoices, and anzahlungsPositionen.
  std::vector<ausgangsPosition> sollPositionenUStVA(int64_t betrieb, const std::string& von,
                                                    const std::string& bis) const;
  std::vector<ausgangsPosition> ausgangsPositionenUStVA(int64_t betrieb, const std::string& von,
                                                        const std::string& bis, const std::string& taxation) const;
  std::vector<ausgangsPosition> ausgangsPositionenUStVA(int64_t betrieb, const std::string& von,
                                                        const std::string& bis, const Versteuerungen& v) const;

  // Down payments as the ledger posts them: the receipts and their
  // reversals in the month of the money, the releases by final invoices and
  // their reversals on the final's (or its credit note's) date; net is the
  // movement on the down-payment accounts, tax that on the output-VAT
  // accounts. Under target taxation the return takes the down payments from
  // here and not from the down-payment invoices.
  std::vector<ausgangsPosition> anzahlungsPositionen(int64_t betrieb, const std::string& von,
                                                     const std::string& bis) const;

  // The advance VAT return of the business: every document taxed by the
  // type of its own date (the business's history), the result marked with
  // the type in force on the period's last day and the switches within it.
  Result Calculate(int64_t betrieb, const std::string& von, const std::string& bis) const;
  // The same with one type for every day, or with the history given.
  Result Calculate(int64_t betrieb, const std::string& von, const std::string& bis,
                   const std::string& taxation) const;
  Result Calculate(int64_t betrieb, const std::string& von, const std::string& bis, const Versteuerungen& v) const;
  void ausgangsseite(Result& r, int64_t betrieb, const std::string& von, const std::string& bis,
                     const std::string& taxation) const;
  void ausgangsseite(Result& r, int64_t betrieb, const std::string& von, const std::string& bis,
                     const Versteuerungen& v) const;

  // Input tax and cash discounts.
  bool VorsteuerNachZahlung(const std::string& taxation) const;
  // The input-tax items of the period (KZ 66): the input-tax postings of
  // the incoming invoices, one item per invoice, day and kind of event;
  // where the business takes input tax by payment (actual taxation with the
  // setting vat_input_tax_basis "zahlung"), an invoice issued under actual
  // taxation by its payments instead.
  std::vector<eingangsPosten> vorsteuerPosten(int64_t betrieb, const std::string& von, const std::string& bis,
                                              const Versteuerungen& v) const;
  // The same from postings read before (VorsteuerBuchungen of the period).
  std::vector<eingangsPosten> vorsteuerPosten(int64_t betrieb, const std::string& von, const std::string& bis,
                                              const Versteuerungen& v,
                                              const std::vector<VorsteuerBuchung>& buchungen) const;
  // The items of the incoming invoices paid in the period, each the share
  // of its amounts that was paid: the EÜR's expenses, and the input tax of
  // a business that takes it by payment. `nachZahlung` false: the
  // input-tax postings of the period (vorsteuerPosten without a payment basis).
  std::vector<eingangsPosten> eingangsVorsteuerPosten(int64_t betrieb, const std::string& von, const std::string& bis,
                                                      bool nachZahlung) const;
  std::vector<skontoMinderung> skontoMinderungen(int64_t betrieb, const std::string& von,
                                                 const std::string& bis) const;
  // The write-offs of bad debts posted in the period, per rate of their invoices.
  std::vector<forderungsausfall> forderungsausfaelle(int64_t betrieb, const std::string& von,
                                                     const std::string& bis) const;

  // KZ 66 of the receipts as the return files it: the input tax their
  // postings of the period deducted (by payment where the business takes
  // it so); the direct bookings' input tax comes beside it (doppikInputTax).
  double inputTaxForPeriod(int64_t betrieb, const std::string& von, const std::string& bis, const Versteuerungen& v,
                           const Steuerarten& verlauf, const std::vector<VorsteuerBuchung>& buchungen) const;
  double inputTaxForPeriod(int64_t betrieb, const std::string& von, const std::string& bis,
                           const std::string& taxation) const;
  // The receipts' tax postings of the period, by day and id (see
  // VorsteuerBuchung). `mitBelegen` false: the receipts are read only where
  // a posting needs its receipt for its case (the figures, not the names).
  std::vector<VorsteuerBuchung> VorsteuerBuchungen(int64_t betrieb, const std::string& von, const std::string& bis,
                                                   bool mitBelegen = true) const;
  // Taxes owed as recipient: their fields filled from the self-assessment
  // postings, and what those deducted (KZ 61, KZ 67) returned.
  umkehrAbzug fillReverseChargeAcquisitions(Result& r, const std::vector<VorsteuerBuchung>& buchungen) const;
  std::vector<doppikRow> doppikVatRows(int64_t betrieb, const std::string& von, const std::string& bis) const;

  // Margin-scheme total difference.
  TotalDifference TotalDifferenceFor(int64_t betrieb, const std::string& von, const std::string& bis,
                                     double rate) const;
  void applyTotalDifference(Result& r, int64_t betrieb, const std::string& von, const std::string& bis) const;

  // Detail rows.
  std::vector<OutgoingRow> OutgoingRows(int64_t betrieb, const std::string& von, const std::string& bis,
                                        const std::string& taxation) const;
  std::vector<OutgoingRow> OutgoingRows(int64_t betrieb, const std::string& von, const std::string& bis,
                                        const Versteuerungen& v) const;
  std::vector<IncomingRow> IncomingRowsForTaxation(int64_t betrieb, const std::string& von, const std::string& bis,
                                                   const std::string& taxation) const;
  std::vector<IncomingRow> IncomingRowsForTaxation(int64_t betrieb, const std::string& von, const std::string& bis,
                                                   const Versteuerungen& v) const;
  std::vector<BookingRow> DoppikDetailRows(int64_t betrieb, const std::string& von, const std::string& bis) const;

  // Stored returns: one row per business and period, found and written in
  // one transaction.
  SaveResult SaveReturn(int64_t betrieb, int64_t year, int64_t month, int64_t quarter, const std::string& taxation,
                        const std::string& status, const Result& r, int64_t userID) const;
  std::optional<SavedReturn> GetSavedReturn(int64_t betrieb, int64_t year, int64_t month, int64_t quarter) const;
  // The stored row of the period of the return type ("monthly",
  // "quarterly", …); month and quarter 0 for none. Throws when it cannot be
  // read.
  std::optional<GespeicherteZeile> GespeicherteZeileDerPeriode(int64_t betrieb, const std::string& art, int64_t year,
                                                                int64_t month, int64_t quarter) const;
  // Every save of the period, newest first (at most `limit`).
  std::vector<SavedFigures> ReturnHistory(int64_t betrieb, int64_t year, int64_t month, int64_t quarter,
                                          int64_t limit = 50) const;
  // The figures of the latest save with the status "submitted": the return
  // as filed with the tax office; none when the period was never filed.
  std::optional<SavedFigures> FiledReturn(int64_t betrieb, int64_t year, int64_t month, int64_t quarter) const;
  // What changed a filed period's figures: the postings dated in the
  // period that were made after the filing (`seit`, its save time), their
  // number and the first `limit` of them.
  std::pair<int64_t, std::vector<BookingRow>> BuchungenNachMeldung(int64_t betrieb, const std::string& von,
                                                                   const std::string& bis, const std::string& seit,
                                                                   int64_t limit = 5) const;
  // The sales documents behind the differences of a filed period (see
  // BelegeJeTopf), under the taxation of the period.
  BelegeJeTopf BelegeDerAbweichung(int64_t betrieb, const std::string& von, const std::string& bis,
                                   const std::string& seit) const;

  // Recapitulative statement.
  std::vector<ZMZeile> ZusammenfassendeMeldung(int64_t betrieb, const std::string& von, const std::string& bis) const;

  // EÜR.
  EuerResult CalculateEuer(int64_t betrieb, const std::string& von, const std::string& bis) const;
  std::vector<EuerEinnahme> EuerEinnahmen(int64_t betrieb, const std::string& von, const std::string& bis) const;
  std::vector<euerBelegAusgabe> euerBelegAusgaben(int64_t betrieb, const std::string& von,
                                                  const std::string& bis) const;
  std::vector<gutschriftAuszahlung> gutschriftAuszahlungen(int64_t betrieb, const std::string& von,
                                                           const std::string& bis) const;
  // Receipt id → account shares; the grouped query takes the ids behind
  // "IN (%s)" and gives (id, account, amount); the fallback (id, account).
  std::map<int64_t, std::vector<kontoAnteil>> belegKontenAnteile(const std::string& groupedSQL,
                                                                 const std::vector<int64_t>& ids,
                                                                 const std::string& fallbackSQL) const;
  std::map<std::string, double> euerDepreciationForPeriod(int64_t betrieb, const std::string& von,
                                                          const std::string& bis) const;
  void fillEuerOfficialExtras(EuerResult& r, int64_t betrieb, const std::string& von, const std::string& bis) const;
  void fillEuerUWA(EuerResult& r, int64_t betrieb, const std::string& von, const std::string& bis) const;
  void fillEuerPrivateShare(EuerResult& r, int64_t betrieb, const std::string& von, const std::string& bis) const;
  void fillEuerNonDeductible(EuerResult& r, int64_t betrieb, const std::string& von, const std::string& bis) const;
  void fillEuerVatTransitory(EuerResult& r, int64_t betrieb, const std::string& von, const std::string& bis) const;
  // Account id → EÜR key: the chart's report key, overridden by the
  // business's own non-empty mapping.
  std::map<int64_t, std::string> euerAccountKeys(int64_t betrieb, const std::string& von, const std::string& bis) const;

  // Drill-down.
  std::vector<int64_t> euerCategoryAccountIDs(int64_t betrieb, const std::string& von, const std::string& bis,
                                              const std::string& key) const;
  std::pair<std::vector<EuerExpenseInvoiceRow>, std::vector<ExpenseBookingRow>> EuerExpenseCategoryRows(
      int64_t betrieb, const std::string& von, const std::string& bis, const std::string& taxation,
      const std::string& key) const;
  std::pair<std::vector<EuerIncomeDocumentRow>, std::vector<EuerIncomeBookingRow>> EuerIncomeBucketRows(
      int64_t betrieb, const std::string& von, const std::string& bis, const std::string& taxation,
      const std::string& topf) const;
  std::vector<IncomeDocumentRow> EuerAuditIncomeRows(int64_t betrieb, const std::string& von,
                                                     const std::string& bis) const;
  std::pair<std::map<int64_t, std::string>, std::map<int64_t, std::string>> euerAccountMaps(
      int64_t betrieb, const std::string& von, const std::string& bis) const;
  std::map<std::string, std::vector<EuerDetailRow>> EuerDetailRows(int64_t betrieb, const std::string& von,
                                                                   const std::string& bis,
                                                                   const std::string& taxation) const;
  std::vector<EuerManualBookingRow> EuerManualBookings(int64_t betrieb, const std::string& von,
                                                       const std::string& bis) const;
  EuerUnusedResult EuerUnusedBookings(int64_t betrieb, const std::string& von, const std::string& bis,
                                      const std::string& taxation) const;

  db::DB DB;
};

// The final or submitted cash-basis VAT returns of the business whose period
// (month, its quarter, or the year) holds the month.
int64_t AbgeschlosseneIstVoranmeldungenImMonat(const db::DB& db, int64_t betriebID, int jahr, int monat);

}  // namespace kh::vat
