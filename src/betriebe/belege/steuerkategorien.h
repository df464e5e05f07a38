#pragma once
// VAT categories of document lines (the UNCL5305 codes of EN 16931), the tax
// notice of a document under a special tax scheme, the split of its amounts
// by category and rate, the revenue account of a category, the rules a
// scheme demands before finalisation, and EU membership of a country code.
#include <cstdint>
#include <string>
#include <vector>

namespace kh::db {
class Session;
class DB;
}  // namespace kh::db

namespace kh::betriebe {

struct Document;
class DocumentRepository;

// One group of a document's amounts by category and rate.
struct SteuerAufteilungPosten {
  std::string Kategorie;
  double Rate = 0;
  double Net = 0;
  double Tax = 0;
  double Gros = 0;
};

// Trimmed and upper-cased; the old codes "A", "H", "AA" and "AB" read "S".
std::string steuerKategorieNormalisieren(const std::string& kategorie);

// The categories that occur on the document; under "export" and "intra_eu"
// only the scheme's pair, goods category first (at least the goods category
// when the document has lines).
std::vector<std::string> positionsKategorien(const Document& d);

// The notice printed on a document under a special scheme; empty for none.
std::string TaxNoticeText(const Document& d);

// The document's amounts by (category, rate), in the order of the first line
// of each group.
std::vector<SteuerAufteilungPosten> SteuerAufteilung(const Document& d);

// The revenue account for a category under a scheme from the chart of
// accounts, or the fallback when no account name fits. Never fails on a read
// error (only a transient one is passed on, so that the caller's
// transaction can be repeated).
int64_t erloeskontoFuerKategorie(db::Session& s, const std::string& scheme, const std::string& kategorie,
                                 int64_t fallback);
int64_t erloeskontoFuerKategorie(const db::DB& db, const std::string& scheme, const std::string& kategorie,
                                 int64_t fallback);

// Throws the German rule message when an invoice or credit note breaks the
// rules of its tax scheme (export: goods and non-taxable services apart and
// a tax number for the latter; intra-EU: both VAT ids; § 13b: the
// customer's VAT id or tax number). Reads through the repository's
// transaction when it carries one.
void steuerregimePruefen(const DocumentRepository& r, const Document& d);
inline constexpr const char* kReverseChargeOhneKennung =
    "§ 13b UStG: Der Kunde schuldet die Steuer nur als Unternehmer – auf der Rechnung und in der E-Rechnung wird seine "
    "USt-IdNr. (oder Steuernummer) gebraucht; bitte im Kundenstamm eintragen oder das Steuerregime ändern";

// The notice sentences, shared with the document output.
inline constexpr const char* kHinweisDifferenz =
    "Gebrauchtgegenstände/Sonderregelung – Differenzbesteuerung gemäß § 25a UStG. Die Umsatzsteuer wird nicht "
    "gesondert ausgewiesen.";
inline constexpr const char* kHinweis13b = "Steuerschuldnerschaft des Leistungsempfängers (§ 13b Abs. 2 i. V. m. Abs. 5 UStG).";
inline constexpr const char* kHinweisKleinunternehmer =
    "Gemäß § 19 UStG wird keine Umsatzsteuer ausgewiesen (Kleinunternehmer).";
inline constexpr const char* kHinweisIgLieferung =
    "Steuerfreie innergemeinschaftliche Lieferung (§ 4 Nr. 1b i. V. m. § 6a UStG).";
inline constexpr const char* kHinweisIgLeistung =
    "Steuerschuldnerschaft des Leistungsempfängers (Reverse Charge – Art. 196 MwStSystRL, Leistungsort nach § 3a "
    "Abs. 2 UStG).";
inline constexpr const char* kHinweisAusfuhr = "Steuerfreie Ausfuhrlieferung (§ 4 Nr. 1a i. V. m. § 6 UStG).";
inline constexpr const char* kHinweisNichtSteuerbar =
    "Im Inland nicht steuerbare Leistung (Leistungsort nach § 3a Abs. 2 UStG im Drittland).";

}  // namespace kh::betriebe
