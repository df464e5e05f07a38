// Splitting a draft invoice by shares among several customers: the draft
// becomes the first partial invoice, the others are new drafts; together they
// form a group that knows its members, names them in its notes and is
// finalised together.
#include <cmath>
#include <cstdio>
#include <set>

#include "betriebe/belege/belegwerkzeuge.h"
#include "betriebe/belege/belegwerkzeuge_intern.h"
#include "betriebe/belege/steuerkategorien.h"
#include "common/error.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::betriebe {

namespace {

// The schemes that may be set automatically on a new member; any other answer of AutoTaxScheme is
// replaced by "standard".
bool aufteilSelektierbar(const std::string& s) {
  return s == "standard" || s == "reverse_charge" || s == "intra_eu" || s == "export";
}

// The scheme of a new member follows its customer, as for any document whose
// customer changed: lines under an exempt scheme lose their categories (the
// totals recalculation assigns them afresh), lines back under regular
// taxation get their kept rate.
void aufteilSteuerregime(const DocumentRepository& t, int64_t id) {
  // Reads the stored row and not a loaded document, so the new member must already be inserted
  // with its customer.
  auto k = t.Tx->queryRow("SELECT `betrieb_id`, COALESCE(`customer_id`, 0), COALESCE(`tax_scheme`, ''), "
                          "COALESCE(CAST(`document_date` AS CHAR), '') FROM `documents` WHERE `id` = ?",
                          {id});
  std::string aktuell = k.get<std::string>(2);
  if (aktuell.empty()) aktuell = "standard";
  // These two schemes stay whatever the customer is, so no change of customer moves a document out
  // of them.
  if (aktuell == "margin_scheme" || aktuell == "small_business") return;
  std::string ziel = t.AutoTaxScheme(k.get<int64_t>(0), k.get<int64_t>(1), k.get<std::string>(3));
  if (!aufteilSelektierbar(ziel)) ziel = "standard";
  if (ziel == aktuell) return;
  t.Tx->exec("UPDATE `documents` SET `tax_scheme` = ? WHERE `id` = ? AND `is_locked` = 0", {ziel, id});
  // Only lines with a kept rate are restored. A net price of 100.00 with a kept rate of 19 becomes
  // rate 19, category S and a gross price of 119.00. The kept rate is then cleared, as it only has
  // a meaning while the line is under an exempt scheme.
  if (ziel == "standard") {
    for (const auto& r : t.Tx->query("SELECT `id`, COALESCE(`regular_tax_rate`, 19), `unit_price_net` FROM "
                                     "`document_items` WHERE `document_id` = ? AND `regular_tax_rate` IS NOT NULL",
                                     {id})) {
      const double satz = r.get<double>(1);
      t.Tx->exec("UPDATE `document_items` SET `tax_rate` = ?, `tax_category` = ?, `unit_price_gross` = ?, "
                 "`regular_tax_rate` = NULL WHERE `id` = ?",
                 {satz, satz == 0 ? "Z" : "S", money::RoundN((1 + satz / 100.0) * r.get<double>(2), 4),
                  r.get<int64_t>(0)});
    }
  } else {
    // The empty category is a mark for the recalculation, so recalcTotals has to run after this
    // function.
    t.Tx->exec("UPDATE `document_items` SET `tax_category` = '' WHERE `document_id` = ?", {id});
  }
}

// Expects company, first name and last name in three consecutive columns starting at `i`. The
// outer trim removes the blank that is left when one of the two names is empty.
std::string aufteilKundeName(const db::Row& r, size_t i) {
  const std::string firma = trim(r.get<std::string>(i));
  if (!firma.empty()) return firma;
  return trim(trim(r.get<std::string>(i + 1)) + " " + trim(r.get<std::string>(i + 2)));
}

// Compares in lower case, since the payment method is free text with several spellings for the
// same thing. A direct debit rests on a mandate of one payer, so this decides whether the method
// can be passed on to other customers.
bool aufteilLastschrift(const std::string& m) {
  static const std::set<std::string> s = {"direct_debit",      "lastschrift", "sepa_lastschrift",
                                          "sepa_direct_debit", "debit",       "sepa"};
  return s.count(toLower(m)) > 0;
}

}  // namespace

