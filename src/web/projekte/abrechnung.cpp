// Billing of project entries: the open entries become invoice lines
// (travel entries grouped, offers and delivery notes by their items), the
// lines go into a new draft or behind the lines of an existing one, and the
// entries are marked or reserved, all in one transaction.
#include "betriebe/artikel/variantenauswahl.h"
#include "betriebe/belege/beleg_abfragen.h"
#include "betriebe/kunden/kundenauswahl.h"
#include "betriebe/stamm/datensatz_betrieb.h"
#include "projects/projekt_abfragen.h"
#include "web/projekte/abrechnung.h"

#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <sstream>
#include <set>

#include "auth/service.h"
#include "betriebe/artikel/preise.h"
#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/belege.h"
#include "betriebe/belege/belegwerkzeuge.h"
#include "betriebe/lager/lager.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "common/uhr.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "fmtde/text.h"
#include "httpd/helpers.h"
#include "money/money.h"
#include "pdfsig/pdfsig.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/projekte/projekte.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

using betriebe::PreparedDocumentItem;
using money::RoundN;

// Tax category and rate of a line under the invoice's tax scheme.
void steuerSetzen(PreparedDocumentItem& z, double satz, const std::string& schema) {
  // The scheme of the invoice outranks the line's own rate: under each scheme named here the rate
  // becomes 0 whatever the entry carried. Only for other schemes does the rate decide, with "S"
  // above zero and "Z" otherwise.
  if (schema == "margin_scheme" || schema == "small_business") {
    z.TaxCategory = "E";
    z.TaxRate = 0;
  } else if (schema == "reverse_charge" || schema == "intra_eu") {
    z.TaxCategory = "AE";
    z.TaxRate = 0;
  } else if (schema == "export") {
    z.TaxCategory = "O";
    z.TaxRate = 0;
  } else if (satz > 0) {
    z.TaxCategory = "S";
    z.TaxRate = satz;
  } else {
    z.TaxCategory = "Z";
    z.TaxRate = 0;
  }
  // LineNet and UnitPriceNet must be set before this function is called. The line's tax comes from
  // its net sum, not from the gross unit price: 100.00 net at 19 % gives 19.00 tax and 119.00
  // gross. Unit prices keep four digits, so 12.3456 net becomes 14.6913 gross.
  z.LineTax = RoundN(z.LineNet * z.TaxRate / 100, 2);
  z.UnitPriceGross = RoundN((1 + z.TaxRate / 100) * z.UnitPriceNet, 4);
  z.LineGross = RoundN(z.LineTax + z.LineNet, 2);
}

// Cuts to at most 250 characters, counted as UTF-8 characters and not as bytes, so an umlaut at
// the limit is not split in half. The lead byte tells the length: below 0x80 one byte, below 0xE0
// two, below 0xF0 three, otherwise four.
std::string erste250(const std::string& s) {
  size_t zeichen = 0, i = 0;
  while (i < s.size() && zeichen < 250) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++zeichen;
  }
  // A text that breaks off inside a character can push the index past its end, so it is capped at
  // the size.
  return s.substr(0, std::min(i, s.size()));
}


// Turns the lines of an offer or a delivery note into invoice lines. An offer keeps its agreed
// prices and discounts, while a delivery note is priced anew. Lines whose id is in ohne are
// skipped; that is how an offer line already covered by another entry stays off the invoice.
std::vector<PreparedDocumentItem> belegZeilen(db::Session& tx, int64_t beleg, const std::string& schema, bool angebot,
                                              int64_t kunde, int64_t projekt, const std::set<int64_t>& ohne = {}) {
  if (!angebot && !betriebe::BelegVorhanden(tx, beleg)) throw db::NoRows();
  std::vector<PreparedDocumentItem> out;
  for (const auto& r : betriebe::ZeilenDesBelegs(tx, beleg)) {
    if (ohne.count(r.ID)) continue;
    PreparedDocumentItem z;
    z.VariantID = r.VariantID;
    z.SKU = r.SKU;
    z.Name = erste250(r.Name);
    z.ShortDescription = r.ShortDescription;
    z.Description = r.Description;
    z.Quantity = r.Quantity;
    // A stored quantity of 0 counts as one piece, and a missing unit becomes C62, the standard
    // code for a piece.
    if (z.Quantity == 0) z.Quantity = 1;
    z.UnitCode = r.UnitCode;
    if (z.UnitCode.empty()) z.UnitCode = "C62";
    z.UnitPriceNet = r.UnitPriceNet;
    if (angebot) {
      z.DiscountPct = r.DiscountPct;
      z.DiscountAmount = r.DiscountAmount;
      // The net sum deducts the discount amount alone; the percentage is carried along and not
      // applied a second time. Ten pieces at 12.50 with 5.00 off give 120.00.
      z.LineNet = RoundN(z.UnitPriceNet * z.Quantity - z.DiscountAmount, 2);
    } else {
      // A delivery note is billed at the article prices of today.
      if (z.VariantID > 0) {
        const auto np = betriebe::ArtikelNettopreis(tx, z.VariantID, kunde, projekt);
        // Without a price above zero for this customer and project, the price written on the
        // delivery note stands.
        if (np.Gefunden && np.Preis > 0) z.UnitPriceNet = np.Preis;
      }
      z.LineNet = RoundN(z.UnitPriceNet * z.Quantity, 2);
    }
    // Keeps the link from the invoice line back to the offer or delivery note it came from.
    z.SourceDocumentID = beleg;
    // The line keeps its position of the bill of quantities, so that the
    // invoice's GAEB file finds it (a sub-description's line too).
    z.GaebItemID = r.GaebItemID;
    z.GaebOZ = r.GaebOZ;
    steuerSetzen(z, r.TaxRate, schema);
    out.push_back(std::move(z));
  }
  return out;
}

}  // namespace

