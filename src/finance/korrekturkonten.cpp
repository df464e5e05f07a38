#include "finance/korrekturkonten.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "money/money.h"

namespace kh::finance {

namespace {

double kkR2(double v) { return money::RoundN(v, 2); }
bool kkNahe(double a, double b) { return std::abs(a - b) < 0.005; }
// rates in hundredths, so that 5,5 % and 19 % are keys
long long kkSchluessel(double satz) { return std::llround(satz * 100); }

struct kkZeile {
  int64_t soll = 0, haben = 0;
  double betrag = 0, satz = 0;
  bool steuer = false;
  std::string sollTyp, habenTyp, sollArt, habenArt;
  std::optional<double> sollSatz, habenSatz;
};

}  // namespace

const UrsprungsSatz* Ursprungsbuchungen::Satz(double satz) const {
  for (const auto& s : Saetze)
    if (kkNahe(s.Satz, satz)) return &s;
  return nullptr;
}

int64_t Ursprungsbuchungen::SachkontoFuer(db::Session& db, double satz, int64_t heute) const {
  const UrsprungsSatz* s = Satz(satz);
  if (!s || s->Sachkonten.empty()) return heute;
  for (const auto& k : s->Sachkonten)
    if (k.Konto == heute) return heute;
  std::optional<std::string> art;
  if (heute > 0)
    if (auto r = db.queryOpt("SELECT COALESCE(`account_kind`, '') FROM `chart_of_accounts` WHERE `id` = ?", {heute}))
      art = r->get<std::string>(0);
  std::set<int64_t> kandidaten;
  for (const auto& k : s->Sachkonten)
    if (!art || k.Art == *art) kandidaten.insert(k.Konto);
  return kandidaten.size() == 1 ? *kandidaten.begin() : heute;
}

int64_t Ursprungsbuchungen::SteuerkontoFuer(double satz) const {
  const UrsprungsSatz* s = Satz(satz);
  return s ? s->Steuerkonto : 0;
}

double Ursprungsbuchungen::SteuerSumme() const {
  double t = 0;
  for (const auto& s : Saetze) t += s.Steuer;
  return kkR2(t);
}

double Ursprungsbuchungen::NettoSumme() const {
  double t = 0;
  for (const auto& s : Saetze) t += s.Netto;
  return kkR2(t);
}

Ursprungsbuchungen UrsprungsBuchungen(db::Session& s, Richtung richtung, int64_t belegID) {
  Ursprungsbuchungen out;
  if (belegID <= 0) return out;
  const bool verkauf = richtung == Richtung::Verkauf;
  // The base rows and the tax rows of the original, as its posting wrote
  // them; by the index over source type and id.
  const std::string typen = verkauf ? "'invoice_receivable', 'invoice_output_vat', 'invoice_margin_vat'"
                                    : "'incoming_invoice', 'incoming_invoice_expense', 'incoming_invoice_input_vat'";
  const std::string steuerTyp = verkauf ? "invoice_output_vat" : "incoming_invoice_input_vat";
  std::vector<kkZeile> zeilen;
  for (const auto& r : s.query(
           "SELECT b.`source_type`, b.`debit_account_id`, b.`credit_account_id`, b.`amount`, COALESCE(b.`vat_rate`, "
           "0), da.`account_type`, da.`vat_rate`, ca.`account_type`, ca.`vat_rate`, COALESCE(da.`account_kind`, ''), "
           "COALESCE(ca.`account_kind`, '') FROM `bookings` b JOIN "
           "`chart_of_accounts` da ON da.`id` = b.`debit_account_id` JOIN `chart_of_accounts` ca ON ca.`id` = "
           "b.`credit_account_id` WHERE b.`source_type` IN (" +
               typen +
               ") AND b.`source_id` = ? AND COALESCE(b.`is_cancelled`, 0) = 0 AND COALESCE(b.`is_storno`, 0) = 0 AND "
               "COALESCE(b.`cancel_booking_id`, 0) = 0 ORDER BY b.`id`",
           {belegID})) {
    // The margin scheme's tax stands between revenue and tax, off the
    // receivable: read on its own.
    if (r.get<std::string>(0) == "invoice_margin_vat") {
      const bool erloesImSoll = r.get<std::string>(5) == "revenue";
      if (out.Marge.Steuerkonto == 0) {
        out.Marge.Erloeskonto = erloesImSoll ? r.get<int64_t>(1) : r.get<int64_t>(2);
        out.Marge.Steuerkonto = erloesImSoll ? r.get<int64_t>(2) : r.get<int64_t>(1);
        out.Marge.Satz = kkR2(r.get<double>(4));
      }
      continue;
    }
    kkZeile z;
    z.steuer = r.get<std::string>(0) == steuerTyp;
    z.soll = r.get<int64_t>(1);
    z.haben = r.get<int64_t>(2);
    z.betrag = r.get<double>(3);
    z.satz = r.get<double>(4);
    z.sollTyp = r.get<std::string>(5);
    z.sollSatz = r.opt<double>(6);
    z.habenTyp = r.get<std::string>(7);
    z.habenSatz = r.opt<double>(8);
    z.sollArt = r.get<std::string>(9);
    z.habenArt = r.get<std::string>(10);
    zeilen.push_back(std::move(z));
  }
  if (zeilen.empty()) return out;

  // The receivable (payable) is the account every row of the original
  // stands on; with one row alone, the side that is no revenue (expense)
  // and no tax account, else the side a positive amount owes it on.
  std::map<int64_t, size_t> vorkommen;
  for (const auto& z : zeilen) {
    ++vorkommen[z.soll];
    if (z.haben != z.soll) ++vorkommen[z.haben];
  }
  std::vector<int64_t> gemeinsam;
  for (const auto& [k, n] : vorkommen)
    if (n == zeilen.size()) gemeinsam.push_back(k);
  int64_t gegen = 0;
  if (gemeinsam.size() == 1) {
    gegen = gemeinsam.front();
  } else {
    const kkZeile& z = zeilen.front();
    const std::string erfolg = verkauf ? "revenue" : "expense";
    if (z.sollTyp == erfolg && z.habenTyp != erfolg) gegen = z.haben;
    else if (z.habenTyp == erfolg && z.sollTyp != erfolg) gegen = z.soll;
    else gegen = verkauf ? z.soll : z.haben;
  }
  out.Gegenkonto = gegen;

  // Signed as owed: a sale owes on the debit of its receivable, a purchase
  // on the credit of its payable.
  std::map<long long, UrsprungsSatz, std::greater<>> saetze;
  std::vector<long long> basisReihe;  // the base rates with tax, as posted
  std::vector<const kkZeile*> ohneSatz;
  for (const auto& z : zeilen) {
    const bool normal = verkauf ? z.soll == gegen : z.haben == gegen;
    const double betrag = normal ? z.betrag : -z.betrag;
    const int64_t konto = z.soll == gegen ? z.haben : z.soll;
    if (!z.steuer) {
      UrsprungsSatz& e = saetze[kkSchluessel(z.satz)];
      e.Satz = kkR2(z.satz);
      e.Netto += betrag;
      bool da = false;
      for (auto& k : e.Sachkonten)
        if (k.Konto == konto) {
          k.Netto += betrag;
          da = true;
        }
      if (!da) e.Sachkonten.push_back({konto, betrag, z.soll == gegen ? z.habenArt : z.sollArt});
      if (z.satz > 0.005 && std::find(basisReihe.begin(), basisReihe.end(), kkSchluessel(z.satz)) == basisReihe.end())
        basisReihe.push_back(kkSchluessel(z.satz));
      continue;
    }
    // A tax row's rate: the one it carries, else the one its account
    // stands for.
    const std::optional<double> kontoSatz = z.soll == gegen ? z.habenSatz : z.sollSatz;
    double satz = z.satz > 0.005 ? z.satz : (kontoSatz && *kontoSatz > 0.005 ? *kontoSatz : 0);
    if (satz <= 0.005) {
      ohneSatz.push_back(&z);
      continue;
    }
    UrsprungsSatz& e = saetze[kkSchluessel(satz)];
    e.Satz = kkR2(satz);
    e.Steuer += betrag;
    if (e.Steuerkonto == 0) e.Steuerkonto = konto;
  }
  // Tax rows that name no rate take the base rates without tax, in the
  // order the original posted them (its tax rows follow its rates).
  size_t naechste = 0;
  for (const kkZeile* z : ohneSatz) {
    while (naechste < basisReihe.size() && saetze[basisReihe[naechste]].Steuerkonto != 0) ++naechste;
    const bool normal = verkauf ? z->soll == gegen : z->haben == gegen;
    const int64_t konto = z->soll == gegen ? z->haben : z->soll;
    const long long schluessel = naechste < basisReihe.size() ? basisReihe[naechste++] : 0;
    UrsprungsSatz& e = saetze[schluessel];
    e.Satz = double(schluessel) / 100.0;
    e.Steuer += normal ? z->betrag : -z->betrag;
    if (e.Steuerkonto == 0) e.Steuerkonto = konto;
  }
  for (auto& [k, e] : saetze) {
    e.Netto = kkR2(e.Netto);
    e.Steuer = kkR2(e.Steuer);
    for (auto& k : e.Sachkonten) k.Netto = kkR2(k.Netto);
    out.Saetze.push_back(std::move(e));
  }
  return out;
}

const AnzahlungsSatz* Anzahlungsbuchungen::Satz(double satz) const {
  for (const auto& s : Saetze)
    if (kkNahe(s.Satz, satz)) return &s;
  return nullptr;
}

Anzahlungsbuchungen AnzahlungsBuchungen(db::Session& s, int64_t anzahlungID) {
  Anzahlungsbuchungen out;
  if (anzahlungID <= 0) return out;
  // A receipt posts the money to the down-payment account of its rate (the
  // credit side) and its tax from there to the output tax (the credit side
  // of the tax row); the first receipt of a rate names its accounts.
  for (const auto& r : s.query("SELECT `source_type`, `credit_account_id`, COALESCE(`vat_rate`, 0) FROM `bookings` "
                               "WHERE `source_type` IN ('invoice_down_payment', 'invoice_down_payment_vat') AND "
                               "`source_id` = ? AND COALESCE(`is_cancelled`, 0) = 0 AND COALESCE(`is_storno`, 0) = 0 "
                               "AND COALESCE(`cancel_booking_id`, 0) = 0 ORDER BY `id`",
                               {anzahlungID})) {
    const double satz = kkR2(r.get<double>(2));
    AnzahlungsSatz* e = nullptr;
    for (auto& x : out.Saetze)
      if (kkNahe(x.Satz, satz)) e = &x;
    if (!e) {
      out.Saetze.push_back({satz, 0, 0});
      e = &out.Saetze.back();
    }
    int64_t& konto = r.get<std::string>(0) == "invoice_down_payment" ? e->Anzahlungskonto : e->Steuerkonto;
    if (konto == 0) konto = r.get<int64_t>(1);
  }
  return out;
}

std::vector<Korrekturanteil> KorrekturAufteilen(const Ursprungsbuchungen& u, double betrag, double steuer) {
  std::vector<Korrekturanteil> out;
  const double netto = kkR2(betrag - steuer);
  const double nettoSumme = u.NettoSumme(), steuerSumme = u.SteuerSumme();
  // Each amount over the rates that hold some of it, the last of them
  // taking what rounding leaves: no cent of tax lands on a rate without
  // a tax account.
  auto verteilen = [](const std::vector<double>& gewichte, double summe, double menge) {
    std::vector<double> teile(gewichte.size(), 0);
    size_t letzter = gewichte.size();
    for (size_t i = 0; i < gewichte.size(); ++i)
      if (std::abs(gewichte[i]) >= 0.005) letzter = i;
    if (letzter == gewichte.size() || std::abs(summe) < 0.005) return teile;
    double rest = menge;
    for (size_t i = 0; i < letzter; ++i) {
      if (std::abs(gewichte[i]) < 0.005) continue;
      teile[i] = kkR2(menge * gewichte[i] / summe);
      rest = kkR2(rest - teile[i]);
    }
    teile[letzter] = kkR2(rest);
    return teile;
  };
  std::vector<double> netze, steuern;
  for (const auto& s : u.Saetze) {
    netze.push_back(s.Netto);
    steuern.push_back(s.Steuer);
  }
  const auto nettoTeile = verteilen(netze, nettoSumme, netto);
  const auto steuerTeile = verteilen(steuern, steuerSumme, steuer);
  double n = 0, t = 0;
  for (size_t i = 0; i < u.Saetze.size(); ++i) {
    n += nettoTeile[i];
    t += steuerTeile[i];
    if (std::abs(nettoTeile[i]) < 0.005 && std::abs(steuerTeile[i]) < 0.005) continue;
    out.push_back({&u.Saetze[i], nettoTeile[i], steuerTeile[i]});
  }
  // nothing of the original to split by: the caller decides
  if (std::abs(kkR2(n) - netto) >= 0.005 || std::abs(kkR2(t) - steuer) >= 0.005) out.clear();
  return out;
}

}  // namespace kh::finance
