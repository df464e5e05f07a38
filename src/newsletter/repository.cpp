/*
 * Stores newsletter campaigns, their files and their recipients in SQL tables and moves a campaign
 * through the states draft, sending and sent. While it is a draft it can be saved or deleted;
 * Empfaengerliste turns its filter into customers, and VersandStarten freezes such a list into
 * recipient rows. From then on the rows drive the work: Offene hands out the pending ones,
 * Ergebnis books each outcome, and Abschliessen closes the campaign once none is pending.
 * FehlgeschlageneErneut opens it again for the failed ones. The state rules sit in the WHERE
 * clauses of the updates, so rowsAffected tells whether a step was allowed.
 */
#include <ctime>
#include <set>

#include "common/error.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "newsletter/newsletter.h"
#include "common/uhr.h"
#include "newsletter/versandzahlen.h"
#include "common/utf8.h"
#include "schema/spalten.h"

namespace kh::newsletter {
namespace {

// The local time as the tables store it.
std::string nlJetzt() {
  return uhr::jetztText();
}

// The first n bytes of a text, never cutting a UTF-8 sequence.
std::string nlKappen(const std::string& s, size_t n) {
  if (s.size() <= n) return s;
  // s[k] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the cut lies
  // inside a character and moves left. For "aä" (61 C3 A4) and n = 2, s[2] is A4, so k becomes 1;
  // s[1] is a lead byte, and the result is "a".
  size_t k = n;
  while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
  return s.substr(0, k);
}

// A date-time column as "yyyy-mm-dd hh:mm:ss", empty when NULL.
std::string nlZeit(const db::Row& r, const char* col) {
  std::string s = r.get<std::string>(col);
  // Nineteen characters reach up to the seconds, so fractions drop off: "2024-05-01T10:20:30.123"
  // becomes "2024-05-01 10:20:30". Shorter values pass unchanged.
  if (s.size() > 19) s.resize(19);
  if (s.size() == 19 && s[10] == 'T') s[10] = ' ';
  return s;
}

// Shared head of the campaign queries; callers append their WHERE directly, so the trailing space
// matters. The LEFT JOINs keep campaigns whose creator or sender is NULL or has no user row, with
// an empty name.
const char* kKampagneSpalten =
    "SELECT c.`id`, c.`betrieb_id`, c.`subject`, c.`body`, c.`filter_json`, c.`status`, c.`total_count`, "
    "c.`sent_count`, c.`failed_count`, c.`account`, c.`created_at`, c.`started_at`, c.`finished_at`, "
    "COALESCE(u1.`display_name`, '') AS erstellt_von, COALESCE(u2.`display_name`, '') AS gesendet_von "
    "FROM `newsletter_campaigns` c LEFT JOIN `users` u1 ON u1.`id` = c.`created_by` "
    "LEFT JOIN `users` u2 ON u2.`id` = c.`sent_by` ";

// Reads by column name, so the aliases erstellt_von and gesendet_von must stay in step with
// kKampagneSpalten.
Kampagne nlKampagneAus(const db::Row& r) {
  Kampagne k;
  k.ID = r.get<int64_t>("id");
  k.BetriebID = r.get<int64_t>("betrieb_id");
  k.Betreff = r.get<std::string>("subject");
  k.Text = r.get<std::string>("body");
  k.Filter = FilterAusJSON(r.get<std::string>("filter_json"));
  k.Status = r.get<std::string>("status");
  k.Gesamt = r.get<int64_t>("total_count");
  k.Gesendet = r.get<int64_t>("sent_count");
  k.Fehler = r.get<int64_t>("failed_count");
  k.Konto = r.get<std::string>("account");
  k.ErstelltAm = nlZeit(r, "created_at");
  k.GestartetAm = nlZeit(r, "started_at");
  k.FertigAm = nlZeit(r, "finished_at");
  k.ErstelltVon = r.get<std::string>("erstellt_von");
  k.GesendetVon = r.get<std::string>("gesendet_von");
  return k;
}

// The column order is a contract with nlDateiAus, which reads by position.
const char* kDateiSpalten =
    "SELECT `id`, `campaign_id`, `kind`, `name`, `stored_name`, `mime_type`, `size_bytes` FROM `newsletter_files` ";

Datei nlDateiAus(const db::Row& r) {
  return {r.get<int64_t>(0), r.get<int64_t>(1), r.get<std::string>(2), r.get<std::string>(3),
          r.get<std::string>(4), r.get<std::string>(5), r.get<int64_t>(6)};
}

// Ids of zero or below are stored as NULL, which later reads back as an empty user name.
db::Value nlBenutzer(int64_t id) { return id > 0 ? db::Value(id) : db::Value(nullptr); }

// A LIKE pattern matching the text literally ("!" escapes).
std::string nlMuster(std::string_view s) {
  // The escape character is escaped too, so "50%!" becomes "50!%!!". The result is literal only in
  // a LIKE that carries ESCAPE '!'; wildcards are added by the caller afterwards.
  std::string out;
  for (char c : s) {
    if (c == '%' || c == '_' || c == '!') out += '!';
    out += c;
  }
  return out;
}

// Accepts only real calendar days written as yyyy-mm-dd. The digit check comes first, so std::stoi
// can't throw on the parts.
bool nlDatumGueltig(const std::string& d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (d[i] < '0' || d[i] > '9') return false;
  int j = std::stoi(d.substr(0, 4)), m = std::stoi(d.substr(5, 2)), t = std::stoi(d.substr(8, 2));
  if (m < 1 || m > 12 || t < 1) return false;
  static const int tage[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // February gets a 29th day in leap years: 2024-02-29 passes, 2023-02-29 fails, and 1900-02-29
  // fails because 1900 is divisible by 100 but not by 400.
  int max = tage[m - 1] + (m == 2 && ((j % 4 == 0 && j % 100 != 0) || j % 400 == 0) ? 1 : 0);
  return t <= max;
}

}  // namespace

// A new campaign starts as a draft with an empty filter object; the filter arrives with Speichern.
// Returns the new row's id.
int64_t Repository::Anlegen(int64_t betriebID, int64_t userID, const std::string& betreff, const std::string& text) {
  return DB.exec("INSERT INTO `newsletter_campaigns` (`betrieb_id`, `subject`, `body`, `filter_json`, `status`, "
                 "`created_by`, `created_at`) VALUES (?, ?, ?, '{}', 'draft', ?, ?)",
                 {betriebID, betreff, text, nlBenutzer(userID), nlJetzt()})
      .lastInsertId;
}

Kampagne Repository::Get(int64_t id) const {
  return nlKampagneAus(DB.queryRow(std::string(kKampagneSpalten) + "WHERE c.`id` = ?", {id}));
}

std::vector<Kampagne> Repository::Liste(int64_t betriebID) const {
  std::vector<Kampagne> out;
  for (const auto& r : DB.query(std::string(kKampagneSpalten) + "WHERE c.`betrieb_id` = ? ORDER BY c.`id` DESC",
                                {betriebID}))
    out.push_back(nlKampagneAus(r));
  return out;
}

// Checks all lengths before writing and changes the row only while it is a draft. The subject is
// measured trimmed because it is stored trimmed.
void Repository::Speichern(int64_t id, const std::string& betreff, const std::string& text, const Filter& f) {
  if (auto m = schema::ZuLang("newsletter_campaigns", "subject", trim(betreff)); !m.empty())
    throw Error("der Betreff ist zu lang (" + m + ")");
  // This limit counts bytes, so an "ä" in UTF-8 uses two of them; the country below is counted in
  // characters.
  if (int64_t(text.size()) > kTextHoechstens) throw Error("der Text ist zu lang");
  // The filter's country is compared with a column of two characters; the
  // whole filter is kept in a column of its own.
  if (int64_t(runeCount(f.Land)) > 2) throw Invalid("Land: höchstens 2 Zeichen");
  // The limit applies to the serialised form, because that is what the column holds.
  const std::string filter = FilterJSON(f);
  if (auto m = schema::ZuLang("newsletter_campaigns", "filter_json", filter); !m.empty())
    throw Invalid("die Angaben des Filters sind zu lang (" + m + ")");
  auto r = DB.exec("UPDATE `newsletter_campaigns` SET `subject` = ?, `body` = ?, `filter_json` = ?, `updated_at` = ? "
                   "WHERE `id` = ? AND `status` = 'draft'",
                   {trim(betreff), text, filter, nlJetzt(), id});
  if (r.rowsAffected > 0) return;
  // No row matched: the campaign is gone (NoRows) or no longer a draft.
  auto st = DB.queryRow("SELECT `status` FROM `newsletter_campaigns` WHERE `id` = ?", {id});
  // A row that is still a draft ends here without an error. This covers a save that altered
  // nothing on a server that counts only changed rows.
  if (st.get<std::string>(0) != "draft") throw Error(kBereitsVersendet);
}

// Builds the query piece by piece. Each condition must push its values in the order of its
// placeholders, and the selected columns must keep the order of Kunde's members, which are filled
// by position below. Customers without an address or with the opt-out set are excluded whatever
// the filter says.
std::vector<Kunde> Repository::Empfaengerliste(int64_t betriebID, const Filter& f) const {
  std::string sql =
      "SELECT c.`id`, c.`customer_number`, c.`type`, COALESCE(c.`salutation`, ''), COALESCE(c.`title`, ''), "
      "COALESCE(c.`first_name`, ''), COALESCE(c.`last_name`, ''), COALESCE(c.`company_name`, ''), c.`email`, "
      "COALESCE(c.`language`, '') FROM `customers` c "
      "WHERE TRIM(COALESCE(c.`email`, '')) <> '' AND COALESCE(c.`newsletter_optout`, 0) = 0";
  db::Params p;
  if (!f.MitInaktiven) sql += " AND c.`is_active` = 1";
  if (!f.MitGesperrten) sql += " AND c.`is_blocked` = 0";
  // Any other value, including an empty one, means no restriction by type.
  if (f.Art == "person" || f.Art == "company") {
    sql += " AND c.`type` = ?";
    p.push_back(f.Art);
  }
  if (f.GruppeID > 0) {
    sql += " AND c.`customer_group_id` = ?";
    p.push_back(f.GruppeID);
  }
  // Customers without a language count as German, so "de" finds them and "en" doesn't. Offene
  // applies the same default.
  if (f.Sprache == "de" || f.Sprache == "en") {
    sql += " AND COALESCE(NULLIF(c.`language`, ''), 'de') = ?";
    p.push_back(f.Sprache);
  }
  // The fragment leaves its parenthesis open; each use adds its own test and closes it. Only the
  // default address of type billing or both counts.
  const std::string anschrift =
      " AND EXISTS (SELECT 1 FROM `customer_addresses` a WHERE a.`customer_id` = c.`id` AND a.`is_default` = 1 "
      "AND a.`address_type` IN ('billing', 'both') AND ";
  if (std::string land = toUpper(trim(f.Land)); !land.empty()) {
    sql += anschrift + "UPPER(a.`country`) = ?)";
    p.push_back(land);
  }
  // Matches by prefix: "80" becomes the pattern "80%" and finds 80331 as well as 80999.
  if (std::string plz = trim(f.PLZ); !plz.empty()) {
    sql += anschrift + "a.`zip_code` LIKE ? ESCAPE '!')";
    p.push_back(nlMuster(plz) + "%");
  }
  if (std::string suche = trim(f.Suche); !suche.empty()) {
    sql += " AND (c.`company_name` LIKE ? ESCAPE '!' OR c.`first_name` LIKE ? ESCAPE '!' OR c.`last_name` LIKE ? "
           "ESCAPE '!' OR c.`customer_number` LIKE ? ESCAPE '!' OR c.`email` LIKE ? ESCAPE '!')";
    std::string m = "%" + nlMuster(suche) + "%";
    // One value for each of the five LIKE placeholders above.
    for (int i = 0; i < 5; ++i) p.push_back(m);
  }
  // Here an invoice, an offer or a delivery note of this business is enough; the date condition
  // below accepts invoices only.
  if (f.NurBetrieb) {
    sql += " AND EXISTS (SELECT 1 FROM `documents` d WHERE d.`customer_id` = c.`id` AND d.`betrieb_id` = ? "
           "AND d.`document_type` IN ('invoice', 'offer', 'delivery_note'))";
    p.push_back(betriebID);
  }
  // A date that is empty or not valid leaves the condition out, so it doesn't narrow the list.
  if (nlDatumGueltig(trim(f.BelegeSeitDatum))) {
    sql += " AND EXISTS (SELECT 1 FROM `documents` d WHERE d.`customer_id` = c.`id` AND d.`betrieb_id` = ? "
           "AND d.`document_type` = 'invoice' AND d.`document_date` >= ?)";
    p.push_back(betriebID);
    p.push_back(trim(f.BelegeSeitDatum));
  }
  // An empty selection means no restriction by id and also avoids an empty IN list. p goes into
  // the call, so its place in the parameter order matters.
  if (!f.KundenIDs.empty()) {
    sql += " AND c.`id` IN (" + db::inListe(f.KundenIDs, p) + ")";
  }
  // The id as last key fixes the order among equal names, and with it which of several customers
  // sharing an address is kept below.
  sql += " ORDER BY COALESCE(NULLIF(c.`company_name`, ''), c.`last_name`), c.`first_name`, c.`id`";
  std::vector<Kunde> out;
  std::set<std::string> gesehen;
  for (const auto& r : DB.query(sql, p)) {
    Kunde k{r.get<int64_t>(0),     r.get<std::string>(1), r.get<std::string>(2), r.get<std::string>(3),
            r.get<std::string>(4), r.get<std::string>(5), r.get<std::string>(6), r.get<std::string>(7),
            r.get<std::string>(8), r.get<std::string>(9)};
    std::string schluessel = toLower(trim(k.Email));
    if (schluessel.find('@') == std::string::npos || !gesehen.insert(schluessel).second) continue;
    out.push_back(std::move(k));
  }
  return out;
}

// Fixes who receives the campaign. An empty list is refused before the database is touched.
void Repository::VersandStarten(int64_t id, int64_t userID, const std::string& konto, const std::vector<Kunde>& liste) {
  if (liste.empty()) throw Error(kKeinEmpfaenger);
  db::mitWiederholung([&] {
    DB.transaction([&](db::Tx& tx) {
      // The status condition lets only one start succeed: a second one finds no draft, changes no
      // row and throws before any recipient is written. The counters are reset in the same
      // statement.
      auto r = tx.exec("UPDATE `newsletter_campaigns` SET `status` = 'sending', `started_at` = ?, `sent_by` = ?, "
                       "`account` = ?, `total_count` = ?, `sent_count` = 0, `failed_count` = 0, `last_error` = NULL "
                       "WHERE `id` = ? AND `status` = 'draft'",
                       {nlJetzt(), nlBenutzer(userID), konto, int64_t(liste.size()), id});
      if (r.rowsAffected == 0) throw Error(kBereitsVersendet);
      // Address and name are copied into the row, so later edits to the customer don't change
      // where this campaign goes.
      for (const auto& k : liste)
        tx.exec("INSERT INTO `newsletter_recipients` (`campaign_id`, `customer_id`, `email`, `name`, `status`) "
                "VALUES (?, ?, ?, ?, 'pending')",
                {id, k.ID > 0 ? db::Value(k.ID) : db::Value(nullptr), trim(k.Email), k.Anzeigename()});
    });
  });
}

std::vector<newsletter::Empfaenger> Repository::Empfaenger(int64_t id) const {
  std::vector<newsletter::Empfaenger> out;
  for (const auto& r : DB.query("SELECT `id`, COALESCE(`customer_id`, 0), `email`, `name`, `status`, "
                                "COALESCE(`error`, ''), `sent_at` FROM `newsletter_recipients` "
                                "WHERE `campaign_id` = ? ORDER BY `id`",
                                {id}))
    out.push_back({r.get<int64_t>(0), r.get<int64_t>(1), r.get<std::string>(2), r.get<std::string>(3),
                   r.get<std::string>(4), r.get<std::string>(5), nlZeit(r, "sent_at")});
  return out;
}

// Returns two vectors in parallel: position i in both describes the same pending recipient.
std::pair<std::vector<newsletter::Empfaenger>, std::vector<Kunde>> Repository::Offene(int64_t id) const {
  std::pair<std::vector<newsletter::Empfaenger>, std::vector<Kunde>> out;
  for (const auto& r : DB.query(
           "SELECT r.`id`, COALESCE(r.`customer_id`, 0), r.`email`, r.`name`, COALESCE(c.`customer_number`, ''), "
           "COALESCE(c.`type`, ''), COALESCE(c.`salutation`, ''), COALESCE(c.`title`, ''), "
           "COALESCE(c.`first_name`, ''), COALESCE(c.`last_name`, ''), COALESCE(c.`company_name`, ''), "
           "COALESCE(NULLIF(c.`language`, ''), 'de') FROM `newsletter_recipients` r "
           "LEFT JOIN `customers` c ON c.`id` = r.`customer_id` "
           "WHERE r.`campaign_id` = ? AND r.`status` = 'pending' ORDER BY r.`id`",
           {id})) {
    newsletter::Empfaenger e{r.get<int64_t>(0), r.get<int64_t>(1), r.get<std::string>(2), r.get<std::string>(3),
                             "pending", "", ""};
    // The address comes from the recipient row, the other details from the customer as they are
    // now. If the customer no longer exists, the LEFT JOIN yields empty texts and the language
    // "de".
    Kunde k{e.KundeID,             r.get<std::string>(4), r.get<std::string>(5), r.get<std::string>(6),
            r.get<std::string>(7), r.get<std::string>(8), r.get<std::string>(9), r.get<std::string>(10),
            e.Email,               r.get<std::string>(11)};
    // Without any name on the customer, the name saved at the start of sending stands in as the
    // company, so the recipient is still named.
    if (trim(k.Firma).empty() && trim(k.Vorname).empty() && trim(k.Nachname).empty()) k.Firma = e.Name;
    out.first.push_back(std::move(e));
    out.second.push_back(std::move(k));
  }
  return out;
}

// Books one outcome; an empty fehler means success. Row and counter change in one transaction so
// that they stay in step.
void Repository::Ergebnis(int64_t id, int64_t empfaengerID, const std::string& fehler) {
  db::mitWiederholung([&] {
    DB.transaction([&](db::Tx& tx) {
      auto r = tx.exec("UPDATE `newsletter_recipients` SET `status` = ?, `error` = ?, `sent_at` = ? "
                       "WHERE `id` = ? AND `campaign_id` = ? AND `status` = 'pending'",
                       {fehler.empty() ? "sent" : "failed",
                        fehler.empty() ? db::Value(nullptr) : db::Value(nlKappen(fehler, 500)), nlJetzt(),
                        empfaengerID, id});
      // The recipient was already booked, or doesn't belong to this campaign. Returning here keeps
      // a repeated report from being counted twice.
      if (r.rowsAffected == 0) return;
      tx.exec(fehler.empty() ? "UPDATE `newsletter_campaigns` SET `sent_count` = `sent_count` + 1 WHERE `id` = ?"
                             : "UPDATE `newsletter_campaigns` SET `failed_count` = `failed_count` + 1 WHERE `id` = ?",
              {id});
    });
  });
}

// May be called while work remains: with a pending recipient left, the statement changes nothing.
// Failed recipients don't hold the campaign open. The id is bound twice, for the campaign and for
// the subquery.
void Repository::Abschliessen(int64_t id) {
  DB.exec("UPDATE `newsletter_campaigns` SET `status` = 'sent', `finished_at` = ? WHERE `id` = ? "
          "AND `status` = 'sending' AND NOT EXISTS (SELECT 1 FROM `newsletter_recipients` r "
          "WHERE r.`campaign_id` = ? AND r.`status` = 'pending')",
          {nlJetzt(), id, id});
}

// Returns how many recipients were put back. With 10 recipients, 7 sent and 3 failed, it returns
// 3, sent_count stays 7, failed_count drops to 0 and Offene delivers the 3 again.
int64_t Repository::FehlgeschlageneErneut(int64_t id) {
  return db::mitWiederholung([&] {
    return DB.transaction([&](db::Tx& tx) -> int64_t {
      auto r = tx.exec("UPDATE `newsletter_recipients` SET `status` = 'pending', `error` = NULL, `sent_at` = NULL "
                       "WHERE `campaign_id` = ? AND `status` = 'failed'",
                       {id});
      // Without failed recipients the campaign keeps its status and finish time; otherwise it
      // would be reopened with nothing to send.
      if (r.rowsAffected > 0)
        tx.exec("UPDATE `newsletter_campaigns` SET `status` = 'sending', `failed_count` = 0, `finished_at` = NULL "
                "WHERE `id` = ?",
                {id});
      return r.rowsAffected;
    });
  });
}

// Records the reason without touching the status; an empty reason clears the one stored before.
void Repository::Unterbrechung(int64_t id, const std::string& grund) {
  DB.exec("UPDATE `newsletter_campaigns` SET `last_error` = ? WHERE `id` = ?",
          {grund.empty() ? db::Value(nullptr) : db::Value(nlKappen(grund, 500)), id});
}

// Copies a campaign of any status into a new draft. Returns the new id and a map from each old
// file id to its new row. The new rows carry the old stored_name; no file contents are copied
// here.
std::pair<int64_t, std::map<int64_t, newsletter::Datei>> Repository::Kopieren(int64_t id, int64_t userID) {
  return db::mitWiederholung([&] {
    return DB.transaction([&](db::Tx& tx) {
      std::pair<int64_t, std::map<int64_t, newsletter::Datei>> out;
      auto alt = tx.queryRow("SELECT `betrieb_id`, `subject`, `body`, `filter_json` FROM `newsletter_campaigns` "
                             "WHERE `id` = ?",
                             {id});
      std::string text = alt.get<std::string>(2);
      // The text goes in with its old image references first: the file rows need the new campaign
      // id, and the references need the new file ids.
      int64_t neu = tx.exec("INSERT INTO `newsletter_campaigns` (`betrieb_id`, `subject`, `body`, `filter_json`, "
                            "`status`, `created_by`, `created_at`) VALUES (?, ?, ?, ?, 'draft', ?, ?)",
                            {alt.get<int64_t>(0), alt.get<std::string>(1), text,
                             FilterJSON(FilterAusJSON(alt.get<std::string>(3))), nlBenutzer(userID), nlJetzt()})
                        .lastInsertId;
      out.first = neu;
      for (const auto& r : tx.query(std::string(kDateiSpalten) + "WHERE `campaign_id` = ? ORDER BY `id`", {id})) {
        newsletter::Datei d = nlDateiAus(r);
        // Remember the old id before it is overwritten; the references in the text still use it.
        int64_t altID = d.ID;
        d.KampagneID = neu;
        d.ID = tx.exec("INSERT INTO `newsletter_files` (`campaign_id`, `kind`, `name`, `stored_name`, `mime_type`, "
                       "`size_bytes`, `created_at`) VALUES (?, ?, ?, ?, ?, ?, ?)",
                       {neu, d.Art, d.Name, d.Gespeichert, d.Typ, d.Groesse, nlJetzt()})
                   .lastInsertId;
        out.second[altID] = d;
      }
      // Image references follow their files to the new ids.
      std::string neuText;
      size_t bis = 0;
      // With file 7 copied as 12, "Hi ![Logo](bild:7)!" gives a = 3 and e = 18: "Hi " is appended,
      // then "![Logo](bild:12)", and the rest "!" follows after the loop. This relies on
      // references arriving from left to right.
      JederBildVerweis(text, [&](size_t a, size_t e, std::string_view altText, int64_t fid) {
        auto it = out.second.find(fid);
        // For an unknown file, bis stays where it is, so the reference is carried over unchanged
        // with the next piece of text.
        if (it == out.second.end()) return;
        neuText.append(text, bis, a - bis);
        neuText += "![" + std::string(altText) + "](bild:" + std::to_string(it->second.ID) + ")";
        bis = e;
      });
      neuText.append(text, bis, std::string::npos);
      if (neuText != text)
        tx.exec("UPDATE `newsletter_campaigns` SET `body` = ? WHERE `id` = ?", {neuText, neu});
      return out;
    });
  });
}

// Deletes drafts only and returns the file records, read before the delete, so the caller still
// knows the stored names.
std::vector<newsletter::Datei> Repository::Loeschen(int64_t id) {
  Kampagne k = Get(id);
  if (k.Status != "draft") throw Error(kBereitsVersendet);
  std::vector<newsletter::Datei> dateien = Dateien(id);
  auto r = DB.exec("DELETE FROM `newsletter_campaigns` WHERE `id` = ? AND `status` = 'draft'", {id});
  // Catches a campaign that left the draft state between the check above and the DELETE.
  if (r.rowsAffected == 0) throw Error(kBereitsVersendet);
  return dateien;
}

int64_t Repository::DateiHinzufuegen(int64_t id, const std::string& art, const std::string& name,
                                     const std::string& gespeichert, const std::string& typ, int64_t groesse) {
  return DB.exec("INSERT INTO `newsletter_files` (`campaign_id`, `kind`, `name`, `stored_name`, `mime_type`, "
                 "`size_bytes`, `created_at`) VALUES (?, ?, ?, ?, ?, ?, ?)",
                 {id, art, name, gespeichert, typ, groesse, nlJetzt()})
      .lastInsertId;
}

// Both ids must match, so a file id from another campaign isn't found.
newsletter::Datei Repository::Datei(int64_t id, int64_t dateiID) const {
  return nlDateiAus(
      DB.queryRow(std::string(kDateiSpalten) + "WHERE `id` = ? AND `campaign_id` = ?", {dateiID, id}));
}

// Attachments come first, then all other kinds, each group in order of creation id.
std::vector<newsletter::Datei> Repository::Dateien(int64_t id) const {
  std::vector<newsletter::Datei> out;
  for (const auto& r :
       DB.query(std::string(kDateiSpalten) + "WHERE `campaign_id` = ? ORDER BY CASE `kind` WHEN 'attachment' THEN 0 ELSE 1 END, `id`", {id}))
    out.push_back(nlDateiAus(r));
  return out;
}

newsletter::Datei Repository::DateiLoeschen(int64_t id, int64_t dateiID) {
  auto st = DB.queryRow("SELECT `status` FROM `newsletter_campaigns` WHERE `id` = ?", {id});
  if (st.get<std::string>(0) != "draft") throw Error(kBereitsVersendet);
  // Read before the delete, since the caller gets the record of the removed row.
  newsletter::Datei d = Datei(id, dateiID);
  DB.exec("DELETE FROM `newsletter_files` WHERE `id` = ? AND `campaign_id` = ?", {dateiID, id});
  return d;
}

// Counts campaigns still being sent as well as finished ones, across all businesses.
int64_t VersendeteNewsletter(const db::DB& db) {
  return db.queryRow("SELECT COUNT(*) FROM `newsletter_campaigns` WHERE `status` <> 'draft'").get<int64_t>(0);
}

// Counts recipients booked as successful; pending and failed ones are left out.
int64_t VersendeteNewsletterMails(const db::DB& db) {
  return db.queryRow("SELECT COUNT(*) FROM `newsletter_recipients` WHERE `status` = 'sent'").get<int64_t>(0);
}

}  // namespace kh::newsletter
