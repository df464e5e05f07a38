#include "shipping/service.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <map>
#include <set>
#include <functional>
#include <memory>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "db/inliste.h"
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

// What the claims of a chunk find of its documents: the document rows
// locked (on MariaDB; SQLite has one writer) in the order of their ids, so
// that two chunks over the same documents wait for each other instead of
// both passing, and the labels pending or created for them.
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
  // A locking read: a plain one would read the transaction's snapshot,
  // which may have begun before another request completed its label.
  for (const auto& z : tx.query("SELECT `document_id`, `status` FROM `shipping_shipments` WHERE `document_id` IN (" +
                                    liste + ") AND `status` IN ('pending', 'created')" + sperre,
                                p))
    (z.get<std::string>(1) == kStatusPending ? b.pending : b.created).insert(z.get<int64_t>(0));
  return b;
}

// The claim of a label: a pending row, refused while another pending row
// of the same document exists (b as belegeSperren found it, with the
// chunk's own claims added).
int64_t beanspruchen(db::Tx& tx, BelegStand& b, const IssueRequest& req, const Address& emp, const Address& abs,
                     double gewicht, const std::string& produkt) {
  if (req.DocumentID > 0) {
    if (b.pending.count(req.DocumentID))
      throw Conflict("für diesen Beleg wird gerade ein Paketschein erstellt – bitte einen Moment warten");
    if (req.NurOhneLabel && b.created.count(req.DocumentID)) throw ErrLabelVorhanden();
    b.pending.insert(req.DocumentID);
  }
  return tx
      .exec(
          "INSERT INTO `shipping_shipments` (`betrieb_id`, `carrier_id`, `document_id`, `customer_id`, "
          "`contact_id`, `shop_order_id`, `status`, `product_code`, `weight_kg`, `length_cm`, `width_cm`, "
          "`height_cm`, `reference`, `recipient_name1`, `recipient_name2`, `recipient_addition`, "
          "`recipient_street`, `recipient_house_no`, `recipient_zip`, `recipient_city`, `recipient_country`, "
          "`recipient_email`, `recipient_phone`, `sender_json`, `created_by`) VALUES (?, ?, ?, ?, ?, ?, "
          "'pending', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {req.Verbindung->BetriebID, req.Verbindung->ID, zahlOderNull(req.DocumentID), zahlOderNull(req.CustomerID),
           zahlOderNull(req.ContactID), zahlOderNull(req.ShopOrderID), textOderNull(produkt),
           gewicht > 0 ? db::Value(rundeGramm(gewicht)) : db::Value(), zahlOderNull(req.Paket.LengthCm),
           zahlOderNull(req.Paket.WidthCm), zahlOderNull(req.Paket.HeightCm), textOderNull(req.Paket.Reference),
           emp.Name1, textOderNull(emp.Name2), textOderNull(emp.Addition), emp.Street, textOderNull(emp.HouseNo),
           emp.Zip, emp.City, toUpper(emp.Country), textOderNull(emp.Email), textOderNull(emp.Phone),
           AddressToJSON(abs), zahlOderNull(req.CreatedBy)})
      .lastInsertId;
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
  int64_t id = 0;  // the pending row
  LabelResult r;
  std::string pfad;        // stored path of the label file
  fs::path datei;          // the file written
  bool freigeben = false;  // the claim goes: the carrier holds no label of it (any more)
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
  pruefeHoechstgewicht(profil, produkt, c.Info().Products, gewicht, s);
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
      a->id = beanspruchen(tx, stand, *a->req, a->emp, a->abs, a->gewicht, a->lr.Product);
    } catch (const Conflict&) {
      a->fehler = std::current_exception();
    }
  }
}

// The claims of a chunk in a transaction of their own: one commit for all.
void alleBeanspruchen(const db::DB& db, std::vector<Auftrag*>& auftraege) {
  db::mitWiederholung([&] { db.transaction([&](db::Tx& tx) { beanspruchenIn(tx, auftraege); }); });
}

void amTraegerZuruecknehmen(const Kontext& k, Auftrag& a) {
  amTraegerZuruecknehmen(*a.adapter, k, *a.req->Verbindung, a.r);
}

void dateiEntfernen(Auftrag& a) {
  std::error_code ec;
  if (!a.datei.empty()) fs::remove(a.datei, ec);
  if (ec) log::line(log::kWarnung, "Paketschein " + a.r.TrackingNumber + ": Datei nicht entfernt: " + ec.message());
}

