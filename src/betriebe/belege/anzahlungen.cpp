// Down-payment invoices: kind of an invoice, deduction in a final invoice,
// release on finalisation and its reversal on cancellation.
#include "betriebe/belege/anzahlungen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

#include "betriebe/belege/beleg_intern.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/belege/forderungen_intern.h"
#include "common/log.h"
#include "finance/ausgang_offen.h"
#include "common/strings.h"
#include "finance/korrekturkonten.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::betriebe {

namespace {

double azR2(double v) { return money::RoundN(v, 2); }
int64_t azCent(double v) { return std::llround(v * 100); }

const char* kAzLive = "COALESCE(`cancel_booking_id`, 0) = 0 AND COALESCE(`is_cancelled`, 0) = 0";

std::vector<Document> azBelege(const DocumentRepository& r, const std::string& where, const db::Params& p) {
  std::vector<Document> out;
  for (const auto& row : fzQuery(r, "SELECT " + belegSpalten(fzDialect(r)) + kBelegQuelle + " WHERE " + where, p))
    out.push_back(scanDocument(row));
  return out;
}

// The figures of a down payment its deduction is computed from.
std::optional<Document> azZahlen(const DocumentRepository& r, int64_t id) {
  auto row = fzQueryOpt(r,
                        "SELECT `total_gross`, `tax_total`, `subtotal_net`, `paid_amount` FROM `documents` WHERE "
                        "`id` = ?",
                        {id});
  if (!row) return std::nullopt;
  Document d;
  d.ID = id;
  d.TotalGross = row->get<double>(0);
  d.TaxTotal = row->get<double>(1);
  d.SubtotalNet = row->get<double>(2);
  d.PaidAmount = row->get<double>(3);
  return d;
}

// A down payment's lines per rate in cents, fitted to its totals (a
// discount on the whole document is spread over the rates), highest rate
// first.
struct azGruppe {
  double Satz = 0;
  int64_t Netto = 0, USt = 0;
};

// Splits gesamt cents over the weights by the largest remainder; without
// any weight all goes to the first.
std::vector<int64_t> azVerteilen(int64_t gesamt, const std::vector<int64_t>& gewichte) {
  std::vector<int64_t> out(gewichte.size(), 0);
  if (out.empty()) return out;
  __int128 summe = 0;
  for (auto g : gewichte) summe += std::llabs(g);
  if (summe == 0) {
    out[0] = gesamt;
    return out;
  }
  std::vector<std::pair<__int128, size_t>> reste;
  int64_t verteilt = 0;
  for (size_t i = 0; i < gewichte.size(); ++i) {
    const __int128 z = static_cast<__int128>(gesamt) * std::llabs(gewichte[i]);
    out[i] = static_cast<int64_t>(z / summe);
    verteilt += out[i];
    reste.emplace_back(z % summe, i);
  }
  std::stable_sort(reste.begin(), reste.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t k = 0; verteilt != gesamt && k < reste.size(); ++k) {
    const int64_t schritt = gesamt > verteilt ? 1 : -1;
    out[reste[k].second] += schritt;
    verteilt += schritt;
  }
  return out;
}

// The groups of the given down payments in one read.
std::map<int64_t, std::vector<azGruppe>> azGruppenLesen(const DocumentRepository& r, const std::set<int64_t>& ids) {
  std::map<int64_t, std::vector<azGruppe>> out;
  if (ids.empty()) return out;
  db::Params p(ids.begin(), ids.end());
  std::map<int64_t, std::pair<int64_t, int64_t>> summen;
  for (const auto& row : fzQuery(r,
                                 "SELECT i.`document_id`, i.`tax_rate`, SUM(i.`line_net`), SUM(i.`line_tax`), "
                                 "d.`subtotal_net`, d.`tax_total` FROM `document_items` i JOIN `documents` d ON d.`id` "
                                 "= i.`document_id` WHERE i.`document_id` IN (" +
                                     db::platzhalter(p.size()) +
                                     ") GROUP BY i.`document_id`, i.`tax_rate`, d.`subtotal_net`, d.`tax_total` "
                                     "ORDER BY i.`document_id`, i.`tax_rate` DESC",
                                 p)) {
    const int64_t id = row.get<int64_t>(0);
    azGruppe g;
    g.Satz = azR2(row.get<double>(1));
    g.Netto = std::llabs(azCent(row.get<double>(2)));
    g.USt = std::llabs(azCent(row.get<double>(3)));
    auto& v = out[id];
    // Lines of one rate read as one group even where the engine keeps the
    // rate in two spellings.
    auto it = std::find_if(v.begin(), v.end(), [&](const azGruppe& x) { return azCent(x.Satz) == azCent(g.Satz); });
    if (it == v.end()) {
      v.push_back(g);
    } else {
      it->Netto += g.Netto;
      it->USt += g.USt;
    }
    summen[id] = {std::llabs(azCent(row.get<double>(4))), std::llabs(azCent(row.get<double>(5)))};
  }
  for (auto& [id, v] : out) {
    std::vector<int64_t> n, t;
    int64_t sn = 0, st = 0;
    for (const auto& g : v) n.push_back(g.Netto), t.push_back(g.USt), sn += g.Netto, st += g.USt;
    const auto [netto, ust] = summen[id];
    if (sn != netto) n = azVerteilen(netto, n);
    if (st != ust) t = azVerteilen(ust, t);
    for (size_t i = 0; i < v.size(); ++i) v[i].Netto = n[i], v[i].USt = t[i];
  }
  return out;
}

// The received parts per rate from the down payments' live postings, net
// of what was paid back on their credit notes, in two reads: received
// gross and VAT in cents by rate.
using azEingang = std::map<int64_t, std::pair<int64_t, int64_t>>;  // rate in hundredths
std::map<int64_t, azEingang> azEingaengeLesen(const DocumentRepository& r, const std::set<int64_t>& ids) {
  std::map<int64_t, azEingang> out;
  if (ids.empty()) return out;
  db::Params p(ids.begin(), ids.end());
  for (const auto& row : fzQuery(r,
                                 std::string("SELECT `source_id`, `source_type`, COALESCE(`vat_rate`, 0), "
                                             "SUM(`amount`) FROM `bookings` WHERE `source_id` IN (") +
                                     db::platzhalter(p.size()) +
                                     ") AND `source_type` IN ('invoice_down_payment', 'invoice_down_payment_vat') AND " +
                                     kAzLive + " GROUP BY `source_id`, `source_type`, COALESCE(`vat_rate`, 0)",
                                 p)) {
    auto& e = out[row.get<int64_t>(0)][azCent(row.get<double>(2))];
    (row.get<std::string>(1) == "invoice_down_payment" ? e.first : e.second) += azCent(row.get<double>(3));
  }
  // A refund is posted on the credit note that made it due; it takes back
  // part of what its down payment received.
  for (const auto& row : fzQuery(r,
                                 std::string("SELECT g.`parent_document_id`, b.`source_type`, COALESCE(b.`vat_rate`, "
                                             "0), SUM(b.`amount`) FROM `documents` g JOIN `bookings` b ON "
                                             "b.`source_id` = g.`id` AND b.`source_type` IN "
                                             "('invoice_down_payment_refund', 'invoice_down_payment_refund_vat') "
                                             "WHERE g.`parent_document_id` IN (") +
                                     db::platzhalter(p.size()) + ") AND g.`document_type` = 'credit_note' AND " +
                                     "COALESCE(b.`cancel_booking_id`, 0) = 0 AND COALESCE(b.`is_cancelled`, 0) = 0 "
                                     "GROUP BY g.`parent_document_id`, b.`source_type`, COALESCE(b.`vat_rate`, 0)",
                                 p)) {
    auto& e = out[row.get<int64_t>(0)][azCent(row.get<double>(2))];
    (row.get<std::string>(1) == "invoice_down_payment_refund" ? e.first : e.second) -= azCent(row.get<double>(3));
  }
  // A receipt that came back (a returned direct debit) is posted on the
  // down payment itself.
  for (const auto& row : fzQuery(r,
                                 std::string("SELECT `source_id`, `source_type`, COALESCE(`vat_rate`, 0), "
                                             "SUM(`amount`) FROM `bookings` WHERE `source_id` IN (") +
                                     db::platzhalter(p.size()) +
                                     ") AND `source_type` IN ('invoice_down_payment_refund', "
                                     "'invoice_down_payment_refund_vat') AND " +
                                     kAzLive + " GROUP BY `source_id`, `source_type`, COALESCE(`vat_rate`, 0)",
                                 p)) {
    auto& e = out[row.get<int64_t>(0)][azCent(row.get<double>(2))];
    (row.get<std::string>(1) == "invoice_down_payment_refund" ? e.first : e.second) -= azCent(row.get<double>(3));
  }
  return out;
}

// The part betrag (cents) of what a down payment holds, per rate: spread
// over the rates by their gross, each rate's VAT in proportion, all of it
// where the part takes the rate's whole amount. The refund posts this part
// and the final invoice leaves it out by the same rule, so that the two
// together take exactly what was received.
azEingang azTeilVon(const azEingang& e, int64_t betrag) {
  azEingang out;
  std::vector<int64_t> gewichte, saetze;
  for (const auto& [satz, x] : e)
    if (x.first > 0) gewichte.push_back(x.first), saetze.push_back(satz);
  if (gewichte.empty() || betrag <= 0) return out;
  const auto teile = azVerteilen(betrag, gewichte);
  for (size_t i = 0; i < teile.size(); ++i) {
    if (teile[i] == 0) continue;
    const auto& x = e.at(saetze[i]);
    const int64_t ust =
        teile[i] >= x.first ? x.second : std::llround(double(teile[i]) * double(x.second) / double(x.first));
    out[saetze[i]] = {teile[i], ust};
  }
  return out;
}

// What of the received a final invoice deducts: what the down payment
// carries by its group's reckoning (what was paid, at most its amount less
// its credit notes; the supplier's side sets off the same). The rest is
// the refund those credit notes owe, which leaves the down-payment account
// when it is paid out.
std::map<int64_t, azEingang> azAnteileLesen(const DocumentRepository& r, const std::set<int64_t>& ids) {
  auto out = azEingaengeLesen(r, ids);
  for (auto& [id, e] : out) {
    const finance::Ausgangsgruppe g =
        r.Tx ? finance::AusgangsgruppeRechnen(*r.Tx, id) : finance::AusgangsgruppeRechnen(r.DB, id);
    const int64_t grenze = azCent(g.von(id).Traegt);
    int64_t summe = 0;
    for (const auto& [satz, x] : e) summe += x.first;
    if (summe <= grenze) continue;
    for (const auto& [satz, x] : azTeilVon(e, summe - grenze)) {
      e[satz].first -= x.first;
      e[satz].second -= x.second;
    }
  }
  return out;
}

// The rate of a down payment's deduction as a whole: its one rate, 0 for
// one at several rates; without lines the rate its totals give.
double azGesamtsatz(const std::vector<azGruppe>& gruppen, double brutto, double ust) {
  if (gruppen.size() == 1) return gruppen.front().Satz;
  if (!gruppen.empty()) return 0;
  return brutto - ust > 0.004 ? azR2(ust / (brutto - ust) * 100) : 0;
}

// What a deduction of netto and ust is per rate: as the postings received
// it where they add up to it, else spread over the down payment's rates.
std::vector<AnzahlungsTeil> azTeile(double netto, double ust, const azEingang* eingang,
                                    const std::vector<azGruppe>& gruppen, double gesamtsatz) {
  std::vector<AnzahlungsTeil> out;
  const int64_t n = azCent(netto), t = azCent(ust);
  if (n == 0 && t == 0) return out;
  if (eingang && !eingang->empty()) {
    int64_t sn = 0, st = 0;
    for (const auto& [satz, e] : *eingang) sn += e.first - e.second, st += e.second;
    if (sn == n && st == t) {
      for (auto it = eingang->rbegin(); it != eingang->rend(); ++it)
        if (it->second.first != 0 || it->second.second != 0)
          out.push_back({double(it->first) / 100.0, double(it->second.first - it->second.second) / 100.0,
                         double(it->second.second) / 100.0});
      return out;
    }
  }
  if (gruppen.size() < 2) {
    out.push_back({gruppen.empty() ? gesamtsatz : gruppen.front().Satz, azR2(netto), azR2(ust)});
    return out;
  }
  std::vector<int64_t> wn, wt;
  for (const auto& g : gruppen) wn.push_back(g.Netto), wt.push_back(g.USt);
  const auto nn = azVerteilen(n, wn), tt = azVerteilen(t, wt);
  for (size_t i = 0; i < gruppen.size(); ++i)
    if (nn[i] != 0 || tt[i] != 0) out.push_back({gruppen[i].Satz, double(nn[i]) / 100.0, double(tt[i]) / 100.0});
  return out;
}

// The parts of stored deductions (down payment id, net, VAT), in two reads
// for all of them.
std::vector<std::vector<AnzahlungsTeil>> azTeileZu(const DocumentRepository& r,
                                                   const std::vector<std::tuple<int64_t, double, double>>& abzuege) {
  std::set<int64_t> ids;
  for (const auto& a : abzuege) ids.insert(std::get<0>(a));
  const auto gruppen = azGruppenLesen(r, ids);
  const auto eingaenge = azAnteileLesen(r, ids);
  std::vector<std::vector<AnzahlungsTeil>> out;
  static const std::vector<azGruppe> keine;
  for (const auto& [id, netto, ust] : abzuege) {
    auto g = gruppen.find(id);
    auto e = eingaenge.find(id);
    const auto& gr = g == gruppen.end() ? keine : g->second;
    out.push_back(azTeile(netto, ust, e == eingaenge.end() ? nullptr : &e->second, gr,
                          azGesamtsatz(gr, azR2(netto + ust), ust)));
  }
  return out;
}

// The output-VAT account of a rate, as the invoice's own VAT is posted
// (the business's account of the rate, else the chart's, else its
// default); 0 without any.
int64_t azUStKonto(const DocumentRepository& r, const Betrieb& b, double satz) {
  const bool gesetzt = b.MainDBOutputVatAccountID && *b.MainDBOutputVatAccountID > 0;
  auto [konto, gefunden] = resolveVatAccountID(*r.Tx, b.ID, "output", b.MainDBOutputVatAccountID.value_or(0), gesetzt,
                                               satz);
  return gefunden && konto > 0 ? konto : 0;
}

std::string azKontoFehlt(double rate) {
  char b[160];
  std::snprintf(b, sizeof b, "kein Konto für erhaltene Anzahlungen im Kontenrahmen gefunden (passend zum Steuersatz %.0f %%)",
                rate);
  return b;
}

// One rate's share of money that moves on a down payment: its gross
// between the money account and the down-payment account of the rate (in
// with a receipt, out with a refund), and its VAT between that account and
// output VAT (none without an output-VAT account). The VAT posting hangs on
// the gross one, a further rate's gross on the first (erste), so that the
// money's postings are found and reversed together.
struct azGeld {
  bool Zurueck = false;  // paid back
  // the number of the first posting (empty: one of the ledger's series)
  std::string Nummer;
  // where the money's postings came from (a statement line's import)
  ExactBookingInput Herkunft;
  std::string Wort, Text, UStText, Quelle, Referenz;  // Wort: "Zahlung" or "Erstattung"
  int64_t QuelleID = 0, BetriebID = 0, UserID = 0, Geldkonto = 0;
  std::string Datum;
};
void azGeldBuchen(const DocumentRepository& r, const azGeld& g, int64_t azKonto, int64_t ustKonto, double brutto,
                  double ust, double satz, int64_t& erste) {
  ExactBookingInput in;
  if (erste == 0) in.BookingNumber = g.Nummer;
  in.BookingDate = in.ValueDate = g.Datum;
  in.Description = g.Text;
  in.DebitAccountID = g.Zurueck ? azKonto : g.Geldkonto;
  in.CreditAccountID = g.Zurueck ? g.Geldkonto : azKonto;
  in.Amount = in.GrossAmount = brutto;
  in.NetAmount = azR2(brutto - ust);
  in.VatAmount = ust;
  in.VatRate = satz;
  in.BetriebID = g.BetriebID;
  in.Reference = g.Referenz;
  in.SourceType = g.Quelle;
  in.SourceID = g.QuelleID;
  in.CreatedBy = g.UserID;
  in.BankAccountID = g.Herkunft.BankAccountID;
  in.ImportFileName = g.Herkunft.ImportFileName;
  in.ImportedAt = g.Herkunft.ImportedAt;
  in.BankImportMatchKey = g.Herkunft.BankImportMatchKey;
  int64_t teil = 0;
  try {
    teil = r.Bookings->CreateExactBookingTx(*r.Tx, in);
  } catch (...) {
    belegFehlerWeiter(g.Wort + " konnte nicht gebucht werden");
  }
  if (erste == 0) {
    erste = teil;
  } else {
    try {
      r.Tx->exec("UPDATE `bookings` SET `parent_booking_id` = ? WHERE `id` = ?", {erste, teil});
    } catch (...) {
      belegFehlerWeiter(g.Wort + " (Anteil eines weiteren Steuersatzes) konnte nicht verknüpft werden");
    }
  }
  if (ustKonto <= 0) return;
  ExactBookingInput v;
  v.BookingDate = v.ValueDate = g.Datum;
  v.Description = g.UStText;
  v.DebitAccountID = g.Zurueck ? ustKonto : azKonto;
  v.CreditAccountID = g.Zurueck ? azKonto : ustKonto;
  v.Amount = v.GrossAmount = v.VatAmount = ust;
  v.VatRate = satz;
  v.BetriebID = g.BetriebID;
  v.SourceType = g.Quelle + "_vat";
  v.IsVatBooking = true;
  v.SourceID = g.QuelleID;
  v.CreatedBy = g.UserID;
  int64_t zweite = 0;
  try {
    zweite = r.Bookings->CreateExactBookingTx(*r.Tx, v);
  } catch (...) {
    belegFehlerWeiter(g.Wort + " (Umsatzsteueranteil) konnte nicht gebucht werden");
  }
  try {
    r.Tx->exec("UPDATE `bookings` SET `parent_booking_id` = ? WHERE `id` = ?", {teil, zweite});
  } catch (...) {
    belegFehlerWeiter(g.Wort + " (Umsatzsteueranteil) konnte nicht verknüpft werden");
  }
}

}  // namespace

