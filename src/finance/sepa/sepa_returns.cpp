// Payments of exported orders on bank statements: the ordinary payment, a
// return with its fee, reason and what matched, marking the return (inside
// the caller's transaction, together with its booking) and queuing a
// returned order again.
#include <cmath>
#include <functional>
#include <regex>
#include <set>

#include "common/log.h"
#include "common/strings.h"
#include "finance/geldtuer.h"
#include "finance/sepa/sepa_queue.h"
#include "money/money.h"

namespace kh::finance {

namespace {

using money::RoundN;

using Kandidat = SepaVorrat::Kandidat;

// The columns of a candidate and the tables they come from.
constexpr const char* kSpalten =
    "i.`amount`, r.`id`, r.`request_type`, r.`source_type`, r.`source_id`, r.`status`, "
    "COALESCE(r.`reference_number`, ''), COALESCE(r.`mandate_reference`, ''), COALESCE(r.`mandate_amend_reference`, "
    "''), COALESCE(r.`mandate_amend_iban`, ''), r.`iban`";

// Reads the eleven columns of kSpalten by position, starting at column i. The single statements
// pass 0; the store's statement puts the kind and the value in front and passes 2. A change to the
// order of kSpalten has to be made here too.
Kandidat kandidatAus(const db::Row& row, size_t i) {
  Kandidat k;
  k.betrag = row.get<double>(i);
  k.r.RequestID = row.get<int64_t>(i + 1);
  k.r.RequestType = row.get<std::string>(i + 2);
  k.r.SourceType = row.get<std::string>(i + 3);
  k.r.SourceID = row.get<int64_t>(i + 4);
  k.r.Status = row.get<std::string>(i + 5);
  k.r.Referenz = row.get<std::string>(i + 6);
  k.r.Mandat = row.get<std::string>(i + 7);
  k.r.AmendRef = row.get<std::string>(i + 8);
  k.r.AmendIBAN = row.get<std::string>(i + 9);
  // The amount is that of the export item, so what was sent to the bank is compared even when the
  // order's own amount has since been rewritten.
  k.r.Betrag = k.betrag;
  k.iban = row.get<std::string>(i + 10);
  return k;
}

// bedingung and statusListe are spliced into the SQL as text, so they must be fixed SQL; values
// from the statement line belong in p. The newest export item comes first, which decides between
// several fitting ones. A failed query is logged and gives an empty list, so the line stays
// unmatched instead of stopping the caller.
std::vector<Kandidat> kandidaten(const db::DB& db, const std::string& bedingung, const db::Params& p,
                                 const std::string& statusListe = "'exported','paid'") {
  std::vector<Kandidat> out;
  db::Rows rows;
  try {
    rows = db.query(std::string("SELECT ") + kSpalten +
                        " FROM `sepa_export_items` i JOIN `sepa_requests` r ON r.`id` = i.`request_id` JOIN "
                        "`sepa_exports` e ON e.`id` = i.`export_id` WHERE e.`status` <> 'cancelled' AND r.`status` IN (" +
                        statusListe + ") AND " + bedingung + " ORDER BY i.`id` DESC",
                    p);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("SEPA-Zuordnung nicht möglich: ") + e.what());
    return out;
  }
  for (const auto& row : rows) {
    // Caught per row, so one unreadable export item does not hide the others.
    try {
      out.push_back(kandidatAus(row, 0));
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("SEPA-Exportposition nicht lesbar: ") + e.what());
    }
  }
  return out;
}

// What an "SR-…" end-to-end id carries between its prefix and its day.
std::optional<std::string> srMitte(const std::string& e2e) {
  // The greedy middle may itself contain hyphens, as the last hyphen and eight digits are fixed:
  // "SR-RE-2024-17-20240131" yields "RE-2024-17". The prefix is matched in capitals.
  static const std::regex form(R"(^SR-(.+)-([0-9]{8})$)");
  std::smatch m;
  if (!std::regex_match(e2e, m, form)) return std::nullopt;
  return m[1].str();
}

