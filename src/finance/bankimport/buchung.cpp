/*
 * Turns bank statement lines into ledger bookings: it composes the texts a booking carries, looks
 * for a booking that already belongs to a line, and books a selection of lines. The look-ups are
 * built once per line as an ordered list of statements, which either run one after the other or
 * are joined into unions for many lines. BulkBook first sorts its lines into skipped, to be linked
 * and to be booked without writing anything, then writes links and bookings in one transaction.
 * The match key it gives each new booking is the one the look-ups search by later.
 */
#include "finance/bankimport/buchung.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdint>

#include "common/log.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "finance/bankimport/status.h"
#include "money/money.h"

namespace kh::finance {

namespace {

// Splits at ASCII white space and joins the words with single blanks, so "  a   b  " becomes "a
// b". It works on bytes, which leaves multi-byte UTF-8 characters whole, since none of their bytes
// equals a white space character.
std::string woerterVerbinden(std::string_view s) {
  std::string o, w;
  auto flush = [&] {
    if (w.empty()) return;
    if (!o.empty()) o += ' ';
    o += w;
    w.clear();
  };
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') flush();
    else w += c;
  }
  // The last word has no blank after it to trigger the flush; without this call it would be lost.
  flush();
  return o;
}

// Condition for a booking that still counts; NULL in any of the three columns reads as 0. It names
// the alias `b`, so every statement using it must give `bookings` that alias.
const char* const kBuchungLebend =
    "COALESCE(b.`is_cancelled`, 0) = 0 AND COALESCE(b.`is_storno`, 0) = 0 AND COALESCE(b.`cancel_booking_id`, 0) = 0";

// Expects the columns id, number, day in this order. No row, a NULL id and an id below 1 all mean
// no booking; a missing number or day becomes an empty string.
std::optional<ExistingImportBooking> buchungAus(const std::optional<db::Row>& r) {
  if (!r || r->opt<int64_t>(0).value_or(0) < 1) return std::nullopt;
  return ExistingImportBooking{r->get<int64_t>(0), r->opt<std::string>(1).value_or(""),
                               r->at(2).isNull() ? "" : normalizeDate(r->at(2))};
}

}  // namespace

std::string BankImportTransaction::PaypalAdresse() const {
  if (!PaypalHerkunft()) return "";
  // Compiled once at the first call and kept. The counterparty's name is searched before the
  // purpose, so an address in the name wins over a different one in the purpose.
  static const RE2 mail("([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,})");
  std::string a;
  if (RE2::PartialMatch(CounterpartyName(), mail, &a)) return a;
  if (RE2::PartialMatch(Reference.value_or(""), mail, &a)) return a;
  return "";
}

bool BankImportTransaction::PaypalHerkunft() const {
  // Without the source being "paypal", the purpose must hold "PayPal " and a code of 8 to 20
  // digits or capitals, as in "PayPal 1AB23456CD789012E Zahlung". The word PayPal alone is not
  // enough.
  static const RE2 muster("\\bPayPal [0-9A-Z]{8,20}(?:-FEE)?\\b");
  return Quelle == "paypal" || RE2::PartialMatch(Reference.value_or(""), muster);
}

// Here `max` counts characters, not bytes, and includes the closing "…". White space is collapsed
// first, so blanks that vanish anyway never cause a cut.
std::string BankImportKurztext(std::string_view text, int max) {
  std::string t = woerterVerbinden(text);
  if (t.empty() || max <= 0) return "";
  // One character is given up for the "…": 250 letters at a limit of 200 become 199 letters and
  // the sign. The trim drops a blank left at the cut.
  if (runeCount(t) > size_t(max)) return trim(ersteZeichen(t, size_t(max - 1))) + "…";
  return t;
}

std::string BankImportBeschreibung(std::string_view text, std::string_view counterparty) {
  std::string t = trim(text), g = trim(counterparty);
  // A counterparty the text already names, in whatever case, is not appended a second time.
  if (!g.empty() && toLower(t).find(toLower(g)) == std::string::npos) {
    std::string suffix = " · " + BankImportKurztext(g, 70);
    // The suffix is built first and the text gets what is left of 200 characters, so a long text
    // never pushes the name out. " · Muster" has 9 characters, which leaves 191 for the text; the
    // longest suffix has 73 and leaves 127.
    return BankImportKurztext(t, 200 - int(runeCount(suffix))) + suffix;
  }
  return BankImportKurztext(t, 200);
}