std::string anteilText(const std::string& sprache, double prozent) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", money::RoundN(prozent, 4));
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (sprache != "en")
    for (auto& c : s)
      if (c == '.') c = ',';
  return s + " %";
}

bool Teilrechnung::Entwurf() const { return IsDraftDocumentNumber(Nummer); }
std::string Teilrechnung::AnteilText() const { return anteilText("de", Anteil); }

// Returns the first reason against a split as a text for the user, and an empty text if there is
// none. It judges the document as loaded, so for a binding answer it has to run on a copy read
// inside the transaction, as RechnungAufteilen does.
std::string AufteilbarGrund(const Document* d) {
  if (!d) return "Beleg nicht gefunden.";
  if (d->DocumentType != "invoice") return "Nur Rechnungen lassen sich aufteilen.";
  // Lock, number and status must all say draft; a single one that disagrees is enough to refuse.
  if (d->IsLocked || !IsDraftDocumentNumber(d->DocumentNumber) || d->Status != "draft")
    return "Nur ein Rechnungsentwurf lässt sich aufteilen.";
  if (d->SplitGroupID) return "Die Rechnung ist bereits aufgeteilt.";
  if (d->CustomerID < 1) return "Bitte zuerst den Kunden der Rechnung wählen und speichern.";
  if (!d->InvoiceKind.empty() && d->InvoiceKind != "standard")
    return "Anzahlungs- und Schlussrechnungen lassen sich nicht aufteilen.";
  // The tolerance lies below half a cent: rounding residue passes as unpaid, while a payment of
  // 0.01 blocks the split.
  if (d->PaidAmount > 0.004 || d->PrepaidAmount > 0.004) return "Zur Rechnung sind bereits Zahlungen erfasst.";
  if (d->TaxScheme == "margin_scheme") return "Differenzbesteuerte Rechnungen (§ 25a UStG) lassen sich nicht aufteilen.";
  if (d->Items.empty()) return "Die Rechnung hat noch keine Positionen.";
  // A plan that is set but blank counts as no plan.
  for (const auto& it : d->Items)
    if (it.SubscriptionPlan && !trim(*it.SubscriptionPlan).empty())
      return "Rechnungen mit Abo-Positionen lassen sich nicht aufteilen.";
  return "";
}

// Checks the shares alone, without the database; whether the customers exist and are not blocked
// is checked in RechnungAufteilen. The first share must be that of the invoice's own customer,
// because the existing draft becomes that member.
void AnteileVorpruefen(const std::vector<AufteilungsAnteil>& anteile, int64_t kundeID) {
  if (anteile.size() < 2) throw Error("Bitte mindestens einen weiteren Kunden mit seinem Anteil angeben.");
  if (anteile.size() > size_t(kMaxTeilrechnungen))
    throw Error("Höchstens " + std::to_string(kMaxTeilrechnungen) + " Teilrechnungen sind möglich.");
  if (anteile.front().CustomerID != kundeID) throw Error("Der erste Anteil gehört zum Kunden dieser Rechnung.");
  std::set<int64_t> gesehen;
  double summe = 0;
  for (const auto& a : anteile) {
    if (a.CustomerID < 1) throw Error("Bitte für jeden Anteil einen Kunden wählen.");
    if (!gesehen.insert(a.CustomerID).second) throw Error("Jeder Kunde darf nur einmal vorkommen.");
    // Written as negated comparisons so that NaN is refused too: it is neither above 0 nor below
    // 100, whereas a plain `<= 0` would let it through.
    if (!(a.Prozent > 0) || !(a.Prozent < 100)) throw Error("Jeder Anteil muss größer als 0 % und kleiner als 100 % sein.");
    const double x = a.Prozent * 10000.0;
    // The multiplied share must be a whole number, apart from a small allowance for binary
    // fractions. 33.3333 gives 333333 and passes, 33.33335 gives 333333.5 and is refused.
    if (std::abs(x - std::round(x)) > 0.000001) throw Error("Anteile bitte mit höchstens vier Nachkommastellen angeben.");
    summe += a.Prozent;
  }
  // The tolerance is half of the smallest step of a share. Three times 33.3333 makes 99.9999 and
  // is refused; one of the three has to be 33.3334.
  if (std::abs(summe - 100.0) > 0.00005) throw Error("Die Anteile ergeben " + anteilText("de", summe) + " statt 100 %.");
}

