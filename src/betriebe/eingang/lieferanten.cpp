// The supplier contact of an incoming invoice: found by its identifiers or
// name, created as "Lieferant" when it does not exist yet, with a creditor
// number and the invoice's VAT numbers recorded. The address book is one
// list for all businesses, so nothing here filters by business.
#include <fstream>
#include <re2/re2.h>
#include <sstream>

#include "betriebe/eingang/eingang.h"
#include "betriebe/eingang/eingang_intern.h"
#include "betriebe/kunden/personenkonten.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "contacts/repository.h"
#include "contacts/ustid.h"
#include "schema/regel.h"
#include "settings/settings.h"
#include "uploadpath/uploadpath.h"

namespace kh::betriebe::eingang {

namespace {

// The counter whose lock serialises every drawing of contact numbers.
const char* const kKontaktZaehler = "contact_number_next";
// Upper limit of inserts for one new contact; when the last one fails too, its error is passed on.
constexpr int kKontaktVersuche = 25;

// Reads through the transaction, so a counter value written earlier in the same transaction is
// seen. A missing row or a NULL gives def; a stored empty text is returned as it is, so an empty
// prefix stays empty.
std::string settingTx(db::Tx& tx, const std::string& key, const std::string& def) {
  auto r = tx.queryOpt("SELECT `value` FROM `settings` WHERE `key` = ?", {key});
  if (!r || !r->opt<std::string>(0)) return def;
  return r->get<std::string>(0);
}

// Value of the digits at the start: "00042-A" gives 42, "A1" gives nothing. More than 18 digits
// also give nothing, because 18 digits fit into int64_t in any case while 19 can make stoll throw.
std::optional<int64_t> fuehrendeZahl(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == 0 || i > 18) return std::nullopt;
  return std::stoll(s.substr(0, i));
}

// Turns "2026-03-10" into "10.03.2026" and ignores whatever follows the day. Needs at least ten
// characters, which the caller checks; substr throws when the text ends before the day.
std::string datumDeutsch(const std::string& iso) {
  return iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4);
}

}  // namespace

// Splits at the last number that ends the text: "Hauptstr. 12 a" gives "Hauptstr." and "12 a",
// "Straße des 17. Juni 135" gives "135" as number. Ranges such as "3-5" stay together. Without a
// trailing number, as in "12 Main Street", the whole text is returned as street, so nothing is
// lost.
std::pair<std::string, std::string> xrTrenneHausnummer(const std::string& street) {
  const std::string s = trim(street);
  if (s.empty()) return {"", ""};
  static const RE2 muster(R"(^(.*?[^\d\s])\s+(\d+\s*[a-zA-Z]?(?:\s*[-/]\s*\d+\s*[a-zA-Z]?)?)$)");
  std::string str, nr;
  if (RE2::FullMatch(s, muster, &str, &nr)) return {trim(str), trim(nr)};
  return {s, ""};
}

// The last blank separates the names: "Anna Maria Muster" gives "Anna Maria" and "Muster". A
// single word is taken as the last name.
std::pair<std::string, std::string> xrTrenneName(const std::string& person) {
  const std::string s = trim(person);
  if (s.empty()) return {"", ""};
  const size_t pos = s.rfind(' ');
  if (pos == std::string::npos || pos == 0) return {"", s};
  return {trim(s.substr(0, pos)), trim(s.substr(pos + 1))};
}

// An empty legal text gives an empty note rather than the bare introduction.
std::string xrKontaktNotiz(const std::string&, const std::string&, const std::string& legalInfo) {
  const std::string l = trim(legalInfo);
  return l.empty() ? std::string() : "Aus der eingelesenen Rechnung: " + l;
}

