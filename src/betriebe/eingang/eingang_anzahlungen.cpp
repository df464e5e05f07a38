// Down payments and final invoices of a supplier, as the recipient holds
// them.
//
// A final invoice deducts (BT-113) what its down payments received and
// carries the rest of those not paid (BT-115). Which of the named down
// payments carry their own amounts follows from the recipient's records
// and that sum: a booked down payment (booked only once paid, so its input
// VAT was deductible) is always set off; once every named down payment is
// held, those whose gross amounts make up what the final invoice still
// counts as prepaid wait to be set off once booked with their payment, and
// the others are included. A final invoice booked before a down payment is
// set off keeps its postings and gets their counter-entry for what the
// down payment carries; one that cannot take it any more (self-assessment,
// closed year) carries the down payment, whose payment is
// then booked against the supplier alone. A down payment paid in part
// carries the share it was paid.
#include "betriebe/eingang/eingang_anzahlungen.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "betriebe/eingang/eingang.h"
#include "betriebe/eingang/eingang_intern.h"
#include "betriebe/eingang/vorschlaege.h"
#include "common/error.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "finance/anlagen/anlagen.h"
#include "finance/eingang_offen.h"
#include "settings/vat.h"

namespace kh::betriebe::eingang {

const char* const kAnzahlungErstMitZahlung =
    "Anzahlungsrechnung: die Vorsteuer ist erst abziehbar, wenn die Anzahlung gezahlt ist (§ 15 Abs. 1 Satz 1 Nr. 1 "
    "Satz 3 UStG) – bitte mit Zahlungsdatum und Zahlungskonto buchen, sobald sie gezahlt ist.";

void notizAnhaengen(db::Tx& tx, int64_t id, const std::string& text) {
  auto r = tx.queryRow("SELECT COALESCE(`notes`, '') FROM `incoming_invoices` WHERE `id` = ?", {id});
  tx.exec("UPDATE `incoming_invoices` SET `notes` = ? WHERE `id` = ?", {trim(r.get<std::string>(0) + " " + text), id});
}

namespace {

using money::RoundN;

int64_t cent(double v) { return std::llround(v * 100); }

struct Rechnung {
  int64_t ID = 0, BetriebID = 0, ContactID = 0;
  std::string Nummer, Status, UStID;
  // Vorab: what the invoice still counts as settled before it (BT-113).
  double Netto = 0, Steuer = 0, Brutto = 0, Bezahlt = 0, Vorab = 0;
  bool gebucht() const { return Status == "booked" || Status == "paid"; }
};

constexpr const char* kRechnungSpalten =
    "SELECT `id`, `betrieb_id`, COALESCE(`contact_id`, 0), `invoice_number`, `status`, COALESCE(`vendor_vat_id`, ''), "
    "`total_net`, `total_tax`, `total_gross`, COALESCE(`paid_amount`, 0), COALESCE(`prepaid_amount`, 0) FROM "
    "`incoming_invoices` WHERE `id` = ?";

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
  x.Vorab = r->get<double>(10);
  return x;
}

// What a down payment carries into a final invoice that sets it off: its
// gross when not booked yet (it waits for its payment) or booked without
// money (against the supplier), else what the group's reckoning says it
// carries: what it was paid, less what its supplier's credit notes take
// back of that (refunded or still due back), as the supplier's final
// invoice deducts it.
double anzahlungTraegt(db::Tx& tx, const Rechnung& a) {
  if (!a.gebucht() || a.Bezahlt <= 0.004) return RoundN(a.Brutto, 2);
  const finance::Eingangsgruppe g = finance::EingangsgruppeRechnen(tx, a.ID);
  if (g.Kopf <= 0) return RoundN(std::min(a.Brutto, a.Bezahlt), 2);
  return RoundN(g.von(a.ID).Traegt, 2);
}

// The condition that the final invoice (alias) still holds its down
// payments (finance/eingang_offen.h).
std::string schlussHaeltSQL(const std::string& f) { return finance::EingangSchlussHaeltSQL(f); }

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

// The held invoice of that number from the final invoice's supplier (the
// same contact or VAT id, neither differing), not cancelled nor rejected.
int64_t anzahlungFinden(db::Tx& tx, const Rechnung& f, const std::string& nummer) {
  auto r = tx.queryOpt("SELECT i.`id` FROM `incoming_invoices` i JOIN `incoming_invoices` f ON f.`id` = ? WHERE "
                       "i.`betrieb_id` = f.`betrieb_id` AND i.`invoice_number` = ? AND i.`id` <> f.`id` AND "
                       "i.`total_gross` > 0 AND i.`status` NOT IN ('cancelled', 'rejected') AND " +
                           gleicherLieferantSQL("i", "f", false) + " ORDER BY i.`id` DESC LIMIT 1",
                       {f.ID, nummer});
  return r ? r->get<int64_t>(0) : 0;
}

// Adds the amounts (negative ones take away) to the invoice's VAT row of
// the rate; without a row of that rate one is made, of the category given.
void steuerzeileAendern(db::Tx& tx, int64_t rechnung, double satz, double netto, double steuer,
                        const std::string& kategorie) {
  auto ziel = tx.queryOpt("SELECT `id` FROM `incoming_invoice_taxes` WHERE `incoming_invoice_id` = ? AND "
                          "ABS(`tax_rate` - ?) < 0.005 ORDER BY `id` LIMIT 1",
                          {rechnung, satz});
  if (ziel)
    tx.exec("UPDATE `incoming_invoice_taxes` SET `net_amount` = ROUND(`net_amount` + ?, 2), `tax_amount` = "
            "ROUND(`tax_amount` + ?, 2) WHERE `id` = ?",
            {netto, steuer, ziel->get<int64_t>(0)});
  else
    tx.exec("INSERT INTO `incoming_invoice_taxes` (`incoming_invoice_id`, `tax_rate`, `net_amount`, `tax_amount`, "
            "`tax_category`) VALUES (?, ?, ?, ?, ?)",
            {rechnung, satz, netto, steuer, kategorie});
}

// The category of a rate row made again for what a set-off kept: the link
// keeps rate and amounts only.
std::string kategorieDesSatzes(double satz) { return satz > 0 ? "S" : "E"; }

// Removes the invoice's VAT rows that came to nothing: a rate only a
// set-off had brought.
void leereSteuerzeilenEntfernen(db::Tx& tx, int64_t rechnung) {
  tx.exec("DELETE FROM `incoming_invoice_taxes` WHERE `incoming_invoice_id` = ? AND ABS(`net_amount`) < 0.005 AND "
          "ABS(`tax_amount`) < 0.005",
          {rechnung});
}

// What one evaluation of a final invoice did, for its sentences.
struct Ergebnis {
  std::vector<std::string> verrechnet, enthalten, offen;
  // Down payment number and why it was not set off.
  std::vector<std::pair<std::string, std::string>> nichtMoeglich, doppelt;
  // Set off or carried in another live final invoice already: not taken
  // twice (down payment number, that final invoice's number).
  std::vector<std::pair<std::string, std::string>> anderswo;
  // Waiting for their booking with the payment made: the final invoice is
  // booked, or it counts less as paid than they amount to.
  std::vector<std::string> wartend, teilbezahlt;
  double netto = 0, steuer = 0;
  std::map<int64_t, std::string> stand;  // down payment id -> new state
  std::string text;                      // the sentences
};

// The down payment's VAT rows subtracted from the final invoice's rate by
// rate, its gross from what is due and from what counts as prepaid. A rate
// of the down payment that the final invoice does not carry gets a row of
// its own below zero: the work's VAT is the final invoice's, so the down
// payment's VAT of that rate is corrected to nothing. A final invoice that
// is booked already keeps its figures as received (they are fixed once
// booked); its postings get the counter-entry of what the down payment
// carries, and what the down payment was paid beyond the prepaid amount
// counts as paid on it. "" when done, else why not (then nothing changed).
std::string verrechnen(db::Tx& tx, const Verrechner& v, const Rechnung& f, const Rechnung& a, Ergebnis& e) {
  // A down payment paid in part carries the share it was booked with: what
  // it was paid, less what its supplier's credit notes take back of that.
  const double getragen = anzahlungTraegt(tx, a);
  const bool teilweise = getragen < RoundN(a.Brutto, 2) - 0.005;
  const auto zeilen = AnzahlungsAnteil(tx, a.ID, a.Brutto, getragen);
  if (zeilen.empty()) return "sie hat keine Steueraufschlüsselung";
  const auto jetzt = laden(tx, f.ID);
  if (!jetzt) throw Error("Schlussrechnung " + f.Nummer + " nicht gefunden");
  const bool gebucht = jetzt->gebucht();
  if (gebucht)
    if (std::string grund = v.repo.VerrechnungNachbuchbar(tx, f.ID); !grund.empty()) return grund;
  // What is taken is kept with the link, so that undoing either invoice
  // gives the final invoice back exactly what it carried.
  auto link = tx.queryOpt("SELECT `id` FROM `incoming_down_payment_links` WHERE `final_invoice_id` = ? AND "
                          "`down_payment_invoice_id` = ? ORDER BY `id` LIMIT 1",
                          {f.ID, a.ID});
  if (!link) throw Error("Verknüpfung der Anzahlungsrechnung " + a.Nummer + " fehlt");
  const int64_t linkID = link->get<int64_t>(0);
  // A further payment of a down payment set off in part extends its
  // set-off: only what it adds is taken now.
  std::map<int64_t, std::pair<double, double>> vorher;  // rate in cents -> net, VAT taken before
  for (const auto& t : tx.query("SELECT `tax_rate`, `net_amount`, `tax_amount` FROM `incoming_down_payment_set_offs` "
                                "WHERE `link_id` = ?",
                                {linkID})) {
    auto& x = vorher[cent(t.get<double>(0))];
    x.first += t.get<double>(1);
    x.second += t.get<double>(2);
  }
  const auto bisher = tx.queryRow("SELECT COALESCE(`set_off_gross`, 0), COALESCE(`set_off_paid`, 0) FROM "
                                  "`incoming_down_payment_links` WHERE `id` = ?",
                                  {linkID});
  const double vorBrutto = RoundN(bisher.get<double>(0), 2), vorAbzug = RoundN(bisher.get<double>(1), 2);
  tx.exec("DELETE FROM `incoming_down_payment_set_offs` WHERE `link_id` = ?", {linkID});
  double netto = 0, steuer = 0;
  std::vector<SteuerZeile> genommen;
  for (const auto& z : zeilen) {
    const double satz = z.satz;
    const auto alt = vorher.count(cent(satz)) ? vorher.at(cent(satz)) : std::pair<double, double>{0, 0};
    const double n = RoundN(z.netto - alt.first, 2), s = RoundN(z.steuer - alt.second, 2);
    if (!gebucht && (std::fabs(n) >= 0.005 || std::fabs(s) >= 0.005))
      steuerzeileAendern(tx, f.ID, satz, -n, -s, kategorieDesSatzes(satz));
    tx.exec("INSERT INTO `incoming_down_payment_set_offs` (`link_id`, `tax_rate`, `net_amount`, `tax_amount`) VALUES "
            "(?, ?, ?, ?)",
            {linkID, satz, z.netto, z.steuer});
    genommen.push_back({satz, n, s});
    netto += n;
    steuer += s;
  }
  // What the set-off takes now beyond what it took before; below zero where
  // the down payment carries less than it did (a credit note of it came
  // after the final invoice): the final invoice asks that again.
  const double brutto = RoundN(RoundN(teilweise ? getragen : a.Brutto, 2) - vorBrutto, 2);
  const double abzug = brutto > 0 ? RoundN(std::min(std::max(jetzt->Vorab, 0.0), brutto), 2) : 0.0;
  if (gebucht) {
    tx.exec("UPDATE `incoming_invoices` SET `paid_amount` = ROUND(`paid_amount` + ?, 2), `prepaid_amount` = CASE WHEN "
            "`prepaid_amount` > ? THEN ROUND(`prepaid_amount` - ?, 2) ELSE 0 END WHERE `id` = ?",
            {RoundN(brutto - abzug, 2), abzug, abzug, f.ID});
    v.repo.VerrechnungNachbuchenTx(tx, f.ID, genommen, a.Nummer, v.userID);
    // Set off beyond what it asks, the booked final invoice is not paid:
    // the supplier owes the rest back.
    tx.exec("UPDATE `incoming_invoices` SET `status` = 'booked' WHERE `id` = ? AND `status` = 'paid' AND "
            "`paid_amount` > ABS(`total_gross`) + 0.005",
            {f.ID});
  } else {
    tx.exec("UPDATE `incoming_invoices` SET `total_net` = ROUND(`total_net` - ?, 2), `total_tax` = ROUND(`total_tax` "
            "- ?, 2), `total_gross` = ROUND(`total_gross` - ?, 2), `paid_amount` = ROUND(`paid_amount` - ?, 2), "
            "`prepaid_amount` = CASE WHEN `prepaid_amount` > ? THEN ROUND(`prepaid_amount` - ?, 2) ELSE 0 END WHERE "
            "`id` = ?",
            {RoundN(netto, 2), RoundN(steuer, 2), brutto, abzug, abzug, abzug, f.ID});
  }
  tx.exec("UPDATE `incoming_down_payment_links` SET `set_off_gross` = ?, `set_off_paid` = ? WHERE `id` = ?",
          {RoundN(vorBrutto + brutto, 2), RoundN(vorAbzug + abzug, 2), linkID});

  e.netto += netto;
  e.steuer += steuer;
  e.verrechnet.push_back(a.Nummer);
  e.stand[a.ID] = "set_off";
  return "";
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

std::string mitGruenden(const std::vector<std::pair<std::string, std::string>>& v) {
  std::vector<std::string> teile;
  for (const auto& [nr, grund] : v) teile.push_back(nr + " (" + grund + ")");
  return join(teile, ", ");
}

// The VAT breakdown of an invoice as its sentences name it.
std::string aufschluesselung(db::Tx& tx, int64_t id) {
  std::string rest;
  for (const auto& t : tx.query("SELECT `tax_rate`, `net_amount`, `tax_amount` FROM `incoming_invoice_taxes` WHERE "
                                "`incoming_invoice_id` = ? ORDER BY `tax_rate` DESC, `id`",
                                {id})) {
    if (!rest.empty()) rest += ", ";
    rest += "netto " + fmtde::Money(t.get<double>(1)) + " mit USt " + fmtde::Money(t.get<double>(2)) + " (" +
            fmtde::germanThousands(t.get<double>(0), 0) + " %)";
  }
  return rest;
}

// What the final invoice no longer counts as paid before it, it carries:
// the rest of a down payment set off with what it was paid in part is owed
// there, not on the down payment.
void restTragen(db::Tx& tx, const Rechnung& f) {
  const int64_t finalID = f.ID;
  if (laden(tx, finalID)->Vorab < 0.005)
    for (const auto& r : tx.query("SELECT l.`id`, a.`id`, a.`invoice_number`, a.`total_gross`, a.`paid_amount` FROM "
                                  "`incoming_down_payment_links` l JOIN `incoming_invoices` a ON a.`id` = "
                                  "l.`down_payment_invoice_id` WHERE l.`final_invoice_id` = ? AND l.`state` IN "
                                  "('set_off', 'carried') AND a.`status` = 'booked' AND a.`paid_amount` > 0.004 AND "
                                  "a.`paid_amount` < a.`total_gross` - 0.005 ORDER BY l.`id`",
                                  {finalID})) {
      const int64_t a = r.get<int64_t>(1);
      tx.exec("UPDATE `incoming_down_payment_links` SET `prior_status` = 'booked' WHERE `id` = ?", {r.get<int64_t>(0)});
      tx.exec("UPDATE `incoming_invoices` SET `status` = 'paid' WHERE `id` = ? AND `status` = 'booked'", {a});
      notizAnhaengen(tx, a,
                     "Gezahlt " + fmtde::Money(r.get<double>(4)) + "; den Rest von " +
                         fmtde::Money(RoundN(r.get<double>(3) - r.get<double>(4), 2)) + " trägt die Schlussrechnung " +
                         f.Nummer + ".");
    }
}

// Decides and applies what can be decided for the final invoice; the
// sentences of the final invoice go to its notes and are returned. Booked
// down payments are set off at once; the others are decided once every
// named down payment is held, as the final invoice's prepaid amount
// chooses them: the chosen wait for their booking, the rest is included. It
// decides alike whether the final invoice is booked or not: a booked one
// gets the counter-entry of what a set-off takes.
Ergebnis abgleichen(db::Tx& tx, const Verrechner& v, int64_t finalID) {
  Ergebnis e;
  const auto f0 = laden(tx, finalID);
  if (!f0 || f0->Status == "cancelled") return e;
  const Rechnung f = *f0;
  auto links = verknuepfungen(tx, finalID);
  for (auto& l : links) {
    if (l.AnzahlungID > 0 || l.Stand != "open") continue;
    l.AnzahlungID = anzahlungFinden(tx, f, l.Nummer);
    if (l.AnzahlungID > 0) {
      finance::EingangOffenVormerken(tx, l.AnzahlungID);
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
      if (l.Stand != "open") continue;
      // Closed as carried by another live final invoice of the supplier:
      // named as such, not as missing.
      if (auto andere = tx.queryOpt("SELECT f.`invoice_number` FROM `incoming_down_payment_links` l JOIN "
                                    "`incoming_invoices` f ON f.`id` = l.`final_invoice_id` JOIN `incoming_invoices` x "
                                    "ON x.`id` = ? WHERE l.`down_payment_number` = ? AND l.`final_invoice_id` <> x.`id` "
                                    "AND l.`down_payment_invoice_id` IS NOT NULL AND l.`state` IN ('set_off', "
                                    "'included', 'carried') AND " + schlussHaeltSQL("f") +
                                        " AND f.`betrieb_id` = x.`betrieb_id` AND " +
                                        gleicherLieferantSQL("f", "x", false) + " ORDER BY l.`id` LIMIT 1",
                                    {f.ID, l.Nummer}))
        e.anderswo.push_back({l.Nummer, trim(andere->get<std::string>(0))});
      else
        e.offen.push_back(l.Nummer);
      continue;
    }
    if (auto a = laden(tx, l.AnzahlungID)) anzahlungen.emplace(l.AnzahlungID, *a);
  }
  std::vector<const Rechnung*> unentschieden;
  for (const auto& l : links) {
    if (l.Stand != "open" || l.AnzahlungID == 0 || !anzahlungen.count(l.AnzahlungID)) continue;
    const Rechnung& a = anzahlungen.at(l.AnzahlungID);
    if (auto andere = tx.queryOpt("SELECT f.`invoice_number` FROM `incoming_down_payment_links` l JOIN "
                                  "`incoming_invoices` f ON f.`id` = l.`final_invoice_id` WHERE "
                                  "l.`down_payment_invoice_id` = ? AND l.`final_invoice_id` <> ? AND l.`state` IN "
                                  "('set_off', 'included', 'carried') AND " + schlussHaeltSQL("f") +
                                      " ORDER BY l.`id` LIMIT 1",
                                  {a.ID, f.ID})) {
      alleDa = false;
      e.anderswo.push_back({a.Nummer, trim(andere->get<std::string>(0))});
      continue;
    }
    if (!a.gebucht()) {
      unentschieden.push_back(&a);
      continue;
    }
    // Booked only once paid: its input VAT was deductible, it carries its
    // own amounts.
    const std::string grund = verrechnen(tx, v, f, a, e);
    if (grund.empty()) continue;
    if (f.gebucht()) {
      // Both stand booked in full: said loudly, and not tried again.
      e.doppelt.push_back({a.Nummer, grund});
      e.stand[a.ID] = "set_off";
    } else {
      e.nichtMoeglich.push_back({a.Nummer, grund});
    }
  }
  if (alleDa && !unentschieden.empty() && e.nichtMoeglich.empty()) {
    // What the final invoice still counts as prepaid is what the down
    // payments not yet set off received.
    const Rechnung jetzt = *laden(tx, f.ID);
    std::vector<int64_t> betraege;
    for (const auto* a : unentschieden) betraege.push_back(cent(a->Brutto));
    if (auto wahl = teilmenge(betraege, cent(jetzt.Vorab))) {
      for (size_t i = 0; i < unentschieden.size(); ++i) {
        if (!(*wahl)[i]) continue;
        // Received, as the final invoice says, but not booked yet: it is
        // set off once it is booked with its payment, so that until then
        // the work's input VAT stands once, in the final invoice.
        e.wartend.push_back(unentschieden[i]->Nummer);
      }
      if (e.nichtMoeglich.empty())
        for (size_t i = 0; i < unentschieden.size(); ++i)
          if (!(*wahl)[i]) einschliessen(tx, f, *unentschieden[i], e);
    } else {
      int64_t summe = 0;
      for (int64_t b : betraege) summe += b;
      // Less counted as paid than they amount to: one was paid in part,
      // and is set off by what it is booked with.
      for (const auto* a : unentschieden)
        if (cent(jetzt.Vorab) < summe)
          e.teilbezahlt.push_back(a->Nummer);
        else
          e.nichtMoeglich.push_back({a->Nummer, "ihre Beträge ergeben nicht, was die Schlussrechnung als Vorauszahlung "
                                                "(BT-113) nennt"});
    }
  } else {
    for (const auto* a : unentschieden) e.offen.push_back(a->Nummer);
  }
  finance::EingangOffenVormerken(tx, finalID);
  for (const auto& [id, stand] : e.stand)
    tx.exec("UPDATE `incoming_down_payment_links` SET `state` = ? WHERE `final_invoice_id` = ? AND "
            "`down_payment_invoice_id` = ?",
            {stand, finalID, id});
  restTragen(tx, f);

  std::string text;
  if (!e.verrechnet.empty())
    text += " Schlussrechnung: die Anzahlungsrechnung(en) " + liste(e.verrechnet) +
            " sind bereits erfasst und mit netto " + fmtde::Money(RoundN(e.netto, 2)) + " und USt " +
            fmtde::Money(RoundN(e.steuer, 2)) + " verrechnet; " +
            (f.gebucht() ? "die gebuchte Schlussrechnung ist um sie gegengebucht."
                         : "vorgeschlagen wird nur der Rest: " + aufschluesselung(tx, finalID) + ".");
  if (!e.enthalten.empty())
    text += " Die Anzahlungsrechnung(en) " + liste(e.enthalten) +
            " sind in dieser Schlussrechnung enthalten (nicht als Vorauszahlung abgezogen) und wurden geschlossen: auf "
            "sie ist nichts mehr zu zahlen.";
  if (!e.doppelt.empty())
    text += " Achtung: die Anzahlungsrechnung(en) " + mitGruenden(e.doppelt) +
            " und diese Schlussrechnung sind beide gebucht – die Vorsteuer der Anzahlung ist doppelt gezogen; bitte "
            "die Buchung der Schlussrechnung berichtigen.";
  if (!e.nichtMoeglich.empty())
    text += " Die Anzahlungsrechnung(en) " + mitGruenden(e.nichtMoeglich) +
            " ließen sich nicht verrechnen – bitte prüfen.";
  if (!e.anderswo.empty()) {
    std::vector<std::string> teile;
    for (const auto& [nr, andere] : e.anderswo) teile.push_back(nr + " (in " + andere + ")");
    text += " Die Anzahlungsrechnung(en) " + join(teile, ", ") +
            " sind bereits in einer anderen Schlussrechnung verrechnet und hier nicht noch einmal abgezogen – soll "
            "diese Schlussrechnung sie ebenfalls verrechnen, bitte zuerst die andere stornieren.";
  }
  if (!e.teilbezahlt.empty())
    text += " Die Schlussrechnung nennt als gezahlt weniger, als die Anzahlungsrechnung(en) " + liste(e.teilbezahlt) +
            " betragen: verrechnet wird mit dem Betrag, mit dem sie gezahlt gebucht sind.";
  if (!text.empty()) notizAnhaengen(tx, finalID, trim(text));
  if (!e.wartend.empty())
    text += " Die Anzahlungsrechnung(en) " + liste(e.wartend) + " werden " +
            (f.gebucht() ? "in dieser gebuchten Schlussrechnung gegengebucht" : "mit dieser Schlussrechnung verrechnet") +
            ", sobald sie mit ihrer Zahlung gebucht sind.";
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
    steuerzeileAendern(tx, finalID, satz, n, st, kategorieDesSatzes(satz));
    netto += n;
    steuer += st;
  }
  // A row that only the set-off made (a rate the final invoice does not
  // carry) goes with it.
  leereSteuerzeilenEntfernen(tx, finalID);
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
std::string alsSchlussAufheben(db::Tx& tx, const Verrechner& v, const Rechnung& f, const std::string& wie) {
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
    } else if (stand == "carried") {
      // Its own postings stand from the day the final invoice goes.
      v.repo.AnzahlungSelbstTragenTx(tx, a, settings::heute(), v.userID);
      geloest.push_back(dp->Nummer);
    } else if (stand == "set_off") {
      if (dp->Status == "paid" && r.get<std::string>(2) == "booked" && dp->Bezahlt < RoundN(dp->Brutto, 2) - 0.005)
        tx.exec("UPDATE `incoming_invoices` SET `status` = 'booked' WHERE `id` = ? AND `status` = 'paid'", {a});
      geloest.push_back(dp->Nummer);
    }
  }
  // The open amounts of the group follow the change.
  finance::EingangOffenVormerken(tx, f.ID);
  tx.exec("DELETE FROM `incoming_down_payment_links` WHERE `final_invoice_id` = ?", {f.ID});
  std::string text;
  if (!geloest.empty())
    text += " Die Verrechnung mit den Anzahlungsrechnung(en) " + liste(geloest) +
            " ist aufgehoben; sie behalten ihre eigenen Beträge und werden mit der nächsten Schlussrechnung verrechnet.";
  if (!wiederOffen.empty())
    text += " Die enthaltenen Anzahlungsrechnung(en) " + liste(wiederOffen) + " sind wieder offen.";
  if (!text.empty()) notizAnhaengen(tx, f.ID, "Schlussrechnung " + wie + "." + text);
  for (int64_t a : frei) text += AnzahlungEingegangen(tx, v, a);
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
    finance::EingangOffenVormerken(tx, finalID);
    tx.exec("UPDATE `incoming_down_payment_links` SET `state` = 'open', `down_payment_invoice_id` = NULL WHERE `id` = ?",
            {linkID});
  }
  return text;
}

}  // namespace

