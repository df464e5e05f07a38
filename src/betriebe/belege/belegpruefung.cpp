// The check before finalisation: the mandatory contents of an invoice under
// German VAT law and the bookkeeping prerequisites, as items with a level.
#include <cmath>
#include <cstdio>
#include <ctime>

#include "betriebe/belege/beleg_intern.h"
#include "common/log.h"
#include "betriebe/belege/belege.h"
#include "betriebe/belege/belegwerkzeuge.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/belege/steuerkategorien.h"
#include "common/error.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "common/uhr.h"
#include "db/kept.h"

namespace kh::betriebe {

namespace {

std::string pruefHeute() {
  return uhr::heuteISO();
}

// A missing value and one of nothing but whitespace count alike as not filled in.
bool pruefLeer(const std::optional<std::string>& s) { return !s || trim(*s).empty(); }

}  // namespace

// Decodes the text strictly as UTF-8, one character per round, and stops at the first byte or code
// point that is not acceptable. An empty text passes. Plain ASCII takes the short path, and longer
// sequences are assembled and then checked by value.
bool DruckbarerText(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = s[i];
    uint32_t cp = 0;
    size_t n = 0;
    if (c < 0x80) {
      // Line feed, carriage return and tab are the only control characters let through, so
      // multi-line descriptions stay valid.
      if (c < 0x20 && c != '\n' && c != '\r' && c != '\t') return false;
      if (c == 0x7f) return false;
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      // The lead byte gives the first payload bits in cp and the number of continuation bytes in
      // n. For the euro sign, E2 82 AC, that is cp = 2 and n = 2.
      cp = c & 0x1f, n = 1;
    } else if ((c & 0xf0) == 0xe0) {
      cp = c & 0x0f, n = 2;
    } else if ((c & 0xf8) == 0xf0) {
      cp = c & 0x07, n = 3;
    } else {
      return false;  // a continuation byte or 0xF8..0xFF where a character starts
    }
    // i + n is the index of the last byte needed, so this must come before the loop reads s[i +
    // k]. E2 82 alone has size 2 and n = 2, and 0 + 2 >= 2 refuses it.
    if (i + n >= s.size()) return false;  // cut off at the end
    for (size_t k = 1; k <= n; ++k) {
      const unsigned char f = s[i + k];
      if ((f & 0xc0) != 0x80) return false;
      // Each continuation byte adds six bits. For E2 82 AC, cp goes from 0x2 to 0x82 and then to
      // 0x20AC.
      cp = (cp << 6) | (f & 0x3f);
    }
    // The smallest value that really needs this length. C0 AF would decode to 0x2F, below 0x80,
    // and is refused as an overlong form of the slash; surrogates are refused too, as UTF-8 may
    // not carry them.
    const uint32_t min = n == 1 ? 0x80 : n == 2 ? 0x800 : 0x10000;
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    // C1 controls and the noncharacters (U+FDD0..U+FDEF, U+xxFFFE/U+xxFFFF)
    if (cp >= 0x80 && cp < 0xa0) return false;
    // The mask drops the plane and the lowest bit, so one comparison catches the last two code
    // points of every plane: 0x1FFFF & 0xfffe is 0xfffe.
    if ((cp >= 0xfdd0 && cp <= 0xfdef) || (cp & 0xfffe) == 0xfffe) return false;
    i += n + 1;
  }
  return true;
}

namespace {

}  // namespace

// Keeps the counters in step with the list, so items should be added through here and not pushed
// directly. The level is compared as exact text; any other level, such as "ok", is listed without
// being counted.
void Belegpruefung::add(const std::string& stufe, const std::string& text, const std::string& hilfe) {
  Punkte.push_back({stufe, text, hilfe});
  if (stufe == "fehler") ++Fehler;
  if (stufe == "warnung") ++Warnungen;
}

// One of the two numbers in one of the texts is enough. The search is for the exact trimmed
// number, so a number spaced differently in the footer is not found. Without any number the result
// is false.
bool PflichtangabenImPDF(const Betrieb& b) {
  std::vector<std::string> ids;
  for (const auto& v : {b.TaxNumber, b.VatID})
    if (v && !trim(*v).empty()) ids.push_back(trim(*v));
  for (const auto& t : {b.PdfHeaderText, b.PdfHeaderLeft, b.PdfHeaderRight, b.PdfFooterLeft, b.PdfFooterCenter,
                        b.PdfFooterRight, b.PdfSenderBlock, b.InvoiceFooter})
    for (const auto& id : ids)
      if (t && t->find(id) != std::string::npos) return true;
  return false;
}

