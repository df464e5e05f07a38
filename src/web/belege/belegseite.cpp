/*
 * Assembles the page of a single business document (invoice, credit note, offer, delivery note or
 * self-billing note) and renders it through one shared template. A handler resolves the document
 * from the request path, and belegseiteZeigen then passes it through a series of panel functions
 * that each write named values into the same PageData map. The map is the shared state, so order
 * matters: defaults are seeded first, panels may overwrite what earlier ones wrote, and seiteFlags
 * runs last because it reads back values the customer panel stored. The ledger's open amount and
 * the set of optional parts that have rows are read once and handed down, so the panels work from
 * the same figures. Most optional reads catch their own failure, log it and leave their box empty,
 * while a failing payment list stops the page.
 */
#include "web/belege/belegseite.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <ctime>
#include <exception>
#include <optional>
#include <tuple>

#include "auth/service.h"
#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/beleg_bezuege.h"
#include "betriebe/belege/belege.h"
#include "betriebe/gaeb/gaeb_lv.h"
#include "web/menue.h"
#include "betriebe/belege/belegwerkzeuge.h"
#include "betriebe/stamm/basiszins.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/mahnwesen/dunning.h"
#include "betriebe/artikel/einheiten.h"
#include "betriebe/belege/gutschriftverfahren.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/kunden/kunden_belege.h"
#include "betriebe/stamm/payment_methods.h"
#include "finance/geldtuer.h"
#include "finance/ausgang_offen.h"
#include "finance/ledger.h"
#include "betriebe/artikel/rabatte.h"
#include "betriebe/sepa/refund_sepa.h"
#include "betriebe/sepa/sepa_mandates.h"
#include "betriebe/stamm/steuersaetze.h"
#include "betriebe/belege/steuerschema.h"
#include "betriebe/belege/angebot_nachverfolgung.h"
#include "common/error.h"
#include "common/log.h"
#include "fmtde/fmtde.h"
#include "common/strings.h"
#include "httpd/helpers.h"
#include "i18n/i18n.h"
#include "money/money.h"
#include "tmpl/describe.h"
#include "tmpl/value.h"
#include "web/anfrage.h"
#include "web/auswahl.h"
#include "web/belege/amazon_upload.h"
#include "web/belege/angebot_nachverfolgung_seiten.h"
#include "web/belege/beleg_anhaenge.h"
#include "web/belege/beleg_gemeinsam.h"
#include "web/belege/beleg_kunde.h"
#include "web/belege/belegpanels.h"
#include "web/belege/finalisieren.h"
#include "web/belege/geschaeftsdokumente_xml.h"
#include "web/belege/mahnung_panel.h"
#include "web/belege/versandbox.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "projects/projects.h"
#include "subscriptions/subscriptions.h"
#include "web/belege/abrechnen.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/uhr.h"

