#pragma once
// Small reads of incoming invoices for the pages around them: business,
// open amount and counts, the OCR text and postings of a receipt, the
// invoices of the same supplier that a credit note may refer to, and the
// suppliers offered by the booking proposals.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "betriebe/eingang/rechnung.h"
#include "db/db.h"

namespace kh::betriebe::eingang {

// The business of an incoming invoice (0 for none); none when missing.
std::optional<int64_t> BetriebDerEingangsrechnung(const db::DB& db, int64_t id);
// Inside the caller's transaction: what is still open of the incoming
// invoice (its gross amount less what is paid, 2 decimals; 0 when the amount
// is unknown); none when it is missing.
std::optional<double> OffenerBetragDerEingangsrechnung(db::Session& tx, int64_t id);
// How many incoming invoices of the business are new, checked or booked.
int64_t OffeneEingangsrechnungen(const db::DB& db, int64_t betriebID);
bool EingangsrechnungVorhanden(const db::DB& db, int64_t id);
// The recognised text of the scanned receipt, "" when none.
std::string OcrTextDerEingangsrechnung(const db::DB& db, int64_t id);
// The stored expense account of the invoice (0 when none); none when missing.
std::optional<int64_t> AufwandskontoDerEingangsrechnung(const db::DB& db, int64_t id);
// Whether an incoming invoice or a receipt still names the stored file.
bool DateiNochVerwendet(const db::DB& db, const std::string& pfad);

// A posting of the incoming invoice with the numbers of its accounts.
struct RechnungsBuchung {
  std::string Nummer, Soll, Haben;
  double Betrag = 0;
  std::string Quelle;  // the source type
};
// By id, at most 200.
std::vector<RechnungsBuchung> BuchungenDerEingangsrechnung(const db::DB& db, int64_t id);

// A booked invoice of the same supplier.
struct VerknuepfbareRechnung {
  int64_t ID = 0;
  std::string InvoiceNumber, InvoiceDate;
  double TotalGross = 0, PaidAmount = 0;
};
BOOST_DESCRIBE_STRUCT(VerknuepfbareRechnung, (), (ID, InvoiceNumber, InvoiceDate, TotalGross, PaidAmount))
// The booked invoices with a positive amount of the business from the same
// supplier (the same contact, or the same name where neither has one) other
// than inv; newest first, at most 100. Reads in the given session.
std::vector<VerknuepfbareRechnung> VerknuepfbareEingangsrechnungen(db::Session& s, const IncomingInvoice& inv);
// The same in a read transaction of its own (the invoice view).
std::vector<VerknuepfbareRechnung> VerknuepfbareEingangsrechnungen(const db::DB& db, const IncomingInvoice& inv);

// A supplier the booking proposals offer.
struct Kreditor {
  int64_t ID = 0;
  std::string Firma, Nachname, Vorname, Kreditorennummer;
};
// The contact `immer` and the active contacts with a creditor number or an
// incoming invoice of the business; by id, at most 2000.
std::vector<Kreditor> KreditorenZurAuswahl(const db::DB& db, int64_t betriebID, int64_t immer);

}  // namespace kh::betriebe::eingang
