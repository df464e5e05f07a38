/*
 * Finds the transfer profiles that are due, builds the receipts for each and hands them over by
 * mail or into a storage target. Automatic runs are steered by a marker for the current week or
 * month, immediate transfers by the entries of the transfer log, so the first ask whether a period
 * is done and the second which receipts are still open. Both read the last result of the profile,
 * where a text beginning with "Fehler" causes a pause. BelegUebergabeAutomatik ties this together:
 * it collects the due profiles, runs them one by one through ProfilLauf and records each outcome,
 * which the next check reads again.
 */
#include "finance/kontenfindung.h"
#include "belegexport/automatik.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>

#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "mail/mail.h"
#include "settings/settings.h"

namespace kh::belegexport {

namespace {

using namespace std::chrono;

year_month_day tagVon(Zeit t) { return uhr::tag(t); }

// Zero-padded to the form of the month keys. The marker check and the marker itself both use it,
// so they compare as equal texts.
std::string monatText(year_month m) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u", static_cast<int>(m.year()), static_cast<unsigned>(m.month()));
  return buf;
}

// The instant of a day at hh:mm in the business zone.
Zeit ortszeitPunkt(year_month_day d, int h, int m) {
  // std::tm counts years from 1900 and months from 0: March 2026 becomes 126 and 2. Seconds stay
  // 0.
  std::tm t{};
  t.tm_year = static_cast<int>(d.year()) - 1900;
  t.tm_mon = static_cast<int>(static_cast<unsigned>(d.month())) - 1;
  t.tm_mday = static_cast<int>(static_cast<unsigned>(d.day()));
  t.tm_hour = h;
  t.tm_min = m;
  return uhr::ausLokal(t);
}

// A run whose last result began with "Fehler" pauses for 15 minutes.
bool pausiert(const Profil& p, Zeit now) {
  // Without a complete timestamp of 19 characters, or with one that cannot be read below, there is
  // no pause and the profile may run.
  if (!startsWith(p.LetztesErgebnis, "Fehler") || p.LetzterLauf.size() < 19) return false;
  std::tm t{};
  if (std::sscanf(p.LetzterLauf.c_str(), "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                  &t.tm_min, &t.tm_sec) != 6)
    return false;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  Zeit zuletzt = uhr::ausLokal(t);
  // Strictly less, so the profile may run again at exactly 15 minutes.
  return now - zuletzt < minutes(15);
}

// The %s takes the document types, and the three placeholders are business, start time and profile
// ID, in this order. The log is searched per profile, so a receipt sent by another profile is
// still open for this one. The query around it must name the table d.
const char* kSofortDokumente =
    "d.`betrieb_id` = ? AND COALESCE(d.`is_locked`, 0) = 1 AND COALESCE(d.`is_provisional`, 0) = 0 AND "
    "d.`document_type` IN (%s) AND d.`locked_at` >= ? AND NOT EXISTS (SELECT 1 FROM `tax_advisor_transfer_log` l "
    "WHERE l.`transfer_id` = ? AND l.`document_kind` = 'document' AND l.`document_id` = d.`id`)";
// Takes the same three arguments as above, but needs incoming_invoices without an alias, because
// the subquery refers to the table by its full name. Paid invoices are included, so one that is
// paid before the next run is not lost.
const char* kSofortEingang =
    "`betrieb_id` = ? AND `status` IN ('booked', 'paid') AND `booked_at` >= ? AND NOT EXISTS (SELECT 1 FROM "
    "`tax_advisor_transfer_log` l WHERE l.`transfer_id` = ? AND l.`document_kind` = 'incoming' AND "
    "l.`document_id` = `incoming_invoices`.`id`)";

// The types go into the SQL as text and not as a placeholder, so pass only literals. The result
// must fit into 1023 characters, as snprintf cuts off the rest.
std::string mitTypen(const char* muster, const char* typen) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, muster, typen);
  return buf;
}

}  // namespace

