// Down payments and final invoices of a supplier, as the recipient holds
// them.
//
// A final invoice deducts (BT-113) what its down payments received and
// carries the rest of those not paid (BT-115). Which of the named down
// payments carry their own amounts follows from the recipient's records
// and that sum: a booked down payment (booked only once paid, so its input
// VAT was deductible) is always set off; once every named down payment is
// held, those whose gross amounts make up what the final invoice still
// counts as prepaid are set off and the others are included. A final
// invoice booked before its down payments arrive carries them all.
#include "betriebe/eingang/eingang_anzahlungen.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "betriebe/eingang/vorschlaege.h"
#include "common/error.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::betriebe::eingang {

const char* const kAnzahlungErstMitZahlung =
    "Anzahlungsrechnung: die Vorsteuer ist erst abziehbar, wenn die Anzahlung gezahlt ist (§ 15 Abs. 1 Satz 1 Nr. 1 "
    "Satz 3 UStG) – bitte mit Zahlungsdatum und Zahlungskonto buchen, sobald sie gezahlt ist.";

namespace {

using money::RoundN;

int64_t cent(double v) { return std::llround(v * 100); }

struct Rechnung {
  int64_t ID = 0, BetriebID = 0, ContactID = 0;
  std::string Nummer, Status, UStID;
  double Netto = 0, Steuer = 0, Brutto = 0, Bezahlt = 0;
  bool gebucht() const { return Status == "booked" || Status == "paid"; }
};

constexpr const char* kRechnungSpalten =
    "SELECT `id`, `betrieb_id`, COALESCE(`contact_id`, 0), `invoice_number`, `status`, COALESCE(`vendor_vat_id`, ''), "
    "`total_net`, `total_tax`, `total_gross`, COALESCE(`paid_amount`, 0) FROM `incoming_invoices` WHERE `id` = ?";

std::optional<Rechnung> laden(db::Tx& tx, int64_t id) {
  auto r = tx.queryOpt(kRechnungSpalten, {id});
  if (!r) return std::nullopt;
  Rechnung x;
  x.ID = r->get<int64_t>(0);
  x.BetriebID = r->get<int64_t>(1);
  x.ContactID = r->get<int64_t>(2);
  x.Nummer = trim(r->get<std::string>(3));
  x.Status = r->get<std::string>(4);
  x.UStID = r->get<std::string>(5);
  x.Netto = r->get<double>(6);
  x.Steuer = r->get<double>(7);
  x.Brutto = r->get<double>(8);
  x.Bezahlt = r->get<double>(9);
  return x;
}

void notizAnhaengen(db::Tx& tx, int64_t id, const std::string& text) {
  auto r = tx.queryRow("SELECT COALESCE(`notes`, '') FROM `incoming_invoices` WHERE `id` = ?", {id});
  tx.exec("UPDATE `incoming_invoices` SET `notes` = ? WHERE `id` = ?", {trim(r.get<std::string>(0) + " " + text), id});
}

struct Verknuepfung {
  int64_t ID = 0;
  std::string Nummer, Stand;
  int64_t AnzahlungID = 0;
};

std::vector<Verknuepfung> verknuepfungen(db::Tx& tx, int64_t finalID) {
  std::vector<Verknuepfung> out;
  for (const auto& r : tx.query("SELECT `id`, `down_payment_number`, `state`, COALESCE(`down_payment_invoice_id`, 0) "
                                "FROM `incoming_down_payment_links` WHERE `final_invoice_id` = ? ORDER BY `id`",
                                {finalID}))
    out.push_back({r.get<int64_t>(0), r.get<std::string>(1), r.get<std::string>(2), r.get<int64_t>(3)});
  return out;
}

// The held invoice of that number from the final invoice's supplier: the
// same contact, or the same VAT id.
int64_t anzahlungFinden(db::Tx& tx, const Rechnung& f, const std::string& nummer) {
  std::vector<std::string> oder;
  db::Params p{f.BetriebID, nummer, f.ID};
  if (f.ContactID > 0) {
    oder.push_back("`contact_id` = ?");
    p.push_back(f.ContactID);
  }
  if (!trim(f.UStID).empty()) {
    oder.push_back("COALESCE(`vendor_vat_id`, '') = ?");
    p.push_back(trim(f.UStID));
  }
  if (oder.empty()) return 0;
  auto r = tx.queryOpt("SELECT `id` FROM `incoming_invoices` WHERE `betrieb_id` = ? AND `invoice_number` = ? AND `id` "
                       "<> ? AND `total_gross` > 0 AND `status` <> 'cancelled' AND (" +
                           join(oder, " OR ") + ") ORDER BY `id` DESC LIMIT 1",
                       p);
  return r ? r->get<int64_t>(0) : 0;
}

// What one evaluation of a final invoice did, for its sentences.
struct Ergebnis {
  std::vector<std::string> verrechnet, enthalten, offen, nichtMoeglich, doppelt;
  double netto = 0, steuer = 0;
  std::map<int64_t, std::string> stand;  // down payment id -> new state
  std::string text;                      // the sentences
};

// The down payment's VAT rows subtracted from the final invoice's rate by
// rate, its gross from what is due and from what counts as prepaid. False
// (nothing changed) when a rate of the down payment is missing in the final
// invoice: the rest per rate would be unknown, the user decides.
bool verrechnen(db::Tx& tx, const Rechnung& f, const Rechnung& a, Ergebnis& e) {
  const auto zeilen = tx.query("SELECT `tax_rate`, `net_amount`, `tax_amount` FROM `incoming_invoice_taxes` WHERE "
                               "`incoming_invoice_id` = ? ORDER BY `id`",
                               {a.ID});
  const auto ziel = tx.query("SELECT `id`, `tax_rate` FROM `incoming_invoice_taxes` WHERE `incoming_invoice_id` = ? "
                             "ORDER BY `id`",
                             {f.ID});
  if (zeilen.empty()) return false;
  std::vector<int64_t> treffer;
  for (const auto& z : zeilen) {
    int64_t t = 0;
    for (const auto& y : ziel)
      if (std::fabs(y.get<double>(1) - z.get<double>(0)) < 0.005) t = y.get<int64_t>(0);
    if (t == 0) return false;
    treffer.push_back(t);
  }
  // What is taken is kept with the link, so that undoing either invoice
  // gives the final invoice back exactly what it carried.
  auto link = tx.queryOpt("SELECT `id` FROM `incoming_down_payment_links` WHERE `final_invoice_id` = ? AND "
                          "`down_payment_invoice_id` = ? ORDER BY `id` LIMIT 1",
                          {f.ID, a.ID});
  if (!link) throw Error("Verknüpfung der Anzahlungsrechnung " + a.Nummer + " fehlt");
  const int64_t linkID = link->get<int64_t>(0);
  tx.exec("DELETE FROM `incoming_down_payment_set_offs` WHERE `link_id` = ?", {linkID});
  double netto = 0, steuer = 0;
  for (size_t k = 0; k < zeilen.size(); ++k) {
    const double n = zeilen[k].get<double>(1), s = zeilen[k].get<double>(2);
    tx.exec("UPDATE `incoming_invoice_taxes` SET `net_amount` = ROUND(`net_amount` - ?, 2), `tax_amount` = "
            "ROUND(`tax_amount` - ?, 2) WHERE `id` = ?",
            {n, s, treffer[k]});
    tx.exec("INSERT INTO `incoming_down_payment_set_offs` (`link_id`, `tax_rate`, `net_amount`, `tax_amount`) VALUES "
            "(?, ?, ?, ?)",
            {linkID, zeilen[k].get<double>(0), RoundN(n, 2), RoundN(s, 2)});
    netto += n;
    steuer += s;
  }
  const double brutto = RoundN(a.Brutto, 2);
  const double bezahlt = laden(tx, f.ID)->Bezahlt;
  const double abzug = RoundN(std::min(std::max(bezahlt, 0.0), brutto), 2);
  tx.exec("UPDATE `incoming_invoices` SET `total_net` = ROUND(`total_net` - ?, 2), `total_tax` = ROUND(`total_tax` - "
          "?, 2), `total_gross` = ROUND(`total_gross` - ?, 2), `paid_amount` = ROUND(`paid_amount` - ?, 2), "
          "`prepaid_amount` = CASE WHEN `prepaid_amount` > ? THEN ROUND(`prepaid_amount` - ?, 2) ELSE 0 END WHERE "
          "`id` = ?",
          {RoundN(netto, 2), RoundN(steuer, 2), brutto, abzug, abzug, abzug, f.ID});
  tx.exec("UPDATE `incoming_down_payment_links` SET `set_off_gross` = ?, `set_off_paid` = ? WHERE `id` = ?",
          {brutto, abzug, linkID});
  e.netto += netto;
  e.steuer += steuer;
  e.verrechnet.push_back(a.Nummer);
  e.stand[a.ID] = "set_off";
  return true;
}

// The final invoice carries the down payment: closed, nothing more to pay,
// never booked on its own.
void einschliessen(db::Tx& tx, const Rechnung& f, const Rechnung& a, Ergebnis& e) {
  // The status it had comes back when the final invoice is undone.
  tx.exec("UPDATE `incoming_down_payment_links` SET `prior_status` = ? WHERE `final_invoice_id` = ? AND "
          "`down_payment_invoice_id` = ?",
          {a.Status, f.ID, a.ID});
  tx.exec("UPDATE `incoming_invoices` SET `status` = 'cancelled', `invoice_kind` = 'down_payment' WHERE `id` = ?",
          {a.ID});
  notizAnhaengen(tx, a.ID,
                 "In der Schlussrechnung " + f.Nummer +
                     " enthalten (nicht als Vorauszahlung abgezogen): auf diese Anzahlungsrechnung ist nichts mehr zu "
                     "zahlen, ihre Vorsteuer zieht die Schlussrechnung.");
  e.enthalten.push_back(a.Nummer);
  e.stand[a.ID] = "included";
}

// The subset of the gross amounts (in list order) that adds up to ziel;
// none when no subset does or there are too many to try.
std::optional<std::vector<bool>> teilmenge(const std::vector<int64_t>& betraege, int64_t ziel) {
  const size_t n = betraege.size();
  if (n > 16) return std::nullopt;
  for (uint32_t m = 0; m < (1u << n); ++m) {
    int64_t s = 0;
    for (size_t i = 0; i < n; ++i)
      if (m & (1u << i)) s += betraege[i];
    if (s != ziel) continue;
    std::vector<bool> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = (m & (1u << i)) != 0;
    return out;
  }
  return std::nullopt;
}

std::string liste(const std::vector<std::string>& v) { return join(v, ", "); }

// Decides and applies what can be decided for the final invoice; the
// sentences of the final invoice go to its notes and are returned.
Ergebnis abgleichen(db::Tx& tx, int64_t finalID) {
  Ergebnis e;
  const auto f0 = laden(tx, finalID);
  if (!f0 || f0->Status == "cancelled") return e;
  const Rechnung f = *f0;
  auto links = verknuepfungen(tx, finalID);
  for (auto& l : links) {
    if (l.AnzahlungID > 0 || l.Stand != "open") continue;
    l.AnzahlungID = anzahlungFinden(tx, f, l.Nummer);
    if (l.AnzahlungID > 0) {
      tx.exec("UPDATE `incoming_down_payment_links` SET `down_payment_invoice_id` = ? WHERE `id` = ?",
              {l.AnzahlungID, l.ID});
      tx.exec("UPDATE `incoming_invoices` SET `invoice_kind` = 'down_payment' WHERE `id` = ? AND `invoice_kind` = "
              "'standard'",
              {l.AnzahlungID});
    }
  }
  std::map<int64_t, Rechnung> anzahlungen;
  bool alleDa = true;
  for (const auto& l : links) {
    if (l.AnzahlungID == 0) {
      alleDa = false;
      if (l.Stand == "open") e.offen.push_back(l.Nummer);
      continue;
    }
    if (auto a = laden(tx, l.AnzahlungID)) anzahlungen.emplace(l.AnzahlungID, *a);
  }
  // Booked down payments carry their own amounts; a final invoice that is
  // booked carries every down payment not booked.
  std::vector<const Rechnung*> unentschieden;
  for (const auto& l : links) {
    if (l.Stand != "open" || l.AnzahlungID == 0 || !anzahlungen.count(l.AnzahlungID)) continue;
    const Rechnung& a = anzahlungen.at(l.AnzahlungID);
    if (a.gebucht()) {
      if (f.gebucht()) {
        e.doppelt.push_back(a.Nummer);
        e.stand[a.ID] = "set_off";
      } else if (!verrechnen(tx, f, a, e)) {
        e.nichtMoeglich.push_back(a.Nummer);
      }
    } else if (f.gebucht()) {
      einschliessen(tx, f, a, e);
    } else {
      unentschieden.push_back(&a);
    }
  }
  if (!f.gebucht() && alleDa && !unentschieden.empty() && e.nichtMoeglich.empty()) {
    // What the final invoice still counts as prepaid is what the down
    // payments not yet set off received.
    const Rechnung jetzt = *laden(tx, f.ID);
    std::vector<int64_t> betraege;
    for (const auto* a : unentschieden) betraege.push_back(cent(a->Brutto));
    if (auto wahl = teilmenge(betraege, cent(jetzt.Bezahlt))) {
      for (size_t i = 0; i < unentschieden.size(); ++i)
        if ((*wahl)[i] && !verrechnen(tx, f, *unentschieden[i], e))
          e.nichtMoeglich.push_back(unentschieden[i]->Nummer);
      if (e.nichtMoeglich.empty())
        for (size_t i = 0; i < unentschieden.size(); ++i)
          if (!(*wahl)[i]) einschliessen(tx, f, *unentschieden[i], e);
    } else {
      for (const auto* a : unentschieden) e.nichtMoeglich.push_back(a->Nummer);
    }
  } else {
    for (const auto* a : unentschieden) e.offen.push_back(a->Nummer);
  }
  for (const auto& [id, stand] : e.stand)
    tx.exec("UPDATE `incoming_down_payment_links` SET `state` = ? WHERE `final_invoice_id` = ? AND "
            "`down_payment_invoice_id` = ?",
            {stand, finalID, id});

  std::string text;
  if (!e.verrechnet.empty()) {
    std::string rest;
    for (const auto& t : tx.query("SELECT `tax_rate`, `net_amount`, `tax_amount` FROM `incoming_invoice_taxes` WHERE "
                                  "`incoming_invoice_id` = ? ORDER BY `tax_rate` DESC, `id`",
                                  {finalID})) {
      if (!rest.empty()) rest += ", ";
      rest += "netto " + fmtde::Money(t.get<double>(1)) + " mit USt " + fmtde::Money(t.get<double>(2)) + " (" +
              fmtde::germanThousands(t.get<double>(0), 0) + " %)";
    }
    text += " Schlussrechnung: die Anzahlungsrechnung(en) " + liste(e.verrechnet) +
            " sind bereits erfasst und mit netto " + fmtde::Money(RoundN(e.netto, 2)) + " und USt " +
            fmtde::Money(RoundN(e.steuer, 2)) + " verrechnet; vorgeschlagen wird nur der Rest: " + rest + ".";
  }
  if (!e.enthalten.empty())
    text += " Die Anzahlungsrechnung(en) " + liste(e.enthalten) +
            " sind in dieser Schlussrechnung enthalten (nicht als Vorauszahlung abgezogen) und wurden geschlossen: auf "
            "sie ist nichts mehr zu zahlen.";
  if (!e.doppelt.empty())
    text += " Achtung: die Anzahlungsrechnung(en) " + liste(e.doppelt) +
            " und diese Schlussrechnung sind beide gebucht – die Vorsteuer der Anzahlung ist doppelt gezogen; bitte "
            "die Buchung der Schlussrechnung berichtigen.";
  if (!e.nichtMoeglich.empty())
    text += " Die Anzahlungsrechnung(en) " + liste(e.nichtMoeglich) +
            " ließen sich nicht verrechnen (Steuersätze oder Vorauszahlung passen nicht zur Schlussrechnung) – bitte "
            "prüfen.";
  if (!text.empty()) notizAnhaengen(tx, finalID, trim(text));
  if (!e.offen.empty())
    text += " Noch nicht erfasst oder verrechnet: Anzahlungsrechnung(en) " + liste(e.offen) +
            "; sie werden verrechnet, sobald sie erfasst sind.";
  e.text = text;
  return e;
}

// The final invoice carries the set-off down payment again: its VAT
// breakdown, totals and paid amount get back what the link took. False
// when the link took nothing (both invoices were booked when they met).
bool zurueckgeben(db::Tx& tx, int64_t linkID, int64_t finalID, double& netto, double& steuer) {
  auto l = tx.queryRow("SELECT `set_off_gross`, COALESCE(`set_off_paid`, 0) FROM `incoming_down_payment_links` WHERE "
                       "`id` = ?",
                       {linkID});
  if (l.at(0).isNull()) return false;
  netto = steuer = 0;
  for (const auto& t : tx.query("SELECT `tax_rate`, `net_amount`, `tax_amount` FROM `incoming_down_payment_set_offs` "
                                "WHERE `link_id` = ? ORDER BY `id`",
                                {linkID})) {
    const double satz = t.get<double>(0), n = t.get<double>(1), st = t.get<double>(2);
    auto ziel = tx.queryOpt("SELECT `id` FROM `incoming_invoice_taxes` WHERE `incoming_invoice_id` = ? AND "
                            "ABS(`tax_rate` - ?) < 0.005 ORDER BY `id` LIMIT 1",
                            {finalID, satz});
    if (ziel)
      tx.exec("UPDATE `incoming_invoice_taxes` SET `net_amount` = ROUND(`net_amount` + ?, 2), `tax_amount` = "
              "ROUND(`tax_amount` + ?, 2) WHERE `id` = ?",
              {n, st, ziel->get<int64_t>(0)});
    else
      tx.exec("INSERT INTO `incoming_invoice_taxes` (`incoming_invoice_id`, `tax_rate`, `net_amount`, `tax_amount`, "
              "`tax_category`) VALUES (?, ?, ?, ?, ?)",
              {finalID, satz, n, st, std::string(satz > 0 ? "S" : "E")});
    netto += n;
    steuer += st;
  }
  const double brutto = l.get<double>(0), bezahlt = l.get<double>(1);
  tx.exec("UPDATE `incoming_invoices` SET `total_net` = ROUND(`total_net` + ?, 2), `total_tax` = ROUND(`total_tax` + "
          "?, 2), `total_gross` = ROUND(`total_gross` + ?, 2), `paid_amount` = ROUND(`paid_amount` + ?, 2), "
          "`prepaid_amount` = ROUND(`prepaid_amount` + ?, 2) WHERE `id` = ?",
          {RoundN(netto, 2), RoundN(steuer, 2), brutto, bezahlt, bezahlt, finalID});
  tx.exec("DELETE FROM `incoming_down_payment_set_offs` WHERE `link_id` = ?", {linkID});
  tx.exec("UPDATE `incoming_down_payment_links` SET `set_off_gross` = NULL, `set_off_paid` = NULL WHERE `id` = ?",
          {linkID});
  return true;
}

// The invoice undone as a final invoice: the down payments it closed are
// open again with the status they had, its links go, and every other final
// invoice that names one of its down payments is set off again.
std::string alsSchlussAufheben(db::Tx& tx, const Rechnung& f, const std::string& wie) {
  std::vector<int64_t> frei;
  std::vector<std::string> wiederOffen, geloest;
  for (const auto& r : tx.query("SELECT `state`, COALESCE(`down_payment_invoice_id`, 0), COALESCE(`prior_status`, "
                                "'new') FROM `incoming_down_payment_links` WHERE `final_invoice_id` = ? ORDER BY `id`",
                                {f.ID})) {
    const std::string stand = r.get<std::string>(0);
    const int64_t a = r.get<int64_t>(1);
    if (a <= 0) continue;
    frei.push_back(a);
    const auto dp = laden(tx, a);
    if (!dp) continue;
    if (stand == "included" && dp->Status == "cancelled") {
      tx.exec("UPDATE `incoming_invoices` SET `status` = ? WHERE `id` = ? AND `status` = 'cancelled'",
              {r.get<std::string>(2), a});
      notizAnhaengen(tx, a,
                     "Die Schlussrechnung " + f.Nummer + " wurde " + wie +
                         ": diese Anzahlungsrechnung ist wieder offen und wird mit ihren eigenen Beträgen gebucht.");
      wiederOffen.push_back(dp->Nummer);
    } else if (stand == "set_off") {
      geloest.push_back(dp->Nummer);
    }
  }
  tx.exec("DELETE FROM `incoming_down_payment_links` WHERE `final_invoice_id` = ?", {f.ID});
  std::string text;
  if (!geloest.empty())
    text += " Die Verrechnung mit den Anzahlungsrechnung(en) " + liste(geloest) +
            " ist aufgehoben; sie behalten ihre eigenen Beträge und werden mit der nächsten Schlussrechnung verrechnet.";
  if (!wiederOffen.empty())
    text += " Die enthaltenen Anzahlungsrechnung(en) " + liste(wiederOffen) + " sind wieder offen.";
  if (!text.empty()) notizAnhaengen(tx, f.ID, "Schlussrechnung " + wie + "." + text);
  for (int64_t a : frei) text += AnzahlungEingegangen(tx, a);
  return text;
}

// The invoice undone as a down payment: a final invoice not yet booked
// that set it off carries its amounts again and waits for it; one that is
// booked carries only the rest, so the down payment stays until that
// final invoice is undone.
std::string alsAnzahlungAufheben(db::Tx& tx, const Rechnung& a, const std::string& wie) {
  std::string text;
  for (const auto& r : tx.query("SELECT l.`id`, l.`state`, l.`final_invoice_id`, l.`set_off_gross` IS NOT NULL FROM "
                                "`incoming_down_payment_links` l WHERE l.`down_payment_invoice_id` = ? ORDER BY l.`id`",
                                {a.ID})) {
    const int64_t linkID = r.get<int64_t>(0), finalID = r.get<int64_t>(2);
    const std::string stand = r.get<std::string>(1);
    const bool genommen = r.get<int64_t>(3) != 0;
    const auto f = laden(tx, finalID);
    if (!f || stand == "included") continue;
    if (stand == "set_off" && genommen) {
      if (f->gebucht())
        throw Conflict("die Anzahlungsrechnung " + a.Nummer + " ist in der gebuchten Schlussrechnung " + f->Nummer +
                       " verrechnet, die nur den Rest trägt – bitte zuerst die Schlussrechnung stornieren");
      double netto = 0, steuer = 0;
      zurueckgeben(tx, linkID, finalID, netto, steuer);
      const std::string satz = "Die Anzahlungsrechnung " + a.Nummer + " wurde " + wie +
                               ": ihre Verrechnung ist aufgehoben, die Schlussrechnung trägt wieder netto " +
                               fmtde::Money(RoundN(netto, 2)) + " und USt " + fmtde::Money(RoundN(steuer, 2)) +
                               " mehr.";
      notizAnhaengen(tx, finalID, satz);
      text += " " + satz;
    } else if (stand == "set_off" && !f->gebucht()) {
      // Set off before the amounts were kept with the link: what to give
      // back is not known, the user is told.
      const std::string satz = "Die Anzahlungsrechnung " + a.Nummer + " wurde " + wie +
                               "; was ihre Verrechnung der Schlussrechnung abgezogen hat, ist nicht vermerkt – bitte "
                               "die Beträge der Schlussrechnung prüfen.";
      notizAnhaengen(tx, finalID, satz);
      text += " " + satz;
    }
    // The link waits for an invoice of that number again.
    tx.exec("UPDATE `incoming_down_payment_links` SET `state` = 'open', `down_payment_invoice_id` = NULL WHERE `id` = ?",
            {linkID});
  }
  return text;
}

}  // namespace