// The line's end-to-end id, when it names one.
std::string e2eDerZeile(const BankImportTransaction& line) {
  std::string e2e = trim(line.EndToEndID.value_or(""));
  // The placeholder is recognised in any case; other ids keep their spelling, since they serve as
  // lookup keys.
  return toUpper(e2e) == "NOTPROVIDED" ? "" : e2e;
}

// The candidates of a sign: from the store where it holds them, else by
// their own statement.
std::vector<Kandidat> lesen(const SepaVorrat* vorrat, char art, const std::string& wert,
                            const std::function<std::vector<Kandidat>()>& einzeln) {
  // An empty list from the store is an answer and saves the query; a null pointer means the sign
  // was not read ahead, so the single statement runs. The list is returned as a copy because passt
  // writes the fee into the candidates.
  if (vorrat)
    if (const auto* v = vorrat->finde(art, wert)) return *v;
  return einzeln();
}

// Whether the candidate fits the line's amount as a return; sets the fee.
bool passt(Kandidat& k, double a) {
  // A returned direct debit takes the money back with the fee on top: 100.00 collected and -103.50
  // on the line give 3.50. A returned transfer comes back less the fee: 100.00 sent and 97.00
  // received also give a positive fee, 3.00. The other combinations of type and sign are not
  // returns, which keeps the ordinary payment with the same id from matching.
  double gebuehr = 0;
  if (k.r.RequestType == "direct_debit" && a < 0)
    gebuehr = RoundN(std::fabs(a) - k.betrag, 2);
  else if (k.r.RequestType == "credit_transfer" && a > 0)
    gebuehr = RoundN(k.betrag - std::fabs(a), 2);
  else
    return false;
  // One cent too little already rules the candidate out, while a fee of exactly 50 still passes.
  // The 0.004 absorbs floating-point noise below a cent.
  if (gebuehr < -0.004 || gebuehr > 50) return false;
  k.r.Gebuehr = gebuehr > 0.004 ? gebuehr : 0;
  return true;
}

std::string opt(const std::optional<std::string>& s) { return s.value_or(""); }

}  // namespace

