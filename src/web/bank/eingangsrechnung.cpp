/*
 * Records an incoming invoice for an outgoing payment of a bank import and books both together.
 * The upload handler stores a file and returns the values that pre-fill the dialog; the booking
 * handler later receives that invoice's id, or a completely new invoice, and the discard handler
 * takes an unused upload back. The expense account is proposed from a chain of sources, with or
 * without an invoice. File, contact and invoice are saved before the booking transaction starts,
 * so the booking handler removes by hand what it created when a later step fails. A stored file
 * may be shared, which is why an invoice row has to be deleted before its file.
 */
#include "web/bank/eingangsrechnung.h"
#include "web/zahlfelder.h"

#include <boost/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "audit/audit.h"
#include "auth/service.h"
#include "betriebe/eingang/dateibezug.h"
#include "betriebe/eingang/eingang.h"
#include "betriebe/eingang/rechnung.h"
#include "betriebe/kunden/personenkonten.h"
#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "contacts/repository.h"
#include "contacts/sepa.h"
#include "finance/bankimport/buchung.h"
#include "finance/bankimport/regeln.h"
#include "finance/bankimport/status.h"
#include "finance/bankimport/zeilen_abgleich.h"
#include "finance/accounts.h"
#include "finance/belege.h"
#include "fmtde/fmtde.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "money/money.h"
#include "uploadpath/uploadpath.h"
#include "web/anfrage.h"
#include "web/bank/freigabe.h"
#include "web/bank/bestaetigen.h"
#include "web/bank/upload.h"
#include "web/betrieb_zugriff.h"
#include "web/betriebe/extras.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace ein = betriebe::eingang;

