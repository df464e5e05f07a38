/*
 * Merges seven built-in payment methods with the rows a business stores, keyed by method key, so
 * that a stored row replaces the built-in method of the same key. The writing methods turn form
 * input into rows, with empty texts and missing accounts becoming NULL, and the reading side takes
 * NULL as "derive it": the icon from key and label, the ledger account from a chain of defaults.
 * List and the account lookups read through a row cache tied to the business and chart data, while
 * the writing methods query the database directly. The static tables for methods, search patterns
 * and icons are tied together by icon codes, which the catalogue finally turns into something to
 * show.
 */
#include "betriebe/stamm/payment_methods.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "common/error.h"
#include "db/kept.h"
#include "common/strings.h"

namespace kh::betriebe {

namespace {

// Key is compared with the stored `method_key`; Icon is a code from PaymentIconCatalogue, not the
// class name a page shows. SumUp, for example, carries "card_terminal", which the catalogue maps
// to the class "credit-card-2-front".
struct ZahlartStandard {
  const char* Key;
  const char* Label;
  const char* Icon;
};
const ZahlartStandard kZahlartStandard[] = {
    {"bank_transfer", "Überweisung", "bank_transfer"}, {"direct_debit", "SEPA-Lastschrift", "direct_debit"},
    {"cash", "Bar", "cash"},                          {"paypal", "PayPal", "paypal"},
    {"sumup", "SumUp", "card_terminal"},              {"credit", "Verrechnung", "clearing"},
    {"manual", "Sonstige", "other"},
};

// Exact, case-sensitive match. The pointer leads into the static table, so it stays valid and must
// not be freed; nullptr means the key is not a standard one.
const ZahlartStandard* zahlartStandard(const std::string& key) {
  for (const auto& s : kZahlartStandard)
    if (key == s.Key) return &s;
  return nullptr;
}

// Searched from top to bottom as substrings, and the first hit wins, so a word that contains
// another must stand before it: "vorkasse" before "kasse", "verrechnung" before "rechnung". A
// label "Vorkasse per Überweisung" gets "bank_transfer", because that pattern stands higher than
// "vorkasse". Patterns are in lower case, since the searched text is lowered first, and every code
// must exist in PaymentIconCatalogue.
const std::pair<const char*, const char*> kZahlartMuster[] = {
    {"paypal", "paypal"},          {"stripe", "stripe"},         {"apple", "apple_pay"},
    {"google", "google_pay"},      {"amazon", "amazon_pay"},     {"sumup", "card_terminal"},
    {"kreditkarte", "card"},       {"kartenzahlung", "card"},    {"ec-karte", "card"},
    {"karte", "card"},             {"lastschrift", "direct_debit"}, {"sepa", "direct_debit"},
    {"überweisung", "bank_transfer"}, {"ueberweisung", "bank_transfer"}, {"bank", "bank"},
    {"vorkasse", "prepayment"},    {"voraus", "prepayment"},     {"bar", "cash"},
    {"kasse", "cash"},             {"nachnahme", "cod"},         {"gutschein", "voucher"},
    {"bitcoin", "crypto"},         {"krypto", "crypto"},         {"verrechnung", "clearing"},
    {"rechnung", "invoice"},
};

// Lower case for ASCII and the German capitals with umlaut (UTF-8).
std::string zahlartKlein(const std::string& s) {
  std::string out = toLower(s);
  // Each umlaut is two bytes in UTF-8, which ASCII lowering leaves alone. Without this step a
  // method of the business's own labelled "Überweisung" would miss the pattern "überweisung" and
  // end up with the icon "other".
  static const std::pair<const char*, const char*> umlaute[] = {{"Ä", "ä"}, {"Ö", "ö"}, {"Ü", "ü"}};
  for (const auto& [gross, klein] : umlaute) out = replaceAll(std::move(out), gross, klein);
  return out;
}

// An empty note or icon is stored as NULL, so that List gives back an empty optional and
// ResolvedIcon derives the icon itself.
db::Value zahlartTextOderNull(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }

// Unlike the other texts, an empty colour is kept when IconColorSet is true: an empty string means
// "show no colour of its own", NULL means "use the catalogue's colour". ResolvedIcon relies on
// this difference.
db::Value zahlartFarbe(const PaymentMethodInput& in) {
  return in.IconColorSet ? db::Value(trim(in.IconColor)) : db::Value();
}

// Gives the first n characters of a UTF-8 text without splitting one. Bytes of the form 10xxxxxx
// continue a character; any other byte starts one, and the cut falls just before the start of
// character n + 1. For "Äb" (bytes C3 84 62) and n = 1 the loop stops at position 2 and returns
// the two bytes of "Ä". A shorter text comes back whole.
std::string zahlartZeichen(const std::string& s, size_t n) {
  size_t zeichen = 0, pos = 0;
  for (; pos < s.size(); ++pos) {
    if ((static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80) {
      if (zeichen == n) break;
      ++zeichen;
    }
  }
  return s.substr(0, pos);
}

// One account of the business or the chart (its reads touch nothing
// else), kept while neither changed: asked for every payment.
int64_t zahlartKonto(const db::DB& db, const std::string& sql, const db::Params& p) {
  // The statement must select the account id as its first column. No row and a NULL both give 0,
  // which the callers read as "no account" and answer with their next choice.
  const db::Rows r = db::behalteneZeilen(db, daten::kBetriebe | daten::kKonten, sql, p);
  if (!r.empty() && !r.front().at(0).isNull()) return r.front().get<int64_t>(0);
  return 0;
}

}  // namespace

const std::vector<PaymentMethod>& StandardPaymentMethods() {
  // Built once on the first call and shared from then on, so callers get a reference that stays
  // valid. The entries have no ID, BetriebID 0 and SortOrder 0; List copies them before filling in
  // the business.
  static const std::vector<PaymentMethod> liste = [] {
    std::vector<PaymentMethod> v;
    for (const auto& s : kZahlartStandard) {
      PaymentMethod m;
      m.MethodKey = s.Key;
      m.Label = s.Label;
      m.IsSystem = true;
      v.push_back(m);
    }
    return v;
  }();
  return liste;
}

// Takes the key as it stands, whereas the label and icon functions below trim it before the
// lookup.
bool IstStandardZahlungsart(const std::string& key) { return zahlartStandard(key) != nullptr; }

// The first three keys are no standard methods and never appear in List by themselves, yet still
// get a fixed label here. A key of the business's own comes back trimmed as its own label, not
// with the label stored for it, since nothing is read from the database.
std::string NormalizePaymentMethodLabel(const std::string& key) {
  std::string k = trim(key);
  if (k == "deposit") return "Kautionsverrechnung";
  if (k == "sepa_return") return "SEPA-Rückbuchung";
  if (k == "skonto") return "Skonto";
  if (auto s = zahlartStandard(k)) return s->Label;
  if (k.empty()) return "unbekannt";
  return k;
}

std::string DefaultPaymentIconCode(const std::string& key, const std::string& label) {
  std::string k = trim(key);
  // A standard key settles the icon whatever the label says: key "manual" with the label "PayPal"
  // still gives "other".
  if (auto s = zahlartStandard(k)) return s->Icon;
  // Key and label are searched as one text. The blank between them keeps a pattern from matching
  // across the seam, as no pattern contains one. Key "m1" with label "EC-Karte" becomes "m1
  // ec-karte" and gives "card".
  std::string text = zahlartKlein(k + " " + trim(label));
  for (const auto& [muster, code] : kZahlartMuster)
    if (text.find(muster) != std::string::npos) return code;
  return "other";
}

// The entry "other" must stay in the list: ResolvedIcon falls back to it and dereferences the
// result without a further check. Entries of the group "allgemein" have no colour.
const std::vector<PaymentIcon>& PaymentIconCatalogue() {
  static const std::vector<PaymentIcon> k = {
      {"paypal", "PayPal", "paypal", "#003087", "anbieter"},
      {"stripe", "Stripe", "stripe", "#635BFF", "anbieter"},
      {"apple_pay", "Apple Pay", "apple", "#000000", "anbieter"},
      {"google_pay", "Google Pay", "google", "#4285F4", "anbieter"},
      {"amazon_pay", "Amazon Pay", "amazon", "#FF9900", "anbieter"},
      {"bank_transfer", "Überweisung", "bank2", "#0D6EFD", "zahlungsweise"},
      {"bank", "Bank", "bank", "#0D6EFD", "zahlungsweise"},
      {"direct_debit", "Lastschrift", "arrow-down-left-circle", "#6F42C1", "zahlungsweise"},
      {"recurring", "Wiederkehrende Zahlung", "arrow-repeat", "#6F42C1", "zahlungsweise"},
      {"card", "Kartenzahlung", "credit-card", "#1E88E5", "zahlungsweise"},
      {"card_terminal", "Kartenterminal", "credit-card-2-front", "#1E88E5", "zahlungsweise"},
      {"card_back", "Karte (Rückseite)", "credit-card-2-back", "#1E88E5", "zahlungsweise"},
      {"cash", "Barzahlung", "cash-coin", "#198754", "zahlungsweise"},
      {"cash_stack", "Bargeld", "cash-stack", "#198754", "zahlungsweise"},
      {"coin", "Münze", "coin", "#198754", "zahlungsweise"},
      {"wallet", "Geldbörse", "wallet2", "#795548", "zahlungsweise"},
      {"invoice", "Auf Rechnung", "receipt", "#6C757D", "zahlungsweise"},
      {"invoice_cut", "Rechnung (Beleg)", "receipt-cutoff", "#6C757D", "zahlungsweise"},
      {"cod", "Nachnahme", "truck", "#FD7E14", "zahlungsweise"},
      {"qr", "QR-Code", "qr-code", "#212529", "zahlungsweise"},
      {"crypto", "Kryptowährung", "currency-bitcoin", "#F7931A", "zahlungsweise"},
      {"clearing", "Verrechnung", "arrow-left-right", "#0DCAF0", "zahlungsweise"},
      {"prepayment", "Vorkasse", "calendar-check", "#20C997", "zahlungsweise"},
      {"voucher", "Gutschein", "ticket-perforated", "#E83E8C", "zahlungsweise"},
      {"mobile", "Mobiles Bezahlen", "phone", "#0D6EFD", "zahlungsweise"},
      {"euro", "Euro", "currency-euro", "", "allgemein"},
      {"exchange", "Währungstausch", "currency-exchange", "", "allgemein"},
      {"piggy_bank", "Sparen", "piggy-bank", "", "allgemein"},
      {"secure", "Gesichert", "shield-check", "", "allgemein"},
      {"other", "Sonstige", "three-dots", "", "allgemein"},
  };
  return k;
}

PaymentIcon PaymentMethod::ResolvedIcon() const {
  // A stored icon of blanks only counts as none and is derived like a missing one.
  std::string code = Icon ? trim(*Icon) : "";
  if (code.empty()) code = DefaultPaymentIconCode(MethodKey, Label);
  const auto& k = PaymentIconCatalogue();
  auto it = std::find_if(k.begin(), k.end(), [&](const PaymentIcon& i) { return i.Code == code; });
  // A stored code that the catalogue does not know is shown as "other" instead of failing.
  if (it == k.end()) it = std::find_if(k.begin(), k.end(), [](const PaymentIcon& i) { return i.Code == "other"; });
  PaymentIcon out = *it;
  // Tests whether a colour is present, not whether it is empty, so a stored empty string removes
  // the catalogue's colour.
  if (IconColor) out.Color = trim(*IconColor);
  return out;
}

std::vector<PaymentMethod> PaymentMethodRepository::List(int64_t betriebID) const {
  // Starts with the standard methods and lets stored rows overwrite them by key, so a business
  // without rows still gets all seven.
  std::map<std::string, PaymentMethod> nachKey;
  for (auto m : StandardPaymentMethods()) {
    m.BetriebID = betriebID;
    nachKey[m.MethodKey] = m;
  }
  db::Rows rows;
  try {
    // Read by every document view and payment: kept while neither the
    // business's methods nor the chart changed.
    rows = db::behalteneZeilen(
        DB, daten::kBetriebe | daten::kKonten,
        "SELECT m.`id`, m.`method_key`, m.`label`, m.`main_db_chart_account_id`, a.`account_number`, a.`name`, "
        "m.`sort_order`, m.`is_active`, m.`is_system`, m.`epc_qr_enabled`, m.`payment_note`, m.`icon`, "
        "m.`icon_color` FROM `betrieb_payment_methods` m "
        "LEFT JOIN `chart_of_accounts` a ON a.`id` = m.`main_db_chart_account_id` WHERE m.`betrieb_id` = ?",
        {betriebID});
  } catch (const std::exception& e) {
    throw Error(std::string("Zahlungsarten konnten nicht geladen werden: ") + e.what(), std::current_exception());
  }
  // Columns are read by position and must follow the order of the SELECT. The account number and
  // name come from a LEFT JOIN, so a method without an account is still listed, with both of them
  // empty.
  for (const auto& r : rows) {
    PaymentMethod m;
    m.ID = r.get<int64_t>(0);
    m.BetriebID = betriebID;
    m.MethodKey = r.get<std::string>(1);
    m.Label = r.get<std::string>(2);
    m.MainDBChartAccountID = r.opt<int64_t>(3);
    m.ChartAccountNumber = r.opt<std::string>(4);
    m.ChartAccountName = r.opt<std::string>(5);
    m.SortOrder = r.get<int64_t>(6);
    m.IsActive = r.get<int64_t>(7) != 0;
    // A standard key counts as a system method even if its row says otherwise; the column decides
    // for the business's own keys.
    m.IsSystem = nachKey.count(m.MethodKey) ? true : r.get<int64_t>(8) != 0;
    m.EpcQrEnabled = r.get<int64_t>(9) != 0;
    m.PaymentNote = r.opt<std::string>(10);
    m.Icon = r.opt<std::string>(11);
    m.IconColor = r.opt<std::string>(12);
    // std::move is only a cast here, so the key is read before the assignment takes over the
    // contents of m.
    nachKey[m.MethodKey] = std::move(m);
  }
  std::vector<PaymentMethod> out;
  for (auto& [k, m] : nachKey) out.push_back(std::move(m));
  // Labels break ties and are compared byte by byte, so umlauts sort after all ASCII letters. With
  // no stored rows every SortOrder is 0 and the list runs Bar, PayPal, SEPA-Lastschrift, Sonstige,
  // SumUp, Verrechnung, Überweisung.
  std::stable_sort(out.begin(), out.end(), [](const PaymentMethod& a, const PaymentMethod& b) {
    if (a.SortOrder != b.SortOrder) return a.SortOrder < b.SortOrder;
    return a.Label < b.Label;
  });
  return out;
}

// Inserts or updates the one row for this business and key; the business's other methods are left
// alone, unlike in ReplaceAll.
void PaymentMethodRepository::Save(int64_t betriebID, const PaymentMethodInput& in) const {
  if (in.MethodKey.empty()) throw Error("bitte eine Zahlungsart auswählen");
  if (in.Label.empty()) throw Error("bitte eine Bezeichnung angeben");
  bool system = IstStandardZahlungsart(in.MethodKey);
  std::optional<db::Row> r;
  try {
    r = DB.queryOpt("SELECT `id` FROM `betrieb_payment_methods` WHERE `betrieb_id` = ? AND `method_key` = ?",
                    {betriebID, in.MethodKey});
  } catch (const std::exception& e) {
    throw Error(std::string("Zahlungsart konnte nicht geprüft werden: ") + e.what(), std::current_exception());
  }
  // Zero or a negative id means "no account chosen" and is stored as NULL, which makes
  // ResolveChartAccountID go on to its next choice.
  db::Value konto = in.MainDBChartAccountID > 0 ? db::Value(in.MainDBChartAccountID) : db::Value();
  // The column holds 500 characters; MariaDB refuses a longer note, so it
  // is cut here as in ReplaceAll and both databases store the same.
  const std::string notiz = zahlartZeichen(in.PaymentNote, 500);
  if (!r) {
    try {
      DB.exec("INSERT INTO `betrieb_payment_methods` (`betrieb_id`, `method_key`, `label`, `main_db_chart_account_id`, "
              "`sort_order`, `is_active`, `is_system`, `epc_qr_enabled`, `payment_note`, `icon`, `icon_color`) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {betriebID, in.MethodKey, in.Label, konto, in.SortOrder, in.IsActive, system, in.EpcQrEnabled,
               zahlartTextOderNull(notiz), zahlartTextOderNull(in.Icon), zahlartFarbe(in)});
    } catch (const std::exception& e) {
      throw Error(std::string("Zahlungsart konnte nicht angelegt werden: ") + e.what(), std::current_exception());
    }
    return;
  }
  try {
    // `is_system` is not written here: it follows from the key, and an update never changes a
    // row's key.
    DB.exec("UPDATE `betrieb_payment_methods` SET `label` = ?, `main_db_chart_account_id` = ?, `sort_order` = ?, "
            "`is_active` = ?, `epc_qr_enabled` = ?, `payment_note` = ?, `icon` = ?, `icon_color` = ? WHERE `id` = ?",
            {in.Label, konto, in.SortOrder, in.IsActive, in.EpcQrEnabled, zahlartTextOderNull(notiz),
             zahlartTextOderNull(in.Icon), zahlartFarbe(in), r->get<int64_t>(0)});
  } catch (const std::exception& e) {
    throw Error(std::string("Zahlungsart konnte nicht aktualisiert werden: ") + e.what(), std::current_exception());
  }
}

// The list is the complete new state. An empty one deletes every stored row of the business, after
// which List shows the plain standard methods again.
void PaymentMethodRepository::ReplaceAll(int64_t betriebID, const std::vector<PaymentMethodInput>& in) const {
  // A method kept on the list keeps its row (its id, its bank account, its
  // dates): it is updated in place, so that a form saved unchanged changes
  // no row; only methods taken off the list go, new ones are added.
  auto tx = DB.begin();
  // key -> id and the row's values as the UPDATE below writes them
  std::map<std::string, std::pair<int64_t, std::string>> vorhanden;
  // Makes one comparable text of a row's values. Each value ends in a zero byte, so "ab","c" and
  // "a","bc" differ, and NULL becomes the byte 1, so it differs from an empty string. The colour
  // needs that: going from NULL to empty is a real change.
  auto alsText = [](const std::vector<db::Value>& werte) {
    std::string t;
    for (const auto& v : werte) t += (v.isNull() ? std::string("\x01") : v.asString()) + '\x00';
    return t;
  };
  try {
    for (const auto& row : tx.query("SELECT `id`, `method_key`, `label`, `main_db_chart_account_id`, `sort_order`, "
                                    "`is_active`, `is_system`, `epc_qr_enabled`, `payment_note`, `icon`, `icon_color` "
                                    "FROM `betrieb_payment_methods` WHERE `betrieb_id` = ?",
                                    {betriebID})) {
      std::vector<db::Value> werte;
      // Columns 2 to 10 are the nine values an update writes. SELECT, the list built below and the
      // UPDATE must keep the same order, otherwise unchanged rows look changed or values land in
      // the wrong column.
      for (size_t i = 2; i < 11; ++i) werte.push_back(row.at(i));
      vorhanden.emplace(row.at(1).asString(), std::pair{row.get<int64_t>(0), alsText(werte)});
    }
  } catch (const std::exception& e) {
    throw Error(std::string("Zahlungsarten konnten nicht ersetzt werden: ") + e.what(), std::current_exception());
  }
  std::set<std::string> bleiben;
  for (const auto& m : in) bleiben.insert(m.MethodKey);
  // Removed keys stay in the map, which does no harm: they are missing from the input, so the
  // lookup below never asks for them.
  for (const auto& [key, zeile] : vorhanden) {
    if (bleiben.count(key)) continue;
    const int64_t id = zeile.first;
    try {
      tx.exec("DELETE FROM `betrieb_payment_methods` WHERE `id` = ?", {id});
    } catch (const std::exception& e) {
      throw Error("Zahlungsart „" + key + "“ konnte nicht entfernt werden: " + e.what(), std::current_exception());
    }
  }
  for (const auto& m : in) {
    const db::Value konto = m.MainDBChartAccountID > 0 ? db::Value(m.MainDBChartAccountID) : db::Value();
    // Cut before the comparison, not just before writing. A note of 600 characters is stored with
    // 500, and comparing the full text would rewrite the row on every save.
    const db::Value notiz = zahlartTextOderNull(zahlartZeichen(m.PaymentNote, 500));
    try {
      if (const auto it = vorhanden.find(m.MethodKey); it != vorhanden.end()) {
        // The flags are turned into integers so that their text can be compared with that of the
        // stored columns.
        std::vector<db::Value> werte = {db::Value(m.Label),
                                        konto,
                                        db::Value(m.SortOrder),
                                        db::Value(int64_t(m.IsActive)),
                                        db::Value(int64_t(IstStandardZahlungsart(m.MethodKey))),
                                        db::Value(int64_t(m.EpcQrEnabled)),
                                        notiz,
                                        zahlartTextOderNull(m.Icon),
                                        zahlartFarbe(m)};
        // an unchanged method is left alone: its change date stays
        if (alsText(werte) == it->second.second) continue;
        // The id goes last, as the tenth value, because it fills the placeholder in the WHERE
        // clause. It is added only after the comparison, since the stored text does not contain
        // it.
        werte.emplace_back(it->second.first);
        tx.exec("UPDATE `betrieb_payment_methods` SET `label` = ?, `main_db_chart_account_id` = ?, `sort_order` = ?, "
                "`is_active` = ?, `is_system` = ?, `epc_qr_enabled` = ?, `payment_note` = ?, `icon` = ?, "
                "`icon_color` = ? WHERE `id` = ?",
                werte);
      } else
        tx.exec("INSERT INTO `betrieb_payment_methods` (`betrieb_id`, `method_key`, `label`, `main_db_chart_account_id`, "
                "`sort_order`, `is_active`, `is_system`, `epc_qr_enabled`, `payment_note`, `icon`, `icon_color`) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {betriebID, m.MethodKey, m.Label, konto, m.SortOrder, m.IsActive, IstStandardZahlungsart(m.MethodKey),
                 m.EpcQrEnabled, notiz, zahlartTextOderNull(m.Icon), zahlartFarbe(m)});
    } catch (const std::exception& e) {
      throw Error("Zahlungsart „" + m.Label + "“ konnte nicht gespeichert werden: " + e.what(),
                  std::current_exception());
    }
  }
  // Reached only when every delete, update and insert went through; each failure above throws
  // first.
  tx.commit();
}

