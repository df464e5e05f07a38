// The import side of the settings transfer: a streaming read of the file
// with libxml2 in its safe form (no DTD, no entity but the predefined ones
// and character references, no network), then one transaction that merges
// every section by its natural key. Nothing is deleted; a failing row ends
// the import and leaves the database as it was.
#include <libxml/xmlreader.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include <boost/json.hpp>

#include "backup/einstellungen.h"
#include "betriebe/stamm/kennungen.h"
#include "backup/einstellungen_intern.h"
#include "backup/einstellungsregeln.h"
#include "common/utf8.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/xmlfehler.h"
#include "db/inliste.h"
#include "finance/accounts.h"
#include "finance/bankimport/bankkonten.h"
#include "finance/provider/provider_secrets.h"
#include "schema/regel.h"

namespace kh::backup {

namespace {

constexpr const char* kKeinFormat = "die XML-Datei hat kein gültiges Einstellungs-Exportformat";
constexpr const char* kNichtsImportierbar = "die XML-Datei enthält keine importierbaren Einstellungen";

bool gefuellt(const Zeile& z, const char* k) {
  auto it = z.find(k);
  return it != z.end() && !it->second.empty();
}
bool gefuelltGetrimmt(const Zeile& z, const char* k) {
  auto it = z.find(k);
  return it != z.end() && !trim(it->second).empty();
}
std::string wert(const Zeile& z, const std::string& k) {
  auto it = z.find(k);
  return it == z.end() ? std::string() : it->second;
}

// The declared encoding of the XML declaration, empty without one.
std::string erklaerteKodierung(std::string_view b) {
  if (b.size() >= 3 && b.substr(0, 3) == "\xEF\xBB\xBF") b.remove_prefix(3);
  if (!startsWith(b, "<?xml")) return "";
  const size_t ende = b.find("?>");
  std::string_view decl = b.substr(0, ende == std::string_view::npos ? b.size() : ende);
  const size_t p = decl.find("encoding");
  if (p == std::string_view::npos) return "";
  size_t q = decl.find_first_of("\"'", p);
  if (q == std::string_view::npos) return "?";
  const char quote = decl[q];
  const size_t r = decl.find(quote, q + 1);
  if (r == std::string_view::npos) return "?";
  return std::string(decl.substr(q + 1, r - q - 1));
}

struct Leser {
  xmlTextReaderPtr r = nullptr;
  std::string fehler;
  ~Leser() {
    if (r) xmlFreeTextReader(r);
  }
};

void fehlerSammeln(void* arg, const xmlError* e) {
  auto* l = static_cast<Leser*>(arg);
  if (!e || !l->fehler.empty()) return;
  // In German from the error's number, with its line and column; the
  // library's own text is never shown.
  l->fehler = XmlFehlerText(e->code, e->line, e->int2);
}

struct Rahmen {
  std::string name;
  Zeile attrs;
  std::string text;  // all character data up to the end tag, nested elements' included
  // the layout child texts of a `betrieb` in `betriebe-pdf-layout`
  std::string liste;  // which list the element feeds, empty for none
};

// Character data belongs to the text of every open element, without
// trimming: an element's text holds that of the elements nested in it.
void elementText(std::vector<Rahmen>& stapel, const xmlChar* v) {
  if (!v) return;
  for (auto& f : stapel) f.text += reinterpret_cast<const char*>(v);
}

std::string knotenName(xmlTextReaderPtr r) {
  const xmlChar* n = xmlTextReaderConstName(r);
  return n ? reinterpret_cast<const char*>(n) : "";
}

void abschliessen(FullSettingsImport& imp, Rahmen& f, std::vector<Rahmen>& stapel) {
  const std::string& l = f.liste;
  if (l == "setting") {
    std::string cat = wert(f.attrs, "category");
    // The key as the file has it: keys are compared exactly, a padded one
    // is named as not taken rather than standing in for another.
    imp.Settings.push_back(SettingEntry{wert(f.attrs, "key"), f.text, cat.empty() ? "general" : cat, ""});
  } else if (l == "bank") {
    imp.BankAccounts.push_back(std::move(f.attrs));
  } else if (l == "account") {
    imp.Accounts.push_back(std::move(f.attrs));
  } else if (l == "template") {
    f.attrs["body"] = f.text;
    imp.MailTemplates.push_back(std::move(f.attrs));
  } else if (l == "pop3") {
    imp.POP3Accounts.push_back(std::move(f.attrs));
  } else if (l == "betrieb") {
    imp.Betriebe.push_back(std::move(f.attrs));
  } else if (l == "payment") {
    imp.PaymentMethods.push_back(std::move(f.attrs));
  } else if (l == "rule") {
    imp.Rules.push_back(std::move(f.attrs));
  } else if (l == "layout") {
    imp.PDFLayouts.push_back(std::move(f.attrs));
  } else if (l == "ftps") {
    imp.FTPS = std::move(f.attrs);
  } else if (l == "webdav") {
    imp.WebDAV = std::move(f.attrs);
  } else if (stapel.size() >= 2 && stapel[stapel.size() - 2].liste == "layout") {
    // a child of a layout `betrieb`: its text under its name
    stapel[stapel.size() - 2].attrs[f.name] = f.text;
  }
}

// Which list an element feeds, by its name and its parent's.
std::string listeVon(const std::string& name, const std::string& eltern, const Zeile& a) {
  if (name == "setting") return gefuelltGetrimmt(a, "key") ? "setting" : "";
  if (name == "bank-account") return "bank";
  if (name == "account" && eltern == "chart-of-accounts")
    return nonPersonChartAccount(wert(a, "account_number")) ? "account" : "";
  if (name == "pdf-template") return gefuelltGetrimmt(a, "template_key") ? "template" : "";
  if (name == "pop3-account") return "pop3";
  // A business row without its slug is taken, for the check to refuse the
  // file naming it: passed over, it would be a business lost without a word.
  if (name == "betrieb" && eltern == "betriebe") return "betrieb";
  if (name == "payment-method") return "payment";
  if (name == "rule" && eltern == "bank-import-rules")
    return gefuellt(a, "match_iban") || gefuellt(a, "match_name") || gefuellt(a, "match_purpose") ? "rule" : "";
  if (name == "betrieb" && eltern == "betriebe-pdf-layout") return "layout";
  if (name == "ftps" && eltern == "backup-destinations") return "ftps";
  if (name == "webdav" && eltern == "backup-destinations") return "webdav";
  return "";
}

}  // namespace

FullSettingsImport ParseFullSettingsImportXML(std::string_view bytes) {
  const std::string kod = erklaerteKodierung(bytes);
  if (!kod.empty() && !equalFold(kod, "UTF-8"))
    throw Invalid("ungültige XML-Datei: nur UTF-8 wird gelesen, die Datei ist als " + kod + " erklärt");
  if (bytes.size() > size_t(INT32_MAX)) throw Invalid("ungültige XML-Datei: zu groß");

  Leser l;
  // No DTD is loaded or validated, entities are not substituted, nothing
  // is fetched from the network; a document type declaration is refused
  // below before anything of it is used.
  l.r = xmlReaderForMemory(bytes.data(), int(bytes.size()), nullptr, "UTF-8", XML_PARSE_NONET | XML_PARSE_NOCDATA);
  if (!l.r) throw Invalid("ungültige XML-Datei: der Leser konnte nicht angelegt werden");
  xmlTextReaderSetStructuredErrorHandler(l.r, [](void* a, xmlErrorPtr e) { fehlerSammeln(a, e); }, &l);

  FullSettingsImport imp;
  std::vector<Rahmen> stapel;
  bool wurzel = false;
  auto lesefehler = [&](const std::string& text) -> Error {
    for (const auto& f : stapel)
      if (f.liste == "setting" || f.liste == "template" || f.liste == "layout") return Invalid(text);
    return Invalid("ungültige XML-Datei: " + text);
  };
  for (;;) {
    const int rc = xmlTextReaderRead(l.r);
    if (rc == 0) break;
    if (rc < 0) throw lesefehler(l.fehler.empty() ? "nicht wohlgeformt" : l.fehler);
    const int typ = xmlTextReaderNodeType(l.r);
    switch (typ) {
      case XML_READER_TYPE_DOCUMENT_TYPE:
        throw Invalid("ungültige XML-Datei: eine Dokumenttyp-Deklaration (DTD) ist nicht erlaubt");
      case XML_READER_TYPE_ENTITY_REFERENCE:
        throw lesefehler("Entität &" + knotenName(l.r) + "; ist nicht erlaubt");
      case XML_READER_TYPE_ELEMENT: {
        const std::string name = knotenName(l.r);
        if (!wurzel) {
          if (name != "kontorbuchhaus-settings-export") throw Invalid(kKeinFormat);
          wurzel = true;
        }
        if (stapel.size() > 64) throw lesefehler("zu tief verschachtelt");
        Rahmen f;
        f.name = name;
        const bool leer = xmlTextReaderIsEmptyElement(l.r) == 1;
        while (xmlTextReaderMoveToNextAttribute(l.r) == 1) {
          const xmlChar* v = xmlTextReaderConstValue(l.r);
          f.attrs[knotenName(l.r)] = v ? reinterpret_cast<const char*>(v) : "";
        }
        xmlTextReaderMoveToElement(l.r);
        const std::string eltern = stapel.empty() ? "" : stapel.back().name;
        f.liste = listeVon(name, eltern, f.attrs);
        stapel.push_back(std::move(f));
        if (leer) {  // no end tag follows
          abschliessen(imp, stapel.back(), stapel);
          stapel.pop_back();
        }
        break;
      }
      case XML_READER_TYPE_END_ELEMENT: {
        if (stapel.empty()) break;
        abschliessen(imp, stapel.back(), stapel);
        stapel.pop_back();
        break;
      }
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_CDATA:
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE: {
        elementText(stapel, xmlTextReaderConstValue(l.r));
        break;
      }
      default: break;
    }
  }
  if (!l.fehler.empty()) throw lesefehler(l.fehler);
  if (!wurzel) throw Invalid(kNichtsImportierbar);
  if (imp.Settings.empty() && imp.BankAccounts.empty() && imp.Accounts.empty() && imp.MailTemplates.empty() &&
      imp.Betriebe.empty())
    throw Invalid(kNichtsImportierbar);
  return imp;
}

int boolishInt(std::string_view s) {
  const std::string t = toLower(trim(s));
  return t == "1" || t == "on" || t == "yes" || t == "true" ? 1 : 0;
}

bool briefpapierPfadErlaubt(std::string_view p) {
  if (p.empty()) return true;
  if (p.front() == '/' || p.find('\\') != std::string_view::npos || p.find(':') != std::string_view::npos)
    return false;
  for (unsigned char c : p)
    if (c < 0x20 || c == 0x7F) return false;
  for (const auto& teil : split(p, '/'))
    if (teil == ".." || teil == ".") return false;
  return true;
}

// --- applying ---------------------------------------------------------------------

namespace {

std::string ohneLeer(std::string_view s) {
  std::string o;
  for (char c : s)
    if (c != ' ') o += c;
  return o;
}

db::Value nullWennLeer(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }

// The text columns of a table that may not be NULL. An empty value of the
// file goes into them as the empty text: a business whose number prefix is
// empty (the column's own default) or a mail text without body must come
// back from the installation's own export.
class PflichtText {
 public:
  explicit PflichtText(db::Tx& tx) : tx_(tx) {}
  bool gilt(const std::string& tabelle, const std::string& spalte) {
    auto it = spalten_.find(tabelle);
    if (it == spalten_.end()) it = spalten_.emplace(tabelle, laden(tabelle)).first;
    return it->second.count(spalte) > 0;
  }
  db::Value wert(const std::string& tabelle, const std::string& spalte, const std::string& v) {
    if (!v.empty() || !gilt(tabelle, spalte)) return nullWennLeer(v);
    return db::Value(std::string());
  }