// Due from the planned time until the end of the current week or month, as long as the marker is
// not set. A job that was down on the planned day thus catches up later in the same period. A time
// of day that cannot be read means never due.
bool autoFaellig(Zeit now, const Profil& p) {
  int h, m;
  if (!uhrzeitLesen(p.Uhrzeit, h, m)) return false;
  year_month_day heute = tagVon(now);
  Zeit faellig;
  if (p.Intervall == "woche") {
    if (p.LetzteAutoWoche == WocheVon(now)) return false;
    sys_days t{heute};
    // Steps back to the Monday of the current week: Thursday 2026-03-05 has ISO number 4, minus 3
    // days gives 2026-03-02.
    sys_days montag = t - days{static_cast<int>(weekday{t}.iso_encoding()) - 1};
    // A weekday outside 1 to 7 counts as Monday.
    int64_t wt = p.Wochentag >= 1 && p.Wochentag <= 7 ? p.Wochentag : 1;
    faellig = ortszeitPunkt(year_month_day{montag + days{wt - 1}}, h, m);
  } else {
    // The marker names the month of the run, not the month handed over: a run in April for March
    // leaves "2026-04".
    if (p.LetzterAutoMonat == monatText(heute.year() / heute.month())) return false;
    faellig = ortszeitPunkt(heute.year() / heute.month() / day{static_cast<unsigned>(p.Tag)}, h, m);
  }
  // A failed automatic run leaves no marker and is tried again after the pause.
  return now >= faellig && !pausiert(p, now);
}

// If the profiles cannot be read, the failure is only logged and the list stays as far as it got,
// so callers see nothing due instead of an exception.
std::vector<Profil> AutoFaellig(const db::DB& db, Zeit now) {
  std::vector<Profil> out;
  try {
    for (auto& p : AlleProfile(db))
      if (p.Aktiv && p.Automatik && autoFaellig(now, p)) out.push_back(std::move(p));
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Belegübergabe: Profile nicht lesbar: ") + e.what());
  }
  return out;
}

// Must give the same text that autoFaellig compares with. Otherwise a finished period would be due
// again at the next check.
std::string AutoVermerk(Zeit now, const Profil& p) {
  if (p.Intervall == "woche") return WocheVon(now);
  year_month_day d = tagVon(now);
  return monatText(d.year() / d.month());
}

std::pair<std::string, std::string> AutoZeitraum(Zeit now, const Profil& p) {
  year_month_day d = tagVon(now);
  // Calendar arithmetic on year and month crosses the turn of the year: January 2026 gives
  // 2025-12.
  year_month letzter = d.year() / d.month() - months{1};
  year_month erster = letzter;
  // Looking back applies only to profiles with NurNeue. In March 2026 a lookback of 2 gives
  // 2025-12 to 2026-02, three months in all.
  if (p.NurNeue && p.Rueckblick > 0) erster = letzter - months{p.Rueckblick};
  return {monatText(erster), monatText(letzter)};
}

Auswahl AutoAuswahl(Zeit now, const Profil& p) {
  Auswahl a = p.AuswahlOhneZeitraum();
  if (p.Intervall == "woche") {
    sys_days t{tagVon(now)};
    sys_days montag = t - days{static_cast<int>(weekday{t}.iso_encoding()) - 1};
    sys_days vorMontag = montag - days{7};
    a.Zeitraum = "woche";
    // The last day is fixed before the lookback moves the Monday. On 2026-03-05 it is 2026-03-01,
    // and with a lookback of 2 the first day moves from 2026-02-23 to 2026-02-09.
    a.BisTag = tagText(year_month_day{vorMontag + days{6}});
    if (p.NurNeue && p.Rueckblick > 0) vorMontag -= days{7 * p.Rueckblick};
    a.VonTag = tagText(year_month_day{vorMontag});
  } else {
    auto [von, bis] = AutoZeitraum(now, p);
    a.Von = von;
    a.Bis = bis;
  }
  return a;
}

