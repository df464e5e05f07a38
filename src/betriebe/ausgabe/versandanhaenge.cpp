// The automatic mail attachments: rules with their files and the sending log.
#include "betriebe/ausgabe/versandanhaenge.h"

#include <openssl/rand.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <istream>
#include <set>

#include "betriebe/belege/beleg_intern.h"
#include "betriebe/belege/beleg.h"
#include "betriebe/belege/beleg_anhang.h"
#include "betriebe/kunden/kunden.h"
#include "common/error.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "uploadpath/uploadpath.h"
#include "common/uhr.h"

namespace kh::betriebe {

namespace {

// The first n characters (code points) of UTF-8 text.
std::string vaKuerzen(const std::string& s, size_t n) { return ersteZeichen(s, n); }

// The range checks run first because month and day are cast to unsigned afterwards. The calendar
// check then catches days the month doesn't have: 2025-02-29 fails, 2024-02-29 passes.
bool vaGueltigesDatum(int j, int m, int t) {
  if (j < 1900 || j > 2999 || m < 1 || m > 12 || t < 1) return false;
  return std::chrono::year_month_day(std::chrono::year(j), std::chrono::month(unsigned(m)), std::chrono::day(unsigned(t)))
      .ok();
}

// "2006-01-02" or "02.01.2006" to year-month-day; empty stays empty.
std::string vaDatum(const std::string& roh) {
  const std::string s = trim(roh);
  if (s.empty()) return "";
  int j = 0, m = 0, t = 0;
  char rest = 0;
  bool ok = false;
  // The trailing %c accepts a date only when nothing follows the day: "2024-01-1x" is also ten
  // characters long with both dashes in place, but it fills four fields instead of three and is
  // refused. Size and separator positions pick the format, so "1.2.2024" without leading zeros is
  // refused too.
  if (s.size() == 10 && s[4] == '-' && s[7] == '-') ok = std::sscanf(s.c_str(), "%4d-%2d-%2d%c", &j, &m, &t, &rest) == 3;
  else if (s.size() == 10 && s[2] == '.' && s[5] == '.') ok = std::sscanf(s.c_str(), "%2d.%2d.%4d%c", &t, &m, &j, &rest) == 3;
  if (!ok || !vaGueltigesDatum(j, m, t)) throw Error("ungültiges Datum (TT.MM.JJJJ oder JJJJ-MM-TT)");
  char buf[16];
  // Zero padding keeps the result at ten characters, so plain string comparison equals date order.
  // Speichern, Laeuft and the period test in Passend depend on that.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", j, m, t);
  return buf;
}

// Expects year-month-day and cuts by position: "2025-03-01" becomes "01.03.2025". Anything shorter
// than ten characters comes back unchanged, which also keeps substr within the text.
std::string vaDatumDE(const std::string& iso) {
  if (iso.size() < 10) return iso;
  return iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4);
}

// Shared start of every query that loads full rules. vaScan reads the columns by position, so a
// new column must be added in both places with the same index. The left joins keep rules without a
// business or customer group, and the trailing space lets callers append WHERE or ORDER BY
// directly.
constexpr const char* kRegelSpalten =
    "SELECT r.`id`, COALESCE(r.`betrieb_id`, 0), r.`name`, r.`document_types`, r.`valid_from`, r.`valid_until`, "
    "COALESCE(r.`customer_group_id`, 0), r.`customer_kind`, r.`language`, r.`once_per_customer`, "
    "COALESCE(r.`mail_text`, ''), r.`is_active`, r.`sort_order`, r.`file_name`, r.`file_path`, r.`mime_type`, "
    "r.`file_size`, r.`sha256`, r.`created_at`, r.`updated_at`, COALESCE(b.`name`, ''), COALESCE(g.`name`, ''), "
    "(SELECT COUNT(*) FROM `mail_auto_attachment_log` l WHERE l.`rule_id` = r.`id`) "
    "FROM `mail_auto_attachments` r LEFT JOIN `betriebe` b ON b.`id` = r.`betrieb_id` "
    "LEFT JOIN `customer_groups` g ON g.`id` = r.`customer_group_id` ";

// Turns one row of kRegelSpalten into a rule, with indexes 0 to 22 in the order of that SELECT.
// NULL ids arrive as 0 through COALESCE, which the struct reads as "all".
VersandAnhangRegel vaScan(const db::Row& row) {
  VersandAnhangRegel r;
  r.ID = row.get<int64_t>(0);
  r.BetriebID = row.get<int64_t>(1);
  r.Name = row.get<std::string>(2);
  // The column is stored with a comma at both ends, such as ",offer,invoice,", so empty pieces
  // from the split are dropped.
  for (const auto& a : split(row.get<std::string>(3), ','))
    if (!a.empty()) r.Belegarten.push_back(a);
  r.GueltigAb = normalizeDate(row.at(4));
  r.GueltigBis = normalizeDate(row.at(5));
  r.KundengruppeID = row.get<int64_t>(6);
  r.Kundenart = row.get<std::string>(7);
  r.Sprache = row.get<std::string>(8);
  r.EinmalJeKunde = row.get<int64_t>(9) != 0;
  r.Mailtext = row.get<std::string>(10);
  r.Aktiv = row.get<int64_t>(11) != 0;
  r.Sortierung = row.get<int64_t>(12);
  r.FileName = row.get<std::string>(13);
  r.FilePath = row.get<std::string>(14);
  r.MimeType = row.get<std::string>(15);
  r.FileSize = row.get<int64_t>(16);
  r.SHA256 = row.get<std::string>(17);
  r.CreatedAt = normalizeDateTime(row.at(18));
  r.UpdatedAt = normalizeDateTime(row.at(19));
  r.BetriebName = row.get<std::string>(20);
  r.KundengruppeTxt = row.get<std::string>(21);
  r.Versendet = row.get<int64_t>(22);
  return r;
}

// The file of a rule, read and checked but not yet stored.
struct vaDatei {
  // inhalt holds the file's bytes in memory and hash is the SHA-256 over exactly those bytes. A
  // value returned by vaDateiLesen has between 1 and 5242880 bytes.
  std::string name, mime, inhalt, hash;
};

// Throws on the first failed check and writes nothing to disk, so Speichern can call it before it
// touches the upload directory or the database.
vaDatei vaDateiLesen(const std::string& dateiname, std::istream& quelle) {
  vaDatei f;
  f.name = anhangName(dateiname);
  f.mime = AnhangMimeTyp(f.name);
  if (f.mime.empty())
    throw Error("dieser Dateityp ist als Anhang nicht zugelassen (erlaubt: PDF, Bilder, CSV, TXT, XML, Excel, Word, "
                "OpenDocument, ZIP)");
  // One byte more than the limit is requested, which reveals an oversized file without reading it
  // to its end: a file of exactly 5242880 bytes passes, while a count of 5242881 means too large.
  f.inhalt.resize(size_t(kVersandAnhangMaxBytes + 1));
  quelle.read(f.inhalt.data(), std::streamsize(f.inhalt.size()));
  // A file shorter than the buffer sets eofbit and failbit, which is the normal case here. For
  // that reason only badbit counts as a read error, and gcount gives the real length.
  if (quelle.bad()) throw Error("Datei konnte nicht gelesen werden: Lesefehler");
  f.inhalt.resize(size_t(quelle.gcount()));
  if (f.inhalt.empty()) throw Error("die Datei ist leer");
  if (int64_t(f.inhalt.size()) > kVersandAnhangMaxBytes)
    throw Error("die Datei ist größer als " + std::to_string(kVersandAnhangMaxBytes / (1024 * 1024)) + " MB");
  // The extension goes in lower case and without its dot, so "Flyer.PDF" is checked as "pdf". A
  // name without a dot gives an empty extension.
  const auto punkt = f.name.find_last_of('.');
  const std::string ext = punkt == std::string::npos ? "" : toLower(f.name.substr(punkt + 1));
  if (!anhangInhaltPasst(ext, f.inhalt)) throw Error("der Inhalt der Datei passt nicht zur Dateiendung");
  f.hash = sha256Hex(f.inhalt);
  return f;
}

}  // namespace

