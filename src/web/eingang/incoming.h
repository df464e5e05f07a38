#pragma once
// The incoming-invoice pages: list and batch actions, upload, the invoice
// view with its edit form and actions, booking with its follow-up steps,
// payments, cancellation, the SEPA transfer request and the downloads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "betriebe/eingang/eingang.h"
#include "betriebe/eingang/eingang_bezuege.h"
#include "finance/kontenlisten.h"
#include "httpd/http.h"
#include "web/betriebe/extras.h"
#include "web/render.h"

namespace kh::db {
class DB;
class Session;
}  // namespace kh::db

namespace kh::web {

class Server;

// ---- shared helpers ----
// Parses the form (400 when unreadable) and checks the CSRF token of the
// field csrf_token or, for page scripts, of the header X-CSRF-Token;
// answers and returns false when the handler may not go on.
bool eingangFormularPruefen(Server& s, httpd::Response& w, httpd::Request& r);
// The distinct positive integers among the texts, in order of first appearance.
std::vector<int64_t> parseIntList(const std::vector<std::string>& texte);
// parseIntList over the parsed form values of `feld` followed by those of
// `feld` + "[]"; the caller has parsed the form. Null request: empty.
std::vector<int64_t> parseFormIntList(const httpd::Request* r, std::string_view feld);
// The one answer of a batch action: 303 to base with "success", "warning"
// or "error" and the message in the query string.
void redirectWithBatchResult(httpd::Response& w, httpd::Request& r, const std::string& base,
                             const std::string& erledigtWort, const std::string& uebersprungenText, int erledigt,
                             int uebersprungen, int fehlgeschlagen, const std::vector<std::string>& fehler);
// The message and its kind ("success", "warning", "error") of a batch result.
std::pair<std::string, std::string> batchErgebnisText(const std::string& erledigtWort,
                                                      const std::string& uebersprungenText, int erledigt,
                                                      int uebersprungen, int fehlgeschlagen,
                                                      const std::vector<std::string>& fehler);
// The content type of a stored receipt file by its extension.
std::string belegDateiTyp(std::string_view pfad);
// "pdf" or "xml" by the extension of a client's file name; else "".
std::string eingangsDateiArt(std::string_view name);

// The money accounts that may settle an invoice of the business: cash, bank,
// clearing and PayPal accounts (by report key or number range), in that
// order and by number, limited to the business's accounts.
std::vector<accOption> incomingPaymentAccounts(const db::DB& db, int64_t betriebID);
// Picker entries of the accounts (or cost centres), in their order.
std::vector<accOption> kontoOptionen(const std::vector<finance::KontoKurz>& konten);

// One choice of the split booking's account select: active expense
// accounts, then fixed-asset accounts, each by number.
struct incomingSplitAccount {
  int64_t ID = 0;
  std::string AccountNumber, Name;
  bool IsAsset = false;
};
BOOST_DESCRIBE_STRUCT(incomingSplitAccount, (), (ID, AccountNumber, Name, IsAsset))
// Empty when the query fails (logged).
std::vector<incomingSplitAccount> incomingSplitAccounts(const db::DB& db);
// Expense and fixed-asset accounts an invoice may be assigned to.
std::vector<accOption> eingangAufwandskonten(const db::DB& db);

// One payment method offered on the invoice page and the money account it
// books to (0 none).
struct eingangZahlung {
  std::string Key, Label;
  int64_t KontoID = 0;
};
BOOST_DESCRIBE_STRUCT(eingangZahlung, (), (Key, Label, KontoID))
// The business's active methods in their order, an inactive one the invoice
// names, and an unknown stored key with its normalised label at the end;
// empty when the methods cannot be listed.
std::vector<eingangZahlung> eingangZahlungsweisen(const db::DB& db, const betriebe::eingang::IncomingInvoice& inv);

// Another booked, open invoice of the same supplier in the same business,
// which one payment may settle together with the invoice.
using EingangVerknuepfbar = betriebe::eingang::VerknuepfbareRechnung;
// Same supplier: the same contact, or the same name where neither has one;
// newest first, at most 100. Reads in the given session.
std::vector<EingangVerknuepfbar> eingangVerknuepfbar(db::Session& s, const betriebe::eingang::IncomingInvoice& inv);
std::vector<EingangVerknuepfbar> eingangVerknuepfbar(const db::DB& db, const betriebe::eingang::IncomingInvoice& inv);
// Those of them dated the day the invoice is dated (none for an invoice
// without a date): a supplier who sent several invoices that day is often
// paid for them at once.
std::vector<EingangVerknuepfbar> eingangGleicherTag(const std::vector<EingangVerknuepfbar>& verknuepfbar,
                                                    const betriebe::eingang::IncomingInvoice& inv);

// The invoice view again with the error in its error box.
void renderIncomingError(Server& s, httpd::Response& w, httpd::Request& r, const std::string& fehler);
// The error text renderIncomingError put into the request; "" without one.
std::string eingangFehler(const httpd::Request& r);

// Books the invoice, then attaches its file to the main booking and writes
// the audit entry; a failed follow-up step keeps the booking and is named
// in a warning flash. Always answers.
void buchenUndWeiterleiten(Server& s, httpd::Response& w, httpd::Request& r, int64_t id);
// Attaches the stored file of a booked incoming invoice or receipt to its
// booking; false (logged) when that failed while the booking stands.
bool eingangBelegAnhaengen(Server& s, int64_t id, int64_t userID, const std::string& art);

// The success message of a payment, with the sentence of the invoices a
// collective payment settled besides.
std::string eingangZahlungsText(const betriebe::eingang::IncomingPaymentResult& res, bool mitSkonto, int verknuepft);
// The supplier IBAN as the audit keeps it: at most its first four characters.
std::string eingangIBANKurz(const std::string& iban);

// One contact choice of the booking-suggestion form.
struct vorschlagKontakt {
  int64_t ID = 0;
  std::string Label;
};
BOOST_DESCRIBE_STRUCT(vorschlagKontakt, (), (ID, Label))
// Company, else "last, first" without stray commas, plus " (Kreditor n)".
std::string vorschlagKontaktLabel(const std::string& firma, const std::string& nachname, const std::string& vorname,
                                  const std::string& kreditor);
// By label in lower case as bytes, stable.
void sortVorschlagKontakte(std::vector<vorschlagKontakt>& k);
// The address that opens the suggestion page with a new form prefilled
// from the invoice (keys in alphabetical order).
std::string buchungsVorschlagNeuURL(const betriebe::eingang::IncomingInvoice& inv, int64_t aufwand, int64_t zahlung);

// ---- receipts ----
// The money account of a receipt's payment mode: the business's cash
// account for "cash", the private account for "private", else 0.
int64_t quittungZahlungskonto(Server& s, int64_t betriebID, const std::string& zahlart);
// Completes the expense account (booking suggestion of the merchant, else
// the category's account) and sets the payment account of the entry.
void quittungKontierungErgaenzen(Server& s, int64_t betriebID, betriebe::QuittungEingabe& e);
// Reads the stored file of the receipt, stores its text and, when something
// was recognised, saves the proposal as the receipt's entry.
betriebe::Quittungsvorschlag quittungAuslesen(Server& s, int64_t id, int64_t betriebID);

// Sends a stored file below the uploads directory under the given name (the
// stored name when empty), inline when allowed and not asked for as a
// download; a path leading outside the folder is refused with 403.
void eingangDateiSenden(Server& s, httpd::Request& r, httpd::Response& w, const std::string& gespeichert,
                        const std::string& name, bool inlineErlaubt);
// The e-mail tab of the list: mailboxes, the log of fetched mail and its
// attachments, filtered and paged.
void eingangEmailReiter(Server& s, httpd::Request& r, int64_t betriebID, PageData& d);

// ---- the e-invoice viewer (eansicht.cpp) ----
struct eBefund {
  std::string Stufe, Regel, Text;  // "error", "warning", "info"
};
struct eBefundGruppe {
  std::string Stufe, Titel;
  std::vector<eBefund> Befunde;
};
struct ePruefStatus {
  std::string Stufe;  // "ok", "warning", "error"
  int64_t Fehler = 0, Hinweise = 0, Infos = 0;
  std::string Standard, Version, VersionKurz;
  std::vector<eBefund> Befunde;
  std::vector<eBefundGruppe> Gruppen;
  int64_t Anhaenge = 0;
  bool PDFQuelle = false;
};
// The check of an invoice's stored e-invoice as its viewer shows it; none
// for an invoice without one. Throws kh::Error when the file cannot be read.
std::optional<ePruefStatus> ePruefungDerRechnung(const std::string& uploads,
                                                 const betriebe::eingang::IncomingInvoice& inv);
// "2 Fehler, 1 Warnung" (also "keine Beanstandungen").
std::string ePruefungText(const ePruefStatus& p);
// One attachment of an e-invoice in its folder (Datei empty: a reference).
struct eAnhang {
  int64_t Nr = 0;
  std::string Name, Datei, Mime, Beschreibung, URI, Quelle;
  int64_t Groesse = 0;
  // The preview by the file's extension: "pdf", "bild", "text" or empty.
  std::string Vorschau() const;
  // The icon class by the file's extension.
  std::string Symbol() const;
};
// "XRechnung 3.0", "Profil BASIC WL", "EN 16931", or the identifier cut to 40.
std::string eVersionKurz(const std::string& version);
// The safe display and file name of an attachment.
std::string eAnhangName(const std::string& name, const std::string& mime, int64_t nr);
std::string eAnhangOrdner(const std::string& uploads, int64_t id);
// The attachments of the invoice's e-invoice: from the folder's index when
// it fits the source file, else taken out anew. Throws kh::Error.
std::vector<eAnhang> eAnhaenge(const std::string& uploads, const betriebe::eingang::IncomingInvoice& inv);
void eAnhaengeEntfernen(const std::string& uploads, int64_t id);
// The requested return path when it is a plain local path below the
// incoming-invoice pages (with its query), else "/betriebe/incoming/{id}".
std::string eAnsichtZurueck(const std::string& verlangt, int64_t id);
// "Eingangsrechnung_<supplier>_<number>.pdf", each part made safe, empty
// parts left out.
std::string eAnsichtPDFName(const betriebe::eingang::IncomingInvoice& inv);

// ---- handlers ----
void handleIncomingList(Server& s, httpd::Request& r, httpd::Response& w);
void handleIncomingBatchDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleIncomingBatchBook(Server& s, httpd::Request& r, httpd::Response& w);
void handleIncomingUpload(Server& s, httpd::Request& r, httpd::Response& w);
void handleIncomingView(Server& s, httpd::Request& r, httpd::Response& w);
void handleIncomingSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleIncomingBook(Server& s, httpd::Request& r, httpd::Response& w);
void handleIncomingDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleIncomingFreigabe(Server& s, httpd::Request& r, httpd::Response& w);
void handleIncomingUpdateServiceDates(Server& s, httpd::Request& r, httpd::Response& w);
void handleIncomingFileDownload(Server& s, httpd::Request& r, httpd::Response& w);
void handleIncomingXMLDownload(Server& s, httpd::Request& r, httpd::Response& w);
void handleIncomingExchangeRateFetch(Server& s, httpd::Request& r, httpd::Response& w);
void handleIncomingPayment(Server& s, httpd::Request& r, httpd::Response& w);
void handleIncomingCancel(Server& s, httpd::Request& r, httpd::Response& w);
void handleIncomingSepaTransfer(Server& s, httpd::Request& r, httpd::Response& w);
void handleIncomingSetCancelTarget(Server& s, httpd::Request& r, httpd::Response& w);
void handleIncomingUpdateReverseCharge(Server& s, httpd::Request& r, httpd::Response& w);
void handleIncomingSplitSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleIncomingPDFText(Server& s, httpd::Request& r, httpd::Response& w);
void handleIncomingKontierungKorrigieren(Server& s, httpd::Request& r, httpd::Response& w);
void handleBuchungsVorschlaege(Server& s, httpd::Request& r, httpd::Response& w);
void handleBuchungsVorschlagSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleBuchungsVorschlagDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleQuittungen(Server& s, httpd::Request& r, httpd::Response& w);
void handleQuittungenUpload(Server& s, httpd::Request& r, httpd::Response& w);
void handleQuittungGeteiltOhneSW(Server& s, httpd::Request& r, httpd::Response& w);
void handleIncomingCreateFromAttachment(Server& s, httpd::Request& r, httpd::Response& w);
void handleIncomingFetchEmails(Server& s, httpd::Request& r, httpd::Response& w);
void handleIncomingPop3Save(Server& s, httpd::Request& r, httpd::Response& w);
void handleIncomingEmailArchiveDownload(Server& s, httpd::Request& r, httpd::Response& w);
void handleIncomingEmailAttachmentDownload(Server& s, httpd::Request& r, httpd::Response& w);
void handleEAnsicht(Server& s, httpd::Request& r, httpd::Response& w);
void handleEAnsichtBeleg(Server& s, httpd::Request& r, httpd::Response& w);
void handleEAnsichtKopf(Server& s, httpd::Request& r, httpd::Response& w);
void handleEAnsichtPDF(Server& s, httpd::Request& r, httpd::Response& w);
void handleEAnsichtSendenForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleEAnsichtSenden(Server& s, httpd::Request& r, httpd::Response& w);
void handleEAnhangAnzeigen(Server& s, httpd::Request& r, httpd::Response& w);
void handleEAnhangDownload(Server& s, httpd::Request& r, httpd::Response& w);
// ---- bank reconciliation (bankabgleich.cpp) ----
// The settlement an invoice still needs: kind ("liability",
// "incoming_invoice_unbooked", "supplier_credit"; empty: none), the amount
// signed as the bank line would be, and alternatives (after discount).
struct EingangBankabgleich {
  std::string Art;
  double Betrag = 0;
  std::vector<double> Weitere;
};
// db: where a final invoice's set-off down payments are read (none: as read).
EingangBankabgleich eingangBankabgleichArt(const betriebe::eingang::IncomingInvoice* inv,
                                           const db::DB* db = nullptr);
// The candidate statement lines as page data; empty without the permission
// "finance", without a settlement kind or on a failure.
tmpl::Value eingangBankTrefferWert(Server& s, const httpd::Request& r, const betriebe::eingang::IncomingInvoice& inv);
void handleIncomingBankabgleich(Server& s, httpd::Request& r, httpd::Response& w);

// ---- the receipt page (quittung_seite.cpp) ----
// jpg, jpeg, png, gif, bmp, webp in any case: shown by browsers as pictures.
bool betriebeBildEndung(std::string_view pfad);
// "JPG · 1200 × 1600 Pixel · 1,4 MB", "PDF · 1 KB"; empty when unreadable.
std::string quittungDateiInfo(const std::string& pfad);
betriebe::QuittungEingabe quittungEingabeAusFormular(Server& s, httpd::Request& r, int64_t betriebID,
                                                      std::string* zahlFehler = nullptr);
void handleQuittung(Server& s, httpd::Request& r, httpd::Response& w);
void handleQuittungSpeichern(Server& s, httpd::Request& r, httpd::Response& w);
void handleQuittungErkennen(Server& s, httpd::Request& r, httpd::Response& w);
void handleQuittungLoeschen(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
