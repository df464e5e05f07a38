// The export side of the settings transfer: the defaults of a fresh
// installation, the changed settings, the counts beside the export, and the
// file itself, written by hand so that every attribute and text comes out
// exactly in the escaped form the importer (and older installations'
// importers) read back.
#include <algorithm>
#include <charconv>
#include <cmath>

#include <boost/json.hpp>

#include "backup/einstellungen.h"
#include "backup/einstellungsregeln.h"
#include "backup/einstellungen_intern.h"
#include "backup/profil.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/provider/provider_secrets.h"
#include "mail/mail.h"
#include "schema/archive.h"

namespace kh::backup {

namespace {

// Stands as `note` on two sections, `pop3-accounts` and `backup-destinations`, so its wording has
// to fit both.
constexpr const char* kNotePasswoerter =
    "Passwoerter werden aus Sicherheitsgruenden nicht exportiert und muessen nach dem Import neu eingegeben werden.";
constexpr const char* kNoteBetriebe =
    "Konfiguration der Betriebe (Stammdaten, Nummernkreise, Bankverbindung). Belege und Kunden stecken im "
    "Datenbank-Backup.";
constexpr const char* kNoteRegeln = "Wiedererkennungsregeln für den Bankimport.";
constexpr const char* kNoteLayout =
    "Das hochgeladene Briefpapier-PDF/Logo selbst ist eine Datei und wird hier nicht mitexportiert (nur der "
    "Dateipfad).";
constexpr const char* kNoteMail =
    "Nur zur Dokumentation: Postausgang aus Einstellungen -> E-Mail; wird beim Import NICHT automatisch "
    "uebernommen. Kennwort und Signaturschluessel werden aus Sicherheitsgruenden nicht exportiert.";

// Reads one single-quoted SQL string at p (backslash escapes any one
// character); false when there is none.
bool sqlText(std::string_view s, size_t& p, std::string& out) {
  // Moves p and fills out only on success, so a caller that gets false still has its old position.
  // On success p stands just behind the closing quote.
  if (p >= s.size() || s[p] != '\'') return false;
  size_t i = p + 1;
  while (i < s.size() && s[i] != '\'') {
    // Stepping over the backslash together with the character after it keeps an escaped quote from
    // ending the string: 'a\'b' is read as one string of four raw characters between the quotes.
    if (s[i] == '\\') {
      if (i + 1 >= s.size()) return false;
      i += 2;
    } else {
      ++i;
    }
  }
  if (i >= s.size()) return false;
  // The text is handed out still escaped; the caller runs unescapeSQL over it.
  out = std::string(s.substr(p + 1, i - p - 1));
  p = i + 1;
  return true;
}

// Moves p past blanks, tabs and line breaks. At the end of the text it stops without an error, so
// the next sqlText simply finds no quote there.
void leer(std::string_view s, size_t& p) {
  while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n' || s[p] == '\r')) ++p;
}

std::string unescapeSQL(std::string s) {
  s = replaceAll(std::move(s), "\\'", "'");
  return replaceAll(std::move(s), "\\\\", "\\");
}

// The XML escaping of the file: in attributes also tab, line feed and
// carriage return as character references; characters XML does not allow
// become U+FFFD.
void escape(std::string& out, std::string_view s, bool attribut) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '&': out += "&amp;"; ++i; continue;
      case '<': out += "&lt;"; ++i; continue;
      case '>': out += "&gt;"; ++i; continue;
      case '"': out += "&#34;"; ++i; continue;
      case '\'': out += "&#39;"; ++i; continue;
      case '\t': out += "&#x9;"; ++i; continue;
      // Written as a reference in element text too, because an XML parser turns a raw carriage
      // return into a line feed when it reads the file.
      case '\r': out += "&#xD;"; ++i; continue;
      case '\n':
        // A parser replaces a raw line feed inside an attribute by a blank, so a multi-line value
        // would come back on one line. In element text the line feed survives and keeps mail
        // bodies readable.
        out += attribut ? "&#xA;" : "\n";
        ++i;
        continue;
      default: break;
    }
    // Tab, line feed and carriage return were dealt with in the switch, so what arrives here are
    // the control characters XML 1.0 forbids even as references. The three bytes are U+FFFD in
    // UTF-8.
    if (c < 0x20) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A UTF-8 sequence: taken when well-formed and an XML character.
    int n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // The length test comes before any following byte is read, so a sequence cut off by the end of
    // the text is not read past it.
    bool ok = n > 0 && i + n <= s.size();
    // Takes the payload bits of the first byte; the loop adds six bits for each byte that follows.
    // For E2 82 AC: 0x2, then 0x82, then 0x20AC, the euro sign.
    uint32_t cp = n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; ok && k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (ok) {
      // Turns down overlong forms, where a small code point is spread over too many bytes: E0 82
      // A9 gives 0xA9, which belongs into two bytes. Four-byte values above 0x10FFFF fall out as
      // well.
      if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) ok = false;
      // Surrogates and the two noncharacters can be encoded in the UTF-8 pattern but are no XML
      // characters; a parser would refuse the whole file because of one of them.
      if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) ok = false;
    }
    if (!ok) {
      out += "\xEF\xBF\xBD";
      // Only one byte is given up, so a good character right behind a broken one is kept. A text
      // that ends in E2 82 therefore yields two replacement characters, one per byte.
      ++i;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
}

