// The totals rule of the sales documents: lines grouped by VAT rate, nets
// summed exactly in ten-thousandths, group net rounded to cents and the
// group VAT computed from that net in cents (so that net × rate of every
// printed rate group gives exactly the printed VAT, as EN 16931 demands),
// line VAT spread with the remainder on the line of largest absolute net,
// printed line amounts corrected by largest remainder. A document priced in
// gross amounts (`totals_from_gross`) takes each group's gross from its
// exact net sum instead, and its VAT as that gross less the group net.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "schema/spalten.h"
#include "betriebe/belege/beleg_intern.h"
#include "betriebe/belege/belege.h"
#include "betriebe/belege/steuerschema.h"
#include "common/error.h"
#include "common/strings.h"
#include "finance/skonto.h"
#include "fmtde/fmtde.h"
#include "finance/gruppenrechnung.h"
#include "money/money.h"
#include "common/uhr.h"

namespace kh::betriebe {

namespace {

// The totals are exact integer arithmetic; a figure that does not fit is
// refused rather than wrapped around (the form readers bound what a user
// enters, this catches what reaches the totals by any other way).
[[noreturn]] void summenZuGross() {
  throw Invalid("Die Beträge des Belegs sind zu groß für die Summenbildung (höchstens 99.999.999.999,99 € je Betrag).");
}

int64_t plus(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) summenZuGross();
  return r;
}

int64_t mal(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) summenZuGross();
  return r;
}

// Scaled amounts stay below 10^18 so that a cast never leaves 64 bits.
int64_t rundeGanz(double x) {
  if (!std::isfinite(x) || std::fabs(x) >= 1e18) summenZuGross();
  return static_cast<int64_t>(x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5));
}

// floor division for the printed amounts (also for negative amounts)
int64_t abgerundetDurch(int64_t n, int64_t d) {
  int64_t q = n / d;
  if ((n % d != 0) && ((n < 0) != (d < 0))) --q;
  return q;
}

}  // namespace

int64_t satzHundertstel(double rate) { return rundeGanz(rate * 100.0); }
int64_t zehntausendstel(double amount) { return rundeGanz(amount * 10000.0); }

int64_t teileGerundet(int64_t n, int64_t d) {
  if (n >= 0) return (n + d / 2) / d;
  return -((-n + d / 2) / d);
}

int64_t steuerCent(int64_t nettoCt, int64_t satzH) { return teileGerundet(mal(nettoCt, satzH), 10000); }

namespace {

// The VAT in cents of a group of net netto4 (ten-thousandths), nettoCt
// (cents); for a gross-priced document the cents of its exact gross less
// the net cents.
int64_t gruppenSteuerCt(int64_t netto4, int64_t nettoCt, int64_t satzH, bool ausBrutto) {
  if (!ausBrutto) return steuerCent(nettoCt, satzH);
  const __int128 n = static_cast<__int128>(netto4) * (10000 + satzH);
  const __int128 d = 1000000;
  const __int128 g = n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
  if (g > INT64_MAX / 4 || g < -(INT64_MAX / 4)) summenZuGross();
  return plus(static_cast<int64_t>(g), -nettoCt);
}

}  // namespace

std::vector<steuerGruppe> steuerGruppenBilden(const std::vector<DocumentItem>& items, bool ausBrutto) {
  std::vector<steuerGruppe> g;
  for (size_t i = 0; i < items.size(); ++i) {
    const int64_t key = satzHundertstel(items[i].TaxRate);
    auto it = std::find_if(g.begin(), g.end(), [&](const steuerGruppe& x) { return x.satzH == key; });
    if (it == g.end()) {
      steuerGruppe n;
      n.satzH = key;
      n.Satz = double(key) / 100.0;
      g.push_back(n);
      it = g.end() - 1;
    }
    it->Netto4 = plus(it->Netto4, zehntausendstel(items[i].LineNet));
    it->index.push_back(i);
  }
  for (auto& x : g) {
    x.NettoCt = teileGerundet(x.Netto4, 100);
    x.SteuerCt = gruppenSteuerCt(x.Netto4, x.NettoCt, x.satzH, ausBrutto);
  }
  std::stable_sort(g.begin(), g.end(), [](const steuerGruppe& a, const steuerGruppe& b) { return a.satzH < b.satzH; });
  return g;
}

