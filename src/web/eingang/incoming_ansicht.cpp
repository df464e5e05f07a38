#include <algorithm>
#include <any>
#include <boost/describe/class.hpp>
#include <cctype>
#include <cmath>
#include <memory>

#include "auth/service.h"
#include "betriebe/eingang/eingang.h"
#include "betriebe/eingang/eingang_bezuege.h"
#include "finance/eingang_offen.h"
#include "finance/kontenlisten.h"
#include "betriebe/erkennung/ocr.h"
#include "betriebe/stamm/betrieb.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "contacts/repository.h"
#include "common/datenstand.h"
#include "finance/bankimport/leser.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "money/money.h"
#include "projects/projects.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/betriebe/konten_auswahl.h"
#include "web/buchhaltung/buchung_ansicht.h"
#include "web/betrieb_zugriff.h"
#include "web/eingang/incoming.h"
#include "web/kunden/suche.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::betriebe::eingang {
BOOST_DESCRIBE_STRUCT(IncomingInvoiceItem, (),
                      (ID, Position, Description, Quantity, UnitPriceNet, TaxRate, LineNet, LineTax, ExpenseAccountID, AssetGroup))
BOOST_DESCRIBE_STRUCT(IncomingInvoiceTax, (), (TaxRate, NetAmount, TaxAmount, TaxCategory))
BOOST_DESCRIBE_STRUCT(SkontoResult, (), (Applies, Pct, Deadline, Gross, Net, Vat, Payable, Reason))
BOOST_DESCRIBE_STRUCT(Freigabe, (), (Noetig, Erteilt, Am, Von, VonID, Erfasser))
BOOST_DESCRIBE_STRUCT(KorrekturKonto, (), (ID, Label))
BOOST_DESCRIBE_STRUCT(IncomingBuchungsZeile, (), (Soll, Haben, Betrag, Text))
BOOST_DESCRIBE_STRUCT(IncomingCreditNoteRef, (), (ID, InvoiceNumber, InvoiceDate, TotalGross, Currency, Status, Settled))
BOOST_DESCRIBE_STRUCT(IncomingBookingRow, (),
                      (ID, BookingNumber, BookingDate, ValueDate, Description, Amount, NetAmount, VatAmount,
                       DebitAccountID, CreditAccountID, DebitNumber, DebitName, CreditNumber, CreditName, SourceType))
BOOST_DESCRIBE_STRUCT(IncomingSplitAsset, (), (ID, InventoryNumber, Name, AcquisitionCost, Status))
}  // namespace kh::betriebe::eingang

namespace kh::web {

namespace {

namespace ein = betriebe::eingang;

// The key under which renderIncomingError hands its text to the view.
constexpr const char* kEingangFehlerKey = "kh.eingang.fehler";

// A secondary read of the page: its failure leaves the key empty and is logged.
template <class F>
void eingangNebenbei(const char* was, int64_t id, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Eingangsrechnung ") + std::to_string(id) + ", " + was + ": " + e.what());
  }
}

bool eingangStrukturiert(const ein::IncomingInvoice& inv) {
  const std::string& f = inv.SourceFormat;
  return !trim(inv.XMLPath).empty() || f == "zugferd" || f == "xrechnung_cii" || f == "xrechnung_ubl";
}

}  // namespace

std::string eingangFehler(const httpd::Request& r) {
  if (const std::any* v = r.value(kEingangFehlerKey))
    if (const auto* t = std::any_cast<std::string>(v)) return *t;
  return "";
}

void renderIncomingError(Server& s, httpd::Response& w, httpd::Request& r, const std::string& fehler) {
  r.setValue(kEingangFehlerKey, fehler);
  handleIncomingView(s, r, w);
}