// SofortSeit is the lower time bound in both conditions for open receipts, so a profile without it
// is left out.
std::vector<Profil> SofortProfile(const db::DB& db, Zeit now) {
  std::vector<Profil> out;
  try {
    for (auto& p : AlleProfile(db))
      if (p.Aktiv && p.Sofort && p.Zielart == "email" && !p.SofortSeit.empty() && !pausiert(p, now))
        out.push_back(std::move(p));
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Belegübergabe: Profile nicht lesbar: ") + e.what());
  }
  return out;
}

int64_t SofortOffen(const db::DB& db, const Profil& p) {
  int64_t n = 0;
  // Each count catches its own failure: a query that fails adds nothing and is logged, while the
  // other counts still apply.
  auto zaehle = [&](const std::string& sql, const db::Params& args) {
    try {
      n += db.queryRow(sql, args).get<int64_t>(0);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Belegübergabe: offene Belege nicht zählbar: ") + e.what());
    }
  };
  // A direction without a mail address is skipped here exactly as in SofortBestand. Keep both in
  // step, otherwise a profile is reported as open although its run finds nothing to send.
  if (p.Ausgang && !p.MailAusgang.empty())
    zaehle("SELECT COUNT(*) FROM `documents` d WHERE " + mitTypen(kSofortDokumente, "'invoice', 'credit_note'"),
           {p.BetriebID, p.SofortSeit, p.ID});
  if (p.Eingang && !p.MailEingang.empty()) {
    // Incoming invoices without any file take no place: there is nothing to send.
    zaehle(std::string("SELECT COUNT(*) FROM `incoming_invoices` WHERE ") + kSofortEingang +
               " AND (COALESCE(`pdf_path`, '') <> '' OR COALESCE(`xml_path`, '') <> '')",
           {p.BetriebID, p.SofortSeit, p.ID});
    // Self-billing documents are stored among the documents but go to the address for incoming
    // receipts, so they are counted on this side.
    zaehle("SELECT COUNT(*) FROM `documents` d WHERE " + mitTypen(kSofortDokumente, "'self_billing'"),
           {p.BetriebID, p.SofortSeit, p.ID});
  }
  return n;
}

bool SofortFaellig(const db::DB& db, Zeit now) {
  for (const auto& p : SofortProfile(db, now))
    if (SofortOffen(db, p) > 0) return true;
  return false;
}

Bestand SofortBestand(const db::DB& db, const Profil& p) {
  Bestand b;
  b.Auswahl = p.AuswahlOhneZeitraum();
  // The profile's own basis wins. Any other value falls back to the taxation of the business as of
  // today.
  b.Grundlage = p.Grundlage == "soll" || p.Grundlage == "ist"
                    ? p.Grundlage
                    : finance::VersteuerungAm(db, p.BetriebID, uhr::heuteISO());
  std::vector<Beleg> alle;
  auto dokumente = [&](const char* typen, const std::string& grund) {
    auto [map, ids] = ausgangLaden(db, mitTypen(kSofortDokumente, typen) + " ORDER BY d.`locked_at`, d.`id`",
                                   {p.BetriebID, p.SofortSeit, p.ID});
    // The map is ordered by ID, so the list of IDs is what keeps the order by locking time from
    // the query.
    for (int64_t id : ids) {
      Beleg x = map[id];
      x.Grund = grund;
      alle.push_back(std::move(x));
    }
  };
  if (p.Ausgang && !p.MailAusgang.empty()) dokumente("'invoice', 'credit_note'", "finalisiert (Sofortübergabe)");
  std::vector<std::string> ohneDatei;
  if (p.Eingang && !p.MailEingang.empty()) {
    for (auto& x : eingangLaden(db, kSofortEingang, "`booked_at`, `id`", {p.BetriebID, p.SofortSeit, p.ID})) {
      // Without a PDF or XML there is nothing to attach. The invoice is named in a hint instead,
      // by its number or as "#" and ID.
      if (x.PDFPfad.empty() && x.XMLPfad.empty()) {
        ohneDatei.push_back(x.Nummer.empty() ? "#" + std::to_string(x.ID) : x.Nummer);
        continue;
      }
      x.Grund = "gebucht (Sofortübergabe)";
      alle.push_back(std::move(x));
    }
    dokumente("'self_billing'", "finalisiert (Sofortübergabe)");
  }
  std::string heute = ortszeit(uhr::jetzt()).substr(0, 10);
  for (auto& x : alle) {
    // A receipt without a full date counts for today, so that the month can be cut from the first
    // seven characters.
    std::string d = x.Datum.size() >= 10 ? x.Datum : heute;
    x.ZuordDatum = d;
    x.Monat = d.substr(0, 7);
    x.Periode = d.substr(0, 7);
  }
  // The stable sort keeps the loading order among receipts of the same month and direction, and
  // "ausgang" sorts before "eingang".
  std::stable_sort(alle.begin(), alle.end(), [](const Beleg& a, const Beleg& c) {
    if (a.Periode != c.Periode) return a.Periode < c.Periode;
    return a.Art < c.Art;
  });
  if (!ohneDatei.empty())
    b.Hinweise.push_back(std::to_string(ohneDatei.size()) + " Eingangsrechnung(en) ohne Belegdatei werden nicht "
                                                             "übertragen: " +
                         join(ohneDatei, ", "));
  // Cut only after sorting, so the earliest months go first. With 40 receipts, 25 are sent and the
  // hint names 15.
  if (alle.size() > 25) {
    b.Hinweise.push_back(std::to_string(alle.size() - 25) + " weitere Belege folgen beim nächsten Lauf.");
    alle.resize(25);
  }
  b.Belege = std::move(alle);
  return b;
}

