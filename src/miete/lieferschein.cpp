// The delivery note of a rental contract: the lines still out or reserved,
// without prices (the rent is billed by its duration through the contract),
// created and linked to the contract in one transaction.
#include "betriebe/belege/belege.h"
#include "common/error.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "miete/intern.h"
#include "miete/miete.h"

namespace kh::miete {

// Reads the contract, builds one document item per line not yet returned, lets the document
// repository prepare a typed draft, then writes it and the link in one transaction. Returns the id
// of the new document.
int64_t Repository::LieferscheinErstellen(const betriebe::DocumentRepository& docs, int64_t vertragID,
                                          int64_t userID) const {
  // Held until the method returns, so a second call for the same contract in this process waits
  // and then sees the link this one has written.
  const auto sperre = vertragSperren(vertragID);
  const Vertrag v = VertragLaden(vertragID);
  if (v.Status == "cancelled") throw Refused("der Mietvorgang ist abgeschlossen oder storniert");
  // A cancelled delivery note does not count; a new one takes its place in the link.
  if (v.Lieferschein && v.Lieferschein->Status != "cancelled")
    throw Conflict("zum Mietvorgang gibt es bereits einen Lieferschein");
  const std::string t = heute();
  betriebe::DocumentInput in;
  in.CustomerID = v.KundeID;
  in.DocumentDate = t;
  // Dates are ISO text and compare in calendar order. A reservation for 1 April written on 20
  // March gets 1 April, one already due gets today.
  in.DeliveryDate = v.Status == "reserved" && v.Beginn > t ? v.Beginn : t;
  in.ContractNumber = v.Nummer;
  in.Reference = "Mietvorgang " + v.Nummer + (v.Referenz.empty() ? "" : " · " + v.Referenz);
  in.NotesCustomer = "Mietgegenstände laut Mietvorgang " + v.Nummer +
                     ". Abgerechnet wird nach Mietdauer über den Mietvorgang.";
  in.NotesCustomerEnabled = true;
  in.CreatedBy = userID;
  for (const auto& p : v.Positionen) {
    if (!p.Rueckgabe.empty()) continue;
    betriebe::DocumentItemInput it;
    it.SKU = p.Artikelnummer;
    it.Name = ersteZeichen(p.ArtikelName + (p.Inventarnummer.empty() ? "" : " (Inv. " + p.Inventarnummer + ")"), 250);
    std::vector<std::string> teile = {"Mietartikel " + p.Artikelnummer};
    if (!p.Seriennummer.empty()) teile.push_back("Serien-Nr. " + p.Seriennummer);
    teile.push_back((v.Status == "reserved" ? "Ausgabe geplant " : "Mietbeginn ") + DatumDE(p.Beginn));
    // The line's own planned end wins over the contract's; if both are empty the text leaves it
    // out.
    const std::string ende = p.GeplantesEnde.empty() ? v.GeplantesEnde : p.GeplantesEnde;
    if (!ende.empty()) teile.push_back("geplante Rückgabe " + DatumDE(ende));
    it.Description = join(teile, " · ");
    it.UnitCode = "C62";
    it.Quantity = p.Menge;
    it.TaxRate = p.Steuersatz;
    in.Items.push_back(std::move(it));
  }
  if (in.Items.empty()) throw Refused("alle Positionen sind bereits zurückgegeben");
  // Prepared once outside the transaction, so a retry repeats only the writes.
  std::optional<betriebe::TypedDocumentDraft> entwurf;
  try {
    entwurf = docs.prepareTyped(v.BetriebID, "delivery_note", in);
  } catch (...) {
    rethrowWrapped("Lieferschein konnte nicht erstellt werden");
  }
  return db::mitWiederholung([&] {
    return DB.transaction([&](db::Tx& tx) {
      int64_t doc = 0;
      try {
        doc = docs.createTypedTx(tx, v.BetriebID, *entwurf);
      } catch (const std::exception& e) {
        // Passed on unwrapped so that mitWiederholung still sees the original exception and can
        // start the transaction again.
        if (db::isTransient(e)) throw;
        rethrowWrapped("Lieferschein konnte nicht erstellt werden");
      }
      // In the same transaction as the document, so no delivery note remains without its contract
      // if this update fails.
      tx.exec("UPDATE `rental_contracts` SET `delivery_document_id` = ?, `updated_at` = ? WHERE `id` = ?",
              {doc, jetzt(), vertragID});
      return doc;
    });
  });
}

}  // namespace kh::miete