// Adds exactly one item on every path. A failed read is logged and then treated like a missing
// address, so it ends as an error item and never as "ok".
void BelegFinalisierung::anschriftPruefen(Belegpruefung& r, const Document& d) const {
  std::optional<db::Row> a;
  try {
    // Addresses are kept data: the check before every finalisation reads
    // the address again only once it changed.
    const bool eigene = d.BillingAddressID && *d.BillingAddressID > 0;
    // An address chosen on the document wins and is looked up by its id. Otherwise the customer's
    // addresses are ranked: billing use first, then the default flag, then the lowest id. A
    // billing address with id 7 therefore beats a default shipping address with id 3.
    const std::string sql =
        eigene ? "SELECT `street`, `zip_code`, `city` FROM `customer_addresses` WHERE `id` = ?"
               : "SELECT `street`, `zip_code`, `city` FROM `customer_addresses` WHERE `customer_id` = ? ORDER BY "
                 "(`address_type` IN ('billing','both')) DESC, `is_default` DESC, `id` LIMIT 1";
    const db::Params p{eigene ? *d.BillingAddressID : d.CustomerID};
    const db::Rows z = db::behalteneZeilen(DB, Tx, daten::kStammdaten, sql, p);
    if (!z.empty()) a = z.front();
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, "Rechnungsanschrift des Kunden " + std::to_string(d.CustomerID) + " nicht lesbar: " + ex.what());
    a.reset();
  }
  if (!a) {
    r.add("fehler", "Keine Anschrift beim Kunden", "Die vollständige Anschrift ist Pflichtangabe (§ 14 Abs. 4 Nr. 1 UStG).");
    return;
  }
  // All gaps are collected first, so the user sees them in one message instead of one per attempt.
  std::vector<std::string> fehlt;
  if (trim(a->get<std::string>(0)).empty()) fehlt.push_back("Straße");
  if (trim(a->get<std::string>(1)).empty()) fehlt.push_back("PLZ");
  if (trim(a->get<std::string>(2)).empty()) fehlt.push_back("Ort");
  if (fehlt.empty()) r.add("ok", "Anschrift vollständig");
  else
    r.add("fehler", "Anschrift unvollständig: " + join(fehlt, ", ") + " fehlt",
          "Pflichtangabe nach § 14 Abs. 4 Nr. 1 UStG; die E-Rechnung verlangt Ort und Land (BR-DE-8/9).");
}

// The limit itself already counts as too large, and negative figures are measured by magnitude.
// The finiteness test is needed because NaN compares false with every limit and would otherwise
// slip through.
bool belegBetraegeZuGross(const Document& d) {
  // A figure beyond what the forms take cannot be summed, posted and
  // written to the e-invoice alike.
  auto zuGross = [](double v, double grenze) { return !std::isfinite(v) || std::fabs(v) >= grenze; };
  for (const auto& it : d.Items)
    if (zuGross(it.Quantity, fmtde::kMengeGrenze) || zuGross(it.UnitPriceNet, fmtde::kBetragGrenze) ||
        zuGross(it.LineNet, fmtde::kBetragGrenze) || zuGross(it.LineGross, fmtde::kBetragGrenze))
      return true;
  return zuGross(d.SubtotalNet, fmtde::kBetragGrenze) || zuGross(d.TotalGross, fmtde::kBetragGrenze);
}