bool steuerVerteilen(std::vector<DocumentItem>& items, bool ausBrutto) {
  bool changed = false;
  for (const auto& g : steuerGruppenBilden(items, ausBrutto)) {
    std::vector<int64_t> t(g.index.size()), n(g.index.size());
    int64_t T = 0;
    size_t groesste = 0;
    for (size_t k = 0; k < g.index.size(); ++k) {
      n[k] = zehntausendstel(items[g.index[k]].LineNet);
      t[k] = teileGerundet(mal(g.satzH, n[k]), 10000);
      T = plus(T, t[k]);
      if (std::llabs(n[k]) > std::llabs(n[groesste])) groesste = k;
    }
    if (!t.empty()) t[groesste] = plus(t[groesste], plus(mal(g.SteuerCt, 100), -T));
    for (size_t k = 0; k < g.index.size(); ++k) {
      auto& it = items[g.index[k]];
      const int64_t brutto = plus(n[k], t[k]);
      if (zehntausendstel(it.LineTax) != t[k] || zehntausendstel(it.LineGross) != brutto) changed = true;
      it.LineTax = double(t[k]) / 10000.0;
      it.LineGross = double(brutto) / 10000.0;
    }
  }
  return changed;
}

Belegsummen belegsummenBerechnen(const std::vector<DocumentItem>& items, bool ausBrutto) {
  Belegsummen s;
  s.Gruppen = steuerGruppenBilden(items, ausBrutto);
  int64_t n = 0, t = 0;
  for (const auto& g : s.Gruppen) {
    n = plus(n, g.NettoCt);
    t = plus(t, g.SteuerCt);
  }
  s.Netto = double(n) / 100.0;
  s.Steuer = double(t) / 100.0;
  s.Brutto = double(plus(n, t)) / 100.0;
  return s;
}

void zeilenbetraegeSetzen(std::vector<DocumentItem>& items) {
  // The printed amounts are shown with every loaded document: a document
  // whose figures do not fit the totals arithmetic must still open (so that
  // its lines can be corrected; it cannot be finalised), with each line
  // rounded on its own.
  std::vector<steuerGruppe> gruppen;
  try {
    gruppen = steuerGruppenBilden(items);
  } catch (const Invalid&) {
    // items that form no tax group are rounded each on its own
    for (auto& it : items) it.Betrag = std::isfinite(it.LineNet) ? money::RoundN(it.LineNet, 2) : 0;
    return;
  }
  for (const auto& g : gruppen) {
    // A group that sums below zero (a credit note, a cancellation) is shared
    // out in its magnitudes, so that it mirrors the invoice line by line.
    const int64_t vz = g.NettoCt < 0 ? -1 : 1;
    std::vector<int64_t> f(g.index.size()), r(g.index.size());
    int64_t S = 0;
    for (size_t k = 0; k < g.index.size(); ++k) {
      const int64_t c = vz * zehntausendstel(items[g.index[k]].LineNet);
      f[k] = abgerundetDurch(c, 100);
      r[k] = c - 100 * f[k];
      S = plus(S, f[k]);
    }
    const int64_t d = vz * g.NettoCt - S;
    if (d < 0 || d > int64_t(g.index.size())) {
      for (size_t k : g.index) items[k].Betrag = money::RoundN(items[k].LineNet, 2);
      continue;
    }
    std::vector<size_t> order(g.index.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return r[a] > r[b]; });
    for (int64_t k = 0; k < d; ++k) f[order[size_t(k)]] += 1;
    for (size_t k = 0; k < g.index.size(); ++k) items[g.index[k]].Betrag = double(vz * f[k]) / 100.0;
  }
}

double BelegBrutto(const std::vector<double>& nets, const std::vector<double>& rates, bool ausBrutto) {
  std::vector<DocumentItem> items(nets.size());
  for (size_t i = 0; i < nets.size() && i < rates.size(); ++i) {
    items[i].LineNet = nets[i];
    items[i].TaxRate = rates[i];
  }
  return belegsummenBerechnen(items, ausBrutto).Brutto;
}

double globalDiscountNet(const std::string& type, double value, double B, double T, double G) {
  if (type == "percent") return money::RoundN(std::min(value, 100.0) * B / 100.0, 2);
  if (type == "absolute") return money::RoundN(std::min(value, G) / (1.0 + (T / B * 100.0) / 100.0), 2);
  return 0;
}

std::string satzSchluessel(double rate) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", money::RoundN(rate, 2));
  return buf;
}

