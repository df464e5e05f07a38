/*
 * Keeps the orders in `sepa_requests` in step with the documents they were queued for. For a
 * direct debit, a row of LastschriftZeilenSQL goes through saPlanen, which only decides, and then
 * saAnwenden, which writes; LastschriftAbweichend asks the same plan whether there is anything to
 * write. For money paid out, BelegZahlbar and EingangZahlbar give a state, a reason and an amount,
 * and SepaGruppeAbgleichen and EingangSepaAbgleichen mark the order paid, cancel it or change its
 * amount accordingly. SepaGruppeVormerken puts the group's step off until just before the commit.
 */
#include "finance/sepa_abgleich.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <functional>
#include <optional>

#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "db/inliste.h"
#include "db/nach_commit.h"
#include "finance/eingang_offen.h"
#include "finance/ausgang_offen.h"
#include "finance/erstattung.h"
#include "finance/geldtuer.h"
#include "finance/skonto.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::finance {

namespace {

using money::RoundN;

// Columns of a mandate or order that the left joins did not find read as empty text. Where a
// missing row must be told from an empty value, the callers test isNull themselves.
std::string saText(const db::Row& r, size_t i) { return r.at(i).isNull() ? "" : r.at(i).asString(); }

// The columns of LastschriftZeilenSQL as read below.
constexpr size_t kId = 0, kTyp = 1, kStatus = 2, kMandatID = 3, kBrutto = 4, kBezahlt = 5, kNummer = 6,
                 kBetrieb = 7, kMRef = 8, kMIBAN = 9, kMBIC = 10, kMInhaber = 11, kMUnterschrift = 12, kMFolge = 13,
                 kMStatus = 14, kMZuletzt = 15, kMBetrieb = 16, kMAltRef = 17, kMAltIBAN = 18, kFirma = 19,
                 kVorname = 20, kNachname = 21, kAuftrag = 22, kAStatus = 23, kAInhaber = 24, kAIBAN = 25,
                 kABIC = 26, kARef = 27, kAUnterschrift = 28, kAFolge = 29, kABetrag = 30, kANummer = 31,
                 kAZweck = 32, kAAltRef = 33, kAAltIBAN = 34, kExportiertZuletzt = 35, kMandat = 36, kGehalten = 37;

// The order of these columns is the contract with the constants above. LastschriftZeilenSQL puts
// the last exported use between this part and the next, at position 35, so a new column here
// shifts everything after it.
constexpr const char* kLastschriftSpalten =
    "SELECT d.`id`, d.`document_type`, d.`status`, d.`sepa_mandate_id`, d.`total_gross`, COALESCE(d.`paid_amount`, "
    "0), d.`document_number`, d.`betrieb_id`, m.`mandate_reference`, m.`iban`, m.`bic`, m.`account_holder`, "
    "m.`sign_date`, m.`sequence_type`, m.`status`, m.`last_used`, m.`betrieb_id`, m.`amend_orig_reference`, "
    "m.`amend_orig_iban`, c.`company_name`, c.`first_name`, c.`last_name`, r.`id`, r.`status`, r.`account_holder`, "
    "r.`iban`, r.`bic`, r.`mandate_reference`, r.`mandate_sign_date`, r.`sequence_type`, r.`amount`, "
    "r.`reference_number`, r.`remittance_info`, r.`mandate_amend_reference`, r.`mandate_amend_iban`, ";
// The mandate's own id is read beside the document's reference to it: when the reference is set
// and this id is NULL, the mandate no longer exists. The query expects at most one order per
// invoice, which is also what the upsert key stands for.
constexpr const char* kLastschriftVon =
    ", m.`id`, d.`open_amount` FROM `documents` d LEFT JOIN `customer_sepa_mandates` m ON m.`id` = "
    "d.`sepa_mandate_id` LEFT JOIN `customers` c ON COALESCE(TRIM(m.`account_holder`), '') = '' AND c.`id` = "
    "d.`customer_id` LEFT JOIN `sepa_requests` r ON "
    "r.`source_type` = 'betrieb_invoice' AND r.`source_id` = d.`id` ";

// SEPA texts are cut by characters, never inside one.
std::string saKuerzen(const std::string& s, size_t n) {
  // Counts the bytes that begin a UTF-8 character and skips continuation bytes. "für" cut to 2
  // stops at the r with three bytes kept, giving "fü". The last trim removes a blank left at the
  // cut.
  std::string t = trim(s);
  size_t zeichen = 0, pos = 0;
  for (; pos < t.size(); ++pos)
    if ((static_cast<unsigned char>(t[pos]) & 0xC0) != 0x80) {
      if (zeichen == n) break;
      ++zeichen;
    }
  t.resize(pos);
  return trim(t);
}

// What the order of a collectable invoice is to hold.
struct Soll {
  std::string holder, iban, bic, ref, signDate, seq, nummer, zweck, amendRef, amendIBAN;
  double betrag = 0;
};

// Nichts leaves the order alone, Bezahlt closes an exported one, Storniert cancels an open one,
// and Schreiben inserts the order or brings it up to date.
enum class Schritt { Nichts, Bezahlt, Storniert, Schreiben };

struct Plan {
  Schritt schritt = Schritt::Nichts;
  // Empty when the invoice has no order yet. saPlanen chooses Bezahlt and Storniert only for an
  // existing order, which is why saAnwenden may dereference it there.
  std::optional<int64_t> auftrag;
  bool mandatAbgelaufen = false;  // the mandate lapsed: noted as expired
  Soll soll;
};

// What the group owes: what the ledger keeps for it, never more than the
// invoice's own payments leave (finance/geldtuer.h, OffenHoechstens).
double saOffen(const db::Row& r) {
  // With a gross total of 119.00 and 19.00 paid the columns leave 100.00. If the kept figure is
  // 80.00, for instance after a credit note, 80.00 is collected; if it is NULL, the 100.00 stands.
  const double spalten = RoundN(r.opt<double>(kBrutto).value_or(0) - r.get<double>(kBezahlt), 2);
  if (r.at(kGehalten).isNull()) return spalten;
  return std::min(spalten, RoundN(r.get<double>(kGehalten), 2));
}

// Why the row's invoice cannot be collected now, in the words an export
// answers with; empty while it can. The one rule of the synchronisation,
// which cancels an open order then, and of the export's answer for it.
std::string saNichtEinziehbar(const db::Row& r, std::chrono::system_clock::time_point now) {
  // The first reason that applies is the one reported, so the document's own state comes before
  // anything about the mandate: a cancelled invoice without a mandate answers with its
  // cancellation.
  const std::string typ = saText(r, kTyp), status = saText(r, kStatus);
  const double rest = saOffen(r);
  if (typ != "invoice" && typ != "dunning") return "kein Rechnungsbeleg";
  if (status == "cancelled") return "Rechnung storniert";
  if (status == "paid" || rest <= 0.001) return "Rechnung bereits bezahlt";
  if (status != "open" && status != "sent" && status != "overdue" && status != "partially_paid")
    return "Rechnung nicht offen";
  // Two cases share this answer: the invoice names no mandate, or it names one whose row is gone.
  if (r.at(kMandatID).isNull() || r.at(kMandat).isNull()) return "kein Lastschriftmandat an der Rechnung";
  if (saText(r, kMStatus) != "active") return "Mandat nicht aktiv";
  // The date noted on the mandate wins over the latest execution date of an export that was not
  // cancelled. With neither, the text is empty, and MandatVerfallen answers false, so a mandate
  // never used does not lapse here.
  const std::string zuletzt = !r.at(kMZuletzt).isNull()
                                  ? normalizeDate(r.at(kMZuletzt))
                                  : (r.at(kExportiertZuletzt).isNull() ? "" : normalizeDate(r.at(kExportiertZuletzt)));
  if (MandatVerfallen(zuletzt, now)) return "Mandat abgelaufen (36 Monate ohne Einzug)";
  const int64_t mBetrieb = r.opt<int64_t>(kMBetrieb).value_or(0);
  // A mandate without a `betrieb_id` serves every invoice; one that has it must match the
  // invoice's.
  if (mBetrieb != 0 && mBetrieb != r.opt<int64_t>(kBetrieb).value_or(0)) return "Mandat eines anderen Betriebs";
  if (trim(saText(r, kMIBAN)).empty()) return "Mandat ohne IBAN";
  return "";
}

// Decides without writing, so that the same rule can test a row and drive the update. The order's
// own status is looked at first, because what has already gone to the bank must not be rewritten
// from the invoice.
Plan saPlanen(const db::Row& r, std::chrono::system_clock::time_point now) {
  Plan p;
  const std::string status = saText(r, kStatus);
  const bool mitMandat = !r.at(kMandatID).isNull();
  const double rest = saOffen(r);
  p.auftrag = r.opt<int64_t>(kAuftrag);
  const std::string auftragStatus = saText(r, kAStatus);
  // Both are final for this synchronisation: a returned debit is not queued again by itself.
  if (auftragStatus == "paid" || auftragStatus == "returned") return p;
  if (auftragStatus == "exported") {
    // Money on its way: it becomes paid once the invoice is settled, and
    // stays exported beside a cancellation (the debit goes to the bank).
    if (status == "paid" || (rest <= 0.001 && status != "cancelled")) p.schritt = Schritt::Bezahlt;
    return p;
  }
  const std::string mStatus = saText(r, kMStatus);
  const std::string zuletzt = !r.at(kMZuletzt).isNull()
                                  ? normalizeDate(r.at(kMZuletzt))
                                  : (r.at(kExportiertZuletzt).isNull() ? "" : normalizeDate(r.at(kExportiertZuletzt)));
  const bool verfallen = MandatVerfallen(zuletzt, now);
  // Set independently of the order, so a lapsed mandate is noted even if the invoice has no order
  // or is already paid. The mandate row must exist, since saAnwenden updates it by its id.
  p.mandatAbgelaufen = mStatus == "active" && verfallen && mitMandat && !r.at(kMandat).isNull();
  if (!saNichtEinziehbar(r, now).empty()) {
    // An invoice without an order, or with one already cancelled, needs no write.
    if (p.auftrag && auftragStatus == "open") p.schritt = Schritt::Storniert;
    return p;
  }
  Soll& s = p.soll;
  s.holder = trim(saText(r, kMInhaber));
  if (s.holder.empty()) {
    // Without a holder on the mandate: the customer's name (joined only
    // then: the synchronisation reads every invoice with a mandate).
    s.holder = trim(saText(r, kFirma));
    if (s.holder.empty()) s.holder = trim(trim(saText(r, kVorname)) + " " + trim(saText(r, kNachname)));
    if (s.holder.empty()) s.holder = "Kunde";
  }
  for (char c : saText(r, kMIBAN))
    if (c != ' ') s.iban += char(std::toupper(static_cast<unsigned char>(c)));
  s.bic = saText(r, kMBIC);
  s.ref = saText(r, kMRef);
  // Keeps the date part only: "2024-05-01 00:00:00" becomes "2024-05-01". The comparison below
  // cuts the order's value in the same way, so a time part alone causes no rewrite.
  s.signDate = saText(r, kMUnterschrift).substr(0, 10);
  const std::string seq = trim(saText(r, kMFolge));
  s.seq = (seq == "FRST" || seq == "RCUR" || seq == "OOFF" || seq == "FNAL") ? seq : "RCUR";
  s.betrag = rest;
  s.nummer = trim(saText(r, kNummer));
  if (s.nummer.empty()) s.nummer = "RE-" + std::to_string(r.get<int64_t>(kId));
  s.zweck = saKuerzen("Rechnung " + s.nummer, 140);
  s.amendRef = saText(r, kMAltRef);
  s.amendIBAN = saText(r, kMAltIBAN);
  // Compares each value the upsert would write with what the order holds, so that an order in step
  // causes no write. Amounts count as equal below half a cent, and the nullable texts are trimmed
  // because blank ones are stored as NULL. A cancelled order does not pass the status test and is
  // therefore written again, which reopens it once the invoice can be collected.
  const bool unveraendert =
      p.auftrag && auftragStatus == "open" && saText(r, kAInhaber) == s.holder && saText(r, kAIBAN) == s.iban &&
      trim(saText(r, kABIC)) == trim(s.bic) && trim(saText(r, kARef)) == trim(s.ref) &&
      saText(r, kAUnterschrift).substr(0, 10) == s.signDate && saText(r, kAFolge) == s.seq &&
      std::fabs(r.opt<double>(kABetrag).value_or(0) - s.betrag) < 0.005 && saText(r, kANummer) == s.nummer &&
      saText(r, kAZweck) == s.zweck && trim(saText(r, kAAltRef)) == trim(s.amendRef) &&
      trim(saText(r, kAAltIBAN)) == trim(s.amendIBAN);
  if (!unveraendert) p.schritt = Schritt::Schreiben;
  return p;
}

// Carries out a plan made from the same row. Each change of status repeats the status it expects,
// so an order that has moved on since the row was read keeps its newer one.
void saAnwenden(db::Session& s, const db::Row& r, const Plan& p) {
  const int64_t id = r.get<int64_t>(kId);
  if (p.mandatAbgelaufen) {
    try {
      s.exec("UPDATE `customer_sepa_mandates` SET `status` = 'expired' WHERE `id` = ? AND `status` = 'active'",
             {r.get<int64_t>(kMandat)});
    } catch (const std::exception& e) {
      // A transient error goes up so that the caller can repeat the work, and inside an open
      // transaction any error does, so that the transaction is not continued after a failed
      // statement. Only outside one is the failure just logged.
      if (db::isTransient(e) || s.offeneTransaktion()) throw;
      // The expiry is noted again by the next run; the order is cancelled below either way.
      log::line(log::kWarnung, std::string("SEPA-Mandat nicht als abgelaufen vermerkt: ") + e.what());
    }
  }
  switch (p.schritt) {
    case Schritt::Nichts:
      return;
    case Schritt::Bezahlt:
      s.exec("UPDATE `sepa_requests` SET `status` = 'paid' WHERE `id` = ? AND `status` = 'exported'", {*p.auftrag});
      return;
    case Schritt::Storniert:
      s.exec("UPDATE `sepa_requests` SET `status` = 'cancelled' WHERE `id` = ? AND `status` = 'open'", {*p.auftrag});
      return;
    case Schritt::Schreiben:
      break;
  }
  const Soll& o = p.soll;
  // In the order of the placeholders below, starting with the invoice's id as `source_id`. Blank
  // texts become NULL.
  const db::Params werte{id,
                         o.holder,
                         o.iban,
                         SepaNullWennLeer(o.bic),
                         SepaNullWennLeer(o.ref),
                         SepaNullWennLeer(o.signDate),
                         o.seq,
                         o.betrag,
                         o.nummer,
                         o.zweck,
                         SepaNullWennLeer(o.amendRef),
                         SepaNullWennLeer(o.amendIBAN)};
  try {
    // The bank account and the requested date are missing from the list of updated columns, so an
    // existing order keeps its own values when it is rewritten; only a new one starts with NULL.
    s.exec("INSERT INTO `sepa_requests` (`request_type`, `source_type`, `source_id`, `bank_account_id`, "
           "`account_holder`, `iban`, `bic`, `mandate_reference`, `mandate_sign_date`, `sequence_type`, `amount`, "
           "`reference_number`, `remittance_info`, `requested_date`, `status`, `mandate_amend_reference`, "
           "`mandate_amend_iban`) VALUES ('direct_debit', 'betrieb_invoice', ?, NULL, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
           "NULL, 'open', ?, ?)" +
               SepaUpsertKlausel(s.dialect(), {"account_holder", "iban", "bic", "mandate_reference",
                                               "mandate_sign_date", "sequence_type", "amount", "reference_number",
                                               "remittance_info", "status", "mandate_amend_reference",
                                               "mandate_amend_iban"}),
           werte);
  } catch (...) {
    rethrowWrapped("SEPA-Lastschriftvormerkung für Rechnung " + std::to_string(id) +
                   " konnte nicht synchronisiert werden");
  }
}

// A template so that the same rule can read through a plain connection or inside a transaction,
// where it sees that transaction's own changes.
template <class Q>
Zahlbarkeit belegZahlbar(Q& q, const std::string& sourceType, int64_t id) {
  auto r = q.queryOpt("SELECT d.`status`, COALESCE(d.`total_gross`, 0), COALESCE(d.`paid_amount`, 0), "
                      "d.`document_type` FROM `documents` d WHERE d.`id` = ?",
                      {id});
  // The state matters beyond its text: with "weg" an exported order stays exported, with
  // "erledigt" it becomes paid. An open order is cancelled by either.
  if (!r) return {"weg", "Beleg nicht mehr vorhanden", 0};
  const std::string status = r->template get<std::string>(0);
  if (status == "cancelled" || status == "draft") return {"weg", "Beleg storniert", 0};
  if (sourceType == "self_billing") {
    // Absolute values make the sign of the stored figures irrelevant: -250.00 with -50.00 paid
    // leaves 200.00, just as 250.00 with 50.00 does.
    const double rest = RoundN(std::fabs(r->template get<double>(1)) - std::fabs(r->template get<double>(2)), 2);
    if (rest <= 0.004) return {"erledigt", "Betrag bereits erstattet bzw. ausgezahlt", 0};
    return {"zahlbar", "", rest};
  }
  // A refund is what the group may still pay out beside its other
  // documents' orders for the same money; its own order aside.
  const Erstattungsstand e = ErstattungLesen(q, id);
  // Nothing left to pay out has two explanations. If a refund is still due but another document's
  // order already covers it, the message names that amount; otherwise the money has been paid.
  if (e.Moeglich <= 0.004) {
    if (e.Faellig > 0.004 && e.AndereUnterwegs > 0.004)
      return {"erledigt",
              "die Erstattung über " + fmtde::Money(e.AndereUnterwegs) +
                  " ist zu einem anderen Beleg derselben Rechnung vorgemerkt oder exportiert",
              0};
    return {"erledigt", "Betrag bereits erstattet bzw. ausgezahlt", 0};
  }
  return {"zahlbar", "", e.Moeglich};
}

// A day of a text YYYY-MM-DD…; none when it is no date.
std::optional<std::chrono::sys_days> saTagAus(const std::string& s) {
  int y = 0;
  unsigned m = 0, d = 0;
  // Text after the tenth character is ignored, so a date with a time is accepted. The calendar
  // check below turns down days such as 2024-02-30.
  if (s.size() < 10 || std::sscanf(s.substr(0, 10).c_str(), "%d-%u-%u", &y, &m, &d) != 3) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days{ymd};
}

template <class Q>
Zahlbarkeit eingangZahlbar(Q& q, int64_t invoiceID, const std::string& datum,
                           const std::function<bool(int64_t)>& freigabeFehlt) {
  auto r = q.queryOpt("SELECT `status`, `exchange_rate`, `currency`, `skonto_pct`, `skonto_days`, `skonto_date`, "
                      "`invoice_date` FROM `incoming_invoices` WHERE `id` = ?",
                      {invoiceID});
  if (!r) return {"weg", "Eingangsrechnung nicht mehr vorhanden", 0};
  std::string status = r->template get<std::string>(0);
  std::string waehrung = toUpper(trim(r->template get<std::string>(2)));
  // An empty currency counts as euro. Any other needs a positive exchange rate, without which the
  // invoice cannot be paid by a SEPA transfer.
  if (!waehrung.empty() && waehrung != "EUR") {
    auto kurs = r->template opt<double>(1);
    if (!kurs || *kurs <= 0) return {"weg", "Fremdwährung ohne Wechselkurs", 0};
  }
  // What the supplier asks, as the group's reckoning has it: the amount
  // due less its credit notes as their files state them and our money;
  // the discount is on that, while nothing was paid.
  const Eingangsgruppe g = EingangsgruppeRechnen(q, invoiceID);
  const Gruppenzahlen& zahlen = g.von(invoiceID);
  const double rest = zahlen.OffenLautBeleg;
  // The status decides before the amount: a cancelled invoice is "weg" even when nothing is open,
  // so its exported transfer is not marked as paid.
  if (status == "cancelled") return {"weg", "Eingangsrechnung storniert", 0};
  if (status == "paid") return {"erledigt", "Eingangsrechnung bereits bezahlt", 0};
  if (status != "booked") return {"weg", "Eingangsrechnung nicht gebucht", 0};
  if (rest <= 0.004) return {"erledigt", "Eingangsrechnung bereits bezahlt", 0};
  // The callback may be empty, and then no release is asked for. It is called only when everything
  // else speaks for paying.
  if (freigabeFehlt && freigabeFehlt(invoiceID)) return {"weg", "Zahlungsfreigabe fehlt", 0};
  // Cash discount: allowed by the reckoning and the deadline not passed on the day.
  double pct = r->template opt<double>(3).value_or(0);
  if (zahlen.SkontoZulaessig && pct > 0) {
    const std::string zahltag = datum.empty() ? uhr::heuteISO() : datum;
    // A discount date on the invoice goes first; otherwise the deadline is the invoice date plus
    // the discount days, if there are any. An invoice of 2024-03-01 with 14 days gives 2024-03-15,
    // and a payment on that day still gets the discount.
    std::optional<std::chrono::sys_days> frist;
    if (!r->at(5).isNull()) frist = saTagAus(normalizeDate(r->at(5)));
    else if (auto rd = saTagAus(r->at(6).isNull() ? "" : normalizeDate(r->at(6))); rd && r->template opt<int64_t>(4).value_or(0) > 0)
      frist = *rd + std::chrono::days{r->template get<int64_t>(4)};
    auto zt = saTagAus(zahltag);
    const double abzug = SkontoBetrag(pct, zahlen.SkontoBasis);
    // Without a deadline the discount is not limited in time. With one, a payment day that is no
    // valid date gets no discount. On 100.00 open and a deduction of 2.00 the amount to pay is
    // 98.00.
    if ((!frist || (zt && *frist >= *zt)) && abzug >= 0.005) {
      const double mit = RoundN(rest - abzug, 2);
      if (mit > 0.004 && rest > mit) return {"zahlbar", "", mit};
    }
  }
  return {"zahlbar", "", rest};
}

}  // namespace