std::string BankImportBuchungstext(std::string_view preferred, std::string_view fallback, const BankImportTransaction& t) {
  std::string text = "Bankimport";
  // The first candidate that is not blank wins: the caller's preferred text, the line's own
  // purpose, the fallback, then ReferenceValue. "Bankimport" stays only when all four are blank.
  for (const std::string& k : {std::string(preferred), t.Reference.value_or(""), std::string(fallback), t.ReferenceValue()})
    if (!trim(k).empty()) {
      text = trim(k);
      break;
    }
  return BankImportBeschreibung(text, t.CounterpartyName());
}

std::string BankImportNotizen(const BankImportTransaction* t, std::string_view prefix) {
  // Without a line the prefix is returned as it is, untrimmed; with one it is trimmed and left out
  // when blank.
  if (!t) return std::string(prefix);
  std::vector<std::string> z;
  if (!trim(prefix).empty()) z.push_back(trim(prefix));
  std::string name = trim(t->CounterpartyName());
  bool paypal = t->PaypalHerkunft();
  std::string adresse = t->PaypalAdresse();
  if (!name.empty()) {
    // For PayPal lines the name is written only if it differs from the address found, since the
    // address gets a row of its own below.
    if (!paypal) z.push_back("Kontoinhaber Gegenseite: " + name);
    else if (toLower(name) != toLower(adresse)) z.push_back("Name Gegenseite: " + name);
  }
  if (paypal && !adresse.empty()) z.push_back("PayPal-Adresse: " + adresse);
  std::string iban = trim(t->CounterpartyIban().value_or(""));
  if (!iban.empty()) z.push_back("IBAN Gegenseite: " + iban);
  std::string zweck = trim(t->Reference.value_or(""));
  if (!zweck.empty()) z.push_back("Verwendungszweck: " + zweck);
  std::string e2e = trim(t->EndToEndID.value_or(""));
  // "NOTPROVIDED" in any case is the SEPA filler for a missing reference and is not worth a row.
  if (!e2e.empty() && toUpper(e2e) != "NOTPROVIDED") z.push_back("End-to-End-Referenz: " + e2e);
  std::string mandat = trim(t->MandateID.value_or(""));
  if (!mandat.empty()) z.push_back("Mandatsreferenz: " + mandat);
  return join(z, "\n");
}

// Fills the placeholders of a template. The fallback is returned untouched both for a blank
// template and for one that is blank once filled, such as "{reference}" on a line without purpose.
std::string buildBulkDescription(std::string_view tmpl, std::string_view fallback, const BankImportTransaction& t) {
  std::string v = trim(tmpl);
  if (v.empty()) return std::string(fallback);
  std::string o;
  const std::pair<std::string, std::string> ersatz[] = {{"{date}", t.TransactionDate},
                                                        {"{counterparty}", trim(t.CounterpartyName())},
                                                        {"{reference}", trim(t.Reference.value_or(""))}};
  // One pass from left to right over the template only: inserted values are never scanned, so a
  // purpose that happens to contain "{date}" stays literal. Unknown placeholders are copied
  // character by character.
  for (size_t i = 0; i < v.size();) {
    bool getroffen = false;
    for (const auto& [platz, wert] : ersatz) {
      if (v.compare(i, platz.size(), platz) == 0) {
        o += wert;
        i += platz.size();
        getroffen = true;
        break;
      }
    }
    if (!getroffen) o += v[i++];
  }
  o = trim(o);
  return o.empty() ? std::string(fallback) : o;
}