// Turns locked entries into invoice lines and collects what the later steps need: entry ids to
// mark, the service period, and the offers, delivery notes and material to follow up. Travel lines
// come first, then the other entries in their given order. It also writes corrected entry amounts
// through tx, so it belongs inside the transaction that creates or extends the invoice.
projektAbrechnung projektAbrechnungAufbereiten(db::Session& tx, const projects::Project& p,
                                               const std::vector<projects::BillableEntry>& eintraege,
                                               const std::string& schema, const std::set<int64_t>& ohneZeilen) {
  projektAbrechnung a;
  struct Gruppe {
    double menge = 0, preis = 0, satz = 0;
    std::string einheit;
    std::vector<int64_t> ids;
    std::vector<std::string> daten;
  };
  std::vector<Gruppe> gruppen;
  std::vector<const projects::BillableEntry*> andere;
  std::string lieferung;
  for (const auto& e : eintraege) {
    a.EntryIDs.push_back(e.ID);
    const std::string d = trim(e.EntryDate);
    if (d.size() >= 10) {
      // Dates in the form YYYY-MM-DD sort as text, so a string comparison finds the first and last
      // day. Entries with a shorter date do not count, and if none has a date, Von and Bis both
      // stay empty.
      const std::string t = d.substr(0, 10);
      if (a.Von.empty() || t < a.Von) a.Von = t;
      if (a.Bis.empty() || t > a.Bis) a.Bis = t;
    }
    if (e.DeliveryDate && *e.DeliveryDate > lieferung) lieferung = *e.DeliveryDate;
    if (!e.IsTravel) {
      andere.push_back(&e);
      continue;
    }
    // Both values are rounded before they are compared, so that entries with the same price and
    // rate meet as equal doubles and land in one group.
    const double preis = RoundN(e.UnitPrice, 4), satz = RoundN(e.TaxRate, 2);
    std::string einheit = trim(e.UnitCode);
    if (einheit.empty()) einheit = "LS";
    Gruppe* g = nullptr;
    for (auto& x : gruppen)
      if (x.preis == preis && x.satz == satz && x.einheit == einheit) g = &x;
    if (!g) {
      // The pointer into the vector is taken after the insertion and used only within this pass,
      // because the next insertion may move the groups in memory.
      gruppen.push_back({0, preis, satz, einheit, {}, {}});
      g = &gruppen.back();
    }
    // A trip without a quantity counts as one. Three trips with the quantities 0, 1 and 2 at 45.00
    // make one line of 4 units and 180.00 net, described as "3 Termine".
    g->menge += e.Quantity == 0 ? 1 : e.Quantity;
    g->ids.push_back(e.ID);
    g->daten.push_back(e.EntryDate);
  }
  // The latest delivery date among the entries wins; without one, the last service day takes its
  // place.
  a.Lieferung = lieferung.empty() ? a.Bis : lieferung;
  for (const auto& g : gruppen) {
    PreparedDocumentItem z;
    // Negative quantities can bring the sum of a group to zero or below; the line then bills one
    // unit.
    z.Quantity = g.menge > 0 ? g.menge : 1;
    z.UnitPriceNet = g.preis;
    z.LineNet = RoundN(z.Quantity * g.preis, 2);
    z.Name = "Anfahrt";
    z.Description = "Anfahrten: " + std::to_string(g.ids.size()) + " Termin" + (g.ids.size() == 1 ? "" : "e");
    std::vector<std::string> daten;
    // Two trips on one day show that day once. The number of appointments in front still counts
    // the entries, so three trips on two days read "3 Termine" with two dates.
    for (const auto& d : g.daten)
      if (!d.empty() && std::find(daten.begin(), daten.end(), datumDE(d.substr(0, 10))) == daten.end())
        daten.push_back(datumDE(d.substr(0, 10)));
    if (!daten.empty()) z.Description += " (" + join(daten, ", ") + ")";
    z.UnitCode = g.einheit;
    z.ProjectEntryIDs = g.ids;
    steuerSetzen(z, g.satz, schema);
    a.Items.push_back(std::move(z));
  }
  const int64_t kunde = p.CustomerID.value_or(0);
  // Rate names and article numbers are read once per rate and article.
  std::map<int64_t, std::string> satzNamen;
  std::map<int64_t, std::optional<std::string>> artikelnummern;
  for (const auto* e : andere) {
    // Stays empty for other kinds of entry, and also for an offer or delivery note entry that has
    // no source recorded. Such an entry falls through to the plain line below and is billed with
    // its own amount.
    std::optional<int64_t> quelle;
    if (e->EntryType == "offer") quelle = e->SourceOfferID;
    if (e->EntryType == "delivery_note") quelle = e->SourceDeliveryNoteID;
    if (quelle) {
      // A source that is already billed stops the whole run. The exception leaves before the
      // caller's commit, so none of the other entries is billed either, and the message names the
      // entry the user has to deal with.
      if (auto d = betriebe::StandDesBelegs(tx, *quelle); d && d->Status == "billed")
        throw Conflict(d->Nummer + " wurde bereits in eine Rechnung übernommen – bitte die Projekt-Position „" +
                       e->Title + "“ löschen oder als nicht abrechenbar markieren");
    }
    if (e->EntryType == "offer" && quelle && *quelle > 0) {
      double summe = 0;
      for (auto& z : belegZeilen(tx, *quelle, schema, true, kunde, p.ID, ohneZeilen)) {
        z.ProjectEntryIDs = {e->ID};
        summe += z.LineNet;
        a.Items.push_back(std::move(z));
      }
      // Billed, the entry is worth the lines it bills (a line left out for
      // work billed through another entry is not), as a delivery note is.
      summe = RoundN(summe, 2);
      // Amounts less than half a cent apart count as equal, which avoids writing to the database
      // for mere floating point noise.
      if (std::fabs(summe - e->Amount) >= 0.005) projects::EintragsbetragSetzen(tx, e->ID, summe);
      // Remembered so that projektAbrechnungNachlauf can mark the offer as billed; a set, so that
      // it is marked once.
      a.Angebote.insert(*quelle);
      continue;
    }
    if (e->EntryType == "delivery_note" && quelle && *quelle > 0) {
      // No lines are left out here: the exclusions in ohneZeilen are ids of offer lines and are
      // passed on for offers alone.
      auto zeilen = belegZeilen(tx, *quelle, schema, false, kunde, p.ID);
      double summe = 0;
      for (auto& z : zeilen) {
        z.ProjectEntryIDs = {e->ID};
        summe += z.LineNet;
      }
      summe = RoundN(summe, 2);
      // A delivery note whose lines add up to nothing leaves the entry's amount as it was, unlike
      // an offer above.
      if (summe > 0 && std::fabs(summe - e->Amount) >= 0.005)
        projects::EintragsbetragSetzen(tx, e->ID, summe);
      for (auto& z : zeilen) a.Items.push_back(std::move(z));
      a.Lieferscheine.insert(*quelle);
      continue;
    }
    PreparedDocumentItem z;
    z.Quantity = e->Quantity == 0 ? 1 : e->Quantity;
    // The stored amount is what gets billed, and the unit price is derived from it: 100.00 for 3
    // units gives 33.3333.
    z.LineNet = RoundN(e->Amount, 2);
    z.UnitPriceNet = RoundN(z.LineNet / z.Quantity, 4);
    // The entry's own unit price is preferred when it leads to the same amount. 7.5 hours at 60.00
    // give 450.00 and keep 60.00; 3 units at 33.33 give 99.99 instead of 100.00, so the derived
    // 33.3333 stays.
    if (e->UnitPrice != 0 && std::fabs(RoundN(z.Quantity * e->UnitPrice, 2) - z.LineNet) < 0.005)
      z.UnitPriceNet = RoundN(e->UnitPrice, 4);
    std::string titel = e->Title;
    if (e->EntryType == "time" && e->RateID && *e->RateID > 0) {
      // The cache also holds an empty name for a rate that was not found or has none, so the query
      // is not repeated for it and the title gets no bracket.
      auto it = satzNamen.find(*e->RateID);
      if (it == satzNamen.end()) {
        auto name = projects::NameDesStundensatzes(tx, *e->RateID);
        it = satzNamen.emplace(*e->RateID, name ? trim(*name) : std::string()).first;
      }
      if (!it->second.empty()) titel += " (" + it->second + ")";
    }
    z.Name = erste250(titel);
    // substr takes at most the first ten characters, so a time after the day is cut off and a
    // shorter date is used as it is.
    z.ShortDescription = "Leistungsdatum: " + datumDE(e->EntryDate.substr(0, std::min<size_t>(10, e->EntryDate.size())));
    if (e->EntryType == "material" && e->DeliveryDate && !e->DeliveryDate->empty())
      z.ShortDescription = "Liefertermin: " + datumDE(e->DeliveryDate->substr(0, 10));
    z.Description = trim(e->Description.value_or(""));
    z.UnitCode = e->UnitCode;
    if (e->VariantID && *e->VariantID > 0) {
      z.VariantID = *e->VariantID;
      auto it = artikelnummern.find(*e->VariantID);
      if (it == artikelnummern.end()) {
        it = artikelnummern.emplace(*e->VariantID, betriebe::SKUDerVariante(tx, *e->VariantID)).first;
      }
      if (it->second) z.SKU = *it->second;
      // Only material with an article has stock to settle. Its entry id goes to
      // projektAbrechnungNachlauf, which reconciles the project's withdrawal.
      if (e->EntryType == "material") a.Material.push_back(e->ID);
    }
    z.ProjectEntryIDs = {e->ID};
    steuerSetzen(z, e->TaxRate, schema);
    a.Items.push_back(std::move(z));
  }
  // Can happen although entries were given, for example when the one offer among them loses all
  // its lines to ohneZeilen. Throwing here keeps an invoice without lines from being created.
  if (a.Items.empty()) throw Invalid("Keine abrechenbaren Rechnungspositionen gefunden.");
  return a;
}