namespace kh::web {

namespace {

// Flattens a missing value to an empty string, so the template sees no difference between a column
// that is null and one that holds an empty text. Callers that must tell "nothing entered" from
// blanks trim the result as well.
std::string seiteOpt(const std::optional<std::string>& v) { return v ? *v : std::string(); }

std::string seiteHeute() {
  return uhr::heuteISO();
}

// An invoice, unlocked, still in status "draft": the page offers the
// invoice-draft aids.
bool seiteRechnungsentwurf(const betriebe::Document& d) {
  // Stricter than "not locked": an unlocked invoice in another status fails here, and so does a
  // draft of another document type. The down payment, project and subscription aids hang on this
  // test.
  return d.DocumentType == "invoice" && !d.IsLocked && d.Status == "draft";
}

// Turns one line into its template map. The group label and group document ID go on each line of a
// run, whereas kopf is nil except on the line that opens the run, which is how the template knows
// where to print a heading. The caller hands over kopf by move and must not use it afterwards.
tmpl::Value seitePosition(const betriebe::DocumentItem& it, const std::string& gruppe, int64_t gruppeBeleg,
                          tmpl::Value kopf) {
  return tmpl::Map{{"ID", it.ID},
                   {"GroupLabel", gruppe},
                   {"GroupHead", std::move(kopf)},
                   {"GroupDocumentID", gruppeBeleg},
                   {"Position", it.Position},
                   {"SKU", seiteOpt(it.SKU)},
                   {"Name", it.Name},
                   {"ShortDescription", seiteOpt(it.ShortDescription)},
                   {"Description", seiteOpt(it.Description)},
                   {"UnitCode", seiteOpt(it.UnitCode)},
                   {"Unit", it.UnitDisplay()},
                   {"Quantity", it.Quantity},
                   {"UnitPriceNet", it.UnitPriceNet},
                   {"UnitPriceGross", it.UnitPriceGross},
                   {"DiscountPct", it.DiscountPct},
                   {"TaxRate", it.TaxRate},
                   {"TaxCategory", it.TaxCategory},
                   {"PurchasePriceNet", it.PurchasePriceNet},
                   {"LineNet", it.LineNet},
                   // the line amount in cents as PDF and e-invoice print it
                   {"Betrag", it.Betrag},
                   {"LineTax", it.LineTax},
                   {"LineGross", it.LineGross},
                   {"ItemType", seiteOpt(it.ItemType)},
                   {"LagerGefuehrt", it.LagerGefuehrt},
                   {"LagerentnahmeSumme", it.LagerentnahmeSumme()}};
}

// Shared by two directions of the same link: the delivery notes a collective invoice bills, and
// the invoices that bill a delivery note. The date goes out already formatted for display, so it
// is not meant for sorting or comparing.
tmpl::Value seiteVerweis(const betriebe::BelegVerweis& v) {
  return tmpl::Map{{"ID", v.ID}, {"Nummer", v.Nummer}, {"Datum", v.DatumDE()}};
}

// Works in passes: it first assigns a group to each line, then cuts the lines into runs of equal
// group, and finally puts the lines and the linked documents into one map with the document's
// columns. Missing texts become empty strings and missing IDs become 0, so the template tests for
// those two values instead of null.
tmpl::Value seiteDokument(const betriebe::Document& d) {
  tmpl::List pos, lieferscheine, teile;
  // A collective invoice groups its lines by the delivery note they came from.
  std::map<int64_t, std::string> herkunft;
  // Maps a delivery note's ID to its number, so that the loop over the lines can look up its
  // source without searching the list again.
  for (const auto& v : d.Lieferscheine) herkunft[v.ID] = v.Nummer;
  // Runs parallel to d.Items: entry i belongs to line i. The loop below therefore has to append
  // exactly one entry per line in both of its branches, since the run search and the line maps
  // index both lists with the same number.
  std::vector<std::pair<std::string, int64_t>> gruppen;
  // Stays false when no line comes from a listed delivery note. Then no heading is made at all,
  // and an ordinary invoice does not get a lone "Weitere Positionen" above its lines.
  bool gruppiert = false;
  for (const auto& it : d.Items) {
    const int64_t quelle = it.SourceDocumentID.value_or(0);
    auto h = herkunft.find(quelle);
    // A line without a source and a line whose source is not among the document's delivery notes
    // are treated alike: both fall into the unnamed group with document ID 0.
    if (h == herkunft.end()) gruppen.emplace_back("", 0);
    else {
      gruppen.emplace_back("Lieferschein " + h->second, quelle);
      gruppiert = true;
    }
  }
  // A locked document shows the headings without the editor's script: the
  // first line of each run of one delivery note (or of none) carries the
  // heading with the run's length.
  for (size_t i = 0; i < d.Items.size();) {
    // Finds the end of the run that starts at i. With the groups A, A, none, A this gives the runs
    // 0–1, 2 and 3, so A gets a second heading when it comes back later; lines are not reordered
    // to join them. Since line i matches itself, j ends at least one past i.
    size_t j = i;
    while (j < gruppen.size() && gruppen[j].first == gruppen[i].first) ++j;
    for (size_t k = i; k < j; ++k) {
      // Built afresh for each line and left nil unless the line opens a run, because it is moved
      // into the line's map at the end of the pass.
      tmpl::Value kopf;
      if (gruppiert && k == i) {
        const size_t n = j - i;
        // The unnamed group is called "Weitere Positionen" here, in the heading; the lines
        // themselves keep the empty label. The count is that of this run, so a run of two reads "2
        // Positionen" even when the same delivery note has another run further down.
        kopf = tmpl::Map{{"Label", gruppen[i].first.empty() ? std::string("Weitere Positionen") : gruppen[i].first},
                         {"DocumentID", gruppen[i].second},
                         {"Count", n == 1 ? std::string("1 Position") : std::to_string(n) + " Positionen"}};
      }
      pos.push_back(seitePosition(d.Items[k], gruppen[k].first, gruppen[k].second, std::move(kopf)));
    }
    // Continues after the run just written, which is why the outer loop has no increment of its
    // own.
    i = j;
  }
  for (const auto& v : d.Lieferscheine) lieferscheine.push_back(seiteVerweis(v));
  for (const auto& t : d.Teilrechnungen)
    teile.push_back(tmpl::Map{{"ID", t.ID},
                              {"Nummer", t.Nummer},
                              {"Anteil", t.AnteilText()},
                              {"Kunde", t.Kunde},
                              {"Status", t.Status},
                              {"TotalGross", t.TotalGross},
                              {"Selbst", t.Selbst}});
  // IDs that may be absent (contact, split group, mandate) are written as 0, and optional dates
  // and texts as empty strings. Amounts are passed on unrounded and unformatted; how they are
  // printed is left to the template.
  return tmpl::Map{{"ID", d.ID},
                   {"BetriebID", d.BetriebID},
                   {"DocumentType", d.DocumentType},
                   {"DocumentNumber", d.DocumentNumber},
                   {"CustomerID", d.CustomerID},
                   {"CustomerName", d.CustomerName},
                   {"CustomerNumber", d.CustomerNumber},
                   {"ContactID", d.ContactID ? *d.ContactID : 0},
                   {"Status", d.Status},
                   {"DocumentDate", d.DocumentDate},
                   {"DueDate", seiteOpt(d.DueDate)},
                   {"Currency", d.Currency},
                   {"TaxRate", d.TaxRate},
                   {"TaxScheme", d.TaxScheme},
                   {"SubtotalNet", d.SubtotalNet},
                   {"TaxTotal", d.TaxTotal},
                   {"TotalGross", d.TotalGross},
                   {"PaidAmount", d.PaidAmount},
                   {"SkontoPct", d.SkontoPct},
                   {"SkontoDays", d.SkontoDays},
                   {"InvoiceKind", d.InvoiceKind},
                   {"GlobalDiscountType", seiteOpt(d.GlobalDiscountType)},
                   {"GlobalDiscountValue", d.GlobalDiscountValue},
                   {"DiscountTotal", d.DiscountTotal},
                   {"IsLocked", d.IsLocked},
                   {"WrittenOffAt", seiteOpt(d.WrittenOffAt)},
                   {"WriteOffReason", seiteOpt(d.WriteOffReason)},
                   {"ProjectID", d.ProjectID},
                   {"SplitGroupID", d.SplitGroupID ? *d.SplitGroupID : 0},
                   {"Teilrechnungen", std::move(teile)},
                   {"Lieferscheine", std::move(lieferscheine)},
                   {"EmailSentAt", seiteOpt(d.EmailSentAt)},
                   {"EmailSentTo", seiteOpt(d.EmailSentTo)},
                   {"EmailSentCount", d.EmailSentCount},
                   {"DownloadedAt", seiteOpt(d.DownloadedAt)},
                   {"PrintedAt", seiteOpt(d.PrintedAt)},
                   {"Reference", seiteOpt(d.Reference)},
                   {"NotesCustomer", seiteOpt(d.NotesCustomer)},
                   {"NotesCustomerEnabled", d.NotesCustomerEnabled},
                   {"NotesInternal", seiteOpt(d.NotesInternal)},
                   {"AdditionalText", seiteOpt(d.AdditionalText)},
                   {"AdditionalTextEnabled", d.AdditionalTextEnabled},
                   {"PaymentTerms", seiteOpt(d.PaymentTerms)},
                   {"ServiceDateFrom", seiteOpt(d.ServiceDateFrom)},
                   {"ServiceDateTo", seiteOpt(d.ServiceDateTo)},
                   {"DeliveryDate", seiteOpt(d.DeliveryDate)},
                   {"PaymentMethod", seiteOpt(d.PaymentMethod)},
                   {"SepaMandateID", d.SepaMandateID ? *d.SepaMandateID : 0},
                   {"VatExemptReason", seiteOpt(d.VatExemptReason)},
                   {"Zahlungslink", d.Zahlungslink},
                   {"Items", std::move(pos)}};
}

// Number and name of the customer joined by " – ", or whichever is there.
std::string seiteKundenLabel(const betriebe::Customer& c) {
  // The company name wins over the person's name, which is used where no company is entered or
  // where the entry holds nothing but blanks.
  std::string name = trim(seiteOpt(c.CompanyName));
  // The outer trim removes the joining blank when one of the two names is missing, so a customer
  // with a last name alone does not get a label with a leading space.
  if (name.empty()) name = trim(trim(seiteOpt(c.FirstName)) + " " + trim(seiteOpt(c.LastName)));
  const std::string nummer = trim(c.CustomerNumber);
  // With both parts present, number 1001 and name X give "1001 – X". Otherwise the part that
  // exists is returned alone, and a customer with neither gives an empty label.
  if (!nummer.empty() && !name.empty()) return nummer + " – " + name;
  return nummer.empty() ? name : nummer;
}

// Builds the one-line address "street number, postcode town" from whichever parts are filled in.
std::string seiteRechnungsanschrift(const betriebe::Customer& c) {
  const std::string strasse = trim(trim(seiteOpt(c.Street)) + " " + trim(seiteOpt(c.HouseNumber)));
  const std::string ort = trim(trim(seiteOpt(c.ZipCode)) + " " + trim(seiteOpt(c.City)));
  std::string z = strasse + ", " + ort;
  // Cuts the separator off where one half is missing: with no street the text starts as ", 12345
  // Ort" and becomes "12345 Ort". If both halves are empty just ", " is left, the search finds no
  // other character, and the result is empty. Testing for npos first is needed because substr
  // would throw on that start position.
  size_t a = z.find_first_not_of(", ");
  size_t e = z.find_last_not_of(", ");
  return a == std::string::npos ? std::string() : z.substr(a, e - a + 1);
}

// "docRef" of a linked document by its id: id and number, none when unreadable.
tmpl::Value seiteBelegRef(Server& s, const std::optional<int64_t>& id) {
  // No ID, 0 and negative numbers all mean "no linked document" and cost no query. The nil result
  // lets the template drop the link altogether.
  if (!id || *id <= 0) return nullptr;
  try {
    auto ref = betriebe::BelegNummerLesen(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), *id);
    if (!ref) return nullptr;
    return tmpl::Map{{"ID", ref->ID}, {"Number", ref->Nummer}};
  } catch (const std::exception& ex) {
    // A link that cannot be read is logged and shown as absent, so that a problem with the other
    // document does not take this page down with it.
    log::line(log::kFehler, "Verknüpften Beleg " + std::to_string(*id) + " lesen: " + ex.what());
    return nullptr;
  }
}

// The wordings offered as reasons for showing no VAT, built on the first call and returned by
// reference from then on. On a self-billing note a non-empty reason is more than text: seiteFlags
// takes it as the sign that the note shows no VAT and prints it as the hint.
const std::vector<std::string>& seiteUStBefreiungen() {
  static const std::vector<std::string> v = {
      "Ankauf von privat – keine Umsatzsteuer (Verkäufer ist kein Unternehmer)",
      "Kleinunternehmer nach § 19 UStG – kein Ausweis von Umsatzsteuer",
      "Steuerfreie Leistung nach § 4 UStG",
      "Steuerschuldnerschaft des Leistungsempfängers (§ 13b UStG)",
      "Steuerfreie innergemeinschaftliche Lieferung (Art. 138 MwStSystRL) – Erwerbsbesteuerung durch den Empfänger "
      "(§ 1a UStG)",
      "Nicht steuerbarer Vorgang (kein Leistungsaustausch)"};
  return v;
}

// Collects the tax schemes the document may be given, as value, name and hint.
tmpl::List seiteSteuerregime(const betriebe::Document& d) {
  tmpl::List out;
  auto add = [&](const betriebe::SteuerregimeOption& o) {
    out.push_back(tmpl::Map{{"Wert", o.Wert}, {"Name", o.Name}, {"Hinweis", o.Hinweis}});
  };
  // A § 19 draft shows its scheme in the same field: it follows the
  // business's scheme on its date; the others stay offered for a draft
  // whose date lies outside § 19 (the choice is refused within it).
  if (d.TaxScheme == "small_business")
    add({"small_business", betriebe::SteuerregimeName("small_business"),
         "Am Belegdatum ist der Betrieb Kleinunternehmer: keine Umsatzsteuer auf dem Beleg. Ein Datum außerhalb "
         "dieser Zeit gibt dem Beleg das Steuerregime des Betriebs an jenem Tag."});
  for (const auto& o : betriebe::SteuerregimeOptionen()) add(o);
  // Margin taxation is added at the end, and just for invoices and credit notes; offers, delivery
  // notes and self-billing notes are not offered it.
  if (d.DocumentType == "invoice" || d.DocumentType == "credit_note") add(betriebe::DifferenzbesteuerungOption());
  return out;
}

// The kinds a line can have under the two schemes that distinguish goods from services. For any
// other scheme the list is empty. The schemes named here must match the test for
// PositionsArtSpalte in seiteFlags, or the page would show the column without choices, or have
// choices and no column. The same list also goes into the script data.
tmpl::List seitePositionsArten(const std::string& schema) {
  auto paar = [](const char* w, const char* n) { return tmpl::Value(tmpl::Map{{"Wert", w}, {"Name", n}}); };
  if (schema == "export") return {paar("G", "Ausfuhr"), paar("O", "Leistung (n. steuerb.)")};
  if (schema == "intra_eu") return {paar("K", "Lieferung (ig.)"), paar("AE", "Leistung (RC)")};
  return {};
}

// The status label of the badge; "refunded" reads differently on credit notes.
std::string seiteStatusText(const betriebe::Document& d) {
  // The special cases come before the table because "sent" has a general entry there: asked first,
  // the table would call a finalised delivery note or an unmailed offer "versendet". "refunded"
  // has no table entry and is settled here for every document type.
  if (d.Status == "refunded") return d.DocumentType == "credit_note" ? "ausgeglichen" : "gutgeschrieben";
  // A finalised delivery note has been issued, not necessarily sent.
  if (d.DocumentType == "delivery_note" && d.Status == "sent") return "finalisiert";
  // An offer is "sent" from its finalisation on; sent it is only once mailed.
  if (d.DocumentType == "offer" && d.Status == "sent" && d.EmailSentCount == 0 &&
      trim(d.EmailSentAt.value_or("")).empty())
    return "finalisiert, nicht versendet";
  static const std::map<std::string, std::string> texte = {
      {"draft", "Entwurf"},           {"open", "offen"},     {"sent", "versendet"},
      {"partially_paid", "teilbezahlt"}, {"paid", "bezahlt"}, {"overdue", "überfällig"},
      {"cancelled", "storniert"},     {"written_off", "Forderungsausfall"}, {"accepted", "angenommen"},
      {"billed", "abgerechnet"},      {"rejected", "abgelehnt"}};
  auto it = texte.find(d.Status);
  // A status the table does not know is shown as stored, so a new status appears under its raw
  // name rather than as an empty badge.
  return it == texte.end() ? d.Status : it->second;
}

// Tells a cancellation from a partial correction. Both are credit notes with a parent invoice, but
// only the cancellation is the document the parent names as having cancelled it. Heading, flags
// and booking explanation all rely on this one test.
bool seiteStornierend(const betriebe::Document& d) {
  return d.DocumentType == "credit_note" && d.ParentCancelledByDocumentID && *d.ParentCancelledByDocumentID == d.ID;
}

// An offer counts as final by its number, which the caller has tested, while delivery notes,
// self-billing notes and invoices go by the lock. Credit notes have no draft wording. Any type not
// named here is headed as an invoice.
std::string seiteUeberschrift(const betriebe::Document& d, bool angebotFinal) {
  if (d.DocumentType == "offer") return angebotFinal ? "Angebot" : "Angebotsentwurf";
  if (d.DocumentType == "delivery_note") return d.IsLocked ? "Lieferschein" : "Lieferscheinentwurf";
  // A credit note is named as what it is: the cancellation of its invoice,
  // or a correction of part of it.
  if (d.DocumentType == "credit_note") return seiteStornierend(d) ? "Storno" : "Korrekturrechnung";
  if (d.DocumentType == "self_billing") return d.IsLocked ? "Abrechnungsgutschrift" : "Gutschrift-Entwurf";
  return d.IsLocked ? "Rechnung" : "Rechnungsentwurf";
}

// The payment-method choice: the business's active methods in their order,
// then the document's own method when it is not among them.
std::vector<betriebe::PaymentMethod> seiteZahlungsarten(Server& s, const betriebe::Document& d) {
  // Keeps the full list beside the active one, since the document's own method may have been
  // switched off since it was chosen and is then looked up among all of them.
  std::vector<betriebe::PaymentMethod> alle, out;
  try {
    alle = betriebe::PaymentMethodRepository(s.DB).List(d.BetriebID);
  } catch (const std::exception& ex) {
    log::line(log::kFehler, "Zahlungsarten von Betrieb " + std::to_string(d.BetriebID) + " lesen: " + ex.what());
    // With the list unreadable, nothing is offered, not even the document's own method; the label
    // and the EPC default computed from this list then work on an empty one.
    return out;
  }
  for (const auto& m : alle)
    if (m.IsActive) out.push_back(m);
  const std::string eigen = trim(seiteOpt(d.PaymentMethod));
  // From here on the task is to keep the stored choice visible. If it is already among the active
  // methods the list is finished.
  if (eigen.empty()) return out;
  for (const auto& m : out)
    if (m.MethodKey == eigen) return out;
  for (const auto& m : alle)
    if (m.MethodKey == eigen) {
      // A method that has been switched off is appended with its own label and its inactive mark,
      // so this document can keep it.
      out.push_back(m);
      return out;
    }
  // The key is in none of the business's methods, so an entry is made up from the key itself.
  // Without it the selection would have no option for the stored value. It is marked inactive and
  // exists just in this list; nothing is saved.
  betriebe::PaymentMethod m;
  m.MethodKey = eigen;
  m.BetriebID = d.BetriebID;
  m.Label = betriebe::NormalizePaymentMethodLabel(eigen);
  m.IsActive = false;
  out.push_back(m);
  return out;
}

// Returns the customer as read, for the panels that show more of it.
std::optional<betriebe::Customer> seiteKunde(Server& s, const betriebe::Document& d, const betriebe::BelegTeile& teile,
                                             PageData& v, bool& epcAusKunde, int64_t& faelligTage) {
  // Reads the customer and fills everything on the page that comes from that record: label,
  // address, delivery addresses, discounts, cash discount proposal. Two results leave through the
  // references: whether the customer has switched off the EPC code, and the payment term. On a
  // failed read nothing is written, so the values seeded by belegseiteZeigen stand and both
  // references keep what the caller put in.
  betriebe::Customer c;
  try {
    c = s.Customers->GetOhneZaehler(d.CustomerID, betriebe::BetriebFreigabe::Alle());
  } catch (const std::exception& ex) {
    // a customer deleted meanwhile shows none; a failure is logged
    if (errorKind(ex) != ErrorKind::NotFound)
      log::line(log::kFehler, "Belegseite " + std::to_string(d.ID) + ": Kunde lesen: " + ex.what());
    return std::nullopt;
  }
  // Proposes the customer's cash discount while the draft has none of its own, in either field. A
  // draft with 0 % and 0 days and a customer with 2 % and 10 days gets the proposal 2/10; a draft
  // that already has 3 % gets none, even with its days still empty.
  if (!d.IsLocked && d.SkontoPct <= 0 && d.SkontoDays < 1 && (c.DefaultSkontoPct > 0 || c.DefaultSkontoDays >= 1)) {
    v["SkontoSuggestionSet"] = true;
    v["SkontoSuggestionPct"] = c.DefaultSkontoPct;
    v["SkontoSuggestionDays"] = c.DefaultSkontoDays;
  }
  v["CustomerLabel"] = seiteKundenLabel(c);
  v["BillingAddressLine"] = seiteRechnungsanschrift(c);
  // 0 means that no stored delivery address has been picked for this document.
  const int64_t gewaehlt = d.ShippingAddressID;
  v["BelegLieferadresse"] = gewaehlt;
  // Counts the addresses there are to choose from. It stays 0 for a locked document, which by
  // itself rules out the question asked further down.
  size_t adressen = 0;
  // the delivery address of a final document is chosen no more
  if (!d.IsLocked) {
    try {
      auto liste = s.Customers->Lieferadressen(d.CustomerID);
      adressen = liste.size();
      // the chooser of the page script shows each address as one line
      tmpl::List skript;
      for (const auto& a : liste)
        skript.push_back(tmpl::Map{{"id", a.ID}, {"label", a.Bezeichnung}, {"text", a.Text()}, {"standard", a.Standard}});
      // The script's list has to be built before this point, because the next statement moves the
      // addresses away into the template value.
      v["LieferadressenSkript"] = std::move(skript);
      v["KundenLieferadressen"] = tmpl::toValue(std::move(liste));
    } catch (const std::exception& ex) {
      log::line(log::kFehler,
                "Belegseite " + std::to_string(d.ID) + ": Lieferanschriften des Kunden lesen: " + ex.what());
      // A failed read counts as "no addresses", so the page does not ask the user to choose from a
      // list it could not load.
      adressen = 0;
    }
  }
  // Handed back rather than applied here: the caller needs it for the EPC default, which the
  // document's own setting can still override.
  epcAusKunde = c.EpcQrDisabled;
  // With no address picked, the customer record's delivery address is shown with its source. This
  // is the weakest source: belegseiteZeigen runs its own check afterwards and overwrites both
  // values when the document carries an address itself.
  if (gewaehlt == 0) {
    auto la = betriebe::KundenLieferanschrift(&c);
    if (la.Vorhanden) {
      v["LieferAdresseZeile"] = la.Text();
      v["LieferAdresseQuelle"] = "Kundendatensatz";
    }
  }
  // The customer's term replaces the business's default that the caller has put in. With 14 days
  // for the business and 30 for the customer the page uses 30; a customer without a term leaves
  // the 14 standing.
  if (c.DefaultPaymentTermsDays >= 1) faelligTage = c.DefaultPaymentTermsDays;
  // The page asks for a delivery address where the choice is really open: at least two to pick
  // from, none picked, and neither a stored snapshot nor a typed address on the document. One
  // address alone raises no question, and a self-billing note never does.
  v["LieferadresseFragen"] = !d.IsLocked && adressen >= 2 && gewaehlt == 0 && !d.ShippingSnapshot &&
                             trim(seiteOpt(d.DeliveryAddressOverride)).empty() && d.DocumentType != "self_billing";
  // Customer discounts: offered while the document can still take them.
  if (!d.IsLocked && d.DocumentType != "self_billing") {
    try {
      // Without article or category discounts the flat and the group's
      // discount, both read with the customer, are the whole overview.
      auto r = betriebe::CustomerDiscountRepository(s.DB).Uebersicht(
          d.CustomerID, c.DiscountPct, c.CustomerGroupName.value_or(""), c.CustomerGroupDiscount, teile.KundenRabatte);
      // The key is written just when there is a discount to show, so the template can test for its
      // presence. Articles and categories are passed on as counts, not as lists.
      if (r.HatRabatte())
        v["KundenRabatte"] = tmpl::Map{{"PauschalPct", r.PauschalPct},
                                       {"GruppeName", r.GruppeName},
                                       {"GruppePct", r.GruppePct},
                                       {"ArtikelAnzahl", int64_t(r.Artikel.size())},
                                       {"KategorienAnzahl", int64_t(r.Kategorien.size())}};
    } catch (const std::exception& ex) {
      log::line(log::kFehler, std::string("Kundenrabatte der Belegseite lesen: ") + ex.what());
    }
  }
  return c;
}

// A down payment its final invoice has set off: what it did not receive
// is owed through the final invoice, so it owes nothing itself.
bool seiteVerrechneteAnzahlung(const betriebe::Document& d) {
  // Both conditions are needed: "billed" also occurs as a status on its own, and a down payment in
  // any other status still stands open for itself. Payment panel, refund test and flags use this
  // to treat the open amount as 0.
  return d.InvoiceKind == "down_payment" && d.Status == "billed";
}

// What a finalised invoice still stands open for is what the ledger holds
// for it (negative: a refund due); a draft, a cancelled invoice or any
// other document by its columns. Unreadable, the page shows the columns' figure and logs why.
double seiteOffen(Server& s, const betriebe::Document& d) {
  // Rounding to cents takes out the residue of subtracting two floating-point amounts, which would
  // otherwise show up as an open amount far below one cent.
  const double spalten = money::RoundN(d.TotalGross - d.PaidAmount, 2);
  if (d.DocumentType != "invoice" || !d.IsLocked || d.Status == "draft" || d.Status == "cancelled") return spalten;
  try {
    return finance::AusgangOffen(s.DB, d.ID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Belegseite " + std::to_string(d.ID) + ": offenen Betrag lesen: " + e.what());
    // The fallback can differ from the ledger, for example where a credit note has reduced the
    // claim, but it keeps the page readable.
    return spalten;
  }
}

// Which of the page's optional parts have rows (see BelegTeileLesen).
// Should that fail, every part is read as if it had rows.
betriebe::BelegTeile seiteTeileLesen(Server& s, const betriebe::Document& d) {
  // The result saves queries: panels for down payments, subscriptions, mandates, dunnings, rentals
  // and others run their own reads only if this one says there is something to find. The last
  // argument tells the reader whether the document is still editable.
  try {
    return betriebe::BelegTeileLesen(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), d.ID, d.CustomerID,
                                     !d.IsLocked);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Belegseite " + std::to_string(d.ID) + ": Teile des Belegs lesen: " + e.what());
    // A default-constructed result stands for "everything may have rows". A failure here thus
    // costs a few extra queries instead of hiding a box that has content.
    return {};
  }
}

// The money side: payments, cash discount, open amount and the proposal.
// offenImBuch: seiteOffen, read once for the page.
void seiteZahlungen(Server& s, const betriebe::Document& d, PageData& v, double offenImBuch) {
  // Has to run before the refund box: OpenAmount, written here, is replaced there by the figure
  // that takes transfers already on their way into account.
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  // Read or fail: a page showing no payments invites booking one twice. A
  // document whose own read found none has none to list.
  const std::vector<betriebe::Payment> zahlungen =
      d.HatZahlungen ? repo.ListPayments(d.ID) : std::vector<betriebe::Payment>{};
  tmpl::List liste;
  tmpl::Value skontoGenommen = nullptr;
  for (const auto& p : zahlungen) {
    // The booking accounts are joined as number and name; the trim leaves an empty text where the
    // payment has no booking accounts.
    tmpl::Map m{{"ID", p.ID},
                {"PaymentDate", p.PaymentDate},
                {"Amount", p.Amount},
                {"Method", p.Method},
                {"MethodLabel", p.MethodLabel},
                {"Reference", seiteOpt(p.Reference)},
                {"Notes", seiteOpt(p.Notes)},
                {"BookingNumber", seiteOpt(p.BookingNumber)},
                {"BookingDate", p.BookingDate},
                {"Debit", trim(seiteOpt(p.BookingDebitNumber) + " " + seiteOpt(p.BookingDebitName))},
                {"Credit", trim(seiteOpt(p.BookingCreditNumber) + " " + seiteOpt(p.BookingCreditName))},
                {"Deletable", p.Deletable}};
    // Remembers the first cash discount entry for its own display. The copy has to be taken before
    // the map is moved into the list on the next line; the entry stays in the payment list as
    // well.
    if (p.Method == "skonto" && skontoGenommen.isNil()) skontoGenommen = m;
    liste.push_back(std::move(m));
  }
  v["Payments"] = std::move(liste);
  v["SkontoTaken"] = skontoGenommen;
  // A credit note's total is negative and what was set off or paid out is
  // positive: what remains is the amount still to refund. One refund is
  // named once, where the group's reckoning has it stand (on the credit
  // note that made it due; on the invoice only what it received beyond its
  // own amount), as the supplier's side names it.
  const bool gutschrift = d.DocumentType == "credit_note";
  // For a credit note the sign of the total is dropped first: a total of −119 with 19 already set
  // off leaves 100 to refund. Other documents take the ledger figure the caller has read.
  double offen = gutschrift ? money::RoundN(std::abs(d.TotalGross) - d.PaidAmount, 2) : offenImBuch;
  // The group's reckoning is asked for finalised documents where a refund is in play: any locked
  // credit note, or an invoice whose ledger balance is negative by at least half a cent. That
  // threshold keeps floating-point residue from being taken for a refund.
  if (d.IsLocked && (gutschrift || offenImBuch < -0.005)) {
    try {
      const finance::Gruppenzahlen z = finance::AusgangsgruppeRechnen(s.DB, d.ID).von(d.ID);
      // The reckoning gives the refund as a positive amount. For an invoice it is negated, because
      // a negative open amount is this function's sign for "owed to the customer": a refund of 50
      // becomes −50 here and is shown as 50 under "Noch zu erstatten". If the read fails, the
      // figure computed above stays in use.
      offen = gutschrift ? z.Zurueck : -z.Zurueck;
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Belegseite " + std::to_string(d.ID) + ": Erstattung der Gruppe lesen: " + e.what());
    }
  }
  tmpl::Value verrechnet = nullptr;
  if (seiteVerrechneteAnzahlung(d)) {
    // What was still open on the down payment is saved before the open amount is set to 0. With
    // 400 not yet received, the document shows 0 open, and the 400 appear beside the link to the
    // final invoice. An overpaid one gives a rest of 0, not a negative number.
    const double rest = std::max(0.0, offen);
    offen = 0;
    const int64_t schluss = betriebe::SchlussrechnungDerAnzahlung(repo, d.ID);
    // Without a final invoice VerrechnetIn stays nil, and the template has no link to show; the
    // open amount is 0 all the same.
    if (schluss > 0) {
      const betriebe::Document f = repo.Get(schluss);
      verrechnet = tmpl::Map{{"ID", f.ID}, {"Nummer", f.DocumentNumber}, {"Rest", rest}};
    }
  }
  v["VerrechnetIn"] = verrechnet;
  // An invoice paid beyond its amount (a final invoice smaller than the
  // down payments it deducts) owes the customer the difference: a refund
  // due, not a negative open amount.
  const bool erstattung = !gutschrift && offen < -0.005;
  // Shown without its sign, since the label OffenText already says in which direction the money is
  // owed.
  v["OpenAmount"] = erstattung ? -offen : offen;
  v["BezahltText"] = std::string(gutschrift ? "Verrechnet/erstattet" : "Bezahlt");
  v["OffenText"] = std::string(gutschrift || erstattung ? "Noch zu erstatten" : "Offen");
  const auto sk = d.SkontoInfo();
  v["Skonto"] = tmpl::Map{{"Applicable", sk.Applicable}, {"Pct", sk.Pct},         {"Days", sk.Days},
                          {"Deadline", sk.Deadline},     {"SkontoAmount", sk.SkontoAmount},
                          {"PayAmount", sk.PayAmount},   {"Active", sk.Active}};
  // The proposal for the next payment starts at the open amount. While the cash discount can still
  // be taken it becomes the amount payable today. The limit of 0.004 lets a single open cent pass
  // but not a rounding residue, so a settled document is not given a discounted amount again.
  double vorschlag = offen;
  if (sk.Applicable && sk.Active && offen > 0.004) vorschlag = betriebe::ZahlbetragAm(d, betriebe::heuteText());
  v["PaymentSuggestAmount"] = vorschlag;
}

// The draft aids of an editable invoice: down payments, project entries.
void seiteRechnungsHilfen(Server& s, const betriebe::Document& d, const betriebe::BelegTeile& teile, PageData& v) {
  // Called for documents of any type; each block below has its own condition. The result keys are
  // written in every case, as empty lists, zeros or false, so the template needs no test for their
  // existence.
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  const bool entwurf = seiteRechnungsentwurf(d);
  tmpl::List verfuegbar, entwuerfe, abgezogen;
  // A down payment invoice does not deduct other down payments, so it is left out, and the read is
  // skipped when the customer has none.
  if (entwurf && d.InvoiceKind != "down_payment" && teile.KundenAnzahlungen) {
    try {
      const auto az = betriebe::AnzahlungenFuerEntwurf(repo, d.BetriebID, d.CustomerID, d.ID);
      // Fetches the state of all available down payments in one call; the loop then picks the
      // received amount and the state by ID.
      auto staende = betriebe::AnzahlungsStaende(repo, az.Verfuegbar);
      for (const auto& a : az.Verfuegbar)
        verfuegbar.push_back(tmpl::Map{{"ID", a.ID},
                                       {"DocumentNumber", a.DocumentNumber},
                                       {"DocumentDate", a.DocumentDate},
                                       {"TotalGross", a.TotalGross},
                                       {"TaxTotal", a.TaxTotal},
                                       {"PaidAmount", a.PaidAmount},
                                       {"Erhalten", staende[a.ID].Erhalten},
                                       {"Stand", staende[a.ID].Stand}});
      for (const auto& a : az.Entwuerfe)
        if (a.ID != d.ID) entwuerfe.push_back(tmpl::Map{{"ID", a.ID}, {"DocumentNumber", a.DocumentNumber}});
    } catch (const std::exception& ex) {
      log::line(log::kFehler, "Belegseite " + std::to_string(d.ID) + ": Anzahlungen des Kunden lesen: " + ex.what());
      // Both lists are dropped together. A list broken off halfway would look complete to the
      // user, who might then miss a down payment.
      verfuegbar.clear();
      entwuerfe.clear();
    }
  }
  // Unlike the block above this one also serves finalised invoices, because their deductions stay
  // visible for good.
  if (d.DocumentType == "invoice" && teile.Abzuege) {
    try {
      // A draft shows what its finalisation will deduct: what each down
      // payment has received by now.
      for (const auto& a : entwurf ? betriebe::AnzahlungenAktuell(repo, d.ID)
                                   : betriebe::AnzahlungenZurSchlussrechnung(repo, d.ID)) {
        // Inside this loop teile is the split of one deduction by tax rate. It hides the
        // function's parameter of the same name, which is needed again further down for the
        // subscriptions.
        tmpl::List teile;
        for (const auto& t : a.Teile) teile.push_back(tmpl::Map{{"Satz", t.Satz}, {"Netto", t.Netto}, {"USt", t.USt}});
        // A deduction is shown with its amounts net, VAT and gross, next to the down payment's
        // full invoice amount and the rest that was not received, so the reader can see why less
        // was deducted than invoiced.
        abgezogen.push_back(tmpl::Map{{"DocumentID", a.DocumentID},
                                      {"DocumentNumber", a.Nummer},
                                      {"NetAmount", a.Netto},
                                      {"VATAmount", a.USt},
                                      {"VatRate", a.Satz},
                                      {"GrossAmount", a.Brutto()},
                                      {"Rechnungsbetrag", a.Rechnungsbetrag},
                                      {"Rest", a.OffenerRest()},
                                      {"Teile", std::move(teile)}});
      }
    } catch (const std::exception& ex) {
      log::line(log::kFehler, "Belegseite " + std::to_string(d.ID) + ": abgezogene Anzahlungen lesen: " + ex.what());
      abgezogen.clear();
    }
  }
  v["AvailableDownPayments"] = std::move(verfuegbar);
  v["AnzahlungsEntwuerfe"] = std::move(entwuerfe);
  v["DeductedDownPayments"] = std::move(abgezogen);

  int64_t anzahl = 0;
  double summe = 0;
  // Project ID 0 means the document belongs to no project. Count and sum are reset together on
  // failure, so the page never shows one without the other.
  if (entwurf && d.ProjectID > 0) {
    try {
      const auto offen = projects::OffeneAbrechenbarePosten(s.DB, d.ProjectID);
      anzahl = offen.Anzahl;
      summe = offen.Summe;
    } catch (const std::exception& ex) {
      log::line(log::kFehler, "Belegseite " + std::to_string(d.ID) + ": offene Projektposten lesen: " + ex.what());
      anzahl = 0;
      summe = 0;
    }
  }
  v["OpenProjectEntryCount"] = anzahl;
  v["OpenProjectEntrySum"] = summe;
  // True for any invoice draft, whatever the counts are: the box itself depends on the state of
  // the document, its contents on the figures.
  v["AbrechenbarBox"] = entwurf;
  // The customer's open subscription periods, one group per subscription.
  tmpl::List aboGruppen;
  // Net total and number of periods over all groups, added up alongside the grouping.
  double aboNetto = 0;
  int64_t aboZeitraeume = 0;
  if (entwurf && d.DocumentType == "invoice" && d.CustomerID > 0 && d.InvoiceKind != "down_payment" &&
      teile.KundenAbos) {
    std::vector<subscriptions::BillableItem> offen;
    try {
      offen = subscriptions::BillableForCustomer(s.DB, d.BetriebID, d.CustomerID);
    } catch (const std::exception& ex) {
      log::line(log::kFehler, "Belegseite " + std::to_string(d.ID) + ": abrechenbare Abos lesen: " + ex.what());
    }
    // Holds one subscription's open periods. The pointer refers to an element of offen, so that
    // vector must outlive the groups and must not change while they are in use; it is declared in
    // the same block for this reason.
    struct Gruppe {
      const subscriptions::BillableItem* erstes = nullptr;
      double netto = 0;
      tmpl::List zeitraeume;
    };
    std::vector<Gruppe> gruppen;
    for (const auto& it : offen) {
      // A linear search that keeps the groups in the order in which their first period appears.
      // The list is not assumed to be sorted by subscription.
      auto g = std::find_if(gruppen.begin(), gruppen.end(),
                            [&](const Gruppe& x) { return x.erstes->SubscriptionID == it.SubscriptionID; });
      // Inserting can relocate the vector's elements, so g is set to the iterator that insert
      // returns and not to an earlier one.
      if (g == gruppen.end()) g = gruppen.insert(gruppen.end(), Gruppe{&it, 0, {}});
      // Adds the period to its group and to the overall figures. Two periods of 10 for
      // subscription 7 and one of 5 for subscription 9 give a group with 20 over two periods, a
      // group with 5 over one, and in total 25 over three.
      g->netto += it.Net;
      g->zeitraeume.push_back(tmpl::Map{{"PeriodStart", it.PeriodStart}, {"PeriodEnd", it.PeriodEnd}, {"Net", it.Net}});
      aboNetto += it.Net;
      ++aboZeitraeume;
    }
    // The entries of a braced list are evaluated from left to right, so PeriodCount is taken
    // before Periods moves the list away. Swapping the two would count a list that has already
    // been emptied by the move.
    for (auto& g : gruppen)
      aboGruppen.push_back(tmpl::Map{{"SubscriptionID", g.erstes->SubscriptionID},
                                     {"SubscriptionNumber", g.erstes->SubscriptionNumber},
                                     {"ProductName", g.erstes->ProductName},
                                     {"Quantity", g.erstes->Quantity},
                                     {"Net", g.netto},
                                     {"PeriodCount", int64_t(g.zeitraeume.size())},
                                     {"Periods", std::move(g.zeitraeume)}});
  }
  v["SubscriptionGroups"] = std::move(aboGruppen);
  v["SubscriptionNetTotal"] = aboNetto;
  v["SubscriptionPeriodCount"] = aboZeitraeume;
  // RechnungsartAenderbar answers by exception: returning normally means the kind of invoice may
  // still be changed, while throwing means it may not. Any failure therefore ends in "not
  // selectable", and the choice is not offered on doubtful ground.
  bool waehlbar = false;
  if (entwurf) {
    try {
      betriebe::RechnungsartAenderbar(repo, d, teile.Verknuepft);
      waehlbar = true;
    } catch (const std::exception& ex) {
      // a refusal is the answer here; a failing database is logged
      if (errorIsRaw(std::current_exception()))
        log::line(log::kFehler, "Belegseite " + std::to_string(d.ID) + ": Rechnungsart prüfen: " + ex.what());
      waehlbar = false;
    }
  }
  v["RechnungsartWaehlbar"] = waehlbar;
  // The number of articles that could be merged into one line, for any unlocked invoice. 0 also
  // stands for a failed count, so the page then offers no merging.
  int64_t zusammen = 0;
  if (d.DocumentType == "invoice" && !d.IsLocked) {
    try {
      zusammen = betriebe::ZusammenfassbareArtikel(repo, d);
    } catch (const std::exception& ex) {
      log::line(log::kFehler, "Belegseite " + std::to_string(d.ID) + ": zusammenfassbare Artikel zählen: " + ex.what());
      zusammen = 0;
    }
  }
  v["Zusammenfassbar"] = zusammen;
}

// The refund transfer box of a credit note or of an invoice paid beyond
// its total.
double seiteErstattung(Server& s, const betriebe::Document& d, PageData& v, double& vonHand) {
  // Returns what the document's group may still pay back, and through vonHand the part that could
  // be paid by hand. Each of the reads below has its own try block, so a missing mandate or bank
  // list does not cost the page the amounts.
  betriebe::RefundSepaRepository rs(s.DB);
  try {
    // The key exists just when a refund for this document has already been created, which lets the
    // template choose between the existing one and the form.
    if (auto e = rs.ExistingRefund(d.ID))
      v["RefundExisting"] = tmpl::Map{{"ID", e->ID}, {"Amount", e->Amount}, {"Status", e->Status}};
  } catch (const std::exception& ex) {
    log::line(log::kFehler, "Erstattung zu Beleg " + std::to_string(d.ID) + " lesen: " + ex.what());
  }
  try {
    // The accounts the transfer could be paid from, together with the business's main account for
    // preselection. If either read fails, the list is replaced by an empty one.
    tmpl::List konten;
    for (const auto& k : rs.ActiveBankAccounts())
      konten.push_back(tmpl::Map{{"ID", k.ID}, {"Name", k.Name}, {"IBAN", k.IBAN}, {"IsDefault", k.IsDefault}});
    v["RefundBankAccounts"] = std::move(konten);
    v["RefundBetriebBankID"] = rs.BetriebMainBankAccountID(d.BetriebID);
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Bankkonten für die Erstattung lesen: ") + ex.what());
    v["RefundBankAccounts"] = tmpl::List{};
  }
  try {
    // Fills the payee fields from the customer's mandate. Without a customer, or when the read
    // fails, they keep the empty texts seeded at the start of the page.
    if (d.CustomerID > 0) {
      auto m = rs.CustomerMandatePrefill(d.CustomerID);
      v["RefundPrefHolder"] = m.AccountHolder;
      v["RefundPrefIBAN"] = m.IBAN;
      v["RefundPrefBIC"] = m.BIC;
    }
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Mandat für die Erstattung lesen: ") + ex.what());
  }
  // A credit note's total is negative, hence the absolute value. It is a starting figure and is
  // replaced as soon as the group's state has been read.
  double betrag = std::fabs(d.TotalGross);
  v["RefundAnderswo"] = 0.0;
  try {
    // What any door of the group may still pay back: what another document
    // of the same invoice queued by SEPA is named, not offered again.
    const finance::Erstattungsstand e = finance::ErstattungLesen(s.DB, d.ID);
    // Two figures of the same state: what can still be paid back here, and what another document
    // of the group already has under way.
    betrag = e.Moeglich;
    v["RefundAnderswo"] = e.AndereUnterwegs;
  } catch (const std::exception& ex) {
    log::line(log::kFehler, "Belegseite " + std::to_string(d.ID) + ": offenen Erstattungsbetrag lesen: " + ex.what());
    betrag = std::fabs(d.TotalGross);
  }
  v["RefundAmount"] = betrag;
  // By hand only what no SEPA transfer is already taking to the customer.
  vonHand = betrag;
  try {
    // With 100 still to be refunded and 60 in a transfer for this document, 40 remain for payment
    // by hand. The lower bound of 0 covers the case where more is on its way than is due, and the
    // rounding removes floating-point residue.
    vonHand = std::max(0.0, money::RoundN(
                                betrag - betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).ErstattungUnterwegs(d.ID),
                                2));
  } catch (const std::exception& ex) {
    log::line(log::kFehler, "Belegseite " + std::to_string(d.ID) + ": SEPA-Erstattung lesen: " + ex.what());
    // If it is unknown what a transfer is already carrying, nothing is offered by hand. This
    // prevents a second payout, at the price of an offer missing until the read works again;
    // belegseiteZeigen also switches ErstattungOffen off on this 0.
    vonHand = 0;
  }
  v["RefundHandAmount"] = vonHand;
  return betrag;
}

