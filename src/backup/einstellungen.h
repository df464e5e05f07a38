#pragma once
// The settings transfer: one XML file that carries the changed settings and
// the master configuration (bank accounts, chart of accounts without debtor
// and creditor accounts, mail texts, POP3 accounts, businesses with their
// payment methods and PDF layout, bank rules, FTPS/WebDAV access data
// without passwords) from one installation into another. The export writes
// it, the import merges it by natural keys in one transaction.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace kh::backup {

// One settings row as the transfer sees it.
struct SettingEntry {
  std::string Key;
  std::string Value;
  std::string Category;
  std::string UpdatedAt;  // empty when NULL
};

struct defaultSettingsEntry {
  std::string Value;
  std::string Category;
};

// Column (or attribute) name to text; NULL reads as the empty text. Sorted
// by name, which is also the order attributes are written in.
using Zeile = std::map<std::string, std::string>;

// The defaults of a fresh installation, read from the install script's
// first plain multi-row INSERT into `settings`. Throws kh::Error
// "Basisschema konnte nicht geladen werden: ..." when there is no script.
std::map<std::string, defaultSettingsEntry> DefaultSettingsMap(const db::Dialect& dialect);
// The same parse over a given script text (the install script's reader).
std::map<std::string, defaultSettingsEntry> defaultsAusSkript(std::string_view script);

// Keys that never travel: cron tokens, remembered server identities, the
// scheduler's last-run marks, and every outgoing-mail setting (host, user,
// sender ...), which the file carries for information in `mail-server`
// only: taking them would send the target's stored mail password to a
// host the file names.
bool nieUebertragen(std::string_view key);
// The switch that lets outward connections reach the server itself: never
// exported, never taken over, and named when a file carries it.
bool oeffnetInnennetz(std::string_view key);
// Keys the import takes over; any other key of a file is named as not
// taken ("nicht übernommen") and left as it is here.
bool uebertragbar(std::string_view key);

// Every setting that differs from a fresh installation, ordered by
// category, then key.
std::vector<SettingEntry> CollectChangedSettings(const db::DB& db, const db::Dialect& dialect);

// Whether an account belongs into the transfer: not a debtor or creditor
// account (leading digits 10000 to 99999).
bool nonPersonChartAccount(std::string_view accountNumber);

// The whole transfer file. version becomes the root's `version`.
std::string BuildFullSettingsExportXML(const db::DB& db, const db::Dialect& dialect, const std::string& appKey,
                                       const std::vector<SettingEntry>& changed, const std::string& version);

// "pdf_templates", "pop3_accounts", "betriebe", "chart_of_accounts",
// "backup_destinations"; a count that cannot be read stays 0.
std::map<std::string, int64_t> SettingsExtraCounts(const db::DB& db, const std::string& appKey);

// --- import -----------------------------------------------------------------

struct FullSettingsImport {
  std::vector<SettingEntry> Settings;
  std::vector<Zeile> BankAccounts, Accounts, MailTemplates, POP3Accounts, Betriebe, PaymentMethods, Rules,
      PDFLayouts;
  std::optional<Zeile> FTPS, WebDAV;
};

struct FullSettingsImportCounts {
  int64_t Settings = 0, BankAccounts = 0, Accounts = 0, MailTemplates = 0, POP3Accounts = 0, POP3Skipped = 0,
          Betriebe = 0, BetriebeNew = 0, PaymentMethods = 0, Rules = 0, PDFLayouts = 0, PDFLayoutsSkipped = 0,
          BackupDestinations = 0;
  // Letterhead paths of the file that do not lie below the uploads folder:
  // left empty, one per path.
  int64_t LetterheadPathsSkipped = 0;
  // Settings of the file that the import does not take over: the key in
  // quotes and the reason in brackets.
  std::vector<std::string> NichtUebernommen;
};

// The sections of the file whose elements become rows of a table, in the
// order they are written: the element as the file names it, the table, the
// attributes that are columns of it (each held to the column's rule before
// anything is written), and the attribute that names the row in a message.
// Attributes that are natural keys of other tables (an account number, a
// business's slug) are checked apart.
struct EinstellungsAbschnitt {
  const char* eltern;  // the element the rows stand in
  const char* element;
  const char* tabelle;
  std::vector<Zeile> FullSettingsImport::*zeilen;
  std::vector<std::string> spalten;
  const char* schluessel;
};
const std::vector<EinstellungsAbschnitt>& EinstellungsAbschnitte();

// Reads the file (UTF-8 only; no DTD, no entity but the predefined ones,
// no network). Throws kh::Error with the German message.
FullSettingsImport ParseFullSettingsImportXML(std::string_view bytes);

// Merges the file in one transaction: either all of it is written, or,
// after an error, nothing. Throws kh::Error; the counts describe a
// committed import only.
FullSettingsImportCounts ApplyFullSettingsImport(const db::DB& db, const db::Dialect& dialect,
                                                 const std::string& appKey, const FullSettingsImport& imp);

// The settings part alone, inside the caller's transaction; the number
// written.
int64_t ApplySettingsImport(db::Tx& tx, const std::vector<SettingEntry>& entries,
                            std::vector<std::string>* nichtUebernommen = nullptr);
// The values of the file checked as the forms that set them check them;
// throws kh::Invalid naming the value. ApplyFullSettingsImport calls it
// before it writes anything.
void PruefeSettingsImport(const db::DB& db, const FullSettingsImport& imp);
// Every value of the file held to its rule: each attribute that is a
// column by the column's rule, each setting by its key's, the references by
// natural key to rows here or in the file, no key twice. The file with its
// values in the form they are stored; throws kh::Invalid naming the
// element, the attribute and the value. ApplyFullSettingsImport calls it
// before it writes anything, the upload before it asks.
FullSettingsImport GeprueftesSettingsImport(const db::DB& db, const FullSettingsImport& imp);

// What a file will replace here, by name, for the user to confirm before
// the import: the businesses it updates and those it creates, the number
// counters it sets (key: here → file), the bank accounts and POP3
// accounts it updates, and the settings it does not take over.
// Company data and other settings as "label: „here“ → „file“"; bank
// accounts updated and new ones (with the ledger account each gets), the
// default account after the import when it changes; the numbers of the
// other sections the file brings.
struct SettingsImportVorschau {
  std::vector<std::string> Firmendaten, Einstellungen, Betriebe, NeueBetriebe, Zaehler, Bankkonten, NeueBankkonten,
      Postfaecher, NichtUebernommen;
  std::string Standardkonto;
  int64_t Konten = 0, NeueKonten = 0, Vorlagen = 0, Zahlungsarten = 0, Layouts = 0, Regeln = 0, Zielspeicher = 0;
};
SettingsImportVorschau VorschauSettingsImport(const db::DB& db, const FullSettingsImport& imp);

// "1", "on", "yes", "true" (trimmed, any case) give 1, all else 0.
int boolishInt(std::string_view s);

// Whether a stored letterhead path lies below the uploads folder.
bool briefpapierPfadErlaubt(std::string_view path);

}  // namespace kh::backup