// Fills those columns of the contact that are still empty and leaves entered values alone. The
// keys are written into the SQL text, since column names cannot be bound, so they must be fixed
// names from the code; the values are bound. Failures are logged and not passed on.
void xrErgaenzeLeereKontaktfelder(const db::DB& db, int64_t contactID, const std::map<std::string, std::string>& fields) {
  // One read first: a known supplier usually has every field already, and
  // then nothing is written at all.
  std::string spalten;
  // NULL, empty and blank columns all come back as an empty text. The columns stand in the order
  // of the map, which the loop below relies on when it reads them by index.
  for (const auto& [spalte, wert] : fields) spalten += (spalten.empty() ? "COALESCE(TRIM(`" : ", COALESCE(TRIM(`") + spalte + "`),'')";
  std::optional<db::Row> jetzt;
  try {
    jetzt = db.queryOpt("SELECT " + spalten + " FROM `contacts` WHERE `id` = ?", {contactID});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Kontakt " + std::to_string(contactID) + " nicht lesbar: " + e.what());
  }
  size_t i = 0;
  // std::map walks the column names in alphabetical order.
  for (const auto& [spalte, wert] : fields) {
    // If the read failed or found no row, each column counts as possibly empty and its UPDATE is
    // tried; the condition there still keeps filled ones.
    const bool leer = !jetzt || jetzt->get<std::string>(i).empty();
    // Has to move on before the continue, or the index would no longer match the column name.
    ++i;
    const std::string v = trim(wert);
    if (v.empty() || !leer) continue;
    try {
      // The check for empty is repeated in the statement, so a value entered since the read is not
      // overwritten. One statement per column means that a refused value costs just that field.
      db.exec("UPDATE `contacts` SET `" + spalte + "` = ? WHERE `id` = ? AND (`" + spalte + "` IS NULL OR TRIM(`" +
                  spalte + "`) = '')",
              {v, contactID});
    } catch (const std::exception& e) {
      // Filling is a courtesy: the contact stays usable without the field.
      log::line(log::kWarnung, "Kontakt " + std::to_string(contactID) + ": Feld " + spalte +
                                   " nicht ergänzt: " + e.what());
    }
  }
}

// Draws the next contact number and moves the counter on. The caller must hold the lock on
// kKontaktZaehler in the same transaction, otherwise two draws could read the same state. With the
// counter at 7 and KT-00012 as the highest number present, it uses 13 and stores 14.
std::string nextFreeIncomingContactNumber(db::Tx& tx) {
  const std::string prefix = settingTx(tx, "contact_number_prefix", "KT-");
  int digits = 5;
  // A setting that is not a number leaves the default in place, here and for the counter below.
  if (auto d = settings::parseInt(trim(settingTx(tx, "contact_number_digits", "5")))) digits = int(*d);
  int64_t next = 1;
  if (auto n = settings::parseInt(trim(settingTx(tx, kKontaktZaehler, "1")))) next = *n;
  int64_t groesste = 0;
  for (const auto& r : tx.query("SELECT `contact_number` FROM `contacts` WHERE `contact_number` LIKE ?",
                                {prefix + "%"})) {
    const std::string nr = r.get<std::string>(0);
    // LIKE may ignore case, and it reads "_" or "%" in the prefix as wildcards, so the exact
    // prefix is compared again.
    if (nr.compare(0, prefix.size(), prefix) != 0) continue;
    if (auto z = fuehrendeZahl(nr.substr(prefix.size()))) groesste = std::max(groesste, *z);
  }
  const int64_t nummer = std::max(next, groesste + 1);
  // Part of the caller's transaction: if that is rolled back, the number is free again. Within it,
  // a second call gives the following number.
  settings::SetTx(tx, kKontaktZaehler, std::to_string(nummer + 1));
  return prefix + settings::padLeft(std::to_string(nummer), digits);
}

// Returns a two-letter country as given, in capitals, and otherwise derives it from the VAT id.
// The result is never empty: an id that is too short or does not begin with two letters gives DE.
std::string lieferantLand(const std::string& country, const std::string& vatID) {
  const std::string c = toUpper(trim(country));
  if (c.size() == 2) return c;
  const std::string u = contacts::NormalizeUStID(vatID);
  if (u.size() < 2) return "DE";
  std::string l = u.substr(0, 2);
  // VAT prefixes differ from the ISO country codes here: Greece uses EL, Northern Ireland XI.
  if (l == "EL") l = "GR";
  if (l == "XI") l = "GB";
  for (char ch : l)
    if (ch < 'A' || ch > 'Z') return "DE";
  return l;
}

