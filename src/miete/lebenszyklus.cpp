// The life cycle of a rental contract: creation with its lines, header
// changes, lines added and removed, issue, returns and their reversal,
// cancellation, deletion and the step between "returned" and "closed".
//
// Every operation that may put one item or piece into two rentals at once
// (creation, added lines, issue, a reserved contract's dates moved, an issue
// date corrected, a return taken back) checks the availability under the
// one allocation lock of the process and writes before it lets go. Each
// operation writes in one transaction: a refusal or failure leaves nothing.
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "common/error.h"
#include "common/strings.h"
#include "schema/spalten.h"
#include "common/utf8.h"
#include "miete/intern.h"
#include "miete/miete.h"

namespace kh::miete {

namespace {

// The function-local static is built once, on first use, even with several threads. The mutex
// isn't recursive: a method holding it must not call another one here that takes it, such as
// VertragAnlegen or Ausgeben.
std::mutex& zuteilung() {
  static std::mutex m;
  return m;
}

const char* kAbgeschlossen = "der Mietvorgang ist abgeschlossen oder storniert";


// Tells whether two periods share at least one day. Both ends count as rented days, so 2024-05-01
// to 2024-05-03 touches a period starting on 2024-05-03. An empty end means open and is compared
// as 9999-12-31. Plain string comparison works because the dates are year first with fixed width.
bool beruehrt(const std::string& von1, const std::string& bis1, const std::string& von2, const std::string& bis2) {
  const std::string e1 = bis1.empty() ? "9999-12-31" : bis1, e2 = bis2.empty() ? "9999-12-31" : bis2;
  return von1 <= e2 && e1 >= von2;
}

// A checked line that isn't written yet. Preparing and writing are separate steps, so all lines of
// a contract can be checked before the first row goes in. PositionHinzufuegen also fills it from
// stored lines, with just the fields the overlap check reads.
struct ZeileNeu {
  Artikel artikel;
  int64_t exemplarID = 0;
  double menge = 1;
  Tarif tarif;
  double preis = 0;
  std::string beginn, ende;

  // Writes tariff name, unit, price, minimum and tax rate into the row itself, next to the
  // tariff's ID, so the line carries its own terms. IDs of 0 go in as NULL: a quantity line has no
  // item.
  void einfuegen(db::Tx& tx, int64_t vertragID, int64_t sortierung) const {
    tx.exec("INSERT INTO `rental_lines` (`contract_id`, `article_id`, `item_id`, `quantity`, `tariff_id`, "
            "`tariff_name`, `period_unit`, `price_net`, `min_periods`, `tax_rate`, `start_date`, `planned_end_date`, "
            "`sort_order`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {vertragID, artikel.ID, exemplarID > 0 ? db::Value(exemplarID) : db::Value(), runden(menge),
             tarif.ID > 0 ? db::Value(tarif.ID) : db::Value(), tarif.Name, tarif.Einheit, runden(preis),
             tarif.Mindest, artikel.Steuersatz, beginn, leerNull(ende), sortierung});
  }
};

// Returns an empty text both for an unknown item and for one without an inventory number; a caller
// that must tell them apart has to search the list itself.
std::string inventar(const Artikel& a, int64_t exemplarID) {
  for (const auto& e : a.Exemplare)
    if (e.ID == exemplarID) return e.Inventarnummer;
  return "";
}

}  // namespace

