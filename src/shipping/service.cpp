#include "shipping/service.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <functional>
#include <memory>

#include "common/error.h"
#include "common/haltepunkt.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "common/utf8.h"
#include "db/inliste.h"
#include "db/lauf.h"
#include "pdfreader/pdfreader.h"
#include "shipping/empfaenger.h"
#include "uploadpath/uploadpath.h"

namespace kh::shipping {
namespace fs = std::filesystem;

namespace {

std::string fehlerText(const std::string& meldung, const std::vector<std::string>& probleme) {
  if (probleme.empty()) return meldung;
  std::string s = meldung + " – Hinweis: ";
  for (size_t i = 0; i < probleme.size(); ++i) s += (i ? "; " : "") + probleme[i];
  return s;
}

db::Value zahlOderNull(int64_t v) { return v > 0 ? db::Value(v) : db::Value(); }
db::Value textOderNull(const std::string& v) {
  const std::string t = trim(v);
  return t.empty() ? db::Value() : db::Value(t);
}

// The attempts at a carrier and the cancellations this process works on,
// each at work here (db/lauf.h) from its committed claim until it is done:
// a claim or a cancelling row among them is alive, whatever its age, and
// one that ended here without its row going (the clean-up met a full disk
// or a lost connection) is dead at once.
// By database and row id: two databases in one process have rows of one id.
using VorgangsSchluessel = std::pair<uint64_t, int64_t>;
struct Laufend {
  std::mutex mu;
  std::map<VorgangsSchluessel, db::LaufHier> vorgaenge, stornos;
};
Laufend& laufend() {
  static Laufend l;
  return l;
}
// A row by its database, its id and its stamp: an id given again to a
// later row (after the first went) is another run.
std::string vorgangsMarke(uint64_t datenbank, int64_t id, const std::string& seit, bool storno) {
  return std::to_string(datenbank) + ":" + (storno ? "shipping_shipments.cancelling#" : "shipping_label_claims#") +
         std::to_string(id) + "@" + seit;
}
void vorgaengeMelden(uint64_t datenbank, const std::vector<std::pair<int64_t, std::string>>& ids) {
  std::lock_guard<std::mutex> g(laufend().mu);
  for (const auto& [id, seit] : ids)
    if (id > 0)
      laufend().vorgaenge.try_emplace(VorgangsSchluessel{datenbank, id}, vorgangsMarke(datenbank, id, seit, false));
}
void vorgaengeFertig(uint64_t datenbank, const std::vector<int64_t>& ids) {
  std::lock_guard<std::mutex> g(laufend().mu);
  for (int64_t id : ids) laufend().vorgaenge.erase(VorgangsSchluessel{datenbank, id});
}
// A row that may be at work: its id, its stamp, and whether the stamp is
// within its deadline.
struct Vorgang {
  int64_t id;
  std::string seit;
  bool jung;
};
// The ids of which no work runs, by the rule of every run.
std::vector<int64_t> ohneLaufende(uint64_t datenbank, const std::vector<Vorgang>& vorgaenge, bool stornos) {
  std::vector<int64_t> out;
  for (const auto& v : vorgaenge)
    if (!db::laufLebt(vorgangsMarke(datenbank, v.id, v.seit, stornos), v.jung)) out.push_back(v.id);
  return out;
}

// The stored local time s ago, as claims and cancellations are stamped.
std::string zeitVor(std::chrono::seconds s) { return uhr::zeitText(uhr::jetzt() - s, "%Y-%m-%d %H:%M:%S"); }

// The columns a claim holds and a shipment takes over from it.
constexpr const char* kVorgangSpalten =
    "`betrieb_id`, `carrier_id`, `document_id`, `customer_id`, `contact_id`, `shop_order_id`, `product_code`, "
    "`weight_kg`, `length_cm`, `width_cm`, `height_cm`, `reference`, `recipient_name1`, `recipient_name2`, "
    "`recipient_addition`, `recipient_street`, `recipient_house_no`, `recipient_zip`, `recipient_city`, "
    "`recipient_country`, `recipient_email`, `recipient_phone`, `sender_json`, `created_by`";

// Long id lists go in parts, so that no statement outgrows the engines' limits.
constexpr size_t kIDsJeAnweisung = 500;

// Dead claims become aborted shipments with what was asked for, at the
// time of the attempt; the claims go.
void abgebrocheneUebernehmen(db::Tx& tx, const std::vector<int64_t>& ids) {
  for (size_t von = 0; von < ids.size(); von += kIDsJeAnweisung) {
    const std::vector<int64_t> teil(ids.begin() + long(von), ids.begin() + long(std::min(ids.size(), von + kIDsJeAnweisung)));
    db::Params p{std::string(kAbgebrochenText)};
    const std::string liste = db::inListe(teil, p);
    tx.exec(std::string("INSERT INTO `shipping_shipments` (") + kVorgangSpalten +
                ", `status`, `error_message`, `created_at`) SELECT " + kVorgangSpalten +
                ", 'error', ?, `created_at` FROM `shipping_label_claims` WHERE `id` IN (" + liste + ") ORDER BY `id`",
            p);
    db::Params q;
    tx.exec("DELETE FROM `shipping_label_claims` WHERE `id` IN (" + db::inListe(teil, q) + ")", q);
  }
}

// What the claims of a chunk find of its documents: the document rows
// locked (on MariaDB; SQLite has one writer) in the order of their ids, so
// that two chunks over the same documents wait for each other instead of
// both passing, the documents with a label on its way and those with a
// created label. A claim that no process works on any more (older than a
// label may take and not running here) is taken as aborted on the way.
struct BelegStand {
  std::set<int64_t> pending, created;
};
BelegStand belegeSperren(db::Tx& tx, const std::vector<int64_t>& ids) {
  BelegStand b;
  if (ids.empty()) return b;
  db::Params p;
  const std::string liste = db::inListe(ids, p);
  const std::string sperre = tx.dialect() == db::kMariaDB ? " FOR UPDATE" : "";
  tx.query("SELECT `id` FROM `documents` WHERE `id` IN (" + liste + ") ORDER BY `id`" + sperre, p);
  // Locking reads: a plain one would read the transaction's snapshot,
  // which may have begun before another request completed its label.
  const std::string grenze = zeitVor(kLabelFrist);
  std::vector<int64_t> tote;
  for (const auto& z : tx.query("SELECT `document_id`, `id`, `created_at` FROM `shipping_label_claims` WHERE "
                                "`document_id` IN (" + liste + ")" + sperre,
                                p)) {
    if (ohneLaufende(tx.katalog(), {{z.get<int64_t>(1), z.get<std::string>(2), z.get<std::string>(2) > grenze}}, false)
            .size() == 1)
      tote.push_back(z.get<int64_t>(1));
    else
      b.pending.insert(z.get<int64_t>(0));
  }
  if (!tote.empty()) {
    log::line(log::kWarnung, "Paketscheine: " + std::to_string(tote.size()) +
                                 " Erstellung(en) ohne Abschluss als abgebrochen vermerkt");
    abgebrocheneUebernehmen(tx, tote);
  }
  for (const auto& z : tx.query("SELECT `document_id` FROM `shipping_shipments` WHERE `document_id` IN (" + liste +
                                    ") AND `status` = 'created'" + sperre,
                                p))
    b.created.insert(z.get<int64_t>(0));
  return b;
}

// The claim of a label: a row of its own, refused while another claim of
// the same document runs (b as belegeSperren found it, with the chunk's
// own claims added). A refusal writes nothing.
int64_t beanspruchen(db::Tx& tx, BelegStand& b, const IssueRequest& req, const Address& emp, const Address& abs,
                     double gewicht, const std::string& produkt, const std::string& seit) {
  if (req.DocumentID > 0) {
    if (b.pending.count(req.DocumentID))
      throw Conflict("für diesen Beleg wird gerade ein Paketschein erstellt – bitte einen Moment warten");
    if (req.NurOhneLabel && b.created.count(req.DocumentID)) throw ErrLabelVorhanden();
    b.pending.insert(req.DocumentID);
  }
  return tx
      .exec(std::string("INSERT INTO `shipping_label_claims` (") + kVorgangSpalten +
                ", `created_at`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {req.Verbindung->BetriebID, req.Verbindung->ID, zahlOderNull(req.DocumentID), zahlOderNull(req.CustomerID),
             zahlOderNull(req.ContactID), zahlOderNull(req.ShopOrderID), textOderNull(produkt),
             gewicht > 0 ? db::Value(rundeGramm(gewicht)) : db::Value(), zahlOderNull(req.Paket.LengthCm),
             zahlOderNull(req.Paket.WidthCm), zahlOderNull(req.Paket.HeightCm), textOderNull(req.Paket.Reference),
             emp.Name1, textOderNull(emp.Name2), textOderNull(emp.Addition), emp.Street, textOderNull(emp.HouseNo),
             emp.Zip, emp.City, toUpper(emp.Country), textOderNull(emp.Email), textOderNull(emp.Phone),
             AddressToJSON(abs), zahlOderNull(req.CreatedBy), seit})
      .lastInsertId;
}

void anspruchAufgeben(const db::DB& db, int64_t id) {
  try {
    db.exec("DELETE FROM `shipping_label_claims` WHERE `id` = ?", {id});
  } catch (const std::exception& e) {
    // The claim stays, dead since its work here ends with it: the next
    // label of its document or the page takes it as aborted, and the
    // delete is tried again as soon as the database takes it.
    log::line(log::kWarnung, "Paketschein-Vorgang " + std::to_string(id) + ": nicht gelöscht: " + e.what());
    try {
      db::nachholenVormerken("Paketschein-Vorgang " + std::to_string(id), [db, id] {
        db.exec("DELETE FROM `shipping_label_claims` WHERE `id` = ?", {id});
      });
    } catch (const std::exception& e2) {
      log::line(log::kWarnung, "Paketschein-Vorgang " + std::to_string(id) + ": Löschen nicht vorgemerkt: " + e2.what());
    }
  }
}

// What is known of a label in the bytes: for the message when they are
// not what was asked for.
std::string bytesArt(const std::string& b) {
  size_t i = 0;
  while (i < b.size() && std::isspace(static_cast<unsigned char>(b[i]))) ++i;
  const std::string_view v = std::string_view(b).substr(i);
  if (v.substr(0, 4) == "%PDF") return "PDF";
  if (v.substr(0, 4) == "GIF8") return "GIF";
  if (v.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "PNG";
  if (v.substr(0, 3) == "\xFF\xD8\xFF") return "JPEG";
  if ((startsWith(v, "^") || startsWith(v, "~")) && v.find("^XA") != std::string_view::npos &&
      v.find("^XZ") != std::string_view::npos && v.find('\0') == std::string_view::npos)
    return "ZPL";
  if (startsWith(v, "<")) return "HTML";
  return "";
}

std::string artText(const std::string& art) {
  if (art == "PDF") return "eine PDF-Datei";
  if (art == "ZPL") return "ZPL-Druckbefehle";
  if (art == "HTML") return "HTML- oder XML-Text";
  if (art.empty()) return "unbekannte Daten";
  return "ein " + art + "-Bild";
}

}  // namespace

AnschriftFehler::AnschriftFehler(std::string meldung, bool nichtLeitcodierbar, std::vector<std::string> probleme,
                                 Address empfaenger)
    : Invalid(fehlerText(meldung, probleme)),
      Meldung(std::move(meldung)),
      NichtLeitcodierbar(nichtLeitcodierbar),
      Probleme(std::move(probleme)),
      Empfaenger(std::move(empfaenger)) {}

double rundeGramm(double kg) { return std::round(kg * 1000.0) / 1000.0; }

std::string KgText(double kg) {
  const double g = rundeGramm(kg);
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, g, std::chars_format::fixed);
  std::string s = ec == std::errc() ? std::string(buf, end) : std::to_string(g);
  for (auto& ch : s)
    if (ch == '.') ch = ',';
  return s + " kg";
}

