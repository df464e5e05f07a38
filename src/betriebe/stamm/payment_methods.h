#pragma once
// Payment methods of the businesses: seven standard methods every business
// has without stored rows, a business's own versions of them and methods of
// its own; the money account a payment of a method is posted to, the label
// of every method key and the icon pages show for a method.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "db/db.h"

namespace kh::betriebe {

struct PaymentIcon {
  std::string Code, Label, Class, Color, Gruppe;
};
BOOST_DESCRIBE_STRUCT(PaymentIcon, (), (Code, Label, Class, Color, Gruppe))

struct PaymentMethod {
  std::optional<int64_t> ID;  // none for a standard method without stored row
  int64_t BetriebID = 0;
  std::string MethodKey;
  std::string Label;
  std::optional<int64_t> MainDBChartAccountID;
  std::optional<std::string> ChartAccountNumber, ChartAccountName;
  int64_t SortOrder = 0;
  bool IsActive = true, IsSystem = false, EpcQrEnabled = true;
  std::optional<std::string> PaymentNote, Icon, IconColor;

  PaymentIcon ResolvedIcon() const;
};
BOOST_DESCRIBE_STRUCT(PaymentMethod, (),
                      (ID, BetriebID, MethodKey, Label, MainDBChartAccountID, ChartAccountNumber, ChartAccountName,
                       SortOrder, IsActive, IsSystem, EpcQrEnabled, PaymentNote, Icon, IconColor))

struct PaymentMethodInput {
  std::string MethodKey, Label;
  int64_t MainDBChartAccountID = 0;
  int64_t SortOrder = 0;
  bool IsActive = true, EpcQrEnabled = true;
  std::string PaymentNote, Icon, IconColor;
  bool IconColorSet = false;
};
BOOST_DESCRIBE_STRUCT(PaymentMethodInput, (),
                      (MethodKey, Label, MainDBChartAccountID, SortOrder, IsActive, EpcQrEnabled, PaymentNote, Icon,
                       IconColor, IconColorSet))

class PaymentMethodRepository {
 public:
  explicit PaymentMethodRepository(db::DB db) : DB(std::move(db)) {}

  std::vector<PaymentMethod> List(int64_t betriebID) const;
  void Save(int64_t betriebID, const PaymentMethodInput& in) const;
  void ReplaceAll(int64_t betriebID, const std::vector<PaymentMethodInput>& in) const;
  void Delete(int64_t betriebID, const std::string& methodKey) const;
  // The money account of a payment of this method; the fallback when
  // neither the method nor its standard account gives one.
  int64_t ResolveChartAccountID(int64_t betriebID, const std::string& methodKey, int64_t fallback) const;
  int64_t standardKontoFuerZahlungsart(int64_t betriebID, const std::string& methodKey) const;

  db::DB DB;
};

// The seven standard methods in their fixed order.
const std::vector<PaymentMethod>& StandardPaymentMethods();
bool IstStandardZahlungsart(const std::string& key);
std::string NormalizePaymentMethodLabel(const std::string& key);
std::string DefaultPaymentIconCode(const std::string& key, const std::string& label);
const std::vector<PaymentIcon>& PaymentIconCatalogue();

// The ledger account of a bank account, 0 when it has none or is missing.
int64_t SachkontoDesBankkontos(const db::DB& db, int64_t bankAccountID);

}  // namespace kh::betriebe
