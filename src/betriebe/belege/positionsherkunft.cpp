// The line links of the conversions: agreements, what is delivered and
// billed of a line, and the offer's document discount in parts.
#include "betriebe/belege/positionsherkunft.h"

#include <algorithm>
#include <cmath>

#include "betriebe/belege/belegsummen.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::betriebe {

namespace {

// A live invoice: one that bills (neither cancelled nor a cancellation).
constexpr const char* kLebendeRechnung =
    "inv.`document_type` = 'invoice' AND inv.`status` <> 'cancelled' AND inv.`cancelled_by_document_id` IS NULL";

// Rates are used as map keys and compared with ==, so every rate read here passes through this
// rounding to two places first. A stored 19.000001 and a 19.0 then share one entry instead of
// making two that each see half of the amounts.
double herkunftSatz(double s) { return money::RoundN(s, 2); }

}  // namespace

// Rounding to four places removes the residue of the subtraction: 0.3 less 0.1 comes out as 0.2,
// not 0.19999999999999998.
double Lieferzeile::geliefert() const { return money::RoundN(menge - zurueck, 4); }

// Looks exactly one link back, from a line to its source line. The key of the result is the id of
// the line that was asked for, while `zeile` and `beleg` name the source. A line taken from a
// delivery-note line is missing from the map, as is one without a source, so look ids up with find
// or count and never with at() unchecked.
std::map<int64_t, Vereinbarung> vereinbarungenTx(db::Session& s, const std::vector<int64_t>& zeilen) {
  std::map<int64_t, Vereinbarung> out;
  // With no lines there is nothing to ask, and the IN list below would have no entries.
  if (zeilen.empty()) return out;
  db::Params p;
  const std::string liste = db::inListe(zeilen, p);
  for (const auto& r :
       s.query("SELECT d.`id`, o.`id`, o.`document_id`, o.`unit_price_net`, o.`unit_price_gross`, o.`discount_pct`, "
               "o.`tax_rate`, o.`tax_category`, o.`purchase_price_net` FROM `document_items` d JOIN `document_items` o "
               "ON o.`id` = d.`source_item_id` JOIN `documents` q ON q.`id` = o.`document_id` WHERE d.`id` IN (" +
                   liste + ") AND q.`document_type` <> 'delivery_note'",
               p)) {
    Vereinbarung v;
    v.zeile = r.get<int64_t>(1);
    v.beleg = r.get<int64_t>(2);
    v.preisNetto = r.get<double>(3);
    v.preisBrutto = r.get<double>(4);
    v.rabattPct = r.get<double>(5);
    v.satz = r.get<double>(6);
    v.kategorie = r.get<std::string>(7);
    v.ekNetto = r.get<double>(8);
    out[r.get<int64_t>(0)] = v;
  }
  return out;
}

// Sums the quantities of the invoice lines whose `source_item_id` is one of the lines. If two live
// invoices took 4 and 3 of a line of 10, its entry is 7. A line nothing was billed of has no entry
// at all, which the callers read as 0. Only direct links count: what was billed through a delivery
// note stands under the delivery-note line, not under the offer line.
std::map<int64_t, double> berechnetTx(db::Session& s, const std::vector<int64_t>& zeilen, int64_t ohne) {
  std::map<int64_t, double> out;
  if (zeilen.empty()) return out;
  // `ohne` has to be the first parameter because its placeholder stands before the IN list in the
  // statement. Swapping the two conditions means swapping the parameters as well.
  db::Params p{ohne};
  const std::string liste = db::inListe(zeilen, p);
  for (const auto& r : s.query(std::string("SELECT i.`source_item_id`, SUM(i.`quantity`) FROM `document_items` i JOIN "
                                           "`documents` inv ON inv.`id` = i.`document_id` WHERE ") +
                                   kLebendeRechnung + " AND inv.`id` <> ? AND i.`source_item_id` IN (" + liste +
                                   ") GROUP BY i.`source_item_id`",
                               p))
    out[r.get<int64_t>(0)] = money::RoundN(r.get<double>(1), 4);
  return out;
}

