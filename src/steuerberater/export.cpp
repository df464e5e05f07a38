// One export run for the tax advisor: validation, order of the steps, file
// names, fiscal-year start, protocol and the download archive.
#include <algorithm>
#include <map>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>

#include "common/haltepunkt.h"
#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "steuerberater/steuerberater.h"
#include "steuerberater/intern.h"

namespace kh::steuerberater {

namespace {

// "2026-03-01" becomes "20260301", the compact form used in file names; nothing but hyphens is
// dropped.
std::string ohneStriche(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '-') out += c;
  return out;
}

std::string lokal(Zeit t, const char* fmt) { return uhr::zeitText(t, fmt); }

// "DD.MM.YYYY" of "YYYY-MM-DD".
std::string datumDE(const std::string& d) {
  int j, m, t;
  // A date that cannot be read is returned as it stands, so the protocol still shows the raw value
  // instead of failing.
  if (!datumLesen(d, j, m, t)) return d;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", t, m, j);
  return buf;
}

}  // namespace

// A default Zeitpunkt means "not set" and gives the system clock; a set one fixes the creation
// time in the DATEV headers and the protocol, so a run can be repeated with the same stamps. The
// clock is read on each call, so the stamps of one long run may differ.
Zeit Exporter::jetzt() const {
  return Zeitpunkt == Zeit{} ? std::chrono::system_clock::now() : Zeitpunkt;
}

// Checks and also corrects: an account length outside 4 to 8 is changed in the selection itself.
// Erzeugen therefore calls it after filling gaps from the business and before anything uses the
// length.
void Auswahl::pruefen() {
  if (BetriebID <= 0) throw Error("Betrieb nicht gewählt.");
  int j, m, t;
  if (!datumLesen(Von, j, m, t) || !datumLesen(Bis, j, m, t)) throw Error("ungültiger Zeitraum.");
  // Text comparison is day order here, because year, month and day stand in that order with
  // leading zeros. A period of a single day passes.
  if (Von > Bis) throw Error("das Startdatum liegt nach dem Enddatum.");
  // No error for a bad length: 0, 3 or 9 all become 4.
  if (Kontenlaenge < 4 || Kontenlaenge > 8) Kontenlaenge = 4;
  if (!Rechnungsausgang && !Rechnungseingang && !Journal && !Stammdaten && !Belege && !GoBD)
    throw Error("nichts zum Exportieren ausgewählt.");
}

// 2026-01-01 to 2026-03-31 gives "01.01.26-31.03.26". It ends the designation in a batch header,
// where the dates are those of the file's own part of the period.
std::string zeitraumKurz(const Auswahl& a) {
  auto kurz = [](const std::string& d) {
    int j, m, t;
    if (!datumLesen(d, j, m, t)) return d;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%02d", t, m, j % 100);
    return std::string(buf);
  };
  return kurz(a.Von) + "-" + kurz(a.Bis);
}

