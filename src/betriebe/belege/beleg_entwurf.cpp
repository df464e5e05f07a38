// Provisional drafts (opened but never saved), prepared drafts whose lines
// the caller computed, and the subscription link of an invoice.
#include <chrono>
#include <cstdio>
#include <ctime>

#include "betriebe/belege/belege.h"
#include "betriebe/artikel/rabatte.h"
#include "common/error.h"
#include "common/strings.h"
#include "money/money.h"
#include "common/uhr.h"
#include "common/log.h"

namespace kh::betriebe {

namespace {

// An empty string becomes NULL, so an optional column tells "not given" apart from real text. Text
// made only of blanks is not trimmed and is stored as it is.
db::Value entwurfTextOderNull(const std::string& s) {
  if (s.empty()) return db::Null{};
  return s;
}
// Ids of 0 or below mean "none" to the callers here and are stored as NULL, so that a column never
// refers to a row 0.
db::Value entwurfIDOderNull(int64_t id) {
  if (id <= 0) return db::Null{};
  return id;
}

std::string entwurfTag(int plusTage) { return uhr::heuteISO(plusTage); }

}  // namespace

// Adds tage days to the date in the first ten characters of datum and returns YYYY-MM-DD, or ""
// when they are no real calendar date. Whatever follows the tenth character is ignored, so a
// timestamp works too. "2024-01-31" plus 30 gives "2024-03-01", because February 2024 has 29 days.
std::string FaelligAm(const std::string& datum, int64_t tage) {
  if (datum.size() < 10 || datum[4] != '-' || datum[7] != '-') return "";
  // The digits are checked before std::stoi sees them: it would throw on "ab" and quietly read
  // "1x" as 1.
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (datum[i] < '0' || datum[i] > '9') return "";
  const std::chrono::year_month_day d{std::chrono::year(std::stoi(datum.substr(0, 4))),
                                      std::chrono::month(unsigned(std::stoi(datum.substr(5, 2)))),
                                      std::chrono::day(unsigned(std::stoi(datum.substr(8, 2))))};
  // Well-formed text can still name no day, such as 2023-02-29 or month 13. Without this test the
  // conversion to sys_days below would not give a meaningful day.
  if (!d.ok()) return "";
  // The sum is made on a plain count of days, so month ends, year ends and leap days carry over by
  // themselves; a negative tage goes back in time.
  const std::chrono::year_month_day f{std::chrono::sys_days(d) + std::chrono::days(tage)};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(f.year()), unsigned(f.month()), unsigned(f.day()));
  return buf;
}

// Picks the payment term: the customer's, else the business's, else 14 days. NULL and values below
// 1 both count as not set, so a customer with 0 and a business with 30 give 30, and 0 on both
// sides gives 14.
int64_t zahlungszielAus(const db::Value& kundeTage, const db::Value& betriebTage) {
  if (!kundeTage.isNull() && kundeTage.asInt() >= 1) return kundeTage.asInt();
  if (!betriebTage.isNull() && betriebTage.asInt() >= 1) return betriebTage.asInt();
  return 14;
}

// Reads on the session it is given, so inside a transaction it also sees what that transaction has
// written but not yet committed.
int64_t ZahlungszielTageTx(db::Session& tx, int64_t betriebID, int64_t customerID) {
  db::Value kunde;
  if (customerID > 0)
    if (auto r = tx.queryOpt("SELECT `default_payment_terms_days` FROM `customers` WHERE `id` = ?", {customerID}))
      kunde = r->at(0);
  // A customer with a term of their own spares the read of the business. Past this line kunde is
  // NULL or below 1, and zahlungszielAus moves on to the business's value.
  if (!kunde.isNull() && kunde.asInt() >= 1) return kunde.asInt();
  db::Value betrieb;
  if (auto r = tx.queryOpt("SELECT `default_due_days` FROM `betriebe` WHERE `id` = ?", {betriebID})) betrieb = r->at(0);
  return zahlungszielAus(kunde, betrieb);
}

int64_t BelegAnlage::ZahlungszielTage(int64_t betriebID, int64_t customerID) const {
  // Within an open transaction the read has to stay on it; a connection of its own is taken only
  // when there is none.
  if (Tx) return ZahlungszielTageTx(*Tx, betriebID, customerID);
  auto s = DB.conn();
  return ZahlungszielTageTx(s, betriebID, customerID);
}