void handleIncomingView(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  auto repo = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
  ein::IncomingInvoice inv;
  try {
    inv = repo.Get(*id);
  } catch (const std::exception& e) {
    if (dynamic_cast<const NotFound*>(&e)) {
      log::line(log::kHinweis, "Eingangsrechnung " + std::to_string(*id) + " existiert nicht (mehr)");
      flash::Set(w, r, "error",
                 "Die Eingangsrechnung " + std::to_string(*id) +
                     " existiert nicht mehr. Möglicherweise wurde sie gelöscht.");
      httpd::redirect(w, r, "/betriebe/incoming", 303);
      return;
    }
    log::line(log::kFehler, "Eingangsrechnung " + std::to_string(*id) + " laden: " + e.what());
    httpd::httpError(w, "Die Eingangsrechnung konnte nicht geladen werden.", 500);
    return;
  }
  if (!requireBetriebAccess(s, r, inv.BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
    return;
  }
  const auth::User* u = userFromContext(r);
  PageData d{{"Error", eingangFehler(r)}, {"Today", uhr::heuteISO()}};
  const bool gebucht = inv.Status == "booked" || inv.Status == "paid";
  const bool strukturiert = eingangStrukturiert(inv);
  eingangNebenbei("Positionen", inv.ID, [&] { d["Items"] = tmpl::toValue(repo.Items(inv.ID)); });
  // The VAT rows, read once for the list, the form fields, the preview and
  // the reverse-charge suggestion; on a failure each reads them itself.
  std::optional<std::vector<ein::IncomingInvoiceTax>> steuern;
  eingangNebenbei("Steuerzeilen", inv.ID, [&] {
    steuern = repo.Taxes(inv.ID);
    auto t = *steuern;
    std::erase_if(t, [](const ein::IncomingInvoiceTax& x) { return std::fabs(x.TaxAmount) < 0.005 && std::fabs(x.NetAmount) < 0.005; });
    d["Taxes"] = tmpl::toValue(std::move(t));
  });
  const std::vector<ein::IncomingInvoiceTax>* gelesen = steuern ? &*steuern : nullptr;
  // The business's name and the choices of accounts and cost centres are
  // the same for every invoice of a business until they change: kept while
  // the database is unchanged, and handed to the page without a copy.
  const auto stand = s.datenstand(daten::kBetriebe | daten::kKonten);
  using Auswahl = std::shared_ptr<const std::vector<accOption>>;
  eingangNebenbei("Betrieb", inv.ID, [&] {
    static Kept<std::pair<int64_t, int64_t>, std::string> gemerkt(256);
    d["BetriebName"] = gemerkt.get(stand, {s.Kennung, inv.BetriebID},
                                   [&] { return betriebe::Repository(s.DB).Get(inv.BetriebID).Name; });
  });
  eingangNebenbei("Aufwandskonten", inv.ID, [&] {
    // those of the invoice's business: not the accounts kept for another
    static Kept<std::pair<int64_t, int64_t>, Auswahl> gemerkt(256);
    d["ExpenseAccounts"] = tmpl::toValue(gemerkt.get(stand, {s.Kennung, inv.BetriebID}, [&] {
      return std::make_shared<const std::vector<accOption>>(
          filterAccountsForBetrieb(s.DB, eingangAufwandskonten(s.DB), inv.BetriebID));
    }));
  });
  eingangNebenbei("Zahlungskonten", inv.ID, [&] {
    static Kept<std::pair<int64_t, int64_t>, Auswahl> gemerkt(256);
    d["PaymentAccounts"] = tmpl::toValue(gemerkt.get(stand, {s.Kennung, inv.BetriebID}, [&] {
      return std::make_shared<const std::vector<accOption>>(incomingPaymentAccounts(s.DB, inv.BetriebID));
    }));
  });
  ein::KontoVorschlag vorschlag;
  eingangNebenbei("Kontovorschlag", inv.ID, [&] { vorschlag = repo.ComputeSuggestedAccounts(inv); });
  const int64_t aufwand =
      inv.ExpenseAccountID && *inv.ExpenseAccountID > 0 ? *inv.ExpenseAccountID : vorschlag.ExpenseAccountID;
  const int64_t zahlung =
      inv.PaymentAccountID && *inv.PaymentAccountID > 0 ? *inv.PaymentAccountID : vorschlag.PaymentAccountID;
  // Neither stored nor suggested: the most frequent case, marked for checking.
  int64_t vorbelegt = 0;
  if (aufwand <= 0) {
    eingangNebenbei("Standard-Aufwandskonto", inv.ID, [&] { vorbelegt = repo.StandardAufwandskonto(inv.BetriebID); });
  }
  const int64_t gewaehlt = aufwand > 0 ? aufwand : vorbelegt;
  d["SelectedExpenseAccountID"] = gewaehlt;
  d["ExpenseDefaulted"] = vorbelegt > 0;
  d["ExpenseQuelle"] = vorschlag.ExpenseSource;
  d["PaymentSuggested"] = vorschlag.PaymentAccountID > 0 && !(inv.PaymentAccountID && *inv.PaymentAccountID > 0);
  d["PaymentFromBetrieb"] = vorschlag.PaymentVomBetrieb;
  d["PaymentQuelle"] = vorschlag.PaymentSource;
  d["VorschlagID"] = vorschlag.VorschlagID;
  d["VorschlagNeuURL"] = buchungsVorschlagNeuURL(inv, gewaehlt, zahlung);
  d["BookingPaymentAccountID"] = zahlung;
  d["ExpenseSuggested"] = vorschlag.ExpenseAccountID > 0 && !(inv.ExpenseAccountID && *inv.ExpenseAccountID > 0);
  // The cost centre: the invoice's own, else the supplier's suggestion.
  const int64_t kst = inv.CostCenterID.value_or(0) > 0 ? *inv.CostCenterID : vorschlag.CostCenterID;
  d["SelectedCostCenterID"] = kst;
  d["CostCenterSuggested"] = vorschlag.CostCenterID > 0 && inv.CostCenterID.value_or(0) <= 0;
  eingangNebenbei("Kostenstellen", inv.ID, [&] {
    static Kept<std::pair<int64_t, int64_t>, Auswahl> gemerkt(256);
    d["CostCenters"] = tmpl::toValue(gemerkt.get(stand, {s.Kennung, kst}, [&] {
      return std::make_shared<const std::vector<accOption>>(kontoOptionen(finance::KostenstellenZurAuswahl(s.DB, kst)));
    }));
  });
  // Credit notes: the invoice this one cancels, or proposals for it; and
  // the credit notes that refer to this invoice.
  if (inv.CancelsInvoiceID.value_or(0) > 0) {
    eingangNebenbei("Bezugsrechnung", inv.ID, [&] {
      const ein::IncomingInvoice ziel = repo.Get(*inv.CancelsInvoiceID);
      d["CancelTarget"] = tmpl::Map{{"ID", ziel.ID},
                                    {"InvoiceNumber", ziel.InvoiceNumber},
                                    {"InvoiceDate", ziel.InvoiceDate},
                                    {"TotalGross", ziel.TotalGross},
                                    {"Currency", ziel.Currency}};
    });
  } else if (ein::IsCreditNote(inv)) {
    // The number it names, of an invoice not held yet: it waits for it.
    if (!trim(inv.CancelsInvoiceNumber).empty() && (inv.Status == "new" || inv.Status == "checked"))
      d["WartetAuf"] = trim(inv.CancelsInvoiceNumber);
    tmpl::List vorschlaege;
    for (const auto& v : repo.SuggestCancelTargets(&inv, 8))
      vorschlaege.push_back(tmpl::Map{{"ID", v.ID},
                                      {"Label", v.Label()},
                                      {"InvoiceDate", v.InvoiceDate},
                                      {"VendorName", v.VendorName},
                                      {"TotalGross", v.TotalGross},
                                      {"Currency", v.Currency},
                                      {"MatchReason", v.MatchReason}});
    d["CancelSuggestions"] = std::move(vorschlaege);
  }
  eingangNebenbei("Gutschriften", inv.ID, [&] { d["CreditNotes"] = tmpl::toValue(repo.CreditNotesFor(inv.ID)); });
  const auto euro = ein::InEuro(inv, inv.TotalGross);
  const bool fremd = ein::IsForeignCurrency(inv);
  d["IsForeignCurrency"] = fremd && euro.has_value();
  d["KursFehlt"] = fremd && !euro.has_value();
  d["TotalGrossEUR"] = euro.value_or(0);
  d["IsCreditNote"] = ein::IsCreditNote(inv);
  // What the ledger still holds for it, as every list of open items reads
  // it: owed to the supplier, or due back from them.
  finance::EingangOffenerBetrag imBuch;
  double zuZahlen = 0;
  if (inv.Status == "booked" || inv.Status == "paid")
    eingangNebenbei("offener Betrag", inv.ID, [&] {
      imBuch = finance::EingangOffen(s.DB, inv.ID);
      zuZahlen = finance::EingangNochZuZahlen(s.DB, inv.ID);
    });
  d["SchlussErstattung"] = inv.InvoiceKind == "final" && (inv.TotalGross < 0 || imBuch.Zurueck > 0.004);
  d["SchlussErstattungBetrag"] =
      imBuch.Zurueck > 0.004 ? imBuch.Zurueck : std::fabs(euro.value_or(inv.TotalGross));
  d["IsFromXML"] = strukturiert;
  d["HasFile"] = inv.PdfPath && !trim(*inv.PdfPath).empty();
  d["HasXML"] = !trim(inv.XMLPath).empty();
  d["Locked"] = strukturiert || inv.Status != "new";
  d["Gebucht"] = gebucht;
  // A refund due from the supplier is the figure of its form in every
  // order, whatever the sign of the stated total.
  d["OpenAmountEUR"] = inv.Status != "booked"                          ? 0.0
                       : inv.TotalGross < 0 || imBuch.Zurueck > 0.004 ? imBuch.Zurueck
                                                                      : zuZahlen;
  d["NothingPaid"] = inv.PaidAmount < 0.005;
  // What the supplier's file asks beside what the ledger asks, where they
  // differ (a down payment held otherwise than the supplier counts it).
  if ((inv.Status == "booked" || inv.Status == "paid") && inv.TotalGross > 0 && inv.InvoiceKind != "down_payment")
    eingangNebenbei("Zahlbetrag laut Rechnung", inv.ID, [&] {
      if (const auto laut = repo.LautRechnungOffen(inv.ID); laut && std::fabs(*laut - zuZahlen) >= 0.005) {
        d["LautRechnungAbweichung"] = true;
        d["LautRechnungOffen"] = *laut;
        d["LautBuchhaltungOffen"] = zuZahlen;
      }
    });
  // The discount is offered as the payment takes it: on the amount due
  // less the credit notes, while nothing of that is paid.
  eingangNebenbei("Skonto", inv.ID, [&] {
    const ein::EingangFaellig f = repo.Faelligkeit(inv);
    d["SkontoOffen"] = f.SkontoZulaessig;
    d["Skonto"] = tmpl::toValue(repo.Skonto(inv, inv.PaymentDate.empty() ? uhr::heuteISO() : inv.PaymentDate));
  });
  // A down payment is booked with its payment, in full or by what was paid.
  d["AnzahlungZahlbar"] = inv.InvoiceKind == "down_payment" && inv.TotalGross > 0 && euro &&
                          (inv.Status == "new" || inv.Status == "checked");
  // What it still asks: its credit notes take their part off.
  d["AnzahlungBetrag"] = euro ? money::RoundN(*euro, 2) : 0.0;
  if (euro && inv.InvoiceKind == "down_payment")
    eingangNebenbei("Zahlbetrag der Anzahlung", inv.ID, [&] { d["AnzahlungBetrag"] = finance::EingangNochZuZahlen(s.DB, inv.ID); });
  d["HasSkonto"] = inv.SkontoPct > 0 || inv.SkontoDays > 0 || !inv.SkontoDate.empty();
  bool freigabeOffen = false;
  eingangNebenbei("Freigabe", inv.ID, [&] {
    const ein::Freigabe f = repo.FreigabeStand(inv.ID);
    freigabeOffen = f.Noetig && !f.Erteilt;
    d["FreigabeEigene"] = f.Erfasser > 0 && u && u->ID == f.Erfasser;
    d["Freigabe"] = tmpl::toValue(f);
  });
  if (inv.Status == "booked") {
    // The other booked, open invoices of the same supplier a payment may settle.
    eingangNebenbei("verknüpfbare Rechnungen", inv.ID, [&] {
      const auto verknuepfbar = eingangVerknuepfbar(s.DB, inv);
      const auto gleicherTag = eingangGleicherTag(verknuepfbar, inv);
      // The list below the hint names each of the others once.
      std::vector<EingangVerknuepfbar> weitere;
      for (const auto& v : verknuepfbar)
        if (std::none_of(gleicherTag.begin(), gleicherTag.end(), [&](const auto& g) { return g.ID == v.ID; }))
          weitere.push_back(v);
      d["SameDateInvoices"] = tmpl::toValue(gleicherTag);
      d["LinkableInvoices"] = tmpl::toValue(verknuepfbar);
      d["FurtherLinkableInvoices"] = tmpl::toValue(weitere);
    });
  }
  eingangNebenbei("Kontierungskorrektur", inv.ID, [&] { eingangKorrekturDaten(s, inv, d); });
  // The VAT fields of the form: 19 %, 7 % and one further rate.
  {
    const auto sf = repo.SteuerFelder(&inv, gelesen);
    d["Tax19"] = sf.Steuer19;
    d["Tax7"] = sf.Steuer7;
    d["TaxOtherRate"] = sf.WeitererSatz;
    d["TaxOther"] = sf.WeitereSteuer;
    d["TaxSatzUnbekannt"] = sf.SatzUnbekannt;
    d["SteuerfreiNetto"] = sf.SteuerfreiNetto;
  }
  // What booking would post, for an invoice that may still be booked: with
  // the accounts the form shows preselected, or those the page asks for
  // while the user chooses ("konto", "zahlkonto"), before anything is saved.
  const int64_t gefragt = formGanzzahl(ersterWert(r, "konto"));
  const int64_t vorschauKonto = gefragt > 0 ? gefragt : gewaehlt;
  if (inv.Status != "booked" && inv.Status != "paid" && inv.Status != "cancelled" && inv.Status != "rejected") {
    ein::IncomingInvoice entwurf = inv;
    const int64_t z = formGanzzahl(ersterWert(r, "zahlkonto"));
    if (vorschauKonto > 0) entwurf.ExpenseAccountID = vorschauKonto;
    if (z > 0) entwurf.PaymentAccountID = z;
    const auto v = repo.Buchungsvorschau(&entwurf, gelesen);
    d["Buchungsvorschau"] = tmpl::toValue(v.Zeilen);
    d["BuchungsvorschauMeldung"] = v.Meldung;
    d["BuchungsvorschauHinweise"] = tmpl::toValue(v.Hinweise);
    eingangNebenbei("Kreditorenkonto", inv.ID, [&] { d["HasPayableAccount"] = repo.HasPayableAccount(inv.ID); });
  }
  // The input-VAT account booking will use, read from the rate in the
  // expense account's name: the shortest matching name wins.
  eingangNebenbei("Vorsteuerhinweis", inv.ID, [&] {
    if (vorschauKonto <= 0) return;
    const auto konten = incomingSplitAccounts(s.DB);
    const auto it = std::find_if(konten.begin(), konten.end(), [&](const auto& k) { return k.ID == vorschauKonto; });
    if (it == konten.end()) return;
    const auto satz = steuersatzAusKontoname(it->Name);
    if (!satz) return;
    std::string hinweis;
    for (const auto& k : repo.KontenMitNamen("Vorsteuer " + std::to_string(*satz))) {
      if (hinweis.empty() || k.second.size() < hinweis.size()) hinweis = k.first + " \u2013 " + k.second;
    }
    d["VatAccountHint"] = hinweis;
  });
  // The signature of the mail that brought the invoice.
  eingangNebenbei("S/MIME", inv.ID, [&] {
    if (auto sig = repo.MailSignatur(inv.ID)) {
      d["MailSmimeStatus"] = sig->first;
      d["MailSmimeInfo"] = sig->second;
    }
  });
  // Statement lines that may settle the invoice.
  d["BankTreffer"] = eingangBankTrefferWert(s, r, inv);
  // Reverse charge: the mode while it may change, and the suggestion.
  d["RCBearbeitbar"] = inv.Status == "new";
  if (inv.Status == "new") {
    eingangNebenbei("Steuerschuldumkehr", inv.ID, [&] {
      std::vector<std::string> kategorien;
      for (const auto& t : gelesen ? *gelesen : repo.Taxes(inv.ID))
        if (!trim(t.TaxCategory).empty()) kategorien.push_back(t.TaxCategory);
      if (auto v = ein::DetectReverseChargeWithTaxCategories(inv.VendorVatID.value_or(""), kategorien, inv.TotalNet,
                                                             inv.TotalTax)) {
        d["RCVorschlagModus"] = v->Mode;
        d["RCVorschlagGrund"] = v->Reason;
      }
    });
  }
  // The recognition assistant of a plain PDF: it fills empty fields from the
  // text of the file; nothing is saved without the form.
  const bool pdf = inv.PdfPath && toLower(trim(*inv.PdfPath)).ends_with(".pdf");
  const bool moeglich = inv.Status == "new" && inv.PdfPath && !inv.PdfPath->empty() && !strukturiert;
  const bool offen = moeglich && ersterWert(r, "assistent") == "1";
  d["AssistentMoeglich"] = moeglich;
  d["Assistent"] = offen;
  d["PDFDaneben"] = pdf && !strukturiert;
  if (offen) {
    eingangNebenbei("Erfassungsvorschlag", inv.ID, [&] {
      tmpl::Map v;
      for (const auto& [k, x] : repo.Erfassungsvorschlag(&inv).json()) {
        if (x.is_string()) v[std::string(k)] = std::string(x.as_string());
        else if (x.is_bool()) v[std::string(k)] = x.as_bool();
        else if (x.is_int64()) v[std::string(k)] = x.as_int64();
        else if (x.is_double()) v[std::string(k)] = x.as_double();
      }
      d["Vorschlag"] = std::move(v);
    });
    d["TexterkennungDa"] = !betriebe::tesseractFinden().first.empty();
  }
  // The supplier's VAT id as the invoice states it, marked where its check
  // fails: kept, never a reason not to book.
  if (const std::string befund = ein::UStIdBefund(inv); !befund.empty())
    d["UStIdBefund"] = befund + " – so übernommen, wie die Rechnung sie angibt.";
  d["SplitAccounts"] = tmpl::toValue(incomingSplitAccounts(s.DB));
  d["Zahlungsweisen"] = tmpl::toValue(eingangZahlungsweisen(s.DB, inv));
  d["HasItems"] = false;
  // The supplier: the linked contact's name and creditor number.
  {
    std::string label = trim(inv.VendorName);
    if (inv.ContactID && *inv.ContactID > 0) {
      eingangNebenbei("Kontakt", inv.ID, [&] {
        if (auto k = contacts::Repository(s.DB).Get(*inv.ContactID)) {
          d["LinkedContactID"] = k->ID;
          d["LinkedCreditorNumber"] = k->CreditorNumber.value_or("");
          std::string name = trim(k->Company.value_or(""));
          if (name.empty()) name = trim(k->FullName());
          if (!name.empty()) label = name;
          d["ContactName"] = name + (k->CreditorNumber && !trim(*k->CreditorNumber).empty()
                                         ? " (Kreditor " + trim(*k->CreditorNumber) + ")"
                                         : std::string());
        }
      });
    }
    d["SupplierLabel"] = label;
  }
  // The supplier's IBAN for the transfer: the invoice's, else the contact's.
  {
    std::string iban = finance::NormalizeIBAN(inv.VendorIBAN);
    if (iban.empty() && inv.ContactID && *inv.ContactID > 0)
      eingangNebenbei("IBAN des Kontakts", inv.ID, [&] {
        if (auto k = contacts::Repository(s.DB).Get(*inv.ContactID)) iban = finance::NormalizeIBAN(k->IBAN.value_or(""));
      });
    d["SupplierIBAN"] = iban;
    // A transfer is proposed for what is open to a known account, never for
    // a credit note or before an outstanding approval.
    d["SepaMoeglich"] = !iban.empty() && inv.Status == "booked" && euro && std::fabs(*euro) - inv.PaidAmount > 0.004 &&
                        inv.TotalGross >= 0 && !freigabeOffen;
    d["SupplierIBANShort"] = iban.size() > 6 ? iban.substr(0, 4) + "\u2026" + iban.substr(iban.size() - 2) : iban;
  }
  if (inv.ProjectID && *inv.ProjectID > 0) {
    eingangNebenbei("Projekt", inv.ID, [&] {
      const auto p = projects::Repository(s.DB).Get(*inv.ProjectID);
      d["ProjectLabel"] = p.ProjectNumber + " \u00b7 " + p.Name;
    });
  }
  // The exchange rate: its reference date (the invoice date until one is
  // stored) and source.
  if (fremd) {
    eingangNebenbei("Wechselkurs", inv.ID, [&] {
      const auto [datum, quelle] = repo.WechselkursStand(inv.ID);
      d["ExchangeRateDate"] = datum.empty() ? inv.InvoiceDate : datum;
      d["ExchangeRateSource"] = quelle;
    });
  }
  // The postings of a booked invoice and the assets drafted from it.
  if (gebucht || inv.Status == "cancelled") {
    eingangNebenbei("Buchungen", inv.ID, [&] {
      auto b = repo.BuchungenDerRechnung(inv.ID);
      d["IsSplitBooking"] = b.Split;
      d["MainBookings"] = tmpl::toValue(std::move(b.Main));
      d["PaymentBookings"] = tmpl::toValue(std::move(b.Payments));
    });
    eingangNebenbei("Anlagen", inv.ID, [&] { d["SplitAssets"] = tmpl::toValue(repo.SplitAssets(inv.ID)); });
    d["DarfJournal"] = auth::Can(u, "finance") || auth::Can(u, "finance.view");
  }
  d["Invoice"] = tmpl::toValue(std::move(inv));
  render(s, w, r, "betriebe_incoming_view", std::move(d));
}

}  // namespace kh::web
