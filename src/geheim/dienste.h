#pragma once
// The services with stored access data, without the data.
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::geheim {

// The services with stored access data and when each was last written,
// by name; nothing of the data itself.
struct GespeicherterDienst {
  std::string Name, GeaendertAm;
};
std::vector<GespeicherterDienst> GespeicherteDienste(const db::DB& db);

}  // namespace kh::geheim