double Document::GlobalDiscountNetPreview() const {
  if (!GlobalDiscountType || (*GlobalDiscountType != "percent" && *GlobalDiscountType != "absolute") ||
      GlobalDiscountValue <= 0 || SubtotalNet <= 0)
    return 0;
  return globalDiscountNet(*GlobalDiscountType, GlobalDiscountValue, SubtotalNet, TaxTotal, TotalGross);
}

std::vector<TaxRateBucket> Document::TaxBreakdown() const {
  std::map<double, TaxRateBucket> m;
  for (const auto& it : Items) {
    auto& b = m[money::RoundN(it.TaxRate, 2)];
    b.Net += it.LineNet;
    b.Tax += it.LineTax;
    b.Gross += it.LineGross;
  }
  std::vector<TaxRateBucket> out;
  for (auto& [rate, b] : m) out.push_back({rate, money::RoundN(b.Net, 2), money::RoundN(b.Tax, 2), money::RoundN(b.Gross, 2)});
  return out;
}

DocumentSkontoInfo Document::SkontoInfo(const std::string& today) const {
  DocumentSkontoInfo s;
  // The discount is on the amount due, as the group's reckoning has it on
  // both sides: a final invoice's deducted down payments were settled
  // before any payment and give no discount, its credit notes take their
  // part off.
  finance::Gruppe gruppe;
  gruppe.Seite = finance::Richtung::Verkauf;
  gruppe.Belege.push_back({ID, finance::Gruppenart::Rechnung, 0, DocumentDate.substr(0, std::min<size_t>(10, DocumentDate.size())),
                           money::RoundN(TotalGross - PrepaidAmount, 2)});
  if (Gutgeschrieben >= 0.005)
    gruppe.Belege.push_back({-1, finance::Gruppenart::Gutschrift, ID, "", Gutgeschrieben});
  const double faellig = finance::GruppeRechnen(gruppe).von(ID).SkontoBasis;
  if (!(SkontoPct > 0 && SkontoDays > 0 && TotalGross > 0 && faellig > 0.004 && DocumentType == "invoice" &&
        !DocumentDate.empty()))
    return s;
  std::tm tm{};
  int y = 0, mo = 0, d = 0;
  if (DocumentDate.size() < 10 || std::sscanf(DocumentDate.c_str(), "%4d-%2d-%2d", &y, &mo, &d) != 3) return s;
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d + int(SkontoDays);
  tm.tm_hour = 12;
  if (timegm(&tm) == -1) return s;
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  std::string heute = today;
  if (heute.empty()) {
    std::tm lt = uhr::lokal(uhr::jetzt());
    char hb[16];
    std::strftime(hb, sizeof hb, "%Y-%m-%d", &lt);
    heute = hb;
  }
  s.Applicable = true;
  s.Pct = SkontoPct;
  s.Days = SkontoDays;
  s.Deadline = buf;
  s.Faellig = faellig;
  s.SkontoAmount = finance::SkontoBetrag(SkontoPct, faellig);
  s.PayAmount = finance::SkontoZahlbetrag(SkontoPct, faellig);
  s.Active = !(heute > s.Deadline);
  return s;
}

std::map<std::string, double> xrSteuerJeSatz(const Document& d, bool rabattInZeilen,
                                             const std::map<std::string, double>& betraege, bool zuschlaege,
                                             double summe) {
  std::map<std::string, double> out;
  if (rabattInZeilen || summe <= 0.004) {
    for (const auto& b : d.TaxBreakdown()) out[satzSchluessel(b.Rate)] += b.Tax;
    return out;
  }
  for (const auto& g : steuerGruppenBilden(d.Items)) {
    const std::string key = satzSchluessel(g.Satz);
    auto it = betraege.find(key);
    const int64_t a4 = it == betraege.end() ? 0 : zehntausendstel(it->second);
    const int64_t m = zuschlaege ? g.Netto4 + a4 : g.Netto4 - a4;
    // the VAT of the group follows from its net in cents, like the totals
    out[key] = double(steuerCent(teileGerundet(m, 100), g.satzH)) / 100.0;
  }
  return out;
}

