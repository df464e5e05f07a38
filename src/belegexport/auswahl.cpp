/*
 * Turns a selection (business, directions, period, tax basis) into a sorted list of receipts, each
 * with its month, its period key and the reason it belongs there. Ermitteln checks the request and
 * gets inclusive first and last days before it loads documents, payments and incoming invoices,
 * then assigns the period keys and sorts. A period key is text such as "2026-03", "2026-W05" or
 * "2026-03-01_2026-03-15", which the period functions turn into a start date, a label or part of a
 * file name. Dates travel as "YYYY-MM-DD", so comparing them as text orders them by day.
 */
#include "finance/kontenfindung.h"
#include "belegexport/auswahl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "fmtde/fmtde.h"
#include "settings/settings.h"

namespace kh::belegexport {

namespace {

using namespace std::chrono;

// Accepts exactly "YYYY-MM-DD". The digit check comes first so that std::stoi cannot throw, and
// ok() then rejects days that do not exist, such as 2026-02-30. In that last case d has already
// been overwritten, so callers may use it only after a true result.
bool tagLesen(const std::string& s, year_month_day& d) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (s[i] < '0' || s[i] > '9') return false;
  d = year_month_day{year(std::stoi(s.substr(0, 4))), month(static_cast<unsigned>(std::stoi(s.substr(5, 2)))),
                     day(static_cast<unsigned>(std::stoi(s.substr(8, 2))))};
  return d.ok();
}

// The same strict reading for "YYYY-MM"; "2026-13" has the right shape but fails ok().
bool monatLesen(const std::string& s, year_month& m) {
  if (s.size() != 7 || s[4] != '-') return false;
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u})
    if (s[i] < '0' || s[i] > '9') return false;
  m = year_month{year(std::stoi(s.substr(0, 4))), month(static_cast<unsigned>(std::stoi(s.substr(5, 2))))};
  return m.ok();
}

// A NULL date becomes an empty string, and a date with a time is cut to its first ten characters,
// the form that tagLesen and datumDE expect.
std::string belegDatumText(const db::Row& r, size_t i) {
  if (r.at(i).isNull()) return "";
  return ersteZeichen(r.get<std::string>(i), 10);
}

// An empty or unknown mode counts as "monat". The Auswahl methods apply this themselves, so they
// also work on a selection that has not been through Ermitteln.
std::string modus(const std::string& z) { return z == "woche" || z == "frei" ? z : "monat"; }

// The capital "W" after a hyphen marks a week key; month keys and day ranges consist of digits and
// separators.
bool istWoche(const std::string& key) {
  for (size_t i = 0; i + 1 < key.size(); ++i)
    if (key[i] == '-' && key[i + 1] == 'W') return true;
  return false;
}

}  // namespace