bool Faellig(const db::DB& db, Zeit now) {
  try {
    // Open receipts are counted only when no automatic run is due, as one hit is enough for the
    // answer.
    if (!AutoFaellig(db, now).empty()) return true;
    return SofortFaellig(db, now);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Belegübergabe: Fälligkeit nicht prüfbar: ") + e.what());
    return false;
  }
}

MailFunktion MailPerKonto(const db::DB& db) {
  // The callback holds its own copy of the database handle and can be called after this function
  // has returned. A false result of sending becomes an exception, so that a mail that was never
  // sent is not taken for a success.
  return [db](const std::string& an, const std::string& betreff, const std::string& text, const std::string& name,
              const std::string& daten) {
    // Each mail files one receipt at the upload address: a copy to the
    // account's copy address would only double the receipts there.
    if (!mail::SendOhneSignatur(db, an, betreff, text, {mail::Attachment{name, daten}}, true))
      throw Error("der E-Mail-Versand ist in den Einstellungen ausgeschaltet");
  };
}

Bericht ProfilLauf(const Umgebung& u, const Profil& p, const Bestand& b) {
  if (!p.Aktiv) throw Error("das Profil ist ausgeschaltet");
  std::string label;
  try {
    auto betrieb = betriebe::Repository(u.DB).Get(p.BetriebID);
    // The slug is preferred, and a blank one gives way to the name. The result fills in the
    // business in the naming patterns.
    label = trim(betrieb.Slug).empty() ? betrieb.Name : betrieb.Slug;
  } catch (const NotFound&) {
    throw NotFound("Betrieb nicht gefunden", std::current_exception());
  } catch (const std::exception&) {
    rethrowWrapped("Betrieb laden");
  }
  Lauf l;
  l.DB = u.DB;
  l.Quellen = Quellen{u.Uploads, u.PDF, u.XML};
  l.Muster = p.MusterFuer(label);
  l.PDF = p.PDF;
  l.XML = p.XML;
  l.Liste = p.Liste;
  l.AlsZIP = p.AlsZIP;
  // Immediate profiles are treated as NurNeue even if that is not set. This also holds for their
  // automatic runs, since the setting comes from the profile and not from the kind of run.
  l.NurNeue = p.NurNeue || p.Sofort;
  l.Sofort = p.Sofort;
  l.ProfilID = p.ID;
  l.MailAusgang = p.MailAusgang;
  l.MailEingang = p.MailEingang;
  Bericht ber;
  if (p.Zielart == "email") {
    l.Mail = u.Mail;
    ber = l.PerMail(b);
  } else {
    // A target that cannot be read comes back as a text, not as an exception, and is turned into
    // one here before anything is opened.
    auto [ziel, fehler] = p.AblageZielLesen(u.DB, u.AppKey);
    if (!fehler.empty()) throw Error(fehler);
    auto ablage = backup::AblageOeffnen(u.DB, ziel);
    // The target is closed on both ways out. The exception is passed on unchanged, so the caller
    // can still tell a profile that is already running from a failure.
    try {
      ber = l.InAblage(*ablage, b);
    } catch (...) {
      ablage->Schliessen();
      throw;
    }
    ablage->Schliessen();
  }
  // The hints of the selection come before the messages of the run.
  ber.Meldungen.insert(ber.Meldungen.begin(), b.Hinweise.begin(), b.Hinweise.end());
  return ber;
}