void pruefeHoechstgewicht(const std::string& profileKey, const std::string& product, const std::vector<Option>& products,
                          double weightKg, const Settings& s) {
  const double m = s.HoechstgewichtFuer(profileKey, product);
  if (m <= 0 || weightKg <= m + 0.000000001) return;
  std::string name = product;
  if (const ProductProfile* p = s.ProfileByKey(profileKey)) {
    name = p->Label;
  } else {
    for (const auto& o : products)
      if (o.Value == product) {
        name = o.Label;
        break;
      }
  }
  throw Invalid("das Paketgewicht von " + KgText(weightKg) + " übersteigt das Höchstgewicht von " + KgText(m) +
                " für „" + name + "“ – bitte eine andere Sendungsart wählen");
}

std::pair<Address, anschrift::Ergebnis> BereinigeAnschrift(const Address& a) {
  anschrift::Anschrift in{a.Name1, a.Name2, a.Addition, a.Street, a.HouseNo, a.Zip, a.City, a.Country};
  anschrift::Ergebnis e = anschrift::Pruefen(in);
  Address out = a;
  out.Name1 = e.Anschrift.Name;
  out.Name2 = e.Anschrift.Name2;
  out.Addition = e.Anschrift.Zusatz;
  out.Street = e.Anschrift.Strasse;
  out.HouseNo = e.Anschrift.Hausnr;
  out.Zip = e.Anschrift.PLZ;
  out.City = e.Anschrift.Ort;
  if (e.Anschrift.Land.size() == 2) out.Country = e.Anschrift.Land;
  return {out, e};
}