// Rounds each part but the last, which takes what is left, so the parts add up to the rounded
// amount. 1.00 on two places with 33.3333, 33.3333 and 33.3334 gives 0.33, 0.33 and 0.34. The last
// percentage is therefore never read: the list has to add up to 100, which AnteileVorpruefen
// ensures.
std::vector<double> AnteileVerteilen(const std::vector<double>& prozente, double betrag, int stellen) {
  const double f = std::pow(10.0, stellen);
  auto runde = [&](double x) { return std::round(x * f) / f; };
  std::vector<double> out;
  double summe = 0;
  for (size_t i = 0; i < prozente.size(); ++i) {
    if (i + 1 < prozente.size()) {
      const double v = runde(betrag * prozente[i] / 100.0);
      summe += v;
      out.push_back(v);
    } else {
      out.push_back(runde(betrag - summe));
    }
  }
  return out;
}

// Each amount is calculated from the rounded one before it. 2.5 units at 80.00 with 10 % discount
// and 19 % tax give a basis of 200.00, a discount of 20.00, net 180.00, tax 34.20 and gross
// 214.20.
zeilenBetraege zeileBerechnen(double menge, double preisNetto, double rabattPct, double satz) {
  zeilenBetraege z;
  const double basis = money::RoundN(menge * preisNetto, 4);
  z.rabatt = money::RoundN(basis * rabattPct / 100.0, 4);
  z.netto = money::RoundN(basis - z.rabatt, 4);
  z.steuer = money::RoundN(z.netto * satz / 100.0, 4);
  z.brutto = money::RoundN(z.steuer + z.netto, 4);
  return z;
}