// One failing profile does not stop the others: its exception is caught, recorded and logged, and
// the loop goes on. Both lists are made before the first run, so results noted in the first loop
// do not change which profiles the second one handles.
std::pair<std::string, bool> BelegUebergabeAutomatik(const Umgebung& u, Zeit now) {
  std::string logText = "=== Belegübergabe an den Steuerberater ===\n";
  bool ok = true;
  auto faellige = AutoFaellig(u.DB, now);
  auto sofort = SofortProfile(u.DB, now);
  std::vector<Profil> offen;
  for (auto& p : sofort)
    if (SofortOffen(u.DB, p) > 0) offen.push_back(std::move(p));
  if (faellige.empty() && offen.empty()) logText += "Kein Profil fällig.\n";
  for (const auto& p : faellige) {
    Auswahl a = AutoAuswahl(now, p);
    std::string zeitraum = a.ZeitraumText();
    try {
      Bestand b = Ermitteln(u.DB, a);
      Bericht ber = ProfilLauf(u, p, b);
      std::string text = ber.Text();
      // The period counts as handed over only after a run without failure.
      if (ber.Fehler > 0) {
        // The text must begin with "Fehler", because pausiert looks for exactly that. With the
        // empty marker the same period is tried again after the pause.
        ok = false;
        ErgebnisVermerken(u.DB, p.ID, "Fehler (automatisch) " + zeitraum + ": " + text, "");
      } else {
        ErgebnisVermerken(u.DB, p.ID, "automatisch " + zeitraum + ": " + text, AutoVermerk(now, p));
      }
      logText += p.Name + " (" + zeitraum + "): " + text + "\n";
    } catch (const LaeuftBereits& e) {
      // A run of the page holds the profile: no marker, so that the next
      // tick looks again once it has ended (and finds what it left).
      logText += p.Name + " (" + zeitraum + "): übersprungen – " + e.what() + "\n";
    } catch (const std::exception& e) {
      ok = false;
      ErgebnisVermerken(u.DB, p.ID, std::string("Fehler (automatisch): ") + anzeigeText(e), "");
      logText += p.Name + " (" + zeitraum + "): FEHLER " + e.what() + "\n";
    }
  }
  // Same handling as above, but without a period marker: what is still open follows from the
  // transfer log alone. A profile that is already running is skipped without recording a result,
  // so it neither pauses nor makes the job fail.
  for (const auto& p : offen) {
    try {
      Bestand b = SofortBestand(u.DB, p);
      Bericht ber = ProfilLauf(u, p, b);
      std::string text = ber.Text();
      if (ber.Fehler > 0) ok = false;
      ErgebnisVermerken(u.DB, p.ID, std::string(ber.Fehler > 0 ? "Fehler " : "") + "sofort: " + text, "");
      logText += p.Name + " (sofort): " + text + "\n";
    } catch (const LaeuftBereits& e) {
      logText += p.Name + " (sofort): übersprungen – " + e.what() + "\n";
    } catch (const std::exception& e) {
      ok = false;
      ErgebnisVermerken(u.DB, p.ID, std::string("Fehler (sofort): ") + anzeigeText(e), "");
      logText += p.Name + " (sofort): FEHLER " + e.what() + "\n";
    }
  }
  return {logText, ok};
}

}  // namespace kh::belegexport
