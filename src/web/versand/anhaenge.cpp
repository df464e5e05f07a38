// The attachments of a shipment notification: the related invoice and
// delivery note (as PDF, XML or in the customer's own format), found from
// the shipment's document, its parent or its follow-ups.
#include "betriebe/belege/beleg_bezuege.h"
#include "betriebe/belege/belege.h"
#include "betriebe/kunden/kunden.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "settings/settings.h"
#include "shop/rechnungsupload.h"
#include "web/belege/beleg_vorbereitung.h"
#include "web/belege/geschaeftsdokumente_xml.h"
#include "web/belege/versandformat.h"
#include "web/dateiname.h"
#include "web/server.h"
#include "web/versand/versand.h"

namespace kh::web {
namespace {

betriebe::DocumentRepository belegRepo(Server& s) { return betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir); }

// Gives the document's customer, or none if it has no customer or the customer is gone. Other
// errors pass through to the caller.
std::optional<betriebe::Customer> kundeVon(Server& s, const betriebe::Document& d) {
  if (d.CustomerID <= 0) return std::nullopt;
  try {
    return s.Customers->GetOhneZaehler(d.CustomerID, betriebe::BetriebFreigabe::Alle());
  } catch (const NotFound&) {
    // a customer deleted meanwhile: none
    return std::nullopt;
  }
}

// The format decides which files are built: "pdf" when called from belegAlsPDF, the customer's own
// format when called from sendungsAnhaenge.
std::vector<mail::Attachment> lieferscheinAnhaenge(Server& s, betriebe::Document& d, const std::string& format) {
  const auto b = betriebForPdf(s, d);
  const auto empf = documentRecipient(s, d);
  return geschaeftsdokumentAnhaenge(s, d, b, &empf.Recipient, empf.AddressBlock, format,
                                    "Lieferschein_" + sanitizeDocumentNumber(d.DocumentNumber) + ".pdf");
}

// Anything but an invoice or credit note is treated as a delivery note and always built as PDF.
// Invoices follow the format chosen for the document and its customer, so the result need not be a
// plain PDF.
std::vector<mail::Attachment> belegAlsPDF(Server& s, betriebe::Document& d) {
  if (d.DocumentType != "invoice" && d.DocumentType != "credit_note") return lieferscheinAnhaenge(s, d, "pdf");
  const auto b = betriebForPdf(s, d);
  const auto empf = documentRecipient(s, d);
  const auto kunde = kundeVon(s, d);
  const auto wahl = versandformatFuer(s, d, kunde ? &*kunde : nullptr);
  return rechnungsAnhaenge(s, d, b, &empf.Recipient, empf.AddressBlock, wahl.Format,
                           "Rechnung_" + sanitizeDocumentNumber(d.DocumentNumber) + ".pdf");
}

std::vector<mail::Attachment> belegAlsXML(Server& s, betriebe::Document& d) {
  auto x = geschaeftsdokumentXML(s, d, "");
  return {{x.DateiName, x.XML}};
}

}  // namespace

// The document linked directly to the shipment wins over the one found through its shop order. 0
// means none; a failed lookup is logged and also gives 0, so the notification can still go out
// without attachments.
int64_t sendungsBeleg(Server& s, const shipping::Shipment& sh) {
  if (sh.DocumentID.value_or(0) > 0) return *sh.DocumentID;
  if (sh.ShopOrderID.value_or(0) <= 0) return 0;
  try {
    return shop::BelegDerBestellung(s.DB, *sh.ShopOrderID).value_or(0);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Beleg der Shop-Bestellung " + std::to_string(*sh.ShopOrderID) + ": " + e.what());
    return 0;
  }
}