 private:
  std::set<std::string> laden(const std::string& tabelle) {
    std::set<std::string> s;
    if (tx_.dialect() == db::kMariaDB) {
      for (const auto& r : tx_.query("SELECT `COLUMN_NAME` FROM `information_schema`.`COLUMNS` WHERE `TABLE_SCHEMA` = "
                                     "DATABASE() AND `TABLE_NAME` = ? AND `IS_NULLABLE` = 'NO' AND `DATA_TYPE` IN "
                                     "('char', 'varchar', 'tinytext', 'text', 'mediumtext', 'longtext')",
                                     {tabelle}))
        s.insert(r.get<std::string>(0));
    } else {
      for (const auto& r : tx_.query("SELECT `name`, `type`, `notnull` FROM pragma_table_info(?)", {tabelle})) {
        const std::string typ = toUpper(r.get<std::string>(1));
        if (r.get<int64_t>(2) != 0 && (typ.find("CHAR") != std::string::npos || typ.find("TEXT") != std::string::npos ||
                                       typ.find("CLOB") != std::string::npos))
          s.insert(r.get<std::string>(0));
      }
    }
    return s;
  }
  db::Tx& tx_;
  std::map<std::string, std::set<std::string>> spalten_;
};

db::Value lookupID(db::Tx& tx, const char* sql, const std::string& arg) {
  // Inside the transaction a failed read fails the import rather than
  // quietly dropping the reference.
  auto r = tx.queryOpt(sql, {arg});
  if (!r || r->at(0).isNull()) return {};
  return db::Value(r->get<int64_t>(0));
}

// The account a business names by its number: its own, else the shared one.
db::Value kontoNachNummer(db::Tx& tx, const db::Value& betrieb, const std::string& nummer) {
  const int64_t b = betrieb.isNull() ? 0 : betrieb.asInt();
  const auto id = finance::KontoIDNachNummer(tx, b, nummer, false);
  return id ? db::Value(*id) : db::Value();
}

// The bank account whose IBAN equals the text once blanks are removed.
db::Value bankkontoNachIBAN(db::Tx& tx, const std::string& iban) {
  const std::string k = ohneLeer(iban);
  if (k.empty()) return {};
  auto r = tx.queryOpt(
      "SELECT `id` FROM `bank_accounts` WHERE REPLACE(`iban`, ' ', '') = ? ORDER BY `id` LIMIT 1", {k});
  if (!r) return {};
  return db::Value(r->get<int64_t>(0));
}

// upsertByKey; true when a row was inserted.
bool upsertByKey(db::Tx& tx, PflichtText& pflicht, const std::string& tabelle, const std::string& schluessel,
                 const std::string& key, const Zeile& z, const std::vector<std::string>& spalten) {
  auto vorhanden = tx.queryOpt("SELECT `id` FROM `" + tabelle + "` WHERE `" + schluessel + "` = ? ORDER BY `id` LIMIT 1",
                               {key});
  std::vector<std::string> cols;
  db::Params werte;
  for (const auto& c : spalten) {
    auto it = z.find(c);
    if (it == z.end() || c == schluessel) continue;
    cols.push_back(c);
    werte.push_back(pflicht.wert(tabelle, c, it->second));
  }
  if (vorhanden) {
    if (cols.empty()) return false;
    std::string sql = "UPDATE `" + tabelle + "` SET ";
    for (size_t i = 0; i < cols.size(); ++i) sql += (i ? ", `" : "`") + cols[i] + "` = ?";
    sql += " WHERE `id` = ?";
    werte.push_back(vorhanden->get<int64_t>(0));
    tx.exec(sql, werte);
    return false;
  }
  std::string sql = "INSERT INTO `" + tabelle + "` (`" + schluessel + "`";
  for (const auto& c : cols) sql += ", `" + c + "`";
  sql += ") VALUES (" + db::platzhalter(1 + cols.size()) + ")";
  werte.insert(werte.begin(), db::Value(key));
  tx.exec(sql, werte);
  return true;
}

// Runs one row's writes; a failure names the row.
template <class F>
void zeile(const std::string& was, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    throw Error(was + ": " + e.what(), std::current_exception());
  }
}

// One business row; true when a business was inserted.
// The columns and values of a business row: every attribute a value (an
// empty one NULL, or the empty text where the column wants one), the
// references by natural key turned into this installation's ids (NULL when
// nothing is found).
std::pair<std::vector<std::string>, db::Params> resolveBetriebRefs(db::Tx& tx, PflichtText& pflicht, const Zeile& z) {
  std::vector<std::string> cols;
  db::Params werte;
  for (const auto& c : kBetriebSpalten) {
    auto it = z.find(c);
    if (it == z.end()) continue;
    cols.push_back(c);
    werte.push_back(pflicht.wert("betriebe", c, it->second));
  }
  for (const auto& v : kBetriebVerweise) {
    auto it = z.find(v.attribut);
    if (it == z.end()) continue;
    db::Value id;
    if (!it->second.empty()) {
      switch (v.art) {
        case VerweisArt::Bankkonto: id = bankkontoNachIBAN(tx, it->second); break;
        case VerweisArt::Konto:
          // a business imported anew has no own accounts yet
          id = kontoNachNummer(tx, lookupID(tx, "SELECT `id` FROM `betriebe` WHERE `slug` = ?", trim(wert(z, "slug"))),
                               it->second);
          break;
        case VerweisArt::Kostenstelle:
          id = lookupID(tx, "SELECT `id` FROM `cost_centers` WHERE `number` = ?", it->second);
          break;
      }
    }
    cols.push_back(v.spalte);
    werte.push_back(id);
  }
  return {std::move(cols), std::move(werte)};
}

bool updateOrInsertBetrieb(db::Tx& tx, PflichtText& pflicht, const Zeile& z) {
  const std::string slug = trim(wert(z, "slug"));
  if (slug.empty()) return false;
  auto [cols, werte] = resolveBetriebRefs(tx, pflicht, z);
  auto vorhanden = tx.queryOpt("SELECT `id` FROM `betriebe` WHERE `slug` = ?", {slug});
  if (vorhanden) {
    if (cols.empty()) return false;
    std::string sql = "UPDATE `betriebe` SET ";
    for (size_t i = 0; i < cols.size(); ++i) sql += (i ? ", `" : "`") + cols[i] + "` = ?";
    sql += " WHERE `id` = ?";
    werte.push_back(vorhanden->get<int64_t>(0));
    tx.exec(sql, werte);
    return false;
  }
  if (trim(wert(z, "name")).empty()) return false;
  std::string sql = "INSERT INTO `betriebe` (`slug`";
  for (const auto& c : cols) sql += ", `" + c + "`";
  sql += ") VALUES (" + db::platzhalter(1 + cols.size()) + ")";
  werte.insert(werte.begin(), db::Value(slug));
  tx.exec(sql, werte);
  return true;
}

template <class Q>
std::set<std::string> bankSachkontenHier(Q& q) {
  std::set<std::string> out;
  for (const auto& r : q.query("SELECT c.`account_number` FROM `chart_of_accounts` c JOIN `bank_accounts` b ON "
                               "b.`chart_account_id` = c.`id`"))
    out.insert(r.template get<std::string>(0));
  return out;
}

db::Value betriebNachSlug(db::Tx& tx, const std::string& slug) {
  if (slug.empty()) return {};
  return lookupID(tx, "SELECT `id` FROM `betriebe` WHERE `slug` = ?", slug);
}

// The credential set merged with the element's attributes; read before the
// transaction, stored inside it.
geheim::Set zugangMischen(const db::DB& db, const std::string& appKey, const char* name, const Zeile& attrs) {
  geheim::Set set;
  try {
    set = finance::GetCredential(db, appKey, name);
  } catch (const std::exception& e) {
    // A set that cannot be opened would lose its password when written
    // over: the import stops instead.
    throw Error(std::string("Zugangsdaten ") + name + " konnten nicht gelesen werden: " + e.what(),
                std::current_exception());
  }
  for (const auto& [k, v] : attrs) set[k] = v;
  return set;
}

}  // namespace

