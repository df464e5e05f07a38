#pragma once
// The statement readers: camt.053/camt.052 XML and MT940 text, the account
// export of one bank (Consors) as CSV and XLSX, and taking an upload apart
// into its statement files. All are pure functions of the bytes they get:
// no database, no files, no state. Uploaded files are outside input: the XML
// reader refuses a document type declaration (no DTD, no entities), ZIP
// archives are capped in entries and inflated bytes, workbook cells beyond
// the last spreadsheet column are skipped.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "finance/bankimport/bankimport.h"

namespace kh::finance {

// camt.053 and camt.052 alike; throws "camt.053-XML konnte nicht gelesen
// werden: …" for a document that cannot be decoded.
std::vector<BankImportTx> ParseCamt053(std::string_view content);
// Never fails; bytes that are not UTF-8 are read as Windows-1252.
std::vector<BankImportTx> ParseMT940(std::string_view content);
// The same, with a hint for every statement whose opening balance and
// booked entries do not give its closing balance (a gap in the statements).
std::vector<BankImportTx> ParseCamt053(std::string_view content, std::vector<std::string>* hinweise);
// And every account IBAN the file names, as CamtKontoIBANs gives them, from
// the same pass.
std::vector<BankImportTx> ParseCamt053(std::string_view content, std::vector<std::string>* hinweise,
                                       std::vector<std::string>* kontoIBANs);
std::vector<BankImportTx> ParseMT940(std::string_view content, std::vector<std::string>* hinweise);
// The same lines handed over in parts of `teil` lines as the statements are
// read (the rest when the file ends), so that storing can begin before the
// file is read; the hints and IBANs are complete once it returns. A failure
// is thrown after the parts read before it were handed over.
void ParseCamt053Teile(std::string_view content, size_t teil,
                       const std::function<void(std::vector<BankImportTx>&&)>& abgabe,
                       std::vector<std::string>* hinweise, std::vector<std::string>* kontoIBANs);
// "Auszug 2 (IBAN …): Anfangssaldo … + Umsätze … ergibt nicht den
// Schlusssaldo …" when the figures differ by a cent or more, else empty.
std::string saldenLuecke(size_t nummer, const std::string& iban, double eroeffnung, double summe, double schluss);
// Every account IBAN the camt file names (statements and reports), each once.
std::vector<std::string> CamtKontoIBANs(std::string_view content);

// The account's own IBAN named in the file (format "camt053", "camt052" or
// "mt940"), normalised, or empty.
std::string ExtractImportedOwnIBAN(std::string_view content, std::string_view format);
std::string CamtKontoIBAN(std::string_view content);
std::string MT940KontoIBAN(std::string_view content);
// Upper case, without blanks, tabs and line breaks.
std::string NormalizeIBAN(std::string_view iban);

// "AM04 – Deckung unzureichend" for a known code, the code alone otherwise.
std::string SepaRueckgabegrundText(std::string_view code);
// Mandate reference and creditor identifier named in a purpose text.
struct SepaKennungen {
  std::string Mandat, Glaeubiger;
};
SepaKennungen SepaKennungenAusText(std::string_view text);

// Text in a declared single-byte character set to UTF-8: "windows-1252"
// (and "cp1252") maps 0x80 to "€" and the other printable characters of
// that code page; Latin-1 maps every byte to the character of that code.
std::string NachUtf8(std::string_view bytes, bool windows1252);

// Account export of the Consors bank.
std::vector<BankImportTx> ParseConsorsCsv(std::string_view text);
bool IstConsorsXlsx(std::string_view bytes);
std::vector<BankImportTx> ParseConsorsXlsx(std::string_view bytes);
// "-1.234,56 EUR" → -1234.56; unreadable → 0.
double parseConsorsAmount(std::string_view text);
std::string parseConsorsDate(std::string_view text);
// Zero-based column of a cell reference ("A1" → 0, "AA3" → 26); -1 without
// letters, -2 beyond the last spreadsheet column XFD.
int xlsxSpaltenIndex(std::string_view ref);
// Serial day number of a workbook → "YYYY-MM-DD"; the text unchanged when it
// is no day number from 1 to 2958465.
std::string xlsxSerienDatum(std::string_view text);
// The rows of the first worksheet as cell texts.
std::vector<std::vector<std::string>> xlsxZeilen(std::string_view bytes);

// One file of an upload.
struct BankImportSource {
  std::string Name;
  std::string Content;
};
// Limits of an uploaded ZIP archive: entries in its directory and bytes
// inflated over all statement files taken out.
inline constexpr std::uint64_t ZipMaxEintraege = 10000;
inline constexpr std::int64_t ZipMaxGesamt = 256LL * 1024 * 1024;
std::vector<BankImportSource> ExpandBankImportUpload(const std::string& fileName, std::string_view bytes);

}  // namespace kh::finance