std::string VerrechnungAufheben(db::Tx& tx, const Verrechner& v, int64_t id, const std::string& wie) {
  if (!tx.queryOpt("SELECT 1 FROM `incoming_down_payment_links` WHERE `final_invoice_id` = ? LIMIT 1", {id}) &&
      !tx.queryOpt("SELECT 1 FROM `incoming_down_payment_links` WHERE `down_payment_invoice_id` = ? LIMIT 1", {id}))
    return "";
  const auto x = laden(tx, id);
  if (!x) return "";
  // Serialised with the intake of the business, which sets off under the
  // same lock.
  if (tx.dialect() == db::kMariaDB) tx.queryOpt("SELECT `id` FROM `betriebe` WHERE `id` = ? FOR UPDATE", {x->BetriebID});
  std::string text = alsAnzahlungAufheben(tx, *x, wie);
  text += alsSchlussAufheben(tx, v, *x, wie);
  return text;
}

std::string AnzahlungsrechnungErfasst(db::Tx& tx, int64_t id) {
  tx.exec("UPDATE `incoming_invoices` SET `invoice_kind` = 'down_payment' WHERE `id` = ?", {id});
  notizAnhaengen(tx, id, kAnzahlungErstMitZahlung);
  return std::string(" ") + kAnzahlungErstMitZahlung;
}

