#pragma once
// The businesses ("Betriebe") of an installation: the record, reading,
// creating and changing, letterhead and PDF settings, and the default
// accounts on the chart of accounts.
#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

struct BetriebFreigabe;

// Master data and default accounts of a business (first half of the record;
// split in two only because one description holds at most 52 fields).
struct BetriebStammdaten {
  int64_t ID = 0;
  std::optional<std::string> DisplayCode;
  std::optional<std::string> DisplayColor;
  bool GaebEnabled = false;
  std::string GaebVersion;
  bool PaypalLinkEnabled = false;
  std::string Slug;
  std::string Name;
  std::optional<std::string> LegalName;
  std::optional<std::string> AddressLine1;
  std::optional<std::string> AddressLine2;
  std::optional<std::string> PostalCode;
  std::optional<std::string> City;
  std::string Country;
  std::optional<std::string> Email;
  std::optional<std::string> Phone;
  std::optional<std::string> ContactName;
  std::optional<std::string> Website;
  std::optional<std::string> TaxNumber;
  std::optional<std::string> VatID;
  std::string TaxScheme;
  std::optional<std::string> BankName;
  std::optional<std::string> BankAccountHolder;
  std::optional<std::string> BankIBAN;
  std::optional<std::string> BankBIC;
  std::string InvoicePrefix;
  int64_t InvoiceDigits = 0;
  std::string OfferPrefix;
  std::string CreditNotePrefix;
  std::string SelfBillingPrefix;
  std::string DeliveryNotePrefix;
  std::string OrderConfirmPrefix;
  std::string CustomerPrefix;
  std::optional<std::string> InvoiceFooter;
  std::string TermsOfPayment;
  int64_t DefaultDueDays = 0;
  int64_t DefaultSkontoDays = 0;
  double DefaultSkontoPct = 0;
  std::optional<int64_t> MainDBRevenueAccountID;
  std::optional<int64_t> MainDBBankAccountID;
  std::optional<int64_t> MainDBBankChartAccountID;
  std::optional<int64_t> MainDBReceivableAccountID;
  std::optional<int64_t> MainDBExpenseAccountID;
  std::optional<int64_t> MainDBPayableAccountID;
  std::optional<int64_t> MainDBInputVatAccountID;
  std::optional<int64_t> MainDBOutputVatAccountID;
  std::optional<int64_t> MainDBCostCenterID;
};
BOOST_DESCRIBE_STRUCT(BetriebStammdaten, (),
                      (ID, DisplayCode, DisplayColor, GaebEnabled, GaebVersion, PaypalLinkEnabled, Slug, Name,
                       LegalName, AddressLine1, AddressLine2, PostalCode, City, Country, Email, Phone, ContactName,
                       Website, TaxNumber, VatID, TaxScheme, BankName, BankAccountHolder, BankIBAN, BankBIC,
                       InvoicePrefix, InvoiceDigits, OfferPrefix, CreditNotePrefix, SelfBillingPrefix,
                       DeliveryNotePrefix, OrderConfirmPrefix, CustomerPrefix, InvoiceFooter, TermsOfPayment,
                       DefaultDueDays, DefaultSkontoDays, DefaultSkontoPct, MainDBRevenueAccountID,
                       MainDBBankAccountID, MainDBBankChartAccountID, MainDBReceivableAccountID,
                       MainDBExpenseAccountID, MainDBPayableAccountID, MainDBInputVatAccountID,
                       MainDBOutputVatAccountID, MainDBCostCenterID))

struct PdfLayoutTextInput;