namespace {

// Checks the header and normalises it in place: dates, defaults and the trimmed reference are what
// the callers store afterwards. It must therefore run before they read Beginn or GeplantesEnde.
void kopfPruefen(const db::DB& db, VertragKopf& k) {
  // Without a positive customer ID no query runs, and the case ends in the same refusal as an ID
  // that isn't in the table.
  auto kunde = k.KundeID > 0 ? db.queryOpt("SELECT `is_blocked` FROM `customers` WHERE `id` = ?", {k.KundeID})
                             : std::nullopt;
  if (!kunde) throw Invalid("bitte einen Kunden wählen");
  if (kunde->opt<int64_t>(0).value_or(0) == 1) throw Refused("der Kunde ist gesperrt");
  k.Beginn = datum(k.Beginn);
  if (k.Beginn.empty()) throw Invalid("bitte den Beginn der Miete angeben");
  k.GeplantesEnde = datum(k.GeplantesEnde);
  // An end on the day of the start is accepted, and an empty end leaves the rental open.
  if (!k.GeplantesEnde.empty() && k.GeplantesEnde < k.Beginn) throw Invalid("das geplante Ende liegt vor dem Beginn");
  if (k.Kaution < 0) k.Kaution = 0;
  if (k.KautionStatus.empty()) k.KautionStatus = "none";
  if (std::none_of(KautionStati().begin(), KautionStati().end(), [&](const Auswahl& a) { return a.Wert == k.KautionStatus; }))
    throw Invalid("ungültiger Kautionsstatus");
  if (k.Abrechnung.empty()) k.Abrechnung = "collective";
  if (std::none_of(Abrechnungsarten().begin(), Abrechnungsarten().end(),
                   [&](const Auswahl& a) { return a.Wert == k.Abrechnung; }))
    throw Invalid("ungültige Abrechnungsart");
  // Refused when too long, never cut: the limits are the columns'.
  k.Referenz = trim(k.Referenz);
  for (const auto& [text, spalte, label] :
       {std::tuple{&k.Referenz, "reference", "Referenz"}, std::tuple{&k.Notizen, "notes", "Notizen"}})
    if (std::string m = schema::ZuLang("rental_contracts", spalte, *text); !m.empty())
      throw Invalid(std::string(label) + ": " + m);
}

// Prepares one line: article, tariff, price and a free item or quantity,
// against the other contracts and the lines prepared before it.
ZeileNeu positionVorbereiten(const Repository& r, int64_t betriebID, int64_t ohneVertrag, const std::string& start,
                             const std::string& geplant, const PositionEingabe& in, const std::vector<ZeileNeu>& davor) {
  ZeileNeu z;
  try {
    z.artikel = r.ArtikelLaden(in.ArtikelID);
  } catch (const db::NoRows&) {
    // no such article: refused just below like one of another business
    z.artikel.ID = 0;
  }
  // The ID is tested first, because a failed load leaves the other fields of the article at their
  // defaults.
  if (z.artikel.ID == 0 || z.artikel.BetriebID != betriebID || !z.artikel.Aktiv)
    throw Refused("der Mietartikel gehört zu einem anderen Betrieb oder ist deaktiviert");
  z.beginn = datum(in.Beginn);
  // A line without dates of its own takes those of the contract. The order check comes after this
  // filling, so a line's own start of 2024-05-10 against an inherited end of 2024-05-08 is
  // refused.
  if (z.beginn.empty()) z.beginn = start;
  z.ende = datum(in.GeplantesEnde);
  if (z.ende.empty()) z.ende = geplant;
  if (!z.ende.empty() && z.ende < z.beginn) throw Invalid("das geplante Ende liegt vor dem Beginn");
  if (in.TarifID > 0) {
    // The tariff is searched among those of the loaded article, so the ID of another article's
    // tariff is refused instead of bringing in a foreign price.
    auto it = std::find_if(z.artikel.Tarife.begin(), z.artikel.Tarife.end(), [&](const Tarif& t) { return t.ID == in.TarifID; });
    if (it == z.artikel.Tarife.end()) throw Invalid("der Tarif gehört nicht zu diesem Mietartikel");
    z.tarif = *it;
  } else {
    auto t = z.artikel.StandardTarif();
    if (!t) throw Invalid("für den Mietartikel ist kein Tarif angelegt");
    z.tarif = *t;
  }
  z.preis = z.tarif.PreisNetto;
  // A missing or negative price falls back to the tariff's price. An explicit 0 is kept, so a line
  // can be free of charge.
  if (in.PreisNetto && *in.PreisNetto >= 0) z.preis = *in.PreisNetto;
  // Needs the final dates of the line. It counts what other contracts leave over and knows nothing
  // of the lines in davor, which is why both branches below compare with those themselves.
  const auto frei = r.Frei(z.artikel, z.beginn, z.ende, ohneVertrag);
  if (z.artikel.IstMenge()) {
    z.menge = in.Menge > 0 ? in.Menge : 1;
    double rest = frei.Menge;
    // Takes off what earlier lines of the same article need in an overlapping period. With 5 free
    // and an earlier line of 3, rest is 2: a request for 2 passes, one for 3 is refused.
    for (const auto& d : davor)
      if (d.artikel.ID == z.artikel.ID && beruehrt(d.beginn, d.ende, z.beginn, z.ende)) rest -= d.menge;
    // The small allowance keeps rounding in the double subtraction from refusing a quantity that
    // fits exactly.
    if (z.menge > rest + 0.0001)
      throw NichtVerfuegbar(z.artikel.Name + ": nur " + mengeText(std::max(0.0, rest)) + " von " + mengeText(z.menge) +
                            " frei");
    return z;
  }
  z.menge = 1;
  // An item may appear in several lines of one contract as long as their periods don't touch.
  // Example: one line to 2024-05-03 and the next from 2024-05-04.
  auto doppelt = [&](int64_t exemplar) {
    return std::any_of(davor.begin(), davor.end(), [&](const ZeileNeu& d) {
      return d.exemplarID == exemplar && beruehrt(d.beginn, d.ende, z.beginn, z.ende);
    });
  };
  if (in.ExemplarID > 0) {
    const bool istFrei = std::any_of(frei.Exemplare.begin(), frei.Exemplare.end(),
                                     [&](const Exemplar& e) { return e.ID == in.ExemplarID; });
    // The inventory number goes into the messages. When it is empty, the item is looked up again
    // by ID, so an unnumbered item of this article is reported as not available, while an ID that
    // isn't the article's counts as invalid input.
    const std::string inv = inventar(z.artikel, in.ExemplarID);
    if (istFrei && doppelt(in.ExemplarID))
      throw NichtVerfuegbar(z.artikel.Name + " (Inv. " + inv + ") ist doppelt gewählt");
    if (!istFrei) {
      if (inv.empty() && std::none_of(z.artikel.Exemplare.begin(), z.artikel.Exemplare.end(),
                                      [&](const Exemplar& e) { return e.ID == in.ExemplarID; }))
        throw Invalid("bitte ein Exemplar wählen");
      throw NichtVerfuegbar(z.artikel.Name + " (Inv. " + inv + ")");
    }
    z.exemplarID = in.ExemplarID;
    return z;
  }
  // Without a chosen item the first free one is taken that no earlier line holds in the period.
  // Two such lines of one article thus get different items when their periods overlap.
  for (const auto& e : frei.Exemplare)
    if (!doppelt(e.ID)) {
      z.exemplarID = e.ID;
      return z;
    }
  throw NichtVerfuegbar(z.artikel.Name + ": kein Exemplar frei");
}

// Checks that the lines of a contract are free for their (new) periods
// against every other contract: the check of the issue, also used when
// dates move or a return is taken back. With offenBisRueckgabe a line not
// yet returned is out until its return is booked, whatever its planned end.
void zeilenFrei(const Repository& r, const std::vector<Position>& zeilen, int64_t vertragID,
                bool offenBisRueckgabe = false) {
  // Sums the quantity per article over the lines already passed, since Frei leaves this contract
  // out and can't see them. With 5 free, lines of 2 and 3 pass: the second finds 5 - 2 = 3 left.
  std::map<int64_t, double> schonMenge;
  std::map<int64_t, Artikel> artikel;
  for (const auto& p : zeilen) {
    // Loads each article once, however many lines use it.
    auto it = artikel.find(p.ArtikelID);
    if (it == artikel.end()) it = artikel.emplace(p.ArtikelID, r.ArtikelLaden(p.ArtikelID)).first;
    const Artikel& a = it->second;
    // The booked return wins over everything, then the open end if asked for, then the planned
    // end. A line planned to 2024-05-03 and still out is thus checked without end under
    // offenBisRueckgabe, but to 2024-05-03 otherwise.
    const std::string bis = !p.Rueckgabe.empty() ? p.Rueckgabe : offenBisRueckgabe ? "" : p.GeplantesEnde;
    const auto frei = r.Frei(a, p.Beginn, bis, vertragID);
    if (a.IstMenge()) {
      const double rest = frei.Menge - schonMenge[a.ID];
      if (p.Menge > rest + 0.0001) throw NichtVerfuegbar(a.Name + ": nur " + mengeText(std::max(0.0, rest)) + " frei");
      schonMenge[a.ID] += p.Menge;
    } else if (std::none_of(frei.Exemplare.begin(), frei.Exemplare.end(),
                            [&](const Exemplar& e) { return e.ID == p.ExemplarID; })) {
      throw NichtVerfuegbar(a.Name + " (Inv. " + p.Inventarnummer + ")");
    }
  }
}

// Any settlement row counts, whatever the state of its document. RueckgabeZuruecknehmen is less
// strict and looks just at final settlements whose document isn't cancelled.
bool hatAbrechnung(db::Tx& tx, int64_t positionID) {
  return tx.queryOpt("SELECT 1 FROM `rental_settlements` WHERE `line_id` = ? LIMIT 1", {positionID}).has_value();
}

// Removes an unlocked delivery note of the contract inside the caller's
// transaction; a locked one stays.
void lieferscheinEntfernen(db::Tx& tx, int64_t vertragID, int64_t documentID) {
  if (documentID <= 0) return;
  auto d = tx.queryOpt("SELECT `is_locked` FROM `documents` WHERE `id` = ? AND `document_type` = 'delivery_note'",
                       {documentID});
  if (!d || d->opt<int64_t>(0).value_or(0) == 1) return;
  // Items go before their document, and the contract's link is cleared in the same transaction, so
  // it doesn't point to a deleted note.
  tx.exec("DELETE FROM `document_items` WHERE `document_id` = ?", {documentID});
  tx.exec("DELETE FROM `documents` WHERE `id` = ? AND `is_locked` = 0", {documentID});
  tx.exec("UPDATE `rental_contracts` SET `delivery_document_id` = NULL WHERE `id` = ?", {vertragID});
}

}  // namespace

