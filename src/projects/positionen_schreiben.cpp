/*
 * Creates, changes and deletes project entries together with their stock bookings, so that both
 * are saved or neither is. The first three functions open and commit their own transaction inside
 * db::mitWiederholung; the last one works in the caller's transaction and leaves the commit to it.
 * Changes and deletions first check within the transaction whether the entry is billed and throw
 * EintragVergeben before anything is written. Removing receipt files and logging are queued with
 * db::nachCommit, because a rollback could not undo them.
 */
#include "projects/positionen_schreiben.h"

#include "betriebe/belege/belegwerkzeuge.h"
#include "common/haltepunkt.h"
#include "common/log.h"
#include "db/nach_commit.h"
#include "projects/projekt_abfragen.h"

namespace kh::projects {

// Returns the ID of the first entry, which is also the parent of the travel entry. An empty list
// is refused, as there would be no parent.
int64_t PositionenAnlegen(const db::DB& db, const betriebe::StockRepository& lager, int64_t projekt, int64_t nutzer,
                          const std::vector<EntryInput>& eintraege, std::optional<EntryInput> anfahrt) {
  if (eintraege.empty()) throw Invalid("keine Position zum Anlegen");
  const Repository repo(db);
  return db::mitWiederholung([&] {
    db::Tx tx = db.begin();
    // Declared inside the lambda, so that a repeated run does not keep an ID from a transaction
    // that was rolled back.
    int64_t erste = 0;
    for (const auto& in : eintraege) {
      const int64_t e = repo.CreateEntryTx(tx, projekt, nutzer, in);
      if (!erste) erste = e;
      // Stock is touched for material with a chosen variant only; free-text material has none to
      // book.
      if (in.EntryType == "material" && in.VariantID > 0)
        betriebe::ProjektMaterialAbgleichenTx(tx, &lager, e, nutzer, true);
    }
    if (anfahrt) {
      // Works on a copy, as the parent ID is new in each run and the argument stays as it was
      // passed.
      EntryInput a = *anfahrt;
      a.ParentEntryID = erste;
      repo.CreateEntryTx(tx, projekt, nutzer, a);
    }
    tx.commit();
    return erste;
  });
}

void PositionAendern(const db::DB& db, const betriebe::StockRepository& lager, int64_t projekt, int64_t eintragID,
                     int64_t nutzer, const PositionsAenderung& a) {
  const Repository repo(db);
  haltepunkt("projekt_position_vor_dem_schreiben");
  db::mitWiederholung([&] {
    db::Tx tx = db.begin();
    // Asked again under the entry's row lock: a billing that took the entry
    // since the form was read wins, the change is refused.
    if (auto v = EintragVergebenGesperrt(tx, eintragID); v.vergeben())
      throw EintragVergeben("Position " + std::to_string(eintragID) + " ist abgerechnet oder reserviert", std::move(v));
    repo.UpdateEntryTx(tx, eintragID, a.eintrag);
    // Lines added while the entry is changed become entries of their own;
    // the entry's own line is the entry above.
    for (const auto& m : a.weitere) {
      const int64_t e = repo.CreateEntryTx(tx, projekt, nutzer, m);
      if (m.VariantID > 0) betriebe::ProjektMaterialAbgleichenTx(tx, &lager, e, nutzer, true);
    }
    // The lambda holds copies of the project number and the count, so it does not depend on the
    // arguments when it runs.
    if (!a.weitere.empty())
      db::nachCommit(tx, [projekt, n = a.weitere.size()] {
        log::line(log::kInfo, "Projekt " + std::to_string(projekt) + ": " + std::to_string(n) +
                                  " weitere Materialposition(en) beim Bearbeiten angelegt");
      });
    // Old state first, then the new one. An entry that stays material passes both calls, one that
    // becomes material the second alone, and one that stops being material the first alone.
    if (a.lagerAendern) {
      if (a.warMaterial) betriebe::ProjektMaterialAbgleichenTx(tx, &lager, eintragID, nutzer, false);
      if (a.istMaterial) betriebe::ProjektMaterialAbgleichenTx(tx, &lager, eintragID, nutzer, true);
    }
    // Prevents a second travel entry when one already hangs on this entry.
    if (a.anfahrt && !repo.HasTravelChildTx(tx, eintragID)) {
      EntryInput f = *a.anfahrt;
      f.ParentEntryID = eintragID;
      repo.CreateEntryTx(tx, projekt, nutzer, f);
    }
    tx.commit();
  });
}

void PositionLoeschen(const db::DB& db, const betriebe::StockRepository& lager, const std::string& uploadsDir,
                      const Entry& e, int64_t nutzer) {
  const Repository repo(db);
  haltepunkt("projekt_position_vor_dem_schreiben");
  db::mitWiederholung([&] {
    db::Tx tx = db.begin();
    // Asked again under the entry's row lock: a billing that took the entry
    // since the page looked keeps it.
    if (auto v = EintragVergebenGesperrt(tx, e.ID); v.vergeben())
      throw EintragVergeben("Position " + std::to_string(e.ID) + " ist abgerechnet oder reserviert", std::move(v));
    // Comes before the deletion, since the call gets just the ID and the entry must still be
    // there.
    if (e.EntryType == "material") betriebe::ProjektMaterialAbgleichenTx(tx, &lager, e.ID, nutzer, false);
    repo.DeleteEntryTx(tx, e.ID);
    // If the transaction fails, the entry stays and so does the receipt it points to.
    if (e.ReceiptPath && !e.ReceiptPath->empty())
      db::nachCommit(tx, [dir = uploadsDir, pfad = *e.ReceiptPath] { dateienEntfernen(dir, {pfad}); });
    tx.commit();
  });
}

// Does nothing for an ID of 0 or below or an entry that is already gone, so a repeated undo does
// no harm. The lock clause is added for MariaDB only.
void KostenAusEingangsrechnungAufhebenTx(const db::DB& db, db::Tx& tx, const betriebe::StockRepository& lager,
                                          const std::string& uploadsDir, int64_t eintragID, int64_t nutzer) {
  if (eintragID <= 0) return;
  // The entry's row lock keeps a billing that would take it out until the
  // undo is written.
  const auto e = tx.queryOpt(std::string("SELECT `entry_type`, `title`, `billed`, COALESCE(`billed_document_id`, 0), "
                                         "`project_id`, COALESCE(`receipt_path`, '') FROM `erp_project_entries` "
                                         "WHERE `id` = ?") +
                                 (tx.dialect() == db::kMariaDB ? " FOR UPDATE" : ""),
                             {eintragID});
  if (!e) return;
  const auto projekt = tx.queryOpt("SELECT `project_number` FROM `erp_projects` WHERE `id` = ?", {e->get<int64_t>(4)});
  const std::string position = "die Kosten-Position „" + e->get<std::string>(1) + "“" +
                               (projekt ? " im Projekt " + projekt->get<std::string>(0) : std::string());
  // The linked document is checked before the plain flag because it allows a more precise message:
  // a locked invoice has to be cancelled, a draft just has to drop the entry. A document without a
  // number is named by its ID, such as "#42". If the document no longer exists, the flag below
  // decides.
  if (const int64_t beleg = e->get<int64_t>(3); beleg > 0) {
    if (const auto d = tx.queryOpt(
            "SELECT COALESCE(`document_number`, ''), COALESCE(`is_locked`, 0) FROM `documents` WHERE `id` = ?",
            {beleg})) {
      const std::string nummer = d->get<std::string>(0).empty() ? "#" + std::to_string(beleg) : d->get<std::string>(0);
      if (d->get<int64_t>(1) != 0)
        throw EintragVergeben(position + " ist mit der Rechnung " + nummer +
                              " abgerechnet – bitte zuerst die Rechnung stornieren");
      throw EintragVergeben(position + " steht im Rechnungsentwurf " + nummer +
                            " – bitte sie zuerst aus dem Entwurf entfernen");
    }
  }
  if (e->get<int64_t>(2) != 0)
    throw EintragVergeben(position + " ist als abgerechnet vermerkt – bitte das zuerst im Projekt zurücknehmen");
  if (e->get<std::string>(0) == "material") betriebe::ProjektMaterialAbgleichenTx(tx, &lager, eintragID, nutzer, false);
  Repository(db).DeleteEntryTx(tx, eintragID);
  // COALESCE in the query turns a missing receipt into an empty string, so one test covers both.
  if (const std::string pfad = e->get<std::string>(5); !pfad.empty())
    db::nachCommit(tx, [dir = uploadsDir, pfad] { dateienEntfernen(dir, {pfad}); });
}

}  // namespace kh::projects