std::string AnschriftHinweis(const LabelResult* r) {
  if (!r) return {};
  std::string s;
  for (size_t i = 0; i < r->Hinweise.size(); ++i) s += (i ? "; " : "") + r->Hinweise[i];
  if (r->NichtLeitcodierbar && toLower(s).find("leitcod") == std::string::npos) {
    s += "; Anschrift nicht leitcodierbar";
    if (startsWith(s, "; ")) s = s.substr(2);
  }
  if (runeCount(s) > 480) {
    size_t i = 0;
    for (int n = 0; n < 480; ++n) nextRune(s, i);
    s = s.substr(0, i) + "…";
  }
  return s;
}

std::string EtikettMangel(const std::string& angefragt, LabelResult& r) {
  const std::string a = toUpper(angefragt);
  const std::string erwartet = a.find("ZPL") != std::string::npos   ? "ZPL"
                               : a.find("PNG") != std::string::npos ? "PNG"
                                                                    : "PDF";
  const std::string art = bytesArt(r.Label);
  if (art != erwartet) return "der Paketdienst lieferte kein " + erwartet + "-Etikett, sondern " + artText(art);
  if (erwartet == "PDF") {
    try {
      auto pdf = pdfreader::NewReader(pdfreader::MemorySource(r.Label), int64_t(r.Label.size()));
      if (pdf->NumPage() < 1) return "das PDF-Etikett des Paketdienstes hat keine Seite";
    } catch (const std::exception& e) {
      // The reader's own words are technical: logged, the user reads what
      // they mean.
      log::line(log::kWarnung, "Versand: PDF-Etikett des Paketdienstes nicht lesbar: " + std::string(e.what()));
      return "das PDF-Etikett des Paketdienstes ist unvollständig oder beschädigt und lässt sich nicht öffnen";
    }
  }
  // The bytes say what they are; the file's extension and the downloads follow them.
  r.LabelFormat = erwartet;
  return {};
}