// The list is built once on the first call and lives until the program ends, so references and
// iterators into it stay valid. Besides the display it decides which types Speichern accepts and
// for which documents Passend looks for rules at all.
const std::vector<VersandAnhangBelegart>& VersandAnhangBelegarten() {
  static const std::vector<VersandAnhangBelegart> l{{"offer", "Angebot"},
                                                    {"order_confirmation", "Auftragsbestätigung"},
                                                    {"delivery_note", "Lieferschein"},
                                                    {"invoice", "Rechnung"},
                                                    {"credit_note", "Gutschrift/Korrektur"}};
  return l;
}

// Fills just the size of a temporary BelegAnhang to reuse its formatting, so rule files and
// document attachments show sizes alike.
std::string VersandAnhangRegel::GroesseText() const {
  BelegAnhang a;
  a.FileSize = FileSize;
  return a.GroesseText();
}

// Walks the fixed list instead of the rule's own, so the names appear in display order whatever
// order was stored. A value outside the list is left out.
std::string VersandAnhangRegel::BelegartenText() const {
  std::vector<std::string> namen;
  for (const auto& a : VersandAnhangBelegarten())
    if (HatBelegart(a.Wert)) namen.push_back(a.Name);
  return join(namen, ", ");
}

// An open side shortens the text: a start of 2025-03-01 without an end gives "ab 01.03.2025", and
// no dates at all give "unbegrenzt".
std::string VersandAnhangRegel::ZeitraumText() const {
  if (GueltigAb.empty() && GueltigBis.empty()) return "unbegrenzt";
  if (GueltigBis.empty()) return "ab " + vaDatumDE(GueltigAb);
  if (GueltigAb.empty()) return "bis " + vaDatumDE(GueltigBis);
  return vaDatumDE(GueltigAb) + " – " + vaDatumDE(GueltigBis);
}