namespace {

// One look-up of a line's booking: a statement whose rows are the booking's
// id, number and day, at most one.
struct Verknuepfungsfrage {
  std::string sql;
  db::Params p;
};

// The look-ups of ResolveImportBookingLink in their order: the first that
// finds a booking answers.
std::vector<Verknuepfungsfrage> verknuepfungsFragen(db::Dialect dialekt, int64_t bankAccountID,
                                                    const BankImportTransaction& t, bool mitVerweis) {
  std::vector<Verknuepfungsfrage> out;
  // The line's own link is tried first and needs neither bank account, day nor amount; it is
  // therefore added before the check below that may end the list.
  if (mitVerweis && t.BookingID.value_or(0) > 0)
    out.push_back({std::string("SELECT b.`id`, b.`booking_number`, b.`booking_date` FROM `bookings` b WHERE b.`id` = ? "
                               "AND ") +
                       kBuchungLebend,
                   {*t.BookingID}});
  // Keeps the day of a value that may carry a time: "2026-03-05 10:00:00" gives "2026-03-05".
  std::string datum = t.TransactionDate.substr(0, 10);
  double betrag = money::RoundN(t.Amount, 2);
  // The remaining look-ups rest on account, day and amount; if one is missing or the amount rounds
  // to zero, they would tie unrelated lines.
  if (bankAccountID < 1 || datum.empty() || std::abs(betrag) < 0.00001) return out;
  // A booking already linked to a different line is taken and must not be offered again. The
  // placeholder is the line's own id, so its own link does not rule the booking out.
  const std::string keinAnderer =
      " AND NOT EXISTS (SELECT 1 FROM `bank_import_transactions` x WHERE x.`booking_id` = b.`id` AND COALESCE(x.`id`, "
      "0) <> ?)";
  std::string key = BuildBankImportMatchKey(bankAccountID, t);
  out.push_back({std::string("SELECT b.`id`, b.`booking_number`, b.`booking_date` FROM `bookings` b "
                             "WHERE b.`bank_import_match_key` = ? AND ") +
                     kBuchungLebend + keinAnderer + " ORDER BY b.`id` DESC LIMIT 1",
                 {key, t.ID}});
  std::string ref = t.ReferenceValue();
  // Skipped when nothing of the reference survives normalising; day and amount alone would be too
  // weak a tie. The amount is compared without its sign here, because BulkBook stores bookings
  // with a positive amount and expresses the direction by the accounts.
  if (!normalizeMatchPart(ref).empty())
    out.push_back(
        {std::string("SELECT b.`id`, b.`booking_number`, b.`booking_date` FROM `bookings` b WHERE "
                     "b.`bank_account_id` = ? AND b.`booking_date` = ? AND ROUND(COALESCE(b.`gross_amount`, "
                     "b.`amount`), 2) = ROUND(?, 2) AND b.`source_type` = 'bank_import' AND b.`reference` = ? AND ") +
             kBuchungLebend + keinAnderer + " ORDER BY b.`id` DESC LIMIT 1",
         {bankAccountID, datum, std::abs(betrag), ref, t.ID}});
  std::string ident;
  // "NOTPROVIDED" is no value (the bank's word for a missing id): lines
  // tied by it would be tied by chance.
  auto kennung = [](const std::optional<std::string>& v) {
    const std::string t = trim(v.value_or(""));
    return toUpper(t) == "NOTPROVIDED" ? std::string() : t;
  };
  // The last look-up goes through other statement lines that are already booked. Unlike the two
  // before, it must accept a booking linked to another line, as that link is what it searches for.
  const std::string e2e = kennung(t.EndToEndID), mandat = kennung(t.MandateID);
  // The day and the amount as ranges of the index on both columns, the
  // exact comparison on what they leave: an expression on the columns alone
  // read every line of the account, for every line a page shows. The run
  // column stays off the index (unary plus), as in the import's look-up.
  // On SQLite a range on the day leaves the amount off the index: every
  // line of that day is read, for every line a page shows, and a statement
  // holds thousands of them. The day alone, as stored, is an equality that
  // lets the amount's range narrow the index; a day stored with a time is
  // the second, empty-for-dates, branch.
  const bool maria = dialekt == db::kMariaDB;
  // The bounds reach half a cent to each side, so 12.34 is looked for between 12.335 and 12.345.
  // The amount keeps its sign here because lines are compared with lines.
  const std::string tagUndBetrag =
      maria ? "t.`transaction_date` BETWEEN ? AND ? AND t.`amount` BETWEEN ? AND ?"
            : "((t.`transaction_date` = ? AND t.`amount` BETWEEN ? AND ?) OR (t.`transaction_date` > ? AND "
              "t.`transaction_date` <= ? AND t.`amount` BETWEEN ? AND ?))";
  // The values must follow the order of the placeholders in the finished statement: account,
  // ranges of day and amount, exact day and amount, identifier, then the optional ids of run and
  // line. The SQLite form has seven range values, MariaDB's has four.
  db::Params p = {bankAccountID};
  if (maria)
    p.insert(p.end(), {datum, datum + " 23:59:59", betrag - 0.005, betrag + 0.005});
  else
    p.insert(p.end(), {datum, betrag - 0.005, betrag + 0.005, datum, datum + " 23:59:59", betrag - 0.005, betrag + 0.005});
  p.insert(p.end(), {datum, betrag});
  // The id compared on what the day and the amount leave, off its own
  // index (unary plus on SQLite): an id shared by many lines (the same
  // mandate every month) would otherwise lead the search over all of them.
  const std::string aus = maria ? "" : "+";
  // Only the strongest identifier present is compared: the end-to-end id, else the mandate, else
  // the purpose. With an end-to-end id, a differing purpose does not prevent a match.
  if (!e2e.empty()) {
    ident = aus + "t.`end_to_end_id` = ?";
    p.push_back(*t.EndToEndID);
  } else if (!mandat.empty()) {
    ident = aus + "t.`mandate_id` = ?";
    p.push_back(*t.MandateID);
  } else {
    ident = "COALESCE(t.`reference`, '') = ?";
    p.push_back(trim(t.Reference.value_or("")));
  }
  // MariaDB takes the lines first by that index, then each one's posting by
  // its id: with the postings first it read all of them into a sort.
  std::string sql = std::string("SELECT b.`id`, b.`booking_number`, b.`booking_date` FROM `bank_import_transactions` t ") +
                    (maria ? "FORCE INDEX (`idx_import_tx_tag_betrag`) STRAIGHT_JOIN " : "JOIN ") +
                    "`bookings` b ON b.`id` = t.`booking_id` WHERE +t.`import_id` IN (SELECT `id` FROM "
                    "`bank_imports` WHERE `bank_account_id` = ?) AND " + tagUndBetrag +
                    " AND SUBSTR(t.`transaction_date`, 1, 10) = ? AND ROUND(t.`amount`, 2) = ROUND(?, 2) AND " +
                    kBuchungLebend + " AND " + ident;
  // Lines of the same run are left out: two equal payments in one statement are two movements, not
  // one imported twice.
  if (t.ImportID >= 1) {
    sql += " AND t.`import_id` <> ?";
    p.push_back(t.ImportID);
  }
  if (t.ID >= 1) {
    sql += " AND t.`id` <> ?";
    p.push_back(t.ID);
  }
  out.push_back({sql + " ORDER BY t.`id` DESC LIMIT 1", std::move(p)});
  return out;
}

// Runs the look-ups one by one and stops at the first hit, so the later ones cost nothing for a
// line that is already linked.
std::optional<ExistingImportBooking> ersteVerknuepfung(db::Session& q, const std::vector<Verknuepfungsfrage>& fragen) {
  for (const auto& f : fragen)
    if (auto b = buchungAus(q.queryOpt(f.sql, f.p))) return b;
  return std::nullopt;
}

}  // namespace