std::string SchlussrechnungVerknuepfen(db::Tx& tx, const Verrechner& v, int64_t finalID,
                                       const std::vector<std::string>& nummern) {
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
  return abgleichen(tx, v, finalID).text;
}

std::string AnzahlungEingegangen(db::Tx& tx, const Verrechner& v, int64_t id) {
  const auto a = laden(tx, id);
  if (!a || a->Nummer.empty()) return "";
  // The final invoices of the same supplier that name this number.
  std::vector<std::pair<int64_t, std::string>> schluss;
  for (const auto& r : tx.query("SELECT f.`id`, f.`invoice_number` FROM `incoming_down_payment_links` l JOIN "
                                "`incoming_invoices` f ON f.`id` = l.`final_invoice_id` WHERE l.`down_payment_number` = "
                                "? AND l.`state` = 'open' AND COALESCE(l.`down_payment_invoice_id`, 0) IN (0, ?) AND "
                                "f.`betrieb_id` = ? AND " + schlussHaeltSQL("f") +
                                    " AND f.`id` <> ? AND EXISTS (SELECT 1 FROM `incoming_invoices` a WHERE a.`id` = ? "
                                    "AND " + gleicherLieferantSQL("f", "a", false) + ") ORDER BY f.`id`",
                                {a->Nummer, id, a->BetriebID, id, id}))
    schluss.emplace_back(r.get<int64_t>(0), trim(r.get<std::string>(1)));
  std::string text;
  for (const auto& [fid, fnr] : schluss) {
    tx.exec("UPDATE `incoming_invoices` SET `invoice_kind` = 'down_payment' WHERE `id` = ?", {id});
    abgleichen(tx, v, fid);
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
              ": verrechnet wird, sobald alle dort genannten Anzahlungsrechnungen erfasst sind oder sie mit ihrer "
              "Zahlung gebucht ist.";
  }
  return text;
}

