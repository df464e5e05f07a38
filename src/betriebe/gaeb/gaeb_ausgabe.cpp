// The GAEB documents of a stored bill and of a sales document: the bill with
// the business as bidder, an offer as bid against the client's bill, an
// invoice as GAEB invoice, or a plain bill made from the document's lines.
#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "anschrift/zeichen.h"
#include "betriebe/belege/beleg.h"
#include "betriebe/gaeb/gaeb_intern.h"
#include "betriebe/gaeb/gaeb_lv.h"
#include "db/inliste.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "gaeb/lesen.h"
#include "money/money.h"

namespace kh::betriebe {

namespace {

// Needed where a number is joined to an empty section number: "" + "." + "0010" becomes "0010". A
// string of dots alone gives "".
std::string punkteKappen(const std::string& s) {
  size_t a = s.find_first_not_of('.');
  if (a == std::string::npos) return "";
  size_t e = s.find_last_not_of('.');
  return s.substr(a, e - a + 1);
}

// (n + 1) × 10 with leading zeros to the width; a longer number keeps its
// last digits.
std::string eigenerTeil(size_t n, size_t breite, bool kappen) {
  // With width 4 the first line (n = 0) becomes "0010". The line n = 999 gives "10000", which
  // keeps its five digits when kappen is false.
  std::string z = std::to_string((n + 1) * 10);
  if (z.size() < breite) z.insert(0, breite - z.size(), '0');
  else if (kappen && z.size() > breite) z = z.substr(z.size() - breite);
  return z;
}

// Builds a position from a document line. Offer lines made from a bill are named "01.0010 Text",
// so the ordinal number is taken off the front again; the blank after it must match too, or
// "01.001" would cut into "01.0010". The node's own number comes from the caller, not from the
// line. The total is the line's stored one and is not multiplied out again.
gaeb::Knoten belegKnoten(const BelegPosition& z, const std::string& eigen, const std::string& bereichOZ) {
  gaeb::Knoten k;
  std::string kurz = anschrift::trimLeer(z.Name);
  if (!z.OZ.empty() && startsWith(kurz, z.OZ + " ")) kurz = anschrift::trimLeer(kurz.substr(z.OZ.size() + 1));
  k.Art = "position";
  k.RNoPart = eigen;
  k.OZ = punkteKappen(bereichOZ + "." + eigen);
  k.Kurztext = kurz;
  k.Langtext = z.Beschr;
  k.Menge = z.Menge;
  k.Einheit = gaeb::CodeZuEinheit(z.Einheit);
  k.EP = z.EP;
  k.GP = z.GP;
  k.HatEP = true;
  k.Pauschal = z.Einheit == "LS";
  return k;
}

// Drops nodes whose Art was cleared and sections left with nothing but notes. Children are pruned
// before their section is judged, so a section whose only subsection became empty goes as well.
// The nodes are moved into a new list, so pointers into the old tree must not be used afterwards.
std::vector<gaeb::Knoten> ohneLeere(std::vector<gaeb::Knoten> liste) {
  std::vector<gaeb::Knoten> out;
  for (gaeb::Knoten& k : liste) {
    if (k.Art.empty()) continue;
    if (k.Art == "bereich") {
      k.Kinder = ohneLeere(std::move(k.Kinder));
      bool inhalt = false;
      for (const gaeb::Knoten& c : k.Kinder) inhalt = inhalt || c.Art != "hinweis";
      if (!inhalt) continue;
    }
    out.push_back(std::move(k));
  }
  return out;
}

// The number padded with zeros to the width; "" when it does not fit.
std::string gepolstert(unsigned long long n, size_t breite) {
  // Does not cut a number, unlike eigenerTeil: 7 at width 2 gives "07", 100 gives "", and
  // zusatzBereich reads "" as "no room at this width".
  std::string t = std::to_string(n);
  if (t.size() > breite) return "";
  if (t.size() < breite) t.insert(0, breite - t.size(), '0');
  return t;
}

// The lines without a position of the bill, in one section of their own,
// "Zusätzliche Leistungen": one category per section level of the mask
// (levels "BoQLevel" and "Lot"), each numbered with 9s, the lines in tens
// in the innermost one. A bill that uses the top number of 9s itself (its
// largest ordinals) gets the section under the next free top number
// instead, so that no ordinal occurs twice. Returns the section's number.
std::string zusatzBereich(gaeb::Dokument& d, const std::vector<BelegPosition>& zeilen) {
  // Widths of the section levels from the outside in, with 2 for a level without a length and for
  // a mask without sections. With levels 2 and 2 and an item width of 4, the extra lines become
  // 99.99.0010, 99.99.0020 and so on.
  std::vector<size_t> ebenen;
  size_t itemBreite = 4;
  for (const gaeb::Stufe& st : d.Gliederung) {
    if (st.Typ == "BoQLevel" || st.Typ == "Lot") ebenen.push_back(st.Laenge > 0 ? size_t(st.Laenge) : 2);
    if (st.Typ == "Item" && st.Laenge > 0) itemBreite = size_t(st.Laenge);
  }
  if (ebenen.empty()) ebenen.push_back(2);
  auto neunen = [](size_t n) { return std::string(n, '9'); };
  // Only top-level sections matter, since the new one is placed beside them. Numbers with letters
  // count as taken but not for the highest number, and the limit of 18 digits keeps stoull from
  // overflowing.
  std::set<std::string> belegt;
  unsigned long long hoechste = 0;
  for (const gaeb::Knoten& k : d.Knoten) {
    if (k.Art != "bereich") continue;
    const std::string t = anschrift::trimLeer(k.RNoPart);
    belegt.insert(t);
    if (!t.empty() && t.size() < 19 && t.find_first_not_of("0123456789") == std::string::npos)
      hoechste = std::max(hoechste, std::stoull(t));
  }
  // With width 2 and the sections 01, 02 and 99 in use, 99 is taken and 100 does not fit, so the
  // loop counts up from 01 and stops at 03. Once the count itself no longer fits the width, there
  // is no free number and the output is refused. The message names the first line, so zeilen must
  // not be empty.
  std::string nummer = neunen(ebenen[0]);
  if (belegt.count(nummer)) nummer = gepolstert(hoechste + 1, ebenen[0]);
  for (unsigned long long n = 1; nummer.empty() || belegt.count(nummer); ++n) {
    nummer = gepolstert(n, ebenen[0]);
    if (nummer.empty()) throw Invalid("für die Position „" + anschrift::trimLeer(zeilen.front().Name) +
                                      "“ ohne Bezug ist im Leistungsverzeichnis kein Abschnitt mehr frei");
  }
  gaeb::Knoten abschnitt;
  abschnitt.Art = "bereich";
  abschnitt.RNoPart = nummer;
  abschnitt.OZ = nummer;
  abschnitt.Kurztext = "Zusätzliche Leistungen";
  // Points to the innermost section so far. The pointer stays valid because a section gets no
  // further child once the walk has gone down into it, and abschnitt is moved into the bill only
  // after the lines are in place.
  gaeb::Knoten* innen = &abschnitt;
  for (size_t e = 1; e < ebenen.size(); ++e) {
    gaeb::Knoten unter;
    unter.Art = "bereich";
    unter.RNoPart = neunen(ebenen[e]);
    unter.OZ = punkteKappen(innen->OZ + "." + unter.RNoPart);
    unter.Kurztext = abschnitt.Kurztext;
    innen->Kinder.push_back(std::move(unter));
    innen = &innen->Kinder.back();
  }
  for (size_t n = 0; n < zeilen.size(); ++n)
    innen->Kinder.push_back(belegKnoten(zeilen[n], eigenerTeil(n, itemBreite, true), innen->OZ));
  // This can move the bill's top-level nodes in memory, so pointers to them collected earlier must
  // be done with by now.
  d.Knoten.push_back(std::move(abschnitt));
  return nummer;
}

// What the lines of one document add up to for one position of the bill, since several lines may
// name the same position.
struct lvWert {
  double menge = 0, gp = 0, ep = 0;
};

// The document's quantities and prices written into the tree of its bill;
// lines without a position go into an extra section or, in a bid, are left
// out, and a hint says so.
std::pair<gaeb::Dokument, std::vector<std::string>> belegMitLV(const GaebRepository& repo,
                                                               const kh::betriebe::Document& doc, const GaebLV& lv,
                                                               const Betrieb* b, const Customer* c,
                                                               const std::vector<BelegPosition>& zeilen,
                                                               const std::string& phase) {
  // The map leads from an item's ID to its node inside d. Values are written through these
  // pointers, so the tree keeps its shape until the extra section is added and empty parts are
  // pruned at the end.
  auto [d, knoten] = repo.Dokument(lv);
  d.Phase = phase;
  d.Bieter = GaebBieter(b);
  if (d.Auftraggeber.Leer()) d.Auftraggeber = GaebKunde(c);
  if (std::string v = anschrift::trimLeer(doc.ContractNumber.value_or("")); !v.empty()) d.Vertragsnr = v;
  // Second way to a position, by ordinal number, for lines whose item ID is missing or not in this
  // bill. If a number occurs twice, the first position keeps it.
  std::unordered_map<std::string, gaeb::Knoten*> nachOZ;
  for (gaeb::Knoten* k : d.Positionen()) nachOZ.emplace(k->OZ, k);
  std::unordered_map<gaeb::Knoten*, lvWert> werte;
  std::unordered_map<gaeb::Unterbeschreibung*, double> unterMengen;
  std::vector<BelegPosition> ohneBezug;
  for (const BelegPosition& z : zeilen) {
    gaeb::Knoten* k = nullptr;
    // A sub-description's line: lead ordinal number, "/", its number.
    const size_t strich = z.OZ.find('/');
    const std::string oz = strich == std::string::npos ? z.OZ : z.OZ.substr(0, strich);
    // The item ID wins over the ordinal number, and a line found by neither has no position in
    // this bill. For "01.0010/2" the lookup uses the lead's number "01.0010".
    if (auto it = knoten.find(z.GaebItemID); z.GaebItemID > 0 && it != knoten.end()) k = it->second;
    else if (auto o = nachOZ.find(oz); !oz.empty() && o != nachOZ.end()) k = o->second;
    if (k && strich != std::string::npos) {
      // Its quantity belongs to the sub-description; the lead item's line
      // carries the price.
      const std::string nr = z.OZ.substr(strich + 1);
      for (gaeb::Unterbeschreibung& u : k->Unter)
        if (u.Nr == nr) unterMengen[&u] += z.Menge;
      continue;
    }
    if (!k) {
      ohneBezug.push_back(z);
      continue;
    }
    // Quantities and totals are summed, the unit price is that of the last line: 3 and 4 units at
    // 10.00 give quantity 7, total 70.00 and unit price 10.00.
    lvWert& w = werte[k];
    w.menge += z.Menge;
    w.gp += z.GP;
    w.ep = z.EP;
  }
  // Only now are the summed quantities written, so two lines for one sub-description add up
  // instead of the second replacing the first, and a sub-description without a line keeps the
  // bill's quantity.
  for (auto& [u, menge] : unterMengen) {
    u->Menge = menge;
    u->HatMenge = true;
  }
  for (gaeb::Knoten* k : d.Positionen()) {
    auto it = werte.find(k);
    // A markup has no quantity or unit price to fill in, only its amount. Without a line it
    // disappears from an invoice (89) and keeps the bill's amount in the other phases.
    if (k->Art == "zuschlag") {
      // The markup's amount as the document carries it.
      if (it != werte.end()) k->GP = money::RoundN(it->second.gp, 2);
      else if (phase == "89") k->Art.clear();
      continue;
    }
    // A line in the document overrides the bill's "not offered" mark. An open quantity stays open
    // in a bid (84), while in the other phases a quantity other than 0 settles it. A position
    // without a line keeps the bill's values unless this is an invoice.
    if (it != werte.end()) {
      k->HatEP = true;
      k->NichtAngeboten = false;
      k->EP = money::RoundN(it->second.ep, 4);
      k->GP = money::RoundN(it->second.gp, 2);
      k->Menge = it->second.menge;
      if (k->MengeOffen && k->Menge != 0 && phase != "84") k->MengeOffen = false;
    } else if (phase == "89") {
      k->Art.clear();  // not invoiced: pruned below
    }
  }
  std::vector<std::string> hinweise;
  if (!ohneBezug.empty()) {
    const std::string n = std::to_string(ohneBezug.size());
    if (phase == "84") {
      hinweise.push_back(n +
                         " Position(en) ohne Bezug zum Leistungsverzeichnis sind nicht in der Angebotsabgabe "
                         "enthalten (Nachträge gehören in ein Nebenangebot)");
    }
  }
  // The extra section takes its number among the bill's own sections, the
  // ones not invoiced included; pruned only afterwards.
  if (!ohneBezug.empty() && phase != "84") {
    zusatzBereich(d, ohneBezug);
    hinweise.push_back(std::to_string(ohneBezug.size()) +
                       " Position(en) ohne Bezug zum Leistungsverzeichnis stehen im Bereich „Zusätzliche Leistungen“");
  }
  if (phase == "89") d.Knoten = ohneLeere(std::move(d.Knoten));
  return {std::move(d), std::move(hinweise)};
}

}  // namespace

// The client named in the bill itself takes precedence; the customer record only fills the gap
// when the bill names none.
gaeb::Dokument GaebRepository::LVAusgabe(const GaebLV& lv, const Betrieb* b, const Customer* c) const {
  gaeb::Dokument d = Dokument(lv).first;
  d.Bieter = GaebBieter(b);
  if (d.Auftraggeber.Leer() && c) d.Auftraggeber = GaebKunde(c);
  return d;
}

// Returns the ID of the bill stored with the document, 0 for none, and its lines in document
// order. Lines of type "discount" are left out. BelegLVs, BelegAusgabe and BelegDatei all start
// from this result.
std::pair<int64_t, std::vector<BelegPosition>> GaebRepository::BelegPositionen(int64_t documentID) const {
  std::pair<int64_t, std::vector<BelegPosition>> out;
  out.first = DB.queryRow("SELECT COALESCE(`gaeb_lv_id`, 0) FROM `documents` WHERE `id` = ?", {documentID})
                  .get<int64_t>(0);
  static const RE2 ozMuster("^[0-9]{1,4}(\\.[0-9A-Za-z]{1,6}){1,6}$");
  // An invoice line made from a measurement of a bill's position reaches
  // that position through the measured project entry it bills.
  const bool aufmass = DB.columnExists("project_measurements", "gaeb_item_id");
  // The line's own link comes first, then the one found through the measurement, then 0. The
  // measurement part is added only if the column exists, as the statement would fail otherwise.
  // The joined subquery yields one row per document line, so a line with several measurements is
  // not repeated.
  const std::string item = std::string("COALESCE(di.`gaeb_item_id`, ") + (aufmass ? "m.`gaeb_item_id`, " : "") + "0)";
  // Each line with the bill its item belongs to: a document of a project
  // with two bills takes its lines from both.
  const std::string sql =
      "SELECT " + item +
      ", COALESCE(di.`gaeb_oz`, ''), COALESCE(di.`name`, ''), COALESCE(di.`description`, ''), "
      "COALESCE(di.`unit_code`, 'C62'), di.`quantity`, di.`unit_price_net`, COALESCE(di.`discount_pct`, 0), "
      "di.`line_net`, COALESCE(di.`item_type`, 'normal'), COALESCE(gi.`lv_id`, 0) FROM `document_items` di " +
      (aufmass ? "LEFT JOIN (SELECT pii.`document_item_id`, MIN(pm.`gaeb_item_id`) AS `gaeb_item_id` FROM "
                 "`project_invoice_items` pii JOIN `project_measurements` pm ON pm.`project_entry_id` = "
                 "pii.`project_entry_id` WHERE pii.`document_id` = ? AND pm.`gaeb_item_id` IS NOT NULL GROUP BY "
                 "pii.`document_item_id`) m ON m.`document_item_id` = di.`id` "
               : "") +
      "LEFT JOIN `gaeb_lv_items` gi ON gi.`id` = " + item +
      " WHERE di.`document_id` = ? ORDER BY di.`position`, di.`id`";
  // The measurement subquery has a placeholder of its own ahead of the one in the WHERE clause, so
  // the document ID is bound twice when it is present.
  const db::Params params = aufmass ? db::Params{documentID, documentID} : db::Params{documentID};
  for (const db::Row& r : DB.query(sql, params)) {
    if (r.get<std::string>(9) == "discount") continue;
    BelegPosition p;
    p.GaebItemID = r.get<int64_t>(0);
    p.OZ = r.get<std::string>(1);
    p.Name = r.get<std::string>(2);
    p.Beschr = r.get<std::string>(3);
    p.Einheit = r.get<std::string>(4);
    // A line without a stored ordinal number may carry it in its name: "01.0010 Fenster" gives
    // "01.0010". At least one dot and a second word are required, so a name that is only a number
    // is not taken for one.
    if (p.OZ.empty()) {
      std::vector<std::string> w = anschrift::woerter(p.Name);
      if (w.size() >= 2 && RE2::FullMatch(w[0], ozMuster)) p.OZ = w[0];
    }
    p.Menge = r.get<double>(5);
    // The line's discount goes into the unit price: 50.00 less 10 percent gives 45.0000. The total
    // is the stored net amount of the line.
    p.EP = money::RoundN(r.get<double>(6) * (1 - r.get<double>(7) / 100), 4);
    p.GP = money::RoundN(r.get<double>(8), 2);
    p.LVID = r.get<int64_t>(10);
    out.second.push_back(std::move(p));
  }
  return out;
}

namespace {

// The bills the lines name, in the order of their first line.
std::vector<int64_t> zeilenLVs(const std::vector<BelegPosition>& zeilen) {
  std::vector<int64_t> out;
  for (const BelegPosition& z : zeilen)
    if (z.LVID > 0 && std::find(out.begin(), out.end(), z.LVID) == out.end()) out.push_back(z.LVID);
  return out;
}

}  // namespace

std::vector<BelegLV> GaebRepository::BelegLVs(const kh::betriebe::Document& doc) const {
  auto [eigen, zeilen] = BelegPositionen(doc.ID);
  std::vector<int64_t> ids = zeilenLVs(zeilen);
  if (eigen > 0) {
    // Removing the ID first and then inserting it in front avoids a duplicate: lines from bills 7
    // and 5 in a document of bill 5 give 5, 7.
    std::erase(ids, eigen);
    ids.insert(ids.begin(), eigen);
  }
  std::vector<BelegLV> out;
  if (ids.empty()) return out;
  // The business ID must come first, matching the order of the placeholders. Bills of another
  // business and deleted ones find no row and are missing from the result.
  db::Params p{doc.BetriebID};
  p.insert(p.end(), ids.begin(), ids.end());
  std::map<int64_t, std::string> namen;
  for (const db::Row& r : DB.query("SELECT `id`, COALESCE(`name`, ''), COALESCE(`lv_name`, '') FROM `gaeb_lvs` WHERE "
                                   "`betrieb_id` = ? AND `id` IN (" +
                                       db::platzhalter(ids.size()) + ")",
                                   p))
    namen[r.get<int64_t>(0)] = firstNonEmptyStr({r.get<std::string>(1), r.get<std::string>(2)});
  // Walks the IDs instead of the query's rows, because IN promises no order and the document's own
  // bill has to stay first.
  for (int64_t id : ids)
    if (auto it = namen.find(id); it != namen.end()) out.push_back({id, it->second});
  return out;
}

std::pair<gaeb::Dokument, std::vector<std::string>> GaebRepository::BelegAusgabe(const kh::betriebe::Document& doc,
                                                                                 const Betrieb* b,
                                                                                 const Customer* c,
                                                                                 const std::string& phase,
                                                                                 int64_t lvWunsch) const {
  auto [lvID, zeilen] = BelegPositionen(doc.ID);
  // Each line goes to the bill it came from: the file of one bill holds
  // its lines, and the lines of no bill go with the first file.
  std::vector<int64_t> lvs = zeilenLVs(zeilen);
  if (lvID > 0) {
    std::erase(lvs, lvID);
    lvs.insert(lvs.begin(), lvID);
  }
  // A requested bill counts only if the document or one of its lines belongs to it; otherwise the
  // first bill is used, and lvID stays 0 when there is none.
  if (lvWunsch > 0 && std::find(lvs.begin(), lvs.end(), lvWunsch) != lvs.end()) lvID = lvWunsch;
  else if (!lvs.empty()) lvID = lvs.front();
  std::vector<std::string> andere;
  if (lvs.size() > 1) {
    // Lines without a bill go into the first bill's file alone, so they appear once over all
    // files. With 3 lines of bill 5, 2 of bill 7 and 1 of none, the file of bill 7 holds 2 lines
    // and its hints count the other 3 and 1.
    const bool erste = lvID == lvs.front();
    std::map<int64_t, size_t> anzahl;
    size_t ohne = 0;
    std::vector<BelegPosition> eigene;
    for (BelegPosition& z : zeilen) {
      if (z.LVID == lvID || (z.LVID == 0 && erste)) eigene.push_back(std::move(z));
      else if (z.LVID == 0) ++ohne;
      else ++anzahl[z.LVID];
    }
    zeilen = std::move(eigene);
    std::map<int64_t, std::string> namen;
    for (const BelegLV& l : BelegLVs(doc)) namen[l.ID] = l.Name;
    // Goes through lvs rather than the counts so that the hints follow the order of the bills.
    for (int64_t id : lvs)
      if (auto it = anzahl.find(id); it != anzahl.end())
        andere.push_back(std::to_string(it->second) + " Position(en) des Leistungsverzeichnisses „" + namen[id] +
                         "“ stehen in dessen eigener GAEB-Datei");
    if (ohne > 0)
      andere.push_back(std::to_string(ohne) + " Position(en) ohne Bezug zum Leistungsverzeichnis stehen in der "
                       "GAEB-Datei des Leistungsverzeichnisses „" + namen[lvs.front()] + "“");
  }
  // A document tied to no bill can still belong to a project that has one. A bill of phase 86 is
  // preferred, then the newest. A failed lookup is only logged.
  if (lvID == 0 && doc.ProjectID > 0) {
    try {
      if (auto r = DB.queryOpt("SELECT `id` FROM `gaeb_lvs` WHERE `project_id` = ? AND `betrieb_id` = ? ORDER BY "
                               "CASE WHEN `phase` = '86' THEN 0 ELSE 1 END, `created_at` DESC, `id` DESC LIMIT 1",
                               {doc.ProjectID, doc.BetriebID}))
        lvID = r->get<int64_t>(0);
    } catch (const std::exception& e) {
      // without the project's bill the document goes out as a bill of its own
      log::line(log::kWarnung, std::string("GAEB-Ausgabe: Leistungsverzeichnis des Projekts nicht lesbar: ") + e.what());
    }
  }
  if (lvID > 0) {
    std::optional<GaebLV> lv;
    try {
      lv = Get(lvID);
    } catch (const GaebLVNichtGefunden&) {
      lv.reset();  // the bill was deleted: the document goes out without it
    }
    // A bill of another business is treated like a deleted one: the document goes out as a bill of
    // its own.
    if (lv && lv->BetriebID == doc.BetriebID) {
      auto out = belegMitLV(*this, doc, *lv, b, c, zeilen, phase);
      out.second.insert(out.second.end(), andere.begin(), andere.end());
      return out;
    }
  }
  gaeb::Dokument d;
  d.Phase = phase;
  d.Projekt = firstNonEmptyStr({doc.Reference.value_or(""), doc.DocumentNumber});
  const std::string art = doc.DocumentType == "invoice"       ? "Rechnung"
                          : doc.DocumentType == "credit_note" ? "Gutschrift"
                                                              : "Angebot";
  d.ProjektBz = d.LVBez = art + " " + doc.DocumentNumber;
  d.LVName = gaebSchnitt(doc.DocumentNumber, 20);
  d.Waehrung = firstNonEmptyStr({doc.Currency, "EUR"});
  // The plain bill has a single level of four-digit items and no sections, so its lines are
  // numbered 0010, 0020 and so on directly at the top.
  d.Gliederung = {{"Item", "", 4, true}};
  d.Bieter = GaebBieter(b);
  d.Auftraggeber = GaebKunde(c);
  d.Vertragsnr = doc.ContractNumber.value_or("");
  for (size_t n = 0; n < zeilen.size(); n++) d.Knoten.push_back(belegKnoten(zeilen[n], eigenerTeil(n, 4, false), ""));
  if (d.Knoten.empty()) throw Invalid("der Beleg hat keine Positionen");
  return {std::move(d), {}};
}

namespace {

// Brings the spellings of a phase to the bare number: " x84 " and "X84" both become "84". Whether
// the phase is allowed is decided by the callers.
std::string gaebPhaseNormal(const std::string& p) {
  std::string s = toUpper(anschrift::trimLeer(p));
  if (!s.empty() && s[0] == 'X') s.erase(0, 1);
  return s;
}

// Looks through all levels for a position that counts towards the total but has a price of 0.
// Positions that do not count are passed over, but their children are still searched.
bool preisFehlt(const std::vector<gaeb::Knoten>& liste) {
  for (const gaeb::Knoten& k : liste)
    if ((k.Art == "position" && k.Summenwirksam() && k.EP == 0) || preisFehlt(k.Kinder)) return true;
  return false;
}

}  // namespace

GaebDatei GaebRepository::LVDatei(const GaebLV& lv, const Betrieb& b, const Customer* c,
                                  const std::string& phase) const {
  GaebDatei out;
  out.Phase = gaebPhaseNormal(phase);
  // Anything but these four phases, an empty one and the invoice phase 89 included, falls back to
  // the bid, 84.
  if (out.Phase != "81" && out.Phase != "83" && out.Phase != "84" && out.Phase != "86") out.Phase = "84";
  try {
    const gaeb::Dokument d = LVAusgabe(lv, &b, c);
    // Missing prices do not stop a bid; the file is still written and the hint goes along with it.
    if (out.Phase == "84" && preisFehlt(d.Knoten))
      out.Hinweise.push_back(
          "Hinweis: Nicht alle Positionen haben einen Einheitspreis - die Angebotsabgabe wurde trotzdem erzeugt.");
    out.Inhalt = gaeb::Schreiben(d, out.Phase, b.GaebVersion);
  } catch (const std::exception&) {
    rethrowWrapped("GAEB-Datei konnte nicht erzeugt werden");
  }
  return out;
}

GaebDatei GaebRepository::BelegDatei(const kh::betriebe::Document& doc, const Betrieb& b, const Customer* c,
                                     const std::string& phase, int64_t lv) const {
  GaebDatei out;
  // Checked before the try block so that this message reaches the caller as it is; errors raised
  // inside are wrapped with the general one.
  if (doc.DocumentType != "offer" && doc.DocumentType != "invoice")
    throw Invalid("Für diese Belegart gibt es keine GAEB-Ausgabe.");
  try {
    const std::string gewuenscht = gaebPhaseNormal(phase);
    // Without a usable phase the document decides: an invoice goes out as 89, an offer as 84 if a
    // bill is stored with it and as 81 if not. 83 is accepted by LVDatei but not here.
    if (gewuenscht == "81" || gewuenscht == "84" || gewuenscht == "86" || gewuenscht == "89") out.Phase = gewuenscht;
    else if (doc.DocumentType == "invoice") out.Phase = "89";
    else out.Phase = BelegPositionen(doc.ID).first > 0 ? "84" : "81";
    auto [d, hinweise] = BelegAusgabe(doc, &b, c, out.Phase, lv);
    out.Hinweise = std::move(hinweise);
    out.Inhalt = gaeb::Schreiben(d, out.Phase, b.GaebVersion);
  } catch (const std::exception&) {
    rethrowWrapped("GAEB-Datei konnte nicht erzeugt werden");
  }
  return out;
}

}  // namespace kh::betriebe