namespace {

// Applies to each uploaded file on its own, not to the sum of a request.
constexpr int64_t kErGrenze = 104857600;  // 100 MiB
constexpr const char* kErZuGross =
    "Die Datei ist größer als 100 MB. Eingangsrechnungen dürfen einschließlich der eingebetteten Anhänge höchstens "
    "100 MB groß sein.";
constexpr const char* kErRecht = "Für das Erfassen von Eingangsrechnungen fehlt die Berechtigung „Eingangsrechnungen“.";

// Amounts are rounded to cents with this before they are compared; the comparisons then use half a
// cent (0.005) as tolerance, because doubles cannot hold most cent values exactly.
double erCent(double v) { return money::RoundN(v, 2); }

// 119,00: two decimals, decimal comma, no thousands separator.
std::string erZahl(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.2f", erCent(v));
  std::string t = b;
  for (char& c : t)
    if (c == '.') c = ',';
  return t;
}

void erJSON(httpd::Response& w, int status, const boost::json::object& o) {
  w.header().set("Content-Type", "application/json");
  w.writeHeader(status);
  w.write(boost::json::serialize(o));
}

// All four handlers ask for this right before they read a bank line or an invoice. Access to the
// business concerned is a separate check and does not follow from it.
bool erDarf(httpd::Request& r) { return auth::Can(userFromContext(r), "betriebe.incoming"); }

// The file of the field, read whole.
std::string erDateiInhalt(const httpd::FileHeader& d) { return d.read(); }

// A stored file is removed only when no incoming invoice refers to it: two
// uploads within one second may share a stored name.
void erDateiEntfernen(Server& s, const std::string& rel) {
  // An empty path means that nothing was stored, so cleanup code can call this without asking
  // first.
  if (trim(rel).empty()) return;
  try {
    if (ein::EingangsrechnungenMitDatei(s.DB, rel) > 0) return;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Verwendung einer Rechnungsdatei prüfen: ") + e.what());
    // When the use of the file cannot be determined it is kept: a leftover file only costs space,
    // while a wrongly removed one would leave an invoice without its document.
    return;
  }
  // The error_code form keeps a failed removal from throwing out of a cleanup. A file that is
  // already gone counts as removed and is not logged.
  std::error_code ec;
  std::filesystem::remove(uploadpath::Resolve(s.UploadsDir, rel), ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    log::line(log::kWarnung, "Bankimport: Rechnungsdatei nicht entfernt: " + ec.message());
}

// An id from the form wins over the current business and is returned unchecked, so the callers
// test access to the result themselves.
int64_t erBetrieb(Server& s, httpd::Request& r, int64_t gegeben) {
  if (gegeben > 0) return gegeben;
  try {
    return currentBetrieb(s, r).ID;
  } catch (const std::exception&) {
    return 0;  // no current business: the caller asks for one
  }
}

struct Kontaktdaten {
  int64_t ID = 0;
  std::string Label, VatID, IBAN, BIC;
};

std::optional<Kontaktdaten> erKontakt(Server& s, int64_t id) {
  if (id < 1) return std::nullopt;
  auto z = finance::AktiverKontaktLesen(s.DB, id);
  if (!z) return std::nullopt;
  Kontaktdaten k;
  k.ID = z->ID;
  k.Label = trim(z->Company);
  // The outer trim matters when one name is missing: an empty first name and "Muster" would
  // otherwise give a label with a leading space.
  if (k.Label.empty()) k.Label = trim(trim(z->FirstName) + " " + trim(z->LastName));
  k.VatID = z->VatID;
  k.IBAN = z->IBAN;
  k.BIC = z->BIC;
  return k;
}

// Without a proposal the reply carries an empty object instead of an account with id 0.
boost::json::object erVorschlagJSON(const AufwandskontoVorschlag& v) {
  if (v.ID < 1) return {};
  return {{"id", v.ID}, {"label", v.Label}, {"quelle", v.Quelle}};
}

}  // namespace

// Names the kind of a file from its first bytes: "pdf", "bild", "xml", or "" for anything the
// dialog does not accept. File name and declared type play no part, so callers must pass the start
// of the content.
std::string biUploadDateiArt(std::string_view kopf) {
  auto beginnt = [&](std::string_view m) { return kopf.substr(0, m.size()) == m; };
  // The length 4 is given because both signatures contain a zero byte. Built from the bare
  // literal, the second view would end after "MM", and any text starting with these letters would
  // count as an image.
  if (beginnt(std::string_view("II*\0", 4)) || beginnt(std::string_view("MM\0*", 4))) return "bild";
  const std::string art = ein::ErkannterDateityp(kopf);
  if (art == "pdf") return "pdf";
  if (art == "png" || art == "jpg" || art == "webp") return "bild";
  // Text that starts with "<" is XML only when it is no page a browser runs.
  if (art == "xml" && finance::BelegInhaltstyp(kopf)) return "xml";
  return "";
}

// Returns "<number> <name>" only for an account that exists, is active and is of the expense type.
// The same test filters the proposals and checks the account posted with the form, so an account
// that can be proposed can also be booked.
std::optional<std::string> aktivesAufwandskonto(Server& s, int64_t accountID) {
  if (accountID < 1) return std::nullopt;
  try {
    const auto a = finance::AccountRepository(s.DB).Get(accountID);
    if (!a.IsActive || a.AccountType != "expense") return std::nullopt;
    return trim(a.AccountNumber + " " + a.Name);
  } catch (const db::NoRows&) {
    return std::nullopt;  // no such account: nothing to propose
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Aufwandskonto lesen: ") + e.what());
    return std::nullopt;
  }
}

// Finds the supplier behind a bank line, first by its direct debit data, else by the
// counterparty's IBAN. The result is 0 when there is no match or the lookup fails; a failure is
// logged and the caller goes on without a contact.
int64_t biKontaktDerBewegung(Server& s, const finance::BankImportTransaction& t) {
  const std::string glaeubiger = trim(t.SepaCreditorID.value_or("")), mandat = trim(t.MandateID.value_or(""));
  try {
    // A line with a creditor identifier or a mandate is judged by these alone. If no contact is
    // assigned to them the answer is 0, and the IBAN is not tried as a second guess.
    if (!glaeubiger.empty() || !mandat.empty()) {
      if (auto k = contacts::LadeLastschriftZuordnung(s.DB).Kontakt(glaeubiger, mandat)) return k->ContactID;
      return 0;
    }
    std::string iban;
    // Upper case and no spaces, so that "de12 3456" is searched as "DE123456".
    for (char c : toUpper(t.CounterpartyIban().value_or("")))
      if (c != ' ') iban += c;
    if (iban.empty()) return 0;
    return finance::EinzigerAktiverKontaktMitIban(s.DB, iban);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Kontakt der Bewegung: ") + e.what());
    return 0;
  }
}

AufwandskontoVorschlag biAufwandskontoVorschlag(Server& s, const ein::IncomingInvoice* inv,
                                                const finance::BankImportTransaction* t, int64_t contactID,
                                                int64_t betriebID) {
  // Every candidate passes through here. An account that has been deactivated or is no expense
  // account yields nothing, and the search moves on to the next source instead of ending. The text
  // names the source that supplied the account.
  auto nimm = [&](int64_t id, const std::string& quelle) -> std::optional<AufwandskontoVorschlag> {
    if (auto l = aktivesAufwandskonto(s, id)) return AufwandskontoVorschlag{id, *l, quelle};
    return std::nullopt;
  };
  if (inv) {
    // The sources are tried from the most specific to the most general: the invoice itself, the
    // supplier, a learned rule, earlier bank bookings, the business, the general default. The
    // first usable account ends the search. The lookups that can fail log their error and let the
    // next source try.
    if (betriebID < 1) betriebID = inv->BetriebID;
    if (auto v = nimm(inv->ExpenseAccountID.value_or(0), "an der Rechnung hinterlegt (Buchungs-Vorschlag des Lieferanten)"))
      return *v;
  }
  // The supplier lookup works on a copy, so the caller's invoice stays unchanged. The account
  // already tried above is cleared in it, because the lookup is meant to find one from the
  // supplier.
  ein::IncomingInvoice kopie;
  if (inv) kopie = *inv;
  kopie.ExpenseAccountID.reset();
  // With an invoice the copy keeps the invoice's own business; the betriebID passed in then only
  // steers the default accounts at the end.
  if (!inv) kopie.BetriebID = betriebID;
  if (!kopie.ContactID.value_or(0) && contactID > 0) kopie.ContactID = contactID;
  // The contact's label fills in only for a missing vendor name. When it does, a VAT id of the
  // contact also replaces the one in the copy.
  if (trim(kopie.VendorName).empty() && contactID > 0)
    if (auto k = erKontakt(s, contactID)) {
      kopie.VendorName = k->Label;
      if (!k->VatID.empty()) kopie.VendorVatID = k->VatID;
    }
  // The lookup needs a business and at least one hint at the supplier, either a contact or a name.
  // Otherwise the search goes straight to the bank line.
  if (kopie.BetriebID > 0 && (kopie.ContactID.value_or(0) > 0 || !trim(kopie.VendorName).empty())) {
    try {
      const auto v = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir).ComputeSuggestedAccounts(kopie);
      const std::string quelle = v.ExpenseSource == "vorschlag" ? "gespeicherter Buchungs-Vorschlag des Lieferanten"
                                 : v.ExpenseSource == "kontakt" ? "Standard-Aufwandskonto des Kontakts"
                                 : v.ExpenseSource == "historie" ? "frühere Eingangsrechnung dieses Lieferanten"
                                                                 : "Vorschlag zum Lieferanten";
      if (auto r = nimm(v.ExpenseAccountID, quelle)) return *r;
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Bankimport: Lieferantenvorschlag: ") + e.what());
    }
  }
  if (t) {
    try {
      if (auto regel = finance::SuggestBankImportRule(
              s.DB, finance::RegelZeile{t->DebtorName.value_or(""), t->DebtorIBAN.value_or(""),
                                        t->CreditorName.value_or(""), t->CreditorIBAN.value_or(""), t->Amount,
                                        t->Reference.value_or("")}))
        if (auto r = nimm(regel->DebitAccountID,
                          "gelernte Zuordnung „" + (trim(regel->Label).empty() ? std::string("wiederkehrende Zahlung")
                                                                                : trim(regel->Label)) +
                              "“"))
          return *r;
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Bankimport: Regel zum Aufwandskonto: ") + e.what());
    }
    // Earlier bank bookings to the same counterparty.
    std::string iban;
    for (char c : toUpper(trim(t->CreditorIBAN.value_or(""))))
      if (c != ' ') iban += c;
    const std::string name = trim(t->CreditorName.value_or(""));
    // An IBAN of 14 characters or fewer is treated as absent, and the name alone then carries the
    // search. With neither of them the query is skipped, since it would have nothing to match.
    if (iban.size() > 14 || !name.empty()) {
      try {
        for (int64_t konto : finance::FruehereAufwandskontenDerGegenseite(s.DB, t->ID, iban.size() > 14 ? iban : "",
                                                                           toLower(name)))
          if (auto r = nimm(konto, "frühere Bankbuchung an " + (name.empty() ? std::string("diese Gegenseite") : name)))
            return *r;
      } catch (const std::exception& e) {
        log::line(log::kWarnung, std::string("Bankimport: frühere Bankbuchungen: ") + e.what());
      }
    }
  }
  if (betriebID > 0) {
    try {
      const auto b = betriebe::Repository(s.DB).Get(betriebID);
      if (auto r = nimm(b.MainDBExpenseAccountID.value_or(0), "Standard-Aufwandskonto des Betriebs")) return *r;
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Bankimport: Betrieb zum Aufwandskonto: ") + e.what());
    }
  }
  if (auto r = nimm(aufwandskontoVorschlag(s, 0, betriebID).first, "Standard-Aufwandskonto")) return *r;
  return {};
}

// Answers the dialog's question for an expense account when no invoice exists yet, for example
// after the user picked another supplier or business. It only reads and can be repeated freely.
void handleBankImportEingangKonto(Server& s, httpd::Request& r, httpd::Response& w) {
  const int64_t betrieb = formGanzzahl(ersterWert(r, "betrieb_id"));
  // The business is optional here. Without one the access check is skipped, and the proposal then
  // also leaves out the supplier lookup and the default of the business, which both need it.
  if (!erDarf(r) || (betrieb >= 1 && !requireBetriebAccess(s, r, betrieb))) return erJSON(w, 403, {{"ok", false}});
  finance::BankImportTransaction t;
  try {
    t = s.BankImports->GetTransaction(formGanzzahl(ersterWert(r, "tx_id")));
  } catch (const std::exception&) {
    return erJSON(w, 404, {{"ok", false}});
  }
  // Only money going out can pay an incoming invoice. A credit or a line of 0.00 gets the same
  // answer as an unknown line.
  if (!(t.Amount < 0)) return erJSON(w, 404, {{"ok", false}});
  int64_t kontakt = formGanzzahl(ersterWert(r, "contact_id"));
  // A contact chosen in the dialog wins; the bank line is asked only when none was sent.
  if (kontakt < 1) kontakt = biKontaktDerBewegung(s, t);
  erJSON(w, 200, {{"ok", true}, {"konto", erVorschlagJSON(biAufwandskontoVorschlag(s, nullptr, &t, kontakt, betrieb))}});
}

