// Administration of the recognition rules: listing, saving with the
// release check, deleting, the bulk release and the exchange file.
#include <boost/json.hpp>

#include <cstdio>

#include "common/strings.h"
#include "common/uhr.h"
#include "common/utf8.h"
#include "db/inliste.h"
#include "finance/accounts.h"
#include "finance/bankimport/bankimport.h"
#include "finance/bankimport/regeln.h"
#include "schema/spalten.h"

namespace kh::finance {

namespace {

// Maintains the rows of `bank_import_rules` and carries them between installations as JSON. An
// active rule gets `auto_book` only after the release checks, but a refusal ends differently on
// each path: `UpdateRule` saves the rest and then throws, `BulkSetAutoBook` changes nothing, and
// `ImportRecurringRules` takes the rule without the flag and adds a note. Export and import share
// the field names and replace ids by slug and account numbers, because ids mean nothing in another
// database. Missing ids and texts are mostly held as 0 and "" in memory and as NULL in the table.
db::Value idOderNull(int64_t id) { return id > 0 ? db::Value(id) : db::Value(); }
// The import searches with `COALESCE(column, '')`, so a key stored as NULL is found again by an
// empty string.
db::Value textOderNull(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }

// The refusal of a release: the account and business check, then the
// breadth of the name pattern; empty when the rule may book unattended.
std::string freigabeVerweigert(db::Session& q, const std::string& direction, int64_t betriebID, int64_t debitID,
                               int64_t creditID, const std::string& name) {
  // Takes the session of the caller, so the check reads inside the same transaction as the write
  // that follows. Only one reason is reported: the pattern is looked at once business and account
  // are in order.
  std::string grund = validateAutoBookRule(q, direction, betriebID, debitID, creditID);
  if (grund.empty() && AutoBookPatternZuBreit(name)) grund = autoBookPatternFehler(name);
  return grund;
}

// `%z` yields the offset without a colon, which RFC 3339 does not allow.
// "2026-01-15T10:00:00+0100" is cut into the time and "+0100" and joined again as "...+01:00"; a
// zero offset becomes "Z".
std::string rfc3339Jetzt() {
  std::string t = uhr::zeitText(uhr::jetzt(), "%Y-%m-%dT%H:%M:%S%z");
  // Without this the subtraction below would wrap around and `substr` would throw.
  if (t.size() < 5) return t;
  std::string zone = t.substr(t.size() - 5);
  t.resize(t.size() - 5);
  if (zone == "+0000" || zone == "-0000") return t + "Z";
  return t + zone.substr(0, 3) + ":" + zone.substr(3);
}

// Keys are compared through `equalFold`, and the first hit in the object's order wins. The pointer
// leads into `o`, so the parsed document must outlive it.
const boost::json::value* feld(const boost::json::object& o, std::string_view key) {
  for (const auto& kv : o)
    if (equalFold(kv.key(), key)) return &kv.value();
  return nullptr;
}

// Carries no text: the readers below throw it for a value of the wrong type, and the import turns
// it into one message for the whole file. A single bad field therefore refuses all rules.
struct FormatFehler {};

// Missing and null both read as empty, any other type refuses the file: an account number must be
// written "4930", not 4930.
std::string textFeld(const boost::json::object& o, std::string_view key) {
  const auto* v = feld(o, key);
  if (!v || v->is_null()) return "";
  if (!v->is_string()) throw FormatFehler{};
  return std::string(v->as_string());
}
// A missing field reads as false, so a rule without `is_active` arrives inactive.
bool boolFeld(const boost::json::object& o, std::string_view key) {
  const auto* v = feld(o, key);
  if (!v || v->is_null()) return false;
  if (!v->is_bool()) throw FormatFehler{};
  return v->as_bool();
}
// Boost.JSON keeps 19 as an integer and 19.5 as a double, and has a separate kind for integers
// beyond the signed range. All three must be taken, or a whole-number rate would refuse the file.
double zahlFeld(const boost::json::object& o, std::string_view key) {
  const auto* v = feld(o, key);
  if (!v || v->is_null()) return 0;
  if (v->is_double()) return v->as_double();
  if (v->is_int64()) return double(v->as_int64());
  if (v->is_uint64()) return double(v->as_uint64());
  throw FormatFehler{};
}

}  // namespace

// Returns the reason for a refusal, or an empty string when the rule may book unattended. Only the
// account for the rule's own direction is asked for: with "debit" and no debit account it refuses,
// whatever the credit account is.
std::string validateAutoBookRule(db::Session& q, const std::string& direction, int64_t betriebID, int64_t debitID,
                                 int64_t creditID) {
  int64_t aktiv = 0;
  try {
    aktiv = q.queryRow("SELECT COUNT(*) FROM `betriebe` WHERE `is_active` = 1").get<int64_t>(0);
  } catch (const std::exception& e) {
    // A passing database error must not count as "no businesses", which would waive the business
    // for this rule.
    if (db::isTransient(e)) throw;
    aktiv = 0;  // counted as none: the business is then not required
  }
  if (aktiv > 0 && betriebID <= 0) return "für das vollautomatische Buchen muss ein Betrieb hinterlegt sein";
  if (direction == "debit") return debitID > 0 ? "" : "für Zahlungsausgänge muss ein Sollkonto hinterlegt sein";
  if (direction == "credit") return creditID > 0 ? "" : "für Zahlungseingänge muss ein Habenkonto hinterlegt sein";
  return "ungültige Zahlungsrichtung";
}

// Only patterns with a star can be too broad; a name without one, or an empty one, passes. "AB*"
// has two fixed characters and is refused, "AMZN*" has four and passes.
bool AutoBookPatternZuBreit(std::string_view pattern) {
  return pattern.find('*') != std::string_view::npos && musterKernLaenge(pattern) < 3;
}

std::string autoBookPatternFehler(std::string_view pattern) {
  return "das Muster " + quote(pattern) +
         " ist für das vollautomatische Buchen zu unspezifisch - es träfe nahezu jede Zahlung dieser Richtung. Bitte "
         "mindestens drei feste Zeichen angeben (z. B. \"AMZN Mktp DE*\") oder die Vollautomatik abschalten";
}

std::vector<BankImportRule> ListRules(const db::DB& db, const std::string& search, const std::string& direction,
                                      const std::string& active) {
  // Always true, so that each filter below can simply append its own AND.
  std::string wo = "WHERE 1 = 1";
  db::Params p;
  if (!search.empty()) {
    wo += " AND (`label` LIKE ? OR `match_name` LIKE ? OR `match_iban` LIKE ? OR `match_purpose` LIKE ?)";
    // One value for each of the four question marks above; another searched column needs another
    // round.
    for (int i = 0; i < 4; ++i) p.push_back("%" + search + "%");
  }
  // Any other value, such as an empty one, means both directions.
  if (direction == "debit" || direction == "credit") {
    wo += " AND `direction` = ?";
    p.push_back(direction);
  }
  // The value goes into the SQL text itself and not through a parameter, so the comparison with
  // "1" and "0" must stay in front of it. Anything else lists active and inactive rules.
  if (active == "1" || active == "0") wo += std::string(" AND `is_active` = ") + active;
  try {
    // Bounded like every list: far more rules than any installation learns.
    return regelnAbfragen(db, wo + " ORDER BY `is_active` DESC, `hit_count` DESC, `last_used_at` DESC, `id` DESC LIMIT 50000",
                          p);
  } catch (const std::exception& e) {
    throw Error(std::string("Regeln konnten nicht geladen werden: ") + e.what(), std::current_exception());
  }
}

BankImportRule GetRule(const db::DB& db, int64_t id) {
  std::vector<BankImportRule> r;
  try {
    r = regelnAbfragen(db, "WHERE `id` = ?", {id});
  } catch (const std::exception& e) {
    throw Error(std::string("Regel nicht gefunden: ") + e.what(), std::current_exception());
  }
  // Only this case carries `ErrorKind::NotFound`; a failed query above starts with the same words
  // but has no such kind, so callers must go by the kind and not by the text.
  if (r.empty()) throw Error(ErrorKind::NotFound, "Regel nicht gefunden: " + std::string(db::NoRows().what()));
  return r[0];
}

void UpdateRule(const db::DB& db, int64_t id, const BankImportRuleUpdate& u) {
  // The refusal leaves the transaction as its return value and is thrown only after the commit.
  // Thrown inside, it would roll back the other changes, which are meant to be saved even when the
  // release is refused.
  std::string grund = db::mitWiederholung([&] {
    return db.transaction([&](db::Tx& tx) {
      // The update carries no direction, yet the release check depends on it, so it is read from
      // the stored rule; this also detects a missing id.
      auto r = tx.queryOpt("SELECT `direction` FROM `bank_import_rules` WHERE `id` = ?", {id});
      if (!r) throw Error(ErrorKind::NotFound, "Regel nicht gefunden");
      std::string name = trim(u.MatchName);
      std::string grund;
      if (u.IsActive && u.AutoBook)
        grund = freigabeVerweigert(tx, r->get<std::string>(0), u.BetriebID, u.DebitAccountID, u.CreditAccountID, name);
      db::Value matchName;
      // A pattern with a star stays as typed, since its signs and digits matter for the
      // comparison. A plain name takes the normal form that fingerprints use: "Hausverwaltung
      // Meier GmbH" becomes "hausverwaltung meier".
      if (!name.empty()) matchName = name.find('*') != std::string::npos ? name : NormalizeName(name);
      std::string iban = trim(u.MatchIban);
      iban = iban.empty() ? "" : NormalizeIban(iban);
      std::string sql =
          "UPDATE `bank_import_rules` SET `label` = ?, `match_name` = ?, `match_iban` = ?, `betrieb_id` = ?, "
          "`debit_account_id` = ?, `credit_account_id` = ?, `vat_rate` = ?, `vat_account_id` = ?, "
          "`vat_booking_mode` = ?, `is_active` = ?, `auto_book` = ?";
      // The values follow the question marks above one by one. `HasVatRate` separates a rate of 0,
      // stored as 0, from no rate, stored as NULL. A refused release writes `auto_book` as 0.
      db::Params p{textOderNull(u.Label), matchName, textOderNull(iban), idOderNull(u.BetriebID),
                   idOderNull(u.DebitAccountID), idOderNull(u.CreditAccountID),
                   u.HasVatRate ? db::Value(u.VatRate) : db::Value(), idOderNull(u.VatAccountID),
                   textOderNull(u.VatBookingMode), u.IsActive ? 1 : 0, (u.AutoBook && grund.empty()) ? 1 : 0};
      // Without the flag the stored purpose stays untouched. The form used here keeps short words
      // such as "kfz", which `PurposePattern` would drop from what the user typed.
      if (u.HasMatchPurpose) {
        sql += ", `match_purpose` = ?";
        p.push_back(textOderNull(NormalisiereZweckMuster(u.MatchPurpose)));
      }
      // The id belongs to the WHERE clause, so it must come after the optional purpose.
      p.push_back(id);
      try {
        tx.exec(sql + " WHERE `id` = ?", p);
      } catch (const std::exception& e) {
        // Passed on unwrapped, so that the code around the transaction still meets the original
        // error.
        if (db::isTransient(e)) throw;
        throw Error(std::string("Speichern fehlgeschlagen: ") + e.what(), std::current_exception());
      }
      return grund;
    });
  });
  if (!grund.empty()) throw ErrVollautomatikAbgelehnt(grund);
}

void DeleteRules(const db::DB& db, const std::vector<int64_t>& ids) {
  // An empty selection ends here, before an `IN ()` without values is built.
  if (ids.empty()) return;
  const std::string platz = db::platzhalter(ids.size());
  db::Params p(ids.begin(), ids.end());
  db.exec("DELETE FROM `bank_import_rules` WHERE `id` IN (" + platz + ")", p);
}

void BulkSetAutoBook(const db::DB& db, const std::vector<int64_t>& ids, bool on) {
  if (ids.empty()) return;
  const std::string platz = db::platzhalter(ids.size());
  db::Params p(ids.begin(), ids.end());
  db::mitWiederholung([&] {
    db.transaction([&](db::Tx& tx) {
      // All rules are checked before the one UPDATE below, and the first refusal throws inside the
      // transaction, so either every selected rule is switched or none. Switching off needs no
      // check.
      if (on)
        for (const auto& r : tx.query("SELECT `id`, `direction`, `betrieb_id`, `debit_account_id`, `credit_account_id`, "
                                      "`is_active`, `match_name` FROM `bank_import_rules` WHERE `id` IN (" +
                                          platz + ") ORDER BY `id`" +
                                          (tx.dialect() == db::kMariaDB ? " FOR UPDATE" : ""),
                                      p)) {
          // An inactive rule is not found by the look-up, so it is not checked, but it does take
          // the flag below. `UpdateRule` checks it when it is saved as active with the flag still
          // set.
          if (r.opt<int64_t>(5).value_or(0) == 0) continue;
          std::string grund = freigabeVerweigert(tx, r.opt<std::string>(1).value_or(""), r.opt<int64_t>(2).value_or(0),
                                                 r.opt<int64_t>(3).value_or(0), r.opt<int64_t>(4).value_or(0),
                                                 trim(r.opt<std::string>(6).value_or("")));
          if (!grund.empty())
            throw Error(ErrorKind::Invalid, "Regel #" + std::to_string(r.get<int64_t>(0)) + ": " + grund);
        }
      tx.exec(std::string("UPDATE `bank_import_rules` SET `auto_book` = ") + (on ? "1" : "0") + " WHERE `id` IN (" +
                  platz + ")",
              p);
    });
  });
}

std::string ExportRecurringRules(const db::DB& db) {
  db::Rows rows;
  try {
    // The left joins keep rules without a business or account; their slug or number then comes out
    // as an empty string, which the import reads as "none".
    rows = db.query(
        "SELECT r.`label`, r.`match_iban`, r.`match_name`, r.`match_purpose`, r.`direction`, r.`is_active`, "
        "r.`auto_book`, b.`slug`, d.`account_number`, c.`account_number`, r.`vat_rate`, v.`account_number`, "
        "r.`vat_booking_mode` FROM `bank_import_rules` r LEFT JOIN `betriebe` b ON b.`id` = r.`betrieb_id` LEFT JOIN "
        "`chart_of_accounts` d ON d.`id` = r.`debit_account_id` LEFT JOIN `chart_of_accounts` c ON c.`id` = "
        "r.`credit_account_id` LEFT JOIN `chart_of_accounts` v ON v.`id` = r.`vat_account_id` ORDER BY r.`id` LIMIT "
        "50000");
  } catch (const std::exception& e) {
    throw Error(std::string("Export fehlgeschlagen: ") + e.what(), std::current_exception());
  }
  auto s = [](const db::Row& r, size_t i) { return jsonString(r.opt<std::string>(i).value_or(""), JsonArt::HtmlSafe); };
  // Put together by hand, which fixes the order of the fields and the indentation; every text has
  // to pass through `jsonString` to be escaped.
  std::string out = "{\n  \"app\": \"kontorbuchhaus-bank-import-rules\",\n  \"version\": 1,\n  \"exported_at\": " +
                    jsonString(rfc3339Jetzt(), JsonArt::HtmlSafe) + ",\n  \"count\": " + std::to_string(rows.size()) +
                    ",\n  \"rules\": ";
  if (rows.empty()) return out + "null\n}";
  out += "[";
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    // The comma stands before each entry but the first, so none is left over at the end.
    out += i ? ",\n    {\n" : "\n    {\n";
    out += "      \"label\": " + s(r, 0) + ",\n      \"match_iban\": " + s(r, 1) + ",\n      \"match_name\": " + s(r, 2) +
           ",\n      \"match_purpose\": " + s(r, 3) + ",\n      \"direction\": " + s(r, 4) +
           ",\n      \"is_active\": " + (r.opt<int64_t>(5).value_or(0) ? "true" : "false") +
           ",\n      \"auto_book\": " + (r.opt<int64_t>(6).value_or(0) ? "true" : "false") +
           ",\n      \"betrieb_slug\": " + s(r, 7) + ",\n      \"debit_account_number\": " + s(r, 8) +
           ",\n      \"credit_account_number\": " + s(r, 9) + ",\n";
    // NULL and 0 are both left out, and the import reads the missing field as 0. Boost.JSON writes
    // the number in exponent form, 19 as 1.9E1.
    if (double rate = r.opt<double>(10).value_or(0); rate != 0)
      out += "      \"vat_rate\": " + boost::json::serialize(boost::json::value(rate)) + ",\n";
    out += "      \"vat_account_number\": " + s(r, 11) + ",\n      \"vat_booking_mode\": " + s(r, 12) + "\n    }";
  }
  return out + "\n  ]\n}";
}