int64_t ApplySettingsImport(db::Tx& tx, const std::vector<SettingEntry>& entries,
                            std::vector<std::string>* nichtUebernommen) {
  int64_t n = 0;
  const std::string sql =
      tx.dialect() == db::kMariaDB
          ? "INSERT INTO `settings` (`key`, `value`, `category`) VALUES (?, ?, ?) ON DUPLICATE KEY UPDATE "
            "`value` = VALUES(`value`), `category` = VALUES(`category`)"
          : "INSERT INTO `settings` (`key`, `value`, `category`) VALUES (?, ?, ?) ON CONFLICT(`key`) DO UPDATE SET "
            "`value` = excluded.`value`, `category` = excluded.`category`";
  std::set<std::string> genannt;
  for (const auto& e : entries) {
    if (trim(e.Key).empty()) continue;
    // The category is our own table's, never the file's.
    const Einstellungsregel* regel = EinstellungsRegel(e.Key);
    if (!regel) {
      if (nichtUebernommen && genannt.insert(e.Key).second)
        nichtUebernommen->push_back(quote(e.Key) + " (" + NichtUebernommenGrund(e.Key) + ")");
      continue;
    }
    try {
      tx.exec(sql, {e.Key, e.Value, regel->kategorie});
    } catch (const std::exception& err) {
      throw Error("Einstellung " + quote(e.Key) + " konnte nicht importiert werden: " + err.what(),
                  std::current_exception());
    }
    ++n;
  }
  return n;
}

