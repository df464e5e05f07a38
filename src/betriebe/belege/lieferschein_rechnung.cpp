// Delivery notes made from offers, and invoices made from finalised
// delivery notes. Billing takes the notes' locks in ascending order and
// tests their state again inside the one transaction that creates the
// invoice, reads the returns, marks the notes billed and computes the
// totals: a note is billed once, and never for goods that came back.
#include <algorithm>
#include <ctime>
#include <map>
#include <optional>
#include <set>

#include "betriebe/belege/beleg_intern.h"
#include "betriebe/belege/belege.h"
#include "betriebe/belege/belegwerkzeuge.h"
#include "betriebe/artikel/preise.h"
#include "betriebe/artikel/rabatte.h"
#include "betriebe/belege/positionsherkunft.h"
#include "betriebe/belege/retouren.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "money/money.h"
#include "common/uhr.h"

namespace kh::betriebe {

namespace {

// Ids of zero or less are stored as NULL, so a document without a customer or user holds no
// reference instead of a reference to row 0.
db::Value lrIDOderNull(int64_t id) { return id <= 0 ? db::Value(db::Null{}) : db::Value(id); }

// The header fields a new document takes from its source.
const char* kLrKopf =
    "SELECT `billing_address_id`, `shipping_address_id`, `shipping_snapshot`, COALESCE(`currency`, 'EUR'), "
    "COALESCE(`tax_mode`, 'net'), COALESCE(`tax_scheme`, 'standard'), `notes_customer`, "
    "COALESCE(`notes_customer_enabled`, 1), `additional_text`, COALESCE(`additional_text_enabled`, 0), `reference`, "
    "`notes_internal`, `project_id` FROM `documents` WHERE `id` = ?";

// Compares the trimmed, upper-cased code, so " hur " counts as a time unit too. A line without a
// unit code is not taken for a service here; its product type may still rule it out.
bool lrDienstleistungsEinheit(const std::optional<std::string>& code) {
  static const std::set<std::string> einheiten = {"HUR", "DAY", "STD", "H", "MON", "ANN", "WEE"};
  return code && einheiten.count(toUpper(trim(*code))) > 0;
}

// Releases the held document locks, last first.
struct lrSperren {
  // One release function per lock, in the order the locks were taken.
  std::vector<std::function<void()>> frei;
  // Runs on return and on an exception alike, so a conversion that fails halfway leaves no note
  // locked.
  ~lrSperren() {
    for (auto it = frei.rbegin(); it != frei.rend(); ++it) (*it)();
  }
};

// A delivered line with its price determined anew for the invoice.
struct lrZeile {
  // quelle is the delivery note and itemID the line on it; returns, agreements and quantities
  // already billed are all looked up by itemID. variante is 0 for a line without an article.
  int64_t quelle = 0, itemID = 0, variante = 0;
  std::string sku, name, kurz, lang, einheit, kategorie;
  // preis is net per unit; satz and rabatt are percentages, so 19 means 19 %.
  double menge = 0, preis = 0, satz = 0, rabatt = 0;
};

}  // namespace

// Makes a draft delivery note from what is still open of an offer and returns its id. The choice
// of material lines happens before the lock; the open quantities are worked out under it. Calling
// it again after a partial delivery yields a note with the rest, and once nothing is left it
// throws.
int64_t BelegUmwandlung::CopyOfferToDeliveryNote(int64_t id, int64_t userID) const {
  Document d;
  try {
    d = Get(id);
  } catch (const std::exception&) {
    belegFehlerWeiter("Angebot nicht gefunden");
  }
  if (d.DocumentType != "offer") throw Error("nur Angebote können in einen Lieferschein umgewandelt werden");
  std::vector<const DocumentItem*> zeilen;
  for (const auto& it : d.Items) {
    // Discounts and work billed by time are not goods and stay off the note.
    if (it.ItemType.value_or("") == "discount" || lrDienstleistungsEinheit(it.UnitCode)) continue;
    // The unit alone does not show every service, so the product type decides as well. If the
    // variant is no longer found, the line is kept as goods.
    if (it.VariantID && *it.VariantID > 0) {
      auto r = DB.queryOpt("SELECT p.`type` FROM `product_variants` v JOIN `products` p ON p.`id` = v.`product_id` "
                           "WHERE v.`id` = ?",
                           {*it.VariantID});
      if (r && (r->get<std::string>(0) == "service" || r->get<std::string>(0) == "digital")) continue;
    }
    // These pointers lead into d.Items, so d must stay alive and its items unchanged until the new
    // lines are written.
    zeilen.push_back(&it);
  }
  if (zeilen.empty()) throw Error("das Angebot enthält keine materiellen Positionen, die auf einen Lieferschein gehören");
  // The columns are read by their place in kLrKopf: 0 to 2 are the addresses, 3 to 5 currency and
  // tax, 6 to 9 the texts with their switches, 10 the reference, 11 the internal notes and 12 the
  // project. Changing the SELECT means changing both conversions.
  const auto k = DB.queryRow(kLrKopf, {id});
  std::string notiz = "Aus Angebot " + d.DocumentNumber;
  if (!trim(k.get<std::string>(11)).empty()) notiz += " — " + trim(k.get<std::string>(11));
  const std::string heute = belegJetzt("%Y-%m-%d");
  // Under the offer's lock and in the transaction that writes the note: two
  // conversions at once do not both find the goods still to deliver.
  auto freigeben = belegSperren(id);
  int64_t lieferschein = 0;
  try {
    // The maps and lists filled below are declared inside the lambda, so a repeated run starts
    // from empty ones and counts nothing twice.
    lieferschein = db::mitWiederholung([&] {
      db::Tx tx = DB.begin();
      // The row lock is requested on MariaDB only; the FOR UPDATE clause is not sent to another
      // dialect.
      if (tx.dialect() == db::kMariaDB) tx.query("SELECT `id` FROM `documents` WHERE `id` = ? FOR UPDATE", {id});
      // What of each line is still to deliver: neither on a delivery note
      // (less what came back) nor billed by an invoice straight from the offer.
      std::vector<int64_t> ids;
      for (const DocumentItem* it : zeilen) ids.push_back(it->ID);
      const auto direkt = berechnetTx(tx, ids);
      std::map<int64_t, double> geliefert;
      std::vector<std::string> wo;
      // Several notes can deliver parts of the same offer line, so the quantities are summed per
      // offer line. Each note number is kept once, for the message below.
      for (const auto& z : lieferzeilenTx(tx, id)) {
        geliefert[z.angebotsZeile] += z.geliefert();
        if (std::find(wo.begin(), wo.end(), z.nummer) == wo.end()) wo.push_back(z.nummer);
      }
      std::vector<std::pair<const DocumentItem*, double>> offen;
      // Set only by a line with a real quantity left. Text lines alone do not justify a note, so
      // an offer with nothing but texts open ends in the error below.
      bool mengeOffen = false;
      for (const DocumentItem* it : zeilen) {
        if (it->Quantity <= 0) {  // a line without quantity (a text) goes along with the goods
          offen.push_back({it, it->Quantity});
          continue;
        }
        const double weg = (geliefert.count(it->ID) ? geliefert.at(it->ID) : 0.0) +
                           (direkt.count(it->ID) ? direkt.at(it->ID) : 0.0);
        // Of 10 offered with 4 delivered and 3 billed directly, 3 remain. Rounding to four places
        // removes the noise of the double subtraction.
        const double rest = money::RoundN(it->Quantity - weg, 4);
        // After rounding the smallest real rest is 0.0001, so this bound drops zero and also the
        // negative rest of a line delivered beyond its quantity.
        if (rest < 0.00005) continue;
        offen.push_back({it, rest});
        mengeOffen = true;
      }
      // The message names where the goods went: one note as "Lieferschein X", several as
      // "Lieferscheine X, Y", followed by the direct invoice if there was one.
      if (!mengeOffen) {
        std::string wohin;
        if (!wo.empty()) wohin = (wo.size() == 1 ? "Lieferschein " : "Lieferscheine ") + join(wo, ", ");
        if (!direkt.empty()) wohin += std::string(wohin.empty() ? "" : ", ") + "Rechnung aus dem Angebot";
        throw Error("die Waren des Angebots " + d.DocumentNumber + " sind bereits vollständig geliefert oder berechnet (" +
                    wohin + ")");
      }
      int64_t neu = 0;
      try {
        // The note keeps the offer as its parent and takes over its header, but the internal notes
        // are replaced by the text built above. Document date and delivery date both start as
        // today.
        neu = tx.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `parent_document_id`, "
                      "`customer_id`, `billing_address_id`, `shipping_address_id`, `shipping_snapshot`, `project_id`, "
                      "`status`, `document_date`, `delivery_date`, `currency`, `tax_mode`, `tax_scheme`, "
                      "`notes_customer`, `notes_customer_enabled`, `additional_text`, `additional_text_enabled`, "
                      "`notes_internal`, `reference`, `created_by`) VALUES (?, 'delivery_note', ?, ?, ?, ?, ?, ?, ?, "
                      "'draft', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                      {d.BetriebID, draftDocumentNumber(), id, lrIDOderNull(d.CustomerID), k.at(0), k.at(1), k.at(2),
                       k.at(12), heute, heute, k.at(3), k.at(4), k.at(5), k.at(6), k.at(7), k.at(8), k.at(9), notiz,
                       k.at(10), lrIDOderNull(userID)})
                  .lastInsertId;
      } catch (const std::exception&) {
        belegFehlerWeiter("Lieferschein konnte nicht erzeugt werden");
      }
      // Counted anew from 1, because lines left out would otherwise leave gaps in the numbering.
      int64_t position = 0;
      for (const auto& [it, menge] : offen) {
        const std::string kat = trim(it->TaxCategory);
        try {
          // Prices, discounts and line amounts are written as 0; the tax rate and category stay.
          // The source document and source item tie the line to its offer line, and through that
          // tie the billing later finds the agreed price. An empty tax category becomes "S".
          tx.exec("INSERT INTO `document_items` (`document_id`, `source_document_id`, `source_item_id`, `position`, "
                  "`variant_id`, `sku`, `name`, `short_description`, `description`, `quantity`, `unit_code`, "
                  "`unit_price_net`, `unit_price_gross`, `discount_pct`, `discount_amount`, `tax_rate`, `tax_category`, "
                  "`line_net`, `line_tax`, `line_gross`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, 0, 0, ?, ?, 0, "
                  "0, 0)",
                  {neu, id, it->ID, ++position, it->VariantID, it->SKU, it->Name, it->ShortDescription,
                   it->Description, menge, it->UnitCode, it->TaxRate, kat.empty() ? std::string("S") : kat});
        } catch (const std::exception&) {
          belegFehlerWeiter("Lieferscheinposition konnte nicht erzeugt werden");
        }
      }
      // Runs on the same transaction, as the new lines are not visible outside it before the
      // commit.
      mitTx(tx).recalcTotalsHier(neu);
      tx.commit();
      return neu;
    });
  } catch (...) {
    // The lock is freed by hand on both ways out; here the exception then goes on unchanged.
    freigeben();
    throw;
  }
  // Only after the commit: whoever waits for this lock then finds the new note's lines and does
  // not deliver the same goods again.
  freigeben();
  // The withdrawals of the article lines from their usual bins, for the
  // user to check; a note without them still stands.
  try {
    ganz().EntnahmenVorbelegen(lieferschein);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Lieferschein " + std::to_string(lieferschein) + ": Lagerentnahmen nicht vorbelegt: " + e.what());
  }
  return lieferschein;
}

