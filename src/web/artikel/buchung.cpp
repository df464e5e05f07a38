/*
 * Serves the manual stock booking: the form, its saving, the download of stored receipts and the
 * list of batches by expiry date. Saving checks the input and the user's right to the warehouse,
 * then splits: a transfer is booked at once, while other types get their sign, have batch and
 * serial numbers checked, store the receipt and are booked last. Files and database share no
 * transaction, so the receipt is written first and deleted if the booking fails. Refusals lead
 * back to the form with a message, but errors that errorIsRaw reports are thrown on.
 */
#include "web/artikel/buchung.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "auth/crypto.h"
#include "auth/service.h"
#include "betriebe/artikel/varianten.h"
#include "betriebe/lager/lager.h"
#include "betriebe/lager/lagerbelege.h"
#include "betriebe/lager/lagerorte.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/files.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "schema/spalten.h"
#include "tmpl/describe.h"
#include "uploadpath/uploadpath.h"
#include "web/anfrage.h"
#include "web/artikel/beschreibung.h"
#include "web/artikel/lagerzugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/uhr.h"
#include "common/error.h"

namespace kh::web {

// handleStockBookingForm fills this by position, so a new member belongs at the end or that
// initialiser has to change with it.
struct buchungsVariante {
  int64_t ID = 0;
  std::string SKU, NameSuffix, ProductName;
  int64_t ProductID = 0;
};
BOOST_DESCRIBE_STRUCT(buchungsVariante, (), (ID, SKU, NameSuffix, ProductName, ProductID))

struct buchungsStelle {
  // Filled by position too: swapping Menge and Reserviert would still compile and show the wrong
  // numbers.
  int64_t WarehouseID = 0;
  std::string Lager;
  double Menge = 0, Reserviert = 0;
  bool Standard = false;
};
BOOST_DESCRIBE_STRUCT(buchungsStelle, (), (WarehouseID, Lager, Menge, Reserviert, Standard))

namespace {

// The path is also part of the marker in the note and of the lookup at download, so receipts
// already stored depend on it.
const char* const kBelegOrdner = "uploads/betriebe/stock";

// Only the types the page offers are booked here; reservations, releases,
// shop synchronisation and one-sided transfers belong to other parts.
bool buchungsartErlaubt(const std::string& typ) {
  // A transfer passes this check but takes its own branch; the other five types reach
  // vorzeichenMenge.
  return typ == "in" || typ == "out" || typ == "adjustment" || typ == "return" || typ == "umlagern" || typ == "sale";
}

// The type sets the direction, not the sign typed by the user: "out" with 5 or -5 gives -5, "in"
// with -5 gives 5. An adjustment keeps its sign, because it may correct the stock either way.
double vorzeichenMenge(const std::string& typ, double menge) {
  if (typ == "out" || typ == "sale") return -std::fabs(menge);
  if (typ == "adjustment") return menge;
  return std::fabs(menge);
}

// The receipt must be a PDF, JPEG or PNG by its content.
bool belegFormatOK(std::string_view d) {
  if (d.substr(0, 5) == "%PDF-") return true;
  // The length is tested before the bytes are read. Without the cast a signed char would hold 0xFF
  // as -1 and never match.
  if (d.size() >= 3 && uint8_t(d[0]) == 0xFF && uint8_t(d[1]) == 0xD8 && uint8_t(d[2]) == 0xFF) return true;
  return d.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8);
}

// A receipt is at most 10 MB: a scan or photo of a delivery slip.
constexpr int64_t kBelegGrenze = 10 << 20;

// The stored name: the upload second, 128 random bits (so that no one finds
// another business's receipt by trying names), the cleaned name of the
// upload and the extension of the content.
std::string belegName(const std::string& upload, std::string_view inhalt) {
  // A run of other characters becomes one underscore, slashes included, so the upload's name
  // cannot lead out of the folder.
  static const std::regex fremd("[^A-Za-z0-9._-]+");
  std::string name = std::regex_replace(asciiUmschrift(upload), fremd, "_");
  // Cuts at the last dot: "Lieferschein_5.pdf" becomes "Lieferschein_5", and ".pdf" becomes empty
  // and is then called "receipt".
  if (auto punkt = name.rfind('.'); punkt != std::string::npos) name.erase(punkt);
  if (name.empty()) name = "receipt";
  // Relies on belegFormatOK having accepted the content: it is then not empty, and after PDF the
  // first byte is enough to tell JPEG from PNG.
  std::string endung = inhalt.substr(0, 5) == "%PDF-" ? ".pdf" : uint8_t(inhalt[0]) == 0xFF ? ".jpg" : ".png";
  std::tm lokal = uhr::lokal(uhr::jetzt());
  char stempel[32];
  std::strftime(stempel, sizeof stempel, "%Y%m%d_%H%M%S", &lokal);
  return std::string(stempel) + "_" + hexLower(auth::randomBytes(16)) + "_" + name + endung;
}

// Writes the receipt under a name no other upload has; the stored name, or
// an empty text when it could not be written.
std::string belegSchreiben(const std::filesystem::path& ordner, const std::string& name, const std::string& inhalt) {
  // An error here needs no handling of its own, because without the folder the open below fails
  // and returns the empty text.
  std::error_code ec;
  std::filesystem::create_directories(ordner, ec);
  auto punkt = name.rfind('.');
  // A dot at the very start begins a name, not an extension, so the number would go to the end.
  std::string stamm = punkt == std::string::npos || punkt == 0 ? name : name.substr(0, punkt);
  std::string endung = punkt == std::string::npos || punkt == 0 ? "" : name.substr(punkt);
  for (int i = 1; i < 1000; ++i) {
    // The first try uses the name as given, the next ones "a-2.pdf", "a-3.pdf" and so on up to
    // 999.
    std::string kandidat = i == 1 ? name : stamm + "-" + std::to_string(i) + endung;
    auto pfad = ordner / kandidat;
    // O_EXCL makes the test for an existing file and its creation one step, so two uploads at the
    // same moment cannot get the same file.
    int fd = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      // Only a taken name is worth another try; a missing right or a full disk would fail for each
      // candidate alike.
      if (errno == EEXIST) continue;
      return "";
    }
    size_t geschrieben = 0;
    // write may take fewer bytes than offered, so the rest is sent again from where it stopped.
    while (geschrieben < inhalt.size()) {
      ssize_t n = ::write(fd, inhalt.data() + geschrieben, inhalt.size() - geschrieben);
      if (n <= 0) break;
      geschrieben += size_t(n);
    }
    bool ok = geschrieben == inhalt.size() && ::close(fd) == 0;
    if (!ok) {
      // No partial file stays behind, so the caller may read an empty result as nothing stored.
      std::filesystem::remove(pfad, ec);
      return "";
    }
    return kandidat;
  }
  return "";
}