int64_t Repository::VertragAnlegen(int64_t betriebID, VertragKopf kopf, const std::vector<PositionEingabe>& eingaben,
                                   int64_t userID) const {
  kopfPruefen(DB, kopf);
  if (eingaben.empty()) throw Invalid("bitte mindestens einen Mietartikel hinzufügen");
  // Taken before the first availability check and held until the method returns, which is after
  // the commit. Released any earlier, a second creation could find the same item free.
  std::lock_guard<std::mutex> sperre(zuteilung());
  std::vector<ZeileNeu> zeilen;
  for (size_t i = 0; i < eingaben.size(); ++i) {
    try {
      // The lines prepared so far are passed along, so each line is checked against those before
      // it in the same request as well.
      zeilen.push_back(positionVorbereiten(*this, betriebID, 0, kopf.Beginn, kopf.GeplantesEnde, eingaben[i], zeilen));
    } catch (const NichtVerfuegbar& e) {
      // Cuts the text at its last dash and builds a new NichtVerfuegbar, so callers can still
      // catch that type. If the text has no such dash, rfind gives npos and substr keeps it whole.
      // This handler has to stand before the general one.
      throw NichtVerfuegbar(std::string("Position ") + std::to_string(i + 1) + ": " +
                            std::string(e.what()).substr(0, std::string(e.what()).rfind(" – ")));
    } catch (const Error& e) {
      throw Error(e.kind(), "Position " + std::to_string(i + 1) + ": " + e.what());
    }
  }
  return db::mitWiederholung([&] {
    return DB.transaction([&](db::Tx& tx) {
      // The number is drawn inside the repeated block, so another attempt asks for it anew. The
      // year comes from the start of the rental, not from today: 2024-12-30 gives 2024 even if
      // booked in 2025. The substring is readable because kopfPruefen has already refused an empty
      // start.
      const std::string nummer = naechsteNummer(tx, betriebID, std::stoi(kopf.Beginn.substr(0, 4)));
      const std::string nun = jetzt();
      const int64_t id =
          tx.exec("INSERT INTO `rental_contracts` (`betrieb_id`, `rental_number`, `customer_id`, `status`, "
                  "`start_date`, `planned_end_date`, `deposit_amount`, `deposit_status`, `reference`, `notes`, "
                  "`created_by`, `created_at`, `updated_at`, `billing_mode`) VALUES (?, ?, ?, 'reserved', ?, ?, ?, ?, "
                  "?, ?, ?, ?, ?, ?)",
                  {betriebID, nummer, kopf.KundeID, kopf.Beginn, leerNull(kopf.GeplantesEnde), runden(kopf.Kaution),
                   kopf.KautionStatus, leerNull(kopf.Referenz), leerNull(kopf.Notizen),
                   userID > 0 ? db::Value(userID) : db::Value(), nun, nun, kopf.Abrechnung})
              .lastInsertId;
      for (size_t i = 0; i < zeilen.size(); ++i) zeilen[i].einfuegen(tx, id, int64_t(i + 1));
      return id;
    });
  });
}

