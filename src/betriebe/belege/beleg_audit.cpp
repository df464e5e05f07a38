// The audit trail of one document: time line, bookings with the running
// balance of the receivable, and the reconciliation against the documents.
// Only reads; each source is read with its own statement.
#include <algorithm>
#include <ctime>
#include <map>

#include "betriebe/belege/angebot_nachverfolgung.h"
#include "betriebe/belege/beleg_verlauf.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "i18n/i18n.h"
#include "money/money.h"
#include "common/uhr.h"

namespace kh::betriebe {

namespace {

// The display name wins unless it is blank, then the login name is used. The columns are passed as
// positions because the queries of this trail place them differently.
std::string auditName(const db::Row& r, size_t anzeige, size_t benutzer) {
  const std::string a = trim(r.get<std::string>(anzeige));
  return a.empty() ? r.get<std::string>(benutzer) : a;
}

// Trimming removes the separating blank when the number or the name is empty.
std::string auditKonto(const db::Row& r, size_t nummer, size_t name) {
  return trim(r.get<std::string>(nummer) + " " + r.get<std::string>(name));
}

// auditBuchungenLaden reads these columns by position, so a change of their order has to be made
// there too. The text ends with WHERE and needs a condition that uses the alias b. The left joins
// keep a booking whose account is not in the chart.
const char* kAuditBuchungSpalten =
    "SELECT b.`id`, b.`booking_number`, CAST(b.`booking_date` AS CHAR), b.`description`, b.`debit_account_id`, "
    "da.`account_number`, da.`name`, b.`credit_account_id`, ca.`account_number`, ca.`name`, b.`amount`, "
    "b.`source_type`, COALESCE(b.`cancel_booking_id`, 0), COALESCE(b.`is_storno`, 0), CAST(b.`created_at` AS CHAR) "
    "FROM `bookings` b LEFT JOIN `chart_of_accounts` da ON da.`id` = b.`debit_account_id` LEFT JOIN "
    "`chart_of_accounts` ca ON ca.`id` = b.`credit_account_id` WHERE ";

// The date of a booking as DD.MM.YYYY; a shorter text stays as it is.
std::string auditDatumDE(const std::string& d) {
  if (d.size() < 10) return d;
  // 2026-03-05 becomes 05.03.2026.
  return d.substr(8, 2) + "." + d.substr(5, 2) + "." + d.substr(0, 4);
}

}  // namespace

// Brings time stamps to one form that sorts as text: 2026-03-05T14:07:33 becomes 2026-03-05 14:07.
// A bare date stays at its 10 characters.
std::string auditZeit(const std::string& t) {
  std::string s = t;
  if (auto p = s.find('T'); p != std::string::npos) s[p] = ' ';
  s = trim(s);
  return s.size() > 16 ? s.substr(0, 16) : s;
}

// Converts a stored time stamp from UTC to local time, but only on SQLite and only for entries
// older than the moment from which local time was written. With that moment at 2026-02-01 00:00,
// an entry of 2026-01-10 09:00 becomes 10:00 in a zone one hour ahead of UTC, while one of
// 2026-02-01 00:00 stays. A bare date has no time to shift and is returned as it is.
std::string BelegAuditErgebnis::dbZeit(const std::string& t) const {
  const std::string z = auditZeit(t);
  if (!sqliteZeit || z.size() < 16) return z;
  // Both sides have been through auditZeit, so comparing them as text compares the times. A known
  // setting with an empty value means that every entry is already local; without the setting every
  // full time stamp is converted.
  if (ortszeitBekannt && (ortszeitAb.empty() || !(z < auditZeit(ortszeitAb)))) return z;
  std::tm tm{};
  if (std::sscanf(z.c_str(), "%4d-%2d-%2d %2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min) != 5)
    return z;
  // A tm counts years from 1900 and months from 0. timegm then reads it as UTC, where mktime would
  // apply the local zone a second time.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const std::time_t utc = timegm(&tm);
  std::tm lokal = uhr::lokal(utc);
  char b[20];
  std::strftime(b, sizeof b, "%Y-%m-%d %H:%M", &lokal);
  return b;
}

std::string auditAktionText(const std::string& aktion) {
  static const std::map<std::string, std::string> texte = {
      {"create", "Angelegt"},
      {"create_draft", "Entwurf angelegt"},
      {"update", "Geändert"},
      {"finalize", "Finalisiert"},
      {"cancel", "Storniert"},
      {"create_storno", "Stornorechnung erstellt"},
      {"delete", "Gelöscht"},
      {"delete_draft", "Entwurf gelöscht"},
      {"email", "E-Mail versendet"},
      {"payment_add", "Zahlung erfasst"},
      {"payment_delete", "Zahlung gelöscht"},
      {"payment_bank_import", "Zahlung aus Bankimport"},
      {"payment_paypal_import", "Zahlung aus PayPal-Import"},
      {"write_off", "Abgeschrieben"},
      {"refund_sepa", "Erstattung per SEPA"},
      {"xrechnung_generate", "E-Rechnung erzeugt"},
      {"xml_generate", "XML erzeugt"},
      {"offer_convert", "In Rechnung übernommen"},
      {"document_copy", "Kopiert"},
      {"update_global_discount", "Gesamtrabatt geändert"},
      {"deduct_down_payments", "Anzahlungen abgezogen"},
      {"book_receivable_reverse", "Spiegelbuchung erzeugt"},
      {"offer_follow_up", "Nachverfolgung"},
      {"book_receivable", "Forderung gebucht"},
      {"project_down_payment", "Anzahlungsrechnung aus Projekt"},
      {"project_final_invoice", "Schlussrechnung aus Projekt"},
      {"project_billing", "Aus Projekt abgerechnet"},
      {"bill_project_entries", "Projektpositionen abgerechnet"},
      {"bill_subscriptions", "Abos abgerechnet"},
      {"invoice_kind", "Rechnungsart geändert"},
      {"delivery_note_convert", "Aus Lieferschein erstellt"},
      {"delivery_note_return", "Warenrücknahme"},
      {"offer_to_delivery_note", "Lieferschein aus Angebot"},
      {"dunning_block_set", "Mahnsperre gesetzt"},
      {"dunning_block_removed", "Mahnsperre aufgehoben"},
      {"attachment_upload", "Anhang hochgeladen"},
      {"attachment_delete", "Anhang gelöscht"},
      {"attachment_from_project", "Anhang aus Projekt"},
      {"upload", "Datei hochgeladen"},
      {"documents_download_zip", "Als ZIP heruntergeladen"},
      {"documents_print_combined", "Gedruckt (Sammeldruck)"},
  };
  // An action without an entry of its own falls back to the general translation, so a new action
  // needs no change here to be shown.
  if (auto it = texte.find(aktion); it != texte.end()) return it->second;
  return i18n::AuditAktion(aktion);
}

// Collects the accounts on which the open amount of the document is kept, and the sign with which
// they count. It has to run before bookings are loaded, because each booking's effect is worked
// out from this set. For other kinds of document the set stays empty, and no balance is compared.
void BelegPruefpfad::auditKontenBestimmen(BelegAuditErgebnis& e) const {
  const Document& d = e.Beleg;
  // Takes the first column of each row and passes over NULL and 0, which mean that no account is
  // set. Doubles vanish in the set.
  auto nimm = [&](const std::string& sql, const db::Params& p) {
    for (const auto& r : q(sql, p))
      if (!r.at(0).isNull() && r.get<int64_t>(0) > 0) e.konten.insert(r.get<int64_t>(0));
  };
  if (d.DocumentType == "invoice" || d.DocumentType == "credit_note") {
    e.Kontoart = "Forderung";
    e.vorzeichen = 1;
    nimm("SELECT `main_db_receivable_account_id` FROM `betriebe` WHERE `id` = ?", {d.BetriebID});
    if (d.CustomerID > 0) nimm("SELECT `debitor_account_id` FROM `customers` WHERE `id` = ?", {d.CustomerID});
    // The accounts actually booked are added to those configured now, so the balance still holds
    // after the settings have changed. In the reversed booking the receivable is on the credit
    // side, hence the other column.
    nimm("SELECT DISTINCT `debit_account_id` FROM `bookings` WHERE `source_id` = ? AND `source_type` = "
         "'invoice_receivable'",
         {d.ID});
    nimm("SELECT DISTINCT `credit_account_id` FROM `bookings` WHERE `source_id` = ? AND `source_type` = "
         "'invoice_receivable_reverse'",
         {d.ID});
  } else if (d.DocumentType == "self_billing") {
    e.Kontoart = "Verbindlichkeit";
    // A payable grows on the credit side. With -1, a credit of 100 counts as +100, so a positive
    // balance means an open amount here just as it does for a receivable.
    e.vorzeichen = -1;
    // the payable account: the document's own, else its payee's, else the business's
    int64_t konto = d.MainDBPayableAccountID.value_or(0);
    // Each step is tried only while no account has been found; a NULL at the contact becomes 0 and
    // leads on to the business.
    if (konto <= 0 && d.ContactID && *d.ContactID > 0) {
      if (auto r = q1("SELECT `creditor_account_id` FROM `contacts` WHERE `id` = ?", {*d.ContactID}))
        konto = r->at(0).isNull() ? 0 : r->get<int64_t>(0);
    }
    if (konto <= 0) {
      if (auto r = q1("SELECT `main_db_payable_account_id` FROM `betriebe` WHERE `id` = ?", {d.BetriebID}))
        konto = r->at(0).isNull() ? 0 : r->get<int64_t>(0);
    }
    if (konto > 0) e.konten.insert(konto);
    nimm("SELECT DISTINCT `credit_account_id` FROM `bookings` WHERE `source_id` = ? AND `source_type` IN "
         "('self_billing_expense', 'self_billing_input_vat', 'self_billing_reverse_charge', "
         "'self_billing_eu_acquisition')",
         {d.ID});
  }
}

// Loads the bookings that match the condition and works out what each does to the open amount. The
// parameters must be in the order of the placeholders in the condition, and e must already hold
// accounts, sign and time settings.
std::vector<AuditBuchung> BelegPruefpfad::auditBuchungenLaden(const std::string& bedingung, const db::Params& p,
                                                                  const BelegAuditErgebnis& e) const {
  std::vector<AuditBuchung> out;
  for (const auto& r : q(kAuditBuchungSpalten + bedingung, p)) {
    AuditBuchung b;
    b.ID = r.get<int64_t>(0);
    b.Nummer = r.get<std::string>(1);
    b.Datum = auditZeit(r.get<std::string>(2)).substr(0, 10);
    b.Text = r.get<std::string>(3);
    b.Soll = auditKonto(r, 5, 6);
    b.Haben = auditKonto(r, 8, 9);
    b.Betrag = r.get<double>(10);
    b.Quelle = r.get<std::string>(11);
    b.IstStorno = r.get<int64_t>(13) != 0;
    // Only the cancelled original is marked as such; the reversing booking may carry a reference
    // too, but it is flagged by IstStorno.
    b.Storniert = r.get<int64_t>(12) > 0 && !b.IstStorno;
    b.Erfasst = e.dbZeit(r.get<std::string>(14));
    // A debit on one of the accounts adds and a credit subtracts, times the sign. A payment of 50
    // credited to the receivable gives -50; a transfer between two accounts of the set gives 0.
    double f = 0;
    if (e.konten.count(r.get<int64_t>(4))) f += e.vorzeichen * b.Betrag;
    if (e.konten.count(r.get<int64_t>(7))) f -= e.vorzeichen * b.Betrag;
    b.Forderung = money::RoundN(f, 2);
    out.push_back(std::move(b));
  }
  return out;
}

// Gathers the bookings of the document, its credit notes and their payments, adds reversals, and
// then derives the running balance, the totals and the comparison. ids and nummern must not be
// empty, since they fill IN lists without a check; zahlungen may be.
void BelegPruefpfad::belegAuditBuchungen(BelegAuditErgebnis& e, const std::vector<int64_t>& ids,
                                             const std::vector<std::string>& nummern,
                                             const std::vector<int64_t>& zahlungen) const {
  auditKontenBestimmen(e);
  const char* zahlArten = "('invoice_payment', 'invoice_skonto', 'self_billing_payment')";
  // source_id holds a document's id or a payment's id, depending on source_type. The payment kinds
  // share the prefixes tested here and are therefore shut out; otherwise a payment whose id equals
  // that of the document would bring in a foreign booking.
  std::string wo = "((b.`source_id` IN (" + db::platzhalter(ids.size()) +
                   ") AND (SUBSTR(b.`source_type`, 1, 7) = 'invoice' OR SUBSTR(b.`source_type`, 1, 12) = "
                   "'self_billing' OR SUBSTR(b.`source_type`, 1, 11) = 'credit_note') AND b.`source_type` NOT IN "
                   "('invoice_payment', 'invoice_skonto', 'invoice_payment_reverse', 'self_billing_payment'))";
  // The parameters grow in step with the condition: documents, payments, bookings named by
  // payments, business, numbers. A new OR branch has to add its values at the same place.
  db::Params p(ids.begin(), ids.end());
  if (!zahlungen.empty()) {
    const std::string ph = db::platzhalter(zahlungen.size());
    wo += " OR (b.`source_id` IN (" + ph + ") AND b.`source_type` IN " + zahlArten + ")";
    p.insert(p.end(), zahlungen.begin(), zahlungen.end());
    // The bookings the payments name, read first by the payments' keys: as
    // a sub-select in the OR the ledger would be read whole.
    db::Params zp(zahlungen.begin(), zahlungen.end());
    std::vector<int64_t> genannt;
    for (const auto& r : q("SELECT `main_db_source_id` FROM `payments` WHERE `id` IN (" + ph +
                               ") AND `main_db_source_type` = 'bookings' AND `main_db_source_id` IS NOT NULL",
                           zp))
      genannt.push_back(r.get<int64_t>(0));
    // An empty list would leave IN without values, so the branch is left out.
    if (!genannt.empty()) {
      wo += " OR b.`id` IN (" + db::platzhalter(genannt.size()) + ")";
      p.insert(p.end(), genannt.begin(), genannt.end());
    }
  }
  // Payment bookings can also be found by the document number in their reference. The business is
  // part of the condition, so an equal number elsewhere does not match. The last bracket closes
  // the group opened at the start.
  wo += " OR (b.`betrieb_id` = ? AND b.`reference` IN (" + db::platzhalter(nummern.size()) +
        ") AND b.`source_type` IN " + zahlArten + "))";
  p.push_back(e.Beleg.BetriebID);
  p.insert(p.end(), nummern.begin(), nummern.end());

  std::vector<AuditBuchung> alle;
  std::set<int64_t> gesehen;
  // Adds only bookings not seen before and returns how many were new. One booking can match
  // several branches, and taking it twice would falsify totals and balance.
  auto aufnehmen = [&](std::vector<AuditBuchung> neu) {
    size_t n = 0;
    for (auto& b : neu)
      if (gesehen.insert(b.ID).second) {
        alle.push_back(std::move(b));
        ++n;
      }
    return n;
  };
  aufnehmen(auditBuchungenLaden(wo, p, e));
  // reversals, and reversals of reversals, up to three steps deep
  for (int pass = 0; pass < 3 && !gesehen.empty(); ++pass) {
    // Here source_id is compared with the ids of bookings. Each pass asks again for everything
    // found so far; the loop ends early as soon as a pass brings nothing new.
    db::Params rp(gesehen.begin(), gesehen.end());
    if (aufnehmen(auditBuchungenLaden("b.`source_id` IN (" + db::platzhalter(rp.size()) +
                                          ") AND b.`source_type` IN ('booking_storno', 'invoice_payment_reverse')",
                                      rp, e)) == 0)
      break;
  }
  // The running balance below depends on this order; the id decides between bookings of the same
  // day.
  std::stable_sort(alle.begin(), alle.end(), [](const AuditBuchung& a, const AuditBuchung& b) {
    return a.Datum != b.Datum ? a.Datum < b.Datum : a.ID < b.ID;
  });

  const Document& d = e.Beleg;
  // A down payment invoice is left out because its finalization books no receivable, so there
  // would be nothing to set against the document.
  e.MitForderung = !e.konten.empty() && d.InvoiceKind != "down_payment";
  double soll = 0, haben = 0, saldo = 0;
  bool forderungGebucht = false;
  // A booking is one amount with a debit and a credit account, so it goes into both totals. The
  // balance moves by its effect on the open amount: 119 invoiced and 50 paid give 119, then 69.
  // Rounding at each step keeps binary fractions from adding up.
  for (auto& b : alle) {
    soll = money::RoundN(soll + b.Betrag, 2);
    haben = money::RoundN(haben + b.Betrag, 2);
    saldo = money::RoundN(saldo + b.Forderung, 2);
    b.Saldo = saldo;
    if (b.Quelle == "invoice_receivable" || b.Quelle == "self_billing_expense" || b.Quelle == "self_billing_input_vat" ||
        b.Quelle == "invoice_receivable_reverse")
      forderungGebucht = true;
  }
  e.SummeSoll = soll;
  e.SummeHaben = haben;
  e.SaldoForderung = saldo;
  double offen = 0;
  // The same open amount from the documents' side. Only locked documents count; drafts are passed
  // over. An invoice of 119 with 50 paid adds 69, whereas for a credit note the paid amount is
  // added to its total.
  for (int64_t id : ids) {
    auto r = q1("SELECT `total_gross`, `paid_amount`, `document_type` FROM `documents` WHERE `id` = ? AND "
                "`is_locked` = 1",
                {id});
    if (!r) continue;
    const double total = r->get<double>(0), bezahlt = r->at(1).isNull() ? 0.0 : r->get<double>(1);
    offen += r->get<std::string>(2) == "credit_note" ? total + bezahlt : total - bezahlt;
  }
  e.OffenLautBeleg = money::RoundN(offen, 2);
  // Ledger minus documents: 0 means that both agree. The field is set only where a comparison
  // makes sense.
  if (e.MitForderung && d.IsLocked) e.Abweichung = money::RoundN(e.SaldoForderung - e.OffenLautBeleg, 2);
  if (d.InvoiceKind == "down_payment" && d.IsLocked) {
    char betrag[32];
    std::snprintf(betrag, sizeof betrag, "%.2f", e.OffenLautBeleg);
    e.Hinweis = std::string("Anzahlungsrechnung: Bei der Finalisierung entsteht bewusst keine Forderungsbuchung. "
                            "Gebucht wird jeder Zahlungseingang auf „Erhaltene Anzahlungen“ samt Umsatzsteuer "
                            "(Ist-Prinzip, § 13 Abs. 1 Nr. 1 a Satz 4 UStG); die Verrechnung folgt in der "
                            "Schlussrechnung. Offen laut Beleg: ") +
                betrag + " €.";
  } else if (d.IsLocked && !e.konten.empty() && !forderungGebucht) {
    // Reached when the accounts are known but no booking from the finalization was found. Kontoart
    // completes the word, as in Forderungsbuchung or Verbindlichkeitsbuchung.
    e.Hinweis = "Zur Finalisierung ist keine " + e.Kontoart +
                "sbuchung vorhanden – der Beleg ist möglicherweise nicht in der Buchhaltung verbucht.";
  }
  // Moved last, once the sums and balances have been written into the entries.
  e.Buchungen = std::move(alle);
}

// Builds the whole trail: first the document and the time settings, then the events from each
// source, then the bookings, and finally one sort by time. Credit notes and payments are collected
// on the way, because the search for bookings needs their ids.
BelegAuditErgebnis BelegPruefpfad::BelegAudit(int64_t id) const {
  BelegAuditErgebnis e;
  e.Beleg = Get(id);
  const Document& d = e.Beleg;
  // These settings must be in place before the first call of dbZeit, which reads them from e.
  e.sqliteZeit = DB.isSQLite();
  if (auto r = q1("SELECT `value` FROM `settings` WHERE `key` = 'zeitstempel_ortszeit_ab'")) {
    e.ortszeitBekannt = true;
    e.ortszeitAb = trim(r->get<std::string>(0));
  }
  // The reference points into the vector and is valid only until the next event is added, so
  // callers fill in an event before they create another.
  auto neu = [&](std::string zeit, std::string art, std::string titel) -> AuditEreignis& {
    AuditEreignis a;
    a.Zeit = std::move(zeit);
    a.Art = std::move(art);
    a.Titel = std::move(titel);
    e.Ereignisse.push_back(std::move(a));
    return e.Ereignisse.back();
  };
  // MitBetrag tells an amount of 0 from an event that has no amount.
  auto betrag = [](AuditEreignis& a, double v) {
    a.Betrag = v;
    a.MitBetrag = true;
  };

  std::optional<db::Row> kopf;
  kopf = q1("SELECT CAST(d.`created_at` AS CHAR), CAST(d.`locked_at` AS CHAR), CAST(d.`email_sent_at` AS CHAR), "
            "CAST(d.`printed_at` AS CHAR), CAST(d.`downloaded_at` AS CHAR), CAST(d.`written_off_at` AS CHAR), "
            "uc.`display_name`, uc.`username`, ul.`display_name`, ul.`username` FROM `documents` d LEFT JOIN "
            "`users` uc ON uc.`id` = d.`created_by` LEFT JOIN `users` ul ON ul.`id` = d.`locked_by` WHERE d.`id` = ?",
            {id});
  // No value means that the step has not happened, and then no event is written.
  auto spalte = [&](size_t i) { return kopf ? kopf->opt<std::string>(i) : std::nullopt; };
  // The creation time goes through dbZeit, while the other times of this row are taken over
  // without conversion.
  if (auto t = spalte(0)) neu(e.dbZeit(*t), "beleg", "Beleg angelegt").Wer = auditName(*kopf, 6, 7);
  if (auto t = spalte(1)) {
    auto& a = neu(auditZeit(*t), "beleg", "Finalisiert als " + d.DocumentNumber);
    a.Text = "Belegdatum " + d.DocumentDate;
    betrag(a, d.TotalGross);
    a.Wer = auditName(*kopf, 8, 9);
  } else if (d.DocumentType == "offer" && !IsDraftDocumentNumber(d.DocumentNumber)) {
    // An offer that is not locked but has a final number gets its event on the document date, as
    // there is no locking time.
    betrag(neu(d.DocumentDate, "beleg", "Angebot " + d.DocumentNumber), d.TotalGross);
  }
  // Without a recipient, trimming leaves just the count, such as (2×).
  if (auto t = spalte(2))
    neu(auditZeit(*t), "versand", "Per E-Mail versendet").Text =
        trim(d.EmailSentTo.value_or("") + " (" + std::to_string(d.EmailSentCount) + "×)");
  if (auto t = spalte(3)) neu(auditZeit(*t), "versand", "Gedruckt");
  if (auto t = spalte(4)) neu(auditZeit(*t), "versand", "PDF heruntergeladen");
  if (auto t = spalte(5)) neu(auditZeit(*t), "storno", "Forderung abgeschrieben").Text = d.WriteOffReason.value_or("");
  if (d.DocumentType == "offer") {
    const AngebotNachverfolgung n = ganz().Nachverfolgung(id);
    if (!n.ZuletztAm.empty())
      neu(n.ZuletztAm, "beleg", "Nachgefasst (" + std::to_string(n.Anzahl) + "×)").Text = n.Notiz;
    if (n.Ausgang == "lost") neu(n.EntschiedenAm, "storno", "Angebot abgelehnt").Text = n.Ablehnungsgrund;
  }

  // follow-up documents; credit notes join the ids whose payments and bookings count
  std::vector<int64_t> ids{id};
  std::vector<std::string> nummern{d.DocumentNumber};
  // Only direct followers are read; a document made from one of these does not appear.
  for (const auto& r : q("SELECT `id`, `document_number`, CAST(`document_date` AS CHAR), CAST(`created_at` AS CHAR), "
                         "`total_gross`, `document_type` FROM `documents` WHERE `parent_document_id` = ? ORDER BY "
                         "`document_date`, `id`",
                         {id})) {
    const int64_t fid = r.get<int64_t>(0);
    const std::string nr = r.get<std::string>(1), typ = r.get<std::string>(5);
    const std::string datum = auditZeit(r.get<std::string>(2));
    const std::string erstellt = r.get<std::string>(3);
    std::string titel, art = "beleg", link;
    if (typ == "credit_note") {
      // A credit note counts as the cancellation only if the document itself names it as such;
      // others are shown as ordinary credits.
      const bool storno = d.CancelledByDocumentID && *d.CancelledByDocumentID == fid;
      titel = (storno ? "Storniert durch Stornorechnung " : "Gutschrift ") + nr;
      art = storno ? "storno" : "gutschrift";
      link = "/betriebe/invoices/" + std::to_string(fid);
      ids.push_back(fid);
      nummern.push_back(nr);
      e.Gutschriften.push_back({fid, nr, datum});
    } else if (typ == "delivery_note") {
      titel = "Lieferschein " + nr;
      link = "/betriebe/delivery-notes/" + std::to_string(fid);
    } else if (typ == "invoice") {
      titel = "In Rechnung übernommen: " + nr;
      link = "/betriebe/invoices/" + std::to_string(fid);
    } else {
      titel = "Folgebeleg " + nr;
    }
    // Without a creation time the document date is used, which as a shorter text sorts before the
    // times of the same day.
    auto& a = neu(erstellt.empty() ? datum : e.dbZeit(erstellt), art, titel);
    a.Text = "Belegdatum " + datum;
    betrag(a, r.get<double>(4));
    a.Link = link;
  }

  std::vector<int64_t> zahlungen;
  {
    db::Params p(ids.begin(), ids.end());
    for (const auto& r : q("SELECT p.`id`, p.`document_id`, CAST(p.`payment_date` AS CHAR), p.`amount`, "
                           "COALESCE(p.`method`, ''), COALESCE(p.`reference`, ''), CAST(p.`created_at` AS CHAR), "
                           "COALESCE(u.`display_name`, ''), COALESCE(u.`username`, '') FROM `payments` p LEFT JOIN "
                           "`users` u ON u.`id` = p.`created_by` WHERE p.`document_id` IN (" +
                               db::platzhalter(ids.size()) + ") ORDER BY p.`payment_date`, p.`id`",
                           p)) {
      // Payments of the credit notes are included here too, so that their bookings are found
      // later.
      zahlungen.push_back(r.get<int64_t>(0));
      const std::string datum = auditZeit(r.get<std::string>(2)), ref = r.get<std::string>(5);
      const std::string erstellt = r.get<std::string>(6);
      // A negative payment of an invoice that came back is a returned
      // debit; one the business paid out is the refund of an overpayment.
      const std::string titel = r.get<std::string>(4) == "skonto" ? "Skontoabzug"
                                : r.get<int64_t>(1) == id && r.get<double>(3) < 0 && r.get<std::string>(4) != "sepa_return"
                                    ? "Erstattung an den Kunden"
                                : r.get<int64_t>(1) == id ? "Zahlung"
                                                                    : "Erstattung zur Gutschrift";
      // The title is settled by the first test that fits: discount, refund on this document,
      // payment on it, and otherwise a refund for a credit note. A negative sepa_return on the
      // document thus stays a payment.
      auto& a = neu(erstellt.empty() ? datum : e.dbZeit(erstellt), "zahlung", titel);
      a.Text = "Zahlungsdatum " + datum + (ref.empty() ? "" : " · " + ref);
      betrag(a, r.get<double>(3));
      a.Wer = auditName(r, 7, 8);
    }
  }
  for (const auto& r : q("SELECT `level`, CAST(`dunning_date` AS CHAR), `fee` FROM `dunnings` WHERE `document_id` = ? "
                         "ORDER BY `dunning_date`, `id`",
                         {id})) {
    auto& a = neu(auditZeit(r.get<std::string>(1)), "mahnung", "Mahnung Stufe " + std::to_string(r.get<int64_t>(0)));
    a.Betrag = r.get<double>(2);
    // A dunning without a fee is shown without an amount.
    a.MitBetrag = a.Betrag != 0;
  }
  // The log keeps the id of its entity as text, so the number is bound as a string.
  for (const auto& r : q("SELECT CAST(`created_at` AS CHAR), `action`, COALESCE(`user_name`, '') FROM `audit_log` "
                         "WHERE `entity_type` = 'document' AND `entity_id` = ? ORDER BY `created_at`, `id`",
                         {std::to_string(id)})) {
    neu(e.dbZeit(r.get<std::string>(0)), "protokoll", auditAktionText(r.get<std::string>(1))).Wer =
        r.get<std::string>(2);
  }
  // Must follow the loops above, which complete ids, nummern and zahlungen, and precede the one
  // below, which reads the result.
  belegAuditBuchungen(e, ids, nummern, zahlungen);
  for (const auto& b : e.Buchungen) {
    std::string text = b.Text;
    if (!text.empty()) text += " · ";
    text += "Buchungsdatum " + auditDatumDE(b.Datum) + " · " + b.Soll + " an " + b.Haben;
    // The event is placed at the time of entry, with the booking date as a fallback; the text
    // names the booking date in either case.
    auto& a = neu(b.Erfasst.empty() ? b.Datum : b.Erfasst, "buchung", "Buchung " + b.Nummer);
    a.Text = text;
    betrag(a, b.Betrag);
  }
  // Times are cut to the minute, so ties are common. The stable sort then keeps the order in which
  // the sources were read, with bookings last.
  std::stable_sort(e.Ereignisse.begin(), e.Ereignisse.end(),
                   [](const AuditEreignis& a, const AuditEreignis& b) { return a.Zeit < b.Zeit; });
  return e;
}

}  // namespace kh::betriebe