// Makes a piece of a file name in two passes: German umlauts and ß are spelled out first, because
// the second pass drops every byte outside ASCII letters, digits, hyphen and underscore. "Müller &
// Söhne GmbH." becomes "Mueller & Soehne GmbH." and then "Mueller--Soehne-GmbH": the ampersand
// vanishes, both spaces around it stay as hyphens, and the one from the final dot is trimmed.
std::string dateiSicher(std::string_view s) {
  std::string t = trim(s);
  std::string ersetzt;
  for (size_t i = 0; i < t.size(); ++i) {
    // Each of these letters takes two bytes in UTF-8, hence the pair and the extra ++i after a
    // match. At the last byte substr yields a single one, which matches nothing and is copied.
    auto zwei = t.substr(i, 2);
    if (zwei == "\xC3\xA4") ersetzt += "ae", ++i;
    else if (zwei == "\xC3\xB6") ersetzt += "oe", ++i;
    else if (zwei == "\xC3\xBC") ersetzt += "ue", ++i;
    else if (zwei == "\xC3\x84") ersetzt += "Ae", ++i;
    else if (zwei == "\xC3\x96") ersetzt += "Oe", ++i;
    else if (zwei == "\xC3\x9C") ersetzt += "Ue", ++i;
    else if (zwei == "\xC3\x9F") ersetzt += "ss", ++i;
    else ersetzt += t[i];
  }
  std::string out;
  for (char c : ersetzt) {
    // Slash and dot turn into hyphens too, so the result holds neither a path separator nor an
    // extension.
    if (c == ' ' || c == '.' || c == '/') out += '-';
    else if (c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
      out += c;
  }
  size_t a = out.find_first_not_of('-');
  // Nothing but hyphens, or nothing at all, gives an empty string; callers need a substitute, as
  // Erzeugen has with "betrieb" and the id.
  if (a == std::string::npos) return "";
  size_t b = out.find_last_not_of('-');
  return out.substr(a, b - a + 1);
}

// Start of the fiscal year that holds the day; where years overlap, the one starting latest wins,
// the same choice wirtschaftsjahresabschnitte makes for a day. Without a matching year it is 1
// January of the day's calendar year.
std::string Exporter::wirtschaftsjahrBeginn(const std::string& von) const {
  std::string start;
  auto row = DB.queryOpt(
      "SELECT `start_date` FROM `fiscal_years` WHERE `start_date` <= ? AND `end_date` >= ? "
      "ORDER BY `start_date` DESC LIMIT 1",
      {von, von});
  if (row) start = ersteZeichen(row->get<std::string>(0), 10);
  // Catches both no row found and a stored start shorter than a full date.
  if (start.size() != 10) return von.substr(0, std::min<size_t>(4, von.size())) + "-01-01";
  return start;
}

// Counts through sys_days, so month ends, year ends and leap days come out right: 2026-02-28 gives
// 2026-03-01, 2024-02-28 gives 2024-02-29. An unreadable date comes back unchanged.
std::string tagDanach(const std::string& d) {
  int j, m, t;
  if (!datumLesen(d, j, m, t)) return d;
  using namespace std::chrono;
  const year_month_day n{sys_days{year_month_day{year(j), month(unsigned(m)), day(unsigned(t))}} + days(1)};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(n.year()), unsigned(n.month()), unsigned(n.day()));
  return buf;
}

namespace {

std::string tagDavor(const std::string& d) {
  int j, m, t;
  if (!datumLesen(d, j, m, t)) return d;
  using namespace std::chrono;
  const year_month_day n{sys_days{year_month_day{year(j), month(unsigned(m)), day(unsigned(t))}} - days(1)};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(n.year()), unsigned(n.month()), unsigned(n.day()));
  return buf;
}

}  // namespace

// Cuts the period into consecutive parts without gaps, in date order, each with the start of its
// fiscal year; days in no stored year count by calendar year. With one stored year 2025-07-01 to
// 2026-06-30, the period 2026-05-01 to 2026-08-31 gives May to June with start 2025-07-01 and July
// to August with start 2026-01-01. The batch files of Erzeugen rely on the order.
std::vector<Exporter::Wirtschaftsjahresabschnitt> Exporter::wirtschaftsjahresabschnitte(const std::string& von,
                                                                                       const std::string& bis) const {
  struct jahr {
    std::string start, ende;
  };
  std::vector<jahr> jahre;
  // Takes each year that shares at least one day with the period: it starts no later than the
  // period's end and ends no earlier than its start.
  for (const auto& r : DB.query("SELECT `start_date`, `end_date` FROM `fiscal_years` WHERE `start_date` <= ? AND "
                                "`end_date` >= ? ORDER BY `start_date`",
                                {bis, von}))
    jahre.push_back({ersteZeichen(r.get<std::string>(0), 10), ersteZeichen(r.get<std::string>(1), 10)});
  std::vector<Wirtschaftsjahresabschnitt> out;
  std::string tag = von;
  // At most one part per day: a period of years of broken rows still ends.
  for (size_t schritt = 0; tag <= bis && schritt < 100000; ++schritt) {
    // For the current day: the year containing it, if there is one, and the nearest start after
    // it, which limits a part that lies in no year.
    const jahr* drin = nullptr;
    std::string naechsterStart;
    for (const auto& j : jahre) {
      if (j.start <= tag && tag <= j.ende && (!drin || j.start > drin->start)) drin = &j;
      if (j.start > tag && (naechsterStart.empty() || j.start < naechsterStart)) naechsterStart = j.start;
    }
    Wirtschaftsjahresabschnitt a;
    a.Von = tag;
    if (drin) {
      a.WJBeginn = drin->start;
      a.Bis = std::min(drin->ende, bis);
    } else {
      a.WJBeginn = tag.substr(0, 4) + "-01-01";
      a.Bis = std::min(tag.substr(0, 4) + "-12-31", bis);
      // From 2026-01-01 with the next year starting 2026-04-01, the part would run to 2026-12-31
      // and is cut to 2026-03-31, so that year begins a part of its own.
      if (!naechsterStart.empty() && naechsterStart <= a.Bis) a.Bis = tagDavor(naechsterStart);
    }
    // Several days of no year before the next year begins, or the same
    // calendar year on both sides of a year: each its own part.
    if (!out.empty() && out.back().WJBeginn == a.WJBeginn && tagDanach(out.back().Bis) == a.Von) out.back().Bis = a.Bis;
    else out.push_back(a);
    // The next part starts the day after this one; once that day passes the end of the period, the
    // loop is done.
    tag = tagDanach(a.Bis);
  }
  return out;
}

