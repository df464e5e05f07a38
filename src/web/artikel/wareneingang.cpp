/*
 * Lists, shows and books goods receipts, either with several positions from the receipt form or
 * with a single one from the article page. Both booking handlers turn the form into
 * GoodsReceiptInput values and check date, supplier, quantities, batch data and storage places.
 * Only then do they call the repository once, so a refused field leaves the stock unchanged.
 * Errors go back to the originating form as a one-shot message. erlaubteLagerIDs limits the list
 * to the warehouses of a restricted user, and wareneingangMeldung words the success of the single
 * booking.
 */
#include "web/artikel/wareneingang.h"

#include <boost/describe/class.hpp>
#include <boost/json.hpp>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "auth/service.h"
#include "betriebe/artikel/varianten.h"
#include "betriebe/lager/lager.h"
#include "betriebe/lager/lagerorte.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "tmpl/describe.h"
#include "schema/spalten.h"
#include "schema/regel.h"
#include "web/anfrage.h"
#include "web/artikel/beschreibung.h"
#include "web/artikel/buchung.h"
#include "web/artikel/lagerzugriff.h"
#include "web/betrieb_zugriff.h"
#include "web/pagination.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/uhr.h"
#include "common/error.h"

namespace kh::betriebe {
// These descriptions let the templates reach the members by name. Besides data fields the lists
// can hold member functions: EinlagerungText is one, as its call in handleGoodsReceiptAdd shows.
// The macros must stand in the namespace of the structs.
BOOST_DESCRIBE_STRUCT(PositionsEntnahme, (), (WarehouseID, WarehouseName, BinID, BinCode, BinName, Menge, Text, TextLang))
BOOST_DESCRIBE_STRUCT(WareneingangZeile, (),
                      (ID, ProductID, VariantID, SKU, Name, Einheit, Quantity, UnitCostNet, Notes, Einlagerung,
                       SpurText, Summe, EinlagerungText))
BOOST_DESCRIBE_STRUCT(Wareneingang, (),
                      (ID, Datum, SupplierContactID, Lieferant, Referenz, ErfasstVon, ErfasstAm, Zeilen, Summe, Menge))
}  // namespace kh::betriebe

