// Correcting the expense account and cost centre of a booked incoming
// invoice in place: the valid ledger rows, the header and the positions
// change in one transaction, and every changed field goes into the chained
// correction log with the user's reason. Amounts, VAT rows, dates and texts
// stay; nothing is posted.
#include <algorithm>
#include <cmath>

#include "betriebe/eingang/eingang.h"
#include "betriebe/eingang/eingang_intern.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "korrektur/korrektur.h"
#include "finance/eingang_offen.h"

namespace kh::betriebe::eingang {

namespace {

const char* const kKeineBuchung = "Zu dieser Rechnung gibt es keine gültige Buchung.";
const char* const kJahrZu =
    "Eine Buchung der Rechnung liegt in einem abgeschlossenen Geschäftsjahr \xE2\x80\x93 Korrektur nur über eine "
    "Buchung im laufenden Jahr.";

struct EingangsBuchung {
  int64_t id = 0, soll = 0, haben = 0, kst = 0;
  std::string datum;
};

// A template so that the same selection runs on a read session, on the database handle and inside
// the correcting transaction. What the user is offered and what is later rewritten thus follow one
// definition of a valid row: not cancelled, not itself a storno, and with no cancel_booking_id
// set.
template <class S>
std::vector<EingangsBuchung> eingangsBuchungenLesen(S& s, int64_t invoiceID) {
  std::vector<EingangsBuchung> out;
  for (const auto& r : s.query(
           "SELECT `id`, `debit_account_id`, `credit_account_id`, COALESCE(`cost_center_id`,0), `booking_date` FROM "
           "`bookings` WHERE `source_id` = ? AND `source_type` IN ('incoming_invoice','incoming_invoice_expense',"
           "'incoming_invoice_input_vat','incoming_invoice_skonto','incoming_invoice_skonto_vat',"
           "'incoming_invoice_payment','incoming_invoice_reverse_charge') AND COALESCE(`is_cancelled`,0) = 0 AND "
           "COALESCE(`is_storno`,0) = 0 AND COALESCE(`cancel_booking_id`,0) = 0 ORDER BY `id`",
           {invoiceID}))
    out.push_back({r.template get<int64_t>(0), r.template get<int64_t>(1), r.template get<int64_t>(2),
                   r.template get<int64_t>(3), r.template get<std::string>(4).substr(0, 10)});
  return out;
}

// One booking outside an open year is enough for false, so a correction never touches just some of
// an invoice's rows. An empty list gives true, which is why both callers test for missing rows
// first.
bool jahreOffen(db::Session& s, const std::vector<EingangsBuchung>& rows) {
  for (const auto& b : rows) {
    try {
      korrektur::GeschaeftsjahrOffen(s, b.datum);
    } catch (const std::exception&) {
      // a closed or missing fiscal year is the answer here
      return false;
    }
  }
  return true;
}

}  // namespace

// Boils the invoice's VAT rows down to one rate for KontoTauschPruefen: 0 when no row carries tax,
// the rate itself when there is exactly one, and -1 when there are several or the query fails.
// Rows of 19 % with 19.00 and 7 % with 0.00 give 19; if the second holds 0.70, the result is -1.
double IncomingInvoiceRepository::korrekturSteuersatz(db::Session& s, int64_t id) const {
  try {
    // ABS keeps negative VAT amounts in the selection, while amounts up to 0.004 count as no tax.
    auto rows = s.query("SELECT DISTINCT `tax_rate` FROM `incoming_invoice_taxes` WHERE `incoming_invoice_id` = ? AND "
                        "ABS(`tax_amount`) > 0.004",
                        {id});
    if (rows.empty()) return 0;
    if (rows.size() == 1) return rows[0].get<double>(0);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Steuersatz der Eingangsrechnung " + std::to_string(id) + ": " + e.what());
  }
  return -1;
}

// An empty string means the correction is possible; anything else is the sentence to show. Nothing
// is locked here, so KontierungKorrigieren repeats the status, booking and year checks in its own
// transaction.
std::string IncomingInvoiceRepository::KontierungKorrigierbar(const IncomingInvoice& inv) const {
  if (inv.Status != "booked" && inv.Status != "paid")
    return "Nur gebuchte Eingangsrechnungen werden korrigiert; vorher lässt sich die Kontierung direkt ändern.";
  auto s = DB.beginRead();
  std::vector<EingangsBuchung> rows;
  try {
    rows = eingangsBuchungenLesen(s, inv.ID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Buchungen der Eingangsrechnung " + std::to_string(inv.ID) + ": " + e.what());
    return kKeineBuchung;
  }
  if (rows.empty()) return kKeineBuchung;
  if (!jahreOffen(s, rows)) return kJahrZu;
  return "";
}

// Collects the accounts from both sides of the valid bookings, each once and in order of first
// appearance, then keeps those of type expense. The choice comes from the ledger, not from the
// header or positions, because KontierungKorrigieren refuses an old account that no booking uses.
std::vector<KorrekturKonto> IncomingInvoiceRepository::KorrigierbareAufwandskonten(int64_t id) const {
  auto rows = eingangsBuchungenLesen(DB, id);
  std::vector<int64_t> ids;
  for (const auto& b : rows)
    for (int64_t k : {b.soll, b.haben})
      if (std::find(ids.begin(), ids.end(), k) == ids.end()) ids.push_back(k);
  std::vector<KorrekturKonto> out;
  for (int64_t k : ids) {
    korrektur::Konto konto;
    try {
      konto = korrektur::KontoLesen(DB, k);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Konto " + std::to_string(k) + " nicht lesbar: " + e.what());
      continue;
    }
    if (konto.Art != "expense") continue;
    out.push_back({konto.ID, trim(konto.Nummer + " " + konto.Name)});
  }
  return out;
}

// Plans first and writes afterwards: aend gathers the log entries and updates the matching
// statements, one for one, before anything is stored. A neuKonto below 1 or equal to altKonto
// leaves the account alone; an empty neueKst leaves the cost centre alone, while 0 clears it. The
// result is the identifier from the correction log and the number of changed fields.
std::pair<std::string, int> IncomingInvoiceRepository::KontierungKorrigieren(
    int64_t id, int64_t altKonto, int64_t neuKonto, std::optional<int64_t> neueKst, const std::string& grundRoh,
    int64_t userID, const std::string& userName) const {
  const std::string grund = korrektur::GrundPruefen(grundRoh);
  return db::mitWiederholung([&]() -> std::pair<std::string, int> {
    auto tx = DB.begin();
    // FOR UPDATE holds the header row until the transaction ends, so its status cannot change
    // between check and write. SQLite does not know the clause, hence the switch.
    auto kopf = tx.queryOpt(
        std::string("SELECT `status`, COALESCE(`main_db_expense_account_id`,0), COALESCE(`main_db_cost_center_id`,0) "
                    "FROM `incoming_invoices` WHERE `id` = ?") +
            (DB.isMariaDB() ? " FOR UPDATE" : ""),
        {id});
    if (!kopf) throw NotFound("Eingangsrechnung nicht gefunden");
    const std::string status = kopf->get<std::string>(0);
    if (status != "booked" && status != "paid") throw Refused("Nur gebuchte Eingangsrechnungen werden korrigiert.");
    const auto rows = eingangsBuchungenLesen(tx, id);
    if (rows.empty()) throw Refused(kKeineBuchung);
    if (!jahreOffen(tx, rows)) throw Refused(kJahrZu);

    std::vector<korrektur::Aenderung> aend;
    struct Update {
      std::string sql;
      db::Params p;
    };
    std::vector<Update> updates;
    if (neuKonto >= 1 && neuKonto != altKonto) {
      if (altKonto < 1) throw Invalid("Bitte das bisherige Aufwandskonto wählen.");
      auto [alt, neu] = korrektur::KontoTauschPruefen(tx, altKonto, neuKonto, korrekturSteuersatz(tx, id));
      if (alt.Art != "expense") throw Refused("Über die Eingangsrechnung werden nur Aufwandskonten korrigiert.");
      auto konto = [&](const std::string& typ, int64_t eid, const std::string& feld) {
        aend.push_back({typ, eid, feld, std::to_string(altKonto), std::to_string(neuKonto), alt.Label(), neu.Label()});
      };
      int seiten = 0;
      for (const auto& b : rows) {
        if (b.soll == altKonto) {
          konto("booking", b.id, "debit_account_id");
          // Naming the old value in the WHERE makes the statement miss when the field has changed
          // meanwhile; the row count check at the end then turns that miss into a Conflict.
          updates.push_back({"UPDATE `bookings` SET `debit_account_id` = ? WHERE `id` = ? AND `debit_account_id` = ?",
                             {neuKonto, b.id, altKonto}});
          ++seiten;
        }
        if (b.haben == altKonto) {
          konto("booking", b.id, "credit_account_id");
          updates.push_back(
              {"UPDATE `bookings` SET `credit_account_id` = ? WHERE `id` = ? AND `credit_account_id` = ?",
               {neuKonto, b.id, altKonto}});
          ++seiten;
        }
      }
      // Only booking sides count: an old account found just in the header or a position is not
      // enough to go on.
      if (seiten == 0)
        throw Refused("Das Konto " + trim(alt.Nummer + " " + alt.Name) +
                      " kommt in den Buchungen dieser Rechnung nicht vor.");
      // The header follows only if it names the old account; where it names another one, that one
      // stays.
      if (kopf->get<int64_t>(1) == altKonto) {
        konto("incoming_invoice", id, "main_db_expense_account_id");
        updates.push_back({"UPDATE `incoming_invoices` SET `main_db_expense_account_id` = ? WHERE `id` = ? AND "
                           "`main_db_expense_account_id` = ?",
                           {neuKonto, id, altKonto}});
      }
      for (const auto& r : tx.query("SELECT `id` FROM `incoming_invoice_items` WHERE `incoming_invoice_id` = ? AND "
                                    "`expense_account_id` = ? ORDER BY `position`, `id`",
                                    {id, altKonto})) {
        konto("incoming_invoice_item", r.get<int64_t>(0), "expense_account_id");
        updates.push_back({"UPDATE `incoming_invoice_items` SET `expense_account_id` = ? WHERE `id` = ? AND "
                           "`expense_account_id` = ?",
                           {neuKonto, r.get<int64_t>(0), altKonto}});
      }
    }
    if (neueKst) {
      const int64_t neu = std::max<int64_t>(0, *neueKst);
      std::string neuLabel;
      try {
        neuLabel = korrektur::KostenstelleLabel(tx, neu);
      } catch (const std::exception&) {
        throw Invalid("die gewählte Kostenstelle gibt es nicht", std::current_exception());
      }
      // The column stores NULL for no cost centre, while the comparisons use 0 and the log an
      // empty text. Going from none to 5 logs "" and "5", and the old row still matches through
      // COALESCE(NULL,0) = 0.
      const db::Value wert = neu > 0 ? db::Value(neu) : db::Value();
      auto kstText = [](int64_t k) { return k > 0 ? std::to_string(k) : std::string(); };
      const int64_t altKst = kopf->get<int64_t>(2);
      if (altKst != neu) {
        aend.push_back({"incoming_invoice", id, "main_db_cost_center_id", kstText(altKst), kstText(neu),
                        korrektur::KostenstelleLabel(tx, altKst), neuLabel});
        updates.push_back({"UPDATE `incoming_invoices` SET `main_db_cost_center_id` = ? WHERE `id` = ? AND "
                           "COALESCE(`main_db_cost_center_id`,0) = ?",
                           {wert, id, altKst}});
      }
      // Every valid booking takes the cost centre, payment and VAT rows included, not just those
      // on an expense account.
      for (const auto& b : rows)
        if (b.kst != neu) {
          aend.push_back({"booking", b.id, "cost_center_id", kstText(b.kst), kstText(neu),
                          korrektur::KostenstelleLabel(tx, b.kst), neuLabel});
          updates.push_back({"UPDATE `bookings` SET `cost_center_id` = ? WHERE `id` = ? AND "
                             "COALESCE(`cost_center_id`,0) = ?",
                             {wert, b.id, b.kst}});
        }
    }
    if (aend.empty()) throw Invalid("Es wurde nichts geändert.");
    // A changed account moves the open amount of the group.
    finance::EingangOffenVormerken(tx, id);
    // The log comes first: the database lets booked rows change only as
    // their newest log entries say.
    const std::string vorgang = korrektur::Schreiben(tx, "incoming_invoice", id, grund, userID, userName, aend);
    for (const auto& u : updates) {
      db::ExecResult r;
      try {
        r = tx.exec(u.sql, u.p);
      } catch (const std::exception&) {
        weiter("Korrektur konnte nicht gespeichert werden: ");
      }
      // Each statement addresses one row by id, so any count other than 1 means the value read
      // earlier is gone. The throw comes before the commit, so the log entries written above are
      // not committed either.
      if (r.rowsAffected != 1)
        throw Conflict("Die Rechnung wurde inzwischen geändert \xE2\x80\x93 bitte die Seite neu laden.");
    }
    tx.commit();
    // Runs on DB after the commit, so the correction already stands whatever happens here.
    korrektur::SiegelKopieNachfuehrenOderMelden(DB);
    return {vorgang, int(aend.size())};
  });
}

}  // namespace kh::betriebe::eingang