const std::vector<EinstellungsAbschnitt>& EinstellungsAbschnitte() {
  static const std::vector<EinstellungsAbschnitt> a = [] {
    std::vector<std::string> layout = kLayoutSpalten;
    layout.insert(layout.end(), kLayoutTexte.begin(), kLayoutTexte.end());
    return std::vector<EinstellungsAbschnitt>{
        {"bank-accounts", "bank-account", "bank_accounts", &FullSettingsImport::BankAccounts,
         {"name", "short_code", "iban", "bic", "bank_name", "account_holder", "sepa_creditor_id", "is_default",
          "is_active"},
         "name"},
        {"chart-of-accounts", "account", "chart_of_accounts", &FullSettingsImport::Accounts,
         {"account_number", "name", "account_type", "description", "is_system", "tax_relevant", "is_active"},
         "account_number"},
        {"pdf-templates", "pdf-template", "pdf_templates", &FullSettingsImport::MailTemplates,
         {"template_key", "name", "short_code", "subject", "body"}, "template_key"},
        {"betriebe", "betrieb", "betriebe", &FullSettingsImport::Betriebe, kBetriebSpalten, "slug"},
        {"pop3-accounts", "pop3-account", "pop3_accounts", &FullSettingsImport::POP3Accounts,
         {"name", "host", "port", "encryption", "username", "is_active"}, "name"},
        {"betrieb-payment-methods", "payment-method", "betrieb_payment_methods", &FullSettingsImport::PaymentMethods,
         {"method_key", "label", "is_active", "sort_order", "payment_note", "epc_qr_enabled"}, "method_key"},
        {"bank-import-rules", "rule", "bank_import_rules", &FullSettingsImport::Rules,
         {"label", "match_iban", "match_name", "match_purpose", "direction", "is_active", "auto_book", "vat_rate",
          "vat_booking_mode"},
         "label"},
        {"betriebe-pdf-layout", "betrieb", "betriebe", &FullSettingsImport::PDFLayouts, std::move(layout), "slug"},
    };
  }();
  return a;
}

namespace {

// Columns the import writes through boolishInt or its own choice rather
// than as given: their values are read, not stored as text.
bool alsSchalterGelesen(std::string_view tabelle, std::string_view spalte) {
  return tabelle == "bank_import_rules" && (spalte == "is_active" || spalte == "auto_book");
}

std::string elementText(const EinstellungsAbschnitt& a, const Zeile& z) {
  const std::string k = wert(z, a.schluessel);
  return "<" + std::string(a.element) + (k.empty() ? "" : std::string(" ") + a.schluessel + "=\"" + k + "\"") + ">" +
         (std::string_view(a.eltern) == "betriebe-pdf-layout" ? " in <betriebe-pdf-layout>" : "");
}

// Every attribute that is a column, held to the column's rule, and the
// values in the form they are stored. One value refused refuses the file.
void abschnitteGeprueft(FullSettingsImport& imp) {
  for (const auto& a : EinstellungsAbschnitte()) {
    std::map<std::string, int> schluessel;
    for (Zeile& z : imp.*a.zeilen) {
      // The slug that names the business of a business row, a layout or a
      // payment method, by the rule of the business's column: a row without
      // one belongs to no business.
      if (std::string_view(a.tabelle) == "betriebe" || std::string_view(a.element) == "payment-method") {
        const std::string slug = wert(z, "slug");
        try {
          if (trim(slug).empty())
            throw schema::WertFehler("betriebe", "slug", "Kurzname (Slug)", slug, "darf nicht leer sein");
          schema::WertPruefen("betriebe", "slug", slug, fmtde::Zahlquelle::Austausch, "Kurzname (Slug)");
        } catch (const schema::WertFehler& e) {
          throw Invalid(elementText(a, z) + ", Attribut slug: " + e.what() + " Die Datei wurde nicht importiert.",
                        std::current_exception());
        }
      }
      if (std::string_view(a.element) == "payment-method" && trim(wert(z, "method_key")).empty())
        throw Invalid(elementText(a, z) + ", Attribut method_key: „" +
                      schema::SpaltenRegel("betrieb_payment_methods", "method_key")->label + "“: «" +
                      wert(z, "method_key") + "» darf nicht leer sein. Die Datei wurde nicht importiert.");
      for (const auto& spalte : a.spalten) {
        auto it = z.find(spalte);
        if (it == z.end()) continue;
        const schema::Regel* regel = schema::SpaltenRegel(a.tabelle, spalte);
        if (!regel) throw Error(std::string("keine Regel für ") + a.tabelle + "." + spalte);
        try {
          if (alsSchalterGelesen(a.tabelle, spalte)) {
            const std::string b = toLower(trim(it->second));
            if (!b.empty() && b != "0" && b != "1" && b != "on" && b != "yes" && b != "true" && b != "off" &&
                b != "no" && b != "false")
              throw schema::WertFehler(a.tabelle, spalte, regel->label, it->second, "muss 0 oder 1 sein");
            continue;
          }
          // An empty value is written as NULL, or as the empty text where
          // the column wants one: a column that takes neither refuses it.
          const bool textSpalte = regel->zeichen > 0 || regel->bytes > 0;
          if (trim(it->second).empty() && !regel->nullbar && !textSpalte)
            throw schema::WertFehler(a.tabelle, spalte, regel->label, it->second, "darf nicht leer sein");
          const std::string gespeichert =
              schema::WertPruefen(a.tabelle, spalte, it->second, fmtde::Zahlquelle::Austausch);
          // Numbers in the form they are stored; texts as the file has them,
          // so that a transfer gives back what was exported.
          if (!textSpalte) it->second = gespeichert;
        } catch (const schema::WertFehler& e) {
          throw Invalid(elementText(a, z) + ", Attribut " + spalte + ": " + e.what() + " Die Datei wurde nicht importiert.",
                        std::current_exception());
        }
      }
      const std::string k = trim(wert(z, a.schluessel));
      std::string schl = k;
      if (std::string_view(a.element) == "payment-method" || std::string_view(a.element) == "pop3-account")
        schl = wert(z, std::string_view(a.element) == "pop3-account" ? "betrieb_slug" : "slug") + "/" + k;
      if (std::string_view(a.element) == "rule")
        schl = wert(z, "match_iban") + "/" + wert(z, "match_name") + "/" + wert(z, "match_purpose") + "/" +
               wert(z, "direction");
      if (!k.empty() && ++schluessel[schl] == 2)
        throw Invalid(elementText(a, z) + " steht zweimal in der Datei. Die Datei wurde nicht importiert.");
    }
  }
  std::map<std::string, std::string> gesehen;
  for (const auto& e : imp.Settings) {
    auto [it, neu] = gesehen.emplace(e.Key, e.Value);
    if (!neu)
      throw Invalid("Einstellung " + quote(e.Key) + " steht zweimal in der Datei (" + quote(it->second) + " und " +
                    quote(e.Value) + "). Die Datei wurde nicht importiert.");
  }
}

// What the references by natural key (an account number, an IBAN, a cost
// centre's number) may name: the rows here and those the file brings.
struct Ziele {
  std::set<std::string> konten, ibans, kostenstellen;
};
Ziele zieleLesen(const db::DB& db, const FullSettingsImport& imp) {
  Ziele z;
  for (const auto& r : db.query("SELECT `account_number` FROM `chart_of_accounts`")) z.konten.insert(r.get<std::string>(0));
  for (const auto& r : db.query("SELECT `iban` FROM `bank_accounts`")) z.ibans.insert(ohneLeer(r.opt<std::string>(0).value_or("")));
  for (const auto& r : db.query("SELECT `number` FROM `cost_centers`")) z.kostenstellen.insert(r.opt<std::string>(0).value_or(""));
  for (const auto& a : imp.Accounts) z.konten.insert(wert(a, "account_number"));
  for (const auto& b : imp.BankAccounts) z.ibans.insert(ohneLeer(wert(b, "iban")));
  return z;
}

// Whether a reference names something a settings file carries: ledger
// accounts but the person accounts, and bank accounts. One of these that
// names nothing here nor in the file is a fault of the file; cost centres
// and person accounts do not travel.
bool reistMit(VerweisArt art, const std::string& wert) {
  return art == VerweisArt::Bankkonto || (art == VerweisArt::Konto && nonPersonChartAccount(wert));
}

// The references of the businesses and the recognition rules, each with
// the element, the attribute and the value, that name nothing here nor in
// the file.
template <class F>
void verweiseOhneZiel(const Ziele& ziele, const FullSettingsImport& imp, F&& fehlt) {
  auto gefunden = [&](VerweisArt art, const std::string& w) {
    switch (art) {
      case VerweisArt::Bankkonto: return ziele.ibans.count(ohneLeer(w)) > 0;
      case VerweisArt::Konto: return ziele.konten.count(w) > 0;
      case VerweisArt::Kostenstelle: return ziele.kostenstellen.count(w) > 0;
    }
    return false;
  };
  for (const auto& z : imp.Betriebe)
    for (const auto& v : kBetriebVerweise)
      if (const std::string w = trim(wert(z, v.attribut)); !w.empty() && !gefunden(v.art, w))
        fehlt("<betrieb slug=\"" + wert(z, "slug") + "\">", "Betrieb " + quote(wert(z, "slug")), v.attribut, w, v.art);
  for (const auto& z : imp.Rules)
    for (const char* k : {"debit_account_number", "credit_account_number", "vat_account_number"})
      if (const std::string w = trim(wert(z, k)); !w.empty() && !gefunden(VerweisArt::Konto, w))
        fehlt("<rule label=\"" + wert(z, "label") + "\">", "Wiedererkennungsregel " + quote(wert(z, "label")), k, w,
              VerweisArt::Konto);
}

std::string wasFehlt(VerweisArt art) {
  switch (art) {
    case VerweisArt::Bankkonto: return "ein Bankkonto mit dieser IBAN";
    case VerweisArt::Konto: return "ein Konto mit dieser Nummer";
    case VerweisArt::Kostenstelle: return "eine Kostenstelle mit dieser Nummer";
  }
  return "";
}

// What does not travel and is not found here stays empty, with a word in
// the preview and the result rather than none.
std::vector<std::string> nichtMitgereist(const db::DB& db, const FullSettingsImport& imp) {
  std::vector<std::string> out;
  verweiseOhneZiel(zieleLesen(db, imp), imp,
                   [&](const std::string&, const std::string& wo, const std::string& attribut, const std::string& w,
                       VerweisArt art) {
                     if (!reistMit(art, w))
                       out.push_back(wo + " " + attribut + " «" + w + "» (" + wasFehlt(art) +
                                     " gibt es hier nicht – bleibt leer)");
                   });
  return out;
}

}  // namespace

