#pragma once
// Booking suggestions per supplier and business: which expense account,
// payment account and cost centre a supplier's incoming invoices usually
// get. Stored ones live in `vendor_mappings`; learned ones are computed from
// the business's earlier invoices for the overview only.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "db/db.h"

namespace kh::betriebe::eingang {

struct BuchungsVorschlag {
  int64_t ID = 0, BetriebID = 0, ContactID = 0;
  std::string VendorName, VendorVatID;
  int64_t ExpenseAccountID = 0, PaymentAccountID = 0, CostCenterID = 0;
  std::string Notes, UpdatedAt;
  // Filled by the overview.
  std::string ContactName;
  bool ContactMissing = false;
  std::string ExpenseLabel, PaymentLabel, CostCenterName;
  int64_t Treffer = 0, Offen = 0;

  std::string Lieferant() const;
};
BOOST_DESCRIBE_STRUCT(BuchungsVorschlag, (),
                      (ID, BetriebID, ContactID, VendorName, VendorVatID, ExpenseAccountID, PaymentAccountID,
                       CostCenterID, Notes, UpdatedAt, ContactName, ContactMissing, ExpenseLabel, PaymentLabel,
                       CostCenterName, Treffer, Offen))

struct GelernterVorschlag {
  int64_t ContactID = 0;
  std::string ContactName, VendorName, VendorVatID;
  int64_t ExpenseAccountID = 0, PaymentAccountID = 0;
  std::string ExpenseLabel, PaymentLabel, Quelle;
  int64_t Rechnungen = 0, Gebucht = 0, Offen = 0, Aufwandskonten = 0;
  std::string LetzteRechnung;

  std::string Lieferant() const;
};
BOOST_DESCRIBE_STRUCT(GelernterVorschlag, (),
                      (ContactID, ContactName, VendorName, VendorVatID, ExpenseAccountID, PaymentAccountID,
                       ExpenseLabel, PaymentLabel, Quelle, Rechnungen, Gebucht, Offen, Aufwandskonten,
                       LetzteRechnung))

// A second suggestion for a supplier that has one; callers tell it apart
// from other refusals.
class VorschlagDoppelt : public Conflict {
 public:
  using Conflict::Conflict;
};

// All white space removed, upper case.
std::string normVatID(const std::string& s);
// White space collapsed and trimmed, lower case.
std::string normName(const std::string& s);
// How well a suggestion fits an invoice: 1 same contact, 2 same VAT number,
// 3 same name, 0 not at all.
int passt(const BuchungsVorschlag& v, int64_t contactID, const std::string& vatID, const std::string& name);
// The best fitting suggestion in list order (the oldest on equal rank).
std::optional<BuchungsVorschlag> waehleVorschlag(const std::vector<BuchungsVorschlag>& liste, int64_t contactID,
                                                 const std::string& vatID, const std::string& name);
// The suggestion of the business that fits an invoice; none on any failure.
std::optional<BuchungsVorschlag> FindeBuchungsVorschlag(const db::DB& db, int64_t betriebID, int64_t contactID,
                                                        const std::string& vatID, const std::string& name);
std::vector<BuchungsVorschlag> alleVorschlaege(const db::DB& db, int64_t betriebID);
// The display name of a contact: company, else "last, first"; found flag.
std::pair<std::string, bool> kontaktName(const db::DB& db, int64_t contactID);

class BuchungsVorschlagRepository {
 public:
  explicit BuchungsVorschlagRepository(db::DB db) : DB(std::move(db)) {}
  BuchungsVorschlag Get(int64_t betriebID, int64_t id) const;
  int64_t Save(int64_t id, BuchungsVorschlag v) const;
  void Delete(int64_t betriebID, int64_t id) const;
  std::pair<std::vector<BuchungsVorschlag>, std::vector<GelernterVorschlag>> Uebersicht(int64_t betriebID) const;
  db::DB DB;
};

}  // namespace kh::betriebe::eingang
