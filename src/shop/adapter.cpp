#include "shop/adapter.h"

#include <map>

#include "shop/connection.h"

namespace kh::shop {
namespace {

// The built-in clients by platform; each factory picks the fields of the
// access data that its platform uses. Filled before the first request is
// served; "shopify" and "other" have none.
std::map<std::string, AdapterFactory>& fabriken() {
  static std::map<std::string, AdapterFactory> f;
  return f;
}

}  // namespace

void RegisterAdapter(const std::string& platform, AdapterFactory f) { fabriken()[platform] = std::move(f); }

void UnregisterAdapter(const std::string& platform) { fabriken().erase(platform); }

std::unique_ptr<Adapter> BuildAdapter(const Repository& repo, const Connection& c) {
  auto it = fabriken().find(c.Platform);
  if (it == fabriken().end()) return nullptr;
  Credentials cr = repo.DecryptCredentials(c);
  cr.BaseURL = c.BaseURL;
  return it->second(cr, kAnfrageZeitSekunden);
}

}  // namespace kh::shop
