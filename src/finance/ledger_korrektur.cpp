/*
 * Decides which parts of a booking may be corrected in place and carries the correction out in one
 * transaction. KorrekturRahmenFuer sets what is allowed, or the reason for a refusal, and
 * buchungKorrigierenEinmal holds each requested change against it. Log entries and UPDATE
 * statements are first collected side by side and written only when every request has passed. The
 * order then matters: log, updates, cash check, commit.
 */
#include <set>

#include "common/strings.h"
#include "finance/ledger.h"
#include "finance/ledger_intern.h"
#include "korrektur/korrektur.h"
#include "finance/ausgang_offen.h"

namespace kh::finance {

using namespace ledgerdetail;

namespace {

const std::set<std::string>& kontierbareQuellen() {
  static const std::set<std::string> s = {"", "manual", "bank_import", "paypal", "paypal_import", "paypal_fee", "sumup_fee"};
  return s;
}
// Bookings of these sources take accounts and cost centre from the incoming invoice, so both stay
// fixed here and only the text can be changed.
const std::set<std::string>& eingangsrechnungsQuellen() {
  static const std::set<std::string> s = {"incoming_invoice",        "incoming_invoice_expense",
                                          "incoming_invoice_input_vat", "incoming_invoice_skonto",
                                          "incoming_invoice_skonto_vat", "incoming_invoice_payment",
                                          "incoming_invoice_reverse_charge"};
  return s;
}

std::string ledgerAccountType(db::Session& h, int64_t id) {
  auto r = h.queryOpt("SELECT `account_type` FROM `chart_of_accounts` WHERE `id` = ?", {id});
  return r ? r->get<std::string>(0) : "";
}

}  // namespace

// The cases run from full refusal to the widest permission, and the first match returns. The
// booking is not const because missing account types are filled in on the way.
KorrekturRahmen KorrekturRahmenFuer(db::Session& h, Booking& b) {
  KorrekturRahmen k;
  if (b.IsStorno) {
    k.Grund = "Stornobuchungen werden nicht korrigiert.";
    return k;
  }
  if (b.IsCancelled || b.CancelBookingID) {
    k.Grund = "Diese Buchung ist storniert.";
    return k;
  }
  // Only a VAT row with a parent is refused. One without a parent goes on and may still change
  // cost centre and text.
  if (b.IsVatBooking && b.ParentBookingID) {
    k.Grund = "Umsatzsteuer-Teilbuchungen werden über die Hauptbuchung korrigiert.";
    return k;
  }
  try {
    korrektur::GeschaeftsjahrOffen(h, b.BookingDate);
  } catch (const std::exception& e) {
    std::string m = e.what();
    // The message becomes a sentence: "das Jahr" turns into "Das Jahr" plus a full stop. Only a to
    // z are raised, as other letters take several bytes in UTF-8.
    if (!m.empty() && m[0] >= 'a' && m[0] <= 'z') m[0] = char(m[0] - 'a' + 'A');
    k.Grund = m + ".";
    return k;
  }
  k.Moeglich = true;
  std::string src = b.SourceType.value_or("");
  if (eingangsrechnungsQuellen().count(src)) {
    k.EingangsrechnungID = b.SourceID.value_or(0);
    k.KontenHinweis =
        "Aufwandskonto und Kostenstelle dieser Buchung stammen aus der Eingangsrechnung und werden dort korrigiert – "
        "Rechnung und Buchungen bleiben so gleich.";
    return k;
  }
  // Set only after the invoice case has returned, so that those bookings keep the cost centre
  // refused.
  k.Kostenstelle = true;
  if (b.IsVatBooking) {
    k.KontenHinweis = "Die Konten einer Steuerbuchung werden nicht direkt geändert.";
    return k;
  }
  if (kontierbareQuellen().count(src)) {
    // Looked up only if the caller did not supply the type. Afterwards both optionals hold a
    // value, which the dereferences below rely on.
    if (!b.DebitType) b.DebitType = ledgerAccountType(h, b.DebitAccountID);
    if (!b.CreditType) b.CreditType = ledgerAccountType(h, b.CreditAccountID);
    if (korrektur::KorrigierbareKontoart(*b.DebitType)) {
      k.Soll = true;
      k.SollArt = *b.DebitType;
    }
    if (korrektur::KorrigierbareKontoart(*b.CreditType)) {
      k.Haben = true;
      k.HabenArt = *b.CreditType;
    }
    if (!k.Soll && !k.Haben)
      k.KontenHinweis = "Beide Seiten sind Bestands- bzw. Geldkonten – Korrektur über Storno und Neubuchung.";
    return k;
  }
  k.KontenHinweis =
      "Die Konten dieser Buchung ergeben sich aus ihrem Beleg – Korrektur über den Beleg bzw. Storno und Neubuchung.";
  return k;
}

KorrekturErgebnis BookingRepository::BuchungKorrigieren(const BuchungsKorrektur& in) const {
  // An attempt that is repeated starts from the beginning, with its own transaction, a fresh read
  // of the booking and new lists.
  return db::mitWiederholung([&] { return buchungKorrigierenEinmal(in); });
}

KorrekturErgebnis BookingRepository::buchungKorrigierenEinmal(const BuchungsKorrektur& in) const {
  std::string grund = korrektur::GrundPruefen(in.Grund);
  auto tx = DB.begin();
  Booking b;
  try {
    // Read under the year's lock: a closing waits for this correction.
    auto row = tx.queryRow(std::string(kBookingSelect) + "WHERE b.`id` = ?", {in.BuchungID});
    scanBooking(row, b);
  } catch (const std::exception&) {
    throw NotFound("Buchung nicht gefunden");
  }
  try {
    // Called for its lock, so the result is not used. It must come before KorrekturRahmenFuer,
    // which asks whether the year is open: that answer then holds until the commit.
    fiscalYearForTx(tx, b.BookingDate);
  } catch (const db::NoRows&) {
    // no fiscal year holds the date: there is no year to lock
  }
  KorrekturRahmen rahmen = KorrekturRahmenFuer(tx, b);
  if (!rahmen.Moeglich) throw Error(rahmen.Grund);
  double satz = korrektur::SteuersatzDerBuchung(tx, b.ID);
  std::vector<korrektur::Aenderung> changes;
  struct Apply {
    std::string sql;
    db::Params args;
  };
  std::vector<Apply> updates;
  int64_t soll = b.DebitAccountID, haben = b.CreditAccountID;
  // An id of 0 or below, or the current account, means no change. The old account also stands in
  // the WHERE clause: if another change came first, no row matches and the row count below ends
  // the correction.
  auto side = [&](int64_t requested, int64_t current, bool allowed, const char* field, int64_t& target) {
    if (requested <= 0 || requested == current) return;
    if (!allowed)
      throw Error(rahmen.KontenHinweis.empty() ? "Dieses Konto der Buchung lässt sich nicht direkt korrigieren."
                                               : rahmen.KontenHinweis);
    auto [alt, neu] = korrektur::KontoTauschPruefen(tx, current, requested, satz);
    changes.push_back({"booking", b.ID, field, std::to_string(current), std::to_string(requested), alt.Label(), neu.Label()});
    updates.push_back({std::string("UPDATE `bookings` SET `") + field + "` = ? WHERE `id` = ? AND `" + field + "` = ?",
                       {requested, b.ID, current}});
    target = requested;
  };
  side(in.SollKontoID, b.DebitAccountID, rahmen.Soll, "debit_account_id", soll);
  side(in.HabenKontoID, b.CreditAccountID, rahmen.Haben, "credit_account_id", haben);
  // Judged on the final pair: from 10/20, a request for debit 20 alone is refused here, while
  // debit 20 with credit 10 passes this test.
  if (soll == haben) throw Error("Soll- und Habenkonto dürfen nicht identisch sein");
  // A changed account moves the amount from the old pair to the new one.
  KassenPruefung kasse(tx);
  if (soll != b.DebitAccountID || haben != b.CreditAccountID) {
    // With 100 moved from 10/20 to 10/30, account 10 nets to 0, 20 gains 100 and 30 loses 100, so
    // only 30 needs its balance checked. Registering this before the updates locks a till that
    // loses money before its rows change.
    kasse.buchung(b.DebitAccountID, b.CreditAccountID, b.BookingDate, -b.Amount);
    kasse.buchung(soll, haben, b.BookingDate, b.Amount);
  }
  if (in.Kostenstelle) {
    // An absent value leaves the cost centre alone, while 0 or a negative number removes it.
    int64_t neu = *in.Kostenstelle > 0 ? *in.Kostenstelle : 0;
    int64_t alt = b.CostCenterID.value_or(0);
    if (neu != alt) {
      if (!rahmen.Kostenstelle) throw Error(rahmen.KontenHinweis);
      std::string altLabel;
      try {
        altLabel = korrektur::KostenstelleLabel(tx, alt);
      } catch (const db::NoRows&) {
        // the old cost centre may be gone: the log keeps its id without a name
      }
      // Outside a try on purpose: unlike the old cost centre, a new one that cannot be found must
      // stop the correction.
      std::string neuLabel = korrektur::KostenstelleLabel(tx, neu);
      // VAT rows refuse a correction of their own, so they follow the main booking here. Cancelled
      // and reversal rows keep their cost centre.
      auto kinder = tx.query(
          "SELECT `id`, `cost_center_id` FROM `bookings` WHERE `parent_booking_id` = ? AND `is_vat_booking` = 1 AND "
          "`is_cancelled` = 0 AND COALESCE(`is_storno`,0) = 0 AND COALESCE(`cancel_booking_id`,0) = 0",
          {b.ID});
      changes.push_back({"booking", b.ID, "cost_center_id", korrektur::Wert(alt), korrektur::Wert(neu), altLabel, neuLabel});
      updates.push_back({"UPDATE `bookings` SET `cost_center_id` = ? WHERE `id` = ?", {idOrNull(neu), b.ID}});
      for (const auto& k : kinder) {
        int64_t kid = k.get<int64_t>(0);
        int64_t kalt = k.opt<int64_t>(1).value_or(0);
        // A row already on the new cost centre gets neither a log entry nor an update.
        if (kalt == neu) continue;
        std::string kaltLabel;
        try {
          kaltLabel = korrektur::KostenstelleLabel(tx, kalt);
        } catch (const db::NoRows&) {
          // the old cost centre may be gone: the log keeps its id without a name
        }
        changes.push_back({"booking", kid, "cost_center_id", korrektur::Wert(kalt), korrektur::Wert(neu), kaltLabel, neuLabel});
        updates.push_back({"UPDATE `bookings` SET `cost_center_id` = ? WHERE `id` = ?", {idOrNull(neu), kid}});
      }
    }
  }
  if (in.Text) {
    std::string t = trim(*in.Text);
    if (t.empty()) throw Error("Der Buchungstext darf nicht leer sein.");
    // Counts UTF-8 characters, not bytes, so an umlaut is one and is never split. The comparison
    // comes after trimming and cutting: added outer blanks alone are no change.
    t = cutChars(t, 500);
    if (t != b.Description) {
      changes.push_back({"booking", b.ID, "description", b.Description, t, "", ""});
      updates.push_back({"UPDATE `bookings` SET `description` = ? WHERE `id` = ?", {t, b.ID}});
    }
  }
  if (changes.empty()) throw Error("Es wurde nichts geändert.");
  // The log comes first: the database lets a booked row change only as its
  // newest log entry says.
  KorrekturErgebnis res;
  res.Vorgang = korrektur::Schreiben(tx, "booking", b.ID, grund, in.UserID, in.UserName, changes);
  for (const auto& u : updates) {
    db::ExecResult r;
    try {
      r = tx.exec(u.sql, u.args);
    } catch (const std::exception& e) {
      throw Error(std::string("Korrektur konnte nicht gespeichert werden: ") + e.what(), std::current_exception());
    }
    if (r.rowsAffected != 1) throw Error("Die Buchung wurde inzwischen geändert – bitte die Seite neu laden.");
  }
  // A changed account moves the open amount of the documents it touches.
  BuchungOffenVormerken(tx, b.ID);
  // Runs after the updates because the check reads the stored rows, and before the commit so that
  // a negative till stops the correction.
  kasse.pruefen();
  zwischen();
  // Counts changed fields over all rows: a new cost centre that also moves one VAT row gives 2.
  res.Anzahl = int64_t(changes.size());
  tx.commit();
  // Works on DB, not on the transaction, and runs when the correction is already committed.
  korrektur::SiegelKopieNachfuehrenOderMelden(DB);
  return res;
}

}  // namespace kh::finance