namespace {

// One label of a batch on its way: what was checked, the claim, what the
// carrier gave and where its file lies.
struct Auftrag {
  size_t index = 0;
  const IssueRequest* req = nullptr;
  Address abs, emp;
  anschrift::Ergebnis pruefung;
  double gewicht = 0;
  LabelRequest lr;
  Adapter* adapter = nullptr;
  int64_t id = 0;       // the claim
  std::string seit;     // and its stamp
  int64_t sendung = 0;  // the shipment recorded
  LabelResult r;
  std::string pfad;        // stored path of the label file
  fs::path datei;          // the file written
  bool freigeben = false;  // the claim goes: no label of it to record
  // The carrier holds an order of it that could not be taken back there:
  // recorded as an aborted shipment with its numbers and this text.
  std::string offenBeimTraeger;
  std::exception_ptr fehler;
};

// Everything a label needs that can be checked before the carrier is asked.
void vorbereiten(const Repository& repo, const IssueRequest& req, Auftrag& a) {
  if (!req.Verbindung) throw Invalid("keine Paketdienst-Schnittstelle gewählt");
  const Connection& c = *req.Verbindung;
  if (!c.IsActive) throw Invalid("die gewählte Schnittstelle ist deaktiviert");

  Address abs = req.Sender.IsEmpty() ? EffectiveSender(c, req.Betrieb) : req.Sender;
  abs.Country = normCountry(abs.Country);
  try {
    abs.Validate("Absender");
  } catch (const ValidationError& e) {
    throw Invalid(std::string(e.what()) + " - bitte Betriebsdaten oder Absender an der Schnittstelle ergänzen");
  }
  auto [emp, pruefung] = BereinigeAnschrift(req.Recipient);
  emp.Country = normCountry(emp.Country);
  try {
    emp.Validate("Empfänger");
  } catch (const ValidationError& e) {
    throw AnschriftFehler(e.what(), false, pruefung.Probleme, emp);
  }
  const Settings s = repo.DecodeSettings(c);
  const double gewicht = req.Paket.WeightKg > 0 ? req.Paket.WeightKg : s.DefaultWeightKg;
  if (gewicht <= 0) throw Invalid("bitte ein Paketgewicht angeben");
  std::string profil, produkt = req.Product;
  if (!s.ProductProfiles.empty()) {
    const ProductProfile* p = s.ProfileByKey(req.ProfileKey);
    if (!p) p = s.DefaultProfile();
    profil = p->Key;
    if (trim(produkt).empty()) produkt = p->Product;
  }
  produkt = trim(produkt);
  if (produkt.empty()) produkt = s.Product;
  // Without a product the adapter sends its interface's first one, whose
  // maximum then applies.
  const std::vector<Option>& produkte = c.Info().Products;
  pruefeHoechstgewicht(profil, produkt.empty() && !produkte.empty() ? produkte.front().Value : produkt, produkte,
                       gewicht, s);
  std::string format = trim(req.LabelFormat);
  if (format.empty()) format = s.LabelFormat;

  a.abs = abs;
  a.emp = emp;
  a.pruefung = std::move(pruefung);
  a.gewicht = gewicht;
  a.lr.Sender = abs;
  a.lr.Recipient = emp;
  a.lr.Paket = req.Paket;
  a.lr.Paket.WeightKg = gewicht;
  a.lr.Product = produkt;
  a.lr.ProfileKey = profil;
  a.lr.LabelFormat = format;
  a.lr.Leitcodierung = req.Leitcodierung;
}


// The claims of a chunk's labels inside tx. A document being labelled or
// (NurOhneLabel) labelled already is refused on its own; any other failure
// ends the transaction before a carrier is asked.
void beanspruchenIn(db::Tx& tx, std::vector<Auftrag*>& auftraege) {
  std::vector<int64_t> belege;
  for (const Auftrag* a : auftraege)
    if (a->req->DocumentID > 0) belege.push_back(a->req->DocumentID);
  std::sort(belege.begin(), belege.end());
  belege.erase(std::unique(belege.begin(), belege.end()), belege.end());
  BelegStand stand = belegeSperren(tx, belege);
  for (Auftrag* a : auftraege) {
    a->id = 0;
    a->fehler = nullptr;
    try {
      a->seit = uhr::jetztText();
      a->id = beanspruchen(tx, stand, *a->req, a->emp, a->abs, a->gewicht, a->lr.Product, a->seit);
    } catch (const Conflict&) {
      a->fehler = std::current_exception();
    }
  }
}

// The committed claims of the orders count as running here.
void laufenMelden(const db::DB& db, const std::vector<Auftrag*>& auftraege) {
  std::vector<std::pair<int64_t, std::string>> ids;
  for (const Auftrag* a : auftraege) ids.emplace_back(a->id, a->seit);
  vorgaengeMelden(db.kennung(), ids);
}

// The claims of a chunk in a transaction of their own: one commit for all.
void alleBeanspruchen(const db::DB& db, std::vector<Auftrag*>& auftraege) {
  db::mitWiederholung([&] { db.transaction([&](db::Tx& tx) { beanspruchenIn(tx, auftraege); }); });
  laufenMelden(db, auftraege);
}

void dateiEntfernen(Auftrag& a) {
  std::error_code ec;
  if (!a.datei.empty()) fs::remove(a.datei, ec);
  if (ec) log::line(log::kWarnung, "Paketschein " + a.r.TrackingNumber + ": Datei nicht entfernt: " + ec.message());
}

// The carrier registered an order of which no usable label is kept (none
// came, it was not what was asked for, its file or its row could not be
// stored): the order is cancelled there, or, where the interface cannot or
// the carrier refuses, kept as an aborted shipment with its numbers, so
// that no order stays at the carrier unknown here. Answers the message:
// the cause and what became of the order.
std::string zuruecknehmen(const Kontext& k, Auftrag& a, const std::string& grund) {
  const Connection& c = *a.req->Verbindung;
  const std::string nr = !trim(a.r.TrackingNumber).empty() ? trim(a.r.TrackingNumber) : trim(a.r.CarrierShipmentID);
  // Nothing registered that the carrier told of.
  if (nr.empty()) return grund;
  const std::string sendung = " – die beim Paketdienst angelegte Sendung " + nr;
  const std::string liste = "; sie steht unter Versand › Sendungen als „abgebrochen“";
  if (c.Info().LocalCancelOnly) {
    a.offenBeimTraeger = grund + sendung + " lässt sich über diese Schnittstelle nicht stornieren" + liste +
                         " – bitte beim Paketdienst stornieren, falls sie dort Kosten verursacht";
    return a.offenBeimTraeger;
  }
  Shipment s;
  s.CarrierID = c.ID;
  if (!trim(a.r.TrackingNumber).empty()) s.TrackingNumber = trim(a.r.TrackingNumber);
  if (!trim(a.r.CarrierShipmentID).empty()) s.CarrierShipmentID = trim(a.r.CarrierShipmentID);
  try {
    a.adapter->Cancel(k, s);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Paketschein " + nr + " (" + c.Name + "): " + grund +
                                "; beim Paketdienst nicht storniert: " + e.what());
    a.offenBeimTraeger = grund + sendung + " konnte dort nicht storniert werden (" + e.what() + ")" + liste +
                         " – bitte beim Paketdienst stornieren";
    return a.offenBeimTraeger;
  }
  return grund + sendung + " wurde dort storniert.";
}

// The carrier's label for a claimed document, checked and its file
// written (not yet synced). Failures end up in the order; a label that
// cannot be kept is taken back at the carrier at once.
void beimTraegerHolen(const Kontext& k, uploadpath::Stapelablage& ablage, Auftrag& a) {
  const auto ohneEtikett = [&](const std::string& grund) {
    a.freigeben = true;
    a.fehler = std::make_exception_ptr(Error(zuruecknehmen(k, a, grund)));
  };
  try {
    a.r = a.adapter->CreateLabel(k, a.lr);
  } catch (const EtikettFehlt& e) {
    a.r = e.Angelegt;
    return ohneEtikett(e.what());
  } catch (const APIError& e) {
    a.freigeben = true;
    if (e.Anschrift) {
      a.fehler = std::make_exception_ptr(AnschriftFehler(e.what(), e.NichtLeitcodierbar, a.pruefung.Probleme, a.emp));
    } else {
      a.fehler = std::current_exception();
    }
    return;
  } catch (...) {
    a.freigeben = true;
    a.fehler = std::current_exception();
    return;
  }
  if (a.r.Label.empty()) return ohneEtikett("der Paketdienst hat kein Etikett geliefert");
  if (const std::string mangel = EtikettMangel(a.lr.LabelFormat, a.r); !mangel.empty()) {
    log::line(log::kWarnung, "Paketschein " + a.r.TrackingNumber + " (" + a.req->Verbindung->Name + "): " + mangel +
                                 "; Antwort: " + anfang(a.r.RawResponse, 2000));
    return ohneEtikett(mangel);
  }
  a.pfad = LabelStoragePath(*a.req->Verbindung, a.r.TrackingNumber, a.r.LabelFormat, std::chrono::system_clock::now(),
                            a.id);
  try {
    a.datei = ablage.Anlegen(a.pfad, a.r.Label);
  } catch (const std::exception& e) {
    // A paid label without its file is of no use: taken back at the carrier.
    ohneEtikett(std::string("Paketschein konnte nicht abgelegt werden: ") + e.what());
  }
}