// Both ends are inclusive: a rule ending on 2025-03-31 still runs that day. Customer, business and
// document type play no part here; Passend repeats this test in SQL and adds those conditions.
bool VersandAnhangRegel::Laeuft(const std::string& heute) const {
  return Aktiv && (GueltigAb.empty() || heute >= GueltigAb) && (GueltigBis.empty() || heute <= GueltigBis);
}

bool VersandAnhangRegel::HatBelegart(const std::string& art) const {
  return std::find(Belegarten.begin(), Belegarten.end(), art) != Belegarten.end();
}

std::vector<VersandAnhangRegel> VersandAnhangRepository::Liste(int64_t betriebID) const {
  std::vector<VersandAnhangRegel> out;
  std::string sql = kRegelSpalten;
  db::Params p;
  // Zero or a negative id adds no condition and lists the rules of all businesses. A NULL
  // betrieb_id marks a global rule, which therefore shows up for every business.
  if (betriebID > 0) {
    sql += "WHERE r.`betrieb_id` IS NULL OR r.`betrieb_id` = ? ";
    p.push_back(betriebID);
  }
  sql += "ORDER BY r.`sort_order`, r.`name`, r.`id` LIMIT 1000";
  for (const auto& row : DB.query(sql, p)) out.push_back(vaScan(row));
  return out;
}

VersandAnhangRegel VersandAnhangRepository::Regel(int64_t id) const {
  auto row = DB.queryOpt(std::string(kRegelSpalten) + "WHERE r.`id` = ?", {id});
  if (!row) throw NotFound("Regel nicht gefunden");
  return vaScan(*row);
}

