// Finalised offers and delivery notes loaded into a project as single
// lump-sum entries, the documents that can still be loaded, and the refresh
// of loaded delivery notes at today's prices.
#include "common/error.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "projects/intern.h"
#include "projects/projects.h"

namespace kh::projects {

namespace {

// Written for documents under the alias d and used both by the check of a single offer and by the
// list, so the two apply the same conditions. The COALESCE calls let an offer pass whose flag or
// outcome was not set.
const char* const kLadbaresAngebot =
    "COALESCE(d.`is_provisional`, 0) = 0 AND d.`status` NOT IN ('billed', 'draft', 'cancelled') AND "
    "COALESCE(d.`offer_outcome`, '') NOT IN ('lost', 'rejected') AND UPPER(d.`document_number`) NOT LIKE 'E-%' AND "
    "UPPER(d.`document_number`) NOT LIKE 'ENTWURF-%'";

// Returns the condition and pushes its parameter in one step, so the call has to happen when this
// placeholder is next in line. A project without a business is not restricted.
std::string betriebBedingungDoc(const Project& p, db::Params& prm) {
  if (!p.BetriebID || *p.BetriebID <= 0) return "";
  prm.push_back(*p.BetriebID);
  return " AND d.`betrieb_id` = ?";
}

// A document without a business fits any project, and a project without one takes any document; a
// missing document does not fit a project that has one. The lists are stricter, as their equality
// test leaves out documents without a business.
bool gleicherBetrieb(const db::DB& db, int64_t documentID, const Project& p) {
  if (!p.BetriebID || *p.BetriebID <= 0) return true;
  auto r = db.queryOpt("SELECT `betrieb_id` FROM `documents` WHERE `id` = ?", {documentID});
  if (!r) return false;
  auto b = r->opt<int64_t>(0);
  return !b || *b == *p.BetriebID;
}

// Why the offer cannot be loaded into the project; "" when it can.
std::string angebotNichtLadbar(const db::DB& db, int64_t offerID, const Project& p) {
  // A missing offer also counts 0 and gets this first message, so the comparison of the businesses
  // works on an offer that was found.
  auto n = db.queryOpt(std::string("SELECT COUNT(*) FROM `documents` d WHERE d.`id` = ? AND ") + kLadbaresAngebot,
                       {offerID});
  if (!n || n->get<int64_t>(0) == 0)
    return "Nur gültige Angebote lassen sich laden \u2013 kein Entwurf, kein storniertes, abgelehntes oder bereits "
           "abgerechnetes Angebot.";
  if (!gleicherBetrieb(db, offerID, p)) return "Angebot gehört zu einem anderen Betrieb als das Projekt";
  return "";
}

// Holds what differs between loading an offer and a delivery note. The callers fill it by
// position, so the order of the fields matters. spalte goes into the SQL as text and must be a
// fixed column name; schonDa and fehler are the messages for a repeated load and a failed insert.
struct Ladung {
  int64_t projekt, beleg, user;
  const char *typ, *spalte;
  std::string datum, titel;
  db::Value beschreibung;
  double betrag, satz;
  const char *schonDa, *fehler;
};

// The document as one lump-sum entry, under the project's row lock so that
// a second load of the same document finds the first.
void alsEintrag(const db::DB& db, const Ladung& l) {
  // The block may run more than once, so it opens its own transaction each time and changes
  // nothing outside it.
  db::mitWiederholung([&] {
    db::Tx tx = db.begin();
    // The row itself is not used; the statement is there for its lock and has to come before the
    // count.
    tx.queryOpt("SELECT `id` FROM `erp_projects` WHERE `id` = ?" + sperre(tx.dialect()), {l.projekt});
    // Looks at this project only, while the lists of loadable documents leave out what any project
    // has loaded. The exception leaves before the commit, so nothing is written.
    if (tx.queryRow(std::string("SELECT COUNT(*) FROM `erp_project_entries` WHERE `project_id` = ? AND `entry_type` = "
                                "? AND `") + l.spalte + "` = ?",
                    {l.projekt, l.typ, l.beleg})
            .get<int64_t>(0) > 0)
      throw Conflict(l.schonDa);
    try {
      // One unit at the full value, so unit price and amount are the same parameter twice. The
      // cost starts at 0.
      tx.exec(std::string("INSERT INTO `erp_project_entries` (`project_id`, `entry_type`, `") + l.spalte +
                  "`, `entry_date`, `title`, `description`, `quantity`, `unit_code`, `unit_price`, `amount`, "
                  "`cost_amount`, `tax_rate`, `billable`, `created_by`) VALUES (?, ?, ?, ?, ?, ?, 1, 'LS', ?, ?, 0, ?, "
                  "1, ?)",
              {l.projekt, l.typ, l.beleg, l.datum, l.titel, l.beschreibung, l.betrag, l.betrag, l.satz,
               idOderNull(l.user)});
    } catch (const std::exception& e) {
      // Transient errors pass unchanged so that the surrounding repetition can recognise them;
      // other errors are given the message for the user.
      if (db::isTransient(e)) throw;
      rethrowWrapped(l.fehler);
    }
    tx.commit();
  });
}

// Turns any failure of the lookup into one message. There is no return after the catch, so this
// relies on rethrowWrapped not coming back.
Project projektLaden(const Repository& repo, int64_t projectID) {
  try {
    return repo.Get(projectID);
  } catch (const std::exception&) {
    rethrowWrapped("Projekt nicht gefunden");
  }
}

// The callers read this row by position: 0 type, 1 status, 2 number, 3 date, 4 customer, 5 net, 6
// gross, 7 notes, 8 locked. New columns belong at the end.
db::Row belegLesen(const db::DB& db, int64_t id, const std::string& fehlt) {
  try {
    auto r = db.queryRow("SELECT `document_type`, `status`, `document_number`, `document_date`, `customer_id`, "
                         "`subtotal_net`, `total_gross`, `notes_customer`, COALESCE(`is_locked`, 0) FROM `documents` "
                         "WHERE `id` = ?",
                         {id});
    // A document without a customer is treated like a missing one: the exception is caught just
    // below and gets the same message. Callers can therefore read column 4 as a number.
    if (r.at(4).isNull()) throw db::NoRows();
    return r;
  } catch (const std::exception&) {
    rethrowWrapped(fehlt);
  }
}

// Expects id, number, date, amount and number of lines in this order from the query it is given.
std::vector<SourceDocument> quellen(const db::DB& db, const std::string& sql, const db::Params& p) {
  std::vector<SourceDocument> out;
  for (const auto& r : db.query(sql, p))
    out.push_back({r.get<int64_t>(0), r.get<std::string>(1), normalizeProjectDate(r.at(2)), r.get<double>(3),
                   r.get<int64_t>(4)});
  return out;
}

}  // namespace

void Repository::LoadOfferAsEntry(int64_t projectID, int64_t offerID, int64_t userID) const {
  const Project p = projektLaden(*this, projectID);
  const db::Row d = belegLesen(DB, offerID, "Angebot nicht gefunden");
  if (d.get<std::string>(0) != "offer") throw Invalid("Beleg ist kein Angebot");
  if (!p.CustomerID || *p.CustomerID != d.get<int64_t>(4)) throw Refused("Angebot gehört nicht zum Projekt-Kunden");
  // The general check below would refuse a billed offer too; testing it first gives the more
  // precise message.
  if (d.get<std::string>(1) == "billed") throw Conflict("Angebot ist bereits abgerechnet");
  if (std::string grund = angebotNichtLadbar(DB, offerID, p); !grund.empty()) throw Invalid(grund);
  const double netto = d.get<double>(5), brutto = d.get<double>(6);
  // The entry has one tax rate, so it is derived from the totals: net 1000 and gross 1190 give 19.
  // An offer with 1000 at 19 and 1000 at 7 percent gives 260 / 2000 = 13. Without a positive net
  // the project's default rate is used, which avoids dividing by zero.
  const double satz = netto > 0 ? RoundN((brutto - netto) / netto * 100, 2) : p.DefaultTaxRate;
  alsEintrag(DB, {projectID, offerID, userID, "offer", "source_offer_id", normalizeProjectDate(d.at(3)),
                  "Angebot " + d.get<std::string>(2), d.at(7), netto, satz, "dieses Angebot ist bereits im Projekt geladen",
                  "Angebot konnte nicht als Position geladen werden"});
}

void Repository::LoadDeliveryNoteAsEntry(int64_t projectID, int64_t noteID, int64_t userID) const {
  const Project p = projektLaden(*this, projectID);
  const db::Row d = belegLesen(DB, noteID, "Lieferschein nicht gefunden");
  if (d.get<std::string>(0) != "delivery_note") throw Invalid("Beleg ist kein Lieferschein");
  if (!p.CustomerID || *p.CustomerID != d.get<int64_t>(4)) throw Refused("Lieferschein gehört nicht zum Projekt-Kunden");
  const std::string status = d.get<std::string>(1);
  // Column 8 is the lock; a delivery note that is not locked counts as not finalised, whatever its
  // status says.
  if (status == "billed" || status == "cancelled" || d.get<int64_t>(8) == 0)
    throw Invalid("Lieferschein nicht gültig, nicht finalisiert oder bereits abgerechnet");
  if (!gleicherBetrieb(DB, noteID, p)) throw Refused("Lieferschein gehört zu einem anderen Betrieb als das Projekt");
  // The value is worked out for this customer and project instead of being read from the note's
  // own net. The customer is known to be set, since the check above has thrown otherwise.
  const double wert = DeliveryNoteNet(DB, noteID, *p.CustomerID, projectID);
  alsEintrag(DB, {projectID, noteID, userID, "delivery_note", "source_delivery_note_id", normalizeProjectDate(d.at(3)),
                  "Lieferschein " + d.get<std::string>(2), d.at(7), wert, p.DefaultTaxRate,
                  "dieser Lieferschein ist bereits im Projekt geladen",
                  "Lieferschein konnte nicht als Position geladen werden"});
}

namespace {

// The finalised documents of one kind of the project's customer (and
// business) that no entry of any project has loaded yet, newest first.
// bedingung narrows the kind; spalte is the entry column naming the source.
std::vector<SourceDocument> ladbareBelege(const Repository& repo, const Project& p, const std::string& art,
                                          const std::string& bedingung, const std::string& spalte) {
  // Offers and delivery notes are found through the customer, so a project without one has nothing
  // to load.
  if (!p.CustomerID) return {};
  db::Params prm{art, *p.CustomerID};
  // Pushes the third parameter, matching its place after type and customer. bedingung stands
  // between them in the SQL and must contain no placeholders, or the values would shift.
  std::string b = betriebBedingungDoc(p, prm);
  return quellen(repo.DB,
                 "SELECT d.`id`, d.`document_number`, d.`document_date`, d.`total_gross`, (SELECT COUNT(*) FROM "
                 "`document_items` di WHERE di.`document_id` = d.`id`) FROM `documents` d WHERE d.`document_type` = "
                 "? AND d.`customer_id` = ? AND " +
                     bedingung + b + " AND NOT EXISTS (SELECT 1 FROM `erp_project_entries` e WHERE e.`" + spalte +
                     "` = d.`id`) ORDER BY d.`document_date` DESC, d.`id` DESC",
                 prm);
}

// Has to agree with the status and lock test in LoadDeliveryNoteAsEntry, or the list would offer
// notes that the load then refuses.
const char* const kLadbarerLieferschein = "d.`status` NOT IN ('billed', 'cancelled') AND d.`is_locked` = 1";

}  // namespace

std::vector<SourceDocument> Repository::AvailableOffers(const Project& p) const {
  return ladbareBelege(*this, p, "offer", kLadbaresAngebot, "source_offer_id");
}

std::vector<SourceDocument> Repository::AvailableDeliveryNotes(const Project& p) const {
  return ladbareBelege(*this, p, "delivery_note", kLadbarerLieferschein, "source_delivery_note_id");
}

// Looks the project up and hands over to the overload above. Only a missing row becomes an empty
// list; other database errors reach the caller.
std::vector<SourceDocument> Repository::AvailableOffers(int64_t projectID) const {
  try {
    return AvailableOffers(Get(projectID));
  } catch (const db::NoRows&) {
    // no such project: it has no offers to take
    return {};
  }
}

std::vector<SourceDocument> Repository::AvailableDeliveryNotes(int64_t projectID) const {
  try {
    return AvailableDeliveryNotes(Get(projectID));
  } catch (const db::NoRows&) {
    // no such project: it has no delivery notes to offer
    return {};
  }
}

namespace {

// bedingung is appended to the common condition and so has to start with AND or be empty; p holds
// the values for its placeholders. The result says whether differing values were found, not how
// many rows were written.
bool lieferscheinWerteAktualisieren(const db::DB& DB, const std::string& bedingung, const db::Params& p) {
  const std::string w = "e.`entry_type` = 'delivery_note' AND e.`billed` = 0 AND e.`source_delivery_note_id` IS NOT "
                        "NULL AND " +
                        nichtReserviertBedingung("e.") + bedingung;
  // The new values are computed before the transaction, which then writes
  // them all or none.
  struct Neu {
    int64_t id;
    double wert;
  };
  std::vector<Neu> neu;
  for (const auto& r : DB.query("SELECT e.`id`, e.`project_id`, e.`source_delivery_note_id`, e.`amount`, "
                                "COALESCE(pr.`customer_id`, 0) FROM `erp_project_entries` e JOIN `erp_projects` pr ON "
                                "pr.`id` = e.`project_id` WHERE " +
                                    w + " ORDER BY e.`id`",
                                p)) {
    const double wert = DeliveryNoteNet(DB, r.get<int64_t>(2), r.get<int64_t>(4), r.get<int64_t>(1));
    // A value of 0 or less does not replace a stored amount. Differences below half a cent are
    // ignored, so a second run without price changes writes nothing: 100.004 against 100.00 is
    // skipped, 100.01 is not.
    if (wert > 0 && std::abs(wert - r.get<double>(3)) >= 0.005) neu.push_back({r.get<int64_t>(0), wert});
  }
  if (neu.empty()) return false;
  // An entry may be billed or reserved between the reading above and this write. The UPDATE
  // therefore repeats both conditions, and such a row keeps its amount.
  db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    for (const auto& n : neu)
      tx.exec("UPDATE `erp_project_entries` SET `unit_price` = ?, `amount` = ? WHERE `id` = ? AND `billed` = 0 AND " +
                  nichtReserviertBedingung(""),
              {n.wert, n.wert, n.id});
    tx.commit();
  });
  return true;
}

}  // namespace

// An id of 0 or less means the delivery notes of all projects.
bool Repository::LieferscheinWerteAktualisieren(int64_t projectID) const {
  if (projectID > 0) return lieferscheinWerteAktualisieren(DB, " AND e.`project_id` = ?", {projectID});
  return lieferscheinWerteAktualisieren(DB, "", {});
}

bool Repository::LieferscheinWerteAktualisieren(const std::vector<int64_t>& projectIDs) const {
  // An empty selection must end here: it means no project, not all of them, and would leave
  // nothing to put in the IN list.
  if (projectIDs.empty()) return false;
  db::Params p;
  // Fills p with the ids while building the text, so it has to run before p is passed on.
  const std::string in = db::inListe(projectIDs, p);
  return lieferscheinWerteAktualisieren(DB, " AND e.`project_id` IN (" + in + ")", p);
}

}  // namespace kh::projects
