#pragma once
// The message of a refused number beside its field: a refusal that names
// its column (schema::SpaltenFehler, "Der Betrag ist zu groß …") becomes the
// form's "Feldfehler" under the field that writes the column.
#include <exception>
#include <map>
#include <string>

namespace kh::web {

// Field name → message for a refusal that names its column; the field is
// the column's name unless `felder` names another (column → field). Empty
// for any other failure.
std::map<std::string, std::string> zahlFeldfehler(const std::exception& e,
                                                  const std::map<std::string, std::string>& felder = {});

}  // namespace kh::web