// Works in a fixed order: check the input, load the old rule, read and check the upload, write the
// new file, save the row, remove the replaced file. Until the row is saved the old file stays
// untouched, so the existing rule remains usable after an error.
int64_t VersandAnhangRepository::Speichern(int64_t id, const std::string& dateiname, std::istream* datei,
                                           int64_t userID, const VersandAnhangEingabe& in) const {
  // Check everything before anything is stored.
  const std::string name = vaKuerzen(trim(in.Name), 120);
  if (name.empty()) throw Error("bitte einen Namen angeben");
  std::vector<std::string> arten;
  for (const auto& roh : in.Belegarten) {
    const std::string a = trim(roh);
    const bool bekannt = std::any_of(VersandAnhangBelegarten().begin(), VersandAnhangBelegarten().end(),
                                     [&](const auto& b) { return b.Wert == a; });
    // Unknown and repeated types are dropped silently; input of "invoice", "invoice" and "foo"
    // leaves one "invoice". It becomes an error when nothing remains.
    if (bekannt && std::find(arten.begin(), arten.end(), a) == arten.end()) arten.push_back(a);
  }
  if (arten.empty()) throw Error("bitte mindestens eine Belegart wählen");
  const std::string ab = vaDatum(in.GueltigAb), bis = vaDatum(in.GueltigBis);
  // Comparing the strings works because vaDatum returns padded year-month-day. Equal dates are
  // allowed and give a campaign of one day.
  if (!ab.empty() && !bis.empty() && bis < ab) throw Error("das Ende der Kampagne liegt vor ihrem Beginn");
  const std::string art = trim(in.Kundenart);
  if (!art.empty() && art != "person" && art != "company") throw Error("ungültige Kundenart");
  std::string sprache = toLower(trim(in.Sprache));
  // Anything but two letters a to z is cleared without an error, and an empty language means no
  // language condition: "DE" becomes "de", while "de-DE" becomes empty and the rule applies to all
  // languages.
  if (sprache.size() != 2 || !std::all_of(sprache.begin(), sprache.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
    sprache.clear();
  std::string text = in.Mailtext;
  // Pairs must be replaced before single carriage returns. In the reverse order "\r\n" would turn
  // into two line breaks.
  for (size_t p; (p = text.find("\r\n")) != std::string::npos;) text.replace(p, 2, "\n");
  std::replace(text.begin(), text.end(), '\r', '\n');
  text = vaKuerzen(trim(text), 4000);

  std::optional<VersandAnhangRegel> alt;
  // Throws NotFound for an unknown id, so an update can't leave behind a file for a rule that
  // doesn't exist. From here on an empty alt means a new rule, which needs a file.
  if (id > 0) alt = Regel(id);
  const bool mitDatei = datei != nullptr;
  if (!alt && !mitDatei) throw Error("bitte eine Datei hochladen");
  std::optional<vaDatei> neu;
  if (mitDatei) {
    neu = vaDateiLesen(dateiname, *datei);
    if (UploadsDir.empty()) throw Error("kein Upload-Verzeichnis konfiguriert");
  }

  // The new file first, so that a failing write leaves the rule as it was.
  std::string pfad;
  // pfad is the relative path that goes into the row, dateipfad the resolved location used for
  // cleaning up. Keeping the row relative lets UploadsDir move without changing stored rules.
  std::filesystem::path dateipfad;
  if (neu) {
    unsigned char zufall[6];
    RAND_bytes(zufall, sizeof zufall);
    std::string hex;
    // Each byte becomes two digits, with a leading zero where needed, so six bytes give twelve
    // characters; b has room for two digits and the terminator. The random part separates files
    // stored within the same second.
    for (unsigned char c : zufall) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", c);
      hex += b;
    }
    const auto punkt = neu->name.find_last_of('.');
    // Unlike in vaDateiLesen the dot stays in, because ext is appended directly to the file name.
    // The uploaded name itself is kept for file_name and doesn't enter the path.
    const std::string ext = punkt == std::string::npos ? "" : toLower(neu->name.substr(punkt));
    pfad = uploadpath::Dated("betriebe/versandanhaenge", "regel_" + belegJetzt("%Y%m%d%H%M%S") + "_" + hex + ext,
                             uhr::jetzt());
    dateipfad = uploadpath::Resolve(UploadsDir, pfad);
    // Whole under its name or not at all (a full disk says so in its words).
    try {
      uploadpath::Anlegen(UploadsDir, pfad, neu->inhalt, 0640);
    } catch (...) {
      rethrowWrapped("Datei konnte nicht gespeichert werden");
    }
  }

  const std::string jetzt = belegJetzt("%Y-%m-%d %H:%M:%S");
  // The outer commas let Passend search for whole entries: ",offer,invoice," contains ",invoice,".
  // Without them the first and last type would not match.
  const std::string artenText = "," + join(arten, ",") + ",";
  // Empty dates and texts are stored as NULL, since Passend recognises an open period by IS NULL.
  // Kundenart and Sprache are bound directly instead, because their "no condition" value in the
  // queries is the empty string.
  auto n = [](const std::string& s) { return s.empty() ? db::Value() : db::Value(s); };
  const db::Value betrieb = in.BetriebID > 0 ? db::Value(in.BetriebID) : db::Value();
  const db::Value gruppe = in.KundengruppeID > 0 ? db::Value(in.KundengruppeID) : db::Value();
  int64_t ergebnis = id;
  try {
    db::mitWiederholung([&] {
      if (!alt) {
        ergebnis = DB.exec("INSERT INTO `mail_auto_attachments` (`betrieb_id`, `name`, `document_types`, `valid_from`, "
                           "`valid_until`, `customer_group_id`, `customer_kind`, `language`, `once_per_customer`, "
                           "`mail_text`, `is_active`, `sort_order`, `file_name`, `file_path`, `mime_type`, "
                           "`file_size`, `sha256`, `created_by`, `created_at`, `updated_at`) VALUES (?, ?, ?, ?, ?, "
                           "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           {betrieb, name, artenText, n(ab), n(bis), gruppe, art, sprache,
                            int64_t(in.EinmalJeKunde ? 1 : 0), n(text), int64_t(in.Aktiv ? 1 : 0), in.Sortierung,
                            neu->name, pfad, neu->mime, int64_t(neu->inhalt.size()), neu->hash,
                            userID > 0 ? db::Value(userID) : db::Value(), jetzt, jetzt})
                       .lastInsertId;
        return;
      }
      // Statement and parameters are built inside the lambda, so a repeated run would start from
      // fresh ones instead of appending the file columns twice.
      std::string sql =
          "UPDATE `mail_auto_attachments` SET `betrieb_id` = ?, `name` = ?, `document_types` = ?, `valid_from` = ?, "
          "`valid_until` = ?, `customer_group_id` = ?, `customer_kind` = ?, `language` = ?, `once_per_customer` = ?, "
          "`mail_text` = ?, `is_active` = ?, `sort_order` = ?, `updated_at` = ?";
      db::Params p{betrieb, name, artenText, n(ab), n(bis), gruppe, art, sprache, int64_t(in.EinmalJeKunde ? 1 : 0),
                   n(text), int64_t(in.Aktiv ? 1 : 0), in.Sortierung, jetzt};
      // Without an upload the file columns aren't mentioned, so name, path, type, size and hash
      // keep describing the file already stored. The values must follow the order of the
      // placeholders, with the id last.
      if (neu) {
        sql += ", `file_name` = ?, `file_path` = ?, `mime_type` = ?, `file_size` = ?, `sha256` = ?";
        for (db::Value v : {db::Value(neu->name), db::Value(pfad), db::Value(neu->mime),
                            db::Value(int64_t(neu->inhalt.size())), db::Value(neu->hash)})
          p.push_back(v);
      }
      sql += " WHERE `id` = ?";
      p.push_back(id);
      DB.exec(sql, p);
    });
  } catch (...) {
    // The row doesn't point to the new file, so it is removed again. The error_code overload keeps
    // a failed removal from throwing and hiding the database error.
    std::error_code ec;
    if (neu) std::filesystem::remove(dateipfad, ec);
    rethrowWrapped("Regel konnte nicht gespeichert werden");
  }
  // The replaced file goes only after the row points to the new one.
  if (alt && neu && alt->FilePath != pfad) {
    // A failed removal is ignored: the rule is already saved with its new file, and at worst the
    // old one stays on disk.
    std::error_code ec;
    std::filesystem::remove(uploadpath::Resolve(UploadsDir, alt->FilePath), ec);
  }
  return ergebnis;
}