// Reads the candidates for a whole batch of lines with one statement instead of several per line.
// It collects the signs, builds one SELECT per kind of sign, joins them with UNION ALL and files
// the rows under kind and value. Unlike in kandidaten, a query error is not caught here and
// reaches the caller. The store keeps a pointer to db, which must outlive it.
SepaVorrat::SepaVorrat(const db::DB& db, const std::vector<BankImportTransaction>& lines) : db_(&db) {
  std::set<std::string> e2e, referenz, mandat;
  std::set<int64_t> ids;
  for (const auto& l : lines) {
    // Both search functions give up on a zero amount, so nothing needs to be read for such a line.
    if (l.Amount == 0) continue;
    if (const std::string e = e2eDerZeile(l); !e.empty()) {
      e2e.insert(e);
      if (const auto m = srMitte(e)) {
        // The middle may be a reference or an order id, so it is looked up as both. With at most
        // 18 digits std::stoll cannot overflow. "0042" is left out of the ids because id 42
        // written as text is "42".
        referenz.insert(*m);
        // CAST(id AS CHAR) = the text: the id in its own digits.
        if (m->size() < 19 && m->find_first_not_of("0123456789") == std::string::npos && (*m)[0] != '0')
          ids.insert(std::stoll(*m));
      }
    }
    // The same condition under which FindeSepaRuecklaeufer asks for a mandate; if one is widened,
    // the other should follow, or the lookup falls back to single queries.
    if (l.IsReturn && l.Amount < 0)
      if (const std::string m = trim(l.MandateID.value_or("")); !m.empty()) mandat.insert(m);
  }
  // Indexing creates an empty list for each sign. Signs without a hit are thereby known as
  // searched, and finde does not return null for them.
  for (const auto& w : e2e) gelesen_[{'e', w}];
  for (const auto& w : referenz) gelesen_[{'s', w}];
  for (const auto& w : mandat) gelesen_[{'m', w}];
  // Without any sign there would be no SELECT to join, and the statement would be empty.
  if (e2e.empty() && referenz.empty() && mandat.empty()) return;
  // Each part joins the lines' values as a derived table, so that every row
  // carries the value it was found by, compared as the engine compares it.
  db::Params p;
  // Adds its values to p while it writes the placeholders. These are positional, so the parts must
  // be built in the order in which they are joined below. Two values give "(SELECT ? AS `v` UNION
  // ALL SELECT ?)"; an empty set would give "()", hence the checks before each call.
  const auto werte = [&](const std::set<std::string>& menge) {
    std::string t;
    for (const auto& w : menge) {
      t += (t.empty() ? "SELECT ? AS `v`" : " UNION ALL SELECT ?");
      p.push_back(w);
    }
    return "(" + t + ")";
  };
  // The same filter as in kandidaten with its default status list; both must agree, or a line
  // would match differently with and without a store.
  const std::string tabellen = " JOIN `sepa_exports` e ON e.`id` = i.`export_id` WHERE e.`status` <> 'cancelled' AND "
                               "r.`status` IN ('exported','paid')";
  // The item id follows the two leading columns and the eleven of kSpalten, which makes it column
  // 13 below.
  const std::string spalten = std::string(kSpalten) + ", i.`id`";
  std::vector<std::string> teile;
  if (!e2e.empty())
    teile.push_back("SELECT 'e', w.`v`, " + spalten + " FROM " + werte(e2e) + " w JOIN `sepa_export_items` i ON "
                    "i.`end_to_end_id` = w.`v` JOIN `sepa_requests` r ON r.`id` = i.`request_id`" + tabellen);
  // Restricted to items that carry no end-to-end id of their own; those that have one are found by
  // the part above.
  if (!referenz.empty())
    teile.push_back("SELECT 's', w.`v`, " + spalten + " FROM " + werte(referenz) + " w JOIN `sepa_requests` r ON "
                    "r.`reference_number` = w.`v` JOIN `sepa_export_items` i ON i.`request_id` = r.`id` AND "
                    "i.`end_to_end_id` IS NULL" + tabellen);
  // Compares the id as a number, but carries its text as `v` too, because the row is filed under
  // the text found in the line. Each id therefore binds two parameters, text first.
  if (!ids.empty()) {
    std::string t;
    for (int64_t id : ids) {
      t += (t.empty() ? "SELECT ? AS `v`, ? AS `n`" : " UNION ALL SELECT ?, ?");
      p.push_back(std::to_string(id));
      p.push_back(id);
    }
    teile.push_back("SELECT 's', w.`v`, " + spalten + " FROM (" + t + ") w JOIN `sepa_requests` r ON r.`id` = w.`n` "
                    "JOIN `sepa_export_items` i ON i.`request_id` = r.`id` AND i.`end_to_end_id` IS NULL" + tabellen);
  }
  if (!mandat.empty())
    teile.push_back("SELECT 'm', w.`v`, " + spalten + " FROM " + werte(mandat) + " w JOIN `sepa_requests` r ON "
                    "r.`mandate_reference` = w.`v` AND r.`request_type` = 'direct_debit' JOIN `sepa_export_items` i "
                    "ON i.`request_id` = r.`id`" + tabellen);
  std::string sql;
  for (const auto& t : teile) sql += (sql.empty() ? "" : " UNION ALL ") + t;
  // Per sign newest item first, each item once (a reference that is also
  // the order's id is found by both).
  std::map<std::pair<char, std::string>, std::map<int64_t, Kandidat, std::greater<int64_t>>> sortiert;
  for (const auto& row : db.query(sql, p)) {
    const std::string art = row.get<std::string>(0);
    // emplace keeps the first entry for an item id, so a second row for the same item under the
    // same sign is dropped. That matters because a duplicate would count as a second match.
    sortiert[{art.empty() ? 'e' : art[0], row.get<std::string>(1)}].emplace(row.get<int64_t>(13), kandidatAus(row, 2));
  }
  for (auto& [schluessel, liste] : sortiert) {
    auto& ziel = gelesen_[schluessel];
    for (auto& [id, k] : liste) ziel.push_back(std::move(k));
  }
}

