#include "web/zahlfelder.h"

#include "schema/spalten.h"

namespace kh::web {

std::map<std::string, std::string> zahlFeldfehler(const std::exception& e,
                                                  const std::map<std::string, std::string>& felder) {
  const auto* f = dynamic_cast<const schema::SpaltenFehler*>(&e);
  if (!f) return {};
  const auto it = felder.find(f->spalte());
  return {{it == felder.end() ? f->spalte() : it->second, e.what()}};
}

}  // namespace kh::web
