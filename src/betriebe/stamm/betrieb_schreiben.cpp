// Creating and changing businesses: validation, defaults, slugs, and the
// single-column setters of the business pages.
#include <utf8proc.h>

#include <cstdio>

#include "betriebe/stamm/anzeige.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/kennungen.h"
#include "common/error.h"
#include "common/strings.h"
#include "db/db.h"
#include "common/uhr.h"
#include "db/inliste.h"
#include "schema/regel.h"

namespace kh::betriebe {

namespace {

// Lower-cases (Unicode) and writes ä, ö, ü, ß as ae, oe, ue, ss; returns the
// text as a list of characters, each one code point in UTF-8.
std::vector<std::string> slugZeichen(const std::string& s) {
  // The result can have more entries than the input has characters, as an umlaut becomes two
  // letters: "Öl" gives "o", "e", "l".
  std::vector<std::string> out;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // Moving on by one byte keeps the loop going after broken UTF-8, where the decoder reports no
    // usable length. The "?" later turns into a hyphen like other foreign characters.
    if (n <= 0) {  // invalid byte: one character that is no slug character
      out.emplace_back("?");
      ++p;
      --left;
      continue;
    }
    p += n;
    left -= n;
    // Lower-casing comes before the switch, so the four cases also catch the capital umlauts: Ä
    // (0xC4) becomes 0xE4 and then "ae".
    cp = utf8proc_tolower(cp);
    switch (cp) {
      // The `continue` belongs to the while loop and skips the encoding below; a `break` here
      // would add the umlaut itself after its two letters.
      case 0xE4: out.insert(out.end(), {"a", "e"}); continue;
      case 0xF6: out.insert(out.end(), {"o", "e"}); continue;
      case 0xFC: out.insert(out.end(), {"u", "e"}); continue;
      case 0xDF: out.insert(out.end(), {"s", "s"}); continue;
      default: break;
    }
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t m = utf8proc_encode_char(cp, buf);
    out.emplace_back(reinterpret_cast<char*>(buf), static_cast<size_t>(m));
  }
  return out;
}

// Takes only single bytes, so a multi-byte character such as "é" is refused by its size before its
// bytes are looked at. Capitals are refused too; callers pass the lower-cased output of
// slugZeichen.
bool azZiffer(const std::string& c) {
  return c.size() == 1 && ((c[0] >= 'a' && c[0] <= 'z') || (c[0] >= '0' && c[0] <= '9'));
}

// A text made of hyphens alone comes back empty, which the callers take as "no slug".
std::string trimHyphens(std::string s) {
  size_t b = s.find_first_not_of('-');
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of('-');
  return s.substr(b, e - b + 1);
}

// Counts bytes, which equal characters here because slugs hold only ASCII by now. The cut may fall
// right behind a hyphen, so the ends are trimmed again and the result can be shorter than 40.
std::string cut40(const std::string& s) { return s.size() > 40 ? trimHyphens(s.substr(0, 40)) : s; }

// Optional texts are stored as NULL when left blank, so the optional fields of the record read
// back as not set instead of as an empty text.
db::Value nullIfEmpty(const std::string& s) {
  if (s.empty()) return db::Null{};
  return s;
}
// 0 is the form's sign for "no account chosen"; NULL keeps it from being stored as a reference to
// an id 0.
db::Value nullIfZero(int64_t v) {
  if (v == 0) return db::Null{};
  return v;
}

// The repository's statements run in the caller's transaction when it was
// given one: a rollback of the caller must take the business with it.
db::ExecResult betriebSchreiben(const Repository& r, std::string_view sql, const db::Params& p) {
  return r.Tx ? r.Tx->exec(sql, p) : r.DB.exec(sql, p);
}
// Reads follow the same choice as the writes, so a check for a taken slug also sees what the
// caller's own transaction has written but not yet committed.
db::Rows betriebLesen(const Repository& r, std::string_view sql, const db::Params& p) {
  return r.Tx ? r.Tx->query(sql, p) : r.DB.query(sql, p);
}

}  // namespace