// The shipment of an order, in the given state, with the carrier's answer.
int64_t sendungEinfuegen(db::Tx& tx, const Auftrag& a, const char* status, const std::string& fehler) {
  std::string roh = a.r.RawResponse;
  if (roh.size() > 16000) roh = roh.substr(0, 16000) + "…";
  std::string fmt = toUpper(trim(a.r.LabelFormat));
  if (fmt.empty()) fmt = "PDF";
  const IssueRequest& req = *a.req;
  const Address& emp = a.emp;
  return tx
      .exec(std::string("INSERT INTO `shipping_shipments` (") + kVorgangSpalten +
                ", `status`, `tracking_number`, `carrier_shipment_id`, `tracking_url`, `label_path`, `label_format`, "
                "`raw_response`, `address_warning`, `error_message`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {req.Verbindung->BetriebID, req.Verbindung->ID, zahlOderNull(req.DocumentID), zahlOderNull(req.CustomerID),
             zahlOderNull(req.ContactID), zahlOderNull(req.ShopOrderID), textOderNull(a.lr.Product),
             a.gewicht > 0 ? db::Value(rundeGramm(a.gewicht)) : db::Value(), zahlOderNull(req.Paket.LengthCm),
             zahlOderNull(req.Paket.WidthCm), zahlOderNull(req.Paket.HeightCm), textOderNull(req.Paket.Reference),
             emp.Name1, textOderNull(emp.Name2), textOderNull(emp.Addition), emp.Street, textOderNull(emp.HouseNo),
             emp.Zip, emp.City, toUpper(emp.Country), textOderNull(emp.Email), textOderNull(emp.Phone),
             AddressToJSON(a.abs), zahlOderNull(req.CreatedBy), status, textOderNull(a.r.TrackingNumber),
             textOderNull(a.r.CarrierShipmentID),
             textOderNull(TrackingURL(req.Verbindung->Carrier, a.r.TrackingNumber)), textOderNull(a.pfad), fmt,
             textOderNull(roh), textOderNull(AnschriftHinweis(&a.r)), textOderNull(fehler)})
      .lastInsertId;
}

// Turns the claims of the stored labels into created shipments and drops
// the claims given up (an order left open at the carrier becomes an
// aborted shipment), inside tx. A claim that is no longer there is left to
// the caller (its label is taken back).
void abschliessenIn(db::Tx& tx, std::vector<Auftrag*>& abgelegt, std::vector<Auftrag*>& aufgegeben,
                    std::vector<std::pair<Auftrag*, std::string>>& nichtAbgeschlossen) {
  nichtAbgeschlossen.clear();
  for (Auftrag* a : abgelegt) {
    a->sendung = 0;
    try {
      if (tx.exec("DELETE FROM `shipping_label_claims` WHERE `id` = ?", {a->id}).rowsAffected != 1) {
        nichtAbgeschlossen.emplace_back(a, "der vorgemerkte Paketschein fehlt");
        continue;
      }
      a->sendung = sendungEinfuegen(tx, *a, kStatusCreated, "");
    } catch (const std::exception& e) {
      // A deadlock ends the transaction: the whole completion again.
      if (db::isTransient(e)) throw;
      nichtAbgeschlossen.emplace_back(a, e.what());
    }
  }
  for (Auftrag* a : aufgegeben) {
    if (a->id <= 0) continue;
    const bool da = tx.exec("DELETE FROM `shipping_label_claims` WHERE `id` = ?", {a->id}).rowsAffected == 1;
    if (da && !a->offenBeimTraeger.empty()) sendungEinfuegen(tx, *a, kStatusError, a->offenBeimTraeger);
  }
}

// An order left open at the carrier whose completion failed: recorded in
// a transaction of its own; when that fails too, the log keeps its numbers.
void offenVermerken(const db::DB& db, Auftrag& a) {
  if (a.offenBeimTraeger.empty()) return;
  try {
    db::mitWiederholung([&] {
      db.transaction([&](db::Tx& tx) {
        tx.exec("DELETE FROM `shipping_label_claims` WHERE `id` = ?", {a.id});
        sendungEinfuegen(tx, a, kStatusError, a.offenBeimTraeger);
      });
    });
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Paketschein " + a.r.TrackingNumber + " / " + a.r.CarrierShipmentID + " (" +
                                a.req->Verbindung->Name + ") nicht vermerkt: " + a.offenBeimTraeger + ": " + e.what());
  }
}

void nichtGespeichert(const Kontext& k, const db::DB& db, Auftrag& a, const std::string& grund) {
  dateiEntfernen(a);
  a.pfad.clear();
  const std::string text = zuruecknehmen(k, a, "Paketschein konnte nicht gespeichert werden: " + grund);
  if (!a.offenBeimTraeger.empty()) offenVermerken(db, a);
  else anspruchAufgeben(db, a.id);
  a.fehler = std::make_exception_ptr(Error(text));
}