Zahlbarkeit EingangZahlbar(db::Session& s, int64_t invoiceID, const std::string& datum,
                           const std::function<bool(int64_t)>& freigabeFehlt) {
  return eingangZahlbar(s, invoiceID, datum, freigabeFehlt);
}
Zahlbarkeit EingangZahlbar(const db::DB& db, int64_t invoiceID, const std::string& datum,
                           const std::function<bool(int64_t)>& freigabeFehlt) {
  return eingangZahlbar(db, invoiceID, datum, freigabeFehlt);
}

// Meant for a writer that has just changed the invoice: it works in that writer's transaction and
// therefore judges the invoice with the change included.
void EingangSepaAbgleichen(db::Session& tx, int64_t invoiceID) {
  // Most invoices have no transfer: one read says so.
  const auto auftrag = tx.queryOpt("SELECT `id`, `status`, `amount` FROM `sepa_requests` WHERE `source_type` = "
                                   "'incoming_invoice' AND `source_id` = ? AND `status` IN ('open', 'exported')",
                                   {invoiceID});
  if (!auftrag) return;
  const int64_t id = auftrag->get<int64_t>(0);
  const std::string status = auftrag->get<std::string>(1);
  const double betrag = auftrag->get<double>(2);
  // The empty date means today, so an open transfer may lose its cash discount or keep it
  // depending on the day this runs.
  const Zahlbarkeit z = EingangZahlbar(tx, invoiceID, "");
  // Exported and settled: its own bank line (or what else settled the
  // invoice) has paid it.
  if (status == "exported" && z.Betrag <= 0.004 && z.Zustand != "weg") {
    tx.exec("UPDATE `sepa_requests` SET `status` = 'paid' WHERE `id` = ? AND `status` = 'exported'", {id});
    return;
  }
  // An exported transfer that is not settled stays untouched: its amount has already been handed
  // over in a file.
  if (status != "open") return;
  if (z.Zustand != "zahlbar") {
    tx.exec("UPDATE `sepa_requests` SET `status` = 'cancelled' WHERE `id` = ? AND `status` = 'open'", {id});
    return;
  }
  // A writer lowers what it queued beyond what is still owed; raising a
  // transfer queued for less is the synchronisation's.
  if (z.Betrag > 0.004 && z.Betrag < betrag - 0.004)
    tx.exec("UPDATE `sepa_requests` SET `amount` = ? WHERE `id` = ? AND `status` = 'open'", {RoundN(z.Betrag, 2), id});
}