void projektAbrechnungNachlauf(Server& s, db::Session& tx, const projektAbrechnung& a, int64_t userID) {
  // What went into the invoice is billed; its material now leaves the
  // stock through the invoice line, so the project's own withdrawal goes
  // back. Each step stands for itself: a failure is logged, the billing stays.
  try {
    // Works on the caller's transaction and must run before its commit; if the billing is rolled
    // back, these marks go with it.
    for (int64_t id : a.Angebote) betriebe::BelegAlsAbgerechnetMarkieren(tx, id, "offer");
    for (int64_t id : a.Lieferscheine) betriebe::BelegAlsAbgerechnetMarkieren(tx, id, "delivery_note");
    const betriebe::StockRepository lager(s.DB);
    for (int64_t e : a.Material) betriebe::ProjektMaterialAbgleichenTx(tx, &lager, e, userID, false);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Nacharbeit der Projektabrechnung: ") + e.what());
  }
}


// Header data for the project's PDFs, shared by the time sheet and the acceptance protocol.
// Missing optional values become empty strings.
projects::NachweisKopf projektKopf(const projects::Project& p, const std::string& zusatz) {
  projects::NachweisKopf k;
  k.Betrieb = p.BetriebName.value_or("");
  k.Projekt = p.ProjectNumber + " " + p.Name;
  k.Kunde = p.CustomerDisplay.value_or("");
  const std::string strasse = trim(p.ProjectStreet.value_or("") + " " + p.ProjectHouseNumber.value_or(""));
  const std::string ort = trim(p.ProjectZip.value_or("") + " " + p.ProjectCity.value_or(""));
  // Joining with a comma leaves a stray one when street or town is missing. ", 12345 Musterstadt"
  // becomes "12345 Musterstadt", and with both missing the loops leave an empty string.
  std::string o = trim(strasse + ", " + ort);
  while (!o.empty() && (o.front() == ',' || o.front() == ' ')) o.erase(0, 1);
  while (!o.empty() && (o.back() == ',' || o.back() == ' ')) o.pop_back();
  k.Ort = o;
  k.Zusatz = zusatz;
  return k;
}