std::optional<ExistingImportBooking> ResolveImportBookingLink(db::Session& q, int64_t bankAccountID,
                                                              const BankImportTransaction& t) {
  return ersteVerknuepfung(q, verknuepfungsFragen(q.dialect(), bankAccountID, t, true));
}

// Leaves out the line's own link and searches only by key, reference and other lines.
std::optional<ExistingImportBooking> FindExistingBookedImportBooking(db::Session& q, int64_t bankAccountID,
                                                                     const BankImportTransaction& t) {
  return ersteVerknuepfung(q, verknuepfungsFragen(q.dialect(), bankAccountID, t, false));
}

std::vector<std::optional<ExistingImportBooking>> ResolveImportBookingLinks(
    db::Session& q, const std::vector<std::pair<int64_t, const BankImportTransaction*>>& zeilen) {
  std::vector<std::optional<ExistingImportBooking>> out(zeilen.size());
  // Every look-up of every line, each as its own part of one statement
  // (its own index, its own LIMIT), tagged with its line and its place in
  // the line's order; a line takes the first of its parts that found one.
  // In pieces, so that a statement stays within the engines' limits on the
  // parts of a union.
  constexpr size_t kTeileJeAnweisung = 120;
  struct Teil {
    size_t zeile, rang;
    const Verknuepfungsfrage* frage;
  };
  // Sized up front, and each inner list is complete before addresses into it are taken; `teile`
  // keeps pointers to its elements, which growing either list later would invalidate.
  std::vector<std::vector<Verknuepfungsfrage>> fragen(zeilen.size());
  std::vector<Teil> teile;
  for (size_t i = 0; i < zeilen.size(); ++i) {
    fragen[i] = verknuepfungsFragen(q.dialect(), zeilen[i].first, *zeilen[i].second, true);
    for (size_t r = 0; r < fragen[i].size(); ++r) teile.push_back({i, r, &fragen[i][r]});
  }
  // SIZE_MAX stands for nothing found yet. The list outlives the single statements because the
  // parts of one line may fall into two of them: 50 lines with four look-ups each make 200 parts,
  // run as 120 and 80.
  std::vector<size_t> bester(zeilen.size(), SIZE_MAX);
  for (size_t von = 0; von < teile.size(); von += kTeileJeAnweisung) {
    std::string sql;
    db::Params p;
    for (size_t k = von; k < std::min(teile.size(), von + kTeileJeAnweisung); ++k) {
      const Teil& t = teile[k];
      sql += std::string(k > von ? " UNION ALL " : "") + "SELECT " + std::to_string(t.zeile) + " AS zeile, " +
             std::to_string(t.rang) + " AS rang, v.* FROM (" + t.frage->sql + ") v";
      // Appended in the same order as the parts' texts, since the placeholders are bound by
      // position across the whole union.
      p.insert(p.end(), t.frage->p.begin(), t.frage->p.end());
    }
    for (const auto& r : q.query(sql, p)) {
      const size_t i = size_t(r.get<int64_t>(0)), rang = size_t(r.get<int64_t>(1));
      // A union promises no order of its rows, so the rank decides: a hit of rank 2 is replaced by
      // a later row of rank 0, never the other way round.
      if (i >= zeilen.size() || rang >= bester[i] || r.opt<int64_t>(2).value_or(0) < 1) continue;
      bester[i] = rang;
      out[i] = ExistingImportBooking{r.get<int64_t>(2), r.opt<std::string>(3).value_or(""),
                                     r.at(4).isNull() ? "" : normalizeDate(r.at(4))};
    }
  }
  return out;
}

