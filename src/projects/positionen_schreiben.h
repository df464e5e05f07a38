#pragma once
// The writes of the entry form: new entries, a changed entry and a deleted
// one, each with the stock movements of its material and its extra travel
// entry in one transaction of its own, repeated on a lock conflict.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "db/db.h"
#include "projects/projekt_abfragen.h"
#include "projects/projects.h"

namespace kh::betriebe {
class StockRepository;
}

namespace kh::projects {

// The entry was billed or reserved for a document since the form read it:
// the change is refused, nothing was written. Vergabe: what holds it, as
// the refusing transaction read it under the entry's lock (empty where the
// refusal names the document in its text).
class EintragVergeben : public Refused {
 public:
  using Refused::Refused;
  EintragVergeben(const std::string& text, EintragsVergabe v) : Refused(text), Vergabe(std::move(v)) {}
  EintragsVergabe Vergabe;
};

// Creates the entries of the project in their order (a material entry of an
// article takes its stock out) and, when given, the travel entry under the
// first; returns the first entry's id. eintraege must not be empty.
int64_t PositionenAnlegen(const db::DB& db, const betriebe::StockRepository& lager, int64_t projekt, int64_t nutzer,
                          const std::vector<EntryInput>& eintraege, std::optional<EntryInput> anfahrt);

// What a change of an entry writes besides the entry itself.
struct PositionsAenderung {
  EntryInput eintrag;
  // Lines added on the form, each a new material entry of the project.
  std::vector<EntryInput> weitere;
  // Whether the stock moves: the entry's old withdrawal goes back when it
  // was material of an article, the new one is taken when it is.
  bool lagerAendern = false, warMaterial = false, istMaterial = false;
  // The travel entry to add under the entry, unless it already has one.
  std::optional<EntryInput> anfahrt;
};

// Saves the change of entry eintragID of the project. Throws EintragVergeben
// when the entry is billed or reserved, asked again under its row lock.
void PositionAendern(const db::DB& db, const betriebe::StockRepository& lager, int64_t projekt, int64_t eintragID,
                     int64_t nutzer, const PositionsAenderung& a);

// Deletes the entry; a material entry's stock goes back with it, and its
// receipt file is removed after the commit. Throws EintragVergeben when the
// entry is billed or reserved, asked again under its row lock.
void PositionLoeschen(const db::DB& db, const betriebe::StockRepository& lager, const std::string& uploadsDir,
                      const Entry& e, int64_t nutzer);

// Inside the transaction that cancels or deletes an incoming invoice: the
// cost entry it put into a project goes with it, a material entry's stock
// back and its receipt file removed after the commit. An entry billed to
// the customer or standing in an invoice draft is not taken out from under
// that document: EintragVergeben names the document and what to do first.
// An entry the project no longer has leaves nothing to undo.
void KostenAusEingangsrechnungAufhebenTx(const db::DB& db, db::Tx& tx, const betriebe::StockRepository& lager,
                                          const std::string& uploadsDir, int64_t eintragID, int64_t nutzer);

}  // namespace kh::projects