// For a slug typed by the user: each foreign character becomes its own hyphen and underscores
// stay, so "Müller & Co_1" gives "mueller---co_1". Only the ends are trimmed. The length is not
// limited here; Create and Update cut the result to 40.
std::string NormalizeSlug(const std::string& in) {
  const std::string t = trim(in);
  if (t.empty()) return "";
  std::string out;
  for (const auto& c : slugZeichen(t)) out += (azZiffer(c) || c == "-" || c == "_") ? c : "-";
  return trimHyphens(out);
}

// Derives a slug from the name and, unlike NormalizeSlug, writes a run of foreign characters as
// one hyphen: "Müller & Söhne" gives "mueller-soehne". A name without a usable character falls
// back to "betrieb". The search then tries the base, base-2, base-3 and so on until no other
// business has it; `excludeID` leaves a business's own row out, and Create passes 0 as its row
// does not exist yet.
std::string Repository::generateSlug(const std::string& name, int64_t excludeID) const {
  std::string base;
  bool inRun = false;
  for (const auto& c : slugZeichen(name)) {
    if (azZiffer(c)) {
      base += c;
      inRun = false;
    } else if (!inRun) {
      base += '-';
      inRun = true;
    }
  }
  base = trimHyphens(base);
  if (base.empty()) base = "betrieb";
  base = cut40(base);
  for (int n = 1;; ++n) {
    std::string cand = base;
    if (n > 1) {
      // a numbered candidate must fit the 40 characters of the column too
      const std::string suffix = "-" + std::to_string(n);
      // For a base of 40 characters, "-2" leaves 38 of them and "-10" leaves 37. Trimming before
      // the suffix avoids a double hyphen when the cut ends on one.
      cand = trimHyphens(base.substr(0, std::min(base.size(), 40 - suffix.size()))) + suffix;
    }
    if (betriebLesen(*this, "SELECT `id` FROM `betriebe` WHERE `slug` = ? AND `id` != ?", {cand, excludeID}).empty())
      return cand;
  }
}

// For slugs the user chose: a taken one is reported instead of silently numbered as in
// generateSlug. With the own id excluded, a business can be saved again under its unchanged slug.
void Repository::slugFrei(const std::string& slug, int64_t excludeID) const {
  if (!betriebLesen(*this, "SELECT `id` FROM `betriebe` WHERE `slug` = ? AND `id` != ?", {slug, excludeID}).empty())
    throw Error("die Kurzkennung „" + slug +
                "“ ist bereits vergeben - bitte eine andere wählen oder das Feld leer lassen");
}

// Runs before applyDefaults in Create and Update, so it sees the values as entered. Bank, VAT and
// routing numbers are optional and checked only when filled; the name must hold more than blanks.
void validate(const BetriebInput& in) {
  if (trim(in.Name).empty()) throw Error("bitte den Namen des Betriebs angeben (Reiter „Stammdaten“)");
  if (!in.BankIBAN.empty() && !IsValidIBAN(in.BankIBAN))
    throw Error("die IBAN ist ungültig (Prüfziffer stimmt nicht)");
  if (!in.VatID.empty() && !IsValidGermanVatID(in.VatID))
    throw Error("die USt-IdNr. ist ungültig (Prüfziffer stimmt nicht)");
  if (!in.LeitwegID.empty() && !IsValidLeitwegID(in.LeitwegID))
    throw Error("die Leitweg-ID ist ungültig (Prüfziffer stimmt nicht)");
  PruefeElektronischeAdresse(in.ElectronicAddressScheme, in.ElectronicAddress);
  // the country as the settings transfer holds it: a code of ISO 3166, none
  // given is DE
  schema::WertPruefen("betriebe", "country", trim(in.Country));
  // The normalised pair is dropped here; the call serves to let bad display values fail before
  // anything is written. anzeigeSpeichern normalises again for storing.
  if (in.HasAnzeige) AnzeigeNormalisieren(in.DisplayCode, in.DisplayColor);
}