BulkBookResult BulkBook(const BankImportRepository& repo, const std::vector<int64_t>& lineIDs,
                        const BookingRepository& bookings, const BulkBookInput& in) {
  BulkBookResult r;
  struct Vorbereitet {
    int64_t zeile;
    CreateInput buchung;
  };
  std::vector<Vorbereitet> buchungen;
  std::vector<std::pair<int64_t, int64_t>> verknuepfungen;
  // This loop only reads and collects. A line that cannot be booked is counted and passed over
  // here without stopping the others, whereas a failure while writing undoes the whole batch.
  for (int64_t id : lineIDs) {
    BankImportTransaction t;
    BankImport lauf;
    try {
      t = repo.GetTransaction(id);
      if (t.BookingID.value_or(0) >= 1) {
        ++r.Skipped;
        continue;
      }
      lauf = repo.GetImport(t.ImportID);
    } catch (const std::exception&) {
      // A line or run that is gone meanwhile is simply not part of the batch.
      ++r.Skipped;
      continue;
    }
    std::optional<ExistingImportBooking> vorhanden;
    {
      db::Session q = repo.DB.conn();
      vorhanden = ResolveImportBookingLink(q, lauf.BankAccountID, t);
    }
    // The movement already has its booking; the line will only be pointed to it, which needs no
    // accounts from the input.
    if (const auto& b = vorhanden) {
      verknuepfungen.push_back({id, b->ID});
      continue;
    }
    int64_t bank = 0;
    // A failed read is logged and treated like a missing account, so the check below reports it
    // for this line and the batch goes on.
    try {
      bank = repo.ChartAccountForBankAccount(lauf.BankAccountID);
    } catch (const std::exception& ex) {
      log::line(log::kWarnung, "Hauptbuch-Konto des Bankkontos " + std::to_string(lauf.BankAccountID) + " nicht lesbar: " + ex.what());
      bank = 0;
    }
    if (bank < 1) {
      r.Errors.push_back("Position #" + std::to_string(id) + ": kein Hauptbuch-Konto für das Bankkonto hinterlegt");
      ++r.Skipped;
      continue;
    }
    int64_t soll = 0, haben = 0;
    // Money in debits the bank and credits the chosen account, money out the reverse. With bank
    // account 1200 and credit account 8400, a line of +5 is booked 1200 to 8400. OtherAccountID
    // stands in for whichever side was not chosen.
    if (t.Amount >= 0) {
      soll = bank;
      haben = in.CreditAccountID >= 1 ? in.CreditAccountID : in.OtherAccountID;
    } else {
      soll = in.DebitAccountID >= 1 ? in.DebitAccountID : in.OtherAccountID;
      haben = bank;
    }
    if (soll < 1 || haben < 1) {
      r.Errors.push_back("Position #" + std::to_string(id) + ": bitte gültige Soll- und Haben-Konten auswählen");
      ++r.Skipped;
      continue;
    }
    CreateInput c;
    c.BookingDate = t.TransactionDate;
    // The empty fallback matters: a template that comes out blank lets BankImportBuchungstext go
    // on to the line's purpose.
    std::string vorlage = trim(in.DescriptionTemplate).empty() ? "" : buildBulkDescription(in.DescriptionTemplate, "", t);
    c.Description = BankImportBuchungstext(vorlage, "", t);
    c.DebitAccountID = soll;
    c.CreditAccountID = haben;
    c.Amount = std::abs(t.Amount);
    c.Reference = trim(in.Reference).empty() ? t.ReferenceValue() : trim(in.Reference);
    c.CreatedBy = in.CreatedBy;
    c.Notes = BankImportNotizen(&t, "");
    c.BankAccountID = lauf.BankAccountID;
    c.BetriebID = in.BetriebID;
    c.SourceType = "bank_import";
    c.SourceID = id;
    c.ImportFileName = lauf.FileName;
    c.ImportedAt = lauf.ImportedAtFull;
    // Must come from the same function and account as in the look-ups, or a later import of the
    // movement would not find this booking by its key.
    c.BankImportMatchKey = BuildBankImportMatchKey(lauf.BankAccountID, t);
    c.VatSourceType = "bank_import";
    c.VatSourceID = id;
    c.VatBankAccountID = lauf.BankAccountID;
    c.EnableVat = in.EnableVat;
    c.VatRate = in.VatRate;
    c.VatAccountID = in.VatAccountID;
    c.VatBookingMode = in.VatBookingMode;
    buchungen.push_back({id, std::move(c)});
  }
  if (buchungen.empty() && verknuepfungen.empty()) return r;
  // The block below may run again after a transient database error. Its counters start afresh each
  // time; otherwise two links of an abandoned attempt would be counted twice.
  int uebersprungen = r.Skipped;
  try {
    db::mitWiederholung([&] {
      r.Skipped = uebersprungen;
      r.Linked = 0;
      db::Tx tx = repo.DB.begin();
      for (const auto& [zeile, buchung] : verknuepfungen) {
        db::ExecResult n;
        try {
          // The condition on `booking_id` guards against a line booked since it was read: the
          // update then touches no row and the line counts as skipped instead of losing its link.
          n = tx.exec("UPDATE `bank_import_transactions` SET `status` = 'booked', `match_type` = 'existing_booking', "
                      "`booking_id` = ? WHERE `id` = ? AND COALESCE(`booking_id`, 0) = 0",
                      {buchung, zeile});
        } catch (const std::exception& e) {
          // Transient errors pass unwrapped so that the repetition can recognise them; others get
          // the line's position put in front and end the batch.
          if (db::isTransient(e)) throw;
          rethrowWrapped("Position #" + std::to_string(zeile) + ": bereits vorhandene Buchung konnte nicht verknüpft werden");
        }
        (n.rowsAffected == 1 ? r.Linked : r.Skipped)++;
      }
      for (const auto& v : buchungen) {
        int64_t neu = 0;
        try {
          neu = bookings.CreateTx(tx, v.buchung);
        } catch (const std::exception& e) {
          if (db::isTransient(e)) throw;
          rethrowWrapped("Position #" + std::to_string(v.zeile));
        }
        try {
          // Done in the same transaction as the booking: a booking whose line stayed unmarked
          // could be made again by the next run.
          MarkiereBewegungGebucht(tx, v.zeile, "bulk_manual", neu, {neu});
        } catch (const std::exception& e) {
          if (db::isTransient(e)) throw;
          rethrowWrapped("Position #" + std::to_string(v.zeile) + ": Buchung erstellt, aber Status konnte nicht aktualisiert werden");
        }
      }
      tx.commit();
    });
    // Set only after the commit has gone through. A failure does not reach the caller as an
    // exception but as the last entry of Errors.
    r.Booked = int(buchungen.size());
  } catch (const std::exception& e) {
    r.Booked = 0;
    r.Linked = 0;
    r.Errors.push_back(e.what());
  }
  return r;
}

}  // namespace kh::finance