void VersandAnhangRepository::AktivSetzen(int64_t id, bool aktiv) const {
  db::mitWiederholung([&] {
    const auto r = DB.exec("UPDATE `mail_auto_attachments` SET `is_active` = ?, `updated_at` = ? WHERE `id` = ?",
                           {int64_t(aktiv ? 1 : 0), belegJetzt("%Y-%m-%d %H:%M:%S"), id});
    // Zero affected rows doesn't prove that the rule is missing, as MySQL by default counts
    // changed rows: setting the same state twice within one second changes nothing. The second
    // query tells the two cases apart.
    if (r.rowsAffected == 0 && !DB.queryOpt("SELECT 1 FROM `mail_auto_attachments` WHERE `id` = ?", {id}))
      throw NotFound("Regel nicht gefunden");
  });
}

void VersandAnhangRepository::Loeschen(int64_t id) const {
  std::string pfad;
  db::mitWiederholung([&] {
    DB.transaction([&](db::Tx& tx) {
      // The path is read in the same transaction, because it is gone with the row and is still
      // needed after the commit.
      auto row = tx.queryOpt("SELECT `file_path` FROM `mail_auto_attachments` WHERE `id` = ?", {id});
      if (!row) throw NotFound("Regel nicht gefunden");
      pfad = row->get<std::string>(0);
      // Log rows are detached before the rule disappears, so none refers to a missing rule. They
      // remain readable through the rule and file names copied into them, but Protokoll no longer
      // finds them by rule id.
      tx.exec("UPDATE `mail_auto_attachment_log` SET `rule_id` = NULL WHERE `rule_id` = ?", {id});
      tx.exec("DELETE FROM `mail_auto_attachments` WHERE `id` = ?", {id});
    });
  });
  // The file goes after the commit: a failed delete keeps the rule whole.
  if (!UploadsDir.empty() && !pfad.empty()) {
    std::error_code ec;
    std::filesystem::remove(uploadpath::Resolve(UploadsDir, pfad), ec);
  }
}