// Makes a text usable as part of a file name. Letters, digits, hyphen and underscore stay; any
// other character becomes one underscore, even if it takes several bytes in UTF-8. "2024/17 A"
// becomes "2024_17_A".
std::string dateiName(const std::string& roh) {
  const std::string text = asciiUmschrift(roh);
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const bool erlaubt = n == 1 && (std::isalnum(c) || c == '-' || c == '_');
    out += erlaubt ? static_cast<char>(c) : '_';
    i += n;
  }
  return out;
}

// Checks the down payments before they are set off and returns the warning to show; an empty
// string means billing may go on. If the list cannot be loaded, that is only logged here, since
// abzuziehendeAbschlaege reads it again without catching and its exception then ends the billing.
std::string abschlagsPruefung(Server& s, httpd::Request& r, const projects::Project& p) {
  std::vector<projects::Abschlag> liste;
  try {
    liste = projects::Repository(s.DB).Abschlaege(p.ID);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Abschläge laden: ") + e.what());
  }
  std::vector<std::string> entwuerfe, offen;
  for (const auto& a : liste) {
    // Already deducted down payments no longer matter. Of the rest, drafts block the billing in
    // any case, while final but unpaid ones can be confirmed by the user in the form.
    if (a.Abgezogen) continue;
    if (!a.Final)
      entwuerfe.push_back(a.Nummer);
    else if (a.Status != "paid")
      offen.push_back(a.Nummer + " (bezahlt " + fmtde::Money(a.Bezahlt) + " von " + fmtde::Money(a.Brutto) + ")");
  }
  if (!entwuerfe.empty())
    return "Abschlagsrechnung(en) im Entwurf: " + join(entwuerfe, ", ") + " – bitte zuerst finalisieren oder löschen.";
  if (!offen.empty() && ersterWert(r.form, "offene_abschlaege") != "1")
    return "Nicht vollständig bezahlte Abschläge: " + join(offen, ", ") +
           ". Bitte bestätigen, dass sie in der Schlussrechnung verrechnet werden (abgezogen wird nur der gezahlte "
           "Teil, der offene Rest ist mit der Schlussrechnung zu zahlen) – oder vorher die Zahlungen erfassen.";
  return "";
}

// Finds the entries through the invoice id stored on them, so it has to run after
// projektRechnungAnlegen has committed. Errors are passed on to projektRechnungZusaetze.
void stundennachweisAnhaengen(Server& s, const projects::Project& p, int64_t rechnung, int64_t userID) {
  std::vector<projects::Entry> eintraege;
  for (auto& e : projects::Repository(s.DB).ListEntriesFiltered(p.ID, {}))
    if (e.BilledDocumentID && *e.BilledDocumentID == rechnung) eintraege.push_back(std::move(e));
  const auto belege = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  const betriebe::Document d = belege.Get(rechnung);
  const auto k = projektKopf(p, "Anlage zur Rechnung");
  std::string pdf = projects::StundennachweisPDF(eintraege, k.Betrieb, k.Projekt, k.Kunde, k.Ort, k.Zusatz);
  // Signing comes last, after the PDF is complete, because a later change to its bytes would
  // invalidate the signature.
  pdf = pdfsig::SignIfEnabled(s.DB, s.EncryptionKey, pdf);
  std::istringstream quelle(pdf);
  belege.AnhangHinzufuegenAusQuelle(&d, "Stundennachweis_" + dateiName(p.ProjectNumber) + ".pdf", quelle,
                                    "Stundennachweis", userID, 0);
}

