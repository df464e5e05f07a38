// The incoming invoice batch: booked incoming invoices and the business's
// self-billing credit notes of the period, one line per expense account and
// rate, each a row on the expense account against the creditor account.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "common/error.h"
#include "common/strings.h"
#include "contacts/repository.h"
#include "finance/eingangspositionen.h"
#include "finance/kontenfindung.h"
#include "money/money.h"
#include "steuerberater/intern.h"
#include "steuerberater/steuerberater.h"

namespace kh::steuerberater {

std::string ohneLeerzeichen(const std::string& s) {
  std::string out;
  for (char c : trim(s))
    if (c != ' ' && c != '\t') out += c;
  return out;
}

namespace {

IncomingInvoice rechnungLesen(const db::Row& r) {
  IncomingInvoice ii;
  size_t i = 0;
  auto text = [&] { return r.opt<std::string>(i++).value_or(""); };
  auto optText = [&] {
    auto v = r.opt<std::string>(i++);
    return v;
  };
  ii.ID = r.get<int64_t>(i++);
  ii.BetriebID = r.get<int64_t>(i++);
  ii.VendorName = text();
  ii.VendorVatID = text();
  ii.VendorIBAN = text();
  ii.VendorBIC = text();
  ii.InvoiceNumber = text();
  ii.InvoiceDate = ersteZeichen(text(), 10);
  ii.DueDate = optText();
  ii.PaymentDate = optText();
  ii.SkontoDate = optText();
  ii.ServiceDate = optText();
  ii.DeliveryDate = optText();
  ii.ServicePeriodStart = optText();
  ii.ServicePeriodEnd = optText();
  ii.Reference = optText();
  ii.PdfPath = optText();
  ii.SkontoPct = r.opt<double>(i++).value_or(0);
  ii.TotalNet = r.opt<double>(i++).value_or(0);
  ii.TotalTax = r.opt<double>(i++).value_or(0);
  ii.TotalGross = r.opt<double>(i++).value_or(0);
  ii.Currency = text();
  ii.ExchangeRate = r.opt<double>(i++).value_or(0);
  ii.ExpenseAccountID = r.opt<int64_t>(i++).value_or(0);
  ii.CostCenterID = r.opt<int64_t>(i++).value_or(0);
  ii.ContactID = r.opt<int64_t>(i++).value_or(0);
  ii.ReverseChargeMode = text();
  ii.ReverseChargeRate = r.opt<double>(i++).value_or(0);
  ii.CancelsInvoiceID = r.opt<int64_t>(i++).value_or(0);
  ii.Status = text();
  ii.InvoiceKind = text();
  return ii;
}

constexpr const char* kRechnungSpalten =
    "`id`, `betrieb_id`, `vendor_name`, `vendor_vat_id`, `vendor_iban`, `vendor_bic`, `invoice_number`, "
    "`invoice_date`, `due_date`, `payment_date`, `skonto_date`, `service_date`, `delivery_date`, "
    "`service_period_start`, `service_period_end`, `reference`, `pdf_path`, `skonto_pct`, `total_net`, `total_tax`, "
    "`total_gross`, `currency`, `exchange_rate`, `main_db_expense_account_id`, `main_db_cost_center_id`, "
    "`contact_id`, `reverse_charge_mode`, `reverse_charge_rate`, `cancels_invoice_id`, `status`, `invoice_kind`";

// Postings of incoming invoices or self-billing credit notes: the expense
// account per rate (first posting of a rate wins), creditor side, cost centre,
// each side as the posting has it.
std::map<int64_t, buchungsKonten> eingangKontenAlle(const db::DB& db, const kontenIndex& k,
                                                    const std::vector<int64_t>& ids, const std::string& typen) {
  std::map<int64_t, buchungsKonten> out;
  for (size_t von = 0; von < ids.size(); von += kInListe) {
    db::Params p;
    db::Rows rows = db.query(
        "SELECT `source_id`, `debit_account_id`, `credit_account_id`, COALESCE(`cost_center_id`, 0), "
        "COALESCE(`vat_rate`, 0) FROM `bookings` WHERE `source_id` IN (" +
            inListe(ids, von, std::min(ids.size(), von + kInListe), p) + ") AND `source_type` IN (" + typen +
            ") AND COALESCE(`is_cancelled`, 0) = 0 AND COALESCE(`is_storno`, 0) = 0 ORDER BY `id`",
        p);
    for (const auto& r : rows) {
      buchungsKonten& bk = out[r.get<int64_t>(0)];
      double satz = round2(r.get<double>(4));
      // A credit note takes its expense back: the supplier's account stands
      // in debit, the expense in credit. Each side is read from the posting.
      int64_t aufwand = r.opt<int64_t>(1).value_or(0), person = r.opt<int64_t>(2).value_or(0);
      const auto soll = k.get(aufwand), haben = k.get(person);
      if ((soll && soll->Typ == "liability") || (haben && haben->Typ == "expense")) std::swap(aufwand, person);
      if (!bk.proSatz.count(satz)) {
        auto kk = k.get(aufwand);
        // An expense account unknown to the index still takes the rate's place.
        bk.proSatz[satz] = kk ? kk : std::make_shared<const konto>(konto{aufwand});
      }
      if (bk.personenkonto.empty()) bk.personenkonto = k.nummer(person);
      if (bk.kostenstelleID <= 0 && r.get<int64_t>(3) > 0) bk.kostenstelleID = r.get<int64_t>(3);
    }
  }
  return out;
}

// The tax postings per receipt id: the self-assessments (input against
// output tax) and the input tax, for the rows DATEV must not form the tax
// of itself.
std::map<int64_t, std::vector<steuerPaar>> steuerbuchungenAlle(const db::DB& db, const kontenIndex& k,
                                                               const std::vector<int64_t>& ids,
                                                               const std::string& typen) {
  std::map<int64_t, std::vector<steuerPaar>> out;
  for (size_t von = 0; von < ids.size(); von += kInListe) {
    db::Params p;
    for (const auto& r : db.query(
             "SELECT `source_id`, `debit_account_id`, `credit_account_id`, `amount`, COALESCE(`vat_rate`, 0), "
             "`source_type` FROM `bookings` WHERE `source_id` IN (" +
                 inListe(ids, von, std::min(ids.size(), von + kInListe), p) + ") AND `source_type` IN (" + typen +
                 ") AND COALESCE(`is_cancelled`, 0) = 0 AND COALESCE(`is_storno`, 0) = 0 AND "
                 "COALESCE(`cancel_booking_id`, 0) = 0 ORDER BY `id`",
             p)) {
      const std::string quelle = r.opt<std::string>(5).value_or("");
      const int64_t soll = r.opt<int64_t>(1).value_or(0), haben = r.opt<int64_t>(2).value_or(0);
      bool automatik = false, aufwand = false;
      for (int64_t id : {soll, haben})
        if (auto kk = k.get(id)) {
          automatik |= kk->Automatik && kk->Satz > 0;
          aufwand |= kk->Typ == "expense";
        }
      out[r.get<int64_t>(0)].push_back({k.nummer(soll), k.nummer(haben), r.get<double>(3), r.get<double>(4),
                                        quelle.size() >= 10 && quelle.compare(quelle.size() - 10, 10, "_input_vat") == 0,
                                        automatik, aufwand});
    }
  }
  return out;
}

// A final invoice's positions as its breakdown carries them, after the
// down payments set off (the shared rule); a unit price follows its net.
void positionenWieAufgeschluesselt(const std::string& kind, std::vector<IncomingInvoiceItem>& items,
                                   const std::vector<finance::PositionsBetrag>& aufschluesselung) {
  std::vector<finance::PositionsBetrag> betraege;
  for (const auto& p : items) betraege.push_back({p.TaxRate, p.LineNet, p.LineTax});
  finance::PositionenAufAufschluesselung(kind, betraege, aufschluesselung);
  for (size_t i = 0; i < items.size(); ++i) {
    auto& p = items[i];
    if (std::fabs(p.LineNet) >= 0.005 && std::fabs(betraege[i].Netto - p.LineNet) >= 0.005)
      p.UnitPriceNet = money::RoundN(p.UnitPriceNet * betraege[i].Netto / p.LineNet, 4);
    p.LineNet = betraege[i].Netto;
    p.LineTax = betraege[i].Steuer;
  }
}

// The postings that carry a receipt's expense.
constexpr const char* kAufwandsquellen = "'incoming_invoice', 'incoming_invoice_expense'";
// The postings of an incoming invoice the batch hands over: its expense,
// its input tax and its self-assessment, each with its reversals on their
// days. Its payments and cash discounts go over in the journal.
constexpr const char* kBelegquellen =
    "'incoming_invoice', 'incoming_invoice_expense', 'incoming_invoice_input_vat', 'incoming_invoice_reverse_charge'";

// One posting of an incoming invoice in the period as the batch reads it:
// a reversal with its own day and accounts (the original's exchanged) and
// the source and case of the posting it takes back.
struct periodenBuchung {
  int64_t id = 0;
  std::string tag, quelle, fall;
  int64_t soll = 0, haben = 0;
  // The type of each side's account, and whether it is a money account.
  std::string sollTyp, habenTyp;
  bool sollGeld = false, habenGeld = false;
  double betrag = 0, satz = 0;
};

// The postings of incoming invoices dated in the period and the reversals
// of such postings dated in it, per invoice by day and id, each read once
// as a range of the index of source and day (reading them by the ids of the
// invoices, a block of 500 at a time, took DATEV's batch of a month at
// 100,000 invoices eight times as long as the range); with the first day
// the business's own postings give each invoice.
struct zeitraumBuchungen {
  std::map<int64_t, std::vector<periodenBuchung>> jeBeleg;
  std::map<int64_t, std::string> erster;
};

zeitraumBuchungen eingangsbuchungenDesZeitraums(const db::DB& db, const Auswahl& a) {
  zeitraumBuchungen out;
  // Each side's type, and whether it is money (an account of the kinds of
  // money, or the ledger account of a bank account: read once, not asked
  // for each posting).
  std::set<int64_t> geld;
  for (const auto& r : db.query("SELECT `id` FROM `chart_of_accounts` WHERE `report_key` IN ('cash', 'bank', "
                                "'clearing', 'paypal') UNION SELECT `chart_account_id` FROM `bank_accounts` WHERE "
                                "`chart_account_id` IS NOT NULL"))
    geld.insert(r.get<int64_t>(0));
  const std::string konten = "COALESCE(da.`account_type`, ''), COALESCE(ca.`account_type`, '') ";
  // Those of every business (a posting names its invoice, which is the
  // business's or not); the days of the period are kept here as well.
  auto lesen = [&](const db::Rows& rows) {
    for (const auto& r : rows) {
      if (r.at(0).isNull()) continue;
      periodenBuchung b;
      b.tag = ersteZeichen(r.get<std::string>(1), 10);
      if (b.tag < a.Von || b.tag > a.Bis) continue;
      b.quelle = r.get<std::string>(2);
      b.fall = r.get<std::string>(3);
      b.soll = r.opt<int64_t>(4).value_or(0);
      b.haben = r.opt<int64_t>(5).value_or(0);
      b.betrag = r.get<double>(6);
      b.satz = round2(r.get<double>(7));
      b.sollTyp = r.get<std::string>(8);
      b.sollGeld = geld.count(b.soll) > 0;
      b.habenTyp = r.get<std::string>(9);
      b.habenGeld = geld.count(b.haben) > 0;
      b.id = r.get<int64_t>(10);
      const int64_t beleg = r.get<int64_t>(0);
      if (r.get<int64_t>(11) == a.BetriebID) {
        auto [it, neu] = out.erster.emplace(beleg, b.tag);
        if (!neu && b.tag < it->second) it->second = b.tag;
      }
      out.jeBeleg[beleg].push_back(std::move(b));
    }
  };
  // To the day after the last, so that a stored day with a time still
  // counts on its day.
  const db::Params zeitraum{a.Von, tagDanach(a.Bis)};
  lesen(db.query("SELECT b.`source_id`, b.`booking_date`, b.`source_type`, COALESCE(b.`reverse_charge_mode`, ''), "
                 "b.`debit_account_id`, b.`credit_account_id`, b.`amount`, COALESCE(b.`vat_rate`, 0), " +
                     konten + ", b.`id`, COALESCE(b.`betrieb_id`, 0) FROM `bookings` b LEFT JOIN `chart_of_accounts` "
                     "da ON da.`id` = b.`debit_account_id` LEFT JOIN `chart_of_accounts` ca ON ca.`id` = "
                     "b.`credit_account_id` WHERE b.`source_type` IN (" + kBelegquellen +
                     ") AND b.`booking_date` >= ? AND b.`booking_date` < ? AND COALESCE(b.`is_cancelled`, 0) = 0",
                 zeitraum));
  lesen(db.query("SELECT o.`source_id`, b.`booking_date`, o.`source_type`, COALESCE(b.`reverse_charge_mode`, "
                 "o.`reverse_charge_mode`, ''), b.`debit_account_id`, b.`credit_account_id`, b.`amount`, "
                 "COALESCE(b.`vat_rate`, o.`vat_rate`, 0), " +
                     konten + ", b.`id`, COALESCE(b.`betrieb_id`, 0) FROM `bookings` b JOIN `bookings` o ON o.`id` = "
                     "b.`source_id` LEFT JOIN `chart_of_accounts` da ON da.`id` = b.`debit_account_id` LEFT JOIN "
                     "`chart_of_accounts` ca ON ca.`id` = b.`credit_account_id` WHERE b.`source_type` = "
                     "'booking_storno' AND b.`booking_date` >= ? AND b.`booking_date` < ? AND o.`source_type` IN (" +
                     kBelegquellen + ") AND COALESCE(b.`is_cancelled`, 0) = 0",
                 zeitraum));
  for (auto& [id, liste] : out.jeBeleg)
    std::sort(liste.begin(), liste.end(), [](const periodenBuchung& x, const periodenBuchung& y) {
      return x.tag != y.tag ? x.tag < y.tag : x.id < y.id;
    });
  return out;
}

// The incoming invoices of the period: those the business's postings of
// the period name (its postings or the reversals of them dated in the
// period, `gebucht`), each at the first day it posted them in the period,
// and the booked ones dated in the period that were taken over as booked
// without postings, at their date: (day, id), by day and id. Of the first,
// those booked or paid of the business are the batch's.
std::vector<std::pair<std::string, int64_t>> eingangNachBuchungstag(const db::DB& db, const Auswahl& a,
                                                                    const zeitraumBuchungen& gebucht) {
  std::map<int64_t, std::string> erster = gebucht.erster;
  // Whether each is a booked invoice of the business is read with its head
  // (eingangDurchgehen).
  std::vector<std::pair<std::string, int64_t>> out;
  for (const auto& [id, tag] : erster) out.emplace_back(tag, id);
  // The booked invoices dated in the period that have no expense posting
  // at all, the same way.
  std::vector<int64_t> datiert;
  std::map<int64_t, std::string> datum;
  for (const auto& r : db.query("SELECT `id`, `invoice_date` FROM `incoming_invoices` WHERE `betrieb_id` = ? AND "
                                "`status` IN ('booked', 'paid') AND `invoice_date` BETWEEN ? AND ?",
                                {a.BetriebID, a.Von, a.Bis})) {
    datiert.push_back(r.get<int64_t>(0));
    datum[r.get<int64_t>(0)] = ersteZeichen(r.get<std::string>(1), 10);
  }
  std::sort(datiert.begin(), datiert.end());
  for (size_t von = 0; von < datiert.size(); von += kInListe) {
    const size_t bis = std::min(datiert.size(), von + kInListe);
    db::Params p;
    std::set<int64_t> mitBuchung;
    for (const auto& r : db.query(std::string("SELECT DISTINCT b.`source_id` FROM `bookings` b WHERE "
                                              "b.`source_type` IN (") +
                                      kAufwandsquellen + ") AND b.`source_id` IN (" + inListe(datiert, von, bis, p) +
                                      ") AND COALESCE(b.`is_cancelled`, 0) = 0",
                                  p))
      mitBuchung.insert(r.get<int64_t>(0));
    for (size_t i = von; i < bis; ++i)
      if (!mitBuchung.count(datiert[i]) && !erster.count(datiert[i])) out.emplace_back(datum[datiert[i]], datiert[i]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Whether the debit side of an incoming invoice's posting stands against
// its expense (or input tax): the supplier's account, else a money
// account, else the side that is no expense.
bool sollIstGegenseite(const periodenBuchung& b) {
  if (b.sollTyp == "liability" || b.habenTyp == "liability") return b.sollTyp == "liability";
  if (b.sollGeld || b.habenGeld) return b.sollGeld;
  return b.habenTyp == "expense" && b.sollTyp != "expense";
}

// The expense nets of the accounts (in the order they came) and the input
// taxes of the rates of one day's postings against one account, split into
// lines of account and rate: each account's net over the rates in the
// shares the invoice's positions give it (one rate: all of it), each
// rate's tax over the accounts by the nets it got; the last share takes
// the rounding, so every account and every rate sums to what was posted.
// A rate's tax with no net of its rate left is returned apart (`ohne`).
struct aufteilungsZeile {
  int64_t konto;
  double satz, netto, steuer;
};
std::vector<aufteilungsZeile> aufteilen(const std::vector<std::pair<int64_t, double>>& netto,
                                        const std::vector<std::pair<double, double>>& steuer,
                                        const std::map<std::pair<int64_t, double>, double>& gewichte,
                                        std::vector<std::pair<double, double>>& ohne) {
  std::vector<aufteilungsZeile> out;
  std::vector<double> saetze;
  for (const auto& [satz, t] : steuer)
    if (std::fabs(t) >= 0.005) saetze.push_back(satz);
  if (saetze.empty()) {
    for (const auto& [konto, n] : netto) out.push_back({konto, 0, n, 0});
    return out;
  }
  // Net per account and rate.
  for (const auto& [konto, n] : netto) {
    std::vector<double> w;
    double summe = 0;
    for (double satz : saetze) {
      auto it = gewichte.find({konto, satz});
      w.push_back(it == gewichte.end() ? 0 : std::fabs(it->second));
      summe += w.back();
    }
    if (summe < 0.005) {
      // Positions that name none of the rates: by the taxes' own bases.
      summe = 0;
      for (size_t i = 0; i < saetze.size(); ++i) {
        for (const auto& [satz, t] : steuer)
          if (satz == saetze[i]) w[i] = saetze[i] > 0 ? std::fabs(t) / saetze[i] : 0;
        summe += w[i];
      }
    }
    double rest = n;
    size_t letzte = 0;
    for (size_t i = 0; i < saetze.size(); ++i)
      if (w[i] > 0) letzte = i;
    for (size_t i = 0; i < saetze.size(); ++i) {
      if (summe < 1e-9 ? i != 0 : w[i] <= 0) continue;
      const double teil = i == letzte || summe < 1e-9 ? round2(rest) : round2(n * w[i] / summe);
      rest = round2(rest - teil);
      out.push_back({konto, saetze[i], teil, 0});
    }
  }
  // Tax per rate over its lines by their nets.
  for (const auto& [satz, t] : steuer) {
    if (std::fabs(t) < 0.005) continue;
    double basis = 0;
    size_t groesste = out.size();
    for (size_t i = 0; i < out.size(); ++i)
      if (out[i].satz == satz) {
        basis += out[i].netto;
        if (groesste == out.size() || std::fabs(out[i].netto) > std::fabs(out[groesste].netto)) groesste = i;
      }
    if (groesste == out.size() || std::fabs(basis) < 0.005) {
      ohne.push_back({satz, t});
      continue;
    }
    double verteilt = 0;
    for (size_t i = 0; i < out.size(); ++i)
      if (out[i].satz == satz && i != groesste) {
        out[i].steuer = round2(t * out[i].netto / basis);
        verteilt += out[i].steuer;
      }
    out[groesste].steuer = round2(t - verteilt);
  }
  return out;
}

}  // namespace

std::vector<stapelZeile> Exporter::rechnungseingang(const betriebe::Betrieb& b, const kontenIndex& k, Ergebnis& e,
                                                    const Auswahl& a) {
  eingangsBelege = ladeEingang(b, k, e, a);
  std::vector<stapelZeile> out;
  out.reserve(eingangsBelege.size());
  for (const auto& r : eingangsBelege) {
    if (r.Anzahlung) continue;
    auto z = stapelEingang(a, r);
    out.insert(out.end(), std::make_move_iterator(z.begin()), std::make_move_iterator(z.end()));
  }
  return out;
}

std::vector<eingangsBeleg> Exporter::ladeEingang(const betriebe::Betrieb& b, const kontenIndex& k, Ergebnis& e,
                                                 const Auswahl& a) {
  std::vector<eingangsBeleg> out, abrechnungen;
  eingangDurchgehen(
      b, k, e, a, [&](std::vector<eingangsBeleg>& abr) { abrechnungen = std::move(abr); },
      [&](eingangsBeleg&& r) { out.push_back(std::move(r)); });
  for (auto& r : abrechnungen) out.push_back(std::move(r));
  return out;
}

void Exporter::eingangDurchgehen(const betriebe::Betrieb& b, const kontenIndex& k, Ergebnis& e, const Auswahl& a,
                                 const std::function<void(std::vector<eingangsBeleg>&)>& abrechnungenZiel,
                                 const std::function<void(eingangsBeleg&&)>& ziel) {
  std::vector<int64_t> rechnungIDs;
  std::map<int64_t, std::string> buchungstage;
  zeitraumBuchungen gebucht;
  try {
    gebucht = eingangsbuchungenDesZeitraums(DB, a);
    for (const auto& [tag, id] : eingangNachBuchungstag(DB, a, gebucht)) {
      rechnungIDs.push_back(id);
      buchungstage[id] = tag;
    }
  } catch (const std::exception&) {
    rethrowWrapped("Eingangsrechnungen laden");
  }
  try {
    auto n = DB.queryRow(
        "SELECT COUNT(*) FROM `incoming_invoices` WHERE `betrieb_id` = ? AND `status` IN ('new', 'checked') AND "
        "`invoice_date` BETWEEN ? AND ?",
        {a.BetriebID, a.Von, a.Bis});
    if (n.get<int64_t>(0) > 0)
      e.hinweis(std::to_string(n.get<int64_t>(0)) +
                " Eingangsrechnung(en) im Zeitraum sind noch nicht gebucht (Status neu/geprüft) und daher nicht "
                "enthalten.");
  } catch (const std::exception& ex) {
    if (db::isTransient(ex)) throw;  // the count is only a hint
  }

  std::vector<int64_t> abrechnungIDs;
  std::vector<betriebe::Document> abrechnungen;
  std::map<int64_t, buchungsKonten> kontenAG;
  std::map<int64_t, double> regulaer;  // document item id -> regular rate
  try {
    for (const auto& r : DB.query("SELECT `id` FROM `documents` WHERE `betrieb_id` = ? AND `document_type` = "
                                  "'self_billing' AND COALESCE(`is_locked`, 0) = 1 AND COALESCE(`is_provisional`, 0) "
                                  "= 0 AND `document_date` BETWEEN ? AND ? ORDER BY `document_date`, `id`",
                                  {a.BetriebID, a.Von, a.Bis}))
      abrechnungIDs.push_back(r.get<int64_t>(0));
    abrechnungen = dokumenteLaden(DB, abrechnungIDs);
    kontenAG = eingangKontenAlle(DB, k, abrechnungIDs, "'self_billing_expense'");
    for (size_t von = 0; von < abrechnungIDs.size(); von += kInListe) {
      db::Params p;
      for (const auto& r :
           DB.query("SELECT `id`, COALESCE(`regular_tax_rate`, 0) FROM `document_items` WHERE `document_id` IN (" +
                        inListe(abrechnungIDs, von, std::min(abrechnungIDs.size(), von + kInListe), p) + ")",
                    p))
        if (r.get<double>(1) > 0) regulaer[r.get<int64_t>(0)] = r.get<double>(1);
    }
  } catch (const std::exception&) {
    rethrowWrapped("Eingangsrechnungen laden");
  }

  std::string verbindlichkeit = k.nummer(b.MainDBPayableAccountID.value_or(0));
  std::string kostBetrieb = kostenstelle(b.MainDBCostCenterID.value_or(0));
  contacts::Repository kontakte(DB);
  std::map<int64_t, std::optional<contacts::Contact>> kontaktCache;
  auto kontaktLesen = [&](int64_t id) -> const std::optional<contacts::Contact>& {
    auto it = kontaktCache.find(id);
    if (it == kontaktCache.end()) it = kontaktCache.emplace(id, kontakte.Get(id)).first;
    return it->second;
  };
  // A supplier sends many invoices: each VAT id and name is looked up once
  // per run, not once per invoice.
  std::map<std::pair<std::string, std::string>, int64_t> lieferantGefunden;
  auto lieferantSuchenDB = [&](const std::string& ust, const std::string& name) -> int64_t {
    if (!ust.empty()) {
      auto r = DB.queryOpt("SELECT MIN(`id`) FROM `contacts` WHERE REPLACE(COALESCE(`vat_id`, ''), ' ', '') = ?",
                           {ust});
      if (r && !r->at(0).isNull()) return r->get<int64_t>(0);
      r = DB.queryOpt("SELECT `contact_id` FROM `contact_vat_ids` WHERE `vat_id` = ? ORDER BY `id` LIMIT 1", {ust});
      if (r) return r->get<int64_t>(0);
    }
    if (!name.empty()) {
      auto r = DB.queryOpt("SELECT MIN(`id`) FROM `contacts` WHERE LOWER(`company`) = LOWER(?)", {name});
      if (r && !r->at(0).isNull()) return r->get<int64_t>(0);
    }
    return 0;
  };
  auto lieferantSuchen = [&](const IncomingInvoice& ii) -> int64_t {
    auto schluessel = std::make_pair(ohneLeerzeichen(ii.VendorVatID), trim(ii.VendorName));
    auto it = lieferantGefunden.find(schluessel);
    if (it == lieferantGefunden.end())
      it = lieferantGefunden.emplace(schluessel, lieferantSuchenDB(schluessel.first, schluessel.second)).first;
    return it->second;
  };

  // A self-billing partner at home (or of unknown country): its § 13b
  // services fall under Abs. 2, those of an EU partner under Abs. 1.
  auto inlandsPartner = [](const eingangsBeleg& r) {
    const std::string land = r.Kontakt ? toUpper(trim(r.Kontakt->Country)) : "";
    return land.empty() || land == "DE";
  };
  // Whether the business deducted input tax on an invoice's day (a small
  // business does not), for a receipt taken over without postings.
  const auto steuerarten = finance::Steuerartverlauf(DB, b.ID);
  auto abzugAm = [&](const IncomingInvoice& ii) { return finance::SteuerartAus(steuerarten, ii.InvoiceDate) != "small_business"; };
  // A receipt whose tax the business owes itself (§ 13b, acquisition).
  auto selbstveranlagt = [](const IncomingInvoice& ii) { return !ii.ReverseChargeMode.empty(); };
  // Whether the ledger deducted the tax of a line, as its postings say
  // (never by the business's scheme as it stands now): an input-tax posting
  // of the line's rate, or a self-assessment that stands on no expense.
  auto abgezogen = [&](const IncomingInvoice& ii, const buchungsKonten& bk, const std::vector<steuerPaar>* paare,
                       double satz) {
    if (bk.proSatz.empty()) return abzugAm(ii);
    if (selbstveranlagt(ii)) {
      if (paare)
        for (const steuerPaar& sp : *paare)
          if (!sp.Vorsteuer && sp.Aufwand) return false;
      return true;
    }
    if (paare)
      for (const steuerPaar& sp : *paare)
        if (sp.Vorsteuer && nahe(sp.Satz, satz)) return true;
    return false;
  };
  // A self-assessed line whose tax no key (nor an automatic account) makes DATEV form.
  auto ohneSchluessel = [](const eingangsZeile& z) {
    return selbstveranlagung(z.Fall) && z.BU.Schluessel.empty() && !(z.Aufwand && z.Aufwand->Automatik);
  };
  // A line on an automatic account whose automatic is lifted, or whose
  // tax the ledger posted on accounts DATEV's key does not book: it goes
  // net, its tax as the ledger's own postings.
  auto aufgehoben = [](const eingangsZeile& z) { return z.BU.Schluessel == kAufhebungAutomatik || z.SteuerEigen; };
  // Whether the ledger's tax postings of a keyed line stand on the
  // accounts DATEV books the key's tax on; false where a business keeps tax
  // accounts of its own. Without such a posting the key stays.
  auto eigeneSteuerkonten = [&](const eingangsZeile& z, const std::vector<steuerPaar>* paare) {
    if (!paare) return false;
    if (selbstveranlagung(z.Fall)) {
      const auto [vst, ust] = datevSelbstveranlagungskonten(a.Kontenrahmen, z.BU.Schluessel, k.laenge);
      if (vst.empty()) return false;
      for (const steuerPaar& sp : *paare)
        if (!sp.Vorsteuer && !((sp.Soll == vst && sp.Haben == ust) || (sp.Soll == ust && sp.Haben == vst))) return true;
      return false;
    }
    if (std::fabs(z.Steuer) < 0.005 || !datevBildetSteuer(z.BU.Schluessel, z.Aufwand.get())) return false;
    const std::string datev = datevSteuerkonto(a.Kontenrahmen, true, z.Satz, k.laenge);
    if (datev.empty()) return false;
    for (const steuerPaar& sp : *paare)
      if (sp.Vorsteuer && nahe(sp.Satz, z.Satz) && sp.Soll != datev && sp.Haben != datev) return true;
    return false;
  };
  // One receipt: supplier, accounts, lines; false when it carries no amount.
  auto verarbeiten = [&](eingangsBeleg& r, const std::map<int64_t, buchungsKonten>& kontenER,
                         const std::map<int64_t, std::vector<steuerPaar>>& paare, Ergebnis& he,
                         const std::vector<periodenBuchung>* buchungen = nullptr) -> bool {
      IncomingInvoice& ii = r.II;
      r.Kost1 = kostBetrieb;
      if (ii.CostCenterID > 0) {
        std::string kk = kostenstelle(ii.CostCenterID);
        if (!kk.empty()) r.Kost1 = kk;
      }
      int64_t kontaktID = ii.ContactID;
      if (kontaktID < 1 && !r.Abrechnung) kontaktID = lieferantSuchen(ii);
      if (kontaktID > 0) {
        if (const auto& c = kontaktLesen(kontaktID)) {
          r.Kontakt = c;
          if (c->CreditorNumber && !trim(*c->CreditorNumber).empty()) r.KreditorNr = trim(*c->CreditorNumber);
          if (r.LiefName.empty()) r.LiefName = c->DisplayName();
          r.LiefUStID = ohneLeerzeichen(c->VatID.value_or(""));
        }
      }
      if (r.LiefUStID.empty()) r.LiefUStID = ohneLeerzeichen(ii.VendorVatID);
      if (!ii.Currency.empty() && toUpper(ii.Currency) != "EUR") {
        if (ii.ExchangeRate > 0) {
          r.Kurs = ii.ExchangeRate;
          char buf[64];
          std::snprintf(buf, sizeof buf, "%.6f", ii.ExchangeRate);
          he.hinweis(ii.InvoiceNumber + ": Fremdwährung " + ii.Currency + ", mit Kurs " + buf + " in EUR umgerechnet.");
        } else {
          he.hinweis(ii.InvoiceNumber + ": Fremdwährung " + ii.Currency + " ohne Kurs – Beträge unverändert übernommen.");
        }
      }
      const buchungsKonten leer;
      const auto& km = r.Abrechnung ? kontenAG : kontenER;
      auto kit = km.find(std::llabs(ii.ID));
      const buchungsKonten& bk = kit == km.end() ? leer : kit->second;
      r.Kreditor = !bk.personenkonto.empty() ? bk.personenkonto : !r.KreditorNr.empty() ? r.KreditorNr : verbindlichkeit;
      std::string kost = kostenstelle(bk.kostenstelleID);
      if (!kost.empty()) r.Kost1 = kost;
      if (r.Kreditor.empty())
        he.hinweis(ii.InvoiceNumber + ": kein Kreditoren- und kein Verbindlichkeitenkonto bekannt – Zeile ohne "
                                     "Gegenkonto.");
      if (r.Abrechnung)
        for (auto& p : r.Items) {
          auto it = bk.proSatz.find(round2(p.TaxRate));
          if (it == bk.proSatz.end() && !ii.ReverseChargeMode.empty()) it = bk.proSatz.find(0);
          if (it != bk.proSatz.end()) p.ExpenseAccountID = it->second->ID;
        }

      // The key, its hints and how the tax goes over, for one line; `eigene`
      // are the tax postings the line's tax stands on, `abzug` whether the
      // tax of a self-assessment was deducted.
      auto verschluesseln = [&](eingangsZeile& z, const std::vector<steuerPaar>* eigene, bool abzug, double buSatz) {
        z.BUSatz = buSatz;
        if (!z.Aufwand) he.hinweis(ii.InvoiceNumber + ": Aufwandskonto fehlt – Zeile ohne Konto.");
        // The self-assessment of a small business has no key: each of
        // DATEV's keys for it forms the deduction too. The line goes as
        // tax-free, the ledger's tax posting as a row of its own.
        z.BU = steuerschluessel(z.Aufwand.get(), selbstveranlagung(z.Fall) && !abzug ? steuerfallSteuerfrei : z.Fall,
                                true, ii.InvoiceNumber, buSatz);
        if (eigeneSteuerkonten(z, eigene)) {
          // The business's own tax accounts: the key's tax would land on
          // DATEV's; the line goes net, the ledger's tax as its own rows.
          z.BU.Schluessel = z.Aufwand && z.Aufwand->Automatik ? kAufhebungAutomatik : "";
          z.SteuerEigen = !selbstveranlagung(z.Fall);
          z.BU.Hinweis = ii.InvoiceNumber + ": Steuer auf eigenen Konten des Betriebs – DATEV bucht die Steuer des "
                                            "Schlüssels auf seine Automatikkonten, die Zeile geht daher netto.";
        }
        if (z.BU.Schluessel == kAufhebungAutomatik && !selbstveranlagung(z.Fall)) z.SteuerEigen = true;
        // A rate no key of DATEV forms (5,5 %): gross, its input tax would
        // be lost; the line goes net and the ledger's tax as its own rows.
        if (z.Fall == steuerfallNormal && z.Aufwand && std::fabs(z.Steuer) >= 0.005 &&
            !datevBildetSteuer(z.BU.Schluessel, z.Aufwand.get())) {
          z.SteuerEigen = true;
          z.BU.Hinweis = ii.InvoiceNumber + ": Steuersatz " + prozentKurz(z.Satz) +
                         " % ohne DATEV-Standardschlüssel – die Zeile geht netto.";
        }
        // An unkeyed self-assessment is said below, with the pair that carries its tax.
        if (!z.BU.Hinweis.empty() && !ohneSchluessel(z)) he.hinweis(z.BU.Hinweis);
      };
      // The ledger's own tax postings of lines whose tax no key (nor an
      // automatic account) makes DATEV form: the self-assessment of an
      // unkeyed or lifted line, the input tax of a lifted line at its rate.
      // Returns whether a self-assessment was wanted and found. Rows read
      // from the receipt's positions stand against its creditor: the
      // ledger's payable side of their tax becomes it (`aufKreditor`).
      auto eigeneZeilen = [&](const std::vector<eingangsZeile>& zeilen, size_t ab, const std::vector<steuerPaar>& kandidaten,
                              bool aufKreditor, bool& selbstGewollt) {
        bool selbst = false;
        std::vector<double> vorsteuerSaetze;
        for (size_t i = ab; i < zeilen.size(); ++i) {
          const auto& z = zeilen[i];
          if (ohneSchluessel(z) || (aufgehoben(z) && selbstveranlagung(z.Fall))) selbst = true;
          else if (aufgehoben(z) && std::fabs(z.Steuer) >= 0.005) vorsteuerSaetze.push_back(z.Satz);
        }
        selbstGewollt |= selbst;
        bool gefunden = false;
        for (steuerPaar sp : kandidaten) {
          if (!sp.Vorsteuer) {
            if (!selbst) continue;
            gefunden = true;
            he.hinweis(ii.InvoiceNumber + ": Steuer der Selbstveranlagung " + betrag(sp.Betrag) +
                       " € als eigene Buchung " + sp.Soll + " an " + sp.Haben +
                       (sp.Automatik ? " mit BU 40 (Aufhebung der Automatik) übergeben."
                                     : " ohne Steuerschlüssel übergeben."));
          } else {
            if (std::none_of(vorsteuerSaetze.begin(), vorsteuerSaetze.end(), [&](double v) { return nahe(v, sp.Satz); }))
              continue;
            for (std::string* seite : {&sp.Soll, &sp.Haben})
              if (aufKreditor && (*seite == bk.personenkonto || *seite == verbindlichkeit)) *seite = r.Kreditor;
            he.hinweis(ii.InvoiceNumber + ": Vorsteuer " + betrag(sp.Betrag) + " € als eigene Buchung " + sp.Soll +
                       " an " + sp.Haben + " ohne Steuerschlüssel übergeben.");
          }
          r.Selbstveranlagung.push_back(std::move(sp));
        }
        return gefunden;
      };
      const std::string& rc = ii.ReverseChargeMode;
      auto fallAus = [&](const std::string& modus, double satz) {
        if (modus == "rc13b_inland") return steuerfall13bInland;
        if (modus == "reverse_charge_13b") return r.Abrechnung && inlandsPartner(r) ? steuerfall13bInland : steuerfall13b;
        if (modus == "eu_acquisition") return steuerfallIGErwerb;
        return satz <= 0.005 ? steuerfallSteuerfrei : steuerfallNormal;
      };

      if (buchungen && !buchungen->empty()) {
        // Read from the postings of the period: per day and account against
        // the expense, the expense per account, the input tax per rate and
        // the self-assessments of the day, each signed as the ledger moved
        // it (a credit note's, a refund's and a reversal's below zero).
        struct tagGruppe {
          std::string tag;
          int64_t gegen = 0;
          std::vector<std::pair<int64_t, double>> netto;
          std::vector<std::pair<double, double>> steuer;
          std::vector<steuerPaar> vorsteuer;
        };
        std::vector<tagGruppe> gruppen;
        std::map<std::string, std::vector<steuerPaar>> umkehrDesTages;
        std::map<std::string, std::string> fallDesTages;
        std::map<std::string, bool> abzugDesTages;
        auto gruppeFuer = [&](const std::string& tag, int64_t gegen) -> tagGruppe& {
          for (auto& g : gruppen)
            if (g.tag == tag && g.gegen == gegen) return g;
          gruppen.push_back({tag, gegen, {}, {}, {}});
          return gruppen.back();
        };
        auto addieren = [](auto& liste, auto schluessel, double wert) {
          for (auto& [k, v] : liste)
            if (k == schluessel) {
              v += wert;
              return;
            }
          liste.push_back({schluessel, wert});
        };
        for (const auto& b : *buchungen) {
          if (b.quelle == "incoming_invoice_reverse_charge") {
            bool automatik = false, aufwand = false;
            for (int64_t id : {b.soll, b.haben})
              if (auto kk = k.get(id)) {
                automatik |= kk->Automatik && kk->Satz > 0;
                aufwand |= kk->Typ == "expense";
              }
            steuerPaar sp{k.nummer(b.soll), k.nummer(b.haben), b.betrag, b.satz, false, automatik, aufwand, b.tag};
            umkehrDesTages[b.tag].push_back(std::move(sp));
            if (!b.fall.empty()) fallDesTages.emplace(b.tag, b.fall);
            abzugDesTages[b.tag] = (abzugDesTages.count(b.tag) ? abzugDesTages[b.tag] : true) && !aufwand;
          } else if (b.quelle == "incoming_invoice_input_vat") {
            // The input-tax account is the side that is neither the
            // supplier's nor money: debited, the tax is claimed.
            const bool soll = !sollIstGegenseite(b);
            tagGruppe& g = gruppeFuer(b.tag, soll ? b.haben : b.soll);
            addieren(g.steuer, b.satz, soll ? b.betrag : -b.betrag);
            g.vorsteuer.push_back({k.nummer(b.soll), k.nummer(b.haben), b.betrag, b.satz, true, false, false, b.tag});
          } else {
            const bool gegenSoll = sollIstGegenseite(b);
            tagGruppe& g = gruppeFuer(b.tag, gegenSoll ? b.soll : b.haben);
            addieren(g.netto, gegenSoll ? b.haben : b.soll, gegenSoll ? -b.betrag : b.betrag);
          }
        }
        // How the positions divide each account's net over the rates.
        std::map<std::pair<int64_t, double>, double> gewichte;
        for (const auto& p : r.Items)
          gewichte[{p.ExpenseAccountID > 0 ? p.ExpenseAccountID : ii.ExpenseAccountID, round2(p.TaxRate)}] += p.LineNet;
        bool selbst = false, selbstGefunden = false;
        // A day's self-assessments go with the expense of that day: the
        // group of the largest net.
        std::map<std::string, size_t> umkehrBei;
        for (size_t i = 0; i < gruppen.size(); ++i) {
          double n = 0;
          for (const auto& [konto, wert] : gruppen[i].netto) n += std::fabs(wert);
          auto [it, neu] = umkehrBei.emplace(gruppen[i].tag, i);
          double m = 0;
          for (const auto& [konto, wert] : gruppen[it->second].netto) m += std::fabs(wert);
          if (!neu && n > m) it->second = i;
        }
        std::set<std::string> umkehrGenommen;
        for (size_t gi = 0; gi < gruppen.size(); ++gi) {
          const auto& g = gruppen[gi];
          std::vector<std::pair<double, double>> ohne;
          const auto teile = aufteilen(g.netto, g.steuer, gewichte, ohne);
          const size_t ab = r.Zeilen.size();
          const auto fit = fallDesTages.find(g.tag);
          const std::string modus = fit != fallDesTages.end() ? fit->second : umkehrDesTages.count(g.tag) ? rc : "";
          const bool abzug = !abzugDesTages.count(g.tag) || abzugDesTages[g.tag];
          double buSatzUmkehr = 0;
          if (auto u = umkehrDesTages.find(g.tag); u != umkehrDesTages.end() && !u->second.empty())
            buSatzUmkehr = u->second.front().Satz;
          for (const auto& t : teile) {
            eingangsZeile z;
            z.Satz = t.satz;
            z.Netto = round2(t.netto);
            z.Steuer = round2(t.steuer);
            z.Brutto = round2(z.Netto + z.Steuer);
            if (std::fabs(z.Brutto) < 0.005) continue;
            z.Aufwand = k.get(t.konto);
            z.Tag = g.tag;
            z.Gegenkonto = k.nummer(g.gegen);
            z.Fall = fallAus(modus, z.Satz);
            const double buSatz = selbstveranlagung(z.Fall) && buSatzUmkehr > 0 ? buSatzUmkehr : z.Satz;
            verschluesseln(z, &g.vorsteuer, abzug, buSatz);
            r.Zeilen.push_back(std::move(z));
          }
          // Input tax with no net of its rate beside it: the ledger's own rows.
          for (const auto& [satz, t] : ohne)
            for (const auto& sp : g.vorsteuer)
              if (nahe(sp.Satz, satz)) {
                he.hinweis(ii.InvoiceNumber + ": Vorsteuer " + betrag(sp.Betrag) + " € als eigene Buchung " +
                           sp.Soll + " an " + sp.Haben + " ohne Steuerschlüssel übergeben.");
                r.Selbstveranlagung.push_back(sp);
              }
          std::vector<steuerPaar> kandidaten = g.vorsteuer;
          if (umkehrBei[g.tag] == gi && umkehrGenommen.insert(g.tag).second)
            for (const auto& sp : umkehrDesTages[g.tag]) kandidaten.push_back(sp);
          bool gewollt = false;
          if (eigeneZeilen(r.Zeilen, ab, kandidaten, false, gewollt)) selbstGefunden = true;
          selbst |= gewollt;
        }
        // A self-assessment of a day without an expense line: its rows as they stand.
        for (const auto& [tag, paare] : umkehrDesTages)
          if (!umkehrGenommen.count(tag))
            for (const auto& sp : paare) {
              he.hinweis(ii.InvoiceNumber + ": Steuer der Selbstveranlagung " + betrag(sp.Betrag) +
                         " € als eigene Buchung " + sp.Soll + " an " + sp.Haben + " ohne Steuerschlüssel übergeben.");
              r.Selbstveranlagung.push_back(sp);
            }
        if (selbst && !selbstGefunden)
          for (const auto& z : r.Zeilen)
            if (ohneSchluessel(z) && !z.BU.Hinweis.empty()) he.hinweis(z.BU.Hinweis);
        // The creditor of the receipt: the supplier's account its expense stands against.
        for (const auto& g : gruppen)
          if (auto kk = k.get(g.gegen); kk && kk->Typ == "liability") {
            r.Kreditor = k.nummer(g.gegen);
            break;
          }
        if (r.Zeilen.empty() && r.Selbstveranlagung.empty()) {
          he.hinweis(ii.InvoiceNumber + ": Beleg ohne Betrag – nicht übergeben.");
          return false;
        }
        return true;
      }

      // Lines: grouped by expense account and rounded rate, in order of appearance.
      struct gruppe {
        int64_t konto;
        double satz, netto = 0, steuer = 0;
      };
      std::vector<gruppe> gruppen;
      auto gruppeFuer = [&](int64_t kontoID, double satz) -> gruppe& {
        for (auto& g : gruppen)
          if (g.konto == kontoID && g.satz == satz) return g;
        gruppen.push_back(gruppe{kontoID, satz});
        return gruppen.back();
      };
      if (!r.Items.empty()) {
        for (const auto& p : r.Items) {
          gruppe& g = gruppeFuer(p.ExpenseAccountID > 0 ? p.ExpenseAccountID : ii.ExpenseAccountID, round2(p.TaxRate));
          g.netto += p.LineNet;
          g.steuer += p.LineTax;
        }
        double summe = 0;
        for (const auto& g : gruppen) summe += g.netto + g.steuer;
        double diff = round2(ii.TotalGross - summe);
        if (std::fabs(diff) >= 0.005 && std::fabs(diff) < 1 && !gruppen.empty()) {
          size_t groesste = 0;
          for (size_t i = 1; i < gruppen.size(); ++i)
            if (std::fabs(gruppen[i].netto) > std::fabs(gruppen[groesste].netto)) groesste = i;
          gruppen[groesste].netto += diff;
        }
      } else {
        double satz = std::fabs(ii.TotalNet) > 0.005 ? round2(ii.TotalTax / ii.TotalNet * 100) : 0;
        gruppe& g = gruppeFuer(ii.ExpenseAccountID, satz);
        g.netto = ii.TotalNet;
        g.steuer = ii.TotalTax;
      }
      const auto pit = paare.find(std::llabs(ii.ID));
      const std::vector<steuerPaar>* eigenePaare = pit != paare.end() ? &pit->second : nullptr;
      for (const auto& g : gruppen) {
        double netto = g.netto, steuer = g.steuer;
        if (r.Kurs > 0) {
          netto /= r.Kurs;
          steuer /= r.Kurs;
        }
        netto = round2(netto);
        steuer = round2(steuer);
        // A small business deducts none: the line goes gross, as the
        // ledger posted it to the expense.
        const bool abzug = abgezogen(ii, bk, eigenePaare, g.satz);
        const bool vorsteuerFrei = !abzug && !selbstveranlagt(ii);
        if (vorsteuerFrei) {
          netto = round2(netto + steuer);
          steuer = 0;
        }
        if (r.Gutschrift) {
          netto = -std::fabs(netto);
          steuer = -std::fabs(steuer);
        }
        eingangsZeile z;
        z.Satz = vorsteuerFrei ? 0 : g.satz;
        z.Netto = netto;
        z.Steuer = steuer;
        z.Brutto = round2(netto + steuer);
        if (std::fabs(z.Brutto) < 0.005) continue;
        z.Aufwand = k.get(g.konto);
        z.Fall = fallAus(rc, z.Satz);
        double buSatz = z.Satz;
        if (selbstveranlagung(z.Fall) && ii.ReverseChargeRate > 0) buSatz = ii.ReverseChargeRate;
        verschluesseln(z, eigenePaare, abzug, buSatz);
        r.Zeilen.push_back(std::move(z));
      }
      if (r.Zeilen.empty()) {
        he.hinweis(ii.InvoiceNumber + ": Beleg ohne Betrag – nicht übergeben.");
        return false;
      }
      // A tax that no key (nor an automatic account) makes DATEV form goes
      // over as the ledger's own postings.
      bool selbst = false;
      const bool selbstGefunden =
          pit != paare.end() && eigeneZeilen(r.Zeilen, 0, pit->second, true, selbst);
      if (pit == paare.end())
        for (const auto& z : r.Zeilen) selbst |= ohneSchluessel(z) || (aufgehoben(z) && selbstveranlagung(z.Fall));
      if (selbst && !selbstGefunden)
        for (const auto& z : r.Zeilen)
          if (ohneSchluessel(z) && !z.BU.Hinweis.empty()) he.hinweis(z.BU.Hinweis);
      return true;
  };

  // Self-billing credit notes are made first (their rows merge into the
  // batch by date), their hints follow those of the incoming invoices.
  const std::map<int64_t, buchungsKonten> leer;
  std::map<int64_t, std::vector<steuerPaar>> paareAG;
  try {
    paareAG = steuerbuchungenAlle(DB, k, abrechnungIDs,
                                  "'self_billing_reverse_charge', 'self_billing_eu_acquisition', 'self_billing_input_vat'");
  } catch (const std::exception&) {
    rethrowWrapped("Eingangsrechnungen laden");
  }
  Ergebnis abrHinweise;
  std::vector<eingangsBeleg> abrBelege;
  for (auto& d : abrechnungen) {
    eingangsBeleg r;
    IncomingInvoice& ii = r.II;
    ii.ID = -d.ID;
    ii.BetriebID = d.BetriebID;
    ii.InvoiceNumber = d.DocumentNumber;
    ii.InvoiceDate = d.DocumentDate;
    ii.DueDate = d.DueDate;
    ii.TotalNet = d.SubtotalNet;
    ii.TotalTax = d.TaxTotal;
    ii.TotalGross = d.TotalGross;
    ii.Currency = d.Currency;
    ii.ContactID = d.ContactID.value_or(0);
    ii.Reference = d.Reference;
    ii.Status = "booked";
    ii.ServiceDate = d.ServiceDateTo;
    ii.DeliveryDate = d.DeliveryDate;
    ii.ServicePeriodStart = d.ServiceDateFrom;
    ii.ServicePeriodEnd = d.ServiceDateTo;
    if (d.TaxScheme == "intra_eu") ii.ReverseChargeMode = "eu_acquisition";
    else if (d.TaxScheme == "reverse_charge") ii.ReverseChargeMode = "reverse_charge_13b";
    for (const auto& it : d.Items) {
      IncomingInvoiceItem p;
      p.ID = it.ID;
      p.Position = it.Position;
      p.Description = it.Name;
      p.Quantity = it.Quantity;
      p.UnitPriceNet = it.UnitPriceNet;
      p.LineNet = it.LineNet;
      p.LineTax = it.LineTax;
      if (!ii.ReverseChargeMode.empty()) {
        auto rg = regulaer.find(it.ID);
        p.TaxRate = rg != regulaer.end() ? rg->second : 0;
      } else {
        p.TaxRate = d.TaxRate > 0 ? d.TaxRate : 19;
      }
      r.Items.push_back(std::move(p));
    }
    r.Abrechnung = true;
    r.Buchungstag = ersteZeichen(d.DocumentDate, 10);
    r.Gutschrift = d.TotalGross < 0;
    if (d.ContactID && *d.ContactID > 0)
      if (const auto& c = kontaktLesen(*d.ContactID)) r.LiefName = c->DisplayName();
    if (r.LiefName.empty()) r.LiefName = d.CustomerName;
    r.Doc = std::move(d);
    if (verarbeiten(r, leer, paareAG, abrHinweise)) abrBelege.push_back(std::move(r));
  }

  abrechnungenZiel(abrBelege);

  // The incoming invoices are read and handed on a chunk at a time.
  std::vector<std::string> anzahlungen;
  const size_t groesse = std::min<size_t>(seitenGroesse(), 500);
  for (size_t start = 0; start < rechnungIDs.size(); start += groesse) {
    size_t ende = std::min(rechnungIDs.size(), start + groesse);
    std::vector<IncomingInvoice> rechnungen;
    std::map<int64_t, std::vector<IncomingInvoiceItem>> positionen;
    std::map<int64_t, std::vector<finance::PositionsBetrag>> aufschluesselung;
    std::map<int64_t, buchungsKonten> kontenER;
    // Receipts without postings of the period (taken over as booked) have
    // none of these and are read from their positions.
    const std::map<int64_t, std::vector<steuerPaar>> paareER;
    std::map<int64_t, std::vector<periodenBuchung>> imZeitraum;
    std::set<int64_t> anzahlungsgruppe;
    try {
      db::Params p;
      const std::string& liste = inListe(rechnungIDs, start, ende, p);
      p.push_back(a.BetriebID);
      std::map<int64_t, IncomingInvoice> gelesen;
      for (const auto& r : DB.query(std::string("SELECT ") + kRechnungSpalten +
                                        " FROM `incoming_invoices` WHERE `id` IN (" + liste +
                                        ") AND `betrieb_id` = ? AND `status` IN ('booked', 'paid')",
                                    p)) {
        IncomingInvoice ii = rechnungLesen(r);
        int64_t id = ii.ID;
        gelesen.insert_or_assign(id, std::move(ii));
      }
      for (size_t i = start; i < ende; ++i) {
        auto it = gelesen.find(rechnungIDs[i]);
        if (it != gelesen.end()) rechnungen.push_back(std::move(it->second));
      }
      std::vector<int64_t> stueck;
      for (const auto& ii : rechnungen) stueck.push_back(ii.ID);
      for (size_t von = 0; von < stueck.size(); von += kInListe) {
        db::Params pp;
        for (const auto& r : DB.query(
                 "SELECT `incoming_invoice_id`, `id`, `position`, `description`, COALESCE(`quantity`, 0), "
                 "COALESCE(`unit_price_net`, 0), COALESCE(`tax_rate`, 0), COALESCE(`line_net`, 0), "
                 "COALESCE(`line_tax`, 0), COALESCE(`expense_account_id`, 0) FROM `incoming_invoice_items` WHERE "
                 "`incoming_invoice_id` IN (" +
                     inListe(stueck, von, std::min(stueck.size(), von + kInListe), pp) +
                     ") ORDER BY `incoming_invoice_id`, `position`, `id`",
                 pp)) {
          IncomingInvoiceItem p;
          p.ID = r.get<int64_t>(1);
          p.Position = r.get<int64_t>(2);
          p.Description = r.get<std::string>(3);
          p.Quantity = r.get<double>(4);
          p.UnitPriceNet = r.get<double>(5);
          p.TaxRate = r.get<double>(6);
          p.LineNet = r.get<double>(7);
          p.LineTax = r.get<double>(8);
          p.ExpenseAccountID = r.get<int64_t>(9);
          positionen[r.get<int64_t>(0)].push_back(std::move(p));
        }
      }
      // The breakdowns of the final invoices of the chunk, in one query.
      std::vector<int64_t> schluss;
      for (const auto& ii : rechnungen)
        if (ii.InvoiceKind == "final") schluss.push_back(ii.ID);
      for (size_t von = 0; von < schluss.size(); von += kInListe) {
        db::Params pp;
        for (const auto& r : DB.query("SELECT `incoming_invoice_id`, `tax_rate`, `net_amount`, `tax_amount` FROM "
                                      "`incoming_invoice_taxes` WHERE `incoming_invoice_id` IN (" +
                                          inListe(schluss, von, std::min(schluss.size(), von + kInListe), pp) +
                                          ") ORDER BY `incoming_invoice_id`, `id`",
                                      pp))
          aufschluesselung[r.get<int64_t>(0)].push_back({r.get<double>(1), r.get<double>(2), r.get<double>(3)});
      }
      // The down payments of the chunk and the credit notes on them.
      for (size_t von = 0; von < stueck.size(); von += kInListe) {
        db::Params pp;
        for (const auto& r : DB.query("SELECT i.`id` FROM `incoming_invoices` i WHERE " + anzahlungsgruppeSQL("i") +
                                          " AND i.`id` IN (" +
                                          inListe(stueck, von, std::min(stueck.size(), von + kInListe), pp) + ")",
                                      pp))
          anzahlungsgruppe.insert(r.get<int64_t>(0));
      }
      kontenER = eingangKontenAlle(DB, k, stueck, "'incoming_invoice', 'incoming_invoice_expense'");
      for (int64_t id : stueck)
        if (auto it = gebucht.jeBeleg.find(id); it != gebucht.jeBeleg.end()) imZeitraum[id] = std::move(it->second);
    } catch (const std::exception&) {
      rethrowWrapped("Eingangsrechnungen laden");
    }
    for (auto& ii : rechnungen) {
      eingangsBeleg r;
      r.Buchungstag = buchungstage[ii.ID];
      r.Anzahlung = anzahlungsgruppe.count(ii.ID) > 0;
      if (r.Anzahlung) anzahlungen.push_back(ii.InvoiceNumber);
      r.LiefName = trim(ii.VendorName);
      r.Gutschrift = ii.CancelsInvoiceID > 0 || ii.TotalGross < 0;
      r.Items = std::move(positionen[ii.ID]);
      positionenWieAufgeschluesselt(ii.InvoiceKind, r.Items, aufschluesselung[ii.ID]);
      const auto gebucht = imZeitraum.find(ii.ID);
      r.II = std::move(ii);
      if (verarbeiten(r, kontenER, paareER, e, gebucht == imZeitraum.end() ? nullptr : &gebucht->second))
        ziel(std::move(r));
    }
  }
  for (auto& h : abrHinweise.Hinweise) e.hinweis(std::move(h));
  if (!anzahlungen.empty()) {
    e.hinweis("Anzahlungsrechnungen von Lieferanten und ihre Gutschriften ohne Rechnungsbuchung übergeben (die "
              "Vorsteuer ist mit der Zahlung abziehbar und wird mit der Erstattung berichtigt; Aufwand und Vorsteuer "
              "jeder Zahlung stehen im Journal): " +
              join(anzahlungen, ", "));
    if (!a.Journal)
      e.hinweis("Anzahlungen an Lieferanten: ihre Buchungen stehen nur im Journal – bitte den Journal-Export (ohne "
                "Rechnungsbuchungen) mit übergeben.");
  }
}

std::vector<stapelZeile> stapelEingang(const Auswahl& a, const eingangsBeleg& r) {
  std::vector<stapelZeile> out;
  const auto& ii = r.II;
  // The rows stand on the day the ledger posted them.
  const std::string& belegTag = r.Buchungstag.empty() ? ii.InvoiceDate : r.Buchungstag;
  for (size_t i = 0; i < r.Zeilen.size(); ++i) {
    const auto& z = r.Zeilen[i];
    const std::string& tag = z.Tag.empty() ? belegTag : z.Tag;
    stapelZeile s;
    // With the automatic lifted DATEV books the row as it stands: the net
    // amount, the tax follows as the ledger's own posting.
    const double betragZeile = z.BU.Schluessel == kAufhebungAutomatik || z.SteuerEigen ? z.Netto : z.Brutto;
    s.Umsatz = std::fabs(betragZeile);
    s.SollHaben.assign(1, betragZeile < 0 ? 'H' : 'S');
    s.Konto = z.Aufwand ? kontoNr(z.Aufwand->Nummer, a.Kontenlaenge) : "";
    s.Gegenkonto = z.Gegenkonto.empty() ? r.Kreditor : z.Gegenkonto;
    s.BU = z.BU.Schluessel;
    s.Belegdatum = tag;
    s.Belegfeld1 = ii.InvoiceNumber;
    s.Buchungstext = (r.Abrechnung ? "Abrechnungsgutschrift " : r.Gutschrift ? "Gutschrift " : "ER ") + ii.InvoiceNumber;
    if (!r.LiefName.empty()) s.Buchungstext += " " + r.LiefName;
    s.Kost1 = r.Kost1;
    if (selbstveranlagung(z.Fall)) s.EUUStID = r.LiefUStID;
    s.Leistungsdatum = leistungsdatum({&ii.ServiceDate, &ii.DeliveryDate, &ii.ServicePeriodEnd}, ii.InvoiceDate);
    s.Faelligkeit = ii.DueDate.value_or("");
    s.Festschreiben = a.Festschreiben;
    s.sortDatum = tag;
    s.sortID = std::llabs(ii.ID) * 100 + static_cast<int64_t>(i);
    // the key's tax belongs to the expense
    schluesselAufsGegenkonto(s, true, a.Kontenlaenge);
    out.push_back(std::move(s));
  }
  for (size_t i = 0; i < r.Selbstveranlagung.size(); ++i) {
    const auto& p = r.Selbstveranlagung[i];
    stapelZeile s = steuerbuchungsZeile(
        p, p.Tag.empty() ? belegTag : p.Tag, ii.InvoiceNumber, r.Kost1,
        leistungsdatum({&ii.ServiceDate, &ii.DeliveryDate, &ii.ServicePeriodEnd}, ii.InvoiceDate), a.Festschreiben,
        std::llabs(ii.ID) * 100 + static_cast<int64_t>(r.Zeilen.size() + i));
    s.Buchungstext = (p.Vorsteuer ? "Vorsteuer " : "Steuer § 13b/ig. Erwerb ") + ii.InvoiceNumber;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace kh::steuerberater
