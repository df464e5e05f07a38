#pragma once
// Tax schemes of a sales document ("standard", "reverse_charge", "intra_eu",
// "export", "margin_scheme", "small_business", "oss"): what each scheme does
// to the lines, switching a draft between schemes, giving the lines their
// regular rate back, and re-deriving the scheme from the customer. The
// margin scheme of second-hand goods (§ 25a UStG) with its margin summary.
//
// Every switch is one transaction with its totals recalculation and tests
// `is_locked` = 0 inside it: a failure leaves scheme and lines as they were.
#include <cstdint>
#include <string>
#include <vector>

namespace kh::db {
class Session;
}  // namespace kh::db

namespace kh::betriebe {

struct Document;
class DocumentRepository;

// One selectable scheme of the document header.
struct SteuerregimeOption {
  std::string Wert, Name, Hinweis;
};

// The four schemes a document header offers, in this order.
const std::vector<SteuerregimeOption>& SteuerregimeOptionen();
// The fifth option of invoices and credit notes.
const SteuerregimeOption& DifferenzbesteuerungOption();
// Display name of a scheme code for messages; unknown codes as they are.
std::string SteuerregimeName(const std::string& code);

bool IsReverseCharge(const Document& d);
// Whether an exemption reason names § 13b (the recipient owes the VAT).
bool IstReverseChargeGrund(const std::string& grund);
// The § 13b mark of a customer or a supplier contact (only 1 counts).
bool KundeReverseCharge13b(const DocumentRepository& r, int64_t customerID);
bool KontaktReverseCharge13b(const DocumentRepository& r, int64_t contactID);

// Sets one of the four selectable schemes; throws the German refusal.
void SetTaxScheme(const DocumentRepository& r, int64_t id, const std::string& code);
void SetReverseCharge(const DocumentRepository& r, int64_t id, bool on);
// The header's choice, which also takes "margin_scheme".
void SetBelegSteuerregime(const DocumentRepository& r, int64_t id, const std::string& code);
// Gives every line its regular rate back (kept on the line, else the
// product's, else the default rate when above 0, else 19) and recalculates.
void regelsteuersatzWiederherstellen(const DocumentRepository& r, int64_t id, bool mitStandardsatz,
                                     double standardsatz);
// Forces what the document's scheme demands on its lines (0 % and the
// categories); a locked document is left alone. Runs inside the caller's
// session; the first step of every totals recalculation.
void steuerfreiErzwingenTx(db::Session& s, int64_t id);
struct Belegkopf;
// A document follows its business's scheme on its own date: an editable
// document made, copied or re-dated across a switch to or from § 19 UStG
// becomes a small business's, or, out of it, takes the scheme a new
// document of that day and customer would (its lines their regular rate).
// Updates the head's scheme; the first step of every totals recalculation.
void steuerartZumDatumTx(db::Session& s, int64_t id, Belegkopf& kopf);
// The same with the head already read.
void steuerfreiErzwingenTx(db::Session& s, int64_t id, const Belegkopf& kopf);
// Whether that forcing changes anything of a document of this scheme and
// type (grund: it carries an exemption reason).
bool schemaErzwingtSteuerfrei(const std::string& scheme, const std::string& typ, bool grund);

struct SchemaAbleitung {
  bool Geaendert = false;
  bool Steuerfrei = false;
};
// Re-derives the scheme of an editable offer, invoice or credit note from
// its business and customer.
SchemaAbleitung ReverseChargeNachKunde(const DocumentRepository& r, int64_t id);

// --- margin scheme ------------------------------------------------------------------

struct MarginPosition {
  int64_t ItemID = 0;
  std::string Name;
  double SalesGross = 0, PurchaseGross = 0, MarginGross = 0, MarginNet = 0, MarginTax = 0, Rate = 0;
  bool Loss = false;
};

struct MarginSummary {
  std::vector<MarginPosition> Positions;
  double SalesGross = 0, PurchaseGross = 0, MarginGross = 0, MarginNet = 0, MarginTax = 0;
  std::vector<std::string> MissingPurchasePrice;

  // Sales less the VAT on the margin: the net revenue of the document.
  double MarginRevenueNet() const;
  std::vector<std::string> MarginHints() const;
  bool MarginRoundingOK() const;
};

bool IsMarginScheme(const Document& d);
// The first line rate of at least 15, else 19.
double MarginRate(const Document& d);
// Empty unless the document is under the margin scheme.
MarginSummary MarginSummaryVon(const Document& d);
// Switches the margin scheme on or off (off restores the regular rates,
// with the default rate where a line kept none).
void SetMarginScheme(const DocumentRepository& r, int64_t id, bool on, double standardsatz);

struct Einkaufspreis {
  double Preis = 0;
  std::string Belegnummer;
  bool Gefunden = false;
};
// The unit price of the variant on the latest finalised self-billing credit
// note, over all businesses.
Einkaufspreis LastPurchaseFromSelfBilling(const DocumentRepository& r, int64_t variantID);

}  // namespace kh::betriebe