void Repository::KopfSpeichern(int64_t vertragID, VertragKopf kopf) const {
  std::lock_guard<std::mutex> sperre(zuteilung());
  // Loaded under the lock, so the status and dates compared below can't be changed meanwhile by
  // another operation that takes it.
  const Vertrag v = VertragLaden(vertragID);
  if (v.Status == "closed" || v.Status == "cancelled") throw Refused(kAbgeschlossen);
  kopfPruefen(DB, kopf);
  // Cancelled invoices count here too, unlike in Stornieren: one invoice in the list is enough to
  // fix the customer.
  if (kopf.KundeID != v.KundeID && !v.Rechnungen.empty())
    throw Refused("zum Mietvorgang gibt es Rechnungen – der Kunde lässt sich nicht mehr ändern");
  // From the issue on, a start sent along is silently replaced by the stored one. The start of an
  // issued line is changed through AusgabeKorrigieren.
  if (v.Status != "reserved") kopf.Beginn = v.Beginn;
  if (v.KautionGebucht) {
    if (kopf.KundeID != v.KundeID)
      throw Refused("zum Mietvorgang gibt es Kautionsbuchungen – der Kunde lässt sich nicht mehr ändern");
    // Once deposit bookings exist, the stored deposit status is kept, and the one sent along is
    // dropped without an error.
    kopf.KautionStatus = v.KautionStatus;
  }
  // A reserved contract whose dates move must still find its items free.
  std::vector<Position> neu;
  if (v.Status == "reserved" && (kopf.Beginn != v.Beginn || kopf.GeplantesEnde != v.GeplantesEnde)) {
    for (Position p : v.Positionen) {
      // Only lines that began with the contract move with it. If the contract moves from
      // 2024-05-01 to 2024-05-02, a line starting on 2024-05-01 follows and one starting on
      // 2024-05-03 stays. The UPDATE of the lines below uses the same condition, so what is
      // checked is what gets written.
      if (p.Beginn == v.Beginn) p.Beginn = kopf.Beginn;
      // Serves the check alone: the contract's end bounds the period, but the line's own empty end
      // isn't filled in the table.
      if (p.GeplantesEnde.empty()) p.GeplantesEnde = kopf.GeplantesEnde;
      neu.push_back(p);
    }
    zeilenFrei(*this, neu, vertragID);
  }
  DB.transaction([&](db::Tx& tx) {
    tx.exec("UPDATE `rental_contracts` SET `customer_id` = ?, `start_date` = ?, `planned_end_date` = ?, "
            "`deposit_amount` = ?, `deposit_status` = ?, `reference` = ?, `notes` = ?, `billing_mode` = ?, "
            "`updated_at` = ? WHERE `id` = ?",
            {kopf.KundeID, kopf.Beginn, leerNull(kopf.GeplantesEnde), runden(kopf.Kaution), kopf.KautionStatus,
             leerNull(kopf.Referenz), leerNull(kopf.Notizen), kopf.Abrechnung, jetzt(), vertragID});
    if (v.Status == "reserved" && kopf.Beginn != v.Beginn)
      tx.exec("UPDATE `rental_lines` SET `start_date` = ? WHERE `contract_id` = ? AND `start_date` = ?",
              {kopf.Beginn, vertragID, v.Beginn});
  });
}