// Returns either a document with an empty reason or no document with the reason, worded so that it
// fits into the hint for the user.
std::pair<std::optional<betriebe::Document>, std::string> verwandterBeleg(Server& s, int64_t documentID,
                                                                           const std::string& typ) {
  if (documentID < 1) return {std::nullopt, "die Sendung ist keinem Beleg zugeordnet"};
  const auto repo = belegRepo(s);
  betriebe::Document d;
  try {
    d = repo.Get(documentID);
  } catch (const NotFound&) {
    return {std::nullopt, "der Beleg der Sendung ist nicht mehr vorhanden"};
  }
  // The order is the preference: the document itself, its parent, then its follow-ups; the first
  // usable one wins. For a shipment of delivery note 12 whose parent is the locked invoice 10,
  // asking for "invoice" puts 10 first and returns it. The parent is added whatever its type, as
  // the loop below filters by type.
  std::vector<int64_t> kandidaten;
  if (d.DocumentType == typ) kandidaten.push_back(d.ID);
  if (d.ParentDocumentID.value_or(0) > 0) kandidaten.push_back(*d.ParentDocumentID);
  try {
    for (const int64_t id : betriebe::FolgebelegeDerArt(repo, documentID, typ)) kandidaten.push_back(id);
  } catch (const std::exception& e) {
    // A failed search for follow-ups keeps the candidates gathered so far.
    log::line(log::kFehler, "Belege zu " + std::to_string(documentID) + ": " + e.what());
  }
  bool offen = false;
  for (int64_t id : kandidaten) {
    betriebe::Document k;
    try {
      k = repo.Get(id);
    } catch (const NotFound&) {
      // a document deleted meanwhile is no candidate
      continue;
    }
    // Cancelled documents are skipped silently, whether marked by their status or by a cancelling
    // document, so they never count as "not yet finalised".
    if (k.DocumentType != typ || k.Status == "cancelled" || k.CancelledByDocumentID.value_or(0) > 0) continue;
    // Only locked documents go out to customers. An open one is merely remembered, as a later
    // candidate may be locked.
    if (k.IsLocked) return {k, ""};
    offen = true;
  }
  return {std::nullopt, offen ? "noch nicht finalisiert" : "kein zugehöriger Beleg vorhanden"};
}

// Collects files, hints about what is missing and the IDs of the attached invoices. A missing or
// failing attachment becomes a hint and does not stop the others.
SendungsAnhaenge sendungsAnhaenge(Server& s, const shipping::Shipment& sh) {
  SendungsAnhaenge out;
  const auto an = [&](const char* k) { return settings::Get(s.DB, k, "0") == "1"; };
  bool rechnung = an("shipping_notify_attach_invoice"), lieferschein = an("shipping_notify_attach_delivery_note"),
       xml = an("shipping_notify_attach_delivery_xml");
  // With all three switches off, no document is looked up at all.
  if (!rechnung && !lieferschein && !xml) return out;
  const int64_t beleg = sendungsBeleg(s, sh);
  std::string kundenformat;
  if (lieferschein || xml) {
    auto [ls, grund] = verwandterBeleg(s, beleg, "delivery_note");
    if (ls)
      if (auto k = kundeVon(s, *ls)) kundenformat = trim(k->KundenVersandformat("delivery_note"));
    // A format set for the customer replaces both delivery note variants with a single one. If
    // only the XML switch is on, lieferschein becomes true and xml false, so the note goes out
    // once, in the customer's format.
    if (!kundenformat.empty()) {
      lieferschein = true;
      xml = false;
    }
  }
  const std::string nummer = trim(sh.TrackingNumber.value_or(""));
  // One row per possible attachment; the two delivery note rows differ only in the switch, the
  // label and alsXML.
  struct Kandidat {
    bool an;
    const char *typ, *label;
    bool alsXML;
  };
  for (const Kandidat& k : {Kandidat{rechnung, "invoice", "Rechnung", false},
                            Kandidat{lieferschein, "delivery_note", "Lieferschein", false},
                            Kandidat{xml, "delivery_note", "Lieferschein (XML)", true}}) {
    if (!k.an) continue;
    auto [d, grund] = verwandterBeleg(s, beleg, k.typ);
    if (!d) {
      out.Hinweise.push_back(nummer + ": " + k.label + " nicht angehängt – " + grund + ".");
      continue;
    }
    // Building happens inside the try, so one document that cannot be rendered leaves the
    // remaining rows untouched.
    try {
      auto dateien = k.alsXML ? belegAlsXML(s, *d)
                     : (std::string(k.typ) == "delivery_note" && !kundenformat.empty()) ? lieferscheinAnhaenge(s, *d, kundenformat)
                                                                                         : belegAlsPDF(s, *d);
      for (auto& f : dateien) out.Dateien.push_back(std::move(f));
      // Reached only after the files were built, so the list never names an invoice that was not
      // attached. The conversion to std::string compares the text; two char pointers would compare
      // addresses.
      if (std::string(k.typ) == "invoice") out.Rechnungen.push_back(d->ID);
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Anhang ") + k.label + " " + d->DocumentNumber + " zur Sendung " +
                                  std::to_string(sh.ID) + ": " + e.what());
      out.Hinweise.push_back(nummer + ": " + k.label + " " + d->DocumentNumber + " nicht angehängt – " + e.what() + ".");
    }
  }
  return out;
}

}  // namespace kh::web