// Without the tick in the form nothing is deducted. The ids go to the deduction and the numbers to
// the success message; both lists are filled in step. Drafts are left out, as are down payments
// already deducted.
std::vector<int64_t> abzuziehendeAbschlaege(Server& s, httpd::Request& r, const projects::Project& p,
                                            std::vector<std::string>& nummern) {
  std::vector<int64_t> ids;
  nummern.clear();
  if (ersterWert(r.form, "abschlaege_abziehen") != "1") return ids;
  for (const auto& a : projects::Repository(s.DB).Abschlaege(p.ID))
    if (a.Final && !a.Abgezogen) {
      ids.push_back(a.DocumentID);
      nummern.push_back(a.Nummer);
    }
  return ids;
}

// Text added to the success message. The invoice is already committed at this point, so a time
// sheet that cannot be attached is reported in the text and does not undo the billing.
std::string projektRechnungZusaetze(Server& s, httpd::Request& r, const projects::Project& p,
                                    const ProjektRechnung& erg, const std::vector<std::string>& nummern,
                                    int64_t userID) {
  std::string out;
  if (erg.Abgezogen > 0)
    // The invoice is a draft: the deduction is set, the set-off follows its
    // finalisation.
    out += " " + std::to_string(erg.Abgezogen) + " Abschlagsrechnung(en) im Entwurf verrechnet (" +
           join(nummern, ", ") + ") – abgezogen ist der vereinnahmte Betrag.";
  if (ersterWert(r.form, "stundennachweis") == "1") {
    try {
      stundennachweisAnhaengen(s, p, erg.RechnungID, userID);
      out += " Stundennachweis als Anlage beigefügt.";
    } catch (const std::exception& e) {
      out += std::string(" Stundennachweis nicht angehängt: ") + e.what();
    }
  }
  return out;
}

// Reads the user's choice for each piece of work recorded twice. Decided pairs become exclusions
// in haken, undecided ones are returned, and the caller must not bill while that list has entries.
// The form is asked by the field name that each pair supplies itself.
std::vector<projects::Doppelerfassung> doppelteWahl(Server& s, httpd::Request& r, int64_t projectID,
                                                    const std::vector<int64_t>& ids, RechnungsHaken& haken) {
  std::vector<projects::Doppelerfassung> offen;
  for (auto& d : projects::Doppelerfassungen(s.DB, projectID, ids)) {
    const std::string wahl = ersterWert(r.form, d.Feld());
    if (d.Abgerechnet != 0) {
      // One side is billed already: the other is left out or billed again.
      if (wahl == "weglassen" && d.Abgerechnet == 2)
        haken.ohneAngebotszeilen.insert(d.AngebotZeile);
      else if (wahl == "weglassen" && d.Abgerechnet == 1)
        haken.auslassen.insert(d.AndererEintrag);
      else if (wahl != "beide")
        offen.push_back(std::move(d));
      // A half-billed pair ends here. "angebot" or "aufmass" would have no meaning for it, so such
      // a value counts as undecided above.
      continue;
    }
    // Choosing the offer drops the other entry as a whole, whereas choosing the measured work
    // drops just the one offer line and leaves the rest of the offer on the invoice. "beide" sets
    // no exclusion, so both are billed.
    if (wahl == "angebot")
      haken.auslassen.insert(d.AndererEintrag);
    else if (wahl == "aufmass")
      haken.ohneAngebotszeilen.insert(d.AngebotZeile);
    else if (wahl != "beide")
      offen.push_back(std::move(d));
  }
  return offen;
}

// Names the undecided pairs for the user. For a half-billed pair the text gives both quantities,
// since they show how much the second billing would add.
std::string doppeltWarnung(const std::vector<projects::Doppelerfassung>& offen) {
  std::vector<std::string> teile;
  auto menge = [](double m, const std::string& einheit) {
    std::string t = fmtde::germanThousands(m, std::fabs(m - std::round(m)) < 1e-9 ? 0 : 3);
    // Cuts trailing zeros behind the comma: "2,500" becomes "2,5", and "0,000" becomes "0" because
    // the loop stops once the comma itself is gone. A whole number such as "1.000" has no comma
    // and is left alone.
    while (t.find(',') != std::string::npos && (t.back() == '0' || t.back() == ',')) {
      const bool komma = t.back() == ',';
      t.pop_back();
      if (komma) break;
    }
    const std::string e = fmtde::EinheitKurz(einheit);
    return e.empty() ? t : t + " " + e;
  };
  for (const auto& d : offen) {
    const std::string beleg = d.BelegNummer.empty() ? "" : " (" + d.BelegNummer + ")";
    if (d.Abgerechnet == 2)
      teile.push_back("„" + d.Position + "“ ist mit „" + d.AndererTitel + "“ bereits abgerechnet" + beleg + ": " +
                      menge(d.AndereMenge, d.AndereEinheit) + ", im Angebot „" + d.AngebotTitel + "“ noch " +
                      menge(d.AngebotMenge, d.Einheit));
    else if (d.Abgerechnet == 1)
      teile.push_back("„" + d.Position + "“ ist mit dem Angebot „" + d.AngebotTitel + "“ bereits abgerechnet" + beleg +
                      ": " + menge(d.AngebotMenge, d.Einheit) + ", in „" + d.AndererTitel + "“ noch " +
                      menge(d.AndereMenge, d.AndereEinheit));
    else
      teile.push_back("„" + d.Position + "“ im Angebot „" + d.AngebotTitel + "“ und in „" + d.AndererTitel + "“");
  }
  return "Doppelt erfasst: " + join(teile, "; ") +
         ". Bitte in der Abrechnung des Projekts unter „Schlussrechnung“ wählen, was abgerechnet wird – nichts wurde "
         "abgerechnet.";
}

