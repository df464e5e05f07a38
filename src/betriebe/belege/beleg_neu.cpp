// Creating sales documents: checks of the customer, discounts, the line
// formula, the provisional number and the automatic tax scheme. Header,
// lines and totals are written in one transaction.
#include <algorithm>
#include <cmath>

#include "betriebe/belege/beleg_intern.h"
#include "betriebe/belege/belege.h"
#include "betriebe/belege/steuerschema.h"
#include "betriebe/artikel/rabatte.h"
#include "common/error.h"
#include "common/strings.h"
#include "db/kept.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "schema/spalten.h"

namespace kh::betriebe {

namespace {

// Optional text columns receive NULL instead of an empty string.
db::Value belegTextOderNull(const std::string& s) {
  if (s.empty()) return db::Null{};
  return s;
}
// Only 0 stands for "no reference"; any other id, even a negative one, is passed on as it is.
db::Value belegIDOderNull(int64_t id) {
  if (id == 0) return db::Null{};
  return id;
}

// Gives 0 for no variant, an unknown variant and a variant without a product alike, so a caller
// only has to test for > 0.
int64_t belegProduktZuVariante(const db::DB& db, int64_t variantID) {
  if (variantID <= 0) return 0;
  auto r = db.queryOpt("SELECT COALESCE(`product_id`, 0) FROM `product_variants` WHERE `id` = ?", {variantID});
  return r ? r->get<int64_t>(0) : 0;
}

// The scheme a new document takes: the business's, unless its customer's
// treatment or § 13b mark demands another (a small business keeps its own).
std::string schemaFuerNeuen(std::string betrieb, bool mitKunde, const std::string& behandlung, bool rc13b) {
  if (betrieb.empty()) betrieb = "standard";
  // Decided before the customer is looked at, so neither an export treatment nor the § 13b mark
  // can move a small business to another scheme.
  if (betrieb == "small_business") return betrieb;
  if (mitKunde) {
    // The treatment is tested before the § 13b mark: a customer with "export" and the mark gets
    // "export", not "reverse_charge".
    if (behandlung == "reverse_charge" || behandlung == "intra_eu" || behandlung == "export") return behandlung;
    if (rc13b) return "reverse_charge";
  }
  // Any other value of the business falls back to "standard": "intra_eu", for example, can only
  // come from the customer.
  return (betrieb == "standard" || betrieb == "reverse_charge") ? betrieb : "standard";
}

// Whether a figure survives its column unchanged: the stored totals then
// follow from the figures in memory exactly as from the stored ones.
bool aufStellen(double x, double skala) { return std::fabs(x * skala - std::round(x * skala)) < 1e-6; }

}  // namespace

// 100 net at 19 % gives 119. A net price may fit its column while the gross price derived from it
// does not, so the result is checked here and the error names the net field, the figure that was
// entered.
double BruttoAusNetto(double netto, double satz) {
  const double brutto = money::RoundN((1 + satz / 100.0) * netto, 4);
  if (auto m = schema::BetragZuGross("document_items", "unit_price_gross", brutto); !m.empty())
    throw schema::ZuGross("document_items", "unit_price_net",
                          "„Einzelpreis netto“: " + m + " – der Bruttopreis daraus wären " +
                              fmtde::germanThousands(brutto, 2) + " €.");
  return brutto;
}

// Throws at the first figure that does not fit. The range of the discount is not checked here
// because computeItem clamps it.
void positionsEingabePruefen(const DocumentItemInput& in) {
  // What a line may hold, whichever way it comes in: the totals, the
  // postings and the e-invoice must agree on every figure.
  // Each within its column, the same answer on both engines.
  schema::MengePruefen("document_items", "quantity", in.Quantity, "Menge");
  schema::BetragPruefen("document_items", "unit_price_net", in.UnitPriceNet, "Einzelpreis netto");
  schema::BetragPruefen("document_items", "unit_price_gross", in.UnitPriceGross, "Einzelpreis brutto");
  schema::BetragPruefen("document_items", "purchase_price_net", in.PurchasePriceNet, "Einkaufspreis");
  if (!std::isfinite(in.DiscountPct)) throw Invalid("„Rabatt %“: ungültiger Wert.");
  // isfinite is needed besides the range: NaN compares false with both 0 and 100 and would pass
  // the other two tests.
  if (!std::isfinite(in.TaxRate) || in.TaxRate < 0 || in.TaxRate > 100)
    throw Invalid("„Steuersatz“: Der Steuersatz muss zwischen 0 und 100 % liegen.");
}

// Turns one input line into a complete one: rate, missing price side, discount, then net, tax and
// gross, all built on the net price. Quantity 3 at 10 net, 10 % discount and 19 % tax: base 30,
// discount 3, net 27, tax 5.13, gross 32.13.
DocumentItem computeItem(const DocumentItemInput& in, double defaultRate) {
  positionsEingabePruefen(in);
  DocumentItem it;
  double rate = in.TaxRate;
  // A rate of 0 counts as "not given" only while no tax category is named; with a category the
  // zero is meant and stays.
  if (rate <= 0 && trim(in.TaxCategory).empty()) rate = defaultRate;
  double net = in.UnitPriceNet, gross = in.UnitPriceGross;
  // Only a missing side is derived: 119 gross at 19 % gives 100 net. If both prices are positive,
  // both are kept as entered and the line amounts follow the net one.
  if (gross <= 0 && net > 0) gross = BruttoAusNetto(net, rate);
  else if (net <= 0 && gross > 0) net = money::RoundN(gross / (1 + rate / 100.0), 4);
  // 120 becomes 100 and -5 becomes 0. The clamped value is also the one stored, so percentage and
  // discount amount agree.
  const double pct = std::clamp(in.DiscountPct, 0.0, 100.0);
  // Each step is rounded to four places before the next one uses it, so the stored amounts follow
  // from each other and not from hidden further digits.
  const double base = money::RoundN(in.Quantity * net, 4);
  it.DiscountAmount = money::RoundN(base * pct / 100.0, 4);
  it.LineNet = money::RoundN(base - it.DiscountAmount, 4);
  it.LineTax = money::RoundN(it.LineNet * rate / 100.0, 4);
  it.LineGross = money::RoundN(it.LineTax + it.LineNet, 4);
  // Quantity and price can each fit their column while their product does not, so the result needs
  // a check of its own.
  schema::BetragPruefen("document_items", "line_gross", it.LineGross, "Positionsbetrag");
  it.TaxCategory = toUpper(trim(in.TaxCategory));
  // A provisional choice from the rate alone; prepareTyped replaces it once the scheme of the
  // document is known.
  if (it.TaxCategory.empty()) it.TaxCategory = rate == 0 ? "Z" : "S";
  // Empty texts leave the optional fields unset rather than set to an empty string.
  if (!in.SKU.empty()) it.SKU = in.SKU;
  if (!in.ShortDescription.empty()) it.ShortDescription = in.ShortDescription;
  if (!in.Description.empty()) it.Description = in.Description;
  if (!in.UnitCode.empty()) it.UnitCode = in.UnitCode;
  it.Name = in.Name;
  it.Quantity = in.Quantity;
  it.PurchasePriceNet = in.PurchasePriceNet;
  it.UnitPriceNet = net;
  it.UnitPriceGross = gross;
  it.DiscountPct = pct;
  it.TaxRate = rate;
  if (in.VariantID != 0) it.VariantID = in.VariantID;
  if (in.SourceDocumentID != 0) it.SourceDocumentID = in.SourceDocumentID;
  return it;
}

// Makes the rule of the unnamed namespace available to other sources, so a scheme shown elsewhere
// and the one written here come from the same code.
std::string SteuerschemaFuerNeuen(const std::string& betriebSchema, bool mitKunde, const std::string& behandlung,
                                  bool rc13b) {
  return schemaFuerNeuen(betriebSchema, mitKunde, behandlung, rc13b);
}

// The business's tax type is the one valid on datum, so the same customer can get different
// schemes for different dates.
std::string BelegAnlage::AutoTaxScheme(int64_t betriebID, int64_t customerID, const std::string& datum) const {
  const std::string b = betriebSteuerartAm(betriebID, datum);
  if (b == "small_business") return b;
  // An id without a row is no error here: the scheme then follows from the business alone, as
  // without a customer.
  if (customerID > 0)
    if (auto r = q1("SELECT `tax_treatment`, COALESCE(`reverse_charge_13b`, 0) FROM `customers` WHERE `id` = ?",
                    {customerID}))
      return schemaFuerNeuen(b, true, r->get<std::string>(0), r->get<int64_t>(1) == 1);
  return schemaFuerNeuen(b, false, "", false);
}

// The three public creators differ only in the type string. It decides in prepareTyped whether the
// customer's flat discount applies: an invoice and an offer take it, a delivery note does not.
int64_t BelegAnlage::Create(int64_t betriebID, const std::string&, int64_t, const DocumentInput& in) const {
  return createTyped(betriebID, "invoice", in);
}
int64_t BelegAnlage::CreateOffer(int64_t betriebID, const std::string&, int64_t,
                                        const DocumentInput& in) const {
  return createTyped(betriebID, "offer", in);
}
int64_t BelegAnlage::CreateDeliveryNote(int64_t betriebID, const std::string&, int64_t,
                                               const DocumentInput& in) const {
  return createTyped(betriebID, "delivery_note", in);
}

// Does the checks, defaults and calculation without writing anything, so invalid input fails
// before a transaction is opened. The result carries all that createTypedTx needs.
TypedDocumentDraft BelegAnlage::prepareTyped(int64_t betriebID, const std::string& type,
                                             const DocumentInput& input) const {
  TypedDocumentDraft d;
  d.Type = type;
  // A reference into the draft: the defaults filled in below change the draft's copy, not the
  // caller's input.
  DocumentInput& in = d.In;
  in = input;
  if (in.CustomerID <= 0 && type != "self_billing") throw Error("bitte einen Kunden auswählen");
  if (in.Items.empty())
    throw Error("die/der " + std::string(type == "offer" ? "Angebot" : "Rechnung") + " braucht mindestens eine Position");
  bool blocked = false;
  int64_t defDays = 0;
  double defPct = 0, groupPct = 0, ownPct = 0;
  // Customer, business and the scheme they give in one read, kept between
  // requests while neither changed.
  std::optional<db::Row> r;
  try {
    // The one-row subselect with left joins yields a row even if business or customer is missing;
    // a missing one shows as NULL columns. The columns are read by position below, so a change to
    // the SELECT list must move those indexes too.
    const db::Rows z = db::behalteneZeilen(
        DB, daten::kBetriebe | daten::kStammdaten,
        "SELECT COALESCE(b.`tax_scheme`, ''), b.`default_due_days`, c.`id`, COALESCE(c.`is_blocked`, 0), "
        "COALESCE(c.`default_skonto_days`, 0), COALESCE(c.`default_skonto_pct`, 0), "
        "COALESCE(g.`discount_pct`, 0), COALESCE(c.`discount_pct`, 0), c.`tax_treatment`, "
        "COALESCE(c.`reverse_charge_13b`, 0), c.`default_payment_terms_days` FROM (SELECT 1 AS `eins`) e "
        "LEFT JOIN `betriebe` b ON b.`id` = ? LEFT JOIN `customers` c ON c.`id` = ? LEFT JOIN "
        "`customer_groups` g ON g.`id` = c.`customer_group_id`",
        {betriebID, in.CustomerID > 0 ? db::Value(in.CustomerID) : db::Value()});
    if (!z.empty()) r = z.front();
    // A positive customer id with a NULL c.`id` means that the customer does not exist.
    if (!r || (in.CustomerID > 0 && r->at(2).isNull())) throw db::NoRows();
  } catch (const std::exception&) {
    rethrowWrapped("Kunde nicht gefunden");
  }
  const bool mitKunde = !r->at(2).isNull();
  if (mitKunde) {
    blocked = r->get<int64_t>(3) != 0;
    defDays = r->get<int64_t>(4);
    defPct = r->get<double>(5);
    groupPct = r->get<double>(6);
    ownPct = r->get<double>(7);
  }
  // Column 10 is the customer's payment term, column 1 the default of the business.
  d.Zahlungsziel = zahlungszielAus(mitKunde ? r->at(10) : db::Value(), r->at(1));
  if (blocked && !in.SkipCustomerBlockedCheck) throw Error("der zugeordnete Kunde ist gesperrt");
  // Days and percentage are taken over as a pair, and only if the input has neither; 10 days
  // entered alone are not mixed with the customer's percentage.
  if (in.SkontoPct <= 0 && in.SkontoDays <= 0 && (defPct > 0 || defDays > 0)) {
    in.SkontoPct = defPct;
    in.SkontoDays = defDays;
  }
  // Has to run before computeItem, which works the percentage into the line amounts.
  if (in.CustomerID > 0 && type != "self_billing" && !in.SkipCustomerGroupDiscount) {
    for (auto& it : in.Items) {
      if (it.DiscountPct > 0) continue;
      double cand = groupPct;
      // For a variant with a product the article discount replaces the group's, even when it is 0.
      // Free lines and variants without a product keep the group percentage.
      if (it.VariantID > 0 && belegProduktZuVariante(DB, it.VariantID) > 0)
        cand = ArtikelRabattFuerKunde(DB, it.VariantID, in.CustomerID, in.ProjectID);
      if (cand > 0) it.DiscountPct = cand;
    }
  }
  // A value counts only together with a known type: 5 with an empty type is no global discount and
  // gives way to the customer's own.
  const bool hatPauschal =
      in.GlobalDiscountValue > 0 && (in.GlobalDiscountType == "percent" || in.GlobalDiscountType == "absolute");
  // This percentage goes on the whole document and comes on top of the line discounts set above.
  if (ownPct > 0 && (type == "offer" || type == "order_confirmation" || type == "invoice") &&
      !in.OhneKundenPauschal && !hatPauschal) {
    in.GlobalDiscountType = "percent";
    in.GlobalDiscountValue = ownPct;
  }
  std::vector<DocumentItem>& items = d.Items;
  for (size_t i = 0; i < in.Items.size(); ++i) {
    // Lines keep the order of in.Items; the category loop below relies on equal indexes in both
    // lists. Positions count from 1.
    items.push_back(computeItem(in.Items[i], in.TaxRate));
    items.back().Position = int64_t(i + 1);
  }
  // Runs before the totals, so they are summed from the lines as it leaves them.
  steuerVerteilen(items);
  d.Summen = belegsummenBerechnen(items);
  // Uses the tax type on the document date, not the `tax_scheme` column read above.
  d.Scheme = schemaFuerNeuen(betriebSteuerartAm(betriebID, in.DocumentDate), mitKunde, r->at(8).asString(),
                             r->get<int64_t>(9) == 1);
  const std::string& scheme = d.Scheme;
  for (size_t i = 0; i < items.size(); ++i) {
    // A category given in the input wins over the scheme. For the other lines only the category is
    // set here; the rate stays as it is.
    if (!trim(in.Items[i].TaxCategory).empty()) continue;
    if (scheme == "export") items[i].TaxCategory = "G";
    else if (scheme == "intra_eu") items[i].TaxCategory = "K";
    else if (scheme == "reverse_charge") items[i].TaxCategory = "AE";
    else if (scheme == "small_business") items[i].TaxCategory = "E";
    else items[i].TaxCategory = items[i].TaxRate != 0 ? "S" : "Z";
  }
  return d;
}

// Writes header and lines in the caller's transaction and leaves the commit to the caller. Line
// ids are appended to zeilenIDs in line order, without clearing it first.
int64_t BelegAnlage::createTypedTx(db::Tx& tx, int64_t betriebID, const TypedDocumentDraft& d,
                                   std::vector<int64_t>* zeilenIDs) const {
  // Bound to tx, so the recalculation at the end sees the lines that are not yet committed.
  const DocumentRepository r = mitTx(tx);
  const DocumentInput& in = d.In;
  const std::string& type = d.Type;
  const std::string& scheme = d.Scheme;
  const std::string nummer = draftDocumentNumber();
  // The stored totals are computed here from the lines about to be written,
  // as the recalculation would compute them from the stored lines; that
  // holds while the scheme forces nothing on the lines and every rate and
  // discount value fits its column. Otherwise the lines are written first
  // and the recalculation reads them back.
  std::vector<DocumentItem> items = d.Items;
  // A discount value of 2.5 gives 25000 and fits four places; a rate must fit two. One line that
  // does not fit switches the whole document to the recalculation.
  bool vorab = !schemaErzwingtSteuerfrei(scheme, type, false) && aufStellen(in.GlobalDiscountValue, 1e4);
  for (const auto& it : items) vorab = vorab && aufStellen(it.TaxRate, 1e2);
  // Without vorab these draft sums, with a discount of 0, stand in the header only until the
  // recalculation replaces them within the same transaction.
  GespeicherteSummen s{d.Summen.Netto, d.Summen.Steuer, d.Summen.Brutto, 0};
  if (vorab) {
    std::vector<DocumentItem> gespeichert = items;
    // MariaDB keeps the amounts as decimals of four places: read back they
    // are the nearest doubles of those decimals.
    if (tx.dialect() == db::kMariaDB)
      for (auto& it : gespeichert) {
        it.LineNet = double(zehntausendstel(it.LineNet)) / 1e4;
        it.LineTax = double(zehntausendstel(it.LineTax)) / 1e4;
        it.LineGross = double(zehntausendstel(it.LineGross)) / 1e4;
        it.DiscountAmount = double(zehntausendstel(it.DiscountAmount)) / 1e4;
      }
    s = gespeicherteSummen(gespeichert, in.GlobalDiscountType, in.GlobalDiscountValue);
    // The calculation may have changed tax and gross in its copy. They are taken over only if they
    // differ in whole ten-thousandths, so floating-point noise does not alter the values to be
    // written.
    for (size_t i = 0; i < items.size(); ++i) {
      if (zehntausendstel(items[i].LineTax) != zehntausendstel(gespeichert[i].LineTax)) items[i].LineTax = gespeichert[i].LineTax;
      if (zehntausendstel(items[i].LineGross) != zehntausendstel(gespeichert[i].LineGross))
        items[i].LineGross = gespeichert[i].LineGross;
    }
  }
  int64_t id = 0;
  try {
    // Status, currency and `is_locked` are literals in the statement, so the parameter list skips
    // them; a new column needs its place in both lists.
    id = tx.exec(
               "INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `customer_id`, `status`, "
               "`document_date`, `due_date`, `currency`, `subtotal_net`, `tax_total`, `total_gross`, "
               "`discount_total`, `is_locked`, `skonto_pct`, `skonto_days`, `global_discount_type`, "
               "`global_discount_value`, `invoice_kind`, `tax_scheme`, `project_id`, `order_number`, "
               "`contract_number`, `created_by`, `reference`, `notes_customer`, `notes_customer_enabled`, "
               "`notes_internal`, `additional_text`, `additional_text_enabled`, `payment_terms`, "
               "`service_date_from`, `service_date_to`, `delivery_date`, `payment_method`, `sepa_mandate_id`, "
               "`delivery_address_override`, `subscription_id`) VALUES (?, ?, ?, ?, 'draft', ?, ?, 'EUR', ?, ?, ?, "
               "?, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               {betriebID, type, nummer, belegIDOderNull(in.CustomerID), in.DocumentDate,
                belegTextOderNull(in.DueDate), s.Netto, s.Steuer, s.Brutto, s.Rabatt, in.SkontoPct, in.SkontoDays,
                belegTextOderNull(in.GlobalDiscountType), in.GlobalDiscountValue,
                in.InvoiceKind.empty() ? std::string("standard") : in.InvoiceKind, scheme,
                belegIDOderNull(in.ProjectID), belegTextOderNull(in.OrderNumber),
                belegTextOderNull(in.ContractNumber), belegIDOderNull(in.CreatedBy), belegTextOderNull(in.Reference),
                belegTextOderNull(in.NotesCustomer), in.NotesCustomerEnabled, belegTextOderNull(in.NotesInternal),
                belegTextOderNull(in.AdditionalText), in.AdditionalTextEnabled, belegTextOderNull(in.PaymentTerms),
                belegTextOderNull(in.ServiceDateFrom), belegTextOderNull(in.ServiceDateTo),
                belegTextOderNull(in.DeliveryDate), belegTextOderNull(in.PaymentMethod),
                belegIDOderNull(in.SepaMandateID), belegTextOderNull(in.DeliveryAddressOverride),
                belegIDOderNull(in.SubscriptionID)})
             .lastInsertId;
  } catch (const std::exception& e) {
    // Transient errors leave unwrapped so that the repetition around the transaction can still
    // recognise them; the same holds for the lines below.
    if (db::isTransient(e)) throw;
    rethrowWrapped("Beleg konnte nicht angelegt werden");
  }
  // Works on a copy, because the article number may be replaced for writing.
  for (auto it : items) {
    if (it.SKU && !it.SKU->empty()) it.SKU = belegArtikelnummer(&tx, DB, *it.SKU, it.VariantID.value_or(0));
    int64_t zeile = 0;
    try {
      zeile = tx.exec("INSERT INTO `document_items` (`document_id`, `position`, `sku`, `name`, `short_description`, "
                      "`description`, `unit_code`, `quantity`, `unit_price_net`, `unit_price_gross`, `discount_pct`, "
                      "`discount_amount`, `tax_rate`, `tax_category`, `purchase_price_net`, `line_net`, `line_tax`, "
                      "`line_gross`, `variant_id`, `source_document_id`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                      "?, ?, ?, ?, ?, ?, ?, ?)",
                      {id, it.Position, it.SKU, it.Name, it.ShortDescription, it.Description, it.UnitCode,
                       it.Quantity, it.UnitPriceNet, it.UnitPriceGross, it.DiscountPct, it.DiscountAmount, it.TaxRate,
                       it.TaxCategory, it.PurchasePriceNet, it.LineNet, it.LineTax, it.LineGross, it.VariantID,
                       it.SourceDocumentID})
                  .lastInsertId;
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
      rethrowWrapped("Position konnte nicht gespeichert werden");
    }
    if (zeilenIDs) zeilenIDs->push_back(zeile);
  }
  // the totals with the global discount belong to the same transaction,
  // so no reader ever sees a document without them
  if (!vorab) r.recalcTotalsHier(id);
  return id;
}

int64_t BelegAnlage::createTyped(int64_t betriebID, const std::string& type, const DocumentInput& input) const {
  const TypedDocumentDraft d = prepareTyped(betriebID, type, input);
  // The draft is prepared once and reused; each attempt opens its own transaction and writes
  // header and lines anew. An attempt that throws never reaches the commit.
  return db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    const int64_t id = createTypedTx(tx, betriebID, d);
    tx.commit();
    return id;
  });
}

}  // namespace kh::betriebe