std::string BelegAnlage::autoTaxScheme(int64_t betriebID, int64_t customerID) const {
  // A provisional draft is dated today.
  const std::string b = betriebSteuerartAm(betriebID, "");
  // A small business charges no VAT whoever the customer is, so this is decided before the
  // customer's reverse-charge flag is looked at.
  if (b == "small_business") return b;
  if (customerID > 0) {
    if (auto r = q1("SELECT `reverse_charge_13b` FROM `customers` WHERE `id` = ?", {customerID}))
      if (!r->at(0).isNull() && r->get<int64_t>(0) == 1) return "reverse_charge";
  }
  // Only these two types of the business are taken over as a scheme; any other value falls back to
  // "standard".
  return (b == "standard" || b == "reverse_charge") ? b : "standard";
}

// Inserts a header without lines, marked provisional. A project or customer that does not fit is
// dropped rather than refused, so the draft still opens; only a failure of the reads outside the
// two guarded steps, or of the insert itself, reaches the caller.
ProvisionalDraft BelegAnlage::CreateProvisionalDraft(int64_t betriebID, int64_t userID, const std::string& t,
                                                            int64_t projectID, int64_t customerID) const {
  // An unknown type becomes an invoice. Everything below chooses by typ and not by t, so the text
  // column, the due date and the stored type always agree.
  const std::string typ = (t == "offer" || t == "delivery_note" || t == "self_billing") ? t : "invoice";
  ProvisionalDraft out;
  out.Label = typ == "offer"           ? "Angebot"
              : typ == "delivery_note" ? "Lieferschein"
              : typ == "self_billing"  ? "Abrechnungsgutschrift"
                                       : "Entwurf";
  int64_t kunde = 0;
  if (projectID > 0) {
    // A project that cannot be read costs the draft its project link, not its creation: the
    // failure is logged and projectID set to 0, which is stored as NULL.
    try {
      auto p = q1("SELECT `betrieb_id`, `customer_id` FROM `erp_projects` WHERE `id` = ?", {projectID});
      // A project of another business is treated like a missing one, and its customer is not taken
      // over either.
      if (!p || p->get<int64_t>(0) != betriebID) projectID = 0;
      else if (!p->at(1).isNull()) kunde = p->get<int64_t>(1);
    } catch (const std::exception& ex) {
      log::line(log::kWarnung, "Projekt " + std::to_string(projectID) + " des Entwurfs nicht lesbar, der Entwurf bleibt ohne Projekt: " + ex.what());
      projectID = 0;
    }
  }
  // The project's customer goes before the one passed in, which counts only when the project gave
  // none. It is looked up first, so that an unknown id ends as NULL in the header.
  if (kunde <= 0 && customerID > 0 && q1("SELECT 1 FROM `customers` WHERE `id` = ?", {customerID})) kunde = customerID;
  // A column name cannot be bound as a parameter and is joined into the SQL, so it has to come
  // from these fixed names and never from the caller's text.
  const char* spalte = typ == "offer"           ? "pdf_offer_text"
                       : typ == "delivery_note" ? "pdf_delivery_note_text"
                       : typ == "self_billing"  ? "pdf_self_billing_text"
                                                : "pdf_invoice_text";
  std::string text;
  if (auto r = q1(std::string("SELECT `") + spalte + "` FROM `betriebe` WHERE `id` = ?", {betriebID}))
    text = r->get<std::string>(0);
  // Clearing out old drafts is a side job: when it fails, the new draft is made all the same.
  try {
    PurgeProvisionalDocuments(betriebID);
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("vorläufige Entwürfe aufräumen: ") + ex.what());
  }
  const std::string scheme = autoTaxScheme(betriebID, kunde);
  const double pauschal = CustomerPauschalRabatt(DB, kunde);
  // The customer's flat discount goes only on offers and invoices. The other two types store no
  // discount type and a value of 0.
  const bool mitPauschal = pauschal > 0 && (typ == "offer" || typ == "invoice");
  const std::string heute = entwurfTag(0);
  try {
    // The number is a draft number; the final one is drawn at finalisation. An offer falls due
    // after 30 days, every other type after the payment term. Only a delivery note gets a delivery
    // date here, and the customer note is switched on exactly when the business has a text for
    // this type.
    out.ID = x("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `customer_id`, "
               "`project_id`, `status`, `document_date`, `due_date`, `delivery_date`, `currency`, `tax_mode`, "
               "`tax_scheme`, `payment_method`, `epc_qr_enabled`, `notes_customer`, `notes_customer_enabled`, "
               "`is_provisional`, `created_by`, `global_discount_type`, `global_discount_value`) VALUES (?, ?, ?, ?, "
               "?, 'draft', ?, ?, ?, 'EUR', 'net', ?, ?, NULL, ?, ?, 1, ?, ?, ?)",
               {betriebID, typ, draftDocumentNumber(), entwurfIDOderNull(kunde), entwurfIDOderNull(projectID), heute,
                entwurfTag(typ == "offer" ? 30 : int(ZahlungszielTage(betriebID, kunde))),
                typ == "delivery_note" ? db::Value(heute) : db::Value(db::Null{}),
                scheme,
                (typ == "invoice" || typ == "self_billing") ? db::Value("bank_transfer") : db::Value(db::Null{}),
                entwurfTextOderNull(text), !text.empty(), entwurfIDOderNull(userID),
                mitPauschal ? db::Value("percent") : db::Value(db::Null{}), mitPauschal ? pauschal : 0.0})
                 .lastInsertId;
  } catch (const std::exception&) {
    rethrowWrapped("Beleg konnte nicht angelegt werden");
  }
  return out;
}