// Self-billing credit notes: payee, expense accounts, hints and payout.
void seiteAbrechnungsgutschrift(Server& s, const betriebe::Document& d, PageData& v) {
  // Runs for self-billing notes alone, where the business writes the document for its supplier and
  // is the one who pays.
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  try {
    // A note without a contact leaves the label and address at their seeded empty values. With a
    // contact number, the label reads "name (number)".
    if (auto c = betriebe::ContactFor(repo, d.ID)) {
      std::string label = c->DisplayName();
      if (c->ContactNumber && !c->ContactNumber->empty()) label += " (" + *c->ContactNumber + ")";
      v["ContactLabel"] = label;
      v["ContactAddress"] = c->AddressLines();
    }
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Zahlungsempfänger von Beleg " + std::to_string(d.ID) + ": " + e.what());
  }
  tmpl::List konten;
  // These are the accounts the purchase can be booked to. The call stands outside the try blocks,
  // so an exception from it would leave this function.
  for (const auto& k : accountsOfType(s, d, "expense"))
    konten.push_back(tmpl::Map{{"ID", k.ID}, {"AccountNumber", k.AccountNumber}, {"Name", k.Name}});
  v["ExpenseAccounts"] = std::move(konten);
  try {
    // Lists the mandatory details for this note as hints to the user.
    v["SelfBillingHints"] = tmpl::toValue(betriebe::SelfBillingMandatoryHints(repo, d.ID));
  } catch (const std::exception& ex) {
    log::line(log::kFehler,
              "Belegseite " + std::to_string(d.ID) + ": Pflichtangaben der Gutschrift lesen: " + ex.what());
    v["SelfBillingHints"] = tmpl::List{};
  }
  // A payout belongs to a finalised note. For a draft the key SelfBillingPayout is not set at all,
  // and the same holds when the read fails, so the template has to test for it.
  if (d.IsLocked) {
    try {
      auto p = betriebe::SelfBillingPayout(repo, &d);
      // Carries both the possibility of a payout, with the reason if there is none, and the state
      // of one already queued, so the template can show either from one map.
      v["SelfBillingPayout"] = tmpl::Map{{"Possible", p.Possible},         {"Reason", p.Reason},
                                         {"AccountHolder", p.AccountHolder}, {"IBAN", p.IBAN},
                                         {"BIC", p.BIC},                   {"Amount", p.Amount},
                                         {"Queued", p.Queued},             {"QueuedAmount", p.QueuedAmount},
                                         {"QueuedStatus", p.QueuedStatus}};
    } catch (const std::exception& ex) {
      log::line(log::kFehler, std::string("Auszahlung der Abrechnungsgutschrift lesen: ") + ex.what());
    }
  }
}