GespeicherteSummen gespeicherteSummen(std::vector<DocumentItem>& items, const std::string& rabattTyp,
                                      double rabattWert, bool ausBrutto) {
  double Nraw = 0, L = 0;
  for (const auto& it : items) {
    Nraw += it.LineNet;
    L += it.DiscountAmount;
  }
  steuerVerteilen(items, ausBrutto);
  const Belegsummen s = belegsummenBerechnen(items, ausBrutto);
  double D = 0;
  if (rabattWert > 0 && Nraw > 0 && !rabattTyp.empty()) D = globalDiscountNet(rabattTyp, rabattWert, Nraw, s.Steuer, s.Brutto);

  GespeicherteSummen out;
  out.Netto = s.Netto;
  out.Steuer = s.Steuer;
  out.Brutto = s.Brutto;
  out.Rabatt = money::RoundN(D + L, 2);
  if (D > 0.004 && Nraw > 0) {
    std::vector<const steuerGruppe*> pos;
    int64_t restT = 0, restG = 0;
    for (const auto& g : s.Gruppen) {
      if (g.Netto4 > 0) pos.push_back(&g);
      else {
        restT += g.SteuerCt;
        restG += g.NettoCt + g.SteuerCt;
      }
    }
    std::sort(pos.begin(), pos.end(), [](const steuerGruppe* a, const steuerGruppe* b) { return a->satzH > b->satzH; });
    const int64_t D4 = zehntausendstel(D);
    int64_t gegeben = 0, T = restT, G = restG;
    for (size_t k = 0; k < pos.size(); ++k) {
      int64_t share = 0;
      if (k + 1 < pos.size()) {
        share = zehntausendstel(money::RoundN(D * ((double(pos[k]->Netto4) / 10000.0) / Nraw), 2));
        gegeben += share;
      } else {
        share = D4 - gegeben;
      }
      const int64_t m = plus(pos[k]->Netto4, -share);
      const int64_t netCt = teileGerundet(m, 100);
      const int64_t vat = gruppenSteuerCt(m, netCt, pos[k]->satzH, ausBrutto);
      T = plus(T, vat);
      G = plus(G, plus(netCt, vat));
    }
    out.Steuer = double(T) / 100.0;
    out.Brutto = double(G) / 100.0;
  }
  // Derived from the lines, and held to their columns before any door
  // writes them: the line that would carry the document past them is
  // refused, alike on both engines.
  schema::BetragPruefen("documents", "subtotal_net", out.Netto, "Summe netto");
  schema::BetragPruefen("documents", "tax_total", out.Steuer, "Summe USt.");
  schema::BetragPruefen("documents", "total_gross", out.Brutto, "Summe brutto");
  return out;
}

// --- stored totals ------------------------------------------------------------------

void BelegSpeicher::recalcTotals(int64_t id) const {
  inTx([&](const DocumentRepository& r) { r.recalcTotalsHier(id); });
}

void BelegSpeicher::materializeGlobalDiscount(int64_t id) const {
  inTx([&](const DocumentRepository& r) { r.materializeGlobalDiscountHier(id); });
}

namespace {
constexpr std::string_view kBelegkopfSpalten =
    "SELECT `document_type`, `document_number`, COALESCE(`is_locked`, 0), `tax_scheme`, "
    "COALESCE(`vat_exempt_reason`, ''), `global_discount_type`, `global_discount_value`, `totals_from_gross`, "
    "`status`, COALESCE(`prepaid_amount`, 0), `subtotal_net`, `tax_total`, `total_gross`, `discount_total`, "
    "EXISTS (SELECT 1 FROM `document_down_payments` x WHERE x.`final_document_id` = `documents`.`id`), "
    "`betrieb_id`, COALESCE(CAST(`document_date` AS CHAR), ''), COALESCE(`customer_id`, 0) ";
constexpr std::string_view kBelegkopfVon = "FROM `documents` WHERE `id` = ?";
}  // namespace

// Run inside the repository's transaction.
const std::string kBelegkopfSQL = std::string(kBelegkopfSpalten) + std::string(kBelegkopfVon);
const std::string kBelegkopfMitProjektSQL =
    std::string(kBelegkopfSpalten) +
    ", EXISTS (SELECT 1 FROM `project_invoice_items` p WHERE p.`document_id` = `documents`.`id`) OR "
    "EXISTS (SELECT 1 FROM `erp_project_entries` e WHERE e.`billed_document_id` = `documents`.`id` AND "
    "e.`billed` = 0) " +
    std::string(kBelegkopfVon);

