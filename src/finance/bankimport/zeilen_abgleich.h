#pragma once
// The reads behind the bank-line list: the accounts of the import runs, the
// counterparties and the open items a line is matched against, and the
// heads of the documents a line's preview links to. Each read passes its
// failure on; the list decides what a missing part means for a line.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/db.h"
#include "finance/bankimport/bankimport.h"
#include "finance/belegverweise.h"

namespace kh::finance {

// The bank account an import run read into.
struct ImportlaufKonto {
  int64_t ImportID = 0;
  int64_t BankAccountID = 0;
  std::string Name;
  int64_t ChartAccountID = 0;  // 0 when none
  std::string AccountType;     // "bank" when none is stored
};
std::vector<ImportlaufKonto> KontenDerImportlaeufe(const db::DB& db, const std::set<int64_t>& importIDs);

// The account type of the bank account a run read into ("bank" when none is
// stored); none when there is no such run.
std::optional<std::string> KontoartDesImportlaufs(const db::DB& db, int64_t importID);

// The standard shop ledger account per bank account of the PayPal accounts
// that name both.
std::map<int64_t, int64_t> ShopKontenDerPaypalKonten(const db::DB& db);

// An active contact whose IBAN (upper case, no blanks) is among the given.
struct KontaktMitIban {
  int64_t ID = 0;
  std::string Iban;  // upper case, no blanks
  std::string Company;  // trimmed
  std::string FirstName, LastName;
};
std::vector<KontaktMitIban> AktiveKontakteMitIban(const db::DB& db, const std::set<std::string>& ibans);

// Lines of PayPal accounts outside bundled runs that name a PayPal transfer
// to the bank, for the amount (rounded to cents) dated from..to, by id, at
// most 20.
struct PaypalTransferZeile {
  int64_t ID = 0;
  std::string Datum;  // YYYY-MM-DD
  std::string Konto;  // the PayPal account's name
};
std::vector<PaypalTransferZeile> PaypalTransfersZumBetrag(const db::DB& db, double betrag, const std::string& von,
                                                          const std::string& bis);

// An incoming invoice a payment out may settle: booked ones by their open
// amount ("liability"), new and checked ones by their gross amount
// ("incoming_invoice_unbooked"), each within the tolerance of the amount,
// of the businesses (none: no rows); nearest amount first, then by date and
// id, at most 100.
struct EingangsrechnungZumBetrag {
  std::string Art;
  int64_t ID = 0;
  std::string Nummer, Lieferant;
  std::string Datum;  // YYYY-MM-DD, empty when none
  double Betrag = 0;
  bool OhneAufwandskonto = false;
};
std::vector<EingangsrechnungZumBetrag> EingangsrechnungenZumBetrag(const db::DB& db, double betrag, double toleranz,
                                                                  const std::set<int64_t>& betriebe);
// The same for several amounts (each with its tolerance) in one statement:
// the i-th list is the i-th amount's.
std::vector<std::vector<EingangsrechnungZumBetrag>> EingangsrechnungenZuBetraegen(
    const db::DB& db, const std::vector<std::pair<double, double>>& betraege, const std::set<int64_t>& betriebe);

// A document or incoming invoice dated from..to that a collective payment
// may settle: booked incoming invoices (with currency and exchange rate) or
// open locked invoices, of the businesses (none: no rows), at most 40.
struct SammelKandidat {
  int64_t ID = 0;
  std::string Nummer;
  std::string Datum;  // YYYY-MM-DD, empty when none
  double Brutto = 0, Bezahlt = 0;
  std::string Waehrung;  // upper case, trimmed; only for incoming invoices
  double Kurs = 0;
  // What is open as every list reads it (in the invoice's currency), and
  // the cash discount: its rate on the amount due (gross less what was
  // settled before, the down payments) until the last day of its term
  // (empty: none).
  double Offen = 0, SkontoPct = 0, Faellig = 0;
  std::string SkontoBis;
};
std::vector<SammelKandidat> GebuchteEingangsrechnungenImZeitraum(const db::DB& db, const std::string& von,
                                                                 const std::string& bis,
                                                                 const std::set<int64_t>& betriebe);
// What a payment on the day (YYYY-MM-DD) settles the invoice with: within
// its term the open amount less the discount on the amount due, else the
// open amount.
double SkontoZahlbetragAm(const SammelKandidat& k, double offen, const std::string& tag);
// The incoming invoices with their cash discount (Waehrung, SkontoPct,
// Faellig, SkontoBis set), in no order.
std::vector<SammelKandidat> SkontoDerEingangsrechnungen(const db::DB& db, const std::set<int64_t>& ids);
std::vector<SammelKandidat> OffeneRechnungenImZeitraum(const db::DB& db, const std::string& von,
                                                       const std::string& bis, const std::set<int64_t>& betriebe);
// The same for several periods (von, bis) in one statement, each period's
// rows at its place: the periods of a page's lines read together.
std::vector<std::vector<SammelKandidat>> GebuchteEingangsrechnungenInZeitraeumen(
    const db::DB& db, const std::vector<std::pair<std::string, std::string>>& zeitraeume,
    const std::set<int64_t>& betriebe);
std::vector<std::vector<SammelKandidat>> OffeneRechnungenInZeitraeumen(
    const db::DB& db, const std::vector<std::pair<std::string, std::string>>& zeitraeume,
    const std::set<int64_t>& betriebe);

// The business (0 when none) of a document or of an incoming invoice; none
// when there is no such record.
std::optional<int64_t> BetriebDesBelegs(const db::DB& db, int64_t documentID);
std::optional<int64_t> BetriebDerEingangsrechnung(const db::DB& db, int64_t invoiceID);

// --- booking a line --------------------------------------------------------------

// The state of a line read inside the booking's transaction; on MariaDB the
// row stays locked until the transaction ends. None when there is no line.
struct BewegungsStand {
  std::string Status;
  int64_t BookingID = 0;  // 0 when none
};
std::optional<BewegungsStand> BewegungsStandSperren(db::Tx& tx, int64_t lineID);

// The expense accounts of the latest (at most five) unreversed bookings made
// from other outgoing bank lines of the counterparty: by IBAN (upper case,
// no blanks; empty: not asked) or by the lower-case creditor name (empty:
// not asked), newest first. No rows when neither is given.
std::vector<int64_t> FruehereAufwandskontenDerGegenseite(const db::DB& db, int64_t ausserLineID,
                                                         const std::string& iban, const std::string& nameKlein);

// The bookings with the match key (or the reference) from the first booking
// id on: the rows one booking of a line wrote.
std::vector<int64_t> BuchungenMitAbgleichSchluessel(db::Tx& tx, const std::string& matchKey, int64_t abBuchung);
std::vector<int64_t> BuchungenMitReferenz(db::Tx& tx, const std::string& reference, int64_t abBuchung);

// A payment of an invoice moved onto the booking of its bank line: date and
// booking, its note extended by the remark (" · " between). False when the
// payment no longer belongs to the old booking.
bool ZahlungAufBankbuchungAngleichen(db::Tx& tx, int64_t paymentID, int64_t alteBuchung, int64_t neueBuchung,
                                     const std::string& tag, const std::string& vermerk);
// The payment date and account of an incoming invoice, while it has none or
// still the old date.
void EingangszahlungAngleichen(db::Tx& tx, int64_t invoiceID, const std::string& tag, int64_t geldkonto,
                               const std::string& alterTag);

// The account type of the bank account ("bank" when none is stored); none
// when there is no such account.
std::optional<std::string> KontoartDesBankkontos(const db::DB& db, int64_t bankAccountID);
// The active bank accounts of type "bank" (id, name, IBAN), by name.
struct GirokontoKurz {
  int64_t ID = 0;
  std::string Name, IBAN;
};
std::vector<GirokontoKurz> AktiveGirokontenNachName(const db::DB& db);
// The lowest-id active bank account kept on the ledger account, if any.
std::optional<int64_t> AktivesBankkontoZumSachkonto(const db::DB& db, int64_t chartAccountID);
// The PayPal account kept for the bank account, if any.
std::optional<int64_t> PaypalKontoZumBankkonto(const db::DB& db, int64_t bankAccountID);

// An active contact with the fields an incoming invoice takes over.
struct KontaktBankdaten {
  int64_t ID = 0;
  std::string Company, FirstName, LastName, VatID, IBAN, BIC;
};
std::optional<KontaktBankdaten> AktiverKontaktLesen(const db::DB& db, int64_t contactID);
// The one active contact with the IBAN (upper case, no blanks); 0 when none
// or several have it.
int64_t EinzigerAktiverKontaktMitIban(const db::DB& db, const std::string& iban);

// --- the list of bank lines ---------------------------------------------------

// The bank accounts a reader reaches: every one unless Beschraenkt.
struct ErreichbareBankkonten {
  bool Beschraenkt = false;
  std::set<int64_t> Konten;
};

// An import run outside bundled runs with the count of its lines, of the
// open and of the ignored ones, and the time of the latest booking made
// from its lines.
struct ImportlaufUebersicht {
  int64_t ID = 0;
  std::string Datei, Importiert, Bank;
  int64_t Gesamt = 0, Offen = 0, Ignoriert = 0;
  bool Archiviert = false;
  std::string LetzteBuchung;
};
// Newest import first.
std::vector<ImportlaufUebersicht> ImportlaeufeMitZaehlern(const db::DB& db, const ErreichbareBankkonten& konten);

// The filter of the list; empty values and none filter nothing.
struct BankzeilenFilter {
  std::string Suche;      // in reference, names, IBANs (blanks ignored) and end-to-end id
  int64_t BankKonto = 0;  // 0: every account
  std::string Von, Bis;   // YYYY-MM-DD
  std::optional<double> MinBetrag, MaxBetrag;  // on the absolute amount
  ErreichbareBankkonten Erreichbar;
};
// The tabs of the list: "incoming", "outgoing", "booked", "ignored". A
// possible duplicate waits in the booked tab beside the booking it
// resembles.
struct BankzeilenJeReiter {
  int64_t Incoming = 0, Outgoing = 0, Booked = 0, Ignored = 0;
};
BankzeilenJeReiter BankzeilenZaehlen(const db::DB& db, const BankzeilenFilter& f);
// One page of the tab (any other name: "incoming"), newest line first.
std::vector<BankImportTransaction> BankzeilenSeite(const db::DB& db, const BankzeilenFilter& f, const std::string& tab,
                                                   int64_t limit, int64_t offset);

// --- the lines of one import run ------------------------------------------------

// A line of a run with its account, file and booking; texts are "" where
// none is stored.
struct LaufZeile {
  int64_t ID = 0, ImportID = 0;
  std::string TransactionDate, ValueDate;  // as stored
  double Amount = 0;
  std::string DebtorName, DebtorIBAN, CreditorName, CreditorIBAN, Reference, EndToEndID, Status;
  int64_t BookingID = 0;
  std::string MatchType;
  bool IsReturn = false;
  std::string BankName, FileName, BookingNumber;
  // The line a possible duplicate resembles.
  struct Doppelt {
    int64_t ID = 0;
    std::string TransactionDate;
    double Amount = 0;
    int64_t ImportID = 0;
  };
  std::optional<Doppelt> DoppeltZu;
};
// The filter of the run page; empty values and none filter nothing.
struct LaufzeilenFilter {
  std::string Suche;     // in names and reference, any case
  std::string Von, Bis;  // on the transaction date
  std::optional<double> MinBetrag, MaxBetrag;  // on the absolute amount
};
// The lines of the run outside bundled runs, newest first.
std::vector<LaufZeile> ZeilenDesImportlaufs(const db::DB& db, int64_t importID, const LaufzeilenFilter& f);

}  // namespace kh::finance