std::string VerrechnungAufheben(db::Tx& tx, int64_t id, const std::string& wie) {
  if (!tx.queryOpt("SELECT 1 FROM `incoming_down_payment_links` WHERE `final_invoice_id` = ? LIMIT 1", {id}) &&
      !tx.queryOpt("SELECT 1 FROM `incoming_down_payment_links` WHERE `down_payment_invoice_id` = ? LIMIT 1", {id}))
    return "";
  const auto x = laden(tx, id);
  if (!x) return "";
  // Serialised with the intake of the business, which sets off under the
  // same lock.
  if (tx.dialect() == db::kMariaDB) tx.queryOpt("SELECT `id` FROM `betriebe` WHERE `id` = ? FOR UPDATE", {x->BetriebID});
  std::string text = alsAnzahlungAufheben(tx, *x, wie);
  text += alsSchlussAufheben(tx, *x, wie);
  return text;
}

std::string AnzahlungsrechnungErfasst(db::Tx& tx, int64_t id) {
  tx.exec("UPDATE `incoming_invoices` SET `invoice_kind` = 'down_payment' WHERE `id` = ?", {id});
  notizAnhaengen(tx, id, kAnzahlungErstMitZahlung);
  return std::string(" ") + kAnzahlungErstMitZahlung;
}

