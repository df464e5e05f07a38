// Billing rental contracts into invoice drafts: a new draft per contract
// (by hand, collectively, for a selection, by the daily run) or lines added
// to a draft the user edits, each with its settlement rows. The draft, its
// lines, the settlement rows and the contract's status are written in one
// transaction under the contract's lock, so that a crash or a refusal never
// leaves a draft whose lines hold no settlement rows (the next run would
// bill the same units again).
#include <algorithm>
#include <cmath>
#include <set>

#include "betriebe/belege/belege.h"
#include "betriebe/belege/retouren.h"
#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "miete/intern.h"
#include "miete/miete.h"

namespace kh::miete {

// Counts from the clock behind uhr, so the result moves with that clock's today and not with a
// date held by the caller.
std::string PlusTage(int tage) { return uhr::heuteISO(tage); }

namespace {

// Builds the document item for one billing line. The gross unit price comes from the unrounded net
// price and not from the rounded field above it: 12.50 net at 19 % gives 14.875 gross. Both ways
// of billing go through here, so a draft line looks the same whichever way it came about.
betriebe::DocumentItemInput posten(const AbrechnungsZeile& z) {
  betriebe::DocumentItemInput it;
  it.SKU = z.Position.Artikelnummer;
  it.Name = z.Name;
  it.Description = z.Text;
  it.UnitCode = z.Mengencode;
  it.Quantity = runden(z.Menge, 4);
  it.UnitPriceNet = runden(z.Position.PreisNetto, 4);
  it.UnitPriceGross = runden(z.Position.PreisNetto * (1 + z.Position.Steuersatz / 100), 4);
  it.TaxRate = z.Position.Steuersatz;
  return it;
}

// Adds the lines unrounded and rounds only the total. A line can be a credit, so the result may be
// zero or negative; zeilenPruefen relies on that.
double summe(const std::vector<AbrechnungsZeile>& zeilen) {
  double n = 0;
  for (const auto& z : zeilen) n += z.Netto;
  return runden(n);
}

// Links line k of the billing to document item k by position alone. Both lists must therefore have
// the same length and order: abrechnenBis reads the ids back and compares the counts,
// AbrechnenInBeleg collects them while adding.
void settlementsSchreiben(db::Tx& tx, const Vertrag& v, int64_t doc, const std::vector<AbrechnungsZeile>& zeilen,
                          const std::vector<int64_t>& items) {
  // One timestamp for all rows of a billing.
  const std::string nun = jetzt();
  try {
    // Units and pieces are stored apart: two fence panels out for three days give periods 3 and
    // quantity 2. Later billings add up only the periods, so multiplying them by the quantity here
    // would make the line look billed too far.
    for (size_t k = 0; k < zeilen.size(); ++k)
      tx.exec("INSERT INTO `rental_settlements` (`contract_id`, `line_id`, `document_id`, `document_item_id`, "
              "`period_from`, `period_to`, `periods`, `quantity`, `is_final`, `created_at`) VALUES (?, ?, ?, ?, ?, ?, "
              "?, ?, ?, ?)",
              {v.ID, zeilen[k].Position.ID, doc, items[k], zeilen[k].Von, zeilen[k].Bis, runden(zeilen[k].Einheiten),
               runden(zeilen[k].Position.Menge), zeilen[k].Schluss ? 1 : 0, nun});
  } catch (const std::exception& e) {
    // Transient database errors go on unwrapped for the retry around the transaction; other
    // failures get the text the user reads.
    if (db::isTransient(e)) throw;
    rethrowWrapped("Abrechnung konnte nicht vermerkt werden");
  }
}

// The final flag here asks the billed lines only, while the reference text in abrechnenBis also
// wants v.Offen() to be 0. For an empty list all_of would be true, but zeilenPruefen has thrown by
// then.
Ergebnis ergebnis(int64_t doc, const std::vector<AbrechnungsZeile>& zeilen) {
  Ergebnis e;
  e.DocumentID = doc;
  e.Positionen = int(zeilen.size());
  e.Netto = summe(zeilen);
  e.Schluss = std::all_of(zeilen.begin(), zeilen.end(), [](const AbrechnungsZeile& z) { return z.Schluss; });
  return e;
}

// Cut-off and contract checks shared by both ways of billing.
std::string stichtagLesen(const std::string& eingabe, const std::string& heute) {
  // From here on the date is in ISO form, whether "10.03.2026" or "2026-03-10" was entered; an
  // unreadable one throws.
  std::string s = datum(eingabe);
  if (s.empty()) s = heute;
  // Comparing the strings compares the dates because both are ISO. With today at 2026-03-20 the
  // 20th passes and the 21st is refused.
  if (s > heute) throw Invalid("abgerechnet wird höchstens bis heute – angefangene Einheiten zählen dabei voll");
  return s;
}

void abrechenbarPruefen(const Vertrag& v) {
  if (v.Status == "reserved") throw Refused("der Mietvorgang ist noch nicht ausgegeben");
  if (v.Status == "cancelled") throw Refused("der Mietvorgang ist abgeschlossen oder storniert");
}

// The empty list has to be asked first: its sum is 0 and would otherwise count as over-billed. The
// two errors are treated differently, since the collective run skips AllesAbgerechnet in silence
// but reports MehrAbgerechnet. The latter arises when ten days are billed and the article turns
// out to have come back on the fifth, which leaves only a credit.
void zeilenPruefen(const std::vector<AbrechnungsZeile>& zeilen) {
  if (zeilen.empty()) throw AllesAbgerechnet();
  if (summe(zeilen) <= 0) throw MehrAbgerechnet();
}

}  // namespace

Ergebnis Repository::Abrechnen(const betriebe::DocumentRepository& docs, int64_t vertragID, const std::string& stichtag,
                               int64_t userID) const {
  return abrechnenBis(docs, vertragID, stichtag, heute(), userID);
}

// Bills up to the cut-off into a new draft. The given day heuteTag limits the cut-off and is also
// the document date from which the due date is counted. The lines are computed twice, once to
// prepare the draft and once under the row lock, and the draft is written only if both agree.
Ergebnis Repository::abrechnenBis(const betriebe::DocumentRepository& docs, int64_t vertragID,
                                  const std::string& stichtagText, const std::string& heuteTag, int64_t userID) const {
  // Held until the method returns, so it also covers the preparation, which runs before the row
  // lock in the transaction exists.
  const auto sperre = vertragSperren(vertragID);
  const std::string stichtag = stichtagLesen(stichtagText, heuteTag);
  // What the draft needs is read and computed before the transaction (the
  // document service reads on the handle, which with a single connection
  // would wait for the transaction itself); inside it the billing lines are
  // computed again on the transaction and must be the same.
  const Vertrag v = VertragLaden(vertragID);
  abrechenbarPruefen(v);
  const auto zeilen = Abrechnungszeilen(v, stichtag);
  zeilenPruefen(zeilen);
  const int ziel = zahlungsziel(v.BetriebID, v.KundeID);
  betriebe::DocumentInput in;
  in.CustomerID = v.KundeID;
  in.DocumentDate = heuteTag;
  // The term in days is added to the document date: 2026-03-20 with 14 days is due on 2026-04-03.
  // heuteTag has to be a readable date, as the parsed value is used without a check.
  in.DueDate = tagText(*tag(heuteTag) + ziel);
  // front() is valid because zeilenPruefen has refused an empty list. The document carries the
  // first line's rate, while each item keeps its own.
  in.TaxRate = zeilen.front().Position.Steuersatz;
  in.ContractNumber = v.Nummer;
  // Decides only the wording of the reference. One line that is not final, or a v.Offen() other
  // than 0, makes it an ordinary billing.
  const bool schluss =
      std::all_of(zeilen.begin(), zeilen.end(), [](const AbrechnungsZeile& z) { return z.Schluss; }) && v.Offen() == 0;
  in.Reference = (schluss ? "Schlussabrechnung Mietvorgang " : "Abrechnung Mietvorgang ") + v.Nummer;
  // Starts with the first line's period and widens it below to the earliest start and latest end
  // of the lines; as ISO strings, min and max give the right dates.
  in.ServiceDateFrom = zeilen.front().Von;
  in.ServiceDateTo = zeilen.front().Bis;
  for (const auto& z : zeilen) {
    in.ServiceDateFrom = std::min(in.ServiceDateFrom, z.Von);
    in.ServiceDateTo = std::max(in.ServiceDateTo, z.Bis);
    in.Items.push_back(posten(z));
  }
  in.CreatedBy = userID;
  // Prepared once and used again by each retry of the transaction below.
  std::optional<betriebe::TypedDocumentDraft> entwurf;
  try {
    entwurf = docs.prepareTyped(v.BetriebID, "invoice", in);
  } catch (...) {
    // Transient errors are wrapped here as well, since no retry surrounds this step.
    rethrowWrapped("Rechnungsentwurf konnte nicht erzeugt werden");
  }
  // A retry repeats the whole transaction, from the row lock to the status, but not the
  // preparation. The comparison below is what allows the earlier lines and draft to be used again.
  return db::mitWiederholung([&] {
    return DB.transaction([&](db::Tx& tx) {
      // Has to come before the lines are read again; otherwise another billing could commit
      // between the reading and the writing.
      vertragZeileSperren(tx, vertragID);
      const auto nochmal = Abrechnungszeilen(VertragLaden(vertragID, &tx), stichtag, &tx);
      // The sizes are compared first because std::equal with three iterators takes the second
      // range to be as long as the first. Units are doubles and get a tolerance. If another
      // billing up to the 10th came in between, the line now starts on the 11th instead of the 1st
      // and the conflict is raised.
      if (nochmal.size() != zeilen.size() ||
          !std::equal(nochmal.begin(), nochmal.end(), zeilen.begin(), [](const AbrechnungsZeile& a, const AbrechnungsZeile& b) {
            return a.Position.ID == b.Position.ID && std::fabs(a.Einheiten - b.Einheiten) < 0.0001 && a.Von == b.Von;
          }))
        throw Conflict("der Mietvorgang wurde inzwischen geändert – bitte erneut abrechnen");
      int64_t doc = 0;
      try {
        // Written on the transaction, so a later failure takes the draft away again.
        doc = docs.createTypedTx(tx, v.BetriebID, *entwurf);
      } catch (const std::exception& e) {
        if (db::isTransient(e)) throw;
        rethrowWrapped("Rechnungsentwurf konnte nicht erzeugt werden");
      }
      // The service returns only the document's id, so the item ids are read back. Ordering by id
      // matches them to the billing lines as long as the items are inserted in the order of
      // in.Items.
      std::vector<int64_t> items;
      for (const auto& r : tx.query("SELECT `id` FROM `document_items` WHERE `document_id` = ? ORDER BY `id`", {doc}))
        items.push_back(r.get<int64_t>(0));
      // Throwing rolls the draft back. Without the check a missing item would make
      // settlementsSchreiben read past the end of the ids.
      if (items.size() != zeilen.size())
        throw Error("Rechnungspositionen unvollständig (" + std::to_string(items.size()) + " von " +
                    std::to_string(zeilen.size()) + ")");
      settlementsSchreiben(tx, v, doc, zeilen, items);
      // Comes after the settlement rows and on the same transaction, so that it can take them into
      // account.
      StatusFortschreiben(tx, vertragID);
      return ergebnis(doc, zeilen);
    });
  });
}

// Reads, checks and writes all on the transaction, so the lines need no second computation as in
// abrechnenBis. The cut-off is settled before the retries and stays the same if one of them runs
// past midnight.
Ergebnis Repository::AbrechnenInBeleg(const betriebe::DocumentRepository& docs, int64_t vertragID,
                                      const std::string& stichtagText, int64_t documentID) const {
  const auto sperre = vertragSperren(vertragID);
  const std::string stichtag = stichtagLesen(stichtagText, heute());
  return db::mitWiederholung([&] {
    return DB.transaction([&](db::Tx& tx) {
      vertragZeileSperren(tx, vertragID);
      const Vertrag v = VertragLaden(vertragID, &tx);
      abrechenbarPruefen(v);
      auto d = tx.queryOpt("SELECT `betrieb_id`, `customer_id`, `document_type`, `is_locked`, `status`, "
                           "`invoice_kind`, `service_date_from`, `service_date_to`, `contract_number` FROM `documents` "
                           "WHERE `id` = ?",
                           {documentID});
      if (!d) throw NotFound("Beleg nicht gefunden: SQL: die Abfrage ergab keine Zeile");
      // Null in the business or customer column is read as 0 and so does not match the contract,
      // which refuses the document. A null lock flag counts as not locked.
      if (d->get<std::string>(2) != "invoice" || d->opt<int64_t>(3).value_or(0) == 1 || d->get<std::string>(4) != "draft" ||
          d->get<std::string>(5) == "down_payment" || d->opt<int64_t>(0).value_or(0) != v.BetriebID ||
          d->opt<int64_t>(1).value_or(0) != v.KundeID)
        throw Refused(
            "Mieten lassen sich nur in einen Rechnungsentwurf desselben Betriebs und Kunden übernehmen (keine "
            "Anzahlungsrechnung)");
      const auto zeilen = Abrechnungszeilen(v, stichtag, &tx);
      zeilenPruefen(zeilen);
      // The document service bound to this transaction: its items are rolled back together with
      // the settlement rows.
      const auto mit = docs.mitTx(tx);
      std::vector<int64_t> items;
      for (const auto& z : zeilen) {
        try {
          // The ids are collected in the order of the lines, which is the pairing
          // settlementsSchreiben needs.
          items.push_back(mit.AddItem(documentID, z.Position.Steuersatz, posten(z)));
        } catch (const std::exception& e) {
          if (db::isTransient(e)) throw;
          rethrowWrapped("Position konnte nicht übernommen werden");
        }
      }
      settlementsSchreiben(tx, v, documentID, zeilen, items);
      // The period is only ever widened. A draft from 2026-02-01 to 2026-02-28 that takes in rent
      // from 03-10 to 03-12 ends up at 2026-02-01 to 2026-03-12. An empty start needs its own test
      // because it sorts before every date; for an empty end that same order already gives the
      // right result.
      std::string von = ersteZeichen(d->get<std::string>(6), 10), bis = ersteZeichen(d->get<std::string>(7), 10);
      for (const auto& z : zeilen) {
        if (von.empty() || z.Von < von) von = z.Von;
        if (z.Bis > bis) bis = z.Bis;
      }
      tx.exec("UPDATE `documents` SET `service_date_from` = ?, `service_date_to` = ? WHERE `id` = ? AND `is_locked` = 0",
              {von, bis, documentID});
      // A contract number already on the draft is kept; only a blank one is filled.
      if (trim(d->get<std::string>(8)).empty())
        tx.exec("UPDATE `documents` SET `contract_number` = ? WHERE `id` = ? AND `is_locked` = 0", {v.Nummer, documentID});
      StatusFortschreiben(tx, vertragID);
      return ergebnis(documentID, zeilen);
    });
  });
}

// Each contract is billed in a transaction of its own, so a refusal becomes a message and the
// drafts made before it remain.
Repository::Sammel Repository::FaelligeAbrechnen(const betriebe::DocumentRepository& docs, int64_t betriebID,
                                                 const std::string& stichtag, int64_t userID) const {
  Sammel s;
  std::vector<Vertrag> liste;
  try {
    // The empty filter lists reserved, active and returned contracts; the loop then drops the
    // reserved ones.
    liste = Vertraege(betriebID, {});
  } catch (const std::exception& e) {
    s.Meldungen.push_back(e.what());
    return s;
  }
  for (const auto& v : liste) {
    if ((v.Status != "active" && v.Status != "returned") || v.Abrechnung != "collective") continue;
    // The handler for AllesAbgerechnet must stand before the general one, which would otherwise
    // report each contract with nothing due.
    try {
      s.Ergebnisse.push_back(Abrechnen(docs, v.ID, stichtag, userID));
    } catch (const AllesAbgerechnet&) {
      // nothing due: passed over in silence
    } catch (const std::exception& e) {
      s.Meldungen.push_back(v.Nummer + ": " + e.what());
    }
  }
  return s;
}

// Unlike the collective run this ignores the billing mode, so contracts billed by hand are
// included, and it reports a contract with nothing due, since the user picked it. An id given
// twice is billed the first time and reported the second.
Repository::Sammel Repository::AuswahlAbrechnen(const betriebe::DocumentRepository& docs, int64_t betriebID,
                                                const std::vector<int64_t>& ids, const std::string& stichtag,
                                                int64_t userID) const {
  Sammel s;
  for (int64_t id : ids) {
    std::optional<Vertrag> v;
    try {
      v = VertragLaden(id);
    } catch (const db::NoRows&) {
      // a missing contract is reported below like one of another business
    }
    if (!v || v->BetriebID != betriebID) {
      s.Meldungen.push_back("Mietvorgang " + std::to_string(id) + " nicht gefunden");
      continue;
    }
    try {
      s.Ergebnisse.push_back(Abrechnen(docs, id, stichtag, userID));
    } catch (const std::exception& e) {
      s.Meldungen.push_back(v->Nummer + ": " + e.what());
    }
  }
  return s;
}

// If several contracts were billed into one document, the one with the oldest settlement row is
// named. A database error is logged and answered with 0 and an empty number, just like a document
// without rent.
std::pair<int64_t, std::string> Repository::VertragZumBeleg(int64_t documentID) const {
  try {
    auto r = DB.queryOpt("SELECT c.`id`, c.`rental_number` FROM `rental_settlements` s JOIN `rental_contracts` c ON "
                         "c.`id` = s.`contract_id` WHERE s.`document_id` = ? ORDER BY s.`id` LIMIT 1",
                         {documentID});
    if (r) return {r->get<int64_t>(0), r->get<std::string>(1)};
  } catch (const db::DBError& e) {
    logWarnung("Vermietung: Mietvorgang zum Beleg nicht lesbar: " + std::string(e.what()));
  }
  return {0, ""};
}

std::pair<int64_t, std::string> Repository::VertragZumLieferschein(int64_t documentID) const {
  return betriebe::VertragZumLieferschein(DB, documentID);
}

std::vector<Vertrag> Repository::Abrechenbar(int64_t betriebID, int64_t kundeID) const {
  // Needed because the filter takes a customer id of 0 as no restriction and would list the
  // contracts of all customers.
  if (kundeID <= 0) return {};
  VertragFilter f;
  f.KundeID = kundeID;
  auto l = Vertraege(betriebID, f);
  // Drops amounts under half a cent and also over-billed contracts, whose open amount is negative.
  std::erase_if(l, [](const Vertrag& v) {
    return v.OffenNetto < 0.005 || (v.Status != "active" && v.Status != "returned");
  });
  return l;
}

Reiterzahlen Repository::Reiter(int64_t betriebID) const {
  Reiterzahlen z;
  const std::string t = heute();
  for (const auto& r : DB.query("SELECT `status`, COUNT(*) FROM `rental_contracts` WHERE `betrieb_id` = ? GROUP BY `status`",
                                {betriebID})) {
    const std::string s = r.get<std::string>(0);
    const int64_t n = r.get<int64_t>(1);
    // Grouping returns each status once, so assigning is enough. The archive adds up because
    // closed and cancelled both end there.
    if (s == "reserved") z.Reserviert = n;
    else if (s == "active") z.Ausgegeben = n;
    else if (s == "returned") z.Zurueck = n;
    else z.Archiv += n;
  }
  z.Laufend = z.Reserviert + z.Ausgegeben + z.Zurueck;
  // A line's own planned end goes before the contract's. If both are null the comparison is not
  // true and the contract is not counted; a return due today is not yet overdue.
  z.Ueberfaellig =
      DB.queryRow("SELECT COUNT(*) FROM `rental_contracts` c WHERE c.`betrieb_id` = ? AND c.`status` = 'active' AND "
                  "EXISTS (SELECT 1 FROM `rental_lines` l WHERE l.`contract_id` = c.`id` AND l.`returned_date` IS NULL "
                  "AND COALESCE(l.`planned_end_date`, c.`planned_end_date`) < ?)",
                  {betriebID, t})
          .get<int64_t>(0);
  // The open amounts need the billed units: only running contracts are completed.
  for (const char* status : {"active", "returned"}) {
    // The filter takes a single status, hence one pass for each of the two.
    VertragFilter f;
    f.Status = status;
    for (const auto& v : Vertraege(betriebID, f))
      if (v.OffenNetto > 0.004) {
        // Over-billed contracts are neither counted nor set off against the others: 10 and 10 open
        // next to a credit of 62.50 show as 20.
        ++z.Abrechenbar;
        z.OffenNetto += v.OffenNetto;
      }
  }
  z.OffenNetto = runden(z.OffenNetto);
  return z;
}

// Articles tracked by quantity multiply the deposit, others count it once, as does a quantity of
// 0. With a deposit of 50, three pieces give 150, a line with quantity 0 another 50 and an article
// without deposit nothing: 200.
double Repository::KautionAusArtikeln(int64_t betriebID, const std::vector<PositionEingabe>& zeilen) const {
  double k = 0;
  for (const auto& p : zeilen) {
    try {
      auto r = DB.queryOpt("SELECT `deposit`, `tracking` FROM `rental_articles` WHERE `id` = ? AND `betrieb_id` = ?",
                           {p.ArtikelID, betriebID});
      if (!r || r->get<double>(0) <= 0) continue;
      const double d = r->get<double>(0);
      k += (r->get<std::string>(1) == "quantity" && p.Menge > 0) ? d * p.Menge : d;
    } catch (const db::DBError& e) {
      // Only this line's deposit is left out; the remaining lines are still added.
      logWarnung("Vermietung: Kaution des Mietartikels nicht lesbar: " + std::string(e.what()));
    }
  }
  return runden(k);
}

}  // namespace kh::miete