// Collects the file in one string. Values and texts pass through escape, but element and attribute
// names go out as they are, so callers must hand in valid XML names; here they come from literals,
// the column lists and SQL aliases. It keeps no stack of open elements: each writeStart needs its
// matching end tag from the caller.
class Schreiber {
 public:
  std::string out;
  void einruecken(int tiefe) { out.append(size_t(tiefe) * 2, ' '); }
  // The line break goes before the tag, not after it. That lets an end tag follow directly on the
  // same line, and element text starts right behind the '>' without indentation that would become
  // part of the value.
  void writeStart(int tiefe, std::string_view name, const Zeile& attrs) {
    out += '\n';
    einruecken(tiefe);
    out += '<';
    out += name;
    for (const auto& [k, v] : attrs) {
      out += ' ';
      out += k;
      out += "=\"";
      escape(out, v, true);
      out += '"';
    }
    out += '>';
  }
  void endTag(std::string_view name) {
    out += "</";
    out += name;
    out += '>';
  }
  void endTagZeile(int tiefe, std::string_view name) {
    out += '\n';
    einruecken(tiefe);
    endTag(name);
  }
  // Writes a start and an end tag with nothing between them rather than the short form with a
  // slash.
  void writeEmpty(int tiefe, std::string_view name, const Zeile& attrs) {
    writeStart(tiefe, name, attrs);
    endTag(name);
  }
  // (with attributes when given)
  void writeTextElement(int tiefe, std::string_view name, const Zeile& attrs, std::string_view text) {
    writeStart(tiefe, name, attrs);
    escape(out, text, false);
    endTag(name);
  }
  void writeSection(std::string_view name, std::string_view zeile, const std::vector<Zeile>& rows, Zeile extra) {
    // Set on the function's own copy of extra, so the caller's map stays as it was. The count is
    // taken from the rows themselves, and the sorted map puts it before `note`.
    extra["count"] = std::to_string(rows.size());
    writeStart(1, name, extra);
    for (const auto& r : rows) writeEmpty(2, zeile, r);
    // With rows the end tag gets its own indented line; an empty section closes right behind its
    // start tag.
    if (!rows.empty()) endTagZeile(1, name);
    else endTag(name);
  }
};

// Decimal columns come out in the shortest form that reads back to the same
// number, whatever the engine's own text ("8.00" of MariaDB, 8.0 of SQLite):
// the files of two installations with the same data so compare equal.
void dezimalNormieren(Zeile& z) {
  for (const char* spalte : kDezimalSpalten) {
    auto it = z.find(spalte);
    // Tables without this column are passed over, and an empty text (NULL) stays empty instead of
    // turning into 0.
    if (it == z.end() || it->second.empty()) continue;
    const std::string t = trim(it->second);
    double d = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    // The whole text has to be a number. Something like "8 %" is left exactly as stored instead of
    // being cut down to 8.
    if (ec != std::errc() || p != t.data() + t.size()) continue;
    // "8.00" becomes "8" and "2.50" becomes "2.5".
    it->second = stringAnyZahl(d);
  }
}

std::vector<Zeile> abschnittLesen(const db::DB& db, const char* name, const std::string& sql, bool pflicht) {
  try {
    auto rows = queryStringRows(db, sql);
    for (auto& r : rows) dezimalNormieren(r);
    return rows;
  } catch (const std::exception& e) {
    // With pflicht a read error ends the export, as for the bank accounts and the chart of
    // accounts. The other sections are logged and written with a count of 0, so one unreadable
    // table does not cost the whole file.
    if (pflicht) throw;
    log::line(log::kWarnung, std::string("Einstellungs-Export: Abschnitt ") + name + " bleibt leer: " + e.what());
    return {};
  }
}