int64_t Repository::PositionHinzufuegen(int64_t vertragID, PositionEingabe in) const {
  const Vertrag v = VertragLaden(vertragID);
  if (!v.Bearbeitbar()) throw Refused(kAbgeschlossen);
  std::lock_guard<std::mutex> sperre(zuteilung());
  // On an issued contract a line without a start begins today. On a reserved one the start stays
  // empty here and positionVorbereiten puts in the contract's start.
  if (v.Status == "active" && trim(in.Beginn).empty()) in.Beginn = heute();
  // The contract's own open lines are turned into ZeileNeu, because the availability check leaves
  // this contract out. Without them the same item could be added twice or a quantity exceeded.
  // Returned lines no longer hold anything and are skipped.
  std::vector<ZeileNeu> offen;
  for (const auto& p : v.Positionen) {
    if (!p.Rueckgabe.empty()) continue;
    ZeileNeu z;
    z.artikel = ArtikelLaden(p.ArtikelID);
    z.exemplarID = p.ExemplarID;
    z.menge = p.Menge;
    z.beginn = p.Beginn;
    z.ende = p.GeplantesEnde;
    offen.push_back(std::move(z));
  }
  const ZeileNeu z = positionVorbereiten(*this, v.BetriebID, vertragID, v.Beginn, v.GeplantesEnde, in, offen);
  return DB.transaction([&](db::Tx& tx) {
    const int64_t n = tx.queryRow("SELECT COUNT(*) FROM `rental_lines` WHERE `contract_id` = ?", {vertragID}).get<int64_t>(0);
    z.einfuegen(tx, vertragID, n + 1);
    // einfuegen returns no ID, so the highest one of the contract is read back in the same
    // transaction. This relies on IDs growing with each insert.
    const int64_t id =
        tx.queryRow("SELECT MAX(`id`) FROM `rental_lines` WHERE `contract_id` = ?", {vertragID}).get<int64_t>(0);
    tx.exec("UPDATE `rental_contracts` SET `updated_at` = ? WHERE `id` = ?", {jetzt(), vertragID});
    return id;
  });
}

void Repository::PositionEntfernen(int64_t vertragID, int64_t positionID) const {
  const Vertrag v = VertragLaden(vertragID);
  if (!v.Bearbeitbar()) throw Refused(kAbgeschlossen);
  DB.transaction([&](db::Tx& tx) {
    // Asked inside the transaction and before the check for lines still out, so a settled line is
    // refused with this message whatever the contract's status.
    if (hatAbrechnung(tx, positionID))
      throw Refused("die Position ist bereits abgerechnet – sie lässt sich nicht mehr entfernen");
    // An issued line still out stays until its return is booked: removing it
    // would show the item free while the customer has it.
    if (v.Status == "active")
      for (const auto& p : v.Positionen)
        if (p.ID == positionID && p.Rueckgabe.empty())
          throw Refused("die Position ist ausgegeben – bitte zuerst die Rückgabe buchen");
    // The contract is part of the condition: a line ID belonging to another contract deletes
    // nothing.
    tx.exec("DELETE FROM `rental_lines` WHERE `id` = ? AND `contract_id` = ?", {positionID, vertragID});
  });
}