const std::vector<SepaVorrat::Kandidat>* SepaVorrat::finde(char art, const std::string& wert) const {
  // The candidates of a request type are read at the first request and then kept, as they are
  // needed just for the comparison by IBAN. For this kind the result is not null.
  if (art == 't') {
    auto it = arten_.find(wert);
    if (it == arten_.end()) it = arten_.emplace(wert, kandidaten(*db_, "r.`request_type` = ?", {wert})).first;
    return &it->second;
  }
  const auto it = gelesen_.find({art, wert});
  return it == gelesen_.end() ? nullptr : &it->second;
}

// Goes from the strongest sign to the weakest: end-to-end id, mandate reference, then IBAN with
// amount. An end-to-end id settles the matter with the first fitting candidate, even on a line not
// marked as a return. The weaker signs need that mark and exactly one match.
std::optional<SepaRuecklaeufer> FindeSepaRuecklaeufer(const db::DB& db, const BankImportTransaction& line,
                                                      const SepaVorrat* vorrat) {
  double a = line.Amount;
  if (a == 0) return std::nullopt;
  std::string grund = toUpper(trim(opt(line.ReturnReason)));
  const std::string e2e = e2eDerZeile(line);
  if (!e2e.empty()) {
    for (auto& k : lesen(vorrat, 'e', e2e, [&] { return kandidaten(db, "i.`end_to_end_id` = ?", {e2e}); }))
      if (passt(k, a)) {
        k.r.Grund = grund;
        k.r.Merkmal = "Ende-zu-Ende-Kennung " + e2e;
        return k.r;
      }
    // For items stored without an end-to-end id, the order is found through the reference or order
    // id inside the line's id.
    if (const auto mitte = srMitte(e2e)) {
      for (auto& k : lesen(vorrat, 's', *mitte, [&] {
             return kandidaten(db, "i.`end_to_end_id` IS NULL AND (r.`reference_number` = ? OR CAST(r.`id` AS CHAR) = ?)",
                               {*mitte, *mitte});
           }))
        if (passt(k, a)) {
          k.r.Grund = grund;
          k.r.Merkmal = "Ende-zu-Ende-Kennung " + e2e;
          return k.r;
        }
    }
  }
  // From here on the signs could also fit an ordinary booking, so the line itself must say that it
  // is a return.
  if (!line.IsReturn) return std::nullopt;
  std::vector<Kandidat> gesammelt;
  std::string mandat = trim(opt(line.MandateID));
  if (a < 0 && !mandat.empty())
    for (auto& k : lesen(vorrat, 'm', mandat, [&] {
           return kandidaten(db, "r.`request_type` = 'direct_debit' AND r.`mandate_reference` = ?", {mandat});
         }))
      if (passt(k, a)) {
        k.r.Merkmal = "Mandatsreferenz " + mandat;
        gesammelt.push_back(k);
      }
  // The IBAN is tried when no candidate of the mandate fits. Several fitting ones do not lead
  // here; they end as ambiguous below.
  if (gesammelt.empty()) {
    // The preferred side depends on the sign of the amount; the other side stands in when that
    // field is not set.
    std::optional<std::string> g = a < 0 ? (line.CreditorIBAN ? line.CreditorIBAN : line.DebtorIBAN)
                                         : (line.DebtorIBAN ? line.DebtorIBAN : line.CreditorIBAN);
    std::string iban = IBANVergleichbar(g.value_or(""));
    const std::string typ = a < 0 ? "direct_debit" : "credit_transfer";
    // An empty IBAN is not searched, since it would equal that of any candidate without one.
    if (!iban.empty())
      for (auto& k : lesen(vorrat, 't', typ, [&] { return kandidaten(db, "r.`request_type` = ?", {typ}); }))
        if (IBANVergleichbar(k.iban) == iban && passt(k, a)) {
          k.r.Merkmal = "IBAN und Betrag";
          gesammelt.push_back(k);
        }
  }
  // Two debits of 50.00 on the same IBAN cannot be told apart, so nothing is returned rather than
  // a guess.
  if (gesammelt.size() != 1) return std::nullopt;
  gesammelt[0].r.Grund = grund;
  return gesammelt[0].r;
}