void buchungZurueck(httpd::Response& w, httpd::Request& r, int64_t variante, const std::string& fehler) {
  weiterMitMeldung(w, r, "/stock/booking?variant=" + std::to_string(variante), "error", fehler);
}

// The way out after a successful booking: the variants tab of the article, or the article list
// when the variant has no product.
void zumArtikel(Server& s, httpd::Response& w, httpd::Request& r, int64_t variante) {
  int64_t produkt = betriebe::VariantRepository(s.DB).ProductOf(variante).value_or(0);
  httpd::redirect(w, r, produkt > 0 ? "/betriebe/products/" + std::to_string(produkt) + "/edit#tab-varianten"
                                    : "/betriebe/products",
                  303);
}

}  // namespace

// Bad serial numbers do not throw but come back in Fehler, so a caller must look there before
// using Spur.
SpurFormular spurAusFormular(const std::string& charge, const std::string& mhd, const std::string& serien) {
  SpurFormular out;
  out.Spur.Charge = trim(charge);
  std::string d = trim(mhd);
  static const std::regex deutsch(R"((\d{1,2})\.(\d{1,2})\.(\d{4}))");
  std::smatch m;
  if (std::regex_match(d, m, deutsch)) {
    char buf[16];
    // Turns 3.7.2026 into 2026-07-03. Other text, such as a date already in that form, passes
    // unchanged, and whether the day exists is not tested here.
    std::snprintf(buf, sizeof buf, "%s-%02d-%02d", m[3].str().c_str(), std::stoi(m[2].str()), std::stoi(m[1].str()));
    d = buf;
  }
  out.Spur.MHD = d;
  try {
    out.Spur.Seriennummern = betriebe::NormalisiereSeriennummern(serien);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    out.Fehler = anzeigeText(e);
  }
  return out;
}