// Runs as one transaction: check, create the new heads, divide the lines, make the draft a member,
// set the tax schemes, recalculate the totals, write the notes. Later steps read what earlier ones
// stored, so the order is fixed. A failure on the way leaves the draft undivided. The result lists
// the member ids in the order of the shares, the original first.
AufteilungsErgebnis RechnungAufteilen(const DocumentRepository& r, int64_t id,
                                      const std::vector<AufteilungsAnteil>& anteile, const std::string& modus,
                                      int64_t userID) {
  // Decides what is divided. For 10 pieces at 30.00 and shares of 60 and 40, "preis" gives 10 at
  // 18.00 and 10 at 12.00; any other mode gives 6 at 30.00 and 4 at 30.00.
  const bool preis = modus == "preis";
  return werkzeug::inTransaktion(r, [&](const DocumentRepository& t) {
    // every check runs inside the transaction, so a draft finalised or
    // split meanwhile is refused
    Document d;
    try {
      d = t.Get(id);
    } catch (const std::exception&) {
      belegFehlerWeiter("Rechnung nicht gefunden");
    }
    if (const std::string grund = AufteilbarGrund(&d); !grund.empty()) throw Error(grund);
    AnteileVorpruefen(anteile, d.CustomerID);
    // Starts at 1 because the first share is the customer already on the invoice; only those who
    // join are checked.
    for (size_t i = 1; i < anteile.size(); ++i) {
      auto c = werkzeug::zeile(t, "SELECT COALESCE(`is_blocked`, 0) FROM `customers` WHERE `id` = ?",
                               {anteile[i].CustomerID});
      if (!c) throw NotFound("Kunde " + std::to_string(anteile[i].CustomerID) + " nicht gefunden.");
      if (c->get<int64_t>(0) != 0) throw Error("Ein gewählter Kunde ist gesperrt.");
    }
    std::vector<double> prozente;
    for (const auto& a : anteile) prozente.push_back(a.Prozent);
    // A percentage discount holds for every part unchanged, as 5 % of each part make 5 % of the
    // whole. A fixed amount would be granted once per member, so it is divided: 100.00 at 60 and
    // 40 becomes 60.00 and 40.00.
    std::vector<double> rabatte(anteile.size(), d.GlobalDiscountValue);
    if (d.GlobalDiscountType && *d.GlobalDiscountType == "absolute" && d.GlobalDiscountValue > 0)
      rabatte = AnteileVerteilen(prozente, d.GlobalDiscountValue, 2);
    const std::string zahlart = d.PaymentMethod.value_or("");
    // Only the new members change from direct debit to bank transfer; the original keeps its
    // payment method, since its customer stays the same. A method that is not set stays NULL.
    const db::Value zahlartNeu = aufteilLastschrift(zahlart) ? db::Value("bank_transfer")
                                 : d.PaymentMethod         ? db::Value(zahlart)
                                                           : db::Value(db::Null{});

    AufteilungsErgebnis res;
    // The original goes first so that IDs[i], anteile[i] and rabatte[i] always belong to the same
    // member. All the loops below rest on that.
    res.IDs.push_back(id);
    // Each head is copied inside the database from the original's row. What belongs to the new
    // customer or to the share is given separately, such as the customer, the `leitweg_id` read
    // from the customer's own record, the draft number, discount and share. The original's id
    // becomes the group id. A new column of `documents` that members should inherit has to be
    // added to both lists at the same place.
    for (size_t i = 1; i < anteile.size(); ++i) {
      try {
        res.IDs.push_back(
            t.Tx->exec(
                    "INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `customer_id`, "
                    "`status`, `invoice_kind`, `payment_method`, `leitweg_id`, `is_provisional`, `created_by`, "
                    "`global_discount_value`, `shipping_excluded`, `split_group_id`, `split_share`, `project_id`, "
                    "`document_date`, `service_date_from`, `service_date_to`, `due_date`, `delivery_date`, `currency`, "
                    "`tax_mode`, `totals_from_gross`, `tax_scheme`, `country_of_supply`, `skonto_days`, `skonto_pct`, "
                    "`payment_terms`, "
                    "`notes_internal`, `additional_text`, `additional_text_enabled`, `notes_customer`, "
                    "`notes_customer_enabled`, `epc_qr_enabled`, `global_discount_type`, `delivery_address_override`, "
                    "`vat_exempt_reason`) SELECT `betrieb_id`, 'invoice', ?, ?, 'draft', 'standard', ?, (SELECT "
                    "c.`leitweg_id` FROM `customers` c WHERE c.`id` = ?), 0, ?, ?, 1, `id`, ?, `project_id`, "
                    "`document_date`, `service_date_from`, `service_date_to`, `due_date`, `delivery_date`, `currency`, "
                    "`tax_mode`, `totals_from_gross`, `tax_scheme`, `country_of_supply`, `skonto_days`, `skonto_pct`, "
                    "`payment_terms`, "
                    "`notes_internal`, `additional_text`, `additional_text_enabled`, `notes_customer`, "
                    "`notes_customer_enabled`, `epc_qr_enabled`, `global_discount_type`, `delivery_address_override`, "
                    "`vat_exempt_reason` FROM `documents` WHERE `id` = ?",
                    {draftDocumentNumber(), anteile[i].CustomerID, zahlartNeu, anteile[i].CustomerID,
                     userID == 0 ? db::Value(db::Null{}) : db::Value(userID), rabatte[i], anteile[i].Prozent, id})
                .lastInsertId);
      } catch (const std::exception&) {
        belegFehlerWeiter("Teilrechnung konnte nicht angelegt werden");
      }
    }

    for (const auto& it : d.Items) {
      // Every member starts with the full quantity and prices; then either the prices or the
      // quantities are replaced by their shares, never both, or the amount would shrink twice.
      std::vector<double> mengen(anteile.size(), it.Quantity), netto(anteile.size(), it.UnitPriceNet),
          brutto(anteile.size(), it.UnitPriceGross);
      if (preis) {
        netto = AnteileVerteilen(prozente, it.UnitPriceNet, 4);
        brutto = AnteileVerteilen(prozente, it.UnitPriceGross, 4);
      } else {
        mengen = AnteileVerteilen(prozente, it.Quantity, 4);
      }
      for (size_t i = 0; i < res.IDs.size(); ++i) {
        // The discount percentage and the tax rate stay whole for each member; only the amounts
        // calculated from them follow the share.
        const auto z = zeileBerechnen(mengen[i], netto[i], it.DiscountPct, it.TaxRate);
        // Member 0 is the original, whose line is changed in place and keeps its id and its links.
        if (i == 0) {
          try {
            t.Tx->exec("UPDATE `document_items` SET `quantity` = ?, `unit_price_net` = ?, `unit_price_gross` = ?, "
                       "`discount_amount` = ?, `line_net` = ?, `line_tax` = ?, `line_gross` = ? WHERE `id` = ?",
                       {mengen[i], netto[i], brutto[i], z.rabatt, z.netto, z.steuer, z.brutto, it.ID});
          } catch (const std::exception&) {
            belegFehlerWeiter("Position konnte nicht angepasst werden");
          }
          continue;
        }
        // By now the original line already holds its own share. The copy still comes out right
        // because every column changed by the UPDATE above is passed as a parameter here, and only
        // untouched ones are selected. A further divided column must be treated the same way.
        int64_t neu = 0;
        try {
          neu = t.Tx->exec("INSERT INTO `document_items` (`document_id`, `position`, `variant_id`, `item_type`, `sku`, "
                           "`name`, `short_description`, `description`, `unit_code`, `discount_pct`, `tax_rate`, "
                           "`tax_category`, `purchase_price_net`, `source_document_id`, `regular_tax_rate`, "
                           "`quantity`, `unit_price_net`, `unit_price_gross`, `discount_amount`, `line_net`, "
                           "`line_tax`, `line_gross`) SELECT ?, `position`, `variant_id`, `item_type`, `sku`, `name`, "
                           "`short_description`, `description`, `unit_code`, `discount_pct`, `tax_rate`, "
                           "`tax_category`, `purchase_price_net`, `source_document_id`, `regular_tax_rate`, ?, ?, ?, "
                           "?, ?, ?, ? FROM `document_items` WHERE `id` = ?",
                           {res.IDs[i], mengen[i], netto[i], brutto[i], z.rabatt, z.netto, z.steuer, z.brutto, it.ID})
                    .lastInsertId;
        } catch (const std::exception&) {
          belegFehlerWeiter("Position konnte nicht kopiert werden");
        }
        // The source entries hang on the id of a line, so they can only be copied once the new
        // line has one.
        try {
          t.Tx->exec("INSERT INTO `document_items_sources` (`document_item_id`, `source_document_id`, `quantity`) "
                     "SELECT ?, `source_document_id`, `quantity` FROM `document_items_sources` WHERE "
                     "`document_item_id` = ? ORDER BY `id`",
                     {neu, it.ID});
        } catch (const std::exception&) {
          belegFehlerWeiter("Herkunft der Position konnte nicht kopiert werden");
        }
      }
    }
    // The original joins the group under its own id, like the copies. From then on AufteilbarGrund
    // refuses to split it again.
    try {
      t.Tx->exec("UPDATE `documents` SET `split_group_id` = ?, `split_share` = ?, `global_discount_value` = ?, "
                 "`is_provisional` = 0 WHERE `id` = ?",
                 {id, anteile.front().Prozent, rabatte.front(), id});
    } catch (const std::exception&) {
      belegFehlerWeiter("Rechnung konnte nicht aufgeteilt werden");
    }
    // Has to come before the totals, since it changes rates and clears categories. The original is
    // left out because its customer has not changed.
    for (size_t i = 1; i < res.IDs.size(); ++i) {
      try {
        aufteilSteuerregime(t, res.IDs[i]);
      } catch (const std::exception&) {
        belegFehlerWeiter("Das Steuerregime einer Teilrechnung ließ sich nicht einstellen");
      }
    }
    // The original is recalculated as well: its lines and its fixed discount are smaller now.
    for (int64_t m : res.IDs) {
      try {
        t.recalcTotals(m);
      } catch (const std::exception&) {
        belegFehlerWeiter("Die Summen der Teilrechnungen ließen sich nicht berechnen");
      }
    }
    // Comes last because the members are found by their stored `split_group_id`, which the
    // original only received above.
    teilrechnungsHinweiseSetzen(t, res.IDs);
    return res;
  });
}