// Records the main and the further VAT ids at the contact, together with their origin, such as
// "XRechnung R-7 vom 10.03.2026". Each id has its own try, so one that fails is logged and the
// rest are still recorded.
void IncomingInvoiceRepository::ustIDsAmKontaktErgaenzen(int64_t contactID, const ParsedIncomingInvoice& p) const {
  if (contactID <= 0) return;
  std::string quelle = "XRechnung";
  if (!trim(p.InvoiceNumber).empty()) quelle += " " + trim(p.InvoiceNumber);
  if (trim(p.InvoiceDate).size() >= 10) quelle += " vom " + datumDeutsch(trim(p.InvoiceDate));
  contacts::Repository kontakte(DB);
  std::vector<std::string> ids{p.VendorVatID};
  ids.insert(ids.end(), p.VendorWeitereUStIDs.begin(), p.VendorWeitereUStIDs.end());
  for (const auto& id : ids) {
    if (trim(id).empty()) continue;
    try {
      kontakte.UStIDErgaenzen(contactID, id, quelle);
    } catch (const std::exception& e) {
      log::line(log::kFehler,
                "USt-IdNr. " + id + " am Kontakt " + std::to_string(contactID) + ": " + e.what());
    }
  }
}

// Finds or creates the contact, then fills gaps, ensures a creditor number and records the VAT
// ids. A contact id of 0 means that the invoice names nobody usable or that the creation failed;
// the latter is logged, not thrown.
LieferantErgebnis IncomingInvoiceRepository::resolveSupplierContact(const ParsedIncomingInvoice& roh) const {
  ParsedIncomingInvoice p = roh;
  for (std::string* f : {&p.VendorName, &p.VendorVatID, &p.VendorTaxNumber, &p.VendorIBAN, &p.VendorBIC,
                         &p.VendorAccountHolder, &p.VendorStreet, &p.VendorZip, &p.VendorCity, &p.VendorCountry,
                         &p.VendorRegion, &p.VendorEmail, &p.VendorPhone, &p.VendorContactPerson, &p.VendorLegalInfo,
                         &p.VendorTradeName, &p.VendorPartyIdentifier, &p.VendorRegisterNumber,
                         &p.VendorElectronicAddress, &p.VendorElectronicScheme})
    *f = trim(*f);
  // The contact is a record of our own: a VAT id its rule refuses (the
  // invoice keeps it as it reads, marked) is not the supplier's.
  if (!p.VendorVatID.empty() && !schema::WertGrund("contacts", "vat_id", p.VendorVatID).empty()) p.VendorVatID.clear();
  const auto [strasse, hausnummer] = xrTrenneHausnummer(p.VendorStreet);
  const auto [vorname, nachname] = xrTrenneName(p.VendorContactPerson);
  // A trade name that merely repeats the company name, whatever its case, is dropped so that it is
  // not stored as a separate one.
  if (toLower(p.VendorTradeName) == toLower(p.VendorName)) p.VendorTradeName.clear();
  const std::string inhaber = p.VendorAccountHolder.empty() ? p.VendorName : p.VendorAccountHolder;
  // A tax number, address or e-mail alone is not enough to look up or create a supplier.
  if (p.VendorName.empty() && p.VendorVatID.empty() && p.VendorIBAN.empty() && p.VendorTradeName.empty()) return {};

  LieferantErgebnis erg;
  // A known supplier is found without the lock; only a creation queues.
  if (auto [id, kreditor] = findeLieferantKontakt(DB, p); id > 0) erg = {id, false, kreditor};
  if (erg.ContactID == 0) try {
    // Search and insert under the lock of the contact numbers: a second
    // intake of the same new supplier waits and then finds the first's
    // contact instead of creating another.
    db::mitWiederholung([&] {
      // The block can run again after a failed attempt, so it starts from an empty result.
      erg = {};
      db::Tx tx = DB.begin();
      // Must come before the search: a search made ahead of the lock could miss a contact that
      // another intake is just committing.
      settings::ZaehlerSperren(tx, kKontaktZaehler);
      auto [id, kreditor] = findeLieferantKontaktTx(tx, p);
      if (id > 0) {
        tx.commit();
        erg = {id, false, kreditor};
        return;
      }
      const std::string sql =
          "INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`, `company`, `contact_type`, `tax_id`, "
          "`vat_id`, `email`, `phone`, `street`, `house_number`, `zip_code`, `city`, `country`, `trade_name`, "
          "`party_identifier`, `register_number`, `electronic_address`, `electronic_address_scheme`, `region`, "
          "`account_holder`, `iban`, `bic`, `notes`, `is_active`) "
          "VALUES (?,?,?,?,'Lieferant',?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,1)";
      const std::string land = lieferantLand(p.VendorCountry, p.VendorVatID);
      // The loop ends by return or by an exception. Transient database errors leave it at once,
      // because they call for a new transaction, not for another number.
      for (int versuch = 1;; ++versuch) {
        const std::string nummer = nextFreeIncomingContactNumber(tx);
        try {
          int64_t neu = tx.exec(sql, {nummer, vorname, nachname, textOrNull(p.VendorName),
                                      textOrNull(p.VendorTaxNumber), textOrNull(p.VendorVatID),
                                      textOrNull(p.VendorEmail), textOrNull(p.VendorPhone),
                                      textOrNull(strasse), textOrNull(hausnummer), textOrNull(p.VendorZip),
                                      textOrNull(p.VendorCity), land, textOrNull(p.VendorTradeName),
                                      textOrNull(p.VendorPartyIdentifier), textOrNull(p.VendorRegisterNumber),
                                      textOrNull(p.VendorElectronicAddress),
                                      textOrNull(p.VendorElectronicScheme), textOrNull(p.VendorRegion),
                                      textOrNull(inhaber), textOrNull(p.VendorIBAN), textOrNull(p.VendorBIC),
                                      textOrNull(xrKontaktNotiz(p.VendorVatID, p.VendorTaxNumber,
                                                                  p.VendorLegalInfo))})
                            .lastInsertId;
          // Contact and raised counter become permanent together.
          tx.commit();
          erg = {neu, true, ""};
          return;
        } catch (const std::exception& e) {
          // A number taken outside the counter (an import with its own
          // numbers): draw the next one.
          if (versuch >= kKontaktVersuche || db::isTransient(e)) throw;
          log::line(log::kWarnung, "Kontaktnummer " + nummer + " nicht verwendbar: " + e.what());
        }
      }
    });
  } catch (const std::exception& e) {
    // The caller gets contact 0 and can carry on with the invoice without a supplier.
    log::line(log::kFehler, "Lieferant " + p.VendorName + " konnte nicht angelegt werden: " + e.what());
    return {};
  }

  // A new contact already received these values in the INSERT. For an existing one the country is
  // passed as the invoice has it, not through lieferantLand, so a derived "DE" does not end up in
  // a known contact.
  if (!erg.Created) {
    xrErgaenzeLeereKontaktfelder(DB, erg.ContactID,
                                 {{"iban", p.VendorIBAN},
                                  {"bic", p.VendorBIC},
                                  {"account_holder", inhaber},
                                  {"email", p.VendorEmail},
                                  {"phone", p.VendorPhone},
                                  {"street", strasse},
                                  {"house_number", hausnummer},
                                  {"zip_code", p.VendorZip},
                                  {"city", p.VendorCity},
                                  {"country", p.VendorCountry},
                                  {"tax_id", p.VendorTaxNumber},
                                  {"vat_id", p.VendorVatID},
                                  {"first_name", vorname},
                                  {"last_name", nachname},
                                  {"trade_name", p.VendorTradeName},
                                  {"party_identifier", p.VendorPartyIdentifier},
                                  {"register_number", p.VendorRegisterNumber},
                                  {"electronic_address", p.VendorElectronicAddress},
                                  {"electronic_address_scheme", p.VendorElectronicScheme},
                                  {"region", p.VendorRegion}});
  }
  // True for a new contact and for a found one without a number. If the assignment fails, the
  // contact is still returned, with the number left empty.
  if (erg.CreditorNumber.empty()) {
    try {
      erg.CreditorNumber = CreditorRepository(DB).AssignKreditor(erg.ContactID, "").Number;
    } catch (const std::exception& e) {
      log::line(log::kFehler,
                "Kreditorennummer für Kontakt " + std::to_string(erg.ContactID) + " nicht vergeben: " + e.what());
    }
  }
  ustIDsAmKontaktErgaenzen(erg.ContactID, p);
  return erg;
}