// The editor lists of an unlocked document: units, tax rates, projects.
void seiteEditorListen(Server& s, const betriebe::Document& d, PageData& v) {
  // A locked document is not edited, so for it these lists stay empty and none of the reads is
  // made. The keys are still written at the end.
  tmpl::List einheiten, gespeichert, saetze, projekte;
  std::string projektLabel;
  if (!d.IsLocked) {
    try {
      auto liste = betriebe::UnitRepository(s.DB).ListForDocuments();
      // Tells whether a unit code is absent from the loaded list; it looks at liste as it is at
      // the time of the call, including a unit added just before.
      auto fehlt = [&](const char* code) {
        for (const auto& u : liste)
          if (u.Code == code) return false;
        return true;
      };
      // Kilometres and lump sum are added where the business does not keep them, so a line can
      // always use them. Their ID 0 marks them as not stored, which the loop below uses to keep
      // them out of the second list.
      if (fehlt("KMT")) liste.push_back({0, "KMT", "Kilometer", true, "", true, ""});
      if (fehlt("LS")) liste.push_back({0, "LS", "pauschal", true, "", true, ""});
      for (const auto& u : liste) {
        // Adds the unit to the list for document lines. The line is built once here and copied
        // into the list of stored units if it has a real ID.
        einheiten.push_back(tmpl::Map{{"ID", u.ID}, {"Code", u.Code}, {"Name", u.Name}, {"IsDecimal", u.IsDecimal}});
        // the quick article takes a stored unit only
        if (u.ID > 0) gespeichert.push_back(einheiten.back());
      }
    } catch (const std::exception& ex) {
      log::line(log::kFehler, std::string("Einheiten für die Belegseite lesen: ") + ex.what());
      // Both lists are emptied together, so the quick article never offers a unit that the lines
      // do not.
      einheiten.clear();
      gespeichert.clear();
    }
    try {
      // The rates are asked for as of today, through the same helper that gives the page its
      // "Today" value.
      for (const auto& t : steuersaetzeFuer(s, d.BetriebID, seiteHeute()))
        saetze.push_back(tmpl::Map{{"ID", t.ID}, {"Code", t.Code}, {"Name", t.Name}, {"Rate", t.Rate}});
    } catch (const std::exception& ex) {
      log::line(log::kFehler, std::string("Steuersätze für die Belegseite lesen: ") + ex.what());
      saetze.clear();
    }
    for (const auto& o : invoiceAssignableProjectOptions(s, d)) {
      // Picks up the label of the project the document already belongs to while the options are
      // being copied, which saves a separate read.
      if (o.ID == d.ProjectID) projektLabel = o.Label;
      projekte.push_back(tmpl::Map{{"ID", o.ID},
                                   {"Number", o.Number},
                                   {"Name", o.Name},
                                   {"Label", o.Label},
                                   {"Search", o.Search},
                                   {"Status", o.Status},
                                   {"CustomerID", o.CustomerID},
                                   {"CustomerName", o.CustomerName}});
    }
  }
  v["Units"] = std::move(einheiten);
  v["EinheitenGespeichert"] = std::move(gespeichert);
  v["TaxRates"] = std::move(saetze);
  v["Projects"] = std::move(projekte);
  // Empty without a project, on a locked document, and where the project is not among those that
  // can be assigned. The name of the linked project for display is read separately into
  // LinkedProjectLabel and does not depend on this list.
  v["ProjectAssignLabel"] = d.ProjectID > 0 ? projektLabel : std::string();
}

