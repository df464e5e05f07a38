// An offer draft from a bill's positions, linked line by line to them.
#include "anschrift/zeichen.h"
#include "betriebe/belege/belege.h"
#include "betriebe/gaeb/gaeb_intern.h"
#include "betriebe/gaeb/gaeb_lv.h"
#include "betriebe/kunden/kunden_belege.h"
#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "gaeb/gaeb.h"

namespace kh::betriebe {

namespace {

std::string angebotKurzbeschreibung(const GaebPosition& p) {
  std::vector<std::string> teile;
  if (std::string art = p.ArtLabel(); !art.empty()) teile.push_back(art);
  if (p.MengeOffen && p.Menge == 0) {
    std::string einheit = anschrift::trimLeer(p.Einheit);
    teile.push_back("Einheitspreis je " + (einheit.empty() ? std::string("Einheit") : einheit));
  }
  for (const gaeb::Bieterangabe& b : p.Bieter) {
    std::string text = anschrift::trimLeer(b.Text);
    if (text.empty()) continue;
    std::string frage = anschrift::trimLeer(b.Frage);
    if (frage.empty()) frage = "Angabe";
    if (frage.back() == ':') frage.pop_back();
    teile.push_back(anschrift::trimLeer(frage + ": " + text));
  }
  return join(teile, " \u00B7 ");
}

// One line of the offer with the bill item it comes from and the ordinal
// number it is linked by: a sub-description's line carries its lead item
// and the lead's ordinal number, "/" and its own number, which no ordinal
// number contains.
struct angebotsZeile {
  const GaebPosition* p = nullptr;
  std::string oz;
};

// Links the document and its n-th line to the bill and the n-th line's
// item, on the caller's transaction.
void belegVerknuepfen(db::Tx& tx, int64_t docID, int64_t lvID, const std::vector<angebotsZeile>& zeilen) {
  tx.exec("UPDATE `documents` SET `gaeb_lv_id` = ? WHERE `id` = ?", {lvID, docID});
  for (size_t n = 0; n < zeilen.size(); n++) {
    auto r = tx.exec("UPDATE `document_items` SET `gaeb_item_id` = ?, `gaeb_oz` = ? WHERE `document_id` = ? AND "
                     "`position` = ?",
                     {zeilen[n].p->ID, gaebTextOderNull(zeilen[n].oz, 40), docID, static_cast<int64_t>(n + 1)});
    if (r.rowsAffected != 1)
      throw Error("Angebotsposition " + std::to_string(n + 1) + " konnte nicht verknüpft werden");
  }
}

std::string prozentText(double x) {
  std::string t = gaeb::dez(3, x);
  while (t.back() == '0') t.pop_back();
  if (t.back() == '.') t.pop_back();
  return replaceAll(t, ".", ",");
}

}  // namespace

int64_t GaebRepository::AngebotAusLV(const DocumentRepository& docs, const Betrieb& b, const GaebLV& lv,
                                     const std::vector<int64_t>& auswahl, bool mitBedarf, bool mitAlternativ,
                                     int64_t customerID, double steuersatz, int64_t userID) const {
  const std::vector<GaebPosition> positionen = Positionen(lv.ID);
  const int64_t kunde = customerID >= 1 ? customerID : lv.CustomerID.value_or(0);
  if (kunde <= 0) throw Invalid("bitte dem Leistungsverzeichnis zuerst einen Kunden (Auftraggeber) zuordnen");

  std::vector<const GaebPosition*> gewaehlt;
  for (const GaebPosition& p : positionen) {
    if ((p.Art != "position" && p.Art != "zuschlag") || p.NichtAngeboten) continue;
    if (!auswahl.empty()) {
      if (std::find(auswahl.begin(), auswahl.end(), p.ID) != auswahl.end()) gewaehlt.push_back(&p);
      continue;
    }
    if (p.Bedarf == "WithoutTotal" && !mitBedarf) continue;
    if (p.Alternative && !mitAlternativ) continue;
    gewaehlt.push_back(&p);
  }
  std::vector<angebotsZeile> zeilen;
  if (gewaehlt.empty())
    throw Invalid(
        "keine Positionen zum Übernehmen ausgewählt (deaktivierte Positionen „nicht anbieten“ werden nicht "
        "übernommen)");

  DocumentInput in;
  in.CustomerID = kunde;
  in.DocumentDate = uhr::heuteISO();
  in.TaxRate = steuersatz <= 0 ? 19 : steuersatz;
  for (const GaebPosition* p : gewaehlt) {
    DocumentItemInput z;
    std::string kurz = anschrift::trimLeer(p->Kurztext);
    z.Name = gaebSchnitt(p->OZ + " " + (kurz.empty() ? std::string("Position") : kurz), 255);
    z.Description = p->Langtext;
    if (p->Art == "zuschlag") {
      // The markup as one line of its amount, as the bill totals it.
      z.UnitCode = "LS";
      z.Quantity = 1;
      z.UnitPriceNet = p->GP;
      z.ShortDescription = "Zuschlag " + prozentText(p->Zuschlag) + " % auf die vorangehenden Positionen";
      in.Items.push_back(std::move(z));
      zeilen.push_back({p, p->OZ});
      continue;
    }
    z.UnitCode = gaeb::EinheitZuCode(p->Einheit);
    z.Quantity = p->Menge;
    z.UnitPriceNet = p->EP;
    z.VariantID = p->VariantID.value_or(0);
    z.ShortDescription = angebotKurzbeschreibung(*p);
    in.Items.push_back(std::move(z));
    zeilen.push_back({p, p->OZ});
    // The sub-descriptions under their lead item, with their quantities;
    // they are priced by the lead item's unit price.
    for (const gaeb::Unterbeschreibung& u : p->Unter) {
      DocumentItemInput t;
      std::string ukurz = anschrift::trimLeer(u.Kurztext);
      t.Name = gaebSchnitt(p->OZ + "/" + u.Nr + " " + (ukurz.empty() ? std::string("Unterbeschreibung") : ukurz), 255);
      t.Description = u.Langtext;
      t.UnitCode = gaeb::EinheitZuCode(u.Einheit.empty() ? p->Einheit : u.Einheit);
      t.Quantity = u.Menge;
      t.UnitPriceNet = 0;
      t.ShortDescription = "Unterbeschreibung " + u.Nr + " zu " + p->OZ + ", im Preis der Position enthalten";
      in.Items.push_back(std::move(t));
      zeilen.push_back({p, p->OZ + "/" + u.Nr});
    }
  }
  in.ProjectID = lv.ProjectID.value_or(0);
  in.ContractNumber = anschrift::trimLeer(lv.ContractNo);
  in.Reference = gaebSchnitt(join(nichtLeereTexte({lv.AwardNo, lv.ProjectLabel}), " \u00B7 "), 250);
  in.CreatedBy = userID;
  in.OhneKundenPauschal = true;

  // Offer, links and the bill's update in one transaction: a failure
  // leaves no offer behind, and no offer exists without its links.
  const TypedDocumentDraft entwurf = docs.prepareTyped(b.ID, "offer", in);
  return db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    const int64_t id = docs.createTypedTx(tx, b.ID, entwurf);
    belegVerknuepfen(tx, id, lv.ID, zeilen);
    tx.exec("UPDATE `gaeb_lvs` SET `offer_id` = ?, `customer_id` = COALESCE(`customer_id`, ?) WHERE `id` = ?",
            {id, kunde, lv.ID});
    tx.commit();
    return id;
  });
}

}  // namespace kh::betriebe