// Changes the input in place and must run before werte(), which writes several of these texts
// without turning empty into NULL. Numbers outside their range are replaced, not refused: 2
// invoice digits become 3 and 12 become 8, while a due period of 0 days becomes 14. The level 1
// dunning fee gets no default, so a fee of 0 stays 0.
void applyDefaults(BetriebInput& in) {
  auto def = [](std::string& s, const char* v) {
    if (s.empty()) s = v;
  };
  def(in.Country, "DE");
  // An unknown or empty scheme becomes "standard". Update compares with the stored scheme only
  // after this step, so a blank scheme counts as a change for a business stored as
  // "small_business".
  if (in.TaxScheme != "standard" && in.TaxScheme != "small_business" && in.TaxScheme != "reverse_charge")
    in.TaxScheme = "standard";
  def(in.InvoicePrefix, "R");
  if (in.InvoiceDigits < 3) in.InvoiceDigits = 3;
  if (in.InvoiceDigits > 8) in.InvoiceDigits = 8;
  def(in.OfferPrefix, "A");
  def(in.SelfBillingPrefix, "AG");
  def(in.CreditNotePrefix, "G");
  def(in.DeliveryNotePrefix, "L");
  if (in.DunningDaysLevel1 < 1) in.DunningDaysLevel1 = 14;
  if (in.DunningDaysLevel2 < 1) in.DunningDaysLevel2 = 28;
  if (in.DunningDaysLevel3 < 1) in.DunningDaysLevel3 = 42;
  if (in.DunningFeeLevel2 <= 0) in.DunningFeeLevel2 = 5;
  if (in.DunningFeeLevel3 <= 0) in.DunningFeeLevel3 = 15;
  if (in.DunningInterestPct <= 0) in.DunningInterestPct = 8.12;
  if (in.DunningInterestPctB2B <= 0) in.DunningInterestPctB2B = 12.12;
  def(in.DunningNumberPrefix, "M");
  def(in.CustomerPrefix, "K");
  def(in.TermsOfPayment, "Zahlbar innerhalb von 14 Tagen netto.");
  if (in.DefaultDueDays < 1) in.DefaultDueDays = 14;
}