// The invoices that bill a delivery note, oldest first.
tmpl::List seiteLieferscheinRechnungen(Server& s, const betriebe::Document& d) {
  // For any other document type the list is empty and no query is made, so the caller need not
  // test the type.
  tmpl::List out;
  if (d.DocumentType != "delivery_note") return out;
  const auto refs = betriebe::RechnungenZumLieferschein(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), d.ID);
  for (const auto& r : refs) out.push_back(seiteVerweis(r));
  return out;
}

// Returns the source types of the rows, which choose the explanations.
std::vector<std::string> seiteBuchungen(Server& s, const betriebe::Document& d, PageData& v) {
  // Fills the booking box and returns one source type per row, duplicates included. The caller
  // keeps them until seiteFlags, which merely asks whether a type occurs.
  tmpl::List zeilen;
  std::vector<std::string> arten;
  for (const auto& b : documentBookingHistory(s, d)) {
    arten.push_back(b.SourceType);
    zeilen.push_back(tmpl::Map{{"ID", b.ID},
                               {"BookingNumber", b.BookingNumber},
                               {"Description", b.Description},
                               {"Amount", b.Amount},
                               {"SourceType", b.SourceType},
                               {"DebitAccountID", b.DebitAccountID},
                               {"DebitNumber", b.DebitNumber},
                               {"DebitName", b.DebitName},
                               {"CreditAccountID", b.CreditAccountID},
                               {"CreditNumber", b.CreditNumber},
                               {"CreditName", b.CreditName}});
  }
  v["BookingRows"] = std::move(zeilen);
  return arten;
}

// Passes on the returns of a delivery in three forms: states by line ID, rows to print, and the
// history. The type of the document is not tested here; lines without a return state simply
// produce no row.
void seiteRuecknahmen(Server& s, const betriebe::Document& d, PageData& v) {
  auto r = deliveryReturnView(s, d);
  tmpl::Map staende;
  // Keys of a template map are strings, so the line ID is converted; a template looking up a
  // line's state has to use the ID as text.
  for (const auto& [id, st] : r.States)
    staende[std::to_string(id)] =
        tmpl::Map{{"ItemID", st.ItemID}, {"Delivered", st.Delivered}, {"Returned", st.Returned}, {"Open", st.Open}};
  tmpl::List verlauf;
  for (const auto& h : r.History)
    verlauf.push_back(tmpl::Map{{"ID", h.ID},
                                {"ItemName", h.ItemName},
                                {"ReturnDate", h.ReturnDate},
                                {"Quantity", h.Quantity},
                                {"Reason", seiteOpt(h.Reason)},
                                {"HasStock", h.HasStock}});
  tmpl::List zeilen;
  // Goes through the document's lines rather than the states, so the rows appear in the order of
  // the document and carry its line names.
  for (const auto& it : d.Items) {
    auto st = r.States.find(it.ID);
    if (st == r.States.end()) continue;
    zeilen.push_back(tmpl::Map{{"ItemID", it.ID},
                               {"Name", it.Name},
                               {"Delivered", st->second.Delivered},
                               {"Returned", st->second.Returned},
                               {"Open", st->second.Open}});
  }
  v["ReturnStates"] = std::move(staende);
  v["ReturnLines"] = std::move(zeilen);
  v["ReturnHistory"] = std::move(verlauf);
  v["ReturnInvoiceID"] = r.InvoiceID;
}

// Business and customer come as pointers because either may not have been readable; null is passed
// on to reverseChargeHinweis unchanged. The document itself is always there.
void seiteSteuer(const betriebe::Document& d, const betriebe::Betrieb* b, const betriebe::Customer* kunde,
                 PageData& v) {
  v["SteuerregimeOptionen"] = seiteSteuerregime(d);
  v["PositionsArten"] = seitePositionsArten(d.TaxScheme);
  // Two separate answers: whether the customer's data points to reverse charge, and whether the
  // page should propose it.
  auto [ausKunde, vorschlag] = reverseChargeHinweis(d, b, kunde);
  v["ReverseChargeAusKunde"] = ausKunde;
  v["ReverseChargeVorschlag"] = vorschlag;
  // Just a document for which a margin can be summarised gets the key; its absence is what hides
  // the box.
  if (auto m = marginSummaryFor(d)) {
    v["MarginSummary"] = tmpl::Map{{"SalesGross", m->SalesGross},
                                   {"PurchaseGross", m->PurchaseGross},
                                   {"MarginGross", m->MarginGross},
                                   {"MarginNet", m->MarginNet},
                                   {"MarginTax", m->MarginTax},
                                   {"Hints", tmpl::toValue(m->MarginHints())}};
  }
  tmpl::List gruende;
  for (const auto& g : seiteUStBefreiungen()) gruende.push_back(g);
  v["VatExemptReasons"] = std::move(gruende);
}