// Drafts and finalised notes are both listed, and `final` tells them apart. The returns are summed
// in a subquery per line; joined directly, a line with two return entries would appear twice and
// its quantity would count double.
std::vector<Lieferzeile> lieferzeilenTx(db::Session& s, int64_t angebot) {
  std::vector<Lieferzeile> out;
  // From the offer's lines to the lines made of them (CROSS JOIN keeps that
  // order on SQLite): the read grows with the offer, not with the notes.
  for (const auto& r :
       s.query("SELECT d.`id`, d.`source_item_id`, ls.`id`, COALESCE(ls.`document_number`, ''), COALESCE(ls.`is_locked`, "
               "0), d.`quantity`, (SELECT COALESCE(SUM(rt.`quantity`), 0) FROM `document_item_returns` rt WHERE "
               "rt.`document_item_id` = d.`id`) FROM `document_items` o CROSS JOIN `document_items` d ON "
               "d.`source_item_id` = o.`id` CROSS JOIN `documents` ls ON ls.`id` = d.`document_id` WHERE o.`document_id` = ? AND "
               "ls.`document_type` = 'delivery_note' ORDER BY ls.`id`, d.`position`, d.`id`",
               {angebot})) {
    Lieferzeile z;
    z.zeile = r.get<int64_t>(0);
    z.angebotsZeile = r.get<int64_t>(1);
    z.lieferschein = r.get<int64_t>(2);
    z.nummer = r.get<std::string>(3);
    z.final = r.get<int64_t>(4) == 1;
    z.menge = r.get<double>(5);
    // The quantity stays as it is on the note and the returns are kept beside it, because
    // angebotVollstaendigTx needs the returned part alone while geliefert() gives the difference.
    z.zurueck = r.get<double>(6);
    out.push_back(std::move(z));
  }
  return out;
}

// Tries two sources in turn: discount lines already standing on the offer, and only if there are
// none the discount of the offer's head. Either way the result has at most one entry per rounded
// rate, which rabattAnteileTx relies on when it sets each entry against the amount already taken
// at that rate.
std::vector<Angebotsrabatt> angebotsrabattTx(db::Session& s, int64_t angebot) {
  // The net of the lines that are not discounts, per rounded rate. It is added up with += because
  // two stored rates can fall on the same rounded key.
  std::map<double, double> basis;
  for (const auto& r : s.query("SELECT `tax_rate`, SUM(`line_net`) FROM `document_items` WHERE `document_id` = ? AND "
                               "COALESCE(`item_type`, 'normal') <> 'discount' GROUP BY `tax_rate`",
                               {angebot}))
    basis[herkunftSatz(r.get<double>(0))] += r.get<double>(1);
  std::vector<Angebotsrabatt> out;
  // Adds an amount to the entry of its rate or opens a new one. Two discount lines at 19 % of
  // -10.00 and -5.50 end as one entry of -15.50, which keeps the category, name and line id of the
  // first. For a rate without other lines `basis[satz]` yields 0, and rabattAnteileTx then takes
  // no proportional share of it.
  auto dazu = [&](double satz, const std::string& kat, const std::string& name, int64_t zeile, double betrag) {
    satz = herkunftSatz(satz);
    for (auto& a : out)
      if (a.satz == satz) {
        a.betrag = money::RoundN(a.betrag + betrag, 2);
        return;
      }
    out.push_back({satz, kat, name, zeile, money::RoundN(betrag, 2), money::RoundN(basis[satz], 4)});
  };
  // The offer's own discount lines, as its finalisation made them.
  for (const auto& r : s.query("SELECT `tax_rate`, `tax_category`, `name`, `id`, `line_net` FROM `document_items` WHERE "
                               "`document_id` = ? AND `item_type` = 'discount' ORDER BY `position`, `id`",
                               {angebot}))
    dazu(r.get<double>(0), r.get<std::string>(1), r.get<std::string>(2), r.get<int64_t>(3), r.get<double>(4));
  // Discount lines on the offer already contain the head's discount, so going on from here would
  // count it twice.
  if (!out.empty()) return out;
  // Else the discount of its head, divided by rate as the finalisation does.
  auto k = s.queryOpt("SELECT COALESCE(`global_discount_type`, ''), COALESCE(`global_discount_value`, 0) FROM "
                      "`documents` WHERE `id` = ?",
                      {angebot});
  if (!k) return out;
  const std::string typ = k->get<std::string>(0);
  const double wert = k->get<double>(1);
  // An empty or unknown type and a value of zero or less all mean that there is no discount.
  if ((typ != "percent" && typ != "absolute") || wert <= 0) return out;
  struct gruppe {
    double satz;
    std::string kat;
    double netto;
  };
  std::vector<gruppe> gruppen;
  // B is the net of the groups that get a share, T and G are the tax and gross of all lines.
  // globalDiscountNet turns the head's value into the net discount D from them.
  double B = 0, T = 0, G = 0;
  for (const auto& r : s.query("SELECT `tax_rate`, UPPER(TRIM(COALESCE(`tax_category`, ''))), SUM(`line_net`), "
                               "SUM(`line_tax`), SUM(`line_gross`) FROM `document_items` WHERE `document_id` = ? GROUP "
                               "BY `tax_rate`, UPPER(TRIM(COALESCE(`tax_category`, '')))",
                               {angebot})) {
    T += r.get<double>(3);
    G += r.get<double>(4);
    // A group whose net is zero or negative gets no share. That keeps each quotient netto / B
    // between 0 and 1 and lets the check below stop before a division by zero.
    if (r.get<double>(2) > 0) {
      gruppen.push_back({herkunftSatz(r.get<double>(0)), r.get<std::string>(1), r.get<double>(2)});
      B += r.get<double>(2);
    }
  }
  if (B <= 0) return out;
  // The order has consequences: the last group, the one with the lowest rate, takes the rounding
  // remainder. Among groups of one rate the first category in the alphabet comes first, and its
  // category and name survive when `dazu` merges them.
  std::stable_sort(gruppen.begin(), gruppen.end(), [](const gruppe& a, const gruppe& b) {
    if (a.satz != b.satz) return a.satz > b.satz;
    return a.kat < b.kat;
  });
  const double D = globalDiscountNet(typ, wert, B, T, G);
  // `rest` carries what is not yet distributed. With D = 10.00 and three groups of 100.00 net
  // each, the first two get 3.33 and the last gets the remaining 3.34, so the parts add up to D.
  double rest = D;
  for (size_t i = 0; i < gruppen.size(); ++i) {
    double anteil = money::RoundN(gruppen[i].netto / B * D, 2);
    if (i + 1 == gruppen.size()) anteil = money::RoundN(rest, 2);
    rest -= anteil;
    std::string name = typ == "percent" ? "Gesamtrabatt " + fmtde::Qty(wert) + " %" : "Gesamtrabatt";
    if (gruppen[i].satz > 0) name += " (" + fmtde::Qty(gruppen[i].satz) + " %)";
    // An empty category, S and Z are settled by the rate alone: S above 0 %, Z at 0 %. Other
    // categories are kept as they stand on the lines.
    const std::string kat = gruppen[i].kat.empty() || gruppen[i].kat == "S" || gruppen[i].kat == "Z"
                                ? (gruppen[i].satz > 0 ? "S" : "Z")
                                : gruppen[i].kat;
    // Line id 0 marks a share that has no discount line on the offer behind it; the sign turns
    // here, since discounts are held as negative net.
    dazu(gruppen[i].satz, kat, name, 0, -anteil);
  }
  return out;
}