namespace {

// The 54 columns written by Create and Update besides the slug, in order.
const char* const kBetriebSpalten[] = {
    "name", "legal_name", "address_line1", "address_line2", "postal_code", "city", "country", "email", "phone",
    "contact_name", "website", "tax_number", "vat_id", "tax_scheme", "bank_name", "bank_account_holder",
    "bank_iban", "bank_bic", "invoice_prefix", "invoice_digits", "offer_prefix", "credit_note_prefix",
    "self_billing_prefix", "delivery_note_prefix", "order_confirm_prefix", "customer_prefix", "invoice_footer",
    "terms_of_payment", "default_due_days", "default_skonto_days", "default_skonto_pct",
    "main_db_revenue_account_id", "main_db_bank_account_id", "main_db_bank_chart_account_id",
    "main_db_receivable_account_id", "main_db_expense_account_id", "main_db_payable_account_id",
    "main_db_input_vat_account_id", "main_db_output_vat_account_id", "main_db_cost_center_id", "is_active",
    "dunning_days_level1", "dunning_days_level2", "dunning_days_level3", "dunning_fee_level1",
    "dunning_fee_level2", "dunning_fee_level3", "dunning_interest_pct", "dunning_interest_pct_b2b",
    "dunning_interest_statutory", "dunning_number_prefix", "leitweg_id", "electronic_address",
    "electronic_address_scheme"};

// Values for kBetriebSpalten, position by position; a new column must go to the same place in
// both, as nothing else links them. Slug and taxation type are not included, since Create and
// Update each add them on their own terms.
db::Params werte(const BetriebInput& in) {
  return {in.Name,
          nullIfEmpty(in.LegalName),
          nullIfEmpty(in.AddressLine1),
          nullIfEmpty(in.AddressLine2),
          nullIfEmpty(in.PostalCode),
          nullIfEmpty(in.City),
          in.Country,
          nullIfEmpty(in.Email),
          nullIfEmpty(in.Phone),
          nullIfEmpty(in.ContactName),
          nullIfEmpty(in.Website),
          nullIfEmpty(in.TaxNumber),
          nullIfEmpty(in.VatID),
          in.TaxScheme,
          nullIfEmpty(in.BankName),
          nullIfEmpty(in.BankAccountHolder),
          nullIfEmpty(in.BankIBAN),
          nullIfEmpty(in.BankBIC),
          in.InvoicePrefix,
          in.InvoiceDigits,
          in.OfferPrefix,
          in.CreditNotePrefix,
          in.SelfBillingPrefix,
          in.DeliveryNotePrefix,
          in.OrderConfirmPrefix,
          in.CustomerPrefix,
          nullIfEmpty(in.InvoiceFooter),
          in.TermsOfPayment,
          in.DefaultDueDays,
          in.DefaultSkontoDays,
          in.DefaultSkontoPct,
          nullIfZero(in.RevenueAccountID),
          nullIfZero(in.BankAccountID),
          nullIfZero(in.BankChartAccountID),
          nullIfZero(in.ReceivableAccountID),
          nullIfZero(in.ExpenseAccountID),
          nullIfZero(in.PayableAccountID),
          nullIfZero(in.InputVatAccountID),
          nullIfZero(in.OutputVatAccountID),
          nullIfZero(in.CostCenterID),
          in.IsActive ? 1 : 0,
          in.DunningDaysLevel1,
          in.DunningDaysLevel2,
          in.DunningDaysLevel3,
          in.DunningFeeLevel1,
          in.DunningFeeLevel2,
          in.DunningFeeLevel3,
          in.DunningInterestPct,
          in.DunningInterestPctB2B,
          in.DunningInterestStatutory ? 1 : 0,
          in.DunningNumberPrefix,
          nullIfEmpty(in.LeitwegID),
          nullIfEmpty(trim(in.ElectronicAddress)),
          nullIfEmpty(normEAS(in.ElectronicAddressScheme))};
}

}  // namespace

// Validates, settles the slug, fills defaults and inserts the row, then stores the display fields
// in a second statement. Without a caller's transaction the two are separate, so a failure of the
// second leaves the business in place.
int64_t Repository::Create(BetriebInput in, int64_t* newID) const {
  validate(in);
  // A slug made only of foreign characters, such as "!!!", normalises to an empty text and is then
  // built from the name as if the field had been left blank.
  std::string slug = cut40(NormalizeSlug(in.Slug));
  if (!slug.empty())
    slugFrei(slug, 0);
  else
    slug = generateSlug(in.Name, 0);
  applyDefaults(in);
  // A new business is taxed as the installation's new businesses are,
  // unless its form says otherwise.
  if (in.TaxationType != "soll" && in.TaxationType != "ist") {
    const db::Rows r = betriebLesen(*this, "SELECT `value` FROM `settings` WHERE `key` = 'vat_taxation_type'", {});
    // A missing setting, a NULL and any text other than "ist" all lead to "soll". NULL is tested
    // before the value is read as text.
    in.TaxationType = !r.empty() && !r.front().at(0).isNull() && trim(r.front().get<std::string>(0)) == "ist" ? "ist"
                                                                                                            : "soll";
  }
  std::string cols = "`slug`";
  for (const char* c : kBetriebSpalten) cols += std::string(", `") + c + "`";
  cols += ", `taxation_type`";
  // The 2 stands for the slug in front and the taxation type at the end; `cols`, the marks and
  // `params` must agree in number and order.
  const std::string marks = db::platzhalter(2 + std::size(kBetriebSpalten));
  db::Params params{slug};
  for (auto& v : werte(in)) params.push_back(std::move(v));
  params.push_back(in.TaxationType);
  int64_t id = 0;
  try {
    id = betriebSchreiben(*this, "INSERT INTO `betriebe` (" + cols + ") VALUES (" + marks + ")", params).lastInsertId;
  } catch (const std::exception&) {
    rethrowWrapped("Betrieb konnte nicht angelegt werden");
  }
  // Set before the display fields are stored, so the caller knows the id even if the next call
  // throws.
  if (newID) *newID = id;
  anzeigeSpeichern(id, in);
  return id;
}