std::string spaltenListe(const std::vector<std::string>& spalten, const char* alias) {
  std::string s;
  for (const auto& c : spalten) {
    if (!s.empty()) s += ", ";
    // The AS matters: queryStringRows uses the result's column names as keys, and those become the
    // attribute names. With alias b the column `city` gives b.`city` AS `city`.
    s += std::string(alias) + ".`" + c + "` AS `" + c + "`";
  }
  return s;
}

std::string rfc3339Jetzt() {
  const auto t = uhr::jetzt();
  std::string s = uhr::zeitText(t, "%Y-%m-%dT%H:%M:%S");
  const long off = uhr::versatzSekunden(t);
  // A zero offset is written as "Z". Otherwise the sign and the absolute value are formatted
  // apart: 3600 gives "+01:00", -12600 gives "-03:30".
  if (off == 0) return s + "Z";
  char buf[16];
  const long a = std::labs(off);
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
  return s + buf;
}

geheim::Set zugangLesen(const db::DB& db, const std::string& appKey, const char* name) {
  try {
    return finance::GetCredential(db, appKey, name);
  } catch (const std::exception& e) {
    // An unreadable credential set counts as an empty one: the export leaves out its element and
    // SettingsExtraCounts does not count it. Only the log shows the difference.
    log::line(log::kWarnung, std::string("Einstellungs-Export: Zugangsdaten ") + name + ": " + e.what());
    return {};
  }
}

}  // namespace

// --- shared with the import -------------------------------------------------

const std::vector<std::string> kBetriebSpalten = {
    "name", "legal_name", "address_line1", "address_line2", "postal_code", "city", "country", "email", "phone",
    "contact_name", "website", "tax_number", "vat_id", "tax_scheme", "bank_name", "bank_account_holder",
    "bank_iban", "bank_bic", "invoice_prefix", "invoice_digits", "offer_prefix", "credit_note_prefix",
    "delivery_note_prefix", "order_confirm_prefix", "customer_prefix", "dunning_number_prefix", "invoice_footer",
    "terms_of_payment", "default_due_days", "default_skonto_days", "default_skonto_pct", "leitweg_id",
    "dunning_days_level1", "dunning_days_level2", "dunning_days_level3", "dunning_fee_level1",
    "dunning_fee_level2", "dunning_fee_level3", "dunning_interest_pct", "dunning_interest_pct_b2b",
    "datev_consultant_number", "datev_client_number", "datev_account_length", "is_active"};

// The order matters to BuildFullSettingsExportXML: it joins the first entry (bank account) and the
// last (cost center) by hand and treats everything between as chart accounts, with one table alias
// each. A further account belongs between them and needs another name in kontoAlias there.
const std::vector<BetriebVerweis> kBetriebVerweise = {
    {"main_db_bank_account_iban", "main_db_bank_account_id", VerweisArt::Bankkonto},
    {"main_db_bank_chart_account_number", "main_db_bank_chart_account_id", VerweisArt::Konto},
    {"main_db_revenue_account_number", "main_db_revenue_account_id", VerweisArt::Konto},
    {"main_db_receivable_account_number", "main_db_receivable_account_id", VerweisArt::Konto},
    {"main_db_payable_account_number", "main_db_payable_account_id", VerweisArt::Konto},
    {"main_db_expense_account_number", "main_db_expense_account_id", VerweisArt::Konto},
    {"main_db_input_vat_account_number", "main_db_input_vat_account_id", VerweisArt::Konto},
    {"main_db_output_vat_account_number", "main_db_output_vat_account_id", VerweisArt::Konto},
    {"main_db_cost_center_number", "main_db_cost_center_id", VerweisArt::Kostenstelle}};

// Columns of `betriebe` written as attributes of the layout section. A layout column that is in
// neither this list nor kLayoutTexte is not exported.
const std::vector<std::string> kLayoutSpalten = {
    "pdf_layout_mode", "pdf_show_recipient_address", "pdf_header_left", "pdf_header_left_size",
    "pdf_header_text_size", "pdf_header_right", "pdf_header_right_size", "pdf_footer_size", "pdf_logo_width_mm",
    "pdf_logo_height_mm", "pdf_letterhead_pdf_path", "pdf_letterhead_all_pages", "pdf_duplex_print",
    "pdf_header_first_page_only", "pdf_letterhead_followup_pdf_path", "pdf_letterhead_hide_sender_line",
    "pdf_letterhead_hide_footer", "pdf_margin_bottom_extra_mm", "pdf_followup_top_reduce_mm",
    "pdf_followup_bottom_reduce_mm", "pdf_followup_hide_footer", "pdf_self_billing_text"};