void handleStockBookingForm(Server& s, httpd::Request& r, httpd::Response& w) {
  int64_t variante = formGanzzahl(ersterWert(r, "variant"));
  PageData data;
  betriebe::StockRepository lager(s.DB);
  // Stays false for a missing or unknown variant; the form then appears without stock, batches or
  // a preset place from the article.
  bool gefunden = false;
  if (variante >= 1) {
    if (auto v = betriebe::VariantRepository(s.DB).Kopf(variante)) {
      gefunden = true;
      data["Variant"] = tmpl::toValue(buchungsVariante{variante, v->SKU, v->NameSuffix, v->ProductName, v->ProductID});
    }
  }
  data["Warehouses"] = tmpl::toValue(erlaubteLagerorte(s, r));
  std::vector<betriebe::Lagerplatz> plaetze;
  // The query returns active bins without regard to the user, so those in other warehouses are
  // dropped here.
  for (auto& p : betriebe::LagerplatzRepository(s.DB).Aktive())
    if (lagerErlaubt(s, r, p.WarehouseID)) plaetze.push_back(std::move(p));
  data["Plaetze"] = tmpl::toValue(std::move(plaetze));
  int64_t lagerVor = formGanzzahl(ersterWert(r, "lager")), platzVor = formGanzzahl(ersterWert(r, "platz"));
  if (gefunden) {
    auto erlaubt = erlaubteBetriebe(s, r);
    std::vector<buchungsStelle> stellen;
    double summe = 0;
    for (const auto& st : lager.Lagerstellen(variante).Stellen) {
      // Skipped places are missing from the sum as well, so StockTotal is the stock this user may
      // see and not necessarily the whole stock.
      if (!lagerErlaubt(s, r, st.WarehouseID)) continue;
      stellen.push_back({st.WarehouseID, st.WarehouseName + (st.BinID > 0 ? " · " + st.BinCode : " (ohne Platz)"),
                         st.Menge, st.Reserviert, st.Standard});
      summe += st.Menge;
    }
    data["Stellen"] = tmpl::toValue(std::move(stellen));
    data["StockTotal"] = tmpl::toValue(summe);
    // A warehouse in the address wins together with its bin. Without one a bin alone says nothing,
    // so it is cleared and both come from the variant's standard place, if it has one.
    if (lagerVor <= 0) {
      platzVor = 0;
      if (auto st = lager.Standardstelle(variante)) {
        lagerVor = st->WarehouseID;
        platzVor = st->BinID;
      }
    }
    auto merkmale = lager.Merkmale(variante);
    data["Merkmale"] = tmpl::toValue(merkmale);
    // Batches and serial numbers are loaded just for articles that are tracked that way, and only
    // from the permitted businesses.
    if (merkmale.Charge || merkmale.MHD) data["Chargen"] = tmpl::toValue(lager.Chargen(variante, erlaubt));
    if (merkmale.Serie) data["Seriennummern"] = tmpl::toValue(lager.Seriennummern(variante, erlaubt));
  }
  seitenMeldungen(w, r, data, {{"error", "Error"}});
  data["LagerVor"] = tmpl::toValue(lagerVor);
  data["PlatzVor"] = tmpl::toValue(platzVor);
  data["Art"] = tmpl::toValue(ersterWert(r, "art"));
  render(s, w, r, "stock_booking_form", std::move(data));
}

void handleStockBookingSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r, 10 << 20)) return;
  int64_t variante = formGanzzahl(r.formValue("variant_id"));
  int64_t lager = formGanzzahl(r.formValue("warehouse_id")), platz = formGanzzahl(r.formValue("bin_id"));
  std::string typ = r.formValue("movement_type");
  double menge = 0;
  try {
    menge = fmtde::formMenge(r.formValue("quantity"), "Menge");
  } catch (const Invalid& e) {
    return buchungZurueck(w, r, variante, e.what());
  }
  std::string notiz = r.formValue("notes");
  // Zero is refused because no type could give it a direction. A negative amount is let through,
  // as an adjustment needs it.
  if (variante < 1 || lager < 1 || menge == 0)
    return buchungZurueck(w, r, variante, "Bitte Artikel, Lager und eine Menge ungleich 0 angeben.");
  // the article, the warehouses and the bins as their pickers offer them:
  // one that is none is named, not left to the database
  try {
    // the transfer's target is asked only of a transfer: left empty it is
    // none, not a warehouse of no id
    std::map<std::string, std::string> spalten{{"movement_type", ""}, {"quantity", ""}};
    spalten["target_warehouse_id"] = r.formValue("target_warehouse_id").empty() ? "" : "warehouse_id";
    spalten["target_bin_id"] = r.formValue("target_bin_id").empty() ? "" : "bin_id";
    regelnPruefen(r, "stock_movements", "stock_booking_form", spalten, &s);
  } catch (const Invalid& e) {
    return buchungZurueck(w, r, variante, e.what());
  }
  // The form offers only permitted warehouses, but a request can name another one, so the right is
  // asked again.
  if (!lagerErlaubt(s, r, lager)) return buchungZurueck(w, r, variante, "Keine Berechtigung für diesen Lagerort.");
  if (!buchungsartErlaubt(typ))
    return buchungZurueck(w, r, variante, "Diese Buchungsart kann hier nicht erfasst werden.");
  if (auto m = laengenFehler(r.form, "stock_booking_form"); !m.empty()) return buchungZurueck(w, r, variante, m);
  const auth::User* u = userFromContext(r);
  int64_t userID = u ? u->ID : 0;
  betriebe::StockRepository repo(s.DB);

  // A transfer ends within this block: batch, serial numbers and receipt are not read for it.
  if (typ == "umlagern") {
    int64_t ziel = formGanzzahl(r.formValue("target_warehouse_id"));
    if (!lagerErlaubt(s, r, ziel)) return buchungZurueck(w, r, variante, "Bitte das Ziel der Umlagerung wählen.");
    try {
      // Source and target give the direction, so the amount goes in without sign: -5 also moves 5
      // pieces to the target.
      repo.Umlagern(variante, lager, platz, ziel, formGanzzahl(r.formValue("target_bin_id")), notiz, userID,
                    std::fabs(menge));
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) throw;
      return buchungZurueck(w, r, variante, anzeigeText(e));
    }
    protokollieren(s, r, "stock_transfer", "product_variant", std::to_string(variante));
    flash::Set(w, r, "success", "Umlagerung gebucht.");
    return zumArtikel(s, w, r, variante);
  }

  double signiert = vorzeichenMenge(typ, menge);
  auto spur = spurAusFormular(r.formValue("batch_number"), r.formValue("expiry_date"), r.formValue("serial_numbers"));
  if (!spur.Fehler.empty()) return buchungZurueck(w, r, variante, spur.Fehler);
  try {
    // Runs before the receipt is written, so a refusal here leaves no file. The flag follows the
    // signed amount: an adjustment of -2 is checked as outgoing stock.
    repo.SpurPruefen(variante, signiert > 0, signiert, spur.Spur);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return buchungZurueck(w, r, variante, anzeigeText(e));
  }

  // The receipt is checked and stored before the booking; a booking that is
  // refused afterwards takes its file away again. The file is linked to its
  // movement in the same transaction; the marker in the note only shows it.
  std::filesystem::path belegPfad;
  // Both stay empty without a receipt; the booking then links no file and the error branch has
  // none to delete.
  std::string belegDatei;
  if (const httpd::FileHeader* f = r.formFile("receipt"); f && f->size > 0) {
    // The size is compared before the content is read into memory.
    if (f->size > kBelegGrenze)
      return buchungZurueck(w, r, variante, "Der Beleg ist zu groß (höchstens 10 MB).");
    std::string inhalt = f->read();
    if (!belegFormatOK(inhalt))
      return buchungZurueck(w, r, variante, "Der Beleg muss eine PDF-, JPEG- oder PNG-Datei sein.");
    auto ordner = uploadpath::Resolve(s.UploadsDir, kBelegOrdner);
    // The returned name counts, not the requested one, as it may have received a number; path,
    // marker and link are all built from it.
    belegDatei = belegSchreiben(ordner, belegName(f->filename, inhalt), inhalt);
    if (belegDatei.empty())
      return buchungZurueck(w, r, variante, "Der Beleg konnte nicht gespeichert werden; es wurde nichts gebucht.");
    belegPfad = ordner / belegDatei;
    std::string marker = "[Beleg: " + std::string(kBelegOrdner) + "/" + belegDatei + "]";
    std::string t = trim(notiz);
    notiz = t.empty() ? marker : t + " " + marker;
    // The marker shares the note's column: the note keeps room for it.
    if (!schema::ZuLang("stock_movements", "notes", notiz).empty()) {
      // The marker needs the final file name, so the file already exists when the note turns out
      // too long, and it has to go again.
      std::error_code ec;
      std::filesystem::remove(belegPfad, ec);
      if (ec) log::line(log::kFehler, "Lagerbeleg " + belegPfad.string() + " entfernen: " + ec.message());
      // What is left for the user's text is the column length less the marker and the joining
      // blank: a column of 255 and a marker of 100 characters would leave 154.
      const int64_t platz = schema::Spaltenlaenge("stock_movements", "notes") - int64_t(runeCount(marker)) - 1;
      return buchungZurueck(w, r, variante, "Notiz: höchstens " + std::to_string(platz) + " Zeichen mit Beleg");
    }
  }
  try {
    betriebe::ManuelleBuchungMitBeleg(repo, variante, lager, platz, typ, signiert, notiz, userID, spur.Spur, belegDatei);
  } catch (const std::exception& e) {
    // The file is removed before the error is passed on, so it disappears in both cases, thrown or
    // shown.
    if (!belegPfad.empty()) {
      std::error_code ec;
      std::filesystem::remove(belegPfad, ec);
    }
    if (errorIsRaw(std::current_exception())) throw;
    return buchungZurueck(w, r, variante, anzeigeText(e));
  }
  protokollieren(s, r, "stock_move", "product_variant", std::to_string(variante));
  flash::Set(w, r, "success", "Bestandsbuchung erfasst.");
  zumArtikel(s, w, r, variante);
}