// Deletes provisional drafts that were left without lines for over an hour, for one business or,
// with betriebID 0 or below, for all. One call takes at most 200, lowest ids first; the rest waits
// for a later call.
void BelegAnlage::PurgeProvisionalDocuments(int64_t betriebID) const {
  // The limit is one hour back, written as local time. It is compared with `created_at`, so both
  // must follow the same clock.
  std::time_t t = uhr::jetztSekunden() - 3600;
  std::tm lt = uhr::lokal(t);
  char grenze[32];
  std::strftime(grenze, sizeof grenze, "%Y-%m-%d %H:%M:%S", &lt);
  // One transaction, and the conditions tested again in the delete itself:
  // a draft that got its first line or header meanwhile stays.
  inTx([&](const DocumentRepository& r) {
    db::Params p{std::string(grenze)};
    // A NULL in `is_locked` counts as not locked; without COALESCE such a draft would never match.
    std::string sql =
        "SELECT d.`id` FROM `documents` d WHERE d.`is_provisional` = 1 AND COALESCE(d.`is_locked`, 0) = 0 AND "
        "d.`created_at` < ? AND NOT EXISTS (SELECT 1 FROM `document_items` di WHERE di.`document_id` = d.`id`)";
    if (betriebID > 0) {
      sql += " AND d.`betrieb_id` = ?";
      p.push_back(betriebID);
    }
    for (const auto& row : r.q(sql + " ORDER BY d.`id` LIMIT 200", p)) {
      const int64_t id = row.get<int64_t>(0);
      const auto e = r.x("DELETE FROM `documents` WHERE `id` = ? AND `is_provisional` = 1 AND COALESCE(`is_locked`, "
                         "0) = 0 AND NOT EXISTS (SELECT 1 FROM `document_items` di WHERE di.`document_id` = ?)",
                         {id, id});
      // Project entries are released only when the delete really took the row. A draft that the
      // second test kept also keeps its entries marked as billed.
      if (e.rowsAffected > 0)
        r.x("UPDATE `erp_project_entries` SET `billed` = 0, `billed_document_id` = NULL WHERE `billed_document_id` = ?",
            {id});
    }
  });
}