// Layout columns written as child elements instead of attributes, so their line breaks stay
// visible in the file. The export writes them in the order of this list.
const std::vector<std::string> kLayoutTexte = {
    "pdf_closing_credit_note", "pdf_closing_delivery_note", "pdf_closing_offer", "pdf_delivery_note_text",
    "pdf_footer_center", "pdf_footer_left", "pdf_footer_right", "pdf_header_text", "pdf_invoice_text",
    "pdf_offer_text", "pdf_sender_block"};

// Matched by column name alone, in whichever section the name turns up; `vat_rate` comes from the
// bank rules, the others from `betriebe`. A decimal column not listed here keeps the engine's own
// text.
const std::vector<const char*> kDezimalSpalten = {
    "default_skonto_pct", "dunning_fee_level1", "dunning_fee_level2", "dunning_fee_level3", "dunning_interest_pct",
    "dunning_interest_pct_b2b", "pdf_logo_width_mm", "pdf_logo_height_mm", "pdf_margin_bottom_extra_mm",
    "pdf_followup_top_reduce_mm", "pdf_followup_bottom_reduce_mm", "vat_rate"};

std::vector<Zeile> queryStringRows(const db::DB& db, const std::string& sql, const db::Params& params) {
  std::vector<Zeile> out;
  for (const auto& row : db.query(sql, params)) {
    Zeile z;
    const auto& namen = row.columns();
    // Rows are keyed by column name, so two result columns of the same name would collapse into
    // the later one. Joined queries therefore need distinct aliases.
    for (size_t i = 0; i < row.size(); ++i) z[namen[i]] = row.at(i).asString();
    out.push_back(std::move(z));
  }
  return out;
}

std::string stringAnyZahl(double d) {
  // Whole numbers go through int64_t and lose the decimal point: 8.0 gives "8". The bound lies a
  // little below the largest int64_t (about 9.22e18), since converting a larger double would be
  // undefined.
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) return std::to_string(int64_t(d));
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  // the shortest fixed form that reads back to the same value
  return std::string(buf, r.ptr);
}

std::string stringAny(const boost::json::value* v) {
  // A missing field (null pointer, as if_contains returns it) and a JSON null both give the empty
  // text, so callers can test with empty() whether a value is there.
  if (!v || v->is_null()) return "";
  if (v->is_string()) return std::string(v->as_string());
  if (v->is_bool()) return v->as_bool() ? "1" : "0";
  if (v->is_int64()) return std::to_string(v->as_int64());
  if (v->is_uint64()) return std::to_string(v->as_uint64());
  if (v->is_double()) return stringAnyZahl(v->as_double());
  // Arrays and objects come out as their JSON text.
  return boost::json::serialize(*v);
}

bool oeffnetInnennetz(std::string_view key) {
  // "outbound_internal_hosts" lets outward connections reach the server
  // itself: only the settings page changes it, with the right "settings",
  // never a file imported with the right "backup". The export leaves it
  // out; an import names it among the values not taken over.
  return key == "outbound_internal_hosts";
}

bool nieUebertragen(std::string_view key) {
  static const char* const kFest[] = {"backup_cron_token", "cron_token", "mail_password", "mail_enabled",
                                      "mail_host", "mail_port", "mail_encryption", "mail_username",
                                      "mail_from_email", "mail_from_name", "mail_reply_to", "email_bcc_copy"};
  for (const char* k : kFest)
    if (key == k) return true;
  // These keys have a varying tail, so they are matched by prefix; the list above needs the exact
  // name.
  return startsWith(key, "backup_kennung_") || startsWith(key, "scheduler_last_");
}

// A key is taken over exactly when EinstellungsRegel knows a rule for it, so a new setting needs a
// rule before it can be imported. The export does not ask this: it writes changed settings without
// a rule too.
bool uebertragbar(std::string_view key) { return EinstellungsRegel(key) != nullptr; }

// --- defaults and changed settings -------------------------------------------