namespace {
}  // namespace

// The mandate lapses at the start of the day three years after its last use: used on 2021-05-10,
// it has lapsed from 2024-05-10, 00:00 UTC. Text that holds no valid date counts as not lapsed.
bool MandatVerfallen(const std::string& lastUsed, std::chrono::system_clock::time_point now) {
  namespace chr = std::chrono;
  std::string t = trim(lastUsed).substr(0, 10);
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  int y = 0;
  unsigned m = 0, d = 0;
  if (std::sscanf(t.c_str(), "%d-%u-%u", &y, &m, &d) != 3) return false;
  chr::year_month_day ymd{chr::year{y}, chr::month{m}, chr::day{d}};
  if (!ymd.ok()) return false;
  chr::year_month_day ablauf = ymd + chr::years{3};
  // 29 February has no counterpart three years later, so the month's last day is taken: 2020-02-29
  // leads to 2023-02-28.
  if (!ablauf.ok()) ablauf = chr::year_month_day{ablauf.year() / ablauf.month() / chr::last};
  return chr::sys_days{ablauf} <= now;
}

// Text with any other character is passed on as it is, including blanks around it; only the
// decision looks at white space.
db::Value SepaNullWennLeer(const std::string& s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return db::Value(s);
  return db::Value();
}

// The ending of an INSERT that turns a clash on source type and source id into an update. Both
// dialects leave an exported or paid order unchanged, which protects it even if its status changed
// after the plan was made. It relies on a unique key over these two columns.
std::string SepaUpsertKlausel(const db::Dialect& dialect, const std::vector<std::string>& spalten) {
  std::string upd;
  if (dialect != db::kMariaDB) {
    for (const auto& c : spalten) upd += std::string(upd.empty() ? "" : ", ") + "`" + c + "` = excluded.`" + c + "`";
    return " ON CONFLICT (`source_type`, `source_id`) DO UPDATE SET " + upd +
           " WHERE `sepa_requests`.`status` NOT IN ('exported','paid')";
  }
  // MariaDB assigns left to right: `status` goes last so that the test
  // still sees the old value.
  std::vector<std::string> folge;
  for (const auto& c : spalten)
    if (c != "status") folge.push_back(c);
  for (const auto& c : spalten)
    if (c == "status") folge.push_back(c);
  for (const auto& c : folge)
    upd += std::string(upd.empty() ? "" : ", ") + "`" + c + "` = IF(`status` IN ('exported','paid'), `" + c +
           "`, VALUES(`" + c + "`))";
  return " ON DUPLICATE KEY UPDATE " + upd;
}