std::string AnzahlungenFreigeben(db::Tx& tx, const Verrechner& v, int64_t finalID) {
  if (finalID <= 0) return "";
  if (tx.queryOpt("SELECT 1 FROM `incoming_invoices` f WHERE f.`id` = ? AND " + schlussHaeltSQL("f"), {finalID}))
    return "";
  std::vector<int64_t> frei;
  for (const auto& r : tx.query("SELECT DISTINCT `down_payment_invoice_id` FROM `incoming_down_payment_links` WHERE "
                                "`final_invoice_id` = ? AND `down_payment_invoice_id` IS NOT NULL ORDER BY 1",
                                {finalID}))
    frei.push_back(r.get<int64_t>(0));
  std::string text;
  for (int64_t a : frei) text += AnzahlungEingegangen(tx, v, a);
  return text;
}

void AbzugNachziehen(db::Tx& tx, const Verrechner& v, int64_t id) {
  for (const auto& r : tx.query("SELECT `final_invoice_id`, `set_off_gross` FROM `incoming_down_payment_links` WHERE "
                                "`down_payment_invoice_id` = ? AND `state` = 'set_off' AND `set_off_gross` IS NOT NULL "
                                "ORDER BY `id`",
                                {id})) {
    const auto a = laden(tx, id);
    const auto f = laden(tx, r.get<int64_t>(0));
    if (!a || !f || f->Status == "cancelled" || !a->gebucht()) continue;
    if (std::fabs(anzahlungTraegt(tx, *a) - RoundN(r.get<double>(1), 2)) <= 0.005) continue;
    Ergebnis e;
    if (std::string grund = verrechnen(tx, v, *f, *a, e); !grund.empty()) {
      notizAnhaengen(tx, f->ID,
                     "Die geänderten Beträge der Anzahlungsrechnung " + a->Nummer + " ließen sich nicht verrechnen (" +
                         grund + ") – bitte prüfen.");
      continue;
    }
    finance::EingangOffenVormerken(tx, f->ID);
    restTragen(tx, *f);
  }
}

