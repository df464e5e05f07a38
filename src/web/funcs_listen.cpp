// Lists, maps, membership, status labels, fixed option lists, forwarded
// labels of other packages and the predicates on records.
#include <boost/describe/class.hpp>

#include "afa/afa.h"
#include "betriebe/belege/anzahlungen.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/mahnwesen/dunning.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/stamm/euer_zeilen.h"
#include "contacts/contact.h"
#include "feiertage/feiertage.h"
#include "fmtde/text.h"
#include "i18n/i18n.h"
#include "miete/miete.h"
#include "web/funcs.h"
#include "web/funcs_intern.h"
#include "webauthnx/passkeys.h"

namespace kh::web::funcs {

// A row of the shopStatusFelder list: Name is the key, Label the text shown for it. The
// description below makes both members known by name.
struct NameLabel {
  std::string Name;
  std::string Label;
};
BOOST_DESCRIBE_STRUCT(NameLabel, (), (Name, Label))

struct WertLabel {
  // The key of a backup target kind, such as "sftp"; Label holds its display text.
  std::string Wert;
  std::string Label;
};
BOOST_DESCRIBE_STRUCT(WertLabel, (), (Wert, Label))

struct Wochentag {
  // The day number from 1 for Monday to 7 for Sunday, as backupWochentage fills it.
  int64_t Wert = 0;
  std::string Kurz;
  std::string Lang;
};
BOOST_DESCRIBE_STRUCT(Wochentag, (), (Wert, Kurz, Lang))

struct Land {
  // Code and Name are both copied from the entries of feiertage::Bundeslaender().
  std::string Code;
  std::string Name;
};
BOOST_DESCRIBE_STRUCT(Land, (), (Code, Name))

struct KV {
  // The pair type in which "options" returns the entries of an i18n set, with its members
  // described here.
  std::string Key;
  std::string Value;
};
BOOST_DESCRIBE_STRUCT(KV, (), (Key, Value))

namespace {

using tmpl::fn;
using tmpl::Kind;
using tmpl::Value;

// Both pointers refer to string literals in the tables below, which live as long as the program,
// so nothing is owned or freed.
struct Eintrag {
  const char* key;
  const char* text;
};

// The text of key in a fixed table; def (or the key itself) otherwise.
template <size_t N>
std::string nachschlagen(const Eintrag (&tab)[N], std::string_view key, const char* def = nullptr) {
  // Compares the content, case-sensitively, and the first hit wins. Without a default an unknown
  // key comes back as its own text: "neu" looked up in kSubStatus gives "neu". Callers that accept
  // any spelling have to lower-case the key beforehand, as paketdienstName does.
  for (const auto& e : tab) {
    if (key == e.key) return e.text;
  }
  return def ? std::string(def) : std::string(key);
}

// Shared by containsID, containsInt and enthaeltTag. A value that is no list contains nothing, and
// elements that are floats or texts do not match, even if they read as the same number.
bool intIn(const Value& list, int64_t n) {
  bool found = false;
  forEach(list, [&](const Value& e) {
    // The test for n >= 0 has to precede the cast: -1 would otherwise become 18446744073709551615
    // and match an unsigned element of that value.
    if ((e.kind() == Kind::Int && e.integer() == n) ||
        (e.kind() == Kind::Uint && n >= 0 && e.uinteger() == static_cast<uint64_t>(n))) {
      found = true;
    }
  });
  return found;
}

const Eintrag kProjectStatus[] = {
    {"active", "Aktiv"}, {"paused", "Pausiert"}, {"archived", "Archiviert"}, {"completed", "Abgeschlossen"}};
const Eintrag kSubStatus[] = {{"aktiv", "Aktiv"},
                              {"offen", "Offen"},
                              {"pausiert", "Pausiert"},
                              {"gekuendigt", "Gekündigt"},
                              {"ausgelaufen", "Ausgelaufen"}};
// "ausgelaufen" has no entry, so subStatusClass gives it the default "secondary".
const Eintrag kSubStatusClass[] = {
    {"aktiv", "success"}, {"offen", "warning"}, {"pausiert", "info"}, {"gekuendigt", "danger"}};
const Eintrag kImportStatus[] = {{"create", "neu angelegt"},
                                 {"update", "aktualisiert"},
                                 {"unchanged", "unverändert"},
                                 {"error", "übersprungen (Fehler)"}};
// "unchanged" has a label in kImportStatus but no entry here; importBadgeClass shows it with
// "bg-secondary".
const Eintrag kImportBadge[] = {{"error", "bg-danger"}, {"create", "bg-success"}, {"update", "bg-primary"}};
// The half year is listed under two spellings, "halfyear" and "half_year", with the same text.
const Eintrag kBillingPeriod[] = {{"week", "wöchentlich"},        {"biweek", "zweiwöchentlich"},
                                  {"month", "monatlich"},         {"bimonth", "zweimonatlich"},
                                  {"quarter", "quartalsweise"},   {"halfyear", "halbjährlich"},
                                  {"half_year", "halbjährlich"},  {"year", "jährlich"}};
const Eintrag kListPayment[] = {{"cash", "Bar"},         {"sumup", "SumUp"},
                                {"manual", "Manuell"},   {"paypal", "PayPal"},
                                {"direct_debit", "Lastschrift"}, {"bank_transfer", "Überweisung"}};
// The keys must stay lower-case, because paketdienstName lower-cases the carrier before it
// searches here; a key with a capital would not be found that way.
const Eintrag kPaketdienst[] = {{"dhl", "DHL"},     {"dpd", "DPD"},
                                {"gls", "GLS"},     {"ups", "UPS"},
                                {"post", "Deutsche Post"}, {"fedex", "FedEx"},
                                {"hermes", "Hermes"}, {"other", "Sonstige"}};
const Eintrag kStockMovement[] = {{"in", "Zugang"},           {"out", "Abgang"},
                                  {"sale", "Warenausgang"},   {"return", "Rücknahme"},
                                  {"release", "Freigabe"},    {"transfer", "Umlagerung"},
                                  {"shop_sync", "Shop-Abgleich"}, {"adjustment", "Korrektur"},
                                  {"reservation", "Reservierung"}};

}  // namespace

// The registered lambdas capture nothing, so none of them depends on locals of this function after
// it has returned.
void registerListen(tmpl::FuncMap& fm) {
  // Takes the raw argument list instead of going through fn, as the number of arguments varies.
  // The arguments "a", 1, "b", 2 give a map with a = 1 and b = 2; no arguments give an empty map.
  fm["dict"] = [](tmpl::Args args) -> tmpl::Value {
    // The loop below reads args[i + 1] without a check of its own and relies on this even count.
    if (args.size() % 2 != 0) throw kh::Error("dict: ungerade Anzahl Argumente");
    tmpl::Map m;
    for (size_t i = 0; i < args.size(); i += 2) {
      if (args[i].kind() != Kind::String) throw kh::Error("dict: Schlüssel muss ein String sein");
      // A key given twice keeps its last value.
      m[std::string(args[i].str())] = args[i + 1];
    }
    return Value(std::move(m));
  };
  // forEach has no early exit, so the result is gathered in a flag. Elements that are not of kind
  // String are passed over, not converted, and a value that is no list gives false.
  fm["inList"] = fn([](const Value& list, const std::string& s) {
    bool found = false;
    forEach(list, [&](const Value& e) {
      if (e.kind() == Kind::String && e.str() == s) found = true;
    });
    return found;
  });
  fm["containsID"] = fn([](const Value& list, int64_t n) { return intIn(list, n); });
  fm["containsInt"] = fn([](const Value& list, int64_t n) { return intIn(list, n); });
  fm["enthaeltTag"] = fn([](const Value& list, int64_t n) { return intIn(list, n); });
  fm["top5"] = fn([](const Value& v) -> Value {
    // Lists of up to five elements and values that are no list are returned as they are; a list of
    // seven yields a new list of its first five in the same order.
    if (v.kind() != Kind::List || v.size() <= 5) return v;
    tmpl::List first;
    for (size_t i = 0; i < 5; ++i) first.push_back(v[i]);
    return Value(std::move(first));
  });
  fm["laInListe"] = fn([](const Value& list, int64_t id) {
    bool found = false;
    forEach(list, [&](const Value& e) {
      // Elements of another type give a null pointer here, which is tested before the ID is read.
      if (auto* a = tmpl::as<betriebe::KundenLieferanschriftEintrag>(e); a && a->ID == id) found = true;
    });
    return found;
  });

  // Status and code labels.
  fm["projectStatusLabel"] = fn([](const std::string& k) { return nachschlagen(kProjectStatus, k); });
  fm["subStatusLabel"] = fn([](const std::string& k) { return nachschlagen(kSubStatus, k); });
  fm["subStatusClass"] = fn([](const std::string& k) { return nachschlagen(kSubStatusClass, k, "secondary"); });
  fm["importStatusLabel"] = fn([](const std::string& k) { return nachschlagen(kImportStatus, k); });
  fm["importBadgeClass"] = fn([](const std::string& k) { return nachschlagen(kImportBadge, k, "bg-secondary"); });
  fm["billingPeriodLabel"] = fn([](const std::string& k) { return nachschlagen(kBillingPeriod, k); });
  fm["listPaymentLabel"] = fn([](const std::string& k) { return nachschlagen(kListPayment, k); });
  fm["stufenName"] = fn([](int64_t level) { return betriebe::StufenName(level); });
  // The rental texts: quantity, unit name for a count, per-unit text, and
  // the names of a contract's status, billing mode and deposit state.
  fm["mieteMenge"] = fn([](double menge) { return miete::MengeText(menge); });
  fm["mieteEinheit"] = fn([](const std::string& einheit, double anzahl) { return miete::EinheitName(einheit, anzahl); });
  fm["mieteJe"] = fn([](const std::string& einheit) { return miete::EinheitJe(einheit); });
  fm["mieteStatus"] = fn([](const std::string& k) { return miete::StatusText(k); });
  fm["mieteAbrechnung"] = fn([](const std::string& k) { return miete::AbrechnungText(k); });
  fm["mieteKaution"] = fn([](const std::string& k) { return miete::KautionText(k); });
  // The payment state of a down payment, from a document record or map.
  fm["anzahlungsStand"] = fn([](const Value& beleg) {
    // The amounts can arrive as any number kind, so an integer 100 and a float 100.0 both become
    // 100.0. An amount of any other kind counts as 0.
    auto zahl = [](const Value& v) {
      switch (v.kind()) {
        case Kind::Int: return static_cast<double>(v.integer());
        case Kind::Uint: return static_cast<double>(v.uinteger());
        case Kind::Float: return v.floating();
        default: return 0.0;
      }
    };
    // Only the two amounts are filled in and the other fields keep their defaults, so the state
    // returned can depend on nothing else from the document passed in.
    betriebe::Document d;
    d.PaidAmount = zahl(beleg["PaidAmount"]);
    d.TotalGross = zahl(beleg["TotalGross"]);
    return betriebe::AnzahlungsStand(d);
  });
  fm["paketdienstName"] = fn([](const Value& carrier) {
    // Trimmed and lower-cased before the lookup: " DHL " becomes "dhl" and gives "DHL". An unknown
    // carrier therefore comes back in lower case, "Kurier" as "kurier".
    std::string k = lowerU(fmtde::trimSpace(textOf(carrier)));
    // No carrier gives an empty text here, whereas carrierLabel answers "Sonstige".
    if (k.empty()) return k;
    return nachschlagen(kPaketdienst, k);
  });
  fm["paketdienstKlasse"] = fn([](const Value& carrier) {
    std::string k = lowerU(fmtde::trimSpace(textOf(carrier)));
    // The key becomes part of a class name only if it is one of these six. "fedex" and "other"
    // have a name in kPaketdienst but get the general class, like unknown carriers.
    if (k == "dhl" || k == "dpd" || k == "gls" || k == "ups" || k == "post" || k == "hermes") return "versand-" + k;
    // Wrapped in std::string because both returns of the lambda must deduce the same type.
    return std::string("text-success");
  });
  fm["carrierLabel"] = fn([](const std::string& k) {
    // Unlike paketdienstName, this neither trims nor lower-cases, so "Dpd" finds no entry and is
    // returned as "Dpd".
    if (k.empty()) return std::string("Sonstige");
    return nachschlagen(kPaketdienst, k);
  });
  fm["bookingSourceProtected"] = fn([](const std::string& k) {
    // An exact, case-sensitive match against four sources; an empty source or any other one is not
    // protected.
    return k == "incoming_invoice" || k == "liability_payment" || k == "asset_depreciation" ||
           k == "invoice_receivable";
  });

  // Labels of other packages.
  fm["label"] = fn([](const std::string& set, const std::string& key) { return i18n::Label(set, key); });
  fm["badgeClass"] = fn([](const std::string& set, const std::string& key) { return i18n::Badge(set, key); });
  fm["options"] = fn([](const std::string& set) {
    // Repacked into KV, the pair type described in this file, in the order i18n supplies.
    std::vector<KV> out;
    for (auto& kv : i18n::Options(set)) out.push_back(KV{std::move(kv.Key), std::move(kv.Value)});
    return out;
  });
  fm["t"] = fn([](const std::string& key) { return i18n::T(key); });
  fm["auditAktion"] = fn([](const std::string& k) { return i18n::AuditAktion(k); });
  fm["auditObjekt"] = fn([](const std::string& k) { return i18n::AuditObjekt(k); });
  fm["auditDetails"] = fn([](const std::string& alt, const std::string& neu) { return i18n::AuditDetails(alt, neu); });
  fm["afaMethode"] = fn([](const std::string& k) { return afa::Bezeichnung(k); });
  fm["aaguidLabel"] = fn([](const std::string& k) { return webauthnx::AAGUIDLabel(k); });
  fm["pruefvermerkLabel"] = fn([](const std::string& k) { return betriebe::PruefvermerkLabel(k); });
  fm["stockMovementLabel"] = fn([](const std::string& k) { return nachschlagen(kStockMovement, k); });

  // Fixed option lists.
  fm["shopStatusFelder"] = fn([] {
    // Static, so the list is built once on the first call and still exists after the lambda
    // returns, when the template reads it through refValue.
    static const std::vector<NameLabel> v = {{"status_on_paid", "Status bei Zahlungseingang"},
                                             {"status_on_shipped", "Status bei Versand (mit Sendungsnummer)"}};
    return tmpl::refValue(v);
  });
  // The sizes are returned by value, so each call builds its own list and no static is needed.
  fm["fontSizesDefault"] = fn([] { return std::vector<int64_t>{8, 9, 10, 11, 12, 14, 16, 18, 20, 24, 28}; });
  fm["fontSizesFooter"] = fn([] { return std::vector<int64_t>{6, 7, 8, 9, 10, 11, 12}; });
  fm["steuersatzKnoepfe"] = fn([] { return std::vector<int64_t>{19, 7}; });
  fm["zmVersion"] = fn([] { return std::string("#v1.1"); });
  fm["euerVordruck"] = fn([] {
    // EuerVordruck() runs once, on first use; that result is served until the program ends.
    static const betriebe::EuerVordruckInfo v = betriebe::EuerVordruck();
    return tmpl::refValue(v);
  });
  fm["kontaktAnreden"] = fn([] { return tmpl::refValue(contacts::Anreden()); });
  fm["feiertagsLaender"] = fn([] {
    // The lambda is called on the spot to fill the static list once; later calls reuse it. Code
    // and name are copied into Land, so the list does not depend on the source entries afterwards.
    static const std::vector<Land> v = [] {
      std::vector<Land> out;
      for (const auto& l : feiertage::Bundeslaender()) out.push_back(Land{l.Code, l.Name});
      return out;
    }();
    return tmpl::refValue(v);
  });
  fm["backupZielArten"] = fn([] {
    static const std::vector<WertLabel> v = {{"ftps", "FTP / FTPS"},
                                             {"sftp", "SFTP (SSH)"},
                                             {"smb", "Netzwerkfreigabe (SMB)"},
                                             {"webdav", "WebDAV"},
                                             {"nextcloud", "Nextcloud"},
                                             {"lokal", "Lokaler Ordner (Datenordner)"}};
    return tmpl::refValue(v);
  });
  fm["backupWochentage"] = fn([] {
    // The numbers run from 1 to 7 with Sunday last, unlike tm_wday of the C library, where Sunday
    // is 0.
    static const std::vector<Wochentag> v = {{1, "Mo", "Montag"},   {2, "Di", "Dienstag"}, {3, "Mi", "Mittwoch"},
                                             {4, "Do", "Donnerstag"}, {5, "Fr", "Freitag"},  {6, "Sa", "Samstag"},
                                             {7, "So", "Sonntag"}};
    return tmpl::refValue(v);
  });

  // Predicates and values of records.
  fm["betriebShowRecipient"] = fn([](const Value& v) {
    auto* b = tmpl::as<betriebe::Betrieb>(v);
    // Without a Betrieb record the answer is true, so the recipient address counts as shown unless
    // a record turns it off.
    return b ? b->PdfShowRecipientAddress : true;
  });
  // Picks one of four stored sizes by name and falls back to def when there is no Betrieb record,
  // the name is unknown or the stored size is 0 or less. With def 9, a stored footer size of 0
  // gives 9 and one of 12 gives 12.
  fm["betriebPdfSize"] = fn([](const Value& v, const std::string& which, int64_t def) {
    auto* b = tmpl::as<betriebe::Betrieb>(v);
    if (!b) return def;
    // Stays 0 for an unknown name, which the last line treats like a size that was not set.
    int64_t size = 0;
    if (which == "left") {
      size = b->PdfHeaderLeftSize;
    } else if (which == "text") {
      size = b->PdfHeaderTextSize;
    } else if (which == "right") {
      size = b->PdfHeaderRightSize;
    } else if (which == "footer") {
      size = b->PdfFooterSize;
    }
    return size > 0 ? size : def;
  });
}

}  // namespace kh::web::funcs