double AnzahlungsAbzug::Brutto() const { return azR2(Netto + USt); }

double AnzahlungsAbzug::OffenerRest() const {
  const double rest = azR2(std::abs(Rechnungsbetrag) - Gutgeschrieben - Brutto());
  return rest >= 0.005 ? rest : 0;
}

void RechnungsartAenderbar(const DocumentRepository& r, const Document& d, bool verknuepft) {
  if (d.DocumentType != "invoice") throw Error("nur Rechnungen haben eine Rechnungsart");
  if (d.IsLocked || d.Status != "draft") throw Error("die Rechnungsart lässt sich nur im Entwurf ändern");
  if (d.InvoiceKind == "final") throw Error("in dieser Schlussrechnung sind bereits Anzahlungen verrechnet");
  if (!d.InvoiceKind.empty() && d.InvoiceKind != "standard" && d.InvoiceKind != "down_payment")
    throw Error("unbekannte Rechnungsart");
  if (!verknuepft) return;
  int64_t n = 0;
  try {
    // The neighbour tables that link lines to this draft, where installed.
    std::string sql = "SELECT (SELECT COUNT(*) FROM `document_down_payments` WHERE `final_document_id` = ? OR "
                      "`down_payment_document_id` = ?)";
    db::Params p{d.ID, d.ID};
    for (const char* t : {"project_invoice_items", "subscription_invoice_items", "rental_settlements"}) {
      const bool da = r.Tx ? db::tableExistsOn(*r.Tx, t) : r.DB.tableExists(t);
      if (!da) continue;
      sql += std::string(" + (SELECT COUNT(*) FROM `") + t + "` WHERE `document_id` = ?)";
      p.push_back(d.ID);
    }
    if (auto row = fzQueryOpt(r, sql, p)) n = row->get<int64_t>(0);
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
  }
  if (n > 0)
    throw Error("der Entwurf enthält Projekt-Positionen, Abo-Zeiträume, abgerechnete Mieten oder verrechnete "
                "Anzahlungen – eine Anzahlungsrechnung bitte als eigenen Beleg anlegen");
}