// Works in three stages: read the whole file, check the texts, then write all rules in one
// transaction. A malformed file is thus refused before the database is touched, while a single
// unusable rule is only skipped and counted.
RegelImport ImportRecurringRules(const db::DB& db, std::string_view bytes) {
  const char* kFormat = "die Datei enthält kein gültiges Regel-Exportformat";
  struct Eintrag {
    std::string label, iban, name, zweck, richtung, slug, soll, haben, ust, modus;
    bool aktiv = false, auto_ = false;
    double satz = 0;
  };
  std::vector<Eintrag> eintraege;
  try {
    boost::json::error_code ec;
    auto v = boost::json::parse(bytes, ec);
    if (ec || !v.is_object()) throw FormatFehler{};
    const auto* rules = feld(v.as_object(), "rules");
    if (!rules || !rules->is_array()) throw FormatFehler{};
    for (const auto& e : rules->as_array()) {
      if (!e.is_object()) throw FormatFehler{};
      const auto& o = e.as_object();
      // Filled by position: the order must be that of the members of `Eintrag`. The first ten are
      // all strings, so two of them swapped would still compile and, say, exchange debit and
      // credit account.
      eintraege.push_back({textFeld(o, "label"), textFeld(o, "match_iban"), textFeld(o, "match_name"),
                           textFeld(o, "match_purpose"), textFeld(o, "direction"), textFeld(o, "betrieb_slug"),
                           textFeld(o, "debit_account_number"), textFeld(o, "credit_account_number"),
                           textFeld(o, "vat_account_number"), textFeld(o, "vat_booking_mode"), boolFeld(o, "is_active"),
                           boolFeld(o, "auto_book"), zahlFeld(o, "vat_rate")});
    }
  } catch (const FormatFehler&) {
    throw Error(ErrorKind::Invalid, kFormat);
  }
  // The texts of the rules as form text: noncharacters and control
  // characters (which JSON escapes can carry) go; bytes that are no UTF-8
  // refuse the file.
  size_t nr = 0;
  for (auto& e : eintraege) {
    ++nr;
    // Pointers into the entry itself, so what the check removes is gone from the text that is
    // stored later. A new text field must be added here too.
    const std::pair<const char*, std::string*> felder[] = {
        {"label", &e.label},   {"match_iban", &e.iban},           {"match_name", &e.name},
        {"match_purpose", &e.zweck}, {"direction", &e.richtung}, {"betrieb_slug", &e.slug},
        {"debit_account_number", &e.soll}, {"credit_account_number", &e.haben},
        {"vat_account_number", &e.ust},   {"vat_booking_mode", &e.modus}};
    for (const auto& [feld, text] : felder) importTextPruefen(*text, importOrt(nr, feld));
  }
  return db::mitWiederholung([&] {
    return db.transaction([&](db::Tx& tx) {
      // Created inside the transaction's function, so a repeated run starts again with zero counts
      // and no notes.
      RegelImport r;
      // An empty or unknown value gives 0, which `idOderNull` later stores as NULL: a slug this
      // installation does not know leaves the rule without a business.
      auto idVon = [&](const char* sql, const std::string& wert) -> int64_t {
        if (wert.empty()) return 0;
        auto z = tx.queryOpt(sql, {wert});
        return z ? z->get<int64_t>(0) : 0;
      };
      for (size_t i = 0; i < eintraege.size(); ++i) {
        const Eintrag& e = eintraege[i];
        std::string iban = trim(e.iban);
        if (!iban.empty()) iban = NormalizeIban(iban);
        std::string name = trim(e.name);
        if (!name.empty() && name.find('*') == std::string::npos) name = NormalizeName(name);
        std::string zweck = trim(e.zweck);
        if (!zweck.empty()) zweck = PurposePattern(zweck);
        // Asked after normalizing, because a filled field may come to nothing: with the name "GmbH
        // 123" and no IBAN or purpose the rule would have no key to be found by. It is counted as
        // skipped, without a note.
        if (iban.empty() && name.empty() && zweck.empty()) {
          ++r.Uebersprungen;
          continue;
        }
        // What is stored must fit its column: a longer text refuses the rule,
        // named in the report, and the others are taken.
        std::string zuLang;
        // Measures IBAN, name and purpose in their normalized form, since that is what gets
        // stored. Only the first text that is too long is reported.
        const std::pair<const char*, const std::string*> gespeichert[] = {
            {"label", &e.label}, {"match_iban", &iban}, {"match_name", &name}, {"match_purpose", &zweck}};
        for (const auto& [feld, text] : gespeichert)
          if (std::string m = schema::ZuLang("bank_import_rules", feld, *text); !m.empty() && zuLang.empty())
            zuLang = importOrt(i + 1, feld) + ": " + m;
        if (!zuLang.empty()) {
          r.Hinweise.push_back("Regel übersprungen – " + zuLang + ".");
          ++r.Uebersprungen;
          continue;
        }
        std::string richtung = e.richtung == "credit" ? "credit" : "debit";
        // Must come before the accounts, because the same account number can mean another account
        // in another business.
        int64_t betrieb = idVon("SELECT `id` FROM `betriebe` WHERE `slug` = ?", trim(e.slug));
        // the accounts the rule's business means by their numbers
        const auto konto = [&](const std::string& nr) {
          return nr.empty() ? int64_t(0) : KontoIDNachNummer(tx, betrieb, nr, false).value_or(0);
        };
        int64_t soll = konto(trim(e.soll)), haben = konto(trim(e.haben)), ust = konto(trim(e.ust));
        std::string modus = (e.modus == "input" || e.modus == "output") ? e.modus : "";
        bool autoBook = e.auto_;
        // Only an active rule has to meet all conditions. For an inactive one with the flag, the
        // branch further down looks at the breadth of the pattern alone.
        if (autoBook && e.aktiv) {
          // The release of another installation counts only where this one
          // has what an unattended booking needs.
          if (AutoBookPatternZuBreit(name)) {
            r.Hinweise.push_back("Regel „" + trim(e.label) + "“ wurde ohne Vollautomatik übernommen: das Muster " + name +
                                 " ist zu unspezifisch für automatisches Buchen.");
            autoBook = false;
          } else if (std::string g = validateAutoBookRule(tx, richtung, betrieb, soll, haben); !g.empty()) {
            r.Hinweise.push_back("Regel „" + trim(e.label) + "“ wurde ohne Vollautomatik übernommen: " + g + ".");
            autoBook = false;
          }
        } else if (autoBook && AutoBookPatternZuBreit(name)) {
          r.Hinweise.push_back("Regel „" + trim(e.label) + "“ wurde ohne Vollautomatik übernommen: das Muster " + name +
                               " ist zu unspezifisch für automatisches Buchen.");
          autoBook = false;
        }
        // These nine values open both statements below in the same order. The UPDATE then adds the
        // id, the INSERT the three keys and the direction.
        db::Params werte{textOderNull(e.label), e.aktiv ? 1 : 0, autoBook ? 1 : 0, idOderNull(betrieb),
                         idOderNull(soll), idOderNull(haben), e.satz > 0 ? db::Value(e.satz) : db::Value(),
                         idOderNull(ust), textOderNull(modus)};
        // Direction and the three normalized keys identify a rule, and the lowest id wins among
        // duplicates. Two entries of one file with the same keys therefore end in one row holding
        // the later values, though both count as imported.
        auto vorhanden = tx.queryOpt(
            "SELECT `id` FROM `bank_import_rules` WHERE `direction` = ? AND COALESCE(`match_iban`, '') = ? AND "
            "COALESCE(`match_name`, '') = ? AND COALESCE(`match_purpose`, '') = ? ORDER BY `id` LIMIT 1",
            {richtung, iban, name, zweck});
        if (vorhanden) {
          werte.push_back(vorhanden->get<int64_t>(0));
          // `hit_count` is left out on purpose of the keys: an existing rule keeps its count,
          // while a new one starts at 1.
          tx.exec("UPDATE `bank_import_rules` SET `label` = ?, `is_active` = ?, `auto_book` = ?, `betrieb_id` = ?, "
                  "`debit_account_id` = ?, `credit_account_id` = ?, `vat_rate` = ?, `vat_account_id` = ?, "
                  "`vat_booking_mode` = ? WHERE `id` = ?",
                  werte);
        } else {
          werte.insert(werte.end(), {textOderNull(iban), textOderNull(name), textOderNull(zweck), richtung});
          tx.exec("INSERT INTO `bank_import_rules` (`label`, `is_active`, `auto_book`, `betrieb_id`, "
                  "`debit_account_id`, `credit_account_id`, `vat_rate`, `vat_account_id`, `vat_booking_mode`, "
                  "`match_iban`, `match_name`, `match_purpose`, `direction`, `hit_count`) VALUES (?, ?, ?, ?, ?, ?, ?, "
                  "?, ?, ?, ?, ?, ?, 1)",
                  werte);
        }
        ++r.Importiert;
      }
      return r;
    });
  });
}

}  // namespace kh::finance