namespace kh::web {
namespace {

constexpr const char* kWareneingangNeu = "/betriebe/goods-receipts/new";

std::string eingangHeute() {
  return uhr::heuteISO();
}

// A real calendar day written as year-month-day.
bool eingangDatumGueltig(const std::string& d) {
  // The pattern checks only the shape, but it also guarantees that the std::stoi calls below get
  // nothing but digits. It is static so that it is compiled once.
  static const std::regex form("[0-9]{4}-[0-9]{2}-[0-9]{2}");
  if (!std::regex_match(d, form)) return false;
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0: "2024-02-29" becomes 124, 1 and 29.
  tm.tm_year = std::stoi(d.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(d.substr(5, 2)) - 1;
  tm.tm_mday = std::stoi(d.substr(8, 2));
  // At noon no day yields the value -1, which would be one second before the epoch, so a -1 from
  // timegm can only mean failure.
  tm.tm_hour = 12;
  std::tm probe = tm;
  if (timegm(&probe) == -1) return false;
  // timegm shifts impossible days into the next month: "2023-02-30" comes back as 2 March.
  // Comparing with the untouched tm reveals the shift, and that is why the call works on a copy.
  return probe.tm_year == tm.tm_year && probe.tm_mon == tm.tm_mon && probe.tm_mday == tm.tm_mday;
}

// The way back for refused input of the multi-position form. It returns nothing, so handlers can
// write "return eingangZurueck(...)" and stop there. The redirect carries only the message.
void eingangZurueck(httpd::Response& w, httpd::Request& r, const std::string& meldung) {
  flash::Set(w, r, "error", meldung);
  httpd::redirect(w, r, kWareneingangNeu, 303);
}

// A warehouse that cannot be read counts as missing: the booking is refused and the cause goes to
// the log.
bool eingangLagerVorhanden(Server& s, int64_t id) {
  try {
    return betriebe::WarehouseRepository(s.DB).Exists(id);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Wareneingang: Lagerort " + std::to_string(id) + " nicht lesbar: " + e.what());
    return false;
  }
}

// The lists of the form can differ in length. With three variants and two notes, index 2 yields an
// empty note instead of a read past the end.
std::string eingangZeile(const std::vector<std::string>& v, size_t i) { return i < v.size() ? v[i] : std::string(); }

}  // namespace

// No value and an empty list mean opposite things: nullopt is a user without restriction, an empty
// list a user who may see no warehouse. Callers must not treat one as the other.
std::optional<std::vector<int64_t>> erlaubteLagerIDs(Server& s, const httpd::Request& r) {
  auto f = allowedBetriebIDsForRequest(s, r);
  if (!f.Restricted) return std::nullopt;
  std::vector<int64_t> ids;
  try {
    // Central warehouses and those of the user's businesses, in one read.
    for (const auto& z : betriebe::WarehouseRepository(s.DB).Betriebszuordnungen())
      if (z.BetriebID == 0 || f.erlaubt(z.BetriebID)) ids.push_back(z.ID);
  } catch (const std::exception& e) {
    // Allowing no warehouse is the safe answer for a restricted user.
    log::line(log::kWarnung, std::string("Lagerorte der Betriebe lesen: ") + e.what());
    return std::vector<int64_t>{};
  }
  return ids;
}

// Builds the success text piece by piece: the storage place appears only if it is known, and the
// remark on supplier and purchase price only if the booking returned a supplier name.
std::string wareneingangMeldung(const std::optional<betriebe::GoodsReceiptResult>& ergebnis,
                                const std::string& einlagerung, double menge, double preis) {
  std::string t = "Wareneingang erfasst: " + fmtde::Qty(menge) + " Stück zu " + fmtde::Money(preis);
  if (!einlagerung.empty()) t += " – eingelagert in " + einlagerung;
  t += ". Bestand und Durchschnitts-EK aktualisiert.";
  if (ergebnis && !ergebnis->SupplierName.empty())
    t += " Lieferant/Einkaufspreis unter „Lieferanten & Einkaufspreise“ wurde mitgepflegt.";
  return t;
}

void handleGoodsReceiptsList(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto& qv = r.query();
  int64_t seite = formGanzzahl(ersterWert(qv, "page"));
  int64_t proSeite = formGanzzahl(ersterWert(qv, "per_page"));
  // Only the four offered sizes are accepted; 30 or a missing value becomes 50. This also keeps
  // the divisor of the page count below from being 0.
  if (proSeite != 10 && proSeite != 25 && proSeite != 50 && proSeite != 100) proSeite = 50;
  betriebe::WareneingangFilter f;
  f.Suche = ersterWert(qv, "q");
  f.Von = ersterWert(qv, "date_from");
  f.Bis = ersterWert(qv, "date_to");
  f.Seite = seite;
  f.ProSeite = proSeite;
  // Passed on as it is, including the difference between no restriction and an empty list.
  f.LagerIDs = erlaubteLagerIDs(s, r);
  betriebe::WareneingangSeite liste;
  try {
    liste = betriebe::GoodsReceiptRepository(s.DB).Wareneingaenge(f);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Wareneingänge");
  }
  // Rounds up: 101 receipts at 50 per page give (101 + 49) / 50 = 3 pages, 100 give 2. No receipts
  // give 0, which is raised to 1 for the pagination.
  int64_t seiten = (liste.Total + proSeite - 1) / proSeite;
  // Keeps the current filters in the page links; the trailing "&" leaves room for a further
  // parameter.
  std::string base = "/betriebe/goods-receipts?" + buildFilterQuery(qv) + "&";
  PageData data;
  // Only the list is moved out of liste; its Total is a separate member and is still read below.
  data["Wareneingaenge"] = tmpl::toValue(std::move(liste.Eingaenge));
  data["Total"] = tmpl::toValue(liste.Total);
  tmpl::Map filter;
  filter["Q"] = tmpl::toValue(f.Suche);
  filter["DateFrom"] = tmpl::toValue(f.Von);
  filter["DateTo"] = tmpl::toValue(f.Bis);
  data["Filter"] = tmpl::Value(std::move(filter));
  data["PerPage"] = tmpl::toValue(proSeite);
  data["Pagination"] =
      paginationVM(std::max<int64_t>(1, seite), std::max<int64_t>(1, seiten), liste.Total, std::move(base));
  render(s, w, r, "betriebe_goods_receipts", std::move(data));
}

void handleGoodsReceiptNewForm(Server& s, httpd::Request& r, httpd::Response& w) {
  PageData data;
  data["Today"] = tmpl::toValue(eingangHeute());
  auto lagerorte = erlaubteLagerorte(s, r);
  std::vector<betriebe::Lagerplatz> plaetze;
  // Keeps the active bins whose warehouse the user may choose. This has to happen before lagerorte
  // is moved into the page data.
  for (auto& p : betriebe::LagerplatzRepository(s.DB).Aktive())
    for (const auto& l : lagerorte)
      if (l.ID == p.WarehouseID) {
        plaetze.push_back(std::move(p));
        // p has been moved from, so the search must stop at the first match.
        break;
      }
  data["Lagerorte"] = tmpl::toValue(std::move(lagerorte));
  data["Plaetze"] = tmpl::toValue(std::move(plaetze));
  // The place picker reads the same warehouses with their bins.
  data["LagerorteJSON"] = tmpl::toValue(httpd::jsonForScript(waehlbareLagerorte(s, r)));
  render(s, w, r, "betriebe_goods_receipt_form", std::move(data));
}

void handleGoodsReceiptCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  std::string datum = trim(r.formValue("received_date"));
  // A blank date means today; what was entered still has to pass the check below.
  if (datum.empty()) datum = eingangHeute();
  if (!eingangDatumGueltig(datum)) return eingangZurueck(w, r, "Bitte ein gültiges Eingangsdatum angeben.");
  const auth::User* u = userFromContext(r);
  betriebe::GoodsReceiptInput kopf;
  kopf.ReceivedDate = datum;
  kopf.SupplierContactID = formGanzzahl(trim(r.formValue("supplier_contact_id")));
  // a supplier that is none is refused by the picker's label before the
  // stock is counted
  try {
    verweiseDerFelderPruefen(s, r, "goods_receipts", "betriebe_goods_receipt_form",
                             {{"supplier_contact_id", "supplier_contact_id"}});
  } catch (const Invalid& e) {
    return eingangZurueck(w, r, e.what());
  }
  kopf.Reference = trim(r.formValue("reference"));
  kopf.Notes = trim(r.formValue("notes"));
  // Without a signed-in user the pointer is null and the receipt is recorded with user 0.
  kopf.UserID = u ? u->ID : 0;
  // The protocol columns hold 100 and 500 characters; longer input would be
  // cut or refused by the database only after the stock was counted.
  if (runeCount(kopf.Reference) > 100)
    return eingangZurueck(w, r, "Die Lieferschein-/Bestellnummer darf höchstens 100 Zeichen lang sein.");
  if (runeCount(kopf.Notes) > 500)
    return eingangZurueck(w, r, "Die Notiz darf höchstens 500 Zeichen lang sein.");