void RechnungsartSetzen(const DocumentRepository& repo, int64_t id, const std::string& kind) {
  const std::string art = kind == "down_payment" ? "down_payment" : "standard";
  fzInTx(repo, [&](const DocumentRepository& r) {
    fzZeileSperren(r, id);
    Document d;
    try {
      d = r.Get(id);
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
      throw NotFound("Beleg nicht gefunden");
    }
    RechnungsartAenderbar(r, d);
    auto e = fzExec(r,
                    "UPDATE `documents` SET `invoice_kind` = ? WHERE `id` = ? AND COALESCE(`is_locked`, 0) = 0 AND "
                    "`status` = 'draft'",
                    {art, id});
    if (e.rowsAffected == 0) throw Error("der Beleg ist nicht mehr bearbeitbar");
  });
}

std::vector<Document> OffeneAnzahlungsEntwuerfe(const DocumentRepository& r, int64_t betriebID, int64_t customerID,
                                                int64_t projectID) {
  std::string w = "d.`betrieb_id` = ? AND d.`customer_id` = ? AND d.`document_type` = 'invoice' AND "
                  "d.`invoice_kind` = 'down_payment' AND COALESCE(d.`is_locked`, 0) = 0 AND d.`status` = 'draft'";
  db::Params p{betriebID, customerID};
  if (projectID > 0) {
    w += " AND d.`project_id` = ?";
    p.push_back(projectID);
  }
  return azBelege(r, w + " ORDER BY d.`id`", p);
}