// Creates or completes an incoming invoice and books it with its payment. All form checks come
// first and write nothing. Then the contact, the file and the invoice are stored one after the
// other, and a single transaction finally writes the booking and marks the bank line.
void handleBankImportEingangsrechnung(Server& s, httpd::Request& r, httpd::Response& w) {
  try {
    httpd::parseAnyFormMax(&r, 20 * 1048576);
  } catch (const std::exception&) {
    httpd::httpError(w, "ungültige Anfrage", 400);
    return;
  }
  // Read before any check, because even a refusal must know whether the caller expects JSON or a
  // page.
  const bool json = !r.formValue("_ajax").empty();
  if (r.multipartForm)
    for (const auto& [_, dateien] : r.multipartForm->file)
      for (const auto& d : dateien)
        if (d.size > kErGrenze) {
          if (json) return erJSON(w, 200, {{"ok", false}, {"message", kErZuGross}});
          httpd::httpError(w, kErZuGross, 413);
          return;
        }
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) {
    if (json) return erJSON(w, 403, {{"ok", false}, {"message", "Sicherheitsprüfung fehlgeschlagen – bitte die Seite neu laden."}});
    return csrfUngueltig(s, w, r);
  }
  const std::string ziel = safeBankImportReturnTo(r.formValue("return_to"));
  // Ends the request in either style. The JSON form answers with status 200 even for a refusal and
  // reports the outcome in "ok"; a booking id is sent only on success.
  auto antwort = [&](bool ok, const std::string& text, int64_t buchung) {
    if (json) return erJSON(w, 200, {{"ok", ok}, {"message", text}, {"booking_id", ok ? buchung : 0}});
    weiterMitMeldung(w, r, ziel, ok ? "success" : "error", text);
  };
  const auth::User* u = userFromContext(r);
  if (!erDarf(r)) return antwort(false, kErRecht, 0);
  const int64_t userID = u->ID;
  auto feld = [&](const char* n) { return trim(r.formValue(n)); };
  Zahlleser z;
  // each figure by the rule of its column: the totals the invoice's, the VAT
  // per rate its VAT rows'
  auto betragFeld = [&](const char* n, const char* label) {
    const std::string_view name = n;
    if (name.starts_with("tax_")) return z.betrag(feld(n), "incoming_invoice_taxes", "tax_amount", label);
    return z.betrag(feld(n), "incoming_invoices", n, label);
  };

  finance::BankImportTransaction t;
  try {
    t = s.BankImports->GetTransaction(formGanzzahl(feld("tx_id")));
  } catch (const std::exception&) {
    return antwort(false, "Bankposition nicht gefunden.", 0);
  }
  if (!(t.Amount < 0)) return antwort(false, "Eine Eingangsrechnung lässt sich nur zu einem Geldausgang erfassen.", 0);
  if (auto m = laengenFehler(r.form, "_finance_bank_import"); !m.empty()) return antwort(false, m, 0);
  // An early answer that spares the user a useless entry. It does not protect against two requests
  // at once; the check under the lock in the booking transaction does that.
  if (t.Status == "booked" || t.BookingID.value_or(0) > 0)
    return antwort(false, "Diese Position ist bereits gebucht – es wurde nichts angelegt. Bitte die Seite neu laden.", 0);
  finance::BankImport lauf;
  try {
    lauf = s.BankImports->GetImport(t.ImportID);
  } catch (const std::exception&) {
    return antwort(false, "Importlauf nicht gefunden.", 0);
  }
  bankImportQuelleSetzen(s, t, lauf);
  // The money side of the booking. It is resolved before anything is created, so that a bank
  // account without a ledger account leaves no half-finished invoice behind.
  const int64_t geldkonto = bankImportGeldkonto(s, lauf);
  if (geldkonto < 1)
    return antwort(false, "Für dieses Bankkonto ist kein Hauptbuch-Konto hinterlegt – bitte zuerst in den Bankkonten zuordnen.", 0);
  const int64_t betrieb = erBetrieb(s, r, formGanzzahl(feld("betrieb_id")));
  if (betrieb < 1 || !requireBetriebAccess(s, r, betrieb))
    return antwort(false, "Bitte einen Betrieb wählen, für den Sie berechtigt sind.", 0);
  betriebe::Betrieb b;
  try {
    b = betriebe::Repository(s.DB).Get(betrieb);
  } catch (const std::exception&) {
    return antwort(false, "Betrieb nicht gefunden.", 0);
  }
  // The line's amount is negative; from here on the payment is a positive figure, so -119.00
  // becomes 119.00 and can be compared with the invoice.
  const double zahlung = erCent(std::fabs(t.Amount));
  const std::string zahltag = bankImportBookingDate(t);
  const auto repo = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);

  // The figures of the form, or of a picked e-invoice.
  std::string nummer = feld("invoice_number"), datum = feld("invoice_date");
  double netto = betragFeld("total_net", "Netto"), st19 = betragFeld("tax_19", "USt 19 %"),
         st7 = betragFeld("tax_7", "USt 7 %");
  double weitererSatz = z.prozent(feld("tax_other_rate"), "weiterer Steuersatz"),
         weitere = betragFeld("tax_other", "weitere USt"), brutto = betragFeld("total_gross", "Brutto");
  datum = z.datum(datum, "Rechnungsdatum");
  // The reader collects the errors of the amounts, the rate and the date read above. Those figures
  // must not be used before this check, since a field that failed to parse has no meaningful
  // value.
  if (!z.fehler().empty()) return antwort(false, z.fehler(), 0);
  // The id of an invoice that is already stored, such as one from the upload handler; 0 or less
  // means that this request creates a new one.
  const int64_t gewaehlt = formGanzzahl(feld("incoming_id"));
  std::optional<ein::IncomingInvoice> vorhanden;
  bool eRechnung = false;
  // What a final invoice names as paid before it (its down payments): the
  // line pays the rest.
  double vorab = 0;
  if (gewaehlt > 0) {
    try {
      vorhanden = repo.Get(gewaehlt);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "gewählte Eingangsrechnung " + std::to_string(gewaehlt) + " nicht lesbar: " + e.what());
      vorhanden.reset();
    }
    // An id that cannot be read and an invoice of another business get the same answer.
    if (!vorhanden || vorhanden->BetriebID != betrieb)
      return antwort(false, "Die hochgeladene Eingangsrechnung wurde nicht gefunden oder gehört zu einem anderen Betrieb.", 0);
    if (vorhanden->Status == "booked" || vorhanden->Status == "paid" || vorhanden->Status == "cancelled")
      return antwort(false, "Diese Eingangsrechnung ist bereits gebucht – bitte über „Eingangsrechnung suchen“ zuordnen.", 0);
    if (vorhanden->TotalGross < 0)
      return antwort(false, "Gutschriften lassen sich hier nicht mit einer Ausgabe buchen – bitte in der Eingangsrechnung bearbeiten.", 0);
    const std::string& sf = vorhanden->SourceFormat;
    // For an e-invoice the stored figures are binding and replace what the form sent. For any
    // other stored invoice the form's figures are saved.
    eRechnung = !trim(vorhanden->XMLPath).empty() || sf == "zugferd" || sf == "xrechnung_cii" || sf == "xrechnung_ubl";
    if (!eRechnung && ein::IsForeignCurrency(*vorhanden))
      return antwort(false, "Die Eingangsrechnung lautet auf Fremdwährung – bitte in der Eingangsrechnung bearbeiten und über „Eingangsrechnung suchen“ zuordnen.", 0);
    if (eRechnung) {
      // The totals are in the invoice's currency while the payment is in euros. An empty result
      // means that there is no exchange rate, and then the two cannot be compared.
      const auto be = ein::InEuro(*vorhanden, vorhanden->TotalGross), ne = ein::InEuro(*vorhanden, vorhanden->TotalNet);
      if (!be || !ne)
        return antwort(false, "Die E-Rechnung lautet auf Fremdwährung ohne Wechselkurs – bitte zuerst in der Eingangsrechnung einen Kurs hinterlegen.", 0);
      // The booking splits the VAT by the invoice's own rows.
      nummer = vorhanden->InvoiceNumber;
      datum = vorhanden->InvoiceDate.substr(0, std::min<size_t>(10, vorhanden->InvoiceDate.size()));
      brutto = erCent(*be);
      netto = erCent(*ne);
      // What it counts as settled before it (BT-113): no payment of ours.
      const double vorabW = std::max(0.0, vorhanden->PrepaidAmount);
      // The comparison is made in the invoice's currency, the conversion after it. With 1190.00
      // gross and 400.00 prepaid, 790.00 stay due. A prepaid amount that reaches the whole gross
      // is taken as 0, so that the invoice remains payable by this line.
      vorab = vorabW < vorhanden->TotalGross - 0.005 ? erCent(ein::InEuro(*vorhanden, vorabW).value_or(0)) : 0;
      st19 = st7 = 0;
      // The whole VAT goes into one sum, for example 119.00 - 100.00 = 19.00. The rate is set to 1
      // merely to pass the check below that asks for a rate with a further VAT amount; the save
      // marks the tax fields as not given for an e-invoice.
      weitere = erCent(brutto - netto);
      weitererSatz = std::fabs(weitere) >= 0.005 ? 1 : 0;
    }
  }
  // A missing invoice date becomes the booking date of the payment. The validity check follows, so
  // it covers the form's date, the e-invoice's and this fallback alike.
  if (datum.empty()) datum = zahltag;
  if (!fmtde::isoDatumGueltig(datum)) return antwort(false, "Bitte ein gültiges Rechnungsdatum angeben.", 0);
  if (nummer.empty()) return antwort(false, "Bitte die Rechnungsnummer angeben.", 0);
  if (std::fabs(weitere) >= 0.005 && !(weitererSatz > 0))
    return antwort(false, "Bitte zum weiteren USt-Betrag den Steuersatz angeben.", 0);
  const double steuer = erCent(weitere + st19 + st7);
  // A gross of 0 counts as left blank and is computed: 100.00 net and 19.00 VAT give 119.00. A
  // gross that was entered is kept as it is.
  if (std::fabs(brutto) < 0.005) brutto = erCent(steuer + netto);
  if (!(brutto > 0) || netto < 0 || steuer < 0)
    return antwort(false, "Bitte Netto, Umsatzsteuer und Brutto der Rechnung angeben (positive Beträge).", 0);
  if (steuer > brutto + 0.005)
    return antwort(false, "Die Umsatzsteuer ist höher als der Bruttobetrag – bitte die Beträge prüfen.", 0);
  // With 119.00 due, a payment of 119.00 settles the invoice, and one of 100.00 is a partial
  // payment that leaves 19.00 open. A payment of 130.00 is refused, because 11.00 of it would have
  // no counterpart in the invoice.
  const double faellig = erCent(brutto - vorab);
  if (faellig < zahlung - 0.005)
    return antwort(false, "Der Rechnungsbetrag (" + erZahl(faellig) + " €) ist kleiner als die Zahlung (" + erZahl(zahlung) +
                              " €) – der Rest bliebe ungebucht. Bitte die Beträge prüfen.",
                   0);
  const bool teilzahlung = faellig > zahlung + 0.005;
  if (teilzahlung && b.MainDBPayableAccountID.value_or(0) < 1)
    return antwort(false, "Die Rechnung ist höher als die Zahlung (Teilzahlung). Das geht nur mit einem Verbindlichkeitskonto im Betrieb – bitte Beträge prüfen oder das Konto in den Betriebseinstellungen hinterlegen.", 0);
  const int64_t aufwand = formGanzzahl(feld("expense_account_id"));
  // The posted id is checked again, because it need not be one that was proposed.
  if (!aktivesAufwandskonto(s, aufwand)) return antwort(false, "Bitte ein Aufwandskonto wählen.", 0);

  // The supplier: a contact, or typed by hand.
  int64_t kontakt = 0;
  std::string lieferant, ustID, iban, bic;
  contacts::Input getippt;
  const bool vonHand = !feld("vendor_manual").empty();
  if (vonHand) {
    const std::string firma = feld("v_company"), vor = feld("v_first_name"), nach = feld("v_last_name");
    // A company name is enough on its own; a person needs both first and last name. The company
    // wins as the supplier's name when all of them are given.
    if (firma.empty() && (vor.empty() || nach.empty()))
      return antwort(false, "Lieferant: Bitte einen Firmennamen oder Vor- und Nachnamen angeben.", 0);
    lieferant = firma.empty() ? trim(vor + " " + nach) : firma;
    ustID = feld("v_vat_id");
    for (char c : toUpper(feld("v_iban")))
      if (c != ' ') iban += c;
    bic = toUpper(feld("v_bic"));
    getippt.FirstName = vor;
    getippt.LastName = nach;
    getippt.Company = firma;
    getippt.Email = feld("v_email");
    getippt.Street = feld("v_street");
    getippt.HouseNumber = feld("v_house_number");
    getippt.ZipCode = feld("v_zip");
    getippt.City = feld("v_city");
    getippt.Country = toUpper(feld("v_country"));
    getippt.VatID = ustID;
    getippt.IBAN = iban;
    getippt.BIC = bic;
  } else {
    kontakt = formGanzzahl(feld("contact_id"));
    if (kontakt < 1)
      return antwort(false, "Bitte den Lieferanten aus den Kontakten wählen – oder „Lieferant von Hand eintragen“ aktivieren.", 0);
    const auto k = erKontakt(s, kontakt);
    if (!k) return antwort(false, "Der gewählte Kontakt wurde nicht gefunden.", 0);
    lieferant = k->Label;
    ustID = k->VatID;
    for (char c : toUpper(k->IBAN))
      if (c != ' ') iban += c;
    bic = k->BIC;
  }
  // Without an IBAN of the supplier the counterparty's IBAN on the bank line is taken, for a
  // chosen contact as well as for one typed by hand. It ends up on the invoice and on a newly
  // saved contact.
  if (iban.empty())
    for (char c : t.CounterpartyIban().value_or(""))
      if (c != ' ') iban += c;

  // From here on what this request creates is removed again on failure.
  int64_t angelegt = 0, neuerKontakt = 0;
  std::string kreditorHinweis;
  std::string gespeichert;
  // Undoes what this request has stored so far. It captures by reference and sees ids that are set
  // later, so it can be called at any point. Each step catches its own error so that the next
  // still runs. The file comes last, because it is kept as long as an invoice refers to it. An
  // invoice that was picked is never deleted, since its id is not in angelegt.
  auto aufraeumen = [&] {
    if (neuerKontakt > 0) {
      try {
        s.Contacts->Delete(neuerKontakt);
      } catch (const std::exception& e) {
        log::line(log::kHinweis, "Bankimport: angelegter Kontakt " + std::to_string(neuerKontakt) +
                                     " bleibt bestehen: " + e.what());
      }
    }
    if (angelegt > 0) {
      try {
        repo.Delete(angelegt);
      } catch (const std::exception& e) {
        log::line(log::kFehler, "Bankimport-Eingangsrechnung " + std::to_string(angelegt) + " nicht entfernt: " + e.what());
      }
    }
    erDateiEntfernen(s, gespeichert);
  };
  // The supplier typed by hand kept as a contact: it becomes the invoice's.
  if (vonHand && !feld("save_contact").empty()) {
    if (getippt.Country.empty()) getippt.Country = "DE";
    if (getippt.Salutation.empty() && !trim(getippt.Company).empty()) getippt.Salutation = "Firma";
    // The typed IBAN was copied before the fallback to the bank line, so an empty one is filled in
    // here. The account holder then comes from the line as well, but only if there is an IBAN for
    // it to belong to.
    if (getippt.IBAN.empty()) getippt.IBAN = iban;
    if (getippt.AccountHolder.empty() && !getippt.IBAN.empty()) getippt.AccountHolder = trim(t.CounterpartyName());
    try {
      neuerKontakt = s.Contacts->CreateForImport("", getippt);
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("Bankimport: Kontakt anlegen: ") + e.what());
      return antwort(false, "Kontakt konnte nicht angelegt werden: " + anzeigeText(e), 0);
    }
    kontakt = neuerKontakt;
    protokollieren(s, r, "create", "contact", std::to_string(neuerKontakt));
    if (!feld("assign_creditor").empty()) {
      // A creditor number is an extra: if it cannot be assigned, the contact stays, the booking
      // goes on, and the reason appears in the final message.
      try {
        kreditorHinweis = " Kreditor " + betriebe::CreditorRepository(s.DB).AssignKreditor(neuerKontakt, "").Number + " angelegt.";
      } catch (const std::exception& e) {
        kreditorHinweis = " Kreditorennummer nicht vergeben: " + anzeigeText(e);
      }
    }
  }
  std::string dateiHash;
  // A picked invoice already has its document, so a file sent along with it is ignored.
  if (!vorhanden)
    if (const httpd::FileHeader* d = r.multipartForm ? r.formFile("invoice_file") : nullptr; d && d->size > 0) {
      if (biUploadDateiArt(erDateiInhalt(*d).substr(0, 4096)).empty())
        return antwort(false, "Datei: „" + httpd::uploadDateiname(d->filename) +
                                  "“ ist keine PDF, E-Rechnung (XML) oder Bilddatei.",
                       0);
      try {
        std::istringstream in(erDateiInhalt(*d));
        std::tie(gespeichert, dateiHash) = repo.SaveInvoiceFile(httpd::uploadDateiname(d->filename), in);
      } catch (const std::exception& e) {
        return antwort(false, "Datei: " + anzeigeText(e), 0);
      }
      // The same content may be recorded only once per business. The copy just stored is then
      // removed, unless an existing invoice refers to that very path.
      if (auto z = ein::EingangsrechnungMitDateiHash(s.DB, betrieb, dateiHash)) {
        aufraeumen();
        return antwort(false, "Diese Datei ist bereits als Eingangsrechnung #" + std::to_string(*z) +
                                  " erfasst – bitte über „Eingangsrechnung suchen“ zuordnen.",
                       0);
      }
    }
  int64_t id = gewaehlt;
  try {
    if (!vorhanden) {
      ein::IncomingInvoiceInput in;
      in.VendorName = lieferant;
      in.VendorIBAN = iban;
      in.VendorBIC = bic;
      in.VendorVatID = ustID;
      in.InvoiceNumber = nummer;
      in.InvoiceDate = datum;
      in.DueDate = feld("due_date");
      in.TotalNet = erCent(netto);
      in.TotalTax = steuer;
      in.TotalGross = erCent(brutto);
      in.Currency = "EUR";
      in.Reference = feld("reference");
      in.Notes = feld("notes");
      in.ExpenseAccountID = aufwand;
      in.ContactID = kontakt;
      in.PdfPath = gespeichert;
      in.FileHash = dateiHash;
      in.UploadedBy = userID;
      in.ServiceDate = feld("service_date");
      try {
        // Both ids are set together. That angelegt is above 0 is what later tells an invoice of
        // this request from a picked one when something has to be undone.
        id = angelegt = repo.Create(betrieb, in);
      } catch (const std::exception& e) {
        // A raw error travels on to the outer catch, which logs it. Any other is a refusal with a
        // text for the user and ends here without a log entry. The cleanup runs in both cases.
        if (errorIsRaw(std::current_exception())) throw;
        aufraeumen();
        return antwort(false, "Eingangsrechnung: " + anzeigeText(e), 0);
      }
    }
    // This save runs for a new invoice as well as for a picked one. For a new one it is not
    // redundant: the VAT per rate is passed only here, while Create received just the sum.
    ein::IncomingInvoiceSaveInput kopf;
    kopf.InvoiceNumber = nummer;
    kopf.InvoiceDate = datum;
    kopf.ServiceDate = feld("service_date");
    // An empty due date or reference leaves the stored value in place. Notes and service date have
    // no such fallback and take the form's value even when it is empty.
    kopf.DueDate = feld("due_date").empty() && vorhanden ? vorhanden->DueDate : feld("due_date");
    kopf.VendorName = eRechnung && !trim(vorhanden->VendorName).empty() ? vorhanden->VendorName : lieferant;
    kopf.ContactID = kontakt;
    kopf.VendorVatID = ustID;
    kopf.VendorIBAN = iban;
    kopf.VendorBIC = bic;
    kopf.Reference = feld("reference").empty() && vorhanden ? vorhanden->Reference : feld("reference");
    kopf.TotalNet = erCent(netto);
    kopf.TotalTax = steuer;
    kopf.TotalGross = erCent(brutto);
    // False for an e-invoice, whose own tax rows are to remain the basis of the booking.
    kopf.HasTaxFields = !eRechnung;
    kopf.Tax19 = st19;
    kopf.Tax7 = st7;
    kopf.OtherTaxRate = weitererSatz;
    kopf.OtherTax = weitere;
    kopf.Currency = vorhanden ? vorhanden->Currency : "EUR";
    kopf.Notes = feld("notes");
    kopf.ExpenseAccountID = aufwand;
    kopf.HasExpenseAccount = true;
    // The head starts out empty, so terms that the form does not offer are copied over from the
    // stored invoice. Without this the save would receive them as blank and a discount or reverse
    // charge setting could be lost.
    if (vorhanden && !eRechnung) {
      kopf.DeliveryDate = vorhanden->DeliveryDate;
      kopf.ServicePeriodStart = vorhanden->ServicePeriodStart;
      kopf.ServicePeriodEnd = vorhanden->ServicePeriodEnd;
      kopf.SkontoPct = vorhanden->SkontoPct;
      kopf.SkontoDays = vorhanden->SkontoDays;
      kopf.SkontoDate = vorhanden->SkontoDate;
      kopf.ReverseChargeMode = vorhanden->ReverseChargeMode;
      kopf.ReverseChargeRate = vorhanden->ReverseChargeRate;
    }
    try {
      repo.Save(id, kopf);
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) throw;
      aufraeumen();
      return antwort(false, "Eingangsrechnung: " + anzeigeText(e), 0);
    }
    // Reached with a supplier typed by hand and not saved as a contact. A failure is only logged,
    // as the invoice already carries the name; the direct debit is then not remembered further
    // down, which needs a contact.
    if (kontakt < 1) {
      try {
        kontakt = repo.LieferantSicherstellen(id).first;
      } catch (const std::exception& e) {
        log::line(log::kWarnung, std::string("Bankimport: Lieferant der Eingangsrechnung: ") + e.what());
      }
    }
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Bankimport-Eingangsrechnung: ") + e.what());
    aufraeumen();
    return antwort(false, "Eingangsrechnung: " + anzeigeText(e), 0);
  }

  const std::string schluessel = finance::BuildBankImportMatchKey(lauf.BankAccountID, t);
  int64_t buchung = 0;
  try {
    ein::IncomingPaymentMeta meta = bankImportEingangsMeta(t, lauf, userID);
    // Set only for a partial payment: with 119.00 due and 100.00 paid it is 100.00. For a full
    // payment the field keeps its default.
    if (teilzahlung) meta.PartialAmount = zahlung;
    // The body can run more than once, so it does nothing but database work and assigns the
    // booking id anew each time. Side effects such as files, audit entry and messages belong
    // outside.
    db::mitWiederholung([&] {
      s.DB.transaction([&](db::Tx& tx) {
        // Another request may have booked or ignored the line since the first check. The state is
        // therefore read again under a lock, which holds until the transaction ends, and the
        // exception rolls everything back.
        auto z = finance::BewegungsStandSperren(tx, t.ID);
        if (!z) throw Invalid("Transaktion nicht gefunden.");
        if (z->Status == "booked" || z->Status == "ignored" || z->BookingID > 0)
          throw Invalid(finance::kBereitsGebucht);
        // The booking and the mark on the line belong in one transaction. Apart, a failure between
        // them could leave a booked payment that still looks open and could be booked a second
        // time.
        buchung = repo.BookAndPayBankImportTx(tx, id, zahltag, geldkonto, meta);
        finance::MarkiereBewegungGebucht(tx, t.ID, "manual_link", buchung,
                                         bankImportGeschriebeneBuchungen(tx, schluessel, buchung));
      });
    });
  } catch (const std::exception& e) {
    // The transaction has undone only its own writes. Contact, file and invoice were stored before
    // it and must be removed separately.
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("Bankimport-Eingangsrechnung buchen: ") + e.what());
    aufraeumen();
    return antwort(false, "Nicht gebucht: " + anzeigeText(e), 0);
  }
  boost::json::value werte = boost::json::object{{"tx_id", t.ID}, {"booking_id", buchung}, {"contact_id", kontakt},
                                                 {"gross", erCent(brutto)}, {"payment", zahlung}};
  audit::LogValues(s.DB, userID, u->DisplayName, "bank_import_incoming_invoice", "incoming_invoice", std::to_string(id),
                   &r, nullptr, &werte);
  std::string text = teilzahlung ? "Eingangsrechnung " + nummer + " (" + lieferant + ") angelegt und gebucht; die Zahlung von " +
                                       erZahl(zahlung) + " € ist eine Teilzahlung – offen bleiben " +
                                       erZahl(faellig - zahlung) + " €."
                                 : "Eingangsrechnung " + nummer + " (" + lieferant +
                                       ") angelegt, gebucht und mit der Zahlung verknüpft.";
  if (neuerKontakt > 0) text += " Lieferant als Kontakt gespeichert." + kreditorHinweis;
  // True only when this request stored no file and a picked invoice has neither a PDF nor an XML
  // document.
  if (gespeichert.empty() && (!vorhanden || (trim(vorhanden->PdfPath.value_or("")).empty() && trim(vorhanden->XMLPath).empty())))
    text += " Hinweis: Es wurde keine Rechnungsdatei hinterlegt.";
  // The direct debit remembered at the supplier, so that the next one is
  // recognised by its mandate.
  const std::string glaeubiger = trim(t.SepaCreditorID.value_or("")), mandat = trim(t.MandateID.value_or(""));
  // This happens after the booking is committed, so an error only adds a sentence to the message
  // and must not trigger the cleanup.
  if (!feld("sepa_merken").empty() && kontakt > 0 && (!glaeubiger.empty() || !mandat.empty())) {
    try {
      if (s.Contacts->SepaMandatErgaenzen(kontakt, glaeubiger, mandat, "aus Bankimport " + zahltag))
        text += " Lastschrift am Lieferanten hinterlegt.";
    } catch (const std::exception& e) {
      text += " Lastschrift nicht am Lieferanten hinterlegt: " + anzeigeText(e) + ".";
    }
  }
  antwort(true, text, buchung);
}