void NachBuchungAbgleichen(db::Tx& tx, const Verrechner& v, int64_t id) {
  // An asset linked before the invoice was booked posted its acquisition
  // against the payable: the invoice's own posting takes its place.
  finance::AnschaffungenDerRechnungUebernehmenTx(tx, id, v.userID);
  // A booked down payment: each final invoice naming it sets it off.
  for (const auto& r : tx.query("SELECT `final_invoice_id` FROM `incoming_down_payment_links` WHERE "
                                "`down_payment_invoice_id` = ? AND `state` = 'open' ORDER BY `id`",
                                {id}))
    abgleichen(tx, v, r.get<int64_t>(0));
  // What the down payment carries changed (paid further, or a credit note
  // of it came): its set-off follows.
  AbzugNachziehen(tx, v, id);
  // A booked final invoice: what it can decide now is decided.
  if (tx.queryOpt("SELECT 1 FROM `incoming_down_payment_links` WHERE `final_invoice_id` = ? AND `state` = 'open'",
                  {id}))
    abgleichen(tx, v, id);
  // A payment it carried may have matched the last of what it counted as
  // paid before it: the rest of a down payment paid in part is its own.
  else if (tx.queryOpt("SELECT 1 FROM `incoming_down_payment_links` WHERE `final_invoice_id` = ?", {id}))
    if (const auto f = laden(tx, id); f && f->Status != "cancelled") restTragen(tx, *f);
}