std::vector<Document> AvailableDownPayments(const DocumentRepository& r, int64_t betriebID, int64_t customerID,
                                            int64_t excludeID) {
  try {
    return azBelege(r,
                    "d.`betrieb_id` = ? AND d.`customer_id` = ? AND d.`document_type` = 'invoice' AND "
                    "d.`invoice_kind` = 'down_payment' AND d.`is_locked` = 1 AND d.`status` IN ('paid', "
                    "'partially_paid', 'open', 'sent', 'overdue') AND d.`id` <> ? AND NOT EXISTS (SELECT 1 FROM "
                    "`document_down_payments` x WHERE x.`down_payment_document_id` = d.`id`) ORDER BY "
                    "d.`document_date`, d.`id`",
                    {betriebID, customerID, excludeID});
  } catch (...) {
    belegFehlerWeiter("verfügbare Anzahlungen konnten nicht geladen werden");
  }
}

AnzahlungenZumEntwurf AnzahlungenFuerEntwurf(const DocumentRepository& r, int64_t betriebID, int64_t customerID,
                                             int64_t excludeID) {
  AnzahlungenZumEntwurf out;
  std::vector<Document> alle;
  try {
    alle = azBelege(r,
                    "d.`betrieb_id` = ? AND d.`customer_id` = ? AND d.`document_type` = 'invoice' AND "
                    "d.`invoice_kind` = 'down_payment' AND ((d.`is_locked` = 1 AND d.`status` IN ('paid', "
                    "'partially_paid', 'open', 'sent', 'overdue') AND d.`id` <> ? AND NOT EXISTS (SELECT 1 FROM "
                    "`document_down_payments` x WHERE x.`down_payment_document_id` = d.`id`)) OR "
                    "(COALESCE(d.`is_locked`, 0) = 0 AND d.`status` = 'draft')) ORDER BY d.`document_date`, d.`id`",
                    {betriebID, customerID, excludeID});
  } catch (...) {
    belegFehlerWeiter("verfügbare Anzahlungen konnten nicht geladen werden");
  }
  for (auto& d : alle) (d.IsLocked ? out.Verfuegbar : out.Entwuerfe).push_back(std::move(d));
  std::sort(out.Entwuerfe.begin(), out.Entwuerfe.end(), [](const Document& a, const Document& b) { return a.ID < b.ID; });
  return out;
}

std::string AnzahlungsStand(double erhalten, double faellig) {
  if (erhalten >= faellig - 0.005) return "bezahlt";
  if (erhalten > 0.004) return "teilbezahlt";
  return "offen";
}

std::string AnzahlungsStand(const Document& d) { return AnzahlungsStand(d.PaidAmount, std::abs(d.TotalGross)); }

std::map<int64_t, AnzahlungsZahlstand> AnzahlungsStaende(const DocumentRepository& r,
                                                         const std::vector<Document>& anzahlungen) {
  std::map<int64_t, AnzahlungsZahlstand> out;
  if (anzahlungen.empty()) return out;
  std::set<int64_t> ids;
  for (const auto& d : anzahlungen) ids.insert(d.ID);
  const auto eingaenge = azAnteileLesen(r, ids);
  db::Params p(ids.begin(), ids.end());
  // Their credit notes' gross and what those set off: neither is money.
  std::map<int64_t, std::pair<double, double>> gutschriften;
  for (const auto& row : fzQuery(r,
                                 "SELECT d.`id`, (SELECT COALESCE(SUM(ABS(g.`total_gross`)), 0) FROM `documents` g "
                                 "WHERE g.`parent_document_id` = d.`id` AND g.`document_type` = 'credit_note' AND "
                                 "g.`is_locked` = 1 AND g.`status` <> 'cancelled'), (SELECT COALESCE(SUM(z.`amount`), "
                                 "0) FROM `payments` z WHERE z.`document_id` = d.`id` AND z.`method` = 'credit') FROM "
                                 "`documents` d WHERE d.`id` IN (" +
                                     db::platzhalter(p.size()) + ")",
                                 p))
    gutschriften[row.get<int64_t>(0)] = {row.get<double>(1), row.get<double>(2)};
  for (const auto& d : anzahlungen) {
    AnzahlungsZahlstand z;
    const auto g = gutschriften.count(d.ID) ? gutschriften[d.ID] : std::pair<double, double>{0, 0};
    z.Faellig = std::max(0.0, azR2(std::abs(d.TotalGross) - g.first));
    if (auto it = eingaenge.find(d.ID); it != eingaenge.end()) {
      int64_t summe = 0;
      for (const auto& [satz, x] : it->second) summe += x.first;
      z.Erhalten = std::max(0.0, double(summe) / 100.0);
    } else {
      z.Erhalten = std::max(0.0, std::min(azR2(d.PaidAmount - g.second), z.Faellig));
    }
    z.Stand = AnzahlungsStand(z.Erhalten, z.Faellig);
    out[d.ID] = z;
  }
  return out;
}