// One business, as every reader loads it.
struct Betrieb : BetriebStammdaten {
  int64_t DunningDaysLevel1 = 0;
  int64_t DunningDaysLevel2 = 0;
  int64_t DunningDaysLevel3 = 0;
  double DunningFeeLevel1 = 0;
  double DunningFeeLevel2 = 0;
  double DunningFeeLevel3 = 0;
  double DunningInterestPct = 0;
  double DunningInterestPctB2B = 0;
  bool DunningInterestStatutory = false;
  std::string DunningNumberPrefix;
  std::optional<std::string> LeitwegID;
  std::optional<std::string> ElectronicAddress;
  std::optional<std::string> ElectronicAddressScheme;
  std::optional<std::string> LogoPath;
  double LogoWidthMM = 0;
  double LogoHeightMM = 0;
  bool LetterheadAllPages = false;
  std::string PdfLayoutMode;
  std::optional<std::string> PdfLetterheadPdfPath;
  bool PdfDuplexPrint = false;
  bool PdfHeaderFirstPageOnly = false;
  std::optional<std::string> PdfLetterheadFollowupPdfPath;
  bool PdfLetterheadHideSenderLine = false;
  bool PdfLetterheadHideFooter = false;
  double PdfMarginBottomExtraMM = 0;
  double PdfFollowupTopReduceMM = 0;
  double PdfFollowupBottomReduceMM = 0;
  bool PdfFollowupHideFooter = false;
  std::optional<std::string> PdfSelfBillingText;
  std::optional<std::string> PdfHeaderText;
  std::optional<std::string> PdfHeaderLeft;
  std::optional<std::string> PdfHeaderRight;
  int64_t PdfHeaderTextSize = 0;
  int64_t PdfHeaderLeftSize = 0;
  int64_t PdfHeaderRightSize = 0;
  std::optional<std::string> PdfFooterLeft;
  std::optional<std::string> PdfFooterCenter;
  std::optional<std::string> PdfFooterRight;
  int64_t PdfFooterSize = 0;
  std::optional<std::string> PdfSenderBlock;
  bool PdfShowRecipientAddress = false;
  std::optional<std::string> PdfInvoiceText;
  std::optional<std::string> PdfOfferText;
  std::optional<std::string> PdfDeliveryNoteText;
  std::optional<std::string> PdfClosingOffer;
  std::optional<std::string> PdfClosingDeliveryNote;
  std::optional<std::string> PdfClosingCreditNote;
  int64_t DatevConsultantNumber = 0;
  int64_t DatevClientNumber = 0;
  int64_t DatevAccountLength = 0;
  bool IsActive = false;

  // "§13b Reverse Charge", "§19 Kleinunternehmer" or "Regelbesteuerung".
  std::string TaxSchemeLabel() const;
  // The colour the business is shown in ("#rrggbb", default "#2d6ff2").
  std::string AnzeigeFarbe() const;
  // Sets the layout texts in memory only (preview of unsaved values).
  void AnwendenPdfLayoutTexte(const PdfLayoutTextInput& in);
  // The letterhead options, in memory only, with the limits of storing.
  void AnwendenPdfBriefpapierOptionen(bool hideSenderLine, bool hideFooter, bool followupHideFooter,
                                      double bottomExtraMM, double followupTopReduceMM, double followupBottomReduceMM);
};
BOOST_DESCRIBE_STRUCT(Betrieb, (BetriebStammdaten),
                      (DunningDaysLevel1, DunningDaysLevel2, DunningDaysLevel3, DunningFeeLevel1, DunningFeeLevel2,
                       DunningFeeLevel3, DunningInterestPct, DunningInterestPctB2B, DunningInterestStatutory,
                       DunningNumberPrefix, LeitwegID, ElectronicAddress, ElectronicAddressScheme, LogoPath,
                       LogoWidthMM, LogoHeightMM, LetterheadAllPages, PdfLayoutMode, PdfLetterheadPdfPath,
                       PdfDuplexPrint, PdfHeaderFirstPageOnly, PdfLetterheadFollowupPdfPath,
                       PdfLetterheadHideSenderLine, PdfLetterheadHideFooter, PdfMarginBottomExtraMM,
                       PdfFollowupTopReduceMM, PdfFollowupBottomReduceMM, PdfFollowupHideFooter, PdfSelfBillingText,
                       PdfHeaderText, PdfHeaderLeft, PdfHeaderRight, PdfHeaderTextSize, PdfHeaderLeftSize,
                       PdfHeaderRightSize, PdfFooterLeft, PdfFooterCenter, PdfFooterRight, PdfFooterSize,
                       PdfSenderBlock, PdfShowRecipientAddress, PdfInvoiceText, PdfOfferText, PdfDeliveryNoteText,
                       PdfClosingOffer, PdfClosingDeliveryNote, PdfClosingCreditNote, DatevConsultantNumber,
                       DatevClientNumber, DatevAccountLength, IsActive))

// Form values of a business, first half (see BetriebStammdaten for the split).
struct BetriebInputStamm {
  std::string DisplayCode;
  std::string DisplayColor;
  bool HasAnzeige = false;
  std::string Slug;
  std::string Name;
  std::string LegalName, AddressLine1, AddressLine2, PostalCode, City;
  std::string Country;
  std::string Email, Phone, ContactName, Website, TaxNumber, VatID;
  std::string TaxScheme;
  std::string BankName, BankAccountHolder, BankIBAN, BankBIC;
  std::string InvoicePrefix;
  int64_t InvoiceDigits = 0;
  std::string OfferPrefix, CreditNotePrefix, SelfBillingPrefix, DeliveryNotePrefix, OrderConfirmPrefix,
      CustomerPrefix;
};
BOOST_DESCRIBE_STRUCT(BetriebInputStamm, (),
                      (DisplayCode, DisplayColor, HasAnzeige, Slug, Name, LegalName, AddressLine1, AddressLine2,
                       PostalCode, City, Country, Email, Phone, ContactName, Website, TaxNumber, VatID, TaxScheme,
                       BankName, BankAccountHolder, BankIBAN, BankBIC, InvoicePrefix, InvoiceDigits, OfferPrefix,
                       CreditNotePrefix, SelfBillingPrefix, DeliveryNotePrefix, OrderConfirmPrefix, CustomerPrefix))