std::string VersandAnhangRepository::Daten(const VersandAnhangRegel& r) const {
  if (UploadsDir.empty()) throw Error("kein Upload-Verzeichnis konfiguriert");
  std::ifstream f(Pfad(r), std::ios::binary);
  if (!f) throw Error("Datei " + r.FileName + " nicht lesbar");
  // The extra parentheses around the first iterator make this a variable; without them the line
  // would declare a function. The whole file is held in memory, and binary mode keeps its bytes
  // unchanged.
  std::string inhalt((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) throw Error("Datei " + r.FileName + " nicht lesbar");
  return inhalt;
}

// Doesn't check whether UploadsDir is set; Daten does that before calling it.
std::filesystem::path VersandAnhangRepository::Pfad(const VersandAnhangRegel& r) const {
  return uploadpath::Resolve(UploadsDir, r.FilePath);
}

// Only selects and records nothing. For once-per-customer rules to stop matching, Protokollieren
// must be called with the customer's id after the mail has gone out.
std::vector<VersandAnhangRegel> VersandAnhangRepository::Passend(const Document& d, const Customer* k,
                                                                 const std::string& heute) const {
  const bool regelArt = std::any_of(VersandAnhangBelegarten().begin(), VersandAnhangBelegarten().end(),
                                    [&](const auto& a) { return a.Wert == d.DocumentType; });
  // Returns early for types outside the list, which also keeps other values out of the LIKE
  // pattern; an empty type would otherwise search for ",,".
  if (!regelArt) return {};
  // Conditions on the customer need a customer with an id.
  const int64_t kundeID = k && k->ID > 0 ? k->ID : 0;
  // A customer without a group gets 0. Stored groups are positive or NULL, so 0 matches only rules
  // without a group condition.
  const int64_t gruppe = kundeID ? k->CustomerGroupID.value_or(0) : 0;
  const std::string art = kundeID ? trim(k->Type) : "";
  const std::string sprache = kundeID ? toLower(trim(k->Language)) : "";
  std::string sql = std::string(kRegelSpalten) +
                    "WHERE r.`is_active` = 1 AND (r.`betrieb_id` IS NULL OR r.`betrieb_id` = ?) "
                    "AND (r.`valid_from` IS NULL OR r.`valid_from` <= ?) "
                    "AND (r.`valid_until` IS NULL OR r.`valid_until` >= ?) "
                    "AND r.`document_types` LIKE ? ";
  db::Params p{d.BetriebID, heute, heute, "%," + d.DocumentType + ",%"};
  if (kundeID) {
    // An empty condition matches everyone, a set one must match exactly. Once per customer looks
    // at rule and customer, not at the file: a customer who received the rule's earlier file
    // doesn't get its replacement.
    sql += "AND (r.`customer_group_id` IS NULL OR r.`customer_group_id` = ?) "
           "AND (r.`customer_kind` = '' OR r.`customer_kind` = ?) "
           "AND (r.`language` = '' OR r.`language` = ?) "
           "AND (r.`once_per_customer` = 0 OR NOT EXISTS (SELECT 1 FROM `mail_auto_attachment_log` l "
           "WHERE l.`rule_id` = r.`id` AND l.`customer_id` = ?)) ";
    for (db::Value v : {db::Value(gruppe), db::Value(art), db::Value(sprache), db::Value(kundeID)}) p.push_back(v);
  } else {
    // Without a known customer no customer condition can be tested, so rules carrying one are left
    // out, including those sent once per customer. This branch adds no placeholders and needs no
    // parameters.
    sql += "AND r.`customer_group_id` IS NULL AND r.`customer_kind` = '' AND r.`language` = '' "
           "AND r.`once_per_customer` = 0 ";
  }
  sql += "ORDER BY r.`sort_order`, r.`name`, r.`id` LIMIT 100";
  std::vector<VersandAnhangRegel> out;
  for (const auto& row : DB.query(sql, p)) out.push_back(vaScan(row));
  return out;
}

// Copies rule name, file name and hash into each row, so the log still shows what was sent after
// the rule is changed or deleted. The transaction stores all rows of a mail or none, and they
// share one timestamp.
void VersandAnhangRepository::Protokollieren(const std::vector<VersandAnhangRegel>& regeln, const Document& d,
                                             int64_t kundeID, const std::string& empfaenger) const {
  if (regeln.empty()) return;
  const std::string jetzt = belegJetzt("%Y-%m-%d %H:%M:%S");
  db::mitWiederholung([&] {
    DB.transaction([&](db::Tx& tx) {
      for (const auto& r : regeln)
        tx.exec("INSERT INTO `mail_auto_attachment_log` (`rule_id`, `rule_name`, `document_id`, `customer_id`, "
                "`recipient`, `file_name`, `sha256`, `sent_at`) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                {r.ID, vaKuerzen(r.Name, 120), d.ID > 0 ? db::Value(d.ID) : db::Value(),
                 kundeID > 0 ? db::Value(kundeID) : db::Value(), vaKuerzen(empfaenger, 255), r.FileName, r.SHA256,
                 jetzt});
    });
  });
}