// Writes the lines at positions first, first + 1 and so on, then links their project entries. The
// caller must pass a first above every position in use. With first = 4 and 250 items the
// statements hold 100, 100 and 50 rows, at positions 4 to 103, 104 to 203 and 204 to 253.
void insertPreparedItemsTx(db::Tx& tx, int64_t id, int64_t first, const std::vector<PreparedDocumentItem>& items) {
  // The lines go in statements of up to 100 rows: each statement that
  // writes lines also updates the lines' search index once, and a billing
  // of hundreds of entries one statement per line spent most of its time
  // there.
  constexpr size_t kJeAnweisung = 100;
  for (size_t a = 0; a < items.size(); a += kJeAnweisung) {
    const size_t n = std::min(kJeAnweisung, items.size() - a);
    std::string sql =
        "INSERT INTO `document_items` (`document_id`, `position`, `sku`, `name`, `short_description`, "
        "`description`, `unit_code`, `quantity`, `unit_price_net`, `unit_price_gross`, `discount_pct`, "
        "`discount_amount`, `tax_rate`, `tax_category`, `purchase_price_net`, `line_net`, `line_tax`, "
        "`line_gross`, `variant_id`, `source_document_id`, `gaeb_item_id`, `gaeb_oz`) VALUES ";
    db::Params p;
    // Each row binds 22 values. The column list, both placeholder groups and the value list below
    // must change together and keep the same order.
    p.reserve(n * 22);
    size_t verknuepfungen = 0;
    for (size_t i = a; i < a + n; ++i) {
      const auto& it = items[i];
      const std::string sku = it.SKU.empty() ? it.SKU : belegArtikelnummer(&tx, db::DB(), it.SKU, it.VariantID);
      sql += i == a ? "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                    : ", (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
      for (db::Value v : {db::Value(id), db::Value(first + int64_t(i)), entwurfTextOderNull(sku), db::Value(it.Name),
                          entwurfTextOderNull(it.ShortDescription), entwurfTextOderNull(it.Description),
                          entwurfTextOderNull(it.UnitCode), db::Value(it.Quantity), db::Value(it.UnitPriceNet),
                          db::Value(it.UnitPriceGross), db::Value(it.DiscountPct), db::Value(it.DiscountAmount),
                          db::Value(it.TaxRate), db::Value(it.TaxCategory), db::Value(it.PurchasePriceNet),
                          db::Value(it.LineNet), db::Value(it.LineTax), db::Value(it.LineGross),
                          entwurfIDOderNull(it.VariantID), entwurfIDOderNull(it.SourceDocumentID),
                          entwurfIDOderNull(it.GaebItemID), entwurfTextOderNull(it.GaebOZ)})
        p.push_back(std::move(v));
      // Counts the links of this block, to know whether the new lines' ids are needed at all.
      verknuepfungen += it.ProjectEntryIDs.size();
    }
    try {
      tx.exec(sql, p);
    } catch (const std::exception& e) {
      // A transient failure such as a deadlock passes unchanged, so that whoever repeats the
      // transaction can still recognise it; wrapping is for the lasting ones.
      if (db::isTransient(e)) throw;
      rethrowWrapped("Position konnte nicht gespeichert werden");
    }
    if (verknuepfungen == 0) continue;
    // The new lines' ids by their positions, which are new in this draft.
    const int64_t von = first + int64_t(a), bis = first + int64_t(a + n) - 1;
    // zeilen[i] will hold the row id of items[a + i]; 0 means not found yet.
    std::vector<int64_t> zeilen(n, 0);
    for (const auto& r : tx.query("SELECT `id`, `position` FROM `document_items` WHERE `document_id` = ? AND "
                                  "`position` >= ? AND `position` <= ?",
                                  {id, von, bis})) {
      // The position less von is the index in this block: with first = 4 the second block starts
      // at von = 104, so position 110 lands at index 6. The query's bounds keep the index below n.
      int64_t& z = zeilen[size_t(r.get<int64_t>(1) - von)];
      // Two rows at one position leave it open which line an entry belongs to, so this stops
      // instead of linking to the wrong one.
      if (z != 0) throw Error("Position " + std::to_string(r.get<int64_t>(1)) + " ist im Beleg doppelt vergeben");
      z = r.get<int64_t>(0);
    }
    std::string links;
    db::Params lp;
    // Writes the links collected so far and empties the SQL text and its parameters together; if
    // one were kept, placeholders and values would no longer match.
    auto verknuepfen = [&] {
      try {
        tx.exec("INSERT INTO `project_invoice_items` (`project_entry_id`, `document_id`, `document_item_id`) "
                "VALUES " + links,
                lp);
      } catch (const std::exception& e) {
        if (db::isTransient(e)) throw;
        rethrowWrapped("Projekt-Position konnte nicht mit der Rechnungsposition verknüpft werden");
      }
      links.clear();
      lp.clear();
    };
    for (size_t i = 0; i < n; ++i) {
      if (zeilen[i] == 0) throw Error("Position " + std::to_string(von + int64_t(i)) + " wurde nicht gespeichert");
      for (int64_t entry : items[a + i].ProjectEntryIDs) {
        links += links.empty() ? "(?, ?, ?)" : ", (?, ?, ?)";
        lp.push_back(entry);
        lp.push_back(id);
        lp.push_back(zeilen[i]);
        // Each link binds three values, so a statement goes out at 300 links. 650 links in one
        // block make statements of 300, 300 and, after the loop, 50.
        if (lp.size() >= 3 * 300) verknuepfen();
      }
    }
    // The remainder must go out before the next block, because links and lp live only for this
    // one.
    if (!lp.empty()) verknuepfen();
  }
}

// Writes an invoice draft from lines the caller has priced. The items are changed on the way:
// their tax and gross come back as stored. Header and lines belong to the caller's transaction,
// which has to commit them.
int64_t BelegAnlage::CreatePreparedDraftTx(db::Tx* tx, int64_t betriebID, const std::string& taxScheme,
                                                  std::vector<PreparedDocumentItem>& items,
                                                  const DocumentInput& in) const {
  if (!tx) throw Error("Transaktion fehlt");
  if (in.CustomerID < 1) throw Error("bitte einen Kunden auswählen");
  if (items.empty()) throw Error("die Rechnung braucht mindestens eine Position");
  if (!in.SkipCustomerBlockedCheck) {
    std::optional<db::Row> c;
    try {
      c = tx->queryOpt("SELECT COALESCE(`is_blocked`, 0) FROM `customers` WHERE `id` = ?", {in.CustomerID});
      // A missing customer is thrown inside the try, so that it ends in the same message as a
      // failed read.
      if (!c) throw db::NoRows();
    } catch (const std::exception&) {
      rethrowWrapped("Kunde nicht gefunden");
    }
    if (c->get<int64_t>(0) == 1) throw Error("der zugeordnete Kunde ist gesperrt");
  }
  // Only the rate and the amounts are copied, as input for the tax distribution and the totals;
  // the rows inserted later are built from items.
  std::vector<DocumentItem> zeilen(items.size());
  double rabatt = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    zeilen[i].TaxRate = items[i].TaxRate;
    zeilen[i].LineNet = items[i].LineNet;
    zeilen[i].LineTax = items[i].LineTax;
    zeilen[i].LineGross = items[i].LineGross;
    rabatt += items[i].DiscountAmount;
  }
  steuerVerteilen(zeilen);
  for (size_t i = 0; i < items.size(); ++i) {
    // The distributed tax and gross go back before the insert, so that the stored lines carry the
    // very amounts the header's totals are summed from.
    items[i].LineTax = zeilen[i].LineTax;
    items[i].LineGross = zeilen[i].LineGross;
  }
  const Belegsummen s = belegsummenBerechnen(zeilen);
  int64_t id = 0;
  try {
    // `discount_total` is the sum of the lines' own discounts, rounded to cents. The global
    // discount is only noted with its type and value and does not enter these totals; finalisation
    // applies it.
    id = tx->exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `customer_id`, `status`, "
                  "`document_date`, `due_date`, `currency`, `tax_mode`, `subtotal_net`, `discount_total`, `tax_total`, "
                  "`total_gross`, `is_locked`, `skonto_pct`, `skonto_days`, `global_discount_type`, "
                  "`global_discount_value`, `invoice_kind`, `tax_scheme`, `project_id`, `order_number`, "
                  "`contract_number`, `created_by`, `reference`, `notes_customer`, `notes_customer_enabled`, "
                  "`notes_internal`, `additional_text`, `additional_text_enabled`, `payment_terms`, "
                  "`service_date_from`, `service_date_to`, `delivery_date`, `payment_method`, `sepa_mandate_id`, "
                  "`delivery_address_override`) VALUES (?, 'invoice', ?, ?, 'draft', ?, ?, 'EUR', 'net', ?, ?, ?, ?, "
                  "0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                  {betriebID, draftDocumentNumber(), in.CustomerID, in.DocumentDate, entwurfTextOderNull(in.DueDate),
                   s.Netto, money::RoundN(rabatt, 2), s.Steuer, s.Brutto, in.SkontoPct, in.SkontoDays,
                   entwurfTextOderNull(in.GlobalDiscountType), in.GlobalDiscountValue,
                   in.InvoiceKind.empty() ? std::string("standard") : in.InvoiceKind, taxScheme,
                   entwurfIDOderNull(in.ProjectID), entwurfTextOderNull(in.OrderNumber),
                   entwurfTextOderNull(in.ContractNumber), entwurfIDOderNull(in.CreatedBy),
                   entwurfTextOderNull(in.Reference), entwurfTextOderNull(in.NotesCustomer), in.NotesCustomerEnabled,
                   entwurfTextOderNull(in.NotesInternal), entwurfTextOderNull(in.AdditionalText),
                   in.AdditionalTextEnabled, entwurfTextOderNull(in.PaymentTerms),
                   entwurfTextOderNull(in.ServiceDateFrom), entwurfTextOderNull(in.ServiceDateTo),
                   entwurfTextOderNull(in.DeliveryDate), entwurfTextOderNull(in.PaymentMethod),
                   entwurfIDOderNull(in.SepaMandateID), entwurfTextOderNull(in.DeliveryAddressOverride)})
             .lastInsertId;
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    rethrowWrapped("Beleg konnte nicht angelegt werden");
  }
  // The document is new and has no lines yet, so its positions start at 1.
  insertPreparedItemsTx(*tx, id, 1, items);
  return id;
}