// For a standard key only the stored version goes, and List shows the built-in one again. A key
// without a row changes nothing.
void PaymentMethodRepository::Delete(int64_t betriebID, const std::string& methodKey) const {
  try {
    DB.exec("DELETE FROM `betrieb_payment_methods` WHERE `betrieb_id` = ? AND `method_key` = ?",
            {betriebID, methodKey});
  } catch (const std::exception& e) {
    throw Error(std::string("Zahlungsart konnte nicht entfernt werden: ") + e.what(), std::current_exception());
  }
}

// Gives the account a method uses when its own row names none, or 0. "manual" and the business's
// own keys have no such default and always give 0.
int64_t PaymentMethodRepository::standardKontoFuerZahlungsart(int64_t betriebID, const std::string& methodKey) const {
  const std::string aktiv = "SELECT `id` FROM `chart_of_accounts` WHERE `is_active` = 1 AND ";
  // A lambda, so that the clearing account is looked up only in the branches that need it. Several
  // matching accounts are settled by the first `account_number`.
  auto transit = [&] {
    return zahlartKonto(DB, aktiv + "`report_key` = 'clearing' ORDER BY `account_number` ASC LIMIT 1", {});
  };
  if (methodKey == "bank_transfer" || methodKey == "direct_debit")
    return zahlartKonto(DB, "SELECT `main_db_bank_chart_account_id` FROM `betriebe` WHERE `id` = ?", {betriebID});
  if (methodKey == "cash")
    return zahlartKonto(DB, aktiv + "`report_key` = 'cash' ORDER BY `account_number` ASC LIMIT 1", {});
  if (methodKey == "paypal") {
    // An active bank account named exactly "PayPal" comes first; without one, PayPal payments go
    // to the clearing account.
    int64_t k = zahlartKonto(DB, aktiv + "`name` = 'PayPal' AND `report_key` = 'bank' ORDER BY `account_number` ASC LIMIT 1",
                             {});
    return k > 0 ? k : transit();
  }
  if (methodKey == "sumup" || methodKey == "credit") return transit();
  return 0;
}