// Thrown by projektRechnungAnlegen when nothing is left to bill. handleProjectBill catches this
// type ahead of the general exceptions and turns it into a mere warning.
const KeineOffenenPositionen kKeineOffenenPositionen{};

// Creates the invoice draft with everything belonging to it in one transaction: the caller's own
// lines, the project entries, their marks, the hooks and the deduction of down payments. An
// exception before the commit leaves none of it. The callbacks in haken let callers add their own
// steps to the same transaction.
ProjektRechnung projektRechnungAnlegen(Server& s, int64_t userID, const projects::Project& p, int64_t betriebID,
                                       const std::vector<int64_t>& ids,
                                       const std::vector<betriebe::PreparedDocumentItem>& eigene, bool ohneEintraege,
                                       const std::string& art, const std::string& notiz,
                                       const RechnungsHaken& haken) {
  const auto belege = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  const int64_t kunde = p.CustomerID.value_or(0);
  const std::string schema = belege.AutoTaxScheme(betriebID, kunde);
  // Stays in force when the customer's payment term cannot be read; a failure there is logged and
  // does not stop the invoice.
  int64_t zielTage = 14;
  try {
    zielTage = belege.ZahlungszielTage(betriebID, kunde);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Zahlungsziel: ") + e.what());
  }
  // The body may be repeated, so lines and note are copied afresh on each attempt; otherwise a
  // hook that appends a line would append it twice. For the same reason the hooks should change
  // nothing outside the transaction.
  return db::mitWiederholung([&] {
    db::Tx tx = s.DB.begin();
    std::vector<betriebe::PreparedDocumentItem> eigeneZeilen = eigene;
    std::string interneNotiz = notiz;
    if (haken.vorher) {
      // The lock comes before the hook, so what the hook reads of the project does not change
      // under a parallel billing.
      projects::ProjektSperren(tx, p.ID);
      haken.vorher(tx, eigeneZeilen, interneNotiz);
    }
    std::vector<projects::BillableEntry> eintraege;
    if (!ohneEintraege) {
      // Locks and reads the entries still open at this moment. The check in the handler happened
      // earlier and without a lock, so this result is the one that counts against a second
      // billing.
      eintraege = projects::LockUnbilledEntries(tx, p.ID, ids);
      if (!haken.auslassen.empty()) {
        // Entries the user left out are marked as not billable in the same transaction and then
        // taken off the list, so they neither reach the invoice nor turn up as open later.
        projects::EintraegeNichtAbrechenbar(tx, p.ID,
                                            std::vector<int64_t>(haken.auslassen.begin(), haken.auslassen.end()));
        std::erase_if(eintraege, [&](const projects::BillableEntry& e) { return haken.auslassen.count(e.ID) > 0; });
      }
      // Another request may have billed the entries in the meantime, or the exclusions removed the
      // last one. With lines of the caller's own, the invoice is still created.
      if (eintraege.empty() && eigeneZeilen.empty()) throw kKeineOffenenPositionen;
    }
    double skontoPct = 0;
    int64_t skontoTage = 0;
    if (auto k = betriebe::SkontoVorgabeDesKunden(tx, kunde)) {
      skontoTage = k->Tage;
      skontoPct = k->Prozent;
    }
    projektAbrechnung a;
    // Skipped without entries, because the preparation throws when it produces no line; an invoice
    // made of own lines alone is valid here.
    if (!eintraege.empty()) a = projektAbrechnungAufbereiten(tx, p, eintraege, schema, haken.ohneAngebotszeilen);
    // The caller's lines stand in front, the project's lines follow.
    std::vector<betriebe::PreparedDocumentItem> zeilen = eigeneZeilen;
    for (auto& z : a.Items) zeilen.push_back(z);
    const std::string heute = uhr::heuteISO();
    betriebe::DocumentInput in;
    in.CustomerID = kunde;
    in.DocumentDate = heute;
    in.DueDate = uhr::heuteISO(int(zielTage));
    in.SkontoPct = skontoPct;
    in.SkontoDays = skontoTage;
    in.InvoiceKind = art;
    in.ProjectID = p.ID;
    in.OrderNumber = p.OrderNumber.value_or("");
    in.ContractNumber = p.ContractNumber.value_or("");
    in.Reference = p.OrderNumber.value_or("");
    in.NotesInternal = interneNotiz.empty() ? "Projektabrechnung " + p.ProjectNumber + " – " + p.Name : interneNotiz;
    // Von is empty when there are no dated entries; the day of the invoice then serves as period
    // and delivery date. Bis needs no test of its own, as both are set together.
    in.ServiceDateFrom = a.Von.empty() ? heute : a.Von;
    in.ServiceDateTo = a.Von.empty() ? heute : a.Bis;
    in.DeliveryDate = a.Von.empty() ? heute : a.Lieferung;
    if (art == "down_payment") {
      // Work not yet done has no date of supply: the project's planned
      // period is all the down payment can name.
      in.ServiceDateFrom = p.StartDate.value_or("");
      // Without a planned end the start is used for both ends of the period; without either the
      // field stays empty.
      in.ServiceDateTo = p.EndDate.value_or(p.StartDate.value_or(""));
      in.DeliveryDate.clear();
    }
    in.CreatedBy = userID;
    const int64_t rechnung = belege.CreatePreparedDraftTx(&tx, betriebID, schema, zeilen, in);
    // The marks need the id of the invoice, so the draft is created first. For an invoice without
    // entries there is nothing to mark.
    if (!a.EntryIDs.empty()) projects::MarkEntriesBilled(tx, a.EntryIDs, rechnung);
    projektAbrechnungNachlauf(s, tx, a, userID);
    if (haken.nachher) haken.nachher(tx, rechnung);
    int64_t abgezogen = 0;
    // Deducted after the lines are in place and still before the commit, so a failing deduction
    // takes the whole draft back with it.
    if (!haken.abschlaege.empty()) abgezogen = betriebe::DeductDownPayments(belege.mitTx(tx), rechnung, haken.abschlaege);
    tx.commit();
    // The count excludes the entries left out above; it is the number shown in the success
    // message.
    return ProjektRechnung{rechnung, int64_t(eintraege.size()), abgezogen};
  });
}