// Rows with the same time are ordered by id, which keeps the files of one mail in a stable order.
// A max below 1 is raised to 1. Deleted documents or customers don't hide a row, because the joins
// are left joins.
std::vector<VersandAnhangProtokoll> VersandAnhangRepository::Protokoll(int64_t regelID, int64_t max) const {
  std::vector<VersandAnhangProtokoll> out;
  for (const auto& row :
       DB.query("SELECT l.`sent_at`, COALESCE(l.`document_id`, 0), COALESCE(d.`document_number`, ''), "
                "COALESCE(d.`document_type`, ''), COALESCE(c.`company_name`, ''), COALESCE(c.`first_name`, ''), "
                "COALESCE(c.`last_name`, ''), l.`recipient`, l.`file_name` FROM `mail_auto_attachment_log` l "
                "LEFT JOIN `documents` d ON d.`id` = l.`document_id` LEFT JOIN `customers` c ON c.`id` = "
                "l.`customer_id` WHERE l.`rule_id` = ? ORDER BY l.`sent_at` DESC, l.`id` DESC LIMIT ?",
                {regelID, std::max<int64_t>(1, max)})) {
    VersandAnhangProtokoll p;
    p.SentAt = normalizeDateTime(row.at(0));
    p.DocumentID = row.get<int64_t>(1);
    p.DocumentNumber = row.get<std::string>(2);
    p.DocumentType = row.get<std::string>(3);
    const std::string firma = trim(row.get<std::string>(4));
    // The company name wins. Otherwise first and last name are joined and trimmed, so no stray
    // space remains when one is missing.
    p.Kunde = !firma.empty() ? firma : trim(row.get<std::string>(5) + " " + row.get<std::string>(6));
    p.Empfaenger = row.get<std::string>(7);
    p.FileName = row.get<std::string>(8);
    if (p.DocumentID > 0) {
      // Offers and delivery notes have pages of their own; order confirmations and credit notes
      // share the invoice page. Without a document id the path stays empty.
      p.Pfad = p.DocumentType == "offer"           ? "/betriebe/offers/" + std::to_string(p.DocumentID)
               : p.DocumentType == "delivery_note" ? "/betriebe/delivery-notes/" + std::to_string(p.DocumentID)
                                                   : "/betriebe/invoices/" + std::to_string(p.DocumentID);
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace kh::betriebe