// Finds the taken discount by line type and `source_document_id`, not by `source_item_id`, because
// a discount from the offer's head has no line to point to. A rate nothing was taken of is missing
// from the map.
std::map<double, double> rabattBerechnetTx(db::Session& s, int64_t angebot, int64_t ohne) {
  std::map<double, double> out;
  for (const auto& r : s.query(std::string("SELECT i.`tax_rate`, SUM(i.`line_net`) FROM `document_items` i JOIN "
                                           "`documents` inv ON inv.`id` = i.`document_id` WHERE ") +
                                   kLebendeRechnung +
                                   " AND inv.`id` <> ? AND i.`item_type` = 'discount' AND i.`source_document_id` = ? "
                                   "GROUP BY i.`tax_rate`",
                               {ohne, angebot}))
    out[herkunftSatz(r.get<double>(0))] += r.get<double>(1);
  return out;
}

std::vector<Rabattanteil> rabattAnteileTx(db::Session& s, int64_t angebot, const std::map<double, double>& netto,
                                          bool vollstaendig, int64_t ohne) {
  std::vector<Rabattanteil> out;
  const auto rabatte = angebotsrabattTx(s, angebot);
  if (rabatte.empty()) return out;
  const auto schon = rabattBerechnetTx(s, angebot, ohne);
  for (const auto& a : rabatte) {
    const double bisher = schon.count(a.satz) ? schon.at(a.satz) : 0.0;
    const double offen = money::RoundN(a.betrag - bisher, 2);  // negative, or 0 when taken
    double anteil = 0;
    if (vollstaendig) {
      // The completing invoice takes the rest of every rate, even of one it has no lines for;
      // `netto` is not looked at.
      anteil = offen;
    } else {
      const auto n = netto.find(a.satz);
      if (n == netto.end() || a.basis <= 0) continue;
      anteil = money::RoundN(a.betrag * n->second / a.basis, 2);
      // Both values are negative, so the larger one is the smaller discount.
      anteil = std::max(anteil, offen);  // never more than is left
    }
    // Drops shares of less than half a cent, and also positive ones, which arise when more was
    // taken than the offer granted. No discount line is made for them.
    if (anteil > -0.005) continue;
    out.push_back({a.satz, anteil, a.kategorie, a.name, a.zeile});
  }
  return out;
}