// Both forms return the same columns in the same order and end where the caller can append its
// WHERE. For all invoices the last uses are grouped once and joined, instead of being looked up
// again for each row.
std::string LastschriftZeilenSQL(bool alle) {
  if (alle)
    return std::string(kLastschriftSpalten) + "lu.`zuletzt`" + kLastschriftVon +
           "LEFT JOIN (SELECT q.`mandate_reference` AS `ref`, MAX(x.`execution_date`) AS `zuletzt` FROM "
           "`sepa_export_items` i JOIN `sepa_exports` x ON x.`id` = i.`export_id` AND x.`status` <> 'cancelled' JOIN "
           "`sepa_requests` q ON q.`id` = i.`request_id` AND q.`request_type` = 'direct_debit' GROUP BY "
           "q.`mandate_reference`) lu ON m.`last_used` IS NULL AND lu.`ref` = m.`mandate_reference` ";
  // One document: the last use of a mandate never noted on it is looked
  // up only for that mandate.
  return std::string(kLastschriftSpalten) +
         "CASE WHEN m.`last_used` IS NULL THEN (SELECT MAX(x.`execution_date`) FROM `sepa_requests` q JOIN "
         "`sepa_export_items` i ON i.`request_id` = q.`id` JOIN `sepa_exports` x ON x.`id` = i.`export_id` AND "
         "x.`status` <> 'cancelled' WHERE q.`request_type` = 'direct_debit' AND q.`mandate_reference` = "
         "m.`mandate_reference`) END" +
         kLastschriftVon;
}

