/*
 * Compares a bank statement with the postings on the bank account and reports what agrees, what
 * differs slightly and what exists on one side only. ParseStatementFile turns an upload into
 * statement lines, and BookedBankMovements reads the postings of a period and folds the parts of
 * one payment into one movement. Reconcile takes both lists and works in memory alone. Its passes
 * run from strict to loose and share the same "done" flags, so a line or movement used by one pass
 * is out of reach for the next.
 */
#include "finance/bankimport/abstimmung.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <unordered_map>

#include "common/error.h"
#include "common/strings.h"
#include "finance/bankimport/leser.h"
#include "finance/ledger.h"
#include "money/money.h"

namespace kh::finance {

namespace {

// Whole cents make amounts comparable with == and usable as map keys. llround matters because a
// product may land just below the integer, and a cast alone would then lose a cent.
int64_t cent(double v) { return int64_t(std::llround(money::RoundN(v, 2) * 100)); }

double summe(double s) { return money::RoundN(s, 2); }

}  // namespace

// The distance has no sign, so the order of the dates is irrelevant. An unreadable date yields
// 999999 days, which puts the pair outside any usual tolerance instead of raising an error.
double dateDiffDays(const std::string& a, const std::string& b) {
  auto x = bankTag(a), y = bankTag(b);
  if (!x || !y) return 999999;
  return std::fabs(double((*x - *y).count()));
}

// The format is recognised from the content of each extracted file. The cleaned copies serve only
// that decision; the parsers receive the content as it was. Results are appended in file order,
// without sorting or removing duplicates.
std::vector<BankImportTx> ParseStatementFile(const std::string& fileName, std::string_view bytes) {
  std::vector<BankImportTx> out;
  for (const auto& f : ExpandBankImportUpload(fileName, bytes)) {
    std::string_view c = f.Content;
    if (c.substr(0, 3) == "\xEF\xBB\xBF") c.remove_prefix(3);
    std::string text = trim(c), klein = toLower(text);
    // The leading line break lets a :61: at the very start be found by the same search as later
    // ones. CRLF and a lone CR both become one LF.
    std::string zeilen = "\n";
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r') {
        zeilen += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      } else {
        zeilen += text[i];
      }
    }
    zeilen += '\n';
    std::vector<BankImportTx> teil;
    // Tested first, so neither a "<" nor a :61: can claim a file with these headings. Content that
    // no test recognises also goes to the CSV parser.
    if (startsWith(klein, "konto;inhaber;exportdatum") ||
        (klein.find("kontoumsätze") != std::string::npos && klein.find("buchung") != std::string::npos &&
         klein.find("verwendungszweck;") != std::string::npos))
      teil = ParseConsorsCsv(f.Content);
    else if (startsWith(text, "<"))
      teil = ParseCamt053(f.Content);
    else if (zeilen.find("\n:61:") != std::string::npos)
      teil = ParseMT940(f.Content);
    else
      teil = ParseConsorsCsv(f.Content);
    out.insert(out.end(), teil.begin(), teil.end());
  }
  return out;
}