// The flags the template steers by, derived once here.
void seiteFlags(Server& s, httpd::Request& r, const betriebe::Document& d, PageData& v,
                const std::vector<std::string>& buchungsArten, double offenImBuch) {
  // Must be called after the customer panel and after the defaults are seeded, since the script
  // data at the end read values back out of v. It also has the last word on the status text.
  const std::string& typ = d.DocumentType;
  const bool angebot = typ == "offer", lieferschein = typ == "delivery_note", storno = typ == "credit_note",
             gutschrift = typ == "self_billing";
  // An offer is final once its placeholder number has been replaced by a real one. The lock is not
  // consulted, unlike for delivery notes below.
  const bool angebotFinal = angebot && !betriebe::IsDraftDocumentNumber(d.DocumentNumber);
  // Shows no VAT: a self-billing note with an exemption reason, or any document under one of four
  // schemes. Margin taxation is deliberately not among them here, as it has its own flag, Marge.
  // The chain that builds ohneText below has to cover the same cases, or a document without VAT
  // would lack its explanation.
  const bool ohneUSt =
      (gutschrift && !trim(seiteOpt(d.VatExemptReason)).empty()) || d.TaxScheme == "reverse_charge" ||
      d.TaxScheme == "intra_eu" || d.TaxScheme == "export" || d.TaxScheme == "small_business";
  const auth::User* u = userFromContext(r);
  v["IstAngebot"] = angebot;
  v["IstLieferschein"] = lieferschein;
  // True for every credit note, partial corrections included; the flag after it singles out the
  // real cancellations.
  v["IstStorno"] = storno;
  v["IstStornorechnung"] = seiteStornierend(d);
  v["IstAbrechnungsgutschrift"] = gutschrift;
  v["IstRechnung"] = typ == "invoice";
  // Defined by exclusion, so credit notes and self-billing notes count as invoice-like too.
  v["RechnungsArtig"] = !angebot && !lieferschein;
  v["AngebotFinal"] = angebotFinal;
  v["LieferscheinFinal"] = lieferschein && d.IsLocked;
  // Wider than the lock: an unlocked document that has left the status "draft" counts as finalised
  // as well.
  v["Finalisiert"] = d.IsLocked || d.Status != "draft";
  v["Rechnungsentwurf"] = seiteRechnungsentwurf(d);
  v["OhneUSt"] = ohneUSt;
  v["Marge"] = d.TaxScheme == "margin_scheme";
  // The same two schemes for which seitePositionsArten returns choices.
  v["PositionsArtSpalte"] = d.TaxScheme == "intra_eu" || d.TaxScheme == "export";
  // Payments are taken on a finalised invoice that has not been cancelled; credit notes and
  // self-billing notes have boxes of their own.
  v["Zahlungsbereich"] = typ == "invoice" && d.IsLocked && d.Status != "cancelled";
  v["FinanzLinks"] = Can(u, "finance") || Can(u, "finance.view");
  v["Ueberschrift"] = seiteUeberschrift(d, angebotFinal);
  // A draft's placeholder number means nothing to its reader: the heading
  // names its date instead, until the document has its number.
  const bool entwurfsnummer = betriebe::IsDraftDocumentNumber(d.DocumentNumber);
  v["Titelnummer"] = entwurfsnummer ? "vom " + fmtde::formatDateDE(d.DocumentDate) : d.DocumentNumber;
  // Repeats the heading and the number or date for the browser's title bar, by the same rule as
  // the title number above, so the two must be changed together.
  v["Fenstertitel"] = seiteUeberschrift(d, angebotFinal) + " " +
                      (entwurfsnummer ? "vom " + fmtde::formatDateDE(d.DocumentDate) : d.DocumentNumber) +
                      " – KontorBuchhaus";
  v["StatusText"] = seiteStatusText(d);
  // A group ID of 0 counts as "not split", just like a missing one.
  v["Teilrechnung"] = d.SplitGroupID.has_value() && *d.SplitGroupID > 0;
  // A down payment or final invoice is never split: the page does not offer it.
  v["AufteilbarerEntwurf"] = typ == "invoice" && d.Status == "draft" && !d.IsLocked && !d.SplitGroupID &&
                             d.InvoiceKind != "down_payment" && d.InvoiceKind != "final";
  v["LivePruefung"] = belegPruefbar(&d);
  // The first matching kind decides, and the invoice's wording is the fallback.
  v["DatumLabel"] = angebot        ? "Angebotsdatum"
                    : gutschrift   ? "Gutschriftsdatum"
                    : storno       ? "Belegdatum"
                    : lieferschein ? "Lieferscheindatum"
                                   : "Rechnungsdatum";
  // "Back" leads to the list the document is listed in.
  v["ListenPfad"] = std::string(angebot        ? "/betriebe/offers"
                                : lieferschein ? "/betriebe/delivery-notes"
                                : gutschrift   ? "/betriebe/self-billing"
                                               : "/betriebe/invoices");
  // The question is put together in steps: an opening for a single invoice or for all parts of a
  // split one, then the shared ending, then possibly a sentence about the filed VAT period. The
  // openings end without punctuation because the ending begins with a comma.
  std::string frage = "Rechnung finalisieren? Die offizielle Rechnungsnummer wird jetzt vergeben";
  if (d.Teilrechnungen.size() > 1)
    frage = "Alle Teilrechnungen dieser aufgeteilten Rechnung gemeinsam finalisieren? Jede erhält jetzt ihre "
            "Rechnungsnummer";
  frage += ", danach sind Änderungen nur noch per Storno möglich. Aktuelle Änderungen werden dabei mit gespeichert.";
  // An invoice dated into a period whose VAT return is already filed
  // changes that return: the question names the period.
  if (!d.IsLocked) {
    // An empty answer means there is nothing to warn about. For a locked document the question is
    // not asked at all, as it cannot be finalised again.
    const std::string gemeldet = finance::BookingRepository(s.DB).GemeldeterZeitraumFrage(d.BetriebID, d.DocumentDate);
    if (!gemeldet.empty()) frage += " " + gemeldet;
  }
  v["FinalisierenFrage"] = frage;
  // A final invoice kind offers its e-invoice, or says why it cannot (the
  // view keeps nothing).
  if (d.IsLocked && (typ == "invoice" || storno || gutschrift)) v["KeineERechnung"] = keineERechnungGrund(s, d);
  // Checks that the parts of a split invoice add up to the whole. 33.33, 33.33 and 33.34 give 100
  // and pass; three times 33.33 gives 99.99, misses by 0.01 and fails. The tolerance of 0.005
  // absorbs floating-point error but not a missing hundredth. An invoice that is not split passes.
  double anteile = 0;
  for (const auto& t : d.Teilrechnungen) anteile += t.Anteil;
  v["AnteileVoll"] = d.Teilrechnungen.empty() || std::fabs(anteile - 100.0) < 0.005;
  // The first match wins: a reason entered on a self-billing note takes precedence over the
  // general text of its tax scheme. The text stays empty for documents that show VAT.
  std::string ohneText;
  if (gutschrift && !trim(seiteOpt(d.VatExemptReason)).empty()) ohneText = trim(seiteOpt(d.VatExemptReason));
  else if (d.TaxScheme == "reverse_charge") ohneText = "Steuerschuldnerschaft des Leistungsempfängers (§ 13b UStG).";
  else if (d.TaxScheme == "small_business") ohneText = "Gemäß § 19 UStG wird keine Umsatzsteuer berechnet.";
  else if (d.TaxScheme == "intra_eu")
    ohneText = "Steuerfreie innergemeinschaftliche Lieferung bzw. Leistung – der Kunde schuldet die Steuer; "
               "Positionsart je Zeile wählen (Lieferung oder Leistung) für die Zusammenfassende Meldung.";
  else if (d.TaxScheme == "export")
    ohneText = "Ausfuhrlieferung bzw. nicht steuerbare Leistung – Positionsart je Zeile wählen.";
  v["OhneUStHinweis"] = ohneText;
  // A down payment that has been set off owes nothing itself, whatever its ledger figure says; the
  // payment panel makes the same exception.
  const double offen = seiteVerrechneteAnzahlung(d) ? 0 : offenImBuch;
  v["Offen"] = offen > 0;
  // Read from top to bottom, the first true case decides. An invoice at −30 reports a refund of
  // 30; one at 0 is fully paid; 50 open with 50 received is partly paid; 100 open with nothing
  // received is unpaid. A refund is reported for invoices alone, so another document with a
  // negative figure falls through to "vollständig bezahlt".
  v["ZahlStand"] = seiteVerrechneteAnzahlung(d) ? "in der Schlussrechnung verrechnet"
                  : d.DocumentType == "invoice" && offen < -0.005
                      ? "Erstattung von " + fmtde::Money(-offen) + " an den Kunden fällig"
                  : offen <= 0.005              ? "vollständig bezahlt"
                  : d.PaidAmount > 0.005        ? "teilweise bezahlt"
                                                : "unbezahlt";
  // Paid beyond its amount, the invoice owes the customer a refund: its
  // badge says so instead of "bezahlt".
  if (d.DocumentType == "invoice" && d.Status == "paid" && offen < -0.005) v["StatusText"] = "Erstattung fällig";
  // The explanations of the booking box, chosen by the rows present.
  std::vector<std::string> erkl;
  // True if at least one booking row has one of the given source types. Related types, such as an
  // amount and its VAT, are asked together so that they yield one sentence, not two.
  auto hat = [&](std::initializer_list<const char*> arten) {
    for (const auto& z : buchungsArten)
      for (const char* a : arten)
        if (z == a) return true;
    return false;
  };
  // Self-billing notes book a purchase and the remaining documents a sale, so the two branches ask
  // for different source types. Several explanations can apply at once; they appear in the order
  // of these tests.
  if (gutschrift) {
    if (hat({"self_billing_expense"})) erkl.push_back("Aufwand: der Einkauf ist als Aufwand gegen die Verbindlichkeit gebucht.");
    if (hat({"self_billing_input_vat"})) erkl.push_back("Vorsteuer: die ausgewiesene Umsatzsteuer ist als Vorsteuer gebucht.");
    if (hat({"self_billing_reverse_charge"}))
      erkl.push_back("§ 13b: die Steuer ist als Umsatzsteuer und Vorsteuer zugleich gebucht (Steuerschuld des Empfängers).");
    if (hat({"self_billing_eu_acquisition"}))
      erkl.push_back("Innergemeinschaftlicher Erwerb: Erwerbsteuer und Vorsteuer sind gebucht.");
  } else {
    if (hat({"invoice_write_off", "invoice_write_off_vat"}))
      erkl.push_back("Forderungsausfall: die offene Forderung und ihre Umsatzsteuer sind ausgebucht.");
    if (hat({"invoice_receivable_reverse", "invoice_output_vat_reverse"}))
      // A correction takes back only its own share; only a cancellation
      // reverses the whole invoice.
      erkl.push_back(d.DocumentType == "credit_note" && !seiteStornierend(d)
                         ? "Korrektur: Forderung, Erlös und Umsatzsteuer sind in Höhe der Korrekturrechnung "
                           "gegengebucht."
                         : "Storno: Forderung, Erlös und Umsatzsteuer sind gegengebucht.");
    if (hat({"invoice_skonto"})) erkl.push_back("Skonto: der Nachlass mindert Erlös und Umsatzsteuer.");
    if (hat({"invoice_down_payment_release", "invoice_down_payment_release_vat"}))
      erkl.push_back("Anzahlungen: die erhaltenen Anzahlungen sind gegen die Forderung aufgelöst.");
  }
  v["BuchungsErklaerungen"] = tmpl::toValue(erkl);
  // The script data go through the template's script escaping.
  v["SkriptDaten"] = tmpl::Map{{"id", d.ID},
                               {"ohneUSt", ohneUSt},
                               {"marge", d.TaxScheme == "margin_scheme"},
                               {"positionsArten", seitePositionsArten(d.TaxScheme)},
                               {"lieferadresseFragen", v["LieferadresseFragen"]},
                               {"lieferadressen", v["LieferadressenSkript"]},
                               {"lieferadresse", v["BelegLieferadresse"]},
                               {"betriebID", d.BetriebID},
                               {"art", d.DocumentType},
                               {"kundeID", d.CustomerID},
                               {"kundeName", v["CustomerLabel"]},
                               {"aufteilbarGrund", betriebe::AufteilbarGrund(&d)},
                               {"maxTeile", int64_t(10)}};
  (void)s;
}

}  // namespace