// One pass splits the group in two: the member `eigene` gives the share named in the sentence, all
// others become entries such as "Rechnung 12 an Muster (40 %)". If `eigene` is not in the list,
// the share stays 0. Members that are still drafts appear with their draft number, which
// teilrechnungsnummerEintragen replaces later.
std::string TeilrechnungsHinweis(const std::vector<Teilrechnung>& mitglieder, int64_t eigene,
                                 const std::string& sprache) {
  const bool en = sprache == "en";
  std::vector<std::string> eintraege;
  double anteil = 0;
  for (const auto& m : mitglieder) {
    if (m.ID == eigene) {
      anteil = m.Anteil;
      continue;
    }
    eintraege.push_back((en ? "invoice " : "Rechnung ") + m.Nummer + (en ? " to " : " an ") + m.Kunde + " (" +
                        anteilText(en ? "en" : "de", m.Anteil) + ")");
  }
  if (en)
    return "Split invoice: The service is invoiced proportionally to several recipients. This invoice covers " +
           anteilText("en", anteil) + " of the total service. Related partial invoices: " + join(eintraege, "; ") + ".";
  return "Aufgeteilte Rechnung: Die Leistung wird anteilig an mehrere Rechnungsempfänger abgerechnet. Diese Rechnung "
         "umfasst " +
         anteilText("de", anteil) + " der Gesamtleistung. Zugehörige Teilrechnungen: " + join(eintraege, "; ") + ".";
}