std::string SchlussrechnungVerknuepfen(db::Tx& tx, int64_t finalID, const std::vector<std::string>& nummern) {
  const auto f = laden(tx, finalID);
  if (!f) throw Error("Eingangsrechnung nicht gefunden: " + std::to_string(finalID));
  bool eine = false;
  for (const auto& roh : nummern) {
    const std::string nr = trim(roh);
    if (nr.empty() || nr == f->Nummer) continue;
    if (tx.queryOpt("SELECT 1 FROM `incoming_down_payment_links` WHERE `final_invoice_id` = ? AND "
                    "`down_payment_number` = ?",
                    {finalID, nr}))
      continue;
    tx.exec("INSERT INTO `incoming_down_payment_links` (`final_invoice_id`, `down_payment_number`) VALUES (?, ?)",
            {finalID, nr});
    eine = true;
  }
  if (!eine) return "";
  tx.exec("UPDATE `incoming_invoices` SET `invoice_kind` = 'final' WHERE `id` = ?", {finalID});
  return abgleichen(tx, finalID).text;
}

std::string AnzahlungEingegangen(db::Tx& tx, int64_t id) {
  const auto a = laden(tx, id);
  if (!a || a->Nummer.empty()) return "";
  // The final invoices of the same supplier that name this number.
  std::vector<std::pair<int64_t, std::string>> schluss;
  for (const auto& r : tx.query("SELECT f.`id`, f.`invoice_number` FROM `incoming_down_payment_links` l JOIN "
                                "`incoming_invoices` f ON f.`id` = l.`final_invoice_id` WHERE l.`down_payment_number` = "
                                "? AND l.`state` = 'open' AND COALESCE(l.`down_payment_invoice_id`, 0) IN (0, ?) AND "
                                "f.`betrieb_id` = ? AND f.`status` <> 'cancelled' AND f.`id` <> ? AND ((f.`contact_id` "
                                "> 0 AND f.`contact_id` = ?) OR (COALESCE(f.`vendor_vat_id`, '') <> '' AND "
                                "f.`vendor_vat_id` = ?)) ORDER BY f.`id`",
                                {a->Nummer, id, a->BetriebID, id, a->ContactID, trim(a->UStID)}))
    schluss.emplace_back(r.get<int64_t>(0), trim(r.get<std::string>(1)));
  std::string text;
  for (const auto& [fid, fnr] : schluss) {
    tx.exec("UPDATE `incoming_invoices` SET `invoice_kind` = 'down_payment' WHERE `id` = ?", {id});
    abgleichen(tx, fid);
    auto l = tx.queryOpt("SELECT `state` FROM `incoming_down_payment_links` WHERE `final_invoice_id` = ? AND "
                         "`down_payment_invoice_id` = ?",
                         {fid, id});
    const std::string stand = l ? l->get<std::string>(0) : "open";
    if (stand == "set_off")
      text += " Anzahlungsrechnung zur Schlussrechnung " + fnr +
              ": dort verrechnet – diese Anzahlung trägt ihre eigenen Beträge, die Schlussrechnung nur den Rest.";
    else if (stand == "included")
      text += " Die Anzahlungsrechnung ist in der Schlussrechnung " + fnr +
              " enthalten und wurde geschlossen: auf sie ist nichts mehr zu zahlen, ihre Vorsteuer zieht die "
              "Schlussrechnung.";
    else
      text += " Anzahlungsrechnung zur Schlussrechnung " + fnr +
              ": verrechnet wird, sobald alle dort genannten Anzahlungsrechnungen erfasst sind.";
  }
  return text;
}