// Looks a number up once per id and keeps it in the Exporter. An id without a row is remembered as
// an empty string, so it is not queried again either.
std::string Exporter::kostenstelle(int64_t id) const {
  if (id <= 0) return "";
  auto it = kostenstellenCache.find(id);
  if (it != kostenstellenCache.end()) return it->second;
  std::string nr;
  auto row = DB.queryOpt("SELECT `number` FROM `cost_centers` WHERE `id` = ?", {id});
  if (row) nr = trim(row->get<std::string>(0));
  kostenstellenCache[id] = nr;
  return nr;
}

// Period and fiscal-year start come from the selection passed in, not from the whole run: for a
// batch, the caller hands over a copy narrowed to one part.
datevKopf Exporter::kopf(int kategorie, const std::string& formatname, int version, const std::string& bezeichnung,
                         const Auswahl& a) const {
  datevKopf k;
  k.Kategorie = kategorie;
  k.Formatname = formatname;
  k.Formatversion = version;
  k.ErzeugtAm = jetzt();
  k.ExportiertVon = ExportiertVon;
  k.Berater = a.Berater;
  k.Mandant = a.Mandant;
  k.WJBeginn = a.WJBeginn;
  k.Kontenlaenge = a.Kontenlaenge;
  k.DatumVon = a.Von;
  k.DatumBis = a.Bis;
  k.Bezeichnung = bezeichnung;
  k.Festschreiben = a.Festschreiben;
  k.Waehrung = "EUR";
  k.Kontenrahmen = a.Kontenrahmen;
  return k;
}