// What pre-fills the dialog's form: the invoice's values, for a file that is
// not an e-invoice the proposal read from its text, the supplier, the
// proposed expense account, the positions of an e-invoice and the preview.
boost::json::object biEingangDaten(Server& s, const ein::IncomingInvoiceRepository& repo, const ein::IncomingInvoice& inv,
                                   bool neu, const std::string& hinweis, const finance::BankImportTransaction* t) {
  const std::string& sf = inv.SourceFormat;
  // The same test as in the booking handler, and the two must stay alike. Otherwise the dialog
  // would offer fields for editing whose values the booking then replaces with the stored ones.
  const bool eRechnung = !trim(inv.XMLPath).empty() || sf == "zugferd" || sf == "xrechnung_cii" || sf == "xrechnung_ubl";
  std::string nummer = inv.InvoiceNumber, datum = inv.InvoiceDate;
  // The upload of an image creates numbers such as NEU-20260304090000. They only keep the row
  // identifiable and must not be offered as the supplier's invoice number.
  if (!eRechnung && nummer.starts_with("NEU-")) nummer.clear();
  // A fresh image upload carries the day of the upload as its invoice date. Clearing it makes the
  // user enter the real one.
  if (!eRechnung && neu) datum.clear();
  const ein::IncomingSteuerFelder steuer = repo.SteuerFelder(&inv);
  boost::json::object felder{{"invoice_number", nummer},
                             {"invoice_date", datum},
                             {"service_date", inv.ServiceDate},
                             {"due_date", inv.DueDate},
                             {"vendor_name", inv.VendorName},
                             {"vendor_vat_id", inv.VendorVatID.value_or("")},
                             {"vendor_iban", inv.VendorIBAN},
                             {"reference", inv.Reference},
                             {"notes", inv.Notes},
                             {"currency", inv.Currency},
                             {"total_net", erCent(inv.TotalNet)},
                             {"total_gross", erCent(inv.TotalGross)},
                             {"tax_19", erCent(steuer.Steuer19)},
                             {"tax_7", erCent(steuer.Steuer7)},
                             {"tax_other", erCent(steuer.WeitereSteuer)},
                             {"tax_other_rate", steuer.WeitererSatz}};
  int64_t kontakt = inv.ContactID.value_or(0);
  std::string quelle;
  // The proposal is read only while the invoice is untouched; after that the values somebody
  // entered must not be overwritten by recognised ones.
  if (!eRechnung && inv.Status == "new") {
    const auto v = repo.Erfassungsvorschlag(&inv);
    // Both helpers skip empty results, so a field that was not recognised keeps the stored value
    // instead of being blanked.
    auto text = [&](const char* schluessel, const std::string& wert) { if (!wert.empty()) felder[schluessel] = wert; };
    auto zahl = [&](const char* schluessel, double wert) { if (wert != 0) felder[schluessel] = erCent(wert); };
    text("invoice_number", v.Rechnungsnr);
    text("invoice_date", v.Rechnungsdatum);
    text("due_date", v.Faellig);
    text("service_date", v.Leistungsdatum);
    text("vendor_iban", v.IBAN);
    text("vendor_vat_id", v.UStID);
    text("vendor_name", v.Lieferant);
    zahl("total_net", v.Netto);
    zahl("tax_19", v.Steuer19);
    zahl("tax_7", v.Steuer7);
    zahl("total_gross", v.Brutto);
    // A contact already on the invoice takes precedence over the recognised one.
    if (v.KontaktID > 0 && kontakt < 1) kontakt = v.KontaktID;
    // BIC and cash discount count as recognised although the form has no field for them here. The
    // source "pdf" can therefore be reported while none of the visible values came from the text.
    const bool erkannt = !v.Rechnungsnr.empty() || !v.Rechnungsdatum.empty() || !v.Faellig.empty() ||
                         !v.Leistungsdatum.empty() || !v.IBAN.empty() || !v.BIC.empty() || !v.UStID.empty() ||
                         !v.Lieferant.empty() || v.Netto != 0 || v.Steuer19 != 0 || v.Steuer7 != 0 || v.Brutto != 0 ||
                         v.SkontoPct != 0;
    if (erkannt) quelle = "pdf";
  }
  // Tells the dialog where the supplier comes from: "rechnung" for the invoice, "zahlung" for the
  // bank line, which is asked only when the invoice names none.
  std::string aus = kontakt > 0 ? "rechnung" : "";
  if (kontakt < 1 && t) {
    kontakt = biKontaktDerBewegung(s, *t);
    if (kontakt > 0) aus = "zahlung";
  }
  boost::json::object kontaktJSON;
  // A contact that can no longer be read is dropped completely, so the account proposal below does
  // not build on it either.
  if (auto k = erKontakt(s, kontakt)) kontaktJSON = {{"id", k->ID}, {"label", k->Label}, {"aus", aus}};
  else kontakt = 0;
  boost::json::array positionen;
  if (eRechnung) {
    try {
      for (const auto& p : repo.Items(inv.ID)) {
        // The list is for display only; a longer invoice keeps all its positions in the database.
        if (positionen.size() >= 50) break;
        positionen.push_back(boost::json::object{{"beschreibung", p.Description},
                                                 {"menge", p.Quantity},
                                                 {"netto", erCent(p.LineNet)},
                                                 {"satz", p.TaxRate}});
      }
    } catch (const std::exception& e) {
      // The form works without the list; the positions stay on the invoice.
      log::line(log::kFehler, "Bankimport: Positionen der Eingangsrechnung " + std::to_string(inv.ID) + ": " + e.what());
      // Drops the positions read before the error, because a shortened list would look complete.
      positionen.clear();
    }
  }
  boost::json::object vorschau;
  const std::string basis = "/betriebe/incoming/" + std::to_string(inv.ID);
  // The stored document is preferred, and the rendered view of the XML is used only without one.
  // The extension decides the viewer: ".pdf" in any case of letters is a PDF, everything else is
  // shown as an image.
  if (const std::string pfad = trim(inv.PdfPath.value_or("")); !pfad.empty()) {
    vorschau = {{"url", basis + "/file"}, {"art", toLower(std::filesystem::path(pfad).extension().string()) == ".pdf" ? "pdf" : "bild"}};
  } else if (!trim(inv.XMLPath).empty()) {
    vorschau = {{"url", basis + "/ansicht/beleg"}, {"art", "eansicht"}};
  }
  if (eRechnung && !vorschau.empty()) vorschau["ansicht"] = basis + "/ansicht";
  // The format follows the stored source format. An invoice recognised only by its XML path is
  // labelled plainly "E-Rechnung", and one that is no e-invoice gets an empty text. The account
  // proposal uses the contact as resolved above, including one found through the bank line.
  return {{"ok", true},
          {"id", inv.ID},
          {"neu", neu},
          {"hinweis", hinweis},
          {"betrieb_id", inv.BetriebID},
          {"e_rechnung", eRechnung},
          {"format", sf == "xrechnung_ubl"   ? "XRechnung (UBL)"
                     : sf == "xrechnung_cii" ? "XRechnung (CII)"
                     : sf == "zugferd"       ? "ZUGFeRD / Factur-X"
                     : eRechnung             ? "E-Rechnung"
                                             : ""},
          {"quelle", quelle},
          {"status", inv.Status},
          {"felder", felder},
          {"kontakt", kontaktJSON},
          {"konto", erVorschlagJSON(biAufwandskontoVorschlag(s, &inv, t, kontakt, inv.BetriebID))},
          {"positionen", positionen},
          {"vorschau", vorschau},
          {"fremdwaehrung", ein::IsForeignCurrency(inv)},
          {"weitere_saetze", !steuer.Weitere.empty()},
          {"bearbeiten", basis}};
}

