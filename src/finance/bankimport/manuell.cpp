#include "finance/bankimport/manuell.h"

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "common/utf8.h"
#include "contacts/text.h"
#include "db/inliste.h"
#include "finance/bankimport/abgleich.h"
#include "finance/bankimport/offene_posten.h"
#include "finance/bankimport/status.h"
#include "money/money.h"

namespace kh::finance {

namespace {


std::string tagText(std::chrono::sys_days d) { return uhr::isoDatum(std::chrono::year_month_day(d)); }

std::string zehn(const std::string& s) { return trim(s).substr(0, 10); }

// The booking b is covered by no statement line and no import yet.
constexpr const char* kUnverknuepft =
    "COALESCE(b.`is_cancelled`, 0) = 0 AND COALESCE(b.`is_storno`, 0) = 0 AND COALESCE(b.`cancel_booking_id`, 0) = 0 "
    "AND COALESCE(b.`bank_import_match_key`, '') = '' AND COALESCE(b.`paypal_import_match_key`, '') = '' AND NOT "
    "EXISTS (SELECT 1 FROM `bank_import_transactions` x WHERE x.`booking_id` = b.`id`)";

std::string anzeigeName(const db::Row& r, size_t company) {
  std::string c = trim(r.opt<std::string>(company).value_or(""));
  if (!c.empty()) return c;
  return trim(trim(r.opt<std::string>(company + 1).value_or("")) + " " + trim(r.opt<std::string>(company + 2).value_or("")));
}

// The condition written for another alias of the booking.
std::string ausgeschrieben(const char* bedingung, const std::string& von, const std::string& nach) {
  return replaceAll(bedingung, von + "`", nach + "`");
}

// A failing source contributes nothing: the search is an offer, never a
// reason to refuse the page.
db::Rows quelle(const db::DB& db, const char* name, const std::string& sql, const db::Params& p) {
  try {
    return db.query(sql, p);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Suche manueller Zahlungen (") + name + ") fehlgeschlagen: " + e.what());
    return {};
  }
}

// What a line asks of the sources: its direction, its amount in cents and
// the days around its payment day.
struct Frage {
  bool ein = false;
  int64_t cent = 0;
  std::string von, bis;
};

// The rows of a source whose amount (`betrag`, a column that leads the
// index `index`) and day (`tag`) fit one of the questions: a range of that
// index per amount asked, as one union of their ids, the start of the
// statement that reads them (the table under the alias `a`, joined on from
// there: SQLite looks its rows up by the list of ids, MariaDB joins in this
// order). The amounts are compared exactly, and each question's days, by
// the caller; `bedingung` is the source's kind, kept in the index's range.
struct Treffer {
  std::string von, wo;
};
Treffer treffer(const db::DB& db, const std::string& tabelle, const char* index, const char* betrag, const char* tag,
                const std::string& bedingung, const std::vector<const Frage*>& fragen, db::Params& p) {
  // One range per amount, over the days of every question of that amount.
  std::map<int64_t, std::pair<std::string, std::string>> tage;
  for (const Frage* f : fragen) {
    auto [it, neu] = tage.emplace(f->cent, std::pair{f->von, f->bis});
    if (!neu) it->second = {std::min(it->second.first, f->von), std::max(it->second.second, f->bis)};
  }
  const bool maria = db.isMariaDB();
  const std::string benannt =
      maria ? std::string(" FORCE INDEX (`") + index + "`)" : std::string(" INDEXED BY `") + index + "`";
  std::string ids;
  for (const auto& [cent, tag2] : tage) {
    ids += std::string(ids.empty() ? "" : " UNION ALL ") + "SELECT t.`id` FROM `" + tabelle + "` t" + benannt +
           " WHERE " + bedingung + "t.`" + betrag + "` BETWEEN ? AND ? AND t.`" + tag + "` BETWEEN ? AND ?";
    p.push_back((double(cent) - 0.5) / 100.0);
    p.push_back((double(cent) + 0.5) / 100.0);
    p.push_back(tag2.first);
    p.push_back(tag2.second);
  }
  if (maria) return {"(" + ids + ") k STRAIGHT_JOIN `" + tabelle + "` a ON a.`id` = k.`id`", "1 = 1"};
  return {"`" + tabelle + "` a", "a.`id` IN (SELECT k.`id` FROM (" + ids + ") k)"};
}

// A payment found for some question, with its amount in cents and the day
// the question's window was asked of.
struct Kandidat {
  int64_t cent = 0;
  std::string tag;
  ManuelleZahlung z;
};

// The candidates of the questions of one direction, each source read once
// for all of them; the caller gives each question those of its amount and
// days.
std::vector<Kandidat> kandidaten(const db::DB& db, bool ein, const std::vector<const Frage*>& fragen) {
  std::vector<Kandidat> out;
  if (fragen.empty()) return out;
  // From the source's own rows, found by their amount, to their postings:
  // in this order on both engines (SQLite's statistics made it walk every
  // posting for the few deposits).
  const std::string danach = db.isMariaDB() ? " STRAIGHT_JOIN " : " CROSS JOIN ";
  db::Params p;
  Treffer t = treffer(db, "payments", "idx_pay_betrag", "amount", "payment_date", "", fragen, p);
  for (const auto& r : quelle(
           db, "Belegzahlungen",
           "SELECT a.`id`, a.`document_id`, b.`id`, b.`booking_number`, b.`booking_date`, b.`debit_account_id`, "
           "b.`credit_account_id`, d.`document_number`, d.`betrieb_id`, c.`company_name`, c.`first_name`, "
           "c.`last_name`, d.`document_type`, d.`reference`, a.`amount`, a.`payment_date` FROM " + t.von + danach +
               "`bookings` b ON b.`id` = a.`main_db_source_id`" + danach +
               "`documents` d ON d.`id` = a.`document_id` LEFT JOIN `customers` c ON c.`id` = d.`customer_id` WHERE " +
               t.wo + " AND a.`main_db_source_type` = 'bookings' AND COALESCE(a.`method`, '') NOT IN ('skonto', "
               "'sepa_return', 'credit', 'deposit') AND d.`document_type` " +
               (ein ? "= 'invoice'" : "IN ('credit_note', 'self_billing')") + " AND " + kUnverknuepft +
               " ORDER BY a.`id`",
           p)) {
    ManuelleZahlung z;
    z.Art = ein ? "invoice" : "credit";
    z.ZahlungID = r.get<int64_t>(0);
    z.BelegID = r.get<int64_t>(1);
    z.BuchungID = r.get<int64_t>(2);
    z.Buchungsnummer = r.opt<std::string>(3).value_or("");
    z.Datum = zehn(r.opt<std::string>(4).value_or(""));
    z.GeldkontoID = r.opt<int64_t>(ein ? 5 : 6).value_or(0);
    z.Belegnummer = r.opt<std::string>(7).value_or("");
    z.BetriebID = r.opt<int64_t>(8).value_or(0);
    z.Partei = anzeigeName(r, 9);
    z.nummernListe = {{z.Belegnummer, r.get<std::string>(12) == "invoice" ? "Rechnungsnummer" : "Belegnummer"},
                      {r.opt<std::string>(13).value_or(""), "Referenz"}};
    out.push_back({BetragsSchluessel(r.get<double>(14)), zehn(r.opt<std::string>(15).value_or("")), std::move(z)});
  }
  // Deposits received (money in) or refunded (money out) on a rental
  // contract, so that a deposit paid by transfer is not booked twice.
  p.clear();
  t = treffer(db, "rental_deposit_bookings", "idx_rental_deposit_betrag", "amount", "booking_date", "", fragen, p);
  for (const auto& r : quelle(
           db, "Mietkautionen",
           "SELECT c.`id`, c.`rental_number`, c.`betrieb_id`, cu.`company_name`, cu.`first_name`, cu.`last_name`, "
           "b.`id`, b.`booking_number`, a.`booking_date`, a.`money_account_id`, a.`amount` FROM " + t.von + danach +
               "`bookings` b ON b.`id` = a.`booking_id`" + danach +
               "`rental_contracts` c ON c.`id` = a.`contract_id` LEFT JOIN `customers` cu ON cu.`id` = "
               "c.`customer_id` WHERE " + t.wo + " AND a.`kind` " + (ein ? "= 'received'" : "= 'refunded'") +
               " AND a.`is_cancelled` = 0 AND " + kUnverknuepft + " ORDER BY a.`id`",
           p)) {
    ManuelleZahlung z;
    z.Art = "deposit";
    z.BelegID = r.get<int64_t>(0);
    z.Belegnummer = r.opt<std::string>(1).value_or("");
    z.BetriebID = r.opt<int64_t>(2).value_or(0);
    z.Partei = anzeigeName(r, 3);
    z.BuchungID = r.get<int64_t>(6);
    z.Buchungsnummer = r.opt<std::string>(7).value_or("");
    z.Datum = zehn(r.opt<std::string>(8).value_or(""));
    z.GeldkontoID = r.opt<int64_t>(9).value_or(0);
    z.nummernListe = {{z.Belegnummer, "Mietvorgangsnummer"}};
    std::string tag = z.Datum;
    out.push_back({BetragsSchluessel(r.get<double>(10)), std::move(tag), std::move(z)});
  }
  auto eingang = [&](const db::Row& r, const char* art, bool direkt) {
    ManuelleZahlung z;
    z.Art = art;
    z.BelegID = r.get<int64_t>(0);
    z.Belegnummer = r.opt<std::string>(1).value_or("");
    z.BetriebID = r.opt<int64_t>(2).value_or(0);
    z.Partei = r.opt<std::string>(3).value_or("");
    z.BuchungID = r.get<int64_t>(4);
    z.Buchungsnummer = r.opt<std::string>(5).value_or("");
    z.Datum = zehn(r.opt<std::string>(6).value_or(""));
    z.GeldkontoID = direkt ? r.opt<int64_t>(7).value_or(0) : r.opt<int64_t>(ein ? 8 : 7).value_or(0);
    z.nummernListe = {{z.Belegnummer, "Rechnungsnummer"}, {r.opt<std::string>(9).value_or(""), "Referenz"}};
    z.ibans = {r.opt<std::string>(10).value_or(""), r.opt<std::string>(11).value_or("")};
    std::string tag = z.Datum;
    return Kandidat{BetragsSchluessel(r.get<double>(12)), std::move(tag), std::move(z)};
  };
  // The payment postings of supplier invoices, by the index of their kind
  // and amount.
  p.clear();
  t = treffer(db, "bookings", "idx_booking_quelle_betrag", "amount", "booking_date",
              "t.`source_type` = 'incoming_invoice_payment' AND ", fragen, p);
  for (const auto& r : quelle(
           db, "Eingangsrechnungszahlungen",
           "SELECT ii.`id`, ii.`invoice_number`, ii.`betrieb_id`, ii.`vendor_name`, a.`id`, a.`booking_number`, "
           "a.`booking_date`, a.`credit_account_id`, a.`debit_account_id`, ii.`reference`, ii.`vendor_iban`, "
           "ct.`iban`, a.`amount` FROM " + t.von + danach +
               "`incoming_invoices` ii ON ii.`id` = a.`source_id` LEFT JOIN `contacts` ct ON ct.`id` = "
               "ii.`contact_id` WHERE " + t.wo + " AND a.`source_type` = 'incoming_invoice_payment' AND "
               "ii.`total_gross` " + (ein ? "< 0" : "> 0") + " AND COALESCE(a.`parent_booking_id`, 0) = 0 AND " +
               ausgeschrieben(kUnverknuepft, "b.", "a.") + " ORDER BY a.`id`",
           p))
    out.push_back(eingang(r, "incoming", false));
  if (!ein) {
    p.clear();
    t = treffer(db, "incoming_invoices", "idx_in_bezahlt_betrag", "total_gross", "payment_date",
                "t.`status` = 'paid' AND ", fragen, p);
    for (const auto& r : quelle(
             db, "direkt bezahlte Eingangsrechnungen",
             "SELECT a.`id`, a.`invoice_number`, a.`betrieb_id`, a.`vendor_name`, b.`id`, b.`booking_number`, "
             "a.`payment_date`, a.`main_db_payment_account_id`, NULL, a.`reference`, a.`vendor_iban`, ct.`iban`, "
             "a.`total_gross` FROM " + t.von + danach +
                 "`bookings` b ON b.`id` = a.`main_db_booking_id` LEFT JOIN `contacts` ct ON ct.`id` = "
                 "a.`contact_id` WHERE " + t.wo + " AND a.`status` = 'paid' AND COALESCE(a.`currency`, '') IN "
                 "('EUR', '') AND NOT EXISTS (SELECT 1 FROM `bookings` z WHERE z.`source_type` = "
                 "'incoming_invoice_payment' AND z.`source_id` = a.`id`) AND " + kUnverknuepft + " ORDER BY a.`id`",
             p))
      out.push_back(eingang(r, "incoming_direct", true));
  }
  return out;
}

int64_t tageAbstand(const std::string& datum, std::chrono::sys_days tag) {
  auto d = bankTag(zehn(datum));
  if (!d) return 1073741824;
  return std::llabs((*d - tag).count());
}

}  // namespace

int64_t BetragsSchluessel(double amount) { return int64_t(std::llround(std::fabs(amount) * 100)); }

std::string ZahltagDerBewegung(const BankImportTransaction& t) {
  std::string v = trim(t.ValueDate.value_or(""));
  if (v.empty()) v = trim(t.TransactionDate);
  return v.substr(0, 10);
}

Abweichung ManuelleZahlung::Vergleiche(const std::string& datum, int64_t geldkontoID) const {
  Abweichung a;
  a.Datum = trim(Datum).substr(0, 10) != trim(datum).substr(0, 10);
  a.Konto = geldkontoID > 0 && GeldkontoID > 0 && geldkontoID != GeldkontoID;
  return a;
}

std::string ManuelleZahlung::Bezeichnung() const {
  if (Art == "credit") return "Gutschrift " + Belegnummer;
  if (Art == "deposit") return "Kaution Mietvorgang " + Belegnummer;
  if (Art == "invoice") return "Rechnung " + Belegnummer;
  return "Eingangsrechnung " + Belegnummer;
}

bool ManuelleZahlung::nummerImZweck(const std::string& zweckGross) const {
  if (zweckGross.empty()) return false;
  for (const auto& n : nummernListe) {
    std::string t = matchText(n.nummer);
    if (t.size() >= 4 && belegnummerTrifft(zweckGross, t)) return true;
  }
  return false;
}

std::string ManuelleZahlung::nummernText() const {
  for (const auto& n : nummernListe) {
    std::string t = trim(n.nummer);
    if (!t.empty()) return n.text + " " + t;
  }
  return "";
}

bool ManuelleZahlung::parteiTrifft(const std::string& nameGross, const std::string& iban) const {
  for (const auto& i : ibans)
    if (ibanGleich(i, iban)) return true;
  std::string p = matchText(Partei);
  return p.size() >= 3 && nameTrifft(p, nameGross);
}

namespace {

// The payment among the candidates of its amount that the line is: the
// nearest one whose number the purpose names, else the only one within 90
// days whose counterparty is the line's.
std::optional<ManuelleZahlung> waehle(const BankImportTransaction& t, std::chrono::sys_days tag,
                                      std::vector<ManuelleZahlung> alle) {
  if (alle.empty()) return std::nullopt;
  std::string P = matchText(t.Reference.value_or("")), N = matchText(t.CounterpartyName());
  std::string iban = t.CounterpartyIban().value_or("");
  std::vector<std::pair<int64_t, ManuelleZahlung>> nummern;
  std::vector<ManuelleZahlung> partei;
  for (auto& z : alle) {
    int64_t abstand = tageAbstand(z.Datum, tag);
    if (z.nummerImZweck(P)) {
      z.Stufe = 1;
      z.Grund = "Verwendungszweck enthält " + z.nummernText();
      nummern.emplace_back(abstand, std::move(z));
    } else if (abstand <= 90 && z.parteiTrifft(N, iban)) {
      z.Stufe = 3;
      z.Grund = "Betrag und Gegenseite passen (" + z.Partei + ")";
      partei.push_back(std::move(z));
    }
  }
  if (!nummern.empty()) {
    std::stable_sort(nummern.begin(), nummern.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    if (nummern.size() >= 2 && nummern[0].first == nummern[1].first) return std::nullopt;
    return nummern[0].second;
  }
  if (partei.size() == 1) return partei[0];
  return std::nullopt;
}

}  // namespace

std::vector<std::optional<ManuelleZahlung>> FindeManuelleZahlungen(const db::DB& db,
                                                                   const std::vector<const BankImportTransaction*>& lines) {
  std::vector<std::optional<ManuelleZahlung>> out(lines.size());
  if (!db) return out;
  // One question per line that has an amount and a day: the payments of
  // its amount, by index, within a year either side of its day.
  std::vector<Frage> fragen(lines.size());
  std::vector<std::optional<std::chrono::sys_days>> tage(lines.size());
  std::vector<const Frage*> ein, aus;
  for (size_t i = 0; i < lines.size(); ++i) {
    const double a = money::RoundN(lines[i]->Amount, 2);
    tage[i] = bankTag(ZahltagDerBewegung(*lines[i]));
    if (a == 0 || !tage[i]) continue;
    fragen[i] = {a >= 0, BetragsSchluessel(a), tagText(*tage[i] - std::chrono::days(366)),
                 tagText(*tage[i] + std::chrono::days(366))};
    (a >= 0 ? ein : aus).push_back(&fragen[i]);
  }
  for (const auto* seite : {&ein, &aus}) {
    if (seite->empty()) continue;
    const auto gefunden = kandidaten(db, seite == &ein, *seite);
    for (size_t i = 0; i < lines.size(); ++i) {
      const Frage& f = fragen[i];
      if (!tage[i] || f.cent == 0 || f.ein != (seite == &ein)) continue;
      std::vector<ManuelleZahlung> alle;
      for (const auto& k : gefunden)
        if (k.cent == f.cent && k.tag >= f.von && k.tag <= f.bis) {
          alle.push_back(k.z);
          alle.back().Betrag = std::fabs(money::RoundN(lines[i]->Amount, 2));
        }
      out[i] = waehle(*lines[i], *tage[i], std::move(alle));
    }
  }
  return out;
}

std::optional<ManuelleZahlung> FindeManuelleZahlung(const db::DB& db, const BankImportTransaction& t) {
  return FindeManuelleZahlungen(db, {&t}).front();
}

void VerknuepfeManuelleZahlungTx(db::Tx& tx, const BankImport* run, const BankImportTransaction& t,
                                 const ManuelleZahlung& z) {
  if (!run) throw Error(ErrorKind::Invalid, "Importlauf fehlt");
  // The payment booking's row is locked before the other lines are
  // counted: a second request linking another line to the same payment
  // waits here and then sees the first link.
  auto b = tx.queryOpt(std::string("SELECT `bank_account_id`, `bank_import_match_key`, `paypal_import_match_key`, "
                                   "`import_file_name` FROM `bookings` WHERE `id` = ?") +
                           (tx.dialect() == db::kMariaDB ? " FOR UPDATE" : ""),
                       {z.BuchungID});
  if (!b) throw Error(ErrorKind::NotFound, "die Zahlungsbuchung " + z.Buchungsnummer + " gibt es nicht mehr");
  auto n = tx.queryRow("SELECT COUNT(*) FROM `bank_import_transactions` WHERE `booking_id` = ? AND `id` <> ?",
                       {z.BuchungID, t.ID})
               .get<int64_t>(0);
  if (n > 0)
    throw Error(ErrorKind::Conflict, "die Zahlungsbuchung " + z.Buchungsnummer +
                                         " ist bereits mit einer anderen Kontobewegung verknüpft");
  std::string key = BuildBankImportMatchKey(run->BankAccountID, t);
  bool hatSchluessel = !b->opt<std::string>(1).value_or("").empty() || !b->opt<std::string>(2).value_or("").empty();
  int64_t konto = b->opt<int64_t>(0).value_or(0);
  std::string datei = b->opt<std::string>(3).value_or("");
  tx.exec("UPDATE `bookings` SET `bank_account_id` = ?, `bank_import_match_key` = ?, `import_file_name` = ? WHERE `id` = ?",
          {konto != 0 ? db::Value(konto) : (run->BankAccountID != 0 ? db::Value(run->BankAccountID) : db::Value()),
           hatSchluessel ? db::Value(b->opt<std::string>(1)) : (key.empty() ? db::Value() : db::Value(key)),
           !datei.empty() ? db::Value(datei) : (run->FileName.empty() ? db::Value() : db::Value(run->FileName)),
           z.BuchungID});
  MarkiereBewegungGebucht(tx, t.ID, "existing_payment", z.BuchungID);
}

std::vector<BezahlterBeleg> BezahlteBelegeZuZwecken(const db::DB& db, const std::vector<std::string>& zwecke,
                                                   const std::set<int64_t>& betriebe, const std::string& abDatum) {
  std::vector<BezahlterBeleg> out;
  const std::vector<std::string> nummern = GenannteNummern(zwecke);
  if (nummern.empty() || betriebe.empty()) return out;
  std::vector<int64_t> ids(betriebe.begin(), betriebe.end());
  auto nimm = [&](const char* art, const db::Rows& rows) {
    for (const auto& r : rows) {
      std::string nr = r.opt<std::string>(0).value_or("");
      if (runeCount(trim(nr)) < 4) continue;
      out.push_back({art, nr, r.opt<double>(1).value_or(0), zehn(r.opt<std::string>(2).value_or(""))});
    }
  };
  // The documents the purposes can name, each by the index of its
  // business's numbers (named: left to itself SQLite read every paid
  // invoice of the business), paid within the time given, newest payment
  // first.
  db::Params p;
  std::string sql = "SELECT t.nr, t.brutto, t.zuletzt FROM (SELECT d.`document_number` AS nr, d.`total_gross` AS brutto, "
                    "(SELECT MAX(p.`payment_date`) FROM `payments` p WHERE p.`document_id` = d.`id`) AS zuletzt FROM "
                    "`documents` d" + std::string(db.isMariaDB() ? " FORCE INDEX (`uq_document_number`)"
                                                                : " INDEXED BY `uq_document_number`") +
                    " WHERE d.`betrieb_id` IN (" + db::inListe(ids, p) + ") AND d.`document_type` = "
                    "'invoice' AND d.`document_number` IN (" + db::platzhalter(nummern.size()) +
                    ") AND d.`status` = 'paid') t WHERE t.zuletzt >= ? ORDER BY t.zuletzt DESC";
  p.insert(p.end(), nummern.begin(), nummern.end());
  p.push_back(abDatum);
  nimm("invoice", quelle(db, "bezahlte Rechnungen", sql, p));
  p.clear();
  sql = "SELECT `invoice_number`, `total_gross`, `payment_date` FROM `incoming_invoices`" +
        std::string(db.isMariaDB() ? " FORCE INDEX (`idx_in_betrieb_nummer`)" : " INDEXED BY `idx_in_betrieb_nummer`") +
        " WHERE `betrieb_id` IN (" +
        db::inListe(ids, p) + ") AND `invoice_number` IN (" + db::platzhalter(nummern.size()) +
        ") AND `status` = 'paid' AND `payment_date` >= ? ORDER BY `payment_date` DESC";
  p.insert(p.end(), nummern.begin(), nummern.end());
  p.push_back(abDatum);
  nimm("incoming", quelle(db, "bezahlte Eingangsrechnungen", sql, p));
  return out;
}

std::optional<BezahlterBeleg> BezahlterBelegImZweck(const std::vector<BezahlterBeleg>& belege,
                                                    const BankImportTransaction& t) {
  std::string P = matchText(t.Reference.value_or(""));
  if (P.empty()) return std::nullopt;
  const char* art = t.Amount < 0 ? "incoming" : "invoice";
  for (const auto& b : belege)
    if (b.Art == art && belegnummerTrifft(P, matchText(b.Nummer))) return b;
  return std::nullopt;
}

}  // namespace kh::finance