std::vector<SteuerZeile> AnzahlungsAnteil(db::Session& s, int64_t id, double brutto, double bezahlt) {
  std::vector<SteuerZeile> out;
  for (const auto& z : s.query("SELECT `tax_rate`, `net_amount`, `tax_amount` FROM `incoming_invoice_taxes` WHERE "
                               "`incoming_invoice_id` = ? ORDER BY `tax_rate` DESC, `id`",
                               {id}))
    out.push_back({z.get<double>(0), RoundN(z.get<double>(1), 2), RoundN(z.get<double>(2), 2)});
  if (out.empty()) {
    // Without a breakdown: one row at the rate of its totals.
    auto t = s.queryRow("SELECT `total_net`, `total_tax` FROM `incoming_invoices` WHERE `id` = ?", {id});
    const double n = t.get<double>(0), st = t.get<double>(1);
    if (std::fabs(st) >= 0.005) out.push_back({incomingSteuersatz(n, st), RoundN(n, 2), RoundN(st, 2)});
  }
  std::vector<finance::Steuerteil> zeilen;
  for (const auto& z : out) zeilen.push_back({z.satz, z.netto, z.steuer});
  out.clear();
  for (const auto& t : finance::SteuerAnteil(zeilen, brutto, bezahlt)) out.push_back({t.Satz, t.Netto, t.Steuer});
  return out;
}