// Expects a document that the handler has already loaded and checked; no access test for it is
// made here. From seeding to rendering it runs straight through, and the order of the calls is
// part of its logic.
void belegseiteZeigen(Server& s, httpd::Request& r, httpd::Response& w, const betriebe::Document& d) {
  PageData v;
  // Texts the template may print before a panel fills them.
  for (const char* k : {"CustomerLabel", "BillingAddressLine", "LieferAdresseZeile", "LieferAdresseQuelle",
                        "DeliveryAddressValue", "ContactLabel", "ContactAddress", "RefundPrefHolder", "RefundPrefIBAN",
                        "RefundPrefBIC", "LinkedProjectLabel"})
    v[k] = "";
  // The customer panel writes these keys just when there is a customer that can be read. Seeding
  // them with values of the same kind lets the template and seiteFlags rely on them in any case.
  v["DeliveryAddressSuggested"] = false;
  v["SkontoSuggestionSet"] = false;
  v["SkontoSuggestionPct"] = 0.0;
  v["SkontoSuggestionDays"] = int64_t(0);
  v["BelegLieferadresse"] = int64_t(0);
  v["KundenLieferadressen"] = tmpl::List{};
  v["LieferadressenSkript"] = tmpl::List{};
  const auto& q = r.query();
  v["Document"] = seiteDokument(d);
  v["Today"] = seiteHeute();
  // "mail_success=1" only switches on the page's own text; what was sent
  // and what failed come as one-shot flashes.
  v["MailSuccess"] = ersterWert(q, "mail_success") == "1";
  seitenMeldungen(w, r, v, {{"mail_error", "MailError"}, {"mail_info", "MailInfo"}});
  const std::string& typ = d.DocumentType;
  // Needed before the panels, as most of them look here first to see whether their own query is
  // worth making.
  const betriebe::BelegTeile teile = seiteTeileLesen(s, d);

  // Read a single time and passed to the payment panel, the refund test, the dunning procedure and
  // the flags, so that these cannot contradict one another within one page.
  const double offenImBuch = seiteOffen(s, d);
  seiteZahlungen(s, d, v, offenImBuch);
  // A down payment a final invoice deducts is cancelled only with that
  // invoice: the page offers no cancellation the cancellation would refuse.
  // A draft that deducts it is named as a draft: it is not set off yet.
  bool abgezogen = false, imEntwurf = false;
  if (d.IsLocked && d.InvoiceKind == "down_payment" && d.Status != "cancelled") {
    try {
      const auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
      abgezogen = betriebe::AnzahlungAbgezogen(repo, d.ID);
      // The final invoice is looked up just when there is a deduction; otherwise schluss is 0 and
      // the body is skipped. If it is still unlocked, the deduction is a plan and not yet a
      // settlement, which is what imEntwurf reports.
      if (const int64_t schluss = abgezogen ? betriebe::SchlussrechnungDerAnzahlung(repo, d.ID) : 0; schluss > 0)
        imEntwurf = !repo.Get(schluss).IsLocked;
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Belegseite " + std::to_string(d.ID) + ": Abzug der Anzahlung lesen: " + e.what());
    }
  }
  v["AnzahlungAbgezogen"] = abgezogen;
  v["AnzahlungImEntwurf"] = imEntwurf;
  // Four things rule out a cancellation: the document is not final, it has been cancelled (by
  // status or by naming a cancelling document), it is itself a credit note, or it is a deducted
  // down payment.
  v["CanCancel"] = d.IsLocked && d.Status != "cancelled" && typ != "credit_note" && !abgezogen &&
                   !(d.CancelledByDocumentID && *d.CancelledByDocumentID > 0);
  // The refund box: a credit note's, and an invoice's that received more
  // than its total (a final invoice smaller than its down payments).
  // An invoice whose credit notes took back more than was still open owes
  // the difference back as well: the ledger's figure says so.
  double erstattung = 0, erstattungVonHand = 0;
  // Half a cent of tolerance, so that two equal amounts held as floating-point numbers do not
  // count as an overpayment.
  const bool mehrEingegangen = d.PaidAmount - d.TotalGross > 0.005;
  const bool rechnungMitErstattung = typ == "invoice" && d.IsLocked && d.Status != "cancelled" &&
                                     !seiteVerrechneteAnzahlung(d) && (mehrEingegangen || offenImBuch < -0.005);
  // Separates the two causes of a refund for the page's wording. An invoice of 119 paid with 119
  // is not overpaid, but if a credit note then brings the ledger to −19, the refund stems from the
  // credit note and this is true.
  v["ErstattungDurchGutschrift"] = rechnungMitErstattung && !mehrEingegangen;
  if (typ == "credit_note" || rechnungMitErstattung) {
    // Returns the amount the group may still refund and fills in the part payable by hand. Both
    // stay 0 for documents that do not get here, which later keeps the refund flags off.
    erstattung = seiteErstattung(s, d, v, erstattungVonHand);
    // What is still to be refunded is what no transfer has on its way yet:
    // each figure of a refund once, where the group's reckoning has it
    // stand (an invoice names only what it received beyond its own amount;
    // its credit notes name theirs, which its refund box pays out too).
    double eigen = erstattungVonHand;
    if (typ != "credit_note") {
      try {
        // Takes the smaller of the two figures: with 50 payable by hand and 30 arising from the
        // invoice itself, the invoice shows 30. Should the reckoning fail, the amount payable by
        // hand stands.
        eigen = std::min(eigen, finance::AusgangsgruppeRechnen(s.DB, d.ID).von(d.ID).Zurueck);
      } catch (const std::exception& e) {
        log::line(log::kFehler, "Belegseite " + std::to_string(d.ID) + ": Erstattung der Gruppe lesen: " + e.what());
      }
    }
    // Deliberately overwrites the value from the payment panel, which knows nothing of transfers
    // under way. Moving seiteZahlungen below this point would undo it.
    v["OpenAmount"] = eigen;
  }
  seiteRechnungsHilfen(s, d, teile, v);
  // The rental box: contracts of the customer with an open amount.
  {
    tmpl::List mieten;
    double mietenNetto = 0;
    // Without open rentals for the customer the loop runs over an empty list, and the expensive
    // read is saved; the two keys are still written.
    for (const auto& m : teile.KundenMieten ? mietenFuerBeleg(s, r, d) : std::vector<miete::Vertrag>{}) {
      mieten.push_back(tmpl::Map{{"ID", m.ID},
                                 {"Nummer", m.Nummer},
                                 {"StatusText", m.StatusText()},
                                 {"ArtikelText", m.ArtikelText()},
                                 {"AbgerechnetBis", m.AbgerechnetBis()},
                                 {"OffenNetto", m.OffenNetto}});
      mietenNetto += m.OffenNetto;
    }
    v["MietenAbrechenbar"] = std::move(mieten);
    v["MietenNetto"] = miete::runden(mietenNetto);
  }

  // If the read fails, b stays a default-constructed object that must not be mistaken for a real
  // business. Uses of b below are therefore guarded by betriebDa, and functions that accept it get
  // a null pointer instead.
  betriebe::Betrieb b;
  bool betriebDa = false;
  try {
    b = s.Betriebe->Get(d.BetriebID);
    betriebDa = true;
  } catch (const std::exception& ex) {
    log::line(log::kFehler, "Belegseite " + std::to_string(d.ID) + ": Betrieb lesen: " + ex.what());
    betriebDa = false;
  }
  // The business's term is the starting value and 0 means none is set. seiteKunde receives it by
  // reference and replaces it where the customer has a term, so FaelligkeitTage can be stored only
  // after that call.
  int64_t faelligTage = betriebDa && b.DefaultDueDays >= 1 ? b.DefaultDueDays : 0;
  v["BetriebName"] = betriebDa ? b.Name : std::string();
  // Lines from several bills of quantities: one GAEB file per bill.
  tmpl::List gaebLVs;
  // Offered for invoices and offers, and only when GAEB is active for this user and business.
  if (betriebDa && (typ == "invoice" || typ == "offer") && gaebAktiv(userFromContext(r), b)) {
    try {
      for (const auto& l : betriebe::GaebRepository(s.DB).BelegLVs(d))
        gaebLVs.push_back(tmpl::Map{{"ID", l.ID}, {"Name", l.Name}});
    } catch (const std::exception& ex) {
      log::line(log::kFehler, "Belegseite " + std::to_string(d.ID) + ": Leistungsverzeichnisse lesen: " + ex.what());
    }
  }
  v["GaebLVs"] = std::move(gaebLVs);
  v["BetriebHasIBAN"] = betriebDa && !trim(seiteOpt(b.BankIBAN)).empty();

  bool epcAusKunde = false;
  // Seeded here because seiteFlags hands it to the script even for a document without a customer.
  v["LieferadresseFragen"] = false;
  std::optional<betriebe::Customer> kunde;
  if (d.CustomerID > 0) kunde = seiteKunde(s, d, teile, v, epcAusKunde, faelligTage);
  v["FaelligkeitTage"] = faelligTage;
  v["PauschalBelegart"] = typ == "offer" || typ == "order_confirmation" || typ == "invoice";

  // A delivery address typed in as free text on the document itself, possibly over several lines.
  const std::string freieAnschrift = seiteOpt(d.DeliveryAddressOverride);
  if (!trim(freieAnschrift).empty()) {
    v["DeliveryAddressValue"] = freieAnschrift;
    v["DeliveryAddressSuggested"] = false;
  }
  // Settles which delivery address the page shows, strongest source first: a differing address in
  // the document's snapshots, then the free text, then what seiteKunde has already taken from the
  // customer record. This has to stay behind that call, or the customer's address would replace
  // the document's own.
  betriebe::BelegAnschriften anschriften{d.ShippingSnapshot, d.BillingSnapshot, d.CustomerName};
  auto eigene = betriebe::AbweichendeLieferanschrift(&anschriften);
  if (eigene.Vorhanden) {
    v["LieferAdresseZeile"] = eigene.Text();
    v["LieferAdresseQuelle"] = "Beleg";
  } else if (!trim(freieAnschrift).empty()) {
    std::vector<std::string> zeilen;
    // Joins the lines into one and leaves out blank ones: "Lager 2", an empty line and "Hof 5"
    // become "Lager 2, Hof 5".
    for (const auto& z : split(freieAnschrift, '\n'))
      if (!trim(z).empty()) zeilen.push_back(trim(z));
    v["LieferAdresseZeile"] = join(zeilen, ", ");
    v["LieferAdresseQuelle"] = "Beleg";
  }

  if (d.ProjectID > 0) {
    try {
      // A project that is not found leaves the seeded empty label. The local teile here is the
      // list of label parts, not the page's BelegTeile of the same name.
      if (auto p = projects::ProjektKurzLesen(s.DB, d.ProjectID)) {
        std::vector<std::string> teile;
        for (const auto& t : {trim(p->Nummer), trim(p->Name)})
          if (!t.empty()) teile.push_back(t);
        v["LinkedProjectLabel"] = join(teile, " – ");
      }
    } catch (const std::exception& ex) {
      log::line(log::kFehler, "Belegseite " + std::to_string(d.ID) + ": Projekt lesen: " + ex.what());
      v["LinkedProjectLabel"] = "";
    }
  }

  seiteEditorListen(s, d, v);

  // Delivery notes carry no payment method and keep this empty. The same list serves the
  // selection, the label and the EPC default below.
  std::vector<betriebe::PaymentMethod> methoden;
  if (typ != "delivery_note") methoden = seiteZahlungsarten(s, d);
  tmpl::List methodenListe;
  for (const auto& m : methoden)
    methodenListe.push_back(tmpl::Map{{"MethodKey", m.MethodKey}, {"Label", m.Label}, {"IsActive", m.IsActive}});
  v["PaymentMethods"] = std::move(methodenListe);
  std::string zahlartLabel;
  // The document's method is normally in the list even when switched off or removed, because
  // seiteZahlungsarten adds it; the label stays empty when no method is set or the list could not
  // be read.
  for (const auto& m : methoden)
    if (m.MethodKey == trim(seiteOpt(d.PaymentMethod))) zahlartLabel = m.Label;
  v["PaymentMethodLabel"] = zahlartLabel;

  tmpl::List mandate;
  if (d.CustomerID > 0 && teile.Mandate) {
    try {
      for (const auto& m :
           betriebe::SepaMandateRepository(s.DB).ListByCustomer(d.CustomerID, betriebe::BetriebFreigabe::Alle()))
        mandate.push_back(tmpl::toValue(m));
    } catch (const std::exception& ex) {
      log::line(log::kFehler, "Belegseite " + std::to_string(d.ID) + ": SEPA-Mandate lesen: " + ex.what());
      // Drops a partly filled list, so that the user does not choose from an incomplete set of
      // mandates.
      mandate.clear();
    }
  }
  v["SepaMandates"] = std::move(mandate);

  // Decides whether the payment QR code is printed. A setting on the invoice itself wins, where 1
  // means on and any other value off. Without one, the code appears if the payment method's
  // default allows it and the customer has not switched it off. Documents other than invoices keep
  // true, as the switch does not concern them.
  bool epc = true;
  if (typ == "invoice") {
    if (d.EpcQrEnabled) {
      epc = *d.EpcQrEnabled == 1;
    } else {
      epc = epcQrVorgabe(methoden, seiteOpt(d.PaymentMethod)) && !epcAusKunde;
    }
  }
  v["EpcQrEffective"] = epc;

  tmpl::List mahnungen;
  // only a final invoice is dunned
  if (typ == "invoice" && d.IsLocked && teile.Mahnungen) {
    try {
      for (const auto& m : betriebe::DunningRepository(s.DB).ListByDocument(d.ID)) mahnungen.push_back(tmpl::toValue(m));
    } catch (const std::exception& ex) {
      log::line(log::kFehler, "Belegseite " + std::to_string(d.ID) + ": Mahnungen lesen: " + ex.what());
      mahnungen.clear();
    }
  }
  v["Dunnings"] = std::move(mahnungen);
  // The key is set just when a dunning procedure applies. The open amount handed over is the
  // ledger's, the same figure the payment panel was given.
  if (auto m = mahnverfahrenFuerRechnung(s, r, &d, teile.Mahnsperre, offenImBuch)) v["Mahnverfahren"] = tmpl::toValue(std::move(*m));

  // Kept for seiteFlags at the end, which chooses the explanations by these source types.
  const auto buchungsArten = seiteBuchungen(s, d, v);
  // The two links point in opposite directions: to the document that cancelled this one, and to
  // the document this one was derived from.
  v["StornoDoc"] = seiteBelegRef(s, d.CancelledByDocumentID);
  v["ParentDoc"] = seiteBelegRef(s, d.ParentDocumentID);
  v["PdfPath"] = d.PdfPath;
  seiteRuecknahmen(s, d, v);
  v["LieferscheinRechnungen"] = seiteLieferscheinRechnungen(s, d);
  if (typ == "self_billing") seiteAbrechnungsgutschrift(s, d, v);
  // Null stands for a business or customer that could not be read, so the tax panel does not draw
  // conclusions from an empty record.
  seiteSteuer(d, betriebDa ? &b : nullptr, kunde ? &*kunde : nullptr, v);

  // Follow-up begins once an offer has its real number, the same test that makes it final for the
  // heading. Whether it is due is worked out against today's date at each display and not stored.
  if (typ == "offer" && !betriebe::IsDraftDocumentNumber(d.DocumentNumber)) {
    try {
      auto n = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Nachverfolgung(d.ID);
      v["Nachverfolgung"] = tmpl::Map{{"Wiedervorlage", n.Wiedervorlage}, {"Notiz", n.Notiz},
                                      {"ZuletztAm", n.ZuletztAm},         {"Anzahl", n.Anzahl},
                                      {"Ausgang", n.Ausgang},             {"Ablehnungsgrund", n.Ablehnungsgrund},
                                      {"EntschiedenAm", n.EntschiedenAm}, {"Faellig", n.Faellig(seiteHeute())}};
    } catch (const std::exception& ex) {
      log::line(log::kFehler, std::string("Angebotsnachverfolgung lesen: ") + ex.what());
    }
  }
  v["XMLStandard"] = xmlStandardFormat(s, typ);
  // The business documents in XML (UBL, Peppol, openTRANS) are exchanged
  // between businesses: a private customer's offer offers none.
  v["Geschaeftskunde"] = kunde && kunde->Type != "person";
  // a credit note's order is its invoice's
  if (teile.ShopAuftrag || typ == "credit_note")
    if (auto amazon = amazonBelegStand(s, d.ID, typ, d.IsLocked)) v["Amazon"] = std::move(*amazon);
  // A refund is still to be made if the group owes at least half a cent and at least that much is
  // not already on its way by transfer.
  v["ErstattungOffen"] = (typ == "credit_note" || rechnungMitErstattung) && erstattung >= 0.005 &&
                        erstattungVonHand >= 0.005;
  // The box itself appears more readily than the open refund: on a credit note it is there in any
  // case, so it can also show a refund that has been completed or queued.
  v["ErstattungsBox"] = typ == "credit_note" || (rechnungMitErstattung && erstattung >= 0.005);
  // The rental contract an invoice bills.
  {
    // The rental service may not exist in this server, so the pointer is tested before use.
    // Contract ID 0 with an empty number says that the document bills no rental.
    const auto [mietID, mietNummer] =
        s.Miete && teile.Miete ? s.Miete->VertragZumBeleg(d.ID) : std::pair<int64_t, std::string>{0, ""};
    v["MietvorgangID"] = mietID;
    v["MietvorgangNummer"] = mietNummer;
  }
  // The subscription an invoice was billed for, and on an unlocked invoice
  // the lines that sell a subscription product with their stored plan (the
  // dialog "Abo-Angaben" edits it).
  int64_t aboID = 0;
  std::string aboLabel;
  tmpl::Map aboZeilen;
  if (typ == "invoice") {
    try {
      // only an invoice that names a subscription has one to show
      if (d.SubscriptionID && *d.SubscriptionID > 0)
        if (auto z = subscriptions::AboDesBelegs(s.DB, d.ID)) std::tie(aboID, aboLabel) = *z;
      // a subscription product is sold by its article number
      const bool mitArtikelnummer = std::any_of(d.Items.begin(), d.Items.end(), [](const betriebe::DocumentItem& it) {
        return it.SKU && !trim(*it.SKU).empty();
      });
      // Keyed by line ID as text. A subscription line without a stored plan gets "{}", so the
      // dialog receives an empty object and the line is still recognisable as a subscription line.
      // The query is made just where an unlocked invoice has at least one article number.
      if (!d.IsLocked && mitArtikelnummer)
        for (const auto& z : subscriptions::AboPositionenDesBelegs(s.DB, d.BetriebID, d.ID))
          aboZeilen[std::to_string(z.ItemID)] = z.Plan.empty() ? "{}" : z.Plan;
    } catch (const std::exception& ex) {
      log::line(log::kFehler, "Belegseite " + std::to_string(d.ID) + ": Abo-Angaben lesen: " + ex.what());
    }
  }
  tmpl::List perioden;
  for (const auto& o : betriebe::PeriodSpecs()) perioden.push_back(tmpl::Map{{"Key", o.Key}, {"Label", o.Label}});
  // A draft that bills a subscription period of a later year than its own
  // date (billed ahead): the page says what that date means and, once the
  // period has begun, offers the period's first day for the finalisation.
  if (typ == "invoice" && !d.IsLocked) {
    try {
      // Skipped when the document has no subscription periods. Without a result neither key is
      // set, and the page shows no notice.
      if (auto vor = teile.AboZeitraeume ? subscriptions::VorausAbgerechnetImNeuenJahr(s.DB, d.ID) : std::nullopt) {
        v["VorausHinweis"] = subscriptions::VorausabrechnungHinweis(vor->Belegdatum, vor->Zeitraumbeginn);
        // Both sides are ISO dates, whose order as text is their order in the calendar, so a
        // string comparison is enough. Before that day the notice appears alone, without the
        // offered date.
        if (uhr::heuteISO() >= vor->Zeitraumbeginn) v["VorausBeginn"] = vor->Zeitraumbeginn;
      }
    } catch (const std::exception& ex) {
      log::line(log::kFehler, "Belegseite " + std::to_string(d.ID) + ": Abo-Zeitraum lesen: " + ex.what());
    }
  }
  v["LinkedSubscriptionID"] = aboID;
  v["LinkedSubscriptionLabel"] = aboLabel;
  v["BillingPeriods"] = std::move(perioden);
  v["AboPositionen"] = std::move(aboZeilen);
  // The travel cost of the document's customer for the editor's button.
  BelegAnfahrt anfahrt;
  // A locked document, one without a customer and a failed calculation all leave the
  // default-constructed result, from which the three keys below are filled.
  if (d.CustomerID > 0 && !d.IsLocked) {
    try {
      anfahrt = belegAnfahrt(s, d, d.CustomerID, "");
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Anfahrt für Beleg " + std::to_string(d.ID) + ": " + e.what());
    }
  }
  v["TravelCostSet"] = anfahrt.Gefunden;
  v["TravelCostNet"] = anfahrt.Netto;
  v["TravelCostSource"] = anfahrt.Quelle;
  tmpl::List gruende;
  for (const auto& g : angebotAblehnungsGruende()) gruende.push_back(g);
  v["AblehnungsGruende"] = std::move(gruende);
  // Attachment and shipping boxes get the hint whether they have rows, and each is converted to a
  // template value by its own helper.
  v["Anhaenge"] = anhangBoxWert(anhangBoxDaten(s, r, &d, teile.Anhaenge));
  v["Shipping"] = shippingBoxWert(shippingBoxDaten(s, r, d, kunde ? &*kunde : nullptr, teile.Versand));
  // The check may not apply to this document or viewer; then the key is missing and the list of
  // findings is not shown.
  if (auto p = belegpruefungFuerAnsicht(s, r, d)) {
    tmpl::List punkte;
    for (const auto& pk : p->Punkte)
      punkte.push_back(tmpl::Map{{"Stufe", pk.Stufe}, {"Text", pk.Text}, {"Hilfe", pk.Hilfe}});
    v["Belegpruefung"] = tmpl::Map{{"Fehler", p->Fehler}, {"Warnungen", p->Warnungen}, {"Punkte", std::move(punkte)}};
  }
  // Placed after all panels because it reads customer and address values from v and may replace
  // the status text. A panel added later that changes those values belongs above this call.
  seiteFlags(s, r, d, v, buchungsArten, offenImBuch);
  // Hands the whole map over by move, so v must not be read afterwards.
  render(s, w, r, "betriebe_invoice_view", std::move(v));
}