  // Copies all values of a repeated field. A field missing from the form gives an empty list,
  // which eingangZeile then reads as blanks.
  auto liste = [&](const char* name) {
    auto it = r.form.find(name);
    return it == r.form.end() ? std::vector<std::string>{} : it->second;
  };
  // The lists are parallel: entry i of each one describes the same row. The form must therefore
  // send every field for every row, even if blank, or later values would slide to the wrong
  // position.
  auto varianten = liste("variant_id[]"), mengen = liste("quantity[]"), preise = liste("unit_cost[]"),
       notizen = liste("line_notes[]"), lager = liste("warehouse_id[]"), plaetze = liste("bin_id[]"),
       stellen = liste("stellen[]"), chargen = liste("batch_number[]"), mhds = liste("expiry_date[]"),
       serien = liste("serial_numbers[]");
  std::vector<betriebe::GoodsReceiptInput> positionen;
  for (size_t i = 0; i < varianten.size(); ++i) {
    // Counts the rows of the form, including those skipped below. If row 2 is blank and row 3 is
    // faulty, the message says "Position 3", as the user sees it.
    std::string nr = "Position " + std::to_string(i + 1) + ": ";
    int64_t variante = formGanzzahl(trim(varianten[i]));
    // A row without a chosen article is left out silently, whatever else was typed in it.
    if (variante < 1) continue;
    betriebe::GoodsReceiptInput p;
    p.VariantID = variante;
    try {
      // The article is derived from the variant and not taken from the form, so the two cannot
      // contradict each other.
      auto v = betriebe::VariantRepository(s.DB).ProductOf(variante);
      if (!v) return eingangZurueck(w, r, nr + "Artikel nicht gefunden.");
      p.ProductID = *v;
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Wareneingang: Variante " + std::to_string(variante) + " nicht lesbar: " + e.what());
      return eingangZurueck(w, r, nr + "Artikel nicht gefunden.");
    }
    try {
      // Quantity and price throw Invalid with the field's name; the prefix adds the row.
      p.Quantity = fmtde::formMenge(eingangZeile(mengen, i), "Menge");
      p.UnitCostNet = schema::FormBetrag(eingangZeile(preise, i), "goods_receipts", "unit_cost_net", "EK netto");
    } catch (const Invalid& e) {
      return eingangZurueck(w, r, nr + e.what());
    }
    p.Notes = trim(eingangZeile(notizen, i));
    if (runeCount(p.Notes) > 500) return eingangZurueck(w, r, nr + "Die Notiz darf höchstens 500 Zeichen lang sein.");
    // Batch, expiry date and serial numbers are read together. A non-empty Fehler means the result
    // must not be used.
    auto spur = spurAusFormular(eingangZeile(chargen, i), eingangZeile(mhds, i), eingangZeile(serien, i));
    if (!spur.Fehler.empty()) return eingangZurueck(w, r, nr + spur.Fehler);
    p.Spur = std::move(spur.Spur);
    p.WarehouseID = formGanzzahl(trim(eingangZeile(lager, i)));
    p.BinID = formGanzzahl(trim(eingangZeile(plaetze, i)));
    auto st = stellenAusText(s, r, eingangZeile(stellen, i));
    if (!st.Fehler.empty()) return eingangZurueck(w, r, nr + st.Fehler);
    p.Aufteilung = std::move(st.Stellen);
    // A split over several places takes the place of the single warehouse, so the single one is
    // checked only when there is no split.
    if (p.Aufteilung.empty() && !lagerErlaubt(s, r, p.WarehouseID))
      return eingangZurueck(w, r, nr + "Bitte einen Lagerort wählen.");
    // A warehouse that does not exist passes the business check; it is
    // refused here rather than by the database in the middle of the booking.
    std::vector<int64_t> orte;
    // Collects the warehouses this position will really use: the single one, or those of the
    // split.
    if (p.Aufteilung.empty()) orte.push_back(p.WarehouseID);
    for (const auto& e : p.Aufteilung) orte.push_back(e.WarehouseID);
    for (auto ort : orte)
      if (!eingangLagerVorhanden(s, ort)) return eingangZurueck(w, r, nr + "Bitte einen Lagerort wählen.");
    // Nothing is booked yet at this point. An error in a later row still returns without a trace
    // of the earlier ones.
    positionen.push_back(std::move(p));
  }
  // Reached when no row was posted or each one was skipped for lack of an article.
  if (positionen.empty()) return eingangZurueck(w, r, "Bitte mindestens eine Position mit Artikel erfassen.");
  int64_t id = 0;
  try {
    // All positions go into one call together with the header data, and the returned id is the
    // receipt the redirect shows.
    id = betriebe::GoodsReceiptRepository(s.DB).AddGoodsReceipts(positionen, kopf);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return eingangZurueck(w, r, std::string("Wareneingang fehlgeschlagen: ") + anzeigeText(e));
  }
  protokollieren(s, r, "create", "goods_receipt", std::to_string(id));
  flash::Set(w, r, "success",
             "Wareneingang mit " + std::to_string(positionen.size()) +
                 " Position(en) gebucht – Bestand und Durchschnitts-EK aktualisiert.");
  httpd::redirect(w, r, "/betriebe/goods-receipts/" + std::to_string(id), 303);
}

void handleGoodsReceiptView(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  betriebe::Wareneingang we;
  try {
    // Only NotFound becomes a 404; other errors leave the handler and are not passed off as a
    // missing receipt.
    we = betriebe::GoodsReceiptRepository(s.DB).Wareneingang(*id);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  }
  PageData data;
  data["WE"] = tmpl::toValue(std::move(we));
  render(s, w, r, "betriebe_goods_receipt_view", std::move(data));
}

void handleGoodsReceiptAdd(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  // the article whose form it is: one that is not there, or what is no
  // article's number, is answered as missing, not with a silent redirect
  int64_t artikel = 0;
  try {
    artikel = formSchluessel(r.formValue("product_id"));
    // A number without a row in products is set to 0 and shares the 404 below with unreadable
    // input. Errors other than NotFound are not caught here.
    if (artikel > 0 && !schema::FehlendeZeilen(s.DB, "products", {std::to_string(artikel)}).empty()) artikel = 0;
  } catch (const NotFound&) {
    // what is no article's number is answered as a missing article below
    artikel = 0;
  }
  if (artikel <= 0) return nichtGefunden(w);
  std::string ziel = "/betriebe/products/" + std::to_string(artikel) + "/edit#tab-einkauf";
  // Returns nothing, so each check below can leave with "return fehler(...)". The fragment in ziel
  // brings the user back to the purchasing tab.
  auto fehler = [&](const std::string& text) {
    flash::Set(w, r, "error", "Wareneingang fehlgeschlagen: " + text);
    httpd::redirect(w, r, ziel, 303);
  };
  const auth::User* u = userFromContext(r);
  betriebe::GoodsReceiptInput in;
  in.ProductID = artikel;
  in.VariantID = formGanzzahl(trim(r.formValue("variant_id")));
  in.WarehouseID = formGanzzahl(trim(r.formValue("warehouse_id")));
  in.BinID = formGanzzahl(trim(r.formValue("bin_id")));
  in.SupplierContactID = formGanzzahl(trim(r.formValue("supplier_contact_id")));
  try {
    // The supplier is checked first, then quantity and price; the first Invalid decides the
    // message.
    verweiseDerFelderPruefen(s, r, "goods_receipts", "betriebe_product_form",
                             {{"supplier_contact_id", "supplier_contact_id"}});
    in.Quantity = fmtde::formMenge(r.formValue("quantity"), "Menge");
    in.UnitCostNet = schema::FormBetrag(r.formValue("unit_cost"), "goods_receipts", "unit_cost_net", "EK-Preis/Stk");
  } catch (const Invalid& e) {
    return fehler(e.what());
  }
  in.ReceivedDate = trim(r.formValue("received_date"));
  if (in.ReceivedDate.empty()) in.ReceivedDate = eingangHeute();
  if (!eingangDatumGueltig(in.ReceivedDate)) return fehler("Bitte ein gültiges Eingangsdatum angeben.");
  in.Reference = r.formValue("reference");
  in.Notes = r.formValue("notes");
  // The limits are read from the columns, so the check and the number in the message follow the
  // schema. runeCount counts characters, not bytes: "ü" counts as one although UTF-8 stores it in
  // two bytes.
  const int64_t referenz = schema::Spaltenlaenge("goods_receipts", "reference"),
                notiz = schema::Spaltenlaenge("goods_receipts", "notes");
  if (int64_t(runeCount(in.Reference)) > referenz)
    return fehler("Die Lieferschein-/Bestellnummer darf höchstens " + std::to_string(referenz) + " Zeichen lang sein.");
  if (int64_t(runeCount(in.Notes)) > notiz)
    return fehler("Die Notiz darf höchstens " + std::to_string(notiz) + " Zeichen lang sein.");
  in.UserID = u ? u->ID : 0;
  auto spur = spurAusFormular(r.formValue("batch_number"), r.formValue("expiry_date"), r.formValue("serial_numbers"));
  if (!spur.Fehler.empty()) return fehler(spur.Fehler);
  in.Spur = std::move(spur.Spur);
  auto st = stellenAusFormular(s, r, "stellen");
  if (!st.Fehler.empty()) return fehler(st.Fehler);
  in.Aufteilung = std::move(st.Stellen);
  // As in handleGoodsReceiptCreate, the single warehouse matters only without a split; the loop
  // further down does nothing when the split is empty.
  if (in.Aufteilung.empty() && !lagerErlaubt(s, r, in.WarehouseID)) return fehler("Bitte einen Lagerort wählen.");
  if (in.Aufteilung.empty() && !eingangLagerVorhanden(s, in.WarehouseID)) return fehler("Bitte einen Lagerort wählen.");
  for (const auto& e : in.Aufteilung)
    if (!eingangLagerVorhanden(s, e.WarehouseID)) return fehler("Bitte einen Lagerort wählen.");
  betriebe::GoodsReceiptRepository repo(s.DB);
  betriebe::GoodsReceiptResult ergebnis;
  try {
    // The only writing call of this handler. Everything that can be refused by the form checks has
    // been refused before it.
    ergebnis = repo.AddGoodsReceipt(in);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return fehler(anzeigeText(e));
  }
  std::string einlagerung;
  // The booking is done by now and this read only supplies the storage place for the message. A
  // failure is logged and leaves that part out; reporting it as an error could lead the user to
  // book the same goods twice.
  try {
    auto we = repo.Wareneingang(ergebnis.ID);
    // The receipt was booked with one position, so its first line is the one just entered.
    if (!we.Zeilen.empty()) einlagerung = we.Zeilen.front().EinlagerungText();
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Einlagerung des Wareneingangs für die Meldung lesen: ") + ex.what());
  }
  flash::Set(w, r, "success", wareneingangMeldung(ergebnis, einlagerung, in.Quantity, in.UnitCostNet));
  httpd::redirect(w, r, ziel, 303);
}

}  // namespace kh::web