// Collects findings instead of stopping at the first, so one run shows everything there is to
// correct. A null document gives a result without items. Passing today fixes the date used for
// comparisons; left empty, the current day is taken. Database errors that are not caught below
// reach the caller.
Belegpruefung BelegFinalisierung::BelegPruefen(const Document* dp, const std::string& today) const {
  Belegpruefung r;
  if (!dp) return r;
  const Document& d = *dp;
  const std::string heute = today.empty() ? pruefHeute() : today;
  const bool rechnung = d.DocumentType == "invoice";
  const bool gutschrift = d.DocumentType == "self_billing";
  // A self-billing document is judged by its payee contact; customer and address are not looked
  // at.
  if (gutschrift) {
    if (d.ContactID && *d.ContactID > 0) r.add("ok", "Zahlungsempfänger gewählt");
    else r.add("fehler", "Kein Zahlungsempfänger gewählt", "Die Abrechnungsgutschrift braucht einen Kontakt.");
  } else if (d.CustomerID > 0) {
    r.add("ok", "Kunde: " + d.CustomerName);
    anschriftPruefen(r, d);
  } else {
    r.add("fehler", "Kein Kunde gewählt",
          "Name und Anschrift des Leistungsempfängers sind Pflichtangaben (§ 14 Abs. 4 Nr. 1 UStG).");
  }

  if (d.Items.empty()) {
    r.add("fehler", "Keine Positionen", "Mindestens eine Position ist erforderlich.");
  } else {
    int ohneName = 0, nullMenge = 0, ohnePreis = 0, nullSatz = 0;
    for (const auto& it : d.Items) {
      // Discount lines may have no price and a zero rate without being counted, but they still
      // need a name and a quantity.
      const bool rabatt = it.ItemType.value_or("") == "discount";
      if (trim(it.Name).empty()) ++ohneName;
      if (it.Quantity == 0) ++nullMenge;
      if (it.UnitPriceNet == 0 && !rabatt) ++ohnePreis;
      const std::string kat = toUpper(trim(it.TaxCategory));
      // These four categories already say why no tax is charged, so a zero rate under them needs
      // no further reason. The category is trimmed and upper-cased first, so " ae " counts as AE.
      if (!rabatt && it.TaxRate == 0 && kat != "AE" && kat != "G" && kat != "K" && kat != "O") ++nullSatz;
    }
    // A text the PDF and the e-invoice cannot carry would leave a final
    // invoice that cannot be issued: refused before the number is drawn.
    for (const auto& it : d.Items) {
      // Absent optional texts become null pointers and are skipped below. However many texts of a
      // position are affected, it gets one item.
      const std::string* texte[] = {&it.Name, it.ShortDescription ? &*it.ShortDescription : nullptr,
                                    it.Description ? &*it.Description : nullptr, it.SKU ? &*it.SKU : nullptr};
      bool gut = true;
      for (const std::string* t : texte)
        if (t && !DruckbarerText(*t)) gut = false;
      if (!gut)
        r.add("fehler", "Position " + std::to_string(it.Position) + " enthält Zeichen, die nicht gedruckt werden können",
              "Steuer- oder ungültige Zeichen (oft aus kopiertem Text) bitte aus Bezeichnung und Beschreibung entfernen.");
    }
    // A missing name takes precedence: if some positions lack a name and others have quantity 0,
    // only the error about the names appears. The "ok" item needs both counts at 0.
    if (ohneName > 0)
      r.add("fehler", std::to_string(ohneName) + " Position(en) ohne Bezeichnung",
            "Menge und Art der Leistung sind Pflichtangaben (§ 14 Abs. 4 Nr. 5 UStG).");
    else if (nullMenge == 0) r.add("ok", std::to_string(d.Items.size()) + " Position(en) mit Bezeichnung und Menge");
    else r.add("warnung", std::to_string(nullMenge) + " Position(en) mit Menge 0");
    if (ohnePreis > 0)
      r.add("warnung", std::to_string(ohnePreis) + " Position(en) ohne Preis", "Kostenlose Positionen bitte prüfen.");
    // An empty tax scheme is treated as standard taxation here and in the scheme check further
    // down.
    if ((d.TaxScheme.empty() || d.TaxScheme == "standard") && nullSatz > 0 && pruefLeer(d.VatExemptReason))
      r.add("warnung", std::to_string(nullSatz) + " Position(en) mit 0 % Umsatzsteuer ohne Befreiungsgrund",
            "Bei Regelbesteuerung braucht eine steuerfreie Position einen Hinweis auf die Befreiung (§ 14 Abs. 4 Nr. 8 "
            "UStG) – sonst den Steuersatz prüfen.");
  }
  if (belegBetraegeZuGross(d))
    r.add("fehler", "Beträge außerhalb des zulässigen Bereichs",
          "Mengen bis 999.999.999 und Beträge bis 99.999.999.999,99 € sind möglich; bitte die Positionen prüfen.");
  if (rechnung && d.TotalGross < 0)
    r.add("warnung", "Negativer Rechnungsbetrag",
          "Für Erstattungen bitte eine Gutschrift zur ursprünglichen Rechnung erstellen.");
  // The lower bound keeps a zero total out even when summing leaves a tiny remainder, while one
  // cent (0.01) still passes. Exactly 250 is included.
  if (rechnung && std::abs(d.TotalGross) > 0.004 && std::abs(d.TotalGross) <= 250)
    r.add("ok", "Kleinbetragsrechnung (bis 250 €, § 33 UStDV) – verringerte Pflichtangaben genügen");
  // Dates are compared as text, which gives calendar order only for the zero-padded form
  // YYYY-MM-DD: "2026-03-10" sorts after "2026-03-09".
  if (d.DocumentDate > heute) r.add("warnung", "Belegdatum liegt in der Zukunft (" + d.DocumentDate + ")");
  if (rechnung || gutschrift) {
    try {
      // A closed year is signalled by an exception, whose message becomes the hint of the error
      // item.
      geschaeftsjahrOffenPruefen(d.DocumentDate);
    } catch (const std::exception& e) {
      r.add("fehler", "Belegdatum in einem abgeschlossenen Geschäftsjahr", e.what());
    }
    // A missing service date is no error, because finalising fills one in. The item announces the
    // proposed date beforehand so that the user can still enter another.
    if (!pruefLeer(d.ServiceDateFrom) || !pruefLeer(d.DeliveryDate))
      r.add("ok", "Leistungsdatum bzw. -zeitraum angegeben");
    else
      r.add("ok",
            "Liefer-/Leistungsdatum wird beim Finalisieren auf " + fmtde::Date(LieferdatumVorschlag(d.DocumentDate, heute)) +
                " (Rechnungsdatum) gesetzt",
            "Pflichtangabe nach § 14 Abs. 4 Nr. 6 UStG. Trifft das nicht zu, bitte ein anderes Datum oder den "
            "Leistungszeitraum eintragen.");
  }
  if (rechnung) {
    // Due on the invoice date itself is accepted; only an earlier day draws the warning.
    if (!pruefLeer(d.DueDate) && *d.DueDate < d.DocumentDate) r.add("warnung", "Fälligkeit vor dem Rechnungsdatum");
    else if (!pruefLeer(d.DueDate)) r.add("ok", "Fällig am " + fmtde::Date(*d.DueDate));
    else r.add("warnung", "Kein Fälligkeitsdatum", "Ohne Fälligkeit gibt es keine Mahnung und keinen Verzug.");
  }
  if (d.DocumentType != "delivery_note") {
    std::optional<Betrieb> b;
    b = Repository(DB, Tx).Get(d.BetriebID);
    if (b) {
      if (pruefLeer(b->TaxNumber) && pruefLeer(b->VatID)) {
        r.add("fehler", "Betrieb ohne Steuernummer und USt-IdNr.",
              "Eine der beiden ist Pflichtangabe (§ 14 Abs. 4 Nr. 2 UStG) – in den Betriebs-Einstellungen ergänzen.");
      } else {
        r.add("ok", "Steuernummer bzw. USt-IdNr. des Betriebs vorhanden");
        // Having the number in the settings is not enough for the printed document, so its
        // presence in the layout texts is checked separately. It stays a warning because
        // preprinted letterhead cannot be seen from here.
        if (!PflichtangabenImPDF(*b))
          r.add("warnung", "Steuernummer bzw. USt-IdNr. steht nicht auf dem Briefbogen",
                "Sie steht in keiner Fuß- oder Kopfzeile des Betriebs (§ 14 Abs. 4 Nr. 2 UStG). Bitte unter Betrieb → "
                "PDF-Layout ergänzen – außer sie ist auf dem hinterlegten Briefpapier vorgedruckt.");
      }
      if (rechnung && pruefLeer(b->BankIBAN))
        r.add("warnung", "Keine Bankverbindung des Betriebs",
              "Ohne IBAN steht keine Zahlungsinformation auf der Rechnung (und kein Girocode).");
    }
  }
  if ((rechnung || gutschrift) && !d.TaxScheme.empty() && d.TaxScheme != "standard") {
    static const std::map<std::string, std::string> label = {
        {"export", "Drittland"},
        {"intra_eu", "EU-Unternehmer"},
        {"margin_scheme", "Differenzbesteuerung (§ 25a UStG)"},
        {"reverse_charge", "§ 13b UStG (Steuerschuldnerschaft des Leistungsempfängers)"},
        {"small_business", "Kleinunternehmer (§ 19 UStG)"}};
    auto it = label.find(d.TaxScheme);
    std::string regelFehler;
    try {
      steuerregimePruefen(ganz(), d);
    } catch (const Error& e) {
      // A passing database failure says nothing about the tax scheme, so it is thrown on instead
      // of being shown as an unmet legal requirement.
      if (db::isTransient(e)) throw;
      regelFehler = e.what();
    }
    // A scheme without a label is shown by its raw code; the label table affects wording only, not
    // whether a scheme is accepted.
    if (!regelFehler.empty()) r.add("fehler", "Voraussetzung des Steuerregimes fehlt", regelFehler);
    else r.add("ok", "Steuerregime: " + (it == label.end() ? d.TaxScheme : it->second));
    // The VAT ID on the document is looked at first and the customer's record only if that is
    // blank, so the warning means that neither has one.
    if (d.TaxScheme == "reverse_charge" && trim(d.RecipientVatID).empty() && d.CustomerID > 0) {
      std::string vat;
      if (auto c = q1("SELECT `vat_id` FROM `customers` WHERE `id` = ?", {d.CustomerID})) vat = c->get<std::string>(0);
      if (trim(vat).empty())
        r.add("warnung", "§ 13b: keine USt-IdNr. des Leistungsempfängers",
              "Empfohlen zur Dokumentation der Unternehmereigenschaft.");
    }
  }
  if (rechnung && d.InvoiceKind != "down_payment") {
    // The result is the text naming the missing accounts, and empty text means none is missing.
    const std::string fehlt = fehlendeBuchungskonten(d);
    if (!fehlt.empty())
      r.add("fehler", "Buchungskonten fehlen: " + fehlt, "In den Betriebs-Einstellungen unter „Buchhaltung“ ergänzen.");
    else r.add("ok", "Buchungskonten vollständig");
  }
  if (rechnung && d.CustomerID > 0) {
    std::optional<std::string> kundeLeitweg = d.KundeLeitwegID;
    // The customer's record is queried only when the document did not bring the value along. A
    // value that is present but blank counts as known and saves the query.
    if (!kundeLeitweg)
      if (auto c = q1("SELECT `leitweg_id` FROM `customers` WHERE `id` = ?", {d.CustomerID}))
        kundeLeitweg = c->get<std::string>(0);
    if (kundeLeitweg)
      if (!trim(*kundeLeitweg).empty() && pruefLeer(d.LeitwegID))
        r.add("warnung", "Leitweg-ID des Kunden nicht am Beleg",
              "Öffentliche Auftraggeber verlangen die Leitweg-ID in der XRechnung (BR-DE-15).");
    // Zero totals are left out, since they would match every other zero invoice of the customer.
    // The search range of half a cent either way finds equal amounts despite floating-point
    // storage: 119.00 looks between 118.995 and 119.005.
    if (std::abs(d.TotalGross) > 0.004) {
      std::string grenze = d.DocumentDate;
      std::tm tm{};
      int y = 0, m = 0, t = 0;
      // If the date cannot be parsed, the search starts at the document date itself.
      if (d.DocumentDate.size() >= 10 && std::sscanf(d.DocumentDate.c_str(), "%4d-%2d-%2d", &y, &m, &t) == 3) {
        tm.tm_year = y - 1900;
        tm.tm_mon = m - 1;
        // The day may become zero or negative here; timegm below carries it into the month before.
        // For 2026-03-10 the day is -20, which becomes 2026-02-08.
        tm.tm_mday = t - 30;
        tm.tm_hour = 12;
        // Called for its side effect: it normalises tm in place, and strftime needs the corrected
        // fields. Working in UTC keeps daylight saving from shifting the day.
        timegm(&tm);
        char b[16];
        std::strftime(b, sizeof b, "%Y-%m-%d", &tm);
        grenze = b;
      }
      // The amount as a range, so that the customer, the kind and the
      // amount lead through idx_documents_doppelbeleg to the few candidates.
      if (auto c = q1("SELECT `document_number` FROM `documents` WHERE `id` <> ? AND `is_locked` = 1 AND "
                      "`document_type` = 'invoice' AND `customer_id` = ? AND `total_gross` > ? AND `total_gross` < ? "
                      "AND `document_date` >= ? AND `status` <> 'cancelled' ORDER BY `document_date` DESC LIMIT 1",
                      {d.ID, d.CustomerID, d.TotalGross - 0.005, d.TotalGross + 0.005, grenze}))
        if (!c->get<std::string>(0).empty())
          r.add("warnung",
                "Möglicher Doppelbeleg: Rechnung " + c->get<std::string>(0) + " über denselben Betrag an denselben "
                                                                             "Kunden",
                "In den letzten 30 Tagen bereits gestellt – bitte prüfen.");
    }
  }
  if (rechnung) teilrechnungenPruefen(r, d);
  return r;
}

}  // namespace kh::betriebe