// Works on its own copy of the selection, so the values filled in below do not reach the caller.
// The order matters: gaps are filled and checked first, then the period is cut, the receipts and
// the journal are streamed into their files, and the archives and the protocol follow from what
// those passes collected.
Ergebnis Exporter::Erzeugen(Auswahl a) {
  if (a.BetriebID <= 0) throw Error("Betrieb nicht gewählt.");
  betriebe::Betrieb b;
  try {
    b = betriebe::Repository(DB).Get(a.BetriebID);
  } catch (const std::exception&) {
    throw Error("Betrieb nicht gefunden.");
  }
  if (a.Berater <= 0) a.Berater = b.DatevConsultantNumber;
  if (a.Mandant <= 0) a.Mandant = b.DatevClientNumber;
  // Has to come before pruefen, which turns 0 into 4: a business set to 6 would otherwise be
  // exported with 4 digits.
  if (a.Kontenlaenge == 0 && b.DatevAccountLength >= 4) a.Kontenlaenge = b.DatevAccountLength;
  a.pruefen();
  a.WJBeginn = wirtschaftsjahrBeginn(a.Von);
  // After pruefen the start is not later than the end, so there is at least one part;
  // stapelFolge::zeile counts on that when it indexes teile.
  const auto abschnitte = wirtschaftsjahresabschnitte(a.Von, a.Bis);
  a.WJBeginne.clear();
  for (const auto& x : abschnitte) a.WJBeginne.push_back(x.WJBeginn);
  a.Kontenrahmen = kontenrahmenKennung(DB);
  kontenIndex konten = ladeKonten(DB, a.Kontenlaenge, a.BetriebID);

  Ergebnis e;
  e.Betrieb = b;
  // Both lists are members and are only appended to below; without clearing, a second run of the
  // same Exporter would carry over the receipts of the first.
  ausgangsBelege.clear();
  eingangsBelege.clear();
  std::string betriebTeil = dateiSicher(b.Slug);
  if (betriebTeil.empty()) betriebTeil = "betrieb" + std::to_string(b.ID);
  std::string zeitraumTeil = ohneStriche(a.Von) + "_" + ohneStriche(a.Bis);
  if (abschnitte.size() > 1)
    e.hinweis("Der Zeitraum umfasst " + std::to_string(abschnitte.size()) +
              " Geschäftsjahre – die Buchungsstapel sind je Geschäftsjahr getrennt, da ein DATEV-Stapel nur in einem "
              "Wirtschaftsjahr liegen darf.");
  // Missing numbers give a note and not an error: the files are still made.
  if (a.Berater <= 0 || a.Mandant <= 0)
    e.hinweis(
        "DATEV-Beraternummer und/oder Mandantennummer fehlen (Betriebseinstellungen, Reiter Buchhaltung) – die Dateien "
        "sind importierbar, der Steuerberater muss die Nummern beim Import angeben.");

  // The result keeps the folder itself, because batches are listed by their path in it and not by
  // content.
  e.Ordner = std::make_shared<Arbeitsordner>(Arbeitsverzeichnis);
  // The GoBD tables filled on the way belong to this run's work folder:
  // none outlives the run, whether it ends well or not.
  struct tabellenFreigeben {
    // Declared after the result, so on an exception it is destroyed first and the tables are
    // released while the result still holds their folder.
    Exporter& x;
    ~tabellenFreigeben() {
      x.gobdBelege.reset();
      x.gobdJournal.reset();
    }
  } freigeben{*this};
  // The receipt passes test gobdBelege to decide whether to write GoBD rows, so a run without GoBD
  // must find it null.
  gobdBelege.reset();
  gobdJournal.reset();
  if (a.GoBD) gobdBelege = gobdBelegTabellenOeffnen(*e.Ordner);
  if (a.GoBD && a.Journal) gobdJournal = gobdBuchungenOeffnen(*e.Ordner);
  // A batch goes into the work folder as its rows are made, one file per
  // fiscal year of the period (named by its part of the period).
  struct offenerStapel {
    std::string name;
    Wirtschaftsjahresabschnitt teil;
    // The row writer is built on this stream. Held by pointer, the stream keeps its address when
    // the struct moves into teile, and being declared before zeilen it is destroyed after it.
    std::unique_ptr<datevStrom> datei;
    std::unique_ptr<stapelSchreiber> zeilen;
  };
  struct stapelFolge {
    std::string art, schluessel;
    std::vector<offenerStapel> teile;
    // Moves forward only, so rows must arrive in ascending date order. With parts ending
    // 2026-06-30 and 2026-08-31, a row of 2026-07-03 switches to the second file, and a June row
    // coming after it would land there too.
    size_t aktuell = 0;
    // The rows come by date: each goes to the part of its day (a day before
    // the first part to the first, one after the last to the last).
    void zeile(stapelZeile&& z, int rang = 0) {
      while (aktuell + 1 < teile.size() && z.sortDatum > teile[aktuell].teil.Bis) ++aktuell;
      teile[aktuell].zeilen->zeile(std::move(z), rang);
    }
  };
  // Opens one file per part at once, before it is known whether rows will come; schliessen later
  // decides which of them enter the result. With several parts each name carries the part's own
  // dates, which keeps the names distinct.
  auto oeffnen = [&](const std::string& art, const std::string& bezeichnung, const std::string& schluessel) {
    stapelFolge f;
    f.art = art;
    f.schluessel = schluessel;
    for (const auto& teil : abschnitte) {
      Auswahl ta = a;
      ta.Von = teil.Von;
      ta.Bis = teil.Bis;
      ta.WJBeginn = teil.WJBeginn;
      offenerStapel o;
      o.teil = teil;
      o.name = "EXTF_Buchungsstapel_" + art + "_" + betriebTeil + "_" +
               (abschnitte.size() > 1 ? ohneStriche(teil.Von) + "_" + ohneStriche(teil.Bis) : zeitraumTeil) + ".csv";
      o.datei = std::make_unique<datevStrom>(e.Ordner->datei(o.name),
                                             kopf(21, "Buchungsstapel", 13, bezeichnung + " " + zeitraumKurz(ta), ta),
                                             spaltenBuchungsstapel());
      o.zeilen = std::make_unique<stapelSchreiber>(*o.datei);
      f.teile.push_back(std::move(o));
    }
    return f;
  };
  // A batch without rows is left out (a tax advisor would import an empty
  // one) and the protocol names it: a period of one year without supplier
  // invoices, as a part of a period over several fiscal years without
  // postings.
  auto schliessen = [&](stapelFolge& f) {
    int64_t zeilen = 0;
    for (auto& o : f.teile) {
      // Rows first, then the stream: the writer finishes into a file that is still open.
      o.zeilen->fertig();
      o.datei->fertig();
      zeilen += static_cast<int64_t>(o.zeilen->anzahl);
    }
    for (const offenerStapel& o : f.teile) {
      if (o.zeilen->anzahl > 0) {
        e.Dateien.push_back({o.name, "", o.datei->pfad()});
        continue;
      }
      e.hinweis("Kein Buchungsstapel " + f.art + " für " + datumDE(o.teil.Von) + "–" + datumDE(o.teil.Bis) +
                (f.teile.size() > 1 ? ": in diesem Teil des Zeitraums (Geschäftsjahr ab " + datumDE(o.teil.WJBeginn) +
                                          ") gibt es keine Buchungen."
                                    : ": im Zeitraum gibt es keine Buchungen."));
    }
    // Stored even when it is 0, so the protocol shows the count of a chosen batch that had no
    // postings.
    e.Zaehler[f.schluessel] = zeilen;
  };

  // The receipts go one by one into the batch and the GoBD tables; they are
  // kept only for the XML archive.
  if (a.Rechnungsausgang || a.Belege || a.GoBD) {
    std::optional<stapelFolge> ar;
    // Stays empty when only the XML archive or the GoBD tables are wanted; the receipts are still
    // walked through for those.
    if (a.Rechnungsausgang) ar = oeffnen("Rechnungsausgang", "AR", "Rechnungsausgang");
    // A receipt marked Anzahlung gives no rows to this batch but still reaches the GoBD tables and
    // the XML list.
    ausgangDurchgehen(b, konten, e, a, [&](ausgangsBeleg&& r) {
      if (ar && !r.Anzahlung)
        for (auto& z : stapelAusgang(a, r)) ar->zeile(std::move(z));
      if (gobdBelege) gobdZeilen(*gobdBelege, r);
      // Moves the receipt away, so it has to remain the last use of r.
      if (a.Belege) ausgangsBelege.push_back(std::move(r));
    });
    if (ar) schliessen(*ar);
  }
  if (a.Rechnungseingang || a.Belege || a.GoBD) {
    std::optional<stapelFolge> er;
    if (a.Rechnungseingang) er = oeffnen("Rechnungseingang", "ER", "Rechnungseingang");
    // The self-billing credit notes come as one list; their rows join the
    // invoices' rows by date.
    std::vector<eingangsBeleg> abrechnungen;
    std::vector<stapelZeile> abrZeilen;
    size_t naechste = 0;
    // Writes the waiting credit-note rows up to and including the given day, or all that are left
    // when given null. It uses er unchecked: abrZeilen is filled only when er is open, and so is
    // spaeter below.
    auto abrBis = [&](const std::string* datum) {
      while (naechste < abrZeilen.size() && (!datum || abrZeilen[naechste].sortDatum <= *datum))
        er->zeile(std::move(abrZeilen[naechste++]), 1);
    };
    // Rows held back for a later day, sorted by it; rows of the same day keep the order in which
    // they were put in.
    std::multimap<std::string, stapelZeile> spaeter;
    // A receipt of 2026-03-05 with a second row on 2026-04-10 leaves that row here. When a receipt
    // of 2026-04-12 arrives, the row goes out first, preceded by the credit-note rows up to
    // 2026-04-10, so the file's dates keep ascending.
    auto spaeterBis = [&](const std::string& datum) {
      while (!spaeter.empty() && spaeter.begin()->first <= datum) {
        auto z = std::move(spaeter.begin()->second);
        spaeter.erase(spaeter.begin());
        abrBis(&z.sortDatum);
        er->zeile(std::move(z));
      }
    };
    eingangDurchgehen(
        b, konten, e, a,
        [&](std::vector<eingangsBeleg>& liste) {
          // Taken over into the outer variable because the credit notes are needed again after the
          // invoices, for the GoBD tables and the XML list.
          abrechnungen = std::move(liste);
          if (!er) return;
          for (const auto& r : abrechnungen)
            for (auto& z : stapelEingang(a, r)) abrZeilen.push_back(std::move(z));
          // abrBis stops at the first row later than its day, so an unsorted list would hold back
          // earlier rows behind it.
          sortiereZeilen(abrZeilen);
        },
        [&](eingangsBeleg&& r) {
          // The receipts come by the first day of their postings; rows of a
          // later day of one of them wait for that day.
          spaeterBis(r.Buchungstag);
          if (er && !r.Anzahlung)
            for (auto& z : stapelEingang(a, r)) {
              if (z.sortDatum > r.Buchungstag) {
                // The key is copied before z is moved, since a pair builds its first member before
                // its second.
                spaeter.emplace(z.sortDatum, std::move(z));
                continue;
              }
              abrBis(&z.sortDatum);
              er->zeile(std::move(z));
            }
          if (gobdBelege) gobdZeilen(*gobdBelege, r, konten);
          if (a.Belege) eingangsBelege.push_back(std::move(r));
        });
    if (er) {
      // This byte sorts after any digit, so every held-back row is written. The remaining
      // credit-note rows follow, because spaeterBis has already placed those due before or on each
      // held-back day.
      spaeterBis("\xff");
      abrBis(nullptr);
      schliessen(*er);
    }
    for (auto& r : abrechnungen) {
      if (gobdBelege) gobdZeilen(*gobdBelege, r, konten);
      if (a.Belege) eingangsBelege.push_back(std::move(r));
    }
  }
  if (a.Journal) {
    // Only the designation in the header tells the journal without invoices from the full one;
    // file name and counter are the same for both.
    auto j = oeffnen("Journal", a.JournalOhneRechnungen ? "Journal o. Re." : "Journal", "Journal");
    journalSchreiben(b, konten, e, a, [&](stapelZeile&& z) { j.zeile(std::move(z)); });
    schliessen(j);
    haltepunkt("datev_journal_geschrieben");
  }
  if (a.Stammdaten) stammdaten(b, konten, betriebTeil, e, a);
  // Comes after both receipt passes, which fill the lists kept for this archive.
  if (a.Belege) belegeXML(b, konten, betriebTeil, zeitraumTeil, e, a);
  if (a.GoBD) gobd(b, konten, betriebTeil, zeitraumTeil, e, a);
  // Written last, so that it has the files, counts and notes of all steps before it. Its own file
  // is added afterwards and is therefore not in its list.
  std::string prot = protokoll(b, e, a);
  e.Dateien.push_back({"Protokoll_" + betriebTeil + "_" + zeitraumTeil + ".txt", std::move(prot)});
  return e;
}

