// Billing subscription periods into invoice drafts: one period, the renewal
// by the next one, all open periods, and the periods a customer's draft
// takes from the invoice page. Each period is one transaction.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>

#include "betriebe/belege/belege.h"
#include "betriebe/sepa/sepa_mandates.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "money/money.h"
#include "subscriptions/export.h"
#include "subscriptions/subscriptions.h"

namespace kh::subscriptions {

namespace {

using betriebe::PeriodKeyFor;

// One lock per subscription for the process: two billings of one
// subscription wait for each other instead of both waiting on the
// database's row lock (or, on SQLite, the writer).
std::unique_lock<std::mutex> aboSperren(int64_t id) {
  // The table's mutex guards only the map. Entries are added on first use and never erased, and
  // each mutex sits behind a unique_ptr, so the pointer taken out below stays valid after the
  // table is released, even while other threads insert.
  static std::mutex tabelle;
  static std::map<int64_t, std::unique_ptr<std::mutex>> sperren;
  std::mutex* m = nullptr;
  {
    std::lock_guard<std::mutex> g(tabelle);
    auto& eintrag = sperren[id];
    if (!eintrag) eintrag = std::make_unique<std::mutex>();
    m = eintrag.get();
  }
  // Taken only after the table's lock is released: waiting here for one subscription must not hold
  // up billings of the others. The caller owns the lock and keeps it for as long as the returned
  // object lives.
  return std::unique_lock<std::mutex>(*m);
}

// On SQLite the result is empty. Callers use it as a plain suffix to a SELECT, and aboLesen also
// chooses its form of read by whether it is empty.
std::string sperrKlausel(const db::Session& tx) { return tx.dialect() == db::kMariaDB ? " FOR UPDATE" : ""; }

// The billed periods of a subscription whose invoice stands.
std::vector<Period> abgerechneteZeitraeume(db::Session& q, int64_t id) {
  // A cancelled document does not count, so its period is open again and can be billed anew.
  std::vector<Period> out;
  for (const auto& r : q.query("SELECT i.`period_start`, i.`period_end` FROM `subscription_invoice_items` i JOIN "
                               "`documents` d ON d.`id` = i.`document_id` WHERE i.`subscription_id` = ? AND "
                               "d.`status` <> 'cancelled'",
                               {id}))
    out.push_back({normalizeDate(r.at(0)), normalizeDate(r.at(1))});
  return out;
}

// Compares ISO dates as text, which orders them like the calendar. Both ends count as covered and
// an empty end means open-ended: with 2024-01-01 to 2024-01-31 billed, 2024-01-31 is covered and
// 2024-02-01 is not. The billing functions pass only the first day of the new period.
bool deckt(const std::vector<Period>& zeitraeume, const std::string& tag) {
  for (const auto& p : zeitraeume)
    if (p.Start <= tag && (p.End.empty() || tag <= p.End)) return true;
  return false;
}

std::string zahlartOderStandard(const std::string& z) { return z.empty() ? std::string("bank_transfer") : z; }

// The subscription's columns of a billing, then the product's.
constexpr const char* kStandAboSpalten =
    "s.`betrieb_id`, s.`customer_id`, s.`product_id`, s.`price_net`, s.`quantity`, s.`payment_method`, "
    "s.`subscription_number`, COALESCE(s.`billing_period`, ''), s.`status`, s.`term_end`";
// produktTeilAus reads these by position, so order and number must change together with it and
// with the tail of kAboStandSpalten.
constexpr const char* kStandProduktSpalten =
    "p.`name`, p.`article_number`, COALESCE(p.`short_description`, ''), p.`price_net`, p.`tax_rate`, "
    "p.`billing_period`, p.`duration_months`";
// Must equal the number of columns in kStandAboSpalten: aboStandAus uses it as the offset at which
// the joined read's product part begins.
constexpr size_t kStandAboSpaltenZahl = 10;

void aboTeilAus(const db::Row& r, size_t ab, AboStand& a) {
  a.BetriebID = r.get<int64_t>(ab);
  a.CustomerID = r.get<int64_t>(ab + 1);
  a.ProductID = r.get<int64_t>(ab + 2);
  // NULL stays an empty optional, so an own price of 0 is kept apart from having no own price.
  a.EigenerPreis = r.opt<double>(ab + 3);
  a.Menge = r.get<double>(ab + 4);
  a.Zahlart = r.at(ab + 5).asString();
  a.Nummer = r.at(ab + 6).asString();
  a.EigenerKey = r.at(ab + 7).asString();
  // Both spellings are brought to the one that UnitCodeForPeriod knows; otherwise a half year
  // would fall through to its default.
  if (a.EigenerKey == "half_year") a.EigenerKey = "halfyear";
  a.Status = r.at(ab + 8).asString();
  a.TermEnd = normalizeDate(r.at(ab + 9));
  // An empty term end means no limit. Left as a zero date it would lie before every period start,
  // and abrechenbarPruefen would refuse each billing.
  if (a.TermEnd == "0000-00-00") a.TermEnd.clear();
}

void produktTeilAus(const db::Row& p, size_t ab, AboStand& a) {
  a.ProduktName = p.at(ab).asString();
  a.ArtikelNr = p.at(ab + 1).asString();
  a.Kurztext = p.at(ab + 2).asString();
  a.ProduktPreis = p.get<double>(ab + 3);
  a.Steuersatz = p.get<double>(ab + 4);
  a.ProduktKey = p.at(ab + 5).asString();
  a.Dauer = p.get<int64_t>(ab + 6);
}

// Whether two reads give the same line and draft: status and term end are
// left out, they are checked on the read under the lock itself.
bool gleicheZeile(const AboStand& x, const AboStand& y) {
  // Ties references instead of copying. A field that zeileBauen or the draft in billPeriodMitStand
  // comes to use has to be added here too, or a change to it between the two reads would go
  // unnoticed and the old value would be billed.
  auto felder = [](const AboStand& a) {
    return std::tie(a.BetriebID, a.CustomerID, a.ProductID, a.EigenerPreis, a.Menge, a.Zahlart, a.Nummer,
                    a.EigenerKey, a.ProduktName, a.ArtikelNr, a.Kurztext, a.ProduktKey, a.ProduktPreis, a.Steuersatz,
                    a.Dauer);
  };
  return felder(x) == felder(y);
}

// Subscription and product; under the row lock (`sperre`) the product is
// read apart, so that the lock never takes the product's row with it.
AboStand aboLesen(db::Session& q, int64_t id, const std::string& sperre) {
  std::optional<db::Row> r, p;
  try {
    // Without a lock one joined read is enough. With the suffix only the subscription's row is
    // selected, and the product follows in a second query below.
    if (sperre.empty())
      r = q.queryOpt(std::string("SELECT ") + kAboStandSpalten +
                         " FROM `subscriptions` s LEFT JOIN `subscription_products` p ON p.`id` = s.`product_id` "
                         "WHERE s.`id` = ?",
                     {id});
    else
      r = q.queryOpt(std::string("SELECT ") + kStandAboSpalten + " FROM `subscriptions` s WHERE s.`id` = ?" + sperre,
                     {id});
    // Thrown inside the try, so that an absent row and a failed query leave with the same message
    // around them.
    if (!r) throw db::NoRows();
  } catch (...) {
    rethrowWrapped("Abo nicht gefunden");
  }
  // The joined row carries the product as well; aboStandAus itself refuses when the join found
  // none.
  if (sperre.empty()) return aboStandAus(*r, 0);
  AboStand a;
  aboTeilAus(*r, 0, a);
  try {
    p = q.queryOpt(std::string("SELECT ") + kStandProduktSpalten + " FROM `subscription_products` p WHERE p.`id` = ?",
                   {a.ProductID});
    if (!p) throw db::NoRows();
  } catch (...) {
    rethrowWrapped("Abo-Produkt nicht gefunden");
  }
  produktTeilAus(*p, 0, a);
  return a;
}

// Moves the end date on to the period's end and, for a further period
// (`wiederOffen`), sends an active subscription back to "offen" until that
// invoice activates it again. On MariaDB the update matches the row
// whatever it holds, so that it takes the subscription's row lock in every
// isolation level; SQLite's writer lock serialises anyway, and there the
// condition keeps the row's change time when nothing changes.
void endeFortschreiben(db::Session& tx, int64_t id, const std::string& bis, bool wiederOffen = false) {
  // The end date only ever moves forward: with 2024-03-31 stored, a period ending 2024-02-29
  // leaves it alone, one ending 2024-04-30 replaces it. A NULL end date stays NULL, because the
  // comparison is then not true. The status changes only from 'aktiv', so a cancelled or paused
  // subscription keeps its own.
  static const std::string setzen =
      "UPDATE `subscriptions` SET `end_date` = CASE WHEN `end_date` < ? THEN ? ELSE `end_date` END, `status` = CASE "
      "WHEN ? = 1 AND `status` = 'aktiv' THEN 'offen' ELSE `status` END WHERE `id` = ?";
  const int64_t offen = wiederOffen ? 1 : 0;
  try {
    if (tx.dialect() == db::kMariaDB)
      tx.exec(setzen, {bis, bis, offen, id});
    else
      tx.exec(setzen + " AND (`end_date` < ? OR (? = 1 AND `status` = 'aktiv'))", {bis, bis, offen, id, bis, offen});
  } catch (const std::exception& e) {
    // Transient database errors pass on unwrapped, so that they reach the retry around the
    // transaction in their own form; only lasting ones get the message. The other writes of a
    // billing follow the same rule.
    if (db::isTransient(e)) throw;
    rethrowWrapped("Abo-Enddatum konnte nicht fortgeschrieben werden");
  }
}

// Subscription, product and the billed periods whose invoice stands, in
// one read: run after the row lock is taken, it sees every billing
// committed before (the first plain read of a transaction fixes what it
// sees).
AboStand sperrStand(db::Session& tx, int64_t id, std::vector<Period>& abgerechnet) {
  db::Rows rows;
  try {
    // Plain left joins, each by its index; which lines count is told below
    // (SQLite would build the nested join of lines and documents whole).
    rows = tx.query(std::string("SELECT ") + kAboStandSpalten +
                        ", i.`period_start`, i.`period_end`, d.`id`, d.`status` FROM `subscriptions` s LEFT JOIN "
                        "`subscription_products` p ON p.`id` = s.`product_id` LEFT JOIN `subscription_invoice_items` i "
                        "ON i.`subscription_id` = s.`id` LEFT JOIN `documents` d ON d.`id` = i.`document_id` WHERE "
                        "s.`id` = ?",
                    {id});
    // All joins are left joins from the subscription, so no row at all means that the subscription
    // itself does not exist. One without any billed period still gives a single row, with NULLs in
    // the joined columns.
    if (rows.empty()) throw db::NoRows();
  } catch (...) {
    rethrowWrapped("Abo nicht gefunden");
  }
  // The subscription's and product's columns repeat on each row, so the first one is enough.
  const AboStand a = aboStandAus(rows.front(), 0);
  // The columns appended to the shared list start here: period start, period end, document id,
  // document status.
  constexpr size_t ab = kAboStandSpaltenZahl;
  // A NULL document id covers both a subscription never billed and a line whose document is gone.
  // What remains is the set that abgerechneteZeitraeume gets by its inner join and status
  // condition.
  for (const auto& r : rows)
    if (!r.at(ab + 2).isNull() && r.at(ab + 3).asString() != "cancelled")
      abgerechnet.push_back({normalizeDate(r.at(ab)), normalizeDate(r.at(ab + 1))});
  return a;
}

// The refusals of a billing that need no database.
void abrechenbarPruefen(const AboStand& a, const std::string& von) {
  // Only the pause refuses by status; a cancelled subscription can still be billed up to its term
  // end.
  if (a.Status == "pausiert") throw Refused("das Abo ist pausiert – bitte zuerst den Status ändern");
  // The period's start decides, not its end. With a term end of 2024-06-30 a period from
  // 2024-06-30 passes even if it runs on into July, while one from 2024-07-01 is refused.
  if (!a.TermEnd.empty() && von > a.TermEnd)
    throw Refused("das Abo endet zum " + formatDateDE(a.TermEnd) + " – der Zeitraum ab " + formatDateDE(von) +
                  " liegt danach");
}

// Fills only what belongs to the line. Customer, dates, payment method and mandate are added by
// billPeriodMitStand when a new draft is needed; a line appended to an existing document does
// without them.
DocumentCreateInput zeileBauen(const AboStand& a, const std::string& von, const std::string& bis,
                               std::optional<double> preis) {
  const std::string key = PeriodKeyFor(a.EigenerKey, a.ProduktKey, a.Dauer);
  double einzel = EinzelpreisJeZeitraum(a.EigenerPreis.has_value(), a.ProduktKey, a.Dauer, a.EigenerKey,
                                        a.EigenerPreis.value_or(0), a.ProduktPreis);
  // A price handed in replaces the computed one, and 0 counts as a real price. A negative value is
  // ignored and the computed price stands.
  if (preis && *preis >= 0) einzel = *preis;
  // Quantities below 0.001, zero and negative ones included, are raised to 0.001.
  // BillableForCustomer uses the same floor, so page and invoice agree.
  const double menge = a.Menge < 0.001 ? 0.001 : a.Menge;
  DocumentCreateInput in;
  in.TaxRate = a.Steuersatz;
  in.ItemName = ersteZeichen(a.ProduktName + " (" + formatDateDE(von) + " – " + formatDateDE(bis) + ")", 250);
  in.ItemDescription = subscriptionItemDescription(a.Kurztext, a.Nummer);
  in.SKU = a.ArtikelNr;
  in.Quantity = menge;
  // Net and gross are each rounded from the unrounded price, not one from the other. At 19 % a
  // price of 33.33333 gives 33.3333 net and 39.6667 gross; computed from the rounded net, the
  // gross would be 39.6666.
  in.UnitPriceNet = money::RoundN(einzel, 4);
  in.UnitPriceGross = money::RoundN(einzel * (1 + a.Steuersatz / 100), 4);
  in.UnitCode = UnitCodeForPeriod(key, menge);
  return in;
}


}  // namespace

// Ten subscription columns, then the product's id, then its seven columns. aboStandAus reads them
// by position, and sperrStand appends its own columns behind them, so a change here must be
// carried into both readers and the column counts.
const char* const kAboStandSpalten =
    "s.`betrieb_id`, s.`customer_id`, s.`product_id`, s.`price_net`, s.`quantity`, s.`payment_method`, "
    "s.`subscription_number`, COALESCE(s.`billing_period`, ''), s.`status`, s.`term_end`, p.`id`, "
    "p.`name`, p.`article_number`, COALESCE(p.`short_description`, ''), p.`price_net`, p.`tax_rate`, "
    "p.`billing_period`, p.`duration_months`";

// `ab` is the index of the first column of the list, so the list may stand anywhere in a wider
// row.
AboStand aboStandAus(const db::Row& r, size_t ab) {
  AboStand a;
  aboTeilAus(r, ab, a);
  try {
    // The product's id is NULL when the left join found no product. It is tested before the
    // product's columns are read, so that the caller gets the clear message instead of an error
    // from converting NULLs.
    if (r.at(ab + kStandAboSpaltenZahl).isNull()) throw db::NoRows();
  } catch (...) {
    rethrowWrapped("Abo-Produkt nicht gefunden");
  }
  // One further than the subscription's columns, to step over the product id tested above.
  produktTeilAus(r, ab + kStandAboSpaltenZahl + 1, a);
  return a;
}

// 2024-03-05 becomes 05.03.2024. Text that is not a date comes back unchanged, so the fixed
// positions below are cut only from a checked string.
std::string formatDateDE(const std::string& d) {
  if (!betriebe::istDatum(d)) return d;
  return d.substr(8, 2) + "." + d.substr(5, 2) + "." + d.substr(0, 4);
}

// The trimmed short text comes first and the number on a line of its own; with a blank short text
// only the number line is left, without a leading line break.
std::string subscriptionItemDescription(const std::string& kurz, const std::string& nummer) {
  const std::string k = trim(kurz), n = "Abo-Nr.: " + trim(nummer);
  return k.empty() ? n : k + "\n" + n;
}

// A period unit is given only for a quantity of one, with a small tolerance for doubles: one month
// gives MON, two months give C62. A key that is not in the table counts as a month.
std::string UnitCodeForPeriod(const std::string& key, double menge) {
  if (menge < 0.9995 || menge > 1.0005) return "C62";
  static const std::map<std::string, std::string> codes = {{"week", "WEE"},    {"biweek", "LS"}, {"month", "MON"},
                                                           {"bimonth", "LS"},  {"quarter", "QAN"},
                                                           {"halfyear", "SAN"}, {"year", "ANN"}};
  auto it = codes.find(key);
  return it == codes.end() ? "MON" : it->second;
}

// --- adapters ----------------------------------------------------------------------

namespace {
// Used for the line of a new draft and for one appended to an existing document, so both ways
// yield the same line from the same input.
betriebe::DocumentItemInput positionAus(const DocumentCreateInput& in) {
  betriebe::DocumentItemInput it;
  it.SKU = in.SKU;
  it.Name = in.ItemName;
  it.Description = in.ItemDescription;
  it.UnitCode = in.UnitCode;
  it.Quantity = in.Quantity;
  it.UnitPriceNet = in.UnitPriceNet;
  it.UnitPriceGross = in.UnitPriceGross;
  it.TaxRate = in.TaxRate;
  return it;
}
}  // namespace

// Takes no transaction: billPeriodMitStand calls it before opening one, and Create later inserts
// the finished draft, which keeps the work under the row lock short.
betriebe::TypedDocumentDraft DocumentCreatorAdapter::Vorbereiten(int64_t betriebID, const DocumentCreateInput& in) const {
  betriebe::DocumentInput d;
  d.CustomerID = in.CustomerID;
  d.DocumentDate = in.DocumentDate;
  d.DueDate = in.DueDate;
  d.TaxRate = in.TaxRate;
  d.SubscriptionID = in.SubscriptionID;
  d.ServiceDateFrom = in.ServiceFrom;
  d.ServiceDateTo = in.ServiceTo;
  d.PaymentMethod = in.PaymentMethod;
  d.SepaMandateID = in.MandateID > 0 ? in.MandateID : 0;
  d.NotesInternal = in.NotesInternal;
  d.Items.push_back(positionAus(in));
  betriebe::TypedDocumentDraft entwurf = Docs.prepareTyped(betriebID, "invoice", d);
  // billPeriodMitStand hands in no due date. If the preparation has not set one either, today's
  // date shifted by the draft's Zahlungsziel is used.
  if (entwurf.In.DueDate.empty()) entwurf.In.DueDate = uhr::heuteISO(int(entwurf.Zahlungsziel));
  return entwurf;
}

NeuerBeleg DocumentCreatorAdapter::Create(db::Tx& tx, int64_t betriebID, const betriebe::TypedDocumentDraft& d) const {
  std::vector<int64_t> zeilen;
  NeuerBeleg n;
  n.DocumentID = Docs.createTypedTx(tx, betriebID, d, &zeilen);
  // Without a line id the billed-period row could not name its document line. The exception comes
  // before the commit, so the document just inserted is not kept.
  if (zeilen.empty()) throw Error("erzeugte Position konnte nicht ermittelt werden: der Entwurf hat keine Position");
  // Vorbereiten puts exactly one line into the draft, the subscription's.
  n.ItemID = zeilen.back();
  return n;
}

// Works through the caller's transaction, so the appended line stands or falls with the
// billed-period row written after it.
int64_t DocumentCreatorAdapter::AddItem(db::Tx& tx, int64_t documentID, const DocumentCreateInput& in) const {
  return Docs.mitTx(tx).AddItem(documentID, in.TaxRate, positionAus(in));
}

void DocumentCreatorAdapter::SetSubscriptionFields(db::Tx& tx, int64_t documentID, int64_t subscriptionID,
                                                   const std::string& von, const std::string& bis,
                                                   const std::string& zahlart, int64_t mandatID,
                                                   const std::string& notiz) const {
  Docs.mitTx(tx).SetSubscriptionFields(documentID, subscriptionID, von, bis, zahlart, mandatID, notiz);
}

std::optional<int64_t> MandateResolverAdapter::ResolveMandateID(int64_t customerID, int64_t betriebID,
                                                                int64_t preferred) const {
  return betriebe::SepaMandateRepository(DB).ResolveMandateID(customerID, betriebID, preferred);
}

// The variant for a caller already inside a transaction, as billPeriodTx is: it reads through that
// session, whereas the one above works from the database handle.
std::optional<int64_t> MandateResolverAdapter::ResolveMandateIDTx(db::Session& tx, int64_t customerID,
                                                                  int64_t betriebID, int64_t preferred) const {
  return betriebe::ResolveMandateIDTx(tx, customerID, betriebID, preferred);
}

// --- one period ----------------------------------------------------------------------

namespace {

// The writes of one period, once the subscription's row is locked, its
// refusals are checked and the period is found open: the draft or line,
// the link, the billed-period row, the service period and the history.
BillResult zeitraumBuchen(db::Tx& tx, const DocumentCreator& dc, const AboStand& a, int64_t id,
                                         const std::string& von, const std::string& bis, int64_t userID,
                                         int64_t target, const std::string& zahlart, std::optional<int64_t> mandat,
                                         const DocumentCreateInput& zeile,
                                         const std::optional<betriebe::TypedDocumentDraft>& entwurf,
                                         const ImAbrechnungsschritt& imSchritt) {
  // The history of the period is written at its end, in one statement.
  std::vector<Verlaufseintrag> verlauf;
  // Billing goes on without a mandate; the history then asks for it to be assigned by hand. The
  // entry carries document id 0, since a new draft does not exist yet at this point.
  if (zahlart == "direct_debit" && !mandat)
    verlauf.push_back({"hinweis", "SEPA-Lastschrift ohne eindeutiges Mandat – bitte am Beleg manuell zuordnen.", 0,
                       userID});
  int64_t doc = target, zeileID = 0;
  if (target <= 0) {
    // A new draft carries the subscription link from its insert on.
    try {
      // The draft must be present whenever there is no target. billPeriodMitStand prepares it
      // under that same condition, and billPeriodTx, which passes none, refuses a call without a
      // target.
      const NeuerBeleg n = dc.Create(tx, a.BetriebID, *entwurf);
      doc = n.DocumentID;
      zeileID = n.ItemID;
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
      rethrowWrapped("Rechnungsentwurf konnte nicht erzeugt werden");
    }
  } else {
    // On MariaDB this locks the document's row, so that it cannot be finalised between the check
    // here and the line appended below.
    const auto d = tx.queryOpt("SELECT `betrieb_id`, COALESCE(`is_locked`, 0), COALESCE(`payment_method`, ''), "
                               "`sepa_mandate_id` FROM `documents` WHERE `id` = ?" + sperrKlausel(tx),
                               {target});
    // A document of another Betrieb is answered just like one that does not exist or is locked.
    if (!d || d->get<int64_t>(0) != a.BetriebID || d->get<int64_t>(1) == 1)
      throw NotFound("Zieldokument nicht gefunden oder bereits finalisiert");
    // The mandate is entered only if the document is itself paid by direct debit and has none yet.
    // One already set stays, even if it differs from the subscription's.
    if (mandat && d->at(2).asString() == "direct_debit" && d->at(3).isNull()) {
      try {
        tx.exec("UPDATE `documents` SET `sepa_mandate_id` = ? WHERE `id` = ?", {*mandat, target});
      } catch (const std::exception& e) {
        if (db::isTransient(e)) throw;
        rethrowWrapped("Mandat konnte nicht am Zieldokument hinterlegt werden");
      }
    }
    try {
      zeileID = dc.AddItem(tx, target, zeile);
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
      rethrowWrapped("Position konnte nicht angehängt werden");
    }
  }
  try {
    // This row marks the period as billed: the coverage tests read it, so it has to be written in
    // the same transaction as the document line.
    tx.exec("INSERT INTO `subscription_invoice_items` (`subscription_id`, `document_id`, `document_item_id`, "
            "`period_start`, `period_end`) VALUES (?, ?, ?, ?, ?)",
            {id, doc, zeileID, von, bis});
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    rethrowWrapped("Zeitraum-Verknüpfung konnte nicht gespeichert werden");
  }
  // The document's service period spans every period it bills.
  if (target > 0) {
    const auto lz = tx.queryRow("SELECT `service_date_from`, `service_date_to` FROM `documents` WHERE `id` = ?",
                                {doc});
    std::string ab = normalizeDate(lz.at(0)), bisher = normalizeDate(lz.at(1));
    // The span only grows. A document covering 2024-02-01 to 2024-02-29 that takes January as well
    // ends up with 2024-01-01 to 2024-02-29; an empty date is replaced by the period's own. A new
    // draft skips this, as it is inserted with the period's dates.
    const std::string neuAb = (!ab.empty() && ab <= von) ? ab : von;
    const std::string neuBis = (!bisher.empty() && bisher >= bis) ? bisher : bis;
    if (neuAb != ab || neuBis != bisher)
      tx.exec("UPDATE `documents` SET `service_date_from` = ?, `service_date_to` = ? WHERE `id` = ?",
              {neuAb, neuBis, doc});
  }
  verlauf.push_back({"abgerechnet", "Zeitraum " + von + " – " + bis + " auf Beleg #" + std::to_string(doc), doc, userID});
  const BillResult r{doc};
  // The caller's own step runs inside the transaction, before history and commit. An exception
  // from it therefore prevents the whole billing.
  if (imSchritt) imSchritt(tx, r, verlauf);
  historieSchreiben(tx, id, verlauf);
  return r;
}

}  // namespace

// Returns no value when the period's first day is already covered by a standing invoice; refusals
// and failures are thrown. `a` is taken by value because a later round replaces it with the newer
// stand.
std::optional<BillResult> billPeriodMitStand(const db::DB& db, const DocumentCreator& dc, const MandateResolver& mr,
                                             AboStand a, int64_t id, const std::string& von, const std::string& bis,
                                             int64_t userID, int64_t target, std::optional<double> preis,
                                             const ImAbrechnungsschritt& imSchritt, bool wiederOffen) {
  // Held through all rounds until the function returns. The mutex is not recursive, so `imSchritt`
  // must not start another billing of the same subscription through this function.
  const auto sperre = aboSperren(id);
  // What the line and a new draft need is computed before the transaction
  // from the stand read before it; inside, the read under the row lock
  // confirms that stand, so that the coverage test and every write are one
  // step. A subscription or product changed in between is computed anew.
  for (int runde = 0;; ++runde) {
    // Refuses on the earlier read already, before a mandate is looked up and a draft prepared; the
    // same check is repeated below on the locked stand.
    abrechenbarPruefen(a, von);
    const std::string zahlart = zahlartOderStandard(a.Zahlart);
    std::optional<int64_t> mandat;
    if (zahlart == "direct_debit") mandat = mr.ResolveMandateID(a.CustomerID, a.BetriebID, 0);
    const DocumentCreateInput zeile = zeileBauen(a, von, bis, preis);
    std::optional<betriebe::TypedDocumentDraft> entwurf;
    if (target <= 0) {
      // A copy, so that the header fields of a new draft do not get into the plain line.
      DocumentCreateInput neu = zeile;
      neu.CustomerID = a.CustomerID;
      neu.DocumentDate = uhr::heuteISO();
      neu.SubscriptionID = id;
      neu.ServiceFrom = von;
      neu.ServiceTo = bis;
      neu.PaymentMethod = zahlart;
      neu.MandateID = mandat.value_or(0);
      neu.NotesInternal = "Abo-Abrechnung " + a.Nummer;
      try {
        entwurf = dc.Vorbereiten(a.BetriebID, neu);
      } catch (...) {
        rethrowWrapped("Rechnungsentwurf konnte nicht erzeugt werden");
      }
    }
    // Carries a changed stand out of the transaction and tells it apart from "already billed",
    // since both end with an empty result.
    std::optional<AboStand> geaendert;
    const auto r = db::mitWiederholung([&]() -> std::optional<BillResult> {
      // The step may run more than once; a stand noted by an earlier attempt must not survive into
      // the next.
      geaendert.reset();
      db::Tx tx = db.begin();
      // The end date's update comes first and takes the row lock; read
      // after it, a status or term end changed since refuses here, and a
      // second billing of the period finds it billed and leaves the end
      // date as it was.
      endeFortschreiben(tx, id, bis, wiederOffen);
      std::vector<Period> abgerechnet;
      const AboStand jetzt = sperrStand(tx, id, abgerechnet);
      abrechenbarPruefen(jetzt, von);
      const bool gleich = gleicheZeile(jetzt, a);
      // Either reason ends the attempt, and the rollback also takes back the end date and status
      // set just before. A changed stand is noted even if the period is covered, so the next round
      // decides on current data.
      if (!gleich || deckt(abgerechnet, von)) {
        if (!gleich) geaendert = jetzt;
        tx.rollback();
        return std::nullopt;
      }
      const BillResult b =
          zeitraumBuchen(tx, dc, a, id, von, bis, userID, target, zahlart, mandat, zeile, entwurf, imSchritt);
      tx.commit();
      return b;
    });
    // The stand was confirmed, so the result is final: the booked document, or empty for a period
    // already billed.
    if (!geaendert) return r;
    // Rounds count from 0, so there are three attempts; if the third again meets a changed stand,
    // the billing gives up instead of looping on.
    if (runde >= 2) throw Conflict("das Abo wurde während der Abrechnung mehrfach geändert – bitte erneut abrechnen");
    // The next round starts from the stand read under the lock, not from a fresh read.
    a = *geaendert;
  }
}

std::optional<BillResult> billPeriod(const db::DB& db, const DocumentCreator& dc, const MandateResolver& mr,
                                     int64_t id, const std::string& von, const std::string& bis, int64_t userID,
                                     int64_t target, std::optional<double> preis,
                                     const ImAbrechnungsschritt& imSchritt) {
  AboStand a;
  {
    // The connection is held only for this read and is given up before the billing opens its
    // transaction.
    auto s = db.conn();
    a = aboLesen(s, id, "");
  }
  return billPeriodMitStand(db, dc, mr, std::move(a), id, von, bis, userID, target, preis, imSchritt);
}

// Bills within the caller's transaction: the commit is the caller's, and so is any repetition
// after a transient error. It does not take the process-wide lock from aboSperren but relies on
// the database's lock alone.
std::optional<BillResult> billPeriodTx(db::Tx& tx, const DocumentCreator& dc, const MandateResolver& mr, int64_t id,
                                       const std::string& von, const std::string& bis, int64_t userID,
                                       int64_t target, std::optional<double> preis) {
  // Only appending is possible here, because no draft is prepared inside a transaction.
  if (target <= 0) throw Error("Rechnungsentwurf fehlt für die Abo-Abrechnung");
  const AboStand a = aboLesen(tx, id, sperrKlausel(tx));
  abrechenbarPruefen(a, von);
  const std::string zahlart = zahlartOderStandard(a.Zahlart);
  std::optional<int64_t> mandat;
  if (zahlart == "direct_debit") mandat = mr.ResolveMandateIDTx(tx, a.CustomerID, a.BetriebID, 0);
  // Tested after the locking read and before the first write, so an empty result leaves the
  // caller's transaction without changes from this call.
  if (deckt(abgerechneteZeitraeume(tx, id), von)) return std::nullopt;
  const BillResult r =
      zeitraumBuchen(tx, dc, a, id, von, bis, userID, target, zahlart, mandat, zeileBauen(a, von, bis, preis), {}, {});
  // Comes last here, unlike in billPeriodMitStand, where this update is what takes the row lock;
  // here aboLesen has already taken it. The status is left as it is.
  endeFortschreiben(tx, id, bis);
  return r;
}

// Target 0 always leads to a draft of its own.
std::optional<BillResult> BillPeriod(const db::DB& db, const DocumentCreator& dc, const MandateResolver& mr, int64_t id,
                                     const std::string& von, const std::string& bis, int64_t userID) {
  return billPeriod(db, dc, mr, id, von, bis, userID, 0);
}

// --- open periods, all of them, renewal ---------------------------------------------------

namespace {

Kalender kalenderLesen(const db::DB& db, int64_t id) {
  std::optional<db::Row> r;
  try {
    r = db.queryOpt(std::string("SELECT ") + kKalenderSpalten +
                        " FROM `subscriptions` s LEFT JOIN `subscription_products` p ON p.`id` = s.`product_id` "
                        "WHERE s.`id` = ?",
                    {id});
    if (!r) throw db::NoRows();
  } catch (...) {
    rethrowWrapped("Abo nicht gefunden");
  }
  return kalenderAus(*r, 0);
}

}  // namespace

// kalenderAus reads these by position. The COALESCE defaults let a subscription without a product
// through, with an empty product period and a duration of 0.
const char* const kKalenderSpalten =
    "s.`start_date`, COALESCE(s.`billing_period`, ''), s.`term_end`, s.`end_date`, COALESCE(s.`billing_lead`, '0'), "
    "s.`auto_renew`, COALESCE(p.`billing_period`, ''), COALESCE(p.`duration_months`, 0)";

Kalender kalenderAus(const db::Row& r, size_t ab) {
  Kalender k;
  k.Start = normalizeDate(r.at(ab));
  std::string eigen = r.at(ab + 1).asString();
  if (eigen == "half_year") eigen = "halfyear";
  // The subscription's own period, the product's period and its duration together yield the one
  // key that the calendar works with.
  k.Key = PeriodKeyFor(eigen, r.at(ab + 6).asString(), r.get<int64_t>(ab + 7));
  k.TermEnd = normalizeDate(r.at(ab + 2));
  k.EndDate = normalizeDate(r.at(ab + 3));
  k.Frist = r.at(ab + 4).asString();
  k.Verlaengern = r.get<bool>(ab + 5);
  return k;
}

// Needs no database: calendar and billed periods are handed in, so one calendar read can be
// evaluated for several days.
std::vector<OpenPeriodItem> Kalender::Offen(const std::vector<Period>& billed, const std::string& tag) const {
  return offeneZeitraeumeAus(Start, Key, Frist, TermEnd, EndDate, Verlaengern, billed, tag);
}

std::vector<OpenPeriodItem> OpenPeriods(const db::DB& db, int64_t id, const std::string& tag) {
  const Kalender k = kalenderLesen(db, id);
  // An empty day means today.
  const std::string t = tag.empty() ? uhr::heuteISO() : tag;
  std::vector<Period> billed;
  {
    auto s = db.conn();
    billed = abgerechneteZeitraeume(s, id);
  }
  return k.Offen(billed, t);
}

// Each period is committed on its own. If one throws, the periods before it stay billed, the
// exception goes to the caller and the summary entry is not written.
BillAllOpenResult BillAllOpen(const db::DB& db, const DocumentCreator& dc, const MandateResolver& mr, int64_t id,
                              int64_t userID) {
  BillAllOpenResult res;
  for (const auto& p : OpenPeriods(db, id)) {
    // The document id is 0 until a period has been billed, so the first success creates the draft
    // and the later ones are appended to it. With January already billed elsewhere and February
    // and March open, January is skipped, February creates the draft and March joins it: two
    // billed, one skipped.
    const auto r = billPeriod(db, dc, mr, id, p.Start, p.End, userID, res.DocumentID);
    if (r) {
      res.DocumentID = r->DocumentID;
      ++res.Billed;
    } else {
      ++res.Skipped;
    }
  }
  if (res.DocumentID > 0)
    Repository(db).Log(id, "abgerechnet",
                       "Sammelabrechnung: " + std::to_string(res.Billed) + " Zeitraum/Zeiträume auf Beleg #" +
                           std::to_string(res.DocumentID),
                       res.DocumentID, userID);
  return res;
}

// Expected refusals come back as a reason with OK not set; failures of the billing itself are
// thrown.
RenewResult Renew(const db::DB& db, const DocumentCreator& dc, const MandateResolver& mr, int64_t id, int64_t userID) {
  RenewResult res;
  std::optional<db::Row> r;
  try {
    r = db.queryOpt("SELECT s.`end_date`, s.`term_end`, COALESCE(s.`billing_period`, ''), s.`auto_renew`, "
                    "COALESCE(p.`non_renewable`, 0), COALESCE(p.`billing_period`, ''), COALESCE(p.`duration_months`, 0), "
                    "s.`start_date`, s.`status` FROM `subscriptions` s JOIN `subscription_products` p ON p.`id` = "
                    "s.`product_id` WHERE s.`id` = ?",
                    {id});
  } catch (const std::exception& e) {
    // A failed read is only logged; the row stays empty and the caller gets the same answer as for
    // an unknown subscription.
    log::line(log::kWarnung, "Abo " + std::to_string(id) + ": nicht lesbar: " + e.what());
  }
  if (!r) {
    res.Reason = "Abo nicht gefunden.";
    return res;
  }
  const std::string ende = ersteZeichen(r->at(0).asString(), 10), termEnd = ersteZeichen(r->at(1).asString(), 10);
  // The product's flag is tested before the status, so a paused subscription to such a product
  // reports the product as the reason.
  if (r->get<bool>(4)) {
    res.Reason = "Produkt ist nicht verlängerbar.";
    return res;
  }
  const std::string status = r->at(8).asString();
  if (status == "pausiert") {
    res.Reason = "Das Abo ist pausiert. Bitte zuerst den Status ändern.";
    return res;
  }
  // A cancellation survives the renewal; any other status becomes 'offen' until the new invoice is
  // dealt with.
  const std::string nachher = status == "gekuendigt" ? "gekuendigt" : "offen";
  std::string eigen = r->at(2).asString();
  if (eigen == "half_year") eigen = "halfyear";
  const std::string key = PeriodKeyFor(eigen, r->at(5).asString(), r->get<int64_t>(6));
  std::vector<Period> billed;
  {
    auto s = db.conn();
    billed = abgerechneteZeitraeume(s, id);
  }
  std::string letztes;
  // The renewal follows the latest billed end, whatever order the rows come in; ISO dates compare
  // correctly as text. An empty end never wins, so if no billed period has an end date this stays
  // empty and the renewal is refused below.
  for (const auto& p : billed) letztes = std::max(letztes, p.End);
  if (letztes.empty()) {
    res.Reason = "Das Abo wurde noch nie abgerechnet – bitte zuerst „Aktuellen Zeitraum abrechnen“ bzw. die offenen "
                 "Zeiträume abrechnen.";
    return res;
  }
  auto [von, bis] = betriebe::RenewalPeriodAb(letztes, key, normalizeDate(r->at(7)));
  const std::string grenze = betriebe::EffectiveTermEnd(termEnd, ende, r->get<bool>(3));
  // An empty limit means unlimited. As in abrechenbarPruefen the start counts: a period beginning
  // on the last day is still allowed.
  if (!grenze.empty() && von > grenze) {
    res.Reason = "Das Abo endet zum " + formatDateDE(grenze) + " und kann nicht darüber hinaus verlängert werden.";
    return res;
  }
  // Runs in its own transaction, which is committed before the update below.
  const auto b = billPeriod(db, dc, mr, id, von, bis, userID, 0);
  try {
    // Also needed when the period was found already billed, since that attempt rolled its end date
    // back. A later end date already stored is kept, while the status is set in every case.
    db.exec("UPDATE `subscriptions` SET `end_date` = CASE WHEN `end_date` < ? THEN ? ELSE `end_date` END, `status` = ? "
            "WHERE `id` = ?",
            {bis, bis, nachher, id});
  } catch (...) {
    rethrowWrapped("Abo konnte nicht verlängert werden");
  }
  res.OK = true;
  res.Zeitraum = {von, bis};
  // A period that was already billed still counts as renewed, but with document id 0.
  res.DocumentID = b ? b->DocumentID : 0;
  Repository(db).Log(id, "verlängert", "Neuer Zeitraum " + von + " – " + bis, res.DocumentID, userID);
  return res;
}

// --- the invoice page ---------------------------------------------------------------------

std::vector<BillableItem> BillableForCustomer(const db::DB& db, int64_t betriebID, int64_t customerID) {
  std::vector<BillableItem> out;
  // Without a valid Betrieb and customer the list is empty and no query is run.
  if (betriebID <= 0 || customerID <= 0) return out;
  db::Rows rows;
  try {
    // The status list leaves out paused subscriptions, which a billing would refuse anyway.
    // Cancelled ones stay in, as their periods up to the term end are still billable.
    rows = db.query("SELECT s.`id`, s.`subscription_number`, COALESCE(p.`name`, ''), COALESCE(p.`price_net`, 0), "
                    "s.`price_net`, s.`quantity`, COALESCE(p.`tax_rate`, 0), COALESCE(p.`billing_period`, ''), "
                    "COALESCE(p.`duration_months`, 0), COALESCE(s.`billing_period`, '') FROM `subscriptions` s "
                    "LEFT JOIN `subscription_products` p ON p.`id` = s.`product_id` WHERE s.`betrieb_id` = ? AND "
                    "s.`customer_id` = ? AND s.`status` IN ('aktiv','offen','gekuendigt') ORDER BY s.`id`",
                    {betriebID, customerID});
  } catch (...) {
    rethrowWrapped("abrechenbare Abos konnten nicht ermittelt werden");
  }
  for (const auto& r : rows) {
    const int64_t id = r.get<int64_t>(0);
    std::string eigen = r.at(9).asString();
    if (eigen == "half_year") eigen = "halfyear";
    // The same price calculation as in zeileBauen, so the page shows what the line will carry.
    // Whether there is an own price is passed as a flag; the 0 given for NULL is only a filler.
    const double einzel = EinzelpreisJeZeitraum(!r.at(4).isNull(), r.at(7).asString(), r.get<int64_t>(8), eigen,
                                                r.at(4).isNull() ? 0 : r.get<double>(4), r.get<double>(3));
    const double menge = std::max(0.001, r.get<double>(5));
    std::vector<OpenPeriodItem> offen;
    try {
      offen = OpenPeriods(db, id);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Abo " + std::to_string(id) + ": offene Zeiträume nicht ermittelt: " + e.what());
      // One subscription that cannot be evaluated is dropped from the list and logged; the others
      // are still offered.
      continue;
    }
    for (const auto& p : offen)
      out.push_back({id, r.at(1).asString(), r.at(2).asString(), p.Start, p.End, menge, einzel,
                     money::RoundN(einzel * menge, 2), r.get<double>(6)});
  }
  return out;
}

// Returns the billed and the skipped count. Periods are counted one by one, but a chosen
// subscription without any open period counts once as skipped: for ids 5, 5 and 7, with two open
// periods on 5 and none on 7, the result is 2 and 1.
std::pair<int64_t, int64_t> BillIntoDocument(const db::DB& db, const DocumentCreator& dc, const MandateResolver& mr,
                                             const std::vector<int64_t>& ids, int64_t documentID, int64_t customerID,
                                             int64_t userID) {
  // The set removes duplicates, and ids of 0 or below are dropped without being counted.
  std::set<int64_t> gewaehlt;
  for (int64_t id : ids)
    if (id > 0) gewaehlt.insert(id);
  if (gewaehlt.empty()) return {0, 0};
  int64_t betrieb = 0;
  try {
    if (auto r = db.queryOpt("SELECT `betrieb_id` FROM `documents` WHERE `id` = ?", {documentID}))
      betrieb = r->get<int64_t>(0);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Abo-Abrechnung: Beleg " + std::to_string(documentID) + " nicht lesbar: " + e.what());
  }
  // Without a readable document there is no Betrieb to search in, so every chosen subscription
  // counts as skipped.
  if (betrieb <= 0) return {0, int64_t(gewaehlt.size())};
  std::vector<BillableItem> offen;
  try {
    // Only subscriptions of this customer in the document's Betrieb are found. A chosen id
    // belonging to someone else has no entry here and ends up as skipped, as do all of them if the
    // list cannot be read.
    offen = BillableForCustomer(db, betrieb, customerID);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Abo-Abrechnung: ") + e.what());
  }
  int64_t billed = 0, skipped = 0;
  std::set<int64_t> mitPosten;
  for (const auto& it : offen) {
    if (!gewaehlt.count(it.SubscriptionID)) continue;
    mitPosten.insert(it.SubscriptionID);
    try {
      // Appends to the given document in a transaction per period; an empty result means that
      // someone else billed the period since the list was read.
      if (billPeriod(db, dc, mr, it.SubscriptionID, it.PeriodStart, it.PeriodEnd, userID, documentID)) ++billed;
      else ++skipped;
    } catch (const std::exception& e) {
      log::line(log::kHinweis, "Abo " + std::to_string(it.SubscriptionID) + " nicht in Beleg " +
                                   std::to_string(documentID) + " abgerechnet: " + e.what());
      // A refusal or failure costs only its own period. Those billed before it stay, and the loop
      // goes on with the next.
      ++skipped;
    }
  }
  // Chosen subscriptions that never appeared in the list are counted here, so that no selection
  // drops out of the result unnoticed.
  for (int64_t id : gewaehlt)
    if (!mitPosten.count(id)) ++skipped;
  return {billed, skipped};
}

}  // namespace kh::subscriptions