AnzahlungsBetrag anzahlungsAbzug(const DocumentRepository& r, const Document& dp) {
  AnzahlungsBetrag a;
  const double brutto = azR2(std::abs(dp.TotalGross));
  const double ust = azR2(std::abs(dp.TaxTotal));
  std::map<int64_t, std::vector<azGruppe>> gruppen;
  std::map<int64_t, azEingang> eingaenge;
  try {
    gruppen = azGruppenLesen(r, {dp.ID});
    eingaenge = azAnteileLesen(r, {dp.ID});
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    log::line(log::kWarnung, "Anzahlung " + std::to_string(dp.ID) + ": Eingänge nicht lesbar, Abzug aus den "
                             "Belegzahlen: " + e.what());
    eingaenge.clear();
  }
  static const std::vector<azGruppe> keine;
  const auto& gr = gruppen.count(dp.ID) ? gruppen[dp.ID] : keine;
  a.Satz = azGesamtsatz(gr, brutto, ust);
  const azEingang* eingang = eingaenge.count(dp.ID) ? &eingaenge[dp.ID] : nullptr;
  if (eingang) {
    int64_t g = 0, t = 0;
    for (const auto& [satz, e] : *eingang) g += e.first, t += e.second;
    double erhalten = double(g) / 100.0, erhaltenUSt = double(t) / 100.0;
    if (erhalten < 0) erhalten = 0;
    if (erhaltenUSt < 0 || erhaltenUSt > erhalten) erhaltenUSt = 0;
    a.Netto = azR2(erhalten - erhaltenUSt);
    a.USt = erhaltenUSt;
  } else {
    // Without postings the money is what the payments say, less what its
    // credit notes set off (no money came), and at most the down payment
    // less those credit notes.
    double gutgeschrieben = 0, verrechnet = 0;
    if (auto row = fzQueryOpt(r,
                              "SELECT (SELECT COALESCE(SUM(ABS(g.`total_gross`)), 0) FROM `documents` g WHERE "
                              "g.`parent_document_id` = ? AND g.`document_type` = 'credit_note' AND g.`is_locked` = 1 "
                              "AND g.`status` <> 'cancelled'), (SELECT COALESCE(SUM(p.`amount`), 0) FROM `payments` p "
                              "WHERE p.`document_id` = ? AND p.`method` = 'credit')",
                              {dp.ID, dp.ID})) {
      gutgeschrieben = row->get<double>(0);
      verrechnet = row->get<double>(1);
    }
    const double bezahlt = std::min(azR2(dp.PaidAmount - verrechnet), azR2(brutto - gutgeschrieben));
    if (bezahlt <= 0.004) return a;
    if (bezahlt >= brutto - 0.005) {
      a.Netto = azR2(std::abs(dp.SubtotalNet));
      a.USt = ust;
    } else {
      const double anteil = brutto > 0.004 ? azR2(bezahlt * ust / brutto) : 0;
      a.USt = anteil;
      a.Netto = azR2(bezahlt - anteil);
    }
  }
  a.Teile = azTeile(a.Netto, a.USt, eingang, gr, a.Satz);
  return a;
}

int64_t DeductDownPayments(const DocumentRepository& repo, int64_t finalID, const std::vector<int64_t>& ids) {
  int64_t eingefuegt = 0;
  fzInTx(repo, [&](const DocumentRepository& r) {
    eingefuegt = 0;
    // The draft's row lock keeps a finalisation or a second deduction out;
    // the unique key on the down payment keeps two final invoices apart.
    fzZeileSperren(r, finalID);
    Document f;
    try {
      f = r.Get(finalID);
    } catch (...) {
      belegFehlerWeiter("Beleg nicht gefunden");
    }
    if (f.IsLocked || f.Status != "draft")
      throw Error("Anzahlungen können nur in einen noch nicht finalisierten Beleg übernommen werden");
    if (f.DocumentType != "invoice" || f.InvoiceKind == "down_payment")
      throw Error("Abzüge sind nur in einer regulären Rechnung möglich, nicht in einer Anzahlungsrechnung");
    std::map<int64_t, Document> verfuegbar;
    for (auto& d : AvailableDownPayments(r, f.BetriebID, f.CustomerID, finalID)) verfuegbar.emplace(d.ID, d);
    double summe = 0;
    for (int64_t id : ids) {
      auto it = verfuegbar.find(id);
      if (it == verfuegbar.end()) continue;
      const AnzahlungsBetrag a = anzahlungsAbzug(r, it->second);
      try {
        fzExec(r,
               "INSERT INTO `document_down_payments` (`final_document_id`, `down_payment_document_id`, `net_amount`, "
               "`vat_amount`, `vat_rate`) VALUES (?, ?, ?, ?, ?)",
               {finalID, id, a.Netto, a.USt, a.Satz});
      } catch (...) {
        belegFehlerWeiter("Anzahlung " + it->second.DocumentNumber + " konnte nicht verknüpft werden");
      }
      summe += azR2(a.Netto + a.USt);
      ++eingefuegt;
    }
    if (eingefuegt == 0) throw Error("keine der gewählten Anzahlungsrechnungen war (noch) abziehbar");
    const double s = azR2(summe);
    try {
      fzExec(r,
             "UPDATE `documents` SET `invoice_kind` = 'final', `prepaid_amount` = `prepaid_amount` + ?, "
             "`paid_amount` = `paid_amount` + ? WHERE `id` = ?",
             {s, s, finalID});
    } catch (...) {
      belegFehlerWeiter("Beleg konnte nicht aktualisiert werden");
    }
  });
  return eingefuegt;
}

std::vector<AnzahlungsAbzug> AnzahlungenZurSchlussrechnung(const DocumentRepository& r, int64_t finalID) {
  std::vector<AnzahlungsAbzug> out;
  db::Rows rows;
  try {
    rows = fzQuery(r,
                   "SELECT x.`down_payment_document_id`, COALESCE(d.`document_number`, ''), d.`document_date`, "
                   "x.`net_amount`, x.`vat_amount`, x.`vat_rate`, d.`total_gross` FROM `document_down_payments` x "
                   "JOIN `documents` d ON d.`id` = x.`down_payment_document_id` WHERE x.`final_document_id` = ? "
                   "ORDER BY d.`document_date`, d.`id`",
                   {finalID});
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    log::line(log::kFehler, "Anzahlungen zu Beleg " + std::to_string(finalID) + ": " + e.what());
    return out;
  }
  for (const auto& row : rows) {
    AnzahlungsAbzug a;
    a.DocumentID = row.get<int64_t>(0);
    a.Nummer = row.get<std::string>(1);
    a.Datum = normalizeDate(row.at(2)).substr(0, 10);
    a.Netto = row.get<double>(3);
    a.USt = row.get<double>(4);
    a.Satz = row.get<double>(5);
    a.Rechnungsbetrag = row.get<double>(6);
    out.push_back(std::move(a));
  }
  // What each down payment's credit notes take, as its group's reckoning
  // has it (the same on the supplier's side).
  for (auto& a : out) {
    try {
      a.Gutgeschrieben = (r.Tx ? finance::AusgangsgruppeRechnen(*r.Tx, a.DocumentID)
                               : finance::AusgangsgruppeRechnen(r.DB, a.DocumentID))
                             .von(a.DocumentID)
                             .Gutgeschrieben;
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
      log::line(log::kFehler, "Gutschriften der Anzahlung " + std::to_string(a.DocumentID) + ": " + e.what());
    }
  }
  std::vector<std::tuple<int64_t, double, double>> abzuege;
  for (const auto& a : out) abzuege.emplace_back(a.DocumentID, a.Netto, a.USt);
  try {
    auto teile = azTeileZu(r, abzuege);
    for (size_t i = 0; i < out.size(); ++i) out[i].Teile = std::move(teile[i]);
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    // Each then stands as one part at its stored rate.
    log::line(log::kFehler, "Anzahlungen zu Beleg " + std::to_string(finalID) + " nach Steuersätzen: " + e.what());
    for (auto& a : out) a.Teile = {{a.Satz, a.Netto, a.USt}};
  }
  return out;
}

