#pragma once
// The settings of whole categories and the change of one that exists.
#include <map>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::settings {

// Key and value ("" for NULL) of every setting in one of the categories.
std::map<std::string, std::string> WerteDerKategorien(const db::DB& db, const std::vector<std::string>& kategorien);
// Changes a setting that exists; one that does not stays absent.
void AendernWennVorhanden(const db::DB& db, const std::string& key, const std::string& value);

}  // namespace kh::settings