// Returns a note for the user, or an empty text when the mandate was not revoked. The guarded
// UPDATE comes first: if the order is no longer exported or paid, it changes no row, and the
// exception stops the follow-up steps and lets the caller's transaction roll back.
std::string SepaRuecklaeuferVermerkenTx(db::Tx& tx, const SepaRuecklaeufer& r, const std::string& datum) {
  std::string grund = trim(r.Grund);
  auto u = tx.exec("UPDATE `sepa_requests` SET `status` = 'returned', `return_reason` = ?, `returned_at` = ? WHERE "
                   "`id` = ? AND `status` IN ('exported','paid')",
                   {grund.empty() ? db::Value() : db::Value(grund), datum, r.RequestID});
  if (u.rowsAffected == 0)
    throw Error("die Zahlung " + (r.Referenz.empty() ? std::to_string(r.RequestID) : r.Referenz) +
                " ist bereits als zurückgegeben vermerkt");
  // Back to planned, the state in which SyncSepaRequests picks up booking transfers and ensures an
  // order for them.
  if (r.SourceType == "booking_transfer")
    tx.exec("UPDATE `booking_transfers` SET `status` = 'planned' WHERE `id` = ? AND `status` IN ('exported','paid')",
            {r.SourceID});
  std::string hinweis;
  if (r.RequestType == "direct_debit" && !r.Mandat.empty()) {
    if (SepaMandatHinfaellig(r.Grund)) {
      tx.exec("UPDATE `customer_sepa_mandates` SET `status` = 'revoked' WHERE `mandate_reference` = ? AND `status` = "
              "'active'",
              {r.Mandat});
      hinweis = "Das Mandat " + r.Mandat +
                " wurde wegen des Rückgabegrunds stillgelegt – für weitere Einzüge ist ein neues Mandat nötig.";
    }
    // Runs whether or not the mandate was just revoked, with the amendment data the returned order
    // carried.
    mandatZuruecksetzen(tx, r.Mandat, r.AmendRef, r.AmendIBAN);
  }
  return hinweis;
}

// Queues returned transfers as well as direct debits. The checks up front give clear messages; the
// UPDATE inside the transaction tests the status again, because it may have changed in between.
// The order's final status decides between the success text and an error.
std::string SepaExportRepository::LastschriftErneutVormerken(int64_t requestID) const {
  auto r = DB.queryOpt("SELECT `request_type`, `source_type`, `source_id`, `status` FROM `sepa_requests` WHERE `id` = ?",
                       {requestID});
  if (!r) throw Error("Vormerkung nicht gefunden");
  if (r->get<std::string>(3) != "returned") throw Error("nur zurückgegebene Zahlungen lassen sich erneut vormerken");
  const std::string typ = r->get<std::string>(0), quelle = r->get<std::string>(1);
  const int64_t quelleID = r->get<int64_t>(2);
  // For these three kinds the source id is a document id, which is what the group lock takes.
  const bool beleg = quelle == "betrieb_invoice" || quelle == "betrieb_refund" || quelle == "self_billing";
  // Opened again and checked against its source in one transaction, under
  // the lock of the source's group: what is queued again is what the group
  // still owes or may still pay out beside what its other orders hold.
  std::optional<Zahlbarkeit> nichtZahlbar;
  // The body may run more than once, so the result of an abandoned attempt is cleared at the
  // start.
  db::mitWiederholung([&] {
    nichtZahlbar.reset();
    DB.transaction([&](db::Tx& tx) {
      bool da = true;
      if (beleg) {
        // The group's orders follow at the commit, with this repository's clock.
        SepaGruppeVormerken(tx, quelleID, Jetzt(), true);
        try {
          AusgangSperren(tx, quelleID);
        } catch (const NotFound&) {
          // The document is gone: no longer payable, the order is cancelled below.
          da = false;
        }
      } else if (quelle == "incoming_invoice") {
        try {
          EingangSperren(tx, quelleID);
        } catch (const NotFound&) {
          // The invoice is gone: no longer payable, the order is cancelled below.
          da = false;
        }
      }
      if (!da) log::line(log::kHinweis, "SEPA-Vormerkung " + std::to_string(requestID) + ": Quelle nicht mehr vorhanden");
      // Reopened before the check, because the statements that follow change the order just while
      // it is open.
      tx.exec("UPDATE `sepa_requests` SET `status` = 'open', `return_reason` = NULL, `returned_at` = NULL WHERE "
              "`id` = ? AND `status` = 'returned'",
              {requestID});
      // Direct debits of invoices are settled by LastschriftAbgleichen; the outcome is read back
      // after the commit.
      if (typ == "direct_debit" && quelle == "betrieb_invoice") {
        LastschriftAbgleichen(tx, quelleID, Jetzt());
        return;
      }
      // A source that is not payable cancels the order. The reason is stored and thrown after the
      // transaction, as an exception in here would undo the cancellation.
      const Zahlbarkeit z = QuelleZahlbarTx(tx, quelle, quelleID, "");
      if (z.Zustand != "zahlbar") {
        tx.exec("UPDATE `sepa_requests` SET `status` = 'cancelled' WHERE `id` = ? AND `status` = 'open'", {requestID});
        nichtZahlbar = z;
      } else if (z.Betrag > 0.004) {
        // The order takes the amount payable now, which may differ from the one returned. With an
        // amount of 0.004 or less it keeps its old one.
        tx.exec("UPDATE `sepa_requests` SET `amount` = ? WHERE `id` = ? AND `status` = 'open'",
                {RoundN(z.Betrag, 2), requestID});
      }
    });
  });
  if (nichtZahlbar) throw Error("nicht erneut vorgemerkt: " + nichtZahlbar->Grund);
  // Read again after the commit, since the reconciliation may have cancelled the order that was
  // opened above.
  auto n = DB.queryRow("SELECT `status`, `sequence_type` FROM `sepa_requests` WHERE `id` = ?", {requestID});
  if (n.get<std::string>(0) == "open") {
    if (typ == "direct_debit")
      return "Lastschrift erneut vorgemerkt (" + n.get<std::string>(1) +
             ") – sie geht mit dem nächsten Export an die Bank.";
    return "Überweisung erneut vorgemerkt – bitte vorher die Bankverbindung des Empfängers prüfen.";
  }
  throw Error("nicht erneut vorgemerkt – das Mandat ist nicht mehr gültig oder der Beleg ist ausgeglichen");
}