std::vector<AnzahlungsAbzug> AnzahlungenAktuell(const DocumentRepository& r, int64_t finalID) {
  std::vector<AnzahlungsAbzug> out = AnzahlungenZurSchlussrechnung(r, finalID);
  for (auto& a : out) {
    const auto dp = azZahlen(r, a.DocumentID);
    if (!dp) continue;
    const AnzahlungsBetrag neu = anzahlungsAbzug(r, *dp);
    a.Netto = neu.Netto;
    a.USt = neu.USt;
    a.Satz = neu.Satz;
    a.Teile = neu.Teile;
  }
  return out;
}

double SchlussabzugAktualisieren(const DocumentRepository& r, int64_t finalID) {
  auto kopf = fzQueryOpt(r, kBelegkopfSQL, {finalID});
  if (!kopf) throw NotFound("Beleg nicht gefunden");
  return SchlussabzugAktualisieren(r, finalID, BelegkopfAus(*kopf));
}

double SchlussabzugAktualisieren(const DocumentRepository& r, int64_t finalID, const Belegkopf& k) {
  if (k.IsLocked || k.Status != "draft" || k.HatAnzahlungen == false) return k.PrepaidAmount;
  const auto zeilen = fzQuery(r,
                              "SELECT `id`, `down_payment_document_id`, `net_amount`, `vat_amount`, `vat_rate` FROM "
                              "`document_down_payments` WHERE `final_document_id` = ? ORDER BY `id`",
                              {finalID});
  if (zeilen.empty()) return k.PrepaidAmount;
  double summe = 0;
  for (const auto& z : zeilen) {
    const int64_t dpID = z.get<int64_t>(1);
    // The down payment's row lock keeps a payment arriving meanwhile out
    // of the figures read here; it waits and then sees the final invoice.
    fzZeileSperren(r, dpID);
    const auto dp = azZahlen(r, dpID);
    if (!dp) throw Error("Anzahlungsrechnung " + std::to_string(dpID) + " der Schlussrechnung fehlt");
    const AnzahlungsBetrag a = anzahlungsAbzug(r, *dp);
    if (azCent(a.Netto) != azCent(z.get<double>(2)) || azCent(a.USt) != azCent(z.get<double>(3)) ||
        azCent(a.Satz) != azCent(z.get<double>(4))) {
      try {
        fzExec(r,
               "UPDATE `document_down_payments` SET `net_amount` = ?, `vat_amount` = ?, `vat_rate` = ? WHERE `id` = ?",
               {a.Netto, a.USt, a.Satz, z.get<int64_t>(0)});
      } catch (...) {
        belegFehlerWeiter("Abzug der Anzahlung konnte nicht aktualisiert werden");
      }
    }
    summe += azR2(a.Netto + a.USt);
  }
  const double s = azR2(summe);
  try {
    // A draft takes no payments: its paid amount is the deduction alone.
    fzExec(r,
           "UPDATE `documents` SET `paid_amount` = ROUND(`paid_amount` - `prepaid_amount` + ?, 2), `prepaid_amount` = "
           "? WHERE `id` = ?",
           {s, s, finalID});
  } catch (...) {
    belegFehlerWeiter("Beleg konnte nicht aktualisiert werden");
  }
  return s;
}

bool AnzahlungAbgezogen(const DocumentRepository& r, int64_t downPaymentID) {
  return fzQueryOpt(r, "SELECT 1 FROM `document_down_payments` WHERE `down_payment_document_id` = ?",
                    {downPaymentID})
      .has_value();
}

int64_t SchlussrechnungDerAnzahlung(const DocumentRepository& r, int64_t downPaymentID) {
  auto row = fzQueryOpt(r,
                        "SELECT x.`final_document_id` FROM `document_down_payments` x JOIN `documents` f ON f.`id` = "
                        "x.`final_document_id` WHERE x.`down_payment_document_id` = ? AND f.`status` <> 'cancelled' "
                        "ORDER BY x.`id` LIMIT 1",
                        {downPaymentID});
  return row ? row->get<int64_t>(0) : 0;
}

void AnzahlungsabzugNachziehen(const DocumentRepository& r, int64_t downPaymentID) {
  const int64_t schluss = SchlussrechnungDerAnzahlung(r, downPaymentID);
  if (schluss <= 0) return;
  fzZeileSperren(r, schluss);
  SchlussabzugAktualisieren(r, schluss);
}

std::optional<int64_t> downPaymentAccountID(const DocumentRepository& r, double rate) {
  // The account of the rate by its own rate, not by its name: a renamed
  // account stays the account of its rate. A rate without an account of
  // its own goes on the account without VAT.
  const bool eigenerSatz = std::abs(rate - 19) < 0.01 || std::abs(rate - 7) < 0.01;
  if (eigenerSatz) {
    if (auto row = fzQueryOpt(r,
                              "SELECT `id` FROM `chart_of_accounts` WHERE `is_active` = 1 AND `report_key` = "
                              "'down_payments' AND ABS(COALESCE(`vat_rate`, 0) - ?) < 0.01 ORDER BY "
                              "LENGTH(`account_number`), `account_number` LIMIT 1",
                              {money::RoundN(rate, 2)}))
      return row->get<int64_t>(0);
  }
  if (auto row = fzQueryOpt(r,
                            "SELECT `id` FROM `chart_of_accounts` WHERE `is_active` = 1 AND `report_key` = "
                            "'down_payments' AND COALESCE(`vat_rate`, 0) = 0 ORDER BY `account_number` LIMIT 1"))
    return row->get<int64_t>(0);
  return std::nullopt;
}

int64_t anzahlungZahlungBuchen(const DocumentRepository& r, const Document& d, const Betrieb& b, double amount,
                               int64_t moneyAccountID, const std::string& date, int64_t userID,
                               const std::string& zusatz) {
  const double G = std::abs(d.TotalGross), T = std::abs(d.TaxTotal);
  // The payment is split over the down payment's rates by their gross
  // amounts: each rate's share goes to the down-payment account of its
  // rate, with its own VAT (§ 13 Abs. 1 Nr. 1a Satz 4 UStG per rate).
  struct Anteil {
    double Satz = 0, Brutto = 0, USt = 0;
  };
  std::vector<Anteil> anteile;
  const auto gruppen = azGruppenLesen(r, {d.ID});
  const auto git = gruppen.find(d.ID);
  if (git != gruppen.end() && git->second.size() > 1) {
    std::vector<int64_t> gewichte;
    for (const auto& g : git->second) gewichte.push_back(g.Netto + g.USt);
    const auto teile = azVerteilen(azCent(amount), gewichte);
    for (size_t i = 0; i < teile.size(); ++i) {
      const auto& g = git->second[i];
      const double brutto = double(teile[i]) / 100.0;
      const double ust = g.Netto + g.USt > 0 ? azR2(brutto * double(g.USt) / double(g.Netto + g.USt)) : 0;
      if (teile[i] != 0) anteile.push_back({g.Satz, brutto, ust});
    }
  }
  if (anteile.empty()) {
    const double satz = git != gruppen.end() && git->second.size() == 1 ? git->second.front().Satz
                                                                        : (G - T > 0.004 ? azR2(T / (G - T) * 100) : 0);
    anteile.push_back({satz, amount, G > 0.004 ? azR2(T * amount / G) : 0});
  }
  std::vector<int64_t> konten;
  for (const auto& a : anteile) {
    const auto konto = downPaymentAccountID(r, a.Satz);
    if (!konto) throw Error(azKontoFehlt(a.Satz));
    konten.push_back(*konto);
  }
  if (moneyAccountID < 1) throw Error("Zahlung konnte nicht gebucht werden: Buchungskonto fehlt");
  if (!r.Bookings) throw Error("Buchungsintegration nicht verfügbar");
  azGeld g;
  g.Wort = "Zahlung";
  g.Text = "Anzahlung erhalten – Rechnung " + d.DocumentNumber + zusatz;
  g.UStText = "Umsatzsteuer aus Anzahlung – Rechnung " + d.DocumentNumber;
  g.Quelle = "invoice_down_payment";
  g.Referenz = d.DocumentNumber;
  g.QuelleID = d.ID;
  g.BetriebID = d.BetriebID;
  g.UserID = userID;
  g.Geldkonto = moneyAccountID;
  g.Datum = date;
  int64_t erste = 0;
  for (size_t i = 0; i < anteile.size(); ++i) {
    const auto& a = anteile[i];
    azGeldBuchen(r, g, konten[i], a.USt >= 0.005 ? azUStKonto(r, b, a.Satz) : 0, a.Brutto, a.USt, a.Satz, erste);
  }
  return erste;
}