// Stores an uploaded file as an incoming invoice, or finds the one that already has it, and
// returns the data for the dialog. Nothing is booked here: the returned id comes back either with
// the booking form or with the request to discard it.
void handleBankImportEingangUpload(Server& s, httpd::Request& r, httpd::Response& w) {
  auto fehler = [&](int status, const std::string& text) { erJSON(w, status, {{"ok", false}, {"message", text}}); };
  try {
    httpd::parseAnyFormMax(&r, 20 * 1048576);
  } catch (const std::exception&) {
    return fehler(400, "Ungültige Anfrage – die Übertragung wurde abgebrochen.");
  }
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) return fehler(403, "Die Sitzung ist abgelaufen – bitte die Seite neu laden.");
  if (r.multipartForm)
    for (const auto& [_, dateien] : r.multipartForm->file)
      for (const auto& d : dateien)
        if (d.size > kErGrenze) return fehler(413, kErZuGross);
  const auth::User* u = userFromContext(r);
  if (!erDarf(r)) return fehler(403, kErRecht);
  finance::BankImportTransaction t;
  try {
    t = s.BankImports->GetTransaction(formGanzzahl(r.formValue("tx_id")));
  } catch (const std::exception&) {
    return fehler(404, "Bankposition nicht gefunden.");
  }
  // The user needs access to the bank account of the import run as well as to the business, since
  // the reply contains proposals drawn from the bank line.
  if (!bankFreigabe(s, r).erlaubt(bankKontoDesLaufs(s, t.ImportID)))
    return fehler(403, "Keine Berechtigung für dieses Bankkonto.");
  if (!(t.Amount < 0)) return fehler(400, "Eine Eingangsrechnung lässt sich nur zu einem Geldausgang erfassen.");
  if (t.Status == "booked" || t.BookingID.value_or(0) > 0)
    return fehler(409, "Diese Position ist bereits gebucht – bitte die Seite neu laden.");
  const int64_t betrieb = erBetrieb(s, r, formGanzzahl(r.formValue("betrieb_id")));
  if (betrieb < 1 || !requireBetriebAccess(s, r, betrieb))
    return fehler(403, "Bitte einen Betrieb wählen, für den Sie berechtigt sind.");
  const httpd::FileHeader* d = r.multipartForm ? r.formFile("file") : nullptr;
  if (!d) return fehler(400, "Bitte eine Datei auswählen.");
  const std::string name = httpd::uploadDateiname(d->filename);
  const std::string inhalt = erDateiInhalt(*d);
  // The kind comes from the content: a page named .png is no image.
  const std::string art = biUploadDateiArt(std::string_view(inhalt).substr(0, 4096));
  if (art.empty())
    return fehler(415, "„" + name + "“: Bitte eine PDF, eine E-Rechnung (XML) oder ein Bild (JPG, PNG, TIFF) hochladen.");
  const auto repo = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
  std::pair<std::string, std::string> gespeichert;
  try {
    std::istringstream in(inhalt);
    gespeichert = repo.SaveInvoiceFile(name, in);
  } catch (const std::exception& e) {
    return fehler(400, "Upload fehlgeschlagen: " + anzeigeText(e));
  }
  int64_t id = 0;
  bool neu = false;
  std::string hinweis;
  // An image offers no data to read in, so its invoice is created directly with a minimal head.
  // PDF and XML go through the ingest, which creates the invoice itself.
  if (art == "bild") {
    // The direct path has to look for a duplicate on its own, whereas the ingest reports one in
    // its result. The copy just stored goes away and the dialog continues with the existing
    // invoice.
    if (auto z = ein::EingangsrechnungMitDateiHash(s.DB, betrieb, gespeichert.second)) {
      erDateiEntfernen(s, gespeichert.first);
      id = *z;
      hinweis = "Diese Datei ist bereits als Eingangsrechnung erfasst.";
    } else {
      ein::IncomingInvoiceInput in;
      in.InvoiceNumber = "NEU-" + uhr::zeitText(uhr::jetzt(), "%Y%m%d%H%M%S");
      in.InvoiceDate = uhr::heuteISO();
      in.Currency = "EUR";
      in.SourceFormat = "manual";
      in.UploadedBy = u->ID;
      in.PdfPath = gespeichert.first;
      in.FileHash = gespeichert.second;
      try {
        id = repo.insertRaw(betrieb, in);
        neu = true;
      } catch (const std::exception& e) {
        // No invoice was created, so nothing would refer to the file any more.
        erDateiEntfernen(s, gespeichert.first);
        return fehler(500, "Anlegen fehlgeschlagen: " + anzeigeText(e));
      }
    }
  } else {
    ein::IngestResult res;
    try {
      res = repo.IngestFile(betrieb, uploadpath::Resolve(s.UploadsDir, gespeichert.first).string(), gespeichert.first,
                            name, false, u->ID);
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Bankimport: Eingangsrechnung einlesen: ") + e.what());
      erDateiEntfernen(s, gespeichert.first);
      return fehler(422, "Die Datei konnte nicht eingelesen werden.");
    }
    // The ingest has already created all of these invoices, but the dialog can book only one. They
    // stay, together with their file, and the user picks the right one through the search.
    if (res.OK && res.Einzeln.size() > 1)
      return fehler(422, "Die Datei enthält " + std::to_string(res.Einzeln.size()) +
                             " E-Rechnungen. Sie wurden unter Eingangsrechnungen angelegt – bitte die passende über "
                             "„Eingangsrechnung suchen“ zuordnen.");
    if (res.OK) {
      id = res.ID;
      neu = true;
    } else if (res.Duplicate && res.ID >= 1) {
      id = res.ID;
      hinweis = res.Message;
    } else {
      // Only a file that could not be interpreted is removed. In other refusals it stays where it
      // is.
      if (res.Unparsed) erDateiEntfernen(s, gespeichert.first);
      return fehler(422, res.Message);
    }
  }
  ein::IncomingInvoice inv;
  try {
    inv = repo.Get(id);
  } catch (const std::exception&) {
    return fehler(500, "Eingangsrechnung konnte nicht geladen werden.");
  }
  // The id may be that of an existing invoice reported as a duplicate, so access is checked
  // against the invoice's own business and not only the chosen one.
  if (!requireBetriebAccess(s, r, inv.BetriebID)) return fehler(403, "Keine Berechtigung für diesen Beleg.");
  // A duplicate that is still open may be booked with this payment; one that is booked, paid or
  // cancelled may not. The text from the duplicate check explains to the user why a fresh upload
  // is refused.
  if (!neu && (inv.Status == "booked" || inv.Status == "paid" || inv.Status == "cancelled"))
    return fehler(409, hinweis + " Sie lässt sich nicht noch einmal mit dieser Zahlung buchen.");
  if (neu) protokollieren(s, r, "upload", "incoming_invoice", std::to_string(id));
  erJSON(w, 200, biEingangDaten(s, repo, inv, neu, hinweis, &t));
}

