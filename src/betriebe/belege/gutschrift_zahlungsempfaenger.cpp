// Self-billing credit notes: the draft with its exemption reason, the payee,
// the accounts, the e-invoice parties, the hints on mandatory data and the
// copy. The reason decides scheme, line categories and rates; changing it
// changes all of them and the totals in one transaction.
#include <cmath>
#include <regex>

#include "betriebe/belege/gutschriftverfahren.h"
#include "betriebe/belege/beleg_intern.h"
#include "betriebe/belege/steuerschema.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"

namespace kh::betriebe {

namespace {

bool gsEnthaelt(const std::string& text, const char* teil) { return text.find(teil) != std::string::npos; }

std::optional<std::string> gsText(const db::Row& r, size_t i) { return r.opt<std::string>(i); }

// An absent value and one of pure whitespace both come back as an empty string, so callers need
// only one test for "nothing entered".
std::string gsNichtLeer(const std::optional<std::string>& s) { return s ? trim(*s) : std::string(); }

// Zero and negative ids mean "none" and are stored as NULL, so no column ever holds a 0 that
// points to no row.
db::Value gsIDOderNull(int64_t v) { return v > 0 ? db::Value(v) : db::Value(db::Null{}); }

// The category every line takes under a reason.
std::string gsKategorie(const std::string& grund) {
  if (grund.empty()) return "S";
  if (IstReverseChargeGrund(grund)) return "AE";
  if (IstEUErwerbGrund(grund)) return "K";
  return "E";
}

// A plain exemption stays on "standard": only its line category E sets it apart from a taxed
// document. The tests run in the same order as in gsKategorie, so a text that matches both kinds
// gets reverse charge in both places and scheme and category cannot disagree.
std::string gsSchema(const std::string& grund) {
  if (IstReverseChargeGrund(grund)) return "reverse_charge";
  if (IstEUErwerbGrund(grund)) return "intra_eu";
  return "standard";
}

// The reason, scheme, lines and totals of one unlocked document, inside the
// repository's transaction. force: also when the stored reason is the same.
void gsGrundSetzen(const DocumentRepository& t, int64_t id, const std::string& roh, bool force) {
  db::Tx& tx = *t.Tx;
  const std::string grund = trim(roh);
  // The document keeps no rate of its own: its rate is that of its totals.
  auto kopf = tx.queryOpt("SELECT `vat_exempt_reason`, COALESCE(`is_locked`, 0), COALESCE(`tax_scheme`, ''), CASE "
                          "WHEN `subtotal_net` > 0 THEN ROUND(`tax_total` * 100.0 / `subtotal_net`, 2) ELSE NULL END "
                          "FROM `documents` WHERE `id` = ?",
                          {id});
  if (!kopf) throw NotFound("Beleg nicht gefunden: " + std::string(db::NoRows().what()));
  if (kopf->get<int64_t>(1) != 0) return;  // a finalised document is never changed
  // Without force an unchanged reason ends here, so rates and totals are left as they are. Both
  // sides are compared trimmed, and NULL counts as empty.
  if (!force && trim(kopf->at(0).isNull() ? "" : kopf->get<std::string>(0)) == grund) return;
  tx.exec("UPDATE `documents` SET `vat_exempt_reason` = ? WHERE `id` = ? AND COALESCE(`is_locked`, 0) = 0",
          {grund.empty() ? db::Value(db::Null{}) : db::Value(grund), id});
  std::string scheme = trim(kopf->get<std::string>(2));
  if (scheme.empty()) scheme = "standard";
  // Only the three schemes this function itself assigns are replaced. Any other scheme on the
  // document survives a change of reason.
  if (scheme == "standard" || scheme == "reverse_charge" || scheme == "intra_eu")
    tx.exec("UPDATE `documents` SET `tax_scheme` = ? WHERE `id` = ? AND COALESCE(`is_locked`, 0) = 0",
            {gsSchema(grund), id});
  // This rate is needed only when the reason is cleared, and then only for lines without a
  // remembered regular rate. A document that was exempt until now has tax 0 and so a derived rate
  // of 0, which is why zero falls back to 19 as NULL does.
  double satz = kopf->at(3).isNull() ? 19 : kopf->get<double>(3);
  if (!(satz > 0)) satz = 19;
  // Setting a reason parks the current rate in regular_tax_rate and zeroes tax_rate: a 7 % line
  // becomes regular 7, rate 0. A change to a second reason finds rate 0 and keeps the parked 7,
  // and clearing the reason brings the 7 back and empties the parking column.
  try {
    // MariaDB assigns left to right with the new values, SQLite with the
    // old ones: the order of the assignments gives the same result on both.
    if (!grund.empty())
      tx.exec("UPDATE `document_items` SET `regular_tax_rate` = CASE WHEN `tax_rate` > 0 THEN `tax_rate` ELSE "
              "`regular_tax_rate` END, `tax_rate` = 0, `tax_category` = ? WHERE `document_id` = ?",
              {gsKategorie(grund), id});
    else
      tx.exec("UPDATE `document_items` SET `tax_rate` = COALESCE(`regular_tax_rate`, ?), `tax_category` = 'S', "
              "`regular_tax_rate` = NULL WHERE `document_id` = ?",
              {satz, id});
    // This has to follow the rate update, as it reads the new tax_rate. A line of net 50 whose
    // rate has just become 0 gets tax 0 and gross 50.
    tx.exec("UPDATE `document_items` SET `line_tax` = ROUND(`line_net` * `tax_rate` / 100, 2), `line_gross` = "
            "ROUND(`line_net` * (1 + `tax_rate` / 100), 2) WHERE `document_id` = ?",
            {id});
  } catch (const std::exception&) {
    belegFehlerWeiter("Positionen konnten nicht angepasst werden");
  }
  // The document totals come last, once the lines carry their new amounts.
  t.recalcTotals(id);
}

}  // namespace

// Matches fragments anywhere in the text, ignoring case, so "Steuerfrei nach Art. 138" is
// recognised. Spacing counts: "§1a" without the blank is not found.
bool IstEUErwerbGrund(const std::string& reason) {
  const std::string s = toLower(trim(reason));
  return gsEnthaelt(s, "innergemeinschaftliche lieferung") || gsEnthaelt(s, "§ 1a") || gsEnthaelt(s, "art. 138") ||
         gsEnthaelt(s, "innergemeinschaftlicher erwerb");
}

// --- the payee ----------------------------------------------------------------------

std::string SelfBillingContact::DisplayName() const {
  // The company name wins over the person. With only one of first and last name present, the outer
  // trim removes the joining blank; with nothing filled in the result is empty.
  const std::string firma = gsNichtLeer(Company);
  if (!firma.empty()) return firma;
  return trim(gsNichtLeer(FirstName) + " " + gsNichtLeer(LastName));
}

std::string SelfBillingContact::AddressLines() const {
  std::vector<std::string> zeilen;
  // Empty parts are dropped instead of leaving blank lines: a payee without a street gives two
  // lines, name and town.
  for (const std::string& z : {DisplayName(), trim(gsNichtLeer(Street) + " " + gsNichtLeer(HouseNumber)),
                               trim(gsNichtLeer(ZipCode) + " " + gsNichtLeer(City))})
    if (!z.empty()) zeilen.push_back(z);
  return join(zeilen, "\n");
}

// The inner join yields no row both for an unknown document and for one without a contact, so
// nullopt covers both. An open transaction is used for reading, so a contact set earlier in it is
// already seen. The fields below are read by position and must follow the column order of the
// SELECT.
std::optional<SelfBillingContact> ContactFor(const DocumentRepository& r, int64_t id) {
  const std::string sql =
      "SELECT c.`id`, c.`contact_number`, c.`company`, c.`first_name`, c.`last_name`, c.`street`, c.`house_number`, "
      "c.`zip_code`, c.`city`, c.`country`, c.`phone`, c.`mobile`, c.`email`, c.`electronic_address`, c.`tax_id`, "
      "COALESCE(c.`vat_id`, ''), c.`iban`, c.`bic`, c.`creditor_number`, c.`creditor_account_id`, "
      "c.`default_expense_account_id` FROM `documents` d JOIN `contacts` c ON c.`id` = d.`contact_id` WHERE d.`id` = ?";
  auto row = r.Tx ? r.Tx->queryOpt(sql, {id}) : r.DB.queryOpt(sql, {id});
  if (!row) return std::nullopt;
  SelfBillingContact c;
  c.ID = row->get<int64_t>(0);
  c.ContactNumber = gsText(*row, 1);
  c.Company = gsText(*row, 2);
  c.FirstName = gsText(*row, 3);
  c.LastName = gsText(*row, 4);
  c.Street = gsText(*row, 5);
  c.HouseNumber = gsText(*row, 6);
  c.ZipCode = gsText(*row, 7);
  c.City = gsText(*row, 8);
  c.Country = gsText(*row, 9);
  c.Phone = gsText(*row, 10);
  c.Mobile = gsText(*row, 11);
  c.Email = gsText(*row, 12);
  c.EAddress = gsText(*row, 13);
  c.TaxID = gsText(*row, 14);
  c.VatID = row->get<std::string>(15);
  c.IBAN = gsText(*row, 16);
  c.BIC = gsText(*row, 17);
  c.CreditorNumber = gsText(*row, 18);
  c.CreditorAcct = row->opt<int64_t>(19);
  c.ExpenseAcct = row->opt<int64_t>(20);
  return c;
}

// Returns true only when the new contact caused the tax reason to be changed, not when merely the
// contact was stored. A locked document is left untouched and gives false.
bool SetSelfBillingContactMitSteuer(const DocumentRepository& r, int64_t id, int64_t contactID) {
  return belegInTx(r, [&](const DocumentRepository& t) {
    db::Tx& tx = *t.Tx;
    auto kopf = tx.queryOpt("SELECT `contact_id`, `vat_exempt_reason`, COALESCE(`is_locked`, 0) FROM `documents` "
                            "WHERE `id` = ?",
                            {id});
    if (!kopf) throw NotFound("Beleg nicht gefunden: " + std::string(db::NoRows().what()));
    if (kopf->get<int64_t>(2) != 0) return false;
    const int64_t vorher = kopf->at(0).isNull() ? 0 : kopf->get<int64_t>(0);
    const std::string grund = kopf->at(1).isNull() ? "" : trim(kopf->get<std::string>(1));
    tx.exec("UPDATE `documents` SET `contact_id` = ? WHERE `id` = ? AND COALESCE(`is_locked`, 0) = 0",
            {gsIDOderNull(contactID), id});
    // Choosing the same contact again, or removing it, leaves the reason alone. A reason entered
    // by hand therefore survives saving the document with an unchanged payee.
    if (contactID <= 0 || contactID == vorher) return false;
    // The contact's marking and the stored reason are brought into line. A marked contact replaces
    // any reason that is not reverse charge, but keeps an existing reverse charge wording. An
    // unmarked contact clears only a reverse charge reason; an exemption or intra-EU reason stays.
    const bool markiert = KontaktReverseCharge13b(t, contactID);
    const bool rc = IstReverseChargeGrund(grund);
    if (markiert && !rc) {
      gsGrundSetzen(t, id, kReverseChargeGrund13b, false);
      return true;
    }
    if (!markiert && rc) {
      gsGrundSetzen(t, id, "", false);
      return true;
    }
    return false;
  });
}

void SetSelfBillingContact(const DocumentRepository& r, int64_t id, int64_t contactID) {
  SetSelfBillingContactMitSteuer(r, id, contactID);
}

// --- reason, creation, accounts --------------------------------------------------------

void SetVatExemptReason(const DocumentRepository& r, int64_t id, const std::string& reason) {
  belegInTx(r, [&](const DocumentRepository& t) {
    gsGrundSetzen(t, id, reason, false);
    return 0;
  });
}

int64_t CreateSelfBilling(const DocumentRepository& r, int64_t betriebID, const std::string&, int64_t,
                          const SelfBillingInput& in) {
  const std::string grund = trim(in.VatExemptReason);
  DocumentInput input = in.Input;
  // Reverse charge and intra-EU reasons keep the entered rates at this point, so that
  // gsGrundSetzen can park them: a 19 % line is created with 19 and then becomes regular 19, rate
  // 0.
  if (!grund.empty() && !IstReverseChargeGrund(grund) && !IstEUErwerbGrund(grund)) {
    // a plain exemption: the purchase carries no VAT at all
    input.TaxRate = 0;
    for (auto& it : input.Items) it.TaxRate = 0;
  }
  const int64_t id = r.createTyped(betriebID, "self_billing", input);
  try {
    belegInTx(r, [&](const DocumentRepository& t) {
      t.Tx->exec("UPDATE `documents` SET `epc_qr_enabled` = 0 WHERE `id` = ?", {id});
      if (!grund.empty()) gsGrundSetzen(t, id, grund, true);
      return 0;
    });
  } catch (const std::exception& e) {
    // A transient database error leaves unwrapped, before the cleanup below, so a caller can still
    // recognise it as transient.
    if (db::isTransient(e)) throw;
    // no draft without its reason: the new draft goes again
    try {
      // A failed deletion is only logged, so that the caller learns the original cause. Once the
      // inner handler ends, the outer exception is the current one again for rethrowWrapped.
      r.DeleteDocument(id);
    } catch (const std::exception& e2) {
      log::line(log::kFehler, "Abrechnungsgutschrift " + std::to_string(id) + ": Entwurf nicht entfernt: " + e2.what());
    }
    rethrowWrapped("Grund der Steuerbefreiung konnte nicht gespeichert werden");
  }
  return id;
}

// Each account is resolved on its own, first from the document, then from its contact, then from
// the business. A document with expense account 12 and no payable, whose contact has 30 and 70,
// gives 12 and 70. The result is 0 where no source has an account; both pointers may be null.
std::pair<int64_t, int64_t> SelfBillingAccounts(const DocumentRepository& r, const Document* d, const Betrieb* b) {
  int64_t aufwand = 0, kreditor = 0;
  if (d) {
    aufwand = d->MainDBExpenseAccountID.value_or(0);
    kreditor = d->MainDBPayableAccountID.value_or(0);
    if ((aufwand <= 0 || kreditor <= 0) && d->ContactID && *d->ContactID > 0) {
      try {
        const std::string sql =
            "SELECT `default_expense_account_id`, `creditor_account_id` FROM `contacts` WHERE `id` = ?";
        auto k = r.Tx ? r.Tx->queryOpt(sql, {*d->ContactID}) : r.DB.queryOpt(sql, {*d->ContactID});
        if (k) {
          if (aufwand <= 0 && !k->at(0).isNull()) aufwand = k->get<int64_t>(0);
          if (kreditor <= 0 && !k->at(1).isNull()) kreditor = k->get<int64_t>(1);
        }
      } catch (const std::exception& e) {
        // Other read errors are swallowed, and the lookup goes on with the defaults of the
        // business.
        if (db::isTransient(e)) throw;
      }
    }
  }
  if (b) {
    if (aufwand <= 0) aufwand = b->MainDBExpenseAccountID.value_or(0);
    if (kreditor <= 0) kreditor = b->MainDBPayableAccountID.value_or(0);
  }
  return {std::max<int64_t>(aufwand, 0), std::max<int64_t>(kreditor, 0)};
}

// Both columns are written on every call, so passing 0 for one clears it. A locked document
// matches no row and stays unchanged without an error.
void SetSelfBillingAccounts(const DocumentRepository& r, int64_t id, int64_t expenseID, int64_t payableID) {
  const std::string sql = "UPDATE `documents` SET `main_db_expense_account_id` = ?, `main_db_payable_account_id` = ? "
                          "WHERE `id` = ? AND COALESCE(`is_locked`, 0) = 0";
  const db::Params p = {gsIDOderNull(expenseID), gsIDOderNull(payableID), id};
  if (r.Tx) r.Tx->exec(sql, p);
  else r.DB.exec(sql, p);
}

// --- e-invoice parties ---------------------------------------------------------------

bool istUstId(const std::string& s) {
  // Checks the form only, not a check digit: two letters and 6 to 13 letters or digits, after
  // blanks are removed and case is raised. "de 123 456 789" passes as DE123456789, "12/345/67890"
  // does not.
  static const std::regex muster("^[A-Z]{2}[0-9A-Z]{6,13}$");
  std::string t;
  for (char c : trim(s))
    if (c != ' ' && c != '\t') t += c;
  return std::regex_match(toUpper(t), muster);
}

std::optional<std::string> ustIdFeld(const std::optional<std::string>& v) {
  if (!v || !istUstId(*v)) return std::nullopt;
  std::string t;
  for (char c : trim(*v))
    if (c != ' ' && c != '\t') t += c;
  return toUpper(t);
}

// Counterpart of ustIdFeld: a contact's tax_id may hold either kind of number, and a filled value
// is accepted by exactly one of the two functions.
std::optional<std::string> steuernummerFeld(const std::optional<std::string>& v) {
  if (!v || trim(*v).empty() || istUstId(*v)) return std::nullopt;
  return trim(*v);
}

// An electronic address without an @ is passed over in favour of the e-mail address.
std::optional<std::string> elektronischeAdresse(const SelfBillingContact& c) {
  if (c.EAddress && c.EAddress->find('@') != std::string::npos) return c.EAddress;
  return c.Email;
}

// Here the person comes before the company, the reverse of DisplayName.
std::string ansprechpartner(const SelfBillingContact& c) {
  const std::string n = trim(gsNichtLeer(c.FirstName) + " " + gsNichtLeer(c.LastName));
  return n.empty() ? c.DisplayName() : n;
}

// The roles are swapped against a normal invoice: the payee becomes the seller and the own
// business the buyer. Without a contact the business stands in as seller and the buyer stays
// empty.
SelfBillingPartner SelfBillingParties(const Betrieb* b, const SelfBillingContact* c) {
  SelfBillingPartner p;
  if (!b || !c) {
    if (b) p.Seller = *b;
    return p;
  }
  auto wennNichtLeer = [](const std::string& s) { return s.empty() ? std::nullopt : std::optional<std::string>(s); };
  const std::string name = c->DisplayName();
  Betrieb& s = p.Seller;
  s.Name = name;
  s.LegalName = wennNichtLeer(name);
  if (!gsNichtLeer(c->Street).empty()) s.AddressLine1 = trim(gsNichtLeer(c->Street) + " " + gsNichtLeer(c->HouseNumber));
  s.PostalCode = c->ZipCode;
  s.City = c->City;
  s.Country = gsNichtLeer(c->Country).empty() ? "DE" : trim(*c->Country);
  // With no separate VAT ID, a tax_id of "DE123456789" leaves the tax number empty and becomes the
  // VAT ID; "12/345/67890" does the opposite.
  s.TaxNumber = steuernummerFeld(c->TaxID);
  if (!trim(c->VatID).empty()) s.VatID = c->VatID;
  else s.VatID = ustIdFeld(c->TaxID);
  s.Email = elektronischeAdresse(*c);
  if (!gsNichtLeer(c->Phone).empty()) s.Phone = c->Phone;
  else if (!gsNichtLeer(c->Mobile).empty()) s.Phone = c->Mobile;
  s.ContactName = wennNichtLeer(ansprechpartner(*c));
  s.BankAccountHolder = wennNichtLeer(name);
  s.BankIBAN = c->IBAN;
  s.BankBIC = c->BIC;

  Customer k;
  k.CompanyName = wennNichtLeer(b->Name);
  k.Street = b->AddressLine1;
  k.ZipCode = b->PostalCode;
  k.City = b->City;
  k.AddrCountry = wennNichtLeer(b->Country);
  k.TaxNumber = b->TaxNumber;
  k.VatID = b->VatID;
  k.Email = b->Email;
  p.Buyer = k;
  return p;
}

// --- hints and copy ---------------------------------------------------------------------

std::vector<std::string> SelfBillingMandatoryHints(const DocumentRepository& r, int64_t id) {
  std::vector<std::string> out;
  Document d;
  try {
    d = r.Get(id);
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    return out;
  }
  if (d.DocumentType != "self_billing") return out;
  const bool ohneGrund = gsNichtLeer(d.VatExemptReason).empty();
  // The absolute value makes negative documents count too, and exactly 250.00 gives no hint. A
  // document without a contact leaves both numbers empty and so gets the hint.
  if (std::abs(d.TotalGross) > 250 && ohneGrund) {
    std::string steuerNr, ustId;
    if (d.ContactID && *d.ContactID > 0) {
      const std::string sql = "SELECT COALESCE(`tax_id`, ''), COALESCE(`vat_id`, '') FROM `contacts` WHERE `id` = ?";
      auto k = r.Tx ? r.Tx->queryOpt(sql, {*d.ContactID}) : r.DB.queryOpt(sql, {*d.ContactID});
      if (k) {
        steuerNr = trim(k->get<std::string>(0));
        ustId = trim(k->get<std::string>(1));
      }
    }
    if (steuerNr.empty() && ustId.empty())
      out.push_back("Beim Zahlungsempfänger ist weder Steuernummer noch USt-IdNr. hinterlegt. Ab 250 € Gesamtbetrag "
                    "ist diese Angabe Pflicht (§ 14 Abs. 4 UStG) – ohne sie ist Ihr Vorsteuerabzug gefährdet.");
  }
  // Amounts are floating point, so anything under half a cent counts as zero. Gross 80 with tax 0
  // gives the hint; an empty draft with gross 0 does not.
  if (ohneGrund && std::abs(d.TaxTotal) < 0.005 && std::abs(d.TotalGross) >= 0.005)
    out.push_back("Der Beleg weist keine Umsatzsteuer aus, es ist aber kein Grund hinterlegt. Bei Ankauf von privat "
                  "oder von Kleinunternehmern bitte den Grund eintragen – er ist Pflichtangabe.");
  if (gsNichtLeer(d.ServiceDateFrom).empty() && gsNichtLeer(d.DeliveryDate).empty())
    out.push_back("Liefer- bzw. Leistungsdatum fehlt – es ist auf einer Gutschrift Pflicht.");
  return out;
}

int64_t copySelfBilling(const DocumentRepository& r, const Document& d, int64_t userID) {
  Betrieb b;
  try {
    b = Repository(r.DB, r.Tx).Get(d.BetriebID);
  } catch (const std::exception&) {
    belegFehlerWeiter("Betrieb konnte nicht geladen werden");
  }
  const std::string prefix = trim(b.SelfBillingPrefix).empty() ? "AG" : trim(b.SelfBillingPrefix);
  SelfBillingInput in;
  for (const auto& it : d.Items) {
    DocumentItemInput p;
    p.Name = it.Name;
    p.Description = it.Description.value_or("");
    p.Quantity = it.Quantity;
    p.UnitCode = it.UnitCode.value_or("");
    p.UnitPriceNet = it.UnitPriceNet;
    p.TaxRate = it.TaxRate;
    p.PurchasePriceNet = it.PurchasePriceNet;
    p.VariantID = it.VariantID.value_or(0);
    in.Input.Items.push_back(p);
  }
  // Checked before anything is written, so a template without lines leaves no draft behind.
  if (in.Input.Items.empty()) throw Error("die Vorlage hat keine Positionen");
  in.Input.DocumentDate = belegJetzt("%Y-%m-%d");
  in.Input.TaxRate = d.TaxRate;
  in.Input.PaymentMethod = d.PaymentMethod.value_or("");
  in.Input.NotesCustomer = d.NotesCustomer.value_or("");
  in.Input.CreatedBy = userID;
  in.VatExemptReason = d.VatExemptReason.value_or("");
  const int64_t id = CreateSelfBilling(r, d.BetriebID, prefix, b.InvoiceDigits, in);
  // Runs after creation because the contact may override the copied reason. The input named no
  // contact, so the payee's present marking is compared: if the template was reverse charge but
  // the payee is no longer marked, the copy loses that reason.
  if (d.ContactID && *d.ContactID > 0) SetSelfBillingContactMitSteuer(r, id, *d.ContactID);
  if (d.MainDBExpenseAccountID && *d.MainDBExpenseAccountID > 0) {
    try {
      // Only the expense account is carried over. The payable is stored as NULL, so
      // SelfBillingAccounts takes it from the contact or the business. A non-transient failure
      // here does not cost the finished copy.
      SetSelfBillingAccounts(r, id, *d.MainDBExpenseAccountID, 0);
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
    }
  }
  return id;
}

}  // namespace kh::betriebe