// Only the first id is used, to load the group; the notes are then written for each member of it,
// not just for the ids passed in.
void teilrechnungsHinweiseSetzen(const DocumentRepository& r, const std::vector<int64_t>& ids) {
  if (ids.empty()) return;
  werkzeug::inTransaktion(r, [&](const DocumentRepository& t) {
    const Document quelle = t.Get(ids.front());
    for (const auto& m : quelle.Teilrechnungen) {
      std::string sprache = "de", zusatz;
      try {
        if (auto k = werkzeug::zeile(t,
                                     "SELECT COALESCE(c.`language`, 'de'), COALESCE(d.`additional_text`, '') FROM "
                                     "`documents` d LEFT JOIN `customers` c ON c.`id` = d.`customer_id` WHERE d.`id` = ?",
                                     {m.ID})) {
          sprache = k->get<std::string>(0);
          zusatz = trim(k->get<std::string>(1));
        }
      } catch (const std::exception& e) {
        // A transient database error is passed on, so that a caller who repeats the transaction
        // can do so.
        if (db::isTransient(e)) throw;
      }
      // The member's own additional text follows below the note after a blank line. Since the
      // stored text is carried along each time, this is a step to run once per group.
      std::string text = TeilrechnungsHinweis(quelle.Teilrechnungen, m.ID, sprache);
      if (!zusatz.empty()) text += "\n\n" + zusatz;
      try {
        t.Tx->exec("UPDATE `documents` SET `additional_text` = ?, `additional_text_enabled` = 1 WHERE `id` = ?",
                   {text, m.ID});
      } catch (const std::exception&) {
        belegFehlerWeiter("Hinweis zur Aufteilung konnte nicht gespeichert werden");
      }
    }
  });
}