// Expects a row of LastschriftZeilenSQL. A lapsed mandate counts as a deviation even if the order
// itself needs no change, because saAnwenden would still note the expiry.
bool LastschriftAbweichend(const db::Row& r, std::chrono::system_clock::time_point now) {
  const Plan p = saPlanen(r, now);
  return p.schritt != Schritt::Nichts || p.mandatAbgelaufen;
}

void LastschriftAbgleichen(db::Session& s, int64_t documentID, std::chrono::system_clock::time_point now) {
  std::optional<db::Row> r;
  try {
    r = s.queryOpt(LastschriftZeilenSQL(false) + "WHERE d.`id` = ?", {documentID});
  } catch (...) {
    rethrowWrapped("SEPA-Rechnung " + std::to_string(documentID) + " konnte nicht geladen werden");
  }
  if (!r) {
    // The document is gone, so there is no row to plan from. Its open order is cancelled directly,
    // while an exported one stays, as its debit is already on the way.
    s.exec("UPDATE `sepa_requests` SET `status` = 'cancelled' WHERE `source_type` = 'betrieb_invoice' AND "
           "`source_id` = ? AND `status` = 'open'",
           {documentID});
    return;
  }
  saAnwenden(s, *r, saPlanen(*r, now));
}

// Only reads: it changes neither the order nor the mandate, even when the answer is that the
// mandate has lapsed. An empty text means that the invoice can be collected.
std::string LastschriftNichtEinziehbar(const db::DB& db, int64_t documentID,
                                       std::chrono::system_clock::time_point now) {
  const auto r = db.queryOpt(LastschriftZeilenSQL(false) + "WHERE d.`id` = ?", {documentID});
  if (!r) return "Rechnung nicht mehr vorhanden";
  return saNichtEinziehbar(*r, now);
}