FullSettingsImport GeprueftesSettingsImport(const db::DB& db, const FullSettingsImport& roh) {
  FullSettingsImport imp = roh;
  abschnitteGeprueft(imp);
  PruefeSettingsImport(db, imp);
  return imp;
}

void PruefeSettingsImport(const db::DB& db, const FullSettingsImport& imp) {
  auto gegeben = [](const Zeile& z, const char* k) -> const std::string* {
    auto it = z.find(k);
    return it == z.end() ? nullptr : &it->second;
  };
  // The number prefixes a business form never leaves empty (an empty field
  // there takes its default), and the identifiers it checks.
  static const char* const kPraefixe[] = {"invoice_prefix",       "offer_prefix",     "credit_note_prefix",
                                          "self_billing_prefix",  "delivery_note_prefix", "customer_prefix",
                                          "dunning_number_prefix"};
  // The prefixes stored here: an empty one of the file may stand where
  // this installation has none either (the schema's default for invoices),
  // but never blank one that is set.
  std::map<std::string, std::map<std::string, std::string>> hier;  // slug -> prefix column -> value
  {
    std::string sql = "SELECT `slug`";
    for (const char* k : kPraefixe) sql += std::string(", `") + k + "`";
    for (const auto& r : db.query(sql + " FROM `betriebe`")) {
      auto& m = hier[r.get<std::string>(0)];
      for (size_t i = 0; i < std::size(kPraefixe); ++i) m[kPraefixe[i]] = r.opt<std::string>(i + 1).value_or("");
    }
  }
  for (const auto& z : imp.Betriebe) {
    const std::string slug = trim(wert(z, "slug"));
    const std::string wer = "Betrieb „" + slug + "“: ";
    if (auto v = gegeben(z, "name"); v && trim(*v).empty()) throw Invalid(wer + "der Name (name) ist leer.");
    const auto gespeichert = hier.find(slug);
    for (const char* k : kPraefixe)
      if (auto v = gegeben(z, k); v && trim(*v).empty() && gespeichert != hier.end() &&
                                  !trim(gespeichert->second[k]).empty())
        throw Invalid(wer + "das Nummern-Präfix " + k + " ist leer und würde „" + gespeichert->second[k] +
                      "“ ersetzen.");
    if (auto v = gegeben(z, "bank_iban"); v && !trim(*v).empty() && !betriebe::IsValidIBAN(*v))
      throw Invalid(wer + "die IBAN „" + *v + "“ ist ungültig (Prüfziffer stimmt nicht).");
    if (auto v = gegeben(z, "vat_id"); v && !trim(*v).empty() && !betriebe::IsValidGermanVatID(*v))
      throw Invalid(wer + "die USt-IdNr. „" + *v + "“ ist ungültig (Prüfziffer stimmt nicht).");
    if (auto v = gegeben(z, "leitweg_id"); v && !trim(*v).empty() && !betriebe::IsValidLeitwegID(*v))
      throw Invalid(wer + "die Leitweg-ID „" + *v + "“ ist ungültig (Prüfziffer stimmt nicht).");
  }
  // A reference to what the file carries (an account, a bank account) that
  // names nothing here nor in the file refuses the file: imported, the
  // business would lose its revenue account without anybody knowing why.
  verweiseOhneZiel(zieleLesen(db, imp), imp,
                   [](const std::string& element, const std::string&, const std::string& attribut,
                      const std::string& w, VerweisArt art) {
                     if (reistMit(art, w))
                       throw Invalid(element + ", Attribut " + attribut + ": «" + w + "» – " + wasFehlt(art) +
                                     " gibt es hier nicht, und die Datei bringt keins. Die Datei wurde nicht importiert.");
                   });
  for (const auto& z : imp.BankAccounts)
    if (auto v = gegeben(z, "iban"); v && !trim(*v).empty() && !betriebe::IsValidIBAN(*v))
      throw Invalid("Bankkonto „" + wert(z, "name") + "“: die IBAN „" + *v + "“ ist ungültig (Prüfziffer stimmt nicht).");
  // Every setting the import takes, by the rule of the form that sets it:
  // one value the form would refuse refuses the whole file.
  for (const auto& e : imp.Settings) {
    const Einstellungsregel* regel = EinstellungsRegel(e.Key);
    if (!regel) continue;
    if (const std::string grund = EinstellungsWertPruefen(*regel, e.Value); !grund.empty()) {
      std::string gezeigt = e.Value;
      if (runeCount(gezeigt) > 60) {
        size_t i = 0;
        for (int k = 0; k < 60 && i < gezeigt.size(); ++k) nextRune(gezeigt, i);
        gezeigt = gezeigt.substr(0, i) + "…";
      }
      throw Invalid("Einstellung " + quote(e.Key) + " (" + regel->name + ") mit dem Wert „" + gezeigt + "“: " + grund +
                    ". Die Datei wurde nicht importiert.");
    }
  }
}