Belegkopf BelegkopfAus(const db::Row& k) {
  auto text = [&](size_t i) { return k.at(i).isNull() ? std::string() : k.get<std::string>(i); };
  auto betrag = [&](size_t i) { return k.at(i).isNull() ? 0.0 : k.get<double>(i); };
  Belegkopf kopf;
  kopf.DocumentType = text(0);
  kopf.DocumentNumber = text(1);
  kopf.IsLocked = k.get<int64_t>(2) != 0;
  kopf.TaxScheme = text(3);
  kopf.VatExemptReason = text(4);
  kopf.GlobalDiscountType = text(5);
  kopf.GlobalDiscountValue = betrag(6);
  kopf.TotalsFromGross = !k.at(7).isNull() && k.get<int64_t>(7) != 0;
  kopf.Status = text(8);
  kopf.PrepaidAmount = betrag(9);
  kopf.Summen = std::array<double, 4>{betrag(10), betrag(11), betrag(12), betrag(13)};
  kopf.HatAnzahlungen = k.get<int64_t>(14) != 0;
  kopf.BetriebID = k.at(15).isNull() ? 0 : k.get<int64_t>(15);
  kopf.DocumentDate = ersteZeichen(text(16), 10);
  kopf.CustomerID = k.get<int64_t>(17);
  return kopf;
}

void BelegSpeicher::recalcTotalsHier(int64_t id) const {
  auto k = q1(kBelegkopfSQL, {id});
  if (!k) throw db::NoRows();
  Belegkopf kopf = BelegkopfAus(*k);
  // An editor's save writes the totals as it always did (its time stamp
  // moves with them); only a finalisation leaves equal totals unwritten.
  kopf.Summen.reset();
  recalcTotalsHier(id, kopf);
}

void BelegSpeicher::recalcTotalsHier(int64_t id, const Belegkopf& kopfIn) const {
  Belegkopf kopf = kopfIn;
  if (Tx) {
    steuerartZumDatumTx(*Tx, id, kopf);
    steuerfreiErzwingenTx(*Tx, id, kopf);
  }
  summenNeuHier(id, kopf);
}

void BelegSpeicher::summenNeuHier(int64_t id, const Belegkopf& kopf) const {
  const bool marge = kopf.TaxScheme == "margin_scheme";
  // A finalised document keeps its stored totals byte for byte.
  if (kopf.IsLocked) return;

  std::vector<DocumentItem> items;
  for (const auto& row : q("SELECT `id`, `line_net`, `line_tax`, `line_gross`, `discount_amount`, `tax_rate` FROM "
                           "`document_items` WHERE `document_id` = ? ORDER BY `position`, `id`",
                           {id})) {
    DocumentItem it;
    it.ID = row.get<int64_t>(0);
    it.LineNet = row.get<double>(1);
    it.LineTax = row.get<double>(2);
    it.LineGross = row.get<double>(3);
    it.DiscountAmount = row.get<double>(4);
    it.TaxRate = marge ? 0 : row.get<double>(5);
    items.push_back(it);
  }
  const auto alt = items;
  const GespeicherteSummen s =
      gespeicherteSummen(items, kopf.GlobalDiscountType, kopf.GlobalDiscountValue, kopf.TotalsFromGross);
  for (size_t i = 0; i < items.size(); ++i) {
    if (zehntausendstel(alt[i].LineTax) == zehntausendstel(items[i].LineTax) &&
        zehntausendstel(alt[i].LineGross) == zehntausendstel(items[i].LineGross))
      continue;
    x("UPDATE `document_items` SET `line_tax` = ?, `line_gross` = ? WHERE `id` = ?",
      {items[i].LineTax, items[i].LineGross, items[i].ID});
  }
  if (kopf.Summen) {
    const auto& g = *kopf.Summen;
    auto cent = [](double v) { return std::llround(v * 100); };
    if (cent(g[0]) == cent(s.Netto) && cent(g[1]) == cent(s.Steuer) && cent(g[2]) == cent(s.Brutto) &&
        cent(g[3]) == cent(s.Rabatt))
      return;
  }
  x("UPDATE `documents` SET `subtotal_net` = ?, `tax_total` = ?, `total_gross` = ?, `discount_total` = ? WHERE `id` = ?",
    {s.Netto, s.Steuer, s.Brutto, s.Rabatt, id});
}

void BelegSpeicher::materializeGlobalDiscountHier(int64_t id) const {
  auto k = q1("SELECT `global_discount_type`, `global_discount_value` FROM `documents` WHERE `id` = ?", {id});
  if (!k) throw db::NoRows();
  const std::string typ = k->get<std::string>(0);
  const double wert = k->get<double>(1);
  if ((typ != "percent" && typ != "absolute") || wert <= 0) return;
  if (rabattzeilenHier(id, typ, wert)) recalcTotalsHier(id);
}