// Bills selected or all open entries of a project into a new draft. The checks run from cheap to
// costly, and each failure returns to the project with a message. Only projektRechnungAnlegen
// creates the invoice; what follows it is logging, attachments and the message.
void handleProjectBill(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  projects::Repository repo(s.DB);
  projects::Project p;
  try {
    p = repo.Get(*id);
  } catch (const std::exception&) {
    flash::Set(w, r, "error", "Projekt nicht gefunden.");
    return httpd::redirect(w, r, "/projects", 303);
  }
  const std::string zurueck = projektZiel(*id);
  auto zurueckMit = [&](const char* art, const std::string& text) {
    flash::Set(w, r, art, text);
    httpd::redirect(w, r, zurueck, 303);
  };
  // Both optionals are dereferenced when the invoice is created, so a project without company or
  // customer must not pass this point.
  if (!p.BetriebID || *p.BetriebID <= 0 || !p.CustomerID || *p.CustomerID <= 0)
    return zurueckMit("error", "Für die Abrechnung müssen dem Projekt ein Betrieb und ein Kunde zugewiesen sein.");
  if (!betriebe::BetriebDesDatensatzes(s.DB, "betrieb", *p.BetriebID).found)
    return zurueckMit("error", "Abrechnung fehlgeschlagen: Betrieb nicht gefunden.");
  if (p.Status == "archived")
    return zurueckMit("error", "Das Projekt ist archiviert – bitte zuerst den Status ändern, um abzurechnen.");
  std::vector<int64_t> ids;
  // Values that are not positive numbers are dropped. If none remains, the billing goes on only
  // with the mode "all", because an empty list stands for all open entries further down and must
  // not come about by a forgotten selection.
  if (auto it = r.postForm.find("entry_ids"); it != r.postForm.end())
    for (const auto& v : it->second)
      if (int64_t x = formGanzzahl(v); x > 0) ids.push_back(x);
  if (ids.empty() && ersterWert(r.form, "mode") != "all")
    return zurueckMit("warning", "Bitte die abzurechnenden Positionen auswählen.");
  try {
    // An early look for a quick answer. It locks nothing, so the case that another request is
    // faster is caught again below.
    if (!projects::HasUnbilledEntries(s.DB, *id, ids))
      return zurueckMit("warning",
                        "Keine offenen abrechenbaren Positionen gefunden (bereits abgerechnet oder in einem "
                        "Rechnungsentwurf reserviert).");
  } catch (const std::exception& e) {
    return zurueckMit("error", std::string("Abrechnung fehlgeschlagen: ") + e.what());
  }
  if (ersterWert(r.form, "abschlaege_abziehen") == "1") {
    if (std::string warnung = abschlagsPruefung(s, r, p); !warnung.empty()) return zurueckMit("warning", warnung);
  }
  ProjektRechnung erg;
  std::vector<std::string> nummern;
  RechnungsHaken haken;
  try {
    // Comes before the invoice is created, since it fills the exclusions that
    // projektRechnungAnlegen applies. Undecided pairs lead to the billing page, where the choice
    // is offered.
    if (auto offen = doppelteWahl(s, r, p.ID, ids, haken); !offen.empty()) {
      flash::Set(w, r, "warning", doppeltWarnung(offen));
      return httpd::redirect(w, r, zurueck + "/abrechnung#schlussrechnung", 303);
    }
  } catch (const std::exception& e) {
    return zurueckMit("error", std::string("Abrechnung fehlgeschlagen: ") + e.what());
  }
  try {
    haken.abschlaege = abzuziehendeAbschlaege(s, r, p, nummern);
    erg = projektRechnungAnlegen(s, nutzerID(r), p, *p.BetriebID, ids, {}, false, "", "", haken);
  } catch (const KeineOffenenPositionen&) {
    return zurueckMit("warning", "Diese Positionen wurden zwischenzeitlich bereits abgerechnet.");
  } catch (const std::exception& e) {
    return zurueckMit("error", std::string("Abrechnung fehlgeschlagen: ") + e.what());
  }
  protokollieren(s, r, "project_billing", "document", std::to_string(erg.RechnungID));
  flash::Set(w, r, "success",
             std::to_string(erg.Eintraege) + " Position(en) in Rechnungsentwurf übernommen." +
                 projektRechnungZusaetze(s, r, p, erg, nummern, nutzerID(r)) + " Bitte prüfen und finalisieren.");
  httpd::redirect(w, r, "/betriebe/invoices/" + std::to_string(erg.RechnungID), 303);
}