std::pair<int64_t, std::string> SchlussrechnungOhneGegenbuchung(db::Tx& tx, const Verrechner& v, int64_t downPaymentID) {
  auto r = tx.queryOpt("SELECT f.`id` FROM `incoming_down_payment_links` l JOIN `incoming_invoices` f ON f.`id` = "
                       "l.`final_invoice_id` WHERE l.`down_payment_invoice_id` = ? AND l.`state` IN ('open', "
                       "'carried') AND f.`status` IN ('booked', 'paid') ORDER BY f.`id` LIMIT 1",
                       {downPaymentID});
  if (!r) return {0, ""};
  const int64_t f = r->get<int64_t>(0);
  std::string grund = v.repo.VerrechnungNachbuchbar(tx, f);
  if (grund.empty()) return {0, ""};
  return {f, grund};
}

std::string InSchlussrechnungEnthalten(db::Session& s, int64_t downPaymentID) {
  auto r = s.queryOpt("SELECT f.`invoice_number` FROM `incoming_down_payment_links` l JOIN `incoming_invoices` f ON "
                      "f.`id` = l.`final_invoice_id` JOIN `incoming_invoices` a ON a.`id` = l.`down_payment_invoice_id` "
                      "WHERE l.`down_payment_invoice_id` = ? AND l.`state` = 'included' AND a.`status` = 'cancelled' "
                      "AND f.`status` <> 'cancelled' ORDER BY l.`id` LIMIT 1",
                      {downPaymentID});
  if (!r) return "";
  return "Diese Anzahlungsrechnung ist in der Schlussrechnung " + trim(r->get<std::string>(0)) +
         " enthalten: auf sie ist nichts mehr zu zahlen und nichts zu buchen, ihre Vorsteuer zieht die "
         "Schlussrechnung.";
}