std::string Exporter::protokoll(const betriebe::Betrieb& b, const Ergebnis& e, const Auswahl& a) const {
  std::string p;
  char buf[512];
  p += "Export für den Steuerberater – KontorBuchhaus\n";
  p += std::string(45, '=') + "\n\n";
  p += "Betrieb:      " + b.Name + "\n";
  p += "Zeitraum:     " + datumDE(a.Von) + " bis " + datumDE(a.Bis) + "\n";
  p += "Erstellt am:  " + lokal(jetzt(), "%d.%m.%Y %H:%M") + " von " + ExportiertVon + "\n";
  // A period over two fiscal years names both starts.
  std::string wj = datumDE(a.WJBeginn);
  if (a.WJBeginne.size() > 1) {
    std::vector<std::string> beginne;
    for (const auto& b : a.WJBeginne) beginne.push_back(datumDE(b));
    wj = join(beginne, ", ");
  }
  // One known number is enough for the first form, and the missing one is printed as 0; the second
  // form appears when both are missing.
  if (a.Berater > 0 || a.Mandant > 0) {
    std::snprintf(buf, sizeof buf, "DATEV:        Berater %lld, Mandant %lld, Sachkontenlänge %lld, WJ-Beginn %s\n",
                  static_cast<long long>(a.Berater > 0 ? a.Berater : 0),
                  static_cast<long long>(a.Mandant > 0 ? a.Mandant : 0), static_cast<long long>(a.Kontenlaenge),
                  wj.c_str());
  } else {
    std::snprintf(buf, sizeof buf,
                  "DATEV:        Sachkontenlänge %lld, WJ-Beginn %s (Berater-/Mandantennummer nicht hinterlegt)\n",
                  static_cast<long long>(a.Kontenlaenge), wj.c_str());
  }
  p += buf;
  // The value is the bare number, so "03" prints as SKR03; if it is empty the line is left out.
  if (!a.Kontenrahmen.empty()) p += "Kontenrahmen: SKR" + a.Kontenrahmen + "\n";
  p += "\nDateien\n-------\n";
  for (const auto& d : e.Dateien) p += "  " + d.Name + "\n";
  p += "\nInhalt\n------\n";
  for (const auto& [k, n] : e.Zaehler) {
    std::snprintf(buf, sizeof buf, "  %-28s %lld\n", (k + ":").c_str(), static_cast<long long>(n));
    p += buf;
  }
  // Fixed text, the same whatever was exported; the list under "Dateien" tells what this run made.
  // The batch version named here repeats the 13 that Erzeugen passes to kopf, so a change there
  // has to be made here as well.
  p += "\nSo lesen Sie die Dateien\n" + std::string(24, '-') + "\n";
  // 33 columns: two leading blanks plus the padded file name, so continuation lines stand under
  // the descriptions.
  const std::string einzug(33, ' ');
  p += "  EXTF_Buchungsstapel_*.csv      DATEV-Format (Formatversion 700, Buchungsstapel 13), ANSI/Windows-1252.\n";
  p += einzug + "Import in DATEV Kanzlei-Rechnungswesen / Unternehmen online über „Stapelverarbeitung“.\n";
  p += "  Rechnungsausgang/-eingang      je Rechnung und Steuersatz eine Bruttobuchung mit Steuerschlüssel;\n";
  p += einzug + "Belegfeld 1 = Rechnungsnummer (Offene-Posten-Schlüssel), Fälligkeit und Leistungsdatum gefüllt.\n";
  p += einzug + "Auf DATEV-Automatikkonten wird kein Steuerschlüssel übergeben.\n";
  p += "  Journal                        die übrigen Buchungen (Zahlungen, Bank, Kasse, Abschreibungen, Umbuchungen).\n";
  p += einzug + "Zahlungen tragen die Rechnungsnummer in Belegfeld 1, damit DATEV die offenen Posten ausgleicht.\n";
  p += "  EXTF_DebitorenKreditoren_*.csv Personenkonten (Datenkategorie 16), EXTF_Kontenbeschriftungen_*.csv "
       "individuelle Sachkonten (20).\n";
  p += "  Belege_*.zip                   DATEV XML-Schnittstelle online (Belegverwaltung 5.0): document.xml, je "
       "Rechnung XML + PDF;\n";
  p += einzug + "Übergabe an DATEV Unternehmen online über „Belegtransfer“ / „DATEV Upload online“.\n";
  p += "  GoBD_*.zip                     Datenträgerüberlassung nach dem Beschreibungsstandard (index.xml + DTD + "
       "CSV-Tabellen),\n";
  p += einzug + "lesbar mit IDEA / ACL / jedem Prüfprogramm, das den Standard unterstützt.\n";
  p += "\nHinweise\n--------\n";
  if (e.Hinweise.empty()) p += "  keine\n";
  for (const auto& h : e.Hinweise) p += "  - " + h + "\n";
  return p;
}

}  // namespace kh::steuerberater