namespace {
// Empty texts and ids of 0 or below are stored as NULL, so an absent link never looks like a
// reference to a row 0.
db::Value uebernahmeText(const std::string& s) { return s.empty() ? db::Value(db::Null{}) : db::Value(s); }
db::Value uebernahmeID(int64_t id) { return id > 0 ? db::Value(id) : db::Value(db::Null{}); }
}  // namespace

// Each step works on the already rounded result of the one before, so the order matters. 3 pieces
// at 9.99 with 10 % discount and 19 % tax give a basis of 29.97, a discount of 2.997, net 26.973,
// tax 5.1249 and gross 32.0979. `preisBrutto` is not touched and has to be set by the caller.
void Uebernahmezeile::betraegeRechnen() {
  const double basis = money::RoundN(menge * preisNetto, 4);
  rabattBetrag = money::RoundN(basis * rabattPct / 100.0, 4);
  netto = money::RoundN(basis - rabattBetrag, 4);
  steuer = money::RoundN(netto * satz / 100.0, 4);
  brutto = money::RoundN(netto + steuer, 4);
}

// Writes the amounts just as the struct holds them: betraegeRechnen has to run first, or the
// amounts have to be set by hand as rabattzeile does. Other lines at the same or a later position
// are not moved. An empty category is stored as S.
void uebernahmeEinfuegenTx(db::Session& s, int64_t beleg, int64_t position, const Uebernahmezeile& z) {
  s.exec("INSERT INTO `document_items` (`document_id`, `position`, `item_type`, `variant_id`, `sku`, `name`, "
         "`short_description`, `description`, `quantity`, `unit_code`, `unit_price_net`, `unit_price_gross`, "
         "`discount_pct`, `discount_amount`, `tax_rate`, `tax_category`, `purchase_price_net`, `line_net`, `line_tax`, "
         "`line_gross`, `source_document_id`, `source_item_id`, `regular_tax_rate`, `gaeb_item_id`, `gaeb_oz`) VALUES "
         "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
         {beleg, position, z.typ, uebernahmeID(z.variante), uebernahmeText(z.sku), z.name, uebernahmeText(z.kurz),
          uebernahmeText(z.lang), z.menge, z.einheit.empty() ? db::Value(db::Null{}) : db::Value(z.einheit),
          z.preisNetto, z.preisBrutto, z.rabattPct, z.rabattBetrag, z.satz, z.kategorie.empty() ? "S" : z.kategorie,
          z.ekNetto, z.netto, z.steuer, z.brutto, uebernahmeID(z.quelleBeleg), uebernahmeID(z.quelleZeile),
          z.regulaererSatz, uebernahmeID(z.gaebZeile), uebernahmeText(z.gaebOZ)});
}

// Sets the amounts directly, with tax and gross rounded to cents and not to the four places of
// betraegeRechnen. A share of -20.00 at 19 % gives tax -3.80 and gross -23.80; with quantity 1 the
// unit prices equal the line amounts.
Uebernahmezeile rabattzeile(int64_t angebot, const Rabattanteil& a) {
  Uebernahmezeile z;
  z.typ = "discount";
  z.name = a.name.empty() ? "Gesamtrabatt" : a.name;
  z.einheit = "LS";
  z.menge = 1;
  z.preisNetto = a.betrag;
  z.satz = a.satz;
  z.kategorie = a.kategorie.empty() ? (a.satz > 0 ? "S" : "Z") : a.kategorie;
  z.netto = a.betrag;
  z.steuer = money::RoundN(a.betrag * a.satz / 100.0, 2);
  z.brutto = money::RoundN(z.netto + z.steuer, 2);
  z.preisBrutto = z.brutto;
  // This link together with the type "discount" is what rabattBerechnetTx searches for. Without it
  // the next invoice would take the same discount again.
  z.quelleBeleg = angebot;
  z.quelleZeile = a.zeile;
  return z;
}