void anzahlungenAlsVerrechnetMarkieren(const DocumentRepository& r, int64_t finalID) {
  try {
    fzExec(r,
           "UPDATE `documents` SET `status` = 'billed' WHERE `id` IN (SELECT `down_payment_document_id` FROM "
           "`document_down_payments` WHERE `final_document_id` = ?) AND `status` IN ('open', 'sent', 'overdue', "
           "'partially_paid')",
           {finalID});
  } catch (...) {
    belegFehlerWeiter("Schlussrechnung " + std::to_string(finalID) + ": Anzahlungen nicht als verrechnet markiert");
  }
}

std::vector<int64_t> bookDownPaymentRelease(const DocumentRepository& r, const Document& f, const Betrieb& b,
                                            int64_t userID) {
  std::vector<int64_t> ids;
  if (!r.Bookings || !r.Tx) return ids;
  const auto zeilen = fzQuery(r,
                              "SELECT `down_payment_document_id`, `net_amount`, `vat_amount`, `vat_rate` FROM "
                              "`document_down_payments` WHERE `final_document_id` = ? ORDER BY `id`",
                              {f.ID});
  if (zeilen.empty()) return ids;
  const auto forderung = r.resolveReceivableAccount(f.CustomerID, b);
  if (!forderung || *forderung <= 0)
    throw Error("Anzahlungs-Verrechnung: im Betrieb ist kein Forderungskonto hinterlegt");
  // Each rate of a down payment is released from its own account, with its
  // own VAT: as its receipt was posted.
  std::vector<std::tuple<int64_t, double, double>> abzuege;
  for (const auto& z : zeilen) abzuege.emplace_back(z.get<int64_t>(0), azR2(z.get<double>(1)), azR2(z.get<double>(2)));
  const auto teile = azTeileZu(r, abzuege);
  for (size_t k = 0; k < zeilen.size(); ++k) {
    // What each rate's receipt posted: the release takes it back from there.
    const finance::Anzahlungsbuchungen eingang = finance::AnzahlungsBuchungen(*r.Tx, zeilen[k].get<int64_t>(0));
    for (const auto& t : teile[k]) {
      const double netto = azR2(t.Netto), ust = azR2(t.USt), satz = t.Satz;
      const finance::AnzahlungsSatz* gebucht = eingang.Satz(satz);
      if (netto >= 0.005) {
        // A release without its account would leave the down payment on the
        // liability side for ever: the finalisation fails instead.
        const auto konto = gebucht && gebucht->Anzahlungskonto > 0 ? std::optional<int64_t>(gebucht->Anzahlungskonto)
                                                                   : downPaymentAccountID(r, satz);
        if (!konto) throw Error("Anzahlungs-Verrechnung: " + azKontoFehlt(satz));
        ExactBookingInput in;
        in.BetriebID = f.BetriebID;
        in.BookingDate = f.DocumentDate;
        in.Description = "Verrechnung erhaltene Anzahlung – Schlussrechnung " + f.DocumentNumber;
        in.DebitAccountID = *konto;
        in.CreditAccountID = *forderung;
        in.Amount = in.GrossAmount = in.NetAmount = netto;
        // the rate of the share it releases, as its receipt carries it: a
        // rate without a down-payment account of its own (5,5 %) is posted
        // on the account without VAT, which names none
        if (satz > 0.005) in.VatRate = satz;
        in.SourceType = "invoice_down_payment_release";
        in.SourceID = f.ID;
        in.CreatedBy = userID;
        try {
          ids.push_back(r.Bookings->CreateExactBookingTx(*r.Tx, in));
        } catch (...) {
          belegFehlerWeiter("Anzahlungs-Verrechnung (Netto) für Beleg " + std::to_string(f.ID) + " fehlgeschlagen");
        }
      }
      if (ust >= 0.005) {
        const int64_t ustKonto =
            gebucht && gebucht->Steuerkonto > 0 ? gebucht->Steuerkonto : azUStKonto(r, b, satz);
        if (ustKonto <= 0) throw Error("Anzahlungs-Verrechnung: im Betrieb ist kein Umsatzsteuerkonto hinterlegt");
        ExactBookingInput v;
        v.BetriebID = f.BetriebID;
        v.BookingDate = f.DocumentDate;
        v.Description = "Verrechnung Umsatzsteuer aus Anzahlung – Schlussrechnung " + f.DocumentNumber;
        v.DebitAccountID = ustKonto;
        v.CreditAccountID = *forderung;
        v.Amount = v.GrossAmount = v.VatAmount = ust;
        v.VatRate = satz;
        v.IsVatBooking = true;
        v.SourceType = "invoice_down_payment_release_vat";
        v.SourceID = f.ID;
        v.CreatedBy = userID;
        try {
          ids.push_back(r.Bookings->CreateExactBookingTx(*r.Tx, v));
        } catch (...) {
          belegFehlerWeiter("Anzahlungs-Verrechnung (USt) für Beleg " + std::to_string(f.ID) + " fehlgeschlagen");
        }
      }
    }
  }
  return ids;
}