void Repository::Ausgeben(int64_t vertragID, const std::string& datumText) const {
  std::string am = datum(datumText);
  if (am.empty()) am = heute();
  const Vertrag v = VertragLaden(vertragID);
  if (v.Status != "reserved") throw Refused("nur reservierte Mietvorgänge lassen sich ausgeben");
  std::lock_guard<std::mutex> sperre(zuteilung());
  std::vector<Position> zeilen;
  // Works on copies that look as the lines will after the UPDATEs below. All lines start on the
  // issue day, including those planned for another one. An end that has passed is raised to that
  // day: planned for 2024-05-01 to 2024-05-03 and issued on 2024-05-05, the line runs from
  // 2024-05-05 to 2024-05-05.
  for (Position p : v.Positionen) {
    p.Beginn = am;
    if (!p.GeplantesEnde.empty() && p.GeplantesEnde < am) p.GeplantesEnde = am;
    zeilen.push_back(p);
  }
  zeilenFrei(*this, zeilen, vertragID);
  DB.transaction([&](db::Tx& tx) {
    tx.exec("UPDATE `rental_lines` SET `start_date` = ? WHERE `contract_id` = ? AND `returned_date` IS NULL", {am, vertragID});
    // Open ends stay open, since a NULL end doesn't meet the comparison.
    tx.exec("UPDATE `rental_lines` SET `planned_end_date` = ? WHERE `contract_id` = ? AND `planned_end_date` < ?",
            {am, vertragID, am});
    // The header follows the same rule as the lines: the later of planned end and issue day, or
    // still none.
    const std::string ende = v.GeplantesEnde.empty() ? "" : std::max(v.GeplantesEnde, am);
    tx.exec("UPDATE `rental_contracts` SET `status` = 'active', `start_date` = ?, `planned_end_date` = ?, "
            "`updated_at` = ? WHERE `id` = ?",
            {am, leerNull(ende), jetzt(), vertragID});
  });
}

// Changes the start of a single line and leaves the contract's own start date as it is.
void Repository::AusgabeKorrigieren(int64_t vertragID, int64_t positionID, const std::string& datumText) const {
  std::string am;
  try {
    am = datum(datumText);
  } catch (const Invalid&) {
    // an unreadable date is answered by the message below
  }
  if (am.empty()) throw Invalid("bitte ein gültiges Datum angeben");
  std::lock_guard<std::mutex> sperre(zuteilung());
  const Vertrag v = VertragLaden(vertragID);
  auto it = std::find_if(v.Positionen.begin(), v.Positionen.end(), [&](const Position& p) { return p.ID == positionID; });
  if (it == v.Positionen.end()) throw db::NoRows();
  // Return and issue on the same day are allowed.
  if (!it->Rueckgabe.empty() && it->Rueckgabe < am) throw Invalid("die Rückgabe liegt vor der Ausgabe");
  // In a cancelled contract the line is corrected without an availability check. In a reserved one
  // it is checked to its planned end, in the others to its return or, if still out, without end.
  if (v.Status != "cancelled") {
    Position p = *it;
    p.Beginn = am;
    zeilenFrei(*this, {p}, vertragID, v.Status != "reserved");
  }
  DB.transaction([&](db::Tx& tx) {
    if (hatAbrechnung(tx, positionID))
      throw Refused("die Position ist bereits abgerechnet – das Ausgabedatum lässt sich nicht mehr ändern");
    tx.exec("UPDATE `rental_lines` SET `start_date` = ? WHERE `id` = ? AND `contract_id` = ?", {am, positionID, vertragID});
  });
}

