// Debitor numbers of customers, assigned inside the caller's transaction.
//
// The next free number is read as the highest five-digit number of the range
// through the indexes (not by reading every number), and on MariaDB with a
// lock on that index range, so that two assignments running at the same time
// cannot hand out the same number; the unique index on debitor_number is the
// last guard.
#include <map>

#include "anschrift/zeichen.h"
#include "betriebe/kunden/kunden_intern.h"
#include "common/strings.h"
#include "db/inliste.h"

namespace kh::betriebe::kunden_intern {

namespace {

constexpr int64_t kVon = 10000, kBis = 69999;

bool nurZiffern(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool imBereich(const std::string& s) {
  if (!nurZiffern(s) || s.size() > 18) return false;
  int64_t v = std::stoll(s);
  return v >= kVon && v <= kBis;
}

int64_t hoechsteNummer(db::Session& tx, const std::string& tabelle, const std::string& spalte) {
  const bool maria = tx.dialect() == db::kMariaDB;
  const std::string fuenfStellen = maria ? "`" + spalte + "` REGEXP '^[0-9]{5}$'"
                                         : "`" + spalte + "` GLOB '[0-9][0-9][0-9][0-9][0-9]'";
  auto r = tx.queryOpt("SELECT `" + spalte + "` FROM `" + tabelle + "` WHERE `" + spalte +
                           "` BETWEEN '10000' AND '69999' AND " + fuenfStellen + " ORDER BY `" + spalte +
                           "` DESC LIMIT 1" + (maria ? " FOR UPDATE" : ""),
                       {});
  return r ? std::stoll(r->get<std::string>(0)) : kVon - 1;
}

std::string naechsteNummer(db::Session& tx) {
  int64_t n = std::max(hoechsteNummer(tx, "customers", "debitor_number"),
                       hoechsteNummer(tx, "chart_of_accounts", "account_number")) +
              1;
  if (n > kBis) throw Error("Debitoren-Nummernbereich (10000–69999) erschöpft");
  return std::to_string(n);
}

void sammelkontoLesen(db::Session& tx, ImportVorrat& v) {
  if (v.gelesen) return;
  if (auto r = tx.queryOpt("SELECT `value` FROM `settings` WHERE `key` = 'chart_frame'", {}))
    v.rahmen = r->opt<std::string>(0);
  const std::string sammel = v.rahmen && *v.rahmen == "skr04" ? "1200" : "1400";
  if (auto r = tx.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {sammel}))
    v.eltern = r->get<int64_t>(0);
  v.gelesen = true;
}

// The name of the personal account of a debitor number.
std::string kontoName(const std::string& nummer, const std::string& anzeige) {
  std::string name = "Debitor " + nummer;
  if (!anzeige.empty()) name += " – " + anzeige;
  return anschrift::zeichenAnfang(name, 200);
}

// neu: a number above every one of the range, which no account has yet.
int64_t debitorKonto(db::Session& tx, const std::string& nummer, const std::string& anzeige, ImportVorrat* vorrat,
                     bool neu) {
  if (!neu)
    if (auto r = tx.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nummer}))
      return r->get<int64_t>(0);
  ImportVorrat eigener;
  return debitorKontenAnlegen(tx, {{nummer, anzeige}}, vorrat ? *vorrat : eigener).front();
}

// The next number of a run of assignments: above every number of the range
// that the transaction has seen or given, so no customer and no account has it.
std::string naechsteDesVorrats(db::Session& tx, ImportVorrat& vorrat) {
  if (!vorrat.naechste) vorrat.naechste = std::stoll(naechsteNummer(tx));
  if (vorrat.naechste > kBis) throw Error("Debitoren-Nummernbereich (10000–69999) erschöpft");
  return std::to_string(vorrat.naechste++);
}

}  // namespace