// Unlike the handlers below it does not compare the type: whatever document the path names is
// shown here, so this address works for every kind.
void handleInvoiceView(Server& s, httpd::Request& r, httpd::Response& w) {
  auto d = belegSeiteAusPfad(s, r, w);
  // An empty result ends the request. belegSeiteAusPfad was given the response, so no answer is
  // written here.
  if (!d) return;
  belegseiteZeigen(s, r, w, *d);
}

namespace {

// The views of the kinds with their own address: after the shared checks,
// a document of another kind goes to its own page.
void seiteEigeneArt(Server& s, httpd::Request& r, httpd::Response& w, std::string_view art) {
  auto d = belegSeiteAusPfad(s, r, w);
  if (!d) return;
  if (d->DocumentType != art) {
    // Status 303 makes the browser fetch the right address with GET. The target comes from the
    // document's actual type, so a wrong kind in the address leads to the proper page instead of
    // an error.
    httpd::redirect(w, r, documentViewPath(*d), 303);
    return;
  }
  belegseiteZeigen(s, r, w, *d);
}

}  // namespace

// This and the two handlers after it differ only in the type they demand. The string must equal
// the stored DocumentType exactly, or the handler would redirect its own documents.
void handleSelfBillingView(Server& s, httpd::Request& r, httpd::Response& w) {
  seiteEigeneArt(s, r, w, "self_billing");
}
void handleOfferView(Server& s, httpd::Request& r, httpd::Response& w) { seiteEigeneArt(s, r, w, "offer"); }
void handleDeliveryNoteView(Server& s, httpd::Request& r, httpd::Response& w) {
  seiteEigeneArt(s, r, w, "delivery_note");
}

}  // namespace kh::web