// An empty list means all lines still out. Lines already returned are passed over, so a mixed
// selection books the rest; it is refused only if nothing is left to book.
void Repository::Zurueckgeben(int64_t vertragID, const std::vector<int64_t>& positionen, const std::string& datumText,
                              const std::string& notizText, bool wartung) const {
  std::string am = datum(datumText);
  if (am.empty()) am = heute();
  if (am > heute()) throw Invalid("die Rückgabe kann nicht in der Zukunft liegen");
  const Vertrag v = VertragLaden(vertragID);
  if (v.Status != "active") throw Refused("der Mietvorgang ist noch nicht ausgegeben");
  const std::string notiz = trim(notizText);
  if (std::string m = schema::ZuLang("rental_lines", "return_note", notiz); !m.empty()) throw Invalid("Notiz: " + m);
  DB.transaction([&](db::Tx& tx) {
    int zurueck = 0;
    for (const auto& p : v.Positionen) {
      if (!p.Rueckgabe.empty()) continue;
      if (!positionen.empty() && std::find(positionen.begin(), positionen.end(), p.ID) == positionen.end()) continue;
      // Thrown inside the transaction, so one line issued after the given day also undoes the
      // returns booked earlier in this loop.
      if (am < p.Beginn) throw Invalid(p.Bezeichnung() + ": die Rückgabe liegt vor der Ausgabe");
      tx.exec("UPDATE `rental_lines` SET `returned_date` = ?, `return_note` = ? WHERE `id` = ?", {am, leerNull(notiz), p.ID});
      if (wartung && p.ExemplarID > 0)
        tx.exec("UPDATE `rental_items` SET `status` = 'maintenance' WHERE `id` = ?", {p.ExemplarID});
      ++zurueck;
    }
    if (zurueck == 0) throw Refused("die Position ist bereits zurückgegeben");
    // Counted in the database within the transaction, so the returns just booked are included. As
    // long as one line is out, the contract stays active.
    const int64_t offen =
        tx.queryRow("SELECT COUNT(*) FROM `rental_lines` WHERE `contract_id` = ? AND `returned_date` IS NULL", {vertragID})
            .get<int64_t>(0);
    if (offen > 0) {
      tx.exec("UPDATE `rental_contracts` SET `updated_at` = ? WHERE `id` = ?", {jetzt(), vertragID});
      return;
    }
    // The end is the latest return of all lines, not the date of this booking. If one line came
    // back on 2024-05-07 and the last is now booked for 2024-05-03, the contract ends on
    // 2024-05-07.
    const std::string ende =
        tx.queryRow("SELECT MAX(`returned_date`) FROM `rental_lines` WHERE `contract_id` = ?", {vertragID}).get<std::string>(0);
    tx.exec("UPDATE `rental_contracts` SET `status` = 'returned', `end_date` = ?, `updated_at` = ? WHERE `id` = ?",
            {ersteZeichen(ende, 10), jetzt(), vertragID});
    // Has to follow the UPDATE to returned, because it leaves an active contract alone. If nothing
    // is open, the contract moves on to closed at once.
    StatusFortschreiben(tx, vertragID);
  });
}

void Repository::RueckgabeZuruecknehmen(int64_t vertragID, int64_t positionID) const {
  std::lock_guard<std::mutex> sperre(zuteilung());
  const Vertrag v = VertragLaden(vertragID);
  auto it = std::find_if(v.Positionen.begin(), v.Positionen.end(), [&](const Position& p) { return p.ID == positionID; });
  if (it == v.Positionen.end()) throw db::NoRows();
  // A final settlement blocks as long as its document isn't cancelled; interim settlements don't
  // stand in the way.
  if (DB.queryOpt("SELECT 1 FROM `rental_settlements` s JOIN `documents` d ON d.`id` = s.`document_id` WHERE "
                  "s.`line_id` = ? AND s.`is_final` = 1 AND d.`status` <> 'cancelled' LIMIT 1",
                  {positionID}))
    throw Refused("die Position ist schlussabgerechnet – bitte zuerst die Rechnung stornieren");
  // Catches the item being out in another active line first, to give a clearer message than the
  // general check below. That check still covers reservations and quantity articles.
  if (it->ExemplarID > 0 &&
      DB.queryOpt("SELECT 1 FROM `rental_lines` l JOIN `rental_contracts` c ON c.`id` = l.`contract_id` WHERE "
                  "l.`item_id` = ? AND l.`id` <> ? AND l.`returned_date` IS NULL AND c.`status` = 'active' LIMIT 1",
                  {it->ExemplarID, positionID}))
    throw Refused("das Exemplar ist inzwischen wieder vermietet");
  // Out again from its start with no end: nothing else may hold it meanwhile.
  Position p = *it;
  // Without this, zeilenFrei would take the old return date as the end and overlook rentals that
  // began after it.
  p.Rueckgabe.clear();
  zeilenFrei(*this, {p}, vertragID, true);
  DB.transaction([&](db::Tx& tx) {
    tx.exec("UPDATE `rental_lines` SET `returned_date` = NULL, `return_note` = NULL WHERE `id` = ? AND `contract_id` = ?",
            {positionID, vertragID});
    // If other lines were still out, the contract is active already and needs no change.
    if (v.Status == "returned" || v.Status == "closed")
      tx.exec("UPDATE `rental_contracts` SET `status` = 'active', `end_date` = NULL, `updated_at` = ? WHERE `id` = ?",
              {jetzt(), vertragID});
  });
}