// Adds lines behind the existing ones of an unlocked document. The header's totals are not touched
// here, nor is the tax distributed again: until they are recalculated, as finalisation does, they
// do not include the new lines.
void BelegAnlage::AppendPreparedItemsTx(db::Tx* tx, int64_t id,
                                               const std::vector<PreparedDocumentItem>& items) const {
  if (!tx) throw Error("Transaktion fehlt");
  // The next positions follow the highest one: a concurrent append to the
  // same document waits for the header's row lock (MariaDB) or for this
  // write transaction (SQLite). On MariaDB the highest position is a locking
  // read as well, so that it sees the lines the other append committed and
  // not the snapshot taken by an earlier read of this transaction.
  const std::string sperre = tx->dialect() == db::kMariaDB ? " FOR UPDATE" : "";
  // The header is read and locked first, and a missing or locked document is refused before
  // anything is written.
  auto k = tx->queryOpt("SELECT COALESCE(`is_locked`, 0) FROM `documents` WHERE `id` = ?" + sperre, {id});
  if (!k) throw NotFound("Beleg nicht gefunden: " + std::string(db::NoRows().what()));
  if (k->get<int64_t>(0) != 0) throw ErrBelegGesperrt();
  // A document without lines gives 0, so its first line gets position 1; with a highest position
  // of 7 the next is 8. Gaps left further down are not filled.
  const int64_t hoechste =
      tx->queryRow("SELECT COALESCE(MAX(`position`), 0) FROM `document_items` WHERE `document_id` = ?" + sperre, {id})
          .get<int64_t>(0);
  // With lines the draft is no longer provisional. If the flag stayed, PurgeProvisionalDocuments
  // could delete the draft once its lines were removed again.
  tx->exec("UPDATE `documents` SET `is_provisional` = 0 WHERE `id` = ? AND `is_provisional` = 1", {id});
  insertPreparedItemsTx(*tx, id, hoechste + 1, items);
}

// Replaces all six columns at once, so the caller passes the full set each time: earlier internal
// notes are overwritten, and a mandateID of 0 clears the mandate.
void BelegAnlage::SetSubscriptionFields(int64_t id, int64_t subscriptionID, const std::string& from,
                                               const std::string& to, const std::string& paymentMethod,
                                               int64_t mandateID, const std::string& notes) const {
  try {
    x("UPDATE `documents` SET `subscription_id` = ?, `service_date_from` = ?, `service_date_to` = ?, "
      "`payment_method` = ?, `sepa_mandate_id` = ?, `notes_internal` = ? WHERE `id` = ?",
      {subscriptionID, from, to, paymentMethod, entwurfIDOderNull(mandateID), notes, id});
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    rethrowWrapped("Abo-Verknüpfung konnte nicht gespeichert werden");
  }
}

}  // namespace kh::betriebe