Zahlbarkeit BelegZahlbar(db::Session& s, const std::string& sourceType, int64_t documentID) {
  return belegZahlbar(s, sourceType, documentID);
}
Zahlbarkeit BelegZahlbar(const db::DB& db, const std::string& sourceType, int64_t documentID) {
  return belegZahlbar(db, sourceType, documentID);
}

void SepaGruppeVormerken(db::Session& tx, int64_t documentID, std::chrono::system_clock::time_point now,
                         bool anheben) {
  if (documentID <= 0) return;
  // The step runs after this function has returned, so the lambda holds copies of its values. The
  // transaction is handed in again as `t`. The key names the document, so requests for the same
  // one share it.
  db::vorCommit(tx, "sepa:beleg:" + std::to_string(documentID),
                [documentID, now, anheben](db::Session& t) { SepaGruppeAbgleichen(t, documentID, now, anheben); });
}

// Yields two select expressions separated by a comma: whether the document could have a debit, and
// whether its group has a refund or payout order. SepaGruppeAbgleichen reads them at positions 1
// and 2. `d` is the alias of the documents table and goes into the SQL as it stands, so it must be
// a fixed name.
std::string SepaGruppeFrageSQL(const std::string& d) {
  const std::string rechnung = RechnungDesBelegsSQL(d);
  return d + ".`sepa_mandate_id` IS NOT NULL OR EXISTS (SELECT 1 FROM `sepa_requests` sa WHERE sa.`source_type` = "
             "'betrieb_invoice' AND sa.`source_id` = " + d + ".`id`), EXISTS (SELECT 1 FROM `sepa_requests` sa WHERE "
             "sa.`source_type` IN ('betrieb_refund', 'self_billing') AND sa.`source_id` IN (" + d + ".`id`, " +
         rechnung + ")) OR EXISTS (SELECT 1 FROM `documents` sg JOIN `sepa_requests` sa ON sa.`source_type` = "
                    "'betrieb_refund' AND sa.`source_id` = sg.`id` WHERE sg.`parent_document_id` = " + rechnung +
         " AND sg.`document_type` = 'credit_note')";
}