void Repository::Stornieren(int64_t vertragID) const {
  const Vertrag v = VertragLaden(vertragID);
  if (v.Status == "cancelled" || v.Status == "closed") throw Refused(kAbgeschlossen);
  // A draft counts as well: every invoice has to be cancelled or gone first.
  if (std::any_of(v.Rechnungen.begin(), v.Rechnungen.end(), [](const Rechnung& r) { return r.Status != "cancelled"; }))
    throw Refused("zum Mietvorgang gibt es Rechnungen – bitte diese zuerst stornieren bzw. löschen");
  // The limit lies below half a cent, so a rounding remainder in the balance doesn't block, while
  // 0.01 does.
  if (v.KautionSaldo > 0.004)
    throw Refused("die Kaution ist noch nicht zurückgezahlt bzw. verrechnet – bitte zuerst die Kaution erledigen");
  DB.transaction([&](db::Tx& tx) {
    // A cancelled delivery note is left in place, and a locked one is kept by
    // lieferscheinEntfernen. Neither stops the cancellation.
    if (v.Lieferschein && v.Lieferschein->Status != "cancelled") lieferscheinEntfernen(tx, vertragID, v.LieferscheinID);
    tx.exec("UPDATE `rental_contracts` SET `status` = 'cancelled', `updated_at` = ? WHERE `id` = ?", {jetzt(), vertragID});
  });
}

// Stricter than Stornieren: any settlement or deposit booking blocks, even with a balance of zero.
void Repository::Loeschen(int64_t vertragID) const {
  const Vertrag v = VertragLaden(vertragID);
  if (v.Status != "reserved" && v.Status != "cancelled")
    throw Refused("nur Reservierungen und stornierte Mietvorgänge lassen sich löschen");
  DB.transaction([&](db::Tx& tx) {
    if (tx.queryOpt("SELECT 1 FROM `rental_settlements` WHERE `contract_id` = ? LIMIT 1", {vertragID}))
      throw Refused("zum Mietvorgang gibt es Rechnungen – bitte diese zuerst stornieren bzw. löschen");
    if (tx.queryOpt("SELECT 1 FROM `rental_deposit_bookings` WHERE `contract_id` = ? LIMIT 1", {vertragID}))
      throw Refused("zum Mietvorgang gibt es Kautionsbuchungen – er bleibt als Nachweis erhalten (stornieren genügt)");
    // Checked here because lieferscheinEntfernen would pass over a locked note without a word, and
    // the contract would then be deleted all the same.
    if (v.Lieferschein && v.Lieferschein->Gesperrt)
      throw Refused(
          "zum Mietvorgang gibt es einen finalisierten Lieferschein – er bleibt als Nachweis erhalten (stornieren "
          "genügt)");
    lieferscheinEntfernen(tx, vertragID, v.LieferscheinID);
    tx.exec("DELETE FROM `rental_contracts` WHERE `id` = ?", {vertragID});
  });
}

// For callers without a transaction. Inside one, the overload taking the Tx has to be used, so
// that it sees the changes not yet committed.
void Repository::StatusFortschreiben(int64_t vertragID) const {
  DB.transaction([&](db::Tx& tx) { StatusFortschreiben(tx, vertragID); });
}

void Repository::StatusFortschreiben(db::Tx& tx, int64_t vertragID) const {
  // Read through the running transaction; otherwise a status or return just written by the caller
  // would be missing.
  const Vertrag v = VertragLaden(vertragID, &tx);
  if (v.Status != "returned" && v.Status != "closed") return;
  // The step goes both ways: a closed contract falls back to returned when something is open
  // again. Units count by absolute value, so a negative remainder keeps it open as well, and so
  // does an invoice still in draft.
  const bool offen =
      std::any_of(v.Positionen.begin(), v.Positionen.end(), [](const Position& p) { return std::fabs(p.OffenEinheiten) > 0.0001; }) ||
      std::any_of(v.Rechnungen.begin(), v.Rechnungen.end(), [](const Rechnung& r) { return r.Status == "draft"; });
  const std::string ziel = (v.KautionSaldo > 0.004 || offen) ? "returned" : "closed";
  // Writing only on a real change keeps updated_at untouched when the call finds nothing to do.
  if (ziel != v.Status)
    tx.exec("UPDATE `rental_contracts` SET `status` = ?, `updated_at` = ? WHERE `id` = ?", {ziel, jetzt(), vertragID});
}

}  // namespace kh::miete