// One chunk of a batch on its way: its orders, their adapters, and where
// each order stands. Its claims stop counting as running here with it.
struct Teil {
  uint64_t datenbank = 0;  // db::DB::kennung of the claims
  std::vector<Auftrag> auftraege;
  std::map<int64_t, std::unique_ptr<Adapter>> adapter;  // by connection
  std::vector<Auftrag*> bereit, abgelegt, aufgegeben;
  ~Teil() {
    std::vector<int64_t> ids;
    for (const Auftrag& a : auftraege) ids.push_back(a.id);
    vorgaengeFertig(datenbank, ids);
  }
};

// Everything of the chunk's labels that can be checked before a claim.
void vorbereitenTeil(const Repository& repo, const std::vector<IssueRequest>& reqs, size_t von, size_t bis, Teil& t) {
  t.datenbank = repo.DB.kennung();
  t.auftraege.resize(bis - von);
  for (size_t i = von; i < bis; ++i) {
    Auftrag& a = t.auftraege[i - von];
    a.index = i;
    a.req = &reqs[i];
    try {
      vorbereiten(repo, reqs[i], a);
      auto& ad = t.adapter[reqs[i].Verbindung->ID];
      if (!ad) ad = BuildAdapter(repo, *reqs[i].Verbindung);
      a.adapter = ad.get();
      t.bereit.push_back(&a);
    } catch (...) {
      a.fehler = std::current_exception();
    }
  }
}

// A failed claim of the chunk refuses all its labels; no carrier was asked.
void ohneAnspruch(Teil& t) {
  for (Auftrag* a : t.bereit) {
    a->id = 0;
    a->fehler = std::current_exception();
  }
  t.bereit.clear();
}

// The carrier's labels for the claimed orders, one after the other, and
// their files brought to disk together.
void holenTeil(const std::function<Kontext()>& kontext, const fs::path& uploads, Teil& t) {
  uploadpath::Stapelablage ablage(uploads);
  for (Auftrag* a : t.bereit) {
    if (a->id == 0) continue;
    beimTraegerHolen(kontext(), ablage, *a);
    if (a->freigeben) t.aufgegeben.push_back(a);
    else t.abgelegt.push_back(a);
  }
  if (t.abgelegt.empty()) return;
  try {
    ablage.Sichern();
  } catch (const std::exception& e) {
    for (Auftrag* a : t.abgelegt) {
      dateiEntfernen(*a);
      a->pfad.clear();
      a->fehler = std::make_exception_ptr(
          Error(zuruecknehmen(kontext(), *a, std::string("Paketschein konnte nicht abgelegt werden: ") + e.what())));
      t.aufgegeben.push_back(a);
    }
    t.abgelegt.clear();
  }
}

// After the completing commit (failed: fehler says why): the labels that
// could not be recorded taken back, the recorded ones read for the caller.
void nachAbschluss(const Repository& repo, const std::function<Kontext()>& kontext, Teil& t,
                   std::vector<std::pair<Auftrag*, std::string>>& nichtAbgeschlossen, const std::string* fehler,
                   std::vector<LabelErgebnis>& out) {
  if (fehler) {
    // Every stored label is taken back once, also those the failed
    // completion had already found unrecordable.
    for (Auftrag* a : t.abgelegt) nichtGespeichert(kontext(), repo.DB, *a, *fehler);
    for (Auftrag* a : t.aufgegeben) {
      if (!a->offenBeimTraeger.empty()) offenVermerken(repo.DB, *a);
      else anspruchAufgeben(repo.DB, a->id);
    }
    t.abgelegt.clear();
    nichtAbgeschlossen.clear();
  }
  for (auto& [a, grund] : nichtAbgeschlossen) nichtGespeichert(kontext(), repo.DB, *a, grund);
  std::vector<int64_t> ids;
  for (Auftrag* a : t.abgelegt)
    if (!a->fehler && a->sendung > 0) ids.push_back(a->sendung);
  std::map<int64_t, Shipment> gelesen;
  if (!ids.empty()) {
    try {
      for (Shipment& x : GetShipments(repo.DB, ids)) gelesen.emplace(x.ID, std::move(x));
    } catch (...) {
      // Created all the same; the caller learns that it cannot show them.
      for (Auftrag* a : t.abgelegt) a->fehler = std::current_exception();
    }
  }
  for (Auftrag& a : t.auftraege) {
    LabelErgebnis& e = out[a.index];
    e.Fehler = a.fehler;
    if (!a.fehler) {
      if (auto it = gelesen.find(a.sendung); it != gelesen.end()) e.Sendung = std::move(it->second);
      else e.Fehler = std::make_exception_ptr(Error("der Paketschein ist nicht mehr da"));
    }
  }
}

