// The view model of the whole document: language, titles, parties, the
// information block, references, notes, delivery, payment code, stamp,
// attachments, further values, letterhead, footer and the findings note.
#include "xrviewer/render/view.h"

#include <ctime>
#include <regex>

#include "common/base64.h"
#include "common/strings.h"
#include "xrviewer/codes/codes.h"
#include "common/uhr.h"

namespace kh::xrviewer::render {

// The epoch stands for "not set", so that one moment cannot be asked for as a real time.
std::chrono::system_clock::time_point jetzt(const RenderOptions& opts) {
  if (opts.Now == std::chrono::system_clock::time_point{}) return uhr::jetzt();
  return opts.Now;
}

// Adds the offset from UTC that holds at that very time, so summer and winter dates each get their
// own. With an offset of one hour, 12:00 UTC becomes 13:00. Fractions of a second are rounded
// down.
std::chrono::local_seconds lokal(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm = uhr::lokal(tt);
  auto s = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch();
  return std::chrono::local_seconds(s + std::chrono::seconds(tm.tm_gmtoff));
}

// The time is read here, not at rendering: one set of options used twice shows the same time on
// both outputs.
RenderOptions DefaultOptions() {
  RenderOptions o;
  o.Carry = true;
  o.GiroCode = true;
  o.Now = uhr::jetzt();
  o.Lang = "de";
  return o;
}

// The German text is itself the key for the translation, so changing a word here also means
// changing it in the language tables.
labels newLabels(const Lang& l) {
  labels b;
  b.Pos = l.S("Pos.");
  b.ItemID = l.S("Art.-Nr.");
  b.Name = l.S("Bezeichnung");
  b.Qty = l.S("Menge");
  b.Unit = l.S("Einheit");
  b.Price = l.S("Einzelpreis");
  b.Tax = l.S("USt");
  b.Total = l.S("Gesamt");
  b.Optional = l.S("(optional)");
  b.Attachment = l.S("Anhang");
  b.TaxRate = l.S("Steuersatz");
  b.TaxCategory = l.S("Kategorie");
  b.TaxBase = l.S("Bemessungsgrundlage");
  b.TaxAmount = l.S("Steuerbetrag");
  b.Payment = l.S("Zahlung");
  b.GiroCaption = l.S("GiroCode – mit der Banking-App scannen");
  b.Delivery = l.S("Lieferung");
  b.Attachments = l.S("Anhänge");
  b.Extras = l.S("Weitere Angaben aus der Datei");
  b.Carry = l.S("Übertrag");
  // Page numbers are not known yet. The marks {0} and {1} are put in where the numbers go and stay
  // in the text, to be filled in when pages are numbered.
  b.CarryFrom = l.T("Übertrag von Seite %s", "{0}");
  b.PageOf = l.T("Seite %s von %s", "{0}", "{1}");
  b.Locale = locale(l);
  return b;
}

namespace {

// Drops a row whose value is blank, which is why the calls below pass optional values unchecked.
void zeile(std::vector<kv>& rows, const std::string& k, const std::string& v, const std::string& bt = "") {
  if (blank(v)) return;
  rows.push_back({k, v, bt});
}

// The picture types a data URI may name: a plain "image/…" token, so that
// a declared type cannot carry anything else into the page.
bool bildTyp(const std::string& mime) {
  // The whole text must match: "image/png" passes, while "image/png;x=1" or a type with a quote or
  // blank does not.
  static const std::regex r("image/[A-Za-z0-9.+-]+");
  return std::regex_match(mime, r);
}

// Checks the form alone: 99.99.2025 passes here, and ParseDate decides whether it is a date.
bool datumDE(const std::string& s) {
  static const std::regex r("[0-9]{2}\\.[0-9]{2}\\.[0-9]{4}");
  return std::regex_match(s, r);
}

}  // namespace

// Builds the view in one pass, and the order matters. The language comes first because the other
// steps translate with it, the subject before the titles made from it, and the lines before the
// attachments, which look up line positions in v.posOf. Empty values are dropped on the way, so
// the output has no empty rows.
view newView(const model::Document& doc, const RenderOptions& opts) {
  view v;
  // 1. language and labels
  const Lang& l = i18n::Get(opts.Lang);
  v.L = &l;
  v.Lang = l.Code();
  v.Lbl = newLabels(l);
  auto S = [&](std::string_view t) { return l.S(t); };

  // 2. kind
  v.Kind = S(model::Title(doc.Kind));
  v.KindClass = kindClass(doc.Kind);
  v.HasPrices = model::HasPrices(doc.Kind);
  v.Currency = doc.Currency;
  v.Carry = v.HasPrices && opts.Carry;
  v.ColorPrint = opts.ColorPrint;
  // Read once and used for both the creation note and the default stamp, so the two cannot fall on
  // different days.
  auto now = jetzt(opts);
  v.Generated = l.DateTime(lokal(now));
  v.Standard = doc.Standard;

  // 3. subject and titles
  auto [basis, gelistet] = codes::DocumentType(doc.TypeCode);
  // Code 380 and codes that are not listed take the title of the document kind; other listed codes
  // bring their own, more exact one.
  if (!gelistet || doc.TypeCode == "380") basis = model::Title(doc.Kind);
  v.Subject = S(basis);
  if (doc.Kind == model::KindDeliveryNote) {
    std::string d = codes::DespatchType(doc.TypeCode);
    if (!d.empty()) v.Subject = S(d);
  }
  // Number and seller are added step by step: Subject ends with the number, Title is Subject plus
  // the seller name, and ShortHead is Subject plus the date.
  if (!doc.Number.empty()) v.Subject = l.T("%s Nr. %s", v.Subject, doc.Number);
  v.Title = v.Subject;
  v.ShortDate = date(l, doc.IssueDate);
  v.ShortHead = v.ShortDate.empty() ? v.Subject : l.T("%s vom %s", v.Subject, v.ShortDate);
  if (!doc.Seller.Name.empty()) v.Title = v.Subject + " – " + doc.Seller.Name;

  // 4. parties, 5. return line
  v.Seller = party(l, doc.Seller);
  v.Buyer = party(l, doc.Buyer);
  // Name, first address line and town, without the empty ones. The trim removes the blank left
  // over when postcode or city is missing.
  v.ReturnLine = join(nonEmpty({doc.Seller.Name, first(doc.Seller.Address.Lines),
                                trim(doc.Seller.Address.Zip + " " + doc.Seller.Address.City)}),
                      " · ");

  // 6. information block
  const char* nrLabel = doc.Kind == model::KindQuotation      ? "Angebotsnr."
                        : doc.Kind == model::KindDeliveryNote ? "Lieferschein-Nr."
                        : doc.Kind == model::KindCreditNote   ? "Gutschriftsnr."
                                                               : "Rechnungsnr.";
  zeile(v.Info, S(nrLabel), doc.Number, "BT-1");
  zeile(v.Info, S("Datum"), date(l, doc.IssueDate), "BT-2");
  zeile(v.Info, S("Gültig bis"), date(l, doc.ValidUntil));
  zeile(v.Info, S("Fällig am"), date(l, doc.DueDate), "BT-9");
  zeile(v.Info, S("Lieferdatum"), date(l, doc.DeliveryDate), "BT-72");
  if (doc.Period.Start.IsSet() || doc.Period.End.IsSet())
    zeile(v.Info, S("Leistungszeitraum"), period(l, doc.Period), "BG-14");
  zeile(v.Info, S("Ihre Bestellung"), doc.OrderRef, "BT-13");
  // A lone "-" counts as no reference and gets no row. Otherwise the form of the value picks the
  // label.
  if (doc.BuyerReference != "-")
    zeile(v.Info, S(looksLikeLeitweg(doc.BuyerReference) ? "Leitweg-ID" : "Ihre Referenz"), doc.BuyerReference,
          "BT-10");
  zeile(v.Info, S("Projekt"), doc.ProjectRef, "BT-11");
  // The first buyer ID is shown as customer number; further ones do not appear in this block.
  if (!doc.Buyer.IDs.empty() && doc.Kind != model::KindDeliveryNote)
    zeile(v.Info, S("Kundennr."), doc.Buyer.IDs.front(), "BT-46");
  if (doc.Seller.Contact.IsSet()) {
    zeile(v.Info, S("Ansprechpartner"), doc.Seller.Contact.Name, "BT-41");
    zeile(v.Info, S("Telefon"), doc.Seller.Contact.Phone, "BT-42");
    zeile(v.Info, S("E-Mail"), doc.Seller.Contact.Email, "BT-43");
  }

  // 7. references
  for (const auto& r : doc.References) zeile(v.Refs, locLabel(l, r.Label), locValue(l, r.Value), r.BT);
  zeile(v.Refs, S("Käufer: elektronische Adresse"), doc.Buyer.ElectronicAddr, "BT-49");

  // 8. notes
  std::string typ = trim(doc.TypeCode);
  // Under these codes the buyer writes the document for the seller's work, so the note names the
  // buyer as issuer. It goes before the notes of the document itself, and a missing name is
  // replaced by a general term.
  if (typ == "261" || typ == "389")
    v.Notes.push_back(l.T("Gutschrift im Gutschriftsverfahren (§ 14 Abs. 2 UStG): ausgestellt von %s als "
                          "Leistungsempfänger; abgerechnet wird die Leistung von %s.",
                          firstNonEmpty({doc.Buyer.Name, S("dem Leistungsempfänger")}),
                          firstNonEmpty({doc.Seller.Name, S("dem Leistenden")})));
  for (const auto& n : doc.Notes) v.Notes.push_back(n);

  // 9. lines, amounts and payment
  v.seq = longLineIDs(doc.Lines);
  // Positions count from 1 in document order, whatever IDs the lines carry.
  for (size_t i = 0; i < doc.Lines.size(); ++i) addLines(v, doc.Lines[i], 0, std::to_string(i + 1), doc);
  addMoney(v, doc);

  // 10. delivery
  {
    const model::Delivery& d = doc.Delivery;
    std::vector<std::string> anschrift = {d.PartyName};
    for (auto& z : addressLines(l, d.Address)) anschrift.push_back(z);
    zeile(v.Delivery, S("Lieferanschrift"), join(nonEmpty(anschrift), ", "), "BG-15");
    // Outside delivery notes this row is left out when the information block already shows a
    // delivery date, so the reader does not see two.
    if (doc.Kind == model::KindDeliveryNote || !doc.DeliveryDate.IsSet())
      zeile(v.Delivery, S("Liefertermin"), date(l, d.Date));
    zeile(v.Delivery, S("Sendungsnummer"), d.ShipmentID);
    zeile(v.Delivery, S("Bruttogewicht"), d.GrossWeight);
    zeile(v.Delivery, S("Packstücke"), d.PackageCount);
    zeile(v.Delivery, S("Lieferbedingungen"), d.Terms);
  }

  // 11. payment code
  if (opts.GiroCode) {
    // giroOf gives nothing for documents not paid by transfer, such as credit notes and direct
    // debits. Both members then stay empty.
    if (auto png = giroOf(doc)) {
      v.giroPNG = *png;
      v.GiroCode.text = "data:image/png;base64," + base64Encode(*png);
    }
  }

  // 12. stamp
  {
    render::Stamp s = opts.Stamp;
    // Applies when title and fields are both empty, and then replaces columns and logo as well. A
    // stamp from the caller is taken as it is: its placeholders are not expanded here.
    if (s.Title.empty() && s.Fields.empty()) s = DefaultStamp(doc.Kind, now);
    v.Stamp.Title = S(s.Title);
    v.Stamp.Columns = s.Columns;
    for (const auto& f : s.Fields) {
      // A field without label has nothing to print, except a fixed text, whose value can take the
      // place of the label just below.
      if (f.Label.empty() && f.Kind != "fixed") continue;
      StampField g = f;
      g.Label = S(f.Label);
      if (f.Kind == "fixed") {
        // Drawing a fixed field uses the label alone, so the value moves there and is then
        // cleared.
        if (g.Label.empty()) g.Label = f.Value;
        g.Value.clear();
      } else if (f.Kind != "sign" && f.Kind != "check") {
        std::string t = trim(g.Value);
        // Dates in the German form, such as an expanded 05.03.2025, are rewritten for other
        // languages. Text that merely looks like a date fails ParseDate and stays as it was.
        if (!l.German() && datumDE(t)) {
          auto [d, ok] = model::ParseDate(t);
          if (ok) g.Value = l.Date(d.Local());
        }
      }
      v.Stamp.Fields.push_back(std::move(g));
    }
    // ValidLogo has to come first: it guarantees that logoPNG returns a value, which is
    // dereferenced without a further check.
    if (ValidLogo(s.Logo)) {
      v.StampLogo.text = s.Logo;
      v.stampLogo = *logoPNG(s.Logo);
    }
    v.ShowStamp = !opts.HideStamp;
  }

  // 13. attachments
  for (const auto& a : doc.Attachments) {
    attView w;
    w.Key = a.Key;
    w.URI = a.URI;
    w.Auto = a.AutoLinked;
    w.Name = attName(a);
    w.Mime = a.MimeType;
    // A description equal to the shown name would print the same text twice.
    if (a.Description != w.Name) w.Desc = a.Description;
    if (!a.URI.empty()) w.URIText = l.T("Verweis: %s", a.URI);
    // An attachment that is just a link has no data: it keeps its declared type and gets neither
    // size nor picture.
    if (a.Data) {
      w.Size = size(l, int64_t(a.Data->size()));
      w.Mime = guessMime(a);
      // The limit of 4 MiB applies to the raw bytes; as Base64 the picture grows by a third. The
      // type check comes before the type is put into the data URI as it stands.
      if (startsWith(w.Mime, "image/") && a.Data->size() < 4194304 && bildTyp(w.Mime)) {
        w.Image = true;
        w.Data = *a.Data;
        w.DataURI.text = "data:" + w.Mime + ";base64," + base64Encode(*a.Data);
      }
    }
    if (!a.LineIDs.empty()) {
      std::vector<std::string> pos;
      for (const auto& id : a.LineIDs) {
        // An ID that matches no known line is shown as it is, so the reference is not lost.
        auto it = v.posOf.find(id);
        pos.push_back(firstNonEmpty({it != v.posOf.end() ? std::string_view(it->second) : std::string_view(), id}));
      }
      w.Lines = S("Pos.") + " " + join(pos, ", ");
      w.Ref = l.T("zu %s", w.Lines);
      if (a.AutoLinked) w.Ref += " " + S("(automatisch erkannt)");
    }
    v.Attach.push_back(std::move(w));
  }

  // 14. further values
  if (!opts.HideExtras)
    for (const auto& e : doc.Extras) v.Extras.push_back({friendlyPath(e.Path), e.Value, e.Path});

  // 15. sender lines, 16. legal lines
  std::string adresse = join(addressLines(l, doc.Seller.Address), " · ");
  // A trading name equal to the legal name is not repeated.
  if (!doc.Seller.TradingName.empty() && doc.Seller.TradingName != doc.Seller.Name)
    v.SenderLines.push_back(doc.Seller.TradingName);
  for (auto& z : nonEmpty({adresse, prefix(S("E-Rechnung:") + " ", doc.Seller.ElectronicAddr)}))
    v.SenderLines.push_back(z);
  v.LegalLines = packLines(legalParts(doc.Seller.LegalInfo));

  // 17. footer
  {
    // One inner list per footer column: seller and address, bank details, tax and register
    // numbers. A column left with no entry is dropped below, and the next one moves up.
    std::vector<std::vector<std::string>> spalten = {
        nonEmpty({doc.Seller.Name, adresse}),
        nonEmpty({doc.Payment.BankName, prefix("IBAN ", formatIBAN(doc.Payment.IBAN)), prefix("BIC ", doc.Payment.BIC)}),
        nonEmpty({prefix(S("USt-IdNr.") + " ", doc.Seller.VATID), prefix(S("Steuernr.") + " ", doc.Seller.TaxNumber),
                  registerText(l, doc.Seller.LegalID)})};
    for (auto& s : spalten)
      if (!s.empty()) v.Footer.push_back(std::move(s));
  }

  // 18. findings
  for (const auto& f : doc.Findings) {
    // A severity other than error or warning is counted as information.
    if (f.Severity == model::SevError)
      ++v.Findings.Errors;
    else if (f.Severity == model::SevWarning)
      ++v.Findings.Warnings;
    else
      ++v.Findings.Infos;
  }
  // Pure information does not raise the note; it takes at least one error or warning.
  v.Findings.Any = v.Findings.Errors + v.Findings.Warnings >= 1;
  if (v.Findings.Any)
    v.Findings.Note = l.T(
        "Prüfhinweise: %d Fehler, %d Warnungen – die Datei weicht vom Standard ab. Einzelheiten zeigt der "
        "Prüfbericht der E-Rechnungs-Ansicht.",
        v.Findings.Errors, v.Findings.Warnings);

  // 19. source note
  v.SourceNote = l.T("Sichtkopie erstellt mit Lesepult am %s aus %s (%s). Maßgeblich ist die elektronische "
                     "Originaldatei.",
                     v.Generated, doc.FileName, doc.Standard);
  return v;
}

}  // namespace kh::xrviewer::render