std::vector<BookedMovement> BookedBankMovements(const db::DB& db, int64_t accountID, const std::string& from,
                                                const std::string& to) {
  db::Rows rows;
  try {
    // Bounded by the period of one statement file; one cut off would show
    // its missing postings as differences, so it is refused instead.
    rows = db.query(
        "SELECT `id`, `parent_booking_id`, `booking_number`, `booking_date`, `description`, CASE WHEN "
        "`debit_account_id` = ? THEN `amount` ELSE -`amount` END, `bank_import_match_key` FROM `bookings` WHERE "
        "(`debit_account_id` = ? OR `credit_account_id` = ?) AND `is_cancelled` = 0 AND COALESCE(`is_storno`, 0) = 0 "
        "AND COALESCE(`cancel_booking_id`, 0) = 0 AND `booking_date` >= ? AND `booking_date` <= ? ORDER BY "
        "`booking_date`, `id` LIMIT " + std::to_string(kBewegungenHoechstens + 1),
        {accountID, accountID, accountID, from, to});
  } catch (const std::exception& e) {
    throw Error(std::string("gebuchte Bewegungen konnten nicht geladen werden: ") + e.what(), std::current_exception());
  }
  if (int64_t(rows.size()) > kBewegungenHoechstens)
    throw Error(ErrorKind::Invalid, "mehr als " + std::to_string(kBewegungenHoechstens) +
                                        " gebuchte Bewegungen im Zeitraum des Auszugs - bitte kürzere Auszüge abgleichen");
  // Collected for all rows beforehand, because a part may be read before its parent and still
  // needs the parent's key.
  std::unordered_map<int64_t, std::string> schluessel;
  for (const auto& r : rows) schluessel[r.get<int64_t>(0)] = r.opt<std::string>(6).value_or("");
  std::vector<BookedMovement> gruppen;
  std::map<std::string, size_t> index;
  for (const auto& r : rows) {
    int64_t id = r.get<int64_t>(0), parent = r.opt<int64_t>(1).value_or(0);
    const std::string& mk = schluessel[id];
    // A booking's own match key comes first, then its parent's, then the parent's id. With parent
    // 10 and parts 11 and 12, none with a key, all three get "id:10"; if 10 carries the key K, all
    // get "mk:K". The prefixes keep a match key "10" apart from booking 10.
    std::string key;
    if (!mk.empty())
      key = "mk:" + mk;
    else if (parent < 1)
      key = "id:" + std::to_string(id);
    else if (auto it = schluessel.find(parent); it != schluessel.end() && !it->second.empty())
      key = "mk:" + it->second;
    else
      key = "id:" + std::to_string(parent);
    // The size before the push is the index of the new group, so the push has to follow directly.
    // The first row, the earliest by date and id, lends the group its number, date and text.
    auto [it, neu] = index.emplace(key, gruppen.size());
    if (neu)
      gruppen.push_back({id, r.opt<std::string>(2).value_or(""), normalizeDate(r.at(3)),
                         r.opt<std::string>(4).value_or(""), 0, 0});
    auto& g = gruppen[it->second];
    g.Amount += r.get<double>(5);
    ++g.Parts;
  }
  std::vector<BookedMovement> out;
  for (auto& g : gruppen) {
    g.Amount = money::RoundN(g.Amount, 2);
    // Parts that cancel out, such as +50 and -50, moved nothing on the account and would only
    // appear as an extra booking.
    if (std::fabs(g.Amount) < 0.005) continue;
    if (g.Parts > 1)
      g.Description += " (+" + std::to_string(g.Parts - 1) + " weitere Teilbuchung" + (g.Parts == 2 ? "e" : "en") + ")";
    out.push_back(std::move(g));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.Date != b.Date ? a.Date < b.Date : a.BookingID < b.BookingID;
  });
  return out;
}

