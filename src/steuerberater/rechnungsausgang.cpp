// The outgoing invoice batch: finalised invoices and credit notes of the
// period as receipts (one line per VAT rate) and booking rows on the debtor
// account against the revenue account. Documents, items, customers and the
// ledger postings are read in bulk, a few queries per run; a failing query
// ends the run, missing data becomes a hint.
#include <algorithm>
#include <cmath>
#include <set>

#include "betriebe/kunden/kunden_belege.h"
#include "common/error.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "steuerberater/intern.h"
#include "steuerberater/steuerberater.h"

namespace kh::steuerberater {

// Rounds half a cent away from zero, the same for both signs. The tiny addend lifts products that
// binary storage leaves just under the half: 1.005 * 100 is slightly less than 100.5, yet gives
// 1.01, and -1.005 gives -1.01. A result of zero is returned as plain 0, so -0.004 does not become
// a negative zero. Tax rates used as map keys go through here too, and a lookup finds its entry
// only if both sides were rounded this way.
double round2(double x) {
  double b = std::fabs(x) * 100 + 0.000000001;
  double r = std::round(b) / 100;
  if (r == 0) return 0;
  return x < 0 ? -r : r;
}

// The order number wins over the project number. An order number of blanks counts as none, and an
// empty result means that the document has neither, which ausgangDurchgehen tests to collect its
// hint.
std::string auftragsnummer(const betriebe::Document& d) {
  if (d.OrderNumber && !trim(*d.OrderNumber).empty()) return trim(*d.OrderNumber);
  if (d.ProjectNumber) return trim(*d.ProjectNumber);
  return "";
}

// Appends the ids from von up to but not including bis to p and returns a list of exactly kInListe
// placeholders. A short chunk is filled up by repeating its last id: 4, 7, 9 become 4, 7, 9, 9, 9
// and so on. Repeats inside IN select no extra rows, and the statement text stays the same for
// every chunk length.
const std::string& inListe(const std::vector<int64_t>& ids, size_t von, size_t bis, db::Params& p) {
  static const std::string platzhalter = db::platzhalter(kInListe);
  // An empty range has to fail here, since the filling below reads ids[bis - 1]. Testing von >=
  // bis first also keeps the unsigned bis - von from wrapping round.
  if (von >= bis || bis - von > kInListe || bis > ids.size())
    throw Error("ID-Liste " + std::to_string(von) + ".." + std::to_string(bis) + " von " +
                std::to_string(ids.size()) + " passt nicht in " + std::to_string(kInListe) + " Platzhalter");
  p.reserve(p.size() + kInListe);
  for (size_t i = von; i < bis; ++i) p.emplace_back(ids[i]);
  for (size_t i = bis - von; i < kInListe; ++i) p.emplace_back(ids[bis - 1]);
  return platzhalter;
}

// Returns the documents in the order of ids, not in the order the database delivers them. An id
// without a row is left out without an error, so the result can be shorter than ids. Each id may
// occur only once, because its document is moved out of the map at the end.
std::vector<betriebe::Document> dokumenteLaden(const db::DB& db, const std::vector<int64_t>& ids) {
  std::map<int64_t, betriebe::Document> geladen;
  constexpr size_t kStueck = kInListe;
  for (size_t von = 0; von < ids.size(); von += kStueck) {
    size_t bis = std::min(ids.size(), von + kStueck);
    db::Params p;
    const std::string& liste = inListe(ids, von, bis, p);
    db::Rows rows = db.query(
        "SELECT d.`id`, d.`betrieb_id`, d.`document_type`, COALESCE(d.`document_number`, ''), d.`document_date`, "
        "d.`due_date`, d.`payment_terms`, d.`service_date_from`, d.`service_date_to`, d.`delivery_date`, "
        "COALESCE(d.`customer_id`, 0), COALESCE(c.`company_name`, ''), COALESCE(c.`first_name`, ''), "
        "COALESCE(c.`last_name`, ''), d.`billing_snapshot`, d.`contact_id`, d.`order_number`, "
        "pr.`project_number`, d.`reference`, d.`parent_document_id`, pd.`document_number`, "
        "COALESCE(d.`tax_scheme`, 'standard'), COALESCE(d.`invoice_kind`, ''), COALESCE(d.`status`, ''), "
        "COALESCE(d.`subtotal_net`, 0), COALESCE(d.`tax_total`, 0), COALESCE(d.`total_gross`, 0), "
        "COALESCE(d.`currency`, 'EUR'), COALESCE(d.`is_locked`, 0) "
        "FROM `documents` d LEFT JOIN `customers` c ON c.`id` = d.`customer_id` "
        "LEFT JOIN `documents` pd ON pd.`id` = d.`parent_document_id` "
        "LEFT JOIN `erp_projects` pr ON pr.`id` = d.`project_id` WHERE d.`id` IN (" +
            liste + ")",
        p);
    for (const auto& r : rows) {
      betriebe::Document d;
      // The columns are read by a running index, so the order of these reads must match the SELECT
      // list exactly. A column added or moved there has to be added or moved here at the same
      // place.
      size_t i = 0;
      d.ID = r.get<int64_t>(i++);
      d.BetriebID = r.get<int64_t>(i++);
      d.DocumentType = r.get<std::string>(i++);
      d.DocumentNumber = r.get<std::string>(i++);
      d.DocumentDate = ersteZeichen(r.get<std::string>(i++), 10);
      d.DueDate = r.opt<std::string>(i++);
      d.PaymentTerms = r.opt<std::string>(i++);
      d.ServiceDateFrom = r.opt<std::string>(i++);
      d.ServiceDateTo = r.opt<std::string>(i++);
      d.DeliveryDate = r.opt<std::string>(i++);
      d.CustomerID = r.get<int64_t>(i++);
      d.CustomerName = trim(r.get<std::string>(i++));
      std::string vor = trim(r.get<std::string>(i++)), nach = trim(r.get<std::string>(i++));
      // Without a company name the person's name is used. The outer trim removes the blank that is
      // left when only one of the two names is filled.
      if (d.CustomerName.empty()) d.CustomerName = trim(vor + " " + nach);
      d.BillingSnapshot = r.opt<std::string>(i++);
      d.ContactID = r.opt<int64_t>(i++);
      d.OrderNumber = r.opt<std::string>(i++);
      d.ProjectNumber = r.opt<std::string>(i++);
      d.Reference = r.opt<std::string>(i++);
      d.ParentDocumentID = r.opt<int64_t>(i++);
      d.ParentDocumentNumber = r.opt<std::string>(i++);
      d.TaxScheme = r.get<std::string>(i++);
      d.InvoiceKind = r.get<std::string>(i++);
      d.Status = r.get<std::string>(i++);
      d.SubtotalNet = r.get<double>(i++);
      d.TaxTotal = r.get<double>(i++);
      d.TotalGross = r.get<double>(i++);
      d.Currency = r.get<std::string>(i++);
      d.IsLocked = r.get<int64_t>(i++) != 0;
      // This is the average rate of the whole document, not a rate of the tax law: net 1000 at 19
      // % and 300 at 7 % give 211 * 100 / 1300 = 16.23. A net of zero or below gives 0. The batch
      // therefore takes its rates from TaxBreakdown and not from this field.
      d.TaxRate = d.SubtotalNet > 0 ? round2(d.TaxTotal * 100.0 / d.SubtotalNet) : 0;
      geladen.insert_or_assign(d.ID, std::move(d));
    }
    // Uses the same placeholder list and parameters as the query above, so the items belong to the
    // same chunk. Sorting by position, then id, fixes the order in which they are appended to
    // Items. The unit is a LEFT JOIN, so an item with an unknown unit code is kept without a
    // label.
    db::Rows items = db.query(
        "SELECT di.`document_id`, di.`id`, di.`position`, di.`sku`, di.`name`, u.`name`, "
        "COALESCE(di.`quantity`, 0), COALESCE(di.`unit_price_net`, 0), COALESCE(di.`tax_rate`, 0), "
        "COALESCE(di.`line_net`, 0), COALESCE(di.`line_tax`, 0), COALESCE(di.`line_gross`, 0) "
        "FROM `document_items` di LEFT JOIN `units` u ON u.`code` = di.`unit_code` WHERE di.`document_id` IN (" +
            liste + ") ORDER BY di.`document_id`, di.`position`, di.`id`",
        p);
    for (const auto& r : items) {
      auto it = geladen.find(r.get<int64_t>(0));
      if (it == geladen.end()) continue;
      betriebe::DocumentItem p;
      size_t i = 1;
      p.ID = r.get<int64_t>(i++);
      p.Position = r.get<int64_t>(i++);
      p.SKU = r.opt<std::string>(i++);
      p.Name = r.get<std::string>(i++);
      p.UnitLabel = r.opt<std::string>(i++);
      p.Quantity = r.get<double>(i++);
      p.UnitPriceNet = r.get<double>(i++);
      p.TaxRate = r.get<double>(i++);
      p.LineNet = r.get<double>(i++);
      p.LineTax = r.get<double>(i++);
      p.LineGross = r.get<double>(i++);
      it->second.Items.push_back(std::move(p));
    }
  }
  std::vector<betriebe::Document> out;
  out.reserve(ids.size());
  // Walking ids again restores the caller's order, which the map, sorted by id, has lost.
  // ausgangDurchgehen relies on it to hand on receipts by date.
  for (int64_t id : ids) {
    auto it = geladen.find(id);
    if (it != geladen.end()) out.push_back(std::move(it->second));
  }
  return out;
}

namespace {

// All fields are text and empty when the customer has no value for them. The fallbacks in
// ausgangDurchgehen test for exactly that.
struct kundenDaten {
  std::string Nr, UStID, SteuerNr, DebitorNr, Name, Strasse, PLZ, Ort, Land;
};

// The customers of the documents with their default billing address.
std::map<int64_t, kundenDaten> kundenLaden(const db::DB& db, const std::vector<int64_t>& ids) {
  std::map<int64_t, kundenDaten> out;
  constexpr size_t kStueck = kInListe;
  for (size_t von = 0; von < ids.size(); von += kStueck) {
    size_t bis = std::min(ids.size(), von + kStueck);
    db::Params p;
    // The subquery picks one address per customer, of type billing or both, the default first and
    // then the lowest id. The join thus gives one row per customer however many addresses exist. A
    // customer with no such address still comes back, with the address fields empty.
    db::Rows rows = db.query(
        "SELECT c.`id`, COALESCE(c.`customer_number`, ''), COALESCE(c.`vat_id`, ''), COALESCE(c.`tax_number`, ''), "
        "COALESCE(c.`debitor_number`, ''), COALESCE(c.`company_name`, ''), COALESCE(c.`first_name`, ''), "
        "COALESCE(c.`last_name`, ''), COALESCE(a.`street`, ''), COALESCE(a.`house_number`, ''), "
        "COALESCE(a.`zip_code`, ''), COALESCE(a.`city`, ''), COALESCE(a.`country`, '') FROM `customers` c "
        "LEFT JOIN `customer_addresses` a ON a.`id` = (SELECT a2.`id` FROM `customer_addresses` a2 WHERE "
        "a2.`customer_id` = c.`id` AND a2.`address_type` IN ('billing', 'both') ORDER BY a2.`is_default` DESC, "
        "a2.`id` LIMIT 1) WHERE c.`id` IN (" +
            inListe(ids, von, bis, p) + ")",
        p);
    for (const auto& r : rows) {
      kundenDaten k;
      k.Nr = r.get<std::string>(1);
      std::string ust = trim(r.get<std::string>(2));
      // Blanks inside the VAT ID are dropped as well, so "DE 123 456 789" becomes "DE123456789".
      for (char c : ust)
        if (c != ' ') k.UStID += c;
      k.SteuerNr = trim(r.get<std::string>(3));
      k.DebitorNr = trim(r.get<std::string>(4));
      std::string firma = trim(r.get<std::string>(5));
      k.Name = !firma.empty() ? firma : trim(trim(r.get<std::string>(6)) + " " + trim(r.get<std::string>(7)));
      k.Strasse = trim(r.get<std::string>(8) + " " + r.get<std::string>(9));
      k.PLZ = trim(r.get<std::string>(10));
      k.Ort = trim(r.get<std::string>(11));
      k.Land = toUpper(trim(r.get<std::string>(12)));
      out[r.get<int64_t>(0)] = std::move(k);
    }
  }
  return out;
}

}  // namespace

// Collects from the live ledger postings which accounts each document was really booked on, so
// that the export follows the ledger and not today's settings. A document without postings has no
// entry in the result. The rows come in order of id, and that decides conflicts: for revenue at
// the same rate the last posting wins, for the debtor account and the cost centre the first usable
// one.
std::map<int64_t, buchungsKonten> ausgangKontenAlle(const db::DB& db, const kontenIndex& k,
                                                    const std::vector<int64_t>& ids) {
  std::map<int64_t, buchungsKonten> out;
  constexpr size_t kStueck = kInListe;
  for (size_t von = 0; von < ids.size(); von += kStueck) {
    size_t bis = std::min(ids.size(), von + kStueck);
    db::Params p;
    db::Rows rows = db.query(
        "SELECT `source_id`, `source_type`, `debit_account_id`, `credit_account_id`, COALESCE(`vat_rate`, 0), "
        "COALESCE(`cost_center_id`, 0), `amount` FROM `bookings` WHERE `source_id` IN (" +
            inListe(ids, von, bis, p) +
            ") AND `source_type` IN ('invoice_receivable', 'invoice_receivable_reverse', 'document', "
            "'invoice_output_vat', 'invoice_output_vat_reverse', 'invoice_margin_vat', 'invoice_margin_vat_reverse') "
            "AND COALESCE(`is_cancelled`, 0) = 0 AND "
            "COALESCE(`is_storno`, 0) = 0 ORDER BY `id`",
        p);
    for (const auto& r : rows) {
      buchungsKonten& bk = out[r.get<int64_t>(0)];
      std::string typ = r.get<std::string>(1);
      int64_t soll = r.opt<int64_t>(2).value_or(0), haben = r.opt<int64_t>(3).value_or(0);
      // An invoice has its output tax on the credit side, the reverse type on the debit side. The
      // amount is kept with the account because ausgangDurchgehen later finds the posting of a
      // line by its tax amount.
      if (typ == "invoice_output_vat" || typ == "invoice_output_vat_reverse") {
        const bool umgekehrt = typ == "invoice_output_vat_reverse";
        bk.steuerkonten.push_back({r.get<double>(6), k.nummer(umgekehrt ? soll : haben)});
        continue;
      }
      // Margin tax is kept as a complete pair of accounts, since it is exported as a posting of
      // its own. If either account is an automatic one with a rate above zero, the pair is marked,
      // and steuerbuchungsZeile then lifts the automatic.
      if (typ == "invoice_margin_vat" || typ == "invoice_margin_vat_reverse") {
        bool automatik = false;
        for (int64_t id : {soll, haben})
          if (auto kk = k.get(id); kk && kk->Automatik && kk->Satz > 0) automatik = true;
        bk.margensteuer.push_back(
            {k.nummer(soll), k.nummer(haben), r.get<double>(6), r.get<double>(4), false, automatik});
        continue;
      }
      // First guess by source type: revenue in credit, the debtor in debit, and the other way
      // round for the reverse type. The account types below overrule it when exactly one of the
      // two accounts is a revenue account. With both or neither the guess stands.
      int64_t erloes = haben, andere = soll;
      if (typ == "invoice_receivable_reverse") std::swap(erloes, andere);
      auto ks = k.get(soll), kh = k.get(haben);
      if (ks && kh) {
        bool sErl = ks->Typ == "revenue", hErl = kh->Typ == "revenue";
        if (sErl != hErl) {
          erloes = sErl ? soll : haben;
          andere = sErl ? haben : soll;
        }
      }
      if (auto ke = k.get(erloes)) bk.proSatz[round2(r.get<double>(4))] = ke;
      if (bk.personenkonto.empty()) bk.personenkonto = k.nummer(andere);
      if (bk.kostenstelleID <= 0 && r.get<int64_t>(5) > 0) bk.kostenstelleID = r.get<int64_t>(5);
    }
  }
  return out;
}

// Keeps the receipts in ausgangsBelege, replacing those of an earlier call, and builds the booking
// rows from them. Down payments stay in that list but get no rows. Unlike ausgangDurchgehen, this
// holds the whole period in memory.
std::vector<stapelZeile> Exporter::rechnungsausgang(const betriebe::Betrieb& b, const kontenIndex& k, Ergebnis& e,
                                                    const Auswahl& a) {
  auto liste = ladeAusgang(b, k, e, a);
  ausgangsBelege = std::move(liste);
  std::vector<stapelZeile> out;
  out.reserve(ausgangsBelege.size());
  for (const auto& r : ausgangsBelege)
    if (!r.Anzahlung) {
      auto z = stapelAusgang(a, r);
      out.insert(out.end(), std::make_move_iterator(z.begin()), std::make_move_iterator(z.end()));
    }
  return out;
}

std::vector<ausgangsBeleg> Exporter::ladeAusgang(const betriebe::Betrieb& b, const kontenIndex& k, Ergebnis& e,
                                                 const Auswahl& a) {
  std::vector<ausgangsBeleg> out;
  ausgangDurchgehen(b, k, e, a, [&](ausgangsBeleg&& r) { out.push_back(std::move(r)); });
  return out;
}

// Calls ziel once for each receipt that has an amount, by document date and then id, and adds the
// hints to e on the way. Only locked, non-provisional invoices and credit notes are taken, with
// both ends of the period included. Hints that cover the whole run follow after the last receipt,
// so e is complete only on return.
void Exporter::ausgangDurchgehen(const betriebe::Betrieb& b, const kontenIndex& k, Ergebnis& e, const Auswahl& a,
                                 const std::function<void(ausgangsBeleg&&)>& ziel) {
  std::vector<int64_t> ids;
  std::map<int64_t, std::string> land;
  try {
    for (const auto& r : DB.query(
             "SELECT `id`, COALESCE(`country_of_supply`, '') FROM `documents` WHERE `betrieb_id` = ? AND "
             "`document_type` IN ('invoice', 'credit_note') AND COALESCE(`is_locked`, 0) = 1 AND "
             "COALESCE(`is_provisional`, 0) = 0 AND `document_date` BETWEEN ? AND ? ORDER BY `document_date`, `id`",
             {a.BetriebID, a.Von, a.Bis})) {
      ids.push_back(r.get<int64_t>(0));
      // The country of supply is kept aside by id because dokumenteLaden does not read it.
      land[ids.back()] = toUpper(trim(r.get<std::string>(1)));
    }
  } catch (const std::exception&) {
    rethrowWrapped("Ausgangsrechnungen laden");
  }
  std::string forderung = k.nummer(b.MainDBReceivableAccountID.value_or(0));
  std::string kostBetrieb = kostenstelle(b.MainDBCostCenterID.value_or(0));
  // Default revenue accounts per rate of the business, read once.
  std::map<double, int64_t> vorgabe;
  try {
    for (const auto& r : DB.query("SELECT `vat_rate`, COALESCE(`revenue_account_id`, 0) FROM `betrieb_vat_accounts` "
                                  "WHERE `betrieb_id` = ?",
                                  {a.BetriebID}))
      vorgabe[round2(r.get<double>(0))] = r.get<int64_t>(1);
  } catch (const std::exception&) {
    rethrowWrapped("Erlöskonten des Betriebs laden");
  }
  // The revenue account for a rate the ledger did not post: first the business's account for that
  // rate, then its main revenue account. The result can be null, and stapelAusgang then leaves the
  // contra account empty.
  auto erloeskontoVorgabe = [&](double satz) -> std::shared_ptr<const konto> {
    auto it = vorgabe.find(round2(satz));
    if (it != vorgabe.end() && it->second > 0)
      if (auto kk = k.get(it->second)) return kk;
    return k.get(b.MainDBRevenueAccountID.value_or(0));
  };

  std::vector<std::string> anzahlungen, ohneAuftrag;
  int schluss = 0;
  // The documents are read, turned into receipts and handed on a chunk at a
  // time, so that a year of invoices is never held at once.
  const size_t groesse = std::min<size_t>(seitenGroesse(), 500);
  for (size_t von = 0; von < ids.size(); von += groesse) {
    // A chunk may be longer than kInListe, and the loaders called below split it again by
    // themselves.
    std::vector<int64_t> stueck(ids.begin() + static_cast<long>(von),
                                ids.begin() + static_cast<long>(std::min(ids.size(), von + groesse)));
    std::vector<betriebe::Document> docs;
    std::map<int64_t, kundenDaten> kunden;
    std::map<int64_t, buchungsKonten> konten;
    std::map<int64_t, std::string> elternArt;
    try {
      docs = dokumenteLaden(DB, stueck);
      std::set<int64_t> kundenIDs, eltern;
      for (const auto& d : docs) {
        if (d.CustomerID > 0) kundenIDs.insert(d.CustomerID);
        // Only the parents of credit notes are looked up, as their kind decides whether the credit
        // note belongs to a down payment. The set removes repeats when several credit notes share
        // one invoice.
        if (d.DocumentType == "credit_note" && d.ParentDocumentID) eltern.insert(*d.ParentDocumentID);
      }
      kunden = kundenLaden(DB, std::vector<int64_t>(kundenIDs.begin(), kundenIDs.end()));
      konten = ausgangKontenAlle(DB, k, stueck);
      std::vector<int64_t> el(eltern.begin(), eltern.end());
      // With no parents the loop does not run at all, which matters because inListe throws on an
      // empty range.
      for (size_t v = 0; v < el.size(); v += kInListe) {
        db::Params p;
        for (const auto& r : DB.query("SELECT `id`, COALESCE(`invoice_kind`, '') FROM `documents` WHERE `id` IN (" +
                                          inListe(el, v, std::min(el.size(), v + kInListe), p) + ")",
                                      p))
          elternArt[r.get<int64_t>(0)] = r.get<std::string>(1);
      }
    } catch (const std::exception&) {
      rethrowWrapped("Ausgangsrechnungen laden");
    }
    for (auto& d : docs) {
      ausgangsBeleg r;
      r.Gutschrift = d.DocumentType == "credit_note";
      r.Kost1 = kostBetrieb;
      r.LandLieferung = land[d.ID];
      auto ku = kunden.find(d.CustomerID);
      if (ku != kunden.end()) {
        const kundenDaten& kd = ku->second;
        r.KundeNr = kd.Nr;
        r.KundeUStID = kd.UStID;
        r.KundeSteuerNr = kd.SteuerNr;
        r.DebitorNr = kd.DebitorNr;
        r.KundeName = kd.Name;
        r.KundeStrasse = kd.Strasse;
        r.KundePLZ = kd.PLZ;
        r.KundeOrt = kd.Ort;
        r.KundeLand = kd.Land;
      }
      if (r.KundeName.empty()) r.KundeName = d.CustomerName;
      // A missing city is taken as the sign that the customer record has no usable address.
      // Street, postcode and city are then replaced together from the billing snapshot, so that
      // two addresses are never mixed. The country is replaced only if the snapshot names one.
      if (r.KundeOrt.empty()) {
        auto an = betriebe::anschriftAusSchnappschuss(d.BillingSnapshot);
        if (an.Vorhanden) {
          if (r.KundeName.empty()) r.KundeName = an.Name;
          r.KundeStrasse = an.Strasse;
          r.KundePLZ = an.PLZ;
          r.KundeOrt = an.Ort;
          if (!trim(an.Land).empty()) r.KundeLand = toUpper(trim(an.Land));
        }
      }
      if (r.KundeLand.empty()) r.KundeLand = "DE";
      // A named empty object, so that the reference bk stays valid through the whole pass when the
      // document has no postings.
      const buchungsKonten leer;
      auto kit = konten.find(d.ID);
      const buchungsKonten& bk = kit == konten.end() ? leer : kit->second;
      // The debtor account comes from the ledger posting first, then from the customer's own
      // number, and last from the business's receivable account. If all three are empty, the
      // document is still exported, with a hint.
      r.Debitor = !bk.personenkonto.empty() ? bk.personenkonto : !r.DebitorNr.empty() ? r.DebitorNr : forderung;
      std::string kost = kostenstelle(bk.kostenstelleID);
      if (!kost.empty()) r.Kost1 = kost;
      if (r.Debitor.empty())
        e.hinweis(d.DocumentNumber + ": kein Debitoren- und kein Forderungskonto bekannt – Zeile ohne Konto.");
      if (bk.proSatz.empty() && d.InvoiceKind != "down_payment")
        e.hinweis(d.DocumentNumber +
                  ": nicht in der Hauptbuchhaltung gebucht – Erlöskonto aus den Betriebseinstellungen übernommen.");
      r.Anzahlung = d.InvoiceKind == "down_payment";
      // A credit note is treated as a down payment when its original is one. A parent that was not
      // found reads as an empty kind and therefore counts as an ordinary invoice.
      if (!r.Anzahlung && r.Gutschrift && d.ParentDocumentID) r.Anzahlung = elternArt[*d.ParentDocumentID] == "down_payment";
      if (r.Anzahlung) anzahlungen.push_back(d.DocumentNumber);
      if (d.InvoiceKind == "final") ++schluss;
      if ((r.Anzahlung || d.InvoiceKind == "final") && auftragsnummer(d).empty()) ohneAuftrag.push_back(d.DocumentNumber);
      for (const auto& tb : d.TaxBreakdown()) {
        double netto = round2(tb.Net), steuer = round2(tb.Tax);
        // Rates whose net and tax together stay under half a cent give no line. If that holds for
        // every rate, the document is dropped further down with a hint.
        if (std::fabs(netto) + std::fabs(steuer) < 0.005) continue;
        if (r.Gutschrift) {
          // Credit notes are made negative whatever sign the stored amounts have. Net 100 and tax
          // 19 become -119 gross, which stapelAusgang turns into 119 with the mark H.
          netto = -std::fabs(netto);
          steuer = -std::fabs(steuer);
        }
        ausgangsZeile z;
        z.Satz = round2(tb.Rate);
        auto ek = bk.proSatz.find(round2(tb.Rate));
        z.Erloes = ek != bk.proSatz.end() ? ek->second : erloeskontoVorgabe(tb.Rate);
        const std::string& schema = d.TaxScheme;
        // The tax scheme of the document decides before the rate does. Only a scheme not named
        // here looks at the rate, where zero means tax-free and anything above it the normal case.
        if (schema == "oss") z.Fall = steuerfallOSS;
        else if (schema == "intra_eu") z.Fall = steuerfallIGLieferung;
        else if (schema == "margin_scheme") z.Fall = steuerfallDifferenz;
        else if (schema == "reverse_charge") z.Fall = steuerfall13b;
        else if (schema == "small_business") z.Fall = steuerfallSteuerfrei;
        else z.Fall = tb.Rate <= 0.005 ? steuerfallSteuerfrei : steuerfallNormal;
        z.Netto = netto;
        z.Steuer = steuer;
        z.Brutto = round2(netto + steuer);
        z.BU = steuerschluessel(z.Erloes.get(), z.Fall, false, d.DocumentNumber, z.Satz);
        // A rate no key of DATEV forms (5,5 %): gross, its tax would be
        // lost; the line goes net and the ledger's tax as its own posting.
        const bool ohneDatevSteuer = z.Fall == steuerfallNormal && z.Erloes && std::fabs(z.Steuer) >= 0.005 &&
                                     !datevBildetSteuer(z.BU.Schluessel, z.Erloes.get());
        // Net 200 at 5.5 % goes out as a row of 200, with the tax of 11 as a row of its own. The
        // hint set here replaces the one that came with the key.
        if (ohneDatevSteuer) {
          z.SteuerEigen = true;
          z.BU.Hinweis = d.DocumentNumber + ": Steuersatz " + prozentKurz(z.Satz) +
                         " % ohne DATEV-Standardschlüssel – die Zeile geht netto.";
        }
        if (!z.BU.Hinweis.empty()) e.hinweis(z.BU.Hinweis);
        // The output tax of the line as the ledger posted it.
        const auto st = std::find_if(bk.steuerkonten.begin(), bk.steuerkonten.end(), [&](const auto& p) {
          // Signs are ignored because the lines of a credit note were made negative above. The
          // tolerance admits one cent of rounding difference: 11.00 matches a posting of 10.99 but
          // not one of 10.98.
          return std::fabs(std::fabs(p.first) - std::fabs(z.Steuer)) <= 0.011 && !p.second.empty();
        });
        // A business with a tax account of its own: DATEV would book the
        // key's tax on its own account of the rate, so the line goes net
        // and the tax as the ledger's posting.
        if (std::fabs(z.Steuer) >= 0.005 && st != bk.steuerkonten.end() &&
            datevBildetSteuer(z.BU.Schluessel, z.Erloes.get())) {
          const std::string datev = datevSteuerkonto(a.Kontenrahmen, false, z.Satz, k.laenge);
          if (!datev.empty() && st->second != datev) {
            // The row must not carry a key that makes DATEV compute tax again. On an automatic
            // account that takes the key lifting the automatic, on any other account no key at
            // all.
            z.BU.Schluessel = z.Erloes && z.Erloes->Automatik ? kAufhebungAutomatik : "";
            z.SteuerEigen = true;
            e.hinweis(d.DocumentNumber + ": Umsatzsteuer auf dem eigenen Konto " + st->second + " – DATEV bucht die " +
                      "Steuer eines Schlüssels auf " + datev + ", die Zeile geht daher netto" +
                      (z.BU.Schluessel.empty() ? "" : " mit BU 40") + ".");
          }
        }
        // The key may also have come from steuerschluessel with the automatic already lifted. The
        // row then carries no tax either, so this must be set before the tax row is decided below.
        if (z.BU.Schluessel == kAufhebungAutomatik) z.SteuerEigen = true;
        if (z.SteuerEigen && std::fabs(z.Steuer) >= 0.005) {
          // Without a matching ledger posting the tax account is unknown. The net row still goes
          // out, and only the hint tells that the tax has to be added by hand.
          if (st == bk.steuerkonten.end()) {
            e.hinweis(d.DocumentNumber + ": Umsatzsteuer " + betrag(std::fabs(z.Steuer)) +
                      " € im Hauptbuch nicht gefunden – bitte in DATEV ergänzen.");
          } else {
            // The tax keeps its sign, so a credit note's tax row is marked H like its net row.
            // Both stand on the same debtor account and together make up the gross amount.
            r.Steuerzeilen.push_back({r.Debitor, st->second, z.Steuer, z.Satz, false});
            e.hinweis(d.DocumentNumber + ": Umsatzsteuer " + betrag(std::fabs(z.Steuer)) + " € als eigene Buchung " +
                      r.Debitor + " an " + st->second + " ohne Steuerschlüssel übergeben.");
          }
        }
        r.Zeilen.push_back(std::move(z));
      }
      if (r.Zeilen.empty()) {
        e.hinweis(d.DocumentNumber + ": Beleg ohne Betrag – nicht übergeben.");
        continue;
      }
      // The lines go gross on the margin-scheme account; the tax the ledger
      // carved out of it follows as the ledger's own posting.
      for (const auto& m : bk.margensteuer) r.Steuerzeilen.push_back(m);
      // The document is moved only now, because the hints and lists above still read its number
      // and kind.
      r.Doc = std::move(d);
      ziel(std::move(r));
    }
  }
  if (!anzahlungen.empty())
    e.hinweis("Anzahlungsrechnungen ohne Rechnungsbuchung übergeben (Umsatzsteuer entsteht mit dem Zahlungseingang; "
              "Zahlung „AG“ und Verrechnung mit der Schlussrechnung „SU“ stehen im Journal): " +
              join(anzahlungen, ", "));
  if (!ohneAuftrag.empty())
    e.hinweis("Anzahlungs-/Schlussrechnungen ohne Projekt bzw. Auftragsnummer – die Buchungen sind vollständig, DATEV "
              "kann die Anzahlungen in den offenen Posten aber nicht über die Auftragsnummer der Schlussrechnung "
              "zuordnen: " +
              join(ohneAuftrag, ", "));
  // A final invoice alone is enough for this hint, as its down payment may lie in an earlier
  // period.
  if ((!anzahlungen.empty() || schluss > 0) && !a.Journal)
    e.hinweis("Anzahlungen: Zahlungseingang und Verrechnung mit der Schlussrechnung sind Buchungen des Journals – "
              "bitte den Journal-Export (ohne Rechnungsbuchungen) mit übergeben.");
}

// Takes the first candidate with at least ten characters and cuts off any time, so "2026-03-05
// 00:00:00" gives "2026-03-05". Shorter or missing values are passed over. The pointers themselves
// must not be null; only the optionals may be empty.
std::string leistungsdatum(const std::vector<const std::optional<std::string>*>& kandidaten,
                           const std::string& sonst) {
  for (const auto* k : kandidaten)
    if (*k && k->value().size() >= 10) return k->value().substr(0, 10);
  return sonst;
}

// Builds the row of a tax posting. The amount is written without sign, and a negative one is
// expressed by H while both accounts keep their places. The posting text is left to the caller.
stapelZeile steuerbuchungsZeile(const steuerPaar& p, const std::string& belegdatum, const std::string& belegnummer,
                                const std::string& kost, const std::string& leistung, bool festschreiben,
                                int64_t sortID) {
  stapelZeile s;
  s.Umsatz = std::fabs(p.Betrag);
  s.SollHaben = p.Betrag < 0 ? "H" : "S";
  s.Konto = p.Soll;
  s.Gegenkonto = p.Haben;
  if (p.Automatik) s.BU = kAufhebungAutomatik;
  s.Belegdatum = belegdatum;
  s.Belegfeld1 = belegnummer;
  s.Kost1 = kost;
  s.Leistungsdatum = leistung;
  s.Festschreiben = festschreiben;
  s.sortDatum = belegdatum;
  s.sortID = sortID;
  return s;
}

// Gives one row per tax rate, followed by the separate tax rows. Two rates of net 1000 and 300
// with their tax posted separately give 1000, 300, 190 and 21.
std::vector<stapelZeile> stapelAusgang(const Auswahl& a, const ausgangsBeleg& r) {
  std::vector<stapelZeile> out;
  const auto& d = r.Doc;
  for (size_t i = 0; i < r.Zeilen.size(); ++i) {
    const auto& z = r.Zeilen[i];
    stapelZeile s;
    // With the automatic lifted, or the tax on an account of the
    // business's own, the row is net; its tax follows below.
    const double betragZeile = z.SteuerEigen ? z.Netto : z.Brutto;
    s.Umsatz = std::fabs(betragZeile);
    s.SollHaben.assign(1, betragZeile < 0 ? 'H' : 'S');
    s.Konto = r.Debitor;
    s.Gegenkonto = z.Erloes ? kontoNr(z.Erloes->Nummer, a.Kontenlaenge) : "";
    s.BU = z.BU.Schluessel;
    s.Belegdatum = d.DocumentDate;
    s.Belegfeld1 = d.DocumentNumber;
    if (r.Gutschrift && d.ParentDocumentNumber) s.Belegfeld2 = *d.ParentDocumentNumber;
    if (r.Gutschrift) {
      s.Buchungstext = "Gutschrift " + d.DocumentNumber;
      if (d.ParentDocumentNumber && !d.ParentDocumentNumber->empty())
        s.Buchungstext += " zu " + *d.ParentDocumentNumber;
    } else {
      s.Buchungstext = "Rechnung " + d.DocumentNumber;
    }
    if (!r.KundeName.empty()) s.Buchungstext += " " + r.KundeName;
    s.Kost1 = r.Kost1;
    // The customer's VAT ID is passed on only for reverse charge, intra-community supplies and
    // OSS. Other rows leave the field empty even if the customer has one.
    if (z.Fall == steuerfall13b || z.Fall == steuerfallIGLieferung || z.Fall == steuerfallOSS) s.EUUStID = r.KundeUStID;
    if (z.Fall == steuerfallOSS) {
      s.EUSteuersatz = z.Satz;
      s.Land = r.LandLieferung;
    }
    s.Auftragsnr = auftragsnummer(d);
    // A credit note is excluded even if its invoice kind says final.
    if (d.InvoiceKind == "final" && d.DocumentType == "invoice") s.Buchungstyp = "SR";
    s.Leistungsdatum = leistungsdatum({&d.ServiceDateTo, &d.DeliveryDate, &d.ServiceDateFrom}, d.DocumentDate);
    s.Faelligkeit = d.DueDate.value_or("");
    s.Festschreiben = a.Festschreiben;
    s.sortDatum = d.DocumentDate;
    // Keeps a document's rows together and in order: document 42 with two lines and one tax row
    // gets 4200, 4201 and 4202. This holds for up to 100 rows per document; beyond that the
    // numbers would run into those of the next id.
    s.sortID = d.ID * 100 + static_cast<int64_t>(i);
    out.push_back(std::move(s));
  }
  // The numbering continues after the revenue lines, so each tax row sorts behind the lines it
  // belongs to. Document date, number, cost centre and service date are the same as theirs.
  for (size_t i = 0; i < r.Steuerzeilen.size(); ++i) {
    stapelZeile s = steuerbuchungsZeile(
        r.Steuerzeilen[i], d.DocumentDate, d.DocumentNumber, r.Kost1,
        leistungsdatum({&d.ServiceDateTo, &d.DeliveryDate, &d.ServiceDateFrom}, d.DocumentDate), a.Festschreiben,
        d.ID * 100 + static_cast<int64_t>(r.Zeilen.size() + i));
    s.Buchungstext = "Umsatzsteuer " + d.DocumentNumber;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace kh::steuerberater