// Tries four sources in turn: the ledger account on the method's row, the ledger account of the
// bank account on that row, the method's standard account, and the caller's fallback. A row with
// no ledger account but a bank account linked to ledger account 12 gives 12.
int64_t PaymentMethodRepository::ResolveChartAccountID(int64_t betriebID, const std::string& methodKey,
                                                       int64_t fallback) const {
  std::string key = trim(methodKey);
  const db::Rows z = db::behalteneZeilen(DB, daten::kBetriebe,
                                         "SELECT `main_db_chart_account_id`, `main_db_bank_account_id` FROM "
                                         "`betrieb_payment_methods` WHERE `betrieb_id` = ? AND `method_key` = ?",
                                         {betriebID, key});
  if (!z.empty()) {
    const db::Row* r = &z.front();
    if (!r->at(0).isNull() && r->get<int64_t>(0) > 0) return r->get<int64_t>(0);
    if (!r->at(1).isNull() && r->get<int64_t>(1) > 0) {
      int64_t k = SachkontoDesBankkontos(DB, r->get<int64_t>(1));
      // A bank account without a ledger account does not end the search; the standard account is
      // tried next.
      if (k > 0) return k;
    }
  }
  int64_t k = standardKontoFuerZahlungsart(betriebID, key);
  // The fallback is returned unchecked, so a caller that passes 0 can get 0 back and has to handle
  // it.
  return k >= 1 ? k : fallback;
}

int64_t SachkontoDesBankkontos(const db::DB& db, int64_t bankAccountID) {
  return zahlartKonto(db, "SELECT `chart_account_id` FROM `bank_accounts` WHERE `id` = ?", {bankAccountID});
}

}  // namespace kh::betriebe