void SepaGruppeAbgleichen(db::Session& tx, int64_t documentID, std::chrono::system_clock::time_point now,
                          bool anheben) {
  // The writer's word that the group had no order and the document no
  // mandate under its lock, and that it wrote none since: what the
  // statement below would read again in the same transaction.
  if (AusgangOhneSepaAuftragGesetzt(tx, documentID)) return;
  // One statement says whether the group has anything queued or could be
  // collected: most documents have neither.
  auto g = tx.queryOpt("SELECT d.`document_type`, " + SepaGruppeFrageSQL("d") + ", " + RechnungDesBelegsSQL("d") +
                           " FROM `documents` d WHERE d.`id` = ?",
                       {documentID});
  if (!g) return;
  const std::string typ = g->get<std::string>(0);
  // A document with neither a mandate nor an order skips the larger query. One whose mandate was
  // removed still gets here through its order, which is then cancelled.
  if ((typ == "invoice" || typ == "dunning") && g->get<int64_t>(1) != 0) {
    // The debit collects what the group owes as its kept figure says; this
    // step may come before the commit writes the figure this transaction
    // moved (a payment deleted, a credit note).
    if (typ == "invoice") AusgangOffenVorziehen(tx, documentID);
    LastschriftAbgleichen(tx, documentID, now);
  }
  // No refund or payout was ever queued in this group, so the list below would be empty.
  if (g->get<int64_t>(2) == 0) return;
  const int64_t rechnungID = g->get<int64_t>(3);
  // The refund and payout transfers of the document's invoice and its
  // credit notes: the money of one invoice, whichever of them queued it.
  const db::Rows auftraege = tx.query(
      "SELECT u.`id`, u.`source_type`, u.`source_id`, u.`status`, u.`amount` FROM `sepa_requests` u WHERE "
      "u.`source_type` IN ('betrieb_refund', 'self_billing') AND u.`status` IN ('open', 'exported') AND "
      "u.`source_id` IN (?, ?) UNION SELECT u.`id`, u.`source_type`, u.`source_id`, u.`status`, u.`amount` FROM "
      "`documents` c JOIN `sepa_requests` u ON u.`source_type` = 'betrieb_refund' AND u.`source_id` = c.`id` AND "
      "u.`status` IN ('open', 'exported') WHERE c.`parent_document_id` = ? AND c.`document_type` = 'credit_note' "
      "ORDER BY 1",
      {documentID, rechnungID, rechnungID});
  for (const auto& a : auftraege) {
    const int64_t id = a.get<int64_t>(0);
    const std::string status = a.get<std::string>(3);
    // Read anew for each order through the same transaction. What one document may pay out depends
    // on the orders of the others, so cancelling or lowering an earlier one can change the answer
    // for the next.
    const Zahlbarkeit z = BelegZahlbar(tx, a.get<std::string>(1), a.get<int64_t>(2));
    // The first branch closes exported orders whose money is settled, the others deal with open
    // ones only. Without `anheben` an amount can only fall: an order over 50.00 goes down to 30.00
    // when 30.00 is payable, but stays at 50.00 when 80.00 is.
    if (status == "exported" && z.Betrag <= 0.004 && z.Zustand != "weg")
      tx.exec("UPDATE `sepa_requests` SET `status` = 'paid' WHERE `id` = ? AND `status` = 'exported'", {id});
    else if (status == "open" && z.Zustand != "zahlbar")
      tx.exec("UPDATE `sepa_requests` SET `status` = 'cancelled' WHERE `id` = ? AND `status` = 'open'", {id});
    else if (status == "open" && z.Betrag > 0.004 && std::fabs(z.Betrag - a.get<double>(4)) > 0.004 &&
             (anheben || z.Betrag < a.get<double>(4)))
      tx.exec("UPDATE `sepa_requests` SET `amount` = ? WHERE `id` = ? AND `status` = 'open'", {RoundN(z.Betrag, 2), id});
  }
}

}  // namespace kh::finance