// Must run after the invoice's lines are written, since it reads the billed quantities from the
// database. Of 10 delivered with 2 returned, 8 remain to be billed; as soon as live invoices reach
// 8 the line is done. A single open line keeps the whole note from being marked.
bool lieferscheinBerechnetMarkierenTx(db::Session& s, int64_t lieferschein) {
  std::vector<int64_t> ids;
  std::map<int64_t, double> zuBerechnen;
  for (const auto& r : s.query("SELECT d.`id`, d.`quantity` - (SELECT COALESCE(SUM(rt.`quantity`), 0) FROM "
                               "`document_item_returns` rt WHERE rt.`document_item_id` = d.`id`) FROM `document_items` d "
                               "WHERE d.`document_id` = ?",
                               {lieferschein})) {
    ids.push_back(r.get<int64_t>(0));
    zuBerechnen[r.get<int64_t>(0)] = r.get<double>(1);
  }
  // A note without lines is not marked, although no line of it is open.
  if (ids.empty()) return false;
  const auto berechnet = berechnetTx(s, ids);
  for (const auto& [id, menge] : zuBerechnen)
    if (menge > 0.00005 && money::RoundN(menge - (berechnet.count(id) ? berechnet.at(id) : 0.0), 4) > 0.00005)
      return false;
  // The conditions sit in the UPDATE itself, so a draft note is left alone, and a second call
  // changes no row and returns false.
  return s
             .exec("UPDATE `documents` SET `status` = 'billed' WHERE `id` = ? AND `document_type` = 'delivery_note' "
                   "AND `is_locked` = 1 AND `status` <> 'billed'",
                   {lieferschein})
             .rowsAffected == 1;
}

// Only gathers the candidates by the source document of the invoice's lines; whether a note is
// really billed in full is decided for each one by lieferscheinBerechnetMarkierenTx.
void lieferscheineAbrechnenTx(db::Session& s, int64_t rechnung) {
  // from the invoice's lines (CROSS JOIN keeps that order on SQLite)
  for (const auto& r : s.query("SELECT DISTINCT ls.`id` FROM `document_items` i CROSS JOIN `documents` ls ON ls.`id` = "
                               "i.`source_document_id` WHERE i.`document_id` = ? AND ls.`document_type` = "
                               "'delivery_note' AND ls.`is_locked` = 1 AND ls.`status` <> 'billed' ORDER BY ls.`id`",
                               {rechnung}))
    lieferscheinBerechnetMarkierenTx(s, r.get<int64_t>(0));
}

// Starts from the quantity of each offer line and subtracts what is settled on both paths. Of 10
// pieces, 4 billed straight from the offer and 6 delivered, of which 1 came back and 5 were
// billed, leave 0. An offer with no line that counts here is complete.
bool angebotVollstaendigTx(db::Session& s, int64_t angebot) {
  std::map<int64_t, double> offen;
  std::vector<int64_t> ids;
  for (const auto& r : s.query("SELECT `id`, `quantity` FROM `document_items` WHERE `document_id` = ? AND "
                               "COALESCE(`item_type`, 'normal') <> 'discount' AND `quantity` > 0",
                               {angebot})) {
    offen[r.get<int64_t>(0)] = r.get<double>(1);
    ids.push_back(r.get<int64_t>(0));
  }
  for (const auto& [id, menge] : berechnetTx(s, ids)) offen[id] -= menge;
  const auto lieferung = lieferzeilenTx(s, angebot);
  std::vector<int64_t> ls;
  for (const auto& l : lieferung) ls.push_back(l.zeile);
  const auto ueberLs = berechnetTx(s, ls);
  // A delivered piece that is not yet billed stays open: only its billing or its return lowers the
  // rest, not the delivery itself.
  for (const auto& l : lieferung)
    offen[l.angebotsZeile] -= (ueberLs.count(l.zeile) ? ueberLs.at(l.zeile) : 0.0) + l.zurueck;
  // Every line is judged by itself. One billed beyond its quantity goes below zero and counts as
  // done, but does not make up for another that is still open.
  for (const auto& [id, rest] : offen)
    if (money::RoundN(rest, 4) > 0.00005) return false;
  return true;
}

}  // namespace kh::betriebe