namespace {

// A value as the confirmation shows it: quoted, long ones cut.
std::string gezeigt(const std::string& w) {
  if (w.empty()) return "(leer)";
  std::string t = w;
  if (runeCount(t) > 80) {
    size_t i = 0;
    for (int k = 0; k < 80 && i < t.size(); ++k) nextRune(t, i);
    t = t.substr(0, i) + "…";
  }
  return "„" + t + "“";
}

}  // namespace

SettingsImportVorschau VorschauSettingsImport(const db::DB& db, const FullSettingsImport& imp) {
  SettingsImportVorschau v;
  // What is here, read once: the files are small, the tables too.
  std::map<std::string, std::pair<int64_t, std::string>> betriebe;  // slug -> (id, name)
  for (const auto& r : db.query("SELECT `slug`, `id`, `name` FROM `betriebe` ORDER BY `id`"))
    betriebe.emplace(r.get<std::string>(0), std::make_pair(r.get<int64_t>(1), r.get<std::string>(2)));
  struct Konto {
    std::string name;
    bool sachkonto = false, standard = false;
  };
  std::map<std::string, Konto> konten;  // IBAN without blanks, and "name:" + name
  std::string standardHier;
  for (const auto& r : db.query("SELECT `name`, `iban`, `chart_account_id`, `is_default` FROM `bank_accounts` ORDER BY `id`")) {
    const Konto k{r.opt<std::string>(0).value_or(""), !r.at(2).isNull(), r.opt<int64_t>(3).value_or(0) != 0};
    if (k.standard && standardHier.empty()) standardHier = k.name;
    if (const std::string iban = ohneLeer(r.opt<std::string>(1).value_or("")); !iban.empty()) konten.emplace(iban, k);
    konten.emplace("name:" + k.name, k);
  }
  std::set<std::pair<int64_t, std::string>> postfaecher;
  for (const auto& r : db.query("SELECT `betrieb_id`, `name` FROM `pop3_accounts`"))
    postfaecher.emplace(r.get<int64_t>(0), r.opt<std::string>(1).value_or(""));
  std::map<std::string, std::string> werte;
  for (const auto& r : db.query("SELECT `key`, `value` FROM `settings`"))
    werte.emplace(r.get<std::string>(0), r.opt<std::string>(1).value_or(""));
  // The accounts as they are here, to count what the file really changes.
  std::map<std::string, Zeile> kontenHier;
  for (auto& z : queryStringRows(db, "SELECT `account_number`, `name`, `account_type`, `description`, `is_system`, "
                                     "`tax_relevant`, `is_active` FROM `chart_of_accounts`"))
    kontenHier.emplace(z["account_number"], std::move(z));
  const std::set<std::string> bankSachkonten = bankSachkontenHier(db);

  for (const auto& z : imp.Betriebe) {
    const std::string slug = trim(wert(z, "slug"));
    if (slug.empty()) continue;
    if (auto it = betriebe.find(slug); it != betriebe.end()) v.Betriebe.push_back(it->second.second);
    else if (!trim(wert(z, "name")).empty()) v.NeueBetriebe.push_back(trim(wert(z, "name")));
  }
  std::set<std::string> genannt;
  for (const auto& e : imp.Settings) {
    if (trim(e.Key).empty()) continue;
    const Einstellungsregel* regel = EinstellungsRegel(e.Key);
    if (!regel) {
      if (genannt.insert(e.Key).second) v.NichtUebernommen.push_back(quote(e.Key) + " (" + NichtUebernommenGrund(e.Key) + ")");
      continue;
    }
    auto it = werte.find(e.Key);
    const std::string hier = it == werte.end() ? "" : it->second;
    if (it != werte.end() && hier == e.Value) continue;
    const std::string zeile = regel->name + ": " + gezeigt(hier) + " → " + gezeigt(e.Value);
    if (startsWith(e.Key, "org_")) v.Firmendaten.push_back(zeile);
    else if (endsWith(e.Key, "_next")) v.Zaehler.push_back(e.Key + ": " + (it == werte.end() ? "–" : hier) + " → " + e.Value);
    else v.Einstellungen.push_back(zeile);
  }
  std::string standardNeu;
  for (const auto& z : imp.BankAccounts) {
    auto it = trim(wert(z, "iban")).empty() ? konten.end() : konten.find(ohneLeer(wert(z, "iban")));
    if (it == konten.end()) it = konten.find("name:" + wert(z, "name"));
    const std::string name = it != konten.end() ? it->second.name : wert(z, "name");
    if (it != konten.end())
      v.Bankkonten.push_back(name + (it->second.sachkonto ? "" : " (erhält ein Sachkonto)"));
    else
      v.NeueBankkonten.push_back(name + (trim(wert(z, "iban")).empty() ? "" : " (" + wert(z, "iban") + ")") +
                                 " – erhält ein eigenes Sachkonto");
    if (boolishInt(wert(z, "is_default")) && standardNeu.empty()) standardNeu = name;
  }
  if (!standardNeu.empty() && standardNeu != standardHier)
    v.Standardkonto = "„" + standardNeu + "“" + (standardHier.empty() ? "" : " (bisher „" + standardHier + "“)");
  for (const auto& z : imp.Accounts) {
    const std::string nr = wert(z, "account_number");
    if (trim(nr).empty()) continue;
    const auto hier = kontenHier.find(nr);
    if (hier == kontenHier.end()) {
      ++v.NeueKonten;
      continue;
    }
    const bool bank = bankSachkonten.count(nr) > 0;
    for (const char* k : {"name", "account_type", "description", "is_system", "tax_relevant", "is_active"}) {
      if (bank && (std::string_view(k) == "name" || std::string_view(k) == "description")) continue;
      auto it = z.find(k);
      if (it != z.end() && it->second != wert(hier->second, k)) {
        ++v.Konten;
        break;
      }
    }
  }
  // every new bank account gets a ledger account of its own
  v.NeueKonten += int64_t(v.NeueBankkonten.size());
  for (auto& t : nichtMitgereist(db, imp)) v.NichtUebernommen.push_back(std::move(t));
  v.Vorlagen = int64_t(imp.MailTemplates.size());
  v.Zahlungsarten = int64_t(imp.PaymentMethods.size());
  v.Layouts = int64_t(imp.PDFLayouts.size());
  v.Regeln = int64_t(imp.Rules.size());
  v.Zielspeicher = int64_t(imp.FTPS && !imp.FTPS->empty()) + int64_t(imp.WebDAV && !imp.WebDAV->empty());
  for (const auto& z : imp.POP3Accounts) {
    auto b = betriebe.find(wert(z, "betrieb_slug"));
    if (b == betriebe.end() || trim(wert(z, "name")).empty()) continue;
    if (postfaecher.count({b->second.first, wert(z, "name")}))
      v.Postfaecher.push_back(wert(z, "name") + " (" + b->second.second + ")");
  }
  return v;
}

