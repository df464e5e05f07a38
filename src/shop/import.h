#pragma once
// Orders pulled from a shop become one customer (found again by the shop's
// customer id or e-mail), one shop_orders row and one invoice draft each,
// exactly once: every order is imported in one transaction, and the unique
// key of shop_orders decides between two runs.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "betriebe/stamm/betrieb.h"
#include "db/db.h"
#include "shop/model.h"

namespace kh::db {
class Lease;
}

namespace kh::betriebe {
class CustomerRepository;
class DocumentRepository;
}  // namespace kh::betriebe

namespace kh::shop {

class Adapter;

// What one order import needs besides the order.
struct ImportKontext {
  db::DB DB;
  int64_t ConnectionID = 0;
  const betriebe::CustomerRepository* Customers = nullptr;  // creates customers
  betriebe::Betrieb Betrieb;                                 // the connection's business
  int64_t UserID = 0;                                        // 0 in the scheduled run
  bool PaypalAutopay = false;
  const betriebe::DocumentRepository* Invoices = nullptr;  // totals, finalising, the PayPal payment
  int64_t MoneyAccountID = 0;                              // money account of that payment
};

struct ImportErgebnis {
  bool Neu = false;
  int64_t CustomerID = 0;
  int64_t DocumentID = 0;
  std::string Grund;    // "bereits importiert", "Bestellung ohne verwertbare Kennung", "im Shop storniert",
                        // "im Shop erstattet", or empty
  std::string Hinweis;  // notes joined by blanks
  // The note among them that asks the user to act (a document left standing
  // by a cancellation in the shop, a payment not booked); it is kept with
  // the order and shown on the connection's page until it is dealt with.
  std::string Aufforderung;
  // An order known before whose read brought nothing new: nothing was
  // written, and a pull that read it again behind its place does not count it.
  bool Unveraendert = false;
  std::vector<std::string> AbosAngelegt, AbosVerlaengert;
};

// NULL for an empty text.
db::Value leerAlsNull(const std::string& s);

// The trimmed ExternalID, else (empty or "0") the trimmed ExternalNumber;
// empty when neither is usable.
std::string bestellSchluessel(const Order& o);
// HTML references resolved (up to three passes), no-break spaces and runs of
// blanks made one blank, trimmed; a text without "&" comes back unchanged.
std::string decodeShopText(const std::string& s);
// The order date as "YYYY-MM-DD HH:MM:SS" with the shop's clock time; an
// empty date gives now, an unreadable one comes back trimmed.
std::string normalizeOrderDate(const std::string& s);
// The order date as normalizeOrderDate gives it, nullopt when it is no
// calendar date and time ("2026-02-31 09:00:00", "abc").
std::optional<std::string> bestelldatumLesen(const std::string& s);
// Whether a line total contradicts quantity × unit price beyond the rounding
// of the shop's unit price; a missing price or total contradicts nothing.
bool zeilensummeWiderspricht(double menge, double stueck, double summe);
// Why the order cannot be imported as it came (an impossible date, a line
// total that contradicts quantity × price, a negative total, lines that do
// not add up to the order's total); empty when nothing speaks against it.
std::string bestellungPruefen(const Order& o);
// The first value of the order that breaks the rule of the column it is
// stored in (shop/felder.h), with its place ("Position 2 („Hemd“), „Artikelnummer“:
// «…» ist zu lang …"); "" when every one holds. bestellungPruefen asks it first.
std::string bestellwerteNachRegeln(const Order& o);
// "Summe der Positionen … passt nicht zum Gesamtbetrag der Bestellung (…)".
std::string summenMeldung(double summe, double gesamt);
// Throws that message unless the draft's total is the order's to the cent
// (an order without total or lines is taken by its lines).
void gesamtbetragPruefen(double entwurf, const Order& o);
std::string currencyOrEUR(const std::string& s);
std::string KundenAnmerkungText(const std::string& comment);
std::string paypalHinweis(const Order& o);
// "paypal", "sumup", "direct_debit", "bank_transfer", "cash", else the
// method as sent. Whole words only: "zahlbar" or "Barclaycard" are no cash.
std::string normalizeShopPaymentMethod(const Order& o);
// One line, at most max characters ("..." when cut).
std::string einzeiligGekuerzt(const std::string& s, size_t max);
// "E-" MMDDhhmm and four hex digits.
std::string shopDraftDocumentNumber();

// The system rate that a stated rate and the line's amounts fit: the amounts
// decide before the stated rate (16 % with net 10.00 and tax 1.90 is 19 %).
// Gives whether a system rate matched, and the rate.
std::pair<bool, double> passenderSatz(const std::vector<double>& saetze, double stated, double lineNet,
                                      double lineTax, double qty);

// The regular VAT rate in percent: the active "standard" rate (German
// first), else the active default rate, else the highest active one, else 19.
double regelsteuersatz(db::Session& s);

// The article's variant of an order line: the connection's mapping of the
// variant id, else the variant or the article with the SKU; 0 when none.
int64_t resolveVariantIDForItem(db::Session& s, int64_t connectionID, const OrderItem& z);
// The same for all lines of an order at once (one statement per 50 lines).
std::vector<int64_t> resolveVariantIDs(db::Session& s, int64_t connectionID, const std::vector<OrderItem>& zeilen);
// The article numbers a line may carry as a subscription article, in the
// order they are tried: variant SKU, SKU, then those of the mapped variant
// and its article.
std::vector<std::string> aboArtikelnummern(db::Session& s, int64_t connectionID, const OrderItem& z);

// The mandate reference of a direct-debit order: the payment reference,
// else "SHOP-" and the order number; upper case, only A-Z 0-9 - /, at most 35.
std::string mandatsReferenz(const Order& o);

struct EntwurfErgebnis {
  std::vector<std::string> AbosAngelegt, AbosVerlaengert, Hinweise;
};

// The invoice draft of an order inside the caller's transaction; 0 for a
// customer id below 1 or without a row. Throws kh::Error.
int64_t createInvoiceDraft(db::Tx& tx, int64_t customerID, const std::string& paymentMethod, int64_t mandateID,
                           const ImportKontext& k, const Order& o, EntwurfErgebnis& ergebnis);

// Never throws for a failed order: the error is returned as text in
// `fehler` (empty on success).
ImportErgebnis ImportOrder(const ImportKontext& k, int64_t connectionID, const Order& o, std::string& fehler);

// A lease of one connection for a run of one kind (the order import, the
// feedback), a db::Lease named after the connection and the kind: taken
// for a number of seconds, kept alive by erneuern() while the run goes on,
// given back by the destructor or freigeben(). It works across processes;
// a killed holder's lease is free at once on its machine and runs out
// elsewhere, and one whose run in this process ended without giving it
// back (the release met a full disk or a lost connection) is free for this
// process at once, its release tried again with the next take. Throws
// kh::Conflict with `belegt` when another run holds it.
class VerbindungsSperre {
 public:
  VerbindungsSperre(db::DB db, int64_t connectionID, std::string art, int64_t sekunden, const std::string& belegt,
                    std::string verloren);
  virtual ~VerbindungsSperre();
  VerbindungsSperre(const VerbindungsSperre&) = delete;
  VerbindungsSperre& operator=(const VerbindungsSperre&) = delete;
  // Pushes the end out again when a third of the lease has passed. Throws
  // kh::Conflict when the lease was lost meanwhile.
  void erneuern();
  // Gives the lease back; a failure is logged and tried again later.
  void freigeben() noexcept;

 private:
  int64_t sekunden_;
  std::string verloren_;
  int64_t erneuertUm_ = 0;
  std::unique_ptr<db::Lease> lease_;
};

// The name of the lease of a connection for a kind of run.
std::string VerbindungsSperrName(int64_t connectionID, const std::string& art);

// The order-import lease of a connection (30 minutes). Throws kh::Conflict "für diese Shop-Verbindung läuft bereits
// ein Bestellabruf – bitte in einigen Minuten erneut versuchen".
class ImportSperre : public VerbindungsSperre {
 public:
  ImportSperre(db::DB db, int64_t connectionID);
};

// Remembers a failed import on the order's row (creating it). Throws kh::Error.
void ImportFehlerMerken(const db::DB& db, int64_t connectionID, const std::string& fehler, const Order& o);
// The numbers of failed orders of the connection, oldest first, at most 50.
std::vector<std::string> NachzuholendeBestellungen(const db::DB& db, int64_t connectionID);
// Fetches the failed orders that the current pull did not return; the note
// names those that could not be fetched.
std::vector<Order> NachholAbruf(const db::DB& db, int64_t connectionID, Adapter& a, const std::vector<Order>& aktuell,
                                std::string& hinweis);

}  // namespace kh::shop
