#pragma once
// The heads of the records a booking or a bank line links to: documents,
// incoming invoices and payments, and the VAT split a booking stored.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::finance {

// Number, type and stored files of a document ("" where none).
struct BelegKopf {
  std::string Nummer, Typ, PdfPfad, XRechnungPfad;
};
std::optional<BelegKopf> BelegKopfLesen(const db::DB& db, int64_t documentID);
// The heads of many documents in one statement, by id (the missing left out).
std::map<int64_t, BelegKopf> BelegKoepfeLesen(const db::DB& db, const std::vector<int64_t>& documentIDs);

// Number, vendor and stored files of an incoming invoice ("" where none).
struct EingangsrechnungKopf {
  std::string Nummer, Lieferant, PdfPfad, XmlPfad;
};
std::optional<EingangsrechnungKopf> EingangsrechnungKopfLesen(const db::DB& db, int64_t invoiceID);
std::map<int64_t, EingangsrechnungKopf> EingangsrechnungKoepfeLesen(const db::DB& db,
                                                                     const std::vector<int64_t>& invoiceIDs);

// The document a payment belongs to (0 when none); none when there is no
// such payment.
std::optional<int64_t> BelegDerZahlung(const db::DB& db, int64_t paymentID);
// The payment whose posting the booking is (a down payment's receipt, a
// refund, a cash discount or an invoice payment, by the payment's link to
// its posting); none when no payment names it. Taking back such a booking
// takes back its payment.
std::optional<int64_t> ZahlungDerBuchung(const db::DB& db, int64_t bookingID);
// The first incoming invoice booked by the booking.
std::optional<int64_t> EingangsrechnungDerBuchung(const db::DB& db, int64_t bookingID);

// The booking number ("" when none); none when there is no such booking.
std::optional<std::string> BuchungsnummerLesen(const db::DB& db, int64_t bookingID);

// Net amount, VAT amount and rate as the booking stored them.
struct StoredVatSplit {
  std::optional<double> Net, Vat, Rate;
};
std::optional<StoredVatSplit> GespeicherteSteueraufteilung(const db::DB& db, int64_t bookingID);

}  // namespace kh::finance
