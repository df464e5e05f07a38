// The bad debts written off, as the return corrects their tax: read from
// the write-off's postings in the period of the write-off, and from its
// reversal's in the period of the reversal (the bad debt recovered).
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "db/inliste.h"
#include "vat/intern.h"
#include "vat/vat.h"

namespace kh::vat {

std::vector<forderungsausfall> Repository::forderungsausfaelle(int64_t betrieb, const std::string& von,
                                                               const std::string& bis) const {
  // The loss (the net part, on the expense of bad debts) and the correction
  // of output VAT of every write-off, per invoice and day: the postings say
  // what was taken back and when, whatever the invoice says today.
  struct ausfall {
    int64_t doc;
    std::string datum;
    // a write-off taken back (the bad debt recovered): its reversal's rows,
    // negative
    bool zurueck = false;
    double net = 0, tax = 0;
    // what the postings name per rate (in hundredths; 0: no rate named)
    std::map<long long, std::pair<double, double>> proSatz;
  };
  std::vector<ausfall> ausfaelle;
  mitKontext("Forderungsausfälle konnten nicht ermittelt werden", [&] {
    // A write-off counts on its own day, also once it is reversed; its
    // reversal counts on the reversal's day (the bad debt recovered then,
    // § 17 Abs. 2 Nr. 1 Satz 2 UStG), read through the row it reverses.
    std::map<std::tuple<int64_t, std::string, bool>, size_t> index;
    const std::string arten = "('invoice_write_off', 'invoice_write_off_vat')";
    for (const auto& row : DB.query(
             "SELECT b.`source_id`, b.`booking_date`, b.`source_type`, SUM(b.`amount`), COALESCE(b.`vat_rate`, 0), 0 "
             "FROM `bookings` b WHERE b.`betrieb_id` = ? AND b.`source_type` IN " + arten +
                 " AND COALESCE(b.`is_cancelled`, 0) = 0 AND COALESCE(b.`is_storno`, 0) = 0 AND b.`booking_date` "
                 "BETWEEN ? AND ? GROUP BY b.`source_id`, b.`booking_date`, b.`source_type`, COALESCE(b.`vat_rate`, 0) "
                 "UNION ALL SELECT o.`source_id`, s.`booking_date`, o.`source_type`, SUM(s.`amount`), "
                 "COALESCE(o.`vat_rate`, 0), 1 FROM `bookings` s JOIN `bookings` o ON o.`id` = s.`source_id` WHERE "
                 "s.`betrieb_id` = ? AND s.`source_type` = 'booking_storno' AND COALESCE(s.`is_storno`, 0) = 1 AND "
                 "COALESCE(s.`is_cancelled`, 0) = 0 AND s.`booking_date` BETWEEN ? AND ? AND o.`source_type` IN " +
                 arten +
                 " GROUP BY o.`source_id`, s.`booking_date`, o.`source_type`, COALESCE(o.`vat_rate`, 0) ORDER BY 2, 1, 6",
             {betrieb, von, bis, betrieb, von, bis})) {
      const bool zurueck = ganz(row, 5) == 1;
      const auto key = std::make_tuple(ganz(row, 0), normalizeDate(row.at(1)), zurueck);
      auto it = index.find(key);
      if (it == index.end()) {
        it = index.emplace(key, ausfaelle.size()).first;
        ausfaelle.push_back({std::get<0>(key), std::get<1>(key), zurueck});
      }
      const bool steuer = txt(row, 2) == "invoice_write_off_vat";
      const double betrag = zurueck ? -std::abs(num(row, 3)) : std::abs(num(row, 3));
      ausfall& a = ausfaelle[it->second];
      (steuer ? a.tax : a.net) += betrag;
      auto& satz = a.proSatz[std::llround(num(row, 4) * 100)];
      (steuer ? satz.second : satz.first) += betrag;
    }
  });
  if (ausfaelle.empty()) return {};
  // The invoices with their rate groups: a write-off of an invoice of
  // several rates takes each rate's share back.
  struct gruppe {
    double rate, net, tax;
    std::string kat;
  };
  struct beleg {
    std::string nummer, datum, kunde, scheme;
    std::vector<gruppe> gruppen;
  };
  std::map<int64_t, beleg> belege;
  // each invoice once, also with its write-off and its reversal in the period
  std::vector<int64_t> ids;
  {
    std::set<int64_t> einmal;
    for (const auto& a : ausfaelle) einmal.insert(a.doc);
    ids.assign(einmal.begin(), einmal.end());
  }
  mitKontext("Rechnungen der Forderungsausfälle konnten nicht gelesen werden", [&] {
    for (size_t i = 0; i < ids.size(); i += kIdBlock) {
      const size_t n = std::min(kIdBlock, ids.size() - i);
      db::Params p(ids.begin() + i, ids.begin() + i + n);
      const std::string liste = db::platzhalter(n);
      for (const auto& row : DB.query("SELECT d.`id`, d.`document_number`, d.`document_date`, c.`company_name`, "
                                      "c.`first_name`, c.`last_name`, COALESCE(d.`tax_scheme`, '') FROM `documents` d "
                                      "LEFT JOIN `customers` c ON c.`id` = d.`customer_id` WHERE d.`id` IN (" +
                                          liste + ")",
                                      p)) {
        beleg& b = belege[ganz(row, 0)];
        b.nummer = txt(row, 1);
        b.datum = normalizeDate(row.at(2));
        b.kunde = customerDisplayFallback(row.at(3).isNull() ? std::nullopt : std::optional(txt(row, 3)),
                                          row.at(4).isNull() ? std::nullopt : std::optional(txt(row, 4)),
                                          row.at(5).isNull() ? std::nullopt : std::optional(txt(row, 5)));
        b.scheme = txt(row, 6);
      }
      for (const auto& row : DB.query("SELECT `document_id`, `tax_rate`, COALESCE(`tax_category`, ''), SUM(`line_net`), "
                                      "SUM(`line_tax`) FROM `document_items` WHERE `document_id` IN (" +
                                          liste +
                                          ") GROUP BY `document_id`, `tax_rate`, COALESCE(`tax_category`, '') ORDER BY "
                                          "`document_id`, `tax_rate` DESC",
                                      p))
        belege[ganz(row, 0)].gruppen.push_back({num(row, 1), num(row, 3), num(row, 4), txt(row, 2)});
    }
  });
  std::vector<forderungsausfall> out;
  for (const auto& a : ausfaelle) {
    // no correction of output VAT posted: nothing taxed was taken back
    if (std::abs(a.tax) < 0.005) continue;
    const beleg& b = belege[a.doc];
    double netSumme = 0, steuerSumme = 0;
    for (const auto& g : b.gruppen) {
      netSumme += g.net;
      steuerSumme += g.tax;
    }
    // Only a taxed sale's base and tax are corrected (§ 17 Abs. 1 UStG):
    // the write-off of a tax-free or small-business sale posts no VAT and
    // changes no field of the return.
    auto posten = [&](double rate, const std::string& kat, double net, double tax) {
      const std::string topf = classifyBucket(b.scheme, kat, rate);
      if (!besteuerterTopf(topf)) return;
      forderungsausfall f;
      f.DocID = a.doc;
      f.Nummer = b.nummer;
      f.Datum = a.datum;
      f.Kunde = b.kunde;
      f.Scheme = b.scheme;
      f.Kategorie = kat;
      f.EntscheidDatum = b.datum;
      f.Zurueck = a.zurueck;
      f.Rate = rate;
      f.Net = net;
      f.Tax = tax;
      out.push_back(std::move(f));
    };
    // A write-off posts each rate's share on its own rows (net and tax, the
    // rate named): the return takes them as posted, each rate's share
    // spread over the invoice's categories of that rate. An older
    // write-off posted one loss row without a rate and one tax row at the
    // invoice's mean rate: it is split by the invoice's groups below.
    bool jeSatz = true;
    for (const auto& [satz, betraege] : a.proSatz) {
      bool da = false;
      for (const auto& g : b.gruppen) da = da || std::llround(g.rate * 100) == satz;
      jeSatz = jeSatz && da;
    }
    if (jeSatz) {
      for (const auto& [satz, betraege] : a.proSatz) {
        double n = 0, t = 0;
        std::vector<const gruppe*> teile;
        for (const auto& g : b.gruppen)
          if (std::llround(g.rate * 100) == satz) {
            teile.push_back(&g);
            n += g.net;
            t += g.tax;
          }
        for (const gruppe* g : teile)
          posten(g->rate, g->kat,
                 teile.size() == 1 || std::abs(n) < 0.005 ? betraege.first / double(teile.size())
                                                          : betraege.first * g->net / n,
                 teile.size() == 1 || std::abs(t) < 0.005 ? betraege.second / double(teile.size())
                                                          : betraege.second * g->tax / t);
      }
      continue;
    }
    if (b.gruppen.size() <= 1 || std::abs(netSumme) < 0.005) {
      const gruppe g = b.gruppen.empty() ? gruppe{0, 0, 0, ""} : b.gruppen.front();
      posten(g.rate, g.kat, a.net, a.tax);
      continue;
    }
    // the net by each group's share of the net, the tax by its share of
    // the tax
    for (const auto& g : b.gruppen)
      posten(g.rate, g.kat, a.net * g.net / netSumme,
             std::abs(steuerSumme) >= 0.005 ? a.tax * g.tax / steuerSumme : 0);
  }
  return out;
}

}  // namespace kh::vat