// What Create and Update of a business take.
struct BetriebInput : BetriebInputStamm {
  std::string InvoiceFooter;
  std::string TermsOfPayment;
  int64_t DefaultDueDays = 0, DefaultSkontoDays = 0;
  double DefaultSkontoPct = 0;
  int64_t RevenueAccountID = 0, BankAccountID = 0, BankChartAccountID = 0, ReceivableAccountID = 0,
          ExpenseAccountID = 0, PayableAccountID = 0, InputVatAccountID = 0, OutputVatAccountID = 0,
          CostCenterID = 0;
  bool IsActive = false;
  int64_t DunningDaysLevel1 = 0, DunningDaysLevel2 = 0, DunningDaysLevel3 = 0;
  double DunningFeeLevel1 = 0, DunningFeeLevel2 = 0, DunningFeeLevel3 = 0, DunningInterestPct = 0,
         DunningInterestPctB2B = 0;
  bool DunningInterestStatutory = false;
  std::string DunningNumberPrefix;
  std::string LeitwegID, ElectronicAddress, ElectronicAddressScheme;
  // The taxation type ("soll", "ist"; empty: unchanged, for a new business
  // the setting vat_taxation_type) and the day from which a change of the
  // scheme or the type holds (empty: today).
  std::string TaxationType, TaxValidFrom;
};
BOOST_DESCRIBE_STRUCT(BetriebInput, (BetriebInputStamm),
                      (InvoiceFooter, TermsOfPayment, DefaultDueDays, DefaultSkontoDays, DefaultSkontoPct,
                       RevenueAccountID, BankAccountID, BankChartAccountID, ReceivableAccountID, ExpenseAccountID,
                       PayableAccountID, InputVatAccountID, OutputVatAccountID, CostCenterID, IsActive,
                       DunningDaysLevel1, DunningDaysLevel2, DunningDaysLevel3, DunningFeeLevel1, DunningFeeLevel2,
                       DunningFeeLevel3, DunningInterestPct, DunningInterestPctB2B, DunningInterestStatutory,
                       DunningNumberPrefix, LeitwegID, ElectronicAddress, ElectronicAddressScheme, TaxationType,
                       TaxValidFrom))

// One set of letterhead texts as entered in a form.
struct PdfLayoutTextInput {
  std::string HeaderText, HeaderLeft, HeaderRight, FooterLeft, FooterCenter, FooterRight;
  int64_t HeaderTextSize = 0, HeaderLeftSize = 0, HeaderRightSize = 0, FooterSize = 0;
  std::string SenderBlock;
  bool ShowRecipientAddress = false;
  std::string InvoiceText, OfferText, DeliveryNoteText, ClosingOffer, ClosingDeliveryNote, ClosingCreditNote,
      SelfBillingText;
};
BOOST_DESCRIBE_STRUCT(PdfLayoutTextInput, (),
                      (HeaderText, HeaderLeft, HeaderRight, FooterLeft, FooterCenter, FooterRight, HeaderTextSize,
                       HeaderLeftSize, HeaderRightSize, FooterSize, SenderBlock, ShowRecipientAddress, InvoiceText,
                       OfferText, DeliveryNoteText, ClosingOffer, ClosingDeliveryNote, ClosingCreditNote,
                       SelfBillingText))

// The business repository. Only Get reads through Tx when one is set
// (callers working inside their own transaction); everything else uses DB.
// The taxation of a business from a day on: its scheme and its type.
struct Besteuerung {
  std::string Ab, Steuerart, Versteuerung;
};
BOOST_DESCRIBE_STRUCT(Besteuerung, (), (Ab, Steuerart, Versteuerung))

class Repository {
 public:
  explicit Repository(db::DB db, db::Tx* tx = nullptr) : DB(std::move(db)), Tx(tx) {}

  // --- reading -------------------------------------------------------------
  std::vector<Betrieb> List(bool onlyActive) const;
  // The same, limited to the businesses the user may see.
  std::vector<Betrieb> List(bool onlyActive, const BetriebFreigabe& allowed) const;
  Betrieb Get(int64_t id) const;  // db::NoRows when missing
  Betrieb FirstActive() const;    // db::NoRows when there is none