void NachBuchungAbgleichen(db::Tx& tx, int64_t id) {
  // A booked down payment: each final invoice naming it that is still to
  // book sets it off.
  for (const auto& r : tx.query("SELECT `final_invoice_id` FROM `incoming_down_payment_links` WHERE "
                                "`down_payment_invoice_id` = ? AND `state` = 'open' ORDER BY `id`",
                                {id}))
    abgleichen(tx, r.get<int64_t>(0));
  // A booked final invoice: the down payments it names and holds unbooked
  // are carried by it.
  if (tx.queryOpt("SELECT 1 FROM `incoming_down_payment_links` WHERE `final_invoice_id` = ? AND `state` = 'open'",
                  {id}))
    abgleichen(tx, id);
}

int64_t GebuchteSchlussrechnungMit(db::Tx& tx, int64_t downPaymentID, std::string* nummer) {
  auto r = tx.queryOpt("SELECT f.`id`, f.`invoice_number` FROM `incoming_down_payment_links` l JOIN "
                       "`incoming_invoices` f ON f.`id` = l.`final_invoice_id` WHERE l.`down_payment_invoice_id` = ? "
                       "AND l.`state` <> 'set_off' AND f.`status` IN ('booked', 'paid') ORDER BY f.`id` LIMIT 1",
                       {downPaymentID});
  if (!r) return 0;
  if (nummer) *nummer = trim(r->get<std::string>(1));
  return r->get<int64_t>(0);
}

}  // namespace kh::betriebe::eingang