// Takes back an invoice that was uploaded but not used. It deletes only what the same user
// uploaded and nobody has worked on since; everything else stays and is answered with 409.
void handleBankImportEingangVerwerfen(Server& s, httpd::Request& r, httpd::Response& w) {
  auto fehler = [&](int status, const std::string& text) { erJSON(w, status, {{"ok", false}, {"message", text}}); };
  try {
    httpd::parseAnyForm(&r);
  } catch (const std::exception&) {
    return fehler(400, "ungültige Anfrage");
  }
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) return fehler(403, "Die Sitzung ist abgelaufen – bitte die Seite neu laden.");
  const auth::User* u = userFromContext(r);
  if (!erDarf(r)) return fehler(403, "Keine Berechtigung.");
  const int64_t id = formGanzzahl(r.formValue("incoming_id"));
  const auto repo = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
  ein::IncomingInvoice inv;
  try {
    inv = repo.Get(id);
  } catch (const std::exception&) {
    return fehler(404, "Eingangsrechnung nicht gefunden.");
  }
  // The same answer as for an unknown id, so the reply does not disclose that another business has
  // an invoice with this number.
  if (!requireBetriebAccess(s, r, inv.BetriebID)) return fehler(404, "Eingangsrechnung nicht gefunden.");
  // An invoice without a recorded uploader belongs to nobody in this sense and is therefore not
  // deleted.
  const auto hochgeladen = ein::HochgeladenVon(s.DB, id);
  if (!hochgeladen || *hochgeladen != u->ID || inv.Status != "new" ||
      std::fabs(inv.PaidAmount) >= 0.005)
    return fehler(409, "Die Rechnung bleibt bestehen (bereits bearbeitet oder nicht von Ihnen hochgeladen).");
  // The bookings are counted as well, because a status of "new" and a paid amount of 0 do not by
  // themselves show that none exists.
  if (ein::BuchungenDerEingangsrechnungAnzahl(s.DB, id) > 0)
    return fehler(409, "Zu dieser Rechnung gibt es bereits Buchungen – sie bleibt bestehen.");
  try {
    repo.Delete(id);
  } catch (const std::exception& e) {
    return fehler(409, anzeigeText(e));
  }
  // The files follow only after the row is gone: while the invoice exists it counts as a user of
  // its own files, and they would be kept. The paths come from the copy read before the deletion.
  erDateiEntfernen(s, inv.PdfPath.value_or(""));
  erDateiEntfernen(s, inv.XMLPath);
  protokollieren(s, r, "delete", "incoming_invoice", std::to_string(id));
  erJSON(w, 200, {{"ok", true}});
}

}  // namespace kh::web
