// Finalisation of sales documents. Everything that makes a draft an issued
// document commits in one transaction: discount lines, totals, delivery
// date, the final number (drawn inside the transaction), status, lock,
// snapshots, stock movements and postings with their booking ids. A failure
// leaves the draft and the number range as they were; a MariaDB deadlock
// repeats the whole finalisation. The event "finalisiert" follows the commit.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <tuple>

#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/beleg_intern.h"
#include "betriebe/belege/belege.h"
#include "betriebe/belege/belegwerkzeuge.h"
#include "betriebe/belege/positionsherkunft.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/belege/gutschriftverfahren.h"
#include "betriebe/lager/lager.h"
#include "betriebe/belege/steuerkategorien.h"
#include "betriebe/belege/steuerschema.h"
#include "betriebe/stamm/wiederholung.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "db/kept.h"
#include "schema/datenarten.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "finance/ausgang_offen.h"
#include "finance/gemeldet.h"
#include "finance/korrekturkonten.h"

namespace kh::betriebe {

namespace {

// Adds context to the current failure, but lets a deadlock pass unchanged
// so that the whole transaction is repeated.
bool finGesetzt(const std::optional<std::string>& s) { return s && !trim(*s).empty(); }

bool finPositiv(const std::optional<int64_t>& v) { return v && *v > 0; }

// The revenue account of margin-scheme sales (§ 25a UStG) of the chart in
// use, as the business may take it (its own before the shared one); 0 when
// the chart has none. Not the account of exempt sales: a margin sale is
// taxed, on its margin.
int64_t differenzErloeskonto(db::Tx& tx, int64_t betrieb) {
  const auto r = tx.queryOpt(
      "SELECT c.`id` FROM `chart_of_accounts` c WHERE ((c.`account_number` = '8193' AND c.`chart_frame` = 'skr03') "
      "OR (c.`account_number` = '4138' AND c.`chart_frame` = 'skr04')) AND c.`is_active` = 1 AND COALESCE(" +
      schema::AuswahlBedingung("chart_of_accounts", "c", true, {betrieb}) +
      ", 0) ORDER BY CASE WHEN EXISTS (SELECT 1 FROM `betrieb_chart_accounts` y WHERE y.`chart_account_id` = c.`id`) "
      "THEN 0 ELSE 1 END, c.`id` LIMIT 1");
  return r ? r->get<int64_t>(0) : 0;
}

constexpr const char* kBetraegeAusserhalb =
    "Beträge außerhalb des zulässigen Bereichs (Mengen bis 999.999.999, Beträge bis 99.999.999.999,99 €).";

std::string finBuchungsnummer(const std::string& basis, int n) {
  char b[16];
  std::snprintf(b, sizeof b, "-%02d", n);
  return basis + b;
}

}  // namespace

bool lieferdatumVorschlagen(const Document& d) {
  if (d.DocumentType != "invoice" && d.DocumentType != "credit_note" && d.DocumentType != "self_billing") return false;
  // A down payment asks for money before the work: it has no date of supply.
  if (d.DocumentType == "invoice" && d.InvoiceKind == "down_payment") return false;
  return !finGesetzt(d.DeliveryDate) && !finGesetzt(d.ServiceDateFrom) && !finGesetzt(d.ServiceDateTo);
}

std::string LieferdatumVorschlag(const std::string& documentDate, const std::string& today) {
  const std::string heute = today.empty() ? belegJetzt("%Y-%m-%d") : today;
  if (documentDate.size() < 10 || documentDate.substr(0, 10) > heute) return heute;
  return documentDate.substr(0, 10);
}

std::optional<int64_t> BelegFinalisierung::resolveReceivableAccount(int64_t customerID, const Betrieb& b) const {
  if (customerID > 0) {
    // The customer and the chart are kept data, asked by every posting of
    // an invoice and of its payments.
    const std::string sql =
        "SELECT c.`debitor_account_id`, COALESCE(a.`is_active`, 0) FROM `customers` c LEFT JOIN "
        "`chart_of_accounts` a ON a.`id` = c.`debitor_account_id` WHERE c.`id` = ?";
    constexpr daten::Arten arten = daten::kStammdaten | daten::kKonten;
    const db::Rows z = db::behalteneZeilen(DB, Tx, arten, sql, {customerID});
    if (!z.empty()) {
      const db::Row& r = z.front();
      if (!r.at(0).isNull() && r.get<int64_t>(0) > 0 && r.get<int64_t>(1) == 1) return r.get<int64_t>(0);
    }
  }
  return b.MainDBReceivableAccountID;
}

std::string BelegFinalisierung::fehlendeBuchungskonten(const Document& d) const {
  if (!Bookings) return "";
  Betrieb b;
  try {
    b = Repository(DB, Tx).Get(d.BetriebID);
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    return "";
  }
  return fehlendeBuchungskonten(d, b);
}

std::string BelegFinalisierung::fehlendeBuchungskonten(const Document& d, const Betrieb& b) const {
  if (!Bookings) return "";
  std::vector<std::string> fehlt;
  if (!finPositiv(b.MainDBReceivableAccountID) && !finPositiv(resolveReceivableAccount(d.CustomerID, b)))
    fehlt.push_back("es ist kein Debitorenkonto hinterlegt");
  if (!finPositiv(b.MainDBRevenueAccountID)) fehlt.push_back("es ist kein Erlöskonto hinterlegt");
  return join(fehlt, " und ");
}

void BelegFinalisierung::geschaeftsjahrOffenPruefen(const std::string& date) const {
  const std::string t = trim(date);
  if (t.size() < 10) return;
  const std::string tag = t.substr(0, 10);
  std::optional<db::Row> r;
  const std::string sql =
      "SELECT `name`, `is_closed` FROM `fiscal_years` WHERE `start_date` <= ? AND `end_date` >= ? ORDER BY `id` "
      "LIMIT 1";
  try {
    // Kept with the chart and the years (also across transactions): asked
    // before every finalisation.
    const db::Rows z = db::behalteneZeilen(DB, Tx, daten::kKonten, sql, {tag, tag});
    if (!z.empty()) r = z.front();
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    // the posting checks the fiscal year again under its lock
    log::line(log::kWarnung, "Geschäftsjahr zum " + tag + " nicht lesbar: " + e.what());
    return;
  }
  if (r && r->get<int64_t>(1) != 0)
    throw Error("das Geschäftsjahr " + r->get<std::string>(0) + " ist abgeschlossen; Buchungsvorgänge mit dem Datum " +
                fmtde::Date(tag) + " sind nicht mehr möglich");
}

// --- postings of a finalised invoice ---------------------------------------------------

namespace {

// The rates of an invoice's lines that post VAT and revenue by rate (the
// schemes without German VAT post by category, the margin scheme its
// margin): each needs its own output VAT and revenue account.
void satzkontenDerPositionen(db::Tx& tx, const Document& d) {
  const std::string& scheme = d.TaxScheme;
  if (scheme == "export" || scheme == "intra_eu" || scheme == "margin_scheme" || scheme == "reverse_charge" ||
      scheme == "small_business")
    return;
  for (const auto& g : d.TaxBreakdown())
    if (g.Rate > 0.005 && (std::abs(g.Net) >= 0.005 || std::abs(g.Tax) >= 0.005))
      finance::SatzkontenPruefen(tx, d.BetriebID, g.Rate,
                                 {.Umsatzsteuer = std::abs(g.Tax) >= 0.005, .Vorsteuer = false, .Erloes = true});
}

}  // namespace

BookingResult BelegFinalisierung::bookReceivable(int64_t id, int64_t userID) const {
  return buchungenBeleg(id, userID, false);
}

BookingResult BelegFinalisierung::bookReceivableReverse(int64_t id, int64_t userID) const {
  return buchungenBeleg(id, userID, true);
}

// The postings of an invoice or a credit note; spiegel marks those of a
// credit note (booking texts, numbers and source types of a reversal).
BookingResult BelegFinalisierung::buchungenBeleg(int64_t id, int64_t userID, bool spiegel) const {
  BookingResult res;
  if (!Bookings) {
    res.Note = "Buchungsintegration nicht verfügbar.";
    return res;
  }
  if (!Tx) {
    BookingResult out;
    inTx([&](const DocumentRepository& r) { out = r.buchungenBeleg(id, userID, spiegel); });
    return out;
  }
  const Document d = Get(id);
  return buchungenBeleg(d, Repository(DB, Tx).Get(d.BetriebID), userID, spiegel);
}

BookingResult BelegFinalisierung::buchungenBeleg(const Document& d, const Betrieb& b, int64_t userID, bool spiegel,
                                                 const std::optional<int64_t>* forderungVorab) const {
  BookingResult res;
  if (!Bookings) {
    res.Note = "Buchungsintegration nicht verfügbar.";
    return res;
  }
  db::Tx& tx = *Tx;
  const int64_t id = d.ID;
  const char* kontenHinweis =
      "Debitoren- und/oder Erlöskonto im Betrieb nicht konfiguriert – Rechnung ist finalisiert, aber nicht in der "
      "Hauptbuchhaltung gebucht.";
  if (!finPositiv(b.MainDBReceivableAccountID) || !finPositiv(b.MainDBRevenueAccountID)) {
    res.Note = kontenHinweis;
    return res;
  }
  // A credit note (a cancellation's too) takes back what its invoice
  // posted, from the invoice's accounts: the receivable it stands on, the
  // revenue and the tax of each rate, whatever a rate or the customer
  // would give today. A rate or a kind the invoice did not post takes the
  // accounts of today.
  finance::Ursprungsbuchungen ursprung;
  if (d.DocumentType == "credit_note" && d.ParentDocumentID && *d.ParentDocumentID > 0)
    ursprung = finance::UrsprungsBuchungen(tx, finance::Richtung::Verkauf, *d.ParentDocumentID);
  const auto forderung = ursprung.Gebucht()  ? std::optional<int64_t>(ursprung.Gegenkonto)
                         : forderungVorab ? *forderungVorab
                                          : resolveReceivableAccount(d.CustomerID, b);
  if (!finPositiv(forderung)) {
    res.Note = kontenHinweis;
    return res;
  }
  auto gruppen = d.TaxBreakdown();
  std::sort(gruppen.begin(), gruppen.end(), [](const TaxRateBucket& a, const TaxRateBucket& c) { return a.Rate > c.Rate; });
  const std::string& scheme = d.TaxScheme;
  const bool ohneUSt = scheme == "export" || scheme == "intra_eu" || scheme == "margin_scheme" ||
                       scheme == "reverse_charge" || scheme == "small_business";
  const bool ustKonto = finPositiv(b.MainDBOutputVatAccountID);
  if (!ohneUSt) {
    for (const auto& g : gruppen)
      if (std::abs(g.Tax) >= 0.005 && !ustKonto) {
        res.Note = "Rechnung enthält Umsatzsteuer, aber im Betrieb ist kein Umsatzsteuer-Konto hinterlegt – nicht gebucht.";
        return res;
      }
  }
  // Under the margin scheme the VAT on the margin is carved out of revenue;
  // its account is found before anything is posted, so that a missing one
  // leaves no revenue row either.
  struct {
    double Ust = 0, Satz = 0, Brutto = 0;
    int64_t Konto = 0, Erloes = 0;
  } marge;
  if (scheme == "margin_scheme") {
    // A credit note, or an invoice whose total is negative, carries the
    // lines with negative amounts: its margin is that of the lines it
    // mirrors, posted with the sign of the document below.
    Document spiegelbild;
    const bool gespiegelt = spiegel || d.TotalGross < 0;
    if (gespiegelt) {
      spiegelbild = d;
      for (auto& it : spiegelbild.Items) {
        it.LineNet = std::abs(it.LineNet);
        it.LineGross = std::abs(it.LineGross);
        it.Quantity = std::abs(it.Quantity);
        it.PurchasePriceNet = std::abs(it.PurchasePriceNet);
      }
    }
    const auto m = MarginSummaryVon(gespiegelt ? spiegelbild : d);
    marge.Ust = std::abs(money::RoundN(m.MarginTax, 2));
    marge.Brutto = std::abs(m.MarginGross);
    if (marge.Ust >= 0.005) {
      marge.Satz = m.Positions.empty() ? 0 : m.Positions.front().Rate;
      // A credit note takes the tax on the margin back where its invoice
      // carved it out: that invoice's revenue and tax accounts.
      if (ursprung.Marge.Steuerkonto > 0) {
        marge.Konto = ursprung.Marge.Steuerkonto;
        marge.Erloes = ursprung.Marge.Erloeskonto;
      }
      auto [konto, gefunden] = marge.Konto > 0 ? std::pair<int64_t, bool>{marge.Konto, true}
                                               : resolveVatAccountID(tx, d.BetriebID, "output",
                                                                     b.MainDBOutputVatAccountID.value_or(0), ustKonto,
                                                                     marge.Satz);
      if (!gefunden || konto <= 0) {
        res.Note = "Differenzbesteuerung: Im Betrieb ist kein Umsatzsteuer-Konto hinterlegt – die Steuer auf die Marge "
                   "konnte nicht gebucht werden.";
        return res;
      }
      marge.Konto = konto;
      if (marge.Erloes <= 0) marge.Erloes = differenzErloeskonto(tx, d.BetriebID);
      if (marge.Erloes <= 0) marge.Erloes = resolveRevenueAccountID(tx, d.BetriebID, *b.MainDBRevenueAccountID, marge.Satz);
    }
  }
  const std::string basis = (spiegel ? "Storno Ausgangsrechnung " : "Ausgangsrechnung ") + d.DocumentNumber;
  std::string ist;
  try {
    // the type of the business on the invoice's date (kept with the
    // business: asked for every invoice)
    if (finance::VersteuerungAm(tx, d.BetriebID, d.DocumentDate) == "ist")
      ist = " [Ist-Versteuerung: USt fällig bei Zahlung]";
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
  }
  char nb[64];
  std::snprintf(nb, sizeof nb, spiegel ? "R-%lld-%lld-%06lld-S" : "R-%lld-%lld-%06lld", (long long)d.BetriebID,
                (long long)timeYear(d.DocumentDate), (long long)d.ID);
  const std::string nrBasis = nb;
  const int64_t kst = b.MainDBCostCenterID.value_or(0);
  // The sides follow the sign of each amount: a positive one is owed by the
  // customer (debit receivable), a negative one owed to them, so that an
  // invoice whose total is negative, or a negative rate group beside a
  // positive one, never turns into a claim on the customer. A credit note
  // carries negative amounts and so lands mirrored; the cancellation of a
  // negative invoice carries positive ones and restores the claim.
  auto buchen = [&](int64_t soll, int64_t haben, double betrag, double netto, double ust, double satz,
                    const std::string& text, const std::string& quelle) {
    const bool gedreht = betrag < 0;
    betrag = std::abs(betrag);
    netto = std::abs(netto);
    ust = std::abs(ust);
    ExactBookingInput in;
    in.BookingNumber = finBuchungsnummer(nrBasis, int(res.IDs.size()) + 1);
    in.BookingDate = in.ValueDate = d.DocumentDate;
    in.Description = text;
    in.DebitAccountID = gedreht ? haben : soll;
    in.CreditAccountID = gedreht ? soll : haben;
    in.Amount = in.GrossAmount = betrag;
    in.NetAmount = netto;
    in.VatAmount = ust;
    in.VatRate = satz;
    in.BetriebID = d.BetriebID;
    in.CostCenterID = kst;
    in.Reference = d.DocumentNumber;
    in.SourceType = spiegel ? quelle + "_reverse" : quelle;
    in.SourceID = d.ID;
    in.CreatedBy = userID;
    res.IDs.push_back(Bookings->CreateExactBookingTx(tx, in));
  };

  // Revenue groups: per category and rate under the schemes without German
  // VAT, per rate otherwise.
  struct erloesPosten {
    double Rate, Net;
    int64_t Konto;
    std::string Text;
  };
  std::vector<erloesPosten> posten;
  const int64_t erloesDef = *b.MainDBRevenueAccountID;
  if (scheme == "export" || scheme == "intra_eu" || scheme == "reverse_charge") {
    // each category on the revenue account the chart holds for it
    for (const auto& g : SteuerAufteilung(d)) {
      std::string text;
      if (g.Kategorie == "K") text = " (Steuerfreie innergemeinschaftliche Lieferung)";
      else if (g.Kategorie == "AE" && scheme == "intra_eu") text = " (Steuerschuldnerschaft des Leistungsempfängers)";
      else if (g.Kategorie == "G") text = " (Steuerfreie Ausfuhrlieferung)";
      else if (g.Kategorie == "O") text = " (Im Inland nicht steuerbare Leistung)";
      else if (g.Kategorie == "AE") text = " (Erlös § 13b UStG)";
      else text = " (Erlös steuerfrei)";
      posten.push_back({g.Rate, g.Net, erloeskontoFuerKategorie(tx, scheme, g.Kategorie, erloesDef), text});
    }
  } else {
    // A domestic sale exempt under § 4 Nr. 8 ff. UStG (category "E") is no
    // intra-Community supply nor zero-rated: it goes on the chart's account
    // of exempt revenue (KZ 48), the rest of the 0 % group as before.
    double befreit = 0;
    const int64_t differenzKonto =
        scheme == "margin_scheme" ? differenzErloeskonto(tx, d.BetriebID) : 0;
    if (scheme != "small_business" && differenzKonto <= 0)
      for (const auto &g : SteuerAufteilung(d))
        if (g.Kategorie == "E" && std::abs(g.Rate) < 0.005)
          befreit += g.Net;
    const int64_t befreitKonto =
        std::abs(befreit) >= 0.005
            ? finance::AccountByNumber(tx, {"8100", "4100"})
            : int64_t(0);
    // A small business's sales go on the chart's small-business revenue,
    // whatever 0 % account the business kept from before it switched.
    const int64_t kleinKonto = scheme == "small_business"
                                   ? finance::KleinunternehmerErloesKontoID(tx)
                                   : 0;
    for (const auto &g : gruppen) {
      char t[64];
      if (g.Rate > 0)
        std::snprintf(t, sizeof t, " (Erlös %.0f%%)", g.Rate);
      else
        std::snprintf(t, sizeof t, " (Erlös steuerfrei)");
      double net = g.Net;
      if (befreitKonto > 0 && std::abs(g.Rate) < 0.005) {
        posten.push_back({0, befreit, befreitKonto,
                          " (Steuerfreier Umsatz § 4 Nr. 8 ff. UStG)"});
        net -= befreit;
      }
      if (differenzKonto > 0)
        std::snprintf(t, sizeof t, " (Erlös Differenzbesteuerung § 25a UStG)");
      const int64_t konto = differenzKonto > 0                           ? differenzKonto
                            : kleinKonto > 0 && std::abs(g.Rate) < 0.005 ? kleinKonto
                                                                         : resolveRevenueAccountID(tx, d.BetriebID, erloesDef, g.Rate);
      if (konto <= 0 && std::abs(net) >= 0.005)
        throw Invalid(finance::KontoFehltText(finance::Kontorolle::Erloes, g.Rate));
      posten.push_back({g.Rate, net, konto, t});
    }
  }
  if (ursprung.Gebucht())
    for (auto& p : posten) p.Konto = ursprung.SachkontoFuer(tx, p.Rate, p.Konto);
  size_t erloesZeilen = 0;
  for (const auto& p : posten) {
    const double betrag = money::RoundN(p.Net, 2);
    if (std::abs(betrag) < 0.005) continue;
    buchen(*forderung, p.Konto, betrag, betrag, 0, p.Rate, basis + p.Text, "invoice_receivable");
    ++erloesZeilen;
  }
  if (erloesZeilen == 0 && std::abs(d.SubtotalNet) >= 0.005) {
    const double betrag = money::RoundN(d.SubtotalNet, 2);
    buchen(*forderung, erloesDef, betrag, betrag, 0, 0, basis + " (Erlös)", "invoice_receivable");
  }
  if (!ohneUSt) {
    for (const auto& g : gruppen) {
      const double ust = money::RoundN(g.Tax, 2);
      if (std::abs(ust) < 0.005) continue;
      int64_t konto = ursprung.SteuerkontoFuer(g.Rate);
      bool gefunden = konto > 0;
      if (!gefunden)
        std::tie(konto, gefunden) =
            resolveVatAccountID(tx, d.BetriebID, "output", b.MainDBOutputVatAccountID.value_or(0), ustKonto, g.Rate);
      if (!gefunden || konto <= 0) throw Invalid(finance::KontoFehltText(finance::Kontorolle::Umsatzsteuer, g.Rate));
      char t[64];
      std::snprintf(t, sizeof t, " (USt %.0f%%)", g.Rate);
      buchen(*forderung, konto, ust, 0, ust, 0, basis + t + ist, "invoice_output_vat");
    }
  }
  if (marge.Konto > 0) {
    char t[96];
    std::snprintf(t, sizeof t, " (USt auf Marge %.2f €, § 25a UStG)", marge.Brutto);
    const double ust = d.TotalGross < 0 ? -marge.Ust : marge.Ust;
    buchen(marge.Erloes, marge.Konto, ust, 0, ust, marge.Satz, basis + t + ist, "invoice_margin_vat");
  }
  std::vector<std::string> ids;
  // A credit note keeps the ids it carried before.
  if (spiegel && d.MainDBBookingIDs && !trim(*d.MainDBBookingIDs).empty()) ids.push_back(trim(*d.MainDBBookingIDs));
  for (auto i : res.IDs) ids.push_back(std::to_string(i));
  tx.exec("UPDATE `documents` SET `main_db_booking_ids` = ? WHERE `id` = ?",
          {ids.empty() ? db::Value(db::Null{}) : db::Value(join(ids, ",")), id});
  res.Posted = !res.IDs.empty();
  return res;
}

// --- stock movements ------------------------------------------------------------------

std::vector<belegBewegung> belegBewegungenIn(db::Session& s, int64_t id) {
  std::vector<belegBewegung> out;
  for (const auto& r : s.query(
           "SELECT `variant_id`, `warehouse_id`, COALESCE(`bin_id`, 0), SUM(`quantity`) FROM `stock_movements` WHERE "
           "`reference_id` = ? AND `reference_type` IN ('document', 'invoice', 'delivery_note', 'credit_note') AND "
           "`movement_type` IN ('sale', 'return') GROUP BY `variant_id`, `warehouse_id`, COALESCE(`bin_id`, 0) ORDER "
           "BY `variant_id`, `warehouse_id`, COALESCE(`bin_id`, 0)",
           {id}))
    out.push_back({r.get<int64_t>(0), r.get<int64_t>(1), r.get<int64_t>(2), r.get<double>(3)});
  return out;
}

bool lagerSicher(db::Session& s, const std::function<void()>& op) {
  s.exec("SAVEPOINT `beleg_lager`");
  try {
    op();
    s.exec("RELEASE SAVEPOINT `beleg_lager`");
    return true;
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    s.exec("ROLLBACK TO SAVEPOINT `beleg_lager`");
    s.exec("RELEASE SAVEPOINT `beleg_lager`");
    return false;
  }
}

void BelegFinalisierung::applyDocumentStockOut(int64_t id, int64_t userID, bool reverse) const {
  if (!Tx) {
    inTx([&](const DocumentRepository& r) { r.applyDocumentStockOut(id, userID, reverse); });
    return;
  }
  auto kopf = Tx->queryOpt("SELECT `document_type`, `document_number` FROM `documents` WHERE `id` = ?", {id});
  if (!kopf) return;
  applyDocumentStockOut(id, userID, reverse, kopf->get<std::string>(0), kopf->get<std::string>(1));
}

void BelegFinalisierung::applyDocumentStockOut(int64_t id, int64_t userID, bool reverse, const std::string& typ,
                                               const std::string& nummer) const {
  db::Tx& tx = *Tx;
  StockRepository lager(DB);
  lager.Dialect = dialect();
  const std::string prefix = typ == "delivery_note" ? "Warenabgang Lieferschein " : "Warenabgang Rechnung ";

  if (reverse) {
    const auto gebucht = belegBewegungenIn(tx, id);
    std::map<int64_t, double> netto;
    for (const auto& b : gebucht) netto[b.variantID] += b.menge;
    // The cancellation takes back what the invoice's credit notes left, in
    // money and in goods alike: what they brought back into stock already
    // is not brought back a second time.
    for (const auto& r : tx.query("SELECT m.`variant_id`, SUM(m.`quantity`) FROM `documents` g JOIN "
                                  "`stock_movements` m ON m.`reference_id` = g.`id` AND m.`reference_type` IN "
                                  "('document', 'invoice', 'delivery_note', 'credit_note') AND m.`movement_type` IN "
                                  "('sale', 'return') WHERE " +
                                      GutschriftenDerRechnungSQL("g") + " GROUP BY m.`variant_id`",
                                  {id}))
      netto[r.get<int64_t>(0)] += r.get<double>(1);
    for (const auto& b : gebucht) {
      const double offen = money::RoundN(-netto[b.variantID], 4);
      if (offen < 0.00005 || b.menge >= 0) continue;
      const double take = std::min(offen, money::RoundN(-b.menge, 4));
      netto[b.variantID] = money::RoundN(netto[b.variantID] + take, 4);
      lagerSicher(tx, [&] {
        lager.MoveBinTx(tx, b.variantID, b.warehouseID, b.binID, "return", take, typ, id, "Storno " + prefix + nummer,
                        userID);
      });
    }
    return;
  }

  // The lines with articles first: a document without any moves no stock,
  // and nothing else needs to be asked for it.
  const db::Rows zeilen = tx.query(
      "SELECT di.`variant_id`, COALESCE(s.`quantity`, di.`quantity`), COALESCE(s.`source_document_id`, "
      "di.`source_document_id`, 0) FROM `document_items` di LEFT JOIN `document_items_sources` s ON "
      "s.`document_item_id` = di.`id` WHERE di.`document_id` = ? AND di.`variant_id` > 0 ORDER BY di.`position`, "
      "di.`id`, s.`id`",
      {id});
  if (zeilen.empty()) return;

  // without shop tables no shop keeps the stock; asked first, since a
  // statement that fails to prepare costs a parse and an exception each time
  try {
    if (db::tableExistsOn(tx, "shop_orders") && tx.queryOpt("SELECT 1 FROM `shop_orders` o JOIN `shop_connections` c ON c.`id` = "
                             "o.`shop_connection_id` WHERE o.`document_id` = ? AND c.`stock_owner` = 'shop' LIMIT 1",
                             {id}))
      return;
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
  }
  const auto gebucht = belegBewegungenIn(tx, id);

  std::vector<int64_t> reihenfolge;
  std::map<int64_t, double> bedarf;
  std::vector<std::pair<int64_t, int64_t>> paare;
  std::map<std::pair<int64_t, int64_t>, double> paarSumme;
  for (const auto& r : zeilen) {
    const int64_t v = r.get<int64_t>(0);
    const double menge = r.get<double>(1);
    const int64_t quelle = r.get<int64_t>(2);
    if (v < 1 || menge <= 0) continue;
    if (!bedarf.count(v)) {
      reihenfolge.push_back(v);
      bedarf[v] = 0;
    }
    if (typ == "delivery_note" || quelle < 1) {
      bedarf[v] += menge;
    } else {
      if (!paarSumme.count({quelle, v})) paare.push_back({quelle, v});
      paarSumme[{quelle, v}] += menge;
    }
  }
  std::map<int64_t, std::map<int64_t, double>> abgang;  // source → variant → net out
  for (const auto& p : paare) {
    if (!abgang.count(p.first)) abgang[p.first] = lieferscheinAbgang(tx, p.first).value_or(std::map<int64_t, double>{});
    const double rest = money::RoundN(paarSumme[p] - abgang[p.first][p.second], 4);
    if (rest > 0.00005) bedarf[p.second] += rest;
  }
  struct stelle {
    int64_t lager, platz;
    double menge;
  };
  std::map<int64_t, std::vector<stelle>> entnahmen;
  if (typ == "delivery_note") {
    for (const auto& r : tx.query("SELECT di.`variant_id`, s.`warehouse_id`, COALESCE(s.`bin_id`, 0), s.`quantity` FROM "
                                  "`document_item_stock` s JOIN `document_items` di ON di.`id` = s.`document_item_id` "
                                  "WHERE di.`document_id` = ? AND di.`variant_id` > 0 ORDER BY di.`position`, s.`id`",
                                  {id}))
      if (r.get<double>(3) > 0)
        entnahmen[r.get<int64_t>(0)].push_back({r.get<int64_t>(1), r.get<int64_t>(2), r.get<double>(3)});
  }
  int64_t standard = 0;
  if (auto r = tx.queryOpt("SELECT `id` FROM `warehouses` WHERE `is_active` = 1 ORDER BY `id` LIMIT 1"))
    standard = r->get<int64_t>(0);
  if (standard <= 0 && entnahmen.empty()) return;
  std::map<int64_t, double> schonRaus;
  for (const auto& b : gebucht) schonRaus[b.variantID] += -b.menge;
  for (int64_t v : reihenfolge) {
    auto t = tx.queryOpt("SELECT p.`track_stock` FROM `product_variants` pv JOIN `products` p ON p.`id` = "
                         "pv.`product_id` WHERE pv.`id` = ?",
                         {v});
    if (!t || t->get<int64_t>(0) != 1) continue;
    double rest = money::RoundN(bedarf[v] - schonRaus[v], 4);
    if (rest < 0.00005) continue;
    for (const auto& e : entnahmen[v]) {
      if (rest < 0.00005) break;
      const double take = std::min(rest, e.menge);
      if (lagerSicher(tx, [&] {
            lager.MoveBinTx(tx, v, e.lager, e.platz, "sale", -take, typ, id, prefix + nummer, userID);
          }))
        rest = money::RoundN(rest - take, 4);
    }
    if (rest >= 0.00005) {
      int64_t ziel = 0;
      if (auto r = tx.queryOpt("SELECT `warehouse_id` FROM `stock_levels` WHERE `variant_id` = ? ORDER BY `quantity` "
                               "DESC LIMIT 1",
                               {v}))
        ziel = r->get<int64_t>(0);
      if (ziel < 1) ziel = standard;
      if (ziel > 0)
        lagerSicher(tx, [&] { lager.MoveTx(tx, v, ziel, "sale", -rest, typ, id, prefix + nummer, userID); });
    }
  }
}

// --- finalisation -------------------------------------------------------------------------


FinalizeResult BelegFinalisierung::Finalize(int64_t id, int64_t userID) const {
  FinalizeResult res;
  {
    auto freigeben = belegSperren(id);
    try {
      if (Tx) {
        res = finalizeHier(id, userID);
      } else {
        // The range's counter row is locked by the draw inside the
        // transaction and made there only when it is missing (the first
        // number of a year): two first draws at once may deadlock, and the
        // whole finalisation is then run again.
        res = db::mitWiederholung([&] {
          db::Tx tx = DB.begin();
          FinalizeResult r = mitTx(tx).finalizeHier(id, userID);
          tx.commit();
          return r;
        });
      }
    } catch (...) {
      freigeben();
      throw;
    }
    freigeben();
  }
  if (!Bookings && (res.Note == "Buchungsintegration nicht verfügbar."))
    log::line(log::kWarnung, "Beleg " + std::to_string(id) + " finalisiert ohne Buchung: Buchungsintegration nicht verfügbar.");
  meldeBelegEreignis(id, "finalisiert");
  return res;
}

FinalizeResult BelegFinalisierung::finalizeHier(int64_t id, int64_t userID) const {
  db::Tx& tx = *Tx;
  // What is final already is refused before anything is written.
  // The head once, for every step before the document is loaded.
  Belegkopf kopf;
  bool projektbezug = true;
  try {
    auto k = tx.queryOpt(kBelegkopfMitProjektSQL, {id});
    if (!k) throw db::NoRows();
    kopf = BelegkopfAus(*k);
    projektbezug = k->get<int64_t>(k->size() - 1) != 0;
  } catch (const std::exception&) {
    belegFehlerWeiter("Beleg nicht gefunden");
  }
  if (kopf.DocumentType == "offer" ? !IsDraftDocumentNumber(kopf.DocumentNumber) : kopf.IsLocked)
    throw Error(kBereitsFinalisiert);
  // Discount lines and totals come first, so that the one load below reads
  // the document as it is issued; a refusal further down undoes them.
  bool summenNeu = false;
  try {
    summenNeu = materializeGlobalDiscountHier(id, kopf);
  } catch (const std::exception&) {
    belegFehlerWeiter("Rabatt konnte nicht angewendet werden");
  }
  try {
    if (!summenNeu) recalcTotalsHier(id, kopf);
  } catch (const Invalid&) {
    // amounts beyond what the totals can hold: the same refusal as below
    throw Invalid(kBetraegeAusserhalb);
  } catch (const std::exception&) {
    belegFehlerWeiter("Belegsummen konnten nicht berechnet werden");
  }
  // A final invoice deducts what its down payments have received by the
  // time it is issued, not by the time its draft was made.
  try {
    SchlussabzugAktualisieren(ganz(), id, kopf);
  } catch (const std::exception&) {
    belegFehlerWeiter("Abzug der Anzahlungen konnte nicht berechnet werden");
  }
  Document d;
  try {
    d = Get(id);
  } catch (const std::exception&) {
    belegFehlerWeiter("Beleg nicht gefunden");
  }
  // What the head found under the lock goes with the document: its files
  // and the project entries are made after the commit without asking again
  // (without a deduction the step above added none).
  d.ZiehtAnzahlungenAb = kopf.HatAnzahlungen;
  d.HatProjektbezug = projektbezug;
  if (d.Items.empty()) throw Error("Beleg hat keine Positionen");
  if (belegBetraegeZuGross(d)) throw Invalid(kBetraegeAusserhalb);
  // What cannot be printed is never issued: refused before the number.
  for (const auto& it : d.Items)
    for (const std::optional<std::string>& t :
         {std::optional<std::string>(it.Name), it.ShortDescription, it.Description, it.SKU})
      if (t && !DruckbarerText(*t))
        throw Error("Position " + std::to_string(it.Position) +
                    " enthält Zeichen, die nicht gedruckt werden können; bitte den Text korrigieren");
  if (d.DocumentType == "delivery_note") entnahmenPruefen(d);
  steuerregimePruefen(ganz(), d);
  if (d.DocumentType == "invoice" || d.DocumentType == "self_billing") {
    try {
      geschaeftsjahrOffenPruefen(d.DocumentDate);
    } catch (const std::exception&) {
      belegFehlerWeiter("Belegdatum " + fmtde::Date(d.DocumentDate));
    }
  }
  // The proposed date of supply is written with the lock below, in the
  // same statement.
  db::Value lieferdatum = db::Null{};
  if (lieferdatumVorschlagen(d)) {
    const std::string datum = LieferdatumVorschlag(d.DocumentDate);
    lieferdatum = datum;
    d.DeliveryDate = datum;
  }
  Betrieb b;
  try {
    b = Repository(DB, Tx).Get(d.BetriebID);
  } catch (const std::exception&) {
    belegFehlerWeiter("Betrieb nicht gefunden");
  }
  std::string kreis = "invoice", prefix = b.InvoicePrefix;
  if (d.DocumentType == "offer") {
    kreis = "offer";
    prefix = b.OfferPrefix;
  } else if (d.DocumentType == "delivery_note") {
    kreis = "delivery_note";
    prefix = b.DeliveryNotePrefix;
  } else if (d.DocumentType == "self_billing") {
    kreis = "self_billing";
    prefix = trim(b.SelfBillingPrefix).empty() ? "AG" : b.SelfBillingPrefix;
  }
  const int64_t jahr = timeYear(d.DocumentDate);
  std::optional<std::string> kundeSnap, rechnungSnap;
  try {
    kundeSnap = snapshotRowJSON(&tx, DB, "customers", d.CustomerID);
  } catch (const std::exception&) {
    belegFehlerWeiter("Kundensnapshot konnte nicht erzeugt werden");
  }
  if (d.BillingAddressID && *d.BillingAddressID > 0) {
    try {
      rechnungSnap = snapshotRowJSON(&tx, DB, "customer_addresses", *d.BillingAddressID);
    } catch (const std::exception&) {
      belegFehlerWeiter("Rechnungsadress-Snapshot konnte nicht erzeugt werden");
    }
  } else {
    // An address that stands on the document alone (the buyer of a shop
    // order, whose customer keeps its own) is the only record of it.
    rechnungSnap = d.BillingSnapshot;
  }
  // The seller as the document prints it now, letter texts included, so
  // that a file made later still shows the business as at finalisation.
  Betrieb verkaeufer = b;
  ApplyGlobalPdfLayout(tx, &verkaeufer);
  const std::string verkaeuferSnap = VerkaeuferSnapshotJSON(verkaeufer);
  const bool rechnungsartig = kreis == "invoice";
  const bool anzahlung = rechnungsartig && d.InvoiceKind == "down_payment";
  // The accounts are checked before a number is drawn.
  if (rechnungsartig && !anzahlung) {
    const std::string fehlt = fehlendeBuchungskonten(d, b);
    if (!fehlt.empty())
      throw Error("Die Rechnung kann nicht finalisiert werden, weil sie sonst nicht in der Buchhaltung landen würde: " +
                  fehlt +
                  ". Bitte in den Betriebs-Einstellungen unter „Buchhaltung“ ergänzen; der Beleg bleibt bis dahin als "
                  "Entwurf bearbeitbar.");
  }
  // Every rate of the lines posts to the business's own accounts of that
  // rate: one without them is refused by its label, never booked on another
  // rate's accounts. The postings below refuse it for an invoice (and the
  // transaction takes the number back); a down payment posts with its
  // money, so its finalisation asks here.
  if (anzahlung && Bookings) satzkontenDerPositionen(tx, d);
  // A credit note corrects the return of its own date: not one already
  // filed (an invoice dated there is asked about on its page).
  if (d.DocumentType == "credit_note") finance::ZeitraumOffenPruefen(tx, d.BetriebID, d.DocumentDate, "die Gutschrift");
  // The receivable account and the fiscal year of the postings are read
  // before the number is drawn: the range's counter row stays locked from
  // the draw to the commit.
  std::optional<int64_t> forderung;
  if (rechnungsartig && !anzahlung && Bookings) {
    forderung = resolveReceivableAccount(d.CustomerID, b);
    Bookings->GeschaeftsjahrVorab(tx, d.DocumentDate);
  }
  const auto nummern = Numbering ? Numbering : std::make_shared<kh::betriebe::Numbering>(DB);
  std::string nummer;
  try {
    nummer = nummern->NextDocumentNumberTx(tx, d.BetriebID, kreis, prefix, b.InvoiceDigits, jahr);
  } catch (const std::exception&) {
    belegFehlerWeiter("Belegnummer konnte nicht vergeben werden");
  }
  const std::string gesperrtAm = belegJetzt("%Y-%m-%d %H:%M:%S");
  const db::Value benutzer = userID == 0 ? db::Value(db::Null{}) : db::Value(userID);
  const std::string entwurfsnummer = d.DocumentNumber;

  // The loaded document follows every write of this transaction, so that it
  // is handed on as written: the audit entry and the issued files take it
  // from here.
  auto geschrieben = [&](const std::string& status, bool gesperrt) {
    d.DocumentNumber = nummer;
    d.Status = status;
    d.IsLocked = gesperrt;
    d.CustomerSnapshot = kundeSnap;
    d.BillingSnapshot = rechnungSnap;
    d.SellerSnapshot = verkaeuferSnap;
    for (auto& t : d.Teilrechnungen)
      if (t.ID == id) {
        t.Nummer = nummer;
        t.Status = status;
        t.Gesperrt = gesperrt;
      }
  };
  auto buchungenGelesen = [&] {
    auto r = tx.queryOpt("SELECT `main_db_booking_ids`, `main_db_expense_account_id`, `main_db_payable_account_id` "
                         "FROM `documents` WHERE `id` = ?",
                         {id});
    if (!r) throw db::NoRows();
    d.MainDBBookingIDs = r->at(0).isNull() ? std::nullopt : std::optional<std::string>(r->get<std::string>(0));
    d.MainDBExpenseAccountID = r->at(1).isNull() ? std::nullopt : std::optional<int64_t>(r->get<int64_t>(1));
    d.MainDBPayableAccountID = r->at(2).isNull() ? std::nullopt : std::optional<int64_t>(r->get<int64_t>(2));
  };
  auto fertig = [&](FinalizeResult res) {
    res.Beleg = std::move(d);
    return res;
  };

  if (d.DocumentType == "offer") {
    db::ExecResult e;
    try {
      e = tx.exec("UPDATE `documents` SET `document_number` = ?, `status` = 'sent', `customer_snapshot` = ?, "
                  "`billing_snapshot` = ?, `seller_snapshot` = ?, `pdf_path` = NULL WHERE `id` = ? AND "
                  "`document_number` = ?",
                  {nummer, kundeSnap, rechnungSnap, verkaeuferSnap, id, entwurfsnummer});
    } catch (const std::exception&) {
      belegFehlerWeiter("Angebot konnte nicht finalisiert werden");
    }
    if (e.rowsAffected == 0) throw Error(kBereitsFinalisiert);
    geschrieben("sent", d.IsLocked);
    return fertig({false, "Angebot – nicht buchungsrelevant, bleibt bearbeitbar."});
  }
  // A final invoice whose deducted down payments cover it owes nothing:
  // it is paid from the start (and a surplus is a refund due, no debt).
  const bool gedeckt = d.DocumentType == "invoice" && d.InvoiceKind == "final" && d.PaidAmount > 0.005 &&
                       d.PaidAmount >= d.TotalGross - 0.005;
  const std::string status = d.DocumentType == "delivery_note" ? "sent" : gedeckt ? "paid" : "open";
  // The figure the postings below give a plain invoice (its gross, nothing
  // paid yet) is written with the lock: the kept figure's check at the
  // commit finds it as its postings say and writes the document (and the
  // kept counts its triggers move) no second time, while the range's row
  // is held. Any other figure is what that check writes.
  db::Value offenVorab = db::Null{};
  if (rechnungsartig && !anzahlung && Bookings && d.DocumentType == "invoice" && d.InvoiceKind != "final" &&
      std::fabs(d.PaidAmount) < 0.005 && std::fabs(d.TotalGross) >= 0.005)
    offenVorab = money::RoundN(d.TotalGross, 2);
  db::ExecResult e;
  try {
    e = tx.exec("UPDATE `documents` SET `document_number` = ?, `status` = ?, `is_locked` = 1, `locked_at` = ?, "
                "`locked_by` = ?, `customer_snapshot` = ?, `billing_snapshot` = ?, `seller_snapshot` = ?, `pdf_path` = "
                "NULL, `delivery_date` = COALESCE(?, `delivery_date`), `open_amount` = COALESCE(?, `open_amount`) "
                "WHERE `id` = ? AND COALESCE(`is_locked`, 0) = 0",
                {nummer, status, gesperrtAm, benutzer, kundeSnap, rechnungSnap, verkaeuferSnap, lieferdatum, offenVorab,
                 id});
  } catch (const std::exception&) {
    belegFehlerWeiter(d.DocumentType == "delivery_note"  ? "Lieferschein konnte nicht finalisiert werden"
                 : d.DocumentType == "self_billing" ? "Abrechnungsgutschrift konnte nicht finalisiert werden"
                                                    : "Rechnung konnte nicht gesperrt werden");
  }
  if (e.rowsAffected == 0) throw Error(kBereitsFinalisiert);
  // A locked credit note counts on its invoice's account.
  finance::AusgangOffenVormerken(tx, id);
  geschrieben(status, true);
  // the siblings of a split invoice name this member by its final number
  if (d.SplitGroupID) teilrechnungsnummerEintragen(tx, *d.SplitGroupID, id, entwurfsnummer, nummer);
  if (d.DocumentType == "delivery_note") {
    applyDocumentStockOut(id, userID, false, d.DocumentType, nummer);
    // a note whose goods an invoice of its offer already bills is billed
    lieferscheinBerechnetMarkierenTx(tx, id);
    return fertig({false, "Lieferschein – kein Buchungsvorgang."});
  }
  if (d.DocumentType == "self_billing") {
    FinalizeResult r = finalizeSelfBillingTx(ganz(), id, userID);
    buchungenGelesen();
    return fertig(std::move(r));
  }
  if (anzahlung)
    return fertig(
        {false, "Anzahlungsrechnung – Umsatzsteuer entsteht erst mit dem Zahlungseingang (§ 13 Abs. 1 Nr. 1a Satz 4 UStG)."});
  // A document without article lines moves no stock: not asked.
  if (std::any_of(d.Items.begin(), d.Items.end(), [](const DocumentItem& it) { return it.VariantID && *it.VariantID > 0; }))
    applyDocumentStockOut(id, userID, false, d.DocumentType, nummer);
  BookingResult br;
  try {
    br = buchungenBeleg(d, b, userID, false, &forderung);
  } catch (const std::exception&) {
    belegFehlerWeiter("Rechnung kann nicht finalisiert werden, weil die Buchung fehlgeschlagen ist");
  }
  // With a ledger, an invoice is never final without its postings: a
  // configuration note undoes the finalisation like an error.
  if (Bookings && !br.Note.empty()) throw Error(br.Note);
  // The postings stored their ids just now: the document takes them as
  // written, without reading them back.
  if (Bookings) {
    std::vector<std::string> ids;
    for (auto i : br.IDs) ids.push_back(std::to_string(i));
    d.MainDBBookingIDs = ids.empty() ? std::nullopt : std::optional<std::string>(join(ids, ","));
  }
  if (d.InvoiceKind == "final") {
    // The deducted down payments are billed and released with the
    // finalisation; a failure undoes it.
    anzahlungenAlsVerrechnetMarkieren(ganz(), id);
    if (br.Posted) bookDownPaymentRelease(ganz(), d, b, userID);
  }
  if (!br.Posted) return fertig({false, br.Note});
  return fertig({true, ""});
}

}  // namespace kh::betriebe