// Takes the open entries of the invoice's project into an existing draft, behind its lines. Unlike
// handleProjectBill there is no selection, and the entries are reserved for the draft instead of
// marked as billed.
void handleInvoiceBillProjectEntries(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  const auto belege = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  betriebe::Document d;
  try {
    d = belege.Get(*id);
  } catch (const db::NoRows&) {
    return nichtGefunden(w);
  }
  const std::string zurueck = "/betriebe/invoices/" + std::to_string(*id);
  auto zurueckMit = [&](const char* art, const std::string& text) {
    flash::Set(w, r, art, text);
    httpd::redirect(w, r, zurueck, 303);
  };
  // Lines may be added only while the document is an unlocked draft; type and project are checked
  // next, because the entries are found through the project.
  if (d.IsLocked || d.Status != "draft")
    return zurueckMit("error", "Positionen können nur in einen noch nicht finalisierten Beleg übernommen werden.");
  if (d.DocumentType != "invoice")
    return zurueckMit("error", "Projekt-Positionen können nur in eine Rechnung übernommen werden.");
  if (d.ProjectID < 1) return zurueckMit("error", "Diesem Beleg ist kein Projekt zugeordnet.");
  projects::Project p;
  try {
    p = projects::Repository(s.DB).Get(d.ProjectID);
  } catch (const std::exception&) {
    return zurueckMit("error", "Das zugeordnete Projekt gehört nicht zu diesem Betrieb.");
  }
  // Keeps work of one company from ending up on the invoice of another.
  if (!p.BetriebID || *p.BetriebID != d.BetriebID)
    return zurueckMit("error", "Das zugeordnete Projekt gehört nicht zu diesem Betrieb.");
  if (p.Status == "archived")
    return zurueckMit("error", "Das Projekt ist archiviert – bitte zuerst den Status ändern, um Positionen abzurechnen.");
  // Work entered twice is not taken over silently; the choice is made on
  // the project's billing page.
  try {
    RechnungsHaken wahl;
    if (auto offen = doppelteWahl(s, r, p.ID, {}, wahl); !offen.empty())
      return zurueckMit("warning", doppeltWarnung(offen));
  } catch (const std::exception& e) {
    return zurueckMit("error", std::string("Übernahme fehlgeschlagen: ") + e.what());
  }
  // The customer on the invoice has priority over the project's one when the tax scheme is chosen.
  // The article prices of delivery notes still follow the project's customer, as the preparation
  // reads it from p.
  const int64_t kunde = d.CustomerID > 0 ? d.CustomerID : p.CustomerID.value_or(0);
  const std::string schema = belege.AutoTaxScheme(d.BetriebID, kunde);
  const std::string auftrag = trim(p.OrderNumber.value_or(""));
  projektAbrechnung a;
  size_t anzahl = 0;
  try {
    // Returns true when nothing was open, which ends the transaction without a commit. The
    // prepared data is replaced on each attempt, so a repeat does not add lines twice.
    const bool leer = db::mitWiederholung([&] {
      db::Tx tx = s.DB.begin();
      auto eintraege = projects::LockUnbilledEntries(tx, p.ID, {});
      if (eintraege.empty()) return true;
      a = projektAbrechnungAufbereiten(tx, p, eintraege, schema);
      belege.AppendPreparedItemsTx(&tx, *id, a.Items);
      // Follows the lines in the same transaction, so entries are not reserved without standing on
      // the draft, nor the reverse.
      projects::ReserveEntries(tx, a.EntryIDs, *id);
      projektAbrechnungNachlauf(s, tx, a, nutzerID(r));
      // Totals, order number and service period with the lines: a draft
      // never shows lines its sums do not count.
      belege.mitTx(tx).recalcTotals(*id);
      betriebe::BelegAuftragUndLeistungszeitErgaenzen(tx, *id, auftrag, a.Von, a.Bis);
      tx.commit();
      anzahl = eintraege.size();
      return false;
    });
    if (leer)
      return zurueckMit("warning",
                        "Es gibt keine offenen abrechenbaren Positionen in diesem Projekt (bereits abgerechnet oder in "
                        "einem anderen Entwurf reserviert).");
  } catch (const std::exception& e) {
    return zurueckMit("error", std::string("Übernahme fehlgeschlagen: ") + e.what());
  }
  protokollieren(s, r, "bill_project_entries", "document", std::to_string(*id));
  flash::Set(w, r, "success",
             std::to_string(anzahl) + " offene Projekt-Position" + (anzahl == 1 ? "" : "en") +
                 " übernommen. Sie gelten erst mit dem Finalisieren dieser Rechnung als abgerechnet.");
  httpd::redirect(w, r, zurueck, 303);
}

}  // namespace kh::web