void schlussAnzahlungenAufloesen(const DocumentRepository& r, const Document& f, int64_t cancelID, int64_t userID) {
  const auto zeilen =
      fzQuery(r,
              std::string("SELECT `source_type`, `debit_account_id`, `credit_account_id`, `amount`, "
                          "COALESCE(`vat_rate`, 0) FROM `bookings` WHERE `source_id` = ? AND `source_type` IN "
                          "('invoice_down_payment_release', 'invoice_down_payment_release_vat') AND ") +
                  kAzLive + " ORDER BY `id`",
              {f.ID});
  std::string datum = f.DocumentDate;
  try {
    datum = r.Get(cancelID).DocumentDate;
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
  }
  if (r.Bookings && r.Tx) {
    for (const auto& z : zeilen) {
      const double betrag = azR2(z.get<double>(3));
      if (betrag < 0.005) continue;
      const bool ustZeile = z.get<std::string>(0) == "invoice_down_payment_release_vat";
      ExactBookingInput in;
      in.BetriebID = f.BetriebID;
      in.BookingDate = in.ValueDate = datum;
      in.DebitAccountID = z.get<int64_t>(2);
      in.CreditAccountID = z.get<int64_t>(1);
      in.Amount = in.GrossAmount = betrag;
      in.Reference = f.DocumentNumber;
      in.SourceID = cancelID;
      in.CreatedBy = userID;
      in.VatRate = z.get<double>(4);
      if (ustZeile) {
        in.Description = "Storno Schlussrechnung " + f.DocumentNumber + " – Umsatzsteuer aus Anzahlung zurückgenommen";
        in.VatAmount = betrag;
        in.IsVatBooking = true;
        in.SourceType = "invoice_down_payment_release_vat_reverse";
      } else {
        in.Description = "Storno Schlussrechnung " + f.DocumentNumber + " – Verrechnung der Anzahlung zurückgenommen";
        in.NetAmount = betrag;
        in.SourceType = "invoice_down_payment_release_reverse";
      }
      try {
        r.Bookings->CreateExactBookingTx(*r.Tx, in);
      } catch (...) {
        belegFehlerWeiter("Rückbuchung der Anzahlungsverrechnung");
      }
    }
  }
  fzExec(r,
         "UPDATE `documents` SET `status` = CASE WHEN `paid_amount` >= ABS(`total_gross`) - 0.005 THEN 'paid' WHEN "
         "`paid_amount` > 0.004 THEN 'partially_paid' ELSE 'open' END WHERE `id` IN (SELECT "
         "`down_payment_document_id` FROM `document_down_payments` WHERE `final_document_id` = ?) AND `status` = "
         "'billed' AND `invoice_kind` = 'down_payment'",
         {f.ID});
  // The cancelled final invoice keeps what it deducted: its cancellation
  // takes the same deduction back, and what stays open of it is set off
  // against the cancellation's amount.
  fzExec(r, "DELETE FROM `document_down_payments` WHERE `final_document_id` = ?", {f.ID});
}

namespace {

// Money that leaves what a down payment received (a refund on its credit
// note, a receipt that came back): its gross from the down-payment account
// of each rate, and the VAT that arose on it back from output VAT, from
// the accounts the receipts posted to (§ 17 Abs. 2 Nr. 2 UStG: corrected
// when it is paid back); `geld` names the posting.
int64_t azZurueckBuchen(const DocumentRepository& r, int64_t dpID, const Betrieb& b, double amount,
                        const azGeld& geld) {
  if (geld.Geldkonto < 1) throw Error(geld.Wort + " konnte nicht gebucht werden: Buchungskonto fehlt");
  if (!r.Bookings) throw Error("Buchungsintegration nicht verfügbar");
  // What is taken back is a part of what the down payment received, by
  // the rule the final invoice leaves that part out with.
  const auto eingaenge = azEingaengeLesen(r, {dpID});
  const auto it = eingaenge.find(dpID);
  int64_t gehalten = 0;
  if (it != eingaenge.end())
    for (const auto& [satz, x] : it->second) gehalten += std::max<int64_t>(0, x.first);
  if (azCent(amount) > gehalten)
    throw Error(geld.Wort + " von " + fmtde::Money(amount) + " übersteigt, was die Anzahlungsrechnung erhalten hat; "
                "die " + geld.Wort + " wurde nicht erfasst");
  const azEingang teile = azTeilVon(it->second, azCent(amount));
  int64_t erste = 0;
  // Taken back from the accounts each rate's receipt posted to.
  const finance::Anzahlungsbuchungen eingang = finance::AnzahlungsBuchungen(*r.Tx, dpID);
  for (auto t = teile.rbegin(); t != teile.rend(); ++t) {
    const double satz = double(t->first) / 100.0;
    const finance::AnzahlungsSatz* gebucht = eingang.Satz(satz);
    const auto konto = gebucht && gebucht->Anzahlungskonto > 0 ? std::optional<int64_t>(gebucht->Anzahlungskonto)
                                                               : downPaymentAccountID(r, satz);
    if (!konto) throw Error(azKontoFehlt(satz));
    int64_t ustKonto = 0;
    if (t->second.second > 0) {
      ustKonto = gebucht && gebucht->Steuerkonto > 0 ? gebucht->Steuerkonto : azUStKonto(r, b, satz);
      if (ustKonto <= 0)
        throw Error(geld.Wort + " der Anzahlung: im Betrieb ist kein Umsatzsteuerkonto hinterlegt");
    }
    azGeldBuchen(r, geld, *konto, ustKonto, double(t->second.first) / 100.0, double(t->second.second) / 100.0, satz,
                 erste);
  }
  return erste;
}

}  // namespace

int64_t anzahlungErstattungBuchen(const DocumentRepository& r, const Document& g, int64_t dpID, const Betrieb& b,
                                  double amount, int64_t moneyAccountID, const std::string& date, int64_t userID,
                                  const std::string& zusatz) {
  azGeld geld;
  geld.Zurueck = true;
  geld.Wort = "Erstattung";
  geld.Text = "Erstattung Anzahlung – Gutschrift " + g.DocumentNumber + zusatz;
  geld.UStText = "Umsatzsteuer aus erstatteter Anzahlung – Gutschrift " + g.DocumentNumber;
  geld.Quelle = "invoice_down_payment_refund";
  geld.Referenz = g.DocumentNumber;
  geld.QuelleID = g.ID;
  geld.BetriebID = g.BetriebID;
  geld.UserID = userID;
  geld.Geldkonto = moneyAccountID;
  geld.Datum = date;
  return azZurueckBuchen(r, dpID, b, amount, geld);
}

int64_t anzahlungRueckbuchungBuchen(const DocumentRepository& r, const Document& d, const Betrieb& b, double amount,
                                    int64_t moneyAccountID, const std::string& date, int64_t userID,
                                    const std::string& nummer, const std::string& text,
                                    const ExactBookingInput& herkunft) {
  azGeld geld;
  geld.Zurueck = true;
  geld.Nummer = nummer;
  geld.Herkunft = herkunft;
  geld.Wort = "Rückbuchung";
  geld.Text = text;
  geld.UStText = "Umsatzsteuer aus zurückgebuchter Anzahlung – Rechnung " + d.DocumentNumber;
  geld.Quelle = "invoice_down_payment_refund";
  geld.Referenz = d.DocumentNumber;
  geld.QuelleID = d.ID;
  geld.BetriebID = d.BetriebID;
  geld.UserID = userID;
  geld.Geldkonto = moneyAccountID;
  geld.Datum = date;
  return azZurueckBuchen(r, d.ID, b, amount, geld);
}

}  // namespace kh::betriebe