// The settings a fresh installation holds: the seeds and the markers of the
// one-time conversions (which a new database counts as done), so that
// neither is taken for a change of this installation and exported.
std::map<std::string, defaultSettingsEntry> defaultsAusSkript(std::string_view script) {
  std::map<std::string, defaultSettingsEntry> m;
  // Compared literally, with these columns in this order and this spacing. Starting at INTO lets
  // it match whatever stands between INSERT and INTO.
  constexpr std::string_view kZiel = "INTO `settings` (`key`, `value`, `category`) VALUES";
  for (size_t start = script.find(kZiel); start != std::string_view::npos; start = script.find(kZiel, start + 1)) {
    const size_t von = start + kZiel.size();
    const size_t bis = script.find(';', von);
    const std::string_view s = script.substr(von, bis == std::string_view::npos ? std::string_view::npos : bis - von);
    std::map<std::string, defaultSettingsEntry> block;
    for (size_t p = 0; p < s.size(); ++p) {
      // Each '(' may open a row. If three quoted texts and a ')' do not follow, the scan goes on
      // with the next character instead of giving up the block.
      if (s[p] != '(') continue;
      size_t q = p + 1;
      std::string k, v, c;
      if (!sqlText(s, q, k) || q >= s.size() || s[q] != ',') continue;
      ++q;
      leer(s, q);
      if (!sqlText(s, q, v) || q >= s.size() || s[q] != ',') continue;
      ++q;
      leer(s, q);
      if (!sqlText(s, q, c) || q >= s.size() || s[q] != ')') continue;
      // Unescaped only now, after the row is known to be complete. Within one block a repeated key
      // keeps its last row; between blocks the first one wins through merge.
      block[unescapeSQL(k)] = defaultSettingsEntry{unescapeSQL(v), unescapeSQL(c)};
      // Jumps to the row's closing ')', so that a '(' inside a value is not taken for the start of
      // another row.
      p = q;
    }
    // The seeds come first; the markers' INSERT that ignores a present key
    // does not replace what the seeds put there.
    m.merge(block);
  }
  return m;
}

std::map<std::string, defaultSettingsEntry> DefaultSettingsMap(const db::Dialect& dialect) {
  std::string script;
  try {
    script = schema::InstallSQL(dialect);
  } catch (const std::exception& e) {
    // The cause is passed along with the new message, so the original exception is not lost behind
    // the German text.
    throw Error(std::string("Basisschema konnte nicht geladen werden: ") + e.what(), std::current_exception());
  }
  return defaultsAusSkript(script);
}

std::vector<SettingEntry> CollectChangedSettings(const db::DB& db, const db::Dialect& dialect) {
  // Loaded before the query: without the defaults nothing could be told apart as changed, and the
  // exception ends the export instead of exporting every setting.
  const auto defaults = DefaultSettingsMap(dialect);
  db::Rows rows;
  try {
    rows = db.query(
        "SELECT `key`, `value`, `category`, `updated_at` FROM `settings` ORDER BY `category`, `key`");
  } catch (const std::exception& e) {
    throw Error(std::string("Einstellungen konnten nicht geladen werden: ") + e.what(), std::current_exception());
  }
  std::vector<SettingEntry> out;
  for (const auto& r : rows) {
    SettingEntry e{r.at(0).asString(), r.at(1).asString(), r.at(2).asString(), r.at(3).asString()};
    // Has to happen before the comparison below; otherwise a row without a category would differ
    // from a default in "general" and be exported although nothing was changed.
    if (e.Category.empty()) e.Category = "general";
    if (nieUebertragen(e.Key) || oeffnetInnennetz(e.Key)) continue;
    auto it = defaults.find(e.Key);
    // Value and category must both match for a row to be left out. A key the defaults do not know
    // is exported, while a default whose row was deleted here is not reported, since only existing
    // rows are walked.
    if (it != defaults.end() && it->second.Value == e.Value && it->second.Category == e.Category) continue;
    out.push_back(std::move(e));
  }
  // An empty category read as "general" may stand at another place of the
  // database's order: the list is ordered by what it shows.
  std::stable_sort(out.begin(), out.end(), [](const SettingEntry& a, const SettingEntry& b) {
    // Compares bytes, independent of the database's collation, so both engines give the same
    // order.
    return a.Category != b.Category ? a.Category < b.Category : a.Key < b.Key;
  });
  return out;
}

bool nonPersonChartAccount(std::string_view accountNumber) {
  const std::string t = trim(accountNumber);
  // Reads leading digits only: "70001-A" counts as 70001 and is a person account, "1200" is not,
  // and a text without leading digits stays 0 and is not one either. The bound in the loop stops
  // long numbers before they overflow; by then they are far above 99999 anyway.
  int64_t n = 0;
  size_t i = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9' && n < 1000000000000LL) n = n * 10 + (t[i++] - '0');
  return !(n >= 10000 && n <= 99999);
}

// --- the file ------------------------------------------------------------------