void handleStockReceiptDownload(Server& s, httpd::Request& r, httpd::Response& w) {
  std::string datei = ersterWert(r, "file");
  static const std::regex gueltig("[A-Za-z0-9._-]+");
  // The pattern lets no slash through, which keeps the path inside the receipt folder. The names
  // "." and ".." would match it and are therefore excluded by hand.
  if (!std::regex_match(datei, gueltig) || datei == "." || datei == ".." || datei.size() > 120) return nichtGefunden(w);
  // The receipt's own movement decides, never a note that names the file.
  // A receipt stored before the link existed counts as belonging to the
  // first movement that named it: a note naming it later cannot take it.
  std::optional<int64_t> lager;
  try {
    lager = betriebe::LagerDesBelegs(s.DB, kBelegOrdner, datei);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Lagerbeleg laden");
  }
  // A receipt without a movement counts as not found; one whose warehouse is closed to the user is
  // refused instead.
  if (!lager) return nichtGefunden(w);
  if (!lagerErlaubt(s, r, *lager)) return keineBerechtigung(w);
  httpd::gespeicherteDateiAusliefern(w, r, uploadpath::Resolve(s.UploadsDir, std::string(kBelegOrdner) + "/" + datei),
                                     datei, true);
}

void handleMHDUebersicht(Server& s, httpd::Request& r, httpd::Response& w) {
  std::string roh = trim(ersterWert(r, "tage"));
  // 30 days apply without input and also for input that is not usable: "abc", "-5" and "4000" all
  // end at 30, while "90" gives 90 and "alle" gives -1.
  int64_t tage = 30;
  if (roh == "alle") {
    tage = -1;
  } else if (!roh.empty()) {
    static const std::regex zahl("[0-9]{1,4}");
    // At most four digits reach stoll, so it cannot overflow.
    if (std::regex_match(roh, zahl) && std::stoll(roh) <= 3650) tage = std::stoll(roh);
  }
  std::vector<betriebe::ChargenZeile> zeilen;
  try {
    for (auto& z : betriebe::StockRepository(s.DB).MHDUebersicht(tage))
      if (lagerErlaubt(s, r, z.WarehouseID)) zeilen.push_back(std::move(z));
  } catch (const std::exception& e) {
    // The page is still shown after a failure, with the rows gathered so far.
    log::line(log::kFehler, std::string("MHD-Übersicht: ") + e.what());
  }
  // Counted before the rows are moved into the page data below; afterwards the vector could no
  // longer be relied on.
  int64_t abgelaufen = 0;
  for (const auto& z : zeilen)
    if (z.Status() == "abgelaufen") ++abgelaufen;
  PageData data;
  data["Zeilen"] = tmpl::toValue(std::move(zeilen));
  data["Tage"] = tmpl::toValue(tage);
  // Keeps the trimmed input beside the number in use, so with "abc" the page gets that text and
  // 30.
  data["TageRoh"] = tmpl::toValue(roh);
  data["Abgelaufen"] = tmpl::toValue(abgelaufen);
  data["WarnTage"] = tmpl::toValue(int64_t(30));
  render(s, w, r, "betriebe_mhd_uebersicht", std::move(data));
}

}  // namespace kh::web
