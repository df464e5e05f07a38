// The invoice list: filtered, paged and counted in SQL over the businesses
// the user may see, and the account suggestions of the shown rows.
#include <algorithm>
#include <optional>
#include <map>

#include "betriebe/eingang/eingang.h"
#include "betriebe/eingang/eingang_intern.h"
#include "betriebe/eingang/eingangsteile.h"
#include "betriebe/eingang/vorschlaege.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "db/kept.h"

namespace kh::betriebe::eingang {

namespace {

// Beyond this many invoices that hold a search, the list reads the texts of
// the business's invoices instead of their ids.
constexpr int kSuchtrefferHoechstens = 2000;

}  // namespace

const db::Textteile& EingangsTextteile() {
  static const db::Textteile t{"incoming_invoices",
                               {"invoice_number", "vendor_name", "reference", "vendor_iban"},
                               "incoming_invoice_parts",
                               "invoice_id",
                               "incoming_invoices_suche"};
  return t;
}

IncomingListe IncomingInvoiceRepository::ListFiltered(const IncomingListFilter& f) const {
  IncomingListe out;
  out.PerPage = std::clamp<int64_t>(f.PerPage, 1, 500);
  out.Page = std::max<int64_t>(1, f.Page);
  if (f.Betriebe.empty()) return out;
  db::Params p;
  std::string where = " WHERE `betrieb_id` IN (" + db::inListe(f.Betriebe, p) + ")";
  if (f.BetriebID > 0) {
    where += " AND `betrieb_id` = ?";
    p.push_back(f.BetriebID);
  }
  if (f.NurGutschriften) where += " AND `total_gross` < 0";
  else if (f.NurRechnungen) where += " AND `total_gross` >= 0";
  bool nachIds = false;
  if (const std::string s = trim(f.Suche); !s.empty()) {
    // The invoices holding it come from the index of the texts' parts (as
    // far as a bound: beyond it, or where no index takes the word, the
    // texts themselves are read), the same ones the LIKE finds; the LIKE
    // keeps the answer where the index names a few more.
    const auto treffer = db::TextteilTreffer(DB, EingangsTextteile(), s, kSuchtrefferHoechstens);
    if (treffer && treffer->empty()) return out;
    if (treffer && int(treffer->size()) <= kSuchtrefferHoechstens) {
      where += " AND `id` IN (" + db::inListe(*treffer, p) + ")";
      nachIds = true;
    }
    where += " AND (`invoice_number` LIKE ? OR `vendor_name` LIKE ? OR `reference` LIKE ? OR `vendor_iban` LIKE ?)";
    for (int i = 0; i < 4; ++i) p.push_back("%" + s + "%");
  }
  if (f.Status == "unpaid") {
    where += " AND `status` NOT IN ('paid','cancelled')";
  } else if (!f.Status.empty()) {
    where += " AND `status` = ?";
    p.push_back(f.Status);
  }
  if (!f.Von.empty()) {
    where += " AND `invoice_date` >= ?";
    p.push_back(f.Von);
  }
  if (!f.Bis.empty()) {
    where += " AND `invoice_date` <= ?";
    p.push_back(f.Bis);
  }
  // The few credit notes by the index that holds them apart, then sorted
  // (the index in date order walked every supplier invoice for them); the
  // hits of a search by their ids (MariaDB would walk the invoices in date
  // order for a page of them).
  const std::string index = f.NurGutschriften && trim(f.Suche).empty()
                                ? (DB.isSQLite() ? " INDEXED BY `idx_in_gutschriften`" : " FORCE INDEX (`idx_in_gutschriften`)")
                            : nachIds && DB.isMariaDB() ? " FORCE INDEX (PRIMARY)"
                                                        : "";
  try {
    out.Total = DB.queryRow("SELECT COUNT(*) FROM `incoming_invoices`" + index + where, p).get<int64_t>(0);
    db::Params q = p;
    q.push_back(out.PerPage);
    q.push_back((out.Page - 1) * out.PerPage);
    for (const auto& r : DB.query(std::string("SELECT ") + incomingSpalten() + " FROM `incoming_invoices`" + index + where +
                                      " ORDER BY `invoice_date` DESC, `id` DESC LIMIT ? OFFSET ?",
                                  q))
      out.Rows.push_back({scanIncoming(r)});
  } catch (const std::exception&) {
    weiter("Eingangsrechnungen laden fehlgeschlagen: ");
  }
  return out;
}

namespace {

// What the suggestion of an invoice reads besides its own rows, loaded once
// for all rows of a list: the stored suggestions of each business and the
// standard accounts (expense, payment) of each contact.
struct VorschlagsVorrat {
  std::map<int64_t, std::vector<BuchungsVorschlag>> Vorschlaege;
  std::map<int64_t, std::pair<int64_t, int64_t>> KontaktKonten;
};

// The suggestion of an invoice; with a store, from it instead of reading;
// only the expense account when nurAufwand.
KontoVorschlag kontoVorschlag(const db::DB& DB, const IncomingInvoice& inv, const VorschlagsVorrat* vorrat,
                              bool nurAufwand) {
  KontoVorschlag v;
  const bool brauchtAufwand = inv.ExpenseAccountID.value_or(0) <= 0;
  // Every caller passes the invoice as read (or a copy of it), so its own
  // payment account is that of the row.
  const bool brauchtZahlung = !nurAufwand && inv.PaymentAccountID.value_or(0) <= 0;
  auto fuelle = [&](int64_t aufwand, int64_t zahlung, const char* quelle) {
    if (brauchtAufwand && v.ExpenseAccountID == 0 && aufwand > 0) v.ExpenseAccountID = aufwand, v.ExpenseSource = quelle;
    if (brauchtZahlung && v.PaymentAccountID == 0 && zahlung > 0) v.PaymentAccountID = zahlung, v.PaymentSource = quelle;
  };
  const int64_t kontakt = inv.ContactID.value_or(0);
  std::optional<BuchungsVorschlag> gespeichert;
  if (!vorrat) {
    gespeichert = FindeBuchungsVorschlag(DB, inv.BetriebID, kontakt, inv.VendorVatID.value_or(""), inv.VendorName);
  } else if (auto it = vorrat->Vorschlaege.find(inv.BetriebID);
             it != vorrat->Vorschlaege.end() && (kontakt > 0 || !trim(inv.VendorVatID.value_or("")).empty() ||
                                                 !trim(inv.VendorName).empty())) {
    gespeichert = waehleVorschlag(it->second, kontakt, inv.VendorVatID.value_or(""), inv.VendorName);
  }
  if (auto s = gespeichert) {
    v.VorschlagID = s->ID;
    fuelle(s->ExpenseAccountID, s->PaymentAccountID, "vorschlag");
    if (inv.CostCenterID.value_or(0) <= 0) v.CostCenterID = s->CostCenterID;
  }
  if (kontakt > 0 && vorrat) {
    if (auto it = vorrat->KontaktKonten.find(kontakt); it != vorrat->KontaktKonten.end())
      fuelle(it->second.first, it->second.second, "kontakt");
  } else if (kontakt > 0) {
    try {
      // A contact's standard accounts serve all of its invoices: kept while
      // the database is unchanged.
      static db::Kept<int64_t, std::pair<int64_t, int64_t>> gemerkt(1024);
      const auto [aufwand, zahlung] = gemerkt.get(DB.version(), kontakt, [&] {
        auto r = DB.queryOpt("SELECT COALESCE(`default_expense_account_id`,0), "
                             "COALESCE(`default_payment_account_id`,0) FROM `contacts` WHERE `id` = ?",
                             {kontakt});
        return r ? std::pair{r->get<int64_t>(0), r->get<int64_t>(1)} : std::pair<int64_t, int64_t>{0, 0};
      });
      fuelle(aufwand, zahlung, "kontakt");
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Standardkonten des Kontakts " + std::to_string(kontakt) + ": " + e.what());
    }
  }
  const std::string name = toLower(trim(inv.VendorName));
  if (kontakt > 0 || !name.empty()) {
    // The newest other invoice of the supplier, by contact or by name, that
    // has the account set. Each way is asked on its own, so that each walks
    // an index of the business (a combined OR read every invoice of the
    // business); the newer of the two answers wins. SQLite answers each
    // from an index of only the invoices that have the account, newest
    // last, reading one entry.
    std::string nachName = "LOWER(TRIM(COALESCE(`vendor_name`,''))) = ?";
    db::Params nameArgs{name};
    if (DB.isMariaDB()) {
      // The case-insensitive collation finds every spelling through the
      // name index, names with leading blanks through the prefix; the exact
      // test then decides.
      nachName = "(`vendor_name` = ? OR `vendor_name` LIKE ' %') AND " + nachName;
      nameArgs.insert(nameArgs.begin(), name);
    }
    // MariaDB walks the primary key backwards for "newest first, one row"
    // and then reads the whole table when no row matches: it is told the
    // index.
    auto index = [&](const char* name) {
      return DB.isMariaDB() ? std::string(" FORCE INDEX (`") + name + "`)" : std::string();
    };
    auto neuestes = [&](const char* spalte) -> int64_t {
      int64_t bestID = 0, wert = 0;
      auto frage = [&](const std::string& bed, const db::Params& args, const char* idx) {
        db::Params p{inv.BetriebID, inv.ID};
        p.insert(p.end(), args.begin(), args.end());
        auto r = DB.queryOpt(std::string("SELECT `id`, `") + spalte + "` FROM `incoming_invoices`" + index(idx) +
                                 " WHERE `betrieb_id` = ? AND `id` <> ? AND " + bed + " AND `" + spalte +
                                 "` IS NOT NULL ORDER BY `id` DESC LIMIT 1",
                             p);
        if (r && r->get<int64_t>(0) > bestID) bestID = r->get<int64_t>(0), wert = r->get<int64_t>(1);
      };
      if (kontakt > 0) frage("`contact_id` = ?", {kontakt}, "idx_in_betrieb_kontakt");
      if (!name.empty()) frage(nachName, nameArgs, "idx_in_betrieb_name");
      return wert;
    };
    // Only for what is still missing.
    fuelle(brauchtAufwand && v.ExpenseAccountID == 0 ? neuestes("main_db_expense_account_id") : 0,
           brauchtZahlung && v.PaymentAccountID == 0 ? neuestes("main_db_payment_account_id") : 0, "historie");
  }
  if (brauchtZahlung && v.PaymentAccountID == 0) {
    // The business's bank: its ledger account, else that of its bank
    // account (the bank account's own id names no ledger account).
    const auto betrieb = gemerkteBetriebsKonten(DB, inv.BetriebID);
    if (const int64_t k = betrieb ? betrieb->Liquiditaet : 0; k > 0) v.PaymentAccountID = k, v.PaymentSource = "betrieb", v.PaymentVomBetrieb = true;
  }
  return v;
}

}  // namespace

KontoVorschlag IncomingInvoiceRepository::ComputeSuggestedAccounts(const IncomingInvoice& inv) const {
  return kontoVorschlag(DB, inv, nullptr, false);
}

void IncomingInvoiceRepository::EnrichIncomingList(std::vector<IncomingListZeile>& rows) const {
  // The creditor numbers and standard accounts of all shown suppliers and
  // the stored suggestions of the shown businesses, each read once.
  std::map<int64_t, std::optional<std::string>> kreditoren;
  VorschlagsVorrat vorrat;
  for (const auto& z : rows) {
    if (const int64_t k = z.Invoice.ContactID.value_or(0); k > 0) kreditoren.emplace(k, std::nullopt);
    vorrat.Vorschlaege.emplace(z.Invoice.BetriebID, std::vector<BuchungsVorschlag>{});
  }
  if (!kreditoren.empty()) {
    db::Params ids;
    for (const auto& [k, nr] : kreditoren) ids.push_back(k);
    const std::string fragen = db::platzhalter(ids.size());
    try {
      for (const auto& r : DB.query("SELECT `id`, `creditor_number`, COALESCE(`default_expense_account_id`,0), "
                                    "COALESCE(`default_payment_account_id`,0) FROM `contacts` WHERE `id` IN (" +
                                        fragen + ")",
                                    ids)) {
        kreditoren[r.get<int64_t>(0)] = r.opt<std::string>(1);
        vorrat.KontaktKonten[r.get<int64_t>(0)] = {r.get<int64_t>(2), r.get<int64_t>(3)};
      }
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Kreditorennummern der Eingangsrechnungen: ") + e.what());
    }
  }
  for (auto& [betrieb, liste] : vorrat.Vorschlaege) {
    if (betrieb <= 0) continue;
    try {
      liste = alleVorschlaege(DB, betrieb);
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Buchungs-Vorschlag suchen: ") + e.what());
    }
  }
  for (auto& z : rows) {
    const auto& inv = z.Invoice;
    if (const int64_t k = inv.ContactID.value_or(0); k > 0) z.LinkedCreditorNumber = kreditoren[k];
    if (inv.Status == "booked" || inv.Status == "paid" || inv.Status == "cancelled" ||
        (inv.TotalGross < 0 && !inv.CancelsInvoiceID))
      z.BatchBookable = false;
    else
      z.BatchBookable =
          inv.ExpenseAccountID.value_or(0) > 0 || kontoVorschlag(DB, inv, &vorrat, true).ExpenseAccountID > 0;
  }
}

}  // namespace kh::betriebe::eingang
