// The daily automatic rental billing: contracts billed by period at each
// period end and finally after their return, contracts billed on return,
// and the business's own collective schedule; and the settings that hold
// that schedule, the sending switch and the deposit accounts.
#include <chrono>

#include "betriebe/belege/belege.h"
#include "common/error.h"
#include "common/strings.h"
#include "miete/intern.h"
#include "miete/miete.h"

namespace kh::miete {

using namespace std::chrono;

namespace {

// Weekday 1 = Monday … 7 = Sunday.
int64_t wochentag(int64_t tage) { return weekday(sys_days(days(tage))).iso_encoding(); }

// These two convert between the day number used by the date helpers, counted from the epoch, and
// the calendar date. Adding days is simple on the number, month and year are read from the date.
year_month_day ymd(int64_t tage) { return year_month_day(sys_days(days(tage))); }
int64_t tageVon(year_month_day d) { return sys_days(d).time_since_epoch().count(); }

}  // namespace

const std::vector<Auswahl>& Takte() {
  // The keys are the values that EinstellungenSpeichern accepts and Termin understands; a new one
  // has to be added in all three places.
  static const std::vector<Auswahl> t = {
      {"off", "aus (nur von Hand)", ""}, {"daily", "täglich", ""}, {"weekly", "wöchentlich", ""}, {"monthly", "monatlich", ""}};
  return t;
}

const std::vector<Auswahl>& Wochentage() {
  static const std::vector<Auswahl> t = {{"1", "Montag", ""},  {"2", "Dienstag", ""}, {"3", "Mittwoch", ""},
                                         {"4", "Donnerstag", ""}, {"5", "Freitag", ""}, {"6", "Samstag", ""},
                                         {"7", "Sonntag", ""}};
  return t;
}

// Gives the latest scheduled date on or before the given day. The result is empty for an
// unreadable date, for a schedule that is off and for a day number outside its range.
std::string Termin(const std::string& takt, int64_t tagNr, const std::string& datum) {
  auto t = tag(datum);
  if (!t) return "";
  if (takt == "daily") return tagText(*t);
  // Steps back to the chosen weekday. On a Wednesday (3) with Friday (5) chosen, (3 - 5 + 7) % 7 =
  // 5 days back is last Friday; on a Friday it is 0 and the day itself counts.
  if (takt == "weekly" && tagNr >= 1 && tagNr <= 7) return tagText(*t - (wochentag(*t) - tagNr + 7) % 7);
  // Up to 28, so the day exists in every month and the date built below is valid, February
  // included.
  if (takt == "monthly" && tagNr >= 1 && tagNr <= 28) {
    const year_month_day d = ymd(*t);
    year_month_day kandidat{d.year(), d.month(), day(unsigned(tagNr))};
    // If this month's day is still ahead, the previous month's applies: with day 15, the 10th
    // leads back to the 15th of the month before. The month arithmetic carries January over to
    // December of the previous year.
    if (tageVon(kandidat) > *t) {
      const year_month vor = year_month{d.year(), d.month()} - months(1);
      kandidat = year_month_day{vor.year(), vor.month(), day(unsigned(tagNr))};
    }
    return tagText(tageVon(kandidat));
  }
  return "";
}

std::string NaechsterTermin(const std::string& takt, int64_t tagNr, const std::string& datum) {
  auto t = tag(datum);
  if (!t) return "";
  // Tries the following days until one is its own scheduled date; the given day itself is not
  // considered. Monthly dates lie at most 31 days apart, so 32 tries suffice, and a schedule that
  // is off runs through and yields the empty text.
  for (int i = 1; i <= 32; ++i) {
    const std::string d = tagText(*t + i);
    if (Termin(takt, tagNr, d) == d) return d;
  }
  return "";
}

std::string vortag(const std::string& datum) {
  auto t = tag(datum);
  // Unlike its neighbours it hands an unreadable date back unchanged.
  return t ? tagText(*t - 1) : datum;
}

std::string MonatsendeVormonat(const std::string& datum) {
  auto t = tag(datum);
  if (!t) return "";
  const year_month_day d = ymd(*t);
  // The day before the first of the month, which needs no table of month lengths or leap years;
  // any day in March leads to the last of February.
  return tagText(tageVon(year_month_day{d.year(), d.month(), day(1)}) - 1);
}

// Gives the last period end before the day, with the label for the report. The day itself never
// counts as the end, so a period is billed only once it is completely over.
std::pair<std::string, std::string> PeriodenendeVorher(const std::string& modus, const std::string& datum) {
  auto t = tag(datum);
  if (!t) return {"", ""};
  const year_month_day d = ymd(*t);
  // Always a Sunday: from a Monday it goes back 1 day, from a Sunday 7 days to the one before.
  if (modus == "weekly") return {tagText(*t - wochentag(*t)), "Wochenabrechnung"};
  if (modus == "yearly") return {std::to_string(int(d.year()) - 1) + "-12-31", "Jahresabrechnung"};
  if (modus == "quarterly") {
    // First month of the current quarter. August gives (8 - 1) / 3 * 3 + 1 = 7, and the day before
    // 1 July is 30 June.
    const unsigned erster = (unsigned(d.month()) - 1) / 3 * 3 + 1;
    return {tagText(tageVon(year_month_day{d.year(), month(erster), day(1)}) - 1), "Quartalsabrechnung"};
  }
  return {MonatsendeVormonat(datum), "Monatsabrechnung"};
}

std::string AutomatikErgebnis::Bericht() const {
  std::string b = "=== Vermietung: automatische Abrechnung ===\n";
  b += "Geprüfte Mietvorgänge: " + std::to_string(Vorgaenge) + "\n";
  b += "Rechnungen erzeugt: " + std::to_string(Entwuerfe) + "\n";
  b += "Finalisiert und versendet: " + std::to_string(Versendet) + "\n";
  for (const auto& h : Hinweise) b += "Hinweis: " + h + "\n";
  for (const auto& f : Fehler) b += "FEHLER: " + f + "\n";
  return b;
}

Einstellungen Repository::EinstellungenLaden(int64_t betriebID) const {
  Einstellungen e;
  e.BetriebID = betriebID;
  try {
    auto r = DB.queryOpt("SELECT `deposit_account_id`, `retain_account_id`, `auto_interval`, `auto_day`, `auto_send`, "
                         "`last_auto_run` FROM `rental_settings` WHERE `betrieb_id` = ?",
                         {betriebID});
    // A business that has not saved settings yet works with the defaults of the struct.
    if (!r) return e;
    e.KautionKontoID = r->opt<int64_t>(0).value_or(0);
    e.EinbehaltKontoID = r->opt<int64_t>(1).value_or(0);
    e.Takt = r->get<std::string>(2);
    e.Tag = r->get<int64_t>(3);
    e.Versenden = r->get<int64_t>(4) == 1;
    e.LetzterLauf = ersteZeichen(trim(r->get<std::string>(5)), 10);
  } catch (const db::DBError& ex) {
    logWarnung("Vermietung: Einstellungen nicht lesbar: " + std::string(ex.what()));
    // Starts afresh, so that no half-read settings are returned.
    return Einstellungen{betriebID};
  }
  return e;
}

void Repository::EinstellungenSpeichern(Einstellungen e) const {
  if (e.Takt != "off" && e.Takt != "daily" && e.Takt != "weekly" && e.Takt != "monthly")
    throw Invalid("ungültiger Takt der Sammelabrechnung");
  if (e.Takt == "weekly" && (e.Tag < 1 || e.Tag > 7)) throw Invalid("bitte einen Wochentag wählen");
  if (e.Takt == "monthly" && (e.Tag < 1 || e.Tag > 28)) throw Invalid("bitte einen Tag zwischen 1 und 28 wählen");
  // The day has no meaning for these two. Storing 1 throughout keeps a stray value from looking
  // like a changed schedule below.
  if (e.Takt == "off" || e.Takt == "daily") e.Tag = 1;
  // A deposit is owed back to the customer, hence a liability account; a retained one is income,
  // hence the revenue account in the next check. An id of 0 leaves the account unset and is
  // accepted.
  if (e.KautionKontoID > 0 &&
      !DB.queryOpt("SELECT 1 FROM `chart_of_accounts` WHERE `id` = ? AND `is_active` = 1 AND `account_type` = 'liability'",
                   {e.KautionKontoID}))
    throw Invalid("das Kautionskonto muss ein Verbindlichkeitskonto sein (z. B. SKR03 1734, SKR04 3550)");
  if (e.EinbehaltKontoID > 0 &&
      !DB.queryOpt("SELECT 1 FROM `chart_of_accounts` WHERE `id` = ? AND `is_active` = 1 AND `account_type` = 'revenue'",
                   {e.EinbehaltKontoID}))
    throw Invalid("das Konto für einbehaltene Kautionen muss ein Ertragskonto sein (z. B. SKR03 2700, SKR04 4830)");
  DB.transaction([&](db::Tx& tx) {
    auto alt = tx.queryOpt("SELECT `auto_interval`, `auto_day`, `last_auto_run` FROM `rental_settings` WHERE "
                           "`betrieb_id` = ?",
                           {e.BetriebID});
    const std::string altTakt = alt ? alt->get<std::string>(0) : "off";
    const int64_t altTag = alt ? alt->get<int64_t>(1) : 1;
    std::string lauf = alt ? ersteZeichen(trim(alt->get<std::string>(2)), 10) : "";
    // A new schedule must not bill a date that passed before it was set, so the latest such date
    // is recorded as done. Changed to day 15 on the 20th, the next round is the 15th of the
    // following month. Changed on the 15th itself, the field stays empty and that day's run still
    // bills.
    if (e.Takt != altTakt || e.Tag != altTag) {
      const std::string t = heute();
      const std::string termin = e.Takt == "off" ? "" : Termin(e.Takt, e.Tag, t);
      lauf = termin == t ? "" : termin;
    }
    // One list serves both statements, because the business comes last in each: as the WHERE value
    // of the UPDATE and as the final column of the INSERT.
    const db::Params p = {nullNull(e.KautionKontoID), nullNull(e.EinbehaltKontoID), e.Takt, e.Tag, e.Versenden ? 1 : 0,
                          leerNull(lauf), jetzt(), e.BetriebID};
    if (alt)
      tx.exec("UPDATE `rental_settings` SET `deposit_account_id` = ?, `retain_account_id` = ?, `auto_interval` = ?, "
              "`auto_day` = ?, `auto_send` = ?, `last_auto_run` = ?, `updated_at` = ? WHERE `betrieb_id` = ?",
              p);
    else
      tx.exec("INSERT INTO `rental_settings` (`deposit_account_id`, `retain_account_id`, `auto_interval`, `auto_day`, "
              "`auto_send`, `last_auto_run`, `updated_at`, `betrieb_id`) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
              p);
  });
}

AutomatikErgebnis Repository::AutomatikLauf(const betriebe::DocumentRepository& docs, const std::string& lauftag,
                                            const Abschluss& abschluss) const {
  AutomatikErgebnis r;
  const std::string tagHeute = lauftag.empty() ? heute() : lauftag;
  std::vector<int64_t> betriebe;
  try {
    // Businesses without an active or returned contract are not visited. If this query fails, the
    // run ends with that one error.
    for (const auto& row : DB.query("SELECT DISTINCT `betrieb_id` FROM `rental_contracts` WHERE `status` IN ('active', "
                                    "'returned') ORDER BY `betrieb_id`"))
      betriebe.push_back(row.get<int64_t>(0));
  } catch (const std::exception& e) {
    r.Fehler.push_back(e.what());
    return r;
  }
  // Failures are collected in the shared result, so trouble in one business does not keep the next
  // from being billed.
  for (int64_t b : betriebe) automatikBetrieb(docs, b, tagHeute, abschluss, r);
  return r;
}

void Repository::automatikBetrieb(const betriebe::DocumentRepository& docs, int64_t betriebID, const std::string& lauftag,
                                  const Abschluss& abschluss, AutomatikErgebnis& r) const {
  const Einstellungen e = EinstellungenLaden(betriebID);
  std::vector<Vertrag> liste;
  try {
    liste = Vertraege(betriebID, {});
  } catch (const std::exception& ex) {
    r.Fehler.push_back("Betrieb " + std::to_string(betriebID) + ": " + ex.what());
    return;
  }
  std::string termin;
  if (e.Takt != "off") termin = Termin(e.Takt, e.Tag, lauftag);
  // Due until the latest scheduled date is recorded. A run that was missed on the date is
  // therefore made up by the next one, and a second run on the same day does not repeat the round.
  const bool sammelFaellig = !termin.empty() && (e.LetzterLauf.empty() || e.LetzterLauf < termin);

  // Bills one contract and turns the outcome into counters and report lines. It handles its
  // exceptions itself, so the loop goes on with the next contract.
  auto abrechnen = [&](const Vertrag& v, std::string stichtag, const std::string& label) {
    if (stichtag > lauftag) stichtag = lauftag;
    try {
      const Ergebnis erg = abrechnenBis(docs, v.ID, stichtag, lauftag, v.CreatedBy);
      ++r.Entwuerfe;
      std::string zeile = v.Nummer + ": " + label + " bis " + DatumDE(stichtag) + ", " + geld(erg.Netto) + " netto";
      // The draft exists and is counted by now. If finalising or sending fails, it remains as a
      // draft and the report gets an error in place of the note.
      if (e.Versenden && abschluss) {
        try {
          auto [notiz, versendet] = abschluss(erg.DocumentID, v.CreatedBy);
          if (versendet) ++r.Versendet;
          if (!notiz.empty()) zeile += " – " + notiz;
        } catch (const std::exception& ex) {
          r.Fehler.push_back(zeile + " – Finalisieren/Versand: " + ex.what());
          return;
        }
      } else {
        zeile += " – Rechnungsentwurf";
      }
      r.Hinweise.push_back(zeile);
    } catch (const AllesAbgerechnet&) {
      // nothing due: passed over in silence
    } catch (const MehrAbgerechnet& ex) {
      // Reported as a note, not as an error. The handlers for special cases must stay ahead of the
      // general one, which would otherwise catch them.
      r.Hinweise.push_back(v.Nummer + ": " + ex.what());
    } catch (const std::exception& ex) {
      r.Fehler.push_back(v.Nummer + ": " + ex.what());
    }
  };

  for (const auto& v : liste) {
    if (v.Status != "active" && v.Status != "returned") continue;
    ++r.Vorgaenge;
    const bool aktiv = v.Status == "active";
    const std::string& m = v.Abrechnung;
    if (m == "weekly" || m == "monthly" || m == "quarterly" || m == "yearly") {
      if (aktiv) {
        // A running contract is billed only up to the last completed period. One that began after
        // that has no billable day in it yet and is skipped; one that began on the last day is
        // billed for that day.
        auto [stichtag, label] = PeriodenendeVorher(m, lauftag);
        if (!stichtag.empty() && stichtag >= v.Beginn) abrechnen(v, stichtag, label);
      } else {
        // After the return there is no period end to wait for, so the rest is billed up to the day
        // of the run.
        abrechnen(v, lauftag, "Schlussabrechnung");
      }
    } else if (m == "on_return") {
      if (!aktiv) abrechnen(v, lauftag, "Schlussabrechnung");
    } else if (m == "collective" && sammelFaellig) {
      // Running contracts are billed up to the day before the scheduled date, not before the run,
      // so a late run covers the same period: for the 1st that is the last day of the previous
      // month.
      if (aktiv) abrechnen(v, vortag(termin), "Sammelabrechnung");
      else abrechnen(v, lauftag, "Sammelabrechnung (Schluss)");
    }
  }
  // Recorded after the contracts have been tried, whatever came of each, so the round happens once
  // per date. If storing it fails there is only a warning, and the next run finds the date still
  // due.
  if (sammelFaellig) {
    try {
      DB.exec("UPDATE `rental_settings` SET `last_auto_run` = ? WHERE `betrieb_id` = ?", {termin, betriebID});
    } catch (const db::DBError& ex) {
      logWarnung("Vermietung: letzter Lauf der Sammelabrechnung nicht gespeichert: " + std::string(ex.what()));
    }
  }
}

}  // namespace kh::miete

namespace kh::miete {

// Counts contracts that the daily run bills by their own mode. Collective ones are left out, since
// they depend on the schedule in the settings.
int64_t Repository::AutomatischAbzurechnendeVertraege(int64_t betriebID) const {
  return DB
      .queryRow("SELECT COUNT(*) FROM `rental_contracts` WHERE `betrieb_id` = ? AND `status` IN ('active', 'returned') "
                "AND `billing_mode` IN ('weekly', 'monthly', 'quarterly', 'yearly', 'on_return')",
                {betriebID})
      .get<int64_t>(0);
}

}  // namespace kh::miete
