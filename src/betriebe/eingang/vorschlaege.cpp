// Booking suggestions per supplier. Matching compares normal forms in code
// (the business has few suggestions); the duplicate check and the write of
// Save run in one transaction with the business row locked, so two saves of
// one supplier cannot both pass the check.
#include "betriebe/eingang/vorschlaege.h"

#include "betriebe/eingang/eingang_intern.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>

#include "betriebe/belege/beleg.h"
#include "common/log.h"
#include "common/strings.h"
#include "contacts/text.h"
#include "db/kept.h"

namespace kh::betriebe::eingang {

namespace {

// Finds, stores and lists the accounts to propose for a supplier's invoices. passt ranks one
// suggestion against a supplier, and both the single lookup and the overview take the best rank
// from it. The lookup works on a list kept per business, while Save and the overview read the
// table directly. The overview also derives suggestions from past invoices of suppliers that no
// stored one covers. NULL in the table appears as 0 or empty text in the types, and Save turns it
// back.
const char* const kSpalten =
    "`id`, `betrieb_id`, `contact_id`, `vendor_name`, `vendor_vat_id`, `main_db_expense_account_id`, "
    "`main_db_payment_account_id`, `main_db_cost_center_id`, `notes`, `updated_at`";
const char* const kWeg = "der Buchungs-Vorschlag existiert nicht (mehr)";
// The overview's bounds: stored suggestions, and distinct invoice variants
// (supplier as written with its accounts), newest first. A business reaches
// neither by far; beyond them the oldest suppliers drop out of the page.
constexpr int64_t kGespeichertHoechstens = 2000;
constexpr int64_t kVariantenHoechstens = 5000;

// Reads by position in the order of kSpalten, so the two must change together. The contact's name,
// the labels and the counts are not in the table; they stay unset here and are filled by
// Uebersicht.
BuchungsVorschlag scanVorschlag(const db::Row& r) {
  BuchungsVorschlag v;
  v.ID = r.get<int64_t>(0);
  v.BetriebID = r.get<int64_t>(1);
  v.ContactID = r.opt<int64_t>(2).value_or(0);
  v.VendorName = r.opt<std::string>(3).value_or("");
  v.VendorVatID = r.opt<std::string>(4).value_or("");
  v.ExpenseAccountID = r.opt<int64_t>(5).value_or(0);
  v.PaymentAccountID = r.opt<int64_t>(6).value_or(0);
  v.CostCenterID = r.opt<int64_t>(7).value_or(0);
  v.Notes = r.opt<std::string>(8).value_or("");
  v.UpdatedAt = normalizeDateTime(r.at(9));
  return v;
}

// Ordering by id makes the choice between equally ranked suggestions stable, since the first one
// found wins. The text ends after ORDER BY so that the overview can append its LIMIT.
std::string vorschlaegeSQL() {
  return std::string("SELECT ") + kSpalten + " FROM `vendor_mappings` WHERE `betrieb_id` = ? ORDER BY `id`";
}

std::vector<BuchungsVorschlag> scanAlle(const db::Rows& rows) {
  std::vector<BuchungsVorschlag> out;
  for (const auto& r : rows) out.push_back(scanVorschlag(r));
  return out;
}

// Counts the bytes that start a UTF-8 character and skips continuation bytes (10xxxxxx): "Müller"
// has seven bytes and gives 6.
size_t zeichen(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The display name of a contact: company, else "last, first".
std::string kontaktAnzeige(const std::string& company, const std::string& first, const std::string& last) {
  const std::string firma = trim(company), vor = trim(first), nach = trim(last);
  if (!firma.empty()) return firma;
  if (!vor.empty() && !nach.empty()) return nach + ", " + vor;
  return nach.empty() ? vor : nach;
}

// An id of 0 or one that was not read gives an empty label instead of an exception.
std::string label(const std::map<int64_t, std::string>& m, int64_t id) {
  auto it = m.find(id);
  return it == m.end() ? std::string() : it->second;
}

}  // namespace

// Falls back step by step, so there is always something to show, at the latest the id. ContactName
// helps only where the caller has filled it; after a plain Get a nameless suggestion shows its VAT
// number.
std::string BuchungsVorschlag::Lieferant() const {
  if (!trim(VendorName).empty()) return trim(VendorName);
  if (!ContactName.empty()) return ContactName;
  if (!VendorVatID.empty()) return VendorVatID;
  return "Vorschlag " + std::to_string(ID);
}

std::string GelernterVorschlag::Lieferant() const {
  return trim(VendorName).empty() ? ContactName : trim(VendorName);
}

// Drops whitespace anywhere in the text, so "de 12 34" and "DE1234" are equal. The cast is needed
// because isspace is undefined for negative char values, which bytes of umlauts can be.
std::string normVatID(const std::string& s) {
  std::string out;
  for (char c : s)
    if (!std::isspace(static_cast<unsigned char>(c))) out.push_back(c);
  return toUpper(out);
}

// For comparison and as a grouping key only; Save stores the name in the case in which it was
// entered.
std::string normName(const std::string& s) { return contacts::text::lower(collapseSpace(s)); }

// Returns the rank of a match: 1 for the contact, 2 for the VAT number, 3 for the name, 0 for
// none. If both sides have a contact, it alone decides: contacts 5 and 8 do not match even with
// the same name and VAT number. Empty values never match each other, otherwise suppliers without a
// VAT number would all be one.
int passt(const BuchungsVorschlag& v, int64_t contactID, const std::string& vatID, const std::string& name) {
  if (v.ContactID > 0 && contactID > 0) return v.ContactID == contactID ? 1 : 0;
  const std::string u = normVatID(vatID);
  if (!u.empty() && u == normVatID(v.VendorVatID)) return 2;
  const std::string n = normName(name);
  if (!n.empty() && n == normName(v.VendorName)) return 3;
  return 0;
}

// A lower rank wins whatever its position in the list; at equal rank the earlier entry stays,
// because the comparison is strict. The list's order therefore matters to callers.
std::optional<BuchungsVorschlag> waehleVorschlag(const std::vector<BuchungsVorschlag>& liste, int64_t contactID,
                                                 const std::string& vatID, const std::string& name) {
  const BuchungsVorschlag* best = nullptr;
  int bestRang = 0;
  for (const auto& v : liste) {
    const int r = passt(v, contactID, vatID, name);
    if (r > 0 && (bestRang == 0 || r < bestRang)) best = &v, bestRang = r;
  }
  if (!best) return std::nullopt;
  return *best;
}

namespace {

// A business's suggestions are asked for by every view and list of its
// invoices and change seldom: kept while the database is unchanged.
std::shared_ptr<const std::vector<BuchungsVorschlag>> gemerkteVorschlaege(const db::DB& db, int64_t betriebID) {
  // Holds a pointer to a constant list, so a lookup need not copy the list, and a caller keeps its
  // own reference while using it.
  static db::Kept<int64_t, std::shared_ptr<const std::vector<BuchungsVorschlag>>> gemerkt(256);
  return gemerkt.get(db.version(), betriebID, [&] {
    return std::make_shared<const std::vector<BuchungsVorschlag>>(scanAlle(db.query(vorschlaegeSQL(), {betriebID})));
  });
}

}  // namespace

// Hands out a copy; changing it does not touch the kept list.
std::vector<BuchungsVorschlag> alleVorschlaege(const db::DB& db, int64_t betriebID) {
  return *gemerkteVorschlaege(db, betriebID);
}

// A suggestion is only a help, so a failed read is logged and answered like "none found" instead
// of failing the caller. Without a business or any trait of the supplier the database is not
// asked.
std::optional<BuchungsVorschlag> FindeBuchungsVorschlag(const db::DB& db, int64_t betriebID, int64_t contactID,
                                                        const std::string& vatID, const std::string& name) {
  if (betriebID <= 0) return std::nullopt;
  if (contactID <= 0 && trim(vatID).empty() && trim(name).empty()) return std::nullopt;
  std::shared_ptr<const std::vector<BuchungsVorschlag>> liste;
  try {
    liste = gemerkteVorschlaege(db, betriebID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Buchungs-Vorschlag suchen: ") + e.what());
    return std::nullopt;
  }
  return waehleVorschlag(*liste, contactID, vatID, name);
}

// The flag tells a contact without a name (true, empty text) from one that was not found. A failed
// read is logged and also returns false.
std::pair<std::string, bool> kontaktName(const db::DB& db, int64_t contactID) {
  std::optional<db::Row> r;
  try {
    r = db.queryOpt("SELECT `company`, `first_name`, `last_name` FROM `contacts` WHERE `id` = ?", {contactID});
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Kontakt " + std::to_string(contactID) + " lesen: " + e.what());
    return {"", false};
  }
  if (!r) return {"", false};
  return {kontaktAnzeige(r->opt<std::string>(0).value_or(""), r->opt<std::string>(1).value_or(""),
                         r->opt<std::string>(2).value_or("")),
          true};
}

// The business is part of the condition, so an id belonging to another business is reported just
// like a deleted one.
BuchungsVorschlag BuchungsVorschlagRepository::Get(int64_t betriebID, int64_t id) const {
  auto r = DB.queryOpt(std::string("SELECT ") + kSpalten + " FROM `vendor_mappings` WHERE `id` = ? AND `betrieb_id` = ?",
                       {id, betriebID});
  if (!r) throw NotFound(kWeg);
  return scanVorschlag(*r);
}

// An id of 0 or less inserts, any other updates; the id of the row is returned. v is taken by
// value because its texts are normalised first, and the length limits, the checks and the stored
// row all use the normalised form.
int64_t BuchungsVorschlagRepository::Save(int64_t id, BuchungsVorschlag v) const {
  if (v.BetriebID <= 0) throw Invalid("kein Betrieb ausgewählt");
  v.VendorName = collapseSpace(v.VendorName);
  v.VendorVatID = normVatID(v.VendorVatID);
  v.Notes = trim(v.Notes);
  // The name is measured in characters, so that umlauts do not count twice; the VAT number is
  // measured in bytes, after its spaces are gone.
  if (zeichen(v.VendorName) > 200) throw Invalid("der Lieferantenname ist zu lang (höchstens 200 Zeichen)");
  if (v.VendorVatID.size() > 30) throw Invalid("die USt-IdNr. ist zu lang (höchstens 30 Zeichen)");
  if (v.ContactID > 0) {
    auto [name, gefunden] = kontaktName(DB, v.ContactID);
    if (!gefunden) throw Invalid("der gewählte Kontakt existiert nicht");
    // With the contact's name stored as well, the suggestion can also match by name an invoice
    // that has no contact.
    if (v.VendorName.empty()) v.VendorName = name;
  }
  // passt compares just these three traits, so a suggestion without any of them could never be
  // found again.
  if (v.ContactID <= 0 && v.VendorVatID.empty() && v.VendorName.empty())
    throw Invalid("bitte den Lieferanten angeben (Kontakt, Name oder USt-IdNr.)");
  if (v.ExpenseAccountID <= 0 && v.PaymentAccountID <= 0 && v.CostCenterID <= 0)
    throw Invalid("bitte mindestens ein Aufwandskonto, Zahlungskonto oder eine Kostenstelle wählen");
  for (auto [konto, wort] : {std::pair{v.ExpenseAccountID, "Aufwandskonto"}, {v.PaymentAccountID, "Zahlungskonto"}})
    if (konto > 0 && !DB.queryOpt("SELECT 1 FROM `chart_of_accounts` WHERE `id` = ?", {konto}))
      throw Invalid(std::string("das gewählte ") + wort + " existiert nicht");
  if (v.CostCenterID > 0 && !DB.queryOpt("SELECT 1 FROM `cost_centers` WHERE `id` = ?", {v.CostCenterID}))
    throw Invalid("die gewählte Kostenstelle existiert nicht");

  // Check and write both sit in the closure, so a repeated run opens a new transaction and reads
  // the suggestions afresh. v is not changed from here on, which keeps the runs equal.
  return db::mitWiederholung([&]() -> int64_t {
    auto tx = DB.begin();
    // The business row locked: saves of one business's suggestions queue.
    tx.queryOpt(std::string("SELECT `id` FROM `betriebe` WHERE `id` = ?") + (DB.isMariaDB() ? " FOR UPDATE" : ""),
                {v.BetriebID});
    // Read through the transaction and not from the kept list: the check must see what is stored
    // once the lock is held.
    for (const auto& o : scanAlle(tx.query(vorschlaegeSQL(), {v.BetriebID}))) {
      // On an update the row must not count as its own duplicate. On an insert no stored id equals
      // the given one.
      if (o.ID == id) continue;
      // The same contact or the same VAT number is always a duplicate, the latter even between
      // different contacts. The same name is one unless both sides have a contact and these
      // differ: contacts 5 and 8, both called "Müller GmbH", may each have a suggestion, but a
      // third one with that name and no contact is refused.
      const bool doppelt =
          (v.ContactID > 0 && o.ContactID == v.ContactID) ||
          (!v.VendorVatID.empty() && v.VendorVatID == normVatID(o.VendorVatID)) ||
          (!v.VendorName.empty() && normName(v.VendorName) == normName(o.VendorName) &&
           (v.ContactID <= 0 || o.ContactID <= 0 || v.ContactID == o.ContactID));
      if (doppelt) {
        BuchungsVorschlag anzeige = o;
        // Rows from the table carry no contact name, so it is fetched for the message if the
        // stored suggestion has no name of its own.
        if (anzeige.ContactID > 0 && trim(anzeige.VendorName).empty())
          anzeige.ContactName = kontaktName(DB, anzeige.ContactID).first;
        throw VorschlagDoppelt("für diesen Lieferanten gibt es bereits einen Buchungs-Vorschlag (" +
                               anzeige.Lieferant() + ")");
      }
    }
    // The order is that of the columns in both statements below. INSERT puts the business in
    // front, UPDATE appends id and business for its condition; a new column belongs at the same
    // place in all three.
    const db::Params werte{idOrNull(v.ContactID),        textOrNull(v.VendorName),
                           textOrNull(v.VendorVatID),     idOrNull(v.ExpenseAccountID),
                           idOrNull(v.PaymentAccountID), idOrNull(v.CostCenterID),
                           textOrNull(v.Notes)};
    int64_t ergebnis = id;
    if (id <= 0) {
      db::Params p{v.BetriebID};
      p.insert(p.end(), werte.begin(), werte.end());
      ergebnis = tx.exec("INSERT INTO `vendor_mappings` (`betrieb_id`, `contact_id`, `vendor_name`, `vendor_vat_id`, "
                         "`main_db_expense_account_id`, `main_db_payment_account_id`, `main_db_cost_center_id`, "
                         "`notes`) VALUES (?,?,?,?,?,?,?,?)",
                         p)
                     .lastInsertId;
    } else {
      db::Params p = werte;
      p.push_back(id);
      p.push_back(v.BetriebID);
      auto r = tx.exec("UPDATE `vendor_mappings` SET `contact_id` = ?, `vendor_name` = ?, `vendor_vat_id` = ?, "
                       "`main_db_expense_account_id` = ?, `main_db_payment_account_id` = ?, "
                       "`main_db_cost_center_id` = ?, `notes` = ?, `updated_at` = CURRENT_TIMESTAMP "
                       "WHERE `id` = ? AND `betrieb_id` = ?",
                       p);
      // Thrown before the commit: the suggestion was deleted meanwhile or belongs to another
      // business.
      if (r.rowsAffected == 0) throw NotFound(kWeg);
    }
    tx.commit();
    return ergebnis;
  });
}

void BuchungsVorschlagRepository::Delete(int64_t betriebID, int64_t id) const {
  auto r = DB.exec("DELETE FROM `vendor_mappings` WHERE `id` = ? AND `betrieb_id` = ?", {id, betriebID});
  if (r.rowsAffected == 0) throw NotFound(kWeg);
}

// Works in four steps: assign each invoice variant to a stored suggestion or to a group of its
// supplier, read the contacts, apply their default accounts to the groups, and finally look up the
// labels and sort. The first list holds the stored suggestions with their counts, the second the
// learned ones.
std::pair<std::vector<BuchungsVorschlag>, std::vector<GelernterVorschlag>> BuchungsVorschlagRepository::Uebersicht(
    int64_t betriebID) const {
  std::vector<BuchungsVorschlag> gespeichert =
      scanAlle(DB.query(vorschlaegeSQL() + " LIMIT " + std::to_string(kGespeichertHoechstens), {betriebID}));

  // The invoices come grouped by everything the overview looks at (supplier
  // as written, both accounts), so a business's many invoices arrive as its
  // few distinct variants, read from an index that holds all of it. Each
  // variant carries the key of its newest invoice (the date as written,
  // YYYY-MM-DD, then the id in twelve digits: the order "newest invoice
  // first" as one text), its count and how many of it are new:
  // merging the variants newest first below gives the same firsts, counts
  // and newest values as walking every invoice would. MariaDB groups the
  // texts by their bytes: its collation would fold variants whose normal
  // forms differ.
  const bool maria = DB.isMariaDB();
  // Invoice 42 of 2026-03-20 gives "2026-03-20000000000042". The padding is needed because the
  // keys compare as text: without it, id 9 would rank above id 10 on the same day.
  const std::string neuesteSQL = maria ? "MAX(CONCAT(COALESCE(`invoice_date`, ''), LPAD(`id`, 12, '0')))"
                                       : "MAX(COALESCE(`invoice_date`, '') || substr('000000000000' || `id`, -12))";
  // SQLite compares text by its bytes by default, so the column needs no wrapping there.
  auto bytes = [&](const char* spalte) { return maria ? std::string("BINARY ") + spalte : std::string(spalte); };
  // Filled by position from the grouped query, so the fields must keep the order of its columns.
  struct Variante {
    int64_t contact = 0;
    std::string name, vat;
    int64_t expense = 0, payment = 0, anzahl = 0, neu = 0;
    std::string datum;
  };
  std::vector<Variante> varianten;
  // The texts within a group are identical, so MIN only serves to name them in a grouped query.
  // Cancelled invoices count nowhere in the overview.
  for (const auto& r : DB.query(
           "SELECT `contact_id`, MIN(`vendor_name`), MIN(`vendor_vat_id`), `main_db_expense_account_id`, "
           "`main_db_payment_account_id`, COUNT(*), SUM(CASE WHEN `status` = 'new' THEN 1 ELSE 0 END), " +
               neuesteSQL +
               " AS `neueste` FROM `incoming_invoices` WHERE `betrieb_id` = ? AND `status` <> 'cancelled' "
               "GROUP BY `contact_id`, " +
               bytes("`vendor_name`") + ", " + bytes("`vendor_vat_id`") +
               ", `main_db_expense_account_id`, `main_db_payment_account_id` ORDER BY `neueste` DESC LIMIT " +
               std::to_string(kVariantenHoechstens),
           {betriebID}))
    varianten.push_back({r.opt<int64_t>(0).value_or(0), r.opt<std::string>(1).value_or(""),
                         r.opt<std::string>(2).value_or(""), r.opt<int64_t>(3).value_or(0),
                         r.opt<int64_t>(4).value_or(0), r.get<int64_t>(5), r.opt<int64_t>(6).value_or(0),
                         r.opt<std::string>(7).value_or("").substr(0, 10)});

  std::map<std::string, GelernterVorschlag> gruppen;
  std::map<std::string, std::set<int64_t>> aufwand;
  // Keeps the order in which suppliers first appear, which is newest invoice first; the map itself
  // sorts by key.
  std::vector<std::string> reihenfolge;
  for (const auto& z : varianten) {
    int bestRang = 0;
    BuchungsVorschlag* best = nullptr;
    // Chooses by the same rule as waehleVorschlag, but needs a pointer to the entry so that it can
    // add to its counts. The pointers hold because gespeichert does not grow or get sorted during
    // this loop.
    for (auto& v : gespeichert) {
      const int r = passt(v, z.contact, z.vat, z.name);
      if (r > 0 && (bestRang == 0 || r < bestRang)) best = &v, bestRang = r;
    }
    // A supplier covered by a stored suggestion is not learned a second time.
    if (best) {
      best->Treffer += z.anzahl;
      best->Offen += z.neu;
      continue;
    }
    // The prefixes keep the kinds apart: contact 12 is "k:12" and a supplier named "12" is "n:12".
    // A variant with neither contact, name nor VAT number cannot be assigned and is left out.
    std::string key;
    if (z.contact > 0) key = "k:" + std::to_string(z.contact);
    else if (!normName(z.name).empty()) key = "n:" + normName(z.name);
    else if (!normVatID(z.vat).empty()) key = "u:" + normVatID(z.vat);
    else continue;
    auto [it, neu] = gruppen.try_emplace(key);
    GelernterVorschlag& g = it->second;
    // The first variant of a group is its newest, so the spelling of the name and the last invoice
    // date come from there.
    if (neu) {
      g.ContactID = z.contact;
      g.VendorName = trim(z.name);
      g.VendorVatID = normVatID(z.vat);
      g.LetzteRechnung = z.datum;
      g.Quelle = "historie";
      reihenfolge.push_back(key);
    }
    g.Rechnungen += z.anzahl;
    g.Offen += z.neu;
    g.Gebucht += z.anzahl - z.neu;
    // Older variants only fill what newer ones left empty.
    if (g.VendorVatID.empty()) g.VendorVatID = normVatID(z.vat);
    if (z.expense > 0) {
      // The set collects all expense accounts used, while the suggestion takes the newest one
      // given. Variants with accounts 0, 7 and 9, newest first, suggest 7 and count two different
      // accounts.
      aufwand[key].insert(z.expense);
      if (g.ExpenseAccountID == 0) g.ExpenseAccountID = z.expense;
    }
    if (z.payment > 0 && g.PaymentAccountID == 0) g.PaymentAccountID = z.payment;
  }

  // Contacts, accounts and cost centres: only those the page names, each
  // kind in one statement per chunk rather than one per row.
  std::set<int64_t> kontaktIDs, kontoIDs, kostenstellenIDs;
  for (const auto& v : gespeichert) {
    if (v.ContactID > 0) kontaktIDs.insert(v.ContactID);
    for (int64_t id : {v.ExpenseAccountID, v.PaymentAccountID})
      if (id > 0) kontoIDs.insert(id);
    if (v.CostCenterID > 0) kostenstellenIDs.insert(v.CostCenterID);
  }
  // A learned supplier's accounts are known only once its contact's
  // defaults have been applied below; they are added there.
  for (const auto& key : reihenfolge)
    if (const int64_t k = gruppen[key].ContactID; k > 0) kontaktIDs.insert(k);
  struct Kontakt {
    std::string name;
    int64_t expense = 0, payment = 0;
  };
  std::map<int64_t, Kontakt> kontakte;
  try {
    jeNachIDs(DB,
              "SELECT `id`, `company`, `first_name`, `last_name`, `default_expense_account_id`, "
              "`default_payment_account_id` FROM `contacts`",
              kontaktIDs, [&](const db::Row& r) {
                Kontakt k{kontaktAnzeige(r.opt<std::string>(1).value_or(""), r.opt<std::string>(2).value_or(""),
                                         r.opt<std::string>(3).value_or("")),
                          r.opt<int64_t>(4).value_or(0), r.opt<int64_t>(5).value_or(0)};
                kontakte[r.get<int64_t>(0)] = std::move(k);
              });
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Buchungs-Vorschläge: Kontakte: ") + e.what());
    // Drops what was read before the error, so the page does not mix contacts that were read with
    // others that were not.
    kontakte.clear();
  }
  auto kontakt = [&](int64_t id) -> const Kontakt* {
    auto it = kontakte.find(id);
    return it == kontakte.end() ? nullptr : &it->second;
  };

  // Learned suppliers with a contact take the contact's default accounts.
  std::vector<GelernterVorschlag> gelernt;
  for (const auto& key : reihenfolge) {
    GelernterVorschlag g = gruppen[key];
    // Counts the accounts found on invoices; the contact's default applied below does not change
    // the number.
    g.Aufwandskonten = int64_t(aufwand[key].size());
    if (g.ContactID > 0)
      if (const Kontakt* k = kontakt(g.ContactID)) {
        g.ContactName = k->name;
        // A default of the contact overrides what the invoices show, each account on its own: with
        // only an expense default, the payment account still comes from the history, though Quelle
        // says "kontakt".
        if (k->expense > 0) g.ExpenseAccountID = k->expense, g.Quelle = "kontakt";
        if (k->payment > 0) g.PaymentAccountID = k->payment, g.Quelle = "kontakt";
      }
    // With neither account there is nothing to propose. Skipping here also keeps the group out of
    // the label lookup.
    if (g.ExpenseAccountID <= 0 && g.PaymentAccountID <= 0) continue;
    for (int64_t id : {g.ExpenseAccountID, g.PaymentAccountID})
      if (id > 0) kontoIDs.insert(id);
    gelernt.push_back(std::move(g));
  }

  // "number – name" of the accounts and cost centres named; without them on
  // a failure (the page shows the rest).
  auto bezeichnungen = [&](const char* tabelle, const char* nummer, const std::set<int64_t>& ids, const char* wort) {
    // Table and column names go into the statement as text, so they must be fixed names from the
    // code, as in the two calls below.
    std::map<int64_t, std::string> out;
    try {
      jeNachIDs(DB, std::string("SELECT `id`, `") + nummer + "`, `name` FROM `" + tabelle + "`", ids,
                [&](const db::Row& r) {
                  out[r.get<int64_t>(0)] = r.get<std::string>(1) + " \xE2\x80\x93 " + r.get<std::string>(2);
                });
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Buchungs-Vorschläge: ") + wort + ": " + e.what());
      out.clear();
    }
    return out;
  };
  // Has to follow the loop over the learned suppliers, which adds the last account ids; any
  // earlier and those labels would be empty.
  const auto konten = bezeichnungen("chart_of_accounts", "account_number", kontoIDs, "Kontenbezeichnungen");
  const auto kostenstellen = bezeichnungen("cost_centers", "number", kostenstellenIDs, "Kostenstellen");

  for (auto& v : gespeichert) {
    if (v.ContactID > 0) {
      const Kontakt* k = kontakt(v.ContactID);
      v.ContactName = k ? k->name : "";
      v.ContactMissing = !k;
    }
    v.ExpenseLabel = label(konten, v.ExpenseAccountID);
    v.PaymentLabel = label(konten, v.PaymentAccountID);
    v.CostCenterName = label(kostenstellen, v.CostCenterID);
  }
  for (auto& g : gelernt) {
    g.ExpenseLabel = label(konten, g.ExpenseAccountID);
    g.PaymentLabel = label(konten, g.PaymentAccountID);
  }
  auto klein = [](const std::string& s) { return contacts::text::lower(s); };
  // Sorting comes after the contact names are set, because Lieferant falls back to them.
  std::sort(gelernt.begin(), gelernt.end(),
            [&](const auto& a, const auto& b) { return klein(a.Lieferant()) < klein(b.Lieferant()); });
  // The stable sort keeps suggestions with the same display name in the order of their ids.
  std::stable_sort(gespeichert.begin(), gespeichert.end(),
                   [&](const auto& a, const auto& b) { return klein(a.Lieferant()) < klein(b.Lieferant()); });
  return {std::move(gespeichert), std::move(gelernt)};
}

}  // namespace kh::betriebe::eingang
