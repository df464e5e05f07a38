// The cash-basis profit statement (EÜR) on the lines of the Anlage EÜR, the
// merge of several businesses' results and the explanation of the
// commuting lines.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "betriebe/stamm/euer_zeilen.h"
#include "finance/kontenfindung.h"
#include "db/inliste.h"
#include "fmtde/fmtde.h"
#include "settings/settings.h"
#include "vat/euer_intern.h"
#include "vat/intern.h"
#include "vat/vat.h"

namespace kh::vat {

std::string euerAbschnitt(int64_t line) {
  if (line < 32) return "";
  if (line <= 39) return "Absetzung für Abnutzung (AfA)";
  if (line <= 43) return "Raumkosten und sonstige Grundstücksaufwendungen";
  if (line <= 62) return "Sonstige unbeschränkt abziehbare Betriebsausgaben";
  if (line <= 68) return "Beschränkt abziehbare Betriebsausgaben";
  if (line <= 74) return "Kfz-Kosten und andere Fahrtkosten";
  return "Nicht abziehbare Beträge";
}

void euerAbschnitteSetzen(std::vector<EuerLine>& lines) {
  std::string vorher;
  for (auto& l : lines) {
    const std::string a = euerAbschnitt(l.Line);
    l.Section = a != vorher ? a : "";
    // The section itself is remembered, not l.Section: that is empty on the second line of a run
    // and would make the third line repeat the heading.
    vorher = a;
  }
}

// Expects SmallBusiness, the net, gross and tax totals and the VAT remitted and refunded to be
// final. A small business reports gross amounts; otherwise VAT counts as income and expense in its
// own right. With OutputTax 190, IncomeNet 1000 and VatRefunded 10 the income is 1200; with
// InputTax 38, ExpenseNet 200 and VatRemitted 100 the expense is 338, leaving a profit of 862.
void euerAmtlicheSummen(EuerResult& r) {
  if (r.SmallBusiness) {
    r.IncomeOfficial = r2(r.IncomeGross);
    r.ExpenseOfficial = r2(r.ExpenseGross);
  } else {
    r.IncomeOfficial = r2(r.OutputTax + r.IncomeNet + r.VatRefunded);
    r.ExpenseOfficial = r2(r.InputTax + r.ExpenseNet + r.VatRemitted);
  }
  r.ProfitOfficial = r.TaxableProfit = r2(r.IncomeOfficial - r.ExpenseOfficial);
}

// Writes the explanation from the amounts as they stand, so it has to run after the lines are
// built or merged. Both keys must exist in the line table, since at() throws otherwise. The
// commuting value is expected as a negative Amount and is printed with its sign turned.
void erlaeutereEuerZeilen(std::vector<EuerLine>& lines) {
  const auto& z = betriebe::EuerZeilen();
  const int64_t wege = z.at("kfz_wege_wohnung_haben").Line, pauschale = z.at("kfz_entfernungspauschale").Line;
  // The allowance is summed in a pass of its own because its line may stand before or after the
  // commuting line in the vector.
  double summe = 0;
  for (const auto& l : lines)
    if (l.Line == pauschale) summe += l.Amount;
  for (auto& l : lines) {
    if (l.Line != wege) continue;
    std::string t = "Wird im Vordruck abgezogen: pauschaler Wert der Fahrten zwischen Wohnung und Betriebsstätte " +
                    fmtde::Money(-l.Amount) +
                    " (1-%-Regelung: 0,03 % des Listenpreises je Entfernungskilometer und Monat, § 4 Abs. 5a EStG).";
    // Amounts up to 0.004 would print as zero, so the sentence is left out for them.
    if (summe > 0.004)
      t += " Die Entfernungspauschale von " + fmtde::Money(summe) + " steht in Zeile " + std::to_string(pauschale) +
           " wieder als Betriebsausgabe.";
    if (l.NichtAbziehbar > 0.004)
      t += " Nicht abziehbar bleiben damit " + fmtde::Money(l.NichtAbziehbar) + "; sie erhöhen den Gewinn.";
    l.Erlaeuterung = t;
    // With the explanation in place the line drops its separate non-deductible code and its
    // breakdown; the NichtAbziehbar amount itself stays.
    l.NichtAbziehbarKZ.clear();
    l.Parts.clear();
  }
}

namespace {

// A key that is not in the line table, such as "unmapped", counts as deductible, so its amounts
// still lower the profit in CalculateEuer.
bool nichtAbziehbar(const std::string& key) {
  const auto& z = betriebe::EuerZeilen();
  auto it = z.find(key);
  return it != z.end() && it->second.NichtAbziehbar;
}

std::string teilLabel(const std::string& key, const std::string& sonst) {
  const auto& t = betriebe::euerTeilLabels();
  auto it = t.find(key);
  return it != t.end() ? it->second : sonst;
}

// Bookings are counted in count, receipts as distinct ids in invoiceIDs, so a receipt with three
// positions under one key counts once. zeilenBilden adds the two together.
struct catTotal {
  double net = 0, gross = 0;
  int64_t count = 0;
  std::set<int64_t> invoiceIDs;
};

// Collects one form line or one unknown key. Deductible and non-deductible amounts are kept apart
// because both can occur on the same line. single holds the key only while exactly one key has fed
// the bucket, and neu marks a bucket that nothing has filled yet.
struct bucket {
  int64_t line = 0;
  std::string kennzahl, kennzahlNA, label;
  double amount = 0, gross = 0, naAmount = 0, naGross = 0;
  int64_t count = 0;
  std::vector<EuerLinePart> parts;
  std::string single;
  int64_t davonZeile = 0;
  bool neu = true;
};

// Key totals → form lines (davon pass, line pass, codes, order, sections).
std::vector<EuerLine> zeilenBilden(std::map<std::string, catTotal>& totals) {
  const auto& zeilen = betriebe::EuerZeilen();
  std::map<std::string, bucket> buckets;  // "L<line>" for form lines, "K<key>" for unknown keys
  // operator[] creates the bucket on first use. References into a std::map stay valid when further
  // buckets are inserted, so callers may hold on to them.
  auto bucketFuer = [&](const std::string& id) -> bucket& { return buckets[id]; };

  for (auto& [key, t] : totals) {
    // Folds the receipts into the count before either pass reads it. This changes the caller's
    // map, so running it twice over the same totals would count the receipts twice.
    t.count += int64_t(t.invoiceIDs.size());
    t.net = r2(t.net);
    t.gross = r2(t.gross);
  }
  // Davon pass: a "davon" line's amounts also count in their containing line.
  for (const auto& [key, t] : totals) {
    auto it = zeilen.find(key);
    if (it == zeilen.end() || it->second.DavonZeile <= 0) continue;
    const auto haupt = betriebe::euerHauptEintrag(it->second.DavonZeile);
    // Without an entry for the containing line nothing is added there; the key still gets its own
    // line in the line pass.
    if (!haupt) continue;
    // A deductible 100 on a "davon" line raises this bucket and, in the line pass, its own bucket
    // by 100 each. The sum over all lines can therefore exceed ExpenseNet, which CalculateEuer
    // adds up separately.
    bucket& b = bucketFuer("L" + std::to_string(it->second.DavonZeile));
    if (b.neu) {
      // Marks the bucket as used, so the line pass takes its else branch and does not present a
      // direct key as the only source of this line.
      b.neu = false;
      b.line = haupt->second.Line;
      b.label = haupt->second.Label;
      b.kennzahl = haupt->second.Kennzahl;
      b.single = "";
    }
    b.amount += t.net;
    b.gross += t.gross;
    b.count += t.count;
    b.single.clear();
    b.parts.push_back({teilLabel(key, it->second.Label) + " (Zeile " + std::to_string(it->second.Line) + ")", key,
                       t.net, t.gross, t.count, it->second.NichtAbziehbar});
  }
  // Line pass.
  for (const auto& [key, t] : totals) {
    auto it = zeilen.find(key);
    bucket* b;
    if (it != zeilen.end()) {
      b = &bucketFuer("L" + std::to_string(it->second.Line));
      if (b->neu) {
        // The label comes from the line's main entry, so it does not depend on which of several
        // keys happens to come first.
        const auto haupt = betriebe::euerHauptEintrag(it->second.Line);
        b->line = it->second.Line;
        b->label = haupt ? haupt->second.Label : it->second.Label;
      }
    } else {
      b = &bucketFuer("K" + key);
      if (b->neu) {
        b->line = 0;
        b->label = key == "unmapped" ? "Nicht zugeordnet" : key;
      }
    }
    // The first key is remembered, a second one clears it again. Key in the finished line is thus
    // filled only when the line stands for a single key.
    if (b->neu) {
      b->neu = false;
      b->single = key;
    } else {
      b->single.clear();
    }
    const bool na = it != zeilen.end() && it->second.NichtAbziehbar;
    if (it != zeilen.end() && it->second.DavonZeile > 0) b->davonZeile = it->second.DavonZeile;
    // Sends the amount to one of the two columns together with that column's form code; count and
    // parts below cover both.
    if (na) {
      b->naAmount += t.net;
      b->naGross += t.gross;
      b->kennzahlNA = it->second.Kennzahl;
    } else {
      b->amount += t.net;
      b->gross += t.gross;
      if (it != zeilen.end()) b->kennzahl = it->second.Kennzahl;
    }
    b->count += t.count;
    b->parts.push_back({teilLabel(key, b->label), key, t.net, t.gross, t.count, na});
  }
  std::vector<bucket> liste;
  for (auto& [id, b] : buckets) {
    if (b.line > 0) {
      if (b.kennzahl.empty()) b.kennzahl = betriebe::EuerKennzahlDerZeile(int(b.line));
      if (b.kennzahlNA.empty())
        for (const auto& [k, e] : zeilen)
          if (e.Line == b.line && e.NichtAbziehbar) {
            b.kennzahlNA = e.Kennzahl;
            break;
          }
    }
    liste.push_back(std::move(b));
  }
  // The map is ordered by text, where "L100" comes before "L33", so the numbers have to be sorted
  // here. Form lines come first in ascending order, unknown keys follow by label: 0, 41, 33
  // becomes 33, 41, 0.
  std::stable_sort(liste.begin(), liste.end(), [](const bucket& a, const bucket& b) {
    if ((a.line > 0) != (b.line > 0)) return a.line > 0;
    if (a.line != b.line) return a.line < b.line;
    return a.label < b.label;
  });
  std::vector<EuerLine> out;
  for (auto& b : liste) {
    EuerLine l;
    l.Line = b.line;
    l.Kennzahl = b.kennzahl;
    l.Label = b.label;
    l.Key = b.single;
    l.Amount = r2(b.amount);
    l.Gross = r2(b.gross);
    l.NichtAbziehbar = r2(b.naAmount);
    l.NichtAbziehbarGross = r2(b.naGross);
    l.Count = b.count;
    l.NichtAbziehbarKZ = b.kennzahlNA;
    l.DavonZeile = b.davonZeile;
    // A single part would only repeat the line, so a breakdown is given from two parts on.
    if (b.parts.size() >= 2) l.Parts = std::move(b.parts);
    out.push_back(std::move(l));
  }
  euerAbschnitteSetzen(out);
  return out;
}

// Expense bookings entered directly, per expense-side account: the debit
// half as booked, the credit half negated (a refund lowers the expense).
struct kontoSumme {
  int64_t acc;
  double net, tax;
  int64_t count;
};
std::vector<kontoSumme> ausgabenBuchungen(const db::DB& db, int64_t betrieb, const std::string& von,
                                          const std::string& bis) {
  // The expense-side accounts first (expense accounts and those the business
  // maps into the EÜR): each half then finds its postings through its own
  // account index; a join on the account's type made MariaDB walk every
  // posting for the credit half.
  std::vector<int64_t> konten;
  for (const auto& row : db.query("SELECT k.`id` FROM `chart_of_accounts` k WHERE k.`account_type` = 'expense' OR "
                                  "EXISTS (SELECT 1 FROM " +
                                      betriebe::euerZuordnungTabelle(db, von, bis) +
                                      " ea WHERE ea.`betrieb_id` = ? AND ea.`chart_account_id` = k.`id`) ORDER BY k.`id`",
                                  {betrieb}))
    konten.push_back(row.get<int64_t>(0));
  std::vector<kontoSumme> out;
  // Without accounts the placeholder list would be empty, and "IN ()" is not valid SQL in MariaDB.
  if (konten.empty()) return out;
  // One pass over the business's postings of the period, summed per
  // (debit, credit) pair; each pair then counts for its expense-side
  // accounts here, the credit half negated. Two halves, one per side, read
  // the period's postings twice.
  const std::string liste = "(" + db::platzhalter(konten.size()) + ")";
  // The parameters follow the order of the question marks in the query: business, period start and
  // end, then the account list once for the debit and once for the credit side. Moving a condition
  // in the SQL means moving its parameter here.
  db::Params p{betrieb, von, bis};
  p.insert(p.end(), konten.begin(), konten.end());
  p.insert(p.end(), konten.begin(), konten.end());
  // A booking without a net amount counts with its full amount. Bookings whose net and tax are
  // both practically zero are filtered out so that they do not raise the count either.
  const db::Rows rows = db.query(
      std::string("SELECT b.`debit_account_id`, b.`credit_account_id`, SUM(COALESCE(b.`net_amount`, b.`amount`)), "
                  "SUM(COALESCE(b.`vat_amount`, 0)), COUNT(*) FROM `bookings` b WHERE b.`betrieb_id` = ? AND "
                  "b.`source_type` IN ('manual', 'bank_import', 'paypal_import', 'paypal_fee', 'asset_disposal') AND ") +
          kGueltig +
          " AND COALESCE(b.`is_vat_booking`, 0) = 0 AND b.`booking_date` BETWEEN ? AND ? AND (b.`debit_account_id` IN " +
          liste + " OR b.`credit_account_id` IN " + liste +
          ") AND NOT (ABS(COALESCE(b.`net_amount`, b.`amount`)) <= 0.004 AND ABS(COALESCE(b.`vat_amount`, 0)) <= "
          "0.004) GROUP BY b.`debit_account_id`, b.`credit_account_id`",
      p);
  const std::set<int64_t> seite(konten.begin(), konten.end());
  std::map<int64_t, kontoSumme> je;
  for (const auto& row : rows) {
    // A missing account on one side is read as 0, so the booking can still count for the other
    // side.
    const int64_t soll = row.at(0).isNull() ? 0 : ganz(row, 0), haben = row.at(1).isNull() ? 0 : ganz(row, 1);
    const double net = num(row, 2), tax = num(row, 3);
    const int64_t n = ganz(row, 4);
    if (seite.count(soll)) {
      auto& k = je.try_emplace(soll, kontoSumme{soll, 0, 0, 0}).first->second;
      k.net += net;
      k.tax += tax;
      k.count += n;
    }
    // Deliberately no else: when both sides are expense-side accounts the pair counts for both.
    // Moving 100 from one to the other gives -100 and +100, and the total expense stays unchanged.
    if (seite.count(haben)) {
      auto& k = je.try_emplace(haben, kontoSumme{haben, 0, 0, 0}).first->second;
      k.net -= net;
      k.tax -= tax;
      k.count += n;
    }
  }
  for (auto& [acc, k] : je) out.push_back(k);
  return out;
}

}  // namespace

std::map<int64_t, std::string> Repository::euerAccountKeys(int64_t betrieb, const std::string& von,
                                                          const std::string& bis) const {
  return betriebe::euerAccountKeys(DB, betrieb, von, bis);
}

// Income comes first, then receipts, direct bookings and depreciation, which feed both the expense
// totals in r and the per-key map for the form lines. The extras and withdrawals follow, then the
// final rounding, and the official sums last because they read nearly everything before them.
EuerResult Repository::CalculateEuer(int64_t betrieb, const std::string& von, const std::string& bis) const {
  EuerResult r;
  // informative: the business's type on the period's last day
  r.TaxationType = finance::VersteuerungAm(DB, betrieb, bis);
  r.PeriodFrom = von;
  r.PeriodTo = bis;
  r.ZuflussHinweis = kZuflussHinweis;

  // A pot that is not named here falls into NetZero. The tax of every pot goes into OutputTax; for
  // asset disposals it is additionally kept in AssetDisposalTax, which is therefore a part of
  // OutputTax and not an addition to it.
  for (const auto& [topf, s] : euerEinnahmenJeTopf(*this, betrieb, von, bis)) {
    const auto [net, tax] = s;
    if (topf == "std") r.NetStandard += net;
    else if (topf == "red") r.NetReduced += net;
    else if (topf == "rc") r.ReverseChargeNet += net;
    else if (topf == "ieu") r.IntraEuNet += net;
    else if (topf == "anlage") {
      r.AssetDisposalNet += net;
      r.AssetDisposalTax += tax;
    } else r.NetZero += net;
    r.OutputTax += tax;
  }
  // The parts are rounded before they are added, so that IncomeNet matches the sum of the amounts
  // shown.
  for (double* f : {&r.NetStandard, &r.NetReduced, &r.NetZero, &r.ReverseChargeNet, &r.IntraEuNet,
                    &r.AssetDisposalNet, &r.AssetDisposalTax})
    *f = r2(*f);
  r.IncomeNet = r2(r.NetStandard + r.NetReduced + r.NetZero + r.ReverseChargeNet + r.IntraEuNet + r.AssetDisposalNet);
  r.OutputTax = r2(r.OutputTax);
  r.IncomeGross = r2(r.OutputTax + r.IncomeNet);
  r.Income = r.IncomeNet;

  std::vector<euerBelegAusgabe> belege;
  try {
    belege = euerBelegAusgaben(betrieb, von, bis);
  } catch (const std::exception&) {
    rethrowWrapped("Betriebsausgaben konnten nicht ermittelt werden");
  }
  const auto keys = mitKontext("EÜR-Kontenzuordnung", [&] { return euerAccountKeys(betrieb, von, bis); });
  // An account without an assignment becomes "unmapped" instead of being dropped; zeilenBilden
  // shows it as a line of its own.
  auto keyVon = [&](int64_t acc) {
    auto it = keys.find(acc);
    return it == keys.end() ? std::string("unmapped") : it->second;
  };

  std::vector<kontoSumme> buchungen;
  try {
    buchungen = ausgabenBuchungen(DB, betrieb, von, bis);
  } catch (const std::exception&) {
    rethrowWrapped("Ausgabenbuchungen");
  }
  double laufend = 0;
  for (const auto& b : buchungen)
    if (!nichtAbziehbar(keyVon(b.acc))) {
      r.ExpenseGross += b.net + b.tax;
      laufend += b.net;
    }
  r.ExpenseNet += laufend;

  {
    std::vector<doppikRow> rows;
    try {
      rows = doppikVatRows(betrieb, von, bis);
    } catch (const std::exception&) {
      rethrowWrapped("Vorsteuer der direkt erfassten Buchungen");
    }
    std::erase_if(rows, [](const doppikRow& d) { return d.SourceType == "self_billing_input_vat"; });
    // The input tax of direct bookings is taken from these rows, not from the tax in buchungen,
    // which only goes into the gross amounts. Adding both would deduct it twice.
    r.InputTax += doppikInputTax(rows);
  }

  std::map<std::string, catTotal> totals;
  std::set<int64_t> alleBelege;
  for (const auto& e : belege) {
    // Recorded before the checks below, so ExpenseCount also includes fixed assets and receipts
    // with a zero amount, each receipt once.
    alleBelege.insert(e.Schluessel());
    if (std::abs(e.Net) < 0.004 && std::abs(e.Tax) < 0.004) continue;
    // A purchase of 1000 plus 190 tax adds 190 to InputTax and to ExpenseGross, but nothing to
    // ExpenseNet or to the form lines.
    if (e.Anlage) {
      // A fixed asset enters the EÜR through its depreciation only; the
      // input tax paid on the purchase is deducted when paid.
      r.InputTax += e.Tax;
      r.ExpenseGross += e.Tax;
      continue;
    }
    const std::string key = keyVon(e.Acc);
    auto& t = totals[key];
    t.net += e.Net;
    t.gross += e.Net + e.Tax;
    t.invoiceIDs.insert(e.Schluessel());
    r.InputTax += e.Tax;
    if (!nichtAbziehbar(key)) {
      r.ExpenseNet += e.Net;
      r.ExpenseGross += e.Net + e.Tax;
    }
  }
  r.ExpenseCount = int64_t(alleBelege.size());
  for (const auto& b : buchungen) {
    auto& t = totals[keyVon(b.acc)];
    t.net += b.net;
    t.gross += b.net + b.tax;
    t.count += b.count;
  }

  std::map<std::string, double> afa;
  try {
    afa = euerDepreciationForPeriod(betrieb, von, bis);
  } catch (const std::exception&) {
    rethrowWrapped("Abschreibungen");
  }
  // The depreciation already arrives by form key, so no account lookup is needed. It carries no
  // tax, hence the same amount in net and gross, and it does not raise any count.
  for (const auto& [key, betrag] : afa) {
    if (betrag <= 0.004) continue;
    r.ExpenseNet += betrag;
    r.ExpenseGross += betrag;
    totals[key].net += betrag;
    totals[key].gross += betrag;
  }

  r.Expenses = zeilenBilden(totals);
  erlaeutereEuerZeilen(r.Expenses);
  // Nothing above writes r.UWA, which is read right below, so this call has to stay ahead of the
  // withdrawals and of euerAmtlicheSummen.
  fillEuerOfficialExtras(r, betrieb, von, bis);

  // Withdrawals in kind count as income with their VAT. Net 1200 and 300 with VAT 228 and 57 raise
  // IncomeNet by 1500, OutputTax by 285 and IncomeGross by 1785. The rate fields such as
  // NetStandard are left alone, so from here on their sum can differ from IncomeNet.
  const double n = r2(r.UWA.VehicleNet + r.UWA.OtherNet);
  if (n != 0) {
    const double v = r2(r.UWA.VehicleVAT + r.UWA.OtherVAT);
    r.IncomeNet = r2(r.IncomeNet + n);
    r.OutputTax = r2(r.OutputTax + v);
    r.IncomeGross = r2(r.IncomeGross + n + v);
    r.Income = r.IncomeNet;
  }

  // Looks at bookings that belong to no business, whichever one was asked for. They are only
  // reported and enter none of the profit figures.
  mitKontext("Nicht zugeordnete Buchungen konnten nicht gezählt werden", [&] {
    const auto row = DB.queryRow(
        std::string("SELECT COUNT(*), COALESCE(SUM(COALESCE(b.`net_amount`, b.`amount`)), 0) FROM `bookings` b "
                    "LEFT JOIN `chart_of_accounts` da ON da.`id` = b.`debit_account_id` LEFT JOIN "
                    "`chart_of_accounts` ca ON ca.`id` = b.`credit_account_id` WHERE b.`betrieb_id` IS NULL AND "
                    "b.`source_type` IN ('manual', 'bank_import', 'paypal_import', 'paypal_fee', 'asset_disposal', "
                    "'asset_disposal_proceeds') AND ") +
            kGueltig +
            " AND COALESCE(b.`is_vat_booking`, 0) = 0 AND (da.`account_type` = 'expense' OR ca.`account_type` = "
            "'revenue') AND b.`booking_date` BETWEEN ? AND ?",
        {von, bis});
    r.UnassignedCount = ganz(row, 0);
    r.UnassignedNet = r2(num(row, 1));
  });
  mitKontext("Rechnungen mit Zahlungseingang konnten nicht gezählt werden", [&] {
    // The join yields one row per payment; DISTINCT makes an invoice paid in two instalments
    // within the period count once.
    r.InvoiceCount = ganz(DB.queryRow("SELECT COUNT(DISTINCT d.`id`) FROM `documents` d JOIN `payments` p ON "
                                      "p.`document_id` = d.`id` WHERE d.`betrieb_id` = ? AND d.`document_type` IN "
                                      "('invoice', 'credit_note') AND d.`is_locked` = 1 AND p.`payment_date` BETWEEN "
                                      "? AND ?",
                                      {betrieb, von, bis}),
                          0);
  });

  r.IncomeNet = r2(r.IncomeNet);
  r.IncomeGross = r2(r.IncomeGross);
  r.OutputTax = r2(r.OutputTax);
  // IncomeGross already contains disposals and withdrawals, so both are taken out again with their
  // tax. From 12000 with a disposal of 1000 plus 190 and withdrawals of 1500 plus 285, 9025
  // remain.
  r.SmallBusinessLine12 = r2(r.IncomeGross - r.AssetDisposalNet - r.AssetDisposalTax - r.UWA.VehicleNet -
                             r.UWA.VehicleVAT - r.UWA.OtherNet - r.UWA.OtherVAT);
  r.ExpenseNet = r2(r.ExpenseNet);
  r.ExpenseGross = r2(r.ExpenseGross);
  r.InputTax = r2(r.InputTax);
  // Becomes negative when the input tax exceeds the output tax.
  r.VatPayable = r2(r.OutputTax - r.InputTax);
  r.ExpensesTotal = r.ExpenseNet;
  r.Profit = r2(r.IncomeNet - r.ExpenseNet);
  r.ProfitGross = r2(r.IncomeGross - r.ExpenseGross);

  mitKontext("Steuerform des Betriebs konnte nicht gelesen werden", [&] {
    const auto row = DB.queryOpt("SELECT `tax_scheme` FROM `betriebe` WHERE `id` = ?", {betrieb});
    // If the business has no row, it is treated as not being a small business. The flag must be
    // set before the official sums, which choose their formula by it.
    r.SmallBusiness = row && txt(*row, 0) == "small_business";
  });
  euerAmtlicheSummen(r);
  return r;
}

// ---- merge -------------------------------------------------------------------

EuerResult MergeEuerResults(const std::vector<EuerResult>& results) {
  // Period and taxation type are taken from the first result, so the results passed in should
  // cover the same period. An empty list gives zero sums and no lines.
  EuerResult m;
  if (!results.empty()) {
    m.PeriodFrom = results.front().PeriodFrom;
    m.PeriodTo = results.front().PeriodTo;
  }
  // Lists the amounts to add as pointers, in the same order for the target and for each const
  // source, so that index i means the same field in both. A new amount field has to be entered
  // here or it stays zero in the merge. The official sums are added as calculated, because each
  // business may follow a different formula.
  auto summen = [](auto& x) {
    return std::vector<decltype(&x.Income)>{
        &x.Income, &x.IncomeNet, &x.IncomeGross, &x.NetStandard, &x.NetReduced, &x.NetZero, &x.ReverseChargeNet,
        &x.IntraEuNet, &x.AssetDisposalNet, &x.AssetDisposalTax, &x.SmallBusinessLine12, &x.OutputTax,
        &x.ExpenseNet, &x.ExpenseGross, &x.InputTax, &x.VatPayable, &x.ExpensesTotal, &x.Profit, &x.ProfitGross,
        &x.TaxableProfit, &x.IncomeOfficial, &x.ExpenseOfficial, &x.ProfitOfficial, &x.PrivateWithdrawal,
        &x.PrivateDeposit, &x.NonDeductible, &x.VatRemitted, &x.VatRefunded, &x.VatRemittedVorjahr,
        &x.UWA.VehicleNet, &x.UWA.VehicleVAT, &x.UWA.OtherNet, &x.UWA.OtherVAT, &x.UnassignedNet};
  };
  // These pointers lead into m and are used again for the final rounding, so m must stay in place
  // until then.
  const auto ziel = summen(m);
  std::map<int64_t, size_t> zeilen;
  for (const auto& r : results) {
    const auto quelle = summen(r);
    for (size_t i = 0; i < ziel.size(); ++i) *ziel[i] += *quelle[i];
    m.InvoiceCount += r.InvoiceCount;
    m.ExpenseCount += r.ExpenseCount;
    m.UnassignedCount += r.UnassignedCount;
    m.UWA.Items.insert(m.UWA.Items.end(), r.UWA.Items.begin(), r.UWA.Items.end());
    m.PrivateItems.insert(m.PrivateItems.end(), r.PrivateItems.begin(), r.PrivateItems.end());
    m.NonDeductibleItems.insert(m.NonDeductibleItems.end(), r.NonDeductibleItems.begin(),
                                r.NonDeductibleItems.end());
    for (const auto& l : r.Expenses) {
      auto it = zeilen.find(l.Line);
      if (it == zeilen.end()) {
        EuerLine neu;
        neu.Line = l.Line;
        neu.Kennzahl = l.Kennzahl;
        neu.Label = l.Label;
        neu.Key = l.Key;
        neu.NichtAbziehbarKZ = l.NichtAbziehbarKZ;
        neu.DavonZeile = l.DavonZeile;
        // The map keeps the index the new line is about to get. A pointer would become invalid
        // when the vector grows.
        it = zeilen.emplace(l.Line, m.Expenses.size()).first;
        m.Expenses.push_back(std::move(neu));
      } else if (m.Expenses[it->second].Key != l.Key) {
        m.Expenses[it->second].Key.clear();
      }
      EuerLine& z = m.Expenses[it->second];
      z.Amount += l.Amount;
      z.Gross += l.Gross;
      z.Count += l.Count;
      z.NichtAbziehbar += l.NichtAbziehbar;
      z.NichtAbziehbarGross += l.NichtAbziehbarGross;
      for (const auto& p : l.Parts) {
        auto pit = std::find_if(z.Parts.begin(), z.Parts.end(), [&](const EuerLinePart& x) { return x.Key == p.Key; });
        if (pit == z.Parts.end()) {
          z.Parts.push_back({p.Label, p.Key, 0, 0, 0, p.NichtAbziehbar});
          // push_back may have moved the elements, so the iterator is taken anew.
          pit = z.Parts.end() - 1;
        }
        pit->Amount += p.Amount;
        pit->Gross += p.Gross;
        pit->Count += p.Count;
      }
    }
  }
  // Sorting invalidates the indices in zeilen, which are not needed after the loop. The section
  // headings below depend on this order.
  std::sort(m.Expenses.begin(), m.Expenses.end(), [](const EuerLine& a, const EuerLine& b) { return a.Line < b.Line; });
  for (auto& l : m.Expenses) {
    l.Amount = r2(l.Amount);
    l.Gross = r2(l.Gross);
    l.NichtAbziehbar = r2(l.NichtAbziehbar);
    l.NichtAbziehbarGross = r2(l.NichtAbziehbarGross);
    for (auto& p : l.Parts) {
      p.Amount = r2(p.Amount);
      p.Gross = r2(p.Gross);
    }
  }
  euerAbschnitteSetzen(m.Expenses);
  // The explanation was not carried over from the single results; it is written anew from the
  // merged amounts.
  erlaeutereEuerZeilen(m.Expenses);
  // Adding rounded values can still leave binary residue, as in 0.1 + 0.2, which this removes.
  for (double* f : ziel) *f = r2(*f);
  m.ZuflussHinweis = kZuflussHinweis;
  if (!results.empty()) m.TaxationType = results.front().TaxationType;
  return m;
}

}  // namespace kh::vat