std::string SepaExportRepository::RuecklaeuferErledigt(int64_t requestID) const {
  // The status condition is check and change in one step: an unknown id, or an order that was
  // queued again meanwhile, changes no row and gives the error.
  auto u = DB.exec("UPDATE `sepa_requests` SET `status` = 'cancelled' WHERE `id` = ? AND `status` = 'returned'",
                   {requestID});
  if (u.rowsAffected != 1) throw Error("nur zurückgegebene Zahlungen lassen sich als erledigt vermerken");
  return "Rückläufer als erledigt vermerkt.";
}

// Accepts the end-to-end id alone as a sign, and the full amount without a fee. Lines marked as
// returns are left to FindeSepaRuecklaeufer.
std::optional<SepaZahlung> FindeSepaZahlung(const db::DB& db, const BankImportTransaction& line,
                                            const SepaVorrat* vorrat) {
  const std::string e2e = e2eDerZeile(line);
  if (e2e.empty() || line.IsReturn || line.Amount == 0) return std::nullopt;
  for (auto& k : lesen(vorrat, 'e', e2e, [&] { return kandidaten(db, "i.`end_to_end_id` = ?", {e2e}, "'exported'"); })) {
    // The store holds the paid ones too: a payment is one still exported.
    if (k.r.Status != "exported") continue;
    // A direct debit brings money in and a transfer takes it out, the reverse of the signs in
    // passt.
    bool richtung = (k.r.RequestType == "direct_debit" && line.Amount > 0) ||
                    (k.r.RequestType == "credit_transfer" && line.Amount < 0);
    // Less than half a cent apart counts as equal: 80.00 matches -80.00 for a transfer, while
    // 79.99 does not.
    if (richtung && std::fabs(k.betrag - std::fabs(line.Amount)) < 0.005)
      return SepaZahlung{k.r.RequestID, k.r.RequestType, k.r.SourceType, k.r.SourceID, k.betrag, k.r.Referenz};
  }
  return std::nullopt;
}

}  // namespace kh::finance