// The carrier's label for a claimed document, its file written (not yet
// synced). Failures end up in the order; a label that cannot be stored is
// taken back at the carrier at once.
void beimTraegerHolen(const Kontext& k, uploadpath::Stapelablage& ablage, Auftrag& a) {
  try {
    a.r = a.adapter->CreateLabel(k, a.lr);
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
  if (a.r.Label.empty()) {
    a.freigeben = true;
    a.fehler = std::make_exception_ptr(Error("der Paketdienst hat kein Etikett geliefert"));
    return;
  }
  a.pfad = LabelStoragePath(*a.req->Verbindung, a.r.TrackingNumber, a.r.LabelFormat, std::chrono::system_clock::now());
  try {
    a.datei = ablage.Schreiben(a.pfad, a.r.Label);
  } catch (const std::exception& e) {
    // A paid label without its file is of no use: taken back at the carrier.
    amTraegerZuruecknehmen(k, a);
    a.freigeben = true;
    a.fehler = std::make_exception_ptr(
        Error(std::string("Paketschein konnte nicht abgelegt werden und wurde storniert: ") + e.what()));
  }
}

// Marks the stored labels created and drops the claims given up, inside
// tx. A row that cannot be completed is left to the caller (its claim stays
// until the carrier has taken the label back).
void abschliessenIn(db::Tx& tx, std::vector<Auftrag*>& abgelegt, std::vector<Auftrag*>& aufgegeben,
                    std::vector<std::pair<Auftrag*, std::string>>& nichtAbgeschlossen) {
  nichtAbgeschlossen.clear();
  for (Auftrag* a : abgelegt) {
    std::string roh = a->r.RawResponse;
    if (roh.size() > 16000) roh = roh.substr(0, 16000) + "…";
    std::string fmt = toUpper(trim(a->r.LabelFormat));
    if (fmt.empty()) fmt = "PDF";
    try {
      const auto n =
          tx.exec(
                "UPDATE `shipping_shipments` SET `status` = 'created', `tracking_number` = ?, "
                "`carrier_shipment_id` = ?, `tracking_url` = ?, `label_path` = ?, `label_format` = ?, "
                "`raw_response` = ?, `address_warning` = ? WHERE `id` = ? AND `status` = 'pending'",
                {textOderNull(a->r.TrackingNumber), textOderNull(a->r.CarrierShipmentID),
                 textOderNull(TrackingURL(a->req->Verbindung->Carrier, a->r.TrackingNumber)), a->pfad, fmt,
                 textOderNull(roh), textOderNull(AnschriftHinweis(&a->r)), a->id})
              .rowsAffected;
      if (n != 1) nichtAbgeschlossen.emplace_back(a, "der vorgemerkte Paketschein fehlt");
    } catch (const std::exception& e) {
      // A deadlock ends the transaction: the whole completion again.
      if (db::isTransient(e)) throw;
      nichtAbgeschlossen.emplace_back(a, e.what());
    }
  }
  for (Auftrag* a : aufgegeben)
    tx.exec("DELETE FROM `shipping_shipments` WHERE `id` = ? AND `status` = 'pending'", {a->id});
}

void nichtGespeichert(const Kontext& k, const db::DB& db, Auftrag& a, const std::string& grund) {
  dateiEntfernen(a);
  amTraegerZuruecknehmen(k, a);
  anspruchAufgeben(db, a.id);
  a.fehler = std::make_exception_ptr(Error("Paketschein konnte nicht gespeichert werden: " + grund));
}

// One chunk of a batch on its way: its orders, their adapters, and where
// each order stands.
struct Teil {
  std::vector<Auftrag> auftraege;
  std::map<int64_t, std::unique_ptr<Adapter>> adapter;  // by connection
  std::vector<Auftrag*> bereit, abgelegt, aufgegeben;
};

// Everything of the chunk's labels that can be checked before a claim.
void vorbereitenTeil(const Repository& repo, const std::vector<IssueRequest>& reqs, size_t von, size_t bis, Teil& t) {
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
      amTraegerZuruecknehmen(kontext(), *a);
      a->fehler = std::make_exception_ptr(
          Error(std::string("Paketschein konnte nicht abgelegt werden und wurde storniert: ") + e.what()));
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
    for (Auftrag* a : t.aufgegeben) anspruchAufgeben(repo.DB, a->id);
    t.abgelegt.clear();
    nichtAbgeschlossen.clear();
  }
  for (auto& [a, grund] : nichtAbgeschlossen) nichtGespeichert(kontext(), repo.DB, *a, grund);
  std::vector<int64_t> ids;
  for (Auftrag* a : t.abgelegt)
    if (!a->fehler) ids.push_back(a->id);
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
      if (auto it = gelesen.find(a.id); it != gelesen.end()) e.Sendung = std::move(it->second);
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