// Links an unbooked invoice to a supplier contact and returns its id and whether it was created
// now. {0, false} means that no link was set: invoice unreadable, booked or paid, no contact
// found, or the update did not take effect.
std::pair<int64_t, bool> IncomingInvoiceRepository::LieferantSicherstellen(int64_t id) const {
  IncomingInvoice inv;
  try {
    inv = Get(id);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Lieferant der Eingangsrechnung " + std::to_string(id) + ": " + e.what());
    return {0, false};
  }
  if (inv.Status == "booked" || inv.Status == "paid") return {0, false};
  // An existing link is kept while its contact is active; one to a deactivated or deleted contact
  // is resolved anew.
  if (inv.ContactID.value_or(0) > 0 &&
      DB.queryOpt("SELECT 1 FROM `contacts` WHERE `id` = ? AND `is_active` = 1", {*inv.ContactID}))
    return {*inv.ContactID, false};

  // The supplier data from the invoice's own columns, used when the XML cannot be read or is
  // refused.
  ParsedIncomingInvoice minimal;
  minimal.VendorName = trim(inv.VendorName);
  minimal.VendorVatID = trim(inv.VendorVatID.value_or(""));
  minimal.VendorIBAN = trim(inv.VendorIBAN);
  minimal.VendorBIC = trim(inv.VendorBIC);
  const bool ausXML = !trim(inv.XMLPath).empty() || inv.SourceFormat == "zugferd" ||
                      inv.SourceFormat == "xrechnung_cii" || inv.SourceFormat == "xrechnung_ubl";
  LieferantErgebnis erg;
  // Set after the contact was resolved from the XML. From then on the fallback is skipped, even if
  // that gave contact 0.
  bool gelesen = false;
  if (!trim(inv.XMLPath).empty() && !UploadsDir.empty()) {
    try {
      std::ifstream f(uploadpath::Resolve(UploadsDir, trim(inv.XMLPath)), std::ios::binary);
      // Caught just below, so a missing file leads to a warning and the fallback, not to a failure
      // of the call.
      if (!f) throw Error("Datei nicht lesbar");
      std::ostringstream buf;
      buf << f.rdbuf();
      // held to the rules as at the intake: the contact takes only what its
      // columns take
      ParsedIncomingInvoice p = ParseXRechnungXML(buf.str());
      std::vector<std::string> hinweise;
      if (const std::string m = ERechnungPruefen(p, hinweise); !m.empty()) throw Invalid(m);
      erg = resolveSupplierContact(p);
      gelesen = true;
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "XML der Eingangsrechnung " + std::to_string(id) + ": " + e.what());
    }
  }
  if (!gelesen) {
    // Creating from the columns needs an XML origin plus a name or VAT id. An invoice with nothing
    // but an IBAN is merely searched for.
    if (ausXML && (!minimal.VendorName.empty() || !minimal.VendorVatID.empty()))
      erg = resolveSupplierContact(minimal);
    else
      // Hand captures and plain PDFs only ever get an existing contact.
      erg.ContactID = findeLieferantKontakt(DB, minimal).first;
  }
  if (erg.ContactID <= 0) return {0, false};
  try {
    // The status is checked again in the statement, as the invoice may have been booked since it
    // was read. Then no row changes and {0, false} is returned, though a contact created above
    // remains.
    auto r = DB.exec(
        "UPDATE `incoming_invoices` SET `contact_id` = ? WHERE `id` = ? AND `status` NOT IN ('booked','paid')",
        {erg.ContactID, id});
    if (r.rowsAffected != 1) return {0, false};
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Lieferant der Eingangsrechnung " + std::to_string(id) + " nicht gesetzt: " + e.what());
    return {0, false};
  }
  return {erg.ContactID, erg.Created};
}

}  // namespace kh::betriebe::eingang