// Every line ends up in exactly one of Matched, Abweichungen or MissingBookings, and every
// movement in Matched, Abweichungen or ExtraBookings. A negative tolerance matches nothing.
ReconcileResult Reconcile(const std::vector<BankImportTx>& lines, const std::vector<BookedMovement>& booked,
                          int64_t tol) {
  ReconcileResult r;
  r.Tolerance = tol;
  r.TxCount = int64_t(lines.size());
  r.BookedCount = int64_t(booked.size());
  std::vector<bool> zeileFertig(lines.size()), bewegungFertig(booked.size());
  std::vector<int64_t> zc(lines.size()), bc(booked.size());
  for (size_t i = 0; i < lines.size(); ++i) zc[i] = cent(lines[i].Amount);
  std::unordered_map<int64_t, std::vector<size_t>> nachCent;
  for (size_t j = 0; j < booked.size(); ++j) {
    bc[j] = cent(booked[j].Amount);
    nachCent[bc[j]].push_back(j);
  }
  auto abstand = [&](size_t i, size_t j) { return dateDiffDays(lines[i].Date, booked[j].Date); };

  // Exact amounts, the nearest day first for all lines.
  for (int64_t d = 0; d <= tol; ++d)
    for (size_t i = 0; i < lines.size(); ++i) {
      // With lines of -50 on the 1st and the 3rd and one such booking on the 3rd, day distance 0
      // gives it to the second line. Were the lines the outer loop, the first would take it.
      if (zeileFertig[i]) continue;
      auto it = nachCent.find(zc[i]);
      if (it == nachCent.end()) continue;
      for (size_t j : it->second) {
        if (bewegungFertig[j] || std::llround(abstand(i, j)) != d) continue;
        zeileFertig[i] = bewegungFertig[j] = true;
        r.Matched.push_back({lines[i], {booked[j]}});
        break;
      }
    }

  // Two to four bookings that add up to the line.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (zeileFertig[i] || zc[i] == 0) continue;
    struct Kand {
      size_t j;
      int64_t c;
      double d;
    };
    std::vector<Kand> k;
    for (size_t j = 0; j < booked.size(); ++j) {
      // Parts must share the line's sign and not exceed it, so the remainder in the search only
      // shrinks towards zero.
      if (bewegungFertig[j] || bc[j] == 0 || (bc[j] > 0) != (zc[i] > 0) || std::llabs(bc[j]) > std::llabs(zc[i]))
        continue;
      double d = abstand(i, j);
      if (d <= double(tol)) k.push_back({j, bc[j], d});
    }
    if (k.size() < 2) continue;
    std::stable_sort(k.begin(), k.end(), [](const Kand& a, const Kand& b) { return a.d < b.d; });
    // Keeps the twelve nearest by day, hence the sort before it. With at most four parts this
    // limits the search to 793 selections per line.
    if (k.size() > 12) k.resize(12);
    std::vector<size_t> wahl;
    // Backtracking over the candidates from ab on, so none is used twice. For 100 from 70, 60 and
    // 40 it takes 70, finds nothing for the remaining 30, drops it, then takes 60 and 40. The
    // first sum found wins.
    std::function<bool(size_t, int64_t)> suche = [&](size_t ab, int64_t rest) {
      if (rest == 0) return wahl.size() >= 2;
      if (wahl.size() == 4) return false;
      for (size_t p = ab; p < k.size(); ++p) {
        if (std::llabs(k[p].c) > std::llabs(rest)) continue;
        wahl.push_back(p);
        if (suche(p + 1, rest - k[p].c)) return true;
        wahl.pop_back();
      }
      return false;
    };
    if (!suche(0, zc[i])) continue;
    ReconcileMatch m{lines[i], {}};
    // Movements are marked only after a complete sum, so a failed search leaves them free for
    // later lines.
    for (size_t p : wahl) {
      bewegungFertig[k[p].j] = true;
      m.Parts.push_back(booked[k[p].j]);
    }
    zeileFertig[i] = true;
    r.Matched.push_back(std::move(m));
  }

  // Slight differences: at most one percent of the line, at least ten cents.
  struct Paar {
    size_t i, j;
    int64_t diff;
    double d;
  };
  std::vector<Paar> paare;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (zeileFertig[i] || zc[i] == 0) continue;
    // A line of 50.00 allows 50 cents; one of 4.00 would allow 4 and is raised to 10.
    int64_t grenze = std::max<int64_t>(std::llabs(zc[i]) / 100, 10);
    for (size_t j = 0; j < booked.size(); ++j) {
      if (bewegungFertig[j] || bc[j] == 0 || (bc[j] > 0) != (zc[i] > 0)) continue;
      int64_t diff = std::llabs(zc[i] - bc[j]);
      double d = abstand(i, j);
      if (diff > 0 && diff <= grenze && d <= double(tol)) paare.push_back({i, j, diff, d});
    }
  }
  // All pairs are gathered before any is taken, so the smallest difference wins across lines. For
  // lines of 100.00 and 100.50 and a booking of 100.60, the second line gets it with 10 cents
  // against 60.
  std::stable_sort(paare.begin(), paare.end(),
                   [](const Paar& a, const Paar& b) { return a.diff != b.diff ? a.diff < b.diff : a.d < b.d; });
  for (const auto& p : paare) {
    if (zeileFertig[p.i] || bewegungFertig[p.j]) continue;
    zeileFertig[p.i] = bewegungFertig[p.j] = true;
    // Line minus booking: -100.50 against -100.00 gives -0.50.
    r.Abweichungen.push_back({lines[p.i], booked[p.j], money::RoundN(lines[p.i].Amount - booked[p.j].Amount, 2)});
  }
  std::stable_sort(r.Abweichungen.begin(), r.Abweichungen.end(),
                   [](const auto& a, const auto& b) { return a.Tx.Date < b.Tx.Date; });

  double sa = 0, ss = 0, sb = 0, sm = 0, se = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    ss += lines[i].Amount;
    if (!zeileFertig[i]) {
      r.MissingBookings.push_back(lines[i]);
      sm += lines[i].Amount;
    }
  }
  for (size_t j = 0; j < booked.size(); ++j) {
    sb += booked[j].Amount;
    if (!bewegungFertig[j]) {
      r.ExtraBookings.push_back(booked[j]);
      se += booked[j].Amount;
    }
  }
  for (const auto& a : r.Abweichungen) sa += a.Differenz;
  r.SumAbweichung = summe(sa);
  r.SumStatement = summe(ss);
  r.SumBooked = summe(sb);
  r.SumMissing = summe(sm);
  r.SumExtra = summe(se);
  // Matched pairs agree to the cent, so this equals missing minus extra plus deviations: 30, 10
  // and -0.50 give 19.50.
  r.Diff = summe(ss - sb);
  return r;
}

}  // namespace kh::finance
