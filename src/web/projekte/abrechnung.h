#pragma once
// Billing of project entries into invoices; used by the project page, the
// invoice page and the down-payment and final invoices.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "betriebe/belege/beleg.h"
#include "httpd/http.h"
#include "projects/projects.h"

namespace kh::db {
class Session;
}  // namespace kh::db

namespace kh::web {

class Server;

// The open entries of a project as invoice lines.
struct projektAbrechnung {
  std::vector<betriebe::PreparedDocumentItem> Items;
  std::vector<int64_t> EntryIDs;
  std::string Von, Bis, Lieferung;
  std::set<int64_t> Angebote, Lieferscheine;
  std::vector<int64_t> Material;
};

// The lines in billing order: travel groups first, then offers, delivery
// notes (at today's prices; the entry's amount follows) and entries.
// Offer lines whose id is in ohneZeilen are left out: their work is billed
// through another entry.
projektAbrechnung projektAbrechnungAufbereiten(db::Session& tx, const projects::Project& p,
                                               const std::vector<projects::BillableEntry>& eintraege,
                                               const std::string& schema, const std::set<int64_t>& ohneZeilen = {});
// Marks the billed offers and delivery notes and books back the project's
// own withdrawal of billed material; never fails.
void projektAbrechnungNachlauf(Server& s, db::Session& tx, const projektAbrechnung& a, int64_t userID);

// Thrown by projektRechnungAnlegen when nothing is left to bill.
struct KeineOffenenPositionen {};

struct ProjektRechnung {
  int64_t RechnungID = 0, Eintraege = 0;
  int64_t Abgezogen = 0;  // down payments the invoice deducts
};

// One invoice draft for the project's customer in one transaction: the
// caller's own lines first, then the open entries (of ids; all when empty,
// none with ohneEintraege), which are marked billed by it.
// vorher runs under the project's row lock before the draft is written and
// may fill the own lines and the note (a down payment counts its ordinal
// there); nachher runs after the draft exists, in the same transaction.
struct RechnungsHaken {
  std::function<void(db::Session&, std::vector<betriebe::PreparedDocumentItem>&, std::string&)> vorher;
  std::function<void(db::Session&, int64_t)> nachher;
  // Finalised down payments the invoice deducts, linked in the same
  // transaction: a final invoice never stands without its deductions.
  std::vector<int64_t> abschlaege;
  // The choice made for work entered twice: entries not billed (they become
  // not billable) and offer lines left out of their offer's lines.
  std::set<int64_t> auslassen, ohneAngebotszeilen;
};
// Takes the form's choices for the work entered twice among the open
// entries (of ids; all when empty) into haken; returns the pairs the form
// has not decided yet. Billing goes on only when none is left.
std::vector<projects::Doppelerfassung> doppelteWahl(Server& s, httpd::Request& r, int64_t projectID,
                                                    const std::vector<int64_t>& ids, RechnungsHaken& haken);
// The warning that names the undecided pairs.
std::string doppeltWarnung(const std::vector<projects::Doppelerfassung>& offen);
ProjektRechnung projektRechnungAnlegen(Server& s, int64_t userID, const projects::Project& p, int64_t betriebID,
                                       const std::vector<int64_t>& ids,
                                       const std::vector<betriebe::PreparedDocumentItem>& eigene, bool ohneEintraege,
                                       const std::string& art, const std::string& notiz,
                                       const RechnungsHaken& haken = {});

// Whether the project may be billed: the reason when not, else "".
std::string projektAbrechenbar(Server& s, const projects::Project& p);
// The header of a proof PDF from the project.
projects::NachweisKopf projektKopf(const projects::Project& p, const std::string& zusatz);
// Every character but ASCII letters, digits, "-" and "_" as "_".
std::string dateiName(const std::string& text);
// Empty when a final invoice may deduct the down payments; else the warning.
std::string abschlagsPruefung(Server& s, httpd::Request& r, const projects::Project& p);
// The hours statement of the invoice's entries as its attachment.
void stundennachweisAnhaengen(Server& s, const projects::Project& p, int64_t rechnung, int64_t userID);
// When the form asks for the deduction ("abschlaege_abziehen"): the
// project's finalised down payments no final invoice deducts yet, their
// numbers in nummern. Throws when they cannot be read.
std::vector<int64_t> abzuziehendeAbschlaege(Server& s, httpd::Request& r, const projects::Project& p,
                                            std::vector<std::string>& nummern);
// The deduction made and the hours statement as the form asks; sentences
// for the success message, each beginning with a blank.
std::string projektRechnungZusaetze(Server& s, httpd::Request& r, const projects::Project& p,
                                    const ProjektRechnung& erg, const std::vector<std::string>& nummern,
                                    int64_t userID);

}  // namespace kh::web