std::vector<int64_t> debitorKontenAnlegen(db::Session& tx,
                                          const std::vector<std::pair<std::string, std::string>>& konten,
                                          ImportVorrat& vorrat) {
  if (konten.empty()) return {};
  sammelkontoLesen(tx, vorrat);
  std::string werte;
  db::Params p, n;
  for (const auto& [nummer, anzeige] : konten) {
    werte += werte.empty() ? "" : ", ";
    werte += "(?, ?, 'asset', ?, 0, 0, 'umlaufvermoegen', 'asset', 'trade_receivables', ?, 0, 1)";
    p.insert(p.end(), {nummer, kontoName(nummer, anzeige), vorrat.eltern, vorrat.rahmen});
    n.emplace_back(nummer);
  }
  const std::string nummern = db::platzhalter(n.size());
  try {
    const int64_t id = tx.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, "
                               "`parent_id`, `is_system`, `tax_relevant`, `account_group`, `report_section`, "
                               "`report_key`, `chart_frame`, `is_cash_effective`, `is_active`) VALUES " +
                                   werte,
                               p)
                           .lastInsertId;
    if (konten.size() == 1) return {id};
  } catch (const std::exception&) {
    rethrowWrapped("Personenkonto konnte nicht angelegt werden");
  }
  // The ids of several rows are read back by their unique numbers: whether
  // one statement's ids are consecutive depends on the server's settings.
  std::map<std::string, int64_t> ids;
  for (const auto& r : tx.query("SELECT `account_number`, `id` FROM `chart_of_accounts` WHERE `account_number` IN (" +
                                    nummern + ")",
                                n))
    ids[r.get<std::string>(0)] = r.get<int64_t>(1);
  std::vector<int64_t> out;
  for (const auto& k : konten) {
    auto it = ids.find(k.first);
    if (it == ids.end()) throw Error("Personenkonto " + k.first + " nach dem Anlegen nicht gefunden");
    out.push_back(it->second);
  }
  return out;
}

std::string debitorNummerVorab(db::Session& tx, ImportVorrat& vorrat) { return naechsteDesVorrats(tx, vorrat); }

std::pair<std::string, int64_t> debitorVorab(db::Session& tx, const std::string& anzeige, ImportVorrat& vorrat) {
  const std::string nummer = naechsteDesVorrats(tx, vorrat);
  return {nummer, debitorKonto(tx, nummer, anzeige, &vorrat, true)};
}

void debitorPruefen(db::Session& tx, const std::string& nummerIn, int64_t customerID) {
  const std::string nummer = trim(nummerIn);
  if (nummer.empty()) return;
  if (!nurZiffern(nummer)) throw Error("die Debitorennummer darf nur Ziffern enthalten");
  if (!imBereich(nummer)) throw Error("die Debitorennummer muss im Bereich 10000–69999 liegen (SKR-Standard)");
  if (tx.queryRow("SELECT COUNT(*) FROM `customers` WHERE `debitor_number` = ? AND `id` <> ?", {nummer, customerID})
          .get<int64_t>(0) > 0)
    throw Error("diese Debitorennummer ist bereits einem anderen Kunden zugewiesen");
}

std::string debitorZuweisen(db::Session& tx, int64_t customerID, const std::string& gewuenscht,
                            ImportVorrat* vorrat, const std::string* anzeigeNeu) {
  std::string nummer = trim(gewuenscht);
  std::string anzeige;
  if (anzeigeNeu) {
    anzeige = *anzeigeNeu;
  } else {
    db::Row k;
    try {
      k = tx.queryRow("SELECT `company_name`, `first_name`, `last_name`, `debitor_number` FROM `customers` WHERE "
                      "`id` = ?",
                      {customerID});
    } catch (const std::exception&) {
      rethrowWrapped("Kunde nicht gefunden");
    }
    if (nummer.empty()) nummer = trim(k.get<std::string>(3));
    anzeige = trim(k.get<std::string>(0));
    if (anzeige.empty()) anzeige = trim(trim(k.get<std::string>(1)) + " " + trim(k.get<std::string>(2)));
  }
  bool neu = false;
  if (nummer.empty() && vorrat) {
    nummer = naechsteDesVorrats(tx, *vorrat);
    neu = true;
  }
  if (nummer.empty()) nummer = naechsteNummer(tx);
  if (!neu) debitorPruefen(tx, nummer, customerID);
  if (vorrat && vorrat->naechste && !neu && imBereich(nummer))
    vorrat->naechste = std::max<int64_t>(vorrat->naechste, std::stoll(nummer) + 1);
  int64_t konto = debitorKonto(tx, nummer, anzeige, vorrat, neu);
  try {
    tx.exec("UPDATE `customers` SET `debitor_number` = ?, `debitor_account_id` = ? WHERE `id` = ?",
            {nummer, konto, customerID});
  } catch (const std::exception&) {
    rethrowWrapped("Kunde konnte nicht aktualisiert werden");
  }
  return nummer;
}

}  // namespace kh::betriebe::kunden_intern
