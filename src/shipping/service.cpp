#include "shipping/service.h"

#include <charconv>
#include <cmath>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/utf8.h"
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

// The claim of a label: a pending row, refused while another pending row
// of the same document exists. The document row is locked first (on
// MariaDB; SQLite has one writer), so two requests cannot both pass.
int64_t beanspruchen(const db::DB& db, const IssueRequest& req, const Address& emp, const Address& abs,
                     double gewicht, const std::string& produkt) {
  return db::mitWiederholung([&] {
    return db.transaction([&](db::Tx& tx) {
      if (req.DocumentID > 0) {
        const std::string sperre = tx.dialect() == db::kMariaDB ? " FOR UPDATE" : "";
        tx.queryOpt("SELECT `id` FROM `documents` WHERE `id` = ?" + sperre, {req.DocumentID});
        if (tx.queryOpt(
                "SELECT `id` FROM `shipping_shipments` WHERE `document_id` = ? AND `status` = 'pending'" + sperre,
                {req.DocumentID}))
          throw Conflict("für diesen Beleg wird gerade ein Paketschein erstellt – bitte einen Moment warten");
        if (req.NurOhneLabel &&
            tx.queryOpt("SELECT `id` FROM `shipping_shipments` WHERE `document_id` = ? AND `status` = 'created'",
                        {req.DocumentID}))
          throw ErrLabelVorhanden();
      }
      return tx
          .exec(
              "INSERT INTO `shipping_shipments` (`betrieb_id`, `carrier_id`, `document_id`, `customer_id`, "
              "`contact_id`, `shop_order_id`, `status`, `product_code`, `weight_kg`, `length_cm`, `width_cm`, "
              "`height_cm`, `reference`, `recipient_name1`, `recipient_name2`, `recipient_addition`, "
              "`recipient_street`, `recipient_house_no`, `recipient_zip`, `recipient_city`, `recipient_country`, "
              "`recipient_email`, `recipient_phone`, `sender_json`, `created_by`) VALUES (?, ?, ?, ?, ?, ?, "
              "'pending', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {req.Verbindung->BetriebID, req.Verbindung->ID, zahlOderNull(req.DocumentID),
               zahlOderNull(req.CustomerID), zahlOderNull(req.ContactID), zahlOderNull(req.ShopOrderID),
               textOderNull(produkt), gewicht > 0 ? db::Value(rundeGramm(gewicht)) : db::Value(),
               zahlOderNull(req.Paket.LengthCm), zahlOderNull(req.Paket.WidthCm), zahlOderNull(req.Paket.HeightCm),
               textOderNull(req.Paket.Reference), emp.Name1, textOderNull(emp.Name2), textOderNull(emp.Addition),
               emp.Street, textOderNull(emp.HouseNo), emp.Zip, emp.City, toUpper(emp.Country),
               textOderNull(emp.Email), textOderNull(emp.Phone), AddressToJSON(abs), zahlOderNull(req.CreatedBy)})
          .lastInsertId;
    });
  });
}

void anspruchAufgeben(const db::DB& db, int64_t id) {
  try {
    db.exec("DELETE FROM `shipping_shipments` WHERE `id` = ? AND `status` = 'pending'", {id});
  } catch (const std::exception& e) {
    // The row stays pending and is listed for checking.
    log::line(log::kWarnung, "Paketschein " + std::to_string(id) + ": Vorbehalt nicht gelöscht: " + e.what());
  }
}