// The chunks of a batch: claimed together, labels fetched one after the
// other, their files brought to disk together, completed together. The
// completion of one chunk and the claims of the next share a commit, so
// that a chunk waits for the disk twice (its files, that commit) instead of
// three times. Should that commit fail, both go again in transactions of
// their own, so that a refused claim never costs the labels before it.
void ausstellen(const Repository& repo, const Kontext& vorgabe, std::chrono::steady_clock::duration spanne,
                const fs::path& uploads, const std::vector<IssueRequest>& reqs, size_t teil,
                std::vector<LabelErgebnis>& out, const NachTeil& nachTeil) {
  // Each call at the carrier gets the time a single label would get.
  const std::function<Kontext()> kontext = [&] {
    Kontext k = vorgabe;
    k.Frist = std::chrono::steady_clock::now() + spanne;
    return k;
  };
  if (reqs.empty()) return;
  auto cur = std::make_unique<Teil>();
  vorbereitenTeil(repo, reqs, 0, std::min(reqs.size(), teil), *cur);
  if (!cur->bereit.empty()) {
    try {
      alleBeanspruchen(repo.DB, cur->bereit);
    } catch (...) {
      // labels whose claim failed are claimed one by one below, which reports each failure
      ohneAnspruch(*cur);
    }
  }
  for (size_t von = 0; von < reqs.size(); von += teil) {
    holenTeil(kontext, uploads, *cur);
    std::unique_ptr<Teil> next;
    if (von + teil < reqs.size()) {
      next = std::make_unique<Teil>();
      vorbereitenTeil(repo, reqs, von + teil, std::min(reqs.size(), von + 2 * teil), *next);
    }
    const bool abschliessen = !cur->abgelegt.empty() || !cur->aufgegeben.empty();
    const bool anspruch = next && !next->bereit.empty();
    std::vector<std::pair<Auftrag*, std::string>> nichtAbgeschlossen;
    bool gemeinsam = false, nachbereitet = false;
    if (abschliessen && anspruch) {
      try {
        db::mitWiederholung([&] {
          repo.DB.transaction([&](db::Tx& tx) {
            abschliessenIn(tx, cur->abgelegt, cur->aufgegeben, nichtAbgeschlossen);
            beanspruchenIn(tx, next->bereit);
          });
        });
        gemeinsam = true;
        laufenMelden(repo.DB, next->bereit);
      } catch (const std::exception& e) {
        // Nothing of it was committed: each part again on its own.
        log::line(log::kWarnung, std::string("Paketscheine: Abschluss und nächste Vormerkung getrennt: ") + e.what());
      }
    }
    if (!gemeinsam && abschliessen) {
      try {
        db::mitWiederholung([&] {
          repo.DB.transaction(
              [&](db::Tx& tx) { abschliessenIn(tx, cur->abgelegt, cur->aufgegeben, nichtAbgeschlossen); });
        });
      } catch (const std::exception& e) {
        const std::string grund = e.what();
        nachAbschluss(repo, kontext, *cur, nichtAbgeschlossen, &grund, out);
        nachbereitet = true;
      }
    }
    if (!gemeinsam && anspruch) {
      try {
        alleBeanspruchen(repo.DB, next->bereit);
      } catch (...) {
        // labels whose claim failed are claimed one by one below, which reports each failure
        ohneAnspruch(*next);
      }
    }
    if (!nachbereitet) nachAbschluss(repo, kontext, *cur, nichtAbgeschlossen, nullptr, out);
    if (nachTeil) {
      try {
        nachTeil(out, von, std::min(reqs.size(), von + teil));
      } catch (const std::exception& e) {
        // The chunk's labels stand and the next chunk is claimed already: it goes on.
        log::line(log::kFehler, std::string("Paketscheine: Nacharbeit eines Teils fehlgeschlagen: ") + e.what());
      }
    }
    if (!next) break;
    haltepunkt("paketscheine_teil_abgeschlossen");
    cur = std::move(next);
  }
}

}  // namespace

std::vector<LabelErgebnis> IssueLabels(const Repository& repo, const Kontext& k, const fs::path& uploads,
                                       const std::vector<IssueRequest>& reqs, size_t teil, const NachTeil& nachTeil) {
  if (teil < 1) teil = 1;
  const auto spanne = std::max<std::chrono::steady_clock::duration>(k.Frist - std::chrono::steady_clock::now(), {});
  std::vector<LabelErgebnis> out(reqs.size());
  ausstellen(repo, k, spanne, uploads, reqs, teil, out, nachTeil);
  return out;
}

Shipment IssueLabel(const Repository& repo, const Kontext& k, const fs::path& uploads, const IssueRequest& req) {
  auto e = IssueLabels(repo, k, uploads, {req}, 1);
  if (e[0].Fehler) std::rethrow_exception(e[0].Fehler);
  return std::move(*e[0].Sendung);
}

namespace {
// A cancellation counts as running here while this object lives.
struct StornoLaeuft {
  VorgangsSchluessel schluessel;
  StornoLaeuft(uint64_t datenbank, int64_t id, const std::string& seit) : schluessel{datenbank, id} {
    std::lock_guard<std::mutex> g(laufend().mu);
    laufend().stornos.try_emplace(schluessel, vorgangsMarke(datenbank, id, seit, true));
  }
  ~StornoLaeuft() {
    std::lock_guard<std::mutex> g(laufend().mu);
    laufend().stornos.erase(schluessel);
  }
};
}  // namespace

Shipment CancelShipment(const Repository& repo, const Kontext& k, int64_t shipmentID, int64_t userID) {
  Shipment s = GetShipment(repo.DB, shipmentID);
  if (s.Status == kStatusCancelled || s.Status == kStatusCancelling)
    throw Conflict("der Paketschein ist bereits storniert");
  if (s.AusShop())
    throw Refused(
        "dieser Paketschein wurde im Shop erstellt und lässt sich nur dort stornieren – der nächste Shop-Abgleich "
        "übernimmt das Storno");
  if (s.Status == kStatusError)
    throw Conflict("der Paketschein wurde nicht fertig erstellt – eine beim Paketdienst angelegte Sendung lässt sich "
                   "nur dort stornieren");
  if (s.Status != kStatusCreated) throw Conflict("der Paketschein ist nicht fertig erstellt und lässt sich nicht stornieren");
  Connection c;
  try {
    c = repo.GetConnection(s.CarrierID);
  } catch (const std::exception&) {
    rethrowWrapped("Schnittstelle nicht gefunden");
  }
  auto adapter = BuildAdapter(repo, c);
  // The claim, stamped with its time: only one cancellation of a row
  // reaches the carrier, and one whose process ended is given up later.
  const std::string seit = uhr::jetztText();
  StornoLaeuft laeuft(repo.DB.kennung(), shipmentID, seit);
  if (repo.DB
          .exec("UPDATE `shipping_shipments` SET `status` = 'cancelling', `cancelled_at` = ? WHERE `id` = ? AND "
                "`status` = 'created'",
                {seit, shipmentID})
          .rowsAffected != 1)
    throw Conflict("der Paketschein ist bereits storniert");
  try {
    adapter->Cancel(k, s);
  } catch (...) {
    repo.DB.exec(
        "UPDATE `shipping_shipments` SET `status` = 'created', `cancelled_at` = NULL WHERE `id` = ? AND `status` = "
        "'cancelling'",
        {shipmentID});
    throw;
  }
  MarkCancelled(repo.DB, shipmentID, userID);
  return GetShipment(repo.DB, shipmentID);
}

