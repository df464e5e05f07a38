#include "betriebe/stamm/wiederholung.h"

#include "common/error.h"
#include "db/db.h"

namespace kh::betriebe {

bool istVoruebergehend(const std::exception& e) {
  if (db::isTransient(e)) return true;
  if (const auto* k = dynamic_cast<const Error*>(&e); k && k->cause()) {
    try {
      std::rethrow_exception(k->cause());
    } catch (const std::exception& c) {
      return istVoruebergehend(c);
    } catch (...) {
      // an exception of no standard type is never transient
    }
  }
  return false;
}

}  // namespace kh::betriebe