namespace {

// Expects a month from 1 to 12, which the callers ensure. February gets 29 days in 2024 and 2000,
// but 28 in 1900. The zero padding matters: these days are compared as texts, and text order
// equals date order only at fixed width.
std::string monatsEnde(int64_t jahr, int64_t monat) {
  static const int tage[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int t = tage[(monat - 1) % 12];
  if (monat == 2 && ((jahr % 4 == 0 && jahr % 100 != 0) || jahr % 400 == 0)) t = 29;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02d", static_cast<long long>(jahr), static_cast<long long>(monat), t);
  return buf;
}

// Length and digits are checked first, so the conversions below cannot fail. The upper limit of
// the day is a text comparison with the month's end: "2023-02-29" is greater than "2023-02-28" and
// is refused.
bool istTag(const std::string& t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (t[i] < '0' || t[i] > '9') return false;
  const int m = std::stoi(t.substr(5, 2)), d = std::stoi(t.substr(8, 2));
  return m >= 1 && m <= 12 && d >= 1 && t <= monatsEnde(std::stoll(t.substr(0, 4)), m);
}

// Only for a full YYYY-MM-DD text: "2024-06-30" becomes "30.06.2024". An empty text would make
// substr throw, so the caller tests for it first.
std::string tagDE(const std::string& t) { return t.substr(8, 2) + "." + t.substr(5, 2) + "." + t.substr(0, 4); }

}  // namespace

std::string Repository::LetzterGemeldeterTag(int64_t id) const {
  // every save of a return is kept as it was saved: a period once saved
  // final or filed stays one, also after a later draft
  std::string letzter;
  for (const auto& r : betriebLesen(*this,
                                    "SELECT `return_type`, `period_year`, COALESCE(`period_month`, 0), "
                                    "COALESCE(`period_quarter`, 0) FROM `vat_return_history` WHERE `betrieb_id` = ? AND "
                                    "`status` IN ('final', 'submitted') GROUP BY `return_type`, `period_year`, "
                                    "COALESCE(`period_month`, 0), COALESCE(`period_quarter`, 0)",
                                    {id})) {
    const std::string art = r.get<std::string>(0);
    const int64_t jahr = r.get<int64_t>(1), monat = r.get<int64_t>(2), quartal = r.get<int64_t>(3);
    // Quarter 2 ends with month 6, so for 2024 it gives "2024-06-30". Other return types, and
    // monthly or quarterly rows without a usable period number, count to 31 December of their
    // year.
    const std::string ende = art == "monthly" && monat >= 1 && monat <= 12 ? monatsEnde(jahr, monat)
                             : art == "quarterly" && quartal >= 1 && quartal <= 4 ? monatsEnde(jahr, quartal * 3)
                                                                                  : monatsEnde(jahr, 12);
    if (ende > letzter) letzter = ende;
  }
  return letzter;
}

// The day itself is still closed: with returns up to 2024-06-30, a change from 2024-06-30 is
// refused and one from 2024-07-01 passes. `ab` is compared as text and must already be a valid
// YYYY-MM-DD day; without any closed return every day passes.
void Repository::BesteuerungswechselPruefen(int64_t id, const std::string& ab, const std::string& feld) const {
  if (const std::string gemeldet = LetzterGemeldeterTag(id); !gemeldet.empty() && ab <= gemeldet)
    throw Invalid(feld + "Die Voranmeldungen bis " + tagDE(gemeldet) +
                  " sind abgeschlossen oder übermittelt – ein Wechsel gilt frühestens ab dem Tag danach.");
}

// The day is cut to its first ten characters, so a time part cannot disturb the text comparisons.
// besteuerungDatieren relies on the ascending order and takes the last entry as the newest state.
std::vector<Besteuerung> Repository::Besteuerungsverlauf(int64_t id) const {
  std::vector<Besteuerung> out;
  for (const auto& r : betriebLesen(*this,
                                    "SELECT `valid_from`, `tax_scheme`, `taxation_type` FROM `betrieb_tax_schemes` "
                                    "WHERE `betrieb_id` = ? ORDER BY `valid_from`",
                                    {id}))
    out.push_back({r.at(0).asString().substr(0, 10), r.get<std::string>(1), r.get<std::string>(2)});
  return out;
}

void Repository::Update(int64_t id, BetriebInput in) const {
  // the columns and the history of the taxation written together
  if (!Tx) {
    // Opens a transaction and calls itself on a repository bound to it; that inner call does the
    // work below. `in` is passed by value, so defaults filled in during one run do not carry over
    // into a repeated one.
    db::mitWiederholung([&] { DB.transaction([&](db::Tx& tx) { Repository(DB, &tx).Update(id, in); }); });
    return;
  }
  validate(in);
  applyDefaults(in);
  // Any other text, an empty one included, leaves the stored taxation type alone: it is neither
  // compared nor written.
  const bool mitArt = in.TaxationType == "soll" || in.TaxationType == "ist";
  // Has to be read before the UPDATE below, which overwrites the values to compare with. For an
  // unknown id there is no row, so neither change is noted.
  const db::Rows vorher = betriebLesen(*this, "SELECT `tax_scheme`, `taxation_type` FROM `betriebe` WHERE `id` = ?", {id});
  const bool schemaNeu = !vorher.empty() && vorher.front().get<std::string>(0) != in.TaxScheme;
  const bool artNeu = mitArt && !vorher.empty() && vorher.front().get<std::string>(1) != in.TaxationType;
  const std::string heute = uhr::heuteISO();
  std::string ab = trim(in.TaxValidFrom);
  // The day is looked at only when scheme or type really changes; otherwise `TaxValidFrom` is
  // ignored, whatever it holds. The format is checked first because the two comparisons after it
  // work on text.
  if (schemaNeu || artNeu) {
    // A change holds from its day on, not for the periods already filed:
    // their figures stay as filed.
    if (ab.empty()) ab = heute;
    if (!istTag(ab)) throw Invalid("„gültig ab“: «" + in.TaxValidFrom + "» ist kein gültiges Datum.");
    if (ab > heute) throw Invalid("„gültig ab“: Ein Wechsel lässt sich nicht für einen künftigen Tag eintragen.");
    BesteuerungswechselPruefen(id, ab, "„gültig ab“: ");
  }
  const std::string slug = cut40(NormalizeSlug(in.Slug));
  // An empty slug keeps the stored one; unlike in Create, none is generated, so an existing
  // identifier does not change with the name.
  if (!slug.empty()) {
    slugFrei(slug, id);
    try {
      betriebSchreiben(*this, "UPDATE `betriebe` SET `slug`=? WHERE `id`=?", {slug, id});
    } catch (const std::exception&) {
      rethrowWrapped("Kurzkennung (Slug) konnte nicht gespeichert werden");
    }
  }
  std::string set;
  for (const char* c : kBetriebSpalten) set += std::string(set.empty() ? "" : ", ") + "`" + c + "` = ?";
  db::Params params = werte(in);
  if (mitArt) {
    set += ", `taxation_type` = ?";
    params.push_back(in.TaxationType);
  }
  // The id fills the last placeholder, the one in WHERE, so it must be added after the optional
  // taxation type.
  params.push_back(id);
  try {
    betriebSchreiben(*this, "UPDATE `betriebe` SET " + set + " WHERE `id` = ?", params);
  } catch (const std::exception&) {
    rethrowWrapped("Betrieb konnte nicht aktualisiert werden");
  }
  // Comes after the UPDATE, because the history row it moves is written by the triggers of that
  // statement. A change from today already has the right day and needs no move.
  if ((schemaNeu || artNeu) && ab < heute) besteuerungDatieren(id, ab, schemaNeu, artNeu);
  anzeigeSpeichern(id, in);
}

// Rebuilds the history from `ab` on and leaves earlier rows untouched. Example for a scheme change
// from 2024-03-01: the rows are 2020-01-01 standard/soll, 2024-06-01 standard/ist and today's
// small_business/ist. The new row 2024-03-01 becomes small_business/soll, the June row
// small_business/ist, and today's row now equals June's and is dropped.
void Repository::besteuerungDatieren(int64_t id, const std::string& ab, bool schema, bool art) const {
  // The triggers wrote the change with today's row (or, nothing posted yet,
  // as the setup from the beginning): moved to its day, the changed value
  // holds on every row from that day, the other one as it stood.
  std::vector<Besteuerung> v = Besteuerungsverlauf(id);
  // With fewer than two rows there is no separate row of the change that could be moved.
  if (v.size() < 2) return;
  const Besteuerung neu = v.back();
  std::vector<Besteuerung> danach;
  Besteuerung amTag{ab, "", ""};
  // The rows come oldest first, so the last one on or before `ab` remains: the state that held on
  // that day before the change.
  for (const auto& z : v) {
    if (z.Ab <= ab) {
      amTag.Steuerart = z.Steuerart;
      amTag.Versteuerung = z.Versteuerung;
    }
  }
  if (schema) amTag.Steuerart = neu.Steuerart;
  if (art) amTag.Versteuerung = neu.Versteuerung;
  danach.push_back(amTag);
  for (const auto& z : v) {
    if (z.Ab <= ab) continue;
    Besteuerung x = z;
    if (schema) x.Steuerart = neu.Steuerart;
    if (art) x.Versteuerung = neu.Versteuerung;
    // a row that changes nothing any more is dropped
    if (x.Steuerart == danach.back().Steuerart && x.Versteuerung == danach.back().Versteuerung) continue;
    danach.push_back(x);
  }
  try {
    // Rows from `ab` on are removed before the rebuilt ones go in, so a row already dated `ab` is
    // replaced instead of doubled. Deleting and inserting belong together; Update calls this
    // inside its transaction.
    betriebSchreiben(*this, "DELETE FROM `betrieb_tax_schemes` WHERE `betrieb_id` = ? AND `valid_from` >= ?", {id, ab});
    for (const auto& z : danach)
      betriebSchreiben(*this,
                       "INSERT INTO `betrieb_tax_schemes` (`betrieb_id`, `valid_from`, `tax_scheme`, `taxation_type`) "
                       "VALUES (?, ?, ?, ?)",
                       {id, z.Ab, z.Steuerart, z.Versteuerung});
  } catch (const std::exception&) {
    rethrowWrapped("Verlauf der Besteuerung konnte nicht gespeichert werden");
  }
}

// Without `HasAnzeige` the form did not carry the display fields, and the stored ones stay. With
// it, empty fields are written as NULL and so clear the stored values.
void Repository::anzeigeSpeichern(int64_t id, const BetriebInput& in) const {
  if (!in.HasAnzeige) return;
  auto [code, colour] = AnzeigeNormalisieren(in.DisplayCode, in.DisplayColor);
  try {
    betriebSchreiben(*this, "UPDATE `betriebe` SET `display_code` = ?, `display_color` = ? WHERE `id` = ?",
            {nullIfEmpty(code), nullIfEmpty(colour), id});
  } catch (const std::exception&) {
    rethrowWrapped("Anzeige-Kürzel konnte nicht gespeichert werden");
  }
}

// Only the flag changes; the row and everything that refers to it remain, which is why Delete
// names this as the alternative.
void Repository::Deactivate(int64_t id) const { DB.exec("UPDATE `betriebe` SET `is_active` = 0 WHERE `id` = ?", {id}); }

// Counts documents first and stock movements second, so a business with both is refused with the
// number of its documents. An id that does not exist passes both counts with 0, and the DELETE
// then matches no row without an error.
void Repository::Delete(int64_t id) const {
  const int64_t n = DB.queryRow("SELECT COUNT(*) FROM `documents` WHERE `betrieb_id` = ?", {id}).get<int64_t>(0);
  if (n > 0)
    throw Error("Betrieb hat " + std::to_string(n) +
                " Belege und kann nicht gelöscht werden. Deaktivieren statt löschen.");
  // Deleting the business would take its warehouses and their stock journal with it.
  const int64_t m = DB.queryRow("SELECT COUNT(*) FROM `stock_movements` m JOIN `warehouses` w ON w.`id` = "
                                "m.`warehouse_id` WHERE w.`betrieb_id` = ?",
                                {id})
                        .get<int64_t>(0);
  if (m > 0)
    throw Error("Betrieb hat " + std::to_string(m) +
                " Lagerbewegungen und kann nicht gelöscht werden. Deaktivieren statt löschen.");
  try {
    DB.exec("DELETE FROM `betriebe` WHERE `id` = ?", {id});
  } catch (const std::exception&) {
    rethrowWrapped("Betrieb konnte nicht gelöscht werden");
  }
}

void Repository::GaebEinstellen(int64_t id, bool enabled, const std::string& version) const {
  // a version the writer does not produce is refused, none given is 3.3
  std::string v = schema::WertPruefen("betriebe", "gaeb_version", version);
  // The version is stored even when the function is switched off, so a disabled business keeps a
  // usable one.
  DB.exec("UPDATE `betriebe` SET `gaeb_enabled` = ?, `gaeb_version` = ? WHERE `id` = ?",
          {enabled ? 1 : 0, v.empty() ? std::string("3.3") : v, id});
}

void Repository::PaypalLinkEinstellen(int64_t id, bool enabled) const {
  DB.exec("UPDATE `betriebe` SET `paypal_link_enabled` = ? WHERE `id` = ?", {enabled ? 1 : 0, id});
}

// Unusable numbers are turned into "none" instead of refused. Negative consultant and client
// numbers become 0 and are then stored as no value, which betriebSpalten() reads back as 0. An
// account length outside 4 to 9 becomes 0 and is stored as 0: 3 and 10 both end up as 0, while 4
// and 9 stay.
void Repository::UpdateDatevSettings(int64_t id, int64_t consultant, int64_t client, int64_t len) const {
  if (consultant < 0) consultant = 0;
  if (client < 0) client = 0;
  if (len != 0 && (len < 4 || len > 9)) len = 0;
  try {
    DB.exec("UPDATE `betriebe` SET `datev_consultant_number` = ?, `datev_client_number` = ?, "
            "`datev_account_length` = ? WHERE `id` = ?",
            // none is kept as the column keeps none, as every reader takes it
            {consultant > 0 ? db::Value(consultant) : db::Value(), client > 0 ? db::Value(client) : db::Value(), len,
             id});
  } catch (const std::exception&) {
    rethrowWrapped("DATEV-Einstellungen konnten nicht gespeichert werden");
  }
}

}  // namespace kh::betriebe