// Fills the list of group members, the document itself included and marked by `Selbst`. Documents
// outside a group are left as they are without a query.
void teilrechnungenLaden(const DocumentRepository& r, Document& d) {
  if (d.DocumentType != "invoice" || !d.SplitGroupID) return;
  try {
    // The list is built apart and only moved into the document when it is complete, so an error
    // halfway leaves no partial group behind.
    std::vector<Teilrechnung> out;
    for (const auto& row : werkzeug::abfrage(
             r,
             "SELECT d.`id`, d.`document_number`, COALESCE(d.`split_share`, 0), COALESCE(c.`company_name`, ''), "
             "COALESCE(c.`first_name`, ''), COALESCE(c.`last_name`, ''), d.`status`, COALESCE(d.`is_locked`, 0), "
             "COALESCE(d.`total_gross`, 0) FROM `documents` d LEFT JOIN `customers` c ON c.`id` = d.`customer_id` "
             "WHERE d.`split_group_id` = ? AND d.`document_type` = 'invoice' ORDER BY d.`id`",
             {*d.SplitGroupID})) {
      Teilrechnung t;
      t.ID = row.get<int64_t>(0);
      t.Nummer = row.get<std::string>(1);
      t.Anteil = row.get<double>(2);
      t.Kunde = aufteilKundeName(row, 3);
      t.Status = row.get<std::string>(6);
      t.Gesperrt = row.get<int64_t>(7) == 1;
      t.TotalGross = row.get<double>(8);
      t.Selbst = t.ID == d.ID;
      out.push_back(std::move(t));
    }
    d.Teilrechnungen = std::move(out);
  } catch (const std::exception& e) {
    // Apart from transient errors a failure is swallowed: the document can still be used, only
    // without its list of members.
    if (db::isTransient(e)) throw;
  }
}

bool IstTeilrechnung(const Document& d) { return d.SplitGroupID.has_value(); }

std::string AnteilText(const Document& d) { return d.SplitShare ? anteilText("de", *d.SplitShare) : ""; }

// Cancelled members do not count, and deleted ones are no longer in the list. If the 40 % member
// of a 60/40 split is cancelled, the sum is 60.
double TeilrechnungenSumme(const std::vector<Teilrechnung>& t) {
  double s = 0;
  for (const auto& m : t)
    if (m.Status != "cancelled") s += m.Anteil;
  return money::RoundN(s, 4);
}

std::string TeilrechnungenSummeText(const Document& d) { return anteilText("de", TeilrechnungenSumme(d.Teilrechnungen)); }

// Uses the same tolerance as AnteileVorpruefen, so a group that was accepted there is complete as
// long as no member is lost.
bool TeilrechnungenVollstaendig(const Document& d) {
  return std::abs(TeilrechnungenSumme(d.Teilrechnungen) - 100.0) <= 0.00005;
}

void teilrechnungenPruefen(Belegpruefung& r, const Document& d) {
  // An empty list in a group means that the members were not loaded. Nothing is reported then, as
  // a sum of 0 would raise a false warning.
  if (!d.SplitGroupID || d.Teilrechnungen.empty()) return;
  if (!TeilrechnungenVollstaendig(d)) {
    r.add("warnung", "Aufgeteilte Rechnung: Die Anteile ergeben " + TeilrechnungenSummeText(d) + " statt 100 %",
          "Eine Teilrechnung wurde gelöscht oder storniert. Bitte prüfen, ob die übrigen Teilrechnungen noch stimmen.");
  } else {
    r.add("ok", "Aufgeteilte Rechnung: " + std::to_string(d.Teilrechnungen.size()) + " Teilrechnungen, zusammen 100 %");
  }
}

// The text follows the language of this document, not that of the sibling's customer.
std::vector<TeilrechnungsVerweis> teilrechnungsVerweise(const Document& d) {
  std::vector<TeilrechnungsVerweis> out;
  if (!d.SplitGroupID) return out;
  const bool en = d.Belegsprache == "en";
  for (const auto& m : d.Teilrechnungen) {
    // Leaves out the document itself and siblings that still have a draft number, because that
    // number is replaced at finalisation and a reference to it would lead nowhere.
    if (m.ID == d.ID || m.Entwurf()) continue;
    out.push_back({m.Nummer, en ? "Partial invoice (" + anteilText("en", m.Anteil) + ") of the same split service"
                                : "Teilrechnung (" + anteilText("de", m.Anteil) + ") derselben aufgeteilten Leistung"});
  }
  return out;
}