  // --- creating and changing -------------------------------------------------
  // Returns the new id; when only storing the display fields failed, the row
  // exists and its id is reported through *newID before the error is thrown.
  int64_t Create(BetriebInput in, int64_t* newID = nullptr) const;
  // One transaction: the columns, and a change of the scheme or the
  // taxation type kept in the history from `TaxValidFrom` on (today when
  // empty). Such a day must not lie before the end of the last period whose
  // VAT return was finalised or filed, nor after today (Invalid naming
  // „gültig ab“).
  void Update(int64_t id, BetriebInput in) const;
  // The last day of the last period of the business whose VAT return was
  // saved as final or filed; empty when there is none.
  std::string LetzterGemeldeterTag(int64_t id) const;
  // The one rule for every door that changes the scheme or the taxation
  // type: the change holds from `ab` on, which must lie after the last
  // period whose return was finalised or filed, so that no filed period is
  // ever computed under a type it was not filed under. Invalid, its text
  // after `feld` (the form field that names the day).
  void BesteuerungswechselPruefen(int64_t id, const std::string& ab, const std::string& feld) const;
  // The business's taxation with the day each holds from, oldest first.
  std::vector<Besteuerung> Besteuerungsverlauf(int64_t id) const;
  // Moves a change of the scheme (schema) or the type (art) that the
  // triggers wrote with today's row to the day it holds from.
  void besteuerungDatieren(int64_t id, const std::string& ab, bool schema, bool art) const;
  void anzeigeSpeichern(int64_t id, const BetriebInput& in) const;
  void Deactivate(int64_t id) const;
  void Delete(int64_t id) const;
  void GaebEinstellen(int64_t id, bool enabled, const std::string& version) const;
  void PaypalLinkEinstellen(int64_t id, bool enabled) const;
  void UpdateDatevSettings(int64_t id, int64_t consultant, int64_t client, int64_t accountLength) const;
  std::string generateSlug(const std::string& name, int64_t excludeID) const;
  void slugFrei(const std::string& slug, int64_t excludeID) const;  // throws when taken

  // --- letterhead and PDF settings --------------------------------------------
  void UpdateLogo(int64_t id, const std::string& path, double widthMM, double heightMM) const;
  void UpdatePdfLayoutTexts(int64_t id, const PdfLayoutTextInput& in) const;
  void UpdatePdfOutputOptions(int64_t id, bool duplex, bool headerFirstPageOnly) const;
  void UpdateLetterheadPdf(int64_t id, const std::string& path, const std::string& mode) const;
  // Forgets the logo file of the business.
  void LogoEntfernen(int64_t id) const;
  // Logo size, letterhead on all pages, duplex, header on the first page only
  // and the layout mode as the print tab saves them together.
  void UpdatePdfLogoLayout(int64_t id, double widthMM, double heightMM, bool letterheadAllPages, bool duplex,
                           bool headerFirstPageOnly, const std::string& mode) const;
  // The follow-page letterhead path (empty clears it).
  void UpdateFolgeseitenBriefpapier(int64_t id, const std::string& path) const;
  // The letterhead options; the lengths are limited to 0 … 100, 0 … 40 and
  // 0 … 20 mm with one decimal.
  void UpdatePdfBriefpapierOptionen(int64_t id, bool hideSenderLine, bool hideFooter, bool followupHideFooter,
                                    double bottomExtraMM, double followupTopReduceMM,
                                    double followupBottomReduceMM) const;

  // --- default accounts ----------------------------------------------------------
  void ProvisionAccounts(int64_t id, const std::string& chartFrame, const std::vector<double>& rates) const;
  int64_t KontenNachprovisionieren(const std::string& chartFrame, const std::vector<double>& rates) const;
  // A rate is posted only to accounts of its own. For a rate above 0 other
  // than 19 and 7 whose system accounts the chart lacks, the output VAT,
  // input VAT and revenue accounts of the rate are made with it (numbers
  // beside the chart's accounts of 7 %, names "Umsatzsteuer 5,5 %",
  // "Abziehbare Vorsteuer 5,5 %", "Erlöse 5,5 % USt"); every business (the
  // rate's one, when it belongs to one) is then given its accounts of the
  // rate, a further business its own copies. Other accounts a business
  // chooses on its booking tab. Returns the number of accounts made.
  int64_t KontenFuerSteuersatz(const std::string& chartFrame, double rate, int64_t betriebID) const;

  db::DB DB;
  db::Tx* Tx = nullptr;
};

// Fills a record from one row of the business column list.
Betrieb scanBetrieb(const db::Row& row);
// The business column list every reader selects, in scanBetrieb's order.
const std::string& betriebSpalten();

// Checks a business input in the fixed order; throws the first failure.
void validate(const BetriebInput& in);
// Fills empty prefixes, dunning settings and payment terms.
void applyDefaults(BetriebInput& in);
std::string NormalizeSlug(const std::string& s);

// Fills empty header texts of the record from the installation-wide settings.
void ApplyGlobalPdfLayout(const db::DB& db, Betrieb* b);
// The same inside a transaction; its failures pass on.
void ApplyGlobalPdfLayout(db::Session& tx, Betrieb* b);

}  // namespace kh::betriebe