// A single note passes through the same checks and locks as a collective invoice. The list of one
// also makes the note the invoice's parent document.
int64_t BelegUmwandlung::ConvertDeliveryNoteToInvoice(int64_t id, int64_t betriebID, const std::string& prefix,
                                                         int64_t digits, int64_t userID) const {
  return ConvertDeliveryNotesToInvoice({id}, betriebID, prefix, digits, userID);
}

// Works in two stages. Loading, checking and pricing run without locks, so bad input is refused
// early. Then, under the locks, the state of each note is read again and returns and earlier
// billing are taken off before anything is written. The lines themselves come from the first
// stage.
int64_t BelegUmwandlung::ConvertDeliveryNotesToInvoice(const std::vector<int64_t>& eingabe, int64_t betriebID,
                                                          const std::string&, int64_t, int64_t userID) const {
  std::vector<int64_t> ids;
  // Drops ids of zero or less and repeats, but keeps the order of selection: {7, 3, 7, 0} becomes
  // {7, 3}. That order sets the order of the invoice lines, and the first note supplies the
  // header.
  for (int64_t i : eingabe)
    if (i > 0 && std::find(ids.begin(), ids.end(), i) == ids.end()) ids.push_back(i);
  if (ids.empty()) throw Error("bitte mindestens einen Lieferschein auswählen");
  const char* kFinalisieren =
      "bitte den Lieferschein zuerst finalisieren – erst dann ist der Warenausgang gebucht und er kann in eine "
      "Rechnung überführt werden";
  std::vector<Document> notes;
  for (int64_t i : ids) {
    Document d;
    try {
      d = Get(i);
    } catch (const std::exception&) {
      belegFehlerWeiter("Lieferschein " + std::to_string(i) + " nicht gefunden");
    }
    if (d.DocumentType != "delivery_note") throw Error("Beleg " + d.DocumentNumber + " ist kein Lieferschein");
    // An early answer for the user only; the finalised and billed states can change until the
    // locks are held and are tested again in the transaction.
    if (!d.IsLocked) throw Error("Lieferschein " + d.DocumentNumber + ": " + kFinalisieren);
    if (d.Status == "billed") throw Error("Lieferschein " + d.DocumentNumber + " ist bereits abgerechnet");
    if (d.BetriebID != betriebID) throw Error("Lieferschein " + d.DocumentNumber + " gehört nicht zum gewählten Betrieb");
    // A non-empty second value names the rental the note belongs to; its goods are billed there,
    // and a second invoice from here would charge them twice.
    if (const std::string miete = VertragZumLieferschein(DB, i).second; !miete.empty())
      throw Error("Lieferschein " + d.DocumentNumber + " gehört zum Mietvorgang " + miete +
                  " – abgerechnet wird über den Mietvorgang (Vermietung)");
    notes.push_back(std::move(d));
  }
  // One customer for all notes, as prices, discounts and the payment term below are determined for
  // this id alone.
  const int64_t kunde = notes.front().CustomerID;
  for (const auto& d : notes)
    if (d.CustomerID != kunde) throw Error("eine Sammelrechnung ist nur für Lieferscheine desselben Kunden möglich");

  // Prices, rates and discounts anew from the article for the customer, for
  // the lines no offer agreed (those take the agreement, below).
  std::vector<lrZeile> zeilen;
  for (const auto& d : notes)
    for (const auto& it : d.Items) {
      lrZeile z;
      z.quelle = d.ID;
      z.itemID = it.ID;
      z.variante = it.VariantID.value_or(0);
      z.menge = it.Quantity;
      // The values on the note are the fallback for lines without an article and for articles
      // whose data cannot be read. On a note made from an offer this price is 0, and the agreement
      // replaces it further down.
      z.preis = it.UnitPriceNet;
      z.satz = it.TaxRate;
      z.rabatt = it.DiscountPct;
      if (z.variante > 0) {
        try {
          auto r = DB.queryOpt("SELECT p.`tax_rate` FROM `product_variants` v JOIN `products` p ON p.`id` = "
                               "v.`product_id` WHERE v.`id` = ?",
                               {z.variante});
          if (r) {
            z.satz = r->get<double>(0);
            // Without a price found, the line keeps the one from the note, while the rate is
            // already the article's.
            if (const auto n = ArtikelNettopreis(DB, z.variante, kunde, d.ProjectID); n.Gefunden) z.preis = n.Preis;
          }
        } catch (const std::exception& e) {
          // A lasting read error leaves the line with the values it has so far; a transient one
          // ends the conversion, so that a brief fault does not decide the price.
          if (db::isTransient(e)) throw;
        }
        z.rabatt = ArtikelRabattFuerKunde(DB, z.variante, kunde, d.ProjectID);
      }
      // More than 100 % would turn the line into a credit.
      if (z.rabatt > 100) z.rabatt = 100;
      z.sku = it.SKU.value_or("");
      z.name = it.Name;
      z.kurz = it.ShortDescription.value_or("");
      z.lang = it.Description.value_or("");
      z.einheit = it.UnitCode.value_or("");
      z.kategorie = trim(it.TaxCategory).empty() ? "S" : it.TaxCategory;
      zeilen.push_back(std::move(z));
    }
  std::string notiz;
  if (notes.size() == 1) {
    notiz = "Aus Lieferschein " + notes.front().DocumentNumber;
  } else {
    std::vector<std::string> nummern;
    for (const auto& d : notes) nummern.push_back(d.DocumentNumber);
    notiz = "Sammelrechnung aus Lieferscheinen " + join(nummern, ", ");
  }
  const auto pauschal = pauschalBeiKundenwechsel(DB, 0, kunde, "", 0);
  // With several notes the addresses, currency, tax settings, texts and reference all come from
  // the first one selected.
  const auto k = DB.queryRow(kLrKopf, {notes.front().ID});

  // Declared before the first lock is taken, so if a later lock fails, those already held are
  // still released. It also outlives the transaction in the lambda below.
  lrSperren sperren;
  std::vector<int64_t> aufsteigend = ids;
  // Selections {5, 2} and {2, 5} both begin with note 2, so two calls cannot each hold the note
  // the other waits for.
  std::sort(aufsteigend.begin(), aufsteigend.end());
  for (int64_t i : aufsteigend) sperren.frei.push_back(belegSperren(i));
  return db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    // the notes' state as it is now, under their locks (rows in ascending
    // order too, like the in-process locks)
    std::vector<const Document*> reihe;
    // Sorts pointers and not the notes themselves, whose order still decides the header and the
    // marking below.
    for (const auto& d : notes) reihe.push_back(&d);
    std::sort(reihe.begin(), reihe.end(), [](const Document* x, const Document* y) { return x->ID < y->ID; });
    for (const Document* dp : reihe) {
      const Document& d = *dp;
      const std::string sql = "SELECT `status`, COALESCE(`is_locked`, 0) FROM `documents` WHERE `id` = ?" +
                              std::string(tx.dialect() == db::kMariaDB ? " FOR UPDATE" : "");
      // The copies in notes were loaded before the locks, so their status may be out of date; only
      // the row read here counts.
      auto r = tx.queryOpt(sql, {d.ID});
      if (!r) throw NotFound("Lieferschein " + std::to_string(d.ID) + " nicht gefunden: " + db::NoRows().what());
      if (r->get<int64_t>(1) != 1) throw Error("Lieferschein " + d.DocumentNumber + ": " + kFinalisieren);
      if (r->get<std::string>(0) == "billed")
        throw Error("Lieferschein " + d.DocumentNumber + " ist bereits abgerechnet");
    }
    std::map<int64_t, double> zurueck;
    try {
      // Reads through this transaction, so returns and the new invoice rest on the same state.
      zurueck = mitTx(tx).ReturnedQuantities(eingabe);
    } catch (const std::exception&) {
      belegFehlerWeiter("Rücknahmen konnten nicht berücksichtigt werden");
    }
    // What was agreed on the lines the notes were made of (an offer's
    // price, discount and rate), and what invoices bill of the notes'
    // lines already (an invoice of their offer that took them).
    std::vector<int64_t> lsZeilen;
    for (const auto& z : zeilen) lsZeilen.push_back(z.itemID);
    const auto vereinbart = vereinbarungenTx(tx, lsZeilen);
    const auto schon = berechnetTx(tx, lsZeilen);
    std::vector<Uebernahmezeile> positionen;
    std::set<int64_t> abgerechnet;  // notes of which something was billed already
    std::map<int64_t, std::map<double, double>> angebotsNetto;  // offer -> rate -> net billed here
    for (const auto& z : zeilen) {
      const double r = zurueck.count(z.itemID) ? zurueck.at(z.itemID) : 0.0;
      double menge = z.menge;
      std::string kurz = z.kurz;
      if (r > 0) {
        // Of 10 delivered with 4 returned, 6 are billed and the short description gains "abzüglich
        // 4 zurückgenommen". A line that came back in full is left out.
        menge = money::RoundN(z.menge - r, 4);
        if (menge <= 0.0001) continue;
        const std::string hinweis = "abzüglich " + trimZeros(r) + " zurückgenommen";
        kurz = trim(kurz).empty() ? hinweis : trim(kurz) + " · " + hinweis;
      }
      if (const auto b = schon.find(z.itemID); b != schon.end() && b->second > 0) {
        // Recorded before the line can be skipped, as the choice of error message below depends on
        // it.
        abgerechnet.insert(z.quelle);
        // Takes off no more than is left after returns. With 6 left and 2 billed, 4 remain; with 8
        // billed, only 6 are deducted and the line drops out.
        const double weg = std::min(menge, b->second);
        menge = money::RoundN(menge - weg, 4);
        if (menge <= 0.0001) continue;
        const std::string hinweis = "abzüglich " + trimZeros(weg) + " bereits berechnet";
        kurz = trim(kurz).empty() ? hinweis : trim(kurz) + " · " + hinweis;
      }
      Uebernahmezeile p;
      p.sku = z.sku;
      p.name = z.name;
      p.kurz = kurz;
      p.lang = z.lang;
      p.einheit = z.einheit;
      p.kategorie = z.kategorie;
      p.variante = z.variante;
      p.quelleBeleg = z.quelle;
      p.quelleZeile = z.itemID;
      p.menge = menge;
      p.preisNetto = z.preis;
      p.satz = z.satz;
      p.rabattPct = z.rabatt;
      // Gross from net and rate: 10.00 at 19 % gives 11.90. An agreement brings its own gross
      // price instead.
      p.preisBrutto = money::RoundN((1 + z.satz / 100.0) * z.preis, 4);
      if (const auto v = vereinbart.find(z.itemID); v != vereinbart.end()) {
        // the terms the goods were agreed on, not today's price list
        p.preisNetto = v->second.preisNetto;
        p.preisBrutto = v->second.preisBrutto;
        p.rabattPct = v->second.rabattPct;
        p.satz = v->second.satz;
        p.ekNetto = v->second.ekNetto;
        if (!trim(v->second.kategorie).empty()) p.kategorie = v->second.kategorie;
      }
      // Must follow the agreed terms, because the net amount added up just below is the result of
      // this step.
      p.betraegeRechnen();
      // Net per offer and tax rate, the basis for the share of the offer's discount. The rate is
      // rounded to two places so that tiny differences between doubles do not split one rate into
      // two entries.
      if (const auto v = vereinbart.find(z.itemID); v != vereinbart.end())
        angebotsNetto[v->second.beleg][money::RoundN(p.satz, 2)] += p.netto;
      positionen.push_back(std::move(p));
    }
    // Nothing left can have two causes. If any line was already billed, the error names that note;
    // otherwise the goods all came back.
    if (positionen.empty() && !abgerechnet.empty())
      for (const auto& d : notes)
        if (abgerechnet.count(d.ID)) throw Error("Lieferschein " + d.DocumentNumber + " ist bereits abgerechnet");
    if (positionen.empty()) throw Error("es bleibt nichts zu berechnen: Die Ware wurde vollständig zurückgenommen");
    // Goods of an offer bring the offer's own discount (below), not the
    // customer's flat one on top.
    const bool mitPauschal = pauschal.Geaendert && angebotsNetto.empty();
    const std::string heute = belegJetzt("%Y-%m-%d");
    const std::string faellig = uhr::heuteISO(int(ZahlungszielTageTx(tx, betriebID, kunde)));
    int64_t rechnung = 0;
    try {
      // Only a single note becomes the parent document. With several the parent stays NULL, and
      // the links run through the source columns of the lines.
      rechnung =
          tx.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `parent_document_id`, "
                  "`customer_id`, `billing_address_id`, `shipping_address_id`, `shipping_snapshot`, `status`, "
                  "`document_date`, `due_date`, `currency`, `tax_mode`, `tax_scheme`, `payment_method`, "
                  "`notes_customer`, `notes_customer_enabled`, `additional_text`, `additional_text_enabled`, "
                  "`notes_internal`, `reference`, `created_by`, `global_discount_type`, `global_discount_value`) "
                  "VALUES (?, 'invoice', ?, ?, ?, ?, ?, ?, 'draft', ?, ?, ?, ?, ?, 'bank_transfer', ?, ?, ?, ?, ?, ?, "
                  "?, ?, ?)",
                  {betriebID, draftDocumentNumber(), notes.size() == 1 ? db::Value(notes.front().ID) : db::Value(db::Null{}),
                   lrIDOderNull(kunde), k.at(0), k.at(1), k.at(2), heute, std::string(faellig), k.at(3), k.at(4),
                   k.at(5), k.at(6), k.at(7), k.at(8), k.at(9), notiz, k.at(10), lrIDOderNull(userID),
                   mitPauschal && !pauschal.Typ.empty() ? db::Value(pauschal.Typ) : db::Value(db::Null{}),
                   mitPauschal ? pauschal.Wert : 0.0})
              .lastInsertId;
    } catch (const std::exception&) {
      belegFehlerWeiter("Rechnungsentwurf konnte nicht erzeugt werden");
    }
    // The counter runs on into the discount lines of the offers, which therefore stand after all
    // goods.
    int64_t position = 0;
    for (const auto& p : positionen) {
      try {
        uebernahmeEinfuegenTx(tx, rechnung, ++position, p);
      } catch (const std::exception&) {
        belegFehlerWeiter("Lieferscheinposition konnte nicht übernommen werden");
      }
    }
    // Each offer's document discount in the share of what is billed of it,
    // its rest with the part that completes it.
    for (const auto& [angebot, netto] : angebotsNetto)
      for (const auto& a : rabattAnteileTx(tx, angebot, netto, angebotVollstaendigTx(tx, angebot), 0))
        uebernahmeEinfuegenTx(tx, rechnung, ++position, rabattzeile(angebot, a));
    artikelnummernBereinigenTx(tx, rechnung);
    // Goes over all selected notes, not over the lines billed: a note whose goods all came back is
    // closed as well when another note supplies lines.
    for (const auto& d : notes) {
      db::ExecResult e;
      try {
        // The condition on the status makes the update itself a test. If the note was billed in
        // the meantime, no row changes, and the check below throws before the commit.
        e = tx.exec("UPDATE `documents` SET `status` = 'billed' WHERE `id` = ? AND `status` <> 'billed'", {d.ID});
      } catch (const std::exception&) {
        belegFehlerWeiter("Lieferschein " + d.DocumentNumber + " konnte nicht als abgerechnet markiert werden");
      }
      if (e.rowsAffected != 1) throw Error("Lieferschein " + d.DocumentNumber + " ist bereits abgerechnet");
      quellPositionenReservierenTx(tx, rechnung, d.ID, "delivery_note");
    }
    // Comes after the discount lines, which have to be in the totals, and before the commit, so
    // that no invoice is stored with totals missing.
    mitTx(tx).recalcTotalsHier(rechnung);
    // The note locks are released only after this, when the function is left.
    tx.commit();
    return rechnung;
  });
}

}  // namespace kh::betriebe