// Replaces the draft number `alt` by the final `neu` in the notes of the siblings. The document's
// own text is skipped, as its note names only the others.
void teilrechnungsnummerEintragen(db::Session& s, int64_t gruppe, int64_t id, const std::string& alt,
                                  const std::string& neu) {
  // The replacement is a plain text search, so it only runs for a real draft number. An empty
  // `alt` would be found at every position, and a final number must not be rewritten in the texts.
  if (gruppe < 1 || trim(alt).empty() || !IsDraftDocumentNumber(alt) || trim(neu).empty()) return;
  try {
    // a sibling already sent out keeps the text the customer has seen
    for (const auto& row : s.query(
             "SELECT `id`, `additional_text` FROM `documents` WHERE `split_group_id` = ? AND `id` <> ? AND "
             "`additional_text` IS NOT NULL AND (COALESCE(`is_locked`, 0) = 0 OR (COALESCE(`pdf_path`, '') = '' AND "
             "COALESCE(`xrechnung_path`, '') = '' AND `downloaded_at` IS NULL AND `printed_at` IS NULL AND "
             "`email_sent_at` IS NULL AND COALESCE(`email_sent_count`, 0) = 0))",
             {gruppe, id})) {
      std::string text = row.get<std::string>(1);
      // Siblings whose text does not name the number are not written at all.
      if (text.find(alt) == std::string::npos) continue;
      // The search goes on behind the inserted number. Starting again at `p` would never end if
      // `neu` contained `alt`.
      for (size_t p = text.find(alt); p != std::string::npos; p = text.find(alt, p + neu.size()))
        text.replace(p, alt.size(), neu);
      s.exec("UPDATE `documents` SET `additional_text` = ? WHERE `id` = ?", {text, row.get<int64_t>(0)});
    }
  } catch (const std::exception& e) {
    // Other errors are dropped: a note that keeps the old number does not stop the numbering.
    if (db::isTransient(e)) throw;
  }
}

// For a member of a group this gives all its invoices that are still unlocked drafts, ordered by
// id; for every other document just the id itself.
std::vector<int64_t> TeilrechnungenZumFinalisieren(const DocumentRepository& r, int64_t id) {
  try {
    auto k = werkzeug::zeile(r, "SELECT `split_group_id`, `document_type` FROM `documents` WHERE `id` = ?", {id});
    if (!k || k->at(0).isNull() || k->get<std::string>(1) != "invoice") return {id};
    std::vector<int64_t> ids;
    for (const auto& row : werkzeug::abfrage(r,
                                             "SELECT `id` FROM `documents` WHERE `split_group_id` = ? AND "
                                             "`document_type` = 'invoice' AND COALESCE(`is_locked`, 0) = 0 AND "
                                             "`status` = 'draft' ORDER BY `id`",
                                             {k->get<int64_t>(0)}))
      ids.push_back(row.get<int64_t>(0));
    // The group is only returned if `id` is one of its open drafts. If it is already locked or
    // cancelled, the result falls back to `id` alone, so asking for a finished member never draws
    // its siblings into finalisation. The result contains `id` in either case.
    for (int64_t i : ids)
      if (i == id) return ids;
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
  }
  return {id};
}

// Lets a caller find out before finalising whether the document would be refused; the first
// obstacle is thrown as an error. Checks that hold for every type come first, the ones for
// invoices after them.
void FinalisierenVorpruefen(const DocumentRepository& r, int64_t id) {
  Document d;
  try {
    d = r.Get(id);
  } catch (const std::exception&) {
    belegFehlerWeiter("Beleg nicht gefunden");
  }
  if (d.IsLocked) throw Error(kBereitsFinalisiert);
  if (d.Items.empty()) throw Error("Beleg hat keine Positionen");
  steuerregimePruefen(r, d);
  // The fiscal year and the accounts below are only checked for invoices; other documents are done
  // here.
  if (d.DocumentType != "invoice") return;
  try {
    r.geschaeftsjahrOffenPruefen(d.DocumentDate);
  } catch (const std::exception&) {
    belegFehlerWeiter("Belegdatum " + fmtde::Date(d.DocumentDate));
  }
  // Down-payment invoices have passed the check of the fiscal year but skip the one for missing
  // accounts.
  if (d.InvoiceKind == "down_payment") return;
  if (const std::string fehlt = r.fehlendeBuchungskonten(d); !fehlt.empty())
    throw Error("Es fehlen Buchungskonten: " + fehlt);
}

}  // namespace kh::betriebe
