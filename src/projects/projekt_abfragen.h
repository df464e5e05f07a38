#pragma once
// Small reads of the project pages: the open change-order lines, the author
// of a note, the counts of the tab badges and the state of a task.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::projects {

// The billable, unbilled offer lines of the project that came from one of
// its change orders, by id.
std::vector<int64_t> OffeneNachtragsPositionen(const db::DB& db, int64_t projectID);
// Who wrote the note; none when there is no such note or no author.
std::optional<int64_t> NotizVerfasser(const db::DB& db, int64_t notizID);
// The counts of the tab badges: notes, and documents of the project plus
// the attachments of its sales documents.
struct ReiterZaehler {
  int64_t Notizen = 0;
  int64_t Dokumente = 0;
};
ReiterZaehler ReiterZaehlerDesProjekts(const db::DB& db, int64_t projectID);
// The status of a task ("completed", ...); none when there is no such task.
std::optional<std::string> AufgabenStatus(const db::DB& db, int64_t taskID);

// The hourly rate of the project's rate if it is not disabled; 0 otherwise.
double StundensatzDesProjekts(const db::DB& db, int64_t projectID, int64_t rateID);
// The ids of the project's material entries, in the caller's transaction.
std::vector<int64_t> MaterialEintraegeDesProjekts(db::Tx& tx, int64_t projectID);

// The project's row locked for the rest of the transaction (MariaDB; SQLite
// holds the whole database for a writing transaction anyway).
void ProjektSperren(db::Session& tx, int64_t projectID);
// Marks the unbilled entries of the project among ids as not billable.
void EintraegeNichtAbrechenbar(db::Session& tx, int64_t projectID, const std::vector<int64_t>& ids);
// Sets unit price and amount of an entry to the same sum.
void EintragsbetragSetzen(db::Session& tx, int64_t entryID, double summe);
// The name of a rate ("" for NULL); none for an unknown rate.
std::optional<std::string> NameDesStundensatzes(db::Session& tx, int64_t rateID);

// What holds an entry: billed (its invoice finalised), or standing in a
// document (an invoice draft) with that document's number ("#" and its id
// when it has none); nothing when it is free.
struct EintragsVergabe {
  bool Abgerechnet = false;
  int64_t Beleg = 0;
  std::string Nummer;
  bool vergeben() const { return Abgerechnet || Beleg != 0; }
};
// What holds the entry, read under the entry's row lock (MariaDB) in the
// caller's transaction: the state a refusal names is the state the write
// was refused on. NoRows for an unknown entry.
EintragsVergabe EintragVergebenGesperrt(db::Session& tx, int64_t entryID);

}  // namespace kh::projects