FullSettingsImportCounts ApplyFullSettingsImport(const db::DB& db, const db::Dialect&, const std::string& appKey,
                                                 const FullSettingsImport& roh) {
  const FullSettingsImport imp = GeprueftesSettingsImport(db, roh);
  const std::vector<std::string> hinweise = nichtMitgereist(db, imp);
  std::optional<geheim::Set> ftps, webdav;
  if (imp.FTPS && !imp.FTPS->empty()) ftps = zugangMischen(db, appKey, "backup_ftps", *imp.FTPS);
  if (imp.WebDAV && !imp.WebDAV->empty()) webdav = zugangMischen(db, appKey, "backup_webdav", *imp.WebDAV);

  return db::mitWiederholung([&] {
    return db.transaction([&](db::Tx& tx) {
      FullSettingsImportCounts n;
      PflichtText pflicht(tx);
      n.NichtUebernommen.clear();  // a repeated run names them once
      n.Settings = ApplySettingsImport(tx, imp.Settings, &n.NichtUebernommen);
      n.NichtUebernommen.insert(n.NichtUebernommen.end(), hinweise.begin(), hinweise.end());
      // The ledger accounts this installation's bank accounts book on keep
      // their names: the file's account of that number is another bank's.
      const std::set<std::string> bankSachkonten = bankSachkontenHier(tx);

      // Each imported bank account has its ledger account afterwards (a new
      // one gets the next free bank account number, as the bank account
      // form gives it), and one default remains: the file's, else the one
      // here.
      finance::BankAccountRepository bankkonten(db);
      int64_t standard = 0;
      for (const auto& z : imp.BankAccounts) {
        zeile("Bankkonto " + quote(wert(z, "name")), [&] {
          static const std::vector<std::string> kSpalten = {"name", "short_code", "iban", "bic", "bank_name",
                                                            "account_holder", "sepa_creditor_id", "is_default",
                                                            "is_active"};
          db::Value id = trim(wert(z, "iban")).empty() ? db::Value() : bankkontoNachIBAN(tx, wert(z, "iban"));
          if (!id.isNull()) {
            std::vector<std::string> cols;
            db::Params werte;
            for (const auto& c : kSpalten)
              if (auto it = z.find(c); it != z.end()) {
                cols.push_back(c);
                werte.push_back(pflicht.wert("bank_accounts", c, it->second));
              }
            if (!cols.empty()) {
              std::string sql = "UPDATE `bank_accounts` SET ";
              for (size_t i = 0; i < cols.size(); ++i) sql += (i ? ", `" : "`") + cols[i] + "` = ?";
              sql += " WHERE `id` = ?";
              werte.push_back(id);
              tx.exec(sql, werte);
            }
          } else {
            upsertByKey(tx, pflicht, "bank_accounts", "name", wert(z, "name"), z, kSpalten);
            id = lookupID(tx, "SELECT `id` FROM `bank_accounts` WHERE `name` = ? ORDER BY `id` LIMIT 1", wert(z, "name"));
          }
          if (id.isNull()) throw Error("das Bankkonto ist nach dem Schreiben nicht zu finden");
          const int64_t konto = id.asInt();
          if (tx.queryRow("SELECT `chart_account_id` FROM `bank_accounts` WHERE `id` = ?", {konto}).at(0).isNull())
            bankkonten.EnsureChartAccountTx(tx, konto, "");
          if (boolishInt(wert(z, "is_default")) && !standard) standard = konto;
        });
        ++n.BankAccounts;
      }
      if (!imp.BankAccounts.empty()) bankkonten.NormalizeDefaultsTx(tx, standard);

      for (const auto& z : imp.Accounts) {
        if (trim(wert(z, "account_number")).empty()) continue;
        zeile("Konto " + quote(wert(z, "account_number")), [&] {
          if (bankSachkonten.count(wert(z, "account_number")))
            upsertByKey(tx, pflicht, "chart_of_accounts", "account_number", wert(z, "account_number"), z,
                        {"account_type", "is_system", "tax_relevant", "is_active"});
          else
            upsertByKey(tx, pflicht, "chart_of_accounts", "account_number", wert(z, "account_number"), z,
                        {"name", "account_type", "description", "is_system", "tax_relevant", "is_active"});
        });
        ++n.Accounts;
      }

      for (const auto& z : imp.MailTemplates) {
        if (trim(wert(z, "template_key")).empty()) continue;
        zeile("E-Mail-Vorlage " + quote(wert(z, "template_key")), [&] {
          upsertByKey(tx, pflicht, "pdf_templates", "template_key", wert(z, "template_key"), z,
                      {"name", "short_code", "subject", "body"});
        });
        ++n.MailTemplates;
      }

      for (const auto& z : imp.Betriebe) {
        zeile("Betrieb " + quote(trim(wert(z, "slug"))), [&] {
          if (updateOrInsertBetrieb(tx, pflicht, z)) ++n.BetriebeNew;
        });
        ++n.Betriebe;
      }

      for (const auto& z : imp.POP3Accounts) {
        const db::Value b = betriebNachSlug(tx, wert(z, "betrieb_slug"));
        const std::string name = trim(wert(z, "name"));
        if (b.isNull() || name.empty()) {
          ++n.POP3Skipped;
          continue;
        }
        zeile("POP3-Konto " + quote(name), [&] {
          auto vorhanden = tx.queryOpt(
              "SELECT `id` FROM `pop3_accounts` WHERE `betrieb_id` = ? AND `name` = ? ORDER BY `id` LIMIT 1",
              {b, wert(z, "name")});
          if (vorhanden)
            tx.exec("UPDATE `pop3_accounts` SET `host` = ?, `port` = ?, `encryption` = ?, `username` = ?, "
                    "`is_active` = ? WHERE `id` = ?",
                    {wert(z, "host"), wert(z, "port"), wert(z, "encryption"), wert(z, "username"),
                     wert(z, "is_active"), vorhanden->get<int64_t>(0)});
          else
            tx.exec("INSERT INTO `pop3_accounts` (`betrieb_id`, `name`, `host`, `port`, `encryption`, `username`, "
                    "`is_active`) VALUES (?, ?, ?, ?, ?, ?, ?)",
                    {b, wert(z, "name"), wert(z, "host"), wert(z, "port"), wert(z, "encryption"),
                     wert(z, "username"), wert(z, "is_active")});
        });
        ++n.POP3Accounts;
      }

      for (const auto& z : imp.PaymentMethods) {
        const db::Value b = betriebNachSlug(tx, wert(z, "slug"));
        if (b.isNull()) continue;
        zeile("Zahlungsart " + quote(wert(z, "method_key")), [&] {
          auto vorhanden = tx.queryOpt(
              "SELECT `id` FROM `betrieb_payment_methods` WHERE `betrieb_id` = ? AND `method_key` = ? ORDER BY `id` "
              "LIMIT 1",
              {b, wert(z, "method_key")});
          const db::Value note = nullWennLeer(wert(z, "payment_note"));
          if (vorhanden)
            tx.exec("UPDATE `betrieb_payment_methods` SET `label` = ?, `is_active` = ?, `sort_order` = ?, "
                    "`payment_note` = ?, `epc_qr_enabled` = ? WHERE `id` = ?",
                    {wert(z, "label"), wert(z, "is_active"), wert(z, "sort_order"), note, wert(z, "epc_qr_enabled"),
                     vorhanden->get<int64_t>(0)});
          else
            tx.exec("INSERT INTO `betrieb_payment_methods` (`betrieb_id`, `method_key`, `label`, `is_active`, "
                    "`sort_order`, `payment_note`, `epc_qr_enabled`) VALUES (?, ?, ?, ?, ?, ?, ?)",
                    {b, wert(z, "method_key"), wert(z, "label"), wert(z, "is_active"), wert(z, "sort_order"), note,
                     wert(z, "epc_qr_enabled")});
        });
        ++n.PaymentMethods;
      }

      for (const auto& z : imp.PDFLayouts) {
        const db::Value b = betriebNachSlug(tx, wert(z, "slug"));
        if (b.isNull()) {
          ++n.PDFLayoutsSkipped;
          continue;
        }
        zeile("PDF-Layout " + quote(wert(z, "slug")), [&] {
          std::vector<std::string> cols;
          db::Params werte;
          auto nimm = [&](const std::string& c) {
            auto it = z.find(c);
            if (it == z.end()) return;
            std::string v = it->second;
            if ((c == "pdf_letterhead_pdf_path" || c == "pdf_letterhead_followup_pdf_path") &&
                !briefpapierPfadErlaubt(v)) {
              log::line(log::kWarnung, "Einstellungs-Import: Briefpapier-Pfad von " + wert(z, "slug") +
                                           " liegt nicht im Upload-Ordner und bleibt leer");
              ++n.LetterheadPathsSkipped;
              v.clear();
            }
            cols.push_back(c);
            werte.push_back(pflicht.wert("betriebe", c, v));
          };
          for (const auto& c : kLayoutSpalten) nimm(c);
          for (const auto& c : kLayoutTexte) nimm(c);
          if (cols.empty()) return;
          std::string sql = "UPDATE `betriebe` SET ";
          for (size_t i = 0; i < cols.size(); ++i) sql += (i ? ", `" : "`") + cols[i] + "` = ?";
          sql += " WHERE `id` = ?";
          werte.push_back(b);
          tx.exec(sql, werte);
        });
        ++n.PDFLayouts;
      }

      if (ftps) {
        finance::StoreCredential(tx, appKey, "backup_ftps", *ftps);
        ++n.BackupDestinations;
      }
      if (webdav) {
        finance::StoreCredential(tx, appKey, "backup_webdav", *webdav);
        ++n.BackupDestinations;
      }

      for (const auto& z : imp.Rules) {
        const std::string iban = trim(wert(z, "match_iban")), name = trim(wert(z, "match_name")),
                          zweck = trim(wert(z, "match_purpose"));
        if (iban.empty() && name.empty() && zweck.empty()) continue;
        zeile("Wiedererkennungsregel " + quote(trim(wert(z, "label"))), [&] {
          const std::string d = wert(z, "direction");
          const std::string richtung = d.empty() ? "debit" : d;  // the column's default
          const std::string m = wert(z, "vat_booking_mode");
          const db::Value modus = m == "input" || m == "output" ? db::Value(m) : db::Value();
          const db::Value betrieb = betriebNachSlug(tx, wert(z, "betrieb_slug"));
          auto konto = [&](const char* k) {
            const std::string nr = wert(z, k);
            return nr.empty() ? db::Value()
                              : kontoNachNummer(tx, betrieb, nr);
          };
          db::Params werte{nullWennLeer(trim(wert(z, "label"))),
                           nullWennLeer(iban),
                           nullWennLeer(name),
                           nullWennLeer(zweck),
                           richtung,
                           boolishInt(wert(z, "is_active")),
                           boolishInt(wert(z, "auto_book")),
                           betrieb,
                           konto("debit_account_number"),
                           konto("credit_account_number"),
                           nullWennLeer(wert(z, "vat_rate")),
                           konto("vat_account_number"),
                           modus};
          auto vorhanden = tx.queryOpt(
              "SELECT `id` FROM `bank_import_rules` WHERE COALESCE(`match_iban`, '') = ? AND COALESCE(`match_name`, "
              "'') = ? AND COALESCE(`match_purpose`, '') = ? AND `direction` = ? ORDER BY `id` LIMIT 1",
              {iban, name, zweck, richtung});
          if (vorhanden) {
            werte.push_back(vorhanden->get<int64_t>(0));
            tx.exec("UPDATE `bank_import_rules` SET `label` = ?, `match_iban` = ?, `match_name` = ?, "
                    "`match_purpose` = ?, `direction` = ?, `is_active` = ?, `auto_book` = ?, `betrieb_id` = ?, "
                    "`debit_account_id` = ?, `credit_account_id` = ?, `vat_rate` = ?, `vat_account_id` = ?, "
                    "`vat_booking_mode` = ? WHERE `id` = ?",
                    werte);
          } else {
            tx.exec("INSERT INTO `bank_import_rules` (`label`, `match_iban`, `match_name`, `match_purpose`, "
                    "`direction`, `is_active`, `auto_book`, `betrieb_id`, `debit_account_id`, `credit_account_id`, "
                    "`vat_rate`, `vat_account_id`, `vat_booking_mode`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    werte);
          }
        });
        ++n.Rules;
      }
      return n;
    });
  });
}

}  // namespace kh::backup