std::string GutschriftZurSchlussrechnung(db::Tx& tx, const Verrechner& v, int64_t gutschriftID, int64_t finalID,
                                        double vorab) {
  const int64_t angegeben = cent(-vorab);
  if (angegeben <= 0) return "";
  const auto f = laden(tx, finalID);
  if (!f) return "";
  // Set off: the final invoice booked less by it. Carried: it booked the
  // down payment's amounts, whose payment it counts as settled.
  const auto summe = tx.queryRow("SELECT COALESCE(SUM(CASE WHEN `state` = 'carried' THEN 0 ELSE `set_off_gross` END), "
                                 "0), COALESCE(SUM(CASE WHEN `state` = 'carried' THEN `set_off_paid` ELSE 0 END), 0) "
                                 "FROM `incoming_down_payment_links` WHERE `final_invoice_id` = ?",
                                 {finalID});
  const double verrechnet = RoundN(summe.get<double>(0), 2), getragen = RoundN(summe.get<double>(1), 2);
  std::vector<std::string> nummern;
  for (const auto& r : tx.query("SELECT `down_payment_number` FROM `incoming_down_payment_links` WHERE "
                                "`final_invoice_id` = ? AND (`set_off_gross` IS NOT NULL OR `state` = 'carried') "
                                "ORDER BY `id`",
                                {finalID}))
    nummern.push_back(r.get<std::string>(0));
  const double rest = RoundN(std::max(f->Vorab, 0.0) + getragen, 2);
  if (angegeben != cent(verrechnet + rest)) {
    const std::string satz = "Die Gutschrift nennt " + fmtde::Money(RoundN(-vorab, 2)) +
                             " als vorab verrechnet, die Schlussrechnung " + f->Nummer + " verrechnete " +
                             fmtde::Money(RoundN(verrechnet + rest, 2)) +
                             " – die Gutschrift ist wie angegeben erfasst, bitte prüfen.";
    notizAnhaengen(tx, gutschriftID, satz);
    return " " + satz;
  }
  double netto = 0, steuer = 0;
  for (const auto& t : tx.query("SELECT s.`tax_rate`, SUM(s.`net_amount`), SUM(s.`tax_amount`) FROM "
                                "`incoming_down_payment_set_offs` s JOIN `incoming_down_payment_links` l ON l.`id` = "
                                "s.`link_id` WHERE l.`final_invoice_id` = ? GROUP BY s.`tax_rate` ORDER BY "
                                "s.`tax_rate` DESC",
                                {finalID})) {
    const double satz = t.get<double>(0), n = RoundN(t.get<double>(1), 2), s = RoundN(t.get<double>(2), 2);
    steuerzeileAendern(tx, gutschriftID, satz, n, s, kategorieDesSatzes(satz));
    netto += n;
    steuer += s;
  }
  leereSteuerzeilenEntfernen(tx, gutschriftID);
  // What the final invoice counted as prepaid without a down payment held
  // counts as settled on the credit note too: only the amount due is
  // refunded.
  tx.exec("UPDATE `incoming_invoices` SET `total_net` = ROUND(`total_net` + ?, 2), `total_tax` = ROUND(`total_tax` + "
          "?, 2), `total_gross` = ROUND(`total_gross` + ?, 2), `paid_amount` = ?, `prepaid_amount` = ? WHERE `id` = ?",
          {RoundN(netto, 2), RoundN(steuer, 2), verrechnet, rest, rest, gutschriftID});
  // A down payment the booked final invoice carried with its payment
  // booked against the supplier carries its own amounts again, from the
  // day of the credit note that took the final invoice back.
  const std::string gutschriftTag =
      trim(tx.queryRow("SELECT COALESCE(`invoice_date`, '') FROM `incoming_invoices` WHERE `id` = ?", {gutschriftID})
               .get<std::string>(0))
          .substr(0, 10);
  for (const auto& r : tx.query("SELECT `down_payment_invoice_id` FROM `incoming_down_payment_links` WHERE "
                                "`final_invoice_id` = ? AND `state` = 'carried' AND `down_payment_invoice_id` IS NOT "
                                "NULL ORDER BY `id`",
                                {finalID})) {
    v.repo.AnzahlungSelbstTragenTx(tx, r.get<int64_t>(0), gutschriftTag.empty() ? settings::heute() : gutschriftTag,
                                   v.userID);
    finance::EingangOffenVormerken(tx, finalID);
    tx.exec("UPDATE `incoming_down_payment_links` SET `state` = 'set_off' WHERE `final_invoice_id` = ? AND "
            "`down_payment_invoice_id` = ?",
            {finalID, r.get<int64_t>(0)});
  }
  // A down payment the final invoice carried (never paid), or whose rest it
  // carried (paid in part), is owed on its own again, as its supplier holds
  // it open again: it gets back the status it had.
  std::vector<std::string> wiederOffen;
  const auto gutschrift = laden(tx, gutschriftID);
  for (const auto& r : tx.query("SELECT l.`down_payment_invoice_id`, COALESCE(l.`prior_status`, 'new'), a.`status` "
                                "FROM `incoming_down_payment_links` l JOIN `incoming_invoices` a ON a.`id` = "
                                "l.`down_payment_invoice_id` WHERE l.`final_invoice_id` = ? AND ((l.`state` = "
                                "'included' AND a.`status` = 'cancelled') OR (l.`state` = 'set_off' AND "
                                "l.`prior_status` = 'booked' AND a.`status` = 'paid' AND a.`paid_amount` < "
                                "a.`total_gross` - 0.005)) ORDER BY l.`id`",
                                {finalID})) {
    const int64_t a = r.get<int64_t>(0);
    tx.exec("UPDATE `incoming_invoices` SET `status` = ? WHERE `id` = ? AND `status` = ?",
            {r.get<std::string>(1), a, r.get<std::string>(2)});
    notizAnhaengen(tx, a,
                   "Die Schlussrechnung " + f->Nummer + " ist mit der Gutschrift " + (gutschrift ? gutschrift->Nummer : "") +
                       " aufgehoben: diese Anzahlungsrechnung ist wieder offen und wird mit ihren eigenen Beträgen "
                       "gebucht.");
    if (auto x = laden(tx, a)) wiederOffen.push_back(x->Nummer);
  }
  std::string satz = "Gutschrift zur Schlussrechnung " + f->Nummer + ":";
  if (!nummern.empty())
    satz += " die dort verrechneten Anzahlungsrechnung(en) " + liste(nummern) + " (netto " +
            fmtde::Money(RoundN(netto, 2)) + ", USt " + fmtde::Money(RoundN(steuer, 2)) +
            ") behalten ihre eigenen Beträge;";
  satz += " zurückgenommen wird nur, was die Schlussrechnung gebucht hat: " + aufschluesselung(tx, gutschriftID) + ".";
  if (!wiederOffen.empty())
    satz += " Die in ihr enthaltenen Anzahlungsrechnung(en) " + liste(wiederOffen) + " sind wieder offen.";
  notizAnhaengen(tx, gutschriftID, satz);
  return " " + satz;
}

}  // namespace kh::betriebe::eingang
