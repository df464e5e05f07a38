// Premise bookings: cost positions, building depreciation, flat rates.
#include "betriebe/vertraege/raumbuchungen.h"

#include <cstdio>
#include <exception>

#include "betriebe/stamm/euer_zeilen.h"
#include "betriebe/vertraege/fahrzeuge.h"
#include "betriebe/vertraege/vertraege.h"
#include "common/error.h"
#include "common/uhr.h"
#include "finance/anlagen/anlagen.h"
#include "finance/kontenfindung.h"
#include "finance/ledger.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "settings/vat.h"

namespace kh::betriebe {
namespace {

// Turns the costs of business premises into ledger bookings: single cost positions, the open
// positions of one premise in a run, a year's building depreciation and yearly flat rates. Each
// booking first reads the premise and refuses what cannot be booked, then opens a transaction,
// takes a row lock, repeats or makes the check for an existing booking under it, writes the rows
// and commits last. Depreciation and flat rates have no position beforehand, so they create one in
// the same transaction and link it. The lock clause is added on MariaDB only; elsewhere it is
// empty.
std::string raumSperreTx(db::Session& q) { return q.dialect() == db::kMariaDB ? " FOR UPDATE" : ""; }

// Joins year and tag: 2026 and "12-31" give "2026-12-31", which compares correctly as text with
// stored dates. An empty tag leaves "2026-", of which the caller takes the first four characters.
std::string jahrTag(int year, const char* tag) {
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%s", year, tag);
  return b;
}

// The fiscal year of the date, locked against closing until the
// transaction ends; refused when missing or closed.
int64_t raumGeschaeftsjahrTx(db::Tx& tx, const std::string& date) {
  std::pair<int64_t, bool> jahr;
  try {
    // Returns the id and whether the year is closed. The bookings in this file call the function
    // for its check and its lock and do not use the id.
    jahr = finance::fiscalYearForTx(tx, date);
  } catch (const db::NoRows&) {
    throw Invalid("Kein Geschäftsjahr für " + date + ".");
  }
  if (jahr.second) throw Invalid("Das Geschäftsjahr für " + date + " ist bereits abgeschlossen.");
  return jahr.first;
}

// The active account of the report key with the lowest number, 0 when none.
int64_t raumKontoMitSchluessel(db::Session& q, const std::string& key) {
  // Sorting by length first puts numbers stored as text into numeric order: "999" comes before
  // "1000", which a plain text sort would reverse.
  auto r = q.queryOpt(
      "SELECT `id` FROM `chart_of_accounts` WHERE `report_key` = ? AND `is_active` = 1 ORDER BY LENGTH(`account_number`), `account_number` LIMIT 1",
      {key});
  return r ? r->get<int64_t>(0) : 0;
}

// Stands in for a position without a label of its own; a type not listed gets the general word.
std::string kostenartLabel(const std::string& type) {
  if (type == "rent") return "Miete";
  if (type == "utilities_advance") return "Nebenkostenabschlag";
  if (type == "utilities_settlement") return "Nebenkostenabrechnung";
  if (type == "deposit") return "Kaution";
  return "Raumkosten";
}

// Needs at least ten characters, a month from 1 to 12 and a day from 1 to 31. Anything after the
// date is ignored, so a timestamp passes; an empty text does not.
bool istDatum(const std::string& s) {
  int y = 0, m = 0, d = 0;
  return s.size() >= 10 && std::sscanf(s.c_str(), "%4d-%2d-%2d", &y, &m, &d) == 3 && m >= 1 && m <= 12 && d >= 1 &&
         d <= 31;
}

// The position row, locked; refused when its booking still stands.
void positionOffenTx(db::Tx& tx, int64_t costID) {
  // An empty result means that there is no such position, true that its booking stands.
  const auto gebucht = positionGebuchtTx(tx, costID);
  if (!gebucht) throw NotFound("Kostenposition nicht gefunden.");
  if (*gebucht) throw Invalid("Diese Position ist bereits gebucht.");
}

// Writes the position without a booking id; positionBuchenTx adds it later in the same
// transaction. Depreciation and flat rates carry no VAT, hence rate 0 and the key "free". An empty
// note and a user id of 0 or below are stored as NULL.
int64_t neuePositionTx(db::Tx& tx, const Premise& p, const std::string& typ, const std::string& label,
                       const std::string& datum, double betrag, const std::string& notiz, int64_t userID) {
  try {
    return tx
        .exec("INSERT INTO `betrieb_premise_costs` (`betrieb_id`, `premise_id`, `cost_type`, `direction`, `label`, "
              "`due_date`, `amount_net`, `vat_rate`, `vat_rate_key`, `notes`, `created_by`) VALUES "
              "(?, ?, ?, 'expense', ?, ?, ?, 0, 'free', ?, ?)",
              {p.BetriebID, p.ID, typ, label, datum, betrag, notiz.empty() ? db::Value() : db::Value(notiz),
               userID > 0 ? db::Value(userID) : db::Value()})
        .lastInsertId;
  } catch (const std::exception& e) {
    throw Error(std::string("Kostenposition konnte nicht angelegt werden: ") + e.what(), std::current_exception());
  }
}

// The ledger row of a new, already booked position and the link to it.
int64_t positionBuchenTx(db::Tx& tx, const Premise& p, int64_t costID, const std::string& datum,
                         const std::string& text, int64_t soll, int64_t haben, double betrag, int64_t userID) {
  // The expense account is assigned to its line of the income statement before the booking, so the
  // amount has a place there.
  ensureEuerMappingTx(tx, p.BetriebID, soll);
  finance::ExactBookingInput in;
  in.BookingDate = datum;
  in.Description = text;
  in.DebitAccountID = soll;
  in.CreditAccountID = haben;
  in.Amount = betrag;
  in.BetriebID = p.BetriebID;
  // The same form that BookPremiseCost uses, so the rows of a position can be found by its id
  // whichever way they were booked.
  in.Reference = "RAUM-" + std::to_string(costID);
  in.SourceType = "manual";
  in.CreatedBy = userID;
  int64_t id = 0;
  try {
    // The repository gets an empty database handle because the call works on the transaction
    // passed to it; the row must belong to the same transaction as the position.
    id = finance::BookingRepository(db::DB{}).CreateExactBookingTx(tx, in);
  } catch (const std::exception& e) {
    throw Error(std::string("Buchung fehlgeschlagen: ") + e.what(), std::current_exception());
  }
  tx.exec("UPDATE `betrieb_premise_costs` SET `booking_id` = ? WHERE `id` = ?", {id, costID});
  return id;
}

// Turns a missing row into a message for the user. It reads outside a transaction and takes no
// lock, so the decisive checks have to follow under the lock.
Premise raumLaden(const db::DB& db, int64_t premiseID) {
  try {
    return PremiseRepository(db).Get(premiseID);
  } catch (const db::NoRows&) {
    throw NotFound("Geschäftsraum nicht gefunden.");
  }
}

}  // namespace

// More than a display text: BookPremiseFlatRate recognises an earlier flat rate by this exact
// label, and the yearly sum finds both kinds by the beginning of it. A change of wording here has
// to be made in that query too, and flat rates already stored under the old label would no longer
// be found.
std::string premiseFlatRateLabel(const std::string& method, int year) {
  return (method == "day_flat_rate" ? "Tagespauschale " : "Jahrespauschale Arbeitszimmer ") + std::to_string(year);
}

void ensureEuerMappingTx(db::Tx& tx, int64_t betriebID, int64_t accountID) {
  if (betriebID <= 0 || accountID <= 0) return;
  // An existing assignment of the account wins, even if it points to another line than its report
  // key would.
  if (tx.queryRow("SELECT COUNT(*) FROM `betrieb_euer_accounts` WHERE `betrieb_id` = ? AND `chart_account_id` = ?",
                  {betriebID, accountID})
          .get<int64_t>(0) > 0)
    return;
  auto r = tx.queryOpt("SELECT COALESCE(`report_key`, '') FROM `chart_of_accounts` WHERE `id` = ?", {accountID});
  const std::string key = r ? r->get<std::string>(0) : "";
  if (key.empty()) return;
  // Accounts whose report key is no expense line, a private or bank account for instance, fall
  // through the loop and stay without a mapping.
  for (const auto& zeile : ExpenseLineKeys())
    if (zeile.Key == key) {
      // A mapping written meanwhile by another request is kept.
      tx.exec(std::string(tx.dialect() == db::kMariaDB ? "INSERT IGNORE" : "INSERT OR IGNORE") +
                  " INTO `betrieb_euer_accounts` (`betrieb_id`, `euer_key`, `chart_account_id`) VALUES (?, ?, ?)",
              {betriebID, key, accountID});
      return;
    }
}

BookPremiseCostResult BookPremiseCost(const db::DB& db, int64_t costID, const std::string& date,
                                      int64_t paymentAccountID, int64_t userID, double rate) {
  PremiseRepository repo(db);
  PremiseCost pos;
  try {
    pos = repo.GetPremiseCost(costID);
  } catch (const db::NoRows&) {
    throw NotFound("Kostenposition nicht gefunden.");
  }
  // An early answer without a lock. Another request may book the position after this read, which
  // is why positionOffenTx asks again inside the transaction.
  if (pos.BookingID) throw Invalid("Diese Position ist bereits gebucht.");
  const Premise p = raumLaden(db, pos.PremiseID);
  BookPremiseCostResult res;
  res.Share = p.DeductibleShare();
  // No deductible share means nothing to book. The home office outside the centre of activity gets
  // its own message, because there a flat rate applies in place of actual costs.
  if (res.Share <= 0) {
    if (p.IstHomeOffice() && !p.ActivityCenter)
      throw Invalid("Tatsächliche Kosten eines häuslichen Arbeitszimmers sind nur absetzbar, wenn es den Mittelpunkt der "
                    "gesamten Betätigung bildet - sonst gilt die Tagespauschale.");
    throw Invalid("Für diesen Raum ist kein anteiliger Kostenabzug vorgesehen (Pauschale hinterlegt, keine betriebliche "
                  "Fläche angegeben oder private Mitbenutzung über 10 %).");
  }
  // The share is rounded first and the VAT computed from the rounded net. With 1000 net, 25 of 100
  // m² and 19 %, that is 250.00 and 47.50.
  res.Net = money::RoundN(res.Share * pos.AmountNet, 2);
  res.Vat = rate > 0 ? money::RoundN(res.Net * rate / 100, 2) : 0;
  // Amounts are rounded to cents, so the smallest valid one is 0.01; the limit of 0.004 separates
  // it from zero without comparing floating-point numbers for equality. Negative amounts are
  // refused as well.
  if (res.Net <= 0.004) throw Invalid("Der zu buchende Betrag ist 0.");
  if (!istDatum(date)) throw Invalid("Bitte ein gültiges Buchungsdatum angeben.");
  res.Refund = pos.Direction == "refund";
  const std::string label = pos.Label && !pos.Label->empty() ? *pos.Label : kostenartLabel(pos.CostType);
  std::string text = label + " – " + p.Name;
  if (res.Refund) text += " (Erstattung)";
  if (res.Share < 1) text += " · betrieblicher Anteil " + fmtde::Num(res.Share * 100, 1) + " %";
  const std::string ref = "RAUM-" + std::to_string(costID);

  auto tx = db.begin();
  // First statement: the lock on the position decides between requests.
  positionOffenTx(tx, costID);
  // The premise's own expense account comes first; without one the report key decides, which
  // differs for a home office.
  int64_t aufwand = p.ExpenseAccountID.value_or(0);
  if (aufwand <= 0) aufwand = raumKontoMitSchluessel(tx, p.IstHomeOffice() ? "arbeitszimmer" : "raumkosten");
  if (aufwand <= 0) throw Invalid("Kein Raumkosten-Aufwandskonto hinterlegt.");
  raumGeschaeftsjahrTx(tx, date);
  // Without an input-VAT account the payment account would be credited
  // the net amount only: refused, naming the rate.
  const int64_t vorsteuer = finance::vorsteuerkontoPflichtTx(tx, p.BetriebID, rate, res.Vat, date);
  finance::splitBookingInput in;
  in.Date = date;
  in.Description = text;
  // A refund swaps the two sides: the payment account is debited and the expense account credited.
  // The VAT accounts below have to swap in the same way, or the tax would move against the net
  // amount.
  in.DebitAccountID = res.Refund ? paymentAccountID : aufwand;
  in.CreditAccountID = res.Refund ? aufwand : paymentAccountID;
  in.Net = res.Net;
  in.Vat = res.Vat;
  in.VatRate = rate;
  in.BetriebID = p.BetriebID;
  in.Reference = ref;
  in.CreatedBy = userID;
  in.InputVatAccountID = vorsteuer;
  in.VatDebitAccountID = res.Refund ? paymentAccountID : vorsteuer;
  in.VatCreditAccountID = res.Refund ? vorsteuer : paymentAccountID;
  res.BookingID = finance::insertAssetSplitBookingTx(tx, in);
  // Links the position in the same transaction as its rows, so it cannot be booked without being
  // marked or marked without being booked.
  tx.exec("UPDATE `betrieb_premise_costs` SET `booking_id` = ? WHERE `id` = ?", {res.BookingID, costID});
  if (res.Share < 1) {
    // The private part is what remains of the rounded gross, not a rounded share of its own, so
    // the parts add up to the amount paid to the cent: 1190.00 - 250.00 - 47.50 = 892.50.
    const double privat =
        money::RoundN(money::RoundN(pos.AmountNet * (1 + rate / 100), 2) - res.Net - res.Vat, 2);
    bookPrivatAnteilTx(tx, p.BetriebID, date, label + " – " + p.Name, ref, paymentAccountID, privat, res.Refund,
                       userID);
  }
  tx.commit();
  return res;
}

BookPremiseCostDueResult BookPremiseCostDue(const db::DB& db, int64_t premiseID, int64_t paymentAccountID,
                                            int64_t betriebID, int64_t userID) {
  // Called for its error alone, so that an unknown premise is reported as such and not as one
  // without open positions.
  raumLaden(db, premiseID);
  const auto offen = PremiseRepository(db).ListOpenPremiseCosts(premiseID);
  if (offen.empty()) throw Invalid("Es sind keine offenen Positionen vorhanden.");
  settings::VatRateRepository saetze(db);
  BookPremiseCostDueResult res;
  for (const auto& pos : offen) {
    // The due date comes first, then the start of validity, then today. The cut to ten characters
    // below drops a time of day.
    std::string datum = pos.DueDate ? *pos.DueDate : pos.ValidFrom ? *pos.ValidFrom : settings::heute();
    datum = datum.substr(0, 10);
    // "free" means no VAT and "custom" the rate stored with the position. Any other key is
    // resolved for the business and the position's date, so positions of different years can get
    // different rates.
    const double satz = pos.VatRateKey == "free"     ? 0
                        : pos.VatRateKey == "custom" ? pos.VatRate
                                                     : saetze.ResolveRate(betriebID, pos.VatRateKey, datum, pos.VatRate);
    // Each position has its own transaction inside BookPremiseCost, so a refused one leaves those
    // already booked in place and the run goes on.
    try {
      auto r = BookPremiseCost(db, pos.ID, datum, paymentAccountID, userID, satz);
      ++res.Done;
      res.SumNet += r.Net;
    } catch (const std::exception& e) {
      // The count rises with each failure, but the text is kept from the first one, led by the
      // position's label or, without one, its id.
      if (res.Failed++ == 0)
        res.FirstError = (pos.Label && !pos.Label->empty() ? *pos.Label : "#" + std::to_string(pos.ID)) + ": " + e.what();
    }
  }
  return res;
}

BookPremiseBuildingAfaResult BookPremiseBuildingAfa(const db::DB& db, int64_t premiseID, int year,
                                                    int64_t counterAccountID, int64_t userID) {
  const Premise p = raumLaden(db, premiseID);
  const auto afa = p.BuildingAfa();
  if (!afa)
    throw Invalid("Für dieses Objekt ist keine Gebäude-AfA hinterlegt (Eigentum, Gebäudeanteil und AfA-Satz "
                  "erforderlich).");
  BookPremiseBuildingAfaResult res;
  res.Amount = afa->Business;
  if (res.Amount <= 0.004) throw Invalid("Der abziehbare AfA-Anteil beträgt 0.");
  std::string zeitanteilig;
  const std::string erwerb = p.AcquisitionDate.value_or("");
  if (istDatum(erwerb) && erwerb.substr(0, 4) == jahrTag(year, "").substr(0, 4)) {
    const int monat = std::stoi(erwerb.substr(5, 2));
    // The month of acquisition counts in full: a purchase in April leaves 13 - 4 = 9 months, so
    // 1200.00 becomes 900.00, and one in January keeps 12/12.
    res.Amount = money::RoundN(res.Amount * (13 - monat) / 12, 2);
    zeitanteilig = " (zeitanteilig " + std::to_string(13 - monat) + "/12 ab Anschaffung)";
  }
  const std::string datum = jahrTag(year, "12-31");
  const std::string label = "Gebäude-AfA " + std::to_string(year);
  const std::string notiz = "AfA-Bemessungsgrundlage Gebäude " + fmtde::Money(afa->Base) + ", betrieblicher Anteil " +
                            fmtde::Num(afa->Share * 100, 2) + "%" + zeitanteilig;

  auto tx = db.begin();
  // The premise row serialises the bookings of its year's depreciation.
  tx.queryOpt("SELECT `id` FROM `betrieb_premises` WHERE `id` = ?" + raumSperreTx(tx), {premiseID});
  // A recorded position is enough to refuse, whatever the state of its booking. A position without
  // a due date is placed in the year by the start of its validity.
  if (tx.queryRow("SELECT COUNT(*) FROM `betrieb_premise_costs` WHERE `premise_id` = ? AND `cost_type` = "
                  "'building_afa' AND COALESCE(`due_date`, `valid_from`) BETWEEN ? AND ?",
                  {premiseID, jahrTag(year, "01-01"), datum})
          .get<int64_t>(0) > 0)
    throw Invalid("Für " + std::to_string(year) + " ist die Gebäude-AfA dieses Objekts bereits erfasst.");
  raumGeschaeftsjahrTx(tx, datum);
  int64_t aufwand = 0;
  // The home office takes its own expense account or the one of its report key, other premises are
  // looked up by account number. Both paths fall back to the general depreciation key before the
  // booking is refused.
  if (p.IstHomeOffice()) {
    aufwand = p.ExpenseAccountID.value_or(0);
    if (aufwand <= 0) aufwand = raumKontoMitSchluessel(tx, "arbeitszimmer");
  } else {
    aufwand = finance::AccountByNumber(tx, {"4831", "6221"});
  }
  if (aufwand <= 0) aufwand = raumKontoMitSchluessel(tx, "afa");
  if (aufwand <= 0) throw Invalid("Kein AfA-Aufwandskonto im Kontenrahmen gefunden.");
  // Depreciation moves no money, so there is no payment account. An account given by the caller
  // wins; otherwise a business asset is credited on the property account and a private building as
  // a private deposit.
  int64_t gegen = counterAccountID;
  if (gegen <= 0) {
    gegen = finance::AccountByNumber(tx, p.IsBusinessAsset ? std::vector<std::string>{"0090", "0240"}
                                                           : std::vector<std::string>{"1890", "2180"});
    if (gegen <= 0) gegen = raumKontoMitSchluessel(tx, p.IsBusinessAsset ? "fixed_property" : "private_deposit");
  }
  if (gegen <= 0)
    throw Invalid("Kein Gegenkonto für die Gebäude-AfA gefunden (erwartet: Privateinlagen bzw. Geschäftsbauten im "
                  "Kontenrahmen).");
  // The position has to be written first, because its id becomes part of the booking's reference.
  res.CostID = neuePositionTx(tx, p, "building_afa", label, datum, res.Amount, notiz, userID);
  res.BookingID =
      positionBuchenTx(tx, p, res.CostID, datum, label + " – " + p.Name + zeitanteilig, aufwand, gegen, res.Amount, userID);
  tx.commit();
  return res;
}

BookPremiseFlatRateResult BookPremiseFlatRate(const db::DB& db, int64_t premiseID, int year, int64_t userID) {
  const Premise p = raumLaden(db, premiseID);
  const auto pauschale = p.FlatRateAmount();
  if (!pauschale || pauschale->Amount <= 0.004)
    throw Invalid("Für diesen Raum ist keine Pauschale ermittelbar (Methode, Monate bzw. Tage prüfen; die "
                  "Jahrespauschale setzt den Mittelpunkt der Betätigung voraus).");
  const std::string label = premiseFlatRateLabel(p.DeductionMethod, year);
  const std::string datum = jahrTag(year, "12-31");

  auto tx = db.begin();
  // The yearly maximum holds over the premises of every business: all
  // business rows are locked, in id order, until the booking is written.
  tx.query("SELECT `id` FROM `betriebe` ORDER BY `id`" + raumSperreTx(tx));
  // The label contains the year and the kind of flat rate, so this finds the same flat rate of the
  // same premise and year. It runs after the lock, so two requests cannot both find nothing.
  if (tx.queryRow(std::string("SELECT COUNT(*) FROM `betrieb_premise_costs` c WHERE c.`premise_id` = ? AND "
                              "c.`cost_type` = 'other' AND c.`label` = ? AND ") +
                      kPositionGebucht,
                  {premiseID, label})
          .get<int64_t>(0) > 0)
    throw Invalid("Die " + label + " ist für diesen Raum bereits gebucht.");
  // Adds up both kinds of flat rate over all premises, without a filter on the business, because
  // the maximum is shared. Rounding removes the floating-point remainder of the sum before it is
  // subtracted.
  const double gebucht = money::RoundN(
      tx.queryRow(std::string("SELECT COALESCE(SUM(c.`amount_net`), 0) FROM `betrieb_premise_costs` c WHERE "
                              "c.`cost_type` = 'other' AND c.`due_date` BETWEEN ? AND ? AND (c.`label` LIKE "
                              "'Tagespauschale %' OR c.`label` LIKE 'Jahrespauschale Arbeitszimmer %') AND ") +
                      kPositionGebucht,
                  {jahrTag(year, "01-01"), datum})
          .get<double>(0),
      2);
  const double rest = money::RoundN(kPauschaleHoechstbetrag - gebucht, 2);
  BookPremiseFlatRateResult res;
  res.Amount = pauschale->Amount;
  // With 200 left of the maximum, a flat rate of 300 is booked as 200 and marked as capped. If
  // nothing is left, the booking is refused below.
  if (res.Amount > rest) {
    res.Amount = rest;
    res.Gekappt = true;
  }
  if (res.Amount <= 0.004)
    throw Invalid("Der Höchstbetrag von " + fmtde::Money(kPauschaleHoechstbetrag) + " für " + std::to_string(year) +
                  " ist mit bereits gebuchten Pauschalen ausgeschöpft.");
  const int64_t aufwand =
      raumKontoMitSchluessel(tx, p.DeductionMethod == "day_flat_rate" ? "tagespauschale" : "arbeitszimmer");
  if (aufwand <= 0) throw Invalid("Im Kontenrahmen fehlt das Konto für die " + label + ".");
  // No account is paid from for a flat rate, so the expense is credited to private deposits. Both
  // accounts are checked before anything is written.
  const int64_t einlage = raumKontoMitSchluessel(tx, "private_deposit");
  if (einlage <= 0) throw Invalid("Im Kontenrahmen fehlt das Konto „Privateinlagen“.");
  raumGeschaeftsjahrTx(tx, datum);
  // The note keeps how the flat rate was computed and, when capped, how much had been booked
  // before, so that the smaller amount can be explained later.
  std::string notiz = pauschale->Basis;
  if (res.Gekappt)
    notiz += "; auf den Rest des Höchstbetrags gekappt (bereits gebucht: " + fmtde::Money(gebucht) + ")";
  const int64_t costID = neuePositionTx(tx, p, "other", label, datum, res.Amount, notiz, userID);
  res.BookingID = positionBuchenTx(tx, p, costID, datum, label + " – " + p.Name + " (" + pauschale->Basis + ")",
                                   aufwand, einlage, res.Amount, userID);
  tx.commit();
  return res;
}

}  // namespace kh::betriebe