std::string BuildFullSettingsExportXML(const db::DB& db, const db::Dialect&, const std::string& appKey,
                                       const std::vector<SettingEntry>& changed, const std::string& version) {
  // Bank accounts carry their IBAN and no id. Ids differ between installations, so the sections
  // refer to each other by natural keys: IBAN, account number or slug. Rows of another account
  // type are left out.
  const auto bank = abschnittLesen(
      db, "bank-accounts",
      "SELECT `name`, `short_code`, `iban`, `bic`, `bank_name`, `account_holder`, `sepa_creditor_id`, "
      "`is_default`, `is_active` FROM `bank_accounts` WHERE `account_type` = 'bank' OR `account_type` IS NULL "
      "ORDER BY `id`",
      true);
  auto konten = abschnittLesen(
      db, "chart-of-accounts",
      "SELECT `account_number`, `name`, `account_type`, `description`, `is_system`, `tax_relevant`, `is_active` "
      "FROM `chart_of_accounts` ORDER BY `account_number`",
      true);
  // Filtered here rather than in SQL so that the file and the count in SettingsExtraCounts apply
  // the very same test.
  std::erase_if(konten, [](const Zeile& z) { return !nonPersonChartAccount(z.at("account_number")); });
  auto vorlagen = abschnittLesen(
      db, "pdf-templates",
      "SELECT `template_key`, `name`, `short_code`, `subject`, `body` FROM `pdf_templates` ORDER BY `id`", false);
  // The inner join leaves out accounts whose business does not exist, as they would have no slug
  // to refer to. The password column is not selected.
  const auto pop3 = abschnittLesen(
      db, "pop3-accounts",
      "SELECT p.`name` AS `name`, p.`host` AS `host`, p.`port` AS `port`, p.`encryption` AS `encryption`, "
      "p.`username` AS `username`, p.`is_active` AS `is_active`, b.`slug` AS `betrieb_slug` FROM `pop3_accounts` p "
      "JOIN `betriebe` b ON b.`id` = p.`betrieb_id` ORDER BY p.`id`",
      false);
  // Each id that points to another table is replaced by that table's natural key. The joins below
  // are LEFT JOINs, so a business without such a reference is still exported, with an empty
  // attribute.
  std::string betriebSql = "SELECT b.`slug` AS `slug`, " + spaltenListe(kBetriebSpalten, "b") +
                           ", ba.`iban` AS `main_db_bank_account_iban`";
  const char* kontoAlias[] = {"k1", "k2", "k3", "k4", "k5", "k6", "k7"};
  // Entry i uses alias i - 1, here and in the loop that builds the joins; both must run over the
  // same range. For i = 1 this adds k1.`account_number` AS `main_db_bank_chart_account_number`.
  for (size_t i = 1; i + 1 < kBetriebVerweise.size(); ++i)
    betriebSql += std::string(", ") + kontoAlias[i - 1] + ".`account_number` AS `" + kBetriebVerweise[i].attribut + "`";
  betriebSql += ", cc.`number` AS `main_db_cost_center_number` FROM `betriebe` b "
                "LEFT JOIN `bank_accounts` ba ON ba.`id` = b.`main_db_bank_account_id`";
  for (size_t i = 1; i + 1 < kBetriebVerweise.size(); ++i)
    betriebSql += std::string(" LEFT JOIN `chart_of_accounts` ") + kontoAlias[i - 1] + " ON " + kontoAlias[i - 1] +
                  ".`id` = b.`" + kBetriebVerweise[i].spalte + "`";
  betriebSql += " LEFT JOIN `cost_centers` cc ON cc.`id` = b.`main_db_cost_center_id` ORDER BY b.`id`";
  const auto betriebe = abschnittLesen(db, "betriebe", betriebSql, false);
  const auto zahlarten = abschnittLesen(
      db, "betrieb-payment-methods",
      "SELECT b.`slug` AS `slug`, m.`method_key` AS `method_key`, m.`label` AS `label`, m.`is_active` AS "
      "`is_active`, m.`sort_order` AS `sort_order`, m.`payment_note` AS `payment_note`, m.`epc_qr_enabled` AS "
      "`epc_qr_enabled` FROM `betrieb_payment_methods` m JOIN `betriebe` b ON b.`id` = m.`betrieb_id` "
      "ORDER BY b.`slug`, m.`sort_order`, m.`id`",
      false);
  // LEFT JOINs keep rules that have no business, VAT account or other reference; the attribute is
  // then empty.
  const auto regeln = abschnittLesen(
      db, "bank-import-rules",
      "SELECT r.`label` AS `label`, r.`match_iban` AS `match_iban`, r.`match_name` AS `match_name`, "
      "r.`match_purpose` AS `match_purpose`, r.`direction` AS `direction`, r.`is_active` AS `is_active`, "
      "r.`auto_book` AS `auto_book`, b.`slug` AS `betrieb_slug`, d.`account_number` AS `debit_account_number`, "
      "c.`account_number` AS `credit_account_number`, v.`account_number` AS `vat_account_number`, "
      "r.`vat_rate` AS `vat_rate`, r.`vat_booking_mode` AS `vat_booking_mode` FROM `bank_import_rules` r "
      "LEFT JOIN `betriebe` b ON b.`id` = r.`betrieb_id` "
      "LEFT JOIN `chart_of_accounts` d ON d.`id` = r.`debit_account_id` "
      "LEFT JOIN `chart_of_accounts` c ON c.`id` = r.`credit_account_id` "
      "LEFT JOIN `chart_of_accounts` v ON v.`id` = r.`vat_account_id` ORDER BY r.`id`",
      false);
  // Attributes and texts are read in one query and separated again when the section is written.
  std::vector<std::string> layoutAlle = kLayoutSpalten;
  layoutAlle.insert(layoutAlle.end(), kLayoutTexte.begin(), kLayoutTexte.end());
  const auto layouts = abschnittLesen(
      db, "betriebe-pdf-layout",
      "SELECT b.`slug` AS `slug`, " + spaltenListe(layoutAlle, "b") + " FROM `betriebe` b ORDER BY b.`id`", false);

  Schreiber w;
  w.out.reserve(4096);
  w.out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  // This count covers the `setting` elements alone; most sections below carry their own.
  Zeile root{{"count", std::to_string(changed.size())}, {"exported_at", rfc3339Jetzt()}, {"version", version}};
  w.writeStart(0, "kontorbuchhaus-settings-export", root);
  for (const auto& e : changed) {
    Zeile a{{"key", e.Key}, {"category", e.Category}};
    // Left out altogether when the database holds NULL, instead of writing an empty time.
    if (!e.UpdatedAt.empty()) a["updated_at"] = e.UpdatedAt;
    w.writeTextElement(1, "setting", a, e.Value);
  }
  w.writeSection("bank-accounts", "bank-account", bank, {});
  w.writeSection("chart-of-accounts", "account", konten, {});
  {
    Zeile a{{"count", std::to_string(vorlagen.size())}};
    w.writeStart(1, "pdf-templates", a);
    // A copy on purpose: the body is taken out of the row, so that it becomes the element's text
    // and does not appear a second time as an attribute.
    for (auto z : vorlagen) {
      std::string body = z["body"];
      z.erase("body");
      w.writeTextElement(2, "pdf-template", z, body);
    }
    if (!vorlagen.empty()) w.endTagZeile(1, "pdf-templates");
    else w.endTag("pdf-templates");
  }
  w.writeSection("pop3-accounts", "pop3-account", pop3, {{"note", kNotePasswoerter}});
  w.writeSection("betriebe", "betrieb", betriebe, {{"note", kNoteBetriebe}});
  w.writeSection("betrieb-payment-methods", "payment-method", zahlarten, {});
  w.writeSection("bank-import-rules", "rule", regeln, {{"note", kNoteRegeln}});
  {
    Zeile a{{"count", std::to_string(layouts.size())}, {"note", kNoteLayout}};
    w.writeStart(1, "betriebe-pdf-layout", a);
    for (const auto& z : layouts) {
      Zeile attrs;
      for (const auto& [k, v] : z)
        if (std::find(kLayoutTexte.begin(), kLayoutTexte.end(), k) == kLayoutTexte.end()) attrs[k] = v;
      w.writeStart(2, "betrieb", attrs);
      for (const auto& t : kLayoutTexte) {  // already in ascending order of their names
        auto it = z.find(t);
        // Written even when the text is empty, so that each business carries the full set of child
        // elements.
        w.writeTextElement(3, t, {}, it == z.end() ? "" : it->second);
      }
      w.endTagZeile(2, "betrieb");
    }
    if (!layouts.empty()) w.endTagZeile(1, "betriebe-pdf-layout");
    else w.endTag("betriebe-pdf-layout");
  }
  {
    w.writeStart(1, "backup-destinations", {{"note", kNotePasswoerter}});
    // Profiles and the two credential sets all write into this section; the flag remembers whether
    // any did, which decides how the end tag is placed.
    bool kinder = false;
    // Profiles travel without any password, archive password or cron token,
    // and without the targets that only make sense on this machine.
    for (const Profile& p : LoadProfiles(db, appKey)) {
      // Skips slots that have neither a name nor a setup. A named but unfinished profile is still
      // exported.
      if (p.Name.empty() && !p.Eingerichtet()) continue;
      auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
      const Zeile a{{"slot", std::to_string(p.Slot)},
                    {"name", p.Name},
                    {"type", p.Type},
                    {"content", p.Content},
                    {"keep_count", std::to_string(p.KeepCount)},
                    {"enabled", flag(p.Enabled)},
                    {"host", p.FTPHost},
                    {"port", std::to_string(p.FTPPort)},
                    {"username", p.Username},
                    {"path", p.FTPPath},
                    {"ssl", flag(p.FTPSSL)},
                    {"url", p.WebDAVURL},
                    {"keep_mode", p.KeepMode},
                    {"keep_days", std::to_string(p.KeepDays)},
                    {"tls_unverified", flag(p.TLSOhnePruefung)}};
      w.writeEmpty(2, "profile", a);
      kinder = true;
    }
    const auto ftps = zugangLesen(db, appKey, "backup_ftps");
    // The element is written only when a host is stored; an empty or unreadable set leaves no
    // trace in the file.
    if (!stringAny(ftps.if_contains("host")).empty()) {
      Zeile a;
      // Fields are picked by name, so a password in the same set does not get into the file. A new
      // field travels only once it is added here.
      for (const char* k : {"host", "port", "username", "path", "ssl", "keep_count"}) a[k] = stringAny(ftps.if_contains(k));
      w.writeEmpty(2, "ftps", a);
      kinder = true;
    }
    const auto webdav = zugangLesen(db, appKey, "backup_webdav");
    if (!stringAny(webdav.if_contains("url")).empty()) {
      Zeile a;
      for (const char* k : {"url", "username", "keep_count"}) a[k] = stringAny(webdav.if_contains(k));
      w.writeEmpty(2, "webdav", a);
      kinder = true;
    }
    if (kinder) w.endTagZeile(1, "backup-destinations");
    else w.endTag("backup-destinations");
  }
  {
    // Written whether or not sending is enabled. Unlike the credential sets above, an exception
    // from LoadConfig is not caught here and ends the export.
    const mail::Config mc = mail::LoadConfig(db);
    Zeile a{{"note", kNoteMail},           {"enabled", mc.Enabled ? "1" : "0"}, {"host", mc.Host},
            {"port", mc.Port},             {"encryption", mc.Encryption},       {"username", mc.Username},
            {"from_email", mc.FromEmail},  {"from_name", mc.FromName}};
    w.writeEmpty(1, "mail-server", a);
  }
  w.endTagZeile(0, "kontorbuchhaus-settings-export");
  // out is a member of a local object, which a return would copy; the move hands the finished text
  // over without a second copy.
  return std::move(w.out);
}

