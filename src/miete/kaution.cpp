// The accounts of rental deposits: the liability account deposits are
// held on and the revenue account retained deposits go to, each the one
// stored in the rental settings or else the standard account of the chart.
#include "betriebe/stamm/konten.h"
#include "miete/intern.h"
#include "miete/miete.h"

namespace kh::miete {

namespace {

int64_t konto(const db::DB& db, int64_t gespeichert, const char* typ, const char* skr04, const char* sonst) {
  if (gespeichert > 0 &&
      db.queryOpt("SELECT 1 FROM `chart_of_accounts` WHERE `id` = ? AND `account_type` = ?", {gespeichert, typ}))
    return gespeichert;
  const std::string nr = betriebe::ErkenneKontenrahmen(db, "") == "skr04" ? skr04 : sonst;
  return betriebe::accountByNumberAktiv(db, nr);
}

}  // namespace

int64_t Repository::Kautionskonto(int64_t betriebID) const {
  return konto(DB, EinstellungenLaden(betriebID).KautionKontoID, "liability", "3550", "1734");
}

int64_t Repository::Einbehaltkonto(int64_t betriebID) const {
  return konto(DB, EinstellungenLaden(betriebID).EinbehaltKontoID, "revenue", "4830", "2700");
}

}  // namespace kh::miete
