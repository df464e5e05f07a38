#include "shop/adapter.h"

#include <map>

#include "settings/settings.h"
#include "shop/amazon.h"
#include "shop/connection.h"
#include "shop/ebay.h"
#include "shop/gambio.h"
#include "shop/magento.h"
#include "shop/shopware.h"
#include "shop/woocommerce.h"

namespace kh::shop {
namespace {

// The built-in clients by platform; each factory picks the fields of the
// access data that its platform uses. Filled before the first request is
// served; "shopify" and "other" have none.
const std::map<std::string, AdapterFactory>& eingebaut() {
  static const std::map<std::string, AdapterFactory> f = {
      {"amazon", [](const Credentials& c, int t) { return NewAmazonAdapter(t, c); }},
      {"ebay", [](const Credentials& c, int t) { return NewEbayAdapter(t, c); }},
      {"gambio", [](const Credentials& c, int) { return NewGambioAdapter(c); }},
      {"magento", [](const Credentials& c, int t) { return NewMagentoAdapter(t, c); }},
      {"shopware", [](const Credentials& c, int t) { return NewShopwareAdapter(t, c); }},
      {"woocommerce", [](const Credentials& c, int t) { return NewWooCommerceAdapter(t, c); }},
  };
  return f;
}

std::map<std::string, AdapterFactory>& fabriken() {
  static std::map<std::string, AdapterFactory> f = eingebaut();
  return f;
}

}  // namespace

void RegisterAdapter(const std::string& platform, AdapterFactory f) { fabriken()[platform] = std::move(f); }

// A built-in client that a test replaced comes back; the test's own
// platforms go.
void UnregisterAdapter(const std::string& platform) {
  if (auto it = eingebaut().find(platform); it != eingebaut().end())
    fabriken()[platform] = it->second;
  else
    fabriken().erase(platform);
}

std::unique_ptr<Adapter> BuildAdapter(const Repository& repo, const Connection& c) {
  auto it = fabriken().find(c.Platform);
  if (it == fabriken().end()) return nullptr;
  Credentials cr = repo.DecryptCredentials(c);
  cr.BaseURL = c.BaseURL;
  cr.InnenErlaubt = settings::AusgehendInnenErlaubt(repo.DB);
  return it->second(cr, kAnfrageZeitSekunden);
}

}  // namespace kh::shop