// Cancels a label that could not be recorded; the caller reports the cause.
void amTraegerZuruecknehmen(Adapter& a, const Kontext& k, const Connection& c, const LabelResult& r) {
  Shipment s;
  s.CarrierID = c.ID;
  if (!trim(r.TrackingNumber).empty()) s.TrackingNumber = trim(r.TrackingNumber);
  if (!trim(r.CarrierShipmentID).empty()) s.CarrierShipmentID = trim(r.CarrierShipmentID);
  try {
    a.Cancel(k, s);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Paketschein " + r.TrackingNumber + " (" + c.Name +
                                ") nicht gespeichert und beim Paketdienst nicht storniert: " + e.what());
  }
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

Shipment IssueLabel(const Repository& repo, const Kontext& k, const fs::path& uploads, const IssueRequest& req) {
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
  double gewicht = req.Paket.WeightKg > 0 ? req.Paket.WeightKg : s.DefaultWeightKg;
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
  pruefeHoechstgewicht(profil, produkt, c.Info().Products, gewicht, s);
  std::string format = trim(req.LabelFormat);
  if (format.empty()) format = s.LabelFormat;
  auto adapter = BuildAdapter(repo, c);

  LabelRequest lr;
  lr.Sender = abs;
  lr.Recipient = emp;
  lr.Paket = req.Paket;
  lr.Paket.WeightKg = gewicht;
  lr.Product = produkt;
  lr.ProfileKey = profil;
  lr.LabelFormat = format;
  lr.Leitcodierung = req.Leitcodierung;

  const int64_t id = beanspruchen(repo.DB, req, emp, abs, gewicht, produkt);
  LabelResult r;
  try {
    r = adapter->CreateLabel(k, lr);
  } catch (const APIError& e) {
    anspruchAufgeben(repo.DB, id);
    if (e.Anschrift) throw AnschriftFehler(e.what(), e.NichtLeitcodierbar, pruefung.Probleme, emp);
    throw;
  } catch (...) {
    anspruchAufgeben(repo.DB, id);
    throw;
  }
  if (r.Label.empty()) {
    anspruchAufgeben(repo.DB, id);
    throw Error("der Paketdienst hat kein Etikett geliefert");
  }
  const std::string pfad = LabelStoragePath(c, r.TrackingNumber, r.LabelFormat, std::chrono::system_clock::now());
  try {
    // Whole under its name and on the disk, folder entry included, before
    // the row below says "created": a power cut then leaves a pending row
    // or a label with its file, never a created row without one.
    uploadpath::Schreiben(uploads, pfad, r.Label);
  } catch (const std::exception& e) {
    // A paid label without its file is of no use: taken back at the carrier.
    amTraegerZuruecknehmen(*adapter, k, c, r);
    anspruchAufgeben(repo.DB, id);
    throw Error(std::string("Paketschein konnte nicht abgelegt werden und wurde storniert: ") + e.what());
  }
  std::string roh = r.RawResponse;
  if (roh.size() > 16000) roh = roh.substr(0, 16000) + "…";
  std::string fmt = toUpper(trim(r.LabelFormat));
  if (fmt.empty()) fmt = "PDF";
  try {
    const auto n = repo.DB
                       .exec(
                           "UPDATE `shipping_shipments` SET `status` = 'created', `tracking_number` = ?, "
                           "`carrier_shipment_id` = ?, `tracking_url` = ?, `label_path` = ?, `label_format` = ?, "
                           "`raw_response` = ?, `address_warning` = ? WHERE `id` = ? AND `status` = 'pending'",
                           {textOderNull(r.TrackingNumber), textOderNull(r.CarrierShipmentID),
                            textOderNull(TrackingURL(c.Carrier, r.TrackingNumber)), pfad, fmt, textOderNull(roh),
                            textOderNull(AnschriftHinweis(&r)), id})
                       .rowsAffected;
    if (n != 1) throw Error("der vorgemerkte Paketschein fehlt");
  } catch (const std::exception& e) {
    std::error_code ec;
    fs::remove(uploadpath::Resolve(uploads, pfad), ec);
    amTraegerZuruecknehmen(*adapter, k, c, r);
    anspruchAufgeben(repo.DB, id);
    throw Error(std::string("Paketschein konnte nicht gespeichert werden: ") + e.what());
  }
  return GetShipment(repo.DB, id);
}

Shipment CancelShipment(const Repository& repo, const Kontext& k, int64_t shipmentID, int64_t userID) {
  Shipment s = GetShipment(repo.DB, shipmentID);
  if (s.Status == kStatusCancelled || s.Status == kStatusCancelling)
    throw Conflict("der Paketschein ist bereits storniert");
  if (s.AusShop())
    throw Refused(
        "dieser Paketschein wurde im Shop erstellt und lässt sich nur dort stornieren – der nächste Shop-Abgleich "
        "übernimmt das Storno");
  if (s.Status != kStatusCreated) throw Conflict("der Paketschein ist noch nicht fertig erstellt");
  Connection c;
  try {
    c = repo.GetConnection(s.CarrierID);
  } catch (const std::exception&) {
    rethrowWrapped("Schnittstelle nicht gefunden");
  }
  auto adapter = BuildAdapter(repo, c);
  // The claim: only one cancellation of a row reaches the carrier.
  if (repo.DB
          .exec("UPDATE `shipping_shipments` SET `status` = 'cancelling' WHERE `id` = ? AND `status` = 'created'",
                {shipmentID})
          .rowsAffected != 1)
    throw Conflict("der Paketschein ist bereits storniert");
  try {
    adapter->Cancel(k, s);
  } catch (...) {
    repo.DB.exec("UPDATE `shipping_shipments` SET `status` = 'created' WHERE `id` = ? AND `status` = 'cancelling'",
                 {shipmentID});
    throw;
  }
  MarkCancelled(repo.DB, shipmentID, userID);
  return GetShipment(repo.DB, shipmentID);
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