std::map<std::string, int64_t> SettingsExtraCounts(const db::DB& db, const std::string& appKey) {
  // All keys are there from the start, so a failed count shows as 0 and a caller finds each name.
  std::map<std::string, int64_t> m{
      {"pdf_templates", 0}, {"pop3_accounts", 0}, {"betriebe", 0}, {"chart_of_accounts", 0}, {"backup_destinations", 0}};
  auto zahl = [&](const char* name, const char* sql) {
    try {
      m[name] = db.queryRow(sql).get<int64_t>(0);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Einstellungs-Export: Anzahl ") + name + ": " + e.what());
    }
  };
  zahl("pdf_templates", "SELECT COUNT(*) FROM `pdf_templates`");
  zahl("pop3_accounts", "SELECT COUNT(*) FROM `pop3_accounts`");
  // Counts active businesses only; the file itself also carries the inactive ones, marked by their
  // `is_active`.
  zahl("betriebe", "SELECT COUNT(*) FROM `betriebe` WHERE `is_active` = 1");
  try {
    int64_t n = 0;
    for (const auto& r : db.query("SELECT `account_number` FROM `chart_of_accounts`"))
      if (nonPersonChartAccount(r.at(0).asString())) ++n;
    // Assigned after the loop, so a read that breaks off halfway leaves 0 and not a partial
    // number.
    m["chart_of_accounts"] = n;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Einstellungs-Export: Anzahl Kontenplan: ") + e.what());
  }
  for (const char* set : {"backup_ftps", "backup_webdav"})
    if (!zugangLesen(db, appKey, set).empty()) ++m["backup_destinations"];
  return m;
}

}  // namespace kh::backup