// The zero padding matters: these strings are bound as SQL limits and compared as text.
std::string tagText(year_month_day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

const std::vector<std::string>& Monatsnamen() {
  static const std::vector<std::string> k = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                                             "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
  return k;
}

std::string betragText(double x) { return fmtde::InputNumDE(x, 2); }

// "2026-03-04" becomes "04.03.2026", and anything after the tenth character is dropped. Shorter
// text, such as an empty date, comes back unchanged; the digits are not checked.
std::string datumDE(const std::string& s) {
  if (s.size() < 10) return s;
  return s.substr(8, 2) + "." + s.substr(5, 2) + "." + s.substr(0, 4);
}

// Under ISO 8601 a week belongs to the year that holds its Thursday, so the returned year can
// differ from that of d. For Friday 2027-01-01 the Thursday is 2026-12-31, 364 days after 1
// January 2026, and 364 / 7 + 1 gives week 53 of 2026.
std::pair<int, int> isoWoche(year_month_day d) {
  sys_days t{d};
  weekday wd{t};
  int iso = static_cast<int>(wd.iso_encoding());  // 1 = Monday
  sys_days donnerstag = t + days{4 - iso};
  year_month_day dd{donnerstag};
  sys_days erster{year_month_day{dd.year(), January, day{1}}};
  int woche = static_cast<int>((donnerstag - erster).count() / 7) + 1;
  return {static_cast<int>(dd.year()), woche};
}

std::string WocheVonDatum(year_month_day d) {
  auto [j, w] = isoWoche(d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-W%02d", j, w);
  return buf;
}

std::string WocheVon(Zeit t) { return WocheVonDatum(uhr::tag(t)); }

// Returns the Monday and Sunday of a week, given as "2026-W05", or as any day in it, written
// "2026-01-28" or "28.01.2026". A day is first turned into its week key, so one path checks all
// the forms. Throws Error when the text is none of these or the week does not exist.
std::pair<std::string, std::string> WocheGrenzen(const std::string& eingabe) {
  std::string t = trim(eingabe);
  year_month_day d;
  if (tagLesen(t, d)) {
    t = WocheVonDatum(d);
  } else if (t.size() == 10 && t[2] == '.' && t[5] == '.' &&
             tagLesen(t.substr(6, 4) + "-" + t.substr(3, 2) + "-" + t.substr(0, 2), d)) {
    t = WocheVonDatum(d);
  }
  // Raising the case lets "2026-w05" through as well.
  std::string oben = toUpper(t);
  size_t pos = oben.find("-W");
  // At most four digits, so std::stoi can neither throw nor overflow; signs and blanks are
  // refused.
  auto zahl = [](const std::string& s, int& out) {
    if (s.empty() || s.size() > 4 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    out = std::stoi(s);
    return true;
  };
  int j = 0, w = 0;
  if (pos == std::string::npos || !zahl(oben.substr(0, pos), j) || !zahl(oben.substr(pos + 2), w) || j < 2000 ||
      j > 2100 || w < 1 || w > 53)
    throw Error("ungültige Kalenderwoche „" + t + "“");
  // 4 January lies in week 1 of its ISO year, so going back to its Monday gives the start of week
  // 1. In 2026 it is a Sunday, which leads to 2025-12-29; week 5 starts 28 days later, on
  // 2026-01-26.
  sys_days jan4{year_month_day{year(j), January, day{4}}};
  sys_days montag1 = jan4 - days{static_cast<int>(weekday{jan4}.iso_encoding()) - 1};
  sys_days montag = montag1 + days{7 * (w - 1)};
  // Computing the week back catches a week 53 in a year that has 52. For "2025-W53" the Monday is
  // 2025-12-29, which is week 1 of 2026, so the input is refused.
  auto [ij, iw] = isoWoche(year_month_day{montag});
  if (ij != j || iw != w)
    throw Error("die Kalenderwoche " + std::to_string(w) + " gibt es " + std::to_string(j) + " nicht");
  return {tagText(year_month_day{montag}), tagText(year_month_day{montag + days{6}})};
}

// First day of a period key: the Monday of a week, the first day of a range, or the first of a
// month. Text that fits none of these gives the default Zeit{}, without an exception, so callers
// have to expect that value.
Zeit periodeStart(const std::string& key) {
  year_month_day d;
  if (istWoche(key)) {
    try {
      auto [mo, so] = WocheGrenzen(key);
      (void)so;
      if (tagLesen(mo, d)) return sys_days{d};
    } catch (const Error&) {
      // not a week after all: read as a month below
    }
  } else if (key.find('_') != std::string::npos) {
    if (tagLesen(key.substr(0, std::min<size_t>(10, key.size())), d)) return sys_days{d};
  }
  // Also the fallback for a range whose first day cannot be read: its first seven characters may
  // still name a month.
  year_month m;
  if (monatLesen(key.substr(0, std::min<size_t>(7, key.size())), m)) return sys_days{m / day{1}};
  return Zeit{};
}

// Label for a key: "2026-W05" becomes "KW 5/2026", "2026-03" becomes "März 2026", and a range
// becomes two German dates. A key that cannot be read is returned as it is, which lets
// ZeitraumText pass on unchecked input.
std::string PeriodeText(const std::string& key) {
  if (istWoche(key)) {
    size_t pos = key.find("-W");
    std::string nr = key.substr(pos + 2);
    // Drops leading zeros; a number made of nothing but zeros, or an empty one, becomes "0"
    // instead of an empty label.
    size_t erst = nr.find_first_not_of('0');
    nr = erst == std::string::npos ? "0" : nr.substr(erst);
    return "KW " + nr + "/" + key.substr(0, std::min<size_t>(4, key.size()));
  }
  size_t u = key.find('_');
  if (u != std::string::npos) {
    auto teil = [](const std::string& s) { return s.size() >= 10 ? datumDE(s) : s; };
    return teil(key.substr(0, u)) + " – " + teil(key.substr(u + 1));
  }
  year_month m;
  if (!monatLesen(key, m)) return key;
  return Monatsnamen()[static_cast<unsigned>(m.month()) - 1] + " " + key.substr(0, 4);
}

// The form for file names: "2026-W05" becomes "2026-KW05". The zero stays here, unlike in
// PeriodeText, so that names sort by week.
std::string PeriodeDatei(const std::string& key) {
  if (istWoche(key)) return key.substr(0, std::min<size_t>(4, key.size())) + "-KW" + key.substr(key.find("-W") + 2);
  size_t u = key.find('_');
  if (u != std::string::npos) return key.substr(0, u) + "_bis_" + key.substr(u + 1);
  return key;
}

// First day of the month von and last day of the month bis, both inclusive, as the BETWEEN
// conditions in Ermitteln need them. "2026-01" and "2026-02" give 2026-01-01 and 2026-02-28.
std::pair<std::string, std::string> MonatsGrenzen(const std::string& von, const std::string& bis) {
  year_month a, b;
  if (!monatLesen(von, a)) throw Error("ungültiger Monat „" + von + "“");
  if (!monatLesen(bis, b)) throw Error("ungültiger Monat „" + bis + "“");
  sys_days start{a / day{1}}, ende{b / day{1}};
  if (ende < start) throw Error("der Zeitraum endet vor seinem Beginn");
  // The span is measured between the first days of the two months, so the length of the last month
  // does not count.
  if ((ende - start).count() > 1098) throw Error("höchstens drei Jahre auf einmal");
  return {tagText(year_month_day{start}), tagText(year_month_day{b / last})};
}

// Months are read from Von and Bis, while weeks and free ranges are read from VonTag and BisTag.
// In week mode the days are taken as given and not widened to full weeks, so the caller has to
// supply a Monday and a Sunday, as WocheGrenzen returns them. Throws Error on unreadable, reversed
// or overlong ranges.
std::pair<std::string, std::string> Auswahl::Grenzen() const {
  std::string m = modus(Zeitraum);
  if (m == "monat") return MonatsGrenzen(Von, Bis);
  year_month_day a, b;
  if (!tagLesen(trim(VonTag), a) || !tagLesen(trim(BisTag), b))
    throw Error("bitte Beginn und Ende des Zeitraums angeben");
  if (sys_days{b} < sys_days{a}) throw Error("der Zeitraum endet vor seinem Beginn");
  if ((sys_days{b} - sys_days{a}).count() > 1098) throw Error("höchstens drei Jahre auf einmal");
  return {tagText(a), tagText(b)};
}

std::string Auswahl::ZeitraumText() const {
  std::string m = modus(Zeitraum);
  if (m == "frei") return datumDE(VonTag) + " – " + datumDE(BisTag);
  if (m == "woche") {
    // A day becomes its week key; text that is not a day passes through, as this label may be
    // wanted before Grenzen has checked the input.
    auto woche = [](const std::string& s) {
      year_month_day d;
      return tagLesen(s, d) ? WocheVonDatum(d) : s;
    };
    std::string a = PeriodeText(woche(VonTag)), b = PeriodeText(woche(BisTag));
    // Monday and Sunday of one week give the same label, so 2026-01-26 to 2026-02-01 reads "KW
    // 5/2026" once.
    return a == b ? a : a + " bis " + b;
  }
  std::string t = PeriodeText(Von);
  // An empty Bis is treated like a single month.
  if (!Bis.empty() && Bis != Von) t += " bis " + PeriodeText(Bis);
  return t;
}

std::string Auswahl::ZeitraumDatei() const {
  std::string m = modus(Zeitraum);
  if (m == "frei") return VonTag + "_bis_" + BisTag;
  if (m == "woche") {
    auto woche = [](const std::string& s) {
      year_month_day d;
      return tagLesen(s, d) ? WocheVonDatum(d) : s;
    };
    std::string a = PeriodeDatei(woche(VonTag)), b = PeriodeDatei(woche(BisTag));
    return a == b ? a : a + "_bis_" + b;
  }
  std::string t = Von;
  if (!Bis.empty() && Bis != Von) t += "_bis_" + Bis;
  return t;
}

// Quelle is part of the key because documents and incoming invoices are numbered in separate
// tables. The month is part of it because a document paid in two months appears twice under "ist",
// for example as "document:7:2026-02" and "document:7:2026-03".
std::string Beleg::Schluessel() const { return Quelle + ":" + std::to_string(ID) + ":" + Monat; }

std::string Beleg::TypText() const {
  if (Typ == "incoming") return "Eingangsrechnung";
  if (Typ == "credit_note") return "Gutschrift";
  if (Typ == "self_billing") return "Abrechnungsgutschrift";
  return "Rechnung";
}

// Returns the distinct period keys, which in week mode are weeks and not months. The sort has to
// come first, as std::unique removes only neighbouring duplicates.
std::vector<std::string> Bestand::Monate() const {
  std::vector<std::string> out;
  for (const auto& b : Belege) out.push_back(b.Periode);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Maps a date to the key of its period under this selection. A free range has a single key for
// every full date, a week selection uses the ISO week, and otherwise the first seven characters
// give the month. The result depends on Auswahl, which must be set before the first call.
std::string Bestand::periode(const std::string& datum) const {
  if (datum.size() >= 10) {
    std::string m = modus(Auswahl.Zeitraum);
    if (m == "frei") return Auswahl.VonTag + "_" + Auswahl.BisTag;
    year_month_day d;
    if (m == "woche" && tagLesen(datum.substr(0, 10), d)) return WocheVonDatum(d);
    return datum.substr(0, 7);
  }
  if (datum.size() >= 7) return datum.substr(0, 7);
  return datum;
}

// Loads documents by a condition that goes into the SQL as text, so it must be built from fixed
// parts, with values passed in args; it may end in an ORDER BY. The map is sorted by id, hence the
// second result, which keeps the ids in the order of the query.
std::pair<std::map<int64_t, Beleg>, std::vector<int64_t>> ausgangLaden(const db::DB& db, const std::string& bedingung,
                                                                        const db::Params& args) {
  db::Rows rows;
  try {
    rows = db.query(
        "SELECT d.`id`, d.`document_type`, COALESCE(d.`document_number`, ''), d.`document_date`, "
        "COALESCE(d.`subtotal_net`, 0), COALESCE(d.`tax_total`, 0), COALESCE(d.`total_gross`, 0), "
        "COALESCE(d.`currency`, 'EUR'), COALESCE(d.`tax_scheme`, 'standard'), COALESCE(d.`status`, ''), "
        "COALESCE(d.`pdf_path`, ''), COALESCE(d.`xrechnung_path`, ''), COALESCE(c.`company_name`, ''), "
        "COALESCE(c.`first_name`, ''), COALESCE(c.`last_name`, ''), COALESCE(k.`company`, ''), "
        "COALESCE(k.`first_name`, ''), COALESCE(k.`last_name`, '') FROM `documents` d "
        "LEFT JOIN `customers` c ON c.`id` = d.`customer_id` LEFT JOIN `contacts` k ON k.`id` = d.`contact_id` WHERE " +
            bedingung,
        args);
  } catch (const std::exception&) {
    rethrowWrapped("Ausgangsbelege laden");
  }
  std::map<int64_t, Beleg> map;
  std::vector<int64_t> ids;
  for (const auto& r : rows) {
    Beleg b;
    b.ID = r.get<int64_t>(0);
    b.Typ = r.get<std::string>(1);
    // A self-billing document is stored among the documents but counts as an incoming receipt, so
    // it is sorted and filed with those.
    b.Art = b.Typ == "self_billing" ? "eingang" : "ausgang";
    b.Quelle = "document";
    b.Nummer = r.get<std::string>(2);
    b.Datum = belegDatumText(r, 3);
    b.Netto = r.get<double>(4);
    b.Steuer = r.get<double>(5);
    b.Brutto = r.get<double>(6);
    b.Waehrung = r.get<std::string>(7);
    b.Storniert = r.get<std::string>(9) == "cancelled";
    b.PDFPfad = r.get<std::string>(10);
    b.XMLPfad = r.get<std::string>(11);
    b.Gesperrt = true;
    // In order of preference: the customer's company, the customer's name, the contact's company,
    // the contact's name. The outer trim removes the blank left over when a first or last name is
    // missing, so a pair of empty names counts as empty.
    std::vector<std::string> kandidaten = {
        r.get<std::string>(12), trim(trim(r.get<std::string>(13)) + " " + trim(r.get<std::string>(14))),
        r.get<std::string>(15), trim(trim(r.get<std::string>(16)) + " " + trim(r.get<std::string>(17)))};
    for (const auto& k : kandidaten)
      if (!trim(k).empty()) {
        b.Partner = trim(k);
        break;
      }
    if (!map.count(b.ID)) ids.push_back(b.ID);
    map[b.ID] = std::move(b);
  }
  return {std::move(map), std::move(ids)};
}

// Like ausgangLaden, this puts bedingung and ordnung into the statement as text; only args are
// bound as values. A plain vector suffices, as the rows are used in query order and not looked up
// by id.
std::vector<Beleg> eingangLaden(const db::DB& db, const std::string& bedingung, const std::string& ordnung,
                                const db::Params& args) {
  db::Rows rows;
  try {
    rows = db.query(
        "SELECT `id`, COALESCE(`invoice_number`, ''), `invoice_date`, `payment_date`, COALESCE(`total_net`, 0), "
        "COALESCE(`total_tax`, 0), COALESCE(`total_gross`, 0), COALESCE(`paid_amount`, 0), COALESCE(`currency`, "
        "'EUR'), COALESCE(`vendor_name`, ''), COALESCE(`pdf_path`, ''), COALESCE(`xml_path`, ''), "
        "COALESCE(`status`, ''), COALESCE(`cancels_invoice_id`, 0) FROM `incoming_invoices` WHERE " +
            bedingung + " ORDER BY " + ordnung,
        args);
  } catch (const std::exception&) {
    rethrowWrapped("Eingangsrechnungen laden");
  }
  std::vector<Beleg> out;
  for (const auto& r : rows) {
    Beleg b;
    b.Art = "eingang";
    b.Quelle = "incoming";
    b.ID = r.get<int64_t>(0);
    b.Nummer = r.get<std::string>(1);
    b.Datum = belegDatumText(r, 2);
    b.Zahlung = belegDatumText(r, 3);
    b.Netto = r.get<double>(4);
    b.Steuer = r.get<double>(5);
    b.Brutto = r.get<double>(6);
    b.Gezahlt = r.get<double>(7);
    b.Waehrung = r.get<std::string>(8);
    b.Partner = r.get<std::string>(9);
    b.PDFPfad = r.get<std::string>(10);
    b.XMLPfad = r.get<std::string>(11);
    b.Storniert = r.get<std::string>(12) == "cancelled";
    // An invoice that cancels another counts as a credit note; the COALESCE in the query turns a
    // missing reference into 0, which means an ordinary invoice.
    b.Typ = r.get<int64_t>(13) > 0 ? "credit_note" : "incoming";
    out.push_back(std::move(b));
  }
  return out;
}

// Takes the selection by value, because the normalised mode is written into it and the copy is
// kept in the result. Invalid input throws Error before the first query is sent.
Bestand Ermitteln(const db::DB& db, Auswahl a) {
  a.Zeitraum = modus(a.Zeitraum);
  // named values, not a structured binding: clang 14 cannot capture one in the lambdas below
  const auto grenzen = a.Grenzen();
  const auto& von = grenzen.first;
  const auto& bis = grenzen.second;
  if (a.BetriebID <= 0) throw Error("bitte einen Betrieb wählen");
  if (!a.Ausgang && !a.Eingang) throw Error("bitte Ausgangs- und/oder Eingangsrechnungen wählen");
  std::string grundlage = a.Grundlage;
  // Any value other than "soll" or "ist" means that the business's own taxation decides. It is
  // looked up for the last day, so one basis holds for the whole period.
  if (grundlage != "soll" && grundlage != "ist")
    grundlage = finance::VersteuerungAm(db, a.BetriebID, bis);
  Bestand best;
  // Has to happen before payments are grouped, since best.periode() reads the mode and the days
  // from here.
  best.Auswahl = a;
  best.Grundlage = grundlage;
  // Limits the documents to those of the business that are locked and not provisional. The text
  // ends in "AND", so a condition must follow, and its first placeholder is the business id.
  const std::string basis =
      "d.`betrieb_id` = ? AND COALESCE(d.`is_locked`, 0) = 1 AND COALESCE(d.`is_provisional`, 0) = 0 AND ";
  // Documents assigned to their own date, with the reason the grund function gives.
  auto nachBelegdatum = [&](const std::string& bedingung, const std::function<std::string(const Beleg&)>& grund) {
    // The bound values are business, first day and last day, so each condition passed in must hold
    // exactly two placeholders, in that order.
    auto [map, ids] = ausgangLaden(db, basis + bedingung + " ORDER BY d.`document_date`, d.`id`", {a.BetriebID, von, bis});
    for (int64_t id : ids) {
      Beleg b = map[id];
      b.Monat = b.Datum.substr(0, std::min<size_t>(7, b.Datum.size()));
      b.ZuordDatum = b.Datum;
      b.Grund = grund(b);
      best.Belege.push_back(std::move(b));
    }
  };

  if (a.Ausgang) {
    if (grundlage == "soll") {
      nachBelegdatum("d.`document_type` IN ('invoice', 'credit_note') AND d.`document_date` BETWEEN ? AND ?",
                     [](const Beleg&) { return std::string("Rechnungsdatum (Soll-Versteuerung)"); });
    } else {
      // Under "ist", credit notes and the three special tax schemes still go by their own date.
      // The payments query below excludes exactly those schemes and treats a missing scheme as
      // "standard", so no invoice is picked up by both.
      nachBelegdatum("d.`document_type` IN ('invoice', 'credit_note') AND (d.`document_type` = 'credit_note' OR "
                     "d.`tax_scheme` IN ('intra_eu', 'reverse_charge', 'export')) AND d.`document_date` BETWEEN ? AND ?",
                     [](const Beleg& b) {
                       return std::string(b.Typ == "credit_note" ? "Belegdatum (Gutschrift/Storno)"
                                                                 : "Rechnungsdatum (§ 18b UStG bzw. ohne Steuerschuld)");
                     });
      struct zahlung {
        std::string datum;
        double betrag;
      };
      // Remembers the groups in the order of their first payment; the map alone would sort the
      // keys as text and put "10:" before "9:".
      std::vector<std::string> reihenfolge;
      std::map<std::string, std::pair<int64_t, std::vector<zahlung>>> gruppen;
      db::Rows zahlungen;
      try {
        zahlungen = db.query(
            "SELECT p.`document_id`, p.`payment_date`, p.`amount` FROM `payments` p JOIN `documents` d ON d.`id` = "
            "p.`document_id` WHERE " +
                basis +
                "d.`document_type` = 'invoice' AND COALESCE(d.`tax_scheme`, 'standard') NOT IN ('intra_eu', "
                "'reverse_charge', 'export') AND p.`payment_date` BETWEEN ? AND ? ORDER BY p.`payment_date`, p.`id`",
            {a.BetriebID, von, bis});
      } catch (const std::exception&) {
        rethrowWrapped("Zahlungseingänge laden");
      }
      std::vector<int64_t> docIDs;
      for (const auto& r : zahlungen) {
        int64_t id = r.get<int64_t>(0);
        std::string datum = belegDatumText(r, 1);
        // Document and period form the group, for example "7:2026-03". Two payments within March
        // become one receipt with their sum, while payments in February and March become two
        // receipts.
        std::string key = std::to_string(id) + ":" + best.periode(datum);
        auto it = gruppen.find(key);
        if (it == gruppen.end()) {
          reihenfolge.push_back(key);
          it = gruppen.emplace(key, std::make_pair(id, std::vector<zahlung>{})).first;
          if (std::find(docIDs.begin(), docIDs.end(), id) == docIDs.end()) docIDs.push_back(id);
        }
        it->second.second.push_back({datum, r.get<double>(2)});
      }
      // MariaDB rejects an empty "IN ()", so the query is skipped when there were no payments.
      if (!docIDs.empty()) {
        std::string liste;
        // The list is built from integers, so it can go into the statement without placeholders.
        for (size_t i = 0; i < docIDs.size(); ++i) liste += (i ? "," : "") + std::to_string(docIDs[i]);
        // No date condition here: an invoice paid in this period may have been issued long before
        // it.
        auto [docs, geladen] = ausgangLaden(db, "d.`id` IN (" + liste + ")", {});
        (void)geladen;
        for (const auto& key : reihenfolge) {
          auto& [id, zs] = gruppen[key];
          auto dit = docs.find(id);
          if (dit == docs.end()) continue;
          Beleg b = dit->second;
          // The payments were read in date order, so the front one is the earliest of its group
          // and sets the month.
          b.Monat = zs.front().datum.substr(0, std::min<size_t>(7, zs.front().datum.size()));
          b.ZuordDatum = zs.front().datum;
          double summe = 0;
          std::vector<std::string> daten;
          for (const auto& z : zs) {
            summe += z.betrag;
            daten.push_back(datumDE(z.datum));
          }
          // Rounds the amount to whole cents, halves away from zero; the sign is put back on the
          // next line. The tiny addend makes up for binary fractions: 1.005 * 100 comes out just
          // below 100.5 and would otherwise be cut to 1.00 instead of 1.01.
          double betrag = std::trunc(std::fabs(summe) * 100 + 0.5 + 0.000000001) / 100;
          b.Gezahlt = summe < 0 ? -betrag : betrag;
          b.Zahlung = join(daten, ", ");
          b.Grund = "Zahlungseingang " + b.Zahlung + " (Ist-Versteuerung)";
          // The tolerance stays below one cent, so rounding noise is ignored and a missing cent is
          // not. Gezahlt holds this period's payments alone: 119.00 paid as 50.00 in February and
          // 69.00 in March is marked as a part payment in both.
          if (b.Brutto - b.Gezahlt > 0.004) b.Grund += " – Teilzahlung";
          best.Belege.push_back(std::move(b));
        }
      }
    }
  }

  if (a.Eingang) {
    bool nachZahlung = a.EingangNach == "payment";
    // One of two fixed names, which is why it may be joined into the SQL. By payment date, unpaid
    // invoices drop out, since a NULL date does not satisfy BETWEEN.
    std::string spalte = nachZahlung ? "`payment_date`" : "`invoice_date`";
    auto rechnungen =
        eingangLaden(db, "`betrieb_id` = ? AND COALESCE(`status`, '') <> 'rejected' AND " + spalte + " BETWEEN ? AND ?",
                     spalte + ", `id`", {a.BetriebID, von, bis});
    int64_t ohneDatei = 0;
    for (auto& b : rechnungen) {
      if (nachZahlung) {
        b.Monat = b.Zahlung.substr(0, std::min<size_t>(7, b.Zahlung.size()));
        b.ZuordDatum = b.Zahlung;
        b.Grund = "Zahlung " + datumDE(b.Zahlung);
      } else {
        b.Monat = b.Datum.substr(0, std::min<size_t>(7, b.Datum.size()));
        b.ZuordDatum = b.Datum;
        b.Grund = "Rechnungsdatum (Vorsteuer § 15 UStG)";
      }
      // Counted but kept: the receipt still belongs in the list, and the count feeds the note
      // below.
      if (b.PDFPfad.empty() && b.XMLPfad.empty()) ++ohneDatei;
      best.Belege.push_back(std::move(b));
    }
    // Self-billing documents go by their own date even when the incoming invoices are selected by
    // payment.
    nachBelegdatum("d.`document_type` = 'self_billing' AND d.`document_date` BETWEEN ? AND ?",
                   [](const Beleg&) { return std::string("Belegdatum (Abrechnungsgutschrift)"); });
    if (ohneDatei > 0)
      best.Hinweise.push_back(std::to_string(ohneDatei) +
                              " Eingangsrechnung(en) ohne Belegdatei – sie stehen nur in der Belegliste.");
  }

  // Uses the assigned date, so a receipt taken in by its payment lands in the period of that
  // payment. Monat remains a calendar month even when the periods are weeks.
  for (auto& b : best.Belege) b.Periode = best.periode(b.ZuordDatum.empty() ? b.Datum : b.ZuordDatum);
  // Orders by period, then "ausgang" before "eingang", then date, then number. Numbers are
  // compared as text, so "RE-10" precedes "RE-2". The stable sort leaves full ties in the order in
  // which they were loaded.
  std::stable_sort(best.Belege.begin(), best.Belege.end(), [](const Beleg& x, const Beleg& y) {
    if (x.Periode != y.Periode) return x.Periode < y.Periode;
    if (x.Art != y.Art) return x.Art < y.Art;
    if (x.Datum != y.Datum) return x.Datum < y.Datum;
    return x.Nummer < y.Nummer;
  });
  return best;
}

}  // namespace kh::belegexport