bool BelegSpeicher::materializeGlobalDiscountHier(int64_t id, Belegkopf& kopf) const {
  const std::string typ = kopf.GlobalDiscountType;
  const double wert = kopf.GlobalDiscountValue;
  if ((typ != "percent" && typ != "absolute") || wert <= 0) return false;
  if (!rabattzeilenHier(id, typ, wert)) return false;
  kopf.GlobalDiscountType.clear();
  kopf.GlobalDiscountValue = 0;
  recalcTotalsHier(id, kopf);
  return true;
}

// The discount as lines of its own, one per rate; false when it comes to
// nothing and the document is left as it was.
bool BelegSpeicher::rabattzeilenHier(int64_t id, const std::string& typ, double wert) const {

  struct rateSum {
    double rate;
    std::string kat;
    double net;
  };
  std::vector<rateSum> rows;
  double B = 0;
  {
    std::map<std::pair<double, std::string>, double> m;
    for (const auto& r : q("SELECT `tax_rate`, `tax_category`, `line_net` FROM `document_items` WHERE `document_id` = ?",
                           {id}))
      m[{money::RoundN(r.get<double>(0), 2), toUpper(trim(r.get<std::string>(1)))}] += r.get<double>(2);
    for (const auto& [k, net] : m)
      if (net > 0) rows.push_back({k.first, k.second, net});
    std::stable_sort(rows.begin(), rows.end(), [](const rateSum& a, const rateSum& b) {
      if (a.rate != b.rate) return a.rate > b.rate;
      return a.kat < b.kat;
    });
    for (const auto& r : rows) B += r.net;
  }
  if (rows.empty() || B <= 0) return false;
  double T = 0, G = 0;
  if (typ == "absolute") {
    auto s = q1("SELECT COALESCE(SUM(`line_tax`), 0), COALESCE(SUM(`line_gross`), 0) FROM `document_items` WHERE "
                "`document_id` = ?",
                {id});
    T = s->get<double>(0);
    G = s->get<double>(1);
  }
  const double D = globalDiscountNet(typ, wert, B, T, G);
  if (D <= 0.004) return false;
  int64_t pos = q1("SELECT COALESCE(MAX(`position`), 0) FROM `document_items` WHERE `document_id` = ?", {id})
                    ->get<int64_t>(0);
  std::string basis = "Gesamtrabatt";
  if (typ == "percent") basis = "Gesamtrabatt " + fmtde::Qty(wert) + " %";
  double rest = D;
  for (size_t k = 0; k < rows.size(); ++k) {
    double share = money::RoundN(rows[k].net / B * D, 2);
    if (k + 1 == rows.size()) share = money::RoundN(rest, 2);
    rest -= share;
    if (share <= 0.004) continue;
    const double vat = money::RoundN(-share * rows[k].rate / 100.0, 2);
    const double gross = money::RoundN(vat - share, 2);
    std::string name = basis;
    if (rows[k].rate > 0) name += " (" + fmtde::Qty(rows[k].rate) + " %)";
    std::string kat = rows[k].rate > 0 ? "S" : "Z";
    const std::string eigene = rows[k].kat;
    if (!eigene.empty() && eigene != "S" && eigene != "Z") {
      kat = eigene;
      static const std::map<std::string, std::string> label{{"K", "ig. Lieferung"}, {"O", "nicht steuerbar"},
                                                           {"E", "steuerfrei"},     {"G", "Ausfuhr"},
                                                           {"AE", "Reverse Charge"}};
      if (rows.size() >= 2)
        if (auto it = label.find(kat); it != label.end()) name += " (" + it->second + ")";
    }
    try {
      x("INSERT INTO `document_items` (`document_id`, `position`, `item_type`, `name`, `quantity`, `unit_code`, "
        "`unit_price_net`, `unit_price_gross`, `discount_pct`, `discount_amount`, `tax_rate`, `tax_category`, "
        "`line_net`, `line_tax`, `line_gross`) VALUES (?, ?, 'discount', ?, 1, 'LS', ?, ?, 0, 0, ?, ?, ?, ?, ?)",
        {id, ++pos, name, -share, gross, rows[k].rate, kat, -share, vat, gross});
    } catch (const std::exception&) {
      rethrowWrapped("Rabattposition konnte nicht angelegt werden");
    }
  }
  x("UPDATE `documents` SET `global_discount_type` = NULL, `global_discount_value` = 0 WHERE `id` = ?", {id});
  return true;
}

}  // namespace kh::betriebe