namespace {
// The scope of a clean-up as a condition on rows with betrieb_id and document_id.
std::string bereichSQL(const VorgangsBereich& b, db::Params& p) {
  std::string w;
  if (b.BetriebID > 0) {
    w += " AND `betrieb_id` = ?";
    p.push_back(b.BetriebID);
  }
  if (!b.DocumentIDs.empty()) w += " AND `document_id` IN (" + db::inListe(b.DocumentIDs, p) + ")";
  return w;
}
}  // namespace

VerwaisteVorgaenge VerwaisteVorgaengeAbschliessen(const db::DB& db, const VorgangsBereich& b) {
  VerwaisteVorgaenge erg;
  if (!b.BeimStart && b.BetriebID <= 0 && b.DocumentIDs.empty()) return erg;
  // At start nothing runs yet: every claim and cancellation before is dead.
  const std::string jetzt = uhr::jetztText();
  const std::string grenzeLabel = b.BeimStart ? jetzt : zeitVor(kLabelFrist);
  const std::string grenzeStorno = b.BeimStart ? jetzt : zeitVor(kStornoFrist);
  {
    db::Params p;
    const std::string w = bereichSQL(b, p);
    std::vector<Vorgang> alle;
    for (const auto& z : db.query("SELECT `id`, `created_at` FROM `shipping_label_claims` WHERE 1 = 1" + w, p))
      alle.push_back({z.get<int64_t>(0), z.get<std::string>(1), z.get<std::string>(1) > grenzeLabel});
    std::vector<int64_t> ids = ohneLaufende(db.kennung(), alle, false);
    if (!ids.empty()) {
      db::mitWiederholung([&] {
        db.transaction([&](db::Tx& tx) {
          // Locked and read again: another request may have taken them meanwhile.
          std::vector<int64_t> da;
          const std::string sperre = tx.dialect() == db::kMariaDB ? " FOR UPDATE" : "";
          for (size_t von = 0; von < ids.size(); von += kIDsJeAnweisung) {
            const std::vector<int64_t> teil(ids.begin() + long(von),
                                            ids.begin() + long(std::min(ids.size(), von + kIDsJeAnweisung)));
            db::Params q;
            for (const auto& z : tx.query("SELECT `id` FROM `shipping_label_claims` WHERE `id` IN (" +
                                              db::inListe(teil, q) + ")" + sperre,
                                          q))
              da.push_back(z.get<int64_t>(0));
          }
          abgebrocheneUebernehmen(tx, da);
          erg.Abgebrochen = int64_t(da.size());
        });
      });
    }
  }
  {
    // Shipments in passing states, read first, so that a page view writes
    // nothing while there are none: rows of an older version that claimed
    // labels in the shipments themselves (dead whatever their age, as
    // nothing makes them any more), and cancellations on their way.
    db::Params p;
    const std::string w = bereichSQL(b, p);
    std::vector<int64_t> alt;
    std::vector<Vorgang> laufendeStornos;
    for (const auto& z : db.query("SELECT `id`, `status`, COALESCE(`cancelled_at`, '') FROM `shipping_shipments` "
                                  "WHERE `status` IN ('pending', 'cancelling')" + w,
                                  p)) {
      if (z.get<std::string>(1) == kStatusPending) alt.push_back(z.get<int64_t>(0));
      else laufendeStornos.push_back({z.get<int64_t>(0), z.get<std::string>(2), z.get<std::string>(2) > grenzeStorno});
    }
    const std::vector<int64_t> stornos = ohneLaufende(db.kennung(), laufendeStornos, true);
    for (size_t von = 0; von < alt.size(); von += kIDsJeAnweisung) {
      const std::vector<int64_t> teil(alt.begin() + long(von),
                                      alt.begin() + long(std::min(alt.size(), von + kIDsJeAnweisung)));
      db::Params q{std::string(kAbgebrochenText)};
      erg.Abgebrochen += db.exec("UPDATE `shipping_shipments` SET `status` = 'error', `error_message` = ? WHERE `id` "
                                 "IN (" + db::inListe(teil, q) + ") AND `status` = 'pending'",
                                 q)
                             .rowsAffected;
    }
    for (size_t von = 0; von < stornos.size(); von += kIDsJeAnweisung) {
      const std::vector<int64_t> teil(stornos.begin() + long(von),
                                      stornos.begin() + long(std::min(stornos.size(), von + kIDsJeAnweisung)));
      db::Params q;
      erg.StornosZurueck += db.exec("UPDATE `shipping_shipments` SET `status` = 'created', `cancelled_at` = NULL, "
                                    "`cancelled_by` = NULL WHERE `id` IN (" + db::inListe(teil, q) +
                                        ") AND `status` = 'cancelling'",
                                    q)
                                .rowsAffected;
    }
  }
  if (erg.Abgebrochen > 0)
    log::line(log::kWarnung, "Paketscheine: " + std::to_string(erg.Abgebrochen) +
                                 " Erstellung(en) ohne Abschluss als abgebrochen vermerkt");
  if (erg.StornosZurueck > 0)
    log::line(log::kWarnung, "Paketscheine: " + std::to_string(erg.StornosZurueck) +
                                 " abgebrochene Stornierung(en) zurückgesetzt – der Paketschein gilt wieder als erstellt");
  return erg;
}

LabelDatei LabelFile(const Shipment& s, const fs::path& uploads) {
  LabelDatei d;
  if (!s.LabelPath || trim(*s.LabelPath).empty()) return d;
  d.Pfad = uploadpath::Resolve(uploads, *s.LabelPath);
  std::string nr = sanitizeFileName(s.TrackingNumber.value_or(""));
  if (nr.empty()) nr = "paketschein-" + std::to_string(s.ID);
  d.Name = "Paketschein_" + carrierDisplayName(s.Carrier) + "_" + nr + "." + toLower(s.LabelFormat);
  d.Vorhanden = true;
  return d;
}

}  // namespace kh::shipping

